#include "vog_chipdev.h"

#include <cstring>
#include <new>

#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"

namespace {

TIV2Device9_krv* as_device(void* block)
{
    return static_cast<TIV2Device9_krv*>(block);
}

}  // namespace

uint32_t vog_chipdev_private_size(void)
{
    return (uint32_t)ChipDevice::CalcPrivateDataSize();
}

QVRESULT vog_chipdev_create(void* block, void* service, const void* create_answer,
                            uint32_t engine_count)
{
    if (!block || !service || !create_answer)
        return QV_E_INVALIDARG;
    VOG_CHIPDEV_CREATE_INFO info = {nullptr, create_answer, service, engine_count, block};
    return ChipDevice::Create(&info);
}

// The calls below name the device's own operations, so that a block whose
// creation was refused before the device was placed in it (still zero) is
// safe as well.
void vog_chipdev_destroy(void* block)
{
    if (block)
        as_device(block)->TIV2Device9_krv::DestroyDevice();
}

uint32_t vog_chipdev_chip_id(void* block)
{
    return block ? as_device(block)->TIV2Device9_krv::GetChipID() : 0u;
}

uint32_t vog_chipdev_hw_info(void* block)
{
    if (!block || vog_chipdev_chip_id(block) == 0)
        return 0;
    return as_device(block)->TIV2Device9_krv::GetHWInfo();
}

QVRESULT vog_chipdev_create_video_process_device(void* /*block*/, void** handle)
{
    if (handle)
        *handle = nullptr;
    return QV_E_RETRY;
}

void vog_chipdev_destroy_video_process_device(void* /*block*/, void* /*handle*/) {}

QVRESULT vog_chipdev_present(void* /*block*/, void* /*resource*/, uint32_t* km_handle)
{
    if (km_handle)
        *km_handle = 0;
    return QV_E_RETRY;
}

QVRESULT vog_chipdev_post_present(void* /*block*/, void* /*resource*/)
{
    return QV_E_RETRY;
}
