#include "vog_vpp.h"

#include <cstring>

#include "vog_chipdev.h"
#include "vog_display.h"
#include "vog_log.h"
#include "vog_vdpau_drv.h"

int VOG_VPP(VOG_OP_VPP_ARG* arg)
{
    if (!arg || !arg->chip_device) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    // An empty rectangle succeeds without drawing (and before any ratio is
    // formed from it).
    const int32_t* sr = arg->source_rect;
    const int32_t* dr = arg->destination_rect;
    const bool empty_source = sr[2] <= sr[0] || sr[3] <= sr[1];
    const bool empty_destination = dr[2] <= dr[0] || dr[3] <= dr[1];
    if (empty_source || (arg->operation != 1 && empty_destination))
        return 0;
    VOG_LOG_ERROR("the VPP blit is not available (operation %u)!", arg->operation);
    return -1;
}

static bool is_10bit(uint32_t format)
{
    return format == VOG_FMT_A2R10G10B10 || format == VOG_FMT_P010;
}

int VOG_CreateSurface(VOG_OP_SURFACE_ARG* arg)
{
    if (!arg || !arg->chip_device) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    if (is_10bit(arg->format) && !(vog_chipdev_hw_info(arg->chip_device) & VOG_HWINFO_10BIT)) {
        VOG_LOG_ERROR("Don't Support 10bit video");
        return -1;
    }
    uint32_t flags = D3DDDI_RF_VIDEO_FLAG, options = 0;
    if (arg->decode_target) {
        flags |= D3DDDI_RF_DECODE_RT_FLAG;
        options |= VOG_CREATE_OPTION_BIT5;
    }
    if (arg->decode_compressed_buffer)
        flags |= D3DDDI_RF_DECODE_BUFFER_FLAG;
    if (arg->overlay)
        flags |= D3DDDI_RF_OVERLAY_FLAG;
    void* resource = nullptr;
    if (vog_chipdev_create_resource(arg->chip_device, arg->format, arg->width, arg->height, flags,
                                    options, &resource) != 0) {
        VOG_LOG_ERROR("CreateResource create failed!");
        return -1;
    }
    arg->resource = resource;
    return 0;
}

int VOG_UpdateSurface(VOG_OP_SURFACE_ARG* arg)
{
    if (!arg || !arg->chip_device) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    VOG_LOG_DEBUG("update surface to f:%x-t:%d-u:%d-o:%d-w:%d-h:%d", arg->format,
                  int(arg->decode_target), int(arg->decode_compressed_buffer), int(arg->overlay),
                  int(arg->width), int(arg->height));
    void* old = arg->resource;
    uint32_t index = 0;
    if (old && vog_chipdev_surface_index(arg->chip_device, old, &index) < 0) {
        VOG_LOG_ERROR("GetResourceInfo failed!");
        return -1;
    }
    VOG_OP_SURFACE_ARG made = *arg;
    made.resource = nullptr;
    if (int r = VOG_CreateSurface(&made)) {
        VOG_LOG_ERROR("VOG_CreateSurface failed!");
        return r;
    }
    if (vog_chipdev_set_surface_index(arg->chip_device, made.resource, index) < 0) {
        VOG_LOG_ERROR("SetSurfaceIndex failed!");
        VOG_DestroySurface(&made);
        return -1;
    }
    if (old && arg->keep_content) {
        VOG_OP_VPP_ARG copy;
        memset(&copy, 0, sizeof copy);
        copy.chip_device = arg->chip_device;
        copy.video_process_device = arg->video_process_device;
        copy.source = old;
        copy.destination = made.resource;
        copy.source_rect[2] = copy.destination_rect[2] = int32_t(arg->width);
        copy.source_rect[3] = copy.destination_rect[3] = int32_t(arg->height);
        copy.source_format = copy.destination_format = arg->format;
        copy.operation = 2;
        if (int r = VOG_VPP(&copy)) {
            VOG_LOG_ERROR("VOG_VPP failed!");
            VOG_DestroySurface(&made);
            return r;
        }
    }
    if (old) {
        VOG_OP_SURFACE_ARG drop = *arg;
        VOG_DestroySurface(&drop);
    }
    arg->resource = made.resource;
    return 0;
}

int VOG_DestroySurface(VOG_OP_SURFACE_ARG* arg)
{
    if (!arg || !arg->resource)
        return 0;
    vog_chipdev_destroy_resource(arg->chip_device, arg->resource);
    arg->resource = nullptr;
    return 0;
}
