/*
 * Translates formats, rotations and numbers into the codes the VPP registers take, and gives
 * null-tolerant access to resource properties. The conversions keep no state and map unlisted
 * input to a fixed default or marker; the rotation and fixed-point ones also log it. Format codes
 * belong to one generation: 6 means NV12 on TRB1 but UYVY on TRB2, so a code must be passed on
 * only to functions of the same generation. writeYSumData is the one function here that writes to
 * an allocation.
 */
#include "vpp_helpers.h"

#include <cmath>
#include <cstring>

#include "Korvel/Server/mm_adapter.h"
#include "vpp_log.h"

namespace {

// The first character lands in the low byte, so 'NV12' is 0x3231564E. The casts through uint8_t
// stop a negative char from spilling ones into the higher bytes.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return (uint32_t)(uint8_t)a | ((uint32_t)(uint8_t)b << 8) | ((uint32_t)(uint8_t)c << 16) |
           ((uint32_t)(uint8_t)d << 24);
}

}  // namespace

unsigned int VPP_Src_Format_Convert_TRB2(int hwFormat, int variant) {
    switch (hwFormat) {
    case 120: return variant ? 8u : 7u;
    case 99: case 69: return 5;
    case 68: return 6;
    case 112: return 4;
    case 28: case 87: return 2;
    case 80: case 81: return 3;
    // The two 10-bit formats test the variant differently: a variant of 2 gives 10 for format 88
    // but 12 for format 24. Code 12 can come from either format.
    case 88: return variant == 1 ? 12u : 10u;
    case 24: return variant == 0 ? 11u : 12u;
    case 48: return 14;
    default: return VPP_FMT_UNSUPPORTED_TRB2;
    }
}

unsigned int VPP_SclDst_Format_Convert_TRB2(int hwFormat, int variant) {
    return VPP_Src_Format_Convert_TRB2(hwFormat, variant);
}

unsigned int VPP_Src_Format_Convert_TRB1(int hwFormat) {
    switch (hwFormat) {
    case 120: return 6;
    case 99: case 69: return 5;
    case 112: return 4;
    case 28: case 87: return 2;
    case 80: case 81: return 3;
    case 82: return 1;
    // TRB1 reports an unsupported format as 0, not with the TRB2 marker.
    default: return 0;
    }
}

unsigned int VPP_SclDst_Format_Convert_TRB1(int hwFormat, int variant) {
    // Only the destination side tells the two NV12 codes apart on TRB1; a source is 6 in both
    // cases.
    if (hwFormat == 120) return variant ? 7u : 6u;
    return VPP_Src_Format_Convert_TRB1(hwFormat);
}

// Expects TRB2 codes: 2 for the 4:2:0 formats NV12 and P010, 1 for the 4:2:2 formats YUY2 and
// UYVY.
int GetChmodeFromVPPFormat(int code) {
    switch (code) {
    case 7: case 8: case 9: case 14: return 2;
    case 5: case 6: return 1;
    default: return 0;
    }
}

int IsSrcAlphaFormat_hsf(unsigned int hwFormat, unsigned int noAlpha) {
    if (noAlpha != 0) return 0;
    switch (hwFormat) {
    case 24: case 28: case 80: case 88: case 112: return 1;
    default: return 0;
    }
}

// Formats 81 and 87 share codes 3 and 2 with 80 and 28, so this test by code reports alpha for
// them where the test by hardware format does not. A caller holding only the code has to say so
// through noAlpha.
int IsSrcAlphaFormat_src_sf(int code, int noAlpha) {
    if (noAlpha != 0) return 0;
    switch (code) {
    case 2: case 3: case 4: case 10: case 11: case 12: return 1;
    default: return 0;
    }
}

void vpmi9_D3DAPIFormatToHWFormat_krv(uint32_t apiFormat, Hw_Surf_Format* out) {
    if (out == nullptr) return;
    Hw_Surf_Format hw = 0;
    switch (apiFormat) {
    // D3D formats 21 (with alpha) and 22 (without) both become 80, so the difference is lost here.
    case 21: case 22: case fourcc('B', 'G', 'R', 'A'): hw = 80; break;
    case 23: hw = 82; break;
    case 31: case fourcc('U', 'Y', 'V', 'A'): hw = 24; break;
    case 32: case fourcc('R', 'G', 'B', 'A'): hw = 28; break;
    case 35: hw = 88; break;
    // Plane layout and chroma order are lost as well: all three become 120.
    case fourcc('N', 'V', '1', '2'): case fourcc('N', 'V', '2', '1'):
    case fourcc('Y', 'V', '1', '2'): hw = 120; break;
    case fourcc('P', '0', '1', '0'): hw = 48; break;
    case fourcc('Y', 'U', 'Y', '2'): hw = 99; break;
    case fourcc('U', 'Y', 'V', 'Y'): hw = 68; break;
    case fourcc('G', 'R', 'G', 'B'): hw = 69; break;
    case fourcc('A', 'Y', 'U', 'V'): hw = 112; break;
    default: hw = 0; break;
    }
    *out = hw;
}

unsigned int RotationDegreeTIV22VPP(TIV2_ROTATION rotation) {
    switch (rotation) {
    case TIV2_ROTATION_NONE: case TIV2_ROTATION_IDENTITY: return 0;
    case TIV2_ROTATION_90: return 1;
    case TIV2_ROTATION_180: return 2;
    case TIV2_ROTATION_270: return 3;
    default:
        PrintLog(VPP_LOG_ERR "RotationDegreeTIV22VPP: Unknown TIV2_TRANSFORM degree: %d, set to default 0.\n",
                 (int)rotation);
        return 0;
    }
}

// Code 0 comes back as identity, so TIV2_ROTATION_NONE does not survive a round trip.
TIV2_ROTATION RotationDegreeVPP2TIV2(unsigned int code) {
    switch (code) {
    case 0: return TIV2_ROTATION_IDENTITY;
    case 1: return TIV2_ROTATION_90;
    case 2: return TIV2_ROTATION_180;
    case 3: return TIV2_ROTATION_270;
    default:
        PrintLog(VPP_LOG_ERR "RotationDegreeVPP2TIV2: Unknown VPP Rotation mode:%d, set to default identity.\n",
                 (int)code);
        return TIV2_ROTATION_IDENTITY;
    }
}

unsigned int GetFix(int I, int F, float x) {
    // At most 31 magnitude bits, because the sign bit has to fit into the 32-bit result too.
    if (I < 0 || F < 0 || I + F > 31) {
        PrintLog(VPP_LOG_ERR "GetFix: unsupported fixed-point size %d.%d.\n", I, F);
        return 0;
    }
    // NaN fails every comparison below and would reach the integer conversion, which is undefined
    // for it.
    if (std::isnan(x)) return 0;
    const unsigned n = (unsigned)(I + F);          // magnitude bits
    const uint64_t magMask = ((uint64_t)1 << n) - 1;
    const double limit = std::ldexp(1.0, I);       // 2^I
    const double v = (double)x;
    if (v >= 0.0) {
        // Out-of-range values, infinities included, saturate before the conversion: in the 2.8
        // case, 4.0 and above give 1023.
        if (v >= limit) return (unsigned int)magMask;
        return (unsigned int)((uint64_t)std::ldexp(v, F) & magMask);
    }
    // The negative limit is the sign bit alone, 1024 in the 2.8 case, which stands for -4.0.
    if (-v >= limit) return (unsigned int)((uint64_t)1 << n);
    uint64_t m = (uint64_t)std::ldexp(-v, F) & magMask;
    return (unsigned int)(((uint64_t)1 << (n + 1)) - m);
}

// The minimal flag overrides everything else. Otherwise tiling lowers the unit for packed and RGB
// codes, such as 64 to 8 for a wide code 3, but does not change the wide unit of the remaining
// codes.
unsigned int unitgen_TRB2(unsigned int code, int wide, int minimal, unsigned int tiled) {
    const bool packed = code == 1 || code == 5 || code == 14;
    const bool rgb = (code >= 2 && code <= 4) || (code >= 10 && code <= 12);
    if (minimal) return 2;
    if (wide) {
        if (packed) return tiled ? 8 : 128;
        if (rgb) return tiled ? 8 : 64;
        return 16;
    }
    if (packed) return tiled ? 4 : 16;
    if (rgb) return tiled ? 4 : 8;
    if (code == 7) return tiled ? 8 : 32;
    return 8;
}

// TRB1 has no tiled case; its values equal the linear ones of TRB2, with 6 in the place of 7 as
// the NV12 code.
unsigned int unitgen_TRB1(int code, int wide, int minimal) {
    if (minimal) return 2;
    if (wide) {
        if (code == 1 || code == 5) return 128;
        if (code >= 2 && code <= 4) return 64;
        return 16;
    }
    if (code == 1 || code == 5) return 16;
    if (code == 6) return 32;
    return 8;
}

MM_ALLOCATION_KRV* vppGetSubResAllocation(const RM_RESOURCE_KRV* res, uint32_t subRes) {
    return rmSubResAllocation(res, subRes);
}

uint32_t vppGetSubResPitch(const RM_RESOURCE_KRV* res, uint32_t subRes) {
    // A pitch of 0 therefore means that there is no such subresource.
    if (res == nullptr || res->pSubResources == nullptr || subRes >= res->SubResourceCount) return 0;
    return res->pSubResources[subRes].Pitch;
}

uint32_t vppIsTiled(const RM_RESOURCE_KRV* res) {
    return res != nullptr && rmFlagTest(res->Flags, RM_FLAG_TILED) ? 1u : 0u;
}

void writeYSumData(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocation, unsigned int size,
                   unsigned char* data) {
    const uint32_t kLockWrite = 0x12u;  // write-only plus the video bit
    void* cpu = nullptr;
    // A failed lock leaves nothing to unlock, so this exit skips the unlock below.
    if (mmLockAllocation_krv(server, allocation, kLockWrite, &cpu) < 0) return;
    // A size outside 1 to 255 copies nothing at all; it is not cut down to fit.
    if (cpu != nullptr && size >= 1 && size <= 255 && data != nullptr)
        std::memcpy(cpu, data, size);
    // Runs after every successful lock, even when the copy was skipped, so that the allocation
    // does not stay locked.
    mmUnlockAllocation_krv(server, allocation);
}
