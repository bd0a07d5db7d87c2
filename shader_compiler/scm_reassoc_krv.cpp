// Shader compiler: the algebra of one MIR instruction with a constant
// operand: its operation type, which source its result equals when one
// source holds a known constant (x * 1 is x, x * 0 is the constant, ...),
// and the rewrite of an instruction with a constant operand by those
// identities. Identities are taken without regard to IEEE special values,
// with one exception in the rewrite: a float operation never becomes a move
// of one of its register sources (x + 0, x * 1, 0 * a + b), because the
// operation flushes a denormal it reads to zero and a move copies it: a
// denormal would reach the result where the operation gave zero.
#include "scm_ssa.h"

u32 scmGetMIROperationType(u32 op) {
    switch (op) {
    case EU_OP_FADD: return 0;
    case EU_OP_FMUL: return 1;
    case EU_OP_IADD: return 3;
    case EU_OP_IMUL32: return 4;
    case EU_OP_IMUL24: return 5;
    case EU_OP_IMUL16: return 6;
    case EU_OP_OR: return 7;
    case EU_OP_AND: return 8;
    case EU_OP_RCP: case EU_OP_RSQ: return 9;
    case EU_OP_LOG: case EU_OP_EXP: return 10;
    default: return (op & ~0x100u) == EU_OP_FMAD ? 2u : 11u;
    }
}

u32 scmGetConstantReassociationResult_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 value, u32 k) {
    (void)shader;
    if (k > 2)
        return SCM_NONE;
    const u32 op = inst->opcode;
    const u32 m = inst->src[k].modifier;
    const u32 o = 1u - k;
    // A shifted source 0 no longer holds the constant it was given (zero stays zero).
    const bool unshifted = k == 1 || (op & SCM_EUA_INTEGER) == 0 || inst->srcSwapped == 0;
    if (op == EU_OP_FMUL && k < 2 && value == 0x3F800000u && (m == SCM_MIRMOD_NONE || m == SCM_MIRMOD_ABS))
        return o;
    if ((op == EU_OP_FADD || op == EU_OP_IADD || op == EU_OP_OR) && k < 2 && value == 0)
        return o;
    if (op == EU_OP_AND && k < 2 && value == 0xFFFFFFFFu && m == SCM_MIRMOD_NONE && unshifted)
        return o;
    if ((op == EU_OP_FMUL || op == EU_OP_AND || op == EU_OP_IMUL32 || op == EU_OP_IMUL24 || op == EU_OP_IMUL16) &&
        k < 2 && value == 0)
        return k;
    if (op == EU_OP_OR && k < 2 && value == 0xFFFFFFFFu && m == SCM_MIRMOD_NONE && unshifted)
        return k;
    if (op == EU_OP_FMAD)
        return (k < 2 && value == 0) ? 2u : SCM_NONE;
    if (op == EU_OP_SEL && k == 2 && inst->src[2].modifier == SCM_MIRMOD_NONE)
        return value == 0 ? 1u : 0u;
    return SCM_NONE;
}

namespace {

constexpr u32 kOne = 0x3F800000u, kMinusOne = 0xBF800000u, kNegZero = 0x80000000u;

// The sources an opcode counts (slot 2 for the three-source forms).
bool counted(u32 op, u32 slot) {
    const u32 lo = scmEuOp16(op);
    if (slot == 0)
        return (op & SCM_EUA_SRC0) != 0;
    if (slot == 1)
        return (op & SCM_EUA_SRC1) != 0;
    return lo <= 0x03FFu || (lo >= 0x180Au && lo <= 0x180Du);
}

bool isZero(u32 c) { return c == 0 || c == kNegZero; }

// Whether a move of this float source gives what the operation reading it
// gave: an immediate that is no denormal (the operation flushes a denormal
// source, a move does not; a register may hold one).
bool flushFree(const MIR_SRC_REG& x) {
    return x.kind == SCM_MK_IMM && ((x.regNum & 0x7F800000u) != 0 || (x.regNum & 0x007FFFFFu) == 0);
}

void becomeMoveOf(MIR_INST_KRV* inst, u32 slot) {
    inst->opcode = EU_OP_FMOV;
    if (slot != 0)
        inst->src[0] = inst->src[slot];
}

u32 flippedNegate(u32 m) {
    switch (m) {
    case SCM_MIRMOD_NONE: return SCM_MIRMOD_NEG;
    case SCM_MIRMOD_NEG: return SCM_MIRMOD_NONE;
    case SCM_MIRMOD_ABS: return SCM_MIRMOD_NEGABS;
    default: return SCM_MIRMOD_ABS;
    }
}

}  // namespace

void scmConstantReassociation_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst) {
    (void)shader;
    if (inst == nullptr || inst->auxValue != 0)
        return;
    const u32 type = scmGetMIROperationType(inst->opcode);
    if (type == 11 && inst->opcode != EU_OP_SEL && inst->opcode != EU_OP_BLI)
        return;
    if ((inst->opcode & SCM_EUA_INTEGER) && inst->srcSwapped != 0 && inst->src[0].kind != SCM_MK_IMM)
        return;
    for (u32 s = 0; s < 3; ++s) {
        const u32 op = inst->opcode;
        if (!counted(op, s))
            continue;
        const MIR_SRC_REG& x = inst->src[s];
        if (x.kind != SCM_MK_IMM) {
            if (s == 2)
                return;
            continue;
        }
        u32 c = x.regNum;
        if (x.modifier != SCM_MIRMOD_NONE) {
            if (!(x.modifier == SCM_MIRMOD_NEG && isZero(c)))
                continue;
            c = 0;
        }
        const u32 o = 1u - s;
        const bool pair = s < 2;
        if (op == EU_OP_FMUL && pair && c == kOne && flushFree(inst->src[o]))
            return becomeMoveOf(inst, o);
        if (op == EU_OP_FMUL && pair && isZero(c))
            return becomeMoveOf(inst, s);
        if (op == EU_OP_FADD && pair && isZero(c) && flushFree(inst->src[o]))
            return becomeMoveOf(inst, o);
        if ((op == EU_OP_IADD || op == EU_OP_OR) && pair && c == 0)
            return becomeMoveOf(inst, o);
        if (op == EU_OP_OR && pair && c == 0xFFFFFFFFu)
            return becomeMoveOf(inst, s);
        if (op == EU_OP_AND && pair && c == 0xFFFFFFFFu)
            return becomeMoveOf(inst, o);
        if ((op == EU_OP_AND || op == EU_OP_IMUL32 || op == EU_OP_IMUL24 || op == EU_OP_IMUL16) && pair && c == 0)
            return becomeMoveOf(inst, s);
        if (op == EU_OP_FMAD && pair && (c == kOne || c == kMinusOne)) {
            const MIR_SRC_REG other = inst->src[o];
            const MIR_SRC_REG addend = inst->src[2];
            inst->opcode = EU_OP_FADD;
            inst->src[0] = other;
            if (c == kMinusOne)
                inst->src[0].modifier = flippedNegate(inst->src[0].modifier);
            inst->src[1] = addend;
            s = 0;   // the examination goes on with slot 1
            continue;
        }
        if (op == EU_OP_FMAD && pair && isZero(c) && flushFree(inst->src[2]))
            return becomeMoveOf(inst, 2);
        if (op == EU_OP_FMAD && s == 2 && isZero(c)) {
            inst->opcode = EU_OP_FMUL;
            s = 0;
            continue;
        }
        if (op == EU_OP_SEL && s == 2)
            return becomeMoveOf(inst, c != 0 ? 0u : 1u);
        if (op == EU_OP_BLI && s == 0 && c == 0xFFFFFFFFu) {
            scmSsaPlainSource_krv(&inst->src[0], SCM_MK_P, SCM_PRED_TAKEN_BRANCH);
            continue;
        }
    }
}
