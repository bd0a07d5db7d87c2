// Colour-space conversion and colour adjustment of a TRB1 register image
// built from a test vector.
#pragma once

#include "Korvel/Include/Chip/vpp_regs_trb1.h"
#include "vpp_test_vector.h"

// Spaces and adjustment from the vector (word 74) or from the formats in the
// image, both corrected by CheckColorSpace with cscMode; the HSLC terms; the
// one converter (offsets in 8-bit units). Returns 0 when the conversion was
// written or the automatic spaces are equal, 1 when gb_en_csc ends clear (or
// for a null image or vector).
int regsetCSCHSLC_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_ISPVECTOR_tag_TRB1* vector,
                       int cscMode);
