// The kernel service layer: card enumeration, the kernel device and the
// engine contexts.
#include "svc_device.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "cm_api.h"
#include "os_mem.h"
#include "qv_ioctl.h"
#include "svc_calls_internal.h"
#include "svc_escape.h"
#include "vog_format.h"

extern "C" {
// Takes a card from enumeration to working engine contexts through its device node, and back down
// again. svcCreateDevice opens the node and leaves the descriptor and kernel handles in a device
// record; the context and deinterlacer calls reach the kernel through that record, which the
// service points to. svcGetGPUNumber asks for the engine count, and svcCreateContext expects to
// find a count in the service's EngineCount. Contexts have to be destroyed before the device,
// because svcDestroyDevice closes the node and zeroes the handles they are released with.
uint32_t g_bRunVMI = 0;
}

namespace {

// The virtual-machine module; loaded only from the library's own folder.
const char kVmiModuleName[] = "vog_vmi.so";
// Both are set by svcInitialization, stay null when g_bRunVMI is 0, and are reset by
// svcDeInitialization.
void* s_vmiModule = nullptr;
void* s_vmiIoctl = nullptr;

// Smallest buffers a created context must have: the header and the words the
// flush appends, two allocation entries (entry 0 is reserved) and one patch
// entry.
const uint32_t kMinCommandWords = CM_RESERVED_WORDS + 4;
// With two entries svcCreateContext starts at one used and one free. A list of one would leave
// nothing free.
const uint32_t kMinAllocationEntries = 2;
const uint32_t kMinPatchEntries = 1;

__ServiceRec* svciService(void* hService)
{
    return (__ServiceRec*)hService;
}

// Cuts the count for the caller's loop without changing the record, whereas svcCreateContext
// writes the cut value back.
uint32_t svciEngineCount(const __ServiceRec* service)
{
    return service->EngineCount < SVC_MAX_ENGINES ? service->EngineCount : SVC_MAX_ENGINES;
}

// Absolute path of the module beside this library, or false.
bool svciVmiModulePath(char* path, size_t size)
{
    // dladdr maps the address of a function of this library to the file it was loaded from, so the
    // folder need not be configured. For /usr/lib/a.so the result is /usr/lib/vog_vmi.so.
    Dl_info info;
    if (!dladdr((void*)&svcInitialization, &info) || !info.dli_fname)
        return false;
    char library[PATH_MAX];
    // Symbolic links are resolved here, so the folder is that of the real file and not of a link
    // to it.
    if (!realpath(info.dli_fname, library))
        return false;
    char* slash = strrchr(library, '/');
    if (!slash)
        return false;
    *slash = '\0';
    int n = snprintf(path, size, "%s/%s", library, kVmiModuleName);
    // snprintf returns the length it wanted to write, so n >= size means the path was cut short
    // and must not be used.
    return n > 0 && (size_t)n < size && path[0] == '/';
}

void svciCloseNode(int fd)
{
    // A negative descriptor comes from a failed open. The callers treat 0 as a failure too, but it
    // is a real descriptor and gets closed.
    if (fd >= 0)
        close(fd);
}

// Takes the handle as an argument and not from an engine record, so svcCreateContext can also give
// back a context it has not stored yet. The outcome is not reported.
void svciDestroyKernelContext(const __SvcDeviceInfoRec* device, uint32_t hContext)
{
    svci::Escape e(SVC_ESC_DESTROY_CONTEXT);
    e.in.Context.hAdapter = device->hAdapter;
    e.in.Context.hDevice = device->hDevice;
    e.in.Context.hContext = hContext;
    e.SendOn(device->Fd);
}

// Forgets everything of an engine record that belongs to its kernel context.
void svciClearKernelContext(SVC_ENGINE_CONTEXT* context)
{
    // pTrackingList and pPatchTrackingIndex are left alone: they come from osAllocMem, and the
    // caller has to free them first. A null pCmdBufStart then marks the record as having no kernel
    // context.
    context->hContext = 0;
    context->pCmdBufStart = nullptr;
    context->pCmdBufCursor = nullptr;
    context->CmdBufSize = 0;
    context->CmdBufFree = 0;
    context->WordsAsked = 0;
    context->pAllocList = nullptr;
    context->AllocListEntries = 0;
    context->AllocListUsed = 0;
    context->AllocListFree = 0;
    context->pPatchList = nullptr;
    context->PatchListEntries = 0;
    context->PatchListUsed = 0;
    context->PatchListFree = 0;
    context->TrackingUsed = 0;
    context->pSyncObjList = nullptr;
    context->SyncObjEntries = 0;
    context->SyncObjUsed = 0;
    context->SyncObjFree = 0;
    context->pPatchBase = nullptr;
}

// Checks the sizes before anything is stored, since the free counts are derived from them. The
// sync-object list is optional: a null pointer passes with 0 entries, but not with 8.
bool svciContextAnswerUsable(const SVC_ESC_OUT_CREATE_CONTEXT& answer)
{
    return answer.pCommandBuffer != 0 && answer.CommandBufferSize / 4 >= kMinCommandWords &&
           answer.pAllocationList != 0 && answer.AllocationListEntries >= kMinAllocationEntries &&
           answer.pPatchList != 0 && answer.PatchListEntries >= kMinPatchEntries &&
           (answer.pSyncObjectList != 0 || answer.SyncObjectListEntries == 0);
}

}  // namespace

extern "C" {

uint32_t svcInitialization(void)
{
    if (!g_bRunVMI)
        return 1;
    dlerror();
    char path[PATH_MAX];
    if (!svciVmiModulePath(path, sizeof path)) {
        OS_PRINT(1, "svcInitialization: cannot locate %s @ %s L%d\n", kVmiModuleName, __func__,
                 __LINE__);
        return 0;
    }
    s_vmiModule = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!s_vmiModule) {
        OS_PRINT(1, "svcInitialization: %s not loaded @ %s L%d\n", path, __func__, __LINE__);
        return 0;
    }
    // If the symbol is missing the call fails with the module still loaded; svcDeInitialization
    // closes it.
    s_vmiIoctl = dlsym(s_vmiModule, "ioctl");
    return s_vmiIoctl ? 1 : 0;
}

uint32_t svcDeInitialization(void)
{
    if (s_vmiModule)
        dlclose(s_vmiModule);
    s_vmiModule = nullptr;
    s_vmiIoctl = nullptr;
    return 1;
}

uint32_t svcQuerySubDeviceIndexInfo(__SvcSubDeviceIndexRec* record)
{
    if (!record)
        return 0;
    // The -1 values are copied into the query below, so they are what the caller reads if the
    // query leaves these fields unchanged.
    record->SubDevice = -1;
    record->SubDevice2 = -1;
    qv_subdevice_index_t query;
    query.adapter = record->ServerIndex;
    query.screen = record->Screen;
    query.subDevice = record->SubDevice;
    query.subDevice2 = record->SubDevice2;
    qvQuerySubDeviceIndex(&query);
    record->SubDevice = query.subDevice;
    record->SubDevice2 = query.subDevice2;
    return 1;
}

uint32_t svcEnumSubDevice(uint32_t card, __SvcEnumSubDeviceInfoRec* answer)
{
    if (!answer || card >= QV_MAX_CARD)
        return 0;
    qv_enum_device_t node;
    int result = qvEnumDevice((int)card, &node);
    if (result == 1)
        return 0;
    // A node that is not ours still returns 1, so a caller that stops at 0 goes on to the next
    // card.
    if (result == 2) {
        answer->CardNumber = -1;
        answer->Result = -1;
        return 1;
    }
    answer->CardNumber = (int32_t)card;
    answer->Result = 0;
    memcpy(answer->BusId, node.busId, SVC_BUSID_CHARS);
    return 1;
}

uint32_t svcQueryAdapterSnoopOnly(uint32_t* answer)
{
    if (answer)
        *answer = 0;
    int fd = qvOpenMinor(0);
    // Descriptor 0 counts as a failed open here, as it does in svcCreateDevice.
    if (fd <= 0) {
        svciCloseNode(fd);
        return 0;
    }
    svci::Escape e(SVC_ESC_SNOOP_ONLY);
    const bool sent = e.SendOn(fd);
    if (sent && answer)
        *answer = e.out.Value8.Value8;
    close(fd);
    return sent ? 1 : 0;
}

uint32_t svcCreateDevice(__SvcCreateDeviceInfoRec* request)
{
    if (!request || !request->pDevice || !request->pCreateAnswer)
        return 0;
    // The request's bus id has a fixed length and may lack a terminator, so it is copied into a
    // buffer with room for one before qvOpen gets it as a string.
    char busId[SVC_BUSID_CHARS + 1];
    memcpy(busId, request->BusId, SVC_BUSID_CHARS);
    busId[SVC_BUSID_CHARS] = '\0';

    int fd = qvOpen(QV_DRIVER_NAME, busId);
    if (fd <= 0) {
        svciCloseNode(fd);
        return 0;
    }

    // The adapter has to be queried first, because the create request needs the hAdapter it
    // answers. The device handle kept in the record also comes from this query.
    svci::Escape query(SVC_ESC_QUERY_ADAPTER);
    if (!query.SendOn(fd) || query.Status() != 0) {
        OS_PRINT(1, "svcCreateDevice: query adapter failed, status 0x%x @ %s L%d\n",
                 query.Status(), __func__, __LINE__);
        close(fd);
        return 0;
    }
    uint32_t hAdapter = query.out.QueryAdapter.hAdapter;
    uint32_t hDevice = query.out.QueryAdapter.hDevice;

    svci::Escape create(SVC_ESC_CREATE_DEVICE);
    create.in.CreateDevice.hAdapter = hAdapter;
    // The kernel gets the address of the caller's buffer, which must hold at least 216 bytes.
    create.in.CreateDevice.pAnswer = (uint64_t)(uintptr_t)request->pCreateAnswer;
    create.in.CreateDevice.AnswerSize = SVC_CREATE_DEVICE_ANSWER_SIZE;
    if (!create.SendOn(fd) || create.Status() != 0) {
        OS_PRINT(1, "svcCreateDevice: create device failed, status 0x%x @ %s L%d\n",
                 create.Status(), __func__, __LINE__);
        close(fd);
        return 0;
    }

    // Nothing is written to the record until both escapes have succeeded. From here the record
    // owns the descriptor, and svcDestroyDevice closes it.
    __SvcDeviceInfoRec* device = request->pDevice;
    device->hAdapter = hAdapter;
    device->hDevice = hDevice;
    device->Reserved24 = 0;
    device->Reserved40[0] = 0;
    device->Reserved40[1] = 0;
    device->Reserved96 = 0;
    device->Reserved112 = 0;
    device->Fd = fd;
    device->CardNumber = request->CardNumber;
    memcpy(device->BusId, busId, sizeof device->BusId);
    // Copies bytes 196 to 199 of the 216-byte answer; memcpy avoids any demand on the buffer's
    // alignment.
    memcpy(&device->CreateAnswerValue,
           (const uint8_t*)request->pCreateAnswer + SVC_CREATE_DEVICE_ANSWER_VALUE_OFFSET, 4);
    device->Open = 1;
    device->DeviceType = request->DeviceType;
    return 1;
}

uint32_t svcDestroyDevice(__SvcDeviceInfoRec* device)
{
    if (!device)
        return 1;
    // Open tells whether the record owns a node; Fd cannot, since a cleared record holds 0 there.
    // The destroy escape needs the descriptor and so goes before the close. Clearing the record
    // makes a second call harmless.
    if (device->Open) {
        svci::Escape e(SVC_ESC_DESTROY_DEVICE);
        e.in.Device.hAdapter = device->hAdapter;
        e.in.Device.hDevice = device->hDevice;
        e.SendOn(device->Fd);
        svciCloseNode(device->Fd);
    }
    memset(device, 0, sizeof *device);
    return 1;
}

uint32_t svcGetGPUNumber(void* hService)
{
    SVC_PRIVATE_QUERY query;
    memset(&query, 0, sizeof query);
    query.Function = SVC_PRIVATE_FN_QUERY;
    query.SubFunction = SVC_PRIVATE_SUB_ENGINE_COUNT;
    TIV2ARG_ESCAPE escape;
    escape.hService = hService;
    escape.Engine = 0;
    escape.pPayload = &query;
    escape.PayloadSize = sizeof query;
    // A failed query and an answer of 0 both give 1, so the result lies between 1 and
    // SVC_MAX_ENGINES.
    if (TIV2Escape(&escape) != QV_OK || query.Answer32 == 0)
        return 1;
    if (query.Answer32 > SVC_MAX_ENGINES) {
        OS_PRINT(1, "svcGetGPUNumber: %u engines answered, using %u @ %s L%d\n", query.Answer32,
                 SVC_MAX_ENGINES, __func__, __LINE__);
        return SVC_MAX_ENGINES;
    }
    return query.Answer32;
}

uint32_t svcCreateContext(void* hService)
{
    __ServiceRec* service = svciService(hService);
    if (!service || !service->pDevice)
        return 0;
    __SvcDeviceInfoRec* device = service->pDevice;
    if (service->EngineCount > SVC_MAX_ENGINES) {
        OS_PRINT(1, "svcCreateContext: engine count %u cut to %u @ %s L%d\n",
                 service->EngineCount, SVC_MAX_ENGINES, __func__, __LINE__);
        service->EngineCount = SVC_MAX_ENGINES;
    }
    uint32_t count = service->EngineCount;
    if (count == 0) {
        OS_PRINT(1, "svcCreateContext: no engines @ %s L%d\n", __func__, __LINE__);
        return 0;
    }

    for (uint32_t i = 0; i < count; ++i) {
        svci::Escape e(SVC_ESC_CREATE_CONTEXT);
        e.in.CreateContext.hAdapter = device->hAdapter;
        e.in.CreateContext.hDevice = device->hDevice;
        e.in.CreateContext.EngineIndex = i;
        e.in.CreateContext.One = 1;
        e.SendOn(device->Fd);
        if (e.Status() != 0) {
            OS_PRINT(1, "svcCreateContext: engine %u refused, status 0x%x @ %s L%d\n", i,
                     e.Status(), __func__, __LINE__);
            return 0;
        }
        const SVC_ESC_OUT_CREATE_CONTEXT& answer = e.out.CreateContext;
        if (!svciContextAnswerUsable(answer)) {
            OS_PRINT(1, "svcCreateContext: engine %u answered unusable buffers @ %s L%d\n", i,
                     __func__, __LINE__);
            // This handle is not in any engine record yet, so svcDestroyContext could not find it
            // later.
            svciDestroyKernelContext(device, answer.hContext);
            return 0;
        }

        SVC_ENGINE_CONTEXT* context = &service->Engines[i];
        // The record is filled before the two allocations below, so that if one fails
        // svcDestroyContext still sees a non-null pCmdBufStart and releases the kernel context.
        context->hContext = answer.hContext;
        context->pCmdBufStart = (uint32_t*)(uintptr_t)answer.pCommandBuffer;
        context->pCmdBufCursor = context->pCmdBufStart;
        // The kernel gives bytes, the record counts 32-bit words: 4096 bytes become 1024 words,
        // and a remainder is dropped.
        context->CmdBufSize = answer.CommandBufferSize / 4;
        context->CmdBufFree = context->CmdBufSize;
        context->WordsAsked = 0;
        context->pAllocList = (SVC_ALLOCLIST_ENTRY*)(uintptr_t)answer.pAllocationList;
        context->AllocListEntries = answer.AllocationListEntries;
        // Entry 0 is reserved, so a list of 256 entries starts with 1 used and 255 free.
        // TrackingUsed starts at 1 to match.
        context->AllocListUsed = 1;
        context->AllocListFree = answer.AllocationListEntries - 1;
        context->pPatchList = (SVC_PATCHLIST_ENTRY*)(uintptr_t)answer.pPatchList;
        context->PatchListEntries = answer.PatchListEntries;
        context->PatchListUsed = 0;
        context->PatchListFree = answer.PatchListEntries;
        context->TrackingUsed = 1;
        context->pSyncObjList = (SVC_SYNCOBJ_ENTRY*)(uintptr_t)answer.pSyncObjectList;
        context->SyncObjEntries = answer.SyncObjectListEntries;
        context->SyncObjUsed = 0;
        context->SyncObjFree = answer.SyncObjectListEntries;

        void* tracking = nullptr;
        void* patchIndex = nullptr;
        // One tracking entry goes with each allocation entry, and one 32-bit index with each patch
        // entry. The cast widens the count first, so the product cannot overflow 32 bits.
        if (osAllocMem((uint64_t)answer.AllocationListEntries * sizeof(SVC_TRACKING_ENTRY),
                       TAG_DQ7I, &tracking) != OS_MEM_OK)
            return 0;
        context->pTrackingList = (SVC_TRACKING_ENTRY*)tracking;
        if (osAllocMem((uint64_t)answer.PatchListEntries * sizeof(uint32_t), TAG_DQ7I,
                       &patchIndex) != OS_MEM_OK)
            return 0;
        context->pPatchTrackingIndex = (uint32_t*)patchIndex;
    }

    // The remainder keeps the shift below 32, beyond which it is undefined: engine 2 gives mask 4,
    // and 33 would give mask 2.
    cmSetGPUSelection(service, 1u << (service->DefaultEngine % 32));
    service->Reserved1[0] = 0;
    service->Reserved1[1] = 0;
    return 1;
}

void svcDestroyContext(void* hService)
{
    __ServiceRec* service = svciService(hService);
    if (!service)
        return;
    uint32_t count = svciEngineCount(service);
    for (uint32_t i = 0; i < count; ++i) {
        SVC_ENGINE_CONTEXT* context = &service->Engines[i];
        // Engines that svcCreateContext never reached have no command buffer and send no escape.
        // Without a device the kernel call is skipped, but the two host lists are still freed.
        if (context->pCmdBufStart && service->pDevice)
            svciDestroyKernelContext(service->pDevice, context->hContext);
        osFreeMem(context->pPatchTrackingIndex);
        context->pPatchTrackingIndex = nullptr;
        osFreeMem(context->pTrackingList);
        context->pTrackingList = nullptr;
        svciClearKernelContext(context);
    }
}

QVRESULT svcBindServiceGPUContext(void* hService, uint32_t priority)
{
    __ServiceRec* service = svciService(hService);
    if (!service)
        return QV_E_INVALIDARG;
    uint32_t defaultMask = 1u << (service->DefaultEngine % 32);
    // This flag overrides the priority, so even 12545 selects the default engine.
    if (service->BindDefaultAlways)
        return cmSetGPUSelection(service, defaultMask);
    switch (priority) {
    case 12545:
        return cmSetGPUSelection(service, 1u << (service->DefaultEngine12545 % 32));
    case 0:
    case 12546:
    case 12547:
        return cmSetGPUSelection(service, defaultMask);
    // An unlisted priority keeps the current engine selection and still counts as success.
    default:
        return QV_OK;
    }
}

uint32_t svcCreateDiContext(void* hService, uint32_t* index, uint32_t* handle)
{
    __ServiceRec* service = svciService(hService);
    // Index 4 lies just past the valid range 0 to 3 and, with handle 0, marks failure. Both
    // outputs are written on each path, even for a null service.
    uint32_t gotIndex = 4, gotHandle = 0;
    uint32_t result = 0;
    if (service && service->pDevice) {
        qv_di_context_t record;
        memset(&record, 0, sizeof record);
        record.deviceHandle = service->pDevice->hDevice;
        record.deviceHandle2 = service->pDevice->hDevice;
        if (qvCreateDIContext(service->pDevice->Fd, &record) == 0 && record.contextHandle != 0) {
            if (record.contextIndex <= 3) {
                gotIndex = record.contextIndex;
                gotHandle = record.contextHandle;
                result = 1;
            } else {
                // An index the engine does not have: give the context back.
                OS_PRINT(1, "svcCreateDiContext: index %u refused @ %s L%d\n",
                         record.contextIndex, __func__, __LINE__);
                // The caller gets handle 0 in this case and could not release the context itself.
                qv_di_context_release_t release = {record.deviceHandle, record.contextHandle};
                qvDestroyDIContext(service->pDevice->Fd, &release);
            }
        }
    }
    if (index)
        *index = gotIndex;
    if (handle)
        *handle = gotHandle;
    return result;
}

void svcDestroyDiContext(void* hService, uint32_t handle)
{
    __ServiceRec* service = svciService(hService);
    // Handle 0 is what svcCreateDiContext hands out on failure, so its result can be passed here
    // unchecked.
    if (!service || !service->pDevice || handle == 0)
        return;
    qv_di_context_release_t release = {service->pDevice->hDevice, handle};
    qvDestroyDIContext(service->pDevice->Fd, &release);
}

}  // extern "C"
