// Lookaside and work lists, the growable tables of the shader object and the
// compile state (class linkage, x# records, divide pairs, call links), and
// small queries on HIR and MIR instructions.

#include <cstring>

#include "scm_internal.h"

// ---------------------------------------------------------------------------
// Lookaside lists: fixed-size elements from blocks of compiler memory.
// ---------------------------------------------------------------------------
u32 scmInitLookasideList_krv(SCM_SHADER_INFO_KRV* shader, LOOKASIDE_LIST_KRV_tag* list, u32 elementSize, u32 perBlock) {
    (void)shader;
    // A free element stores the free-list link in its own first eight bytes, so it can't be
    // smaller than that. With the rounding on the next line, a request for 12 bytes becomes 16.
    u32 size = elementSize < 8u ? 8u : elementSize;
    list->elementSize = (size + 7u) & ~7u;   // keeps pointer members of the elements aligned
    list->perBlock = perBlock == 0 ? 1u : perBlock;
    // No memory is taken here; the first allocation finds both the free list and the block empty
    // and fetches a block.
    list->leftInBlock = 0;
    list->nextInBlock = nullptr;
    list->freeList = nullptr;
    list->blockList = nullptr;
    return 8;
}

// Tries recycled elements first, then the unused rest of the newest block, then a new block. A
// recycled element still holds its old link and old contents, so callers must set every field they
// rely on.
void* scmAllocateFromLookasideList_krv(SCM_SHADER_INFO_KRV* shader, LOOKASIDE_LIST_KRV_tag* list) {
    if (list->freeList != nullptr) {
        void* e = list->freeList;
        list->freeList = *static_cast<void**>(e);
        return e;
    }
    if (list->leftInBlock > 0 && list->nextInBlock != nullptr) {
        void* e = list->nextInBlock;
        list->nextInBlock += list->elementSize;
        list->leftInBlock--;
        return e;
    }
    if (list->elementSize == 0)
        return nullptr;   // never initialised
    // The extra eight bytes at the front of a block link it to the block allocated before it. The
    // product is formed in 64 bits so that it can't wrap before the limit test.
    u64 bytes = static_cast<u64>(list->perBlock) * list->elementSize + 8u;
    if (bytes > 0x7FFFFFFFu) {
        scmNoteOutOfMemory_krv();
        return nullptr;
    }
    void* block = nullptr;
    if (shader == nullptr || scmAllocateCompilerMemory_krv(shader->compilerInfo, static_cast<u32>(bytes), &block) != SCM_OK)
        return nullptr;
    *static_cast<void**>(block) = list->blockList;
    list->blockList = block;
    u8* first = static_cast<u8*>(block) + 8;
    list->nextInBlock = first + list->elementSize;
    // The first element goes to the caller, so a block of 32 leaves 31. Init keeps perBlock at 1
    // or more, which stops this from wrapping.
    list->leftInBlock = list->perBlock - 1;
    return first;
}

// Overwrites the first eight bytes of the element with the link, and the next allocation returns
// this same element. Free an element only once: a second push in a row would link it to itself.
void scmFreeToLookasideList_krv(LOOKASIDE_LIST_KRV_tag* list, void* element) {
    if (element == nullptr)
        return;
    *static_cast<void**>(element) = list->freeList;
    list->freeList = element;
}

// Puts every element of every block on the free list, including those still in use, so pointers
// handed out earlier must be dropped. The blocks themselves are kept for reuse.
void scmFreeAllToLookasideList_krv(LOOKASIDE_LIST_KRV_tag* list) {
    list->freeList = nullptr;
    void** tail = &list->freeList;
    for (void* block = list->blockList; block != nullptr; block = *static_cast<void**>(block)) {
        u8* e = static_cast<u8*>(block) + 8;
        for (u32 i = 0; i < list->perBlock; ++i, e += list->elementSize) {
            *tail = e;
            // The tail is the address of the link to fill next, so elements are chained in address
            // order within a block, starting with the newest block.
            tail = reinterpret_cast<void**>(e);
        }
    }
    *tail = nullptr;
    // The unused rest of the newest block is on the free list by now; leaving it available here as
    // well would hand out the same memory twice.
    list->leftInBlock = 0;
    list->nextInBlock = nullptr;
}

void scmDestroyLookasideList_krv(SCM_SHADER_INFO_KRV* shader, LOOKASIDE_LIST_KRV_tag* list) {
    void* block = list->blockList;
    while (block != nullptr) {
        // The link lies inside the block, so it has to be read before the block is freed.
        void* next = *static_cast<void**>(block);
        scmFreeCompilerMemory_krv(shader->compilerInfo, block);
        block = next;
    }
    // The element size and block count are kept, so the list can allocate again without another
    // init.
    list->blockList = nullptr;
    list->freeList = nullptr;
    list->nextInBlock = nullptr;
    list->leftInBlock = 0;
}

// ---------------------------------------------------------------------------
// FIFO work lists.
// ---------------------------------------------------------------------------
i32 scmCreateWorkList_krv(SCM_SHADER_INFO_KRV* shader, u32 itemSize, WORK_LIST_KRV* list) {
    // A node is an eight-byte next link followed by the item, hence the added 8.
    scmInitLookasideList_krv(shader, &list->list, itemSize + 8u, 32);
    list->itemSize = itemSize;
    list->head = nullptr;
    list->tail = nullptr;
    return SCM_OK;
}

void scmAddWorkItemToWorkList_krv(SCM_SHADER_INFO_KRV* shader, WORK_LIST_KRV* list, const void* item) {
    u8* e = static_cast<u8*>(scmAllocateFromLookasideList_krv(shader, &list->list));
    if (e == nullptr) {
        scmNoteOutOfMemory_krv();   // nothing is written; the compile ends with 0x80000002
        return;
    }
    *reinterpret_cast<void**>(e) = nullptr;
    // The item is copied byte by byte, so the caller may reuse its own copy at once, but anything
    // the item points to must outlive the queue entry.
    std::memcpy(e + 8, item, list->itemSize);
    if (list->tail != nullptr)
        *static_cast<void**>(list->tail) = e;
    else
        list->head = e;
    list->tail = e;
}

// Copies out the oldest item and recycles its node. On an empty list it returns 0 and leaves the
// item buffer untouched.
u32 scmRemoveWorkItemFromWorkList_krv(WORK_LIST_KRV* list, void* item) {
    u8* e = static_cast<u8*>(list->head);
    if (e == nullptr)
        return 0;
    list->head = *reinterpret_cast<void**>(e);
    // Without this the tail would still point to the node being freed, and the next add would link
    // to that node instead of setting the head.
    if (list->head == nullptr)
        list->tail = nullptr;
    std::memcpy(item, e + 8, list->itemSize);
    scmFreeToLookasideList_krv(&list->list, e);
    return 1;
}

u32 scmIsWorkListEmpty_krv(const WORK_LIST_KRV* list) { return list->head == nullptr ? 1u : 0u; }

void scmDestroyWorkList_krv(SCM_SHADER_INFO_KRV* shader, WORK_LIST_KRV* list) {
    scmDestroyLookasideList_krv(shader, &list->list);
    list->head = list->tail = nullptr;
}

// ---------------------------------------------------------------------------
// Class-linkage tables of the shader object.
// ---------------------------------------------------------------------------
static u32 growUntil(SCM_SHADER_INFO_KRV* shader, void** array, u32* capacity, u32 index, u32 step, u32 size) {
    // Tested before any growth, so an index beyond the limit can't drive the loop below.
    if (index >= SCM_MAX_LINKAGE_INDEX)
        return 0;
    // Capacity is passed by address and has to rise with each success, since nothing else ends the
    // loop on that path. The array is passed by address too and may move, so fetch pointers to its
    // entries again afterwards.
    while (*capacity <= index) {
        if (scmReallocateCompilerMemory_krv(shader->compilerInfo, array, capacity, step, size) != SCM_OK)
            return 0;
    }
    return 1;
}

// Makes the index usable as an entry and returns 1, or returns 0 if the index is over the limit or
// memory runs out. It neither fills the entry nor records that it is in use; the same holds for
// the two functions below.
u32 scmAllocFunctionBody_krv(SCM_SHADER_INFO_KRV* shader, u32 index) {
    return growUntil(shader, reinterpret_cast<void**>(&shader->funcBodies), &shader->funcBodyCapacity, index,
                     SCM_FUNC_BODY_GROW, sizeof(SCM_FUNC_BODY_KRV));
}

u32 scmAllocFunctionTableEntry_krv(SCM_SHADER_INFO_KRV* shader, u32 index) {
    return growUntil(shader, reinterpret_cast<void**>(&shader->funcTables), &shader->funcTableCapacity, index,
                     SCM_FUNC_TABLE_GROW, sizeof(SCM_FUNC_TABLE_KRV));
}

u32 scmAllocInterfacesTableEntry_krv(SCM_SHADER_INFO_KRV* shader, u32 index) {
    return growUntil(shader, reinterpret_cast<void**>(&shader->interfaces), &shader->interfaceCapacity, index,
                     SCM_INTERFACE_GROW, sizeof(SCM_INTERFACE_KRV));
}

// ---------------------------------------------------------------------------
// Indexable-temporary (x#) records.
// ---------------------------------------------------------------------------
i32 scmAddXSharpInfo_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr)
        return SCM_E_OUTOFMEMORY;
    s->xSharpCount += 1;
    // The table grows as soon as the count reaches the capacity, not when it passes it: with room
    // for 4 records, the fourth call already grows it. The new record is counted but not filled in
    // here.
    if (s->xSharpCount >= s->xSharpCapacity) {
        if (scmReallocateCompilerMemory_krv(shader->compilerInfo, reinterpret_cast<void**>(&s->xSharpInfo),
                                            &s->xSharpCapacity, SCM_XSHARP_GROW, SCM_XSHARP_INFO_SIZE) != SCM_OK) {
            // Takes the count back so that a failed call leaves no record counted.
            s->xSharpCount -= 1;
            return SCM_E_OUTOFMEMORY;
        }
    }
    return SCM_OK;
}

SCM_XSHARP_INFO_KRV* scmGetXSharpInfo_krv(SCM_SHADER_INFO_KRV* shader, u32 arrayId) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->xSharpInfo == nullptr)
        return nullptr;
    // The smaller of the two bounds keeps the search inside the allocated records. If an id occurs
    // twice, the first record is returned.
    u32 n = s->xSharpCount < s->xSharpCapacity ? s->xSharpCount : s->xSharpCapacity;
    for (u32 i = 0; i < n; ++i) {
        if (s->xSharpInfo[i].arrayId == arrayId)
            return &s->xSharpInfo[i];
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Divide pairs (kept for the HIR passes; the pipeline does not use them).
// ---------------------------------------------------------------------------
i32 scmInitDivPairs(SCM_SHADER_INFO_KRV* shader) {
    // Overwrites the table pointer without freeing an earlier table, so call scmClearDivPairs
    // first if one exists.
    void* p = nullptr;
    if (scmAllocateCompilerMemory_krv(shader->compilerInfo, 32u * SCM_DIV_PAIR_SIZE, &p) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    shader->divPairs = static_cast<SCM_DIV_PAIR_KRV*>(p);
    shader->divPairCount = 0;
    shader->divPairCapacity = 32;
    return SCM_OK;
}

i32 scmInsertDivPairs(SCM_SHADER_INFO_KRV* shader, SCM_DIV_PAIR_KRV* table, const VSSOURCE_tag* a, const VSSOURCE_tag* b) {
    (void)table;   // the pairs always go to the shader's own table
    // A null table is refused, so scmInitDivPairs must have succeeded before the first insert.
    if (shader->divPairs == nullptr || shader->divPairCount >= shader->divPairCapacity)
        return SCM_E_OUTOFMEMORY;
    SCM_DIV_PAIR_KRV* p = &shader->divPairs[shader->divPairCount];
    p->aRegNum = a->regNum;
    p->bRegNum = b->regNum;
    for (u32 i = 0; i < 4; ++i) {
        p->aSwizzle[i] = a->swizzle[i];
        p->bSwizzle[i] = b->swizzle[i];
    }
    shader->divPairCount++;
    // Growing after the store leaves a free slot for the next insert: the 32nd pair is already
    // stored and counted when the first growth is tried.
    if (shader->divPairCount >= shader->divPairCapacity &&
        scmReallocateCompilerMemory_krv(shader->compilerInfo, reinterpret_cast<void**>(&shader->divPairs),
                                        &shader->divPairCapacity, 32, SCM_DIV_PAIR_SIZE) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    return SCM_OK;
}

void scmClearDivPairs(SCM_SHADER_INFO_KRV* shader) {
    scmFreeCompilerMemory_krv(shader->compilerInfo, shader->divPairs);
    shader->divPairs = nullptr;
    shader->divPairCount = 0;
    shader->divPairCapacity = 0;
}

// ---------------------------------------------------------------------------
// Call links.
// ---------------------------------------------------------------------------
u32 scmGetCallLinkFromFree_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr) {
        scmNoteOutOfMemory_krv();
        return SCM_NONE;
    }
    if (s->callLinkCount >= s->callLinkCapacity || s->callLinkArray == nullptr) {
        // Asks for four links per routine, so 5 routines give 20, with a minimum of 4 when there
        // are no routines.
        u32 grow = shader->routineCount * 4u;
        if (grow == 0)
            grow = 4;
        if (scmReallocateCompilerMemory_krv(shader->compilerInfo, reinterpret_cast<void**>(&s->callLinkArray),
                                            &s->callLinkCapacity, grow, SCM_CALL_LINK_SIZE) != SCM_OK)
            return SCM_NONE;   // out of memory is already noted
    }
    // The result is an index, which stays valid when a later growth moves the array; a pointer to
    // the link would not. The link's fields are left for the caller to set.
    return s->callLinkCount++;
}

// Records one call as two links, one in the caller's list of callees and one in the callee's list
// of callers. Both lists are chained by index with the newest link first. Returns the index of the
// link in the callers list, or SCM_NONE.
u32 scmAddCallLink_krv(SCM_SHADER_INFO_KRV* shader, u32 caller, u32 callee, u32 value) {
    ROUTINE_KRV* rc = scmGetRoutine_krv(shader, caller);
    ROUTINE_KRV* re = scmGetRoutine_krv(shader, callee);
    if (rc == nullptr || re == nullptr)
        return SCM_NONE;
    // Both links are reserved before either list is touched, so running out of memory can't leave
    // a call recorded on one side only.
    u32 first = scmGetCallLinkFromFree_krv(shader);
    if (first == SCM_NONE)
        return SCM_NONE;
    u32 second = scmGetCallLinkFromFree_krv(shader);
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (second == SCM_NONE) {
        s->callLinkCount--;   // give the first link back: nothing is written
        return SCM_NONE;
    }
    rc = scmGetRoutine_krv(shader, caller);
    re = scmGetRoutine_krv(shader, callee);
    // The old list head becomes the new link's next index, so it must be read here before the
    // following line replaces it.
    s->callLinkArray[first] = {callee, value, static_cast<u32>(rc->callees)};
    rc->callees = static_cast<i32>(first);
    s->callLinkArray[second] = {caller, value, static_cast<u32>(re->callers)};
    re->callers = static_cast<i32>(second);
    return second;
}

// ---------------------------------------------------------------------------
// Releasing the tables of the current register class and the flow space.
// ---------------------------------------------------------------------------
void scmFreeWebsDefsUsesSpace(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr)
        return;
    // Each of the three tables is released only if it holds an array, so a repeated call does
    // nothing. The table records themselves stay in place.
    if (s->defs != nullptr && s->defs->defs != nullptr) {
        scmResetLinkedMemory_krv(&s->defs->pool, shader);
        s->defs->defs = nullptr;
        s->defs->count = 0;
        // The chain heads are indices into the array just dropped; left as they were, a lookup
        // would follow them into entries that are gone.
        for (u32 i = 0; i < SCM_HASH_CHAINS; ++i)
            s->defs->hashHead[i] = SCM_NONE;
    }
    if (s->uses != nullptr && s->uses->uses != nullptr) {
        scmResetLinkedMemory_krv(&s->uses->pool, shader);
        s->uses->uses = nullptr;
        s->uses->count = 0;
    }
    if (s->webs != nullptr && s->webs->webs != nullptr) {
        scmResetLinkedMemory_krv(&s->webs->pool, shader);
        s->webs->webs = nullptr;
        s->webs->count = 0;
        s->webs->vectorWebCount = s->webs->ioWebCount = s->webs->rangeWebCount = 0;
    }
}

void scmFreeRoutineFlowSpace(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr)
        return;
    scmFreeCompilerMemory_krv(shader->compilerInfo, s->routineOrder);
    s->routineOrder = nullptr;
    for (u32 r = 0; r < shader->routineCount && s->routines != nullptr; ++r) {
        ROUTINE_FLOW_KRV* f = s->routines[r].flow;
        if (f == nullptr)
            continue;
        // The flow record itself is kept and only emptied, so it can be filled again.
        scmFreeCompilerMemory_krv(shader->compilerInfo, f->blocks);
        scmFreeCompilerMemory_krv(shader->compilerInfo, f->entryVector);
        f->blocks = nullptr;
        f->count = f->capacity = 0;
        f->vectorBytes = 0;
        // Only entryVector is freed above; the other two pointers are merely cleared, so they must
        // not own separate memory.
        f->entryVector = f->exitVector = f->blockVectors = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Small queries.
// ---------------------------------------------------------------------------
u32 scmGetConstRegChannel_krv(SCM_SHADER_INFO_KRV* shader, const MIR_SRC_REG* src) {
    if (scmIsDx10Program_krv(shader))
        return SCM_NONE;
    u32 r = src->regNum;
    // Flattens the register number into one channel index: bits 0-1 are the channel, bits 2-5 the
    // low part and bits 14-18 the high part of the register, and the other bits are ignored.
    // 0x4005 gives 1 + 4 * (16 + 1) = 69.
    return (r & 3u) + 4u * (16u * ((r >> 14) & 31u) + ((r >> 2) & 15u));
}

u32 scmIsSampleInstruction_krv(const INSTR_DESCRIPTOR* hir) {
    switch (hir->opcode) {
    case 66: case 67: case 68: case 69: case 70: case 72: case 74: case 76: case 77: case 82: case 83:
    case 93: case 95: case 108: case 115:
    case 173: case 174: case 197: case 198: case 199: case 200: case 201: case 202:
    case 236: case 237: case 240: case 254: case 255: case 256: case 657: case 658: case 659:
        return 1;
    case 293:
        // This opcode and the next count as samples only when the named operand is a texture
        // address, so the answer depends on the operands as well as on the opcode.
        return hir->src[1].regKind == SCM_HK_ADDR_TEXTURE ? 1u : 0u;
    case 295:
        return hir->src[2].regKind == SCM_HK_ADDR_TEXTURE ? 1u : 0u;
    default:
        return 0;
    }
}

// Works in two steps: the opcode decides which operand positions are read, then the swizzle of the
// source turns those positions into register channels.
u32 scmGetActiveChannelMaskForHirSrc_krv(const INSTR_DESCRIPTOR* hir, u32 source) {
    u32 m;
    switch (hir->opcode) {
    case 8: case 33: case 22: case 23: case 24: case 144:
        m = 7; break;
    case 9: case 20: case 21: case 145: case 110:
        m = 15; break;
    case 90: case 143:
        m = 3; break;
    case 40: case 41: case 45: case 96: case 159:
        m = 1; break;
    case 102:
        m = source == 0 ? 7u : 15u; break;
    case 37: case 166: case 205: case 206: case 209: case 270: case 640: case 675:
        // With two destinations, a position counts as read if either of them writes it.
        m = (hir->dst[0].writeMask | hir->dst[1].writeMask) & 15u; break;
    default:
        // By default the positions follow the destination write mask. Samples read all four
        // whatever they write, and an instruction without a first destination reads one.
        if (hir->operandMask & SCM_OPMASK_DST0)
            m = scmIsSampleInstruction_krv(hir) ? 15u : (hir->dst[0].writeMask & 15u);
        else
            m = 1;
        break;
    }
    // Has to come before the swizzle is read below, since the source indexes the operand array.
    if (source >= SCM_HIR_SLOTS)
        return 0;
    u32 out = 0;
    // Positions 7 with swizzle {0, 0, 1, 3} give 3: the first two both select channel 0 and the
    // third selects channel 1.
    for (u32 c = 0; c < 4; ++c) {
        if (m & (1u << c))
            out |= 1u << (hir->src[source].swizzle[c] & 3u);
    }
    return out;
}

// ---------------------------------------------------------------------------
// I/O mapping search.
// ---------------------------------------------------------------------------
u32 scmFindGroupAttribute_krv(INPUT_MAPPING_KRV* map, u32* slot, u32* channel, u32 usage, u32 index) {
    // Slot and channel are both the starting point and the result; they are left unchanged when
    // nothing is found.
    if (map == nullptr || slot == nullptr || channel == nullptr || *slot >= SCM_IO_SLOTS)
        return 0;
    u32 s = *slot, c = *channel;
    // Lets a caller continue after a match by adding one to the channel: slot 2, channel 4 resumes
    // at slot 3, channel 0. Past the last slot the loop doesn't run and the result is 0.
    if (c > 3) {
        s++;
        c = 0;
    }
    // The channel is reset in the loop step, so only the first slot is entered partway.
    for (; s < SCM_IO_SLOTS; ++s, c = 0) {
        for (; c < 4; ++c) {
            const SCM_IO_CHANNEL_KRV* e = &map->entry[s][c];
            if (!(e->flags & SCM_IOF_USED))
                continue;
            // A used channel matches by usage with a given or arbitrary index, or by index alone
            // when the usage is arbitrary. Usage 30 with an arbitrary index also accepts a written
            // channel whatever its own usage.
            bool match = (e->usage == usage && (index == SCM_USAGE_ANY || index == e->usageIndex)) ||
                         (usage == SCM_USAGE_ANY && e->usageIndex == index) ||
                         (usage == 30 && index == SCM_USAGE_ANY && (e->flags & SCM_IOF_WRITTEN));
            if (match) {
                *slot = s;
                *channel = c;
                return 1;
            }
        }
    }
    return 0;
}
