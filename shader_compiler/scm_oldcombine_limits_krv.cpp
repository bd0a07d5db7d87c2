// The older combiner's limits of a merge: sizes and predicates, stage
// order, the parts across units, repeat counts and register ports; the
// limits of an independent static merge and the read/write counts of a run.

#include "scm_oldcombine.h"

#include "scm_combine.h"
#include "scm_opcodes.gen.h"
#include "scm_scheduler.h"

namespace {

// The low 16 bits number the operation; the opcode ranges below compare this part and ignore the
// attribute bits above it.
u32 opNum(const MIR_INST_KRV* m) { return m->opcode & 0xFFFFu; }
// Two bits, so the count runs from 0 to 3.
u32 repeatCount(const MIR_INST_KRV* m) { return m->auxValue & 3u; }
// ITMS is named on its own so that it counts as a writer whatever its attribute bit says.
bool writesDst(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) != 0 || m->opcode == EU_OP_ITMS; }
bool isRound(const MIR_INST_KRV* m) { return opNum(m) == 0xC01 || (opNum(m) >= 0xC10 && opNum(m) <= 0xC13); }
bool isBranch(const MIR_INST_KRV* m) { return scmCmbIsBranchClass_krv(m); }
// Register 0 stands for no predicate here.
bool predicatedCombo(const COMBINE_KRV& c) { return c.predReg != 0; }
bool startsWithCld(const COMBINE_KRV& c) { return c.unitCount > 0 && c.unit[0] == SCM_OLDCMB_UNIT_CLD; }
bool oneCld(const COMBINE_KRV& c) { return c.instCount == 1 && c.unitCount == 1 && c.unit[0] == SCM_OLDCMB_UNIT_CLD; }
// Needs at least one member: with a count of 0 the unsigned index would wrap.
MIR_INST_KRV* lastOf(const COMBINE_KRV& c) { return c.insts[c.instCount - 1]; }

// Stage order of a linked static merge: may `i` follow `l` in one instruction?
bool stageOrderAllows(const MIR_INST_KRV* l, const MIR_INST_KRV* i) {
    // The tests up to the last line can only refuse. They cover pairs judged by opcode or
    // signedness, which a comparison of stage numbers alone does not look at.
    const u32 sl = l->staticType, si = i->staticType, op = opNum(l);
    if (sl == SCM_STAGE_NONE || si == SCM_STAGE_NONE)
        return false;
    if (sl == SCM_STAGE_BYPBIT && (si == SCM_STAGE_ALU || si == SCM_STAGE_FMT))
        return false;
    if (isRound(l) && si == SCM_STAGE_FMT)
        return false;
    const bool integer = (op >= 0x880 && op <= 0x8A4) || (op >= 0xC80 && op <= 0xCAE) || op == 0x400 || op == 0x500;
    if (integer && (i->opcode == EU_OP_FLTFX || i->opcode == EU_OP_FLTFX_CC))
        return false;
    const bool floating = (op >= 0x800 && op <= 0x87F) || (op >= 0xC00 && op <= 0xC7F) || l->opcode == EU_OP_FMAD ||
                          l->opcode == EU_OP_FMAD2 || l->opcode == EU_OP_SEL || l->opcode == EU_OP_MOVIMM;
    if (floating && i->opcode == EU_OP_FXTFL)
        return false;
    // A signed ALU result may not go into an FXTFL that is not marked signed; the reverse mix is
    // not refused by this test.
    if (sl == SCM_STAGE_ALU && (l->mirFlags & SCM_MIRF_SIGNED) && i->opcode == EU_OP_FXTFL &&
        !(i->mirFlags & SCM_MIRF_SIGNED))
        return false;
    if (sl == SCM_STAGE_ALU && i->opcode == EU_OP_FPTF)
        return false;
    // Strictly rising, so two instructions of the same stage cannot share one instruction.
    return sl < si;
}

// Gives `inst` its own combination when it has none; the record or null.
COMBINE_KRV* ownCombination(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, COMBINE_SET_KRV* set, MIR_INST_KRV* inst) {
    // With no target the call hands back the existing combination or makes one. Making one can
    // grow the pool, so references to records taken earlier must be fetched again.
    return scmCombineAddInst_krv(sh, dag, set, SCM_OLDCMB_NONE, inst, 0, SCM_OLDCMB_NONE, SCM_OLDCMB_NONE, 0, 0, 0, 0,
                                 0, nullptr, nullptr);
}

// False also covers a null DAG, an instruction outside it and a node without a reach set, so it
// means "no path known" rather than "proved independent".
bool reaches(const DAG_tag* dag, const MIR_INST_KRV* from, const MIR_INST_KRV* to) {
    if (dag == nullptr || from->dagNode >= dag->nodeCount || to->dagNode >= dag->nodeCount)
        return false;
    const u32* r = dag->nodes[from->dagNode].reach;
    const u32 t = to->dagNode;
    return r != nullptr && ((r[t >> 5] >> (t & 31)) & 1u) != 0;
}

}  // namespace

// Counts what the run from `from` to `to`, both included, reads and writes. It follows
// groupLeader, which links each member to the next in issue order, and stops at the chain's end or
// the member limit if `to` is not met.
void scmGetReadWriteCountForCombo_krv(MIR_INST_KRV* from, MIR_INST_KRV* to, u32* reads, u32* writes, u32* predWrites,
                                      u32* forwards, u32* bypassWrite) {
    u32 r = 0, w = 0, p = 0, f = 0, b = 0;
    u32 steps = 0;
    for (MIR_INST_KRV* m = from; m != nullptr && steps++ < SCM_OLDCMB_MAX_INSTS; m = m->groupLeader) {
        // Counted per operand, not per register: an instruction reading the same register twice
        // adds 2.
        for (u32 s = 0; s < 3; ++s)
            if (scmCmbReads_krv(m, s) && (m->src[s].kind == SCM_MK_R || m->src[s].kind == SCM_MK_R_I))
                ++r;
        if (writesDst(m)) {
            const u32 k = m->dstKind;
            if (k == SCM_MK_R || k == SCM_MK_R_I) {
                ++w;
                // Tells the caller that a register write comes from a bypass stage, which may
                // stand beside a forward where an ordinary write may not.
                if (m->staticType == SCM_STAGE_BYPMOV || m->staticType == SCM_STAGE_BYPBIT)
                    b = 1;
            } else if (k == SCM_MK_IFWD || k == SCM_MK_OPB) {
                // A flag, not a count: several forwards in the run still give 1.
                f = 1;
            } else if (k == SCM_MK_P) {
                ++p;
            }
        }
        // Tested after counting, so that `to` itself is included.
        if (m == to)
            break;
    }
    *reads = r;
    *writes = w;
    *predWrites = p;
    *forwards = f;
    *bypassWrite = b;
}

// Returns 1 when the members of `b`, less a leading constant load, fit into the run first..last of
// `a`. `order` 0 puts them behind the run and 1 in front; the two stages passed in are those on
// either side of the seam.
u32 scmCheckIndepedentStaticLimitation_krv(COMBINE_KRV* a, COMBINE_KRV* b, u32 first, u32 last, u32 stageBefore,
                                           u32 stageAfter, u32 order) {
    if (a == nullptr || b == nullptr || first > last || last >= a->instCount || b->instCount == 0)
        return 0;
    // A run of three is already full.
    if (last - first == 2)
        return 0;
    const u32 bFrom = startsWithCld(*b) ? 1u : 0u;
    // At most three instructions in the result: a run of 2 takes 1 more, and a pair joined to it
    // would make 4. The constant load of `b` is left out because it is placed in a unit of its
    // own.
    if (bFrom >= b->instCount || (last - first + 1) + (b->instCount - bFrom) > 3)
        return 0;
    if (stageBefore == SCM_STAGE_NONE || stageAfter == SCM_STAGE_NONE)
        return 0;
    if (stageBefore == SCM_STAGE_BYPBIT && (stageAfter == SCM_STAGE_ALU || stageAfter == SCM_STAGE_FMT))
        return 0;
    if (stageBefore == SCM_STAGE_BYPMOV && stageAfter == SCM_STAGE_PREALU)
        return 0;
    // The instruction just ahead of the seam: the last of `b` when it goes in front, else the last
    // of the run.
    const MIR_INST_KRV* beforeInsertion = order ? lastOf(*b) : a->insts[last];
    if (isRound(beforeInsertion) && stageAfter == SCM_STAGE_FMT)
        return 0;
    // Equal stages are refused too, as each stage serves one instruction.
    if (stageBefore >= stageAfter)
        return 0;
    u32 rA, wA, pA, fA, bA, rB, wB, pB, fB, bB;
    scmGetReadWriteCountForCombo_krv(a->insts[first], a->insts[last], &rA, &wA, &pA, &fA, &bA);
    scmGetReadWriteCountForCombo_krv(b->insts[0], lastOf(*b), &rB, &wB, &pB, &fB, &bB);
    // The merged instruction has two register reads and one predicate write to share: two reads
    // against one makes 3 and is refused.
    if (rA + rB > 2 || pA + pB > 1)
        return 0;
    if (fA && fB)
        return 0;
    // With a forward in the run there is normally room for one register write, and only on the
    // run's own side. The exception is `b` in front with a single write: it passes if that write
    // is a bypass and the run writes no register.
    if (fA) {
        if (order == 1 && wB == 1) {
            if (!(bB && wA == 0))
                return 0;
        } else if (!(wB == 0 && wA <= 1)) {
            return 0;
        }
    } else if (fB) {
        // The same rule with the sides exchanged; now the exception needs the run in front, which
        // is order 0.
        if (order == 0 && wA == 1) {
            if (!(bA && wB == 0))
                return 0;
        } else if (!(wA == 0 && wB <= 1)) {
            return 0;
        }
    } else if (wA + wB > 1) {
        return 0;
    }
    // The instruction that ends up last. A branch there does not go together with indexed access
    // on either side.
    const MIR_INST_KRV* atEnd = order == 0 ? lastOf(*b) : lastOf(*a);
    if (isBranch(atEnd) && (a->indexAccess != 0 || b->indexAccess != 0))
        return 0;
    // Here the totals of both whole combinations count, not just the run: 5 register accesses
    // pass, 6 do not.
    return a->regWrites + a->regReads + b->regWrites + b->regReads < 6 ? 1u : 0u;
}

// Returns 1 if `inst`, with the combination it belongs to, may join `target`. On success for an
// independent static merge the outputs give the run and the side that the merge must be called
// with; in the other cases they stay 0. An instruction without a combination may be given one on
// the way, and it keeps it even when the answer is 0.
u32 scmCombineCheckLimitation_krv(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, COMBINE_SET_KRV* set, COMBINE_KRV* target,
                                  MIR_INST_KRV* inst, u32 linkKind, u32 linkReg, u32 isStatic, u32 onlyUse,
                                  u32* outPart, u32* outFirst, u32* outLast, u32* outBefore) {
    if (target == nullptr || inst == nullptr || target->instCount == 0)
        return 0;
    const u32 aIndex = target->index;   // records move when the pool grows
    // Looks the record up at every use, so it stays right after ownCombination has moved the pool.
    auto A = [&]() -> COMBINE_KRV& { return set->combos[aIndex]; };
    const bool linked = linkReg != SCM_OLDCMB_NONE;
    *outPart = *outFirst = *outLast = *outBefore = 0;

    // 1. Sizes and predicates.
    if (A().instCount > 3)
        return 0;
    // May be null: the instruction need not have a combination yet, and its own guard is then
    // examined instead.
    COMBINE_KRV* b = scmCombineAt_krv(set, inst->combineIndex);
    if (b == &A())
        return 0;
    if (b != nullptr) {
        if (A().instCount + b->instCount > SCM_OLDCMB_MAX_INSTS)
            return 0;
        // Two predicated sides must agree on both the register and its sense.
        if (predicatedCombo(A()) && predicatedCombo(*b) &&
            (A().predReg != b->predReg || A().predMode != b->predMode))
            return 0;
        // An independent unpredicated side may join a predicated one, but a consumer linked to a
        // predicated result must be predicated as well.
        if (linked && predicatedCombo(A()) && !predicatedCombo(*b))
            return 0;
    } else if (predicatedCombo(A())) {
        const bool same = scmCmbPredicated_krv(inst) && inst->pred[SCM_PRED_GUARD].reg == A().predReg &&
                          inst->pred[SCM_PRED_GUARD].negate == A().predMode;
        // Passes with the same guard, or with no guard at all when there is no link; this mirrors
        // the rule for an existing combination above.
        if (!same && !(!linked && !scmCmbPredicated_krv(inst)))
            return 0;
    }

    if (isStatic && linked) {
        // 2. Stages of one instruction, linked.
        if (A().instCount == 3)
            return 0;
        // `inst` must be the first arithmetic member of its side, as it lands directly behind the
        // target. A leading constant load raises the limit from 3 to 4 because it goes to a
        // separate unit: 2 members plus load and consumer make 4.
        if (b != nullptr) {
            const u32 total = A().instCount + b->instCount;
            const bool single = b->unitCount == 1 && b->unit[0] == SCM_OLDCMB_UNIT_ALU && b->insts[0] == inst &&
                                total <= 3;
            const bool withCld = b->unitCount == 2 && b->unit[0] == SCM_OLDCMB_UNIT_CLD &&
                                 b->unit[1] == SCM_OLDCMB_UNIT_ALU && b->instCount >= 2 && b->insts[1] == inst &&
                                 total <= 4;
            if (!single && !withCld)
                return 0;
        }
        // Only the seam is checked; the order inside each side was settled when that side was
        // built.
        if (!stageOrderAllows(lastOf(A()), inst))
            return 0;
        b = ownCombination(sh, dag, set, inst);
        if (b == nullptr)
            return 0;
    } else if (isStatic) {
        // 3. Stages of one instruction, independent.
        b = ownCombination(sh, dag, set, inst);
        if (b == nullptr || b == &A())
            return 0;
        // One constant load at most can lead a combination, so both sides starting with one is
        // refused, first by unit and then by instruction.
        if (startsWithCld(A()) && startsWithCld(*b))
            return 0;
        if (scmCmbIsCld_krv(A().insts[0]) && scmCmbIsCld_krv(b->insts[0]))
            return 0;
        const bool oneAlu = b->unitCount == 1 && b->unit[0] == SCM_OLDCMB_UNIT_ALU;
        const bool cldAlu = b->unitCount == 2 && b->unit[0] == SCM_OLDCMB_UNIT_CLD && b->unit[1] == SCM_OLDCMB_UNIT_ALU;
        if (!oneAlu && !cldAlu)
            return 0;
        const u32 bFrom = cldAlu ? 1u : 0u;
        if (bFrom >= b->instCount)
            return 0;
        // A branch on its own may only go into the run that closes the target, so that no later
        // part follows it.
        const bool loneBranch = b->instCount == 1 && isBranch(b->insts[0]);
        bool found = false;
        u32 part = 0, start = 0;
        // Walks the target part by part; `start` is the first member of the current part and `p`
        // its last once `ends` holds. With four members and an end mark on the second, the runs
        // tried are 0..1 and 2..3.
        for (u32 p = 0; p < A().instCount && !found; ++p) {
            const u64 marks = A().insts[p]->mirFlags & (SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_END);
            // A part goes on only while the next mark is set and the end mark is not; the last
            // member closes its part in any case.
            const bool ends = marks != SCM_MIRF_GROUP_NEXT || p + 1 == A().instCount;
            if (!ends)
                continue;
            const u32 kind = part < A().unitCount ? A().unit[part] : SCM_OLDCMB_UNIT_NONE;
            // A side led by a constant load is tried against the first part only.
            if (part > 0 && scmCmbIsCld_krv(b->insts[0]))
                return 0;
            if (kind == SCM_OLDCMB_UNIT_ALU && (!loneBranch || p + 1 == A().instCount)) {
                // Behind the run: the stage at its end must come before the first arithmetic stage
                // of `b`. In front, the last stage of `b` must come before the stage that opens
                // the run. When both fit, behind is taken.
                const u32 behind = scmCheckIndepedentStaticLimitation_krv(
                    &A(), b, start, p, A().insts[p]->staticType, b->insts[bFrom]->staticType, 0);
                const u32 front = scmCheckIndepedentStaticLimitation_krv(
                    &A(), b, start, p, lastOf(*b)->staticType, A().insts[start]->staticType, 1);
                if (behind || front) {
                    found = true;
                    *outPart = part;
                    *outFirst = start;
                    *outLast = p;
                    *outBefore = (!behind && front) ? 1u : 0u;
                }
            }
            ++part;
            start = p + 1;
        }
        if (!found)
            return 0;
    } else {
        // 4. Across units.
        b = ownCombination(sh, dag, set, inst);
        if (b == nullptr || b == &A())
            return 0;
        u32 ka, kb;
        // A lone constant load whose sole reader is the linked side is let through as a leader of
        // its own kind, so the switch below puts no limit on the unit that follows.
        if (oneCld(A()) && onlyUse && linked) {
            ka = SCM_OLDCMB_UNIT_CLD;
            if (startsWithCld(*b))
                return 0;
        } else {
            if (startsWithCld(A()) && startsWithCld(*b))
                return 0;
            // The unit that counts is the one after a leading constant load. If there is none the
            // kind becomes NONE, which the switch refuses for the target.
            ka = startsWithCld(A()) ? (A().unitCount > 1 ? A().unit[1] : SCM_OLDCMB_UNIT_NONE) : A().unit[0];
        }
        kb = startsWithCld(*b) ? (b->unitCount > 1 ? b->unit[1] : SCM_OLDCMB_UNIT_NONE) : b->unit[0];
        if (scmCmbIsCld_krv(b->insts[0]) &&
            (!startsWithCld(*b) || (!linked && scmCmbIsCld_krv(A().insts[0]))))
            return 0;
        // A constant load adds one unit to the limit: load, ALU and TEX make 3 and pass, three
        // units without a load do not.
        const bool cldInvolved = startsWithCld(A()) || startsWithCld(*b);
        if (A().unitCount + b->unitCount > (cldInvolved ? 3u : 2u))
            return 0;
        // The merge issues the load of `b` ahead of all the target's members, so none of them may
        // lead to it.
        if (linked && startsWithCld(*b))
            for (u32 p = 0; p < A().instCount; ++p)
                if (reaches(dag, A().insts[p], b->insts[0]))
                    return 0;
        // What may follow what: ALU is followed by ALU, SFU or TEX; SFU by ALU; INTP by ALU or
        // SFU. The extra tests inside narrow a pair already allowed.
        switch (ka) {
        case SCM_OLDCMB_UNIT_CLD:
            break;
        case SCM_OLDCMB_UNIT_ALU:
            if (kb != SCM_OLDCMB_UNIT_ALU && kb != SCM_OLDCMB_UNIT_SFU && kb != SCM_OLDCMB_UNIT_TEX)
                return 0;
            if (kb == SCM_OLDCMB_UNIT_TEX && scmCmbIsCld_krv(lastOf(A())) && linked)
                return 0;
            if (linked && b->insts[0]->staticType == SCM_STAGE_PREALU)
                return 0;
            break;
        case SCM_OLDCMB_UNIT_SFU:
            if (kb != SCM_OLDCMB_UNIT_ALU)
                return 0;
            break;
        case SCM_OLDCMB_UNIT_INTP:
            if (kb != SCM_OLDCMB_UNIT_ALU && kb != SCM_OLDCMB_UNIT_SFU)
                return 0;
            if (kb == SCM_OLDCMB_UNIT_SFU && startsWithCld(*b))
                return 0;
            break;
        default:
            return 0;   // a texture part leads nothing; a part of no kind is not combined
        }
        if (b->insts[0]->opcode == EU_OP_EMITCLR && kb == SCM_OLDCMB_UNIT_TEX && linked)
            return 0;
    }

    // 5. Repeat counts.
    COMBINE_KRV& a = A();
    const bool indepStatic = isStatic && !linked;
    // With equal counts, a target that ends in an accumulating instruction cannot be linked to or
    // share its instruction, and an accumulating instruction behind the seam must itself repeat as
    // often as the target.
    if (a.repeat == b->repeat) {
        if ((isStatic || linked) && scmCmbIsAccumulate_krv(lastOf(a)))
            return 0;
        if (linked && !isStatic && scmCmbIsAccumulate_krv(inst) && repeatCount(inst) != a.repeat)
            return 0;
        if (indepStatic) {
            // The member right behind the seam: the run's first when `b` goes in front, else the
            // first arithmetic member of `b`.
            const MIR_INST_KRV* at = *outBefore ? a.insts[*outFirst] : b->insts[startsWithCld(*b) ? 1 : 0];
            if (scmCmbIsAccumulate_krv(at) && repeatCount(at) != a.repeat)
                return 0;
        }
    } else if (indepStatic) {
        // Unequal counts pass only if the side in front ends in an accumulating instruction and
        // the side behind does not repeat: 2 followed by 0 can pass, 2 followed by 1 cannot.
        if (*outBefore) {
            if (!(scmCmbIsAccumulate_krv(lastOf(*b)) && a.repeat == 0))
                return 0;
        } else if (!(scmCmbIsAccumulate_krv(a.insts[*outLast]) && b->repeat == 0)) {
            return 0;
        }
    } else if (!(oneCld(a) && a.repeat == 0 && !scmCmbIsAccumulate_krv(lastOf(a)))) {
        if (!(scmCmbIsAccumulate_krv(lastOf(a)) && b->repeat == 0))
            return 0;
        if (linked && !isStatic && scmCmbIsAccumulate_krv(b->insts[0]))
            return 0;
    }

    // 6. Register ports.
    i64 f = 0;
    // `f` counts the reads of the linked register that turn into forwards and so stop using a
    // register port.
    if (linked && linkKind == SCM_MK_R) {
        for (u32 p = 0; p < b->instCount; ++p) {
            const MIR_INST_KRV* m = b->insts[p];
            for (u32 s = 0; s < 3; ++s) {
                if (!scmCmbReads_krv(m, s) || m->src[s].regNum != linkReg || m->src[s].kind != SCM_MK_R)
                    continue;
                ++f;
                // A broadcast operand cannot take the forward if its instruction or its
                // combination repeats.
                const bool notRepeated = (m->src[s].chanBits & SCM_CHAN_BROADCAST) != 0;
                if (notRepeated && (repeatCount(m) != 0 || b->repeat != 0))
                    return 0;
            }
        }
        // A register link without a single matching read is no link that the merge could carry
        // out.
        if (f == 0)
            return 0;
    }
    // The target's register write disappears as well, but only when nobody else reads it.
    const i64 u = (onlyUse && linkKind == SCM_MK_R) ? 1 : 0;
    // Signed 64-bit sums, so the subtractions cannot wrap. Two sides with 2 reads and 1 write each
    // total 6 and fail; linked through one read that is the only use, they come to 6 - 1 - 1 = 4
    // and pass.
    if (!isStatic)
        return static_cast<i64>(a.regWrites) + a.regReads + b->regReads + b->regWrites - u - f < 6 ? 1u : 0u;
    // True when the first member sets a predicate without being guarded itself. Such a side does
    // not join a predicated one that has indexed access, whichever of the two it is.
    auto writesPredFree = [](const COMBINE_KRV& c) {
        const MIR_INST_KRV* m = c.insts[0];
        return writesDst(m) && m->dstKind == SCM_MK_P && !scmCmbPredicated_krv(m);
    };
    if (writesPredFree(a) && predicatedCombo(*b) && b->indexAccess != 0)
        return 0;
    if (writesPredFree(*b) && predicatedCombo(a) && a.indexAccess != 0)
        return 0;
    // For an independent merge the ports of the run were already counted by
    // scmCheckIndepedentStaticLimitation_krv.
    if (!linked)
        return 1;
    // Limits of the one instruction that results: two register reads, one register write and one
    // predicate write, after taking off what the link turns into a forward.
    if (static_cast<i64>(a.pipeReads) + b->pipeReads - f > 2)
        return 0;
    if (static_cast<i64>(a.pipeWrites) + b->pipeWrites - u > 1)
        return 0;
    const i64 pu = (onlyUse && linkKind == SCM_MK_P) ? 1 : 0;
    if (static_cast<i64>(a.pipePredWrites) + b->pipePredWrites - pu > 1)
        return 0;
    // The linked predicate must not also be the guard of the last member of `b`.
    if (linkKind == SCM_MK_P) {
        const MIR_INST_KRV* m = lastOf(*b);
        if (scmCmbPredicated_krv(m) && m->pred[SCM_PRED_GUARD].reg == linkReg)
            return 0;
    }
    if (isBranch(inst) && (a.indexAccess != 0 || b->indexAccess != 0))
        return 0;
    return 1;
}
