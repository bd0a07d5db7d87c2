// The TRB2 vector-driven post-process blit through the auto-test channel on
// the emulated VPP engine: the exact block and patches the emulated driver
// recorded, BLT copies byte for byte, and a whole run (set-up, stream,
// parameters, a scaled NV12-to-RGB vector with one override, read-back,
// release, tear-down) against a reference computed here from the source
// pixels and the vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "Korvel/Server/vpm/vpp/device/vat_cyclelog.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_vppdump.h"
#include "vat_fixture.h"

namespace {

using namespace vattest;

class VatTrb2 : public AutoTest {
protected:
    // The one VPP job's submission holding a TRB2 block; its first word.
    const qvemu::Submission* BlockIn(const std::vector<qvemu::Submission>& subs, size_t* start)
    {
        for (const qvemu::Submission& s : subs) {
            const size_t b = BlockStart(s, 0x4B00007Fu);
            if (b + 266 <= s.dwords.size() && s.dwords[b + 265] == 0xC0000000u) {
                *start = b;
                return &s;
            }
        }
        return nullptr;
    }
    // A YUY2 or NV12 stream of w x h made and filled by the application
    // through its user buffer: byte (x, y) of the luma rows is f(x, y), the
    // chroma rows of NV12 take g(x, y) (x the byte column).
    template <class F, class G>
    void FillStream(uint32_t i, uint32_t format, uint32_t w, uint32_t h, F f, G g)
    {
        ASSERT_EQ(QV_OK, MakeStream(i, format, w, h));
        const uint32_t pitch = reply_[39];
        uint8_t* buf = At(3 + i);
        ASSERT_NE(nullptr, buf);
        const uint32_t rowBytes = format == kYUY2 ? w * 2 : w;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < rowBytes; ++x) buf[y * pitch + x] = f(x, y);
        if (format == kNV12)
            for (uint32_t y = 0; y < h / 2; ++y)
                for (uint32_t x = 0; x < w; ++x) buf[(h + y) * pitch + x] = g(x, y);
        ASSERT_EQ(QV_OK, Upload(i));
    }
};

TEST_F(VatTrb2, ABltCopyIsTheExactBlockWithItsPatchesAndReadsBackByteForByte)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    ASSERT_EQ(QV_OK, SetUpRun(kYUY2, 64, 16));
    auto f = [](uint32_t x, uint32_t y) { return (uint8_t)(x * 3 + y * 17 + 5); };
    FillStream(0, kYUY2, 64, 16, f, f);
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(64, 16), 0, 1.0f, 1.0f, 1u << 24));
    VppSubmissions();
    ASSERT_EQ(QV_OK, PostProcess());
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    size_t b = 0;
    const qvemu::Submission* s = BlockIn(subs, &b);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0x4B3F807Fu, s->dwords[b + 128]);
    EXPECT_EQ(0x4B7F0008u, s->dwords[b + 256]);
    const VPM9_VPP_SUBSTREAM_MAN_KRV& m = device_->m_SubStream;
    // The patches of the table: source (register 0), HDR (11), Y-sum (10),
    // destination 0 (3), destination 1 (4); no other-field or reference
    // surface, no motion history.
    std::vector<BlockPatch> got = PatchesIn(*s, b, 266);
    std::vector<uint32_t> words, handles;
    for (const BlockPatch& p : got) {
        words.push_back(p.word);
        handles.push_back(p.handle);
        EXPECT_EQ(0u, p.offset);
    }
    EXPECT_EQ((std::vector<uint32_t>{1, 12, 11, 4, 5}), words);
    EXPECT_EQ((std::vector<uint32_t>{Handle(rmSubResAllocation(m.pStreamRes[0], 0)), Handle(&device_->HdrAlloc),
                                     Handle(&device_->YSumAlloc[0]), Handle(rmSubResAllocation(m.pDst[0], 0)),
                                     Handle(rmSubResAllocation(m.pDst[1], 0))}),
              handles);
    ASSERT_EQ(1u, s->vppJobs.size());
    EXPECT_TRUE(s->vppJobs[0].performed);
    // The register file the engine kept is the image the block carried.
    const std::vector<uint32_t> regs = qvemu::VppRegisters(0);
    ASSERT_EQ(262u, regs.size());
    _Vpp_Global_regs_TRB2 img;
    std::memcpy(img.reg, regs.data(), sizeof img.reg);
    EXPECT_EQ(1u, Trb2Get_gb_blt_mode(&img));
    EXPECT_EQ(1u, Trb2Get_gb_reset_hqvpp(&img)) << "the first frame of layer 0";
    EXPECT_EQ(3u, Trb2Get_gb_signat_sel_io(&img));
    EXPECT_EQ(2u, Trb2Get_gb_signat_sel_oo(&img));
    EXPECT_EQ(1u, device_->PerLayer[0]);
    EXPECT_EQ(1u, device_->FrameCounter);
    EXPECT_EQ(0u, m.StreamCount);

    ASSERT_EQ(QV_OK, ReadBack());
    EXPECT_EQ(64u, reply_[41]);
    EXPECT_EQ(16u, reply_[42]);
    EXPECT_EQ(2u, reply_[44]);
    EXPECT_EQ(5u, reply_[43]);
    const uint32_t pitch = reply_[39];
    const uint8_t* out = At64(2);
    ASSERT_NE(nullptr, out);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 128; ++x) ASSERT_EQ(f(x, y), out[y * pitch + x]) << x << "," << y;
    ASSERT_EQ(QV_OK, ReleaseReadBack());
    ASSERT_EQ(QV_OK, TearDownRun());
}

TEST_F(VatTrb2, NV12IntoYUY2InBltModeRepeatsEachChromaRow)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    ASSERT_EQ(QV_OK, SetUpRun(kYUY2, 32, 16));
    auto luma = [](uint32_t x, uint32_t y) { return (uint8_t)(16 + x * 5 + y * 3); };
    auto chroma = [](uint32_t x, uint32_t y) { return (uint8_t)(x & 1 ? 200 - y * 9 - x : 40 + y * 11 + x); };
    FillStream(0, kNV12, 32, 16, luma, chroma);
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(32, 16), 0, 1.0f, 1.0f, 1u << 24));
    ASSERT_EQ(QV_OK, PostProcess());
    ASSERT_EQ(QV_OK, ReadBack());
    const uint32_t pitch = reply_[39];
    const uint8_t* out = At64(2);
    ASSERT_NE(nullptr, out);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 32; x += 2) {
            const uint8_t* p = out + y * pitch + x * 2;
            ASSERT_EQ(luma(x, y), p[0]) << x << "," << y;
            ASSERT_EQ(chroma(x, y / 2), p[1]) << x << "," << y;
            ASSERT_EQ(luma(x + 1, y), p[2]);
            ASSERT_EQ(chroma(x + 1, y / 2), p[3]);
        }
    ASSERT_EQ(QV_OK, ReleaseReadBack());
    ASSERT_EQ(QV_OK, TearDownRun());
}

struct ScaleCase {
    uint32_t sw, sh, dw, dh;
    bool bt709;
};

class VatTrb2Run : public VatTrb2, public ::testing::WithParamInterface<ScaleCase> {};

// A whole run as a test application makes it, through the device interface.
TEST_P(VatTrb2Run, AScaledNV12ToRGBRunReadsBackTheReferencePicture)
{
    const ScaleCase c = GetParam();
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    const size_t base = qvemu::LiveAllocations();
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, c.dw, c.dh));
    const uint8_t U = 90, V = 170;
    FillStream(0, kNV12, c.sw, c.sh, Ramp, [&](uint32_t x, uint32_t) { return x & 1 ? V : U; });
    const float sx = (float)c.sw / (float)c.dw, sy = (float)c.sh / (float)c.dh;
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(c.dw, c.dh), 0, sx, sy, 0));
    VPP_VECTOR_BLOCK_TRB2* vb = VectorBlock();
    vb->Vector.ManualColor = 1;
    vb->Vector.SrcColorSpace = c.bt709 ? 1u : 2u;
    vb->Vector.DstColorSpace = 0;
    vb->Vector.Brightness = 0.0f;
    vb->Vector.Hue = 0.0f;
    vb->Vector.Saturation = 1.0f;
    vb->Vector.Contrast = 1.0f;
    // One named override: the fixed alpha of the output.
    std::strcpy(vb->RegPool.Entry[0].RegName, "gb_mob_fixalpha");
    vb->RegPool.Entry[0].Value = 0x5A;
    vb->RegPool.Count = 1;
    VppSubmissions();
    ASSERT_EQ(QV_OK, PostProcess(vb, VPP_VECTOR_BLOCK_WORDS_TRB2));
    EXPECT_EQ(0, vb->RegPool.Count) << "overrides apply to one blit";
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    size_t b = 0;
    const qvemu::Submission* s = BlockIn(subs, &b);
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(1u, s->vppJobs.size());
    EXPECT_TRUE(s->vppJobs[0].performed) << qvemu::VppJobKindName(s->vppJobs[0].kind);
    const std::vector<uint32_t> regs = qvemu::VppRegisters(0);
    _Vpp_Global_regs_TRB2 img;
    std::memcpy(img.reg, regs.data(), sizeof img.reg);
    EXPECT_EQ(0x5Au, Trb2Get_gb_mob_fixalpha(&img));
    EXPECT_EQ(0u, Trb2Get_gb_blt_mode(&img));

    ASSERT_EQ(QV_OK, ReadBack());
    EXPECT_EQ(c.dw, reply_[41]);
    EXPECT_EQ(c.dh, reply_[42]);
    EXPECT_EQ(4u, reply_[44]);
    const uint32_t pitch = reply_[39];
    const uint8_t* out = At64(2);
    ASSERT_NE(nullptr, out);
    const Reference ref{c.sw, c.sh, c.dw, c.dh, c.bt709, U, V};
    uint32_t wx = 0, wy = 0;
    EXPECT_LE(RgbError(out, pitch, ref, &wx, &wy), 2) << "at " << wx << "," << wy;
    ASSERT_EQ(QV_OK, ReleaseReadBack());
    ASSERT_EQ(QV_OK, TearDownRun());
    Drop();
    EXPECT_EQ(base - 4, qvemu::LiveAllocations()) << "the device's own buffers went with it";
}

INSTANTIATE_TEST_SUITE_P(UpAndDown, VatTrb2Run,
                         ::testing::Values(ScaleCase{32, 16, 64, 32, false}, ScaleCase{64, 32, 48, 24, true}));

TEST_F(VatTrb2, TheCycleLogIsAPrivateFileOfTheScriptsBasename)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    Server()->RegOptions.VOGDW_VIDEO_SIG_MODE |= 0x40u;
    ASSERT_EQ(QV_OK, SetUpRun(kYUY2, 32, 8));
    auto f = [](uint32_t x, uint32_t y) { return (uint8_t)(x + y); };
    FillStream(0, kYUY2, 32, 8, f, f);
    void* q = nullptr;
    device_->m_MemMan.GetAllocationBuffer(&device_->QueryAlloc, &q, 0, 0);
    ASSERT_NE(nullptr, q);
    const uint32_t start = 1000, end = 1234;
    std::memcpy(static_cast<uint8_t*>(q) + 64, &start, 4);
    std::memcpy(static_cast<uint8_t*>(q) + 192, &end, 4);
    device_->m_MemMan.ReleaseAllocationBuffer(&device_->QueryAlloc);
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(32, 8), 0, 1.0f, 1.0f, 1u << 24));
    const std::string path = DumpDir() + "Perf_.log";
    ASSERT_EQ(QV_OK, PostProcess());
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("Frame 0:\t, ISVP process Cycle:  234\t", text);
    EXPECT_NE(0u, Server()->RegOptions.VOGDW_VIDEO_SIG_MODE & 0x40u) << "TRB2 logs every blit";
    // The next frame appends; the two dumps of the block went beside it.
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(32, 8), 0, 1.0f, 1.0f, 1u << 24));
    ASSERT_EQ(QV_OK, PostProcess());
    std::ifstream again(path);
    std::string both((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ("Frame 0:\t, ISVP process Cycle:  234\tFrame 1:\t, ISVP process Cycle:  234\t", both);
    for (const char* dump : {VPP_DUMP_REG_FILE, VPP_DUMP_COV_FILE}) {
        std::ifstream f(DumpDir() + dump);
        EXPECT_TRUE(f.good()) << dump;
    }
    // A new run starts the log anew: the longer log of the last one is
    // replaced, not overwritten in part.
    ASSERT_EQ(QV_OK, TearDownRun());
    ASSERT_EQ(QV_OK, SetUpRun(kYUY2, 32, 8));
    FillStream(0, kYUY2, 32, 8, f, f);
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(32, 8), 0, 1.0f, 1.0f, 1u << 24));
    ASSERT_EQ(QV_OK, PostProcess());
    std::ifstream anew(path);
    std::string one((std::istreambuf_iterator<char>(anew)), std::istreambuf_iterator<char>());
    EXPECT_EQ("Frame 0:\t, ISVP process Cycle:  234\t", one);
    ASSERT_EQ(QV_OK, TearDownRun());
}

// Per-layer history over three blits of layer 2: the first frame resets,
// the next does not, and VectorCtl word 2 makes every blit a first frame;
// HDR switched on resets HDR once and raises the PWM until the tear-down.
// Vector features through the channel, each checked in the register file
// the engine kept after the job (values from the register sets' rules): a
// 32 x 16 NV12 stream into a 64 x 32 32-bit RGB destination.
struct FeatureCase {
    const char* name;
    void (*vector)(VPP_VECTOR_BLOCK_TRB2*);
    uint32_t flags;                              // stream flags
    uint32_t (*field)(const _Vpp_Global_regs_TRB2*);
    uint32_t want;
};

const FeatureCase kFeatures[] = {
    {"HDR on", [](VPP_VECTOR_BLOCK_TRB2* b) { b->Vector.HdrEn = 1; b->Vector.HdrCurve = 1; }, 0,
     [](const _Vpp_Global_regs_TRB2* r) { return Trb2Get_gb_hdr_en(r) << 1 | Trb2Get_gb_hdr_curve_en(r); }, 3},
    {"HDR statistics over the destination",
     [](VPP_VECTOR_BLOCK_TRB2* b) { b->Vector.HdrEn = 1; }, 0,
     [](const _Vpp_Global_regs_TRB2* r) { return Trb2Get_gb_hdr_pixcntforstat(r); }, 64 * 32 - 1},
    {"colour correction between two curves",
     [](VPP_VECTOR_BLOCK_TRB2* b) { b->Vector.InCurve = 1; b->Vector.OutCurve = 4; }, 0,
     [](const _Vpp_Global_regs_TRB2* r) { return Trb2Get_gb_ccm_en(r); }, 1},
    {"no colour correction without an input curve", [](VPP_VECTOR_BLOCK_TRB2* b) { b->Vector.OutCurve = 4; }, 0,
     [](const _Vpp_Global_regs_TRB2* r) { return Trb2Get_gb_ccm_en(r); }, 0},
    {"super-resolution when nothing downscales", [](VPP_VECTOR_BLOCK_TRB2*) {}, 1u << 4,
     [](const _Vpp_Global_regs_TRB2* r) { return Trb2Get_gb_en_sr(r); }, 1},
    {"blending with its method",
     [](VPP_VECTOR_BLOCK_TRB2* b) { b->Vector.BlendEn = 1; b->Vector.BlendMethod = 1; }, 0,
     [](const _Vpp_Global_regs_TRB2* r) { return Trb2Get_gb_mob_blending_en(r) << 4 | Trb2Get_gb_mob_blending_method(r); },
     0x11},
    {"rotation code 2", [](VPP_VECTOR_BLOCK_TRB2* b) { b->VectorCtl0 = 2; }, 0,
     [](const _Vpp_Global_regs_TRB2* r) { return Trb2Get_gb_rotation_mode(r); }, 2},
    {"upscaling in both directions", [](VPP_VECTOR_BLOCK_TRB2* b) { b->Vector.SclFilter = 1; }, 0,
     [](const _Vpp_Global_regs_TRB2* r) { return Trb2Get_gb_en_hscl(r); }, 2},
    {"a bicubic vector", [](VPP_VECTOR_BLOCK_TRB2* b) { b->Vector.SclFilter = 1; }, 0,
     [](const _Vpp_Global_regs_TRB2* r) { return Trb2Get_gb_scl_mode(r); }, 1},
};

TEST_F(VatTrb2, VectorFeaturesReachTheRegisterFile)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 64, 32));
    FillStream(0, kNV12, 32, 16, Ramp, [](uint32_t x, uint32_t) { return (uint8_t)(x & 1 ? 150 : 100); });
    for (const FeatureCase& c : kFeatures) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(64, 32), 0, 0.5f, 0.5f, c.flags));
        VPP_VECTOR_BLOCK_TRB2* vb = VectorBlock();
        c.vector(vb);
        qvemu::ClearRecords();
        ASSERT_EQ(QV_OK, PostProcess(vb, VPP_VECTOR_BLOCK_WORDS_TRB2));
        size_t b = 0;
        const std::vector<qvemu::Submission> subs = VppSubmissions();
        ASSERT_NE(nullptr, BlockIn(subs, &b)) << "one block sent";
        const std::vector<uint32_t> regs = qvemu::VppRegisters(0);
        _Vpp_Global_regs_TRB2 img;
        std::memcpy(img.reg, regs.data(), sizeof img.reg);
        EXPECT_EQ(c.want, c.field(&img));
    }
    ASSERT_EQ(QV_OK, TearDownRun());
}

// The colour correction of a later frame reads the engine's statistics from
// SigAlloc (bytes 144 and 148): a BT.1886 input takes its coefficient from
// the peak there, (Lw^(1/2.4))^2.4 / 1024 in 6 fraction bits.
TEST_F(VatTrb2, ALaterFrameReadsThePeakLuminanceFromTheSignatureBuffer)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 64, 32));
    FillStream(0, kNV12, 32, 16, Ramp, [](uint32_t x, uint32_t) { return (uint8_t)(x & 1 ? 150 : 100); });
    const uint32_t want[2] = {6, 25};  // Lw 100 at the first frame (6.25), then 400 (25.0)
    for (uint32_t frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        if (frame == 1) {
            void* sig = nullptr;
            device_->m_MemMan.GetAllocationBuffer(&device_->SigAlloc, &sig, 0, 0);
            ASSERT_NE(nullptr, sig);
            const uint32_t stats[2] = {400, 0};
            std::memcpy(static_cast<uint8_t*>(sig) + 144, stats, sizeof stats);
            device_->m_MemMan.ReleaseAllocationBuffer(&device_->SigAlloc);
        }
        ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(64, 32), 0, 0.5f, 0.5f, 0));
        VPP_VECTOR_BLOCK_TRB2* vb = VectorBlock();
        vb->Vector.InCurve = 3;
        vb->Vector.OutCurve = 1;
        ASSERT_EQ(QV_OK, PostProcess(vb, VPP_VECTOR_BLOCK_WORDS_TRB2));
        const std::vector<uint32_t> regs = qvemu::VppRegisters(0);
        _Vpp_Global_regs_TRB2 img;
        std::memcpy(img.reg, regs.data(), sizeof img.reg);
        EXPECT_EQ(1u, Trb2Get_gb_ccm_en(&img));
        EXPECT_EQ(want[frame], Trb2Get_gb_1886_acoef(&img));
    }
    ASSERT_EQ(QV_OK, TearDownRun());
}

// The PWM commands with the value in every submission since the last clear
// (the command goes to whichever engine is selected).
uint32_t PwmWords(uint32_t value)
{
    uint32_t n = 0;
    for (const qvemu::Submission& s : qvemu::Submissions())
        for (size_t k = 0; k + 1 < s.dwords.size(); ++k)
            if (s.dwords[k] == 0x30000148u && s.dwords[k + 1] == value) ++n;
    return n;
}

TEST_F(VatTrb2, TheLayerHistoryDecidesTheResetsOverThreeBlits)
{
    UpAt(qvemu::ChipGen::TRB2);
    ASSERT_NE(nullptr, Make());
    ASSERT_EQ(QV_OK, SetUpRun(kYUY2, 32, 8));
    auto f = [](uint32_t x, uint32_t y) { return (uint8_t)(x ^ y); };
    FillStream(0, kYUY2, 32, 8, f, f);
    const uint32_t flags = 1u << 24 | 2u << 20;
    struct Row {
        uint32_t ctl2, hdrEn, hdrCurve;
        uint32_t resetHq, resetHdr, perLayerAfter;
    } rows[] = {
        {0, 0, 0, 1, 1, 1},  // first frame of layer 2
        {0, 1, 0, 0, 1, 2},  // HDR switched on: reset-HDR once
        {0, 1, 0, 0, 0, 3},  // HDR stays on with curve 0: a later frame
        {1, 1, 1, 1, 1, 1},  // every blit a first frame; the curve mode was clear
    };
    uint32_t pwmRaises = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.perLayerAfter);
        ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(32, 8), 0, 1.0f, 1.0f, flags));
        VPP_VECTOR_BLOCK_TRB2* vb = VectorBlock();
        vb->VectorCtl2 = r.ctl2;
        vb->Vector.HdrEn = r.hdrEn;
        vb->Vector.HdrCurve = r.hdrCurve;
        qvemu::ClearRecords();
        ASSERT_EQ(QV_OK, PostProcess(vb, VPP_VECTOR_BLOCK_WORDS_TRB2));
        pwmRaises += PwmWords(0x203FFFu);
        qvemu::ClearRecords();
        const std::vector<uint32_t> regs = qvemu::VppRegisters(0);
        _Vpp_Global_regs_TRB2 img;
        std::memcpy(img.reg, regs.data(), sizeof img.reg);
        EXPECT_EQ(r.resetHq, Trb2Get_gb_reset_hqvpp(&img));
        EXPECT_EQ(r.resetHdr, Trb2Get_gb_reset_hdr(&img));
        EXPECT_EQ(2u, Trb2Get_gb_vpp_fd_index(&img));
        EXPECT_EQ(r.perLayerAfter, device_->PerLayer[2]);
        EXPECT_EQ(0u, device_->PerLayer[0]);
    }
    EXPECT_EQ(1u, pwmRaises) << "raised once while HDR is on";
    EXPECT_EQ(1u, device_->PwmRaised);
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, TearDownRun());
    EXPECT_EQ(1u, PwmWords(0x207FFFu));
    EXPECT_EQ(0u, device_->PwmRaised);
}

TEST(VatScriptName, TheNameBecomesABasenameOfSafeCharacters)
{
    const struct {
        const char* in;
        const char* out;
    } rows[] = {{"c:\\scripts\\run_01.vat\\", "run_01.vat"}, {"../../etc/passwd", "passwd"},
                {"a b*c", "a_b_c"},                         {"", ""},
                {"dir/", ""},                               {"x\\", "x"}};
    for (const auto& r : rows) {
        char out[128];
        vatScriptFileName(r.in, out, sizeof out);
        EXPECT_STREQ(r.out, out) << r.in;
    }
}

}  // namespace
