// The TRB2 colour-correction and HDR steps of the test-vector
// harness. Fixed-point values are worked out by hand from the curves and
// luminance formulas; the statistics read-back and the Y-sum upload run on
// allocations of the emulated kernel driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Korvel/Server/hwm_server_fixture.h"
#include "Korvel/Server/mm_adapter.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_ccm_hdr_trb2.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_surface_trb2.h"
#include "Korvel/Server/vpm/vpp/vpp_stage_fixture.h"
#include "mm_api.h"

namespace {

// Runs the colour-correction, surface and HDR steps on local register images and compares the
// fields they leave there. The plain colour-correction tests pass null for server and allocation,
// while the CcmReadBack tests put luminance figures into driver memory with Stats and then have
// regsetCCM_TRB2 read them through Run, so Stats has to come first. Those figures stay in memory
// from one Run to the next until they are overwritten. The HDR tests store the destination size in
// the image before the call, because the step takes it from there.
VPP_ISPVECTOR_tag_TRB2 curves(uint32_t ci, uint32_t co) {
    VPP_ISPVECTOR_tag_TRB2 v{};
    v.InCurve = ci;
    v.OutCurve = co;
    return v;
}

// Returns the nine entries row by row, the order in which the expected vectors are written, so one
// comparison covers the whole matrix.
std::vector<uint32_t> convertMatrix(const _Vpp_Global_regs_TRB2& i) {
    return {Trb2Get_gb_convert_m_00(&i), Trb2Get_gb_convert_m_01(&i), Trb2Get_gb_convert_m_02(&i),
            Trb2Get_gb_convert_m_10(&i), Trb2Get_gb_convert_m_11(&i), Trb2Get_gb_convert_m_12(&i),
            Trb2Get_gb_convert_m_20(&i), Trb2Get_gb_convert_m_21(&i), Trb2Get_gb_convert_m_22(&i)};
}

TEST(VppTvCcmTrb2, PrimariesConversion) {
    struct Case {
        uint32_t ci, co;
        std::vector<uint32_t> m;  // GetFix(3, 10), negatives as 2^14 - trunc(-1024 x)
    } cases[] = {
        // XYZ to BT.709 times BT.2020 to XYZ: 1.66023, -0.58755, -0.07284;
        // -0.12455, 1.13293, -0.00835; -0.01816, -0.1006, 1.119.
        {4, 1, {1700, 15783, 16310, 16257, 1160, 16376, 16366, 16281, 1145}},
        {5, 1, {1700, 15783, 16310, 16257, 1160, 16376, 16366, 16281, 1145}},
        // XYZ to BT.2020 times BT.709 to XYZ: 0.6275, 0.32928, 0.0433;
        // 0.06911, 0.91952, 0.01136; 0.01639, 0.08801, 0.89538.
        {1, 4, {642, 337, 44, 70, 941, 11, 16, 90, 916}},
        {2, 2, {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}},
        {4, 2, {1024, 0, 0, 0, 1024, 0, 0, 0, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ci << " -> " << c.co);
        _Vpp_Global_regs_TRB2 image{};
        VPP_ISPVECTOR_tag_TRB2 v = curves(c.ci, c.co);
        // The fourth argument is the first-frame flag, as in Run below. With it set the step keeps
        // its default luminance, so the null server and allocation are enough here.
        EXPECT_EQ(regsetCCM_TRB2(&image, &v, 0, 1, nullptr, nullptr), 1);
        EXPECT_EQ(Trb2Get_gb_ccm_en(&image), 1u);
        // A negative entry traced: 0.58755 x 1024 = 601.65, cut to 601, and 16384 - 601 = 15783.
        // When the output curve is 2 the result is the identity, 1024 being 1.0, even for input
        // curve 4.
        EXPECT_EQ(convertMatrix(image), c.m);
    }
}

TEST(VppTvCcmTrb2, CurveTablesAndDefaults) {
    _Vpp_Global_regs_TRB2 image{};
    VPP_ISPVECTOR_tag_TRB2 v = curves(1, 1);
    // Metadata on also keeps the default luminance, so this call can pass null pointers although
    // the first-frame flag is 0.
    v.MetadataEn = 1;
    regsetCCM_TRB2(&image, &v, 0, 0, nullptr, nullptr);
    EXPECT_EQ(Trb2Get_gb_metadata_en(&image), 1u);
    // Degamma 2.2: entry 0 is 0; 3.5415626 as 6.10, 14.403564 as 7.9,
    // 90.98939 and 1021.2799 as 10.6.
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(&image, 0), 0u);
    // The number of fraction bits falls as the entries grow, so that each fits in 16 bits:
    // 3.5415626 x 1024 = 3626, 14.403564 x 512 = 7374, 90.98939 x 64 = 5823. A reader of the table
    // has to know the format of the entry's position.
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(&image, 1), 3626u);
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(&image, 2), 7374u);
    EXPECT_EQ(Trb2Get_gb_dg_tbl_0(&image, 5), 5823u);
    EXPECT_EQ(Trb2Get_gb_dg_tbl_1(&image, 13), 65361u);
    // Gamma 2.2: entry 0 is 0, then 3 .. 954.
    EXPECT_EQ(Trb2Get_gb_g_tbl_0(&image, 0), 0u);
    EXPECT_EQ(Trb2Get_gb_g_tbl_0(&image, 1), 3u);
    EXPECT_EQ(Trb2Get_gb_g_tbl_1(&image, 0), 69u);
    EXPECT_EQ(Trb2Get_gb_g_tbl_2(&image, 9), 954u);
    EXPECT_EQ(Trb2Get_gb_dg_hcoe(&image), 1024u);
    EXPECT_EQ(Trb2Get_gb_dg_lcoe(&image), 0u);
    EXPECT_EQ(Trb2Get_gb_1886_en(&image), 0u);
    EXPECT_EQ(Trb2Get_gb_hlg_en(&image), 0u);

    // Either curve off: the stage is off and nothing else is written.
    for (uint32_t ci : {0u, 1u}) {
        // The pairs are (0, 1) and (1, 0), so each curve is the missing one once.
        _Vpp_Global_regs_TRB2 off{};
        // Set beforehand, so the 0 expected below shows that the step clears the enable and does
        // not just leave it alone.
        Trb2Set_gb_ccm_en(&off, 1);
        VPP_ISPVECTOR_tag_TRB2 w = curves(ci, 1 - ci);
        regsetCCM_TRB2(&off, &w, 0, 1, nullptr, nullptr);
        EXPECT_EQ(Trb2Get_gb_ccm_en(&off), 0u);
        EXPECT_EQ(Trb2Get_gb_dg_hcoe(&off), 0u);
        EXPECT_EQ(Trb2Get_gb_convert_m_00(&off), 0u);
    }
}

TEST(VppTvCcmTrb2, FrontConverterForTheColourCorrectionPath) {
    struct Case {
        uint32_t ci, src709, m02, off00;  // off00: GetFix(11, 8) of a 10-bit offset
    } cases[] = {
        {4, 0, 1509, 1048576u - 193278u},  // BT.2020: 1.4746, -754.9952
        {1, 1, 1836, 1048576u - 254083u},  // BT.709: 1.793, -992.512
        {1, 0, 1634, 1048576u - 228261u},  // BT.601: 1.596, -891.648
    };
    for (const auto& c : cases) {
        _Vpp_Global_regs_TRB2 image{};
        VPP_ISPVECTOR_tag_TRB2 v = curves(c.ci, 2);
        v.CcmYuv2Rgb = 1;
        // This flag decides between BT.709 and BT.601 for input curve 1. The first row leaves it 0
        // with input curve 4 and still expects the BT.2020 matrix, so there the curve decides.
        v.CcmSrc709 = c.src709;
        regsetCCM_TRB2(&image, &v, 0, 1, nullptr, nullptr);
        EXPECT_EQ(Trb2Get_gb_yuv2rgb_en(&image), 1u);
        EXPECT_EQ(Trb2Get_gb_cscf_m_02(&image), c.m02) << c.ci;
        // The offset is in 10-bit units with eight fraction bits: 754.9952 x 256 = 193278.77, cut
        // to 193278 and subtracted from 2^20.
        EXPECT_EQ(Trb2Get_gb_cscf_off_00(&image), c.off00) << c.ci;
        EXPECT_EQ(Trb2Get_gb_cscf_round(&image), 1u);
        EXPECT_EQ(Trb2Get_gb_cscf_en(&image), 1u) << "the loaded converter runs";
    }
    // Word 74 of 2 (an RGB source with super-resolution) loads nothing.
    _Vpp_Global_regs_TRB2 image{};
    VPP_ISPVECTOR_tag_TRB2 v = curves(1, 1);
    v.CcmYuv2Rgb = 2;
    regsetCCM_TRB2(&image, &v, 0, 1, nullptr, nullptr);
    EXPECT_EQ(Trb2Get_gb_yuv2rgb_en(&image), 2u);
    EXPECT_EQ(Trb2Get_gb_cscf_m_02(&image), 0u);
    EXPECT_EQ(Trb2Get_gb_cscf_en(&image), 0u) << "left as the colour-space step set it";
}

// The signature allocation of the engine's statistics on the emulated
// kernel driver.
class CcmReadBack : public srvtest::ServiceTest {
protected:
    // Brings the emulated chip up before creating the service, then makes both allocations. Each
    // request points pTarget at the member it fills, which is where the tests later find the
    // handle and the GPU address. A failed assertion leaves SetUp at once.
    void SetUp() override {
        BringUp(qvemu::ChipGen::TRB2);
        ASSERT_EQ(QV_OK, Create());
        for (MM_ALLOCATION_KRV* a : {&sig_, &ysum_}) {
            MMARG_ALLOC_KRV r{};
            r.Size = a == &sig_ ? 4800 : 1024;
            r.RequestedPool = a == &sig_ ? 4 : 2;
            r.AllocationUsage = 3;
            r.pTarget = a;
            ASSERT_EQ(QV_OK, mmAlloc_krv(Server(), &r));
        }
    }
    // Both allocations are released before the base class tears down, because mmFree_krv works
    // through the server.
    void TearDown() override {
        mmFree_krv(Server(), &sig_);
        mmFree_krv(Server(), &ysum_);
        srvtest::ServiceTest::TearDown();
    }
    // Goes from the allocation handle to the kernel handle and from there to the emulator's
    // memory, so the tests read and write the same bytes that the steps under test use.
    unsigned char* Bytes(MM_ALLOCATION_KRV& a) {
        uint32_t kh = mmGetKMHandle(reinterpret_cast<__SvcAllocation*>(a.hAllocation));
        return static_cast<unsigned char*>(qvemu::AllocationMemory(kh));
    }
    // Peak and black luminance are stored as 32-bit integers at byte offsets 144 and 148 of the
    // signature allocation, where the colour-correction step picks them up.
    void Stats(uint32_t peak, uint32_t black) {
        std::memcpy(Bytes(sig_) + 144, &peak, 4);
        std::memcpy(Bytes(sig_) + 148, &black, 4);
    }
    // With the default arguments this is a later frame without metadata, the combination in which
    // the read-back luminance is used. Setting either argument makes the step fall back to Lw 100
    // and Lb 0.
    _Vpp_Global_regs_TRB2 Run(uint32_t ci, uint32_t co, int firstFrame = 0, uint32_t meta = 0) {
        _Vpp_Global_regs_TRB2 image{};
        VPP_ISPVECTOR_tag_TRB2 v = curves(ci, co);
        v.MetadataEn = meta;
        EXPECT_EQ(regsetCCM_TRB2(&image, &v, 0, firstFrame, Server(), &sig_), 1);
        return image;
    }
    MM_ALLOCATION_KRV sig_{}, ysum_{};
};

struct Bt1886 {
    uint32_t a, b, inva;
};

Bt1886 bt1886(const _Vpp_Global_regs_TRB2& i) {
    return {Trb2Get_gb_1886_acoef(&i), Trb2Get_gb_1886_bcoef(&i), Trb2Get_gb_1886_invacoef(&i)};
}

TEST_F(CcmReadBack, Bt1886AtTheReadBackLuminance) {
    // Lw 400, Lb 1: (400^(1/2.4) - 1)^2.4 = 325.43; a = 0.3178 (10.6: 20),
    // b = 1 / (400^(1/2.4) - 1) = 0.08977 (5), 1024 / 325.43 = 3.14663 (6.10: 3222).
    Stats(400, 1);
    _Vpp_Global_regs_TRB2 image = Run(3, 3);
    // The difference 325.43 is divided by 1024 first, giving 0.3178, and 0.3178 x 64 = 20.3 is cut
    // to 20.
    EXPECT_EQ(bt1886(image).a, 20u);
    EXPECT_EQ(bt1886(image).b, 5u);
    EXPECT_EQ(bt1886(image).inva, 3222u);
    EXPECT_EQ(Trb2Get_gb_1886_invbcoef(&image), 5u);
    EXPECT_EQ(Trb2Get_gb_1886_en(&image), 3u);
    // The layer's first frame, metadata on, a zero read-back and a peak not
    // above black keep Lw 100, Lb 0: a = 100 / 1024 (6), 10.24 (10485).
    const Bt1886 defaults = {6, 0, 10485};
    // Runs 0 and 1 still have 400 and 1 in memory from above, so getting the defaults shows that
    // the read-back was ignored. Runs 2 and 3 use the read-back path and replace the figures with
    // ones that are rejected, 0 and 0, then 5 and 5.
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        if (k == 2) Stats(0, 0);
        if (k == 3) Stats(5, 5);
        _Vpp_Global_regs_TRB2 d = Run(3, 3, k == 0, k == 1);
        EXPECT_EQ(bt1886(d).a, defaults.a);
        EXPECT_EQ(bt1886(d).b, defaults.b);
        EXPECT_EQ(bt1886(d).inva, defaults.inva);
    }
}

TEST_F(CcmReadBack, HlgAtTheReadBackLuminance) {
    // Lw 1000: system gamma 1.2; forward 1024 (i / 1024)^0.2, inverse
    // 1024 (i / 1024)^(1 / 1.2), as 10.6 with entry 0 = 0.
    Stats(1000, 10);
    _Vpp_Global_regs_TRB2 image = Run(5, 5);
    EXPECT_EQ(Trb2Get_gb_hlg_tbl_0(&image, 0), 0u);
    // Entry 1 stands for i = 1/512, so i / 1024 is 2^-19 and the forward value is 2^(10 - 3.8) =
    // 73.5167, times 64 = 4705. The inverse table uses the same point: 2^(10 - 19 / 1.2) =
    // 0.01754, which leaves 1 after scaling.
    EXPECT_EQ(Trb2Get_gb_hlg_tbl_0(&image, 1), 4705u);    // 73.5167
    EXPECT_EQ(Trb2Get_gb_hlg_tbl_1(&image, 0), 24242u);   // 378.794
    EXPECT_EQ(Trb2Get_gb_hlg_tbl_22(&image), 63807u);     // 996.991
    EXPECT_EQ(Trb2Get_gb_hlg_invtbl_0(&image, 1), 1u);    // 0.01754
    EXPECT_EQ(Trb2Get_gb_hlg_invtbl_1(&image, 0), 1039u); // 16.2454
    EXPECT_EQ(Trb2Get_gb_hlg_invtbl_22(&image), 58628u);  // 916.074
    EXPECT_EQ(Trb2Get_gb_hlg_acoef(&image), 63u);         // 990 / 1024000 as 0.16
    EXPECT_EQ(Trb2Get_gb_hlg_bcoef(&image), 10u);         // 10.24
    EXPECT_EQ(Trb2Get_gb_hlg_invacoef(&image), 1034u);    // 1000 / 990 as 6.10
    EXPECT_EQ(Trb2Get_gb_hlg_invbcoef(&image), 10u);
    // Bit 0 belongs to the input curve and bit 1 to the output curve: 5 to 5 gives 3 here, and 5
    // to 1 gives 1 below.
    EXPECT_EQ(Trb2Get_gb_hlg_en(&image), 3u);
    // A zero read-back: Lw 100 gives gamma 0.78, a negative exponent; the
    // entries saturate, the coefficients stay finite.
    Stats(0, 0);
    _Vpp_Global_regs_TRB2 z = Run(5, 1);
    // The exponent is 0.78 - 1 = -0.22, so at i = 1/512 the value is 2^(10 + 4.18), about 18560.
    // The 10.6 format ends just below 1024, hence the limit of 65535.
    EXPECT_EQ(Trb2Get_gb_hlg_tbl_0(&z, 1), 65535u);
    // The coefficient is (Lw - Lb) / (1024 Lw) with 16 fraction bits: 100 / 102400 x 65536 = 64.
    // The defaults matter here, since a peak of 0 would divide by zero.
    EXPECT_EQ(Trb2Get_gb_hlg_acoef(&z), 64u);
    EXPECT_EQ(Trb2Get_gb_hlg_bcoef(&z), 0u);
    EXPECT_EQ(Trb2Get_gb_hlg_en(&z), 1u);
}

TEST_F(CcmReadBack, St2084DegammaScale) {
    Stats(400, 1);
    _Vpp_Global_regs_TRB2 image = Run(4, 2);
    EXPECT_EQ(Trb2Get_gb_dg_hcoe(&image), 2621u);   // 1024 / 400 as 10.10
    EXPECT_EQ(Trb2Get_gb_dg_lcoe(&image), 10000u);  // 1 / 1024 * 10000
    _Vpp_Global_regs_TRB2 to709 = Run(4, 1);        // BT.709 output: unit scale
    // 1024 is 1.0 in 10.10. The read-back still holds a peak of 400, so the change of output curve
    // alone removes the scale.
    EXPECT_EQ(Trb2Get_gb_dg_hcoe(&to709), 1024u);
}

TEST_F(CcmReadBack, SurfaceUploadsTheYSumHistory) {
    vpptest::TestSurface src{80, 64, 48}, dst0{80, 64, 48}, dst1{80, 64, 48};
    VPM9_VPP_SUBSTREAM_MAN_KRV man{};
    man.pStreamRes[0] = src.get();
    man.pDst[0] = dst0.get();
    man.pDst[1] = dst1.get();
    man.DstWidth = 64;
    man.DstHeight = 48;
    // The right edge sits in the low 16 bits and the bottom edge in the high 16 bits.
    man.Stream[0].DstBottomRight = 64 | (48u << 16);
    man.Stream[0].ScaleX = man.Stream[0].ScaleY = 1.0f;
    _VPT_PPCOMMON common{};
    common.VectorWord1 = 0xFFFFFFFFu;
    VPP_ISPVECTOR_tag_TRB2 v{};
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(v.YSumData, data, 8);
    // The filler exposes two things: any write while HDR is off, and a copy that runs past the
    // eight bytes of history.
    std::memset(Bytes(ysum_), 0xEE, 16);
    _Vpp_Global_regs_TRB2 image{};
    // HDR off: nothing is uploaded.
    ASSERT_EQ(regsetSurface_TRB2(&image, &v, &man, &common, 0, 48, &ysum_, Server()), QV_OK);
    EXPECT_EQ(Bytes(ysum_)[0], 0xEE);
    EXPECT_EQ(Trb2Get_gb_ysum_mem_base(&image), 0u);
    v.HdrEn = 1;
    ASSERT_EQ(regsetSurface_TRB2(&image, &v, &man, &common, 0, 48, &ysum_, Server()), QV_OK);
    EXPECT_EQ(std::memcmp(Bytes(ysum_), data, 8), 0);
    EXPECT_EQ(Bytes(ysum_)[8], 0xEE);
    // This register counts in units of 64 bytes, unlike gb_hdr_int_base in the statistics test,
    // which takes the address shifted right by 8.
    EXPECT_EQ(Trb2Get_gb_ysum_mem_base(&image), ysum_.GpuAddress >> 6);
}

struct HdrExpect {
    uint32_t pixcnt, shft, sc, cliplmt, maxfmean, maxpeakcnt, hi1, low1;
    uint32_t meanchange, pixlow, pixhi, black, noise;
};

// Compares the size-dependent fields with the given row. The literals 1023, 512, 768 and 128 are
// thresholds that hold for both picture sizes tested.
void expectHdr(const _Vpp_Global_regs_TRB2& i, const HdrExpect& e) {
    EXPECT_EQ(Trb2Get_gb_hdr_pixcntforstat(&i), e.pixcnt);
    EXPECT_EQ(Trb2Get_gb_hdr_shft(&i), e.shft);
    EXPECT_EQ(Trb2Get_gb_hdr_sc_en(&i), e.sc);
    EXPECT_EQ(Trb2Get_gb_hdr_cliplmt(&i), e.cliplmt);
    EXPECT_EQ(Trb2Get_gb_hdr_maxfmean(&i), e.maxfmean);
    EXPECT_EQ(Trb2Get_gb_hdr_maxpeakcnt(&i), e.maxpeakcnt);
    EXPECT_EQ(Trb2Get_gb_hdr_yluthi_01(&i), e.hi1);
    EXPECT_EQ(Trb2Get_gb_hdr_ylutlow_01(&i), e.low1);
    EXPECT_EQ(Trb2Get_gb_hdr_yluthi_1f(&i), 1023u);
    EXPECT_EQ(Trb2Get_gb_hdr_meanchangeth(&i), e.meanchange);
    EXPECT_EQ(Trb2Get_gb_hdr_pixlowratio(&i), e.pixlow);
    EXPECT_EQ(Trb2Get_gb_hdr_pixhiratio(&i), e.pixhi);
    EXPECT_EQ(Trb2Get_gb_hdr_blackratio(&i), e.black);
    EXPECT_EQ(Trb2Get_gb_hdr_noiseratio(&i), e.noise);
    EXPECT_EQ(Trb2Get_gb_hdr_maxmean(&i), 512u);
    EXPECT_EQ(Trb2Get_gb_hdr_minstretchrange(&i), 768u);
    EXPECT_EQ(Trb2Get_gb_hdr_binmedsdt(&i), 128u);
}

TEST(VppTvHdrTrb2, Statistics) {
    VPP_ISPVECTOR_tag_TRB2 v{};
    v.HdrEn = 1;
    MM_ALLOCATION_KRV hdr{};
    hdr.GpuAddress = 0x00ABCD00u;
    {
        // 16 x 16, HDR input: n 256, shift floor(log2 256) - 7 = 1, no scene
        // change below 257; half 128. Stream 16 x 16: (256 * 40) >> 8 >> 2.
        _Vpp_Global_regs_TRB2 image{};
        // The pixel count n comes from these two registers and not from the stream size passed as
        // arguments, so they have to be set before the call.
        Trb2Set_gb_scl_dst_width(&image, 16);
        Trb2Set_gb_scl_dst_height(&image, 16);
        regsetHDR_TRB2(&image, &v, 1, 16, 16, 0, &hdr);
        expectHdr(image, {255, 1, 0, 0, 64, 64, 33, 107, 10, 0, 0, 6, 1});
        EXPECT_EQ(Trb2Get_gb_hdr_en(&image), 1u);
        EXPECT_EQ(Trb2Get_gb_hdr_int_base(&image), 0xABCDu);
    }
    {
        // 1920 x 1080 without HDR input: n 2073600, floor(log2 n) 20; half
        // 1036800. Deinterlaced 1920 x 1080 stream: 324000 >> 2 >> 1.
        _Vpp_Global_regs_TRB2 image{};
        Trb2Set_gb_scl_dst_width(&image, 1920);
        Trb2Set_gb_scl_dst_height(&image, 1080);
        v.HdrEn = 0;
        v.HdrCurve = 1;
        regsetHDR_TRB2(&image, &v, 0, 1920, 1080, 1, nullptr);
        // Traced for this size: the pixel count field is n - 1 = 2073599, the shift is 20 - 7 =
        // 13, and scene-change detection is on because n is at least 257.
        expectHdr(image, {2073599, 13, 1, 1, 192, 128, 15, 34, 40500, 5062, 3037, 48600, 10125});
        EXPECT_EQ(Trb2Get_gb_hdr_curve_en(&image), 1u);
        EXPECT_EQ(Trb2Get_gb_hdr_int_base(&image), 0u);
        // A 10-bit source keeps the factor four.
        Trb2Set_gb_src_fmt(&image, 14);
        // Both shifts drop out: format 14 removes the one by 2 and the cleared deinterlace
        // argument the one by 1, leaving (2073600 x 40) >> 8 = 324000 against 40500 before.
        regsetHDR_TRB2(&image, &v, 0, 1920, 1080, 0, nullptr);
        EXPECT_EQ(Trb2Get_gb_hdr_meanchangeth(&image), 324000u);
    }
}

TEST(VppTvHdrTrb2, OffOrEmptyWritesOnlyTheEnables) {
    VPP_ISPVECTOR_tag_TRB2 v{};
    _Vpp_Global_regs_TRB2 image{};
    Trb2Set_gb_scl_dst_width(&image, 16);
    Trb2Set_gb_scl_dst_height(&image, 16);
    Trb2Set_gb_hdr_en(&image, 1);
    regsetHDR_TRB2(&image, &v, 1, 16, 16, 0, nullptr);
    EXPECT_EQ(Trb2Get_gb_hdr_en(&image), 0u);
    EXPECT_EQ(Trb2Get_gb_hdr_pixcntforstat(&image), 0u);
    v.HdrEn = 1;
    // A height of 0 makes the pixel count 0, for which no logarithm exists. The step still writes
    // the enable but stops before the statistics, so maxmean stays 0 where a full run gives 512.
    Trb2Set_gb_scl_dst_height(&image, 0);
    regsetHDR_TRB2(&image, &v, 1, 16, 16, 0, nullptr);
    EXPECT_EQ(Trb2Get_gb_hdr_en(&image), 1u);
    EXPECT_EQ(Trb2Get_gb_hdr_maxmean(&image), 0u);
}

}  // namespace
