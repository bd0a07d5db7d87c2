// The device entry point, the function table, handle resolution, device
// destruction and the entries that answer by themselves.
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "vog_dump.h"
#include "vog_log.h"
#include "vog_vdpau_entry.h"

namespace {

// Brings a VDPAU device up and down, turns handles into records and hands out the driver's entry
// points. Device creation builds a driver object, fills its function table and registers a record
// whose handle is what the application gets; vog_vdp_get_proc_address later reads that table
// through the handle. Handles live in the shared heap g_obj_heap, which must exist before a device
// can be created. Non-device records lead to the driver through their owning device, so destroying
// a device first destroys the objects that point at it, then the driver, then its own record. The
// array here is indexed by VdpStatus value: 3 gives VDP_STATUS_INVALID_HANDLE and 25
// VDP_STATUS_ERROR.
const char* const vog_vdpau_error_map_log[26] = {
    "VDP_STATUS_OK",
    "VDP_STATUS_NO_IMPLEMENTATION",
    "VDP_STATUS_DISPLAY_PREEMPTED",
    "VDP_STATUS_INVALID_HANDLE",
    "VDP_STATUS_INVALID_POINTER",
    "VDP_STATUS_INVALID_CHROMA_TYPE",
    "VDP_STATUS_INVALID_Y_CB_CR_FORMAT",
    "VDP_STATUS_INVALID_RGBA_FORMAT",
    "VDP_STATUS_INVALID_INDEXED_FORMAT",
    "VDP_STATUS_INVALID_COLOR_STANDARD",
    "VDP_STATUS_INVALID_COLOR_TABLE_FORMAT",
    "VDP_STATUS_INVALID_BLEND_FACTOR",
    "VDP_STATUS_INVALID_BLEND_EQUATION",
    "VDP_STATUS_INVALID_FLAG",
    "VDP_STATUS_INVALID_DECODER_PROFILE",
    "VDP_STATUS_INVALID_VIDEO_MIXER_FEATURE",
    "VDP_STATUS_INVALID_VIDEO_MIXER_PARAMETER",
    "VDP_STATUS_INVALID_VIDEO_MIXER_ATTRIBUTE",
    "VDP_STATUS_INVALID_VIDEO_MIXER_PICTURE_STRUCTURE",
    "VDP_STATUS_INVALID_FUNC_ID",
    "VDP_STATUS_INVALID_SIZE",
    "VDP_STATUS_INVALID_VALUE",
    "VDP_STATUS_INVALID_STRUCT_VERSION",
    "VDP_STATUS_RESOURCES",
    "VDP_STATUS_HANDLE_DEVICE_MISMATCH",
    "VDP_STATUS_ERROR",
};

// Static storage, so the pointer handed to the application stays valid and must not be freed.
const char kInformationString[] = "vog vdpau drvier. libvdpau version 1.1";

// Shared by the entry and exit records of device creation, so that the two can be paired.
constexpr uint32_t kFunctionCreate = 18;  // "VDPAU_CREATE"

// One entry or exit for the activity table: an API function, or with a
// codec context (the decoder or mixer handle) a codec function.
void record_call(vog_vdpau_drv* drv, uint32_t function, int32_t step, uint32_t codec)
{
    // The function number goes into one of two fields and the other gets 0. Device creation passes
    // 18 with codec 0, so 18 lands in the API field and the codec field is 0; with a nonzero codec
    // handle the two swap.
    SET_DUMP_INFO_DATA data{drv, VOG_DUMP_KIND_CALL, codec ? 0u : function, codec ? function : 0u,
                            step, codec};
    // The record is a local, passed by address for the length of this call only.
    SetDumpInfo(&data);
}

// Every record shares the header and, except the device, the owning device
// record behind it.
struct vog_owned_record {
    // Must stay the first member: destroy_device reads the type of a heap record through a plain
    // VOG_OBJECT_HEADER pointer before it knows what the record is.
    VOG_OBJECT_HEADER hdr;
    // Must directly follow the header in the surface, decoder, queue target, queue and mixer
    // records, because vog_resolve and destroy_device read the owner through this layout without
    // knowing the real type.
    VOG_OBJECT_DEVICE* device;
};

}  // namespace

// Resolves a handle as a surface and then checks its kind, since surfaces of different modes share
// one object type and the typed lookup alone cannot tell them apart. The outputs are written only
// on success; drv may be null when the caller does not need it.
VdpStatus vog_resolve_surface(uint32_t handle, uint32_t mode, VOG_OBJECT_SURFACE** record,
                              vog_vdpau_drv** drv, const char* func, int line)
{
    VOG_OBJECT_SURFACE* found = nullptr;
    vog_vdpau_drv* d = nullptr;
    VdpStatus s = vog_resolve(handle, VOG_OBJECT_TYPE_SURFACE, reinterpret_cast<void**>(&found),
                              &d, func, line);
    if (s != VDP_STATUS_OK)
        return s;
    // A record without a surface behind it is refused in the same way as one of the wrong mode, so
    // a caller that gets VDP_STATUS_OK may use record->surface without a null test.
    if (!found->surface || found->surface->mode != mode) {
        vog_log_error("surface %x is not of kind %u! @ %s L%d\n", handle, mode, func, line);
        return VDP_STATUS_INVALID_HANDLE;
    }
    *record = found;
    if (drv)
        *drv = d;
    return VDP_STATUS_OK;
}

// Looks a handle up by type and finds the driver behind it. A bad handle gives
// VDP_STATUS_INVALID_HANDLE, while a record that exists but has no driver gives VDP_STATUS_ERROR.
// func and line are those of the caller and serve only the log. No lock is taken here, so callers
// lock the driver themselves where they need it.
VdpStatus vog_resolve(uint32_t handle, uint32_t type, void** record, vog_vdpau_drv** drv,
                      const char* func, int line)
{
    // VDP_INVALID_HANDLE is the all-ones value that VDPAU reserves for no object; it gets its own
    // log line and never reaches the heap.
    if (handle == VDP_INVALID_HANDLE) {
        vog_log_error("invalid id! %x @ %s L%d\n", handle, func, line);
        return VDP_STATUS_INVALID_HANDLE;
    }
    void* found = nullptr;
    // The type is part of the lookup, so a live handle of another type, such as a decoder passed
    // as a surface, fails here and is never cast to the wrong record.
    if (!g_obj_heap || g_obj_heap->find_object_handle_typed(&found, int(handle), type) != 0) {
        vog_log_error("invalid object! %x @ %s L%d\n", handle, func, line);
        return VDP_STATUS_INVALID_HANDLE;
    }
    vog_vdpau_drv* d = nullptr;
    // A device record holds the driver itself; the other types hold a pointer to their device, so
    // they need one step more.
    if (type == VOG_OBJECT_TYPE_DEVICE) {
        d = static_cast<VOG_OBJECT_DEVICE*>(found)->drv;
        if (!d) {
            vog_log_error("invalid drv! @ %s L%d\n", func, line);
            return VDP_STATUS_ERROR;
        }
    } else {
        // This cast relies on the header and device pointer layout of vog_owned_record, whatever
        // the real record type is.
        VOG_OBJECT_DEVICE* device = static_cast<vog_owned_record*>(found)->device;
        d = device ? device->drv : nullptr;
        if (!d) {
            vog_log_error("invalid device handle! @ %s L%d\n", func, line);
            return VDP_STATUS_ERROR;
        }
    }
    *record = found;
    if (drv)
        *drv = d;
    return VDP_STATUS_OK;
}

// Puts a record into the heap and returns its new handle. On failure the handle is left unwritten
// and the record still belongs to the caller, who has to free it as device creation does.
VdpStatus vog_register(void* record, uint32_t* handle, const char* func, int line)
{
    int h = 0;
    if (!g_obj_heap || g_obj_heap->alloc_object_id(record, &h) != 0) {
        vog_log_error("alloc obj id failed! @ %s L%d\n", func, line);
        return VDP_STATUS_RESOURCES;
    }
    *handle = uint32_t(h);
    return VDP_STATUS_OK;
}

// Entry point that libvdpau looks up by name, hence the C linkage. It creates the driver, fills
// the table, then registers the device record; the two outputs are written last, so a failed call
// leaves them untouched. A failure after the driver is allocated tears down what was made before
// returning.
extern "C" VdpStatus vdp_imp_device_create_x11(struct _XDisplay* display, int screen, VdpDevice* device,
                                               VdpGetProcAddress** get_proc_address)
{
    if (!g_obj_heap) {
        VOG_LOG_ERROR("invalid heap!");
        return VDP_STATUS_ERROR;
    }
    // Checked before anything is allocated, so this return has nothing to undo.
    if (!display || !device || !get_proc_address) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    vog_set_log_level(2);
    vog_log_info("QV VDPAU driver: %02d.%02d.%02d\n", 32, 0, 35);

    vog_vdpau_drv* drv = new (std::nothrow) vog_vdpau_drv();
    if (!drv) {
        VOG_LOG_ERROR("malloc failed!");
        return VDP_STATUS_RESOURCES;
    }
    // Step 1 marks the entry and step -1 the exit. The exit is recorded before the result is
    // tested, so a failed creation leaves a complete pair too.
    record_call(drv, kFunctionCreate, 1, 0);
    VOG_VDPAU_CREATE_ARG arg{display, uint32_t(screen)};
    int created;
    {
        // The inner scope releases the lock before the failure path below, where destroy() takes
        // it again and the driver is then deleted.
        vog_drv_lock lock(drv);
        created = drv->create(&arg);
    }
    record_call(drv, kFunctionCreate, -1, 0);
    if (created != 0) {
        VOG_LOG_ERROR("vdpau drv create failed!");
        // destroy() copes with a creation that stopped halfway, because it tests what exists
        // before releasing it. It has to be called explicitly: the destructor releases nothing but
        // the mutex.
        drv->destroy();
        delete drv;
        return VDP_STATUS_ERROR;
    }
    // Needs the block that create() allocated, so it can start only once creation has succeeded.
    StartDumpInfoThread(drv->block);
    // No lock is needed here, as no handle leads to this driver yet and vog_vdp_get_proc_address
    // cannot reach the table.
    vog_fill_function_table(drv->function_table);

    VOG_OBJECT_DEVICE* record = static_cast<VOG_OBJECT_DEVICE*>(calloc(1, sizeof *record));
    // Preset for the case where calloc fails; otherwise the registration result replaces it.
    VdpStatus status = VDP_STATUS_RESOURCES;
    uint32_t handle = 0;
    if (!record)
        VOG_LOG_ERROR("malloc failed!");
    else
        status = VOG_REGISTER(record, &handle);
    // Handles both a failed allocation and a failed registration; free accepts the null record of
    // the first case.
    if (status != VDP_STATUS_OK) {
        free(record);
        drv->destroy();
        delete drv;
        return status;
    }
    // Filled in after registration because the handle is known only then. destroy_device later
    // reads it back to release the record.
    record->hdr = VOG_OBJECT_HEADER{handle, VOG_OBJECT_TYPE_DEVICE};
    record->drv = drv;
    *device = handle;
    *get_proc_address = reinterpret_cast<VdpGetProcAddress*>(&vog_vdp_get_proc_address);
    return VDP_STATUS_OK;
}

// Looks the function up in the device's own table, so a valid device handle is required even
// though the entries are the same functions for every device.
VdpStatus vog_vdp_get_proc_address(VdpDevice device, VdpFuncId function_id,
                                   void** function_pointer)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_DEVICE* record = nullptr;
    VdpStatus s = VOG_RESOLVE(device, VOG_OBJECT_TYPE_DEVICE, &record, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    if (!function_pointer) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    void* fn = nullptr;
    // Ids past the end skip the read and leave fn null, so they get the same answer as an id
    // inside the table whose slot was never filled. Unfilled slots are null because the driver's
    // constructor zeroes the table.
    if (function_id < VOG_FUNCTION_TABLE_SIZE) {
        vog_drv_lock lock(drv);
        fn = drv->function_table[function_id];
    }
    if (!fn) {
        VOG_LOG_ERROR("function_id(%d) is not implemented!", int(function_id));
        return VDP_STATUS_NO_IMPLEMENTATION;
    }
    *function_pointer = fn;
    return VDP_STATUS_OK;
}

const char* vog_vdp_get_error_string(VdpStatus status)
{
    // The unsigned cast turns a negative status into a large number, so one comparison rejects
    // both ends of the range. The limit must match the size of the name array.
    if (uint32_t(status) < 26)
        return vog_vdpau_error_map_log[status];
    VOG_LOG_ERROR("invalid status: %d!", int(status));
    return "invalid status";
}

VdpStatus vog_vdp_get_api_version(uint32_t* api_version)
{
    if (!api_version) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    *api_version = 257;  // 0x101, as this driver has always answered
    return VDP_STATUS_OK;
}

VdpStatus vog_vdp_get_information_string(char const** information_string)
{
    if (!information_string) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    *information_string = kInformationString;
    return VDP_STATUS_OK;
}

// Gives the time in nanoseconds from the system's wall clock. The queue argument is unused, so all
// queues share one clock.
VdpStatus vog_vdp_presentation_queue_get_time(VdpPresentationQueue /*queue*/,
                                              VdpTime* current_time)
{
    if (!current_time) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    // Seconds and microseconds are both scaled to nanoseconds: 5 s and 250000 us give 5250000000.
    // Widening to 64 bits before the multiplication keeps the product from overflowing.
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        VOG_LOG_ERROR("gettimeofday failed!");
        return VDP_STATUS_ERROR;
    }
    *current_time = uint64_t(tv.tv_sec) * 1000000000ull + uint64_t(tv.tv_usec) * 1000ull;
    return VDP_STATUS_OK;
}

// Tears down a device with everything it owns, in an order that keeps the record and its driver
// alive while the owned objects go. Returns -1 for a null record, otherwise the result of
// releasing the record.
int destroy_device(void* rec)
{
    VOG_OBJECT_DEVICE* record = static_cast<VOG_OBJECT_DEVICE*>(rec);
    if (!record) {
        VOG_LOG_ERROR("invalid device handle!");
        return -1;
    }
    // Every object of this device, in slot order, once.
    static int (*const destroy_fn[VOG_OBJECT_TYPE_COUNT])(void*) = {
        nullptr, destroy_surface, destroy_decoder, destroy_pq_target, destroy_pq, destroy_mixer};
    // These two carry the position of the walk from one call to the next; first is true only for
    // the opening call, so the walk goes on from the last handle instead of starting over.
    void* other = nullptr;
    int handle = 0;
    bool first = true;
    while (g_obj_heap && g_obj_heap->get_next_object_handle(&other, &handle, first) == 0) {
        first = false;
        uint32_t type = static_cast<VOG_OBJECT_HEADER*>(other)->type;
        // Device records are skipped, this one included, as they have no owner field to compare.
        // The upper bound keeps an unexpected type from indexing past destroy_fn.
        if (type == VOG_OBJECT_TYPE_DEVICE || type >= VOG_OBJECT_TYPE_COUNT)
            continue;
        // The heap is shared by all devices, so objects owned by another device must be left
        // alone.
        if (static_cast<vog_owned_record*>(other)->device == record)
            destroy_fn[type](other);
    }
    // Done after the walk, since the owned objects reach the driver through this record. Clearing
    // the pointer makes vog_resolve report a missing driver instead of following a deleted one.
    if (record->drv) {
        record->drv->destroy();
        delete record->drv;
        record->drv = nullptr;
    }
    // Last, because the walk compares owners against this record's address and the handle is read
    // from it.
    return vog_release_record(record, record->hdr.handle);
}

// Looks the record up directly instead of through vog_resolve, so a device whose driver is already
// gone can still be destroyed; destroy_device accepts a null driver. A failed teardown is reported
// as VDP_STATUS_RESOURCES.
VdpStatus vog_vdp_device_destroy(VdpDevice device)
{
    void* record = nullptr;
    if (!g_obj_heap ||
        g_obj_heap->find_object_handle_typed(&record, int(device), VOG_OBJECT_TYPE_DEVICE) != 0) {
        VOG_LOG_ERROR("invalid device! %x", device);
        return VDP_STATUS_INVALID_HANDLE;
    }
    if (destroy_device(record) != 0) {
        VOG_LOG_ERROR("destory obj failed!");
        return VDP_STATUS_RESOURCES;
    }
    return VDP_STATUS_OK;
}

// Registers by type the same functions that destroy_device keeps in its own table. A new object
// type needs an entry in both places.
void vog_install_destroy_functions(void)
{
    vog_set_object_destroy_fn(VOG_OBJECT_TYPE_DEVICE, destroy_device);
    vog_set_object_destroy_fn(VOG_OBJECT_TYPE_SURFACE, destroy_surface);
    vog_set_object_destroy_fn(VOG_OBJECT_TYPE_DECODER, destroy_decoder);
    vog_set_object_destroy_fn(VOG_OBJECT_TYPE_PQ_TARGET, destroy_pq_target);
    vog_set_object_destroy_fn(VOG_OBJECT_TYPE_PQ, destroy_pq);
    vog_set_object_destroy_fn(VOG_OBJECT_TYPE_MIXER, destroy_mixer);
}

// Writes only the slots named below, so the caller must pass a zeroed table for the rest to read
// as not implemented.
void vog_fill_function_table(void** t)
{
// The cast to void* drops the signature, so the compiler will not notice an entry whose parameters
// differ from the VDPAU prototype of its id.
#define VOG_SET(id, fn) t[id] = reinterpret_cast<void*>(&fn)
    VOG_SET(VDP_FUNC_ID_GET_ERROR_STRING, vog_vdp_get_error_string);
    VOG_SET(VDP_FUNC_ID_GET_PROC_ADDRESS, vog_vdp_get_proc_address);
    VOG_SET(VDP_FUNC_ID_GET_API_VERSION, vog_vdp_get_api_version);
    VOG_SET(VDP_FUNC_ID_GET_INFORMATION_STRING, vog_vdp_get_information_string);
    VOG_SET(VDP_FUNC_ID_DEVICE_DESTROY, vog_vdp_device_destroy);
    VOG_SET(VDP_FUNC_ID_GENERATE_CSC_MATRIX, vog_vdp_generate_csc_matrix);
    VOG_SET(VDP_FUNC_ID_VIDEO_SURFACE_QUERY_CAPABILITIES, vog_vdp_video_surface_query_capabilities);
    VOG_SET(VDP_FUNC_ID_VIDEO_SURFACE_QUERY_GET_PUT_BITS_Y_CB_CR_CAPABILITIES,
            vog_vdp_video_surface_query_get_put_bits_ycbcr_capabilities);
    VOG_SET(VDP_FUNC_ID_VIDEO_SURFACE_CREATE, vog_vdp_video_surface_create);
    VOG_SET(VDP_FUNC_ID_VIDEO_SURFACE_DESTROY, vog_vdp_video_surface_destroy);
    VOG_SET(VDP_FUNC_ID_VIDEO_SURFACE_GET_PARAMETERS, vog_vdp_video_surface_get_parameters);
    VOG_SET(VDP_FUNC_ID_VIDEO_SURFACE_GET_BITS_Y_CB_CR, vog_vdpau_video_surface_get_bits_ycbcr);
    VOG_SET(VDP_FUNC_ID_VIDEO_SURFACE_PUT_BITS_Y_CB_CR, vog_vdpau_video_surface_put_bits_ycbcr);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_CAPABILITIES,
            vog_vdp_output_surface_query_capabilities);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_GET_PUT_BITS_NATIVE_CAPABILITIES,
            vog_vdp_output_surface_query_get_put_bits_native_capabilities);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_PUT_BITS_INDEXED_CAPABILITIES,
            vog_vdp_output_surface_query_put_bits_indexed_capabilities);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_QUERY_PUT_BITS_Y_CB_CR_CAPABILITIES,
            vog_vdp_output_surface_query_put_bits_ycbcr_capabilities);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_CREATE, vog_vdp_output_surface_create);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_DESTROY, vog_vdp_output_surface_destroy);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_GET_PARAMETERS, vog_vdp_output_surface_get_parameters);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_GET_BITS_NATIVE, vog_vdp_output_surface_get_bits_native);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_PUT_BITS_NATIVE, vog_vdp_output_surface_put_bits_native);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_PUT_BITS_INDEXED, vog_vdp_output_surface_put_bits_indexed);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_PUT_BITS_Y_CB_CR, vog_vdp_output_surface_put_bits_ycbcr);
    VOG_SET(VDP_FUNC_ID_BITMAP_SURFACE_QUERY_CAPABILITIES,
            vog_vdp_bitmap_surface_query_capabilities);
    VOG_SET(VDP_FUNC_ID_BITMAP_SURFACE_CREATE, vog_vdp_bitmap_surface_create);
    VOG_SET(VDP_FUNC_ID_BITMAP_SURFACE_DESTROY, vog_vdp_bitmap_surface_destroy);
    VOG_SET(VDP_FUNC_ID_BITMAP_SURFACE_GET_PARAMETERS, vog_vdp_bitmap_surface_get_parameters);
    VOG_SET(VDP_FUNC_ID_BITMAP_SURFACE_PUT_BITS_NATIVE, vog_vdp_bitmap_surface_put_bits_native);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_RENDER_OUTPUT_SURFACE,
            vog_vdp_output_surface_render_output_surface);
    VOG_SET(VDP_FUNC_ID_OUTPUT_SURFACE_RENDER_BITMAP_SURFACE,
            vog_vdp_output_surface_render_bitmap_surface);
    VOG_SET(VDP_FUNC_ID_DECODER_QUERY_CAPABILITIES, vog_vdp_decoder_query_capabilities);
    VOG_SET(VDP_FUNC_ID_DECODER_CREATE, vog_vdp_decoder_create);
    VOG_SET(VDP_FUNC_ID_DECODER_DESTROY, vog_vdp_decoder_destroy);
    VOG_SET(VDP_FUNC_ID_DECODER_GET_PARAMETERS, vog_vdp_decoder_get_parameters);
    VOG_SET(VDP_FUNC_ID_DECODER_RENDER, vog_vdp_decoder_render);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_QUERY_FEATURE_SUPPORT,
            vog_vdp_video_mixer_query_feature_support);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_QUERY_PARAMETER_SUPPORT,
            vog_vdp_video_mixer_query_parameter_support);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_QUERY_ATTRIBUTE_SUPPORT,
            vog_vdp_video_mixer_query_attribute_support);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_QUERY_PARAMETER_VALUE_RANGE,
            vog_vdp_video_mixer_query_parameter_value_range);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_QUERY_ATTRIBUTE_VALUE_RANGE,
            vog_vdp_video_mixer_query_attribute_value_range);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_CREATE, vog_vdp_video_mixer_create);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_SET_FEATURE_ENABLES, vog_vdp_video_mixer_set_feature_enables);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_SET_ATTRIBUTE_VALUES, vog_vdp_video_mixer_set_attribute_values);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_GET_FEATURE_SUPPORT, vog_vdp_video_mixer_get_feature_support);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_GET_FEATURE_ENABLES, vog_vdp_video_mixer_get_feature_enables);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_GET_PARAMETER_VALUES, vog_vdp_video_mixer_get_parameter_values);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_GET_ATTRIBUTE_VALUES, vog_vdp_video_mixer_get_attribute_values);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_DESTROY, vog_vdp_video_mixer_destroy);
    VOG_SET(VDP_FUNC_ID_VIDEO_MIXER_RENDER, vog_vdp_video_mixer_render);
    VOG_SET(VDP_FUNC_ID_PRESENTATION_QUEUE_TARGET_DESTROY,
            vog_vdp_presentation_queue_target_destroy);
    VOG_SET(VDP_FUNC_ID_PRESENTATION_QUEUE_CREATE, vog_vdp_presentation_queue_create);
    VOG_SET(VDP_FUNC_ID_PRESENTATION_QUEUE_DESTROY, vog_vdp_presentation_queue_destroy);
    VOG_SET(VDP_FUNC_ID_PRESENTATION_QUEUE_SET_BACKGROUND_COLOR,
            vog_vdp_presentation_queue_set_background_color);
    VOG_SET(VDP_FUNC_ID_PRESENTATION_QUEUE_GET_BACKGROUND_COLOR,
            vog_vdp_presentation_queue_get_background_color);
    VOG_SET(VDP_FUNC_ID_PRESENTATION_QUEUE_GET_TIME, vog_vdp_presentation_queue_get_time);
    VOG_SET(VDP_FUNC_ID_PRESENTATION_QUEUE_DISPLAY, vog_vdp_presentation_queue_display);
    VOG_SET(VDP_FUNC_ID_PRESENTATION_QUEUE_BLOCK_UNTIL_SURFACE_IDLE,
            vog_vdp_presentation_queue_block_until_surface_idle);
    VOG_SET(VDP_FUNC_ID_PRESENTATION_QUEUE_QUERY_SURFACE_STATUS,
            vog_vdp_presentation_queue_query_surface_status);
    VOG_SET(VDP_FUNC_ID_PREEMPTION_CALLBACK_REGISTER, vog_vdp_preemption_callback_register);
    // The window system ids start at 0x1000, far above the core ids, so the table needs more than
    // 4096 slots for this write to stay inside it.
    VOG_SET(VDP_FUNC_ID_BASE_WINSYS,  // PresentationQueueTargetCreateX11
            vog_vdp_presentation_queue_target_create_x11);
#undef VOG_SET
}
