// Format conversions between hardware surface formats and the VPP engine's
// format codes, and the format tests of the VPP set-ups.
#pragma once

#include <cstdint>

#include "Korvel/Server/tiv2_types.h"

// TRB2 VPP surface-format codes (values of gb_src_fmt / gb_scl_dst_fmt).
enum VPPSURFFMT_TRB2 : uint32_t {
    VPPSURFFMT_TRB2_RGBA8 = 2,      // 32-bit RGB, red in the low byte
    VPPSURFFMT_TRB2_ARGB8 = 3,      // 32-bit RGB, blue in the low byte
    VPPSURFFMT_TRB2_AYUV = 4,
    VPPSURFFMT_TRB2_YUY2 = 5,
    VPPSURFFMT_TRB2_UYVY = 6,
    VPPSURFFMT_TRB2_NV12 = 7,
    VPPSURFFMT_TRB2_NV12_VARIANT = 8,
    VPPSURFFMT_TRB2_RGB10_BLUE_LOW = 10,
    VPPSURFFMT_TRB2_RGB10_RED_LOW = 11,
    VPPSURFFMT_TRB2_RGB10_ALT = 12,
    VPPSURFFMT_TRB2_P010 = 14,
};

// Bytes per pixel of the first plane: 4 for 24, 28, 80, 81, 87, 88, 112;
// 2 for 48, 68, 69, 82, 99; 1 for 120; 0 for any other format.
uint8_t GetSurfaceBpp(Hw_Surf_Format format);

// Hardware format of a VPP format code; codes outside 2..14 give 80.
Hw_Surf_Format FmtConvertVPP2HW(uint32_t code);

// VPP format code of a hardware format; the variant flag picks the second
// NV12 code (non-zero) and the 10-bit RGB codes. 0 for a format the VPP does
// not take.
uint32_t FmtConvertHW2VPP(Hw_Surf_Format format, uint32_t variant);

// 1 when a TRB2 VPP code carries alpha: 0 for 1, 5, 6, 7, 8 and 14, 1 for
// every other code.
int IsHaveAlphaChannel(VPPSURFFMT_TRB2 code);

// 1 for the formats the TRB1 VPP accepts (28, 69, 80, 81, 82, 87, 99, 112,
// 120), else 0.
int IsVPPsupportedFormat_trb1(Hw_Surf_Format format);
