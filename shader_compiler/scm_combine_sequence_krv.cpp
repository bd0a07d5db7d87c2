// The enumeration of the valid ways to merge two combinations: the sequence
// numbers that fit their shapes and their dependence, the forwarding kind
// the consumer reads, the checking combination built in the scratch
// records, the source operations replayed on it, and keeping or undoing the
// MOV/FMOV changes of the checks.

#include <cstring>
#include <utility>
#include "scm_combine.h"

namespace {

// Enumerates the sequence numbers by which two combinations may merge and builds one trial merge
// for each successful call. The begin call takes a record for the trials and the end call gives it
// back. In between, the find call sets the forwarding kind and range on its first visit, then
// walks the range until a number passes the limit check and the merge can be built from copies in
// the four checkInst slots. Progress lives in the create parameters: nextSeq is 0 before the start
// and 31 when nothing is left. Opcode changes flagged on real instructions are settled by the
// rollback call.
bool ledByCld(const COMBINE_INFO_KRV_tag* r) { return r->comboCount > 0 && r->combo[0].unit == SCM_UNIT_CLD; }
// Combos of a combination without a leading constant load.
u32 shapeOf(const COMBINE_INFO_KRV_tag* r) { return r->comboCount - (ledByCld(r) ? 1u : 0u); }
// Renumbers combos as if a leading constant load were not there: combo 2 of such a record becomes
// 1. A null or unplaced instruction gives 0, and so does the lead itself.
u32 comboIndexAfterLead(const COMBINE_INFO_KRV_tag* r, const MIR_INST_KRV* m) {
    if (m == nullptr || m->comboIndex == SCM_COMBINE_NONE)
        return 0;
    return m->comboIndex - (ledByCld(r) && m->comboIndex > 0 ? 1u : 0u);
}

// The sequence range of two shapes (Part of the pair check's first call).
void chooseRange(COMBINE_CREATE_PARAM_tag* cp, u32 s0, u32 s1, u32 i, u32 j, bool* shapeKnown) {
    // 31 stands for no sequence. A known shape whose dependence matches no branch leaves it in
    // place, and the find call then returns 0.
    cp->firstSeq = cp->lastSeq = 31;
    // A regNum of SCM_COMBINE_NONE means the two sides are independent; with keepOrder set,
    // independent merges are cut to the first number of their range or to none.
    const bool indep = cp->regNum == SCM_COMBINE_NONE, keep = cp->keepOrder != 0, st = cp->staticCombine != 0;
    auto set = [&](u32 a, u32 b) { cp->firstSeq = a; cp->lastSeq = b; };
    *shapeKnown = true;
    if (s0 == 1 && s1 == 1) {
        indep ? set(1, keep ? 1 : 2) : set(1, 1);
    } else if (s0 == 2 && s1 == 1) {
        // Here i is the producer's combo. For i of 0 without static combining the range is 4 to 3,
        // which is empty on purpose: the find call sees nextSeq above lastSeq and stops.
        if (indep)
            set(3, keep ? 3 : 6);
        else if (i == 1)
            set(3, 3);
        else if (i == 0)
            st ? set(4, 4) : set(4, 3);
    } else if (s0 == 1 && s1 == 2) {
        if (indep)
            set(7, keep ? 7 : 10);
        else if (j == 0)
            set(7, 7);
        else if (j == 1)
            st ? set(9, 9) : set(7, 8);
    } else if (s0 == 2 && s1 == 2) {
        // Dependent pairs fit only when producer and consumer sit at the same combo index; 0 with
        // 1 or 1 with 0 stays at 31.
        if (indep) {
            if (!keep)
                set(11, 14);
        } else if (i == 0 && j == 0) {
            set(11, 12);
        } else if (i == 1 && j == 1) {
            set(11, 13);
        }
    } else if (s0 == 3 && s1 == 1) {
        if (indep)
            set(15, keep ? 15 : 20);
        else if (i <= 2) {
            static const u32 bySlot[3] = {18, 16, 15};
            set(bySlot[i], bySlot[i]);
        }
    } else if (s0 == 1 && s1 == 3) {
        // Each consumer combo has one fixed number, for example j of 1 gives 23.
        if (indep)
            set(21, keep ? 21 : 26);
        else if (j <= 2)
            set(21 + 2 * j, 21 + 2 * j);
    } else {
        *shapeKnown = false;
    }
}

bool flagPredDependence(const COMBINE_CREATE_PARAM_tag* cp) {
    return cp->regKind == SCM_MK_P && scmCmbIsSvcc_krv(cp->regNum);
}
bool predicatedBy(const MIR_INST_KRV* m, u32 reg) {
    return m->pred[SCM_PRED_GUARD].valid && m->pred[SCM_PRED_GUARD].reg == reg;
}

}  // namespace

// Returns SCM_COMBINE_NONE when the set has no free record; otherwise the index must go back
// through the end call.
u32 scmBeginFindValidComboAndInstructionSequence_krv(SCM_SHADER_INFO_KRV* sh) {
    u32 index = SCM_COMBINE_NONE;
    if (scmGetFreeCombineInfoFromSet_krv(sh, &index) != 0)
        return SCM_COMBINE_NONE;
    return index;
}

void scmEndFindValidComboAndInstructionSequence_krv(SCM_SHADER_INFO_KRV* sh, u32 index) {
    scmFreeCombineInfo_krv(scmCombineInfoAt_krv(sh, index), 0);
}

u32 scmProcessSourceOperation_krv(MIR_INST_KRV* m, u32 ops) {
    // Bits are applied from low to high, so swaps come before the forwarding marks. With ops 9,
    // sources 0 and 1 trade places first, and the mark then lands on what used to be source 1.
    for (u32 bit = 0; bit < 5; ++bit) {
        if (!(ops >> bit & 1u))
            continue;
        switch (bit) {
        case 0: {
            std::swap(m->src[0], m->src[1]);
            const u32 op = scmCmbOp_krv(m), low = op & ~0x400u;
            if (op == 0x0806 || low == 0x088A || low == 0x0894) {
                // Exchanging the operands of a compare must mirror its mode to keep the result:
                // bits 0 and 2 of the mode trade places, so 1 becomes 4 and 3 becomes 6, while 0,
                // 2, 5 and 7 stay.
                static const u32 mirror[8] = {0, 4, 2, 6, 1, 5, 3, 7};
                if (m->compareMode < 8)
                    m->compareMode = mirror[m->compareMode];
            } else if (m->opcode == SCM_CMB_SEL && m->src[2].modifier <= 1) {
                // A select with exchanged operands needs the opposite condition, so modifiers 0
                // and 1 flip; larger ones are left alone.
                m->src[2].modifier ^= 1u;
            }
            break;
        }
        case 1: std::swap(m->src[0], m->src[2]); break;
        case 2: std::swap(m->src[1], m->src[2]); break;
        case 3: m->src[0].kind = SCM_MK_SFWD; break;
        case 4: m->src[1].kind = SCM_MK_SFWD; break;
        default: break;
        }
    }
    return 1;
}

u32 scmGenerateCheckingCombine_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* first, COMBINE_INFO_KRV_tag* second,
                                   COMBINE_INFO_KRV_tag* checking, COMBINE_CREATE_PARAM_tag* cp) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    MIR_INST_KRV* scratch = st->checkInst;
    if (scratch == nullptr || checking == nullptr || first == nullptr || second == nullptr)
        return 0;
    // The index is saved because the reset takes it as an argument and the record must stay in its
    // slot.
    const u32 own = checking->index;
    scmResetCombineInfo_krv(checking, own);
    std::memset(scratch, 0, 4 * sizeof(MIR_INST_KRV));
    COMBINE_INFO_KRV_tag* side[2] = {first, second};
    const bool dependent = cp->regNum != SCM_COMBINE_NONE;
    u32 pos = 0;
    for (u32 s = 0; s < cp->stepCount && s < 4; ++s) {
        const COMBINE_CREATE_STEP_KRV& step = cp->step[s];
        // Part 0 places the step's combo; part 1, if the step has one, appends a second combo to
        // run within the same merged combo.
        for (int part = 0; part < 2; ++part) {
            const u32 sd = part == 0 ? step.side : step.mergeSide, cb = part == 0 ? step.combo : step.mergeCombo;
            if (part == 1 && sd == SCM_COMBINE_NONE)
                break;
            if (sd > 1 || cb >= 4 || cb >= side[sd]->comboCount)
                return 0;
            if (part == 1 && pos > 0) {
                MIR_INST_KRV& prev = scratch[pos - 1];
                // Joins the two parts: clearing the group end keeps the builder from closing the
                // combo between them.
                prev.mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
                prev.mirFlags &= ~SCM_MIRF_GROUP_END;
            }
            const COMBINE_COMBO_KRV& c = side[sd]->combo[cb];
            for (u32 i = c.firstInst; i <= c.lastInst; ++i) {
                MIR_INST_KRV* real = side[sd]->inst[i & 3];
                // A merge that needs a fifth instruction is refused here.
                if (real == nullptr || pos >= 4)
                    return 0;
                MIR_INST_KRV& x = scratch[pos];
                std::memcpy(&x, real, sizeof(x));
                x.dagNode = first->dagNode;
                x.nodePosition = pos;
                // srcOp is indexed by position in the merged order. It runs before the forwarding
                // below, so srcMask and the register comparison refer to the sources as already
                // swapped.
                if (cp->srcOp[pos] != 0)
                    scmProcessSourceOperation_krv(&x, cp->srcOp[pos]);
                if (dependent) {
                    // For these predicates the producer's destination is not rewritten. In either
                    // branch a consumer guarded by the forwarded predicate itself is refused.
                    if (flagPredDependence(cp)) {
                        if (real == cp->consumer && predicatedBy(&x, cp->regNum))
                            return 0;
                    } else {
                        if (real == cp->producer) {
                            // The old kind is kept for later. The destination turns into the
                            // forwarding kind only if nobody else reads the result; otherwise the
                            // register is still written.
                            x.savedDstKind = x.dstKind;
                            if (cp->onlyUse)
                                x.dstKind = cp->fwdKind;
                        }
                        if (real == cp->consumer && cp->regKind == SCM_MK_P && predicatedBy(&x, cp->regNum))
                            return 0;
                    }
                    if (real == cp->consumer) {
                        u32 counted = 0, rewritten = 0;
                        for (u32 k = 0; k < 3; ++k) {
                            if (!scmCmbReads_krv(&x, k))
                                continue;
                            // Counts the sources that srcMask expects to be forwarded. If the mask
                            // names two and only one matches the register, rewritten is 1 against
                            // 2 and the merge is refused.
                            counted += (cp->srcMask >> k) & 1u;
                            if (x.src[k].kind != cp->regKind || x.src[k].regNum != cp->regNum)
                                continue;
                            x.src[k].savedKind = x.src[k].kind;
                            x.src[k].kind = cp->fwdKind;
                            if (cp->fwdKind == SCM_MK_IFWD || cp->fwdKind == SCM_MK_CC || cp->fwdKind == SCM_MK_OPB ||
                                cp->fwdKind == SCM_MK_SFWD)
                                x.src[k].chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
                            ++rewritten;
                        }
                        if (rewritten < counted)
                            return 0;
                    }
                }
                ++pos;
            }
        }
        if (s + 1 < cp->stepCount && pos > 0) {
            MIR_INST_KRV& last = scratch[pos - 1];
            // Marks the boundary between two steps, so the builder starts a new combo there.
            last.mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_END;
            const COMBINE_COMBO_KRV& pc = side[step.side & 1]->combo[step.combo & 3];
            // A single constant load into CC at the very start keeps the joined flag, although it
            // is a combo of its own.
            const bool lead = s == 0 && pc.firstInst == pc.lastInst && scmCmbIsCld_krv(&last) && last.dstKind == SCM_MK_CC;
            if (lead)
                last.mirFlags |= SCM_MIRF_GROUP_JOINED;
            else
                last.mirFlags &= ~SCM_MIRF_GROUP_JOINED;
        }
    }
    if (pos == 0)
        return 0;
    // The last copy ends the chain and carries none of the group flags; the builder closes the
    // open combo itself.
    scratch[pos - 1].mirFlags &= ~(SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED | SCM_MIRF_GROUP_END);
    // The copies still hold the links of the real instructions, so the chain has to be rebuilt
    // within the scratch slots.
    for (u32 k = 0; k < pos; ++k)
        scratch[k].groupLeader = k + 1 < pos ? &scratch[k + 1] : nullptr;
    if (scmInitializeCombineInfo_krv(sh, checking, &scratch[0], nullptr, 1) == nullptr) {
        // The builder has freed the record on failure, but the caller still holds its index, so it
        // is claimed again until the end call.
        checking->isFree = 0;   // End frees it
        return 0;
    }
    return 1;
}

u32 scmFindNextValidComboAndInstructionSequence_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* first,
                                                    COMBINE_INFO_KRV_tag* second, COMBINE_INFO_KRV_tag* checking,
                                                    COMBINE_CREATE_PARAM_tag* cp) {
    if (first == nullptr || second == nullptr || cp == nullptr || first->instCount == 0 || second->instCount == 0)
        return 0;
    // At most one side may begin with a constant load.
    if (scmCmbIsCld_krv(first->inst[0]) && scmCmbIsCld_krv(second->inst[0]))
        return 0;
    const bool dependent = cp->regNum != SCM_COMBINE_NONE;
    if (dependent && ((cp->consumer != nullptr && scmCmbIsCld_krv(cp->consumer)) || scmCmbIsCld_krv(second->inst[0])))
        return 0;
    // Runs once per pair: nextSeq leaves 0 below and later calls resume from it.
    if (cp->nextSeq == 0) {
        if (!scmCheckComboAndInstructionCountLimitation_krv(sh, first, second, cp))
            return 0;
        if (!dependent) {
            cp->fwdKind = SCM_COMBINE_NONE;
        } else if (!cp->staticCombine) {
            const u32 cc = cp->consumer != nullptr ? cp->consumer->comboIndex : 0u;
            const bool texCombo = cc < 4 && cc < second->comboCount && second->combo[cc].unit == SCM_UNIT_TEX;
            // A constant load whose result has no other use forwards through CC; otherwise the
            // consumer's unit decides, OPB for a texture combo and IFWD for the rest.
            cp->fwdKind = cp->onlyUse && cp->producer != nullptr && scmCmbIsCld_krv(cp->producer) ? SCM_MK_CC
                          : texCombo                                                        ? SCM_MK_OPB
                                                                                            : SCM_MK_IFWD;
        } else if (flagPredDependence(cp)) {
            // Four consecutive predicates share one flag kind, so SCM_SVCC_FIRST + 5 gives the
            // second kind.
            cp->fwdKind = SCM_MK_FLAGFWD_FIRST + (cp->regNum - SCM_SVCC_FIRST) / 4;
        } else {
            cp->fwdKind = SCM_MK_SFWD;
        }
        bool known = false;
        chooseRange(cp, shapeOf(first), shapeOf(second), comboIndexAfterLead(first, cp->producer),
                    comboIndexAfterLead(second, cp->consumer), &known);
        if (!known)
            return 0;
        cp->nextSeq = cp->firstSeq;
    }
    if (cp->firstSeq == 31)
        return 0;
    if (cp->nextSeq > cp->lastSeq) {
        cp->nextSeq = 31;
        return 0;
    }
    for (u32 seq = cp->nextSeq; seq <= cp->lastSeq; ++seq) {
        // The check receives the number through cp and may set it to 31 to stop the search.
        cp->nextSeq = seq;
        if (!scmCheckComboAndInstructionSequenceLimitation_krv(sh, first, second, cp)) {
            if (cp->nextSeq == 31)   // a MOV was removed: nothing more to try
                return 0;
            continue;
        }
        if (cp->nextSeq == 31)
            return 0;
        if (!scmGenerateCheckingCombine_krv(sh, first, second, checking, cp))
            return 0;
        // Stored before returning so that the next call goes on with the following number.
        cp->nextSeq = seq + 1;
        return 1;
    }
    cp->nextSeq = 31;
    return 0;
}

// With keep set the changed opcodes stay and only their marks are removed; otherwise MOV and FMOV
// are exchanged back.
void scmRollBackChangedMov_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_CREATE_PARAM_tag* cp, u32 keep) {
    MIR_INST_KRV* owners[2] = {cp->consumer, cp->producer};
    for (MIR_INST_KRV* owner : owners) {
        if (owner == nullptr)
            continue;
        COMBINE_INFO_KRV_tag* r = scmCombineInfoAt_krv(sh, scmGetCombineInfoIndexForInst_krv(sh, owner));
        if (r == nullptr)
            continue;
        for (u32 k = 0; k < r->instCount && k < 4; ++k) {
            MIR_INST_KRV* m = r->inst[k];
            if (m == nullptr || !(m->mirFlags2 & SCM_MIRF2_OPCODE_CHANGED))
                continue;
            // Cleared before the exchange, which matters when producer and consumer share a
            // record: the second visit then finds no mark and does not undo the first.
            m->mirFlags2 &= ~SCM_MIRF2_OPCODE_CHANGED;
            if (keep)
                continue;
            if (m->opcode == SCM_CMB_FMOV) {
                m->opcode = SCM_CMB_MOV;
                // The stage must follow the opcode, since the sequence and forwarding lookups go
                // by staticType.
                m->staticType = SCM_STAGE_BYPMOV;
            } else if (m->opcode == SCM_CMB_MOV) {
                m->opcode = SCM_CMB_FMOV;
                m->staticType = SCM_STAGE_ALU;
            }
        }
    }
}
