#include "vog_vpp.h"

#include "vog_log.h"

int VOG_VPP(VOG_OP_VPP_ARG* arg)
{
    if (!arg || !arg->chip_device) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    VOG_LOG_ERROR("the VPP blit is not available (operation %u)!", arg->operation);
    return -1;
}

int VOG_CreateSurface(VOG_OP_SURFACE_ARG* arg)
{
    if (!arg || !arg->chip_device) {
        VOG_LOG_ERROR("invalid input!");
        return -1;
    }
    VOG_LOG_ERROR("CreateResource failed!");
    return -1;
}

int VOG_UpdateSurface(VOG_OP_SURFACE_ARG* arg)
{
    return VOG_CreateSurface(arg);
}

int VOG_DestroySurface(VOG_OP_SURFACE_ARG* arg)
{
    if (!arg || !arg->resource)
        return 0;
    VOG_LOG_ERROR("DestroyResource failed!");
    return -1;
}
