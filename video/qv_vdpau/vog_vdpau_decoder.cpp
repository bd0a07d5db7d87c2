// Decoder methods of the driver. Decoding is not available in this build
// (vog_decoding_available): creation is refused, so no decoder object ever
// exists and the other methods have nothing to act on.
#include "vog_decoder_caps.h"
#include "vog_log.h"
#include "vog_vdpau_drv.h"

int vog_vdpau_drv::create_decoder(VOG_VDPAU_CREATE_DESTROY_DECODER_ARG* arg)
{
    if (!arg) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    if (!vog_decoding_available() || !vog_decoder_cap(arg->profile).supported) {
        VOG_LOG_ERROR("unsupported profile! %x\n", arg->profile);
        return 1;
    }
    return 1;
}

int vog_vdpau_drv::destroy_decoder(VOG_VDPAU_CREATE_DESTROY_DECODER_ARG* arg)
{
    if (arg && arg->decoder == decoder)
        decoder = nullptr;
    return 0;
}

int vog_vdpau_drv::get_decoder_parameters(void* dec, VdpDecoderProfile* /*profile*/,
                                          uint32_t* /*width*/, uint32_t* /*height*/)
{
    if (!dec) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    return -1;
}

int vog_vdpau_drv::render_decoder(VOG_VDPAU_RENDER_DECODER_ARG* arg)
{
    if (!arg || !arg->decoder || !arg->bitstream_buffers) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    VOG_LOG_ERROR("decoding is not available!");
    return -1;
}
