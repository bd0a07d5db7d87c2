// The initial chip state image and its variable fields, the primitive-class,
// output-merger, per-draw counter and FFC writers, the hardware-slot
// registers with their patch entries, and the hardware-context dump with
// its file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Korvel/Server/hwm_ffc.h"
#include "Korvel/Server/hwm_info.h"
#include "Korvel/Server/hwm_server_fixture.h"
#include "Korvel/Server/mm_adapter.h"
#include "Korvel/Server/mm_slotbase.h"
#include "Korvel/Server/stm_chipstate.h"
#include "Korvel/Server/stm_hwcontext.h"
#include "cm_space.h"
#include "mm_api.h"
#include "qv_kmd_emul.h"
#include "utl_instcache.h"

namespace {

using Words = std::vector<uint32_t>;
namespace fs = std::filesystem;

// The image with every default: client type 0x30000, application id 0, one
// enabled slice. Dwords 33-160 (the 128 registers of block 12) are zeros.
Words DefaultImage()
{
    // Each packet is a header followed by its values. The low 16 bits of the header are a byte
    // address, block * 1024 + register * 4, and the bits from 16 up hold the register count minus
    // one. A leading 0x30 means plain values, and 0x31 means value and mask pairs. So 0x30006640
    // is block 25 register 144 with one value, and 0x307F3000 announces 128 registers from block
    // 12 register 0.
    static const uint32_t head[] = {
        0x30000014u, 0x00000001u, 0x30000000u, 0x00000000u, 0x31000800u, 0x00000001u,
        0x00000003u, 0x3000081Cu, 0xFFFFFFFFu, 0x30006640u, 0x00000006u, 0x31002800u,
        0x10200001u, 0xFFE00FFFu, 0x31002804u, 0x03030303u, 0xFFFFFFFFu, 0x31002808u,
        0x00E00000u, 0x00FFFFFFu, 0x3100280Cu, 0x00000007u, 0x00FFFFFFu, 0x31002810u,
        0x00000007u, 0x00FFFFFFu, 0x31002814u, 0x001FFFF8u, 0x00FFFFFFu, 0x30012818u,
        0x00000000u, 0x00000000u, 0x307F3000u,
    };
    // The first packet here, 0x31003388, is block 12 register 226 with a value and a mask. The
    // longer 0x31071C04 covers eight registers, so eight value and mask pairs follow its header.
    static const uint32_t tail[] = {
        0x31003388u, 0x00000001u, 0x00000001u, 0xD0D02000u, 0x3000349Cu, 0x00000080u,
        0x300034A0u, 0x44020100u, 0x300034A4u, 0x00000000u, 0x300034A8u, 0x00060080u,
        0x31003400u, 0x8401F218u, 0xFFF1FFFFu, 0x31003490u, 0x00000000u, 0xF0000000u,
        0x31003418u, 0x00000000u, 0x000F3FFFu, 0x31003800u, 0x20700000u, 0xFFF80003u,
        0x31003888u, 0x00000000u, 0xF0000000u, 0x31003810u, 0x00000000u, 0x00003FFFu,
        0x31003C00u, 0x00000000u, 0xC0080000u, 0x31004000u, 0x0221C000u, 0xFFFFE000u,
        0x31004010u, 0x00000000u, 0x00000209u, 0x31004030u, 0x00000000u, 0xF0000000u,
        0x31004400u, 0x0021C000u, 0xFFFFE000u, 0x31004440u, 0x00000000u, 0xF0000000u,
        0x31000C00u, 0x00000000u, 0x00000003u, 0x30010D20u, 0x00000000u, 0x00000000u,
        0x31004800u, 0x98000000u, 0xFFE00000u, 0x31004884u, 0x02492490u, 0xFFFFFFF0u,
        0x3100480Cu, 0x00000000u, 0x00003FFFu, 0x31001020u, 0x00000006u, 0x0000027Fu,
        0x30011024u, 0x00000000u, 0x00000000u, 0x31001428u, 0x00000000u, 0x00000007u,
        0x30002040u, 0x00000FFFu, 0x30002044u, 0x00FFF000u, 0x30002048u, 0x0F000000u,
        0x3000204Cu, 0xF0000000u, 0x30012050u, 0x00000000u, 0x00000000u, 0x30012480u,
        0x00000000u, 0x00000000u, 0x31005000u, 0x20700000u, 0xFFF80000u, 0x3100508Cu,
        0x00000000u, 0xF0000000u, 0x31007C00u, 0x00000000u, 0x0C000000u, 0x31005400u,
        0x20700000u, 0xFFF80000u, 0x3100548Cu, 0x00000000u, 0xF0000000u, 0x31005800u,
        0x03028060u, 0x03FFFFFFu, 0x31071C04u, 0x0000001Cu, 0x000700FFu, 0x0000001Cu,
        0x000700FFu, 0x0000001Cu, 0x000700FFu, 0x0000001Cu, 0x000700FFu, 0x0000001Cu,
        0x000700FFu, 0x0000001Cu, 0x000700FFu, 0x0000001Cu, 0x000700FFu, 0x0000001Cu,
        0x000700FFu, 0x31071C4Cu, 0x00000000u, 0xC0000000u, 0x00000000u, 0xC0000000u,
        0x00000000u, 0xC0000000u, 0x00000000u, 0xC0000000u, 0x00000000u, 0xC0000000u,
        0x00000000u, 0xC0000000u, 0x00000000u, 0xC0000000u, 0x00000000u, 0xC0000000u,
    };
    Words w(std::begin(head), std::end(head));
    // The 128 zeros are the payload of the header that ends head, so they must sit directly
    // between the two tables. The total is 33 + 128 + 138 = 299 dwords.
    w.insert(w.end(), 128, 0u);
    w.insert(w.end(), std::begin(tail), std::end(tail));
    return w;
}

// Dword positions of the variable values (the value dword of each packet).
enum : uint32_t {
    // The digits in a name are the block and the register. Position 162, for example, is 33 head
    // dwords, 128 zeros and one header, which makes it the value of 0x31003388. Adding or removing
    // a packet in DefaultImage shifts every position behind it, so these constants must change
    // along with the tables.
    kB0R0 = 3, kB2R0 = 5, kB2R7 = 8, kB25R144 = 10, kB10R0 = 12, kB12R226 = 162,
    kB13R0 = 174, kB14R0 = 183, kB15R0 = 192, kB16R0 = 195, kB16R4 = 198, kB17R0 = 204,
    kB3R0 = 210, kB18R0 = 216, kB4R8 = 225, kB20R0 = 248, kB21R0 = 257, kB22R0 = 263,
};

// A server created over the emulated kernel driver, with engine 0 selected.
class ChipStateTest : public srvtest::ServiceTest {
protected:
    void TearDown() override
    {
        // The frees need a live server, so they run before the base teardown. Without a server
        // only the host-side objects are deleted, which lets a test whose setup failed still clean
        // up.
        for (MM_ALLOCATION_KRV* a : allocations_) {
            if (Server()) mmFree_krv(Server(), a);
            delete a;
        }
        allocations_.clear();
        // The device is detached from the server before the base teardown starts, so it holds no
        // pointer to the server while that runs.
        if (device_) device_->SetServer(nullptr);
        srvtest::ServiceTest::TearDown();
    }

    void Up(qvemu::ChipGen gen = qvemu::ChipGen::TRB2)
    {
        BringUp(gen);
        device_->SetServer(Server());
        ASSERT_EQ(QV_OK, Create());
        // Commands left over from creating the server are flushed and their records cleared, so
        // that later calls to Submissions() see only what the test itself sent. The ASSERT macros
        // in this helper return from the helper alone; the calling test carries on after a
        // failure.
        ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
        qvemu::ClearRecords();
    }

    TIV2Server_krv* S() { return Server(); }

    // The image written into a local buffer.
    Words Image()
    {
        // The fill value makes a dword that the writer skips show up in the comparison. The result
        // ends at the cursor, not at the end of the buffer, so the number of dwords written is
        // checked as well.
        std::vector<uint32_t> buf(STM_INIT_HW_CMD_DWORDS, 0xDEADBEEFu);
        uint32_t* p = buf.data();
        stmInitChipState_krv(S(), &p);
        return Words(buf.data(), p);
    }

    // Reserves words in engine 0's buffer, lets `write` advance the cursor
    // and releases what it wrote.
    void InBuffer(uint32_t words, const std::function<void(uint32_t**)>& write)
    {
        uint32_t* p = nullptr;
        CMARG_GETSPACE gs = {};
        // The count is an upper bound: `write` may use fewer words but must not pass it. The
        // release below reports the real length, taken from how far the cursor moved. Up to 8
        // allocations and 8 patches can be recorded per call.
        gs.NumWords = words;
        gs.NumAllocations = 8;
        gs.NumPatches = 8;
        gs.ppWritePointer = &p;
        ASSERT_EQ(QV_OK, cmGetSpace(Service(), &gs));
        ASSERT_NE(nullptr, p);
        uint32_t* const start = p;
        write(&p);
        CMARG_RELEASESPACE rs = {};
        rs.NumWords = (uint64_t)(p - start);
        ASSERT_EQ(QV_OK, cmReleaseSpace(Service(), &rs));
    }

    // Submits; the words after the buffer header of the last submission.
    Words Submit()
    {
        EXPECT_EQ(QV_OK, cmFlush(Service(), 0));
        std::vector<qvemu::Submission> subs = qvemu::Submissions();
        if (subs.empty()) return {};
        // The submission is kept in last_ because the tests look up its patches, allocations and
        // patched dwords after this call returns. The returned words are the ones from before
        // patching, so an address that is still to be patched appears as the writer left it.
        last_ = subs.back();
        EXPECT_EQ(0u, last_.status) << qvemu::Decode(last_);
        return Words(last_.dwords.begin() + TIV2_CMDBUF_HEADER_WORDS, last_.dwords.end());
    }

    MM_ALLOCATION_KRV* Alloc(uint32_t bytes)
    {
        auto* a = new MM_ALLOCATION_KRV();
        // The object is recorded before the allocation is attempted, so TearDown deletes it even
        // when mmAlloc_krv fails.
        allocations_.push_back(a);
        MMARG_ALLOC_KRV req = {};
        req.Size = bytes;
        req.RequestedPool = MM_POOL_LOCAL;
        req.AllocationUsage = 1;
        req.pTarget = a;
        EXPECT_EQ(QV_OK, mmAlloc_krv(S(), &req));
        return a;
    }
    static __SvcAllocation* Track(const MM_ALLOCATION_KRV* a)
    {
        // hAllocation carries the pointer to the tracking object as an integer, so this is a cast
        // back and not a lookup.
        return reinterpret_cast<__SvcAllocation*>((uintptr_t)a->hAllocation);
    }
    uint32_t Handle(const MM_ALLOCATION_KRV* a) const { return mmGetKMHandle(Track(a)); }
    uint32_t PatchHandle(const qvemu::PatchListEntry& p) const
    {
        // An allocation index outside the submission's list gives handle 0, which makes the
        // comparison in the test fail instead of reading past the vector.
        return p.allocationIndex < last_.allocations.size()
                   ? last_.allocations[p.allocationIndex].handle
                   : 0u;
    }
    // Byte position in the buffer of word i after the header.
    static uint32_t At(uint32_t i) { return (TIV2_CMDBUF_HEADER_WORDS + i) * 4u; }

    qvemu::Submission last_;
    std::vector<MM_ALLOCATION_KRV*> allocations_;
};

class ChipStateOnEachGeneration : public ChipStateTest,
                                  public ::testing::WithParamInterface<qvemu::ChipGen> {};

TEST_P(ChipStateOnEachGeneration, DefaultImageGoesOutExactly)
{
    Up(GetParam());
    // Two sizes are in play: the calculated one is what a caller reserves, while
    // STM_CHIPSTATE_DWORDS is what the writer really emits. The test reserves the first and checks
    // the cursor against the second.
    EXPECT_EQ(STM_INIT_HW_CMD_DWORDS, stmCalcInitHardwareCmdSize_krv(S()));
    InBuffer(stmCalcInitHardwareCmdSize_krv(S()), [&](uint32_t** c) {
        uint32_t* start = *c;
        stmInitChipState_krv(S(), c);
        EXPECT_EQ(STM_CHIPSTATE_DWORDS, (uint32_t)(*c - start));
    });
    const Words sent = Submit();
    const Words golden = DefaultImage();
    ASSERT_EQ(STM_CHIPSTATE_DWORDS, golden.size());
    EXPECT_EQ(golden, sent) << qvemu::Decode(last_);
    // The default image contains no allocation addresses, so nothing in it may ask for a patch.
    EXPECT_TRUE(last_.patches.empty());
    // The client mode stays 0 for the video client; the register image
    // keeps bits 3, 15 and 16 of block 13 register 0 as written.
    EXPECT_EQ(0u, S()->ClientModeBits);
    // 0x00018008 is bits 3, 15 and 16. All three are set in 0x8401F218, the value the default
    // image writes to that register.
    EXPECT_EQ(0x00018008u, S()->RegImage[0]);
    EXPECT_EQ(S()->RegImage[0], S()->Block13Reg0Shadow);
}

INSTANTIATE_TEST_SUITE_P(Generations, ChipStateOnEachGeneration,
                         ::testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1),
                         [](const ::testing::TestParamInfo<qvemu::ChipGen>& info) {
                             // Test names need a distinct suffix for each parameter, made only of
                             // letters, digits and underscores.
                             return info.param == qvemu::ChipGen::TRB2 ? "TRB2" : "TRB1";
                         });

TEST_F(ChipStateTest, VariableFieldsFollowClientApplicationSlicesAndOptions)
{
    Up();
    struct Case {
        const char* name;
        std::function<void(TIV2Server_krv*)> set;
        std::vector<std::pair<uint32_t, uint32_t>> changed;  // dword, value
        uint32_t modeBits;
    };
    // Each case changes the server through `set` and lists only the dwords that then differ from
    // DefaultImage(); the rest of the image is compared too, so an unexpected side effect on
    // another register fails the case. The final number is the ClientModeBits value expected after
    // the write. In the slice mask case 0xFFFFFFFE leaves bit 0 clear, so the result equals that
    // of an empty mask.
    const std::vector<Case> cases = {
        {"defaults", [](TIV2Server_krv*) {}, {}, 0},
        {"no enabled slice",
         [](TIV2Server_krv* s) { s->RegOptions.VOGDW_SliceEnableMask = 0; },
         {{kB25R144, 7}, {kB10R0, 0x10200000u}, {kB4R8, 7}},
         0},
        {"slice mask beyond the chip's one slice",
         [](TIV2Server_krv* s) { s->RegOptions.VOGDW_SliceEnableMask = 0xFFFFFFFEu; },
         {{kB25R144, 7}, {kB10R0, 0x10200000u}, {kB4R8, 7}},
         0},
        {"application 70 ignores the thread options",
         [](TIV2Server_krv* s) {
             // The value 99 would show in the thread fields if it were used. Here block 18
             // register 0 becomes 0x92000000, whose 7-bit field from bit 21 holds 16, and block 16
             // register 0 keeps its default.
             s->pPatch->appId = 70;
             s->RegOptions.VOGDW_SsMaxThreads = 99;
             s->RegOptions.VOGDW_PsMaxThreads = 99;
         },
         {{kB13R0, 0x8101F218u}, {kB14R0, 0x08700000u}, {kB18R0, 0x92000000u},
          {kB20R0, 0x08700000u}, {kB21R0, 0x08700000u}},
         0},
        {"application 68 sets bit 3 of the filter word",
         [](TIV2Server_krv* s) { s->pPatch->appId = 68; }, {{kB22R0, 0x03028068u}}, 0},
        {"client 0xA0000 with sub-version 12",
         [](TIV2Server_krv* s) {
             s->ClientType = TIV2_CLIENT_TYPE_A0000;
             s->ClientSubVersion = 12;
         },
         {{kB12R226, 0}, {kB18R0, 0x88000000u}},
         0},
        {"client 0xA0000 with another sub-version",
         [](TIV2Server_krv* s) {
             // Sub-version 12 leaves the mode bits at 0, while 11 sets bit 0. The mode value also
             // goes into block 3 register 0, which is why the two cases differ in that one dword.
             s->ClientType = TIV2_CLIENT_TYPE_A0000;
             s->ClientSubVersion = 11;
         },
         {{kB12R226, 0}, {kB18R0, 0x88000000u}, {kB3R0, 1}},
         1},
        {"OpenGL-style client",
         [](TIV2Server_krv* s) { s->ClientType = TIV2_CLIENT_TYPE_OGL; },
         {{kB2R0, 0}, {kB2R7, 0}, {kB12R226, 0}, {kB15R0, 0x00080000u}, {kB16R4, 0x200u},
          {kB3R0, 3}, {kB18R0, 0x88000000u}},
         3},
        {"client 0x90001",
         [](TIV2Server_krv* s) { s->ClientType = TIV2_CLIENT_TYPE_90001; },
         {{kB2R0, 0}, {kB16R4, 0x8u}, {kB3R0, 2}},
         2},
        {"video client keeps earlier mode bits",
         [](TIV2Server_krv* s) { s->ClientModeBits = 2; }, {{kB3R0, 2}}, 2},
        {"counter mode 0x35",
         [](TIV2Server_krv* s) { s->RegOptions.VOGDW_ILACounterMode = 0x35; },
         {{kB0R0, 6}, {kB13R0, 0x8401F2B8u}},
         0},
        {"anti-lock time-out 2 (bit 0 clear)",
         [](TIV2Server_krv* s) { s->RegOptions.VOGDW_AntiLockTimeOut = 2; },
         {{kB13R0, 0x84017218u}},
         0},
        {"kick-off and drain off",
         [](TIV2Server_krv* s) {
             // Going from 0x8401F218 to 0x8400F210 clears bits 16 and 3. The time-out case above
             // clears bit 15 instead, so between them the cases cover the three bits that the
             // register image tracks.
             s->RegOptions.VOGDW_AntiLockForceKickoff = 0;
             s->RegOptions.VOGDW_AutoDrain = 0;
         },
         {{kB13R0, 0x8400F210u}},
         0},
        {"thread options keep their low 7 bits",
         [](TIV2Server_krv* s) {
             // 0x81 is reduced to 1 and lands at bit 17: 0x0201C000 + (1 << 17) = 0x0203C000. 0x7F
             // fills the same field of block 17, 0x0001C000 + (0x7F << 17) = 0x00FFC000. 0xFF is
             // reduced to 0x7F at bit 21, 0x90000000 + (0x7F << 21) = 0x9FE00000.
             s->RegOptions.VOGDW_SsMaxThreads = 0x81;
             s->RegOptions.VOGDW_AsMaxThreads = 0x7F;
             s->RegOptions.VOGDW_PsMaxThreads = 0xFF;
         },
         {{kB16R0, 0x0203C000u}, {kB17R0, 0x00FFC000u}, {kB18R0, 0x9FE00000u}},
         0},
        {"depth level 1 at the end of the pipe",
         [](TIV2Server_krv* s) { s->RegOptions.VOGDW_ZL1EndPipe = 3; }, {{kB4R8, 0x206u}}, 0},
        {"anisotropic-filter options",
         [](TIV2Server_krv* s) {
             TIV2_REGISTRYOPTIONS_KRV& o = s->RegOptions;
             o.VOGDW_AF_TRI_Ratio_Quality_Level = 0x13;  // 3
             o.VOGDW_AF_TRI_Angle_Quality_Level = 5;
             o.VOGDW_Enable_AF_TRI_Angle_Opt = 0;
             o.VOGDW_Enable_AF_TRI_Odd_Opt = 0;
             o.VOGDW_AF_BL_Ratio_Quality_Level = 1;
             o.VOGDW_AF_BL_ANGLE_Quality_Level = 15;
             o.VOGDW_Enable_AF_BL_Angle_Opt = 0;
             o.VOGDW_Enable_AF_BL_Odd_Opt = 0;
             o.VOGDW_Enable_AF_BL_Ratio_Opt = 1;
             o.VOGDW_Enable_AF_TRI_Ratio_Opt = 1;
         },
         {{kB22R0, 0x00FC7530u}},
         0},
    };

    // The cases share one server, so the options, client type and sub-version are saved once and
    // restored before each case. Mode bits and application id are reset to 0 in the loop; without
    // that, the case that starts from mode bits 2 would leak into the ones after it.
    const TIV2_REGISTRYOPTIONS_KRV savedOptions = S()->RegOptions;
    const uint32_t savedType = S()->ClientType, savedSub = S()->ClientSubVersion;
    for (const Case& c : cases) {
        S()->RegOptions = savedOptions;
        S()->ClientType = savedType;
        S()->ClientSubVersion = savedSub;
        S()->ClientModeBits = 0;
        S()->pPatch->appId = 0;
        c.set(S());
        Words expected = DefaultImage();
        for (const auto& ch : c.changed) expected[ch.first] = ch.second;
        // The streamed message, with its second Image() call, is evaluated only on failure. In a
        // passing case the image is written once, and the mode bits checked next come from that
        // single run.
        EXPECT_EQ(expected, Image()) << c.name << "\n" << qvemu::DecodeWords(Image());
        EXPECT_EQ(c.modeBits, S()->ClientModeBits) << c.name;
    }
    S()->pPatch->appId = 0;
}

TEST_F(ChipStateTest, RegisterImageKeepsOnlyTheSelectedBits)
{
    Up();
    EXPECT_EQ(TIV2_REGIMAGE1_INIT, S()->RegImage[1]);
    // Bit 10 is selected and written 0; bits 28-31 are not selected.
    S()->RegImage[0] = 0xF0000400u;
    Image();
    // Starting from 0xF0000400, bit 10 is cleared, bits 3, 15 and 16 are set and the top four bits
    // survive: 0xF0000000 | 0x00018008.
    EXPECT_EQ(0xF0018008u, S()->RegImage[0]);
    // The second write starts from the result of the first, so it shows that bits 3 and 16 are
    // really cleared again and not merely left unset. Bit 15 stays, as the time-out option is
    // untouched.
    S()->RegOptions.VOGDW_AntiLockForceKickoff = 0;
    S()->RegOptions.VOGDW_AutoDrain = 0;
    Image();
    EXPECT_EQ(0xF0008000u, S()->RegImage[0]);
}

TEST(ChipStateArguments, NullServerOrCursorWritesNothing)
{
    uint32_t buf[4] = {1, 2, 3, 4};
    uint32_t* p = buf;
    stmInitChipState_krv(nullptr, &p);
    EXPECT_EQ(buf, p);
    uint32_t* none = nullptr;
    // A zeroed block is enough here, because the writer has to return before it uses any server
    // state when the cursor is missing. Both forms of a missing cursor are tried: a pointer to
    // null and a null pointer.
    TIV2Server_krv* s = static_cast<TIV2Server_krv*>(std::calloc(1, sizeof(TIV2Server_krv)));
    stmInitChipState_krv(s, &none);
    stmInitChipState_krv(s, nullptr);
    EXPECT_EQ(nullptr, none);
    std::free(s);
    EXPECT_EQ(1u, buf[0]);
}

TEST(SurfaceModeTable, SizedToTheFormatTable)
{
    // The table is indexed by hardware format, so it must have exactly one entry per format. A
    // format added without a table entry fails here.
    EXPECT_EQ(HW_FORMAT_COUNT, sizeof(__SurfFmtModeTable) / sizeof(__SurfFmtModeTable[0]));
    const struct {
        uint32_t format, mode;
    } spots[] = {{0, 0}, {3, 4}, {4, 2}, {12, 5}, {14, 3}, {28, 1}, {50, 5}, {52, 3},
                 {100, 0}, {104, 2}, {120, 0}, {126, 1}, {127, 0}, {128, 0}, {135, 0}};
    for (const auto& s : spots) EXPECT_EQ(s.mode, __SurfFmtModeTable[s.format]) << s.format;
    // The spot values pin down single entries; this sweep bounds the whole table, as 5 is the
    // largest mode in use.
    for (uint32_t f = 0; f < HW_FORMAT_COUNT; ++f) EXPECT_LE(__SurfFmtModeTable[f], 5u) << f;
}

// ---- Small writers ----------------------------------------------------------

class SmallWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These writers work on a zeroed server structure without the emulated driver, so the
        // options start out as 0 and nothing is submitted. The memory comes from calloc, so the
        // deleter has to release it with free and not with delete.
        server_.reset(static_cast<TIV2Server_krv*>(std::calloc(1, sizeof(TIV2Server_krv))));
    }
    TIV2Server_krv* S() { return server_.get(); }
    std::unique_ptr<TIV2Server_krv, srvtest::FreeDeleter> server_;
};

TEST_F(SmallWriters, PrimitiveClassTemplates)
{
    // The commands are prepared once, before the first class is set, and serve all three classes
    // in the loop. Each class takes 8 words: a plain write to block 16 register 3, then masked
    // writes to block 17 register 9 and block 3 register 2.
    stmInitPrimitiveClassCmd_krv(S());
    const Words expected[3] = {
        {0x3000400Cu, 1, 0x31004424u, 1, 3, 0x31000C08u, 0x00, 0x23},
        {0x3000400Cu, 2, 0x31004424u, 2, 3, 0x31000C08u, 0x01, 0x23},
        {0x3000400Cu, 3, 0x31004424u, 3, 3, 0x31000C08u, 0x22, 0x23},
    };
    for (uint32_t cls = 1; cls <= 3; ++cls) {
        uint32_t buf[16] = {};
        uint32_t* p = buf;
        ASSERT_EQ(QV_OK, stmSetPrimitiveClass_krv(S(), cls, &p));
        EXPECT_EQ(expected[cls - 1], Words(buf, p)) << cls;
        EXPECT_EQ(cls, S()->CurrentPrimClass);
    }
    // Class 4 writes nothing and keeps the current class; others are refused.
    uint32_t buf[16] = {};
    uint32_t* p = buf;
    EXPECT_EQ(QV_OK, stmSetPrimitiveClass_krv(S(), 4, &p));
    EXPECT_EQ(buf, p);
    EXPECT_EQ(3u, S()->CurrentPrimClass);
    for (uint32_t bad : {0u, 5u, 0xFFFFFFFFu}) {
        // A refused class must leave the cursor where it was, so the caller can go on writing from
        // the same position.
        EXPECT_EQ(QV_E_INVALIDARG, stmSetPrimitiveClass_krv(S(), bad, &p)) << bad;
        EXPECT_EQ(buf, p);
    }
    EXPECT_EQ(QV_E_INVALIDARG, stmSetPrimitiveClass_krv(S(), 1, nullptr));
}

TEST_F(SmallWriters, OutputMergerStateKeepsTheCallersWords)
{
    STM_OM_STATE_KRV om;
    // The pattern tells words that the initializer leaves alone from words it sets to zero.
    std::memset(&om, 0xAB, sizeof om);
    stmInitOmState_krv(S(), &om);
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(0xABABABABu, om.Word[i]) << i;
    for (uint32_t i = 11; i <= 18; ++i) EXPECT_EQ(0x1Cu, om.Word[i]) << i;
    // Only bit 7 of the word is cleared, 0xAB becoming 0x2B in the low byte, so the initializer
    // reads this word and changes it rather than overwriting it.
    EXPECT_EQ(0xABABAB2Bu, om.Word[19]);
    // The packets form two pairs that switch a single bit through its mask: bit 1 of block 5
    // register 11 is cleared and then set, and bit 3 of block 4 register 1 is set and then
    // cleared.
    const uint32_t want[4][3] = {{0x3100142Cu, 0, 2}, {0x3100142Cu, 2, 2},
                                 {0x31001004u, 8, 8}, {0x31001004u, 0, 8}};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(want[k][0], om.Packet[k].Header) << k;
        EXPECT_EQ(want[k][1], om.Packet[k].Value) << k;
        EXPECT_EQ(want[k][2], om.Packet[k].Mask) << k;
    }
}

TEST_F(SmallWriters, PerDrawCounterOnlyWithItsOption)
{
    uint32_t buf[16] = {};
    uint32_t* p = buf;
    // With the option off the call still succeeds, but neither the cursor nor the counter moves.
    EXPECT_EQ(QV_OK, stmSendPerDrawCounter_krv(S(), 0, &p));
    EXPECT_EQ(buf, p);
    EXPECT_EQ(0u, S()->PerDrawCounter[0]);

    S()->RegOptions.VOGDW_SendPerDrawCounter = 1;
    S()->PerDrawCounter[0] = 41;
    // A value above 32 bits shows that the packet's third word carries only the low half, 7, while
    // the increment works on the full 64-bit counter and gives 0x100000008.
    S()->PerDrawCounter[3] = 0x100000007ull;
    ASSERT_EQ(QV_OK, stmSendPerDrawCounter_krv(S(), 0, &p));
    ASSERT_EQ(QV_OK, stmSendPerDrawCounter_krv(S(), 0, &p));
    ASSERT_EQ(QV_OK, stmSendPerDrawCounter_krv(S(), 3, &p));
    // The value is sent before it is incremented: two calls on counter 0 emit 41 and 42 and leave
    // 43 behind.
    EXPECT_EQ((Words{0x6C001C01u, 0, 41, 0, 0x6C001C01u, 0, 42, 0, 0x6C001C01u, 8, 7,
                     0xFFFFFFFFu}),
              Words(buf, p));
    EXPECT_EQ(43u, S()->PerDrawCounter[0]);
    EXPECT_EQ(0x100000008ull, S()->PerDrawCounter[3]);
    EXPECT_EQ(QV_E_INVALIDARG, stmSendPerDrawCounter_krv(S(), STM_PERDRAW_COUNTERS, &p));
    EXPECT_EQ(QV_E_INVALIDARG, stmSendPerDrawCounter_krv(S(), 0, nullptr));
}

TEST_F(SmallWriters, FfcRowFromDepthStencilAndOutputMergerState)
{
    void* cache = utlCreateInstanceCache(sizeof(STM_ZLX_INSTANCE_KRV), 8, 16, 4, 0);
    ASSERT_NE(nullptr, cache);
    uint64_t key = 0x1234;
    uint32_t index = 0;
    ASSERT_EQ(UTL_INSTANCE_CREATED, utlLookupInstance(cache, &key, &index));
    // The reference is given back at once, yet the instance can still be fetched by its index, and
    // the test changes its status in place through that pointer.
    utlReleaseInstance(cache, index);
    auto* inst = static_cast<STM_ZLX_INSTANCE_KRV*>(utlGetInstance(cache, index));
    ASSERT_NE(nullptr, inst);

    struct Case {
        // The row is a sum of four conditions: the output-merger byte gives 1, status bit 0x40
        // gives 2, status bit 0x80 gives 4, and a clear bit 0x20 in word 0 gives 8. In the last
        // case status 0xFF adds 2 + 4 and word 0 of 0xDF lacks bit 0x20, which adds 8, so the row
        // is 14. Status 0x13F has neither status bit and gives 0.
        uint32_t omByte4, status, word0, row;
    } cases[] = {
        {0, 0x00, 0x20, 0},  {1, 0x00, 0x20, 1},  {0, 0x40, 0x20, 2},   {0, 0x80, 0x20, 4},
        {0, 0x00, 0x00, 8},  {7, 0xC0, 0x00, 15}, {0, 0x13F, 0x20, 0},  {0, 0xFF, 0xDF, 14},
    };
    for (const Case& c : cases) {
        STM_OM_STATE_KRV om = {};
        om.Word[1] = c.omByte4 | 0xFFFFFF00u;  // only byte 4 counts
        inst->Status = (STM_ZLX_STATUS_KRV)c.status;
        STM_ZLX_STATE_KRV z = {c.word0, cache, index};
        EXPECT_EQ(c.row, stmCalcFfcRow_krv(&z, &om)) << c.omByte4 << "/" << c.status;
    }
    // An instance that is not in the cache reads as status 0.
    STM_OM_STATE_KRV om = {};
    STM_ZLX_STATE_KRV missing = {0x20, cache, 999};
    EXPECT_EQ(0u, stmCalcFfcRow_krv(&missing, &om));

    // The update writes the chosen row's split.
    hwmCreate_krv(S(), nullptr);
    // The update needs the hardware information and the command templates set up first; the row
    // calculation above works without them.
    hwmInitCmdTemplates_krv(&S()->Cmd);
    // Status 0x40 gives 2 and the output-merger byte gives 1, so row 3 of the table is expected.
    inst->Status = 0x40;
    STM_ZLX_STATE_KRV z = {0x20, cache, index};
    om.Word[1] = 1;
    uint32_t buf[64] = {};
    uint32_t* p = buf;
    ASSERT_EQ(QV_OK, stmUpdateFfcConfig_krv(S(), &z, &om, &p));
    // The register writes are looked for at the end of the output, since other words may precede
    // them. This check has to stop the test, because the negative indices below would otherwise
    // reach in front of the buffer.
    ASSERT_GE(p - buf, 8);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(0x30002040u + 4 * i, p[-8 + 2 * (int)i]) << i;
        EXPECT_EQ(g_FcTable[3][i], p[-7 + 2 * (int)i]) << i;
    }
    EXPECT_EQ(QV_E_INVALIDARG, stmUpdateFfcConfig_krv(S(), nullptr, &om, &p));
    hwmReleaseInfo_krv(S());
    utlDestroyInstanceCache(cache);
}

// ---- Hardware-slot registers -----------------------------------------------

class SlotRegisters : public ChipStateTest {
protected:
    void SetUp() override
    {
        ChipStateTest::SetUp();
        Up();
        states_ = cmGetAllocationState(Service(), 0);
        ASSERT_NE(nullptr, states_);
    }
    void TearDown() override
    {
        // The table entries point at allocations that the base teardown frees, so they are emptied
        // first. The table itself comes from the service and is not freed here.
        if (states_)
            for (uint32_t i = 0; i < 4; ++i) states_[Slot(i)] = TIV2_AllocationState{};
        ChipStateTest::TearDown();
    }
    static constexpr MM_DRIVERID_KRV kClass = 49;
    static constexpr uint32_t kFirst = 2;
    // Table index of entry i (0-based) of the request.
    static uint32_t Slot(uint32_t i) { return SlotBase[kClass] + kFirst + i; }

    TIV2_AllocationState* states_ = nullptr;
};

TEST_F(SlotRegisters, TrailingEmptySlotsAreDroppedAndEachAllocationPatched)
{
    MM_ALLOCATION_KRV* a = Alloc(4096);
    MM_ALLOCATION_KRV* b = Alloc(4096);
    states_[Slot(0)] = {Track(a), 0x40, 0};
    states_[Slot(1)] = {Track(b), 0, 0};
    // Four registers are requested but only the first two slots are held, so the packet shrinks to
    // a header and two values. In 0x30016424 the 1 at bit 16 means two registers, starting at
    // block 25 register 9.
    InBuffer(8, [&](uint32_t** c) {
        uint32_t* start = *c;
        *c = stmProgramAllocation_krv(S(), states_, *c, 25, 9, kClass, kFirst, 4,
                                      CM_ADDALLOCATION_FLAG_WRITE);
        EXPECT_EQ(3, *c - start);
    });
    EXPECT_EQ((Words{0x30016424u, 0, 0}), Submit());
    ASSERT_EQ(2u, last_.patches.size()) << qvemu::Decode(last_);
    const MM_ALLOCATION_KRV* want[2] = {a, b};
    const uint32_t offsets[2] = {0x40, 0};
    for (uint32_t i = 0; i < 2; ++i) {
        const qvemu::PatchListEntry& p = last_.patches[i];
        EXPECT_EQ(Handle(want[i]), PatchHandle(p)) << i;
        EXPECT_EQ(kClass, p.typeWord) << i;
        EXPECT_EQ(Slot(i), p.slotId) << i;
        EXPECT_EQ(offsets[i], p.allocationOffset) << i;
        EXPECT_EQ(At(1 + i), p.patchOffset) << i;
        EXPECT_EQ(1u, last_.allocations[p.allocationIndex].flags & 1u) << i;
        // The buffer itself holds 0 for both addresses. After patching, each word is the low 32
        // bits of the allocation's address plus the slot's offset.
        EXPECT_EQ((uint32_t)(qvemu::AllocationGpuAddress(Handle(want[i])) + offsets[i]),
                  last_.patchedDwords[TIV2_CMDBUF_HEADER_WORDS + 1 + i])
            << i;
    }
}

TEST_F(SlotRegisters, GapsReservedAddressesAndEmptyTables)
{
    MM_ALLOCATION_KRV* a = Alloc(4096);
    MM_ALLOCATION_KRV* b = Alloc(4096);
    // Nothing held: nothing written, the cursor comes back unchanged.
    uint32_t buf[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(buf, stmProgramAllocation_krv(S(), states_, buf, 25, 9, kClass, kFirst, 4, 0));
    EXPECT_EQ(7u, buf[0]);
    EXPECT_EQ(7u, buf[1]);

    // Entries 1 and 3 held; entry 1's allocation has a reserved address.
    states_[Slot(0)] = {Track(a), 0x10, 0};
    states_[Slot(2)] = {Track(b), 0x20, 0};
    // The reserved address is set by hand for this one call and removed again before the
    // submission, so the flush and the later free see the allocation as it was created.
    Track(a)->PoolPhysAddress = 0x40000000u;
    InBuffer(8, [&](uint32_t** c) {
        *c = stmProgramAllocation_krv(S(), states_, *c, 25, 0x109, kClass, kFirst, 4, 0);
    });
    Track(a)->PoolPhysAddress = 0;
    // Three registers are written, since the last held slot is the third. The first holds
    // 0x40000000 + 0x10 directly and needs no patch, the empty second slot becomes 0, and the
    // third waits for its patch. Register 0x109 gives the same address as register 9, so its
    // higher bits do not reach the header.
    EXPECT_EQ((Words{0x30026424u, 0x40000010u, 0, 0}), Submit());
    ASSERT_EQ(1u, last_.patches.size()) << qvemu::Decode(last_);
    EXPECT_EQ(Handle(b), PatchHandle(last_.patches[0]));
    EXPECT_EQ(Slot(2), last_.patches[0].slotId);
    EXPECT_EQ(0x20u, last_.patches[0].allocationOffset);
    EXPECT_EQ(At(3), last_.patches[0].patchOffset);
    EXPECT_EQ(0u, last_.allocations[last_.patches[0].allocationIndex].flags & 1u);

    // Requests outside the slot table or of no registers are refused.
    const uint32_t total = SlotBase[MM_DRIVERID_LAST];
    EXPECT_EQ(buf, stmProgramAllocation_krv(S(), states_, buf, 25, 0, kClass,
                                            total - SlotBase[kClass], 1, 0));
    EXPECT_EQ(buf, stmProgramAllocation_krv(S(), states_, buf, 25, 0, kClass, kFirst, 0, 0));
    EXPECT_EQ(buf, stmProgramAllocation_krv(S(), states_, buf, 64, 0, kClass, kFirst, 1, 0));
    EXPECT_EQ(buf, stmProgramAllocation_krv(S(), states_, buf, 25, 0, 96, 0, 1, 0));
    EXPECT_EQ(nullptr, stmProgramAllocation_krv(S(), states_, nullptr, 25, 0, kClass, 0, 1, 0));
    EXPECT_EQ(7u, buf[0]);
}

// ---- Hardware-context dump --------------------------------------------------

class HwContextDump : public ChipStateTest {
protected:
    void SetUp() override
    {
        ChipStateTest::SetUp();
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qv-hwctx-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy
        // of the template. An empty TMPDIR counts as unset.
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        ASSERT_NE(nullptr, mkdtemp(name.data()));
        dir_ = name.data();
        Up();
        // The directory option is given with its trailing slash. It is set after Up(), because the
        // server that holds the options does not exist earlier.
        std::snprintf(S()->RegOptions.DumpDirectory, sizeof(S()->RegOptions.DumpDirectory),
                      "%s/", dir_.c_str());
        context_ = Alloc(5440);
        Fill(context_, 5440);
    }
    void TearDown() override
    {
        // The server goes down before its directory is removed. The error-code form of remove_all
        // does not throw, and an empty name means that the directory was never created.
        ChipStateTest::TearDown();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    void Fill(MM_ALLOCATION_KRV* a, uint32_t bytes)
    {
        void* cpu = nullptr;
        ASSERT_EQ(QV_OK, mmLockAllocation_krv(S(), a, 0, &cpu));
        auto* b = static_cast<uint8_t*>(cpu);
        // The step 7 is odd, so the pattern runs through all 256 byte values before it repeats,
        // and a shifted or cut copy shows up. content_ keeps only the first
        // STM_HWCONTEXT_DUMP_BYTES bytes, the part expected in the file, so `bytes` must be at
        // least that large.
        for (uint32_t i = 0; i < bytes; ++i) b[i] = (uint8_t)(i * 7 + 3);
        content_.assign(b, b + STM_HWCONTEXT_DUMP_BYTES);
        mmUnlockAllocation_krv(S(), a);
    }
    std::string Private() const
    {
        return dir_ + "/qv-dump-" + std::to_string((unsigned)geteuid()) + "/";
    }
    static std::vector<uint8_t> Read(const std::string& path)
    {
        // A file that cannot be opened reads as empty, so a missing dump fails the comparison with
        // content_.
        std::ifstream f(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

    std::string dir_;
    MM_ALLOCATION_KRV* context_ = nullptr;
    std::vector<uint8_t> content_;
};

TEST_F(HwContextDump, ContextSaveOnlyWithItsOption)
{
    InBuffer(4, [&](uint32_t** c) {
        uint32_t* start = *c;
        EXPECT_EQ(QV_OK, stmDumpHardwareContext_krv(S(), context_, c));
        EXPECT_EQ(start, *c);
    });
    S()->RegOptions.VOGDW_DumpChipImagePerDraw = 1;
    // An allocation object that was never allocated counts as nothing to do, not as an error, so
    // the call returns QV_OK without writing.
    MM_ALLOCATION_KRV none = {};
    InBuffer(4, [&](uint32_t** c) {
        uint32_t* start = *c;
        EXPECT_EQ(QV_OK, stmDumpHardwareContext_krv(S(), &none, c));  // no allocation
        EXPECT_EQ(start, *c);
        EXPECT_EQ(QV_OK, stmDumpHardwareContext_krv(S(), context_, c));
        EXPECT_EQ(2, *c - start);
    });
    // The second word already holds the context's address, and it still gets a patch entry so that
    // the address can be corrected at submission. The entry is marked as a write, since the
    // context is the destination.
    EXPECT_EQ((Words{0xE14011E0u, context_->GpuAddress}), Submit());
    ASSERT_EQ(1u, last_.patches.size());
    const qvemu::PatchListEntry& p = last_.patches[0];
    EXPECT_EQ(Handle(context_), PatchHandle(p));
    EXPECT_EQ(MM_DRIVERID_HW_CONTEXT, p.typeWord);
    EXPECT_EQ(SlotBase[MM_DRIVERID_HW_CONTEXT], p.slotId);
    EXPECT_EQ(0u, p.allocationOffset);
    EXPECT_EQ(At(1), p.patchOffset);
    EXPECT_EQ(1u, last_.allocations[p.allocationIndex].flags & 1u);
    EXPECT_EQ(QV_E_INVALIDARG, stmDumpHardwareContext_krv(S(), context_, nullptr));
}

TEST_F(HwContextDump, FileIsOffByDefault)
{
    EXPECT_EQ(QV_OK, stmSaveContextBufferToFile_krv(S(), context_));
    EXPECT_TRUE(fs::is_empty(dir_));
    EXPECT_EQ(0u, S()->HwContextDumpCounter);
}

TEST_F(HwContextDump, FilesGoOnlyIntoThePrivateDirectory)
{
    S()->RegOptions.VOGDW_DumpChipImagePerDraw = 1;
    ASSERT_EQ(QV_OK, stmSaveContextBufferToFile_krv(S(), context_));
    ASSERT_EQ(QV_OK, stmSaveContextBufferToFile_krv(S(), context_));
    // On this platform the backslash is an ordinary character, so "DUMP\DRAW0000.IMG" is one file
    // name inside the private directory and not a subdirectory.
    const std::string first = Private() + "DUMP\\DRAW0000.IMG";
    EXPECT_EQ(content_, Read(first));
    EXPECT_EQ(content_, Read(Private() + "DUMP\\DRAW0001.IMG"));
    struct stat st = {};
    ASSERT_EQ(0, stat(first.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    ASSERT_EQ(0, stat(Private().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    // Nothing but the private directory appears in the base directory.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        ++entries;
        EXPECT_EQ(Private(), e.path().string() + "/");
    }
    EXPECT_EQ(1u, entries);

    // A link planted at the next name is not followed.
    const std::string victim = dir_ + "/victim";
    { std::ofstream(victim) << "keep"; }
    ASSERT_EQ(0, symlink(victim.c_str(), (Private() + "DUMP\\DRAW0002.IMG").c_str()));
    EXPECT_EQ(QV_E_RETRY, stmSaveContextBufferToFile_krv(S(), context_));
    EXPECT_EQ(std::vector<uint8_t>({'k', 'e', 'e', 'p'}), Read(victim));
    // The refused third attempt still uses up its number, so the next dump moves on to a new name
    // instead of failing on the same one again.
    EXPECT_EQ(3u, S()->HwContextDumpCounter);
}

TEST_F(HwContextDump, RefusedAllocationsAndDirectories)
{
    S()->RegOptions.VOGDW_DumpChipImagePerDraw = 1;
    MM_ALLOCATION_KRV* small = Alloc(1024);
    EXPECT_EQ(QV_E_INVALIDARG, stmSaveContextBufferToFile_krv(S(), small));
    MM_ALLOCATION_KRV none = {};
    EXPECT_EQ(QV_E_INVALIDARG, stmSaveContextBufferToFile_krv(S(), &none));
    EXPECT_EQ(QV_E_INVALIDARG, stmSaveContextBufferToFile_krv(nullptr, context_));
    // This check has to come before the directory and the link below are created, as both of them
    // live in dir_.
    EXPECT_TRUE(fs::is_empty(dir_));

    // A private directory that is a link is refused; nothing is written.
    const std::string elsewhere = dir_ + "/elsewhere";
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    const std::string link = Private();
    // Private() ends in a slash, which is cut off because the link needs the bare name.
    ASSERT_EQ(0, symlink(elsewhere.c_str(), link.substr(0, link.size() - 1).c_str()));
    EXPECT_EQ(QV_E_RETRY, stmSaveContextBufferToFile_krv(S(), context_));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
