// Allocation manager.
#include "am_allocmgr.h"

#include <cstring>

#include "os_mem.h"
#include "utl_arraylist.h"
#include "vog_format.h"

namespace {

// Hands out GPU memory as ranges of larger kernel allocations, the pools, or as kernel allocations
// of their own where pooling is ruled out. A request is mapped to a pool type and tried on that
// type's ring; a new pool is created when packing frees no room. Fences saved on a range decide
// whether it can be locked in place. A discard lock can move an allocation to a new index, with
// the old copy chained behind it until amSaveFenceID frees it, so callers must go on with the
// index the lock returns.
constexpr uint32_t kLinkBytes = 8;  // array-list element header
constexpr uint32_t kAllocationElement = kLinkBytes + sizeof(AM_ALLOCATION_NODE);
constexpr uint32_t kResourceElement = kLinkBytes + sizeof(void*);
constexpr uint32_t kResourceEntryElement = kLinkBytes + 4;
// Both sums hold for 8-byte pointers: 8 + 8 makes the 16 of a resource element, and 88 leaves 80
// bytes for the node. A change of the node's size stops the build here.
static_assert(kAllocationElement == 88, "allocation elements are 88 bytes");
static_assert(kResourceElement == 16, "resource elements are 16 bytes");

AM_MANAGER* Mgr(void* handle) { return static_cast<AM_MANAGER*>(handle); }

// The description is an untyped byte block; copying the bytes avoids any demand on the alignment
// of the pointer.
uint32_t Rd32(const void* desc, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(desc) + offset, 4);
    return v;
}

uint8_t Rd8(const void* desc, uint32_t offset)
{
    return static_cast<const uint8_t*>(desc)[offset];
}

// Returns the status it was given, so that a caller can log and return in one statement. It is
// reached through AM_FAIL because __func__ and __LINE__ have to be expanded in the failing
// function.
QVRESULT Fail(QVRESULT r, const char* what, const char* function, int line)
{
    OS_PRINT(1, "%s: %s (0x%x) @ %s L%d\n", function, what, (unsigned)r, function, line);
    return r;
}
#define AM_FAIL(r, what) Fail((r), (what), __func__, __LINE__)

// ---- allocation and resource elements -------------------------------------

uint32_t Capacity(void* list)
{
    return static_cast<UTIL_ARRAY_LIST*>(list)->capacity;
}

// Turns an index from outside into a node, or null. Index 0 means none, indexes beyond the
// capacity are refused, and the live flag rejects elements that were deleted and not reused. The
// pointer holds only until the next NewAllocation.
AM_ALLOCATION_NODE* NodeAt(AM_MANAGER* m, uint32_t index)
{
    if (index == 0 || index >= Capacity(m->allocationList)) return nullptr;
    AM_ALLOCATION_NODE* n = reinterpret_cast<AM_ALLOCATION_NODE*>(
        static_cast<uint8_t*>(utlArrayListGetAt(m->allocationList, index)) + kLinkBytes);
    return n->live ? n : nullptr;
}

// New allocation element, made the list head; UTL_INDEX_NONE when out of
// memory. Earlier node pointers may be stale afterwards.
uint32_t NewAllocation(AM_MANAGER* m)
{
    const uint32_t index = utlArrayListNew(m->allocationList);
    if (index == UTL_INDEX_NONE) return index;
    utlArrayListAdd(m->allocationList, index, 0);
    // NodeAt cannot be used yet, as it rejects an element whose live flag is clear. The other
    // fields are not set here; callers rely on finding zero in olderCopy, resource, lockCount and
    // mapCount.
    AM_ALLOCATION_NODE* n = reinterpret_cast<AM_ALLOCATION_NODE*>(
        static_cast<uint8_t*>(utlArrayListGetAt(m->allocationList, index)) + kLinkBytes);
    n->live = 1;
    return index;
}

void DeleteAllocation(AM_MANAGER* m, uint32_t index)
{
    AM_ALLOCATION_NODE* n = NodeAt(m, index);
    if (n == nullptr) return;
    // The flag is cleared while the element still belongs to this allocation, so a stale index is
    // refused from now on.
    n->live = 0;
    utlArrayListDelete(m->allocationList, index);
}

// An element without a list counts as no resource, which is why amDestroyResource clears the
// pointer before it deletes the element. The slot is returned, not the list, so that the caller
// can clear it.
void** ResourceAt(AM_MANAGER* m, uint32_t resource)
{
    if (resource == 0 || resource >= Capacity(m->resourceList)) return nullptr;
    void** slot = reinterpret_cast<void**>(
        static_cast<uint8_t*>(utlArrayListGetAt(m->resourceList, resource)) + kLinkBytes);
    return *slot != nullptr ? slot : nullptr;
}

// Does no checking: the entry must come from utlArrayListNew, from a walk of the list or from a
// node's resourceSlot.
uint32_t* EntryAt(void* list, uint32_t entry)
{
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(utlArrayListGetAt(list, entry)) +
                                       kLinkBytes);
}

// Undoes both halves of the link: the entry in the resource's list and the two fields in the node.
// A node in no resource is left alone.
void LeaveResource(AM_MANAGER* m, AM_ALLOCATION_NODE* n)
{
    if (n->resource == 0) return;
    void** list = ResourceAt(m, n->resource);
    if (list != nullptr) utlArrayListDelete(*list, n->resourceSlot);
    n->resource = 0;
    n->resourceSlot = 0;
}

// The renamed copy takes over the original's place in its resource.
void MoveResource(AM_MANAGER* m, AM_ALLOCATION_NODE* from, AM_ALLOCATION_NODE* to,
                  uint32_t toIndex)
{
    if (from->resource == 0) return;
    void** list = ResourceAt(m, from->resource);
    // Only the stored index changes, so the order and length of the list stay the same: when
    // allocation 5 is renamed to 9, the entry that held 5 now holds 9.
    if (list != nullptr) *EntryAt(*list, from->resourceSlot) = toIndex;
    to->resource = from->resource;
    to->resourceSlot = from->resourceSlot;
    from->resource = 0;
    from->resourceSlot = 0;
}

// ---- pools ----------------------------------------------------------------

AM_ALLOCATION_POOL* NextPool(AM_ALLOCATION_POOL* p)
{
    return reinterpret_cast<AM_ALLOCATION_POOL*>(p->link.next);
}

// Creates a record that is a ring of one, both links pointing at itself. Handle, size and counts
// are not set here, so the code relies on osAllocMem returning zeroed memory.
AM_ALLOCATION_POOL* NewPoolRecord(uint32_t type)
{
    void* block = nullptr;
    if (osAllocMem(sizeof(AM_ALLOCATION_POOL), TAG_DQ7I, &block) != OS_MEM_OK) return nullptr;
    AM_ALLOCATION_POOL* p = static_cast<AM_ALLOCATION_POOL*>(block);
    p->link.next = &p->link;
    p->link.prev = &p->link;
    p->type = type;
    std::memset(p->indexCache, 0xFF, sizeof(p->indexCache));
    return p;
}

UTIL_FENCE_HEAP* NewFenceHeap(const AM_MANAGER* m, uint32_t size)
{
    return utlFenceHeapCreate(m->fenceMode, size, AM_POOL_GRANULE, m->callbacks.pfnGetFence,
                              m->callbacks.pfnGetContexts);
}

// Undoes what CreatePool set up and frees the record, whatever the kernel answers; only the status
// of pfnDestroy is returned. Ring heads and the reserved pool have no kernel handle, so for them
// only the heap and the record go. The caller must have unlinked the pool or be dropping the whole
// ring.
QVRESULT DestroyPool(void* ctx, AM_MANAGER* m, AM_ALLOCATION_POOL* p)
{
    const AM_CREATE_ARG& cb = m->callbacks;
    if (p->kernelHandle != 0 && p->type == 0 && p->lockCount != 0) {
        cb.pfnUnlock(ctx, p->kernelHandle);
        p->lockCount -= 1;
    }
    if (p->kernelHandle != 0 && (p->type == 5 || p->type == 6) && p->mapCount != 0 &&
        cb.pfnUnmap != nullptr) {
        // The last argument tells the two mapped types apart: 0 for type 5 and 1 for type 6.
        cb.pfnUnmap(ctx, p->kernelHandle, p->type == 5 ? 0u : 1u);
        p->mapCount -= 1;
    }
    utlFenceHeapDestroy(ctx, p->fenceHeap);
    QVRESULT r = QV_OK;
    if (p->type != AM_POOL_TYPE_RESERVED && p->kernelHandle != 0)
        r = cb.pfnDestroy(ctx, p->kernelHandle);
    osFreeMem(p);
    return r;
}

// A new pool of a type 0-7 for the current high-water size.
QVRESULT CreatePool(void* ctx, AM_MANAGER* m, uint32_t type, AM_ALLOCATION_POOL** out)
{
    // The product is formed in 64 bits, because eight times a mark of 0x20000000 or more would not
    // fit in 32. The limits below bring it back into range before the casts.
    uint64_t size;
    if (type == 5) {
        size = 4ull * m->highWater[type];
        // Type 5 starts its mark afresh with each pool, so the next one is sized by the requests
        // made since. The other types keep the size just chosen as the new mark, so their pools
        // grow eightfold each time until the upper limit stops them.
        m->highWater[type] = 0;
    } else {
        size = 8ull * m->highWater[type];
    }
    if (size < AM_POOL_MIN_SIZE) size = AM_POOL_MIN_SIZE;
    if (size > AM_POOL_MAX_SIZE) size = AM_POOL_MAX_SIZE;
    if (type != 5) m->highWater[type] = (uint32_t)size;

    AM_ALLOCATION_POOL* p = NewPoolRecord(type);
    if (p == nullptr) return QV_E_OUTOFMEMORY;
    p->size = (uint32_t)size;
    p->fenceHeap = NewFenceHeap(m, p->size);
    if (p->fenceHeap == nullptr) {
        osFreeMem(p);
        return QV_E_OUTOFMEMORY;
    }
    const AM_CREATE_ARG& cb = m->callbacks;
    uint8_t desc[AM_KM_DESC_SIZE] = {};
    QVRESULT r = cb.pfnCreateDesc(ctx, type, p->size, desc);
    // Until the kernel allocation exists, a failure has only the heap and the record to undo.
    if (r >= 0) r = cb.pfnCreate(ctx, desc, &p->kernelHandle);
    if (r < 0) {
        utlFenceHeapDestroy(ctx, p->fenceHeap);
        osFreeMem(p);
        return r;
    }
    // Type 0 pools are locked once for their whole life. This first count keeps lockCount above
    // zero, so LockInPlace finds the address ready and the last user unlock does not reach the
    // kernel.
    if (type == 0) {
        AM_LOCK_ARG lock = {};
        lock.hAllocation = p->kernelHandle;
        lock.LockFlags = AM_LOCK_POOL_FLAGS;
        r = cb.pfnLock(ctx, &lock);
        if (r >= 0) {
            p->lockCount = 1;
            p->cpuAddress = lock.CpuAddress;
        }
    } else if (type == 5 || type == 6) {
        AM_MAP_ARG map = {};
        map.hAllocation = p->kernelHandle;
        r = cb.pfnMap(ctx, &map);
        if (r >= 0) {
            p->mapCount = 1;
            p->mappedValue = map.MappedValue;
            p->mappedAddress = map.MappedAddress;
        }
    }
    // Only the lock or the map can have failed here, so the kernel allocation exists and has to be
    // destroyed too.
    if (r < 0) {
        cb.pfnDestroy(ctx, p->kernelHandle);
        utlFenceHeapDestroy(ctx, p->fenceHeap);
        osFreeMem(p);
        return r;
    }
    *out = p;
    return QV_OK;
}

// Packs every pool of a ring after its head; pools that became wholly free
// through it are destroyed.
QVRESULT PackType(void* ctx, AM_MANAGER* m, uint32_t type)
{
    AM_ALLOCATION_POOL* head = m->rings[type];
    if (head == nullptr) return QV_OK;
    // The walk starts behind the head, which therefore stays as the fixed anchor of the ring. The
    // next pointer is read first because the pool may be freed in the loop.
    for (AM_ALLOCATION_POOL* p = NextPool(head); p != head;) {
        AM_ALLOCATION_POOL* next = NextPool(p);
        if (utlFenceHeapPack(ctx, p->fenceHeap) && p->size != 0 &&
            utlFenceHeapAvailableSize(p->fenceHeap) == p->size) {
            utlLinkListDelete(&p->link);
            const QVRESULT r = DestroyPool(ctx, m, p);
            if (r < 0) return r;
        }
        p = next;
    }
    return QV_OK;
}

struct SubAllocation {
    AM_ALLOCATION_POOL* pool;
    UTIL_FENCE_HEAP_NODE* node;
};

bool TryRing(void* ctx, AM_ALLOCATION_POOL* head, uint32_t size, uint32_t alignment,
             SubAllocation* out)
{
    // The head is tried as well: for the reserved type it holds the only heap, while for the other
    // types its heap has size 0. The loop tests at the end because in a ring of one the head
    // follows itself.
    AM_ALLOCATION_POOL* p = head;
    do {
        if (p->fenceHeap != nullptr) {
            UTIL_FENCE_HEAP_NODE* node = utlFenceHeapAllocate(ctx, p->fenceHeap, size, alignment);
            if (node != nullptr) {
                out->pool = p;
                out->node = node;
                return true;
            }
        }
        p = NextPool(p);
    } while (p != head);
    return false;
}

// Looks for a range in three steps: the ring as it stands, the ring after packing, and last a new
// pool. The high-water mark is raised before that, so a new pool is sized for this request at
// least, up to the maximum pool size.
QVRESULT AllocateFromPool(void* ctx, AM_MANAGER* m, uint32_t type, uint32_t size,
                          uint32_t alignment, SubAllocation* out)
{
    AM_ALLOCATION_POOL* head = type < AM_POOL_RING_COUNT ? m->rings[type] : nullptr;
    if (head == nullptr || size == 0) return QV_E_INVALIDARG;
    if (m->highWater[type] < size) m->highWater[type] = size;

    if (TryRing(ctx, head, size, alignment, out)) return QV_OK;
    // The status is not needed: if packing fails, the second try simply finds no room.
    PackType(ctx, m, type);
    if (TryRing(ctx, head, size, alignment, out)) return QV_OK;
    // The reserved memory is one fixed range and cannot grow. Both callers that ask for it have
    // another route to fall back on.
    if (type == AM_POOL_TYPE_RESERVED) return QV_E_OUTOFMEMORY;

    AM_ALLOCATION_POOL* p = nullptr;
    const QVRESULT r = CreatePool(ctx, m, type, &p);
    if (r < 0) return r;
    utlLinkListInsert(&head->link, &p->link);  // at the end of the ring
    UTIL_FENCE_HEAP_NODE* node = utlFenceHeapAllocate(ctx, p->fenceHeap, size, alignment);
    // Happens for instance when the request is larger than the biggest pool. The new pool stays in
    // the ring for later requests.
    if (node == nullptr) return QV_E_OUTOFMEMORY;
    out->pool = p;
    out->node = node;
    return QV_OK;
}

// All allocations of one pool share its kernel handle and differ only in their offset.
void FillPooled(AM_ALLOCATION_NODE* n, uint32_t type, const SubAllocation& s, uint32_t size,
                uint32_t alignment)
{
    n->type = type;
    n->kernelHandle = s.pool->kernelHandle;
    n->offset = utlFenceHeapGetNodeOffset(s.pool->fenceHeap, s.node);
    n->pool = s.pool;
    n->heapNode = s.node;
    n->size = size;
    n->alignment = alignment;
}

// Gives a pooled node's range back (at once when idle, else parked) and
// drops any locks it still holds on its pool.
void ReleasePooled(void* ctx, AM_MANAGER* m, AM_ALLOCATION_NODE* n)
{
    AM_ALLOCATION_POOL* p = n->pool;
    if (p == nullptr) return;
    if (n->lockCount != 0) {
        // The node's locks are taken off the pool count together, never more than the pool has, so
        // the unsigned count cannot wrap.
        const uint32_t held = n->lockCount <= p->lockCount ? n->lockCount : p->lockCount;
        p->lockCount -= held;
        // Types 0 and reserved are left out because their lock belongs to the pool and lasts as
        // long as it does.
        if (p->lockCount == 0 && p->type != 0 && p->type != AM_POOL_TYPE_RESERVED)
            m->callbacks.pfnUnlock(ctx, p->kernelHandle);
    }
    utlFenceHeapFree(ctx, p->fenceHeap, n->heapNode);
    n->heapNode = nullptr;
}

// Frees a rename chain from `index` through its older copies.
void FreeRenameChain(void* ctx, AM_MANAGER* m, uint32_t index)
{
    // The chain cannot be longer than the list, so this count ends the walk even if the links
    // formed a loop.
    uint32_t guard = Capacity(m->allocationList);
    while (index != 0 && guard-- != 0) {
        AM_ALLOCATION_NODE* n = NodeAt(m, index);
        if (n == nullptr) break;
        // The link has to be read before the element is deleted.
        const uint32_t older = n->olderCopy;
        if (n->type != AM_POOL_TYPE_UNMANAGED) {
            // Only pooled renames are counted. The first allocation of a chain was never counted,
            // hence the test against zero: after one rename the count is 1, but two copies are
            // freed.
            if (n->desc != nullptr && n->desc->renameCount != 0) n->desc->renameCount -= 1;
            ReleasePooled(ctx, m, n);
        }
        LeaveResource(m, n);
        DeleteAllocation(m, index);
        index = older;
    }
}

// For pooled nodes only, since it goes through the pool's heap; callers deal with unmanaged nodes
// first.
bool FencesBack(void* ctx, AM_ALLOCATION_NODE* n)
{
    return utlFenceHeapIsFenceBack(ctx, n->pool->fenceHeap, n->heapNode) != 0;
}

// Waits until the node's fences are back. With giveUp the wait ends at the
// counter limit (false); *reachedLimit tells whether the limit was reached.
bool WaitFences(void* ctx, AM_ALLOCATION_NODE* n, bool giveUp, bool* reachedLimit)
{
    uint32_t counter = 0;
    *reachedLimit = false;
    while (!FencesBack(ctx, n)) {
        if (counter >= AM_WAIT_LIMIT) {
            *reachedLimit = true;
            if (giveUp) return false;
        }
        // The first 20 rounds sleep 100 microseconds and count 1 each, about 2 ms in all; later
        // rounds sleep 1 ms and count 10. The counter thus advances in steps of roughly 100
        // microseconds. It stops at the limit, so a wait without giveUp can go on without
        // overflowing it.
        if (counter < 20) {
            osUSleep(100);
            counter += 1;
        } else {
            osUSleep(1000);
            if (counter < AM_WAIT_LIMIT) counter += 10;
        }
    }
    return true;
}

// The kernel lock is taken for the whole pool and only when its count is zero; further locks share
// the address. A pool at 0x10000000 and an offset of 0x2000 give 0x10002000. Index and fences must
// have been checked by the caller.
QVRESULT LockInPlace(void* ctx, AM_MANAGER* m, uint32_t index, AM_LOCK_ARG* arg)
{
    AM_ALLOCATION_NODE* n = NodeAt(m, index);
    AM_ALLOCATION_POOL* p = n->pool;
    if (p->lockCount == 0) {
        AM_LOCK_ARG lock = {};
        lock.hAllocation = p->kernelHandle;
        lock.LockFlags = AM_LOCK_POOL_FLAGS;
        const QVRESULT r = m->callbacks.pfnLock(ctx, &lock);
        if (r < 0) return AM_FAIL(r, "pool lock failed");
        p->cpuAddress = lock.CpuAddress;
    }
    p->lockCount += 1;
    n->lockCount += 1;
    n->cpuAddress = p->cpuAddress + n->offset;
    arg->KernelHandle = n->kernelHandle;
    arg->Offset = n->offset;
    arg->pIndexCache = p->indexCache;
    arg->CpuAddress = n->cpuAddress;
    arg->Reserved = n->type == AM_POOL_TYPE_RESERVED ? 1u : 0u;
    return QV_OK;
}

// Discard lock of a busy pooled allocation: fresh memory under a new index,
// the old copy chained behind it (or freed at once with AM_LOCK_REUSE).
QVRESULT Rename(void* ctx, AM_MANAGER* m, AM_LOCK_ARG* arg)
{
    const uint32_t oldIndex = arg->hAllocation;
    AM_ALLOCATION_NODE* old = NodeAt(m, oldIndex);
    AM_DESC_COPY* desc = old->desc;
    const uint32_t limit = Rd32(desc->desc, AM_DESC_RENAME_LIMIT);
    // With a limit of 2, renames are allowed at counts 0, 1 and 2 and refused at 3. A limit of 0
    // means no limit.
    if (limit != 0 && limit < desc->renameCount) return QV_E_STILLDRAWING;
    // Copied now, because NewAllocation may move the elements and leave old pointing nowhere.
    const uint32_t type = old->type, size = old->size, alignment = old->alignment;

    desc->renameCount += 1;
    const uint32_t newIndex = NewAllocation(m);
    if (newIndex == UTL_INDEX_NONE) {
        desc->renameCount -= 1;
        return AM_FAIL(QV_E_OUTOFMEMORY, "no allocation element");
    }
    SubAllocation s = {};
    uint32_t newType = type;
    QVRESULT r = AllocateFromPool(ctx, m, type, size, alignment, &s);
    if (r < 0 && type == AM_POOL_TYPE_RESERVED) {
        // Without the reserved flag the description leads to its ordinary pool type. An unmanaged
        // result is refused, as a rename needs a pool range.
        newType = amiGetAllocationPoolIndex(m, desc->desc, 0);
        r = newType < AM_POOL_TYPE_RESERVED ? AllocateFromPool(ctx, m, newType, size, alignment, &s)
                                            : QV_E_OUTOFMEMORY;
    }
    if (r < 0) {
        DeleteAllocation(m, newIndex);
        desc->renameCount -= 1;
        return AM_FAIL(r, "rename failed");
    }
    // Both nodes are looked up after the list has grown. The description copy lives in another
    // array and is shared by all copies of the allocation.
    old = NodeAt(m, oldIndex);
    AM_ALLOCATION_NODE* n = NodeAt(m, newIndex);
    FillPooled(n, newType, s, size, alignment);
    n->desc = desc;
    MoveResource(m, old, n, newIndex);
    if (arg->LockFlags & AM_LOCK_REUSE)
        FreeRenameChain(ctx, m, oldIndex);
    else
        n->olderCopy = oldIndex;
    // From here on the caller owns the new index; the old one lives on only as a link in the
    // chain.
    arg->hAllocation = newIndex;
    return LockInPlace(ctx, m, newIndex, arg);
}

QVRESULT LockUnmanaged(void* ctx, AM_MANAGER* m, AM_LOCK_ARG* arg)
{
    const uint32_t oldIndex = arg->hAllocation;
    AM_ALLOCATION_NODE* old = NodeAt(m, oldIndex);
    // The kernel is given a copy, because the caller's record holds a list index where the kernel
    // expects its own handle.
    AM_LOCK_ARG lock = *arg;
    lock.hAllocation = old->kernelHandle;
    const QVRESULT r = m->callbacks.pfnLock(ctx, &lock);
    if (r < 0) return AM_FAIL(r, "lock failed");

    uint32_t index = oldIndex;
    // A discard may come back with the same handle, in which case the element is kept. A different
    // one gets its own element, so the old handle stays known under the old index.
    if ((arg->LockFlags & AM_LOCK_DISCARD) && lock.hAllocation != old->kernelHandle) {
        // The kernel gave the memory a new handle: a new element for it.
        const uint32_t newIndex = NewAllocation(m);
        if (newIndex == UTL_INDEX_NONE) return AM_FAIL(QV_E_OUTOFMEMORY, "no allocation element");
        old = NodeAt(m, oldIndex);
        AM_ALLOCATION_NODE* n = NodeAt(m, newIndex);
        n->type = AM_POOL_TYPE_UNMANAGED;
        n->kernelHandle = lock.hAllocation;
        n->size = old->size;
        n->alignment = old->alignment;
        n->desc = old->desc;
        MoveResource(m, old, n, newIndex);
        if (arg->LockFlags & AM_LOCK_REUSE)
            FreeRenameChain(ctx, m, oldIndex);
        else
            n->olderCopy = oldIndex;
        index = newIndex;
    }
    AM_ALLOCATION_NODE* n = NodeAt(m, index);
    n->lockCount += 1;
    n->cpuAddress = lock.CpuAddress;
    arg->hAllocation = index;
    arg->KernelHandle = n->kernelHandle;
    arg->Offset = 0;
    arg->pIndexCache = nullptr;
    arg->CpuAddress = lock.CpuAddress;
    arg->Reserved = 0;
    return r;
}

// Checks the callbacks that are called without a test later on. pfnSync is optional and is tested
// where it is used; a map callback needs its counterpart, and pfnGetContexts is demanded only in
// fence mode 0.
bool CallbacksOk(const AM_CREATE_ARG* c)
{
    if (c->pfnCreateDesc == nullptr || c->pfnCreate == nullptr || c->pfnDestroy == nullptr ||
        c->pfnLock == nullptr || c->pfnUnlock == nullptr || c->pfnGetFence == nullptr)
        return false;
    if (c->pfnMap != nullptr && c->pfnUnmap == nullptr) return false;
    if (c->FenceMode == 0 && c->pfnGetContexts == nullptr) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

uint32_t amiGetAllocationPoolIndex(const AM_MANAGER* m, const void* desc, uint32_t requestFlags)
{
    const uint32_t kind = Rd32(desc, AM_DESC_SEGMENT_KIND);
    const uint32_t priority = Rd32(desc, AM_DESC_PRIORITY);
    const uint8_t f60 = Rd8(desc, AM_DESC_FLAGS60);
    const uint8_t f62 = Rd8(desc, AM_DESC_FLAGS62);
    const uint8_t f69 = Rd8(desc, AM_DESC_FLAGS69);

    uint32_t type;
    switch (kind) {
    case 1: type = (f69 & 4) ? 5u : (priority < AM_PRIORITY_HIGH ? 1u : 2u); break;
    case 2: type = (f69 & 4) ? 6u : ((f62 & 2) ? 7u : 0u); break;
    case 3: type = priority < AM_PRIORITY_HIGH ? 3u : 4u; break;
    default: type = AM_POOL_TYPE_UNMANAGED; break;
    }

    if (requestFlags & AM_ALLOC_UNMANAGED) {
        type = AM_POOL_TYPE_UNMANAGED;
    } else if ((f60 & 1) && (type == 1 || type == 2)) {
        type = AM_POOL_TYPE_UNMANAGED;
    } else if (f60 & 4) {
        if (type == 7)
            type = (requestFlags & AM_ALLOC_RESERVED) ? (uint32_t)AM_POOL_TYPE_RESERVED : 7u;
        else
            type = AM_POOL_TYPE_UNMANAGED;
    } else if ((requestFlags & AM_ALLOC_RESERVED) && type != AM_POOL_TYPE_UNMANAGED) {
        type = AM_POOL_TYPE_RESERVED;
    }
    // Without a map callback types 5 and 6 have no ring.
    if ((type == 5 || type == 6) && (m == nullptr || m->rings[type] == nullptr))
        type = AM_POOL_TYPE_UNMANAGED;
    return type;
}

QVRESULT amCreateAllocationManager(void* ctx, const AM_CREATE_ARG* create, void** manager)
{
    (void)ctx;
    if (manager != nullptr) *manager = nullptr;
    if (create == nullptr || manager == nullptr || !CallbacksOk(create))
        return AM_FAIL(QV_E_INVALIDARG, "invalid creation record");

    void* block = nullptr;
    if (osAllocMem(sizeof(AM_MANAGER), TAG_DQ7I, &block) != OS_MEM_OK)
        return AM_FAIL(QV_E_OUTOFMEMORY, "no memory for the manager");
    AM_MANAGER* m = Mgr(block);
    m->fenceMode = create->FenceMode;
    m->callbacks = *create;

    // Each step runs only while the earlier ones succeeded; a failure leads to the destroy
    // function at the end, which takes down the half-built manager. This relies on zeroed memory,
    // so that rings not reached are null.
    bool ok = osInitCriticalSection(&m->criticalSection) == 0;
    for (uint32_t t = 0; ok && t < AM_POOL_TYPE_RESERVED; ++t) {
        if ((t == 5 || t == 6) && create->pfnMap == nullptr) continue;
        m->rings[t] = NewPoolRecord(t);
        // The heads have empty heaps, so the first request of a type always finds no room and
        // creates a real pool.
        ok = m->rings[t] != nullptr && (m->rings[t]->fenceHeap = NewFenceHeap(m, 0)) != nullptr;
    }
    if (ok) {
        AM_ALLOCATION_POOL* r = NewPoolRecord(AM_POOL_TYPE_RESERVED);
        m->rings[AM_POOL_TYPE_RESERVED] = r;
        ok = r != nullptr;
        // Without a reserved size the pool has no heap and TryRing passes over it, so reserved
        // requests go straight to their fallback.
        if (ok && create->ReservedSize != 0) {
            r->fenceHeap = NewFenceHeap(m, create->ReservedSize);
            r->cpuAddress = create->ReservedBase;
            // The memory is already addressable at ReservedBase and has no kernel handle. The
            // standing count keeps LockInPlace from asking the kernel for a lock.
            r->lockCount = 1;
            ok = r->fenceHeap != nullptr;
        }
    }
    if (ok) {
        m->allocationList = utlArrayListCreate(kAllocationElement, AM_LIST_CAPACITY);
        m->resourceList = utlArrayListCreate(kResourceElement, AM_LIST_CAPACITY);
        m->descArray = utlMemoryArrayCreate(sizeof(AM_DESC_COPY), AM_LIST_CAPACITY);
        ok = m->allocationList != nullptr && m->resourceList != nullptr && m->descArray != nullptr;
    }
    if (ok) {
        // Index 0 means none and never circulates.
        utlArrayListReserve(m->allocationList, 0);
        utlArrayListReserve(m->resourceList, 0);
        *manager = m;
        return QV_OK;
    }
    amDestroyAllocationManager(ctx, m);
    return AM_FAIL(QV_E_OUTOFMEMORY, "manager creation failed");
}

// Carries on after an error and returns the first one, so a failing pool does not keep the others
// alive. Kernel allocations are reached through the pools only, so unmanaged allocations have to
// be destroyed beforehand.
QVRESULT amDestroyAllocationManager(void* ctx, void* manager)
{
    AM_MANAGER* m = Mgr(manager);
    if (m == nullptr) return QV_E_INVALIDARG;
    QVRESULT first = QV_OK;
    for (uint32_t t = 0; t < AM_POOL_RING_COUNT; ++t) {
        AM_ALLOCATION_POOL* head = m->rings[t];
        if (head == nullptr) continue;
        for (AM_ALLOCATION_POOL* p = NextPool(head); p != head;) {
            AM_ALLOCATION_POOL* next = NextPool(p);
            const QVRESULT r = DestroyPool(ctx, m, p);
            if (r < 0 && first == QV_OK) first = r;
            p = next;
        }
        // The head goes last because the loop compares against it to find its end.
        const QVRESULT r = DestroyPool(ctx, m, head);
        if (r < 0 && first == QV_OK) first = r;
        m->rings[t] = nullptr;
    }
    if (m->resourceList != nullptr) {
        const uint32_t count = utlArrayListGetCount(m->resourceList);
        uint32_t i = utlArrayListGetHead(m->resourceList);
        for (uint32_t k = 0; k < count; ++k, i = utlArrayListGetNext(m->resourceList, i)) {
            // Each resource owns a list of its own, which has to go before the list that holds the
            // pointers.
            void** slot = ResourceAt(m, i);
            if (slot != nullptr) utlArrayListDestroy(*slot);
        }
    }
    utlArrayListDestroy(m->allocationList);
    utlArrayListDestroy(m->resourceList);
    utlMemoryArrayDestroy(m->descArray);
    if (m->criticalSection != nullptr) osDeleteCriticalSection(m->criticalSection);
    osFreeMem(m);
    return first;
}

// Takes the list element first, then the memory, then the description copy; each failure gives
// back what was taken before it. The caller's record is filled in only on success.
QVRESULT amCreateAllocation(void* ctx, void* manager, AM_ALLOC_ARG* arg)
{
    AM_MANAGER* m = Mgr(manager);
    if (m == nullptr || arg == nullptr || arg->pDesc == nullptr)
        return AM_FAIL(QV_E_INVALIDARG, "invalid request");
    const void* desc = arg->pDesc;
    const uint32_t size = Rd32(desc, AM_DESC_SIZE);
    const uint32_t alignment = Rd32(desc, AM_DESC_ALIGNMENT);
    uint32_t type = amiGetAllocationPoolIndex(m, desc, arg->Flags);

    const uint32_t index = NewAllocation(m);
    if (index == UTL_INDEX_NONE) return AM_FAIL(QV_E_OUTOFMEMORY, "no allocation element");

    SubAllocation s = {};
    QVRESULT r = QV_OK;
    if (type != AM_POOL_TYPE_UNMANAGED) {
        r = AllocateFromPool(ctx, m, type, size, alignment, &s);
        if (r < 0) {
            if (type != AM_POOL_TYPE_RESERVED) {
                DeleteAllocation(m, index);
                return AM_FAIL(r, "pool allocation failed");
            }
            // A reserved request that finds no room gets a kernel allocation instead of an error,
            // and not a place in an ordinary pool.
            type = AM_POOL_TYPE_UNMANAGED;  // the reserved route falls back
        }
    }
    uint32_t handle = 0;
    if (type == AM_POOL_TYPE_UNMANAGED) {
        r = m->callbacks.pfnCreate(ctx, desc, &handle);
        if (r < 0) {
            DeleteAllocation(m, index);
            return AM_FAIL(r, "kernel allocation failed");
        }
    }

    AM_DESC_COPY* copy = static_cast<AM_DESC_COPY*>(utlMemoryArrayAllocate(m->descArray));
    AM_ALLOCATION_NODE* n = NodeAt(m, index);
    if (copy == nullptr) {
        if (type == AM_POOL_TYPE_UNMANAGED) {
            m->callbacks.pfnDestroy(ctx, handle);
        } else {
            // The node has not been filled in yet; ReleasePooled needs just these two fields to
            // return the range.
            n->pool = s.pool;
            n->heapNode = s.node;
            ReleasePooled(ctx, m, n);
        }
        DeleteAllocation(m, index);
        return AM_FAIL(QV_E_OUTOFMEMORY, "no description copy");
    }
    std::memcpy(copy->desc, desc, AM_KM_DESC_SIZE);
    copy->renameCount = 0;

    if (type == AM_POOL_TYPE_UNMANAGED) {
        n->type = type;
        n->kernelHandle = handle;
        n->size = size;
        n->alignment = alignment;
    } else {
        FillPooled(n, type, s, size, alignment);
    }
    n->desc = copy;

    arg->AllocationIndex = index;
    arg->KernelHandle = n->kernelHandle;
    arg->Offset = n->offset;
    arg->pIndexCache = n->pool != nullptr ? n->pool->indexCache : nullptr;
    // Reported for the growing pools only; reserved and unmanaged allocations return 0.
    arg->PoolSize = type < AM_POOL_TYPE_RESERVED ? n->pool->size : 0u;
    arg->ReservedPhysBase =
        type == AM_POOL_TYPE_RESERVED ? m->callbacks.ReservedPhysBase : 0ull;
    return QV_OK;
}

QVRESULT amDestroyAllocation(void* ctx, void* manager, uint32_t index)
{
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, index) : nullptr;
    if (n == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such allocation");
    // All copies of a rename chain share this description, so it is freed once, after the chain is
    // gone.
    AM_DESC_COPY* desc = n->desc;
    QVRESULT r = QV_OK;
    if (n->type == AM_POOL_TYPE_UNMANAGED) {
        // Handle and link are saved because the element is deleted before they are used.
        const uint32_t handle = n->kernelHandle;
        const uint32_t older = n->olderCopy;
        LeaveResource(m, n);
        DeleteAllocation(m, index);
        FreeRenameChain(ctx, m, older);
        r = m->callbacks.pfnDestroy(ctx, handle);
    } else {
        const uint32_t type = n->type;
        FreeRenameChain(ctx, m, index);
        m->opCounter += 1;
        // Every sixteenth count packs the ring this allocation came from. The counter is shared
        // with amPackAllocation, so calls of that function bring the moment nearer.
        if ((m->opCounter & 15u) == 0) r = PackType(ctx, m, type);
    }
    utlMemoryArrayFree(m->descArray, desc);
    return r;
}

// Chooses between locking in place, waiting and renaming. Pooled allocations are judged by their
// fences here; for unmanaged ones the flags are passed on to the kernel.
QVRESULT amLockAllocation(void* ctx, void* manager, AM_LOCK_ARG* arg)
{
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = (m != nullptr && arg != nullptr) ? NodeAt(m, arg->hAllocation) : nullptr;
    if (n == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such allocation");
    if (n->type == AM_POOL_TYPE_UNMANAGED) return LockUnmanaged(ctx, m, arg);

    const uint32_t flags = arg->LockFlags;
    if (flags & AM_LOCK_DISCARD) {
        // A discard without the reuse flag renames even an idle allocation. With the flag, an idle
        // one is locked where it is, and a busy one is renamed and its old copy freed at once.
        if ((flags & AM_LOCK_REUSE) && FencesBack(ctx, n))
            return LockInPlace(ctx, m, arg->hAllocation, arg);
        return Rename(ctx, m, arg);
    }
    if (!(flags & AM_LOCK_DONOTWAIT)) {
        bool reachedLimit = false;
        if (!WaitFences(ctx, n, true, &reachedLimit)) return QV_E_STILLDRAWING;
        return LockInPlace(ctx, m, arg->hAllocation, arg);
    }
    // The even-busy flag skips the fence test, and it is looked at only together with the
    // do-not-wait flag.
    if ((flags & AM_LOCK_EVENBUSY) || FencesBack(ctx, n))
        return LockInPlace(ctx, m, arg->hAllocation, arg);
    return QV_E_STILLDRAWING;
}

QVRESULT amUnlockAllocation(void* ctx, void* manager, uint32_t index)
{
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, index) : nullptr;
    if (n == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such allocation");
    if (n->type == AM_POOL_TYPE_UNMANAGED) {
        if (n->lockCount != 0) n->lockCount -= 1;
        if (n->lockCount == 0) n->cpuAddress = 0;
        return m->callbacks.pfnUnlock(ctx, n->kernelHandle);
    }
    AM_ALLOCATION_POOL* p = n->pool;
    // Without this test the unsigned counts would wrap on an unlock that has no lock before it.
    if (n->lockCount == 0 || p->lockCount == 0) return AM_FAIL(QV_E_INVALIDARG, "not locked");
    n->cpuAddress = 0;
    n->lockCount -= 1;
    p->lockCount -= 1;
    if (p->lockCount == 0 && p->type != 0 && p->type != AM_POOL_TYPE_RESERVED)
        return m->callbacks.pfnUnlock(ctx, p->kernelHandle);
    return QV_OK;
}

// Mirrors locking: the pool is mapped once for its first user, and each allocation adds its offset
// to the pool's two results. An allocation of its own is mapped by the kernel on every call.
QVRESULT amMapAllocation(void* ctx, void* manager, AM_MAP_ARG* arg)
{
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = (m != nullptr && arg != nullptr) ? NodeAt(m, arg->hAllocation) : nullptr;
    if (n == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such allocation");
    if (m->callbacks.pfnMap == nullptr) return QV_E_NOTSUPPORTED;
    if (n->type == AM_POOL_TYPE_UNMANAGED) {
        AM_MAP_ARG map = {};
        map.hAllocation = n->kernelHandle;
        const QVRESULT r = m->callbacks.pfnMap(ctx, &map);
        if (r < 0) return r;
        n->mapCount += 1;
        arg->MappedValue = map.MappedValue;
        arg->MappedAddress = map.MappedAddress;
        return r;
    }
    AM_ALLOCATION_POOL* p = n->pool;
    if (p->mapCount == 0) {
        AM_MAP_ARG map = {};
        map.hAllocation = p->kernelHandle;
        const QVRESULT r = m->callbacks.pfnMap(ctx, &map);
        if (r < 0) return r;
        p->mappedValue = map.MappedValue;
        p->mappedAddress = map.MappedAddress;
    }
    p->mapCount += 1;
    n->mapCount += 1;
    arg->MappedValue = p->mappedValue + n->offset;
    arg->MappedAddress = p->mappedAddress + n->offset;
    return QV_OK;
}

QVRESULT amUnMapAllocation(void* ctx, void* manager, uint32_t index)
{
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, index) : nullptr;
    if (n == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such allocation");
    if (m->callbacks.pfnUnmap == nullptr) return QV_E_NOTSUPPORTED;
    if (n->type == AM_POOL_TYPE_UNMANAGED) {
        if (n->mapCount != 0) n->mapCount -= 1;
        return m->callbacks.pfnUnmap(ctx, n->kernelHandle, 0);
    }
    AM_ALLOCATION_POOL* p = n->pool;
    if (n->mapCount == 0 || p->mapCount == 0) return AM_FAIL(QV_E_INVALIDARG, "not mapped");
    n->mapCount -= 1;
    p->mapCount -= 1;
    // Pools of types 5 and 6 keep the count from their creation, so balanced calls do not bring
    // them to zero here.
    if (p->mapCount == 0) return m->callbacks.pfnUnmap(ctx, p->kernelHandle, 0);
    return QV_OK;
}

QVRESULT amSyncAllocation(void* ctx, void* manager, uint32_t index)
{
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, index) : nullptr;
    if (n == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such allocation");
    if (n->type == AM_POOL_TYPE_UNMANAGED) {
        if (m->callbacks.pfnSync == nullptr) return QV_E_NOTSUPPORTED;
        return m->callbacks.pfnSync(ctx, n->kernelHandle);
    }
    bool reachedLimit = false;
    // Without giveUp this returns only when the fences are back. QV_E_STILLDRAWING therefore says
    // that the wait passed the limit, not that the memory is still busy.
    WaitFences(ctx, n, false, &reachedLimit);
    return reachedLimit ? QV_E_STILLDRAWING : QV_OK;
}

QVRESULT amPackAllocation(void* ctx, void* manager)
{
    AM_MANAGER* m = Mgr(manager);
    if (m == nullptr) return QV_E_INVALIDARG;
    m->opCounter += 1;
    // The work is done at every 64th count only, so this can be called often. Just the rings of
    // types 0 to 4 are packed.
    if ((m->opCounter & 63u) != 0) return QV_OK;
    for (uint32_t t = 0; t <= 4; ++t) {
        const QVRESULT r = PackType(ctx, m, t);
        if (r < 0) return r;
    }
    return QV_OK;
}

// Records the fence of the work that uses the allocation and, with it, lets go of the older copies
// left by discard locks.
QVRESULT amSaveFenceID(void* ctx, void* manager, uint32_t index, uint64_t fence,
                       uint32_t contextIndex)
{
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, index) : nullptr;
    if (n == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such allocation");
    QVRESULT r = QV_OK;
    if (n->type != AM_POOL_TYPE_UNMANAGED)
        r = utlFenceHeapSaveFenceValue(ctx, n->heapNode, fence, ctx, contextIndex);
    if (n->olderCopy != 0) {
        const uint32_t older = n->olderCopy;
        // The link is cleared before the chain is freed, so the node never points at deleted
        // elements.
        n->olderCopy = 0;
        FreeRenameChain(ctx, m, older);
    }
    return r;
}

// Records the fence for context 0 and, unlike amSaveFenceID, leaves the older copies chained.
QVRESULT amSaveFenceIDGDI(void* ctx, void* manager, uint32_t index, uint64_t fence)
{
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, index) : nullptr;
    if (n == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such allocation");
    if (n->type == AM_POOL_TYPE_UNMANAGED) return QV_OK;
    return utlFenceHeapSaveFenceValue(ctx, n->heapNode, fence, ctx, 0);
}

// ---- resources ------------------------------------------------------------

QVRESULT amCreateResource(void* ctx, void* manager, uint32_t* resource)
{
    (void)ctx;
    AM_MANAGER* m = Mgr(manager);
    if (m == nullptr || resource == nullptr) return AM_FAIL(QV_E_INVALIDARG, "invalid request");
    *resource = 0;
    const uint32_t index = utlArrayListNew(m->resourceList);
    if (index == UTL_INDEX_NONE) return AM_FAIL(QV_E_OUTOFMEMORY, "no resource element");
    void* list = utlArrayListCreate(kResourceEntryElement, AM_RESOURCE_LIST_CAPACITY);
    if (list == nullptr) {
        // The unused element is linked in first, so that it can be returned through the normal
        // delete.
        utlArrayListAdd(m->resourceList, index, 0);
        utlArrayListDelete(m->resourceList, index);
        return AM_FAIL(QV_E_OUTOFMEMORY, "no resource list");
    }
    utlArrayListAdd(m->resourceList, index, 0);
    *reinterpret_cast<void**>(static_cast<uint8_t*>(utlArrayListGetAt(m->resourceList, index)) +
                              kLinkBytes) = list;
    *resource = index;
    return QV_OK;
}

QVRESULT amAddAllocationToResource(void* ctx, void* manager, uint32_t resource,
                                   uint32_t allocation)
{
    (void)ctx;
    AM_MANAGER* m = Mgr(manager);
    void** list = m != nullptr ? ResourceAt(m, resource) : nullptr;
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, allocation) : nullptr;
    if (list == nullptr || n == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such resource or allocation");
    // An allocation has room for one resource and one slot only, so it must be removed before it
    // can join another.
    if (n->resource != 0) return AM_FAIL(QV_E_INVALIDARG, "allocation already in a resource");
    const uint32_t entry = utlArrayListNew(*list);
    if (entry == UTL_INDEX_NONE) return AM_FAIL(QV_E_OUTOFMEMORY, "no resource entry");
    *EntryAt(*list, entry) = allocation;
    utlArrayListAdd(*list, entry, 0);
    n->resource = resource;
    n->resourceSlot = entry;
    return QV_OK;
}

QVRESULT amRemoveAllocationFromResource(void* ctx, void* manager, uint32_t resource,
                                        uint32_t allocation)
{
    (void)ctx;
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, allocation) : nullptr;
    // The test for 0 is needed because an allocation in no resource also holds 0 and would match.
    if (n == nullptr || resource == 0 || n->resource != resource)
        return AM_FAIL(QV_E_INVALIDARG, "allocation not in that resource");
    LeaveResource(m, n);
    return QV_OK;
}

QVRESULT amGetAllocationListInResource(void* ctx, void* manager, uint32_t resource,
                                       uint32_t* count, uint32_t* allocations)
{
    (void)ctx;
    AM_MANAGER* m = Mgr(manager);
    void** list = m != nullptr ? ResourceAt(m, resource) : nullptr;
    if (list == nullptr || count == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such resource");
    const uint32_t n = utlArrayListGetCount(*list);
    // On entry count is the room in the array, on success the number written. When the room is too
    // small the count is left unchanged, so the caller does not learn the size needed.
    if (*count < n) return QV_E_OUTOFMEMORY;
    if (n != 0 && allocations == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no output array");
    uint32_t e = utlArrayListGetHead(*list);
    for (uint32_t k = 0; k < n; ++k, e = utlArrayListGetNext(*list, e)) allocations[k] = *EntryAt(*list, e);
    *count = n;
    return QV_OK;
}

QVRESULT amGetResourceForAllocation(void* ctx, void* manager, uint32_t allocation,
                                    uint32_t* resource)
{
    (void)ctx;
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, allocation) : nullptr;
    if (n == nullptr || resource == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such allocation");
    *resource = n->resource;
    return QV_OK;
}

QVRESULT amDestroyResource(void* ctx, void* manager, uint32_t resource)
{
    (void)ctx;
    AM_MANAGER* m = Mgr(manager);
    void** list = m != nullptr ? ResourceAt(m, resource) : nullptr;
    if (list == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such resource");
    // The allocations in the list still name this resource and their slot in it, so all of them
    // have to be removed or destroyed first.
    if (utlArrayListGetCount(*list) != 0) return QV_E_INVALIDARG;
    utlArrayListDestroy(*list);
    *list = nullptr;
    utlArrayListDelete(m->resourceList, resource);
    return QV_OK;
}

// ---- queries --------------------------------------------------------------

QVRESULT amGetAllocationInfo(void* manager, uint32_t index, AM_ALLOCATION_INFO* info)
{
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, index) : nullptr;
    if (n == nullptr || info == nullptr) return AM_FAIL(QV_E_INVALIDARG, "no such allocation");
    const bool unmanaged = n->type == AM_POOL_TYPE_UNMANAGED;
    info->KernelHandle = n->kernelHandle;
    info->Offset = unmanaged ? 0u : n->offset;
    info->pIndexCache = unmanaged ? nullptr : n->pool->indexCache;
    return QV_OK;
}

uint32_t amGetAllocationSize(void* manager, uint32_t index)
{
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, index) : nullptr;
    return n != nullptr ? n->size : 0u;
}

uint32_t amIsAllocationUnManaged(void* manager, uint32_t index)
{
    AM_MANAGER* m = Mgr(manager);
    AM_ALLOCATION_NODE* n = m != nullptr ? NodeAt(m, index) : nullptr;
    // An unknown index also gives 0, so 0 alone does not prove that the allocation is pooled.
    return (n != nullptr && n->type == AM_POOL_TYPE_UNMANAGED) ? 1u : 0u;
}
