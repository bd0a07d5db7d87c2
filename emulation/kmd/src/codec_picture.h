// Decoded pictures in the codec engines' surface layouts: NV12 (linear, or
// the video engines' tiled NV12 of tiled_address.h) and linear P010, written
// from planar 4:2:0 and read back for the test interface.
#pragma once

#include <cstdint>

namespace qvemu {
namespace codec {

struct SurfaceLayout {
    uint32_t format = 0;      // 1 NV12, 2 P010
    bool tiled = false;
    uint32_t width = 0, height = 0, pitch = 0, chroma = 0;
};

// Why the layout cannot hold a width x height picture (null when it can);
// *extent is then the bytes from the surface's start that the picture
// reaches.
const char* CheckLayout(const SurfaceLayout& s, uint32_t width, uint32_t height, uint64_t* extent);

// Planar 4:2:0 source planes: bytes for NV12 targets, 16-bit samples (the
// value in bits 0-9) for P010 ones.
struct Planes {
    const uint8_t* data[3] = {};
    int linesize[3] = {};
};

// Writes the picture's rows of the given parity (0 top, 1 bottom, -1 all)
// into the surface at base; CheckLayout must have passed.
void WritePicture(const SurfaceLayout& s, uint8_t* base, const Planes& p, uint32_t width, uint32_t height,
                  int parity);
// Reads a width x height picture into planar 4:2:0 (Y, U, V; two bytes a
// sample for P010, the value in bits 0-9); CheckLayout must have passed.
void ReadPicture(const SurfaceLayout& s, const uint8_t* base, uint32_t width, uint32_t height, uint8_t* out);

}  // namespace codec
}  // namespace qvemu
