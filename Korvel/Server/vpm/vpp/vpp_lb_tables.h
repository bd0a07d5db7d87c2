// Constant tables of the line-buffer split, shared by the VPP stages and the
// test-vector register sets of both generations.
#pragma once

#include <cstdint>

// Slice alignment, index (2 if tiled source) + odd rotation + 4 * source class.
extern const uint32_t g_VppLbSliceAlign[12];
// Base line counts, index class column + 4 * (tiled source + 2 * odd rotation).
// The -1 entries belong to a column no source class selects.
extern const int32_t g_VppLbBaseLinesTrb2[16];
extern const int32_t g_VppLbBaseLinesTrb1[16];
// TRB2 write-back cost, index 6 * dst tiled + 3 * BLT + dst bytes per pixel / 2.
extern const double g_VppLbWriteBackTrb2[12];
