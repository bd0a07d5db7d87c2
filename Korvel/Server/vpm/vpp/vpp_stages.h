// The programming stages of the VPP engine for the TRB2 and TRB1 chip
// generations: parameter checks, surface/arbiter/range-map/fill set-up,
// scaling and super-resolution, colour-space conversion and colour
// adjustment, colour management and HDR, deinterlacing and denoise, blending
// and line buffer, multipass, sharpness and limitation.
//
// Every stage is a free function that takes the register image and the blit
// information record of its generation, writes its fields through the
// register accessors, keeps no state and allocates nothing. A stage returns 0
// or QV_E_INVALIDARG (0x80000008) after one ":VPP:e:" line; warnings begin
// ":VPP:w:". A null image, record or work record is refused the same way.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb1.h"
#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "OS/Linux/osdef.h"
#include "vpp_blt_info.h"

// Status of VPPParamCheck_TRB2 for a scaling ratio beyond one pass; the
// pre-check turns it into a two-pass blit, every other caller into
// QV_E_INVALIDARG.
#define VPP_E_SCALING_RATIO_TRB2 ((QVRESULT)0xE1090001)

// ---- Parameter checks (vpp_check.cpp) ----
QVRESULT VPPParamCheck_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT VPPParamCheck_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);
// Greatest allowed up-scaling factor; 0.0 where the combination is unsupported.
float VPPGetMaxUpScalingRatio_trb2(int bDI, int bSR, int bBlend, int b2FrameMode,
                                   Hw_Surf_Format dstFormat, int dstTiled);
// The DS24 factor code lowered until both edges are aligned to it.
int DS24AlignedCheck(unsigned int a, unsigned int b, int extra, int code);

// ---- Surface, arbiter, range map and fill (vpp_surface.cpp) ----
QVRESULT InitVPPGlobal_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT InitVPPGlobal_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);
QVRESULT SetVPPSurfaceInfo_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT SetVPPSurfaceInfo_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);
QVRESULT SetVC1Rangemap_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT SetVC1Rangemap_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);
QVRESULT SetVPPDefaultArbiter_TRB2(_Vpp_Global_regs_TRB2* regs, unsigned int bltFlag);
QVRESULT regArbDefault_TRB2(_Vpp_Global_regs_TRB2* regs, unsigned int bltFlag);
QVRESULT SetVPPDefaultArbiter_TRB1(_Vpp_Global_regs_TRB1* regs, unsigned int bDIEnable,
                                   unsigned int bDenoise, int srcIsNV12);
QVRESULT SetVPPFillColor_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT SetVPPFillColor_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);

// ---- Scaling and super-resolution (vpp_scale.cpp) ----
QVRESULT SetVPPScaling_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT SetVPPScaling_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);
QVRESULT SetVPPSR_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
// Deinterlace blit only: trims the clip window to the source pixels the
// scaler reads. Returns the source pixel count worked out (0 when nothing
// was looked at); no caller uses it.
unsigned int AdjustVPPSrcClipWidth_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);

// ---- Colour-space conversion and colour adjustment (vpp_csc.cpp) ----
QVRESULT CalcCCSpace_TRB2(Hw_Surf_Format format, unsigned int requestedSpace,
                          unsigned int requestedGamma, unsigned int& space, unsigned int& gamma);
QVRESULT CalcCCSpace_TRB1(Hw_Surf_Format format, unsigned int requestedSpace, unsigned int& space);
QVRESULT CalcCCSpaceT(Hw_Surf_Format format, bool flag, unsigned int& code);
bool vpmCheckPrimaryChange(unsigned int srcSpace, unsigned int dstSpace);
QVRESULT SetVPPCSCHSLC_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT SetVPPCSCHSLC_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);
QVRESULT SetVPPCSCHSLC_test_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);

// ---- Colour management and HDR (vpp_cm_hdr.cpp) ----
QVRESULT SetVPPCCM_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
// Fixed HDR statistics and tone-curve settings; reads the scaled-destination
// size and the source format from the image. The third argument is unused.
QVRESULT SetVPPHDR_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info, int unused,
                        int a, int b, int halve);
float bezier_curve(unsigned int n, float* points, float t);
// Fills 81 floats at lut (a 9x9 table) from 6 floats at params.
void CM_create_LUT(float* lut, float* params);

// ---- Deinterlacing, film detection and denoise (vpp_di.cpp) ----
QVRESULT SetVPPFDDI_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT SetVPPFDDI_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);
QVRESULT SetVPPDeNoise_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);
QVRESULT SetVPPDeNoise_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);

// ---- Blending and line buffer (vpp_blend_lb.cpp) ----
QVRESULT SetVPPBld_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT SetVPPLineBuffer_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT SetVPPLineBuffer_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);

// ---- Multipass, sharpness and limitation (vpp_multipass.cpp) ----
QVRESULT SetVPPMultiPass_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT SetVPPMultiPass_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);
QVRESULT SetVPPSharpness_TRB1(_Vpp_Global_regs_TRB1* regs, _VPP_BLT_INFO_TRB1* info);
QVRESULT SetVPPSharpness_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
QVRESULT SetVPPLimitation_TRB2(_Vpp_Global_regs_TRB2* regs, _VPP_BLT_INFO_TRB2* info);
