// Blit information records of the VPP engine: what one VPP blit is to do,
// filled by the blit set-up, validated and normalised by the parameter check
// and read by the programming stages; and the work record the stages hand to
// one another. Both live for one blit: allocated zeroed ("DQ79"), freed after
// the kick-off on every path.
//
// Conventions: a surface is a resource pointer with a sub-resource index
// beside it (null = not used); rectangles are in pixels of their surface,
// right and bottom exclusive; a flag is a 32-bit word, non-zero = on.
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"
#include "Korvel/Server/rm_resource.h"
#include "Korvel/Server/tiv2_types.h"

// VppMode values.
#define VPP_MODE_HQVPP  0u   // needed by deinterlacing and film detection
#define VPP_MODE_NORMAL 1u
#define VPP_MODE_BLT    2u   // same size and format: no scaling, conversion or blending

// The VPP command words that end a block (bit-fields as words; Major_Opcode
// in bits 28-31).
typedef uint32_t _Cmd_Vpp_TRB1;
typedef uint32_t _Cmd_Vpp_TRB2;

struct VPP_INTERNAL {
    uint32_t SliceWidth;            // slice width found by the line-buffer stage
    uint32_t SliceEdge;             // one less than the slice table entry chosen
    uint32_t bMultiPass;            // the blit is split into vertical slices
    uint32_t SrcBpp;                // TRB1: bytes per pixel of the source
    uint32_t Dst2Bpp;               // TRB1: bytes per pixel used for the second destination
    uint32_t DstBpp;                // TRB1: bytes per pixel of the destination
    RM_RESOURCE_KRV* pPrevRefResource;  // earlier reference frame of the deinterlacer
    uint32_t PrevRefSubResIdx;
    RM_RESOURCE_KRV* pNextRefResource;  // later reference frame of the deinterlacer
    uint32_t NextRefSubResIdx;
    MM_ALLOCATION_KRV* pDIMTDAlloc; // motion-detection history of DI context fdIndex
    uint32_t SrcCCSpace;            // colour-space codes worked out for source and destination
    uint32_t DstCCSpace;
    uint32_t SrcCCGamma;            // TRB2: gamma codes worked out
    uint32_t DstCCGamma;
    uint32_t bCCM;                  // TRB2: colour management needed
    uint32_t CCMSrcSpace;           // TRB2: spaces handed from the CSC stage to the CCM stage
    uint32_t CCMDstSpace;
    uint32_t DstOffset;             // TRB1: byte offsets within their allocations
    uint32_t SclDstOffset;
    uint32_t SclDstUVOffset;
    uint32_t DS24HorMode;           // DS24 factor codes: 0 none, 1 by 2, 2 by 4
    uint32_t DS24VerMode;
    uint32_t bFirstFrame;           // first frame of a deinterlacing sequence
    uint32_t bDriverCut;            // TRB1: kicked off in driver cuts
    uint32_t bsclMode;              // scaling filter: 1 bicubic, 0 bilinear
    uint32_t fdIndex;               // DI context of the video process device (the harness's layer)
    uint32_t bDIReset;              // deinterlacer history restarts (the harness's reset flag)
    TIV2_ROTATION RotationDegree;
    uint32_t bPreCheck;             // record of the pre-check: ratio failure without message

    // Test-harness values, passed on by the harness's post-process test blits.
    RM_RESOURCE_KRV* pPrevRefBotResource;  // TRB2: bottom-field surfaces of the references
    uint32_t PrevRefBotSubResIdx;
    RM_RESOURCE_KRV* pNextRefBotResource;
    uint32_t NextRefBotSubResIdx;
    uint32_t bSlicing;              // slicing asked for by the test vector
    uint32_t InternalCtl;           // the vector's internal control word
    uint32_t bForceLCID;
    uint32_t CscMode;
    uint32_t VectorCtl1;
    uint32_t bSingleSelOth;         // TRB2
    uint32_t bFieldOrderSwap;       // TRB1
};

struct _VPP_BLT_INFO_TRB2 {
    RM_RESOURCE_KRV* pSrcResource;  // source; when deinterlacing, the frame processed
    uint32_t SrcSubResIdx;
    RM_RESOURCE_KRV* pDstResource;  // second destination (b2FrameMode), else null
    uint32_t DstSubResIdx;
    RM_RESOURCE_KRV* pSclDstResource;  // the blit's destination
    uint32_t SclDstSubResIdx;
    MM_ALLOCATION_KRV* pYSumAllocation;  // Y-sum buffer of the HDR unit, may be null
    uint32_t SrcColorSpace;
    uint32_t SrcGamma;              // 0 stands for code 2
    uint32_t DstColorSpace;
    uint32_t DstGamma;              // 0 stands for code 2
    uint32_t bFDEnable;
    uint32_t bDIEnable;
    uint32_t b2FrameMode;
    uint32_t FieldFirstFlag;
    uint32_t bSREnable;
    TIV2_RECT SrcRect;
    TIV2_RECT DstRect;
    uint32_t bDS24;
    uint32_t VppMode;               // VPP_MODE_*
    uint32_t bFillColor;
    uint32_t FillColor;
    TIV2_RECT FillRect;
    uint32_t bYUVAdjust;
    float Brightness;
    float Hue;
    float Saturation;
    float Contrast;
    uint32_t bCscMatrix;            // CscMatrix converts a YCbCr source into RGB
    float CscMatrix[3][4];          // rows R, G, B; columns Y, Cb, Cr (0..1) and 1
    uint32_t bAlphaBlend;
    uint32_t SrcAlphaMode;          // 0..2
    uint32_t bAlphaPremultiplied;   // bit 0 used
    uint32_t AlphaOutMode;          // 0..2
    uint32_t PlaneAlpha;            // 0..255, used when SrcAlphaMode is 0
    VPP_INTERNAL* pInternal;
    MM_ALLOCATION_KRV* pHdrIntAllocation;  // internal buffer of the HDR unit, may be null

    // Test-harness values (post-process test blits); no production stage reads them.
    RM_RESOURCE_KRV* pSrcBotResource;  // bottom-field source with field split
    uint32_t SrcBotSubResIdx;
    uint32_t bFieldSplit;
    uint32_t BltModePlus1;          // 1 off, 2 on
    uint8_t SrcRangeMap;
    uint8_t OthRangeMap;
    uint8_t RefRangeMap;
    TIV2_RECT DstRect2;             // second copy of the destination rectangle
    uint32_t BlendMode;
    uint32_t BlendMethod;
    uint32_t DstAlphaMode;
    uint32_t bMDEnable;
    uint32_t bSrcColorSpace2;       // the source colour-space code is 2
    uint32_t bDstColorSpace2;       // the destination colour-space code is 2
};

struct _VPP_BLT_INFO_TRB1 {
    RM_RESOURCE_KRV* pSrcResource;
    uint32_t SrcSubResIdx;
    RM_RESOURCE_KRV* pDstResource;  // second destination (two-frame output), else null
    uint32_t DstSubResIdx;
    RM_RESOURCE_KRV* pSclDstResource;  // the blit's destination
    uint32_t SclDstSubResIdx;
    uint8_t SrcColorSpace : 4;      // low 4 bits of the request's value
    uint8_t SecondDstColorSpace : 4;  // 0 unless a second destination is given
    uint8_t DstColorSpace : 4;      // begins a new byte
    uint32_t bFDEnable;
    uint32_t bDIEnable;
    uint32_t bDenoise;
    uint32_t bSharpness;
    uint32_t b2FrameMode;
    uint32_t FieldFirstFlag;
    TIV2_RECT SrcRect;
    TIV2_RECT DstRect;
    uint32_t bDS24;
    uint32_t VppMode;               // VPP_MODE_*
    uint32_t bFillColor;            // the fill stage writes its low 2 bits
    uint32_t FillColor;
    TIV2_RECT FillRect;
    uint32_t bYUVAdjust;
    float Brightness;
    float Hue;
    float Saturation;
    float Contrast;
    uint32_t bCscMatrix;            // as in the TRB2 record
    float CscMatrix[3][4];
    VPP_INTERNAL* pInternal;

    // Test-harness values (post-process test blits); no production stage reads them.
    uint32_t BltModePlus1;          // 1 off, 2 on
    uint8_t SrcRangeMap;
    uint8_t OthRangeMap;
    uint8_t RefRangeMap;
    uint32_t bStreamBit16;          // bit 16 of the stream flags
    TIV2_RECT DstRect2;             // second copy of the destination rectangle
};
