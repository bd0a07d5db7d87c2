// The driver cut of a TRB1 deinterlace blit: the picture divided into
// vertical slices along the multipass geometry, one VPP job per slice (a
// cut), each with its own clip window, edges, phase and destination bases.
// The record is 981 32-bit words: inputs 0-19, twelve per-cut arrays of 80,
// the count.
#pragma once

#include <cstdint>

#define VPP_CUT_MAX 79u
#define VPP_CUT_ARRAY 80u

// Input words.
enum : uint32_t {
    VPPCUT_DS24 = 0,
    VPPCUT_PHASE,
    VPPCUT_MODE,            // 0 none, 2 up, 3 down
    VPPCUT_DST_WIDTH,
    VPPCUT_SLICE_WIDTH,
    VPPCUT_SLICE_WIDTH_1ST,
    VPPCUT_PIXELS,
    VPPCUT_PIXELS_1ST,
    VPPCUT_DST2_BASE,       // 2-byte units
    VPPCUT_DST_BASE,        // 2-byte units
    VPPCUT_SRC_FMT,
    VPPCUT_DST_FMT,
    VPPCUT_UV_BASE,         // 32-byte units; replaced by the chroma byte address
    VPPCUT_DST_BPP,
    VPPCUT_BICUBIC,
    VPPCUT_RATIO,
    VPPCUT_S0,
    VPPCUT_S1,              // inclusive
    VPPCUT_EDGE,
    VPPCUT_REVERSED,
};

// First words of the per-cut arrays.
enum : uint32_t {
    VPPCUT_LEFT_EDGE = 20,
    VPPCUT_RIGHT_EDGE = 100,
    VPPCUT_CLIP_START = 180,
    VPPCUT_CLIP_END = 260,
    VPPCUT_SRC_WIDTH = 340,
    VPPCUT_DST_PIXELS = 420,
    VPPCUT_START_PHASE = 500,
    VPPCUT_DST2_BASES = 580,
    VPPCUT_DST_BASES = 660,
    VPPCUT_UV_BASES = 740,
    VPPCUT_DST_WIDTHS = 820,
    VPPCUT_WORK = 900,
    VPPCUT_COUNT = 980,
    VPPCUT_WORDS = 981,
};

typedef struct VPPDRIVERCUTPARA_tag {
    uint32_t w[VPPCUT_WORDS];
} DRIVERCUTPARA;

// Computes the cuts and their count from the inputs. A cut with a negative
// clip, edge or width is reported and leaves a count of 0 (nothing may be
// kicked off).
void SetVPPDriverCut(VPPDRIVERCUTPARA_tag* cut);

