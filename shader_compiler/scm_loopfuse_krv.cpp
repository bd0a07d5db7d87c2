// DX10 loop-test fusion during MIR generation. A LOOP directly followed by a
// one-channel integer compare and a BREAKC on exactly that channel becomes
// one compare-and-branch that opens the loop and is taken exactly when the
// BREAKC would leave it; the compare's result register is never written.
//
// The shape comes from the token stream, so every check refuses (the loop is
// then translated the ordinary way) rather than assumes:
// - only integer compares (IGE, ILT, UGE, ULT): a float compare with a NaN
//   operand is false under both GE and LT, so the original loop leaves while
//   the inverted branch would never be taken;
// - the operands are temporaries, constant-buffer elements or immediates
//   with equal components, without modifiers or relative addressing, so
//   nothing has to be computed ahead of the head (which runs once, not per
//   iteration);
// - the compare's result is dead: no read of its channel after the BREAKC
//   before a write that every path passes, in the loop body and after the
//   loop, up to the routine's end; an enclosing loop's ENDLOOP before such
//   a write leads back to the start of its body, which is read as well;
//   calls, and early leaves after the loop, before such a write refuse.

#include "scm_flowfuncs.h"
#include "scm_operand_patch.h"
#include "scm_stages.h"
#include "scm_translate.h"

namespace {

enum : u32 {
    kBreak = 130, kBreakC = 131, kCall = 132, kCallC = 133, kCase = 134, kContinue = 135, kContinueC = 136,
    kDefault = 138, kElse = 146, kEndIf = 149, kEndLoop = 150, kEndSwitch = 151, kGe = 157, kIf = 159,
    kIGe = 161, kILt = 162, kLoop = 176, kLt = 177, kRet = 190, kRetC = 191, kSwitch = 204, kULt = 207,
    kUGe = 208, kInterfaceCall = 217,
};

bool greaterOrEqual(u32 op) { return op == kIGe || op == kUGe || op == kGe; }
bool lessThan(u32 op) { return op == kILt || op == kULt || op == kLt; }

u32 opposite(u32 op) {
    switch (op) {
    case kIGe: return kILt;
    case kILt: return kIGe;
    case kUGe: return kULt;
    case kULt: return kUGe;
    case kGe: return kLt;
    default: return kGe;
    }
}

bool sourceFits(const VSSOURCE_tag& s) {
    if (s.modifier != SCM_SRCMOD_NONE || (s.relFlags & (SCM_REL_RELATIVE | SCM_REL_FIRST_INDEX | SCM_REL_REGNUM)))
        return false;
    for (u32 k = 0; k < 4; ++k)
        if (s.swizzle[k] > 3u)
            return false;
    switch (s.regKind) {
    case SCM_HK_TEMP:
        return true;
    case SCM_HK_IMMEDIATE:
        return s.imm[0] == s.imm[1] && s.imm[0] == s.imm[2] && s.imm[0] == s.imm[3];
    case SCM_HK_CONSTANT_BUFFER:
        return s.index2 < SCM_CB_RECORDS;
    default:
        return false;
    }
}

bool isTempChannel(const VSSOURCE_tag& s, u32 reg, u32 c) {
    if (s.regKind != SCM_HK_TEMP || s.regNum != reg)
        return false;
    for (u32 k = 0; k < 4; ++k)
        if ((s.swizzle[k] & 3u) == c)
            return true;
    return false;
}

// Whether h may read channel c of temporary reg (any swizzle entry, index registers included).
bool mayRead(const INSTR_DESCRIPTOR* h, u32 reg, u32 c) {
    for (u32 n = 0; n < SCM_HIR_SOURCES; ++n) {
        if (!(h->operandMask & SCM_OPMASK_SRC(n)))
            continue;
        const VSSOURCE_tag& s = h->src[n];
        if (isTempChannel(s, reg, c))
            return true;
        if ((s.relFlags & SCM_REL_REGNUM) && isTempChannel(h->src[SCM_HIR_SLOT_REL_LAST + n], reg, c))
            return true;
        if ((s.relFlags & SCM_REL_FIRST_INDEX) && isTempChannel(h->src[SCM_HIR_SLOT_REL_FIRST + n], reg, c))
            return true;
    }
    return h->dst[0].relative && isTempChannel(h->src[SCM_HIR_SLOT_REL_DST], reg, c);
}

bool writes(const INSTR_DESCRIPTOR* h, u32 reg, u32 c) {
    const VSDESTINATION_tag& d = h->dst[0];
    return (h->operandMask & SCM_OPMASK_DST0) && !(h->predFlags & SCM_HIRPRED_PRESENT) && d.regKind == SCM_HK_TEMP &&
           d.regNum == reg && !d.relative && (d.writeMask & (1u << c));
}

// The LOOP directly enclosing the construct that starts at `from` (null: none).
INSTR_DESCRIPTOR* enclosingLoop(INSTR_DESCRIPTOR* from, const INSTR_DESCRIPTOR* first) {
    int depth = 0;
    for (INSTR_DESCRIPTOR* h = from->prev; h != nullptr; h = h->prev) {
        const u32 op = h->opcode;
        if (op == kEndIf || op == kEndLoop || op == kEndSwitch) {
            ++depth;
        } else if (op == kIf || op == kLoop || op == kSwitch) {
            if (depth == 0 && op == kLoop)
                return h;
            if (depth > 0)
                --depth;
        }
        if (h == first)
            break;
    }
    return nullptr;
}

// Whether the start of a loop body, [from, to), reads channel c of reg (or
// calls) before a write at the body's own level.
bool startReads(INSTR_DESCRIPTOR* from, const INSTR_DESCRIPTOR* to, u32 reg, u32 c) {
    int depth = 0;
    for (INSTR_DESCRIPTOR* h = from; h != nullptr && h != to; h = h->next) {
        const u32 op = h->opcode;
        if (mayRead(h, reg, c) || op == kCall || op == kCallC || op == kInterfaceCall)
            return true;
        if (depth == 0 && writes(h, reg, c))
            return false;
        if (op == kIf || op == kLoop || op == kSwitch)
            ++depth;
        else if ((op == kEndIf || op == kEndLoop || op == kEndSwitch) && depth > 0)
            --depth;
    }
    return false;
}

// Whether channel c of temporary reg, never written by the fused loop that
// starts at l, is dead after its BREAKC k (see the top).
bool resultDead(INSTR_DESCRIPTOR* l, INSTR_DESCRIPTOR* k, const INSTR_DESCRIPTOR* first,
                const INSTR_DESCRIPTOR* stop, bool mainRoutine, u32 reg, u32 c) {
    bool inBody = true, killed = false;
    int depth = 0, killDepth = 0;
    INSTR_DESCRIPTOR* origin = l;   // the loop whose body start the walk has covered
    for (INSTR_DESCRIPTOR* h = k->next; h != stop; h = h->next) {
        if (h == nullptr)
            return false;
        const u32 op = h->opcode;
        if (!killed) {
            if (mayRead(h, reg, c) || op == kCall || op == kCallC || op == kInterfaceCall)
                return false;
            if (!mainRoutine && (op == kRet || op == kRetC))
                return false;
            if (!inBody && (op == kBreak || op == kBreakC || op == kContinue || op == kContinueC))
                return false;   // a leave that may pass the write below
        }
        if (op == kEndIf || op == kEndLoop || op == kEndSwitch) {
            --depth;
            if (inBody && depth < 0) {
                // The loop's own ENDLOOP: its exit starts here.
                if (op != kEndLoop)
                    return false;
                inBody = false;
                killed = false;
                depth = killDepth = 0;
                continue;
            }
            if (!inBody && depth < 0 && !killed && op == kEndLoop) {
                // An enclosing loop comes back to the start of its body.
                INSTR_DESCRIPTOR* outer = enclosingLoop(origin, first);
                if (outer == nullptr || startReads(outer->next, origin, reg, c))
                    return false;
                origin = outer;
                depth = killDepth = 0;
                continue;
            }
            if (depth < killDepth)
                killDepth = depth;
            continue;
        }
        if ((op == kElse || op == kCase || op == kDefault) && depth == killDepth)
            killDepth = depth - 1;   // a sibling part: its writes are not on every path
        if (!killed && depth == killDepth && writes(h, reg, c)) {
            if (!inBody)
                return true;
            killed = true;
        }
        if (op == kIf || op == kLoop || op == kSwitch)
            ++depth;
    }
    // The routine's end: the main routine's temporaries die there.
    return !inBody && mainRoutine;
}

// The routine of l: the instruction after its last HIR one, whether it is the main routine.
bool findRoutine(SCM_SHADER_INFO_KRV* sh, const INSTR_DESCRIPTOR* l, INSTR_DESCRIPTOR** first,
                 INSTR_DESCRIPTOR** stop, bool* main) {
    const ROUTINE_KRV* routines = sh->compileState->routines;
    for (u32 r = 0; routines != nullptr && r < sh->routineCount; ++r) {
        const INSTR_DESCRIPTOR* last = routines[r].lastHir;
        for (INSTR_DESCRIPTOR* h = routines[r].firstHir; h != nullptr; h = h->next) {
            if (h == l) {
                *first = routines[r].firstHir;
                *stop = last != nullptr ? last->next : nullptr;
                *main = r == 0;
                return true;
            }
            if (h == last)
                break;
        }
    }
    return false;
}

// Within [from, stop): h.
bool before(const INSTR_DESCRIPTOR* from, const INSTR_DESCRIPTOR* h, const INSTR_DESCRIPTOR* stop) {
    for (const INSTR_DESCRIPTOR* x = from; x != nullptr && x != stop; x = x->next)
        if (x == h)
            return true;
    return false;
}

}  // namespace

i32 scmDx10LoopCodeGenOpt_krv(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR** hirCursor, MIR_INST_KRV** cursor) {
    if (sh == nullptr || hirCursor == nullptr || cursor == nullptr || *hirCursor == nullptr || *cursor == nullptr)
        return SCM_OK;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    INSTR_DESCRIPTOR* L = *hirCursor;
    INSTR_DESCRIPTOR* M = L->next;
    INSTR_DESCRIPTOR* K = M != nullptr ? M->next : nullptr;
    if (s == nullptr || L->opcode != kLoop || K == nullptr || s->loopDepth >= SCM_FLOW_STACK_DEPTH)
        return SCM_OK;
    const u32 t = (K->control >> 7) & 7u;
    if (!(greaterOrEqual(M->opcode) || lessThan(M->opcode)) || K->opcode != kBreakC || t > 1u)
        return SCM_OK;
    // A float compare is false for a NaN operand under either test: only the
    // original loop would leave.
    if (M->opcode == kGe || M->opcode == kLt)
        return SCM_OK;
    INSTR_DESCRIPTOR *first = nullptr, *stop = nullptr;
    bool mainRoutine = false;
    if (!findRoutine(sh, L, &first, &stop, &mainRoutine) || !before(L, K, stop))
        return SCM_OK;
    const u32 fusedOp = t == 0 ? M->opcode : opposite(M->opcode);   // the loop is left when it is false
    const bool ge = greaterOrEqual(fusedOp);
    const VSDESTINATION_tag& d = M->dst[0];
    const u32 needed = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    if ((M->operandMask & needed) != needed || (M->operandMask & SCM_OPMASK_SRC(2)) ||
        ((M->predFlags | K->predFlags) & SCM_HIRPRED_PRESENT) || d.regKind != SCM_HK_TEMP || d.relative ||
        d.resultMod != 0 || d.writeMask == 0 || (d.writeMask & (d.writeMask - 1u)) || d.writeMask > 0xFu)
        return SCM_OK;
    u32 c = 0;
    while (!(d.writeMask & (1u << c)))
        ++c;
    const VSSOURCE_tag& a = M->src[0];
    const VSSOURCE_tag& b = M->src[1];
    if (!sourceFits(a) || !sourceFits(b) || (ge ? b.regKind : a.regKind) != SCM_HK_TEMP)
        return SCM_OK;
    const VSSOURCE_tag& tested = K->src[0];
    if (!(K->operandMask & SCM_OPMASK_SRC(0)) || tested.regKind != d.regKind || tested.regNum != d.regNum ||
        (tested.swizzle[0] & 3u) != c || tested.modifier != SCM_SRCMOD_NONE ||
        (tested.relFlags & (SCM_REL_RELATIVE | SCM_REL_FIRST_INDEX | SCM_REL_REGNUM)))
        return SCM_OK;
    if (!resultDead(L, K, first, stop, mainRoutine, d.regNum, c))
        return SCM_OK;

    // Fuse.
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    *hirCursor = K->next;
    MIR_INST_KRV* head = *cursor;
    L->firstMir = M->firstMir = K->firstMir = head;
    INSTR_DESCRIPTOR w = *M;
    w.operandMask = needed;
    w.opcode = fusedOp;
    auto failed = [&]() {
        sh->errorFlag = 1;
        return (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) ? SCM_E_OUTOFMEMORY : SCM_E_NOTSUPPORTED;
    };
    if (scmMirSourcePatch_krv(ci, &w, cursor) == 0)
        return failed();
    head = *cursor;
    L->firstMir = M->firstMir = K->firstMir = head;
    for (u32 n = 0; n < 2; ++n)
        w.src[n].swizzle[0] = w.src[n].swizzle[c] & 3u;
    w.control = ge ? SCM_CMP_LT : SCM_CMP_GE;   // taken when the loop is left
    const u32 boundKind = (ge ? w.src[0] : w.src[1]).regKind;
    if (scmGenerateBranch_krv(ci, &w, cursor, EU_OP_IB, nullptr) == 0)
        return failed();
    head->instClass = SCM_FLOW_LOOP;
    head->sourceId = K->sourceId;
    head->mirFlags &= ~(SCM_MIRF_SIGNED | SCM_MIRF_DX10_LOOP | SCM_MIRF_ROUTINE_END);
    if (fusedOp == kIGe || fusedOp == kILt)
        head->mirFlags |= SCM_MIRF_SIGNED;
    if (boundKind != SCM_HK_CONST && boundKind != SCM_HK_IMMEDIATE && boundKind != SCM_HK_CONSTANT_BUFFER)
        head->mirFlags |= SCM_MIRF_FUSED_LOOP_BRANCH;
    const u32 level = s->loopDepth;
    const MIR_INST_KRV* parent = level > 0 ? s->loopStack[level - 1].head : nullptr;
    if (parent != nullptr && (parent->mirFlags & SCM_MIRF_FUSED_LOOP_BRANCH))
        head->mirFlags |= SCM_MIRF_FUSED_LOOP_BRANCH;
    if (L->instFlags & SCM_HIRF_LOOP_UNFOLDED)
        head->mirFlags |= SCM_MIRF_UNFOLDED_LOOP;
    if (scmOpenLoopHead_krv(L, head) == 0)
        return failed();
    s->ifConvert = 1;
    return SCM_OK;
}
