// The older list scheduler: the routine driver and the cycle loop of one
// block (see scm_oldsched.h). The selection of a cycle's node is in
// scm_oldsched_select_krv.cpp.

#include "scm_oldsched.h"
#include "scm_oldcombine.h"
#include "scm_opcodes.gen.h"
#include "vog_format.h"

namespace {

u32 pinClassOf(const MIR_INST_KRV* m) {
    return static_cast<u32>((m->mirFlags & SCM_MIRF_PIN_MASK) >> SCM_MIRF_PIN_SHIFT);
}

SCHEDULER_OPTIONS_KRV* optionsOf(SCM_SHADER_INFO_KRV* sh) {
    return reinterpret_cast<SCHEDULER_OPTIONS_KRV*>(sh->compileState->schedulerOptions);
}

// Subtracts one from a per-pass counter, within the block's passes.
void countDown(u32* counts, u32 pass, const BASIC_BLOCK* bb) {
    // The test against 0 keeps an unsigned counter from wrapping, which would leave its pass open
    // for good.
    if (counts != nullptr && pass <= bb->maxDrPass && counts[pass] != 0)
        --counts[pass];
}

// The node of an instruction when it is an unscheduled node of this DAG.
bool liveNodeOf(const DAG_tag* dag, const MIR_INST_KRV* m, u32* node) {
    // An issued instruction has left insts[0], and an index kept from another block finds a
    // different instruction there, so comparing the pointer rules out both.
    if (m == nullptr || m->dagNode >= dag->nodeCount || dag->nodes[m->dagNode].insts[0] != m)
        return false;
    if (node != nullptr)
        *node = m->dagNode;
    return true;
}

// The maximum delays raised for the instruction whose held producers are
// being released: it gains 30000 and every node after it in the post order
// takes its successors' largest delay again.
void raiseDelays(DAG_tag* dag) {
    bool after = false;
    for (u32 i = 0; i < dag->postOrderCount && i < dag->nodeCount; ++i) {
        // postOrder in slot i names the i-th node of the post order; it is not a property of node
        // i. Successors come before their predecessors, so one pass carries the raised delay
        // upwards.
        const u32 x = dag->nodes[i].postOrder;
        if (x >= dag->nodeCount)
            continue;
        DAG_NODE_KRV_tag& n = dag->nodes[x];
        if (x == dag->pendingCheckTarget) {
            n.maxDelay += 30000u;
            after = true;
            continue;
        }
        if (!after || n.insts[0] == nullptr)
            continue;
        u32 delay = 0;
        bool successors = false;
        for (DAG_EDGE_KRV_tag* e = n.succEdges; e != nullptr; e = e->nextSucc) {
            if (e->to >= dag->nodeCount)
                continue;
            successors = true;
            if (dag->nodes[e->to].maxDelay > delay)
                delay = dag->nodes[e->to].maxDelay;
        }
        // Each step adds 7 to the largest successor delay. With 30010 as that delay, a sample
        // instruction gets 30010 + 7 + 300 = 30317. A node without successors starts from 0.
        delay = successors ? delay + 7u : 0u;
        const u32 word = n.insts[0]->opcode;
        if (word & SCM_EUA_SAMPLE)
            delay += 300u;
        if (scmEuOp16(word) >= 0x1805 && scmEuOp16(word) <= 0x1807)
            delay += 600u;
        n.maxDelay = delay;
    }
}

// Puts the block back into program order (the order of the nodes): every
// scheduled instruction returns to its node first.
void restoreProgramOrder(BASIC_BLOCK* bb, DAG_tag* dag) {
    // The walk ends at lastMir because linkBlock has not yet joined the list to what follows the
    // block. It has to finish before the list is emptied below, or the issued instructions would
    // be lost.
    for (MIR_INST_KRV* m = bb->firstMir; m != nullptr; m = m == bb->lastMir ? nullptr : m->next)
        if (m->dagNode < dag->nodeCount && dag->nodes[m->dagNode].insts[0] == nullptr)
            dag->nodes[m->dagNode].insts[0] = m;
    bb->firstMir = bb->lastMir = nullptr;
    for (u32 n = 0; n < dag->nodeCount; ++n)
        if (dag->nodes[n].insts[0] != nullptr)
            scmAddScheduledInstToBlock_krv(bb, dag, n);
}

// Links the block's rebuilt list between the instructions that stood around
// it, and keeps the routine's ends.
void linkBlock(ROUTINE_KRV* rt, BASIC_BLOCK* bb, MIR_INST_KRV* before, MIR_INST_KRV* after, MIR_INST_KRV* oldFirst,
               MIR_INST_KRV* oldLast) {
    // With nothing rebuilt the old ends come back, and the neighbours' links stay untouched.
    if (bb->firstMir == nullptr) {
        bb->firstMir = oldFirst;
        bb->lastMir = oldLast;
        return;
    }
    bb->firstMir->prev = before;
    if (before != nullptr)
        before->next = bb->firstMir;
    bb->lastMir->next = after;
    if (after != nullptr)
        after->prev = bb->lastMir;
    if (rt != nullptr && rt->firstMir == oldFirst)
        rt->firstMir = bb->firstMir;
    if (rt != nullptr && rt->lastMir == oldLast)
        rt->lastMir = bb->lastMir;
}

// A block the scheduler cannot finish: logged once per compile, the compile
// is refused through its sticky status.
i32 cannotFinish(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    if (!(sh->compileStatus & SCM_STATUS_REFUSED))
        OS_PRINT(1, "scm: older scheduler: block %u of routine %u does not finish; it keeps its order\n", block,
                 routine);
    sh->compileStatus |= SCM_STATUS_REFUSED;
    return SCM_E_NOTSUPPORTED;
}

// The per-pass counters of an issued instruction.
void countIssued(DAG_tag* dag, const BASIC_BLOCK* bb, const MIR_INST_KRV* m, const SCHEDULER_OPTIONS_KRV* options) {
    if (pinClassOf(m) != 0)
        return;
    const bool check = scmDagIsCheck_krv(m);
    // Long instructions count one pass earlier than their drPass: a long check with drPass 3
    // lowers passCheckCount[2]. With drPass 0 there is no such pass and nothing is counted.
    if (scmDagIsLong_krv(m)) {
        if (m->drPass != 0)
            countDown(check ? dag->passCheckCount : dag->passOpenCount, m->drPass - 1, bb);
        return;
    }
    if (check) {
        countDown(dag->passCheckCount, m->drPass, bb);
        return;
    }
    // A producer still held is not taken off: its pass gains a count only when the selection
    // releases it and clears the flag.
    if (options->checkMode == 3 && (m->mirFlags & SCM_MIRF_HELD) && m->drPass != 0)
        return;
    countDown(dag->passOpenCount, m->drPass, bb);
}

i32 copyReadyList(DAG_tag* dag, u32 without) {
    dag->prevReadyCount = 0;
    for (u32 k = 0; k < dag->readyCount; ++k) {
        if (k == without)
            continue;
        // The entry is written at the current count first, and the call then moves the count on,
        // so there must be a free slot at the count beforehand.
        dag->prevReadyList[dag->prevReadyCount] = dag->readyList[k];
        if (scmAddOneToDagSet_krv(dag, SCM_OLDDAG_SET_PREV_READY) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    }
    return SCM_OK;
}

// Issues node n at the end of cycle t - 1 (t has already moved on).
i32 issue(DAG_tag* dag, BASIC_BLOCK* bb, u32 n, u32 pos, u32 lastRoot, u32* t, SCHEDULER_OPTIONS_KRV* options) {
    DAG_NODE_KRV_tag& node = dag->nodes[n];
    MIR_INST_KRV* m = node.insts[0];
    // pos is checked before use. When n is not in the ready list it becomes SCM_DAG_NONE, and
    // copyReadyList then leaves out nothing.
    if (pos >= dag->readyCount || dag->readyList[pos] != n) {
        pos = SCM_DAG_NONE;
        for (u32 k = 0; k < dag->readyCount; ++k)
            if (dag->readyList[k] == n) {
                pos = k;
                break;
            }
    }
    dag->nopRun = SCM_DAG_NONE;
    // When the last root scanned in this cycle is a nop, it drops to count 0, even if another node
    // issues.
    if (lastRoot < dag->nodeCount) {
        MIR_INST_KRV* nop = dag->nodes[lastRoot].insts[0];
        if (nop != nullptr && nop->opcode == EU_OP_NOP) {
            nop->src[0].regNum = 0;
            nop->mirFlags &= ~SCM_MIRF_SPILL_STORE;
        }
    }
    m->schedSnapshot[4] = *t - 1;   // the issue cycle
    // The low two bits add up to 3 cycles. Issued in cycle 5, t is 6 here; a repeat count of 2
    // makes it 8, and successors are timed from there. The snapshot above must be taken first.
    if (!scmDagIsLong_krv(m) && m->opcode != EU_OP_ITMS)
        *t += m->auxValue & 3u;   // the repeat count
    countIssued(dag, bb, m, options);
    if (options->checkMode == 3) {
        // Only one check target is pending at a time. Issuing a held producer sets it and raises
        // the delays on the way to it; issuing the target itself clears it.
        if ((m->mirFlags & SCM_MIRF_HELD) && dag->pendingCheckTarget == SCM_DAG_NONE &&
            node.lastLoadUse < dag->nodeCount) {
            const MIR_INST_KRV* use = dag->nodes[node.lastLoadUse].insts[0];
            if (use != nullptr && (use->mirFlags & SCM_MIRF_CHECK_TARGET)) {
                dag->pendingCheckTarget = node.lastLoadUse;
                raiseDelays(dag);
            }
        }
        if (n == dag->pendingCheckTarget)
            dag->pendingCheckTarget = SCM_DAG_NONE;
    }
    // Pairing mode only toward a member that is a node of this block.
    if ((m->mirFlags & SCM_MIRF_GROUP_NEXT) && liveNodeOf(dag, m->groupLeader, nullptr) && m->groupLeader != m) {
        dag->groupOpen = 1;
        dag->groupNext = m->groupLeader;
    }
    // From here on insts[0] no longer gives the instruction, so everything that reads it through
    // the node has to come before. The node's edges and readyCycle stay usable.
    scmAddScheduledInstToBlock_krv(bb, dag, n);
    scmRemoveRootFromDag_krv(dag, n);
    for (DAG_EDGE_KRV_tag* e = node.succEdges; e != nullptr; e = e->nextSucc) {
        if (e->to >= dag->nodeCount)
            continue;
        DAG_NODE_KRV_tag& s = dag->nodes[e->to];
        // A successor becomes a root when its last predecessor issues; the test against 0 keeps
        // the counter from wrapping.
        if (s.predCount > 0 && --s.predCount == 0) {
            dag->roots[dag->rootCount] = e->to;
            if (scmAddOneToDagSet_krv(dag, SCM_OLDDAG_SET_ROOTS) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
        }
        const MIR_INST_KRV* si = s.insts[0];
        if (dag->groupOpen && si != nullptr && dag->groupNext != nullptr &&
            (si == dag->groupNext ||
             (si->combineIndex != SCM_DAG_NONE && si->combineIndex == dag->groupNext->combineIndex))) {
            // The next member of an open pair, or one of its combination, must be able to follow
            // at once. With t at 6, an edge delay of 3 would hold it until cycle 9; with 0 it is
            // ready at 6.
            e->delay = 0;
            if (s.predCount == 0)
                scmSwapToFirstRootInDag_krv(dag, e->to);
        }
        u32 ready = e->delay + *t;
        if (node.readyCycle > ready)
            ready = node.readyCycle;
        // readyCycle only grows, so the slowest of several predecessors decides.
        if (s.readyCycle < ready)
            s.readyCycle = ready;
    }
    return copyReadyList(dag, pos);
}

}  // namespace

// ---------------------------------------------------------------------------
// One block.
// ---------------------------------------------------------------------------
i32 scmScheduleBasicBlock_krv(u32 routine, u32 block, DAG_tag* dag) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    if (bb == nullptr || bb->firstMir == nullptr)
        return SCM_OK;
    MIR_INST_KRV* const oldFirst = bb->firstMir;
    MIR_INST_KRV* const oldLast = bb->lastMir;
    MIR_INST_KRV* const before = oldFirst->prev;
    MIR_INST_KRV* const after = oldLast != nullptr ? oldLast->next : nullptr;
    // A block without nodes or with a single instruction has no order to choose, and its list is
    // left alone.
    if (dag->nodeCount == 0 || oldFirst == oldLast)
        return SCM_OK;
    SCHEDULER_OPTIONS_KRV* options = optionsOf(sh);

    for (u32 n = 0; n < dag->nodeCount; ++n)
        dag->nodes[n].readyCycle = 0;
    i32 r = scmDagComputeNodeTransitive_krv(routine, block, dag);
    if (r != SCM_OK)
        return r;
    COMBINE_SET_KRV set{};
    r = static_cast<i32>(scmInitCombine_krv(sh, routine, block, dag, &set));
    if (r != SCM_OK) {
        // The set is destroyed on failure too, since the initialisation may have stopped halfway.
        scmDestroyCombineSet_krv(sh, &set);
        return r;
    }
    scmDagComputeMaxDelays_krv(dag);
    // A pair left open by the block before continues only toward a node of this one.
    if (dag->groupOpen && !liveNodeOf(dag, dag->groupNext, nullptr))
        dag->groupOpen = 0;
    // From here the instructions not yet issued are reached through their nodes, and issue()
    // builds the new list. The saved ends and neighbours are what linkBlock needs later.
    bb->firstMir = bb->lastMir = nullptr;
    dag->nopRun = SCM_DAG_NONE;
    u32 t = 0;
    // Cycles in which nothing issues are normal, so the loop could run on if the selection kept
    // refusing. The bound grows with the node count and is computed in 64 bits so that it cannot
    // wrap.
    const u64 bound = SCM_OLDSCHED_CYCLES_BASE + static_cast<u64>(SCM_OLDSCHED_CYCLES_PER_NODE) * dag->nodeCount;
    u64 cycles = 0;
    while (r == SCM_OK && dag->rootCount != 0) {
        if (++cycles > bound) {
            r = cannotFinish(sh, routine, block);
            break;
        }
        // The ready list, the oldest root and the last root.
        dag->readyCount = 0;
        u32 lowest = SCM_DAG_NONE, lastRoot = SCM_DAG_NONE;
        bool lowestReady = false;
        for (u32 k = 0; k < dag->rootCount && r == SCM_OK; ++k) {
            const u32 x = dag->roots[k];
            if (x >= dag->nodeCount)
                continue;
            lastRoot = x;
            const bool ready = dag->nodes[x].readyCycle <= t;
            // Nodes are numbered in program order, so the lowest index is the oldest root.
            if (x < lowest) {
                lowest = x;
                lowestReady = ready;
            }
            if (ready) {
                dag->readyList[dag->readyCount] = x;
                r = scmAddOneToDagSet_krv(dag, SCM_OLDDAG_SET_READY);
            }
        }
        if (r != SCM_OK)
            break;
        u32 n = SCM_DAG_NONE, pos = SCM_DAG_NONE;
        bool issued = false;
        // The selection is asked only when the oldest root is ready. With root 3 ready at cycle 9
        // and root 7 at cycle 5, nothing issues in cycle 6, although 7 could.
        if (lowestReady) {
            issued = scmSelectInstToSchedule_krv(dag, bb, &n, &pos, options, t, &set) != 0;
            if (issued && (n >= dag->nodeCount || dag->nodes[n].insts[0] == nullptr || dag->nodes[n].predCount != 0)) {
                r = cannotFinish(sh, routine, block);   // a selection that is not a ready root
                break;
            }
        }
        // The clock moves before issue(), which relies on it: it records t - 1 as the issue cycle
        // and times the successors from t.
        ++t;
        if (issued) {
            r = issue(dag, bb, n, pos, lastRoot, &t, options);
            continue;
        }
        // The first idle cycle gives 0, the second 1; issue() sets it back to SCM_DAG_NONE.
        dag->nopRun = dag->nopRun == SCM_DAG_NONE ? 0 : dag->nopRun + 1;
        r = copyReadyList(dag, SCM_DAG_NONE);
    }
    if (r != SCM_OK)
        restoreProgramOrder(bb, dag);
    scmDestroyCombineSet_krv(sh, &set);
    // Needed after failure as well, because the restored list also has to be joined to its
    // neighbours.
    linkBlock(rt, bb, before, after, oldFirst, oldLast);
    return r;
}

// ---------------------------------------------------------------------------
// One routine.
// ---------------------------------------------------------------------------
i32 scmScheduleInsts_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    SCM_COMPILE_STATE_KRV* st = sh != nullptr ? sh->compileState : nullptr;
    ROUTINE_KRV* rt = st != nullptr ? scmGetRoutine_krv(sh, routine) : nullptr;
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    if (scmAllocateDag_krv(sh) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    DAG_tag* dag = static_cast<DAG_tag*>(st->dag);
    dag->shaderInfo = sh;
    // The open pair and the pending check target are reset once per routine, not per block, so
    // they can carry over from one block to the next.
    dag->groupOpen = 0;
    dag->groupNext = nullptr;
    dag->pendingCheckTarget = SCM_DAG_NONE;
    optionsOf(sh)->checkMode = (st->stateFlags & SCM_STF_CRF_OVER_63) ? 3u : 0u;
    i32 r = SCM_OK;
    // Blocks are taken from index 2 up to the first unused entry. A negative result ends the loop.
    for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used && r >= 0; ++b) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        if (!bb->unreachable) {
            r = scmBuildDag_krv(routine, b, dag);
            if (r >= 0 && bb->firstMir != nullptr)
                r = scmScheduleBasicBlock_krv(routine, b, dag);
        }
        // Runs for every block visited, also after a failed build, so the next block starts
        // without the parts of this one.
        scmFreeOldDagBlockParts_krv(dag);
    }
    // Comes before the error return so that the DAG is given back on both paths.
    scmDeallocateDag_krv(dag);
    if (r < 0)
        return r;
    // Every branch points at the new first instruction of its target block.
    for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        MIR_INST_KRV* br = bb->lastMir;
        if (bb->unreachable || br == nullptr || br->branchTargetBlock < 0)
            continue;
        if (br->opcode != EU_OP_B && br->opcode != EU_OP_IFANY && br->opcode != EU_OP_IFALL)
            continue;
        const u32 label = static_cast<u32>(br->branchTargetBlock);
        if (label >= rt->blockCapacity)
            continue;
        MIR_INST_KRV* first = rt->blocks[label].firstMir;
        // A target block without instructions leaves the branch as it was.
        if (first != nullptr && first != br->branchTarget)
            br->branchTarget = first;
    }
    return SCM_OK;
}
