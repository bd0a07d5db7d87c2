// The mpeg4 VDPAU decoder on fuzzed picture information and bitstream
// buffers (decoder_fuzz.h).
#include "decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return decodefuzz::Run<VdpPictureInfoMPEG4Part2>(VDP_DECODER_PROFILE_MPEG4_PART2_ASP, decodefuzz::Layout{38, 8, 4, true}, 300, data, size);
}
