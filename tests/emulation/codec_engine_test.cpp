// The codec-engine model through raw codec-engine submissions: an MPEG-2
// intra picture generated here with Debian's ffmpeg, its DXVA buffers filled
// from the stream's own headers, decodes into linear and tiled NV12 targets
// as libavcodec's software decode of the same stream; every check a real
// engine would trip on refuses the job with nothing written; garbage never
// crashes it. P010 and tiled NV12 writes are checked byte by byte against
// the layouts.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec_picture.h"
#include "emu_helpers.h"
#include "support/plat_temp_dir.h"
#include "tiled_address.h"

namespace emu {
namespace {

constexpr uint32_t kBytes = 65536;
constexpr uint32_t kJobAt = 512 * 64;
constexpr uint32_t kSize = 64;   // pictures of 64 x 64

#pragma pack(push, 1)
struct PictureParameters {   // DXVA_PictureParameters
    uint16_t decoded, deblocked, forward, backward, widthMbMinus1, heightMbMinus1;
    uint8_t mbW, mbH, blkW, blkH, bpp, structure, secondField, intra, backwardPrediction, bidir, mvPrecision,
        chroma, scanFixed, scanMethod, readback, rcontrol, resid8, overflow, extrapolation, deblockedFlag, confined,
        fourMv, obmc, binPb, mvRps, reserved;
    uint16_t fcodes, pce;
    uint8_t concealmentNeed, concealmentMethod;
};
struct SliceInfo {           // DXVA_SliceInfo
    uint16_t x, y;
    uint32_t bits, location;
    uint8_t startBit, reserved;
    uint16_t mbBitOffset, mbCount, quantiser, chopping;
};
#pragma pack(pop)
static_assert(sizeof(PictureParameters) == 44 && sizeof(SliceInfo) == 22, "DXVA layouts");

// The job header's words (the codec devices' job block).
struct Header {
    uint32_t magic = 0x424A5651, version = 1, selector = 0, decoderType = 3;
    uint32_t paramsOffset = 1024, paramsBytes = sizeof(PictureParameters), matrixOffset = 1088, matrixBytes = 0;
    uint32_t slicesOffset = 2048, slicesBytes = 0, sliceCount = 0, entryBytes = sizeof(SliceInfo);
    uint32_t bitstreamBytes = 0, surfaceCount = 34, reserved[2] = {};
    uint32_t surfaces[34][6] = {};
};

// The picture of an MPEG-2 stream's first (intra) picture: its parameters
// from the picture coding extension, its slices.
struct Mpeg2Picture {
    PictureParameters pp{};
    std::vector<SliceInfo> slices;
    std::vector<uint8_t> bitstream;
    std::vector<uint8_t> yuv;   // the software decode, planar 4:2:0
};

uint32_t Bits(const uint8_t* p, uint32_t at, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++at)
        v = v << 1 | ((p[at / 8] >> (7 - at % 8)) & 1u);
    return v;
}

bool ParseIntra(const std::vector<uint8_t>& s, Mpeg2Picture* out) {
    PictureParameters& pp = out->pp;
    pp.forward = pp.backward = 0xFFFF;
    pp.widthMbMinus1 = pp.heightMbMinus1 = kSize / 16 - 1;
    pp.mbW = pp.mbH = 15;
    pp.blkW = pp.blkH = pp.bpp = 7;
    pp.intra = 1;
    pp.chroma = 1;
    pp.scanFixed = 1;
    bool picture = false, coding = false;
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if (s[i] || s[i + 1] || s[i + 2] != 1)
            continue;
        const uint8_t code = s[i + 3];
        const uint8_t* b = &s[i + 4];
        if (code == 0x00) {
            if (picture)
                break;   // the second picture
            picture = true;
        } else if (code == 0xB5 && picture && Bits(b, 0, 4) == 8) {
            coding = true;
            pp.fcodes = static_cast<uint16_t>(Bits(b, 4, 16));
            pp.structure = static_cast<uint8_t>(Bits(b, 22, 2));
            pp.scanMethod = static_cast<uint8_t>(Bits(b, 29, 1));
            pp.pce = static_cast<uint16_t>(Bits(b, 20, 2) << 14 | Bits(b, 22, 2) << 12 | Bits(b, 24, 1) << 11 |
                                           Bits(b, 25, 1) << 10 | Bits(b, 26, 1) << 9 | Bits(b, 27, 1) << 8 |
                                           Bits(b, 28, 1) << 7 | Bits(b, 29, 1) << 6 | 1u << 3);
        } else if (code >= 0x01 && code <= 0xAF && coding) {
            if (!out->slices.empty()) {
                SliceInfo& last = out->slices.back();
                last.bits = static_cast<uint32_t>((out->bitstream.size() - last.location) * 8);
            }
            SliceInfo e{};
            e.y = static_cast<uint16_t>(code - 1);
            e.location = static_cast<uint32_t>(out->bitstream.size());
            e.mbCount = kSize / 16;
            out->slices.push_back(e);
        }
        if (!out->slices.empty() && code != 0x00 && !(code >= 0x01 && code <= 0xAF))
            break;
        // Slice bytes run up to the next start code.
        if (code >= 0x01 && code <= 0xAF && coding) {
            size_t end = i + 4;
            while (end + 3 <= s.size() && !(s[end] == 0 && s[end + 1] == 0 && s[end + 2] == 1))
                ++end;
            if (end + 3 > s.size())
                end = s.size();
            out->bitstream.insert(out->bitstream.end(), s.begin() + i, s.begin() + end);
            i = end - 1;
        }
    }
    if (out->slices.empty())
        return false;
    out->slices.back().bits = static_cast<uint32_t>((out->bitstream.size() - out->slices.back().location) * 8);
    return true;
}

// libavcodec's software decode of the stream's first picture.
std::vector<uint8_t> SoftwareFirstPicture(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    // The stream up to its second picture, then a sequence end.
    std::vector<uint8_t> padded(stream);
    for (size_t i = 0, pictures = 0; i + 4 <= stream.size(); ++i)
        if (!stream[i] && !stream[i + 1] && stream[i + 2] == 1 && stream[i + 3] == 0 && ++pictures == 2) {
            padded.resize(i);
            break;
        }
    padded.insert(padded.end(), {0, 0, 1, 0xB7});
    const int size = static_cast<int>(padded.size());
    padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        pkt->data = padded.data();
        pkt->size = size;
        avcodec_send_packet(ctx, pkt);
        avcodec_send_packet(ctx, nullptr);
        if (avcodec_receive_frame(ctx, f) == 0)
            for (int plane = 0; plane < 3; ++plane) {
                const int n = plane ? kSize / 2 : kSize;
                for (int y = 0; y < n; ++y)
                    out.insert(out.end(), f->data[plane] + y * f->linesize[plane],
                               f->data[plane] + y * f->linesize[plane] + n);
            }
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

class CodecEngineTest : public EmuTest {
protected:
    static void SetUpTestSuite() {
        plat_test::TempDir dir;
        const std::string file = dir.file("i.m2v");
        const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=64x64 "
                                "-frames:v 2 -c:v mpeg2video -q:v 3 " + file + " </dev/null";
        if (!dir.ok() || std::system(cmd.c_str()) != 0)
            return;
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> stream{std::istreambuf_iterator<char>(in), {}};
        picture_ = new Mpeg2Picture;
        if (!ParseIntra(stream, picture_))
            picture_->slices.clear();
        picture_->yuv = SoftwareFirstPicture(stream);
    }
    static void TearDownTestSuite() {
        delete picture_;
        picture_ = nullptr;
    }

    void SetUp() override {
        EmuTest::SetUp();
        Make();
    }
    void Make() {
        ASSERT_TRUE(picture_ && !picture_->slices.empty() && !picture_->yuv.empty()) << "no MPEG-2 picture";
        node_ = Device();
        ctx_ = CreateContext(node_, 1);
        ASSERT_EQ(ctx_.status, kOk);
        for (uint32_t* h : {&records_, &bits_, &target_, &reference_})
            ASSERT_EQ(CreateAllocation(node_, kBytes, h), kOk);
        pp_ = picture_->pp;
        slices_ = picture_->slices;
        head_ = Header{};
        head_.surfaces[1][0] = 1;   // linear NV12 64 x 64, chroma after 64 rows of 64
        head_.surfaces[1][2] = head_.surfaces[1][3] = kSize;
        head_.surfaces[1][4] = kSize;
        head_.surfaces[1][5] = kSize * kSize;
    }

    // Writes the job and submits one kick-off of record 0 naming it.
    qvemu::Submission Run(const std::vector<uint8_t>* bitstream = nullptr, bool reference = false) {
        const std::vector<uint8_t>& bs = bitstream ? *bitstream : picture_->bitstream;
        uint8_t* rec = static_cast<uint8_t*>(qvemu::AllocationMemory(records_));
        std::memset(rec, 0, kBytes);
        const uint32_t words[6] = {0, 0, 0, 0, kJobAt, 32768};
        std::memcpy(rec, words, sizeof words);
        Header h = head_;
        h.sliceCount = static_cast<uint32_t>(slices_.size());
        h.slicesBytes = h.sliceCount * sizeof(SliceInfo);
        if (!h.bitstreamBytes)
            h.bitstreamBytes = static_cast<uint32_t>(bs.size());
        std::memcpy(rec + kJobAt, &h, sizeof h);
        std::memcpy(rec + kJobAt + h.paramsOffset, &pp_, sizeof pp_);
        std::memcpy(rec + kJobAt + h.slicesOffset, slices_.data(), h.slicesBytes);
        std::memcpy(qvemu::AllocationMemory(bits_), bs.data(), std::min<size_t>(bs.size(), kBytes));

        std::vector<uint32_t> w{0, 0, 0x10032009, 0, 0x4C600022};
        std::vector<qvemu::PatchListEntry> patches;
        const uint32_t slots = static_cast<uint32_t>(w.size());
        w.resize(w.size() + 34, 0);
        auto patch = [&](uint32_t word, uint32_t entry, uint32_t offset) {
            patches.push_back({entry, 0, 80, offset, word * 4, 0});
        };
        patch(slots + 0, 2, 0);
        patch(slots + 1, 3, 0);
        if (reference)
            patch(slots + 2, 4, 0);
        w.push_back(0xF0000000);
        patch(static_cast<uint32_t>(w.size()), 1, 0);
        w.insert(w.end(), {0, 0});
        std::memcpy(ctx_.commands, w.data(), w.size() * 4);
        qvemu::AllocationListEntry entries[5] = {{0, 0}, {records_, 0}, {bits_, 0}, {target_, 1}, {reference_, 0}};
        std::memcpy(ctx_.allocationList, entries, sizeof entries);
        std::memcpy(ctx_.patchList, patches.data(), patches.size() * sizeof patches[0]);
        qvemu::ClearRecords();
        Esc e(10);
        Put32(e.in, 8, node_.device);
        Put32(e.in, 12, ctx_.handle);
        Put32(e.in, 16, static_cast<uint32_t>(w.size() * 4));
        Put32(e.in, 24, 5);
        Put32(e.in, 28, static_cast<uint32_t>(patches.size()));
        EXPECT_EQ(Send(node_.fd, e), 0);
        EXPECT_EQ(e.Status(), kOk);
        return qvemu::Submissions().back();
    }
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
    struct Case {
        const char* what;
        qvemu::CodecReason reason;
        void (*change)(CodecEngineTest&);
        bool reference;
    };
    const Case cases[] = {
        {"no job block", qvemu::CodecReason::NoJob, [](CodecEngineTest& t) { t.head_.magic = 0; }, false},
        {"MPEG-4", qvemu::CodecReason::Unsupported, [](CodecEngineTest& t) { t.head_.selector = 1; }, false},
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
             t.head_.surfaces[1][0] = 2;
             t.head_.surfaces[1][4] = 2 * kSize;
             t.head_.surfaces[1][5] = 2 * kSize * kSize;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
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
    SetUp();
}

TEST_F(CodecEngineTest, ADecodedPictureServesAsReferenceAndJunkSlicesAreRefused) {
    // The reference must hold a picture the engine decoded: decode into the
    // reference's allocation first.
    std::swap(target_, reference_);
    Run();
    ASSERT_TRUE(Only().decoded);
    std::swap(target_, reference_);
    pp_.forward = 0;
    Run(nullptr, true);
    EXPECT_TRUE(Only().decoded) << Only().detail;

    // Slices of junk: the software decoder refuses them, nothing is written.
    pp_.forward = 0xFFFF;
    std::memset(Target(), 0x5A, kBytes);
    std::vector<uint8_t> junk(picture_->bitstream);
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
    Make();
    std::memset(Target(), 0x5A, kBytes);
    Run();
    const qvemu::CodecJob j = Only();
    EXPECT_EQ(qvemu::CodecReason::Disabled, j.reason);
    EXPECT_EQ(std::vector<uint8_t>(kBytes, 0x5A), std::vector<uint8_t>(Target(), Target() + kBytes));
}

TEST_F(CodecEngineTest, GarbageParametersAndSlicesNeverCrashTheModel) {
    std::mt19937 random(46);
    std::vector<uint8_t> bits(picture_->bitstream);
    for (int round = 0; round < 150; ++round) {
        uint8_t* p = reinterpret_cast<uint8_t*>(&pp_);
        for (size_t k = 0; k < sizeof pp_; ++k)
            if (random() % 4 == 0)
                p[k] = static_cast<uint8_t>(random());
        for (SliceInfo& s : slices_)
            if (random() % 8 == 0)
                s.bits = static_cast<uint32_t>(random() % (bits.size() * 8 + 64));
        for (size_t k = 0; k < bits.size(); ++k)
            if (random() % 16 == 0)
                bits[k] = static_cast<uint8_t>(random());
        if (random() % 5 == 0) {
            pp_ = picture_->pp;
            slices_ = picture_->slices;
        }
        Run(&bits);
        EXPECT_EQ(1u, qvemu::CodecJobs().size());
    }
}

// P010 and tiled NV12 writes by the layouts' own rules: each P010 sample's
// ten bits at the top of its little-endian word, chroma pairs U then V after
// the luma rows; tiled bytes where the tiled addressing puts them.
TEST(CodecPictureTest, P010AndTiledNv12LandWhereTheLayoutsSay) {
    const uint32_t w = 6, h = 4, pitch = 16, chroma = 64;
    std::vector<uint16_t> y(w * h), u(3 * 2), v(3 * 2);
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
    p.wide = true;
    const qvemu::codec::SurfaceLayout s{2, false, w, h, pitch, chroma};
    uint64_t extent = 0;
    ASSERT_EQ(nullptr, qvemu::codec::CheckLayout(s, w, h, &extent));
    EXPECT_EQ(chroma + pitch + 12u, extent);
    std::vector<uint8_t> mem(extent, 0xEE);
    qvemu::codec::WritePicture(s, mem.data(), p, w, h, -1);
    auto word = [&](size_t at) { return static_cast<uint16_t>(mem[at] | mem[at + 1] << 8); };
    EXPECT_EQ(static_cast<uint16_t>(y[2 * w + 5] << 6), word(2 * pitch + 10));
    EXPECT_EQ(static_cast<uint16_t>(u[3 + 2] << 6), word(chroma + pitch + 8));
    EXPECT_EQ(static_cast<uint16_t>(v[3 + 2] << 6), word(chroma + pitch + 10));
    EXPECT_EQ(0xEE, mem[2 * w]);   // past the row: untouched
    // A bottom field writes the odd rows only.
    std::vector<uint8_t> field(extent, 0xEE);
    qvemu::codec::WritePicture(s, field.data(), p, w, h, 1);
    EXPECT_EQ(0xEE, field[0]);
    EXPECT_EQ(word(pitch), static_cast<uint16_t>(field[pitch] | field[pitch + 1] << 8));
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
    const qvemu::codec::SurfaceLayout ts{1, true, tw, th, 256, 32};
    ASSERT_EQ(nullptr, qvemu::codec::CheckLayout(ts, tw, th, &extent));
    std::vector<uint8_t> tiled(extent, 0);
    qvemu::codec::WritePicture(ts, tiled.data(), q, tw, th, -1);
    const qvemu::tiling::Nv12Tiles t{2, 32};
    for (uint32_t yy : {0u, 7u, 19u})
        for (uint32_t x : {0u, 127u, 128u, 199u})
            EXPECT_EQ(y8[yy * tw + x], tiled[qvemu::tiling::Nv12LumaAddress(t, x, yy)]) << x << "," << yy;
    for (uint32_t r : {0u, 9u})
        for (uint32_t j : {0u, 63u, 64u, 99u}) {
            EXPECT_EQ(u8[r * 100 + j], tiled[qvemu::tiling::Nv12ChromaAddress(t, j, r, false)]) << j;
            EXPECT_EQ(v8[r * 100 + j], tiled[qvemu::tiling::Nv12ChromaAddress(t, j, r, true)]) << j;
        }
}

}  // namespace
}  // namespace emu
