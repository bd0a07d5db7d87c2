// Format, flag, pool and colour translations of the chip device.
#include "tiv2_convert.h"

#include <cstring>

#include "cpum.h"

namespace {

// One row of a translation table, searched from the top by its from value. Several rows may share
// a to value, which is why the reverse direction has its own table.
struct FormatPair {
    uint32_t from;
    uint32_t to;
};

// API format -> hardware format; every format not listed has none.
const FormatPair kApiToHw[] = {
    {20, 81}, {22, 81}, {21, 80}, {23, 82}, {24, 83}, {25, 84}, {26, 85}, {28, 65},
    {30, 86}, {31, 24}, {32, 28}, {33, 87}, {34, 35}, {35, 88}, {36, 11}, {41, 61},
    {50, 89}, {60, 51}, {61, 90}, {62, 107}, {63, 31}, {64, 37}, {67, 106}, {70, 55},
    {80, 55}, {71, 40}, {81, 91}, {100, 61}, {101, 61}, {102, 61}, {110, 13}, {111, 54},
    {112, 34}, {113, 10}, {114, 41}, {115, 16}, {116, 2},
    {150, 61}, {151, 61}, {152, 61}, {153, 61}, {154, 61}, {155, 61}, {156, 61}, {157, 61},
    {158, 61},
    {QV_FOURCC('D', 'X', 'T', '1'), 70}, {QV_FOURCC('D', 'X', 'T', '2'), 72},
    {QV_FOURCC('D', 'X', 'T', '3'), 72}, {QV_FOURCC('D', 'X', 'T', '4'), 74},
    {QV_FOURCC('D', 'X', 'T', '5'), 74}, {QV_FOURCC('N', 'V', '1', '2'), 120},
    {QV_FOURCC('P', '0', '1', '0'), 48}, {QV_FOURCC('Y', 'U', 'Y', '2'), 99},
    {QV_FOURCC('A', 'Y', 'U', 'V'), 112}, {QV_FOURCC('Y', '2', '0', 'L'), 101},
    {QV_FOURCC('Y', '2', '0', 'T'), 101}, {QV_FOURCC('Y', '2', '6', 'L'), 100},
    {QV_FOURCC('Y', '2', '6', 'T'), 100}, {QV_FOURCC('Y', '4', '0', 'L'), 24},
    {QV_FOURCC('Y', '4', '0', 'T'), 24}, {QV_FOURCC('Y', '4', '6', 'L'), 11},
    {QV_FOURCC('Y', '4', '6', 'T'), 11}, {QV_FOURCC('Y', '4', '8', 'L'), 87},
    {QV_FOURCC('Y', '4', '8', 'T'), 87},
};

// Hardware format -> API format (formats 2..107; every other gives 0).
const FormatPair kHwToApi[] = {
    {2, 116}, {10, 113}, {11, 36}, {13, 110}, {16, 115}, {24, 31}, {31, 63}, {34, 112},
    {35, 34}, {37, 64}, {41, 114}, {48, QV_FOURCC('P', '0', '1', '0')}, {51, 60}, {54, 111},
    {55, 70}, {61, 41}, {65, 28}, {70, QV_FOURCC('D', 'X', 'T', '1')},
    {72, QV_FOURCC('D', 'X', 'T', '2')}, {74, QV_FOURCC('D', 'X', 'T', '4')}, {80, 21},
    {81, 22}, {82, 23}, {83, 24}, {84, 25}, {85, 26}, {86, 30}, {88, 35}, {89, 50}, {90, 61},
    {91, 81}, {106, 67}, {107, 62},
};

uint32_t FloatBits(float f)
{
    uint32_t u;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules that a pointer
    // cast would.
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// x / 255 raised to 1/2.4, times 255, truncated.
uint32_t Srgb(uint32_t channel)
{
    float r = 0.0f;
    // A plain power curve with no linear part near black: channel 128 gives about 191, while 0 and
    // 255 map to themselves.
    cpumPow(&r, (float)channel / 255.0f, 0.41666666f);
    const float v = r * 255.0f;
    return v <= 0.0f ? 0u : v >= 255.0f ? 255u : (uint32_t)v;
}

// Repeats the top two bits at the bottom so that the full range is reached: 255 becomes 1023, 128
// becomes 514 and 0 stays 0.
uint32_t Widen10(uint32_t v) { return ((v << 2) | (v >> 6)) & 0x3FFu; }

// Integer BT.601 in limited range: white gives (220 * 255 >> 8) + 16 = 235 and black gives 16. In
// U and V the weights sum to zero, so greys give 128.
int32_t Yuv601Y(int32_t r, int32_t g, int32_t b) { return (((66 * r + 129 * g + 25 * b) >> 8) + 16) & 0xFF; }
int32_t Yuv601U(int32_t r, int32_t g, int32_t b) { return (((112 * b - 38 * r - 74 * g) >> 8) + 128) & 0xFF; }
int32_t Yuv601V(int32_t r, int32_t g, int32_t b) { return (((112 * r - 94 * g - 18 * b) >> 8) + 128) & 0xFF; }

}  // namespace

uint16_t tiv2FloatToHalf(float value)
{
    const uint32_t u = FloatBits(value);
    const uint32_t sign = (u >> 16) & 0x8000u;
    const int32_t exponent = (int32_t)((u >> 23) & 0xFFu);
    const uint32_t mantissa = u & 0x7FFFFFu;
    if (exponent == 0) return 0;  // zero or denormal
    // Moves the exponent bias from 127 to 15: 1.0 has exponent 127, becomes 15 and packs to
    // 0x3C00.
    const int32_t e = exponent - 112;
    // Values below the smallest normal half become a signed zero, as no half denormals are
    // produced.
    if (e <= 0) return (uint16_t)sign;
    if (e > 31) return (uint16_t)(sign | (31u << 10) | 0x3FFu);
    // The lower 13 mantissa bits are cut off, not rounded.
    return (uint16_t)(sign | ((uint32_t)e << 10) | (mantissa >> 13));
}

extern "C" {

// Gives 0 for a format without a row, so callers must treat 0 as no format. The result does not
// depend on the chip.
void Util_D3DFormatToHwFormat_krv(uint32_t apiFormat, Hw_Surf_Format* pHwFormat, uint32_t /*chipId*/)
{
    if (!pHwFormat) return;
    *pHwFormat = 0;
    for (const FormatPair& p : kApiToHw) {
        if (p.from == apiFormat) {
            *pHwFormat = p.to;
            return;
        }
    }
}

// Not an exact inverse of the function above: API format 20 becomes 81, which comes back as 22,
// and NV12 becomes 120, which has no row here and comes back as 0.
void Util_HwFormatToD3DFormat_krv(Hw_Surf_Format hwFormat, uint32_t* pApiFormat)
{
    if (!pApiFormat) return;
    *pApiFormat = 0;
    for (const FormatPair& p : kHwToApi) {
        if (p.from == hwFormat) {
            *pApiFormat = p.to;
            return;
        }
    }
}

uint32_t Util_D3DPoolToTIV2Pool(uint32_t pool)
{
    switch (pool) {
    case D3DDDIPOOL_SYSTEMMEM: return RM_POOL_SYSTEM;
    case D3DDDIPOOL_VIDEOMEMORY: return RM_POOL_VIDEO;
    case D3DDDIPOOL_LOCALVIDMEM: return RM_POOL_LOCAL;
    case D3DDDIPOOL_NONLOCALVIDMEM: return RM_POOL_NONLOCAL;
    default: return 0;
    }
}

// Flags are only added, never cleared, so this can be combined with the usage flags of the next
// function on one record.
void Util_D3DFormatToRmFlags(uint32_t apiFormat, RM_RESOURCE_FLAGS_KRV* pFlags)
{
    if (!pFlags) return;
    switch (apiFormat) {
    case 74: case 75: case 79: case 83: case QV_FOURCC('I', 'N', 'T', 'Z'):
        rmFlagSet(*pFlags, DEV_RMF_DEPTH_STENCIL);
        break;
    case QV_FOURCC('N', 'V', '1', '2'):
        rmFlagSet(*pFlags, DEV_RMF_VIDEO_SURFACE);
        break;
    case 21: case 22: case 23: case 24: case 25: case 26: case 30: case 32: case 33:
        rmFlagSet(*pFlags, DEV_RMF_RGB_DISPLAY);
        break;
    default:
        break;
    }
}

void Util_D3DFlagToRmFlags(uint32_t apiFlags, RM_RESOURCE_FLAGS_KRV* pFlags)
{
    if (!pFlags) return;
    if (apiFlags & D3DDDI_RF_RENDERTARGET) rmFlagSet(*pFlags, DEV_RMF_RENDER_TARGET);
    // Without a video usage bit the function stops here, so the overlay bit is not looked at
    // either.
    if (!(apiFlags & D3DDDI_RF_VIDEO_ANY)) return;
    rmFlagSet(*pFlags, DEV_RMF_VIDEO_SURFACE);
    // At most one of these three kinds is set; when several bits are present the first in this
    // order wins.
    if (apiFlags & D3DDDI_RF_DECODERENDERTARGET) rmFlagSet(*pFlags, DEV_RMF_DECODE_RT);
    else if (apiFlags & D3DDDI_RF_DECODECOMPRESSEDBUF) rmFlagSet(*pFlags, DEV_RMF_DECODE_BUFFER);
    else if (apiFlags & D3DDDI_RF_VIDEOPROCESSRT) rmFlagSet(*pFlags, DEV_RMF_PROCESS_RT);
    if (apiFlags & D3DDDI_RF_OVERLAY) rmFlagSet(*pFlags, DEV_RMF_OVERLAY);
    rmFlagSet(*pFlags, DEV_RMF_VIDEO_USAGE);
}

// Packs four 8-bit channels for the resource's hardware format. isYuv must agree with the format's
// family; a mismatch, an unlisted format or no resource gives 0, which is also a valid colour, so
// the result cannot signal an error.
uint32_t Q7ColorToTIV2Color(bool isYuv, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                            const RM_RESOURCE_KRV* pResource)
{
    if (!pResource) return 0;
    // Stray high bits would otherwise spill into the neighbouring channel once shifted.
    a &= 0xFFu;
    b &= 0xFFu;
    c &= 0xFFu;
    d &= 0xFFu;
    switch (pResource->Hw_Surf_Format) {
    case 80: case 81:
        return isYuv ? 0u : (a << 24) | (b << 16) | (c << 8) | d;
    case 28: case 87:
        return isYuv ? 0u : (a << 24) | (d << 16) | (c << 8) | b;
    case 24:
        // Each colour byte lands in the top 8 bits of a 10-bit field with the low two bits zero,
        // so 255 becomes 1020. Alpha keeps its top two bits.
        return isYuv ? 0u : ((a >> 6) << 30) | (d << 22) | (c << 12) | (b << 2);
    case 88:
        return isYuv ? 0u : ((a >> 6) << 30) | (b << 22) | (c << 12) | (d << 2);
    case 82: {
        if (isYuv) return 0;
        // Scales to 5, 6 and 5 bits by division, so 255 becomes 31 or 63. The 16-bit pixel is then
        // doubled to fill the 32-bit value with two equal pixels.
        const uint32_t v = ((b * 31 / 255) << 11) | ((c * 63 / 255) << 5) | (d * 31 / 255);
        return v | (v << 16);
    }
    case 99: case 69:
        // One 32-bit value covers two pixels, so the luma in b appears twice and the chroma in c
        // and d once each.
        return isYuv ? b | (c << 8) | (b << 16) | (d << 24) : 0u;
    case 68:
        return isYuv ? c | (b << 8) | (d << 16) | (b << 24) : 0u;
    case 48: case 112: case 120:
        return isYuv ? (a << 24) | (b << 16) | (c << 8) | d : 0u;
    default:
        return 0;
    }
}

// Works from the API format, unlike the function above. The output is cleared first, so a missing
// resource or an unlisted format gives four zeros, and narrow formats leave the upper words 0.
void Util_D3DColorToRMColor(uint32_t color, const D3D9DRV_RESOURCE* pResource, uint32_t srgb,
                            uint32_t out[4])
{
    if (!out) return;
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!pResource) return;
    const uint32_t format = pResource->ApiFormat;
    const uint32_t A = (color >> 24) & 0xFF;
    uint32_t R = (color >> 16) & 0xFF, G = (color >> 8) & 0xFF, B = color & 0xFF;
    switch (format) {
    case 21: case 22: case 31: case 35: case 32: case 33: case 36: case 113: case 115: case 116:
        // Must run before the float channels are computed below, so that integer and float formats
        // both see the converted colour. Alpha is left linear, and formats outside this list
        // ignore srgb.
        if (srgb) {
            R = Srgb(R);
            G = Srgb(G);
            B = Srgb(B);
        }
        break;
    default:
        break;
    }
    const float fr = (float)R / 255.0f, fg = (float)G / 255.0f, fb = (float)B / 255.0f,
                fa = (float)A / 255.0f;
    switch (format) {
    case 21: case 22:
        out[0] = (A << 24) | (R << 16) | (G << 8) | B;
        break;
    case 20:
        out[0] = color & 0xFFFFFFu;
        break;
    case 23:
        // Drops the low bits of each channel: red 255, green 128, blue 0 packs to 0xFC00.
        out[0] = ((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3);
        break;
    case 24: case 25:
        // The single alpha bit is set from 128 upwards.
        out[0] = ((A >> 7) << 15) | ((R >> 3) << 10) | ((G >> 3) << 5) | (B >> 3);
        break;
    case 26: case 30:
        out[0] = ((A >> 4) << 12) | ((R >> 4) << 8) | ((G >> 4) << 4) | (B >> 4);
        break;
    case 28: case 41:
        out[0] = A;
        break;
    case 29:
        out[0] = (A << 8) | ((R >> 5) << 5) | ((G >> 5) << 2) | (B >> 6);
        break;
    case 31:
        // Red sits in the lowest bits here; format 35 below has blue there instead.
        out[0] = Widen10(R) | (Widen10(G) << 10) | (Widen10(B) << 20) | ((A >> 6) << 30);
        break;
    case 35:
        out[0] = Widen10(B) | (Widen10(G) << 10) | (Widen10(R) << 20) | ((A >> 6) << 30);
        break;
    case 32: case 33:
        out[0] = (A << 24) | (B << 16) | (G << 8) | R;
        break;
    case 34:
        // Repeating the byte multiplies it by 257, so 255 becomes 65535 exactly.
        out[0] = ((R << 8) | R) | (((G << 8) | G) << 16);
        break;
    case 36:
        out[0] = (uint32_t)(fr * 65535.0f) | ((uint32_t)(fg * 65535.0f) << 16);
        out[1] = (uint32_t)(fb * 65535.0f) | ((uint32_t)(fa * 65535.0f) << 16);
        break;
    case 111:
        out[0] = tiv2FloatToHalf(fr);
        break;
    case 112:
        out[0] = tiv2FloatToHalf(fr) | ((uint32_t)tiv2FloatToHalf(fg) << 16);
        break;
    case 113:
        out[0] = tiv2FloatToHalf(fr) | ((uint32_t)tiv2FloatToHalf(fg) << 16);
        out[1] = tiv2FloatToHalf(fb) | ((uint32_t)tiv2FloatToHalf(fa) << 16);
        break;
    case 114:
        out[0] = FloatBits(fr);
        break;
    case 115:
        out[0] = FloatBits(fr);
        out[1] = FloatBits(fg);
        break;
    case 116:
        out[0] = FloatBits(fr);
        out[1] = FloatBits(fg);
        out[2] = FloatBits(fb);
        out[3] = FloatBits(fa);
        break;
    case QV_FOURCC('N', 'V', '1', '2'): case QV_FOURCC('A', 'I', '4', '4'):
        // The colour is taken as already packed for the surface, with no RGB conversion.
        out[0] = color;
        break;
    case QV_FOURCC('Y', 'U', 'Y', '2'): {
        const uint32_t y = (uint32_t)Yuv601Y((int32_t)R, (int32_t)G, (int32_t)B);
        const uint32_t u = (uint32_t)Yuv601U((int32_t)R, (int32_t)G, (int32_t)B);
        const uint32_t v = (uint32_t)Yuv601V((int32_t)R, (int32_t)G, (int32_t)B);
        // Two pixels of the same colour share one U and one V: white gives 0x80EB80EB.
        out[0] = y | (u << 8) | (y << 16) | (v << 24);
        break;
    }
    case QV_FOURCC('A', 'Y', 'U', 'V'): {
        const uint32_t y = (uint32_t)Yuv601Y((int32_t)R, (int32_t)G, (int32_t)B);
        const uint32_t u = (uint32_t)Yuv601U((int32_t)R, (int32_t)G, (int32_t)B);
        const uint32_t v = (uint32_t)Yuv601V((int32_t)R, (int32_t)G, (int32_t)B);
        // V is in the lowest byte and alpha in the highest, so opaque white gives 0xFFEB8080.
        out[0] = v | (u << 8) | (y << 16) | (A << 24);
        break;
    }
    default:
        break;
    }
}

}  // extern "C"
