// H.264 pictures: VdpPictureInfoH264 to DXVA_PicParams_H264, the scaling
// lists in zig-zag order and one short slice entry per start code.
#include <cstring>

#include "Korvel/Server/vpm/video/tiv2_decode_codecs.h"
#include "vog_log.h"
#include "vog_vdpau_decoder.h"

// Raster index at each zig-zag position: position 2 is 4, the first entry of the second row. The
// scan indexes the source, so lists go from raster to zig-zag order.
const uint8_t ZZ_SCAN[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t ZZ_SCAN8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

constexpr uint32_t kSlices = 64;
constexpr uint32_t kSliceEntry = sizeof(DXVA_Slice_H264_Short);

inline uint16_t bit(uint32_t v, uint32_t at) { return uint16_t((v & 1u) << at); }

// The prefix 00 00 01 must be the first three bytes. A buffer holding just those three still opens
// a slice, whose data then comes in the next buffers.
bool starts_with_start_code(const VdpBitstreamBuffer& b)
{
    const uint8_t* p = static_cast<const uint8_t*>(b.bitstream);
    return p && b.bitstream_bytes >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

}  // namespace

int vog_vdpau_decoder_h264::initialize_decoder_internal()
{
    // Set before a picture can open the device, since create_decode_device passes this count on.
    render_target_count = render_target_count_for_size();
    if (make_buffers(kSlices * kSliceEntry, sizeof(DXVA_PicParams_H264),
                               sizeof(DXVA_Qmatrix_H264)))
        return -1;
    return 0;
}

// Fills the parameters, references, scaling lists, slice entries and bitstream for a picture;
// decode_execute submits them separately. begin_picture must pass before info is read, as it
// rejects a null picture_info.
int vog_vdpau_decoder_h264::render_picture(VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg)
{
    const VdpPictureInfoH264* info = static_cast<const VdpPictureInfoH264*>(arg->picture_info);
    if (begin_picture(arg))
        return -1;
    // Field and MBAFF pictures need a height in multiples of 32 lines: 1080 becomes 1088, and 1088
    // stays. This runs before open_decode_device because a changed height destroys the device, and
    // before the parameters because they use the new height.
    if (info->mb_adaptive_frame_field_flag || info->field_pic_flag) {
        VOG_VDPAU_DECODER_CHECK_DECODE_RESOURCE_ARG check{
            arg->target, VDP_CHROMA_TYPE_420, width, ((height & ~1u) + 30u) & ~31u, 16};
        if (int r = check_decode_resource(&check)) {
            VOG_LOG_ERROR("check_decode_resource failed!");
            return r;
        }
    }
    if (open_decode_device(&DXVADDI_ModeH264_E))
        return -1;
    DXVA_PicParams_H264* pp = reinterpret_cast<DXVA_PicParams_H264*>(picture_params);
    std::memset(pp, 0, sizeof *pp);
    // Rounds up to whole macroblocks: width 1920 gives 119, and height 1080 gives 68 macroblocks,
    // stored as 67.
    pp->wFrameWidthInMbsMinus1 = uint16_t((width + 15u) / 16u - 1u);
    pp->wFrameHeightInMbsMinus1 = uint16_t((height + 15u) / 16u - 1u);
    // Bit 7 marks a bottom field; the index below it is 0, the slot bind_target uses.
    pp->CurrPic = uint8_t((info->bottom_field_flag & 1u) << 7);
    pp->num_ref_frames = info->num_ref_frames;
    // MBAFF is dropped for field pictures, where the sequence flag may still be set. A picture
    // with num_ref_frames 0 is marked intra.
    pp->wBitFields = bit(info->field_pic_flag, DXVA_H264_FIELD_PIC) |
                     bit(info->mb_adaptive_frame_field_flag && !info->field_pic_flag, DXVA_H264_MBAFF) |
                     uint16_t(1u << DXVA_H264_CHROMA_FORMAT) |
                     bit(info->is_reference, DXVA_H264_REF_PIC) |
                     bit(info->constrained_intra_pred_flag, DXVA_H264_CONSTRAINED_INTRA) |
                     bit(info->weighted_pred_flag, DXVA_H264_WEIGHTED_PRED) |
                     uint16_t((info->weighted_bipred_idc & 3u) << DXVA_H264_WEIGHTED_BIPRED) |
                     bit(1, DXVA_H264_MBS_CONSECUTIVE) |
                     bit(info->frame_mbs_only_flag, DXVA_H264_FRAME_MBS_ONLY) |
                     bit(info->transform_8x8_mode_flag, DXVA_H264_TRANSFORM_8X8) |
                     bit(1, DXVA_H264_MIN_BIPRED_8X8) |
                     bit(info->num_ref_frames == 0, DXVA_H264_INTRA_PIC);
    pp->CurrFieldOrderCnt[0] = info->field_order_cnt[0];
    pp->CurrFieldOrderCnt[1] = info->field_order_cnt[1];
    pp->chroma_qp_index_offset = info->chroma_qp_index_offset;
    pp->second_chroma_qp_index_offset = info->second_chroma_qp_index_offset;
    pp->ContinuationFlag = 1;
    pp->pic_init_qp_minus26 = info->pic_init_qp_minus26;
    pp->num_ref_idx_l0_active_minus1 = info->num_ref_idx_l0_active_minus1;
    pp->num_ref_idx_l1_active_minus1 = info->num_ref_idx_l1_active_minus1;
    pp->frame_num = info->frame_num;
    pp->log2_max_frame_num_minus4 = info->log2_max_frame_num_minus4;
    pp->pic_order_cnt_type = info->pic_order_cnt_type;
    pp->log2_max_pic_order_cnt_lsb_minus4 = info->log2_max_pic_order_cnt_lsb_minus4;
    pp->delta_pic_order_always_zero_flag = info->delta_pic_order_always_zero_flag;
    pp->direct_8x8_inference_flag = info->direct_8x8_inference_flag;
    pp->entropy_coding_mode_flag = info->entropy_coding_mode_flag;
    pp->pic_order_present_flag = info->pic_order_present_flag;
    pp->deblocking_filter_control_present_flag = info->deblocking_filter_control_present_flag;
    pp->redundant_pic_cnt_present_flag = info->redundant_pic_cnt_present_flag;

    const bool top_field = info->field_pic_flag && !info->bottom_field_flag;
    if (bind_target(arg->target, top_field))
        return -1;
    // List position i is also the slot the surface is bound to, so holes stay as 0xFF and are not
    // closed up.
    for (uint32_t i = 0; i < 16; ++i) {
        const VdpReferenceFrameH264& r = info->referenceFrames[i];
        if (r.surface == VDP_INVALID_HANDLE) {
            pp->RefFrameList[i] = 0xFF;
            continue;
        }
        if (set_render_target(r.surface, i, SET_RT_REFERENCE, false)) {
            VOG_LOG_ERROR("set_render_target failed!");
            return -1;
        }
        pp->RefFrameList[i] = uint8_t((r.is_long_term & 1u) << 7);
        pp->FieldOrderCntList[i][0] = r.field_order_cnt[0];
        pp->FieldOrderCntList[i][1] = r.field_order_cnt[1];
        pp->FrameNumList[i] = r.frame_idx;
        // Two bits per reference, top then bottom: reference 3 with its bottom field alone in use
        // sets bit 7, 0x80.
        pp->UsedForReferenceFlags |= (r.top_is_reference ? 1u : 0u) << (2 * i) |
                                     (r.bottom_is_reference ? 1u : 0u) << (2 * i + 1);
    }
    DXVA_Qmatrix_H264* qm = reinterpret_cast<DXVA_Qmatrix_H264*>(matrix);
    for (uint32_t l = 0; l < 6; ++l)
        for (uint32_t k = 0; k < 16; ++k)
            qm->bScalingLists4x4[l][k] = info->scaling_lists_4x4[l][ZZ_SCAN[k]];
    for (uint32_t l = 0; l < 2; ++l)
        for (uint32_t k = 0; k < 64; ++k)
            qm->bScalingLists8x8[l][k] = info->scaling_lists_8x8[l][ZZ_SCAN8[k]];

    // Slices: each buffer that begins with a start code begins one, padded
    // to 128 bytes; buffers before the first one are dropped.
    DXVA_Slice_H264_Short* slices = reinterpret_cast<DXVA_Slice_H264_Short*>(slice_control);
    vog_bitstream_writer out(this);
    uint32_t n = 0;
    bool started = false;
    for (uint32_t b = 0; b < arg->bitstream_buffer_count; ++b) {
        const VdpBitstreamBuffer& in = arg->bitstream_buffers[b];
        if (!in.bitstream && in.bitstream_bytes) {
            VOG_LOG_ERROR("input invalid!");
            return -1;
        }
        const bool start = starts_with_start_code(in);
        if (!start && !started)
            continue;
        // Stops before the entry past the end of slice_control, which has room for 64; more
        // buffers of the last slice are still accepted.
        if (start && n == kSlices) {
            VOG_LOG_ERROR("slice count(%d) exceed max slice count limitation (%d)", int(n + 1),
                          int(kSlices));
            return -1;
        }
        // The extra room covers the zeros that may close the previous slice ahead of this buffer's
        // bytes.
        if (out.reserve(in.bitstream_bytes + VOG_BITS_PADDING))
            return -1;
        if (start) {
            if (n > 0) {
                // The length is taken before padding: a first slice of 300 bytes records 300, the
                // zeros run to 384, and the next slice starts at 384.
                slices[n - 1].SliceBytesInBuffer = out.size() - slices[n - 1].BSNALunitDataLocation;
                out.pad(VOG_BITS_PADDING);
            }
            // The start code belongs to the slice, since the location is read before the bytes are
            // put.
            slices[n] = DXVA_Slice_H264_Short{out.size(), 0, 0};
            ++n;
            started = true;
        }
        out.put(in.bitstream, in.bitstream_bytes);
    }
    if (n == 0) {
        VOG_LOG_ERROR("no slice data. invalid bitstream!");
        return -1;
    }
    slices[n - 1].SliceBytesInBuffer = out.size() - slices[n - 1].BSNALunitDataLocation;
    // The last slice has no successor to pad it, so its room is reserved and filled here; the
    // padding counts in the bitstream size but not in the slice length.
    if (out.reserve(VOG_BITS_PADDING))
        return -1;
    out.pad(VOG_BITS_PADDING);
    return finish_picture(out, kSliceEntry * n);
}
