// Shader code and memory in video memory: instance code allocations and
// their upload, shader deletion, constant-buffer slots, the execution-unit
// thread space and the EU drain words.
#include <cstring>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_copy.h"
#include "hwm_fence.h"
#include "hwm_waitstation.h"
#include "mm_slotbase.h"
#include "mm_adapter.h"
#include "os_mem.h"
#include "stm_shader_desc.h"
#include "utl_instcache.h"
#include "vog_format.h"

namespace {

// Moves compiled shader code and constants into video memory, releases them again, and writes the
// thread-space and drain commands. A code upload allocates the instance's memory on first use,
// copies by CPU mapping or copy engine, invalidates two caches over the range and then stores the
// address in the instance's register image. That image has to be generated before the upload call,
// since the address goes into a packet already present in it. Functions that accept a null cursor
// open command space of their own; otherwise they write into the caller's stream.
#define STM_LOG_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr uint32_t kCodeEndBytes = 8;
constexpr uint32_t kInvalidateBothDwords = 16;
constexpr uint32_t kThreadSpaceMinimum = 0x200000u;
constexpr uint32_t kThreadSpaceChunk = 0x8000000u;
constexpr uint32_t kThreadSpaceCapsWord = 24;
constexpr uint32_t kLockWrite = 0x2u;

// The six types are consecutive, so a type that passes can index the server's stage table as type
// - STM_SHADER_TYPE_CS.
bool ValidType(uint32_t type) { return type >= STM_SHADER_TYPE_CS && type <= STM_SHADER_TYPE_PS; }

// The register of an instance image that holds the code address (the
// stage's "header-only" code register), by shader type.
uint32_t CodeRegisterHeader(uint32_t type)
{
    // The register count of 1 is part of the header searched for, so the packet must write this
    // register alone. The default case is the pixel stage, because the caller has already checked
    // the type.
    switch (type) {
    case STM_SHADER_TYPE_CS:
    case STM_SHADER_TYPE_VS: return hwmRegWriteHeader_krv(13, 5, 1);
    case STM_SHADER_TYPE_HS: return hwmRegWriteHeader_krv(20, 4, 1);
    case STM_SHADER_TYPE_DS: return hwmRegWriteHeader_krv(21, 4, 1);
    case STM_SHADER_TYPE_GS: return hwmRegWriteHeader_krv(14, 3, 1);
    default: return hwmRegWriteHeader_krv(18, 2, 1);
    }
}

// Takes 64 bits so that a caller's sum or product arrives unwrapped and is refused here, before it
// is narrowed to the 32-bit request size.
QVRESULT Allocate(TIV2Server_krv* server, MM_ALLOCATION_KRV* target, uint64_t bytes, uint32_t id, uint32_t pool)
{
    if (bytes == 0 || bytes > 0xFFFFFFFFu) {
        STM_LOG_ERROR("allocation of %llu bytes refused", (unsigned long long)bytes);
        return QV_E_INVALIDARG;
    }
    MMARG_ALLOC_KRV request = {};
    request.Size = (uint32_t)bytes;
    request.RequestedPool = pool;
    request.AllocationUsage = id;
    request.pTarget = target;
    return mmAlloc_krv(server, &request);
}

// Compiler memory goes back through the compiler's own callback; without one the block is left
// alone. The caller's pointer is not cleared, so callers that keep the record must do that
// themselves.
void FreeThrough(SCM_COMPILERINFO_KRV* ci, void* block)
{
    if (block != nullptr && ci != nullptr && ci->pfnFree != nullptr) ci->pfnFree(block);
}

}  // namespace

extern "C" {

// Does not check whether the record already holds an allocation; stmSetVidmemCode_krv calls it
// only while the handle is 0. The usage id comes from the stage table, so each shader type can
// have its own class.
QVRESULT stmCreateShaderInstanceVidMem_krv(TIV2Server_krv* server, SCM_SHADER_INFO_KRV* info)
{
    if (server == nullptr || info == nullptr || info->instance == nullptr || !ValidType(stmInfoType_krv(info))) {
        STM_LOG_ERROR("no server, shader or current instance");
        return QV_E_INVALIDARG;
    }
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const uint32_t id = server->Stage[stmInfoType_krv(info) - STM_SHADER_TYPE_CS].Value[STM_STAGE_WORD_CODE_CLASS];
    return Allocate(server, stmVidMem_krv(&inst->codeAllocation), (uint64_t)inst->codeSize + kCodeEndBytes, id,
                    STM_CODE_POOL);
}

// A null cursor is allowed and selects separate command space, but a cursor whose write pointer is
// null is refused.
QVRESULT stmSetVidmemCode_krv(TIV2Server_krv* server, SCM_SHADER_INFO_KRV* info, uint32_t** cursor)
{
    if (server == nullptr || info == nullptr || info->instance == nullptr || !ValidType(stmInfoType_krv(info)) ||
        (cursor != nullptr && *cursor == nullptr)) {
        STM_LOG_ERROR("no server, shader, current instance or write pointer");
        return QV_E_INVALIDARG;
    }
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    MM_ALLOCATION_KRV* code = stmVidMem_krv(&inst->codeAllocation);
    bool upload = inst->codeDirty != 0;
    if (code->hAllocation == 0) {
        const QVRESULT r = stmCreateShaderInstanceVidMem_krv(server, info);
        if (r < 0) return r;
        // New memory holds no code yet, so it is filled even when codeDirty is 0.
        upload = true;
    }
    if (upload) {
        if (inst->code == nullptr || inst->codeSize == 0) {
            STM_LOG_ERROR("instance without code");
            return QV_E_INVALIDARG;
        }
        if (pfnCModelFlushEngine != nullptr) {
            void* cpu = nullptr;
            const QVRESULT r = mmLockAllocation_krv(server, code, kLockWrite, &cpu);
            if (r < 0 || cpu == nullptr) return r < 0 ? r : QV_E_OUTOFMEMORY;
            std::memcpy(cpu, inst->code, inst->codeSize);
            // The tail fits because the allocation was requested as codeSize + kCodeEndBytes.
            std::memset(static_cast<uint8_t*>(cpu) + inst->codeSize, 0xFF, kCodeEndBytes);
            mmUnlockAllocation_krv(server, code);
        } else {
            HWMARG_VIDMEMCOPY_KRV copy = {};
            copy.Buffer.pDstAllocation = code;
            copy.Buffer.pSrcHostData = inst->code;
            copy.Buffer.SrcFlags = HWM_DESC_HOST;
            // The copy size is in bits, so 100 bytes become 800. Widening comes before the
            // multiplication, which keeps large sizes from wrapping.
            copy.Buffer.SizeInBits = (int64_t)inst->codeSize * 8;
            QVRESULT r = hwmVidMemCopy_krv(server, &copy, cursor);
            // The pair follows the copy and precedes the invalidations, so that the caches are not
            // invalidated ahead of the new code.
            if (r == QV_OK) r = hwmSendInternalFenceWaitPair_krv(server, 2, 1, cursor);
            if (r < 0) return r;
        }
        const uint32_t type = stmInfoType_krv(info);
        if (cursor != nullptr) {
            QVRESULT r = stmInvalidateEuL1ICache_krv(server, code, type, inst->codeSize, 0, cursor);
            if (r == QV_OK) r = stmInvalidateSpL2Cache_krv(server, code, inst->codeSize, 0, cursor);
            if (r < 0) return r;
        } else {
            ContentFlagSet(server, 1);
            HwmiSpace_krv space(server);
            QVRESULT r = space.Open(nullptr, kInvalidateBothDwords, 2, 4);
            if (r == QV_OK) {
                r = stmInvalidateEuL1ICache_krv(server, code, type, inst->codeSize, 0, space.Cursor());
                if (r == QV_OK) r = stmInvalidateSpL2Cache_krv(server, code, inst->codeSize, 0, space.Cursor());
                space.Close();
            } else {
                r = QV_E_INVALIDARG;
            }
            // Reset before the result is tested, so the flag does not stay set on the failure
            // return.
            ContentFlagSet(server, 0);
            if (r < 0) {
                STM_LOG_ERROR("no command space for the code invalidations");
                return r;
            }
        }
        // Failures above return before this line, so a flag that was set stays set and the next
        // call uploads again.
        inst->codeDirty = 0;
    }
    // The code address into the instance's code register.
    const uint32_t header = CodeRegisterHeader(stmInfoType_krv(info));
    // Done even without an upload, so a regenerated image receives the address again. The search
    // returns the index of the header and the value is the dword after it; an image without this
    // packet is left unchanged.
    const uint32_t at = stmFindImagePacket_krv(inst->regImage, inst->regImageDwords, header);
    if (at != ~0u && at + 1 < STM_INSTANCE_REGIMAGE_DWORDS) inst->regImage[at + 1] = code->GpuAddress;
    return QV_OK;
}

// The state manager's allocations and buffers go first and the compiler's record last, because
// everything freed here is reached through info. A null server skips the first part but still
// deletes the compiler's record.
QVRESULT stmDeleteShader_krv(TIV2Server_krv* server, SCM_COMPILERINFO_KRV* compilerInfo, SCM_SHADER_INFO_KRV* info)
{
    if (info == nullptr) return QV_OK;
    STM_SHADER_KRV* shader = info->outputShader;
    if (server != nullptr && shader != nullptr) {
        mmFree_krv(server, stmVidMem_krv(&shader->codeAllocation[1]));
        if (shader->hostBuffer[0] != nullptr) osFreeMem(shader->hostBuffer[0]);
        shader->hostBuffer[0] = nullptr;
        mmFree_krv(server, stmVidMem_krv(&shader->codeAllocation[0]));
        if (shader->hostBuffer[1] != nullptr) osFreeMem(shader->hostBuffer[1]);
        shader->hostBuffer[1] = nullptr;
        mmFree_krv(server, stmVidMem_krv(&shader->immAllocation));
        for (STM_VIDMEM_KRV& cb : shader->cbAllocation) mmFree_krv(server, stmVidMem_krv(&cb));
        // The instances: every code allocation, and the patched code of the
        // instances after the compiled one.
        if (shader->instanceCache != nullptr) {
            auto* cache = static_cast<UTIL_INSTANCE_CACHE*>(shader->instanceCache);
            for (uint32_t i = 0; i < cache->slotCapacity; ++i) {
                auto* inst = static_cast<STM_SHADER_INSTANCE_KRV*>(utlGetInstance(cache, i));
                // The walk covers the whole capacity, so slots not in use have to be recognised by
                // their id of 0xFFFFFFFF and passed over.
                if (inst == nullptr || utlGetInstanceUniqueId(cache, i) == 0xFFFFFFFFu) continue;
                mmFree_krv(server, stmVidMem_krv(&inst->codeAllocation));
                // Instance 0 points at the same code block as shader->code, which is freed further
                // down; freeing it here as well would release it twice.
                if (i != 0) {
                    FreeThrough(compilerInfo, inst->code);
                    FreeThrough(compilerInfo, inst->secondBuffer);
                }
            }
            // Only now may the cache go, since the loop reads the instance records out of it.
            utlDestroyInstanceCache(cache);
            shader->instanceCache = nullptr;
            // The current instance may lie in the cache just destroyed, so the pointer is cleared
            // before scmDeleteShader_KRV receives info.
            if (info->instance != nullptr) info->instance = nullptr;
        }
        // The compiled EU code (compiler memory; the first instance shares it).
        FreeThrough(compilerInfo, shader->code);
        shader->code = nullptr;
        shader->codeSize = 0;
    }
    scmDeleteShader_KRV(compilerInfo, info);
    return QV_OK;
}

QVRESULT stmAllocateCSharp_krv(TIV2Server_krv* server, SCM_SHADER_INFO_KRV* info, uint32_t slot)
{
    // The slot indexes two arrays, cbAllocation and cbRecords, so it has to be below both limits.
    if (server == nullptr || info == nullptr || info->outputShader == nullptr || slot >= STM_CB_SLOTS ||
        slot >= SCM_CB_RECORDS) {
        STM_LOG_ERROR("no server or shader, or constant-buffer slot %u", slot);
        return QV_E_INVALIDARG;
    }
    MM_ALLOCATION_KRV* a = stmVidMem_krv(&info->outputShader->cbAllocation[slot]);
    // An existing allocation is kept as it is, which makes repeated calls harmless; its size is
    // not compared with the current record.
    if (a->hAllocation != 0) return QV_OK;
    const uint64_t bytes = (uint64_t)info->cbRecords[slot].vec4Count * 16u;
    if (bytes == 0) return QV_OK;   // nothing to hold
    // Whatever the reason for a failure, the caller sees out of memory.
    return Allocate(server, a, bytes, STM_CSHARP_USAGE, MM_POOL_LOCAL) < 0 ? QV_E_OUTOFMEMORY : QV_OK;
}

QVRESULT stmCreateCSharpAllocation_krv(TIV2Server_krv* server, SCM_SHADER_INFO_KRV* info)
{
    if (server == nullptr || info == nullptr || info->outputShader == nullptr) {
        STM_LOG_ERROR("no server or shader");
        return QV_E_INVALIDARG;
    }
    const SCM_CB_RECORD_KRV& icb = info->cbRecords[STM_IMM_CB_SLOT];
    // The model is bits 8-15 of the version token, so 0xFFFF0400 gives 4. Older models, and
    // records with flag bit 0 clear, succeed without an allocation.
    if (stmInfoModel_krv(info) < 4 || (icb.flags & 1u) == 0) return QV_OK;
    QVRESULT r = stmAllocateCSharp_krv(server, info, STM_IMM_CB_SLOT);
    if (r < 0) return r;
    MM_ALLOCATION_KRV* a = stmVidMem_krv(&info->outputShader->cbAllocation[STM_IMM_CB_SLOT]);
    // Success with the handle still 0 means that the record has a vec4Count of 0.
    if (a->hAllocation == 0) return QV_OK;
    void* cpu = nullptr;
    r = mmLockAllocation_krv(server, a, kLockWrite, &cpu);
    if (r < 0 || cpu == nullptr) return QV_E_OUTOFMEMORY;
    if (icb.data != nullptr) std::memcpy(cpu, icb.data, (size_t)icb.vec4Count * 16u);
    // Released only after the copy above, and cleared so that it cannot be freed a second time.
    if (info->immConstCopy != nullptr) {
        FreeThrough(info->compilerInfo, info->immConstCopy);
        info->immConstCopy = nullptr;
    }
    mmUnlockAllocation_krv(server, a);
    return QV_OK;
}

// Works in three steps: optional release of the old space, allocation of a new one when
// BytesPerThread is above 0, and the masked size write. Release with 0 bytes per thread therefore
// frees without a replacement.
QVRESULT stmUpdateEupThreadSpace_krv(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocation,
                                     const STM_THREADSPACE_INFO_KRV* ts, uint32_t** cursor)
{
    if (server == nullptr || allocation == nullptr || ts == nullptr || (cursor != nullptr && *cursor == nullptr)) {
        STM_LOG_ERROR("bad request");
        return QV_E_INVALIDARG;
    }
    HwmiSpace_krv space(server);
    // Two fence-wait pairs, the address write and the masked write.
    if (space.Open(cursor, 4 * HWM_RESERVE_FENCE_WAIT + 8, 1, 1) != QV_OK) {
        STM_LOG_ERROR("no command space");
        return QV_E_INVALIDARG;
    }
    if (ts->Release) {
        // Both pairs enter the stream ahead of the new address, so earlier work is waited for
        // before the register changes.
        hwmSendInternalFenceWaitPair_krv(server, 4, 7, space.Cursor());
        hwmSendInternalFenceWaitPair_krv(server, 4, 6, space.Cursor());
        mmFree_krv(server, allocation);
    }
    const uint32_t t = ts->BytesPerThread;
    uint32_t e = 0, s = 5;
    QVRESULT result = QV_OK;
    if (t > 0) {
        // Counts started units of 32 KiB per thread, and e is the exponent of the next power of
        // two. For 100,000 bytes, 1562 + 511 shifted right by 9 gives 4 units, so e is 2 and the
        // minimum below becomes 8 MiB.
        const uint32_t units = t < 64 ? 1u : (((t >> 6) + 511u) >> 9);
        while ((1u << e) < units) ++e;
        const uint32_t eus = server->pHWCaps != nullptr ? server->pHWCaps->Value[kThreadSpaceCapsWord] : 1u;
        uint64_t size = (uint64_t)t * 64u * eus;
        const uint64_t minimum = (uint64_t)kThreadSpaceMinimum << e;
        if (size < minimum) size = minimum;
        // Above 128 MiB the size is rounded up to whole chunks, then halved while s counts down.
        // 600 MiB gives c = 5, then 2, then 1, so s ends at 3 and 128 MiB are allocated. As s
        // stops at 1, c stays above 1 only from 32 chunks on.
        if (size > kThreadSpaceChunk) {
            uint64_t c = (size + kThreadSpaceChunk - 1) / kThreadSpaceChunk;
            while (c > 1 && s > 1) {
                c /= 2;
                --s;
            }
            size = c * kThreadSpaceChunk;
        }
        result = Allocate(server, allocation, size, STM_THREADSPACE_USAGE, STM_THREADSPACE_POOL);
        if (result < 0) return result;
        uint32_t* p = *space.Cursor();
        p[0] = hwmRegWriteHeader_krv(13, 1, 1);
        p[1] = allocation->GpuAddress;
        CMARG_ADDALLOCATION ref = {};
        ref.pAllocation = reinterpret_cast<__SvcAllocation*>((uintptr_t)allocation->hAllocation);
        ref.SlotId = SlotBase[STM_THREADSPACE_USAGE];
        ref.TypeWord = STM_THREADSPACE_USAGE;
        ref.Offset = 0;
        ref.pPatchLocation = p + 1;
        if (cmAddAllocation(server->hCmdManager, &ref) != QV_OK) STM_LOG_ERROR("thread-space reference refused");
        *space.Cursor() = p + 2;
    }
    // Written even when no space is wanted, then with e = 0 and s = 5, which is 0x00500000. The
    // mask covers bits 16-22: four bits for e and three for s, so e = 2 and s = 3 give 0x00320000.
    uint32_t* p = *space.Cursor();
    p[0] = hwmMaskedWriteHeader_krv(13, 6, 1);
    p[1] = ((e & 0xFu) << 16) | ((s & 7u) << 20);
    p[2] = 0x007F0000u;
    *space.Cursor() = p + 3;
    return result;
}

QVRESULT stmDrainEuCommand_krv(TIV2Server_krv* server, uint32_t index, uint32_t** cursor)
{
    if (server == nullptr || index >= HWM_EU_DRAIN_DWORDS || cursor == nullptr || *cursor == nullptr) {
        STM_LOG_ERROR("bad request (index %u)", index);
        return QV_E_INVALIDARG;
    }
    // Copies the prepared words from index to the end: index 0 writes all of them, the highest
    // valid index just one. EuDrainCopy must have been filled beforehand.
    return hwmEncodeWords_krv(server->Cmd.EuDrainCopy + index, HWM_EU_DRAIN_DWORDS - index, cursor);
}

}  // extern "C"
