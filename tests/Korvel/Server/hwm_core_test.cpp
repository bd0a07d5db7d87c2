// The hardware manager core: chip map, revision bit, caps, tiles, slices,
// cache flush masks, pipe drain, engine waits and the pools of small GPU
// allocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Korvel/Server/hwm_core.h"
#include "Korvel/Server/hwm_info.h"
#include "Korvel/Server/hwm_notify.h"
#include "Korvel/Server/hwm_pool.h"
#include "Korvel/Server/hwm_server_fixture.h"
#include "Korvel/Server/mm_adapter.h"
#include "mm_api.h"

namespace {

using Words = std::vector<uint32_t>;

// Device ids 1 and 4 select chips 18 and 23. The other values tried, 0 and 0xFFFF among them, give
// 22, so an unknown id ends in a default chip and not in an error.
TEST(HwmChip, DeviceIdToChipId)
{
    struct Case {
        uint16_t device;
        uint32_t chip;
    } cases[] = {{0, 22}, {1, 18}, {2, 22}, {3, 22}, {4, 23}, {5, 22}, {0x3D04, 22}, {0xFFFF, 22}};
    for (const Case& c : cases)
        EXPECT_EQ(c.chip, hwmMapDeviceID2ChipID_krv(c.device)) << c.device;
}

TEST(HwmChip, RevisionBitAndWaitStationTest)
{
    // The rows fit 1 << (base + (revision & 31)) with base 0 for chip 18, 4 for chip 22 and 8 for
    // chip 23. Chip 23 at revision 3 gives 1 << 11 = 2048, and revision 4 gives 1 << 12 = 4096,
    // the first value here that fails the test. Chip 18 reaches that same bit only at revision 12.
    struct Case {
        uint32_t chip, revision, bit, passes;
    } cases[] = {
        {23, 4, 4096, 0},  // above bit 11: the test fails
        {23, 3, 2048, 1},
        {22, 1, 32, 1},
        {22, 0x21, 32, 1},  // revision & 31
        {18, 0, 1, 1},
        {18, 12, 4096, 0},
    };
    for (const Case& c : cases) {
        uint32_t bit = hwmRevisionBitFor_krv(c.chip, c.revision, 0);
        EXPECT_EQ(c.bit, bit) << c.chip << "/" << c.revision;
        // The test takes the computed bit and not the revision, so equal bits from different chips
        // must give equal answers, as 23/4 and 18/12 do.
        EXPECT_EQ(c.passes, hwmRevisionTestPasses_krv(bit)) << c.chip << "/" << c.revision;
    }
    EXPECT_EQ(77u, hwmRevisionBitFor_krv(11, 3, 77));  // an unknown chip keeps the old bit
    // Unit 3 waits on station 3 when the test fails, 1 when it passes.
    EXPECT_EQ(3u, hwmWaitStationForUnit_krv(4096, 3));
    EXPECT_EQ(1u, hwmWaitStationForUnit_krv(2048, 3));
}

// A server record whose hardware information the process-wide records give.
class HwmInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The records start as all zero bytes, so every pointer in them is null before
        // hwmCreate_krv runs. The deleter must match calloc.
        for (auto& s : servers_)
            s.reset(static_cast<TIV2Server_krv*>(std::calloc(1, sizeof(TIV2Server_krv))));
        std::memset(&pci_, 0, sizeof pci_);
    }
    // Both records are released whatever the test did: one may not have been created, or may have
    // been released already, and the release has to accept that. It must run before the members
    // are destroyed, because it still reads the records.
    void TearDown() override
    {
        for (auto& s : servers_)
            hwmReleaseInfo_krv(s.get());
    }
    std::unique_ptr<TIV2Server_krv, srvtest::FreeDeleter> servers_[2];
    HWM_PCI_CONFIG_SPACE pci_;
};

TEST_F(HwmInfo, SharedByEveryServerAndFreedWithTheLast)
{
    // Offsets 2, 8 and 0x2C of PCI configuration space hold the device id, the revision and the
    // subsystem vendor id. Device 1 gives chip 18, and revision 2 on that chip gives bit 1 << 2 =
    // 4, which are the values expected below.
    pci_.Bytes[2] = 1;
    pci_.Bytes[8] = 2;
    pci_.Bytes[0x2C] = 0x04;
    // The count is process-wide, so the test compares against this starting value and does not
    // assume that it is zero.
    const uint32_t before = TIV2_HWM_ReferenceCount;
    ASSERT_EQ(QV_OK, hwmCreate_krv(servers_[0].get(), &pci_));
    HWM_INFO_KRV* info = servers_[0]->pHWInfo;
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(18u, info->ChipId);
    EXPECT_EQ(4u, info->RevisionBit);
    EXPECT_EQ(5u, info->FeatureFlags);
    EXPECT_EQ(0x04u, hwmInfoPciU32(info, 0x2C));
    // The server points into the shared record here and owns no copy, so this pointer is good only
    // as long as the record is.
    EXPECT_EQ(&info->CapsInfo[0], servers_[0]->pCapsInfo);
    EXPECT_EQ(HWM_CSBLT_FENCE_TYPE, servers_[0]->Sync.CsBltFence.Type);

    // A second server shares the records; they follow the latest image.
    ASSERT_EQ(QV_OK, hwmCreate_krv(servers_[1].get(), nullptr));
    EXPECT_EQ(info, servers_[1]->pHWInfo);
    EXPECT_EQ(before + 2, TIV2_HWM_ReferenceCount);
    // These are read through the pointer the first server got, so creating a second server also
    // changes what the first one sees. The null image replaces chip 18 by 22, and bit 32 is what
    // revision 1 gives on that chip.
    EXPECT_EQ(22u, info->ChipId);
    EXPECT_EQ(32u, info->RevisionBit);

    // Releasing one server clears its own pointer and lowers the count by one. The records stay
    // for the server that still uses them.
    hwmReleaseInfo_krv(servers_[1].get());
    EXPECT_EQ(nullptr, servers_[1]->pHWInfo);
    EXPECT_EQ(before + 1, TIV2_HWM_ReferenceCount);
    hwmReleaseInfo_krv(servers_[0].get());
    EXPECT_EQ(before, TIV2_HWM_ReferenceCount);
    // The global pointer can be expected to be null only if nobody held a reference when the test
    // began.
    if (before == 0) {
        EXPECT_EQ(nullptr, g_pHWM_Info);
    }
}

TEST_F(HwmInfo, CapsAndTileInfo)
{
    ASSERT_EQ(QV_OK, hwmCreate_krv(servers_[0].get(), &pci_));
    // The expected words stand in the order of their positions, so inserting one shifts all those
    // after it. Position 22 is the 0 before 0x00128140; the initialization leaves that word as it
    // finds it.
    const uint32_t expect[TIV2_HWCAPS_WORDS] = {8,     16,     4,    4,    8,  320, 256, 16,
                                                16,    128,    224,  16,   16, 256, 40,  16,
                                                6,     16,     0x20000, 0x20000, 8192, 8192, 0,
                                                0x00128140, 1, 1, 64, 28, 5, 4};
    const TIV2_HWCAPS_KRV* caps = servers_[0]->pHWCaps;
    ASSERT_NE(nullptr, caps);
    for (uint32_t i = 0; i < TIV2_HWCAPS_WORDS; ++i)
        EXPECT_EQ(expect[i], caps->Value[i]) << "position " << i;
    // Position 23 sets and clears only its named bits.
    TIV2_HWCAPS_KRV again = *caps;
    // Starting from all ones makes the cleared bits visible: 0xFFFE87FF lacks bits 11 to 14 and
    // bit 16. The remaining ones show that the other bits of the word are kept, so this word must
    // be updated by masking and not by assignment.
    again.Value[23] = 0xFFFFFFFF;
    // A local copy is passed in, so the experiment does not disturb the caps shared through the
    // server.
    hwmInitHWCaps_krv(servers_[0].get(), &again);
    EXPECT_EQ(0xFFFE87FFu, again.Value[23]);
    again.Value[22] = 0x1234;
    hwmInitHWCaps_krv(servers_[0].get(), &again);
    EXPECT_EQ(0x1234u, again.Value[22]);  // not written

    for (const HWM_CAPSINFO_KRV& ci : servers_[0]->pHWInfo->CapsInfo) {
        EXPECT_EQ(hwmTileInfo_krv, ci.pTileTable);
        EXPECT_EQ(256u, ci.TileBytes);
        EXPECT_FLOAT_EQ(-0.5f, ci.OffsetX);
        EXPECT_FLOAT_EQ(-0.5f, ci.OffsetY);
    }
    EXPECT_EQ(16384u, hwmTileInfo_krv[3]);
}

// Without multisampling, the tiles for 8 to 256 bits per pixel hold 16384 bytes: 128 * 128 * 1, 64
// * 64 * 4 and 32 * 16 * 32 all give that.
TEST_F(HwmInfo, TileSizes)
{
    ASSERT_EQ(QV_OK, hwmCreate_krv(servers_[0].get(), nullptr));
    TIV2Server_krv* s = servers_[0].get();
    // Each step of msaa halves the pixels of a tile: 32 bits with msaa 2 gives 32 * 32 = 1024
    // pixels, a quarter of 64 * 64. Other pixel sizes round up to the next power of two, and at
    // least to 8, so 24 behaves as 32 and 1 as 8. The smallest tile is 16 * 16; 256 bits with msaa
    // 2 or 8 bits with msaa 7 would need only 128 pixels and give 0.
    struct Case {
        uint32_t bpp, msaa, w, h;
    } cases[] = {{8, 0, 128, 128},  {16, 0, 128, 64}, {32, 0, 64, 64}, {64, 0, 64, 32},
                 {128, 0, 32, 32},  {256, 0, 32, 16}, {32, 2, 32, 32}, {1, 0, 128, 128},
                 {24, 0, 64, 64},   {48, 0, 64, 32},  {96, 0, 32, 32}, {12, 0, 128, 64},
                 {8, 6, 16, 16},    {256, 1, 16, 16},
                 {0, 0, 0, 0},      {256, 2, 0, 0},   {8, 7, 0, 0}};  // outside the table
    for (const Case& c : cases) {
        EXPECT_EQ(c.w, hwmCalcTileWidth_krv(s, c.bpp, c.msaa)) << c.bpp << "/" << c.msaa;
        EXPECT_EQ(c.h, hwmCalcTileHeight_krv(s, c.bpp, c.msaa)) << c.bpp << "/" << c.msaa;
    }
}

TEST_F(HwmInfo, MultiSliceNeedsTwoEnabledSlices)
{
    ASSERT_EQ(QV_OK, hwmCreate_krv(servers_[0].get(), nullptr));
    TIV2Server_krv* s = servers_[0].get();
    // The mask enables slices 0 and 1, but only as many of its bits count as the caps word allows.
    // With one slice bit just slice 0 is left, which is not enough.
    s->RegOptions.VOGDW_SliceEnableMask = 3;
    EXPECT_EQ(0u, hwmIsMultiSlice_krv(s));  // one slice bit in the caps
    TIV2_HWCAPS_KRV caps = *s->pHWCaps;
    caps.Value[HWM_CAPS_SLICE_BITS] = 4;
    TIV2_HWCAPS_KRV* shared = s->pHWCaps;
    // The caps are shared between servers, so the changed word goes into a local copy and only
    // this server is pointed at it.
    s->pHWCaps = &caps;
    EXPECT_NE(0u, hwmIsMultiSlice_krv(s));
    s->RegOptions.VOGDW_SliceEnableMask = 0x11;  // bit 4 is outside four slices
    EXPECT_EQ(0u, hwmIsMultiSlice_krv(s));
    // The pointer is put back before the local copy goes out of scope and before TearDown releases
    // the server.
    s->pHWCaps = shared;
}

// ---- Command writers at a cursor -----------------------------------------

class HwmWriters : public HwmInfo {
protected:
    void SetUp() override
    {
        // The base SetUp has to run first, because it allocates the record that S() returns. The
        // command templates are filled separately, since the writers are used here on a server
        // without a command manager.
        HwmInfo::SetUp();
        ASSERT_EQ(QV_OK, hwmCreate_krv(S(), nullptr));
        hwmInitCmdTemplates_krv(&S()->Cmd);
    }
    TIV2Server_krv* S() { return servers_[0].get(); }
    // Runs the writer on a local buffer and returns the words between its start and the moved
    // cursor, so a call that writes nothing gives an empty list. The buffer has to hold the
    // longest stream asked for, 13 words in these tests.
    Words Flush(uint32_t f, uint32_t i)
    {
        uint32_t buf[64] = {};
        uint32_t* p = buf;
        EXPECT_EQ(QV_OK, hwmFlushInvalidateCache_krv(S(), f, i, &p));
        return Words(buf, p);
    }
};

TEST_F(HwmWriters, FlushAndInvalidateMasks)
{
    struct Case {
        uint32_t f, i;
        Words words;
    } cases[] = {
        {6, 6, {0xD2501003, 0xD2500003}},
        {2, 2, {0xD2501000, 0xD2500000}},
        {4, 4, {0xD2501001, 0xD2500001}},
        {0, 2, {}},  // invalidate bits 1-3 alone write nothing
        {0, 14, {}},
        {1, 0, {0xD2401000}},
        {0, 1, {0xD2400000}},
        {8, 8, {0xD2701000, 0xD2700000}},
        {14, 14, {0xD2501003, 0xD2500003, 0xD2701000, 0xD2700000}},
        {0, 16, {0xD2402000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.words, Flush(c.f, c.i)) << c.f << "/" << c.i;
}

TEST_F(HwmWriters, FlushMaskBit4FencesAndWaitsForTypes6And7)
{
    // Type 7 starts at 0x10000 so that its next value, 0x10001, no longer fits in 16 bits. The
    // counter has to keep the whole value even though the command words carry only its low part.
    S()->Sync.FenceCounter[6] = 9;
    S()->Sync.FenceCounter[7] = 0x10000;
    S()->pHWInfo->RevisionBit = 4096;  // test fails: one mask-bit-4 flush
    const uint32_t s4 = hwmWaitStationForUnit_krv(4096, 4);
    // The order matters: both fences are written before the first wait, both waits come before the
    // flush word, and the invalidate word is last. Each wait names the value its fence has just
    // been given, 10 and 0x10001.
    Words expect = {hwmMakeFenceDword0_krv(5, HWM_FENCE_BIT_ROUTE_GROUP | HWM_FENCE_BIT_COUNTED),
                    hwmMakeFenceDword1_krv(10, 6),
                    hwmMakeFenceDword0_krv(7, HWM_FENCE_BIT_ROUTE_GROUP | HWM_FENCE_BIT_COUNTED),
                    hwmMakeFenceDword1_krv(0x10001, 7),
                    hwmMakeWaitDword_krv(6, 10, s4, 0),
                    hwmMakeWaitDword_krv(7, 0x10001, s4, 0),
                    0xD2403000,
                    0xD2402000};
    EXPECT_EQ(expect, Flush(16, 16));
    EXPECT_EQ(10u, S()->Sync.FenceCounter[6]);
    EXPECT_EQ(0x10001u, S()->Sync.FenceCounter[7]);
    // With the revision test passing the flush word comes twice.
    S()->pHWInfo->RevisionBit = 32;
    Words w = Flush(31, 0);
    // The 13 words are five for mask bits 0 to 3, four for the two fences, two for the waits and
    // the flush word twice. The pairs for bits 1 to 3 are complete although the invalidate mask is
    // 0.
    ASSERT_EQ(13u, w.size());
    EXPECT_EQ(0xD2403000u, w[11]);
    EXPECT_EQ(0xD2403000u, w[12]);
}

TEST_F(HwmWriters, PipeDrainLengthFollowsTheRevisionTest)
{
    uint32_t buf[80] = {};
    for (uint32_t rev : {32u, 4096u}) {
        S()->pHWInfo->RevisionBit = rev;
        uint32_t* p = buf;
        ASSERT_EQ(QV_OK, hwmFlushPipe_krv(S(), &p));
        // The count function and the writer must agree, because callers size their expectations
        // and their space by the count. The cursor starts again at the buffer for each revision.
        EXPECT_EQ(hwmPipeDrainDwordCount_krv(rev), (uint32_t)(p - buf));
        EXPECT_EQ(0x64040C00u, buf[0]);
    }
    // The fixed numbers catch a mistake made alike in the writer and in the count. A passing
    // revision test costs one word more.
    EXPECT_EQ(34u, hwmPipeDrainDwordCount_krv(32));
    EXPECT_EQ(33u, hwmPipeDrainDwordCount_krv(4096));
    // No command manager: nothing to reserve.
    EXPECT_EQ(QV_E_INVALIDARG, hwmFlushPipe_krv(S(), nullptr));
    // A null cursor asks the writer to reserve its own space, which this server cannot give. A
    // cursor that points to null is refused in the same way and is not taken as a request to
    // reserve.
    EXPECT_EQ(QV_E_INVALIDARG, hwmFlushInvalidateCache_krv(S(), 2, 2, nullptr));
    uint32_t* none = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, hwmFlushPipe_krv(S(), &none));
}

TEST_F(HwmWriters, NotifySnapshotsCountersAtSubmission)
{
    // Every type gets a different value, so a snapshot stored under the wrong type would show.
    for (uint32_t t = 0; t < HWM_FENCE_TYPE_COUNT; ++t)
        S()->Sync.FenceCounter[t] = 100 + t;
    S()->Ranges.UnboundMask = 0x30;
    EXPECT_EQ(QV_OK, hwmNotify_krv(S(), HWM_NOTIFY_SUBMITTED));
    for (uint32_t t = 0; t < HWM_FENCE_TYPE_COUNT; ++t)
        EXPECT_EQ(100u + t, S()->Sync.SubmitSnapshot[t]);
    EXPECT_EQ(0x30u, S()->Ranges.SubmittedUnboundMask);
    // A wait for a value already submitted is no longer in the window.
    EXPECT_EQ(0u, hwmIsWaitInWindow_krv(105, S()->Sync.SubmitSnapshot[5], 106));
    // A null server and an unknown notification type are both answered with QV_OK, so callers need
    // not check before notifying.
    EXPECT_EQ(QV_OK, hwmNotify_krv(nullptr, HWM_NOTIFY_SUBMITTED));
    EXPECT_EQ(QV_OK, hwmNotify_krv(S(), static_cast<HWM_NOTIFY_TYPE_KRV>(7)));
}

// ---- Through the emulated kernel driver ----------------------------------

class HwmEngine : public srvtest::ServiceTest {
protected:
    // Words of the last submission after its 4 header words.
    Words LastCommands()
    {
        auto subs = qvemu::Submissions();
        if (subs.empty())
            return {};
        const auto& d = subs.back().dwords;
        // A submission of four words or fewer gives an empty list, because the start is then moved
        // to the end of the data and not past it.
        return Words(d.begin() + (d.size() > 4 ? 4 : d.size()), d.end());
    }
    // Counts the recorded requests with escape code 20 whose first two private words match. It
    // covers only what was recorded since the last ClearRecords.
    static size_t PrivateEscapes(uint32_t w0, uint32_t w1)
    {
        size_t n = 0;
        for (const qvemu::Request& r : qvemu::Requests())
            if (r.escapeCode == 20 && r.privateWords[0] == w0 && r.privateWords[1] == w1)
                ++n;
        return n;
    }
};

TEST_F(HwmEngine, WritersWithoutCursorReserveAndSubmit)
{
    BringUp(qvemu::ChipGen::TRB2);
    ASSERT_EQ(QV_OK, Create());
    // Clearing after Create keeps the requests of the server's creation out of the checks below.
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, hwmFlushInvalidateCache_krv(Server(), 6, 6, nullptr));
    ASSERT_EQ(QV_OK, hwmFlushPipe_krv(Server(), nullptr));
    EXPECT_EQ(TIV2_CONTENT_TAG_DEFAULT, Server()->ContentTag);  // restored after the drain
    // The two writers above only put words into reserved space; this call makes them a submission.
    // Both streams arrive in it together and in call order, the two cache words first and then the
    // drain.
    ASSERT_EQ(QV_OK, hwmWaitChipIdle_krv(Server(), 0));
    Words w = LastCommands();
    ASSERT_EQ(2u + hwmPipeDrainDwordCount_krv(Server()->pHWInfo->RevisionBit), w.size())
        << qvemu::DecodeWords(w);
    EXPECT_EQ(0xD2501003u, w[0]);
    EXPECT_EQ(0xD2500003u, w[1]);
    EXPECT_EQ(0x64040C00u, w[2]);
    EXPECT_EQ(0u, PrivateEscapes(2, 3));  // no engine query without the option
}

TEST_F(HwmEngine, WaitChipIdleQueriesTheEngineWithTheOption)
{
    qvemu::Config config = qvtest::Cards(1);
    config.engineQuery = 0x77;
    BringUp(qvemu::ChipGen::TRB1, config);
    ASSERT_EQ(QV_OK, Create());
    qvemu::ClearRecords();
    // The option is read at the time of the call, so setting it on a server that already exists is
    // enough to cause exactly one engine query.
    Server()->RegOptions.VOGDW_WaitChipIdlePerDraw = 1;
    EXPECT_EQ(QV_OK, hwmWaitChipIdle_krv(Server(), 0));
    EXPECT_EQ(1u, PrivateEscapes(2, 3));
    uint32_t answer = 0;
    EXPECT_EQ(QV_OK, hwmWaitAndQueryEngine_krv(Server(), &answer));
    EXPECT_EQ(0x77u, answer);
    qvemu::FailPrivateEscape(2, 3, 1, 0x80000008u);
    EXPECT_NE(QV_OK, hwmWaitAndQueryEngine_krv(Server(), &answer));
    // A nonzero value is stored first so that the 0 below proves the call clears the answer even
    // when it refuses the null server.
    answer = 0x77;
    EXPECT_EQ(QV_E_INVALIDARG, hwmWaitAndQueryEngine_krv(nullptr, &answer));
    EXPECT_EQ(0u, answer);
}

TEST_F(HwmEngine, DrawNotificationsDrainAndKickOffEveryNthDraw)
{
    BringUp(qvemu::ChipGen::TRB2);
    ASSERT_EQ(QV_OK, Create());
    // Commands left over from the creation are sent first; otherwise they would be part of the
    // first counted submission.
    cmFlush(Service(), 0);
    qvemu::ClearRecords();
    Server()->RegOptions.VOGDW_PerDrawNumber = 3;
    Server()->RegOptions.VOGDW_KickOffPerDraw = 1;
    Server()->RegOptions.VOGDW_FlushPipePerDraw = 1;
    for (int draw = 1; draw <= 6; ++draw) {
        ASSERT_EQ(QV_OK, hwmFlushInvalidateCache_krv(Server(), 8, 8, nullptr));
        hwmNotify_krv(Server(), HWM_NOTIFY_DRAW);
        // Integer division gives the expected count: draws 1 and 2 submit nothing, draw 3 makes
        // one submission and draw 6 the second.
        EXPECT_EQ((size_t)(draw / 3), qvemu::Submissions().size()) << draw;
    }
    // Each submission: three flushes and the drain of the third draw.
    Words w = LastCommands();
    EXPECT_EQ(6u + hwmPipeDrainDwordCount_krv(Server()->pHWInfo->RevisionBit), w.size());
    // The counter runs on across the submissions, so every third draw is found from a running
    // count and not from one that starts again.
    EXPECT_EQ(6u, Server()->Ranges.DrawCounter);
}

class HwmPools : public srvtest::ServiceTest {
protected:
    void SetUp() override
    {
        srvtest::ServiceTest::SetUp();
        BringUp(qvemu::ChipGen::TRB2);
        ASSERT_EQ(QV_OK, Create());
        // The count is taken after Create, so the differences below come from the pools alone.
        base_ = qvemu::LiveAllocations();
    }
    // The pool needs the server to be destroyed, so it goes before the base TearDown. A test that
    // destroys its pool itself must set the pointer to null or replace it, or the pool would be
    // destroyed twice.
    void TearDown() override
    {
        if (pool_)
            hwmAllocPoolDestroy_krv(Server(), pool_);
        srvtest::ServiceTest::TearDown();
    }
    uint32_t Blocks() { return utlArrayListGetCount(pool_->pBlockList); }
    HWM_ALLOCPOOL_KRV* pool_ = nullptr;
    size_t base_ = 0;
};

TEST_F(HwmPools, ItemsFillBlocksInWalkOrder)
{
    pool_ = hwmAllocPoolInit_krv(Server(), 4096, 1024);
    ASSERT_NE(nullptr, pool_);
    // The item size is the block size divided by the items per block, 4096 / 1024 = 4. No block
    // exists until the first item is asked for.
    EXPECT_EQ(4u, pool_->ItemSize);
    EXPECT_EQ(UTL_INDEX_NONE, pool_->CurrentBlock);
    uint32_t b = 0, i = 0;
    ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 71));
    const uint32_t first = b;
    EXPECT_EQ(first, pool_->CurrentBlock);
    for (uint32_t n = 1; n < 1024; ++n) {
        ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 71));
        ASSERT_EQ(first, b);
    }
    EXPECT_EQ(base_ + 1, qvemu::LiveAllocations());
    ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 71));  // the 1025th
    EXPECT_NE(first, b);
    uint32_t second = b;
    EXPECT_EQ(2u, Blocks());
    EXPECT_EQ(base_ + 2, qvemu::LiveAllocations());

    // A slot freed in the first block: the walk starts at the current
    // (second) block, which still has room.
    EXPECT_EQ(QV_OK, hwmAllocPoolDelete_krv(Server(), pool_, first, 17));
    ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 71));
    EXPECT_EQ(second, b);
    // The second block already holds two items, the 1025th and the one just taken, so 1022 more
    // fill its 1024 slots.
    for (uint32_t n = 2; n < 1024; ++n)
        ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 71));
    // The second block is full: the walk wraps to the freed slot.
    ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 71));
    EXPECT_EQ(first, b);
    EXPECT_EQ(17u, i);
    // Now both blocks are full, so the walk finds no free slot and a third block is created.
    ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 71));
    EXPECT_EQ(3u, Blocks());

    MM_ALLOCATION_KRV* a = nullptr;
    uint32_t off = 0;
    ASSERT_EQ(QV_OK, hwmAllocPoolGetAt_krv(Server(), pool_, first, 17, &a, &off));
    // The offset is the slot number times the item size, 17 * 4 = 68.
    EXPECT_EQ(68u, off);
    EXPECT_NE(0u, a->hAllocation);
    EXPECT_EQ(4100u, a->Size);  // usage 71: type 14, 4-byte alignment

    // Bad names are refused.
    EXPECT_EQ(QV_E_INVALIDARG, hwmAllocPoolDelete_krv(Server(), pool_, 99, 0));
    // Slots run from 0 to 1023, so 1024 is the first one outside the block.
    EXPECT_EQ(QV_E_INVALIDARG, hwmAllocPoolGetAt_krv(Server(), pool_, first, 1024, &a, &off));
    EXPECT_EQ(QV_OK, hwmAllocPoolDelete_krv(Server(), pool_, first, 17));
    // The second delete fails because the slot is already free; the pool checks the use of a slot
    // and not only its range.
    EXPECT_EQ(QV_E_INVALIDARG, hwmAllocPoolDelete_krv(Server(), pool_, first, 17));

    // Destroying the pool gives back its blocks even though thousands of items were not deleted
    // one by one. The live count is compared only after a flush, so the test does not require the
    // memory to be back when the call returns.
    EXPECT_EQ(QV_OK, hwmAllocPoolDestroy_krv(Server(), pool_));
    pool_ = nullptr;
    cmFlush(Service(), 0);
    EXPECT_EQ(base_, qvemu::LiveAllocations());
}

TEST_F(HwmPools, DataIsMappedAtOnceUnlessSettingOne)
{
    pool_ = hwmAllocPoolInit_krv(Server(), 0x14000, 1024);
    ASSERT_NE(nullptr, pool_);
    // 0x14000 is 81920, and 81920 / 1024 gives items of 80 bytes.
    EXPECT_EQ(80u, pool_->ItemSize);
    uint32_t b = 0, i = 0;
    ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 69));
    ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 69));
    auto* block = static_cast<HWM_ALLOCPOOL_BLOCK_KRV*>(utlArrayListGetAt(pool_->pBlockList, b));
    ASSERT_NE(nullptr, block->pCpu);  // mapped from creation
    void* cpu = nullptr;
    ASSERT_EQ(QV_OK, hwmAllocPoolGetData_krv(Server(), pool_, b, i, &cpu));
    EXPECT_EQ(static_cast<uint8_t*>(block->pCpu) + 80 * i, cpu);
    std::memset(cpu, 0xA5, 80);
    uint32_t kh = mmGetKMHandle(reinterpret_cast<__SvcAllocation*>(block->Allocation.hAllocation));
    // The last byte of the item is read from the memory the emulated driver holds, at 80 * i + 79,
    // which shows that the returned pointer reaches the allocation itself and not a copy.
    EXPECT_EQ(0xA5, static_cast<uint8_t*>(qvemu::AllocationMemory(kh))[80 * i + 79]);
    EXPECT_EQ(QV_OK, hwmAllocPoolReleaseData_krv(Server(), pool_, b, i, &cpu));
    EXPECT_NE(nullptr, cpu);  // stays mapped
    // The pool has to be destroyed here because pool_ is given a new one below. The setting is
    // changed in between, so the new pool is made under it.
    hwmAllocPoolDestroy_krv(Server(), pool_);

    // Setting 1: mapped around each access.
    Server()->RegOptions.VOGDW_DefaultPoolSettings = 1;
    pool_ = hwmAllocPoolInit_krv(Server(), 4096, 1024);
    ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 72));
    block = static_cast<HWM_ALLOCPOOL_BLOCK_KRV*>(utlArrayListGetAt(pool_->pBlockList, b));
    EXPECT_EQ(nullptr, block->pCpu);
    ASSERT_EQ(QV_OK, hwmAllocPoolGetData_krv(Server(), pool_, b, i, &cpu));
    EXPECT_NE(nullptr, cpu);
    // Under this setting the release ends the mapping, so it also clears the caller's pointer and
    // the block's. A caller has to get the data again before the next access.
    EXPECT_EQ(QV_OK, hwmAllocPoolReleaseData_krv(Server(), pool_, b, i, &cpu));
    EXPECT_EQ(nullptr, cpu);
    EXPECT_EQ(nullptr, block->pCpu);
    // A refused map answers the lock result and no pointer.
    qvemu::FailEscapeStatus(8, 1, 0x80000008u);
    // The expected value comes first, so this asks for a negative result, which is how a failed
    // HRESULT looks.
    EXPECT_GT(0, hwmAllocPoolGetData_krv(Server(), pool_, b, i, &cpu));
    EXPECT_EQ(nullptr, cpu);
}

TEST_F(HwmPools, ABlockWithoutMemoryIsDropped)
{
    pool_ = hwmAllocPoolInit_krv(Server(), 4096, 2);
    ASSERT_NE(nullptr, pool_);
    uint32_t b = 0, i = 0;
    qvemu::FailEscapeStatus(6, 1, 0x80000002u);  // the block's creation
    EXPECT_EQ(QV_E_OUTOFMEMORY, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 71));
    EXPECT_EQ(0u, Blocks());
    // Blocks are mapped as they are created under the default setting, so a refused map makes
    // taking an item fail, and the new block has to be undone.
    qvemu::FailEscapeStatus(8, 1, 0x80000008u);  // the block's map
    EXPECT_EQ(QV_E_OUTOFMEMORY, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 71));
    EXPECT_EQ(0u, Blocks());
    cmFlush(Service(), 0);
    EXPECT_EQ(base_, qvemu::LiveAllocations());  // the mapped-failed block was freed
    // The next item gets a working block.
    ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 71));
    // A block holds two items here, so both fit into one block, and the failed attempts have left
    // no entry in the list.
    ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), pool_, &b, &i, 71));
    EXPECT_EQ(1u, Blocks());
    void* cpu = nullptr;
    EXPECT_EQ(QV_OK, hwmAllocPoolGetData_krv(Server(), pool_, b, i, &cpu));
    EXPECT_NE(nullptr, cpu);
    EXPECT_EQ(QV_E_INVALIDARG, hwmAllocPoolNew_krv(Server(), nullptr, &b, &i, 71));
    // With zero items per block there is no item size to compute, so no pool is made.
    EXPECT_EQ(nullptr, hwmAllocPoolInit_krv(Server(), 4096, 0));
}

}  // namespace
