// Hull-shader phases as loops over their instances, the lane-mask predicate
// of folded phases, lane enumeration, and the colour output of pixel shaders
// 1.x (r0 moved to colour output 0 at the end of main).

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_translate.h"
#include "scm_hir_steps.h"

namespace {

// Predicate numbers and the temporary in the form the operand helpers take; the AND in
// scmHsGeneratePredMaskWorker combines the first two.
constexpr u32 kLaneMaskPred = 4614;    // the lane mask of a folded fork or join phase
constexpr u32 kHullLanesPred = 4608;   // the lanes of the hull-shader thread
constexpr u32 kBranchTemp = 4096;

// In a folded phase the lanes of one thread run different instances, so the instance id is
// enumerated per lane instead of starting at 0 for all of them.
bool folded(const SCM_SHADER_INFO_KRV* sh) { return (sh->hsInfo & (SCM_HSI_MODE5 | SCM_HSI_MODE6)) != 0; }

INSTR_DESCRIPTOR base(INSTR_DESCRIPTOR* hir) { return scmTranslatorScratch_krv(hir); }

// Builds the operand as a temporary and then changes its kind, which gives register 0 of the given
// id kind.
VSSOURCE_tag idSource(u32 kind) {
    VSSOURCE_tag s = scmTempSource_krv(0, 0, 0, 0, 0);
    s.regKind = kind;
    return s;
}
using scm_steps::imm;

void writes(INSTR_DESCRIPTOR* w, u32 kind, u32 reg, u32 mask) {
    w->dst[0] = VSDESTINATION_tag{0, reg, kind, mask, 0, 0, 0, 0};
}

// Emits one instruction with one source. *cursor is the slot it fills and moves past, so callers
// that need the instruction later take the pointer before the call. The operand mask is set here,
// which lets one scratch descriptor serve for several instructions.
u32 one(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* w, MIR_INST_KRV** cursor, u32 word, const VSSOURCE_tag& a) {
    w->src[0] = a;
    w->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    return scmScalar_ALU_krv(ci, w, word, cursor);
}
u32 two(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* w, MIR_INST_KRV** cursor, u32 word, const VSSOURCE_tag& a,
        const VSSOURCE_tag& b) {
    w->src[0] = a;
    w->src[1] = b;
    w->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    return scm2OP_ALU_krv(ci, w, word, cursor);
}

// A phase start for declared instance count n (fork or join).
u32 instancesStart(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 kind, bool fork) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 n = hir->src[0].imm[0];
    (fork ? s->forkInstanceCount : s->joinInstanceCount) = n;
    // Runs first because the lane mask is needed only once the phase has its instance ids.
    if (scmHsStartLoopForPhase_krv(ci, hir, cursor, kind, n) == 0)
        return 0;
    const u32 p = s->instancesPerPass;
    // The mask is needed only if a pass has more lanes per group than there are instances. With n
    // equal to or above p, no lane of a group is idle in the first pass.
    if (!folded(sh) || n < 2 || p == 0 || n >= p)
        return 1;
    // One group of p lanes has its low n bits set, and the loop repeats that group over the
    // thread. For n = 3, p = 4 and 16 lanes, pattern 7 grows through 0x77 and 0x777 to 0x7777.
    const u32 pattern = (1u << n) - 1u;
    const u32 lanes = 1u << (ci->laneShift & 31u);
    u32 mask = pattern;
    for (u32 k = 1; k < lanes / p; ++k)
        mask = (p < 32 ? mask << p : 0u) | pattern;
    return scmHsGeneratePredMaskWorker(ci, hir, cursor, mask, kLaneMaskPred);
}

}  // namespace

// Copies the descriptor for use in generated code, without what belongs to the source instruction
// alone: its predicate, its relative addressing and its auxiliary values. Otherwise a helper
// instruction would inherit the condition or indexing of the one being translated. With a null hir
// it starts from zero and takes the active shader.
INSTR_DESCRIPTOR scmTranslatorScratch_krv(INSTR_DESCRIPTOR* hir) {
    INSTR_DESCRIPTOR w{};
    if (hir != nullptr) {
        w = *hir;
    } else {
        w.shader = scmActiveShader_krv();
        w.sourceId = -1;
    }
    w.predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
    w.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
    for (u32 n = 0; n < 3; ++n) {
        w.src[SCM_HIR_SLOT_REL_LAST + n] = VSSOURCE_tag{};
        w.src[SCM_HIR_SLOT_REL_FIRST + n] = VSSOURCE_tag{};
    }
    w.auxValue = 0;
    w.auxBits = 0;
    return w;
}

u32 scmENUMWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmScalar_ALU_krv(ci, hir, EU_OP_ENUM, cursor);
}

u32 scmMovR0toOutput_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = base(hir);
    if (w.shader == nullptr)
        return 0;
    writes(&w, SCM_HK_COLOROUT, 0, 0xF);
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    w.src[0] = scmTempSource_krv(0);
    return scmMovWorker_krv(ci, &w, cursor);
}

// Loads the mask into predReg and then ANDs it with the lanes of the hull-shader thread, so lanes
// outside the thread stay off. Both instructions use the same destination in w. The pinning flag
// goes on the slot before each emission, as the cursor has moved on afterwards.
u32 scmHsGeneratePredMaskWorker(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 mask,
                                u32 predReg) {
    INSTR_DESCRIPTOR w = base(hir);
    w.instFlags |= SCM_HIRF_MIRF0;
    writes(&w, SCM_HK_PREDICATE, predReg, 1);
    (*cursor)->mirFlags2 |= SCM_MIRF2_PINNED_CONST;
    if (one(ci, &w, cursor, EU_OP_MOVIMM, imm(mask)) == 0)
        return 0;
    VSSOURCE_tag p = scmTempSource_krv(predReg, 0, 0, 0, 0), lanes = scmTempSource_krv(kHullLanesPred, 0, 0, 0, 0);
    p.regKind = lanes.regKind = SCM_HK_PREDICATE;
    (*cursor)->mirFlags2 |= SCM_MIRF2_PINNED_CONST;
    return two(ci, &w, cursor, EU_OP_AND, p, lanes);
}

// Sets the instance id and, if one pass cannot cover instanceCount, opens a loop around the phase.
// It has to be paired with scmHsEndLoopForPhase_krv using the same idKind and count, because both
// decide from the same comparison whether a loop exists.
u32 scmHsStartLoopForPhase_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 idKind,
                               u32 instanceCount) {
    INSTR_DESCRIPTOR w = base(hir);
    SCM_SHADER_INFO_KRV* sh = w.shader;
    if (sh == nullptr)
        return 0;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    w.instFlags |= SCM_HIRF_MIRF0;
    writes(&w, idKind, 0, 1);
    if (folded(sh)) {
        // The pipeline tests this field later to choose scmIfConversion_krv.
        s->ifConvert = 1;
        if (one(ci, &w, cursor, EU_OP_ENUM, imm(0)) == 0)   // each lane its own instance
            return 0;
    } else if (one(ci, &w, cursor, EU_OP_MOVIMM, imm(0)) == 0) {
        return 0;
    }
    if (s->instancesPerPass >= instanceCount)
        return 1;   // one pass covers every instance
    if (s->loopDepth >= SCM_FLOW_STACK_DEPTH)
        return 0;
    const u32 t = scmNextTmpRegNo_krv(sh);
    scmMarkLongLivedTemp_krv(sh, t);   // the bound lives through the phase
    w.instFlags &= ~SCM_HIRF_MIRF0;
    writes(&w, SCM_HK_TEMP, t, 1);
    if (one(ci, &w, cursor, EU_OP_MOVIMM, imm(instanceCount)) == 0)
        return 0;
    // Remembers the slot the exit branch is about to fill: the loop's back branch will return
    // here.
    MIR_INST_KRV* head = *cursor;
    s->loopStack[s->loopDepth++] = SCM_LOOP_ENTRY_KRV{head, nullptr, nullptr, t, SCM_NONE, s->flowOpenSeq++, 0};
    // The loop is left at the top once the id reaches the bound. Its target is still unknown, so
    // null is passed and the end of the loop fills it in.
    w.control = SCM_CMP_GE;
    w.src[0] = idSource(idKind);
    w.src[1] = scmTempSource_krv(t, 0, 0, 0, 0);
    if (scmGenerateBranch_krv(ci, &w, cursor, EU_OP_IB, nullptr) == 0)
        return 0;
    head->instClass = SCM_FLOW_LOOP;
    return 1;
}

// Closes the loop: advances the id, branches back to the head and fills in the forward branches
// that waited for the exit.
u32 scmHsEndLoopForPhase_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 idKind,
                             u32 instanceCount) {
    INSTR_DESCRIPTOR w = base(hir);
    SCM_SHADER_INFO_KRV* sh = w.shader;
    if (sh == nullptr)
        return 0;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // Mirrors the test at the start of the phase; without it, this would pop a loop that was never
    // opened.
    if (s->instancesPerPass >= instanceCount)
        return 1;
    if (s->loopDepth == 0)
        return 0;
    SCM_LOOP_ENTRY_KRV& e = s->loopStack[s->loopDepth - 1];
    // Continues land on the id increment about to be emitted; jumping past it would repeat the
    // same instances.
    MIR_INST_KRV* next = *cursor;
    for (MIR_INST_KRV* c = e.continueList; c != nullptr; c = c->returnNext)
        c->branchTarget = next;
    if (e.continueList != nullptr)
        next->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    for (MIR_INST_KRV* b = e.breakList; b != nullptr; b = b->returnNext)
        b->loopBackBranch = next;
    writes(&w, idKind, 0, 1);
    // One pass handles instancesPerPass instances, so the id advances by that much: 10 instances
    // at 4 per pass start at 0, 4 and 8, and 12 leaves the loop.
    if (two(ci, &w, cursor, EU_OP_IADD, idSource(idKind), imm(s->instancesPerPass)) == 0)
        return 0;
    MIR_INST_KRV* back = *cursor;
    w.control = SCM_CMP_ALWAYS;
    w.src[0] = w.src[1] = scmTempSource_krv(kBranchTemp);
    w.instFlags |= SCM_HIRF_MIRF0;
    back->mirFlags |= SCM_MIRF_ROUTINE_END;
    if (scmGenerateBranch_krv(ci, &w, cursor, EU_OP_IB, e.head) == 0)
        return 0;
    back->instClass = SCM_FLOW_ENDLOOP;
    // The slot after the back branch is the first one outside the loop, so the head and the breaks
    // can get their target only now.
    MIR_INST_KRV* exit = *cursor;
    e.head->branchTarget = exit;
    e.head->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    for (MIR_INST_KRV* b = e.breakList; b != nullptr; b = b->returnNext)
        b->branchTarget = exit;
    exit->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    const u32 d = s->loopDepth - 1;
    if (d + 1 < SCM_FLOW_STACK_DEPTH)
        s->loopStack[d + 1] = SCM_LOOP_ENTRY_KRV{};
    s->loopDepth = d;
    return 1;
}

u32 scmHsCpPhaseWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // The instance count sits in bits 6 to 11 of hsInfo, which allows up to 63: 0xC0 gives 3.
    if (scmHsStartLoopForPhase_krv(ci, hir, cursor, SCM_HK_OUTPUT_CP_ID, (sh->hsInfo >> 6) & 0x3Fu) == 0)
        return 0;
    sh->compileState->hsPhase = 2;
    return 1;
}

u32 scmDclForkInstancesWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return instancesStart(ci, hir, cursor, SCM_HK_FORK_INSTANCE_ID, true);
}

u32 scmDclJoinInstancesWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return instancesStart(ci, hir, cursor, SCM_HK_JOIN_INSTANCE_ID, false);
}

u32 scmAddFakedSMForHS_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // A marker through shared memory: all ones written at index 4095 and read back.
    constexpr u32 kScratchPredicate = 6144, kMarkerIndex = 4095;
    SCM_COMPILERINFO_KRV* ci = shader->compilerInfo;
    INSTR_DESCRIPTOR w = base(hir);
    w.shader = shader;
    const u32 t = scmNextTmpRegNo_krv(shader);
    writes(&w, SCM_HK_TEMP, t, 1);
    if (one(ci, &w, cursor, EU_OP_MOVIMM, imm(0xFFFFFFFFu)) == 0)
        return 0;
    // The predicate goes on after emission, through pointers to the slots taken beforehand.
    auto guard = [&](MIR_INST_KRV* m) { m->pred[0] = MIR_PRED_SLOT{kScratchPredicate, 1, 0}; };
    MIR_INST_KRV* wr = *cursor;
    // The shared-memory write yields no result, so its destination is null; t still holds the
    // value to store.
    writes(&w, SCM_HK_NULL, 0, 1);
    w.src[0] = scmTempSource_krv(t, 0, 0, 0, 0);
    w.src[1] = scmTempSource_krv(t, 1, 1, 1, 1);
    w.src[2] = imm(kMarkerIndex);
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1) | SCM_OPMASK_SRC(2);
    if (scm3OP_ALU_krv(ci, &w, EU_OP_SM_WR_IND, cursor) == 0)
        return 0;
    guard(wr);
    MIR_INST_KRV* rd = *cursor;
    writes(&w, SCM_HK_TEMP, t, 1);
    // The read overwrites t, which is no longer needed once the marker has been written.
    if (two(ci, &w, cursor, EU_OP_SM_RD_IND, scmTempSource_krv(t), imm(kMarkerIndex)) == 0)
        return 0;
    guard(rd);
    return 1;
}
