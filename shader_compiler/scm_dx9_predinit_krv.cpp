// The DX9 predicate register's starting value. A stream may read p0 (an
// `if p0`, a `callnz l, !p0`, a predicated instruction, a `breakp`) where no
// `setp` has written it yet, and the register file holds no defined value
// there. Such a read sees false: a clear of each channel the program reads
// goes in front of the main routine, unless the routine's opening straight
// line writes that channel, unguarded, before anything reads it.

#include "scm_internal.h"

namespace {

constexpr u32 kP0 = SCM_HIR_PREDICATE_BASE;   // p0.x; .y, .z, .w follow

bool isP0(u32 kind, u32 reg) { return kind == SCM_MK_P && reg >= kP0 && reg < kP0 + 4u; }

bool guarded(const MIR_INST_KRV* m) {
    for (const MIR_PRED_SLOT& p : m->pred)
        if (p.valid && p.reg != SCM_PRED_ALWAYS)
            return true;
    return false;
}

// The p0 channels the instruction reads (its sources and its guards).
u32 readsOf(const MIR_INST_KRV* m) {
    u32 mask = 0;
    for (const MIR_SRC_REG& s : m->src)
        if (isP0(s.kind, s.regNum))
            mask |= 1u << (s.regNum - kP0);
    for (const MIR_PRED_SLOT& p : m->pred)
        if (p.valid && p.reg >= kP0 && p.reg < kP0 + 4u)
            mask |= 1u << (p.reg - kP0);
    return mask;
}

// The end of the opening straight line: a branch, a call, a return or the
// target of one.
bool endsStraightLine(const MIR_INST_KRV* m) {
    return m->instClass != SCM_FLOW_NONE || m->branchTarget != nullptr || (m->mirFlags & SCM_MIRF_BRANCH_TARGET);
}

}  // namespace

i32 scmClearUnwrittenDx9Predicate_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0 || scmIsDx10Program_krv(sh))
        return SCM_OK;
    u32 read = 0;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        const ROUTINE_KRV& rt = s->routines[r];
        for (MIR_INST_KRV* m = rt.firstMir; m != nullptr; m = m == rt.lastMir ? nullptr : m->next)
            read |= readsOf(m);
    }
    // Channels the opening straight line of the main routine writes before reading them.
    u32 written = 0, seen = 0;
    const ROUTINE_KRV& main = s->routines[0];
    for (MIR_INST_KRV* m = main.firstMir; m != nullptr && !endsStraightLine(m);
         m = m == main.lastMir ? nullptr : m->next) {
        seen |= readsOf(m);
        if ((m->opcode & SCM_EUA_DST) && isP0(m->dstKind, m->dstReg) && !guarded(m))
            written |= (1u << (m->dstReg - kP0)) & ~seen;
    }
    const u32 clear = read & ~written;
    MIR_INST_KRV* first = main.firstMir;
    for (u32 c = 4; c-- > 0;) {
        if (!(clear & (1u << c)) || first == nullptr)
            continue;
        MIR_INST_KRV* m = scmInsertMirBefore_krv(sh, first);
        if (m == nullptr)
            return SCM_E_OUTOFMEMORY;
        m->opcode = EU_OP_MOVIMM;
        m->dstKind = SCM_MK_P;
        m->dstReg = kP0 + c;
        m->dstIndexReg = 0xFFFF;
        m->dstWriteMask = 1;
        m->dstResultMod = 0;
        m->src[0].kind = SCM_MK_IMM;
        m->src[0].regNum = 0;
        m->src[0].modifier = 0;
        m->src[1].kind = SCM_MK_IMM;
        m->src[1].regNum = 0;
        m->src[1].modifier = 0;
        s->routines[0].firstMir = m;
        if (main.firstHir != nullptr && main.firstHir->firstMir == first)
            main.firstHir->firstMir = m;
        first = m;
    }
    return SCM_OK;
}
