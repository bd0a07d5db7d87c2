// The front end's VPP blit request to the chip device (slots 43 and 44):
// surfaces, rectangles, deinterlacing, fill, colour adjustment, blending,
// scaling, rotation and the TRB2 extras. Booleans are 8-bit.
#pragma once

#include <cstdint>

#include "Korvel/Server/tiv2_types.h"
#include "tiv2_device9_args.h"

struct __VOG_VPP_BLT_ARG {
    void* pProcessDevice;             // null for a plain blit
    D3D9DRV_RESOURCE* pSrc;
    uint32_t SrcSubResIdx;
    uint32_t SrcColorSpaceOverride;   // non-zero: colour-space code 0
    TIV2_RECT SrcRect;
    D3D9DRV_RESOURCE* pDst;
    uint32_t DstSubResIdx;
    uint32_t DstColorSpaceOverride;
    TIV2_RECT DstRect;
    D3D9DRV_RESOURCE* pDst2;          // second frame of two-frame deinterlacing
    uint32_t Dst2SubResIdx;
    TIV2_RECT Dst2Rect;               // not read by the device
    D3D9DRV_RESOURCE* pStream2Src;    // not read by the device
    uint32_t Stream2SubResIdx;
    TIV2_RECT Stream2SrcRect;
    TIV2_RECT Stream2DstRect;
    bool bProcessOnly1;               // needs a process device
    bool bProcessFlag;                // handed to the process device
    uint32_t FieldMode;               // 0 none, 1 and 2 the two field orders
    bool bFirstField;                 // not read by the device
    bool b2FrameMode;
    bool bProcessOnly2;               // needs a process device; on TRB1 handed to it
    bool bSharpness;                  // TRB1
    bool bProcessOnly3;               // needs a process device
    uint32_t Blend;                   // 2: alpha blend of the source over the destination
    uint32_t AlphaMode;               // with Blend 2: 0 constant, 2 per pixel
    uint32_t ConstAlpha;              // 0..255
    bool bColorAdjust;
    float Brightness;
    float Contrast;
    float Hue;
    float Saturation;
    bool bFill;
    bool bFillYuv;                    // the channels are Y, U, V, alpha
    uint32_t FillRedY;
    uint32_t FillGreenU;
    uint32_t FillBlueV;
    uint32_t FillAlpha;
    TIV2_RECT FillRect;
    uint32_t ScalingMode;             // 1 bicubic, 0 bilinear
    TIV2_ROTATION Rotation;
    bool bSuperResolution;            // TRB2
    uint32_t SrcGamma;                // TRB2
    uint32_t DstGamma;
    bool bCscMatrix;                  // CscMatrix converts a YCbCr source into RGB
    float CscMatrix[3][4];            // rows R, G, B; columns Y, Cb, Cr (0..1) and 1
};
