// Recognition of the induction variables of the MIR loops and the building
// of the IV list over every loop of the shader.

#include "scm_dataflow.h"
#include "scm_dfa.h"
#include "scm_iv.h"
#include "scm_pass_util.h"
#include "scm_stages.h"
#include "scm_webtables.h"

namespace {

u32 loopOf(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    return scmIVLoopOfBlock_krv(scmGetRoutine_krv(sh, m->routineIndex), m->blockIndex);
}

bool isBasicIncrement(u32 op) { return op == EU_OP_IADD || op == EU_OP_IADDI || op == EU_OP_FADD; }
bool isDependentOp(u32 op) {
    return op == EU_OP_IADD || op == EU_OP_IADDI || op == EU_OP_FADD || op == EU_OP_IMUL32 || op == EU_OP_FMUL;
}
bool isMultiply(u32 op) { return op == EU_OP_IMUL32 || op == EU_OP_FMUL; }

// The definition the instruction makes of its destination, SCM_NONE none
// (an instruction made after the tables were built has none).
u32 ownDef(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) {
    scm_web::Tables t{};
    if (!scm_web::tables(sh, &t))
        return SCM_NONE;
    const u32 d = scmFindMirRegNoDef_krv(sh, m->dstReg, m, 0);
    return d < t.d->count && t.d->defs[d].reg == m->dstReg ? d : SCM_NONE;
}

// Nothing but m writes its destination inside loop h: every definition of
// the destination's web in the loop is m's.
bool soleWriterInLoop(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 h) {
    scm_web::Tables t{};
    const u32 d = ownDef(sh, m);
    if (d == SCM_NONE || !scm_web::tables(sh, &t) || !scm_web::validWeb(t, t.d->defs[d].web))
        return false;
    const ROUTINE_KRV* rt = scmGetRoutine_krv(sh, m->routineIndex);
    bool other = false;
    scm_web::eachDef(t, t.d->defs[d].web, [&](u32 x) {
        const MIR_INST_KRV* w = t.d->defs[x].inst;
        if (scmIsRealMirInst_krv(w) && w != m && w->routineIndex == m->routineIndex && scmIVBlockInLoop_krv(rt, w->blockIndex, h))
            other = true;
        return !other;
    });
    // Writers the web does not join (a write never read) still change the
    // register: look at the loop's instructions too.
    for (MIR_INST_KRV* w = rt->firstMir; w != nullptr && !other; w = w->next) {
        if (w != m && (w->opcode & SCM_EUA_DST) && w->dstKind == SCM_MK_R &&
            scmIVBlockInLoop_krv(rt, w->blockIndex, h)) {
            const u32 written = scmMirWrittenChannels_krv(w);
            for (u32 c = 0; c < 4; ++c)
                if ((written >> c) & 1u)
                    if (((w->dstReg & ~3u) + ((w->dstReg + c) & 3u)) == m->dstReg || w->dstIndexDef != nullptr)
                        other = true;
        }
        if (w == rt->lastMir)
            break;
    }
    return !other;
}

// Every definition of source s of m is `def`.
bool onlyReachedBy(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 s, const MIR_INST_KRV* def) {
    u32 d = SCM_NONE, use = SCM_NONE;
    bool any = false;
    u32 guard = 0;
    for (u32 ok = scmFindFirstDefForUsage_krv(sh, m->src[s].regNum, m, &d, &use); ok && guard < 100000;
         ok = scmFindNextDefForUsage_krv(sh, m->src[s].regNum, m, &d, &use), ++guard) {
        any = true;
        if (sh->compileState->defs->defs[d].inst != def)
            return false;
    }
    return any;
}

SCM_IV_OPERAND_KRV operandOf(const MIR_SRC_REG& s) {
    return {s.regNum, s.kind, s.modifier == SCM_MIRMOD_NEG ? 1u : 0u};
}

bool isIdentity(const SCM_IV_OPERAND_KRV& f, const SCM_IV_OPERAND_KRV& a, bool integer) {
    const u32 one = integer ? 1u : 0x3F800000u;
    return f.kind == SCM_MK_IMM && !f.neg && f.value == one && a.kind == SCM_MK_IMM &&
           (a.value & (integer ? 0xFFFFFFFFu : 0x7FFFFFFFu)) == 0;
}

// The dependent variable I = K op c, K read through source s: its factor
// and addend computed in front of the loop. 1 added, 0 not (no place to
// compute), or a negative failure.
i32 addDependent(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* I, u32 k, u32 s, bool integer) {
    const IV_ENTRY_KRV K = *scmIVEntry_krv(sh, k);
    const u32 readNeg = I->src[s].modifier == SCM_MIRMOD_NEG ? 1u : 0u;
    const SCM_IV_OPERAND_KRV f = {K.factor, K.factorKind, K.factorNeg ^ readNeg};
    const SCM_IV_OPERAND_KRV a = {K.addend, K.addendKind, K.addendNeg ^ readNeg};
    const SCM_IV_OPERAND_KRV c = operandOf(I->src[1 - s]);
    const u32 flag3 = (I->mirFlags & SCM_MIRF_SIGNED) ? 1u : 0u;
    const bool mul = isMultiply(I->opcode);
    const u32 op = mul ? (integer ? EU_OP_IMUL32 : EU_OP_FMUL) : (integer ? EU_OP_IADD : EU_OP_FADD);
    SCM_IV_OPERAND_KRV f2 = f, a2 = {};
    MIR_INST_KRV* fInst = K.factorInst;
    MIR_INST_KRV* aInst = nullptr;
    i32 r = SCM_OK;
    if (mul) {
        r = scmIVComputeBeforeLoop_krv(sh, I->routineIndex, I->blockIndex, op, flag3, f, c, &f2, &fInst);
        if (r == SCM_OK && fInst == nullptr)
            fInst = I;
    }
    if (r == SCM_OK)
        r = scmIVComputeBeforeLoop_krv(sh, I->routineIndex, I->blockIndex, op, flag3, a, c, &a2, &aInst);
    if (r != SCM_OK)
        return r < 0 ? r : 0;
    IV_ENTRY_KRV e = {};
    e.basicIndex = K.basicIndex;
    e.factor = f2.value;
    e.factorKind = f2.kind;
    e.factorNeg = f2.neg;
    e.factorInst = fInst;
    e.addend = a2.value;
    e.addendKind = a2.kind;
    e.addendNeg = a2.neg;
    e.addendInst = aInst != nullptr ? aInst : I;
    e.defInst = I;
    e.isInteger = integer ? 1u : 0u;
    e.flag3 = flag3;
    e.isBasic = isIdentity(f2, a2, integer) ? 1u : 0u;
    r = scmAddIV_krv(sh, e);
    return r < 0 ? r : 1;
}

}  // namespace

u32 scmFindIVRegNo_krv(SCM_SHADER_INFO_KRV* sh, u32 loopHeader, u32 reg, u32 kind, u32 routine) {
    SCM_COMPILE_STATE_KRV* s = sh != nullptr ? sh->compileState : nullptr;
    for (u32 i = 0; s != nullptr && i < s->ivCount; ++i) {
        const IV_ENTRY_KRV* e = scmIVEntry_krv(sh, i);
        const MIR_INST_KRV* d = e->defInst;
        if (e->valid && d != nullptr && d->dstReg == reg && d->dstKind == kind && d->routineIndex == routine &&
            loopOf(sh, d) == loopHeader)
            return i;
    }
    return SCM_NONE;
}

u32 scmFindIV_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32 reg, u32 kind) {
    SCM_COMPILE_STATE_KRV* s = sh != nullptr ? sh->compileState : nullptr;
    if (s == nullptr || inst == nullptr || s->defs == nullptr)
        return SCM_NONE;
    for (u32 i = 0; i < s->ivCount; ++i) {
        const IV_ENTRY_KRV* e = scmIVEntry_krv(sh, i);
        if (!e->valid || e->defInst == nullptr || e->defInst->dstReg != reg || e->defInst->dstKind != kind)
            continue;
        u32 d = SCM_NONE, use = SCM_NONE, guard = 0;
        for (u32 ok = scmFindFirstDefForUsage_krv(sh, reg, inst, &d, &use); ok && guard < 100000;
             ok = scmFindNextDefForUsage_krv(sh, reg, inst, &d, &use), ++guard)
            if (s->defs->defs[d].inst == e->defInst)
                return i;
    }
    return SCM_NONE;
}

i32 scmBasicIVPattern_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* I) {
    if (I == nullptr || !isBasicIncrement(I->opcode) || !scmIVPlainArith_krv(I) || (I->mirFlags & SCM_MIRF_INDUCTION))
        return SCM_OK;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, I->routineIndex);
    const u32 h = loopOf(sh, I);
    if (rt == nullptr || h == 0 || ownDef(sh, I) == SCM_NONE)
        return SCM_OK;
    const bool integer = I->opcode != EU_OP_FADD;
    u32 match = SCM_NONE;
    for (u32 s = 0; s < 2 && match == SCM_NONE; ++s) {
        const MIR_SRC_REG& src = I->src[s];
        if (!scmIVPlainReg_krv(src) || src.regNum != I->dstReg || src.modifier != SCM_MIRMOD_NONE)
            continue;
        if (!scmIVPlainOperand_krv(I->src[1 - s], integer) || !scmIsLoopConstant_krv(sh, rt, I->blockIndex, I, 1 - s))
            return SCM_OK;
        if (scmFindIVRegNo_krv(sh, h, I->dstReg, SCM_MK_R, I->routineIndex) != SCM_NONE)
            continue;
        match = s;
    }
    if (match == SCM_NONE || scmHasOtherDefInSameBasicBlock_krv(sh, I) || !soleWriterInLoop(sh, I, h))
        return SCM_OK;
    const MIR_INST_KRV* test = rt->blocks[h].lastMir;
    IV_ENTRY_KRV e = {};
    e.basicIndex = SCM_NONE;
    e.factor = integer ? 1u : 0x3F800000u;
    e.factorKind = SCM_MK_IMM;
    e.addend = 0;
    e.addendKind = SCM_MK_IMM;
    e.defInst = I;
    e.isInteger = integer ? 1u : 0u;
    e.flag3 = (I->mirFlags & SCM_MIRF_SIGNED) ? 1u : 0u;
    e.isBasic = 1;
    for (u32 s = 0; test != nullptr && s < 2; ++s)
        if (test->src[s].kind == SCM_MK_R && test->src[s].regNum == I->dstReg)
            e.inLoopTest = 1;
    const i32 r = scmAddIV_krv(sh, e);
    if (r < 0)
        return r;
    I->mirFlags |= SCM_MIRF_INDUCTION;
    return SCM_OK;
}

i32 scmDependentIVPattern_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* I, u32* found) {
    *found = 0;
    if (I == nullptr || !isDependentOp(I->opcode) || !scmIVPlainArith_krv(I) || (I->mirFlags & SCM_MIRF_INDUCTION))
        return SCM_OK;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, I->routineIndex);
    const u32 h = loopOf(sh, I);
    if (rt == nullptr || h == 0 || ownDef(sh, I) == SCM_NONE ||
        scmFindIVRegNo_krv(sh, h, I->dstReg, SCM_MK_R, I->routineIndex) != SCM_NONE)
        return SCM_OK;
    const bool integer = I->opcode != EU_OP_FADD && I->opcode != EU_OP_FMUL;
    for (u32 s = 0; s < 2; ++s) {
        const MIR_SRC_REG& src = I->src[s];
        if (!scmIVPlainReg_krv(src) || !scmIVPlainOperand_krv(src, integer))
            continue;
        const u32 k = scmFindIVRegNo_krv(sh, h, src.regNum, SCM_MK_R, I->routineIndex);
        if (k == SCM_NONE)
            continue;
        const IV_ENTRY_KRV K = *scmIVEntry_krv(sh, k);
        if (K.isInteger != (integer ? 1u : 0u) || !scmIVPlainOperand_krv(I->src[1 - s], integer) ||
            !scmIsLoopConstant_krv(sh, rt, I->blockIndex, I, 1 - s))
            continue;
        if (K.basicIndex != k) {
            // K's value is its linear function of i only between K's
            // definition and the next write of i.
            const IV_ENTRY_KRV* B = scmIVEntry_krv(sh, K.basicIndex);
            if (B == nullptr || scmReachDefOutsideLoop_krv(sh, K.defInst, I, s) ||
                !onlyReachedBy(sh, I, s, K.defInst) || scmIVPathAvoiding_krv(sh, B->defInst, I, K.defInst))
                continue;
        }
        const i32 r = addDependent(sh, I, k, s, integer);
        if (r < 0)
            return r;
        if (r == 1) {
            *found = 1;
            return SCM_OK;
        }
    }
    return SCM_OK;
}

namespace {

i32 buildWebs(SCM_SHADER_INFO_KRV* sh) {
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    const i32 r = scmBuildCurrentClassTables_krv(sh);
    if (r >= 0)
        sh->infoFlags &= static_cast<u8>(~SCM_INF_TABLES_STALE);
    return r;
}

bool loopBlock(const ROUTINE_KRV* rt, u32 b) {
    return rt->blocks[b].used && !rt->blocks[b].unreachable && scmIVLoopOfBlock_krv(rt, b) != 0;
}

}  // namespace

i32 scmIVRebuildWebs_krv(SCM_SHADER_INFO_KRV* sh) { return buildWebs(sh); }

i32 scmBuildInductionVariableSet_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    i32 r = scmInitIVList_krv(sh);
    if (r < 0)
        return r;
    scm_web::Tables t{};
    if ((sh->infoFlags & SCM_INF_TABLES_STALE) || !scm_web::tables(sh, &t) || s->defs->count == 0) {
        r = buildWebs(sh);
        if (r < 0)
            return r;
    }
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    u32 total = 0;
    for (u32 ri = 0; ri < sh->routineCount; ++ri) {
        ROUTINE_KRV* rt = &s->routines[ri];
        if (rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            rt->blocks[b].visited = 0;
            if (!loopBlock(rt, b))
                continue;
            for (MIR_INST_KRV* m = rt->blocks[b].firstMir; m != nullptr; m = m->next) {
                total++;
                if ((r = scmBasicIVPattern_krv(sh, m)) < 0)
                    return r;
                if (m == rt->blocks[b].lastMir)
                    break;
            }
        }
    }
    // Dependent variables, until a round finds nothing new (each round marks
    // at least one instruction, so there are at most `total` rounds).
    for (u32 round = 0; round <= total; ++round) {
        bool more = false;
        for (u32 ri = 0; ri < sh->routineCount; ++ri) {
            ROUTINE_KRV* rt = &s->routines[ri];
            if (rt->blocks == nullptr)
                continue;
            for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
                if (!loopBlock(rt, b))
                    continue;
                for (MIR_INST_KRV* m = rt->blocks[b].firstMir; m != nullptr; m = m->next) {
                    u32 found = 0;
                    if (!(m->mirFlags & SCM_MIRF_INDUCTION)) {
                        if ((r = scmDependentIVPattern_krv(sh, m, &found)) < 0)
                            return r;
                        if (found) {
                            m->mirFlags |= SCM_MIRF_INDUCTION;
                            more = true;
                        }
                    }
                    if (m == rt->blocks[b].lastMir)
                        break;
                }
            }
        }
        if (!more)
            break;
    }
    return SCM_OK;
}
