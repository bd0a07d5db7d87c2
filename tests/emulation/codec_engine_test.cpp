// The codec-engine model through raw codec-engine submissions: an MPEG-2
// intra picture generated here with Debian's ffmpeg, its DXVA buffers filled
// from the stream's own headers, decodes into linear and tiled NV12 targets
// as libavcodec's software decode of the same stream; every check a real
// engine would trip on refuses the job with nothing written; garbage never
// crashes it. P010 and tiled NV12 writes are checked byte by byte against
// the layouts.
#include <algorithm>
#include <random>
#include <string>

#include "codec_picture.h"
#include "emu_helpers.h"
#include "support/mpeg2_intra_job.h"
#include "tiled_address.h"

namespace emu {
namespace {

// Feeds MPEG-2 decode jobs to the engine model and checks the memory they leave behind. The
// fixture builds one picture for the whole suite; Make copies its parameters and slices for the
// test and sets up device, context and four allocations of kBytes. A test then alters the copies,
// calls Run to submit them and Only to fetch the single recorded job. Refused jobs are checked
// against a target filled with 0x5A, which must still be whole afterwards. The two tests at the
// end leave the engine out and call the surface writer directly.
constexpr uint32_t kBytes = 65536;
constexpr uint32_t kSize = 64;   // pictures of 64 x 64

using namespace codecjob;

class CodecEngineTest : public EmuTest {
protected:
    // Runs once for the suite, so the stream is generated and decoded in software only once. A
    // failure leaves the slices or the yuv planes empty instead of stopping here, and Make turns
    // that into a failed assertion in the tests that use the fixture.
    static void SetUpTestSuite() {
        const std::vector<uint8_t> stream = GenerateMpeg2(kSize, kSize);
        picture_ = new Mpeg2Picture;
        if (stream.empty() || !ParseIntra(stream, kSize, kSize, picture_))
            picture_->slices.clear();
        else
            picture_->yuv = SoftwareFirstPicture(stream, kSize, kSize);
    }
    static void TearDownTestSuite() {
        delete picture_;
        picture_ = nullptr;
    }

    void SetUp() override {
        EmuTest::SetUp();
        Make();
    }
    // Kept apart from SetUp so that a test can rebuild everything after resetting the model with
    // another configuration.
    void Make() {
        ASSERT_TRUE(picture_ && !picture_->slices.empty() && !picture_->yuv.empty()) << "no MPEG-2 picture";
        node_ = Device();
        ctx_ = CreateContext(node_, 1);
        ASSERT_EQ(ctx_.status, kOk);
        for (uint32_t* h : {&records_, &bits_, &target_, &reference_})
            ASSERT_EQ(CreateAllocation(node_, kBytes, h), kOk);
        // Tests alter these copies; picture_ itself is shared between tests and has to stay as it
        // was parsed.
        pp_ = picture_->pp;
        slices_ = picture_->slices;
        head_ = Header{};
        // Surface 1 is the target: format, tiled flag, width, height, pitch and chroma position.
        // The last is a byte offset for a linear surface, 64 * 64 = 4096, and a row number for a
        // tiled one.
        head_.surfaces[1][0] = 1;   // linear NV12 64 x 64, chroma after 64 rows of 64
        head_.surfaces[1][2] = head_.surfaces[1][3] = kSize;
        head_.surfaces[1][4] = kSize;
        head_.surfaces[1][5] = kSize * kSize;
    }

    // Writes the job and submits one kick-off of record 0 naming it.
    void Run(const std::vector<uint8_t>* bitstream = nullptr, bool reference = false) {
        qvemu::ClearRecords();
        EXPECT_EQ(kOk, SubmitJob(node_, ctx_, Allocations{records_, bits_, target_, reference_}, head_, pp_, slices_,
                                 bitstream ? *bitstream : picture_->bitstream, reference));
    }
    // A wrong count already marks the test as failed; an empty list still yields a default job, so
    // the caller never indexes past the end.
    qvemu::CodecJob Only() {
        const std::vector<qvemu::CodecJob> jobs = qvemu::CodecJobs();
        EXPECT_EQ(1u, jobs.size());
        return jobs.empty() ? qvemu::CodecJob{} : jobs[0];
    }
    uint8_t* Target() { return static_cast<uint8_t*>(qvemu::AllocationMemory(target_)); }
    std::vector<uint8_t> Read(const qvemu::CodecJob& j) {
        std::vector<uint8_t> planes;
        EXPECT_TRUE(qvemu::ReadCodecPicture(j.target, kSize, kSize, &planes));
        return planes;
    }

public:   // the cases of a table change the job
    static Mpeg2Picture* picture_;
    Node node_;
    Ctx ctx_;
    uint32_t records_ = 0, bits_ = 0, target_ = 0, reference_ = 0;
    PictureParameters pp_{};
    std::vector<SliceInfo> slices_;
    Header head_;
};

Mpeg2Picture* CodecEngineTest::picture_ = nullptr;

TEST_F(CodecEngineTest, AnIntraPictureDecodesIntoLinearAndTiledNv12) {
    Run();
    qvemu::CodecJob j = Only();
    ASSERT_TRUE(j.decoded) << qvemu::CodecReasonName(j.reason) << " " << j.detail;
    EXPECT_EQ(target_, j.target.allocation);
    EXPECT_EQ(picture_->yuv, Read(j));
    // The NV12 bytes themselves: luma rows at the pitch, U and V pairs after them.
    const std::vector<uint8_t>& yuv = picture_->yuv;
    EXPECT_EQ(0, std::memcmp(Target() + 5 * kSize, &yuv[5 * kSize], kSize));
    // Pair 7 of chroma row 3: U is at 4096 + 96 + 7 = 4199 in the planar picture and at 4096 + 192
    // + 14 = 4302 in NV12, with V in the next byte.
    EXPECT_EQ(yuv[kSize * kSize + 3 * 32 + 7], Target()[kSize * kSize + 3 * kSize + 14]);
    EXPECT_EQ(yuv[kSize * kSize + 32 * 32 + 3 * 32 + 7], Target()[kSize * kSize + 3 * kSize + 15]);

    // Tiled: one tile across (pitch 128), chroma from row 64.
    std::memset(Target(), 0, kBytes);
    head_.surfaces[1][1] = 1;
    head_.surfaces[1][4] = 128;
    head_.surfaces[1][5] = kSize;
    Run();
    j = Only();
    ASSERT_TRUE(j.decoded) << j.detail;
    EXPECT_EQ(picture_->yuv, Read(j));
    const qvemu::tiling::Nv12Tiles t{1, kSize};
    EXPECT_EQ(yuv[9 * kSize + 33], Target()[qvemu::tiling::Nv12LumaAddress(t, 33, 9)]);
    EXPECT_EQ(yuv[kSize * kSize + 32 * 32 + 20 * 32 + 13], Target()[qvemu::tiling::Nv12ChromaAddress(t, 13, 20, true)]);
}

TEST_F(CodecEngineTest, WhatARealEngineTripsOnWritesNothing) {
    // One row is one change to an otherwise unaltered job. The change is a plain function pointer,
    // which a lambda without captures converts to, and it receives the fixture so that it can
    // reach the job's members.
    struct Case {
        const char* what;
        qvemu::CodecReason reason;
        void (*change)(CodecEngineTest&);
        bool reference;
    };
    const Case cases[] = {
        {"no job block", qvemu::CodecReason::NoJob, [](CodecEngineTest& t) { t.head_.magic = 0; }, false},
        {"VC-1", qvemu::CodecReason::Unsupported, [](CodecEngineTest& t) { t.head_.selector = 2; }, false},
        {"picture structure 0", qvemu::CodecReason::Parameters, [](CodecEngineTest& t) { t.pp_.structure = 0; },
         false},
        {"a slice past the bitstream", qvemu::CodecReason::SliceOutside,
         [](CodecEngineTest& t) { t.slices_.back().bits += 8; }, false},
        {"a bitstream past its allocation", qvemu::CodecReason::SliceOutside,
         [](CodecEngineTest& t) { t.head_.bitstreamBytes = kBytes + 1; }, false},
        {"a forward reference never decoded", qvemu::CodecReason::MissingReference,
         [](CodecEngineTest& t) { t.pp_.forward = 0; }, true},
        {"a named reference without a surface", qvemu::CodecReason::MissingReference,
         [](CodecEngineTest& t) { t.pp_.backward = 0; }, false},
        {"a target taller than its allocation", qvemu::CodecReason::TargetTooSmall,
         [](CodecEngineTest& t) {
             // 700 rows of 64 bytes are 44800 bytes of luma plus 22400 of chroma, 67200 in all and
             // more than the 65536 of the allocation.
             t.head_.surfaces[1][3] = 700;
             t.head_.surfaces[1][5] = 700 * kSize;
         },
         false},
        {"a pitch shorter than a row", qvemu::CodecReason::TargetLayout,
         [](CodecEngineTest& t) { t.head_.surfaces[1][4] = 32; }, false},
        {"a tiled P010 target", qvemu::CodecReason::TargetLayout,
         [](CodecEngineTest& t) {
             t.head_.surfaces[1][0] = 2;
             t.head_.surfaces[1][1] = 1;
         },
         false},
        {"a P010 target for an 8-bit picture", qvemu::CodecReason::TargetLayout,
         [](CodecEngineTest& t) {
             // Pitch and chroma offset suit two bytes per sample, and the resulting 12288 bytes
             // fit the allocation, so the mismatch with the 8-bit picture is what remains to be
             // refused.
             t.head_.surfaces[1][0] = 2;
             t.head_.surfaces[1][4] = 2 * kSize;
             t.head_.surfaces[1][5] = 2 * kSize * kSize;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the row from an unaltered job; the changes of earlier rows would otherwise add
        // up.
        SetUp();
        std::memset(Target(), 0x5A, kBytes);
        c.change(*this);
        Run(nullptr, c.reference);
        const qvemu::CodecJob j = Only();
        EXPECT_FALSE(j.decoded);
        EXPECT_EQ(qvemu::CodecReasonName(c.reason), std::string(qvemu::CodecReasonName(j.reason))) << j.detail;
        EXPECT_EQ(std::vector<uint8_t>(kBytes, 0x5A), std::vector<uint8_t>(Target(), Target() + kBytes));
        TearDown();
    }
    // gtest calls TearDown once more after the body, and the loop has just used it, so a matching
    // SetUp is needed.
    SetUp();
}

TEST_F(CodecEngineTest, ADecodedPictureServesAsReferenceAndJunkSlicesAreRefused) {
    // The reference must hold a picture the engine decoded: decode into the
    // reference's allocation first.
    std::swap(target_, reference_);
    Run();
    ASSERT_TRUE(Only().decoded);
    std::swap(target_, reference_);
    // With the handles swapped back, the picture just decoded sits in the reference allocation,
    // and 0 names that surface as the forward reference.
    pp_.forward = 0;
    Run(nullptr, true);
    EXPECT_TRUE(Only().decoded) << Only().detail;

    // Slices of junk: the software decoder refuses them, nothing is written.
    pp_.forward = 0xFFFF;
    std::memset(Target(), 0x5A, kBytes);
    std::vector<uint8_t> junk(picture_->bitstream);
    // The first four bytes are kept and the rest becomes 0xFF ^ i, so byte 4 is 0xFB and byte 5 is
    // 0xFA. Length and slice table still fit, so the refusal has to come from the data.
    for (size_t i = 4; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>(0xFF ^ i);
    Run(&junk);
    const qvemu::CodecJob j = Only();
    EXPECT_FALSE(j.decoded);
    EXPECT_EQ(std::vector<uint8_t>(kBytes, 0x5A), std::vector<uint8_t>(Target(), Target() + kBytes)) << j.detail;
}

TEST_F(CodecEngineTest, DecodingSwitchedOffRecordsTheJobAndWritesNothing) {
    qvemu::Config c;
    c.codecDecode = false;
    qvemu::Reset(c);
    // The device, context and allocations from SetUp were made before the reset, so they are made
    // again under the new configuration.
    Make();
    std::memset(Target(), 0x5A, kBytes);
    Run();
    const qvemu::CodecJob j = Only();
    EXPECT_EQ(qvemu::CodecReason::Disabled, j.reason);
    EXPECT_EQ(std::vector<uint8_t>(kBytes, 0x5A), std::vector<uint8_t>(Target(), Target() + kBytes));
}

TEST_F(CodecEngineTest, GarbageParametersAndSlicesNeverCrashTheModel) {
    // The fixed seed makes the run repeat exactly: the standard defines the output of mt19937, and
    // no distribution object is used.
    std::mt19937 random(46);
    std::vector<uint8_t> bits(picture_->bitstream);
    for (int round = 0; round < 150; ++round) {
        uint8_t* p = reinterpret_cast<uint8_t*>(&pp_);
        for (size_t k = 0; k < sizeof pp_; ++k)
            if (random() % 4 == 0)
                p[k] = static_cast<uint8_t>(random());
        // The bound allows up to 63 bits more than the whole bitstream holds, so slices that run
        // off the end turn up too.
        for (SliceInfo& s : slices_)
            if (random() % 8 == 0)
                s.bits = static_cast<uint32_t>(random() % (bits.size() * 8 + 64));
        for (size_t k = 0; k < bits.size(); ++k)
            if (random() % 16 == 0)
                bits[k] = static_cast<uint8_t>(random());
        // Restoring after the damage lets about one round in five run the original parameters
        // against corrupted bits. The bits are never restored, so their damage grows from round to
        // round.
        if (random() % 5 == 0) {
            pp_ = picture_->pp;
            slices_ = picture_->slices;
        }
        Run(&bits);
        // Decoding and refusing are both acceptable here; what counts is that the model survives
        // and records exactly one job.
        EXPECT_EQ(1u, qvemu::CodecJobs().size());
    }
}

// P010 and tiled NV12 writes by the layouts' own rules: each P010 sample's
// ten bits at the top of its little-endian word, chroma pairs U then V after
// the luma rows; tiled bytes where the tiled addressing puts them.
TEST(CodecPictureTest, P010AndTiledNv12LandWhereTheLayoutsSay) {
    // A row uses 12 of its 16 pitch bytes, leaving 4 that must stay untouched; chroma starts after
    // 4 * 16 = 64 bytes.
    const uint32_t w = 6, h = 4, pitch = 16, chroma = 64;
    std::vector<uint16_t> y(w * h), u(3 * 2), v(3 * 2);
    // The samples stay within ten bits: luma ends at 100 + 37 * 23 = 951.
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<uint16_t>(100 + 37 * i);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<uint16_t>(1000 - 11 * i);
        v[i] = static_cast<uint16_t>(512 + 3 * i);
    }
    qvemu::codec::Planes p;
    p.data[0] = reinterpret_cast<const uint8_t*>(y.data());
    p.data[1] = reinterpret_cast<const uint8_t*>(u.data());
    p.data[2] = reinterpret_cast<const uint8_t*>(v.data());
    p.linesize[0] = 2 * w;
    p.linesize[1] = p.linesize[2] = 2 * 3;
    const qvemu::codec::SurfaceLayout s{2, false, w, h, pitch, chroma};
    uint64_t extent = 0;
    ASSERT_EQ(nullptr, qvemu::codec::CheckLayout(s, w, h, &extent));
    // The extent ends with the last sample and not with the full pitch: 64 + 16 + 12 = 92 bytes
    // instead of 96.
    EXPECT_EQ(chroma + pitch + 12u, extent);
    std::vector<uint8_t> mem(extent, 0xEE);
    qvemu::codec::WritePicture(s, mem.data(), p, w, h, -1);
    auto word = [&](size_t at) { return static_cast<uint16_t>(mem[at] | mem[at + 1] << 8); };
    // Column 5 of row 2 is sample 17, 100 + 37 * 17 = 729, stored as 729 * 64 = 46656 at byte 42.
    EXPECT_EQ(static_cast<uint16_t>(y[2 * w + 5] << 6), word(2 * pitch + 10));
    EXPECT_EQ(static_cast<uint16_t>(u[3 + 2] << 6), word(chroma + pitch + 8));
    EXPECT_EQ(static_cast<uint16_t>(v[3 + 2] << 6), word(chroma + pitch + 10));
    EXPECT_EQ(0xEE, mem[2 * w]);   // past the row: untouched
    // A bottom field writes the odd rows only.
    std::vector<uint8_t> field(extent, 0xEE);
    qvemu::codec::WritePicture(s, field.data(), p, w, h, 1);
    EXPECT_EQ(0xEE, field[0]);
    EXPECT_EQ(word(pitch), static_cast<uint16_t>(field[pitch] | field[pitch + 1] << 8));
    // Chroma rows alternate by their own numbering: chroma row 0 is even, so the bottom field
    // leaves it alone.
    EXPECT_EQ(0xEE, field[chroma]);

    // Tiled NV12 over two tiles across.
    const uint32_t tw = 200, th = 20;
    std::vector<uint8_t> y8(tw * th), u8(100 * 10), v8(100 * 10);
    for (size_t i = 0; i < y8.size(); ++i)
        y8[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < u8.size(); ++i) {
        u8[i] = static_cast<uint8_t>(i * 3);
        v8[i] = static_cast<uint8_t>(i * 5 + 1);
    }
    qvemu::codec::Planes q;
    q.data[0] = y8.data();
    q.data[1] = u8.data();
    q.data[2] = v8.data();
    q.linesize[0] = tw;
    q.linesize[1] = q.linesize[2] = 100;
    // 200 columns need two tiles of 128 bytes, hence the pitch of 256; the 20 luma rows end before
    // chroma row 32.
    const qvemu::codec::SurfaceLayout ts{1, true, tw, th, 256, 32};
    ASSERT_EQ(nullptr, qvemu::codec::CheckLayout(ts, tw, th, &extent));
    std::vector<uint8_t> tiled(extent, 0);
    qvemu::codec::WritePicture(ts, tiled.data(), q, tw, th, -1);
    const qvemu::tiling::Nv12Tiles t{2, 32};
    // Columns 127 and 128 lie on either side of the tile edge, 199 and 19 are the last column and
    // row. Chroma pairs 63 and 64 straddle the same edge, at two bytes a pair.
    for (uint32_t yy : {0u, 7u, 19u})
        for (uint32_t x : {0u, 127u, 128u, 199u})
            EXPECT_EQ(y8[yy * tw + x], tiled[qvemu::tiling::Nv12LumaAddress(t, x, yy)]) << x << "," << yy;
    for (uint32_t r : {0u, 9u})
        for (uint32_t j : {0u, 63u, 64u, 99u}) {
            EXPECT_EQ(u8[r * 100 + j], tiled[qvemu::tiling::Nv12ChromaAddress(t, j, r, false)]) << j;
            EXPECT_EQ(v8[r * 100 + j], tiled[qvemu::tiling::Nv12ChromaAddress(t, j, r, true)]) << j;
        }
}

// The tiled NV12 writer element by element against the engines' tiled
// addressing (tiled_address.h), with the chroma plane where the layout puts
// it (Nv12ChromaRow0): every byte of the picture at its address, for each
// parity only its rows, no other byte of the surface touched; and the
// read-back gives the planes again. Sizes: one tile, a partial last tile
// across and down, a luma plane over two tile rows, odd sizes.
TEST(CodecPictureTest, TiledNv12WriterMatchesTheTiledAddressingElementByElement) {
    struct Size { uint32_t w, h; };
    for (const Size& z : {Size{128, 128}, Size{200, 136}, Size{352, 288}, Size{33, 17}, Size{130, 2}}) {
        const uint32_t pairs = (z.w + 1) / 2, rows = (z.h + 1) / 2;
        std::vector<uint8_t> y(z.w * z.h), u(pairs * rows), v(pairs * rows);
        // i * 13 alone repeats every 256 elements; the i / 251 term shifts the pattern, so that a
        // misplaced row is harder to miss.
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<uint8_t>(i * 13 + i / 251 + 1);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<uint8_t>(i * 7 + 2);
            v[i] = static_cast<uint8_t>(i * 11 + 3);
        }
        qvemu::codec::Planes p;
        p.data[0] = y.data();
        p.data[1] = u.data();
        p.data[2] = v.data();
        p.linesize[0] = static_cast<int>(z.w);
        p.linesize[1] = p.linesize[2] = static_cast<int>(pairs);
        const uint32_t tiles = (z.w + 127) / 128;
        const qvemu::codec::SurfaceLayout s{1, true, z.w, z.h, tiles * 128, qvemu::tiling::Nv12ChromaRow0(z.h)};
        const qvemu::tiling::Nv12Tiles t{tiles, qvemu::tiling::Nv12ChromaRow0(z.h)};
        uint64_t extent = 0;
        ASSERT_EQ(nullptr, qvemu::codec::CheckLayout(s, z.w, z.h, &extent));
        for (int parity : {-1, 0, 1}) {
            SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h) + " parity " + std::to_string(parity));
            constexpr uint8_t kUntouched = 0xA5;
            // Both buffers start from the same filler, so a byte that is missing, misplaced or
            // written outside the picture shows up as a difference.
            std::vector<uint8_t> mem(extent, kUntouched), want(extent, kUntouched);
            // Parity -1 takes both kinds of rows, 0 the even and 1 the odd ones, with luma and
            // chroma rows each counted from 0. At 130 x 2 there is a single chroma row, so parity
            // 1 expects no chroma at all.
            auto wanted = [parity](uint32_t row) { return parity < 0 || static_cast<int>(row & 1) == parity; };
            for (uint32_t yy = 0; yy < z.h; ++yy)
                for (uint32_t x = 0; x < z.w && wanted(yy); ++x) {
                    const uint64_t at = qvemu::tiling::Nv12LumaAddress(t, x, yy);
                    ASSERT_LT(at, extent);
                    want[at] = y[yy * z.w + x];
                }
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t j = 0; j < pairs && wanted(r); ++j) {
                    const uint64_t au = qvemu::tiling::Nv12ChromaAddress(t, j, r, false);
                    const uint64_t av = qvemu::tiling::Nv12ChromaAddress(t, j, r, true);
                    ASSERT_LT(au, extent);
                    ASSERT_LT(av, extent);
                    want[au] = u[r * pairs + j];
                    want[av] = v[r * pairs + j];
                }
            qvemu::codec::WritePicture(s, mem.data(), p, z.w, z.h, parity);
            size_t bad = 0, first = extent;
            for (size_t i = 0; i < extent; ++i)
                if (mem[i] != want[i]) {
                    ++bad;
                    first = std::min(first, i);
                }
            EXPECT_EQ(0u, bad) << "first wrong byte at " << first;
            // A single field leaves filler in the other rows, so only a whole frame can be read
            // back and compared with the planes.
            if (parity < 0) {
                std::vector<uint8_t> back(y.size() + 2 * u.size());
                qvemu::codec::ReadPicture(s, mem.data(), z.w, z.h, back.data());
                EXPECT_TRUE(std::equal(y.begin(), y.end(), back.begin()));
                EXPECT_TRUE(std::equal(u.begin(), u.end(), back.begin() + y.size()));
                EXPECT_TRUE(std::equal(v.begin(), v.end(), back.begin() + y.size() + u.size()));
            }
        }
    }
}

}  // namespace
}  // namespace emu
