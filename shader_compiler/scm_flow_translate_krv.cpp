// Flow-control translators: if (boolean, comparison, predicate), else,
// endif, DX9 loop and rep, DX10 loop, break, continue, switch, case,
// default, label, and the checks of call and return. Each construct becomes
// branches whose targets the closing instruction fills in from the flow
// stacks of the compile state; the MIR stays in program order.

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_flowfuncs.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_stages.h"
#include "scm_translate.h"
#include "vog_format.h"

namespace {

constexpr u32 kBranchTemp = 4096;    // operand of the unconditional branches
constexpr u32 kCombinedPred = 4100;  // breakp under a predicate: the combined predicate (w)
constexpr u32 kLabelLimit = 256, kHullLabelLimit = 4353;
constexpr u32 kOpcodeAnd = 111, kOpcodeDx10If = 159;

// Shorthand for the compile state that holds the flow stacks. It is shared through the shader, so
// descriptors copied from one another still push to and pop from the same stacks.
SCM_COMPILE_STATE_KRV* state(INSTR_DESCRIPTOR* hir) { return hir->shader->compileState; }
bool isDx10(const INSTR_DESCRIPTOR* hir) { return scmIsDx10Program_krv(hir->shader); }

void markTarget(MIR_INST_KRV* m) { m->mirFlags |= SCM_MIRF_BRANCH_TARGET; }

// Descriptor for an unconditional branch (or the never-taken loop marker).
INSTR_DESCRIPTOR plainBranch(const INSTR_DESCRIPTOR* hir, u32 code) {
    // Works on a copy, so the caller's descriptor keeps its predicate and operands. The predicate
    // bit is dropped because a predicated branch would no longer be unconditional.
    INSTR_DESCRIPTOR w = *hir;
    w.control = code;
    w.predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
    w.src[0] = scmTempSource_krv(kBranchTemp);
    w.src[1] = scmTempSource_krv(kBranchTemp);
    // The copy may carry relative addressing that belonged to the original operands; it must not
    // apply to the placeholder temps.
    w.src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
    w.src[SCM_HIR_SLOT_REL_LAST + 1] = VSSOURCE_tag{};
    return w;
}

// Emits the branch and tags it; the branch itself, or null when it failed.
MIR_INST_KRV* branch(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* w, MIR_INST_KRV** cursor, u32 opcode, u32 tag,
                     MIR_INST_KRV* target = nullptr) {
    // The cursor names the slot that the next emission fills and moves on once the instruction is
    // inserted, so the branch's address has to be taken before the call.
    MIR_INST_KRV* b = *cursor;
    if (scmGenerateBranch_krv(ci, w, cursor, opcode, target) == 0)
        return nullptr;
    b->instClass = tag;
    return b;
}

// Emits a branch that ignores the descriptor's predicate and operands. Without a target it is a
// forward jump that a later worker must resolve; closing a loop passes the loop head instead.
MIR_INST_KRV* always(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 tag,
                     MIR_INST_KRV* target = nullptr) {
    INSTR_DESCRIPTOR w = plainBranch(hir, SCM_CMP_ALWAYS);
    return branch(ci, &w, cursor, EU_OP_IB, tag, target);
}

// An unconditional jump of flow `tag` put at the head of `list`, the jumps
// the end of the construct patches; 1 done, 0 not emitted.
u32 chainedJump(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 tag, MIR_INST_KRV*& list) {
    // A failed emission returns before the list is touched, so the list holds emitted branches
    // only.
    MIR_INST_KRV* b = always(ci, hir, cursor, tag);
    if (b == nullptr)
        return 0;
    // The list runs through returnNext with the newest jump first. Its order has no effect on the
    // result, since the closing worker gives every member the same target.
    b->returnNext = list;
    list = b;
    return 1;
}

// Opens an if whose skip branch is the slot at the cursor. Callers push just before emitting that
// branch, after any helper moves, because those moves advance the cursor. A full stack returns 0
// and changes nothing.
u32 pushIf(INSTR_DESCRIPTOR* hir, MIR_INST_KRV* skip) {
    SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->ifDepth >= SCM_FLOW_STACK_DEPTH)
        return 0;
    s->ifStack[s->ifDepth++] = SCM_IF_ENTRY_KRV{skip, nullptr};
    return 1;
}

// Links a new loop head into the loop tree and opens its stack entry.
SCM_LOOP_ENTRY_KRV* pushLoop(INSTR_DESCRIPTOR* hir, MIR_INST_KRV* head) {
    SCM_COMPILE_STATE_KRV* s = state(hir);
    // The entry at depth d may still hold the head of the last loop closed there, which is how
    // siblings are found. For A containing B and then C, B finds entry 1 empty and becomes A's
    // first child; C finds B there and is linked as its next sibling.
    const u32 d = s->loopDepth;
    if (d >= SCM_FLOW_STACK_DEPTH)
        return nullptr;
    SCM_LOOP_ENTRY_KRV& e = s->loopStack[d];
    MIR_INST_KRV* parent = d > 0 ? s->loopStack[d - 1].head : nullptr;
    head->loopParent = parent;
    // Must run before the entry is overwritten below, since the old head is the only link to the
    // previous sibling.
    if (e.head != nullptr) {
        e.head->loopNextSibling = head;
        head->loopPrevSibling = e.head;
    } else if (parent != nullptr) {
        parent->loopFirstChild = head;
    }
    // Starts with empty break and continue lists and no counter register or start value. The
    // sequence number comes from the counter that switches also use, so breakLeavesLoop can
    // compare the two.
    e = SCM_LOOP_ENTRY_KRV{head, nullptr, nullptr, SCM_NONE, SCM_NONE, s->flowOpenSeq++, 0};
    s->loopDepth = d + 1;
    return &e;
}

// Closes the innermost loop: the record above it is cleared (when the stack
// has one), its own entry keeps the head for the next sibling.
void popLoop(SCM_COMPILE_STATE_KRV* s) {
    // Requires an open loop; at depth 0 the subtraction would wrap.
    const u32 d = s->loopDepth - 1;
    // Entry d + 1 may hold the last child of the loop being closed. Left in place, it would be
    // taken for a sibling of the first child of the next loop at this depth.
    if (d + 1 < SCM_FLOW_STACK_DEPTH)
        s->loopStack[d + 1] = SCM_LOOP_ENTRY_KRV{};
    s->loopDepth = d;
}

// The list branches of a closing loop: continues go to `next`, breaks record it.
void resolveContinues(SCM_LOOP_ENTRY_KRV& e, MIR_INST_KRV* next) {
    // The caller passes the slot at the cursor before emitting the loop's closing code, so a
    // continue lands on the increments of a DX9 loop or on the back-branch of a DX10 loop.
    for (MIR_INST_KRV* c = e.continueList; c != nullptr; c = c->returnNext)
        c->branchTarget = next;
    // Without a continue nothing jumps here from these lists, so the instruction is not marked.
    if (e.continueList != nullptr)
        markTarget(next);
    for (MIR_INST_KRV* b = e.breakList; b != nullptr; b = b->returnNext)
        b->loopBackBranch = next;
}

// Called once the back-branch is emitted, so that exit is the first slot after the loop. The head
// is marked as a target because the back-branch jumps to it.
void resolveExit(SCM_LOOP_ENTRY_KRV& e, MIR_INST_KRV* exit) {
    e.head->branchTarget = exit;
    markTarget(e.head);
    for (MIR_INST_KRV* b = e.breakList; b != nullptr; b = b->returnNext)
        b->branchTarget = exit;
    markTarget(exit);
}

// The loop register aL (kind 15) as destination or source.
void loopRegDst(INSTR_DESCRIPTOR* w, u32 mask) {
    w->dst[0] = VSDESTINATION_tag{0, 0, SCM_HK_LOOP, mask, 0, 0, 0, 0};
    w->src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
}
VSSOURCE_tag loopRegSrc(u32 comp) {
    VSSOURCE_tag s = scmTempSource_krv(0, comp, comp, comp, comp);
    s.regKind = SCM_HK_LOOP;
    return s;
}

// Replaces source n and clears its relative-address slot. A caller that moves an operand with
// relative addressing must copy that slot again afterwards. The mask bit is only added; bits
// already in the descriptor stay until the caller assigns the mask.
void setSource(INSTR_DESCRIPTOR* w, u32 n, const VSSOURCE_tag& s) {
    w->src[n] = s;
    w->src[SCM_HIR_SLOT_REL_LAST + n] = VSSOURCE_tag{};
    w->operandMask |= SCM_OPMASK_SRC(n);
}

VSSOURCE_tag replicate(VSSOURCE_tag s, u32 comp) {
    // The channel is read before the loop overwrites the swizzle. With swizzle 2,1,0,3 and comp 0,
    // the result is 2,2,2,2; the modifier and register are kept.
    const u32 c = s.swizzle[comp & 3u] & 3u;
    for (u32 k = 0; k < 4; ++k)
        s.swizzle[k] = c;
    return s;
}

// One move of a descriptor prepared by the caller (destination and source 0).
u32 move(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* w, MIR_INST_KRV** cursor) {
    // Assigned rather than added to, so operands of the original instruction that the move does
    // not have drop out of the mask.
    w->operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    return scmMovWorker_krv(ci, w, cursor);
}

u32 moveImm(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, VSDESTINATION_tag dst,
            u32 value) {
    // The predicate is dropped from the copy: these constants set up counters and comparison
    // values, which have to be written whether or not the instruction's predicate holds.
    INSTR_DESCRIPTOR w = *hir;
    w.predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
    w.dst[0] = dst;
    w.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
    setSource(&w, 0, scmImmSource_krv(value, value, value, value));
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    return scmMovImmWorker_krv(ci, &w, cursor);
}

// aL.c := aL.c + source (IADD).
u32 addToLoopReg(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 comp,
                 const VSSOURCE_tag& addend) {
    // Reads and writes the same channel of aL. The register is addressed without a loop number, so
    // the loop must still count as open in loopDepth when this is called.
    INSTR_DESCRIPTOR w = *hir;
    w.predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
    loopRegDst(&w, 1u << comp);
    setSource(&w, 0, loopRegSrc(comp));
    setSource(&w, 1, addend);
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    return scmAddIWorker_krv(ci, &w, cursor);
}

// A DX9 loop's known start value: the last MOVIMM before `from` that wrote
// the register the start move reads.
u32 knownStart(const MIR_INST_KRV* startMove) {
    // Only a start read from an R register can be traced back; otherwise, or when no move precedes
    // it, the start is unknown and SCM_NONE is returned.
    if (startMove == nullptr || startMove->src[0].kind != SCM_MK_R)
        return SCM_NONE;
    const u32 reg = startMove->src[0].regNum;
    // Walks backwards from the start move, so the nearest matching MOVIMM wins. Its immediate is
    // held in the regNum field of source 0.
    for (const MIR_INST_KRV* m = startMove->prev; m != nullptr; m = m->prev)
        if (m->opcode == EU_OP_MOVIMM && m->dstKind == SCM_MK_R && m->dstReg == reg)
            return m->src[0].regNum;
    return SCM_NONE;
}

// The innermost open loop was opened after the innermost open switch.
bool breakLeavesLoop(const SCM_COMPILE_STATE_KRV* s) {
    // With no loop open the break can only belong to a switch, and with no switch open only to a
    // loop.
    if (s->loopDepth == 0)
        return false;
    if (s->switchDepth == 0)
        return true;
    // The larger number was opened later and is therefore the inner construct. A switch opened as
    // 3 with a loop opened as 4 inside it gives 4 > 3, so the break leaves the loop; the reverse
    // nesting gives false.
    return s->loopStack[s->loopDepth - 1].openSeq > s->switchStack[s->switchDepth - 1].openSeq;
}

// A predicated instruction opens an if on its predicate first (the predicate
// then leaves the instruction); closeIf ends it.
u32 openPredicateIf(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, bool* opened) {
    *opened = false;
    // Nothing to open is a success too; the caller tells the cases apart by *opened and must emit
    // an endif only when it is true.
    if (!(hir->predFlags & SCM_HIRPRED_PRESENT))
        return 1;
    INSTR_DESCRIPTOR w = *hir;
    // The predicate swizzle packs four channels at two bits each, lowest first: 0xE4 unpacks to 0,
    // 1, 2, 3.
    VSSOURCE_tag p = scmTempSource_krv(hir->predReg, hir->predSwizzle & 3u, (hir->predSwizzle >> 2) & 3u,
                                       (hir->predSwizzle >> 4) & 3u, (hir->predSwizzle >> 6) & 3u);
    p.regKind = SCM_HK_PREDICATE;
    p.modifier = (hir->predFlags & SCM_HIRPRED_NEGATE) ? SCM_SRCMOD_NOT : SCM_SRCMOD_NONE;
    setSource(&w, 0, p);
    // The if tests the predicate as its operand, so its own branch must not be predicated as well.
    w.predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
    if (scmIfPWorker_krv(ci, &w, cursor) == 0)
        return 0;
    // Cleared only after the if was emitted. From here the if guards the instruction, and what the
    // caller emits next runs without a predicate.
    hir->predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
    *opened = true;
    return 1;
}

// The if of a conditional break or continue: the comparison if in DX9, the DX10 if.
u32 conditionIf(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // The copy keeps the caller's operands unchanged. Both workers push an if entry, so a
    // successful call has to be matched by scmEndIfWorker_krv.
    INSTR_DESCRIPTOR w = *hir;
    return isDx10(hir) ? scmDX10IfCWorker_krv(ci, &w, cursor) : scmIfCWorker_krv(ci, &w, cursor);
}

// Reports the reason and yields 0, the failure value of the workers, so they can return its result
// directly.
u32 refuse(const char* what) {
    OS_PRINT(1, "scm: flow control refused: %s\n", what);
    return 0;
}

// A conditional break or continue: the condition's if, `jump` for the
// instruction without its predicate, then the endif.
u32 underConditionIf(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor,
                     u32 (*jump)(SCM_COMPILERINFO_KRV*, INSTR_DESCRIPTOR*, MIR_INST_KRV**)) {
    INSTR_DESCRIPTOR w = *hir;
    w.predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
    // The order matters: the if pushes its entry, the jump is emitted inside it, and the endif
    // below aims the skip branch just past the jump. A false condition therefore steps over the
    // jump. Any failure ends the sequence at once.
    if (conditionIf(ci, hir, cursor) == 0 || jump(ci, &w, cursor) == 0)
        return 0;
    return scmEndIfWorker_krv(ci, &w, cursor);
}

}  // namespace

// ---------------------------------------------------------------------------
// Branch emission.
// ---------------------------------------------------------------------------
u32 scmGenerateBranch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 opcode,
                          MIR_INST_KRV* target) {
    (void)ci;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    INSTR_DESCRIPTOR w = *hir;
    // Set on entry, before it is known whether the branch can be emitted.
    sh->compileState->stateFlags |= SCM_STF_BRANCH_GENERATED;
    // Keeps the first channel of the predicate swizzle only, as a branch takes one decision: 0xFF
    // becomes 3, the w channel.
    w.predSwizzle &= 3u;
    // Kept because the fields below belong to the slot being filled, while insertion moves the
    // cursor on.
    MIR_INST_KRV* m = *cursor;
    scmSetMirOpcodeAndPred_krv(&w, opcode, cursor);
    // The comparison is taken from the descriptor's control field, which callers must have set to
    // the condition for jumping, not the condition for running the body.
    m->compareMode = w.control;
    // Null for forward branches; the worker that closes the construct, or the matching else, case
    // or default, fills it in.
    m->branchTarget = target;
    m->dstWriteMask = 1;
    // A source that cannot be encoded stops here, before the instruction is inserted.
    if (scmSetMirSource_krv(&w, 0, 0, 0, nullptr, cursor, sh) == 0 ||
        scmSetMirSource_krv(&w, 1, 0, 0, nullptr, cursor, sh) == 0)
        return 0;
    return scmInsertMirInst_krv(cursor, sh, nullptr, 0) == SCM_OK ? 1u : 0u;
}

u32 scmFlowClosed_krv(SCM_SHADER_INFO_KRV* shader) {
    const SCM_COMPILE_STATE_KRV* s = shader->compileState;
    // A shader without compile state has no open constructs and counts as closed. Otherwise all
    // three stacks must be empty, since an open entry means that branches still lack their
    // targets.
    if (s == nullptr || (s->ifDepth == 0 && s->loopDepth == 0 && s->switchDepth == 0))
        return 1;
    OS_PRINT(1, "scm: shader refused: %u if, %u loop and %u switch constructs left open\n", s->ifDepth, s->loopDepth,
             s->switchDepth);
    return 0;
}

// ---------------------------------------------------------------------------
// If, else, endif.
// ---------------------------------------------------------------------------
u32 scmIfB_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // Checks the operand kind and that the if stack has room for one more entry; it emits and
    // changes nothing.
    return hir->src[0].regKind == SCM_HK_CONSTBOOL && state(hir)->ifDepth < SCM_FLOW_STACK_DEPTH ? 1u : 0u;
}

u32 scmIfBWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // Compares the boolean with a constant and skips the body when they differ. For a plain test t
    // is 1, so b = 0 skips; for a negated test t is 0, so b = 1 skips.
    const u32 t = scmNextTmpRegNo_krv(sh);
    const bool negated = hir->src[0].modifier == SCM_SRCMOD_NOT;
    if (moveImm(ci, hir, cursor, VSDESTINATION_tag{0, t, SCM_HK_TEMP, 1, 0, 0, 0, 0}, negated ? 0u : 1u) == 0)
        return 0;
    INSTR_DESCRIPTOR w = *hir;
    VSSOURCE_tag b = hir->src[0];
    // The not is already expressed by the constant in t; leaving it on the operand would invert
    // the test twice.
    b.modifier = SCM_SRCMOD_NONE;
    setSource(&w, 0, scmTempSource_krv(t));
    setSource(&w, 1, b);
    w.control = SCM_CMP_NE;
    // Has to follow moveImm: only now does the cursor name the slot that the branch will fill.
    if (!pushIf(hir, *cursor))
        return 0;
    return branch(ci, &w, cursor, EU_OP_IB, SCM_FLOW_IF_BOOL) != nullptr ? 1u : 0u;
}

u32 scmIfC_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return state(hir)->ifDepth < SCM_FLOW_STACK_DEPTH ? 1u : 0u;
}

u32 scmIfCPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)hir;
    (void)cursor;
    return 1;
}

u32 scmIfCWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = *hir;
    // These refer to the original descriptor, so the changes made to w below do not affect the
    // tests.
    const VSSOURCE_tag& a = hir->src[0];
    const VSSOURCE_tag& b = hir->src[1];
    const bool negA = a.modifier == SCM_SRCMOD_NEG, negB = b.modifier == SCM_SRCMOD_NEG;
    if (hir->control == SCM_CMP_NE && a.regKind == b.regKind && a.regNum == b.regNum &&
        (a.swizzle[0] & 3u) == (b.swizzle[0] & 3u) && negA != negB &&
        (a.modifier == SCM_SRCMOD_NONE || b.modifier == SCM_SRCMOD_NONE)) {
        // x != -x is x != 0: skip when x == 0.
        w.control = SCM_CMP_EQ;
        // A negation left on source 0 does no harm, since -x is 0 exactly when x is.
        setSource(&w, 1, scmImmSource_krv(0, 0, 0, 0));
        w.opcode = kOpcodeDx10If;
    } else {
        w.predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
        // The branch skips the body, so it needs the opposite comparison. The codes of a
        // comparison and its opposite add up to 7: code 1 becomes 6, and code 2 becomes 5.
        w.control = 7u - (hir->control & 7u);
    }
    if (!pushIf(hir, *cursor))
        return 0;
    return branch(ci, &w, cursor, EU_OP_B_2SRC, SCM_FLOW_IF_CMP) != nullptr ? 1u : 0u;
}

u32 scmIfP_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return hir->src[0].regKind == SCM_HK_PREDICATE && state(hir)->ifDepth < SCM_FLOW_STACK_DEPTH ? 1u : 0u;
}

u32 scmIfPWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // Recorded for the whole compile state. The predicate if, the DX10 if, else and switch set it;
    // the boolean and comparison ifs do not.
    state(hir)->ifConvert = 1;
    INSTR_DESCRIPTOR w = *hir;
    const bool negated = w.src[0].modifier == SCM_SRCMOD_NOT;
    w.src[0].modifier = SCM_SRCMOD_NONE;
    // The value the predicate must have for the body to run. The branch skips on inequality: for a
    // negated test want is 0, so a predicate of 1 skips the body.
    const u32 want = negated ? 0u : 1u;
    setSource(&w, 1, scmImmSource_krv(want, want, want, want));
    w.control = SCM_CMP_NE;
    if (!pushIf(hir, *cursor))
        return 0;
    return branch(ci, &w, cursor, EU_OP_IB, SCM_FLOW_IF_PRED) != nullptr ? 1u : 0u;
}

u32 scmDX10IfC_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmIfC_krv(ci, hir); }

u32 scmDX10IfCWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    state(hir)->ifConvert = 1;
    INSTR_DESCRIPTOR w = *hir;
    setSource(&w, 1, scmImmSource_krv(0, 0, 0, 0));
    // The control bits under 0x380 select the test for nonzero. Then the body is skipped when the
    // value equals 0; with the bits clear it is skipped when the value differs from 0.
    w.control = (hir->control & 0x380u) ? SCM_CMP_EQ : SCM_CMP_NE;
    if (!pushIf(hir, *cursor))
        return 0;
    return branch(ci, &w, cursor, EU_OP_IB, SCM_FLOW_IF_CMP) != nullptr ? 1u : 0u;
}

u32 scmElse_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // The same check serves endif: both need an open if.
    return state(hir)->ifDepth > 0 ? 1u : 0u;
}

u32 scmElseWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->ifDepth == 0)
        return refuse("else without an if");
    s->ifConvert = 1;
    // A reference, because the else branch has to be stored in the stack entry where endif will
    // look for it.
    SCM_IF_ENTRY_KRV& e = s->ifStack[s->ifDepth - 1];
    // This jump ends the then part and carries it over the else part. It has no target yet; endif
    // supplies it.
    MIR_INST_KRV* b = always(ci, hir, cursor, SCM_FLOW_ELSE);
    if (b == nullptr)
        return 0;
    e.elseBranch = b;
    // Must come after the jump is emitted: the cursor now names the first slot of the else part,
    // where a failed condition continues. Taken earlier, the target would be the jump itself and
    // the else part would never run.
    e.skipBranch->branchTarget = *cursor;
    markTarget(*cursor);
    return 1;
}

u32 scmEndIf_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmElse_krv(ci, hir); }

u32 scmEndIfWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->ifDepth == 0)
        return refuse("endif without an if");
    // Pops the entry and resolves the one branch still open. After an else that is the else jump,
    // as the skip branch already leads to the else part; without an else it is the skip branch
    // itself.
    SCM_IF_ENTRY_KRV e = s->ifStack[--s->ifDepth];
    (e.elseBranch != nullptr ? e.elseBranch : e.skipBranch)->branchTarget = *cursor;
    // Endif emits no instruction. The target is the slot that the next translated instruction
    // fills.
    markTarget(*cursor);
    return 1;
}

// ---------------------------------------------------------------------------
// Loops and reps.
// ---------------------------------------------------------------------------
u32 scmLoop_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // The integer constant of a loop is its second operand, whereas rep has it as the first.
    return hir->src[1].regKind == SCM_HK_CONSTINT && state(hir)->loopDepth < SCM_FLOW_STACK_DEPTH ? 1u : 0u;
}

u32 scmLoopWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->loopDepth >= SCM_FLOW_STACK_DEPTH)
        return refuse("loops nested too deep");
    // The count, start and step live in p for the whole loop: keep its number
    // from being handed out again should the counter wrap.
    const u32 p = scmNextTmpRegNo_krv(sh);
    scmMarkLongLivedTemp_krv(sh, p);
    const u32 d = s->loopDepth;
    s->loopDepth = d + 1;   // aL of the new loop from here on
    INSTR_DESCRIPTOR w = *hir;
    w.predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
    // Mask 7 copies x, y and z, used below as the iteration count, the start value of aL and the
    // step.
    w.dst[0] = VSDESTINATION_tag{0, p, SCM_HK_TEMP, 7, 0, 0, 0, 0};
    w.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
    setSource(&w, 0, hir->src[1]);
    // The constant moved from source 1 to source 0, so its relative address must move along;
    // setSource has just cleared that slot.
    w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST + 1];
    // Remembered so that the move of channel y, the second instruction of the copy, can be found
    // afterwards.
    MIR_INST_KRV* firstMove = *cursor;
    if (move(ci, &w, cursor) == 0)
        return 0;
    const MIR_INST_KRV* startMove = firstMove->next != nullptr ? firstMove->next : nullptr;   // channel y
    // Only a DX9 loop gets a known start value; for DX10 programs it stays SCM_NONE.
    const u32 start = isDx10(hir) ? SCM_NONE : knownStart(startMove);
    w = *hir;
    w.predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
    loopRegDst(&w, 1);
    // aL.x starts at p.y and is the value the shader body sees; aL.y, cleared next, counts the
    // iterations.
    setSource(&w, 0, scmTempSource_krv(p, 1, 1, 1, 1));
    if (move(ci, &w, cursor) == 0 ||
        moveImm(ci, hir, cursor, VSDESTINATION_tag{0, 0, SCM_HK_LOOP, 2, 0, 0, 0, 0}, 0) == 0)
        return 0;
    // Lowered again because pushLoop uses the depth as the index of the new entry and raises it
    // itself.
    s->loopDepth = d;
    // The head is the exit test, not the moves above, so the back-branch repeats the test without
    // setting aL up again.
    MIR_INST_KRV* head = *cursor;
    // Cannot be null here: the depth was checked on entry and has been restored.
    SCM_LOOP_ENTRY_KRV* e = pushLoop(hir, head);
    e->counterReg = p;
    e->startValue = start;
    s->loopStartValue[d] = start;
    w = *hir;
    w.predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
    // Leaves the loop when aL.y >= p.x. With a count of 3 the body runs for 0, 1 and 2 and the
    // test exits at 3; with a count of 0 it never runs.
    setSource(&w, 0, loopRegSrc(1));
    setSource(&w, 1, scmTempSource_krv(p, 0, 0, 0, 0));
    w.control = SCM_CMP_GE;
    if (branch(ci, &w, cursor, EU_OP_IB, SCM_FLOW_LOOP) == nullptr)
        return 0;
    if (hir->instFlags & SCM_HIRF_LOOP_UNFOLDED)
        head->mirFlags |= SCM_MIRF_UNFOLDED_LOOP;
    return 1;
}

u32 scmEndLoop_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return state(hir)->loopDepth > 0 ? 1u : 0u;
}

namespace {

// DX9 endloop and endrep: the increments, the back-branch, the exit.
u32 closeDx9Loop(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, bool rep) {
    SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->loopDepth == 0)
        return refuse("endloop without a loop");
    // The entry stays on the stack until the end of the function, since the additions to aL below
    // need this loop to be the open one.
    SCM_LOOP_ENTRY_KRV& e = s->loopStack[s->loopDepth - 1];
    // Before the increments, so that a continue still advances the counter; jumping past them
    // would repeat the same iteration.
    resolveContinues(e, *cursor);
    // A rep has a single counter, aL.x, that goes up by 1. A loop adds the step p.z to aL.x and 1
    // to the iteration count in aL.y, so a step of 4 does not change the number of passes.
    if (rep) {
        if (addToLoopReg(ci, hir, cursor, 0, scmImmSource_krv(1, 1, 1, 1)) == 0)
            return 0;
    } else if (addToLoopReg(ci, hir, cursor, 0, scmTempSource_krv(e.counterReg, 2, 2, 2, 2)) == 0 ||
               addToLoopReg(ci, hir, cursor, 1, scmImmSource_krv(1, 1, 1, 1)) == 0) {
        return 0;
    }
    // Returns to the head, which holds the exit test, so the back-branch itself needs no
    // condition.
    if (always(ci, hir, cursor, rep ? SCM_FLOW_ENDREP : SCM_FLOW_ENDLOOP, e.head) == nullptr)
        return 0;
    // The cursor has passed the back-branch and names the first slot after the loop, the target
    // for the head's exit and the breaks.
    resolveExit(e, *cursor);
    popLoop(s);
    return 1;
}

}  // namespace

u32 scmEndLoopWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return closeDx9Loop(ci, hir, cursor, false);
}

u32 scmRep_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return hir->src[0].regKind == SCM_HK_CONSTINT && state(hir)->loopDepth < SCM_FLOW_STACK_DEPTH ? 1u : 0u;
}

u32 scmRepWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_COMPILE_STATE_KRV* s = state(hir);
    const u32 d = s->loopDepth;
    if (d >= SCM_FLOW_STACK_DEPTH)
        return refuse("loops nested too deep");
    // Raised for this write only, so that it addresses the aL of the new loop, and lowered again
    // before pushLoop, which indexes by the depth.
    s->loopDepth = d + 1;
    if (moveImm(ci, hir, cursor, VSDESTINATION_tag{0, 0, SCM_HK_LOOP, 1, 0, 0, 0, 0}, 0) == 0)
        return 0;
    s->loopDepth = d;
    MIR_INST_KRV* head = *cursor;
    pushLoop(hir, head);
    INSTR_DESCRIPTOR w = *hir;
    w.predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
    // The count becomes source 1, replicated from its first selected channel, to make room for the
    // counter as source 0. Its relative address follows on the next line.
    setSource(&w, 1, replicate(hir->src[0], 0));
    w.src[SCM_HIR_SLOT_REL_LAST + 1] = hir->src[SCM_HIR_SLOT_REL_LAST];
    setSource(&w, 0, loopRegSrc(0));
    // Exits when aL.x >= count. The counter starts at 0, so a count of 2 gives two passes and a
    // count of 0 gives none.
    w.control = SCM_CMP_GE;
    if (branch(ci, &w, cursor, EU_OP_IB, SCM_FLOW_REP) == nullptr)
        return 0;
    if (hir->instFlags & SCM_HIRF_LOOP_UNFOLDED)
        head->mirFlags |= SCM_MIRF_UNFOLDED_LOOP;
    return 1;
}

u32 scmEndRep_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmEndLoop_krv(ci, hir); }

u32 scmEndRepWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return closeDx9Loop(ci, hir, cursor, true);
}

u32 scmDX10Loop_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return state(hir)->loopDepth < SCM_FLOW_STACK_DEPTH ? 1u : 0u;
}

u32 scmDX10LoopWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // A DX10 loop has no counter and no exit test. The head is a marker that gives the back-branch
    // somewhere to land, and control leaves through breaks in the body.
    MIR_INST_KRV* head = *cursor;
    if (pushLoop(hir, head) == nullptr)
        return refuse("loops nested too deep");
    head->mirFlags |= SCM_MIRF_ROUTINE_END | SCM_MIRF_DX10_LOOP;
    if (hir->instFlags & SCM_HIRF_LOOP_UNFOLDED)
        head->mirFlags |= SCM_MIRF_UNFOLDED_LOOP;
    INSTR_DESCRIPTOR w = plainBranch(hir, SCM_CMP_NONE);   // a marker: never taken
    return branch(ci, &w, cursor, EU_OP_IB, SCM_FLOW_LOOP) != nullptr ? 1u : 0u;
}

// Opens a loop on a head supplied by the caller and emits nothing. The entry has no counter
// register, which the DX9 endloop would need for its step.
u32 scmOpenLoopHead_krv(INSTR_DESCRIPTOR* hir, MIR_INST_KRV* head) {
    return pushLoop(hir, head) != nullptr ? 1u : 0u;
}

u32 scmDX10EndLoop_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmEndLoop_krv(ci, hir); }

u32 scmDX10EndLoopWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->loopDepth == 0)
        return refuse("endloop without a loop");
    // Copied, because the entry is popped before the closing branch is emitted.
    SCM_LOOP_ENTRY_KRV e = s->loopStack[s->loopDepth - 1];
    popLoop(s);
    // With no increments to run, the back-branch itself is the continue target, so its slot is
    // taken before it is emitted.
    MIR_INST_KRV* back = *cursor;
    resolveContinues(e, back);
    // Links the head to its back-branch, as resolveContinues has just done for the breaks.
    e.head->loopBackBranch = back;
    e.head->servedInst = back;
    if (always(ci, hir, cursor, SCM_FLOW_ENDLOOP, e.head) == nullptr)
        return 0;
    // Applied to the saved slot after emission, when the cursor already points past it.
    if (e.head->mirFlags & SCM_MIRF_FUSED_LOOP_BRANCH)
        back->mirFlags |= SCM_MIRF_ROUTINE_END;
    resolveExit(e, *cursor);
    return 1;
}

// ---------------------------------------------------------------------------
// Break and continue.
// ---------------------------------------------------------------------------
u32 scmBreak_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    const SCM_COMPILE_STATE_KRV* s = state(hir);
    return s->loopDepth > 0 || s->switchDepth > 0 ? 1u : 0u;
}

u32 scmBreakLoopWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->loopDepth == 0)
        return refuse("break without a loop");
    // The list is passed by reference, so the jump is stored in the innermost loop's entry and
    // gets its target when that loop closes.
    return chainedJump(ci, hir, cursor, SCM_FLOW_BREAK, s->loopStack[s->loopDepth - 1].breakList);
}

u32 scmBreakSwitchWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->switchDepth == 0)
        return refuse("break without a switch");
    // As for loops, but the jump waits for endswitch.
    return chainedJump(ci, hir, cursor, SCM_FLOW_SWITCH_BREAK, s->switchStack[s->switchDepth - 1].breakList);
}

u32 scmBreakWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->loopDepth == 0 && s->switchDepth == 0)
        return refuse("break outside a loop and a switch");
    // openPredicateIf strips the predicate from the descriptor it is given, so it works on a copy.
    INSTR_DESCRIPTOR w = *hir;
    bool opened = false;
    if (openPredicateIf(ci, &w, cursor, &opened) == 0)
        return 0;
    // The depths are not changed by the predicate's if, so the choice depends only on whether the
    // loop or the switch was opened last.
    const u32 r = breakLeavesLoop(s) ? scmBreakLoopWorker_krv(ci, &w, cursor) : scmBreakSwitchWorker_krv(ci, &w, cursor);
    if (r == 0)
        return 0;
    // Closes the if around the jump, so a false predicate continues with the instruction after the
    // break.
    return opened ? scmEndIfWorker_krv(ci, &w, cursor) : 1u;
}

u32 scmBreakC_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    // Besides something to leave, a conditional break needs a free if entry, because it is
    // translated as an if around a jump.
    return scmBreak_krv(ci, hir) && state(hir)->ifDepth < SCM_FLOW_STACK_DEPTH ? 1u : 0u;
}

u32 scmBreakCWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return underConditionIf(ci, hir, cursor, scmBreakWorker_krv);
}

u32 scmBreakP_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    return hir->src[0].regKind == SCM_HK_PREDICATE && scmBreak_krv(ci, hir) &&
                   state(hir)->ifDepth < SCM_FLOW_STACK_DEPTH
               ? 1u
               : 0u;
}

u32 scmBreakPWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // Turns the tested predicate into the instruction's own predicate and leaves the rest to
    // scmBreakWorker_krv, which opens an if on it.
    INSTR_DESCRIPTOR w = *hir;
    const VSSOURCE_tag& p = hir->src[0];
    const u32 comp = p.swizzle[0] & 3u;
    const bool notP = p.modifier == SCM_SRCMOD_NOT;
    if (hir->predFlags & SCM_HIRPRED_PRESENT) {
        // p4100.w := (source 0, with its not) AND (the instruction's predicate).
        INSTR_DESCRIPTOR a = *hir;
        a.opcode = kOpcodeAnd;
        a.predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
        // Mask 8 writes the w channel alone, which is why both sources below are replicated: w has
        // to receive the tested channel.
        a.dst[0] = VSDESTINATION_tag{0, kCombinedPred, SCM_HK_PREDICATE, 8, 0, 0, 0, 0};
        a.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
        setSource(&a, 0, replicate(p, 0));
        // Only the first channel of the instruction's predicate takes part, spread over the whole
        // swizzle.
        VSSOURCE_tag q = scmTempSource_krv(hir->predReg, hir->predSwizzle & 3u, hir->predSwizzle & 3u,
                                           hir->predSwizzle & 3u, hir->predSwizzle & 3u);
        q.regKind = SCM_HK_PREDICATE;
        q.modifier = (hir->predFlags & SCM_HIRPRED_NEGATE) ? SCM_SRCMOD_NOT : SCM_SRCMOD_NONE;
        setSource(&a, 1, q);
        a.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        // The operands are patched first; the AND is emitted from the patched descriptor.
        if (scmMirSourcePatch_krv(ci, &a, cursor) == 0 || scmAndWorker_krv(ci, &a, cursor) == 0)
            return 0;
        w.predReg = kCombinedPred;
        w.predSwizzle = 0xFF;   // w in every channel
        // Both negations are already part of the AND, so the combined predicate is tested as it
        // stands.
        w.predFlags = static_cast<u16>((w.predFlags | SCM_HIRPRED_PRESENT) & ~SCM_HIRPRED_NEGATE);
    } else {
        w.predReg = p.regNum;
        // Multiplying by 0x55 repeats a two-bit channel four times: channel 2 gives 0xAA.
        w.predSwizzle = comp * 0x55u;
        w.predFlags = static_cast<u16>((w.predFlags | SCM_HIRPRED_PRESENT) & ~SCM_HIRPRED_NEGATE);
        if (notP)
            w.predFlags |= SCM_HIRPRED_NEGATE;
    }
    return scmBreakWorker_krv(ci, &w, cursor);
}

// Needs an open loop; an open switch alone is not enough, unlike for break.
u32 scmContinue_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmEndLoop_krv(ci, hir); }

u32 scmContinueWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->loopDepth == 0)
        return refuse("continue without a loop");
    // Switches are not considered: a continue inside a switch goes to the innermost loop around
    // it.
    return chainedJump(ci, hir, cursor, SCM_FLOW_CONTINUE, s->loopStack[s->loopDepth - 1].continueList);
}

u32 scmContinueC_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    return scmEndLoop_krv(ci, hir) && state(hir)->ifDepth < SCM_FLOW_STACK_DEPTH ? 1u : 0u;
}

u32 scmContinueCWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return underConditionIf(ci, hir, cursor, scmContinueWorker_krv);
}

// ---------------------------------------------------------------------------
// Switch.
// ---------------------------------------------------------------------------
u32 scmSwitch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return state(hir)->switchDepth < SCM_FLOW_STACK_DEPTH ? 1u : 0u;
}

u32 scmSwitchWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->switchDepth >= SCM_FLOW_STACK_DEPTH)
        return refuse("switches nested too deep");
    s->ifConvert = 1;
    // The tests are emitted together here, ahead of the bodies. The case and default workers only
    // supply targets later, so the case chain must be complete before the switch is translated.
    SCM_SWITCH_ENTRY_KRV& e = s->switchStack[s->switchDepth++];
    // Draws from the same sequence as loops, which lets a break find out which construct is the
    // inner one.
    e = SCM_SWITCH_ENTRY_KRV{nullptr, nullptr, nullptr, nullptr, s->flowOpenSeq++, 0};
    // One temporary serves the whole chain; it is reloaded with the next case value just before
    // each comparison.
    const u32 t = scmNextTmpRegNo_krv(sh);
    MIR_INST_KRV* last = nullptr;
    for (INSTR_DESCRIPTOR* c = hir->firstCase; c != nullptr; c = c->nextCase) {
        VSSOURCE_tag v = c->src[0];
        u32 value = v.imm[v.swizzle[0] & 3u];
        if (v.regKind == SCM_HK_IMMEDIATE_CB) {
            const u32 element = v.regNum, comp = v.swizzle[0] & 3u;
            // The buffer is a flat array of four values per element, so element 2, channel 1 is
            // icbData[9]. Missing data or an element past the end gives 0.
            value = s->icbData != nullptr && element < s->icbVec4Count ? s->icbData[4 * element + comp] : 0u;
        }
        if (moveImm(ci, hir, cursor, VSDESTINATION_tag{0, t, SCM_HK_TEMP, 1, 0, 0, 0, 0}, value) == 0)
            return 0;
        INSTR_DESCRIPTOR w = *hir;
        w.predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
        setSource(&w, 1, scmTempSource_krv(t, 0, 0, 0, 0));
        w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST];
        // Taken when the selector, still in source 0 from the switch, equals the case value;
        // otherwise control falls through to the next test.
        w.control = SCM_CMP_EQ;
        MIR_INST_KRV* b = branch(ci, &w, cursor, EU_OP_IB, SCM_FLOW_SWITCH);
        if (b == nullptr)
            return 0;
        // Appended at the tail, unlike the break lists, because scmCaseWorker_krv consumes the
        // chain from the front and must meet the cases in the order of firstCase.
        if (last == nullptr)
            e.pendingCase = b;
        else
            last->returnNext = b;
        last = b;
    }
    // Reached when no test matched. A switch without cases emits this jump alone.
    INSTR_DESCRIPTOR w = plainBranch(hir, SCM_CMP_ALWAYS);
    w.src[0] = w.src[1] = scmTempSource_krv(t);
    e.defaultBranch = branch(ci, &w, cursor, EU_OP_IB, SCM_FLOW_DEFAULT);
    return e.defaultBranch != nullptr ? 1u : 0u;
}

u32 scmCase_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return state(hir)->switchDepth > 0 ? 1u : 0u;
}

u32 scmCaseWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->switchDepth == 0)
        return refuse("case without a switch");
    SCM_SWITCH_ENTRY_KRV& e = s->switchStack[s->switchDepth - 1];
    // The chain is used up: there are more case instructions than tests emitted by the switch.
    if (e.pendingCase == nullptr)
        return refuse("a case beyond the switch's case chain");
    // The oldest unresolved test belongs to this case. Two cases with no code between them get the
    // same slot as target and so share a body.
    e.pendingCase->branchTarget = *cursor;
    markTarget(*cursor);
    e.currentCase = e.pendingCase;
    e.pendingCase = e.pendingCase->returnNext;
    return 1;
}

u32 scmDefault_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmCase_krv(ci, hir); }

u32 scmDefaultWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->switchDepth == 0)
        return refuse("default without a switch");
    // Fills in the switch's final jump. A target set here also tells endswitch that a default
    // exists.
    s->switchStack[s->switchDepth - 1].defaultBranch->branchTarget = *cursor;
    markTarget(*cursor);
    return 1;
}

u32 scmEndSwitch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmCase_krv(ci, hir); }

u32 scmEndSwitchWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    SCM_COMPILE_STATE_KRV* s = state(hir);
    if (s->switchDepth == 0)
        return refuse("endswitch without a switch");
    SCM_SWITCH_ENTRY_KRV e = s->switchStack[--s->switchDepth];
    // No default was translated, so an unmatched selector goes past the switch.
    if (e.defaultBranch->branchTarget == nullptr)
        e.defaultBranch->branchTarget = *cursor;
    // The breaks and a missing default meet in the same slot, the first after the switch.
    for (MIR_INST_KRV* b = e.breakList; b != nullptr; b = b->returnNext)
        b->branchTarget = *cursor;
    markTarget(*cursor);
    return 1;
}

// ---------------------------------------------------------------------------
// Labels, calls and returns.
// ---------------------------------------------------------------------------
namespace {

bool labelInRange(const INSTR_DESCRIPTOR* hir, const VSSOURCE_tag& s) {
    // The limit is exclusive: the highest label is 255, or 4352 in a hull shader.
    const u32 limit = hir->shaderType == SCM_TYPE_HULL ? kHullLabelLimit : kLabelLimit;
    return s.regKind == SCM_HK_LABEL && s.regNum < limit;
}

}  // namespace

u32 scmLabel_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    const VSSOURCE_tag& s = hir->src[0];
    // Function bodies have their own numbering, bounded by the number of bodies in the shader
    // instead of the label limits.
    if (s.regKind == SCM_HK_FUNCTION_BODY)
        return s.regNum < hir->shader->funcBodyCount ? 1u : 0u;
    return labelInRange(hir, s) ? 1u : 0u;
}

u32 scmLabelWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const VSSOURCE_tag& src = hir->src[0];
    // Routine labels share one range: function bodies come first and ordinary labels follow. With
    // 3 bodies, label 2 is looked up as 5.
    const u32 label = src.regKind == SCM_HK_LABEL ? src.regNum + sh->funcBodyCount : src.regNum;
    const u32 r = scmFindRoutineIndexForLabel_krv(sh, label);
    if (r >= sh->routineCount)
        return refuse("a label of no routine");
    s->currentRoutine = r;
    ROUTINE_KRV* rt = &s->routines[r];
    // Recorded before anything is emitted, so the stack pointer increment below, if there is one,
    // becomes the routine's first instruction.
    rt->firstMir = *cursor;
    if (ci->hwFlags & 0xFFFu)
        sh->shaderFlagsHi |= SCM_SHF_HI_HW_CALL_FLAGS;
    // The increment is left out for routine 0, for routines without the depth check, for recursive
    // ones and for labels from 4096 up.
    if (r == 0 || !(rt->routineFlags & SCM_RTF_DEPTH_CHECK) || (rt->routineFlags & SCM_RTF_RECURSIVE) ||
        rt->label >= 4096)
        return 1;
    // Adds 1 to the x channel of the stack pointer on entry to the routine, regardless of any
    // predicate on the label's descriptor.
    const u32 sp = scmStackPointerReg_krv(sh);
    INSTR_DESCRIPTOR w = *hir;
    w.predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
    w.dst[0] = VSDESTINATION_tag{0, sp, SCM_HK_TEMP, 1, 0, 0, 0, 0};
    w.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
    setSource(&w, 0, scmTempSource_krv(sp, 0, 0, 0, 0));
    setSource(&w, 1, scmImmSource_krv(1, 1, 1, 1));
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    MIR_INST_KRV* add = *cursor;
    if (scmAddIWorker_krv(ci, &w, cursor) == 0)
        return 0;
    // The add was inserted in the slot saved above; the cursor has already moved past it.
    add->mirFlags |= SCM_MIRF_ROUTINE_END;
    return 1;
}

u32 scmCall_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return labelInRange(hir, hir->src[0]) ? 1u : 0u;
}

u32 scmCallNZ_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // Uses the general limit for hull shaders too, in contrast to scmCall_krv. The conditional
    // form below does the same with its label in source 1.
    return hir->src[0].regKind == SCM_HK_LABEL && hir->src[0].regNum < kLabelLimit ? 1u : 0u;
}

u32 scmCallC_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return hir->src[1].regKind == SCM_HK_LABEL && hir->src[1].regNum < kLabelLimit ? 1u : 0u;
}

u32 scmRet_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    (void)hir;
    return 1;
}

u32 scmRetC_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmRet_krv(ci, hir); }

void scmGetRetAddrReg_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32* fixed, u32* reg) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    *fixed = 0;
    ROUTINE_KRV* rt = &s->routines[routine];
    // A routine with an assigned slot gets the register at that offset: slot 3 gives 5475. No
    // register is drawn from the counter for it.
    if (rt->returnSlot != SCM_NONE) {
        *reg = 5472u + rt->returnSlot;
        return;
    }
    // Allocated on first request and stored in the routine, so later requests return the same
    // register. The first routine to ask gets 5536 if the counter is at 0, the next one 5537.
    if (rt->returnReg == SCM_NONE)
        rt->returnReg = 5536u + s->retAddrNext++;
    *reg = rt->returnReg;
}
