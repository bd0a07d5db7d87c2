// The video service bootstrap.
#include "video_helper.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "os_mem.h"
#include "svc_device.h"
#include "vog_format.h"

extern "C" {
__VideoOSDeviceRec* __videoOSDevice[VIDEO_OS_DEVICE_SLOTS] = {nullptr, nullptr};
}

namespace {

__ServiceRec* vhService(void* hService)
{
    return (__ServiceRec*)hService;
}

uint32_t vhEngineCount(const __ServiceRec* service)
{
    return service->EngineCount < SVC_MAX_ENGINES ? service->EngineCount : SVC_MAX_ENGINES;
}

// Makes a kernel device for one enumerated "qv" card in its table slot.
bool vhCreateOSDevice(const __SvcEnumSubDeviceInfoRec& answer)
{
    __VideoOSDeviceRec** slot = &__videoOSDevice[answer.CardNumber];
    void* record = nullptr;
    if (osAllocMem(sizeof(__VideoOSDeviceRec), TAG_DQ7, &record) != OS_MEM_OK)
        return false;
    *slot = (__VideoOSDeviceRec*)record;
    void* device = nullptr;
    if (osAllocMem(sizeof(__SvcDeviceInfoRec), TAG_DQ7, &device) != OS_MEM_OK) {
        osFreeMem(*slot);
        *slot = nullptr;
        return false;
    }
    (*slot)->pDevice = (__SvcDeviceInfoRec*)device;

    __SvcCreateDeviceInfoRec request;
    memset(&request, 0, sizeof request);
    request.DeviceType = SVC_DEVICE_TYPE_VIDEO;
    request.CardNumber = (uint32_t)answer.CardNumber;
    memcpy(request.NodePath, answer.NodePath, SVC_NODE_PATH_CHARS);
    memcpy(request.BusId, answer.BusId, SVC_BUSID_CHARS);
    request.pDevice = (*slot)->pDevice;
    request.pCreateAnswer = (*slot)->CreateAnswer;
    return svcCreateDevice(&request) != 0;
}

}  // namespace

extern "C" {

uint32_t __videoDestroyOSDevice(__VideoOSDeviceRec** slot)
{
    if (!slot || !*slot)
        return 1;
    if ((*slot)->pDevice) {
        svcDestroyDevice((*slot)->pDevice);  // a device never created is only freed
        osFreeMem((*slot)->pDevice);
    }
    osFreeMem(*slot);
    *slot = nullptr;
    return 1;
}

uint32_t __videoHelperInitialization(void)
{
    svcInitialization();
    for (uint32_t card = 0; card < QV_MAX_CARD; ++card) {
        __SvcEnumSubDeviceInfoRec answer;
        memset(&answer, 0, sizeof answer);
        if (!svcEnumSubDevice(card, &answer))
            return 1;
        if (answer.CardNumber < 0)
            continue;
        if ((uint32_t)answer.CardNumber >= VIDEO_OS_DEVICE_SLOTS) {
            OS_PRINT(1, "VIDEO_SERVICE: card %d has no device slot @ %s L%d\n", answer.CardNumber,
                     __func__, __LINE__);
            continue;
        }
        if (__videoOSDevice[answer.CardNumber])
            continue;
        if (!vhCreateOSDevice(answer)) {
            for (uint32_t i = 0; i < VIDEO_OS_DEVICE_SLOTS; ++i)
                __videoDestroyOSDevice(&__videoOSDevice[i]);
            return 0;
        }
    }
    return 1;
}

uint32_t __videoHelperDeInitialization(void)
{
    for (uint32_t i = 0; i < VIDEO_OS_DEVICE_SLOTS; ++i)
        __videoDestroyOSDevice(&__videoOSDevice[i]);
    svcDeInitialization();
    return 1;
}

void __videoHelperDeInitService(void* hService)
{
    __ServiceRec* service = vhService(hService);
    if (!service)
        return;
    for (uint32_t i = 0; i < SVC_MAX_ENGINES; ++i) {
        SVC_PATCHSLOT_TABLE* table = &service->PatchSlotTables[i];
        osFreeMem(table->pSlots);
        table->pSlots = nullptr;
        table->SlotCount = 0;
    }
    svcDestroyContext(service);
    for (uint32_t i = 0; i < SVC_MAX_ENGINES; ++i) {
        osFreeMem(service->Engines[i].pTempCmdBuf);
        service->Engines[i].pTempCmdBuf = nullptr;
    }
    if (service->SharedWithGL && service->pOSDevice)
        osFreeMem(service->pOSDevice);
    service->SharedWithGL = 0;
    service->pOSDevice = nullptr;
    service->pDevice = nullptr;
}

uint32_t __videoHelperInitService(void* hService, VIDEO_SERVICE_INIT_ARG* pArg)
{
    __ServiceRec* service = vhService(hService);
    if (!service || !pArg)
        return 0;
    if (pArg->PrivateDataSize != sizeof(qv_display_info_t)) {
        osDebugPrint("VIDEO_SERVICE: pArgs->PrivateDataSize == sizeof(qv_display_info_t)"
                     " failed (%u)\n",
                pArg->PrivateDataSize);
        return 0;
    }

    __VideoOSDeviceRec* osDevice = nullptr;
    uint32_t shared = 0;
    if (pArg->pShareDevice) {
        VIDEO_SERVICE_SHARE_DEVICE* share = pArg->pShareDevice;
        if (!share->pDevice || !share->pCreateAnswer) {
            osDebugPrint("%s", "VIDEO_SERVICE:Share with OpenGL Device error!\n");
            return 0;
        }
        if (service->SharedWithGL && service->pOSDevice) {
            osFreeMem(service->pOSDevice);
            service->pOSDevice = nullptr;
        }
        void* record = nullptr;
        if (osAllocMem(sizeof(__VideoOSDeviceRec), TAG_DQ7, &record) != OS_MEM_OK)
            return 0;
        osDevice = (__VideoOSDeviceRec*)record;
        osDevice->pDevice = share->pDevice;
        memcpy(osDevice->CreateAnswer, share->pCreateAnswer, SVC_CREATE_DEVICE_ANSWER_SIZE);
        shared = 1;
    } else {
        if (!pArg->pPrivateData)
            return 0;
        const qv_display_info_t* info = (const qv_display_info_t*)pArg->pPrivateData;
        __SvcSubDeviceIndexRec query;
        memset(&query, 0, sizeof query);
        query.ServerIndex = info->serverIndex;
        query.Screen = info->screen;
        svcQuerySubDeviceIndexInfo(&query);
        if (query.SubDevice < 0 || (uint32_t)query.SubDevice >= VIDEO_OS_DEVICE_SLOTS ||
            !__videoOSDevice[query.SubDevice]) {
            OS_PRINT(1, "VIDEO_SERVICE: no kernel device for sub-device %d @ %s L%d\n",
                     query.SubDevice, __func__, __LINE__);
            return 0;
        }
        osDevice = __videoOSDevice[query.SubDevice];
    }

    service->pOSDevice = osDevice;
    service->pDevice = osDevice->pDevice;
    service->SharedWithGL = shared;
    service->EngineCount = svcGetGPUNumber(service);
    service->AllocCacheSlot = 0;
    service->CmdDump = 0;
    snprintf(service->CmdDumpFolder, sizeof service->CmdDumpFolder, "%s",
             VIDEO_CMD_DUMP_FOLDER_DEFAULT);

    uint32_t count = vhEngineCount(service);
    for (uint32_t i = 0; i < count; ++i)
        service->Engines[i].pPatchSlotTable = &service->PatchSlotTables[i];

    if (!svcCreateContext(service)) {
        OS_PRINT(1, "VIDEO_SERVICE: context creation failed @ %s L%d\n", __func__, __LINE__);
        __videoHelperDeInitService(service);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        SVC_ENGINE_CONTEXT* context = &service->Engines[i];
        context->DeferredAllocations.next = &context->DeferredAllocations;
        context->DeferredAllocations.prev = &context->DeferredAllocations;
        context->DeferredResources.next = &context->DeferredResources;
        context->DeferredResources.prev = &context->DeferredResources;
        if (osAllocMem(SVC_TEMP_CMDBUF_BYTES, TAG_DQ7, &context->pTempCmdBuf) != OS_MEM_OK) {
            OS_PRINT(1, "VIDEO_SERVICE: no temporary command space @ %s L%d\n", __func__,
                     __LINE__);
            __videoHelperDeInitService(service);
            return 0;
        }
    }
    service->pfnCloseCallback = xvideo_cmBroadCast_wrapper;
    return 1;
}

uint32_t xvideo_cmBroadCast_wrapper(void* hService, CMARG_BROADCAST* pArg,
                                    uint32_t /*passThrough*/)
{
    __ServiceRec* service = vhService(hService);
    if (!service || !service->pChipDevice) {
        OS_PRINT(1, "xvideo_cmBroadCast_wrapper: no chip device @ %s L%d\n", __func__, __LINE__);
        return 0;
    }
    return service->pChipDevice->cmBroadCast(pArg) == QV_OK ? 1 : 0;
}

int __videoGetHWCaps(void* hService, uint8_t* caps)
{
    __ServiceRec* service = vhService(hService);
    if (!service || !service->pDevice || !caps)
        return -EINVAL;
    return qvGetVideoCaps(service->pDevice->Fd, caps);
}

QVRESULT __videoSetMMIOOverlayPara(void* /*hService*/, int32_t /*a*/, int32_t /*b*/,
                                   int32_t /*c*/)
{
    return QV_E_INVALIDARG;
}

}  // extern "C"
