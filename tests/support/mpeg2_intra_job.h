// An MPEG-2 intra picture as a codec-engine job, for the tests and the
// benchmark of the emulated codec engine: a stream generated with Debian's
// ffmpeg, its first picture's DXVA buffers filled from the stream's own
// headers (picture coding extension, slices), its software decode by
// libavcodec, and the job block and submission the codec devices make of it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "emulation/emu_helpers.h"
#include "support/plat_temp_dir.h"

namespace codecjob {

constexpr uint32_t kJobAt = 512 * 64;   // the job block after the 512 slice records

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

inline uint32_t Bits(const uint8_t* p, uint32_t at, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++at)
        v = v << 1 | ((p[at / 8] >> (7 - at % 8)) & 1u);
    return v;
}

inline bool ParseIntra(const std::vector<uint8_t>& s, uint32_t width, uint32_t height, Mpeg2Picture* out) {
    PictureParameters& pp = out->pp;
    pp.forward = pp.backward = 0xFFFF;
    pp.widthMbMinus1 = static_cast<uint16_t>((width + 15) / 16 - 1);
    pp.heightMbMinus1 = static_cast<uint16_t>((height + 15) / 16 - 1);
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
            e.mbCount = static_cast<uint16_t>((width + 15) / 16);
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

// The stream up to its second picture, then a sequence end.
inline std::vector<uint8_t> FirstPicture(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> first(stream);
    for (size_t i = 0, pictures = 0; i + 4 <= stream.size(); ++i)
        if (!stream[i] && !stream[i + 1] && stream[i + 2] == 1 && stream[i + 3] == 0 && ++pictures == 2) {
            first.resize(i);
            break;
        }
    first.insert(first.end(), {0, 0, 1, 0xB7});
    return first;
}

// libavcodec's software decode of the stream's first picture.
inline std::vector<uint8_t> SoftwareFirstPicture(const std::vector<uint8_t>& stream, int width, int height) {
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    std::vector<uint8_t> padded = FirstPicture(stream);
    const int size = static_cast<int>(padded.size());
    padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        pkt->data = padded.data();
        pkt->size = size;
        avcodec_send_packet(ctx, pkt);
        avcodec_send_packet(ctx, nullptr);
        if (avcodec_receive_frame(ctx, f) == 0)
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane ? (width + 1) / 2 : width, h = plane ? (height + 1) / 2 : height;
                for (int y = 0; y < h; ++y)
                    out.insert(out.end(), f->data[plane] + y * f->linesize[plane],
                               f->data[plane] + y * f->linesize[plane] + w);
            }
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

// A testsrc2 stream of two MPEG-2 pictures of the size; empty when ffmpeg fails.
inline std::vector<uint8_t> GenerateMpeg2(uint32_t width, uint32_t height) {
    plat_test::TempDir dir;
    const std::string file = dir.file("i.m2v");
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                            std::to_string(width) + "x" + std::to_string(height) +
                            " -frames:v 2 -c:v mpeg2video -q:v 3 " + file + " </dev/null";
    if (!dir.ok() || std::system(cmd.c_str()) != 0)
        return {};
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}};
}

// The allocations of a job: allocation-list entries 1-4.
struct Allocations {
    uint32_t records = 0, bits = 0, target = 0, reference = 0;
};

// Writes the job into the records allocation and the bitstream allocation
// and submits one kick-off of record 0 on the context (a codec engine's):
// the surface register set names the bitstream, the target and, with
// `reference`, reference slot 0. The render escape's status.
inline uint32_t SubmitJob(const emu::Node& node, const emu::Ctx& ctx, const Allocations& a, Header h,
                          const PictureParameters& pp, const std::vector<SliceInfo>& slices,
                          const std::vector<uint8_t>& bitstream, bool reference) {
    size_t recordBytes = 0, bitsBytes = 0;
    uint8_t* rec = static_cast<uint8_t*>(qvemu::AllocationMemory(a.records, &recordBytes));
    uint8_t* bits = static_cast<uint8_t*>(qvemu::AllocationMemory(a.bits, &bitsBytes));
    if (!rec || !bits || recordBytes < kJobAt + 32768)
        return ~0u;
    std::memset(rec, 0, 64);
    const uint32_t words[6] = {0, 0, 0, 0, kJobAt, 32768};
    std::memcpy(rec, words, sizeof words);
    h.sliceCount = static_cast<uint32_t>(slices.size());
    h.slicesBytes = h.sliceCount * sizeof(SliceInfo);
    if (!h.bitstreamBytes)
        h.bitstreamBytes = static_cast<uint32_t>(bitstream.size());
    std::memcpy(rec + kJobAt, &h, sizeof h);
    std::memcpy(rec + kJobAt + h.paramsOffset, &pp, sizeof pp);
    std::memcpy(rec + kJobAt + h.slicesOffset, slices.data(), h.slicesBytes);
    std::memcpy(bits, bitstream.data(), std::min(bitstream.size(), bitsBytes));

    std::vector<uint32_t> w{0, 0, 0x10032009, 0, 0x4C600022};
    std::vector<qvemu::PatchListEntry> patches;
    const uint32_t slots = static_cast<uint32_t>(w.size());
    w.resize(w.size() + 34, 0);
    auto patch = [&](uint32_t word, uint32_t entry) { patches.push_back({entry, 0, 80, 0, word * 4, 0}); };
    patch(slots + 0, 2);
    patch(slots + 1, 3);
    if (reference)
        patch(slots + 2, 4);
    w.push_back(0xF0000000);
    patch(static_cast<uint32_t>(w.size()), 1);
    w.insert(w.end(), {0, 0});
    std::memcpy(ctx.commands, w.data(), w.size() * 4);
    const qvemu::AllocationListEntry entries[5] = {{0, 0}, {a.records, 0}, {a.bits, 0}, {a.target, 1},
                                                   {a.reference, 0}};
    std::memcpy(ctx.allocationList, entries, sizeof entries);
    std::memcpy(ctx.patchList, patches.data(), patches.size() * sizeof patches[0]);
    emu::Esc e(10);
    emu::Put32(e.in, 8, node.device);
    emu::Put32(e.in, 12, ctx.handle);
    emu::Put32(e.in, 16, static_cast<uint32_t>(w.size() * 4));
    emu::Put32(e.in, 24, 5);
    emu::Put32(e.in, 28, static_cast<uint32_t>(patches.size()));
    if (emu::Send(node.fd, e) != 0)
        return ~0u;
    return e.Status();
}

}  // namespace codecjob
