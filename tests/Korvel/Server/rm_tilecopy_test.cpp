// The tile kernels against the layout's address functions: every element of
// a copied rectangle lands where the address functions put it, and no byte
// outside it changes; on a table of layouts, element sizes, sub-rectangles
// and tile-edge cases, 2D, 3D-tiled and NV12.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Korvel/Server/rm_layout.h"
#include "Korvel/Server/rm_nv12addr.h"
#include "Korvel/Server/rm_tilecopy.h"
#include "Korvel/Server/rm_tileplane.h"
#include "rm_layout_fixture.h"

namespace {

using rmtest::Built;
using rmtest::Desc;
using rmtest::Flags;

using rmtest::Noise;
using rmtest::Surface;
using rmtest::Surface2D;

// Element (x, y) of a 2D surface by the address function (the reference).
uint64_t Ref2D(Surface& s, uint32_t x, uint32_t y)
{
    // The final zero picks the first sample. The tests use the result directly as an index into
    // Surface::mem.
    return rmiCalcAddrOffset_krv(s.R(), s.S(), s.S()->pSlices, s.R()->BitsPerElement, x, y, 0);
}

// One size serves both sides, since these copies never stretch. Positions and sizes count
// elements, not bytes.
struct Rect {
    uint32_t sx, sy, dx, dy, w, h;
};

struct Case2D {
    const char* name;
    uint32_t format;
    uint32_t sw, sh, dw, dh;  // source and destination sizes
    bool srcTiled, dstTiled;
    Rect r;
    bool flip;
};

// Sub-rectangles start and end off the tile edges on purpose. In the first odd one, columns 61 to
// 137 of the destination cut three tiles of 64 columns. The large cases move far more data than
// the others: 520 * 420 * 4 = 873600 bytes against 240000 for 300 x 200.
const Case2D kCases2D[] = {
    {"32-bit whole, linear to tiled", 80, 300, 200, 300, 200, false, true, {0, 0, 0, 0, 300, 200}, false},
    {"32-bit whole, tiled to linear", 80, 300, 200, 300, 200, true, false, {0, 0, 0, 0, 300, 200}, false},
    {"32-bit odd sub-rectangle into tiles", 80, 200, 150, 260, 180, false, true, {3, 5, 61, 29, 77, 45}, false},
    {"32-bit odd sub-rectangle out of tiles", 80, 260, 180, 200, 150, true, false, {61, 29, 3, 5, 77, 45}, false},
    {"32-bit tile edges, two tiles per row", 80, 128, 200, 128, 200, true, false, {0, 0, 0, 0, 128, 200}, false},
    {"32-bit flipped rows", 80, 100, 90, 100, 90, false, true, {1, 2, 6, 3, 90, 81}, true},
    {"32-bit tiled to tiled", 80, 200, 140, 180, 170, true, true, {7, 3, 60, 65, 101, 70}, false},
    {"32-bit tiled to tiled flipped", 80, 150, 140, 150, 140, true, true, {0, 0, 0, 0, 150, 140}, true},
    {"8-bit whole, linear to tiled", 61, 257, 130, 257, 130, false, true, {0, 0, 0, 0, 257, 130}, false},
    {"8-bit whole, tiled to linear", 61, 257, 130, 257, 130, true, false, {0, 0, 0, 0, 257, 130}, false},
    {"8-bit sub-rectangle across tiles", 61, 300, 300, 300, 300, false, true, {13, 7, 126, 127, 131, 70}, false},
    {"8-bit sub-rectangle out of tiles", 61, 300, 300, 300, 300, true, false, {126, 127, 13, 7, 131, 70}, false},
    {"16-bit sub-rectangle", 49, 300, 140, 300, 140, false, true, {5, 1, 130, 60, 163, 77}, false},
    {"16-bit out of tiles", 49, 300, 140, 300, 140, true, false, {130, 60, 5, 1, 163, 77}, false},
    {"64-bit sub-rectangle", 11, 150, 80, 150, 80, false, true, {1, 1, 63, 31, 70, 45}, false},
    {"64-bit out of tiles", 11, 150, 80, 150, 80, true, false, {63, 31, 1, 1, 70, 45}, false},
    {"128-bit sub-rectangle", 2, 90, 70, 90, 70, false, true, {2, 3, 31, 30, 50, 37}, false},
    {"128-bit out of tiles", 2, 90, 70, 90, 70, true, false, {31, 30, 2, 3, 50, 37}, false},
    {"96-bit elements", 6, 70, 40, 70, 40, false, true, {1, 0, 5, 3, 60, 33}, false},
    {"96-bit out of tiles", 6, 70, 40, 70, 40, true, false, {5, 3, 1, 0, 60, 33}, false},
    {"32-bit narrower than a tile", 80, 16, 300, 16, 300, false, true, {0, 0, 0, 0, 16, 300}, false},
    {"8-bit lower than a tile", 61, 300, 8, 300, 8, true, false, {0, 0, 0, 0, 300, 8}, false},
    {"8-bit one row", 61, 300, 1, 300, 1, false, true, {0, 0, 0, 0, 300, 1}, false},
    {"32-bit linear rows, flipped", 80, 120, 50, 130, 60, false, false, {3, 2, 9, 1, 100, 47}, true},
    {"32-bit linear rows, unflipped", 80, 120, 50, 130, 60, false, false, {3, 2, 9, 1, 100, 47}, false},
    {"32-bit linear, short rows", 80, 120, 50, 130, 60, false, false, {5, 7, 1, 3, 20, 30}, false},
    {"32-bit linear whole surfaces", 80, 256, 40, 256, 40, false, false, {0, 0, 0, 0, 256, 40}, false},
    {"8-bit linear whole surfaces", 61, 512, 30, 512, 30, false, false, {0, 0, 0, 0, 512, 30}, false},
    {"8-bit linear odd columns", 61, 700, 30, 650, 40, false, false, {3, 1, 11, 7, 601, 21}, false},
    // Large enough to be written past the caches: whole tiles, and
    // rectangles whose edges cut groups of units and rows unaligned to 16
    // bytes (those parts are stored as usual).
    {"32-bit large whole, linear to tiled", 80, 520, 420, 520, 420, false, true, {0, 0, 0, 0, 520, 420}, false},
    {"32-bit large whole, tiled to linear", 80, 520, 420, 520, 420, true, false, {0, 0, 0, 0, 520, 420}, false},
    {"32-bit large sub-rectangle into tiles", 80, 520, 420, 520, 420, false, true, {3, 5, 66, 62, 451, 353}, false},
    {"32-bit large sub-rectangle out of tiles", 80, 520, 420, 520, 420, true, false, {66, 62, 3, 5, 451, 353}, false},
    {"32-bit large flipped into tiles", 80, 520, 420, 520, 420, false, true, {0, 0, 8, 4, 500, 400}, true},
    {"8-bit large whole, linear to tiled", 61, 900, 700, 900, 700, false, true, {0, 0, 0, 0, 900, 700}, false},
    {"8-bit large sub-rectangle into tiles", 61, 900, 700, 900, 700, false, true, {5, 3, 17, 9, 860, 690}, false},
    {"8-bit large sub-rectangle out of tiles", 61, 900, 700, 900, 700, true, false, {17, 9, 16, 3, 860, 690}, false},
};

// Holds no state of its own. Each case builds its expected memory through the address functions,
// runs the kernel on the real memory and compares the two.
class TileCopy2D : public ::testing::TestWithParam<Case2D> {};

TEST_P(TileCopy2D, EveryElementWhereTheAddressFunctionsPutIt)
{
    const Case2D& c = GetParam();
    const RM_LAYOUT_ENV_KRV env = rmtest::DefaultEnv();
    // The last argument differs between source and destination. Were both memories to start with
    // the same bytes, a copy that did nothing could pass.
    Surface src(env, Surface2D(c.format, c.sw, c.sh, c.srcTiled), 1);
    Surface dst(env, Surface2D(c.format, c.dw, c.dh, c.dstTiled), 2);
    ASSERT_EQ(src.b.Result, QV_OK);
    ASSERT_EQ(dst.b.Result, QV_OK);
    // Confirms that the layout really chose the tiling the case asks for; otherwise the case would
    // quietly run a different path from the one it names.
    ASSERT_EQ(rmFlagTest(src.R()->Flags, RM_FLAG_TILED), c.srcTiled);
    ASSERT_EQ(rmFlagTest(dst.R()->Flags, RM_FLAG_TILED), c.dstTiled);
    // Each side addressed with its own element size; 96-bit elements move
    // 12 bytes whatever their tiled stride.
    const uint32_t sbpe = src.R()->BitsPerElement, dbpe = dst.R()->BitsPerElement;
    const bool bits96 = rmFlagTest(src.R()->Flags, RM_FLAG_96BIT) || rmFlagTest(dst.R()->Flags, RM_FLAG_96BIT);
    // Without 96-bit elements the narrower of the two sizes is moved, so neither side is read or
    // written beyond its own element.
    const uint32_t move = bits96 ? 96 : (sbpe < dbpe ? sbpe : dbpe);
    const uint32_t bytes = move / 8;

    // Starts as the destination's present content, so every byte outside the rectangle is expected
    // to stay as it is.
    std::vector<uint8_t> expected = dst.mem;
    for (uint32_t j = 0; j < c.r.h; ++j) {
        // Flipping mirrors the destination rows inside the rectangle only. With dy = 3 and h = 81,
        // source row 0 goes to row 83 and source row 80 to row 3.
        const uint32_t dy = c.r.dy + (c.flip ? c.r.h - 1 - j : j);
        for (uint32_t i = 0; i < c.r.w; ++i)
            std::memcpy(&expected[Ref2D(dst, c.r.dx + i, dy)], &src.mem[Ref2D(src, c.r.sx + i, c.r.sy + j)],
                        bytes);
    }

    RM_TILE_SURFACE_KRV ps, pd;
    // The element size used for addressing and the number of bits moved are passed separately;
    // they differ for 96-bit elements on a wider tiled stride.
    ASSERT_TRUE(rmiTileSurfacePlane_krv(&ps, src.R(), src.S(), src.S()->pSlices, sbpe, move, src.mem.data()));
    ASSERT_TRUE(rmiTileSurfacePlane_krv(&pd, dst.R(), dst.S(), dst.S()->pSlices, dbpe, move, dst.mem.data()));
    // Destination first, then source. The planes cover whole surfaces, so the rectangle's origin
    // goes in as coordinates and not through the base pointer.
    ASSERT_EQ(rmTileCopyRect_krv(&pd.Plane, c.r.dx, c.r.dy, &ps.Plane, c.r.sx, c.r.sy, c.r.w, c.r.h, c.flip),
              QV_OK);
    size_t wrong = 0, first = SIZE_MAX;
    // Walks the whole allocation and not just the rectangle, so stray writes into padding or
    // neighbouring tiles are counted too.
    for (size_t k = 0; k < expected.size(); ++k)
        if (expected[k] != dst.mem[k]) {
            ++wrong;
            if (first == SIZE_MAX) first = k;
        }
    EXPECT_EQ(wrong, 0u) << "first wrong byte at " << first;
}

// Test names may hold only letters, digits and underscores, so everything else is replaced:
// "32-bit whole, linear to tiled" becomes 32_bit_whole__linear_to_tiled. Two case names that
// differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Layouts, TileCopy2D, ::testing::ValuesIn(kCases2D),
                         [](const ::testing::TestParamInfo<Case2D>& i) {
                             std::string n = i.param.name;
                             // The cast to unsigned char matters, since isalnum is undefined for
                             // negative values other than EOF and plain char may be signed.
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

// NV12 through the planes the NV12 addresses define: luma bytes and the U
// and V bytes of the chroma pairs.
struct CaseNv12 {
    const char* name;
    uint32_t w, h;
    bool srcTiled, dstTiled;
    // Chroma has half the resolution both ways, so an odd position or size would not fall on whole
    // chroma pixels and the halving in the test would lose a row or column.
    Rect r;  // in luma pixels, even
};

// Heights on and off the tile rows are both present, as are sub-rectangles that begin just before
// a tile edge, such as row 122 with 150 rows.
const CaseNv12 kCasesNv12[] = {
    {"whole, linear to tiled", 320, 200, false, true, {0, 0, 0, 0, 320, 200}},
    {"whole, tiled to linear", 320, 200, true, false, {0, 0, 0, 0, 320, 200}},
    {"tile-aligned height", 256, 256, false, true, {0, 0, 0, 0, 256, 256}},
    {"height off the tile rows, into tiles", 640, 360, false, true, {0, 0, 0, 0, 640, 360}},
    {"height off the tile rows, out of tiles", 640, 360, true, false, {0, 0, 0, 0, 640, 360}},
    {"sub-rectangle into tiles", 400, 300, false, true, {2, 4, 118, 122, 250, 150}},
    {"sub-rectangle out of tiles", 400, 300, true, false, {118, 122, 2, 4, 250, 150}},
    {"tiled to tiled", 300, 260, true, true, {10, 6, 30, 120, 200, 110}},
    // Planes large enough to be written past the caches.
    {"1080p into tiles", 1920, 1080, false, true, {0, 0, 0, 0, 1920, 1080}},
    {"1080p out of tiles", 1920, 1080, true, false, {0, 0, 0, 0, 1920, 1080}},
    {"1080p sub-rectangle into tiles", 1920, 1080, false, true, {6, 2, 130, 68, 1700, 1000}},
};

class TileCopyNv12 : public ::testing::TestWithParam<CaseNv12> {};

TEST_P(TileCopyNv12, LumaAndChromaWhereTheNv12AddressesPutThem)
{
    const CaseNv12& c = GetParam();
    RM_LAYOUT_ENV_KRV env = rmtest::DefaultEnv();
    env.ApplicationId = 11;  // NV12 off the video road: one allocation, CPU copies
    Surface src(env, Surface2D(HW_FMT_NV12, c.w, c.h, c.srcTiled), 3);
    Surface dst(env, Surface2D(HW_FMT_NV12, c.w, c.h, c.dstTiled), 4);
    ASSERT_EQ(src.b.Result, QV_OK);
    ASSERT_EQ(dst.b.Result, QV_OK);
    ASSERT_EQ(rmFlagTest(src.R()->Flags, RM_FLAG_TILED), c.srcTiled);
    ASSERT_EQ(rmFlagTest(dst.R()->Flags, RM_FLAG_TILED), c.dstTiled);
    // The reference side: Luma gives the offset of a luma byte, and At that of byte k of a chroma
    // pair. The kernels are checked against these two and not against each other.
    RmNv12Side rs{src.R(), src.S(), src.R()->BitsPerElement};
    RmNv12Side rd{dst.R(), dst.S(), dst.R()->BitsPerElement};

    std::vector<uint8_t> expected = dst.mem;
    for (uint32_t j = 0; j < c.r.h; ++j)
        for (uint32_t i = 0; i < c.r.w; ++i)
            expected[rd.Luma(c.r.dx + i, c.r.dy + j)] = src.mem[rs.Luma(c.r.sx + i, c.r.sy + j)];
    // A quarter as many chroma pixels as luma pixels, each with two bytes. For an origin of (118,
    // 122), the pairs start at column 59, row 61.
    for (uint32_t j = 0; j < c.r.h / 2; ++j)
        for (uint32_t i = 0; i < c.r.w / 2; ++i)
            for (uint32_t k = 0; k < 2; ++k)
                expected[rd.At(c.r.dx / 2 + i, c.r.dy / 2 + j, k)] =
                    src.mem[rs.At(c.r.sx / 2 + i, c.r.sy / 2 + j, k)];

    // Both passes write into the same destination memory, and the comparison comes after the
    // second, because expected already holds luma and chroma together.
    for (bool chroma : {false, true}) {
        RM_TILE_SURFACE_KRV ps, pd;
        ASSERT_TRUE(rmiTileNv12Plane_krv(&ps, src.R(), src.S(), chroma, src.mem.data()));
        ASSERT_TRUE(rmiTileNv12Plane_krv(&pd, dst.R(), dst.S(), chroma, dst.mem.data()));
        // Rows are halved for chroma, while columns are halved to pixels and doubled again to
        // bytes. An origin of (118, 122) and a size of 250 x 150 become byte column 118, row 61,
        // 250 bytes and 75 rows.
        const uint32_t q = chroma ? 2 : 1;
        // Chroma columns are bytes: U and V of each chroma pixel.
        ASSERT_EQ(rmTileCopyRect_krv(&pd.Plane, c.r.dx / q * (chroma ? 2 : 1), c.r.dy / q, &ps.Plane,
                                     c.r.sx / q * (chroma ? 2 : 1), c.r.sy / q, c.r.w / q * (chroma ? 2 : 1),
                                     c.r.h / q, false),
                  QV_OK);
    }
    size_t wrong = 0;
    // Adds one for each differing byte of the whole allocation, so untouched bytes are covered as
    // well.
    for (size_t k = 0; k < expected.size(); ++k) wrong += expected[k] != dst.mem[k];
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TileCopyNv12, ::testing::ValuesIn(kCasesNv12),
                         [](const ::testing::TestParamInfo<CaseNv12>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

// Slices of 3D-tiled volumes (depths 1, 2 and 4 and more, a mip smaller than
// a tile) into a linear block and back, against rmiCalc3DTileAddr_krv.
struct CaseVolume {
    const char* name;
    uint32_t format, w, h, depth, mip;
};

// The mip case asks for level 2 of a 64 x 64 x 8 volume, which is 16 x 16 x 2. The test reads the
// size from the subresource and not from this table.
const CaseVolume kCasesVolume[] = {
    {"32-bit depth 8", 80, 100, 70, 8, 0},
    {"32-bit depth 2", 80, 70, 66, 2, 0},
    {"8-bit depth 4", 61, 200, 130, 4, 0},
    {"64-bit depth 8 mip 2", 11, 64, 64, 8, 2},
    {"32-bit depth 1", 80, 130, 64, 1, 0},
};

class TileCopyVolume : public ::testing::TestWithParam<CaseVolume> {};

TEST_P(TileCopyVolume, EverySliceWhereTheVolumeAddressesPutIt)
{
    const CaseVolume& c = GetParam();
    const RM_LAYOUT_ENV_KRV env = rmtest::DefaultEnv();
    Desc d;
    d.Dimension = RM_DIMENSION_VOLUME;
    d.Format = c.format;
    d.Width = c.w;
    d.Height = c.h;
    d.Depth = c.depth;
    // Just enough levels for the wanted mip to be the last one of the chain.
    d.MipLevels = c.mip + 1;
    d.Flags = Flags({RM_FLAG_TEXTURE});
    Surface v(env, d, 5);
    ASSERT_EQ(v.b.Result, QV_OK);
    // Without this flag the volume address function would not describe the surface and the
    // reference would mean nothing. It must hold even for depth 1.
    ASSERT_TRUE(v.b.Has(RM_FLAG_3D_TILED));
    RM_RESOURCE_KRV* r = v.R();
    RM_SUBRESOURCEINFO_KRV* s = &v.b.Sub(c.mip);
    const uint32_t bpe = r->BitsPerElement, bytes = bpe / 8;
    const uint32_t w = s->Width, h = s->Height;
    // A depth recorded as zero counts as one slice, so the loops below cannot run empty and pass
    // without testing anything.
    const uint32_t depth = s->Depth ? s->Depth : 1u;
    // Out of the volume into a linear block of all slices, then a block of
    // other bytes back in.
    const uint32_t pitch = w * bytes + 8;
    // Each row has 8 spare bytes at its end, for example 100 * 4 + 8 = 408. They start as zero in
    // both blocks, so a kernel that writes past a row's width is caught.
    std::vector<uint8_t> linear((uint64_t)pitch * h * depth, 0);
    std::vector<uint8_t> expectedLinear = linear;
    std::vector<uint8_t> back = Noise(linear.size(), 6);
    std::vector<uint8_t> expectedVolume = v.mem;
    // The address function counts from the slice's own start, so the slice offset is added here;
    // the plane below gets the same offset through its base pointer.
    auto at = [&](uint32_t x, uint32_t y, uint32_t z) {
        return (uint64_t)s->pSlices[z].Offset +
               rmiCalc3DTileAddr_krv(&r->Flags, bpe, x, y, z, 0, 0, s, &s->pSlices[z]);
    };
    // Both expectations are finished before any kernel runs, because the copies below overwrite
    // v.mem. Row y of slice z is linear row z * h + y: with h = 70 and pitch 408, element (3, 2,
    // 1) lies at 72 * 408 + 12 = 29388.
    for (uint32_t z = 0; z < depth; ++z)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint64_t l = (uint64_t)(z * h + y) * pitch + x * bytes;
                std::memcpy(&expectedLinear[l], &v.mem[at(x, y, z)], bytes);
                std::memcpy(&expectedVolume[at(x, y, z)], &back[l], bytes);
            }
    for (uint32_t z = 0; z < depth; ++z) {
        RM_TILE_SURFACE_KRV pv;
        ASSERT_TRUE(rmiTileVolumePlane_krv(&pv, r, s, z, bpe, v.mem.data() + s->pSlices[z].Offset));
        const RM_TILE_PLANE_KRV lp =
            rmTileLinearPlane_krv(linear.data() + (uint64_t)z * h * pitch, pitch, bytes, bytes);
        const RM_TILE_PLANE_KRV bp = rmTileLinearPlane_krv(back.data() + (uint64_t)z * h * pitch, pitch, bytes, bytes);
        // The slice has to be read out before the next line writes over it. Later slices are still
        // read after earlier ones were replaced, so a write that strays into a neighbouring slice
        // also spoils the linear block.
        ASSERT_EQ(rmTileCopyRect_krv(&lp, 0, 0, &pv.Plane, 0, 0, w, h, false), QV_OK);
        ASSERT_EQ(rmTileCopyRect_krv(&pv.Plane, 0, 0, &bp, 0, 0, w, h, false), QV_OK);
    }
    // Compared as a bool, so a failure does not print two whole blocks of memory.
    EXPECT_TRUE(linear == expectedLinear);
    EXPECT_TRUE(v.mem == expectedVolume);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TileCopyVolume, ::testing::ValuesIn(kCasesVolume),
                         [](const ::testing::TestParamInfo<CaseVolume>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

// The box copies of the CPU blits: rows as the boxes walk them, mirrored
// on either side, both or neither, 2D and NV12.
struct CaseBox {
    const char* name;
    uint32_t format;
    bool srcTiled, dstTiled;
    // A box with top greater than bottom is walked upwards, starting at row top - 1. Columns are
    // not mirrored; left is below right in every case.
    TIV2_BOX sb, db;
};

// A destination of top 80 and bottom 20 takes its first row at 79 and its 60th at 20. The mirrored
// NV12 box has an odd top, 85, so its first luma row, 84, is even and starts on a chroma row.
const CaseBox kCasesBox[] = {
    {"32-bit plain", 80, false, true, {3, 4, 83, 64, 0, 1}, {10, 20, 90, 80, 0, 1}},
    {"32-bit source mirrored", 80, false, true, {3, 64, 83, 4, 0, 1}, {10, 20, 90, 80, 0, 1}},
    {"32-bit destination mirrored", 80, true, false, {3, 4, 83, 64, 0, 1}, {10, 80, 90, 20, 0, 1}},
    {"32-bit both mirrored", 80, true, true, {3, 64, 83, 4, 0, 1}, {10, 80, 90, 20, 0, 1}},
    {"NV12 plain", HW_FMT_NV12, false, true, {4, 6, 132, 70, 0, 1}, {10, 20, 138, 84, 0, 1}},
    {"NV12 destination mirrored", HW_FMT_NV12, true, false, {4, 6, 132, 70, 0, 1}, {10, 85, 138, 21, 0, 1}},
};

class TileCopyBox : public ::testing::TestWithParam<CaseBox> {};

TEST_P(TileCopyBox, RowsAsTheBoxesWalkThem)
{
    const CaseBox& c = GetParam();
    RM_LAYOUT_ENV_KRV env = rmtest::DefaultEnv();
    env.ApplicationId = 11;
    Surface src(env, Surface2D(c.format, 160, 100, c.srcTiled), 8);
    Surface dst(env, Surface2D(c.format, 160, 100, c.dstTiled), 9);
    ASSERT_EQ(src.b.Result, QV_OK);
    ASSERT_EQ(dst.b.Result, QV_OK);
    const uint32_t w = (uint32_t)(c.db.right - c.db.left);
    // Mirrored boxes have a negative height, so the size is taken as an absolute value: |20 - 80|
    // = 60 rows.
    const uint32_t h = (uint32_t)std::abs(c.db.bottom - c.db.top);
    // Row i of the walk. Going down, it is top + i; going up, it is top - 1 - i, because top is
    // then the exclusive end of the box.
    auto row = [](const TIV2_BOX& b, uint32_t i) { return b.top <= b.bottom ? b.top + (int32_t)i : b.top - 1 - (int32_t)i; };
    // The same walk in chroma rows. For top 85, the first chroma row is 84 / 2 = 42, and the 32
    // rows end at 11. Halving top without the - 1 would start one row too low whenever top is
    // even.
    auto chromaRow = [](const TIV2_BOX& b, uint32_t i) {
        return b.top <= b.bottom ? b.top / 2 + (int32_t)i : (b.top - 1) / 2 - (int32_t)i;
    };
    std::vector<uint8_t> expected = dst.mem;
    const bool nv12 = c.format == HW_FMT_NV12;
    // A side carries only the left edge, top and bottom; width and height are passed to the copy.
    // The order of top and bottom is what tells the kernel to mirror.
    RM_TILE_SIDE_KRV sd{dst.mem.data(), dst.R(), dst.S(), dst.S()->pSlices, dst.R()->BitsPerElement,
                        c.db.left, c.db.top, c.db.bottom};
    RM_TILE_SIDE_KRV ss{src.mem.data(), src.R(), src.S(), src.S()->pSlices, src.R()->BitsPerElement,
                        c.sb.left, c.sb.top, c.sb.bottom};
    if (nv12) {
        RmNv12Side rs{src.R(), src.S(), src.R()->BitsPerElement};
        RmNv12Side rd{dst.R(), dst.S(), dst.R()->BitsPerElement};
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i)
                expected[rd.Luma(c.db.left + i, row(c.db, j))] = src.mem[rs.Luma(c.sb.left + i, row(c.sb, j))];
        for (uint32_t j = 0; j < h / 2; ++j)
            for (uint32_t i = 0; i < w / 2; ++i)
                for (uint32_t k = 0; k < 2; ++k)
                    expected[rd.At(c.db.left / 2 + i, chromaRow(c.db, j), k)] =
                        src.mem[rs.At(c.sb.left / 2 + i, chromaRow(c.sb, j), k)];
        // Returns whether the copy was done, not a status code. False would mean that nothing was
        // handled here and the caller has to copy another way.
        ASSERT_TRUE(rmiTileCopyBoxNv12_krv(&sd, &ss, w, h));
    } else {
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i)
                std::memcpy(&expected[Ref2D(dst, c.db.left + i, row(c.db, j))],
                            &src.mem[Ref2D(src, c.sb.left + i, row(c.sb, j))], 4);
        ASSERT_TRUE(rmiTileCopyBox_krv(&sd, &ss, w, h, 32));
    }
    size_t wrong = 0;
    for (size_t k = 0; k < expected.size(); ++k) wrong += expected[k] != dst.mem[k];
    EXPECT_EQ(wrong, 0u);
    // One memory on both sides: the caller's road.
    EXPECT_FALSE(rmiTileCopyBox_krv(&sd, &sd, w, h, 32));
}

INSTANTIATE_TEST_SUITE_P(Boxes, TileCopyBox, ::testing::ValuesIn(kCasesBox),
                         [](const ::testing::TestParamInfo<CaseBox>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

// A layout the fast path does not know (column-major 8 x 8 tiles of 4-byte
// elements, tiles in rows): the kernels follow its address function.
uint64_t ColumnMajor(const void* c, uint32_t x, uint32_t y)
{
    // The context pointer carries the number of tiles per row, so one function serves surfaces of
    // different widths.
    const uint32_t tilesPerRow = *static_cast<const uint32_t*>(c);
    // A tile takes 8 * 8 * 4 = 256 bytes. With five tiles per row, element (9, 2) is in tile 1 at
    // column 1, row 2: 256 + (1 * 8 + 2) * 4 = 296.
    return ((uint64_t)(y / 8) * tilesPerRow + x / 8) * 256 + ((x % 8) * 8 + y % 8) * 4;
}

TEST(TileCopyKernel, FollowsAnyTiledAddressFunction)
{
    const uint32_t w = 37, h = 29, tilesPerRow = 5;
    // Five by four tiles cover 40 x 32 elements, more than the 37 x 29 used, so the partly filled
    // tiles at the right and bottom edges are tested. The 0xEE filling shows which elements were
    // never written.
    std::vector<uint8_t> tiled(5 * 4 * 256, 0xEE), lin = Noise(w * 4 * h, 7);
    // Tile sides are given as powers of two, so 3 and 3 mean 8 x 8. The context goes in by address
    // and has to outlive the plane.
    const RM_TILE_PLANE_KRV t = rmTileTiledPlane_krv(tiled.data(), 4, 3, 3, ColumnMajor, &tilesPerRow);
    const RM_TILE_PLANE_KRV l = rmTileLinearPlane_krv(lin.data(), w * 4, 4, 4);
    ASSERT_EQ(rmTileCopyRect_krv(&t, 2, 1, &l, 0, 0, w - 2, h - 1, false), QV_OK);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            // The rectangle starts at (2, 1) and ends before (w, h), which makes it w - 2 by h -
            // 1. It cuts the first tile on its left and top sides.
            const bool in = x >= 2 && x < w && y >= 1 && y < h;
            uint32_t want = 0xEEEEEEEEu, got;
            // Destination (2, 1) takes linear element 0. The linear rows stay w elements apart
            // although only w - 2 are copied from each.
            if (in) std::memcpy(&want, &lin[((y - 1) * w + (x - 2)) * 4], 4);
            std::memcpy(&got, &tiled[ColumnMajor(&tilesPerRow, x, y)], 4);
            wrong += want != got;
        }
    EXPECT_EQ(wrong, 0u);
}

// Column-major 8 x 8 tiles whose columns lie in Gray-code order: the offset
// of a column is not the sum of those of its bits (column 3 lies at 2, not
// at 1 + 3), so the kernels must ask the address function for every column.
uint64_t GrayColumns(const void* c, uint32_t x, uint32_t y)
{
    const uint32_t tilesPerRow = *static_cast<const uint32_t*>(c);
    // Columns 0 to 7 lie at 0, 1, 3, 2, 6, 7, 5 and 4. Each position is used once, so the layout
    // is still one to one and can be copied back.
    const uint32_t gx = (x % 8) ^ ((x % 8) >> 1);
    return ((uint64_t)(y / 8) * tilesPerRow + x / 8) * 256 + (gx * 8 + y % 8) * 4;
}

TEST(TileCopyKernel, FollowsALayoutThatIsNotTheSumOfItsBits)
{
    const uint32_t w = 21, h = 19, tilesPerRow = 3;
    // Three by three tiles make 24 x 24 elements around a 21 x 19 surface. The block for the way
    // back starts as zeros, so it cannot match the noise by itself.
    std::vector<uint8_t> tiled(3 * 3 * 256, 0xEE), lin = Noise(w * 4 * h, 8), back(w * 4 * h, 0);
    const RM_TILE_PLANE_KRV t = rmTileTiledPlane_krv(tiled.data(), 4, 3, 3, GrayColumns, &tilesPerRow);
    const RM_TILE_PLANE_KRV l = rmTileLinearPlane_krv(lin.data(), w * 4, 4, 4);
    const RM_TILE_PLANE_KRV b = rmTileLinearPlane_krv(back.data(), w * 4, 4, 4);
    ASSERT_EQ(rmTileCopyRect_krv(&t, 1, 2, &l, 0, 0, w - 1, h - 2, false), QV_OK);
    size_t wrong = 0;
    // Checks the tiled side by itself before copying back; otherwise a mistake made the same way
    // in both directions would cancel out and go unnoticed.
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 24; ++x) {
            const bool in = x >= 1 && x < w && y >= 2 && y < h;
            uint32_t want = 0xEEEEEEEEu, got;
            if (in) std::memcpy(&want, &lin[((y - 2) * w + (x - 1)) * 4], 4);
            std::memcpy(&got, &tiled[GrayColumns(&tilesPerRow, x, y)], 4);
            wrong += want != got;
        }
    EXPECT_EQ(wrong, 0u);
    // And back out of the tiles.
    ASSERT_EQ(rmTileCopyRect_krv(&b, 0, 0, &t, 1, 2, w - 1, h - 2, false), QV_OK);
    size_t wrongBack = 0;
    // Only the w - 1 columns that were copied are compared. The last element of each row in the
    // block was never written and is still zero.
    for (uint32_t y = 0; y < h - 2; ++y)
        wrongBack += std::memcmp(&back[y * w * 4], &lin[y * w * 4], (w - 1) * 4) != 0;
    EXPECT_EQ(wrongBack, 0u);
}

TEST(TileCopyKernel, RefusesMalformedPlanes)
{
    uint8_t a[64] = {};
    const RM_TILE_PLANE_KRV l = rmTileLinearPlane_krv(a, 8, 1, 1);
    // Starts from a valid plane and spoils one property at a time, so each refusal has a single
    // cause. The sound plane l stands on the other side.
    RM_TILE_PLANE_KRV bad = l;
    bad.ElementBytes = 0;
    EXPECT_EQ(rmTileCopyRect_krv(&bad, 0, 0, &l, 0, 0, 1, 1, false), QV_E_INVALIDARG);
    // One above 16, the byte size of the widest elements in these tests. The bad plane is now the
    // source, so both sides must be checked.
    bad.ElementBytes = 17;
    EXPECT_EQ(rmTileCopyRect_krv(&l, 0, 0, &bad, 0, 0, 1, 1, false), QV_E_INVALIDARG);
    // The exponent 8 means 256 columns. The address function is present here, so the side length
    // alone must cause the refusal; the next plane has valid sides and lacks the function.
    bad = rmTileTiledPlane_krv(a, 1, 8, 2, ColumnMajor, nullptr);  // a side beyond 128
    EXPECT_EQ(rmTileCopyRect_krv(&bad, 0, 0, &l, 0, 0, 1, 1, false), QV_E_INVALIDARG);
    bad = rmTileTiledPlane_krv(a, 1, 2, 2, nullptr, nullptr);
    EXPECT_EQ(rmTileCopyRect_krv(&bad, 0, 0, &l, 0, 0, 1, 1, false), QV_E_INVALIDARG);
    EXPECT_EQ(rmTileCopyRect_krv(nullptr, 0, 0, &l, 0, 0, 1, 1, false), QV_E_INVALIDARG);
}

// Linear to linear: gapless blocks (one run), large copies (destination
// streamed, its rows off 16-byte alignment and of lengths no multiple of
// 16), small ones and mirrored rows; every byte where the row arithmetic
// puts it and none outside the rectangle changed.
struct CaseLinear {
    const char* name;
    uint32_t row, rows;           // bytes per row, rows
    uint32_t dpitch, spitch;      // pitches (equal to row: no gaps)
    uint32_t doff, soff;          // first byte of the rectangle in each buffer
    bool flip;
};
// The rows of 47 bytes lie 64 apart in the destination and 50 in the source, leaving gaps of 17
// and 3 bytes. With 140000 rows this still moves 6580000 bytes, so the copy is large while each
// row is short.
const CaseLinear kCasesLinear[] = {
    {"small gapped", 100, 7, 128, 130, 3, 1, false},
    {"small gapless", 64, 9, 64, 64, 0, 0, false},
    {"large gapless", 8192, 1000, 8192, 8192, 0, 0, false},
    {"large gapless off alignment", 7680, 900, 7680, 7680, 5, 3, false},
    {"large gapped rows off alignment", 7681, 1000, 7700, 7683, 3, 1, false},
    {"large rows shorter than a streamed step", 47, 140000, 64, 50, 9, 0, false},
    {"large mirrored", 7680, 900, 7680, 7680, 0, 0, true},
};

class TileCopyLinear : public ::testing::TestWithParam<CaseLinear> {};

TEST_P(TileCopyLinear, EveryByteWhereTheRowsPutIt)
{
    const CaseLinear& c = GetParam();
    // The 64 bytes behind the last row give room to notice writes past the end of the destination,
    // and the constant filling there makes them show.
    std::vector<uint8_t> src(size_t(c.spitch) * c.rows + c.soff + 64);
    std::vector<uint8_t> dst(size_t(c.dpitch) * c.rows + c.doff + 64, 0xA5);
    // The product is shifted before it is cut to a byte, so the value depends on the position and
    // a row fetched from a neighbouring place does not match.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 2654435761u >> 13);
    const std::vector<uint8_t> before = dst;
    // Elements are single bytes, so widths are byte counts. The offset goes into the base pointer,
    // which leaves the plane itself unaligned in the cases that ask for it.
    RM_TILE_PLANE_KRV d = rmTileLinearPlane_krv(dst.data() + c.doff, c.dpitch, 1, 1);
    const RM_TILE_PLANE_KRV s = rmTileLinearPlane_krv(src.data() + c.soff, c.spitch, 1, 1);
    ASSERT_EQ(rmTileCopyRect_krv(&d, 0, 0, &s, 0, 0, c.row, c.rows, c.flip), QV_OK);
    size_t wrong = 0, outside = 0;
    for (size_t i = 0; i < dst.size(); ++i) {
        // The first test must come first: for i below doff, the unsigned subtraction would wrap.
        // With offset 3, pitch 128 and 100-byte rows, byte 102 is the last of row 0, 103 to 130
        // are gap and 131 starts row 1.
        const bool in = i >= c.doff && (i - c.doff) % c.dpitch < c.row &&
                        (i - c.doff) / c.dpitch < c.rows;
        if (!in) {
            outside += dst[i] != before[i];
            continue;
        }
        const size_t j = (i - c.doff) / c.dpitch, x = (i - c.doff) % c.dpitch;
        // When mirrored, destination row j comes from source row rows - 1 - j, so with 900 rows
        // the first comes from row 899. The product is done in size_t and cannot overflow 32 bits.
        const size_t from = c.soff + (c.flip ? c.rows - 1 - j : j) * size_t(c.spitch) + x;
        wrong += dst[i] != src[from];
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(outside, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, TileCopyLinear, ::testing::ValuesIn(kCasesLinear),
                         [](const ::testing::TestParamInfo<CaseLinear>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

}  // namespace

namespace {

// Multisampled boxes sample by sample: every sample of every element of the
// box where the address function puts it (for that sample), no other byte
// changed; sample counts, element sizes, sub-rectangles across tiles and
// mirrored rows.
struct CaseSamples {
    const char* name;
    uint32_t format, samples, w, h;
    TIV2_BOX sb, db;
};
// Source boxes are all upright, and the reference depends on it: only the destination row is
// mirrored there. In the mirrored case the 40 rows go to 59 down to 20.
const CaseSamples kCasesSamples[] = {
    {"32-bit four samples", 80, 4, 100, 70, {3, 5, 61, 47, 0, 1}, {20, 11, 78, 53, 0, 1}},
    {"32-bit two samples whole", 80, 2, 100, 70, {0, 0, 100, 70, 0, 1}, {0, 0, 100, 70, 0, 1}},
    {"32-bit four samples mirrored", 80, 4, 64, 64, {0, 0, 64, 40, 0, 1}, {0, 60, 64, 20, 0, 1}},
    {"8-bit four samples", 61, 4, 150, 90, {7, 1, 140, 77, 0, 1}, {1, 9, 134, 85, 0, 1}},
    {"64-bit two samples", 11, 2, 80, 40, {1, 1, 61, 33, 0, 1}, {9, 4, 69, 36, 0, 1}},
};

class TileCopySamples : public ::testing::TestWithParam<CaseSamples> {};

TEST_P(TileCopySamples, EverySampleWhereTheAddressFunctionPutsIt)
{
    const CaseSamples& c = GetParam();
    const RM_LAYOUT_ENV_KRV env = rmtest::DefaultEnv();
    Desc d = Surface2D(c.format, c.w, c.h, true);
    d.SampleCount = c.samples;
    d.Flags = Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_MULTISAMPLED});
    // Both surfaces share one description, so they have the same layout and a single element size
    // serves both.
    Surface src(env, d, 21), dst(env, d, 22);
    ASSERT_EQ(src.b.Result, QV_OK);
    ASSERT_EQ(dst.b.Result, QV_OK);
    // The low two bits of MsaaMode hold the sample count as a power of two, so 2 stands for four
    // samples. A layout that fell back to fewer would leave the sample loop asking for addresses
    // that do not exist.
    ASSERT_EQ(1u << (src.R()->MsaaMode & 3u), c.samples);
    const uint32_t bpe = src.R()->BitsPerElement, bytes = bpe / 8;
    // The sample index goes to the address function as its last argument, where the single-sample
    // reference passes zero.
    auto at = [bpe](Surface& s, uint32_t x, uint32_t y, uint32_t k) {
        return rmiCalcAddrOffset_krv(s.R(), s.S(), s.S()->pSlices, bpe, x, y, k);
    };
    std::vector<uint8_t> expected = dst.mem;
    const int32_t w = c.db.right - c.db.left, h = std::abs(c.db.bottom - c.db.top);
    for (int32_t i = 0; i < h; ++i) {
        const uint32_t dy = (uint32_t)(c.db.top <= c.db.bottom ? c.db.top + i : c.db.top - 1 - i);
        // Every sample is placed on its own. The first case has 58 * 42 elements of four samples
        // each, so 9744 separate moves make up its expected memory.
        for (int32_t x = 0; x < w; ++x)
            for (uint32_t k = 0; k < c.samples; ++k)
                std::memcpy(&expected[at(dst, (uint32_t)(c.db.left + x), dy, k)],
                            &src.mem[at(src, (uint32_t)(c.sb.left + x), (uint32_t)(c.sb.top + i), k)], bytes);
    }
    const RM_TILE_SIDE_KRV ts{src.mem.data(), src.R(), src.S(), src.S()->pSlices, bpe, c.sb.left, c.sb.top, c.sb.bottom};
    const RM_TILE_SIDE_KRV td{dst.mem.data(), dst.R(), dst.S(), dst.S()->pSlices, bpe, c.db.left, c.db.top, c.db.bottom};
    // Width and height count elements; the number of samples is not passed and has to come from
    // the surfaces. As with the other box copies, true means that the copy was done.
    ASSERT_TRUE(rmiTileCopyBoxSamples_krv(&td, &ts, (uint32_t)w, (uint32_t)h, bpe));
    size_t wrong = 0, first = SIZE_MAX;
    // Compares all bytes, so a sample written to the slot of another, or a neighbour's samples
    // overwritten at the box's edge, shows up as well.
    for (size_t k = 0; k < expected.size(); ++k)
        if (expected[k] != dst.mem[k]) {
            ++wrong;
            if (first == SIZE_MAX) first = k;
        }
    EXPECT_EQ(wrong, 0u) << "first wrong byte at " << first;
}

INSTANTIATE_TEST_SUITE_P(Layouts, TileCopySamples, ::testing::ValuesIn(kCasesSamples),
                         [](const ::testing::TestParamInfo<CaseSamples>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

}  // namespace
