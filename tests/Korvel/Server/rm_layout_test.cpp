// Resource layout: compression decisions, private-block plans, property
// derivation, pitches, placements, element addresses and number helpers.
#include "Korvel/Server/rm_layout.h"
#include "Korvel/Server/rm_layout_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using rmtest::Built;
using rmtest::DefaultEnv;
using rmtest::Desc;
using rmtest::Flags;

// ---------------------------------------------------------------------------
// Environment and tiles
// ---------------------------------------------------------------------------

TEST(RmLayoutEnv, TileSizesAndSliceTest)
{
    // W and H are the expected tile sides in elements. Msaa is a mode number, the base-2 logarithm
    // of the sample count, which is why it serves as a shift count in the size check of the loop.
    struct Case {
        uint32_t Bpe, Msaa, W, H;
    };
    // Element sizes between two powers of two take the tile of the next larger one: 12 behaves as
    // 16, 24 as 32 and 96 as 128, while 4 gets the 8-bit tile. Samples shrink the tile: at 32
    // bits, mode 2 turns 64 x 64 into 32 x 32.
    const Case cases[] = {{8, 0, 128, 128}, {16, 0, 128, 64}, {32, 0, 64, 64}, {64, 0, 64, 32},
                          {128, 0, 32, 32}, {256, 0, 32, 16}, {32, 2, 32, 32}, {24, 0, 64, 64},
                          {96, 0, 32, 32},  {12, 0, 128, 64}, {128, 3, 16, 16}, {4, 0, 128, 128}};
    for (const Case& c : cases) {
        EXPECT_EQ(rmiTileWidth_krv(c.Bpe, c.Msaa), c.W) << c.Bpe << "/" << c.Msaa;
        EXPECT_EQ(rmiTileHeight_krv(c.Bpe, c.Msaa), c.H) << c.Bpe << "/" << c.Msaa;
        // Every tile holds 16 KB of samples.
        if (c.Bpe >= 8 && (c.Bpe & (c.Bpe - 1)) == 0 && rmiBppCode_krv(c.Bpe) + c.Msaa <= 6) {
            // The products bind before the shift: 32 x 32 x 4 bytes make 4096, and << 2 for four
            // samples gives 16384. The guard keeps out 128 bits with mode 3, where 16 x 16 x 16 <<
            // 3 would come to 32768.
            EXPECT_EQ(c.W * c.H * (c.Bpe / 8) << c.Msaa, RM_TILE_BYTES);
        }
    }
    RM_LAYOUT_ENV_KRV env = DefaultEnv();
    env.SliceEnableMask = 3;
    EXPECT_EQ(rmiIsMultiSlice_krv(&env), 0u);  // one slice bit in the caps
    // With two mask bits, both bits of SliceEnableMask 3 count, so the result turns nonzero. The
    // check asks for nonzero, not for 1, because callers may rely on no more than that.
    env.SliceMaskBits = 2;
    EXPECT_NE(rmiIsMultiSlice_krv(&env), 0u);
    // A value of 2 lies inside the two-bit mask but has a single bit set. The function must
    // therefore count enabled slices; testing for a value above 1 would report this chip as
    // multi-slice.
    env.SliceEnableMask = 2;
    EXPECT_EQ(rmiIsMultiSlice_krv(&env), 0u);
}

// Four application ids (11, 15, 16 and 17) turn the answer for the video formats to false. The
// other ids in the list, 136 among them, leave it true.
TEST(RmLayoutEnv, FormatForVideoUseByApplication)
{
    RM_LAYOUT_ENV_KRV env = DefaultEnv();
    const uint32_t videoFormats[] = {48, 68, 69, 99, 112, 120};
    for (uint32_t app : {0u, 10u, 11u, 15u, 16u, 17u, 18u, 136u}) {
        env.ApplicationId = app;
        const bool cpuRoad = app == 11 || app == 15 || app == 16 || app == 17;
        for (uint32_t f : videoFormats)
            EXPECT_EQ(rmiIsFormatForVideoUseFormat_krv(&env, f), !cpuRoad) << app << "/" << f;
        // HW_FMT_B8G8R8A8 gets true under all eight ids, so a true result does not by itself tell
        // a caller that the format is one of the video formats above.
        EXPECT_TRUE(rmiIsFormatForVideoUseFormat_krv(&env, HW_FMT_B8G8R8A8));
    }
}

// ---------------------------------------------------------------------------
// Compression decision
// ---------------------------------------------------------------------------

TEST(RmCompressionDecision, Table)
{
    // First is compared with the Resource decision and Second with the Stencil decision. Tweak is
    // a plain function pointer, so a row's lambda may not capture anything; it changes the
    // environment through its reference argument.
    struct Case {
        const char* Name;
        RM_RESOURCE_FLAGS_KRV Flags;
        uint32_t Dimension, Format;
        void (*Tweak)(RM_LAYOUT_ENV_KRV&);
        uint32_t First, Second;
    };
    // Rows without a tweak still need a callable, since the loop calls c.Tweak without a null
    // check.
    auto none = [](RM_LAYOUT_ENV_KRV&) {};
    const uint32_t RT = RM_FLAG_RENDER_TARGET, DEPTH = RM_FLAG_DEPTH, ST = RM_FLAG_STENCIL,
                   TEX = RM_FLAG_TEXTURE, D2 = RM_DIMENSION_2D, VOL = RM_DIMENSION_VOLUME;
    // Each row starts from DefaultEnv, so its tweak is the full difference. A surface with stencil
    // as its sole usage reports through Resource, and Stencil is set just for the stencil part
    // next to depth. Depth and stencil are switched separately: with both Z options off, "depth
    // stencil" gives 0, 1, and with both S options off it gives 1, 0. One of the two options of a
    // pair is enough to keep a result, as "rt auto clear only" shows.
    const Case cases[] = {
        {"rt bgra", Flags({RT}), D2, 80, none, 1, 0},
        {"rt buffer", Flags({RT}), RM_DIMENSION_BUFFER, 80, none, 0, 0},
        {"rt bit 116", Flags({RT, RM_FLAG_ALIGN32K_PLACED}), D2, 80, none, 0, 0},
        {"rt bit 126", Flags({RT, RM_FLAG_ALIGN32K}), D2, 80, none, 0, 0},
        {"rt opened, ogl", Flags({RT, RM_FLAG_OPENED}), D2, 80,
         [](RM_LAYOUT_ENV_KRV& e) { e.ClientType = RM_CLIENT_TYPE_OGL; }, 0, 0},
        {"rt opened, video", Flags({RT, RM_FLAG_OPENED}), D2, 80, none, 1, 0},
        {"rt volume 3D request", Flags({RT}, 4), VOL, 80, none, 0, 0},
        {"rt volume 3D request, no 3D tiling", Flags({RT}, 4), VOL, 80,
         [](RM_LAYOUT_ENV_KRV& e) { e.Enable3DTiling = 0; }, 1, 0},
        {"rt nv12", Flags({RT}), D2, 120, none, 0, 0},
        {"rt xrgb packing", Flags({RT}), D2, 81,
         [](RM_LAYOUT_ENV_KRV& e) { e.DCompression = 0; e.DAutoClear = 0; e.XRGBPacking = 1; },
         1, 0},
        {"rt auto clear only", Flags({RT}), D2, 28,
         [](RM_LAYOUT_ENV_KRV& e) { e.DCompression = 0; }, 1, 0},
        {"rt auto clear, ayuv", Flags({RT}), D2, 112,
         [](RM_LAYOUT_ENV_KRV& e) { e.DCompression = 0; }, 0, 0},
        {"rt nothing on", Flags({RT}), D2, 28,
         [](RM_LAYOUT_ENV_KRV& e) { e.DCompression = 0; e.DAutoClear = 0; }, 0, 0},
        {"depth", Flags({DEPTH}), D2, 45, none, 1, 0},
        {"depth stencil", Flags({DEPTH, ST}), D2, 45, none, 1, 1},
        {"depth stencil, z off", Flags({DEPTH, ST}), D2, 45,
         [](RM_LAYOUT_ENV_KRV& e) { e.ZAutoClear = 0; e.ZCompression = 0; }, 0, 1},
        {"depth stencil, s off", Flags({DEPTH, ST}), D2, 45,
         [](RM_LAYOUT_ENV_KRV& e) { e.SAutoClear = 0; e.SCompression = 0; }, 1, 0},
        {"stencil only", Flags({ST}), D2, 89, none, 1, 0},
        {"stencil only, s off", Flags({ST}), D2, 89,
         [](RM_LAYOUT_ENV_KRV& e) { e.SAutoClear = 0; e.SCompression = 0; }, 0, 0},
        {"texture, option off", Flags({TEX}), D2, 28, none, 0, 0},
        {"texture", Flags({TEX}), D2, 28, [](RM_LAYOUT_ENV_KRV& e) { e.TexCompression = 1; }, 1, 0},
        {"texture not compressible", Flags({TEX}), D2, 24,
         [](RM_LAYOUT_ENV_KRV& e) { e.TexCompression = 1; }, 0, 0},
        {"texture 3D-tiled volume", Flags({TEX}), VOL, 28,
         [](RM_LAYOUT_ENV_KRV& e) { e.TexCompression = 1; }, 0, 0},
        {"texture volume, bit 99", Flags({TEX, RM_FLAG_LINEAR}), VOL, 28,
         [](RM_LAYOUT_ENV_KRV& e) { e.TexCompression = 1; }, 1, 0},
        {"msaa rt 41, feature bit 0", Flags({RT, RM_FLAG_MULTISAMPLED}), D2, 41, none, 0, 0},
        {"msaa rt 41, no feature bit", Flags({RT, RM_FLAG_MULTISAMPLED}), D2, 41,
         [](RM_LAYOUT_ENV_KRV& e) { e.HwFeatures = 0; }, 1, 0},
        {"msaa depth 41", Flags({DEPTH, RM_FLAG_MULTISAMPLED}), D2, 41, none, 1, 0},
        {"rt 61", Flags({RT}), D2, 61, none, 0, 0},
        {"rt 48", Flags({RT}), D2, 48, none, 0, 0},
        {"bit 16", Flags({RT, RM_FLAG_ACCESS_RECORDS}), D2, 80, none, 0, 0},
        {"bit 76", Flags({DEPTH, ST, RM_FLAG_DUAL_LAYOUT}), D2, 45, none, 0, 0},
        {"bit 78", Flags({RT, RM_FLAG_NO_COMPRESSION78}), D2, 80, none, 0, 0},
        {"bit 72", Flags({RT, RM_FLAG_NO_COMPRESSION}), D2, 80, none, 0, 0},
        {"shareable", Flags({RT, RM_FLAG_SHAREABLE}), D2, 80, none, 0, 0},
        {"bit 120", Flags({DEPTH, RM_FLAG_NO_COMPRESSION120}), D2, 45, none, 0, 0},
        {"client 0x20000", Flags({RT}), D2, 80,
         [](RM_LAYOUT_ENV_KRV& e) { e.ClientType = RM_CLIENT_TYPE_20000; }, 0, 0},
        {"flag buffers disabled", Flags({DEPTH, ST}), D2, 45,
         [](RM_LAYOUT_ENV_KRV& e) { e.FlagBufferDisable = 1; }, 0, 0},
        {"snoop-only", Flags({RT}), D2, 80, [](RM_LAYOUT_ENV_KRV& e) { e.SnoopOnly = 1; }, 0, 0},
        {"no usage", Flags({}), D2, 80, none, 0, 0},
        {"format outside the table", Flags({RT}), D2, 136, none, 0, 0},
    };
    for (const Case& c : cases) {
        RM_LAYOUT_ENV_KRV env = DefaultEnv();
        c.Tweak(env);
        // Neither 7 is a possible expectation, so a path that returns early without writing both
        // outputs fails the checks. The refusing rows thus also prove that zeros are stored.
        RM_COMPRESSION_DECISION_KRV d{7, 7};
        rmiDecideCompression_krv(&env, &c.Flags, c.Dimension, c.Format, &d);
        EXPECT_EQ(d.Resource, c.First) << c.Name;
        EXPECT_EQ(d.Stencil, c.Second) << c.Name;
    }
}

// ---------------------------------------------------------------------------
// Private block
// ---------------------------------------------------------------------------

RMARG_CALC_KRV Calc(RM_RESOURCE_FLAGS_KRV f, uint32_t format, uint32_t subs = 1,
                    uint32_t depth = 1, uint32_t dimension = RM_DIMENSION_2D)
{
    // Value initialization zeroes whatever is not assigned below, so the planner does not read
    // stack garbage from a field this helper leaves out.
    RMARG_CALC_KRV c{};
    c.Flags = f;
    c.SubResourceCount = subs;
    c.Depth = depth;
    c.Dimension = dimension;
    c.Format = format;
    return c;
}

// DescriptionCount is the sum of the allocations that the parts ask for. "depth stencil" gives 5:
// the surface, its flag buffer, the HiZ companion, the stencil part and the stencil's flag buffer.
// "msaa rt array" gives 3 + 1 + 3, since the single-sample copy needs as many allocations as its
// master. A pre-allocated resource asks for none.
TEST(RmPrivateBlock, PartsAndCountsByDescription)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    // The bool members name optional parts of the block. The loop compares each with whether the
    // matching plan entry is nonzero.
    struct Case {
        const char* Name;
        RMARG_CALC_KRV Calc;
        uint32_t Slices, Allocations, Descriptions;
        bool FlagBuf, RtSecond, HiZ, Stencil, StencilFlagBuf, NonMsaa, Pool, Saved, Sync;
    };
    const uint32_t RT = RM_FLAG_RENDER_TARGET, DEPTH = RM_FLAG_DEPTH, ST = RM_FLAG_STENCIL,
                   TEX = RM_FLAG_TEXTURE;
    // A volume needs one slice record per depth layer of each mip, hence 8 + 4 + 2 + 1 = 15 for a
    // depth of 8 with four mips. A pool slot and saved layouts enlarge the block without adding a
    // description. The pre-allocated render target also loses its flag buffer and its sync record,
    // although its usage flag is the same as in the rows above.
    const Case cases[] = {
        {"buffer", Calc(Flags({}), 61, 1, 1, RM_DIMENSION_BUFFER), 1, 1, 1,
         false, false, false, false, false, false, false, false, true},
        {"texture mip chain", Calc(Flags({TEX}), 28, 7), 7, 1, 1,
         false, false, false, false, false, false, false, false, true},
        {"volume", Calc(Flags({TEX}), 28, 4, 8, RM_DIMENSION_VOLUME), 8 + 4 + 2 + 1, 1, 1,
         false, false, false, false, false, false, false, false, true},
        {"nv12 array", Calc(Flags({RM_FLAG_SEPARATE_ALLOCS}), 120, 4), 4, 4, 4,
         false, false, false, false, false, false, false, false, true},
        {"single nv12", Calc(Flags({}), 120, 1), 1, 1, 1,
         false, false, false, false, false, false, false, false, true},
        {"rt with second member", Calc(Flags({RT, RM_FLAG_RT_SECOND}), 80), 1, 1, 3,
         true, true, false, false, false, false, false, false, true},
        {"depth stencil", Calc(Flags({DEPTH, ST}), 45), 1, 1, 5,
         true, false, true, true, true, false, false, false, true},
        {"depth", Calc(Flags({DEPTH}), 45), 1, 1, 3,
         true, false, true, false, false, false, false, false, true},
        {"stencil only", Calc(Flags({ST}), 89), 1, 1, 2,
         true, false, false, false, false, false, false, false, true},
        {"msaa rt array", Calc(Flags({RT, RM_FLAG_MULTISAMPLED, RM_FLAG_SEPARATE_ALLOCS}), 80, 3),
         3, 3, 3 + 1 + 3, true, false, false, false, false, true, false, false, true},
        {"pool buffer", Calc(Flags({RM_FLAG_POOL_BUFFER}), 61, 1, 1, RM_DIMENSION_BUFFER), 1, 1, 1,
         false, false, false, false, false, false, true, false, true},
        {"dual layout with access records", Calc(Flags({RM_FLAG_ACCESS_RECORDS, RM_FLAG_DUAL_LAYOUT}), 120, 2),
         2, 2, 2, false, false, false, false, false, false, false, true, true},
        {"pre-allocated rt", Calc(Flags({RT, RM_FLAG_PREALLOCATED}), 80), 1, 1, 0,
         false, false, false, false, false, false, false, false, false},
        {"pre-allocated with saved layouts",
         Calc(Flags({RM_FLAG_PREALLOCATED, RM_FLAG_ACCESS_RECORDS, RM_FLAG_DUAL_LAYOUT}), 80),
         1, 1, 0, false, false, false, false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RM_BLOCK_PLAN_KRV plan;
        // The plan is uninitialized before this call and read by the checks that follow, so a
        // failure has to end the test here instead of continuing with EXPECT.
        ASSERT_EQ(rmiPlanPrivateBlock_krv(&env, &c.Calc, &plan), QV_OK);
        EXPECT_EQ(plan.SliceCount, c.Slices);
        EXPECT_EQ(plan.Main.AllocationCount, c.Allocations);
        EXPECT_EQ(plan.DescriptionCount, c.Descriptions);
        // Zero marks a part that the block does not contain. No real part can sit at zero, because
        // the resource record itself occupies the start of the block.
        EXPECT_EQ(plan.FlagBuf.State != 0, c.FlagBuf);
        EXPECT_EQ(plan.RtSecond.Resource != 0, c.RtSecond);
        EXPECT_EQ(plan.HiZ.Resource != 0, c.HiZ);
        EXPECT_EQ(plan.Stencil.Resource != 0, c.Stencil);
        EXPECT_EQ(plan.StencilFlagBuf.State != 0, c.StencilFlagBuf);
        EXPECT_EQ(plan.NonMsaa != 0, c.NonMsaa);
        EXPECT_EQ(plan.PoolSlot != 0, c.Pool);
        EXPECT_EQ(plan.SavedLayouts != 0, c.Saved);
        EXPECT_EQ(plan.Main.Sync != 0, c.Sync);
        // The layout tests back a block with a vector of Size / 8 64-bit words. A size that is no
        // multiple of 8 would make that storage too short.
        EXPECT_EQ(plan.Size % 8, 0u);
        // The size function and the planner must agree to the byte, because
        // rmiLayoutPrivateBlock_krv refuses a block whose size differs from its own plan.
        EXPECT_EQ(rmCalcPrivateResourceSize_krv(&env, &c.Calc), plan.Size);
    }
}

TEST(RmPrivateBlock, SizeGrowsExactlyByTheParts)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    const RMARG_CALC_KRV one = Calc(Flags({}), 61, 1);
    const RMARG_CALC_KRV two = Calc(Flags({}), 61, 2);
    const uint32_t base = rmCalcPrivateResourceSize_krv(&env, &one);
    // The smallest block: one record of each basic kind plus the sync record, with no padding
    // between them. A new field in one of these structures moves both sides of the comparison,
    // whereas a new part in the plan breaks it.
    EXPECT_EQ(base, sizeof(RM_RESOURCE_KRV) + sizeof(RM_SUBRESOURCEINFO_KRV) +
                        sizeof(RM_SLICEINFO_KRV) + sizeof(MM_ALLOCATION_KRV) + RM_SYNC_RECORD_BYTES);
    // A second sub-resource adds its own record and one slice record. The allocation record and
    // the sync record are shared, so they are not counted again.
    EXPECT_EQ(rmCalcPrivateResourceSize_krv(&env, &two),
              base + sizeof(RM_SUBRESOURCEINFO_KRV) + sizeof(RM_SLICEINFO_KRV));
    const RMARG_CALC_KRV pool = Calc(Flags({RM_FLAG_POOL_BUFFER}), 61, 1);
    EXPECT_EQ(rmCalcPrivateResourceSize_krv(&env, &pool), base + sizeof(RM_POOLSLOT_KRV));
    const RMARG_CALC_KRV pre = Calc(Flags({RM_FLAG_PREALLOCATED}), 61, 1);
    // The pre-allocated form keeps its allocation record and drops just the sync record, which
    // matches the Sync column of the table above.
    EXPECT_EQ(rmCalcPrivateResourceSize_krv(&env, &pre), base - RM_SYNC_RECORD_BYTES);
}

TEST(RmPrivateBlock, RefusedDescriptions)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    RM_BLOCK_PLAN_KRV plan;
    // Zero sub-resources are refused. The planner returns an error code, while the size function
    // has no room for one and reports 0, so callers must treat a size of 0 as failure.
    RMARG_CALC_KRV c = Calc(Flags({}), 28, 0);
    EXPECT_EQ(rmiPlanPrivateBlock_krv(&env, &c, &plan), QV_E_INVALIDARG);
    EXPECT_EQ(rmCalcPrivateResourceSize_krv(&env, &c), 0u);
    c = Calc(Flags({}), 136, 1);
    EXPECT_EQ(rmCalcPrivateResourceSize_krv(&env, &c), 0u);
    // With 0x1000000 (2^24) sub-resources, 256 bytes for each would already reach 2^32, one more
    // than a uint32_t can hold. This depth, stencil and multisampled description needs several
    // records per sub-resource, and the answer must be 0 instead of a wrapped small size.
    c = Calc(Flags({RM_FLAG_DEPTH, RM_FLAG_STENCIL, RM_FLAG_MULTISAMPLED}), 45, 0x1000000);
    EXPECT_EQ(rmCalcPrivateResourceSize_krv(&env, &c), 0u);
    EXPECT_EQ(rmCalcPrivateResourceSize_krv(nullptr, &c), 0u);
    EXPECT_EQ(rmCalcPrivateResourceSize_krv(&env, nullptr), 0u);
    // Separately allocated surfaces beyond what one creation can request.
    c = Calc(Flags({RM_FLAG_SEPARATE_ALLOCS}), 120, 60);
    // The planner accepts 60 surfaces even though they need more descriptions than one creation
    // may request. It does not enforce that limit, so the caller has to compare DescriptionCount
    // with RM_MAX_CREATE_DESCRIPTIONS.
    ASSERT_EQ(rmiPlanPrivateBlock_krv(&env, &c, &plan), QV_OK);
    EXPECT_GT(plan.DescriptionCount, RM_MAX_CREATE_DESCRIPTIONS);
}

// The layout of a block ends exactly at the size the size function gives,
// and every pointer lands inside the block.
TEST(RmPrivateBlock, LayoutMeetsTheSizeAndWiresEveryRecord)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    Desc d;
    d.Format = HW_FMT_D24_UNORM_S8;
    d.Width = 128;
    d.Height = 64;
    d.MipLevels = 2;
    d.ArraySize = 2;
    d.SampleCount = 4;
    // This mix of flags brings in nearly every optional part at once: flag buffers, both depth
    // companions, the single-sample copy and the pool slot. Two mips in two array elements give
    // the four sub-resources used below.
    d.Flags = Flags({RM_FLAG_DEPTH, RM_FLAG_STENCIL, RM_FLAG_MULTISAMPLED, RM_FLAG_POOL_BUFFER});
    Built b(env, d, false);
    ASSERT_NE(b.Size, 0u);
    RM_RESOURCE_KRV* r = b.R();
    const uint8_t* lo = reinterpret_cast<uint8_t*>(r);
    const uint8_t* hi = lo + b.Size;
    // The lambda holds lo and hi by reference, so moving them to the fresh block further down
    // redirects it. The lower bound lies past the description, since a pointer into that area
    // would let a record overwrite the caller's input.
    auto inside = [&](const void* p) {
        const uint8_t* q = static_cast<const uint8_t*>(p);
        return q >= lo + RM_DESCRIPTION_BLOCK_SIZE && q < hi;
    };
    // Layout without property derivation: rebuild the block freshly.
    std::vector<uint64_t> storage(b.Size / 8, 0xFFFFFFFFFFFFFFFFull);
    RM_RESOURCE_KRV* fresh = reinterpret_cast<RM_RESOURCE_KRV*>(storage.data());
    // The layout works from the description at the head of the block, so that part alone is
    // copied. The rest keeps its fill of ones, and a pointer the layout forgot to set would fail
    // inside().
    std::memcpy(fresh, r, RM_DESCRIPTION_BLOCK_SIZE);
    // The copied head carries the flags of the built resource. The requested ones are put back so
    // that the plan starts from the description alone.
    fresh->Flags = d.Flags;
    ASSERT_EQ(rmiLayoutPrivateBlock_krv(&env, fresh, b.Size), QV_OK);
    // From here inside() checks the fresh block; with the old bounds each of its pointers would be
    // reported as outside.
    lo = reinterpret_cast<uint8_t*>(fresh);
    hi = lo + b.Size;
    EXPECT_EQ(fresh->BlockSize, b.Size);
    ASSERT_TRUE(inside(fresh->pSubResources));
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(inside(fresh->pSubResources[i].pSlices));
        if (i > 0) {
            // A 2D sub-resource owns one slice record, and the records form one array in
            // sub-resource order, so neighbours are exactly one record apart.
            EXPECT_EQ(fresh->pSubResources[i].pSlices, fresh->pSubResources[i - 1].pSlices + 1);
        }
    }
    EXPECT_TRUE(inside(fresh->pAllocations));
    EXPECT_TRUE(inside(fresh->pSync));
    ASSERT_TRUE(inside(fresh->pFlagBuffer));
    ASSERT_TRUE(inside(fresh->pFlagBuffer->pFlagBuf));
    EXPECT_TRUE(inside(fresh->pFlagBuffer->pFlagBuf->pRanges));
    ASSERT_TRUE(inside(fresh->pDepthCompanions));
    // pFirst is the HiZ companion and pSecond the stencil part. They are full resource records
    // inside the same block, with their own sub-resource arrays, so they have no lifetime apart
    // from their master.
    RM_RESOURCE_KRV* hiz = fresh->pDepthCompanions->pFirst;
    RM_RESOURCE_KRV* st = fresh->pDepthCompanions->pSecond;
    ASSERT_TRUE(inside(hiz));
    ASSERT_TRUE(inside(st));
    EXPECT_TRUE(inside(hiz->pSubResources) && inside(hiz->pSync) && inside(hiz->pAllocations));
    EXPECT_TRUE(inside(st->pDepthCompanions));
    EXPECT_TRUE(inside(st->pFlagBuffer));
    // The stencil part is synchronized separately from the depth surface, in contrast to the
    // single-sample copy checked below.
    EXPECT_NE(st->pSync, fresh->pSync);
    ASSERT_TRUE(inside(fresh->pNonMsaa));
    RM_RESOURCE_KRV* copy = fresh->pNonMsaa->pCopy;
    ASSERT_TRUE(inside(copy));
    EXPECT_EQ(copy->pSync, fresh->pSync);  // the copy shares its master's sync record
    // Index 3 is the last sub-resource, so this proves that the copy has a slice array of its own
    // for the full count of four.
    EXPECT_TRUE(inside(copy->pSubResources[3].pSlices));
    ASSERT_TRUE(inside(fresh->pPoolSlot));
    // pPair points back into the slot itself. Moving the slot to another address by a plain memory
    // copy would leave it pointing at the old place.
    EXPECT_EQ(fresh->pPoolSlot->pPair, fresh->pPoolSlot->Pair);
    EXPECT_EQ(fresh->pPoolSlot->BlockIndex, RM_POOLSLOT_EMPTY);
    // Parts that are absent must be cleared explicitly. The block was filled with ones, so
    // skipping them would leave a non-null pointer for later code to follow.
    EXPECT_EQ(fresh->pRtPair, nullptr);
    EXPECT_EQ(fresh->pSavedLayouts[0], nullptr);
    // The last part ends at the block end: the pool slot is the last record.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(fresh->pPoolSlot) + sizeof(RM_POOLSLOT_KRV), hi);
}

TEST(RmPrivateBlock, SizeMismatchIsRefusedWithoutWriting)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    RM_RESOURCE_KRV head{};
    head.Dimension = RM_DIMENSION_2D;
    head.Width = head.Height = 16;
    head.MipLevels = head.ArraySize = head.SubResourceCount = 1;
    head.Hw_Surf_Format = 28;
    head.Flags = Flags({RM_FLAG_RENDER_TARGET});
    RMARG_CALC_KRV calc;
    // The arguments come from the same head that the layout reads, so both sides compute one size.
    // A hand-made RMARG_CALC_KRV could differ and be refused for that reason.
    rmiCalcArgFromResource_krv(&head, &calc);
    const uint32_t size = rmCalcPrivateResourceSize_krv(&env, &calc);
    ASSERT_GT(size, 0u);
    // Two extra words keep the size + 8 call within real storage. The pattern makes a write behind
    // the description visible.
    std::vector<uint64_t> storage(size / 8 + 2, 0x5A5A5A5A5A5A5A5Aull);
    std::memcpy(storage.data(), &head, RM_DESCRIPTION_BLOCK_SIZE);
    RM_RESOURCE_KRV* r = reinterpret_cast<RM_RESOURCE_KRV*>(storage.data());
    // A block that is too large is refused just like one that is too small; the size has to match
    // exactly.
    EXPECT_EQ(rmiLayoutPrivateBlock_krv(&env, r, size + 8), QV_E_OUTOFMEMORY);
    EXPECT_EQ(rmiLayoutPrivateBlock_krv(&env, r, size - 8), QV_E_OUTOFMEMORY);
    // This is the first word behind the description, where the layout would begin to write. It
    // must still hold the pattern after both refusals.
    EXPECT_EQ(storage[RM_DESCRIPTION_BLOCK_SIZE / 8], 0x5A5A5A5A5A5A5A5Aull);
    EXPECT_EQ(rmiLayoutPrivateBlock_krv(&env, nullptr, size), QV_E_INVALIDARG);
    EXPECT_EQ(rmiLayoutPrivateBlock_krv(&env, r, size), QV_OK);
    EXPECT_NE(r->pFlagBuffer, nullptr);
    // A render target gets its pair record even without RM_FLAG_RT_SECOND, so a non-null pRtPair
    // does not prove that a second member exists.
    EXPECT_NE(r->pRtPair, nullptr);
}

// ---------------------------------------------------------------------------
// Property derivation
// ---------------------------------------------------------------------------

TEST(RmResourceInfo, FormatBitsElementSizeAndUsage)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    // Usage is the code stored in the allocation record. Set lists bits that must be present after
    // derivation; further bits in the result are not reported.
    struct Case {
        const char* Name;
        uint32_t Format;
        RM_RESOURCE_FLAGS_KRV Flags;
        uint32_t Bpe, Usage;
        bool Tiled;
        std::initializer_list<unsigned> Set;
    };
    // Tiling can change the element size. A 96-bit element is stored as 128 bits when tiled and
    // stays at 96 when linear, and format 55 takes 32 bits tiled but 16 linear. The rows with two
    // usage flags pin the priority: creator 25 wins over texture (43, not 38), and buffer usage 4
    // wins over usage 3.
    const Case cases[] = {
        {"bc texture", 70, Flags({RM_FLAG_TEXTURE}), 64, 38, true, {RM_FLAG_BLOCK_COMPRESSED}},
        {"bc srgb", 71, Flags({RM_FLAG_TEXTURE}), 64, 38, true, {RM_FLAG_BLOCK_COMPRESSED, RM_FLAG_SRGB}},
        {"packed", 69, Flags({RM_FLAG_TEXTURE}), 16, 38, true, {RM_FLAG_PACKED_422}},
        {"96-bit tiled", 6, Flags({RM_FLAG_TEXTURE}), 128, 38, true, {RM_FLAG_96BIT}},
        {"96-bit linear", 6, Flags({RM_FLAG_TEXTURE}, 2), 96, 38, false, {RM_FLAG_96BIT}},
        {"d32f s8", 20, Flags({RM_FLAG_DEPTH}), 32, 44, true, {RM_FLAG_D32F_SEPARATE_S8}},
        {"d16 linear", 55, Flags({RM_FLAG_DEPTH}, 2), 16, 44, false, {}},
        {"d16 tiled", 55, Flags({RM_FLAG_DEPTH}), 32, 44, true, {}},
        {"snorm", 31, Flags({RM_FLAG_RENDER_TARGET}), 32, 42, true, {RM_FLAG_SNORM}},
        {"unorm", 28, Flags({RM_FLAG_RENDER_TARGET}), 32, 42, true, {RM_FLAG_UNORM}},
        {"typeless", 27, Flags({RM_FLAG_TEXTURE}), 32, 38, true, {RM_FLAG_TYPELESS}},
        {"video nv12", 120, Flags({}), 8, 0, true, {RM_FLAG_VIDEO_FORMAT}},
        {"video ayuv", 112, Flags({RM_FLAG_TEXTURE}), 32, 38, true, {RM_FLAG_VIDEO_FORMAT}},
        {"stencil", 89, Flags({RM_FLAG_STENCIL}), 8, 45, true, {}},
        {"hiz companion", 119, Flags({RM_FLAG_DEPTH_AUX}), 32, 46, true, {}},
        {"creator 25", 28, Flags({RM_FLAG_CREATOR25, RM_FLAG_TEXTURE}), 32, 43, true, {}},
        {"pool buffer", 61, Flags({RM_FLAG_POOL_BUFFER}), 8, 35, false, {}},
        {"buffer usage 4", 61, Flags({RM_FLAG_BUFFER_USAGE4, RM_FLAG_BUFFER_USAGE3}), 8, 4, false, {}},
        {"buffer usage 3", 61, Flags({RM_FLAG_BUFFER_USAGE3}), 8, 3, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Desc d;
        d.Format = c.Format;
        d.Flags = c.Flags;
        // The expected usage codes 35, 4 and 3 pick out the buffer rows, so the table needs no
        // dimension column. A new buffer row with another code would be built as a 2D surface
        // unless it is added here.
        if (c.Usage == 35 || c.Usage == 4 || c.Usage == 3) {
            d.Dimension = RM_DIMENSION_BUFFER;
            d.Height = 1;
        }
        Built b(env, d);
        ASSERT_EQ(b.Result, QV_OK);
        EXPECT_EQ(b.R()->BitsPerElement, c.Bpe);
        EXPECT_EQ(b.R()->pAllocations[0].Usage, c.Usage);
        EXPECT_EQ(b.Has(RM_FLAG_TILED), c.Tiled);
        for (unsigned bit : c.Set) EXPECT_TRUE(b.Has(bit)) << bit;
    }
}

TEST(RmResourceInfo, DepthCodeKindAndMsaaMode)
{
    RM_LAYOUT_ENV_KRV env = DefaultEnv();
    // env is captured by reference, so the changes made to it further down take effect in later
    // calls of this lambda.
    auto build = [&](uint32_t format, RM_RESOURCE_FLAGS_KRV f, uint32_t samples = 0) {
        RM_RESOURCE_KRV r{};
        MM_ALLOCATION_KRV alloc{};
        r.Dimension = RM_DIMENSION_2D;
        r.Width = r.Height = 8;
        r.Hw_Surf_Format = format;
        r.Flags = f;
        r.SampleCount = samples;
        r.pAllocations = &alloc;
        // EXPECT is required here: the ASSERT macros use a bare return, which does not compile in
        // a lambda that returns a value.
        EXPECT_EQ(rmiUpdateResourceInfo_krv(&env, &r), QV_OK);
        // alloc lives in this lambda's frame. The pointer is cleared before the record is returned
        // by value, so no caller receives a dangling address.
        r.pAllocations = nullptr;
        return r;
    };
    auto depthCode = [](const RM_RESOURCE_KRV& r) {
        return rmFlagField(r.Flags, RM_FLAG_DEPTH_CODE_SHIFT, 4);
    };
    auto kind = [](const RM_RESOURCE_KRV& r) { return rmFlagField(r.Flags, RM_FLAG_KIND_SHIFT, 2); };
    // The stencil flag, not the format alone, selects the code for format 45: without it the
    // result is the no-stencil form. Format 20 reports its stencil form even though just the depth
    // flag is given.
    EXPECT_EQ(depthCode(build(45, Flags({RM_FLAG_DEPTH}))), HW_DEPTH_D24_NOSTENCIL);
    EXPECT_EQ(depthCode(build(45, Flags({RM_FLAG_DEPTH, RM_FLAG_STENCIL}))), HW_DEPTH_D24S8);
    EXPECT_EQ(depthCode(build(20, Flags({RM_FLAG_DEPTH}))), HW_DEPTH_D32F_S8);
    EXPECT_EQ(depthCode(build(28, Flags({RM_FLAG_TEXTURE}))), HW_DEPTH_NONE);
    // Color wins when a surface is both render target and depth. For plain textures the format
    // decides: 28 counts as color and 24 as other, and without a usage flag even 28 is other.
    EXPECT_EQ(kind(build(28, Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_DEPTH}))), RM_KIND_COLOR);
    EXPECT_EQ(kind(build(45, Flags({RM_FLAG_DEPTH}))), RM_KIND_DEPTH);
    EXPECT_EQ(kind(build(89, Flags({RM_FLAG_STENCIL}))), RM_KIND_STENCIL);
    EXPECT_EQ(kind(build(28, Flags({RM_FLAG_TEXTURE}))), RM_KIND_COLOR);
    EXPECT_EQ(kind(build(24, Flags({RM_FLAG_TEXTURE}))), RM_KIND_OTHER);
    EXPECT_EQ(kind(build(28, Flags({}))), RM_KIND_OTHER);

    const RM_RESOURCE_FLAGS_KRV msaa = Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_MULTISAMPLED});
    // The mode is the base-2 logarithm of the sample count, so 2, 4 and 8 samples give 1, 2 and 3.
    // One sample gives 0 in spite of the flag.
    EXPECT_EQ(build(28, msaa, 2).MsaaMode, 1u);
    EXPECT_EQ(build(28, msaa, 4).MsaaMode, 2u);
    EXPECT_EQ(build(28, msaa, 8).MsaaMode, 3u);
    EXPECT_EQ(build(28, msaa, 1).MsaaMode, 0u);
    // The sample count is ignored unless RM_FLAG_MULTISAMPLED is set.
    EXPECT_EQ(build(28, Flags({RM_FLAG_RENDER_TARGET}), 8).MsaaMode, 0u);
    EXPECT_EQ(build(2, msaa, 8).MsaaMode, 3u);
    // For this client, eight samples drop to mode 2 when the element has 128 bits; the 32-bit
    // format 28 keeps mode 3.
    env.ClientType = RM_CLIENT_TYPE_OGL;
    EXPECT_EQ(build(2, msaa, 8).MsaaMode, 2u);   // 128-bit elements
    EXPECT_EQ(build(28, msaa, 8).MsaaMode, 3u);
    env = DefaultEnv();
    // These two application ids lower eight samples to mode 2 for the 32-bit format as well. Code
    // that needs the real layout must read MsaaMode and not work from SampleCount.
    for (uint32_t app : {126u, 127u}) {
        env.ApplicationId = app;
        EXPECT_EQ(build(28, msaa, 8).MsaaMode, 2u) << app;
    }
    env = DefaultEnv();
    env.ClientType = RM_CLIENT_TYPE_A0000;
    // The same description gave HW_DEPTH_D24_NOSTENCIL above; this client type receives the
    // stencil form without asking for it.
    EXPECT_EQ(depthCode(build(45, Flags({RM_FLAG_DEPTH}))), HW_DEPTH_D24S8);

    RM_RESOURCE_KRV bad{};
    bad.Hw_Surf_Format = 123;
    EXPECT_EQ(rmiUpdateResourceInfo_krv(&env, &bad), QV_E_INVALIDARG);
    bad.Hw_Surf_Format = 500;
    EXPECT_EQ(rmiUpdateResourceInfo_krv(&env, &bad), QV_E_INVALIDARG);
}

TEST(RmResourceInfo, TilingDecision)
{
    // VideoUsageIn and VideoUsageOut are separate because the derivation rewrites the field:
    // request 1 raises it from 0 to 4, and requests 2 and 5 clear a 4.
    struct Case {
        const char* Name;
        uint32_t Format, Dimension;
        RM_RESOURCE_FLAGS_KRV Flags;
        uint32_t VideoUsageIn;
        void (*Tweak)(RM_LAYOUT_ENV_KRV&);
        bool Tiled, ThreeD, Opened;
        uint32_t VideoUsageOut;
    };
    auto none = [](RM_LAYOUT_ENV_KRV&) {};
    const uint32_t TEX = RM_FLAG_TEXTURE, D2 = RM_DIMENSION_2D, BUF = RM_DIMENSION_BUFFER,
                   VOL = RM_DIMENSION_VOLUME;
    // The second argument of Flags is the tiling request, 0 when left out. Request 3 beats
    // RM_FLAG_LINEAR, but the force-linear and direct-linear flags beat request 3. An opened
    // resource keeps the state it came with unless a request overrides it. Bit 77 removes the
    // opened flag, while bit 81 sets it. The 3D form needs a volume: a texture gets it by default,
    // creator bit 0 or the render-target flag prevents that, and request 4 brings it back despite
    // creator bit 0.
    const Case cases[] = {
        {"default texture", 28, D2, Flags({TEX}), 0, none, true, false, false, 0},
        {"linear by default", 28, D2, Flags({TEX}), 0,
         [](RM_LAYOUT_ENV_KRV& e) { e.CreateLinearByDefault = 1; }, false, false, false, 0},
        {"bit 99", 28, D2, Flags({TEX, RM_FLAG_LINEAR}), 0, none, false, false, false, 0},
        {"plain buffer", 61, BUF, Flags({}), 0, none, false, false, false, 0},
        {"structured buffer", 61, BUF, Flags({RM_FLAG_STRUCTURED}), 0, none, true, false, false, 0},
        {"force linear", 28, D2, Flags({TEX, RM_FLAG_FORCE_LINEAR}, 3), 4, none, false, false, false, 0},
        {"direct linear", 28, D2, Flags({TEX, RM_FLAG_DIRECT_LINEAR}, 3), 0, none, false, false, false, 0},
        {"8-bit hint", 61, D2, Flags({TEX, RM_FLAG_TILE8_HINT}, 2), 0, none, true, false, false, 0},
        {"8-bit formats", 61, D2, Flags({TEX, RM_FLAG_TILE8_FORMATS}, 2), 0, none, true, false, false, 0},
        {"8-bit formats, 32-bit", 28, D2, Flags({TEX, RM_FLAG_TILE8_FORMATS}, 2), 0, none, false, false, false, 0},
        {"request 1", 28, D2, Flags({TEX}, 1), 0, none, false, false, false, 4},
        {"request 2", 28, D2, Flags({TEX}, 2), 4, none, false, false, false, 0},
        {"request 5", 28, D2, Flags({TEX}, 5), 4, none, false, false, false, 0},
        {"request 3", 28, D2, Flags({TEX, RM_FLAG_LINEAR}, 3), 0, none, true, false, false, 0},
        {"opened keeps", 28, D2, Flags({TEX, RM_FLAG_OPENED}), 0, none, false, false, true, 0},
        {"opened, tiled given", 28, D2, Flags({TEX, RM_FLAG_OPENED, RM_FLAG_TILED}), 0, none, true, false, true, 0},
        {"nv12", 120, D2, Flags({}), 0, none, true, false, false, 0},
        {"nv12 codec engine", 120, D2, Flags({}), 0,
         [](RM_LAYOUT_ENV_KRV& e) { e.UseCnMVideoEngine = 1; }, false, false, false, 0},
        {"nv12 codec engine, cpu app", 120, D2, Flags({}), 0,
         [](RM_LAYOUT_ENV_KRV& e) { e.UseCnMVideoEngine = 1; e.ApplicationId = 15; }, true, false, false, 0},
        {"yuy2 texture", 99, D2, Flags({TEX}), 0, none, true, false, false, 0},
        {"yuy2 texture, app 136", 99, D2, Flags({TEX}), 0,
         [](RM_LAYOUT_ENV_KRV& e) { e.ApplicationId = 136; }, false, false, false, 0},
        {"yuy2 texture, app 17", 99, D2, Flags({TEX}), 0,
         [](RM_LAYOUT_ENV_KRV& e) { e.ApplicationId = 17; }, false, false, false, 0},
        {"opened, request 3", 28, D2, Flags({TEX, RM_FLAG_OPENED}, 3), 0, none, true, false, true, 0},
        {"bit 77", 28, D2, Flags({TEX, RM_FLAG_OPENED, RM_FLAG_NO_TILING}, 3), 0, none, false, false, false, 0},
        {"bit 81", 28, D2, Flags({TEX, RM_FLAG_EXISTING_ALLOCS}, 3), 0, none, false, false, true, 0},
        {"video not tiled", 28, D2, Flags({TEX}, 3), 2, none, false, false, false, 2},
        {"texture volume", 28, VOL, Flags({TEX}), 0, none, true, true, false, 0},
        {"texture volume, creator bit 0", 28, VOL, Flags({TEX, RM_FLAG_CREATOR0}), 0, none, true, false, false, 0},
        {"volume, request 4", 28, VOL, Flags({RM_FLAG_CREATOR0}, 4), 0, none, true, true, false, 0},
        {"rt volume", 28, VOL, Flags({TEX, RM_FLAG_RENDER_TARGET}), 0, none, true, false, false, 0},
        {"volume, 3D tiling off", 28, VOL, Flags({TEX}), 0,
         [](RM_LAYOUT_ENV_KRV& e) { e.Enable3DTiling = 0; }, true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RM_LAYOUT_ENV_KRV env = DefaultEnv();
        c.Tweak(env);
        // The record has neither sub-resources nor allocations, and the call still has to succeed.
        // Deriving properties must therefore not follow those pointers without checking them.
        RM_RESOURCE_KRV r{};
        r.Dimension = c.Dimension;
        r.Width = r.Height = 64;
        r.Hw_Surf_Format = c.Format;
        r.Flags = c.Flags;
        r.VideoUsage = c.VideoUsageIn;
        ASSERT_EQ(rmiUpdateResourceInfo_krv(&env, &r), QV_OK);
        EXPECT_EQ(rmFlagTest(r.Flags, RM_FLAG_TILED), c.Tiled);
        EXPECT_EQ(rmFlagTest(r.Flags, RM_FLAG_3D_TILED), c.ThreeD);
        EXPECT_EQ(rmFlagTest(r.Flags, RM_FLAG_OPENED), c.Opened);
        EXPECT_EQ(r.VideoUsage, c.VideoUsageOut);
    }
}

// ---------------------------------------------------------------------------
// Sub-resources and pitches
// ---------------------------------------------------------------------------

TEST(RmPitch, LinearSurfaces)
{
    RM_LAYOUT_ENV_KRV env = DefaultEnv();
    Desc d;
    d.Format = 28;
    d.Width = 100;
    d.Height = 10;
    d.Flags = Flags({RM_FLAG_TEXTURE}, 2);
    {
        Built b(env, d);
        ASSERT_EQ(b.Result, QV_OK);
        // 100 elements of 4 bytes make a row of 400, which is rounded up to 512. RowSize keeps the
        // unpadded length for copying, and the slice is 512 x 10 = 5120.
        EXPECT_EQ(b.Sub(0).RowSize, 400u);
        EXPECT_EQ(b.Sub(0).Pitch, 512u);
        EXPECT_EQ(b.Sub(0).PitchInElements, 128u);
        EXPECT_EQ(b.Sub(0).SliceSize, 5120u);
        EXPECT_EQ(b.Sub(0).TileField, 0u);
        EXPECT_EQ(b.AllocSize(), 5120u);
    }
    // On this chip id the same row goes to 416, the next multiple of 32, instead of 512, and the
    // slice shrinks to 416 x 10 = 4160.
    env.ChipId = 18;
    {
        Built b(env, d);
        ASSERT_EQ(b.Result, QV_OK);
        EXPECT_EQ(b.Sub(0).Pitch, 416u);
        EXPECT_EQ(b.Sub(0).SliceSize, 4160u);
    }
    env = DefaultEnv();
    d.Format = HW_FMT_NV12;
    d.Width = d.Height = 64;
    d.Flags = Flags({}, 2);
    Built nv12(env, d);
    ASSERT_EQ(nv12.Result, QV_OK);
    EXPECT_EQ(nv12.Sub(0).Pitch, 256u);
    // 64 luma rows are followed by 32 chroma rows of the same pitch, so the slice has 96 rows: 256
    // x 96 = 24576 bytes.
    EXPECT_EQ(nv12.Sub(0).SliceSize, 256u * 96u);

    d.Format = 68;  // packed 4:2:2: width rounded up to even
    d.Width = 33;
    d.Height = 2;
    Built packed(env, d);
    ASSERT_EQ(packed.Result, QV_OK);
    EXPECT_EQ(packed.Sub(0).Width, 34u);
    // 33 pixels become 34, at 2 bytes each: 68. The sub-resource width itself is changed to 34, so
    // later code sees the rounded value.
    EXPECT_EQ(packed.Sub(0).RowSize, 68u);

    d = Desc();
    d.Dimension = RM_DIMENSION_BUFFER;
    d.Format = 61;
    d.Width = 1000;
    d.Height = 1;
    Built buffer(env, d);
    ASSERT_EQ(buffer.Result, QV_OK);
    // A plain buffer gets no pitch or size rounding: 1000 bytes stay 1000.
    EXPECT_EQ(buffer.Sub(0).Pitch, 1000u);
    EXPECT_EQ(buffer.AllocSize(), 1000u);
    EXPECT_EQ(buffer.R()->pFlagBuffer, nullptr);
}

TEST(RmPitch, TiledSurfacesAndSmallMips)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    Desc d;
    d.Format = 28;
    d.Flags = Flags({RM_FLAG_TEXTURE});
    Built whole(env, d);
    ASSERT_EQ(whole.Result, QV_OK);
    EXPECT_TRUE(whole.Has(RM_FLAG_PADDED));
    // For a surface of whole tiles TileField counts the tiles per row. Status bit 0x8 is clear
    // here; when it is set, TileField has a different meaning, as mip 5 below shows.
    EXPECT_EQ(whole.Sub(0).TileField, 1u);
    EXPECT_EQ(whole.Sub(0).TileMode, 4u);
    EXPECT_EQ(whole.Sub(0).SliceSize, RM_TILE_BYTES);
    EXPECT_EQ(whole.Sub(0).Status & 0x8u, 0u);

    d.Width = 100;
    d.Height = 60;
    d.MipLevels = 7;
    Built chain(env, d);
    ASSERT_EQ(chain.Result, QV_OK);
    // A mip chain does not get the padded flag. Its first mip, 100 x 60, is still stored as 128 x
    // 64, which is two 64 x 64 tiles side by side.
    EXPECT_FALSE(chain.Has(RM_FLAG_PADDED));
    EXPECT_EQ(chain.Sub(0).PitchInElements, 128u);
    EXPECT_EQ(chain.Sub(0).PaddedHeight, 64u);
    EXPECT_EQ(chain.Sub(0).TileField, 2u);
    const RM_SUBRESOURCEINFO_KRV& mip5 = chain.Sub(5);
    EXPECT_EQ(mip5.Width, 3u);
    // Mip 5 is 3 x 1 and is stored as 4 x 2, so a height of 1 still takes two rows.
    EXPECT_EQ(mip5.PitchInElements, 4u);
    EXPECT_EQ(mip5.PaddedHeight, 2u);
    // With bit 0x8 set, the mip is smaller than a tile and TileField holds the logarithm of the
    // shorter stored side instead of a tile count.
    EXPECT_NE(mip5.Status & 0x8u, 0u);
    EXPECT_EQ(mip5.TileField, 1u);  // log2(2), width not the smaller side
    EXPECT_EQ(mip5.TileMode, 1u);
    // Slice sizes of the mips, each rounded to the alignment unit.
    const uint32_t expected[] = {32768, 8192, 2048, 512, 256, 256, 256};
    uint32_t offset = 0;
    for (uint32_t k = 0; k < 7; ++k) {
        EXPECT_EQ(chain.Sub(k).SliceSize, expected[k]) << k;
        // The mips lie back to back, so each offset is the sum of the sizes before it. The stored
        // sides halve from 128 x 64 x 4 = 32768 down to 16 x 8 x 4 = 512. After that the 256-byte
        // unit takes over, since 8 x 4 x 4 is just 128.
        EXPECT_EQ(chain.Sub(k).pSlices[0].Offset, offset) << k;
        offset += expected[k];
    }
    EXPECT_EQ(chain.AllocSize(), 44288u);

    // A tall small mip marks the width as the smaller side.
    d.Width = 4;
    d.Height = 256;
    d.MipLevels = 1;
    Built tall(env, d);
    ASSERT_EQ(tall.Result, QV_OK);
    EXPECT_NE(tall.Sub(0).Status & 0x8u, 0u);
    // Bit 8 says that the width is the shorter side, and the low bits hold log2(4) = 2. A height
    // of 256 does not make this an ordinary tiled surface, because its width is below one tile.
    EXPECT_EQ(tall.Sub(0).TileField, 8u | 2u);
}

TEST(RmPitch, VideoFormatsAndTheCpuRoad)
{
    RM_LAYOUT_ENV_KRV env = DefaultEnv();
    Desc d;
    d.Format = HW_FMT_YUY2_VIDEO;
    d.Width = 256;
    d.Height = 64;
    d.MipLevels = 3;
    d.Flags = Flags({RM_FLAG_TEXTURE}, 3);
    Built video(env, d);
    ASSERT_EQ(video.Result, QV_OK);
    EXPECT_FALSE(video.Has(RM_FLAG_PADDED));
    // The application id is the one difference between the two builds, and it alone brings the
    // padded flag back for this three-mip surface.
    env.ApplicationId = 15;
    Built cpu(env, d);
    ASSERT_EQ(cpu.Result, QV_OK);
    EXPECT_TRUE(cpu.Has(RM_FLAG_PADDED));

    // Tiled NV12 is padded to whole tiles; the chroma rows follow.
    env = DefaultEnv();
    d = Desc();
    d.Format = HW_FMT_NV12;
    d.Flags = Flags({});
    Built nv12(env, d);
    ASSERT_EQ(nv12.Result, QV_OK);
    EXPECT_TRUE(nv12.Has(RM_FLAG_PADDED));
    EXPECT_EQ(nv12.Sub(0).PitchInElements, 128u);
    // Luma fills a 128 x 128 tile of 8-bit elements. Chroma adds half as much, 8192 bytes, which
    // still takes a second whole tile.
    EXPECT_EQ(nv12.Sub(0).SliceSize, 2u * RM_TILE_BYTES);
    EXPECT_EQ(nv12.AllocSize(), 2u * RM_TILE_BYTES);
}

TEST(RmPitch, OverflowAndMalformedRecords)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    Desc d;
    d.Format = 28;
    d.Width = 65536;
    d.Height = 65536;
    d.Flags = Flags({RM_FLAG_TEXTURE});
    Built big(env, d);
    // 65536 x 65536 x 4 is 2^34 bytes, beyond 32 bits. The failed build must leave pitch and slice
    // size at zero rather than store a wrapped product.
    EXPECT_EQ(big.Result, QV_E_OUTOFMEMORY);
    EXPECT_EQ(big.Sub(0).Pitch, 0u);
    EXPECT_EQ(big.Sub(0).SliceSize, 0u);

    // Fits the first check, but the padded eight-sample mip overflows.
    d.Width = 10000;
    d.Height = 10000;
    d.MipLevels = 2;
    d.SampleCount = 8;
    d.Flags = Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_MULTISAMPLED});
    Built padded(env, d);
    EXPECT_EQ(padded.Result, QV_E_OUTOFMEMORY);

    RM_RESOURCE_KRV r{};
    // A zeroed record has no sub-resource array and a count of 0. Each of the layout steps has to
    // refuse it by itself, because they can be called separately.
    EXPECT_EQ(rmiCalcResourcePitch_krv(&env, &r), QV_E_INVALIDARG);
    EXPECT_EQ(rmiCalcResourcePitch_krv(&env, nullptr), QV_E_INVALIDARG);
    EXPECT_EQ(rmiCalcResourceLayout_krv(&env, &r), QV_E_INVALIDARG);
    EXPECT_EQ(rmiCalcResource3DTilingLayout_krv(&env, &r), QV_E_INVALIDARG);
    EXPECT_EQ(rmiCalcResourceLayout_SliceMajor_krv(&env, &r), QV_E_INVALIDARG);
    EXPECT_EQ(rmiUpdateSubResourceInfo_krv(&env, &r), QV_E_INVALIDARG);
    // From here the record is filled in step by step, so that each refusal has a single cause:
    // first the missing height, then the sample mode.
    RM_SUBRESOURCEINFO_KRV sub{};
    RM_SLICEINFO_KRV slice{};
    sub.pSlices = &slice;
    r.pSubResources = &sub;
    r.SubResourceCount = 1;
    r.BitsPerElement = 32;
    sub.Width = 16;
    EXPECT_EQ(rmiCalcResourcePitch_krv(&env, &r), QV_E_INVALIDARG);  // height 0
    sub.Height = 16;
    // Modes run from 0 to 3, eight samples being the highest used here, so 4 is refused.
    r.MsaaMode = 4;
    EXPECT_EQ(rmiCalcResourcePitch_krv(&env, &r), QV_E_INVALIDARG);

    // A tiled structured buffer needs its stride.
    d = Desc();
    d.Dimension = RM_DIMENSION_BUFFER;
    d.Format = 61;
    d.Width = 4096;
    d.Height = 1;
    d.Flags = Flags({RM_FLAG_STRUCTURED});
    Built noStride(env, d);
    EXPECT_EQ(noStride.Result, QV_E_INVALIDARG);
    // 4096 / 12 gives 341 whole structures. Rounded up to groups of 32 that is 352, and 352 x 12 =
    // 4224 is then rounded up to 4352.
    d.StructureStride = 12;
    Built structured(env, d);
    ASSERT_EQ(structured.Result, QV_OK);
    EXPECT_EQ(structured.AllocSize(), 4352u);  // align256(align32(341) x 12)
}

TEST(RmSubResources, VolumesArraysAndCompanions)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    Desc d;
    d.Dimension = RM_DIMENSION_VOLUME;
    d.Format = 28;
    d.Width = 64;
    d.Height = 32;
    d.Depth = 8;
    d.MipLevels = 4;
    d.Flags = Flags({RM_FLAG_TEXTURE});
    Built vol(env, d, false);
    ASSERT_EQ(vol.Result, QV_OK);
    // Depth halves with each mip, as width and height do, so the four mips own 8, 4, 2 and 1 slice
    // records.
    const uint32_t depths[] = {8, 4, 2, 1};
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(vol.Sub(k).Depth, depths[k]);
        EXPECT_EQ(vol.Sub(k).MipLevel, k);
        EXPECT_EQ(vol.Sub(k).Width, 64u >> k);
        for (uint32_t z = 0; z < depths[k]; ++z) EXPECT_EQ(vol.Sub(k).pSlices[z].SliceIndex, z);
    }

    // Arrays: sub-resource a x mips + m.
    d = Desc();
    d.Format = 28;
    d.Width = 64;
    d.Height = 16;
    d.MipLevels = 3;
    d.ArraySize = 2;
    d.SampleCount = 4;
    d.Flags = Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_MULTISAMPLED});
    Built arr(env, d, false);
    ASSERT_EQ(arr.Result, QV_OK);
    // Index 4 is 1 x 3 + 1: array element 1, mip 1. SliceIndex holds the array element here,
    // whereas for a volume it holds the depth layer.
    EXPECT_EQ(arr.Sub(4).MipLevel, 1u);
    EXPECT_EQ(arr.Sub(4).pSlices[0].SliceIndex, 1u);
    EXPECT_EQ(arr.Sub(4).Width, 32u);
    EXPECT_EQ(arr.Sub(5).Height, 4u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(arr.Sub(i).Status & 0x30u, 0x30u);
    // Sub-resources past the mip chain repeat its pitches.
    EXPECT_EQ(arr.Sub(4).Pitch, arr.Sub(1).Pitch);
    EXPECT_EQ(arr.Sub(5).SliceSize, arr.Sub(2).SliceSize);

    // Surface arrays share the first surface's size.
    d = Desc();
    d.Format = 28;
    d.SubResources = 3;
    d.Width = 40;
    d.Height = 30;
    d.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_SEPARATE_ALLOCS});
    Built surfaces(env, d, false);
    ASSERT_EQ(surfaces.Result, QV_OK);
    // Index 2 is a third surface and not a third mip, so its width stays 40 instead of falling to
    // 10.
    EXPECT_EQ(surfaces.Sub(2).Width, 40u);
    EXPECT_EQ(surfaces.Sub(2).pSlices[0].SliceIndex, 2u);

    // Block-compressed: 4x4 blocks.
    d = Desc();
    d.Format = 70;
    d.Width = 10;
    d.Height = 5;
    d.MipLevels = 2;
    d.Flags = Flags({RM_FLAG_TEXTURE});
    Built bc(env, d, false);
    ASSERT_EQ(bc.Result, QV_OK);
    EXPECT_EQ(bc.Sub(0).Width, 3u);
    EXPECT_EQ(bc.Sub(0).Height, 2u);
    // The mip is halved in pixels before it is converted to blocks: 10 becomes 5, which needs two
    // blocks. Halving the block count of mip 0 would give 3 / 2 = 1 and lose a column.
    EXPECT_EQ(bc.Sub(1).Width, 2u);
    EXPECT_EQ(bc.Sub(1).Height, 1u);
}

TEST(RmSubResources, HierarchicalDepthCompanionSizes)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    struct Case {
        uint32_t W, H, Mips, Samples;
        uint32_t W0, H0, WLast, HLast;
    };
    // One companion element covers 8 x 8 pixels, so 640 x 480 gives 80 x 60. Results are rounded
    // up to an even number of at least 2: 20 x 10 needs 3 x 2 and becomes 4 x 2. Samples enlarge
    // the sides until their product has grown by the sample count; mode 3 doubles the width and
    // multiplies the height by 4.
    const Case cases[] = {
        {640, 480, 1, 0, 80, 60, 80, 60},
        {640, 480, 1, 4, 160, 120, 160, 120},  // mode 2: both sides doubled
        {640, 480, 1, 2, 80, 120, 80, 120},    // mode 1: height doubled
        {640, 480, 1, 8, 160, 240, 160, 240},  // mode 3
        {20, 10, 1, 0, 4, 2, 4, 2},
        {64, 8, 5, 0, 8, 2, 2, 2},             // mip 4: 4 x 0 -> 2 x 2
    };
    for (const Case& c : cases) {
        // Width x 1000 plus the sample count is different for each row, for example 640004, and so
        // identifies it in a failure message.
        SCOPED_TRACE(c.W * 1000 + c.Samples);
        Desc d;
        d.Format = HW_FMT_HIZ_COMPANION;
        d.Width = c.W;
        d.Height = c.H;
        d.MipLevels = c.Mips;
        d.SampleCount = c.Samples;
        d.Flags = c.Samples != 0 ? Flags({RM_FLAG_DEPTH_AUX, RM_FLAG_MULTISAMPLED})
                                 : Flags({RM_FLAG_DEPTH_AUX});
        Built b(env, d);
        ASSERT_EQ(b.Result, QV_OK);
        EXPECT_EQ(b.Sub(0).Width, c.W0);
        EXPECT_EQ(b.Sub(0).Height, c.H0);
        EXPECT_EQ(b.Sub(c.Mips - 1).Width, c.WLast);
        EXPECT_EQ(b.Sub(c.Mips - 1).Height, c.HLast);
        // The resource record takes over the reduced width as well, so the size of the master
        // surface cannot be read back from its companion.
        EXPECT_EQ(b.R()->Width, c.W0);
        // The samples have been turned into extra width and height. Leaving the flag or the mode
        // set would count them a second time in later pitch steps.
        EXPECT_FALSE(b.Has(RM_FLAG_MULTISAMPLED));
        EXPECT_EQ(b.R()->MsaaMode, 0u);
        EXPECT_EQ(b.R()->pNonMsaa, nullptr);
        EXPECT_EQ(b.R()->BitsPerElement, 32u);
    }
}

TEST(RmSubResources, DualLayoutSavesBothForms)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled);
        Desc d;
        d.Format = 28;
        d.Width = 30;
        d.Height = 30;
        d.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_ACCESS_RECORDS, RM_FLAG_DUAL_LAYOUT},
                        tiled ? 3 : 2);
        Built b(env, d);
        ASSERT_EQ(b.Result, QV_OK);
        EXPECT_EQ(b.Has(RM_FLAG_TILED), tiled);
        // Index 0 holds the linear form and index 1 the tiled one, whichever is active. For 30 x
        // 30 at 32 bits, linear rows of 120 bytes become 256 x 30 = 7680, and the tiled form is 32
        // x 32 x 4 = 4096.
        const RM_SUBRESOURCEINFO_KRV* linear = b.R()->pSavedLayouts[0];
        const RM_SUBRESOURCEINFO_KRV* tiledForm = b.R()->pSavedLayouts[1];
        ASSERT_NE(linear, nullptr);
        ASSERT_NE(tiledForm, nullptr);
        EXPECT_EQ(linear->Pitch, 256u);
        EXPECT_EQ(linear->SliceSize, 256u * 30);
        EXPECT_EQ(tiledForm->Pitch, 128u);
        EXPECT_EQ(tiledForm->SliceSize, 4096u);
        EXPECT_EQ(tiledForm->TileMode, 4u);
        EXPECT_EQ(b.Sub(0).Pitch, tiled ? 128u : 256u);
        EXPECT_EQ(b.R()->pFlagBuffer, nullptr);
        // The allocation is sized for the active form, not for the larger of the two.
        EXPECT_EQ(b.AllocSize(), tiled ? 4096u : 256u * 30);
    }
}

// ---------------------------------------------------------------------------
// Placements
// ---------------------------------------------------------------------------

TEST(RmPlacement, SliceMajorArraysAndCompression)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    Desc d;
    d.Format = 28;
    d.ArraySize = 3;
    d.Flags = Flags({RM_FLAG_TEXTURE});
    Built arr(env, d);
    ASSERT_EQ(arr.Result, QV_OK);
    for (uint32_t a = 0; a < 3; ++a) {
        EXPECT_EQ(arr.Sub(a).pSlices[0].Offset, a * RM_TILE_BYTES);
        // Texture compression is off in the default environment, so neither of the two low status
        // bits may be set.
        EXPECT_EQ(arr.Sub(a).Status & 3u, 0u);
    }
    EXPECT_EQ(arr.AllocSize(), 3u * RM_TILE_BYTES);

    // A compressible render target: flag buffer, both compression bits,
    // the covered size equals the allocation rounded to tiles.
    d = Desc();
    d.Format = 80;
    d.Width = 256;
    d.Height = 100;
    d.Flags = Flags({RM_FLAG_RENDER_TARGET});
    Built rt(env, d);
    ASSERT_EQ(rt.Result, QV_OK);
    ASSERT_NE(rt.R()->pFlagBuffer, nullptr);
    EXPECT_EQ(rt.Sub(0).Status & 3u, 3u);
    // The height of 100 is rounded up to two tile rows of 64, giving 256 x 128 x 4 = 131072 bytes,
    // or eight tiles.
    EXPECT_EQ(rt.AllocSize(), 256u * 128 * 4);
    EXPECT_EQ(rt.R()->pFlagBuffer->CoveredSize, rt.AllocSize());

    // Eight samples on feature-bit hardware: fast clears only. Format 80 is
    // not among the formats feature bit 0 keeps from compression.
    d.SampleCount = 8;
    d.Flags = Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_MULTISAMPLED});
    Built msaa(env, d);
    ASSERT_EQ(msaa.Result, QV_OK);
    EXPECT_EQ(msaa.R()->MsaaMode, 3u);
    EXPECT_EQ(msaa.Sub(0).Status & 3u, 1u);

    // Depth: compression bit 1 needs a minimum size.
    d = Desc();
    d.Format = 45;
    d.Width = 64;
    d.Height = 64;
    d.MipLevels = 7;
    d.Flags = Flags({RM_FLAG_DEPTH});
    Built depth(env, d);
    ASSERT_EQ(depth.Result, QV_OK);
    ASSERT_NE(depth.R()->pFlagBuffer, nullptr);
    EXPECT_EQ(depth.Sub(0).Status & 3u, 3u);
    // Mip 5 (2 x 2) is below the qualifying size and below one tile.
    EXPECT_EQ(depth.Sub(5).Status & 3u, 0u);
    // The allocation is rounded up to whole tiles even though the small mips are packed behind the
    // first in much smaller steps.
    EXPECT_EQ(depth.AllocSize() % RM_TILE_BYTES, 0u);

    // Texture compression with creator bit 0 as the tie-breaker.
    RM_LAYOUT_ENV_KRV texEnv = DefaultEnv();
    texEnv.TexCompression = 1;
    d = Desc();
    d.Format = 28;
    d.Width = d.Height = 128;
    d.Flags = Flags({RM_FLAG_TEXTURE});
    Built tex(texEnv, d);
    ASSERT_EQ(tex.Result, QV_OK);
    // 128 x 128 at 32 bits is four whole tiles. With the option on, a plain texture gets the same
    // two status bits as a render target.
    EXPECT_EQ(tex.Sub(0).Status & 3u, 3u);
}

TEST(RmPlacement, SmallSubResourcesOnMultiSliceChips)
{
    RM_LAYOUT_ENV_KRV env = DefaultEnv();
    env.SliceMaskBits = 2;
    Desc d;
    d.Format = 80;
    d.Width = 256;
    d.Height = 2;
    d.Flags = Flags({RM_FLAG_RENDER_TARGET});
    // Both builds share one description and differ in SliceMaskBits alone, so a change in the
    // status bits can come from nothing but the slice test.
    Built one(DefaultEnv(), d);
    ASSERT_EQ(one.Result, QV_OK);
    Built multi(env, d);
    ASSERT_EQ(multi.Result, QV_OK);
    // 256 x 2 at 32 bits: 1,024 bits of one 16 x 16 micro-block, beyond its width.
    EXPECT_EQ(one.Sub(0).Status & 3u, 3u);
    EXPECT_EQ(multi.Sub(0).Status & 3u, 0u);
}

TEST(RmPlacement, ThreeDTiledVolumes)
{
    const RM_LAYOUT_ENV_KRV env = DefaultEnv();
    Desc d;
    d.Dimension = RM_DIMENSION_VOLUME;
    d.Format = 28;
    d.Width = 64;
    d.Height = 64;
    d.Depth = 8;
    d.MipLevels = 4;
    d.Flags = Flags({RM_FLAG_TEXTURE});
    Built chain(env, d);
    ASSERT_EQ(chain.Result, QV_OK);
    ASSERT_TRUE(chain.Has(RM_FLAG_3D_TILED));
    // Width, height and depth shrink together: 64 x 64 x 8 x 4 = 131072, then 32 x 32 x 4 x 4 =
    // 16384, so each step divides the volume by 8.
    const uint32_t volumes[] = {131072, 16384, 2048, 256};
    uint32_t base = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(chain.Sub(k).VolumeSize, volumes[k]) << k;
        // The slices of a 3D-tiled mip share one offset, the start of the mip. The depth layer is
        // mixed into the address bits, so adding a slice offset to a tile address would count the
        // depth twice.
        for (uint32_t z = 0; z < chain.Sub(k).Depth; ++z)
            EXPECT_EQ(chain.Sub(k).pSlices[z].Offset, base) << k;
        base += volumes[k];
    }
    EXPECT_EQ(chain.AllocSize(), 149760u);

    // One mip of whole tiles: depth rounded up to 4.
    d.MipLevels = 1;
    d.Depth = 5;
    Built padded(env, d);
    ASSERT_EQ(padded.Result, QV_OK);
    EXPECT_TRUE(padded.Has(RM_FLAG_PADDED));
    // A depth of 5 is stored as 8, and each 64 x 64 slice at 32 bits fills one tile.
    EXPECT_EQ(padded.Sub(0).VolumeSize, 8u * RM_TILE_BYTES);
    EXPECT_EQ(padded.AllocSize(), 8u * RM_TILE_BYTES);

    // Tiling request 4 rounds the allocation to whole tiles.
    d.Width = d.Height = 8;
    d.Depth = 2;
    d.Flags = Flags({RM_FLAG_TEXTURE}, 4);
    Built small(env, d);
    ASSERT_EQ(small.Result, QV_OK);
    // The volume itself needs 8 x 8 x 2 x 4 = 512 bytes; just the allocation grows to a full tile.
    EXPECT_EQ(small.Sub(0).VolumeSize, 512u);
    EXPECT_EQ(small.AllocSize(), RM_TILE_BYTES);
}

TEST(RmPlacement, VideoSurfacesInAllocationsOfTheirOwn)
{
    RM_LAYOUT_ENV_KRV env = DefaultEnv();
    Desc d;
    d.Format = HW_FMT_NV12;
    d.SubResources = 4;
    d.Flags = Flags({RM_FLAG_SEPARATE_ALLOCS}, 2);
    Built linear(env, d);
    ASSERT_EQ(linear.Result, QV_OK);
    EXPECT_EQ(linear.R()->pFlagBuffer, nullptr);
    for (uint32_t i = 0; i < 4; ++i) {
        // Each surface names its own allocation and begins at offset 0 there. An offset therefore
        // has no meaning without the allocation index.
        EXPECT_EQ(rmSubResAllocationIndex(linear.Sub(i)), i);
        EXPECT_EQ(linear.Sub(i).pSlices[0].Offset, 0u);
    }
    EXPECT_EQ(linear.AllocSize(), 4u * 24576u);  // all four surfaces in each allocation

    d.Flags = Flags({RM_FLAG_SEPARATE_ALLOCS});
    Built tiled(env, d);
    ASSERT_EQ(tiled.Result, QV_OK);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rmSubResAllocationIndex(tiled.Sub(i)), i);
        EXPECT_EQ(tiled.Sub(i).pSlices[0].Offset, 0u);
        EXPECT_EQ(tiled.Sub(i).SliceSize, 2u * RM_TILE_BYTES);
    }
    // In contrast to the linear form, a tiled surface's allocation has room for one surface: two
    // tiles, not eight.
    EXPECT_EQ(tiled.AllocSize(), 2u * RM_TILE_BYTES);

    // A plain NV12 array: own allocations for video use, one sequence on
    // the CPU road.
    d.SubResources = 0;
    d.ArraySize = 2;
    d.Flags = Flags({}, 2);
    Built video(env, d);
    ASSERT_EQ(video.Result, QV_OK);
    EXPECT_EQ(rmSubResAllocationIndex(video.Sub(1)), 1u);
    EXPECT_EQ(video.Sub(1).pSlices[0].Offset, 0u);
    env.ApplicationId = 16;
    Built cpu(env, d);
    ASSERT_EQ(cpu.Result, QV_OK);
    // On the CPU road both array elements share allocation 0, and the second begins right after
    // the first, at 256 x 96 = 24576.
    EXPECT_EQ(rmSubResAllocationIndex(cpu.Sub(1)), 0u);
    EXPECT_EQ(cpu.Sub(1).pSlices[0].Offset, 24576u);
    EXPECT_EQ(cpu.AllocSize(), 2u * 24576u);

    // A video volume: repeated sub-resources keep to their own slice records.
    env = DefaultEnv();
    d = Desc();
    d.Dimension = RM_DIMENSION_VOLUME;
    d.Format = HW_FMT_NV12;
    d.Depth = 4;
    d.MipLevels = 2;
    Built volume(env, d);
    ASSERT_EQ(volume.Result, QV_OK);
    EXPECT_EQ(volume.Sub(1).Depth, 2u);
    // The second level of a video volume halves its depth but keeps the full width, unlike the
    // mips of an ordinary volume.
    EXPECT_EQ(volume.Sub(1).Width, volume.Sub(0).Width);
    EXPECT_EQ(volume.AllocSize(), volume.Sub(1).SliceSize);
}

TEST(RmPlacement, PackingAndLinearCopyArea)
{
    RM_LAYOUT_ENV_KRV env = DefaultEnv();
    env.XRGBPacking = 1;
    Desc d;
    d.Format = HW_FMT_B8G8R8X8;
    d.Flags = Flags({RM_FLAG_RENDER_TARGET});
    Built packed(env, d);
    ASSERT_EQ(packed.Result, QV_OK);
    // Bits 2 and 3 of the slice status hold the packing mode. The address functions read it from
    // there and scale the byte offset by 3/4.
    EXPECT_EQ((packed.Sub(0).pSlices[0].Status >> 2) & 3u, 1u);
    d.Format = HW_FMT_B8G8R8A8;  // packing class 2
    Built plain(env, d);
    ASSERT_EQ(plain.Result, QV_OK);
    EXPECT_EQ((plain.Sub(0).pSlices[0].Status >> 2) & 3u, 0u);

    env = DefaultEnv();
    d = Desc();
    d.Format = 61;
    d.Width = 100;
    d.Height = 50;
    d.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_TILE8_HINT});
    Built hint(env, d);
    ASSERT_EQ(hint.Result, QV_OK);
    ASSERT_TRUE(hint.Has(RM_FLAG_TILE8));
    // The rows are widened to 128 bytes, and 128 x 50 = 6400 bytes take one tile. The tiled image
    // therefore starts one tile into the allocation.
    EXPECT_EQ(hint.Sub(0).pSlices[0].Offset, RM_TILE_BYTES);  // align64(100) x 50 in one tile
}

// ---------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------

struct TileFixture {
    RM_RESOURCE_KRV R{};
    RM_SUBRESOURCEINFO_KRV Sub{};
    RM_SLICEINFO_KRV Slice{};
    // tilesPerRow goes straight into TileField, which means tiles per row as long as Status bit
    // 0x8 stays clear.
    TileFixture(uint32_t tilesPerRow, uint32_t msaa = 0)
    {
        R.Dimension = RM_DIMENSION_2D;
        R.MsaaMode = msaa;
        rmFlagSet(R.Flags, RM_FLAG_TILED);
        Sub.TileField = tilesPerRow;
        Sub.Pitch = 512;
        // The pointer refers to a member of the same object, so a copied fixture would still point
        // at the slice of the original.
        Sub.pSlices = &Slice;
    }
    uint32_t At(uint32_t bpe, uint32_t x, uint32_t y, uint32_t sample = 0)
    {
        return rmiCalcTileAddr_krv(&R, &Sub, &Slice, bpe, x, y, sample);
    }
};

TEST(RmAddress, TwoDimensionalTiles)
{
    TileFixture t(1);
    struct Case {
        uint32_t X, Y, Byte;
    };
    // Plain interleaving of x and y bits would put y = 2 at byte 32 and x = 4 at byte 64. For
    // 32-bit elements these two bits trade places, so x = 4 lands at 32 and y = 2 at 64. The last
    // row is the final element of a tile, 16384 - 4.
    const Case cases[] = {{0, 0, 0},   {1, 0, 4},   {0, 1, 8},   {1, 1, 12},  {2, 0, 16},
                          {4, 0, 32},  {0, 2, 64},  {8, 0, 256}, {0, 4, 128}, {63, 63, 16380}};
    for (const Case& c : cases) EXPECT_EQ(t.At(32, c.X, c.Y), c.Byte) << c.X << "," << c.Y;

    TileFixture two(2), three(3);
    // Element (0, 64) lies in tile 2 by plain counting; the inversion swaps it with its neighbour,
    // tile 3.
    EXPECT_EQ(two.At(32, 0, 64), 3u * RM_TILE_BYTES);   // bit 14 inverted on odd tile rows
    EXPECT_EQ(two.At(32, 64, 64), 2u * RM_TILE_BYTES);
    EXPECT_EQ(two.At(32, 64, 0), 1u * RM_TILE_BYTES);
    // With three tiles per row the second row keeps plain counting: tiles 3 and 4, without the
    // inversion.
    EXPECT_EQ(three.At(32, 0, 64), 3u * RM_TILE_BYTES);
    EXPECT_EQ(three.At(32, 64, 64), 4u * RM_TILE_BYTES);

    // No bit exchange at other element sizes: 8 bits, x2 lands at byte 4.
    TileFixture bytes(1);
    EXPECT_EQ(bytes.At(8, 4, 0), 16u);
    EXPECT_EQ(bytes.At(8, 1, 0), 1u);
    EXPECT_EQ(bytes.At(64, 1, 0), 8u);

    // Samples of one element sit in consecutive 32-byte units.
    TileFixture msaa(1, 1);
    // The sample number takes the address bit worth 32, which pushes y = 2 up to 64. That equals
    // the single-sample result above, but it comes from the inserted bit and not from an exchange.
    EXPECT_EQ(msaa.At(32, 0, 0, 1), 32u);
    EXPECT_EQ(msaa.At(32, 1, 0, 1), 36u);
    EXPECT_EQ(msaa.At(32, 0, 2, 0), 64u);  // no bit exchange with samples

    // Packed 32-bit pixels take three bytes in four.
    TileFixture packed(1);
    packed.Slice.Status = 1u << 2;
    // The tile address is computed as usual and then scaled by 3/4: 4 becomes 3, 12 becomes 9, and
    // 32 becomes 24.
    EXPECT_EQ(packed.At(32, 1, 0), 3u);
    EXPECT_EQ(packed.At(32, 1, 1), 9u);
    EXPECT_EQ(packed.At(32, 4, 0), 24u);

    // A buffer whose packing mode is 0 keeps the pattern as it is.
    TileFixture buffer(1);
    buffer.R.Dimension = RM_DIMENSION_BUFFER;
    EXPECT_EQ(buffer.At(32, 4, 0), 64u);
    // Mode 2 brings the bit exchange back for the buffer, moving x = 4 from 64 to 32, and the 3/4
    // scaling then gives 24.
    buffer.Slice.Status = 2u << 2;
    EXPECT_EQ(buffer.At(32, 4, 0), 32u * 3 / 4);
}

TEST(RmAddress, SmallMipsAndLinear)
{
    TileFixture t(0);
    t.Sub.Status = 0x8;
    t.Sub.TileField = 1;  // 4 x 2 mip: one bit pair, then x
    // The low bit pair gives 4 for x and 8 for y; the remaining x bit is worth 16. So (3, 1) is 4
    // + 8 + 16 = 28, the last of the eight elements.
    EXPECT_EQ(t.At(32, 1, 1), 12u);
    EXPECT_EQ(t.At(32, 2, 0), 16u);
    EXPECT_EQ(t.At(32, 3, 1), 28u);
    // Bit 8 hands the bits above the pair to y instead of x, so (0, 2) now lands where (2, 0) did
    // before.
    t.Sub.TileField = 8 | 1;  // 2 x 4: y above the pair
    EXPECT_EQ(t.At(32, 0, 2), 16u);
    EXPECT_EQ(t.At(32, 1, 3), 28u);

    RM_RESOURCE_KRV r{};
    r.MsaaMode = 1;
    RM_SUBRESOURCEINFO_KRV sub{};
    sub.Pitch = 512;
    // Linear samples lie side by side: with two per pixel, x = 3 and sample 1 is element 3 x 2 + 1
    // = 7, or 28 bytes, plus two rows of 512. A null slice is accepted on this path.
    EXPECT_EQ(rmiCalcAddrOffset_krv(&r, &sub, nullptr, 32, 3, 2, 1), 28u + 1024u);
    r.MsaaMode = 0;
    EXPECT_EQ(rmiCalcAddrOffset_krv(&r, &sub, nullptr, 96, 3, 1, 0), 36u + 512u);
    TileFixture tiled(1);
    // The tiled flag sends the same entry point to the tile function: 32 is the exchanged position
    // of x = 4, where a linear surface would give 16.
    EXPECT_EQ(rmiCalcAddrOffset_krv(&tiled.R, &tiled.Sub, &tiled.Slice, 32, 4, 0, 0), 32u);
    EXPECT_EQ(rmiCalcAddrOffset_krv(nullptr, &sub, nullptr, 32, 1, 1, 0), 0u);
}

TEST(RmAddress, Nv12Planes)
{
    TileFixture t(1);
    struct Case {
        uint32_t X, Y, Luma, Chroma;
    };
    // Luma follows plain interleaving, with y = 8 at 128 and x = 16 at 256, and chroma swaps these
    // two bits. Bits below them agree: (5, 3) is 1 + 2 + 8 + 16 = 27 in both planes.
    const Case cases[] = {{8, 0, 64, 64}, {16, 0, 256, 128}, {0, 8, 128, 256},
                          {0, 16, 512, 512}, {5, 3, 27, 27}};
    for (const Case& c : cases) {
        EXPECT_EQ(rmiCalcNV12TileYAddr_krv(&t.R, &t.Sub, &t.Slice, 8, c.X, c.Y, 0), c.Luma);
        EXPECT_EQ(rmiCalcNV12TileUVAddr_krv(&t.R, &t.Sub, &t.Slice, 8, c.X, c.Y, 0), c.Chroma);
        EXPECT_EQ(rmiCalcAddrNV12Offset_krv(&t.R, &t.Sub, &t.Slice, 8, c.X, c.Y, 0, true), c.Luma);
        EXPECT_EQ(rmiCalcAddrNV12Offset_krv(&t.R, &t.Sub, &t.Slice, 8, c.X, c.Y, 0, false),
                  c.Chroma);
    }
}

TEST(RmAddress, ThreeDTiles)
{
    RM_RESOURCE_FLAGS_KRV flags{};
    RM_SUBRESOURCEINFO_KRV sub{};
    RM_SLICEINFO_KRV slice{};
    // sub and flags are captured by reference, so each change below alters what the next call
    // sees.
    auto at = [&](uint32_t x, uint32_t y, uint32_t z) {
        return rmiCalc3DTileAddr_krv(&flags, 32, x, y, z, 0, 0, &sub, &slice);
    };
    // Small volumes: consecutive slices one slice apart.
    sub.PitchInElements = 16;
    sub.PaddedHeight = 16;
    for (uint32_t depth : {1u, 2u, 8u}) {
        SCOPED_TRACE(depth);
        sub.Depth = depth;
        EXPECT_EQ(at(1, 0, 0), 4u);
        // With one layer, (3, 3) is 4 + 8 + 16 + 32 = 60. With more, z0 takes the bit worth 16 and
        // moves the later ones up: 4 + 8 + 32 + 64 = 108.
        EXPECT_EQ(at(3, 3, 0), depth == 1 ? 60u : 108u);  // z0 sits between y0 and x1
    }
    sub.Depth = 1;
    EXPECT_EQ(at(0, 0, 1), 1024u);
    sub.Depth = 2;
    EXPECT_EQ(at(0, 0, 1), 16u);
    // At depth 2 just one z bit is interleaved, so z = 2 starts the next pair of slices: 2 x 16 x
    // 16 x 4 = 2048.
    EXPECT_EQ(at(0, 0, 2), 2048u);
    sub.Depth = 8;
    EXPECT_EQ(at(0, 0, 1), 16u);
    EXPECT_EQ(at(0, 0, 2), 256u);
    // From depth 4 on, groups of four slices are interleaved, with z1 worth 256. z = 4 opens the
    // second group at 4 x 1024 = 4096.
    EXPECT_EQ(at(0, 0, 4), 4096u);
    rmFlagSet(flags, RM_FLAG_BLOCK_COMPRESSED);
    EXPECT_EQ(at(0, 0, 1), 4u);  // z0 lowest for block-compressed formats
    // The flag has to be cleared, or the whole-tile checks below would use the block-compressed
    // bit order.
    rmFlagClear(flags, RM_FLAG_BLOCK_COMPRESSED);

    // Whole tiles: no bit exchange, tiles counted per slice group.
    sub.PitchInElements = 128;
    sub.PaddedHeight = 128;
    sub.Depth = 1;
    EXPECT_EQ(at(4, 0, 0), 64u);
    EXPECT_EQ(at(64, 0, 0), RM_TILE_BYTES);
    EXPECT_EQ(at(0, 64, 0), 2u * RM_TILE_BYTES);
    EXPECT_EQ(at(0, 0, 1), 4u * RM_TILE_BYTES);
    sub.Depth = 2;
    EXPECT_EQ(at(0, 0, 1), 16u);
    EXPECT_EQ(at(0, 0, 2), 8u * RM_TILE_BYTES);
    // A tile position now stands for two slices, so the neighbour in x is two tiles away. At depth
    // 4 the same step is four tiles.
    EXPECT_EQ(at(64, 0, 0), 2u * RM_TILE_BYTES);
    sub.Depth = 4;
    EXPECT_EQ(at(0, 0, 2), 256u);
    EXPECT_EQ(at(0, 0, 4), 16u * RM_TILE_BYTES);
    EXPECT_EQ(at(64, 0, 0), 4u * RM_TILE_BYTES);
    slice.Status = 1u << 2;
    EXPECT_EQ(at(1, 0, 0), 3u);
    EXPECT_EQ(rmiCalc3DTileAddr_krv(nullptr, 32, 1, 0, 0, 0, 0, &sub, &slice), 0u);
}

TEST(RmAddress, StructuredBuffers)
{
    EXPECT_EQ(rmiCalcStructuredAddr_krv(12, 0, 0), 0u);
    // Elements are grouped by 32, and within a group the same 4-byte word of all 32 elements is
    // stored together. The next element is thus 4 bytes on, and the next word of the same element
    // is 4 x 32 = 128 bytes on.
    EXPECT_EQ(rmiCalcStructuredAddr_krv(12, 1, 0), 4u);
    EXPECT_EQ(rmiCalcStructuredAddr_krv(12, 0, 4), 128u);
    EXPECT_EQ(rmiCalcStructuredAddr_krv(12, 0, 5), 129u);
    EXPECT_EQ(rmiCalcStructuredAddr_krv(12, 32, 0), 12u * 32);
    // A stride of 10 is rounded up to 12. Element 33 is element 1 of the second group: 12 x 32 =
    // 384, plus 8 x 32 = 256 for the field, plus 4, which is 644.
    EXPECT_EQ(rmiCalcStructuredAddr_krv(10, 33, 8), (12u + 8) * 32 + 4);
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

TEST(RmNumbers, MipLevelsAndBpeCodes)
{
    EXPECT_EQ(rmGetMaxMipLevels_krv(RM_DIMENSION_2D, 1, 1, 1), 1u);
    // The largest side decides: 256 halves down to 1 in eight steps, so there are nine levels.
    // Depth takes part for a volume alone, which is why 4 x 4 x 64 gives 7 as a volume and 3 as a
    // 2D surface.
    EXPECT_EQ(rmGetMaxMipLevels_krv(RM_DIMENSION_2D, 256, 100, 1), 9u);
    EXPECT_EQ(rmGetMaxMipLevels_krv(RM_DIMENSION_VOLUME, 4, 4, 64), 7u);
    EXPECT_EQ(rmGetMaxMipLevels_krv(RM_DIMENSION_2D, 4, 4, 64), 3u);
    EXPECT_EQ(rmGetMaxMipLevels_krv(RM_DIMENSION_2D, 0, 0, 0), 1u);
    EXPECT_EQ(rmGetMaxMipLevels_krv(RM_DIMENSION_2D, 0xFFFFFFFFu, 1, 1), 32u);
    const uint32_t in[] = {8, 16, 24, 32, 64, 96, 128, 0};
    // Sizes without a code of their own, including 0, fall back to 2, the code of 32 bits. 96 does
    // so as well, although its tile is that of a 128-bit element.
    const uint32_t out[] = {0, 1, 2, 2, 3, 2, 4, 2};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(rmiGeteBpe(in[i]), out[i]) << in[i];
}

TEST(RmNumbers, FloatConversions)
{
    // 0.5 x 16777215 is 8388607.5, which rounds up. Values outside the range from 0 to 1 are
    // clamped instead of wrapping.
    EXPECT_EQ(f_2_u24(0.5f), 8388608u);
    EXPECT_EQ(f_2_u24(1.0f), 0xFFFFFFu);
    EXPECT_EQ(f_2_u24(2.5f), 0xFFFFFFu);
    EXPECT_EQ(f_2_u24(-0.0f), 0u);
    EXPECT_EQ(f_2_u24(-0.5f), 0u);
    EXPECT_EQ(f_2_u24(0.0f), 0u);
    EXPECT_EQ(f_2_u24(INFINITY), 0xFFFFFFu);
    EXPECT_EQ(f_2_u24(-INFINITY), 0u);
    // A NaN gives the maximum, not 0. It fails each ordered comparison, so the order of the
    // clamping tests decides this result, and rearranging them can change it.
    EXPECT_EQ(f_2_u24(NAN), 0xFFFFFFu);
    EXPECT_EQ(f_2_u24(1e-30f), 0u);
    // The float just below 1 still differs from 1 at 24 bits, but at 16 bits it rounds to the full
    // 65535.
    EXPECT_EQ(f_2_u24(std::nextafter(1.0f, 0.0f)), 16777214u);
    EXPECT_EQ(f_2_u16(0.25f), 16384u);
    EXPECT_EQ(f_2_u16(0.5f), 32768u);  // 32767.5 rounds up
    EXPECT_EQ(f_2_u16(1.0f), 65535u);
    EXPECT_EQ(f_2_u16(-1.0f), 0u);
    EXPECT_EQ(f_2_u16(std::nextafter(1.0f, 0.0f)), 65535u);
    EXPECT_EQ(u24_2_f(0xFFFFFFu), 1.0f);
    EXPECT_EQ(u24_2_f(0), 0.0f);
    EXPECT_EQ(u16_2_f(65535), 1.0f);
    // Converting to float and back must return the same integer. The samples include both ends and
    // the values around the middle, where a rounding slip would show first.
    for (uint32_t v : {0u, 1u, 2u, 1000u, 32767u, 32768u, 65534u, 65535u})
        EXPECT_EQ(f_2_u16(u16_2_f(v)), v) << v;
    for (uint32_t v : {0u, 1u, 12345u, 0x7FFFFFu, 0x800000u, 0xFFFFFEu, 0xFFFFFFu})
        EXPECT_EQ(f_2_u24(u24_2_f(v)), v) << v;
}

}  // namespace
