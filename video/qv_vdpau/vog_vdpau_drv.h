// The driver object: one per VdpDevice.
//
// It owns the video service record of its kernel device, the memory block
// with the chip device, the video process device, the mixer tables and the
// presentation queue state. Every method runs under the driver mutex (held
// by the API entries), except where a method says otherwise. Methods give 0
// or -1 and log their own error line.
#pragma once

#include <pthread.h>
#include <vdpau/vdpau.h>

#include <cstdint>
#include <deque>

#include "svc_service_rec.h"
#include "vog_vdpau_types.h"

#define VOG_FUNCTION_TABLE_SIZE 4097u
#define VOG_MIXER_FEATURES 20u
#define VOG_MIXER_PARAMETERS 4u
#define VOG_MIXER_ATTRIBUTES 7u

class vog_vdpau_drv {
public:
    // Must stay the first field: the driver's address is its service record.
    __VideoServiceLinuxRec service;
    void* function_table[VOG_FUNCTION_TABLE_SIZE];

    bool running;                  // the present thread is wanted
    bool thread_started;           // a present thread exists and is to be joined
    pthread_mutex_t queue_mutex;
    pthread_cond_t queue_cond;     // a surface's status or the FIFO changed
    // The present thread's own wait: signalled when the FIFO gains or loses
    // frames other than by the thread, or the thread is to stop; a status
    // change alone (a frame shown by the display call) does not wake it.
    pthread_cond_t present_cond;
    bool queue_sync_made;          // queue mutex and condition initialised
    std::deque<VOG_VDPAU_DISPLAY_PQ_ARG*> fifo;
    // The item the present thread took from the FIFO and has not finished
    // (guarded by the queue mutex; its surface is cleared, under the driver
    // mutex as well, when that surface is destroyed first).
    VOG_VDPAU_DISPLAY_PQ_ARG* in_flight;
    // The surface on screen (guarded by the queue mutex): it goes idle when
    // another one is shown.
    VOG_VDPAU_SURFACE_HANDLE* shown_surface;

    pthread_mutex_t mutex;         // the driver mutex
    int32_t screen;
    uint32_t server_index;
    void* display;                 // Display*
    int32_t fd;                    // kernel device node, -1 once closed
    void* block;                   // chip device and server
    void* video_process_device;
    void* decoder;
    vog_display* target;
    VdpPreemptionCallback* preemption_callback;
    pthread_t present_thread;
    VdpColor background_color;

    // A bitmap render's source multiplied by the render's colour (B8G8R8A8,
    // the size of the largest such bitmap so far).
    void* tinted;
    uint32_t tinted_width, tinted_height;

    // The VOG_VPP intermediate surface.
    void* vpp_surface;
    uint32_t vpp_surface_width, vpp_surface_height, vpp_surface_format, vpp_surface_state;

    // Mixer state, shared by every mixer of the device.
    struct feature { uint32_t supported, enabled; } features[VOG_MIXER_FEATURES];
    struct parameter { uint32_t supported, minimum, maximum, value; } parameters[VOG_MIXER_PARAMETERS];
    struct attribute { uint32_t supported, minimum, maximum, value; } attributes[VOG_MIXER_ATTRIBUTES];
    float csc_matrix[3][4];        // attribute 1
    bool csc_matrix_set;           // the client set attribute 1: renders follow it
    VdpColor mixer_background;     // attribute 0

    vog_vdpau_drv();
    ~vog_vdpau_drv();
    vog_vdpau_drv(const vog_vdpau_drv&) = delete;
    vog_vdpau_drv& operator=(const vog_vdpau_drv&) = delete;

    int create(VOG_VDPAU_CREATE_ARG* arg);
    // The driver mutex is not held for the first step (stopping the
    // dump-result thread); this function takes it for the rest.
    int destroy();

    int create_chip_device(__VideoServiceLinuxRec* svc, int screen, int server_index);
    int destroy_chip_device(__VideoServiceLinuxRec* svc);
    int create_video_process_device(void** handle);
    int destroy_video_process_device(void** handle);
    // CPU access to a device resource (sub-resource 0 for every caller).
    int map_gpu_memory(void* resource, int sub_resource, void** data, uint32_t* pitch,
                       bool read_only = false);
    int unmap_gpu_memory(void* resource, int sub_resource);

    // Capability queries (vog_vdpau_caps.cpp).
    int query_video_surface_cap(VdpChromaType chroma, VdpBool* supported, uint32_t* max_width,
                                uint32_t* max_height);
    int query_video_surface_get_put_bits_ycbcr_cap(VdpChromaType chroma, VdpYCbCrFormat format,
                                                   VdpBool* supported);
    int query_output_surface_cap(VdpRGBAFormat format, VdpBool* supported, uint32_t* max_width,
                                 uint32_t* max_height);
    int query_output_surface_get_put_bits_native_cap(VdpRGBAFormat format, VdpBool* supported);
    int query_output_surface_put_bits_indexed_cap(VdpRGBAFormat format,
                                                  VdpIndexedFormat indexed_format,
                                                  VdpColorTableFormat table_format,
                                                  VdpBool* supported);
    int query_output_surface_put_bits_ycbcr_cap(VdpRGBAFormat format, VdpYCbCrFormat ycbcr,
                                                VdpBool* supported);
    int query_bitmap_surface_cap(VdpRGBAFormat format, VdpBool* supported, uint32_t* max_width,
                                 uint32_t* max_height);
    int query_decoder_cap(VdpDecoderProfile profile, VdpBool* supported, uint32_t* max_level,
                          uint32_t* max_macroblocks, uint32_t* max_width, uint32_t* max_height);

    // Surfaces (vog_vdpau_surface.cpp).
    int create_surface(VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG* arg);
    int destroy_surface(VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG* arg);
    int put_bits_data(VOG_VDPAU_PUT_BITS_DATA_ARG* arg);
    int get_bits_data(VOG_VDPAU_GET_BITS_DATA_ARG* arg);
    int put_surface_data(VOG_VDPAU_PUT_SURFACE_DATA_ARG* arg);
    // Output surfaces with a shadow (3D alpha blending): the whole surface
    // copied between its resources, and the resource brought up to date
    // when the shadow is newer (0 or the VPP's failure).
    // check_target: the copy asks the presentation target first (a
    // present's copy into what may be on screen).
    int copy_surface_resource(VOG_VDPAU_SURFACE_HANDLE* s, void* from, void* to,
                              bool check_target = false);
    int sync_resource(VOG_VDPAU_SURFACE_HANDLE* s, bool check_target = false);
    // The bitmap multiplied by the colour, channel by channel, in the tinted
    // resource (made or grown here): the source of a render with colours.
    int tint_bitmap(const VOG_VDPAU_SURFACE_HANDLE* bitmap, const VdpColor& colour,
                    void** resource);
    // An output-surface render without a source (VDP_INVALID_HANDLE): the
    // destination rect filled with the render's colour.
    int fill_surface_data(VOG_VDPAU_PUT_SURFACE_DATA_ARG* arg);
    // Takes a surface about to be destroyed out of the presentation queue
    // (its queued displays, the one the present thread holds, the surface
    // shown).
    void forget_surface(VOG_VDPAU_SURFACE_HANDLE* s);

    // Decoder (vog_vdpau_decoder.cpp).
    int create_decoder(VOG_VDPAU_CREATE_DESTROY_DECODER_ARG* arg);
    int destroy_decoder(VOG_VDPAU_CREATE_DESTROY_DECODER_ARG* arg);
    int get_decoder_parameters(void* decoder, VdpDecoderProfile* profile, uint32_t* width,
                               uint32_t* height);
    int render_decoder(VOG_VDPAU_RENDER_DECODER_ARG* arg);

    // Mixer (vog_vdpau_mixer.cpp).
    void init_mixer();
    int operate_mixer(VOG_VDPAU_OPERATE_MIXER_ARG* arg);
    int create_video_mixer();
    int destroy_video_mixer();
    int render_video_mixer(VOG_VDPAU_RENDER_VIDEO_MIXER_ARG* arg);

    // Presentation (vog_vdpau_pq.cpp).
    int create_pq_target(VOG_VDPAU_CREATE_DESTROY_PQ_TARGET_ARG* arg);
    int destroy_pq_target(VOG_VDPAU_CREATE_DESTROY_PQ_TARGET_ARG* arg);
    int create_pq(VOG_VDPAU_CREATE_DESTROY_PQ_ARG* arg);
    int destroy_pq(VOG_VDPAU_CREATE_DESTROY_PQ_ARG* arg);
    int pq_set_bkcolor(VOG_VDPAU_PQ_SET_GET_BKCOLOR_ARG* arg);
    int pq_get_bkcolor(VOG_VDPAU_PQ_SET_GET_BKCOLOR_ARG* arg);
    int display_pq(VOG_VDPAU_DISPLAY_PQ_ARG* arg);
    int query_presentation_surface_status(VOG_VDPAU_QUERY_WAIT_SURFACE_STATUS_ARG* arg);
    int queue_presentation_block_until_surface_idle(VOG_VDPAU_QUERY_WAIT_SURFACE_STATUS_ARG* arg);
    int register_preemption_callback(VdpPreemptionCallback* callback, void* context);
    // One frame, with the driver mutex held (the present thread, or the
    // display call for time 0).
    int present(VOG_VDPAU_DISPLAY_PQ_ARG* item);
};

// The present thread of a device's presentation queue.
void* present_thread(void* driver);

// Chip-device formats of VDPAU chroma types and RGBA formats (0 and a log
// line for one the driver does not map), and of a surface by its mode.
uint32_t map_vdp_chroma_type_to_vog(uint32_t chroma);
uint32_t map_vdp_rgba_format_to_vog(uint32_t rgba);
uint32_t map_surface_format_to_vog(const VOG_VDPAU_SURFACE_HANDLE* surface);

// D3DDDI resource flags and the creation option the front end asks for.
#define D3DDDI_RF_VIDEO_FLAG 0x00002000u          // bit 13
#define D3DDDI_RF_DECODE_RT_FLAG 0x00200000u      // bit 21
#define D3DDDI_RF_DECODE_BUFFER_FLAG 0x00400000u  // bit 22
#define D3DDDI_RF_OVERLAY_FLAG 0x04000000u        // bit 26
#define VOG_CREATE_OPTION_BIT5 0x20u

// The driver lock held by a scope.
class vog_drv_lock {
public:
    explicit vog_drv_lock(vog_vdpau_drv* drv) : m_(&drv->mutex) { pthread_mutex_lock(m_); }
    ~vog_drv_lock() { pthread_mutex_unlock(m_); }
    vog_drv_lock(const vog_drv_lock&) = delete;
    vog_drv_lock& operator=(const vog_drv_lock&) = delete;

private:
    pthread_mutex_t* m_;
};
