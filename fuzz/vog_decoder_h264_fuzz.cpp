// The h264 VDPAU decoder on fuzzed picture information and bitstream
// buffers (decoder_fuzz.h).
#include "decoder_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return decodefuzz::Run<VdpPictureInfoH264>(VDP_DECODER_PROFILE_H264_HIGH, decodefuzz::Layout{10, 0, 4, false}, 64, data, size);
}
