// The surface format table of the resource manager: one constant row per
// Hw_Surf_Format value with the element size, the raw-copy format, the
// no-alpha twin, the depth code, the channels and the property bytes from
// which usage, compression, packing and copy decisions are derived.
//
// Values 0-69 follow the DXGI numbering; values from 70 are the hardware
// layer's own (121-127 are empty rows). Lookups through rmGetFormatInfo_krv
// and the helpers below accept any value: a value outside the table reads
// as an empty row (0 bits, no properties). Direct indexing of
// g_HwFormatTable / BitCountTable is for values already checked with
// rmIsValidFormat_krv.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tiv2_types.h"

#define HW_FORMAT_COUNT 136u

// Formats named by role.
#define HW_FMT_R10G10B10A2_UNORM  24u
#define HW_FMT_R8G8B8A8_UNORM     28u   // 32-bit RGBA
#define HW_FMT_D32_FLOAT_S8X24    20u
#define HW_FMT_D32_FLOAT          40u
#define HW_FMT_D24_UNORM_S8       45u   // 24-bit depth with 8-bit stencil
#define HW_FMT_P010               48u
#define HW_FMT_D16_UNORM          55u
#define HW_FMT_R8_UINT            61u
#define HW_FMT_UYVY               68u
#define HW_FMT_YUY2               69u
#define HW_FMT_B8G8R8A8           80u   // default RGB surface of the video paths
#define HW_FMT_B8G8R8X8           81u
#define HW_FMT_A2R10G10B10        88u
#define HW_FMT_STENCIL_COMPANION  89u
#define HW_FMT_YUY2_VIDEO         99u
#define HW_FMT_AYUV               112u
#define HW_FMT_HIZ_COMPANION      119u  // one 32-bit element per 8x8 depth pixels
#define HW_FMT_NV12               120u

// Depth codes (DEPTH_STENCIL_FORMAT) of the table and of flag bits 11-14.
#define HW_DEPTH_NONE             0u
#define HW_DEPTH_S8               1u
#define HW_DEPTH_D16              2u
#define HW_DEPTH_D24_NOSTENCIL    4u    // format 45 used without its stencil
#define HW_DEPTH_D24S8            5u
#define HW_DEPTH_D32F             8u
#define HW_DEPTH_D32F_S8          9u

// Channel mask bits.
#define HW_CHANNEL_R 0x1u
#define HW_CHANNEL_G 0x2u
#define HW_CHANNEL_B 0x4u
#define HW_CHANNEL_A 0x8u

// One 24-byte row. Boolean bytes are 0 or 1.
struct HW_FORMAT_INFO_KRV {
    uint32_t CopyFormat;        // 0: format of the same element size for raw copies
    uint32_t NoAlphaTwin;       // 4: the same layout without alpha, 0 if none
    uint8_t DepthCode;          // 8: HW_DEPTH_*
    uint8_t Reserved9[3];
    uint8_t ChannelMask;        // 12: HW_CHANNEL_*
    uint8_t RenderTarget;       // 13
    uint8_t BlockCompressed;    // 14: 4x4 blocks
    uint8_t Packed422;          // 15
    uint8_t Bits96;             // 16
    uint8_t Unorm;              // 17
    uint8_t Snorm;              // 18
    uint8_t Srgb;               // 19
    uint8_t Alpha;              // 20
    uint8_t Compressible;       // 21: compressible colour
    uint8_t PackingClass;       // 22: 0-3
    uint8_t Typeless;           // 23
};
static_assert(sizeof(HW_FORMAT_INFO_KRV) == 24, "format row size");
static_assert(offsetof(HW_FORMAT_INFO_KRV, DepthCode) == 8, "format row layout");
static_assert(offsetof(HW_FORMAT_INFO_KRV, ChannelMask) == 12, "format row layout");
static_assert(offsetof(HW_FORMAT_INFO_KRV, Alpha) == 20, "format row layout");
static_assert(offsetof(HW_FORMAT_INFO_KRV, Typeless) == 23, "format row layout");

// The constant tables, HW_FORMAT_COUNT rows each.
extern const HW_FORMAT_INFO_KRV (&g_HwFormatTable)[HW_FORMAT_COUNT];
extern const uint32_t (&BitCountTable)[HW_FORMAT_COUNT];

inline bool rmIsValidFormat_krv(Hw_Surf_Format format) { return format < HW_FORMAT_COUNT; }

// The row of a format; an empty row for values outside the table. Never null.
const HW_FORMAT_INFO_KRV* rmGetFormatInfo_krv(Hw_Surf_Format format);

// Bits per element of a format; 0 outside the table.
uint32_t rmGetFormatBits_krv(Hw_Surf_Format format);

// The row's alpha byte (0 or 1).
uint32_t rmFormatHasAlphaChannel_krv(Hw_Surf_Format format);

// The row's channel mask.
uint32_t rmGetChannelMask_krv(Hw_Surf_Format format);

// True when a copy-engine copy may convert between the two formats without
// a change of layout: equal formats, or one is the other's no-alpha twin.
bool rmIsFormatTwinCompatible_krv(Hw_Surf_Format a, Hw_Surf_Format b);
