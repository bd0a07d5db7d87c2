// The one road of every drawing request of the front end (clears, renders,
// blends, the mixer's scaling and deinterlacing, the presentation target's
// conversions) to the chip device's VPP blit, and the plain surfaces those
// requests use.
//
// VOG_VPP checks the destinations with the presentation target, builds the
// chip device's blit request (slot 43) and keeps every scaling quotient
// within what one blit takes, through two passes over an intermediate
// surface where needed. The surface functions make, resize and drop plain
// resources on the chip device.
#pragma once

#include <cstdint>

class vog_display;

typedef struct _VOG_OP_VPP_ARG {
    void* chip_device;
    void* video_process_device;
    vog_display* target;      // null: no target check
    void* source;
    void* destination;
    void* second_destination;
    int32_t source_rect[4];
    int32_t destination_rect[4];
    uint32_t source_format, destination_format;
    uint32_t operation;       // 1 fill, 2 blit, 3 deinterlace into two, 4 deinterlace, 5 blend
    uint32_t fill_mode;
    uint32_t fill_color;
    uint32_t field_order;
    uint32_t color_info_present;
    uint32_t color_primaries;
    uint32_t transfer;
    uint32_t intermediate_allowed;
    void* intermediate;
    int32_t intermediate_width, intermediate_height;
    uint32_t intermediate_format;
    uint32_t intermediate_state;
    uint32_t target_check;
    // The client's colour matrix (3 x 4, VdpCSCMatrix) for a YCbCr source
    // into an RGB destination; null: the chip's own choice.
    const float (*csc_matrix)[4];
} VOG_OP_VPP_ARG;

typedef struct _VOG_OP_SURFACE_ARG {
    void* chip_device;
    void* video_process_device;
    void* resource;
    uint32_t width, height;
    uint32_t format;
    uint32_t decode_target;
    uint32_t decode_compressed_buffer;
    uint32_t overlay;
    uint32_t keep_content;
} VOG_OP_SURFACE_ARG;

int VOG_VPP(VOG_OP_VPP_ARG* arg);
int VOG_CreateSurface(VOG_OP_SURFACE_ARG* arg);
int VOG_UpdateSurface(VOG_OP_SURFACE_ARG* arg);
int VOG_DestroySurface(VOG_OP_SURFACE_ARG* arg);
