// Small types shared by the server, the video device, the VPP programming and
// the VPP test harness.
#pragma once

#include <cstdint>

// Hardware surface-format code (the hardware layer's numbering; the video
// code uses 24, 28, 48, 68, 69, 80, 81, 82, 87, 88, 99, 112 and 120).
typedef uint32_t Hw_Surf_Format;

// Rectangle in pixels of the surface it refers to; right and bottom are
// exclusive.
struct TIV2_RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Rotation of a blit request. 0 and 1 both mean no rotation.
enum TIV2_ROTATION : int32_t {
    TIV2_ROTATION_NONE = 0,
    TIV2_ROTATION_IDENTITY = 1,
    TIV2_ROTATION_90 = 2,
    TIV2_ROTATION_180 = 3,
    TIV2_ROTATION_270 = 4,
};
