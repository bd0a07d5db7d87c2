// Compiler memory: the scratch heap of a compile, the caller's allocation
// callbacks, the growable element pools, and the creation and release of the
// per-compile state.

#include <cstring>

#include "scm_internal.h"
#include "scm_ra.h"
#include "vog_format.h"

// ---------------------------------------------------------------------------
// Scratch memory of the running compile.
// ---------------------------------------------------------------------------
i32 scmAllocMem_krv(SCM_COMPILERINFO_KRV* ci, u32 size, void** out) {
    if (out == nullptr)
        return SCM_E_OUTOFMEMORY;
    *out = nullptr;
    // By this point *out is already null, so a failed call leaves the caller with a null pointer
    // next to the error code. A missing compiler info is recorded as out of memory, just like a
    // refusal by the heap.
    if (ci == nullptr || scmScratchAlloc_krv(ci->scratchHeap, size, out) != 0) {
        scmNoteOutOfMemory_krv();
        return SCM_E_OUTOFMEMORY;
    }
    return SCM_OK;
}

void scmFreeMem_krv(SCM_COMPILERINFO_KRV* ci, void* block) {
    if (ci != nullptr && block != nullptr)
        (void)scmScratchFree_krv(ci->scratchHeap, block);   // a foreign block is refused and ignored
}

u32 scmScratchEstimate_krv(float x) {
    // The test is written in the negative so that NaN, which fails any comparison, returns 0
    // together with the negative values.
    if (!(x >= 0.0f))
        return 0;
    // 4294967040 is 2^32 - 256, the largest float below 2^32. Converting a float of 2^32 or more
    // to u32 is undefined, so everything from this value up saturates.
    if (x >= 4294967040.0f)
        return 0xFFFFFFFFu;
    return static_cast<u32>(x);
}

// Adds one planned buffer to the total that scmInitScratchBuffer_krv later turns into a heap, so
// the calls must come before it. Each buffer counts 32 bytes extra: with 1000 bytes noted so far,
// 10 elements of 24 bytes raise the total to 1000 + 240 + 32 = 1272.
void scmAddScratchBufferSize(SCM_SHADER_INFO_KRV* shader, u32 count, u32 size) {
    u64 total = static_cast<u64>(shader->scratchSize) + static_cast<u64>(count) * size + 32u;
    // Saturating keeps an oversized request visible. A wrapped total would look small and give a
    // heap too small for the shader.
    shader->scratchSize = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(total);
}

i32 scmInitScratchBuffer_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILERINFO_KRV* ci = shader->compilerInfo;
    if (ci == nullptr)
        return SCM_E_OUTOFMEMORY;
    // The sum is done in 64 bits. In 32 bits a saturated total of 0xFFFFFFFF plus 4096 would wrap
    // to 4095 and could pass as a tiny request.
    if (static_cast<u64>(shader->scratchSize) + 4096u > SCM_MAX_SCRATCH_SIZE) {
        OS_PRINT(1, "scm: shader needs %u bytes of scratch memory, more than a compile may use\n",
                 shader->scratchSize);
        return SCM_E_OUTOFMEMORY;
    }
    // The heap pointer is replaced without a look at its old value, so an earlier heap has to go
    // through scmDeinitScratchBuffer_krv first.
    ci->scratchHeap = scmScratchCreate_krv(static_cast<u64>(shader->scratchSize) + 4096u);
    if (ci->scratchHeap == nullptr)
        return SCM_E_OUTOFMEMORY;
    return SCM_OK;
}

void scmDeinitScratchBuffer_krv(SCM_COMPILERINFO_KRV* ci) {
    if (ci != nullptr && ci->scratchHeap != nullptr) {
        scmScratchDestroy_krv(ci->scratchHeap);
        // Clearing the pointer turns a second call into a no-op.
        ci->scratchHeap = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Compiler memory: the caller's callbacks, always with the tag "DQ71".
// ---------------------------------------------------------------------------
i32 scmAllocateCompilerMemory_krv(SCM_COMPILERINFO_KRV* ci, u32 size, void** out) {
    if (out == nullptr)
        return SCM_E_OUTOFMEMORY;
    *out = nullptr;
    // A size of zero is refused here and never reaches the callback.
    if (ci == nullptr || ci->pfnAlloc == nullptr || size == 0) {
        scmNoteOutOfMemory_krv();
        return SCM_E_OUTOFMEMORY;
    }
    void* p = nullptr;
    // The callback can fail in two ways, by its return code or by leaving the pointer null, and
    // both count as out of memory.
    if (ci->pfnAlloc(size, SCM_MEM_TAG, &p) != 0 || p == nullptr) {
        scmNoteOutOfMemory_krv();
        return SCM_E_OUTOFMEMORY;
    }
    std::memset(p, 0, size);   // later passes rely on fresh memory reading as zero
    *out = p;
    return SCM_OK;
}

void scmFreeCompilerMemory_krv(SCM_COMPILERINFO_KRV* ci, void* block) {
    if (ci != nullptr && ci->pfnFree != nullptr && block != nullptr)
        ci->pfnFree(block);
}

// Grows an array by growBy elements and clears only the new tail. With a capacity of 16, growBy 16
// and 40-byte elements, the array becomes 32 * 40 = 1280 bytes and bytes 640 to 1279 are zeroed.
// The array may move, so pointers into the old one must not be kept.
i32 scmReallocateCompilerMemory_krv(SCM_COMPILERINFO_KRV* ci, void** array, u32* capacity, u32 growBy,
                                    u32 elementSize) {
    if (ci == nullptr || ci->pfnRealloc == nullptr || array == nullptr || capacity == nullptr) {
        scmNoteOutOfMemory_krv();
        return SCM_E_OUTOFMEMORY;
    }
    u64 newCount = static_cast<u64>(*capacity) + growBy;
    if (newCount * elementSize > 0x7FFFFFFFull) {
        scmNoteOutOfMemory_krv();
        return SCM_E_OUTOFMEMORY;
    }
    // The callback works on copies. The caller's array pointer and capacity are written only once
    // every check has passed.
    void* arr = *array;
    u32 cap = *capacity;
    // The callback must report a capacity raised by exactly growBy, because the clearing below
    // takes the new tail to be that long.
    if (ci->pfnRealloc(&arr, &cap, growBy, elementSize) != 0 || arr == nullptr ||
        cap != static_cast<u32>(newCount)) {
        scmNoteOutOfMemory_krv();
        return SCM_E_OUTOFMEMORY;
    }
    // The added elements read as zero (a grown block array has its new records unused).
    std::memset(static_cast<u8*>(arr) + static_cast<size_t>(*capacity) * elementSize, 0,
                static_cast<size_t>(growBy) * elementSize);
    *array = arr;
    *capacity = cap;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Growable element pools (scratch memory).
// ---------------------------------------------------------------------------
i32 scmInitLinkedMemory_krv(SCM_LINKED_MEMORY_KRV* pool, u32 elementSize, u32 capacity,
                            SCM_SHADER_INFO_KRV* shader, u32 chained) {
    // The header is filled in before anything can fail. A failed init leaves null storage and
    // capacity 0, and scmGetNextMemoryElement_krv answers such a pool with null.
    pool->storage = nullptr;
    pool->capacity = capacity;
    pool->used = 0;
    pool->elementSize = elementSize;
    pool->chained = chained;
    pool->nextBlock = nullptr;
    // The slack after the last element is where a chained pool puts the header of its next block,
    // so it must not be counted as element space.
    u64 bytes = static_cast<u64>(capacity) * elementSize + SCM_POOL_BLOCK_SLACK;
    // Zero capacity has to be refused: a chained pool copies its capacity to each new block, so
    // the search for a free element would keep adding blocks that can hold none.
    if (capacity == 0 || elementSize == 0 || bytes > SCM_MAX_SCRATCH_SIZE) {
        pool->capacity = 0;
        scmNoteOutOfMemory_krv();
        return SCM_E_OUTOFMEMORY;
    }
    void* p = nullptr;
    i32 r = scmAllocMem_krv(shader->compilerInfo, static_cast<u32>(bytes), &p);
    if (r != SCM_OK) {
        pool->capacity = 0;
        return r;
    }
    pool->storage = static_cast<u8*>(p);
    return SCM_OK;
}

void* scmGetNextMemoryElement_krv(SCM_LINKED_MEMORY_KRV* pool, SCM_SHADER_INFO_KRV* shader, u32* index) {
    if (pool == nullptr || pool->storage == nullptr)
        return nullptr;
    // Chained pools grow by adding blocks of equal capacity, so elements never move and pointers
    // to them stay valid while the pool lives. Doubling pools copy their elements to new storage,
    // which makes earlier pointers stale. Only chained pools report a position through index;
    // doubling pools write 0.
    if (pool->chained) {
        u32 before = 0;
        SCM_LINKED_MEMORY_KRV* b = pool;
        // The search starts at the first block on each call. With blocks of 100 elements, two full
        // ones and 5 used in the third, before reaches 200 and the new element gets index 205.
        for (;;) {
            if (b->used < b->capacity) {
                void* e = b->storage + static_cast<size_t>(b->used) * b->elementSize;
                if (index != nullptr)
                    *index = before + b->used;
                b->used++;
                return e;
            }
            before += b->used;
            if (b->nextBlock == nullptr) {
                // The header of the next block lives in the 32 bytes after the last element.
                SCM_LINKED_MEMORY_KRV* next = reinterpret_cast<SCM_LINKED_MEMORY_KRV*>(
                    b->storage + static_cast<size_t>(b->capacity) * b->elementSize);
                if (scmInitLinkedMemory_krv(next, b->elementSize, b->capacity, shader, 1) != SCM_OK) {
                    // The half-made header is wiped and the block is not linked, so the chain is
                    // as it was and a later call may try again.
                    std::memset(next, 0, sizeof(*next));
                    return nullptr;
                }
                b->nextBlock = next;
            }
            b = b->nextBlock;
        }
    }
    // Doubling pool: one spare element always follows the last one handed out.
    if (pool->used + 1 >= pool->capacity) {
        u64 newCap = static_cast<u64>(pool->capacity) * 2;
        u64 bytes = newCap * pool->elementSize + SCM_POOL_BLOCK_SLACK;
        // Returning here or after a failed allocation leaves the old storage, capacity and count
        // untouched.
        if (bytes > SCM_MAX_SCRATCH_SIZE) {
            scmNoteOutOfMemory_krv();
            return nullptr;
        }
        void* p = nullptr;
        if (scmAllocMem_krv(shader->compilerInfo, static_cast<u32>(bytes), &p) != SCM_OK)
            return nullptr;
        // The whole old capacity is copied, spare element included. The old block may be freed
        // only after this.
        std::memcpy(p, pool->storage, static_cast<size_t>(pool->capacity) * pool->elementSize);
        scmFreeMem_krv(shader->compilerInfo, pool->storage);
        pool->storage = static_cast<u8*>(p);
        pool->capacity = static_cast<u32>(newCap);
    }
    void* e = pool->storage + static_cast<size_t>(pool->used) * pool->elementSize;
    if (index != nullptr)
        *index = 0;
    pool->used++;
    return e;
}

// Undoes the numbering of scmGetNextMemoryElement_krv for chained pools: with blocks of 100, index
// 205 becomes 105, then 5 in the third block. The index is checked against capacity and not
// against used, so a slot not yet handed out also yields a pointer. An index past the last block
// gives null.
void* scmGetElementFromIndex_krv(SCM_LINKED_MEMORY_KRV* pool, u32 index) {
    SCM_LINKED_MEMORY_KRV* b = pool;
    while (b != nullptr && index >= b->capacity) {
        index -= b->capacity;
        b = b->nextBlock;
    }
    if (b == nullptr || b->storage == nullptr)
        return nullptr;
    return b->storage + static_cast<size_t>(index) * b->elementSize;
}

u32 scmGetElementCount_krv(const SCM_LINKED_MEMORY_KRV* pool) {
    u32 n = 0;
    for (const SCM_LINKED_MEMORY_KRV* b = pool; b != nullptr; b = b->nextBlock)
        n += b->used;
    return n;
}

// Counts room, not use: the result is the number of elements the present blocks can hold,
// including those not handed out.
u32 scmGetAllocatedElementCount_krv(const SCM_LINKED_MEMORY_KRV* pool) {
    u32 n = 0;
    for (const SCM_LINKED_MEMORY_KRV* b = pool; b != nullptr && b->storage != nullptr; b = b->nextBlock)
        n += b->capacity;
    return n;
}

// Empties the pool for reuse without returning memory. Clearing stops at the last element, short
// of the slack that holds the next header, so the links survive and later requests fill the same
// blocks again from the first.
void scmResetLinkedMemory_krv(SCM_LINKED_MEMORY_KRV* pool, SCM_SHADER_INFO_KRV* shader) {
    (void)shader;
    // Last block first; the chain headers stay, so every block is kept.
    u32 count = 0;
    for (SCM_LINKED_MEMORY_KRV* b = pool; b != nullptr; b = b->nextBlock)
        count++;
    for (u32 i = count; i > 0; --i) {
        // Blocks have no link backwards, so block i is found by taking i - 1 steps from the start.
        SCM_LINKED_MEMORY_KRV* b = pool;
        for (u32 k = 1; k < i; ++k)
            b = b->nextBlock;
        if (b->storage != nullptr)
            std::memset(b->storage, 0, static_cast<size_t>(b->capacity) * b->elementSize);
        b->used = 0;
    }
}

void scmFreeLinkedMemory_krv(SCM_LINKED_MEMORY_KRV* pool, SCM_SHADER_INFO_KRV* shader) {
    if (pool == nullptr)
        return;
    // The last block first: a block's header lives in the storage of the block before it.
    for (;;) {
        // Each round finds the tail again, frees its storage and unlinks it. The first header
        // belongs to the caller and is not freed; it ends up empty with null storage, so freeing
        // the pool again does nothing.
        SCM_LINKED_MEMORY_KRV* before = nullptr;
        SCM_LINKED_MEMORY_KRV* last = pool;
        while (last->nextBlock != nullptr) {
            before = last;
            last = last->nextBlock;
        }
        void* storage = last->storage;
        last->storage = nullptr;
        last->capacity = 0;
        last->used = 0;
        scmFreeMem_krv(shader->compilerInfo, storage);
        if (before == nullptr)
            break;
        before->nextBlock = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Creation and release of the compile's memory.
// ---------------------------------------------------------------------------
namespace {

// Half as much again plus 20, so a count of 100 gives 170 and a count of 0 still gives a usable
// pool. Huge counts saturate in scmScratchEstimate_krv, and the pool init then rejects them if
// they exceed the scratch limit.
u32 estimate15(u32 count) { return scmScratchEstimate_krv(static_cast<float>(count) * 1.5f + 20.0f); }

}  // namespace

// Stops at the first failure and leaves what was already allocated in place. Cleaning up is the
// job of scmFreeCreateShaderMemory_krv, which finds the class tables through compileState; that is
// why the pointer is stored before any pool is set up.
i32 scmAllocateMiscMemory_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILERINFO_KRV* ci = shader->compilerInfo;
    void* p = nullptr;
    i32 r = scmAllocMem_krv(ci, SCM_COMPILE_STATE_SIZE, &p);
    if (r != SCM_OK)
        return r;
    SCM_COMPILE_STATE_KRV* s = static_cast<SCM_COMPILE_STATE_KRV*>(p);
    shader->compileState = s;

    r = scmInitLinkedMemory_krv(&shader->hirPool, SCM_HIR_INST_SIZE, estimate15(shader->estHirCount), shader, 1);
    if (r != SCM_OK)
        return r;
    // This base covers the first block only. Elements that overflow into later blocks must be
    // reached through scmGetElementFromIndex_krv. The same holds for mirBase below.
    shader->hirBase = reinterpret_cast<INSTR_DESCRIPTOR*>(shader->hirPool.storage);
    r = scmInitLinkedMemory_krv(&shader->mirPool, SCM_MIR_INST_SIZE,
                                scmScratchEstimate_krv(2.0f * static_cast<float>(shader->estMirCount) + 20.0f),
                                shader, 1);
    if (r != SCM_OK)
        return r;

    for (u32 c = 0; c < SCM_REG_CLASSES; ++c) {
        SCM_CLASS_TABLES_KRV* t = &s->classTables[c];
        for (u32 i = 0; i < SCM_HASH_CHAINS; ++i)
            t->defs.hashHead[i] = SCM_NONE;
        // The first two classes are sized from the shader's estimates, the others get fixed sizes.
        // All of these are doubling pools, so a low figure costs a copy later and is not a hard
        // limit.
        u32 defs = c < 2 ? estimate15(shader->estDefCount) : 512u;
        u32 uses = c < 2 ? estimate15(shader->estUseCount) : 1024u;
        u32 webs = c < 2 ? estimate15(shader->estDefCount) : 512u;
        r = scmInitLinkedMemory_krv(&t->defs.pool, sizeof(DEFINITION_KRV), defs, shader, 0);
        if (r == SCM_OK)
            r = scmInitLinkedMemory_krv(&t->uses.pool, sizeof(USAGE_KRV), uses, shader, 0);
        if (r == SCM_OK)
            r = scmInitLinkedMemory_krv(&t->webs.pool, sizeof(WEB_KRV), webs, shader, 0);
        // Only this class owns an auxPool, and the release code makes the same test. Keep the two
        // in step.
        if (r == SCM_OK && c == SCM_CLASS_ADR)
            r = scmInitLinkedMemory_krv(&t->auxPool, SCM_CLASS3_AUX_SIZE, shader->estDefCount + 20u, shader, 0);
        if (r != SCM_OK)
            return r;
    }
    s->mirBase = reinterpret_cast<MIR_INST_KRV*>(shader->mirPool.storage);
    return SCM_OK;
}

// Resets the mappings but clears only the masked flag bits; other flags survive. A rangeMin equal
// to the slot count together with maxSlot 0 describes an empty range.
void scmClearIoMappings_krv(SCM_SHADER_INFO_KRV* shader) {
    for (u32 slot = 0; slot < SCM_IO_SLOTS; ++slot) {
        for (u32 c = 0; c < 4; ++c) {
            SCM_IO_CHANNEL_KRV* e = &shader->inputMap.entry[slot][c];
            e->flags &= static_cast<u8>(~SCM_IOF_RESET_MASK);
            e->usage = SCM_USAGE_NONE;
            e->value = 0;
            e->listA = nullptr;
            e->listB = nullptr;
        }
    }
    shader->inputMap.rangeMin = SCM_IO_SLOTS;
    shader->inputMap.maxSlot = 0;
    for (u32 slot = 0; slot < SCM_IO_OUTPUT_SLOTS; ++slot) {
        for (u32 c = 0; c < 4; ++c) {
            SCM_IO_CHANNEL_KRV* e = &shader->outputMap.entry[slot][c];
            e->flags &= static_cast<u8>(~SCM_IOF_RESET_MASK);
            e->usage = SCM_USAGE_NONE;
            e->reg = -1;
        }
    }
    shader->outputMap.rangeMin = SCM_IO_OUTPUT_SLOTS;
    shader->outputMap.maxSlot = 0;
    // The patch constant map is reset for hull shaders alone, so the shader type must be known
    // before this call.
    if (scmShaderType_krv(shader) == SCM_TYPE_HULL) {
        for (u32 slot = 0; slot < SCM_IO_SLOTS; ++slot) {
            for (u32 c = 0; c < 4; ++c) {
                SCM_IO_CHANNEL_KRV* e = &shader->patchConstMap.entry[slot][c];
                e->flags &= static_cast<u8>(~(SCM_IOF_USED | SCM_IOF_OUT_MARK1 | SCM_IOF_DECLARED));
                e->usage = SCM_USAGE_NONE;
                e->reg = -1;
            }
        }
        shader->patchConstMap.rangeMin = SCM_IO_SLOTS;
        shader->patchConstMap.maxSlot = 0;
    }
}

i32 scmInitShader_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader) {
    shader->optionFlags = ci->optionMask & SCM_OPTION_MASK;
    // Must come first, as nearly everything below writes through the compile state it creates.
    i32 r = scmAllocateMiscMemory_krv(shader);
    if (r != SCM_OK)
        return r;
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    scmInitLookasideList_krv(shader, &s->smallPool, 32, 256);
    s->currentRoutine = 0;
    s->currentClass = SCM_CLASS_CRF;
    // These three pointers are shortcuts into the tables of currentClass and have to change
    // together with it.
    s->defs = &s->classTables[SCM_CLASS_CRF].defs;
    s->uses = &s->classTables[SCM_CLASS_CRF].uses;
    s->webs = &s->classTables[SCM_CLASS_CRF].webs;

    scmClearIoMappings_krv(shader);

    for (u32 i = 0; i < SCM_RESOURCE_DECLS; ++i)
        shader->resourceDecl[i].binding[0] = shader->resourceDecl[i].binding[1] = SCM_NONE;
    for (u32 i = 0; i < SCM_UAV_DECLS; ++i)
        shader->uavDecl[i].binding[0] = shader->uavDecl[i].binding[1] = SCM_NONE;
    shader->gsInputVertices = 1;
    shader->stackFrameSize = SCM_NONE;
    shader->infoFlags = SCM_INF_TABLES_STALE;
    shader->smSlotGrowStep = 24;
    s->hsForkEndSwitch = 1;
    s->spareCounter = SCM_NONE;
    s->loopsIntact = 1;
    s->stateFlags &= static_cast<u16>(~SCM_STF_INIT_CLEAR);

    void* x = nullptr;
    // This array comes from the caller's callbacks, not from the scratch heap, so it needs its own
    // release in scmFreeCreateShaderMemory_krv. Its capacity is kept in records, not bytes.
    r = scmAllocateCompilerMemory_krv(ci, SCM_XSHARP_GROW * SCM_XSHARP_INFO_SIZE, &x);
    if (r != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    s->xSharpInfo = static_cast<SCM_XSHARP_INFO_KRV*>(x);
    s->xSharpCount = 0;
    s->xSharpCapacity = SCM_XSHARP_GROW;

    s->tmpRegNext = 5119;
    s->tmpRegBase = 0;
    s->tmpRangeNext = 5135;
    s->combinedPredNext = 2111;
    s->constLoadNext = SCM_PASS_TEMP_START;
    s->ifConvert = 0;
    s->hsPhase = 1;
    s->combineMode = ci->combineIndependent ? SCM_COMBINE_INDEPENDENT : SCM_COMBINE_DEFAULT;
    return SCM_OK;
}

// Releases in reverse of dependence: whatever is reached through the compile state goes first,
// then the instruction pools, and the state block last. The scratch heap must still exist, since
// pools and state are handed back to it.
void scmFreeCreateShaderMemory_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s != nullptr) {
        for (u32 i = 0; i < 2; ++i) {
            scmFreeCompilerMemory_krv(ci, s->classScratch[i]);
            s->classScratch[i] = nullptr;
        }
        for (u32 c = 0; c < SCM_REG_CLASSES; ++c) {
            // The call after this one takes no class argument, so the class has to be selected
            // beforehand.
            scmSetRegisterAllocType_krv(shader, c);
            scmFreeWebsDefsUsesSpace(shader);
            SCM_CLASS_TABLES_KRV* t = &s->classTables[c];
            scmFreeLinkedMemory_krv(&t->defs.pool, shader);
            scmFreeLinkedMemory_krv(&t->uses.pool, shader);
            scmFreeLinkedMemory_krv(&t->webs.pool, shader);
            if (c == SCM_CLASS_ADR)
                scmFreeLinkedMemory_krv(&t->auxPool, shader);
        }
        scmDestroyLookasideList_krv(shader, &s->smallPool);
        scmDestroyLookasideList_krv(shader, &s->redefLookaside);
        for (u32 i = 0; i < 6; ++i)
            scmDestroyLookasideList_krv(shader, &s->ssaLists[i]);
        if (s->routines != nullptr) {
            // Routines dropped as unreachable keep their records beyond the count.
            const u32 records = s->routineCapacity > shader->routineCount ? s->routineCapacity : shader->routineCount;
            // With a capacity of 16 and a count of 5, all 16 records are visited. Records never
            // used must therefore read as zero, so that their null pointers are skipped by
            // scmFreeCompilerMemory_krv.
            for (u32 r = 0; r < records; ++r) {
                ROUTINE_KRV* rt = &s->routines[r];
                ROUTINE_FLOW_KRV* flows[2] = {&rt->crfFlow, &rt->otherFlow};
                for (ROUTINE_FLOW_KRV* f : flows) {
                    scmFreeCompilerMemory_krv(ci, f->blocks);
                    scmFreeCompilerMemory_krv(ci, f->entryVector);
                    std::memset(f, 0, sizeof(*f));
                }
                scmFreeCompilerMemory_krv(ci, rt->blocks);
                rt->blocks = nullptr;
            }
            // The array goes only after the blocks of each record, whose pointers are stored in
            // it.
            scmFreeCompilerMemory_krv(ci, s->routines);
            s->routines = nullptr;
        }
        scmFreeCompilerMemory_krv(ci, s->routineOrder);
        s->routineOrder = nullptr;
        scmFreeCompilerMemory_krv(ci, s->callBits);
        s->callBits = nullptr;
        scmFreeCompilerMemory_krv(ci, s->callLinkArray);
        s->callLinkArray = nullptr;
        scmFreeCompilerMemory_krv(ci, s->xSharpInfo);
        s->xSharpInfo = nullptr;
        scmFreeDRDefsTable_krv(shader);
    }
    // Runs even without a compile state, so both pool headers must be zeroed or initialised before
    // this function is called.
    scmFreeLinkedMemory_krv(&shader->hirPool, shader);
    scmFreeLinkedMemory_krv(&shader->mirPool, shader);
    shader->hirBase = nullptr;
    if (s != nullptr) {
        scmFreeMem_krv(ci, s);
        shader->compileState = nullptr;
    }
}
