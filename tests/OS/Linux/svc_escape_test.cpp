// Sending escapes: what the status word says when the request fails or the
// kernel driver refuses, and the result rules of render and allocations.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/qv_emul_fixture.h"
#include "svc_escape.h"

namespace {

class SvcEscape : public qvtest::EmulatedKernelTest {
protected:
    void SetUp() override
    {
        qvtest::EmulatedKernelTest::SetUp();
        fd_ = qvOpenMinor(0);
        ASSERT_GE(fd_, 0);
        memset(&in_, 0, sizeof in_);
        memset(&out_, 0xEE, sizeof out_);
        in_.Code = SVC_ESC_SNOOP_ONLY;
    }
    void TearDown() override
    {
        qvClose(fd_);
        qvtest::EmulatedKernelTest::TearDown();
    }

    int fd_ = -1;
    SVC_ESCAPE_IN in_;
    SVC_ESCAPE_OUT out_;
};

TEST_F(SvcEscape, AnsweredEscapeReportsTheStatus)
{
    EXPECT_EQ(1u, __svcSendOSEscape(fd_, 0, 0, &in_, &out_));
    EXPECT_EQ(0u, out_.Status);
    std::vector<qvemu::Request> requests = qvemu::Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(QV_IOCTL_ESCAPE, (uint32_t)requests[0].code);
    EXPECT_EQ(SVC_ESC_SNOOP_ONLY, requests[0].escapeCode);

    qvemu::FailEscapeStatus(SVC_ESC_SNOOP_ONLY, 1, 0x80000002u);
    EXPECT_EQ(1u, __svcSendOSEscape(fd_, 0, 0, &in_, &out_));
    EXPECT_EQ(0x80000002u, out_.Status);
}

TEST_F(SvcEscape, FailedRequestLeavesInvalidArgumentInTheStatus)
{
    qvemu::FailEscape(SVC_ESC_SNOOP_ONLY, 1, EIO);
    EXPECT_EQ(0u, __svcSendOSEscape(fd_, 0, 0, &in_, &out_));
    EXPECT_EQ(SVC_ESCAPE_REQUEST_FAILED, out_.Status);

    // Also when the kernel driver never saw the request.
    qvemu::ClearRecords();
    memset(&out_, 0, sizeof out_);
    EXPECT_EQ(0u, __svcSendOSEscape(-1, 0, 0, &in_, &out_));
    EXPECT_EQ(SVC_ESCAPE_REQUEST_FAILED, out_.Status);
    EXPECT_TRUE(qvemu::Requests().empty());

    EXPECT_EQ(0u, __svcSendOSEscape(fd_, 0, 0, nullptr, &out_));
    EXPECT_EQ(0u, __svcSendOSEscape(fd_, 0, 0, &in_, nullptr));
}

TEST(SvcEscapeResults, RenderAndAllocationRules)
{
    EXPECT_EQ(QV_OK, svcRenderResult(0));
    EXPECT_EQ(QV_E_RENDER_OUTOFMEMORY, svcRenderResult(0x80000002u));
    EXPECT_EQ(QV_E_ILLEGAL_INSTRUCTION, svcRenderResult(0xC000001Du));
    EXPECT_EQ((QVRESULT)0x80000008u, svcRenderResult(0x80000008u));

    struct Case {
        uint32_t code, status;
        QVRESULT result;
    } cases[] = {
        {SVC_ESC_CREATE_ALLOCATIONS, 0, QV_OK},
        {SVC_ESC_CREATE_ALLOCATIONS, 5, QV_E_OUTOFMEMORY},
        {SVC_ESC_DESTROY_ALLOCATIONS, 5, QV_E_INVALIDARG},
        {SVC_ESC_UNLOCK_ALLOCATION, 0x80000002u, QV_E_INVALIDARG},
        {SVC_ESC_LOCK_ALLOCATION, 0x80000002u, QV_E_OUTOFMEMORY},
        {SVC_ESC_UNLOCK_ALLOCATION, 0, QV_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, svcAllocationResult(c.code, c.status)) << c.code << " " << c.status;
}

}  // namespace
