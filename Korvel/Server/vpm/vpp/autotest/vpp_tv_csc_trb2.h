// Colour-space conversion and colour adjustment (hue, saturation,
// brightness, contrast) of a TRB2 register image built from a test vector.
#pragma once

#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "vpp_test_vector.h"

// Takes the colour spaces and adjustment from the vector (word 30) or from
// the formats already in the image (CheckColorSpace corrects those with
// cscMode), warns when a space does not fit its format, writes the HSLC
// terms and loads the front and back converters. With vector word 73 the
// YCbCr-to-RGB step moves into the colour-correction stage: words 74 and 75
// of the vector are written for regsetCCM_TRB2. Every conversion it picks
// has its matrix and offsets; returns 0, or 1 for a null image or vector.
int regsetCSCHSLC_TRB2(_Vpp_Global_regs_TRB2* image, VPP_ISPVECTOR_tag_TRB2* vector, int cscMode,
                       int srEnable);
