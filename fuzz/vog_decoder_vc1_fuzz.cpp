// The vc1 VDPAU decoder on fuzzed picture information and bitstream
// buffers (decoder_fuzz.h).
#include "decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return decodefuzz::Run<VdpPictureInfoVC1>(VDP_DECODER_PROFILE_VC1_ADVANCED, decodefuzz::Layout{22, 8, 4, true}, 1, data, size);
}
