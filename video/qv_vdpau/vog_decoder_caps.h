// The decoder capability table by VdpDecoderProfile, and whether this build
// decodes at all.
#pragma once

#include <cstdint>

typedef struct _VOG_DECODER_CAP {
    bool supported;
    uint32_t max_level;
    uint32_t max_macroblocks;
    uint32_t max_width, max_height;
} VOG_DECODER_CAP;

// The table's row for a profile (all zero for a profile it does not name).
VOG_DECODER_CAP vog_decoder_cap(uint32_t profile);
// False until the codec devices exist: every profile then reports "not
// supported" and decoder creation is refused.
bool vog_decoding_available(void);
