// Driver methods that need the chip device's VPP blit, which this build does
// not have yet: the two output-surface renders and the mixer render. Each
// refuses cleanly with its log line and changes nothing.
#include "vog_log.h"
#include "vog_vdpau_drv.h"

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

