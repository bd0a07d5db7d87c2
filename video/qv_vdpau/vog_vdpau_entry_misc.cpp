// Entries of the decoder, the video mixer and the presentation queue.
#include <cstdlib>
#include <cstring>

#include "vog_dump.h"
#include "vog_log.h"
#include "vog_vdpau_entry.h"

namespace {

// Function numbers for record_call. The kCodec ones go with a decoder or mixer handle, and
// kFunctionDisplayQueue goes with codec 0, which is what decides the field the number lands in.
constexpr uint32_t kCodecDestroyDecoder = 9;
constexpr uint32_t kCodecRenderDecoder = 10;
constexpr uint32_t kCodecDestroyMixer = 12;
constexpr uint32_t kCodecRenderMixer = 13;
constexpr uint32_t kFunctionDisplayQueue = 34;

// One entry or exit for the activity table: an API function, or with a
// codec context (the decoder or mixer handle) a codec function.
void record_call(vog_vdpau_drv* drv, uint32_t function, int32_t step, uint32_t codec)
{
    // The codec argument picks the field. Rendering with decoder handle 7 gives function 0, codec
    // function 10 and codec 7; a queue display gives function 34, codec function 0 and codec 0.
    // The step is 1 on entry and -1 on exit, so each caller has to record both or the call appears
    // to be still running.
    SET_DUMP_INFO_DATA data{drv, VOG_DUMP_KIND_CALL, codec ? 0u : function, codec ? function : 0u,
                            step, codec};
    // The data lives on this stack frame and is gone once the call returns.
    SetDumpInfo(&data);
}

// A template in place of the cast in VOG_RESOLVE: the record pointer must really be a pointer to a
// pointer, and func and line stay ordinary arguments, so a helper can pass on those of its own
// caller.
template <typename R>
VdpStatus resolve(uint32_t handle, uint32_t type, R** rec, vog_vdpau_drv** drv, const char* func,
                  int line)
{
    return vog_resolve(handle, type, reinterpret_cast<void**>(rec), drv, func, line);
}
#define RESOLVE(h, t, r, d) resolve((h), (t), (r), (d), __func__, __LINE__)

// Allocates, registers and fills an owned record; on failure nothing is left
// registered (the caller undoes its driver-side object).
template <typename R>
VdpStatus new_record(uint32_t type, VOG_OBJECT_DEVICE* device, R** out, uint32_t* handle,
                     const char* func, int line)
{
    // Zeroed memory matters here. Fields that the creation entry fills after registration, such as
    // a queue's target, are null until then, and the queue entries test for exactly that.
    R* rec = static_cast<R*>(calloc(1, sizeof(R)));
    if (!rec) {
        vog_log_error("malloc failed! @ %s L%d\n", func, line);
        return VDP_STATUS_RESOURCES;
    }
    // Registration comes before the header is filled, because the header stores the handle that
    // this call hands out.
    VdpStatus s = vog_register(rec, handle, func, line);
    if (s != VDP_STATUS_OK) {
        free(rec);
        return s;
    }
    // The type kept here lets a walk over the table tell records apart, as destroy_pq_target does
    // when it looks for queues.
    rec->hdr = VOG_OBJECT_HEADER{*handle, type};
    rec->device = device;
    *out = rec;
    return VDP_STATUS_OK;
}

// The shared tail of the creation entries: the driver makes its object under
// the driver mutex, then the record is made and registered; when that fails
// the object is undone and no handle is given.
template <typename R, typename Create, typename Undo>
VdpStatus create_entry(vog_vdpau_drv* drv, VOG_OBJECT_DEVICE* device, uint32_t type,
                       const char* failure, Create create, Undo undo, R** rec, uint32_t* handle,
                       const char* func, int line)
{
    // The driver mutex is held for the create step alone and is free again when this returns. An
    // undo that calls a driver method needing the mutex therefore takes it itself, while the
    // queue's undo must run without it.
    VdpStatus s = vog_call_locked(drv, failure, func, line, create);
    if (s != VDP_STATUS_OK)
        return s;
    s = new_record(type, device, rec, handle, func, line);
    // Covers both ways new_record can fail, no memory or no free handle. Without the undo the
    // driver's object would live on with no handle through which a client could destroy it.
    if (s != VDP_STATUS_OK)
        undo();
    return s;
}
// Keeps the log lines in the name of the creation entry. The comma rule of VOG_CALL_LOCKED applies
// to the two lambdas given here as well.
#define CREATE_ENTRY(drv, dev, type, failure, create, undo, rec, handle) \
    create_entry((drv), (dev), (type), (failure), (create), (undo), (rec), (handle), __func__, \
                 __LINE__)

// The common body of the client's destroy calls: the table lookup proves the type before fn casts
// the void pointer to its own record type. fn also frees the handle, so nothing may touch the
// record after it has returned 0.
VdpStatus destroy_entry(uint32_t handle, uint32_t type, int (*fn)(void*))
{
    // Unknown, stale and wrong-type handles (a second destroy among them)
    // name nothing to destroy.
    void* rec = nullptr;
    // The lookup gives 0 when it finds a record of the wanted type. With no handle table at all
    // the handle is treated like an unknown one.
    if (!g_obj_heap || g_obj_heap->find_object_handle_typed(&rec, int(handle), type) != 0) {
        VOG_LOG_ERROR("invalid object! %x", handle);
        return VDP_STATUS_INVALID_HANDLE;
    }
    // A destroy function that gives -1 has released nothing, so the handle remains registered. The
    // status is 23 here, not the 25 of a failed driver method.
    if (fn(rec) != 0) {
        VOG_LOG_ERROR("destory obj failed!");
        return VDP_STATUS_RESOURCES;
    }
    return VDP_STATUS_OK;
}

// One mixer table operation under the driver mutex.
VdpStatus mixer_op(vog_vdpau_drv* drv, VOG_VDPAU_OPERATE_MIXER_ARG* arg)
{
    // The mixer entries come through here, so a failure is logged under this function's name and
    // not under that of the entry.
    return VOG_CALL_LOCKED(drv, "operate_mixer failed!",
                           [&](vog_vdpau_drv* d) { return d->operate_mixer(arg); });
}

// Asks the driver about a single id. The operation code selects the feature, parameter or
// attribute table, and the answer comes back in result1 of the argument.
VdpStatus mixer_query(VdpDevice device, uint32_t op, uint32_t id, VdpBool* is_supported)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_DEVICE* rec = nullptr;
    VdpStatus s = RESOLVE(device, VOG_OBJECT_TYPE_DEVICE, &rec, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    // Checked after the handle, so a bad device wins over a null pointer: with both wrong the
    // status is 3.
    if (!is_supported) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    // The null lists and the count of 0 mark a single-id operation; the list operations use those
    // fields and leave the id at 0.
    VOG_VDPAU_OPERATE_MIXER_ARG arg{op, id, nullptr, nullptr, 0, 0, 0};
    s = mixer_op(drv, &arg);
    // Any non-zero answer becomes VDP_TRUE, so the client sees only the two values of VdpBool. On
    // failure its variable is left alone.
    if (s == VDP_STATUS_OK)
        *is_supported = arg.result1 ? VDP_TRUE : VDP_FALSE;
    return s;
}

// Like mixer_query but with two answers, the minimum in result1 and the maximum in result2.
VdpStatus mixer_range(VdpDevice device, uint32_t op, uint32_t id, void* min_value,
                      void* max_value)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_DEVICE* rec = nullptr;
    VdpStatus s = RESOLVE(device, VOG_OBJECT_TYPE_DEVICE, &rec, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    if (!min_value || !max_value) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    VOG_VDPAU_OPERATE_MIXER_ARG arg{op, id, nullptr, nullptr, 0, 0, 0};
    s = mixer_op(drv, &arg);
    if (s == VDP_STATUS_OK) {
        // The client's pointers are untyped, and copying bytes places no demand on their type or
        // alignment. Four bytes go to each.
        memcpy(min_value, &arg.result1, sizeof(uint32_t));
        memcpy(max_value, &arg.result2, sizeof(uint32_t));
    }
    return s;
}

// Carries the set and the get operations alike. For a set, values is the input; for a get it is
// the client's output array, and the operation code tells the driver which it is.
VdpStatus mixer_list(VdpVideoMixer mixer, uint32_t op, uint32_t count, const uint32_t* ids,
                     const void* values)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_MIXER* rec = nullptr;
    VdpStatus s = RESOLVE(mixer, VOG_OBJECT_TYPE_MIXER, &rec, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    // An empty list is valid and needs no arrays. With a count of 1 or more both must be there, or
    // the driver is not called.
    if (count && (!ids || !values)) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    // The argument has a single non-const field for values, used in both directions, so the const
    // that the set entries bring along is cast away here.
    VOG_VDPAU_OPERATE_MIXER_ARG arg{op, 0, ids, const_cast<void*>(values), count, 0, 0};
    return mixer_op(drv, &arg);
}

}  // namespace

// The handle is a parameter of its own, read from the record by the caller before the record is
// freed.
int vog_release_record(void* record, uint32_t handle)
{
    // The handle goes first: once it is out of the table no new lookup can return the record, and
    // only then is the memory given back. A missing table skips that step but still frees the
    // record.
    if (g_obj_heap)
        g_obj_heap->free_object_id(int(handle));
    free(record);
    return 0;
}

// ---------------------------------------------------------------- decoder

int destroy_decoder(void* record)
{
    VOG_OBJECT_DECODER* rec = static_cast<VOG_OBJECT_DECODER*>(record);
    // Tested link by link, because the driver is reached through the device and a null anywhere on
    // the way would be dereferenced below. Nothing has been changed yet at this point, so -1
    // leaves the object intact.
    if (!rec || !rec->device || !rec->device->drv) {
        VOG_LOG_ERROR("invalid handle!");
        return -1;
    }
    vog_vdpau_drv* drv = rec->device->drv;
    // Recorded before the lock is taken, so time spent waiting for the driver mutex falls between
    // entry and exit.
    record_call(drv, kCodecDestroyDecoder, 1, rec->hdr.handle);
    {
        VOG_VDPAU_CREATE_DESTROY_DECODER_ARG arg;
        memset(&arg, 0, sizeof arg);
        arg.decoder = rec->decoder;
        // The lock lasts to the end of this block, which puts the exit record and the release of
        // the handle outside it.
        vog_drv_lock lock(drv);
        drv->destroy_decoder(&arg);
    }
    record_call(drv, kCodecDestroyDecoder, -1, rec->hdr.handle);
    // The result is always 0, so the decoder counts as destroyed even if the driver reported a
    // failure above.
    return vog_release_record(rec, rec->hdr.handle);
}

VdpStatus vog_vdp_decoder_query_capabilities(VdpDevice device, VdpDecoderProfile profile,
                                             VdpBool* is_supported, uint32_t* max_level,
                                             uint32_t* max_macroblocks, uint32_t* max_width,
                                             uint32_t* max_height)
{
    // The lambda captures by reference, which is fine because it runs before this call returns.
    return VOG_DEVICE_CALL(device, "query_decoder_cap failed!", [&](vog_vdpau_drv* d) {
        return d->query_decoder_cap(profile, is_supported, max_level, max_macroblocks, max_width,
                                    max_height);
    });
}

VdpStatus vog_vdp_decoder_create(VdpDevice device, VdpDecoderProfile profile, uint32_t width,
                                 uint32_t height, uint32_t max_references, VdpDecoder* decoder)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_DEVICE* dev = nullptr;
    VdpStatus s = RESOLVE(device, VOG_OBJECT_TYPE_DEVICE, &dev, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    // Tested before the driver makes anything; a decoder created without a place for its handle
    // would have to be torn down again.
    if (!decoder) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    // Serves in both directions: the driver reads the profile, size and reference count and writes
    // the new decoder into the null field. The last member is the lookup with which it turns
    // surface handles into surfaces.
    VOG_VDPAU_CREATE_DESTROY_DECODER_ARG arg{profile, width, height, max_references, nullptr,
                                             vog_vdp_get_surface_handle};
    VOG_OBJECT_DECODER* rec = nullptr;
    uint32_t handle = 0;
    // Keeps the driver's own result, since vog_call_locked reduces it to OK or error. Stays 0 when
    // the driver succeeded and the record failed.
    int made = 0;
    // Three outcomes besides success: create_decoder gives 1, s is 25 and the client gets 1; it
    // gives -1 and the client gets 25; it succeeds but the record cannot be made, so the decoder
    // is destroyed through the same arg and the client gets 23.
    s = CREATE_ENTRY(
        drv, dev, VOG_OBJECT_TYPE_DECODER, "create_decoder failed!",
        [&](vog_vdpau_drv* d) { return made = d->create_decoder(&arg); },
        [&] {
            vog_drv_lock lock(drv);
            drv->destroy_decoder(&arg);
        },
        &rec, &handle);
    // A profile the device does not decode (1) is no implementation.
    if (s != VDP_STATUS_OK)
        return made == 1 ? VDP_STATUS_NO_IMPLEMENTATION : s;
    // Done before the client learns the handle, so its first render finds the decoder in the
    // record.
    rec->decoder = arg.decoder;
    *decoder = handle;
    return VDP_STATUS_OK;
}

VdpStatus vog_vdp_decoder_destroy(VdpDecoder decoder)
{
    return destroy_entry(decoder, VOG_OBJECT_TYPE_DECODER, destroy_decoder);
}

VdpStatus vog_vdp_decoder_get_parameters(VdpDecoder decoder, VdpDecoderProfile* profile,
                                         uint32_t* width, uint32_t* height)
{
    if (!profile || !width || !height) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_DECODER* rec = nullptr;
    VdpStatus s = RESOLVE(decoder, VOG_OBJECT_TYPE_DECODER, &rec, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    if (drv->get_decoder_parameters(rec->decoder, profile, width, height) != 0) {
        VOG_LOG_ERROR("get_decoder_parameters failed!");
        return VDP_STATUS_ERROR;
    }
    return VDP_STATUS_OK;
}

VdpStatus vog_vdp_decoder_render(VdpDecoder decoder, VdpVideoSurface target,
                                 VdpPictureInfo const* picture_info,
                                 uint32_t bitstream_buffer_count,
                                 VdpBitstreamBuffer const* bitstream_buffers)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_DECODER* rec = nullptr;
    VdpStatus s = RESOLVE(decoder, VOG_OBJECT_TYPE_DECODER, &rec, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    VOG_VDPAU_RENDER_DECODER_ARG arg{target, picture_info, bitstream_buffer_count,
                                     bitstream_buffers, rec->decoder};
    // The decoder's handle serves as the codec context, so activity is kept apart for each
    // decoder. No return may be added between this line and the exit record.
    record_call(drv, kCodecRenderDecoder, 1, rec->hdr.handle);
    int r;
    {
        vog_drv_lock lock(drv);
        // The failure is reported after the exit record, so a failed render is balanced in the
        // activity table too.
        r = drv->render_decoder(&arg);
    }
    record_call(drv, kCodecRenderDecoder, -1, rec->hdr.handle);
    if (r != 0) {
        VOG_LOG_ERROR("render_decoder failed!");
        return VDP_STATUS_ERROR;
    }
    return VDP_STATUS_OK;
}

// Takes no driver mutex, so a driver method that already holds it can call this. On failure the
// surface pointer is not written, and the caller must test the result before using it.
int vog_vdp_get_surface_handle(uint32_t handle, VOG_VDPAU_SURFACE_HANDLE** surface)
{
    // VDP_INVALID_HANDLE is VDPAU's value for no object, so it gets its own message, apart from
    // that of a handle the table does not know.
    if (handle == VDP_INVALID_HANDLE) {
        VOG_LOG_ERROR("invalid id! %x", handle);
        return -1;
    }
    void* rec = nullptr;
    // The order counts: the table is tested before it is searched, and the record is read only
    // after the search has succeeded. The last two tests turn away a record without its
    // driver-side surface, and output or bitmap surfaces, which share the object type with video
    // surfaces.
    if (!surface || !g_obj_heap ||
        g_obj_heap->find_object_handle_typed(&rec, int(handle), VOG_OBJECT_TYPE_SURFACE) != 0 ||
        !static_cast<VOG_OBJECT_SURFACE*>(rec)->surface ||
        static_cast<VOG_OBJECT_SURFACE*>(rec)->surface->mode != VOG_SURFACE_VIDEO) {
        VOG_LOG_ERROR("find_object_handle failed! %x", handle);
        return -1;
    }
    *surface = static_cast<VOG_OBJECT_SURFACE*>(rec)->surface;
    return 0;
}

// ---------------------------------------------------------------- mixer

int destroy_mixer(void* record)
{
    VOG_OBJECT_MIXER* rec = static_cast<VOG_OBJECT_MIXER*>(record);
    if (!rec || !rec->device || !rec->device->drv) {
        VOG_LOG_ERROR("invalid handle!");
        return -1;
    }
    vog_vdpau_drv* drv = rec->device->drv;
    record_call(drv, kCodecDestroyMixer, 1, rec->hdr.handle);
    {
        vog_drv_lock lock(drv);
        // Takes no argument that names the mixer, as the driver keeps one mixer state for the
        // whole device.
        drv->destroy_video_mixer();
    }
    record_call(drv, kCodecDestroyMixer, -1, rec->hdr.handle);
    return vog_release_record(rec, rec->hdr.handle);
}

VdpStatus vog_vdp_video_mixer_query_feature_support(VdpDevice device, VdpVideoMixerFeature feature,
                                                    VdpBool* is_supported)
{
    // VDPAU's ids are passed on unchanged; the range check on them is left to operate_mixer.
    return mixer_query(device, VOG_MIXER_QUERY_FEATURE, feature, is_supported);
}

VdpStatus vog_vdp_video_mixer_query_parameter_support(VdpDevice device,
                                                      VdpVideoMixerParameter parameter,
                                                      VdpBool* is_supported)
{
    return mixer_query(device, VOG_MIXER_QUERY_PARAMETER, parameter, is_supported);
}

VdpStatus vog_vdp_video_mixer_query_attribute_support(VdpDevice device,
                                                      VdpVideoMixerAttribute attribute,
                                                      VdpBool* is_supported)
{
    return mixer_query(device, VOG_MIXER_QUERY_ATTRIBUTE, attribute, is_supported);
}

VdpStatus vog_vdp_video_mixer_query_parameter_value_range(VdpDevice device,
                                                          VdpVideoMixerParameter parameter,
                                                          void* min_value, void* max_value)
{
    return mixer_range(device, VOG_MIXER_QUERY_PARAMETER_RANGE, parameter, min_value, max_value);
}

VdpStatus vog_vdp_video_mixer_query_attribute_value_range(VdpDevice device,
                                                          VdpVideoMixerAttribute attribute,
                                                          void* min_value, void* max_value)
{
    return mixer_range(device, VOG_MIXER_QUERY_ATTRIBUTE_RANGE, attribute, min_value, max_value);
}

VdpStatus vog_vdp_video_mixer_create(VdpDevice device, uint32_t /*feature_count*/,
                                     VdpVideoMixerFeature const* /*features*/,
                                     uint32_t /*parameter_count*/,
                                     VdpVideoMixerParameter const* /*parameters*/,
                                     void const* const* /*parameter_values*/,
                                     VdpVideoMixer* mixer)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_DEVICE* dev = nullptr;
    VdpStatus s = RESOLVE(device, VOG_OBJECT_TYPE_DEVICE, &dev, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    if (!mixer) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    VOG_OBJECT_MIXER* rec = nullptr;
    uint32_t handle = 0;
    // The create lambda captures nothing because the driver call has neither input nor output
    // here. The undo is empty, and the record needs no more than what new_record fills in.
    s = CREATE_ENTRY(
        drv, dev, VOG_OBJECT_TYPE_MIXER, "create_video_mixer failed!",
        [](vog_vdpau_drv* d) { return d->create_video_mixer(); }, [] {}, &rec, &handle);
    if (s != VDP_STATUS_OK)
        return s;
    *mixer = handle;
    return VDP_STATUS_OK;
}

VdpStatus vog_vdp_video_mixer_set_feature_enables(VdpVideoMixer mixer, uint32_t feature_count,
                                                  VdpVideoMixerFeature const* features,
                                                  VdpBool const* feature_enables)
{
    // The enables are an array of VdpBool, while the attribute entries pass an array of pointers.
    // Both travel as an untyped pointer, so the operation code must match the array's real shape.
    return mixer_list(mixer, VOG_MIXER_SET_FEATURE_ENABLES, feature_count, features,
                      feature_enables);
}

VdpStatus vog_vdp_video_mixer_set_attribute_values(VdpVideoMixer mixer, uint32_t attribute_count,
                                                   VdpVideoMixerAttribute const* attributes,
                                                   void const* const* attribute_values)
{
    return mixer_list(mixer, VOG_MIXER_SET_ATTRIBUTE_VALUES, attribute_count, attributes,
                      attribute_values);
}

VdpStatus vog_vdp_video_mixer_get_feature_support(VdpVideoMixer mixer, uint32_t feature_count,
                                                  VdpVideoMixerFeature const* features,
                                                  VdpBool* feature_supports)
{
    // The same path as the set entries, with the client's array now written by the driver.
    return mixer_list(mixer, VOG_MIXER_GET_FEATURE_SUPPORT, feature_count, features,
                      feature_supports);
}

VdpStatus vog_vdp_video_mixer_get_feature_enables(VdpVideoMixer mixer, uint32_t feature_count,
                                                  VdpVideoMixerFeature const* features,
                                                  VdpBool* feature_enables)
{
    return mixer_list(mixer, VOG_MIXER_GET_FEATURE_ENABLES, feature_count, features,
                      feature_enables);
}

VdpStatus vog_vdp_video_mixer_get_parameter_values(VdpVideoMixer mixer, uint32_t parameter_count,
                                                   VdpVideoMixerParameter const* parameters,
                                                   void* const* parameter_values)
{
    return mixer_list(mixer, VOG_MIXER_GET_PARAMETER_VALUES, parameter_count, parameters,
                      parameter_values);
}

VdpStatus vog_vdp_video_mixer_get_attribute_values(VdpVideoMixer mixer, uint32_t attribute_count,
                                                   VdpVideoMixerAttribute const* attributes,
                                                   void* const* attribute_values)
{
    return mixer_list(mixer, VOG_MIXER_GET_ATTRIBUTE_VALUES, attribute_count, attributes,
                      attribute_values);
}

VdpStatus vog_vdp_video_mixer_destroy(VdpVideoMixer mixer)
{
    return destroy_entry(mixer, VOG_OBJECT_TYPE_MIXER, destroy_mixer);
}

VdpStatus vog_vdp_video_mixer_render(
    VdpVideoMixer mixer, VdpOutputSurface /*background_surface*/,
    VdpRect const* /*background_source_rect*/,
    VdpVideoMixerPictureStructure current_picture_structure, uint32_t /*video_surface_past_count*/,
    VdpVideoSurface const* /*video_surface_past*/, VdpVideoSurface video_surface_current,
    uint32_t /*video_surface_future_count*/, VdpVideoSurface const* /*video_surface_future*/,
    VdpRect const* video_source_rect, VdpOutputSurface destination_surface,
    VdpRect const* /*destination_rect*/, VdpRect const* destination_video_rect,
    uint32_t /*layer_count*/, VdpLayer const* /*layers*/)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_MIXER* rec = nullptr;
    VdpStatus s = RESOLVE(mixer, VOG_OBJECT_TYPE_MIXER, &rec, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    VOG_OBJECT_SURFACE* video = nullptr;
    VOG_OBJECT_SURFACE* out = nullptr;
    vog_vdpau_drv* video_drv = nullptr;
    vog_vdpau_drv* out_drv = nullptr;
    // The || stops at the first failure, so s holds the status of the surface that failed and the
    // output surface is not looked up when the video surface is bad.
    if ((s = VOG_RESOLVE_SURFACE(video_surface_current, VOG_SURFACE_VIDEO, &video, &video_drv)) !=
            VDP_STATUS_OK ||
        (s = VOG_RESOLVE_SURFACE(destination_surface, VOG_SURFACE_OUTPUT, &out, &out_drv)) !=
            VDP_STATUS_OK)
        return s;
    // Only this mixer's driver is locked below, and its chip device does the work. A surface of a
    // second device would be used without that device's mutex and on the wrong chip device.
    if (video_drv != drv || out_drv != drv) {
        VOG_LOG_ERROR("surfaces of another device!");
        return VDP_STATUS_INVALID_HANDLE;
    }
    // Passes the driver-side surfaces and not their handles, so the driver has no lookup to do.
    // The rects remain the client's own pointers.
    VOG_VDPAU_RENDER_VIDEO_MIXER_ARG arg{rec,          video->surface,         out->surface,
                                         video_source_rect, destination_video_rect,
                                         current_picture_structure};
    record_call(drv, kCodecRenderMixer, 1, rec->hdr.handle);
    int r;
    {
        vog_drv_lock lock(drv);
        r = drv->render_video_mixer(&arg);
    }
    record_call(drv, kCodecRenderMixer, -1, rec->hdr.handle);
    // No log line here, as driver methods write their own on failure.
    return r == 0 ? VDP_STATUS_OK : VDP_STATUS_ERROR;
}

// ------------------------------------------------------ presentation queue

int destroy_pq(void* record)
{
    VOG_OBJECT_PQ* rec = static_cast<VOG_OBJECT_PQ*>(record);
    // The target is part of the test because its display is read two lines below. A queue whose
    // creation entry has not yet stored the target counts as invalid.
    if (!rec || !rec->device || !rec->device->drv || !rec->target) {
        VOG_LOG_ERROR("invalid handle!");
        return -1;
    }
    vog_vdpau_drv* drv = rec->device->drv;
    // The display comes from the target's record, so the target must not be released before its
    // queues.
    VOG_VDPAU_CREATE_DESTROY_PQ_ARG arg{rec->target->display, rec->queue};
    // The queue waits for its present thread without the driver mutex.
    drv->destroy_pq(&arg);
    return vog_release_record(rec, rec->hdr.handle);
}

int destroy_pq_target(void* record)
{
    VOG_OBJECT_PQ_TARGET* rec = static_cast<VOG_OBJECT_PQ_TARGET*>(record);
    if (!rec || !rec->device || !rec->device->drv) {
        VOG_LOG_ERROR("invalid handle!");
        return -1;
    }
    // Queues on this target have to go first: their records point at this one, and the present
    // thread may still be showing frames on its display.
    void* other = nullptr;
    int handle = 0;
    bool first = true;
    // The flag starts the walk at the table's first entry; after that, handle carries the position
    // from one step to the next.
    while (g_obj_heap && g_obj_heap->get_next_object_handle(&other, &handle, first) == 0) {
        first = false;
        // The entry may be of any type at this point. Reading hdr through this cast relies on each
        // record beginning with its header, and the target field may be read only once the type
        // has matched, hence the order of the two tests.
        VOG_OBJECT_PQ* pq = static_cast<VOG_OBJECT_PQ*>(other);
        if (pq->hdr.type == VOG_OBJECT_TYPE_PQ && pq->target == rec)
            destroy_pq(pq);
    }
    vog_vdpau_drv* drv = rec->device->drv;
    {
        VOG_VDPAU_CREATE_DESTROY_PQ_TARGET_ARG arg{0, rec->display};
        // Taken after the loop and not before it: destroy_pq waits for the present thread, which
        // needs this mutex to finish a frame, so holding it there could leave both waiting for
        // each other.
        vog_drv_lock lock(drv);
        drv->destroy_pq_target(&arg);
    }
    return vog_release_record(rec, rec->hdr.handle);
}

VdpStatus vog_vdp_presentation_queue_target_create_x11(VdpDevice device, unsigned long drawable,
                                                       VdpPresentationQueueTarget* target)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_DEVICE* dev = nullptr;
    VdpStatus s = RESOLVE(device, VOG_OBJECT_TYPE_DEVICE, &dev, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    if (!target) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    // X resource ids fit in 32 bits although Xlib carries them in an unsigned long, so the cast
    // loses nothing: 0x3c00007 stays 0x3c00007. The null field receives the driver's display
    // object.
    VOG_VDPAU_CREATE_DESTROY_PQ_TARGET_ARG arg{uint32_t(drawable), nullptr};
    VOG_OBJECT_PQ_TARGET* rec = nullptr;
    uint32_t handle = 0;
    s = CREATE_ENTRY(
        drv, dev, VOG_OBJECT_TYPE_PQ_TARGET, "create_pq_target failed!",
        [&](vog_vdpau_drv* d) { return d->create_pq_target(&arg); },
        [&] {
            // The undo runs after vog_call_locked has let go of the mutex, so it has to take it
            // again.
            vog_drv_lock lock(drv);
            drv->destroy_pq_target(&arg);
        },
        &rec, &handle);
    if (s != VDP_STATUS_OK)
        return s;
    // The queue entries reach the driver's target through this field, so it is filled before the
    // client gets the handle.
    rec->display = arg.display;
    *target = handle;
    return VDP_STATUS_OK;
}

VdpStatus vog_vdp_presentation_queue_target_destroy(VdpPresentationQueueTarget target)
{
    return destroy_entry(target, VOG_OBJECT_TYPE_PQ_TARGET, destroy_pq_target);
}

VdpStatus vog_vdp_presentation_queue_create(VdpDevice device, VdpPresentationQueueTarget target,
                                            VdpPresentationQueue* queue)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_DEVICE* dev = nullptr;
    VdpStatus s = RESOLVE(device, VOG_OBJECT_TYPE_DEVICE, &dev, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    VOG_OBJECT_PQ_TARGET* trec = nullptr;
    // Only the record is wanted here, so no driver pointer is passed; the driver used below is the
    // one of the device handle.
    s = RESOLVE(target, VOG_OBJECT_TYPE_PQ_TARGET, &trec, nullptr);
    if (s != VDP_STATUS_OK)
        return s;
    if (!queue) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    // The driver reads the display and writes the new queue into the null field, and the same
    // argument then serves the undo.
    VOG_VDPAU_CREATE_DESTROY_PQ_ARG arg{trec->display, nullptr};
    VOG_OBJECT_PQ* rec = nullptr;
    uint32_t handle = 0;
    // The queue's thread is joined without the driver mutex.
    s = CREATE_ENTRY(
        drv, dev, VOG_OBJECT_TYPE_PQ, "create_pq failed!",
        [&](vog_vdpau_drv* d) { return d->create_pq(&arg); }, [&] { drv->destroy_pq(&arg); },
        &rec, &handle);
    if (s != VDP_STATUS_OK)
        return s;
    // Until this is stored the record holds the null from calloc, which the colour and display
    // entries report as a queue without a target.
    rec->target = trec;
    rec->queue = arg.queue;
    *queue = handle;
    return VDP_STATUS_OK;
}

VdpStatus vog_vdp_presentation_queue_destroy(VdpPresentationQueue queue)
{
    return destroy_entry(queue, VOG_OBJECT_TYPE_PQ, destroy_pq);
}

namespace {

// One body for set and get, since both need the same lookups and the same argument. For a get the
// driver writes through the colour pointer, for a set it reads from it.
VdpStatus bkcolor_entry(VdpPresentationQueue queue, VdpColor* color, bool set)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_PQ* rec = nullptr;
    VdpStatus s = RESOLVE(queue, VOG_OBJECT_TYPE_PQ, &rec, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    if (!rec->target) {
        VOG_LOG_ERROR("no target present queue!");
        return VDP_STATUS_ERROR;
    }
    VOG_VDPAU_PQ_SET_GET_BKCOLOR_ARG arg{rec->target->display, color};
    int r;
    {
        vog_drv_lock lock(drv);
        r = set ? drv->pq_set_bkcolor(&arg) : drv->pq_get_bkcolor(&arg);
    }
    if (r != 0) {
        // The unbraced if and else depend on VOG_LOG_ERROR expanding to a single statement.
        if (set)
            VOG_LOG_ERROR("pq_set_bkcolor failed!");
        else
            VOG_LOG_ERROR("pq_get_bkcolor failed!");
        return VDP_STATUS_ERROR;
    }
    return VDP_STATUS_OK;
}

}  // namespace

VdpStatus vog_vdp_presentation_queue_set_background_color(VdpPresentationQueue queue,
                                                          VdpColor* color)
{
    return bkcolor_entry(queue, color, true);
}

VdpStatus vog_vdp_presentation_queue_get_background_color(VdpPresentationQueue queue,
                                                          VdpColor* color)
{
    return bkcolor_entry(queue, color, false);
}

namespace {

// The queue and the output surface of a queue call, which must belong to
// one device; log lines name the entry that asked.
VdpStatus resolve_queue_and_output(VdpPresentationQueue queue, VdpOutputSurface surface, VOG_OBJECT_PQ** rec,
                                   VOG_OBJECT_SURFACE** srec, vog_vdpau_drv** drv, const char* func, int line)
{
    // The surface is looked up first, so with both handles wrong the log names the surface. drv
    // receives the surface's driver and is written even if a later test fails, so callers may use
    // it only after OK.
    VdpStatus s = vog_resolve_surface(surface, VOG_SURFACE_OUTPUT, srec, drv, func, line);
    if (s != VDP_STATUS_OK)
        return s;
    vog_vdpau_drv* queue_drv = nullptr;
    // Calls the function and not RESOLVE, which would log this helper's line in place of the
    // entry's.
    s = resolve(queue, VOG_OBJECT_TYPE_PQ, rec, &queue_drv, func, line);
    if (s != VDP_STATUS_OK)
        return s;
    // Each driver has its own presentation queue, mutex and chip device, so a surface of one
    // cannot be shown through another.
    if (queue_drv != *drv) {
        vog_log_error("surface %x is another device's! @ %s L%d\n", surface, func, line);
        return VDP_STATUS_INVALID_HANDLE;
    }
    return VDP_STATUS_OK;
}
#define RESOLVE_QUEUE_AND_OUTPUT(q, o, r, sr, d) resolve_queue_and_output((q), (o), (r), (sr), (d), __func__, __LINE__)

}  // namespace

VdpStatus vog_vdp_presentation_queue_display(VdpPresentationQueue queue, VdpOutputSurface surface,
                                             uint32_t clip_width, uint32_t clip_height,
                                             VdpTime earliest_presentation_time)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_SURFACE* srec = nullptr;
    VOG_OBJECT_PQ* rec = nullptr;
    const VdpStatus s = RESOLVE_QUEUE_AND_OUTPUT(queue, surface, &rec, &srec, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    // The display is read through the target just below, so a queue without one is turned away
    // before anything is recorded or queued.
    if (!rec->target) {
        VOG_LOG_ERROR("no target present queue!");
        return VDP_STATUS_ERROR;
    }
    // The clip size and the time go on unchanged. A time of 0 makes the driver present within this
    // call.
    VOG_VDPAU_DISPLAY_PQ_ARG arg{srec->surface, clip_width, clip_height,
                                 earliest_presentation_time, rec->target->display};
    // Codec 0 files this under the API functions. The pair encloses the whole call, so a display
    // that waits for room shows as entered and not yet left.
    record_call(drv, kFunctionDisplayQueue, 1, 0);
    // The display waits for room or idleness without the driver mutex; it
    // takes the mutex itself where it presents or queues.
    int r = drv->display_pq(&arg);
    record_call(drv, kFunctionDisplayQueue, -1, 0);
    if (r != 0) {
        VOG_LOG_ERROR("display_pq failed!");
        return VDP_STATUS_ERROR;
    }
    return VDP_STATUS_OK;
}

VdpStatus vog_vdp_presentation_queue_block_until_surface_idle(VdpPresentationQueue queue,
                                                              VdpOutputSurface surface,
                                                              VdpTime* first_presentation_time)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_SURFACE* srec = nullptr;
    VOG_OBJECT_PQ* queue_rec = nullptr;
    const VdpStatus s = RESOLVE_QUEUE_AND_OUTPUT(queue, surface, &queue_rec, &srec, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    if (!first_presentation_time) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    VOG_VDPAU_QUERY_WAIT_SURFACE_STATUS_ARG arg{srec->surface, 0, 0};
    // Called without the driver mutex. Frames are presented with that mutex held, so a waiter
    // holding it would keep back the very frame that lets its surface go idle.
    if (drv->queue_presentation_block_until_surface_idle(&arg) != 0) {
        VOG_LOG_ERROR("queue_presentation_block_until_surface_idle failed!");
        return VDP_STATUS_ERROR;
    }
    *first_presentation_time = arg.first_presentation_time;
    return VDP_STATUS_OK;
}

VdpStatus vog_vdp_presentation_queue_query_surface_status(VdpPresentationQueue queue,
                                                          VdpOutputSurface surface,
                                                          VdpPresentationQueueStatus* status,
                                                          VdpTime* first_presentation_time)
{
    vog_vdpau_drv* drv = nullptr;
    VOG_OBJECT_SURFACE* srec = nullptr;
    VOG_OBJECT_PQ* queue_rec = nullptr;
    const VdpStatus s = RESOLVE_QUEUE_AND_OUTPUT(queue, surface, &queue_rec, &srec, &drv);
    if (s != VDP_STATUS_OK)
        return s;
    // Both results are tested up front, so the two writes at the end happen together or not at
    // all.
    if (!status || !first_presentation_time) {
        VOG_LOG_ERROR("invalid input!");
        return VDP_STATUS_INVALID_POINTER;
    }
    // The two zeros are the driver's results, the status and the first presentation time, and are
    // copied out only when the query succeeds.
    VOG_VDPAU_QUERY_WAIT_SURFACE_STATUS_ARG arg{srec->surface, 0, 0};
    if (drv->query_presentation_surface_status(&arg) != 0) {
        VOG_LOG_ERROR("query_presentation_surface_status failed!");
        return VDP_STATUS_ERROR;
    }
    *status = VdpPresentationQueueStatus(arg.status);
    *first_presentation_time = arg.first_presentation_time;
    return VDP_STATUS_OK;
}

VdpStatus vog_vdp_preemption_callback_register(VdpDevice device, VdpPreemptionCallback* callback,
                                               void* context)
{
    // The context is the client's own pointer and is handed on without being looked at here.
    return VOG_DEVICE_CALL(device, "register_preemption_callback failed!", [&](vog_vdpau_drv* d) {
        return d->register_preemption_callback(callback, context);
    });
}
