// The IPS list scheduler: every basic block of a routine is reordered by
// issuing one DAG node per step from the roots, counting cycles so that
// latencies hold, under register pressure: when the live channels or live
// objects exceed a limit it backtracks, pulls issued nodes back into the DAG
// and adds a sequencing edge that puts a pressure-lowering node first. A
// block with live objects is scheduled in two rounds (see scm_ipsdag.h).

#include <cstring>
#include "scm_ipsdag.h"
#include "scm_combine.h"
#include "scm_controlflow.h"
#include "scm_stages.h"
#include "vog_format.h"

namespace {

// Stall cycles one block may take before its DAG counts as malformed: a
// step without a selectable node waits for a latency (at most 8 cycles per
// edge) or for another node to issue, so a valid block never comes near
// 64 stalls per node plus 1024.
constexpr u64 kStallsPerNode = 64, kStallBase = 1024;

// Used for allocations and frees, so the DAG's shader info must stay attached for as long as the
// DAG lives.
SCM_COMPILERINFO_KRV* ciOf(DAG_tag* dag) { return dag->shaderInfo->compilerInfo; }

bool firstIsLong(const DAG_NODE_KRV_tag& n) {
    return n.instCount > 0 && n.insts[0] != nullptr && scmDagIsLong_krv(n.insts[0]);
}
// Only the first instruction is inspected directly; a long instruction further back in the node
// counts only through the info flag.
bool holdsLong(const DAG_NODE_KRV_tag& n) { return firstIsLong(n) || (n.info & SCM_DAGI_LONG); }

// Each object owns four bits of the bitmap and is live when one or more of them is set. Object 9
// starts at bit 36, which is word 1, bit 4, so one word covers eight objects.
u32 liveObjects(const DAG_tag* dag) {
    u32 count = 0;
    for (u32 o = 0; o < dag->liveObjectCount && dag->liveObjectBits != nullptr; ++o)
        if ((dag->liveObjectBits[(4 * o) >> 5] >> ((4 * o) & 31)) & 0xFu)
            ++count;
    return count;
}

// Makes room for one more (u, w) pair, two u32 each, and must run before every write at index
// count. A null list is allocated even when count is 0.
i32 growPairs(DAG_tag* dag, u32** list, u32* cap, u32 count) {
    if (*list != nullptr && count < *cap)
        return SCM_OK;
    void* arr = *list;
    // The call works on a local pointer, so on failure the caller's list pointer stays as it was.
    if (scmReallocateCompilerMemory_krv(ciOf(dag), &arr, cap, 128, 2 * sizeof(u32)) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    *list = static_cast<u32*>(arr);
    return SCM_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Selection.
// ---------------------------------------------------------------------------
u32 scmSelectInstToScheduleIPS_krv(DAG_tag* dag, BASIC_BLOCK* block, u32* selected, SCHEDULER_OPTIONS_KRV* options) {
    (void)block; (void)options;
    // A return of 0 makes the scheduling loop spend a stall cycle and try again, so an empty ready
    // list is not an error.
    if (dag->readyCount == 0)
        return 0;
    // A branch that is the only ready node waits while other roots remain. With one ready node and
    // three roots the step stalls, so that the other roots can issue ahead of the branch.
    if (dag->readyCount == 1 && dag->rootCount > 1) {
        const DAG_NODE_KRV_tag& n = dag->nodes[dag->readyList[0]];
        const bool branch = (n.instCount > 0 && n.insts[0] != nullptr && (n.insts[0]->opcode & SCM_EUA_BRANCH)) ||
                            (n.info & SCM_DAGI_BRANCH);
        if (branch)
            return 0;
    }
    // B is the best node so far and bDelta its pressure change. The ready list is scanned once and
    // each admissible node is compared with B only, so list order can decide between otherwise
    // equal nodes.
    u32 B = SCM_DAG_NONE;
    i32 bDelta = 0;
    for (u32 k = 0; k < dag->readyCount; ++k) {
        const u32 C = dag->readyList[k];
        if (scmCheckDependencyInstButPreviousDRPassIPS_krv(dag->shaderInfo, dag, C))
            continue;
        const DAG_NODE_KRV_tag& c = dag->nodes[C];
        bool touches = false;
        const i32 cDelta = scmDagNodePressure_krv(dag, C, &touches);
        bool win = false;
        if (B == SCM_DAG_NONE) {
            win = true;
        } else {
            const DAG_NODE_KRV_tag& b = dag->nodes[B];
            const bool longer = c.maxDelay > b.maxDelay;
            const bool tieSooner = c.maxDelay == b.maxDelay && c.readyCycle < b.readyCycle;
            // A node that was issued before and then pulled back still carries its old cycle. It
            // goes ahead of fresh nodes, and among such nodes the earlier cycle wins (10 beats
            // 14), so the part that backtracking did not affect is replayed in its former order.
            if (c.scheduledCycle != SCM_DAG_NONE) {
                win = c.scheduledCycle <= b.scheduledCycle;
            } else if (b.scheduledCycle != SCM_DAG_NONE) {
                // A fresh node never displaces one that is being replayed.
                win = false;
            } else if ((c.insts[0] != nullptr && scmDagIsSample_krv(c.insts[0])) || (c.info & SCM_DAGI_SAMPLE)) {
                // A sample displaces a node without a long instruction outright; against a long
                // one it needs the larger maxDelay or, at equal delay, the earlier readyCycle.
                win = !holdsLong(b) || longer || tieSooner;
            } else if (!touches) {
                // A node that leaves pressure alone gives way to a long node and to one that
                // lowers pressure, such as a bDelta of -2.
                if (holdsLong(b) || bDelta < 0) {
                    win = false;
                } else if (!(c.info & SCM_DAGI_ALPHA)) {
                    // Among pressure-neutral candidates the alpha flag ranks above delay: an
                    // unflagged node cannot replace a flagged one, while a flagged node replaces
                    // an unflagged one whatever the delays.
                    if (b.info & SCM_DAGI_ALPHA)
                        win = false;
                    else
                        win = bDelta > 0 || longer || tieSooner;
                } else {
                    win = !(b.info & SCM_DAGI_ALPHA) || longer || tieSooner;
                }
            } else {
                // A node that touches pressure is ranked by its change first: -2 beats 1 even with
                // a shorter delay. Delay and readyCycle matter only when the changes are equal.
                if (holdsLong(b))
                    win = false;
                else
                    win = cDelta < bDelta || (cDelta == bDelta && (longer || tieSooner));
            }
        }
        if (win) {
            // bDelta has to move together with B, because later comparisons use it in place of a
            // fresh pressure query.
            B = C;
            bDelta = cDelta;
        }
    }
    // The dependency check may have refused every ready node; *selected is then left unwritten and
    // the caller stalls.
    if (B == SCM_DAG_NONE)
        return 0;
    *selected = B;
    return 1;
}

void scmInsertNOPToCompensateLatencyIPS_krv(u32 routine, u32 block, DAG_tag* dag) {
    BASIC_BLOCK* bb = scmGetBlock_krv(dag->shaderInfo, routine, block);
    // The run is numbered from zero: the first stall turns SCM_DAG_NONE into 0, the second gives
    // 1.
    dag->nopRun = dag->nopRun == SCM_DAG_NONE ? 0 : dag->nopRun + 1;
    // No instruction is added to the list. The stalled cycle is stored in the last issued
    // instruction instead, because scmUnScheduleDAGNodesIPS_krv restores dag->cycle from this slot
    // when it cuts the list behind that instruction.
    if (bb != nullptr && bb->lastMir != nullptr)
        bb->lastMir->schedSnapshot[4] = dag->cycle;
}

// ---------------------------------------------------------------------------
// Backtracking.
// ---------------------------------------------------------------------------
i32 scmAddLegalEdgeToCandidateListIPS_krv(DAG_tag* dag, u32 u, u32 w) {
    const DAG_NODE_KRV_tag& U = dag->nodes[u];
    const DAG_NODE_KRV_tag& W = dag->nodes[w];
    // The proposed edge puts u before w. pu is u's pass, pw the pass w was issued in, M the
    // highest pass on w's path and d its load depth.
    const u32 pu = U.drPass, pw = scmDagIssuePass_krv(dag, w), M = W.maxDrPassInPath, d = W.loadDepth;
    bool extend = false;
    // Only a w from an earlier pass than u can be pushed to a later one. With pu = 3, pw = 1, M =
    // 2 and maxDrPass = 2, the path would end at 3 + 2 - 1 = 4, past the limit. With d = 0, p2 is
    // 3, which exceeds M and is not below maxDrPass, so the pair counts as extending.
    if (pw < pu && pu + M - pw > dag->maxDrPass && M != SCM_DAG_NONE) {
        u32 p2;
        bool harmless;
        if (d > 0) {
            p2 = pu + d;
            harmless = !(W.info & SCM_DAGI_PATH_LONG) && M >= p2;
        } else {
            p2 = pu;
            harmless = pu <= M;
        }
        extend = !harmless && dag->maxDrPass <= p2;
    }
    // Extending pairs are kept apart so that they can be tried last. If that list was never
    // allocated, the pair joins the ordinary candidates below.
    if (extend && dag->extendCandidates != nullptr) {
        if (growPairs(dag, &dag->extendCandidates, &dag->extendCapacity, dag->extendCount) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        dag->extendCandidates[2 * dag->extendCount] = u;
        dag->extendCandidates[2 * dag->extendCount + 1] = w;
        ++dag->extendCount;
        return SCM_OK;
    }
    if (growPairs(dag, &dag->candidates, &dag->candidateCapacity, dag->candidateCount) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    dag->candidates[2 * dag->candidateCount] = u;
    dag->candidates[2 * dag->candidateCount + 1] = w;
    ++dag->candidateCount;
    return SCM_OK;
}

i32 scmSearchLegalSequencingEdgesIPS_krv(DAG_tag* dag, i32 byLiveObjects) {
    if (dag->candidates == nullptr && growPairs(dag, &dag->candidates, &dag->candidateCapacity, 0) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    // The second list is allocated only when the block has a nonzero maxDrPass.
    if (dag->maxDrPass != 0 && dag->extendCandidates == nullptr &&
        growPairs(dag, &dag->extendCandidates, &dag->extendCapacity, 0) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    // Each search starts over. A pair pointer obtained from an earlier selection therefore must
    // not be used after this point.
    dag->candidateCount = dag->extendCount = 0;
    auto consider = [&](u32 u, u32 w) -> i32 {
        if (w == SCM_DAG_NONE || w >= dag->nodeCount || u == w)
            return SCM_OK;
        // A pair that already has a path in either direction is dropped: one way the edge would
        // add nothing, the other way it would close a cycle. The caller relies on this when it
        // demands that the edge be new.
        if (scmDagReaches_krv(dag, u, w) || scmDagReaches_krv(dag, w, u))
            return SCM_OK;
        return scmAddLegalEdgeToCandidateListIPS_krv(dag, u, w);
    };
    // Candidates for u come from 32 chained lists, and each is paired with the possible nodes w to
    // be delayed.
    for (u32 h = 0; h < 32; ++h) {
        for (u32 u = dag->pendingShrinkHeads[h]; u != SCM_DAG_NONE; u = dag->nodes[u].pendingShrinkNext) {
            if (byLiveObjects) {
                for (u32 o = 0; o < dag->liveObjectCount && dag->liveObjectBits != nullptr; ++o) {
                    if (!((dag->liveObjectBits[(4 * o) >> 5] >> ((4 * o) & 31)) & 0xFu))
                        continue;
                    // Owners are stored two per object and the first one is offered as w. An unset
                    // owner is SCM_DAG_NONE, which consider() skips.
                    i32 r = consider(u, dag->liveObjectOwners != nullptr ? dag->liveObjectOwners[2 * o] : SCM_DAG_NONE);
                    if (r != SCM_OK)
                        return r;
                }
            } else if (dag->nodes[u].seqEdgesOut == 0) {
                // For channel pressure, a node that already gained a sequencing edge from
                // backtracking is not used as u again, which limits how often the search can
                // repeat. The live-object search has no such restriction.
                for (u32 g = 0; g < 32; ++g)
                    for (u32 w = dag->liveGrowHeads[g]; w != SCM_DAG_NONE; w = dag->nodes[w].liveGrowNext) {
                        i32 r = consider(u, w);
                        if (r != SCM_OK)
                            return r;
                    }
            }
        }
    }
    return SCM_OK;
}

u32 scmAdjudgeAnEdgeIPS_krv(DAG_tag* dag, SELECT_BEST_EDGE_tag* best, u32 u, u32 w, i32 restrict, i32 noLoads) {
    const DAG_NODE_KRV_tag& U = dag->nodes[u];
    const DAG_NODE_KRV_tag& W = dag->nodes[w];
    // In restricted mode a w with an info bit at position 6 or higher is refused.
    if (restrict && W.info >= 64)
        return 0;
    if (noLoads && holdsLong(W))
        return 0;
    // A gain below 1 means that u's remaining delay is at least as long as w's, so putting u first
    // does not hold back the longer path. net is the combined live change of both nodes, and
    // smaller is better.
    const i32 gain = static_cast<i32>(W.maxDelay) - static_cast<i32>(U.maxDelay);
    const i32 net = W.netLive + U.netLive;
    bool win;
    if (gain < 1) {
        if (net < best->bestNet) {
            win = true;
        } else if (net == best->bestNet) {
            // An equal net can still win when gain is below 1. Against a best net of 4 with gain
            // 3, a pair with net 4 and gain 0 wins, while one with net 4 and gain 2 loses. Once
            // the best gain is below 1 too, a w whose instructions have nonzero low auxValue bits
            // no longer takes the tie.
            bool repeated = false;
            for (u32 k = 0; k < W.instCount && k < 4; ++k)
                repeated = repeated || (W.insts[k] != nullptr && (W.insts[k]->auxValue & 3u) != 0);
            win = !(best->bestDelayGain < 1 && repeated);
        } else {
            win = false;
        }
    } else {
        win = net < best->bestNet;
    }
    // The record changes only on a win, so the caller's last winning pair is the best one seen.
    if (win) {
        best->bestNet = net;
        best->bestDelayGain = gain;
    }
    return win ? 1u : 0u;
}

u32* scmSelectTheBestSequenceEdgeIPS_krv(DAG_tag* dag, i32 restrict, i32 noLoads) {
    SELECT_BEST_EDGE_tag best{255, 0x7FFFFFFF};
    u32* chosen = nullptr;
    // The result points into the candidate array rather than to a copy, so it is valid only until
    // the list is searched again or grown.
    for (u32 k = 0; k < dag->candidateCount; ++k)
        if (scmAdjudgeAnEdgeIPS_krv(dag, &best, dag->candidates[2 * k], dag->candidates[2 * k + 1], restrict, noLoads))
            chosen = &dag->candidates[2 * k];
    // Pairs that would extend the passes are a last resort: they are considered only in
    // unrestricted mode and only if no ordinary pair won.
    if (restrict || chosen != nullptr)
        return chosen;
    for (u32 k = 0; k < dag->extendCount; ++k)
        if (scmAdjudgeAnEdgeIPS_krv(dag, &best, dag->extendCandidates[2 * k], dag->extendCandidates[2 * k + 1], restrict,
                                    noLoads))
            chosen = &dag->extendCandidates[2 * k];
    return chosen;
}

i32 scmPullScheduledNodeBackToDAGIPS_krv(DAG_tag* dag, u32 node) {
    DAG_NODE_KRV_tag& n = dag->nodes[node];
    // predCount holds the predecessors not yet issued. A predecessor pulled back earlier in the
    // same walk has already raised it, and then this node must not become a root.
    if (n.predCount == 0) {
        // The entry is written at index rootCount first, and the call that follows takes it into
        // the set.
        dag->roots[dag->rootCount] = node;
        i32 r = scmAddOneItemToDagSetIPS_krv(dag, SCM_DAGSET_ROOTS);
        if (r != SCM_OK)
            return r;
    }
    for (DAG_EDGE_KRV_tag* e = n.succEdges; e != nullptr; e = e->nextSucc) {
        DAG_NODE_KRV_tag& s = dag->nodes[e->to];
        // A count going from 0 to 1 means the successor was issuable until now and must leave the
        // roots. One still marked as scheduled is not in that list; the caller's walk reaches it
        // later.
        if (++s.predCount == 1 && !(s.state & SCM_DAGN_SCHEDULED))
            scmRemoveRootFromDagIPS_krv(dag, e->to, 0);
    }
    return SCM_OK;
}

i32 scmUnScheduleDAGNodesIPS_krv(u32 routine, u32 block, DAG_tag* dag, u32 w) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    MIR_INST_KRV* I = dag->nodes[w].insts[0];
    if (bb == nullptr || I == nullptr)
        return SCM_OK;
    // The old tail is kept because lastMir is overwritten next and the undo walk below has to
    // start from it.
    MIR_INST_KRV* lastCut = bb->lastMir;
    // The list is cut just before w's first instruction, so w and everything issued after it are
    // withdrawn. The counters return to the values stored in the instruction that is now last.
    if (I != bb->firstMir && I->prev != nullptr) {
        MIR_INST_KRV* p = I->prev;
        bb->lastMir = p;
        p->next = nullptr;
        dag->liveChannels = p->schedSnapshot[0];
        dag->maxLiveChannels = p->schedSnapshot[1];
        dag->liveChannelsAll = p->schedSnapshot[2];
        dag->maxLiveChannelsAll = p->schedSnapshot[3];
        dag->cycle = p->schedSnapshot[4];
    } else {
        // w opened the block, so no snapshot precedes it. The counters take the same start values
        // that scmScheduleBasicBlockIPS_krv sets.
        bb->firstMir = bb->lastMir = nullptr;
        const u32 in = sh->compileState->blockLiveIn;
        dag->liveChannels = dag->maxLiveChannels = dag->liveChannelsAll = dag->maxLiveChannelsAll = in;
        dag->cycle = 0;
    }
    I->prev = nullptr;
    const u32* wReach = dag->nodes[w].reach;
    // The first walk follows issue order, so predecessors return to the DAG before their
    // successors and the root list comes out right. Clearing the scheduled flag makes a node with
    // several instructions count once.
    for (MIR_INST_KRV* m = I; m != nullptr; m = m->next) {
        if (m->opcode == EU_OP_NOP || m->dagNode >= dag->nodeCount)
            continue;
        DAG_NODE_KRV_tag& n = dag->nodes[m->dagNode];
        if (!(n.state & SCM_DAGN_SCHEDULED))
            continue;
        i32 r = scmPullScheduledNodeBackToDAGIPS_krv(dag, m->dagNode);
        if (r != SCM_OK)
            return r;
        // Nodes that depend on w lose their old cycle, since w will move. The others keep it, and
        // selection uses it to issue them in their former order.
        if (wReach != nullptr && ((wReach[m->dagNode >> 5] >> (m->dagNode & 31)) & 1u))
            n.scheduledCycle = SCM_DAG_NONE;
        n.state &= static_cast<u8>(~SCM_DAGN_SCHEDULED);
        n.state |= SCM_DAGN_VISITED;
        --dag->scheduledCount;
    }
    // The second walk undoes the bookkeeping from the last issued node back to w. The visited flag
    // set above ensures that each node is undone once.
    for (MIR_INST_KRV* m = lastCut; m != nullptr; m = m == I ? nullptr : m->prev) {
        if (m->opcode == EU_OP_NOP || m->dagNode >= dag->nodeCount)
            continue;
        DAG_NODE_KRV_tag& n = dag->nodes[m->dagNode];
        if (!(n.state & SCM_DAGN_VISITED))
            continue;
        n.state &= static_cast<u8>(~SCM_DAGN_VISITED);
        // These four calls mirror the issue step in the opposite order, with a last argument of 1
        // for undo where issuing passes 0.
        scmUpdateGenKillSubSetIPS_krv(routine, block, dag, m->dagNode, 1);
        scmUpdateTexSamChkInfoIPS_krv(dag, m->dagNode, 1);
        scmUpdateDRPassInfoIPS_krv(dag, m->dagNode, 1);
        scmUpdateLiveCRFCountIPS_krv(dag, m->dagNode, 1);
        scmRestoreNoStallTimeIPS_krv(dag, m->dagNode);
    }
    return SCM_OK;
}

u32 scmLiveObjectLimitIPS_krv(DAG_tag* dag) {
    u32 limit = 32;
    BASIC_BLOCK* bb = nullptr;
    MIR_INST_KRV* first = dag->nodeCount > 0 ? dag->nodes[0].insts[0] : nullptr;
    if (first != nullptr)
        bb = scmGetBlock_krv(dag->shaderInfo, first->routineIndex, first->blockIndex);
    const MIR_INST_KRV* last = bb != nullptr && dag->scheduledCount > 0 ? bb->lastMir : nullptr;
    // drPass counts from 1 here, hence the index minus one. An out value of 128 gives (256 - 128)
    // / 4 = 32 and 64 gives 48; above 128 the default of 32 stands. The limit thus lies between 32
    // and 64.
    if (last != nullptr && last->drPass > 0 && dag->drOut != nullptr && last->drPass - 1 < dag->drOutCount) {
        const u32 out = dag->drOut[last->drPass - 1];
        if (out <= 128)
            limit = (256 - out) / 4;
    }
    dag->liveObjectLimit = limit;
    return limit;
}

i32 scmBackTrackToHandleCRFPressureIPS_krv(u32 routine, u32 block, DAG_tag* dag, i32* backtracked) {
    *backtracked = 0;
    const u32 limit = scmLiveObjectLimitIPS_krv(dag);
    u32* pair = nullptr;
    i32 r = SCM_OK;
    // Too many live objects take precedence in round 1. That search allows extending pairs but no
    // w that holds a long instruction.
    if (dag->round == 1 && liveObjects(dag) > limit) {
        r = scmSearchLegalSequencingEdgesIPS_krv(dag, 1);
        if (r != SCM_OK)
            return r;
        pair = scmSelectTheBestSequenceEdgeIPS_krv(dag, 0, 1);
    } else {
        // Nothing is done while live channels stay at or below the low mark. Round 1 also ignores
        // channel pressure once retry is set, because a second round will follow.
        if (static_cast<i32>(dag->liveChannels) <= static_cast<i32>(dag->lowPressure) ||
            (dag->round == 1 && dag->retry))
            return SCM_OK;
        r = scmSearchLegalSequencingEdgesIPS_krv(dag, 0);
        if (r != SCM_OK)
            return r;
        // The strength of the search depends on the marks. For a block that starts with 20 live
        // channels they are 20 and 52: at 40 only restricted pairs are accepted, at 60 every
        // candidate may be tried, including extending ones.
        if (static_cast<i32>(dag->liveChannels) > static_cast<i32>(dag->highPressure))
            pair = scmSelectTheBestSequenceEdgeIPS_krv(dag, 0, 0);
        else if (dag->candidateCount > 0)
            pair = scmSelectTheBestSequenceEdgeIPS_krv(dag, 1, 0);
    }
    if (pair == nullptr)
        return SCM_OK;
    const u32 u = pair[0], w = pair[1];
    // w has been issued while u has not, so w must be withdrawn before an edge that places u ahead
    // of it can be added.
    r = scmUnScheduleDAGNodesIPS_krv(routine, block, dag, w);
    if (r != SCM_OK)
        return r;
    // The edge runs from u's last instruction, index instCount - 1, to w's first, index 0.
    DAG_CONFLICT_KRV_tag c{u, static_cast<u32>(dag->nodes[u].instCount) - 1, w, 0, SCM_CONFLICT_ORDER, 0, SCM_CRT_OTHER};
    EDGE_OPTION_CODE_tag outcome = SCM_EDGE_NOTHING;
    i32 changed = 0;
    r = scmAddEdgeToDAGIPS_krv(dag, u, w, &c, &changed, 1, &outcome);
    if (r != SCM_OK)
        return r;
    if (outcome != SCM_EDGE_NEW)
        return scmDagInternalError_krv(dag, "a legal sequencing edge was refused");
    // The new edge may have raised pass numbers. The block's maximum is only ever raised here, and
    // the pass information is set up again before the next node is issued.
    if (changed) {
        BASIC_BLOCK* bb = scmGetBlock_krv(dag->shaderInfo, routine, block);
        if (bb != nullptr && bb->maxDrPass < dag->maxDrPass)
            bb->maxDrPass = dag->maxDrPass;
        r = scmInitDRPassInfoIPS_krv(routine, block, dag, 1);
        if (r != SCM_OK)
            return r;
    }
    // The channel search reads this count and skips u from now on.
    ++dag->nodes[u].seqEdgesOut;
    *backtracked = 1;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// One block.
// ---------------------------------------------------------------------------
i32 scmPreprocessDAGIPS_krv(u32 routine, u32 block, DAG_tag* dag) {
    // The first failure skips all later steps. Augmentation precedes the GEN/KILL sets and the
    // pass setup because both have to reflect the edges it adds.
    scmDagPostOrderTraversalIPS_krv(dag);
    i32 r = scmDagComputeNodeTransitiveIPS_krv(routine, block, dag);
    if (r == SCM_OK)
        r = scmDagComputeMaxDelaysIPS_krv(routine, block, dag);
    if (r == SCM_OK)
        r = scmDagComputeTexSamChkInfoIPS_krv(routine, block, dag);
    if (r == SCM_OK)
        r = scmAugmentDAGIPS_krv(routine, block, dag);
    if (r == SCM_OK)
        r = scmComputeGENKILLSetIPS_krv(routine, block, dag, 1);
    if (r == SCM_OK) {
        // Augmentation may have raised passes behind its sequencing edges.
        BASIC_BLOCK* bb = scmGetBlock_krv(dag->shaderInfo, routine, block);
        if (bb != nullptr && bb->maxDrPass < dag->maxDrPass)
            bb->maxDrPass = dag->maxDrPass;
        r = scmInitDRPassInfoIPS_krv(routine, block, dag, 0);
    }
    return r;
}

i32 scmScheduleBasicBlockIPS_krv(u32 routine, u32 block, DAG_tag* dag) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    if (rt == nullptr || bb == nullptr || bb->firstMir == nullptr)
        return SCM_OK;
    // The old ends and outer neighbours are saved because the block's list is emptied and rebuilt;
    // they are needed for the final linking and for the failure path.
    MIR_INST_KRV* oldFirst = bb->firstMir;
    MIR_INST_KRV* oldLast = bb->lastMir;
    MIR_INST_KRV* before = oldFirst->prev;
    MIR_INST_KRV* after = oldLast->next;
    u32 instCount = 0;
    // The walk must stop at oldLast, since its next pointer may lead on into the following block.
    for (MIR_INST_KRV* m = oldFirst; m != nullptr; m = m == oldLast ? nullptr : m->next)
        ++instCount;
    dag->cycle = 0;
    dag->liveChannels = dag->maxLiveChannels = dag->liveChannelsAll = dag->maxLiveChannelsAll =
        sh->compileState->blockLiveIn;
    for (u32 n = 0; n < dag->nodeCount; ++n)
        dag->nodes[n].readyCycle = 0;
    bb->firstMir = bb->lastMir = nullptr;
    dag->candidateCount = dag->extendCount = dag->scheduledCount = dag->stallPressure = 0;
    // The marks are relative to what is live on entry, so only channels added inside the block
    // count as pressure.
    dag->lowPressure = dag->liveChannels;
    dag->highPressure = dag->liveChannels + 32;
    dag->liveObjectLimit = 32;
    i32 r = SCM_OK;
    if (dag->liveObjectCount != 0) {
        SCM_COMPILERINFO_KRV* ci = ciOf(dag);
        // Four bits per object, rounded up to whole words: 9 objects need (36 + 31) / 32 = 2
        // words.
        const u32 words = (4 * dag->liveObjectCount + 31) / 32;
        void* bits = nullptr;
        void* owners = nullptr;
        if (scmAllocateCompilerMemory_krv(ci, words * 4, &bits) != SCM_OK || bits == nullptr)
            r = SCM_E_OUTOFMEMORY;
        else if (scmAllocateCompilerMemory_krv(ci, dag->liveObjectCount * 8, &owners) != SCM_OK || owners == nullptr) {
            // bits is not attached to the DAG yet, so it has to be freed here.
            scmFreeCompilerMemory_krv(ci, bits);
            r = SCM_E_OUTOFMEMORY;
        }
        if (r == SCM_OK) {
            std::memset(bits, 0, words * 4);
            // Filling with 0xFF marks every owner as unset.
            std::memset(owners, 0xFF, dag->liveObjectCount * 8);
            dag->liveObjectBits = static_cast<u32*>(bits);
            dag->liveObjectOwners = static_cast<u32*>(owners);
        }
    }
    if (r == SCM_OK)
        r = scmInitLiveObjOfBlockIPS_krv(dag);
    // Ten instructions allow 1024 + 640 = 1664 stalls. The count covers the whole block and is not
    // reset when a node issues.
    const u64 stallLimit = kStallBase + kStallsPerNode * instCount;
    u64 stalls = 0;
    while (r == SCM_OK && dag->rootCount > 0) {
        // Backtracking repeats until it changes nothing, because one added edge may not bring the
        // pressure down far enough.
        i32 back = 1;
        while (r == SCM_OK && back && dag->rootCount > 0)
            r = scmBackTrackToHandleCRFPressureIPS_krv(routine, block, dag, &back);
        if (r != SCM_OK || dag->rootCount == 0)
            break;
        // Backtracking may have changed the roots, so the list is refreshed before a node is
        // selected.
        r = scmUpdateNSRootListIPS_krv(dag, 0, 0);
        if (r != SCM_OK)
            break;
        u32 sel = SCM_DAG_NONE;
        if (!scmSelectInstToScheduleIPS_krv(dag, bb, &sel, reinterpret_cast<SCHEDULER_OPTIONS_KRV*>(
                                                               sh->compileState->schedulerOptions))) {
            // The cycle must advance before the call, which stores it in the last issued
            // instruction.
            ++dag->cycle;
            scmInsertNOPToCompensateLatencyIPS_krv(routine, block, dag);
            if (++stalls > stallLimit)
                r = scmDagInternalError_krv(dag, "a block stalls without end");
            continue;
        }
        DAG_NODE_KRV_tag& n = dag->nodes[sel];
        for (u32 k = 0; k < n.instCount && k < 4; ++k) {
            const MIR_INST_KRV* m = n.insts[k];
            if (m == nullptr)
                continue;
            // A long or EU_OP_ITMS instruction takes one cycle; others add the low two bits of
            // auxValue, so a value of 3 there costs 4 cycles.
            dag->cycle += (scmDagIsLong_krv(m) || m->opcode == EU_OP_ITMS) ? 1u : 1u + (m->auxValue & 3u);
        }
        // scmUnScheduleDAGNodesIPS_krv reverses these updates in the opposite order, so a change
        // to this sequence needs the matching change there.
        scmUpdateLiveCRFCountIPS_krv(dag, sel, 0);
        scmUpdateDRPassInfoIPS_krv(dag, sel, 0);
        scmUpdateTexSamChkInfoIPS_krv(dag, sel, 0);
        scmUpdateGenKillSubSetIPS_krv(routine, block, dag, sel, 0);
        scmAddScheduledInstToListIPS_krv(bb, dag, sel);
        r = scmPruneDAGIPS_krv(dag, sel);
    }
    // Running out of roots with nodes left means that some nodes never became free of
    // predecessors.
    if (r == SCM_OK && dag->scheduledCount != dag->nodeCount)
        r = scmDagInternalError_krv(dag, "a block ended with nodes left unscheduled");
    if (r != SCM_OK) {
        // The issued part stays; the other nodes follow in their old order,
        // which every conflict between them allows.
        for (u32 n = 0; n < dag->nodeCount; ++n)
            dag->nodes[n].state &= static_cast<u8>(~SCM_DAGN_VISITED);
        // The visited flags are rebuilt from the instructions actually in the new list, so no node
        // is appended twice.
        for (MIR_INST_KRV* m = bb->firstMir; m != nullptr; m = m->next)
            if (m->dagNode < dag->nodeCount)
                dag->nodes[m->dagNode].state |= SCM_DAGN_VISITED;
        for (u32 n = 0; n < dag->nodeCount; ++n)
            if (!(dag->nodes[n].state & SCM_DAGN_VISITED))
                scmAddScheduledInstToListIPS_krv(bb, dag, n);
        // If nothing was issued or appended, the old list is put back; the linking below
        // dereferences both ends.
        if (bb->firstMir == nullptr) {
            bb->firstMir = oldFirst;
            bb->lastMir = oldLast;
        }
    }
    // Link the new order into the routine.
    MIR_INST_KRV* newFirst = bb->firstMir;
    MIR_INST_KRV* newLast = bb->lastMir;
    // Branches that aimed at the old first instruction must enter at the new one, or they would
    // skip whatever was moved ahead of it.
    if (newFirst != oldFirst)
        scmUpdateBranchTarget_krv(rt, oldFirst, newFirst);
    newFirst->prev = before;
    if (before != nullptr)
        before->next = newFirst;
    newLast->next = after;
    if (after != nullptr)
        after->prev = newLast;
    // The routine's own ends move too when this block was the first or last in its list.
    if (rt->firstMir == oldFirst)
        rt->firstMir = newFirst;
    if (rt->lastMir == oldLast)
        rt->lastMir = newLast;
    return r;
}

// Issuing consumes the roots and predecessor counts, so both are rebuilt here from the saved
// initial roots and the successor edges. The new instruction order is left alone.
i32 scmRestoreDAGToSchedulable_krv(DAG_tag* dag) {
    dag->rootCount = 0;
    for (u32 k = 0; k < dag->initialRootCount; ++k) {
        dag->roots[dag->rootCount] = dag->initialRoots[k];
        if (scmAddOneItemToDagSetIPS_krv(dag, SCM_DAGSET_ROOTS) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    }
    for (u32 n = 0; n < dag->nodeCount; ++n) {
        dag->nodes[n].state &= static_cast<u8>(~SCM_DAGN_SCHEDULED);
        dag->nodes[n].predCount = 0;
        dag->nodes[n].readyCycle = 0;
    }
    // All counts were cleared in the loop before, since an edge can lead to a node of any index.
    // Parallel edges count separately, just as when a node is pulled back.
    for (u32 n = 0; n < dag->nodeCount; ++n)
        for (DAG_EDGE_KRV_tag* e = dag->nodes[n].succEdges; e != nullptr; e = e->nextSucc)
            ++dag->nodes[e->to].predCount;
    return SCM_OK;
}

i32 scmPostProcessSchedulerIPS_krv(u32 routine, u32 block, DAG_tag* dag) {
    (void)routine; (void)block; (void)dag;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// The driver.
// ---------------------------------------------------------------------------
i32 scmScheduleInstsWithIPS_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (st == nullptr || rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    const i32 pool = static_cast<i32>(scmInitCombineInfoSet_krv(sh));
    if (pool < 0) {
        scmDestroyCombineInfoSet_krv(sh);   // a pool made before the failure
        return pool;
    }
    DAG_tag* dag = scmInitDAGInfoIPS_krv(sh, 1);
    if (dag == nullptr) {
        scmDestroyCombineInfoSet_krv(sh);
        return SCM_E_OUTOFMEMORY;
    }
    void* orderMem = nullptr;
    const u32 blocks = rt->blockCapacity;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, (blocks + 1) * static_cast<u32>(sizeof(BLOCKFLOW_KRV)),
                                      &orderMem) != SCM_OK ||
        orderMem == nullptr) {
        scmDeallocateDagIPS_krv(dag);
        scmDestroyCombineInfoSet_krv(sh);
        return SCM_E_OUTOFMEMORY;
    }
    BLOCKFLOW_KRV* order = static_cast<BLOCKFLOW_KRV*>(orderMem);
    std::memset(order, 0, (blocks + 1) * sizeof(BLOCKFLOW_KRV));
    // The marks are cleared so that the post-order walk starts without any left from an earlier
    // traversal.
    for (u32 b = 0; b < blocks; ++b)
        rt->blocks[b].visited = 0;
    int count = 0;
    scmFlowGraphPostOrder_krv(sh, routine, 0, order, &count);
    i32 r = SCM_OK;
    for (int k = 0; k < count && r == SCM_OK; ++k) {
        const u32 b = order[k].block;
        // Blocks 0 and 1 are never scheduled.
        if (b <= 1 || b >= blocks)
            continue;
        BASIC_BLOCK* bb = &rt->blocks[b];
        if (!bb->used || bb->unreachable)
            continue;
        dag->retry = 0;
        dag->round = 1;
        scmSetStaticType_krv(sh, routine, static_cast<i32>(b));
        u32 insts = 0;
        // Round 2 runs only when round 1 found live objects; two rounds at most.
        for (u32 pass = 0; pass < 2 && r == SCM_OK; ++pass) {
            scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(routine, b, dag, 1);
            // retry is cleared for each block above, so round 2 can begin only if round 1 set it.
            if (dag->retry)
                dag->round = 2;
            r = scmBuildDagIPS_krv(routine, b, dag);
            insts = 0;
            // Counting stops at 2, which is enough to tell whether there is anything to reorder.
            // The result is used again after the rounds.
            for (MIR_INST_KRV* m = bb->firstMir; m != nullptr && insts < 2; m = m == bb->lastMir ? nullptr : m->next)
                ++insts;
            if (r == SCM_OK && dag->nodeCount > 0 && insts > 1) {
                r = scmPreprocessDAGIPS_krv(routine, b, dag);
                if (r == SCM_OK && bb->firstMir != nullptr)
                    r = scmScheduleBasicBlockIPS_krv(routine, b, dag);
            }
            if (!dag->retry)
                break;
        }
        // The combine step works on the DAG of the last round, which has to be made schedulable
        // again first.
        if (r == SCM_OK && (st->combineMode == 2 || st->combineMode == 3) && dag->nodeCount > 0 && insts > 1) {
            r = scmRestoreDAGToSchedulable_krv(dag);
            if (r == SCM_OK)
                scmRearrangeInstsAfterCombine_krv(routine, b, dag, 1, 2, 0, nullptr);
        }
        if (r == SCM_OK)
            r = scmPostProcessSchedulerIPS_krv(routine, b, dag);
        // This also runs after a failure, so the block's memory is released before the loop ends.
        scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(routine, b, dag, 0);
    }
    scmDeallocateDagIPS_krv(dag);
    scmFreeCompilerMemory_krv(sh->compilerInfo, orderMem);
    scmDestroyCombineInfoSet_krv(sh);
    if (r != SCM_OK)
        return r;
    // The flag is set only after every visited block succeeded.
    st->stateFlags2 |= 0x4u;
    return SCM_OK;
}
