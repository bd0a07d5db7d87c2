// Induction variables of the MIR loops: the IV list, the loop helpers and the
// recognition of basic variables (a register a loop adds a loop-constant
// step to) and dependent ones (factor x i + addend of a basic variable i).
//
// Only shapes whose value is exactly linear are taken: plain unguarded
// scalar arithmetic on temporaries, a basic variable that nothing else in
// its loop writes, integer multiplies that keep all 32 bits of the low half
// (IMUL32; the 16- and 24-bit multiplies cut their operands), no saturation,
// scale or negated integer operand.

#include <cstring>

#include "scm_dataflow.h"
#include "scm_dfa.h"
#include "scm_iv.h"
#include "scm_pass_util.h"
#include "scm_ssa.h"
#include "scm_webtables.h"

namespace {

SCM_COMPILE_STATE_KRV* state(SCM_SHADER_INFO_KRV* sh) { return sh != nullptr ? sh->compileState : nullptr; }

u32 capacityOf(u32 count) { return count <= SCM_IV_LIST_GROWTH ? SCM_IV_LIST_GROWTH : (count + 63u) / 64u * 64u; }

bool blockOk(const ROUTINE_KRV* rt, u32 b) {
    return rt != nullptr && rt->blocks != nullptr && b < rt->blockCapacity && rt->blocks[b].used;
}

bool unguarded(const MIR_INST_KRV* m) { return scmMirGuardReg_krv(m) == SCM_NONE; }

}  // namespace

// A plain class-0 register source (no index, no forwarding).
bool scmIVPlainReg_krv(const MIR_SRC_REG& s) {
    return s.kind == SCM_MK_R && s.indexDef == nullptr && s.regNum < SCM_REG_INPUT_BASE;
}

bool scmIVPlainOperand_krv(const MIR_SRC_REG& s, bool integer) {
    if (s.kind != SCM_MK_R && s.kind != SCM_MK_IMM)
        return false;
    if (s.kind == SCM_MK_R && !scmIVPlainReg_krv(s))
        return false;
    // Integer negation is not a source modifier of these forms.
    return s.modifier == SCM_MIRMOD_NONE || (!integer && s.modifier == SCM_MIRMOD_NEG);
}

// The arithmetic an induction variable may be defined by: unguarded, one
// channel (IMUL32: the low half), a temporary destination without
// saturation or scale.
bool scmIVPlainArith_krv(const MIR_INST_KRV* m) {
    if (m == nullptr || !unguarded(m) || m->dstKind != SCM_MK_R || m->dstReg >= SCM_REG_INPUT_BASE ||
        m->dstIndexDef != nullptr || (m->dstResultMod & ~2u) != 0 || m->dstShift != 0 || m->srcSwapped != 0)
        return false;
    if (m->opcode == EU_OP_IMUL32)
        return m->auxValue <= 1;
    return m->auxValue == 0;
}

// ---------------------------------------------------------------------------
// The list.
// ---------------------------------------------------------------------------
i32 scmInitIVList_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    if (s == nullptr)
        return SCM_E_OUTOFMEMORY;
    scmFreeIVList_krv(sh);
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_IV_LIST_GROWTH * sizeof(IV_ENTRY_KRV), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    std::memset(mem, 0, SCM_IV_LIST_GROWTH * sizeof(IV_ENTRY_KRV));
    s->ivList = mem;
    s->ivCount = 0;
    return SCM_OK;
}

void scmFreeIVList_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    if (s == nullptr)
        return;
    if (s->ivList != nullptr)
        scmFreeCompilerMemory_krv(sh->compilerInfo, s->ivList);
    s->ivList = nullptr;
    s->ivCount = 0;
}

IV_ENTRY_KRV* scmIVEntry_krv(SCM_SHADER_INFO_KRV* sh, u32 index) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    if (s == nullptr || s->ivList == nullptr || index >= s->ivCount)
        return nullptr;
    return static_cast<IV_ENTRY_KRV*>(s->ivList) + index;
}

i32 scmAddIV_krv(SCM_SHADER_INFO_KRV* sh, const IV_ENTRY_KRV& entry) {
    SCM_COMPILE_STATE_KRV* s = state(sh);
    if (s == nullptr || s->ivList == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (s->ivCount >= capacityOf(s->ivCount) || s->ivCount == capacityOf(s->ivCount)) {
        const u32 old = capacityOf(s->ivCount);
        if (s->ivCount == old) {
            if (old > 0x00FFFFFFu)
                return SCM_E_OUTOFMEMORY;
            void* mem = nullptr;
            const u32 bytes = (old + SCM_IV_LIST_GROWTH) * static_cast<u32>(sizeof(IV_ENTRY_KRV));
            if (scmAllocateCompilerMemory_krv(sh->compilerInfo, bytes, &mem) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            std::memset(mem, 0, bytes);
            std::memcpy(mem, s->ivList, old * sizeof(IV_ENTRY_KRV));
            scmFreeCompilerMemory_krv(sh->compilerInfo, s->ivList);
            s->ivList = mem;
        }
    }
    IV_ENTRY_KRV* e = static_cast<IV_ENTRY_KRV*>(s->ivList) + s->ivCount;
    *e = entry;
    if (e->basicIndex == SCM_NONE)
        e->basicIndex = s->ivCount;
    e->valid = 1;
    s->ivCount++;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Loop helpers.
// ---------------------------------------------------------------------------
u32 scmIVLoopOfBlock_krv(const ROUTINE_KRV* rt, u32 b) {
    if (!blockOk(rt, b) || b < 2)
        return 0;
    if (rt->blocks[b].loopMemberHead != SCM_NONE)
        return b;
    const u32 h = rt->blocks[b].loopHeader;
    return h != SCM_NONE && h >= 2 && blockOk(rt, h) ? h : 0u;
}

u32 scmIVBlockInLoop_krv(const ROUTINE_KRV* rt, u32 b, u32 header) {
    if (header < 2)
        return 0;
    for (u32 guard = 0; blockOk(rt, b) && b >= 2 && guard <= rt->blockCapacity; ++guard) {
        if (b == header)
            return 1;
        b = rt->blocks[b].loopHeader;
    }
    return 0;
}

u32 scmIsNestedLoop_krv(const BASIC_BLOCK* blocks, u32 a, u32 b) {
    if (blocks == nullptr)
        return 0;
    if (a == b)
        return 1;
    // Walk each header's chain of enclosing headers (bounded).
    for (int pass = 0; pass < 2; ++pass) {
        const u32 from = pass == 0 ? a : b, to = pass == 0 ? b : a;
        u32 x = from;
        for (u32 guard = 0; x >= 2 && x != SCM_NONE && guard < 4096; ++guard) {
            if (x == to)
                return 1;
            x = blocks[x].loopHeader;
        }
    }
    return 0;
}

namespace {

const ROUTINE_KRV* routineOf(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    return m != nullptr ? scmGetRoutine_krv(sh, m->routineIndex) : nullptr;
}

u32 loopOfInst(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    return m != nullptr ? scmIVLoopOfBlock_krv(routineOf(sh, m), m->blockIndex) : 0u;
}

}  // namespace

u32 scmIsLoopConstant_krv(SCM_SHADER_INFO_KRV* sh, const ROUTINE_KRV* rt, u32 block, MIR_INST_KRV* inst, u32 source) {
    const u32 h = scmIVLoopOfBlock_krv(rt, block);
    if (h == 0)
        return 1;
    if (inst == nullptr || source > 2)
        return 0;
    const MIR_SRC_REG& s = inst->src[source];
    if (s.kind == SCM_MK_IMM || s.kind == SCM_MK_PDC || s.kind == SCM_MK_CONST_SLOT)
        return 1;
    if (s.kind != SCM_MK_R)
        return 0;
    scm_web::Tables t{};
    if (!scm_web::tables(sh, &t))
        return 0;
    const u32 web = scmFindMirRegNoWeb_krv(sh, s.regNum, inst, 1);
    if (!scm_web::validWeb(t, web))
        return 1;
    bool inside = false;
    scm_web::eachDef(t, web, [&](u32 d) {
        const MIR_INST_KRV* m = t.d->defs[d].inst;
        if (scmIsRealMirInst_krv(m) && m->routineIndex == inst->routineIndex && scmIVBlockInLoop_krv(rt, m->blockIndex, h))
            inside = true;
        return !inside;
    });
    return inside ? 0u : 1u;
}

u32 scmHasOtherDefInSameBasicBlock_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst) {
    scm_web::Tables t{};
    if (inst == nullptr || !scm_web::tables(sh, &t))
        return 0;
    u32 def = SCM_NONE, use = SCM_NONE;
    if (!scmFindFirstDefForUsage_krv(sh, inst->dstReg, inst, &def, &use) || def >= t.d->count)
        return 0;
    const u32 web = t.d->defs[def].web;
    if (!scm_web::validWeb(t, web))
        return 0;
    bool other = false;
    scm_web::eachDef(t, web, [&](u32 d) {
        const MIR_INST_KRV* m = t.d->defs[d].inst;
        if (scmIsRealMirInst_krv(m) && m != inst && m->routineIndex == inst->routineIndex && m->blockIndex == inst->blockIndex)
            other = true;
        return !other;
    });
    return other ? 1u : 0u;
}

u32 scmIVPathAvoiding_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* from, MIR_INST_KRV* to, MIR_INST_KRV* killer) {
    if (from == nullptr || to == nullptr || from->routineIndex != to->routineIndex)
        return 0;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, from->routineIndex);
    if (rt == nullptr || rt->blocks == nullptr || !blockOk(rt, from->blockIndex))
        return 0;
    BASIC_BLOCK* blocks = rt->blocks;
    for (u32 b = 0; b < rt->blockCapacity && (b < 2 || blocks[b].used); ++b)
        blocks[b].visited = 0;
    // The rest of from's block.
    const BASIC_BLOCK* fb = &blocks[from->blockIndex];
    for (MIR_INST_KRV* m = from->next; m != nullptr && m->blockIndex == from->blockIndex && m->prev != fb->lastMir;
         m = m->next) {
        if (m == to)
            return 1;
        if (m == killer)
            return 0;
        if (m == fb->lastMir)
            break;
    }
    auto reach = [&](u32 b) {
        for (u32 k = 0; k < 2; ++k) {
            const u32 s = blocks[b].succ[k];
            if (s != SCM_NONE && s >= 2 && blockOk(rt, s) && blocks[s].visited == 0)
                blocks[s].visited = 1;
        }
    };
    reach(from->blockIndex);
    // Blocks entered from their start, until nothing new is reached.
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = 2; b < rt->blockCapacity && blocks[b].used; ++b) {
            if (blocks[b].visited != 1)
                continue;
            blocks[b].visited = 2;
            changed = true;
            bool killed = false;
            for (MIR_INST_KRV* m = blocks[b].firstMir; m != nullptr; m = m->next) {
                if (m == to)
                    return 1;
                if (m == killer) {
                    killed = true;
                    break;
                }
                if (m == blocks[b].lastMir)
                    break;
            }
            if (!killed)
                reach(b);
        }
    }
    return 0;
}

u32 scmReachDefOutsideLoop_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* ivDef, MIR_INST_KRV* inst, u32 source) {
    if (ivDef == nullptr || inst == nullptr || source > 2)
        return 1;
    const MIR_SRC_REG& s = inst->src[source];
    if (s.kind == SCM_MK_IMM)
        return 0;
    if (s.kind != SCM_MK_R)
        return 1;
    const ROUTINE_KRV* rt = routineOf(sh, ivDef);
    const u32 h = loopOfInst(sh, ivDef);
    if (h == 0)
        return 1;
    u32 def = SCM_NONE, use = SCM_NONE;
    bool any = false;
    for (u32 ok = scmFindFirstDefForUsage_krv(sh, s.regNum, inst, &def, &use), guard = 0; ok && guard < 100000;
         ok = scmFindNextDefForUsage_krv(sh, s.regNum, inst, &def, &use), ++guard) {
        any = true;
        const MIR_INST_KRV* m = sh->compileState->defs->defs[def].inst;
        if (!scmIsRealMirInst_krv(m) || m->routineIndex != ivDef->routineIndex || !scmIVBlockInLoop_krv(rt, m->blockIndex, h))
            return 1;
    }
    return any ? 0u : 1u;
}

// ---------------------------------------------------------------------------
// Computing in front of a loop.
// ---------------------------------------------------------------------------
namespace {

// The block that enters the loop of `block` from outside: the block before
// the header in list order, when it ends without a branch and every other
// way into the header comes from inside the loop. SCM_NONE otherwise.
u32 entryBlock(ROUTINE_KRV* rt, u32 block) {
    const u32 h = scmIVLoopOfBlock_krv(rt, block);
    if (h < 3 || !blockOk(rt, h - 1))
        return SCM_NONE;
    const u32 p = h - 1;
    const BASIC_BLOCK* pb = &rt->blocks[p];
    if (pb->unreachable || pb->lastMir == nullptr || scmIVBlockInLoop_krv(rt, p, h))
        return SCM_NONE;
    const MIR_INST_KRV* last = pb->lastMir;
    if ((last->opcode & SCM_EUA_BRANCH) || last->instClass != SCM_FLOW_NONE || (last->mirFlags & SCM_MIRF_GROUP_NEXT) ||
        last->next != rt->blocks[h].firstMir)
        return SCM_NONE;
    if (pb->succ[0] != h || pb->succ[1] != SCM_NONE)
        return SCM_NONE;
    for (u32 i = 0; i < SCM_BLOCK_PRED_SLOTS; ++i) {
        const u32 q = rt->blocks[h].pred[i];
        if (q != SCM_NONE && q != p && !scmIVBlockInLoop_krv(rt, q, h))
            return SCM_NONE;
    }
    return p;
}

}  // namespace

i32 scmInsertMirOutSideLoop_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV** cursor, u32 routine, u32 block) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (cursor == nullptr || rt == nullptr)
        return 1;
    const u32 p = entryBlock(rt, block);
    if (p == SCM_NONE)
        return 1;
    MIR_INST_KRV* at = rt->blocks[p].lastMir;
    const i32 r = scmInsertMirInstAutoUpdate_krv(&at, sh, nullptr, 0);
    if (r != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    at->opcode = EU_OP_NOP;
    at->routineIndex = routine;
    at->blockIndex = p;
    *cursor = at;
    return SCM_OK;
}

namespace {

bool isIntMul(u32 op) {
    return op == EU_OP_IMUL32 || op == EU_OP_IMUL24 || op == EU_OP_IMUL16 || op == EU_OP_IMUL24I ||
           op == EU_OP_IMUL16I;
}

u32 applyNeg(u32 v, u32 neg, bool integer) {
    if (!neg)
        return v;
    return integer ? 0u - v : v ^ 0x80000000u;
}

bool isValue(const SCM_IV_OPERAND_KRV& x, u32 bits) { return x.kind == SCM_MK_IMM && !x.neg && x.value == bits; }

}  // namespace

void scmInsertComputeIvInst_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* cursor, u32 op, u32 flag3,
                                const SCM_IV_OPERAND_KRV& a, const SCM_IV_OPERAND_KRV& b, SCM_IV_OPERAND_KRV* result,
                                u32* used) {
    *used = 0;
    const bool integer = op != EU_OP_FADD && op != EU_OP_FMUL;
    const bool add = op == EU_OP_IADD || op == EU_OP_FADD;
    const u32 one = op == EU_OP_FMUL ? 0x3F800000u : 1u;
    if (add && a.kind == SCM_MK_IMM && (a.value & (integer ? 0xFFFFFFFFu : 0x7FFFFFFFu)) == 0) {
        *result = b;
        return;
    }
    if (add && b.kind == SCM_MK_IMM && (b.value & (integer ? 0xFFFFFFFFu : 0x7FFFFFFFu)) == 0) {
        *result = a;
        return;
    }
    if (!add && isValue(a, one)) {
        *result = b;
        return;
    }
    if (!add && isValue(b, one)) {
        *result = a;
        return;
    }
    if (a.kind == SCM_MK_IMM && b.kind == SCM_MK_IMM) {
        V4_tag src[3] = {};
        for (u32 c = 0; c < 4; ++c) {
            src[0].v[c] = applyNeg(a.value, a.neg, integer);
            src[1].v[c] = applyNeg(b.value, b.neg, integer);
        }
        V4_tag res = {};
        const u32 evalOp = isIntMul(op) ? EU_OP_IMUL32 : op;
        if (scmComputeResultConstant_krv(evalOp, flag3 != 0, 0, 0, &res, src)) {
            *result = {res.v[0], SCM_MK_IMM, 0};
            return;
        }
    }
    if (cursor == nullptr) {
        *result = {0, SCM_NONE, 0};
        return;
    }
    SCM_COMPILE_STATE_KRV* s = state(sh);
    const u32 temp = 4u * (++scmPassTempCounter(s)) - SCM_PASS_TEMP_BIAS;
    // Integer products keep the whole low half: IMUL32 (its high half goes
    // to the next channel of the fresh temporary).
    const u32 realOp = isIntMul(op) ? EU_OP_IMUL32 : op;
    cursor->opcode = realOp;
    cursor->dstReg = temp;
    cursor->dstKind = SCM_MK_R;
    cursor->dstWriteMask = 15;
    cursor->dstResultMod = 0;
    cursor->dstShift = 0;
    cursor->auxValue = realOp == EU_OP_IMUL32 ? 1u : 0u;
    cursor->mirFlags &= ~(SCM_MIRF_REPEAT_ENCODED | SCM_MIRF_SIGNED);
    if (flag3)
        cursor->mirFlags |= SCM_MIRF_SIGNED;
    const SCM_IV_OPERAND_KRV* ops[2] = {&a, &b};
    for (u32 k = 0; k < 2; ++k) {
        MIR_SRC_REG& x = cursor->src[k];
        std::memset(&x, 0, sizeof(x));
        x.regNum = ops[k]->value;
        x.kind = ops[k]->kind;
        x.indexReg = 0xFFFF;
        x.modifier = ops[k]->neg ? SCM_MIRMOD_NEG : SCM_MIRMOD_NONE;
    }
    *result = {temp, SCM_MK_R, 0};
    *used = 1;
}

i32 scmIVComputeBeforeLoop_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, u32 op, u32 flag3,
                               const SCM_IV_OPERAND_KRV& a, const SCM_IV_OPERAND_KRV& b, SCM_IV_OPERAND_KRV* result,
                               MIR_INST_KRV** made) {
    *made = nullptr;
    u32 used = 0;
    scmInsertComputeIvInst_krv(sh, nullptr, op, flag3, a, b, result, &used);
    if (result->kind != SCM_NONE)
        return SCM_OK;
    MIR_INST_KRV* cursor = nullptr;
    const i32 r = scmInsertMirOutSideLoop_krv(sh, &cursor, routine, block);
    if (r != SCM_OK)
        return r;
    scmInsertComputeIvInst_krv(sh, cursor, op, flag3, a, b, result, &used);
    if (!used) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
        (void)scmDeleteMirInst_krv(sh, routine, &rt->blocks[cursor->blockIndex], cursor);
        return 1;
    }
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    *made = cursor;
    return SCM_OK;
}
