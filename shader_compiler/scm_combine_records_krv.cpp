// Combine-info records built from chains of MIR instructions: the combos
// of a combination with their units, repeat counts and segments, register
// and index-port counts; the copy of a checked combination into a real one;
// and the three lookups the combination checks use (real repeat count, the
// member that supplies a forwarded source, the static sequence kind).

#include <cstring>
#include "scm_combine.h"

namespace {

// Turns a chain of MIR instructions linked through groupLeader into a combine record and answers
// questions about the finished record. The builder walks the chain, stamps record and combo index
// on the instructions, opens and closes combos and adds up register and index accesses; the
// one-combo entry only vets the chain before calling it. The forwarding and sequence lookups read
// firstInst and lastInst of closed combos together with staticType, so the stages must be set
// beforehand. A record has room for four instructions and four combos, and one passed in must
// arrive reset because the builder appends to its counts.
u32 opNum(const MIR_INST_KRV* m) { return m->opcode & 0xFFFFu; }
// Clearing bit 0x400 lets one test cover two opcodes: 0x0882 and 0x0C82 both give 0x0882. A match
// makes the builder describe the combo's repeats by segments instead of one count.
bool isAccumulate(const MIR_INST_KRV* m) {
    const u32 op = opNum(m);
    return op == 0x0802 || op == 0x0500 || (op & ~0x400u) == 0x0882 || (op & ~0x400u) == 0x0883;
}
bool isCldIntoCc(const MIR_INST_KRV* m) { return opNum(m) >= 0x1000 && opNum(m) <= 0x1007 && m->dstKind == SCM_MK_CC; }
bool predicated(const MIR_INST_KRV* m) {
    return m->pred[SCM_PRED_GUARD].valid && m->pred[SCM_PRED_GUARD].reg != SCM_PRED_ALWAYS;
}

// Closes combo `c` at position `pos` (step 9 of the build).
void closeCombo(COMBINE_INFO_KRV_tag* r, u32 pos, bool accumulate) {
    // The caller must have checked that comboCount is below 4.
    COMBINE_COMBO_KRV& c = r->combo[r->comboCount];
    c.lastInst = static_cast<u8>(pos);
    // Instructions behind an accumulate form a tail segment whose start and repeat the builder has
    // already filled in; it is counted only here, once its end is known. If the combo ends on the
    // accumulate itself, that segment was counted when it was met. With an accumulate at position
    // 1 and one more instruction at 2, segment 0 ends at 1 and segment 1 covers 2 to 2.
    if (c.repeatCount == SCM_COMBINE_NONE && !accumulate && c.segmentCount < 2) {
        c.segment[c.segmentCount].lastInst = static_cast<u8>(pos);
        ++c.segmentCount;
    }
    ++r->comboCount;
}

}  // namespace

// Pass SCM_COMBINE_NONE as srcIndex for the repeat of the instruction itself; an index of 0 to 2
// gives the repeat with which that source is read.
u32 scmGetRealRepeatCount_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 srcIndex) {
    const u32 w = m->opcode;
    u32 r;
    if (w == EU_OP_EMITCLR) {
        r = 4;
    } else if (w & SCM_EUA_SAMPLE) {
        if (w == EU_OP_SAMP_EX) {
            r = m->auxValue;
        } else if (w == 0x80230F2Cu) {
            r = 1;
        } else if (w == 0x80230F3Cu) {
            // The resource slot sits in bits 4 to 11 of texWord, so 0x230 selects slot 0x23. A
            // null shader or a slot past the table counts as dimension 0 and yields repeat 0.
            const u32 slot = (m->texWord >> 4) & 0xFFu;
            const u32 d = sh != nullptr && slot < SCM_RESOURCE_DECLS ? sh->resourceDecl[slot].dimension : 0u;
            r = d > 13 ? 0 : (d == 3 || d == 7 || d == 11 || d == 13) ? 1 : (d == 5 || d == 8) ? 2 : 0;
        } else {
            // Other samples hold the repeat in bits 24 and 25, so the result is 0 to 3.
            r = (m->texWord >> 24) & 3u;
        }
    } else if ((opNum(m) & ~0x100u) == 0x0400) {
        r = 0;
    } else if (opNum(m) >= 0x1810 && opNum(m) <= 0x18B0) {
        r = 0xFFFFFFFEu;
    } else {
        r = m->auxValue;
    }
    // A broadcast source overrides whatever the instruction's own count was.
    if (srcIndex != SCM_COMBINE_NONE && srcIndex < 3 && (m->src[srcIndex].chanBits & SCM_CHAN_BROADCAST))
        r = 0;
    return r;
}

// Returns null on failure and then frees the record, even one the caller passed in. A null last
// takes the chain to its end; a non-zero overwritePredicate lets later guards replace the first.
COMBINE_INFO_KRV_tag* scmInitializeCombineInfo_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* record,
                                                   MIR_INST_KRV* first, MIR_INST_KRV* last, i32 overwritePredicate) {
    if (first == nullptr) {
        scmFreeCombineInfo_krv(record, 0);
        return nullptr;
    }
    if (record == nullptr) {
        u32 index = SCM_COMBINE_NONE;
        if (scmGetFreeCombineInfoFromSet_krv(sh, &index) != 0)
            return nullptr;
        record = scmCombineInfoAt_krv(sh, index);
        if (record == nullptr)
            return nullptr;
    }
    COMBINE_INFO_KRV_tag* r = record;
    for (MIR_INST_KRV* m = first; m != nullptr; m = m == last ? nullptr : m->groupLeader) {
        // Tested before the instruction is stamped or stored, so a fifth instruction fails the
        // build instead of writing past inst.
        if (r->instCount >= 4 || r->comboCount >= 4) {
            scmFreeCombineInfo_krv(r, 0);
            return nullptr;
        }
        const u32 pos = r->instCount;
        m->combineIndex = r->index;
        m->comboIndex = r->comboCount;
        r->inst[r->instCount++] = m;
        const u32 unit = scmGetComboUnit_krv(m);
        // The flag is written into the instruction and makes the end of this loop pass close the
        // combo right behind the constant load.
        if (isCldIntoCc(m))
            m->mirFlags |= SCM_MIRF_GROUP_END;
        if (unit == SCM_UNIT_NONE) {
            scmFreeCombineInfo_krv(r, 0);
            return nullptr;
        }
        COMBINE_COMBO_KRV& c = r->combo[r->comboCount];
        // The first instruction fixes the combo's unit; later ones do not change it. In the other
        // branch a firstInst of 0 means the tail segment is not open yet, which is unambiguous
        // because a tail cannot start at position 0.
        if (c.unit == SCM_UNIT_NONE) {
            c.unit = unit;
            c.firstInst = static_cast<u8>(pos);
        } else if (c.repeatCount == SCM_COMBINE_NONE && c.segmentCount < 2 && c.segment[c.segmentCount].firstInst == 0) {
            c.segment[c.segmentCount].firstInst = static_cast<u8>(pos);
        }
        const u32 rep = scmGetRealRepeatCount_krv(sh, m, SCM_COMBINE_NONE);
        const bool acc = isAccumulate(m);
        if (acc) {
            // SCM_COMBINE_NONE marks the combo as segmented, and both the tail handling here and
            // closeCombo test for it.
            c.repeatCount = SCM_COMBINE_NONE;
            if (c.segmentCount < 2) {
                c.segment[c.segmentCount] = {c.firstInst, static_cast<u8>(pos), rep};
                ++c.segmentCount;
            }
        } else if (c.repeatCount == SCM_COMBINE_NONE) {
            if (c.segmentCount < 2)
                c.segment[c.segmentCount].repeatCount = rep;
        } else {
            // Without an accumulate the last instruction of the combo decides its repeat count.
            c.repeatCount = rep;
        }
        // The first guard found stays unless overwriting is asked for, as the checking build does.
        if (predicated(m) && (c.predReg == SCM_COMBINE_NONE || overwritePredicate)) {
            c.predReg = m->pred[SCM_PRED_GUARD].reg;
            c.predMode = m->pred[SCM_PRED_GUARD].negate;
        }
        const u32 op = opNum(m);
        const bool alu = unit == SCM_UNIT_CLD || unit == SCM_UNIT_ALU;
        for (u32 s = 0; s < 3; ++s) {
            // Sources 0 and 1 have a bit in the opcode word; the third is recognised by opcode
            // range.
            const bool present = s == 0   ? (m->opcode & SCM_EUA_SRC0) != 0
                                 : s == 1 ? (m->opcode & SCM_EUA_SRC1) != 0
                                          : op < 0x0400 || (op >= 0x180A && op <= 0x180D);
            if (!present)
                continue;
            const u32 k = m->src[s].kind;
            // An indexed register costs a register read and an index access. The per-combo count
            // is kept just for constant-load and ALU combos, while the record totals cover every
            // unit.
            if (k == SCM_MK_R || k == SCM_MK_R_I || k == SCM_MK_R_XS) {
                ++r->regReadCount;
                if (k != SCM_MK_R)
                    ++r->indexAccessCount;
                if (alu)
                    ++c.regReads;
            }
        }
        if ((m->opcode & SCM_EUA_DST) || op == 0x0E01) {
            const u32 k = m->dstKind;
            if (k == SCM_MK_R) {
                // Opcodes 0x0400 and 0x0500 count as two register writes, and a sample adds one
                // more, so an ordinary sample into R also counts two.
                r->regWriteCount += (op & ~0x100u) == 0x0400 ? 2 : 1;
                if (m->opcode & SCM_EUA_SAMPLE)
                    ++r->regWriteCount;
            } else if (k == SCM_MK_R_I || k == SCM_MK_R_XS) {
                ++r->regWriteCount;
                ++r->indexAccessCount;
            }
            if (alu) {
                if (k == SCM_MK_R || k == SCM_MK_R_I || k == SCM_MK_R_XS)
                    ++c.regWrites;
                else if (k == SCM_MK_P)
                    ++c.predWrites;
                else if (k == SCM_MK_LPC)
                    ++c.lpcWrites;
                else if (k == SCM_MK_IFWD)
                    ++c.fwdWrites;
            }
        }
        // These opcodes use the index port whatever their operands are. The else chain keeps
        // 0x1421 with the relative-interpolation flag at one access, not two.
        if (op == 0x1001 || op == 0x1002 || op == 0x1421 || op == 0x1425 || op == 0x1441)
            ++r->indexAccessCount;
        else if (op == 0x1003)
            r->indexAccessCount += 2;
        else if (op >= 0x1400 && op <= 0x1441 && (m->mirFlags & SCM_MIRF_REL_INTERP))
            ++r->indexAccessCount;
        if (m->mirFlags & SCM_MIRF_GROUP_END)
            closeCombo(r, pos, acc);
    }
    // A chain may end without SCM_MIRF_GROUP_END. The unit tells a combo still open from the
    // untouched slot behind one just closed.
    if (r->comboCount < 4 && r->combo[r->comboCount].unit != SCM_UNIT_NONE && r->instCount > 0)
        closeCombo(r, r->instCount - 1u, isAccumulate(r->inst[r->instCount - 1]));
    r->dagNode = first->dagNode;
    return r;
}

COMBINE_INFO_KRV_tag* scmInitializeOneComboCombineInfo_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* record,
                                                           MIR_INST_KRV* first, MIR_INST_KRV* last) {
    bool ok = first != nullptr && last != nullptr;
    // A group end before last would split the chain into two combos, and so would a constant load
    // into CC, since the builder sets the group end on it. The last instruction may carry either.
    for (MIR_INST_KRV* m = first; ok && m != nullptr && m != last; m = m->groupLeader)
        ok = !(m->mirFlags & SCM_MIRF_GROUP_END) && !isCldIntoCc(m);
    if (!ok) {
        scmFreeCombineInfo_krv(record, 0);
        return nullptr;
    }
    return scmInitializeCombineInfo_krv(sh, record, first, last, 0);
}

u32 scmGetCombineInfoIndexForInst_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst) {
    if (inst->combineIndex != SCM_COMBINE_NONE)
        return inst->combineIndex;
    // Built on demand from inst to the end of its chain; the builder stamps combineIndex, so the
    // next call returns at once.
    COMBINE_INFO_KRV_tag* r = scmInitializeCombineInfo_krv(sh, nullptr, inst, nullptr, 0);
    return r != nullptr ? r->index : SCM_COMBINE_NONE;
}

void scmCopyCombineInfo_krv(SCM_SHADER_INFO_KRV* sh, u32 dstIndex, u32 srcIndex) {
    COMBINE_INFO_KRV_tag* dst = scmCombineInfoAt_krv(sh, dstIndex);
    COMBINE_INFO_KRV_tag* src = scmCombineInfoAt_krv(sh, srcIndex);
    if (dst == nullptr || src == nullptr || dst == src)
        return;
    // These three belong to the destination slot, not to the merge, and must survive the copy of
    // the whole record.
    const u32 index = dst->index, node = dst->dagNode, isFree = dst->isFree;
    std::memcpy(dst, src, sizeof(*dst));
    for (u32 k = 0; k < dst->instCount && k < 4; ++k) {
        MIR_INST_KRV* copy = src->inst[k];
        // The checked instructions are copies that kept the poolIndex of their originals, which
        // leads back to the real instruction.
        MIR_INST_KRV* real = copy != nullptr
                                 ? static_cast<MIR_INST_KRV*>(scmGetElementFromIndex_krv(&sh->mirPool, copy->poolIndex))
                                 : nullptr;
        dst->inst[k] = real;
        if (real != nullptr && real != copy)
            std::memcpy(real, copy, sizeof(*real));
    }
    // The copy brought along the scratch links and the checking record's index. Relinking needs a
    // second pass because each link points at the next slot, which must already hold the real
    // instruction.
    for (u32 k = 0; k < dst->instCount && k < 4; ++k) {
        if (dst->inst[k] == nullptr)
            continue;
        dst->inst[k]->combineIndex = index;
        dst->inst[k]->groupLeader = k + 1 < dst->instCount ? dst->inst[k + 1] : nullptr;
    }
    dst->index = index;
    dst->dagNode = node;
    dst->isFree = isFree;
}

MIR_INST_KRV* scmGetForwardDataFrom_krv(COMBINE_INFO_KRV_tag* r, MIR_INST_KRV* inst, u32 k) {
    if (r == nullptr || inst == nullptr || k >= 3 || r->instCount == 0)
        return nullptr;
    const u32 kind = inst->src[k].kind;
    const u32 combo = inst->comboIndex;
    // CC is supplied by the instruction that opens the record.
    if (kind == SCM_MK_CC)
        return r->inst[0];
    if (kind == SCM_MK_IFWD || kind == SCM_MK_OPB) {
        if (combo == 0 || combo > r->comboCount || combo > 4)
            return nullptr;
        const COMBINE_COMBO_KRV& c = r->combo[combo - 1];
        // The first pass looks for a destination of the forwarded kind; the second accepts a plain
        // register, because a producer whose result has other uses keeps its R destination.
        for (int pass = 0; pass < 2; ++pass)
            for (int i = c.lastInst; i >= c.firstInst && i >= 0; --i) {
                MIR_INST_KRV* m = r->inst[i & 3];
                if (m != nullptr && (m->opcode & SCM_EUA_DST) && m->dstKind == (pass == 0 ? kind : SCM_MK_R))
                    return m;
            }
        return nullptr;
    }
    if (kind != SCM_MK_SFWD || combo >= 4)
        return nullptr;
    const COMBINE_COMBO_KRV& c = r->combo[combo];
    int at = -1;
    for (int i = c.lastInst; i >= c.firstInst && i >= 0; --i)
        if (r->inst[i & 3] == inst)
            at = i;
    if (at < 0)
        return nullptr;
    // Null when inst opens its combo, so nothing precedes it to forward from.
    MIR_INST_KRV* prev = at > c.firstInst ? r->inst[(at - 1) & 3] : nullptr;
    MIR_INST_KRV* head = r->inst[c.firstInst & 3];
    auto stage = [](const MIR_INST_KRV* m) { return m != nullptr ? m->staticType : 0u; };
    auto headIf = [&](u32 lo, u32 hi) { return stage(head) >= lo && stage(head) <= hi ? head : nullptr; };
    switch (inst->staticType) {
    case SCM_STAGE_ALU:
    case SCM_STAGE_FMT:
        return prev;
    case SCM_STAGE_POST:
        return k == 0 ? prev : headIf(1, 3);
    case SCM_STAGE_BR:
        if (inst->opcode == 0x80070200u) {
            if (k == 0) {
                // Source 0 takes the neighbour directly, but if a POST instruction stands between,
                // it reaches past it to the head of the combo.
                if (stage(prev) >= 3 && stage(prev) <= 5)
                    return prev;
                if (stage(prev) == SCM_STAGE_POST)
                    return headIf(3, 5);
                return nullptr;
            }
            if (k == 1)
                return headIf(1, 3);
            return stage(prev) == SCM_STAGE_POST ? prev : nullptr;
        }
        return k == 0 ? prev : headIf(1, 3);
    default:
        return nullptr;
    }
}

u32 scmFindStaticCombineSequence_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_INFO_KRV_tag* r, COMBINE_CREATE_PARAM_tag* param,
                                     u32 combo) {
    (void)sh; (void)param;
    if (r == nullptr || combo >= 4)
        return 0;
    const COMBINE_COMBO_KRV& c = r->combo[combo];
    if (c.lastInst < c.firstInst)
        return 0;
    // Result 34 is a lone instruction, 35 a pair or longer run with one of the special opcodes
    // below, 1 to 33 a chain of stages, and 0 no valid sequence.
    const u32 n = c.lastInst - c.firstInst + 1u;
    if (n == 1)
        return 34;
    MIR_INST_KRV* m0 = r->inst[c.firstInst & 3];
    MIR_INST_KRV* m1 = r->inst[(c.firstInst + 1) & 3];
    if (m0 == nullptr || m1 == nullptr)
        return 0;
    const u32 op1 = opNum(m1), op0 = opNum(m0);
    if (op1 == 0x0FF0 || op1 == 0x11C0 || op1 == 0x18E0 || op0 == 0x0CAC || op0 == 0x0CAD || op0 == 0x0CAE ||
        op0 == 0x08A3)
        return 35;
    const u32 s0 = m0->staticType, s1 = m1->staticType;
    if (n == 2) {
        // Indexed by the second stage, with 0 for a pair that does not fit: stages 3 then 5 give
        // prealu[5], which is 5.
        static const u32 prealu[8] = {0, 0, 0, 0, 1, 5, 8, 10}, bypmov[8] = {0, 0, 0, 0, 11, 15, 18, 20},
                         alu[8] = {0, 0, 0, 0, 0, 21, 24, 26};
        if (s1 >= 8)
            return 0;
        switch (s0) {
        case 3: return prealu[s1];
        case 1: return bypmov[s1];
        case 4: return alu[s1];
        case 5: return s1 == 6 ? 27 : s1 == 7 ? 29 : 0;
        case 2: return s1 == 6 ? 31 : s1 == 7 ? 33 : 0;
        case 6: return s1 == 7 ? 30 : 0;
        default: return 0;
        }
    }
    if (n != 3)
        return 0;
    MIR_INST_KRV* m2 = r->inst[(c.firstInst + 2) & 3];
    if (m2 == nullptr)
        return 0;
    // The stages become decimal digits, so 3, 4, 6 gives 346 and returns 3.
    const u32 key = s0 * 100 + s1 * 10 + m2->staticType;
    static const u32 rows[][2] = {{345, 2}, {346, 3}, {347, 4}, {356, 6}, {357, 7}, {367, 9},
                                  {145, 12}, {146, 13}, {147, 14}, {156, 16}, {157, 17}, {167, 19},
                                  {456, 22}, {457, 23}, {467, 25}, {567, 28}, {267, 32}};
    for (const auto& row : rows)
        if (row[0] == key)
            return row[1];
    return 0;
}
