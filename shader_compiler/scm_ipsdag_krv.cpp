// The IPS dependence DAG: lifetime, growable sets, roots, post order, edges
// with their conflict history, reach sets with transitive reduction and the
// maximum delays (see scm_ipsdag.h).

#include <cstring>
#include "scm_ipsdag.h"
#include "scm_combine.h"
#include "scm_flow.h"
#include "vog_format.h"

namespace {

// Builds and maintains the dependence graph of a block. scmNewDagNodeIPS_krv prepares the slot at
// nodeCount, scmAddConflictIPS_krv collects that node's conflicts, and
// scmAddEdgesFromConflictsIPS_krv turns them into edges or a root before counting the node in. The
// post order is then stored in the node array, and the reach sets and maximum delays depend on it
// to see successors first. A sequencing edge added later reruns these analyses through
// scmUpdateDAGAfterInsertSequencingEdgeIPS_krv. Edges come from a lookaside list and their history
// from one growable pool, both owned by the DAG.
constexpr u32 kNodeStep = 128, kRootStep = 64, kConflictStep = 128, kReadyStep = 32, kHistoryStep = 1024;
constexpr u32 kEdgesPerChunk = 1024;
// Added once for each long-latency node that has successors, so paths through such nodes outweigh
// ordinary ones in maxDelay.
constexpr u32 kLongLatencyBonus = 300;

SCM_COMPILERINFO_KRV* ciOf(DAG_tag* dag) { return dag->shaderInfo->compilerInfo; }

void freeBlock(DAG_tag* dag, void* p) {
    if (p != nullptr)
        scmFreeCompilerMemory_krv(ciOf(dag), p);
}

template <typename T>
void freePtr(DAG_tag* dag, T*& p) {
    freeBlock(dag, p);
    p = nullptr;
}

template <typename T>
i32 allocArray(SCM_COMPILERINFO_KRV* ci, T** out, u32 count) {
    void* p = nullptr;
    // The byte size is computed in 32 bits, so the caller must keep count small enough. The result
    // pointer is written on success only; after a failure it keeps its old value.
    i32 r = scmAllocateCompilerMemory_krv(ci, count * static_cast<u32>(sizeof(T)), &p);
    if (r != SCM_OK || p == nullptr)
        return SCM_E_OUTOFMEMORY;
    std::memset(p, 0, count * sizeof(T));
    *out = static_cast<T*>(p);
    return SCM_OK;
}


u32 opNum(const MIR_INST_KRV* i) { return i->opcode & 0xFFFFu; }

bool nodeIsLong(const DAG_NODE_KRV_tag& n) { return (n.info & SCM_DAGI_LONG) != 0; }

// Each node owns two sets of reachWords words side by side. With 40 nodes reachWords is 2, so node
// 3 has its reach set at word 12 and its multiReach set at word 14.
u32* reachOf(DAG_tag* dag, u32 node) { return dag->reachBits + static_cast<size_t>(2) * node * dag->reachWords; }

// Rebuilds the two reach sets of one node from its successors.
void buildReach(DAG_tag* dag, u32 node) {
    u32 w = dag->reachWords;
    u32* reach = reachOf(dag, node);
    u32* multi = reach + w;
    std::memset(reach, 0, static_cast<size_t>(2) * w * sizeof(u32));
    // A node reaches itself. This is what makes a direct successor show up as reached twice when
    // another successor also leads to it.
    reach[node >> 5] |= 1u << (node & 31);
    for (DAG_EDGE_KRV_tag* e = dag->nodes[node].succEdges; e != nullptr; e = e->nextSucc) {
        const u32* sr = reachOf(dag, e->to);
        const u32* sm = sr + w;
        for (u32 k = 0; k < w; ++k) {
            // multi must be updated before reach, or every bit of this successor would look like a
            // repeat. With edges A to B, A to C and B to C, C is in the sets of both B and C and
            // ends up in multi of A, so the edge A to C is implied.
            multi[k] |= (sr[k] & reach[k]) | sm[k];
            reach[k] |= sr[k];
        }
    }
}

// Reach sets of one node, then the reduction of its non-RAW edges that are
// implied through another successor; the sets are rebuilt after a removal.
void transitiveStep(DAG_tag* dag, u32 node) {
    // The successors' sets must be final, so callers go through the post order.
    DAG_NODE_KRV_tag& n = dag->nodes[node];
    n.reach = reachOf(dag, node);
    n.multiReach = n.reach + dag->reachWords;
    buildReach(dag, node);
    bool removed = false;
    for (DAG_EDGE_KRV_tag* e = n.succEdges; e != nullptr;) {
        u32 to = e->to;
        // An edge of type RAW stays even when implied. Dropping an implied edge leaves the
        // reachable nodes unchanged, so the sets built before the loop remain good for its later
        // tests; only the multi set has to be rebuilt afterwards.
        if (e->type != SCM_CONFLICT_RAW && (n.multiReach[to >> 5] & (1u << (to & 31)))) {
            e = scmRemoveNodeEdges_krv(dag, node, to, e, 1);
            removed = true;
        } else {
            e = e->nextSucc;
        }
    }
    if (removed)
        buildReach(dag, node);
}

u32 maxDelayOf(DAG_tag* dag, u32 node) {
    const DAG_NODE_KRV_tag& n = dag->nodes[node];
    if (n.succEdges == nullptr)
        return 0;
    u32 m = 0;
    // Delays of 7 to a node at 3 and 0 to a node at 12 give 10 and 12, so the result is 12, or 312
    // for a long-latency node. A node without successors is 0 even if it is long-latency.
    for (DAG_EDGE_KRV_tag* e = n.succEdges; e != nullptr; e = e->nextSucc) {
        u32 d = e->delay + dag->nodes[e->to].maxDelay;
        if (d > m)
            m = d;
    }
    return nodeIsLong(n) ? m + kLongLatencyBonus : m;
}

// Slot of a node in the post order, or postOrderCount when absent.
u32 postOrderSlot(DAG_tag* dag, u32 node) {
    // Returning postOrderCount for an absent node makes the callers' loops run zero times.
    for (u32 k = 0; k < dag->postOrderCount; ++k)
        if (dag->nodes[k].postOrder == node)
            return k;
    return dag->postOrderCount;
}

i32 pushHistory(DAG_tag* dag, const DAG_CONFLICT_KRV_tag* c, u32 prev, u32* index) {
    // The pool may move when it grows, which is why chains link by index and not by pointer.
    // Removing an edge leaves its entries in the pool.
    if (dag->edgePoolCount >= dag->edgePoolCapacity) {
        void* arr = dag->edgePool;
        if (scmReallocateCompilerMemory_krv(ciOf(dag), &arr, &dag->edgePoolCapacity, kHistoryStep,
                                            sizeof(DAG_EDGE_HISTORY_KRV_tag)) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        dag->edgePool = static_cast<DAG_EDGE_HISTORY_KRV_tag*>(arr);
    }
    DAG_EDGE_HISTORY_KRV_tag& h = dag->edgePool[dag->edgePoolCount];
    // Latency comes before type here, while the conflict record filled in scmAddConflictIPS_krv
    // has type before latency.
    h = {c->producer, c->producerPos, c->consumer, c->consumerPos, c->latency, c->type, c->regClass, prev};
    *index = dag->edgePoolCount++;
    return SCM_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opcode classes.
// ---------------------------------------------------------------------------
u32 INST_CAUSES_DEPENDENCY(u32 w) {
    // Only the low 16 bits decide, so modifier bits in the upper half do not change the class.
    u32 op = w & 0xFFFFu;
    if (op >= 0x0F00 && op <= 0x0FFF)
        return op != 0x0FF0 ? 1u : 0u;
    return (op == 0x1810 || op == 0x1811 || op == 0x1814 || op == 0x1815 || op == 0x1818 || op == 0x1819 ||
            (op >= 0x1880 && op <= 0x18B0) || op == 0x0E00)
               ? 1u
               : 0u;
}

u32 scmIsChk_krv(u32 w) {
    u32 op = w & 0xFFFFu;
    // Two of these tests look at the whole word: bit 21, and one exact word with opcode 0x0E00.
    // Other words with that opcode pass INST_CAUSES_DEPENDENCY but are not checks unless bit 21 is
    // set.
    return ((w & (1u << 21)) || op == 0x1810 || op == 0x1811 || op == 0x1814 || op == 0x1815 || op == 0x1818 ||
            op == 0x1819 || w == 0x84830E00u || (op >= 0x1880 && op <= 0x18B0))
               ? 1u
               : 0u;
}

// ---------------------------------------------------------------------------
// Lifetime.
// ---------------------------------------------------------------------------
i32 scmAllocateDagIPS_krv(SCM_SHADER_INFO_KRV* sh) {
    DAG_tag* dag = static_cast<DAG_tag*>(sh->compileState->dag);
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    // The record must be zeroed and have shaderInfo set: the cleanup below finds the allocator
    // through it and tells an array that was never allocated by its null pointer. After the first
    // failure ok stays false and the remaining steps are skipped.
    bool ok = allocArray(ci, &dag->nodes, kNodeStep) == SCM_OK;
    if (ok) dag->nodeCapacity = kNodeStep;
    ok = ok && allocArray(ci, &dag->roots, kRootStep) == SCM_OK;
    if (ok) dag->rootCapacity = kRootStep;
    // Remembers that the edge list was set up, so the cleanup destroys it only in that case.
    bool list = ok;
    if (list)
        scmInitLookasideList_krv(sh, &dag->edgeList, sizeof(DAG_EDGE_KRV_tag), kEdgesPerChunk);   // cannot fail
    ok = ok && allocArray(ci, &dag->edgePool, kHistoryStep) == SCM_OK;
    if (ok) dag->edgePoolCapacity = kHistoryStep;
    ok = ok && allocArray(ci, &dag->conflicts, kConflictStep) == SCM_OK;
    if (ok) dag->conflictCapacity = kConflictStep;
    ok = ok && allocArray(ci, &dag->readyList, kReadyStep) == SCM_OK;
    if (ok) dag->readyCapacity = kReadyStep;
    ok = ok && allocArray(ci, &dag->prevReadyList, kReadyStep) == SCM_OK;
    if (ok) dag->prevReadyCapacity = kReadyStep;
    ok = ok && allocArray(ci, &dag->newReadyList, kReadyStep) == SCM_OK;
    if (ok) dag->newReadyCapacity = kReadyStep;
    if (ok)
        return SCM_OK;
    freePtr(dag, dag->nodes);
    freePtr(dag, dag->roots);
    if (list)
        scmDestroyLookasideList_krv(sh, &dag->edgeList);
    freePtr(dag, dag->edgePool);
    freePtr(dag, dag->conflicts);
    freePtr(dag, dag->readyList);
    freePtr(dag, dag->prevReadyList);
    freePtr(dag, dag->newReadyList);
    dag->nodeCapacity = dag->rootCapacity = dag->edgePoolCapacity = dag->conflictCapacity = 0;
    dag->readyCapacity = dag->prevReadyCapacity = dag->newReadyCapacity = 0;
    return SCM_E_OUTOFMEMORY;
}

DAG_tag* scmInitDAGInfoIPS_krv(SCM_SHADER_INFO_KRV* sh, u32 forScheduling) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st->dag == nullptr) {
        DAG_tag* rec = nullptr;
        if (allocArray(sh->compilerInfo, &rec, 1) != SCM_OK)
            return nullptr;
        st->dag = rec;
    }
    DAG_tag* dag = static_cast<DAG_tag*>(st->dag);
    // A record left from an earlier use is wiped without freeing what it points to, so its arrays
    // must have been released before.
    std::memset(dag, 0, sizeof(*dag));
    dag->shaderInfo = sh;
    if (scmAllocateDagIPS_krv(sh) != SCM_OK) {
        scmFreeCompilerMemory_krv(sh->compilerInfo, dag);
        st->dag = nullptr;
        return nullptr;
    }
    // Zero is a valid node index, so the cleared heads have to be set to SCM_DAG_NONE to mean
    // empty.
    for (u32 k = 0; k < 32; ++k)
        dag->nodeHashHeads[k] = dag->growHeads[k] = dag->shrinkHeads[k] = dag->liveGrowHeads[k] =
            dag->pendingShrinkHeads[k] = SCM_DAG_NONE;
    dag->nopRun = SCM_DAG_NONE;
    dag->forScheduling = forScheduling;
    dag->round = 1;
    return dag;
}

i32 scmDeallocateDagIPS_krv(DAG_tag* dag) {
    if (dag == nullptr)
        return SCM_OK;
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    freePtr(dag, dag->nodes);
    freePtr(dag, dag->roots);
    // Destroying the list releases all edges together; they are not unlinked one by one.
    scmDestroyLookasideList_krv(sh, &dag->edgeList);
    freePtr(dag, dag->conflicts);
    freePtr(dag, dag->readyList);
    freePtr(dag, dag->prevReadyList);
    freePtr(dag, dag->newReadyList);
    freePtr(dag, dag->edgePool);
    freePtr(dag, dag->drOut);
    freePtr(dag, dag->reachBits);
    freePtr(dag, dag->initialRoots);
    dag->nodeCount = 0;
    // The record itself is freed only if the compile state still points to it. Per-pass counters,
    // candidates and live object arrays are not released here;
    // scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv does that and has to run first.
    if (sh->compileState->dag == dag) {
        sh->compileState->dag = nullptr;
        scmFreeCompilerMemory_krv(sh->compilerInfo, dag);
    }
    return SCM_OK;
}

void scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(u32 routine, u32 block, DAG_tag* dag, u32 fullReset) {
    freePtr(dag, dag->passOpenCount);
    freePtr(dag, dag->passCheckCount);
    freePtr(dag, dag->passLoadCount);
    freePtr(dag, dag->reachBits);
    freePtr(dag, dag->liveObjectBits);
    freePtr(dag, dag->liveObjectOwners);
    freePtr(dag, dag->reachingOut);
    freePtr(dag, dag->initialRoots);
    freePtr(dag, dag->extendCandidates);
    freePtr(dag, dag->candidates);
    dag->extendCapacity = dag->extendCount = dag->candidateCapacity = dag->candidateCount = 0;
    dag->initialRootCount = 0;
    BASIC_BLOCK* bb = scmGetBlock_krv(dag->shaderInfo, routine, block);
    if (bb != nullptr && bb->firstMir != nullptr) {
        for (MIR_INST_KRV* i = bb->firstMir; i != nullptr; i = i->next) {
            // The pointer is cleared in both forms: a later reset must not free it again.
            freePtr(dag, i->checkList);
            // A full reset also brings the counters, masks and node links back to their starting
            // values, using SCM_DAG_NONE where 0 would name a real node or object.
            if (fullReset) {
                i->checkListCount = 0;
                i->waitCount = 0;
                std::memset(i->schedSnapshot, 0, sizeof(i->schedSnapshot));
                i->schedSnapshot[4] = SCM_DAG_NONE;
                i->liveGain = i->liveGainAll = 0;
                i->dagNode = SCM_DAG_NONE;
                i->defMask = 0;
                std::memset(i->lastUseMask, 0, sizeof(i->lastUseMask));
                i->nextOutstanding = i->savedOutstanding = i->nextPendingCheck = nullptr;
                i->liveDefCount = i->usedCount = 0;
                i->liveObject = SCM_DAG_NONE;
            }
            i->combineIndex = i->comboIndex = SCM_DAG_NONE;
            // The instruction list can run on into the next block, so the walk stops at lastMir
            // and not only at null.
            if (i == bb->lastMir)
                break;
        }
    }
    // The record owns a list of its own, which has to go before the record does.
    if (dag->pendingChecks != nullptr) {
        freePtr(dag, dag->pendingChecks->checkList);
        freePtr(dag, dag->pendingChecks);
    }
    // Nodes are emptied and marked invalid, but their storage and nodeCount remain.
    for (u32 n = 0; n < dag->nodeCount; ++n) {
        dag->nodes[n].state &= static_cast<u8>(~SCM_DAGN_VALID);
        dag->nodes[n].instCount = 0;
    }
    dag->outstandingLoads = nullptr;
    scmFreeAllCombineInfo_krv(dag->shaderInfo);
}

i32 scmAddOneItemToDagSetIPS_krv(DAG_tag* dag, u32 set) {
    void* arr = nullptr;
    u32 *count = nullptr, *cap = nullptr, step = 0, size = 0;
    switch (set) {
    case SCM_DAGSET_NODES:
        arr = dag->nodes; count = &dag->nodeCount; cap = &dag->nodeCapacity; step = kNodeStep;
        size = sizeof(DAG_NODE_KRV_tag);
        break;
    case SCM_DAGSET_ROOTS:
        arr = dag->roots; count = &dag->rootCount; cap = &dag->rootCapacity; step = kRootStep; size = sizeof(u32);
        break;
    case SCM_DAGSET_CONFLICTS:
        arr = dag->conflicts; count = &dag->conflictCount; cap = &dag->conflictCapacity; step = kConflictStep;
        size = sizeof(DAG_CONFLICT_KRV_tag);
        break;
    case SCM_DAGSET_READY:
        arr = dag->readyList; count = &dag->readyCount; cap = &dag->readyCapacity; step = kReadyStep;
        size = sizeof(u32);
        break;
    default:
        scmDagInternalError_krv(dag, "unknown DAG set");
        return SCM_E_NOTSUPPORTED;
    }
    // Callers write the new item at the current count first and then call this to count it.
    // Growing as soon as the count reaches the capacity keeps one slot free for the next write: a
    // node array of 128 grows when the 128th node is counted. On failure the count has already
    // gone up.
    ++*count;
    if (*count < *cap)
        return SCM_OK;
    if (scmReallocateCompilerMemory_krv(ciOf(dag), &arr, cap, step, size) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    // arr was only a local copy of the pointer, so the possibly moved array has to be stored back.
    switch (set) {
    case SCM_DAGSET_NODES: dag->nodes = static_cast<DAG_NODE_KRV_tag*>(arr); break;
    case SCM_DAGSET_ROOTS: dag->roots = static_cast<u32*>(arr); break;
    case SCM_DAGSET_CONFLICTS: dag->conflicts = static_cast<DAG_CONFLICT_KRV_tag*>(arr); break;
    default: dag->readyList = static_cast<u32*>(arr); break;
    }
    return SCM_OK;
}

u32 scmNewDagNodeIPS_krv(DAG_tag* dag, MIR_INST_KRV* first) {
    // The node stays uncounted until scmAddEdgesFromConflictsIPS_krv commits it. That has to
    // happen before the next call, which would otherwise take the same slot again and link it to
    // itself in the hash chain.
    u32 idx = dag->nodeCount;
    DAG_NODE_KRV_tag& n = dag->nodes[idx];
    std::memset(&n, 0, sizeof(n));
    n.state = SCM_DAGN_VALID;
    n.order = idx;
    n.combineIndex = SCM_DAG_NONE;
    n.scheduledCycle = n.minUsedDrPass = n.maxDrPassInPath = n.lastLoadUse = SCM_DAG_NONE;
    // Nodes are hashed by their low five bits with the newest at the head; node 37 goes to bucket
    // 5.
    n.hashNext = dag->nodeHashHeads[idx & 31];
    dag->nodeHashHeads[idx & 31] = idx;
    n.growNext = n.shrinkNext = n.liveGrowNext = n.pendingShrinkNext = SCM_DAG_NONE;
    if (first != nullptr) {
        n.insts[0] = first;
        n.instCount = 1;
        first->dagNode = first->prevDagNode = idx;
        first->nodePosition = first->prevPosition = 0;
        if (INST_CAUSES_DEPENDENCY(first->opcode))
            n.info |= SCM_DAGI_LONG;
        if (first->mirFlags & SCM_MIRF_CHECK)
            n.info |= SCM_DAGI_CHECK;
    }
    // Conflicts are collected for one node at a time, so a new node starts with an empty set.
    dag->conflictCount = 0;
    return idx;
}

// ---------------------------------------------------------------------------
// Roots and post order.
// ---------------------------------------------------------------------------
namespace {
u32 removeFrom(u32* arr, u32* count, u32 node) {
    if (arr == nullptr)
        return 0;
    for (u32 k = 0; k < *count; ++k) {
        if (arr[k] == node) {
            // Closing the gap keeps the order of the remaining entries. Only the first match is
            // removed.
            std::memmove(arr + k, arr + k + 1, (*count - k - 1) * sizeof(u32));
            --*count;
            return 1;
        }
    }
    return 0;
}
}  // namespace

u32 scmRemoveRootFromDagIPS_krv(DAG_tag* dag, u32 node, i32 alsoInitial) {
    // The result tells whether the node was in roots; the initial roots do not affect it.
    u32 found = removeFrom(dag->roots, &dag->rootCount, node);
    if (alsoInitial)
        removeFrom(dag->initialRoots, &dag->initialRootCount, node);
    return found;
}

u32 scmRemoveNSRootFromDagIPS_krv(DAG_tag* dag, u32 node) {
    removeFrom(dag->readyList, &dag->readyCount, node);
    return 1;
}

void scmDagRootPostOrderIPS_krv(DAG_tag* dag, u32 node) {
    // Marking before the descent keeps a node with several producers from being entered twice. The
    // recursion goes as deep as the longest path.
    dag->nodes[node].state |= SCM_DAGN_VISITED;
    for (DAG_EDGE_KRV_tag* e = dag->nodes[node].succEdges; e != nullptr; e = e->nextSucc)
        if (!(dag->nodes[e->to].state & SCM_DAGN_VISITED))
            scmDagRootPostOrderIPS_krv(dag, e->to);
    // A node is written after all its successors: for 0 to 1 to 2 the slots hold 2, 1, 0. The slot
    // belongs to the order and says nothing about the node at that index.
    dag->nodes[dag->postOrderCount++].postOrder = node;
}

void scmDagPostOrderTraversalIPS_krv(DAG_tag* dag) {
    for (u32 n = 0; n < dag->nodeCount; ++n)
        dag->nodes[n].state &= static_cast<u8>(~SCM_DAGN_VISITED);
    dag->postOrderCount = 0;
    // Nodes can be taken out of roots alone, and a walk from there would then miss them, so the
    // initial roots are preferred when they exist. A node that no root reaches gets no slot.
    const u32* roots = dag->initialRoots != nullptr ? dag->initialRoots : dag->roots;
    u32 count = dag->initialRoots != nullptr ? dag->initialRootCount : dag->rootCount;
    for (u32 k = 0; k < count; ++k)
        if (!(dag->nodes[roots[k]].state & SCM_DAGN_VISITED))
            scmDagRootPostOrderIPS_krv(dag, roots[k]);
}

// ---------------------------------------------------------------------------
// Conflicts and edges.
// ---------------------------------------------------------------------------
u32 scmGetConflictLatencyIPS_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* p, MIR_INST_KRV* c, u32 type) {
    (void)sh;
    // The result is either 0 or 7. Only a RAW conflict can cost cycles, and a long-latency
    // producer gives 0 here as well.
    if (type != SCM_CONFLICT_RAW)
        return 0;
    u32 pw = p->opcode, po = opNum(p), co = opNum(c);
    if (INST_CAUSES_DEPENDENCY(pw) || pw == 0x84820E01u)
        return 0;
    // The range test keeps the shift within 0 to 13. In the mask bits 3, 4 and 9 are clear, so
    // 0x1803, 0x1804 and 0x1809 still get 7 while the other opcodes of the range get 0.
    bool emitSet = co >= 0x1800 && co <= 0x180D && ((0x3DE7u >> (co - 0x1800)) & 1u);
    if (co == 0x1F08 || emitSet)
        return 0;
    // These two exceptions hold only if the consumer directly follows the producer in the
    // instruction list.
    if (p->next == c) {
        bool multiply = (pw & ((1u << 29) | (1u << 30))) != 0;
        if (multiply && co == 0x0802)
            return 0;
        if ((pw & (1u << 27)) && (c->opcode & (1u << 28)))
            return 0;
    }
    (void)po;
    return 7;
}

i32 scmAddConflictIPS_krv(DAG_tag* dag, u32 pn, u32 pp, u32 cn, u32 cp, u32 latency, u32 type, u32 regClass) {
    // SCM_DAG_NONE asks for the computed latency. Both nodes must already hold their instructions;
    // the consumer need not be counted in yet.
    if (latency == SCM_DAG_NONE)
        latency = scmGetConflictLatencyIPS_krv(dag->shaderInfo, dag->nodes[pn].insts[pp], dag->nodes[cn].insts[cp],
                                               type);
    // A repeat of the same pair is dropped unless it is slower: with 7 stored, a 0 is ignored,
    // while with 0 stored, a 7 is added beside it and the two meet again in the edge.
    for (u32 k = 0; k < dag->conflictCount; ++k) {
        const DAG_CONFLICT_KRV_tag& o = dag->conflicts[k];
        if (o.producer == pn && o.producerPos == pp && o.consumer == cn && o.consumerPos == cp &&
            o.latency >= latency)
            return SCM_OK;
    }
    dag->conflicts[dag->conflictCount] = {pn, pp, cn, cp, type, latency, regClass};
    return scmAddOneItemToDagSetIPS_krv(dag, SCM_DAGSET_CONFLICTS);
}

i32 scmAddEdgesFromConflictsIPS_krv(DAG_tag* dag, u32 node) {
    DAG_NODE_KRV_tag& n = dag->nodes[node];
    if (dag->conflictCount == 0) {
        dag->roots[dag->rootCount] = node;
        i32 r = scmAddOneItemToDagSetIPS_krv(dag, SCM_DAGSET_ROOTS);
        if (r != SCM_OK)
            return r;
    } else {
        u32 made = 0;
        for (u32 k = 0; k < dag->conflictCount; ++k) {
            DAG_CONFLICT_KRV_tag c = dag->conflicts[k];
            EDGE_OPTION_CODE_tag outcome = SCM_EDGE_NOTHING;
            i32 r = scmAddEdgeToDAGIPS_krv(dag, c.producer, node, &c, nullptr, 0, &outcome);
            if (r != SCM_OK)
                return r;
            // Only new edges count, so predCount is the number of distinct producers: conflicts
            // with 4, 4 and 6 give 2. If every conflict was with the node itself, no edge appears
            // and it becomes a root below.
            made += outcome == SCM_EDGE_NEW ? 1u : 0u;
        }
        dag->nodes[node].predCount = made;
        if (made == 0) {
            dag->roots[dag->rootCount] = node;
            i32 r = scmAddOneItemToDagSetIPS_krv(dag, SCM_DAGSET_ROOTS);
            if (r != SCM_OK)
                return r;
        }
    }
    (void)n;
    // Clearing the set and counting the node complete the step begun by scmNewDagNodeIPS_krv.
    dag->conflictCount = 0;
    return scmAddOneItemToDagSetIPS_krv(dag, SCM_DAGSET_NODES);
}

i32 scmAddEdgeToDAGIPS_krv(DAG_tag* dag, u32 from, u32 to, DAG_CONFLICT_KRV_tag* c, i32* drPassChanged,
                           i32 sequencing, EDGE_OPTION_CODE_tag* outcome) {
    *outcome = SCM_EDGE_NOTHING;
    if (from == to)
        return SCM_OK;
    DAG_NODE_KRV_tag& f = dag->nodes[from];
    DAG_NODE_KRV_tag& t = dag->nodes[to];
    // Cycles left between the end of the producer node and the start of the consumer node.
    // Position 1 of a two-instruction node with latency 7 gives 1 + 7 + 1 - 0 - 2 = 7 for a
    // consumer at position 0, and 4 at position 3. The sum can go below zero, so it is signed
    // until it is clamped.
    i64 d = static_cast<i64>(c->producerPos) + c->latency + 1 - c->consumerPos - f.instCount;
    u32 delay = d > 0 ? static_cast<u32>(d) : 0u;
    if (!sequencing) {
        for (DAG_EDGE_KRV_tag* e = f.succEdges; e != nullptr; e = e->nextSucc) {
            if (e->to != to)
                continue;
            // A pair of nodes shares one edge. Every conflict enters its history, newest first,
            // even if the edge itself stays as it is.
            u32 h = 0;
            if (pushHistory(dag, c, e->history, &h) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            e->history = h;
            if (delay > e->delay || (c->type == SCM_CONFLICT_RAW && e->type != SCM_CONFLICT_RAW)) {
                e->fromPos = c->producerPos;
                e->toPos = c->consumerPos;
                e->delay = delay;
                e->latency = c->latency;
                e->type = c->type;
                e->regClass = c->regClass;
                e->mark = 0;
                *outcome = SCM_EDGE_STRENGTHENED;
            }
            return SCM_OK;
        }
    } else if (dag->reachBits == nullptr || scmDagReaches_krv(dag, from, to) || scmDagReaches_krv(dag, to, from)) {
        return SCM_OK;
    }
    // A sequencing edge gets here only if neither node reaches the other, so it can neither repeat
    // a known order nor close a cycle. reachBits is tested before the sets because the nodes keep
    // their reach pointers when that memory is freed.
    auto* e = static_cast<DAG_EDGE_KRV_tag*>(scmAllocateFromLookasideList_krv(dag->shaderInfo, &dag->edgeList));
    if (e == nullptr)
        return SCM_E_OUTOFMEMORY;
    std::memset(e, 0, sizeof(*e));
    u32 h = 0;
    if (pushHistory(dag, c, SCM_DAG_NONE, &h) != SCM_OK) {
        // The edge is not on any chain yet, so handing it back is enough to undo the work.
        scmFreeToLookasideList_krv(&dag->edgeList, e);
        return SCM_E_OUTOFMEMORY;
    }
    e->from = from;
    e->fromPos = c->producerPos;
    e->to = to;
    e->toPos = c->consumerPos;
    e->latency = c->latency;
    e->delay = delay;
    e->type = c->type;
    e->regClass = c->regClass;
    e->history = h;
    // The same edge object is on the producer's successor chain and the consumer's predecessor
    // chain, at the head of both.
    e->nextSucc = f.succEdges;
    f.succEdges = e;
    e->nextPred = t.predEdges;
    t.predEdges = e;
    *outcome = SCM_EDGE_NEW;
    // While the graph is being built the caller sets predCount from the outcomes; a sequencing
    // edge has to adjust it here. A node that gains its first producer is no longer a root, and
    // leaving it in the root sets would offer it too early.
    if (sequencing) {
        ++t.predCount;
        if (t.predCount == 1 && !(t.state & SCM_DAGN_SCHEDULED))
            scmRemoveRootFromDagIPS_krv(dag, to, 1);
        return scmUpdateDAGAfterInsertSequencingEdgeIPS_krv(dag, from, c->producerPos, to, c->consumerPos,
                                                            drPassChanged);
    }
    return SCM_OK;
}

i32 scmUpdateDAGAfterInsertSequencingEdgeIPS_krv(DAG_tag* dag, u32 from, u32 fromPos, u32 to, u32 toPos,
                                                 i32* drPassChanged) {
    // The order matters: the new edge can change the post order that the other steps walk, and the
    // reach update may drop edges before the delays are computed.
    scmDagPostOrderTraversalIPS_krv(dag);
    scmUpdateNodeTransitiveIPS_krv(dag, from);
    scmUpdateDRPassIPS_krv(dag, from, fromPos, to, toPos, drPassChanged);
    scmUpdateMaxDelayIPS_krv(dag, from, to);
    return SCM_OK;
}

DAG_EDGE_KRV_tag* scmRemoveNodeEdges_krv(DAG_tag* dag, u32 from, u32 to, DAG_EDGE_KRV_tag* edge,
                                         i32 returnNextSucc) {
    // s and p point at the link that holds the edge, so head and inner positions need no separate
    // case. Both chains are searched before either is changed.
    DAG_EDGE_KRV_tag** s = &dag->nodes[from].succEdges;
    while (*s != nullptr && *s != edge)
        s = &(*s)->nextSucc;
    DAG_EDGE_KRV_tag** p = &dag->nodes[to].predEdges;
    while (*p != nullptr && *p != edge)
        p = &(*p)->nextPred;
    if (edge == nullptr || *s == nullptr || *p == nullptr) {
        // No valid DAG gets here: stop the compile instead of corrupting the chains.
        scmDagInternalError_krv(dag, "edge removed that is not on both chains");
        return nullptr;
    }
    *s = edge->nextSucc;
    *p = edge->nextPred;
    // predCount counts the unscheduled producers only.
    if (dag->nodes[to].predCount > 0 && !(dag->nodes[from].state & SCM_DAGN_SCHEDULED))
        --dag->nodes[to].predCount;
    // The successor in the chain must be read before the edge goes back to the list. Callers pick
    // the chain they are walking.
    DAG_EDGE_KRV_tag* next = returnNextSucc ? edge->nextSucc : edge->nextPred;
    scmFreeToLookasideList_krv(&dag->edgeList, edge);
    return next;
}

// ---------------------------------------------------------------------------
// Analyses.
// ---------------------------------------------------------------------------
i32 scmDagInternalError_krv(DAG_tag* dag, const char* what) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    // The message is printed once per shader, as the status bit stays set. The returned code lets
    // callers pass the failure straight on.
    if (!(sh->compileStatus & SCM_STATUS_REFUSED))
        OS_PRINT(1, "scm: IPS scheduling internal error: %s\n", what);
    sh->compileStatus |= SCM_STATUS_REFUSED;
    return SCM_E_NOTSUPPORTED;
}

u32 scmDagReaches_krv(const DAG_tag* dag, u32 from, u32 to) {
    // Node 37 is bit 5 of word 1. Without a set the answer is 0, and a node with a set reaches
    // itself.
    const u32* r = dag->nodes[from].reach;
    return r != nullptr && ((r[to >> 5] >> (to & 31)) & 1u) ? 1u : 0u;
}

i32 scmDagComputeNodeTransitiveIPS_krv(u32 routine, u32 block, DAG_tag* dag) {
    (void)routine; (void)block;
    freePtr(dag, dag->reachBits);
    // Rounded up to whole words: 33 nodes need 2 words per set, 132 words in total. The post order
    // must have been computed, and redundant edges are dropped along the way.
    dag->reachWords = (dag->nodeCount + 31) / 32;
    if (dag->nodeCount == 0)
        return SCM_OK;
    u64 words = static_cast<u64>(dag->nodeCount) * 2 * dag->reachWords;
    // The total is formed in 64 bits and limited here, so the 32-bit size in allocArray cannot
    // overflow.
    if (words * sizeof(u32) > 0x7FFFFFFFull || allocArray(ciOf(dag), &dag->reachBits, static_cast<u32>(words)) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    for (u32 k = 0; k < dag->postOrderCount; ++k)
        transitiveStep(dag, dag->nodes[k].postOrder);
    return SCM_OK;
}

void scmUpdateNodeTransitiveIPS_krv(DAG_tag* dag, u32 node) {
    if (dag->reachBits == nullptr)
        return;
    // Nodes that reach this one come after it in the post order, so earlier slots are unaffected.
    // A node without successors reaches only itself and is skipped.
    for (u32 k = postOrderSlot(dag, node); k < dag->postOrderCount; ++k) {
        u32 n = dag->nodes[k].postOrder;
        if (dag->nodes[n].succEdges != nullptr)
            transitiveStep(dag, n);
    }
}

i32 scmDagComputeMaxDelaysIPS_krv(u32 routine, u32 block, DAG_tag* dag) {
    (void)routine; (void)block;
    // Successors come first in the post order, so maxDelayOf reads finished values and one walk is
    // enough.
    for (u32 k = 0; k < dag->postOrderCount; ++k) {
        u32 n = dag->nodes[k].postOrder;
        dag->nodes[n].maxDelay = maxDelayOf(dag, n);
    }
    return SCM_OK;
}

void scmUpdateMaxDelayIPS_krv(DAG_tag* dag, u32 from, u32 to) {
    if (dag->nodes[to].maxDelay <= dag->nodes[from].maxDelay)
        return;
    // Earlier slots hold no node that leads to from, so their delays stand. Later nodes that do
    // not lead to it just get the same value again.
    for (u32 k = postOrderSlot(dag, from); k < dag->postOrderCount; ++k) {
        u32 n = dag->nodes[k].postOrder;
        dag->nodes[n].maxDelay = maxDelayOf(dag, n);
    }
}
