// The VPP model's SSE2 kernels against the arithmetic they stand for,
// written out here per sample: each kernel does the whole blocks of a row
// and answers how many samples it did (the callers' scalar loops do the
// rest), so every length of a table is run and the samples done are
// compared, with values at the ends of their ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vpp_simd.h"

namespace {

namespace simd = qvemu::vpp::simd;

const uint32_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 100, 1000};

// The block a kernel works in: it must do every whole block and nothing
// past the row.
void ExpectBlocks(uint32_t done, uint32_t n, uint32_t block) {
#if defined(__SSE2__)
    EXPECT_EQ(n / block * block, done) << "length " << n;
#else
    EXPECT_EQ(0u, done);
    (void)n, (void)block;
#endif
}

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = i % 5 == 0 ? 255 : i % 7 == 0 ? 0 : static_cast<uint8_t>(rng());
    return v;
}

int64_t FloorShift(int64_t v, uint32_t sh) {
    int64_t d = int64_t{1} << sh;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// clamp((m x c + off) / 2^sh, rounded down) for 13-bit coefficients of both
// signs, offsets of 20 bits of both signs and both fraction counts.
TEST(VppSimd, ConversionMatrixFloorsAndClampsEveryChannel) {
    struct Unit {
        int32_t m[9];
        int32_t off[3];
        uint32_t sh;
    } units[] = {
        {{1191, 0, 1836, 1191, -218, -546, 1191, 2165, 0}, {-254083 + 512, 78839 + 512, -296288 + 512}, 10},
        {{4095, -4096, 4095, -4096, 4095, -4096, 1, 1, 1}, {(1 << 19) - 1, -(1 << 19), 1023}, 10},
        {{-4096, -4096, -4096, 4095, 4095, 4095, 0, 0, 0}, {-1, 0, -1025}, 10},
        {{1023, -1024, 300, -7, 256, 256, 512, -1, 0}, {(1 << 19) - 1, -(1 << 19), -129}, 8},
        // Small sums that cross a multiple of 2^sh at every few samples:
        // the offset's low bits decide each result.
        {{1, 2, 4, -1, -2, -4, 7, -3, 1}, {1023, 1 - 1024 * 3, 1024 * 5 + 1}, 10},
        {{1, 1, 1, -1, 0, 2, 3, -1, -1}, {255, -257, 1}, 8},
    };
    for (const Unit& u : units)
        for (uint32_t n : kLengths) {
            SCOPED_TRACE(n);
            std::vector<uint8_t> c[3] = {Bytes(n, 1), Bytes(n, 2), Bytes(n, 3)};
            std::vector<uint8_t> in[3] = {c[0], c[1], c[2]};
            uint32_t done = simd::ConvertBlocks(u.m, u.off, u.sh, n, c[0].data(), c[1].data(), c[2].data());
            ExpectBlocks(done, n, 16);
            for (uint32_t x = 0; x < done; ++x)
                for (int r = 0; r < 3; ++r) {
                    int64_t sum = u.off[r];
                    for (int k = 0; k < 3; ++k)
                        sum += int64_t{u.m[3 * r + k]} * in[k][x];
                    int64_t want = std::min<int64_t>(255, std::max<int64_t>(0, FloorShift(sum, u.sh)));
                    ASSERT_EQ(want, c[r][x]) << "pixel " << x << " channel " << r;
                }
        }
}

// The horizontal taps: (first x (256 - w) + next x w) / 2, rounded down,
// at any sample of the row and any weight 0-255.
TEST(VppSimd, HorizontalTapsWeighTheirTwoSamples) {
    std::mt19937 rng(7);
    for (uint32_t n : kLengths) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> src = Bytes(size_t{n} * 2 + 2, 4);
        std::vector<uint32_t> at(n);
        std::vector<int16_t> w(2 * size_t{n});
        std::vector<uint32_t> weight(n);
        for (uint32_t x = 0; x < n; ++x) {
            at[x] = static_cast<uint32_t>(rng() % (n * 2 + 1));
            weight[x] = x % 3 == 0 ? 0 : x % 3 == 1 ? 255 : rng() % 256;
            w[2 * x] = static_cast<int16_t>(256 - weight[x]);
            w[2 * x + 1] = static_cast<int16_t>(weight[x]);
        }
        std::vector<uint16_t> out(n, 0xFFFF);
        uint32_t done = simd::GatherTaps(src.data(), at.data(), w.data(), n, out.data());
        ExpectBlocks(done, n, 8);
        for (uint32_t x = 0; x < done; ++x) {
            uint32_t a = src[at[x]], b = src[at[x] + 1];
            ASSERT_EQ((a * (256 - weight[x]) + b * weight[x]) / 2, out[x]) << "sample " << x;
        }
        for (uint32_t x = done; x < n; ++x)
            ASSERT_EQ(0xFFFF, out[x]) << "written past the blocks at " << x;
    }
}

// Samples on the taps: s x 128 widened, and its rounding back, (v + 64) / 128.
TEST(VppSimd, SamplesOnTheTapsWidenAndRoundBack) {
    for (uint32_t n : kLengths) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> src = Bytes(n, 5);
        std::vector<uint16_t> wide(n, 0);
        uint32_t done = simd::Widen7(src.data(), n, wide.data());
        ExpectBlocks(done, n, 16);
        for (uint32_t x = 0; x < done; ++x)
            ASSERT_EQ(src[x] * 128u, wide[x]);
        std::vector<uint16_t> h(n);
        for (uint32_t x = 0; x < n; ++x)
            h[x] = static_cast<uint16_t>(x % 4 == 0 ? 32640 : x % 4 == 1 ? 63 : x % 4 == 2 ? 64 : x * 311 % 32641);
        std::vector<uint8_t> back(n, 0);
        done = simd::Round7(h.data(), n, back.data());
        ExpectBlocks(done, n, 16);
        for (uint32_t x = 0; x < done; ++x)
            ASSERT_EQ((h[x] + 64u) / 128u, back[x]) << "sample " << x;
    }
}

// Four channel rows into 4-byte pixels (byte k from row k), and 2-byte
// pairs apart into two rows.
TEST(VppSimd, BytesJoinIntoPixelsAndPairsSplit) {
    for (uint32_t n : kLengths) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> c[4] = {Bytes(n, 11), Bytes(n, 12), Bytes(n, 13), Bytes(n, 14)};
        const uint8_t* const rows[4] = {c[0].data(), c[1].data(), c[2].data(), c[3].data()};
        std::vector<uint8_t> px(4 * size_t{n} + 4, 0xA5);
        uint32_t done = simd::JoinBytes(rows, n, px.data());
        ExpectBlocks(done, n, 16);
        for (uint32_t x = 0; x < done; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(c[k][x], px[4 * x + k]) << "pixel " << x << " byte " << k;
        for (size_t i = 4 * size_t{done}; i < px.size(); ++i)
            ASSERT_EQ(0xA5, px[i]) << "written past the blocks at byte " << i;

        std::vector<uint8_t> pairs = Bytes(2 * size_t{n}, 15), a(n, 0), b(n, 0);
        done = simd::SplitPairs(pairs.data(), n, a.data(), b.data());
        ExpectBlocks(done, n, 16);
        for (uint32_t j = 0; j < done; ++j) {
            ASSERT_EQ(pairs[2 * j], a[j]) << "pair " << j;
            ASSERT_EQ(pairs[2 * j + 1], b[j]) << "pair " << j;
        }
    }
}

// The one-pass render: each channel (a wa + b wb + 2^14) / 2^15 rounded
// down, then the matrix (or none), clamped, packed with the fixed alpha in
// either byte order.
TEST(VppSimd, OnePassRenderBlendsConvertsAndPacks) {
    const int32_t m[9] = {1191, 0, 1836, 1191, -218, -546, 1191, 2165, 0};
    const int32_t off[3] = {-254083 + 512, 78839 + 512, -296288 + 512};
    const uint32_t weights[3] = {0, 85, 255};  // of each channel's second row
    std::mt19937 rng(21);
    for (uint32_t n : kLengths)
        for (int form = 0; form < 4; ++form) {
            SCOPED_TRACE(testing::Message() << n << " form " << form);
            bool convert = form & 1, swap = form & 2;
            std::vector<uint16_t> h[6];
            for (auto& v : h) {
                v.resize(n);
                for (uint32_t x = 0; x < n; ++x)
                    v[x] = static_cast<uint16_t>(x % 9 == 0 ? 32640 : x % 11 == 0 ? 0 : rng() % 32641);
            }
            qvemu::vpp::simd::RowPair rows[3];
            for (int k = 0; k < 3; ++k)
                rows[k] = {h[2 * k].data(), h[2 * k + 1].data(), 256 - weights[k], weights[k]};
            std::vector<uint8_t> px(4 * size_t{n} + 4, 0xA5);
            uint32_t done = simd::ScaleConvertJoin(rows, convert ? m : nullptr, off, 10, swap, 77, n, px.data());
            ExpectBlocks(done, n, 16);
            for (uint32_t x = 0; x < done; ++x) {
                int64_t v[3], c[3];
                for (int k = 0; k < 3; ++k)
                    v[k] = (int64_t{h[2 * k][x]} * (256 - weights[k]) + int64_t{h[2 * k + 1][x]} * weights[k] + 16384) /
                           32768;
                for (int r = 0; r < 3; ++r) {
                    int64_t sum = off[r] + m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
                    c[r] = convert ? std::min<int64_t>(255, std::max<int64_t>(0, FloorShift(sum, 10))) : v[r];
                }
                const uint8_t want[4] = {static_cast<uint8_t>(swap ? c[2] : c[0]), static_cast<uint8_t>(c[1]),
                                         static_cast<uint8_t>(swap ? c[0] : c[2]), 77};
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(want[k], px[4 * x + k]) << "pixel " << x << " byte " << k;
            }
            for (size_t i = 4 * size_t{done}; i < px.size(); ++i)
                ASSERT_EQ(0xA5, px[i]) << "written past the blocks at byte " << i;
        }
}

}  // namespace
