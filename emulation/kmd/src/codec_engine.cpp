// The codec-engine model. A codec engine's job is its kick-offs, one per
// slice record; the first record (index 0) names the job block the codec
// device placed beside its records: the picture's DXVA buffers and its
// surface slots, whose allocations the job's surface register set carries
// as patched address words. The model rebuilds the headers the picture
// parameters describe (codec_headers.cpp), hands them with the slices to a
// software decoder of the engine context (libavcodec, one per context and
// codec, single-threaded) and writes the picture the packet made into the
// render target in the target's layout (codec_picture.cpp), right after the
// packet: the buffer of the job's picture is the one the decoder asked for
// while decoding it (its get_buffer2 callback), whatever order the decoder
// would output pictures in.
//
// Everything a real engine would trip on is checked before anything is
// written, recorded with the job (CodecJobs) and warned about once per
// reason on standard error; a job that cannot be decoded writes nothing.
#include "codec_engine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codec_bits.h"
#include "codec_headers.h"
#include "codec_job.h"
#include "codec_picture.h"
#include "packets.h"

namespace qvemu {
namespace {

using namespace codec;

constexpr size_t kMaxJobs = 4096;

enum class Family { Mpeg2, Mpeg4, H264, Hevc };

// One software decoder of an engine context.
struct Session {
    AVCodecContext* ctx = nullptr;
    AVFrame* picture = nullptr;        // the buffer of the picture decoded last
    uint64_t buffers = 0;              // get_buffer2 calls so far
    Mpeg2Sequence mpeg2;
    H264Sequence h264;

    ~Session() {
        av_frame_free(&picture);
        avcodec_free_context(&ctx);
    }
};

struct Engines {
    std::map<std::pair<uint32_t, Family>, std::unique_ptr<Session>> sessions;   // by context and codec
    std::set<std::pair<uint32_t, uint32_t>> decoded;   // (allocation, offset) holding a decoded picture
    std::deque<CodecJob> jobs;
    uint32_t warned = 0;   // CodecReason bits already reported
};

Engines& E() {
    static Engines* engines = new Engines;   // lives as long as the process
    return *engines;
}

int GetBuffer(AVCodecContext* c, AVFrame* f, int flags) {
    const int result = avcodec_default_get_buffer2(c, f, flags);
    if (result >= 0) {
        Session* s = static_cast<Session*>(c->opaque);
        av_frame_unref(s->picture);
        if (av_frame_ref(s->picture, f) >= 0)
            ++s->buffers;
    }
    return result;
}

Session* SessionFor(uint32_t context, Family family, std::string* why) {
    auto& slot = E().sessions[{context, family}];
    if (slot)
        return slot.get();
    const AVCodecID id = family == Family::Mpeg2   ? AV_CODEC_ID_MPEG2VIDEO
                         : family == Family::Mpeg4 ? AV_CODEC_ID_MPEG4
                         : family == Family::H264  ? AV_CODEC_ID_H264
                                                   : AV_CODEC_ID_HEVC;
    const AVCodec* codec = avcodec_find_decoder(id);
    auto s = std::make_unique<Session>();
    s->picture = av_frame_alloc();
    s->ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!s->ctx || !s->picture) {
        *why = "no software decoder for the codec";
        E().sessions.erase({context, family});
        return nullptr;
    }
    s->ctx->opaque = s.get();
    s->ctx->get_buffer2 = GetBuffer;
    s->ctx->thread_count = 1;
    s->ctx->err_recognition = AV_EF_EXPLODE;
    // The decoder's messages are the model's business, not the program's:
    // they go out at trace level only.
    s->ctx->log_level_offset = AV_LOG_TRACE;
    if (avcodec_open2(s->ctx, codec, nullptr) < 0) {
        *why = "the software decoder does not open";
        E().sessions.erase({context, family});
        return nullptr;
    }
    slot = std::move(s);
    return slot.get();
}

// Drops the decoders of contexts that are gone and the marks of freed
// allocations.
void Prune(const State& s) {
    Engines& e = E();
    for (auto it = e.sessions.begin(); it != e.sessions.end();)
        it = s.contexts.count(it->first.first) ? std::next(it) : e.sessions.erase(it);
    for (auto it = e.decoded.begin(); it != e.decoded.end();)
        it = s.allocations.count(it->first) ? std::next(it) : e.decoded.erase(it);
}

void Record(State& s, CodecJob job) {
    Engines& e = E();
    if (job.reason != CodecReason::None && job.reason != CodecReason::Disabled) {
        const uint32_t bit = 1u << static_cast<uint32_t>(job.reason);
        if (!(e.warned & bit)) {
            e.warned |= bit;
            Warn("codec job on engine %u not decoded: %s (%s)", job.engine, CodecReasonName(job.reason),
                 job.detail.c_str());
        }
    }
    (void)s;
    e.jobs.push_back(std::move(job));
    while (e.jobs.size() > kMaxJobs)
        e.jobs.pop_front();
}

// A job's memory: allocation bytes at an offset, bounds-checked.
const uint8_t* Bytes(const State& s, uint32_t allocation, uint64_t offset, uint64_t size) {
    auto a = s.allocations.find(allocation);
    if (a == s.allocations.end() || !s.heap.Ready() || offset > a->second.size || size > a->second.size - offset)
        return nullptr;
    return s.heap.Base() + a->second.offset + offset;
}

// The surface slots' allocations from the job's surface register set, the
// last one before the kick-off at `at`.
struct Slot {
    bool present = false;
    uint32_t allocation = 0;
    uint32_t offset = 0;
};
std::vector<Slot> SurfaceSlots(const Retire& r, size_t at) {
    std::vector<Slot> slots(kSlots);
    const std::vector<uint32_t>& w = r.sub.dwords;   // packet heads as submitted
    size_t i = packets::HeaderWords(w);
    size_t found = 0;
    bool any = false;
    while (i < at && i < w.size()) {
        const uint64_t length = packets::Length(w[i], packets::Forms::Codec);
        if (packets::FormOf(w[i], packets::Forms::Codec).kind == packets::Kind::CodecRegisters &&
            ((w[i] >> 16) & 0xFFu) == kSurfaceRegister) {
            found = i;
            any = true;
        }
        if (length == 0 || length > w.size() - i)
            break;
        i += static_cast<size_t>(length);
    }
    if (!any)
        return slots;
    const uint32_t count = w[found] & 0x7Fu;
    for (uint32_t k = 0; k < count && k < kSlots && found + 1 + k < w.size(); ++k)
        slots[k].present = r.PatchOf(found + 1 + k, &slots[k].allocation, &slots[k].offset);
    return slots;
}

template <typename T>
bool Read(const uint8_t* block, uint32_t blockBytes, uint32_t offset, uint32_t bytes, T* out) {
    if (bytes < sizeof(T) || offset > blockBytes || sizeof(T) > blockBytes - offset)
        return false;
    std::memcpy(out, block + offset, sizeof(T));
    return true;
}

// The picture parameter set a slice NAL unit names (H.264: after
// first_mb_in_slice and slice_type; HEVC: after the first-slice flag and, for
// IRAP pictures, no_output_of_prior_pics_flag).
bool PpsId(Family family, const uint8_t* data, size_t size, uint32_t* id) {
    const size_t nal = NalStart(data, size);
    if (nal >= size)
        return false;
    NalReader b(data + nal, size - nal);
    if (family == Family::H264) {
        const uint32_t type = b.Bits(8) & 31u;
        if (type != 1 && type != 5)
            return false;
        b.Ue();
        b.Ue();
    } else {
        const uint32_t type = (b.Bits(16) >> 9) & 63u;
        if (type > 21 || (type > 9 && type < 16))
            return false;
        b.Bits(1);
        if (type >= 16)
            b.Bits(1);
    }
    *id = b.Ue();
    return !b.Overrun() && *id < 64;
}

struct Job {
    CodecJob record;
    Family family = Family::Mpeg2;
    JobHeader head{};
    const uint8_t* block = nullptr;
    uint32_t blockBytes = 0;
};

// The reference slots the picture names.
uint32_t NamedReferences(const Job& j, const uint8_t* params) {
    uint32_t mask = 0;
    if (j.family == Family::H264) {
        PicParamsH264 p;
        std::memcpy(&p, params, sizeof p);
        for (uint32_t i = 0; i < 16; ++i)
            mask |= p.RefFrameList[i] != 0xFF ? 1u << i : 0u;
    } else if (j.family == Family::Hevc) {
        PicParamsHevc p;
        std::memcpy(&p, params, sizeof p);
        for (uint32_t i = 0; i < 15; ++i)
            mask |= p.RefPicList[i] != 0xFF ? 1u << i : 0u;
    } else {
        PictureParameters p;
        std::memcpy(&p, params, sizeof p);
        mask = (p.wForwardRefPictureIndex != 0xFFFF ? 1u : 0u) | (p.wBackwardRefPictureIndex != 0xFFFF ? 2u : 0u);
    }
    return mask;
}

struct Refusal {
    CodecReason reason;
    std::string detail;
};

// Where the VOP whose first macroblock lies at byte `from` ends: at the next
// start code (a VOP's data holds none), else at the end of the bitstream. A
// packed stream's buffer carries the next VOP after this one, which the
// engine does not decode as part of this picture.
size_t Mpeg4VopEnd(const uint8_t* bits, size_t bytes, size_t from) {
    for (size_t i = from; i + 3 <= bytes; ++i)
        if (!bits[i] && !bits[i + 1] && bits[i + 2] == 1)
            return i;
    return bytes;
}

// Checks the job and builds the packet; the first refusal found, if any.
bool Prepare(State& s, const Retire& r, size_t at, Job& j, std::vector<uint8_t>* packet, SurfaceLayout* target,
             uint8_t** targetBase, int* parity, Session** session, Refusal* no) {
    const JobHeader& h = j.head;
    auto refuse = [no](CodecReason reason, std::string detail) {
        *no = Refusal{reason, std::move(detail)};
        return false;
    };
    switch (h.selector) {
    case kSelectorMpeg2: j.family = Family::Mpeg2; break;
    case kSelectorMpeg4: j.family = Family::Mpeg4; break;
    case kSelectorH264Cavlc:
    case kSelectorH264Cabac: j.family = Family::H264; break;
    case kSelectorHevc: j.family = Family::Hevc; break;
    default: return refuse(CodecReason::Unsupported, "codec selector " + std::to_string(h.selector));
    }
    const uint32_t paramsSize = j.family == Family::H264   ? sizeof(PicParamsH264)
                                : j.family == Family::Hevc ? sizeof(PicParamsHevc)
                                                           : sizeof(PictureParameters);
    const uint32_t entrySize = j.family == Family::Mpeg2   ? sizeof(SliceMpeg2)
                               : j.family == Family::Mpeg4 ? sizeof(SliceMpeg4)
                                                           : sizeof(SliceH264);
    std::vector<uint8_t> params(paramsSize);
    if (h.paramsBytes < paramsSize || h.paramsOffset > j.blockBytes || paramsSize > j.blockBytes - h.paramsOffset)
        return refuse(CodecReason::NoJob, "picture parameters missing or short");
    std::memcpy(params.data(), j.block + h.paramsOffset, paramsSize);
    if (h.sliceEntryBytes != entrySize || h.sliceCount == 0 || h.sliceCount > 512 ||
        uint64_t{h.sliceCount} * entrySize > h.slicesBytes || h.slicesOffset > j.blockBytes ||
        uint64_t{h.sliceCount} * entrySize > j.blockBytes - h.slicesOffset)
        return refuse(CodecReason::NoJob, "slice control missing or short");

    const std::vector<Slot> slots = SurfaceSlots(r, at);
    // The bitstream and its slices.
    const Slot& bs = slots[kSlotBitstream];
    const uint8_t* bits = bs.present ? Bytes(s, bs.allocation, bs.offset, h.bitstreamBytes) : nullptr;
    if (!bits)
        return refuse(CodecReason::SliceOutside, "the bitstream lies outside its allocation");
    std::vector<std::pair<uint32_t, uint32_t>> slices;
    uint32_t lastRow = 0;
    uint64_t firstMbBit = 0;
    for (uint32_t i = 0; i < h.sliceCount; ++i) {
        const uint8_t* e = j.block + h.slicesOffset + uint64_t{i} * entrySize;
        uint64_t location, size;
        if (j.family == Family::Mpeg2) {
            SliceMpeg2 m;
            std::memcpy(&m, e, sizeof m);
            location = m.dwSliceDataLocation;
            size = (uint64_t{m.dwSliceBitsInBuffer} + 7) / 8;
            lastRow = std::max<uint32_t>(lastRow, m.wVerticalPosition);
        } else if (j.family == Family::Mpeg4) {
            SliceMpeg4 m;
            std::memcpy(&m, e, sizeof m);
            location = m.dwSliceDataLocation;
            size = (uint64_t{m.dwSliceBitsInBuffer} + 7) / 8;
            if (i == 0)
                firstMbBit = uint64_t{m.dwSliceDataLocation} * 8 + (m.bStartCodeBitOffset & 7u);
        } else {
            SliceH264 m;
            std::memcpy(&m, e, sizeof m);
            location = m.location;
            size = m.bytes;
        }
        if (location + size > h.bitstreamBytes || (size == 0 && j.family != Family::Mpeg4))
            return refuse(CodecReason::SliceOutside, "slice " + std::to_string(i));
        slices.emplace_back(static_cast<uint32_t>(location), static_cast<uint32_t>(size));
    }

    // The target.
    const Slot& ts = slots[kSlotTarget];
    const JobSurface& td = h.surfaces[kSlotTarget];
    *target = SurfaceLayout{td.format, td.tiled != 0, td.width, td.height, td.pitch, td.chroma};
    j.record.target = CodecSurface{ts.allocation, ts.offset, td.format, td.tiled != 0, td.width, td.height,
                                   td.pitch, td.chroma};
    if (!ts.present)
        return refuse(CodecReason::TargetLayout, "no target allocation");
    uint64_t extent = 0;
    if (const char* why = CheckLayout(*target, td.width, td.height, &extent))
        return refuse(CodecReason::TargetLayout, why);
    *targetBase = const_cast<uint8_t*>(Bytes(s, ts.allocation, ts.offset, extent));
    if (!*targetBase)
        return refuse(CodecReason::TargetTooSmall, "the target's allocation is smaller than its picture");

    // The references must hold decoded pictures.
    const uint32_t named = NamedReferences(j, params.data());
    for (uint32_t k = 0; k < 32; ++k) {
        if (!(named >> k & 1u))
            continue;
        const Slot& ref = kSlotReference + k < kSlots ? slots[kSlotReference + k] : Slot{};
        if (!ref.present || !E().decoded.count({ref.allocation, ref.offset}))
            return refuse(CodecReason::MissingReference, "reference slot " + std::to_string(k));
    }

    // Headers and slices.
    std::string why;
    Session* sess = SessionFor(r.sub.contextHandle, j.family, &why);
    if (!sess)
        return refuse(CodecReason::Unsupported, why);
    *session = sess;
    const bool matrices = h.matrixBytes > 0;
    const char* bad = nullptr;
    *parity = -1;
    if (j.family == Family::Mpeg2) {
        PictureParameters p;
        std::memcpy(&p, params.data(), sizeof p);
        QmatrixMpeg2 q;
        const bool haveQ = matrices && Read(j.block, j.blockBytes, h.matrixOffset, h.matrixBytes, &q);
        if (haveQ && (!q.newMatrix[0] || !q.newMatrix[1]))
            return refuse(CodecReason::Parameters, "matrices without intra and non-intra");
        bad = BuildMpeg2(p, haveQ ? &q : nullptr, td.height, lastRow, &sess->mpeg2, packet);
        if (p.bPicStructure == 1 || p.bPicStructure == 2)
            *parity = p.bPicStructure == 1 ? 0 : 1;
    } else if (j.family == Family::Mpeg4) {
        PictureParameters p;
        std::memcpy(&p, params.data(), sizeof p);
        uint8_t q[128];
        const bool haveQ = matrices && h.matrixBytes >= sizeof q && h.matrixOffset <= j.blockBytes &&
                           sizeof q <= j.blockBytes - h.matrixOffset;
        if (haveQ)
            std::memcpy(q, j.block + h.matrixOffset, sizeof q);
        bad = BuildMpeg4(p, haveQ ? q : nullptr, bits, h.bitstreamBytes, firstMbBit, packet);
    } else {
        uint32_t ppsId = 0;
        if (!PpsId(j.family, bits + slices[0].first, slices[0].second, &ppsId))
            return refuse(CodecReason::Parameters, "the first slice names no picture parameter set");
        if (j.family == Family::H264) {
            PicParamsH264 p;
            std::memcpy(&p, params.data(), sizeof p);
            QmatrixH264 q;
            const bool haveQ = matrices && Read(j.block, j.blockBytes, h.matrixOffset, h.matrixBytes, &q);
            bad = BuildH264(p, haveQ ? &q : nullptr, ppsId, &sess->h264, packet);
            if (p.wBitFields >> kH264FieldPic & 1u)
                *parity = (p.CurrPic & 0x80) ? 1 : 0;
        } else {
            PicParamsHevc p;
            std::memcpy(&p, params.data(), sizeof p);
            QmatrixHevc q;
            const bool haveQ = matrices && Read(j.block, j.blockBytes, h.matrixOffset, h.matrixBytes, &q);
            bad = BuildHevc(p, haveQ ? &q : nullptr, ppsId, packet);
        }
    }
    if (bad)
        return refuse(CodecReason::Parameters, bad);
    if (j.family == Family::Mpeg4)   // the VOP as a whole: its header and every video packet
        packet->insert(packet->end(), bits, bits + Mpeg4VopEnd(bits, h.bitstreamBytes, firstMbBit / 8));
    else
        for (const auto& sl : slices)
            packet->insert(packet->end(), bits + sl.first, bits + sl.first + sl.second);
    j.record.slices = h.sliceCount;
    return true;
}

}  // namespace

const char* CodecReasonName(CodecReason reason) {
    switch (reason) {
    case CodecReason::None: return "decoded";
    case CodecReason::Disabled: return "decoding switched off";
    case CodecReason::NoJob: return "no job block";
    case CodecReason::Unsupported: return "codec not modelled";
    case CodecReason::Parameters: return "parameters make no stream headers";
    case CodecReason::SliceOutside: return "slice outside the bitstream";
    case CodecReason::MissingReference: return "reference without a decoded picture";
    case CodecReason::Rejected: return "software decoder refused the picture";
    case CodecReason::NoPicture: return "no picture decoded";
    case CodecReason::TargetLayout: return "target layout cannot hold the picture";
    case CodecReason::TargetTooSmall: return "target allocation too small";
    }
    return "?";
}

void CodecKickoff(Retire& r, size_t at) {
    State& s = r.s;
    const std::vector<uint32_t>& w = r.sub.patchedDwords;
    uint32_t records = 0, offset = 0;
    if (at + 1 >= w.size() || !r.PatchOf(at + 1, &records, &offset))
        return;   // no record the engine could read
    Job j;
    j.record.card = r.card;
    j.record.contextHandle = r.sub.contextHandle;
    j.record.engine = r.sub.engine;
    const uint8_t* rec = Bytes(s, records, offset, kRecordBytes);
    uint32_t word[kRecordBytes / 4] = {};
    if (rec)
        std::memcpy(word, rec, sizeof word);
    if (rec && word[2] != 0)
        return;   // a later slice record of a job already carried out
    Prune(s);
    j.record.selector = word[3];
    const uint8_t* block = rec ? Bytes(s, records, word[4], word[5]) : nullptr;
    if (block && word[5] >= sizeof(JobHeader))
        std::memcpy(&j.head, block, sizeof j.head);
    if (!block || word[5] < sizeof(JobHeader) || j.head.magic != kJobMagic || j.head.version != kJobVersion) {
        j.record.reason = CodecReason::NoJob;
        j.record.detail = "the record names no job block";
        Record(s, std::move(j.record));
        return;
    }
    j.block = block;
    j.blockBytes = word[5];
    j.record.selector = j.head.selector;
    j.record.decoderType = j.head.decoderType;
    if (!s.config.codecDecode) {
        j.record.reason = CodecReason::Disabled;
        Record(s, std::move(j.record));
        return;
    }
    std::vector<uint8_t> packet;
    SurfaceLayout target;
    uint8_t* base = nullptr;
    int parity = -1;
    Session* session = nullptr;
    Refusal no{CodecReason::None, {}};
    if (!Prepare(s, r, at, j, &packet, &target, &base, &parity, &session, &no)) {
        j.record.reason = no.reason;
        j.record.detail = no.detail;
        Record(s, std::move(j.record));
        return;
    }
    packet.resize(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    AVPacket* pkt = av_packet_alloc();
    int result = AVERROR(ENOMEM);
    const uint64_t before = session->buffers;
    if (pkt) {
        pkt->data = packet.data();
        pkt->size = static_cast<int>(packet.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        result = avcodec_send_packet(session->ctx, pkt);
        av_packet_free(&pkt);
    }
    // Pictures the decoder would output are of no interest: the job's
    // picture is the buffer it asked for.
    if (AVFrame* out = av_frame_alloc()) {
        while (avcodec_receive_frame(session->ctx, out) >= 0)
            av_frame_unref(out);
        av_frame_free(&out);
    }
    const AVFrame* f = session->picture;
    const bool fresh = session->buffers != before;
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        j.record.reason = CodecReason::Rejected;
        j.record.detail = text;
    } else if (!f->data[0] || (!fresh && parity < 0)) {
        j.record.reason = CodecReason::NoPicture;
        j.record.detail = "the packet asked for no picture buffer";
    } else if ((f->format == AV_PIX_FMT_YUV420P) != (target.format == kFormatNv12) ||
               (f->format == AV_PIX_FMT_YUV420P10LE) != (target.format == kFormatP010)) {
        j.record.reason = CodecReason::TargetLayout;
        j.record.detail = "the target's format is not the picture's";
    } else {
        Planes p;
        for (int k = 0; k < 3; ++k) {
            p.data[k] = f->data[k];
            p.linesize[k] = f->linesize[k];
        }
        const uint32_t width = std::min<uint32_t>(target.width, static_cast<uint32_t>(f->width));
        const uint32_t height = std::min<uint32_t>(target.height, static_cast<uint32_t>(f->height));
        WritePicture(target, base, p, width, height, parity);
        j.record.decoded = true;
        j.record.width = width;
        j.record.height = height;
        E().decoded.insert({j.record.target.allocation, j.record.target.offset});
    }
    Record(s, std::move(j.record));
}

void ResetCodecEngines() {
    Engines& e = E();
    e.sessions.clear();
    e.decoded.clear();
    e.jobs.clear();
    e.warned = 0;
}

void ClearCodecJobs() { E().jobs.clear(); }

std::vector<CodecJob> CodecJobs() {
    StateLock s;
    return std::vector<CodecJob>(E().jobs.begin(), E().jobs.end());
}

bool ReadCodecPicture(const CodecSurface& surface, uint32_t width, uint32_t height, std::vector<uint8_t>* planes) {
    StateLock s;
    const SurfaceLayout layout{surface.format, surface.tiled, surface.width, surface.height, surface.pitch,
                               surface.chroma};
    uint64_t extent = 0;
    if (width > surface.width || height > surface.height || CheckLayout(layout, width, height, &extent))
        return false;
    const uint8_t* base = Bytes(*s, surface.allocation, surface.offset, extent);
    if (!base)
        return false;
    const uint64_t samples = uint64_t{width} * height + 2ull * ((width + 1) / 2) * ((height + 1) / 2);
    planes->assign(samples * (surface.format == kFormatP010 ? 2u : 1u), 0);
    ReadPicture(layout, base, width, height, planes->data());
    return true;
}

}  // namespace qvemu
