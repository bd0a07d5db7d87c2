// The VPP blit dispatch and kick-off on the emulated GPU: the command block of
// each generation word for word against the chain of the test-side set-up,
// its patch list, the fences after it, the engine selection given back, a
// mixer-style NV12 to A8R8G8B8 picture read back, a TRB2 two-pass blit, the
// pre-check's intermediate sizes and the refusals of slot 43.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/rm_blt.h"
#include "Korvel/Server/rm_create.h"
#include "Korvel/Server/rm_resolve.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_vpp_blt_arg.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_blt.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_kickoff.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_memman.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "Korvel/Server/vpm/vpp/vpm9_blt_arg.h"
#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "chip_device_fixture.h"
#include "vpp_blt_fixture.h"
#include "emulation/vpp/vpp_chain.h"
#include "os_mem.h"

namespace {

using namespace vppblttest;

struct MixerCase {
    qvemu::ChipGen gen;
    bool bars;
};

class MixerThroughDispatch : public VppBlt, public ::testing::WithParamInterface<MixerCase> {};

// The block of the dispatch is the test-side chain's block word for word,
// with the source and destination patches, and the engine's job puts the
// expected colours into the linear 32-bit destination.
TEST_P(MixerThroughDispatch, GoldenBlockPatchesAndPixels)
{
    const MixerCase& c = GetParam();
    Up(c.gen);
    RM_RESOURCE_KRV* src = Surface(120, 720, 480);
    RM_RESOURCE_KRV* dst = Surface(80, 720, 480);
    PaintNv12(src, c.bars, false);
    VPM9_BLT_ARG_KRV a = Request(src, dst);
    cmSetGPUSelection(Service(), 4u);
    VppSubmissions();
    ASSERT_EQ(QV_OK, vpm9_Blt_krv(Server(), &a));
    EXPECT_EQ(4u, cmGetGPUSelection(Service()));
    cmSetGPUSelection(Service(), 1u);

    std::vector<uint32_t> golden;
    uint32_t dstOffset = 0;
    const uint32_t sh = Handle(rmSubResAllocation(src, 0)), dh = Handle(rmSubResAllocation(dst, 0));
    if (c.gen == qvemu::ChipGen::TRB2) {
        vpptest::Trb2Blit b;
        b.info.pSrcResource = src, b.info.pSclDstResource = dst;
        b.info.SrcRect = a.SrcRect, b.info.DstRect = a.DstRect;
        b.info.SrcColorSpace = a.SrcColorSpace, b.info.DstColorSpace = a.DstColorSpace;
        b.in.bsclMode = 1;
        b.in.RotationDegree = TIV2_ROTATION_IDENTITY;
        ASSERT_TRUE(vppemu::ChainTrb2(b.info, &b.regs));
        golden = vppemu::BlockTrb2(b.regs);
        dstOffset = 0;
    } else {
        vpptest::Trb1Blit b;
        b.info.pSrcResource = src, b.info.pSclDstResource = dst;
        b.info.SrcRect = a.SrcRect, b.info.DstRect = a.DstRect;
        b.info.SrcColorSpace = a.SrcColorSpace & 15, b.info.DstColorSpace = a.DstColorSpace & 15;
        b.in.bsclMode = 1;
        b.in.RotationDegree = TIV2_ROTATION_IDENTITY;
        ASSERT_TRUE(vppemu::ChainTrb1(b.info, &b.regs));
        golden = vppemu::BlockTrb1(b.regs);
        dstOffset = b.in.SclDstOffset;
    }
    ASSERT_EQ(c.gen == qvemu::ChipGen::TRB2 ? 266u : 65u, golden.size());

    const std::vector<qvemu::Submission> subs = VppSubmissions();
    ASSERT_EQ(1u, subs.size());
    const qvemu::Submission& s = subs[0];
    const size_t at = BlockStart(s, golden[0]);
    ASSERT_LE(at + golden.size(), s.dwords.size()) << qvemu::Decode(s);
    EXPECT_EQ(golden, std::vector<uint32_t>(s.dwords.begin() + at, s.dwords.begin() + at + golden.size()));
    const std::vector<BlockPatch> patches = PatchesIn(s, at, golden.size());
    ASSERT_EQ(2u, patches.size()) << qvemu::Decode(s);
    EXPECT_TRUE(patches[0] == (BlockPatch{1, 93, 0, sh}));
    EXPECT_TRUE(patches[1] == (BlockPatch{5, 94, dstOffset, dh}));
    if (c.gen == qvemu::ChipGen::TRB1) {
        // The internal fence of type 3 with the new value (1) follows the block.
        ASSERT_LE(at + 67, s.dwords.size());
        EXPECT_EQ(0x64045400u, s.dwords[at + 65]);
        EXPECT_EQ(1u << 5 | 19u, s.dwords[at + 66]);
    }
    ASSERT_EQ(1u, s.vppJobs.size()) << qvemu::Decode(s);
    ASSERT_TRUE(s.vppJobs[0].performed) << qvemu::Decode(s);

    const uint8_t* d = Bytes(dst);
    const uint32_t dp = dst->pSubResources[0].Pitch;
    uint32_t checked = 0;
    for (uint32_t y = 0; y < 480; y += 7)
        for (uint32_t x = 0; x < 720; x += 5) {
            const uint32_t into = x % 90;
            if (c.bars && (into < 4 || into > 86)) continue;
            uint32_t v;
            std::memcpy(&v, d + y * dp + 4 * x, 4);
            Rgb got{(int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255)};
            Rgb want = vppemu::ToRgb(vppemu::ToYuv(c.bars ? kBars[x / 90] : kSolid, false), false);
            ASSERT_TRUE(vppemu::Near(got, want)) << "pixel " << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 5000u);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, MixerThroughDispatch,
                         ::testing::Values(MixerCase{qvemu::ChipGen::TRB2, false},
                                           MixerCase{qvemu::ChipGen::TRB2, true},
                                           MixerCase{qvemu::ChipGen::TRB1, false},
                                           MixerCase{qvemu::ChipGen::TRB1, true}),
                         [](const ::testing::TestParamInfo<MixerCase>& p) {
                             return std::string(p.param.gen == qvemu::ChipGen::TRB1 ? "TRB1" : "TRB2") +
                                    (p.param.bars ? "_bars" : "_solid");
                         });

TEST_F(VppBlt, TwoPassBlitRunsThroughAnIntermediateSurfaceAndLeavesNothing)
{
    Up(qvemu::ChipGen::TRB2);
    RM_RESOURCE_KRV* src = Surface(80, 16, 16);
    RM_RESOURCE_KRV* dst = Surface(80, 352, 64);
    VPM9_BLT_ARG_KRV a = Request(src, dst);
    TIV2_RECT mid;
    EXPECT_EQ(VPP_STATUS_RATIO, (uint32_t)vpmi_VPPParamPreCheck_TRB2(&a, false, &mid));
    EXPECT_EQ(0, mid.left);
    EXPECT_EQ(18, mid.right);   // ceil(352 / 20)
    EXPECT_EQ(16, mid.bottom);  // 4x fits one pass
    VppSubmissions();
    ASSERT_EQ(QV_OK, vpm9_Blt_krv(Server(), &a));
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    ASSERT_EQ(2u, subs.size());
    for (const qvemu::Submission& s : subs) {
        EXPECT_EQ(1u, s.vppJobs.size()) << qvemu::Decode(s);
        EXPECT_EQ(0xC0000000u, s.dwords[BlockStart(s, 0x4B00007Fu) + 265]);
    }
    EXPECT_EQ(Handle(rmSubResAllocation(dst, 0)), subs[1].vppJobs[0].destination.allocation);
}

// A recording sink with a level query: the levels asked and the texts written.
struct PrintRecord {
    static std::vector<uint32_t> asked;
    static std::string text;
    static uint32_t active;  // the lowest level the query lets through
    static int Query(uint32_t level)
    {
        asked.push_back(level);
        return level >= active ? 1 : 0;
    }
    static void Sink(const char* t) { text += t; }
};
std::vector<uint32_t> PrintRecord::asked;
std::string PrintRecord::text;
uint32_t PrintRecord::active = OS_PRINT_LEVEL_INFO;

// The two-pass pre-check runs every frame of a scaled video: its notice is a
// debug line, not formatted or written at the default (info) level, and the
// info-level messages are held back the same way by a stricter level.
TEST_F(VppBlt, TheTwoPassNoticeIsADebugLine)
{
    Up(qvemu::ChipGen::TRB2);
    RM_RESOURCE_KRV* src = Surface(80, 16, 16);
    RM_RESOURCE_KRV* dst = Surface(80, 352, 64);
    VPM9_BLT_ARG_KRV a = Request(src, dst);
    const os_print_sink_fn sink = osGetPrintSink();
    const os_print_level_fn query = osGetPrintLevelQuery();
    osSetPrintSink(PrintRecord::Sink);
    osSetPrintLevelQuery(PrintRecord::Query);
    const char* const notice = ":VPP:w: VPP Blt/DI twice patch enable.\n";
    const struct {
        uint32_t active;
        bool written;
    } rows[] = {{OS_PRINT_LEVEL_INFO, false}, {OS_PRINT_LEVEL_DEBUG, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.active);
        PrintRecord::active = r.active;
        PrintRecord::asked.clear();
        PrintRecord::text.clear();
        TIV2_RECT mid;
        EXPECT_EQ(VPP_STATUS_RATIO, (uint32_t)vpmi_VPPParamPreCheck_TRB2(&a, false, &mid));
        EXPECT_EQ(std::vector<uint32_t>{OS_PRINT_LEVEL_DEBUG}, PrintRecord::asked);
        EXPECT_EQ(r.written ? std::string(notice) : std::string(), PrintRecord::text);
    }
    // An info message below an error-only level: asked once, nothing written.
    PrintRecord::active = OS_PRINT_LEVEL_ERROR;
    PrintRecord::asked.clear();
    PrintRecord::text.clear();
    PrintLog("held back %d\n", 1);
    EXPECT_EQ(std::vector<uint32_t>{OS_PRINT_LEVEL_INFO}, PrintRecord::asked);
    EXPECT_EQ("", PrintRecord::text);
    osSetPrintSink(sink);
    osSetPrintLevelQuery(query);
}

// One tiled NV12 layout for the VPP and the CPU: a 256 x 120 picture (its
// luma height not a whole tile row) copied by the VPP into a tiled NV12
// surface reads back through the resource manager's CPU copy as the picture,
// and a picture the CPU writes into the tiled surface comes back through the
// VPP.
TEST_F(VppBlt, TiledNv12WrittenByTheVppReadsBackOnTheCpuAndBack)
{
    Up(qvemu::ChipGen::TRB2);
    Server()->pPatch->appId = 11;  // the CPU road for NV12 copies
    const uint32_t w = 256, h = 120;
    RM_RESOURCE_KRV* src = Surface(120, w, h);
    RM_RESOURCE_KRV* tiled = Surface(120, w, h, true);
    RM_RESOURCE_KRV* back = Surface(120, w, h);
    ASSERT_TRUE(rmFlagTest(tiled->Flags, RM_FLAG_TILED));
    PaintNv12(src, true, false);
    auto same = [&](RM_RESOURCE_KRV* a, RM_RESOURCE_KRV* b) {
        const uint8_t* pa = Bytes(a);
        const uint8_t* pb = Bytes(b);
        const uint32_t ap = a->pSubResources[0].Pitch, bp = b->pSubResources[0].Pitch;
        uint32_t bad = 0;
        for (uint32_t y = 0; y < h * 3 / 2; ++y)
            for (uint32_t x = 0; x < w; ++x) bad += pa[y * ap + x] != pb[y * bp + x];
        return bad;
    };
    auto cpu = [&](RM_RESOURCE_KRV* s, RM_RESOURCE_KRV* d) {
        RMARG_BLT_KRV b{};
        b.pSrcResource = s;
        b.pDstResource = d;
        b.SubResourceCount = 1;
        b.SrcBox = {0, 0, (int32_t)w, (int32_t)h, 0, 1};
        b.DstBox = b.SrcBox;
        ASSERT_EQ(QV_OK, rmiCpuBlt_krv(Server(), &b));
        cmFlush(Service(), 0);
    };
    VPM9_BLT_ARG_KRV a = Request(src, tiled);
    VppSubmissions();
    ASSERT_EQ(QV_OK, vpm9_Blt_krv(Server(), &a));
    std::vector<qvemu::Submission> subs = VppSubmissions();
    ASSERT_EQ(1u, subs.size());
    ASSERT_EQ(1u, subs[0].vppJobs.size()) << qvemu::Decode(subs[0]);
    ASSERT_TRUE(subs[0].vppJobs[0].performed) << qvemu::Decode(subs[0]);
    cpu(tiled, back);
    EXPECT_EQ(0u, same(src, back));

    // And back: the CPU writes a new picture into the tiled surface, the VPP
    // copies it out.
    PaintNv12(src, false, false);
    cpu(src, tiled);
    std::memset(Bytes(back), 0, back->pSubResources[0].SliceSize);
    VPM9_BLT_ARG_KRV r = Request(tiled, back);
    ASSERT_EQ(QV_OK, vpm9_Blt_krv(Server(), &r));
    subs = VppSubmissions();
    ASSERT_EQ(1u, subs.size());
    ASSERT_TRUE(subs[0].vppJobs.size() == 1 && subs[0].vppJobs[0].performed) << qvemu::Decode(subs[0]);
    EXPECT_EQ(0u, same(src, back));
}

// The P010 road of the CPU applications: the request's source rectangle
// lands in its destination rectangle, sample for sample (Y and the chroma
// pair of each pixel), nothing else changes.
TEST_F(VppBlt, P010CopyOfTheCpuApplicationsTakesTheRequestsRectangles)
{
    Up(qvemu::ChipGen::TRB2);
    Server()->pPatch->appId = 11;
    RM_RESOURCE_KRV* src = Surface(48, 64, 32);
    RM_RESOURCE_KRV* dst = Surface(48, 64, 32);
    const uint32_t sp = src->pSubResources[0].Pitch, dp = dst->pSubResources[0].Pitch;
    uint8_t* s = Bytes(src);
    for (uint32_t i = 0; i < sp * 48; ++i) s[i] = (uint8_t)(i * 5 + 1);
    std::memset(Bytes(dst), 0, dp * 48);
    VPM9_BLT_ARG_KRV a = Request(src, dst);
    a.SrcRect = vppemu::Rect(4, 2, 20, 10);
    a.DstRect = vppemu::Rect(10, 6, 26, 14);
    VppSubmissions();
    ASSERT_EQ(QV_OK, vpm9_Blt_krv(Server(), &a));
    EXPECT_TRUE(VppSubmissions().empty());  // the CPU did it
    const uint8_t* d = Bytes(dst);
    uint32_t bad = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const bool in = x >= 10 && x < 26 && y >= 6 && y < 14;
            const uint32_t sx = x - 10 + 4, sy = y - 6 + 2;
            for (uint32_t k = 0; k < 2; ++k)
                bad += d[y * dp + 2 * x + k] != (in ? s[sy * sp + 2 * sx + k] : 0);
        }
    for (uint32_t r = 3; r < 7; ++r)   // chroma rows of destination rows 6-13
        for (uint32_t x = 10; x < 26; x += 2)
            bad += std::memcmp(d + (32 + r) * dp + (x / 2) * 4, s + (32 + r - 2) * sp + ((x - 6) / 2) * 4, 4) != 0;
    EXPECT_EQ(0u, bad);
}

// A tiled render target with a flag buffer whose slice is fast-cleared is
// resolved before the VPP reads it, once until the next 3D write.
TEST_F(VppBlt, SourceIsResolvedBeforeTheVppReadsIt)
{
    Up(qvemu::ChipGen::TRB2);
    RM_RESOURCE_KRV* dst = Surface(80, 256, 128);
    RMARG_CALC_KRV c{};
    rmFlagSet(c.Flags, RM_FLAG_RENDER_TARGET);
    c.SubResourceCount = 1;
    c.Depth = 1;
    c.Dimension = RM_DIMENSION_2D;
    c.Format = 80;
    void* block = nullptr;
    ASSERT_EQ(0u, osAllocMem(rmCalcPrivateResourceSize_krv(Server(), &c), TAG_DQ70, &block));
    auto* src = static_cast<RM_RESOURCE_KRV*>(block);
    src->Pool = RM_POOL_VIDEO;
    src->Dimension = RM_DIMENSION_2D;
    src->Width = 256;
    src->Height = 128;
    src->Depth = src->MipLevels = src->ArraySize = src->SubResourceCount = 1;
    src->Flags = c.Flags;
    src->Hw_Surf_Format = 80;
    RMARG_CREATERESOURCE_KRV arg{};
    arg.pResource = src;
    ASSERT_EQ(QV_OK, rmCreateResource_krv(Server(), &arg));
    ASSERT_NE(nullptr, src->pFlagBuffer);
    RM_SLICEINFO_KRV& slice = src->pSubResources[0].pSlices[0];
    slice.Status |= 1u;  // fast-cleared
    VPM9_BLT_ARG_KRV a = Request(src, dst);
    ASSERT_EQ(QV_OK, vpm9_Blt_krv(Server(), &a));
    EXPECT_EQ(0u, slice.Status & 1u);
    EXPECT_EQ(1u, src->VppResolvedMask & 1u);
    // A 3D write makes it due again.
    rmUpdateSubresourceDirtyStatus_krv(Server(), src, 0, 1, 2);
    EXPECT_EQ(0u, src->VppResolvedMask & 1u);
    cmFlush(Service(), 0);
    rmDestroyResource_krv(Server(), src);
    osFreeMem(block);
    cmFlush(Service(), 0);
}

// Intermediate sizes of the pre-check: a 21x up-scale asks for ceil(dw / 20)
// without the ratio message; down-scales beyond 16x for ceil(sw / 16); a
// 4:2:0 destination rounds both edges to even; a scale that fits answers 0.
TEST_F(VppBlt, PreCheckIntermediateSizes)
{
    Up(qvemu::ChipGen::TRB2);
    struct Row {
        Hw_Surf_Format dstFormat;
        uint32_t sw, sh, dw, dh;
        uint32_t status;
        int32_t w, h;
    };
    const Row rows[] = {
        {80, 16, 16, 336, 16, VPP_STATUS_RATIO, 17, 16},
        {80, 1600, 32, 64, 32, VPP_STATUS_RATIO, 100, 32},
        {120, 16, 16, 336, 336, VPP_STATUS_RATIO, 18, 18},
        {80, 64, 64, 128, 32, 0, 0, 0},
    };
    for (const Row& r : rows) {
        RM_RESOURCE_KRV* src = Surface(80, r.sw, r.sh);
        RM_RESOURCE_KRV* dst = Surface(r.dstFormat, r.dw, r.dh);
        VPM9_BLT_ARG_KRV a = Request(src, dst);
        TIV2_RECT mid{9, 9, 9, 9};
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(r.status, (uint32_t)vpmi_VPPParamPreCheck_TRB2(&a, false, &mid)) << r.sw << "->" << r.dw;
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string::npos, log.find("scaling ratio is beyond")) << log;
        EXPECT_EQ(r.w, mid.right) << r.sw << "->" << r.dw;
        EXPECT_EQ(r.h, mid.bottom) << r.sh << "->" << r.dh;
        EXPECT_EQ(0, mid.left);
    }
}

TEST_F(VppBlt, KickOffFencesPwmAndRefusals)
{
    Up(qvemu::ChipGen::TRB2);
    VPM9_MemMan_vsq mm{};
    ASSERT_EQ(0u, mm.Create(Server(), 6, 1, 1));
    std::vector<uint8_t> block(sizeof(_VPP_Kickoff_Param), 0);
    _VPP_Kickoff_Param* rec = reinterpret_cast<_VPP_Kickoff_Param*>(block.data());
    rec->FenceValue = 7;
    cmSetGPUSelection(Service(), 1u);
    VppSubmissions();
    EXPECT_EQ(QV_OK, vpmi9_KickOffVpp_trb2(Server(), &mm, rec));  // an empty block still goes out
    EXPECT_EQ(8u, rec->FenceValue);
    EXPECT_EQ(1u, VppSubmissions().size());
    EXPECT_EQ(1u, cmGetGPUSelection(Service()));
    rec->CmdDwordCount = VPP_KICKOFF_MAX_DWORDS + 1;
    EXPECT_EQ(QV_E_INVALIDARG, vpmi9_KickOffVpp_trb2(Server(), &mm, rec));
    EXPECT_EQ(1u, cmGetGPUSelection(Service()));
    mm.Destroy();

    ASSERT_EQ(QV_OK, vpmi9_ConfigHwPwm(Server(), 0x207FFF));
    const std::vector<qvemu::Submission> all = qvemu::Submissions();
    ASSERT_FALSE(all.empty());
    const std::vector<uint32_t>& w = all.back().dwords;
    auto it = std::find(w.begin(), w.end(), VPP_PWM_CMD);
    ASSERT_NE(w.end(), it);
    EXPECT_EQ(0x207FFFu, *(it + 1));

    uint32_t index = 5;
    void* handle = &index;
    EXPECT_EQ(QV_OK, vpmi9_GetVPPFDIndex(Server(), &index, &handle));
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ(5u, index);
}

TEST_F(VppBlt, SetUpRefusals)
{
    Up(qvemu::ChipGen::TRB2);
    RM_RESOURCE_KRV* src = Surface(120, 64, 64);
    RM_RESOURCE_KRV* dst = Surface(80, 64, 64);
    VPM9_BLT_ARG_KRV a = Request(src, dst);
    a.pDstResource = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, vpm9_Blt_krv(Server(), &a));
    a = Request(src, dst);
    a.SrcRect.right = 66;  // past the source
    cmSetGPUSelection(Service(), 4u);
    VppSubmissions();
    EXPECT_EQ(QV_E_INVALIDARG, vpm9_Blt_krv(Server(), &a));
    EXPECT_TRUE(VppSubmissions().empty());
    EXPECT_EQ(4u, cmGetGPUSelection(Service()));
    cmSetGPUSelection(Service(), 1u);
    // The TRB2 set-up itself refuses a TRB1 chip.
    Server()->pHWInfo->ChipId = 22;
    a = Request(src, dst);
    EXPECT_EQ(QV_E_INVALIDARG, vpm9_Blt_trb2(Server(), &a));
    Server()->pHWInfo->ChipId = 23;
}

// Slot 43's refusals before any blit.
class VppSlot : public devtest::ChipDeviceTest {};

TEST_F(VppSlot, RefusesIncompleteRequests)
{
    Up();
    D3D9DRV_RESOURCE* surface = static_cast<D3D9DRV_RESOURCE*>(std::calloc(1, sizeof(D3D9DRV_RESOURCE)));
    __VOG_VPP_BLT_ARG arg;
    std::memset(&arg, 0, sizeof arg);
    EXPECT_EQ((QVRESULT)0x80000008u, Device()->Q7VPPBlt(&arg));
    arg.pSrc = arg.pDst = surface;
    arg.bProcessOnly3 = true;
    EXPECT_EQ((QVRESULT)0x80000008u, Device()->Q7VPPBlt(&arg));
    arg.bProcessOnly3 = false;
    arg.pProcessDevice = surface;  // any non-null device
    arg.FieldMode = 2;
    arg.b2FrameMode = true;  // without a second destination
    EXPECT_EQ((QVRESULT)0x80000008u, Device()->Q7VPPBlt(&arg));
    EXPECT_EQ(QV_OK, Device()->Q7VPPDenoiseBlt(&arg));
    uint32_t index = 0;
    EXPECT_EQ(QV_OK, Device()->Q7GetVPPFdIndex(nullptr, &index));
    EXPECT_EQ((QVRESULT)0x80000003u, Device()->Q7GetVPPFdIndex(nullptr, nullptr));
    std::free(surface);
}

}  // namespace
