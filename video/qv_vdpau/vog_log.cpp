// Front-end log lines and the time log.
#include "vog_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os_mem.h"

std::atomic<uint32_t> g_log_level{2};
std::atomic<int32_t> g_log_to_syslog{1};
std::atomic<int32_t> g_time_log{0};
std::atomic<int32_t> g_log_to_file{0};
std::atomic<int32_t> g_log_fd{-1};

namespace {

// Start times of the three timers. Present threads of several devices share
// them, so they are read and written under a lock.
struct timeval gtv[VOG_TIMER_COUNT];
pthread_mutex_t g_timer_lock = PTHREAD_MUTEX_INITIALIZER;

// openlog/vsyslog/closelog is one unit: without the lock a line of another
// thread could go out under the wrong identity.
pthread_mutex_t g_syslog_lock = PTHREAD_MUTEX_INITIALIZER;

pthread_mutex_t g_time_file_lock = PTHREAD_MUTEX_INITIALIZER;
char g_time_file[256] = VOG_TIME_LOG_FILE;

struct LogLevelInfo {
    uint32_t bound;
    const char* ident;
    const char* prefix;
};

const LogLevelInfo kError = {VOG_LOG_LEVEL_ERROR_MAX, "vog video error", "[vog video error] "};
const LogLevelInfo kInfo = {VOG_LOG_LEVEL_INFO_MAX, "vog video info", "[vog video info] "};
const LogLevelInfo kDebug = {VOG_LOG_LEVEL_DEBUG_MAX, "vog video debug", "[vog video debug] "};

// One line to the log file: prefix and text in one write, so lines of
// several threads stay whole.
void write_log_file(const char* prefix, const char* format, va_list args, const char* tail)
{
    const int fd = g_log_fd.load(std::memory_order_relaxed);
    if (fd < 0) {
        return;
    }
    char line[2048];
    int n = snprintf(line, sizeof line, "%s", prefix);
    if (n < 0 || size_t(n) >= sizeof line) {
        return;
    }
    int m = vsnprintf(line + n, sizeof line - size_t(n), format, args);
    if (m < 0) {
        return;
    }
    size_t len = std::min(sizeof line - 1, size_t(n) + size_t(m));
    if (tail != nullptr) {
        len += size_t(snprintf(line + len, sizeof line - len, "%s", tail));
        len = std::min(sizeof line - 1, len);
    }
    for (size_t done = 0; done < len;) {
        ssize_t w = write(fd, line + done, len - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return;
        }
        done += size_t(w);
    }
}

void vog_log_v(const LogLevelInfo& lvl, const char* format, va_list args)
{
    if (format == nullptr || g_log_level.load(std::memory_order_relaxed) > lvl.bound) {
        return;
    }
    if (g_log_to_syslog.load(std::memory_order_relaxed) != 0) {
        // No LOG_CONS: the console may be the client's terminal.
        pthread_mutex_lock(&g_syslog_lock);
        openlog(lvl.ident, LOG_PID, LOG_USER);
        vsyslog(LOG_INFO, format, args);
        closelog();
        pthread_mutex_unlock(&g_syslog_lock);
        return;
    }
    write_log_file(lvl.prefix, format, args, nullptr);
}

// Opens the log file named by VOG_LOG_FILE for appending and makes it the
// log's descriptor (the one it replaces is closed unless it is one of the
// standard streams).
void open_log_file(const char* name)
{
    int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    const int old = g_log_fd.exchange(fd);
    if (old > 2) {
        close(old);
    }
}

// Reads an environment switch as a decimal number; false when unset.
bool read_env_long(const char* name, long* value)
{
    const char* text = getenv(name);
    if (text == nullptr) {
        return false;
    }
    *value = strtol(text, nullptr, 10);
    return true;
}

const char* enable_text(long value)
{
    return value != 0 ? "enable" : "disable";
}

bool timer_index_ok(int index)
{
    if (index < 0 || index >= VOG_TIMER_COUNT) {
        VOG_LOG_ERROR("invalid timer index: %d!", index);
        return false;
    }
    return true;
}

// Opens the time-log file for appending: created 0600 when missing, never
// through a symbolic link, and only when it is a regular file.
FILE* open_time_file(char* name, size_t name_size)
{
    pthread_mutex_lock(&g_time_file_lock);
    snprintf(name, name_size, "%s", g_time_file);
    pthread_mutex_unlock(&g_time_file_lock);

    int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "a");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

}  // namespace

void vog_log_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vog_log_v(kError, format, args);
    va_end(args);
}

void vog_log_info(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vog_log_v(kInfo, format, args);
    va_end(args);
}

void vog_log_debug(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vog_log_v(kDebug, format, args);
    va_end(args);
}

void vog_log_platform_text(const char* text)
{
    if (text != nullptr) {
        vog_log_info("%s", text);
    }
}

int vog_log_platform_enabled(uint32_t level)
{
    uint32_t bound = VOG_LOG_LEVEL_INFO_MAX;
    if (level == OS_PRINT_LEVEL_DEBUG) {
        bound = VOG_LOG_LEVEL_DEBUG_MAX;
    } else if (level >= OS_PRINT_LEVEL_ERROR) {
        bound = VOG_LOG_LEVEL_ERROR_MAX;
    }
    if (g_log_level.load(std::memory_order_relaxed) > bound) {
        return 0;
    }
    // Without the system log and without a log file the line is dropped.
    if (g_log_to_syslog.load(std::memory_order_relaxed) == 0 && g_log_fd.load(std::memory_order_relaxed) < 0) {
        return 0;
    }
    return 1;
}

void vog_set_log_level(uint32_t level)
{
    g_log_level.store(level, std::memory_order_relaxed);

    long value = 0;
    if (read_env_long("VOG_LOG_LEVEL", &value)) {
        vog_log_info("set log level to %d!\n", (int)value);
        // A negative value reads as a very large unsigned level.
        g_log_level.store((uint32_t)value, std::memory_order_relaxed);
    }
    if (read_env_long("VOG_TIME_LOG", &value)) {
        g_time_log.store((int32_t)value, std::memory_order_relaxed);
        vog_log_info("%s time log!\n", enable_text(value));
    }
    if (read_env_long("VOG_LOG_TO_FILE", &value)) {
        g_log_to_file.store((int32_t)value, std::memory_order_relaxed);
        vog_log_info("%s log to file!\n", enable_text(value));
    }
    if (const char* name = getenv("VOG_LOG_FILE")) {
        if (*name != '\0') {
            open_log_file(name);
        }
    }
    if (read_env_long("VOG_LOG_TO_SYSLOG", &value)) {
        g_log_to_syslog.store((int32_t)value, std::memory_order_relaxed);
        vog_log_info("%s log to system log!\n", enable_text(value));
    }
}

void vog_set_time(int index)
{
    if (g_time_log.load(std::memory_order_relaxed) == 0 || !timer_index_ok(index)) {
        return;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    pthread_mutex_lock(&g_timer_lock);
    gtv[index] = now;
    pthread_mutex_unlock(&g_timer_lock);
}

void vog_time_log(int index, const char* format, ...)
{
    if (g_time_log.load(std::memory_order_relaxed) == 0 || !timer_index_ok(index) ||
        format == nullptr) {
        return;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    pthread_mutex_lock(&g_timer_lock);
    struct timeval start = gtv[index];
    pthread_mutex_unlock(&g_timer_lock);
    int64_t elapsed = ((int64_t)now.tv_sec - (int64_t)start.tv_sec) * 1000000 -
                      (int64_t)start.tv_usec + (int64_t)now.tv_usec;

    va_list args;
    va_start(args, format);
    if (g_log_to_file.load(std::memory_order_relaxed) != 0) {
        char name[sizeof(g_time_file)];
        FILE* file = open_time_file(name, sizeof(name));
        if (file == nullptr) {
            VOG_LOG_ERROR("open %s failed!", name);
        } else {
            fputs("[vog video time] ", file);
            vfprintf(file, format, args);
            fprintf(file, ": %ld us\n", (long)elapsed);
            fclose(file);
        }
    } else if (g_log_to_syslog.load(std::memory_order_relaxed) != 0) {
        char text[1024];
        vsnprintf(text, sizeof text, format, args);
        vog_log_info("%s %ld us\n", text, (long)elapsed);
    } else {
        char tail[32];
        snprintf(tail, sizeof tail, " %ld us\n", (long)elapsed);
        write_log_file("", format, args, tail);
    }
    va_end(args);
}

int vog_set_time_log_file(const char* path)
{
    if (path == nullptr) {
        path = VOG_TIME_LOG_FILE;
    }
    size_t len = strlen(path);
    if (len == 0 || len >= sizeof(g_time_file)) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    pthread_mutex_lock(&g_time_file_lock);
    memcpy(g_time_file, path, len + 1);
    pthread_mutex_unlock(&g_time_file_lock);
    return 0;
}
