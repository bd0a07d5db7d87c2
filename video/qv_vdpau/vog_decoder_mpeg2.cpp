// MPEG-1 and MPEG-2 pictures: VdpPictureInfoMPEG1Or2 to DXVA_PictureParameters
// and DXVA_QmatrixData, and one DXVA_SliceInfo per slice, read from the slice
// headers through the bit reader.
#include <cstring>

#include "Korvel/Server/vpm/video/tiv2_decode_codecs.h"
#include "vog_log.h"
#include "vog_vdpau_decoder.h"

namespace {

constexpr uint32_t kSlices = 700;
constexpr uint32_t kSliceEntry = sizeof(DXVA_SliceInfo);
constexpr uint32_t kCodeBits = 11;

// macroblock_address_increment codes of Table B.1 (increment 1-33), then
// escape and stuffing.
struct Code {
    uint16_t bits;
    uint8_t length;
    int8_t symbol;
};
// A symbol is the increment less one, so 0 to 32 can be added straight to a column. Symbol 33 is
// the escape, worth 33 more columns, and 34 is stuffing, worth none.
constexpr Code kCodes[] = {
    {0x1, 1, 0},    {0x3, 3, 1},    {0x2, 3, 2},    {0x3, 4, 3},    {0x2, 4, 4},
    {0x3, 5, 5},    {0x2, 5, 6},    {0x7, 7, 7},    {0x6, 7, 8},    {0xB, 8, 9},
    {0xA, 8, 10},   {0x9, 8, 11},   {0x8, 8, 12},   {0x7, 8, 13},   {0x6, 8, 14},
    {0x17, 10, 15}, {0x16, 10, 16}, {0x15, 10, 17}, {0x14, 10, 18}, {0x13, 10, 19},
    {0x12, 10, 20}, {0x23, 11, 21}, {0x22, 11, 22}, {0x21, 11, 23}, {0x20, 11, 24},
    {0x1F, 11, 25}, {0x1E, 11, 26}, {0x1D, 11, 27}, {0x1C, 11, 28}, {0x1B, 11, 29},
    {0x1A, 11, 30}, {0x19, 11, 31}, {0x18, 11, 32}, {0x08, 11, 33}, {0x0F, 11, 34},
};

// mbincr_vlc_table: symbol and length by the next 11 bits.
struct Table {
    int8_t symbol[1u << kCodeBits];
    uint8_t length[1u << kCodeBits];
    Table()
    {
        std::memset(symbol, -1, sizeof symbol);
        std::memset(length, 0, sizeof length);
        for (const Code& c : kCodes) {
            // A code owns all the 11-bit values that begin with it, so one lookup on peeked bits
            // decodes it whatever follows. Code 0x3 of length 3 starts at 3 << 8 = 768 and fills
            // 768 to 1023. Values that no code reaches keep symbol -1 and length 0.
            const uint32_t first = uint32_t(c.bits) << (kCodeBits - c.length);
            for (uint32_t k = 0; k < (1u << (kCodeBits - c.length)); ++k) {
                symbol[first + k] = c.symbol;
                length[first + k] = c.length;
            }
        }
        // Eight zero bits: stuffing of the byte-aligned kind.
        for (uint32_t k = 0; k < 8; ++k) {
            // Values 0 to 7 are those whose top eight bits are zero. Length 8 makes the reader
            // drop one byte's worth and look at the other three bits again.
            symbol[k] = 35;
            length[k] = 8;
        }
    }
};
const Table mbincr_vlc_table;

bool slice_start(const uint8_t* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= 0x01 && p[3] <= 0xAF;
}

}  // namespace

// Decodes one code and consumes just its own length, not the 11 bits peeked. An unassigned code,
// or one longer than the bits left, gives -1 before anything is skipped.
int vog_mpeg2_mb_increment(vog_bit_reader* r)
{
    const uint32_t left = r->left();
    const uint32_t code = r->peek(kCodeBits);
    const int symbol = mbincr_vlc_table.symbol[code];
    const uint32_t length = mbincr_vlc_table.length[code];
    if (symbol < 0 || length > left)
        return -1;
    r->skip(length);
    return symbol;
}

// On success p stands on the start code and size counts the bytes from there on. On failure p
// stands at the end with size 0, which render_picture uses as the end of the last slice in a
// buffer.
int vog_vdpau_decoder_mpeg2::find_slice_header(const uint8_t*& p, uint32_t& size)
{
    // Candidates by their 01 byte (memchr), each checked whole.
    uint32_t i = 0;
    // The test of size comes first because size - 4 would wrap for a shorter buffer.
    while (size >= 4 && i <= size - 4) {
        const void* one = std::memchr(p + i + 2, 1, size - i - 2);
        if (!one)
            break;
        // The search began at i + 2, so this cannot fall below i. In 00 00 00 01 05 the 01 byte is
        // at index 3, which makes the candidate 1, and slice_start accepts 00 00 01 05.
        const uint32_t at = uint32_t(static_cast<const uint8_t*>(one) - p) - 2u;
        if (at > size - 4)
            break;
        if (slice_start(p + at)) {
            p += at;
            size -= at;
            return 0;
        }
        i = at + 1;
    }
    p += size;
    size = 0;
    return -1;
}

int vog_vdpau_decoder_mpeg2::initialize_decoder_internal()
{
    render_target_count = VOG_RT_LARGE;
    if (make_buffers(kSlices * kSliceEntry, sizeof(DXVA_PictureParameters),
                               sizeof(DXVA_QmatrixData)))
        return -1;
    // A reader from an earlier initialization is kept, so a repeated call allocates nothing here.
    if (!codec_state)
        codec_state = new (std::nothrow) vog_bit_reader();
    if (!codec_state) {
        VOG_LOG_ERROR("malloc failed!");
        return -1;
    }
    mb_width = (width + 15u) / 16u;
    return 0;
}

int vog_vdpau_decoder_mpeg2::render_picture(VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg)
{
    const VdpPictureInfoMPEG1Or2* info = static_cast<const VdpPictureInfoMPEG1Or2*>(arg->picture_info);
    if (begin_picture(arg))
        return -1;
    if (open_decode_device(&DXVADDI_ModeMPEG2_VLD))
        return -1;
    DXVA_PictureParameters* pp = reinterpret_cast<DXVA_PictureParameters*>(picture_params);
    std::memset(pp, 0, sizeof *pp);
    if (bind_target(arg->target, info->top_field_first != 0))
        return -1;
    if (bind_references(info->forward_reference, info->backward_reference, pp))
        return -1;
    const bool frame = info->picture_structure == 3;
    if (frame) {
        field_parity = 0;
    } else {
        // A frame picture sets the parity to 0, so the next field toggles it to 1 and is marked as
        // a first field; the one after toggles it back to 0 and gets bSecondField 1. Fields must
        // therefore come in pairs.
        field_parity ^= 1u;
        pp->bSecondField = field_parity == 0 ? 1 : 0;
    }
    // A field covers half the lines. For a height of 1080 a frame gives 1095 / 16 = 68 rows,
    // stored as 67, and a field of 540 lines gives 34 rows, stored as 33.
    const uint32_t h = frame ? height : height / 2u;
    pp->wPicWidthInMBminus1 = uint16_t((width + 15u) / 16u - 1u);
    pp->wPicHeightInMBminus1 = uint16_t((h + 15u) / 16u - 1u);
    pp->bMacroblockWidthMinus1 = 15;
    pp->bMacroblockHeightMinus1 = 15;
    pp->bBlockWidthMinus1 = 7;
    pp->bBlockHeightMinus1 = 7;
    pp->bBPPminus1 = 7;
    pp->bPicStructure = info->picture_structure;
    pp->bPicIntra = info->picture_coding_type == 1;
    pp->bPicBackwardPrediction = info->picture_coding_type == 3;
    pp->bChromaFormat = 1;
    pp->bPicScanFixed = 1;
    pp->bPicScanMethod = info->alternate_scan;
    pp->wBitstreamFcodes = uint16_t(info->f_code[0][0] << 12 | (info->f_code[0][1] & 15) << 8 |
                                    (info->f_code[1][0] & 15) << 4 | (info->f_code[1][1] & 15));
    // A frame picture with picture_structure 3 and frame_pred_frame_dct 1, all other flags 0,
    // gives 3 << 12 | 1 << 10 | 1 << 3 = 0x3408.
    pp->wBitstreamPCEelements = uint16_t(
        (info->intra_dc_precision & 3u) << 14 | (info->picture_structure & 3u) << 12 |
        (info->top_field_first & 1u) << 11 | (info->frame_pred_frame_dct & 1u) << 10 |
        (info->concealment_motion_vectors & 1u) << 9 | (info->q_scale_type & 1u) << 8 |
        (info->intra_vlc_format & 1u) << 7 | (info->alternate_scan & 1u) << 6 | (frame ? 1u : 0u) << 3);

    DXVA_QmatrixData* qm = reinterpret_cast<DXVA_QmatrixData*>(matrix);
    std::memset(qm, 0, sizeof *qm);
    qm->bNewQmatrix[0] = qm->bNewQmatrix[1] = 1;
    for (uint32_t k = 0; k < 64; ++k) {
        // Entry k is taken from position ZZ_SCAN8[k], so the table written holds the same weights
        // as the caller's in another order.
        qm->wQmatrix[0][k] = info->intra_quantizer_matrix[ZZ_SCAN8[k]];
        qm->wQmatrix[1][k] = info->non_intra_quantizer_matrix[ZZ_SCAN8[k]];
    }

    DXVA_SliceInfo* slices = reinterpret_cast<DXVA_SliceInfo*>(slice_control);
    vog_bitstream_writer out(this);
    vog_bit_reader& r = *codec_state;
    uint32_t n = 0;
    for (uint32_t b = 0; b < arg->bitstream_buffer_count; ++b) {
        const VdpBitstreamBuffer& in = arg->bitstream_buffers[b];
        if (!in.bitstream && in.bitstream_bytes) {
            VOG_LOG_ERROR("input invalid!");
            return -1;
        }
        if (out.reserve(in.bitstream_bytes + VOG_BITS_PADDING))
            return -1;
        const uint8_t* p = static_cast<const uint8_t*>(in.bitstream);
        uint32_t left = in.bitstream_bytes;
        while (find_slice_header(p, left) == 0) {
            // Tested before slices[n] is touched, because make_buffers was asked for room for
            // kSlices entries.
            if (n == kSlices) {
                VOG_LOG_ERROR("slice count(%d) exceed max slice count limitation (%d)", int(n + 1),
                              int(kSlices));
                return -1;
            }
            DXVA_SliceInfo& e = slices[n];
            std::memset(&e, 0, sizeof e);
            // The reader starts on the start code itself, so r.pos counts from p. With no extra
            // information bytes the macroblock data begins at bit 24 + 8 + 5 + 1 = 38, the value
            // stored in wMBbitOffset.
            r.reset(p, left);
            r.skip(24);
            e.wVerticalPosition = uint16_t(r.read(8) - 1u);
            e.wQuantizerScaleCode = uint16_t(r.read(5));
            while (r.read_bit() == 1 && !r.overrun)
                r.skip(8);
            e.wMBbitOffset = uint16_t(r.pos);
            uint32_t column = 0;
            for (;;) {
                const int symbol = vog_mpeg2_mb_increment(&r);
                if (symbol < 0 || r.overrun) {
                    VOG_LOG_ERROR("getvlc2 failed!");
                    return -1;
                }
                // A symbol up to 32 ends the address. An escape followed by symbol 2 gives column
                // 33 + 2 = 35; stuffing adds nothing and the loop reads on. Running out of bits
                // makes the decoder return -1, which ends the loop.
                if (symbol <= 32) {
                    column += uint32_t(symbol);
                    break;
                }
                if (symbol == 33)
                    column += 33;
            }
            if (r.overrun || column >= mb_width) {
                VOG_LOG_ERROR("slice header beyond the picture: column %d of %d", int(column),
                              int(mb_width));
                return -1;
            }
            e.wHorizontalPosition = uint16_t(column);
            e.wNumberMBsInSlice = uint16_t(mb_width - column);
            // The slice runs to the next slice start code or the buffer's end.
            const uint8_t* next = p + 3;
            uint32_t rest = left - 3;
            // The search starts three bytes in, or it would find this same slice again. With no
            // further slice, next becomes the end of the buffer and rest 0, which also ends the
            // outer loop.
            find_slice_header(next, rest);
            const uint32_t length = uint32_t(next - p);
            e.dwSliceBitsInBuffer = 8u * length;
            // Taken before put, while the output size is still the offset at which this slice will
            // begin.
            e.dwSliceDataLocation = out.size();
            out.put(p, length);
            ++n;
            p = next;
            left = rest;
        }
    }
    if (n == 0) {
        VOG_LOG_ERROR("no slice data. invalid bitstream!");
        return -1;
    }
    out.pad(VOG_BITS_PADDING);
    return finish_picture(out, kSliceEntry * n);
}
