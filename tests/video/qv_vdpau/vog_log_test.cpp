// Front-end log levels, outputs, environment settings and the time log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "os_mem.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "vog_log.h"

namespace {

// mkdtemp writes the final name over the XXXXXX in place, so the template is copied into a
// writable buffer with its own terminating null. An unset or empty TMPDIR falls back to /tmp, and
// a failure comes back as an empty string, which SetUp checks.
std::string make_temp_dir()
{
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                        "/vog_log_test.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const char* dir = mkdtemp(buf.data());
    return dir != nullptr ? std::string(dir) : std::string();
}

// A file that cannot be opened reads as an empty string, just as an empty one does.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The order matters: saved_env_ runs parallel to this array, and EnvironmentOverridesSettings
// pairs the first four names by index with its level, time, file and syslog columns.
const char* const kEnvNames[] = {"VOG_LOG_LEVEL", "VOG_TIME_LOG", "VOG_LOG_TO_FILE",
                                 "VOG_LOG_TO_SYSLOG", "VOG_LOG_FILE"};

// Keeps the process-wide settings and the environment as they were, sends the
// log to standard output and captures standard output into a file of the
// test's own temporary directory.
class VogLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_level_ = g_log_level.load();
        saved_syslog_ = g_log_to_syslog.load();
        saved_fd_ = g_log_fd.exchange(1);  // the captured standard output
        saved_time_ = g_time_log.load();
        saved_file_ = g_log_to_file.load();
        for (const char* name : kEnvNames) {
            const char* v = getenv(name);
            // The flag keeps "set but empty" apart from "not set". The value is copied before
            // unsetenv, because the pointer from getenv need not stay valid after it.
            saved_env_.emplace_back(v != nullptr, v != nullptr ? v : "");
            unsetenv(name);
        }
        // Every test starts from level 2, which lets error and info lines through and holds debug
        // lines back.
        g_log_level = 2;
        g_log_to_syslog = 0;
        g_time_log = 0;
        g_log_to_file = 0;
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
    }

    void TearDown() override
    {
        // A failed ASSERT leaves a test body early, possibly in mid-capture; standard output must
        // be back in place before anything else is reported.
        if (capture_fd_ >= 0) {
            EndCapture();
        }
        vog_set_time_log_file(nullptr);
        g_log_level = saved_level_;
        g_log_to_syslog = saved_syslog_;
        g_log_fd = saved_fd_;
        g_time_log = saved_time_;
        g_log_to_file = saved_file_;
        for (size_t i = 0; i < saved_env_.size(); ++i) {
            if (saved_env_[i].first) {
                setenv(kEnvNames[i], saved_env_[i].second.c_str(), 1);
            }
        }
        // rmdir removes only empty directories, so the files go first, then the subdirectories
        // from the newest to the oldest, then the directory itself. Names that were never created,
        // or are listed twice, only make unlink fail, which is ignored.
        for (const std::string& f : files_) {
            unlink(f.c_str());
        }
        for (auto it = subdirs_.rbegin(); it != subdirs_.rend(); ++it) {
            rmdir(it->c_str());
        }
        rmdir(dir_.c_str());
    }

    // Registers the name for removal in TearDown but creates nothing; the test, or the code under
    // test, makes the file.
    std::string Path(const std::string& name)
    {
        std::string p = dir_ + "/" + name;
        files_.push_back(p);
        return p;
    }

    // Redirects descriptor 1 itself rather than the stdio stream, because the log writes to the
    // descriptor number in g_log_fd. Captures must not nest: a second call would overwrite the
    // only copy of the original standard output. O_TRUNC makes each capture start empty although
    // all share one file.
    void BeginCapture()
    {
        // Text still buffered from before would otherwise be flushed into the capture file.
        fflush(stdout);
        std::string path = Path("stdout.txt");
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        capture_fd_ = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        capture_path_ = path;
    }

    // Flushes while descriptor 1 still points at the capture file, so that buffered text lands
    // there, then puts the original back. Setting capture_fd_ to -1 tells TearDown that nothing is
    // left to end.
    std::string EndCapture()
    {
        fflush(stdout);
        dup2(capture_fd_, STDOUT_FILENO);
        close(capture_fd_);
        capture_fd_ = -1;
        return read_file(capture_path_);
    }

    uint32_t saved_level_ = 0;
    int32_t saved_syslog_ = 0, saved_time_ = 0, saved_file_ = 0;
    int32_t saved_fd_ = -1;
    std::vector<std::pair<bool, std::string>> saved_env_;
    std::string dir_;
    std::vector<std::string> files_;
    std::vector<std::string> subdirs_;
    // Duplicate of the original standard output while a capture runs, -1 otherwise.
    int capture_fd_ = -1;
    std::string capture_path_;
};

TEST_F(VogLogTest, LevelFilterAndPrefixes)
{
    struct Case {
        uint32_t level;
        bool error, info, debug;
    };
    // The level is a lower bound compared as unsigned: 2 gives the error and info lines, 3 the
    // error alone, and 0xFFFFFFFF, which is -1 in 32 bits, lies above them all.
    const Case cases[] = {
        {0, true, true, true},     {1, true, true, true},    {2, true, true, false},
        {3, true, false, false},   {4, false, false, false}, {0xFFFFFFFFu, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        g_log_level = c.level;
        BeginCapture();
        // The closing bar in each text shows that these calls add no newline of their own: at
        // level 2 the two lines run together as "e1|[vog video info] ix|".
        vog_log_error("e%d|", 1);
        vog_log_info("i%s|", "x");
        vog_log_debug("d|");
        std::string out = EndCapture();
        std::string expected;
        if (c.error) expected += "[vog video error] e1|";
        if (c.info) expected += "[vog video info] ix|";
        if (c.debug) expected += "[vog video debug] d|";
        EXPECT_EQ(expected, out);
    }
}

TEST_F(VogLogTest, ErrorLineEndsWithFunctionAndLine)
{
    BeginCapture();
    // The macro call has to stay on the very next line; anything put between the two makes the
    // expected number wrong. TestBody is the name GoogleTest gives the function that holds a
    // test's body.
    const int line = __LINE__ + 1;
    VOG_LOG_ERROR("bad value %d!", 7);
    std::string out = EndCapture();
    EXPECT_EQ("[vog video error] bad value 7! @ TestBody L" + std::to_string(line) + "\n", out);
}

TEST_F(VogLogTest, EnvironmentOverridesSettings)
{
    struct Case {
        const char* level;
        const char* time;
        const char* file;
        const char* syslog;
        uint32_t arg;
        uint32_t want_level;
        int32_t want_time, want_file, want_syslog;
        const char* want_out;
    };
    const Case cases[] = {
        // Nothing set: the level argument holds, the rest stays as it was.
        {nullptr, nullptr, nullptr, nullptr, 3, 3, 5, 5, 0, ""},
        {"-1", nullptr, nullptr, nullptr, 2, 0xFFFFFFFFu, 5, 5, 0,
         "[vog video info] set log level to -1!\n"},
        {"0", nullptr, nullptr, nullptr, 2, 0, 5, 5, 0, "[vog video info] set log level to 0!\n"},
        // Announcements go out under the level in force: 3 passes no info line.
        {nullptr, "1", "1", "0", 3, 3, 1, 1, 0, ""},
        {"1", "1", "0", "0", 2, 1, 1, 0, 0,
         "[vog video info] set log level to 1!\n[vog video info] enable time log!\n"
         "[vog video info] disable log to file!\n[vog video info] disable log to system log!\n"},
    };
    // g_log_level is not reset between rows, and that tells which level judges the announcement.
    // The first row leaves 3, and the second passes 2 with "-1" in the environment. Neither 3 nor
    // 0xFFFFFFFF would let an info line out, so the announcement can only have passed under the
    // argument, before the environment's level took over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level != nullptr ? c.level : "(unset)");
        const char* values[] = {c.level, c.time, c.file, c.syslog};
        for (size_t i = 0; i < 4; ++i) {
            if (values[i] != nullptr) {
                setenv(kEnvNames[i], values[i], 1);
            } else {
                unsetenv(kEnvNames[i]);
            }
        }
        // 5 is a value no row sets, so a setting that comes back as 5 was left alone. The system
        // log starts at 0 and no row turns it on, which keeps the output in the capture.
        g_time_log = 5;
        g_log_to_file = 5;
        g_log_to_syslog = 0;
        BeginCapture();
        vog_set_log_level(c.arg);
        std::string out = EndCapture();
        EXPECT_EQ(c.want_level, g_log_level.load());
        EXPECT_EQ(c.want_time, g_time_log.load());
        EXPECT_EQ(c.want_file, g_log_to_file.load());
        EXPECT_EQ(c.want_syslog, g_log_to_syslog.load());
        EXPECT_EQ(std::string(c.want_out), out);
    }
}

TEST_F(VogLogTest, HugeLevelSilencesEverything)
{
    setenv("VOG_LOG_LEVEL", "-1", 1);
    BeginCapture();
    vog_set_log_level(2);
    EXPECT_EQ("[vog video info] set log level to -1!\n", EndCapture());
    // A fresh capture drops the announcement, which still went out under the argument's level 2.
    BeginCapture();
    vog_log_error("e");
    vog_log_info("i");
    vog_log_debug("d");
    EXPECT_EQ("", EndCapture());
}

TEST_F(VogLogTest, SyslogSwitchAnnouncesOnStandardOutput)
{
    // Starts switched on, so the 0 below has something to change; the announcement is then
    // expected on descriptor 1.
    g_log_to_syslog = 1;
    setenv("VOG_LOG_TO_SYSLOG", "0", 1);
    BeginCapture();
    vog_set_log_level(2);
    EXPECT_EQ("[vog video info] disable log to system log!\n", EndCapture());
    EXPECT_EQ(0, g_log_to_syslog.load());
}

TEST_F(VogLogTest, TimeLogToStandardOutput)
{
    BeginCapture();
    vog_set_time(0);  // time log off: nothing happens
    vog_time_log(0, "off");
    g_time_log = 1;
    vog_set_time(0);
    vog_time_log(0, "step %d", 3);
    std::string out = EndCapture();
    // regex_match covers the whole output, so this also proves that the calls made while the time
    // log was off wrote nothing.
    EXPECT_TRUE(std::regex_match(out, std::regex("step 3 [0-9]+ us\n"))) << out;
}

TEST_F(VogLogTest, WithoutALogFileNothingReachesTheStandardStreams)
{
    g_log_fd = -1;
    BeginCapture();
    vog_log_error("e");
    vog_log_info("i");
    g_time_log = 1;
    vog_time_log(0, "t");
    EXPECT_EQ("", EndCapture());
}

TEST_F(VogLogTest, LogFileNamedByTheEnvironmentTakesTheLines)
{
    g_log_fd = -1;
    const std::string path = Path("vog.log");
    setenv("VOG_LOG_FILE", path.c_str(), 1);
    setenv("VOG_LOG_TO_SYSLOG", "0", 1);
    BeginCapture();
    vog_set_log_level(2);
    vog_log_error("after %d", 1);
    EXPECT_EQ("", EndCapture());
    // The announcement is in the file too, so the file was opened before the system log setting
    // was announced.
    EXPECT_EQ("[vog video info] disable log to system log!\n[vog video error] after 1",
              read_file(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // Masks the group and other bits: mode 0600 gives 0, while 0644 would leave 044.
    EXPECT_EQ(0, st.st_mode & 077);
    // Takes the descriptor the library opened, so that the test can close it, and puts standard
    // output back in its place.
    const int fd = g_log_fd.exchange(1);
    EXPECT_GT(fd, 2);
    close(fd);

    // A symbolic link is not followed: no log file, and no line elsewhere.
    const std::string target = Path("target"), link = Path("link");
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the link is used.
    std::ofstream(target) << "kept";
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    setenv("VOG_LOG_FILE", link.c_str(), 1);
    BeginCapture();
    vog_set_log_level(2);
    vog_log_error("lost");
    EXPECT_EQ("", EndCapture());
    EXPECT_EQ("kept", read_file(target));
    // The descriptor was 1 before the call, so -1 shows that a failed open leaves the log without
    // an outlet instead of keeping the earlier one.
    EXPECT_EQ(-1, g_log_fd.exchange(1));
}

TEST_F(VogLogTest, LowerLayerPrintsGoThroughTheFrontEndsLog)
{
    // The library's load installs the front end's sink; this program's
    // start took it away again for the lower layers' tests.
    ASSERT_EQ(osGetPrintSink(), nullptr);
    // Both print functions are expected as info lines; the ":VPP:e:" in the first is plain text
    // and does not raise its level.
    osSetPrintSink(vog_log_platform_text);
    BeginCapture();
    PrintLog(":VPP:e:Test: value %d\n", 5);
    osDebugPrint("%s", "read error!\n");
    g_log_level = 3;  // info lines off: the platform's lines with them
    PrintLog("hidden\n");
    std::string out = EndCapture();
    // Removed by hand because TearDown does not know the sink, and this test itself requires that
    // none is installed when it starts.
    osSetPrintSink(nullptr);
    EXPECT_EQ("[vog video info] :VPP:e:Test: value 5\n[vog video info] read error!\n", out);
}

// The sink's level query answers as the log's own levels do, and a platform
// message below the active level is neither formatted nor written: the
// per-frame two-pass notice is a debug line, absent at the default level.
TEST_F(VogLogTest, PlatformMessagesBelowTheActiveLevelAreNotWritten)
{
    // A message counts as enabled at or above the active level: 2 refuses debug but takes info and
    // error, 3 takes error alone.
    const struct {
        uint32_t active, level;
        int enabled;
    } rows[] = {
        {2, OS_PRINT_LEVEL_DEBUG, 0}, {2, OS_PRINT_LEVEL_INFO, 1}, {2, OS_PRINT_LEVEL_ERROR, 1},
        {1, OS_PRINT_LEVEL_DEBUG, 1}, {3, OS_PRINT_LEVEL_INFO, 0}, {3, OS_PRINT_LEVEL_ERROR, 1},
        {0xFFFFFFFFu, OS_PRINT_LEVEL_ERROR, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.active << " " << r.level);
        g_log_level = r.active;
        EXPECT_EQ(r.enabled, vog_log_platform_enabled(r.level));
    }
    g_log_level = 2;
    const int fd = g_log_fd.exchange(-1);
    EXPECT_EQ(0, vog_log_platform_enabled(OS_PRINT_LEVEL_ERROR)) << "no system log and no file: dropped";
    g_log_fd = fd;

    const os_print_level_fn query = osGetPrintLevelQuery();
    osSetPrintSink(vog_log_platform_text);
    osSetPrintLevelQuery(vog_log_platform_enabled);
    BeginCapture();
    // The same text is printed at level 2 and again at level 1. It must appear once, after
    // "shown", which proves that the first print was dropped and the second was not.
    PrintLogDebug(":VPP:w: VPP Blt/DI twice patch enable.\n");  // default level 2
    PrintLog("shown\n");
    g_log_level = 1;
    PrintLogDebug(":VPP:w: VPP Blt/DI twice patch enable.\n");
    std::string out = EndCapture();
    osSetPrintSink(nullptr);
    osSetPrintLevelQuery(query);
    EXPECT_EQ("[vog video info] shown\n[vog video info] :VPP:w: VPP Blt/DI twice patch enable.\n", out);
}

TEST_F(VogLogTest, InvalidTimerIndexRefused)
{
    g_time_log = 1;
    for (int index : {3, -1}) {
        SCOPED_TRACE(index);
        BeginCapture();
        vog_set_time(index);
        vog_time_log(index, "never");
        std::string out = EndCapture();
        // Expected twice in a row, once from vog_set_time and once from vog_time_log, with nothing
        // of "never" between them. The pattern leaves function name and line number open, since
        // the two refusals come from different places.
        std::string line = "\\[vog video error\\] invalid timer index: " + std::to_string(index) +
                           "! @ [a-z_]+ L[0-9]+\n";
        EXPECT_TRUE(std::regex_match(out, std::regex(line + line))) << out;
    }
}

TEST_F(VogLogTest, TimeLogAppendsToFile)
{
    std::string path = Path("vogTimeInfo.log");
    ASSERT_EQ(0, vog_set_time_log_file(path.c_str()));
    g_time_log = 1;
    g_log_to_file = 1;
    BeginCapture();
    for (int i = 0; i < 2; ++i) {
        // Logging comes before setting, so the first line uses a timer this test has not started;
        // only the form of the number is checked. Two matching lines show that the second write
        // appended.
        vog_time_log(1, "vog_display::present");
        vog_set_time(1);
    }
    EXPECT_EQ("", EndCapture());
    std::string content = read_file(path);
    EXPECT_TRUE(std::regex_match(
        content, std::regex("(\\[vog video time\\] vog_display::present: [0-9]+ us\n){2}")))
        << content;
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0, st.st_mode & 077);  // the owner's alone, like the library's other files
}

TEST_F(VogLogTest, TimeLogFileOpenFailures)
{
    g_time_log = 1;
    g_log_to_file = 1;

    // A missing directory.
    std::string missing = dir_ + "/no_such_dir/vogTimeInfo.log";
    // Setting the name succeeds even where no file can be made; the failure shows only when a time
    // line is written, as an error line in the ordinary log.
    ASSERT_EQ(0, vog_set_time_log_file(missing.c_str()));
    BeginCapture();
    vog_time_log(1, "present");
    std::string out = EndCapture();
    EXPECT_NE(std::string::npos, out.find("[vog video error] open " + missing + " failed! @ "))
        << out;

    // A symbolic link is never followed; its target stays untouched.
    std::string target = Path("target.txt");
    { std::ofstream(target) << "keep"; }
    std::string link = Path("link.log");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_EQ(0, vog_set_time_log_file(link.c_str()));
    BeginCapture();
    vog_time_log(1, "present");
    out = EndCapture();
    EXPECT_NE(std::string::npos, out.find("open " + link + " failed!")) << out;
    EXPECT_EQ("keep", read_file(target));

    // A directory in place of the file.
    std::string sub = dir_ + "/subdir";
    ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
    // unlink does not remove a directory, so this one goes on the list that TearDown clears with
    // rmdir.
    subdirs_.push_back(sub);
    ASSERT_EQ(0, vog_set_time_log_file(sub.c_str()));
    BeginCapture();
    vog_time_log(1, "present");
    out = EndCapture();
    EXPECT_NE(std::string::npos, out.find("open " + sub + " failed!")) << out;
}

TEST_F(VogLogTest, TimeLogFileNameChecked)
{
    BeginCapture();
    EXPECT_EQ(-1, vog_set_time_log_file(""));
    EXPECT_EQ(-1, vog_set_time_log_file(std::string(300, 'a').c_str()));
    std::string out = EndCapture();
    EXPECT_NE(std::string::npos, out.find("invalid input!"));
    // A refused name keeps the one in force.
    g_log_level = 0xFFFFFFFFu;
    g_time_log = 1;
    g_log_to_file = 0;
    std::string path = Path("kept.log");
    ASSERT_EQ(0, vog_set_time_log_file(path.c_str()));
    ASSERT_EQ(-1, vog_set_time_log_file(""));
    g_log_to_file = 1;
    vog_time_log(2, "x");
    EXPECT_NE(std::string::npos, read_file(path).find("[vog video time] x: "));
}

}  // namespace
