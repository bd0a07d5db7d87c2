// Sharpening, denoise and deinterlacing of a TRB1 register image built from a
// test vector.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb1.h"
#include "Korvel/Server/mm_allocation.h"
#include "OS/Linux/osdef.h"
#include "vpp_test_vector.h"

// With sharpening on: the vector's thresholds and filters (word 42) or the
// defaults. Returns 0.
QVRESULT regsetSharp_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_ISPVECTOR_tag_TRB1* vector,
                          int sharpEnable);
// The denoise statistics threshold of the pre-downscaled window, and with
// denoise on its shifts and thresholds. Returns 0.
QVRESULT regsetDenoise_TRB1(_Vpp_Global_regs_TRB1* image, int dnEnable);
// The fixed deinterlacing and film-detection thresholds, the scene-change
// band of the middle half of the source (srcHeight lines), the algorithm
// selection with algorithmFlag and the motion-history base (null: 0).
// srcWidth is not read. Returns 0.
QVRESULT regsetDIFD_TRB1(_Vpp_Global_regs_TRB1* image, uint32_t srcHeight, uint32_t srcWidth,
                         int algorithmFlag, const MM_ALLOCATION_KRV* motionHistory);
