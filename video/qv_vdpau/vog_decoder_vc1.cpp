// VC-1 pictures: VdpPictureInfoVC1 to DXVA_PictureParameters with the VC-1
// meanings, one slice entry for the whole picture, the bitstream padded to
// 128 bytes (advanced profile: behind a frame start code).
#include <cstring>

#include "Korvel/Server/vpm/video/tiv2_decode_codecs.h"
#include "vog_log.h"
#include "vog_vdpau_decoder.h"

namespace {

constexpr uint32_t kSliceEntry = sizeof(DXVA_SliceInfo);
constexpr uint32_t kAdvanced = VDP_DECODER_PROFILE_VC1_ADVANCED;
const uint8_t kFrameStart[4] = {0x00, 0x00, 0x01, 0x0D};

// Moves one flag to its bit position; bits of v above the lowest are dropped, so a stray value
// cannot spill into the neighbouring fields.
inline uint8_t f(uint32_t v, uint32_t at) { return uint8_t((v & 1u) << at); }

}  // namespace

int vog_vdpau_decoder_vc1::initialize_decoder_internal()
{
    render_target_count = VOG_RT_LARGE;
    // One slice entry is enough because render_picture refuses pictures with more slices, and no
    // matrix buffer is asked for.
    if (make_buffers(kSliceEntry, sizeof(DXVA_PictureParameters), 0))
        return -1;
    return 0;
}

int vog_vdpau_decoder_vc1::render_picture(VOG_VDPAU_DECODER_RENDER_PICTURE_ARG* arg)
{
    const VdpPictureInfoVC1* info = static_cast<const VdpPictureInfoVC1*>(arg->picture_info);
    if (begin_picture(arg))
        return -1;
    if (open_decode_device(&DXVADDI_ModeVC1_D))
        return -1;
    DXVA_PictureParameters* pp = reinterpret_cast<DXVA_PictureParameters*>(picture_params);
    std::memset(pp, 0, sizeof *pp);
    if (bind_target(arg->target, false))
        return -1;
    if (bind_references(info->forward_reference, info->backward_reference, pp))
        return -1;
    const bool advanced = profile == kAdvanced;
    // The advanced profile stores pixels minus one, the others macroblocks minus one. For 1920 by
    // 1080 that is 1919 and 1079 against 119 and 67.
    pp->wPicWidthInMBminus1 = uint16_t(advanced ? width - 1u : (width + 15u) / 16u - 1u);
    pp->wPicHeightInMBminus1 = uint16_t(advanced ? height - 1u : (height + 15u) / 16u - 1u);
    pp->bMacroblockWidthMinus1 = 15;
    pp->bMacroblockHeightMinus1 = 15;
    pp->bBlockWidthMinus1 = 7;
    pp->bBlockHeightMinus1 = 7;
    pp->bBPPminus1 = 7;
    pp->bPicStructure = 3;
    // Types other than 0 and 3 leave both flags at 0.
    pp->bPicIntra = info->picture_type == 0;
    pp->bPicBackwardPrediction = info->picture_type == 3;
    pp->bBidirectionalAveragingMode = advanced ? 0x08 : profile == VDP_DECODER_PROFILE_VC1_MAIN ? 0x84 : 0x80;
    pp->bChromaFormat = 1;
    // With loopfilter 1, dquant 2 and vstransform 1 and the rest 0, this gives 32 | 4 | 1 = 0x25.
    pp->bPicSpatialResid8 = uint8_t(f(info->panscan_flag, 7) | f(info->refdist_flag, 6) |
                                    f(info->loopfilter, 5) | f(info->fastuvmc, 4) |
                                    f(info->extended_mv, 3) | (info->dquant & 3u) << 1 |
                                    f(info->vstransform, 0));
    pp->bPicOverflowBlocks = uint8_t((info->quantizer & 3u) << 6 | f(info->multires, 5) |
                                     f(info->syncmarker, 4) | f(info->rangered, 3) | (info->maxbframes & 7u));
    pp->bPicExtrapolation = info->interlace ? 2 : 1;
    // Overlap changes bit 6 alone; the low bits are the same in both cases.
    pp->bPicDeblocked = info->overlap ? 0x42 : 0x02;
    pp->bPicDeblockConfined = uint8_t(f(info->postprocflag, 7) | f(info->pulldown, 6) |
                                      f(info->interlace, 5) | f(info->tfcntrflag, 4) |
                                      f(info->finterpflag, 3) | 1u << 2 | f(info->psf, 1) |
                                      f(info->extended_dmv, 0));
    pp->bPicOBMC = uint8_t(f(info->range_mapy_flag, 7) | (info->range_mapy & 7u) << 4 |
                           f(info->range_mapuv_flag, 3) | (info->range_mapuv & 7u));
    if (info->slice_count != 1) {
        VOG_LOG_ERROR("not support multi-slice!");
        return -1;
    }

    vog_bitstream_writer out(this);
    for (uint32_t b = 0; b < arg->bitstream_buffer_count; ++b) {
        const VdpBitstreamBuffer& in = arg->bitstream_buffers[b];
        if (!in.bitstream && in.bitstream_bytes) {
            VOG_LOG_ERROR("input invalid!");
            return -1;
        }
        // The start code is put in front of the first buffer, and not if that buffer already
        // begins with it. The length test comes before memcmp so that a shorter buffer is not read
        // past its end.
        const bool start_code = advanced && b == 0 &&
                                !(in.bitstream_bytes >= 4 && std::memcmp(in.bitstream, kFrameStart, 4) == 0);
        // The room covers the start code as well, since both puts below rely on this one
        // reservation.
        if (out.reserve(in.bitstream_bytes + (start_code ? 4u : 0u) + VOG_BITS_PADDING))
            return -1;
        if (start_code)
            out.put(kFrameStart, 4);
        out.put(in.bitstream, in.bitstream_bytes);
    }
    out.pad(VOG_BITS_PADDING);
    if (out.size() == 0) {
        VOG_LOG_ERROR("no slice data. invalid bitstream!");
        return -1;
    }
    DXVA_SliceInfo* e = reinterpret_cast<DXVA_SliceInfo*>(slice_control);
    std::memset(e, 0, sizeof *e);
    // The size is taken after padding, so the padding bytes count as slice data. The memset leaves
    // dwSliceDataLocation at 0, the start of the block.
    e->dwSliceBitsInBuffer = 8u * out.size();
    // Partial macroblocks count as whole ones: 1920 by 1080 gives 120 * 68 = 8160.
    e->wNumberMBsInSlice = uint16_t(((width + 15u) / 16u) * ((height + 15u) / 16u));
    e->wQuantizerScaleCode = 1;
    return finish_picture(out, kSliceEntry);
}
