/*
 * Runs eight numbered checks in order over a TRB2 register image that is already filled in. Each
 * check either refuses the image, corrects a field in place or only prints a message. The first
 * refusal ends the run, and corrections made by earlier steps stay in the image. The checks read
 * the clip window, slice widths and line buffer size back from the image, so those fields must be
 * written before the call.
 */
#include "vpp_tv_limits_trb2.h"

#include <initializer_list>

#include "Korvel/Server/vpm/vpp/vpp_log.h"
#include "vpp_tv_util.h"

namespace {

bool isOneOf(uint32_t v, std::initializer_list<uint32_t> set) {
    for (uint32_t s : set)
        if (v == s) return true;
    return false;
}

}  // namespace

QVRESULT VPP_Limitations_TRB2(_Vpp_Global_regs_TRB2* image, int diEnable, uint32_t compressCtl,
                              int multipass) {
    if (image == nullptr) {
        PrintLog(VPP_LOG_ERR "VPP_Limitations_TRB2: no register image.\n");
        return QV_E_INVALIDARG;
    }
    const int64_t L = Trb2Get_gb_cl_left(image), R = Trb2Get_gb_cl_right(image);
    const int64_t T = Trb2Get_gb_cl_top(image), B = Trb2Get_gb_cl_bottom(image);
    // An odd rotation mode swaps the axes, so the clip's columns become the lines that step 2
    // counts.
    const bool odd = (Trb2Get_gb_rotation_mode(image) & 1u) != 0;
    const uint32_t srcCode = Trb2Get_gb_src_fmt(image), dstCode = Trb2Get_gb_scl_dst_fmt(image);
    const bool srcTile = Trb2Get_gb_src_tile(image) != 0;

    // 1. Rotated tiled 4:2:0 needs more than 16 columns.
    if (isOneOf(srcCode, {7, 8, 9, 14}) && srcTile && odd && R + 1 - L < 17) {
        vppTvSay("!!ERROR!!Source clip widow width must larger than 16 for YUV420 case when do "
                 "rotation!");
        return QV_E_INVALIDARG;
    }
    // 2. Deinterlacing and denoise want 10 lines.
    if (diEnable) {
        const int64_t height = odd ? R + 1 - L : B + 1 - T;
        // The height is measured after the vertical pre-downscale: 19 lines with a shift of 1
        // count as 9 and draw the message, 20 count as 10 and do not. The message does not end the
        // run.
        if ((height >> Trb2Get_gb_ds_24_y(image)) < 10)
            vppTvSay("!!ERROR!! Source height must larger than or equal to 10 for DI and DNS!!");
    }
    // 3. The 2v2 threshold ratio has 4 bits of meaning.
    const uint32_t ratio2v2 = Trb2Get_gb_2v2_th_ratio(image);
    if (ratio2v2 > 15) {
        vppTvSay("The value of 'gb_2v2_th_ratio' should less than 16, please check, auto adjust "
                 "now.");
        // Keeps the low four bits instead of clamping to 15, so a ratio of 18 becomes 2.
        Trb2Set_gb_2v2_th_ratio(image, ratio2v2 & 0xF);
    }
    // 4. Compression only where the formats allow it.
    if (Trb2Get_gb_cpt_en(image)) {
        const bool noCompression = compressCtl == 0 && Trb2Get_gb_scl_dst_compress_en(image) == 0;
        bool clear;
        // A blit with both flags set is judged by its source format, everything else by its scaled
        // destination format.
        if (Trb2Get_gb_blt_simple(image) && Trb2Get_gb_blt_mode(image))
            clear = noCompression || isOneOf(srcCode, {9, 13});
        else
            clear = noCompression || isOneOf(dstCode, {7, 8, 9, 13});
        if (clear) Trb2Set_gb_cpt_en(image, 0);
        // Reads the compression enable again because the line above may just have cleared it; fix
        // colour mode 2 is dropped only where compression stays on.
        if (Trb2Get_gb_fixcolor_mode(image) == 2 && Trb2Get_gb_cpt_en(image))
            Trb2Set_gb_fixcolor_mode(image, 0);
    }
    // 5. Deinterlacing reads no tiled 4:2:2 and no linear code 14.
    if (diEnable && ((isOneOf(srcCode, {5, 6}) && srcTile) || (srcCode == 14 && !srcTile))) {
        PrintLog("Don't support YUV422 tile src + HQVPP mode!\n");
        return QV_E_INVALIDARG;
    }
    // 6. No signature selector 3 for these destinations.
    if (isOneOf(dstCode, {7, 8, 14}) && Trb2Get_gb_signat_sel_io(image) == 3)
        Trb2Set_gb_signat_sel_io(image, 0);
    // 7. Tiled P010 destinations need slices of more than 4 pixels.
    if (Trb2Get_gb_dst_tile(image) && dstCode == 14) {
        const int64_t W = Trb2Get_gb_scl_dst_width(image);
        const int64_t pn = Trb2Get_gb_slice_pixel_num(image);
        const int64_t pn1 = Trb2Get_gb_slice_pixel_num_1st(image);
        bool refuse = false;
        if (multipass) {
            // This test must come first, as it also keeps a slice width of 0 out of the remainder
            // below.
            if (pn <= 4) {
                refuse = true;
            } else {
                // Width of the last slice, with 0 meaning that it is a full one. A width of 100
                // with a first slice of 20 and further slices of 19 leaves 80 % 19 = 4, which is
                // refused.
                const int64_t rest = (W - pn1) % pn;
                refuse = rest >= 1 && rest <= 4;
            }
        }
        // Applies without multipass too: a first slice of 4 pixels is refused at clip x 12, but
        // not at clip x 8.
        if (!refuse && pn1 <= 4 && Trb2Get_gb_scl_dst_clipx(image) % 8 == 4) refuse = true;
        if (refuse) {
            vppTvSay("Don't support <DST format = P010 tile> + <DST slice width <= 4> case!");
            return QV_E_INVALIDARG;
        }
    }
    // 8. Deinterlacing needs a line buffer of 32 pixels.
    if (diEnable && Trb2Get_gb_lbuf_size(image) < 32) {
        vppTvSay("Clip width or slice width can't less than 32 in HQVPP mode!");
        return QV_E_INVALIDARG;
    }
    return QV_OK;
}
