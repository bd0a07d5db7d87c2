// What one VPP job asks for, read from the engine's register file and its
// command word, in terms common to both chip generations. vpp_fields.cpp
// reads the fields at the positions of vpp_registers.h; nothing else knows a
// field position.
#pragma once

#include <cstdint>

#include "qv_kmd_emul.h"

namespace qvemu {
namespace vpp {

constexpr uint32_t kTrb2Registers = 262;
constexpr uint32_t kTrb1Registers = 63;
constexpr uint32_t kMaxRegisters = kTrb2Registers;

uint32_t RegisterCount(ChipGen gen);

// The pixel layouts the model reads and writes, by format code.
enum class Pix {
    None,      // a code the model does not carry out
    Nv12,      // 8-bit 4:2:0, luma plane then interleaved U, V rows
    Yuy2,      // packed 4:2:2: Y0 U Y1 V
    Uyvy,      // packed 4:2:2: U Y0 V Y1
    Rgba8,     // 32-bit, red in the low byte: R G B A
    Bgra8,     // 32-bit, blue in the low byte: B G R A
    Rgb10BLow, // 10-bit, blue in bits 0-9, green 10-19, red 20-29, alpha 30-31
    Rgb10RLow, // 10-bit, red in bits 0-9, green 10-19, blue 20-29, alpha 30-31
    R5g6b5,    // 16-bit: red 11-15, green 5-10, blue 0-4
    Ayuv,      // 32-bit: V U Y A, one byte each
    P010,      // 4:2:0 of 16-bit samples (10 bits in bits 6-15): luma plane, then U, V pairs
    Yv12,      // 8-bit 4:2:0 of three planes: Y, then V and U at half pitch (read only)
};

Pix PixOf(ChipGen gen, uint32_t code, bool destination);
bool IsYuv(Pix p);
bool HasAlpha(Pix p);
// 4:2:0 layouts with a chroma plane (NV12, P010, YV12).
bool IsPlanar420(Pix p);
// Bytes of one element of the first plane (a 4:2:2 pixel is 2 bytes, NV12 1).
uint32_t ElementBytes(Pix p);

// One surface as its registers give it.
struct SurfaceFields {
    uint32_t address = 0;        // the base cut to its field
    uint32_t chromaAddress = 0;  // NV12 chroma base when the registers give one (TRB1 destination)
    bool explicitChroma = false;
    uint32_t code = 0;
    Pix pix = Pix::None;
    bool tiled = false;
    uint32_t width = 0;          // elements, as the registers give them
    uint32_t height = 0;         // rows: where a linear chroma plane and the tiled chroma rows start
    uint32_t pitch = 0;          // bytes
};

// One conversion unit: out = m x in + off, fixed point with `fraction` bits.
struct CscUnit {
    bool enabled = false;
    bool round = false;
    int32_t m[9] = {};
    int32_t off[3] = {};
    uint32_t fraction = 10;
};

// VC-1 range mapping of one surface's samples: on, and the 3-bit value R
// (samples become 128 + (s - 128) x (R + 9) / 8).
struct RangeMap {
    bool yOn = false, uvOn = false;
    uint32_t y = 0, uv = 0;
    bool Any() const { return yOn || uvOn; }
};

// The colour-adjustment unit (HSLC) between the conversion units: luma gain
// (8 fraction bits) and offset (2), chroma gains (10) and offsets (2), all in
// `scale`-times 8-bit code units (TRB2 works on 10-bit samples: 4; TRB1: 1).
struct Hslc {
    bool active = false;
    int32_t yA0 = 256, yB0 = 0, uvA0 = 1024, uvA1 = 0, uB0 = 0, vB0 = 0;
    int32_t scale = 4;
};

// Blending of the job's picture over what the destination holds (TRB2's
// memory output block).
struct Blend {
    bool on = false;
    bool premultiplied = false;  // gb_mob_blending_method
    bool rounding = false;       // gb_mob_blending_rounding: to nearest, else truncated
    uint32_t mode = 0;           // alpha source: 0 plane alpha, 1 the source's, 2 the destination's
    uint32_t planeAlpha = 0;     // gb_mob_bldalpha
    uint32_t alphaOut = 0;       // gb_mob_dst_alphamode: 0 the fixed alpha, 1 the source's, 2 the destination's
};

// Deinterlacing, as the registers (TRB2) or the command word (TRB1) ask.
struct Deinterlace {
    bool on = false;
    bool motionAdaptive = false;  // weave where the reference frame shows no motion
    bool topFirst = true;         // the first field is the top (even rows)
    bool reset = false;           // the history restarts: no reference is used
    uint32_t threshold = 0;       // largest difference still counted as no motion
};

struct JobFields {
    ChipGen gen = ChipGen::TRB2;
    uint32_t command = 0;
    SurfaceFields src, dst, dst2;
    SurfaceFields other;  // the deinterlacer's previous frame: the source's geometry at `gb_oth_sf_base`
    RangeMap srcRange, otherRange;
    bool twoFrame = false;
    uint32_t clLeft = 0, clRight = 0, clTop = 0, clBottom = 0;
    uint32_t dstX = 0, dstY = 0, dstW = 0, dstH = 0;
    bool blt = false;
    bool simple = false;
    uint32_t fillMode = 0, fillValue = 0;
    uint32_t rotation = 0;
    uint32_t hMode = 0, vMode = 0, hRatio = 0, vRatio = 0, hPhase = 0, vPhase = 0;
    uint32_t ds24X = 0, ds24Y = 0, filter = 0;
    bool srcAlpha = false;
    uint32_t fixAlpha = 0;
    CscUnit front, back;  // TRB1: its one unit is `front`
    Hslc hslc;
    Blend blend;
    Deinterlace di;
    uint32_t rangeMin = 0, rangeMaxRY = 0, rangeMaxGBUV = 0;
    uint32_t recordedUnits = 0;  // VppUnit bits of the units that are recorded, not run
};

// The fields of a job: regs holds RegisterCount(gen) registers.
JobFields ReadFields(ChipGen gen, const uint32_t* regs, uint32_t command);

}  // namespace vpp
}  // namespace qvemu
