// The line-buffer split of a TRB1 register image built from a test vector.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb1.h"
#include "vpp_test_vector.h"

// Shares the 1,215-unit line buffer between the regions the stream uses
// (deinterlacing, denoise, sharpening, scaling), writes their offsets and
// returns the supported source width in pixels (less the slice overlap with
// multipass). 0 when nothing fits: no count of units fits the fields, a
// manual width (vector words 110 and 111) above the computed one, a source
// of an unusable pixel size or an empty extent, a linear source whose
// pre-downscale leaves no width cap (3 vertical halvings, or 1 or 3 bytes per
// pixel outside code 6), or a multipass width no larger than the slice
// overlap. multipass and alignMask receive whether the blit needs vertical
// slices and the slice alignment mask. streamIndex, reserved (always 0 from
// the blit) and unused are not read.
uint32_t regsetLineBuf_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_ISPVECTOR_tag_TRB1* vector,
                            uint32_t streamIndex, uint32_t srcBpp, int* multipass,
                            uint32_t* alignMask, int diEnable, int reserved, int dnEnable,
                            int sharpEnable, int twoFrameMode, float unused);

// The reduced form without rotation, pre-downscale, deinterlacing or
// denoise: input and sharpening regions only.
uint32_t regsetSimpleLineBuf_TRB1(_Vpp_Global_regs_TRB1* image, int* multipass,
                                  uint32_t* alignMask);
