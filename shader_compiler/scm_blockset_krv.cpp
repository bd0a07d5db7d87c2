// Shader compiler: the block sets of if-conversion. A set is a singly linked
// list of nodes in its routine's pool; elements keep their insertion order
// and duplicates are not prevented. Nodes are handed out from the pool and
// only given back when the whole pool is freed.
//
// The pool grows by at least 128 nodes and otherwise doubles, so the
// post-dominator sets of a long routine do not copy the pool once per 128
// nodes.
#include "scm_ifconv.h"

namespace {

// A handle is an index into the pool and counts only below nextFree. The list walks end on this
// test, so a stale index past the handed-out nodes ends a walk just as SCM_NONE does.
bool validNode(const IF_CONV_KRV* ifc, u32 node) { return node != SCM_NONE && node < ifc->nextFree; }

// The pointer holds only until the next takeNode, which may move the array when it grows; handles
// survive that because they are indices.
const SCM_SET_NODE_KRV* nodeAt(const IF_CONV_KRV* ifc, u32 node) {
    return validNode(ifc, node) ? &ifc->nodes[node] : nullptr;
}

// Hands out the next unused index. The node's fields are not set here, so the caller must fill in
// the whole node before linking it.
i32 takeNode(SCM_SHADER_INFO_KRV* sh, IF_CONV_KRV* ifc, u32* out) {
    if (ifc->nextFree >= ifc->capacity) {
        // The amount to add, not the new size: 128 for an empty pool, then 128 more at 128, 256
        // more at 256.
        u32 grow = ifc->capacity < SCM_IFC_POOL_STEP ? SCM_IFC_POOL_STEP : ifc->capacity;
        void* arr = ifc->nodes;
        u32 cap = ifc->capacity;
        if (ifc->nodes == nullptr) {
            if (scmAllocateCompilerMemory_krv(sh->compilerInfo, grow * sizeof(SCM_SET_NODE_KRV), &arr) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            cap = grow;
        } else if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, grow, sizeof(SCM_SET_NODE_KRV)) !=
                   SCM_OK) {
            return SCM_E_OUTOFMEMORY;
        }
        // Written only once the memory is there, so a failed growth leaves these two fields as
        // they were.
        ifc->nodes = static_cast<SCM_SET_NODE_KRV*>(arr);
        ifc->capacity = cap;
    }
    *out = ifc->nextFree++;
    return SCM_OK;
}

}  // namespace

// Overwrites ifc without freeing what it held, so a live pool has to be freed first. On failure
// the pool stays empty, and takeNode can still start it later.
i32 scmAllocIfConvPool_krv(SCM_SHADER_INFO_KRV* sh, IF_CONV_KRV* ifc) {
    *ifc = IF_CONV_KRV{nullptr, 0, 0};
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_IFC_POOL_STEP * sizeof(SCM_SET_NODE_KRV), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    ifc->nodes = static_cast<SCM_SET_NODE_KRV*>(mem);
    ifc->capacity = SCM_IFC_POOL_STEP;
    return SCM_OK;
}

// With nextFree back at 0 no old handle is valid. Sets built on the pool still hold their indices,
// which would name unrelated nodes once the pool is filled again, so they must be reset before
// reuse.
void scmFreeIfConvPool_krv(SCM_SHADER_INFO_KRV* sh, IF_CONV_KRV* ifc) {
    if (ifc->nodes != nullptr)
        scmFreeCompilerMemory_krv(sh->compilerInfo, ifc->nodes);
    *ifc = IF_CONV_KRV{nullptr, 0, 0};
}

i32 scmAddBlockToSet_krv(SCM_SHADER_INFO_KRV* sh, IF_CONV_KRV* ifc, BLOCK_SET_KRV* set, i32 label, u32 aux) {
    u32 n = 0;
    // Taken before the set is touched: when memory runs out the set is unchanged.
    if (takeNode(sh, ifc, &n) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    ifc->nodes[n] = SCM_SET_NODE_KRV{label, SCM_NONE, aux};
    if (set->count == 0 || !validNode(ifc, set->tail))
        set->head = n;
    else
        ifc->nodes[set->tail].next = n;
    set->tail = n;
    set->count++;
    return SCM_OK;
}

// Unlinks the first node with this label; later duplicates stay. The unlinked node keeps its next,
// so a caller standing on its handle can still step on. An absent label changes nothing.
void scmRemoveBlockFromSet_krv(IF_CONV_KRV* ifc, BLOCK_SET_KRV* set, i32 label) {
    u32 prev = SCM_NONE;
    for (u32 n = set->head; validNode(ifc, n); prev = n, n = ifc->nodes[n].next) {
        if (ifc->nodes[n].label != label)
            continue;
        const u32 next = ifc->nodes[n].next;
        if (prev == SCM_NONE)
            set->head = next;
        else
            ifc->nodes[prev].next = next;
        if (set->tail == n)
            set->tail = prev;
        set->count--;
        if (set->count == 0)
            set->head = set->tail = SCM_NONE;
        return;
    }
}

// Walks from head and does not look at count, so an empty set must have SCM_NONE as its head.
u32 scmIsBlockInSet_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* set, i32 label) {
    for (u32 n = set->head; validNode(ifc, n); n = ifc->nodes[n].next)
        if (ifc->nodes[n].label == label)
            return 1;
    return 0;
}

namespace {

// Every label of a (negated when `negate`) is in b.
bool allIn(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* a, const BLOCK_SET_KRV* b, bool negate) {
    for (u32 n = a->head; validNode(ifc, n); n = ifc->nodes[n].next) {
        const i32 l = ifc->nodes[n].label;
        if (!scmIsBlockInSet_krv(ifc, b, negate ? -l : l))
            return false;
    }
    return true;
}

}  // namespace

// Equal counts plus inclusion one way are enough for equality as long as a holds no duplicates.
// Order does not matter.
u32 scmBlockSetsMatch_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* a, const BLOCK_SET_KRV* b) {
    return a->count == b->count && allIn(ifc, a, b, false) ? 1u : 0u;
}

// Asks whether a lies within b, not the reverse; an empty a gives 1.
u32 scmBlockSetsContain_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* a, const BLOCK_SET_KRV* b) {
    return a->count <= b->count && allIn(ifc, a, b, false) ? 1u : 0u;
}

// With a = {3, -5} and b = {-3, 5} this gives 1, since each label of a is looked up with its sign
// flipped.
u32 scmNegativeBlockSetsMatch_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* a, const BLOCK_SET_KRV* b) {
    return a->count == b->count && allIn(ifc, a, b, true) ? 1u : 0u;
}

u32 scmNegativeBlockSetsContain_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* a, const BLOCK_SET_KRV* b) {
    return a->count <= b->count && allIn(ifc, a, b, true) ? 1u : 0u;
}

// Filters a in place, keeping the order of what remains. prev advances only over kept nodes, so a
// run of dropped ones is spliced out: 1, 2, 3 against {1} ends with node 1 as head and tail, count
// 1.
void scmIntersectBlockSets_krv(IF_CONV_KRV* ifc, BLOCK_SET_KRV* a, const BLOCK_SET_KRV* b) {
    u32 prev = SCM_NONE;
    for (u32 n = a->head; validNode(ifc, n);) {
        const u32 next = ifc->nodes[n].next;
        if (scmIsBlockInSet_krv(ifc, b, ifc->nodes[n].label)) {
            prev = n;
        } else {
            if (prev == SCM_NONE)
                a->head = next;
            else
                ifc->nodes[prev].next = next;
            if (a->tail == n)
                a->tail = prev;
            a->count--;
        }
        n = next;
    }
    if (a->count == 0)
        a->head = a->tail = SCM_NONE;
}

i32 scmDuplicateBlockSet_krv(SCM_SHADER_INFO_KRV* sh, IF_CONV_KRV* ifc, BLOCK_SET_KRV* dst,
                             const BLOCK_SET_KRV* src) {
    if (dst == src)
        return SCM_OK;
    // Reuse dst's nodes in order, then append; surplus nodes are cut off.
    u32 reuse = dst->head, last = SCM_NONE, copied = 0;
    // With three nodes in dst and two in src, two are relabelled and the third is cut off; with
    // one and three, one is relabelled and two are appended.
    for (u32 n = src->head; validNode(ifc, n); n = ifc->nodes[n].next) {
        const i32 label = ifc->nodes[n].label;
        // The count test keeps a leftover head of an empty dst from being reused.
        if (copied < dst->count && validNode(ifc, reuse)) {
            ifc->nodes[reuse].label = label;
            last = reuse;
            reuse = ifc->nodes[reuse].next;
        } else {
            u32 fresh = 0;
            if (takeNode(sh, ifc, &fresh) != SCM_OK) {
                // What was copied so far stays a consistent set.
                if (last != SCM_NONE)
                    ifc->nodes[last].next = SCM_NONE;
                dst->tail = last;
                dst->count = copied;
                if (copied == 0)
                    dst->head = SCM_NONE;
                return SCM_E_OUTOFMEMORY;
            }
            // Indexes the pool afresh because takeNode may have moved it.
            ifc->nodes[fresh] = SCM_SET_NODE_KRV{label, SCM_NONE, ifc->nodes[n].aux};
            if (last == SCM_NONE)
                dst->head = fresh;
            else
                ifc->nodes[last].next = fresh;
            last = fresh;
        }
        copied++;
    }
    if (last != SCM_NONE)
        ifc->nodes[last].next = SCM_NONE;
    dst->count = copied;
    dst->tail = last;
    if (copied == 0)
        dst->head = SCM_NONE;
    return SCM_OK;
}

// Gives SCM_NONE at the end and for an invalid handle, so a walk starts at set->head and runs
// until SCM_NONE.
u32 scmGetNextBlockHandleInSet_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* set, u32 node) {
    (void)set;
    const SCM_SET_NODE_KRV* x = nodeAt(ifc, node);
    return x != nullptr ? x->next : SCM_NONE;
}

// The -1 for an invalid handle can also be a stored negated label, so the handle, not the label,
// tells the end of a walk.
i32 scmGetBlockNumInSet_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* set, u32 node) {
    (void)set;
    const SCM_SET_NODE_KRV* x = nodeAt(ifc, node);
    return x != nullptr ? x->label : -1;
}

// The first node matching either sign decides: 4 for the label with a nonzero aux, 1 with aux
// zero, 2 for its negation, 0 for neither. In the list -3, 3 the label 3 gives 2.
u32 scmIsBlockInKFunction_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* set, i32 label) {
    for (u32 n = set->head; validNode(ifc, n); n = ifc->nodes[n].next) {
        const SCM_SET_NODE_KRV& x = ifc->nodes[n];
        if (x.label == label)
            return x.aux != 0 ? 4u : 1u;
        if (x.label == -label)
            return 2u;
    }
    return 0;
}

// Passes over matching nodes whose aux is 0, so a later duplicate with a nonzero aux is still
// found, where scmIsBlockInKFunction_krv stops at the first match.
u32 scmIsBlockHasRestFunction_krv(const IF_CONV_KRV* ifc, const BLOCK_SET_KRV* set, i32 label) {
    for (u32 n = set->head; validNode(ifc, n); n = ifc->nodes[n].next)
        if (ifc->nodes[n].label == label && ifc->nodes[n].aux != 0)
            return 1;
    return 0;
}
