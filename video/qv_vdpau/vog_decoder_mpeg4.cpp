// MPEG-4 Part 2 pictures: the whole bitstream copied as one block, then
// walked for the VOP header and its video packets (resync markers), one
// slice entry per packet; the picture parameters in DXVA_PictureParameters
// with their MPEG-4 meanings.
#include <cstring>

#include "Korvel/Server/vpm/video/tiv2_decode_codecs.h"
#include "vog_log.h"
#include "vog_vdpau_decoder.h"

namespace {

constexpr uint32_t kSlices = 300;
constexpr uint32_t kSliceEntry = sizeof(VOG_SliceInfo_MPEG4);
// Two tables of 64 one-byte weights, the intra one first.
constexpr uint32_t kMatrixBytes = 128;
constexpr uint8_t kVopStart = 0xB6;

const uint8_t mpeg4_default_intra_matrix[64] = {
    8,  17, 18, 19, 21, 23, 25, 27, 17, 18, 19, 21, 23, 25, 27, 28,
    20, 21, 22, 23, 24, 26, 28, 30, 21, 22, 23, 24, 26, 28, 30, 32,
    22, 23, 24, 26, 28, 30, 32, 35, 23, 24, 26, 28, 30, 32, 35, 38,
    25, 26, 28, 30, 32, 35, 38, 41, 27, 28, 30, 32, 35, 38, 41, 45};
const uint8_t mpeg4_default_non_intra_matrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24,
    18, 19, 20, 21, 22, 23, 24, 25, 19, 20, 21, 22, 23, 24, 26, 27,
    20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24, 26, 27, 28, 30,
    22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};

// Bits of v (0 for 0): floor(log2(v)) + 1.
uint32_t bits_of(uint32_t v)
{
    uint32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

enum { VOP_I = 0, VOP_P = 1, VOP_B = 2 };

// The type comes from which reference handles are valid, not from a type field. A backward
// reference without a forward one counts as VOP_I.
int vop_kind(const VdpPictureInfoMPEG4Part2* info)
{
    const bool fwd = info->forward_reference != VDP_INVALID_HANDLE;
    const bool bwd = info->backward_reference != VDP_INVALID_HANDLE;
    if (fwd && bwd) return VOP_B;
    if (fwd) return VOP_P;
    return VOP_I;
}

// modulo_time_base: ones up to the terminating zero.
void skip_ones(vog_bit_reader& r)
{
    while (!r.overrun && r.read_bit() == 1) {
    }
}

}  // namespace

// Stops at two zero bytes, which may open a start code or a resync marker; the caller tells them
// apart. At least four bytes are left at a hit, so q[2] and q[3] can be read. Without a hit p is
// moved to end.
int vog_vdpau_decoder_mpeg4::find_marker(const uint8_t*& p, const uint8_t* end)
{
    for (; p + 4 <= end; ++p)
        if (p[0] == 0 && p[1] == 0)
            return 0;
    p = end;
    return -1;
}

// Returns the number of zero bits that stand before the marker's one bit. It grows with the motion
// range: a P picture with forward code 1 has 16. A B picture takes the larger of its two codes and
// has at least 17, so codes 1 and 2 both give 17 and code 3 gives 18.
uint32_t vog_vdpau_decoder_mpeg4::get_video_packet_prefix_length(const VdpPictureInfoMPEG4Part2* info)
{
    switch (vop_kind(info)) {
    case VOP_P:
        return info->vop_fcode_forward + 15u;
    case VOP_B: {
        const uint32_t f = info->vop_fcode_forward > info->vop_fcode_backward ? info->vop_fcode_forward
                                                                              : info->vop_fcode_backward;
        return f < 3 ? 17u : f + 15u;
    }
    default:
        return 16;
    }
}

int vog_vdpau_decoder_mpeg4::initialize_decoder_internal()
{
    render_target_count = VOG_RT_LARGE;
    if (make_buffers(kSlices * kSliceEntry, sizeof(DXVA_PictureParameters), kMatrixBytes))
        return -1;
    if (!codec_state) {
        codec_state = new (std::nothrow) vog_bit_reader();
        if (!codec_state) {
            VOG_LOG_ERROR("malloc failed!");
            return -1;
        }
        mb_width = (width + 15u) / 16u;
        mb_height = (height + 15u) / 16u;
        mb_count = mb_width * mb_height;
        // The width of a macroblock number in a packet header. A 720 by 576 picture has 45 * 36 =
        // 1620 macroblocks, the highest number is 1619, and that takes 11 bits. The test for zero
        // keeps mb_count - 1 from wrapping.
        mb_bits = mb_count ? bits_of(mb_count - 1u) : 0u;
    }
    return 0;
}

int vog_vdpau_decoder_mpeg4::render_picture(VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg)
{
    const VdpPictureInfoMPEG4Part2* info = static_cast<const VdpPictureInfoMPEG4Part2*>(arg->picture_info);
    if (begin_picture(arg))
        return -1;
    if (open_decode_device(&PYX_MPEG4_VLD))
        return -1;
    DXVA_PictureParameters* pp = reinterpret_cast<DXVA_PictureParameters*>(picture_params);
    std::memset(pp, 0, sizeof *pp);
    if (bind_target(arg->target, (info->top_field_first & info->interlaced) != 0))
        return -1;
    if (bind_references(info->forward_reference, info->backward_reference, pp))
        return -1;
    // These two fields carry the size in pixels here, where the MPEG-2 decoder stores macroblocks
    // minus one.
    pp->wPicWidthInMBminus1 = uint16_t(width);
    pp->wPicHeightInMBminus1 = uint16_t(height);
    pp->bMacroblockWidthMinus1 = 15;
    pp->bMacroblockHeightMinus1 = 15;
    pp->bBlockWidthMinus1 = 7;
    pp->bBlockHeightMinus1 = 7;
    pp->bBPPminus1 = 7;
    pp->bPicStructure = 3;
    // The field is reused: it carries the rounding control and says nothing about the picture
    // being intra.
    pp->bPicIntra = info->rounding_control;
    // The field distances doubled (in 32 bits, as the engine reads them).
    const int32_t tr[4] = {info->trd[0], info->trb[0], int32_t(uint32_t(info->trd[1]) * 2u),
                           int32_t(uint32_t(info->trb[1]) * 2u)};
    // The four distances are laid over the structure as raw bytes at DXVA_MPEG4_TR_OFFSET. The
    // structure was cleared above, so this copy has to stay behind that memset.
    std::memcpy(reinterpret_cast<uint8_t*>(pp) + DXVA_MPEG4_TR_OFFSET, tr, sizeof tr);
    pp->wBitstreamPCEelements = uint16_t((info->short_video_header & 1u) | (info->interlaced & 1u) << 1 |
                                         (info->quant_type & 1u) << 2 | (info->quarter_sample & 1u) << 3 |
                                         (info->alternate_vertical_scan_flag & 1u) << 6 | 1u << 7);
    // Both branches write all 128 bytes, so no weights of an earlier picture stay in the buffer.
    if (info->quant_type) {
        std::memcpy(matrix, info->intra_quantizer_matrix, 64);
        std::memcpy(matrix + 64, info->non_intra_quantizer_matrix, 64);
    } else {
        std::memcpy(matrix, mpeg4_default_intra_matrix, 64);
        std::memcpy(matrix + 64, mpeg4_default_non_intra_matrix, 64);
    }

    // The whole picture as one block.
    vog_bitstream_writer out(this);
    for (uint32_t b = 0; b < arg->bitstream_buffer_count; ++b) {
        const VdpBitstreamBuffer& in = arg->bitstream_buffers[b];
        if (!in.bitstream && in.bitstream_bytes) {
            VOG_LOG_ERROR("input invalid!");
            return -1;
        }
        if (out.reserve(in.bitstream_bytes))
            return -1;
        out.put(in.bitstream, in.bitstream_bytes);
    }
    // With an empty buffer list the loop reserved nothing; this call gets the block locked before
    // data() is used.
    if (!out.locked() && out.reserve(0))
        return -1;
    const uint32_t total = out.size();
    // The walk reads the joined copy rather than the input buffers, so a start code or marker
    // split between two buffers is still found.
    const uint8_t* block = out.data();
    const uint8_t* end = block + total;
    const uint32_t res = info->vop_time_increment_resolution;
    // The time increment is as wide as the largest value below the resolution needs, and at least
    // one bit. A resolution of 30 gives bits_of(29) = 5, and a resolution of 1 gives 1.
    const uint32_t tbits = res == 0 ? 32u : (bits_of(res - 1u) ? bits_of(res - 1u) : 1u);
    uint32_t vop_type = uint32_t(vop_kind(info));
    const uint32_t prefix = get_video_packet_prefix_length(info);

    VOG_SliceInfo_MPEG4* slices = reinterpret_cast<VOG_SliceInfo_MPEG4*>(slice_control);
    vog_bit_reader& r = *codec_state;
    uint32_t n = 0;
    bool in_vop = false;
    uint16_t vop_flags = 0;
    const uint8_t* q = block;
    while (find_marker(q, end) == 0) {
        r.reset(q, size_t(end - q));
        uint32_t mb = 0, quant = 0;
        if (q[2] == 1) {
            const uint8_t code = q[3];
            if (code != kVopStart) {
                q += 4;
                continue;
            }
            // A second VOP ends the walk. Its bytes stay in the block and are counted in the last
            // slice, whose length runs to total.
            if (in_vop) {
                VOG_LOG_DEBUG("multi-vop, cannot support!");
                break;
            }
            r.skip(32);
            const uint32_t type = r.read(2);
            vop_type = type;
            skip_ones(r);
            // The time increment has a marker bit on both sides, and the coded flag follows: tbits
            // + 3 bits.
            r.skip(tbits + 3u);
            if (type == VOP_P)
                r.skip(1);
            const uint32_t dc_thr = r.read(3);
            if (info->interlaced)
                r.skip(2);  // top_field_first, alternate_vertical_scan_flag
            quant = r.read(5);
            if (type == VOP_P || type == VOP_B)
                r.skip(3);
            if (type == VOP_B)
                r.skip(3);
            if (r.overrun) {
                VOG_LOG_ERROR("vop header beyond the bitstream!");
                return -1;
            }
            vop_flags = uint16_t((dc_thr & 7u) | (info->vop_fcode_forward & 7u) << 3 |
                                 (info->vop_fcode_backward & 7u) << 6 | (type & 3u) << 9);
        } else {
            // Zero bytes ahead of the VOP header cannot be a packet, so the search moves on by one
            // byte.
            if (!in_vop) {
                q += 1;
                continue;
            }
            // A resync marker: exactly `prefix` zero bits, then a one.
            if (r.left() < 28u) break;
            const bool match = prefix <= 32u && r.read(prefix) == 0 && r.read_bit() == 1 && !r.overrun;
            if (!match) {
                VOG_LOG_DEBUG("marker doesn't match with f_code");
                q += 1;
                continue;
            }
            mb = r.read(mb_bits);
            if (mb >= mb_count || r.overrun) {
                VOG_LOG_ERROR("mb_pos(%d) exceed max mb number (%d)", int(mb), int(mb_count));
                return -1;
            }
            // Packets must start at strictly rising macroblock numbers. The previous slice's count
            // is the difference of two starts and would otherwise be zero or wrap.
            if (n && mb <= (uint32_t(slices[n - 1].wVerticalPosition) * mb_width +
                            slices[n - 1].wHorizontalPosition)) {
                VOG_LOG_ERROR("mb_pos(%d) does not follow the previous packet", int(mb));
                return -1;
            }
            quant = r.read(5);
            if (r.read_bit() == 1) {
                VOG_LOG_DEBUG("header extension!");
                skip_ones(r);
                // The extension repeats the time fields and the picture type: two marker bits, the
                // increment and two type bits, hence tbits + 4. The values are passed over, since
                // all slices use the flags from the VOP header.
                r.skip(tbits + 4u);
                r.skip(3);
                if (vop_type == VOP_P || vop_type == VOP_B)
                    r.skip(3);
                if (vop_type == VOP_B)
                    r.skip(3);
            }
            if (r.overrun) {
                VOG_LOG_ERROR("video packet header beyond the bitstream!");
                return -1;
            }
        }
        if (n == kSlices) {
            VOG_LOG_ERROR("slice count(%d) exceed max slice count limitation (%d)", int(n + 1),
                          int(kSlices));
            return -1;
        }
        // The slice data starts inside the byte the reader has reached, and bStartCodeBitOffset
        // tells how many bits of it belong to the header. A header that ends at bit 51 gives 51 %
        // 8 = 3.
        const uint32_t location = uint32_t(q - block) + r.byte_pos();
        VOG_SliceInfo_MPEG4& e = slices[n];
        std::memset(&e, 0, sizeof e);
        e.wHorizontalPosition = uint16_t(mb_width ? mb % mb_width : 0);
        e.wVerticalPosition = uint16_t(mb_width ? mb / mb_width : 0);
        e.dwSliceDataLocation = location;
        e.bStartCodeBitOffset = uint8_t(r.pos % 8u);
        e.wQuantizerScaleCode = uint16_t(quant);
        e.wFlags = vop_flags;
        // A slice's size is known only when the next one is found. With packets at macroblocks 0
        // and 45, the first is given 45 macroblocks here. Its bits run up to the new location, so
        // they take in whole bytes of the next packet's header.
        if (n > 0) {
            VOG_SliceInfo_MPEG4& prev = slices[n - 1];
            const uint32_t prev_mb = uint32_t(prev.wVerticalPosition) * mb_width + prev.wHorizontalPosition;
            prev.wNumberMBsInSlice = uint16_t(mb - prev_mb);
            prev.dwSliceBitsInBuffer = 8u * (location - prev.dwSliceDataLocation);
        }
        ++n;
        in_vop = true;
        // Moves past the parsed header, rounded up to whole bytes, so the search does not match
        // the same marker again.
        const uint32_t used = (r.pos + 7u) / 8u;
        q += used ? used : 1u;
    }
    if (n == 0) {
        VOG_LOG_ERROR("no slice data. invalid bitstream!");
        return -1;
    }
    VOG_SliceInfo_MPEG4& last = slices[n - 1];
    const uint32_t last_mb = uint32_t(last.wVerticalPosition) * mb_width + last.wHorizontalPosition;
    // The last slice has no successor, so it takes the macroblocks and bytes that remain.
    last.wNumberMBsInSlice = uint16_t(mb_count - last_mb);
    last.dwSliceBitsInBuffer = 8u * (total - last.dwSliceDataLocation);
    return finish_picture(out, kSliceEntry * n);
}
