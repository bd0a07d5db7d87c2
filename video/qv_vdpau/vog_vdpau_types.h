// Records of the VDPAU front end: the handle-table object records, the
// driver's surface record and the argument records the API entries hand to
// the driver methods.
#pragma once

#include <vdpau/vdpau.h>

#include <cstdint>

#include "vog_object_heap.h"

// These two classes are used through pointers only, so their definitions are not needed here.
class vog_vdpau_drv;
class vog_display;

// Handle-table records (each begins with a VOG_OBJECT_HEADER).
typedef struct _VOG_OBJECT_DEVICE {
    // The header has to stay the first member, here and in the records below: only then does a
    // pointer to the header also address the record.
    VOG_OBJECT_HEADER hdr;
    vog_vdpau_drv* drv;
} VOG_OBJECT_DEVICE;

// Declared ahead because the handle record below points to the surface record, which is defined
// further down.
struct _VOG_VDPAU_SURFACE_HANDLE;

typedef struct _VOG_OBJECT_SURFACE {
    VOG_OBJECT_HEADER hdr;
    VOG_OBJECT_DEVICE* device;
    // The driver's record, allocated by create_surface and freed by destroy_surface; this handle
    // record is a separate object.
    struct _VOG_VDPAU_SURFACE_HANDLE* surface;
} VOG_OBJECT_SURFACE;

typedef struct _VOG_OBJECT_DECODER {
    VOG_OBJECT_HEADER hdr;
    VOG_OBJECT_DEVICE* device;
    void* decoder;
} VOG_OBJECT_DECODER;

typedef struct _VOG_OBJECT_PQ_TARGET {
    VOG_OBJECT_HEADER hdr;
    VOG_OBJECT_DEVICE* device;
    vog_display* display;
} VOG_OBJECT_PQ_TARGET;

typedef struct _VOG_OBJECT_PQ {
    VOG_OBJECT_HEADER hdr;
    VOG_OBJECT_DEVICE* device;
    VOG_OBJECT_PQ_TARGET* target;
    void* queue;
} VOG_OBJECT_PQ;

typedef struct _VOG_OBJECT_MIXER {
    VOG_OBJECT_HEADER hdr;
    VOG_OBJECT_DEVICE* device;
    void* mixer;  // always null: the mixer state lives in the driver
} VOG_OBJECT_MIXER;

// Surface modes.
enum : uint32_t {
    // The numbering is relied on: create_surface and map_surface_format_to_vog take every value up
    // to VOG_SURFACE_BITMAP as known, so a further mode needs both revisited. A zeroed argument
    // record reads as a video surface.
    VOG_SURFACE_VIDEO = 0,
    VOG_SURFACE_OUTPUT = 1,
    VOG_SURFACE_BITMAP = 2,
};

// One video, output or bitmap surface on the driver side.
typedef struct _VOG_VDPAU_SURFACE_HANDLE {
    // The size given at creation; put_bits_data clips to it and get_bits_data refuses rectangles
    // beyond it.
    uint32_t width, height;
    uint32_t mode;
    // Meaningful for video surfaces, as rgba_format is for output and bitmap surfaces.
    uint32_t chroma_type;
    uint32_t rgba_format;
    uint32_t frequently_accessed;
    // 1 while the resource is an NV12 or P010 decode target; put_bits_data sets it to 0 when it
    // puts a plain NV12 resource in place.
    uint8_t decode_target;
    // Owned by this record. A YCbCr put can replace it, so read it afresh rather than keeping a
    // copy.
    void* resource;
    uint32_t status;                // 0 idle, 1 queued, 2 visible
    uint64_t first_presentation_time;
    uint32_t field_order;
    // Near corner in elements 0 and 1, far corner in 2 and 3. An output surface starts with its
    // full size.
    int32_t last_video_rect[4];
    // Goes back to 0 when put_bits_data replaces the resource.
    uint32_t content_kind;
    uint32_t touch_primary;
    uint32_t drawn_over;
    // Second resource of an output surface on chips that report VOG_HWINFO_SHADOW, otherwise null;
    // owned by this record.
    void* shadow;
    uint32_t shadow_newest;
} VOG_VDPAU_SURFACE_HANDLE;

typedef struct _VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG {
    // Creation reads the fields from here to frequently_accessed; destruction reads only surface.
    uint32_t width, height;
    uint32_t mode;
    uint32_t chroma_type;
    uint32_t rgba_format;
    uint32_t frequently_accessed;
    // Set by a successful creation, and read and then nulled by destruction.
    VOG_VDPAU_SURFACE_HANDLE* surface;
} VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG;

typedef struct _VOG_VDPAU_GET_BITS_DATA_ARG {
    VOG_VDPAU_SURFACE_HANDLE* surface;
    // Null selects the whole surface. Only kind 5 reads it; kind 6 always copies the full surface.
    const VdpRect* source_rect;
    // One destination pointer per plane, with a nonzero pitch for each: one for RGBA, two for
    // NV12, three for YV12. The array is constant but the memory it points to is written.
    void* const* data;
    const uint32_t* pitches;
    uint32_t kind;            // 5 output native, 6 video YCbCr
    // Chooses between YV12 and NV12 output for kind 6.
    uint32_t ycbcr_format;
} VOG_VDPAU_GET_BITS_DATA_ARG;

typedef struct _VOG_VDPAU_PUT_BITS_DATA_ARG {
    VOG_VDPAU_SURFACE_HANDLE* surface;
    const void* const* data;
    const uint32_t* pitches;
    // Null selects the whole surface. Parts beyond the far edges are clipped, and kind 0 copies
    // the full surface whatever is given here.
    const VdpRect* destination_rect;
    uint32_t kind;            // 0 YCbCr, 1 output native, 2 output indexed, 4 bitmap native
    uint32_t ycbcr_format;
    // This and the two colour table fields matter for kind 2 only, which requires a non-null
    // table.
    uint32_t indexed_format;
    uint32_t color_table_format;
    const void* color_table;
    const VdpCSCMatrix* csc_matrix;
} VOG_VDPAU_PUT_BITS_DATA_ARG;

typedef struct _VOG_VDPAU_PUT_SURFACE_DATA_ARG {
    VOG_VDPAU_SURFACE_HANDLE* source;
    VOG_VDPAU_SURFACE_HANDLE* destination;
    const VdpRect* source_rect;
    const VdpRect* destination_rect;
    uint32_t kind;            // 8 output surface, 9 bitmap surface
    const VdpColor* colors;
    const VdpOutputSurfaceRenderBlendState* blend_state;
    uint32_t flags;
} VOG_VDPAU_PUT_SURFACE_DATA_ARG;

typedef struct _VOG_VDPAU_CREATE_DESTROY_DECODER_ARG {
    uint32_t profile, width, height, max_references;
    void* decoder;
    // Turns a surface handle into the driver's record, handed back through the second parameter.
    int (*get_surface)(uint32_t handle, VOG_VDPAU_SURFACE_HANDLE** surface);
} VOG_VDPAU_CREATE_DESTROY_DECODER_ARG;

typedef struct _VOG_VDPAU_RENDER_DECODER_ARG {
    // A 32-bit handle, not a record pointer like the surfaces in the transfer arguments.
    uint32_t target;
    const VdpPictureInfo* picture_info;
    uint32_t bitstream_buffer_count;
    const VdpBitstreamBuffer* bitstream_buffers;
    void* decoder;
} VOG_VDPAU_RENDER_DECODER_ARG;

// Mixer operations.
enum : uint32_t {
    // Being 0, this is also what a zeroed argument record asks for, so the operation has to be set
    // explicitly.
    VOG_MIXER_QUERY_FEATURE = 0,
    VOG_MIXER_QUERY_PARAMETER = 1,
    VOG_MIXER_QUERY_ATTRIBUTE = 2,
    VOG_MIXER_QUERY_PARAMETER_RANGE = 3,
    VOG_MIXER_QUERY_ATTRIBUTE_RANGE = 4,
    VOG_MIXER_SET_FEATURE_ENABLES = 5,
    VOG_MIXER_SET_ATTRIBUTE_VALUES = 6,
    VOG_MIXER_GET_FEATURE_SUPPORT = 7,
    VOG_MIXER_GET_FEATURE_ENABLES = 8,
    VOG_MIXER_GET_PARAMETER_VALUES = 9,
    VOG_MIXER_GET_ATTRIBUTE_VALUES = 10,
};

typedef struct _VOG_VDPAU_OPERATE_MIXER_ARG {
    uint32_t operation;
    uint32_t id;
    const uint32_t* ids;
    // The pointer carries no type, so it must be cast according to the operation.
    void* values;             // VdpBool lists, or an array of value pointers
    uint32_t count;
    uint32_t result1;
    uint32_t result2;
} VOG_VDPAU_OPERATE_MIXER_ARG;

typedef struct _VOG_VDPAU_RENDER_VIDEO_MIXER_ARG {
    VOG_OBJECT_MIXER* mixer;
    VOG_VDPAU_SURFACE_HANDLE* video_surface;
    VOG_VDPAU_SURFACE_HANDLE* destination;
    const VdpRect* video_source_rect;
    const VdpRect* destination_video_rect;
    uint32_t picture_structure;
} VOG_VDPAU_RENDER_VIDEO_MIXER_ARG;

typedef struct _VOG_VDPAU_CREATE_DESTROY_PQ_TARGET_ARG {
    uint32_t drawable;
    vog_display* display;
} VOG_VDPAU_CREATE_DESTROY_PQ_TARGET_ARG;

typedef struct _VOG_VDPAU_CREATE_DESTROY_PQ_ARG {
    vog_display* display;
    void* queue;
} VOG_VDPAU_CREATE_DESTROY_PQ_ARG;

typedef struct _VOG_VDPAU_PQ_SET_GET_BKCOLOR_ARG {
    vog_display* display;
    // Not const, so the same record can carry a colour in either direction.
    VdpColor* color;
} VOG_VDPAU_PQ_SET_GET_BKCOLOR_ARG;

typedef struct _VOG_VDPAU_DISPLAY_PQ_ARG {
    VOG_VDPAU_SURFACE_HANDLE* surface;
    uint32_t clip_width, clip_height;
    uint64_t earliest_presentation_time;
    vog_display* display;
} VOG_VDPAU_DISPLAY_PQ_ARG;

typedef struct _VOG_VDPAU_QUERY_WAIT_SURFACE_STATUS_ARG {
    VOG_VDPAU_SURFACE_HANDLE* surface;
    uint32_t status;
    uint64_t first_presentation_time;
} VOG_VDPAU_QUERY_WAIT_SURFACE_STATUS_ARG;

typedef struct _VOG_VDPAU_CREATE_ARG {
    // Held as void*, so this header needs no Xlib declarations; it has to be cast back before use.
    void* display;  // Display*
    uint32_t screen;
} VOG_VDPAU_CREATE_ARG;
