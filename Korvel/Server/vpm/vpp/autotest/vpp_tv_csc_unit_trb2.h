// Loading one of the two colour converters of a TRB2 register image.
#pragma once

#include "Korvel/Include/Chip/vpp_regs_trb2.h"

enum VppTvCscUnit { kVppTvFrontUnit, kVppTvBackUnit };

// Writes the nine coefficients as GetFix(2, 10, m) and the three offsets as
// GetFix(11, 8, offsetScale * off) into the front (gb_cscf_*) or back
// (gb_cscb_*) converter. The enable and rounding fields are left alone.
void VppTvLoadCscUnit_TRB2(_Vpp_Global_regs_TRB2* image, VppTvCscUnit unit, const float* m,
                           const float* off, float offsetScale);
