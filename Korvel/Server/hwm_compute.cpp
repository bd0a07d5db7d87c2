// Compute context save and restore.
#include "hwm_compute.h"

#include "hwm_core.h"
#include "hwm_waitstation.h"
#include "mm_adapter.h"
#include "vog_format.h"

namespace {

bool IsOglClient(const TIV2Server_krv* server)
{
    return server->ClientType == TIV2_CLIENT_TYPE_OGL && server->ClientVersion == 0x40002u;
}

bool RunsCompute(const TIV2Server_krv* server)
{
    return IsOglClient(server) || server->ClientSubVersion >= 12;
}

bool IsCompute(uint32_t context)
{
    return context == STM_CS_TARGET_COMPUTE;
}

HWM_CMD_ADDRREF_KRV ContextRef(const TIV2Server_krv* server, uint32_t offset)
{
    HWM_CMD_ADDRREF_KRV ref = {};
    ref.pAllocation = (struct __SvcAllocation*)(uintptr_t)server->CsContext.hAllocation;
    ref.GpuAddress = server->CsContext.GpuAddress;
    ref.Write = 1;
    ref.SlotId = SlotBase[MM_DRIVERID_HW_CONTEXT];
    ref.TypeWord = MM_DRIVERID_HW_CONTEXT;
    ref.Offset = offset;
    return ref;
}

// The compute image: the saved 3D state with the compute settings.
void WriteComputeImage(const TIV2Server_krv* server, uint32_t* w)
{
    const uint32_t ila = server->RegOptions.VOGDW_ILACounterMode;
    const uint32_t slices = hwmSliceCount_krv(server);
    const uint32_t sliceBits = slices >= 32 ? 0xFFFFFFFFu : ((1u << slices) - 1u);
    const uint32_t mask = server->RegOptions.VOGDW_SliceEnableMask & sliceBits;
    const bool ogl = IsOglClient(server);
    auto at = [w](uint32_t byteOffset) -> uint32_t& { return w[byteOffset / 4u]; };

    at(0) = ((ila >> 4) & 7u) << 1;
    at(380) = ~mask & 7u;
    for (uint32_t off = 448; off <= 476; off += 4) at(off) = 0x1Cu;
    at(660) = 0x00000003u;
    at(664) = 0;
    at(668) = 0;
    at(672) = 0xFFFFFFFCu;
    uint32_t enables = 0x04200000u;
    for (uint32_t k = 0; k < 6; ++k) enables |= ((mask >> k) & 1u) << (2u * k);
    at(800) = enables;
    at(804) = 0x03030303u;
    const uint32_t low24[4] = {0xFF0000u, 3u, 12u, 0xFFFCu};
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t& v = at(808 + 4 * i);
        v = (v & 0xFF000000u) | low24[i];
    }
    const uint32_t route = ogl ? (hwmGetAppId_krv(server) == 70 ? 1u : 4u) : 0u;
    at(1760) = 0x00000201u | ((ila & 7u) << 5) | (route << 24);
    at(1768) = ogl ? 0x00000B00u : 0u;
    at(1904) = 0;  // format-mode fields from entry 0 of the format-mode table (0)
    if (ogl) {
        at(1916) &= ~0x3FFu;
        at(1920) |= 0x78000000u;
        at(1924) &= ~0x3FFu;
    }
}

}  // namespace

extern "C" {

QVRESULT stmInitCsContextState_krv(TIV2Server_krv* server)
{
    if (server == nullptr) return QV_E_INVALIDARG;
    server->CsRequestedContext = 0;
    server->CsCurrentContext = 0;
    if (!RunsCompute(server)) return QV_OK;
    if (server->CsContext.hAllocation != 0) return QV_OK;  // made before

    MMARG_ALLOC_KRV request = {};
    request.Size = STM_CS_CONTEXT_BYTES;
    request.AllocationUsage = STM_CS_CONTEXT_USAGE;
    request.pTarget = &server->CsContext;
    QVRESULT r = mmAlloc_krv(server, &request);
    if (r < 0) return r;

    // Save the initialised state into the compute half.
    {
        HwmiSpace_krv space(server);
        if (space.Open(nullptr, STM_CS_INIT_RESERVE, 1, 1) != QV_OK) {
            OS_PRINT(1, "%s: no command space @ %s L%d\n", __func__, __func__, __LINE__);
            mmFree_krv(server, &server->CsContext);
            return QV_E_INVALIDARG;
        }
        uint32_t** c = space.Cursor();
        hwmEncodeMaskedWrite1_krv(0, 5, 1, 1, c);
        uint32_t* address = nullptr;
        const HWM_CMD_ADDRREF_KRV ref = ContextRef(server, STM_CS_CONTEXT_HALF);
        r = hwmEncodeContextSave_krv(server->CsContext.GpuAddress + STM_CS_CONTEXT_HALF, c,
                                     &address);
        if (r == QV_OK) r = hwmEmitAddressReference_krv(space.Ctx(), &ref, address);
        const QVRESULT released = space.Close();
        if (r == QV_OK) r = released;
        if (r != QV_OK) {
            mmFree_krv(server, &server->CsContext);
            return r;
        }
    }
    hwmWaitChipIdle_krv(server, 0);

    void* cpu = nullptr;
    r = mmLockAllocation_krv(server, &server->CsContext, 0, &cpu);
    if (r != QV_OK || cpu == nullptr) {
        mmFree_krv(server, &server->CsContext);
        return r != QV_OK ? r : QV_E_OUTOFMEMORY;
    }
    WriteComputeImage(server, (uint32_t*)((uint8_t*)cpu + STM_CS_CONTEXT_HALF));
    r = mmUnlockAllocation_krv(server, &server->CsContext);
    if (r != QV_OK) mmFree_krv(server, &server->CsContext);
    return r;
}

QVRESULT stmCsSwitchToContext_krv(TIV2Server_krv* server, uint32_t** cursor, uint32_t target)
{
    if (server == nullptr) return QV_E_INVALIDARG;
    if (server->CsContext.hAllocation == 0) return QV_OK;
    server->CsRequestedContext = target;
    if (IsCompute(target) == IsCompute(server->CsCurrentContext)) return QV_OK;

    HwmiSpace_krv space(server);
    if (space.Open(cursor, STM_CS_SWITCH_RESERVE, 1, 2) != QV_OK) {
        OS_PRINT(1, "%s: no command space @ %s L%d\n", __func__, __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    uint32_t** c = space.Cursor();
    uint32_t* const start = *c;
    QVRESULT r = hwmFlushPipe_krv(server, c);
    const bool toCompute = IsCompute(target);
    const HWM_CMD_ADDRREF_KRV leave = ContextRef(server, toCompute ? 0u : STM_CS_CONTEXT_HALF);
    const HWM_CMD_ADDRREF_KRV enter = ContextRef(server, toCompute ? STM_CS_CONTEXT_HALF : 0u);
    if (r == QV_OK) r = hwmEmitContextSwitch_krv(space.Ctx(), &leave, &enter, c);
    if (r != QV_OK) *c = start;
    const QVRESULT released = space.Close();
    if (r != QV_OK) return r;
    server->CsCurrentContext = target;
    return released;
}

}  // extern "C"
