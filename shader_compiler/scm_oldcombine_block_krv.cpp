// The older combiner's steps over one block: finding the partner a
// producer's result can be forwarded to, combining the block's static chains
// (option bit 40 or 49), and joining two ready nodes without data
// dependence during scheduling.

#include "scm_oldcombine.h"

#include "scm_combine.h"
#include "scm_dfa.h"
#include "scm_opcodes.gen.h"
#include "scm_scheduler.h"

namespace {

// Holds the channels beyond the first: 0 means one channel, 3 means four.
u32 repeatCount(const MIR_INST_KRV* m) { return m->auxValue & 3u; }
// Zero means unpinned; instructions with any other value are left out of combining here.
u32 pinClass(const MIR_INST_KRV* m) { return static_cast<u32>((m->mirFlags & SCM_MIRF_PIN_MASK) >> SCM_MIRF_PIN_SHIFT); }
bool writesDst(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) != 0 || m->opcode == EU_OP_ITMS; }
bool isLong(const MIR_INST_KRV* m) { return scmDagIsLong_krv(m); }
// The pseudo entry and exit are marker pointers found in the definition and use lists, so they
// have to be ruled out before a field is read.
bool realInst(const MIR_INST_KRV* m) {
    return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST;
}
bool sameBlock(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    return a->routineIndex == b->routineIndex && a->blockIndex == b->blockIndex;
}
// The set is a bit array of 32-bit words: node 37 is bit 5 of word 1. A missing set or an index
// out of range reads as not contained.
bool inMulti(const DAG_tag* dag, u32 node, u32 x) {
    const u32* r = node < dag->nodeCount ? dag->nodes[node].multiReach : nullptr;
    return r != nullptr && x < dag->nodeCount && ((r[x >> 5] >> (x & 31)) & 1u) != 0;
}
bool inReach(const DAG_tag* dag, u32 node, u32 x) {
    const u32* r = node < dag->nodeCount ? dag->nodes[node].reach : nullptr;
    return r != nullptr && x < dag->nodeCount && ((r[x >> 5] >> (x & 31)) & 1u) != 0;
}
// The node of an instruction of this DAG, or all ones.
u32 nodeOf(const DAG_tag* dag, const MIR_INST_KRV* m) {
    // An index in range is not enough: dagNode may belong to another block's DAG, so the node must
    // also name m as its first instruction.
    return m->dagNode < dag->nodeCount && dag->nodes[m->dagNode].insts[0] == m ? m->dagNode : SCM_DAG_NONE;
}
bool pinnedBranch(const MIR_INST_KRV* m) {
    const u32 w = m->opcode;
    return pinClass(m) != 0 && (w == EU_OP_BL || w == EU_OP_BLI || w == EU_OP_BR || w == EU_OP_BRL || w == EU_OP_BLR);
}

struct Limits {
    u32 part, first, last, before;
};
u32 limits(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, COMBINE_SET_KRV* set, u32 target, MIR_INST_KRV* inst, u32 kind,
           u32 reg, u32 isStatic, u32 onlyUse, Limits* out) {
    // Looks the combination up by index, and an index without a combination counts as a failed
    // check.
    COMBINE_KRV* a = scmCombineAt_krv(set, target);
    return a != nullptr && scmCombineCheckLimitation_krv(sh, dag, set, a, inst, kind, reg, isStatic, onlyUse,
                                                         &out->part, &out->first, &out->last, &out->before);
}

// The only consumer of every channel P writes, or null (the general search
// is then taken); *stop is set when the search is to give up.
MIR_INST_KRV* onlyConsumer(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* p, bool* stop, u32* srcSlot) {
    *stop = false;
    // Two kinds of failure are kept apart: *stop means the tables give no answer and the search
    // ends, while a null result without it sends the caller to the DAG edges.
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    DEFINITIONS_LIST_KRV* defs = st->defs;
    USES_LIST_KRV* uses = st->uses;
    WEBS_LIST_KRV* webs = st->webs;
    if (defs == nullptr || uses == nullptr || webs == nullptr || defs->defs == nullptr || uses->uses == nullptr) {
        *stop = true;
        return nullptr;
    }
    // An accumulating instruction counts as one channel, whatever its repeat bits say.
    const u32 channels = scmCmbIsAccumulate_krv(p) ? 1u : repeatCount(p) + 1;
    MIR_INST_KRV* u = nullptr;
    u32 slot = SCM_NONE;
    bool general = false;
    for (u32 c = 0; c < channels; ++c) {
        // Channels wrap within a group of four registers: dstReg 6 with three channels covers 6, 7
        // and 4. A predicate has no channels and is looked up by its own number.
        const u32 reg = p->dstKind == SCM_MK_P ? p->dstReg : (p->dstReg & ~3u) + ((p->dstReg + c) & 3u);
        const u32 d = scmFindDefForInst_krv(sh, reg, p, 1);
        if (d == SCM_NONE || d >= defs->count) {
            *stop = true;
            return nullptr;
        }
        const DEFINITION_KRV& def = defs->defs[d];
        if (def.web < webs->count) {
            u32 n = 0, g = 0;
            // g bounds the walk by the number of definitions, so a damaged chain cannot loop for
            // ever.
            for (u32 k = webs->webs[def.web].firstDef; k != SCM_NONE && k < defs->count && g++ <= defs->count;
                 k = defs->defs[k].nextInWeb)
                ++n;
            // With several definitions in the web the consumer may also receive its value from
            // elsewhere, so p is not its only source.
            if (n > 1)
                general = true;
        }
        const u32 first = def.firstUse;
        // No use at all, or more than one, leaves no single consumer for this channel. The loop
        // still goes on, because a later channel may set *stop.
        if (first == SCM_NONE || first >= uses->count || uses->uses[first].nextOfDef != SCM_NONE) {
            general = true;
            continue;
        }
        const USAGE_KRV& use = uses->uses[first];
        // Only the three ordinary source slots can take a forwarded value; a use in another slot,
        // or by a pseudo instruction, does not qualify.
        if (!realInst(use.inst) || use.source > SCM_USE_SRC2) {
            general = true;
            continue;
        }
        // A pinned branch is accepted even from another block. The caller then refuses it for
        // being pinned and does not fall back on the general search.
        if (!sameBlock(use.inst, p) && !pinnedBranch(use.inst))
            general = true;
        // All channels must arrive at the same instruction in the same slot.
        if ((u != nullptr && u != use.inst) || (slot != SCM_NONE && slot != use.source))
            general = true;
        // An indexed source uses the register as an address or offset base and is not a plain read
        // of it.
        const u32 k = use.inst->src[use.source].kind;
        if (k == SCM_MK_R_I || k == SCM_MK_R_XS)
            general = true;
        u = use.inst;
        slot = use.source;
    }
    if (general || u == nullptr)
        return nullptr;
    *srcSlot = slot;
    return u;
}

// The block's per-pass counters again after merges changed DR passes.
i32 recountPasses(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, BASIC_BLOCK* bb, u32 highest) {
    // The counters are indexed by pass number from 0 to maxDrPass, so a higher pass needs longer
    // arrays of highest + 1 entries.
    if (highest > bb->maxDrPass) {
        bb->maxDrPass = highest;
        const u64 bytes = (static_cast<u64>(highest) + 1) * sizeof(u32);
        void* open = nullptr;
        void* check = nullptr;
        if (scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(bytes), &open) != SCM_OK ||
            open == nullptr)
            return SCM_E_OUTOFMEMORY;
        if (scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(bytes), &check) != SCM_OK ||
            check == nullptr) {
            scmFreeCompilerMemory_krv(sh->compilerInfo, open);
            return SCM_E_OUTOFMEMORY;
        }
        // The old arrays are released only now that both new ones exist.
        if (dag->passOpenCount != nullptr)
            scmFreeCompilerMemory_krv(sh->compilerInfo, dag->passOpenCount);
        if (dag->passCheckCount != nullptr)
            scmFreeCompilerMemory_krv(sh->compilerInfo, dag->passCheckCount);
        dag->passOpenCount = static_cast<u32*>(open);
        dag->passCheckCount = static_cast<u32*>(check);
    }
    // All counters start again from zero, new or not, since the loop below counts the whole DAG.
    const u32 size = bb->maxDrPass + 1;
    for (u32 p = 0; p < size; ++p) {
        if (dag->passOpenCount != nullptr)
            dag->passOpenCount[p] = 0;
        if (dag->passCheckCount != nullptr)
            dag->passCheckCount[p] = 0;
    }
    const u32 mode = reinterpret_cast<const SCHEDULER_OPTIONS_KRV*>(sh->compileState->schedulerOptions)->checkMode;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    for (u32 n = 0; n < dag->nodeCount; ++n) {
        MIR_INST_KRV* I = dag->nodes[n].insts[0];
        if (I == nullptr || pinClass(I) != 0)
            continue;
        // Constant and input loads follow the pass of their uses.
        scmOldDagLoadFollowsUses_krv(dag, I);
        // Read after the call above, which may have changed the pass.
        const u32 p = I->drPass;
        // A long instruction is counted one pass early: with drPass 3 it lands in slot 2, while
        // drPass 0 stays in slot 0.
        const u32 at = isLong(I) && p != 0 ? p - 1 : p;
        if (at >= size)
            continue;
        if (!(I->mirFlags & SCM_MIRF_CHECK)) {
            // In this mode a held instruction beyond pass 0 is left out of the open count.
            const bool held = mode == 3 && (I->mirFlags & SCM_MIRF_HELD) && p != 0;
            if (!held && dag->passOpenCount != nullptr)
                ++dag->passOpenCount[at];
        } else if (dag->passCheckCount != nullptr) {
            ++dag->passCheckCount[at];
        }
    }
    return SCM_OK;
}

}  // namespace

// The partner comes back in *outNode, the return value only tells whether it is the sole consumer.
// A return of 1 with *outNode at SCM_DAG_NONE means that a sole consumer exists but was refused,
// so callers have to test *outNode.
u32 scmFindInstructionToCombine_krv(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, COMBINE_SET_KRV* set, COMBINE_KRV* target,
                                    u32 node, u32 firstNode, u32* outNode, u32* outReg, u32* outKind, u32 isStatic) {
    *outNode = SCM_DAG_NONE;
    if (target == nullptr || node >= dag->nodeCount || dag->nodes[node].insts[0] == nullptr)
        return 0;
    const u32 aIndex = target->index;
    MIR_INST_KRV* p = dag->nodes[node].insts[0];
    if (!writesDst(p) || p->dstKind == SCM_MK_R_I || p->dstKind == SCM_MK_R_XS)
        return 0;
    // Predicates are forwarded only within static chains; otherwise a producer of a predicate ends
    // the search at the test below.
    const bool pred = isStatic && p->dstKind == SCM_MK_P;
    const u32 kind = pred ? SCM_MK_P : SCM_MK_R;
    if (p->dstKind != kind)
        return 0;   // the result is already forwarded or not in a register file
    // onlyConsumer reads the definitions, uses and webs through the compile state, so the class
    // has to match the result's register file first.
    scmSetRegisterAllocType_krv(sh, pred ? SCM_CLASS_PRED : SCM_CLASS_CRF);
    *outReg = p->dstReg;
    *outKind = kind;

    // 1. The only use.
    bool stop = false;
    u32 slot = SCM_NONE;
    MIR_INST_KRV* u = onlyConsumer(sh, p, &stop, &slot);
    if (stop)
        return 0;
    if (u != nullptr) {
        const u32 channels = scmCmbIsAccumulate_krv(p) ? 1u : repeatCount(p) + 1;
        const bool broadcast = (u->src[slot].chanBits & SCM_CHAN_BROADCAST) != 0;
        // The consumer must take one channel, as many channels as are produced, or broadcast. With
        // four channels produced, a repeat count of 1 passes only for a broadcast source.
        if (repeatCount(u) != 0 && repeatCount(u) != channels - 1 && !broadcast)
            return 0;
        if (pinClass(u) != 0)
            return 0;
        const u32 un = nodeOf(dag, u);
        if (un == SCM_DAG_NONE)
            return 0;   // not in this block's DAG
        if ((dag->nodes[un].combineHints & SCM_OLDDAG_HINT_FMAD) && !isStatic && u->opcode != EU_OP_FMAD)
            return 0;
        Limits l;
        // A consumer in the first node's multiReach set is not offered as partner, even if it
        // passes the limits. The result is still 1, so no other candidate is searched for.
        if (limits(sh, dag, set, aIndex, u, kind, p->dstReg, isStatic, 1, &l) && !inMulti(dag, firstNode, un))
            *outNode = un;
        return 1;
    }

    // 2. The general search over the RAW successors of this class.
    const u32 cls = pred ? SCM_CRT_PREDICATE : SCM_CRT_GENERAL;
    // Reached when the value has several readers or definitions, or a use that is not a plain
    // source. Only edges that carry a value in the producer's register class matter.
    for (const DAG_EDGE_KRV_tag* e = dag->nodes[node].succEdges; e != nullptr; e = e->nextSucc) {
        const u32 s = e->to;
        if (e->type != SCM_CONFLICT_RAW || e->regClass != cls || s >= dag->nodeCount)
            continue;
        MIR_INST_KRV* m = dag->nodes[s].insts[0];
        // Keeps the lowest node number that passes: with successors 9, 5 and 7 all fit, 9 is
        // taken, 5 replaces it and 7 is skipped without being checked.
        if (m == nullptr || pinClass(m) != 0 || (*outNode != SCM_DAG_NONE && s >= *outNode))
            continue;
        // Stricter than for a sole consumer: a hinted node is skipped here whatever its opcode.
        if (!isStatic && (dag->nodes[s].combineHints & SCM_OLDDAG_HINT_FMAD))
            continue;
        if (inMulti(dag, firstNode, s))
            continue;
        Limits l;
        if (limits(sh, dag, set, aIndex, m, kind, p->dstReg, isStatic, 0, &l))
            *outNode = s;
    }
    return 0;
}

// Returns 0, or SCM_E_OUTOFMEMORY cast to u32 when an update fails. Static chains come first, so
// that the second step can extend them as whole combinations.
u32 scmCombineInstructions_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, DAG_tag* dag, COMBINE_SET_KRV* set) {
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    // A block of one instruction has no pair to offer.
    if (bb == nullptr || bb->firstMir == nullptr || bb->firstMir == bb->lastMir)
        return 0;
    const u64 bits = SCM_OPT_BIT(SCM_OPT_INTER_COMBINE) | SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE);
    if (!(sh->optionFlags & bits))
        return 0;
    // Both are passed to each join that may change DR passes, and decide at the end whether the
    // counters have to be rebuilt and how long they must be.
    u32 highest = bb->maxDrPass, changed = 0;

    // 1. Static chains.
    for (u32 x = 0; x < dag->nodeCount; ++x) {
        MIR_INST_KRV* m = dag->nodes[x].insts[0];
        if (m == nullptr)
            continue;
        // Cleared ahead of the skip tests, so nodes that start no chain lose the mark as well.
        m->mirFlags &= ~SCM_MIRF_DRPASS_RAISED;
        const u32 st = m->staticType;
        // A BYPMOV may start a chain only if it is a cld; the other stages named here never do.
        if ((m->mirFlags & SCM_MIRF_GROUP_JOINED) || pinClass(m) != 0 || st == SCM_STAGE_NONE ||
            st == SCM_STAGE_BYPBIT || st == SCM_STAGE_BR || (st == SCM_STAGE_BYPMOV && !scmCmbIsCld_krv(m)))
            continue;
        if (COMBINE_KRV* own = scmCombineAt_krv(set, m->combineIndex))
            if (own->instCount > 1)
                continue;   // already a member of a larger combination
        // With no target index given, this yields the combination that m starts; the loop below
        // adds consumers to it.
        COMBINE_KRV* a = scmCombineAddInst_krv(sh, dag, set, SCM_OLDCMB_NONE, m, 0, SCM_OLDCMB_NONE, SCM_OLDCMB_NONE,
                                               0, 0, 0, 0, 0, nullptr, nullptr);
        if (a == nullptr)
            continue;
        // The index is kept and the address formed anew at each use, so nothing here relies on a
        // pointer held across the additions.
        const u32 aIndex = a->index;
        MIR_INST_KRV* cur = m;
        bool merged = false;
        // Three links at most, so a chain grows to no more than four instructions from m.
        for (u32 step = 0; step < 3; ++step) {
            // Decided anew for each link, since the producer changes: a cld passes its result on
            // as SCM_MK_CC in a non-static join, anything else as SCM_MK_SFWD in a static one.
            const bool cld = scmCmbIsCld_krv(cur);
            u32 partner = SCM_DAG_NONE, reg = 0, kind = 0;
            const u32 only = scmFindInstructionToCombine_krv(sh, dag, set, &set->combos[aIndex], cur->dagNode, x,
                                                             &partner, &reg, &kind, cld ? 0u : 1u);
            // A cld is joined only to a sole consumer; another reader would still need the
            // register.
            if (partner == SCM_DAG_NONE || (cld && !only))
                break;
            MIR_INST_KRV* pi = dag->nodes[partner].insts[0];
            const u32 fwd = cld ? static_cast<u32>(SCM_MK_CC) : static_cast<u32>(SCM_MK_SFWD);
            const u32 isStatic = cld ? 0u : 1u;
            // The partner's source types are tested before the join, and a refusal ends the chain
            // with the members it has.
            if (!scmCheckSourceTypeLimitation_krv(sh, dag, set, aIndex, pi, kind, reg, fwd, isStatic, only, 0, 0, 0))
                break;
            if (scmCombineAddInst_krv(sh, dag, set, aIndex, pi, kind, reg, fwd, isStatic, only, 0, 0, 0, &highest,
                                      &changed) == nullptr)
                break;
            merged = true;
            // The next link is sought from the new member, while x stays the first node for the
            // reach test.
            cur = pi;
        }
        // One update per finished chain is enough, and none is needed when nothing joined.
        if (merged && scmUpdateNodeTransitive(sh, dag, &set->combos[aIndex]) != SCM_OK)
            return static_cast<u32>(SCM_E_OUTOFMEMORY);
    }

    // 2. Across units.
    for (u32 x = 0; x < dag->nodeCount; ++x) {
        MIR_INST_KRV* m = dag->nodes[x].insts[0];
        if (m == nullptr || (m->mirFlags & SCM_MIRF_GROUP_END) || pinClass(m) != 0 ||
            m->staticType == SCM_STAGE_BYPMOV || m->staticType == SCM_STAGE_BYPBIT)
            continue;
        COMBINE_KRV* a = scmCombineAt_krv(set, m->combineIndex);
        MIR_INST_KRV* from = m;
        // A combination whose last member does not end its group can still grow. Its producer is
        // the last member that writes a general register, found by walking backwards; if there is
        // none, nothing can be passed on.
        if (a != nullptr && !(a->insts[a->instCount - 1]->mirFlags & SCM_MIRF_GROUP_END)) {
            from = nullptr;
            for (u32 p = a->instCount; p-- > 0;)
                if (writesDst(a->insts[p]) && a->insts[p]->dstKind == SCM_MK_R) {
                    from = a->insts[p];
                    break;
                }
            if (from == nullptr)
                continue;
        } else {
            a = scmCombineAddInst_krv(sh, dag, set, SCM_OLDCMB_NONE, m, 0, SCM_OLDCMB_NONE, SCM_OLDCMB_NONE, 0, 0, 0,
                                      0, 0, nullptr, nullptr);
            if (a == nullptr)
                continue;
        }
        const u32 aIndex = a->index;
        const u32 fromNode = nodeOf(dag, from);
        if (fromNode == SCM_DAG_NONE)
            continue;
        u32 partner = SCM_DAG_NONE, reg = 0, kind = 0;
        // One partner is sought per visited node, with the producer serving as first node too.
        const u32 only =
            scmFindInstructionToCombine_krv(sh, dag, set, a, fromNode, fromNode, &partner, &reg, &kind, 0);
        if (partner == SCM_DAG_NONE)
            continue;
        MIR_INST_KRV* pi = dag->nodes[partner].insts[0];
        // The consumer may already have joined in the first step, and joining it again would add
        // nothing.
        if (pi->combineIndex == aIndex)
            continue;
        if (!scmCheckSourceTypeLimitation_krv(sh, dag, set, aIndex, pi, kind, reg, SCM_OLDCMB_NONE, 0, only, 0, 0, 0))
            continue;
        if (scmCombineAddInst_krv(sh, dag, set, aIndex, pi, kind, reg, SCM_OLDCMB_NONE, 0, only, 0, 0, 0, &highest,
                                  &changed) != nullptr &&
            scmUpdateNodeTransitive(sh, dag, &set->combos[aIndex]) != SCM_OK)
            return static_cast<u32>(SCM_E_OUTOFMEMORY);
    }

    // 3. The per-pass counters follow changed DR passes.
    if (changed && recountPasses(sh, dag, bb, highest) != SCM_OK)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    return 0;
}

// A return of 1 tells the caller to stop with this pair, either because it was joined or because
// no other attempt could help now. A return of 0 means that this arrangement failed and a
// different order may still work.
u32 scmCheckIndependentInstructionToCombine_krv(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, COMBINE_SET_KRV* set,
                                                MIR_INST_KRV* x, MIR_INST_KRV* y, u32 cycle, u32 order) {
    if (x == nullptr || y == nullptr)
        return 1;
    // Returns 0, so that the caller goes on to its attempts with order 0.
    if (order == 1 && (scmCmbIsAccumulate_krv(x) || scmCmbIsAccumulate_krv(y)))
        return 0;
    COMBINE_KRV* cx = scmCombineAt_krv(set, x->combineIndex);
    COMBINE_KRV* cy = scmCombineAt_krv(set, y->combineIndex);
    const bool yBranch = scmCmbIsBranchClass_krv(y);
    if (dag->groupOpen && dag->groupNext != nullptr) {
        const u32 open = dag->groupNext->combineIndex;
        // x belongs to the group being issued, which may not grow any more. The one exception is a
        // branch that is alone in its combination and waits for a single predecessor.
        if (cx != nullptr && open == x->combineIndex) {
            u32 unscheduled = 0;
            const u32 yn = nodeOf(dag, y);
            if (yn != SCM_DAG_NONE)
                for (const DAG_EDGE_KRV_tag* e = dag->nodes[yn].predEdges; e != nullptr; e = e->nextPred)
                    if (e->from < dag->nodeCount && dag->nodes[e->from].insts[0] != nullptr)
                        ++unscheduled;
            const bool alone = cy == nullptr || cy->instCount == 1;
            if (!(yBranch && alone && unscheduled == 1))
                return 1;
        }
        if (cy != nullptr && open == y->combineIndex)
            return 1;
    }
    // A combination is scheduled as a unit, so all of it has to be ready in this cycle. The same
    // holds for y below, except for a branch, which is tried before it is ready.
    if (cx != nullptr && !scmCheckComboReadyForSchedule_krv(dag, x->dagNode, set, cycle))
        return 1;
    if (cy != nullptr && !yBranch && !scmCheckComboReadyForSchedule_krv(dag, y->dagNode, set, cycle))
        return 1;
    if (x->combineIndex == y->combineIndex)
        return 1;
    COMBINE_KRV* a = scmCombineAddInst_krv(sh, dag, set, SCM_OLDCMB_NONE, x, 0, SCM_OLDCMB_NONE, SCM_OLDCMB_NONE, 0,
                                           0, 0, 0, 0, nullptr, nullptr);
    if (a == nullptr)
        return 0;
    const u32 aIndex = a->index;
    u32 part = 0, first = 0, last = 0, before = 0;
    // first, last and before are filled in here and handed to the next two calls, so this check
    // has to run first. Register and kind are empty because no value passes between the two.
    if (!scmCombineCheckLimitation_krv(sh, dag, set, a, y, 0, SCM_OLDCMB_NONE, order, 0, &part, &first, &last,
                                       &before))
        return 0;
    if (!scmCheckSourceTypeLimitation_krv(sh, dag, set, aIndex, y, 0, SCM_OLDCMB_NONE, SCM_OLDCMB_NONE, order, 0,
                                          first, last, before))
        return 0;
    // No pass tracking is requested; the callers offer only instructions of the same pass.
    return scmCombineAddInst_krv(sh, dag, set, aIndex, y, 0, SCM_OLDCMB_NONE, SCM_OLDCMB_NONE, order, 0, first, last,
                                 before, nullptr, nullptr) != nullptr
               ? 1u
               : 0u;
}

u32 scmFindIndependentInstructionToCombine_krv(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, COMBINE_SET_KRV* set,
                                               u32 cycle) {
    const u64 bits = SCM_OPT_BIT(SCM_OPT_INTER_COMBINE) | SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE);
    // Without growth of the ready list since the previous step there is nothing new to pair.
    if (!(sh->optionFlags & bits) || dag->readyCount <= dag->prevReadyCount)
        return 0;
    dag->newReadyCount = 0;
    for (u32 i = 0; i < dag->readyCount; ++i) {
        // Takes the difference of the two lists: with 3 and 5 ready before and 3, 5 and 8 now,
        // only 8 is new.
        const u32 n = dag->readyList[i];
        bool seen = false;
        for (u32 k = 0; k < dag->prevReadyCount && !seen; ++k)
            seen = dag->prevReadyList[k] == n;
        if (seen)
            continue;
        // The entry is stored before the set is told to grow, so the list must have a free slot
        // beyond its count on each turn.
        dag->newReadyList[dag->newReadyCount] = n;
        if (scmAddOneToDagSet_krv(dag, SCM_OLDDAG_SET_NEW_READY) != SCM_OK)
            return static_cast<u32>(SCM_E_OUTOFMEMORY);
    }
    auto instOf = [&](u32 n) { return n < dag->nodeCount ? dag->nodes[n].insts[0] : nullptr; };
    // The same shift as in recountPasses: a long instruction counts for the pass before its own,
    // except in pass 0.
    auto passOf = [&](const MIR_INST_KRV* m) { return isLong(m) && m->drPass != 0 ? m->drPass - 1 : m->drPass; };
    for (u32 i = 0; i < dag->newReadyCount; ++i) {
        MIR_INST_KRV* a = instOf(dag->newReadyList[i]);
        if (a == nullptr || pinClass(a) != 0)
            continue;
        const u32 pass = passOf(a);
        // Up to four attempts: both role assignments with order 1, then both with order 0. The
        // first nonzero answer ends the series, and the last one needs no test because nothing
        // follows it.
        auto tryPair = [&](MIR_INST_KRV* b) {
            if (b == nullptr || b == a || pinClass(b) != 0 || passOf(b) != pass)
                return;
            if (scmCheckIndependentInstructionToCombine_krv(sh, dag, set, a, b, cycle, 1) ||
                scmCheckIndependentInstructionToCombine_krv(sh, dag, set, b, a, cycle, 1) ||
                scmCheckIndependentInstructionToCombine_krv(sh, dag, set, a, b, cycle, 0))
                return;
            scmCheckIndependentInstructionToCombine_krv(sh, dag, set, b, a, cycle, 0);
        };
        // Pairs of two old nodes are not repeated here. Each new node meets all the old ones, then
        // only the new ones after it, so no pair of new nodes comes up twice.
        for (u32 k = 0; k < dag->prevReadyCount; ++k)
            tryPair(instOf(dag->prevReadyList[k]));
        for (u32 k = i + 1; k < dag->newReadyCount; ++k)
            tryPair(instOf(dag->newReadyList[k]));
        // The block's closing branch.
        if (dag->nodeCount == 0)
            continue;
        // The branch is the DAG's last node and is fetched directly, since it need not be in a
        // ready list yet.
        MIR_INST_KRV* l = instOf(dag->nodeCount - 1);
        if (l == nullptr || l == a || !scmCmbIsBranchClass_krv(l) || l->drPass != pass)
            continue;
        // A branch that tests a's result, as its first source or as its guard predicate, depends
        // on a and cannot be joined as independent.
        const bool writesCond = writesDst(a) && ((scmCmbReads_krv(l, 0) && l->src[0].kind == a->dstKind &&
                                                  l->src[0].regNum == a->dstReg) ||
                                                 (scmCmbPredicated_krv(l) && a->dstKind == SCM_MK_P &&
                                                  a->dstReg == l->pred[SCM_PRED_GUARD].reg));
        if (writesCond)
            continue;
        COMBINE_KRV* ca = scmCombineAt_krv(set, a->combineIndex);
        // Only the last member of a combination may take the branch, so that nothing of the
        // combination follows it.
        if (ca != nullptr && ca->insts[ca->instCount - 1] != a)
            continue;
        COMBINE_KRV* cl = scmCombineAt_krv(set, l->combineIndex);
        if (cl != nullptr && cl->instCount > 1)
            continue;
        const u32 ln = nodeOf(dag, l);
        // A branch without a node of its own counts as reached, which rules the join out below.
        bool reached = ln == SCM_DAG_NONE || inMulti(dag, a->dagNode, ln);
        if (ca != nullptr)
            for (u32 p = 0; p + 1 < ca->instCount && !reached; ++p) {
                // Earlier members are tested too: one that has no path to a but has the branch in
                // its multiReach set also prevents the join.
                const u32 mn = ca->insts[p]->dagNode;
                if (inReach(dag, mn, a->dagNode))
                    continue;   // members ahead of A that reach it are not tested
                reached = inMulti(dag, mn, ln);
            }
        // The outcome is not needed: a successful join is recorded in the set, and after a failure
        // the branch simply stays on its own.
        if (!reached)
            scmCheckIndependentInstructionToCombine_krv(sh, dag, set, a, l, cycle, 1);
    }
    return 0;
}
