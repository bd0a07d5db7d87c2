// The VDPAU API entry functions and the helpers they share.
//
// Each entry resolves its handles through the handle table, calls one driver
// method under that device's driver mutex and maps the method's 0 or -1 onto
// a VdpStatus. The only statuses returned are 0 (OK), 1 (no implementation),
// 3 (invalid handle), 4 (invalid pointer), 23 (resources) and 25 (error).
#pragma once

#include <vdpau/vdpau.h>

#include <cstdint>

#include "vog_log.h"
#include "vog_vdpau_drv.h"
#include "vog_vdpau_types.h"

// libX11 is kept out of this header (its Status macro meets the service
// layer's field names).
struct _XDisplay;

extern "C" {
// The one entry point the VDPAU loader calls.
VdpStatus vdp_imp_device_create_x11(struct _XDisplay* display, int screen, VdpDevice* device,
                                    VdpGetProcAddress** get_proc_address);
}

// Resolves a handle of the given object type and the driver behind it.
// VDP_STATUS_OK, or the status to return after the log line (naming the
// caller's function and line).
VdpStatus vog_resolve(uint32_t handle, uint32_t type, void** record, vog_vdpau_drv** drv,
                      const char* func, int line);
// A macro so that __func__ and __LINE__ expand in the calling entry; inside a plain function they
// would name the helper in the log. The cast accepts the address of a typed record pointer, which
// switches off type checking: the type argument and the pointer's type have to be kept in step by
// hand, for instance VOG_OBJECT_TYPE_PQ with a VOG_OBJECT_PQ*.
#define VOG_RESOLVE(handle, type, record, drv) \
    vog_resolve((handle), (type), reinterpret_cast<void**>(record), (drv), __func__, __LINE__)

// Resolves a surface handle of one kind (VOG_SURFACE_VIDEO, _OUTPUT or
// _BITMAP): a live surface of another kind, or one without its driver-side
// record, is VDP_STATUS_INVALID_HANDLE after a log line, as an unknown
// handle is.
VdpStatus vog_resolve_surface(uint32_t handle, uint32_t mode, VOG_OBJECT_SURFACE** record,
                              vog_vdpau_drv** drv, const char* func, int line);
// No cast is needed here, because the three surface kinds share one record type and the mode tells
// them apart. A wrong mode therefore still compiles and shows up at run time as an invalid handle.
#define VOG_RESOLVE_SURFACE(handle, mode, record, drv) \
    vog_resolve_surface((handle), (mode), (record), (drv), __func__, __LINE__)

// Registers a freshly allocated record and writes its handle. OK, or 23
// after "alloc obj id failed!" (the record is then not registered).
VdpStatus vog_register(void* record, uint32_t* handle, const char* func, int line);
// The record must come from the malloc family, since vog_release_record ends its life with free().
// When registration fails the caller still owns the record and frees it, as new_record does.
#define VOG_REGISTER(record, handle) vog_register((record), (handle), __func__, __LINE__)

// Runs a driver method under the driver mutex: OK, or 25 after the
// method's failure message (logged at the entry's function and line).
template <typename Method>
VdpStatus vog_call_locked(vog_vdpau_drv* drv, const char* failure, const char* func, int line,
                          Method method)
{
    // Declared outside the inner block because the result has to outlive the lock.
    int r;
    {
        // The inner block ends the lock before the log line and the return. The method must not
        // take the driver mutex itself or wait for the present thread, which needs that mutex to
        // show a frame. That is why display_pq and destroy_pq are called directly and not through
        // this helper.
        vog_drv_lock lock(drv);
        r = method(drv);
    }
    // Any non-zero result turns into the same status, so a finer result is lost here. An entry
    // that needs it keeps a copy inside its lambda, as vog_vdp_decoder_create does for the result
    // 1.
    if (r != 0) {
        vog_log_error("%s @ %s L%d\n", failure, func, line);
        return VDP_STATUS_ERROR;
    }
    return VDP_STATUS_OK;
}
// The preprocessor splits macro arguments at each comma that is not inside round brackets. A
// lambda with a capture list such as [a, b], or with a braced list in its body, would be cut in
// two, so capture with [&] or wrap the lambda in brackets.
#define VOG_CALL_LOCKED(drv, failure, method) \
    vog_call_locked((drv), (failure), __func__, __LINE__, (method))

// A device entry: resolves the device handle, then runs the method as
// vog_call_locked does.
template <typename Method>
VdpStatus vog_device_call(uint32_t device, const char* failure, const char* func, int line,
                          Method method)
{
    // Both are filled by vog_resolve. The record is required by that call but not used afterwards,
    // because the driver is what the method works on.
    vog_vdpau_drv* drv = nullptr;
    void* rec = nullptr;
    // The plain function is called and not VOG_RESOLVE, since the macro would log this template's
    // name and line instead of those handed in by the entry.
    VdpStatus s = vog_resolve(device, VOG_OBJECT_TYPE_DEVICE, &rec, &drv, func, line);
    if (s != VDP_STATUS_OK)
        return s;
    return vog_call_locked(drv, failure, func, line, method);
}
// Meant for entries that need nothing but the device's driver. Pointer arguments captured by the
// lambda reach the driver method as the client gave them, so a null check belongs either in that
// method or in an entry written out in full.
#define VOG_DEVICE_CALL(device, failure, method) \
    vog_device_call((device), (failure), __func__, __LINE__, (method))

// Destroy functions of the six object types: take the record, destroy the
// object, release the handle and free the record. 0 or -1.
int destroy_device(void* record);
int destroy_surface(void* record);
// Takes the driver mutex itself, so the caller must not hold it. The handle and the record go away
// whatever the driver's own destroy returns; -1 means that the record, its device or its driver
// pointer was null, and then nothing has been released.
int destroy_decoder(void* record);
// Destroys the queues that still use the target before the target itself, because each of them
// points at this record and reads its display while being torn down. A client's later destroy of
// such a queue then finds an unknown handle.
int destroy_pq_target(void* record);
// To be called without the driver mutex, as it waits for the present thread. It reads the display
// through the queue's target, so the target record has to be alive; a queue record without a
// target gives -1 and stays registered.
int destroy_pq(void* record);
// Works like destroy_decoder, except that the driver call gets no argument: the mixer tables
// belong to the device and not to the record.
int destroy_mixer(void* record);
// The last step of a destroy function: the record's handle goes back to the
// table and the record is freed. 0.
int vog_release_record(void* record, uint32_t handle);
// Installs the six functions in the handle table (library load).
void vog_install_destroy_functions(void);

// The surface lookup handed to decoders: 0 and the surface record, or
// 0xFFFFFFFF.
int vog_vdp_get_surface_handle(uint32_t handle, VOG_VDPAU_SURFACE_HANDLE** surface);

// Fills a device's function table (ids 0-4096).
void vog_fill_function_table(void** table);

// The entries, by VDPAU function id.
const char* vog_vdp_get_error_string(VdpStatus status);
// The function table holds plain void pointers, so the compiler does not compare these entries
// with the VDPAU function types that clients call them through. A parameter that is added, dropped
// or retyped here still builds and then breaks the call at run time.
VdpStatus vog_vdp_get_proc_address(VdpDevice device, VdpFuncId function_id,
                                   void** function_pointer);
VdpStatus vog_vdp_get_api_version(uint32_t* api_version);
VdpStatus vog_vdp_get_information_string(char const** information_string);
VdpStatus vog_vdp_device_destroy(VdpDevice device);
VdpStatus vog_vdp_generate_csc_matrix(VdpProcamp* procamp, VdpColorStandard standard,
                                      VdpCSCMatrix* csc_matrix);

VdpStatus vog_vdp_video_surface_query_capabilities(VdpDevice device, VdpChromaType chroma,
                                                   VdpBool* is_supported, uint32_t* max_width,
                                                   uint32_t* max_height);
VdpStatus vog_vdp_video_surface_query_get_put_bits_ycbcr_capabilities(VdpDevice device,
                                                                      VdpChromaType chroma,
                                                                      VdpYCbCrFormat format,
                                                                      VdpBool* is_supported);
VdpStatus vog_vdp_video_surface_create(VdpDevice device, VdpChromaType chroma, uint32_t width,
                                       uint32_t height, VdpVideoSurface* surface);
VdpStatus vog_vdp_video_surface_destroy(VdpVideoSurface surface);
VdpStatus vog_vdp_video_surface_get_parameters(VdpVideoSurface surface, VdpChromaType* chroma,
                                               uint32_t* width, uint32_t* height);
VdpStatus vog_vdpau_video_surface_get_bits_ycbcr(VdpVideoSurface surface, VdpYCbCrFormat format,
                                                 void* const* data, uint32_t const* pitches);
VdpStatus vog_vdpau_video_surface_put_bits_ycbcr(VdpVideoSurface surface, VdpYCbCrFormat format,
                                                 void const* const* data,
                                                 uint32_t const* pitches);
VdpStatus vog_vdp_output_surface_query_capabilities(VdpDevice device, VdpRGBAFormat format,
                                                    VdpBool* is_supported, uint32_t* max_width,
                                                    uint32_t* max_height);
VdpStatus vog_vdp_output_surface_query_get_put_bits_native_capabilities(VdpDevice device,
                                                                        VdpRGBAFormat format,
                                                                        VdpBool* is_supported);
VdpStatus vog_vdp_output_surface_query_put_bits_indexed_capabilities(
    VdpDevice device, VdpRGBAFormat format, VdpIndexedFormat indexed_format,
    VdpColorTableFormat table_format, VdpBool* is_supported);
VdpStatus vog_vdp_output_surface_query_put_bits_ycbcr_capabilities(VdpDevice device,
                                                                   VdpRGBAFormat format,
                                                                   VdpYCbCrFormat ycbcr,
                                                                   VdpBool* is_supported);
VdpStatus vog_vdp_output_surface_create(VdpDevice device, VdpRGBAFormat format, uint32_t width,
                                        uint32_t height, VdpOutputSurface* surface);
VdpStatus vog_vdp_output_surface_destroy(VdpOutputSurface surface);
VdpStatus vog_vdp_output_surface_get_parameters(VdpOutputSurface surface, VdpRGBAFormat* format,
                                                uint32_t* width, uint32_t* height);
VdpStatus vog_vdp_output_surface_get_bits_native(VdpOutputSurface surface,
                                                 VdpRect const* source_rect, void* const* data,
                                                 uint32_t const* pitches);
VdpStatus vog_vdp_output_surface_put_bits_native(VdpOutputSurface surface,
                                                 void const* const* data,
                                                 uint32_t const* pitches,
                                                 VdpRect const* destination_rect);
VdpStatus vog_vdp_output_surface_put_bits_indexed(VdpOutputSurface surface,
                                                  VdpIndexedFormat indexed_format,
                                                  void const* const* data,
                                                  uint32_t const* pitches,
                                                  VdpRect const* destination_rect,
                                                  VdpColorTableFormat table_format,
                                                  void const* color_table);
VdpStatus vog_vdp_output_surface_put_bits_ycbcr(VdpOutputSurface surface, VdpYCbCrFormat format,
                                                void const* const* data,
                                                uint32_t const* pitches,
                                                VdpRect const* destination_rect,
                                                VdpCSCMatrix const* csc_matrix);
VdpStatus vog_vdp_bitmap_surface_query_capabilities(VdpDevice device, VdpRGBAFormat format,
                                                    VdpBool* is_supported, uint32_t* max_width,
                                                    uint32_t* max_height);
VdpStatus vog_vdp_bitmap_surface_create(VdpDevice device, VdpRGBAFormat format, uint32_t width,
                                        uint32_t height, VdpBool frequently_accessed,
                                        VdpBitmapSurface* surface);
VdpStatus vog_vdp_bitmap_surface_destroy(VdpBitmapSurface surface);
VdpStatus vog_vdp_bitmap_surface_get_parameters(VdpBitmapSurface surface, VdpRGBAFormat* format,
                                                uint32_t* width, uint32_t* height,
                                                VdpBool* frequently_accessed);
VdpStatus vog_vdp_bitmap_surface_put_bits_native(VdpBitmapSurface surface,
                                                 void const* const* data,
                                                 uint32_t const* pitches,
                                                 VdpRect const* destination_rect);
VdpStatus vog_vdp_output_surface_render_output_surface(
    VdpOutputSurface destination, VdpRect const* destination_rect, VdpOutputSurface source,
    VdpRect const* source_rect, VdpColor const* colors,
    VdpOutputSurfaceRenderBlendState const* blend_state, uint32_t flags);
VdpStatus vog_vdp_output_surface_render_bitmap_surface(
    VdpOutputSurface destination, VdpRect const* destination_rect, VdpBitmapSurface source,
    VdpRect const* source_rect, VdpColor const* colors,
    VdpOutputSurfaceRenderBlendState const* blend_state, uint32_t flags);

// Goes through vog_device_call, so a failure of the driver's query is status 25 and an unknown
// device is the status of vog_resolve.
VdpStatus vog_vdp_decoder_query_capabilities(VdpDevice device, VdpDecoderProfile profile,
                                             VdpBool* is_supported, uint32_t* max_level,
                                             uint32_t* max_macroblocks, uint32_t* max_width,
                                             uint32_t* max_height);
// The handle is written on success only; on any failure the client's variable keeps its old value.
// A profile that the device does not decode gives status 1, unlike other driver failures, which
// give 25.
VdpStatus vog_vdp_decoder_create(VdpDevice device, VdpDecoderProfile profile, uint32_t width,
                                 uint32_t height, uint32_t max_references, VdpDecoder* decoder);
// A second destroy of the same handle finds nothing in the table and gives status 3, which holds
// for the destroys of mixers, queues and targets too.
VdpStatus vog_vdp_decoder_destroy(VdpDecoder decoder);
// Checks the three pointers before the handle, the reverse of the creation entries: a null pointer
// together with a bad handle gives status 4 here, not 3.
VdpStatus vog_vdp_decoder_get_parameters(VdpDecoder decoder, VdpDecoderProfile* profile,
                                         uint32_t* width, uint32_t* height);
// The target travels on as a handle and is not resolved in the entry. The driver got
// vog_vdp_get_surface_handle when the decoder was created and can turn handles into surfaces with
// it.
VdpStatus vog_vdp_decoder_render(VdpDecoder decoder, VdpVideoSurface target,
                                 VdpPictureInfo const* picture_info,
                                 uint32_t bitstream_buffer_count,
                                 VdpBitstreamBuffer const* bitstream_buffers);

// The three support queries take a device, not a mixer, so they can be asked before a mixer
// exists. They share one helper and differ in the operation code and in which table the id
// indexes.
VdpStatus vog_vdp_video_mixer_query_feature_support(VdpDevice device, VdpVideoMixerFeature feature,
                                                    VdpBool* is_supported);
VdpStatus vog_vdp_video_mixer_query_parameter_support(VdpDevice device,
                                                      VdpVideoMixerParameter parameter,
                                                      VdpBool* is_supported);
VdpStatus vog_vdp_video_mixer_query_attribute_support(VdpDevice device,
                                                      VdpVideoMixerAttribute attribute,
                                                      VdpBool* is_supported);
// Writes four bytes through each pointer, so both must point at 32-bit storage. Both are required;
// if either is null the status is 4 and neither is written.
VdpStatus vog_vdp_video_mixer_query_parameter_value_range(VdpDevice device,
                                                          VdpVideoMixerParameter parameter,
                                                          void* min_value, void* max_value);
VdpStatus vog_vdp_video_mixer_query_attribute_value_range(VdpDevice device,
                                                          VdpVideoMixerAttribute attribute,
                                                          void* min_value, void* max_value);
// Mixer state is kept per device, so a new mixer does not start with tables of its own: it sees
// what earlier calls on other mixers of the device have set.
VdpStatus vog_vdp_video_mixer_create(VdpDevice device, uint32_t feature_count,
                                     VdpVideoMixerFeature const* features,
                                     uint32_t parameter_count,
                                     VdpVideoMixerParameter const* parameters,
                                     void const* const* parameter_values, VdpVideoMixer* mixer);
// The operation carries no mixer identity to the driver. The handle serves to find the device, and
// a feature enabled through one mixer reads as enabled through another mixer of that device.
VdpStatus vog_vdp_video_mixer_set_feature_enables(VdpVideoMixer mixer, uint32_t feature_count,
                                                  VdpVideoMixerFeature const* features,
                                                  VdpBool const* feature_enables);
VdpStatus vog_vdp_video_mixer_set_attribute_values(VdpVideoMixer mixer, uint32_t attribute_count,
                                                   VdpVideoMixerAttribute const* attributes,
                                                   void const* const* attribute_values);
// Here and in the other get entries the last array is the output, with one element for each id in
// the list. A count of 0 makes null arrays acceptable.
VdpStatus vog_vdp_video_mixer_get_feature_support(VdpVideoMixer mixer, uint32_t feature_count,
                                                  VdpVideoMixerFeature const* features,
                                                  VdpBool* feature_supports);
VdpStatus vog_vdp_video_mixer_get_feature_enables(VdpVideoMixer mixer, uint32_t feature_count,
                                                  VdpVideoMixerFeature const* features,
                                                  VdpBool* feature_enables);
// The values argument is an array of pointers, one for each id, and not an array of values as in
// the feature entries.
VdpStatus vog_vdp_video_mixer_get_parameter_values(VdpVideoMixer mixer, uint32_t parameter_count,
                                                   VdpVideoMixerParameter const* parameters,
                                                   void* const* parameter_values);
VdpStatus vog_vdp_video_mixer_get_attribute_values(VdpVideoMixer mixer, uint32_t attribute_count,
                                                   VdpVideoMixerAttribute const* attributes,
                                                   void* const* attribute_values);
VdpStatus vog_vdp_video_mixer_destroy(VdpVideoMixer mixer);
// Mixer, current video surface and destination surface must belong to one device, otherwise the
// status is 3. The work is defined by the video source rect, the destination video rect and the
// picture structure.
VdpStatus vog_vdp_video_mixer_render(
    VdpVideoMixer mixer, VdpOutputSurface background_surface, VdpRect const* background_source_rect,
    VdpVideoMixerPictureStructure current_picture_structure, uint32_t video_surface_past_count,
    VdpVideoSurface const* video_surface_past, VdpVideoSurface video_surface_current,
    uint32_t video_surface_future_count, VdpVideoSurface const* video_surface_future,
    VdpRect const* video_source_rect, VdpOutputSurface destination_surface,
    VdpRect const* destination_rect, VdpRect const* destination_video_rect, uint32_t layer_count,
    VdpLayer const* layers);

// Also destroys the queues made on this target, so their handles stop being valid together with
// it.
VdpStatus vog_vdp_presentation_queue_target_destroy(VdpPresentationQueueTarget target);
// The queue record keeps a pointer to the target record and not a copy, which ties the queue's
// life to that of the target.
VdpStatus vog_vdp_presentation_queue_create(VdpDevice device, VdpPresentationQueueTarget target,
                                            VdpPresentationQueue* queue);
VdpStatus vog_vdp_presentation_queue_destroy(VdpPresentationQueue queue);
// The colour is kept in the driver object, one per device, and both colour entries need a queue
// that has its target.
VdpStatus vog_vdp_presentation_queue_set_background_color(VdpPresentationQueue queue,
                                                          VdpColor* color);
VdpStatus vog_vdp_presentation_queue_get_background_color(VdpPresentationQueue queue,
                                                          VdpColor* color);
VdpStatus vog_vdp_presentation_queue_get_time(VdpPresentationQueue queue, VdpTime* current_time);
// VdpTime counts nanoseconds. Time 0 lets the display call present the frame itself instead of
// leaving it to the present thread. The call can block, as it waits for room or for idleness.
VdpStatus vog_vdp_presentation_queue_display(VdpPresentationQueue queue, VdpOutputSurface surface,
                                             uint32_t clip_width, uint32_t clip_height,
                                             VdpTime earliest_presentation_time);
// Can block for as long as the surface is queued or on screen. A shown surface goes idle when
// another one replaces it, so a client must not wait on its last frame without displaying another.
VdpStatus vog_vdp_presentation_queue_block_until_surface_idle(VdpPresentationQueue queue,
                                                              VdpOutputSurface surface,
                                                              VdpTime* first_presentation_time);
// Reports the state at once, in contrast to the entry above. Both results are required and are
// written together on success only.
VdpStatus vog_vdp_presentation_queue_query_surface_status(VdpPresentationQueue queue,
                                                          VdpOutputSurface surface,
                                                          VdpPresentationQueueStatus* status,
                                                          VdpTime* first_presentation_time);
VdpStatus vog_vdp_preemption_callback_register(VdpDevice device, VdpPreemptionCallback* callback,
                                               void* context);
// Not part of the core VDPAU functions but of its X11 window system part, which is why the
// drawable has the type of an X resource id.
VdpStatus vog_vdp_presentation_queue_target_create_x11(VdpDevice device, unsigned long drawable,
                                                       VdpPresentationQueueTarget* target);
