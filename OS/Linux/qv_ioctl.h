// The ioctl interface of the GPU's kernel DRM driver "qv": request codes,
// the records the library fills or reads, one thin wrapper per request, and
// the discovery of the driver's card nodes.
//
// The request codes and record layouts are the wire format with the kernel
// driver. Codes follow the Linux ioctl encoding (bits 31-30 direction, 29-16
// argument size, 15-8 type, 7-0 number); the driver's own requests have type
// 's', the DRM version request type 'd'. One quirk: the escape request's code
// carries a size of 8 while its header is 24 bytes.
//
// Every wrapper takes the open descriptor first and returns 0 or the negated
// errno, unless its comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osdef.h"

// ---------------------------------------------------------------------------
// Request codes.

#define QV_IOCTL_TYPE 0x73u  // 's'

enum : uint32_t {
    QV_IOCTL_GET_BUSID                  = 0xC0107300u,
    QV_IOCTL_GET_DISPLAY_INFO           = 0xC0247301u,
    QV_IOCTL_GET_IGA_INFO               = 0xC0247302u,
    QV_IOCTL_CREATE_CTX                 = 0xC0047303u,
    QV_IOCTL_DESTROY_CTX                = 0xC0047304u,
    QV_IOCTL_LOCK                       = 0xC0047305u,
    QV_IOCTL_UNLOCK                     = 0xC0047306u,
    QV_IOCTL_CLIP_NOTIFY                = 0xC0407307u,
    QV_IOCTL_ADD_DRAWABLE               = 0xC1207308u,
    QV_IOCTL_RM_DRAWABLE                = 0xC0047309u,
    QV_IOCTL_GET_DRAWABLE_SIZE          = 0xC020730Au,
    QV_IOCTL_QUERY_DISPLAY_CAPS         = 0xC014730Bu,
    QV_IOCTL_QUERY_OUTPUT_CAPS          = 0xC070730Cu,
    QV_IOCTL_MODE_SET                   = 0xC0AC730Du,
    QV_IOCTL_CURSOR_SET                 = 0xC030730Eu,
    QV_IOCTL_GAMMA_SET                  = 0xC010730Fu,
    QV_IOCTL_DPMS_SET                   = 0xC0087310u,
    QV_IOCTL_GET_MODE_TIMING            = 0xC03C7311u,
    QV_IOCTL_LEAVE_VT                   = 0x00007312u,
    QV_IOCTL_ENTER_VT                   = 0x00007313u,
    QV_IOCTL_CHECK_DEVICE_COMBINATION   = 0xC0087314u,
    QV_IOCTL_INIT_2D                    = 0x40147315u,
    QV_IOCTL_ACQUIRE_APERTURE           = 0x40087316u,
    QV_IOCTL_RELEASE_APERTURE           = 0x400C7317u,
    QV_IOCTL_WAIT_CHIP_IDLE             = 0x00007318u,
    QV_IOCTL_ESCAPE                     = 0x40087319u,  // size field 8, header 24 bytes
    QV_IOCTL_FLUSH_2D_DRAW              = 0x4008731Au,
    QV_IOCTL_INIT_2D_SCREEN             = 0x4058731Bu,
    QV_IOCTL_DEINIT_2D_SCREEN           = 0x4058731Cu,
    QV_IOCTL_CREATE_ALLOCATION          = 0xC068731Fu,
    QV_IOCTL_DESTROY_ALLOCATION         = 0x40047320u,
    QV_IOCTL_LOCK_ALLOCATION            = 0xC0187321u,
    QV_IOCTL_UNLOCK_ALLOCATION          = 0x40087322u,
    QV_IOCTL_OPEN_ALLOCATION            = 0xC0547323u,
    QV_IOCTL_WAIT_ALLOCATION_IDLE       = 0x40087324u,
    QV_IOCTL_GET_VIDEO_CAPS             = 0xC0017325u,
    QV_IOCTL_GET_ADDRESS_CONFIG         = 0xC0087326u,
    QV_IOCTL_QUERY_INFO                 = 0xC0187327u,
    QV_IOCTL_WAIT_FUNC                  = 0xC0207328u,
    QV_IOCTL_FLIP                       = 0x40407329u,
    QV_IOCTL_SET_CEC                    = 0xC028732Au,
    QV_IOCTL_PRESENT                    = 0xC038732Bu,
    QV_IOCTL_GET_DRAWABLE_SURFACE       = 0xC010732Cu,
    QV_IOCTL_GET_VSYNC_INFO             = 0xC020732Du,
    QV_IOCTL_CREATE_DEVICE              = 0xC004732Eu,
    QV_IOCTL_DESTROY_DEVICE             = 0xC004732Fu,
    QV_IOCTL_BEGIN_PERF_EVENT           = 0x41047330u,
    QV_IOCTL_END_PERF_EVENT             = 0x40047331u,
    QV_IOCTL_GET_PERF_EVENT             = 0xC0387332u,
    QV_IOCTL_SEND_PERF_EVENT            = 0x42287333u,
    QV_IOCTL_GET_PERF_STATUS            = 0xC0087334u,
    QV_IOCTL_BEGIN_MIU_DUMP_PERF_EVENT  = 0xC0047335u,
    QV_IOCTL_END_MIU_DUMP_PERF_EVENT    = 0xC0047336u,
    QV_IOCTL_SET_MIU_REG_LIST_PERF_EVENT = 0xC0107337u,
    QV_IOCTL_GET_MIU_DUMP_PERF_EVENT    = 0xC0287338u,
    QV_IOCTL_DIRECT_GET_MIU_DUMP_PERF_EVENT = 0xC0187339u,
    QV_IOCTL_CREATE_CONTEXT             = 0xC050733Au,
    QV_IOCTL_DESTROY_CONTEXT            = 0xC008733Bu,
    QV_IOCTL_WAIT_CONTEXT_IDLE          = 0xC004733Cu,
    QV_IOCTL_RENDER                     = 0xC048733Du,
    QV_IOCTL_CREATE_FENCE_SYNC_OBJECT   = 0xC0187341u,
    QV_IOCTL_DESTROY_FENCE_SYNC_OBJECT  = 0xC0087342u,
    QV_IOCTL_WAIT_FENCE_SYNC_OBJECT     = 0xC0287343u,
    QV_IOCTL_FENCE_VALUE                = 0xC0287344u,
    QV_IOCTL_CREATE_FENCE_FD            = 0xC0207345u,
    QV_IOCTL_FLIP_LIMIT                 = 0xC01C7346u,
    QV_IOCTL_IPC_OPERATION              = 0xC0287347u,
    QV_IOCTL_CREATE_STREAM              = 0xC0147348u,
    QV_IOCTL_DESTROY_STREAM             = 0x40087349u,
    QV_IOCTL_DISPLAY_FRAME              = 0xC1AC734Au,
    QV_IOCTL_SET_INTERACTIVE            = 0xC004734Bu,
    QV_IOCTL_SEND_DSI_CMD               = 0xC038734Cu,
    QV_IOCTL_MHL_CBUS_SEND_CMD          = 0xC10C734Du,
    QV_IOCTL_CREATE_DI_CONTEXT          = 0xC010734Eu,
    QV_IOCTL_DESTROY_DI_CONTEXT         = 0xC008734Fu,
    QV_IOCTL_REGISTER_MHL_CALLBACK      = 0x00007350u,
    QV_IOCTL_SET_POWER_PERF_MODE        = 0xC00C7351u,
    QV_IOCTL_GET_DEVICE_COMB            = 0xC0107352u,
    QV_IOCTL_GET_HPD_INFO               = 0xC0087353u,
    QV_IOCTL_GFX_STM                    = 0xC0087354u,
    QV_IOCTL_GET_HDMI_AUDIO_FORMAT      = 0x81047355u,
    QV_IOCTL_WAIT_EVENT                 = 0x40207356u,
    QV_IOCTL_HANDLE_TO_FD               = 0x400C7357u,
    QV_IOCTL_FD_TO_HANDLE               = 0x400C7358u,
    QV_IOCTL_GET_UST_MSC                = 0xC0187359u,
    QV_IOCTL_GET_ALLOCATION_STATE       = 0xC00C735Au,
    QV_IOCTL_VIDEO_DAMAGE               = 0x4010735Bu,
    QV_IOCTL_IGA_VIRTUAL_INFO           = 0x4018735Cu,
    QV_IOCTL_ACCESS_AUX                 = 0xC020735Du,
    // Issued on a fence descriptor.
    QV_IOCTL_FENCE_FD_WAIT              = 0xC0187300u,
    QV_IOCTL_FENCE_FD_MERGE             = 0xC0287301u,
    // Issued on a shared-buffer descriptor.
    QV_IOCTL_BUFFER_GET_READ_FENCE      = 0xC0047300u,
    QV_IOCTL_BUFFER_GET_WRITE_FENCE     = 0xC0047301u,
    QV_IOCTL_BUFFER_SET_READ_FENCE      = 0x80047302u,
    QV_IOCTL_BUFFER_SET_WRITE_FENCE     = 0x80047303u,
    QV_IOCTL_BUFFER_GET_PRIVATE_DATA    = 0xC0187304u,
    QV_IOCTL_BUFFER_SET_PRIVATE_DATA    = 0xC0187305u,
    // The DRM core's version request (type 'd').
    QV_IOCTL_DRM_VERSION                = 0xC0406400u,
};

// Information query codes used by the library.
enum : uint32_t {
    QV_QUERY_HW_HANG = 30,         // answer non-zero after a hang
    QV_QUERY_GET_VCP_INDEX = 44,   // obtain a video-engine index
    QV_QUERY_PUT_VCP_INDEX = 45,   // return the index given at offset 4
    QV_QUERY_SET_VIDEO_STATS = 46, // offset 8 points to a 52-byte block
};

// ---------------------------------------------------------------------------
// Records. Offsets in bytes, little-endian; fields not named are zero on
// input and not read.

#define QV_ASSERT_RECORD(type, size) static_assert(sizeof(type) == (size), #type " size")
#define QV_ASSERT_FIELD(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

// A record whose contents only the X driver fills; the library fixes its size.
#define QV_OPAQUE_RECORD(name, size) \
    typedef struct name##_s { uint8_t bytes[size]; } name; \
    QV_ASSERT_RECORD(name, size)

typedef struct qv_busid_s {
    int32_t length;        // length of the bus-id text (out)
    uint32_t reserved;
    uint64_t buffer;       // address of a text buffer, 0 on the first call
} qv_busid_t;
QV_ASSERT_RECORD(qv_busid_t, 16);
QV_ASSERT_FIELD(qv_busid_t, buffer, 8);

// The DRM core's version record.
typedef struct qv_drm_version_s {
    int32_t versionMajor;
    int32_t versionMinor;
    int32_t versionPatch;
    int32_t reserved;
    uint64_t nameLength;
    uint64_t name;         // address of the name buffer
    uint64_t dateLength;
    uint64_t date;         // left 0
    uint64_t descLength;
    uint64_t desc;         // left 0
} qv_drm_version_t;
QV_ASSERT_RECORD(qv_drm_version_t, 64);
QV_ASSERT_FIELD(qv_drm_version_t, nameLength, 16);
QV_ASSERT_FIELD(qv_drm_version_t, name, 24);

typedef struct qv_display_info_s {
    uint32_t serverIndex;  // stored by the front end before the search
    uint32_t screen;       // stored by qvOpenByScreen
    uint8_t answer[28];    // filled by the kernel driver, not read here
} qv_display_info_t;
QV_ASSERT_RECORD(qv_display_info_t, 36);
QV_ASSERT_FIELD(qv_display_info_t, screen, 4);

typedef struct qv_iga_info_s {
    uint32_t reserved0[2];
    uint32_t igaIndex;     // 0, 1 or 2
    uint32_t reserved12[2];
    uint32_t width;        // active width, 0 when the IGA drives no display
    uint32_t height;
    uint32_t refresh;
    uint32_t reserved32;
} qv_iga_info_t;
QV_ASSERT_RECORD(qv_iga_info_t, 36);
QV_ASSERT_FIELD(qv_iga_info_t, igaIndex, 8);
QV_ASSERT_FIELD(qv_iga_info_t, width, 20);
QV_ASSERT_FIELD(qv_iga_info_t, height, 24);
QV_ASSERT_FIELD(qv_iga_info_t, refresh, 28);

// A caller that finds no active IGA assumes this mode.
#define QV_IGA_DEFAULT_WIDTH   640u
#define QV_IGA_DEFAULT_HEIGHT  480u
#define QV_IGA_DEFAULT_REFRESH 5000u

typedef struct qv_drawable_reg_s {
    uint32_t value0;
    uint32_t value1;       // in: the caller's value; out: the kernel's drawable handle
    uint8_t reserved[280];
} qv_drawable_reg_t;
QV_ASSERT_RECORD(qv_drawable_reg_t, 288);
QV_ASSERT_FIELD(qv_drawable_reg_t, value1, 4);

typedef struct qv_drawable_size_s {
    uint32_t handle;       // in; 0 after the call: the drawable is gone
    uint32_t reserved4[2];
    uint32_t touchPrimary; // returned to DRI callers
    int16_t left, top, right, bottom;
    uint32_t redirected;
    uint32_t state;        // compared with the last one seen to notice a change
} qv_drawable_size_t;
QV_ASSERT_RECORD(qv_drawable_size_t, 32);
QV_ASSERT_FIELD(qv_drawable_size_t, touchPrimary, 12);
QV_ASSERT_FIELD(qv_drawable_size_t, left, 16);
QV_ASSERT_FIELD(qv_drawable_size_t, bottom, 22);
QV_ASSERT_FIELD(qv_drawable_size_t, redirected, 24);
QV_ASSERT_FIELD(qv_drawable_size_t, state, 28);

typedef struct qv_vsync_info_s {
    uint32_t selector[3];  // given by the caller
    uint32_t reserved12;
    uint64_t counter;      // vertical-blank counter (out)
    uint32_t value;        // out
    uint32_t reserved28;
} qv_vsync_info_t;
QV_ASSERT_RECORD(qv_vsync_info_t, 32);
QV_ASSERT_FIELD(qv_vsync_info_t, counter, 16);
QV_ASSERT_FIELD(qv_vsync_info_t, value, 24);

#define QV_WAIT_EVENT_VBLANK 8u
typedef struct qv_wait_event_s {
    uint32_t display;
    uint32_t reserved4;
    uint32_t kind;         // 8: vertical-blank wait
    uint32_t reserved12;
    uint64_t target;
    uint32_t argument;
    uint32_t reserved28;
} qv_wait_event_t;
QV_ASSERT_RECORD(qv_wait_event_t, 32);
QV_ASSERT_FIELD(qv_wait_event_t, kind, 8);
QV_ASSERT_FIELD(qv_wait_event_t, target, 16);
QV_ASSERT_FIELD(qv_wait_event_t, argument, 24);

typedef struct qv_drawable_surface_s {
    uint32_t reserved[2];
    uint32_t xDrawable;    // in
    uint32_t surface;      // out
} qv_drawable_surface_t;
QV_ASSERT_RECORD(qv_drawable_surface_t, 16);
QV_ASSERT_FIELD(qv_drawable_surface_t, xDrawable, 8);
QV_ASSERT_FIELD(qv_drawable_surface_t, surface, 12);

typedef struct qv_perf_status_tag {
    uint32_t profilingActive;
    uint32_t miuProfilingActive;
} qv_perf_status_t;
QV_ASSERT_RECORD(qv_perf_status_t, 8);

// Contents are fixed by the kernel service calls that send it.
QV_OPAQUE_RECORD(qv_perf_event_t, 552);

typedef struct qv_fence_fd_wait_s {
    uint32_t contextHandle;
    uint32_t argument;
    uint64_t timeout;
    uint32_t result;       // out
    uint32_t reserved20;
} qv_fence_fd_wait_t;
QV_ASSERT_RECORD(qv_fence_fd_wait_t, 24);
QV_ASSERT_FIELD(qv_fence_fd_wait_t, timeout, 8);
QV_ASSERT_FIELD(qv_fence_fd_wait_t, result, 16);

typedef struct qv_fence_fd_create_s {
    uint32_t deviceHandle;
    uint32_t contextHandle;
    uint64_t fenceValue;
    int32_t fd;            // out: the new fence descriptor
    uint32_t answer1;      // out
    uint32_t answer2;      // out
    uint32_t reserved28;
} qv_fence_fd_create_t;
QV_ASSERT_RECORD(qv_fence_fd_create_t, 32);
QV_ASSERT_FIELD(qv_fence_fd_create_t, fenceValue, 8);
QV_ASSERT_FIELD(qv_fence_fd_create_t, fd, 16);
QV_ASSERT_FIELD(qv_fence_fd_create_t, answer1, 20);
QV_ASSERT_FIELD(qv_fence_fd_create_t, answer2, 24);

typedef struct qv_fence_fd_merge_s {
    int32_t fd2;           // the second fence descriptor
    char name[32];         // empty
    int32_t merged;        // out
} qv_fence_fd_merge_t;
QV_ASSERT_RECORD(qv_fence_fd_merge_t, 40);
QV_ASSERT_FIELD(qv_fence_fd_merge_t, name, 4);
QV_ASSERT_FIELD(qv_fence_fd_merge_t, merged, 36);

// Buffer fences: one fence descriptor; the get requests answer -1 when the
// buffer has no fence.
typedef int32_t qv_buffer_fence_t;

typedef struct qv_query_info_s {
    uint32_t code;
    uint32_t argument;
    union {
        uint32_t answer;
        uint64_t data;     // address of a data block, depending on the code
    };
    uint64_t reserved16;
} qv_query_info_t;
QV_ASSERT_RECORD(qv_query_info_t, 24);
QV_ASSERT_FIELD(qv_query_info_t, argument, 4);
QV_ASSERT_FIELD(qv_query_info_t, answer, 8);

typedef struct qv_di_context_s {
    uint32_t deviceHandle;
    uint32_t deviceHandle2; // the device handle again
    uint32_t contextHandle; // out, non-zero on success
    uint32_t contextIndex;  // out
} qv_di_context_t;
QV_ASSERT_RECORD(qv_di_context_t, 16);
QV_ASSERT_FIELD(qv_di_context_t, contextHandle, 8);
QV_ASSERT_FIELD(qv_di_context_t, contextIndex, 12);

typedef struct qv_di_context_release_s {
    uint32_t deviceHandle;
    uint32_t contextHandle;
} qv_di_context_release_t;
QV_ASSERT_RECORD(qv_di_context_release_t, 8);

#define QV_VIDEO_DAMAGE_REPORT 1u
#define QV_VIDEO_DAMAGE_QUERY  2u
typedef struct qv_video_damage_s {
    uint32_t flag;
    uint32_t operation;    // 2 query, 1 report
    uint64_t damage;       // address of the caller's damage block
} qv_video_damage_t;
QV_ASSERT_RECORD(qv_video_damage_t, 16);
QV_ASSERT_FIELD(qv_video_damage_t, damage, 8);

#define QV_OUTPUT_MODE_ENTRY_SIZE 52u
typedef struct qv_output_caps_s {
    uint8_t reserved0[20];
    uint32_t dataSize;     // size of a data block
    uint64_t data;         // its address
    uint32_t modeCount1;   // entries of the first mode list
    uint32_t reserved36;
    uint64_t modeList1;
    uint32_t modeCount2;   // entries of the second mode list
    uint32_t reserved52;
    uint64_t modeList2;
    uint8_t reserved64[48];
} qv_output_caps_t;
QV_ASSERT_RECORD(qv_output_caps_t, 112);
QV_ASSERT_FIELD(qv_output_caps_t, dataSize, 20);
QV_ASSERT_FIELD(qv_output_caps_t, data, 24);
QV_ASSERT_FIELD(qv_output_caps_t, modeCount1, 32);
QV_ASSERT_FIELD(qv_output_caps_t, modeList1, 40);
QV_ASSERT_FIELD(qv_output_caps_t, modeCount2, 48);
QV_ASSERT_FIELD(qv_output_caps_t, modeList2, 56);

// The escape header; the blocks it points at are described with the escapes.
typedef struct qv_escape_header_s {
    uint32_t inputSize;    // always 96
    uint32_t outputSize;   // always 96
    uint64_t input;        // address of the input block
    uint64_t output;       // address of the output block
} qv_escape_header_t;
QV_ASSERT_RECORD(qv_escape_header_t, 24);
QV_ASSERT_FIELD(qv_escape_header_t, input, 8);
QV_ASSERT_FIELD(qv_escape_header_t, output, 16);

// Records whose contents are told with the X driver.
QV_OPAQUE_RECORD(qv_clip_notify_t, 64);
QV_OPAQUE_RECORD(qv_display_caps_t, 20);
QV_OPAQUE_RECORD(qv_mode_set_t, 172);
QV_OPAQUE_RECORD(qv_cursor_set_t, 48);
QV_OPAQUE_RECORD(qv_gamma_set_t, 16);
QV_OPAQUE_RECORD(qv_dpms_set_t, 8);
QV_OPAQUE_RECORD(qv_mode_timing_t, 60);
QV_OPAQUE_RECORD(qv_device_combination_t, 8);
QV_OPAQUE_RECORD(qv_init_2d_t, 20);
QV_OPAQUE_RECORD(qv_acquire_aperture_t, 8);
QV_OPAQUE_RECORD(qv_release_aperture_t, 12);
QV_OPAQUE_RECORD(qv_flush_2d_t, 8);
QV_OPAQUE_RECORD(qv_init_2d_screen_t, 88);
QV_OPAQUE_RECORD(qv_create_allocation_t, 104);
QV_OPAQUE_RECORD(qv_lock_allocation_t, 24);
QV_OPAQUE_RECORD(qv_unlock_allocation_t, 8);
QV_OPAQUE_RECORD(qv_open_allocation_t, 84);
QV_OPAQUE_RECORD(qv_wait_allocation_idle_t, 8);
QV_OPAQUE_RECORD(qv_address_config_t, 8);
QV_OPAQUE_RECORD(qv_wait_func_t, 32);
QV_OPAQUE_RECORD(qv_flip_t, 64);
QV_OPAQUE_RECORD(qv_cec_t, 40);
QV_OPAQUE_RECORD(qv_present_t, 56);
QV_OPAQUE_RECORD(qv_begin_perf_event_t, 260);
QV_OPAQUE_RECORD(qv_get_perf_event_t, 56);
QV_OPAQUE_RECORD(qv_miu_reg_list_t, 16);
QV_OPAQUE_RECORD(qv_miu_dump_t, 40);
QV_OPAQUE_RECORD(qv_direct_miu_dump_t, 24);
QV_OPAQUE_RECORD(qv_create_context_t, 80);
QV_OPAQUE_RECORD(qv_destroy_context_t, 8);
QV_OPAQUE_RECORD(qv_render_t, 72);
QV_OPAQUE_RECORD(qv_fence_sync_object_t, 24);
QV_OPAQUE_RECORD(qv_destroy_fence_sync_object_t, 8);
QV_OPAQUE_RECORD(qv_wait_fence_sync_object_t, 40);
QV_OPAQUE_RECORD(qv_fence_value_t, 40);
QV_OPAQUE_RECORD(qv_flip_limit_t, 28);
QV_OPAQUE_RECORD(qv_ipc_operation_t, 40);
QV_OPAQUE_RECORD(qv_create_stream_t, 20);
QV_OPAQUE_RECORD(qv_destroy_stream_t, 8);
QV_OPAQUE_RECORD(qv_display_frame_t, 428);
QV_OPAQUE_RECORD(qv_dsi_cmd_t, 56);
QV_OPAQUE_RECORD(qv_mhl_cbus_cmd_t, 268);
QV_OPAQUE_RECORD(qv_power_perf_mode_t, 12);
QV_OPAQUE_RECORD(qv_device_comb_t, 16);
QV_OPAQUE_RECORD(qv_hpd_info_t, 8);
QV_OPAQUE_RECORD(qv_hdmi_audio_format_t, 260);
QV_OPAQUE_RECORD(qv_handle_fd_t, 12);
QV_OPAQUE_RECORD(qv_ust_msc_t, 24);
QV_OPAQUE_RECORD(qv_allocation_state_t, 12);
QV_OPAQUE_RECORD(qv_iga_virtual_info_t, 24);
QV_OPAQUE_RECORD(qv_access_aux_t, 32);
QV_OPAQUE_RECORD(qv_buffer_private_data_t, 24);

// Answer of qvEnumDevice.
#define QV_NODE_PATH_CHARS 32
#define QV_BUSID_CHARS     32
typedef struct qv_enum_device_s {
    char nodePath[QV_NODE_PATH_CHARS];  // "/dev/dri/cardN", terminated when it fits
    char busId[QV_BUSID_CHARS];         // not terminated when it fills the field
    uint8_t reserved[4];
} qv_enum_device_t;
QV_ASSERT_RECORD(qv_enum_device_t, 68);

// Record of qvQuerySubDeviceIndex.
typedef struct qv_subdevice_index_s {
    uint32_t adapter;
    uint32_t screen;
    int32_t subDevice;
    int32_t subDevice2;
} qv_subdevice_index_t;

// ---------------------------------------------------------------------------
// Discovery and mapping.

#define QV_DRI_DIR         "/dev/dri"
#define QV_CARD_PREFIX     "card"
#define QV_MAX_CARD        255  // card numbers 0-254 are tried
#define QV_DRIVER_NAME     "qv"

extern "C" {

int qvOpenMinor(int card);                 // descriptor or -errno
char* qvGetBusid(int fd);                  // new text (qvFreeBusid) or null
void qvFreeBusid(char* busId);
// 1: the node cannot be opened; 2: its DRM driver is not "qv"; 0 otherwise,
// with path and bus id filled when the bus id could be read. A node that
// refuses the version request counts as a "qv" node.
int qvEnumDevice(int card, qv_enum_device_t* answer);
int qvQuerySubDeviceIndex(qv_subdevice_index_t* record);
// Copies the card's bus id (at most size - 1 characters, terminated) into
// buffer; 0, or -1 when the node cannot be opened or has no bus id.
int qvGetBusidByDeviceIndex(char* buffer, size_t size, int card);
int qvOpenByScreen(uint32_t screen, qv_display_info_t* info);  // descriptor or -1
int qvOpen(const char* driverName, const char* busId);        // descriptor or -1
int qvKernelAvailable(void);
int qvClose(int fd);
// 1 when the node's bus id names the wanted one (the matching rule of qvOpen).
int qvBusIdMatches(const char* nodeBusId, const char* wantedBusId);

int qvMap(int fd, uint32_t offset, size_t length, void** mapping);
int qvUnmap(void* address, size_t length);

// ---------------------------------------------------------------------------
// Kernel requests.

int qvGetDisplayInfo(int fd, qv_display_info_t* info);
int qvGetIGAInfo(int fd, qv_iga_info_t* info);
int qvCreateCtx(int fd, uint32_t* handle);
int qvDestroyCtx(int fd, uint32_t handle);
int qvLock(int fd, uint32_t context);      // repeats while the kernel driver is busy
int qvUnlock(int fd, uint32_t context);    // the request's own result: 0 or -1
int qvClipNotify(int fd, qv_clip_notify_t* record);
int qvAddDrawable(int fd, qv_drawable_reg_t* record);
int qvRmDrawable(int fd, uint32_t handle);
int qvGetDrawableSize(int fd, qv_drawable_size_t* record);
int qvQueryDisplayCaps(int fd, qv_display_caps_t* record);
// Two passes: the second fills the lists that this function allocates
// (malloc; the caller frees them) when the first mode list is not empty.
int qvQueryOutputCaps(int fd, qv_output_caps_t* record);
int qvModeSet(int fd, qv_mode_set_t* record);
int qvCursorSet(int fd, qv_cursor_set_t* record);
int qvGammaSet(int fd, qv_gamma_set_t* record);
int qvDpmsSet(int fd, qv_dpms_set_t* record);
int qvGetModeTiming(int fd, qv_mode_timing_t* record);
int qvLeaveVT(int fd, void* argument);     // the argument is passed through unread
int qvEnterVT(int fd, void* argument);
int qvCheckDeviceCombination(int fd, qv_device_combination_t* record);
int qvInit2D(int fd, qv_init_2d_t* record);
int qvAcquireAperture(int fd, qv_acquire_aperture_t* record);
int qvReleaseAperture(int fd, qv_release_aperture_t* record);
int qvWaitChipIdle(int fd, void* argument);
int qvEscapeCall(int fd, qv_escape_header_t* header);
int qvFlush2DDraw(int fd, qv_flush_2d_t* record);
int qvInit2DScreen(int fd, qv_init_2d_screen_t* record);
int qvDeInit2DScreen(int fd, qv_init_2d_screen_t* record);
int qvCreateAllocation(int fd, qv_create_allocation_t* record);
int qvDestroyAllocation(int fd, uint32_t handle);
int qvLockAllocation(int fd, qv_lock_allocation_t* record);
int qvUnlockAllocation(int fd, qv_unlock_allocation_t* record);
int qvOpenAllocation(int fd, qv_open_allocation_t* record);
int qvWaitAllocationIdle(int fd, qv_wait_allocation_idle_t* record);
int qvGetVideoCaps(int fd, uint8_t* caps);
int qvGetAddressConfig(int fd, qv_address_config_t* record);
int qvBufferQueryInfo(int fd, qv_query_info_t* record);
int qvQueryInfo(int fd, qv_query_info_t* record);
int qvConfigChip(int fd, qv_query_info_t* record);
int qvWaitFunc(int fd, qv_wait_func_t* record);
int qvFlip(int fd, qv_flip_t* record);
int qvSetCec(int fd, qv_cec_t* record);
int qvPresent(int fd, qv_present_t* record);
int qvGetDrawableSurface(int fd, qv_drawable_surface_t* record);
int qvGetVsyncInfo(int fd, qv_vsync_info_t* record);
int qvCreateDevice(int fd, uint32_t* handle);
int qvDestroyDevice(int fd, uint32_t handle);
int qvBeginPerfEvent(int fd, qv_begin_perf_event_t* record);
int qvEndPerfEvent(int fd, uint32_t value);
int qvGetPerfEvent(int fd, qv_get_perf_event_t* record);
int qvSendPerfEvent(int fd, qv_perf_event_t* record);
int qvGetPerfStatus(int fd, qv_perf_status_t* record);
int qvBeginMiuDumpPerfEvent(int fd, uint32_t* value);
int qvEndMiuDumpPerfEvent(int fd, uint32_t* value);
int qvSetMiuRegListPerfEvent(int fd, qv_miu_reg_list_t* record);
int qvGetMiuDumpPerfEvent(int fd, qv_miu_dump_t* record);
int qvDirectGetMiuDumpPerfEvent(int fd, qv_direct_miu_dump_t* record);
int qvCreateContext(int fd, qv_create_context_t* record);
int qvDestroyContext(int fd, qv_destroy_context_t* record);
int qvWaitContextIdle(int fd, uint32_t context);
int qvRender(int fd, qv_render_t* record);
int qvCreateFenceSyncObject(int fd, qv_fence_sync_object_t* record);
int qvDestroyFenceSyncObject(int fd, qv_destroy_fence_sync_object_t* record);
int qvWaitFenceSyncObject(int fd, qv_wait_fence_sync_object_t* record);
int qvFenceValue(int fd, qv_fence_value_t* record);
int qvCreateFenceFD(int fd, qv_fence_fd_create_t* record);
int qvFlipLimit(int fd, qv_flip_limit_t* record);
int qvIpcOperation(int fd, qv_ipc_operation_t* record);
int qvCreateStream(int fd, qv_create_stream_t* record);
int qvDestroyStream(int fd, qv_destroy_stream_t* record);
int qvDisplayFrame(int fd, qv_display_frame_t* record);
int qvSetInteractive(int fd, uint32_t interactive);
int qvSendDsiCmd(int fd, qv_dsi_cmd_t* record);
int qvMhlCbusSendCmd(int fd, qv_mhl_cbus_cmd_t* record);
int qvCreateDIContext(int fd, qv_di_context_t* record);
int qvDestroyDIContext(int fd, qv_di_context_release_t* record);
int qvRegisterMhlCallback(int fd, void* argument);
int qvSetPowerPerfMode(int fd, qv_power_perf_mode_t* record);
int qvGetDeviceComb(int fd, qv_device_comb_t* record);
int qvGetHpdInfo(int fd, qv_hpd_info_t* record);
int qvGfxStm(int fd, uint32_t value);      // the value fills the record's first four bytes
int qvGetHDMIAudioFormat(int fd, qv_hdmi_audio_format_t* record);
int qvWaitEvent(int fd, qv_wait_event_t* record);
int qvHandleToFd(int fd, qv_handle_fd_t* record);
int qvFdToHandle(int fd, qv_handle_fd_t* record);
int qvGetUstMsc(int fd, qv_ust_msc_t* record);
int qvGetAllocationState(int fd, qv_allocation_state_t* record);
int qvVideoDamage(int fd, qv_video_damage_t* record);
int qvIgaVirtualInfo(int fd, qv_iga_virtual_info_t* record);
int qvAccessAux(int fd, qv_access_aux_t* record);
int qvSetPS(int fd, void* record);         // issues no request; 0

// On a fence descriptor.
int qvFenceFDWait(int fenceFd, qv_fence_fd_wait_t* record);
int qvFenceFDMerge(int fenceFd, qv_fence_fd_merge_t* record);  // merged descriptor or -errno
// On a shared-buffer descriptor.
int qvBufferGetReadFence(int bufferFd, qv_buffer_fence_t* fence);
int qvBufferGetWriteFence(int bufferFd, qv_buffer_fence_t* fence);
int qvBufferSetReadFence(int bufferFd, qv_buffer_fence_t* fence);
int qvBufferSetWriteFence(int bufferFd, qv_buffer_fence_t* fence);
int qvBufferGetPrivateData(int bufferFd, qv_buffer_private_data_t* record);
int qvBufferSetPrivateData(int bufferFd, qv_buffer_private_data_t* record);

// The DRM core's version request.
int qvDrmVersion(int fd, qv_drm_version_t* record);

}  // extern "C"
