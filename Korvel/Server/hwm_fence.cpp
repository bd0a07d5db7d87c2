// Internal fences and waits, and the external fences of the video engine.
#include "hwm_fence.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "hwm_waitstation.h"
#include "mm_adapter.h"
#include "vog_format.h"

namespace {

constexpr uint32_t kTypeCount = HWM_FENCE_TYPE_COUNT;
// One bit per fence type, used to drop mask bits that name no type; it needs a type count below
// 32.
constexpr uint32_t kAllTypes = (1u << HWM_FENCE_TYPE_COUNT) - 1u;

QVRESULT Refuse(const char* function, const char* what, int line)
{
    OS_PRINT(1, "%s: %s @ %s L%d\n", function, what, function, line);
    return QV_E_INVALIDARG;
}
// A macro, so that __func__ and __LINE__ name the refusing function and line rather than Refuse
// itself.
#define HWM_FENCE_REFUSE(what) Refuse(__func__, what, __LINE__)

bool InWindow(const HWM_SYNC_STATE_KRV& sync, uint32_t type, uint64_t value)
{
    // The window of a type is formed from its counter at the submit snapshot and its current
    // counter. The senders below drop a wait whose value falls outside it and still report
    // success.
    return hwmIsWaitInWindow_krv(value, sync.SubmitSnapshot[type], sync.FenceCounter[type]) != 0;
}

// Records (type, value) for a waiter unless it already waits for the type
// at that value or later. True when something was recorded.
bool RecordWait(HWM_SYNC_WAITER_KRV& waiter, uint32_t type, uint64_t value)
{
    const uint32_t bit = 1u << type;
    // One value per type is enough because a type's fence values only rise, so the later wait
    // covers the earlier. With 7 recorded, a request for 5 changes nothing and one for 9 replaces
    // it.
    if ((waiter.TypeMask & bit) != 0 && waiter.Values[type] >= value) return false;
    waiter.TypeMask |= bit;
    waiter.Values[type] = value;
    return true;
}

uint32_t StationOf(const TIV2Server_krv* server, uint32_t waitUnit)
{
    return hwmGetWaitStation_krv(server, waitUnit);
}

// Application ids that replace the type-10 read-fence wait by a pixel-shader
// drain and a fence-wait pair.
bool DrainsForReadFence10(uint32_t appId)
{
    switch (appId) {
    case 24: case 56: case 57: case 60: case 61: case 62: case 63: case 80: case 81:
        return true;
    default:
        return false;
    }
}

// Client types whose usage records are merged into the server's masks.
bool MergesUsage(const TIV2Server_krv* server)
{
    switch (server->ClientType) {
    case TIV2_CLIENT_TYPE_20000:
    case TIV2_CLIENT_TYPE_VIDEO:
    case TIV2_CLIENT_TYPE_OGL:
    case TIV2_CLIENT_TYPE_90000:
    case TIV2_CLIENT_TYPE_90001:
        return true;
    case TIV2_CLIENT_TYPE_A0000:
        // This client type merges only from sub-version 12 upwards.
        return server->ClientSubVersion > 11;
    default:
        return false;
    }
}

void SleepMicroseconds(uint32_t us)
{
    timespec ts = {};
    ts.tv_sec = us / 1000000u;
    ts.tv_nsec = (long)(us % 1000000u) * 1000L;
    // nanosleep writes the unslept time back into ts, so a sleep cut short by a signal resumes
    // with the remainder. The split above keeps tv_nsec below one billion, as nanosleep requires.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

uint64_t NowMilliseconds()
{
    timespec ts = {};
    // The monotonic clock keeps the timeout correct when the wall clock is changed.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// Reads the u64 the GPU writes, after everything before it.
uint64_t ReadFenceWord(const volatile uint8_t* p)
{
    std::atomic_thread_fence(std::memory_order_acquire);
    uint64_t v = 0;
    // Assembles the value as little-endian, highest byte first: bytes 34 12 followed by six zeros
    // give 0x1234.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

extern "C" {

void hwmUpdateInternalWaitReq_krv(TIV2Server_krv* server, const HWM_SYNC_WAITREQARG_KRV* arg)
{
    if (server == nullptr || arg == nullptr || arg->pResource == nullptr) return;
    const uint32_t w = arg->WaitUnit;
    const uint32_t t = arg->WorkType;
    if (w >= HWM_SYNC_RESOURCE_UNITS || t >= kTypeCount) {
        OS_PRINT(1, "%s: wait unit %u or work type %u out of range @ %s L%d\n", __func__, w, t,
                 __func__, __LINE__);
        return;
    }
    HWM_SYNC_STATE_KRV& sync = server->Sync;
    HWM_SYNC_RESOURCE_KRV& r = *arg->pResource;
    HWM_SYNC_WAITER_KRV& waiter = sync.Waiter[w];
    // A nonzero entry dep[x] means that work of type t needs no wait for a fence of type x.
    const auto& dep = hwmTypeDependentTbl[t];

    // Sending the waits clears the unit's pending bit but leaves its TypeMask. The old mask has to
    // be dropped here, or types already waited for would join the next batch.
    if ((sync.PendingWaiters & (1u << w)) == 0) waiter.TypeMask = 0;
    bool recorded = false;

    // Only work types 0 to 7 consume the late fences (types 8 to 10). Other work leaves
    // PendingLate set, so that a later request of the same unit still finds it.
    if (t <= 7) {
        const uint32_t late = r.PendingLate[w] & 7u;
        for (uint32_t b = 0; b < 3; ++b) {
            if ((late & (1u << b)) == 0) continue;
            const uint32_t x = b + HWM_LATE_FENCE_FIRST;
            if (!dep[x]) recorded |= RecordWait(waiter, x, r.LateValue[b]);
        }
        // While draws read the resource, the server's latest draw read fence counts as well.
        // RecordWait keeps the larger value: a late value of 12 and a draw read fence of 15 end as
        // one wait for 15.
        if (r.DrawRead9 != 0 && !dep[HWM_DRAWREAD_TYPE9])
            recorded |= RecordWait(waiter, HWM_DRAWREAD_TYPE9, sync.DrawReadFence9);
        if (r.DrawRead10 != 0 && !dep[HWM_DRAWREAD_TYPE10])
            recorded |= RecordWait(waiter, HWM_DRAWREAD_TYPE10, sync.DrawReadFence10);
        r.PendingLate[w] = 0;
    }

    // The resource's last fence of a type 0-7 (none while its value is 0).
    const uint32_t x = r.LastFenceType;
    const uint64_t v = r.LastFenceValue;
    if (v != 0 && x < kTypeCount && !dep[x]) recorded |= RecordWait(waiter, x, v);

    // The unit has now taken note of the last fence, even if the table or an existing later wait
    // made recording unnecessary. hwmUpdateInternalFenceReq_krv sets the bits again for the next
    // fence.
    r.WaitingUnits &= ~(1u << w);
    if (recorded) sync.PendingWaiters |= 1u << w;
}

void hwmUpdateInternalFenceReq_krv(TIV2Server_krv* server, HWM_SYNC_FENCEREQARG_KRV* arg)
{
    if (server == nullptr || arg == nullptr) return;
    const uint32_t t = arg->FenceType;
    if (t >= kTypeCount) {
        OS_PRINT(1, "%s: fence type %u out of range @ %s L%d\n", __func__, t, __func__, __LINE__);
        return;
    }
    HWM_SYNC_STATE_KRV& sync = server->Sync;
    // This is the value the next fence of the type will get; the counter itself moves only when
    // hwmSendInternalFenceReq_krv sends the collected mask. With the counter at 41, each resource
    // noted before that send records 42, and the send then emits 42. A fence of the same type sent
    // in between would take 42 for itself, so the two steps belong together.
    const uint64_t v = sync.FenceCounter[t] + 1;
    if (arg->pResource == nullptr) return;
    HWM_SYNC_RESOURCE_KRV& r = *arg->pResource;
    arg->FenceMask |= 1u << t;
    // A late fence sits beside the resource's last fence instead of replacing it, and is marked
    // pending separately for each unit, because each unit clears its own bit when it takes the
    // wait.
    if (t >= HWM_LATE_FENCE_FIRST) {
        const uint32_t b = t - HWM_LATE_FENCE_FIRST;
        for (uint32_t u = 0; u < HWM_SYNC_RESOURCE_UNITS; ++u)
            r.PendingLate[u] = (uint8_t)(r.PendingLate[u] | (1u << b));
        r.LateValue[b] = v;
    } else {
        r.LastFenceType = t;
        r.LastFenceValue = v;
        // Bits 0 to 3: each of the four units still has to look at this fence.
        r.WaitingUnits = 15;
    }
    if (arg->pUsage != nullptr && MergesUsage(server)) {
        for (uint32_t i = 0; i < HWM_USAGE_MASK_WORDS; ++i)
            sync.UsageMask[i] |= arg->pUsage->Mask[i];
    }
}

QVRESULT hwmSendInternalWaitReq_krv(TIV2Server_krv* server, uint32_t** cursor)
{
    if (server == nullptr) return HWM_FENCE_REFUSE("no server");
    HWM_SYNC_STATE_KRV& sync = server->Sync;
    // Only bits of existing wait units count; if none is set, no command space is opened.
    const uint32_t pending = sync.PendingWaiters & ((1u << HWM_WAIT_UNIT_COUNT) - 1u);
    if (pending == 0) return QV_OK;

    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RESERVE_BATCH_WAITS) != QV_OK)
        return HWM_FENCE_REFUSE("no command space");
    // Cleared only after the space is open, so that a refused call keeps the recorded waits for
    // another attempt.
    sync.PendingWaiters = 0;
    uint32_t** c = space.Cursor();
    // The ascending order matters: unit 1 must be handled before unit 3 so that it can strike
    // types from unit 3's mask before that mask is read. If unit 1 waits for type 2 at 9 and unit
    // 3 at 8, only the wait for 9 is considered; with unit 3 at 10, both are.
    for (uint32_t w = 0; w < HWM_WAIT_UNIT_COUNT; ++w) {
        if ((pending & (1u << w)) == 0) continue;
        HWM_SYNC_WAITER_KRV& waiter = sync.Waiter[w];
        const uint32_t station = StationOf(server, w);
        for (uint32_t t = 0; t < kTypeCount; ++t) {
            if ((waiter.TypeMask & (1u << t)) == 0) continue;
            const uint64_t v = waiter.Values[t];
            // Units 1 and 3 wait on the same station: unit 1's wait covers
            // an earlier value of unit 3.
            HWM_SYNC_WAITER_KRV& unit3 = sync.Waiter[3];
            if (w == 1 && (pending & (1u << 3)) != 0 && (unit3.TypeMask & (1u << t)) != 0 &&
                unit3.Values[t] <= v)
                unit3.TypeMask &= ~(1u << t);
            if (InWindow(sync, t, v)) hwmEncodeWait_krv(t, v, station, 0, c);
        }
    }
    return space.Close();
}

QVRESULT hwmSendInternalFenceReq_krv(TIV2Server_krv* server, uint32_t* mask, uint32_t** cursor)
{
    if (server == nullptr || mask == nullptr) return HWM_FENCE_REFUSE("no server or mask");
    const uint32_t types = *mask & kAllTypes;
    if (types == 0) {
        *mask = 0;
        return QV_OK;
    }
    HwmiSpace_krv space(server);
    // The space is opened before any counter moves. On refusal the mask keeps its bits and the
    // counters still match the values that hwmUpdateInternalFenceReq_krv predicted.
    if (space.Open(cursor, HWM_RESERVE_BATCH_FENCES) != QV_OK)
        return HWM_FENCE_REFUSE("no command space");
    HWM_SYNC_STATE_KRV& sync = server->Sync;
    for (uint32_t t = 0; t < kTypeCount; ++t) {
        if ((types & (1u << t)) == 0) continue;
        // The increment yields exactly the counter-plus-one value already stored in the resources,
        // which is why it happens once per type however many resources share the fence.
        const uint64_t v = ++sync.FenceCounter[t];
        hwmEncodeInternalFence_krv(&server->Cmd, t, v, space.Cursor());
    }
    *mask = 0;
    return space.Close();
}

QVRESULT hwmSendInternalFence_krv(TIV2Server_krv* server, HWM_SYNC_DIRECTINFO_KRV* info,
                                  uint32_t** cursor)
{
    if (server == nullptr || info == nullptr || info->Type >= kTypeCount)
        return HWM_FENCE_REFUSE("bad fence request");
    const uint32_t t = info->Type;
    const uint64_t v = ++server->Sync.FenceCounter[t];
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RESERVE_FENCE) != QV_OK)
        return HWM_FENCE_REFUSE("no command space");
    QVRESULT r = hwmEncodeInternalFence_krv(&server->Cmd, t, v, space.Cursor());
    // The space is closed before the encoder's result is examined, so an encoding error cannot
    // leave a reservation open. info->Value is changed only when the fence was encoded.
    const QVRESULT released = space.Close();
    if (r != QV_OK) return r;
    info->Value = v;
    return released;
}

QVRESULT hwmSendInternalWait_krv(TIV2Server_krv* server, const HWM_SYNC_DIRECTINFO_KRV* info,
                                 uint32_t waitUnit, uint32_t** cursor)
{
    if (server == nullptr || info == nullptr || info->Type >= kTypeCount ||
        waitUnit >= HWM_WAIT_UNIT_COUNT)
        return HWM_FENCE_REFUSE("bad wait request");
    // Value 0 stands for no fence. Both this case and a value outside the window succeed without
    // writing a word.
    if (info->Value == 0 || !InWindow(server->Sync, info->Type, info->Value)) return QV_OK;
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RESERVE_WAIT) != QV_OK)
        return HWM_FENCE_REFUSE("no command space");
    QVRESULT r = hwmEncodeInternalWait_krv(&server->Cmd, hwmiRevisionBit_krv(server), waitUnit,
                                           info->Type, info->Value, space.Cursor());
    const QVRESULT released = space.Close();
    return r != QV_OK ? r : released;
}

QVRESULT hwmSendInternalFenceWaitPair_krv(TIV2Server_krv* server, uint32_t waitUnit,
                                          uint32_t fenceType, uint32_t** cursor)
{
    if (server == nullptr || fenceType >= kTypeCount || waitUnit >= HWM_WAIT_UNIT_COUNT)
        return HWM_FENCE_REFUSE("bad fence-wait request");
    const uint64_t v = ++server->Sync.FenceCounter[fenceType];
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RESERVE_FENCE_WAIT) != QV_OK)
        return HWM_FENCE_REFUSE("no command space");
    // The fence and the wait share the value v, so the unit waits for the very fence that this
    // call emits.
    QVRESULT r = hwmEncodeFenceWaitPair_krv(&server->Cmd, hwmiRevisionBit_krv(server), waitUnit,
                                            fenceType, v, space.Cursor());
    const QVRESULT released = space.Close();
    return r != QV_OK ? r : released;
}

uint64_t hwmUpdateInternalFence_krv(TIV2Server_krv* server, HWM_SYNC_DIRECTINFO_KRV* info,
                                    uint32_t* mask)
{
    if (server == nullptr || info == nullptr || info->Type >= kTypeCount) {
        OS_PRINT(1, "%s: bad fence reference @ %s L%d\n", __func__, __func__, __LINE__);
        return 0;
    }
    // Predicts the value as hwmUpdateInternalFenceReq_krv does, without moving the counter; the
    // caller still has to send the fence.
    info->Value = server->Sync.FenceCounter[info->Type] + 1;
    // The meaning of the return value depends on the mask. For type 3 with its counter at 9,
    // info->Value becomes 10; without a mask 10 is returned, with one bit 3 is set in it and 8 is
    // returned. A refused call returns 0.
    if (mask == nullptr) return info->Value;
    *mask |= 1u << info->Type;
    return 1u << info->Type;
}

void hwmUpdateInternalWait_krv(TIV2Server_krv* server, const HWM_SYNC_DIRECTINFO_KRV* info,
                               uint32_t waitUnit)
{
    if (server == nullptr || info == nullptr || info->Type >= kTypeCount ||
        waitUnit >= HWM_WAIT_UNIT_COUNT) {
        OS_PRINT(1, "%s: bad wait reference @ %s L%d\n", __func__, __func__, __LINE__);
        return;
    }
    if (info->Value == 0) return;
    HWM_SYNC_STATE_KRV& sync = server->Sync;
    HWM_SYNC_WAITER_KRV& waiter = sync.Waiter[waitUnit];
    const uint32_t unitBit = 1u << waitUnit;
    const uint32_t typeBit = 1u << info->Type;
    const bool pending = (sync.PendingWaiters & unitBit) != 0;
    if (pending && (waiter.TypeMask & typeBit) != 0 && waiter.Values[info->Type] >= info->Value)
        return;
    // For a unit that is not pending, the mask is replaced rather than extended, since its old
    // bits belong to a batch already sent.
    waiter.TypeMask = pending ? (waiter.TypeMask | typeBit) : typeBit;
    waiter.Values[info->Type] = info->Value;
    sync.PendingWaiters |= unitBit;
}

void hwmUpdateReadFenceToUnboundResource(TIV2Server_krv* server, HWM_SYNC_RESOURCE_KRV* resource,
                                         uint32_t which)
{
    if (server == nullptr || resource == nullptr) return;
    const uint32_t b = which != 0 ? 2u : 1u;  // late-fence bit of type 10 or 9
    // Turns the current draw read fence into a late fence that each unit must still take:
    // hwmUpdateInternalWaitReq_krv collects it for work types 0 to 7, and
    // hwmSendInternalWaitInvReadResource_krv for unit 1. The value is copied, so later draw read
    // fences do not move it.
    for (uint32_t u = 0; u < HWM_SYNC_RESOURCE_UNITS; ++u)
        resource->PendingLate[u] = (uint8_t)(resource->PendingLate[u] | (1u << b));
    resource->LateValue[b] = which != 0 ? server->Sync.DrawReadFence10 : server->Sync.DrawReadFence9;
}

QVRESULT hwmSendDrawReadFence_krv(TIV2Server_krv* server, uint32_t** cursor)
{
    if (server == nullptr) return HWM_FENCE_REFUSE("no server");
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RESERVE_FENCE) != QV_OK)
        return HWM_FENCE_REFUSE("no command space");
    HWM_SYNC_STATE_KRV& sync = server->Sync;
    // The value is kept in the server state because resources hold only a flag that draws read
    // them; the wait functions look up the fence value here.
    sync.DrawReadFence9 = ++sync.FenceCounter[HWM_DRAWREAD_TYPE9];
    hwmEncodeInternalFence_krv(&server->Cmd, HWM_DRAWREAD_TYPE9, sync.DrawReadFence9,
                               space.Cursor());
    sync.DrawReadFence10 = ++sync.FenceCounter[HWM_DRAWREAD_TYPE10];
    hwmEncodeInternalFence_krv(&server->Cmd, HWM_DRAWREAD_TYPE10, sync.DrawReadFence10,
                               space.Cursor());
    return space.Close();
}

QVRESULT hwmDrainPsForUSharp_krv(TIV2Server_krv* server, uint32_t** cursor)
{
    if (server == nullptr) return HWM_FENCE_REFUSE("no server");
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RESERVE_PS_DRAIN) != QV_OK)
        return HWM_FENCE_REFUSE("no command space");
    QVRESULT r = hwmEncodePsDrain_krv(space.Cursor());
    const QVRESULT released = space.Close();
    return r != QV_OK ? r : released;
}

QVRESULT hwmSendInternalWaitInvReadResource_krv(TIV2Server_krv* server,
                                                HWM_SYNC_RESOURCE_KRV* resource,
                                                uint32_t** cursor)
{
    if (server == nullptr) return HWM_FENCE_REFUSE("no server");
    if (resource == nullptr) return QV_OK;
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RESERVE_READFENCE_WAIT) != QV_OK)
        return HWM_FENCE_REFUSE("no command space");
    HWM_SYNC_STATE_KRV& sync = server->Sync;
    uint32_t** c = space.Cursor();
    const uint32_t station = StationOf(server, 1);

    // The value unit 1 still has to wait for: the resource's late fence of
    // the type (raised to the draw read fence while draws read it), or the
    // draw read fence alone.
    auto due = [&](uint32_t type, uint32_t drawRead, uint64_t drawFence, uint64_t* value) {
        const uint32_t b = type - HWM_LATE_FENCE_FIRST;
        // Only unit 1's bit is taken, so the other units still see the late fence. The bit goes
        // even when the value then proves to be outside the window, in which case no wait is
        // written.
        if ((resource->PendingLate[1] & (1u << b)) != 0) {
            resource->PendingLate[1] = (uint8_t)(resource->PendingLate[1] & ~(1u << b));
            uint64_t v = resource->LateValue[b];
            if (drawRead != 0 && drawFence > v) v = drawFence;
            *value = v;
            return true;
        }
        if (drawRead != 0) {
            *value = drawFence;
            return true;
        }
        return false;
    };

    uint64_t v = 0;
    if (due(HWM_DRAWREAD_TYPE9, resource->DrawRead9, sync.DrawReadFence9, &v) &&
        InWindow(sync, HWM_DRAWREAD_TYPE9, v)) {
        // The command word carries the low 16 bits of the value from bit 5 upwards, with the
        // station in the bits below. For v = 0x12345 the value field is 0x2345 << 5 = 0x468A0.
        uint32_t* p = *c;
        *p++ = HWM_READFENCE_WAIT_T9 | (uint32_t)((v & 0xFFFFu) << 5) | station;
        *c = p;
    }
    if (due(HWM_DRAWREAD_TYPE10, resource->DrawRead10, sync.DrawReadFence10, &v) &&
        InWindow(sync, HWM_DRAWREAD_TYPE10, v)) {
        if (DrainsForReadFence10(hwmGetAppId_krv(server))) {
            // For these applications the pixel shader is drained and a new type-10 fence is raised
            // and waited for by unit 4. The new value is later than v, so waiting for it covers v.
            hwmEncodePsDrain_krv(c);
            const uint64_t f = ++sync.FenceCounter[HWM_DRAWREAD_TYPE10];
            hwmEncodeFenceWaitPair_krv(&server->Cmd, hwmiRevisionBit_krv(server), 4,
                                       HWM_DRAWREAD_TYPE10, f, c);
        } else {
            uint32_t* p = *c;
            *p++ = HWM_READFENCE_WAIT_T10 | (uint32_t)((v & 0xFFFFu) << 5) | station;
            *c = p;
        }
    }
    return space.Close();
}

QVRESULT hwmSendFenceWaitBeforeFfcConfig_krv(TIV2Server_krv* server, uint32_t** cursor)
{
    return hwmSendInternalFenceWaitPair_krv(server, HWM_FFC_WAIT_UNIT, HWM_FFC_FENCE_TYPE, cursor);
}

QVRESULT hwmSendExternalFence_krv(TIV2Server_krv* server, uint32_t** cursor, uint32_t offset,
                                  uint64_t value, MM_ALLOCATION_KRV* allocation)
{
    if (server == nullptr || cursor == nullptr || *cursor == nullptr || allocation == nullptr ||
        allocation->hAllocation == 0)
        return HWM_FENCE_REFUSE("external fence needs a cursor and an allocation");
    const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
    HWM_CMD_ADDRREF_KRV ref = {};
    // The handle is stored as an integer and handed on as the pointer type that the reference
    // expects; it is not dereferenced here.
    ref.pAllocation = (struct __SvcAllocation*)(uintptr_t)allocation->hAllocation;
    ref.GpuAddress = allocation->GpuAddress;
    ref.Write = 1;
    ref.SlotId = SlotBase[MM_DRIVERID_EXTERNAL_FENCE];
    ref.TypeWord = MM_DRIVERID_EXTERNAL_FENCE;
    ref.Offset = offset;
    QVRESULT r = hwmEmitExternalFence_krv(&ctx, &ref, value, cursor);
    if (r != QV_OK) return HWM_FENCE_REFUSE("external fence not written");
    return QV_OK;
}

QVRESULT hwmiWaitExternalFenceFor_krv(TIV2Server_krv* server, uint32_t offset, uint64_t value,
                                      MM_ALLOCATION_KRV* allocation, uint32_t timeoutMs)
{
    if (server == nullptr || allocation == nullptr || allocation->hAllocation == 0) {
        OS_PRINT(1, "%s: no allocation to wait on @ %s L%d\n", __func__, __func__, __LINE__);
        // Every failure of this function is the positive value 1, so callers must compare with
        // QV_OK; a test for a negative result would miss it.
        return 1;
    }
    // The eight bytes of the fence must fit: in 4,096 bytes, offset 4,088 passes and 4,089 is
    // refused. The 64-bit sum cannot wrap for offsets near the 32-bit limit. A size of 0 skips the
    // check.
    if (allocation->Size != 0 && ((uint64_t)offset + 8u > allocation->Size)) {
        OS_PRINT(1, "%s: fence offset %u outside the allocation @ %s L%d\n", __func__, offset,
                 __func__, __LINE__);
        return 1;
    }
    void* cpu = nullptr;
    if (mmLockAllocation_krv(server, allocation, HWM_EXTFENCE_LOCK_FLAGS, &cpu) != QV_OK ||
        cpu == nullptr) {
        OS_PRINT(1, "%s: fence allocation cannot be mapped @ %s L%d\n", __func__, __func__,
                 __LINE__);
        return 1;
    }
    const volatile uint8_t* word = (const volatile uint8_t*)cpu + offset;
    const uint64_t deadline = NowMilliseconds() + timeoutMs;
    uint32_t sleepUs = 50;
    QVRESULT result = QV_OK;
    // A value beyond the awaited one also ends the wait. The word is read before the deadline is
    // tested, so a fence already reached succeeds even with a timeout of 0.
    while (ReadFenceWord(word) < value) {
        if (NowMilliseconds() >= deadline) {
            OS_PRINT(1, "%s: fence value 0x%llx not reached after %u ms @ %s L%d\n", __func__,
                     (unsigned long long)value, timeoutMs, __func__, __LINE__);
            result = 1;
            break;
        }
        SleepMicroseconds(sleepUs);
        // The pause doubles from 50 through 800 to 1,600 microseconds and stays there, giving
        // quick answers for short waits and few wake-ups for long ones. The timeout can be overrun
        // by about one pause.
        if (sleepUs < 1000) sleepUs *= 2;
    }
    // Reached after success and after a timeout alike, so the lock taken above is matched on both
    // paths.
    mmUnlockAllocation_krv(server, allocation);
    return result;
}

QVRESULT hwmWaitExternalFence_krv(TIV2Server_krv* server, uint32_t** /*cursor*/, uint32_t offset,
                                  uint64_t value, MM_ALLOCATION_KRV* allocation)
{
    // Blocks the calling thread and writes no command words, which is why the cursor is ignored.
    return hwmiWaitExternalFenceFor_krv(server, offset, value, allocation,
                                        HWM_EXTFENCE_TIMEOUT_MS);
}

}  // extern "C"
