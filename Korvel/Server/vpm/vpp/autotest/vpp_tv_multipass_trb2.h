// Slice widths of a TRB2 register image built from a test vector.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb2.h"

// Writes the source and destination slice widths, the first slice's apart
// (it starts at the destination's left edge inside a memory line). Without
// multipass one slice spans the window. supportedWidth and alignMask come
// from regsetLineBuf_TRB2, manualDstSliceWidth is vector word 68 (0: none),
// dst1Format the hardware format of destination 1.
void regsetMultiPass_TRB2(_Vpp_Global_regs_TRB2* image, uint32_t supportedWidth,
                          uint32_t manualDstSliceWidth, int multipass, uint32_t alignMask,
                          uint32_t dstLeft, uint32_t dst1Format, int diEnable, int srEnable);
