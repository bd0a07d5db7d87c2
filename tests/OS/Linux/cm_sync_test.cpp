// Access-finished points and waits of allocations shared through buffer
// descriptors or sync objects.
#include "support/cm_fixture.h"

#include <unistd.h>

#include "qv_ioctl.h"

namespace {

struct CallbackLog {
    int calls = 0;
    uint32_t handle = 0, value = 0;
    uint64_t fence = 0;
    QVRESULT answer = 0;
};

QVRESULT Record(uint32_t handle, uint32_t value, uint64_t fence, void* context)
{
    CallbackLog* log = static_cast<CallbackLog*>(context);
    log->calls++;
    log->handle = handle;
    log->value = value;
    log->fence = fence;
    return log->answer;
}

class CmSync : public cmtest::CmTest {
protected:
    // A shared-buffer descriptor of the allocation; -1 on failure.
    int Export(__SvcAllocation* a)
    {
        uint32_t words[3] = {mmGetKMHandle(a), 0, 0};
        qv_handle_fd_t record;
        memcpy(record.bytes, words, sizeof words);
        if (qvHandleToFd(service_->pDevice->Fd, &record) != 0)
            return -1;
        memcpy(words, record.bytes, sizeof words);
        return (int)words[2];
    }

    // 1 when the buffer has the fence (read or write), closing what it answers.
    static int HasFence(int bufferFd, bool write)
    {
        qv_buffer_fence_t fence = -1;
        int r = write ? qvBufferGetWriteFence(bufferFd, &fence)
                      : qvBufferGetReadFence(bufferFd, &fence);
        if (r != 0)
            return -1;
        if (fence < 0)
            return 0;
        close(fence);
        return 1;
    }
};

TEST_F(CmSync, SharedBufferGetsTheFenceOfItsAccessKind)
{
    for (bool write : {false, true}) {
        __SvcAllocation* a = Alloc();
        int fd = Export(a);
        ASSERT_GE(fd, 0);
        cmAllocationAttachBufferFd(a, fd);
        EXPECT_EQ(1u, cmAllocationNeedSync(a));
        size_t open = qvemu::OpenDescriptors();
        CallbackLog log;
        ASSERT_EQ(QV_OK, cmInsertAllocationAccessFinishedPoint(
                             service_, a, write ? CM_ACCESS_FLAG_WRITE : 0, Record, &log));
        EXPECT_EQ(1, log.calls);
        EXPECT_EQ(CM_ACCESS_FENCE_VALUE, log.fence);
        EXPECT_EQ(open, qvemu::OpenDescriptors());  // our copy of the fence is closed
        EXPECT_EQ(write ? 1 : 0, HasFence(fd, true)) << write;
        EXPECT_EQ(write ? 0 : 1, HasFence(fd, false)) << write;
        EXPECT_EQ(QV_OK, cmWaitAllocationAccessFinished(service_, a, 1,
                                                        write ? CM_ACCESS_FLAG_WRITE : 0,
                                                        CM_ACCESS_WAIT_TIMEOUT));
        close(fd);
    }
}

TEST_F(CmSync, SharedBufferFailuresAreReported)
{
    __SvcAllocation* a = Alloc();
    int fd = Export(a);
    ASSERT_GE(fd, 0);
    cmAllocationAttachBufferFd(a, fd);
    size_t open = qvemu::OpenDescriptors();
    CallbackLog log;
    log.answer = 5;  // the callback could not write its fence
    EXPECT_EQ(QV_E_INVALIDARG, cmInsertAllocationAccessFinishedPoint(service_, a, 0, Record, &log));
    EXPECT_EQ(open, qvemu::OpenDescriptors());
    EXPECT_EQ(QV_E_INVALIDARG, cmInsertAllocationAccessFinishedPoint(service_, a, 0, nullptr, &log));
    EXPECT_EQ(open, qvemu::OpenDescriptors());
    // A descriptor that is no shared buffer fails the fence attach and the wait.
    cmAllocationAttachBufferFd(a, service_->pDevice->Fd);
    log.answer = 0;
    log.calls = 0;
    EXPECT_EQ(QV_E_INVALIDARG, cmInsertAllocationAccessFinishedPoint(service_, a, 0, Record, &log));
    EXPECT_EQ(0, log.calls);
    EXPECT_EQ(open, qvemu::OpenDescriptors());
    EXPECT_EQ(QV_E_INVALIDARG, cmWaitAllocationAccessFinished(service_, a, 1, 0, 1000));
    cmAllocationAttachBufferFd(a, -1);
    EXPECT_EQ(0u, cmAllocationNeedSync(a));
    close(fd);
}

TEST_F(CmSync, SyncObjectFenceAdvancesAndIsWaitedFor)
{
    __SvcAllocation* a = Alloc();
    a->hSyncObject = qvemu::CreateSyncObject(0);
    a->SyncValue2 = 0x77;
    EXPECT_EQ(1u, cmAllocationNeedSync(a));
    CallbackLog log;
    ASSERT_EQ(QV_OK, cmInsertAllocationAccessFinishedPoint(service_, a, 0, Record, &log));
    EXPECT_EQ(a->hSyncObject, log.handle);
    EXPECT_EQ(0x77u, log.value);
    EXPECT_EQ(1u, log.fence);
    uint64_t value = 0;
    ASSERT_TRUE(qvemu::SyncObjectValue(a->hSyncObject, &value));
    EXPECT_EQ(1u, value);
    EXPECT_EQ(QV_OK, cmWaitAllocationAccessFinished(service_, a, 1, 0, CM_ACCESS_WAIT_TIMEOUT));
    EXPECT_EQ(1u, a->SyncFenceValue);

    log.answer = 1;
    EXPECT_EQ(QV_E_INVALIDARG, cmInsertAllocationAccessFinishedPoint(service_, a, 0, Record, &log));
    ASSERT_TRUE(qvemu::SyncObjectValue(a->hSyncObject, &value));
    EXPECT_EQ(1u, value);  // nothing published
}

TEST_F(CmSync, SyncObjectWaitFailuresAreReported)
{
    __SvcAllocation* a = Alloc();
    a->hSyncObject = qvemu::CreateSyncObject(3);
    struct Case {
        const char* what;
        uint32_t escape;
        uint32_t status;
    };
    const Case cases[] = {
        {"time-out", SVC_ESC_WAIT_SYNC_OBJECTS, 0x102u},
        {"wait refused", SVC_ESC_WAIT_SYNC_OBJECTS, 0x80000008u},
        {"value unknown", SVC_ESC_FENCE_VALUE, 0x80000008u},
    };
    for (const Case& c : cases) {
        qvemu::FailEscapeStatus(c.escape, 1, c.status);
        EXPECT_EQ(QV_E_INVALIDARG,
                  cmWaitAllocationAccessFinished(service_, a, 1, 0, CM_ACCESS_WAIT_TIMEOUT))
            << c.what;
        qvemu::ClearFaults();
    }
    EXPECT_EQ(QV_OK, cmWaitAllocationAccessFinished(service_, a, 1, 0, CM_ACCESS_WAIT_TIMEOUT));
    EXPECT_EQ(3u, a->SyncFenceValue);
    // Without a descriptor or sync object there is nothing to wait for.
    __SvcAllocation* plain = Alloc();
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, cmWaitAllocationAccessFinished(service_, plain, 1, 0, 10));
    EXPECT_EQ(QV_OK, cmInsertAllocationAccessFinishedPoint(service_, plain, 0, nullptr, nullptr));
    EXPECT_TRUE(qvemu::Requests().empty());
}

TEST_F(CmSync, WaitObjectFenceAlwaysAnswersZero)
{
    uint32_t handle = qvemu::CreateSyncObject(1);
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, cmSetWaitObjectFence(service_, 0, 0, 1));
    EXPECT_TRUE(qvemu::Requests().empty());
    EXPECT_EQ(QV_OK, cmSetWaitObjectFence(service_, handle, 0, 1));
    EXPECT_EQ(QV_OK, cmSetWaitObjectFence(service_, handle, 0, 9));  // never reached
    EXPECT_EQ(2u, cmtest::CountEscapes(SVC_ESC_WAIT_SYNC_OBJECTS));
    EXPECT_EQ(QV_OK, cmContextSyncWait(service_, nullptr));
    EXPECT_EQ(QV_OK, cmPresent(service_, nullptr));
}

}  // namespace
