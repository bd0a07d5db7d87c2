// The DRI and IPC client entry points against the emulated kernel driver:
// its card node for the DRI wrappers, its IPC device for the qvIpc ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/qv_emul_fixture.h"
#include "vog_dri_ipc.h"

namespace {

// Calls the DRI wrappers on an open card node and the qvIpc functions on the IPC device, both
// served by the emulated kernel. A test first sets what the kernel will answer or refuse, then
// calls the wrapper and checks its outputs or the requests the emulator recorded. Success differs
// between the two families: the DRI wrappers return 1, the qvIpc requests 0. The fixture owns both
// descriptors and closes them before the emulated kernel goes away.
class DriIpc : public qvtest::EmulatedKernelTest {
protected:
    void SetUp() override
    {
        qvtest::EmulatedKernelTest::SetUp();
        card_ = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
        ASSERT_GE(card_, 0);
    }
    void TearDown() override
    {
        if (card_ >= 0) close(card_);
        if (ipc_ >= 0) close(ipc_);
        qvtest::EmulatedKernelTest::TearDown();
    }
    // A value of -1 means not open, which TearDown relies on; ipc_ keeps it in the tests that
    // never store a descriptor there.
    int card_ = -1;
    int ipc_ = -1;
};

TEST_F(DriIpc, DrawableInfoFromTheKernelsRectangle)
{
    uint32_t handle = 0;
    ASSERT_EQ(1, QVDRICreateDrawable(card_, 7, 9, &handle));
    EXPECT_NE(0u, handle);
    qvemu::DrawableSize size;
    size.x1 = 10;
    size.y1 = 20;
    size.x2 = 110;
    size.y2 = 70;
    size.touchPrimary = 3;
    size.redirect = 1;
    qvemu::SetDrawableSize(handle, size);
    uint32_t index = 0, redirected = 0;
    // clips starts at -1, so the later 1 must have been written by the call.
    int32_t x = 0, y = 0, w = 0, h = 0, clips = -1;
    ASSERT_EQ(1, QVDRIGetDrawableInfo(card_, 0, handle, &index, &x, &y, &w, &h, &clips, 0, &redirected));
    EXPECT_EQ(3u, index);
    EXPECT_EQ(10, x);
    EXPECT_EQ(20, y);
    // The kernel gives corners, the wrapper a size: 110 - 10 = 100 wide and 70 - 20 = 50 high.
    EXPECT_EQ(100, w);
    EXPECT_EQ(50, h);
    EXPECT_EQ(1, clips);
    EXPECT_EQ(1u, redirected);

    // Entirely at or above and left of the origin: no clip rectangle.
    size = qvemu::DrawableSize{};
    size.x1 = -40;
    size.y1 = -30;
    size.x2 = 0;
    size.y2 = 0;
    qvemu::SetDrawableSize(handle, size);
    ASSERT_EQ(1, QVDRIGetDrawableInfo(card_, 0, handle, &index, &x, &y, &w, &h, &clips, 0, &redirected));
    EXPECT_EQ(0, clips);
    // The size is still reported, 0 - (-40) = 40; only the clip count drops to 0.
    EXPECT_EQ(40, w);

    EXPECT_EQ(1, QVDRIDestroyDrawable(card_, 0, handle));
    qvemu::ClearDrawableSize(handle);
    // The drawable is gone: the kernel answers 0 in the first word.
    x = 1234;
    // 1234 is a marker: a failed query must leave the caller's x alone.
    EXPECT_EQ(-1, QVDRIGetDrawableInfo(card_, 0, handle, &index, &x, &y, &w, &h, &clips, 0, &redirected));
    EXPECT_EQ(1234, x);
}

TEST_F(DriIpc, ContextWrappersAnswerOneEvenWhenTheKernelRefuses)
{
    uint32_t context = 0;
    EXPECT_EQ(1, QVDRICreateContext(card_, 0, 0, 0, &context));
    EXPECT_EQ(1, QVDRIDestroyContext(card_, 0, context));
    qvemu::FailIoctl(QV_IOCTL_CREATE_CTX, 0, EIO);
    // The result hides the kernel's EIO, so a caller cannot learn of a refused context from it.
    EXPECT_EQ(1, QVDRICreateContext(card_, 0, 0, 0, &context));
    qvemu::FailIoctl(QV_IOCTL_ADD_DRAWABLE, 0, EIO);
    uint32_t handle = 77;
    // Drawable creation does report the failure, and the caller's handle keeps its 77.
    EXPECT_EQ(0, QVDRICreateDrawable(card_, 1, 2, &handle));
    EXPECT_EQ(77u, handle);
    EXPECT_EQ(0, QVDRIDestroyDrawable(card_, 0, 0xDEAD));
}

TEST_F(DriIpc, IpcRequestsCarryTheirRecords)
{
    qvemu::IpcAnswer answer;
    // Three different values, so outputs handed back in the wrong order would show.
    answer.drawable[0] = 11;
    answer.drawable[1] = 22;
    answer.drawable[2] = 33;
    answer.events = 0x55;
    qvemu::SetIpcAnswer(answer);
    ipc_ = qvIpcOpen();
    ASSERT_GE(ipc_, 0);

    uint32_t handle = 0;
    ASSERT_EQ(0, qvIpcDrawableAdd(ipc_, 0x400, &handle));
    EXPECT_NE(0u, handle);
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(0, qvIpcDrawableGet(ipc_, &a, &b, &c));
    EXPECT_EQ(11u, a);
    EXPECT_EQ(22u, b);
    EXPECT_EQ(33u, c);
    EXPECT_EQ(0, qvIpcDrawableFinish(ipc_, 4, 5, 6));
    EXPECT_EQ(0, qvIpcWaitFunc(ipc_, 8, 9));
    uint32_t events = 0;
    ASSERT_EQ(0, qvIpcEventsGet(ipc_, &events));
    EXPECT_EQ(0x55u, events);
    EXPECT_EQ(0, qvIpcDrawableDel(ipc_, 0x400, handle));

    const std::vector<qvemu::IpcRequest> got = qvemu::IpcRequests();
    // An assertion, because the loop below uses the size of got to index the six expected rows.
    ASSERT_EQ(6u, got.size());
    // Codes follow the Linux ioctl layout of direction, size, type and number. In 0xC0206404 the
    // size 0x20 is 32 bytes, eight words, and the number is 4; 0x0C in the others is 12 bytes,
    // three words. The wait and the event query share one code and differ in their words: the wait
    // puts its arguments in words 1 and 2, the event query a 4 in word 1.
    const struct {
        uint32_t code;
        std::vector<uint32_t> words;
    } expected[] = {
        {0x400C6400u, {1, 0x400, 0}},
        {0x800C6401u, {0, 0, 0}},
        {0x800C6403u, {4, 5, 6}},
        {0xC0206404u, {0, 8, 9, 0, 0, 0, 0, 0}},
        {0xC0206404u, {0, 4, 0, 0, 0, 0, 0, 0}},
        {0x800C6402u, {2, 0x400, handle}},
    };
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(expected[i].code, got[i].code) << i;
        EXPECT_EQ(expected[i].code & 0xFFu, got[i].number) << i;
        EXPECT_EQ(expected[i].words, got[i].words) << i;
        EXPECT_EQ(0, got[i].result) << i;
    }
    // Any other request on the device fails.
    uint32_t w[8] = {};
    // Same size and type as the accepted request, with number 5 in place of 4.
    EXPECT_EQ(-1, ioctl(ipc_, 0xC0206405u, w));
    EXPECT_EQ(EINVAL, errno);
}

TEST_F(DriIpc, AbsentIpcDeviceGivesTheOpensErrno)
{
    qvemu::Config config = qvtest::Cards(1);
    config.ipcDevice = false;
    Configure(config);
    // The open returns the negated errno itself, not -1.
    EXPECT_EQ(-ENOENT, qvIpcOpen());
}

}  // namespace
