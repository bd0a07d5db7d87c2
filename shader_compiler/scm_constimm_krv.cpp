// Shader compiler: the constant-immediate pass that every compile runs
// before combining. A constant operand (kind 3, the value in regNum) cannot
// be read by the EU as it stands; each becomes a predefined constant, the
// short immediate of an integer opcode's immediate form, or the result of a
// MOVIMM (into a fresh temporary, or under option bit 12 into SFWD directly
// before its consumer). On the way constant moves become predefined-constant
// moves, select instructions get an AND-forwarded selector, the SET
// instructions take their immediate variants, and an immediate form whose
// immediate does not fit goes back to its register form.
#include <bitset>

#include "scm_hiropt.h"
#include "scm_internal.h"
#include "scm_mir_walk.h"
#include "scm_operand_patch.h"
#include "scm_scheduler.h"
#include "scm_ssa.h"
#include "scm_stages.h"

namespace {

constexpr u64 kOptSfwdMoves = 1ull << 12;

bool isConstant(const MIR_SRC_REG& s) { return s.kind == SCM_MK_IMM; }
bool isForwardKind(u32 k) { return k == SCM_MK_IFWD || k == SCM_MK_CC || k == SCM_MK_OPB || k == SCM_MK_SFWD; }
bool pinned(const MIR_INST_KRV* m) { return (m->mirFlags2 & SCM_MIRF2_PINNED_CONST) != 0; }
bool forwarding(const MIR_INST_KRV* m) { return m != nullptr && (m->mirFlags & SCM_MIRF_GROUP_NEXT) != 0; }

u32 freshTemp(SCM_SHADER_INFO_KRV* sh) {
    u32& counter = scmPassTempCounter(sh->compileState);
    counter += 1;
    return 4u * counter - SCM_PASS_TEMP_BIAS;
}

// The first instruction of the run of forwarding instructions directly
// before m (m itself when there is none), inside m's block.
MIR_INST_KRV* forwardRunStart(const BASIC_BLOCK* blk, MIR_INST_KRV* m) {
    MIR_INST_KRV* first = m;
    while (first != blk->firstMir && forwarding(first->prev))
        first = first->prev;
    return first;
}

// A new instruction before `at` (0x80000002 when the pool has none).
i32 insertBefore(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* at, MIR_INST_KRV** made) {
    MIR_INST_KRV* cursor = at;
    const i32 r = scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 1);
    if (r != SCM_OK || cursor == at)
        return SCM_E_OUTOFMEMORY;
    *made = cursor;
    return SCM_OK;
}

void copyPredicates(MIR_INST_KRV* to, const MIR_INST_KRV* from) {
    for (u32 p = 0; p < SCM_PRED_SLOTS; ++p)
        to->pred[p] = from->pred[p];
}

// Makes `mov` a MOVIMM of the constant `src` into a fresh temporary.
u32 loadIntoTemp(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* mov, const MIR_SRC_REG& src) {
    const u32 temp = freshTemp(sh);
    mov->opcode = EU_OP_MOVIMM;
    mov->dstKind = SCM_MK_R;
    mov->dstReg = temp;
    mov->src[0] = src;
    return temp;
}

// Source k of m reads register (kind, reg) in place of its constant; a
// channel selector or swizzle the constant carried follows the register.
void readRegister(MIR_INST_KRV* m, u32 k, u32 kind, u32 reg) {
    m->src[k].kind = kind;
    m->src[k].modifier = SCM_MIRMOD_NONE;
    scmRetargetMirSrc_krv(m, k, reg);
}

bool unconditionalBranch(const MIR_INST_KRV* m) {
    const u32 lo = scmEuOp16(m->opcode);
    return lo >= 0x1910u && lo <= 0x1914u && (m->compareMode == SCM_CMP_NONE || m->compareMode == SCM_CMP_ALWAYS);
}

bool isSetInstruction(u32 op) {
    const u32 lo = scmEuOp16(op);
    return (lo >= 0x0CACu && lo <= 0x0CAEu) || lo == 0x08A3u;
}

bool refusesSfwd(u32 op) {
    return op == EU_OP_SETOI || op == EU_OP_SETWI || op == EU_OP_SETOWI || op == EU_OP_SETSR || op == EU_OP_BFI ||
           op == EU_OP_BFE;
}

class ConstImmPass {
public:
    explicit ConstImmPass(SCM_SHADER_INFO_KRV* sh) : sh_(sh), sfwd_((sh->optionFlags & kOptSfwdMoves) != 0) {}

    // One instruction; *resume is set when the walk goes on at an
    // instruction inserted before m instead of m's successor.
    i32 visit(BASIC_BLOCK* blk, MIR_INST_KRV* m, MIR_INST_KRV** resume) {
        *resume = nullptr;
        if (unconditionalBranch(m)) {
            // The compare operands are never read: nothing to load.
            m->src[0].kind = SCM_MK_R;
            m->src[1].kind = SCM_MK_R;
            return SCM_OK;
        }
        if (m->opcode == EU_OP_MOVIMM) {
            if (!pinned(m) && isConstant(m->src[0]) &&
                scmConvertPredefinedConst_krv(EU_OP_FMOV, m->src[0].regNum, m->src[0].modifier, &m->src[0]))
                m->opcode = m->dstKind == SCM_MK_P ? EU_OP_MOV : EU_OP_FMOV;
            return SCM_OK;
        }
        if (m->opcode == EU_OP_SEL && m->src[2].kind == SCM_MK_R)
            return forwardSelector(blk, m) != SCM_OK ? SCM_E_OUTOFMEMORY : remainingConstants(blk, m);
        const u32 regForm = scmConstImmRegisterForm_krv(m->opcode);
        if (regForm != 0 || m->opcode == EU_OP_INTP_PROG_LINEARI) {
            bool handled = false;
            const i32 r = immediateThatDoesNotFit(m, regForm, resume, &handled);
            if (r != SCM_OK || handled)
                return r;
        }
        if (isSetInstruction(m->opcode)) {
            // The constants that fit a 6-bit field stay in place as the
            // immediates; any other goes through a register.
            const bool width = setImmediate(&m->src[0]), offset = setImmediate(&m->src[1]);
            if (width && offset) {
                m->opcode = EU_OP_SETOWI;
                return SCM_OK;
            }
            m->opcode = width ? EU_OP_SETWI : offset ? EU_OP_SETOI : EU_OP_SETSR;
        }
        return remainingConstants(blk, m);
    }

private:
    // A SET source that can be an immediate: a constant whose value, its
    // modifier folded in, fits the 6-bit field (the modifier is then cleared).
    static bool setImmediate(MIR_SRC_REG* s) {
        if (!isConstant(*s))
            return false;
        const u32 v = scmApplyConstSrcModifiersForChannel_krv(s->regNum, s->modifier, true);
        if (!scmSetImmediateFits_krv(v))
            return false;
        s->regNum = v;
        s->modifier = SCM_MIRMOD_NONE;
        return true;
    }

    // AND selector, selector into SFWD, before the forwarding run of the SEL.
    i32 forwardSelector(BASIC_BLOCK* blk, MIR_INST_KRV* sel) {
        MIR_INST_KRV* a = nullptr;
        if (insertBefore(sh_, forwardRunStart(blk, sel), &a) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        a->opcode = EU_OP_AND;
        a->dstKind = SCM_MK_SFWD;
        a->dstReg = 0;
        a->src[0] = sel->src[2];
        a->src[0].modifier = SCM_MIRMOD_NONE;
        a->src[1] = a->src[0];
        a->auxValue = sel->auxValue;
        a->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
        a->groupLeader = sel;
        sel->src[2].kind = SCM_MK_SFWD;   // the selector's modifier stays: it applies to the copy
        sel->src[2].regNum = 0;
        return SCM_OK;
    }

    // An immediate form whose immediate does not fit goes back to its
    // register form, reading a MOVIMM of the value; *handled when the walk
    // does not go on with the remaining steps.
    i32 immediateThatDoesNotFit(MIR_INST_KRV* m, u32 regForm, MIR_INST_KRV** resume, bool* handled) {
        const u32 k = ((m->opcode & SCM_EUA_SRC0) ? 1u : 0u) + ((m->opcode & SCM_EUA_SRC1) ? 1u : 0u);
        MIR_SRC_REG& imm = m->src[k];
        if (!isConstant(imm))
            return SCM_OK;
        const MIR_SRC_REG original = imm;
        imm.regNum = scmApplyConstSrcModifiersForChannel_krv(imm.regNum, imm.modifier,
                                                             (m->opcode & SCM_EUA_INT_CLASS) != 0);
        imm.modifier = SCM_MIRMOD_NONE;
        if (scmIsShortImmValueExceedRange_krv(m, k) == 0)
            return SCM_OK;
        *handled = true;
        if (regForm == 0)
            return SCM_OK;   // no register form: left as it is
        MIR_INST_KRV* mov = nullptr;
        if (insertBefore(sh_, m, &mov) != SCM_OK) {
            imm = original;
            return SCM_E_OUTOFMEMORY;
        }
        copyPredicates(mov, m);
        const u32 temp = loadIntoTemp(sh_, mov, imm);
        m->opcode = regForm;
        readRegister(m, k, SCM_MK_R, temp);
        if (m->auxValue != 0)
            imm.chanBits |= SCM_CHAN_BROADCAST;
        *resume = mov;   // the MOVIMM may still become a predefined-constant move
        return SCM_OK;
    }

    // Every constant source left: a predefined constant, the short
    // immediate, or a MOVIMM in front of the instruction.
    i32 remainingConstants(BASIC_BLOCK* blk, MIR_INST_KRV* m) {
        const u32 lo = scmEuOp16(m->opcode);
        u32 count = static_cast<u32>(std::bitset<3>(scmMirReadSources_krv(m->opcode)).count());
        if (lo >= 0x180Au && lo <= 0x180Du && count > 1)
            count = 1;   // the emits: only the first source is an operand
        u32 first = 0;
        if (m->opcode == EU_OP_SETWI) {
            first = 1;   // the width is its immediate, the offset its register operand
            count = 2;
        }
        bool taken = false;
        for (u32 s = first; s < count; ++s)
            taken = taken || isForwardKind(m->src[s].kind);
        for (u32 s = first; s < count;) {
            MIR_SRC_REG& src = m->src[s];
            if (!isConstant(src)) {
                ++s;
                continue;
            }
            if (scmConstImmTakesPredefined_krv(m, s) && scmConvertPredefinedConst_krv(m->opcode, src.regNum, src.modifier, &src)) {
                ++s;
                continue;
            }
            const MIR_SRC_REG original = src;
            const bool integer = m->opcode == EU_OP_FXTFL || (m->opcode & SCM_EUA_INT_CLASS) != 0;
            src.regNum = scmApplyConstSrcModifiersForChannel_krv(src.regNum, src.modifier, integer);
            src.modifier = SCM_MIRMOD_NONE;
            if (s == 0 && m->opcode == EU_OP_FMOV && !(m->mirFlags & SCM_MIRF_SET_CC)) {
                // The move itself loads the value. MOVIMM's word has neither a
                // result scale nor a saturate bit: both are applied to the
                // value here, as folding would.
                V4_tag v{};
                v.v[0] = src.regNum;
                scmApplyConstDstScales_krv(&v, m->dstShift);
                scmApplyConstDstModifiers_krv(&v, m->dstResultMod, 0);
                src.regNum = v.v[0];
                m->dstShift = 0;
                m->dstResultMod &= ~1u;
                m->opcode = EU_OP_MOVIMM;
                return SCM_OK;
            }
            if (scmConvertImmInst_krv(sh_, m, s)) {
                if (s == 0) {
                    // The constant went to the last slot: it is no longer a register operand.
                    --count;
                    continue;
                }
                ++s;
                continue;
            }
            const bool forwardedBefore = forwarding(m->prev) && m != blk->firstMir;
            MIR_INST_KRV* mov = nullptr;
            if (insertBefore(sh_, forwardRunStart(blk, m), &mov) != SCM_OK) {
                src = original;
                return SCM_E_OUTOFMEMORY;
            }
            if (m->opcode != EU_OP_SAMP_EX)
                copyPredicates(mov, m);
            u32 t = s;
            bool mayForward = false;
            switch (scmStaticCombineType_krv(m->opcode)) {
            case SCM_STAGE_ALU: case SCM_STAGE_FMT: mayForward = true; break;
            case SCM_STAGE_POST:
                if (s == 1) {
                    mayForward = true;
                } else if (s == 0 && scmSwitchImmSource_krv(sh_, m, 0)) {
                    mayForward = true;
                    t = 1;
                }
                break;
            default: break;
            }
            MIR_SRC_REG& target = m->src[t];
            if (mayForward && !taken && sfwd_ && !forwardedBefore && !pinned(m) && !refusesSfwd(m->opcode)) {
                mov->opcode = EU_OP_MOVIMM;
                mov->dstKind = SCM_MK_SFWD;
                mov->dstReg = 0;
                mov->src[0] = target;
                mov->auxValue = (scmEuOp16(m->opcode) & ~0x100u) == 0x0400u ? 0u : m->auxValue;
                mov->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
                mov->groupLeader = m;
                readRegister(m, t, SCM_MK_SFWD, 0);
                taken = true;
            } else {
                const u32 temp = loadIntoTemp(sh_, mov, target);
                if (lo == 0x1808u)
                    mov->auxValue = 3;   // EMITCLR reads all four channels
                else if (m->auxValue != 0)
                    target.chanBits |= SCM_CHAN_BROADCAST;
                readRegister(m, t, SCM_MK_R, temp);
            }
            // Later sources of the same value read the same load.
            const u32 value = mov->src[0].regNum;
            for (u32 j = s + 1; j < count; ++j) {
                MIR_SRC_REG& o = m->src[j];
                if (j == t || !isConstant(o) || o.regNum != value)
                    continue;
                o.kind = target.kind;
                o.chanBits = static_cast<u8>((o.chanBits & ~SCM_CHAN_BROADCAST) | (target.chanBits & SCM_CHAN_BROADCAST));
                scmRetargetMirSrc_krv(m, j, target.regNum);
            }
            // After an exchange the other operand is in slot s now: look at it.
            if (t == s)
                ++s;
        }
        return SCM_OK;
    }

    SCM_SHADER_INFO_KRV* sh_;
    const bool sfwd_;
};

}  // namespace

i32 scmPostProcessMirForConstImm_krv(SCM_SHADER_INFO_KRV* shader) {
    ConstImmPass pass(shader);
    i32 result = SCM_OK;
    scmForEachRealBlock_krv(shader, [&](ROUTINE_KRV*, BASIC_BLOCK* blk) {
        // Insertions go before the instruction at hand: the block's last
        // instruction stays its last.
        for (MIR_INST_KRV* m = blk->firstMir; m != nullptr;) {
            MIR_INST_KRV* resume = nullptr;
            result = pass.visit(blk, m, &resume);
            if (result != SCM_OK)
                return false;
            if (resume != nullptr) {
                m = resume;
                continue;
            }
            if (m == blk->lastMir)
                break;
            m = m->next;
        }
        return true;
    });
    if (result == SCM_OK && shader->compileState != nullptr)
        shader->compileState->stateFlags |= SCM_STF_CONSTANTS_RESOLVED;
    return result;
}
