// Calls and returns: DX9 call and callnz, shader model 4 call and callc, the
// shader model 5 interface call, ret and retc.
//
// A call keeps what the callee may clobber: the return address (on a
// per-thread software stack in scratch memory for routines that keep one,
// else in the routine's save register) and, for a DX9 call inside a loop, the
// loop counter the callee reads at depth 0. Depth-guarded routines compare
// the stack pointer with the depth limit before branching. Plain calls
// branch with IBL through the one-table, one-body interface of their label;
// interface calls load the target from the function table and branch with
// BLI. Every MIR instruction of a call or return sequence carries the
// call-sequence flag (mirFlags bit 0).

#include <initializer_list>

#include "scm_controlflow.h"
#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_flowfuncs.h"
#include "scm_hir_steps.h"
#include "scm_operand_patch.h"
#include "scm_outputs.h"
#include "scm_regmap.h"
#include "scm_stages.h"
#include "scm_translate.h"

using scm_steps::imm;

namespace {

constexpr u32 kLinkKind = 62;             // the return-address register a branch-and-link writes
constexpr u32 kBranchTemp = 4096;         // dummy operand of an always-taken compare
constexpr u32 kDepthPredicate = 4352;     // depth check of an interface call
constexpr u32 kUnguardedPredicate = 4609; // operand of an unguarded interface call
constexpr u32 kAlwaysTrueMir = 6144;
constexpr u32 kDepthLimit = 32;           // calls nest at most this deep in guarded routines
constexpr u32 kUnguardedIndex = 4096;     // interface indices from here on are never guarded
constexpr u32 kFunctionTableSpace = 18;   // constant space of the function-table words
constexpr u32 kLoopCopyBase = 5152;       // the callee's loop counter at depth 0: (block << 6) + 5152, w
constexpr u32 kOpInterfaceCall = 248;
constexpr u32 kOpImul = 166, kOpUlt = 207;   // DX10 opcodes the multiply and compare steps take

SCM_COMPILE_STATE_KRV* state(const INSTR_DESCRIPTOR* hir) { return hir->shader->compileState; }
bool isDx10(const INSTR_DESCRIPTOR* hir) { return scmIsDx10Program_krv(hir->shader); }
ROUTINE_KRV* current(const INSTR_DESCRIPTOR* hir) { return &state(hir)->routines[state(hir)->currentRoutine]; }

VSSOURCE_tag tempX(u32 t) { return scmTempSource_krv(t, 0, 0, 0, 0); }
VSSOURCE_tag linkSource() {
    VSSOURCE_tag s = tempX(0);
    s.regKind = kLinkKind;
    return s;
}
VSDESTINATION_tag tempDst(u32 t, u32 mask = 1) { return VSDESTINATION_tag{0, t, SCM_HK_TEMP, mask, 0, 0, 0, 0}; }
VSDESTINATION_tag linkDst() { return VSDESTINATION_tag{0, 0, kLinkKind, 1, 0, 0, 0, 0}; }

// A working step of hir: destination d, the given sources, no predicate.
INSTR_DESCRIPTOR step(INSTR_DESCRIPTOR* hir, const VSDESTINATION_tag& d, std::initializer_list<VSSOURCE_tag> srcs) {
    INSTR_DESCRIPTOR w = scmTranslatorScratch_krv(hir);
    w.dst[0] = d;
    w.operandMask = SCM_OPMASK_DST0;
    u32 n = 0;
    for (const VSSOURCE_tag& s : srcs) {
        scm_steps::put(&w, n, s);
        w.operandMask |= SCM_OPMASK_SRC(n);
        ++n;
    }
    return w;
}

using Worker = u32 (*)(SCM_COMPILERINFO_KRV*, INSTR_DESCRIPTOR*, MIR_INST_KRV**);
u32 run(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, Worker worker,
        const VSDESTINATION_tag& d, std::initializer_list<VSSOURCE_tag> srcs) {
    INSTR_DESCRIPTOR w = step(hir, d, srcs);
    return worker(ci, &w, cursor);
}

// A scratch store or load of the return address at address + 0: it joins the
// chain of stack accesses (back-patching moves their offsets) and runs
// unpredicated.
u32 stackAccess(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, bool store, u32 address,
                u32 value) {
    SCM_COMPILE_STATE_KRV* s = state(hir);
    MIR_INST_KRV* m = *cursor;
    const u32 ok = store ? run(ci, hir, cursor, scmITMSWorker_krv, tempDst(address), {tempX(value), imm(0)})
                         : run(ci, hir, cursor, scmITMLWorker_krv, tempDst(value), {tempX(address), imm(0)});
    if (ok == 0 || m == *cursor)
        return 0;
    for (MIR_PRED_SLOT& p : m->pred)
        p = MIR_PRED_SLOT{};
    m->returnNext = s->callRelocList;
    s->callRelocList = m;
    return 1;
}

void noteCallFlags(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* sh) {
    if (ci->hwFlags & 0xFFFu)
        sh->shaderFlagsHi |= SCM_SHF_HI_HW_CALL_FLAGS;
}

void markSequence(MIR_INST_KRV* from, MIR_INST_KRV* to) {
    for (MIR_INST_KRV* m = from; m != nullptr && m != to; m = m->next)
        m->mirFlags |= SCM_MIRF_ROUTINE_END;
}

// The routine a plain call's label names, SCM_NONE when none has it.
u32 calleeOf(const INSTR_DESCRIPTOR* hir, u32 label) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 r = scmFindRoutineIndexForLabel_krv(sh, sh->funcBodyCount + label);
    return r < sh->routineCount ? r : SCM_NONE;
}

// The label names a routine and its interface tables exist: 1. Otherwise the
// call is refused with a log line (0x80000003), or out of memory when a table
// could not grow (the compile's out-of-memory state is set then).
u32 enterPlainCall(INSTR_DESCRIPTOR* hir, u32 label) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    if (calleeOf(hir, label) == SCM_NONE)
        return scmRefuseOperand_krv(hir, "call label (no routine has it)", label);
    if (scmSimpleCallInterface_krv(sh, label) != 0)
        return 1;
    if (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY)
        return 0;
    return scmRefuseOperand_krv(hir, "call interface index", sh->interfaceCount + label);
}

// BLR through the return-address register: in the main routine under
// always-true, elsewhere flagged as a call sequence.
u32 emitReturn(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, bool alwaysTrue) {
    INSTR_DESCRIPTOR w = step(hir, tempDst(0), {scmTempSource_krv(0)});
    MIR_INST_KRV* m = *cursor;
    if (scmDecodeHir_DS0_krv(&w, EU_OP_BLR, cursor) == 0)
        return 0;
    m->instClass = SCM_FLOW_RET;
    if (alwaysTrue)
        m->pred[scmGetPredicateType_krv(kAlwaysTrueMir)] = MIR_PRED_SLOT{kAlwaysTrueMir, 1, 0};
    else
        m->mirFlags |= SCM_MIRF_ROUTINE_END;
    noteCallFlags(ci, hir->shader);
    return 1;
}

// A depth-guarded routine without a software stack leaves one level: SP - 1.
u32 leaveGuardedRoutine(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_COMPILE_STATE_KRV* s = state(hir);
    const ROUTINE_KRV* rt = current(hir);
    if ((rt->routineFlags & (SCM_RTF_DEPTH_CHECK | SCM_RTF_RECURSIVE)) != SCM_RTF_DEPTH_CHECK ||
        rt->label >= kUnguardedIndex || s->currentRoutine == 0)
        return 1;
    const u32 sp = scmStackPointerReg_krv(hir->shader);
    MIR_INST_KRV* m = *cursor;
    if (run(ci, hir, cursor, scmSubIImmWorker_krv, tempDst(sp), {tempX(sp), imm(1)}) == 0)
        return 0;
    markSequence(m, *cursor);
    return 1;
}

}  // namespace

u32 scmStackPointerReg_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s->stackPtrReg == 0) {
        s->stackPtrReg = scmNextTmpRegNo_krv(shader);
        scmMarkLongLivedTemp_krv(shader, s->stackPtrReg);   // read by every later call and return
    }
    return s->stackPtrReg;
}

u32 scmGenerateBLI_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 iface,
                       u32 callSite) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const VSSOURCE_tag& op = hir->src[0];
    sh->linkageFlags |= 7u;
    sh->interfaceLimit = sh->interfaceCount + sh->callSlotCount;
    s->stateFlags |= SCM_STF_BRANCH_GENERATED;
    // The record of the array element called (the caller bounds it): its
    // slots follow those of the elements before it.
    const SCM_INTERFACE_KRV& e = sh->interfaces[iface + op.regNum];
    const u32 t = scmNextTmpRegNo_krv(sh);
    if (op.relFlags & SCM_REL_REGNUM) {
        const VSSOURCE_tag index = scm_steps::replicated(hir->src[SCM_HIR_SLOT_REL_LAST], 0);
        INSTR_DESCRIPTOR mul = step(hir, VSDESTINATION_tag{}, {index, imm(e.callSites)});
        mul.opcode = kOpImul;
        mul.dst[0].regKind = SCM_HK_NULL;   // the high half is not wanted
        mul.dst[1] = tempDst(t);
        if (scmImulWorker_krv(ci, &mul, cursor) == 0 ||
            run(ci, hir, cursor, scmAddIWorker_krv, tempDst(t), {tempX(t), imm(callSite + e.slotBase)}) == 0 ||
            run(ci, hir, cursor, scmCldIOWorker_krv, tempDst(t), {tempX(t), imm(kFunctionTableSpace)}) == 0)
            return 0;
    } else {
        const u32 word = callSite + e.slotBase;
        VSSOURCE_tag table = scmTempSource_krv(word / 4, word % 4, word % 4, word % 4, word % 4);
        table.regKind = SCM_HK_CONSTANT_BUFFER;
        table.index2 = kFunctionTableSpace;
        if (run(ci, hir, cursor, scmMovWorker_krv, tempDst(t), {table}) == 0)
            return 0;
    }
    VSSOURCE_tag guard = scmTempSource_krv(kUnguardedPredicate);
    guard.regKind = SCM_HK_PREDICATE;
    if ((current(hir)->routineFlags & SCM_RTF_DEPTH_CHECK) && iface < kUnguardedIndex) {
        const u32 sp = scmStackPointerReg_krv(sh);
        VSDESTINATION_tag p = tempDst(kDepthPredicate);
        p.regKind = SCM_HK_PREDICATE;
        INSTR_DESCRIPTOR cmp = step(hir, p, {tempX(sp), imm(kDepthLimit)});
        cmp.opcode = kOpUlt;
        if (scmUltWorker_krv(ci, &cmp, cursor) == 0)
            return 0;
        guard = scm_steps::predicateSource(kDepthPredicate, 0);
    }
    VSDESTINATION_tag none{};
    none.regKind = SCM_HK_NULL;
    none.writeMask = 1;
    INSTR_DESCRIPTOR w = step(hir, none, {guard, tempX(t)});
    w.operandMask = SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    MIR_INST_KRV* m = *cursor;
    if (scmDecodeHir_DS0S1_krv(&w, EU_OP_BLI, cursor) == 0)
        return 0;
    m->instClass = SCM_FLOW_CALL;
    m->targetInterface = iface;
    m->callSite = callSite;
    m->mirFlags |= SCM_MIRF_ROUTINE_END;
    noteCallFlags(ci, sh);
    return 1;
}

u32 scmCommonCall_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 conditional,
                      u32 iface, u32 callSite) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    MIR_INST_KRV* start = *cursor;
    ROUTINE_KRV* rt = current(hir);
    const bool softwareStack = (rt->routineFlags & SCM_RTF_RECURSIVE) != 0;
    const u32 frameOffset = 4u * sh->stackFrameSize - 4u;
    u32 sp = 0, address = 0, saved = 0;
    // 1. The return address goes on the stack or into the routine's save register.
    if (softwareStack) {
        sp = scmStackPointerReg_krv(sh);
        address = scmNextTmpRegNo_krv(sh);
        const u32 value = scmNextTmpRegNo_krv(sh);
        if (run(ci, hir, cursor, scmSubIImmWorker_krv, tempDst(address), {tempX(sp), imm(frameOffset)}) == 0 ||
            run(ci, hir, cursor, scmMovWorker_krv, tempDst(value), {linkSource()}) == 0 ||
            stackAccess(ci, hir, cursor, true, address, value) == 0 ||
            run(ci, hir, cursor, scmAddIImmWorker_krv, tempDst(sp), {tempX(sp), imm(1)}) == 0)
            return 0;
        sh->infoFlags |= SCM_INF_SW_CALL_STACK;
    } else if (rt->returnSlot != 0) {
        u32 fixed = 0;
        scmGetRetAddrReg_krv(sh, s->currentRoutine, &fixed, &saved);
        if (run(ci, hir, cursor, scmMovWorker_krv, tempDst(saved), {linkSource()}) == 0)
            return 0;
    }
    // 2. A DX9 callee reads the caller's loop counter at depth 0 from its own copy.
    if (!isDx10(hir) && s->loopDepth > 0 && s->loopStack[s->loopDepth - 1].head != nullptr &&
        s->loopStack[s->loopDepth - 1].head->instClass == SCM_FLOW_LOOP) {
        const u32 callee = calleeOf(hir, hir->src[0].regNum);
        if (callee == SCM_NONE)
            return scmRefuseOperand_krv(hir, "call label (no routine has it)", hir->src[0].regNum);
        ROUTINE_KRV* c = &s->routines[callee];
        if (c->loopBlock == SCM_NONE)
            c->loopBlock = s->loopBlockNext++;
        VSSOURCE_tag counter = tempX(0);
        counter.regKind = SCM_HK_LOOP;
        if (run(ci, hir, cursor, scmMovWorker_krv, tempDst((c->loopBlock << 6) + kLoopCopyBase, 8), {counter}) == 0)
            return 0;
    }
    // 3. The branch condition.
    INSTR_DESCRIPTOR b = *hir;
    b.src[SCM_HIR_SLOT_REL_LAST] = b.src[SCM_HIR_SLOT_REL_LAST + 1] = VSSOURCE_tag{};
    b.src[SCM_HIR_SLOT_REL_FIRST] = b.src[SCM_HIR_SLOT_REL_FIRST + 1] = VSSOURCE_tag{};
    u32 tag = SCM_FLOW_CALL;
    if (conditional) {
        const u32 t = scmNextTmpRegNo_krv(sh);
        VSSOURCE_tag cond = hir->src[1];
        const bool negated = cond.modifier == SCM_SRCMOD_NOT;
        cond.modifier = SCM_SRCMOD_NONE;
        INSTR_DESCRIPTOR f = step(hir, tempDst(t), {});
        f.src[0] = cond;
        f.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST + 1];
        f.operandMask |= SCM_OPMASK_SRC(0);
        if (scmReplWorker_krv(ci, &f, cursor) == 0)
            return 0;
        b.src[0] = tempX(t);
        b.src[1] = imm(0);
        b.control = negated ? SCM_CMP_EQ : SCM_CMP_NE;
        tag = SCM_FLOW_CALL_COND;
    } else if (!(rt->routineFlags & SCM_RTF_DEPTH_CHECK) || iface >= kUnguardedIndex) {
        b.src[0] = b.src[1] = tempX(kBranchTemp);
        b.control = SCM_CMP_ALWAYS;
    } else {
        const u32 p = scmStackPointerReg_krv(sh);
        b.src[0] = tempX(p);
        b.src[1] = imm(kDepthLimit);
        b.control = SCM_CMP_LT;
        s->stateFlags |= SCM_STF_DEPTH_CHECK;
    }
    // 4. The branch.
    if (hir->opcode == kOpInterfaceCall && isDx10(hir)) {
        if (scmGenerateBLI_krv(ci, hir, cursor, iface, callSite) == 0)
            return 0;
    } else {
        MIR_INST_KRV* m = *cursor;
        if (scmGenerateBranch_krv(ci, &b, cursor, EU_OP_IBL, nullptr) == 0)
            return 0;
        m->instClass = tag;
        m->targetInterface = iface;
        m->callSite = callSite;
    }
    // 5.
    noteCallFlags(ci, sh);
    // 6. The return address back.
    if (softwareStack) {
        const u32 value = scmNextTmpRegNo_krv(sh);
        if (run(ci, hir, cursor, scmSubIImmWorker_krv, tempDst(sp), {tempX(sp), imm(1)}) == 0 ||
            run(ci, hir, cursor, scmSubIImmWorker_krv, tempDst(address), {tempX(sp), imm(frameOffset)}) == 0 ||
            stackAccess(ci, hir, cursor, false, address, value) == 0 ||
            run(ci, hir, cursor, scmMovWorker_krv, linkDst(), {tempX(value)}) == 0)
            return 0;
    } else if (rt->returnSlot != 0) {
        if (run(ci, hir, cursor, scmMovWorker_krv, linkDst(), {tempX(saved)}) == 0)
            return 0;
    }
    // 7.
    markSequence(start, *cursor);
    return 1;
}

// ---------------------------------------------------------------------------
// Row workers.
// ---------------------------------------------------------------------------
namespace {

// call and callnz: the label in source 0 (callnz: the condition in source 1).
u32 plainCall(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 conditional) {
    const u32 label = hir->src[0].regNum;
    if (enterPlainCall(hir, label) == 0)
        return 0;
    return scmCommonCall_krv(ci, hir, cursor, conditional, hir->shader->interfaceCount + label, 0);
}

}  // namespace

u32 scmCallWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    if (hir->predFlags & SCM_HIRPRED_PRESENT)
        state(hir)->ifConvert = 1;
    return plainCall(ci, hir, cursor, 0);
}

u32 scmCallNZWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    state(hir)->ifConvert = 1;
    return plainCall(ci, hir, cursor, 1);
}

u32 scmCallCWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    state(hir)->ifConvert = 1;
    const u32 label = hir->src[1].regNum;
    if (calleeOf(hir, label) == SCM_NONE)
        return scmRefuseOperand_krv(hir, "call label (no routine has it)", label);
    if (scmDX10IfCWorker_krv(ci, hir, cursor) == 0 || enterPlainCall(hir, label) == 0)
        return 0;
    // The call itself reads its label from source 0 and the condition from source 1.
    INSTR_DESCRIPTOR w = *hir;
    w.src[0] = hir->src[1];
    w.src[1] = hir->src[0];
    w.src[2] = hir->src[0];
    if (scmCommonCall_krv(ci, &w, cursor, 0, sh->interfaceCount + label, 0) == 0)
        return 0;
    hir->src[2] = VSSOURCE_tag{};
    return scmEndIfWorker_krv(ci, hir, cursor);
}

u32 scmFCallWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSSOURCE_tag& op = hir->src[0];
    const u32 iface = op.index2;
    // The records read are those of the interface and of the element called.
    if (op.regKind != SCM_HK_INTERFACE || sh->interfaces == nullptr || iface >= sh->interfaceCapacity)
        return scmRefuseOperand_krv(hir, "interface", iface);
    if (op.regNum >= sh->interfaceCapacity - iface)
        return scmRefuseOperand_krv(hir, "interface array element", op.regNum);
    return scmCommonCall_krv(ci, hir, cursor, 0, iface, op.imm[0]);
}

u32 scmRetWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (leaveGuardedRoutine(ci, hir, cursor) == 0)
        return 0;
    const u32 type = scmShaderType_krv(sh);
    if (s->currentRoutine == 0) {
        if (type == SCM_TYPE_HULL)
            return 1;   // the phases emit their own ends
        if (type != SCM_TYPE_GEOMETRY && scmEmitOutputsWorker_krv(ci, hir, cursor) == 0)
            return 0;
    }
    MIR_INST_KRV* blr = *cursor;
    if (s->noReturnRecord == 0)
        current(hir)->lastMir = blr;
    return emitReturn(ci, hir, cursor, false);
}

u32 scmRetCWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    s->ifConvert = 1;
    if (scmDX10IfCWorker_krv(ci, hir, cursor) == 0)
        return 0;
    // The guarded routine's level is left on this path too (as ret does).
    if (leaveGuardedRoutine(ci, hir, cursor) == 0)
        return 0;
    // A return taken in the main routine ends the program (back-patching
    // makes it the program-end JUMP), so the outputs go first, whatever
    // subroutines the shader has.
    const u32 type = scmShaderType_krv(sh);
    if (type != SCM_TYPE_HULL && type != SCM_TYPE_GEOMETRY && s->currentRoutine == 0 &&
        scmEmitOutputsWorker_krv(ci, hir, cursor) == 0)
        return 0;
    if (emitReturn(ci, hir, cursor, s->currentRoutine == 0) == 0)
        return 0;
    return scmEndIfWorker_krv(ci, hir, cursor);
}
