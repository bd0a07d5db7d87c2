// HEVC pictures: VdpPictureInfoHEVC to this system's HEVC picture parameters,
// the scaling lists in raster order and one short slice entry per start code.
#include <cstring>

#include "Korvel/Server/vpm/video/tiv2_decode_codecs.h"
#include "vog_log.h"
#include "vog_vdpau_decoder.h"

// Raster index at each position of the up-right diagonal scan: position 1 is 4, position 2 is 1.
// Here the scan indexes the destination, so lists arrive in scan order and are stored in raster
// order.
const uint8_t INV_DIAGONAL_4X4[16] = {0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15};
const uint8_t INV_DIAGONAL_8X8[64] = {
    0,  8,  1,  16, 9,  2,  24, 17, 10, 3,  32, 25, 18, 11, 4,  40,
    33, 26, 19, 12, 5,  48, 41, 34, 27, 20, 13, 6,  56, 49, 42, 35,
    28, 21, 14, 7,  57, 50, 43, 36, 29, 22, 15, 58, 51, 44, 37, 30,
    23, 59, 52, 45, 38, 31, 60, 53, 46, 39, 61, 54, 47, 62, 55, 63};

namespace {

constexpr uint32_t kSlices = 64;
constexpr uint32_t kSliceEntry = sizeof(DXVA_Slice_HEVC_Short);
// Smaller than the 24 entries that three full sets of 8 could bring, so the total is checked on
// its own.
constexpr uint32_t kRefSlots = 15;
constexpr uint32_t kSetMax = 8;       // entries of each VDPAU reference set
constexpr uint32_t kRefPics = 16;
// Given as the chroma type for pictures above 8 bits, so a surface set up for 8 bits no longer
// matches and is updated.
constexpr uint32_t kChromaP010 = 0xF0000000u;

// 32 bits wide, as the flag words below go past bit 15.
inline uint32_t b(uint32_t v, uint32_t at) { return (v & 1u) << at; }

uint16_t ceil_div(uint32_t v, uint32_t d) { return uint16_t((v + d - 1u) / d); }

}  // namespace

int vog_vdpau_decoder_hevc::initialize_decoder_internal()
{
    render_target_count = render_target_count_for_size();
    if (make_buffers(kSlices * kSliceEntry, sizeof(VOG_PicParams_HEVC),
                               sizeof(DXVA_Qmatrix_HEVC)))
        return -1;
    return 0;
}

// Turns a picture's info into parameters, bound references, scaling lists, slice entries and
// bitstream, ready for decode_execute. A failure on the way returns at once, with the slots bound
// so far left bound.
int vog_vdpau_decoder_hevc::render_picture(VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg)
{
    const VdpPictureInfoHEVC* info = static_cast<const VdpPictureInfoHEVC*>(arg->picture_info);
    if (begin_picture(arg))
        return -1;
    // The Main10 mode serves 8-bit streams too; the depth reaches the device through the format
    // flags and the surface.
    if (open_decode_device(&DXVA_ModeHEVC_VLD_Main10))
        return -1;
    VOG_PicParams_HEVC* pp = reinterpret_cast<VOG_PicParams_HEVC*>(picture_params);
    std::memset(pp, 0, sizeof *pp);
    // 0xFF stands for no picture here, since 0 is a valid slot. The fills must follow the clear
    // above, which would wipe them.
    std::memset(pp->RefPicList, 0xFF, sizeof pp->RefPicList);
    pp->ReservedRef = 0xFF;
    std::memset(pp->RefPicSetStCurrBefore, 0xFF, sizeof pp->RefPicSetStCurrBefore);
    std::memset(pp->RefPicSetStCurrAfter, 0xFF, sizeof pp->RefPicSetStCurrAfter);
    std::memset(pp->RefPicSetLtCurr, 0xFF, sizeof pp->RefPicSetLtCurr);

    // The size is the decoder's own, so this cannot destroy the device just opened; it can still
    // replace the surface's resource, which is why the target is bound afterwards. Alignment 1
    // asks for an exact size.
    VOG_VDPAU_DECODER_CHECK_DECODE_RESOURCE_ARG check{
        arg->target, info->bit_depth_luma_minus8 ? kChromaP010 : uint32_t(VDP_CHROMA_TYPE_420),
        width, height, 1};
    if (int r = check_decode_resource(&check)) {
        VOG_LOG_ERROR("check_decode_resource failed!");
        return r;
    }
    if (bind_target(arg->target, false))
        return -1;
    // The three reference sets: each at most 8 entries (the size of VDPAU's
    // arrays), each naming one of the 16 pictures, 15 slots in all.
    if (info->NumPocStCurrBefore > kSetMax) {
        VOG_LOG_ERROR("NumPocStCurrBefore (%d) is too bigger than limitation (%d)!",
                      int(info->NumPocStCurrBefore), int(kSetMax));
        return -1;
    }
    if (info->NumPocStCurrAfter > kSetMax) {
        VOG_LOG_ERROR("NumPocStCurrAfter  (%d) is too bigger than limitation (%d)!",
                      int(info->NumPocStCurrAfter), int(kSetMax));
        return -1;
    }
    if (info->NumPocLtCurr > kSetMax) {
        VOG_LOG_ERROR("NumPocLtCurr       (%d) is too bigger than limitation (%d)!",
                      int(info->NumPocLtCurr), int(kSetMax));
        return -1;
    }
    // flag goes into RefPicList, 0x80 for long-term pictures. skip_empty holds for the first set
    // alone: there missing pictures are left out and the list closes up.
    struct Set {
        uint32_t count;
        const uint8_t* in;
        uint8_t* out;
        uint8_t flag;
        bool skip_empty;
    } sets[3] = {
        {info->NumPocStCurrBefore, info->RefPicSetStCurrBefore, pp->RefPicSetStCurrBefore, 0, true},
        {info->NumPocStCurrAfter, info->RefPicSetStCurrAfter, pp->RefPicSetStCurrAfter, 0, false},
        {info->NumPocLtCurr, info->RefPicSetLtCurr, pp->RefPicSetLtCurr, 0x80, false},
    };
    // Slots run on across the three sets. Before {3, 5} and After {3} take slots 0, 1 and 2, so
    // picture 3 is bound twice, to slots 0 and 2.
    uint32_t s = 0;
    for (const Set& set : sets) {
        uint32_t listed = 0;
        for (uint32_t i = 0; i < set.count; ++i) {
            const uint32_t r = set.in[i];
            if (r >= kRefPics) {
                VOG_LOG_ERROR("reference picture index (%d) beyond %d!", int(r), int(kRefPics));
                return -1;
            }
            if (s >= kRefSlots) {
                VOG_LOG_ERROR("reference slots exceed the limitation (%d)!", int(kRefSlots));
                return -1;
            }
            pp->PicOrderCntValList[s] = info->PicOrderCntVal[r];
            // An empty entry in the Before set still uses up a slot and stores its order count.
            // With three entries and the middle one empty, slots 0, 1 and 2 are taken,
            // RefPicList[1] stays 0xFF and the set's list reads 0, 2.
            const bool empty = info->RefPics[r] == VDP_INVALID_HANDLE;
            if (!(empty && set.skip_empty)) {
                if (set_render_target(info->RefPics[r], s, SET_RT_REFERENCE, false)) {
                    VOG_LOG_ERROR("set_render_target failed!");
                    return -1;
                }
                pp->RefPicList[s] = set.flag;
                set.out[set.skip_empty ? listed : i] = uint8_t(s);
                ++listed;
            }
            ++s;
        }
    }

    // A coded value of 0 means blocks of 8 samples: 1920 x 1080 gives 240 x 135. The mask keeps
    // the shift below 32, beyond which it is undefined.
    const uint32_t min_cb = 1u << ((info->log2_min_luma_coding_block_size_minus3 + 3u) & 31u);
    pp->PicWidthInMinCbsY = ceil_div(info->pic_width_in_luma_samples, min_cb);
    pp->PicHeightInMinCbsY = ceil_div(info->pic_height_in_luma_samples, min_cb);
    // Fields from bit 0: chroma format 2 bits, plane flag 1, depths 3 each, order count length 4,
    // then RAP at bit 14. 4:2:0 at 10 bits with log2_max_pic_order_cnt_lsb_minus4 of 4 and no RAP
    // gives 1 + 0x10 + 0x80 + 0x800 = 0x891.
    pp->wFormatAndSequenceInfoFlags = uint16_t(
        (info->chroma_format_idc & 3u) | b(info->separate_colour_plane_flag, 2) |
        (info->bit_depth_luma_minus8 & 7u) << 3 | (info->bit_depth_chroma_minus8 & 7u) << 6 |
        (info->log2_max_pic_order_cnt_lsb_minus4 & 15u) << 9 | b(info->RAPPicFlag, 14));
    pp->CurrPic = 0;
    pp->sps_max_dec_pic_buffering_minus1 = info->sps_max_dec_pic_buffering_minus1;
    pp->log2_min_luma_coding_block_size_minus3 = info->log2_min_luma_coding_block_size_minus3;
    pp->log2_diff_max_min_luma_coding_block_size = info->log2_diff_max_min_luma_coding_block_size;
    pp->log2_min_transform_block_size_minus2 = info->log2_min_transform_block_size_minus2;
    pp->log2_diff_max_min_transform_block_size = info->log2_diff_max_min_transform_block_size;
    pp->max_transform_hierarchy_depth_inter = info->max_transform_hierarchy_depth_inter;
    pp->max_transform_hierarchy_depth_intra = info->max_transform_hierarchy_depth_intra;
    pp->ucNumDeltaPocsOfRefRpsIdx = uint8_t(info->NumDeltaPocsOfRefRpsIdx);
    pp->num_short_term_ref_pic_sets = info->num_short_term_ref_pic_sets;
    pp->num_long_term_ref_pics_sps = info->num_long_term_ref_pics_sps;
    pp->num_ref_idx_l0_default_active_minus1 = info->num_ref_idx_l0_default_active_minus1;
    pp->num_ref_idx_l1_default_active_minus1 = info->num_ref_idx_l1_default_active_minus1;
    pp->init_qp_minus26 = info->init_qp_minus26;
    uint32_t tools = b(info->scaling_list_enabled_flag, 0) | b(info->amp_enabled_flag, 1) |
                     b(info->sample_adaptive_offset_enabled_flag, 2);
    // Without PCM its flag in bit 3 stays clear and the size fields take fixed values, 7, 7 and 2,
    // together 0x8770, whatever the picture info holds.
    if (info->pcm_enabled_flag)
        tools |= 1u << 3 | (info->pcm_sample_bit_depth_luma_minus1 & 15u) << 4 |
                 (info->pcm_sample_bit_depth_chroma_minus1 & 15u) << 8 |
                 (info->log2_min_pcm_luma_coding_block_size_minus3 & 3u) << 12 |
                 (info->log2_diff_max_min_pcm_luma_coding_block_size & 3u) << 14 |
                 b(info->pcm_loop_filter_disabled_flag, 16);
    else
        tools |= 7u << 4 | 7u << 8 | 2u << 14;
    tools |= b(info->long_term_ref_pics_present_flag, 17) | b(info->sps_temporal_mvp_enabled_flag, 18) |
             b(info->strong_intra_smoothing_enabled_flag, 19) |
             b(info->dependent_slice_segments_enabled_flag, 20) | b(info->output_flag_present_flag, 21) |
             (info->num_extra_slice_header_bits & 7u) << 22 | b(info->sign_data_hiding_enabled_flag, 25) |
             b(info->cabac_init_present_flag, 26);
    pp->dwCodingParamToolFlags = tools;
    // With tiles off, bit 10 is set without looking at the stream's flag. RAPPicFlag goes to bits
    // 16 and 18, so an IDR picture with both flags set has 0x70000 here.
    pp->dwCodingSettingPicturePropertyFlags =
        b(info->constrained_intra_pred_flag, 0) | b(info->transform_skip_enabled_flag, 1) |
        b(info->cu_qp_delta_enabled_flag, 2) | b(info->pps_slice_chroma_qp_offsets_present_flag, 3) |
        b(info->weighted_pred_flag, 4) | b(info->weighted_bipred_flag, 5) |
        b(info->transquant_bypass_enabled_flag, 6) | b(info->tiles_enabled_flag, 7) |
        b(info->entropy_coding_sync_enabled_flag, 8) | b(info->uniform_spacing_flag, 9) |
        b(info->tiles_enabled_flag ? info->loop_filter_across_tiles_enabled_flag : 1u, 10) |
        b(info->pps_loop_filter_across_slices_enabled_flag, 11) |
        b(info->deblocking_filter_override_enabled_flag, 12) |
        b(info->pps_deblocking_filter_disabled_flag, 13) | b(info->lists_modification_present_flag, 14) |
        b(info->slice_segment_header_extension_present_flag, 15) | b(info->RAPPicFlag, 16) |
        b(info->IDRPicFlag, 17) | b(info->RAPPicFlag, 18);
    pp->pps_cb_qp_offset = info->pps_cb_qp_offset;
    pp->pps_cr_qp_offset = info->pps_cr_qp_offset;
    pp->num_tile_columns_minus1 = info->num_tile_columns_minus1;
    pp->num_tile_rows_minus1 = info->num_tile_rows_minus1;
    // The byte count is that of the destination, so both arrays must have the same element type
    // and the source must be no shorter.
    std::memcpy(pp->column_width_minus1, info->column_width_minus1, sizeof pp->column_width_minus1);
    std::memcpy(pp->row_height_minus1, info->row_height_minus1, sizeof pp->row_height_minus1);
    pp->diff_cu_qp_delta_depth = info->diff_cu_qp_delta_depth;
    pp->pps_beta_offset_div2 = info->pps_beta_offset_div2;
    pp->pps_tc_offset_div2 = info->pps_tc_offset_div2;
    pp->log2_parallel_merge_level_minus2 = info->log2_parallel_merge_level_minus2;
    pp->CurrPicOrderCntVal = info->CurrPicOrderCntVal;

    DXVA_Qmatrix_HEVC* qm = reinterpret_cast<DXVA_Qmatrix_HEVC*>(matrix);
    // matrix keeps its content between pictures, so both branches write it.
    if (info->scaling_list_enabled_flag) {
        for (uint32_t m = 0; m < 6; ++m) {
            for (uint32_t k = 0; k < 16; ++k)
                qm->ucScalingLists0[m][INV_DIAGONAL_4X4[k]] = info->ScalingList4x4[m][k];
            for (uint32_t k = 0; k < 64; ++k) {
                qm->ucScalingLists1[m][INV_DIAGONAL_8X8[k]] = info->ScalingList8x8[m][k];
                qm->ucScalingLists2[m][INV_DIAGONAL_8X8[k]] = info->ScalingList16x16[m][k];
            }
        }
        // The 32x32 size has two lists, not six, and likewise two DC values below.
        for (uint32_t m = 0; m < 2; ++m)
            for (uint32_t k = 0; k < 64; ++k)
                qm->ucScalingLists3[m][INV_DIAGONAL_8X8[k]] = info->ScalingList32x32[m][k];
        std::memcpy(qm->ucScalingListDCCoefSizeID2, info->ScalingListDCCoeff16x16, 6);
        std::memcpy(qm->ucScalingListDCCoefSizeID3, info->ScalingListDCCoeff32x32, 2);
    } else {
        // Fills lists and DC values alike with 16, the flat factor that leaves coefficients
        // unweighted.
        std::memset(qm, 16, sizeof *qm);
    }

    // Slices: as H.264, without padding.
    DXVA_Slice_HEVC_Short* slices = reinterpret_cast<DXVA_Slice_HEVC_Short*>(slice_control);
    vog_bitstream_writer out(this);
    uint32_t n = 0;
    for (uint32_t i = 0; i < arg->bitstream_buffer_count; ++i) {
        const VdpBitstreamBuffer& in = arg->bitstream_buffers[i];
        if (!in.bitstream && in.bitstream_bytes) {
            VOG_LOG_ERROR("input invalid!");
            return -1;
        }
        const uint8_t* p = static_cast<const uint8_t*>(in.bitstream);
        // The length test comes first, so an empty buffer with a null pointer is not read.
        const bool start = in.bitstream_bytes >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
        if (!start && n == 0)
            continue;
        if (start && n == kSlices) {
            VOG_LOG_ERROR("slice count(%d) exceed max slice count limitation (%d)", int(n + 1),
                          int(kSlices));
            return -1;
        }
        if (out.reserve(in.bitstream_bytes))
            return -1;
        if (start) {
            if (n > 0)
                slices[n - 1].SliceBytesInBuffer = out.size() - slices[n - 1].BSNALunitDataLocation;
            // The location is read before the bytes go in. Slices of 300 and 200 bytes get
            // locations 0 and 300 and lengths 300 and 200.
            slices[n++] = DXVA_Slice_HEVC_Short{out.size(), 0, 0};
        }
        out.put(p, in.bitstream_bytes);
    }
    if (n == 0) {
        VOG_LOG_ERROR("no slice data. invalid bitstream!");
        return -1;
    }
    // The loop closes a slice when the next one starts, so the last one is closed here.
    slices[n - 1].SliceBytesInBuffer = out.size() - slices[n - 1].BSNALunitDataLocation;
    // The slice entry in the list gets the bytes of the n entries in use, not the room for 64.
    return finish_picture(out, kSliceEntry * n);
}
