// The bit-transfer conversions on host memory, against layouts written out
// pixel by pixel in the test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vog_put_bits.h"

namespace {

// A picture of w x h in YV12 with pitches larger than its rows.
struct Yv12 {
    // Chroma is half the luma size rounded up, so an odd last column or row still has a sample:
    // 7x5 gives cw 4 and ch 3. The member order matters, because pitches is computed from w and
    // cw, and the vectors are sized from pitches.
    uint32_t w, h, cw, ch;
    uint32_t pitches[3];
    std::vector<uint8_t> y, v, u;
    // With 7x5 and a pad of 3 the pitches are 10, 7 and 7, so y holds 50 bytes and v and u hold 21
    // each.
    Yv12(uint32_t width, uint32_t height, uint32_t pad)
        : w(width), h(height), cw((width + 1) / 2), ch((height + 1) / 2),
          pitches{width + pad, cw + pad, cw + pad}, y(pitches[0] * h), v(pitches[1] * ch),
          u(pitches[2] * ch)
    {
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = uint8_t(i * 7 + 1);
        for (size_t i = 0; i < u.size(); ++i) {
            // At the same index u and v never hold the same value, since 5i+2 and 3i+3 differ by
            // the odd number 2i-1. Swapped chroma planes therefore show up at every sample.
            u[i] = uint8_t(i * 5 + 2);
            v[i] = uint8_t(i * 3 + 3);
        }
    }
    const void* planes[3] = {};
    const void* const* Planes()
    {
        // The plane order is Y, V, U, matching pitches. The pointers lead into this object's
        // vectors, so they are good only while it lives.
        planes[0] = y.data();
        planes[1] = v.data();
        planes[2] = u.data();
        return planes;
    }
};

TEST(VogBits, Yv12GoesIntoTheNv12LayoutWithChromaForOddEdges)
{
    struct Case {
        uint32_t w, h;
    };
    // Covers both sizes even, both odd, a single pixel, and an odd width whose 17 chroma pairs
    // take 34 bytes.
    for (Case c : {Case{8, 4}, Case{7, 5}, Case{1, 1}, Case{33, 3}}) {
        Yv12 in(c.w, c.h, 3);
        const uint32_t pitch = 48;
        // Chroma begins right after the c.h luma rows. The one extra row at the end must keep its
        // 0xEE, which catches a chroma copy that runs one row too far.
        std::vector<uint8_t> dst(pitch * (c.h + in.ch + 1), 0xEE);
        vog_put_yv12_to_nv12(dst.data(), pitch, c.w, c.h, in.Planes(), in.pitches);
        for (uint32_t r = 0; r < c.h; ++r)
            for (uint32_t x = 0; x < pitch; ++x)
                ASSERT_EQ(dst[r * pitch + x], x < c.w ? in.y[r * in.pitches[0] + x] : 0xEE)
                    << c.w << "x" << c.h << " luma " << x << "," << r;
        for (uint32_t r = 0; r < in.ch + 1; ++r)
            for (uint32_t x = 0; x < pitch; ++x) {
                uint8_t want = 0xEE;
                // U sits at even bytes and V at odd ones. The row is 2 * cw bytes long, which is
                // one more than the luma row for an odd width: at width 7, byte 7 is still written
                // and holds v[3].
                if (r < in.ch && x < 2 * in.cw)
                    want = (x & 1) ? in.v[r * in.pitches[1] + x / 2] : in.u[r * in.pitches[2] + x / 2];
                ASSERT_EQ(dst[(c.h + r) * pitch + x], want)
                    << c.w << "x" << c.h << " chroma " << x << "," << r;
            }
    }
}

TEST(VogBits, Nv12LayoutReadsBackAsYv12AndAsNv12)
{
    for (uint32_t w : {1u, 6u, 31u, 40u}) {
        const uint32_t h = 5, pitch = 64;
        Yv12 in(w, h, 5);
        std::vector<uint8_t> surface(pitch * (h + in.ch), 0);
        vog_put_yv12_to_nv12(surface.data(), pitch, w, h, in.Planes(), in.pitches);

        Yv12 out(w, h, 5);
        // The constructor gave out the same pattern as in, so without this overwrite a read that
        // did nothing would pass.
        std::fill(out.y.begin(), out.y.end(), 0xEE);
        std::fill(out.u.begin(), out.u.end(), 0xEE);
        std::fill(out.v.begin(), out.v.end(), 0xEE);
        void* planes[3] = {out.y.data(), out.v.data(), out.u.data()};
        vog_get_nv12_to_yv12(surface.data(), pitch, w, h, planes, out.pitches);
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t x = 0; x < out.pitches[0]; ++x)
                ASSERT_EQ(out.y[r * out.pitches[0] + x], x < w ? in.y[r * in.pitches[0] + x] : 0xEE);
        for (uint32_t r = 0; r < in.ch; ++r)
            for (uint32_t x = 0; x < out.pitches[1]; ++x) {
                ASSERT_EQ(out.u[r * out.pitches[2] + x], x < in.cw ? in.u[r * in.pitches[2] + x] : 0xEE);
                ASSERT_EQ(out.v[r * out.pitches[1] + x], x < in.cw ? in.v[r * in.pitches[1] + x] : 0xEE);
            }

        // The two pitches differ for odd widths (33 and 34 at width 31), so using one for the
        // other plane is noticed.
        const uint32_t nv_pitches[2] = {w + 2, 2 * in.cw + 2};
        std::vector<uint8_t> y(nv_pitches[0] * h, 0xEE), uv(nv_pitches[1] * in.ch, 0xEE);
        void* nv[2] = {y.data(), uv.data()};
        vog_get_nv12_to_nv12(surface.data(), pitch, w, h, nv, nv_pitches);
        for (uint32_t r = 0; r < in.ch; ++r)
            for (uint32_t x = 0; x < nv_pitches[1]; ++x) {
                uint8_t want = 0xEE;
                if (x < 2 * in.cw)
                    want = (x & 1) ? in.v[r * in.pitches[1] + x / 2] : in.u[r * in.pitches[2] + x / 2];
                ASSERT_EQ(uv[r * nv_pitches[1] + x], want) << w << " " << x << "," << r;
            }
        EXPECT_EQ(y[(h - 1) * nv_pitches[0] + w - 1], in.y[(h - 1) * in.pitches[0] + w - 1]);
        EXPECT_EQ(y[(h - 1) * nv_pitches[0] + w], 0xEE);

        // NV12 put back into a fresh layout gives the same bytes.
        std::vector<uint8_t> again(surface.size(), 0);
        const void* cnv[2] = {y.data(), uv.data()};
        vog_put_nv12_to_nv12(again.data(), pitch, w, h, cnv, nv_pitches);
        // This compares whole buffers, row padding included, so both must start as zeros. It also
        // covers the luma bytes that the two spot checks above leave out.
        EXPECT_EQ(again, surface) << w;
    }
}

TEST(VogBits, CallerPitchesBoundEveryRow)
{
    // Rows of 10 pixels given with pitches of 4 bytes (luma) and 2 (chroma):
    // only that much of each caller row is read or written.
    const uint32_t pitch = 16, w = 10, h = 2;
    std::vector<uint8_t> surface(pitch * 3, 0);
    // Each buffer holds exactly pitch times rows, so reading full 10-pixel rows would run past its
    // end.
    std::vector<uint8_t> y(8, 0x11), v(2, 0x22), u(2, 0x33);
    const void* in[3] = {y.data(), v.data(), u.data()};
    const uint32_t small[3] = {4, 2, 2};
    vog_put_yv12_to_nv12(surface.data(), pitch, w, h, in, small);
    EXPECT_EQ(surface[3], 0x11);
    EXPECT_EQ(surface[4], 0);
    // Two samples from each chroma plane make four interleaved bytes, so byte 3 is the second V
    // and byte 4 stays untouched.
    EXPECT_EQ(surface[2 * pitch + 3], 0x22);
    EXPECT_EQ(surface[2 * pitch + 4], 0);
    std::vector<uint8_t> out(12, 0xEE);
    vog_get_rgba(surface.data(), pitch, 0, 0, 4, 2, out.data(), 6);  // 6 of 16 bytes a row
    EXPECT_EQ(out[3], 0x11);
    EXPECT_EQ(out[5], 0);     // the first row's 6 bytes
    EXPECT_EQ(out[6], 0x11);  // the second row starts at the caller's pitch
}

TEST(VogBits, RgbaRowsGoInAndComeOutAtTheirRect)
{
    const uint32_t pitch = 32;  // 8 pixels a row
    std::vector<uint8_t> surface(pitch * 4, 0xEE);
    std::vector<uint8_t> src(3 * 12);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i + 1);
    // The rect starts at byte 5 * 4 = 20 of row 1 and ends flush with the 32-byte row. Its last
    // byte is therefore byte 31 of row 3, which takes src[35], or 36.
    vog_put_rgba(surface.data(), pitch, 5, 1, 3, 3, src.data(), 12);
    EXPECT_EQ(surface[1 * pitch + 19], 0xEE);
    EXPECT_EQ(surface[1 * pitch + 20], 1);
    EXPECT_EQ(surface[3 * pitch + 31], 36);
    // The pitch of 16 differs from the source's 12, so only the first 12 bytes of each row are
    // compared.
    std::vector<uint8_t> back(3 * 16, 0);
    vog_get_rgba(surface.data(), pitch, 5, 1, 3, 3, back.data(), 16);
    for (uint32_t r = 0; r < 3; ++r)
        EXPECT_EQ(memcmp(&back[r * 16], &src[r * 12], 12), 0) << r;
}

TEST(VogBits, A8IsWhiteWithItsAlphaAndIndexedPixelsKeepTheirOwnAlpha)
{
    std::vector<uint8_t> dst(4 * 4 * 4, 0xEE);
    const uint8_t a8[3] = {0x80, 0x00, 0xFF};
    vog_put_a8(dst.data(), 16, 0, 0, 3, 1, a8, 3);
    // Colour stays 0xFF even where alpha is 0, so it is not multiplied by alpha.
    const uint8_t want[12] = {0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0x00,
                              0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(dst.data(), want, sizeof want), 0);

    uint32_t table[256] = {};
    table[0] = 0x00010203;
    table[1] = 0xAA112233;  // the X byte is not alpha
    table[2] = 0x00445566;
    // A8I8: alpha first, index second; each pixel its own alpha.
    const uint8_t a8i8[6] = {0x00, 1, 0x40, 2, 0xC0, 0};
    std::vector<uint32_t> out(3, 0xEEEEEEEE);
    ASSERT_TRUE(vog_put_indexed(reinterpret_cast<uint8_t*>(out.data()), 12, 0, 0, 3, 1, a8i8, 6,
                                2, table));
    // Index 1 gives 0xAA112233; its top byte is replaced by the pixel's alpha of 0x00.
    EXPECT_EQ(out[0], 0x00112233u);
    EXPECT_EQ(out[1], 0x40445566u);
    EXPECT_EQ(out[2], 0xC0010203u);
    // I8A8: index first, alpha second.
    const uint8_t i8a8[4] = {2, 0x80, 1, 0xFF};
    // Format 3 swaps the byte order of format 2. Starting at x = 1, the two pixels overwrite
    // out[1] and out[2] from the previous call.
    ASSERT_TRUE(vog_put_indexed(reinterpret_cast<uint8_t*>(out.data()), 12, 1, 0, 2, 1, i8a8, 4,
                                3, table));
    EXPECT_EQ(out[1], 0x80445566u);
    EXPECT_EQ(out[2], 0xFF112233u);
    // A format value of 0 is refused with a false return.
    EXPECT_FALSE(vog_put_indexed(reinterpret_cast<uint8_t*>(out.data()), 12, 0, 0, 1, 1, i8a8, 2,
                                 0, table));
}

}  // namespace
