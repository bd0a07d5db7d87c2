// Scaler programming of the TRB1 register image from a test vector.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb1.h"
#include "OS/Linux/osdef.h"
#include "vpp_test_vector.h"

// The automatic scaler: power-of-two pre-downscale (none with a manual
// line-buffer width), filter and direction choice, ratios, phases and the
// redundant edge from the clip window and the scaled-destination size in the
// image. streamIndex is not read. QV_E_INVALIDARG for an upscale from 3
// lines or columns or fewer (after its message), and for an empty source or
// destination extent.
QVRESULT regsetSCL_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_ISPVECTOR_tag_TRB1* vector,
                        uint32_t streamIndex, int diEnable, int dnEnable, int sharpEnable);
// The scaler and slice fields taken as the vector gives them (manual
// scaling on).
QVRESULT regsetManualSCL_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_ISPVECTOR_tag_TRB1* vector);
