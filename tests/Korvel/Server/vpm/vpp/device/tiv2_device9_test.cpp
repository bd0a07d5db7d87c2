// The chip device: creation and destruction through the bootstrap on both
// generations, the command-buffer packet, the slot table and the small and
// refusing slots.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "Korvel/Server/mm_slotbase.h"
#include "support/bare_chip_device.h"
#include "chip_device_fixture.h"

namespace {

using devtest::ChipDeviceTest;

// The answer of the GL texture and object slots, kept apart from the refusal code below.
constexpr QVRESULT kNotOffered = (QVRESULT)0x80000001u;
// Returned by the blit, fill and display-mode slots that do no work here, and by creation when the
// create-device answer is missing.
constexpr QVRESULT kRefused = (QVRESULT)0x80000008u;

// The first words of a submission: the packet of a fresh buffer.
void ExpectPacket(const qvemu::Submission& s)
{
    // The assert leaves just this helper, so it guards the reads below while the calling test
    // carries on.
    ASSERT_GE(s.dwords.size(), 4u);
    EXPECT_EQ(0u, s.dwords[0]);
    EXPECT_EQ(0u, s.dwords[1]);
    EXPECT_EQ(0x10032009u, s.dwords[2]);
}

// Looks for a patch of word 0 whose slot and type both name the hardware context. The packet's own
// words are the same with or without the patch, so the patch list has to be searched.
bool PatchesWordZero(const qvemu::Submission& s)
{
    for (const qvemu::PatchListEntry& p : s.patches)
        if (p.patchOffset == 0 && p.slotId == SlotBase[MM_DRIVERID_HW_CONTEXT] &&
            p.typeWord == MM_DRIVERID_HW_CONTEXT)
            return true;
    return false;
}

class ChipDeviceGenerations : public ChipDeviceTest,
                              public ::testing::WithParamInterface<qvemu::ChipGen> {};

TEST_P(ChipDeviceGenerations, CreatesOnTheBootstrapAndLeavesNothingBehind)
{
    Up(GetParam());
    const bool trb1 = GetParam() == qvemu::ChipGen::TRB1;
    EXPECT_EQ(static_cast<void*>(Service()->pChipDevice), block_);
    // One block holds both parts, with the server directly behind the device part. The size of the
    // device part therefore fixes where the server is found.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(block_) + tiv2DevicePartSize(),
              reinterpret_cast<uint8_t*>(Server()));
    EXPECT_EQ(trb1 ? 22u : 23u, Device()->GetChipID());
    EXPECT_EQ(trb1 ? 4u : 3u, Device()->GetHWInfo());
    // The selection is a bit mask: 1 stands for engine 0.
    EXPECT_EQ(1u, cmGetGPUSelection(Service()));
    EXPECT_NE(nullptr, Device()->GetHWContextAllocation());
    EXPECT_EQ(1u, Server()->RegOptions.VOGDW_Enable_MemRange_Check);

    // Engine 0's first buffer: the packet with the hardware-context patch,
    // then the initial chip state.
    std::vector<qvemu::Submission> subs = FlushAndTake();
    ASSERT_EQ(1u, subs.size()) << "only engine 0 holds commands";
    EXPECT_EQ(0u, subs[0].engine);
    ExpectPacket(subs[0]);
    EXPECT_TRUE(PatchesWordZero(subs[0]));
    // Four words of packet and 299 of initial chip state, 303 in all.
    EXPECT_EQ(4u + 299u, subs[0].dwords.size());

    // Another engine's fresh buffer has the packet without the patch.
    cmSetGPUSelection(Service(), 4u);
    CMARG_GETSPACE g{};
    uint32_t* p = nullptr;
    // One word is requested, but opening the fresh buffer puts the packet in front of it, which is
    // why the submission starts with the packet.
    g.NumWords = 1;
    g.ppWritePointer = &p;
    ASSERT_EQ(QV_OK, cmGetSpace(Service(), &g));
    ASSERT_NE(nullptr, p);
    *p = 0x12345678u;
    CMARG_RELEASESPACE r{0, 1};
    cmReleaseSpace(Service(), &r);
    subs = FlushAndTake();
    ASSERT_EQ(1u, subs.size());
    EXPECT_EQ(2u, subs[0].engine);
    ExpectPacket(subs[0]);
    EXPECT_FALSE(PatchesWordZero(subs[0]));
    cmSetGPUSelection(Service(), 1u);

    // Called early so that the counts below see the device gone. TearDown's own call then finds no
    // service and returns at once.
    Release();
    // The hardware context outlives the device and goes with the bootstrap's kernel device, so the
    // zero counts hold only after this call.
    __videoHelperDeInitialization();
    EXPECT_EQ(0u, qvemu::LiveAllocations());
    EXPECT_EQ(0u, qvemu::LiveContexts());
    EXPECT_EQ(0u, qvemu::LiveDevices());
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, ChipDeviceGenerations,
                         ::testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1));

// Records the engine selection at each patch-slot query of creation.
class RecordingDevice : public TIV2Device9_krv {
public:
    // Notes the selected engine for slot-count queries and passes every operation on, so creation
    // runs as it does without the recording.
    QVRESULT cmBroadCast(CMARG_BROADCAST* pArg) override
    {
        if (pArg && pArg->Operation == CM_BROADCAST_SLOT_COUNT)
            selections.push_back(cmGetGPUSelection(Service()));
        return TIV2Device9_krv::cmBroadCast(pArg);
    }
    // Static, so the object gains no data of its own and keeps the size of its base; the server
    // part begins right behind it in the block.
    static std::vector<uint32_t> selections;
};
std::vector<uint32_t> RecordingDevice::selections;

TEST_F(ChipDeviceTest, CreateResetsEveryEngineInOrderAndSelectsEngineZero)
{
    qvemu::Config config = qvtest::Cards(1);
    config.engineCount = 3;
    BringUp(qvemu::ChipGen::TRB2, config);
    ASSERT_EQ(3u, Service()->EngineCount);
    // The device with a recording broadcast, placed as ChipDevice places it.
    ChipDevice::Install(block_, Service(), 3);
    // Built over the block after Install and before Create, so the broadcasts made during creation
    // reach the override.
    new (block_) RecordingDevice;
    // The list is static and would otherwise carry entries over from an earlier run in the same
    // process.
    RecordingDevice::selections.clear();
    VOG_CHIPDEV_CREATE_INFO info = CreateInfo();
    D3D9DRVARG_CREATECHIPDEVICE arg{0x30000, 9, 10, Service(), info.pCreateAnswer, block_, 3};
    ASSERT_EQ(QV_OK, Device()->Create(&arg));
    // One mask per engine, 1 << 0, 1 << 1 and 1 << 2, in rising order; afterwards the selection is
    // back at engine 0.
    EXPECT_EQ((std::vector<uint32_t>{1u, 2u, 4u}), RecordingDevice::selections);
    EXPECT_EQ(1u, cmGetGPUSelection(Service()));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(nullptr, Service()->PatchSlotTables[i].pSlots);
    // With three engines the fourth table stays empty.
    EXPECT_EQ(nullptr, Service()->PatchSlotTables[3].pSlots);
}

TEST_F(ChipDeviceTest, FailedCreationsAreReleasedByDestroyDevice)
{
    // Server creation fails (no create-device answer): nothing is made.
    BringUp(qvemu::ChipGen::TRB2);
    VOG_CHIPDEV_CREATE_INFO info = CreateInfo();
    info.pCreateAnswer = nullptr;
    EXPECT_EQ(kRefused, ChipDevice::Create(&info));
    EXPECT_EQ(nullptr, Device()->GetHWContextAllocation());
    Release();

    // The hardware context fails: the server stays for slot 32.
    BringUp(qvemu::ChipGen::TRB2);
    // A trial server is built and destroyed to count the allocation calls a server needs. If it
    // needs five, the fault below is set on the sixth, the first call after the server is
    // complete.
    const size_t before = CountEscapes(SVC_ESC_CREATE_ALLOCATIONS);
    {
        void* server = std::calloc(1, ChipDevice::CalcPrivateDataSize());
        TIV2_CREATESERVER_KRV c{};
        c.ClientType = 0x30000;
        c.ClientSubVersion = 9;
        c.hCmdManager = Service();
        c.pPciConfig = reinterpret_cast<const HWM_PCI_CONFIG_SPACE*>(__videoOSDevice[0]->CreateAnswer);
        c.pServerMemory = server;
        ASSERT_EQ(QV_OK, InitServer_krv(&c));
        DestroyServer_krv(static_cast<TIV2Server_krv*>(server));
        std::free(server);
        // The device created next shares this command manager, so anything the trial server queued
        // goes out first.
        cmFlush(Service(), 0);
    }
    const int serverAllocations = (int)(CountEscapes(SVC_ESC_CREATE_ALLOCATIONS) - before);
    qvemu::FailEscapeStatus(SVC_ESC_CREATE_ALLOCATIONS, serverAllocations + 1, 0x80000002u);
    EXPECT_GT(0, CreateDevice());
    EXPECT_EQ(nullptr, Device()->GetHWContextAllocation());
    // The server exists although creation failed, so Release must be able to take down a device
    // that has a server and no hardware context.
    EXPECT_NE(nullptr, Server()->hCmdManager);
    Release();

    // The 3D-blit template fails: everything else is made.
    BringUp(qvemu::ChipGen::TRB1);
    qvemu::FailPrivateEscape(36, qvemu::kAnyWord, 1, 0x80000003u);
    EXPECT_GT(0, CreateDevice());
    // This failure comes late: the context is already made, and the allocation check in Release
    // covers the cleanup.
    EXPECT_NE(nullptr, Device()->GetHWContextAllocation());
    Release();
}

TEST_F(ChipDeviceTest, SlotTwoAnswersThePatchSlotCount)
{
    Up();
    CMARG_BROADCAST arg{};
    arg.Operation = CM_BROADCAST_SLOT_COUNT;
    EXPECT_EQ(1u, xvideo_cmBroadCast_wrapper(Service(), &arg, 0));
    // The count is the end of the slot table, where the last driver id has its base. The wrapper
    // reports success as 1, while the slot itself returns QV_OK.
    EXPECT_EQ(SlotBase[MM_DRIVERID_LAST], arg.Words);
    EXPECT_EQ(1292u, arg.Words);
    arg = {};
    arg.Operation = CM_BROADCAST_CLOSE;
    arg.Words = 9;
    EXPECT_EQ(QV_OK, Device()->cmBroadCast(&arg));
    EXPECT_EQ(0u, arg.Words);
    // An operation without a rule succeeds and leaves the word count as it was, unlike close,
    // which sets it to 0.
    arg.Operation = 3;
    arg.Words = 17;
    EXPECT_EQ(QV_OK, Device()->cmBroadCast(&arg));
    EXPECT_EQ(17u, arg.Words);
}

TEST_F(ChipDeviceTest, OpenKeepsTheFreeWordsInTheServer)
{
    Up();
    uint32_t buffer[8];
    // The fill pattern shows which words the packet touches: word 2 is written and word 4 keeps
    // 0xCC.
    std::memset(buffer, 0xCC, sizeof buffer);
    CMARG_BROADCAST arg{};
    arg.Operation = CM_BROADCAST_OPEN;
    arg.Words = 1000;
    arg.pPosition = buffer;
    cmSetGPUSelection(Service(), 2u);  // no patch outside engine 0
    EXPECT_EQ(QV_OK, Device()->cmBroadCast(&arg));
    cmSetGPUSelection(Service(), 1u);
    // The count changes its meaning in the call: 1000 free words go in, the 4 words written come
    // out, and the server keeps the 996 left.
    EXPECT_EQ(4u, arg.Words);
    EXPECT_EQ(996u, Server()->RoomFigure);
    EXPECT_EQ(0x10032009u, buffer[2]);
    EXPECT_EQ(0xCCCCCCCCu, buffer[4]);
    // Three words cannot take a packet of four. The call still succeeds, reports 0 words and
    // leaves the buffer alone.
    arg.Words = 3;  // no room for the packet
    buffer[0] = 7;
    EXPECT_EQ(QV_OK, Device()->cmBroadCast(&arg));
    EXPECT_EQ(0u, arg.Words);
    EXPECT_EQ(7u, buffer[0]);
}

// The slot of a virtual operation, from its member pointer (Itanium ABI:
// one plus the byte offset in the table).
template <typename M>
size_t SlotOf(M member)
{
    uintptr_t word;
    static_assert(sizeof(M) >= sizeof word, "member pointer");
    // A member pointer cannot be cast to an integer, so its first word is copied out. With 8-byte
    // pointers slot 3 is stored as 25, and (25 - 1) / 8 gives 3 back.
    std::memcpy(&word, &member, sizeof word);
    return (word - 1) / sizeof(void*);
}

TEST(ChipDeviceInterface, SixtyOneSlotsInOrder)
{
    using D = TIV2Device9_krv;
    // The index in this list is the expected slot; DestroyDevice stands at 32, the slot the
    // fixture uses for teardown. Moving or inserting a virtual operation in the class shifts those
    // after it and fails here.
    const size_t slots[] = {
        SlotOf(&D::Destroy), SlotOf(&D::GetChipID), SlotOf(&D::SetPalette),
        SlotOf(&D::CreateResource), SlotOf(&D::DestroyResource), SlotOf(&D::OpenResource),
        SlotOf(&D::WrapResource), SlotOf(&D::Lock), SlotOf(&D::Unlock), SlotOf(&D::Blt),
        SlotOf(&D::ColorFill), SlotOf(&D::DeinterlaceBlt), SlotOf(&D::AlphaBlt),
        SlotOf(&D::CreateDecodeDevice), SlotOf(&D::DestroyDecodeDevice),
        SlotOf(&D::SetDecodeRenderTarget), SlotOf(&D::DecodeBeginFrame),
        SlotOf(&D::DecodeEndFrame), SlotOf(&D::DecodeExecute),
        SlotOf(&D::CreateVideoProcessDevice), SlotOf(&D::DestroyVideoProcessDevice),
        SlotOf(&D::VideoProcessBeginFrame), SlotOf(&D::VideoProcessEndFrame),
        SlotOf(&D::SetVideoProcessRenderTarget), SlotOf(&D::VideoProcessBlt),
        SlotOf(&D::CreateOverlay), SlotOf(&D::UpdateOverlay), SlotOf(&D::FlipOverlay),
        SlotOf(&D::HideOverlay), SlotOf(&D::GetOverlayColorControls),
        SlotOf(&D::SetOverlayColorControls), SlotOf(&D::DestroyOverlay),
        SlotOf(&D::DestroyDevice), SlotOf(&D::Present), SlotOf(&D::CreatePalette),
        SlotOf(&D::DestoryPalette), SlotOf(&D::GetPitch), SlotOf(&D::cmBroadCast),
        SlotOf(&D::CreateResourceForGLTexture), SlotOf(&D::DestroyResourceForGLTexture),
        SlotOf(&D::AquireObject), SlotOf(&D::ReleaseObject), SlotOf(&D::GetResourceInfo),
        SlotOf(&D::Q7VPPBlt), SlotOf(&D::Q7VPPDenoiseBlt), SlotOf(&D::Q7DumpVideoResource),
        SlotOf(&D::Q7GetVPPFdIndex), SlotOf(&D::Q7WaitAllocFence), SlotOf(&D::PostPresent),
        SlotOf(&D::SetSecurityMode), SlotOf(&D::ReleaseBitsAllocation),
        SlotOf(&D::GetBitsAllocation), SlotOf(&D::DumpRefSurface),
        SlotOf(&D::Q7VideoForceDvfsIndex), SlotOf(&D::CreateRMResourceWithAlloc),
        SlotOf(&D::GetEncBitsLength), SlotOf(&D::SetSurfaceIndex), SlotOf(&D::GetHWInfo),
        SlotOf(&D::SetDisplayMode), SlotOf(&D::Flush), SlotOf(&D::GetHWContextAllocation),
    };
    ASSERT_EQ(61u, sizeof slots / sizeof slots[0]);
    for (size_t i = 0; i < 61; ++i) EXPECT_EQ(i, slots[i]) << "operation " << i;
}

TEST(ChipDeviceInterface, HardwareInfoByChipId)
{
    // Nothing is created on this device. The test plugs its own hardware info into the server, so
    // both queries can be tried with ids the emulated chips do not report.
    devtest::BareChipDevice device(nullptr);
    HWM_INFO_KRV info{};
    device->Server()->pHWInfo = &info;
    const struct {
        uint32_t chip, mask;
    } cases[] = {{22, 4}, {23, 3}, {21, 0}, {18, 0}};
    // The id is read afresh on each call, so changing the shared info is enough. Ids other than 22
    // and 23 give an empty mask.
    for (const auto& c : cases) {
        info.ChipId = c.chip;
        EXPECT_EQ(c.mask, device->GetHWInfo()) << "chip " << c.chip;
        EXPECT_EQ(c.chip, device->GetChipID());
    }
}

TEST(ChipDeviceInterface, SmallAndRefusingSlots)
{
    devtest::BareChipDevice bare(nullptr);
    TIV2Device9_krv* d = bare.get();
    // A non-null starting value, so that a palette call which wrote null would be noticed.
    void* palette = &bare;
    // Null arguments are enough here: these slots give their fixed answers without needing a
    // description.
    EXPECT_EQ(kRefused, d->Blt(nullptr));
    EXPECT_EQ(kRefused, d->ColorFill(nullptr));
    EXPECT_EQ(kRefused, d->AlphaBlt(nullptr));
    EXPECT_EQ(kRefused, d->SetDisplayMode(nullptr));
    EXPECT_EQ(kRefused, d->CreateRMResourceWithAlloc(nullptr));
    EXPECT_EQ(QV_OK, d->DeinterlaceBlt(nullptr, 0));
    EXPECT_EQ(1, d->SetPalette(nullptr));
    EXPECT_EQ(1, d->CreatePalette(0, &palette));
    EXPECT_EQ(static_cast<void*>(&bare), palette);  // left unwritten
    EXPECT_EQ(1, d->DestoryPalette(nullptr));
    EXPECT_EQ(kNotOffered, d->CreateResourceForGLTexture(nullptr));
    EXPECT_EQ(kNotOffered, d->DestroyResourceForGLTexture(nullptr));
    EXPECT_EQ(kNotOffered, d->AquireObject(nullptr));
    EXPECT_EQ(kNotOffered, d->ReleaseObject(nullptr));
    EXPECT_EQ(QV_OK, d->Q7WaitAllocFence(nullptr));
    EXPECT_EQ(QV_OK, d->SetSecurityMode(true));
    EXPECT_EQ(QV_OK, d->Q7VideoForceDvfsIndex(3));
    EXPECT_EQ(nullptr, d->GetHWContextAllocation());
}

// The reservation opens a fresh buffer, so its packet goes out alone.
TEST_F(ChipDeviceTest, PostPresentOnAnEmptyBufferSubmitsThePacketOnly)
{
    Up();
    // Empties the buffer of the initial chip state, so that what follows can come from PostPresent
    // alone.
    FlushAndTake();
    const size_t before = qvemu::Submissions().size();
    VOG_POST_PRESENT_ARG arg{nullptr, 0};
    EXPECT_EQ(QV_OK, Device()->PostPresent(&arg));
    std::vector<qvemu::Submission> subs = qvemu::Submissions();
    ASSERT_EQ(before + 1, subs.size());
    ExpectPacket(subs.back());
    // Exactly the packet: nothing was added behind it.
    EXPECT_EQ(4u, subs.back().dwords.size());
}

TEST_F(ChipDeviceTest, PresentWithoutResourcesFlushes)
{
    Up();
    D3DDRVARG_PRESENT arg{};
    EXPECT_EQ(QV_OK, Device()->Present(&arg));
    EXPECT_EQ(nullptr, arg.pAllocation);
    // Nothing was flushed after creation, so this first submission is the present's doing.
    EXPECT_EQ(1u, qvemu::Submissions().size());  // the initial chip state went out
    EXPECT_EQ((QVRESULT)0x80000003u, Device()->Present(nullptr));
}

}  // namespace
