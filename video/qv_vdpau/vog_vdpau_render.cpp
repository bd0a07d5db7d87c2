// The mixer render and the two output-surface renders: each becomes VOG_VPP
// requests (scaling and conversion, clears, deinterlacing of field pairs,
// copies and blends).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "vog_chipdev.h"
#include "vog_display.h"
#include "vog_log.h"
#include "vog_vdpau_drv.h"
#include "vog_vpp.h"

namespace {

void to_rect(const VdpRect* r, uint32_t width, uint32_t height, int32_t out[4])
{
    if (r) {
        out[0] = int32_t(r->x0);
        out[1] = int32_t(r->y0);
        out[2] = int32_t(r->x1);
        out[3] = int32_t(r->y1);
    } else {
        out[0] = out[1] = 0;
        out[2] = int32_t(width);
        out[3] = int32_t(height);
    }
}

// Clips a source and destination rectangle pair to their surfaces (src in
// a sw x sh surface, dst in a dw x dh one), moving the other rectangle's
// edges in proportion so that the mapping stays. Flipped rectangles (far
// edge before the near one) keep their orientation.
void clip_pair(int32_t src[4], uint32_t sw, uint32_t sh, int32_t dst[4], uint32_t dw,
               uint32_t dh)
{
    for (int axis = 0; axis < 2; ++axis) {
        const int lo = axis, hi = axis + 2;
        const double s_size = axis ? double(sh) : double(sw);
        const double d_size = axis ? double(dh) : double(dw);
        double s0 = src[lo], s1 = src[hi], d0 = dst[lo], d1 = dst[hi];
        if (s1 == s0 || d1 == d0)
            continue;
        // Parameter t in [0, 1] along the pair; each edge limits it.
        double t0 = 0, t1 = 1;
        auto limit = [&](double a, double b, double size) {
            // a + (b - a) t within [0, size]
            const double k = b - a;
            double ta = (0 - a) / k, tb = (size - a) / k;
            if (ta > tb)
                std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
        };
        limit(s0, s1, s_size);
        limit(d0, d1, d_size);
        if (t1 <= t0) {
            src[hi] = src[lo];  // nothing left: an empty rectangle
            dst[hi] = dst[lo];
            continue;
        }
        src[lo] = int32_t(std::lround(s0 + (s1 - s0) * t0));
        src[hi] = int32_t(std::lround(s0 + (s1 - s0) * t1));
        dst[lo] = int32_t(std::lround(d0 + (d1 - d0) * t0));
        dst[hi] = int32_t(std::lround(d0 + (d1 - d0) * t1));
    }
}

bool rgba_renderable(const VOG_VDPAU_SURFACE_HANDLE* s)
{
    return s->rgba_format == VDP_RGBA_FORMAT_B8G8R8A8 ||
           s->rgba_format == VDP_RGBA_FORMAT_R8G8B8A8;
}

uint32_t to_byte(float v)
{
    return uint32_t(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f));
}

}  // namespace

// What a request that wrote a surface tells about it: the target check ran
// without a substitute (content kind 2), or it redirected the write into the
// target's touch-primary shadow.
void update_surface_info_by_vpp(VOG_VDPAU_SURFACE_HANDLE* s, const VOG_OP_VPP_ARG* arg,
                                bool second)
{
    if (!s)
        return;
    if (arg->target_check == 0)
        s->content_kind = 2;
    else if (arg->target_check == (second ? 3u : 2u))
        s->touch_primary = 1;
}

namespace {

// Runs one request that writes surface s and keeps what it tells about s; a
// failure is logged for the render that asked.
int vpp_write(VOG_OP_VPP_ARG* v, VOG_VDPAU_SURFACE_HANDLE* s, const char* func, int line)
{
    if (int r = VOG_VPP(v)) {
        vog_log_error("VOG_VPP failed! @ %s L%d\n", func, line);
        return r;
    }
    update_surface_info_by_vpp(s, v, false);
    return 0;
}
#define VPP_WRITE(v, s) vpp_write((v), (s), __func__, __LINE__)

}  // namespace

int vog_vdpau_drv::render_video_mixer(VOG_VDPAU_RENDER_VIDEO_MIXER_ARG* arg)
{
    VOG_VDPAU_SURFACE_HANDLE* video = arg->video_surface;
    VOG_VDPAU_SURFACE_HANDLE* out = arg->destination;
    int32_t src[4], dst[4];
    to_rect(arg->video_source_rect, video->width, video->height, src);
    to_rect(arg->destination_video_rect, out->width, out->height, dst);
    clip_pair(src, video->width, video->height, dst, out->width, out->height);

    // A field render draws its field at once (the deinterlacer on the
    // field the structure names): nothing is held back for a second field
    // that may never come.
    const bool field = arg->picture_structure != VDP_VIDEO_MIXER_PICTURE_STRUCTURE_FRAME;

    if (int r = sync_resource(out))
        return r;
    const uint32_t out_format = map_surface_format_to_vog(out);
    const int32_t whole[4] = {0, 0, int32_t(out->width), int32_t(out->height)};
    bool moved = memcmp(out->last_video_rect, dst, sizeof whole) != 0;
    bool partial = memcmp(dst, whole, sizeof whole) != 0;
    if (moved || (partial && out->drawn_over)) {
        VOG_OP_VPP_ARG clear;
        memset(&clear, 0, sizeof clear);
        clear.chip_device = block;
        clear.video_process_device = video_process_device;
        clear.target = target;
        clear.source = clear.destination = out->resource;
        memcpy(clear.source_rect, whole, sizeof whole);
        memcpy(clear.destination_rect, whole, sizeof whole);
        clear.source_format = clear.destination_format = out_format;
        clear.operation = 1;
        clear.fill_mode = 1;
        clear.target_check = 1;
        if (int r = VPP_WRITE(&clear, out))
            return r;
        if (!out->touch_primary)
            memcpy(out->last_video_rect, dst, sizeof whole);
    }

    VOG_OP_VPP_ARG v;
    memset(&v, 0, sizeof v);
    v.chip_device = block;
    v.video_process_device = video_process_device;
    v.target = target;
    v.source = video->resource;
    memcpy(v.source_rect, src, sizeof src);
    memcpy(v.destination_rect, dst, sizeof dst);
    v.source_format = map_surface_format_to_vog(video);
    v.destination_format = out_format;
    v.intermediate_allowed = 1;
    v.intermediate = vpp_surface;
    v.intermediate_width = int32_t(vpp_surface_width);
    v.intermediate_height = int32_t(vpp_surface_height);
    v.intermediate_format = vpp_surface_format;
    v.intermediate_state = vpp_surface_state;
    v.target_check = 1;
    v.csc_matrix = csc_matrix_set ? csc_matrix : nullptr;
    v.destination = out->resource;
    if (field) {
        v.operation = 4;
        v.field_order =
            arg->picture_structure == VDP_VIDEO_MIXER_PICTURE_STRUCTURE_TOP_FIELD ? 1u : 2u;
    } else {
        v.operation = 2;
    }
    int r = VPP_WRITE(&v, out);
    vpp_surface = v.intermediate;
    vpp_surface_width = uint32_t(v.intermediate_width);
    vpp_surface_height = uint32_t(v.intermediate_height);
    vpp_surface_format = v.intermediate_format;
    vpp_surface_state = v.intermediate_state;
    if (r != 0)
        return r;
    out->drawn_over = 0;
    return 0;
}

int vog_vdpau_drv::put_surface_data(VOG_VDPAU_PUT_SURFACE_DATA_ARG* arg)
{
    VOG_VDPAU_SURFACE_HANDLE* src = arg->source;
    VOG_VDPAU_SURFACE_HANDLE* dst = arg->destination;
    int32_t sr[4], dr[4];
    // A null rect is the whole surface, as VDPAU defines it.
    to_rect(arg->source_rect, src->width, src->height, sr);
    to_rect(arg->destination_rect, dst->width, dst->height, dr);
    // The half turn, after any flip the rectangle gives, is the source read
    // from its far corner: both axes flipped once more.
    if ((arg->flags & 3u) == VDP_OUTPUT_SURFACE_RENDER_ROTATE_180) {
        std::swap(sr[0], sr[2]);
        std::swap(sr[1], sr[3]);
    }
    clip_pair(sr, src->width, src->height, dr, dst->width, dst->height);
    VOG_LOG_DEBUG("psm:%d sm:%d sf:%d %d sfw: %d sfh:%d sfr:%d %d %d %d dm %d df: %d %d dfw: %d "
                  "dfh: %d dfr: %d %d %d %d",
                  int(arg->kind), int(src->mode), int(src->rgba_format), int(src->chroma_type),
                  int(src->width), int(src->height), sr[0], sr[2], sr[1], sr[3], int(dst->mode),
                  int(dst->rgba_format), int(dst->chroma_type), int(dst->width),
                  int(dst->height), dr[0], dr[2], dr[1], dr[3]);
    if (arg->colors)
        VOG_LOG_DEBUG("c: %d %f %f %f %f", int(arg->kind), double(arg->colors->red),
                      double(arg->colors->green), double(arg->colors->blue),
                      double(arg->colors->alpha));
    const VdpOutputSurfaceRenderBlendState* b = arg->blend_state;
    if (b)
        VOG_LOG_DEBUG("a: %d %d %d %d %d %d %d %f %f %f %f", int(arg->kind),
                      int(b->blend_factor_source_color), int(b->blend_factor_destination_color),
                      int(b->blend_factor_source_alpha), int(b->blend_factor_destination_alpha),
                      int(b->blend_equation_color), int(b->blend_equation_alpha),
                      double(b->blend_constant.red), double(b->blend_constant.green),
                      double(b->blend_constant.blue), double(b->blend_constant.alpha));
    bool ok = dst->mode == VOG_SURFACE_OUTPUT && rgba_renderable(dst) &&
              ((arg->kind == 8 && src->mode == VOG_SURFACE_OUTPUT && rgba_renderable(src)) ||
               (arg->kind == 9 && src->mode == VOG_SURFACE_BITMAP &&
                (src->rgba_format == VDP_RGBA_FORMAT_B8G8R8A8 ||
                 src->rgba_format == VDP_RGBA_FORMAT_A8)));
    if (!ok) {
        VOG_LOG_ERROR("unsupported operation!");
        return -1;
    }
    const bool blend = b && b->blend_factor_destination_color != 0;
    VOG_OP_VPP_ARG v;
    memset(&v, 0, sizeof v);
    v.chip_device = block;
    v.video_process_device = video_process_device;
    v.target = target;
    v.source = src->resource;
    // The render's colour multiplies the bitmap (an A8 bitmap is white with
    // its alpha, so the colour is what shows).
    if (arg->kind == 9 && arg->colors) {
        const VdpColor& c = arg->colors[0];
        if (c.red != 1.0f || c.green != 1.0f || c.blue != 1.0f || c.alpha != 1.0f) {
            if (int r = tint_bitmap(src, c, &v.source))
                return r;
        }
    }
    v.destination = dst->resource;
    memcpy(v.source_rect, sr, sizeof sr);
    memcpy(v.destination_rect, dr, sizeof dr);
    v.source_format = map_surface_format_to_vog(src);
    v.destination_format = map_surface_format_to_vog(dst);
    v.target_check = 1;
    v.operation = blend ? 5 : 2;
    // A 3D alpha blend goes into the shadow, brought up to date first; the
    // shadow is then the newest, and presentation copies it back. Any other
    // write goes into the resource, brought up to date from the shadow.
    if (arg->kind == 9 && blend && dst->shadow) {
        if (!dst->shadow_newest) {
            if (int r = copy_surface_resource(dst, dst->resource, dst->shadow))
                return r;
            dst->shadow_newest = 1;
        }
        v.destination = dst->shadow;
    } else if (int r = sync_resource(dst)) {
        return r;
    }
    if (int r = VPP_WRITE(&v, dst))
        return r;
    dst->drawn_over = 1;
    return 0;
}

int vog_vdpau_drv::fill_surface_data(VOG_VDPAU_PUT_SURFACE_DATA_ARG* arg)
{
    VOG_VDPAU_SURFACE_HANDLE* dst = arg->destination;
    int32_t dr[4];
    to_rect(arg->destination_rect, dst->width, dst->height, dr);
    int32_t whole[4] = {0, 0, int32_t(dst->width), int32_t(dst->height)};
    clip_pair(whole, dst->width, dst->height, dr, dst->width, dst->height);
    if (dr[0] > dr[2])
        std::swap(dr[0], dr[2]);
    if (dr[1] > dr[3])
        std::swap(dr[1], dr[3]);
    // The missing source is every component 1.0, times the render's colour.
    VdpColor c{1.0f, 1.0f, 1.0f, 1.0f};
    if (arg->colors)
        c = arg->colors[0];
    // Blending a constant colour: only what a fill gives is drawn (no
    // blending, the source-alpha blend of an opaque colour, or a copy).
    const VdpOutputSurfaceRenderBlendState* b = arg->blend_state;
    const bool copy = !b || (b->blend_factor_source_color == VDP_OUTPUT_SURFACE_RENDER_BLEND_FACTOR_ONE &&
                             b->blend_factor_destination_color == VDP_OUTPUT_SURFACE_RENDER_BLEND_FACTOR_ZERO);
    const bool opaque_over =
        b && c.alpha >= 1.0f &&
        (b->blend_factor_source_color == VDP_OUTPUT_SURFACE_RENDER_BLEND_FACTOR_SRC_ALPHA ||
         b->blend_factor_source_color == VDP_OUTPUT_SURFACE_RENDER_BLEND_FACTOR_ONE) &&
        b->blend_factor_destination_color ==
            VDP_OUTPUT_SURFACE_RENDER_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    if (!copy && !opaque_over) {
        VOG_LOG_ERROR("blending a constant colour is not supported!");
        return -1;
    }
    if (dr[2] <= dr[0] || dr[3] <= dr[1])
        return 0;
    if (int r = sync_resource(dst))
        return r;
    VOG_OP_VPP_ARG v;
    memset(&v, 0, sizeof v);
    v.chip_device = block;
    v.video_process_device = video_process_device;
    v.target = target;
    v.source = v.destination = dst->resource;
    memcpy(v.source_rect, dr, sizeof dr);
    memcpy(v.destination_rect, dr, sizeof dr);
    v.source_format = v.destination_format = map_surface_format_to_vog(dst);
    v.operation = 1;
    v.fill_mode = 2;
    v.fill_color = to_byte(c.alpha) << 24 | to_byte(c.red) << 16 | to_byte(c.green) << 8 |
                   to_byte(c.blue);
    v.target_check = 1;
    if (int r = VPP_WRITE(&v, dst))
        return r;
    dst->drawn_over = 1;
    return 0;
}

int vog_vdpau_drv::copy_surface_resource(VOG_VDPAU_SURFACE_HANDLE* s, void* from, void* to,
                                         bool check_target)
{
    VOG_OP_VPP_ARG copy;
    memset(&copy, 0, sizeof copy);
    copy.chip_device = block;
    copy.video_process_device = video_process_device;
    copy.source = from;
    copy.destination = to;
    copy.source_rect[2] = copy.destination_rect[2] = int32_t(s->width);
    copy.source_rect[3] = copy.destination_rect[3] = int32_t(s->height);
    copy.source_format = copy.destination_format = map_surface_format_to_vog(s);
    copy.operation = 2;
    if (check_target) {
        copy.target = target;
        copy.target_check = 1;
    }
    if (int r = VOG_VPP(&copy)) {
        VOG_LOG_ERROR("VOG_VPP failed!");
        return r;
    }
    return 0;
}

int vog_vdpau_drv::sync_resource(VOG_VDPAU_SURFACE_HANDLE* s, bool check_target)
{
    if (!s->shadow || !s->shadow_newest)
        return 0;
    if (int r = copy_surface_resource(s, s->shadow, s->resource, check_target))
        return r;
    s->shadow_newest = 0;
    return 0;
}

int vog_vdpau_drv::tint_bitmap(const VOG_VDPAU_SURFACE_HANDLE* bitmap, const VdpColor& colour,
                               void** resource)
{
    if (!tinted || tinted_width < bitmap->width || tinted_height < bitmap->height) {
        void* made = nullptr;
        const uint32_t w = std::max(tinted_width, bitmap->width);
        const uint32_t h = std::max(tinted_height, bitmap->height);
        if (vog_chipdev_create_resource(block, VOG_FMT_A8R8G8B8, w, h,
                                        D3DDDI_RF_VIDEO_FLAG | D3DDDI_RF_DECODE_BUFFER_FLAG, 0,
                                        &made) < 0) {
            VOG_LOG_ERROR("CreateResource failed!");
            return -1;
        }
        if (tinted)
            vog_chipdev_destroy_resource(block, tinted);
        tinted = made;
        tinted_width = w;
        tinted_height = h;
    }
    void* from = nullptr;
    void* to = nullptr;
    uint32_t from_pitch = 0, to_pitch = 0;
    if (map_gpu_memory(bitmap->resource, 0, &from, &from_pitch) != 0)
        return -1;
    if (map_gpu_memory(tinted, 0, &to, &to_pitch) != 0) {
        unmap_gpu_memory(bitmap->resource, 0);
        return -1;
    }
    // Bytes B, G, R, A, each times its channel of the colour.
    const uint32_t k[4] = {to_byte(colour.blue), to_byte(colour.green), to_byte(colour.red),
                           to_byte(colour.alpha)};
    for (uint32_t y = 0; y < bitmap->height; ++y) {
        const uint8_t* in = static_cast<const uint8_t*>(from) + uint64_t(y) * from_pitch;
        uint8_t* out = static_cast<uint8_t*>(to) + uint64_t(y) * to_pitch;
        for (uint32_t x = 0; x < 4 * bitmap->width; ++x)
            out[x] = uint8_t((in[x] * k[x & 3] + 127) / 255);
    }
    const bool ok = unmap_gpu_memory(tinted, 0) == 0;
    if (unmap_gpu_memory(bitmap->resource, 0) != 0 || !ok)
        return -1;
    *resource = tinted;
    return 0;
}
