// Header rebuilding of the codec-engine model (see codec_headers.h).
#include "codec_headers.h"

#include "codec_bits.h"

namespace qvemu {
namespace codec {
namespace {

// Puts the 00 00 01 prefix and the code byte straight into the output. The MPEG-2 and MPEG-4
// builders use it and follow it with the bytes of a separately filled BitWriter, while H.264 and
// HEVC units go through AppendNal instead.
void StartCode(std::vector<uint8_t>* out, uint8_t code) {
    out->push_back(0);
    out->push_back(0);
    out->push_back(1);
    out->push_back(code);
}

// The bit number must stay below 32, since a wider shift of a 32-bit word is undefined.
bool Bit(uint32_t word, unsigned bit) { return (word >> bit) & 1u; }
// The width must stay below 32 for the mask shift to be defined; the callers here ask for at most
// 4 bits.
uint32_t Field(uint32_t word, unsigned shift, unsigned width) { return (word >> shift) & ((1u << width) - 1u); }

// A scaling-list delta, wrapped into -128..127 (the decoder adds modulo 256).
int32_t Delta(int32_t value, int32_t last) {
    // Adding 256 keeps the operand positive before the mask. Going from 8 to 250 gives 498 & 255 =
    // 242, which becomes -14, and the decoder gets 8 - 14 = -6, which is 250 modulo 256.
    const int32_t d = (value - last + 256) & 255;
    return d > 127 ? d - 256 : d;
}

}  // namespace

// --- MPEG-2 ----------------------------------------------------------------------

const char* BuildMpeg2(const PictureParameters& pp, const QmatrixMpeg2* matrices, uint32_t targetHeight,
                       uint32_t lastSliceRow, Mpeg2Sequence* seq, std::vector<uint8_t>* out) {
    // Structures 1 and 2 are the single fields and 3 is a frame. Like the other builders, this one
    // returns a message on refusal and nullptr on success, and appends nothing to the output until
    // every check has passed.
    const uint32_t structure = pp.bPicStructure;
    if (structure < 1 || structure > 3)
        return "picture structure is not 1, 2 or 3";
    if (pp.bChromaFormat != 1)
        return "chroma format is not 4:2:0";
    const bool field = structure != 3;
    const uint32_t mbWidth = pp.wPicWidthInMBminus1 + 1u;
    const uint32_t mbRows = pp.wPicHeightInMBminus1 + 1u;   // of the field for a field picture
    const uint32_t width = mbWidth * 16u;
    // The height is always that of the whole frame, so field rows count twice. With 68 frame rows
    // or 34 field rows it is 1088; a target height of 1080 rounds up to the same row count in both
    // cases and replaces it.
    uint32_t height = mbRows * 16u * (field ? 2u : 1u);
    // The target's own height when it gives the same macroblock rows.
    if (targetHeight && (field ? (targetHeight / 2u + 15u) / 16u : (targetHeight + 15u) / 16u) == mbRows)
        height = targetHeight;
    // The sequence header has 12 bits for each dimension, and the size extension bits written
    // further down stay zero, so 4095 is the largest size these headers can express.
    if (width > 4095 || height > 4095)
        return "picture larger than 4095 x 4095";
    // A picture of another size starts a new sequence.
    // An interlaced sequence has an even number of macroblock rows (a frame
    // of 240 lines has 16): a slice below the picture's rows shows one. A
    // frame picture of an odd number without such a slice belongs to a
    // progressive sequence.
    const bool interlacedRows = !field && lastSliceRow >= mbRows;
    // Heights are compared in macroblock rows, by field or by frame, so a picture whose own height
    // is only known rounded up does not restart the sequence. A field picture never fits a
    // progressive sequence.
    const bool fits = seq->known && width == seq->width && !(seq->progressive && interlacedRows) &&
                      (field ? !seq->progressive && (height / 2u + 15u) / 16u == (seq->height / 2u + 15u) / 16u
                             : (height + 15u) / 16u == (seq->height + 15u) / 16u);
    // The stored size and scan type stay in force until a picture fails to fit, so following
    // headers repeat the same sequence. The temporal reference is not reset here and runs on.
    if (!fits) {
        seq->known = true;
        seq->width = width;
        seq->height = height;
        // An even row count is taken as interlaced: 68 rows give false, while 15 rows without a
        // slice below them give true.
        seq->progressive = !field && (mbRows & 1u) && !interlacedRows;
    }
    uint8_t intra[64], nonIntra[64];
    const bool load = matrices != nullptr;
    // The 16-bit entries are checked before being narrowed to bytes, and zero is refused because
    // it is not a legal quantiser weight. They are later sent in stored order, with no zigzag step
    // as in the MPEG-4 builder.
    if (load) {
        for (unsigned k = 0; k < 64; ++k) {
            const uint16_t a = matrices->matrix[0][k], b = matrices->matrix[1][k];
            if (a < 1 || a > 255 || b < 1 || b > 255)
                return "quantiser matrix entry outside 1..255";
            intra[k] = static_cast<uint8_t>(a);
            nonIntra[k] = static_cast<uint8_t>(b);
        }
    }
    // Picture coding types: 1 is I, 2 is P and 3 is B. The intra flag wins over the
    // backward-prediction flag.
    const uint32_t type = pp.bPicIntra ? 1u : pp.bPicBackwardPrediction ? 3u : 2u;
    const uint32_t fcodes = pp.wBitstreamFcodes, pce = pp.wBitstreamPCEelements;
    // The structure is given twice, in its own field and in bits 12 and 13 of the coding extension
    // elements. A disagreement is refused, since the slices could then be read either way.
    if (Field(pce, 12, 2) != structure)
        return "picture structure differs from its coding extension";

    // Field order and widths are fixed by the MPEG-2 syntax, so a field that does not matter to
    // decoding still has to be written with some legal value.
    BitWriter sh;
    sh.Bits(seq->width, 12);
    sh.Bits(seq->height & 0xFFF, 12);
    sh.Bits(1, 4);        // square pixels
    sh.Bits(3, 4);        // 25 Hz
    sh.Bits(0x3FFFF, 18);
    sh.Bits(1, 1);
    sh.Bits(112, 10);
    sh.Bits(0, 1);
    // A cleared flag makes the decoder use the default matrices of the standard, which is what a
    // null matrix pointer leads to. Both matrices are sent or neither is.
    sh.Flag(load);
    if (load)
        for (uint8_t v : intra)
            sh.Bits(v, 8);
    sh.Flag(load);
    if (load)
        for (uint8_t v : nonIntra)
            sh.Bits(v, 8);
    StartCode(out, 0xB3);
    Append(out, sh.Bytes());

    // This extension has to come right after the sequence header: it is what tells a decoder that
    // the stream is MPEG-2 and not MPEG-1.
    BitWriter se;
    se.Bits(1, 4);        // sequence extension
    se.Bits(0x44, 8);     // main profile, high level
    se.Flag(seq->progressive);
    se.Bits(1, 2);        // 4:2:0
    // The two zero pairs are the upper bits of width and height, in line with the 4095 limit
    // above.
    se.Bits(0, 2);
    se.Bits(0, 2);
    se.Bits(0, 12);
    se.Bits(1, 1);
    se.Bits(0, 8);
    se.Bits(0, 1);        // B pictures may come
    se.Bits(0, 2);
    se.Bits(0, 5);
    StartCode(out, 0xB5);
    Append(out, se.Bytes());

    // Both fields of a frame share one temporal reference.
    if (!field || !pp.bSecondField)
        seq->temporalReference = (seq->temporalReference + 1u) & 1023u;
    // The counter is ten bits wide and wraps from 1023 to 0. It follows the order of the calls,
    // not the display order.
    BitWriter ph;
    ph.Bits(seq->temporalReference, 10);
    ph.Bits(type, 3);
    // All ones in the VBV delay stands for a stream without a constant bit rate.
    ph.Bits(0xFFFF, 16);
    // P and B pictures carry the old MPEG-1 forward vector fields. MPEG-2 requires the value 7
    // there and takes the real f-codes from the picture coding extension.
    if (type >= 2) {
        ph.Bits(0, 1);
        ph.Bits(7, 3);
    }
    // Only B pictures have the backward pair as well; writing it for another type would shift the
    // bits after it.
    if (type == 3) {
        ph.Bits(0, 1);
        ph.Bits(7, 3);
    }
    ph.Bits(0, 1);
    StartCode(out, 0x00);
    Append(out, ph.Bytes());

    const bool progressiveFrame = Bit(pce, 3);
    BitWriter pc;
    pc.Bits(8, 4);        // picture coding extension
    // The four f-codes go out from the highest nibble down, forward horizontal and vertical first,
    // then backward. A word of 0x34FF gives 3, 4, 15, 15, where 15 marks an unused direction.
    pc.Bits(Field(fcodes, 12, 4), 4);
    pc.Bits(Field(fcodes, 8, 4), 4);
    pc.Bits(Field(fcodes, 4, 4), 4);
    pc.Bits(Field(fcodes, 0, 4), 4);
    pc.Bits(Field(pce, 14, 2), 2);   // intra_dc_precision
    pc.Bits(structure, 2);
    pc.Flag(Bit(pce, 11));           // top_field_first
    pc.Flag(Bit(pce, 10));           // frame_pred_frame_dct
    pc.Flag(Bit(pce, 9));            // concealment_motion_vectors
    pc.Flag(Bit(pce, 8));            // q_scale_type
    pc.Flag(Bit(pce, 7));            // intra_vlc_format
    pc.Flag(Bit(pce, 6));            // alternate_scan
    // Field repetition affects only display timing, not the decoded samples, so zero serves here.
    pc.Bits(0, 1);                   // repeat_first_field
    // With 4:2:0 chroma the standard wants this flag equal to progressive_frame, so one value is
    // written twice.
    pc.Flag(progressiveFrame);       // chroma_420_type
    pc.Flag(progressiveFrame);
    pc.Bits(0, 1);
    StartCode(out, 0xB5);
    Append(out, pc.Bytes());
    return nullptr;
}

// --- MPEG-4 Part 2 ------------------------------------------------------------------

namespace {

// Maps a scan position to a raster index: position 2 is index 8, the first entry of the second
// row. BuildMpeg4 uses it to send raster matrices in the order the bitstream expects.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Bits of the VOP header before vop_time_increment and after it up to the
// first macroblock (the layout the VDPAU decoder's slice entries follow),
// from the VOP start code at `at`; false when the header runs out.
bool VopHeaderBits(const uint8_t* data, size_t bytes, size_t at, bool interlaced, uint64_t* fixed) {
    // Positions are absolute bits from the start of the data, beyond the four start code bytes, so
    // the result can be compared directly with the caller's first macroblock bit.
    uint64_t bit = (uint64_t{at} + 4) * 8;
    // Reads the highest bit first and yields zeros past the end of the data, so it never reads out
    // of bounds.
    auto read = [&](unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++bit)
            v = v << 1 | (bit / 8 < bytes ? (data[bit / 8] >> (7 - bit % 8)) & 1u : 0u);
        return v;
    };
    const uint32_t type = read(2);
    if (type > 2)
        return false;   // sprite VOPs
    // The seconds counter is a run of ones ended by a zero. The limit of 60 and the end-of-data
    // test stop a long run from being followed further.
    unsigned ones = 0;
    while (read(1) == 1)
        if (++ones > 60 || bit / 8 >= bytes)
            return false;
    // marker, (the increment), marker, vop_coded, rounding for P,
    // intra_dc_vlc_thr, top_field_first and alternate_vertical_scan_flag
    // when interlaced, vop_quant, the f-codes.
    *fixed = bit + 1 + 1 + 1 + (type == 1 ? 1 : 0) + 3 + (interlaced ? 2 : 0) + 5 + (type != 0 ? 3 : 0) +
             (type == 2 ? 3 : 0);
    return true;
}

}  // namespace

const char* BuildMpeg4(const PictureParameters& pp, const uint8_t* matrices, const uint8_t* bitstream, size_t bytes,
                       uint64_t firstMbBit, std::vector<uint8_t>* out) {
    // Builds only the video object layer header; the VOP header itself is read from the bitstream
    // to recover a width that the parameters do not give.
    const uint32_t flags = pp.wBitstreamPCEelements & 0xFFu;
    if (Bit(flags, kMpeg4ShortHeader))
        return "short video header (H.263) pictures";
    // Despite the field names, the values are used as they stand, as sizes in pixels with no one
    // added and no factor of 16. The upper limit is that of the 13-bit fields they are written to.
    const uint32_t width = pp.wPicWidthInMBminus1, height = pp.wPicHeightInMBminus1;
    if (!width || !height || width > 8191 || height > 8191)
        return "picture size out of range";
    const bool quantType = Bit(flags, kMpeg4QuantType);
    // A zero in an MPEG-4 matrix ends its list early, so it cannot be sent as an ordinary entry. A
    // missing matrix is refused by the same test.
    if (quantType)
        for (unsigned k = 0; k < 128; ++k)
            if (!matrices || !matrices[k])
                return "quantiser matrix entry 0";
    // The byte count doubles as the mark for no start code found; only the first VOP in the data
    // counts.
    size_t vop = bytes;
    for (size_t i = 0; i + 4 <= bytes; ++i)
        if (!bitstream[i] && !bitstream[i + 1] && bitstream[i + 2] == 1 && bitstream[i + 3] == 0xB6) {
            vop = i;
            break;
        }
    uint64_t fixed = 0;
    // The header must be parsed before the comparison, because that is what sets the fixed bit
    // count. Requiring the macroblocks to start beyond it keeps the subtraction below from
    // wrapping and the increment at least one bit wide.
    if (vop == bytes || !VopHeaderBits(bitstream, bytes, vop, Bit(flags, kMpeg4Interlaced), &fixed) || firstMbBit <= fixed)
        return "no VOP header before the first macroblock";
    // The VOP header's vop_time_increment is as wide as the bits of
    // vop_time_increment_resolution - 1: any resolution of that width reads
    // the header alike.
    const uint64_t incrementBits = firstMbBit - fixed;
    if (incrementBits > 16)
        return "vop_time_increment wider than 16 bits";
    // A P-VOP at byte 0 with no leading ones and no interlacing has 50 fixed bits. If macroblocks
    // start at bit 55, the increment has 5 bits and the resolution becomes 17, as 16 needs 5 bits.
    // A width of 16 gives 32769, which still fits its field.
    const uint32_t resolution = (1u << (incrementBits - 1)) + 1u;

    BitWriter v;
    v.Bits(0, 1);         // random_accessible_vol
    v.Bits(17, 8);        // advanced simple
    v.Bits(1, 1);         // is_object_layer_identifier
    // An id other than 1 also makes the sprite field two bits wide and adds the newpred and
    // reduced resolution flags, so those later writes depend on this value.
    v.Bits(2, 4);         // verid 2: quarter_sample follows
    v.Bits(1, 3);
    v.Bits(1, 4);         // square pixels
    v.Bits(1, 1);         // vol_control_parameters
    v.Bits(1, 2);         // 4:2:0
    v.Bits(0, 1);         // B-VOPs may come
    v.Bits(0, 1);
    v.Bits(0, 2);         // rectangular
    // The single ones between fields are marker bits; they keep a run of zeros from imitating a
    // start code.
    v.Bits(1, 1);
    v.Bits(resolution, 16);
    v.Bits(1, 1);
    v.Bits(0, 1);         // no fixed VOP rate
    v.Bits(1, 1);
    v.Bits(width, 13);
    v.Bits(1, 1);
    v.Bits(height, 13);
    v.Bits(1, 1);
    v.Flag(Bit(flags, kMpeg4Interlaced));
    v.Bits(1, 1);         // obmc_disable
    v.Bits(0, 2);         // no sprites
    v.Bits(0, 1);         // 8-bit
    v.Flag(quantType);
    // The intra matrix comes first and the non-intra one starts at entry 64. Each has its own load
    // flag.
    if (quantType)
        for (unsigned m = 0; m < 2; ++m) {
            v.Bits(1, 1);
            for (unsigned k = 0; k < 64; ++k)
                v.Bits(matrices[64 * m + kZigzag[k]], 8);
        }
    v.Flag(Bit(flags, kMpeg4QuarterSample));
    v.Bits(1, 1);         // complexity_estimation_disable
    v.Bits(0, 1);         // resync markers may come
    v.Bits(0, 1);         // not data-partitioned
    v.Bits(0, 1);         // newpred
    v.Bits(0, 1);         // reduced resolution
    v.Bits(0, 1);         // scalability
    // Start codes lie on byte boundaries, so the header is padded before anything can follow it.
    v.Stuffing();
    StartCode(out, 0x20);
    Append(out, v.Bytes());
    return nullptr;
}

// --- H.264 ----------------------------------------------------------------------

namespace {

// Each entry is sent as the difference from the one before, starting from 8: a list of 16, 18
// gives 8, 2. Entries are taken in stored order, so the caller's lists must already be in scan
// order.
void H264ScalingList(BitWriter* w, const uint8_t* list, unsigned n) {
    int32_t last = 8;
    for (unsigned j = 0; j < n; ++j) {
        w->Se(Delta(list[j], last));
        last = list[j];
    }
}

}  // namespace

const char* BuildH264(const PicParamsH264& pp, const QmatrixH264* matrices, uint32_t ppsId, H264Sequence* seq,
                      std::vector<uint8_t>* out) {
    // Writes one SPS with id 0 and one PPS that refers to it. The range checks come first because
    // the values go into the headers as given.
    const uint32_t bits = pp.wBitFields;
    const bool frameMbsOnly = Bit(bits, kH264FrameMbsOnly);
    const bool fieldPic = Bit(bits, kH264FieldPic);
    const bool transform8x8 = Bit(bits, kH264Transform8x8);
    if (Field(bits, kH264ChromaFormat, 2) != 1)
        return "chroma format is not 4:2:0";
    if (pp.bit_depth_luma_minus8 || pp.bit_depth_chroma_minus8)
        return "bit depth is not 8";
    if (pp.num_slice_groups_minus1)
        return "slice groups";
    if (pp.pic_order_cnt_type == 1)
        return "picture order count type 1 (its cycle is not in the parameters)";
    if (pp.pic_order_cnt_type > 2 || pp.log2_max_frame_num_minus4 > 12 || pp.log2_max_pic_order_cnt_lsb_minus4 > 12)
        return "picture order or frame number size out of range";
    if (pp.num_ref_frames > 16 || pp.num_ref_idx_l0_active_minus1 > 31 || pp.num_ref_idx_l1_active_minus1 > 31)
        return "reference counts out of range";
    if (pp.pic_init_qp_minus26 < -26 || pp.pic_init_qp_minus26 > 25 || pp.pic_init_qs_minus26 < -26 ||
        pp.pic_init_qs_minus26 > 25 || pp.chroma_qp_index_offset < -12 || pp.chroma_qp_index_offset > 12 ||
        pp.second_chroma_qp_index_offset < -12 || pp.second_chroma_qp_index_offset > 12)
        return "quantiser values out of range";
    if (Field(bits, kH264WeightedBipred, 2) > 2)
        return "weighted_bipred_idc 3";
    if (fieldPic && frameMbsOnly)
        return "a field picture in a frame-only sequence";
    const uint32_t mbRows = pp.wFrameHeightInMbsMinus1 + 1u;
    // An interlaced sequence counts its height in pairs of macroblock rows, so an odd count could
    // not be written.
    if (!frameMbsOnly && (mbRows & 1u))
        return "odd macroblock rows in an interlaced sequence";
    // In a list, a value of zero tells the decoder to repeat the last entry or fall back to
    // defaults, so it cannot mean a real weight.
    if (matrices)
        for (unsigned l = 0; l < 6; ++l)
            for (unsigned k = 0; k < 16; ++k)
                if (!matrices->lists4x4[l][k])
                    return "scaling list entry 0";
    // The 8x8 lists are checked even when the 8x8 transform is off and they are not sent.
    if (matrices)
        for (unsigned l = 0; l < 2; ++l)
            for (unsigned k = 0; k < 64; ++k)
                if (!matrices->lists8x8[l][k])
                    return "scaling list entry 0";
    // Field pictures do not show whether the sequence uses MBAFF, so the flag is remembered once a
    // frame picture has it. Nothing here clears it again.
    if (!frameMbsOnly && !fieldPic && Bit(bits, kH264Mbaff))
        seq->mbaff = true;

    BitWriter s;
    s.Bits(0x67, 8);      // nal_ref_idc 3, SPS
    s.Bits(100, 8);       // High
    s.Bits(0, 8);
    s.Bits(51, 8);
    s.Ue(0);
    s.Ue(1);              // 4:2:0
    s.Ue(0);
    s.Ue(0);
    s.Bits(0, 1);
    s.Bits(0, 1);         // scaling lists in the PPS
    s.Ue(pp.log2_max_frame_num_minus4);
    s.Ue(pp.pic_order_cnt_type);
    // Type 0 needs the size of its counter and type 2 needs nothing more. Type 1 would need its
    // cycle, and has been refused above.
    if (pp.pic_order_cnt_type == 0)
        s.Ue(pp.log2_max_pic_order_cnt_lsb_minus4);
    s.Ue(pp.num_ref_frames);
    s.Bits(0, 1);
    s.Ue(pp.wFrameWidthInMbsMinus1);
    // The height is in frame rows or in row pairs, minus one: 68 rows are written as 67 for a
    // frame-only sequence and as 33 otherwise.
    s.Ue(frameMbsOnly ? mbRows - 1u : mbRows / 2u - 1u);
    s.Flag(frameMbsOnly);
    if (!frameMbsOnly)
        s.Flag(seq->mbaff);
    s.Flag(pp.direct_8x8_inference_flag != 0);
    // No cropping is written, so the decoded picture keeps its whole macroblocks: 68 rows stay
    // 1088 lines.
    s.Bits(0, 1);
    s.Bits(0, 1);
    s.Trailing();
    AppendNal(out, s.Bytes());

    BitWriter p;
    p.Bits(0x68, 8);      // PPS
    // The slices name their PPS by this id, so it has to be the one found in their headers.
    p.Ue(ppsId);
    p.Ue(0);
    p.Flag(pp.entropy_coding_mode_flag != 0);
    p.Flag(pp.pic_order_present_flag != 0);
    p.Ue(0);
    p.Ue(pp.num_ref_idx_l0_active_minus1);
    p.Ue(pp.num_ref_idx_l1_active_minus1);
    p.Flag(Bit(bits, kH264WeightedPred));
    p.Bits(Field(bits, kH264WeightedBipred, 2), 2);
    p.Se(pp.pic_init_qp_minus26);
    p.Se(pp.pic_init_qs_minus26);
    p.Se(pp.chroma_qp_index_offset);
    p.Flag(pp.deblocking_filter_control_present_flag != 0);
    p.Flag(Bit(bits, kH264ConstrainedIntra));
    p.Flag(pp.redundant_pic_cnt_present_flag != 0);
    // The fields from here on are an optional tail of the PPS. It is always written whole, since
    // the second chroma offset at its end can only be reached through the flags before it.
    p.Flag(transform8x8);
    p.Flag(matrices != nullptr);
    if (matrices) {
        for (unsigned l = 0; l < 6; ++l) {
            p.Bits(1, 1);
            H264ScalingList(&p, matrices->lists4x4[l], 16);
        }
        // The decoder expects the two 8x8 lists only when the transform flag was set, so sending
        // them otherwise would shift the rest.
        if (transform8x8)
            for (unsigned l = 0; l < 2; ++l) {
                p.Bits(1, 1);
                H264ScalingList(&p, matrices->lists8x8[l], 64);
            }
    }
    p.Se(pp.second_chroma_qp_index_offset);
    p.Trailing();
    AppendNal(out, p.Bytes());
    return nullptr;
}

// --- HEVC -------------------------------------------------------------------------

void DiagonalScan(unsigned n, uint8_t* positions) {
    // Fills in raster indices along the anti-diagonals. For n = 4 they begin 0, 4, 1, 8, 5, 2.
    // Past the middle, part of a diagonal lies outside the block and is skipped by the test on x.
    // Indices are bytes, so n may be at most 16.
    unsigned i = 0;
    for (unsigned d = 0; d + 1 < 2 * n; ++d)
        for (unsigned y = d < n ? d : n - 1;; --y) {   // from the left edge up and to the right
            const unsigned x = d - y;
            if (x < n)
                positions[i++] = static_cast<uint8_t>(y * n + x);
            // The loop has no condition of its own: y is unsigned and would wrap below zero, so
            // row 0 must end it here.
            if (y == 0)
                break;
        }
}

namespace {

// The type sits above the lowest bit of the first byte. The second byte gives layer 0 and temporal
// id 0, stored plus one; type 32 becomes 40 01 in hex.
void NalHeader(BitWriter* w, uint32_t type) {
    w->Bits(type << 1, 8);
    w->Bits(1, 8);
}

void ProfileTierLevel(BitWriter* w, bool main10) {
    w->Bits(0, 2);
    w->Bits(0, 1);
    w->Bits(main10 ? 2 : 1, 5);
    // The highest bit is the flag of profile 0. A Main stream sets flags 1 and 2, as a Main 10
    // decoder can play it too, while Main 10 sets only flag 2.
    w->Bits(main10 ? 0x20000000u : 0x60000000u, 32);
    w->Bits(1, 1);        // progressive source
    w->Bits(0, 1);
    w->Bits(0, 1);
    w->Bits(1, 1);        // frame only
    w->Bits(0, 32);
    w->Bits(0, 12);
    w->Bits(186, 8);      // level 6.2
}

// A negative dc means the list has no separate DC entry. Otherwise dc is sent relative to 8 and
// becomes the base for the first coefficient: a dc of 16 followed by a 16 gives 8, then 0.
void HevcScalingList(BitWriter* w, const uint8_t* raster, unsigned coefficients, const uint8_t* scan,
                     int32_t dc) {
    w->Bits(1, 1);        // explicit
    int32_t next = 8;
    if (dc >= 0) {
        w->Se(dc - 8);
        next = dc;
    }
    for (unsigned i = 0; i < coefficients; ++i) {
        const int32_t v = raster[scan[i]];
        w->Se(Delta(v, next));
        next = v;
    }
}

}  // namespace

const char* BuildHevc(const PicParamsHevc& pp, const QmatrixHevc* matrices, uint32_t ppsId,
                      std::vector<uint8_t>* out) {
    // Appends a VPS, an SPS and a PPS in that order, each referring to the one before. The VPS and
    // SPS use id 0, and the PPS takes the id given.
    const uint32_t format = pp.wFormatAndSequenceInfoFlags;
    const uint32_t tools = pp.dwCodingParamToolFlags;
    const uint32_t props = pp.dwCodingSettingPicturePropertyFlags;
    const uint32_t lumaDepth = Field(format, 3, 3), chromaDepth = Field(format, 6, 3);
    if (Field(format, 0, 2) != 1 || Bit(format, 2))
        return "chroma format is not 4:2:0";
    if (lumaDepth != chromaDepth || (lumaDepth != 0 && lumaDepth != 2))
        return "bit depth is not 8 or 10";
    if (pp.num_short_term_ref_pic_sets)
        return "short-term reference sets of the sequence (their contents are not in the parameters)";
    if (Bit(tools, 17) && pp.num_long_term_ref_pics_sps)
        return "long-term references of the sequence (their contents are not in the parameters)";
    const uint32_t minCbLog2 = pp.log2_min_luma_coding_block_size_minus3 + 3u;
    const uint32_t ctbLog2 = minCbLog2 + pp.log2_diff_max_min_luma_coding_block_size;
    const uint32_t minTbLog2 = pp.log2_min_transform_block_size_minus2 + 2u;
    const uint32_t maxTbLog2 = minTbLog2 + pp.log2_diff_max_min_transform_block_size;
    // Coding tree blocks are 16 to 64 samples and transforms at most 32. These limits also bound
    // the shifts below and keep the later differences of block sizes from wrapping.
    if (ctbLog2 < 4 || ctbLog2 > 6 || minTbLog2 >= minCbLog2 || maxTbLog2 > 5 || maxTbLog2 > ctbLog2)
        return "block sizes out of range";
    // Sizes come in units of the smallest coding block: 135 units of 8 samples are 1080 lines.
    const uint32_t width = uint32_t{pp.PicWidthInMinCbsY} << minCbLog2;
    const uint32_t height = uint32_t{pp.PicHeightInMinCbsY} << minCbLog2;
    if (!width || !height || width > 8192 || height > 8192)
        return "picture size out of range";
    // The lowest initial QP falls by 6 for each extra bit of depth, so 10-bit video may go down to
    // -38. The cast to int keeps that bound signed; in unsigned arithmetic it would be a huge
    // number.
    if (pp.sps_max_dec_pic_buffering_minus1 > 15 || Field(format, 9, 4) > 12 ||
        pp.num_ref_idx_l0_default_active_minus1 > 14 || pp.num_ref_idx_l1_default_active_minus1 > 14 ||
        pp.init_qp_minus26 < -26 - 6 * int(lumaDepth) || pp.init_qp_minus26 > 25 ||
        pp.pps_cb_qp_offset < -12 || pp.pps_cb_qp_offset > 12 || pp.pps_cr_qp_offset < -12 ||
        pp.pps_cr_qp_offset > 12 || pp.diff_cu_qp_delta_depth > ctbLog2 - minCbLog2 ||
        pp.pps_beta_offset_div2 < -6 || pp.pps_beta_offset_div2 > 6 || pp.pps_tc_offset_div2 < -6 ||
        pp.pps_tc_offset_div2 > 6 || pp.log2_parallel_merge_level_minus2 + 2u > ctbLog2 ||
        pp.max_transform_hierarchy_depth_inter > ctbLog2 - minTbLog2 ||
        pp.max_transform_hierarchy_depth_intra > ctbLog2 - minTbLog2)
        return "parameter out of range";
    const bool tiles = Bit(props, 7);
    // The limits also bound the loops in the PPS, which read at most 18 column widths and 20 row
    // heights.
    if (tiles && (pp.num_tile_columns_minus1 > 18 || pp.num_tile_rows_minus1 > 20))
        return "tile counts out of range";
    const bool scaling = Bit(tools, 0);
    // Scans the whole structure as one run of bytes. This depends on the first list being at its
    // start and on it holding nothing but byte entries without padding.
    if (scaling && matrices) {
        const uint8_t* bytes = &matrices->lists0[0][0];
        for (unsigned k = 0; k < sizeof(QmatrixHevc); ++k)
            if (!bytes[k])
                return "scaling list entry 0";
    }
    const bool main10 = lumaDepth == 2;

    BitWriter v;
    NalHeader(&v, 32);
    v.Bits(0, 4);
    v.Bits(3, 2);
    v.Bits(0, 6);
    v.Bits(0, 3);
    v.Bits(1, 1);
    v.Bits(0xFFFF, 16);
    ProfileTierLevel(&v, main10);
    v.Bits(0, 1);
    v.Ue(pp.sps_max_dec_pic_buffering_minus1);
    v.Ue(0);
    v.Ue(0);
    v.Bits(0, 6);
    v.Ue(0);
    v.Bits(0, 1);
    v.Bits(0, 1);
    v.Trailing();
    AppendNal(out, v.Bytes());

    BitWriter s;
    NalHeader(&s, 33);
    s.Bits(0, 4);
    s.Bits(0, 3);
    s.Bits(1, 1);
    ProfileTierLevel(&s, main10);
    s.Ue(0);
    s.Ue(1);
    s.Ue(width);
    s.Ue(height);
    s.Bits(0, 1);
    s.Ue(lumaDepth);
    s.Ue(chromaDepth);
    s.Ue(Field(format, 9, 4));
    s.Bits(0, 1);
    s.Ue(pp.sps_max_dec_pic_buffering_minus1);
    s.Ue(0);
    s.Ue(0);
    s.Ue(pp.log2_min_luma_coding_block_size_minus3);
    s.Ue(pp.log2_diff_max_min_luma_coding_block_size);
    s.Ue(pp.log2_min_transform_block_size_minus2);
    s.Ue(pp.log2_diff_max_min_transform_block_size);
    s.Ue(pp.max_transform_hierarchy_depth_inter);
    s.Ue(pp.max_transform_hierarchy_depth_intra);
    s.Flag(scaling);
    // With scaling on but no matrices given, the presence flag is zero and the decoder uses the
    // default lists of the standard. Given lists are in raster order and are sent along the
    // diagonals.
    if (scaling) {
        s.Flag(matrices != nullptr);
        if (matrices) {
            uint8_t scan4[16], scan8[64];
            DiagonalScan(4, scan4);
            DiagonalScan(8, scan8);
            for (unsigned m = 0; m < 6; ++m)
                HevcScalingList(&s, matrices->lists0[m], 16, scan4, -1);
            for (unsigned m = 0; m < 6; ++m)
                HevcScalingList(&s, matrices->lists1[m], 64, scan8, -1);
            // Lists for 16x16 and 32x32 blocks still have 64 entries, which the decoder enlarges,
            // plus a separate DC value. For 32x32 there are only two lists, one intra and one
            // inter.
            for (unsigned m = 0; m < 6; ++m)
                HevcScalingList(&s, matrices->lists2[m], 64, scan8, matrices->dc16[m]);
            for (unsigned m = 0; m < 2; ++m)
                HevcScalingList(&s, matrices->lists3[m], 64, scan8, matrices->dc32[m]);
        }
    }
    s.Flag(Bit(tools, 1));
    s.Flag(Bit(tools, 2));
    const bool pcm = Bit(tools, 3);
    s.Flag(pcm);
    // The PCM depths and block sizes exist in the syntax only when PCM is on, so they must be left
    // out together.
    if (pcm) {
        s.Bits(Field(tools, 4, 4), 4);
        s.Bits(Field(tools, 8, 4), 4);
        s.Ue(Field(tools, 12, 2));
        s.Ue(Field(tools, 14, 2));
        s.Flag(Bit(tools, 16));
    }
    // Both reference set counts are written as zero, which is true because sequences with any were
    // refused at the top.
    s.Ue(0);
    s.Flag(Bit(tools, 17));
    if (Bit(tools, 17))
        s.Ue(0);
    s.Flag(Bit(tools, 18));
    s.Flag(Bit(tools, 19));
    s.Bits(0, 1);
    s.Bits(0, 1);
    s.Trailing();
    AppendNal(out, s.Bytes());

    BitWriter p;
    NalHeader(&p, 34);
    p.Ue(ppsId);
    p.Ue(0);
    // This flag and the next two fields change which bits a slice header contains, so a wrong
    // value would make the decoder misread each slice.
    p.Flag(Bit(tools, 20));
    p.Flag(Bit(tools, 21));
    p.Bits(Field(tools, 22, 3), 3);
    p.Flag(Bit(tools, 25));
    p.Flag(Bit(tools, 26));
    p.Ue(pp.num_ref_idx_l0_default_active_minus1);
    p.Ue(pp.num_ref_idx_l1_default_active_minus1);
    p.Se(pp.init_qp_minus26);
    p.Flag(Bit(props, 0));
    p.Flag(Bit(props, 1));
    p.Flag(Bit(props, 2));
    // The depth is present only when QP deltas are enabled by the flag just written.
    if (Bit(props, 2))
        p.Ue(pp.diff_cu_qp_delta_depth);
    p.Se(pp.pps_cb_qp_offset);
    p.Se(pp.pps_cr_qp_offset);
    p.Flag(Bit(props, 3));
    p.Flag(Bit(props, 4));
    p.Flag(Bit(props, 5));
    p.Flag(Bit(props, 6));
    p.Flag(tiles);
    p.Flag(Bit(props, 8));
    if (tiles) {
        p.Ue(pp.num_tile_columns_minus1);
        p.Ue(pp.num_tile_rows_minus1);
        p.Flag(Bit(props, 9));
        // Explicit sizes are sent for all but the last column and row, which the decoder works out
        // from the picture size. Uniform spacing sends none.
        if (!Bit(props, 9)) {
            for (unsigned i = 0; i < pp.num_tile_columns_minus1; ++i)
                p.Ue(pp.column_width_minus1[i]);
            for (unsigned i = 0; i < pp.num_tile_rows_minus1; ++i)
                p.Ue(pp.row_height_minus1[i]);
        }
        p.Flag(Bit(props, 10));
    }
    p.Flag(Bit(props, 11));
    // The control block is always announced, so the override and disable flags are always explicit
    // and the offsets follow only when the filter is on.
    p.Bits(1, 1);         // deblocking control present
    p.Flag(Bit(props, 12));
    p.Flag(Bit(props, 13));
    if (!Bit(props, 13)) {
        p.Se(pp.pps_beta_offset_div2);
        p.Se(pp.pps_tc_offset_div2);
    }
    // No scaling lists go into the PPS; those in the SPS apply.
    p.Bits(0, 1);
    p.Flag(Bit(props, 14));
    p.Ue(pp.log2_parallel_merge_level_minus2);
    p.Flag(Bit(props, 15));
    p.Bits(0, 1);
    p.Trailing();
    AppendNal(out, p.Bytes());
    return nullptr;
}

}  // namespace codec
}  // namespace qvemu
