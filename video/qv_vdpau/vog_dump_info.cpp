// The API activity table and the dump-info thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vog_dump.h"
#include "vog_dump_internal.h"
#include "vog_log.h"

namespace {

const char* const kFunctionTags[VOG_DUMP_FUNCTIONS + 1] = {
    "INVALID", "VA_CREATE", "VA_TERMINATE", "VA_CREATE_SURFACES", "VA_CREATE_SURFACES2",
    "VA_DESTROY_SURFACES", "VA_CREATE_BUFFER", "VA_DESTROY_BUFFER", "VA_MAP_BUFFER",
    "VA_UNMAP_BUFFER", "VA_PUT_SURFACE", "VA_CREATE_IMAGE", "VA_DERIVE_IMAGE", "VA_DESTROY_IMAGE",
    "VA_GET_IMAGE", "VA_PUT_IMAGE", "VA_CREATE_SUBPICTURE", "VA_DESTROY_SUBPICTURE", "VDPAU_CREATE",
    "VDPAU_CV_SURFACE", "VDPAU_DV_SURFACE", "VDPAU_VGB_YCBCR", "VDPAU_VPB_YCBCR",
    "VDPAU_CO_SURFACE", "VDPAU_DO_SURFACE", "VDPAU_OGB_NATIVE", "VDPAU_OPB_NATIVE",
    "VDPAU_OPB_INDEXED", "VDPAU_OPB_YCBCR", "VDPAU_CB_SURFACE", "VDPAU_DB_SURFACE",
    "VDPAU_BPB_NATIVE", "VDPAU_CREATE_QUEUE", "VDPAU_DESTROY_QUEUE", "VDPAU_DISPLAY_QUEUE",
    "INVALID"};
const char* const kCodecTags[VOG_DUMP_CODEC_FUNCTIONS] = {
    "INVALID", "VA_CREATE_CONFIG", "VA_DESTROY_CONFIG", "VA_CREATE_CONTEXT", "VA_DESTROY_CONTEXT",
    "VA_BEGIN_PICTURE", "VA_RENDER_PICTURE", "VA_END_PICTURE", "VDPAU_CREATE_DECODER",
    "VDPAU_DESTROY_DECODER", "VDPAU_RENDER_DECODER", "VDPAU_CREATE_MIXER", "VDPAU_DESTROY_MIXER",
    "VDPAU_RENDER_MIXER"};

// One function's values. The API threads write them while the dump-info
// thread reads them; relaxed atomics: the dump shows whatever it reads.
struct Activity {
    std::atomic<int32_t> calls{0};
    std::atomic<int32_t> mutex{0};
    std::atomic<int32_t> path{0};
    std::atomic<int64_t> last_us{0};   // 0: never active
};

struct CodecSlot {
    std::atomic<uint32_t> id{0};       // 0: free
    Activity functions[VOG_DUMP_CODEC_FUNCTIONS];
};

struct ContextSlot {
    std::atomic<void*> context{nullptr};
    Activity functions[VOG_DUMP_FUNCTIONS];
    CodecSlot codecs[VOG_DUMP_CODEC_CONTEXTS];
};

ContextSlot g_table[VOG_DUMP_CONTEXTS];

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr int kPipeWaitSeconds = 5;
constexpr int kPauseSeconds = 60;

int64_t NowUs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

void ClearTable()
{
    for (ContextSlot& c : g_table) {
        c.context.store(nullptr, kRelaxed);
        auto clear = [](Activity& a) {
            a.calls.store(0, kRelaxed);
            a.mutex.store(0, kRelaxed);
            a.path.store(0, kRelaxed);
            a.last_us.store(0, kRelaxed);
        };
        for (Activity& a : c.functions) clear(a);
        for (CodecSlot& k : c.codecs) {
            k.id.store(0, kRelaxed);
            for (Activity& a : k.functions) clear(a);
        }
    }
}

void Apply(Activity& a, uint32_t kind, int32_t step)
{
    switch (kind) {
    case VOG_DUMP_KIND_CALL:
        a.calls.fetch_add(step, kRelaxed);
        a.last_us.store(NowUs(), kRelaxed);
        break;
    case VOG_DUMP_KIND_MUTEX:
        a.mutex.fetch_add(step, kRelaxed);
        break;
    case VOG_DUMP_KIND_PATH:
        if (step == 0) a.path.store(0, kRelaxed);
        else a.path.fetch_add(step, kRelaxed);
        a.last_us.store(NowUs(), kRelaxed);
        break;
    default:
        break;
    }
}

struct DumpInfoThreadStatus {
    pthread_t thread;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool running;
};
DumpInfoThreadStatus g_thread;
std::atomic<bool> DumpInfoThreadEnable{false};

// The pipe's path; a data folder too long for it names no pipe (empty).
void PipePath(char* out, size_t n)
{
    const int written = std::snprintf(out, n, "%s/%s", vog_dump_data_folder(), VOG_DUMP_PIPE_NAME);
    if (written < 0 || (size_t)written >= n) out[0] = '\0';
}

// The pipe is a FIFO of this user's own that it may read and write.
bool PipeUsable(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid() &&
           access(path, R_OK | W_OK) == 0;
}

// Waits on the condition for at most `seconds` unless the thread is being
// stopped; the caller holds the mutex.
void TimedWait(int seconds)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    while (DumpInfoThreadEnable.load()) {
        if (pthread_cond_timedwait(&g_thread.cond, &g_thread.mutex, &until) == ETIMEDOUT) break;
    }
}

void LogActivity(const char* tag, const Activity& a, int64_t now)
{
    const int64_t last = a.last_us.load(kRelaxed);
    if (!last) return;
    vog_log_info("%25s| %06d  | %06d|%06d| %lds \n", tag, a.calls.load(kRelaxed),
                 a.mutex.load(kRelaxed), a.path.load(kRelaxed), (long)((now - last) / 1000000));
}

void DumpActivity()
{
    for (const ContextSlot& c : g_table) {
        void* context = c.context.load(kRelaxed);
        if (!context) continue;
        vog_log_info("dump context (%p) info ...\n", context);
        vog_log_info("%25s| CIF-COF | MUTEX | PATH |LCOT \n", "func tag");
        const int64_t now = NowUs();
        for (int f = 0; f < VOG_DUMP_FUNCTIONS; ++f) LogActivity(kFunctionTags[f], c.functions[f], now);
        for (const CodecSlot& k : c.codecs) {
            const uint32_t id = k.id.load(kRelaxed);
            if (!id) continue;
            vog_log_info("dump codec context(%x) info\n", id);
            for (int f = 0; f < VOG_DUMP_CODEC_FUNCTIONS; ++f)
                LogActivity(kCodecTags[f], k.functions[f], now);
            vog_log_info("dump codec context(%x) info end\n", id);
        }
        vog_log_info("dump context (%p) info end ...\n", context);
    }
}

void* DumpInfoThread(void*)
{
    char path[VOG_DUMP_PATH_CHARS];
    PipePath(path, sizeof path);
    while (DumpInfoThreadEnable.load()) {
        pthread_mutex_lock(&g_thread.mutex);
        while (!PipeUsable(path)) {
            if (!DumpInfoThreadEnable.load()) {
                pthread_mutex_unlock(&g_thread.mutex);
                return nullptr;
            }
            TimedWait(kPipeWaitSeconds);
        }
        vog_log_debug("get fifo %s\n", path);
        pthread_mutex_unlock(&g_thread.mutex);
        // Opened for reading and writing: the thread is a writer of its own
        // pipe, so a read never ends at a moment with no writer. (Opened for
        // reading only, a read ended when a client closed its end; a command
        // written by the next client before this end closed was then dropped
        // with the pipe's contents, and the thread waited for ever.)
        const int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            vog_log_error("open fifo %s failed\n", path);
            continue;
        }
        // Every command written while this end is open is taken; a stop
        // writes 'S' into the pipe, which ends the wait for a command.
        char code = 0;
        ssize_t n = 0;
        while (DumpInfoThreadEnable.load() && (n = read(fd, &code, 1)) == 1) {
            switch (code) {
            case 'P':
                vog_log_debug("pause 1 min to read fifo %s\n", path);
                pthread_mutex_lock(&g_thread.mutex);
                TimedWait(kPauseSeconds);
                pthread_mutex_unlock(&g_thread.mutex);
                break;
            case 'S':
                vog_log_debug("stop dump info thread\n");
                close(fd);
                return nullptr;
            case 'D':
                DumpActivity();
                break;
            default:
                vog_log_error("unknown dump code: %c\n", code);
                break;
            }
        }
        if (n < 0) {
            vog_log_error("read fifo %s failed\n", path);
            close(fd);
            return nullptr;
        }
        close(fd);
    }
    return nullptr;
}

// True when the environment variable is set and begins with the character.
bool EnvBegins(const char* name, char c)
{
    const char* v = getenv(name);
    return v && v[0] == c;
}

}  // namespace

void SetDumpInfo(SET_DUMP_INFO_DATA* data)
{
    if (!data) {
        vog_log_error("invalid dump_info_data\n");
        return;
    }
    // Only the dump-info thread reads the table, and it clears the table when
    // it starts: without it there is nothing to keep.
    if (!DumpInfoThreadEnable.load(kRelaxed)) return;
    // The first slot that is free or holds this context.
    ContextSlot* slot = nullptr;
    for (ContextSlot& c : g_table) {
        void* held = c.context.load(kRelaxed);
        if (!held) c.context.compare_exchange_strong(held, data->context);
        if (!held || held == data->context) {
            slot = &c;
            break;
        }
    }
    if (!slot) {
        vog_log_debug("context exceed max: %d\n", VOG_DUMP_CONTEXTS);
        return;
    }
    if (!data->codec_context) {
        if (data->function < VOG_DUMP_FUNCTIONS) Apply(slot->functions[data->function], data->kind, data->step);
        return;
    }
    CodecSlot* codec = nullptr;
    for (CodecSlot& k : slot->codecs) {
        uint32_t id = k.id.load(kRelaxed);
        if (!id) k.id.compare_exchange_strong(id, data->codec_context);
        if (!id || id == data->codec_context) {
            codec = &k;
            break;
        }
    }
    if (!codec) {
        vog_log_debug("codec context exceed max: %d\n", VOG_DUMP_CODEC_CONTEXTS);
        return;
    }
    if (data->codec_function >= VOG_DUMP_CODEC_FUNCTIONS) return;
    Apply(codec->functions[data->codec_function], data->kind, data->step);
    const uint32_t f = data->codec_function;
    if (data->kind == VOG_DUMP_KIND_CALL && data->step == -1 && (f == 4 || f == 9 || f == 12)) {
        codec->id.store(0, kRelaxed);  // the codec context is gone: its slot is free again
        for (Activity& a : codec->functions) {
            a.calls.store(0, kRelaxed);
            a.mutex.store(0, kRelaxed);
            a.path.store(0, kRelaxed);
            a.last_us.store(0, kRelaxed);
        }
    }
}

void StartDumpInfoThread(void* chip_device)
{
    vog_dump_result_begin(chip_device);
    if (!EnvBegins("VOG_DUMP_INFO_THREAD", '1')) return;
    vog_log_info("enable dump info thread\n");
    const char* debugger = getenv("VOG_DEBUGGER");
    if (debugger) {
        if (debugger[0] == '0') {
            vog_log_info("disable qv_debugger\n");
            return;
        }
        if (debugger[0] == '1') {
            vog_log_info("enable qv_debugger\n");
            char path[VOG_DUMP_PATH_CHARS];
            PipePath(path, sizeof path);
            if (!PipeUsable(path) && mkfifo(path, 0600) != 0) {
                vog_log_error("create fifo %s failed\n", path);
                return;
            }
            if (!PipeUsable(path)) {  // something else of that name
                vog_log_error("create fifo %s failed\n", path);
                return;
            }
        } else {
            vog_log_info("skip env_value: %s on VOG_DEBUGGER\n", debugger);
        }
    }
    if (g_thread.running) return;
    ClearTable();
    pthread_mutex_init(&g_thread.mutex, nullptr);
    pthread_cond_init(&g_thread.cond, nullptr);
    DumpInfoThreadEnable.store(true);
    if (pthread_create(&g_thread.thread, nullptr, DumpInfoThread, nullptr) != 0) {
        vog_log_error("DumpInfoThread create failed!");
        DumpInfoThreadEnable.store(false);
        pthread_cond_destroy(&g_thread.cond);
        pthread_mutex_destroy(&g_thread.mutex);
        return;
    }
    g_thread.running = true;
}

void StopDumpInfoThread(void)
{
    vog_dump_result_end();
    if (!g_thread.running) return;
    char path[VOG_DUMP_PATH_CHARS];
    PipePath(path, sizeof path);
    pthread_mutex_lock(&g_thread.mutex);
    DumpInfoThreadEnable.store(false);
    pthread_cond_signal(&g_thread.cond);
    pthread_mutex_unlock(&g_thread.mutex);
    // The 'S' stays readable while this end is open: a thread that opens the
    // pipe now still finds it, and one waiting in its open is released.
    int fd = -1;
    if (PipeUsable(path)) {
        fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            const char stop = 'S';
            if (write(fd, &stop, 1) != 1) vog_log_error("write fifo %s failed\n", path);
        }
    }
    pthread_join(g_thread.thread, nullptr);
    if (fd >= 0) {
        close(fd);
        unlink(path);
    }
    pthread_cond_destroy(&g_thread.cond);
    pthread_mutex_destroy(&g_thread.mutex);
    g_thread.running = false;
}
