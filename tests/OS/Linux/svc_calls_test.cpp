// The kernel service calls against the emulated kernel driver: profiling and
// performance events, fence descriptors and buffer fences, sync-object
// values, opening shared resources, and the operations nothing calls yet
// (present, vertical blank, primary surface, sync objects, draw skipping).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/qv_emul_fixture.h"
#include "cm_api.h"
#include "os_mem.h"
#include "svc_calls.h"
#include "svc_device.h"
#include "svc_escape.h"

namespace {

constexpr uint32_t kFenceValue = 30;  // what the access-finished points create fences with

class SvcCalls : public qvtest::EmulatedKernelTest {
protected:
    void SetUp() override
    {
        qvtest::EmulatedKernelTest::SetUp();
        Start(qvtest::Cards(1));
    }

    void TearDown() override
    {
        Stop();
        g_ProfilingActive = 0;
        g_MiuProfilingActive = 0;
        hwNULL = 0;
        qvtest::EmulatedKernelTest::TearDown();
    }

    // A device with two engine contexts on a fresh configuration.
    void Start(qvemu::Config config)
    {
        config.engineCount = 2;
        Configure(config);
        descriptors_ = qvemu::OpenDescriptors();
        __SvcCreateDeviceInfoRec request;
        memset(&request, 0, sizeof request);
        request.DeviceType = SVC_DEVICE_TYPE_VIDEO;
        memcpy(request.BusId, config.cards[0].busId.data(), config.cards[0].busId.size());
        request.pDevice = &device_;
        request.pCreateAnswer = answer_;
        ASSERT_EQ(1u, svcCreateDevice(&request));
        service_ = static_cast<__ServiceRec*>(calloc(1, sizeof(__ServiceRec)));
        ASSERT_NE(nullptr, service_);
        service_->pDevice = &device_;
        service_->EngineCount = svcGetGPUNumber(service_);
        ASSERT_EQ(1u, svcCreateContext(service_));
        qvemu::ClearRecords();
    }

    void Stop()
    {
        if (service_) {
            svcDestroyContext(service_);
            free(service_);
            service_ = nullptr;
        }
        svcDestroyDevice(&device_);
        // Every fence and buffer descriptor the calls handed out was closed.
        EXPECT_EQ(descriptors_, qvemu::OpenDescriptors());
    }

    void Restart(const qvemu::Config& config)
    {
        Stop();
        Start(config);
    }

    uint32_t EscapeStatus(SVC_ESCAPE_IN& in)
    {
        SVC_ESCAPE_OUT out;
        memset(&out, 0, sizeof out);
        EXPECT_EQ(1u, __svcSendOSEscape(device_.Fd, 0, 0, &in, &out));
        last_ = out;
        return out.Status;
    }

    // Allocations of size bytes (escape 6); the description carries a byte
    // pattern from offset 64 on. With makeResource they get a resource handle.
    std::vector<uint32_t> Allocations(size_t count, uint32_t size, uint32_t* resource = nullptr)
    {
        std::vector<uint8_t> descriptions(count * SVC_ALLOCATION_DESC_SIZE, 0);
        std::vector<SVC_ALLOCATION_ENTRY> entries(count);
        memset(entries.data(), 0, entries.size() * sizeof entries[0]);
        for (size_t i = 0; i < count; ++i) {
            uint8_t* d = &descriptions[i * SVC_ALLOCATION_DESC_SIZE];
            uint32_t alignment = 4096;
            memcpy(d + 24, &alignment, 4);
            memcpy(d + 28, &size, 4);
            for (uint32_t b = 64; b < SVC_ALLOCATION_DESC_SIZE; ++b)
                d[b] = (uint8_t)(b + i);
            entries[i].pDescription = (uint64_t)(uintptr_t)d;
            entries[i].DescriptionSize = SVC_ALLOCATION_DESC_SIZE;
        }
        SVC_ESCAPE_IN in;
        memset(&in, 0, sizeof in);
        in.CreateAllocations.Code = SVC_ESC_CREATE_ALLOCATIONS;
        in.CreateAllocations.hDevice = device_.hDevice;
        in.CreateAllocations.NumAllocations = (uint32_t)count;
        in.CreateAllocations.pEntries = (uint64_t)(uintptr_t)entries.data();
        in.CreateAllocations.Flags = resource ? SVC_CREATE_ALLOCATIONS_FLAG_RESOURCE : 0;
        EXPECT_EQ(0u, EscapeStatus(in));
        if (resource)
            *resource = last_.Allocation.Handle;
        std::vector<uint32_t> handles;
        for (const SVC_ALLOCATION_ENTRY& e : entries)
            handles.push_back(e.hAllocation);
        return handles;
    }

    // A shared-buffer descriptor of an allocation (closed by the caller).
    int BufferFd(uint32_t allocation)
    {
        qv_handle_fd_t record;
        memset(&record, 0, sizeof record);
        memcpy(record.bytes, &allocation, 4);
        uint32_t cloexec = 1;
        memcpy(record.bytes + 4, &cloexec, 4);
        EXPECT_EQ(0, qvHandleToFd(device_.Fd, &record));
        int32_t fd = -1;
        memcpy(&fd, record.bytes + 8, 4);
        return fd;
    }

    __SvcCreateFenceFD Fence(uint64_t value = kFenceValue)
    {
        __SvcCreateFenceFD f;
        memset(&f, 0, sizeof f);
        f.FenceValue = value;
        EXPECT_EQ(1u, svcCreateFenceFD(service_, &f));
        return f;
    }

    // Submits the words on the current engine's context with one allocation
    // (entry 1) and the patch entries given.
    uint32_t Render(const std::vector<uint32_t>& words, uint32_t allocation = 0,
                    const std::vector<SVC_PATCHLIST_ENTRY>& patches = {})
    {
        SVC_ENGINE_CONTEXT& e = service_->Engines[service_->CurrentEngine];
        memcpy(e.pCmdBufStart, words.data(), words.size() * 4);
        memcpy(e.pCmdBufStart + words.size(), "Q7B2", 4);
        e.pAllocList[1].hKernel = allocation;
        e.pAllocList[1].Flags = 1;
        for (size_t i = 0; i < patches.size(); ++i)
            e.pPatchList[i] = patches[i];
        SVC_ESCAPE_IN in;
        memset(&in, 0, sizeof in);
        in.Render.Code = SVC_ESC_RENDER;
        in.Render.hDevice = device_.hDevice;
        in.Render.hContext = e.hContext;
        in.Render.Length = (uint32_t)(words.size() * 4);
        in.Render.AllocationsUsed = allocation ? 2 : 1;
        in.Render.PatchesUsed = (uint32_t)patches.size();
        return EscapeStatus(in);
    }

    size_t Sent(uint32_t code) const
    {
        size_t n = 0;
        for (const qvemu::Request& r : qvemu::Requests())
            n += r.code == code;
        return n;
    }

    size_t SentEscape(uint32_t escapeCode) const
    {
        size_t n = 0;
        for (const qvemu::Request& r : qvemu::Requests())
            n += r.code == QV_IOCTL_ESCAPE && r.escapeCode == escapeCode;
        return n;
    }

    __SvcDeviceInfoRec device_{};
    uint8_t answer_[SVC_CREATE_DEVICE_ANSWER_SIZE] = {};
    __ServiceRec* service_ = nullptr;
    SVC_ESCAPE_OUT last_{};
    size_t descriptors_ = 0;
};

qvemu::Config PendingFences()
{
    qvemu::Config config = qvtest::Cards(1);
    config.fencesSignalOnCreate = false;
    return config;
}

// ---------------------------------------------------------------------------
// Profiling and performance events.

TEST_F(SvcCalls, ProfilingFlagsFollowTheKernelAndClearOnFailure)
{
    struct Case {
        uint32_t profiling, miu;
    } cases[] = {{1, 0}, {0, 1}, {1, 1}, {0, 0}};
    for (const Case& c : cases) {
        qvemu::Config config = qvtest::Cards(1);
        config.profilingActive = c.profiling;
        config.miuProfilingActive = c.miu;
        Restart(config);
        __svcCheckProfilingActive(service_);
        EXPECT_EQ(c.profiling, svcIsProfilingActive());
        EXPECT_EQ(c.miu, svcIsMiuProfilingActive());
    }
    qvemu::Config config = qvtest::Cards(1);
    config.profilingActive = config.miuProfilingActive = 1;
    Restart(config);
    __svcCheckProfilingActive(service_);
    ASSERT_EQ(1u, svcIsProfilingActive());
    qvemu::FailIoctl(QV_IOCTL_GET_PERF_STATUS, 1, EIO);
    __svcCheckProfilingActive(service_);
    EXPECT_EQ(0u, svcIsProfilingActive());
    EXPECT_EQ(0u, svcIsMiuProfilingActive());
    __svcCheckProfilingActive(nullptr);  // no device: both off
    EXPECT_EQ(0u, svcIsProfilingActive());

    // The status is cleared before the request, so a refusal leaves zeros.
    qv_perf_status_t status;
    memset(&status, 0xFF, sizeof status);
    qvemu::FailIoctl(QV_IOCTL_GET_PERF_STATUS, 1, EINVAL);
    EXPECT_EQ(0u, __svcGetPerfStatus(device_.Fd, &status));
    EXPECT_EQ(0u, status.profilingActive);
    EXPECT_EQ(0u, status.miuProfilingActive);
    EXPECT_EQ(1u, __svcGetPerfStatus(device_.Fd, &status));
    EXPECT_EQ(1u, status.profilingActive);
}

TEST_F(SvcCalls, PerformanceEventsCarryTheirIdSizeAndCaller)
{
    struct Case {
        const char* name;
        std::function<int(int)> send;
        uint32_t id, size, a0, a1;
    } cases[] = {
        {"flush enter", svcSendCmFlushEnterPerfEvent, 4098, 24, 0, 0},
        {"flush exit", svcSendCmFlushExitPerfEvent, 4099, 24, 0, 0},
        {"swap enter", svcSendSwapBufferEnterPerfEvent, 4100, 24, 0, 0},
        {"swap exit", svcSendSwapBufferExitPerfEvent, 4101, 24, 0, 0},
        {"draw enter", [](int fd) { return svcSendGLDrawEnterPerfEvent(fd, 7, 0xCAFE); }, 4096, 32, 7, 0xCAFE},
        {"draw exit", [](int fd) { return svcSendGLDrawExitPerfEvent(fd, 1, 2); }, 4097, 32, 1, 2},
        {"common", [](int fd) { return svcSendCommonPerfEvent(fd, 0x7777); }, 0x7777, 24, 0, 0},
    };
    uint32_t tid = (uint32_t)syscall(SYS_gettid);
    EXPECT_EQ((uint32_t)getpid(), svcGetCurrentPid());
    EXPECT_EQ(tid, svcGetCurrentTid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvemu::ClearRecords();
        uint64_t before = svcGetCurrentSystemTime();
        EXPECT_EQ(0, c.send(device_.Fd));
        uint64_t after = svcGetCurrentSystemTime();
        std::vector<qvemu::PerfEvent> events = qvemu::PerfEvents();
        ASSERT_EQ(1u, events.size());
        const qvemu::PerfEvent& e = events[0];
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.size, e.size);
        EXPECT_EQ((uint32_t)getpid(), e.pid);
        EXPECT_EQ(tid, e.tid);
        EXPECT_LE(before, e.time);
        EXPECT_GE(after, e.time);
        EXPECT_EQ(c.a0, e.arguments[0]);  // 24-byte events carry zeros here
        EXPECT_EQ(c.a1, e.arguments[1]);
        EXPECT_TRUE(e.restZero);
    }
    qvemu::FailIoctl(QV_IOCTL_SEND_PERF_EVENT, 1, EIO);
    EXPECT_EQ(-EIO, svcSendCmFlushEnterPerfEvent(device_.Fd));
    EXPECT_EQ(-EINVAL, __svcSendPerfEvent(device_.Fd, nullptr));
}

// ---------------------------------------------------------------------------
// Sync-object values and fence descriptors.

TEST_F(SvcCalls, FenceValueSetsAndReadsASyncObject)
{
    uint8_t record[SVC_SYNC_OBJECT_RECORD_BYTES] = {};
    uint64_t initial = 5;
    memcpy(record + 8, &initial, 8);
    EXPECT_EQ(1u, svcCreateSyncObject2(service_, record));
    uint32_t sync = 0;
    memcpy(&sync, record, 4);
    ASSERT_NE(0u, sync);

    __SvcFenceValue v{SVC_FENCE_VALUE_READ, sync, 0, 0, 0};
    ASSERT_EQ(1u, svcFenceValue2(service_, &v));
    EXPECT_EQ(5u, v.FenceValue);
    v = {SVC_FENCE_VALUE_SET, sync, 0x123456789ull, 0, 0};
    ASSERT_EQ(1u, svcFenceValue2(service_, &v));
    v = {SVC_FENCE_VALUE_READ, sync, 0, 0, 0};
    ASSERT_EQ(1u, svcFenceValue2(service_, &v));
    EXPECT_EQ(0x123456789ull, v.FenceValue);

    // Refusals report 0 and leave the caller's value.
    struct Fault {
        const char* name;
        std::function<void()> inject;
        uint32_t handle;
    } faults[] = {
        {"unknown object", [] {}, sync + 1000},
        {"status", [] { qvemu::FailEscapeStatus(SVC_ESC_FENCE_VALUE, 1, 0x80000008u); }, sync},
        {"request", [] { qvemu::FailEscape(SVC_ESC_FENCE_VALUE, 1, EIO); }, sync},
    };
    for (const Fault& f : faults) {
        f.inject();
        v = {SVC_FENCE_VALUE_READ, f.handle, 77, 0, 0};
        EXPECT_EQ(0u, svcFenceValue2(service_, &v)) << f.name;
        EXPECT_EQ(77u, v.FenceValue) << f.name;
    }
    EXPECT_EQ(0u, svcFenceValue2(nullptr, &v));
    svcDestroySyncObject2(service_, sync);
    EXPECT_EQ(0u, qvemu::LiveSyncObjects());
}

TEST_F(SvcCalls, FenceDescriptorsAreCreatedDuplicatedWaitedAndClosed)
{
    size_t open = qvemu::OpenDescriptors();
    __SvcCreateFenceFD f = Fence();
    ASSERT_GE(f.FenceFd, 0);
    EXPECT_NE(0u, f.Answer1);  // the fence's GPU address
    EXPECT_EQ(open + 1, qvemu::OpenDescriptors());
    EXPECT_NE(0, fcntl(f.FenceFd, F_GETFD) & FD_CLOEXEC);

    int copy = svcDupFenceFD(service_, f.FenceFd);
    ASSERT_GE(copy, 0);
    EXPECT_NE(f.FenceFd, copy);
    EXPECT_NE(0, fcntl(copy, F_GETFD) & FD_CLOEXEC);
    for (int fd : {f.FenceFd, copy}) {
        __SvcWaitFenceFD w{fd, 1, 1000000, 99, 0};
        EXPECT_EQ(1u, svcWaitFenceFD(service_, &w));
        EXPECT_EQ(0u, w.Result);  // signalled when made
    }
    EXPECT_EQ(1u, svcDestroyFenceFD(service_, copy));
    EXPECT_EQ(1u, svcDestroyFenceFD(service_, f.FenceFd));
    EXPECT_EQ(1u, svcDestroyFenceFD(service_, -1));
    EXPECT_EQ(open, qvemu::OpenDescriptors());
    EXPECT_EQ(-1, svcDupFenceFD(service_, -1));

    // A wait on something that is no fence descriptor fails.
    __SvcWaitFenceFD w{device_.Fd, 1, 10, 99, 0};
    EXPECT_EQ(0u, svcWaitFenceFD(service_, &w));
    EXPECT_EQ(99u, w.Result);
    w.FenceFd = -1;
    EXPECT_EQ(0u, svcWaitFenceFD(service_, &w));
}

TEST_F(SvcCalls, RefusedFenceCreationLeavesMinusOne)
{
    struct Fault {
        const char* name;
        std::function<void()> inject;
    } faults[] = {
        {"request refused", [] { qvemu::FailIoctl(QV_IOCTL_CREATE_FENCE_FD, 1, ENOMEM); }},
        {"no engine context", [this] { service_->CurrentEngine = SVC_MAX_ENGINES - 1; }},
        {"no device", [this] { service_->pDevice = nullptr; }},
    };
    for (const Fault& f : faults) {
        f.inject();
        __SvcCreateFenceFD c{kFenceValue, 1234, 5, 6, 0};
        EXPECT_EQ(0u, svcCreateFenceFD(service_, &c)) << f.name;
        EXPECT_EQ(-1, c.FenceFd) << f.name;
        service_->CurrentEngine = 0;
        service_->pDevice = &device_;
    }
    EXPECT_EQ(0u, svcCreateFenceFD(service_, nullptr));
}

TEST_F(SvcCalls, PendingFencesSignalWhenTheirBufferWritesTheFenceSlot)
{
    Restart(PendingFences());
    __SvcCreateFenceFD f = Fence();
    __SvcWaitFenceFD w{f.FenceFd, 1, 1000000, 0, 0};
    ASSERT_EQ(1u, svcWaitFenceFD(service_, &w));
    EXPECT_NE(0u, w.Result);  // not reached: the wait times out

    // The memory write of an access-finished point: the fence's address and
    // value, no patch entry.
    ASSERT_EQ(0u, Render({0, 0, 0x10032009, 0, 0x6C040401, f.Answer1, kFenceValue, 0}));
    uint64_t slot = 0;
    ASSERT_TRUE(qvemu::FenceSlotValue(f.Answer1, &slot));
    EXPECT_EQ(kFenceValue, slot);
    ASSERT_EQ(1u, svcWaitFenceFD(service_, &w));
    EXPECT_EQ(0u, w.Result);
    svcDestroyFenceFD(service_, f.FenceFd);
}

TEST_F(SvcCalls, MergedFencesSignalWhenBothHave)
{
    Restart(PendingFences());
    __SvcCreateFenceFD a = Fence(), b = Fence();
    int merged = svcMergeFenceFD(service_, a.FenceFd, b.FenceFd);
    ASSERT_GE(merged, 0);
    auto signalled = [&](int fd) {
        __SvcWaitFenceFD w{fd, 1, 0, 0, 0};
        EXPECT_EQ(1u, svcWaitFenceFD(service_, &w));
        return w.Result == 0;
    };
    EXPECT_FALSE(signalled(merged));
    ASSERT_EQ(0u, Render({0, 0, 0x10032009, 0, 0x6C040401, a.Answer1, kFenceValue, 0}));
    EXPECT_TRUE(signalled(a.FenceFd));
    EXPECT_FALSE(signalled(merged));
    ASSERT_EQ(0u, Render({0, 0, 0x10032009, 0, 0x6C040401, b.Answer1, kFenceValue + 5, 0}));
    EXPECT_TRUE(signalled(merged));

    EXPECT_EQ(-1, svcMergeFenceFD(service_, a.FenceFd, device_.Fd));  // not a fence
    EXPECT_EQ(-1, svcMergeFenceFD(service_, -1, b.FenceFd));
    for (int fd : {a.FenceFd, b.FenceFd, merged})
        svcDestroyFenceFD(service_, fd);
}

// ---------------------------------------------------------------------------
// Buffer fences.

TEST_F(SvcCalls, BufferWithoutFencesPassesWithoutAnyWait)
{
    uint32_t alloc = Allocations(1, 4096)[0];
    int buffer = BufferFd(alloc);
    ASSERT_GE(buffer, 0);
    for (uint32_t writeOnly : {0u, 1u}) {
        qvemu::ClearRecords();
        __SvcWaitBufferFence w{buffer, 1, 1000000, writeOnly};
        EXPECT_EQ(1u, svcWaitBufferFence(service_, &w)) << writeOnly;
        EXPECT_EQ(0u, Sent(QV_IOCTL_FENCE_FD_WAIT));
        EXPECT_EQ(writeOnly ? 0u : 1u, Sent(QV_IOCTL_BUFFER_GET_READ_FENCE));
    }
    close(buffer);
}

TEST_F(SvcCalls, SetBufferFenceAttachesTheReadOrTheWriteFence)
{
    uint32_t alloc = Allocations(1, 4096)[0];
    int buffer = BufferFd(alloc);
    __SvcCreateFenceFD f = Fence();
    __SvcSetBufferFence set{buffer, f.FenceFd, 1};
    ASSERT_EQ(1u, svcSetBufferFence(service_, &set));
    qv_buffer_fence_t got = 0;
    ASSERT_EQ(0, qvBufferGetReadFence(buffer, &got));
    EXPECT_GE(got, 0);
    close(got);
    ASSERT_EQ(0, qvBufferGetWriteFence(buffer, &got));
    EXPECT_EQ(-1, got);
    set.ReadFence = 0;
    ASSERT_EQ(1u, svcSetBufferFence(service_, &set));
    ASSERT_EQ(0, qvBufferGetWriteFence(buffer, &got));
    EXPECT_GE(got, 0);
    close(got);
    // The buffer holds the fence: the caller's copy can go.
    svcDestroyFenceFD(service_, f.FenceFd);

    __SvcSetBufferFence bad{buffer, device_.Fd, 1};  // not a fence descriptor
    EXPECT_EQ(0u, svcSetBufferFence(service_, &bad));
    bad = {device_.Fd, -1, 0};  // not a buffer descriptor
    EXPECT_EQ(0u, svcSetBufferFence(service_, &bad));
    bad = {-1, -1, 0};
    EXPECT_EQ(0u, svcSetBufferFence(service_, &bad));
    close(buffer);
}

TEST_F(SvcCalls, BufferFenceWaitsFollowTheFencesState)
{
    Restart(PendingFences());
    uint32_t alloc = Allocations(1, 4096)[0];
    int buffer = BufferFd(alloc);
    __SvcCreateFenceFD write = Fence(), read = Fence();
    __SvcSetBufferFence set{buffer, write.FenceFd, 0};
    ASSERT_EQ(1u, svcSetBufferFence(service_, &set));
    set = {buffer, read.FenceFd, 1};
    ASSERT_EQ(1u, svcSetBufferFence(service_, &set));
    svcDestroyFenceFD(service_, write.FenceFd);
    svcDestroyFenceFD(service_, read.FenceFd);
    size_t open = qvemu::OpenDescriptors();

    auto wait = [&](uint32_t writeOnly) {
        __SvcWaitBufferFence w{buffer, 1, 1000000, writeOnly};
        uint32_t r = svcWaitBufferFence(service_, &w);
        EXPECT_EQ(open, qvemu::OpenDescriptors());  // the fences it fetched are closed
        return r;
    };
    // Nothing retired: the pending write fence fails the wait, and the read
    // fence is not even asked for.
    qvemu::ClearRecords();
    EXPECT_EQ(0u, wait(1));
    EXPECT_EQ(0u, wait(0));
    EXPECT_EQ(0u, Sent(QV_IOCTL_BUFFER_GET_READ_FENCE));
    // The GPU wrote the write fence: a write-only wait passes, the read fence
    // still holds up a full one.
    ASSERT_EQ(0u, Render({0, 0, 0x10032009, 0, 0x6C040001, write.Answer1, kFenceValue, 0}));
    EXPECT_EQ(1u, wait(1));
    EXPECT_EQ(0u, wait(0));
    ASSERT_EQ(0u, Render({0, 0, 0x10032009, 0, 0x6C045401, read.Answer1, kFenceValue, 0}));
    qvemu::ClearRecords();
    EXPECT_EQ(1u, wait(0));
    EXPECT_EQ(2u, Sent(QV_IOCTL_FENCE_FD_WAIT));

    // Refused requests fail the wait.
    struct Fault {
        const char* name;
        unsigned long code;
    } faults[] = {
        {"write fence", QV_IOCTL_BUFFER_GET_WRITE_FENCE},
        {"read fence", QV_IOCTL_BUFFER_GET_READ_FENCE},
        {"fence wait", QV_IOCTL_FENCE_FD_WAIT},
    };
    for (const Fault& f : faults) {
        qvemu::FailIoctl(f.code, 1, EIO);
        EXPECT_EQ(0u, wait(0)) << f.name;
        qvemu::ClearFaults();
    }
    __SvcWaitBufferFence w{-1, 1, 10, 0};
    EXPECT_EQ(0u, svcWaitBufferFence(service_, &w));
    close(buffer);
}

// ---------------------------------------------------------------------------
// Shared resources.

TEST_F(SvcCalls, OpenResourceByHandleAnswersTheFirstAllocationAndItsDescription)
{
    uint32_t resource = 0;
    std::vector<uint32_t> allocs = Allocations(2, 8192, &resource);
    ASSERT_NE(0u, resource);
    __SvcOpenResourceRec r{resource, 0, 9, 0, nullptr};
    EXPECT_EQ(0u, svcOpenResource(service_, &r));
    ASSERT_NE(nullptr, r.pInfo);
    EXPECT_EQ(allocs[0], r.pInfo->hAllocation);
    EXPECT_EQ(1u, r.Opened);
    EXPECT_EQ(0u, r.Reserved8);
    EXPECT_EQ(0u, r.hResource);
    const uint8_t* d = (const uint8_t*)r.pInfo->pDescription;
    ASSERT_NE(nullptr, d);
    for (uint32_t b = 64; b < SVC_OPEN_RESOURCE_DESC_SIZE; ++b)
        ASSERT_EQ((uint8_t)b, d[b]) << b;
    EXPECT_EQ(0u, svcFreeOpenResourceInfo(service_, r.pInfo));
    EXPECT_EQ(0u, svcFreeOpenResourceInfo(service_, nullptr));
}

TEST_F(SvcCalls, OpenResourceByDrawableGoesThroughItsSurface)
{
    uint32_t resource = 0;
    Allocations(1, 4096, &resource);
    qvemu::SetDrawableSurface(0x400021, resource);
    __SvcOpenResourceRec r{0, 0, 0, 0x400021, nullptr};
    EXPECT_EQ(resource, __svcGetSurfaceByDrawableId(service_, &r));
    EXPECT_EQ(0u, svcOpenResource(service_, &r));
    ASSERT_NE(nullptr, r.pInfo);
    EXPECT_EQ(1u, r.Opened);
    svcFreeOpenResourceInfo(service_, r.pInfo);

    // A drawable without a surface answers nothing and sends no escape.
    qvemu::ClearRecords();
    __SvcOpenResourceRec none{0, 0, 0, 0x400099, nullptr};
    EXPECT_EQ(0u, svcOpenResource(service_, &none));
    EXPECT_EQ(nullptr, none.pInfo);
    EXPECT_EQ(0u, none.Opened);
    EXPECT_EQ(0u, SentEscape(SVC_ESC_OPEN_RESOURCE));
    EXPECT_EQ(1u, Sent(QV_IOCTL_GET_DRAWABLE_SURFACE));
    qvemu::FailIoctl(QV_IOCTL_GET_DRAWABLE_SURFACE, 1, EIO);
    EXPECT_EQ(0u, __svcGetSurfaceByDrawableId(service_, &r));
}

TEST_F(SvcCalls, RefusedOpenAnswersNothingAndKeepsNoMemory)
{
    uint32_t resource = 0;
    Allocations(1, 4096, &resource);
    struct Fault {
        const char* name;
        std::function<void()> inject;
        uint32_t handle;
    } faults[] = {
        {"unknown resource", [] {}, resource + 1000},
        {"status", [] { qvemu::FailEscapeStatus(SVC_ESC_OPEN_RESOURCE, 1, 0x80000008u); }, resource},
        {"request", [] { qvemu::FailEscape(SVC_ESC_OPEN_RESOURCE, 1, EIO); }, resource},
    };
    __SvcOpenResourceInfoRec stale{};
    for (const Fault& f : faults) {
        f.inject();
        // The answer fields hold what an earlier use left: a refusal clears them.
        __SvcOpenResourceRec r{f.handle, 1, 0, 0, &stale};
        EXPECT_EQ(0u, svcOpenResource(service_, &r)) << f.name;
        EXPECT_EQ(nullptr, r.pInfo) << f.name;
        EXPECT_EQ(0u, r.Opened) << f.name;
        EXPECT_EQ(f.handle, r.hResource) << f.name;
    }
    EXPECT_EQ(0u, svcOpenResource(service_, nullptr));
}

// ---------------------------------------------------------------------------
// Operations nothing calls yet.

TEST_F(SvcCalls, HardwareContextAndDeviceEscapes)
{
    __SvcHwContextRec hw{0, 0, 5};
    EXPECT_EQ(1u, svcGetHwContext(service_, &hw));
    EXPECT_NE(0u, hw.Value0);
    EXPECT_NE(0u, hw.Value1);
    qvemu::FailEscape(SVC_ESC_GET_HW_CONTEXT, 1, EIO);
    __SvcHwContextRec refused{1, 2, 0};
    EXPECT_EQ(0u, svcGetHwContext(service_, &refused));
    EXPECT_EQ(1u, refused.Value0);

    __SvcHwCtxBufferRec buffer{};
    buffer.hBuffer = 0x77;
    EXPECT_EQ(1u, svcAddHWCtxBuffer(service_, &buffer));
    EXPECT_EQ(1u, svcRemoveHWCtxBuffer(service_, &buffer));
    qvemu::FailEscapeStatus(SVC_ESC_ADD_HW_CONTEXT_BUFFER, 1, 0x80000008u);
    EXPECT_EQ(0u, svcAddHWCtxBuffer(service_, &buffer));
    EXPECT_EQ(1u, svcDeviceChanged(service_));
    qvemu::FailEscapeStatus(SVC_ESC_DEVICE_CHANGED, 1, 0x80000008u);
    EXPECT_EQ(0u, svcDeviceChanged(service_));

    qvemu::ClearRecords();
    svcSwapLocalVid(service_, 3);
    ASSERT_EQ(1u, SentEscape(SVC_ESC_SWAP_LOCAL_VIDMEM));
    EXPECT_EQ(0u, qvemu::Requests().back().status);
}

TEST_F(SvcCalls, PrimarySurfaceIsKeptWhenTheKernelNamesOne)
{
    __SvcPrimarySurfaceRec p{1, 2};
    EXPECT_EQ(1u, svcGetPrimarySurface(service_, &p));
    EXPECT_EQ(0u, service_->hSharedPrimary);  // none shared
    qvemu::Config config = qvtest::Cards(1);
    config.cards[0].primarySurface = 0x4242;
    Restart(config);
    EXPECT_EQ(1u, svcGetPrimarySurface(service_, &p));
    EXPECT_EQ(0x4242u, service_->hSharedPrimary);
    qvemu::FailEscape(SVC_ESC_GET_PRIMARY_SURFACE, 1, EIO);
    service_->hSharedPrimary = 9;
    EXPECT_EQ(1u, svcGetPrimarySurface(service_, &p));
    EXPECT_EQ(9u, service_->hSharedPrimary);
}

TEST_F(SvcCalls, VerticalBlankAndStreamCounters)
{
    __SvcMscRec msc{0, 0, 0};
    ASSERT_EQ(QV_OK, svcGetMsc(service_, &msc));
    uint64_t first = msc.Counter;
    ASSERT_EQ(QV_OK, svcGetMsc(service_, &msc));
    EXPECT_GT(msc.Counter, first);
    qvemu::FailEscapeStatus(SVC_ESC_MEDIA_STREAM_COUNTER, 1, 0x80000008u);
    msc.Counter = 5;
    EXPECT_EQ(QV_E_INVALIDARG, svcGetMsc(service_, &msc));
    EXPECT_EQ(5u, msc.Counter);

    qvemu::Config config = qvtest::Cards(1);
    config.cards[0].vsyncValue = 0x5A;
    config.vsync = qvemu::VsyncMode::Step;  // one per request
    Restart(config);
    __SvcVsyncInfoRec v{{1, 2, 3}, 0, 0, 0, 0};
    ASSERT_EQ(QV_OK, svcQueryVsync(service_, &v));
    EXPECT_EQ(1u, v.Counter);
    EXPECT_EQ(0x5Au, v.Value);
    __SvcWaitVsyncRec wait{0, 0, 100, 0, 0};
    ASSERT_EQ(QV_OK, svcWaitVsync(service_, &wait));
    EXPECT_EQ(100u, qvemu::VsyncCounter(0));
    ASSERT_EQ(QV_OK, svcQueryVsync(service_, &v));
    EXPECT_EQ(101u, v.Counter);
    // Refused requests are reported and leave the answer as it was.
    qvemu::FailIoctl(QV_IOCTL_GET_VSYNC_INFO, 1, EIO);
    EXPECT_EQ(QV_E_INVALIDARG, svcQueryVsync(service_, &v));
    EXPECT_EQ(101u, v.Counter);
    qvemu::FailIoctl(QV_IOCTL_WAIT_EVENT, 1, EIO);
    EXPECT_EQ(QV_E_INVALIDARG, svcWaitVsync(service_, &wait));
}

TEST_F(SvcCalls, PresentBuildsItsRecordAndReportsRefusal)
{
    __SvcPresentInfoRec p;
    memset(&p, 0, sizeof p);
    p.Field0 = 0x1111111122222222ull;
    p.Field8 = 8;
    p.Field12 = 12;
    p.Field32 = 32;
    p.Field68 = 68;
    p.Field88 = 88;
    p.Field92 = 92;
    struct Case {
        uint32_t field64, flag;
    } cases[] = {{0, 0}, {0x3FFF, 0}, {0x4000, 1}, {0x7FFF, 1}, {0xBFFF, 0}, {0x10000, 1}};
    for (const Case& c : cases) {
        qvemu::ClearRecords();
        p.Field64 = c.field64;
        ASSERT_EQ(QV_OK, svcPresent(service_, &p)) << c.field64;
        std::vector<qvemu::Present> sent = qvemu::Presents();
        ASSERT_EQ(1u, sent.size());
        const uint32_t expected[14] = {88, 92, 0x22222222, service_->Engines[0].hContext, 8, 12, c.flag,
                                       c.field64, 32, 68, 0, 0, 0, 0};
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(expected[i], sent[0].words[i]) << "field64 " << c.field64 << " word " << i;
    }
    // Profiling: the enter and exit events around it, then a status refresh.
    g_ProfilingActive = 1;
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, svcPresent(service_, &p));
    std::vector<qvemu::PerfEvent> events = qvemu::PerfEvents();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(4102u, events[0].id);
    EXPECT_EQ(4103u, events[1].id);
    EXPECT_EQ(0u, svcIsProfilingActive());  // refreshed from the kernel
    // Null hardware sends nothing.
    hwNULL = 1;
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, svcPresent(service_, &p));
    EXPECT_TRUE(qvemu::Presents().empty());
    hwNULL = 0;
    qvemu::FailIoctl(QV_IOCTL_PRESENT, 1, ENOMEM);
    EXPECT_EQ(QV_E_INVALIDARG, svcPresent(service_, &p));
    EXPECT_EQ(QV_E_INVALIDARG, svcPresent(service_, nullptr));
}

TEST_F(SvcCalls, SyncObjectsAreCreatedSignalledWaitedAndDestroyed)
{
    uint8_t record[SVC_SYNC_OBJECT_RECORD_BYTES] = {};
    ASSERT_EQ(1u, svcCreateSyncObject2(service_, record));
    uint32_t sync = 0;
    memcpy(&sync, record, 4);
    EXPECT_EQ(1u, qvemu::LiveSyncObjects());
    __SvcSignalSyncObjectRec signal{0, sync};
    svcSignalSyncObject2(service_, &signal);
    svcSignalSyncObject2(service_, &signal);
    uint64_t value = 0;
    ASSERT_TRUE(qvemu::SyncObjectValue(sync, &value));
    EXPECT_EQ(2u, value);

    SVC_WAIT_RECORD wait;
    memset(&wait, 0, sizeof wait);
    wait.NumObjects = 1;
    wait.hSyncObject = sync;
    wait.FenceValue = 2;
    wait.Timeout = SVC_WAIT_TIMEOUT_DEFAULT;
    qvemu::ClearRecords();
    svcWaitSyncObject2(service_, &wait);
    ASSERT_EQ(1u, SentEscape(SVC_ESC_WAIT_SYNC_OBJECTS));
    EXPECT_EQ(0u, qvemu::Requests().back().status);
    svcDestroySyncObject2(service_, sync);
    EXPECT_EQ(0u, qvemu::LiveSyncObjects());
}

TEST_F(SvcCalls, AllocationInformationAndHyperDecode)
{
    uint32_t alloc = Allocations(1, 12288)[0];
    __SvcAllocationInfoRec info{alloc, {}};
    EXPECT_EQ(0u, svcGetAllocationInfo(service_, &info));
    EXPECT_EQ(0u, info.Words[0]);
    EXPECT_EQ(12288u, info.Words[1]);
    info.hAllocation = alloc + 1000;
    EXPECT_EQ(0x80000008u, svcGetAllocationInfo(service_, &info));
    EXPECT_EQ(0x80000008u, info.Words[0]);

    struct Case {
        uint32_t s0, s1;
    } cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const Case& c : cases) {
        __SvcHyperDecodeRec h{c.s0, c.s1, 9, 9};
        EXPECT_EQ(0u, svcSetHyperDecode(service_, &h));
        EXPECT_EQ(c.s0, h.Answer2);  // the emulated kernel echoes the switches
        EXPECT_EQ(c.s1, h.Answer3);
    }
    qvemu::FailEscapeStatus(SVC_ESC_HYPER_DECODE, 1, 0x80000003u);
    __SvcHyperDecodeRec h{1, 1, 9, 9};
    EXPECT_EQ(0x80000003u, svcSetHyperDecode(service_, &h));
}

TEST_F(SvcCalls, InterfaceStubsAnswerTheirFixedResults)
{
    struct Case {
        const char* name;
        uint32_t (*fn)(void*, void*);
        uint32_t result;
    } cases[] = {
        {"svcHasCpuInvisibleSeg", svcHasCpuInvisibleSeg, 0},
        {"svcQueryHybridMode", svcQueryHybridMode, 0},
        {"svcCloseResource", svcCloseResource, 0},
        {"svcCreateSyncObject", svcCreateSyncObject, 0},
        {"svcSetDisplayMode", svcSetDisplayMode, 0},
        {"svcSetExclusiveDisplay", svcSetExclusiveDisplay, 0},
        {"svcMapUnmapPageTable", svcMapUnmapPageTable, 0},
        {"svcNotifyClientCount", svcNotifyClientCount, 1},
        {"svcSetQueuedLimit", svcSetQueuedLimit, 1},
        {"svcNeedRestoreFrontBuffer", svcNeedRestoreFrontBuffer, 1},
    };
    qvemu::ClearRecords();
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.fn(service_, nullptr)) << c.name;
    EXPECT_EQ(QV_E_INVALIDARG, svcPlayerCommand(service_, nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, svcQueryPageTableStatus(service_, nullptr));
    svcGetMonitorInfo(service_, nullptr);
    svcGetDeviceIdentifier(service_, nullptr);
    svcDestroySyncObject(service_, nullptr);
    svcGetDrawableShareData(service_, nullptr);
    EXPECT_TRUE(qvemu::Requests().empty());
}

// ---------------------------------------------------------------------------
// Draw skipping.

class SvcDrawSkip : public SvcCalls {
protected:
    void TearDown() override
    {
        if (draw_.pState)
            osFreeMem(draw_.pState);
        SvcCalls::TearDown();
    }

    __SvcDrawStateRec* State() { return (__SvcDrawStateRec*)draw_.pState; }

    __SvcDrawInfoRec draw_{};
};

qvemu::VideoDamage Damage(uint32_t id, int16_t l, int16_t t, int16_t r, int16_t b)
{
    qvemu::VideoDamage d;
    d.present = true;
    d.id = id;
    d.word = 0xD00D;
    d.left = l;
    d.top = t;
    d.right = r;
    d.bottom = b;
    return d;
}

TEST_F(SvcDrawSkip, WithoutDamageNothingIsSkipped)
{
    draw_ = {10, 10, 100, 100, 1, 1, 0, 5, 6, -7, 0, 0, nullptr};
    EXPECT_EQ(0u, svcCanSkipDraw(service_, &draw_));
    ASSERT_NE(nullptr, draw_.pState);
    EXPECT_EQ(-1, draw_.Result);
    // The kernel answered, so the last draw was reported (not drawn: 1).
    EXPECT_EQ(std::vector<uint32_t>{1}, qvemu::VideoDamageReports(0));
    qvemu::FailIoctl(QV_IOCTL_VIDEO_DAMAGE, 1, EIO);
    EXPECT_EQ(0u, svcCanSkipDraw(service_, &draw_));
    EXPECT_EQ(1u, qvemu::VideoDamageReports(0).size());  // no report without an answer
}

TEST_F(SvcDrawSkip, DamageOfAVideoDecidesTheResultAndTheRectangle)
{
    qvemu::SetVideoDamage(0, Damage(5, 8, 9, 108, 109));
    // Without clipping: the first video id gives result 0, the record takes
    // the damage rectangle, and the draw is counted as drawn.
    draw_ = {10, 10, 100, 100, 0, 1, 0, 5, 6, -7, 0, 0, nullptr};
    EXPECT_EQ(0u, svcCanSkipDraw(service_, &draw_));
    EXPECT_EQ(0, draw_.Result);
    EXPECT_EQ(0xD00Du, draw_.DamageWord);
    EXPECT_EQ(8, draw_.X);
    EXPECT_EQ(9, draw_.Y);
    EXPECT_EQ(100, draw_.Width);
    EXPECT_EQ(100, draw_.Height);
    EXPECT_EQ(1u, State()->Drawn);
    // With clipping, a covering damage of a video makes the window stable:
    // later clipped draws are not skipped until the next query.
    draw_ = {10, 10, 100, 100, 1, 1, 0, 5, 6, -7, 0, 0, draw_.pState};
    EXPECT_EQ(0u, svcCanSkipDraw(service_, &draw_));
    EXPECT_EQ(1u, State()->Stable);
    EXPECT_EQ(0u, qvemu::VideoDamageReports(0).back());  // the last draw was drawn
    // The intersection of draw and damage.
    EXPECT_EQ(10, draw_.X);
    EXPECT_EQ(10, draw_.Y);
    EXPECT_EQ(98, draw_.Width);
    EXPECT_EQ(99, draw_.Height);
    draw_.DamageQuery = 0;
    EXPECT_EQ(0u, svcCanSkipDraw(service_, &draw_));
    EXPECT_EQ(-1, draw_.Result);
    // The second video id gives result 1.
    draw_ = {10, 10, 100, 100, 0, 1, 0, 4, 5, -7, 0, 0, draw_.pState};
    EXPECT_EQ(0u, svcCanSkipDraw(service_, &draw_));
    EXPECT_EQ(1, draw_.Result);
}

TEST_F(SvcDrawSkip, AnotherVideosStableDamageLetsTheDrawBeSkipped)
{
    qvemu::SetVideoDamage(0, Damage(9, 0, 0, 640, 480));
    draw_ = {1, 2, 640, 478, 1, 1, 0, 5, 6, -7, 0, 0, nullptr};
    EXPECT_EQ(0u, svcCanSkipDraw(service_, &draw_));  // the rectangle just changed
    EXPECT_EQ(-1, draw_.Result);
    State()->ChangedAt -= 2000;  // ... two seconds ago
    EXPECT_EQ(1u, svcCanSkipDraw(service_, &draw_));
    EXPECT_EQ(0u, State()->Drawn);
    // A draw outside the damage returns the answer of the cover test (its
    // edges and sizes pass) before the id test: not marked skipped.
    draw_ = {700, 500, 10, 10, 1, 1, 0, 5, 6, -7, 0, 1, draw_.pState};
    EXPECT_EQ(1u, svcCanSkipDraw(service_, &draw_));
    EXPECT_EQ(-1, draw_.Result);
    EXPECT_EQ(0u, State()->Skipped);
    // Forced skipping marks the draw skipped, which the next query reports.
    draw_ = {1, 2, 640, 478, 1, 1, 0, 5, 6, -7, 0, 1, draw_.pState};
    State()->ChangedAt = 0;
    EXPECT_EQ(1u, svcCanSkipDraw(service_, &draw_));
    EXPECT_EQ(-1, draw_.Result);
    EXPECT_EQ(1u, State()->Skipped);
    EXPECT_EQ(0u, svcCanSkipDraw(service_, nullptr));
    draw_.ForceSkip = 0;
    svcCanSkipDraw(service_, &draw_);
    EXPECT_EQ(1u, qvemu::VideoDamageReports(0).back());
}

}  // namespace
