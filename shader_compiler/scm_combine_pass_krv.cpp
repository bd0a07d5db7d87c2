// Dependent instruction combining of one block: producers paired with the
// consumers of their results into static chains (SFWD) and inter
// combinations (IFWD, OPB, CC), the pair check over the candidate sequences,
// the merge of two combinations with its def-use update, and the two FMAD
// rewrites (the split for a SEL and the lone FMAD).

#include "scm_combine.h"
#include "scm_dfa.h"

namespace {

// Channels wrap within an aligned group of four registers: r = 6 and c = 3 give 4 + (9 & 3), which
// is 5.
u32 channelReg(u32 r, u32 c) { return (r & ~3u) + ((r + c) & 3u); }
bool isFlagPred(u32 kind, u32 reg) { return kind == SCM_MK_P && scmCmbIsSvcc_krv(reg); }
// Channels a dependence covers: only channel 0 for accumulates and flag predicates.
u32 lastChannel(const MIR_INST_KRV* producer, u32 regKind, u32 regNum) {
    // An accumulate may have a nonzero auxValue, but its result is still treated as one channel,
    // so the walks over definitions must not go past it.
    if (scmCmbIsAccumulate_krv(producer) || isFlagPred(regKind, regNum))
        return 0;
    // auxValue is the number of channels minus one; the clamp keeps walks inside one group of
    // four.
    return producer->auxValue < 4 ? producer->auxValue : 3u;
}
// Register class of a dependence kind; SCM_NONE for kinds without one.
u32 classFor(SCM_SHADER_INFO_KRV* sh, u32 regKind) {
    // Besides returning the class, this switches the allocation type of the shader, and the
    // definition and web lookups that follow depend on it. Some callers use it for that effect
    // alone. The returned 1 or 0 is later compared with the register class of dependence edges.
    if (regKind == SCM_MK_P) {
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
        return 1;
    }
    if (regKind == SCM_MK_R) {
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        return 0;
    }
    // The allocation type is left as it was for other kinds.
    return SCM_NONE;
}
// Reads one bit of the node's reach bitmap: for to = 37 that is bit 5 of word 1. Callers refuse a
// pair when the bit is set; a node without a bitmap counts as not set.
bool inMultiReach(const DAG_tag* dag, u32 from, u32 to) {
    if (from >= dag->nodeCount || to >= dag->nodeCount)
        return false;
    const u32* mr = dag->nodes[from].multiReach;
    return mr != nullptr && ((mr[to >> 5] >> (to & 31)) & 1u);
}
// The consumers still accepted when bit 0 of a node's combine hints is set.
bool restrictedConsumerOk(const MIR_INST_KRV* c) {
    const u32 op = scmCmbOp_krv(c);
    return c->opcode == SCM_CMB_FMAD || (op >= 0x0D00 && op <= 0x0DFF) || (c->opcode & SCM_EUA_SAMPLE) ||
           (op >= 0x1120 && op <= 0x11B0) || (op >= 0x1810 && op <= 0x18E0);
}
// The hint restricts inter combinations only; static ones and consumers outside the graph pass.
bool hintsAllow(const DAG_tag* dag, const COMBINE_CREATE_PARAM_tag& cp, const MIR_INST_KRV* c) {
    if (c->dagNode >= dag->nodeCount || !(dag->nodes[c->dagNode].combineHints & 1u) || cp.staticCombine)
        return true;
    return restrictedConsumerOk(c);
}
// Zeroes the block and marks it as having no register yet. The limitation checks accept such a
// block without a pair test, and the merge then leaves the uses alone.
COMBINE_CREATE_PARAM_tag freshParam(MIR_INST_KRV* producer, u32 staticCombine, u32 keepOrder) {
    COMBINE_CREATE_PARAM_tag cp{};
    cp.producer = producer;
    cp.staticCombine = staticCombine;
    cp.keepOrder = keepOrder;
    cp.regNum = SCM_COMBINE_NONE;
    return cp;
}
// Fills m with the multiply half of x. It must run before turnIntoFadd, which overwrites source 1
// of x.
void insertFmulBefore(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* x, MIR_INST_KRV* m) {
    m->opcode = SCM_CMB_FMUL;
    // Both halves need the same guards, or the add could run without its product.
    for (u32 t = 0; t < SCM_PRED_SLOTS; ++t)
        m->pred[t] = x->pred[t];
    m->dstKind = SCM_MK_IFWD;
    m->dstReg = x->dstReg;
    // m gets no result modifier or shift; those of x stay on the add, which yields the final
    // value.
    m->dstResultMod = 0;
    m->dstShift = 0;
    m->src[0] = x->src[0];
    m->src[1] = x->src[1];
    m->auxValue = x->auxValue;
    // The link to x together with GROUP_NEXT states that m forwards into x.
    m->groupLeader = x;
    m->mirFlags = (m->mirFlags & ~SCM_MIRF_GROUP_JOINED) | SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_END;
    m->staticType = SCM_STAGE_ALU;
    m->combineIndex = m->comboIndex = SCM_COMBINE_NONE;
    (void)sh;
}
// Turns x into the add that takes the product over IFWD as source 0 and the old addend as source
// 1. Its predicates and destination are kept.
void turnIntoFadd(MIR_INST_KRV* x) {
    x->opcode = SCM_CMB_FADD;
    x->src[1] = x->src[2];
    x->src[0].kind = SCM_MK_IFWD;
    x->src[0].modifier = 0;
    // The product comes per channel, so a broadcast bit left from the old multiplicand must go.
    x->src[0].chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
    // The saved kind stays a register kind, as the saved-kind comparison of the limitation rules
    // expects of a forwarded operand.
    x->src[0].savedKind = SCM_MK_R;
    x->groupLeader = nullptr;
    x->mirFlags &= ~(SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED | SCM_MIRF_GROUP_END);
    x->staticType = SCM_STAGE_ALU;
}
bool registerSource(u32 k) { return k == SCM_MK_R || k == SCM_MK_R_I; }

}  // namespace

u32 scmIsDstInstOnlyHasOneUsage_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* producer, u32 flag, u32 regKind, u32 regNum,
                                    MIR_INST_KRV** consumer, u32* onlyUse, u32* allocClass) {
    (void)flag;
    // The return value is not the answer: 0 means the result cannot be analysed or is unusable, 1
    // means consumer and onlyUse were filled in. An unused result gives onlyUse = 1 with a null
    // consumer, so callers must test both.
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    const u32 cls = classFor(sh, regKind);
    if (allocClass != nullptr)
        *allocClass = cls;
    MIR_INST_KRV* found = nullptr;
    u32 position = SCM_NONE;
    bool single = true, multiDef = false;
    const u32 last = lastChannel(producer, regKind, regNum);
    // Every channel has to lead to the same instruction and the same source slot, or the value
    // could not be replaced by one forwarded operand.
    for (u32 c = 0; c <= last && single; ++c) {
        const u32 reg = channelReg(regNum, c);
        const u32 d = scmFindDefForInst_krv(sh, reg, producer, 1);
        if (d == SCM_NONE || st->defs == nullptr || d >= st->defs->count)
            return 0;
        const DEFINITION_KRV& def = st->defs->defs[d];
        // A web with a second definition means some use may get its value from elsewhere. The flag
        // stays set for the later channels.
        if (st->webs != nullptr && def.web < st->webs->count) {
            const u32 fd = st->webs->webs[def.web].firstDef;
            if (fd < st->defs->count && st->defs->defs[fd].nextInWeb != SCM_NONE)
                multiDef = true;
        }
        const u32 u = def.firstUse;
        // A channel without uses does not disqualify the others.
        if (u == SCM_NONE || u >= st->uses->count)
            continue;
        const USAGE_KRV& use = st->uses->uses[u];
        // A second use of the same channel settles the question; consumer then keeps what earlier
        // channels found.
        if (use.nextOfDef != SCM_NONE) {
            single = false;
            break;
        }
        if (use.inst == SCM_PSEUDO_EXIT_INST)
            break;
        MIR_INST_KRV* user = use.inst;
        // Forwarding works only within one block, so a user elsewhere, or at the routine entry,
        // counts as not single.
        if (user == nullptr || user == SCM_PSEUDO_ENTRY_INST || user->routineIndex != producer->routineIndex ||
            user->blockIndex != producer->blockIndex) {
            single = false;
            break;
        }
        // If another definition of the web also reaches this user, the operand may hold either
        // value and cannot be taken from this producer, so the whole query fails.
        if (multiDef && st->webs != nullptr && def.web < st->webs->count) {
            for (u32 od = st->webs->webs[def.web].firstDef; od != SCM_NONE && od < st->defs->count;
                 od = st->defs->defs[od].nextInWeb) {
                if (od == d)
                    continue;
                for (u32 ou = st->defs->defs[od].firstUse; ou != SCM_NONE && ou < st->uses->count;
                     ou = st->uses->uses[ou].nextOfDef)
                    if (st->uses->uses[ou].inst == user)
                        return 0;
            }
        }
        if (found != nullptr && found != user) {
            single = false;
            break;
        }
        if (position != SCM_NONE && position != use.source) {
            single = false;
            found = user;
            break;
        }
        // A slot above 2 is not one of the three operands, and the R_I and R_XS kinds cannot be
        // replaced by a forward. The consumer is still reported.
        if (use.source > 2 || user->src[use.source].kind == SCM_MK_R_I || user->src[use.source].kind == SCM_MK_R_XS) {
            single = false;
            found = user;
            break;
        }
        position = use.source;
        found = user;
    }
    if (consumer != nullptr)
        *consumer = found;
    if (onlyUse != nullptr)
        *onlyUse = single ? 1u : 0u;
    return 1;
}

u32 scmFillUsageSrcIndexMask_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_CREATE_PARAM_tag* cp) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    classFor(sh, cp->regKind);
    // The mask has one bit for each operand of the consumer fed by the producer: read in sources 0
    // and 2, it becomes 5. The repeat-count check depends on it.
    cp->srcMask = 0;
    MIR_INST_KRV* c = cp->consumer;
    const COMBINE_INFO_KRV_tag* rec = scmCombineInfoAt_krv(sh, c->combineIndex);
    // Strict mode is for an inter combination whose producer has several uses and whose consumer
    // sits in a combo of more than one instruction. With onlyUse set it is off, so the call then
    // returns 1.
    const bool strict = !cp->onlyUse && !cp->staticCombine && rec != nullptr && c->comboIndex < 4 &&
                        rec->combo[c->comboIndex].lastInst > rec->combo[c->comboIndex].firstInst;
    const u32 last = lastChannel(cp->producer, cp->regKind, cp->regNum);
    for (u32 ch = 0; ch <= last; ++ch) {
        const u32 d = scmFindDefForInst_krv(sh, channelReg(cp->regNum, ch), cp->producer, 1);
        if (d == SCM_NONE || d >= st->defs->count)
            continue;
        for (u32 u = st->defs->defs[d].firstUse; u != SCM_NONE && u < st->uses->count; u = st->uses->uses[u].nextOfDef) {
            const USAGE_KRV& use = st->uses->uses[u];
            if (use.inst == c) {
                // A shift by 32 or more would be undefined, hence the bound.
                if (use.source < 32)
                    cp->srcMask |= 1u << use.source;
                continue;
            }
            // Another member of the consumer's combo reads the same value. Only one consumer is
            // rewritten to the forward path, so in strict mode the pair is refused.
            if (strict && use.inst != SCM_PSEUDO_EXIT_INST && use.inst != SCM_PSEUDO_ENTRY_INST && use.inst != nullptr &&
                use.inst->combineIndex == c->combineIndex && use.inst->comboIndex == c->comboIndex)
                return 0;
        }
    }
    return 1;
}

u32 scmCheckCombineLimitation_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_CREATE_PARAM_tag* cp) {
    // Tests whether the pair can be merged by trying the possible combo and instruction orders in
    // a scratch record. Both instructions get records if they have none, and a failure to get one
    // refuses the pair.
    const u32 ci = scmGetCombineInfoIndexForInst_krv(sh, cp->consumer);
    const u32 pi = ci == SCM_COMBINE_NONE ? ci : scmGetCombineInfoIndexForInst_krv(sh, cp->producer);
    if (ci == SCM_COMBINE_NONE || pi == SCM_COMBINE_NONE)
        return 0;
    // The scratch record has to be given back with the matching End call on each path out of the
    // loop.
    const u32 ti = scmBeginFindValidComboAndInstructionSequence_krv(sh);
    if (ti == SCM_COMBINE_NONE)
        return 0;
    // The search state lives in cp and must be cleared, or the search would resume where an
    // earlier one stopped.
    for (u32& w : cp->srcOp)
        w = 0;
    cp->nextSeq = 0;
    for (;;) {
        // The records are looked up by index again in each round, so no pointer is kept across the
        // calls of the previous one.
        COMBINE_INFO_KRV_tag* prod = scmCombineInfoAt_krv(sh, pi);
        COMBINE_INFO_KRV_tag* cons = scmCombineInfoAt_krv(sh, ci);
        COMBINE_INFO_KRV_tag* tmp = scmCombineInfoAt_krv(sh, ti);
        // All orders are used up: the pair is refused and changes made to a MOV on trial are taken
        // back.
        if (!scmFindNextValidComboAndInstructionSequence_krv(sh, prod, cons, tmp, cp)) {
            scmEndFindValidComboAndInstructionSequence_krv(sh, ti);
            scmRollBackChangedMov_krv(sh, cp, 0);
            return 0;
        }
        // A failed rule rejects only this order, and the loop goes on with the next. The first
        // order to pass them all ends the search.
        if (!scmCheckComboAndInstructionSequenceMoreLimitation_krv(sh, tmp, cp) ||
            !scmCheckInstructionPredicateLimitation_krv(sh, tmp, cp) || !scmCheckRepeatCountLimitation_krv(sh, tmp, cp) ||
            !scmCheckResourceAccessLimitation_krv(sh, tmp, cp) || !scmCheckSourceTypeLimitation_krv(sh, tmp, cp))
            continue;
        // This check ignores the record and looks at the pair alone, so its verdict is final and
        // no further order is tried.
        const u32 ok = scmCheckWARConflictLimitation_krv(sh, tmp, cp);
        scmEndFindValidComboAndInstructionSequence_krv(sh, ti);
        // The verdict is passed along, so the rollback can tell a kept trial from a rejected one.
        scmRollBackChangedMov_krv(sh, cp, ok);
        return ok;
    }
}

namespace {
u32 checkRecord(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* r) {
    // Runs the rules on a finished record, with no pair, which makes the predicate and repeat
    // checks look at every forward inside it. A null record fails, and the first failing rule
    // skips the rest.
    return r != nullptr && scmCheckComboAndInstructionCountLimitation_krv(sh, r, nullptr, nullptr) &&
                   scmCheckInstructionPredicateLimitation_krv(sh, r, nullptr) &&
                   scmCheckComboAndInstructionSequenceLimitation_krv(sh, r, nullptr, nullptr) &&
                   scmCheckComboAndInstructionSequenceMoreLimitation_krv(sh, r, nullptr) &&
                   scmCheckRepeatCountLimitation_krv(sh, r, nullptr) && scmCheckResourceAccessLimitation_krv(sh, r, nullptr) &&
                   scmCheckSourceTypeLimitation_krv(sh, r, nullptr)
               ? 1u
               : 0u;
}
}  // namespace

u32 scmCheckCombineLimitation_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* record, u32* flags) {
    // The caller's array needs three entries. They are set to 1 whatever the verdict is, which
    // comes from the return value alone.
    if (flags != nullptr)
        flags[0] = flags[1] = flags[2] = 1;
    return checkRecord(sh, record);
}

u32 scmCheckCombineLimitation_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32* flags) {
    // If no record can be built for inst, r is null and the check returns 0.
    COMBINE_INFO_KRV_tag* r = scmInitializeCombineInfo_krv(sh, nullptr, inst, nullptr, 0);
    const u32 ok = scmCheckCombineLimitation_krv(sh, r, flags);
    return ok;
}

u32 scmCheckCombineLimitation_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* first, MIR_INST_KRV* second) {
    // Asks whether the two instructions could stand together in one combo, using a record made
    // just for that.
    return checkRecord(sh, scmInitializeOneComboCombineInfo_krv(sh, nullptr, first, second));
}

u32 scmUpdateDUAfterCombine_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_CREATE_PARAM_tag* cp) {
    // Removes the consumer's uses of the producer's register once the value is forwarded. Uses by
    // other instructions stay, so the register result remains live for them.
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    classFor(sh, cp->regKind);
    const u32 last = lastChannel(cp->producer, cp->regKind, cp->regNum);
    for (u32 ch = 0; ch <= last; ++ch) {
        const u32 d = scmFindDefForInst_krv(sh, channelReg(cp->regNum, ch), cp->producer, 1);
        if (d == SCM_NONE || d >= st->defs->count)
            continue;
        u32 u = st->defs->defs[d].firstUse;
        while (u != SCM_NONE && u < st->uses->count) {
            // Fetched first because the removal unlinks u from the list being walked.
            const u32 next = st->uses->uses[u].nextOfDef;
            if (st->uses->uses[u].inst == cp->consumer)
                scmRemoveUsageFromWeb_krv(sh, st->defs->defs[d].web, d, u);
            u = next;
        }
    }
    return 1;
}

u32 scmAddSrcCombineToDstCombine_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_CREATE_PARAM_tag* cp) {
    // Merges the consumer's record into the producer's and returns the producer's index, or
    // SCM_COMBINE_NONE if nothing was merged. Callers compare the result with the record they are
    // growing.
    const u32 ci = scmGetCombineInfoIndexForInst_krv(sh, cp->consumer);
    const u32 pi = ci == SCM_COMBINE_NONE ? ci : scmGetCombineInfoIndexForInst_krv(sh, cp->producer);
    // Two instructions already in one record have nothing to merge, and the copy and free below
    // would destroy their shared record.
    if (ci == SCM_COMBINE_NONE || pi == SCM_COMBINE_NONE || ci == pi)
        return SCM_COMBINE_NONE;
    const u32 ti = scmBeginFindValidComboAndInstructionSequence_krv(sh);
    if (ti == SCM_COMBINE_NONE)
        return SCM_COMBINE_NONE;
    // Rebuilds the order accepted earlier from the state kept in cp, so the pair check must have
    // succeeded on the same block before.
    if (!scmGenerateCheckingCombine_krv(sh, scmCombineInfoAt_krv(sh, pi), scmCombineInfoAt_krv(sh, ci),
                                        scmCombineInfoAt_krv(sh, ti), cp)) {
        scmEndFindValidComboAndInstructionSequence_krv(sh, ti);
        return SCM_COMBINE_NONE;
    }
    // The merged result replaces the producer's record before the consumer's is freed; from here
    // on the old consumer index is invalid.
    scmCopyCombineInfo_krv(sh, pi, ti);
    scmFreeCombineInfo_krv(scmCombineInfoAt_krv(sh, ci), 1);
    // The checking record's members are scratch copies: drop them unlinked.
    COMBINE_INFO_KRV_tag* tmp = scmCombineInfoAt_krv(sh, ti);
    for (u32 k = 0; k < 4; ++k)
        tmp->inst[k] = nullptr;
    tmp->instCount = 0;
    tmp->isFree = 1;
    // Uses are touched only after the merge has succeeded and only if a register was forwarded.
    if (cp->regNum != SCM_COMBINE_NONE)
        scmUpdateDUAfterCombine_krv(sh, cp);
    return pi;
}

i32 scmFindDependentInstructionToCombineInternal_krv(DAG_tag* dag, COMBINE_CREATE_PARAM_tag* cp, u32 node,
                                                     NODE_INST_INDEX_tag* out) {
    // Looks for one consumer of the chosen register. The result is in out, which stays
    // SCM_DAG_NONE when nothing fits; SCM_OK alone says nothing about success.
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    MIR_INST_KRV* producer = cp->producer;
    MIR_INST_KRV* consumer = nullptr;
    u32 onlyUse = 0, cls = SCM_NONE;
    out->node = out->pos = SCM_DAG_NONE;
    if (!scmIsDstInstOnlyHasOneUsage_krv(sh, producer, 0, cp->regKind, cp->regNum, &consumer, &onlyUse, &cls))
        return SCM_OK;
    NODE_INST_INDEX_tag cand = {SCM_DAG_NONE, SCM_DAG_NONE};
    if (onlyUse) {
        // A CLD with a single use is handled as an inter combination. This changes cp itself, so
        // the caller sees it even when no pair is found and then skips its flag search.
        if (scmCmbIsCld_krv(producer))
            cp->staticCombine = 0;
        // Trials work on a copy, so cp receives a consumer and search state only from a pair that
        // passed.
        COMBINE_CREATE_PARAM_tag copy = *cp;
        copy.onlyUse = 1;
        if (consumer == nullptr || consumer->dagNode >= dag->nodeCount || !hintsAllow(dag, copy, consumer))
            return SCM_OK;
        copy.consumer = consumer;
        // Must come before the limitation check, which reads the mask. Its result needs no test
        // here, as strict mode is off for a single use.
        scmFillUsageSrcIndexMask_krv(sh, &copy);
        if (!scmCheckCombineLimitation_krv(sh, &copy) || inMultiReach(dag, node, consumer->dagNode))
            return SCM_OK;
        *cp = copy;
        cand = {consumer->dagNode, consumer->nodePosition};
    } else {
        COMBINE_CREATE_PARAM_tag copy = *cp;
        copy.onlyUse = 0;
        // best starts at SCM_DAG_NONE, which has to compare above every node number for the filter
        // below to let the first candidate in.
        u32 best = SCM_DAG_NONE, bestOpcode = producer->opcode, bestStage = producer->staticType;
        if (producer->dagNode >= dag->nodeCount)
            return SCM_OK;
        for (DAG_EDGE_KRV_tag* e = dag->nodes[producer->dagNode].succEdges; e != nullptr; e = e->nextSucc) {
            // One edge can stand for several dependences between the same nodes, so its whole
            // history is searched for those starting at this very instruction.
            for (u32 h = e->history; h != SCM_DAG_NONE && h < dag->edgePoolCount; h = dag->edgePool[h].prev) {
                const DAG_EDGE_HISTORY_KRV_tag x = dag->edgePool[h];
                // Only true read-after-write dependences of the right class count, and the lowest
                // consumer node wins: after a hit at node 7, node 9 is skipped and node 5 replaces
                // it.
                if (x.from != producer->dagNode || x.fromPos != producer->nodePosition || x.type != SCM_CONFLICT_RAW ||
                    x.regClass != cls || x.to > best || x.to >= dag->nodeCount)
                    continue;
                MIR_INST_KRV* c = dag->nodes[x.to].insts[x.toPos & 3];
                if (c == nullptr || !hintsAllow(dag, copy, c))
                    continue;
                copy.consumer = c;
                // With several uses the mask step can refuse, when another member of the
                // consumer's combo reads the value too.
                if (!scmFillUsageSrcIndexMask_krv(sh, &copy) || !scmCheckCombineLimitation_krv(sh, &copy) ||
                    inMultiReach(dag, node, c->dagNode))
                    continue;
                best = x.to;
                cand = {x.to, c->nodePosition};
                // The checks may leave the producer with a different opcode, so its state is noted
                // together with the candidate it belongs to.
                bestOpcode = producer->opcode;
                bestStage = producer->staticType;
                *cp = copy;
            }
        }
        // A later trial changed the producer; the opcode and stage that go with the chosen
        // candidate are put back.
        if (best != SCM_DAG_NONE && producer->opcode != bestOpcode) {
            producer->opcode = bestOpcode;
            producer->staticType = bestStage;
        }
    }
    if (cand.node == SCM_DAG_NONE)
        return SCM_OK;
    MIR_INST_KRV* c = dag->nodes[cand.node].insts[cand.pos & 3];
    // A consumer already in the producer's record is no new partner, so out is left empty.
    if (c != nullptr && c->combineIndex != SCM_COMBINE_NONE && c->combineIndex == producer->combineIndex)
        return SCM_OK;
    *out = cand;
    return SCM_OK;
}

i32 scmFindDependentInstructionToCombine_krv(DAG_tag* dag, COMBINE_CREATE_PARAM_tag* cp, u32 node,
                                             NODE_INST_INDEX_tag* out) {
    MIR_INST_KRV* p = cp->producer;
    out->node = out->pos = SCM_DAG_NONE;
    const u32 k = p->dstKind;
    // Results that already travel over a forward path, or have one of the other kinds listed, do
    // not start a search.
    const bool forwardKind = k == SCM_MK_R_I || k == SCM_MK_IFWD || k == SCM_MK_CC || k == SCM_MK_OPB ||
                             k == SCM_MK_SFWD || k == SCM_MK_R_XS || k == SCM_MK_LPC || k == SCM_MK_ILPC;
    if ((p->opcode & SCM_EUA_DST) && !forwardKind) {
        // A static chain searches under the destination's own kind, an inter combination always as
        // a plain register.
        cp->regKind = cp->staticCombine ? k : SCM_MK_R;
        cp->regNum = p->dstReg;
        i32 r = scmFindDependentInstructionToCombineInternal_krv(dag, cp, node, out);
        if (r != SCM_OK)
            return r;
    }
    // If the main result found no partner, an instruction that sets the condition code may still
    // feed a reader of its flags. This is done for static chains only.
    if (cp->staticCombine && out->node == SCM_DAG_NONE && (p->mirFlags & SCM_MIRF_SET_CC)) {
        // Tries the five flag predicates, which are numbered 4 apart, from SCM_SVCC_FIRST to
        // SCM_SVCC_FIRST + 16, and stops at the first with a partner.
        for (u32 f = 0; f < 5 && out->node == SCM_DAG_NONE; ++f) {
            cp->regKind = SCM_MK_P;
            cp->regNum = SCM_SVCC_FIRST + 4 * f;
            i32 r = scmFindDependentInstructionToCombineInternal_krv(dag, cp, node, out);
            if (r != SCM_OK)
                return r;
        }
    }
    return SCM_OK;
}

i32 scmFindDependentStaticCombine_krv(u32 routine, u32 block, DAG_tag* dag, u32* changed) {
    (void)routine; (void)block;
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    for (u32 n = 0; n < dag->nodeCount; ++n) {
        for (u32 p = 0; p < 4; ++p) {
            // Fetched anew for each position, since a merge in the previous round may have changed
            // the node or its instruction count.
            DAG_NODE_KRV_tag& N = dag->nodes[n];
            if (!(N.state & SCM_DAGN_VALID) || p >= N.instCount)
                break;
            MIR_INST_KRV* m = N.insts[p];
            // A joined instruction was already taken into another one's group and cannot start a
            // chain.
            if (m == nullptr || (m->mirFlags & SCM_MIRF_GROUP_JOINED))
                continue;
            const u32 t = m->staticType;
            // BYPBIT, BR and unstaged instructions cannot lead a static chain, and BYPMOV can only
            // as a CLD.
            if (t == SCM_STAGE_NONE || t == SCM_STAGE_BYPBIT || t == SCM_STAGE_BR ||
                (t == SCM_STAGE_BYPMOV && !scmCmbIsCld_krv(m)))
                continue;
            MIR_INST_KRV* producer = m;
            u32 record = SCM_COMBINE_NONE, found = 0, list[3];
            // Grows one chain: each accepted consumer becomes the next producer, as in A to B to
            // C. It ends when no partner is found, a merge fails or three nodes have been added.
            for (;;) {
                if (record == SCM_COMBINE_NONE) {
                    record = scmGetCombineInfoIndexForInst_krv(sh, producer);
                    if (record == SCM_COMBINE_NONE)
                        break;
                }
                COMBINE_CREATE_PARAM_tag cp = freshParam(producer, 1, 0);
                NODE_INST_INDEX_tag out = {SCM_DAG_NONE, SCM_DAG_NONE};
                i32 r = scmFindDependentInstructionToCombine_krv(dag, &cp, n, &out);
                if (r != SCM_OK)
                    return r;
                if (out.node == SCM_DAG_NONE)
                    break;
                // Taken before the records are merged, while the found position still applies.
                MIR_INST_KRV* next = dag->nodes[out.node].insts[out.pos & 3];
                // Every link must land in the record the chain began with; another result means
                // the merge failed.
                if (scmAddSrcCombineToDstCombine_krv(sh, &cp) != record)
                    break;
                list[found++] = out.node;
                if (found == 3 || next == nullptr)
                    break;
                producer = next;
            }
            // The nodes are merged once, after the search, so the node numbers collected in list
            // stay valid while the chain grows. Links made before a failed one are still merged.
            if (found > 0) {
                if (scmMergeDAGNodesIPS_krv(dag, n, list, found) < 0)
                    return SCM_E_OUTOFMEMORY;
                if (changed != nullptr)
                    *changed = 1;
            }
        }
    }
    return SCM_OK;
}

i32 scmFindDependentInterCombine_krv(u32 routine, u32 block, DAG_tag* dag, u32* changed) {
    (void)routine; (void)block;
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    for (u32 n = 0; n < dag->nodeCount; ++n) {
        for (u32 p = 0; p < 4; ++p) {
            DAG_NODE_KRV_tag& N = dag->nodes[n];
            if (!(N.state & SCM_DAGN_VALID) || p >= N.instCount)
                break;
            MIR_INST_KRV* m = N.insts[p];
            // Instructions that already forward at the end of a group, and the two bypass stages,
            // are not used as producers.
            if (m == nullptr || (m->mirFlags & SCM_MIRF_GROUP_END) || m->staticType == SCM_STAGE_BYPMOV ||
                m->staticType == SCM_STAGE_BYPBIT)
                continue;
            MIR_INST_KRV* producer = nullptr;
            u32 record = SCM_COMBINE_NONE;
            // An instruction without a record is its own producer and gets a record; otherwise the
            // producer is picked from its combo.
            if (m->combineIndex == SCM_COMBINE_NONE) {
                producer = m;
                record = scmGetCombineInfoIndexForInst_krv(sh, m);
                if (record == SCM_COMBINE_NONE)
                    continue;
            } else {
                COMBINE_INFO_KRV_tag* r = scmCombineInfoAt_krv(sh, m->combineIndex);
                if (r == nullptr || m->comboIndex >= 4 || m->comboIndex >= r->comboCount)
                    continue;
                record = m->combineIndex;
                const COMBINE_COMBO_KRV& c = r->combo[m->comboIndex];
                // The combo's last instruction already forwards onwards, so the combo can take no
                // further consumer.
                if (r->inst[c.lastInst & 3] == nullptr || (r->inst[c.lastInst & 3]->mirFlags & SCM_MIRF_GROUP_END))
                    continue;
                // Walks back from the end to the last register writer, whose value leaves the
                // combo. The index is signed so that the loop can stop below a firstInst of 0.
                for (int i = c.lastInst; i >= c.firstInst && producer == nullptr; --i) {
                    MIR_INST_KRV* w = r->inst[i & 3];
                    if (w != nullptr && (w->opcode & SCM_EUA_DST) && w->dstKind == SCM_MK_R)
                        producer = w;
                }
                if (producer == nullptr)
                    continue;
            }
            COMBINE_CREATE_PARAM_tag cp = freshParam(producer, 0, 0);
            NODE_INST_INDEX_tag out = {SCM_DAG_NONE, SCM_DAG_NONE};
            i32 r = scmFindDependentInstructionToCombine_krv(dag, &cp, n, &out);
            if (r != SCM_OK)
                return r;
            // A consumer in the same node leaves no second node to merge.
            if (out.node == SCM_DAG_NONE || out.node == n)
                continue;
            // The graph is changed only after the records have really been merged.
            if (scmAddSrcCombineToDstCombine_krv(sh, &cp) != record)
                continue;
            u32 list[1] = {out.node};
            if (scmMergeDAGNodesIPS_krv(dag, n, list, 1) < 0)
                return SCM_E_OUTOFMEMORY;
            if (changed != nullptr)
                *changed = 1;
        }
    }
    return SCM_OK;
}

i32 scmResolveFMADToInterCombinedFMULFADD_krv(u32 routine, u32 block, DAG_tag* dag, u32* changed) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    if (bb == nullptr || bb->firstMir == nullptr)
        return SCM_OK;
    // Splits an FMAD that found no partner into an FMUL forwarding to an FADD, both kept in one
    // node.
    for (MIR_INST_KRV* x = bb->firstMir; x != nullptr; x = x->next) {
        const bool last = x == bb->lastMir;
        // Only a lone FMAD: one that neither forwards nor is forwarded into.
        const bool member = (x->mirFlags & SCM_MIRF_GROUP_NEXT) ||
                            (x->prev != nullptr && (x->prev->mirFlags & SCM_MIRF_GROUP_NEXT) && x->prev->groupLeader == x);
        // All three operands must come from registers; an operand that is, for example, already
        // forwarded rules the split out.
        if (x->opcode == SCM_CMB_FMAD && !member && registerSource(x->src[0].kind) && registerSource(x->src[1].kind) &&
            registerSource(x->src[2].kind)) {
            // The insertion takes the position in at and returns the new instruction there. This
            // variant updates the surrounding structures itself, so no block or use fixes follow
            // here.
            MIR_INST_KRV* at = x;
            if (scmInsertMirInstAutoUpdate_krv(&at, sh, nullptr, 1) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            MIR_INST_KRV* m = at;
            insertFmulBefore(sh, x, m);
            turnIntoFadd(x);
            // The multiply takes position 0 and the add position 1 of the same node, so the
            // scheduler cannot pull the pair apart. The slots are overwritten from the start.
            if (x->dagNode < dag->nodeCount) {
                DAG_NODE_KRV_tag& N = dag->nodes[x->dagNode];
                N.insts[0] = m;
                N.insts[1] = x;
                N.instCount = 2;
                m->dagNode = m->prevDagNode = x->dagNode;
                m->nodePosition = m->prevPosition = 0;
                x->nodePosition = x->prevPosition = 1;
            }
            // The old record described a lone FMAD; its indices are cleared before a new record is
            // built from m.
            x->combineIndex = x->comboIndex = SCM_COMBINE_NONE;
            COMBINE_INFO_KRV_tag* rec = scmInitializeCombineInfo_krv(sh, nullptr, m, nullptr, 0);
            if (rec != nullptr && x->dagNode < dag->nodeCount)
                dag->nodes[x->dagNode].combineIndex = rec->index;
            if (changed != nullptr)
                *changed = 1;
        }
        // The list is followed by next, so the block's last instruction has to be recognised
        // explicitly.
        if (last)
            break;
    }
    return SCM_OK;
}

i32 scmDoDependentInstructionCombine_krv(u32 routine, u32 block, DAG_tag* dag, u32 kind, u32* changed) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    if (changed != nullptr)
        *changed = 0;
    // Kind 0 runs the static chains, 1 the inter combinations and 2 both. Static chains come first
    // so that the inter search can start from whole combos, and the FMAD split comes last so that
    // it takes only those still alone.
    i32 r = SCM_OK;
    const u64 opts = sh->optionFlags;
    if ((opts & SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE)) && (kind == 0 || kind == 2))
        r = scmFindDependentStaticCombine_krv(routine, block, dag, changed);
    if (r == SCM_OK && (opts & SCM_OPT_BIT(SCM_OPT_INTER_COMBINE)) && (kind == 1 || kind == 2)) {
        r = scmFindDependentInterCombine_krv(routine, block, dag, changed);
        if (r == SCM_OK)
            r = scmResolveFMADToInterCombinedFMULFADD_krv(routine, block, dag, changed);
    }
    // The searches switch the allocation type to match predicates or registers, so it is set back
    // to CRF, after an error as well.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return r;
}

i32 scmSplitFmadForSel_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    // Unlike the other FMAD rewrite this one has no graph to update, but it has to move the uses
    // and block links by hand. It needs both combine options, since the halves are meant to go
    // into different combinations.
    const u64 both = SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE) | SCM_OPT_BIT(SCM_OPT_INTER_COMBINE);
    if ((sh->optionFlags & both) != both)
        return SCM_OK;
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (bb == nullptr || bb->firstMir == nullptr)
        return SCM_OK;
    for (MIR_INST_KRV* x = bb->firstMir; x != nullptr; x = x->next) {
        const bool last = x == bb->lastMir;
        if (x->opcode == SCM_CMB_FMAD && !(x->mirFlags & SCM_MIRF_GROUP_NEXT) && x->dstKind == SCM_MK_R) {
            MIR_INST_KRV* s = nullptr;
            u32 only = 0;
            // The FMAD must have a SEL in the same block as its only user, and that SEL must be in
            // no group yet. A value forwarded over SFWD into source 2 rules the split out, because
            // the new FMUL would stand between it and the add.
            const bool ok = scmIsDstInstOnlyHasOneUsage_krv(sh, x, 0, SCM_MK_R, x->dstReg, &s, &only, nullptr) && only &&
                            s != nullptr && s->opcode == SCM_CMB_SEL && s->blockIndex == x->blockIndex &&
                            s->routineIndex == x->routineIndex && !(s->mirFlags & SCM_MIRF_GROUP_NEXT) &&
                            !(s->prev != nullptr && (s->prev->mirFlags & SCM_MIRF_GROUP_NEXT)) &&
                            x->src[2].kind != SCM_MK_SFWD;
            if (ok) {
                // Counts register operands of the SEL and of the FMAD with all instructions
                // forwarding into it.
                u32 reads = 0;
                for (u32 k = 0; k < 3; ++k)
                    reads += registerSource(s->src[k].kind) ? 1u : 0u;
                // Walks back over the instructions that forward towards x, so that their register
                // reads are counted as well.
                MIR_INST_KRV* head = x;
                while (head->prev != nullptr && (head->prev->mirFlags & SCM_MIRF_GROUP_NEXT))
                    head = head->prev;
                for (MIR_INST_KRV* i = head; i != nullptr; i = i->next) {
                    for (u32 k = 0; k < 3; ++k)
                        reads += scmCmbReads_krv(i, k) && registerSource(i->src[k].kind) ? 1u : 0u;
                    if (i == x)
                        break;
                }
                // Three FMAD registers plus the SEL reading the FMAD's result make 4, so the FMAD
                // is split. With one FMAD operand not a register the sum is 3 and it stays whole.
                if (reads >= 4) {
                    MIR_INST_KRV* at = x;
                    // Noted before the insertion, which puts m in front of x and could otherwise
                    // hide that x was the first instruction.
                    const bool wasFirst = bb->firstMir == x, wasRoutineFirst = rt != nullptr && rt->firstMir == x;
                    if (scmInsertMirInst_krv(&at, sh, nullptr, 1) != SCM_OK)
                        return SCM_E_OUTOFMEMORY;
                    MIR_INST_KRV* m = at;
                    if (wasFirst)
                        bb->firstMir = m;
                    if (wasRoutineFirst)
                        rt->firstMir = m;
                    // Branches to x must now enter at m, or they would skip the multiply and add a
                    // product never computed.
                    if (rt != nullptr)
                        scmUpdateBranchTarget_krv(rt, x, m);
                    insertFmulBefore(sh, x, m);
                    // An instruction that forwarded into x now stands before m, so its group link
                    // must name m.
                    if (m->prev != nullptr && (m->prev->mirFlags & SCM_MIRF_GROUP_NEXT))
                        m->prev->groupLeader = m;
                    const u32 lastCh = x->auxValue < 4 ? x->auxValue : 3u;
                    // Source 0 is now read by m, so each channel's use moves from x to m. A
                    // broadcast operand has only the use of channel 0.
                    for (u32 c = 0; c <= lastCh && m->src[0].kind == SCM_MK_R; ++c) {
                        if (c > 0 && (m->src[0].chanBits & SCM_CHAN_BROADCAST))
                            break;
                        scmUpdateUsage_krv(sh, x, 0, m, 0, c, c);
                    }
                    // If both factors are the same register, its uses were moved with source 0 and
                    // must not be moved again.
                    if (!(m->src[1].kind == SCM_MK_R && m->src[1].regNum == m->src[0].regNum &&
                          m->src[0].kind == SCM_MK_R))
                        for (u32 c = 0; c <= lastCh && m->src[1].kind == SCM_MK_R; ++c) {
                            if (c > 0 && (m->src[1].chanBits & SCM_CHAN_BROADCAST))
                                break;
                            scmUpdateUsage_krv(sh, x, 1, m, 1, c, c);
                        }
                    // The addend stays with x but goes from slot 2 to slot 1. This is skipped when
                    // it shares a register number with a factor, and must happen before
                    // turnIntoFadd rearranges the operands.
                    if (!(x->src[2].regNum == m->src[0].regNum || x->src[2].regNum == m->src[1].regNum))
                        for (u32 c = 0; c <= lastCh && x->src[2].kind == SCM_MK_R; ++c) {
                            if (c > 0 && (x->src[2].chanBits & SCM_CHAN_BROADCAST))
                                break;
                            scmUpdateUsage_krv(sh, x, 2, x, 1, c, c);
                        }
                    // Comes last, because everything above still reads the original operands of x.
                    turnIntoFadd(x);
                }
            }
        }
        if (last)
            break;
    }
    return SCM_OK;
}

i32 scmPreProcessForMoreCombine_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    scmSplitFmadForSel_krv(sh, routine, block);
    return SCM_OK;
}
