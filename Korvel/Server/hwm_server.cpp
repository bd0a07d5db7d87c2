// Creation and destruction of the GPU server, and the small initialisers that
// only creation calls.
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "app_profile.h"
#include "cm_api.h"
#include "cpum.h"
#include "hwm_core.h"
#include "hwm_regoptions.h"
#include "hwm_timestamp.h"
#include "mm_adapter.h"
#include "mm_api.h"
#include "os_appid.h"
#include "os_config.h"
#include "os_mem.h"
#include "rm_create.h"
#include "rm_resource.h"
#include "svc_device.h"
#include "tiv2_server.h"
#include "utl_arraylist.h"
#include "vog_format.h"

// The resource manager's release of a resource (the flag-buffer resource).
extern "C" QVRESULT rmDestroyResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);

namespace {

// Header size the identity record is asked for.
constexpr uint32_t kIdentityHeaderBytes = 48;
// For a process of exactly this image name, compared with case, InitPatchRecord keeps the identity
// record and does not read the application profile.
constexpr const wchar_t* kKeepIdentityProcess = L"BlankD2D.exe";

// Escape of the CTE-dump query (simulator only).
constexpr uint32_t kCteDumpQuery = 22;

// The constants and the three functions of one shader stage. InitShaderStageValueAndFuncTable_krv
// copies value with the size of the server's own array, so the two arrays must stay equally long.
struct StageRow {
    uint32_t value[HWM_STAGE_VALUES];
    PFN_STM_STAGE_OP_KRV init, regs, inst;
};

// A row's position is its stage index: row s goes to server->Stage[s]. By their functions the rows
// run Cs, Ds, Hs, Gs, Vs, Ps, and moving one would give a stage another stage's values and
// functions.
const StageRow kStageRows[HWM_STAGE_COUNT] = {
    {{51, 52, 54, 56, 55, 53, 36, 56, 57, 0, 13, 5, 7, 27, 35, 37, 38, 0xD8D01000},
     stmInitShaderCsState_krv, stmGenerateShaderCsRegs_krv, stmiGenerateShaderCsInstanceRegs_krv},
    {{18, 19, 21, 23, 22, 20, 82, 102, 103, 2, 21, 4, 6, 26, 34, 36, 37, 0xD9501000},
     stmInitShaderDsState_krv, stmGenerateShaderDsRegs_krv, stmiGenerateShaderDsInstanceRegs_krv},
    {{12, 13, 15, 17, 16, 14, 59, 79, 80, 1, 20, 4, 6, 26, 34, 36, 37, 0xD9401000},
     stmInitShaderHsState_krv, stmGenerateShaderHsRegs_krv, stmiGenerateShaderHsInstanceRegs_krv},
    {{24, 25, 27, 29, 28, 26, 59, 79, 80, 3, 14, 3, 5, 25, 33, 35, 36, 0xD8E01000},
     stmInitShaderGsState_krv, stmGenerateShaderGsRegs_krv, stmiGenerateShaderGsInstanceRegs_krv},
    {{6, 7, 9, 11, 10, 8, 36, 56, 57, 0, 13, 5, 7, 27, 35, 37, 38, 0xD8D01000},
     stmInitShaderVsState_krv, stmGenerateShaderVsRegs_krv, stmiGenerateShaderVsInstanceRegs_krv},
    {{36, 37, 39, 41, 40, 38, 145, 165, 166, 4, 18, 2, 4, 24, 32, 34, 35, 0xD9201000},
     stmInitShaderPsState_krv, stmGenerateShaderPsRegs_krv, stmiGenerateShaderPsInstanceRegs_krv},
};

// The struct around the array lets a constexpr function return the table by value, which a bare
// array does not allow.
struct BitCounts {
    uint8_t v[256];
};
// Counts the set bits of each byte value by shifting it down to 0. For 11 the loop sees 11, 5, 2
// and 1 and adds 1, 1, 0 and 1, so entry 11 is 3.
constexpr BitCounts MakeBitCounts()
{
    BitCounts t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t n = 0;
        for (uint32_t b = i; b; b >>= 1)
            n += b & 1u;
        t.v[i] = (uint8_t)n;
    }
    return t;
}
constexpr BitCounts kBitCounts = MakeBitCounts();

// The process's identity record (application id 0). Null when memory runs out.
APM_PATCH_HEADER* MakeIdentityRecord(bool* known)
{
    *known = false;
    uint32_t size = kIdentityHeaderBytes;
    void* mem = nullptr;
    // The call without a buffer only asks for the size; the second call fills the block. A failure
    // of either, or a size below the header, leads to the bare record at the end.
    if (osInitPatch(nullptr, nullptr, &size) == QV_OK && size >= kIdentityHeaderBytes) {
        if (osAllocMem(size, TAG_DQ7, &mem) != OS_MEM_OK)
            return nullptr;
        uint32_t filled = kIdentityHeaderBytes;
        if (osInitPatch(mem, nullptr, &filled) == QV_OK && filled <= size) {
            auto* rec = static_cast<APM_PATCH_HEADER*>(mem);
            rec->size = filled;
            *known = true;
            return rec;
        }
        osFreeMem(mem);
        mem = nullptr;
    }
    // The image path cannot be read: a zeroed record of the header size.
    if (osAllocMem(kIdentityHeaderBytes, TAG_DQ7, &mem) != OS_MEM_OK)
        return nullptr;
    // *known is still false on this path, which keeps InitPatchRecord from comparing an image name
    // that was not read.
    auto* rec = static_cast<APM_PATCH_HEADER*>(mem);
    rec->size = kIdentityHeaderBytes;
    return rec;
}

// The patch record of the loaded application profile, or null when there is
// no profile, it cannot be read, or it is malformed.
APM_PATCH_HEADER* LoadProfilePatch()
{
    void* file = nullptr;
    uint32_t fileSize = 0;
    // A set pfnCModelFlushEngine stands for a running simulator, which has its own file reader.
    // GetCTEDumpIsEnabled uses the same test.
    QVRESULT res = pfnCModelFlushEngine
                       ? osReadConfigFileCModel(APM_PROFILE_FILE_NAME, &file, &fileSize)
                       : osReadConfigFile(APM_PROFILE_FILE_NAME, &file, &fileSize);
    // A failed read may still have handed back a buffer, so it is freed here as well.
    if (res != QV_OK || !file) {
        if (file)
            osFreeMem(file);
        return nullptr;
    }
    APM_PATCH_HEADER* patch = nullptr;
    void* parsed = nullptr;
    uint32_t parsedSize = 0;
    // The profile passes through three forms: the file bytes are checked, unpacked into parsed,
    // and turned into the patch record. Each buffer is freed once the step that reads it is over,
    // so the caller receives one block to own.
    if (apmProcessFileData(file, fileSize) == QV_OK) {
        parsedSize = apmCalcDataSize(file);
        // The load is tried only after a successful allocation. If it fails, parsed goes back to
        // null, which is the sign the code below uses for having no profile.
        if (parsedSize != 0 && osAllocMem(parsedSize, TAG_DQ7, &parsed) == OS_MEM_OK &&
            apmLoadData(parsed, parsedSize, file) != QV_OK) {
            osFreeMem(parsed);
            parsed = nullptr;
        }
    } else {
        OS_PRINT(1, "InitServer_krv: the application profile is not valid\n");
    }
    osFreeMem(file);
    if (!parsed)
        return nullptr;
    const auto* data = static_cast<const APMI_PATCH_DATA*>(parsed);
    const uint32_t patchSize = apmCalcPatchSize(data, nullptr);
    void* mem = nullptr;
    // A size below the header is refused because the server later reads appId and imageName
    // straight from the record.
    if (patchSize >= sizeof(APM_PATCH_HEADER) && osAllocMem(patchSize, TAG_DQ7, &mem) == OS_MEM_OK) {
        if (apmLoadPatch(data, static_cast<APM_PATCH_HEADER*>(mem), nullptr) == QV_OK)
            patch = static_cast<APM_PATCH_HEADER*>(mem);
        else
            osFreeMem(mem);
    }
    osFreeMem(parsed);
    return patch;
}

// Sets the server's patch record. Without a profile (or without a matching
// entry) the server keeps the process's identity record, whose application
// id is 0. 0, or 0x80000002 when not even that record can be made.
QVRESULT InitPatchRecord(TIV2Server_krv* server)
{
    bool known = false;
    APM_PATCH_HEADER* identity = MakeIdentityRecord(&known);
    if (!identity) {
        OS_PRINT(1, "InitServer_krv: no memory for the patch record\n");
        return QV_E_OUTOFMEMORY;
    }
    // The name is compared only when known says osInitPatch filled the record, and the pointer is
    // tested because a filled record may have no name.
    if (known && identity->imageName && wcscmp(identity->imageName, kKeepIdentityProcess) == 0) {
        server->pPatch = identity;
        return QV_OK;
    }
    APM_PATCH_HEADER* patch = LoadProfilePatch();
    if (patch) {
        // Just one of the two records survives. The server owns it from here, and
        // DestroyServer_krv or UnwindServer frees it with osFreeMem.
        osFreeMem(identity);
        server->pPatch = patch;
    } else {
        server->pPatch = identity;
    }
    return QV_OK;
}

// Each list is tested and its pointer cleared, so this works when only one list was created and
// does no harm when called again.
void DestroyRangeLists(TIV2Server_krv* server)
{
    if (server->Ranges.pAcquireList) {
        utlArrayListDestroy(server->Ranges.pAcquireList);
        server->Ranges.pAcquireList = nullptr;
    }
    if (server->Ranges.pDeferredList) {
        utlArrayListDestroy(server->Ranges.pDeferredList);
        server->Ranges.pDeferredList = nullptr;
    }
}

// What creation built so far, for the unwinding of a failed creation.
enum BuiltStage : uint32_t {
    // The values must rise in building order, since UnwindServer compares with >= and takes a
    // stage to include those before it.
    kBuiltNothing = 0,
    kBuiltHwInfo,       // hwmCreate_krv succeeded
    kBuiltPatch,        // the patch record is set
    kBuiltPools,        // hwmInitialize_krv ran (also when it failed part-way)
    kBuiltMemory,       // mmInit_krv ran
};

// Zeroes the server except for the two DevicePreserved words, which outlast both the start of a
// creation and the unwinding of a failed one. The null tests in the tear-down code rely on these
// zeros.
void ClearServer(TIV2Server_krv* server)
{
    uint64_t preserved[2] = {server->DevicePreserved[0], server->DevicePreserved[1]};
    memset(server, 0, sizeof(*server));
    server->DevicePreserved[0] = preserved[0];
    server->DevicePreserved[1] = preserved[1];
}

// Releases what a failed creation built, in reverse order, and submits so
// that the memory manager's deferred frees are carried out.
void UnwindServer(TIV2Server_krv* server, BuiltStage built)
{
    DestroyRangeLists(server);
    if (built >= kBuiltMemory && server->hCmdManager)
        mmDestroy(server->hCmdManager);
    // Covers kBuiltPools too, which has no test of its own: hwmDestroy_krv is the release for the
    // hardware information and for a partly finished hwmInitialize_krv.
    if (built >= kBuiltHwInfo)
        hwmDestroy_krv(server);
    if (built >= kBuiltPatch && server->pPatch) {
        osFreeMem(server->pPatch);
        server->pPatch = nullptr;
    }
    // Must come before ClearServer, which wipes hCmdManager.
    if (server->hCmdManager)
        cmFlush(server->hCmdManager, 0);
    ClearServer(server);
}

}  // namespace

extern "C" {

uint32_t ServerId = 0;

// A null server or a missing record gives 0, the same answer as an application that was not
// recognised.
uint32_t hwmGetAppId_krv(const TIV2Server_krv* server)
{
    return (server && server->pPatch) ? server->pPatch->appId : 0;
}

// The creation record does not influence the size. InitServer_krv clears this many bytes at
// pServerMemory, so that block must be at least as large.
uint64_t CalcServerSize_krv(const TIV2_CREATESERVER_KRV* /*create*/)
{
    return sizeof(TIV2Server_krv);
}

void InitShaderStageValueAndFuncTable_krv(TIV2Server_krv* server)
{
    if (!server)
        return;
    memset(server->Stage, 0, sizeof(server->Stage));
    for (uint32_t s = 0; s < HWM_STAGE_COUNT; ++s) {
        memcpy(server->Stage[s].Value, kStageRows[s].value, sizeof(server->Stage[s].Value));
        server->Stage[s].pfnInitState = kStageRows[s].init;
        server->Stage[s].pfnGenerateRegs = kStageRows[s].regs;
        server->Stage[s].pfnGenerateInstanceRegs = kStageRows[s].inst;
    }
}

void InitBitCountTable(TIV2Server_krv* server)
{
    if (server)
        memcpy(server->BitCount, kBitCounts.v, sizeof(server->BitCount));
}

// The bit is OR-ed in, so the rest of the word keeps its value; during creation that is the zero
// left by ClearServer.
void InitRegImage_krv(TIV2Server_krv* server)
{
    if (server)
        server->RegImage[1] |= TIV2_REGIMAGE1_INIT;
}

void InitHardwareCommands_krv(TIV2Server_krv* server)
{
    if (server)
        hwmInitCmdTemplates_krv(&server->Cmd);
}

// Only a content of exactly 1 selects the flagged tag; other values give the default one.
void ContentFlagSet(TIV2Server_krv* server, CMD_CONTENT_KRV content)
{
    if (server)
        server->ContentTag = content == 1 ? TIV2_CONTENT_TAG_FLAGGED : TIV2_CONTENT_TAG_DEFAULT;
}

QVRESULT GetCTEDumpIsEnabled(TIV2Server_krv* server)
{
    if (!server)
        return QV_E_INVALIDARG;
    if (!pfnCModelFlushEngine) {
        server->CteDumpEnabled = 0;
        return QV_OK;
    }
    // The first word carries the query and the other nine start at 0. The answer is read from word
    // 4 of the same buffer, so it stays 0 if the escape writes nothing there.
    uint32_t payload[10] = {kCteDumpQuery};
    TIV2ARG_ESCAPE esc{};
    esc.hService = server->hCmdManager;
    esc.Engine = 0;
    esc.pPayload = payload;
    esc.PayloadSize = sizeof(payload);
    QVRESULT res = cmEscape(&esc);
    server->CteDumpEnabled = payload[4];
    return res;
}

// Builds the server in the caller's memory: hardware information, patch record, options, hardware
// manager, memory manager, range lists. The order matters because the options need the two steps
// before them. Each failure passes UnwindServer the last stage reached, so a new step that can
// fail needs the matching stage.
QVRESULT InitServer_krv(const TIV2_CREATESERVER_KRV* create)
{
    if (!create || !create->pServerMemory || !create->pPciConfig) {
        OS_PRINT(1, "InitServer_krv: no creation record, server memory or PCI image\n");
        return QV_E_INVALIDARG;
    }
    auto* server = static_cast<TIV2Server_krv*>(create->pServerMemory);
    ClearServer(server);

    server->ServerId = ServerId;
    // The number is used up even when creation fails later, so the ids of living servers can have
    // gaps.
    ServerId += 1;
    server->ClientType = create->ClientType;
    server->ClientVersion = create->ClientVersion;
    server->ClientSubVersion = create->ClientSubVersion;
    server->PlatformVersion = create->PlatformVersion;
    server->Reserved = create->Reserved;
    server->hCmdManager = create->hCmdManager;

    cpumInitialize();
    mmInitSlotID_krv();
    InitShaderStageValueAndFuncTable_krv(server);
    InitRegImage_krv(server);

    QVRESULT res = hwmCreate_krv(server, create->pPciConfig);
    // Tested before res is looked at, because a failed hwmCreate_krv can leave the pointer null.
    if (server->pHWInfo) {
        server->pHWInfo->PciWord = create->pPciConfig->Fields.Word68;
        uint32_t snoop = 0;
        // Only a return of 1 makes the answer valid; with any other the adapter counts as not
        // snoop-only.
        if (svcQueryAdapterSnoopOnly(&snoop) != 1)
            snoop = 0;
        server->pHWInfo->SnoopMode = snoop;
    }
    // With kBuiltNothing, hwmDestroy_krv is not called after a failed hwmCreate_krv; the commands
    // are still flushed and the server cleared.
    if (res < 0) {
        UnwindServer(server, kBuiltNothing);
        return res;
    }

    InitHardwareCommands_krv(server);

    res = InitPatchRecord(server);
    if (res < 0) {
        UnwindServer(server, kBuiltHwInfo);
        return res;
    }

    // Filled only now because AppId and the process name come from the patch record, and the
    // revision bit and subsystem ids from the hardware information.
    HWM_OPTION_CONTEXT_KRV options{};
    options.hCmdManager = server->hCmdManager;
    options.AppId = hwmGetAppId_krv(server);
    options.ClientType = server->ClientType;
    options.PlatformVersion = server->PlatformVersion;
    options.RevisionBit = server->pHWInfo->RevisionBit;
    options.PciSubsystemIds = hwmInfoPciU32(server->pHWInfo, 0x2C);
    options.pProcessName = server->pPatch->imageName;
    InitRegistryOptions_krv(&server->RegOptions, &options, 0);
    LoadUserAppSetting_krv(&server->RegOptions, &options, create->pUserSettings);

    res = hwmInitialize_krv(server);
    if (res < 0) {
        OS_PRINT(1, "InitServer_krv: hardware manager set-up failed (0x%x)\n", (unsigned)res);
        UnwindServer(server, kBuiltPools);
        return res;
    }

    mmInit_krv(server);

    // Without a command manager the query is skipped: CteDumpEnabled keeps its cleared 0 and res
    // the result of hwmInitialize_krv.
    if (server->hCmdManager) {
        res = GetCTEDumpIsEnabled(server);
        if (res < 0) {
            UnwindServer(server, kBuiltMemory);
            return res;
        }
    }

    InitBitCountTable(server);
    server->ClearControl = 0;

    server->Ranges.pAcquireList =
        utlArrayListCreate(sizeof(HWM_RANGE_REQUEST_KRV), HWM_RANGE_LIST_ROOM);
    server->Ranges.pDeferredList =
        utlArrayListCreate(sizeof(HWM_RANGE_REQUEST_KRV), HWM_RANGE_LIST_ROOM);
    // Both lists are requested before the test. If just one exists, UnwindServer frees it through
    // DestroyRangeLists.
    if (!server->Ranges.pAcquireList || !server->Ranges.pDeferredList) {
        OS_PRINT(1, "InitServer_krv: no memory for the range lists\n");
        UnwindServer(server, kBuiltMemory);
        return QV_E_OUTOFMEMORY;
    }

    ContentFlagSet(server, 0);
    // This is the last result that was not negative, so callers should test for < 0 as the code
    // above does.
    return res;
}

QVRESULT DestroyServer_krv(TIV2Server_krv* server)
{
    // Destroying a null server counts as success, unlike in InitServer_krv and
    // GetCTEDumpIsEnabled, which refuse null.
    if (!server)
        return QV_OK;
    // Each surface takes two steps: rmDestroyResource_krv releases the resource, osFreeMem the
    // record that described it. The loop runs over the addresses of the fields so that the
    // server's own pointers are cleared.
    for (RM_RESOURCE_KRV** surface : {&server->pPresentSurface, &server->pPresentStagingSurface}) {
        if (*surface) {
            rmDestroyResource_krv(server, *surface);
            osFreeMem(*surface);
            *surface = nullptr;
        }
    }
    // Time-stamp records queued but never dumped.
    hwmDestroyTimeStampList_krv(server);
    // A zero hAllocation means that nothing was allocated, so there is nothing to free.
    if (server->CsContext.hAllocation)
        mmFree_krv(server, &server->CsContext);
    if (server->hCmdManager)
        mmDestroy(server->hCmdManager);
    hwmDestroy_krv(server);
    if (server->pPatch) {
        osFreeMem(server->pPatch);
        server->pPatch = nullptr;
    }
    if (server->ExtraAllocation.hAllocation) {
        // A CPU address means the allocation is still mapped, so it is unlocked before it is
        // freed.
        if (server->ExtraAllocation.pCpuAddress) {
            mmUnlockAllocation_krv(server, &server->ExtraAllocation);
            server->ExtraAllocation.pCpuAddress = nullptr;
        }
        mmFree_krv(server, &server->ExtraAllocation);
    }
    if (server->pFlagBufferResource) {
        rmDestroyResource_krv(server, server->pFlagBufferResource);
        osFreeMem(server->pFlagBufferResource);
        server->pFlagBufferResource = nullptr;
    }
    // The server's own memory is neither freed nor cleared here; it belongs to whoever supplied
    // pServerMemory.
    DestroyRangeLists(server);
    return QV_OK;
}

}  // extern "C"
