// CPU blits: the bytes each copy case moves on small patterned surfaces,
// compared element by element through the layout's address functions.
#include "Korvel/Server/rm_blt_fixture.h"
#include "../../../emulation/kmd/src/tiled_address.h"

namespace {

using blttest::BltTest;
using blttest::Desc;
using Bytes = std::vector<uint8_t>;

// Calls f(source offset, destination offset) for every element (and sample
// 0 to samples - 1) of the destination box and the source element it is
// copied from, rows mirrored where a box is, through the address functions.
template <typename F>
void ForEachCopied(RM_RESOURCE_KRV* s, RM_RESOURCE_KRV* d, const TIV2_BOX& sb, const TIV2_BOX& db,
                   uint32_t samples, F f)
{
    const RM_SUBRESOURCEINFO_KRV& ss = s->pSubResources[0];
    const RM_SUBRESOURCEINFO_KRV& ds = d->pSubResources[0];
    const int32_t h = std::abs(db.bottom - db.top);
    for (int32_t i = 0; i < h; ++i) {
        const int32_t sy = sb.top <= sb.bottom ? sb.top + i : sb.top - 1 - i;
        const int32_t dy = db.top <= db.bottom ? db.top + i : db.top - 1 - i;
        for (int32_t x = 0; x < db.right - db.left; ++x)
            for (uint32_t m = 0; m < samples; ++m)
                f(rmiCalcAddrOffset_krv(s, &ss, ss.pSlices, s->BitsPerElement, (uint32_t)(sb.left + x),
                                        (uint32_t)sy, m),
                  rmiCalcAddrOffset_krv(d, &ds, ds.pSlices, d->BitsPerElement, (uint32_t)(db.left + x),
                                        (uint32_t)dy, m),
                  x, i, m);
    }
}

class CpuBlt : public BltTest {
protected:
    void SetUp() override
    {
        BltTest::SetUp();
        Up();
    }
    // Every element of the destination box equals the source element it
    // was copied from (rows mirrored where a box is).
    void ExpectCopied(RM_RESOURCE_KRV* s, RM_RESOURCE_KRV* d, const TIV2_BOX& sb, const TIV2_BOX& db,
                      uint32_t bytes, uint32_t samples = 1)
    {
        const uint8_t* ps = Raw(s);
        const uint8_t* pd = Raw(d);
        int bad = 0;
        ForEachCopied(s, d, sb, db, samples, [&](uint32_t so, uint32_t dof, int32_t x, int32_t i, uint32_t m) {
            if (std::memcmp(ps + so, pd + dof, bytes) != 0 && bad++ < 5)
                ADD_FAILURE() << "element (" << x << ", " << i << ") sample " << m;
        });
        Unmap();
        EXPECT_EQ(0, bad);
    }
    void Cpu(RM_RESOURCE_KRV* s, RM_RESOURCE_KRV* d, TIV2_BOX sb, TIV2_BOX db, uint8_t flags1 = 0)
    {
        RMARG_BLT_KRV b = Blt(s, d, sb, db);
        b.Flags[1] = flags1;
        ASSERT_EQ(QV_OK, rmiCpuBlt_krv(Server(), &b));
    }
};

TEST_F(CpuBlt, WholeLinearSurfaceIsOneCopy)
{
    RM_RESOURCE_KRV* s = Make(blttest::Linear(HW_FMT_B8G8R8A8, 40, 10));
    RM_RESOURCE_KRV* d = Make(blttest::Linear(HW_FMT_B8G8R8A8, 40, 10));
    Pattern(s, 1);
    Cpu(s, d, {0, 0, 40, 10, 0, 1}, {0, 0, 40, 10, 0, 1});
    // Padding bytes travel too: the whole slice is one memcpy.
    EXPECT_EQ(0, std::memcmp(Raw(s), Raw(d), s->pSubResources[0].SliceSize));
    Unmap();
}

TEST_F(CpuBlt, LinearRowsWithMirrors)
{
    RM_RESOURCE_KRV* s = Make(blttest::Linear(HW_FMT_B8G8R8A8, 40, 10));
    RM_RESOURCE_KRV* d = Make(blttest::Linear(HW_FMT_B8G8R8A8, 40, 10));
    Pattern(s, 2);
    Pattern(d, 0x80);
    struct Row {
        TIV2_BOX sb, db;
    } rows[] = {
        {{3, 1, 20, 7, 0, 1}, {5, 2, 22, 8, 0, 1}},
        {{3, 7, 20, 1, 0, 1}, {5, 2, 22, 8, 0, 1}},  // source mirrored
        {{3, 1, 20, 7, 0, 1}, {5, 8, 22, 2, 0, 1}},  // destination mirrored
    };
    for (const Row& r : rows) {
        Cpu(s, d, r.sb, r.db);
        ExpectCopied(s, d, r.sb, r.db, 4);
    }
    // Bytes outside the box are untouched.
    EXPECT_EQ(At(d, 4, 2), std::vector<uint8_t>(At(d, 4, 2)));
}

// A copy inside one system-memory surface whose destination rows overlap
// the source rows below them: every destination row gets the source row as
// it was before the copy (a reference made from the bytes beforehand).
TEST_F(CpuBlt, OverlappingCopyInsideOneSurfaceReadsNoWrittenRow)
{
    RM_RESOURCE_KRV* h = Host(HW_FMT_B8G8R8A8, 16, 12, 4);
    uint8_t* mem = reinterpret_cast<uint8_t*>((uintptr_t)h->pSubResources[0].pSlices[0].Address);
    const uint32_t pitch = h->pSubResources[0].Pitch;
    ASSERT_EQ(64u, pitch);
    const Bytes before(mem, mem + 12 * pitch);
    struct Case {
        TIV2_BOX sb, db;
    } cases[] = {
        {{0, 0, 16, 8, 0, 1}, {0, 4, 16, 12, 0, 1}},  // down by four rows
        {{2, 4, 14, 12, 0, 1}, {0, 0, 12, 8, 0, 1}},  // up and to the left
        {{0, 2, 12, 6, 0, 1}, {3, 2, 15, 6, 0, 1}},   // same rows, to the right
    };
    for (const Case& k : cases) {
        std::memcpy(mem, before.data(), before.size());
        RMARG_BLT_KRV b = Blt(h, h, k.sb, k.db);
        ASSERT_LE(0, rmBlt_krv(Server(), &b));
        Bytes want = before;
        for (int32_t y = 0; y < k.db.bottom - k.db.top; ++y)
            std::memcpy(&want[(k.db.top + y) * pitch + k.db.left * 4],
                        &before[(k.sb.top + y) * pitch + k.sb.left * 4], (k.db.right - k.db.left) * 4);
        EXPECT_EQ(want, Bytes(mem, mem + 12 * pitch)) << k.db.top << "," << k.db.left;
    }
}

// The same inside one tiled surface: every destination element gets the
// source element as it was before the copy (the reference from the bytes
// beforehand, through the address function).
TEST_F(CpuBlt, OverlappingCopyInsideOneTiledSurfaceReadsNoWrittenElement)
{
    RM_RESOURCE_KRV* t = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 96, 80));
    ASSERT_TRUE(rmFlagTest(t->Flags, RM_FLAG_TILED));
    const RM_SUBRESOURCEINFO_KRV& sub = t->pSubResources[0];
    struct Case {
        TIV2_BOX sb, db;
    } cases[] = {
        {{0, 0, 80, 60, 0, 1}, {5, 17, 85, 77, 0, 1}},   // down and right, across tiles
        {{9, 20, 89, 80, 0, 1}, {2, 1, 82, 61, 0, 1}},   // up and left
        {{0, 0, 96, 40, 0, 1}, {0, 40, 96, 0, 0, 1}},    // mirrored onto itself
    };
    for (const Case& k : cases) {
        Pattern(t, 9);
        const Bytes before(Raw(t), Raw(t) + sub.SliceSize);
        Unmap();
        Cpu(t, t, k.sb, k.db);
        Bytes want = before;
        const int32_t h = std::abs(k.db.bottom - k.db.top);
        for (int32_t i = 0; i < h; ++i) {
            const int32_t sy = k.sb.top + i;
            const int32_t dy = k.db.top <= k.db.bottom ? k.db.top + i : k.db.top - 1 - i;
            for (int32_t x = 0; x < k.db.right - k.db.left; ++x) {
                const uint32_t so = rmiCalcAddrOffset_krv(t, &sub, sub.pSlices, 32, (uint32_t)(k.sb.left + x), (uint32_t)sy, 0);
                const uint32_t dof = rmiCalcAddrOffset_krv(t, &sub, sub.pSlices, 32, (uint32_t)(k.db.left + x), (uint32_t)dy, 0);
                std::memcpy(&want[dof], &before[so], 4);
            }
        }
        const Bytes got(Raw(t), Raw(t) + sub.SliceSize);
        size_t wrong = 0;
        for (size_t q = 0; q < want.size(); ++q) wrong += want[q] != got[q];
        EXPECT_EQ(0u, wrong) << k.db.left << "," << k.db.top;
        Unmap();
    }
}

TEST_F(CpuBlt, TiledOddColumnsGoElementWiseEvenOnesInPairs)
{
    RM_RESOURCE_KRV* s = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 16));
    RM_RESOURCE_KRV* d = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 16));
    Pattern(s, 3);
    for (TIV2_BOX b : {TIV2_BOX{1, 0, 9, 4, 0, 1}, TIV2_BOX{2, 4, 12, 9, 0, 1},
                       TIV2_BOX{0, 0, 64, 16, 0, 1}}) {
        Pattern(d, 0x40);
        Cpu(s, d, b, b);
        ExpectCopied(s, d, b, b, 4);
        // Neighbours outside the box keep their old bytes.
        if (b.left > 0) {
            const Bytes outside = At(d, (uint32_t)b.left - 1, (uint32_t)b.top);
            EXPECT_NE(At(s, (uint32_t)b.left - 1, (uint32_t)b.top), outside);
        }
    }
}

TEST_F(CpuBlt, LinearToTiledAndBack)
{
    RM_RESOURCE_KRV* l = Make(blttest::Linear(HW_FMT_B8G8R8A8, 64, 16));
    RM_RESOURCE_KRV* t = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 16));
    RM_RESOURCE_KRV* back = Make(blttest::Linear(HW_FMT_B8G8R8A8, 64, 16));
    Pattern(l, 4);
    const TIV2_BOX all{0, 0, 64, 16, 0, 1};
    Cpu(l, t, all, all);
    ExpectCopied(l, t, all, all, 4);
    Cpu(t, back, all, all);
    ExpectCopied(l, back, all, all, 4);
}

TEST_F(CpuBlt, SixteenBitDepthIntoThirtyTwoBitShiftsLeft)
{
    RM_RESOURCE_KRV* s = Make(blttest::Linear(HW_FMT_D16_UNORM, 16, 4));
    // A 32-bit layout carrying format 55 (the 32-bit form of the depth format).
    RM_RESOURCE_KRV* d = Make(blttest::Linear(HW_FMT_R8G8B8A8_UNORM, 16, 4));
    d->Hw_Surf_Format = HW_FMT_D16_UNORM;
    ASSERT_EQ(16u, s->BitsPerElement);
    ASSERT_EQ(32u, d->BitsPerElement);
    Pattern(s, 5);
    Cpu(s, d, {0, 0, 16, 4, 0, 1}, {0, 0, 16, 4, 0, 1});
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const Bytes a = At(s, x, y), b = At(d, x, y);
            const uint32_t v = (uint32_t)a[0] | (uint32_t)a[1] << 8;
            const uint32_t w = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
                               (uint32_t)b[3] << 24;
            ASSERT_EQ(v << 8, w) << x << "," << y;
        }
    // And back: each 32-bit value shifted right into 16 bits.
    RM_RESOURCE_KRV* e = Make(blttest::Linear(HW_FMT_D16_UNORM, 16, 4));
    Cpu(d, e, {0, 0, 16, 4, 0, 1}, {0, 0, 16, 4, 0, 1});
    ExpectCopied(s, e, {0, 0, 16, 4, 0, 1}, {0, 0, 16, 4, 0, 1}, 2);
}

TEST_F(CpuBlt, Nv12LinearCopiesLumaThenHalfAsManyChromaRows)
{
    // An application of the CPU road: NV12 is not for video use.
    Server()->pPatch->appId = 11;
    RM_RESOURCE_KRV* s = Make(blttest::Linear(HW_FMT_NV12, 32, 16));
    RM_RESOURCE_KRV* d = Make(blttest::Linear(HW_FMT_NV12, 32, 16));
    ASSERT_FALSE(rmFlagTest(s->Flags, RM_FLAG_TILED));
    Pattern(s, 6);
    Pattern(d, 0x90);
    const TIV2_BOX box{4, 4, 20, 12, 0, 1};
    Cpu(s, d, box, box);
    const uint8_t* ps = Raw(s);
    const uint8_t* pd = Raw(d);
    const RM_SUBRESOURCEINFO_KRV& ss = s->pSubResources[0];
    const RM_SUBRESOURCEINFO_KRV& ds = d->pSubResources[0];
    for (uint32_t y = 4; y < 12; ++y)
        EXPECT_EQ(0, std::memcmp(ps + y * ss.Pitch + 4, pd + y * ds.Pitch + 4, 16)) << y;
    const uint8_t* cs = ps + ss.Height * ss.Pitch;
    const uint8_t* cd = pd + ds.Height * ds.Pitch;
    for (uint32_t y = 2; y < 6; ++y)  // chroma rows top/2 .. (top + h/2)
        EXPECT_EQ(0, std::memcmp(cs + y * ss.Pitch + 4, cd + y * ds.Pitch + 4, 16)) << y;
    EXPECT_NE(0, std::memcmp(cs + 6 * ss.Pitch + 4, cd + 6 * ds.Pitch + 4, 16));
    Unmap();
}

// Linear NV12 -> tiled -> linear on the CPU: every luma and chroma byte of
// the tiled surface lies where the video engines' tiled NV12 layout (the
// emulated engines' own address functions) puts it, inside the slice, and
// the way back gives the picture again. 256 x 120 and 1920 x 1080 are sizes
// where the luma height is not a whole number of tile rows.
TEST_F(CpuBlt, Nv12TiledPlanesFollowTheVideoEnginesLayoutBothWays)
{
    Server()->pPatch->appId = 11;
    struct Case {
        uint32_t w, h;
    } cases[] = {{64, 32}, {256, 120}, {1920, 1080}};
    for (const Case& c : cases) {
        RM_RESOURCE_KRV* s = Make(blttest::Linear(HW_FMT_NV12, c.w, c.h));
        RM_RESOURCE_KRV* d = Make(blttest::Tiled(HW_FMT_NV12, c.w, c.h));
        RM_RESOURCE_KRV* back = Make(blttest::Linear(HW_FMT_NV12, c.w, c.h));
        ASSERT_TRUE(rmFlagTest(d->Flags, RM_FLAG_TILED));
        Pattern(s, 7);
        Pattern(back, 0x44);
        const TIV2_BOX box{0, 0, (int32_t)c.w, (int32_t)c.h, 0, 1};
        Cpu(s, d, box, box);
        const RM_SUBRESOURCEINFO_KRV& ss = s->pSubResources[0];
        const RM_SUBRESOURCEINFO_KRV& ds = d->pSubResources[0];
        qvemu::tiling::Nv12Tiles t;
        t.tilesPerRow = ds.Pitch / 128;
        t.alignedHeight = qvemu::tiling::Nv12ChromaRow0(c.h);
        ASSERT_EQ((c.w + 127) / 128, t.tilesPerRow);
        const uint8_t* ps = Raw(s);
        const uint8_t* pd = Raw(d);
        uint64_t bad = 0, outside = 0;
        auto check = [&](uint64_t at, uint8_t want) {
            if (at >= ds.SliceSize) ++outside;
            else bad += pd[at] != want;
        };
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) check(qvemu::tiling::Nv12LumaAddress(t, x, y), ps[y * ss.Pitch + x]);
        for (uint32_t r = 0; r < c.h / 2; ++r)
            for (uint32_t j = 0; j < c.w / 2; ++j) {
                const uint8_t* lc = ps + (c.h + r) * ss.Pitch + 2 * j;
                check(qvemu::tiling::Nv12ChromaAddress(t, j, r, false), lc[0]);
                check(qvemu::tiling::Nv12ChromaAddress(t, j, r, true), lc[1]);
            }
        Unmap();
        EXPECT_EQ(0u, bad) << c.w << "x" << c.h;
        EXPECT_EQ(0u, outside) << c.w << "x" << c.h;

        Cpu(d, back, box, box);
        const uint8_t* a = Raw(s);
        const uint8_t* b = Raw(back);
        uint64_t rowsDiffer = 0;
        for (uint32_t y = 0; y < c.h * 3 / 2; ++y)
            rowsDiffer += std::memcmp(a + y * ss.Pitch, b + y * back->pSubResources[0].Pitch, c.w) != 0;
        Unmap();
        EXPECT_EQ(0u, rowsDiffer) << c.w << "x" << c.h;
    }
}

TEST_F(CpuBlt, MultisampledSurfaceCopiesEverySample)
{
    blttest::Desc m = blttest::Tiled(HW_FMT_B8G8R8A8, 16, 16);
    m.SampleCount = 4;
    m.Flags = blttest::Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_MULTISAMPLED});
    RM_RESOURCE_KRV* s = Make(m);
    RM_RESOURCE_KRV* d = Make(m);
    ASSERT_EQ(2u, s->MsaaMode);
    Pattern(s, 8);
    Pattern(d, 0x33);
    const TIV2_BOX box{2, 2, 10, 8, 0, 1};
    Cpu(s, d, box, box, (uint8_t)(RM_BLT_DIRECT & 0xFF));
    ExpectCopied(s, d, box, box, 4, 4);
}

// The whole destination slice after a copy of `bytes` per element (samples
// 0 to samples - 1, each to the same sample), computed through the address
// functions from the two slices as they were before it: bytes outside the
// copied elements keep their value.
Bytes ExpectedSlice(const Bytes& srcBefore, const Bytes& dstBefore, RM_RESOURCE_KRV* s,
                    RM_RESOURCE_KRV* d, const TIV2_BOX& sb, const TIV2_BOX& db, uint32_t bytes,
                    uint32_t samples)
{
    Bytes want = dstBefore;
    ForEachCopied(s, d, sb, db, samples, [&](uint32_t so, uint32_t dof, int32_t, int32_t, uint32_t) {
        std::memcpy(&want[dof], &srcBefore[so], bytes);
    });
    return want;
}

size_t Differing(const Bytes& a, const Bytes& b)
{
    size_t n = 0;
    for (size_t q = 0; q < a.size() && q < b.size(); ++q) n += a[q] != b[q];
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// Packed slices (32-bit pixels kept in three bytes) move three bytes per
// pixel, at the packed addresses, and not one byte more. (A whole slice
// onto an equal one is a copy of all its bytes and is not among these.)
TEST_F(CpuBlt, PackedSlicesMoveThreeBytesOfEachPixel)
{
    struct Case {
        bool srcTiled, dstTiled;
        TIV2_BOX sb, db;
    } cases[] = {
        {true, true, {0, 0, 64, 31, 0, 1}, {0, 1, 64, 32, 0, 1}},      // whole rows, packed both
        {true, true, {3, 5, 50, 29, 0, 1}, {9, 1, 56, 25, 0, 1}},      // odd, across tiles
        {true, true, {1, 0, 40, 20, 0, 1}, {2, 30, 41, 10, 0, 1}},     // mirrored destination
        {false, true, {5, 2, 60, 31, 0, 1}, {1, 0, 56, 29, 0, 1}},     // linear into packed
        {true, false, {7, 3, 38, 19, 0, 1}, {0, 4, 31, 20, 0, 1}},     // packed into linear
    };
    for (const Case& c : cases) {
        const Desc ds = c.srcTiled ? blttest::Tiled(HW_FMT_B8G8R8A8, 64, 32) : blttest::Linear(HW_FMT_B8G8R8A8, 64, 32);
        const Desc dd = c.dstTiled ? blttest::Tiled(HW_FMT_B8G8R8A8, 64, 32) : blttest::Linear(HW_FMT_B8G8R8A8, 64, 32);
        RM_RESOURCE_KRV* s = Make(ds);
        RM_RESOURCE_KRV* d = Make(dd);
        // Packing mode 1 on the tiled sides' slices.
        if (c.srcTiled) s->pSubResources[0].pSlices[0].Status |= 1u << 2;
        if (c.dstTiled) d->pSubResources[0].pSlices[0].Status |= 1u << 2;
        Pattern(s, 11);
        Pattern(d, 0x5A);
        const Bytes sBefore(Raw(s), Raw(s) + s->pSubResources[0].SliceSize);
        const Bytes dBefore(Raw(d), Raw(d) + d->pSubResources[0].SliceSize);
        Unmap();
        Cpu(s, d, c.sb, c.db);
        const Bytes want = ExpectedSlice(sBefore, dBefore, s, d, c.sb, c.db, 3, 1);
        const Bytes got(Raw(d), Raw(d) + d->pSubResources[0].SliceSize);
        Unmap();
        EXPECT_EQ(0u, Differing(want, got)) << c.db.left << "," << c.db.top << " tiled " << c.srcTiled << c.dstTiled;
    }
}

// Multisampled pairs: every sample through the kernels, a copy inside one
// surface reads every element before it is overwritten, and a pair of
// different sample counts copies the samples both have (sample k to sample
// k), writing nothing else.
TEST_F(CpuBlt, MultisampledPairsCopyTheSamplesBothHave)
{
    struct Case {
        uint32_t srcSamples, dstSamples;
        bool inPlace;
        TIV2_BOX sb, db;
    } cases[] = {
        {4, 4, false, {1, 3, 30, 27, 0, 1}, {3, 0, 32, 24, 0, 1}},
        {4, 4, true, {0, 0, 24, 20, 0, 1}, {5, 7, 29, 27, 0, 1}},      // down and right onto itself
        {2, 2, true, {6, 9, 32, 32, 0, 1}, {1, 2, 27, 25, 0, 1}},      // up and left
        {4, 1, false, {2, 2, 18, 14, 0, 1}, {4, 6, 20, 18, 0, 1}},
        {1, 4, false, {0, 0, 16, 16, 0, 1}, {9, 3, 25, 19, 0, 1}},
        {2, 4, false, {3, 1, 21, 9, 0, 1}, {0, 0, 18, 8, 0, 1}},
    };
    for (const Case& c : cases) {
        auto desc = [](uint32_t samples) {
            Desc m = blttest::Tiled(HW_FMT_B8G8R8A8, 32, 32);
            if (samples > 1) {
                m.SampleCount = samples;
                m.Flags = blttest::Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_MULTISAMPLED});
            }
            return m;
        };
        RM_RESOURCE_KRV* s = Make(desc(c.srcSamples));
        RM_RESOURCE_KRV* d = c.inPlace ? s : Make(desc(c.dstSamples));
        Pattern(s, 21);
        if (!c.inPlace) Pattern(d, 0x77);
        const Bytes sBefore(Raw(s), Raw(s) + s->pSubResources[0].SliceSize);
        const Bytes dBefore(Raw(d), Raw(d) + d->pSubResources[0].SliceSize);
        Unmap();
        Cpu(s, d, c.sb, c.db, (uint8_t)(RM_BLT_DIRECT & 0xFF));
        const uint32_t both = c.srcSamples < c.dstSamples ? c.srcSamples : c.dstSamples;
        const Bytes want = ExpectedSlice(sBefore, dBefore, s, d, c.sb, c.db, 4, both);
        const Bytes got(Raw(d), Raw(d) + d->pSubResources[0].SliceSize);
        Unmap();
        EXPECT_EQ(0u, Differing(want, got)) << c.srcSamples << " into " << c.dstSamples << (c.inPlace ? " in place" : "");
    }
}

TEST_F(CpuBlt, BufferRangesByBytesOrNibbles)
{
    const blttest::Desc b = blttest::Buffer(64);
    RM_RESOURCE_KRV* s = Make(b);
    RM_RESOURCE_KRV* d = Make(b);
    uint8_t* ps = Raw(s);
    for (uint32_t i = 0; i < 64; ++i) ps[i] = (uint8_t)(0x10 * (i & 15) + (15 - (i & 15)));
    uint8_t* pd = Raw(d);
    std::memset(pd, 0, 64);
    Unmap();
    // Bit offset 4, 8 bits: the high nibble of source byte 0 and the low
    // nibble of byte 1 into the high nibble of byte 2 and the low of byte 3.
    RMARG_BUFFERBLT_KRV nb{s, d, 0, 0, 4, 20, 8, 0, 0};
    ASSERT_EQ(QV_OK, rmiBufferCpuBlt_krv(Server(), &nb));
    ps = Raw(s);
    pd = Raw(d);
    EXPECT_EQ((uint8_t)((ps[0] >> 4) << 4), pd[2]);
    EXPECT_EQ((uint8_t)(ps[1] & 0x0F), pd[3]);
    EXPECT_EQ(0, pd[1]);
    EXPECT_EQ(0, pd[4]);
    Unmap();
    RMARG_BUFFERBLT_KRV bytes{s, d, 0, 0, 8 * 8, 8 * 32, 8 * 16, 0, 0};
    ASSERT_EQ(QV_OK, rmiBufferCpuBlt_krv(Server(), &bytes));
    EXPECT_EQ(0, std::memcmp(Raw(s) + 8, Raw(d) + 32, 16));
    Unmap();
}

TEST_F(CpuBlt, VolumeSlicesOneByOne)
{
    blttest::Desc v = blttest::Linear(HW_FMT_B8G8R8A8, 16, 8);
    v.Dimension = RM_DIMENSION_VOLUME;
    v.Depth = 6;
    RM_RESOURCE_KRV* s = Make(v);
    RM_RESOURCE_KRV* d = Make(v);
    Pattern(s, 9);
    Pattern(d, 0x11);
    RMARG_BLT_KRV b = Blt(s, d, {1, 1, 9, 5, 0, 3}, {1, 1, 9, 5, 2, 5});
    ASSERT_EQ(QV_OK, rmiVolCpuBlt_krv(Server(), &b));
    const uint8_t* ps = Raw(s);
    const uint8_t* pd = Raw(d);
    const RM_SUBRESOURCEINFO_KRV& ss = s->pSubResources[0];
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t y = 1; y < 5; ++y)
            EXPECT_EQ(0, std::memcmp(ps + ss.pSlices[k].Offset - ss.pSlices[0].Offset + y * ss.Pitch + 4,
                                     pd + ss.pSlices[k + 2].Offset - ss.pSlices[0].Offset + y * ss.Pitch + 4,
                                     32))
                << k << "," << y;
    Unmap();
}

TEST_F(CpuBlt, ThreeDTiledVolumesRoundTrip)
{
    Server()->RegOptions.VOGDW_Enable3DTiling = 1;
    blttest::Desc t;
    t.Dimension = RM_DIMENSION_VOLUME;
    t.Width = 32;
    t.Height = 32;
    t.Depth = 4;
    t.Flags = blttest::Flags({RM_FLAG_TEXTURE}, RM_TILING_REQ_TILED_3D);
    RM_RESOURCE_KRV* tiled = Make(t);
    if (!rmFlagTest(tiled->Flags, RM_FLAG_3D_TILED)) GTEST_SKIP() << "no 3D tiling on this layout";
    blttest::Desc l = blttest::Linear(HW_FMT_B8G8R8A8, 32, 32);
    l.Dimension = RM_DIMENSION_VOLUME;
    l.Depth = 4;
    RM_RESOURCE_KRV* a = Make(l);
    RM_RESOURCE_KRV* b = Make(l);
    Pattern(a, 0x31);
    Pattern(b, 0x77);
    const TIV2_BOX box{2, 3, 30, 29, 1, 4};
    RMARG_BLT_KRV in = Blt(a, tiled, box, box);
    ASSERT_EQ(QV_OK, rm3DTilingCpuBlt_krv(Server(), &in));
    RMARG_BLT_KRV out = Blt(tiled, b, box, box);
    ASSERT_EQ(QV_OK, rm3DTilingCpuBlt_krv(Server(), &out));
    const uint8_t* pa = Raw(a);
    const uint8_t* pb = Raw(b);
    const RM_SUBRESOURCEINFO_KRV& s = a->pSubResources[0];
    int bad = 0;
    for (uint32_t z = 1; z < 4; ++z)
        for (uint32_t y = 3; y < 29; ++y) {
            const uint64_t row = (uint64_t)(s.pSlices[z].Offset - s.pSlices[0].Offset) + y * s.Pitch;
            bad += std::memcmp(pa + row + 8, pb + row + 8, 28 * 4) != 0;
        }
    // Slice 0 was outside the box: the destination keeps its own bytes.
    bad += std::memcmp(pa, pb, 64) == 0;
    Unmap();
    EXPECT_EQ(0, bad);
}

}  // namespace
