// Translations between the device interface's vocabulary (Direct3D 9 format
// numbers and FOURCCs, resource flags, pools, 8-bit colour channels) and the
// hardware's (surface formats, resource-manager flag bits, pool numbers,
// packed fill words). Pure functions without state.
#pragma once

#include <cstdint>

#include "Korvel/Server/rm_resource.h"
#include "tiv2_device9_args.h"
#include "Korvel/Server/tiv2_types.h"

extern "C" {

// Writes the hardware format of an API format (0 for one without); the chip
// id is not read.
void Util_D3DFormatToHwFormat_krv(uint32_t apiFormat, Hw_Surf_Format* pHwFormat, uint32_t chipId);
// Writes the API format of a hardware format (0 when there is none).
void Util_HwFormatToD3DFormat_krv(Hw_Surf_Format hwFormat, uint32_t* pApiFormat);
// The driver's pool number of an API pool; 0 for an unknown pool.
uint32_t Util_D3DPoolToTIV2Pool(uint32_t pool);
// Adds the flag bits that the API format implies.
void Util_D3DFormatToRmFlags(uint32_t apiFormat, RM_RESOURCE_FLAGS_KRV* pFlags);
// Adds the flag bits that the API resource flags imply.
void Util_D3DFlagToRmFlags(uint32_t apiFlags, RM_RESOURCE_FLAGS_KRV* pFlags);
// The 32-bit fill word of the colour for the resource's hardware format: for
// RGB a = alpha, b = red, c = green, d = blue; for YUV b = Y, c = U, d = V,
// a = alpha. 0 for a format of the other colour kind or without a rule.
uint32_t Q7ColorToTIV2Color(bool isYuv, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                            const RM_RESOURCE_KRV* pResource);
// An A8R8G8B8 colour in the resource's API format (four words, zero where not
// written); the sRGB flag applies the 1/2.4 power to the marked formats.
void Util_D3DColorToRMColor(uint32_t color, const D3D9DRV_RESOURCE* pResource, uint32_t srgb,
                            uint32_t out[4]);

}  // extern "C"

// A float as a half float, by truncation.
uint16_t tiv2FloatToHalf(float value);
