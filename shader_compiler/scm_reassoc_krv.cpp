// Shader compiler: the algebra of one MIR instruction with a constant
// operand: its operation type, and which source its result equals when one
// source holds a known constant (x * 1 is x, x * 0 is the constant, ...).
// Identities are taken without regard to IEEE special values.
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
