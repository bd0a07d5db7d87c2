// The VPP model's BLT mode through the job runner: NV12 copies and NV12
// into packed 4:2:2 built by the stage chains, the library's byte views
// (the TRB2 video copy's field table), TRB1 byte runs and the TRB1 tiled
// copy arriving byte for byte, one fill per destination format, and tiled
// NV12 and 32-bit surfaces at the library's tiled addresses.
#include <gtest/gtest.h>

#include "Korvel/Server/rm_layout.h"
#include "vpp_chain.h"

namespace vppemu {
namespace {

constexpr uint32_t kSrcGpu = 0x01000000u;
constexpr uint32_t kDstGpu = 0x04000000u;

Yuv Pattern(uint32_t x, uint32_t y) {
    return {static_cast<uint8_t>(x * 3 + y * 5 + 1), static_cast<uint8_t>(x * 7 + y + 2),
            static_cast<uint8_t>(x + y * 11 + 3)};
}
Yuv Black(uint32_t, uint32_t) { return {0, 0, 0}; }

class Blt : public ::testing::TestWithParam<qvemu::ChipGen> {
protected:
    void SetUp() override { qvemu::Reset(qvemu::Config{}); }
    bool Trb1() const { return GetParam() == qvemu::ChipGen::TRB1; }

    // A BLT-mode job (VppMode 2 set directly) of the chains.
    qvemu::VppJob Run(HostSurface& src, HostSurface& dst, TIV2_RECT sr, TIV2_RECT dr) {
        std::vector<qvemu::VppHostBuffer> buffers{src.Buffer(1), dst.Buffer(2)};
        if (!Trb1()) {
            vpptest::Trb2Blit b;
            b.info.pSrcResource = src.s.get();
            b.info.pSclDstResource = dst.s.get();
            b.info.SrcRect = sr, b.info.DstRect = dr;
            b.info.VppMode = VPP_MODE_BLT;
            EXPECT_TRUE(ChainTrb2(b.info, &b.regs));
            Trb2Set_gb_blt_mode(&b.regs, 1);
            return qvemu::RunVppJob(GetParam(), Words(b.regs), kTrb2Command, buffers);
        }
        vpptest::Trb1Blit b;
        b.info.pSrcResource = src.s.get();
        b.info.pSclDstResource = dst.s.get();
        b.info.SrcRect = sr, b.info.DstRect = dr;
        b.info.VppMode = VPP_MODE_BLT;
        EXPECT_TRUE(ChainTrb1(b.info, &b.regs));
        Trb1Set_gb_blt_mode(&b.regs, 1);
        return qvemu::RunVppJob(GetParam(), Words(b.regs), kTrb1Command, buffers);
    }
};

TEST_P(Blt, Nv12CopyMovesBothPlanesOfTheWindow) {
    auto src = Nv12(256, 128, kSrcGpu, Pattern);
    auto dst = Nv12(256, 128, kDstGpu, Black);
    qvemu::VppJob job = Run(*src, *dst, Rect(32, 16, 96, 48), Rect(64, 32, 128, 64));
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    EXPECT_EQ(qvemu::VppJobKind::Copy, job.kind);
    EXPECT_EQ(64u * 32, job.pixelsWritten);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            bool inside = x >= 64 && x < 128 && y >= 32 && y < 64;
            Yuv want = inside ? Pattern(x - 32, y - 16) : Black(x, y);
            Yuv got = YuvAt(*dst, x, y);
            ASSERT_EQ(want.y, got.y) << x << "," << y;
            if ((x & 1) == 0 && (y & 1) == 0) {
                ASSERT_EQ(want.u, got.u) << x << "," << y;
                ASSERT_EQ(want.v, got.v) << x << "," << y;
            }
        }
}

TEST_P(Blt, Nv12IntoYuy2RepeatsEachChromaRowForTwoLines) {
    auto src = Nv12(128, 64, kSrcGpu, Pattern);
    auto dst = Packed422(99, 128, 64, kDstGpu, Black);
    qvemu::VppJob job = Run(*src, *dst, Rect(0, 0, 128, 64), Rect(0, 0, 128, 64));
    ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
            Yuv got = YuvAt(*dst, x, y);
            Yuv luma = Pattern(x, y), chroma = Pattern(x & ~1u, y & ~1u);
            ASSERT_EQ(luma.y, got.y);
            ASSERT_EQ(chroma.u, got.u) << x << "," << y;
            ASSERT_EQ(chroma.v, got.v) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, Blt, ::testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1),
                         [](const auto& p) { return std::string(p.param == qvemu::ChipGen::TRB1 ? "TRB1" : "TRB2"); });

// Bytes of a plain allocation.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
    return b;
}

// The TRB2 video copy views an allocation of S bytes as rows of R bytes:
// NV12 and 2-byte formats as W = R / 2 two-byte pixels of code 5, 32-bit
// RGB and P010 as 4-byte pixels of code 3 with the source's alpha.
TEST(BltByteViews, Trb2VideoCopyViewsArriveByteForByte) {
    qvemu::Reset(qvemu::Config{});
    struct View {
        uint32_t size, rowBytes, code, pixelBytes;
    } views[] = {{4096, 256, 5, 2}, {98304, 32768, 3, 4}, {3110400, 512, 5, 2}};
    for (const View& v : views) {
        SCOPED_TRACE(v.size);
        uint32_t w = v.rowBytes / v.pixelBytes, h = v.size / v.rowBytes;
        _Vpp_Global_regs_TRB2 r{};
        regArbDefault_TRB2(&r, 1);
        Trb2Set_gb_src_sf_base(&r, kSrcGpu >> 8);
        Trb2Set_gb_scl_dst_sf_base(&r, kDstGpu >> 8);
        Trb2Set_gb_cl_right(&r, w - 1);
        Trb2Set_gb_cl_bottom(&r, h - 1);
        Trb2Set_gb_src_width(&r, w), Trb2Set_gb_scl_dst_width(&r, w), Trb2Set_gb_dst_sf_width(&r, w);
        Trb2Set_gb_src_height(&r, h), Trb2Set_gb_scl_dst_height(&r, h), Trb2Set_gb_scl_dst_sf_height(&r, h);
        Trb2Set_gb_src_pitch(&r, v.rowBytes / 32), Trb2Set_gb_scl_dst_pitch(&r, v.rowBytes / 32);
        Trb2Set_gb_src_fmt(&r, v.code), Trb2Set_gb_scl_dst_fmt(&r, v.code);
        Trb2Set_gb_src_en_alpha(&r, IsSrcAlphaFormat_src_sf(v.code, 0));
        Trb2Set_gb_blt_mode(&r, 1);
        Trb2Set_gb_mob_fixalpha(&r, 255);
        Trb2Set_gb_mob_dst_alphamode(&r, 1);
        std::vector<uint8_t> src = Bytes(v.size, v.code), dst(v.size, 0);
        qvemu::VppJob job =
            qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(r), kTrb2Command, {Host(kSrcGpu, src), Host(kDstGpu, dst)});
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        EXPECT_EQ(src, dst);
    }
}

// The TRB1 byte-run copy of plain allocations: bands of rows of 2,048 bytes
// as two-byte pixels of code 1; a tiled surface copied as raw elements
// (`gb_blt_simple`) whatever the destination code.
TEST(BltByteViews, Trb1ByteRunsAndTiledCopyArriveByteForByte) {
    qvemu::Reset(qvemu::Config{});
    struct Run {
        const char* name;
        uint32_t size, rowBytes, srcCode, dstCode, simple;
    } runs[] = {{"byte run", 65536, 2048, 1, 1, 0},
                {"tiled NV12 as a byte block", 65536, 8192, 1, 6, 1},
                {"tiled 32-bit", 65536, 1024, 2, 2, 1}};
    for (const Run& v : runs) {
        SCOPED_TRACE(v.name);
        uint32_t bpp = v.srcCode == 2 ? 4 : 2;
        uint32_t w = v.rowBytes / bpp, n = v.size / v.rowBytes;
        _Vpp_Global_regs_TRB1 r{};
        SetVPPDefaultArbiter_TRB1(&r, 0, 0, 0);
        Trb1Set_gb_src_sf_base(&r, kSrcGpu >> 8);
        Trb1Set_gb_scl_dst_sf_base(&r, kDstGpu >> 1);
        Trb1Set_gb_src_height(&r, Align(n, 16)), Trb1Set_gb_scl_dst_height(&r, n);
        Trb1Set_gb_src_width(&r, Align(w, 32)), Trb1Set_gb_scl_dst_width(&r, w);
        Trb1Set_gb_src_pitch(&r, v.rowBytes / 32), Trb1Set_gb_scl_dst_pitch(&r, v.rowBytes / 32);
        Trb1Set_gb_src_fmt(&r, v.srcCode), Trb1Set_gb_scl_dst_fmt(&r, v.dstCode);
        Trb1Set_gb_blt_simple(&r, v.simple);
        Trb1Set_gb_cl_right(&r, w - 1), Trb1Set_gb_cl_bottom(&r, n - 1);
        Trb1Set_gb_blt_mode(&r, 1);
        Trb1Set_gb_mob_fixalpha(&r, 255);
        std::vector<uint8_t> src = Bytes(v.size, v.srcCode + v.dstCode), dst(v.size, 0);
        qvemu::VppJob job = qvemu::RunVppJob(qvemu::ChipGen::TRB1, Words(r), 0xC0000000u,
                                             {Host(kSrcGpu, src), Host(kDstGpu, dst)});
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        EXPECT_EQ(v.simple != 0, job.simple);
        EXPECT_EQ(src, dst);
    }
}

// 32-bit and NV12 copies of windows of linear surfaces: rows that follow one
// another without a gap, rows with gaps, short and long rows, odd columns,
// and windows of one allocation whose rows overlap the rows they are read
// from (the rows move top row first, each as if read before it is written).
// The bytes expected come from a byte-wise model of that order.
TEST(BltCopyRows, WindowsOfAnyPitchAndOverlap) {
    qvemu::Reset(qvemu::Config{});
    struct Case {
        const char* name;
        uint32_t code;  // 3: 32-bit, 7: NV12
        uint32_t pitch, sw, sh;     // both surfaces (bytes per row; pixels)
        uint32_t sx, sy, w, h;      // source window
        uint32_t dx, dy;            // its place in the destination
        bool shared;                // the destination is the source surface
    } cases[] = {
        {"32-bit rows without gaps", 3, 256, 64, 6, 0, 0, 64, 6, 0, 0, false},
        {"32-bit long rows with gaps", 3, 512, 128, 9, 3, 1, 100, 7, 5, 2, false},
        {"32-bit short rows", 3, 128, 32, 8, 1, 1, 10, 5, 2, 3, false},
        {"32-bit rows over the rows below", 3, 512, 128, 12, 0, 0, 100, 8, 2, 1, true},
        {"32-bit gapless rows two rows down", 3, 256, 64, 8, 0, 0, 64, 4, 0, 2, true},
        {"32-bit rows over themselves", 3, 1024, 256, 4, 0, 0, 200, 3, 8, 0, true},
        {"NV12 rows without gaps", 7, 256, 256, 8, 0, 0, 256, 8, 0, 0, false},
        {"NV12 rows with gaps", 7, 512, 512, 12, 2, 2, 300, 8, 4, 2, false},
        {"NV12 rows over themselves", 7, 512, 512, 8, 0, 0, 400, 8, 32, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool nv12 = c.code == 7;
        const uint32_t bpp = nv12 ? 1 : 4;
        const size_t surface = size_t{c.pitch} * c.sh * (nv12 ? 3 : 2) / 2;
        std::vector<uint8_t> a = Bytes(surface, c.code + c.pitch), b = Bytes(surface, 77);
        const uint32_t dstGpu = c.shared ? kSrcGpu : kDstGpu;
        _Vpp_Global_regs_TRB2 r{};
        regArbDefault_TRB2(&r, 1);
        Trb2Set_gb_blt_mode(&r, 1);
        Trb2Set_gb_src_sf_base(&r, kSrcGpu >> 8), Trb2Set_gb_scl_dst_sf_base(&r, dstGpu >> 8);
        Trb2Set_gb_src_fmt(&r, c.code), Trb2Set_gb_scl_dst_fmt(&r, c.code);
        Trb2Set_gb_src_en_alpha(&r, IsSrcAlphaFormat_src_sf(c.code, 0));
        Trb2Set_gb_src_width(&r, c.sw), Trb2Set_gb_src_height(&r, c.sh);
        Trb2Set_gb_dst_sf_width(&r, c.sw), Trb2Set_gb_scl_dst_sf_height(&r, c.sh);
        Trb2Set_gb_src_pitch(&r, c.pitch / 32), Trb2Set_gb_scl_dst_pitch(&r, c.pitch / 32);
        Trb2Set_gb_cl_left(&r, c.sx), Trb2Set_gb_cl_top(&r, c.sy);
        Trb2Set_gb_cl_right(&r, c.sx + c.w - 1), Trb2Set_gb_cl_bottom(&r, c.sy + c.h - 1);
        Trb2Set_gb_scl_dst_clipx(&r, c.dx), Trb2Set_gb_scl_dst_clipy(&r, c.dy);
        Trb2Set_gb_scl_dst_width(&r, c.w), Trb2Set_gb_scl_dst_height(&r, c.h);
        Trb2Set_gb_mob_fixalpha(&r, 255);
        Trb2Set_gb_mob_dst_alphamode(&r, 1);
        // The model: each row's bytes read whole, then written, top row first.
        std::vector<uint8_t> wantA = a, wantB = b;
        uint8_t* dstBytes = c.shared ? wantA.data() : wantB.data();
        auto moveRows = [&](size_t from, size_t to, size_t n, uint32_t rows) {
            for (uint32_t y = 0; y < rows; ++y) {
                std::vector<uint8_t> row(wantA.begin() + from + y * c.pitch, wantA.begin() + from + y * c.pitch + n);
                std::copy(row.begin(), row.end(), dstBytes + to + y * c.pitch);
            }
        };
        moveRows(size_t{c.sy} * c.pitch + c.sx * bpp, size_t{c.dy} * c.pitch + c.dx * bpp, size_t{c.w} * bpp, c.h);
        if (nv12) {
            // Chroma rows after the luma rows: the U, V pairs under the window.
            const size_t chroma = size_t{c.pitch} * c.sh;
            const uint32_t pairs = (c.sx + c.w - 1) / 2 - c.sx / 2 + 1, rows = (c.sy + c.h - 1) / 2 - c.sy / 2 + 1;
            moveRows(chroma + c.sy / 2 * c.pitch + c.sx / 2 * 2, chroma + c.dy / 2 * c.pitch + c.dx / 2 * 2,
                     size_t{pairs} * 2, rows);
        }
        std::vector<qvemu::VppHostBuffer> buffers{Host(kSrcGpu, a)};
        if (!c.shared) buffers.push_back(Host(kDstGpu, b));
        qvemu::VppJob job = qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(r), kTrb2Command, buffers);
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        EXPECT_EQ(uint64_t{c.w} * c.h, job.pixelsWritten);
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(wantA[i], a[i]) << "byte " << i << " of the source's allocation";
        for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(wantB[i], b[i]) << "byte " << i << " of the destination's";
    }
}

// One fill per destination format: the fill word in the format's byte order.
TEST(BltFill, EveryDestinationFormatTakesTheFillWord) {
    qvemu::Reset(qvemu::Config{});
    struct Row {
        qvemu::ChipGen gen;
        uint32_t code, bpp;  // bpp 0: NV12
    } table[] = {{qvemu::ChipGen::TRB2, 2, 4},  {qvemu::ChipGen::TRB2, 3, 4},  {qvemu::ChipGen::TRB2, 4, 4},
                {qvemu::ChipGen::TRB2, 5, 2},  {qvemu::ChipGen::TRB2, 6, 2},  {qvemu::ChipGen::TRB2, 7, 0},
                {qvemu::ChipGen::TRB2, 10, 4}, {qvemu::ChipGen::TRB2, 11, 4}, {qvemu::ChipGen::TRB1, 1, 2},
                {qvemu::ChipGen::TRB1, 2, 4},  {qvemu::ChipGen::TRB1, 3, 4},  {qvemu::ChipGen::TRB1, 5, 2},
                {qvemu::ChipGen::TRB1, 6, 0}};
    const uint32_t word = 0x80EB1080u;  // Y 0xEB, U 0x10, V 0x80 for NV12
    const uint32_t pitch = 256, rows = 16, x0 = 6, y0 = 4, w = 10, h = 6;
    for (const Row& row : table) {
        SCOPED_TRACE(std::to_string(row.code) + (row.gen == qvemu::ChipGen::TRB1 ? " TRB1" : " TRB2"));
        std::vector<uint8_t> dst(pitch * rows * 2, 0);
        std::vector<uint32_t> regs;
        uint32_t base = kDstGpu;
        if (row.gen == qvemu::ChipGen::TRB2) {
            _Vpp_Global_regs_TRB2 r{};
            Trb2Set_gb_blt_mode(&r, 1), Trb2Set_gb_fixcolor_mode(&r, 1), Trb2Set_gb_fixcolor_value(&r, word);
            Trb2Set_gb_scl_dst_sf_base(&r, kDstGpu >> 8), Trb2Set_gb_scl_dst_fmt(&r, row.code);
            Trb2Set_gb_scl_dst_pitch(&r, pitch / 32), Trb2Set_gb_scl_dst_sf_height(&r, rows);
            Trb2Set_gb_scl_dst_clipx(&r, x0), Trb2Set_gb_scl_dst_clipy(&r, y0);
            Trb2Set_gb_scl_dst_width(&r, w), Trb2Set_gb_scl_dst_height(&r, h);
            regs = Words(r);
        } else {
            // TRB1: the rectangle's offset is in the base; an NV12 chroma base of its own.
            uint32_t bytes = row.bpp ? row.bpp : 1;
            base = kDstGpu + y0 * pitch + x0 * bytes;
            _Vpp_Global_regs_TRB1 r{};
            Trb1Set_gb_blt_mode(&r, 1), Trb1Set_gb_fixcolor_mode(&r, 1), Trb1Set_gb_fixcolor_value(&r, word);
            Trb1Set_gb_scl_dst_sf_base(&r, base >> 1), Trb1Set_gb_scl_dst_fmt(&r, row.code);
            Trb1Set_gb_nv12l_base_uv(&r, (kDstGpu + (y0 / 2 + rows) * pitch + x0) >> 5);
            Trb1Set_gb_scl_dst_pitch(&r, pitch / 32);
            Trb1Set_gb_scl_dst_width(&r, w), Trb1Set_gb_scl_dst_height(&r, h);
            regs = Words(r);
        }
        qvemu::VppJob job = qvemu::RunVppJob(row.gen, regs, 0xC0000000u, {Host(kDstGpu, dst)});
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        EXPECT_EQ(qvemu::VppJobKind::Fill, job.kind);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < 32; ++x) {
                bool in = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
                if (row.bpp == 0) {
                    ASSERT_EQ(in ? 0xEB : 0, dst[y * pitch + x]) << x << "," << y;
                    continue;
                }
                for (uint32_t b = 0; b < row.bpp; ++b) {
                    // 2-byte formats: one word per pixel pair, the low half at even columns.
                    uint32_t byte = row.bpp == 4 ? b : (x & 1) * 2 + b;
                    uint8_t want = in ? static_cast<uint8_t>(word >> (8 * byte)) : 0;
                    ASSERT_EQ(want, dst[y * pitch + x * row.bpp + b]) << x << "," << y << " byte " << b;
                }
            }
        if (row.bpp == 0)
            for (uint32_t r = 0; r < rows / 2; ++r)
                for (uint32_t j = 0; j < 16; ++j) {
                    bool in = j >= x0 / 2 && j < (x0 + w) / 2 && r >= y0 / 2 && r < (y0 + h) / 2;
                    size_t at = (rows + r) * pitch + 2 * j;
                    ASSERT_EQ(in ? 0x10 : 0, dst[at]) << j << "," << r;
                    ASSERT_EQ(in ? 0x80 : 0, dst[at + 1]) << j << "," << r;
                }
    }
}

// Fill rectangles of every shape the row stores meet: odd first columns and
// widths (2-byte formats then start on the high half of the word and end on
// a half word; NV12 chroma rows of an odd number of pairs), rows without a
// gap between them (pitch equal to the row), and a word whose bytes agree.
// Every byte of the surface is checked: the rectangle's take the fill, the
// rest keep their 0xCD.
TEST(BltFill, RectanglesOfAnyColumnWidthAndPitch) {
    qvemu::Reset(qvemu::Config{});
    struct Row {
        uint32_t code, bpp;  // bpp 0: NV12
        uint32_t pitch, x0, y0, w, h, word;
    } table[] = {
        {3, 4, 64, 3, 1, 5, 3, 0x80EB1080u},  {3, 4, 32, 0, 0, 8, 5, 0x80EB1080u},
        {3, 4, 64, 1, 2, 7, 4, 0x7F7F7F7Fu},  {5, 2, 64, 3, 2, 7, 3, 0x80EB1080u},
        {5, 2, 64, 2, 1, 9, 2, 0x80EB1080u},  {5, 2, 32, 0, 0, 16, 4, 0x80EB1080u},
        {5, 2, 64, 1, 0, 1, 3, 0x80EB1080u},  {7, 0, 64, 3, 1, 9, 4, 0x80EB1080u},
        {7, 0, 32, 0, 0, 32, 6, 0x80EB1080u}, {7, 0, 64, 5, 3, 2, 1, 0x80EB1080u},
    };
    const uint32_t rows = 8;
    for (const Row& row : table) {
        SCOPED_TRACE("code " + std::to_string(row.code) + " pitch " + std::to_string(row.pitch) + " at " +
                     std::to_string(row.x0) + "," + std::to_string(row.y0) + " " + std::to_string(row.w) + "x" +
                     std::to_string(row.h));
        const uint32_t pitch = row.pitch;
        std::vector<uint8_t> dst(pitch * rows * 2, 0xCD);
        _Vpp_Global_regs_TRB2 r{};
        Trb2Set_gb_blt_mode(&r, 1), Trb2Set_gb_fixcolor_mode(&r, 1), Trb2Set_gb_fixcolor_value(&r, row.word);
        Trb2Set_gb_scl_dst_sf_base(&r, kDstGpu >> 8), Trb2Set_gb_scl_dst_fmt(&r, row.code);
        Trb2Set_gb_scl_dst_pitch(&r, pitch / 32), Trb2Set_gb_scl_dst_sf_height(&r, rows);
        Trb2Set_gb_scl_dst_clipx(&r, row.x0), Trb2Set_gb_scl_dst_clipy(&r, row.y0);
        Trb2Set_gb_scl_dst_width(&r, row.w), Trb2Set_gb_scl_dst_height(&r, row.h);
        qvemu::VppJob job = qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(r), 0xC0000000u, {Host(kDstGpu, dst)});
        ASSERT_TRUE(job.performed) << qvemu::VppReasonName(job.reason);
        // What every byte should hold, pixel by pixel.
        std::vector<uint8_t> want(dst.size(), 0xCD);
        for (uint32_t y = row.y0; y < row.y0 + row.h; ++y)
            for (uint32_t x = row.x0; x < row.x0 + row.w; ++x) {
                if (row.bpp == 0) {
                    want[y * pitch + x] = static_cast<uint8_t>(row.word >> 16);
                    // The chroma pair under the pixel: U then V.
                    size_t uv = (rows + y / 2) * pitch + x / 2 * 2;
                    want[uv] = static_cast<uint8_t>(row.word >> 8);
                    want[uv + 1] = static_cast<uint8_t>(row.word);
                    continue;
                }
                for (uint32_t b = 0; b < row.bpp; ++b) {
                    uint32_t byte = row.bpp == 4 ? b : (x & 1) * 2 + b;
                    want[y * pitch + x * row.bpp + b] = static_cast<uint8_t>(row.word >> (8 * byte));
                }
            }
        for (size_t i = 0; i < dst.size(); ++i)
            ASSERT_EQ(want[i], dst[i]) << "byte " << i << " (row " << i / pitch << ", column byte " << i % pitch << ")";
    }
}

// A packed 4:2:2 pixel carries half of its pair's chroma: a rectangle that
// ends on an even column needs the whole pair inside the allocation.
TEST(BltBounds, PackedPairsCountWholeAtTheEndOfAnAllocation) {
    qvemu::Reset(qvemu::Config{});
    const uint32_t pitch = 64, h = 4, w = 15;
    auto src = Nv12(32, 4, kSrcGpu, Pattern);
    for (uint32_t room : {(h - 1) * pitch + 2 * w, (h - 1) * pitch + 2 * w + 2}) {
        SCOPED_TRACE(room);
        std::vector<uint8_t> dst(room, 0);
        _Vpp_Global_regs_TRB2 r{};
        Trb2Set_gb_blt_mode(&r, 1);
        Trb2Set_gb_src_sf_base(&r, kSrcGpu >> 8), Trb2Set_gb_scl_dst_sf_base(&r, kDstGpu >> 8);
        Trb2Set_gb_src_fmt(&r, 7), Trb2Set_gb_src_width(&r, 32), Trb2Set_gb_src_height(&r, 4);
        Trb2Set_gb_src_pitch(&r, src->pitch() / 32);
        Trb2Set_gb_scl_dst_fmt(&r, 5), Trb2Set_gb_scl_dst_pitch(&r, pitch / 32);
        Trb2Set_gb_cl_right(&r, w - 1), Trb2Set_gb_cl_bottom(&r, h - 1);
        Trb2Set_gb_scl_dst_width(&r, w), Trb2Set_gb_scl_dst_height(&r, h);
        qvemu::VppJob job =
            qvemu::RunVppJob(qvemu::ChipGen::TRB2, Words(r), kTrb2Command, {src->Buffer(1), Host(kDstGpu, dst)});
        bool fits = room == (h - 1) * pitch + 2 * w + 2;
        EXPECT_EQ(fits, job.performed) << qvemu::VppReasonName(job.reason);
        if (!fits) {
            EXPECT_EQ(qvemu::VppReason::DestinationExtent, job.reason);
        }
    }
}

}  // namespace
}  // namespace vppemu
