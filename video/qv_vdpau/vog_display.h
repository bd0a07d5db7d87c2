// The presentation target: one X window bound to the GPU through a hardware
// drawable (GLX request 2060). For each frame `update` measures the window
// through the kernel driver, checks and clamps the rectangles and decides
// how the frame reaches the screen (RT: an RGB surface shown as it is;
// INTERNAL_RT: converted by the VPP into one of two alternating shadows, with
// the second field of an interlaced surface in a third); `present` hands the
// chosen surface to the chip device and sends request 2062.
//
// The frame does not wait for request 2062's reply: it is collected where
// the overlay flag it carries is next read (a conversion with colour
// metadata, is_overlay), else at the next present before its own request,
// and at deinitialize. The flag thus always comes from the reply of the
// last request sent, as if each request had waited; a request the server
// refused is logged when its answer is collected, leaves the flag 0 and is
// reported once through take_refused_present, so that the presentation
// queue can record that frame as not shown.
//
// All members run under the driver mutex of the VDPAU device.
#pragma once

#include <cstdint>

#include "vog_display_vblank.h"

class vog_vdpau_drv;

typedef struct _VOG_DISPLAY_SURFACE {
    void* resource;
    uint32_t width, height;
    uint32_t format;
    int16_t rect[4];            // left, top, right, bottom
    uint32_t field_flags;       // bits 0-1: interlaced; bit 0: field order 1, else 2
    uint32_t caller_word;
    uint32_t content_kind;
    uint32_t color_metadata_flag;
    uint8_t color_metadata[32];
    uint32_t reserved;
} VOG_DISPLAY_SURFACE;

typedef struct _VOG_DISPLAY_ARG {
    int32_t fd;
    vog_vdpau_drv* drv;
    uint32_t mode_flag;          // not used
    uint32_t first_frame;        // 0 withholds the first internally rendered frame
    uint32_t async;
    uint64_t drawable;
    uint32_t screen;
    uint32_t server_index;
    void* display;               // Display*
    void* reserved;
} VOG_DISPLAY_ARG;

typedef struct _VOG_DISPLAY_UPDATE_ARG {
    void* video_process_device;
    VOG_DISPLAY_SURFACE surfaces[4];  // [0] the surface to show, [1]-[3] layers
    int16_t destination[4];
    uint32_t touch_primary;
} VOG_DISPLAY_UPDATE_ARG;

typedef struct _VOG_DISPLAY_PRESENT_ARG {
    uint32_t word;
    void* pointer;
    void* compare;               // a resource; null from the front end
} VOG_DISPLAY_PRESENT_ARG;

// A VPP destination the target checks (resource, format; the rectangle's
// right and bottom edges are its size) and the shadow it takes instead.
typedef struct _VOG_DISPLAY_AVOID_TOUCH_PRIMARY_ARG {
    VOG_DISPLAY_SURFACE surface;
    void* shadow;                // out
    uint32_t replaced;           // out: 1 when shadow replaces the destination
} VOG_DISPLAY_AVOID_TOUCH_PRIMARY_ARG;

enum : uint32_t {
    VOG_OUTPUT_INTERNAL_RT = 1,
    VOG_OUTPUT_INTERNAL_RT_2ND_FIELD = 2,
    VOG_OUTPUT_RT = 3,
};

// Surface formats the display tells apart (D3DDDIFORMAT numbers, FOURCC).
#define VOG_DISPLAY_SKIPPED 1

#define VOG_FMT_A8R8G8B8 21u
#define VOG_FMT_A2B10G10R10 31u
#define VOG_FMT_A8B8G8R8 32u
#define VOG_FMT_A2R10G10B10 35u
#define VOG_FOURCC(a, b, c, d) \
    (uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | \
     uint32_t(uint8_t(d)) << 24)
#define VOG_FMT_NV12 VOG_FOURCC('N', 'V', '1', '2')
#define VOG_FMT_P010 VOG_FOURCC('P', '0', '1', '0')
#define VOG_FMT_YUY2 VOG_FOURCC('Y', 'U', 'Y', '2')

class vog_display {
public:
    struct iga { uint32_t number, width, height, refresh; };

    explicit vog_display(const VOG_DISPLAY_ARG* arg);
    ~vog_display();
    vog_display(const vog_display&) = delete;
    vog_display& operator=(const vog_display&) = delete;

    int initialize();
    // send_requests false (library unload): the hardware drawable is dropped
    // without request 2061, since the application may have closed its Display.
    int deinitialize(bool send_requests = true);
    // 0 ready to present, VOG_DISPLAY_SKIPPED when async mode leaves the
    // frame out (no vertical blank since the last one), -1 on failure.
    int update(VOG_DISPLAY_UPDATE_ARG* arg);
    // 0 shown (its request 2062 sent), VOG_DISPLAY_SKIPPED when nothing was
    // shown for want of a surface or because request 2062 could not be sent,
    // -2 when the compare handle was presented, -1 on failure.
    int present(VOG_DISPLAY_PRESENT_ARG* arg);
    // True once after the answer of a sent request 2062 turned out to be a
    // refusal (an X error or a broken connection): the frame that sent it was
    // not shown. The answer is collected before the next request is sent, so
    // it is always that of the last frame `present` answered 0 for.
    bool take_refused_present()
    {
        const bool r = refused_present_;
        refused_present_ = false;
        return r;
    }

    int init_iga_info();
    int create_private_drawable();
    int destroy_private_drawable(bool send_request);
    int get_drawable_info();
    int check_display_vsync();
    int check_rt_output();
    int check_touch_primary();
    // Redirects a VPP destination that is the surface scanned out right now
    // into the touch-primary shadow (made or grown here).
    int avoid_touch_primary(VOG_DISPLAY_AVOID_TOUCH_PRIMARY_ARG* arg);
    int prepare_shadow_resource(const VOG_DISPLAY_SURFACE* surface);
    int prepare_resource(void* video_process_device);
    // True when the reply of the last present request said the server shows
    // the buffer through an overlay (waits for a reply still out).
    bool is_overlay();

    // Read by tests and the presentation queue.
    uint64_t hw_drawable() const { return hw_drawable_; }
    uint32_t output_mode() const { return output_mode_; }
    void* surface_to_present() const { return surface_to_present_; }
    const int16_t* destination() const { return destination_; }
    uint32_t async_mode() const { return async_mode_; }
    uint32_t iga_count() const { return iga_count_; }
    const iga& iga_record(int i) const { return igas_[i]; }
    int32_t present_index() const { return present_index_; }
    bool initialized() const { return initialized_; }
    const VOG_DISPLAY_SURFACE& shadow(int i) const { return shadows_[i]; }

private:
    // Takes the reply of the request 2062 still out, if any (waits for it).
    void collect_present_reply();

    uint64_t drawable_;
    uint32_t screen_;
    uint32_t server_index_;
    void* display_;
    int32_t fd_;
    vog_vdpau_drv* drv_;
    uint64_t hw_drawable_ = 0;
    uint64_t hw_window_ = 0;
    bool drawable_changed_ = false;
    uint32_t pixmap_case_ = 0;
    struct {
        uint32_t handle, touch_primary;
        int16_t x1, y1, x2, y2;
        uint32_t redirect, state;
    } info_ = {};
    void* last_presented_ = nullptr;
    bool initialized_ = false;
    uint32_t private_path_ = 1;
    uint32_t iga_count_ = 0;
    iga igas_[3] = {};
    uint32_t touch_primary_ = 0;
    uint32_t output_mode_ = 0;
    uint32_t logged_output_mode_ = 0;
    int32_t frames_to_skip_ = 0;
    uint32_t async_mode_ = 0;
    int32_t last_vsync_ = -1;
    vog_vblank_waiter vblank_;
    VOG_DISPLAY_SURFACE shadows_[4] = {};
    VOG_DISPLAY_SURFACE layers_[3] = {};
    VOG_DISPLAY_SURFACE current_ = {};
    void* surface_to_present_ = nullptr;
    uint32_t output_format_ = 0;
    uint32_t present_kind_ = 0;
    int32_t render_index_ = -1;
    int32_t present_index_ = -1;
    int16_t destination_[4] = {};
    void* intermediate_ = nullptr;
    uint32_t overlay_ = 0;         // valid once no present reply is out
    uint64_t present_pending_ = 0; // sequence of the request 2062 whose reply is out
    bool refused_present_ = false; // a collected answer was a refusal, not yet taken
    uint32_t color_metadata_flag_ = 0;
    uint8_t color_metadata_[32] = {};
};

// Set by the library destructor: objects torn down from then on send no X
// request.
extern bool g_vog_unloading;
