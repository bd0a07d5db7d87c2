// The service device: enumeration, kernel device creation and destruction,
// engine count, engine contexts, binding and deinterlacer contexts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/qv_emul_fixture.h"
#include "cm_api.h"
#include "svc_device.h"
#include "svc_escape.h"

namespace {

// Pairs with the calloc in NewService. Memory from calloc has to go back through free, so the
// default deleter of unique_ptr, which calls delete, would be wrong here.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
using ServicePtr = std::unique_ptr<__ServiceRec, FreeDeleter>;

// The record starts as zero bytes, with null pointers and zero counts, and no constructor runs.
// Tests set just the fields they need and rely on the rest being zero.
ServicePtr NewService()
{
    return ServicePtr(static_cast<__ServiceRec*>(calloc(1, sizeof(__ServiceRec))));
}

// Holds one device record that the tests create, destroy and reuse. Service records made by
// ServiceOn borrow a pointer to it, so they must not be used once the fixture is gone. A test that
// wants a second configuration destroys device_ first, because ServiceOn creates into the same
// record.
class SvcDevice : public qvtest::EmulatedKernelTest {
protected:
    // Creates the kernel device of one card into device_ (answer in answer_).
    uint32_t CreateDevice(uint32_t card, const char* busId)
    {
        __SvcCreateDeviceInfoRec request;
        memset(&request, 0, sizeof request);
        request.DeviceType = SVC_DEVICE_TYPE_VIDEO;
        request.CardNumber = card;
        // strnlen bounds the copy to the field. A shorter id gets its terminator from the memset
        // above, while one of SVC_BUSID_CHARS characters or more fills the field without a
        // terminator.
        memcpy(request.BusId, busId, strnlen(busId, SVC_BUSID_CHARS));
        request.pDevice = &device_;
        request.pCreateAnswer = answer_;
        return svcCreateDevice(&request);
    }

    // A service record on a created device of a fresh configuration.
    ServicePtr ServiceOn(const qvemu::Config& config)
    {
        Configure(config);
        // EXPECT instead of ASSERT, because a fatal gtest assertion needs a function returning
        // void. A failed creation is therefore reported, but the caller still receives a service
        // record.
        EXPECT_EQ(1u, CreateDevice(0, config.cards[0].busId.c_str()));
        ServicePtr service = NewService();
        service->pDevice = &device_;
        return service;
    }

    void TearDown() override
    {
        // Runs after each test, including those that created no device or already destroyed it, so
        // svcDestroyDevice has to accept a zeroed record. It comes before the base TearDown so
        // that the device is released while the emulated kernel is still set up.
        svcDestroyDevice(&device_);
        qvtest::EmulatedKernelTest::TearDown();
    }

    __SvcDeviceInfoRec device_{};
    uint8_t answer_[SVC_CREATE_DEVICE_ANSWER_SIZE] = {};
};

TEST_F(SvcDevice, EnumerationSkipsOtherDriversAndEndsAtAMissingNode)
{
    // Five cards: 1 belongs to another driver and 3 is absent. A foreign card still returns 1 but
    // reports CardNumber -1, so a caller goes on to card 2. The absent node returns 0, which ends
    // the enumeration at 3 although card 4 is configured behind it.
    qvemu::Config config = qvtest::Cards(5);
    config.cards[1].driverName = "radeon";
    config.cards[3].present = false;
    Configure(config);

    __SvcEnumSubDeviceInfoRec answer{};
    ASSERT_EQ(1u, svcEnumSubDevice(0, &answer));
    EXPECT_EQ(0, answer.CardNumber);
    EXPECT_EQ(0, answer.Result);
    EXPECT_EQ('\0', answer.NodePath[0]);
    EXPECT_EQ("pci:0000:01:00.0", std::string(answer.BusId, strnlen(answer.BusId, 32)));

    answer = {};
    ASSERT_EQ(1u, svcEnumSubDevice(1, &answer));
    EXPECT_EQ(-1, answer.CardNumber);
    answer = {};
    ASSERT_EQ(1u, svcEnumSubDevice(2, &answer));
    EXPECT_EQ(2, answer.CardNumber);
    EXPECT_EQ(0u, svcEnumSubDevice(3, &answer));
}

TEST_F(SvcDevice, CreateFillsTheRecordAndDestroyLeavesNothing)
{
    qvemu::Config config = qvtest::Cards(2);
    config.cards[1].value196 = 0x12345678;
    config.cards[1].deviceId = 0x3D04;
    Configure(config);
    // Taken after Configure and before creation, so the comparison at the end covers exactly what
    // create and destroy open and close.
    size_t descriptors = qvemu::OpenDescriptors();

    ASSERT_EQ(1u, CreateDevice(1, "PCI:2:0:0"));
    EXPECT_EQ(1u, device_.CardNumber);
    EXPECT_EQ(1u, device_.Open);
    EXPECT_EQ(SVC_DEVICE_TYPE_VIDEO, device_.DeviceType);
    EXPECT_NE(0u, device_.hAdapter);
    EXPECT_NE(0u, device_.hDevice);
    EXPECT_EQ(0x12345678u, device_.CreateAnswerValue);
    EXPECT_STREQ("PCI:2:0:0", device_.BusId);
    EXPECT_GT(device_.Fd, 0);
    // The device id sits at offset 2 of PCI configuration space in little-endian order, so 0x3D04
    // puts its low byte 0x04 there.
    EXPECT_EQ(0x04, answer_[2]);  // the PCI image's device id
    EXPECT_EQ(1u, qvemu::LiveDevices());
    std::vector<qvemu::Request> requests = qvemu::Requests();
    // Guards the index below: with fewer than two requests, size() - 2 would wrap around, as it is
    // unsigned.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(SVC_ESC_QUERY_ADAPTER, requests[requests.size() - 2].escapeCode);
    EXPECT_EQ(SVC_ESC_CREATE_DEVICE, requests.back().escapeCode);
    EXPECT_EQ(1, requests.back().card);
    char* busId = qvGetBusid(device_.Fd);
    EXPECT_STREQ("pci:0000:02:00.0", busId);  // the node of the wanted card
    qvFreeBusid(busId);

    EXPECT_EQ(1u, svcDestroyDevice(&device_));
    EXPECT_EQ(0u, qvemu::LiveDevices());
    EXPECT_EQ(descriptors, qvemu::OpenDescriptors());
    __SvcDeviceInfoRec zero{};
    // Compares the whole record byte by byte, so a handle, descriptor or bus id left behind by
    // destruction would show.
    EXPECT_EQ(0, memcmp(&zero, &device_, sizeof zero));
    EXPECT_EQ(SVC_ESC_DESTROY_DEVICE, qvemu::Requests().back().escapeCode);
}

TEST_F(SvcDevice, RefusalsLeaveNoDeviceAndTheRecordUntouched)
{
    Configure(qvtest::Cards(1));
    size_t descriptors = qvemu::OpenDescriptors();
    // Each entry breaks one step of creation. The name is more than a label: the bus id is chosen
    // by comparing it with "no such bus id", so renaming that entry also means changing the
    // comparison.
    struct Fault {
        const char* name;
        std::function<void()> inject;
    } faults[] = {
        {"open refused", [] { qvemu::RefuseOpen(0, EACCES); }},
        {"no such bus id", [] {}},
        {"query adapter status", [] { qvemu::FailEscapeStatus(SVC_ESC_QUERY_ADAPTER, 1, 0x80000002u); }},
        {"query adapter request", [] { qvemu::FailEscape(SVC_ESC_QUERY_ADAPTER, 1, EIO); }},
        {"create device status", [] { qvemu::FailEscapeStatus(SVC_ESC_CREATE_DEVICE, 1, 0x80000008u); }},
        {"create device request", [] { qvemu::FailEscape(SVC_ESC_CREATE_DEVICE, 1, EFAULT); }},
    };
    for (const Fault& f : faults) {
        qvemu::ClearFaults();
        f.inject();
        // A pattern other than zero tells a record that was left alone from one that was cleared
        // on failure.
        memset(&device_, 0xA5, sizeof device_);
        const char* busId = strcmp(f.name, "no such bus id") == 0 ? "PCI:7:0:0" : "PCI:1:0:0";
        EXPECT_EQ(0u, CreateDevice(0, busId)) << f.name;
        for (size_t i = 0; i < sizeof device_; ++i)
            ASSERT_EQ(0xA5, reinterpret_cast<uint8_t*>(&device_)[i]) << f.name << " byte " << i;
        EXPECT_EQ(0u, qvemu::LiveDevices()) << f.name;
        EXPECT_EQ(descriptors, qvemu::OpenDescriptors()) << f.name;
    }
    // TearDown passes device_ to svcDestroyDevice, which would otherwise take the 0xA5 bytes for a
    // handle and a descriptor.
    memset(&device_, 0, sizeof device_);
}

TEST_F(SvcDevice, EngineCountComesFromTheKernelWithinOneToThirtyTwo)
{
    struct Case {
        // Answers inside 1 to 32 pass unchanged, 0 is raised to 1 and 40 is cut to 32.
        uint32_t answered, expected;
    } cases[] = {{4, 4}, {1, 1}, {0, 1}, {32, 32}, {40, 32}};
    for (const Case& c : cases) {
        qvemu::Config config = qvtest::Cards(1);
        config.engineCount = c.answered;
        svcDestroyDevice(&device_);
        ServicePtr service = ServiceOn(config);
        EXPECT_EQ(c.expected, svcGetGPUNumber(service.get())) << c.answered;
    }
    // device_ is still the one from the last case, whose kernel answers 40. A successful query
    // would give 32, so the 1 expected below can come only from the fallback, both for a refused
    // status and for a failed request.
    ServicePtr service = NewService();
    service->pDevice = &device_;
    qvemu::FailPrivateEscape(1, 12, 1, 0x80000002u);
    EXPECT_EQ(1u, svcGetGPUNumber(service.get()));
    qvemu::FailEscape(SVC_ESC_PRIVATE, 1, EIO);
    EXPECT_EQ(1u, svcGetGPUNumber(service.get()));
}

TEST_F(SvcDevice, ContextRecordsAfterCreation)
{
    qvemu::Config config = qvtest::Cards(1);
    ServicePtr service = ServiceOn(config);
    service->EngineCount = svcGetGPUNumber(service.get());
    ASSERT_EQ(4u, service->EngineCount);
    // Preset to a value other than 1, to show that context creation resets the selection to the
    // first engine.
    service->SelectionMask = 0xF0;
    ASSERT_EQ(1u, svcCreateContext(service.get()));
    EXPECT_EQ(4u, qvemu::LiveContexts());
    EXPECT_EQ(1u, service->SelectionMask);
    for (uint32_t i = 0; i < 4; ++i) {
        const SVC_ENGINE_CONTEXT& e = service->Engines[i];
        SCOPED_TRACE(i);
        EXPECT_NE(0u, e.hContext);
        ASSERT_NE(nullptr, e.pCmdBufStart);
        EXPECT_EQ(e.pCmdBufStart, e.pCmdBufCursor);
        // The configuration gives bytes while CmdBufSize counts four-byte words, so a buffer of
        // 4096 bytes would give 1024.
        EXPECT_EQ(config.commandBufferBytes / 4, e.CmdBufSize);
        EXPECT_EQ(e.CmdBufSize, e.CmdBufFree);
        EXPECT_EQ(0u, e.WordsAsked);
        EXPECT_NE(nullptr, e.pAllocList);
        EXPECT_EQ(config.allocationListEntries, e.AllocListEntries);
        // A new context already has one allocation entry in use, which leaves the free count one
        // below the capacity. TrackingUsed starts at 1 in step with it, while patches and sync
        // objects start at 0.
        EXPECT_EQ(1u, e.AllocListUsed);
        EXPECT_EQ(config.allocationListEntries - 1, e.AllocListFree);
        EXPECT_NE(nullptr, e.pPatchList);
        EXPECT_EQ(config.patchListEntries, e.PatchListEntries);
        EXPECT_EQ(0u, e.PatchListUsed);
        EXPECT_EQ(config.patchListEntries, e.PatchListFree);
        EXPECT_NE(nullptr, e.pTrackingList);
        EXPECT_EQ(1u, e.TrackingUsed);
        EXPECT_NE(nullptr, e.pPatchTrackingIndex);
        EXPECT_NE(nullptr, e.pSyncObjList);
        EXPECT_EQ(config.syncObjectListEntries, e.SyncObjEntries);
        EXPECT_EQ(0u, e.SyncObjUsed);
        EXPECT_EQ(config.syncObjectListEntries, e.SyncObjFree);
        // The lists are the kernel's: writing their last entry must be fine.
        e.pAllocList[e.AllocListEntries - 1].Flags = 1;
        e.pPatchList[e.PatchListEntries - 1].SplitPoint = 1;
        e.pCmdBufStart[e.CmdBufSize - 1] = 0;
        // The tracking list is as long as the allocation list, and the patch tracking index is as
        // long as the patch list. Writing the last entry of each checks those lengths.
        e.pTrackingList[e.AllocListEntries - 1].hKernel = 1;
        e.pPatchTrackingIndex[e.PatchListEntries - 1] = 1;
        for (uint32_t j = 0; j < i; ++j)
            EXPECT_NE(service->Engines[j].hContext, e.hContext);
    }
    svcDestroyContext(service.get());
    EXPECT_EQ(0u, qvemu::LiveContexts());
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(nullptr, service->Engines[i].pTrackingList);
        EXPECT_EQ(nullptr, service->Engines[i].pPatchTrackingIndex);
        EXPECT_EQ(nullptr, service->Engines[i].pCmdBufStart);
    }
    svcDestroyContext(service.get());  // a second release finds nothing to do
    EXPECT_EQ(0u, qvemu::LiveContexts());
}

TEST_F(SvcDevice, EngineCountsZeroAndTooLarge)
{
    for (uint32_t answered : {0u, 40u}) {
        qvemu::Config config = qvtest::Cards(1);
        config.engineCount = answered;
        svcDestroyDevice(&device_);
        ServicePtr service = ServiceOn(config);
        service->EngineCount = svcGetGPUNumber(service.get());
        ASSERT_EQ(1u, svcCreateContext(service.get())) << answered;
        EXPECT_EQ(answered == 0 ? 1u : 32u, qvemu::LiveContexts());
        svcDestroyContext(service.get());
        EXPECT_EQ(0u, qvemu::LiveContexts());
    }
    // A count beyond the table that reaches context creation is cut there.
    svcDestroyDevice(&device_);
    qvemu::Config config = qvtest::Cards(1);
    config.engineCount = 40;
    ServicePtr service = ServiceOn(config);
    // Set by hand instead of through svcGetGPUNumber, which would already have cut it to 32. This
    // way the limit inside svcCreateContext is what gets tested, and the reduced count is written
    // back to the record.
    service->EngineCount = 40;
    ASSERT_EQ(1u, svcCreateContext(service.get()));
    EXPECT_EQ(32u, service->EngineCount);
    EXPECT_EQ(32u, qvemu::LiveContexts());
    svcDestroyContext(service.get());
}

TEST_F(SvcDevice, FailedContextCreationKeepsEarlierContextsForRelease)
{
    ServicePtr service = ServiceOn(qvtest::Cards(1));
    service->EngineCount = 4;
    // The third creation request fails, so engines 0 and 1 hold live contexts and engine 2 stays
    // empty. svcCreateContext does not roll back; its caller must call svcDestroyContext after a
    // failure too.
    qvemu::FailEscapeStatus(SVC_ESC_CREATE_CONTEXT, 3, 0x80000002u);
    EXPECT_EQ(0u, svcCreateContext(service.get()));
    EXPECT_EQ(2u, qvemu::LiveContexts());
    EXPECT_NE(nullptr, service->Engines[1].pCmdBufStart);
    EXPECT_EQ(nullptr, service->Engines[2].pCmdBufStart);
    svcDestroyContext(service.get());
    EXPECT_EQ(0u, qvemu::LiveContexts());

    // A request that never reaches the kernel driver fails the same way.
    qvemu::ClearFaults();
    qvemu::FailEscape(SVC_ESC_CREATE_CONTEXT, 1, EIO);
    EXPECT_EQ(0u, svcCreateContext(service.get()));
    EXPECT_EQ(0u, qvemu::LiveContexts());
    svcDestroyContext(service.get());
}

TEST_F(SvcDevice, BindingSelectsTheDefaultEngines)
{
    // This record has no device: binding works on its fields alone.
    ServicePtr service = NewService();
    service->DefaultEngine = 1;
    service->DefaultEngine12545 = 3;
    struct Case {
        uint32_t priority, mask;
    } cases[] = {{12545, 8}, {0, 2}, {12546, 2}, {12547, 2}, {7, 0xAA}};
    for (const Case& c : cases) {
        service->SelectionMask = 0xAA;
        EXPECT_EQ(QV_OK, svcBindServiceGPUContext(service.get(), c.priority));
        EXPECT_EQ(c.mask, service->SelectionMask) << c.priority;
    }
    // With this flag set, 12545 also gets DefaultEngine, giving 2 instead of 8.
    service->BindDefaultAlways = 1;
    EXPECT_EQ(QV_OK, svcBindServiceGPUContext(service.get(), 12545));
    EXPECT_EQ(2u, service->SelectionMask);
    EXPECT_EQ(QV_OK, cmSetGPUSelection(service.get(), 0x5));
    EXPECT_EQ(0x5u, service->SelectionMask);
}

TEST_F(SvcDevice, DeinterlacerContexts)
{
    ServicePtr service = ServiceOn(qvtest::Cards(1));
    // 99 lies outside the accepted range of 0 to 3, so an index that was never written would fail
    // the check below.
    uint32_t index = 99, handle = 0;
    ASSERT_EQ(1u, svcCreateDiContext(service.get(), &index, &handle));
    EXPECT_LE(index, 3u);
    EXPECT_NE(0u, handle);
    svcDestroyDiContext(service.get(), handle);
    svcDestroyDiContext(service.get(), 0);  // ignored

    svcDestroyDevice(&device_);
    qvemu::Config config = qvtest::Cards(1);
    // 4 is the first index past the accepted range. The call then fails and still reports the
    // index, but sets the handle to 0, replacing the nonzero one from the first call.
    config.diContextIndex = 4;
    service = ServiceOn(config);
    EXPECT_EQ(0u, svcCreateDiContext(service.get(), &index, &handle));
    EXPECT_EQ(4u, index);
    EXPECT_EQ(0u, handle);

    qvemu::FailIoctl(QV_IOCTL_CREATE_DI_CONTEXT, 1, EBUSY);
    EXPECT_EQ(0u, svcCreateDiContext(service.get(), &index, &handle));
    EXPECT_EQ(4u, index);
}

TEST_F(SvcDevice, SnoopOnlyQueryAndSubDeviceIndex)
{
    qvemu::Config config = qvtest::Cards(1);
    config.snoopOnly = 1;
    Configure(config);
    size_t descriptors = qvemu::OpenDescriptors();
    uint32_t snoop = 0;
    EXPECT_EQ(1u, svcQueryAdapterSnoopOnly(&snoop));
    EXPECT_EQ(1u, snoop);
    // snoop still holds 1 from the successful query, so reading 0 afterwards proves that the
    // failure path writes the answer. It is set back to 1 before the refused open for the same
    // reason.
    qvemu::FailEscape(SVC_ESC_SNOOP_ONLY, 1, EIO);
    EXPECT_EQ(0u, svcQueryAdapterSnoopOnly(&snoop));
    EXPECT_EQ(0u, snoop);  // a failed query answers "not snoop-only"
    snoop = 1;
    qvemu::RefuseOpen(0, ENOENT);
    EXPECT_EQ(0u, svcQueryAdapterSnoopOnly(&snoop));
    EXPECT_EQ(0u, snoop);
    // The query takes no device and opens the card node itself, so one success and two failures
    // together must leave the descriptor count where it began.
    EXPECT_EQ(descriptors, qvemu::OpenDescriptors());

    __SvcSubDeviceIndexRec query{};
    query.ServerIndex = 1;
    query.Screen = 0;
    EXPECT_EQ(1u, svcQuerySubDeviceIndexInfo(&query));
    EXPECT_EQ(0, query.SubDevice);
    EXPECT_EQ(0, query.SubDevice2);
}

TEST(SvcVirtualMachine, ModuleIsLoadedOnlyFromTheLibraryFolder)
{
    EXPECT_EQ(1u, svcInitialization());  // switch off: nothing to load
    g_bRunVMI = 1;
    // No "vog_vmi.so" lies beside the library; a module of that name found
    // through the loader's search path must not be taken either.
    EXPECT_EQ(0u, svcInitialization());
    // The switch is a global that outlives this test, so it is turned off again for whatever runs
    // next. Deinitialization is then expected to succeed even though the last initialization
    // failed.
    g_bRunVMI = 0;
    EXPECT_EQ(1u, svcDeInitialization());
}

}  // namespace
