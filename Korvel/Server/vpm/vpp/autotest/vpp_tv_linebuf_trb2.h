// The line-buffer split of a TRB2 register image built from a test vector.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "vpp_test_vector.h"

// Shares the 1,999-unit line buffer between the units the image uses and
// writes their offsets, pitches and the compare size. Returns the supported
// source width in pixels (less the slice overlap with multipass), or 0 when
// nothing fits or the image has an empty extent or a destination format of
// no size: the caller refuses the stream then. multipass and alignMask
// receive whether the blit needs vertical slices and the slice alignment
// mask.
uint32_t regsetLineBuf_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector,
                            uint32_t srcHwFormat, int* multipass, uint32_t* alignMask,
                            int diEnable, int twoFrameMode);
