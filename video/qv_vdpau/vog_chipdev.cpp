#include "vog_chipdev.h"

#include <cstring>
#include <new>

#include "Korvel/Server/hwm_info.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"

namespace {

// The chip-device part of the block and the PCI image it was made for.
struct vog_chipdev_block {
    TIV2Device9_krv device;
    uint8_t pci[216];
};

vog_chipdev_block* as_block(void* block)
{
    return static_cast<vog_chipdev_block*>(block);
}

}  // namespace

uint32_t vog_chipdev_private_size(void)
{
    return sizeof(vog_chipdev_block);
}

QVRESULT vog_chipdev_create(void* block, void* service, const void* create_answer,
                            uint32_t /*engine_count*/)
{
    if (!block || !service || !create_answer)
        return QV_E_INVALIDARG;
    vog_chipdev_block* b = new (block) vog_chipdev_block{TIV2Device9_krv(service), {}};
    memcpy(b->pci, create_answer, sizeof b->pci);
    return QV_OK;
}

void vog_chipdev_destroy(void* block)
{
    if (block)
        as_block(block)->~vog_chipdev_block();
}

uint32_t vog_chipdev_chip_id(void* block)
{
    if (!block)
        return 0;
    return hwmMapDeviceID2ChipID_krv(as_block(block)->pci[2]);
}

uint32_t vog_chipdev_hw_info(void* block)
{
    switch (vog_chipdev_chip_id(block)) {
    case 22: return VOG_HWINFO_SHADOW;
    case 23: return 3;
    default: return 0;
    }
}

QVRESULT vog_chipdev_create_video_process_device(void* /*block*/, void** handle)
{
    if (handle)
        *handle = nullptr;
    return QV_E_RETRY;
}

void vog_chipdev_destroy_video_process_device(void* /*block*/, void* /*handle*/) {}
