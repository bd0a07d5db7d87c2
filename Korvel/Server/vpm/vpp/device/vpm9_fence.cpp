// Video fences, access synchronisation and the 3D flush before video jobs.
#include "vpm9_fence.h"

#include <cstring>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_core.h"
#include "hwm_fence.h"
#include "svc_calls.h"
#include "tiv2_cmdspace.h"
#include "tiv2_device9.h"
#include "tiv2_server.h"
#include "vpm9_memman.h"
#include "vpp_log.h"

namespace {

// Builds the command words that signal and wait for video fences, and drives the slower paths that
// go through the kernel driver. Writers take a pointer to the caller's cursor, store their words
// there and move it on, so calls chain into one stream inside space the caller has already
// reserved. Functions given a server first map the fence type to the current codec engine, while
// the raw-unit pair takes its unit as passed. The clear and the 3D flush reserve their own space,
// switch the engine selection for their scope, release the words written and wait for the chip.
constexpr uint32_t kClearFenceWords = 256;
// Access-finished points take four words each, so 60 words hold up to 15 of them.
constexpr uint32_t kFlush3DWords = 60;
constexpr uint32_t kAccessWaitKind = 1;
constexpr uint32_t kFencePayloadBytes = 32;
constexpr uint32_t kFenceAnswerOffset = 16;

// Signalling unit of a fence in the internal and external forms.
uint32_t ExternalUnit(FENCE_TYPE t)
{
    // Both codec engines share unit 1; the fence type still tells them apart through its own
    // 32-byte slot in the fence allocation.
    switch (t) {
    case 1: case 2: case 5: case 6: return 1;
    case 3: return 21;
    default: return 0;
    }
}

// Restores the engine selection when it goes out of scope.
class SelectionGuard {
public:
    // Saves the selection without changing it, so the guard must exist before the first
    // cmSetGPUSelection of its scope.
    explicit SelectionGuard(void* hService) : service_(hService), saved_(cmGetGPUSelection(hService)) {}
    ~SelectionGuard() { cmSetGPUSelection(service_, saved_); }
    // A copy would restore the saved selection a second time, possibly over a newer one.
    SelectionGuard(const SelectionGuard&) = delete;
    SelectionGuard& operator=(const SelectionGuard&) = delete;

private:
    void* service_;
    uint32_t saved_;
};

QVRESULT FenceEscape(TIV2Server_krv* server, uint32_t code, FENCE_TYPE type, uint32_t* answer)
{
    // Eight words: the code in word 0, the fence type in word 1 and the driver's answer in word 4
    // (byte 16). The type is mapped here, so callers pass it unmapped.
    uint32_t payload[kFencePayloadBytes / 4] = {};
    payload[0] = code;
    payload[1] = vpmiEffectiveFenceType(server, type);
    TIV2ARG_ESCAPE escape{server->hCmdManager, 0, payload, kFencePayloadBytes};
    const QVRESULT result = TIV2Escape(&escape);
    if (result != QV_OK) return (QVRESULT)TIV2_E_INVALIDARG;
    if (answer) *answer = payload[kFenceAnswerOffset / 4];
    return QV_OK;
}

__SvcAllocation* Handle(const MM_ALLOCATION_KRV* a)
{
    return a ? reinterpret_cast<__SvcAllocation*>(a->hAllocation) : nullptr;
}

}  // namespace

FENCE_TYPE vpmiEffectiveFenceType(const TIV2Server_krv* server, FENCE_TYPE type)
{
    // Mapping twice is harmless, because types 5 and 6 pass through unchanged. A null server
    // leaves the type as it is.
    if (server && server->TestVideoGoQ7VD0OR1 == 1) {
        if (type == VPM9_FENCE_VCP_CMD) return VPM9_FENCE_VCP1_CMD;
        if (type == VPM9_FENCE_VCP_JOB) return VPM9_FENCE_VCP1_JOB;
    }
    return type;
}

extern "C" {

QVRESULT vpmi9_SendInternalFence(TIV2Server_krv* server, uint32_t** cursor, FENCE_TYPE type,
                                 uint32_t value)
{
    if (!server || !cursor || !*cursor) return (QVRESULT)TIV2_E_INVALIDARG;
    const FENCE_TYPE t = vpmiEffectiveFenceType(server, type);
    // Without a command manager the selection counts as 0, which keeps the override for zero
    // values below from applying.
    const uint32_t selection = server->hCmdManager ? cmGetGPUSelection(server->hCmdManager) : 0u;
    uint32_t w0;
    switch (t) {
    case 1: case 2: case 5: case 6: w0 = 0x64040400u; break;
    case 3: w0 = 0x64045400u; break;
    case 4: w0 = 0x64041000u; break;
    default: w0 = 0x64040000u; break;
    }
    // A reset to 0 on selection 2 goes out with unit 1 whatever the type; ClearFenceValue reaches
    // this case when the first codec engine is current.
    if (value == 0 && selection == 2) w0 = 0x64040400u;
    uint32_t* w = *cursor;
    w[0] = w0;
    // The value sits in bits 5-20, so just its low 16 bits are sent, and the fence id 16 + type in
    // bits 0-4. Type 3 with value 0x12 gives 0x240 | 0x13 = 0x253.
    w[1] = (value & 0xFFFFu) << 5 | (t <= 6 ? 16u + t : 0u);
    *cursor += 2;
    return QV_OK;
}

QVRESULT vpmi9_WaitInternalFence(TIV2Server_krv* server, uint32_t** cursor, FENCE_TYPE type,
                                 uint32_t value, uint32_t station, uint32_t form)
{
    if (!server || !cursor || !*cursor) return (QVRESULT)TIV2_E_INVALIDARG;
    const FENCE_TYPE t = vpmiEffectiveFenceType(server, type);
    // The value is placed as in the send, but bits 0-4 hold the station and the fence id moves up
    // to bit 21. Type 3, value 0x12, station 1 and form 0 give 0x72600241; a non-zero form gives
    // 0x22600241.
    uint32_t w = (form ? 0x20000000u : 0x70000000u) | (value & 0xFFFFu) << 5 | (station & 31u);
    if (t <= 6) w |= (16u + t) << 21;
    **cursor = w;
    *cursor += 1;
    return QV_OK;
}

QVRESULT vpmi9_SendExternalFence(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, uint32_t** cursor,
                                 FENCE_TYPE type, uint64_t value, MM_ALLOCATION_KRV* fence,
                                 uint32_t passThrough)
{
    if (!server || !mm || !cursor || !*cursor || !fence) return (QVRESULT)TIV2_E_INVALIDARG;
    const FENCE_TYPE t = vpmiEffectiveFenceType(server, type);
    uint32_t* w = *cursor;
    w[0] = VPM9_MEMWRITE_CMD | ExternalUnit(t) << 10;
    // Each type has a 32-byte slot, so type 3 writes at byte 96. The patch below carries the same
    // offset and must stay in step with this word.
    w[1] = fence->GpuAddress + t * 32u;
    mm->AddDmaPatch(w, fence, VPM9_DRIVERID_FENCE, 1, t * 32u, 1, passThrough);
    // The full 64-bit value is sent here, low word first: 0x100000002 becomes 2, then 1.
    w[2] = (uint32_t)value;
    w[3] = (uint32_t)(value >> 32);
    *cursor += 4;
    return QV_OK;
}

QVRESULT vpmi9_WaitExternalFence(TIV2Server_krv* server, VPM9_MemMan_vsq* /*mm*/,
                                 uint32_t** /*cursor*/, FENCE_TYPE type, uint64_t value,
                                 MM_ALLOCATION_KRV* fence)
{
    if (!server || !fence) return (QVRESULT)TIV2_E_INVALIDARG;
    const FENCE_TYPE t = vpmiEffectiveFenceType(server, type);
    const uint32_t slot = (t == 4 || t > 7) ? 0u : t * 32u;
    const QVRESULT result =
        hwmiWaitExternalFenceFor_krv(server, slot, value, fence, HWM_EXTFENCE_TIMEOUT_MS);
    // Every failure of the wait is folded into one code, so a caller cannot tell a timeout from a
    // failed mapping.
    return result == QV_OK ? QV_OK : (QVRESULT)TIV2_E_REFUSED;
}

QVRESULT vpmi9_SendFence(uint32_t** cursor, uint32_t unit, uint32_t value)
{
    if (!cursor || !*cursor) return (QVRESULT)TIV2_E_INVALIDARG;
    // Unit 1 signals under id 13, other units under their own number. Unit 21 with value 5 gives
    // 0x64045400 and 0xB5; unit 1 gives 0xAD as its second word.
    const uint32_t s = unit == 1 ? 13u : (unit & 31u);
    uint32_t* w = *cursor;
    w[0] = 0x64040000u | (unit & 31u) << 10;
    w[1] = (value & 0xFFFFu) << 5 | s;
    *cursor += 2;
    return QV_OK;
}

QVRESULT vpmi9_WaitFence(uint32_t** cursor, uint32_t unit, uint32_t value, uint32_t station)
{
    if (!cursor || !*cursor) return (QVRESULT)TIV2_E_INVALIDARG;
    // The id must be derived exactly as in vpmi9_SendFence, or the wait names a fence that is not
    // the one signalled. Unit 1, value 5 and station 1 give 0x71A000A1.
    const uint32_t s = unit == 1 ? 13u : (unit & 31u);
    **cursor = 0x70000000u | s << 21 | (value & 0xFFFFu) << 5 | (station & 31u);
    *cursor += 1;
    return QV_OK;
}

QVRESULT GetFenceValue(TIV2Server_krv* server, FENCE_TYPE type, uint32_t* out)
{
    if (!server || !out) return (QVRESULT)TIV2_E_INVALIDARG;
    return FenceEscape(server, VPM9_FENCE_ESC_GET, type, out);
}

QVRESULT ClearFenceValue(TIV2Server_krv* server, FENCE_TYPE type, uint32_t* out)
{
    if (!server || !out) return (QVRESULT)TIV2_E_INVALIDARG;
    // The driver's value is reset first; if that is refused, neither the output nor the engine is
    // touched. Once it succeeds the output is 0, even if command space then runs out.
    if (FenceEscape(server, VPM9_FENCE_ESC_CLEAR, type, nullptr) != QV_OK)
        return (QVRESULT)TIV2_E_INVALIDARG;
    *out = 0;
    SelectionGuard guard(server->hCmdManager);
    // The value 0 has to be sent on the codec engine that owns the fence: selection 4 for the
    // second engine, 2 for the first.
    cmSetGPUSelection(server->hCmdManager, server->TestVideoGoQ7VD0OR1 == 1 ? 4u : 2u);
    uint32_t* start = tiv2GetSpace(server, kClearFenceWords);
    if (!start) return (QVRESULT)TIV2_E_REFUSED;
    std::memset(start, 0, kClearFenceWords * sizeof(uint32_t));
    uint32_t* cursor = start;
    vpmi9_SendInternalFence(server, &cursor, type, 0);
    // The cursor marks the end of the words used, here 2 of the 256 reserved.
    tiv2ReleaseSpace(server, start, cursor);
    hwmWaitChipIdle_krv(server, 0);
    return QV_OK;
}

uint32_t vpmi_AllocationNeedSync(const MM_ALLOCATION_KRV* allocation)
{
    // A null record and a record with a null handle both count as needing no synchronisation, so a
    // non-zero answer also means that the handle can be used.
    const __SvcAllocation* a = Handle(allocation);
    return a ? cmAllocationNeedSync(a) : 0u;
}

QVRESULT vpmi_WaitAllocationAccessFinished(TIV2Server_krv* server,
                                           const MM_ALLOCATION_KRV* allocation, uint32_t mask)
{
    if (!server || !Handle(allocation)) return (QVRESULT)TIV2_E_INVALIDARG;
    return cmWaitAllocationAccessFinished(server->hCmdManager, Handle(allocation), kAccessWaitKind,
                                          mask, CM_ACCESS_WAIT_TIMEOUT);
}

QVRESULT vpmi_InsertAllocationAccessFinishedPoint(TIV2Server_krv* server, uint32_t** cursor,
                                                  FENCE_TYPE type,
                                                  const MM_ALLOCATION_KRV* allocation,
                                                  uint32_t mask)
{
    if (!server || !cursor || !*cursor || !Handle(allocation)) return (QVRESULT)TIV2_E_INVALIDARG;
    // The context lives in this stack frame and points at the caller's cursor, so it is valid just
    // until this call returns, and each callback moves the caller's own cursor.
    VPM9_FENCE_CALLBACK_CTX context{server, cursor, type};
    return cmInsertAllocationAccessFinishedPoint(server->hCmdManager, Handle(allocation), mask,
                                                 vpmi_InsertFenceCallback, &context);
}

QVRESULT vpmi_InsertFenceCallback(uint32_t /*ignored*/, uint32_t id, uint64_t value, void* context)
{
    VPM9_FENCE_CALLBACK_CTX* ctx = static_cast<VPM9_FENCE_CALLBACK_CTX*>(context);
    if (!ctx || !ctx->ppCursor || !*ctx->ppCursor) return (QVRESULT)TIV2_E_INVALIDARG;
    uint32_t unit;
    // The type is used unmapped, which makes no difference because types 1, 2, 5 and 6 share unit
    // 1. The table differs from ExternalUnit for type 4, so the two are not interchangeable.
    switch (ctx->Type) {
    case 1: case 2: case 5: case 6: unit = 1; break;
    case 3: unit = 21; break;
    case 4: unit = 5; break;
    default: unit = 0; break;
    }
    uint32_t* w = *ctx->ppCursor;
    w[0] = VPM9_MEMWRITE_CMD | unit << 10;
    // The id takes the place that the address has in vpmi9_SendExternalFence, and no patch is
    // recorded for it.
    w[1] = id;
    w[2] = (uint32_t)value;
    w[3] = (uint32_t)(value >> 32);
    *ctx->ppCursor += 4;
    return QV_OK;
}

QVRESULT vpmi_GetWaitFenceValue(TIV2Server_krv* server, uint32_t hSyncObject, uint64_t* out)
{
    if (!server || !out) return (QVRESULT)TIV2_E_INVALIDARG;
    __SvcFenceValue request;
    std::memset(&request, 0, sizeof request);
    // Operation 2 reads the value and operation 1, used by the setter below, stores it. The output
    // is written only after the call succeeds.
    request.Operation = 2;
    request.hSyncObject = hSyncObject;
    if (!svcFenceValue2(server->hCmdManager, &request)) return (QVRESULT)TIV2_E_REFUSED;
    *out = request.FenceValue;
    return QV_OK;
}

QVRESULT vpmi_SetWaitFenceValue(TIV2Server_krv* server, uint32_t hSyncObject, uint64_t value)
{
    if (!server) return (QVRESULT)TIV2_E_INVALIDARG;
    __SvcFenceValue request;
    std::memset(&request, 0, sizeof request);
    request.Operation = 1;
    request.hSyncObject = hSyncObject;
    request.FenceValue = value;
    return svcFenceValue2(server->hCmdManager, &request) ? QV_OK : (QVRESULT)TIV2_E_REFUSED;
}

uint32_t vpmi_CheckKMDSyncObject(TIV2Server_krv*, void*, uint64_t*, uint32_t) { return 1; }
uint32_t vpmi_SetKMDSyncObject(TIV2Server_krv*, void*, uint64_t, uint32_t) { return 1; }

QVRESULT vpmi9_ForceFlush3D(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation)
{
    if (!server || !server->hCmdManager) return (QVRESULT)TIV2_E_INVALIDARG;
    SelectionGuard guard(server->hCmdManager);
    cmSetGPUSelection(server->hCmdManager, 1u);
    ContentFlagSet(server, 1);
    uint32_t* start = tiv2GetSpace(server, kFlush3DWords, 1, 1);
    if (!start) return (QVRESULT)TIV2_E_REFUSED;
    uint32_t* cursor = start;
    // With no allocation, or none that needs synchronising, the cursor stays at the start and the
    // space is released empty; the flush and the wait still run.
    if (allocation && vpmi_AllocationNeedSync(allocation))
        vpmi_InsertAllocationAccessFinishedPoint(server, &cursor, VPM9_FENCE_OTHERS, allocation,
                                                 VPM9_ACCESS_READ | VPM9_ACCESS_WRITE);
    tiv2ReleaseSpace(server, start, cursor);
    ContentFlagSet(server, 1);
    cmFlush(server->hCmdManager, 0);
    hwmWaitChipIdle_krv(server, 0);
    return QV_OK;
}

}  // extern "C"
