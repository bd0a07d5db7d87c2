// Copy propagation into the operands of one instruction: register
// substitution from the block's available copies, immediates folded into the
// immediate forms of samples, input loads and scratch accesses, constant
// guards removed, constant out-of-range input reads turned into 0.0.

#include <cstring>

#include "scm_pass_util.h"
#include "scm_redundancy.h"
#include "scm_texture.h"

namespace {

// Steps k registers on inside an aligned group of four, wrapping at its end: register 6 stepped by
// 3 gives 4 + ((6 + 3) & 3) = 5.
inline u32 chanStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }
inline bool in(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; }

constexpr u32 kBli = 0x82061921u;
constexpr u32 kRepeatMemWrite = SCM_MIRF2_MEMWRITE_MASK;

bool isSample(u32 op) { return in(op, 0x0F00, 0x0FFF); }
bool isEmitFamily(u32 op) { return in(op, 0x1800, 0x1802) || in(op, 0x1805, 0x1808) || in(op, 0x180A, 0x180D); }

// Opcodes that cannot read a predicate (or a kind-10 register) copied into
// a general register.
bool refusesPredicateSource(u32 word) {
    const u32 op = scmEuOp16(word);
    if (in(op, 0x0803, 0x0806) || op == 0x08A4 || op == 0x08A5)
        return true;
    // Clearing bit 0x400 folds two opcode ranges onto one test, so 0x0C8A is looked up as 0x088A
    // and refused as well.
    const u32 q = op & ~0x400u;
    return in(q, 0x0888, 0x088B) || q == 0x0894 || q == 0x08A1 || q == 0x08A2;
}

// Slots 0 to 2 are source operands, slot 3 is the guard predicate and slot 4 is the destination
// field of EU_OP_ITMS, which scmFindACP substitutes like an operand. The answer depends on the
// current opcode, and folding an earlier slot can change that, so it has to be asked afresh for
// each slot.
bool slotApplies(const MIR_INST_KRV* m, u32 slot) {
    const u32 op = scmEuOp16(m->opcode);
    switch (slot) {
    case 0: return (m->opcode & SCM_EUA_SRC0) != 0;
    case 1: return (m->opcode & SCM_EUA_SRC1) != 0;
    case 2: return op <= 0x03FF || in(op, 0x180A, 0x180D);
    case 3: return m->pred[SCM_PRED_GUARD].valid != 0;
    default: return m->opcode == EU_OP_ITMS;
    }
}

u32 runMask(const MIR_INST_KRV* m) { return static_cast<u32>((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT); }
u32 memWriteMask(const MIR_INST_KRV* m) { return (m->mirFlags2 & kRepeatMemWrite) >> SCM_MIRF2_MEMWRITE_SHIFT; }

// Whether repetition k of source `slot` reads its own channel (and so must
// agree with the copy); -1: no repetition of the instruction is checked.
int readsOwnChannel(const MIR_INST_KRV* m, u32 slot, u32 k) {
    const u32 op = scmEuOp16(m->opcode);
    const MIR_SRC_REG& s = m->src[slot];
    if (s.chanBits & SCM_CHAN_BROADCAST)
        return 0;
    // For these opcodes repetitionsAgree stops at once and accepts the copy on the evidence of
    // repetition 0 alone.
    if ((op & ~2u) == 0x0E00 || (in(op, 0x1001, 0x1440) && op != 0x112A && op != 0x112B) || op == 0x0400)
        return -1;
    // A repetition whose bit is clear in the run mask does not read its channel, so a missing copy
    // there must not block the substitution. The test on slot 1 below does the same with the
    // memory write mask.
    if (slot == 0 && (op == 0x1800 || op == 0x1801 || op == 0x1808 || in(op, 0x1810, 0x18E0) ||
                      (isSample(op) && op != 0x0FF0)) &&
        !((runMask(m) >> k) & 1u))
        return 0;
    const bool store = (op & 0xFFF0u) == 0x1810 ? (op & 0x2u) != 0 : false;
    if (slot == 1 && (store || op == 0x181A || op == 0x181B || in(op, 0x1880, 0x18B0)) && !((memWriteMask(m) >> k) & 1u))
        return 0;
    if ((op & ~0x100u) == 0x0400 && (m->auxValue & 3u) == 1 && !(m->mirFlags & SCM_MIRF_REPEAT_ENCODED) && k == 1)
        return 0;
    return 1;
}

// Step 10: the repetitions agree with the copy of repetition 0. *broadcast
// is set when they all read one register.
bool repetitionsAgree(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, u32 slot, u32 c0, bool* broadcast) {
    const ACP_SET_KRV* t = scmAcpTable_krv(sh, SCM_ACP_BLOCK);
    const ACP_ENTRY_KRV& e0 = t->entries[c0];
    const u32 n = m->auxValue & 3u, R = e0.srcReg, K = e0.srcKind;
    const MIR_SRC_REG& s = m->src[slot];
    const u32 op = scmEuOp16(m->opcode);
    bool allBroadcast = true, allStep = true, any = false;
    // Every later repetition that reads its own channel needs an available copy too. For a
    // register source R two shapes pass: all read R, or repetition k reads chanStep(R, k). With R
    // = 8 that is 8, 8, 8 or 9, 10, 11; the mix 9, 8 fails at k = 2, when both flags have become
    // false.
    for (u32 k = 1; k <= n; ++k) {
        const int own = readsOwnChannel(m, slot, k);
        if (own < 0)
            break;
        if (own == 0)
            continue;
        any = true;
        const u32 ck = scmCopyValue(sh, chanStep(s.regNum, k), s.kind);
        if (ck == SCM_NONE)
            return false;
        const ACP_ENTRY_KRV& e = t->entries[ck];
        // Copies made by different instructions combine only if their sources step with the
        // repetition. One register or one immediate shared by all repetitions must therefore come
        // from a single copy instruction.
        if (e.inst != e0.inst && e.srcReg != chanStep(R, k))
            return false;
        if (K == SCM_MK_R) {
            allBroadcast = allBroadcast && e.srcReg == R && e.srcKind == SCM_MK_R;
            allStep = allStep && e.srcReg == chanStep(R, k) && e.srcKind == SCM_MK_R;
            if (!allBroadcast && !allStep)
                return false;
        } else if (K == SCM_MK_IMM) {
            if (isSample(op) || in(op, 0x1810, 0x18E0) || in(op, 0x1120, 0x11B0))
                return false;
            if (e.srcKind != SCM_MK_IMM || e.srcReg != R)
                return false;
        } else if (e.srcKind != K || e.srcReg != chanStep(R, k)) {
            return false;
        }
    }
    *broadcast = any && K == SCM_MK_R && allBroadcast && !allStep;
    return true;
}

// Folds an immediate last coordinate into the sample's immediate form.
// Returns true when the sample was rewritten.
bool foldSampleImmediate(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) {
    // c is the index of the last coordinate, and only 1 and 2 can be folded. Bit 9 of texImm marks
    // a sample that already carries an immediate, which must not be folded twice.
    const u32 c = (m->texWord >> 24) & 3u;
    const MIR_SRC_REG& s = m->src[0];
    if (c == 0 || c >= 3 || (m->texImm & (1u << 9)) || m->next == nullptr || m->next->opcode == EU_OP_SAMP_EX)
        return false;
    const u32 ci = scmCopyValue(sh, chanStep(s.regNum, c), s.kind);
    if (ci == SCM_NONE)
        return false;
    const ACP_ENTRY_KRV& e = scmAcpTable_krv(sh, SCM_ACP_BLOCK)->entries[ci];
    if (e.srcKind != SCM_MK_IMM)
        return false;
    u32 value = e.srcReg;
    if (m->opcode == EU_OP_SAMP_LD) {
        const u32 res = (m->texWord >> 4) & 0xFFu;
        const bool buffer = (m->mirFlags2 & SCM_MIRF2_CHAN_MASK) == 15u && res < SCM_RESOURCE_DECLS &&
                            sh->resourceDecl[res].dimension == 1u;
        // The immediate field holds 13 bits, so 8191 is the largest load coordinate that fits; a
        // larger one stays in its register. The instruction is still untouched at this point, so
        // returning here leaves a valid sample.
        if (value > 8191u || buffer)
            return false;
        m->opcode = EU_OP_SAMP_LD_IMM;
    } else if (m->opcode == EU_OP_SAMP_LD2DMS) {
        m->opcode = EU_OP_SAMP_LD2DMS_IMM;
    } else {
        float f;
        // The copy table keeps the raw bits of the immediate, so they are reinterpreted as a float
        // before the conversion to the field's fixed-point form.
        std::memcpy(&f, &value, 4);
        value = scmTexture2CfloatTo5Dot8_krv(f);
        m->opcode = EU_OP_SAMP_L_IMM;
    }
    // A load with c = 2 and value 3 gets (3 << 10) | (1 << 9) = 0xE00 in texImm, 1 in the
    // coordinate field of texWord and channel mask 3. That mask keeps coordinates 0 and 1 and
    // drops the folded one; readsOwnChannel consults the same mask, so all three fields have to
    // change together.
    m->texImm = (m->texImm & ~0x007FFE00u) | ((value & 0x1FFFu) << 10) | (1u << 9);
    m->texWord = (m->texWord & ~0x03000000u) | ((c - 1u) << 24);
    m->mirFlags = (m->mirFlags & ~SCM_MIRF_CHAN_MASK) | (static_cast<u64>((1u << c) - 1u) << SCM_MIRF_CHAN_SHIFT);
    return true;
}

}  // namespace

// Code 6 gives 4 and code 7 gives 6; codes outside 1 to 7, zero included, give 7. The result is at
// least 1, so the caller can subtract one without wrapping.
u32 scmGsInputPrimitiveVertices_krv(u32 code) {
    static const u32 kGsInputPrimitiveVertices[7] = {1, 2, 3, 7, 7, 4, 6};
    return code >= 1 && code <= 7 ? kGsInputPrimitiveVertices[code - 1] : 7u;
}

// The operand must already hold a constant, since only its regNum is compared and its kind is not
// checked. Source 0 of a load and the sources of an interpolation are measured against the highest
// input slot, the other sources of a load against the last vertex index. An access beyond the
// limit becomes a move of the zero constant into the same destination.
void scmPatchOutOfRangeAccess_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 sourceIndex) {
    if (sh == nullptr || m == nullptr || sourceIndex > 2)
        return;
    const u32 op = scmEuOp16(m->opcode);
    const bool load = in(op, 0x1100, 0x1107), intp = in(op, 0x1400, 0x1441);
    if (!load && !intp)
        return;
    const u32 type = scmShaderType_krv(sh);
    const u32 phase = (m->mirFlags2 & SCM_MIRF2_HSPHASE_MASK) >> SCM_MIRF2_HSPHASE_SHIFT;
    const INPUT_MAPPING_KRV* map = &sh->inputMap;
    u32 vmax = 0;
    if (type == SCM_TYPE_HULL) {
        if (phase == 1) {
            map = &sh->outputMap;
            vmax = ((sh->hsInfo >> 6) & 0x3Fu);
        } else if (phase == 2) {
            map = &sh->patchConstMap;
        } else {
            vmax = sh->hsInfo & 0x3Fu;
        }
        // Turns the vertex count into the last valid index: a count of 3 gives 2, so vertex 3 is
        // patched. A count of zero stays 0, because wrapping to a huge limit would let every index
        // pass.
        vmax = vmax > 0 ? vmax - 1 : 0;
    } else if (type == SCM_TYPE_DOMAIN) {
        if (phase == 1)
            map = &sh->patchConstMap;
        else
            vmax = (sh->hsInfo & 0x3Fu) > 0 ? (sh->hsInfo & 0x3Fu) - 1 : 0;
    } else if (type == SCM_TYPE_GEOMETRY) {
        vmax = scmGsInputPrimitiveVertices_krv(sh->gsInputPrimitive) - 1u;
    }
    // The largest register a declared index range covers; without a range,
    // the highest declared slot.
    const u32 highest = map->rangeMin <= map->rangeMax && map->rangeMin < SCM_IO_SLOTS ? map->rangeMax : map->maxSlot;
    const MIR_SRC_REG& s = m->src[sourceIndex];
    const u32 limit = load && sourceIndex != 0 ? vmax : highest;
    if (s.regNum <= limit)
        return;
    m->opcode = EU_OP_FMOV;
    std::memset(&m->src[0], 0, sizeof(MIR_SRC_REG));
    m->src[0].kind = SCM_MK_PDC;
    m->src[0].regNum = SCM_PDC_ZERO;
    m->src[0].indexReg = 0xFFFFu;
}

// Returns nonzero when the instruction was rewritten or can never execute. *dead is set but never
// cleared here, so the caller has to start it at 0. The call must come before the instruction's
// own writes are removed from the block table, because its operands read the values from before
// those writes.
u32 scmFindACP(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, int* dead) {
    if (sh == nullptr || m == nullptr)
        return 0;
    ACP_SET_KRV* t = scmAcpTable_krv(sh, SCM_ACP_BLOCK);
    if (t == nullptr || t->entries == nullptr || m->opcode == kBli)
        return 0;
    u32 changed = 0;
    for (u32 slot = 0; slot < 5; ++slot) {
        if (!slotApplies(m, slot))
            continue;
        const u32 op = scmEuOp16(m->opcode);
        if (slot <= 2) {
            const MIR_SRC_REG& s = m->src[slot];
            if (s.kind == SCM_MK_IMM || (s.kind == SCM_MK_R && s.regNum >= SCM_REG_INDEXED_BASE))
                continue;
            // Tried before the lookup of coordinate 0, because the last coordinate can be constant
            // while coordinate 0 has no copy at all. The loop then goes on to substitute the
            // coordinates that remain in registers.
            if (slot == 0 && (m->opcode == EU_OP_SAMP_L || m->opcode == EU_OP_SAMP_LD || m->opcode == EU_OP_SAMP_LD2DMS))
                changed |= foldSampleImmediate(sh, m) ? 1u : 0u;
            if (isEmitFamily(op) &&
                ((s.kind == SCM_MK_P && s.regNum == SCM_PRED_ALWAYS) ||
                 (scmShaderType_krv(sh) == SCM_TYPE_PIXEL && s.kind == SCM_MK_R && s.regNum >= SCM_REG_OUTPUT_BASE)))
                continue;
        }
        u32 ci;
        if (slot <= 2)
            ci = scmCopyValue(sh, m->src[slot].regNum, m->src[slot].kind);
        else if (slot == 3)
            ci = scmCopyValue(sh, m->pred[SCM_PRED_GUARD].reg, SCM_MK_P);
        else
            ci = scmCopyValue(sh, m->dstReg, m->dstKind);
        if (ci == SCM_NONE)
            continue;
        const ACP_ENTRY_KRV e = t->entries[ci];
        const u32 R = e.srcReg, K = e.srcKind;
        if ((K == SCM_MK_P || K == SCM_MK_LR) && refusesPredicateSource(m->opcode))
            continue;
        // For this opcode the substitution replaces a whole group of four registers, so R must sit
        // at the same position in its group as the operand does.
        if (op == 0x1808 && slot == 0) {
            if (K == SCM_MK_CONST_SLOT)
                break;
            const MIR_SRC_REG& s = m->src[0];
            if ((R & 3u) != (s.regNum & 3u))
                break;
            bool all = true;
            // All four registers need copies with the same offset: if register 4 is a copy of 8,
            // then 5, 6 and 7 must be copies of 9, 10 and 11. The subtraction is unsigned, and
            // equal offsets compare equal even when it wraps.
            for (u32 j = 0; j < 4 && all; ++j) {
                const u32 reg = (s.regNum & ~3u) + j;
                const u32 cj = scmCopyValue(sh, reg, s.kind);
                all = cj != SCM_NONE && t->entries[cj].srcKind == s.kind &&
                      t->entries[cj].srcReg - R == reg - s.regNum;
            }
            if (!all)
                continue;
        }
        if (slot == 3) {
            MIR_PRED_SLOT& g = m->pred[SCM_PRED_GUARD];
            if (K == SCM_MK_P) {
                // The second predicate slot follows the guard when both name the same register, so
                // that the two do not drift apart.
                if (m->pred[1].valid && m->pred[1].reg == g.reg)
                    m->pred[1].reg = R;
                g.reg = R;
                changed = 1;
            } else if (K == SCM_MK_IMM && (R == 0xFFFFFFFFu || R == 0)) {
                const bool value = R != 0;
                // The guard passes when its constant differs from the negate flag. All ones
                // without negate, or 0 with negate, always passes and the guard is dropped; 0
                // without negate, or all ones with negate, never passes and the instruction is
                // reported dead.
                if (value != (g.negate != 0)) {
                    g.valid = 0;
                    m->pred[1].valid = 0;
                    changed = 1;
                } else {
                    if (dead != nullptr)
                        *dead = 1;
                    return 1;
                }
            }
            continue;
        }
        if (slot == 4) {
            if (K == SCM_MK_IMM) {
                scmSetDestinationRegister_krv(m, 0, SCM_MK_VOID);
                // The constant index moves into the offset in src[1], scaled by 4: an index of 3
                // adds 12. The register field becomes void so that the index is not applied twice.
                m->src[1].regNum += R * 4u;
                changed = 1;
            } else if (K == SCM_MK_R) {
                scmSetDestinationRegister_krv(m, R, K);
                changed = 1;
            }
            continue;
        }
        MIR_SRC_REG& s = m->src[slot];
        if (!scmMirOperandChannelKept_krv(m, s, R, K))
            continue;
        bool broadcast = false;
        if ((m->auxValue & 3u) > 0 && !repetitionsAgree(sh, m, slot, ci, &broadcast))
            continue;
        // Sample, memory and shared-memory operands take general registers
        // only; immediates reach them through their immediate forms.
        if (K != SCM_MK_R && (isSample(op) || in(op, 0x1810, 0x18E0) || in(op, 0x1120, 0x11B0)))
            continue;
        if (K == SCM_MK_IMM && slot == 0 && in(op, 0x1400, 0x1441)) {
            m->mirFlags &= ~SCM_MIRF_REL_INTERP;
            scmSetSourceRegister_krv(&s, R, SCM_MK_V);
            // Runs only after the operand holds the constant slot, since the range check reads
            // regNum.
            scmPatchOutOfRangeAccess_krv(sh, m, 0);
        } else if (K == SCM_MK_IMM && slot == 0 && m->opcode == EU_OP_ITML) {
            scmSetSourceRegister_krv(&s, 0, SCM_MK_VOID);
            m->src[1].regNum += R * 4u;
        } else if (K == SCM_MK_IMM && slot == 0 && (m->opcode == EU_OP_ILD_IO || m->opcode == EU_OP_ILD_IVO)) {
            m->opcode = m->opcode == EU_OP_ILD_IO ? EU_OP_ILD : EU_OP_ILD_IV;
            scmSetSourceRegister_krv(&s, R, SCM_MK_V);
            m->emitSlot = R;
            scmPatchOutOfRangeAccess_krv(sh, m, 0);
        } else if (K == SCM_MK_IMM && slot == 1 && (m->opcode == EU_OP_ILD_IV || m->opcode == EU_OP_ILD_IVO)) {
            m->opcode = m->opcode == EU_OP_ILD_IV ? EU_OP_ILD : EU_OP_ILD_IO;
            s.regNum = R;
            s.kind = SCM_MK_IMM;
            scmPatchOutOfRangeAccess_krv(sh, m, 1);
        } else {
            // When the repetitions all copy one register, the new operand must stop stepping, or
            // repetition 1 would read the register after R.
            if (broadcast && K != SCM_MK_IMM)
                s.chanBits |= SCM_CHAN_BROADCAST;
            scmSetSourceRegister_krv(&s, R, K);
        }
        changed = 1;
    }
    return changed;
}
