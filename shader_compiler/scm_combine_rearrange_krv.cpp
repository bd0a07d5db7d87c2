// Rebuilding a block's order from its merged DAG after combining (and after
// IPS scheduling in combine modes 2 and 3): a light list-scheduling walk
// that can pair nodes becoming ready together, or a node with a successor
// that holds no register dependence on it (independent combining), and the
// conversion of SVCC flag-predicate reads inside their writer's combo into
// direct condition forwards.

#include "scm_combine.h"
#include "scm_dfa.h"

namespace {

// Used in two places: issuePass puts such a node one pass earlier, and the cycle count of the walk
// leaves out its auxValue.
bool longLatency(const MIR_INST_KRV* m) {
    const u32 op = scmCmbOp_krv(m);
    return (op >= 0x0F00 && op <= 0x0FFF && op != 0x0FF0) || op == 0x1810 || op == 0x1811 || op == 0x1814 ||
           op == 0x1815 || op == 0x1818 || op == 0x1819 || (op >= 0x1880 && op <= 0x18B0) || op == 0x0E00;
}
bool validNode(const DAG_tag* dag, u32 n) { return n < dag->nodeCount && (dag->nodes[n].state & SCM_DAGN_VALID); }
bool inList(const u32* list, u32 count, u32 v) {
    for (u32 k = 0; k < count; ++k)
        if (list[k] == v)
            return true;
    return false;
}
// The need is an element count, not an index, so appending one entry asks for count + 1. The loop
// relies on each call raising cap by the step passed in.
i32 growList(DAG_tag* dag, u32** list, u32* capacity, u32 need) {
    if (need <= *capacity)
        return SCM_OK;
    void* p = *list;
    u32 cap = *capacity;
    while (cap < need)
        if (scmReallocateCompilerMemory_krv(dag->shaderInfo->compilerInfo, &p, &cap, 32, sizeof(u32)) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    *list = static_cast<u32*>(p);
    *capacity = cap;
    return SCM_OK;
}
u32 issuePass(const DAG_tag* dag, u32 n) {
    const DAG_NODE_KRV_tag& N = dag->nodes[n];
    const bool isLong = (N.insts[0] != nullptr && longLatency(N.insts[0])) || (N.info & SCM_DAGI_LONG);
    // A long-latency node in pass 3 counts as pass 2. Pass 0 stays 0, as the unsigned value would
    // otherwise wrap to a huge pass.
    return isLong && N.drPass > 0 ? N.drPass - 1 : N.drPass;
}

// Needs a non-empty ready list, otherwise the result is SCM_DAG_NONE, which the caller would use
// as an index. A node in chosen overrides the plain pick in best.
u32 chooseNode(DAG_tag* dag, u32 policy, u32 doIndependent) {
    const SCM_COMPILERINFO_KRV* ci = dag->shaderInfo->compilerInfo;
    const bool accum = ci != nullptr && ci->accumSampleLimit != 0;
    u32 best = SCM_DAG_NONE, chosen = SCM_DAG_NONE;
    if (policy == 0) {
        for (u32 k = 0; k < dag->readyCount; ++k) {
            const u32 n = dag->readyList[k];
            if (best == SCM_DAG_NONE || dag->nodes[n].order < dag->nodes[best].order) {
                // A multi-instruction node is noted only at the moment it becomes the lowest so
                // far. With order 7 (two instructions) listed before order 4 (one), best ends at 4
                // but chosen stays at 7. Listed the other way round, 7 is never noted.
                best = n;
                if (dag->nodes[n].instCount > 1)
                    chosen = n;
            }
        }
        // The preference for combined nodes holds only with an accumulated sample limit, pairing
        // enabled and a real choice; otherwise the lowest order wins.
        if (!(accum && doIndependent && dag->readyCount > 1))
            chosen = best;
    } else {
        u32 most = 0;
        // Without the sample limit this loop does not run, and the last entry of the ready list is
        // taken. With it, the largest node wins and the first one listed wins a tie: sizes 1, 2, 2
        // select the second entry.
        for (u32 k = 0; accum && k < dag->readyCount; ++k) {
            const u32 n = dag->readyList[k];
            const u32 c = dag->nodes[n].instCount;
            if ((c > 1 || dag->readyCount == 1) && c > most) {
                most = c;
                chosen = n;
            }
        }
        best = dag->readyCount > 0 ? dag->readyList[dag->readyCount - 1] : SCM_DAG_NONE;
    }
    return chosen != SCM_DAG_NONE ? chosen : best;
}

}  // namespace

// Tries to merge node b into node a, with a as producer. A negative result means only that memory
// ran out; a refused pair returns SCM_OK and leaves changed alone. After a success callers must
// test both nodes for validity again.
i32 scmTryDoIndependentCombine_krv(DAG_tag* dag, u32 a, u32 b, u32 keepOrder, u32 kind, u32* changed) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (!validNode(dag, a) || !validNode(dag, b) || a == b)
        return SCM_OK;
    MIR_INST_KRV* producer = dag->nodes[a].insts[0];
    MIR_INST_KRV* consumer = dag->nodes[b].insts[0];
    if (producer == nullptr || consumer == nullptr)
        return SCM_OK;
    // In these modes the producer may not belong to a later pass than the consumer. A producer in
    // pass 2 is refused against a consumer in pass 1, unless it is long-latency and so counts as
    // pass 1. Mode 3 applies this to kind 0 only.
    if (((kind == 0 && st->combineMode == 3) || st->combineMode == 0 || st->combineMode == 1) &&
        issuePass(dag, a) > issuePass(dag, b))
        return SCM_OK;
    const u64 opts = sh->optionFlags;
    // Kind 0 allows the static attempt, kind 1 the inter attempt, and kind 2 both with static
    // first. Each also needs its option bit, and the first success ends the search.
    for (int pass = 0; pass < 2; ++pass) {
        const bool isStatic = pass == 0;
        if (isStatic && !((opts & SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE)) && (kind == 0 || kind == 2)))
            continue;
        if (!isStatic && !((opts & SCM_OPT_BIT(SCM_OPT_INTER_COMBINE)) && (kind == 1 || kind == 2)))
            continue;
        // Built anew for each attempt, so nothing from a refused static try carries over. No
        // register number is given because the pair is not joined through a register.
        COMBINE_CREATE_PARAM_tag cp{};
        cp.producer = producer;
        cp.consumer = consumer;
        cp.regNum = SCM_COMBINE_NONE;
        cp.keepOrder = keepOrder;
        cp.staticCombine = isStatic ? 1u : 0u;
        if (!scmCheckCombineLimitation_krv(sh, &cp))
            continue;
        if (scmAddSrcCombineToDstCombine_krv(sh, &cp) == SCM_COMBINE_NONE)
            continue;
        u32 merged[1] = {b};
        if (scmMergeDAGNodesIPS_krv(dag, a, merged, 1) < 0)
            return SCM_E_OUTOFMEMORY;
        if (changed != nullptr)
            *changed = 1;
        return SCM_OK;
    }
    return SCM_OK;
}

// Tries pairs that involve at least one newly ready node; two nodes that were already waiting
// together are not tried again. It only merges nodes and leaves stale entries in the ready list,
// which the caller must drop.
i32 scmDoIndependentInstructionCombine_krv(u32 routine, u32 block, DAG_tag* dag, u32 kind, u32* changed) {
    (void)routine; (void)block;
    if (changed != nullptr)
        *changed = 0;
    // The previous list was taken after the last node was issued, so a longer list is the sign of
    // newcomers. After an idle cycle the previous list is empty and every ready node counts as
    // new.
    if (dag->readyCount <= dag->prevReadyCount)
        return SCM_OK;
    dag->newReadyCount = 0;
    for (u32 k = 0; k < dag->readyCount; ++k) {
        const u32 n = dag->readyList[k];
        if (inList(dag->prevReadyList, dag->prevReadyCount, n))
            continue;
        if (growList(dag, &dag->newReadyList, &dag->newReadyCapacity, dag->newReadyCount + 1) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        dag->newReadyList[dag->newReadyCount++] = n;
    }
    for (u32 i = 0; i < dag->newReadyCount; ++i) {
        const u32 a = dag->newReadyList[i];
        if (!validNode(dag, a))
            continue;
        // The newcomer acts as producer and the older node as consumer. Validity is tested again
        // for each pair because an earlier merge may have consumed either one.
        for (u32 k = 0; k < dag->prevReadyCount; ++k)
            if (validNode(dag, a) && validNode(dag, dag->prevReadyList[k]) &&
                scmTryDoIndependentCombine_krv(dag, a, dag->prevReadyList[k], 0, kind, changed) < 0)
                return SCM_E_OUTOFMEMORY;
        // Starting at i + 1 visits each pair of newcomers once: for 5, 8 and 9 the pairs are 5-8,
        // 5-9 and 8-9.
        for (u32 j = i + 1; j < dag->newReadyCount; ++j)
            if (validNode(dag, a) && validNode(dag, dag->newReadyList[j]) &&
                scmTryDoIndependentCombine_krv(dag, a, dag->newReadyList[j], 0, kind, changed) < 0)
                return SCM_E_OUTOFMEMORY;
        for (DAG_EDGE_KRV_tag* e = validNode(dag, a) ? dag->nodes[a].succEdges : nullptr; e != nullptr;) {
            // Read before the attempt, since a merge rebuilds the edge lists and e may no longer
            // be usable afterwards.
            DAG_EDGE_KRV_tag* next = e->nextSucc;
            const u32 s = e->to;
            // An edge into a node no longer valid has nothing to pair with.
            if (validNode(dag, s) && dag->nodes[s].predCount == 1) {
                // One edge can stand for several conflicts, chained through its history. A single
                // read-after-write among them rules the pair out, whatever the others are. The
                // successor must also have no other predecessor, and its order is kept because a
                // dependence remains.
                bool raw = false;
                for (u32 h = e->history; h != SCM_DAG_NONE && h < dag->edgePoolCount; h = dag->edgePool[h].prev)
                    raw = raw || dag->edgePool[h].type == SCM_CONFLICT_RAW;
                if (!raw) {
                    if (scmTryDoIndependentCombine_krv(dag, a, s, 1, kind, changed) < 0)
                        return SCM_E_OUTOFMEMORY;
                    if (!validNode(dag, a))
                        break;
                    // Restarting at the head may try refused successors again, but each restart
                    // follows the loss of a node, so the loop ends.
                    if (!validNode(dag, s))
                        next = dag->nodes[a].succEdges;   // merged: the edges of a were rebuilt
                }
            }
            e = next;
        }
    }
    return SCM_OK;
}

// Works in two phases: first flag reads become forwards and leave their webs, then writers without
// remaining uses stop setting flags. The first phase covers the whole pool, the second only the
// given block.
i32 scmConvertSVCCPredToCCR_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    // The def and use queries below work on the selected register class. It is set to
    // SCM_CLASS_CRF again at the end, so an early return added in between would leave the wrong
    // class selected.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
    COMBINE_INFO_KRV_tag* pool = static_cast<COMBINE_INFO_KRV_tag*>(st->combinePool);
    for (u32 i = 0; pool != nullptr && i < st->combinePoolUsed; ++i) {
        COMBINE_INFO_KRV_tag& r = pool[i];
        if (r.isFree || r.instCount < 2 || r.comboCount < 1)
            continue;
        for (u32 c = 0; c < r.comboCount && c < 4; ++c) {
            if (r.combo[c].unit != SCM_UNIT_ALU)
                continue;
            for (int p = r.combo[c].lastInst; p >= r.combo[c].firstInst; --p) {
                MIR_INST_KRV* m = r.inst[p & 3];
                for (u32 k = 0; m != nullptr && k < 3; ++k) {
                    if (!scmCmbReads_krv(m, k) || m->src[k].kind != SCM_MK_P || !scmCmbIsSvcc_krv(m->src[k].regNum))
                        continue;
                    const u32 reg = m->src[k].regNum;
                    u32 def = SCM_NONE, use = SCM_NONE;
                    // The range test on def also keeps a "none" value from indexing the definition
                    // table.
                    if (!scmFindFirstDefForUsage_krv(sh, reg, m, &def, &use) || def >= st->defs->count)
                        continue;
                    MIR_INST_KRV* w = st->defs->defs[def].inst;
                    // The writer must sit in the same record and the same combo as the reader; a
                    // flag produced elsewhere still has to travel through the predicate register.
                    if (w == nullptr || w == SCM_PSEUDO_ENTRY_INST || !(w->mirFlags & SCM_MIRF_SET_CC) ||
                        w->combineIndex != m->combineIndex || w->comboIndex != m->comboIndex)
                        continue;
                    // A second definition reaching this read means the value depends on the path
                    // taken, so it cannot be tied to one writer. The search advances copies,
                    // because def and use are still needed to remove the usage.
                    u32 d2 = def, u2 = use;
                    if (scmFindNextDefForUsage_krv(sh, reg, m, &d2, &u2))
                        continue;
                    m->src[k].savedKind = m->src[k].kind;
                    // Predicate registers are four numbers apart, so SCM_SVCC_FIRST + 8 gives the
                    // third forward kind, SCM_MK_FLAGFWD_FIRST + 2.
                    m->src[k].kind = SCM_MK_FLAGFWD_FIRST + (reg - SCM_SVCC_FIRST) / 4;
                    // Without this the forwarded read would still count as a use, and the second
                    // phase would keep the writer's flag bit for it.
                    scmRemoveUsageFromWeb_krv(sh, st->defs->defs[def].web, def, use);
                }
            }
        }
    }
    // Runs after all conversions because the test above requires the writer's flag bit; clearing
    // it earlier would block further readers of the same writer.
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    // The chain runs on into the next block, so the walk stops at lastMir and not at a null link.
    for (MIR_INST_KRV* m = bb != nullptr ? bb->firstMir : nullptr; m != nullptr; m = m == bb->lastMir ? nullptr : m->next) {
        if (!(m->mirFlags & SCM_MIRF_SET_CC))
            continue;
        bool used = false;
        // Five flag registers are checked, and one that still has a use is enough to keep the bit.
        // A register the instruction does not define counts as unused.
        for (u32 f = 0; f < 5 && !used; ++f) {
            const u32 d = scmFindDefForInst_krv(sh, SCM_SVCC_FIRST + 4 * f, m, 1);
            used = d != SCM_NONE && d < st->defs->count && st->defs->defs[d].firstUse != SCM_NONE;
        }
        if (!used)
            m->mirFlags &= ~SCM_MIRF_SET_CC;
    }
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return SCM_OK;
}

// Each round refreshes the ready list, optionally pairs nodes, then picks one, appends it to the
// block and prunes it from the DAG. changed is set but not cleared here, so the caller must
// initialise it.
i32 scmRearrangeInstsAfterCombine_krv(u32 routine, u32 block, DAG_tag* dag, u32 doIndependent, u32 independentKind,
                                      u32 policy, u32* changed) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    if (rt == nullptr || bb == nullptr || bb->firstMir == nullptr)
        return SCM_OK;
    MIR_INST_KRV* oldFirst = bb->firstMir;
    MIR_INST_KRV* oldLast = bb->lastMir;
    // The outer neighbours are saved before the block is emptied, as they are needed to splice the
    // new order back in.
    MIR_INST_KRV* before = oldFirst->prev;
    MIR_INST_KRV* after = oldLast->next;
    for (u32 n = 0; n < dag->nodeCount; ++n)
        dag->nodes[n].readyCycle = 0;
    dag->cycle = 0;
    dag->nopRun = SCM_DAG_NONE;
    dag->scheduledCount = 0;
    dag->prevReadyCount = 0;
    // Null ends mean that nothing has been placed yet; the check after the walk relies on this to
    // restore the old range.
    bb->firstMir = bb->lastMir = nullptr;
    u32 idle = 0;
    // Idle rounds are counted over the whole walk, not per gap. Ten nodes allow 1024 + 640 = 1664
    // of them before the walk is declared stuck.
    const u32 idleBound = 1024u + 64u * dag->nodeCount;
    i32 r = SCM_OK;
    while (dag->rootCount > 0) {
        if (scmUpdateNSRootListIPS_krv(dag, 1, static_cast<i32>(policy)) < 0) {
            r = SCM_E_OUTOFMEMORY;
            break;
        }
        if (doIndependent) {
            u32 ch = 0;
            if (scmDoIndependentInstructionCombine_krv(routine, block, dag, independentKind, &ch) < 0) {
                r = SCM_E_OUTOFMEMORY;
                break;
            }
            if (ch && changed != nullptr)
                *changed = 1;
            // Merged nodes leave the ready list.
            u32 kept = 0;
            for (u32 k = 0; k < dag->readyCount; ++k)
                if (validNode(dag, dag->readyList[k]))
                    dag->readyList[kept++] = dag->readyList[k];
            dag->readyCount = kept;
        }
        if (dag->readyCount == 0) {
            if (++idle > idleBound) {
                r = scmDagInternalError_krv(dag, "rearrangement after combining made no progress");
                break;
            }
            // Time advances so that waiting nodes can become ready. The nop run starts at 0 on the
            // first idle cycle and reads 1 on the second.
            ++dag->cycle;
            dag->nopRun = dag->nopRun == SCM_DAG_NONE ? 0 : dag->nopRun + 1;
            dag->prevReadyCount = 0;
            continue;
        }
        const u32 node = chooseNode(dag, policy, doIndependent);
        DAG_NODE_KRV_tag& N = dag->nodes[node];
        for (u32 k = 0; k < N.instCount && k < 4; ++k) {
            const MIR_INST_KRV* m = N.insts[k];
            if (m == nullptr)
                continue;
            // Every instruction costs one cycle plus its auxValue, unless it is long-latency or
            // has opcode 0x0E01. Two ordinary instructions with values 2 and 0 advance the count
            // by 3 + 1 = 4.
            ++dag->cycle;
            if (!longLatency(m) && scmCmbOp_krv(m) != 0x0E01)
                dag->cycle += m->auxValue;
        }
        scmAddScheduledInstToListIPS_krv(bb, dag, node);
        if (scmPruneDAGIPS_krv(dag, node) < 0) {
            r = SCM_E_OUTOFMEMORY;
            break;
        }
        // Sized for the full ready list, an upper bound for the copy below, which leaves out the
        // node just issued.
        if (growList(dag, &dag->prevReadyList, &dag->prevReadyCapacity, dag->readyCount) != SCM_OK) {
            r = SCM_E_OUTOFMEMORY;
            break;
        }
        dag->prevReadyCount = 0;
        for (u32 k = 0; k < dag->readyCount; ++k)
            if (dag->readyList[k] != node)
                dag->prevReadyList[dag->prevReadyCount++] = dag->readyList[k];
    }
    // After a failure the nodes not yet issued follow in node order, so no
    // instruction is lost.
    for (u32 n = 0; r != SCM_OK && n < dag->nodeCount; ++n)
        if (validNode(dag, n) && !(dag->nodes[n].state & SCM_DAGN_SCHEDULED))
            scmAddScheduledInstToListIPS_krv(bb, dag, n);
    // Nothing was placed, so the old ends are put back and neither neighbours nor routine ends
    // need changing.
    if (bb->firstMir == nullptr) {
        bb->firstMir = oldFirst;
        bb->lastMir = oldLast;
        return r;
    }
    // Both outer links are joined in both directions; a null neighbour means the block begins or
    // ends the chain.
    bb->firstMir->prev = before;
    if (before != nullptr)
        before->next = bb->firstMir;
    bb->lastMir->next = after;
    if (after != nullptr)
        after->prev = bb->lastMir;
    if (rt->lastMir == oldLast)
        rt->lastMir = bb->lastMir;
    // Branches refer to the block by its first instruction, so they must be redirected whenever
    // another one now leads.
    if (bb->firstMir != oldFirst) {
        if (rt->firstMir == oldFirst)
            rt->firstMir = bb->firstMir;
        scmUpdateBranchTarget_krv(rt, oldFirst, bb->firstMir);
    }
    // Comes after the splice because the conversion walks the block from its new first to its new
    // last instruction. A failed walk skips it.
    if (r == SCM_OK && (sh->compileState->stateFlags & SCM_STF_FLAG_PREDICATES))
        scmConvertSVCCPredToCCR_krv(sh, routine, block);
    return r;
}
