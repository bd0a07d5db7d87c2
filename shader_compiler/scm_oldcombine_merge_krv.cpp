// The older combiner's merge of two combinations and its source-type dry
// run. Both lay the members out by the same placement (one function), so
// the dry run checks exactly the instruction the merge then makes.

#include <cstring>

#include "scm_oldcombine.h"

#include "scm_combine.h"

namespace {

// The two marks that a placement decides anew. SCM_MIRF_GROUP_NEXT is not among them, since it
// follows from the position in the finished chain.
constexpr u64 kMarks = SCM_MIRF_GROUP_JOINED | SCM_MIRF_GROUP_END;

// The members a merge produces, in issue order, with their part marks.
struct Layout {
    MIR_INST_KRV* m[SCM_OLDCMB_MAX_INSTS];
    u32 side[SCM_OLDCMB_MAX_INSTS];   // 0 the target, 1 the candidate
    u32 pos[SCM_OLDCMB_MAX_INSTS];    // position in its own combination
    u64 marks[SCM_OLDCMB_MAX_INSTS];  // SCM_MIRF_GROUP_JOINED / _END after the merge
    // Counts the slots in use; entries at or above `n` are uninitialised.
    u32 n = 0;
    u32 unit[SCM_OLDCMB_MAX_UNITS];
    u32 unitCount = 0;

    // Has no bounds check: layoutMerge compares the sum of both sides with the limit before the
    // first push.
    void push(const COMBINE_KRV& c, u32 s, u32 p) {
        m[n] = c.insts[p];
        side[n] = s;
        pos[n] = p;
        marks[n] = c.insts[p]->mirFlags & kMarks;
        ++n;
    }
    // Index in the layout of the target's member at position p.
    u32 ofTarget(u32 p) const {
        // Needed because members of the candidate placed in front shift the target: with one load
        // ahead, position 1 of the target is index 2.
        for (u32 i = 0; i < n; ++i)
            if (side[i] == 0 && pos[i] == p)
                return i;
        // Reached only for a position not pushed yet, so callers must lay out the target's members
        // first.
        return 0;
    }
};

bool startsWithCld(const COMBINE_KRV& c) { return c.unitCount > 0 && c.unit[0] == SCM_OLDCMB_UNIT_CLD; }
bool oneCld(const COMBINE_KRV& c) { return c.instCount == 1 && c.unitCount == 1 && c.unit[0] == SCM_OLDCMB_UNIT_CLD; }

bool addUnit(Layout& l, u32 kind) {
    if (l.unitCount >= SCM_OLDCMB_MAX_UNITS)
        return false;
    l.unit[l.unitCount++] = kind;
    return true;
}

// Places B's members in A (the placement rules of a merge); false when the
// result would not fit one combination.
bool layoutMerge(const COMBINE_KRV& a, const COMBINE_KRV& b, bool isStatic, bool linked, bool onlyUse, u32 first,
                 u32 last, u32 before, Layout* out) {
    Layout& l = *out;
    l.n = 0;
    l.unitCount = 0;
    // Both counts must be above 0 for `lastA` to be a valid position, and the limit on the sum
    // keeps each push below in range.
    if (a.instCount == 0 || b.instCount == 0 || a.instCount + b.instCount > SCM_OLDCMB_MAX_INSTS)
        return false;
    const bool bCld = startsWithCld(b);
    const u32 lastA = a.instCount - 1;
    if (isStatic && linked) {
        // The candidate's constant load moves to the very front and the rest goes behind the
        // target: target a0 a1 with candidate c b1 gives c a0 a1 b1, with a1 marked as joined to
        // b1.
        if (bCld) {
            l.push(b, 1, 0);
            for (u32 p = 0; p < a.instCount; ++p)
                l.push(a, 0, p);
            l.marks[l.ofTarget(lastA)] |= SCM_MIRF_GROUP_JOINED;
            for (u32 p = 1; p < b.instCount; ++p)
                l.push(b, 1, p);
            return addUnit(l, SCM_OLDCMB_UNIT_CLD) && addUnit(l, SCM_OLDCMB_UNIT_ALU);
        }
        for (u32 p = 0; p < a.instCount; ++p)
            l.push(a, 0, p);
        l.marks[l.ofTarget(lastA)] |= SCM_MIRF_GROUP_JOINED;
        for (u32 p = 0; p < b.instCount; ++p)
            l.push(b, 1, p);
        // A target led by a constant load keeps its own unit list, as the new members only
        // lengthen a part it already has.
        if (startsWithCld(a)) {
            for (u32 u = 0; u < a.unitCount; ++u)
                if (!addUnit(l, a.unit[u]))
                    return false;
            return true;
        }
        return addUnit(l, SCM_OLDCMB_UNIT_ALU);
    }
    if (isStatic) {
        // Independent: B's members (after its constant load) go in front of
        // the run at `first` or behind the one at `last`.
        if (first > last || last >= a.instCount)
            return false;
        const u32 from = bCld ? 1u : 0u;
        if (bCld) {
            l.push(b, 1, 0);
            if (!addUnit(l, SCM_OLDCMB_UNIT_CLD))
                return false;
        }
        for (u32 u = 0; u < a.unitCount; ++u)
            if (!addUnit(l, a.unit[u]))
                return false;
        // The target is split at this position: for a run 1..2, in front means 1 and behind means
        // 3.
        const u32 at = before ? first : last + 1;
        for (u32 p = 0; p < at; ++p)
            l.push(a, 0, p);
        const u32 firstInserted = l.n;
        for (u32 p = from; p < b.instCount; ++p)
            l.push(b, 1, p);
        const u32 lastInserted = l.n - 1;
        for (u32 p = at; p < a.instCount; ++p)
            l.push(a, 0, p);
        if (lastInserted + 1 == firstInserted)
            return false;   // nothing to insert
        if (before) {
            // The inserted members now open the part, so the last of them is tied to what follows
            // and may not end it.
            l.marks[lastInserted] = (l.marks[lastInserted] | SCM_MIRF_GROUP_JOINED) & ~SCM_MIRF_GROUP_END;
        } else {
            const u32 runLast = l.ofTarget(last);
            // The end mark moves along with the end of the part. If the run ends it at a1 and b0
            // goes behind, a1 becomes joined and b0 takes the end mark; left on a1, the mark would
            // split the part.
            const bool hadEnd = (l.marks[runLast] & SCM_MIRF_GROUP_END) != 0;
            l.marks[runLast] |= SCM_MIRF_GROUP_JOINED;
            if (hadEnd) {
                l.marks[runLast] &= ~SCM_MIRF_GROUP_END;
                l.marks[lastInserted] |= SCM_MIRF_GROUP_END;
            }
        }
        return true;
    }
    // Across units.
    if (bCld) {
        // Needs a second unit in the candidate, because the load goes in front of the target and
        // only what follows it comes behind.
        if (a.unitCount + b.unitCount > SCM_OLDCMB_MAX_UNITS || b.unitCount < 2)
            return false;
        l.push(b, 1, 0);
        for (u32 p = 0; p < a.instCount; ++p)
            l.push(a, 0, p);
        // Closes the target's part, so the rest of the candidate begins a new one.
        l.marks[l.ofTarget(lastA)] |= SCM_MIRF_GROUP_END;
        for (u32 p = 1; p < b.instCount; ++p)
            l.push(b, 1, p);
        // Units in issue order: a target of ALU and a candidate of CLD and TEX become CLD, ALU,
        // TEX.
        return addUnit(l, SCM_OLDCMB_UNIT_CLD) && addUnit(l, a.unit[0]) && addUnit(l, b.unit[1]);
    }
    for (u32 p = 0; p < a.instCount; ++p)
        l.push(a, 0, p);
    for (u32 u = 0; u < a.unitCount; ++u)
        if (!addUnit(l, a.unit[u]))
            return false;
    // A lone load read by nobody else is also marked as joined to its reader; together with the
    // end mark set next it carries both.
    if (oneCld(a) && onlyUse) {
        l.unit[0] = SCM_OLDCMB_UNIT_CLD;
        l.marks[0] |= SCM_MIRF_GROUP_JOINED;
    }
    l.marks[l.ofTarget(lastA)] |= SCM_MIRF_GROUP_END;
    for (u32 u = 0; u < b.unitCount; ++u)
        if (!addUnit(l, b.unit[u]))
            return false;
    for (u32 p = 0; p < b.instCount; ++p)
        l.push(b, 1, p);
    return true;
}

bool writesDst(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) != 0 || m->opcode == 0x84820E01u; }

// The member of A whose result the linked consumer reads: the last writer of linkReg.
i32 linkedWriter(const COMBINE_KRV& a, u32 linkKind, u32 linkReg) {
    // Searched from the back, since a later write to the same register replaces an earlier one.
    // The index is signed so that the loop can run below 0; -1 means no writer or a link that is
    // neither register nor predicate.
    for (i32 p = static_cast<i32>(a.instCount) - 1; p >= 0; --p) {
        const MIR_INST_KRV* m = a.insts[p];
        if (writesDst(m) && m->dstKind == linkKind && (linkKind == SCM_MK_R || linkKind == SCM_MK_P) &&
            m->dstReg == linkReg)
            return p;
    }
    return -1;
}

u32 forwardKind(const COMBINE_KRV& a, const COMBINE_KRV& b, u32 fwdKind, u32 linkReg, bool isStatic) {
    // A kind given by the caller wins, and without a link there is nothing to choose.
    if (fwdKind != SCM_OLDCMB_NONE || linkReg == SCM_OLDCMB_NONE)
        return fwdKind;
    if (isStatic)
        return SCM_MK_SFWD;
    // Order matters: the lone load is recognised before the unit of the reader is looked at. Past
    // it, a candidate ending in a texture part gets OPB and any other IFWD.
    if (oneCld(a))
        return SCM_MK_CC;
    return b.unit[b.unitCount - 1] == SCM_OLDCMB_UNIT_TEX ? SCM_MK_OPB : SCM_MK_IFWD;
}

void dec(u32& v) {
    // Stops at 0, as these counters are unsigned and would otherwise wrap to a huge port count.
    if (v != 0)
        --v;
}

}  // namespace

COMBINE_KRV* scmCombineAddInst_krv(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, COMBINE_SET_KRV* set, u32 target,
                                   MIR_INST_KRV* inst, u32 linkKind, u32 linkReg, u32 fwdKind, u32 isStatic,
                                   u32 onlyUse, u32 first, u32 last, u32 before, u32* highestPass, u32* passChanged) {
    if (inst == nullptr || set == nullptr)
        return nullptr;
    // Without a target the call only makes sure that the instruction has a combination: an
    // existing one is returned as it is, and a new one holds this instruction alone.
    if (target == SCM_OLDCMB_NONE) {
        if (COMBINE_KRV* own = scmCombineAt_krv(set, inst->combineIndex))
            return own;
        const u32 k = scmGetNewCombine_krv(sh, set);
        if (k == SCM_OLDCMB_NONE)
            return nullptr;   // the pool could not grow
        if (!scmInitCombo_krv(sh, set, k, inst)) {
            // The record goes back and the index is reset, so the instruction does not point at a
            // freed combination.
            scmFreeCombine_krv(&set->combos[k]);
            inst->combineIndex = SCM_OLDCMB_NONE;
            return nullptr;
        }
        inst->combineIndex = k;
        return &set->combos[k];
    }
    // A real merge needs records on both sides, so the candidate must have been given its own
    // combination first.
    COMBINE_KRV* a = scmCombineAt_krv(set, target);
    COMBINE_KRV* b = scmCombineAt_krv(set, inst->combineIndex);
    if (a == nullptr || b == nullptr || a == b)
        return nullptr;
    const bool linked = linkReg != SCM_OLDCMB_NONE;
    Layout l;
    // The layout is tried before anything is changed; a refusal here leaves both combinations
    // intact.
    if (!layoutMerge(*a, *b, isStatic != 0, linked, onlyUse != 0, first, last, before, &l))
        return nullptr;
    // Chosen now, while both records still show the units and members they had before the merge.
    const u32 fwd = forwardKind(*a, *b, fwdKind, linkReg, isStatic != 0);

    // Counters.
    if (!(isStatic && !linked && before))
        a->repeat = b->repeat;
    if (scmCmbPredicated_krv(inst)) {
        a->predReg = inst->pred[SCM_PRED_GUARD].reg;
        a->predMode = inst->pred[SCM_PRED_GUARD].negate;
    }
    a->regReads += b->regReads;
    a->indexAccess += b->indexAccess;
    a->regWrites += b->regWrites;
    // The pipe counters describe a single instruction. A static merge adds to it; a lone load
    // forwarded as a constant takes over its reader's counts; any other merge across units starts
    // them again from 0.
    if (isStatic) {
        a->pipeReads += b->pipeReads;
        a->pipeWrites += b->pipeWrites;
        a->pipePredWrites += b->pipePredWrites;
    } else if (oneCld(*a) && fwd == SCM_MK_CC) {
        a->pipeReads = b->pipeReads;
        a->pipeWrites = b->pipeWrites;
        a->pipePredWrites = b->pipePredWrites;
    } else {
        a->pipeReads = a->pipeWrites = a->pipePredWrites = 0;
    }

    // The linked register becomes the forward kind.
    if (linked) {
        // Only a result with no other reader loses its register write; otherwise the writer keeps
        // its destination and just the reads below change. Two sides with 2 reads and 1 write
        // each, linked by one sole read, end with 3 reads and 1 write.
        if (onlyUse) {
            if (linkKind == SCM_MK_R) {
                dec(a->regWrites);
                if (isStatic)
                    dec(a->pipeWrites);
            } else if (linkKind == SCM_MK_P && isStatic) {
                dec(a->pipePredWrites);
            }
            // Must run before the placement below, while a->insts still lists the target's members
            // alone.
            const i32 w = linkedWriter(*a, linkKind, linkReg);
            if (w >= 0) {
                MIR_INST_KRV* m = a->insts[w];
                // The previous kind is kept beside the new one, here and for the sources, so that
                // the rewrite loses nothing.
                m->savedDstKind = m->dstKind;
                m->dstKind = fwd;
            }
        }
        for (u32 p = 0; p < b->instCount; ++p) {
            MIR_INST_KRV* m = b->insts[p];
            for (u32 s = 0; s < 3; ++s) {
                MIR_SRC_REG& src = m->src[s];
                // Only reads of the linked register in the linked kind are redirected; a register
                // of the same number but another kind is left alone.
                if (!scmCmbReads_krv(m, s) || src.regNum != linkReg || src.kind != linkKind)
                    continue;
                if (linkKind == SCM_MK_R) {
                    dec(a->regReads);
                    if (isStatic)
                        dec(a->pipeReads);
                } else if (linkKind != SCM_MK_P) {
                    continue;
                }
                src.savedKind = src.kind;
                src.kind = fwd;
            }
        }
    }

    // Placement and the chain.
    for (u32 i = 0; i < l.n; ++i) {
        MIR_INST_KRV* m = l.m[i];
        m->mirFlags = (m->mirFlags & ~kMarks) | l.marks[i];
        // Each member points at the next in issue order and the last at null, with
        // SCM_MIRF_GROUP_NEXT kept in step. Members from both sides now name the target's index.
        m->groupLeader = i + 1 < l.n ? l.m[i + 1] : nullptr;
        m->combineIndex = target;
        if (i + 1 < l.n)
            m->mirFlags |= SCM_MIRF_GROUP_NEXT;
        else
            m->mirFlags &= ~SCM_MIRF_GROUP_NEXT;
        a->insts[i] = m;
    }
    a->instCount = l.n;
    for (u32 u = 0; u < l.unitCount; ++u)
        a->unit[u] = l.unit[u];
    a->unitCount = l.unitCount;
    // Freed last, once its members, counters and units have been taken over.
    scmFreeCombine_krv(b);
    // Passes are levelled only if the caller supplied both the DAG and a place for the highest
    // pass; otherwise that remains for a separate call.
    if (highestPass != nullptr && dag != nullptr)
        scmUpdateDRPassForCombine_krv(sh, dag, set, target, highestPass, passChanged);
    return a;
}

u32 scmCheckSourceTypeLimitation_krv(SCM_SHADER_INFO_KRV*, DAG_tag*, COMBINE_SET_KRV* set, u32 target,
                                     MIR_INST_KRV* inst, u32 linkKind, u32 linkReg, u32 fwdKind, u32 isStatic,
                                     u32 onlyUse, u32 first, u32 last, u32 before) {
    // Nonzero means allowed. Across units only the forward of a loaded constant is examined; any
    // other such merge gets 0 at once.
    if (!isStatic && fwdKind != SCM_MK_CC)
        return 0;
    COMBINE_KRV* a = scmCombineAt_krv(set, target);
    COMBINE_KRV* b = inst != nullptr ? scmCombineAt_krv(set, inst->combineIndex) : nullptr;
    if (a == nullptr || b == nullptr || a == b)
        return 0;
    const bool linked = linkReg != SCM_OLDCMB_NONE;
    Layout l;
    if (!layoutMerge(*a, *b, isStatic != 0, linked, onlyUse != 0, first, last, before, &l))
        return 0;
    const u32 fwd = fwdKind == SCM_OLDCMB_NONE && linked ? static_cast<u32>(SCM_MK_SFWD) : fwdKind;
    // With another reader left, the writer keeps its destination and -1 matches no position below.
    const i32 writer = linked && onlyUse ? linkedWriter(*a, linkKind, linkReg) : -1;

    // The link and the marks are written into these entries, not into the instructions, which
    // still look as they did before the merge.
    TYPE_CHK_KRV entries[SCM_OLDCMB_MAX_INSTS];
    u32 n = 0;
    for (u32 i = 0; i < l.n; ++i) {
        const MIR_INST_KRV* m = l.m[i];
        if (i == 0 && scmCmbIsCld_krv(m))
            continue;   // a constant load in front is its own unit
        TYPE_CHK_KRV& e = entries[n++];
        scmSetTypeCheckValue_krv(&e, m, l.side[i], l.pos[i]);
        // The entry was filled from the instruction's present marks, so both flags are replaced by
        // those the layout gives.
        e.flags = static_cast<u8>(e.flags & ~(SCM_TCHK_JOINED | SCM_TCHK_PART_END));
        if (l.marks[i] & SCM_MIRF_GROUP_JOINED)
            e.flags |= SCM_TCHK_JOINED;
        if (l.marks[i] & SCM_MIRF_GROUP_END)
            e.flags |= SCM_TCHK_PART_END;
        if (!linked)
            continue;
        // The same two changes that the merge makes: the writer's destination and the linked reads
        // of the candidate become the forward kind.
        if (l.side[i] == 0 && static_cast<i32>(l.pos[i]) == writer)
            e.dstKind = fwd;
        if (l.side[i] == 1)
            for (u32 s = 0; s < 3; ++s)
                if (scmCmbReads_krv(m, s) && m->src[s].regNum == linkReg && m->src[s].kind == linkKind &&
                    (linkKind == SCM_MK_R || linkKind == SCM_MK_P))
                    e.src[s].kind = fwd;
    }
    if (n == 0)
        return 0;
    // The checks may reorder operands of allowed groups; a merge refused by a
    // later group leaves every instruction as it was.
    MIR_INST_KRV saved[SCM_OLDCMB_MAX_INSTS];
    // Covers every member, including a leading load that has no entry, so the restore below can
    // run over the same layout.
    for (u32 i = 0; i < l.n; ++i)
        std::memcpy(&saved[i], l.m[i], sizeof(MIR_INST_KRV));
    // The first entry that ends a part closes the first group: with 3 entries and the mark on the
    // first, the groups are 1 and 2 long. With no mark, or one on the last entry, everything is a
    // single group.
    u32 split = n;
    for (u32 i = 0; i < n; ++i)
        if (entries[i].flags & SCM_TCHK_PART_END) {
            split = i + 1;
            break;
        }
    u32 ok = scmCheckCombineGroupSourceType_krv(set, target, inst, entries, split);
    if (ok && split < n)
        ok = scmCheckCombineGroupSourceType_krv(set, target, inst, entries + split, n - split);
    // Whole instructions are copied back on a refusal; when both groups pass, reordered operands
    // stay for the merge to use.
    if (!ok)
        for (u32 i = 0; i < l.n; ++i)
            std::memcpy(l.m[i], &saved[i], sizeof(MIR_INST_KRV));
    return ok;
}
