// Colour management (tint, LUT, hue and saturation adjustment) and blending
// of a TRB2 register image built from a test vector.
#pragma once

#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "vpp_test_vector.h"

// Tint, the 9 x 9 colour-management LUT, the fixed hue ranges and the
// saturation increments, each switched by its vector word. Returns 1.
int regsetCM_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector);
// Blending from vector words 108-112. A blend mode or destination alpha mode
// that needs an alpha channel the source (mode 1) or destination (mode 2)
// lacks is reset to 0 in the vector itself. Returns 1.
int RegSetBld_TRB2(_Vpp_Global_regs_TRB2* image, VPP_ISPVECTOR_tag_TRB2* vector);
