// Float and integer ALU workers that hand one HIR instruction to a generic
// emitter with one EU opcode word (the moves choose theirs), and the
// multiply-add with its optional per-channel split.

#include "scm_dispatch.h"
#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_hir_steps.h"
#include "scm_regmap.h"

namespace {

// Tested against optionFlags in scmMadWorker_krv. The u64 literal is needed, because the bit lies
// above the low 32.
constexpr u64 kOptSplitMad = 1ull << 54;

}  // namespace

// Besides serving its own row, this is where scmMovWorker_krv ends up when none of its special
// register kinds is involved.
u32 scmFMovWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_FMOV, cursor);
}
u32 scmMovImmWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_MOVIMM, cursor);
}
u32 scmAddWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_FADD, cursor);
}
u32 scmMulWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_FMUL, cursor);
}
// A DX9 rcp is a scalar operation (scm_steps::dx9ScalarSource); the
// auxiliary reciprocals other translators build with its opcode read one
// replicated component already.
u32 scmRcpWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // The source is replaced in a copy, so the caller's instruction keeps the operand it came
    // with.
    INSTR_DESCRIPTOR w = *hir;
    w.src[0] = scm_steps::dx9ScalarSource(hir);
    return scmScalar_ALU_krv(ci, &w, EU_OP_RCP, cursor);
}
u32 scmAndWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_AND, cursor);
}
u32 scmNorWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_NOR, cursor);
}
u32 scmAddIWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_IADD, cursor);
}
u32 scmAddIImmWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_IADDI, cursor);
}
u32 scmSubIImmWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scm2OP_ALU_krv(ci, hir, EU_OP_ISUBI, cursor);
}

// Chooses the opcode from the register kinds: FLTFX for the old address register, MOV when a
// predicate or kind 62 is involved, FMOV for the rest.
u32 scmMovWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // The vs 1.1 token is 0xFFFE0101 and passes; vs 2.0, 0xFFFE0200, does not. DX9 pixel tokens
    // start at 0xFFFF0000, so a pixel shader's texture register cannot be taken for the address
    // register here.
    if (sh->versionToken < 0xFFFE0102u && hir->dst[0].regKind == SCM_HK_ADDR_TEXTURE) {
        // The vs 1.1 address register takes the float as fixed point.
        INSTR_DESCRIPTOR copy = *hir;
        // The slot is cleared first, so nothing left over from the move reaches the emitter.
        // Identity swizzle and four equal immediates give each channel the same second operand.
        VSSOURCE_tag& s1 = copy.src[1];
        s1 = VSSOURCE_tag{};
        s1.regKind = SCM_HK_IMMEDIATE;
        for (u32 c = 0; c < 4; ++c) {
            s1.swizzle[c] = c;
            s1.imm[c] = 0xC7C0u;
        }
        // The move came with one source, so the mask has to name the added immediate as well.
        copy.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        return scm2OP_ALU_Sign_krv(ci, &copy, EU_OP_FLTFX, cursor);
    }
    if (hir->dst[0].regKind == SCM_HK_PREDICATE || hir->dst[0].regKind == 62 ||
        hir->src[0].regKind == SCM_HK_PREDICATE || hir->src[0].regKind == 62)
        return scmScalar_ALU_krv(ci, hir, EU_OP_MOV, cursor);
    return scmFMovWorker_krv(ci, hir, cursor);
}

// Emits one FMAD, or, for vertex and compute shaders with the option set, an FMUL and FADD pair
// per written channel. A write mask of 0x5 gives two pairs, for x and z; an empty mask emits
// nothing and still returns 1.
u32 scmMadWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 type = scmShaderType_krv(sh);
    if (!(sh->optionFlags & kOptSplitMad) || (type != SCM_TYPE_VERTEX && type != SCM_TYPE_COMPUTE))
        return scm3OP_ALU_krv(ci, hir, EU_OP_FMAD, cursor);
    for (u32 c = 0; c < 4; ++c) {
        if (!(hir->dst[0].writeMask & (1u << c)))
            continue;
        const u32 t = scmNextTmpRegNo_krv(sh);
        INSTR_DESCRIPTOR mul = *hir;
        mul.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        mul.dst[0].writeMask = 1u << c;
        // The product goes to a new temporary without modifier, shift or relative addressing;
        // those stay on the add's destination and act on the sum. With saturation, a product of 3
        // and an addend of -2.5, the sum gives 0.5, whereas clamping the product first would give
        // 0.
        mul.dst[0].regKind = SCM_HK_TEMP;
        mul.dst[0].regNum = t;
        mul.dst[0].resultMod = 0;
        mul.dst[0].shift = 0;
        mul.dst[0].relative = 0;
        if (scm2OP_ALU_krv(ci, &mul, EU_OP_FMUL, cursor) == 0)
            return 0;
        INSTR_DESCRIPTOR add = *hir;
        add.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        add.dst[0].writeMask = 1u << c;
        // The multiply filled channel c of the temporary alone, so all four swizzle entries point
        // to it.
        VSSOURCE_tag prod = VSSOURCE_tag{};
        prod.regKind = SCM_HK_TEMP;
        prod.regNum = t;
        for (u32 k = 0; k < 4; ++k)
            prod.swizzle[k] = c;
        add.src[0] = prod;
        add.src[1] = hir->src[2];
        // The relative-address slots follow the source positions. The product is a plain temporary
        // and gets an empty slot; the addend moves from source 2 to source 1, so its slot moves
        // with it.
        add.src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
        add.src[SCM_HIR_SLOT_REL_LAST + 1] = hir->src[SCM_HIR_SLOT_REL_LAST + 2];
        if (scm2OP_ALU_krv(ci, &add, EU_OP_FADD, cursor) == 0)
            return 0;
    }
    return 1;
}

// Checks of the bound rows: the operand validators of their shapes.
u32 scmMov_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmRcp_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0_krv(ci, hir); }
u32 scmAdd_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmMul_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
u32 scmAnd_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1_krv(ci, hir); }
// The three-source shape is checked whichever form scmMadWorker_krv picks, since the option is not
// looked at here.
u32 scmMad_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_DS0S1S2_krv(ci, hir); }
