// Units of the VPP model's progressive path on hand-set registers: the RGB
// layouts it reads (10-bit of both orders, R5G6B5), rounding against
// truncation in a conversion unit, the output range clamp, two-frame output
// into both destinations, and the units that are recorded but not run.
#include <gtest/gtest.h>

#include "vpp_chain.h"

namespace vppemu {
namespace {

// Runs single progressive jobs straight through qvemu::RunVppJob, without a card or a submission,
// and checks the bytes that land in host vectors. Trb2Job and Trb1Job give a plain job that turns
// on no picture unit; a test changes a few fields, flattens the image with Words and passes it on
// with a command word and the two buffers. The buffers are bound to the GPU addresses the base
// registers name, so both must come from the same constants. Job results are read back through
// Pixel, and job.units tells which units the model saw.
constexpr uint32_t kSrcGpu = 0x01000000u, kDstGpu = 0x04000000u, kDst2Gpu = 0x06000000u;
constexpr uint32_t kW = 64, kH = 8;

// 1:1 progressive jobs of kW x kH from a linear source of the code into a
// linear 32-bit destination with red in the low byte (code 2).

_Vpp_Global_regs_TRB2 Trb2Job(uint32_t srcCode, uint32_t srcBytes) {
    // Value-initialised, so a field not set below is 0. The tests rely on this: a job built here
    // reports no units until a test enables one.
    _Vpp_Global_regs_TRB2 r{};
    // Both TRB2 base registers hold the address divided by 256: 0x01000000 becomes 0x10000.
    Trb2Set_gb_src_sf_base(&r, kSrcGpu >> 8), Trb2Set_gb_scl_dst_sf_base(&r, kDstGpu >> 8);
    Trb2Set_gb_src_fmt(&r, srcCode), Trb2Set_gb_scl_dst_fmt(&r, 2);
    // Pitch counts in steps of 32 bytes: 64 pixels of 4 bytes are 256 bytes, written as 8. A width
    // whose row is not a multiple of 32 bytes would be cut by the division.
    Trb2Set_gb_src_width(&r, kW), Trb2Set_gb_src_height(&r, kH), Trb2Set_gb_src_pitch(&r, kW * srcBytes / 32);
    // The clip edges are inclusive, hence 63 and 7, while the sizes around them are plain counts
    // of 64 and 8.
    Trb2Set_gb_cl_right(&r, kW - 1), Trb2Set_gb_cl_bottom(&r, kH - 1);
    Trb2Set_gb_scl_dst_width(&r, kW), Trb2Set_gb_scl_dst_height(&r, kH), Trb2Set_gb_scl_dst_pitch(&r, kW * 4 / 32);
    Trb2Set_gb_mob_fixalpha(&r, 255);
    return r;
}

_Vpp_Global_regs_TRB1 Trb1Job(uint32_t srcCode, uint32_t srcBytes) {
    _Vpp_Global_regs_TRB1 r{};
    // Unlike TRB2, the two bases scale differently here: the source is shifted by 8, the
    // destination by 1, so 0x04000000 is written as 0x02000000. Using one shift for both would
    // point the job outside the bound buffer.
    Trb1Set_gb_src_sf_base(&r, kSrcGpu >> 8), Trb1Set_gb_scl_dst_sf_base(&r, kDstGpu >> 1);
    Trb1Set_gb_src_fmt(&r, srcCode), Trb1Set_gb_scl_dst_fmt(&r, 2);
    Trb1Set_gb_src_width(&r, kW), Trb1Set_gb_src_height(&r, kH), Trb1Set_gb_src_pitch(&r, kW * srcBytes / 32);
    Trb1Set_gb_cl_right(&r, kW - 1), Trb1Set_gb_cl_bottom(&r, kH - 1);
    Trb1Set_gb_scl_dst_width(&r, kW), Trb1Set_gb_scl_dst_height(&r, kH), Trb1Set_gb_scl_dst_pitch(&r, kW * 4 / 32);
    Trb1Set_gb_mob_fixalpha(&r, 255);
    return r;
}

// Destination pixel x of row y: R, G, B, A bytes.
const uint8_t* Pixel(const std::vector<uint8_t>& d, uint32_t x, uint32_t y) { return &d[(y * kW + x) * 4]; }

TEST(VppUnits, RgbLayoutsAreReadChannelByChannel) {
    qvemu::Reset(qvemu::Config{});
    // One layout under test: pack turns 8-bit channels into a source word of the given code, of
    // which the low `bytes` bytes are stored. The 10-bit packers put a channel in the top of its
    // field, so red 252 is stored as 1008 and must come back as exactly 252.
    struct Row {
        qvemu::ChipGen gen;
        uint32_t code, bytes;
        uint32_t (*pack)(uint32_t r, uint32_t g, uint32_t b);
    } rows[] = {
        {qvemu::ChipGen::TRB2, 10, 4, [](uint32_t r, uint32_t g, uint32_t b) { return r << 22 | g << 12 | b << 2; }},
        {qvemu::ChipGen::TRB2, 11, 4, [](uint32_t r, uint32_t g, uint32_t b) { return b << 22 | g << 12 | r << 2; }},
        {qvemu::ChipGen::TRB2, 3, 4, [](uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }},
        {qvemu::ChipGen::TRB1, 1, 2,
         [](uint32_t r, uint32_t g, uint32_t b) { return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        std::vector<uint8_t> src(kW * row.bytes * kH), dst(kW * 4 * kH, 0);
        // Over x = 0 to 63 red climbs from 0 to 252 and green falls from 255 to 129, so both stay
        // within a byte. They are never equal, so swapped red and green would show at each x.
        auto rgb = [](uint32_t x) { return Rgb{static_cast<int>(x * 4), static_cast<int>(255 - x * 2), 0x88}; };
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                Rgb c = rgb(x);
                uint32_t v = row.pack(c.r, c.g, c.b);
                // Copies the low bytes of the word, which on a little-endian host is the whole
                // pixel for the 2-byte layout as well.
                std::memcpy(&src[(y * kW + x) * row.bytes], &v, row.bytes);
            }
        std::vector<uint32_t> regs = row.gen == qvemu::ChipGen::TRB2 ? Words(Trb2Job(row.code, row.bytes))
                                                                       : Words(Trb1Job(row.code, row.bytes));
        // The binding addresses must match the bases written by the job builders, as the model
        // finds the memory through them.
        qvemu::VppJob job = qvemu::RunVppJob(row.gen, regs, 0xC0000000u, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        for (uint32_t x = 0; x < kW; ++x) {
            Rgb c = rgb(x);
            // Dropping three low bits loses up to 7: red 4 packs to 0 and comes back 4 too low.
            // Code 1 is used by the TRB1 row alone, so the other layouts must match exactly.
            int tolerance = row.code == 1 ? 7 : 0;  // 5 and 6 bits widened again
            const uint8_t* p = Pixel(dst, x, 3);
            EXPECT_NEAR(c.r, p[0], tolerance) << x;
            EXPECT_NEAR(c.g, p[1], tolerance) << x;
            EXPECT_NEAR(c.b, p[2], tolerance) << x;
            // The packers leave the bits outside the three colours at 0, so 255 cannot come from
            // the source; it is the fixed alpha set by the job builders.
            EXPECT_EQ(255, p[3]);
        }
    }
}

// One unit of 0.5 x input + 0: 3 gives 1.5, rounded 2 and truncated 1 (255
// gives 128 and 127); then
// the output range (min 16, R 235, G and B 240) on extreme inputs.
TEST(VppUnits, RoundBitAndOutputRange) {
    qvemu::Reset(qvemu::Config{});
    std::vector<uint8_t> src(kW * 4 * kH, 0), dst(kW * 4 * kH, 0);
    // Even pixels hold 3 and odd ones 255 in the colour bytes. The row width is even, so pixels 0
    // and 1 of a row are always the low and the high sample.
    for (uint32_t i = 0; i < kW * kH; ++i) {
        uint32_t v = i % 2 ? 0xFFFFFFFFu : 0x00030303u;
        std::memcpy(&src[4 * i], &v, 4);
    }
    for (bool round : {true, false}) {
        _Vpp_Global_regs_TRB2 r = Trb2Job(2, 4);
        Trb2Set_gb_cscf_en(&r, 1), Trb2Set_gb_cscf_round(&r, round);
        // The coefficients count in 1/1024, so 512 is one half. Only the diagonal is set; the
        // other terms stay 0 and no channel leaks into another.
        Trb2Set_gb_cscf_m_00(&r, 512), Trb2Set_gb_cscf_m_11(&r, 512), Trb2Set_gb_cscf_m_22(&r, 512);
        qvemu::VppJob job = qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(r), 0xC0000000u,
                                             {Host(kSrcGpu, src), Host(kDstGpu, dst)});
        ASSERT_TRUE(job.performed);
        // Equality, not a bit test: no other unit may have been reported along with the
        // conversion.
        EXPECT_EQ(qvemu::kVppUnitCscFront, job.units);
        EXPECT_EQ(round ? 2 : 1, Pixel(dst, 0, 0)[0]);
        EXPECT_EQ(round ? 128 : 127, Pixel(dst, 1, 0)[0]);
    }
    // Starts from a fresh image so the conversion unit is off again and the clamp alone shapes the
    // result.
    _Vpp_Global_regs_TRB2 r = Trb2Job(2, 4);
    // These fields take selector codes, not limits. The expectations below show the mapping:
    // minimum 1 gives 16, red maximum 2 gives 235, green and blue maximum 1 gives 240.
    Trb2Set_gb_mob_range_min(&r, 1), Trb2Set_gb_mob_range_maxry(&r, 2), Trb2Set_gb_mob_range_maxgbuv(&r, 1);
    qvemu::VppJob job =
        qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(r), 0xC0000000u, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
    ASSERT_TRUE(job.performed);
    EXPECT_EQ(qvemu::kVppUnitRangeClamp, job.units);
    const uint8_t* lo = Pixel(dst, 0, 0);
    const uint8_t* hi = Pixel(dst, 1, 0);
    EXPECT_EQ((std::vector<int>{16, 16, 16}), (std::vector<int>{lo[0], lo[1], lo[2]}));
    EXPECT_EQ((std::vector<int>{235, 240, 240}), (std::vector<int>{hi[0], hi[1], hi[2]}));
}

// The recorded-only units (film detection, HDR, colour management, LUT,
// super-resolution; TRB1 denoise, sharpness and film detection) change
// nothing of the picture.
TEST(VppUnits, RecordedOnlyUnitsLeaveThePictureAsItIs) {
    qvemu::Reset(qvemu::Config{});
    std::vector<uint8_t> src(kW * 4 * kH), plain(kW * 4 * kH, 0), dst(kW * 4 * kH, 0);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 13 + 5);
    // The same job with no unit enabled gives the reference picture for both comparisons below.
    qvemu::VppJob base = qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(Trb2Job(2, 4)), 0xC0000000u,
                                          {Host(kSrcGpu, src), Host(kDstGpu, plain)});
    ASSERT_TRUE(base.performed);
    EXPECT_EQ(0u, base.units);

    _Vpp_Global_regs_TRB2 r = Trb2Job(2, 4);
    Trb2Set_gb_fd_en(&r, 1);
    Trb2Set_gb_hdr_en(&r, 1), Trb2Set_gb_ccm_en(&r, 1), Trb2Set_gb_cmlut_en(&r, 1), Trb2Set_gb_en_sr(&r, 1);
    qvemu::VppJob job =
        qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(r), 0xC0000000u, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    uint32_t recorded = qvemu::kVppUnitFilmDetect | qvemu::kVppUnitHdr | qvemu::kVppUnitColourManagement |
                        qvemu::kVppUnitLut | qvemu::kVppUnitSuperResolution;
    EXPECT_EQ(recorded, job.units);
    // Guards the mask itself: a bit of this set missing from kVppUnitsRecordedOnly fails here even
    // when the job reported it.
    EXPECT_EQ(recorded, job.units & qvemu::kVppUnitsRecordedOnly);
    EXPECT_EQ(plain, dst);

    // Without clearing, the picture left by the TRB2 run would satisfy the last comparison even if
    // the TRB1 job wrote nothing.
    std::fill(dst.begin(), dst.end(), 0);
    _Vpp_Global_regs_TRB1 t = Trb1Job(2, 4);
    // On TRB1 these three units are switched on by bits 8, 14 and 17 of the command word, giving
    // 0xC0024100, while the register image stays the plain one.
    uint32_t command = 0xC0000000u | 1u << 8 | 1u << 14 | 1u << 17;
    job = qvemu::RunVppJob(qvemu::ChipGen::TRB1, Words(t), command, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    EXPECT_EQ(qvemu::kVppUnitDenoise | qvemu::kVppUnitFilmDetect | qvemu::kVppUnitSharpness, job.units);
    // The reference came from TRB2, so this also requires both generations to carry code 2 to code
    // 2 identically.
    EXPECT_EQ(plain, dst);
}

}  // namespace
}  // namespace vppemu
