// The diagnostics of the front end: MD5 against RFC 1321, the activity table
// and the dump-info thread's pipe commands (under a watchdog), the frame
// checksums and their folder, resource dumps and the dump-result thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "Korvel/Server/vpm/vpp/device/chip_device_fixture.h"
#include "support/plat_temp_dir.h"
#include "vog_chipdev.h"
#include "vog_dump.h"
#include "vog_log.h"
#include "vog_md5.h"

namespace {

// Exercises the diagnostics through what they leave behind: log text, a named pipe, checksum files
// and dumps. Md5Text hashes a string with the code under test; once the known digests have checked
// it, the checksum tests use it to build the lines they expect. Diagnostics sends standard output
// to a file so that tests can read the log, and Checksums adds a chip device and painted surfaces.
// A test sets its environment switches first and starts the thread afterwards, then sends commands
// or dump requests. AwaitLog has no time limit of its own, so tests that wait on another thread
// hold a Watchdog.
std::string Md5Text(const std::string& data)
{
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data.data(), (uint32_t)data.size());
    uint8_t digest[VOG_MD5_DIGEST_BYTES];
    MD5_Final(digest, &ctx);
    char text[VOG_MD5_TEXT_CHARS];
    vog_md5_text(digest, text);
    return text;
}

TEST(VogMd5, RfcTestSuite)
{
    // The lengths matter as well as the text. The 62-byte message has no room left in its 64-byte
    // block for the padding and length, so finishing it takes a second block; the 80-byte one
    // fills a block and leaves 16 bytes.
    const struct {
        const char* data;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.digest, Md5Text(c.data)) << '"' << c.data << '"';
    // The same message in pieces that straddle the blocks.
    const std::string long80 = cases[6].data;
    // The pieces are 3, 63 and 14 bytes. The second brings the total to 66, so it completes the
    // first block with 61 bytes and leaves 2 buffered for the third to join.
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, long80.data(), 3);
    MD5_Update(&ctx, long80.data() + 3, 63);
    MD5_Update(&ctx, long80.data() + 66, 14);
    uint8_t digest[VOG_MD5_DIGEST_BYTES];
    MD5_Final(digest, &ctx);
    char text[VOG_MD5_TEXT_CHARS];
    vog_md5_text(digest, text);
    EXPECT_STREQ(cases[6].digest, text);
}

// Aborts the test program when a test does not finish in time: a thread
// that waits for a pipe command must never hang the suite.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The predicate is tested before the first wait, so a test that ends before this
              // thread gets here is still noticed. The result is false only if done_ is still
              // unset when the time runs out.
              if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  fprintf(stderr, "watchdog: the test hung\n");
                  abort();
              }
          })
    {
    }
    // Setting the flag under the lock keeps the notification from falling between the thread's
    // check and its wait. The join then ensures that the thread is finished before the members it
    // uses are destroyed.
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    // Must stay the last member: members are built in the order of declaration, and the thread
    // uses the mutex, the condition and the flag as soon as it starts.
    std::thread thread_;
};

// Environment switches of the diagnostics, folders in the test's temporary
// folder and the log sent into a file there.
class Diagnostics : public devtest::ChipDeviceTest {
protected:
    void SetUp() override
    {
        devtest::ChipDeviceTest::SetUp();
        ASSERT_TRUE(dir_.ok());
        ASSERT_EQ(0, mkdir(dir_.file("data").c_str(), 0700));
        // Only data is created; tmp is merely named, so each test decides whether it is absent, a
        // real folder or a link.
        DumpSetFolders(dir_.file("data").c_str(), dir_.file("tmp").c_str());
        // Switches inherited from the caller's environment would otherwise change what the tests
        // see.
        for (const char* v : kVariables) unsetenv(v);
        saved_level_ = g_log_level.load();
        saved_syslog_ = g_log_to_syslog.load();
        saved_fd_ = g_log_fd.exchange(1);  // the captured standard output
        g_log_level = 1;
        g_log_to_syslog = 0;
        // Text still buffered belongs to the real standard output and has to leave before
        // descriptor 1 is pointed at the log file.
        fflush(stdout);
        // Keeps the real standard output open under another number, for TearDown to put back.
        saved_stdout_ = dup(1);
        const int log = open(dir_.file("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        close(log);
    }
    void TearDown() override
    {
        // The thread goes first, since it may log and use the folders until it has ended.
        StopDumpInfoThread();
        // Pushes the last buffered text into the log file while descriptor 1 still leads there.
        fflush(stdout);
        dup2(saved_stdout_, 1);
        close(saved_stdout_);
        g_log_level = saved_level_;
        g_log_to_syslog = saved_syslog_;
        g_log_fd = saved_fd_;
        for (const char* v : kVariables) unsetenv(v);
        DumpSetFolders(nullptr, nullptr);
        devtest::ChipDeviceTest::TearDown();
    }
    // Returns everything logged since SetUp, not just the newest text, so a message from an
    // earlier step can satisfy a later search. The flush brings in what stdio still holds.
    std::string Log()
    {
        fflush(stdout);
        return dir_.read("log");
    }
    // Waits (under the test's watchdog) until the log holds the text.
    void AwaitLog(const std::string& text, size_t times = 1)
    {
        // Rereads the whole log every 5 ms and counts the hits afresh, so text that was there
        // before the call counts too.
        for (;;) {
            const std::string log = Log();
            size_t n = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
            if (n >= times) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Opening a pipe for writing blocks until it has a reader, so the command waits for the thread
    // to listen; if none ever does, this hangs until the watchdog fires.
    void Command(char c)
    {
        const int fd = open(dir_.file("data/qvvd").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(1, write(fd, &c, 1));
        close(fd);
    }
    // Reports one end of a call: step 1 on entering, -1 on leaving. An entry without its matching
    // exit stays in the table as a call in progress.
    void Report(void* context, uint32_t function, uint32_t codecFunction, int32_t step, uint32_t codec)
    {
        SET_DUMP_INFO_DATA d{context, VOG_DUMP_KIND_CALL, function, codecFunction, step, codec};
        SetDumpInfo(&d);
    }
    // Sets both switches before the start. The pipe is checked right after the call, so it must
    // exist by the time StartDumpInfoThread returns.
    void StartPipeThread()
    {
        setenv("VOG_DUMP_INFO_THREAD", "1", 1);
        setenv("VOG_DEBUGGER", "1", 1);
        StartDumpInfoThread(nullptr);
        struct stat st;
        // lstat does not follow links, so a link to some other pipe would fail the check.
        ASSERT_EQ(0, lstat(dir_.file("data/qvvd").c_str(), &st));
        ASSERT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 0777u);
    }

    // Cleared before and after each test; a switch that a new test sets belongs in this list, or
    // it carries over into the next test.
    static constexpr const char* kVariables[] = {"VOG_DUMP_INFO_THREAD", "VOG_DEBUGGER",
                                                 "VOG_DUMP_RESULT_MODE", "VOG_DUMP_THREAD"};
    plat_test::TempDir dir_;
    uint32_t saved_level_ = 0;
    int32_t saved_syslog_ = 0;
    int32_t saved_fd_ = -1;
    int saved_stdout_ = -1;
};

TEST_F(Diagnostics, NothingWithoutTheSwitches)
{
    StartDumpInfoThread(nullptr);
    EXPECT_EQ(0u, DumpResultStatus());
    struct stat st;
    EXPECT_NE(0, lstat(dir_.file("data/qvvd").c_str(), &st));
    // The checksum folder must not appear either while its mode is unset.
    EXPECT_NE(0, lstat(dir_.file("tmp").c_str(), &st));
    int a = 0;
    Report(&a, 18, 0, 1, 0);   // nothing is kept or written
    EXPECT_EQ(std::string::npos, Log().find("dump context"));
}

TEST_F(Diagnostics, ActivityDumpShowsCallsInProgress)
{
    Watchdog dog(60);
    StartPipeThread();
    int a = 0, b = 0, c = 0;
    Report(&a, 18, 0, 1, 0);
    // Closes the call opened just above, so its row shows 000000 in the dump, while the open calls
    // below show 000001.
    Report(&a, 18, 0, -1, 0);
    Report(&a, 0, 10, 1, 0x1000005);   // a render blocked in the decoder
    Report(&b, 34, 0, 1, 0);
    // a and b have taken both places, so this report only produces the message about the maximum
    // of 2.
    Report(&c, 34, 0, 1, 0);           // a third context
    Command('D');
    AwaitLog("info end ...\n", 2);   // both contexts
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("context exceed max: 2"));
    EXPECT_NE(std::string::npos, log.find("             VDPAU_CREATE| 000000  | 000000|000000| 0s"));
    EXPECT_NE(std::string::npos, log.find("dump codec context(1000005) info\n"));
    // Compared only up to the time column, because the seconds of a call still running vary.
    EXPECT_NE(std::string::npos, log.find("     VDPAU_RENDER_DECODER| 000001  | 000000|000000|"));
    EXPECT_NE(std::string::npos, log.find("      VDPAU_DISPLAY_QUEUE| 000001  |"));
    EXPECT_NE(std::string::npos, log.find("                 func tag| CIF-COF | MUTEX | PATH |LCOT \n"));
}

TEST_F(Diagnostics, DestroyingADecoderFreesItsCodecSlot)
{
    Watchdog dog(60);
    StartPipeThread();
    int a = 0;
    // Sixteen open renders with different ids fill the codec table, so id 17 is turned away at
    // first.
    for (uint32_t id = 1; id <= 16; ++id) Report(&a, 0, 10, 1, id);
    Report(&a, 0, 10, 1, 17);
    EXPECT_NE(std::string::npos, Log().find("codec context exceed max: 16"));
    Report(&a, 0, 9, 1, 3);
    // The slot is given up once the destroy call has been entered and left; then 17 fits.
    Report(&a, 0, 9, -1, 3);   // decoder 3 destroyed
    Report(&a, 0, 10, 1, 17);
    Command('D');
    // Ids are printed in hexadecimal: 17 appears as 11.
    AwaitLog("dump codec context(11) info end");
    EXPECT_EQ(std::string::npos, Log().find("dump codec context(3) info"));
}

TEST_F(Diagnostics, PauseThenStopAndStopThenStopAgain)
{
    Watchdog dog(60);
    StartPipeThread();
    Command('P');
    AwaitLog("pause 1 min to read fifo");
    // Sleeping out the pause would take a minute, all the time the watchdog grants the whole test.
    StopDumpInfoThread();   // wakes the pause; the thread ends
    struct stat st;
    EXPECT_NE(0, lstat(dir_.file("data/qvvd").c_str(), &st)) << "the pipe is removed";

    // A second start in the same process has to make the pipe anew.
    StartPipeThread();
    // An unknown command is logged and skipped; the thread must still be there to take the S.
    Command('x');
    AwaitLog("unknown dump code: x");
    Command('S');
    AwaitLog("stop dump info thread");
    // The thread has already ended by itself, and stopping it once more must still return.
    StopDumpInfoThread();
    EXPECT_NE(0, lstat(dir_.file("data/qvvd").c_str(), &st)) << "still removed after an S";
}

// Commands that arrive in one write (or from a writer that is gone before
// the thread closes its end) are all taken: the pipe drops what is left in
// it when its last reader closes.
TEST_F(Diagnostics, CommandsWrittenTogetherAreAllTaken)
{
    Watchdog dog(60);
    StartPipeThread();
    const int fd = open(dir_.file("data/qvvd").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(2, write(fd, "xS", 2));
    close(fd);
    AwaitLog("unknown dump code: x");
    // If the S were lost, the x message alone would still come; this wait would then run into the
    // watchdog.
    AwaitLog("stop dump info thread");
    StopDumpInfoThread();
}

TEST_F(Diagnostics, APipeNameHeldByAnotherFileStartsNoThread)
{
    // A regular file occupies the name, so the pipe cannot be made, and the missing "get fifo"
    // text shows that no thread went on to read it.
    ASSERT_TRUE(dir_.write("data/qvvd", "not a pipe"));
    setenv("VOG_DUMP_INFO_THREAD", "1", 1);
    setenv("VOG_DEBUGGER", "1", 1);
    StartDumpInfoThread(nullptr);
    EXPECT_NE(std::string::npos, Log().find("create fifo " + dir_.file("data/qvvd") + " failed"));
    EXPECT_EQ(std::string::npos, Log().find("get fifo"));
    // The thread switch stays on here; a value of 0 for the debugger switch is enough to turn it
    // off.
    setenv("VOG_DEBUGGER", "0", 1);
    StartDumpInfoThread(nullptr);
    EXPECT_NE(std::string::npos, Log().find("disable qv_debugger"));
}

// Adds surfaces on the chip device. Surface records what it creates in made_ and TearDown destroys
// it before the device fixture ends, so tests must not destroy these themselves.
class Checksums : public Diagnostics {
protected:
    void SetUp() override
    {
        Diagnostics::SetUp();
        Up();
    }
    void* Surface(uint32_t w, uint32_t h)
    {
        void* r = nullptr;
        EXPECT_EQ(QV_OK, vog_chipdev_create_resource(block_, 21, w, h, 0x2000u, 0, &r));
        made_.push_back(r);
        return r;
    }
    void TearDown() override
    {
        for (void* r : made_) vog_chipdev_destroy_resource(block_, r);
        Diagnostics::TearDown();
    }
    // Row y starts at y * pitch and only its first rowBytes bytes are kept, so padding stays out
    // unless the caller passes the pitch as the row length.
    std::string Rows(void* r, uint32_t rowBytes, uint32_t rows)
    {
        void* data = nullptr;
        uint32_t pitch = 0;
        EXPECT_EQ(QV_OK, vog_chipdev_lock(block_, r, 0, &data, &pitch));
        std::string out;
        for (uint32_t y = 0; y < rows; ++y) out.append(static_cast<char*>(data) + y * pitch, rowBytes);
        vog_chipdev_unlock(block_, r, 0);
        return out;
    }
    void Paint(void* r, uint8_t seed)
    {
        void* data = nullptr;
        uint32_t pitch = 0, w = 0, h = 0;
        ASSERT_EQ(QV_OK, vog_chipdev_resource_info(block_, r, &w, &h, &pitch));
        ASSERT_EQ(QV_OK, vog_chipdev_lock(block_, r, 0, &data, &pitch));
        // Fills the padding too, so a checksum that wrongly took it in would differ. Bytes wrap at
        // 256: with seed 3, byte 100 is 300 - 256 = 44. A new seed gives a new frame.
        for (uint32_t i = 0; i < h * pitch; ++i) static_cast<uint8_t*>(data)[i] = (uint8_t)(i * seed);
        vog_chipdev_unlock(block_, r, 0);
    }
    std::vector<void*> made_;
};

TEST_F(Checksums, PresentedFramesGetNumberedLines)
{
    ASSERT_EQ(0, mkdir(dir_.file("tmp").c_str(), 0700));
    ASSERT_TRUE(dir_.write("tmp/vaPutSurface-0.md5", "old line\n"));
    ASSERT_TRUE(dir_.write("tmp/vaDecoder-1f.time", "old\n"));
    // This name contains .md5 but does not end in it, so the clearing of old results must pass it
    // by.
    ASSERT_TRUE(dir_.write("tmp/notes.md5x", "kept\n"));
    setenv("VOG_DUMP_RESULT_MODE", "1", 1);
    StartDumpInfoThread(block_);
    ASSERT_EQ(1u, DumpResultStatus());
    EXPECT_EQ("", dir_.read("tmp/vaDecoder-1f.time"));
    EXPECT_EQ("kept\n", dir_.read("tmp/notes.md5x"));
    void* r = Surface(40, 8);
    std::string expected;
    for (int frame = 0; frame < 3; ++frame) {
        Paint(r, (uint8_t)(frame + 3));
        DUMP_RESULT_ARG arg{};
        arg.source = (uint64_t)(uintptr_t)r;
        arg.row_bytes = 40;
        arg.rows = 8;
        arg.type = DUMP_RESULT_PUT_SURFACE;
        DumpResultMD5(&arg);
        // arg is zeroed for each frame, so the numbers 0, 1, 2 come from the callee's own count
        // and are written back.
        EXPECT_EQ((uint32_t)frame, arg.frame_number);
        char line[80];
        snprintf(line, sizeof line, "fno:%06d\tmd5:%s\n", frame, Md5Text(Rows(r, 40, 8)).c_str());
        expected += line;
    }
    // Compares the whole file, so the old line must be gone and each frame must have added exactly
    // one line.
    EXPECT_EQ(expected, dir_.read("tmp/vaPutSurface-0.md5"));
    struct stat st;
    ASSERT_EQ(0, stat(dir_.file("tmp/vaPutSurface-0.md5").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    // Rows past the resource are refused, not read.
    DUMP_RESULT_ARG past{};
    past.source = (uint64_t)(uintptr_t)r;
    past.row_bytes = 40;
    // The surface has 8 rows; a ninth would lie past its end.
    past.rows = 9;
    past.type = DUMP_RESULT_PUT_SURFACE;
    DumpResultMD5(&past);
    EXPECT_NE(std::string::npos, Log().find("GetResourceMD5 failed!"));
    // The digest text of a CPU buffer.
    const std::string buffer = "abcXXXdefXXX";
    char text[VOG_MD5_TEXT_CHARS] = {};
    DUMP_RESULT_ARG t{};
    t.text = text;
    t.source = (uint64_t)(uintptr_t)buffer.data();
    // Rows start 6 bytes apart and are 3 long, so bytes 0 to 2 and 6 to 8 are hashed and the XXX
    // gaps are skipped.
    t.row_bytes = 3;
    t.rows = 2;
    t.buffer_pitch = 6;
    t.type = DUMP_RESULT_TEXT_BUFFER;
    DumpResultMD5(&t);
    EXPECT_EQ(Md5Text("abcdef"), text);
}

TEST_F(Checksums, DecoderLinesKeepTheCallersNumbersAndTimesAreCounted)
{
    setenv("VOG_DUMP_RESULT_MODE", "1", 1);
    // tmp does not exist yet in this test, so the start has to create it.
    StartDumpInfoThread(block_);
    void* r = Surface(8, 2);
    Paint(r, 5);
    DUMP_RESULT_ARG arg{};
    arg.source = (uint64_t)(uintptr_t)r;
    arg.row_bytes = 8;
    arg.rows = 2;
    arg.type = DUMP_RESULT_DECODER;
    // The suffix becomes part of the file name in hexadecimal, here 1f.
    arg.file_suffix = 0x1f;
    arg.frame_number = 42;
    DumpResultMD5(&arg);
    EXPECT_EQ("fno:000042\tmd5:" + Md5Text(Rows(r, 8, 2)) + "\n", dir_.read("tmp/vaDecoder-1f.md5"));
    arg.type = 7;
    DumpResultMD5(&arg);
    EXPECT_NE(std::string::npos, Log().find("unknown DUMP_RESULT_TYPE (MD5): 7"));

    DUMP_RESULT_ARG t{};
    t.type = DUMP_RESULT_PUT_IMAGE;
    t.file_suffix = 3;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0, DumpResultTimeCostStart());
        DumpResultTimeCostEnd(&t);
    }
    const std::string times = dir_.read("tmp/vaPutImage-3.time");
    // Time lines carry five digits where checksum lines carry six. The measured time varies, so
    // only the text before it is compared.
    EXPECT_EQ(0u, times.find("fno:00000\ttime:"));
    EXPECT_NE(std::string::npos, times.find("\nfno:00001\ttime:"));
}

TEST_F(Checksums, ALinkedFolderTurnsTheChecksumsOff)
{
    ASSERT_EQ(0, mkdir(dir_.file("elsewhere").c_str(), 0700));
    // The name matches what the start clears in a real folder, so following the link would destroy
    // this line.
    ASSERT_TRUE(dir_.write("elsewhere/vaPutSurface-0.md5", "keep me\n"));
    ASSERT_EQ(0, symlink(dir_.file("elsewhere").c_str(), dir_.file("tmp").c_str()));
    setenv("VOG_DUMP_RESULT_MODE", "1", 1);
    StartDumpInfoThread(block_);
    EXPECT_EQ(0u, DumpResultStatus());
    EXPECT_EQ("keep me\n", dir_.read("elsewhere/vaPutSurface-0.md5"));
    EXPECT_NE(std::string::npos, Log().find("is a link or not the user's own"));
}

TEST_F(Checksums, ResourceDumpsByFormat)
{
    StartDumpInfoThread(block_);   // records the chip device
    void* r = Surface(16, 4);
    Paint(r, 7);
    uint32_t w = 0, h = 0, pitch = 0;
    ASSERT_EQ(QV_OK, vog_chipdev_resource_info(block_, r, &w, &h, &pitch));
    DUMP_RESULT_ARG arg{};
    arg.source = (uint64_t)(uintptr_t)r;
    arg.row_bytes = 16;
    arg.rows = 4;
    arg.dump_format = DUMP_FORMAT_RGB;
    EXPECT_EQ(0, DumpResultResource(&arg));
    // With no file name set the dump goes to dump.bin in the data folder. The RGB format writes
    // whole rows of pitch bytes, although row_bytes is 16.
    EXPECT_EQ(Rows(r, pitch, 4), dir_.read("data/dump.bin"));
    const std::string named = dir_.file("nv12.bin");
    arg.file_name = named.c_str();
    arg.rows = 2;
    arg.dump_format = DUMP_FORMAT_NV12;
    // NV12 writes only row_bytes of each row: two rows of luma and one of interleaved chroma.
    EXPECT_EQ(0, DumpResultResource(&arg));
    EXPECT_EQ(Rows(r, 16, 3), dir_.read("nv12.bin"));   // 1.5 x 2 rows of 16 bytes
    arg.dump_format = 9;
    EXPECT_EQ(-1, DumpResultResource(&arg));
    EXPECT_NE(std::string::npos, Log().find("cannot support format: 9"));
}

TEST_F(Checksums, DumpResultThreadWritesScaledFrames)
{
    Watchdog dog(120);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // The count of live allocations stands in for the thread's surfaces, which the test cannot see
    // directly.
    const size_t before = qvemu::LiveAllocations();
    StartDRThread(0, block_, nullptr, &mutex);
    EXPECT_EQ(before, qvemu::LiveAllocations()) << "off without VOG_DUMP_THREAD";
    setenv("VOG_DUMP_THREAD", "1", 1);
    StartDumpInfoThread(block_);
    StartDRThread(0, block_, nullptr, &mutex);
    const size_t running = qvemu::LiveAllocations();
    EXPECT_EQ(before + 5, running);
    StartDRThread(0, block_, nullptr, &mutex);   // the same chip device: nothing
    EXPECT_EQ(running, qvemu::LiveAllocations());
    StartDRThread(2, block_, nullptr, &mutex);
    EXPECT_NE(std::string::npos, Log().find("invalid input!"));

    void* frame = Surface(64, 32);
    // SetDRThread is called with the mutex held, the same one that was handed to StartDRThread.
    pthread_mutex_lock(&mutex);
    SetDRThread(0, frame, 64, 32);
    pthread_mutex_unlock(&mutex);
    ExecDRThread(0);
    struct stat st;
    // The file can exist before it is complete, so the wait is for its size: 256 x 256 pixels of 4
    // bytes, 262144 in all, whatever the size of the source frame.
    while (stat(dir_.file("data/dump.bin").c_str(), &st) != 0 || st.st_size < 256 * 4 * 256)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Has to come before the end of the test, because the mutex given to the thread is a local
    // variable.
    StopDRThread(0);
    // The five surfaces are subtracted, and the 1 is the test's own frame, which lives until
    // TearDown.
    EXPECT_EQ(running - 5 + 1, qvemu::LiveAllocations()) << "the five surfaces are gone";
}

}  // namespace
