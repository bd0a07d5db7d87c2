// Staged box copies (tile kernels into linear scratch rows, a row kernel,
// tile kernels back) against the layout's address functions: every element
// of the destination box is the row kernel's result on the source element
// the boxes pair it with (and, where the kernel merges, the destination's
// own element), and no byte outside the box changes; on a table of layouts,
// element sizes, row kernels, mirrored boxes and boxes of one surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Korvel/Server/rm_layout.h"
#include "Korvel/Server/rm_tilestage.h"
#include "rm_layout_fixture.h"

namespace {

using rmtest::Built;
using rmtest::Desc;
using rmtest::Flags;

using rmtest::Noise;
using rmtest::Surface2D;

// The fixture's surface with the two views these tests take of it.
struct Surface : rmtest::Surface {
    using rmtest::Surface::Surface;
    uint64_t At(uint32_t x, uint32_t y)
    {
        return rmiCalcAddrOffset_krv(R(), S(), S()->pSlices, R()->BitsPerElement, x, y, 0);
    }
    RM_TILE_SIDE_KRV Side(const TIV2_BOX& box)
    {
        return RM_TILE_SIDE_KRV{mem.data(), R(), S(), S()->pSlices, R()->BitsPerElement, box.left, box.top, box.bottom};
    }
};

int32_t RowOf(const TIV2_BOX& b, int32_t i) { return b.top <= b.bottom ? b.top + i : b.top - 1 - i; }

// The reference row kernel, one element: what destination element `d`
// (dBytes, holding its old bytes) becomes from source element `s`.
void Expect(const RM_ROW_OP_KRV& op, uint8_t* d, uint32_t dBytes, const uint8_t* s, uint32_t sBytes)
{
    switch (op.Kind) {
    case RM_ROW_OP_KRV::Copy: std::memcpy(d, s, dBytes < sBytes ? dBytes : sBytes); break;
    case RM_ROW_OP_KRV::Widen16: {
        const uint32_t v = ((uint32_t)s[0] | (uint32_t)s[1] << 8) << 8;
        for (int k = 0; k < 4; ++k) d[k] = (uint8_t)(v >> (8 * k));
        break;
    }
    case RM_ROW_OP_KRV::Narrow32:
        d[0] = s[1];
        d[1] = s[2];
        break;
    case RM_ROW_OP_KRV::Bytes:
        for (uint32_t k = 0; k < op.Count; ++k) d[op.DstOffset + k] = s[op.SrcOffset + k];
        break;
    }
}

struct Case {
    const char* name;
    uint32_t srcFormat, dstFormat;
    bool srcTiled, dstTiled;
    uint32_t w, h;          // both surfaces
    TIV2_BOX sb, db;        // db gives the width and rows
    RM_ROW_OP_KRV op;
    bool sameSurface;       // the source surface is the destination
};

constexpr uint32_t kR16 = 49, kR32 = 80, kR8 = 61;
const Case kCases[] = {
    {"widen linear to tiled", kR16, kR32, false, true, 200, 90, {3, 2, 150, 80, 0, 1}, {40, 5, 187, 83, 0, 1}, {RM_ROW_OP_KRV::Widen16, 0, 0, 0}, false},
    {"widen tiled to linear mirrored", kR16, kR32, true, false, 200, 90, {0, 0, 200, 90, 0, 1}, {0, 90, 200, 0, 0, 1}, {RM_ROW_OP_KRV::Widen16, 0, 0, 0}, false},
    {"narrow tiled to tiled", kR32, kR16, true, true, 200, 90, {1, 1, 131, 67, 0, 1}, {63, 20, 193, 86, 0, 1}, {RM_ROW_OP_KRV::Narrow32, 0, 0, 0}, false},
    {"narrow linear to tiled", kR32, kR16, false, true, 64, 64, {0, 0, 64, 64, 0, 1}, {0, 0, 64, 64, 0, 1}, {RM_ROW_OP_KRV::Narrow32, 0, 0, 0}, false},
    {"three bytes into four, tiled", kR32, kR32, false, true, 150, 70, {2, 3, 130, 60, 0, 1}, {17, 9, 145, 66, 0, 1}, {RM_ROW_OP_KRV::Bytes, 0, 0, 3}, false},
    {"last byte out of a tiled side", kR32, kR32, true, false, 150, 70, {5, 1, 140, 69, 0, 1}, {0, 0, 135, 68, 0, 1}, {RM_ROW_OP_KRV::Bytes, 0, 3, 1}, false},
    {"one byte into the last of four", kR8, kR32, true, true, 150, 70, {0, 0, 150, 70, 0, 1}, {0, 70, 150, 0, 0, 1}, {RM_ROW_OP_KRV::Bytes, 0, 3, 1}, false},
    {"overlapping box of one tiled surface, down", kR32, kR32, true, true, 160, 140, {0, 0, 150, 100, 0, 1}, {7, 30, 157, 130, 0, 1}, {RM_ROW_OP_KRV::Copy, 0, 0, 0}, true},
    {"overlapping box of one tiled surface, up", kR32, kR32, true, true, 160, 140, {9, 40, 159, 139, 0, 1}, {1, 3, 151, 102, 0, 1}, {RM_ROW_OP_KRV::Copy, 0, 0, 0}, true},
    {"overlapping mirror of one 8-bit tiled surface", kR8, kR8, true, true, 300, 200, {0, 0, 290, 190, 0, 1}, {5, 195, 295, 5, 0, 1}, {RM_ROW_OP_KRV::Copy, 0, 0, 0}, true},
};

class TileStaged : public ::testing::TestWithParam<Case> {};

TEST_P(TileStaged, EveryElementIsTheRowKernelsResult)
{
    const Case& c = GetParam();
    const RM_LAYOUT_ENV_KRV env = rmtest::DefaultEnv();
    Surface src(env, Surface2D(c.srcFormat, c.w, c.h, c.srcTiled), 1);
    Surface other(env, Surface2D(c.dstFormat, c.w, c.h, c.dstTiled), 2);
    Surface& dst = c.sameSurface ? src : other;
    ASSERT_EQ(src.b.Result, QV_OK);
    ASSERT_EQ(dst.b.Result, QV_OK);
    ASSERT_EQ(rmFlagTest(src.R()->Flags, RM_FLAG_TILED), c.srcTiled);
    ASSERT_EQ(rmFlagTest(dst.R()->Flags, RM_FLAG_TILED), c.dstTiled);
    const uint32_t sBytes = src.R()->BitsPerElement / 8, dBytes = dst.R()->BitsPerElement / 8;
    const std::vector<uint8_t> before = src.mem;  // the source as it was
    std::vector<uint8_t> expected = dst.mem;
    const int32_t w = c.db.right - c.db.left, h = std::abs(c.db.bottom - c.db.top);
    for (int32_t i = 0; i < h; ++i)
        for (int32_t x = 0; x < w; ++x) {
            const uint64_t so = src.At((uint32_t)(c.sb.left + x), (uint32_t)RowOf(c.sb, i));
            const uint64_t dof = dst.At((uint32_t)(c.db.left + x), (uint32_t)RowOf(c.db, i));
            Expect(c.op, &expected[dof], dBytes, &before[so], sBytes);
        }
    const RM_TILE_SIDE_KRV ts = src.Side(c.sb), td = dst.Side(c.db);
    ASSERT_TRUE(rmiTileStagedBox_krv(&td, dBytes * 8, &ts, sBytes * 8, (uint32_t)w, (uint32_t)h, c.op));
    size_t wrong = 0, first = SIZE_MAX;
    for (size_t k = 0; k < expected.size(); ++k)
        if (expected[k] != dst.mem[k]) {
            ++wrong;
            if (first == SIZE_MAX) first = k;
        }
    EXPECT_EQ(wrong, 0u) << "first wrong byte at " << first;
}

INSTANTIATE_TEST_SUITE_P(Layouts, TileStaged, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

// What the staged copy refuses leaves both sides as they were: bytes beyond
// an element, and a sample the side's resource does not have.
TEST(TileStagedRefusals, NothingWrittenForWhatItDoesNotTake)
{
    const RM_LAYOUT_ENV_KRV env = rmtest::DefaultEnv();
    Surface src(env, Surface2D(kR16, 64, 16, true), 3);
    Surface dst(env, Surface2D(kR32, 64, 16, true), 4);
    ASSERT_EQ(src.b.Result, QV_OK);
    ASSERT_EQ(dst.b.Result, QV_OK);
    const std::vector<uint8_t> keep = dst.mem;
    const TIV2_BOX box{0, 0, 64, 16, 0, 1};
    const RM_TILE_SIDE_KRV ts = src.Side(box), td = dst.Side(box);
    EXPECT_FALSE(rmiTileStagedBox_krv(&td, 32, &ts, 16, 64, 16, RM_ROW_OP_KRV{RM_ROW_OP_KRV::Bytes, 1, 0, 2}));
    EXPECT_FALSE(rmiTileStagedBox_krv(&td, 32, &ts, 16, 64, 16, RM_ROW_OP_KRV{RM_ROW_OP_KRV::Narrow32, 0, 0, 0}));
    RM_TILE_SIDE_KRV beyond = td;
    beyond.Sample = 1;
    EXPECT_FALSE(rmiTileStagedBox_krv(&beyond, 32, &ts, 16, 64, 16, RM_ROW_OP_KRV{RM_ROW_OP_KRV::Widen16, 0, 0, 0}));
    dst.R()->MsaaMode = 1;
    beyond.Sample = 2;
    EXPECT_FALSE(rmiTileStagedBox_krv(&beyond, 32, &ts, 16, 64, 16, RM_ROW_OP_KRV{RM_ROW_OP_KRV::Widen16, 0, 0, 0}));
    dst.R()->MsaaMode = 0;
    EXPECT_EQ(keep, dst.mem);
}

}  // namespace
