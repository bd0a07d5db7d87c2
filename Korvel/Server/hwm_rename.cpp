// Rename buffers.
#include "hwm_rename.h"

#include <cstring>

#include "mm_adapter.h"
#include "vog_format.h"

namespace {

// Creation and a change of generation both map the ring through this one path. A lock that reports
// success without an address is turned into QV_E_OUTOFMEMORY, so a caller that gets QV_OK can use
// *cpu without testing it.
QVRESULT LockRing(TIV2Server_krv* server, STM_RENAME_BUFFER_KRV* buffer, void** cpu)
{
    *cpu = nullptr;
    const QVRESULT r =
        mmLockAllocation_krv(server, &buffer->Allocation, STM_RENAME_LOCK_FLAGS, cpu);
    // Recorded before the null check, so LockOut[0] can hold QV_OK while the caller gets
    // QV_E_OUTOFMEMORY; LockOut[1] is then 0 and tells the cases apart.
    buffer->LockOut[0] = (uint32_t)r;
    buffer->LockOut[1] = *cpu != nullptr ? 1u : 0u;
    if (r == QV_OK && *cpu == nullptr) return QV_E_OUTOFMEMORY;
    return r;
}

}  // namespace

extern "C" {

QVRESULT stmCreateRenameBuffer_krv(TIV2Server_krv* server, uint32_t entrySize,
                                   uint32_t entryCount, uint32_t allocationId,
                                   STM_RENAME_BUFFER_KRV* buffer, uint32_t persistent)
{
    // Cleared first: a refused buffer has no allocation, and its users refuse it.
    if (buffer != nullptr) memset(buffer, 0, sizeof(*buffer));
    // The product is checked in 64 bits because the size below is multiplied in 32: 0x10000
    // entries of 0x10000 bytes would wrap to 0 there. The same limit keeps the offsets of
    // stmGetNextRenameBuffer_krv from wrapping.
    if (server == nullptr || buffer == nullptr || entrySize == 0 || entryCount == 0 ||
        (uint64_t)entrySize * entryCount > 0xFFFFFFFFu) {
        OS_PRINT(1, "%s: bad rename buffer @ %s L%d\n", __func__, __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    buffer->AllocationId = allocationId;
    buffer->EntrySize = entrySize;
    buffer->EntryCount = entryCount;
    buffer->Persistent = persistent;

    MMARG_ALLOC_KRV request = {};
    request.Size = entrySize * entryCount;
    request.RequestFlags = STM_RENAME_REQ_FLAGS;
    request.RequestedPool = STM_RENAME_POOL;
    request.AllocationUsage = allocationId;
    request.pTarget = &buffer->Allocation;
    QVRESULT r = mmAlloc_krv(server, &request);
    if (r < 0) {
        memset(buffer, 0, sizeof(*buffer));
        return r;
    }
    // NextEntry is still 0 from the memset, so the first stmGetNextRenameBuffer_krv call hands out
    // entry 0 without a rename.
    if (!persistent) return r;
    void* cpu = nullptr;
    r = LockRing(server, buffer, &cpu);
    if (r != QV_OK) {
        // The ring cannot be mapped: give the memory back and leave no buffer.
        mmFree_krv(server, &buffer->Allocation);
        memset(buffer, 0, sizeof(*buffer));
        return r;
    }
    buffer->pEntry0 = (uint8_t*)cpu;
    return r;
}

QVRESULT stmGetNextRenameBuffer_krv(TIV2Server_krv* server, STM_RENAME_BUFFER_KRV* buffer,
                                    void** cpuAddress, uint32_t* offset)
{
    if (server == nullptr || buffer == nullptr || buffer->Allocation.hAllocation == 0 ||
        buffer->EntryCount == 0) {
        OS_PRINT(1, "%s: no rename buffer @ %s L%d\n", __func__, __func__, __LINE__);
        return QV_E_INVALIDARG;
    }
    if (cpuAddress != nullptr) *cpuAddress = nullptr;
    // With 4 entries of 256 bytes the calls give offsets 0, 256, 512 and 768. The fifth finds
    // NextEntry at 4, renames, gives offset 0 again and leaves NextEntry at 1, because entry 0 is
    // then taken.
    if (buffer->NextEntry >= buffer->EntryCount) {
        // A new generation: rename the allocation.
        QVRESULT r = QV_OK;
        // The old mapping is given up before the new lock. pEntry0 is cleared at once, so if that
        // lock fails, the next call skips the unlock and only tries the lock again, with NextEntry
        // still at the end.
        if (buffer->Persistent && buffer->pEntry0 != nullptr) {
            r = mmUnlockAllocation_krv(server, &buffer->Allocation);
            if (r != QV_OK) return r;
            buffer->pEntry0 = nullptr;
        }
        void* cpu = nullptr;
        r = LockRing(server, buffer, &cpu);
        if (r != QV_OK) return r;
        if (buffer->Persistent) {
            buffer->pEntry0 = (uint8_t*)cpu;
            if (cpuAddress != nullptr) *cpuAddress = cpu;
        } else {
            // Here the lock served only to rename the memory, so it is undone at once and
            // *cpuAddress stays null.
            r = mmUnlockAllocation_krv(server, &buffer->Allocation);
            if (r != QV_OK) return r;
        }
        if (offset != nullptr) *offset = 0;
        buffer->NextEntry = 1;
        return QV_OK;
    }
    const uint32_t at = buffer->NextEntry * buffer->EntrySize;
    if (offset != nullptr) *offset = at;
    if (buffer->Persistent && buffer->pEntry0 != nullptr && cpuAddress != nullptr)
        *cpuAddress = buffer->pEntry0 + at;
    buffer->NextEntry++;
    return QV_OK;
}

QVRESULT stmDestroyRenameBuffer_krv(TIV2Server_krv* server, STM_RENAME_BUFFER_KRV* buffer)
{
    if (server == nullptr || buffer == nullptr) return QV_E_INVALIDARG;
    QVRESULT r = QV_OK;
    if (buffer->Persistent && buffer->pEntry0 != nullptr) {
        r = mmUnlockAllocation_krv(server, &buffer->Allocation);
        buffer->pEntry0 = nullptr;
    }
    // The free runs even when the unlock failed; of two failures the unlock's is returned.
    const QVRESULT freed = mmFree_krv(server, &buffer->Allocation);
    return r != QV_OK ? r : freed;
}

}  // extern "C"
