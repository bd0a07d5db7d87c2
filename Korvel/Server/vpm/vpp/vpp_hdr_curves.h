// The HDR luma curves of the TRB2 engine: the field ids of the high and low
// curve entries (gb_hdr_yluthi_00 .. _1f, gb_hdr_ylutlow_00 .. _1f) and the
// curves for an HDR input, shared by the blits and the test harness.
#pragma once

// Internal linkage, as vpp_ccm_tables.h explains.

#include <cstdint>

#include "Korvel/Include/Chip/vpp_regs_trb2.h"

constexpr uint16_t kVppHdrYLutHi_HdrInput[32] = {
    0,   33,  97,  180, 259, 329, 392, 449, 500, 546, 588, 627, 663, 696,  727,  756,
    783, 808, 831, 853, 874, 892, 910, 927, 942, 957, 970, 983, 994, 1004, 1014, 1023};
constexpr uint16_t kVppHdrYLutLow_HdrInput[32] = {
    0,   107, 185, 246, 297, 341, 380, 414, 445, 474, 501, 526, 549, 572, 593, 614,
    634, 654, 675, 694, 715, 736, 757, 779, 802, 827, 853, 881, 911, 944, 981, 1023};
// The curve fields share their registers with reserved bits, so their ids
// are not consecutive.
constexpr int kVppHdrYLutHiId[32] = {
    TRB2_FID_gb_hdr_yluthi_00, TRB2_FID_gb_hdr_yluthi_01, TRB2_FID_gb_hdr_yluthi_02,
    TRB2_FID_gb_hdr_yluthi_03, TRB2_FID_gb_hdr_yluthi_04, TRB2_FID_gb_hdr_yluthi_05,
    TRB2_FID_gb_hdr_yluthi_06, TRB2_FID_gb_hdr_yluthi_07, TRB2_FID_gb_hdr_yluthi_08,
    TRB2_FID_gb_hdr_yluthi_09, TRB2_FID_gb_hdr_yluthi_0a, TRB2_FID_gb_hdr_yluthi_0b,
    TRB2_FID_gb_hdr_yluthi_0c, TRB2_FID_gb_hdr_yluthi_0d, TRB2_FID_gb_hdr_yluthi_0e,
    TRB2_FID_gb_hdr_yluthi_0f, TRB2_FID_gb_hdr_yluthi_10, TRB2_FID_gb_hdr_yluthi_11,
    TRB2_FID_gb_hdr_yluthi_12, TRB2_FID_gb_hdr_yluthi_13, TRB2_FID_gb_hdr_yluthi_14,
    TRB2_FID_gb_hdr_yluthi_15, TRB2_FID_gb_hdr_yluthi_16, TRB2_FID_gb_hdr_yluthi_17,
    TRB2_FID_gb_hdr_yluthi_18, TRB2_FID_gb_hdr_yluthi_19, TRB2_FID_gb_hdr_yluthi_1a,
    TRB2_FID_gb_hdr_yluthi_1b, TRB2_FID_gb_hdr_yluthi_1c, TRB2_FID_gb_hdr_yluthi_1d,
    TRB2_FID_gb_hdr_yluthi_1e, TRB2_FID_gb_hdr_yluthi_1f,
};
constexpr int kVppHdrYLutLowId[32] = {
    TRB2_FID_gb_hdr_ylutlow_00, TRB2_FID_gb_hdr_ylutlow_01, TRB2_FID_gb_hdr_ylutlow_02,
    TRB2_FID_gb_hdr_ylutlow_03, TRB2_FID_gb_hdr_ylutlow_04, TRB2_FID_gb_hdr_ylutlow_05,
    TRB2_FID_gb_hdr_ylutlow_06, TRB2_FID_gb_hdr_ylutlow_07, TRB2_FID_gb_hdr_ylutlow_08,
    TRB2_FID_gb_hdr_ylutlow_09, TRB2_FID_gb_hdr_ylutlow_0a, TRB2_FID_gb_hdr_ylutlow_0b,
    TRB2_FID_gb_hdr_ylutlow_0c, TRB2_FID_gb_hdr_ylutlow_0d, TRB2_FID_gb_hdr_ylutlow_0e,
    TRB2_FID_gb_hdr_ylutlow_0f, TRB2_FID_gb_hdr_ylutlow_10, TRB2_FID_gb_hdr_ylutlow_11,
    TRB2_FID_gb_hdr_ylutlow_12, TRB2_FID_gb_hdr_ylutlow_13, TRB2_FID_gb_hdr_ylutlow_14,
    TRB2_FID_gb_hdr_ylutlow_15, TRB2_FID_gb_hdr_ylutlow_16, TRB2_FID_gb_hdr_ylutlow_17,
    TRB2_FID_gb_hdr_ylutlow_18, TRB2_FID_gb_hdr_ylutlow_19, TRB2_FID_gb_hdr_ylutlow_1a,
    TRB2_FID_gb_hdr_ylutlow_1b, TRB2_FID_gb_hdr_ylutlow_1c, TRB2_FID_gb_hdr_ylutlow_1d,
    TRB2_FID_gb_hdr_ylutlow_1e, TRB2_FID_gb_hdr_ylutlow_1f,
};
