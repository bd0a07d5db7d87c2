// The requests of the VPP blit dispatch: one blit (copy, scale, convert,
// fill, adjust, blend) between two sub-resources, and one colour fill. Every
// builder zeroes the whole record first; zero is off or default for every
// field. The caller owns the record; the dispatch keeps no pointer to it.
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"
#include "Korvel/Server/rm_resource.h"
#include "Korvel/Server/tiv2_types.h"
#include "osdef.h"

// A colour value: word 0 is the packed colour (bits 24-31 alpha, 16-23 Y or
// red, 8-15 U or green, 0-7 V or blue); the rest travels unchanged.
struct VPM9_COLOR_KRV {
    uint32_t Word[4];
};

struct VPM9_BLT_ARG_KRV {
    RM_RESOURCE_KRV* pSrcResource;
    RM_RESOURCE_KRV* pDstResource;
    uint32_t SrcSubResIdx;
    uint32_t DstSubResIdx;
    uint32_t SrcColorSpace;         // TRB1 reads the low 4 bits
    uint32_t SrcGamma;              // TRB2; 0 stands for code 2
    uint32_t DstColorSpace;
    uint32_t DstGamma;              // TRB2
    TIV2_RECT SrcRect;
    TIV2_RECT DstRect;
    uint32_t bFillColor;
    VPM9_COLOR_KRV FillColor;
    TIV2_RECT FillRect;             // must equal DstRect
    uint32_t bYUVAdjust;
    float Brightness;
    float Hue;
    float Saturation;
    float Contrast;
    uint32_t bAlphaBlend;           // TRB2
    uint32_t SrcAlphaMode;          // TRB2: 0 constant, 1 per pixel, 2
    uint32_t bAlphaPremultiplied;   // TRB2
    uint32_t AlphaOutMode;          // TRB2
    uint32_t PlaneAlpha;            // TRB2: 0..255
    uint32_t bsclMode;              // 1 bicubic, 0 bilinear (revised by the check)
    uint32_t bDS24;                 // TRB1
    uint32_t bSharpness;            // TRB1
    uint32_t VppMode;               // TRB1
    TIV2_ROTATION RotationDegree;
    uint32_t bSREnable;             // TRB2
    uint32_t Blend3DMode;           // process device: 0 none, 1 constant, 2 per pixel
    float Blend3DAlpha;             // 0.0..1.0 for Blend3DMode 1
    uint32_t bCscMatrix;            // CscMatrix converts a YCbCr source into RGB
    float CscMatrix[3][4];          // rows R, G, B; columns Y, Cb, Cr (0..1) and 1
    MM_ALLOCATION_KRV* pYSumAllocation;   // TRB2 HDR buffers, may be null
    MM_ALLOCATION_KRV* pHdrIntAllocation;

    // Test-vector harness only; zero on every other road.
    TIV2_RECT DstRect2;
    uint32_t InternalCtl;
    uint32_t BltModePlus1;          // 1 off, 2 on
    uint32_t VectorCtl1;
    uint8_t OthRangeMap;
    uint8_t SrcRangeMap;
    uint8_t RefRangeMap;
    uint32_t bSrcColorSpace2;       // TRB2 colour flags
    uint32_t bDstColorSpace2;
    uint32_t BlendMode;
    uint32_t BlendMethod;
    uint32_t DstAlphaMode;
};

struct VPM9_CLEAR_ARG_KRV {
    RM_RESOURCE_KRV* pResource;
    uint32_t SubResIdx;
    TIV2_RECT Rect;                 // right and bottom exclusive; clamped to the surface
    VPM9_COLOR_KRV Color;
};

struct _VPP_BLT_INFO_TRB2;
struct _VPP_BLT_INFO_TRB1;
struct VPP_INTERNAL;

// The TRB2 blit information of a request (no second destination, no
// deinterlacing), with the work record linked; every other field zero.
void vppBltInfoFromRequestTrb2(const VPM9_BLT_ARG_KRV* arg, _VPP_BLT_INFO_TRB2* info,
                               VPP_INTERNAL* internal);
// The TRB1 blit information of a request, with the work record linked.
void vppBltInfoFromRequestTrb1(const VPM9_BLT_ARG_KRV* arg, _VPP_BLT_INFO_TRB1* info,
                               VPP_INTERNAL* internal);

// Runs the TRB2 check on a record built from the request (a VPM9_BLT_ARG_KRV)
// without its ratio message: its status, and with 0xE1090001 the size of an
// intermediate surface for a two-pass blit in *rect (zeroed first).
#define VPP_STATUS_RATIO 0xE1090001u
QVRESULT vpmi_VPPParamPreCheck_TRB2(void* request, bool deinterlace, TIV2_RECT* rect);
