// Deinterlacing and film detection of a TRB2 register image built from a
// test vector.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "Korvel/Server/mm_allocation.h"
#include "OS/Linux/osdef.h"

// The fixed deinterlacing and film-detection thresholds, the motion-history
// base (null allocation: 0) and the scene-change band of the middle half of
// the stream's surface (streamHeight in source lines). Returns 0.
QVRESULT regsetDIFD_TRB2(_Vpp_Global_regs_TRB2* image, uint32_t streamHeight,
                         const MM_ALLOCATION_KRV* motionHistory);
