// The decoder capability table by VdpDecoderProfile: the one table that the
// capability query answers from and decoder creation follows.
#pragma once

#include <cstdint>

typedef struct _VOG_DECODER_CAP {
    bool supported;
    uint32_t max_level;
    uint32_t max_macroblocks;
    uint32_t max_width, max_height;
} VOG_DECODER_CAP;

// The table's row for a profile (all zero for a profile it does not name).
// H.264 High 4:4:4 Predictive (26) has no decoder and is not named.
VOG_DECODER_CAP vog_decoder_cap(uint32_t profile);
// The row as the chip device of the block offers it: all zero without the
// codec engine's microcode image, and HEVC Main 10 only where the chip has
// 10-bit video (VOG_HWINFO_10BIT).
VOG_DECODER_CAP vog_decoder_cap_of_device(void* chip_block, uint32_t profile);
