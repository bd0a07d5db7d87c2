// Slice widths and the load-compression correction of a TRB1 register image
// built from a test vector.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb1.h"
#include "OS/Linux/osdef.h"

// Writes the source and destination slice widths (the first slice's apart:
// it starts at the destination's left edge inside a memory line) and
// gb_first_slice 2. Without multipass one slice spans the window. A one-line
// source or no fitting slice unit leaves the slice fields unwritten.
// supportedWidth and alignMask come from regsetLineBuf_TRB1; dst1Format is
// the hardware format of destination 1. streamIndex is not read. Returns 0,
// the blit's driver-cut need, or QV_E_INVALIDARG for a destination format of
// no pixel size.
QVRESULT regsetMultiPass_TRB1(_Vpp_Global_regs_TRB1* image, uint32_t supportedWidth,
                              uint32_t streamIndex, int multipass, uint32_t alignMask,
                              uint32_t dstLeft, uint32_t dst1Format);

// The reduced slicing of regsetSimpleLineBuf_TRB1's blits: one slice width
// for both slices. dst1Format is not read. Returns 0.
QVRESULT regsetSimpleMultiPass_TRB1(_Vpp_Global_regs_TRB1* image, uint32_t supportedWidth,
                                    int multipass, uint32_t alignMask, uint32_t dst1Format);

// Clears gb_ldrd_compress where the engine cannot load a compressed linear
// source: a rotation of 1 over fewer than 64 columns, or odd rotation with
// slices and no driver cut when the window starts at certain eighths of a
// 256-byte line. Returns 0, or QV_E_INVALIDARG for a source of an unusable
// pixel size.
QVRESULT SetVPPLDRD_Patch_TRB1(_Vpp_Global_regs_TRB1* image, uint32_t driverCutNeed,
                               int multipass, uint32_t srcBpp);
