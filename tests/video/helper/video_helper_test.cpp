// The video service bootstrap: load-time enumeration, per-device set-up and
// release, the engine reset and the command-buffer callback.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/bare_chip_device.h"
#include "support/qv_emul_fixture.h"
#include "svc_device.h"
#include "video_helper.h"

namespace {

// Drives the set-up and release of the video service against the emulated kernel driver and checks
// the outcome through the driver's counts of live contexts, devices and descriptors. The fixture
// gives each test a zeroed service record and an init argument that points at a display
// description; tests alter these or install other cards before calling the set-up. Unless a device
// is shared, the set-up takes slot 0 of the process-wide table __videoOSDevice. The enumeration
// fills that table, so a test that changes the cards has to enumerate again before it can bring up
// a service.
struct FreeDeleter {
    // Pairs with the calloc in SetUp; the default delete of unique_ptr would not match that
    // allocation.
    void operator()(void* p) const { free(p); }
};
using ServicePtr = std::unique_ptr<__ServiceRec, FreeDeleter>;

class VideoHelper : public qvtest::EmulatedKernelTest {
protected:
    void SetUp() override
    {
        qvtest::EmulatedKernelTest::SetUp();
        // TearDown releases this record even when the test never set it up, so it has to start
        // with null pointers and zero counts.
        service_.reset(static_cast<__ServiceRec*>(calloc(1, sizeof(__ServiceRec))));
        memset(&display_, 0, sizeof display_);
        display_.serverIndex = 1;
        // The share device stays null here, so the set-up uses the table's device unless a test
        // sets pShareDevice itself.
        arg_ = {&display_, sizeof display_, nullptr};
    }
    void TearDown() override
    {
        // Also runs after tests that have released the service themselves, so a second release of
        // one record must do nothing. It comes before the base TearDown, which may release the
        // very devices the service's contexts were created on.
        __videoHelperDeInitService(service_.get());
        service_.reset();
        qvtest::EmulatedKernelTest::TearDown();
    }
    __ServiceRec* Service() { return service_.get(); }

    ServicePtr service_;
    qv_display_info_t display_;
    VIDEO_SERVICE_INIT_ARG arg_;
};

TEST_F(VideoHelper, LibraryLoadCreatedTheDeviceOfCardZero)
{
    // The library constructor ran on the default configuration.
    ASSERT_NE(nullptr, __videoOSDevice[0]);
    EXPECT_EQ(nullptr, __videoOSDevice[1]);
    const __SvcDeviceInfoRec* device = __videoOSDevice[0]->pDevice;
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(1u, device->Open);
    EXPECT_EQ(0u, device->CardNumber);
    EXPECT_EQ(SVC_DEVICE_TYPE_VIDEO, device->DeviceType);
    // Standard input normally holds descriptor 0, so a value above 0 tells an opened node from a
    // field left at zero.
    EXPECT_GT(device->Fd, 0);
    EXPECT_EQ(0x56, __videoOSDevice[0]->CreateAnswer[0]);  // the PCI image's vendor id
}

TEST_F(VideoHelper, InitServiceBringsUpOneContextPerEngine)
{
    // Contexts are compared with the count at the start, so the result does not depend on how many
    // exist already.
    size_t before = qvemu::LiveContexts();
    ASSERT_EQ(1u, __videoHelperInitService(Service(), &arg_));
    __ServiceRec* s = Service();
    // Without sharing, the service points at the table's own record rather than at a copy; the
    // release below must therefore leave that record alone.
    EXPECT_EQ(__videoOSDevice[0], s->pOSDevice);
    EXPECT_EQ(__videoOSDevice[0]->pDevice, s->pDevice);
    EXPECT_EQ(0u, s->SharedWithGL);
    EXPECT_EQ(0u, s->AllocCacheSlot);
    EXPECT_EQ(4u, s->EngineCount);
    EXPECT_EQ(before + 4, qvemu::LiveContexts());
    EXPECT_EQ(1u, s->SelectionMask);
    EXPECT_STREQ("/tmp/", s->CmdDumpFolder);
    EXPECT_TRUE(s->pfnCloseCallback == xvideo_cmBroadCast_wrapper);
    for (uint32_t i = 0; i < 4; ++i) {
        SVC_ENGINE_CONTEXT& e = s->Engines[i];
        EXPECT_NE(nullptr, e.pTempCmdBuf);
        // Touches the last byte, so a memory checker can catch a buffer shorter than
        // SVC_TEMP_CMDBUF_BYTES.
        static_cast<uint8_t*>(e.pTempCmdBuf)[SVC_TEMP_CMDBUF_BYTES - 1] = 1;
        // The lists are circular: an empty one has a head whose links point back at itself, not
        // null links as in the zeroed record.
        EXPECT_EQ(&e.DeferredAllocations, e.DeferredAllocations.next);
        EXPECT_EQ(&e.DeferredAllocations, e.DeferredAllocations.prev);
        EXPECT_EQ(&e.DeferredResources, e.DeferredResources.next);
        EXPECT_EQ(&s->PatchSlotTables[i], e.pPatchSlotTable);
        EXPECT_EQ(1u, e.AllocListUsed);
    }

    // The release has to clear the pointers as well as free what they refer to, because TearDown
    // releases the same record again.
    __videoHelperDeInitService(s);
    EXPECT_EQ(before, qvemu::LiveContexts());
    EXPECT_EQ(nullptr, s->pOSDevice);
    EXPECT_EQ(nullptr, s->Engines[0].pTempCmdBuf);
    // The table's device belongs to the process and stays.
    ASSERT_NE(nullptr, __videoOSDevice[0]);
    EXPECT_EQ(1u, __videoOSDevice[0]->pDevice->Open);
}

TEST_F(VideoHelper, FailedContextCreationFailsTheSetUpCleanly)
{
    size_t before = qvemu::LiveContexts();
    // The third creation fails, so two engines already have their contexts when the set-up stops.
    // The unchanged count below shows that those two are taken down again.
    qvemu::FailEscapeStatus(SVC_ESC_CREATE_CONTEXT, 3, 0x80000002u);
    EXPECT_EQ(0u, __videoHelperInitService(Service(), &arg_));
    EXPECT_EQ(before, qvemu::LiveContexts());
    __ServiceRec* s = Service();
    EXPECT_EQ(nullptr, s->pOSDevice);
    EXPECT_EQ(nullptr, s->pDevice);
    EXPECT_TRUE(s->pfnCloseCallback == nullptr);
    // Goes over the whole engine table rather than EngineCount entries, so a leftover in an entry
    // beyond the used ones is seen too.
    for (uint32_t i = 0; i < SVC_MAX_ENGINES; ++i) {
        EXPECT_EQ(nullptr, s->Engines[i].pTempCmdBuf);
        EXPECT_EQ(nullptr, s->Engines[i].pTrackingList);
    }
    // A release after the failed set-up finds nothing more to free.
    __videoHelperDeInitService(s);
    EXPECT_EQ(before, qvemu::LiveContexts());

    // And the next set-up works again.
    qvemu::ClearFaults();
    ASSERT_EQ(1u, __videoHelperInitService(s, &arg_));
    EXPECT_EQ(before + 4, qvemu::LiveContexts());
}

TEST_F(VideoHelper, EngineCountFromTheKernelIsKeptWithinTheTable)
{
    // The kernel's answer is limited at both ends: 0 becomes 1 engine and 40 becomes 32.
    for (uint32_t answered : {0u, 40u}) {
        qvemu::Config config = qvtest::Cards(1);
        config.engineCount = answered;
        Configure(config, true);
        ASSERT_EQ(1u, __videoHelperInitService(Service(), &arg_)) << answered;
        uint32_t expected = answered == 0 ? 1 : 32;
        EXPECT_EQ(expected, Service()->EngineCount);
        // Absolute counts work here: Configure has reset the emulated driver, and the enumeration
        // alone creates no contexts.
        EXPECT_EQ(expected, qvemu::LiveContexts());
        // Released inside the loop because the next Configure drops the device under the service
        // and the same record is set up again.
        __videoHelperDeInitService(Service());
        EXPECT_EQ(0u, qvemu::LiveContexts());
    }
}

TEST_F(VideoHelper, SetUpRefusesBadArgumentsAndMissingDevices)
{
    arg_.PrivateDataSize = 35;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, __videoHelperInitService(Service(), &arg_));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("PrivateDataSize"));
    // The right size is put back first, so that the two calls below fail for their null pointer
    // and not for the size.
    arg_.PrivateDataSize = sizeof display_;
    EXPECT_EQ(0u, __videoHelperInitService(nullptr, &arg_));
    EXPECT_EQ(0u, __videoHelperInitService(Service(), nullptr));

    // The share names a device but carries no create answer. The set-up must refuse it with
    // exactly this message instead of falling back to the table's device.
    VIDEO_SERVICE_SHARE_DEVICE share{__videoOSDevice[0]->pDevice, nullptr};
    arg_.pShareDevice = &share;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, __videoHelperInitService(Service(), &arg_));
    EXPECT_EQ("VIDEO_SERVICE:Share with OpenGL Device error!\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(nullptr, Service()->pOSDevice);
}

TEST_F(VideoHelper, SharedDeviceIsCopiedAndReleasedWithTheService)
{
    size_t before = qvemu::LiveContexts();
    VIDEO_SERVICE_SHARE_DEVICE share{__videoOSDevice[0]->pDevice,
                                     __videoOSDevice[0]->CreateAnswer};
    arg_.pShareDevice = &share;
    ASSERT_EQ(1u, __videoHelperInitService(Service(), &arg_));
    EXPECT_EQ(1u, Service()->SharedWithGL);
    ASSERT_NE(nullptr, Service()->pOSDevice);
    // A shared service gets its own pOSDevice record with a copy of the create answer, while
    // pDevice stays the pointer the caller passed.
    EXPECT_NE(__videoOSDevice[0], Service()->pOSDevice);
    EXPECT_EQ(share.pDevice, Service()->pDevice);
    EXPECT_EQ(0, memcmp(__videoOSDevice[0]->CreateAnswer, Service()->pOSDevice->CreateAnswer,
                        SVC_CREATE_DEVICE_ANSWER_SIZE));
    EXPECT_EQ(before + 4, qvemu::LiveContexts());
    __videoHelperDeInitService(Service());
    EXPECT_EQ(0u, Service()->SharedWithGL);
    EXPECT_EQ(nullptr, Service()->pOSDevice);
    EXPECT_EQ(before, qvemu::LiveContexts());
}

// A card's number is its slot index; found cards are not packed towards slot 0. Each Configure
// releases the devices of the configuration before it, so the live-device counts are absolute.
TEST_F(VideoHelper, EnumerationFillsTheSlotOfEachCard)
{
    // Card 0 of another driver, card 1 of the GPU: slot 1 gets the device and
    // the set-up, which takes slot 0, finds none.
    qvemu::Config config = qvtest::Cards(2);
    config.cards[0].driverName = "i915";
    Configure(config, true);
    EXPECT_EQ(nullptr, __videoOSDevice[0]);
    ASSERT_NE(nullptr, __videoOSDevice[1]);
    EXPECT_EQ(1u, __videoOSDevice[1]->pDevice->CardNumber);
    EXPECT_EQ(1u, qvemu::LiveDevices());
    EXPECT_EQ(0u, __videoHelperInitService(Service(), &arg_));

    // A missing card node ends the enumeration even when higher ones exist.
    config = qvtest::Cards(3);
    config.cards[1].present = false;
    Configure(config, true);
    EXPECT_NE(nullptr, __videoOSDevice[0]);
    EXPECT_EQ(nullptr, __videoOSDevice[1]);
    EXPECT_EQ(1u, qvemu::LiveDevices());

    // Three GPU cards: the third has no slot and is skipped.
    Configure(qvtest::Cards(3), true);
    EXPECT_NE(nullptr, __videoOSDevice[0]);
    EXPECT_NE(nullptr, __videoOSDevice[1]);
    EXPECT_EQ(2u, qvemu::LiveDevices());
}

TEST_F(VideoHelper, NoCardLeavesAnEmptyTable)
{
    qvemu::Config config = qvtest::Cards(1);
    config.cards[0].present = false;
    // Configured without the bootstrap, so that the test makes the enumeration call itself and
    // sees its return value.
    Configure(config);
    // Finding no card counts as success, unlike a device that fails to be created. The lack of a
    // device only shows when a service is set up.
    EXPECT_EQ(1u, __videoHelperInitialization());
    EXPECT_EQ(nullptr, __videoOSDevice[0]);
    EXPECT_EQ(nullptr, __videoOSDevice[1]);
    EXPECT_EQ(0u, __videoHelperInitService(Service(), &arg_));
}

TEST_F(VideoHelper, FailedDeviceCreationEmptiesTheTable)
{
    Configure(qvtest::Cards(2));
    // Taken after Configure has released the load-time devices, so it is the level to which a
    // failed enumeration must return.
    size_t descriptors = qvemu::OpenDescriptors();
    qvemu::FailEscapeStatus(SVC_ESC_CREATE_DEVICE, 2, 0x80000008u);  // card 1's
    // Enumeration is all or nothing: card 0's device already exists when card 1's creation fails,
    // and it must be closed and taken out of the table too.
    EXPECT_EQ(0u, __videoHelperInitialization());
    EXPECT_EQ(nullptr, __videoOSDevice[0]);
    EXPECT_EQ(nullptr, __videoOSDevice[1]);
    EXPECT_EQ(0u, qvemu::LiveDevices());
    EXPECT_EQ(descriptors, qvemu::OpenDescriptors());
}

TEST_F(VideoHelper, ResetExtAllocatesPatchSlotsOnceThenResets)
{
    ASSERT_EQ(1u, __videoHelperInitService(Service(), &arg_));
    devtest::BareChipDevice device(Service());
    Service()->pChipDevice = device.get();
    for (uint32_t i = 0; i < Service()->EngineCount; ++i)
        cmResetExt(Service(), i);
    SVC_PATCHSLOT_TABLE& table = Service()->PatchSlotTables[1];
    ASSERT_NE(nullptr, table.pSlots);
    EXPECT_EQ(1292u, table.SlotCount);
    table.pSlots[1291].Offset = 5;  // every slot is there
    EXPECT_EQ(1u, table.NeedFullAddressUpdate);
    SVC_ENGINE_CONTEXT& e = Service()->Engines[1];
    EXPECT_EQ(e.CmdBufSize - CM_RESERVED_WORDS, e.CmdBufFree);

    TIV2_AllocationState* slots = table.pSlots;
    // Spoils both values left by the first reset, so the checks below pass only if the second
    // reset writes them again.
    e.CmdBufFree = 1;
    table.NeedFullAddressUpdate = 0;
    cmResetExt(Service(), 1);
    EXPECT_EQ(slots, table.pSlots);  // kept
    EXPECT_EQ(1u, table.NeedFullAddressUpdate);
    EXPECT_EQ(e.CmdBufSize - CM_RESERVED_WORDS, e.CmdBufFree);

    // EngineCount is the first index past the engines in use. The record's table still has an
    // entry there, so the check below can read it and see that nothing was allocated.
    cmResetExt(Service(), Service()->EngineCount);  // no such engine: ignored
    EXPECT_EQ(nullptr, Service()->PatchSlotTables[Service()->EngineCount].pSlots);
}

TEST_F(VideoHelper, CloseCallbackReachesTheChipDevice)
{
    ASSERT_EQ(1u, __videoHelperInitService(Service(), &arg_));
    CMARG_BROADCAST arg{};
    arg.Operation = CM_BROADCAST_SLOT_COUNT;
    // With pChipDevice still null the callback answers 0; the same call gives 1 once a chip device
    // is attached.
    EXPECT_EQ(0u, Service()->pfnCloseCallback(Service(), &arg, 0));  // no chip device yet

    devtest::BareChipDevice device(Service());
    Service()->pChipDevice = device.get();
    EXPECT_EQ(1u, Service()->pfnCloseCallback(Service(), &arg, 0));
    EXPECT_EQ(1292u, arg.Words);

    SVC_ENGINE_CONTEXT& e = Service()->Engines[0];
    // Clears the 1292 left by the slot-count query before the structure is used for another
    // operation.
    arg = {};
    arg.Operation = CM_BROADCAST_OPEN;
    // Words works in both directions: it goes in as the free room of the command buffer and comes
    // back as 4.
    arg.Words = e.CmdBufFree;
    arg.pPosition = e.pCmdBufStart;
    EXPECT_EQ(1u, xvideo_cmBroadCast_wrapper(Service(), &arg, 0));
    EXPECT_EQ(4u, arg.Words);
    EXPECT_EQ(0x10032009u, e.pCmdBufStart[2]);
}

TEST_F(VideoHelper, HardwareCapsAndOverlayParameters)
{
    qvemu::Config config = qvtest::Cards(1);
    // A recognisable value that must arrive unchanged from the emulated card through the ioctl.
    config.cards[0].videoCaps = 0x5A;
    Configure(config, true);
    ASSERT_EQ(1u, __videoHelperInitService(Service(), &arg_));
    uint8_t caps = 0;
    EXPECT_EQ(0, __videoGetHWCaps(Service(), &caps));
    EXPECT_EQ(0x5A, caps);
    // Makes the next query fail once; the error number comes back negated as the return value.
    qvemu::FailIoctl(QV_IOCTL_GET_VIDEO_CAPS, 1, EIO);
    EXPECT_EQ(-EIO, __videoGetHWCaps(Service(), &caps));
    EXPECT_EQ(QV_E_INVALIDARG, __videoSetMMIOOverlayPara(Service(), 1, 2, 3));
}

}  // namespace
