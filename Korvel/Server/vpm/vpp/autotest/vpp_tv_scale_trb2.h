// Scaler, super-resolution and clip-width programming of the TRB2 register
// image from a test vector (the geometric steps after the surfaces).
#pragma once

#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "OS/Linux/osdef.h"
#include "vpp_test_vector.h"

// The automatic scaler: power-of-two pre-downscale, filter choice, ratios
// and phases from the clip window and the scaled-destination size already
// in the image. QV_E_INVALIDARG for an empty source or destination extent or
// an upscale left with the bilinear filter.
QVRESULT regsetSCL_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector,
                        int diEnable);
// The scaler fields taken as the vector gives them (manual scaling on).
QVRESULT regsetManualSCL_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector);
// With deinterlacing, trims the clip window to the source columns the scaler
// reads.
void AdjustSrcClipWidth_TRB2(_Vpp_Global_regs_TRB2* image);
// Super-resolution on when asked and nothing downscales.
void regsetSR_TRB2(_Vpp_Global_regs_TRB2* image, int srEnable);
