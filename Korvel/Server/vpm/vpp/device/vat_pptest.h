// The auto-test channel's post-process test blits, as pure steps: the
// rectangles of one described stream and the blit information and plain
// blit request built from it, for the production deinterlacer and VPP blit
// (the device's VPT_PPTestBlt_TRB2 / _TRB1 run them per stream).
#pragma once

#include <cstdint>

#include "Korvel/Server/rm_resource.h"
#include "Korvel/Server/tiv2_types.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_autotest_records.h"
#include "Korvel/Server/vpm/vpp/vpm9_blt_arg.h"
#include "Korvel/Server/vpm/vpp/vpp_blt_info.h"

struct VPP_ISPVECTOR_tag_TRB1;
struct VPP_ISPVECTOR_tag_TRB2;

// What the rectangles of stream i depend on.
struct VatPPRectInput {
    bool trb2;
    uint32_t vectorWord0, vectorWord1;   // destination clip window (x low, y high; exclusive)
    uint32_t dstWidth, dstHeight;        // the destinations' size
    Hw_Surf_Format dst0Format;
    Hw_Surf_Format srcFormat;
    uint32_t srcWidth, srcHeight;        // the stream's surface
    uint32_t rotation;                   // VectorCtl word 0
    bool bltMode;
    bool fieldSplit;                     // TRB2
};

// The source window and destination rectangle of the stream (right and
// bottom exclusive). False for empty rectangles, or a scale that is not a
// finite positive number. On TRB2 a field-split stream whose source rows are
// rounded up to 4 gets its ScaleY stored back; *warned is set when a window
// one row high was widened to two (the warning is printed).
bool vatPPTestRects(const VatPPRectInput& in, VPP_SUBSTREAM_INFO* stream, TIV2_RECT* src, TIV2_RECT* dst,
                    bool* warned);

// Both destinations exist and hold DstWidth x DstHeight pixels (a
// destination re-made alone by sub-command 1 may be smaller than the size
// the blits clip to); false after a ":VPP:e:" line.
bool vatDestinationsFit(const VPM9_VPP_SUBSTREAM_MAN_KRV& manager);

// The colour-space codes of a CSC mode: source 2 for {0, 2, 3}, 3 for {1, 4,
// 5}, 4 for {8, 9, 10}, else 1; destination 2 for {4, 6, 8}, 3 for {2, 7,
// 9}, 4 for {3, 5, 11}, else 1.
uint32_t vatPPSrcSpace(uint32_t cscMode);
uint32_t vatPPDstSpace(uint32_t cscMode);

// The per-stream values besides the rectangles.
struct VatPPStreamInput {
    const VPM9_VPP_SUBSTREAM_MAN_KRV* manager;
    uint32_t index;
    uint32_t testParam0;
    uint32_t vectorCtl0, vectorCtl1;
    bool firstFrame;      // the layer's PerLayer word is 0
    bool lastDiUsed;      // the layer's LastDiUsed
    TIV2_RECT src, dst;
};

// The blit information of stream i with its work record (both cleared
// first and linked). A missing vector reads as zero words.
void vatPPTestInfoTrb2(const VatPPStreamInput& in, const VPP_ISPVECTOR_tag_TRB2* vector, _VPP_BLT_INFO_TRB2* info,
                       VPP_INTERNAL* internal);
void vatPPTestInfoTrb1(const VatPPStreamInput& in, const VPP_ISPVECTOR_tag_TRB1* vector, _VPP_BLT_INFO_TRB1* info,
                       VPP_INTERNAL* internal);
// The plain blit request of a filled blit information (cleared first).
void vatPPTestRequestTrb2(const _VPP_BLT_INFO_TRB2* info, VPM9_BLT_ARG_KRV* request);
void vatPPTestRequestTrb1(const _VPP_BLT_INFO_TRB1* info, VPM9_BLT_ARG_KRV* request);
