// Hardware-slot registers, the context-save dump and its file.
#include "stm_hwcontext.h"

#include <cstdio>
#include <cstring>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_cmd_encode.h"
#include "hwm_regoptions.h"
#include "mm_adapter.h"
#include "mm_api.h"
#include "os_dump.h"
#include "os_mem.h"
#include "vog_format.h"

namespace {

// Turns entries of the engine's slot table into register-write packets and produces a diagnostic
// image of the chip context. The register writer stores a reserved address directly, or writes 0
// and hands the command manager the place to patch. The image takes two calls governed by the same
// VOGDW_DumpChipImagePerDraw option: one records a context save into the command stream, the other
// submits that stream, maps the allocation and writes it to a numbered file. The save must be
// recorded first, or the file shows whatever the allocation held before.
#define STM_LOG_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr uint32_t kTotalBytes = STM_HWCONTEXT_DUMP_BYTES + STM_HWCONTEXT_SIM_BYTES;

__SvcAllocation* Tracking(const MM_ALLOCATION_KRV* a)
{
    return reinterpret_cast<__SvcAllocation*>((uintptr_t)a->hAllocation);
}

}  // namespace

extern "C" {

// The cursor is passed by value, so the caller must store the returned pointer or the next writer
// overwrites this packet. It needs room for count + 1 dwords.
uint32_t* stmProgramAllocation_krv(TIV2Server_krv* server, const TIV2_AllocationState* states,
                                   uint32_t* cursor, uint32_t block, uint32_t firstRegister,
                                   MM_DRIVERID_KRV slotClass, uint32_t firstSlot, uint32_t count,
                                   uint32_t use)
{
    // slotClass is bounded here, before it is used as an index into SlotBase.
    if (!server || !server->hCmdManager || !states || !cursor || count == 0 ||
        count > HWM_REG_COUNT_MAX || block > HWM_REG_BLOCK_MAX || slotClass >= MM_DRIVERID_COUNT) {
        STM_LOG_ERROR("bad request (block %u, class %u, count %u)", block, slotClass, count);
        return cursor;
    }
    // Every slot asked for must lie inside the engine's table.
    const uint64_t firstIndex = (uint64_t)SlotBase[slotClass] + firstSlot;
    // The sum is 64 bits wide: a firstSlot near 0xFFFFFFFF would wrap in 32 bits and pass this
    // test.
    if (firstIndex + count > SlotBase[MM_DRIVERID_LAST]) {
        STM_LOG_ERROR("slots %u+%u of class %u lie beyond the %u slots", firstSlot, count,
                      slotClass, SlotBase[MM_DRIVERID_LAST]);
        return cursor;
    }
    // Trailing slots without allocation are dropped from the packet.
    uint32_t last = 0;
    // With count 4 and allocations only in the first and third slot, last becomes 3: the second
    // register gets 0 and the fourth is not written at all.
    for (uint32_t i = 1; i <= count; ++i)
        if (states[firstIndex + i - 1].pAllocation) last = i;
    if (last == 0) return cursor;
    for (uint32_t i = 1; i <= last; ++i) {
        const uint32_t index = (uint32_t)firstIndex + i - 1;
        const TIV2_AllocationState& slot = states[index];
        // Cleared first, so that an empty slot or a refused reference leaves 0 and not an old
        // dword of the command buffer.
        cursor[i] = 0;
        if (!slot.pAllocation) continue;
        const uint64_t reserved = mmGetReservedPhyAddr(slot.pAllocation);
        // CM_ALLOCATION_NO_OFFSET is a marker, not a distance, so it must not be added to an
        // address. The reference below still receives the unchanged value.
        const uint64_t offset = slot.Offset == CM_ALLOCATION_NO_OFFSET ? 0 : slot.Offset;
        if (reserved != 0) {
            cursor[i] = (uint32_t)(reserved + offset);
            continue;
        }
        CMARG_ADDALLOCATION ref = {};
        ref.pAllocation = slot.pAllocation;
        ref.Flags = use;
        ref.SlotId = index;
        ref.TypeWord = slotClass;
        ref.Offset = slot.Offset;
        ref.pPatchLocation = &cursor[i];
        if (cmAddAllocation(server->hCmdManager, &ref) != QV_OK)
            STM_LOG_ERROR("reference of slot %u refused; the register gets 0", index);
    }
    cursor[0] = hwmRegWriteHeader_krv(block, firstRegister & 0xFFu, last);
    return cursor + last + 1;
}

QVRESULT stmInitAddressContext(TIV2Server_krv* /*server*/)
{
    return QV_OK;
}

QVRESULT stmDumpHardwareContext_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation,
                                    uint32_t** cursor)
{
    if (!server || !cursor || !*cursor) {
        STM_LOG_ERROR("no server or command cursor");
        return QV_E_INVALIDARG;
    }
    if (server->RegOptions.VOGDW_DumpChipImagePerDraw == 0 || !allocation ||
        allocation->hAllocation == 0)
        return QV_OK;
    uint32_t* p = *cursor;
    CMARG_ADDALLOCATION ref = {};
    ref.pAllocation = Tracking(allocation);
    ref.Flags = CM_ADDALLOCATION_FLAG_WRITE;
    ref.SlotId = SlotBase[MM_DRIVERID_HW_CONTEXT];
    ref.TypeWord = MM_DRIVERID_HW_CONTEXT;
    ref.Offset = 0;
    // The address word follows the packet header at p. Registering it before anything is encoded
    // means that a refusal leaves the stream and the cursor untouched.
    ref.pPatchLocation = p + 1;
    const QVRESULT r = cmAddAllocation(server->hCmdManager, &ref);
    if (r != QV_OK) {
        STM_LOG_ERROR("reference of the context-save allocation refused");
        return r;
    }
    return hwmEncodeContextSave_krv(allocation->GpuAddress, cursor, nullptr);
}

QVRESULT stmSaveContextBufferToFile_krv(TIV2Server_krv* server,
                                        const MM_ALLOCATION_KRV* allocation)
{
    if (!server) {
        STM_LOG_ERROR("no server");
        return QV_E_INVALIDARG;
    }
    if (server->RegOptions.VOGDW_DumpChipImagePerDraw == 0) return QV_OK;
    if (!allocation || allocation->hAllocation == 0 ||
        allocation->Size < STM_HWCONTEXT_DUMP_BYTES) {
        STM_LOG_ERROR("no context-save allocation of %u bytes", STM_HWCONTEXT_DUMP_BYTES);
        return QV_E_INVALIDARG;
    }
    // The recorded save must be submitted before the allocation is read, and the simulator engine
    // is flushed after that submission.
    if (server->hCmdManager) {
        cmFlush(server->hCmdManager, 0);
        cmCModelFlushEngine(server->hCmdManager, 0);
    }

    char dir[HWM_DUMP_DIR_BYTES];
    const QVRESULT dr =
        hwmGetPrivateDumpDir_krv(server->RegOptions.DumpDirectory, dir, sizeof(dir));
    // The number is taken before the directory result is checked, so a failed attempt uses one up
    // and leaves a gap in the file names.
    const uint32_t number = server->HwContextDumpCounter++;
    if (dr != QV_OK) {
        STM_LOG_ERROR("no private dump directory");
        return QV_E_RETRY;
    }
    char path[HWM_DUMP_DIR_BYTES + 32];
    char name[32];
    std::snprintf(name, sizeof(name), STM_HWCONTEXT_FILE_FORMAT, (int)number);
    // No separator is inserted, so dir has to end with one. snprintf returns the length it needed,
    // which is how the next test detects a cut path.
    const int length = std::snprintf(path, sizeof(path), "%s%s", dir, name);
    if (length < 0 || (size_t)length >= sizeof(path)) {
        STM_LOG_ERROR("dump path too long");
        return QV_E_RETRY;
    }

    void* cpu = nullptr;
    const QVRESULT lr =
        mmLockAllocation_krv(server, allocation, STM_HWCONTEXT_LOCK_FLAGS, &cpu);
    if (lr < 0 || !cpu) {
        STM_LOG_ERROR("context-save allocation cannot be mapped");
        // A lock that reports success but gives no pointer is turned into an error, so the caller
        // never takes it for a written file.
        return lr < 0 ? lr : QV_E_INVALIDARG;
    }
    const void* sim = server->RegOptions.CModel.pValue[HWM_CMODEL_SETREGISTERBUFFER];
    uint32_t written = 0;
    void* block = nullptr;
    // Without a simulator buffer, or when the joint block cannot be allocated, the file is still
    // written with the context part alone.
    if (sim && osAllocMem(kTotalBytes, TAG_DQ7, &block) == OS_MEM_OK && block) {
        std::memcpy(block, cpu, STM_HWCONTEXT_DUMP_BYTES);
        std::memcpy((uint8_t*)block + STM_HWCONTEXT_DUMP_BYTES, sim, STM_HWCONTEXT_SIM_BYTES);
        written = osDumpDataFile(path, block, kTotalBytes, 0);
        osFreeMem(block);
    } else {
        written = osDumpDataFile(path, cpu, STM_HWCONTEXT_DUMP_BYTES, 0);
    }
    // Unlocked before the write result is examined, so the failure path releases the mapping too.
    mmUnlockAllocation_krv(server, allocation);
    if (!written) {
        STM_LOG_ERROR("cannot write %s", path);
        return QV_E_RETRY;
    }
    return QV_OK;
}

}  // extern "C"
