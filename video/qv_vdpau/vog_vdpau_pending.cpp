// Driver methods whose chip-device operations this build does not have yet:
// surface resources (and so bit transfers and renders) and the VPP blits of
// the mixer. Each refuses cleanly with its log line; nothing is created, so
// nothing needs releasing.
#include "vog_log.h"
#include "vog_vdpau_drv.h"

int vog_vdpau_drv::create_surface(VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG* arg)
{
    if (!arg) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    VOG_LOG_ERROR("CreateResource failed!");
    return -1;
}

int vog_vdpau_drv::destroy_surface(VOG_VDPAU_CREATE_DESTROY_SURFACE_ARG* arg)
{
    if (!arg || !arg->surface) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    return -1;
}

int vog_vdpau_drv::put_bits_data(VOG_VDPAU_PUT_BITS_DATA_ARG* arg)
{
    if (!arg || !arg->surface) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    VOG_LOG_ERROR("unsupported operation!");
    return -1;
}

int vog_vdpau_drv::get_bits_data(VOG_VDPAU_GET_BITS_DATA_ARG* arg)
{
    if (!arg || !arg->source_rect) {
        VOG_LOG_ERROR("invalid source rect!");
    } else if (!arg->data || !arg->data[0] || !arg->pitches || !arg->pitches[0]) {
        VOG_LOG_ERROR("invalid destination data!");
    } else {
        VOG_LOG_ERROR("unsupported get_bits mode!");
    }
    VOG_LOG_ERROR("unsupported operation!");
    return -1;
}

int vog_vdpau_drv::put_surface_data(VOG_VDPAU_PUT_SURFACE_DATA_ARG* /*arg*/)
{
    VOG_LOG_ERROR("VOG_VPP failed!");
    return -1;
}

int vog_vdpau_drv::render_video_mixer(VOG_VDPAU_RENDER_VIDEO_MIXER_ARG* /*arg*/)
{
    VOG_LOG_ERROR("VOG_VPP failed!");
    return -1;
}

