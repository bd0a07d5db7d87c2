// Surfaces: creation and destruction of the chip device's resources, and
// the bit transfers: YV12 and NV12 into and out of 4:2:0 video surfaces,
// RGBA and A8 into bitmap surfaces, RGBA into and out of output surfaces and
// indexed colour into them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vog_chipdev.h"
#include "vog_display.h"
#include "vog_log.h"
#include "vog_put_bits.h"
#include "vog_vdpau_drv.h"
#include "vog_vpp.h"

namespace {

// Planes of the YCbCr layouts a 4:2:0 video surface puts and gets: 3 for
// YV12, 2 for NV12, 0 for any other.
uint32_t ycbcr_plane_count(uint32_t format)
{
    // The zero doubles as the "not supported" answer: put_bits_data and get_bits_data both test
    // for it before they look at any plane.
    return format == VDP_YCBCR_FORMAT_YV12 ? 3u : format == VDP_YCBCR_FORMAT_NV12 ? 2u : 0u;
}

// The first n planes and pitches are given and not null or zero.
template <typename P>
bool planes_given(P* data, const uint32_t* pitches, uint32_t n)
{
    // The arrays themselves are tested first because the loop indexes them. With n of 0 the loop
    // checks nothing and the answer is true, so the callers refuse a plane count of 0 beforehand.
    if (!data || !pitches)
        return false;
    for (uint32_t i = 0; i < n; ++i)
        if (!data[i] || !pitches[i])
            return false;
    return true;
}

}  // namespace

// Zero means failure, which create_surface turns into -1. P010 can be reached only through the
// 0xF0000000 case, and create_surface then also asks for VOG_HWINFO_10BIT.
uint32_t map_vdp_chroma_type_to_vog(uint32_t chroma)
{
    switch (chroma) {
    case VDP_CHROMA_TYPE_420: return VOG_FMT_NV12;
    case VDP_CHROMA_TYPE_422: return VOG_FOURCC('Y', 'U', 'Y', '2');
    case VDP_CHROMA_TYPE_444: return VOG_FOURCC('A', 'Y', 'U', 'V');
    case 0xF0000000u: return VOG_FMT_P010;
    default:
        vog_log_error("invalid chroma type: %d!\n @ %s L%d\n", int(chroma), __func__, __LINE__);
        return 0;
    }
}

uint32_t map_vdp_rgba_format_to_vog(uint32_t rgba)
{
    switch (rgba) {
    case VDP_RGBA_FORMAT_B8G8R8A8:
    // An A8 surface gets a full A8R8G8B8 resource, so its pixels are wider than its one-byte
    // source samples. That is why put_bits_data picks vog_put_a8 for it rather than vog_put_rgba.
    case VDP_RGBA_FORMAT_A8: return VOG_FMT_A8R8G8B8;
    case VDP_RGBA_FORMAT_R8G8B8A8: return VOG_FMT_A8B8G8R8;
    case VDP_RGBA_FORMAT_R10G10B10A2: return VOG_FMT_A2B10G10R10;
    case VDP_RGBA_FORMAT_B10G10R10A2: return VOG_FMT_A2R10G10B10;
    default:
        vog_log_error("invalid rgba format: %d!\n @ %s L%d\n", int(rgba), __func__, __LINE__);
        return 0;
    }
}

// Derives the chip format again from the record, by the same choice create_surface made: video
// goes by chroma_type, output and bitmap by rgba_format. Zero means no format was found.
uint32_t map_surface_format_to_vog(const VOG_VDPAU_SURFACE_HANDLE* s)
{
    if (s->mode == VOG_SURFACE_VIDEO)
        return map_vdp_chroma_type_to_vog(s->chroma_type);
    // Video has already returned, so this admits modes 1 and 2 only.
    if (s->mode <= VOG_SURFACE_BITMAP)
        return map_vdp_rgba_format_to_vog(s->rgba_format);
    VOG_LOG_ERROR("unknown surface mode: %d", int(s->mode));
    return 0;
}

static bool is_decode_rt_format(uint32_t format)
{
    // These are the formats whose resources create_surface flags as decode render targets; it
    // records the answer in decode_target.
    return format == VOG_FMT_NV12 || format == VOG_FMT_P010;
}

// Works in stages: check the mode and format, create the chip resource, allocate the record, then
// for output surfaces run a first VPP pass and add a shadow if the chip asks for one. Each failure
// releases what the earlier stages obtained, and arg->surface is written only on success.
int vog_vdpau_drv::create_surface(VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG* arg)
{
    if (!arg) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    // The mode is unsigned, so one comparison keeps it within 0 to 2.
    if (arg->mode > VOG_SURFACE_BITMAP) {
        vog_log_error("unknown surface mode: %d!\n @ %s L%d\n", int(arg->mode), __func__,
                      __LINE__);
        return -1;
    }
    // Only the field that belongs to the mode is checked. A video surface may carry any
    // rgba_format, and an output or bitmap surface any chroma_type; both are still copied into the
    // record.
    uint32_t format = arg->mode == VOG_SURFACE_VIDEO ? map_vdp_chroma_type_to_vog(arg->chroma_type)
                                                     : map_vdp_rgba_format_to_vog(arg->rgba_format);
    if (!format) {
        if (arg->mode == VOG_SURFACE_VIDEO)
            VOG_LOG_ERROR("invalid chroma type!");
        else
            VOG_LOG_ERROR("invalid argb format!");
        return -1;
    }
    // 10-bit video only where the chip shows it.
    if (format == VOG_FMT_P010 && !(vog_chipdev_hw_info(block) & VOG_HWINFO_10BIT)) {
        VOG_LOG_ERROR("invalid chroma type!");
        return -1;
    }
    uint32_t flags = D3DDDI_RF_VIDEO_FLAG;
    uint32_t options = 0;
    if (arg->mode == VOG_SURFACE_OUTPUT)
        flags |= D3DDDI_RF_OVERLAY_FLAG;
    // The format alone decides this, not the mode: an NV12 or P010 resource gets the decode target
    // flag and option, every other format the decode buffer flag. The two flags are never set
    // together.
    const bool decode_rt = is_decode_rt_format(format);
    if (decode_rt) {
        flags |= D3DDDI_RF_DECODE_RT_FLAG;
        options |= VOG_CREATE_OPTION_BIT5;
    } else {
        flags |= D3DDDI_RF_DECODE_BUFFER_FLAG;
    }
    void* resource = nullptr;
    if (vog_chipdev_create_resource(block, format, arg->width, arg->height, flags, options,
                                    &resource) < 0) {
        VOG_LOG_ERROR("CreateResource failed!");
        return -1;
    }
    // The zero fill matters: destroy_surface takes a non-null shadow as a resource to destroy, and
    // status has to start at 0, idle. The record comes from calloc, so it must be released with
    // free.
    VOG_VDPAU_SURFACE_HANDLE* s =
        static_cast<VOG_VDPAU_SURFACE_HANDLE*>(calloc(1, sizeof(VOG_VDPAU_SURFACE_HANDLE)));
    if (!s) {
        VOG_LOG_ERROR("malloc failed!");
        // The record that would have owned the resource does not exist, so the resource has to be
        // destroyed here or it would leak.
        vog_chipdev_destroy_resource(block, resource);
        return -1;
    }
    s->width = arg->width;
    s->height = arg->height;
    s->mode = arg->mode;
    s->chroma_type = arg->chroma_type;
    s->rgba_format = arg->rgba_format;
    s->frequently_accessed = arg->frequently_accessed;
    s->resource = resource;
    // Tells put_bits_data that the resource must be exchanged for a plain one before YCbCr data is
    // written.
    s->decode_target = decode_rt ? 1 : 0;
    // An output surface is run through the video processor once before it is handed out, with its
    // own resource as both source and destination.
    if (arg->mode == VOG_SURFACE_OUTPUT) {
        VOG_OP_VPP_ARG clear;
        memset(&clear, 0, sizeof clear);
        clear.chip_device = block;
        clear.video_process_device = video_process_device;
        clear.source = clear.destination = resource;
        // Elements 0 and 1 stay zero from the memset and elements 2 and 3 are the far edges, so a
        // 1280x720 surface gives {0, 0, 1280, 720} for both rectangles.
        clear.source_rect[2] = clear.destination_rect[2] = int32_t(arg->width);
        clear.source_rect[3] = clear.destination_rect[3] = int32_t(arg->height);
        clear.source_format = clear.destination_format = format;
        clear.operation = 1;
        clear.fill_mode = 1;
        // Any nonzero result is a failure here, unlike the vog_chipdev calls, where only a
        // negative one is.
        if (VOG_VPP(&clear) != 0) {
            VOG_LOG_ERROR("VOG_VPP failed!");
            vog_chipdev_destroy_resource(block, resource);
            free(s);
            return -1;
        }
        // The rectangle starts out as the whole surface, its near corner being zero from calloc.
        // Video and bitmap surfaces keep an all-zero rectangle.
        s->last_video_rect[2] = int32_t(arg->width);
        s->last_video_rect[3] = int32_t(arg->height);
        if (vog_chipdev_hw_info(block) & VOG_HWINFO_SHADOW) {
            VOG_LOG_INFO("create a shadow surface for 3D alpha-blend");
            // The shadow has the size and format of the main resource but neither the overlay nor
            // the decode flags. It belongs to the record and is destroyed with it.
            if (vog_chipdev_create_resource(block, format, arg->width, arg->height,
                                            D3DDDI_RF_VIDEO_FLAG, VOG_CREATE_OPTION_BIT5,
                                            &s->shadow) < 0) {
                VOG_LOG_ERROR("CreateResource failed!");
                vog_chipdev_destroy_resource(block, resource);
                free(s);
                return -1;
            }
        }
    }
    // From here the caller owns the record and gives it back through destroy_surface.
    arg->surface = s;
    return 0;
}

// Removes the surface from all that the presentation queue remembers. It has to run while the
// record is still allocated, and with the driver mutex held, since that is what keeps the present
// thread from reading the surface meanwhile.
void vog_vdpau_drv::forget_surface(VOG_VDPAU_SURFACE_HANDLE* s)
{
    // Until this flag is set, the queue mutex and condition variables are not touched.
    if (!queue_sync_made)
        return;
    // Queued displays of the surface are dropped; the one the present thread
    // holds is emptied (it takes the driver mutex, held here, before it
    // reads the surface).
    pthread_mutex_lock(&queue_mutex);
    // A surface can be queued more than once, so the whole fifo is walked. erase returns the
    // following entry, so the iterator advances by itself only when an entry is kept: with A, B, A
    // queued, forgetting A frees the first and third and leaves B. Null entries stay in place.
    for (auto it = fifo.begin(); it != fifo.end();) {
        if (*it && (*it)->surface == s) {
            free(*it);
            it = fifo.erase(it);
        } else {
            ++it;
        }
    }
    // The entry in flight is not freed because the present thread still holds it; only its surface
    // pointer is cleared, so that thread has to test the pointer for null.
    if (in_flight && in_flight->surface == s)
        in_flight->surface = nullptr;
    if (shown_surface == s)
        shown_surface = nullptr;
    // Waiters are woken because the fifo may have become shorter. The mutex is still held, so they
    // go on only after the unlock and see the finished state.
    pthread_cond_broadcast(&queue_cond);
    pthread_cond_signal(&present_cond);
    pthread_mutex_unlock(&queue_mutex);
}

// Releases the main resource, the shadow if there is one, and the record, in that order.
int vog_vdpau_drv::destroy_surface(VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG* arg)
{
    // A record without a resource is refused as well, so past this point s->resource is known to
    // be set.
    if (!arg || !arg->surface || !arg->surface->resource) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    VOG_VDPAU_SURFACE_HANDLE* s = arg->surface;
    // This comes first: once the record is freed, a queued entry that still named it would dangle.
    forget_surface(s);
    vog_chipdev_destroy_resource(block, s->resource);
    if (s->shadow)
        vog_chipdev_destroy_resource(block, s->shadow);
    free(s);
    // Clearing the pointer makes a second call with the same argument fail the check at the top
    // instead of freeing the record twice.
    arg->surface = nullptr;
    return 0;
}

// Locks one sub-resource for the CPU and returns its address and row pitch through data and pitch.
// Every success must be matched by unmap_gpu_memory with the same resource and sub-resource.
// Negative device results become -1, and only the video branch of get_bits_data asks for a
// read-only lock.
int vog_vdpau_drv::map_gpu_memory(void* resource, int sub_resource, void** data, uint32_t* pitch,
                                  bool read_only)
{
    if (vog_chipdev_lock(block, resource, uint32_t(sub_resource), data, pitch, read_only) < 0) {
        VOG_LOG_ERROR("Lock failed!");
        return -1;
    }
    return 0;
}

// Ends the access begun by map_gpu_memory; the address it returned must not be used afterwards.
int vog_vdpau_drv::unmap_gpu_memory(void* resource, int sub_resource)
{
    if (vog_chipdev_unlock(block, resource, uint32_t(sub_resource)) < 0) {
        VOG_LOG_ERROR("unLock failed!");
        return -1;
    }
    return 0;
}

// Common checks and clipping come first, then the switch on kind checks what that transfer needs,
// maps the resource, copies and unmaps. Most refusals leave the switch by break and reach the
// shared error return at the end; success returns 0 from inside the case.
int vog_vdpau_drv::put_bits_data(VOG_VDPAU_PUT_BITS_DATA_ARG* arg)
{
    VOG_VDPAU_SURFACE_HANDLE* s = arg ? arg->surface : nullptr;
    if (!s) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    // No rectangle means the whole surface.
    VdpRect rect = arg->destination_rect ? *arg->destination_rect
                                         : VdpRect{0, 0, s->width, s->height};
    // VdpRect is unsigned: a rectangle whose far edge lies before its near
    // one has a "negative" extent.
    const int64_t w = int64_t(rect.x1) - int64_t(rect.x0);
    // The 64-bit difference keeps its sign: y0 of 10 and y1 of 4 give -6, where 32-bit unsigned
    // arithmetic would give a huge height.
    const int64_t h = int64_t(rect.y1) - int64_t(rect.y0);
    bool bad = false;
    // Plane 0 is needed by every kind, so it is checked here; the YCbCr case checks its further
    // planes itself.
    if (!arg->data || !arg->data[0] || !arg->pitches || !arg->pitches[0]) {
        VOG_LOG_ERROR("invalid source data!");
        bad = true;
    } else if (w < 0 || h < 0 || int32_t(rect.x0) < 0 || int32_t(rect.y0) < 0 ||
               rect.x0 > s->width || rect.y0 > s->height) {
        VOG_LOG_ERROR("invalid destination rect!");
        bad = true;
    }
    if (bad) {
        VOG_LOG_ERROR("unsupported operation!");
        return -1;
    }
    VOG_LOG_DEBUG("pbm:%d m:%d f:%d %d w:%d h:%d dx0:%d dx1:%d dy0:%d dy1:%d p:%d, sf:%d, "
                  "sif:%d, ctf:%d",
                  int(arg->kind), int(s->mode), int(s->rgba_format), int(s->chroma_type),
                  int(s->width), int(s->height), int(rect.x0), int(rect.x1), int(rect.y0),
                  int(rect.y1), int(arg->pitches[0]), int(arg->ycbcr_format),
                  int(arg->indexed_format), int(arg->color_table_format));
    // The far edges are clipped rather than refused: on a surface 720 wide, x0 of 700 and x1 of
    // 740 give cw of 40, which is cut to 20. A near edge equal to the width passes the check above
    // and ends with cw of 0. The near edge is never beyond the size, so the subtraction cannot
    // wrap.
    uint32_t cw = uint32_t(w), ch = uint32_t(h);
    if (rect.x0 + cw > s->width)
        cw = s->width - rect.x0;
    if (rect.y0 + ch > s->height)
        ch = s->height - rect.y0;
    // An empty rectangle succeeds without drawing.
    if (cw == 0 || ch == 0)
        return 0;

    void* data = nullptr;
    uint32_t pitch = 0;
    // Only the single-plane kinds use src; the YCbCr case passes the whole plane array on.
    const uint8_t* src = static_cast<const uint8_t*>(arg->data[0]);
    switch (arg->kind) {
    case 4:    // bitmap native
    case 1: {  // output native
        // Both kinds share this code, but each accepts only its own surface mode.
        const uint32_t mode = arg->kind == 4 ? VOG_SURFACE_BITMAP : VOG_SURFACE_OUTPUT;
        if (s->mode != mode) {
            VOG_LOG_ERROR("invalid surface mode!");
            break;
        }
        // A8 is taken for bitmap surfaces only; an A8 output surface fails the format test below.
        const bool a8 = mode == VOG_SURFACE_BITMAP && s->rgba_format == VDP_RGBA_FORMAT_A8;
        if (s->rgba_format != VDP_RGBA_FORMAT_B8G8R8A8 &&
            s->rgba_format != VDP_RGBA_FORMAT_R8G8B8A8 && !a8) {
            VOG_LOG_ERROR("unsupported rgba format conversion!");
            break;
        }
        // The order matters: the map is tried only after sync_resource has succeeded, so a break
        // here never leaves the resource mapped.
        if (sync_resource(s) != 0 || map_gpu_memory(s->resource, 0, &data, &pitch) != 0)
            break;
        if (a8)
            vog_put_a8(static_cast<uint8_t*>(data), pitch, rect.x0, rect.y0, cw, ch, src,
                       arg->pitches[0]);
        else
            vog_put_rgba(static_cast<uint8_t*>(data), pitch, rect.x0, rect.y0, cw, ch, src,
                         arg->pitches[0]);
        // The copy has been made by now, yet a failed unmap still makes the whole call fail.
        if (unmap_gpu_memory(s->resource, 0) != 0) {
            VOG_LOG_ERROR("unmap_gpu_memory failed!");
            return -1;
        }
        return 0;
    }
    case 2: {  // output indexed
        if (s->mode != VOG_SURFACE_OUTPUT) {
            VOG_LOG_ERROR("invalid surface!");
            return -1;
        }
        // The table is read through a pointer to 32-bit entries, so its format and presence are
        // settled before anything is mapped.
        if (arg->color_table_format != VDP_COLOR_TABLE_FORMAT_B8G8R8X8 || !arg->color_table) {
            VOG_LOG_ERROR("invalid color table format");
            break;
        }
        if (s->rgba_format != VDP_RGBA_FORMAT_B8G8R8A8) {
            VOG_LOG_ERROR("unsupported rgba format conversion!");
            break;
        }
        // Both layouts pair an index with an alpha value and differ in their order, so the format
        // goes along to vog_put_indexed.
        if (arg->indexed_format != VDP_INDEXED_FORMAT_A8I8 &&
            arg->indexed_format != VDP_INDEXED_FORMAT_I8A8) {
            VOG_LOG_ERROR("unsupported indexed format!");
            break;
        }
        if (sync_resource(s) != 0 || map_gpu_memory(s->resource, 0, &data, &pitch) != 0)
            break;
        vog_put_indexed(static_cast<uint8_t*>(data), pitch, rect.x0, rect.y0, cw, ch, src,
                        arg->pitches[0], arg->indexed_format,
                        static_cast<const uint32_t*>(arg->color_table));
        if (unmap_gpu_memory(s->resource, 0) != 0) {
            VOG_LOG_ERROR("unmap_gpu_memory failed!");
            return -1;
        }
        return 0;
    }
    // The destination rectangle plays no part in this copy: the planes are taken to cover the full
    // width and height of the surface.
    case 0: {  // YCbCr into a video surface
        if (s->mode != VOG_SURFACE_VIDEO) {
            VOG_LOG_ERROR("invalid surface mode!");
            break;
        }
        const uint32_t planes = ycbcr_plane_count(arg->ycbcr_format);
        if (!planes) {
            VOG_LOG_ERROR("unsupported source format!");
            break;
        }
        // Both layouts go into the NV12 resource: 4:2:0 surfaces only.
        if (s->chroma_type != VDP_CHROMA_TYPE_420) {
            VOG_LOG_ERROR("YV12 into chroma type %d refused!", int(s->chroma_type));
            break;
        }
        // The check at the top covered plane 0 only. YV12 needs three pointers and pitches, NV12
        // two.
        if (!planes_given(arg->data, arg->pitches, planes)) {
            VOG_LOG_ERROR("invalid source data!");
            break;
        }
        // The new resource is created before the old one is destroyed, so a failed creation leaves
        // the surface intact and the copy goes into the decode target instead. The old picture is
        // not carried over, as the copy below covers the whole surface. With decode_target
        // cleared, later puts reuse the plain resource.
        if (s->decode_target) {
            void* plain = nullptr;
            if (vog_chipdev_create_resource(block, VOG_FMT_NV12, s->width, s->height,
                                            D3DDDI_RF_VIDEO_FLAG, 0, &plain) < 0) {
                VOG_LOG_ERROR("CreateResource failed!");
            } else {
                vog_chipdev_destroy_resource(block, s->resource);
                // The resource pointer changes here while the record stays the same, so a pointer
                // to the old resource must not be kept across a put.
                s->resource = plain;
                s->decode_target = 0;
                s->content_kind = 0;
            }
        }
        if (map_gpu_memory(s->resource, 0, &data, &pitch) != 0) {
            VOG_LOG_ERROR("map_gpu_memory failed!");
            break;
        }
        uint8_t* base = static_cast<uint8_t*>(data);
        if (planes == 3) {
            vog_put_yv12_to_nv12(base, pitch, s->width, s->height,
                                 reinterpret_cast<const void* const*>(arg->data), arg->pitches);
        } else {
            vog_put_nv12_to_nv12(base, pitch, s->width, s->height,
                                 reinterpret_cast<const void* const*>(arg->data), arg->pitches);
        }
        if (unmap_gpu_memory(s->resource, 0) != 0) {
            VOG_LOG_ERROR("unmap_gpu_memory failed!");
            return -1;
        }
        return 0;
    }
    default:
        VOG_LOG_ERROR("unsupported put_bits mode!");
        break;
    }
    // Every break in the switch ends here, after the specific reason has been logged.
    VOG_LOG_ERROR("unsupported operation!");
    return -1;
}

// Each kind is a chain of tests in which the first failure logs its reason and falls through to
// the shared error return; only the last branch maps and copies.
int vog_vdpau_drv::get_bits_data(VOG_VDPAU_GET_BITS_DATA_ARG* arg)
{
    VOG_VDPAU_SURFACE_HANDLE* s = arg ? arg->surface : nullptr;
    if (!s) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    void* data = nullptr;
    uint32_t pitch = 0;
    if (arg->kind == 5) {  // output native
        VdpRect rect = arg->source_rect ? *arg->source_rect : VdpRect{0, 0, s->width, s->height};
        VOG_LOG_DEBUG("gbm:%d m:%d f:%d %d w:%d h:%d sx0:%d sx1:%d sy0:%d sy1:%d p:%d, df:%d",
                      int(arg->kind), int(s->mode), int(s->rgba_format), int(s->chroma_type),
                      int(s->width), int(s->height), int(rect.x0), int(rect.x1), int(rect.y0),
                      int(rect.y1), arg->pitches ? int(arg->pitches[0]) : 0,
                      int(arg->ycbcr_format));
        // RGBA has a single plane, so one pointer and one pitch are enough.
        if (!planes_given(arg->data, arg->pitches, 1)) {
            VOG_LOG_ERROR("invalid destination data!");
        } else if (s->mode != VOG_SURFACE_OUTPUT) {
            VOG_LOG_ERROR("invalid surface mode!");
        } else if (s->rgba_format != VDP_RGBA_FORMAT_B8G8R8A8 &&
                   s->rgba_format != VDP_RGBA_FORMAT_R8G8B8A8) {
            VOG_LOG_ERROR("unsupported rgba format conversion!");
        } else if (rect.x1 < rect.x0 || rect.y1 < rect.y0 || rect.x1 > s->width ||
                   rect.y1 > s->height) {
            VOG_LOG_ERROR("invalid source rect!");
        } else if (rect.x1 == rect.x0 || rect.y1 == rect.y0) {
            // An empty rectangle succeeds without touching the resource or the caller's memory.
            return 0;
        } else if (sync_resource(s) == 0 && map_gpu_memory(s->resource, 0, &data, &pitch) == 0) {
            vog_get_rgba(static_cast<const uint8_t*>(data), pitch, rect.x0, rect.y0,
                         rect.x1 - rect.x0, rect.y1 - rect.y0, static_cast<uint8_t*>(arg->data[0]),
                         arg->pitches[0]);
            if (unmap_gpu_memory(s->resource, 0) != 0) {
                VOG_LOG_ERROR("unmap_gpu_memory failed!");
                return -1;
            }
            return 0;
        }
    } else if (arg->kind == 6) {  // video YCbCr, the whole surface
        // A count of 0 is refused below together with surfaces that are not 4:2:0, before the
        // planes are examined.
        const uint32_t planes = ycbcr_plane_count(arg->ycbcr_format);
        VOG_LOG_DEBUG("gbm:%d m:%d f:%d w:%d h:%d df:%d", int(arg->kind), int(s->mode),
                      int(s->chroma_type), int(s->width), int(s->height), int(arg->ycbcr_format));
        if (s->mode != VOG_SURFACE_VIDEO) {
            VOG_LOG_ERROR("invalid surface mode!");
        } else if (!planes || s->chroma_type != VDP_CHROMA_TYPE_420) {
            VOG_LOG_ERROR("unsupported destination format: chroma %d -> ycbcr %d!",
                          int(s->chroma_type), int(arg->ycbcr_format));
        } else if (!planes_given(arg->data, arg->pitches, planes)) {
            VOG_LOG_ERROR("invalid destination data!");
        } else if (map_gpu_memory(s->resource, 0, &data, &pitch, true) == 0) {
            // A decode target is tiled: the device's lock gives it as
            // linear NV12 rows of the returned pitch.
            const uint8_t* base = static_cast<const uint8_t*>(data);
            // Three planes can only mean YV12 here, so the chroma is written to separate planes;
            // otherwise it stays interleaved as in the resource.
            if (planes == 3)
                vog_get_nv12_to_yv12(base, pitch, s->width, s->height, arg->data, arg->pitches);
            else
                vog_get_nv12_to_nv12(base, pitch, s->width, s->height, arg->data, arg->pitches);
            if (unmap_gpu_memory(s->resource, 0) != 0) {
                VOG_LOG_ERROR("unmap_gpu_memory failed!");
                return -1;
            }
            return 0;
        }
    } else {
        VOG_LOG_ERROR("unsupported get_bits mode!");
    }
    // Failed checks, a failed sync or map, and unknown kinds all end here.
    VOG_LOG_ERROR("unsupported operation!");
    return -1;
}
