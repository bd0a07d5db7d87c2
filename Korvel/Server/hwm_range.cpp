// Memory-interface ranges (see hwm_range.h).
#include "hwm_range.h"

#include <cstring>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_cmd_encode.h"
#include "hwm_core.h"
#include "hwm_fence.h"
#include "hwm_waitstation.h"
#include "mm_slotbase.h"
#include "stm_hwcontext.h"
#include "utl_arraylist.h"
#include "vog_format.h"

namespace {

// The format must be a string literal, because it is joined to the literals around it at compile
// time; the ## before the arguments lets a message without values compile.
#define RANGE_LOG_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr uint32_t kWaitUnit = 4;           // the unit that waits around range changes
constexpr uint32_t kProgramWaitUnit = 1;    // after re-emitted references
constexpr uint32_t kRangeFenceType = 0;
// The order matters: entry k of this list is the reference patched into register 4r + 1 + k of
// range r, so hwmProgramAllRanges_krv can derive the register from the position. It matches the
// dwords that hwmiSetRange_krv writes.
constexpr uint32_t kClassRefs[3] = {HWM_RANGE_CLASS_START, HWM_RANGE_CLASS_END,
                                    HWM_RANGE_CLASS_FLAGBUF};

// Used for the 32-bit range masks, so r must stay below 32.
uint32_t Bit(uint32_t r) { return 1u << r; }

// Flag-buffer state with both tables, or null.
RM_FLAGBUF_STATE_KRV* RangeState(const RM_RESOURCE_KRV* resource)
{
    if (!resource || !resource->pFlagBuffer) return nullptr;
    RM_FLAGBUF_STATE_KRV* s = resource->pFlagBuffer;
    // An empty table counts as no table, so a caller that gets a pointer back can index row 0 and
    // entry 0 of both arrays.
    if (!s->pRangeTable || !s->pRangeIndex || s->RangeUserCount == 0 || s->EntryCount == 0)
        return nullptr;
    return s;
}

// The data allocation that an entry's range covers: the entry's own
// allocation under one allocation per sub-resource, else the first.
const MM_ALLOCATION_KRV* DataAllocation(const RM_RESOURCE_KRV* resource, uint32_t entry)
{
    if (!resource->pAllocations || resource->AllocationCount == 0) return nullptr;
    // The entry number selects an allocation only under separate allocations. With one shared
    // allocation entry 5 still maps to allocation 0, while with separate ones it maps to
    // allocation 5, or to null if there are fewer than six.
    const uint32_t i = rmFlagTest(resource->Flags, RM_FLAG_SEPARATE_ALLOCS) ? entry : 0;
    return i < resource->AllocationCount ? &resource->pAllocations[i] : nullptr;
}

// Byte offset of an entry's flags inside the flag buffer.
uint32_t FlagOffset(const RM_RESOURCE_KRV* resource, uint32_t entry)
{
    const RM_FLAGBUF_STATE_KRV* s = resource->pFlagBuffer;
    // Offset 0 is the start of the flag buffer, which is also the answer for one shared allocation
    // or a missing range list.
    if (!rmFlagTest(resource->Flags, RM_FLAG_SEPARATE_ALLOCS) || !s->pFlagBuf ||
        !s->pFlagBuf->pRanges || entry >= resource->SubResourceCount)
        return 0;
    // Start is divided by 8 to give bytes: a Start of 4096 becomes byte offset 512.
    return s->pFlagBuf->pRanges[entry].Start / 8u;
}

// The first non-zero fast-clear format of the resource's slices, or 0.
uint32_t FirstClearFormat(const RM_RESOURCE_KRV* resource)
{
    if (!resource->pSubResources) return 0;
    for (uint32_t i = 0; i < resource->SubResourceCount; ++i) {
        const RM_SUBRESOURCEINFO_KRV& sub = resource->pSubResources[i];
        if (!sub.pSlices) continue;
        // A depth of 0 is treated as one slice, so a flat sub-resource still has its first slice
        // examined.
        const uint32_t slices = sub.Depth ? sub.Depth : 1u;
        for (uint32_t k = 0; k < slices; ++k)
            if (sub.pSlices[k].FastClearFormat != 0) return sub.pSlices[k].FastClearFormat;
    }
    return 0;
}

// The handle is itself the address of the tracking record. A zero handle turns into a null
// pointer, which is why hwmiSetRange_krv rejects zero handles before it adds references.
__SvcAllocation* Tracking(const MM_ALLOCATION_KRV* a)
{
    return reinterpret_cast<__SvcAllocation*>((uintptr_t)a->hAllocation);
}

// Registers one reference of a range with the command manager. Slots are grouped by class with one
// per range, so range 3 of a class whose base is 40 uses slot 43. The location at must point at
// the dword that holds the address field, inside the commands being written.
QVRESULT AddRef(TIV2Server_krv* server, const MM_ALLOCATION_KRV* a, uint32_t write,
                uint32_t cls, uint32_t range, uint64_t offset, uint32_t* at)
{
    CMARG_ADDALLOCATION ref = {};
    ref.pAllocation = Tracking(a);
    ref.Flags = write ? CM_ADDALLOCATION_FLAG_WRITE : 0u;
    ref.SlotId = SlotBase[cls] + range;
    ref.TypeWord = cls;
    ref.Offset = offset;
    ref.pPatchLocation = at;
    const QVRESULT r = cmAddAllocation(server->hCmdManager, &ref);
    if (r != QV_OK) RANGE_LOG_ERROR("reference of class %u for range %u refused", cls, range);
    return r;
}

// Masked write of register 4r: bit 0 enables or disables range r.
void WriteEnable(uint32_t range, uint32_t enable, uint32_t** cursor)
{
    uint32_t* p = *cursor;
    // Three dwords are written: header, value and mask. The mask of 1 confines the write to bit 0,
    // so the control bits that hwmiSetRange_krv put in the same register survive a disable and a
    // later enable.
    p[0] = hwmMaskedWriteHeader_krv(HWM_RANGE_REG_BLOCK, (4u * range) & 0xFFu, 1);
    p[1] = enable ? 1u : 0u;
    p[2] = 1u;
    *cursor = p + 3;
}

// Releases the three slots of range r. The free-slot entries name the last
// word written, so that they stay inside the commands even when these are
// submitted right after.
QVRESULT FreeSlots(TIV2Server_krv* server, uint32_t range, uint32_t** cursor)
{
    // At least one dword must already have been written through this cursor; the callers guarantee
    // it by calling WriteEnable first.
    uint32_t* at = *cursor - 1;
    QVRESULT result = QV_OK;
    for (uint32_t cls : kClassRefs) {
        CMARG_ADDALLOCATION ref = {};
        ref.SlotId = SlotBase[cls] + range;
        ref.TypeWord = cls;
        ref.Offset = 0;
        ref.pPatchLocation = at;
        const QVRESULT r = cmFreeSlot(server->hCmdManager, &ref);
        if (r != QV_OK) {
            // A refused slot does not stop the loop, so the remaining classes are still released
            // and the last failure is returned.
            RANGE_LOG_ERROR("slot of class %u for range %u not released", cls, range);
            result = r;
        }
    }
    return result;
}

QVRESULT Pair(TIV2Server_krv* server, uint32_t unit, uint32_t type, uint32_t** cursor)
{
    return hwmSendInternalFenceWaitPair_krv(server, unit, type, cursor);
}

bool ServerOk(const TIV2Server_krv* server)
{
    return server && server->hCmdManager && server->pHWInfo;
}

// The owner resource of a range of the server's table (through the
// allocation record the range was bound for), or null.
RM_RESOURCE_KRV* RangeOwner(const TIV2Server_krv* server, uint32_t r)
{
    // The table stores a pointer to the resource's allocation record, not a copy, so that record
    // must stay in place while the range refers to it. A null pointer marks a range without an
    // owner.
    const auto* a = static_cast<const MM_ALLOCATION_KRV*>(server->Ranges.Range[r].pLayoutEntry);
    return a ? a->pResource : nullptr;
}

// Range numbers the acquire scheme may hand to a request of a range class.
void AllowedRanges(uint32_t rangeClass, uint32_t* first, uint32_t* last)
{
    if (rangeClass == 0) {
        *first = HWM_RANGE_CLASS0_FIRST;
        *last = HWM_RANGE_CLASS0_LAST;
    } else {
        *first = 0;
        *last = HWM_RANGE_OTHER_LAST;
    }
}

// Sorts an access type into a group and a level inside that group, for the comparison in
// hwmiNeedUpdateRangeInfo_krv. Types not named here share group 0, level 0.
void AccessGroupLevel(uint32_t type, uint32_t* group, uint32_t* level)
{
    switch (type) {
    case 2: case 12: case 16: case 21: case 29:
        *group = 2; *level = 1; break;
    case HWM_RANGE_ACCESS_SAMPLE:
        *group = 2; *level = 2; break;
    case HWM_RANGE_ACCESS_TARGET:
        *group = 1; *level = 3; break;
    default:
        *group = 0; *level = 0; break;
    }
}

// Clears an entry of the previous owner of range r (it no longer holds r).
void DetachRange(TIV2Server_krv* server, uint32_t r)
{
    HWM_RANGE_ENTRY_KRV& e = server->Ranges.Range[r];
    RM_RESOURCE_KRV* owner = RangeOwner(server, r);
    if (owner) {
        // Looks the row up without claiming one, since a missing row means there is nothing to
        // clear. The comparison with r protects an owner whose entry has meanwhile moved to
        // another range.
        uint32_t* entry = hwmiRangeEntry_krv(server, owner, e.SubResource, 0);
        if (entry && *entry == r) *entry = HWM_RANGE_NONE;
    }
    e.pLayoutEntry = nullptr;
}

}  // namespace

extern "C" {

// Emits a cache flush and, if asked, a fence and wait pair behind it. The wait is skipped when the
// flush fails, but the command space is closed either way, and the earlier error wins over the one
// from closing.
QVRESULT hwmFlushMxuCache_krv(TIV2Server_krv* server, uint32_t withWait, uint32_t** cursor)
{
    if (!ServerOk(server)) {
        RANGE_LOG_ERROR("no server");
        return QV_E_INVALIDARG;
    }
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RANGE_MXU_FLUSH_DWORDS) != QV_OK) {
        RANGE_LOG_ERROR("no command space");
        return QV_E_INVALIDARG;
    }
    QVRESULT r = hwmFlushInvalidateCache_krv(server, 31, 16, space.Cursor());
    if (r == QV_OK && withWait) r = Pair(server, kWaitUnit, 4, space.Cursor());
    const QVRESULT released = space.Close();
    return r != QV_OK ? r : released;
}

// Finds the table cell that tells which range this server holds for an entry. Rows belong to
// servers through pRangeIndex, and the cell is at row * EntryCount + entry: row 2, entry 3 with 6
// entries per row is cell 15. The result points into the table, so callers change the binding by
// writing through it. Null means no table, an entry out of range, or no row for the server.
uint32_t* hwmiRangeEntry_krv(const TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                             uint32_t entry, uint32_t claim)
{
    RM_FLAGBUF_STATE_KRV* s = RangeState(resource);
    if (!server || !s || entry >= s->EntryCount) return nullptr;
    uint32_t row = UTL_INDEX_NONE;
    for (uint32_t i = 0; i < s->RangeUserCount && row == UTL_INDEX_NONE; ++i)
        if (s->pRangeIndex[i] == server->ServerId) row = i;
    if (row == UTL_INDEX_NONE && claim) {
        for (uint32_t i = 0; i < s->RangeUserCount && row == UTL_INDEX_NONE; ++i) {
            // A row is claimed only after the search above found none for this server, so one
            // server does not occupy two rows.
            if (!rmIsRangeIndexFree(s->pRangeIndex[i])) continue;
            row = i;
            s->pRangeIndex[i] = server->ServerId;
            // The whole row is reset, not just the requested entry; otherwise range numbers left
            // by the row's previous user would be read as ranges this server holds.
            for (uint32_t k = 0; k < s->EntryCount; ++k)
                s->pRangeTable[(uint64_t)i * s->EntryCount + k] = HWM_RANGE_NONE;
        }
        if (row == UTL_INDEX_NONE)
            RANGE_LOG_ERROR("no free range row for server %u", server->ServerId);
    }
    if (row == UTL_INDEX_NONE) return nullptr;
    return &s->pRangeTable[(uint64_t)row * s->EntryCount + entry];
}

// Builds the two 64-bit words that hwmiSetRange_krv writes to the four registers of a range. Start
// and end are counted in address units and the flag address in flag units. Nothing is emitted
// here, and words is left untouched on failure.
QVRESULT hwmiRangeWords_krv(const RM_RESOURCE_KRV* resource, uint32_t entry, int32_t flagA,
                            int32_t flagB, uint64_t words[2])
{
    if (!words || !resource || !resource->pFlagBuffer || !resource->pFlagBuffer->pFlagBuf) {
        RANGE_LOG_ERROR("no flag buffer");
        return QV_E_INVALIDARG;
    }
    const MM_ALLOCATION_KRV* data = DataAllocation(resource, entry);
    if (!data) {
        RANGE_LOG_ERROR("no data allocation for entry %u", entry);
        return QV_E_INVALIDARG;
    }
    const RM_FLAGBUF_STATE_KRV* s = resource->pFlagBuffer;
    const uint64_t dataAddress = data->GpuAddress;

    uint64_t w0 = s->Control;
    // Bits 2 and 3 are cleared first so that values stored in Control cannot mix with the
    // request's flags. With flagA 1 and flagB 0 the two bits become 0x8.
    w0 &= ~0xCull;
    w0 |= (uint64_t)(flagA & 1) << 3;
    w0 |= (uint64_t)(flagB & 1) << 2;
    // A typeless colour resource names the format of its fast-clear values.
    if (rmFlagTest(resource->Flags, RM_FLAG_TYPELESS) &&
        rmFlagField(resource->Flags, RM_FLAG_KIND_SHIFT, 2) == RM_KIND_COLOR) {
        // The format replaces bits 4 to 11, so format 0x2B appears as 0x2B0. If no slice has a
        // fast-clear format, the one already in Control stays.
        const uint32_t format = FirstClearFormat(resource);
        if (format != 0) w0 = (w0 & ~0xFF0ull) | ((uint64_t)(format & 0xFFu) << 4);
    }
    // The start address takes the top 18 bits, 46 to 63. They lie in the high dword, which is why
    // the start reference patches that dword.
    w0 = (w0 & ((1ull << 46) - 1)) | ((dataAddress / HWM_RANGE_ADDRESS_UNIT) << 46);

    // The end is rounded up so that a partly covered last unit is included: a start at 2 units and
    // a size of 1.5 units give an end of 4. The mask keeps the 18-bit field from spilling into the
    // bits above it.
    const uint64_t end =
        ((s->CoveredSize + dataAddress + HWM_RANGE_ADDRESS_UNIT - 1) / HWM_RANGE_ADDRESS_UNIT) &
        0x3FFFFull;
    const uint32_t flagAddress =
        s->pFlagBuf->Allocation.GpuAddress + FlagOffset(resource, entry);  // 32-bit sum
    // Of the control value only bits 0 to 13 and 32 to 36 are kept. The end field fills bits 14 to
    // 31 between them, and the flag address starts at bit 37.
    uint64_t w1 = (uint64_t)s->ControlByte & (0x3FFFull | (0x1Full << 32));
    w1 |= end << 14;
    w1 |= (uint64_t)(flagAddress / HWM_RANGE_FLAG_UNIT) << 37;
    words[0] = w0;
    words[1] = w1;
    return QV_OK;
}

// Writes the registers of one range, adds the three references that let the addresses be patched,
// and ends with a fence and wait pair. It changes neither the range masks nor the resource's
// entry; that bookkeeping belongs to the callers, such as hwmAcquireRanges_krv.
QVRESULT hwmiSetRange_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t entry,
                          uint32_t range, int32_t flagA, int32_t flagB,
                          const uint64_t* clearValue, uint32_t** cursor)
{
    if (!ServerOk(server) || range >= HWM_RANGE_COUNT) {
        RANGE_LOG_ERROR("no server or bad range %u", range);
        return QV_E_INVALIDARG;
    }
    uint64_t words[2] = {};
    if (hwmiRangeWords_krv(resource, entry, flagA, flagB, words) != QV_OK)
        return QV_E_INVALIDARG;
    const MM_ALLOCATION_KRV* data = DataAllocation(resource, entry);
    const MM_ALLOCATION_KRV* flags = &resource->pFlagBuffer->pFlagBuf->Allocation;
    // Tested before the command space is opened, so a rejected call leaves no half-written range
    // in the stream.
    if (!data->hAllocation || !flags->hAllocation) {
        RANGE_LOG_ERROR("data or flag allocation does not exist");
        return QV_E_INVALIDARG;
    }
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RANGE_SWITCH_DWORDS, 3, 3) != QV_OK) {
        RANGE_LOG_ERROR("no command space");
        return QV_E_INVALIDARG;
    }
    uint32_t** c = space.Cursor();
    uint32_t* p = *c;
    // Four consecutive registers starting at 4 * range: range 5 uses 20 to 23. The first carries
    // the enable bit that WriteEnable changes, and the other three hold the start, end and flag
    // addresses.
    p[0] = hwmRegWriteHeader_krv(HWM_RANGE_REG_BLOCK, (4u * range) & 0xFFu, 4);
    p[1] = (uint32_t)words[0];
    p[2] = (uint32_t)(words[0] >> 32);
    p[3] = (uint32_t)words[1];
    p[4] = (uint32_t)(words[1] >> 32);
    QVRESULT result = AddRef(server, data, 0, HWM_RANGE_CLASS_START, range, 0, &p[2]);
    // The offset is the covered size, so this reference resolves to the end of the data while
    // using the same allocation as the start. A failure here does not skip the remaining
    // references; the first error is kept.
    QVRESULT r = AddRef(server, data, 0, HWM_RANGE_CLASS_END, range,
                        resource->pFlagBuffer->CoveredSize, &p[3]);
    if (result == QV_OK) result = r;
    // The flag buffer is the one reference of the three marked as written.
    r = AddRef(server, flags, 1, HWM_RANGE_CLASS_FLAGBUF, range, FlagOffset(resource, entry),
               &p[4]);
    if (result == QV_OK) result = r;
    p += 5;
    // Clear values have two registers per range, placed from register 128 on: range 3 uses 134 and
    // 135. Ranges from HWM_RANGE_CLEAR_RANGES up have none, so their clear value is ignored.
    if (clearValue && range < HWM_RANGE_CLEAR_RANGES) {
        p[0] = hwmRegWriteHeader_krv(HWM_RANGE_REG_BLOCK, (2u * range + 128u) & 0xFFu, 2);
        p[1] = (uint32_t)*clearValue;
        p[2] = (uint32_t)(*clearValue >> 32);
        p += 3;
    }
    *c = p;
    r = Pair(server, kWaitUnit, kRangeFenceType, c);
    if (result == QV_OK) result = r;
    const QVRESULT released = space.Close();
    return result != QV_OK ? result : released;
}

// Waits until work that used the range is finished, choosing the flush and fence type from the
// access recorded in the server's table. It must therefore run before AccessType or Kind of the
// range is overwritten for a new user.
QVRESULT hwmiWaitRange_krv(TIV2Server_krv* server, uint32_t range, uint32_t** cursor)
{
    if (!ServerOk(server) || range >= HWM_RANGE_COUNT) {
        RANGE_LOG_ERROR("no server or bad range %u", range);
        return QV_E_INVALIDARG;
    }
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RANGE_CLEAR_DWORDS) != QV_OK) {
        RANGE_LOG_ERROR("no command space");
        return QV_E_INVALIDARG;
    }
    const HWM_RANGE_ENTRY_KRV& e = server->Ranges.Range[range];
    QVRESULT r = QV_OK;
    uint32_t type = 9;
    switch (e.AccessType) {
    case HWM_RANGE_ACCESS_TARGET:
        // For target access the kind decides: kind 9 gets flush 6 and fence type 6, while kinds 0
        // to 7 and kind 12 get flush 8 and fence type 7. The other access types emit no flush,
        // just the fence pair.
        if (e.Kind >= 8 && e.Kind != 12) {
            r = hwmFlushInvalidateCache_krv(server, 6, 6, space.Cursor());
            type = 6;
        } else {
            r = hwmFlushInvalidateCache_krv(server, 8, 8, space.Cursor());
            type = 7;
        }
        break;
    case HWM_RANGE_ACCESS_34:
        type = 7;
        break;
    case HWM_RANGE_ACCESS_SAMPLE:
        type = 10;
        break;
    default:
        type = 9;
        break;
    }
    if (r == QV_OK) r = Pair(server, kWaitUnit, type, space.Cursor());
    const QVRESULT released = space.Close();
    return r != QV_OK ? r : released;
}

// Temporarily puts a resource entry on a fixed range chosen by the caller, or takes it off again.
// The range the entry already holds is disabled during that time and enabled again at the end. The
// entry and the in-use masks are not changed, so the held range is still known when the call to
// unbind arrives.
QVRESULT hwmSwitchReservedRange_krv(TIV2Server_krv* server, const HWM_RESERVED_RANGE_KRV* request,
                                    uint32_t** cursor)
{
    if (!ServerOk(server) || !request || request->Range >= HWM_RANGE_COUNT) {
        RANGE_LOG_ERROR("bad range request");
        return QV_E_INVALIDARG;
    }
    RM_FLAGBUF_STATE_KRV* s = RangeState(request->pResource);
    if (!s || request->SubResource >= s->EntryCount) {
        RANGE_LOG_ERROR("resource without range table, or entry out of range");
        return QV_E_INVALIDARG;
    }
    const uint32_t r = request->Range;
    const uint32_t* entry = hwmiRangeEntry_krv(server, request->pResource, request->SubResource, 1);
    // An entry without a usable range number counts as holding nothing, so the disable and enable
    // steps are skipped for it.
    const uint32_t held = entry && *entry < HWM_RANGE_COUNT ? *entry : HWM_RANGE_NONE;

    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RANGE_SWITCH_DWORDS, 3, 6) != QV_OK) {
        RANGE_LOG_ERROR("no command space");
        return QV_E_INVALIDARG;
    }
    uint32_t** c = space.Cursor();
    QVRESULT result = QV_OK;
    // Keeps the first error while the later steps still run.
    auto keep = [&result](QVRESULT v) {
        if (result == QV_OK) result = v;
    };
    if (request->Bind) {
        if (held != HWM_RANGE_NONE) {
            // The wait comes before the disable, so that earlier work through the held range
            // finishes while the range is still enabled.
            keep(hwmiWaitRange_krv(server, held, c));
            WriteEnable(held, 0, c);
        }
        keep(hwmiSetRange_krv(server, request->pResource, request->SubResource, r,
                              request->FlagA, request->FlagB, request->pClearValue, c));
        // Recorded for the later unbind, whose hwmiWaitRange_krv call picks its flush and fence
        // type from these two values.
        server->Ranges.Range[r].AccessType = request->AccessType;
        server->Ranges.Range[r].Kind = request->Kind;
    } else {
        keep(hwmiWaitRange_krv(server, r, c));
        WriteEnable(r, 0, c);
        // Must follow WriteEnable, because the free-slot entries point at the last dword written.
        keep(FreeSlots(server, r, c));
        if (held != HWM_RANGE_NONE) WriteEnable(held, 1, c);
        keep(Pair(server, kWaitUnit, kRangeFenceType, c));
    }
    const QVRESULT released = space.Close();
    return result != QV_OK ? result : released;
}

// Returns 1 when the new access may take over a range that is in use: its group differs, or its
// level is at least the current one. Sample access (group 2, level 2) over type 12 (group 2, level
// 1) gives 1; the reverse gives 0, and hwmAcquireRanges_krv then defers the request.
uint32_t hwmiNeedUpdateRangeInfo_krv(const TIV2Server_krv* /*server*/, uint32_t newAccessType,
                                     uint32_t currentAccessType)
{
    uint32_t gNew = 0, lNew = 0, gCur = 0, lCur = 0;
    AccessGroupLevel(newAccessType, &gNew, &lNew);
    AccessGroupLevel(currentAccessType, &gCur, &lCur);
    if (gNew != gCur) return 1;
    return lNew >= lCur ? 1u : 0u;
}

// Marks a range as no longer needed without emitting commands. The registers and the resource's
// entry stay as they are, so a later acquire can take the same range back without a wait. Until
// then the range may be cleared or given to another resource.
QVRESULT hwmUnboundRange_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t entry)
{
    if (!server) return QV_E_INVALIDARG;
    const uint32_t* e = hwmiRangeEntry_krv(server, resource, entry, 0);
    if (!e) {
        RANGE_LOG_ERROR("resource without range table, or no entry %u", entry);
        return QV_E_INVALIDARG;
    }
    const uint32_t r = *e;
    // An entry that holds no range is a success, so unbinding twice or unbinding an unused entry
    // is harmless to the masks.
    if (r >= HWM_RANGE_COUNT) return QV_OK;
    server->Ranges.InUseMask &= ~Bit(r);
    server->Ranges.UnboundMask |= Bit(r);
    // The fence value orders unbound ranges by age; hwmAcquireRanges_krv reuses the one with the
    // smallest value first.
    server->Ranges.Range[r].UnbindFence = server->Sync.DrawReadFence10;
    return QV_OK;
}

// Really takes the range away from the entry: disables it, releases its slots and removes it from
// both masks, so that it is free for the next request. With withWait 0 no wait for earlier use is
// emitted before the disable. An entry without a range returns success and writes nothing.
QVRESULT hwmClearRange_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t entry,
                           uint32_t withWait, uint32_t** cursor)
{
    if (!server) return QV_E_INVALIDARG;
    uint32_t* e = hwmiRangeEntry_krv(server, resource, entry, 0);
    if (!e || *e == HWM_RANGE_NONE) return QV_OK;
    const uint32_t r = *e;
    // A number outside the table is reset here, before it could be used as a shift count or an
    // array index.
    if (r >= HWM_RANGE_COUNT) {
        RANGE_LOG_ERROR("entry %u holds range %u; cleared", entry, r);
        *e = HWM_RANGE_NONE;
        return QV_E_INVALIDARG;
    }
    if (!ServerOk(server)) return QV_E_INVALIDARG;
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RANGE_CLEAR_DWORDS, 0, 3) != QV_OK) {
        RANGE_LOG_ERROR("no command space");
        return QV_E_INVALIDARG;
    }
    uint32_t** c = space.Cursor();
    QVRESULT result = QV_OK;
    if (withWait) result = hwmiWaitRange_krv(server, r, c);
    // Leaving either bit set would make the acquire scheme treat the freed range as busy.
    server->Ranges.InUseMask &= ~Bit(r);
    server->Ranges.UnboundMask &= ~Bit(r);
    WriteEnable(r, 0, c);
    QVRESULT v = Pair(server, kWaitUnit, kRangeFenceType, c);
    if (result == QV_OK) result = v;
    v = FreeSlots(server, r, c);
    if (result == QV_OK) result = v;
    *e = HWM_RANGE_NONE;
    server->Ranges.Range[r].pLayoutEntry = nullptr;
    const QVRESULT released = space.Close();
    return result != QV_OK ? result : released;
}

// Clears the unbound ranges whose owner is a render target, with a wait for each. Ranges in use
// and those of other resources are left alone.
QVRESULT hwmRemoveDiscardRangesForRenderTarget_krv(TIV2Server_krv* server, uint32_t** cursor)
{
    if (!server) return QV_E_INVALIDARG;
    QVRESULT result = QV_OK;
    for (uint32_t r = 0; r < HWM_RANGE_COUNT; ++r) {
        if ((server->Ranges.UnboundMask & Bit(r)) == 0) continue;
        RM_RESOURCE_KRV* owner = RangeOwner(server, r);
        if (!owner || !rmFlagTest(owner->Flags, RM_FLAG_RENDER_TARGET)) continue;
        const QVRESULT v =
            hwmClearRange_krv(server, owner, server->Ranges.Range[r].SubResource, 1, cursor);
        if (result == QV_OK) result = v;
    }
    return result;
}

// Clears ranges that were unbound in submitted work, without a wait.
QVRESULT hwmRemoveUnuseRanges_krv(TIV2Server_krv* server, uint32_t** cursor)
{
    if (!server) return QV_E_INVALIDARG;
    QVRESULT result = QV_OK;
    for (uint32_t r = 0; r < HWM_RANGE_COUNT; ++r) {
        if ((server->Ranges.SubmittedUnboundMask & Bit(r)) == 0) continue;
        server->Ranges.SubmittedUnboundMask &= ~Bit(r);
        // The range may have been taken back by hwmAcquireRanges_krv since it was submitted. Its
        // unbound bit is then gone and it must keep its binding, so just the submitted bit is
        // dropped.
        if ((server->Ranges.UnboundMask & Bit(r)) == 0) continue;
        RM_RESOURCE_KRV* owner = RangeOwner(server, r);
        if (!owner) continue;
        const QVRESULT v =
            hwmClearRange_krv(server, owner, server->Ranges.Range[r].SubResource, 0, cursor);
        if (result == QV_OK) result = v;
    }
    return result;
}

// Emits the address registers of the live ranges again and empties the slots of the others.
// Without force it does nothing unless the ranges were marked dirty.
QVRESULT hwmProgramAllRanges_krv(TIV2Server_krv* server, uint32_t force, uint32_t** cursor)
{
    if (!server) return QV_E_INVALIDARG;
    if (!force && !server->Ranges.Dirty) return QV_OK;
    server->Ranges.Dirty = 0;
    if (!ServerOk(server)) return QV_E_INVALIDARG;
    TIV2_AllocationState* states = cmGetAllocationState(server->hCmdManager, 0);
    if (!states) {
        RANGE_LOG_ERROR("the engine has no slot table");
        return QV_E_INVALIDARG;
    }
    // Ranges that are neither in use nor unbound lose their slots.
    const uint32_t live = server->Ranges.InUseMask | server->Ranges.UnboundMask;
    const uint32_t slots = SlotBase[MM_DRIVERID_LAST];
    for (uint32_t r = 0; r < HWM_RANGE_COUNT; ++r) {
        if (live & Bit(r)) continue;
        for (uint32_t cls : kClassRefs) {
            const uint32_t slot = SlotBase[cls] + r;
            if (slot < slots) {
                // An emptied slot no longer names an allocation, so a range that has been given up
                // does not keep its old one referenced.
                states[slot].pAllocation = nullptr;
                states[slot].Offset = 0;
            }
        }
    }
    if (live == 0) return QV_OK;
    HwmiSpace_krv space(server);
    if (space.Open(cursor, HWM_RANGE_PROGRAM_DWORDS, 3 * HWM_RANGE_COUNT,
                   3 * HWM_RANGE_COUNT) != QV_OK) {
        RANGE_LOG_ERROR("no command space");
        return QV_E_INVALIDARG;
    }
    uint32_t** c = space.Cursor();
    uint32_t* const start = *c;
    for (uint32_t r = 0; r < HWM_RANGE_COUNT; ++r) {
        if ((live & Bit(r)) == 0) continue;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t cls = kClassRefs[k];
            *c = stmProgramAllocation_krv(server, states, *c, HWM_RANGE_REG_BLOCK, 4u * r + 1u + k,
                                          cls, r, 1,
                                          cls == HWM_RANGE_CLASS_FLAGBUF
                                              ? CM_ADDALLOCATION_FLAG_WRITE
                                              : 0u);
        }
    }
    QVRESULT result = QV_OK;
    // The fence pair is needed only if an address was really emitted, which the moved cursor
    // shows.
    if (*c != start) result = Pair(server, kProgramWaitUnit, kRangeFenceType, c);
    const QVRESULT released = space.Close();
    return result != QV_OK ? result : released;
}

// Gives a range to each request of the acquire list that can have one. It tries the range the
// entry already holds, then a free one, then the longest unbound one, then one in use with lower
// priority. Served requests stay in the list for hwmSetRanges_krv, which writes their registers;
// the others move to the deferred list. It must therefore run before hwmSetRanges_krv.
QVRESULT hwmAcquireRanges_krv(TIV2Server_krv* server, uint32_t** cursor)
{
    if (!server || !server->Ranges.pAcquireList || !server->Ranges.pDeferredList)
        return QV_E_INVALIDARG;
    HWM_RANGE_STATE_KRV& rs = server->Ranges;
    QVRESULT result = QV_OK;
    auto keep = [&result](QVRESULT v) {
        if (result == QV_OK) result = v;
    };
    if (server->RegOptions.VOGDW_ClearRangeAtDiscardMaskWithRT == 1 && rs.UnboundMask != 0)
        keep(hwmRemoveDiscardRangesForRenderTarget_krv(server, cursor));

    void* list = rs.pAcquireList;
    const uint32_t count = utlArrayListGetCount(list);
    uint32_t index = utlArrayListGetHead(list);
    for (uint32_t n = 0; n < count && index != UTL_INDEX_NONE; ++n) {
        // Taken now, because the element may be deleted before the loop advances.
        const uint32_t next = utlArrayListGetNext(list, index);
        const HWM_RANGE_REQUEST_KRV req =
            *static_cast<const HWM_RANGE_REQUEST_KRV*>(utlArrayListGetAt(list, index));
        uint32_t first = 0, last = 0;
        AllowedRanges(req.RangeClass, &first, &last);
        uint32_t* entry = hwmiRangeEntry_krv(server, req.pResource, req.SubResource, 1);
        const MM_ALLOCATION_KRV* data = entry ? DataAllocation(req.pResource, req.SubResource)
                                              : nullptr;
        bool served = false;
        bool deferred = (entry == nullptr || data == nullptr);
        if (!deferred && *entry != HWM_RANGE_NONE) {
            const uint32_t e = *entry;
            // A held range can lie outside the numbers allowed for this request's class. It is
            // then cleared, which empties the entry, and the request goes on to the search below.
            if (e >= HWM_RANGE_COUNT || e < first || e > last) {
                keep(hwmClearRange_krv(server, req.pResource, req.SubResource, 1, cursor));
            } else if (rs.InUseMask & Bit(e)) {
                if (hwmiNeedUpdateRangeInfo_krv(server, req.AccessType, rs.Range[e].AccessType))
                    served = true;
                else
                    deferred = true;
            } else {
                // The entry's own range was unbound but not yet reused, so taking it back needs no
                // wait and no search.
                rs.UnboundMask &= ~Bit(e);
                served = true;
            }
        }
        uint32_t range = served ? *entry : HWM_RANGE_NONE;
        if (!served && !deferred) {
            const uint32_t busy = rs.InUseMask | rs.UnboundMask;
            for (uint32_t r = first; r <= last && range == HWM_RANGE_NONE; ++r)
                if ((busy & Bit(r)) == 0) range = r;
            if (range == HWM_RANGE_NONE) {
                // Picks the smallest unbind fence: of ranges unbound at 40 and 25, the one at 25
                // is taken. On equal values the lower range number wins.
                for (uint32_t r = first; r <= last; ++r)
                    if ((rs.UnboundMask & Bit(r)) &&
                        (range == HWM_RANGE_NONE ||
                         rs.Range[r].UnbindFence < rs.Range[range].UnbindFence))
                        range = r;
                if (range != HWM_RANGE_NONE) {
                    // The wait reads the old user's access type, and DetachRange needs the old
                    // owner and sub-resource, so both come before the table row is refilled below.
                    keep(hwmiWaitRange_krv(server, range, cursor));
                    DetachRange(server, range);
                    rs.UnboundMask &= ~Bit(range);
                }
            }
            if (range == HWM_RANGE_NONE) {
                // Only a strictly lower priority can be displaced, and the lowest goes first. A
                // request of priority 2 facing ranges of priority 3, 2 and 1 takes the last one;
                // facing only 3 and 2 it is deferred.
                for (uint32_t r = first; r <= last; ++r)
                    if ((rs.InUseMask & Bit(r)) && rs.Range[r].Priority < req.Priority &&
                        (range == HWM_RANGE_NONE ||
                         rs.Range[r].Priority < rs.Range[range].Priority))
                        range = r;
                if (range != HWM_RANGE_NONE) {
                    RMARG_RESOLVE_KRV resolve = {};
                    resolve.pResource = RangeOwner(server, range);
                    resolve.SubResource = rs.Range[range].SubResource;
                    // The displaced owner is resolved while the range is still recorded as its
                    // own; after DetachRange its entry no longer names the range.
                    if (resolve.pResource) keep(rmSendSrResolveCmd_krv(server, &resolve, cursor));
                    DetachRange(server, range);
                }
            }
        }
        if (range != HWM_RANGE_NONE && !deferred) {
            *entry = range;
            HWM_RANGE_ENTRY_KRV& t = rs.Range[range];
            // Stored as a pointer into the resource's allocation array; RangeOwner follows it
            // later to find the resource again.
            t.pLayoutEntry = const_cast<MM_ALLOCATION_KRV*>(data);
            t.SubResource = req.SubResource;
            t.AccessType = req.AccessType;
            t.Kind = req.Kind;
            t.Priority = req.Priority;
            rs.InUseMask |= Bit(range);
        } else {
            // Not served now: kept in the deferred list.
            const uint32_t d = utlArrayListNew(rs.pDeferredList);
            if (d == UTL_INDEX_NONE) {
                RANGE_LOG_ERROR("deferred list cannot grow; request dropped");
                keep(QV_E_OUTOFMEMORY);
            } else {
                auto* dst = static_cast<HWM_RANGE_REQUEST_KRV*>(
                    utlArrayListGetAt(rs.pDeferredList, d));
                // The list links lie at the start of the element, so copying the request over it
                // would overwrite them with links of the acquire list. They are saved here and put
                // back after the copy.
                const UTIL_ARRAY_LINK link = *reinterpret_cast<const UTIL_ARRAY_LINK*>(dst);
                *dst = req;
                dst->LinkPrev = link.prev;
                dst->LinkNext = link.next;
                utlArrayListAdd(rs.pDeferredList, d, 1);
            }
            utlArrayListDelete(list, index);
        }
        index = next;
    }
    return result;
}

// Writes the registers for the requests that hwmAcquireRanges_krv left in the list, and empties
// the list as it goes.
QVRESULT hwmSetRanges_krv(TIV2Server_krv* server, uint32_t** cursor)
{
    if (!server || !server->Ranges.pAcquireList) return QV_E_INVALIDARG;
    void* list = server->Ranges.pAcquireList;
    QVRESULT result = QV_OK;
    const uint32_t count = utlArrayListGetCount(list);
    uint32_t index = utlArrayListGetHead(list);
    for (uint32_t n = 0; n < count && index != UTL_INDEX_NONE; ++n) {
        const uint32_t next = utlArrayListGetNext(list, index);
        const HWM_RANGE_REQUEST_KRV req =
            *static_cast<const HWM_RANGE_REQUEST_KRV*>(utlArrayListGetAt(list, index));
        const uint32_t* entry = hwmiRangeEntry_krv(server, req.pResource, req.SubResource, 0);
        // The range number comes from the resource's entry, not from the request. A request whose
        // entry holds no range by now is removed without writing anything.
        if (entry && *entry < HWM_RANGE_COUNT) {
            const QVRESULT v = hwmiSetRange_krv(
                server, req.pResource, req.SubResource, *entry,
                (req.Flags & HWM_RANGE_REQUEST_FLAG_A) ? 1 : 0,
                (req.Flags & HWM_RANGE_REQUEST_FLAG_B) ? 1 : 0,
                req.HasClearValue ? &req.ClearValue : nullptr, cursor);
            if (result == QV_OK) result = v;
        }
        // Removed even if programming failed; the request is not tried again from this list, and
        // the first error is returned.
        utlArrayListDelete(list, index);
        index = next;
    }
    return result;
}

}  // extern "C"
