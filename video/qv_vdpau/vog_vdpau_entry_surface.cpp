// Entries of video, output and bitmap surfaces: capability queries,
// creation, destruction, parameters, bit transfers and the two renders.
#include <cstdlib>
#include <cstring>

#include "vog_log.h"
#include "vog_vdpau_entry.h"

namespace {

// A surface's record and driver, of one kind.
#define VOG_SURFACE_DRV(handle, mode, rec, drv)                             \
    vog_vdpau_drv* drv = nullptr;                                           \
    VOG_OBJECT_SURFACE* rec = nullptr;                                      \
    {                                                                       \
        VdpStatus s_ = VOG_RESOLVE_SURFACE(handle, mode, &rec, &drv);       \
        if (s_ != VDP_STATUS_OK)                                            \
            return s_;                                                      \
    }

// The shared creation step of the three surface kinds: every failure is 25
// (after its own message), except a null output pointer (4).
VdpStatus create_surface_entry(VdpDevice device, VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG* arg,
                               uint32_t* out)
{
    if (!out) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_DEVICE* device_rec = nullptr;
    // Whatever status the lookup gives is folded into VDP_STATUS_ERROR, so a bad device handle
    // does not come back as INVALID_HANDLE here. The surface entries below, by contrast, pass
    // their lookup status through unchanged.
    if (VOG_RESOLVE(device, VOG_OBJECT_TYPE_DEVICE, &device_rec, &drv) != VDP_STATUS_OK) {
        VOG_LOG_ERROR("create_surface failed!");
        return VDP_STATUS_ERROR;
    }
    int r;
    {
        // The inner block ends the lock right after the driver call. Allocation and registration
        // then run without it, and the rollback below can take it afresh.
        vog_drv_lock lock(drv);
        r = drv->create_surface(arg);
    }
    if (r != 0) {
        VOG_LOG_ERROR("create_surface failed!");
        return VDP_STATUS_ERROR;
    }
    VOG_OBJECT_SURFACE* rec = static_cast<VOG_OBJECT_SURFACE*>(calloc(1, sizeof *rec));
    uint32_t handle = 0;
    // Preset for the allocation failure: with no record, s stays VDP_STATUS_RESOURCES and falls
    // into the same rollback as a failed registration, which returns its own status instead.
    VdpStatus s = VDP_STATUS_RESOURCES;
    if (!rec)
        VOG_LOG_ERROR("malloc failed!");
    else
        s = VOG_REGISTER(rec, &handle);
    if (s != VDP_STATUS_OK) {
        // Also reached with a null rec, on which free does nothing. The record is still private at
        // this point because registration did not succeed.
        free(rec);
        vog_drv_lock lock(drv);
        // The same arg is used again because the driver's create call has filled in arg->surface.
        // Without this call the driver's surface would be left with no record that could reach it.
        drv->destroy_surface(arg);
        return s;
    }
    // The handle is stored in the record itself because destroy_surface later passes it to
    // vog_release_record.
    rec->hdr = VOG_OBJECT_HEADER{handle, VOG_OBJECT_TYPE_SURFACE};
    // The surface keeps a pointer to its device record and not to the driver. destroy_surface
    // follows device->drv to find the driver to call.
    rec->device = device_rec;
    rec->surface = arg->surface;
    *out = handle;
    return VDP_STATUS_OK;
}

// Unknown, stale and wrong-kind handles are INVALID_HANDLE: a second
// destroy, or a video surface given to the output-surface destroy.
VdpStatus destroy_surface_entry(uint32_t handle, uint32_t mode)
{
    VOG_OBJECT_SURFACE* rec = nullptr;
    // The driver output is passed as null because destroy_surface works it out from the record.
    // The mode argument is what ties the handle to one surface kind.
    VdpStatus s = VOG_RESOLVE_SURFACE(handle, mode, &rec, nullptr);
    if (s != VDP_STATUS_OK)
        return s;
    // This is the record-level function defined further down, not the driver method of the same
    // name. Any non-zero result, including one from releasing the record, is reported as
    // VDP_STATUS_RESOURCES.
    if (destroy_surface(rec) != 0) {
        VOG_LOG_ERROR("destory obj failed!");
        return VDP_STATUS_RESOURCES;
    }
    return VDP_STATUS_OK;
}

// Shared tail of the five upload entries. Each builds arg with a null surface, and this function
// fills that in once the handle has been resolved for the given mode, then makes the driver call
// through VOG_CALL_LOCKED.
VdpStatus put_bits_entry(uint32_t handle, uint32_t mode, VOG_VDPAU_PUT_BITS_DATA_ARG* arg)
{
    // Declares rec and drv in this scope and returns from the function if the lookup fails. The
    // handle is therefore judged first: a bad handle together with null data gives the handle's
    // status, not INVALID_POINTER.
    VOG_SURFACE_DRV(handle, mode, rec, drv);
    // Only the two arrays themselves are checked. The plane pointers and pitches inside them, and
    // the optional rectangle, color table and matrix, go to the driver as given.
    if (!arg->data || !arg->pitches) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    arg->surface = rec->surface;
    return VOG_CALL_LOCKED(drv, "put_bits_data failed!",
                           [&](vog_vdpau_drv* d) { return d->put_bits_data(arg); });
}

// Download counterpart of put_bits_entry, with the same order: resolve the handle, check the
// arrays, fill in the surface, call the driver.
VdpStatus get_bits_entry(uint32_t handle, uint32_t mode, VOG_VDPAU_GET_BITS_DATA_ARG* arg)
{
    VOG_SURFACE_DRV(handle, mode, rec, drv);
    if (!arg->data || !arg->pitches) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    arg->surface = rec->surface;
    return VOG_CALL_LOCKED(drv, "get_bits_data failed!",
                           [&](vog_vdpau_drv* d) { return d->get_bits_data(arg); });
}

// Both render entries end here, with kind 8 for an output surface source and 9 for a bitmap
// source. The kind selects how the source handle is looked up and is also passed on to the driver.
// Rectangles, colors, blend state and flags are forwarded unchecked.
VdpStatus render_entry(uint32_t destination, const VdpRect* destination_rect, uint32_t source,
                       const VdpRect* source_rect, const VdpColor* colors,
                       const VdpOutputSurfaceRenderBlendState* blend, uint32_t flags,
                       uint32_t kind)
{
    // VDP_INVALID_HANDLE as source is a valid request, not an error: it means there is no source
    // surface. It must be caught before the lookup below, which would otherwise be asked to
    // resolve it. The driver then gets a null source surface and fill_surface_data is called
    // instead of put_surface_data.
    if (source == VDP_INVALID_HANDLE) {
        VOG_SURFACE_DRV(destination, VOG_SURFACE_OUTPUT, dst, drv);
        VOG_VDPAU_PUT_SURFACE_DATA_ARG arg{nullptr, dst->surface, source_rect, destination_rect,
                                           kind, colors, blend, flags};
        return VOG_CALL_LOCKED(drv, "put_bits_data failed!",
                               [&](vog_vdpau_drv* d) { return d->fill_surface_data(&arg); });
    }
    vog_vdpau_drv* src_drv = nullptr;
    VOG_OBJECT_SURFACE* src = nullptr;
    // The source is resolved before the destination, so when both handles are bad the caller sees
    // the source's status. Kind 8 demands an output surface and 9 a bitmap surface, so a bitmap
    // handle given to the output-surface render is refused here.
    VdpStatus s = VOG_RESOLVE_SURFACE(
        source, kind == 8 ? VOG_SURFACE_OUTPUT : VOG_SURFACE_BITMAP, &src, &src_drv);
    if (s != VDP_STATUS_OK)
        return s;
    VOG_SURFACE_DRV(destination, VOG_SURFACE_OUTPUT, dst, drv);
    // The put is issued to a single driver under that driver's lock, so both surfaces must belong
    // to it. The test compares driver pointers, not device handles.
    if (src_drv != drv) {
        VOG_LOG_ERROR("source %x is another device's!", source);
        return VDP_STATUS_INVALID_HANDLE;
    }
    VOG_VDPAU_PUT_SURFACE_DATA_ARG arg{src->surface, dst->surface, source_rect, destination_rect,
                                       kind, colors, blend, flags};
    return VOG_CALL_LOCKED(drv, "put_bits_data failed!",
                           [&](vog_vdpau_drv* d) { return d->put_surface_data(&arg); });
}

}  // namespace

// Releases the driver's surface first and the record second, since the record holds the pointers
// needed for the driver call. Returns -1 if the record, its device or the driver is null;
// otherwise the result of vog_release_record. The cast is unchecked, so the argument must be a
// VOG_OBJECT_SURFACE.
int destroy_surface(void* record)
{
    VOG_OBJECT_SURFACE* rec = static_cast<VOG_OBJECT_SURFACE*>(record);
    if (!rec || !rec->device || !rec->device->drv) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    vog_vdpau_drv* drv = rec->device->drv;
    // A record without a driver surface skips the driver call but is still released below.
    if (rec->surface) {
        VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG arg;
        // Only the surface pointer identifies what to destroy; size, kind and format reach the
        // driver as zero.
        memset(&arg, 0, sizeof arg);
        arg.surface = rec->surface;
        // The lock lasts to the end of this block, so the record is released after the driver has
        // been unlocked.
        vog_drv_lock lock(drv);
        drv->destroy_surface(&arg);
    }
    return vog_release_record(rec, rec->hdr.handle);
}

VdpStatus vog_vdp_video_surface_query_capabilities(VdpDevice device, VdpChromaType chroma,
                                                   VdpBool* is_supported, uint32_t* max_width,
                                                   uint32_t* max_height)
{
    // VOG_DEVICE_CALL takes the device handle, the failure message and the driver call to make.
    // The seven capability queries share this shape and differ in the driver method and the
    // arguments the lambda captures.
    return VOG_DEVICE_CALL(device, "query_video_surface_cap failed!", [&](vog_vdpau_drv* d) {
        return d->query_video_surface_cap(chroma, is_supported, max_width, max_height);
    });
}

VdpStatus vog_vdp_video_surface_query_get_put_bits_ycbcr_capabilities(VdpDevice device,
                                                                      VdpChromaType chroma,
                                                                      VdpYCbCrFormat format,
                                                                      VdpBool* is_supported)
{
    // The logged name is shorter than the driver method's, so searching the code for the message
    // text leads here and not to the method.
    return VOG_DEVICE_CALL(device, "query_video_surface_ycbcr_cap failed!", [&](vog_vdpau_drv* d) {
        return d->query_video_surface_get_put_bits_ycbcr_cap(chroma, format, is_supported);
    });
}

VdpStatus vog_vdp_output_surface_query_capabilities(VdpDevice device, VdpRGBAFormat format,
                                                    VdpBool* is_supported, uint32_t* max_width,
                                                    uint32_t* max_height)
{
    return VOG_DEVICE_CALL(device, "query_output_surface_cap failed!", [&](vog_vdpau_drv* d) {
        return d->query_output_surface_cap(format, is_supported, max_width, max_height);
    });
}

VdpStatus vog_vdp_output_surface_query_get_put_bits_native_capabilities(VdpDevice device,
                                                                        VdpRGBAFormat format,
                                                                        VdpBool* is_supported)
{
    return VOG_DEVICE_CALL(device, "query_output_surface_get_put_bits_native_cap failed!", [&](vog_vdpau_drv* d) {
        return d->query_output_surface_get_put_bits_native_cap(format, is_supported);
    });
}

VdpStatus vog_vdp_output_surface_query_put_bits_indexed_capabilities(
    VdpDevice device, VdpRGBAFormat format, VdpIndexedFormat indexed_format,
    VdpColorTableFormat table_format, VdpBool* is_supported)
{
    return VOG_DEVICE_CALL(device, "query_output_surface_put_bits_indexed_cap failed!", [&](vog_vdpau_drv* d) {
        return d->query_output_surface_put_bits_indexed_cap(format, indexed_format, table_format, is_supported);
    });
}

VdpStatus vog_vdp_output_surface_query_put_bits_ycbcr_capabilities(VdpDevice device,
                                                                   VdpRGBAFormat format,
                                                                   VdpYCbCrFormat ycbcr,
                                                                   VdpBool* is_supported)
{
    return VOG_DEVICE_CALL(device, "query_output_surface_put_bits_ycbcr_cap failed!", [&](vog_vdpau_drv* d) {
        return d->query_output_surface_put_bits_ycbcr_cap(format, ycbcr, is_supported);
    });
}

VdpStatus vog_vdp_bitmap_surface_query_capabilities(VdpDevice device, VdpRGBAFormat format,
                                                    VdpBool* is_supported, uint32_t* max_width,
                                                    uint32_t* max_height)
{
    return VOG_DEVICE_CALL(device, "query_bitmap_surface_cap failed!", [&](vog_vdpau_drv* d) {
        return d->query_bitmap_surface_cap(format, is_supported, max_width, max_height);
    });
}

VdpStatus vog_vdp_video_surface_create(VdpDevice device, VdpChromaType chroma, uint32_t width,
                                       uint32_t height, VdpVideoSurface* surface)
{
    // Video surfaces are described by a chroma type, so the RGBA format slot is 0. The two RGBA
    // kinds below do the reverse. The trailing null is the surface pointer the driver fills in.
    VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG arg{width, height, VOG_SURFACE_VIDEO, chroma, 0, 0,
                                             nullptr};
    return create_surface_entry(device, &arg, surface);
}

VdpStatus vog_vdp_output_surface_create(VdpDevice device, VdpRGBAFormat format, uint32_t width,
                                        uint32_t height, VdpOutputSurface* surface)
{
    VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG arg{width, height, VOG_SURFACE_OUTPUT, 0, format, 0,
                                             nullptr};
    return create_surface_entry(device, &arg, surface);
}

VdpStatus vog_vdp_bitmap_surface_create(VdpDevice device, VdpRGBAFormat format, uint32_t width,
                                        uint32_t height, VdpBool frequently_accessed,
                                        VdpBitmapSurface* surface)
{
    // The flag is reduced to 0 or 1, so a VdpBool of 5 is stored as 1.
    VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG arg{width,  height, VOG_SURFACE_BITMAP,
                                             0,      format, frequently_accessed ? 1u : 0u,
                                             nullptr};
    return create_surface_entry(device, &arg, surface);
}

VdpStatus vog_vdp_video_surface_destroy(VdpVideoSurface surface)
{
    return destroy_surface_entry(surface, VOG_SURFACE_VIDEO);
}

VdpStatus vog_vdp_output_surface_destroy(VdpOutputSurface surface)
{
    return destroy_surface_entry(surface, VOG_SURFACE_OUTPUT);
}

VdpStatus vog_vdp_bitmap_surface_destroy(VdpBitmapSurface surface)
{
    return destroy_surface_entry(surface, VOG_SURFACE_BITMAP);
}

VdpStatus vog_vdp_video_surface_get_parameters(VdpVideoSurface surface, VdpChromaType* chroma,
                                               uint32_t* width, uint32_t* height)
{
    // The macro also declares drv, which is not needed here: the values come from the surface
    // structure and no driver call is made. The handle is checked before the pointers, and all
    // three outputs must be non-null before any is written.
    VOG_SURFACE_DRV(surface, VOG_SURFACE_VIDEO, rec, drv);
    (void)drv;
    if (!chroma || !width || !height) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    *chroma = rec->surface->chroma_type;
    *width = rec->surface->width;
    *height = rec->surface->height;
    return VDP_STATUS_OK;
}

VdpStatus vog_vdp_output_surface_get_parameters(VdpOutputSurface surface, VdpRGBAFormat* format,
                                                uint32_t* width, uint32_t* height)
{
    VOG_SURFACE_DRV(surface, VOG_SURFACE_OUTPUT, rec, drv);
    (void)drv;
    if (!format || !width || !height) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    *format = rec->surface->rgba_format;
    *width = rec->surface->width;
    *height = rec->surface->height;
    return VDP_STATUS_OK;
}

VdpStatus vog_vdp_bitmap_surface_get_parameters(VdpBitmapSurface surface, VdpRGBAFormat* format,
                                                uint32_t* width, uint32_t* height,
                                                VdpBool* frequently_accessed)
{
    // Unlike the video version this reads rgba_format, matching the slot filled at creation, and
    // turns the stored flag back into VDP_TRUE or VDP_FALSE.
    VOG_SURFACE_DRV(surface, VOG_SURFACE_BITMAP, rec, drv);
    (void)drv;
    if (!format || !width || !height || !frequently_accessed) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    *format = rec->surface->rgba_format;
    *width = rec->surface->width;
    *height = rec->surface->height;
    *frequently_accessed = rec->surface->frequently_accessed ? VDP_TRUE : VDP_FALSE;
    return VDP_STATUS_OK;
}

VdpStatus vog_vdpau_video_surface_get_bits_ycbcr(VdpVideoSurface surface, VdpYCbCrFormat format,
                                                 void* const* data, uint32_t const* pitches)
{
    // No rectangle parameter exists for video surfaces, so null is passed in its place. The 6
    // marks this transfer for the driver, where the native read below passes 5 and a zero format.
    VOG_VDPAU_GET_BITS_DATA_ARG arg{nullptr, nullptr, data, pitches, 6, format};
    return get_bits_entry(surface, VOG_SURFACE_VIDEO, &arg);
}

VdpStatus vog_vdp_output_surface_get_bits_native(VdpOutputSurface surface,
                                                 VdpRect const* source_rect, void* const* data,
                                                 uint32_t const* pitches)
{
    VOG_VDPAU_GET_BITS_DATA_ARG arg{nullptr, source_rect, data, pitches, 5, 0};
    return get_bits_entry(surface, VOG_SURFACE_OUTPUT, &arg);
}

VdpStatus vog_vdpau_video_surface_put_bits_ycbcr(VdpVideoSurface surface, VdpYCbCrFormat format,
                                                 void const* const* data,
                                                 uint32_t const* pitches)
{
    // Passes transfer code 0, the same as the YCbCr upload to an output surface. The two requests
    // differ in the surface, and in the rectangle and matrix, which are null here.
    VOG_VDPAU_PUT_BITS_DATA_ARG arg{nullptr, data, pitches, nullptr, 0, format, 0, 0, nullptr,
                                    nullptr};
    return put_bits_entry(surface, VOG_SURFACE_VIDEO, &arg);
}

VdpStatus vog_vdp_output_surface_put_bits_native(VdpOutputSurface surface,
                                                 void const* const* data,
                                                 uint32_t const* pitches,
                                                 VdpRect const* destination_rect)
{
    VOG_VDPAU_PUT_BITS_DATA_ARG arg{nullptr, data, pitches, destination_rect, 1, 0, 0, 0, nullptr,
                                    nullptr};
    return put_bits_entry(surface, VOG_SURFACE_OUTPUT, &arg);
}

VdpStatus vog_vdp_output_surface_put_bits_indexed(VdpOutputSurface surface,
                                                  VdpIndexedFormat indexed_format,
                                                  void const* const* data,
                                                  uint32_t const* pitches,
                                                  VdpRect const* destination_rect,
                                                  VdpColorTableFormat table_format,
                                                  void const* color_table)
{
    // The one upload that fills the indexed format, table format and color table; the YCbCr format
    // slot stays 0. The color table is not checked for null here.
    VOG_VDPAU_PUT_BITS_DATA_ARG arg{nullptr,        data,         pitches,     destination_rect,
                                    2,              0,            indexed_format,
                                    table_format,   color_table,  nullptr};
    return put_bits_entry(surface, VOG_SURFACE_OUTPUT, &arg);
}

VdpStatus vog_vdp_output_surface_put_bits_ycbcr(VdpOutputSurface surface, VdpYCbCrFormat format,
                                                void const* const* data,
                                                uint32_t const* pitches,
                                                VdpRect const* destination_rect,
                                                VdpCSCMatrix const* csc_matrix)
{
    // The matrix goes in the last slot, which the other uploads leave null. A null csc_matrix from
    // the caller is forwarded as it is.
    VOG_VDPAU_PUT_BITS_DATA_ARG arg{nullptr, data, pitches, destination_rect, 0, format, 0, 0,
                                    nullptr, csc_matrix};
    return put_bits_entry(surface, VOG_SURFACE_OUTPUT, &arg);
}

VdpStatus vog_vdp_bitmap_surface_put_bits_native(VdpBitmapSurface surface,
                                                 void const* const* data,
                                                 uint32_t const* pitches,
                                                 VdpRect const* destination_rect)
{
    // Uses code 4 where the native upload to an output surface uses 1, though the remaining fields
    // are filled alike.
    VOG_VDPAU_PUT_BITS_DATA_ARG arg{nullptr, data, pitches, destination_rect, 4, 0, 0, 0, nullptr,
                                    nullptr};
    return put_bits_entry(surface, VOG_SURFACE_BITMAP, &arg);
}

VdpStatus vog_vdp_output_surface_render_output_surface(
    VdpOutputSurface destination, VdpRect const* destination_rect, VdpOutputSurface source,
    VdpRect const* source_rect, VdpColor const* colors,
    VdpOutputSurfaceRenderBlendState const* blend_state, uint32_t flags)
{
    // The final 8 makes render_entry look the source up as an output surface.
    return render_entry(destination, destination_rect, source, source_rect, colors, blend_state,
                        flags, 8);
}

VdpStatus vog_vdp_output_surface_render_bitmap_surface(
    VdpOutputSurface destination, VdpRect const* destination_rect, VdpBitmapSurface source,
    VdpRect const* source_rect, VdpColor const* colors,
    VdpOutputSurfaceRenderBlendState const* blend_state, uint32_t flags)
{
    // The final 9 makes render_entry look the source up as a bitmap surface; the destination is
    // still an output surface.
    return render_entry(destination, destination_rect, source, source_rect, colors, blend_state,
                        flags, 9);
}
