#include "vog_chipdev.h"

#include <cstring>

#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_vpp_blt_arg.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_vprocess9.h"
#include "mm_api.h"

TIV2Device9_krv* vog_chipdev_device_of(void* block)
{
    // A block whose interface was never installed (creation stopped before
    // the chip device) starts with a null table pointer.
    void* table = nullptr;
    if (block)
        memcpy(&table, block, sizeof table);
    return table ? static_cast<TIV2Device9_krv*>(block) : nullptr;
}

namespace {

TIV2Device9_krv* device_of(void* block)
{
    return vog_chipdev_device_of(block);
}

}  // namespace

uint32_t vog_chipdev_private_size(void)
{
    return uint32_t(ChipDevice::CalcPrivateDataSize());
}

QVRESULT vog_chipdev_create(void* block, void* service, const void* create_answer,
                            uint32_t engine_count)
{
    if (!block || !service || !create_answer)
        return QV_E_INVALIDARG;
    VOG_CHIPDEV_CREATE_INFO info{nullptr, create_answer, service, engine_count, block};
    return ChipDevice::Create(&info);
}

void vog_chipdev_destroy(void* block)
{
    if (TIV2Device9_krv* d = device_of(block))
        d->DestroyDevice();
}

uint32_t vog_chipdev_chip_id(void* block)
{
    TIV2Device9_krv* d = device_of(block);
    return d ? d->GetChipID() : 0;
}

uint32_t vog_chipdev_hw_info(void* block)
{
    TIV2Device9_krv* d = device_of(block);
    return d ? d->GetHWInfo() : 0;
}

QVRESULT vog_chipdev_create_video_process_device(void* block, void** handle)
{
    if (!handle)
        return QV_E_INVALIDARG;
    *handle = nullptr;
    TIV2Device9_krv* d = device_of(block);
    if (!d)
        return QV_E_INVALIDARG;
    // Bob deinterlacing at 640x480, A8R8G8B8 samples and render targets.
    _D3DDDIARG_CREATEVIDEOPROCESSDEVICE create;
    memset(&create, 0, sizeof create);
    create.pVideoProcGuid = &DXVADDI_VideoProcBobDevice;
    create.VideoDesc.SampleWidth = 640;
    create.VideoDesc.SampleHeight = 480;
    create.VideoDesc.Format = 21;
    create.RenderTargetFormat = 21;
    QVRESULT r = d->CreateVideoProcessDevice(&create);
    if (r < 0)
        return r;
    *handle = create.hVideoProcess;
    return r;
}

void vog_chipdev_destroy_video_process_device(void* block, void* handle)
{
    if (TIV2Device9_krv* d = device_of(block))
        if (handle)
            d->DestroyVideoProcessDevice(handle);
}

QVRESULT vog_chipdev_present(void* block, void* resource, uint32_t* km_handle)
{
    if (km_handle)
        *km_handle = 0;
    TIV2Device9_krv* d = device_of(block);
    if (!d)
        return QV_E_INVALIDARG;
    D3DDRVARG_PRESENT p;
    memset(&p, 0, sizeof p);
    p.pResource = static_cast<D3D9DRV_RESOURCE*>(resource);
    QVRESULT r = d->Present(&p);
    if (r < 0)
        return r;
    if (km_handle && p.pAllocation)
        *km_handle = mmGetKMHandle(p.pAllocation);
    return r;
}

QVRESULT vog_chipdev_post_present(void* block, void* resource)
{
    TIV2Device9_krv* d = device_of(block);
    if (!d)
        return QV_E_INVALIDARG;
    VOG_POST_PRESENT_ARG p{static_cast<D3D9DRV_RESOURCE*>(resource), 0};
    return d->PostPresent(&p);
}

QVRESULT vog_chipdev_create_resource(void* block, uint32_t format, uint32_t width,
                                     uint32_t height, uint32_t flags, uint32_t options,
                                     void** resource)
{
    TIV2Device9_krv* d = device_of(block);
    if (!d || !resource)
        return QV_E_INVALIDARG;
    D3DDDI_SURFACEINFO surface;
    memset(&surface, 0, sizeof surface);
    surface.Width = width;
    surface.Height = height;
    surface.Depth = 1;
    D3DDDIARG_CREATERESOURCE create;
    memset(&create, 0, sizeof create);
    create.Format = format;
    create.Pool = D3DDDIPOOL_NONLOCALVIDMEM;
    create.pSurfList = &surface;
    create.SurfCount = 1;
    create.MipLevels = 1;
    create.Flags = flags;
    D3D9DRV_CREATERESOURCE arg{&create, options};
    QVRESULT r = d->CreateResource(&arg);
    if (r < 0)
        return r;
    *resource = create.hResource;
    return r;
}

QVRESULT vog_chipdev_destroy_resource(void* block, void* resource)
{
    TIV2Device9_krv* d = device_of(block);
    if (!d || !resource)
        return QV_E_INVALIDARG;
    return d->DestroyResource(static_cast<D3D9DRV_RESOURCE*>(resource));
}

QVRESULT vog_chipdev_lock(void* block, void* resource, uint32_t sub_resource, void** data,
                          uint32_t* pitch, bool read_only)
{
    TIV2Device9_krv* d = device_of(block);
    if (!d || !resource || !data || !pitch)
        return QV_E_INVALIDARG;
    D3DDDIARG_LOCK lock;
    memset(&lock, 0, sizeof lock);
    lock.hResource = static_cast<D3D9DRV_RESOURCE*>(resource);
    lock.SubResourceIndex = sub_resource;
    lock.Flags = read_only ? D3DDDI_LOCK_READONLY : 0u;
    QVRESULT r = d->Lock(&lock);
    if (r < 0)
        return r;
    *data = lock.pSurfData;
    *pitch = lock.Pitch;
    return r;
}

QVRESULT vog_chipdev_unlock(void* block, void* resource, uint32_t sub_resource)
{
    TIV2Device9_krv* d = device_of(block);
    if (!d || !resource)
        return QV_E_INVALIDARG;
    D3DDDIARG_UNLOCK unlock{static_cast<D3D9DRV_RESOURCE*>(resource), sub_resource, 0};
    return d->Unlock(&unlock);
}

namespace {

QVRESULT resource_info(void* block, void* resource, VOG_GET_RESOURCE_INFO* info)
{
    TIV2Device9_krv* d = device_of(block);
    if (!d || !resource)
        return QV_E_INVALIDARG;
    memset(info, 0, sizeof *info);
    info->pResource = static_cast<D3D9DRV_RESOURCE*>(resource);
    return d->GetResourceInfo(info);
}

}  // namespace

QVRESULT vog_chipdev_resource_info(void* block, void* resource, uint32_t* width, uint32_t* height,
                                   uint32_t* pitch)
{
    VOG_GET_RESOURCE_INFO info;
    QVRESULT r = resource_info(block, resource, &info);
    if (r < 0)
        return r;
    if (width)
        *width = info.Width;
    if (height)
        *height = info.Height;
    if (pitch)
        *pitch = info.Pitch;
    return r;
}

QVRESULT vog_chipdev_surface_index(void* block, void* resource, uint32_t* index)
{
    if (!index)
        return QV_E_INVALIDARG;
    VOG_GET_RESOURCE_INFO info;
    QVRESULT r = resource_info(block, resource, &info);
    if (r < 0)
        return r;
    *index = info.SurfaceIndex;
    return r;
}

QVRESULT vog_chipdev_set_surface_index(void* block, void* resource, uint32_t index)
{
    TIV2Device9_krv* d = device_of(block);
    if (!d || !resource)
        return QV_E_INVALIDARG;
    return d->SetSurfaceIndex(static_cast<D3D9DRV_RESOURCE*>(resource), 0, index);
}

QVRESULT vog_chipdev_vpp_blt(void* block, __VOG_VPP_BLT_ARG* arg)
{
    TIV2Device9_krv* d = device_of(block);
    if (!d || !arg)
        return QV_E_INVALIDARG;
    return d->Q7VPPBlt(arg);
}
