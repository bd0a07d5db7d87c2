// Memory array, list heap, fence heap and scratch heap: their edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "OS/Linux/utl_fenceheap.h"
#include "OS/Linux/utl_listheap.h"
#include "OS/Linux/utl_memarray.h"
#include "OS/Linux/utl_scratchheap.h"

namespace {

// ---------------------------------------------------------------------------
// Memory array
// ---------------------------------------------------------------------------

TEST(MemoryArray, ChunksDoubleAndLaterChunksGoWhenEmpty)
{
    UTIL_MEMORY_ARRAY* a = utlMemoryArrayCreate(24, 64);
    ASSERT_NE(a, nullptr);
    std::vector<void*> items;
    for (int i = 0; i < 64; ++i) items.push_back(utlMemoryArrayAllocate(a));
    EXPECT_EQ(utlMemoryArrayChunkCount(a), 1u);
    items.push_back(utlMemoryArrayAllocate(a));  // the 65th
    ASSERT_NE(items.back(), nullptr);
    EXPECT_EQ(utlMemoryArrayChunkCount(a), 2u);
    EXPECT_EQ(reinterpret_cast<UTIL_MEMORY_ARRAY*>(a->link.next)->slotCount, 128u);
    for (int i = 0; i < 128; ++i) items.push_back(utlMemoryArrayAllocate(a));
    EXPECT_EQ(utlMemoryArrayChunkCount(a), 3u);
    EXPECT_EQ(reinterpret_cast<UTIL_MEMORY_ARRAY*>(a->link.prev)->slotCount, 256u);

    // Freeing everything of the third and second chunks releases them;
    // freeing every item of the first chunk keeps it.
    for (size_t i = 64; i < items.size(); ++i) utlMemoryArrayFree(a, items[i]);
    EXPECT_EQ(utlMemoryArrayChunkCount(a), 1u);
    for (int i = 0; i < 64; ++i) utlMemoryArrayFree(a, items[i]);
    EXPECT_EQ(utlMemoryArrayChunkCount(a), 1u);
    EXPECT_EQ(a->usedCount, 0u);
    EXPECT_NE(utlMemoryArrayAllocate(a), nullptr);
    utlMemoryArrayDestroy(a);
}

TEST(MemoryArray, ItemsAreZeroedAndReusedLastInFirstOut)
{
    UTIL_MEMORY_ARRAY* a = utlMemoryArrayCreate(13, 4);  // odd size: slots stay aligned
    ASSERT_NE(a, nullptr);
    uint8_t* x = static_cast<uint8_t*>(utlMemoryArrayAllocate(a));
    uint8_t* y = static_cast<uint8_t*>(utlMemoryArrayAllocate(a));
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(x) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(y) % 8, 0u);
    std::memset(x, 0xEE, 13);
    std::memset(y, 0xEE, 13);
    utlMemoryArrayFree(a, x);
    utlMemoryArrayFree(a, y);
    EXPECT_EQ(utlMemoryArrayAllocate(a), y);
    uint8_t* again = static_cast<uint8_t*>(utlMemoryArrayAllocate(a));
    EXPECT_EQ(again, x);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(again[i], 0) << i;
    utlMemoryArrayDestroy(a);
}

TEST(MemoryArray, BadFreesAndSizesAreRefused)
{
    EXPECT_EQ(utlMemoryArrayCreate(0, 4), nullptr);
    EXPECT_EQ(utlMemoryArrayCreate(8, 0), nullptr);
    UTIL_MEMORY_ARRAY* a = utlMemoryArrayCreate(16, 2);
    ASSERT_NE(a, nullptr);
    void* x = utlMemoryArrayAllocate(a);
    void* y = utlMemoryArrayAllocate(a);
    utlMemoryArrayFree(a, x);
    utlMemoryArrayFree(a, x);  // second free: ignored
    EXPECT_EQ(a->usedCount, 1u);
    int foreign = 0;
    utlMemoryArrayFree(a, &foreign);
    utlMemoryArrayFree(a, static_cast<uint8_t*>(y) + 4);  // inside a slot, not an item
    utlMemoryArrayFree(a, nullptr);
    EXPECT_EQ(a->usedCount, 1u);
    // The free chain is intact: exactly one item comes back before a new chunk.
    EXPECT_EQ(utlMemoryArrayAllocate(a), x);
    EXPECT_EQ(utlMemoryArrayChunkCount(a), 1u);
    EXPECT_NE(utlMemoryArrayAllocate(a), nullptr);
    EXPECT_EQ(utlMemoryArrayChunkCount(a), 2u);
    utlMemoryArrayDestroy(a);
    utlMemoryArrayDestroy(nullptr);
}

// ---------------------------------------------------------------------------
// List heap
// ---------------------------------------------------------------------------

TEST(ListHeap, GranuleRoundingAndAlignmentPadding)
{
    UTIL_LIST_HEAP* h = utlListHeapCreate(4096, 16);
    ASSERT_NE(h, nullptr);
    UTIL_LIST_HEAP_NODE* one = utlListHeapAllocate(h, 1, 0);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(utlListHeapGetNodeSize(h, one), 16u);
    EXPECT_EQ(utlListHeapGetNodeOffset(h, one), 0u);

    // The first free range now starts at 16: 48 bytes of padding plus 112.
    UTIL_LIST_HEAP_NODE* aligned = utlListHeapAllocate(h, 100, 64);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(utlListHeapGetNodeSize(h, aligned), 160u);
    EXPECT_EQ(utlListHeapGetNodeOffset(h, aligned), 64u);
    EXPECT_EQ(utlListHeapAvailableSize(h), 4096u - 16 - 160);
    EXPECT_EQ(h->allocationCount, 2u);

    utlListHeapFree(h, aligned);  // the padding comes back with it
    utlListHeapFree(h, one);
    EXPECT_EQ(utlListHeapAvailableSize(h), 4096u);
    EXPECT_EQ(utlListHeapFreeRangeCount(h), 1u);
    EXPECT_EQ(h->allocationCount, 0u);
    utlListHeapDestroy(h);
}

TEST(ListHeap, FreeInAnyOrderMergesBackToOneRange)
{
    int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (auto& order : orders) {
        UTIL_LIST_HEAP* h = utlListHeapCreate(4096, 16);
        ASSERT_NE(h, nullptr);
        UTIL_LIST_HEAP_NODE* n[3];
        for (int i = 0; i < 3; ++i) n[i] = utlListHeapAllocate(h, 64, 0);
        UTIL_LIST_HEAP_NODE* rest = utlListHeapAllocate(h, 4096 - 192, 0);
        ASSERT_NE(rest, nullptr);
        EXPECT_EQ(utlListHeapFreeRangeCount(h), 0u);
        const uint32_t expectedRanges[3] = {1, order[0] + order[1] == 2 ? 2u : 1u, 1};
        for (int k = 0; k < 3; ++k) {
            utlListHeapFree(h, n[order[k]]);
            EXPECT_EQ(utlListHeapFreeRangeCount(h), expectedRanges[k])
                << order[0] << order[1] << order[2] << " step " << k;
        }
        utlListHeapFree(h, rest);
        EXPECT_EQ(utlListHeapFreeRangeCount(h), 1u);
        EXPECT_EQ(utlListHeapAvailableSize(h), 4096u);
        utlListHeapDestroy(h);
    }
}

TEST(ListHeap, ExactFitFirstFitAndRefusals)
{
    UTIL_LIST_HEAP* h = utlListHeapCreate(4096, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(utlListHeapAllocate(h, 0, 0), nullptr);
    EXPECT_EQ(utlListHeapAllocate(h, 4097, 0), nullptr);
    UTIL_LIST_HEAP_NODE* all = utlListHeapAllocate(h, 4096, 0);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(utlListHeapFreeRangeCount(h), 0u);
    EXPECT_EQ(utlListHeapAllocate(h, 16, 0), nullptr);
    utlListHeapFree(h, all);

    // A hole at the bottom takes the next small request (first fit).
    UTIL_LIST_HEAP_NODE* a = utlListHeapAllocate(h, 256, 0);
    UTIL_LIST_HEAP_NODE* b = utlListHeapAllocate(h, 256, 0);
    utlListHeapFree(h, a);
    UTIL_LIST_HEAP_NODE* c = utlListHeapAllocate(h, 32, 0);
    EXPECT_EQ(utlListHeapGetNodeOffset(h, c), 0u);
    // An alignment the hole cannot meet skips to a later range.
    UTIL_LIST_HEAP_NODE* d = utlListHeapAllocate(h, 16, 1024);
    EXPECT_EQ(utlListHeapGetNodeOffset(h, d), 1024u);
    EXPECT_EQ(utlListHeapGetNodeSize(h, d), 1024u - 512 + 16);
    utlListHeapFree(h, b);
    utlListHeapFree(h, c);
    utlListHeapFree(h, d);
    utlListHeapFree(h, nullptr);
    EXPECT_EQ(utlListHeapFreeRangeCount(h), 1u);
    EXPECT_EQ(utlListHeapAvailableSize(h), 4096u);
    utlListHeapDestroy(h);

    UTIL_LIST_HEAP* g = utlListHeapCreate(10, 0);  // granule 0 counts as 1
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(utlListHeapGetNodeSize(g, utlListHeapAllocate(g, 3, 0)), 3u);
    utlListHeapDestroy(g);
    UTIL_LIST_HEAP* empty = utlListHeapCreate(0, 4096);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(utlListHeapAllocate(empty, 1, 0), nullptr);
    utlListHeapDestroy(empty);
    EXPECT_EQ(utlListHeapAvailableSize(nullptr), 0u);
}

// ---------------------------------------------------------------------------
// Fence heap
// ---------------------------------------------------------------------------

// A stand-in GPU: per context index a context object with its current fence.
struct FakeContext {
    uint64_t current = 0;
};

struct FakeGpu {
    FakeContext objects[16];
    void* contexts[16] = {};
    uint32_t count = 16;
    uint32_t getFenceCalls = 0;
    FakeGpu()
    {
        for (int i = 0; i < 16; ++i) contexts[i] = &objects[i];
    }
};

uint64_t GetFenceFromRecordContext(void* context, uint32_t)
{
    return static_cast<FakeContext*>(context)->current;
}

void* const* GetContexts(void* context, uint32_t* count)
{
    FakeGpu* gpu = static_cast<FakeGpu*>(context);
    *count = gpu->count;
    return gpu->contexts;
}

// Fence mode non-null: the caller's context is the GPU, asked by index.
uint64_t GetFenceByIndex(void* context, uint32_t index)
{
    FakeGpu* gpu = static_cast<FakeGpu*>(context);
    gpu->getFenceCalls += 1;
    return gpu->objects[index].current;
}

class FenceHeapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        heap_ = utlFenceHeapCreate(0, 8192, 4096, GetFenceFromRecordContext, GetContexts);
        ASSERT_NE(heap_, nullptr);
    }
    void TearDown() override { utlFenceHeapDestroy(&gpu_, heap_); }
    void Save(UTIL_FENCE_HEAP_NODE* n, uint64_t fence, uint32_t index)
    {
        ASSERT_EQ(utlFenceHeapSaveFenceValue(&gpu_, n, fence, &gpu_.objects[index], index), QV_OK);
    }
    FakeGpu gpu_;
    UTIL_FENCE_HEAP* heap_ = nullptr;
};

TEST_F(FenceHeapTest, BusyRangeWaitsUntilItsFenceIsPassed)
{
    UTIL_FENCE_HEAP_NODE* n = utlFenceHeapAllocate(&gpu_, heap_, 100, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(utlFenceHeapGetNodeSize(heap_, n), 4096u);
    Save(n, 5, 0);
    gpu_.objects[0].current = 3;
    EXPECT_EQ(utlFenceHeapIsFenceBack(&gpu_, heap_, n), 0u);
    utlFenceHeapFree(&gpu_, heap_, n);
    EXPECT_EQ(heap_->pendingCount, 1u);
    EXPECT_EQ(utlFenceHeapAvailableSize(heap_), 4096u);
    EXPECT_EQ(utlFenceHeapPack(&gpu_, heap_), 0u);
    gpu_.objects[0].current = 5;
    EXPECT_EQ(utlFenceHeapPack(&gpu_, heap_), 1u);
    EXPECT_EQ(heap_->pendingCount, 0u);
    EXPECT_EQ(heap_->pendingHead, nullptr);
    EXPECT_EQ(utlFenceHeapAvailableSize(heap_), 8192u);
    EXPECT_EQ(utlFenceHeapPack(&gpu_, heap_), 0u);  // nothing pending
}

TEST_F(FenceHeapTest, FenceComparisonWrapsAt32Bits)
{
    struct Case {
        uint64_t recorded, current;
        uint32_t back;
    };
    const Case cases[] = {
        {5, 5, 1},
        {5, 4, 0},
        {0xFFFFFFF0ull, 0x100000010ull, 1},  // counter wrapped past 2^32
        {0x10, 0x5, 0},
        {0x10, 0x10 + 0x7FFFFFFFull, 1},
        {0x10, 0x10 + 0x80000000ull, 0},     // half the range ahead reads as behind
    };
    for (const Case& c : cases) {
        UTIL_FENCE_HEAP_NODE* n = utlFenceHeapAllocate(&gpu_, heap_, 1, 0);
        ASSERT_NE(n, nullptr);
        Save(n, c.recorded, 2);
        gpu_.objects[2].current = c.current;
        EXPECT_EQ(utlFenceHeapIsFenceBack(&gpu_, heap_, n), c.back)
            << std::hex << c.recorded << " " << c.current;
        gpu_.objects[2].current = c.recorded;
        utlFenceHeapFree(&gpu_, heap_, n);
    }
    EXPECT_EQ(heap_->pendingCount, 0u);
}

TEST_F(FenceHeapTest, ReplacedContextNoLongerHoldsTheRange)
{
    UTIL_FENCE_HEAP_NODE* n = utlFenceHeapAllocate(&gpu_, heap_, 1, 0);
    Save(n, 9, 1);
    gpu_.objects[1].current = 0;
    EXPECT_EQ(utlFenceHeapIsFenceBack(&gpu_, heap_, n), 0u);
    FakeContext replacement;
    gpu_.contexts[1] = &replacement;  // context 1 destroyed and recreated
    utlFenceHeapFree(&gpu_, heap_, n);
    EXPECT_EQ(heap_->pendingCount, 0u);
    EXPECT_EQ(utlFenceHeapAvailableSize(heap_), 8192u);

    // A record whose index lies beyond the contexts array does not count either.
    UTIL_FENCE_HEAP_NODE* m = utlFenceHeapAllocate(&gpu_, heap_, 1, 0);
    Save(m, 9, 12);
    gpu_.count = 8;
    EXPECT_EQ(utlFenceHeapIsFenceBack(&gpu_, heap_, m), 1u);
    utlFenceHeapFree(&gpu_, heap_, m);
}

TEST_F(FenceHeapTest, RecordsIterateInlineFirstThenOverflow)
{
    UTIL_FENCE_HEAP_NODE* n = utlFenceHeapAllocate(&gpu_, heap_, 1, 0);
    Save(n, 7, 12);
    Save(n, 4, 3);
    Save(n, 8, 12);  // updates the same overflow record
    Save(n, 6, 9);
    std::vector<uint32_t> order;
    std::vector<uint64_t> values;
    for (UTIL_FENCE_RECORD* r = utlFenceHeapGetNodeNextActiveContext(heap_, n, 1); r != nullptr;
         r = utlFenceHeapGetNodeNextActiveContext(heap_, n, 0)) {
        order.push_back(r->contextIndex);
        values.push_back(r->fenceValue);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 9, 12}));  // overflow chain: newest first
    EXPECT_EQ(values, (std::vector<uint64_t>{4, 6, 8}));
    EXPECT_EQ(n->lastFence, 6u);
    // Freed while busy; destroying the heap frees its overflow records.
    utlFenceHeapFree(&gpu_, heap_, n);
    EXPECT_EQ(heap_->pendingCount, 1u);
    UTIL_FENCE_HEAP_NODE* live = utlFenceHeapAllocate(&gpu_, heap_, 1, 0);
    Save(live, 1, 14);  // an overflow record, still handed out at destruction
}

TEST_F(FenceHeapTest, FullHeapPacksOnceBeforeGivingUp)
{
    UTIL_FENCE_HEAP_NODE* a = utlFenceHeapAllocate(&gpu_, heap_, 4096, 0);
    UTIL_FENCE_HEAP_NODE* b = utlFenceHeapAllocate(&gpu_, heap_, 4096, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Save(a, 2, 0);
    utlFenceHeapFree(&gpu_, heap_, a);
    EXPECT_EQ(utlFenceHeapAllocate(&gpu_, heap_, 4096, 0), nullptr);  // still busy
    gpu_.objects[0].current = 2;
    UTIL_FENCE_HEAP_NODE* c = utlFenceHeapAllocate(&gpu_, heap_, 4096, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(utlFenceHeapGetNodeOffset(heap_, c), 0u);
    utlFenceHeapFree(&gpu_, heap_, b);
    utlFenceHeapFree(&gpu_, heap_, c);
    EXPECT_EQ(utlFenceHeapAllocate(&gpu_, nullptr, 1, 0), nullptr);
}

TEST(FenceHeapModes, NonNullModeComparesWithTheLastFence)
{
    FakeGpu gpu;
    UTIL_FENCE_HEAP* heap = utlFenceHeapCreate(1, 4096, 4096, GetFenceByIndex, nullptr);
    ASSERT_NE(heap, nullptr);
    UTIL_FENCE_HEAP_NODE* n = utlFenceHeapAllocate(&gpu, heap, 1, 0);
    ASSERT_EQ(utlFenceHeapSaveFenceValue(&gpu, n, 10, nullptr, 1), QV_OK);
    ASSERT_EQ(utlFenceHeapSaveFenceValue(&gpu, n, 20, nullptr, 2), QV_OK);
    gpu.objects[1].current = 20;  // index 1 is compared with the last fence, 20
    gpu.objects[2].current = 19;
    EXPECT_EQ(utlFenceHeapIsFenceBack(&gpu, heap, n), 0u);
    gpu.objects[2].current = 20;
    EXPECT_EQ(utlFenceHeapIsFenceBack(&gpu, heap, n), 1u);
    gpu.objects[1].current = 0x8000000000000014ull;  // 64-bit signed difference: behind
    EXPECT_EQ(utlFenceHeapIsFenceBack(&gpu, heap, n), 0u);
    EXPECT_GT(gpu.getFenceCalls, 0u);
    gpu.objects[1].current = 20;
    utlFenceHeapFree(&gpu, heap, n);
    EXPECT_EQ(utlFenceHeapAvailableSize(heap), 4096u);
    utlFenceHeapDestroy(&gpu, heap);
}

// ---------------------------------------------------------------------------
// Scratch heap
// ---------------------------------------------------------------------------

uint32_t BlockCount(const UTIL_SCRATCH_HEAP* h)
{
    uint32_t n = 0;
    for (const TIV2_LINKLIST_NODE* l = h->ring->link.next; l != &h->ring->link; l = l->next) ++n;
    return n;
}

const UTIL_SCRATCH_HEAP_ITEM* Block(const UTIL_SCRATCH_HEAP* h, uint32_t i)
{
    const TIV2_LINKLIST_NODE* l = h->ring->link.next;
    while (i-- > 0) l = l->next;
    return reinterpret_cast<const UTIL_SCRATCH_HEAP_ITEM*>(l);
}

TEST(ScratchHeap, BlocksGrowFromTheTotalSize)
{
    UTIL_SCRATCH_HEAP* h = UtilCreateScratchHeap(1000);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->firstBlockSize, 1000u);
    void* small = nullptr;
    ASSERT_EQ(UtilAllocateScratchHeap(h, 100, &small), 0u);
    EXPECT_EQ(BlockCount(h), 1u);
    EXPECT_EQ(Block(h, 0)->freeSize, 1000u - 128);  // 124 bytes of space rounded to 128
    // The header sits at a 16-byte boundary of the block, the caller's bytes after it.
    EXPECT_EQ((static_cast<uint8_t*>(small) - Block(h, 0)->memory - UTIL_SCRATCH_HEADER_BYTES) % 16,
              0u);
    EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(small) - 4, "PHCS", 4));

    void* big = nullptr;
    ASSERT_EQ(UtilAllocateScratchHeap(h, 5000, &big), 0u);
    EXPECT_EQ(BlockCount(h), 2u);
    EXPECT_EQ(Block(h, 1)->size, 5056u);  // 2000 is smaller
    EXPECT_EQ(h->totalSize, 6056u);
    void* bigger = nullptr;
    ASSERT_EQ(UtilAllocateScratchHeap(h, 9000, &bigger), 0u);
    EXPECT_EQ(Block(h, 2)->size, 12112u);
    EXPECT_EQ(h->totalSize, 18168u);

    // Freeing the only allocation of a block destroys it, the first one too;
    // the total keeps counting it.
    EXPECT_EQ(UtilFreeScratchHeap(h, small), 0u);
    EXPECT_EQ(BlockCount(h), 2u);
    EXPECT_EQ(Block(h, 0)->size, 5056u);
    EXPECT_EQ(UtilFreeScratchHeap(h, big), 0u);
    EXPECT_EQ(UtilFreeScratchHeap(h, bigger), 0u);
    EXPECT_EQ(BlockCount(h), 0u);
    void* next = nullptr;
    ASSERT_EQ(UtilAllocateScratchHeap(h, 10, &next), 0u);
    EXPECT_EQ(Block(h, 0)->size, 2u * 18168);
    EXPECT_EQ(UtilDestroyScratchHeap(h), 0u);  // with a live allocation
}

TEST(ScratchHeap, AllocationsAreZeroedAndFreesAreChecked)
{
    UTIL_SCRATCH_HEAP* h = UtilCreateScratchHeap(4096);
    ASSERT_NE(h, nullptr);
    void* keep = nullptr;
    void* p = nullptr;
    ASSERT_EQ(UtilAllocateScratchHeap(h, 64, &keep), 0u);
    ASSERT_EQ(UtilAllocateScratchHeap(h, 200, &p), 0u);
    std::memset(p, 0x77, 200);
    ASSERT_EQ(UtilFreeScratchHeap(h, p), 0u);
    EXPECT_EQ(UtilFreeScratchHeap(h, p), 1u);  // second free: the tag is gone
    void* q = nullptr;
    ASSERT_EQ(UtilAllocateScratchHeap(h, 200, &q), 0u);
    EXPECT_EQ(q, p);
    const uint8_t* bytes = static_cast<const uint8_t*>(q);
    EXPECT_TRUE(std::all_of(bytes, bytes + 200, [](uint8_t b) { return b == 0; }));

    uint8_t foreign[64] = {};
    EXPECT_EQ(UtilFreeScratchHeap(h, foreign + 32), 1u);
    EXPECT_EQ(UtilFreeScratchHeap(h, nullptr), 1u);
    void* out = nullptr;
    EXPECT_EQ(UtilAllocateScratchHeap(h, -1, &out), 1u);
    EXPECT_EQ(UtilAllocateScratchHeap(h, 0x100000000ll, &out), 1u);
    EXPECT_EQ(UtilAllocateScratchHeap(nullptr, 8, &out), 1u);
    EXPECT_EQ(out, nullptr);
    void* zero = nullptr;
    EXPECT_EQ(UtilAllocateScratchHeap(h, 0, &zero), 0u);
    EXPECT_NE(zero, nullptr);
    EXPECT_EQ(UtilCreateScratchHeap(0), nullptr);
    EXPECT_EQ(UtilCreateScratchHeap(-5), nullptr);
    EXPECT_EQ(UtilDestroyScratchHeap(h), 0u);
    EXPECT_EQ(UtilDestroyScratchHeap(nullptr), 0u);
}

struct FailNth {
    uint32_t calls = 0;
    uint32_t failAt = 0;
};

uint32_t FailNthHook(void* context, uint64_t)
{
    FailNth* f = static_cast<FailNth*>(context);
    return ++f->calls == f->failAt ? 1u : 0u;
}

TEST(ScratchHeap, FailureHookMakesAnyCallFail)
{
    // Sweep: each step fails one more call of the same sequence.
    for (uint32_t failAt = 1; failAt <= 4; ++failAt) {
        FailNth f;
        f.failAt = failAt;
        UtilSetScratchHeapFailureHook(FailNthHook, &f);
        UTIL_SCRATCH_HEAP* h = UtilCreateScratchHeap(256);
        if (failAt == 1) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_NE(h, nullptr);
        uint32_t failures = 0;
        for (int i = 0; i < 3; ++i) {
            void* p = nullptr;
            if (UtilAllocateScratchHeap(h, 100, &p) != 0) {
                ++failures;
                EXPECT_EQ(p, nullptr);
            }
        }
        EXPECT_EQ(failures, 1u) << failAt;
        UtilDestroyScratchHeap(h);
    }
    UtilSetScratchHeapFailureHook(nullptr, nullptr);
    UTIL_SCRATCH_HEAP* h = UtilCreateScratchHeap(256);
    ASSERT_NE(h, nullptr);
    void* p = nullptr;
    EXPECT_EQ(UtilAllocateScratchHeap(h, 100, &p), 0u);
    UtilDestroyScratchHeap(h);
}

TEST(ScratchHeap, BlockItemsReportWhetherTheyWereInUse)
{
    UTIL_SCRATCH_HEAP_ITEM* item = UtilCreateScratchHeapItem(512);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->freeSize, 512u);
    EXPECT_EQ(UtilDestroyScratchHeapItem(item), 0u);
    item = UtilCreateScratchHeapItem(512);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(utlListHeapAllocate(item->listHeap, 32, 16), nullptr);
    EXPECT_EQ(UtilDestroyScratchHeapItem(item), 1u);
    EXPECT_EQ(UtilCreateScratchHeapItem(0), nullptr);
}

}  // namespace
