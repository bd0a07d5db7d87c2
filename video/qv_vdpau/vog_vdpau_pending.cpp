// Driver methods whose chip-device operations this build does not have yet:
// surface resources (and so bit transfers and renders), the VPP blits of the
// mixer and the presentation target. Each refuses cleanly with its log line;
// nothing is created, so nothing needs releasing.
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

int vog_vdpau_drv::create_pq_target(VOG_VDPAU_CREATE_DESTROY_PQ_TARGET_ARG* /*arg*/)
{
    if (target) {
        VOG_LOG_ERROR("only support one presentation queue target!");
        return -1;
    }
    VOG_LOG_ERROR("display initialize failed!");
    return -1;
}

int vog_vdpau_drv::destroy_pq_target(VOG_VDPAU_CREATE_DESTROY_PQ_TARGET_ARG* /*arg*/)
{
    return 0;
}

int vog_vdpau_drv::create_pq(VOG_VDPAU_CREATE_DESTROY_PQ_ARG* arg)
{
    if (!arg || !target || arg->display != target) {
        VOG_LOG_ERROR("only support one presentation!");
        return -1;
    }
    return -1;
}

int vog_vdpau_drv::destroy_pq(VOG_VDPAU_CREATE_DESTROY_PQ_ARG* arg)
{
    if (!arg || arg->display != target) {
        VOG_LOG_ERROR("invalid presentation!");
        return -1;
    }
    return -1;
}

int vog_vdpau_drv::display_pq(VOG_VDPAU_DISPLAY_PQ_ARG* /*arg*/)
{
    VOG_LOG_ERROR("present thread has stopped!");
    return -1;
}

int vog_vdpau_drv::pq_set_bkcolor(VOG_VDPAU_PQ_SET_GET_BKCOLOR_ARG* arg)
{
    if (!arg || !arg->color) {
        VOG_LOG_ERROR("invalid bk color!");
        return -1;
    }
    background_color = *arg->color;
    return 0;
}

int vog_vdpau_drv::pq_get_bkcolor(VOG_VDPAU_PQ_SET_GET_BKCOLOR_ARG* arg)
{
    if (!arg || !arg->color) {
        VOG_LOG_ERROR("invalid bk color!");
        return -1;
    }
    *arg->color = background_color;
    return 0;
}

int vog_vdpau_drv::query_presentation_surface_status(VOG_VDPAU_QUERY_WAIT_SURFACE_STATUS_ARG* arg)
{
    if (!arg || !arg->surface) {
        VOG_LOG_ERROR("invalid input");
        return -1;
    }
    pthread_mutex_lock(&queue_mutex);
    arg->status = arg->surface->status;
    arg->first_presentation_time = arg->surface->first_presentation_time;
    pthread_mutex_unlock(&queue_mutex);
    return 0;
}

int vog_vdpau_drv::queue_presentation_block_until_surface_idle(
    VOG_VDPAU_QUERY_WAIT_SURFACE_STATUS_ARG* arg)
{
    if (!arg || !arg->surface) {
        VOG_LOG_ERROR("invalid input");
        return -1;
    }
    return 0;
}

int vog_vdpau_drv::register_preemption_callback(VdpPreemptionCallback* callback, void* /*context*/)
{
    preemption_callback = callback;
    return 0;
}
