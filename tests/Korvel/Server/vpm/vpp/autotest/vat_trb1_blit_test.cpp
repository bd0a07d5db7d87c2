// The TRB1 vector-driven post-process blit through the auto-test channel:
// the 65-word block with its command word and patches, BLT copies byte for
// byte, the simple fast blit between tiled surfaces (factor 1.5 for NV12)
// and its refusal, format refusals, the 8190 clamp and a three-cut driver
// cut (register values of every block as the emulated driver recorded it).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Korvel/Include/Chip/vpp_regs_trb1.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_drivercut_trb1.h"
#include "vat_fixture.h"

namespace {

using namespace vattest;

// Runs blits through the device channel and checks both the command words sent to the engine and,
// in the copy tests, the pixels that result. A typical test sets up a run, fills a stream, sets
// parameters, discards old submissions, posts the blit, and then hands the new submissions to
// Blocks, which cuts out the register blocks for field-by-field checks. The order matters, because
// the checks count blocks and would also count any left from earlier work. The last test needs no
// device: it calls the cut arithmetic directly on a parameter array.
constexpr uint32_t kHeader1 = 0x4B00003Fu;

class VatTrb1 : public AutoTest {
protected:
    // Every TRB1 block submitted since the last clear: its registers and
    // command word, with the submission and the block's first word.
    struct Job {
        _Vpp_Global_regs_TRB1 regs;
        uint32_t command;
        // Points into the vector given to Blocks, so it is usable only while that vector lives.
        // Tests that look up patches keep the submissions in a named variable; those that pass a
        // temporary read only regs and command.
        const qvemu::Submission* sub;
        // Index of the header word within the submission, which PatchesIn needs to report patch
        // positions relative to the block.
        size_t start;
    };
    // Scans word by word, since a block may start anywhere in a submission. A match needs the
    // header and, 64 words later, a command whose top four bits are 0xC, so a data word that
    // merely equals the header is passed over. The loop bound keeps that second read inside the
    // submission.
    std::vector<Job> Blocks(const std::vector<qvemu::Submission>& subs)
    {
        std::vector<Job> out;
        for (const qvemu::Submission& s : subs)
            for (size_t b = 0; b + 65 <= s.dwords.size(); ++b)
                if (s.dwords[b] == kHeader1 && (s.dwords[b + 64] >> 28) == 0xCu) {
                    Job k;
                    std::memcpy(k.regs.reg, &s.dwords[b + 1], sizeof k.regs.reg);
                    k.command = s.dwords[b + 64];
                    k.sub = &s;
                    k.start = b;
                    out.push_back(k);
                    // Together with the loop's own increment this moves on 65 words, so the
                    // registers of a block already taken are not searched for another header.
                    b += 64;
                }
        return out;
    }
    // Fills the whole allocation, not just the visible picture: f also supplies row padding and,
    // for NV12, the chroma rows, with x as a byte column and y counting on past the luma. The
    // ASSERT macros need a void function, and a failure here returns from this helper only.
    template <class F>
    void FillStream(uint32_t i, uint32_t format, uint32_t w, uint32_t h, uint32_t flags, F f)
    {
        ASSERT_EQ(QV_OK, MakeStream(i, format, w, h, flags));
        const uint32_t size = (uint32_t)rmSubResAllocation(device_->m_SubStream.pStreamRes[i], 0)->Size;
        uint8_t* buf = At(3 + i);
        ASSERT_NE(nullptr, buf);
        // The reply holds the pitch of the latest request, so it is read after MakeStream here and
        // read again after ReadBack in the copy test.
        const uint32_t pitch = reply_[39];
        for (uint32_t k = 0; k < size; ++k) buf[k] = f(k % pitch, k / pitch);
        ASSERT_EQ(QV_OK, Upload(i));
    }
};

TEST_F(VatTrb1, ABltCopyIsOneBlockWithItsCommandWordAndReadsBackByteForByte)
{
    UpAt(qvemu::ChipGen::TRB1);
    ASSERT_NE(nullptr, Make());
    ASSERT_EQ(QV_OK, SetUpRun(kYUY2, 64, 16));
    auto f = [](uint32_t x, uint32_t y) { return (uint8_t)(x * 11 + y * 5 + 3); };
    FillStream(0, kYUY2, 64, 16, 0, f);
    // The destination window runs from (8, 2) up to but not including (40, 12), which gives the 32
    // x 10 size and the inclusive clip edges 31 and 9 expected below.
    ASSERT_EQ(QV_OK, Params(0, 0, XY(8, 2), XY(40, 12), 0, 1.0f, 1.0f, 1u << 24));
    // The result is dropped on purpose: fetching the submissions also empties the record, so the
    // next fetch holds only what the blit sent.
    VppSubmissions();
    ASSERT_EQ(QV_OK, PostProcess());
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    const std::vector<Job> blocks = Blocks(subs);
    ASSERT_EQ(1u, blocks.size());
    const Job& b = blocks[0];
    EXPECT_EQ(0xC0001060u, b.command) << "no deinterlacing: bit 12; the first frame of the layer resets (5, 6)";
    EXPECT_EQ(1u, Trb1Get_gb_blt_mode(&b.regs));
    EXPECT_EQ(0u, Trb1Get_gb_cl_left(&b.regs));
    EXPECT_EQ(31u, Trb1Get_gb_cl_right(&b.regs));
    EXPECT_EQ(9u, Trb1Get_gb_cl_bottom(&b.regs));
    EXPECT_EQ(32u, Trb1Get_gb_scl_dst_width(&b.regs));
    EXPECT_EQ(10u, Trb1Get_gb_scl_dst_height(&b.regs));
    EXPECT_EQ(255u, Trb1Get_gb_mob_fixalpha(&b.regs));
    const VPM9_VPP_SUBSTREAM_MAN_KRV& m = device_->m_SubStream;
    const uint32_t pitch1 = m.pDst[1]->pSubResources[0].Pitch;
    // Offsets of the window's first pixel. Luma or packed data starts at row 2, pixel 8 at 2 bytes
    // each, so 2 * pitch + 16. The chroma plane lies below 16 luma rows at half height, so row 2
    // becomes row 1 and the offset is 17 * pitch + 8.
    const uint32_t o = 2 * pitch1 + 8 * 2, uo = (1 + 16) * pitch1 + 8;
    std::vector<BlockPatch> got = PatchesIn(*b.sub, b.start, 65);
    // Word n of the block is register n - 1, because word 0 is the header. The type is copied from
    // the actual patch and so is not checked; the size guards keep a short list from being read
    // out of bounds and let the comparison report it.
    const std::vector<BlockPatch> want = {
        {1, got.size() > 0 ? got[0].type : 0u, 0, Handle(rmSubResAllocation(m.pStreamRes[0], 0))},
        {4, got.size() > 1 ? got[1].type : 0u, o, Handle(rmSubResAllocation(m.pDst[0], 0))},
        {5, got.size() > 2 ? got[2].type : 0u, o, Handle(rmSubResAllocation(m.pDst[1], 0))},
        {6, got.size() > 3 ? got[3].type : 0u, uo, Handle(rmSubResAllocation(m.pDst[1], 0))},
    };
    EXPECT_EQ(want, got);
    ASSERT_EQ(1u, b.sub->vppJobs.size());
    EXPECT_TRUE(b.sub->vppJobs[0].performed);
    ASSERT_EQ(QV_OK, ReadBack());
    const uint32_t pitch = reply_[39];
    const uint8_t* out = At64(2);
    ASSERT_NE(nullptr, out);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
            // Pixels 8 to 39 at 2 bytes each are bytes 16 to 79. Bytes outside the window must
            // still be 0, which catches a copy that spills over its edges.
            const bool inside = x >= 16 && x < 80 && y >= 2 && y < 12;
            ASSERT_EQ(inside ? f(x - 16, y - 2) : 0u, out[y * pitch + x]) << x << "," << y;
        }
    ASSERT_EQ(QV_OK, ReleaseReadBack());
    ASSERT_EQ(QV_OK, TearDownRun());
}

TEST_F(VatTrb1, TheSimpleFastBlitCopiesTiledNV12ByteForByteWithItsChroma)
{
    UpAt(qvemu::ChipGen::TRB1);
    ASSERT_NE(nullptr, Make());
    ASSERT_EQ(QV_OK, SetUpRun(kNV12, 256, 256, 1));
    auto f = [](uint32_t x, uint32_t y) { return (uint8_t)(x * 7 + y * 13 + (x >> 5)); };
    FillStream(0, kNV12, 256, 256, 1, f);
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(256, 256), 0, 1.0f, 1.0f, 1u << 24));
    VppSubmissions();
    ASSERT_EQ(QV_OK, PostProcess());
    const std::vector<Job> blocks = Blocks(VppSubmissions());
    ASSERT_EQ(1u, blocks.size());
    const Job& b = blocks[0];
    EXPECT_EQ(0xC0000000u, b.command);
    EXPECT_EQ(1u, Trb1Get_gb_blt_simple(&b.regs));
    EXPECT_EQ(2u, Trb1Get_gb_first_slice(&b.regs));
    EXPECT_EQ(383u, Trb1Get_gb_cl_bottom(&b.regs)) << "256 rows x 1.5";
    EXPECT_EQ(127u, Trb1Get_gb_cl_right(&b.regs)) << "256 bytes as 128 16-bit elements";
    EXPECT_EQ(384u, Trb1Get_gb_scl_dst_height(&b.regs));
    EXPECT_EQ(1215u, Trb1Get_gb_vpp_in_size(&b.regs));
    const VPM9_VPP_SUBSTREAM_MAN_KRV& m = device_->m_SubStream;
    // Compares the surfaces as stored, without a read-back. This works only while both share one
    // layout and pitch, hence the pitch check before the loop; 384 rows take in the chroma.
    const uint8_t* s = Bytes(m.pStreamRes[0]);
    const uint8_t* d = Bytes(m.pDst[1]);
    const uint32_t pitch = m.pDst[1]->pSubResources[0].Pitch;
    ASSERT_EQ(pitch, m.pStreamRes[0]->pSubResources[0].Pitch);
    for (uint32_t k = 0; k < pitch * 384; ++k) ASSERT_EQ(s[k], d[k]) << k;
    // A raw NV12 copy that does not end on 256 is refused.
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(200, 256), 0, 1.0f, 1.0f, 1u << 24));
    EXPECT_EQ((QVRESULT)0x80000008u, PostProcess());
    ASSERT_EQ(QV_OK, TearDownRun());
}

TEST_F(VatTrb1, FormatChangesOtherThanNV12IntoYUY2AreRefusedAndEdgesClampTo8190)
{
    UpAt(qvemu::ChipGen::TRB1);
    ASSERT_NE(nullptr, Make());
    // Only the destination is 32-bit RGB; the stream below is YUY2, and that pairing is what gets
    // refused, before any block is submitted.
    ASSERT_EQ(QV_OK, SetUpRun(kARGB, 64, 8));
    auto f = [](uint32_t x, uint32_t y) { return (uint8_t)(x + y); };
    FillStream(0, kYUY2, 64, 8, 0, f);
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(64, 8), 0, 1.0f, 1.0f, 1u << 24));
    VppSubmissions();
    EXPECT_EQ((QVRESULT)0x80000008u, PostProcess()) << "YUY2 into 32-bit RGB in BLT mode";
    EXPECT_TRUE(Blocks(VppSubmissions()).empty());
    ASSERT_EQ(QV_OK, TearDownRun());

    ASSERT_EQ(QV_OK, SetUpRun(kYUY2, 8192, 2));
    FillStream(0, kYUY2, 8192, 2, 0, f);
    // The window asks for 9000 columns, more than the 8192-wide surfaces have. The width is
    // limited to 8190, so the last column is 8189.
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(9000, 2), 0, 1.0f, 1.0f, 1u << 24));
    VppSubmissions();
    ASSERT_EQ(QV_OK, PostProcess());
    const std::vector<Job> blocks = Blocks(VppSubmissions());
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(8190u, Trb1Get_gb_scl_dst_width(&blocks[0].regs));
    EXPECT_EQ(8189u, Trb1Get_gb_cl_right(&blocks[0].regs));
    ASSERT_EQ(QV_OK, TearDownRun());
}

TEST_F(VatTrb1, AThreeCutDriverCutSubmitsOneBlockPerCut)
{
    UpAt(qvemu::ChipGen::TRB1);
    ASSERT_NE(nullptr, Make());
    ASSERT_EQ(QV_OK, SetUpRun(kYUY2, 96, 8));
    auto f = [](uint32_t x, uint32_t y) { return (uint8_t)(x * 3 + y); };
    FillStream(0, kYUY2, 96, 8, 0, f);
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(96, 8), 0, 1.0f, 1.0f, 1u << 11));
    VPP_VECTOR_BLOCK_TRB1* vb = VectorBlock1();
    VPP_ISPVECTOR_tag_TRB1& v = vb->Vector;
    v.ManualScaling = 1;
    v.FirstSlice = 2;
    v.SliceWidth = 40;
    // 96 destination pixels at 32 per cut give the three cuts.
    v.SlicePixelNum = 32;
    v.SlicePixelNum1st = 32;
    VppSubmissions();
    const uint32_t fence = device_->VppFenceValue;
    ASSERT_EQ(QV_OK, PostProcess(vb, VPP_VECTOR_BLOCK_WORDS_TRB1));
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    const std::vector<Job> blocks = Blocks(subs);
    ASSERT_EQ(3u, blocks.size());
    // Cut c covers columns 32c to 32c + 31. The first-slice field reads 1 for the first cut, 0 for
    // the middle one and 3 for the last, not the 2 put in the vector.
    const uint32_t first[3] = {1, 0, 3}, left[3] = {0, 32, 64}, right[3] = {31, 63, 95};
    for (uint32_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const _Vpp_Global_regs_TRB1& r = blocks[c].regs;
        EXPECT_EQ(first[c], Trb1Get_gb_first_slice(&r));
        EXPECT_EQ(left[c], Trb1Get_gb_cl_left(&r));
        EXPECT_EQ(right[c], Trb1Get_gb_cl_right(&r));
        EXPECT_EQ(32u, Trb1Get_gb_scl_dst_width(&r));
        // The register carries the 32 pixels of the cut, not the SliceWidth of 40 from the vector.
        EXPECT_EQ(32u, Trb1Get_gb_slice_width(&r));
        EXPECT_EQ(96u, Trb1Get_gb_drv_cut_src_width(&r));
        // Each cut's destination patches move by its 32 pixels (64 bytes).
        std::vector<BlockPatch> p = PatchesIn(*blocks[c].sub, blocks[c].start, 65);
        ASSERT_GE(p.size(), 3u);
        EXPECT_EQ(5u, p[2].word);
        EXPECT_EQ(64u * c, p[2].offset);
    }
    EXPECT_EQ(fence + 3, device_->VppFenceValue) << "a fence value per cut";
    // Horizontal mode 1 has no cut geometry: the stream is refused, nothing sent.
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(96, 8), 0, 1.0f, 1.0f, 1u << 11));
    vb = VectorBlock1();
    vb->Vector = v;
    vb->Vector.EnHscl = 1;
    EXPECT_EQ((QVRESULT)0x80000008u, PostProcess(vb, VPP_VECTOR_BLOCK_WORDS_TRB1));
    EXPECT_TRUE(Blocks(VppSubmissions()).empty());
    ASSERT_EQ(QV_OK, TearDownRun());
}

TEST_F(VatTrb1, OneBlitIsLoggedAndTheFlagCleared)
{
    UpAt(qvemu::ChipGen::TRB1);
    ASSERT_NE(nullptr, Make());
    // Bit 0x40 requests the cycle log. On this chip one blit uses the request up, as checked after
    // the blit.
    Server()->RegOptions.VOGDW_VIDEO_SIG_MODE |= 0x40u;
    ASSERT_EQ(QV_OK, SetUpRun(kYUY2, 32, 8));
    FillStream(0, kYUY2, 32, 8, 0, [](uint32_t x, uint32_t y) { return (uint8_t)(x + y); });
    void* q = nullptr;
    device_->m_MemMan.GetAllocationBuffer(&device_->QueryAlloc, &q, 0, 0);
    ASSERT_NE(nullptr, q);
    const uint32_t start = 50, end = 1050;
    // The counters are planted before the blit because the log is written during it: start at byte
    // 16, end at byte 144, and 1050 - 50 gives the logged 1000.
    std::memcpy(static_cast<uint8_t*>(q) + 16, &start, 4);
    std::memcpy(static_cast<uint8_t*>(q) + 144, &end, 4);
    device_->m_MemMan.ReleaseAllocationBuffer(&device_->QueryAlloc);
    ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(32, 8), 0, 1.0f, 1.0f, 1u << 24));
    ASSERT_EQ(QV_OK, PostProcess());
    EXPECT_EQ(0u, Server()->RegOptions.VOGDW_VIDEO_SIG_MODE & 0x40u);
    std::ifstream in(DumpDir() + "Perf_.txt");
    ASSERT_TRUE(in.good());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text must match exactly, including the trailing tab and no newline.
    EXPECT_EQ("Frame 0:\t, ISVP process Cycle:  1000\t", text);
    ASSERT_EQ(QV_OK, TearDownRun());
}

TEST(VatDriverCut, ModeOneHasNoCutAndAnUnscaledWindowCutsEvenly)
{
    VPPDRIVERCUTPARA_tag c;
    std::memset(&c, 0, sizeof c);
    c.w[VPPCUT_MODE] = 1;
    c.w[VPPCUT_DST_WIDTH] = 96;
    c.w[VPPCUT_SLICE_WIDTH] = c.w[VPPCUT_SLICE_WIDTH_1ST] = 40;
    c.w[VPPCUT_PIXELS] = c.w[VPPCUT_PIXELS_1ST] = 32;
    // The last source column, inclusive, so the source is 96 wide like the destination and nothing
    // is scaled.
    c.w[VPPCUT_S1] = 95;
    regsetDriverCut(nullptr, &c);
    EXPECT_EQ(0u, c.w[VPPCUT_COUNT]);
    // Unscaled, edge 4, 2 bytes per pixel: cuts 0-35, 28-67, 60-95 (edges
    // around the seams), bases 64 bytes (32 units) apart.
    c.w[VPPCUT_MODE] = 0;
    c.w[VPPCUT_EDGE] = 4;
    c.w[VPPCUT_DST_BPP] = 2;
    c.w[VPPCUT_DST_BASE] = 1000;
    // Reuses the structure from the mode 1 call, so the widths and pixel counts set above still
    // apply.
    regsetDriverCut(nullptr, &c);
    ASSERT_EQ(3u, c.w[VPPCUT_COUNT]);
    // Each cut takes its 32 pixels plus 4 on every side that meets another cut. The middle one
    // covers 32 - 4 = 28 to 63 + 4 = 67, which is 40 columns, the full slice width; the outer two
    // have one seam each and read 36.
    const uint32_t start[3] = {0, 28, 60}, end[3] = {35, 67, 95}, le[3] = {0, 4, 4}, re[3] = {4, 4, 0};
    for (uint32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(start[k], c.w[VPPCUT_CLIP_START + k]);
        EXPECT_EQ(end[k], c.w[VPPCUT_CLIP_END + k]);
        EXPECT_EQ(le[k], c.w[VPPCUT_LEFT_EDGE + k]);
        EXPECT_EQ(re[k], c.w[VPPCUT_RIGHT_EDGE + k]);
        EXPECT_EQ(end[k] - start[k] + 1, c.w[VPPCUT_SRC_WIDTH + k]);
        EXPECT_EQ(32u, c.w[VPPCUT_DST_PIXELS + k]);
        EXPECT_EQ(1000u + 32u * k, c.w[VPPCUT_DST_BASES + k]);
    }
}

}  // namespace
