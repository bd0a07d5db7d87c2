/*
 * Turns fills, blits, deinterlacing and blends into blit requests for the chip device, and manages
 * the surfaces they use. A request passes the optional target check, then build_blit, then
 * normalize_flips; only then are its quotients taken, since they need ordered edges. run_blit
 * sends one that fits, while split_blit makes two passes and gets its intermediate from
 * VOG_UpdateSurface, which itself calls VOG_VPP when content must be kept. The argument struct
 * also carries results back to the caller: replaced destinations, the outcome of the check and the
 * cached intermediate.
 */
#include "vog_vpp.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Korvel/Server/vpm/vpp/device/tiv2_vpp_blt_arg.h"
#include "vog_chipdev.h"
#include "vog_display.h"
#include "vog_log.h"
#include "vog_vdpau_drv.h"

static bool is_10bit(uint32_t format)
{
    return format == VOG_FMT_A2R10G10B10 || format == VOG_FMT_P010;
}

namespace {

// The largest integer scaling quotient one blit takes; beyond it the work
// goes through an intermediate surface at this many times plus one.
constexpr int32_t kMaxRatio = 19;
// With a step of 20 the split limit is 39, which leaves the second pass a quotient of 1: 3999 to
// 100 goes through 199, and 199 / 100 is 1.
constexpr int32_t kStep = kMaxRatio + 1;
// Beyond this quotient two passes are not enough.
constexpr int32_t kMaxSplitRatio = 2 * kStep - 1;

TIV2_RECT to_rect(const int32_t r[4])
{
    return TIV2_RECT{r[0], r[1], r[2], r[3]};
}

// The fill colour of a colour fill in the channels the source format has.
void map_color(const VOG_OP_VPP_ARG* a, __VOG_VPP_BLT_ARG* b)
{
    const uint32_t c = a->fill_color;
    const uint32_t f = a->source_format;
    uint32_t ch[4] = {0, 0, 0, 0};
    bool yuv = false;
    // Mode 2 unpacks the caller's colour, with alpha in the top bits: 0x80FF4000 for an 8-bit
    // format gives 255, 64, 0 and 128. For YUY2 the same bytes are taken as Y, U, V and alpha.
    if (a->fill_mode == 2 && f == VOG_FMT_A2R10G10B10) {
        ch[0] = (c >> 20) & 0x3ff;
        ch[1] = (c >> 10) & 0x3ff;
        ch[2] = c & 0x3ff;
        ch[3] = c >> 30;
    } else if (a->fill_mode == 2 &&
               (f == VOG_FMT_A8R8G8B8 || f == VOG_FMT_A8B8G8R8 || f == VOG_FMT_YUY2)) {
        ch[0] = (c >> 16) & 0xff;
        ch[1] = (c >> 8) & 0xff;
        ch[2] = c & 0xff;
        ch[3] = c >> 24;
        yuv = f == VOG_FMT_YUY2;
    } else if (a->fill_mode != 2 && (f == VOG_FMT_A8R8G8B8 || f == VOG_FMT_A8B8G8R8)) {
        // Mode 1 gives opaque black; the remaining modes leave every channel zero, alpha included.
        ch[3] = a->fill_mode == 1 ? 255 : 0;
    } else if (a->fill_mode != 2 && f == VOG_FMT_A2R10G10B10) {
        ch[3] = a->fill_mode == 1 ? 3 : 0;
    } else if (a->fill_mode != 2 && (f == VOG_FMT_NV12 || f == VOG_FMT_YUY2)) {
        yuv = true;
        if (a->fill_mode == 1) {
            // Black in limited-range YUV: Y is 16 and both chroma channels sit at their midpoint.
            ch[0] = 16;
            ch[1] = ch[2] = 128;
        }
    } else {
        VOG_LOG_DEBUG("unknown format: %x", f);
    }
    b->bFillYuv = yuv;
    b->FillRedY = ch[0];
    b->FillGreenU = ch[1];
    b->FillBlueV = ch[2];
    b->FillAlpha = ch[3];
}

void set_csc_matrix(const VOG_OP_VPP_ARG* a, __VOG_VPP_BLT_ARG* b)
{
    if (!a->csc_matrix)
        return;
    b->bCscMatrix = true;
    // The length is that of the blit field, so the caller's matrix must hold at least as many
    // bytes.
    memcpy(b->CscMatrix, a->csc_matrix, sizeof b->CscMatrix);
}

// Rectangles whose far edge lies before the near one flip the picture:
// both axes together are a half turn; one axis alone the engine cannot
// mirror, and the request is refused (0 or -1).
int normalize_flips(__VOG_VPP_BLT_ARG* b)
{
    // Orders one pair of edges and tells whether it had to: 100 and 0 become 0 and 100 with true.
    // Equal edges count as unflipped, so an empty rectangle stays empty for VOG_VPP to notice.
    auto flip = [](int32_t& lo, int32_t& hi) {
        if (hi >= lo)
            return false;
        std::swap(lo, hi);
        return true;
    };
    const bool sx = flip(b->SrcRect.left, b->SrcRect.right);
    const bool sy = flip(b->SrcRect.top, b->SrcRect.bottom);
    const bool dx = flip(b->DstRect.left, b->DstRect.right);
    const bool dy = flip(b->DstRect.top, b->DstRect.bottom);
    // A fill has no picture to turn, so its edges are merely put in order. FillRect is copied
    // again because build_blit set it before the swap.
    if (b->bFill) {
        b->FillRect = b->DstRect;
        return 0;
    }
    // A reversal of both source and destination along one axis cancels out, so only a difference
    // between them counts as a flip.
    const bool fx = sx != dx, fy = sy != dy;
    if (fx != fy) {
        VOG_LOG_ERROR("a flip along one axis is not supported!");
        return -1;
    }
    if (fx)
        b->Rotation = TIV2_ROTATION_180;
    if (b->pStream2Src) {
        // build_blit copied these rectangles before their edges were ordered, so the second stream
        // needs the corrected ones.
        b->Stream2SrcRect = b->SrcRect;
        b->Stream2DstRect = b->DstRect;
    }
    return 0;
}

// Must run after the target check, because it copies the destination pointers that the check may
// replace, and before normalize_flips, because it takes the rectangles with their edges as given.
void build_blit(const VOG_OP_VPP_ARG* a, __VOG_VPP_BLT_ARG* b)
{
    // Fields that an operation does not set have to be zero: normalize_flips tests bFill and
    // pStream2Src for every request.
    memset(b, 0, sizeof *b);
    b->pProcessDevice = a->video_process_device;
    b->pSrc = static_cast<D3D9DRV_RESOURCE*>(a->source);
    b->SrcRect = to_rect(a->source_rect);
    b->pDst = static_cast<D3D9DRV_RESOURCE*>(a->destination);
    b->DstRect = to_rect(a->destination_rect);
    b->ScalingMode = 1;
    switch (a->operation) {
    case 1:
        b->ScalingMode = 0;
        b->bFill = true;
        // A fill takes its area from source_rect and ignores destination_rect. Source and
        // destination are then the same size, both quotients are 1, and a fill is never split.
        b->DstRect = b->FillRect = to_rect(a->source_rect);
        map_color(a, b);
        break;
    case 3:
        b->pDst2 = static_cast<D3D9DRV_RESOURCE*>(a->second_destination);
        b->Dst2Rect = b->DstRect;
        b->b2FrameMode = true;
        [[fallthrough]];
    case 4:
        b->bProcessOnly1 = true;
        b->FieldMode = a->field_order;
        b->bFirstField = a->field_order == 1;
        break;
    case 5:
        b->Blend = 2;
        b->AlphaMode = 2;
        b->pStream2Src = b->pSrc;
        b->Stream2SrcRect = b->SrcRect;
        b->Stream2DstRect = b->DstRect;
        break;
    default:
        break;
    }
    set_csc_matrix(a, b);
    if (a->color_info_present) {
        b->SrcColorSpaceOverride = a->color_primaries;
        b->SrcGamma = a->transfer;
        // Only a 10-bit destination is given the client's primaries and transfer; for other
        // formats the destination fields stay zero.
        if (is_10bit(a->destination_format)) {
            b->DstColorSpaceOverride = a->color_primaries;
            b->DstGamma = a->transfer;
        }
    }
}

// Asks the presentation target whether a destination is on screen; a
// substitute replaces it. 1 when replaced, 0 when not, negative (the
// target's answer) on failure.
int avoid_touch_primary(VOG_OP_VPP_ARG* a, void** resource)
{
    VOG_DISPLAY_AVOID_TOUCH_PRIMARY_ARG t;
    memset(&t, 0, sizeof t);
    t.surface.resource = *resource;
    t.surface.format = a->destination_format;
    // Only the right and bottom edges are passed on, narrowed to 16 bits; left and top stay zero
    // from the memset.
    t.surface.rect[2] = int16_t(a->destination_rect[2]);
    t.surface.rect[3] = int16_t(a->destination_rect[3]);
    if (int r = a->target->avoid_touch_primary(&t)) {
        VOG_LOG_ERROR("avoid_touch_primary failed!");
        VOG_LOG_ERROR("check_touch_primary failed!");
        return r;
    }
    if (!t.replaced)
        return 0;
    *resource = t.shadow;
    return 1;
}

int run_blit(void* chip_device, __VOG_VPP_BLT_ARG* b)
{
    // A non-negative answer from the device counts as success, and a negative one becomes -1.
    if (vog_chipdev_vpp_blt(chip_device, b) < 0) {
        VOG_LOG_ERROR("Q7VPPBlt failed!");
        return -1;
    }
    return 0;
}

// Two passes through the intermediate surface: the request into the whole
// intermediate, then the intermediate into the destination rectangle.
int split_blit(VOG_OP_VPP_ARG* a, __VOG_VPP_BLT_ARG* b, int32_t width, int32_t height,
               const TIV2_RECT& destination)
{
    VOG_LOG_DEBUG("use intermediate surface");
    // A request without the intermediate gets one of its own, dropped at the
    // end; the caller's cache stays as it was.
    VOG_OP_SURFACE_ARG s;
    memset(&s, 0, sizeof s);
    s.chip_device = a->chip_device;
    s.video_process_device = a->video_process_device;
    void* own = nullptr;
    void* surface = a->intermediate_allowed ? a->intermediate : nullptr;
    int32_t iw = a->intermediate_width, ih = a->intermediate_height;
    // A cached surface is reused when its format matches and it is large enough on both sides:
    // 400x300 serves a request for 200x100.
    if (!surface || a->intermediate_format != a->destination_format || iw < width ||
        ih < height) {
        // Handing over the old surface lets VOG_UpdateSurface destroy it once the new one exists,
        // so the cache must take the new pointer afterwards. keep_content is zero here, so that
        // call does not come back into VOG_VPP.
        s.resource = surface;
        s.width = uint32_t(width);
        s.height = uint32_t(height);
        s.format = a->destination_format;
        if (VOG_UpdateSurface(&s) != 0) {
            VOG_LOG_ERROR("VOG_UpdateSurface failed!");
            VOG_LOG_INFO("skip to vppblt!");
            return 0;
        }
        surface = s.resource;
        iw = width;
        ih = height;
        if (a->intermediate_allowed) {
            a->intermediate = surface;
            a->intermediate_width = iw;
            a->intermediate_height = ih;
            a->intermediate_format = a->destination_format;
            a->intermediate_state = 0;
        } else {
            own = surface;
        }
    }
    auto drop_own = [&]() {
        if (own) {
            VOG_OP_SURFACE_ARG d = s;
            d.resource = own;
            VOG_DestroySurface(&d);
        }
    };
    // Both passes use the surface's real size, which may exceed the requested one when the cache
    // is reused; the first must fill exactly what the second reads.
    const TIV2_RECT whole{0, 0, iw, ih};
    b->pDst = static_cast<D3D9DRV_RESOURCE*>(surface);
    b->DstRect = whole;
    if (vog_chipdev_vpp_blt(a->chip_device, b) < 0) {
        VOG_LOG_ERROR("Q7VPPBlt failed!");
        drop_own();
        return -1;
    }
    if (a->intermediate_allowed)
        a->intermediate_state = 2;
    __VOG_VPP_BLT_ARG second;
    // Starts from zero rather than from a copy of the first request, so that a half turn already
    // made is not made again.
    memset(&second, 0, sizeof second);
    second.ScalingMode = 1;
    second.pProcessDevice = a->video_process_device;
    second.pSrc = static_cast<D3D9DRV_RESOURCE*>(surface);
    second.SrcRect = whole;
    second.pDst = static_cast<D3D9DRV_RESOURCE*>(a->destination);
    second.DstRect = destination;
    set_csc_matrix(a, &second);  // applies to the pass that converts
    int r = run_blit(a->chip_device, &second);
    drop_own();
    return r;
}

}  // namespace

int VOG_VPP(VOG_OP_VPP_ARG* arg)
{
    if (!arg || !arg->chip_device) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    VOG_OP_VPP_ARG* a = arg;
    // The check runs when target_check is 1 and leaves its outcome there: 0 for nothing replaced,
    // 2 for the first destination, 3 for the second. A substitute also overwrites the caller's
    // pointer.
    if (a->target && a->target_check == 1) {
        a->target_check = 0;
        if (a->destination) {
            int r = avoid_touch_primary(a, &a->destination);
            if (r < 0)
                return r;
            if (r == 1)
                a->target_check = 2;
        }
        // The second destination is examined only if the first was not replaced.
        if (a->target_check == 0 && a->second_destination) {
            int r = avoid_touch_primary(a, &a->second_destination);
            if (r < 0)
                return r;
            if (r == 1)
                a->target_check = 3;
        }
    }
    __VOG_VPP_BLT_ARG b;
    build_blit(a, &b);
    if (normalize_flips(&b) != 0)
        return -1;

    // An empty rectangle succeeds without drawing, before any quotient is
    // formed from it.
    const int32_t sw = b.SrcRect.right - b.SrcRect.left, sh = b.SrcRect.bottom - b.SrcRect.top;
    const int32_t dw = b.DstRect.right - b.DstRect.left, dh = b.DstRect.bottom - b.DstRect.top;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return 0;
    // Integer quotients round down, so 1999 to 100 gives 19 and still fits one blit, while 2000 to
    // 100 gives 20 and does not.
    const int32_t down = std::max(sw / dw, sh / dh);
    const int32_t up = std::max(dw / sw, dh / sh);
    if (down <= kMaxRatio && up <= kMaxRatio)
        return run_blit(a->chip_device, &b);

    // Along a side within the limit the intermediate takes the destination's
    // size, so that the limited side alone is split.
    if (up <= kMaxRatio) {
        VOG_LOG_DEBUG("vpp down-scale limitation (%d-%d -> %d-%d)", sw, sh, dw, dh);
        // Deinterlacing into two surfaces cannot be split, because the second pass writes a single
        // destination.
        if (down > kMaxSplitRatio || a->operation == 3 || !a->intermediate_allowed) {
            VOG_LOG_ERROR("down-scale %d-%d -> %d-%d beyond the limits!", sw, sh, dw, dh);
            return -1;
        }
        const TIV2_RECT destination = b.DstRect;  // split_blit rewrites b's
        // A side is divided only when its quotient is at least 20, so the intermediate is never
        // smaller than the destination and never empty: 3900 to 100 uses 195.
        return split_blit(a, &b, sw / dw > kMaxRatio ? sw / kStep : dw,
                          sh / dh > kMaxRatio ? sh / kStep : dh, destination);
    }
    VOG_LOG_DEBUG("vpp up-scale limitation (%d-%d -> %d-%d)", sw, sh, dw, dh);
    // The product cannot overflow, since a quotient above 19 means dw is at least 20 * sw. For 100
    // to 3000 the intermediate is 2000 wide.
    const int32_t iw = dw / sw > kMaxRatio ? kStep * sw : dw;
    const int32_t ih = dh / sh > kMaxRatio ? kStep * sh : dh;
    if (!(up <= kMaxSplitRatio && down <= kMaxSplitRatio && a->operation != 3 &&
          a->intermediate_allowed)) {
        // Beyond two passes only a part would be drawn: refused.
        VOG_LOG_ERROR("up-scale %d-%d -> %d-%d beyond the limits!", sw, sh, dw, dh);
        return -1;
    }
    const TIV2_RECT destination = b.DstRect;  // split_blit rewrites b's
    return split_blit(a, &b, iw, ih, destination);
}

int VOG_CreateSurface(VOG_OP_SURFACE_ARG* arg)
{
    if (!arg || !arg->chip_device) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    // 10-bit formats are refused before any resource is made unless the device reports support for
    // them.
    if (is_10bit(arg->format) && !(vog_chipdev_hw_info(arg->chip_device) & VOG_HWINFO_10BIT)) {
        VOG_LOG_ERROR("Don't Support 10bit video");
        return -1;
    }
    uint32_t flags = D3DDDI_RF_VIDEO_FLAG, options = 0;
    if (arg->decode_target) {
        flags |= D3DDDI_RF_DECODE_RT_FLAG;
        options |= VOG_CREATE_OPTION_BIT5;
    }
    if (arg->decode_compressed_buffer)
        flags |= D3DDDI_RF_DECODE_BUFFER_FLAG;
    if (arg->overlay)
        flags |= D3DDDI_RF_OVERLAY_FLAG;
    void* resource = nullptr;
    if (vog_chipdev_create_resource(arg->chip_device, arg->format, arg->width, arg->height, flags,
                                    options, &resource) != 0) {
        VOG_LOG_ERROR("CreateResource create failed!");
        return -1;
    }
    // Written only on success, so a failed call leaves the caller's pointer as it was.
    arg->resource = resource;
    return 0;
}

// Builds the replacement completely before dropping the old surface, so on failure the caller
// still holds the old one. Without an old surface it simply creates one, with index 0.
int VOG_UpdateSurface(VOG_OP_SURFACE_ARG* arg)
{
    if (!arg || !arg->chip_device) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    VOG_LOG_DEBUG("update surface to f:%x-t:%d-u:%d-o:%d-w:%d-h:%d", arg->format,
                  int(arg->decode_target), int(arg->decode_compressed_buffer), int(arg->overlay),
                  int(arg->width), int(arg->height));
    void* old = arg->resource;
    uint32_t index = 0;
    if (old && vog_chipdev_surface_index(arg->chip_device, old, &index) < 0) {
        VOG_LOG_ERROR("GetResourceInfo failed!");
        return -1;
    }
    VOG_OP_SURFACE_ARG made = *arg;
    made.resource = nullptr;
    if (int r = VOG_CreateSurface(&made)) {
        VOG_LOG_ERROR("VOG_CreateSurface failed!");
        return r;
    }
    // The replacement takes over the old surface's index, so whatever refers to the surface by
    // index finds the new one.
    if (vog_chipdev_set_surface_index(arg->chip_device, made.resource, index) < 0) {
        VOG_LOG_ERROR("SetSurfaceIndex failed!");
        VOG_DestroySurface(&made);
        return -1;
    }
    if (old && arg->keep_content) {
        VOG_OP_VPP_ARG copy;
        // Zeroed fields mean no target check and no intermediate. Both rectangles are the same
        // size, so the copy is a single blit and does not lead back here.
        memset(&copy, 0, sizeof copy);
        copy.chip_device = arg->chip_device;
        copy.video_process_device = arg->video_process_device;
        copy.source = old;
        copy.destination = made.resource;
        copy.source_rect[2] = copy.destination_rect[2] = int32_t(arg->width);
        copy.source_rect[3] = copy.destination_rect[3] = int32_t(arg->height);
        copy.source_format = copy.destination_format = arg->format;
        copy.operation = 2;
        if (int r = VOG_VPP(&copy)) {
            VOG_LOG_ERROR("VOG_VPP failed!");
            VOG_DestroySurface(&made);
            return r;
        }
    }
    if (old) {
        // Destroys through a copy, because VOG_DestroySurface clears the pointer in the struct it
        // is given.
        VOG_OP_SURFACE_ARG drop = *arg;
        VOG_DestroySurface(&drop);
    }
    arg->resource = made.resource;
    return 0;
}

int VOG_DestroySurface(VOG_OP_SURFACE_ARG* arg)
{
    // Nothing to destroy counts as success, and the pointer is cleared below, so a repeated call
    // on the same struct does nothing.
    if (!arg || !arg->resource)
        return 0;
    vog_chipdev_destroy_resource(arg->chip_device, arg->resource);
    arg->resource = nullptr;
    return 0;
}
