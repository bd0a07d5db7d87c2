// Shader compiler: the three forms a constant operand takes in an EU
// instruction, as the constant-immediate post-processing uses them: a
// predefined constant (eight values built into the hardware, the operand's
// modifier applied), the short immediate of an integer opcode's immediate
// form, and (for ICMP) the exchange of its sources so the constant comes
// second.
#include "scm_internal.h"

const u32 preDefineConstTable[8] = {0x00000000u, 0x3F800000u, 0x3F000000u, 0xFFFFFFFFu,
                                    0x00000001u, 0x40000000u, 0x40800000u, 0x3E800000u};

namespace {

struct ImmForm {
    u32 reg, imm;
};
// The eighteen register forms that have an immediate form.
const ImmForm kForms[] = {
    {EU_OP_IMUL24, EU_OP_IMUL24I}, {EU_OP_IMUL16, EU_OP_IMUL16I}, {EU_OP_IMAC24, EU_OP_IMAC24I},
    {EU_OP_IMAC16, EU_OP_IMAC16I}, {EU_OP_IADD, EU_OP_IADDI},     {EU_OP_IADDC, EU_OP_IADDCI},
    {EU_OP_ISUB, EU_OP_ISUBI},     {EU_OP_ISUBC, EU_OP_ISUBCI},   {EU_OP_IMAX, EU_OP_IMAXI},
    {EU_OP_IMIN, EU_OP_IMINI},     {EU_OP_ICMP, EU_OP_ICMPI},     {EU_OP_ICLAMP, EU_OP_ICLAMPI},
    {EU_OP_SHL, EU_OP_SHLI},       {EU_OP_SHR, EU_OP_SHRI},       {EU_OP_NOR, EU_OP_NORI},
    {EU_OP_AND, EU_OP_ANDI},       {EU_OP_OR, EU_OP_ORI},         {EU_OP_XOR, EU_OP_XORI},
};

// Mirrors a compare for exchanged operands: GT <-> LT, GE <-> LE.
u32 mirrored(u32 cmp) {
    switch (cmp) {
    case SCM_CMP_GT: return SCM_CMP_LT;
    case SCM_CMP_LT: return SCM_CMP_GT;
    case SCM_CMP_GE: return SCM_CMP_LE;
    case SCM_CMP_LE: return SCM_CMP_GE;
    default: return cmp;
    }
}

void exchangeSources(MIR_INST_KRV* inst) {
    const MIR_SRC_REG t = inst->src[0];
    inst->src[0] = inst->src[1];
    inst->src[1] = t;
    if (scmEuOp16(inst->opcode) == 0x088Au || scmEuOp16(inst->opcode) == 0x0C8Au)
        inst->compareMode = mirrored(inst->compareMode);
}

}  // namespace

u32 scmConvertPredefinedConst_krv(u32 opcodeWord, u32 value, u32 modifier, MIR_SRC_REG* src) {
    for (u32 code = 0; code < 8; ++code)
        if (preDefineConstTable[code] == value) {
            src->kind = SCM_MK_PDC;
            src->regNum = code;
            src->modifier = modifier;
            return 1;
        }
    // Negative float values only for the float operations.
    const u32 lo = scmEuOp16(opcodeWord & ~0x400u);
    if (!((lo >= 0x0800u && lo <= 0x0806u) || scmEuOp16(opcodeWord) <= 0x0200u))
        return 0;
    static const u32 kNegatives[][2] = {{0x80000000u, 0}, {0xBF000000u, 2}, {0xBF800000u, 1},
                                        {0xC0000000u, 5}, {0xC0800000u, 6}, {0xBE800000u, 7}};
    for (const auto& n : kNegatives)
        if (n[0] == value) {
            src->kind = SCM_MK_PDC;
            src->regNum = n[1];
            src->modifier = modifier == SCM_MIRMOD_NONE || modifier == SCM_MIRMOD_NEGABS ? SCM_MIRMOD_NEG
                                                                                         : SCM_MIRMOD_NONE;
            return 1;
        }
    return 0;
}

u32 scmConvertImmInst_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 k) {
    (void)shader;
    const ImmForm* form = nullptr;
    for (const ImmForm& f : kForms)
        if (f.reg == inst->opcode)
            form = &f;
    if (form == nullptr || k > 1 || scmIsShortImmValueExceedRange_krv(inst, k) != 0)
        return 0;
    if (k == 0) {
        const u32 op = inst->opcode;
        // A shifted source 0 (the add family's shift field) cannot change places.
        if (inst->src[0].modifier != SCM_MIRMOD_NONE || inst->srcSwapped != 0 || op == EU_OP_ISUB || op == EU_OP_ISUBC || op == EU_OP_ICLAMP ||
            op == EU_OP_NOR || op == EU_OP_SHL || op == EU_OP_SHR)
            return 0;
        exchangeSources(inst);
    }
    inst->opcode = form->imm;
    return 1;
}

u32 scmConstImmRegisterForm_krv(u32 immWord) {
    if (immWord == EU_OP_LPCMPI)
        return EU_OP_LPCMP;
    for (const ImmForm& f : kForms)
        if (f.imm == immWord)
            return f.reg;
    return 0;
}

u32 scmConstImmImmediateForm_krv(u32 regWord) {
    for (const ImmForm& f : kForms)
        if (f.reg == regWord)
            return f.imm;
    return 0;
}

u32 scmConstImmTakesPredefined_krv(const MIR_INST_KRV* inst, u32 slot) {
    const u32 op = inst->opcode, lo = scmEuOp16(op);
    if ((op & SCM_EUA_SAMPLE) || (inst->mirFlags2 & SCM_MIRF2_PINNED_CONST))
        return 0;
    if ((lo >= 0x1000u && lo <= 0x1107u) || (lo >= 0x1400u && lo <= 0x1441u))
        return 0;
    if (lo >= 0x1120u && lo <= 0x113Fu && (lo & 1u))
        return 0;
    // The emits with an I/O operand: only the first source is an operand.
    return (lo >= 0x180Au && lo <= 0x180Du && slot > 0) ? 0u : 1u;
}

u32 scmSwitchImmSource_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 k) {
    (void)shader;
    if (k != 0 || inst->opcode != EU_OP_ICMP || inst->srcSwapped != 0)
        return 0;
    exchangeSources(inst);
    return 1;
}
