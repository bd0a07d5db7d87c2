// Surfaces, formats, clip windows and base addresses of a TRB2 register image
// built from a test vector: the first register set of a stream.
#pragma once

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb2.h"
#include "Korvel/Server/mm_allocation.h"
#include "OS/Linux/osdef.h"
#include "vpp_autotest_records.h"
#include "vpp_test_vector.h"

struct TIV2Server_krv;

// Programs stream streamIndex of the substream manager: the destination
// rectangle (vector window, stream rectangle and destination size), the
// source window from the stream's origin and scale (clamped to the source
// surface, the destination shrunk with it), evenness of subsampled formats,
// surface bases, range maps, formats, pitches, rotation, fix colour and, with
// HDR on, the Y-sum upload into ysumAlloc. srcHeight is the height of the
// last source surface made. The windows go back into common; a ScaleY
// rounded for a field-split stream goes back into the stream record, and
// common->TwoFrameMode is cleared where the stream cannot use it.
// QV_E_INVALIDARG (after its message) for a missing stream or destination
// surface, a scale that is not finite and positive or whose products leave
// the 32-bit range, an empty source window or destination, a subsampled
// source narrower than 2, a linear rotated source of no pixel size, or a
// rotation the stream cannot take.
QVRESULT regsetSurface_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_ISPVECTOR_tag_TRB2* vector,
                            VPM9_VPP_SUBSTREAM_MAN_KRV* manager, _VPT_PPCOMMON* common,
                            uint32_t streamIndex, uint32_t srcHeight,
                            MM_ALLOCATION_KRV* ysumAlloc, TIV2Server_krv* server);
