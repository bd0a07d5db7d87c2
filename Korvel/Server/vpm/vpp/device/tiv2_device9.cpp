// The chip device: creation and destruction, the command-buffer broadcast,
// presentation and flushing, and the small and refusing slots.
#include "tiv2_device9.h"

#include <cstring>
#include <new>

#include "cm_space.h"
#include "hwm_notify.h"
#include "mm_adapter.h"
#include "mm_api.h"
#include "mm_slotbase.h"
#include "rm_blt.h"
#include "rm_create.h"
#include "rm_resolve.h"
#include "rm_view.h"
#include "stm_chipstate.h"
#include "tiv2_cmdspace.h"
#include "tiv2_cmreset.h"
#include "tiv2_server.h"
#include "vpp_log.h"

extern "C" {
// Builds the chip device and its server in one block, starts the hardware side, hands pictures
// over for presentation and takes everything down again. Control runs from ChipDevice::Create
// through Install to TIV2Device9_krv::Create, which brings up the server first because the
// hardware context, the initial chip state and the 3D blit all work through it. Later the
// broadcast puts a header into fresh command buffers, and Present queues the work a picture still
// needs before it flushes. The server pointer is set before the server is usable, so DestroyDevice
// and the close broadcast check hCmdManager to tell a live server from a bare address.
QVRESULT hwmDumpSignature_krv(TIV2Server_krv* server);
}

namespace {

// Room for the allocation and patch entries of the initial chip state.
constexpr uint32_t kChipStateEntries = 64;
constexpr uint32_t kPostPresentWords = 8;

// The lowest selected engine (0 when none).
uint32_t SelectedEngine(void* hService)
{
    // The selection is a bit mask with one bit per engine: 0x6 gives engine 1. An empty mask gives
    // 0 too, so the result alone does not tell "engine 0" from "none".
    const uint32_t mask = cmGetGPUSelection(hService);
    for (uint32_t i = 0; i < 32; ++i)
        if (mask & (1u << i)) return i;
    return 0;
}

// Whether the resource manager must resolve the sub-resource before it is
// read: a flag buffer and the sub-resource compressed or fast-cleared, or a
// multisampled resource whose sub-resource is not marked resolved.
bool NeedsResolve(const RM_RESOURCE_KRV* r, uint32_t sub)
{
    // Without a flag buffer the answer is false for multisampled resources as well; the status
    // tests below are reached only when there is one.
    if (!r->pFlagBuffer || !r->pSubResources || sub >= r->SubResourceCount) return false;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    // Only the first slice's status counts; a sub-resource without slice records is taken as 0,
    // which leaves the decision to the multisample test.
    const uint8_t slice = s.pSlices ? s.pSlices[0].Status : 0;
    if (slice & 3u) return true;
    // Bits 4 and 5 of the status hold the resolved mark: 0x10 gives 1 and needs nothing, 0x0F
    // gives 0 and asks for a resolve.
    return rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED) && ((s.Status >> 4) & 3u) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The block
// ---------------------------------------------------------------------------

uint64_t tiv2DevicePartSize()
{
    // Rounds up to a multiple of 16, so the server behind the device part is 16-byte aligned
    // whenever the block is: a size of 100 gives 115 & ~15 = 112, and 112 stays 112.
    return (sizeof(TIV2Device9_krv) + 15u) & ~(uint64_t)15u;
}

uint64_t ChipDevice::CalcPrivateDataSize()
{
    TIV2_CREATESERVER_KRV zero;
    std::memset(&zero, 0, sizeof zero);
    // The sum mirrors the layout that Install and TIV2Device9_krv::Create assume, device part
    // first and server directly behind it, so all three must take the offset from
    // tiv2DevicePartSize().
    return tiv2DevicePartSize() + CalcServerSize_krv(&zero);
}

TIV2Device9_krv* ChipDevice::Install(void* memory, void* hService, uint32_t engineCount)
{
    if (!memory) return nullptr;
    // Zeroing has to come before the placement new, which installs the virtual table pointer;
    // clearing afterwards would wipe it. The server's part of the block is not touched here.
    std::memset(memory, 0, tiv2DevicePartSize());
    TIV2Device9_krv* device = new (memory) TIV2Device9_krv;
    device->m_hService = hService;
    device->m_EngineCount = engineCount;
    // Only an address at this point: InitServer_krv builds the server there later.
    device->m_pServer =
        reinterpret_cast<TIV2Server_krv*>(static_cast<uint8_t*>(memory) + tiv2DevicePartSize());
    return device;
}

QVRESULT ChipDevice::Create(VOG_CHIPDEV_CREATE_INFO* info)
{
    if (!info || !info->pMemory || !info->hService) {
        PrintLog("ChipDevice::Create: no create information, block or service record\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    TIV2Device9_krv* device = Install(info->pMemory, info->hService, info->EngineCount);
    D3D9DRVARG_CREATECHIPDEVICE arg;
    std::memset(&arg, 0, sizeof arg);
    arg.ClientType = TIV2_CLIENT_TYPE_VIDEO;
    arg.Version = 9;
    arg.Version2 = 10;
    arg.hService = info->hService;
    arg.pAdapterInfo = info->pCreateAnswer;
    arg.pDeviceMemory = info->pMemory;
    arg.EngineCount = info->EngineCount;
    return device->Create(&arg);
}

// ---------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------

QVRESULT TIV2Device9_krv::Create(const D3D9DRVARG_CREATECHIPDEVICE* pArg)
{
    // The error codes have the top bit set, so the cast makes them negative and the "result < 0"
    // tests of the callers catch them.
    if (!pArg) return (QVRESULT)TIV2_E_INVALIDARG;
    m_hService = pArg->hService;
    m_EngineCount = pArg->EngineCount;
    m_pServer = reinterpret_cast<TIV2Server_krv*>(reinterpret_cast<uint8_t*>(this) +
                                                  tiv2DevicePartSize());

    TIV2_CREATESERVER_KRV create;
    std::memset(&create, 0, sizeof create);
    create.ClientType = pArg->ClientType;
    create.ClientSubVersion = pArg->Version;
    create.hCmdManager = m_hService;
    create.pPciConfig = static_cast<const HWM_PCI_CONFIG_SPACE*>(pArg->pAdapterInfo);
    create.pUserSettings = nullptr;
    // The server is built in place, in the memory behind this device, and not in an allocation of
    // its own.
    create.pServerMemory = m_pServer;
    QVRESULT result = InitServer_krv(&create);
    if (result < 0) return result;

    result = InitHardwareContext();
    if (result < 0) {
        PrintLog("TIV2Device9: InitHardwareContext failed!\r\n");
        return result;
    }

    // The initial chip state waits in engine 0's buffer for the first submission.
    uint32_t* start =
        tiv2GetSpace(m_pServer, stmCalcInitHardwareCmdSize_krv(m_pServer), kChipStateEntries,
                     kChipStateEntries);
    // Missing command space is only logged; creation goes on and its result is not changed by it.
    if (start) {
        uint32_t* cursor = start;
        stmInitChipState_krv(m_pServer, &cursor);
        // The cursor has moved past the last word written, so start and cursor together bound the
        // words that are kept.
        tiv2ReleaseSpace(m_pServer, start, cursor);
    } else {
        PrintLog("TIV2Device9: no command space for the initial chip state\r\n");
    }

    result = rmInit3DBlt_krv(m_pServer);
    if (result < 0) {
        PrintLog("TIV2Device9: InitHardwareContext failed!\r\n");
        return result;
    }
    m_pServer->RegOptions.VOGDW_Enable_MemRange_Check = 1;
    return result;
}

QVRESULT TIV2Device9_krv::InitHardwareContext()
{
    MMARG_ALLOC_KRV alloc;
    std::memset(&alloc, 0, sizeof alloc);
    alloc.Size = TIV2_HWCONTEXT_BYTES;
    alloc.AllocationUsage = MM_DRIVERID_HW_CONTEXT;
    alloc.pTarget = &m_HWContext;
    // The allocation comes before the engine resets because the open broadcast adds its patch
    // entry for the context only once hAllocation is set.
    const QVRESULT result = mmAlloc_krv(m_pServer, &alloc);
    if (result < 0) return result;
    // Each engine is selected alone while it is reset: with two engines the masks are 1 and then
    // 2.
    for (uint32_t i = 0; i < m_EngineCount; ++i) {
        cmSetGPUSelection(m_hService, 1u << i);
        cmResetExt(m_hService, i);
    }
    // Back to engine 0, since Create next writes the initial chip state into the buffer of the
    // selected engine.
    cmSetGPUSelection(m_hService, 1u);
    return result;
}

QVRESULT TIV2Device9_krv::Destroy()
{
    // Queued commands go out while the server still exists. The hardware context and the codec
    // image are not released here but in DestroyDevice.
    Flush();
    DestroyServer_krv(m_pServer);
    return QV_OK;
}

QVRESULT TIV2Device9_krv::DestroyDevice()
{
    TIV2Server_krv* server = m_pServer;
    if (server && server->hCmdManager) {
        if (server->RegOptions.VOGDW_BridgeTimeStamp) DumpBridgeTimeStampList(server);
        // Mode 2 issues a signature and then dumps; any other nonzero mode only dumps.
        if (server->RegOptions.VOGDW_SignatureMode == 2) hwmIssue3dSignature_krv(server, nullptr);
        if (server->RegOptions.VOGDW_SignatureMode) hwmDumpSignature_krv(server);
    }
    // Flushed before the context is freed, because the header of an engine 0 buffer refers to that
    // allocation.
    if (m_hService) cmFlush(m_hService, 0);
    if (m_HWContext.hAllocation) {
        // The kernel driver frees the hardware context itself.
        reinterpret_cast<__SvcAllocation*>(m_HWContext.hAllocation)->hKernel = 0;
        if (server && server->hCmdManager) mmFree_krv(server, &m_HWContext);
        // Clearing the record makes hAllocation null, so neither a later open broadcast nor
        // GetHWContextAllocation can pick up the freed allocation.
        std::memset(&m_HWContext, 0, sizeof m_HWContext);
    }
    // A server that never finished creation unwound itself (its service
    // record is null then).
    if (server && server->hCmdManager) DestroyServer_krv(server);
    ReleaseCodecImage();
    return QV_OK;
}

// ---------------------------------------------------------------------------
// Broadcast, flush and presentation
// ---------------------------------------------------------------------------

QVRESULT TIV2Device9_krv::cmBroadCast(CMARG_BROADCAST* pArg)
{
    if (!pArg) return QV_OK;
    switch (pArg->Operation) {
    case CM_BROADCAST_OPEN: {
        // On entry Words is the room in the buffer, on return the number of words written here.
        // With 1024 words of room, RoomFigure ends at 1020 and Words at 4; with 3, no header is
        // written, RoomFigure stays 3 and Words becomes 0.
        if (m_pServer) m_pServer->RoomFigure = pArg->Words;
        if (!pArg->pPosition || pArg->Words < TIV2_CMDBUF_HEADER_WORDS) {
            pArg->Words = 0;
            break;
        }
        uint32_t* p = pArg->pPosition;
        // Only buffers of engine 0 carry the context's address; for other engines word 0 stays 0
        // without a patch entry.
        if (SelectedEngine(m_hService) == 0 && m_HWContext.hAllocation) {
            CMARG_ADDALLOCATION patch;
            std::memset(&patch, 0, sizeof patch);
            patch.pAllocation = reinterpret_cast<__SvcAllocation*>(m_HWContext.hAllocation);
            patch.Flags = CM_ADDALLOCATION_FLAG_WRITE;
            patch.SlotId = SlotBase[MM_DRIVERID_HW_CONTEXT];
            patch.TypeWord = MM_DRIVERID_HW_CONTEXT;
            patch.Offset = CM_ALLOCATION_NO_OFFSET;
            patch.pPatchLocation = &p[0];
            cmAddAllocation(m_hService, &patch);
        }
        p[0] = 0;  // the hardware context's address, patched by the kernel
        p[1] = 0;
        p[2] = TIV2_CMDBUF_HEADER_TAG;
        p[3] = 0;  // length, written at submission
        pArg->Words = TIV2_CMDBUF_HEADER_WORDS;
        if (m_pServer) m_pServer->RoomFigure -= TIV2_CMDBUF_HEADER_WORDS;
        break;
    }
    case CM_BROADCAST_CLOSE:
        pArg->Words = 0;
        // A buffer can close while the server is not yet, or no longer, in working order; the
        // notification is skipped then.
        if (m_pServer && m_pServer->hCmdManager) hwmNotify_krv(m_pServer, HWM_NOTIFY_SUBMITTED);
        break;
    case CM_BROADCAST_SLOT_COUNT:
        pArg->Words = SlotBase[MM_DRIVERID_LAST];
        break;
    default:
        break;
    }
    return QV_OK;
}

QVRESULT TIV2Device9_krv::Flush()
{
    return cmFlush(m_hService, 0);
}

QVRESULT TIV2Device9_krv::Present(D3DDRVARG_PRESENT* pArg)
{
    if (!pArg) {
        PrintLog("TIV2Device9_krv::Present: no argument\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    // Without a resource, pAllocation is passed on just as the caller left it; the same holds for
    // pSecondAllocation below.
    if (pArg->pResource) {
        RM_RESOURCE_KRV* r = &pArg->pResource->Resource;
        MM_ALLOCATION_KRV* a = rmSubResAllocation(r, pArg->SubResource);
        if (!a) {
            PrintLog("TIV2Device9_krv::Present: sub-resource %u has no allocation\n",
                     pArg->SubResource);
            return (QVRESULT)TIV2_E_INVALIDARG;
        }
        pArg->pAllocation = reinterpret_cast<__SvcAllocation*>(a->hAllocation);
        if (NeedsResolve(r, pArg->SubResource))
            rmResolveSubresource_krv(m_pServer, r, pArg->SubResource, 0, nullptr);
        // A picture in system memory is presented through a shadow resource made from this one
        // sub-resource, whose first allocation replaces the one stored above.
        if (r->Pool == RM_POOL_SYSTEM) {
            RMARG_CREATERESOURCE_KRV shadow;
            std::memset(&shadow, 0, sizeof shadow);
            shadow.pMaster = r;
            shadow.SubResource = pArg->SubResource;
            shadow.TilingRequest = 1;
            const QVRESULT result = rmGetShadowResource_krv(m_pServer, &shadow, 1, nullptr);
            if (result < 0 || !shadow.pResource || !shadow.pResource->pAllocations) {
                PrintLog("TIV2Device9_krv::Present: ShadowResource created failed\n");
                // A shadow call that succeeds but yields no allocation must still end as a
                // failure, hence the substitute code.
                return result < 0 ? result : (QVRESULT)TIV2_E_REFUSED;
            }
            pArg->pAllocation =
                reinterpret_cast<__SvcAllocation*>(shadow.pResource->pAllocations[0].hAllocation);
        }
    }
    if (pArg->pSecondResource) {
        MM_ALLOCATION_KRV* a = rmSubResAllocation(&pArg->pSecondResource->Resource, 0);
        pArg->pSecondAllocation = a ? reinterpret_cast<__SvcAllocation*>(a->hAllocation) : nullptr;
    }
    // The flush follows the resolve and the shadow step, so that commands they queued are
    // submitted ahead of the present. Its result is returned, but a failed flush does not hold
    // back cmPresent.
    const QVRESULT flushed = Flush();
    CMARG_PRESENT present = {pArg->pAllocation, pArg->pSecondAllocation};
    cmPresent(m_hService, &present);
    return flushed;
}

QVRESULT TIV2Device9_krv::PostPresent(VOG_POST_PRESENT_ARG* /*pArg*/)
{
    uint32_t* start = tiv2GetSpace(m_pServer, kPostPresentWords);
    if (!start) return (QVRESULT)TIV2_E_REFUSED;
    // Start is passed as the end as well, so the reserved words are given back unwritten; the
    // request only makes sure that there is room before the flush.
    tiv2ReleaseSpace(m_pServer, start, start);
    return cmFlush(m_hService, 0);
}

// ---------------------------------------------------------------------------
// Small and refusing slots
// ---------------------------------------------------------------------------

uint32_t TIV2Device9_krv::GetChipID()
{
    // 0 stands for "no server or no hardware information yet"; GetHWInfo then takes its default
    // branch and also returns 0.
    return (m_pServer && m_pServer->pHWInfo) ? m_pServer->pHWInfo->ChipId : 0u;
}

uint32_t TIV2Device9_krv::GetHWInfo()
{
    const uint32_t chip = GetChipID();
    switch (chip) {
    case HWM_CHIP_ID_TRB001: return 4;
    case HWM_CHIP_ID_TRB001B: return 3;
    default:
        PrintLog("Unknow ChipID: %d \n", chip);
        return 0;
    }
}

QVRESULT TIV2Device9_krv::SetDisplayMode(D3DDRVARG_SETDISPLAYMODE* /*pArg*/)
{
    PrintLog("unsupport SetDisplayMode() On krv\n");
    return (QVRESULT)TIV2_E_REFUSED;
}

QVRESULT TIV2Device9_krv::Blt(const _D3DDDIARG_BLT* /*pArg*/)
{
    PrintLog("On krv, use TIV2Device9_krv::Q7VPPBlt() instead of TIV2Device9_krv::Blt()\n");
    return (QVRESULT)TIV2_E_REFUSED;
}

QVRESULT TIV2Device9_krv::ColorFill(const _D3DDDIARG_COLORFILL* /*pArg*/)
{
    PrintLog("On krv, use TIV2Device9_krv::Q7VPPBlt() instead of TIV2Device9_krv::ColorFill()\n");
    return (QVRESULT)TIV2_E_REFUSED;
}

QVRESULT TIV2Device9_krv::AlphaBlt(__VOG_VIDEO_BLT_ARG* /*pArg*/)
{
    PrintLog("On krv, use TIV2Device9_krv::Q7VPPBlt() instead of TIV2Device9_krv::AlphaBlt()\n");
    return (QVRESULT)TIV2_E_REFUSED;
}

QVRESULT TIV2Device9_krv::DeinterlaceBlt(const _D3DDDIARG_BLT* /*pArg*/, uint32_t /*mode*/)
{
    // Reports success without touching the arguments, unlike the refusing blits above.
    return QV_OK;
}

// The palette slots return 1, which is not negative and so passes a "result < 0" test;
// CreatePalette leaves *ppPalette unwritten.
QVRESULT TIV2Device9_krv::SetPalette(const _D3DDDIARG_SETPALETTE* /*pArg*/) { return 1; }
QVRESULT TIV2Device9_krv::CreatePalette(uint32_t /*flags*/, void** /*ppPalette*/) { return 1; }
QVRESULT TIV2Device9_krv::DestoryPalette(void* /*pPalette*/) { return 1; }

// Slots 38 to 41 share one body.
QVRESULT TIV2Device9_krv::CreateResourceForGLTexture(void* /*pArg*/)
{
    return (QVRESULT)TIV2_E_NOTOFFERED;
}
QVRESULT TIV2Device9_krv::DestroyResourceForGLTexture(void* pArg)
{
    // This is a virtual call, so a class that overrides CreateResourceForGLTexture changes the
    // answer of all four slots.
    return CreateResourceForGLTexture(pArg);
}
QVRESULT TIV2Device9_krv::AquireObject(void* pArg) { return CreateResourceForGLTexture(pArg); }
QVRESULT TIV2Device9_krv::ReleaseObject(void* pArg) { return CreateResourceForGLTexture(pArg); }

// These three accept the call and do nothing: no wait takes place and no setting is stored.
QVRESULT TIV2Device9_krv::Q7WaitAllocFence(__VOG_VIDEO_SYNC_ARG* /*pArg*/) { return QV_OK; }
QVRESULT TIV2Device9_krv::SetSecurityMode(bool /*enable*/) { return QV_OK; }
QVRESULT TIV2Device9_krv::Q7VideoForceDvfsIndex(uint32_t /*index*/) { return QV_OK; }

__SvcAllocation* TIV2Device9_krv::GetHWContextAllocation()
{
    // Null until InitHardwareContext has allocated the buffer, and again after DestroyDevice. The
    // device keeps ownership.
    return reinterpret_cast<__SvcAllocation*>(m_HWContext.hAllocation);
}
