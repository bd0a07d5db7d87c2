// The mpeg2 VDPAU decoder on fuzzed picture information and bitstream
// buffers (decoder_fuzz.h).
#include "decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return decodefuzz::Run<VdpPictureInfoMPEG1Or2>(VDP_DECODER_PROFILE_MPEG2_MAIN, decodefuzz::Layout{22, 8, 4, true}, 700, data, size);
}
