// Breaking combined instructions after a predicate spill: the register
// traffic of a chain is counted per issue, and a chain that no longer fits
// becomes plain instructions again, every forwarded value (CC, IFWD, OPB,
// SFWD) given a register-file temporary.

#include "scm_combine.h"
#include "scm_ra.h"
#include "vog_format.h"

namespace {

// Decides which instructions count against the limit of one ALU result per issue. The select is
// matched on its full opcode, the others on the reduced value from scmCmbOp_krv.
bool isAluResult(const MIR_INST_KRV* m) {
    const u32 op = scmCmbOp_krv(m);
    if (m->opcode == SCM_CMB_SEL)
        return true;
    return (op >= 0x0880 && op <= 0x0887) || (op >= 0x0C80 && op <= 0x0C87) || (op >= 0x0800 && op <= 0x0802) ||
           (op >= 0x0C00 && op <= 0x0C04) || op == 0x0000 || op == 0x0100 || op == 0x0400 || op == 0x0500 ||
           op == 0x1F20 || op == 0x0892 || op == 0x0806 || op == 0x088A || op == 0x088C || op == 0x088D ||
           op == 0x0894 || op == 0x0C8A || op == 0x0C8C || op == 0x0C8D || op == 0x0C94;
}
bool writes(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) != 0; }
i32 noTemporary() {
    OS_PRINT(1, "scm: refused: no pass temporary left to break a combination\n");
    return SCM_E_NOTSUPPORTED;
}

// Register traffic of one issue. writes and reads cover the register file alone, while aluResults
// also covers results sent to IFWD, CC or OPB.
struct Traffic {
    u32 writes = 0, reads = 0, aluResults = 0;
};
// From `from` up to, not including, `end`.
Traffic count(MIR_INST_KRV* from, MIR_INST_KRV* end) {
    // A null `end` counts to the end of the list. Each source operand counts separately, so an
    // instruction reading the same register twice adds 2 to reads.
    Traffic t;
    for (MIR_INST_KRV* m = from; m != nullptr && m != end; m = m->next) {
        if (writes(m) && m->dstKind == SCM_MK_R)
            ++t.writes;
        for (u32 k = 0; k < 3; ++k)
            if (scmCmbReads_krv(m, k) && m->src[k].kind == SCM_MK_R)
                ++t.reads;
        const u32 d = m->dstKind;
        if (isAluResult(m) && (d == SCM_MK_R || d == SCM_MK_IFWD || d == SCM_MK_CC || d == SCM_MK_OPB))
            ++t.aluResults;
    }
    return t;
}
// k is the index of a source operand, not a register kind; callers test the kind themselves.
bool readsKind(const MIR_INST_KRV* m, u32 k) { return scmCmbReads_krv(m, k); }
// SCM_MIRF_GROUP_JOINED on a member means that the next instruction belongs to the same combo, so
// the first member without it is the last one.
MIR_INST_KRV* afterCombo(MIR_INST_KRV* start, MIR_INST_KRV* last) {
    MIR_INST_KRV* m = start;
    while (m != last && (m->mirFlags & SCM_MIRF_GROUP_JOINED) && m->next != nullptr)
        m = m->next;
    return m;   // the combo's last member
}
// The writer of combo [first..last] that forwards into the next combo:
// an IFWD/OPB writer (toTemp) or else a plain register writer.
MIR_INST_KRV* boundaryWriter(MIR_INST_KRV* first, MIR_INST_KRV* last, bool* forwardWriter) {
    // Two separate backward scans, so an IFWD or OPB writer wins even when a plain register writer
    // comes after it. Within each scan the latest writer is taken.
    for (MIR_INST_KRV* m = last;; m = m->prev) {
        if (writes(m) && (m->dstKind == SCM_MK_IFWD || m->dstKind == SCM_MK_OPB)) {
            *forwardWriter = true;
            return m;
        }
        if (m == first || m->prev == nullptr)
            break;
    }
    for (MIR_INST_KRV* m = last;; m = m->prev) {
        // A predicate kept in a general register is not a value the next combo could have been
        // forwarded, so such writes are passed over.
        if (writes(m) && m->dstKind == SCM_MK_R && !(m->dstFlags & SCM_DSTF_PRED_IN_GPR)) {
            *forwardWriter = false;
            return m;
        }
        if (m == first || m->prev == nullptr)
            break;
    }
    return nullptr;
}
bool comboReadsForward(MIR_INST_KRV* first, MIR_INST_KRV* last) {
    for (MIR_INST_KRV* m = first;; m = m->next) {
        for (u32 k = 0; k < 3; ++k)
            if (readsKind(m, k) && (m->src[k].kind == SCM_MK_IFWD || m->src[k].kind == SCM_MK_OPB))
                return true;
        if (m == last || m->next == nullptr)
            return false;
    }
}

}  // namespace

// Turns the stage forwards of one combo into register reads, front to back. Say the first member's
// result gets temporary 40 and an ALU member's gets 41: a POST member after them then reads 41 as
// source 0 and, if the first member is a pre-stage, 40 as source 1. On an error the members
// already visited stay rewritten.
i32 scmReplaceSFWD_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* first, MIR_INST_KRV* last) {
    for (MIR_INST_KRV* x = first; x != nullptr; x = x == last ? nullptr : x->next) {
        // Taken before any predicate load is requested, so all sources of x are resolved against
        // the same predecessor.
        MIR_INST_KRV* prev = x->prev;
        if (writes(x) && x->dstKind == SCM_MK_SFWD) {
            // Writers are converted before their readers are reached, because the readers copy the
            // kind and register now in the destination.
            const u32 t = scmRaNextPassTemp_krv(sh);
            if (t == SCM_NONE)
                return noTemporary();
            x->dstKind = SCM_MK_R;
            x->dstReg = t;
        }
        if (x == first || prev == nullptr)
            continue;
        const u32 st = x->staticType, fst = first->staticType, pst = prev->staticType;
        auto readPrev = [&](MIR_SRC_REG& s) { s.kind = prev->dstKind; s.regNum = prev->dstReg; };
        auto readFirst = [&](MIR_SRC_REG& s) { s.kind = first->dstKind; s.regNum = first->dstReg; };
        // Relies on the order of the stage constants: a first member between BYPMOV and PREALU can
        // still supply a value to members further down than its direct successor.
        const bool preStageFirst = fst >= SCM_STAGE_BYPMOV && fst <= SCM_STAGE_PREALU;
        for (u32 k = 0; k < 3; ++k) {
            MIR_SRC_REG& s = x->src[k];
            if (!scmCmbReads_krv(x, k) || s.kind != SCM_MK_SFWD)
                continue;
            if (st == SCM_STAGE_ALU || st == SCM_STAGE_FMT) {
                readPrev(s);
            } else if (st == SCM_STAGE_POST) {
                if (k == 0)
                    readPrev(s);
                else if (preStageFirst)
                    readFirst(s);
            } else if (st == SCM_STAGE_BR && x->opcode != SCM_CMB_SEL) {
                // Source 0 of a branch-stage member other than the select is a condition. It
                // becomes a read of the predecessor's spill predicate, and the load requested for
                // x fills that predicate from the register the predecessor writes.
                if (k == 0) {
                    s.kind = SCM_MK_P;
                    s.regNum = prev->spillPredNo;
                    if (scmPredRegisterLoad_krv(sh, x, 0, prev->spillPredNo, prev->dstReg, 1) != SCM_OK)
                        return SCM_E_OUTOFMEMORY;
                } else if (preStageFirst) {
                    readFirst(s);
                }
            } else if (st == SCM_STAGE_BR) {
                if (k == 0) {
                    if (pst == SCM_STAGE_ALU || pst == SCM_STAGE_FMT) {
                        readPrev(s);
                    } else if (pst == SCM_STAGE_POST && fst >= SCM_STAGE_PREALU && fst <= SCM_STAGE_FMT) {
                        // The select takes the value the POST member itself read as source 0. The
                        // previous pass of this loop has already resolved that operand, so a
                        // register there can be copied; otherwise the first member's result is
                        // used.
                        if (prev->src[0].kind == SCM_MK_R) {
                            s.kind = SCM_MK_R;
                            s.regNum = prev->src[0].regNum;
                        } else {
                            readFirst(s);
                        }
                    } else if (fst == SCM_STAGE_PREALU) {
                        readFirst(s);
                    }
                } else if (k == 1) {
                    if (preStageFirst) {
                        // Same idea for the second value: what the POST member read as source 1,
                        // if that is a register, else the first member's result.
                        if (pst == SCM_STAGE_POST && prev->src[1].kind == SCM_MK_R) {
                            s.kind = SCM_MK_R;
                            s.regNum = prev->src[1].regNum;
                        } else {
                            readFirst(s);
                        }
                    }
                } else if (pst == SCM_STAGE_POST) {
                    // Source 2 of the select is its condition and, after a POST member, is loaded
                    // back through the spill predicate as above.
                    s.kind = SCM_MK_P;
                    s.regNum = prev->spillPredNo;
                    if (scmPredRegisterLoad_krv(sh, x, 0, prev->spillPredNo, prev->dstReg, 1) != SCM_OK)
                        return SCM_E_OUTOFMEMORY;
                }
            }
        }
    }
    return SCM_OK;
}

// Expects the head of the chain, as it only walks forward. CC and the values passed between combos
// are moved to registers first, then the forwards inside each combo, and the group flags are
// cleared last.
i32 scmBreakCombine_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* first) {
    MIR_INST_KRV* last = first;
    while ((last->mirFlags & SCM_MIRF_GROUP_NEXT) && last->next != nullptr)
        last = last->next;
    // The combos, and a writer for every forwarded read at their boundaries.
    MIR_INST_KRV* combos[8][2];
    u32 n = 0;
    for (MIR_INST_KRV* start = first; start != nullptr && n < 8;) {
        MIR_INST_KRV* end = afterCombo(start, last);
        combos[n][0] = start;
        combos[n][1] = end;
        ++n;
        if (end == last)
            break;
        start = end->next;
    }
    // Filled for each boundary before any instruction is changed, so a chain refused here is left
    // as it was.
    MIR_INST_KRV* writer[8] = {};
    bool toTemp[8] = {};
    for (u32 j = 0; j + 1 < n; ++j) {
        writer[j] = boundaryWriter(combos[j][0], combos[j][1], &toTemp[j]);
        if (writer[j] == nullptr && comboReadsForward(combos[j + 1][0], combos[j + 1][1])) {
            if (!(sh->compileStatus & SCM_STATUS_REFUSED))
                OS_PRINT(1, "scm: breaking a combination: combo %u forwards a value nothing writes\n", j);
            sh->compileStatus |= SCM_STATUS_REFUSED;
            return SCM_E_NOTSUPPORTED;
        }
    }
    // t1 replaces CC. t2 serves every boundary in turn, which works because a value forwarded by
    // one combo is read by the next combo alone.
    const u32 t1 = scmRaNextPassTemp_krv(sh), t2 = scmRaNextPassTemp_krv(sh);
    if (t1 == SCM_NONE || t2 == SCM_NONE)
        return noTemporary();
    if (scmCmbIsCld_krv(first) && first->dstKind == SCM_MK_CC) {
        first->dstKind = SCM_MK_R;
        first->dstReg = t1;
        for (MIR_INST_KRV* m = first;; m = m->next) {
            for (u32 k = 0; k < 3; ++k)
                if (scmCmbReads_krv(m, k) && m->src[k].kind == SCM_MK_CC) {
                    m->src[k].kind = SCM_MK_R;
                    m->src[k].regNum = t1;
                }
            if (m == last)
                break;
        }
    }
    for (u32 j = 0; j + 1 < n; ++j) {
        MIR_INST_KRV* w = writer[j];
        // No writer is acceptable here: the check above has shown that the next combo reads no
        // forwarded value.
        if (w == nullptr)
            continue;
        // A plain register writer keeps its destination, and the readers are simply pointed at
        // that register.
        if (toTemp[j]) {
            w->dstKind = SCM_MK_R;
            w->dstReg = t2;
        }
        for (MIR_INST_KRV* m = combos[j + 1][0];; m = m->next) {
            for (u32 k = 0; k < 3; ++k)
                if (scmCmbReads_krv(m, k) && (m->src[k].kind == SCM_MK_IFWD || m->src[k].kind == SCM_MK_OPB)) {
                    // Copied from the writer after its destination was changed, so readers get t2
                    // and not the old IFWD or OPB kind.
                    m->src[k].kind = w->dstKind;
                    m->src[k].regNum = w->dstReg;
                }
            if (m == combos[j + 1][1])
                break;
        }
    }
    for (u32 j = 0; j < n; ++j) {
        // Has to follow the CC and boundary rewrites: it copies destinations of other members, and
        // those name registers by now.
        i32 r = scmReplaceSFWD_krv(sh, combos[j][0], combos[j][1]);
        if (r != SCM_OK)
            return r;
    }
    for (MIR_INST_KRV* m = first;; m = m->next) {
        // Without these flags the members are plain instructions. They are still set if an earlier
        // step returned an error.
        m->mirFlags &= ~(SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED | SCM_MIRF_GROUP_END);
        if (m == last)
            break;
    }
    return SCM_OK;
}

// Accepts any member of a chain and finds both ends itself. An instruction outside a chain is
// counted alone, with the second issue left at zero.
i32 scmCheckAndBreakCombine_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst) {
    if (sh == nullptr || inst == nullptr)
        return SCM_OK;
    MIR_INST_KRV* first = inst;
    // The link is stored on the earlier instruction, so going back means testing the flag of prev.
    while (first->prev != nullptr && (first->prev->mirFlags & SCM_MIRF_GROUP_NEXT))
        first = first->prev;
    MIR_INST_KRV* last = inst;
    while ((last->mirFlags & SCM_MIRF_GROUP_NEXT) && last->next != nullptr)
        last = last->next;
    MIR_INST_KRV* firstEnd = first;
    while ((firstEnd->mirFlags & SCM_MIRF_GROUP_JOINED) && firstEnd != last && firstEnd->next != nullptr)
        firstEnd = firstEnd->next;
    MIR_INST_KRV* second = firstEnd == last ? nullptr : firstEnd->next;
    const Traffic a = count(first, firstEnd->next);
    // Everything after the first combo is counted as one second issue, even if it holds several
    // combos.
    const Traffic b = second != nullptr ? count(second, last->next) : Traffic{};
    // An issue may have one register write, two register reads and one ALU result, and both
    // together at most five register accesses. One write and two reads in each makes 6 and breaks
    // the chain; with one read fewer the total is 5 and it stays combined.
    if (a.writes > 1 || b.writes > 1 || a.reads > 2 || b.reads > 2 || a.writes + a.reads + b.writes + b.reads > 5 ||
        a.aluResults > 1 || b.aluResults > 1)
        return scmBreakCombine_krv(sh, first);
    return SCM_OK;
}
