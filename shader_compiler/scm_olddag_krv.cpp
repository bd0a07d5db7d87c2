// The older dependence DAG: lifetime, growable sets, roots, the build of one
// block (nodes, DR passes, checks, edges, per-pass counters), recording
// conflicts and their latencies (see scm_olddag.h; the conflict rules are in
// scm_olddag_rules_krv.cpp, the analyses in scm_olddag_analyses_krv.cpp).

#include <cstring>
#include "scm_olddag.h"
#include "scm_olddag_util.h"
#include "scm_dfa.h"
#include "scm_flow.h"
#include "scm_opcodes.gen.h"

using namespace scmolddag;

namespace {

// Each step is both the first capacity of a set and the amount by which it grows.
constexpr u32 kNodeStep = 128, kRootStep = 64, kConflictStep = 128, kReadyStep = 32;
constexpr u32 kEdgesPerChunk = 1024;

SCM_COMPILERINFO_KRV* ciOf(DAG_tag* dag) { return dag->shaderInfo->compilerInfo; }

template <typename T>
void freePtr(SCM_COMPILERINFO_KRV* ci, T*& p) {
    if (p != nullptr)
        scmFreeCompilerMemory_krv(ci, p);
    p = nullptr;
}

// Zero-filled: the per-pass counters and the reach sets are counted and
// OR-ed from zero.
template <typename T>
i32 allocZeroed(SCM_COMPILERINFO_KRV* ci, T** out, u64 count) {
    const u64 bytes = count * sizeof(T);
    // A count of 0 is reported as out of memory too, and the byte size has to fit in 31 bits
    // before it is narrowed for the allocator.
    if (count == 0 || bytes > 0x7FFFFFFFull)
        return SCM_E_OUTOFMEMORY;
    void* p = nullptr;
    if (scmAllocateCompilerMemory_krv(ci, static_cast<u32>(bytes), &p) != SCM_OK || p == nullptr)
        return SCM_E_OUTOFMEMORY;
    std::memset(p, 0, static_cast<size_t>(bytes));
    *out = static_cast<T*>(p);
    return SCM_OK;
}

// Every array the record may own, the edge chunks included.
void releaseArrays(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, bool blockParts) {
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    freePtr(ci, dag->nodes);
    freePtr(ci, dag->roots);
    scmDestroyLookasideList_krv(sh, &dag->edgeList);
    freePtr(ci, dag->conflicts);
    freePtr(ci, dag->readyList);
    freePtr(ci, dag->prevReadyList);
    freePtr(ci, dag->newReadyList);
    if (blockParts) {
        freePtr(ci, dag->passOpenCount);
        freePtr(ci, dag->passCheckCount);
        freePtr(ci, dag->reachBits);
    }
    // Counts and capacities go to zero together with their arrays, so no index can pass a bound
    // check against freed memory.
    dag->nodeCount = dag->nodeCapacity = dag->rootCount = dag->rootCapacity = 0;
    dag->conflictCount = dag->conflictCapacity = dag->edgeCount = 0;
    dag->readyCount = dag->readyCapacity = dag->prevReadyCount = dag->prevReadyCapacity = 0;
    dag->newReadyCount = dag->newReadyCapacity = 0;
}

bool sameBlock(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    return realInst(a) && realInst(b) && a->routineIndex == b->routineIndex && a->blockIndex == b->blockIndex;
}

// The node whose instruction is m, along m's hash chain; SCM_DAG_NONE when
// m has none in this build.
u32 nodeOf(const DAG_tag* dag, const MIR_INST_KRV* m) {
    if (!realInst(m))
        return SCM_DAG_NONE;
    u32 guard = 0;
    // The bound is the capacity, not the count, because scmBuildDag_krv links a node into its
    // chain before counting it. The guard ends the walk if the links form a circle.
    for (u32 n = dag->nodeHashHeads[m->poolIndex & 31u]; n != SCM_DAG_NONE && n < dag->nodeCapacity &&
                                                         guard++ <= dag->nodeCount;
         n = dag->nodes[n].hashNext)
        if (dag->nodes[n].insts[0] == m)
            return n;
    return SCM_DAG_NONE;
}

// Walks the uses of a definition in chain order; pseudo uses are skipped.
template <typename F>
void eachUse(SCM_SHADER_INFO_KRV* sh, u32 def, F f) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (def == SCM_NONE || st->defs == nullptr || st->uses == nullptr || def >= st->defs->count)
        return;
    u32 guard = 0;
    for (u32 u = st->defs->defs[def].firstUse; u != SCM_NONE && u < st->uses->count && guard++ <= st->uses->count;
         u = st->uses->uses[u].nextOfDef) {
        MIR_INST_KRV* m = st->uses->uses[u].inst;
        if (realInst(m))
            f(m);
    }
}

// DR pass of I after its conflicts (a = the highest pass of its producers).
void setDrPass(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* I, u32 a) {
    if (isLong(I)) {
        I->drPass = a + 1;
        return;
    }
    I->drPass = a;
    if (!(sh->optionFlags & SCM_OPT_BIT(SCM_OPT_SFWD_CONST)))
        return;
    // The instructions that forward their result into I, stepping over one
    // NOP between two of them, share the highest pass among them.
    auto back = [&](MIR_INST_KRV* m) -> MIR_INST_KRV* {
        MIR_INST_KRV* p = m->prev;
        if (p != nullptr && opNum(p) == 0x1FF8u && sameBlock(p, I))
            p = p->prev;
        return p != nullptr && sameBlock(p, I) && (p->mirFlags & SCM_MIRF_GROUP_NEXT) ? p : nullptr;
    };
    u32 high = I->drPass, seen = 0;
    for (MIR_INST_KRV* m = back(I); m != nullptr && seen <= 0xFFFFu; m = back(m), ++seen)
        if (m->drPass > high)
            high = m->drPass;
    if (seen == 0)
        return;
    I->drPass = high;
    u32 k = 0;
    for (MIR_INST_KRV* m = back(I); m != nullptr && k < seen; m = back(m), ++k)
        m->drPass = high;
}

// Earlier instructions whose check bookkeeping waits for a check I resolve.
void resolveChecks(DAG_tag* dag, MIR_INST_KRV* I, u32 n) {
    for (u32 j = 0; j < n; ++j) {
        MIR_INST_KRV* J = dag->nodes[j].insts[0];
        if (J == nullptr || (J->checkState != 2 && J->checkState != 4))
            continue;
        // A long check counts for the pass before its own as well, because setDrPass has moved it
        // one pass beyond its producers.
        const bool resolved = J->drPass == I->drPass || (J->drPass + 1 == I->drPass && isLong(I));
        J->checkState = resolved ? J->checkState - 1 : 0;
    }
}

// Turns the conflicts recorded for node n into edges. Each edge joins two lists, the producer's
// successors and the node's predecessors, and goes to the front of both, so the newest edge comes
// first.
i32 addEdges(DAG_tag* dag, u32 n) {
    DAG_NODE_KRV_tag& node = dag->nodes[n];
    for (u32 k = 0; k < dag->conflictCount; ++k) {
        const DAG_CONFLICT_KRV_tag& c = dag->conflicts[k];
        auto* e = static_cast<DAG_EDGE_KRV_tag*>(scmAllocateFromLookasideList_krv(dag->shaderInfo, &dag->edgeList));
        if (e == nullptr)
            return SCM_E_OUTOFMEMORY;
        std::memset(e, 0, sizeof(*e));
        e->from = c.producer;
        e->to = n;
        e->delay = c.latency;
        e->type = c.type;
        e->regClass = c.regClass;
        e->mark = 0;
        e->fromPos = e->toPos = e->history = SCM_DAG_NONE;
        e->nextSucc = dag->nodes[c.producer].succEdges;
        dag->nodes[c.producer].succEdges = e;
        e->nextPred = node.predEdges;
        node.predEdges = e;
        ++dag->edgeCount;
    }
    // Counts edges, not distinct producers: a producer recorded with two latencies counts twice,
    // and both edges have to be accounted for before the node is free.
    node.predCount = dag->conflictCount;
    return SCM_OK;
}

u32 checkMode(SCM_SHADER_INFO_KRV* sh) {
    return reinterpret_cast<const SCHEDULER_OPTIONS_KRV*>(sh->compileState->schedulerOptions)->checkMode;
}

// Passes outside the counters are dropped, which also covers p - 1 wrapping round when p is 0.
void bump(u32* counts, u32 size, u32 p) {
    if (counts != nullptr && p < size)
        ++counts[p];
}

// Step after the nodes: held producers, constant and input loads, counting.
void secondPass(DAG_tag* dag, BASIC_BLOCK* bb, u32 highest) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    const u32 mode = checkMode(sh);
    const u32 size = highest + 1;
    u32 guard = 0;
    for (MIR_INST_KRV* I = bb->firstMir; I != nullptr && guard++ < dag->nodeCount; I = I->next) {
        if (pinClass(I) == 0) {
            const bool writesR = (I->opcode & SCM_EUA_DST) && I->dstKind == SCM_MK_R;
            // Looks at ordinary register writers whose result a long instruction uses. In state 0
            // or 3 the writer is held; in state 1 the long instruction stops being a check target.
            if (writesR && !isCheck(I) && !isLong(I)) {
                const u32 def = scmFindMirRegNoDef_krv(sh, I->dstReg, I, 0);
                eachUse(sh, def, [&](MIR_INST_KRV* U) {
                    if (!isLong(U))
                        return;
                    if (I->checkState == 0 || I->checkState == 3)
                        I->mirFlags |= SCM_MIRF_HELD;
                    else if (I->checkState == 1)
                        U->mirFlags &= ~SCM_MIRF_CHECK_TARGET;
                });
            }
            // This may change the pass of I, so it must come before the pass is read for counting.
            scmOldDagLoadFollowsUses_krv(dag, I);
            const u32 p = I->drPass;
            const bool lng = isLong(I);
            if (!isCheck(I)) {
                const bool held = mode == 3 && (I->mirFlags & SCM_MIRF_HELD) && p != 0;
                // Long instructions count toward the pass they close: one in pass 3 adds to
                // counter 2. In mode 3 a held instruction outside pass 0 is not counted here;
                // scmDagComputeMaxDelays_krv adds it if the mark is removed later.
                if (!held)
                    bump(dag->passOpenCount, size, lng ? p - 1 : p);
            } else {
                bump(dag->passCheckCount, size, lng ? p - 1 : p);
            }
        }
        if (I == bb->lastMir)
            break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifetime and sets.
// ---------------------------------------------------------------------------
void scmOldDagLoadFollowsUses_krv(DAG_tag* dag, MIR_INST_KRV* I) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    const u32 op = opNum(I);
    if (op < 0x1000 || op > 0x1107 || I->dstKind != SCM_MK_R)
        return;
    // Only this block's uses carry a pass of this build.
    const u32 def = scmFindMirRegNoDef_krv(sh, I->dstReg, I, 0);
    eachUse(sh, def, [&](MIR_INST_KRV* U) {
        if (!sameBlock(U, I) || nodeOf(dag, U) == SCM_DAG_NONE)
            return;
        const u32 u = U->drPass;
        // With own pass 0 and uses in passes 2 and then 1, the load is raised to 2 with 0 saved,
        // then lowered to 1. A further use in pass 3 would change nothing.
        if (I->mirFlags & SCM_MIRF_DRPASS_RAISED) {
            if (u < I->drPass)
                I->drPass = u > I->savedDrPass ? u : I->savedDrPass;
        } else if (u > I->drPass) {
            I->savedDrPass = I->drPass;
            I->mirFlags |= SCM_MIRF_DRPASS_RAISED;
            I->drPass = u;
        }
    });
}

// Prepares the compile state's one DAG record, either new or reused, with empty arrays at their
// first capacity. On failure everything is released and the state no longer points to a record.
i32 scmAllocateDag_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr)
        return SCM_E_OUTOFMEMORY;
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    DAG_tag* dag = static_cast<DAG_tag*>(st->dag);
    if (dag == nullptr) {
        if (allocZeroed(ci, &dag, 1) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        st->dag = dag;
    } else {
        // A record left by an earlier user: nothing of it is kept.
        releaseArrays(sh, dag, true);
        std::memset(dag, 0, sizeof(*dag));
    }
    dag->shaderInfo = sh;
    // Zero is a valid node index, so the cleared record needs its empty hash chains marked
    // explicitly.
    for (u32& h : dag->nodeHashHeads)
        h = SCM_DAG_NONE;
    dag->pendingCheckTarget = dag->nopRun = SCM_DAG_NONE;
    // After the first failure `ok` stays false and no further array is requested; a capacity is
    // set only once its array exists.
    bool ok = allocZeroed(ci, &dag->nodes, kNodeStep) == SCM_OK;
    if (ok) dag->nodeCapacity = kNodeStep;
    ok = ok && allocZeroed(ci, &dag->roots, kRootStep) == SCM_OK;
    if (ok) dag->rootCapacity = kRootStep;
    if (ok)
        scmInitLookasideList_krv(sh, &dag->edgeList, sizeof(DAG_EDGE_KRV_tag), kEdgesPerChunk);   // memory on first use
    ok = ok && allocZeroed(ci, &dag->conflicts, kConflictStep) == SCM_OK;
    if (ok) dag->conflictCapacity = kConflictStep;
    ok = ok && allocZeroed(ci, &dag->readyList, kReadyStep) == SCM_OK;
    if (ok) dag->readyCapacity = kReadyStep;
    ok = ok && allocZeroed(ci, &dag->prevReadyList, kReadyStep) == SCM_OK;
    if (ok) dag->prevReadyCapacity = kReadyStep;
    ok = ok && allocZeroed(ci, &dag->newReadyList, kReadyStep) == SCM_OK;
    if (ok) dag->newReadyCapacity = kReadyStep;
    if (ok)
        return SCM_OK;
    releaseArrays(sh, dag, true);
    // The state's pointer is dropped before the record is freed, so nothing can reach the freed
    // record through it.
    st->dag = nullptr;
    scmFreeCompilerMemory_krv(ci, dag);
    return SCM_E_OUTOFMEMORY;
}

// Releases all arrays, but frees the record itself only if the compile state owns it; the caller's
// pointer is then dead. A null record or one without shader info is accepted and left alone.
i32 scmDeallocateDag_krv(DAG_tag* dag) {
    if (dag == nullptr || dag->shaderInfo == nullptr)
        return SCM_OK;
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    // The per-block parts are the user's; they are freed here too when the
    // user left them, so the record never leaks them.
    releaseArrays(sh, dag, true);
    if (sh->compileState != nullptr && sh->compileState->dag == dag) {
        sh->compileState->dag = nullptr;
        scmFreeCompilerMemory_krv(sh->compilerInfo, dag);
    }
    return SCM_OK;
}

void scmFreeOldDagBlockParts_krv(DAG_tag* dag) {
    if (dag == nullptr || dag->shaderInfo == nullptr)
        return;
    SCM_COMPILERINFO_KRV* ci = ciOf(dag);
    freePtr(ci, dag->passOpenCount);
    freePtr(ci, dag->passCheckCount);
    freePtr(ci, dag->reachBits);
    dag->reachWords = 0;
    // These pointers lead into reachBits, so they have to be cleared together with it.
    for (u32 n = 0; n < dag->nodeCount; ++n)
        dag->nodes[n].reach = dag->nodes[n].multiReach = nullptr;
}

// Counts an entry that the caller has already written at index `count`, then grows the array if it
// is now full. So after success there is always room for one more entry, and callers write first
// and call afterwards.
i32 scmAddOneToDagSet_krv(DAG_tag* dag, u32 set) {
    void** arr = nullptr;
    u32 *count = nullptr, *cap = nullptr, step = 0, size = sizeof(u32);
    switch (set) {
    case SCM_OLDDAG_SET_NODES:
        arr = reinterpret_cast<void**>(&dag->nodes); count = &dag->nodeCount; cap = &dag->nodeCapacity;
        step = kNodeStep; size = sizeof(DAG_NODE_KRV_tag);
        break;
    case SCM_OLDDAG_SET_ROOTS:
        arr = reinterpret_cast<void**>(&dag->roots); count = &dag->rootCount; cap = &dag->rootCapacity; step = kRootStep;
        break;
    case SCM_OLDDAG_SET_CONFLICTS:
        arr = reinterpret_cast<void**>(&dag->conflicts); count = &dag->conflictCount; cap = &dag->conflictCapacity;
        step = kConflictStep; size = sizeof(DAG_CONFLICT_KRV_tag);
        break;
    case SCM_OLDDAG_SET_READY:
        arr = reinterpret_cast<void**>(&dag->readyList); count = &dag->readyCount; cap = &dag->readyCapacity;
        step = kReadyStep;
        break;
    case SCM_OLDDAG_SET_PREV_READY:
        arr = reinterpret_cast<void**>(&dag->prevReadyList); count = &dag->prevReadyCount;
        cap = &dag->prevReadyCapacity; step = kReadyStep;
        break;
    case SCM_OLDDAG_SET_NEW_READY:
        arr = reinterpret_cast<void**>(&dag->newReadyList); count = &dag->newReadyCount; cap = &dag->newReadyCapacity;
        step = kReadyStep;
        break;
    default:
        return scmDagInternalError_krv(dag, "unknown set of the older DAG");
    }
    if (*count >= *cap)
        return scmDagInternalError_krv(dag, "a set of the older DAG has no room");
    ++*count;
    // Node 127 brings the count to 128, which equals the first capacity, so the array grows at
    // once to make room for entry 128. Growth may move the array, so references into it must not
    // be kept across this call.
    if (*count < *cap)
        return SCM_OK;
    void* a = *arr;
    u32 c = *cap;
    if (scmReallocateCompilerMemory_krv(ciOf(dag), &a, &c, step, size) != SCM_OK) {
        --*count;   // the entry is not counted: the array keeps room for it
        return SCM_E_OUTOFMEMORY;
    }
    *arr = a;
    *cap = c;
    return SCM_OK;
}

u32 scmRemoveRootFromDag_krv(DAG_tag* dag, u32 node) {
    for (u32 k = 0; k < dag->rootCount; ++k)
        if (dag->roots[k] == node) {
            // Closes the gap and keeps the order of the remaining roots; for the last root the
            // length is 0 and nothing moves.
            std::memmove(dag->roots + k, dag->roots + k + 1, (dag->rootCount - k - 1) * sizeof(u32));
            --dag->rootCount;
            return 1;
        }
    return 0;
}

u32 scmSwapToFirstRootInDag_krv(DAG_tag* dag, u32 node) {
    if (dag->rootCount < 2 || dag->roots[0] == node)
        return 0;
    const u32 last = dag->rootCount - 1;
    const u32 first = dag->roots[0];
    dag->roots[0] = dag->roots[last];
    dag->roots[last] = first;
    return 1;
}

// ---------------------------------------------------------------------------
// The build.
// ---------------------------------------------------------------------------
i32 scmBuildDag_krv(u32 routine, u32 block, DAG_tag* dag) {
    if (dag == nullptr || dag->shaderInfo == nullptr || dag->nodes == nullptr)
        return SCM_E_OUTOFMEMORY;
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    if (bb == nullptr)
        return scmDagInternalError_krv(dag, "the older DAG was asked for a block that does not exist");
    dag->nodeCount = dag->rootCount = dag->edgeCount = dag->conflictCount = dag->postOrderCount = 0;
    for (u32& h : dag->nodeHashHeads)
        h = SCM_DAG_NONE;
    scmFreeAllToLookasideList_krv(&dag->edgeList);   // the previous block's edges are dead
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    // The pass counters are sized by the highest pass and the reach sets by the node count, so
    // those of the previous block cannot be used again.
    freePtr(ci, dag->passOpenCount);
    freePtr(ci, dag->passCheckCount);
    freePtr(ci, dag->reachBits);
    dag->reachWords = 0;

    u32 highest = 0;
    MIR_INST_KRV* first = bb->firstMir;
    // A block is also empty when its first pointer has moved just past its last instruction.
    const bool empty = first == nullptr || (bb->lastMir != nullptr && first == bb->lastMir->next);
    if (!empty) {
        for (MIR_INST_KRV* I = first; I != nullptr; I = I->next) {
            const u32 n = dag->nodeCount;
            DAG_NODE_KRV_tag& node = dag->nodes[n];
            // The slot may still hold a node of the block built before, so it is cleared before
            // use.
            std::memset(&node, 0, sizeof(node));
            node.insts[0] = I;
            node.instCount = 1;
            node.hashNext = node.lastLoadUse = SCM_DAG_NONE;
            node.combineIndex = SCM_DAG_NONE;
            I->dagNode = n;
            I->combineIndex = I->comboIndex = SCM_DAG_NONE;
            // A block built again gives the same marks as the first time.
            I->checkState = 0;
            I->mirFlags &= ~(SCM_MIRF_HELD | SCM_MIRF_DRPASS_RAISED);
            I->mirFlags |= SCM_MIRF_CHECK_TARGET;
            // The node goes to the end of its hash chain, before conflicts are searched, so that
            // lookups during this step already see all nodes up to n.
            u32* link = &dag->nodeHashHeads[I->poolIndex & 31u];
            u32 guard = 0;
            while (*link != SCM_DAG_NONE && guard++ <= n)
                link = &dag->nodes[*link].hashNext;
            *link = n;

            dag->conflictCount = 0;
            u32 a = 0;
            i32 r = scmBuildConflictForInstruction_krv(dag, I, n, &a);
            if (r != SCM_OK)
                return r;
            // The pass must be fixed before resolveChecks compares it with those of earlier
            // instructions.
            setDrPass(sh, I, a);
            if (isCheck(I) && a != 0 && n != 0)
                resolveChecks(dag, I, n);
            if (I->drPass > highest)
                highest = I->drPass;
            // Without conflicts nothing precedes the node in the DAG, so it becomes a root;
            // otherwise its conflicts become edges.
            if (dag->conflictCount == 0) {
                dag->roots[dag->rootCount] = n;
                r = scmAddOneToDagSet_krv(dag, SCM_OLDDAG_SET_ROOTS);
            } else {
                r = addEdges(dag, n);
            }
            // The node is counted last, because this call may move the node array and `node` would
            // then dangle.
            if (r == SCM_OK)
                r = scmAddOneToDagSet_krv(dag, SCM_OLDDAG_SET_NODES);
            if (r != SCM_OK)
                return r;
            if (I == bb->lastMir)
                break;
        }
    }
    bb->maxDrPass = highest;
    dag->maxDrPass = highest;   // the size of the per-pass counters less one
    // Passes start at 0, so a highest pass of 2 needs three counters. An empty block still gets
    // one of each.
    if (allocZeroed(ci, &dag->passOpenCount, static_cast<u64>(highest) + 1) != SCM_OK ||
        allocZeroed(ci, &dag->passCheckCount, static_cast<u64>(highest) + 1) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    if (!empty)
        secondPass(dag, bb, highest);
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Recording conflicts.
// ---------------------------------------------------------------------------
i32 scmMarkConflict_krv(DAG_tag* dag, MIR_INST_KRV* J, u32 m, u32 n, u32 type, u32 regClass, u32* maxPass) {
    u32 producer = m;
    if (J != nullptr) {
        producer = nodeOf(dag, J);
        if (producer == SCM_DAG_NONE)
            return SCM_OK;
    }
    if (producer >= n || n >= dag->nodeCapacity)
        return SCM_OK;   // only earlier nodes produce
    MIR_INST_KRV* P = dag->nodes[producer].insts[0];
    MIR_INST_KRV* Q = dag->nodes[n].insts[0];
    if (P == nullptr || Q == nullptr)
        return SCM_OK;
    // The pass is taken over even if scmAddConflict_krv then drops the conflict as already
    // covered.
    if (P->drPass > *maxPass)
        *maxPass = P->drPass;
    // A SETA is moved up to the highest pass collected so far when Q uses its address group, so it
    // does not stay in an earlier pass than Q's other producers.
    if (P->opcode == EU_OP_SETA && (Q->mirFlags & SCM_MIRF_INDEXED_ADDR) && P->addrGroup == Q->addrGroup &&
        P->drPass < *maxPass)
        P->drPass = *maxPass;
    // The producer starts waiting for a check, with state 2 in mode 3 and 4 otherwise;
    // resolveChecks later turns this into 1, 3 or 0.
    if (P->drPass != 0 && isCheck(Q) && P->checkState == 0)
        P->checkState = checkMode(dag->shaderInfo) == 3 ? 2 : 4;
    i32 r = scmAddConflict_krv(dag, producer, n, type, regClass);
    if (r != SCM_OK)
        return r;
    // Consumers arrive in rising order, so the field ends up with the last long instruction that
    // reads the result.
    if (isLong(Q) && type == SCM_CONFLICT_RAW)
        dag->nodes[producer].lastLoadUse = n;
    return SCM_OK;
}

i32 scmAddConflict_krv(DAG_tag* dag, u32 producerNode, u32 consumerNode, u32 type, u32 regClass) {
    MIR_INST_KRV* P = dag->nodes[producerNode].insts[0];
    MIR_INST_KRV* Q = dag->nodes[consumerNode].insts[0];
    const u32 latency = scmGetConflictLatency_krv(dag, P, Q, type);
    // A conflict is dropped if the same producer is already recorded with at least this latency: 0
    // after 7 adds nothing. 7 after 0 is appended and the old entry stays, so one producer can
    // yield two edges.
    for (u32 k = 0; k < dag->conflictCount; ++k)
        if (dag->conflicts[k].producer == producerNode && dag->conflicts[k].latency >= latency)
            return SCM_OK;
    // The slot is free because the set always keeps one spare entry; it is filled first and
    // counted by the call at the end.
    DAG_CONFLICT_KRV_tag& c = dag->conflicts[dag->conflictCount];
    c.producer = producerNode;
    c.type = type;
    c.latency = latency;
    c.regClass = regClass;
    c.consumer = consumerNode;
    c.producerPos = c.consumerPos = SCM_DAG_NONE;
    return scmAddOneToDagSet_krv(dag, SCM_OLDDAG_SET_CONFLICTS);
}

// Gives the cycles Q must wait after P: 0 for anything but a read of a written value, normally 7,
// and 11 when an address register set by SETA is read. The special cases in between come down to
// 0, so they must be tested before the defaults.
u32 scmGetConflictLatency_krv(DAG_tag* dag, MIR_INST_KRV* P, MIR_INST_KRV* Q, u32 type) {
    (void)dag;
    if (type != SCM_CONFLICT_RAW || P == nullptr || Q == nullptr)
        return 0;
    const u32 p = opNum(P);
    // Applies when P hands its result straight to the next member of its group through IFWD; the
    // opcodes excluded below fall through to the later tests.
    if ((P->mirFlags & SCM_MIRF_GROUP_NEXT) && P->groupLeader == Q && P->dstKind == SCM_MK_IFWD) {
        if (p < 0x1800 && p != 0x0CA5 && p != 0x0FF0 && p != 0x1180 && p != 0x1190)
            return 0;
        // The masked test wants bits 0x1000, 0x800 and 0x10 set and bit 0x2 clear: 0x1814 passes,
        // 0x1812 does not.
        if (p == 0x1F00 || p == 0x1F20 || p == 0x18A0 || p == 0x0E01 || (p & 0x1812u) == 0x1810u)
            return 0;
    }
    // Adjacent pairs that pass a product to FMAC or a carry to its consumer have no wait; with any
    // instruction between them this exception does not apply.
    if (P->next == Q && ((isMultiply(P->opcode) && Q->opcode == EU_OP_FMAC) ||
                         (isCarryProducer(P->opcode) && isCarryConsumer(Q->opcode))))
        return 0;
    if (isLong(P) || P->opcode == EU_OP_ITMS)
        return 0;
    if (opNum(Q) == 0x1F08 || scmDagIsEmitSet_krv(opNum(Q)))
        return 0;
    if (P->next == Q && P->opcode == EU_OP_ITML && Q->opcode == EU_OP_ITML)
        return 0;
    if (P->opcode != EU_OP_SETA)
        return 7;
    // Only instructions that really use the address register pay the longer wait after SETA; other
    // dependents get the usual 7.
    return usesAddressRegister(Q) ? 11 : 7;
}
