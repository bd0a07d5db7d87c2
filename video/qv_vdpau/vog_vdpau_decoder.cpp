// Decoder methods of the driver: creation by profile from the capability
// table, destruction, parameters and one picture.
#include "vog_chipdev.h"
#include "vog_decoder_caps.h"
#include "vog_log.h"
#include "vog_vdpau_decoder.h"
#include "vog_vdpau_drv.h"

// Picks the decoder class by codec family; the profiles of a family share one class, and the exact
// profile reaches it later through initialize_decoder. Null means either an unlisted profile or a
// failed allocation, as new does not throw here. The caller owns the object.
vog_vdpau_decoder* vog_make_decoder(uint32_t profile)
{
    switch (profile) {
    case VDP_DECODER_PROFILE_MPEG1:
    case VDP_DECODER_PROFILE_MPEG2_SIMPLE:
    case VDP_DECODER_PROFILE_MPEG2_MAIN:
        return new (std::nothrow) vog_vdpau_decoder_mpeg2();
    case VDP_DECODER_PROFILE_H264_BASELINE:
    case VDP_DECODER_PROFILE_H264_MAIN:
    case VDP_DECODER_PROFILE_H264_HIGH:
    case VDP_DECODER_PROFILE_H264_CONSTRAINED_BASELINE:
    case VDP_DECODER_PROFILE_H264_EXTENDED:
    case VDP_DECODER_PROFILE_H264_PROGRESSIVE_HIGH:
    case VDP_DECODER_PROFILE_H264_CONSTRAINED_HIGH:
        return new (std::nothrow) vog_vdpau_decoder_h264();
    case VDP_DECODER_PROFILE_VC1_SIMPLE:
    case VDP_DECODER_PROFILE_VC1_MAIN:
    case VDP_DECODER_PROFILE_VC1_ADVANCED:
        return new (std::nothrow) vog_vdpau_decoder_vc1();
    case VDP_DECODER_PROFILE_MPEG4_PART2_SP:
    case VDP_DECODER_PROFILE_MPEG4_PART2_ASP:
        return new (std::nothrow) vog_vdpau_decoder_mpeg4();
    case VDP_DECODER_PROFILE_HEVC_MAIN:
    case VDP_DECODER_PROFILE_HEVC_MAIN_10:
        return new (std::nothrow) vog_vdpau_decoder_hevc();
    default:
        return nullptr;
    }
}

int vog_vdpau_drv::create_decoder(VOG_VDPAU_CREATE_DESTROY_DECODER_ARG* arg)
{
    if (!arg) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    // Cleared before anything can fail, so every error below leaves the caller with a null
    // decoder.
    arg->decoder = nullptr;
    // The table the capability query answers from decides.
    const VOG_DECODER_CAP cap = vog_decoder_cap_of_device(block, arg->profile);
    vog_vdpau_decoder* d = cap.supported ? vog_make_decoder(arg->profile) : nullptr;
    // This path answers 1 where the other failures answer -1, so callers can tell a refused
    // profile apart. A failed allocation ends up here as well.
    if (!d) {
        VOG_LOG_ERROR("unsupported profile! %x\n", arg->profile);
        return 1;
    }
    // Sizes equal to the limit pass; zero or one above it fails. The decoder has not been
    // initialised yet, so deleting it is enough.
    if (arg->width == 0 || arg->height == 0 || arg->width > cap.max_width ||
        arg->height > cap.max_height) {
        VOG_LOG_ERROR("unsupported size %ux%u!", arg->width, arg->height);
        delete d;
        return -1;
    }
    VOG_VDPAU_DECODER_INIT_DECODER_ARG init{block, arg->width, arg->height, arg->max_references,
                                            arg->profile, arg->get_surface};
    if (d->initialize_decoder(&init) != 0) {
        VOG_LOG_ERROR("decoder_drv init decoder failed!");
        // Deinitialising also runs after a failed initialisation, so deinitialize_decoder has to
        // cope with a decoder that is only partly set up.
        d->deinitialize_decoder();
        delete d;
        return -1;
    }
    arg->decoder = d;
    decoder = d;
    return 0;
}

int vog_vdpau_drv::destroy_decoder(VOG_VDPAU_CREATE_DESTROY_DECODER_ARG* arg)
{
    // Having nothing to destroy counts as success. Since arg->decoder is cleared at the end, a
    // second call with the same arg does nothing.
    if (!arg || !arg->decoder)
        return 0;
    vog_vdpau_decoder* d = static_cast<vog_vdpau_decoder*>(arg->decoder);
    d->deinitialize_decoder();
    delete d;
    // The driver remembers only the decoder created last, so the member is cleared only if it is
    // the one going away.
    if (decoder == arg->decoder)
        decoder = nullptr;
    arg->decoder = nullptr;
    return 0;
}

int vog_vdpau_drv::get_decoder_parameters(void* dec, VdpDecoderProfile* profile, uint32_t* width,
                                          uint32_t* height)
{
    if (!dec || !profile || !width || !height) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    // The handle must be the pointer create_decoder stored, which was a vog_vdpau_decoder pointer;
    // the cast back from void* checks nothing.
    const vog_vdpau_decoder* d = static_cast<const vog_vdpau_decoder*>(dec);
    *profile = d->profile;
    *width = d->width;
    *height = d->height;
    return 0;
}

int vog_vdpau_drv::render_decoder(VOG_VDPAU_RENDER_DECODER_ARG* arg)
{
    if (!arg || !arg->decoder) {
        VOG_LOG_ERROR("invalid resource!");
        return -1;
    }
    // Only the array pointer is tested; the buffer count is passed on as it is.
    if (!arg->bitstream_buffers) {
        VOG_LOG_ERROR("no bitstream_buffers data!");
        return -1;
    }
    vog_vdpau_decoder* d = static_cast<vog_vdpau_decoder*>(arg->decoder);
    VOG_VDPAU_DECODER_RENDER_PICTURE_ARG picture{arg->target, arg->picture_info,
                                                 arg->bitstream_buffer_count, arg->bitstream_buffers};
    // A picture takes two steps: render_picture receives the picture information and bitstream,
    // then decode_execute runs for the same target. If the first fails, the second is not started.
    if (d->render_picture(&picture) != 0) {
        VOG_LOG_ERROR("render_picture failed!");
        return -1;
    }
    if (d->decode_execute(arg->target) != 0) {
        VOG_LOG_ERROR("decode_execute failed!");
        return -1;
    }
    return 0;
}
