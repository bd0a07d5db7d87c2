// Card nodes and descriptors: which paths are emulated, pass-through of
// everything else, duplicated descriptors, stale descriptors after a reset.
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "emu_helpers.h"

namespace emu {
namespace {

using DescriptorTest = EmuTest;

// A temporary directory of the test, removed with what it holds.
class TempDir {
public:
    // Uses TMPDIR, or /tmp if that is unset or empty. mkdtemp replaces the six X characters in
    // place, so it needs the string's own writable buffer. After a failure the path is empty, and
    // tests can check for that.
    TempDir() {
        const char* base = getenv("TMPDIR");
        path_ = std::string(base && *base ? base : "/tmp") + "/qv_emu_XXXXXX";
        if (!mkdtemp(&path_[0]))
            path_.clear();
    }
    // Files go before the directory because rmdir removes only an empty one. Unlinking a name that
    // was never created just fails, without effect.
    ~TempDir() {
        for (const std::string& f : files_)
            unlink(f.c_str());
        if (!path_.empty())
            rmdir(path_.c_str());
    }
    // Only builds the path and notes it for removal; the test creates the file itself.
    std::string File(const char* name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

TEST_F(DescriptorTest, OnlyConfiguredCardNodesOpen) {
    qvemu::Config cfg;
    // The two added cards are default ones, so card 2 exists without further settings and card 1
    // is then switched off.
    cfg.cards.resize(3);
    cfg.cards[1].present = false;
    qvemu::Reset(cfg);
    struct {
        const char* path;
        // Repeated slashes and dot segments must lead to the same node, while a number with a
        // leading zero such as card00 is another name and does not open card 0.
        bool opens;
    } cases[] = {
        {"/dev/dri/card0", true},    {"/dev/dri//card2", true},   {"/dev/../dev/dri/./card0", true},
        {"/dev/dri/card1", false},   {"/dev/dri/card3", false},   {"/dev/dri/card254", false},
        {"/dev/dri/card00", false},  {"/dev/dri/card01", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared so that the ENOENT checked below comes from this open and not from an earlier
        // call.
        errno = 0;
        int fd = open(c.path, O_RDWR);
        if (c.opens) {
            EXPECT_GE(fd, 0);
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, ENOENT);
        }
    }
    // The other open forms, a path relative to a directory included.
    TempDir tmp;
    int dir = open(tmp.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    std::string up;
    // One step up for each slash climbs from the directory to the root: /tmp/x has two slashes and
    // gives "../../". Extra steps do no harm, since the parent of the root is the root.
    for (char ch : tmp.Path())
        if (ch == '/')
            up += "../";
    int fd = openat(dir, (up + "dev/dri/card2").c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(openat(dir, (up + "dev/dri/card1").c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    close(dir);
    int fd64 = open64("/dev/dri/card0", O_RDWR);
    EXPECT_GE(fd64, 0);
    close(fd64);
    // Neither the refused opens nor the ordinary directory descriptor may leave an entry behind.
    EXPECT_EQ(qvemu::OpenDescriptors(), 0u);
}

TEST_F(DescriptorTest, OrdinaryFilesPassThrough) {
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string name = dir.File("data");
    int fd = open(name.c_str(), O_CREAT | O_RDWR | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, "qv", 2), 2);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the mode argument reached the system
    int copy = dup(fd);
    ASSERT_GE(copy, 0);
    void* map = mmap(nullptr, 2, PROT_READ, MAP_SHARED, copy, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(std::memcmp(map, "qv", 2), 0);
    EXPECT_EQ(munmap(map, 2), 0);
    int flags = 0;
    EXPECT_EQ(ioctl(fd, FIONREAD, &flags), 0);  // an ordinary request on a file
    EXPECT_EQ(close(copy), 0);
    EXPECT_EQ(close(fd), 0);
    // A file named like a card node outside /dev/dri is an ordinary file.
    std::string fake = dir.File("card0");
    fd = openat(AT_FDCWD, fake.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    uint8_t rec[16] = {};
    // The request reaches the system, which answers ENOTTY for a plain file. Only the location
    // under /dev/dri makes a card node, not the file name.
    EXPECT_EQ(ioctl(fd, kGetBusid, rec), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(fd);
    EXPECT_EQ(qvemu::OpenDescriptors(), 0u);
}

TEST_F(DescriptorTest, DuplicatesReachTheSameNode) {
    TempDir tmp;
    Node n = OpenDevice();
    ASSERT_GE(n.fd, 0);
    int a = dup(n.fd);
    // F_DUPFD returns the lowest free number from the given one upwards, so only a lower bound can
    // be checked. dup2 and dup3 return exactly the number asked for.
    int b = fcntl(n.fd, F_DUPFD_CLOEXEC, 100);
    int c = fcntl(n.fd, F_DUPFD, 0);
    int d = dup3(n.fd, 200, O_CLOEXEC);
    int e = dup2(n.fd, 201);
    ASSERT_GE(a, 0);
    EXPECT_GE(b, 100);
    ASSERT_GE(c, 0);
    EXPECT_EQ(d, 200);
    EXPECT_EQ(e, 201);
    // The first descriptor and its five copies.
    EXPECT_EQ(qvemu::OpenDescriptors(), 6u);
    EXPECT_EQ(close(n.fd), 0);
    // The device made through the first descriptor lives on in the copies.
    for (int fd : {a, b, c, d, e}) {
        Esc snoop(34);
        EXPECT_EQ(Send(fd, snoop), 0) << fd;
        uint32_t st = 1;
        // The Node is put together from the copy's descriptor and the handles obtained through the
        // first one, which shows that the handles belong to the node and not to a descriptor
        // number.
        EXPECT_EQ(Function(Node{fd, n.adapter, n.device, {}}, 1, 12, &st), 4u);
        EXPECT_EQ(st, kOk);
    }
    EXPECT_EQ(qvemu::LiveDevices(), 1u);
    // Replacing a copy by an ordinary descriptor forgets the copy.
    int null = open(tmp.File("plain").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(null, 0);
    // dup2 closes its target without a call to close, so the count has to drop from five to four
    // here. From then on requests on e go to the plain file.
    EXPECT_EQ(dup2(null, e), e);
    EXPECT_EQ(qvemu::OpenDescriptors(), 4u);
    uint8_t rec[16] = {};
    EXPECT_EQ(ioctl(e, kGetBusid, rec), -1);
    EXPECT_EQ(errno, ENOTTY);
    for (int fd : {a, b, c, d, e, null})
        close(fd);
    // The last close ends the node and everything made through it.
    EXPECT_EQ(qvemu::OpenDescriptors(), 0u);
    EXPECT_EQ(qvemu::LiveDevices(), 0u);
}

TEST_F(DescriptorTest, ResetLeavesStaleDescriptors) {
    int fd = OpenCard(0);
    ASSERT_GE(fd, 0);
    int copy = dup(fd);
    // Both descriptors are still open in the process when the emulation's state is replaced.
    qvemu::Reset(qvemu::Config());
    uint8_t rec[16] = {};
    for (int f : {fd, copy}) {
        errno = 0;
        EXPECT_EQ(ioctl(f, kGetBusid, rec), -1);
        // EBADF, not the ENOTTY of an ordinary file: the number is still known as a former card
        // descriptor and is not passed on to the system.
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, f, 0), MAP_FAILED);
        EXPECT_EQ(errno, EBADF);
    }
    int later = dup(fd);  // a copy of a stale descriptor is stale too
    EXPECT_EQ(ioctl(later, kGetBusid, rec), -1);
    EXPECT_EQ(errno, EBADF);
    // Closing still succeeds, so that the test can give the numbers back.
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(close(copy), 0);
    EXPECT_EQ(close(later), 0);
    EXPECT_EQ(qvemu::OpenDescriptors(), 0u);
}

// Four threads each make and drop 50 devices at the same time, reusing descriptor numbers that
// another thread has just closed. A lost or doubled update would leave one of the final counts
// above zero.
TEST_F(DescriptorTest, ConcurrentUseKeepsCountsRight) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                Node n = OpenDevice();
                Ctx c = CreateContext(n, 0);
                EXPECT_EQ(c.status, kOk);
                uint32_t h = 0;
                EXPECT_EQ(CreateAllocation(n, 8192, &h), kOk);
                int copy = dup(n.fd);
                close(n.fd);
                // The lock goes through the copy after the first descriptor is closed, so the
                // allocation must have outlived that close. The context and the allocation are
                // never destroyed explicitly; the last close has to release them.
                EXPECT_NE(Lock(Node{copy, n.adapter, n.device, {}}, h), nullptr);
                close(copy);
            }
        });
    // The counts mean something only once all threads have finished.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(qvemu::OpenDescriptors(), 0u);
    EXPECT_EQ(qvemu::LiveDevices(), 0u);
    EXPECT_EQ(qvemu::LiveContexts(), 0u);
    EXPECT_EQ(qvemu::LiveAllocations(), 0u);
}

}  // namespace
}  // namespace emu
