// The put-bits conversions on host memory.
#include <gtest/gtest.h>

#include <vector>

#include "vog_put_bits.h"

namespace {

TEST(VogPutBits, Yv12GoesIntoTheNv12LayoutUEvenVOdd)
{
    const uint32_t w = 8, h = 4, pitch = 16, sh = 6;  // surface 6 rows high
    std::vector<uint8_t> dst(pitch * sh * 2, 0xEE);
    std::vector<uint8_t> y(w * h), v(w / 2 * h / 2), u(w / 2 * h / 2);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = uint8_t(i);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = uint8_t(0x80 + i);
        v[i] = uint8_t(0xC0 + i);
    }
    const void* planes[3] = {y.data(), v.data(), u.data()};
    const uint32_t pitches[3] = {w, w / 2, w / 2};
    vog_put_yv12_to_nv12(dst.data(), pitch, sh, 2, 1, w, h, planes, pitches);
    EXPECT_EQ(dst[1 * pitch + 2], 0);       // luma (0, 0) at (2, 1)
    EXPECT_EQ(dst[4 * pitch + 9], 31);      // luma (7, 3)
    EXPECT_EQ(dst[1 * pitch + 1], 0xEE);    // left of the rectangle untouched
    // Chroma rows start at row sh + y0.
    const uint8_t* c0 = &dst[(sh + 1) * pitch + 2];
    EXPECT_EQ(c0[0], 0x80);  // U
    EXPECT_EQ(c0[1], 0xC0);  // V
    EXPECT_EQ(c0[6], 0x83);
    EXPECT_EQ(c0[7], 0xC3);
    const uint8_t* c1 = &dst[(sh + 2) * pitch + 2];
    EXPECT_EQ(c1[0], 0x84);
    EXPECT_EQ(c1[1], 0xC4);
    EXPECT_EQ(dst[(sh + 3) * pitch + 2], 0xEE);  // h/2 chroma rows only
}

TEST(VogPutBits, RgbaAndA8)
{
    std::vector<uint8_t> dst(4 * 4 * 4, 0xEE);
    const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    vog_put_rgba(dst.data(), 16, 1, 2, 2, 1, rgba, 8);
    EXPECT_EQ(dst[2 * 16 + 4], 1);
    EXPECT_EQ(dst[2 * 16 + 11], 8);
    EXPECT_EQ(dst[2 * 16 + 12], 0xEE);
    const uint8_t a8[3] = {0x80, 0x00, 0xFF};
    vog_put_a8(dst.data(), 16, 0, 0, 3, 1, a8, 3);
    const uint8_t want[12] = {0x80, 0x80, 0x80, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(dst.data(), want, sizeof want), 0);
}

TEST(VogPutBits, IndexedTakesOneAlphaForTheTransfer)
{
    uint32_t table[256] = {};
    table[1] = 0x00112233;
    table[2] = 0x00445566;
    // A8I8: alpha first byte of the first pixel (0 -> 255), index second.
    const uint8_t a8i8[6] = {0x00, 1, 0x40, 2, 0x40, 0};
    std::vector<uint32_t> dst(3, 0xEEEEEEEE);
    ASSERT_TRUE(vog_put_indexed(reinterpret_cast<uint8_t*>(dst.data()), 12, 0, 0, 3, 1, a8i8, 6,
                                2, table));
    EXPECT_EQ(dst[0], 0xFF112233u);
    EXPECT_EQ(dst[1], 0xFF445566u);  // its own alpha byte is not used
    EXPECT_EQ(dst[2], 0u);           // zero entry: transparent
    // I8A8: index first, alpha second.
    const uint8_t i8a8[2] = {2, 0x80};
    ASSERT_TRUE(vog_put_indexed(reinterpret_cast<uint8_t*>(dst.data()), 12, 1, 0, 1, 1, i8a8, 2,
                                3, table));
    EXPECT_EQ(dst[1], 0x80445566u);
    EXPECT_FALSE(vog_put_indexed(reinterpret_cast<uint8_t*>(dst.data()), 12, 0, 0, 1, 1, i8a8, 2,
                                 0, table));
}

}  // namespace
