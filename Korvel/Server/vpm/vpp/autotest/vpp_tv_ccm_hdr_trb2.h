// Colour correction (transfer curves, primaries, BT.1886 and HLG), the HDR
// statistics and the sharpness step of a TRB2 register image built from a
// test vector.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "Korvel/Server/mm_allocation.h"
#include "vpp_test_vector.h"

struct TIV2Server_krv;

// The colour-correction stage from the input and output curves (vector words
// 76 and 77), the YCbCr-to-RGB front converter when word 74 asks for it
// (loaded and switched on; word 74 of 2 leaves the unit as it is), and
// the peak and black luminance: 100 and 0, or, after the layer's first frame
// without metadata (word 78 clear), the engine's statistics read back from
// bytes 144 and 148 of sigAlloc. A read-back whose peak is not above its
// black level keeps 100 and 0. layer is not read. Returns 1.
int regsetCCM_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector, int layer,
                   int firstFrame, TIV2Server_krv* server, MM_ALLOCATION_KRV* sigAlloc);

// HDR statistics and luma curves for the scaled destination (vector words 99
// and 100); streamWidth and streamHeight are those of the stream's surface.
// An HDR allocation of null gives base 0.
void regsetHDR_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector,
                    int hdrInput, uint32_t streamWidth, uint32_t streamHeight, int diEnable,
                    const MM_ALLOCATION_KRV* hdrAlloc);

// The vector-driven blit leaves sharpness at the engine's defaults: writes
// nothing and returns 0.
int regsetSharp_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector, int flag);
