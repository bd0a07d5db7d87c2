// Element pools, lookaside and work lists, compiler memory and the growable
// tables of the shader object and compile state.

#include <gtest/gtest.h>

#include <cstring>

#include "kit/scm_test_kit.h"

using namespace scmkit;

// Exercises the compiler's allocation helpers from small to large: element pools, lookaside and
// work lists, raw compiler memory, then the tables that grow inside the shader object and compile
// state. Most cases fill a container just past a capacity boundary and check what growth does to
// indices, capacities and stored data. Several then make one allocation fail and expect the old
// contents and capacity to stand. Failures inside a compile are also expected to set the
// out-of-memory bit in compileStatus, which stays set until a test clears it.
TEST(ScmPools, ChainedPoolGrowsByBlocksWithGlobalIndices) {
    MirKit kit;
    SCM_LINKED_MEMORY_KRV pool;
    ASSERT_EQ(scmInitLinkedMemory_krv(&pool, 24, 3, kit.shader(), 1), SCM_OK);
    void* e[7];
    u32 index[7];
    for (int i = 0; i < 7; ++i) {
        e[i] = scmGetNextMemoryElement_krv(&pool, kit.shader(), &index[i]);
        ASSERT_NE(e[i], nullptr);
        EXPECT_EQ(index[i], static_cast<u32>(i));
    }
    // Filled exactly to its capacity, the pool hands out the next element from a new block.
    ASSERT_NE(pool.nextBlock, nullptr);
    EXPECT_EQ(pool.nextBlock->storage, e[3]);
    EXPECT_EQ(scmGetElementFromIndex_krv(&pool, 4), e[4]);   // index minus the first capacity
    EXPECT_EQ(scmGetElementFromIndex_krv(&pool, 6), e[6]);
    EXPECT_EQ(scmGetElementFromIndex_krv(&pool, 0), e[0]);
    // Three blocks of three cover indices 0 to 8, so 9 is the first index with no storage behind
    // it and gives null.
    EXPECT_EQ(scmGetElementFromIndex_krv(&pool, 9), nullptr);
    EXPECT_EQ(scmGetElementCount_krv(&pool), 7u);
    EXPECT_EQ(scmGetAllocatedElementCount_krv(&pool), 9u);
    // Elements never move.
    std::memset(e[0], 0xAB, 24);
    // Byte 23 is the last of the 24-byte element, so the whole element is reached through its
    // index after two more blocks were chained.
    EXPECT_EQ(static_cast<u8*>(scmGetElementFromIndex_krv(&pool, 0))[23], 0xAB);
    // Reset zeroes and empties every block and keeps it.
    scmResetLinkedMemory_krv(&pool, kit.shader());
    EXPECT_EQ(scmGetElementCount_krv(&pool), 0u);
    EXPECT_EQ(scmGetAllocatedElementCount_krv(&pool), 9u);
    // The old pointer may still be read here only because reset keeps the blocks; after the free
    // below it would dangle.
    EXPECT_EQ(static_cast<u8*>(e[0])[0], 0u);
    scmFreeLinkedMemory_krv(&pool, kit.shader());
    EXPECT_EQ(pool.storage, nullptr);
}

TEST(ScmPools, DoublingPoolKeepsASpareElement) {
    MirKit kit;
    SCM_LINKED_MEMORY_KRV pool;
    ASSERT_EQ(scmInitLinkedMemory_krv(&pool, 8, 4, kit.shader(), 0), SCM_OK);
    // Starts at a value the pool should not report, so the 0 checked below proves the index was
    // written. In this mode every one of the three requests reports 0, unlike the running index of
    // the chained pool.
    u32 idx = 7;
    for (int i = 0; i < 3; ++i) {
        u64* p = static_cast<u64*>(scmGetNextMemoryElement_krv(&pool, kit.shader(), &idx));
        ASSERT_NE(p, nullptr);
        *p = 100 + i;
        EXPECT_EQ(idx, 0u);
    }
    EXPECT_EQ(pool.capacity, 4u);
    // A record written into the spare element before it is requested survives the growth.
    reinterpret_cast<u64*>(pool.storage)[3] = 103;
    // Handing out the last of four slots would leave no spare, so this request already doubles the
    // capacity to 8. Growth may move the storage, which is why the loop below reads through
    // pool.storage and not through pointers from earlier requests.
    ASSERT_NE(scmGetNextMemoryElement_krv(&pool, kit.shader(), &idx), nullptr);   // the fourth
    EXPECT_EQ(pool.capacity, 8u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reinterpret_cast<u64*>(pool.storage)[i], 100u + i);
    scmFreeLinkedMemory_krv(&pool, kit.shader());
}

TEST(ScmPools, PoolGrowthFailureIsReported) {
    MirKit kit;
    SCM_LINKED_MEMORY_KRV pool;
    ASSERT_EQ(scmInitLinkedMemory_krv(&pool, 16, 2, kit.shader(), 1), SCM_OK);
    ASSERT_NE(scmGetNextMemoryElement_krv(&pool, kit.shader(), nullptr), nullptr);
    ASSERT_NE(scmGetNextMemoryElement_krv(&pool, kit.shader(), nullptr), nullptr);
    {
        // Both elements of the first block are taken, so the next request has to allocate. The
        // failer lives only in this scope, which lets the retry below succeed.
        ScratchFailer fail(1);
        EXPECT_EQ(scmGetNextMemoryElement_krv(&pool, kit.shader(), nullptr), nullptr);
    }
    EXPECT_TRUE(kit.shader()->compileStatus & SCM_STATUS_OUT_OF_MEMORY);
    // The out-of-memory bit is still set at this point: it records the failure but does not block
    // later requests, and the failed growth left the pool usable.
    ASSERT_NE(scmGetNextMemoryElement_krv(&pool, kit.shader(), nullptr), nullptr);   // retried later
    scmFreeLinkedMemory_krv(&pool, kit.shader());
}

TEST(ScmLookaside, FreeAllHandsOutEveryElementBeforeANewBlock) {
    MirKit kit;
    LOOKASIDE_LIST_KRV_tag list;
    // The return value is the element size in use: the requested 4 is raised to 8.
    EXPECT_EQ(scmInitLookasideList_krv(kit.shader(), &list, 4, 3), 8u);
    EXPECT_EQ(list.elementSize, 8u);   // at least 8
    uint64_t before = kit.fake().calls();
    std::set<void*> seen;
    for (int i = 0; i < 6; ++i)
        seen.insert(scmAllocateFromLookasideList_krv(kit.shader(), &list));
    // Six distinct addresses in the set mean no element was handed out twice.
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(kit.fake().calls() - before, 2u);   // two blocks of three
    EXPECT_EQ(kit.fake().lastTag(), TAG_DQ71);
    scmFreeAllToLookasideList_krv(&list);
    std::set<void*> again;
    for (int i = 0; i < 6; ++i)
        again.insert(scmAllocateFromLookasideList_krv(kit.shader(), &list));
    // Compared as sets, since the order in which recycled elements come back is not part of the
    // contract.
    EXPECT_EQ(again, seen);
    EXPECT_EQ(kit.fake().calls() - before, 2u);   // no new block yet
    void* x = scmAllocateFromLookasideList_krv(kit.shader(), &list);
    EXPECT_EQ(seen.count(x), 0u);
    EXPECT_EQ(kit.fake().calls() - before, 3u);
    scmFreeToLookasideList_krv(&list, x);
    // The third block still has two elements that were never handed out, yet the one just freed
    // comes back first.
    EXPECT_EQ(scmAllocateFromLookasideList_krv(kit.shader(), &list), x);   // freed elements first
    scmDestroyLookasideList_krv(kit.shader(), &list);
}

TEST(ScmLookaside, FailedBlockGivesNullAndMarksOutOfMemory) {
    MirKit kit;
    LOOKASIDE_LIST_KRV_tag list;
    scmInitLookasideList_krv(kit.shader(), &list, 16, 4);
    kit.fake().failAt(1);
    EXPECT_EQ(scmAllocateFromLookasideList_krv(kit.shader(), &list), nullptr);
    EXPECT_TRUE(kit.shader()->compileStatus & SCM_STATUS_OUT_OF_MEMORY);
    scmDestroyLookasideList_krv(kit.shader(), &list);
}

TEST(ScmWorkList, FirstInFirstOut) {
    MirKit kit;
    WORK_LIST_KRV wl;
    EXPECT_EQ(scmCreateWorkList_krv(kit.shader(), 12, &wl), SCM_OK);
    EXPECT_EQ(scmIsWorkListEmpty_krv(&wl), 1u);
    for (u32 i = 0; i < 40; ++i) {
        u32 item[3] = {i, i * 2, i * 3};
        scmAddWorkItemToWorkList_krv(kit.shader(), &wl, item);
    }
    for (u32 i = 0; i < 40; ++i) {
        // Cleared on each pass, so a removal that copied nothing could not pass on values left
        // from the previous item.
        u32 item[3] = {};
        ASSERT_EQ(scmRemoveWorkItemFromWorkList_krv(&wl, item), 1u);
        EXPECT_EQ(item[0], i);
        EXPECT_EQ(item[2], i * 3);
    }
    u32 dummy[3];
    EXPECT_EQ(scmRemoveWorkItemFromWorkList_krv(&wl, dummy), 0u);
    EXPECT_EQ(scmIsWorkListEmpty_krv(&wl), 1u);
    // A failed node allocation writes nothing and marks the compile.
    kit.fake().failAt(1);
    scmDestroyWorkList_krv(kit.shader(), &wl);
    scmCreateWorkList_krv(kit.shader(), 12, &wl);
    scmAddWorkItemToWorkList_krv(kit.shader(), &wl, dummy);
    EXPECT_EQ(scmIsWorkListEmpty_krv(&wl), 1u);
    EXPECT_TRUE(kit.shader()->compileStatus & SCM_STATUS_OUT_OF_MEMORY);
    scmDestroyWorkList_krv(kit.shader(), &wl);
}

TEST(ScmCompilerMemory, CallbacksTagsAndFailures) {
    FakeCompilerInfo fake;
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(scmAllocateCompilerMemory_krv(&fake.ci, 40, &p), SCM_OK);
    EXPECT_EQ(fake.lastTag(), TAG_DQ71);
    u32 cap = 2;
    void* arr = nullptr;
    EXPECT_EQ(scmAllocateCompilerMemory_krv(&fake.ci, 2 * 12, &arr), SCM_OK);
    static_cast<u32*>(arr)[0] = 77;
    // The count argument is the number of elements to add, not the new total: 2 + 8 = 10. Ten
    // elements of 12 bytes are 30 words, so word 29 below is the very last one added.
    EXPECT_EQ(scmReallocateCompilerMemory_krv(&fake.ci, &arr, &cap, 8, 12), SCM_OK);
    EXPECT_EQ(cap, 10u);
    EXPECT_EQ(static_cast<u32*>(arr)[0], 77u);
    EXPECT_EQ(static_cast<u32*>(arr)[29], 0u);   // added elements read as zero
    fake.failAt(1);
    void* keep = arr;
    // On failure the caller still owns the old block, so both the pointer and the capacity must
    // stay as they were; the block is freed normally at the end.
    EXPECT_EQ(scmReallocateCompilerMemory_krv(&fake.ci, &arr, &cap, 8, 12), SCM_E_OUTOFMEMORY);
    EXPECT_EQ(arr, keep);
    EXPECT_EQ(cap, 10u);
    fake.failAt(1);
    // Preset to a non-null value so the null check shows that a failed allocation clears the
    // output pointer.
    void* q = reinterpret_cast<void*>(1);
    EXPECT_EQ(scmAllocateCompilerMemory_krv(&fake.ci, 8, &q), SCM_E_OUTOFMEMORY);
    EXPECT_EQ(q, nullptr);
    scmFreeCompilerMemory_krv(&fake.ci, nullptr);   // ignored
    scmFreeCompilerMemory_krv(&fake.ci, p);
    scmFreeCompilerMemory_krv(&fake.ci, arr);
    // Only p and the final arr are freed by hand, so reaching zero also shows that the successful
    // reallocation released the block it replaced.
    EXPECT_EQ(fake.liveBlocks(), 0u);
    EXPECT_FALSE(fake.badFree());
}

TEST(ScmTables, ClassLinkageGrowthAndLimits) {
    FakeCompilerInfo fake;
    ShaderObject sh(&fake.ci);
    sh->compilerInfo = &fake.ci;
    EXPECT_EQ(scmAllocFunctionBody_krv(sh.get(), 0), 1u);
    EXPECT_EQ(sh->funcBodyCapacity, 16u);
    // The argument is an index, not a count: index 40 needs 41 entries, and the capacity becomes
    // 48, the next multiple of 16.
    EXPECT_EQ(scmAllocFunctionBody_krv(sh.get(), 40), 1u);
    EXPECT_EQ(sh->funcBodyCapacity, 48u);
    EXPECT_EQ(scmAllocFunctionTableEntry_krv(sh.get(), 8), 1u);
    EXPECT_EQ(sh->funcTableCapacity, 16u);
    EXPECT_EQ(scmAllocInterfacesTableEntry_krv(sh.get(), 7), 1u);
    EXPECT_EQ(sh->interfaceCapacity, 8u);
    // Index plus one wraps to 0 in 32 bits, which would look as if it already fitted; the call has
    // to refuse it.
    EXPECT_EQ(scmAllocInterfacesTableEntry_krv(sh.get(), 0xFFFFFFFFu), 0u);   // an index from the stream
    fake.failAt(1);
    // Index 8 is the first outside the capacity of 8, so this call must allocate and meets the
    // armed failure.
    EXPECT_EQ(scmAllocInterfacesTableEntry_krv(sh.get(), 8), 0u);
    EXPECT_EQ(sh->interfaceCapacity, 8u);
}

TEST(ScmTables, XSharpRecordsCallLinksAndDividePairs) {
    MirKit kit(0xFFFF0500u, 3);
    SCM_COMPILE_STATE_KRV* s = kit.shader()->compileState;
    EXPECT_EQ(s->xSharpCapacity, 16u);
    for (u32 i = 0; i < 16; ++i) {
        // The record is written in place at xSharpCount and the call then commits it. That works
        // only while a free slot exists, hence the growth to 32 as soon as the sixteenth record is
        // committed.
        s->xSharpInfo[s->xSharpCount].arrayId = 100 + i;
        ASSERT_EQ(scmAddXSharpInfo_krv(kit.shader()), SCM_OK);
    }
    EXPECT_EQ(s->xSharpCount, 16u);
    EXPECT_EQ(s->xSharpCapacity, 32u);           // grown when the count reached it
    ASSERT_NE(scmGetXSharpInfo_krv(kit.shader(), 107), nullptr);
    EXPECT_EQ(scmGetXSharpInfo_krv(kit.shader(), 107)->arrayId, 107u);
    EXPECT_EQ(scmGetXSharpInfo_krv(kit.shader(), 99), nullptr);

    // Routine 0 calls routine 2 with call id 5. A call is linked from both ends: the caller's
    // callees list names the callee, the callee's callers list names the caller, and the returned
    // index is that of the callers entry.
    u32 link = scmAddCallLink_krv(kit.shader(), 0, 2, 5);
    ASSERT_NE(link, SCM_NONE);
    u32 link2 = scmAddCallLink_krv(kit.shader(), 1, 2, 6);
    ROUTINE_KRV* r0 = kit.routine(0);
    ROUTINE_KRV* r2 = kit.routine(2);
    EXPECT_EQ(s->callLinkArray[r0->callees].routine, 2u);
    EXPECT_EQ(s->callLinkArray[r0->callees].callId, 5u);
    EXPECT_EQ(static_cast<u32>(r2->callers), link2);
    EXPECT_EQ(s->callLinkArray[link2].routine, 1u);
    EXPECT_EQ(s->callLinkArray[link2].next, link);   // the newest link heads the list
    EXPECT_EQ(s->callLinkArray[link].next, SCM_NONE);
    // A growth that fails writes no link.
    s->callLinkCount = s->callLinkCapacity;
    kit.fake().failAt(1);
    u32 before = s->callLinkCount;
    // Routine 1 has so far only made calls, so its callers list must still be empty after the
    // failure, with no half-made link on either side.
    EXPECT_EQ(scmAddCallLink_krv(kit.shader(), 0, 1, 9), SCM_NONE);
    EXPECT_EQ(s->callLinkCount, before);
    EXPECT_EQ(static_cast<u32>(kit.routine(1)->callers), SCM_NONE);
    EXPECT_TRUE(kit.shader()->compileStatus & SCM_STATUS_OUT_OF_MEMORY);
    // The failure above was deliberate; clearing its mark gives the divide-pair steps a fresh
    // status.
    kit.shader()->compileStatus = 0;

    ASSERT_EQ(scmInitDivPairs(kit.shader()), SCM_OK);
    VSSOURCE_tag a = {}, b = {};
    a.regNum = 3;
    b.regNum = 4;
    b.swizzle[2] = 1;
    for (int i = 0; i < 33; ++i)
        ASSERT_EQ(scmInsertDivPairs(kit.shader(), kit.shader()->divPairs, &a, &b), SCM_OK);
    // The same pair inserted 33 times counts 33 times, so duplicates are not merged.
    EXPECT_EQ(kit.shader()->divPairCount, 33u);
    EXPECT_EQ(kit.shader()->divPairCapacity, 64u);
    EXPECT_EQ(kit.shader()->divPairs[32].bSwizzle[2], 1u);
    scmClearDivPairs(kit.shader());
    EXPECT_EQ(kit.shader()->divPairs, nullptr);
}

TEST(ScmTables, SmallHirQueries) {
    INSTR_DESCRIPTOR h;
    std::memset(&h, 0, sizeof(h));
    h.opcode = 8;   // DX9 DP3 with swizzle .wzyx reads w, z, y
    h.operandMask = SCM_OPMASK_DST0;
    u32 wzyx[4] = {3, 2, 1, 0};
    std::memcpy(h.src[0].swizzle, wzyx, sizeof(wzyx));
    // DP3 reads x, y and z, which the swizzle maps to channels 3, 2 and 1: 8 + 4 + 2 = 14.
    EXPECT_EQ(scmGetActiveChannelMaskForHirSrc_krv(&h, 0), 14u);
    h.opcode = 2;   // ADD: the destination's write mask through the swizzle
    h.dst[0].writeMask = 0x3;
    // Write mask 0x3 covers x and y, which the swizzle turns into w and z: 8 + 4 = 0xC.
    EXPECT_EQ(scmGetActiveChannelMaskForHirSrc_krv(&h, 0), 0xCu);
    h.opcode = 66;  // a sample reads all four
    EXPECT_EQ(scmGetActiveChannelMaskForHirSrc_krv(&h, 0), 0xFu);
    h.operandMask = 0;
    h.opcode = 186;
    EXPECT_EQ(scmGetActiveChannelMaskForHirSrc_krv(&h, 0), 8u);   // x only, through the swizzle
    h.opcode = 102;   // DPH: x, y, z of source 0, all of source 1
    u32 xyzw[4] = {0, 1, 2, 3};
    std::memcpy(h.src[0].swizzle, xyzw, sizeof(xyzw));
    std::memcpy(h.src[1].swizzle, xyzw, sizeof(xyzw));
    EXPECT_EQ(scmGetActiveChannelMaskForHirSrc_krv(&h, 0), 7u);
    EXPECT_EQ(scmGetActiveChannelMaskForHirSrc_krv(&h, 1), 15u);
    h.opcode = 293;
    // For opcode 293 the answer depends on the register kind of source 1: a texture makes it a
    // sample, a UAV does not.
    h.src[1].regKind = SCM_HK_ADDR_TEXTURE;
    EXPECT_EQ(scmIsSampleInstruction_krv(&h), 1u);
    h.src[1].regKind = SCM_HK_UAV;
    EXPECT_EQ(scmIsSampleInstruction_krv(&h), 0u);
    h.opcode = 658;
    // Source 1 is still a UAV here, so opcode 658 counts as a sample even with the kind that ruled
    // out 293.
    EXPECT_EQ(scmIsSampleInstruction_krv(&h), 1u);
}
