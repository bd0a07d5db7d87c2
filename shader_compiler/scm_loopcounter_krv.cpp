// Loop-counter conversion: a simple counted loop whose start, limit and step
// are constants of at most 256 runs on the loop counter LPC0. The counter
// starts with a MOVIMM into LPC0 before the loop test, the test and the jump
// back become IBLPC branches that test and advance LPC0, the constant and
// input loads and the emits of the body indexed by the old counter are
// indexed by the loop counter, and the old counter update goes.
//
// A loop is converted only where the old and the new form compute the same:
// the counter is a general register that nothing but the update writes and
// nothing after the loop reads, it enters the loop with one known value, the
// test leaves exactly when the counter reaches the limit, and a float loop
// counts in whole numbers (its counter is never read in the body, which the
// loop counter would give as an integer).

#include <cmath>

#include "scm_dataflow.h"
#include "scm_dfa.h"
#include "scm_loopcounter.h"
#include "scm_ra.h"

namespace {

bool isConstantKind(u32 kind) { return kind == SCM_MK_IMM || kind == SCM_MK_PDC || kind == SCM_MK_CONST_SLOT; }

MIR_SRC_REG clearedBroadcast(const MIR_SRC_REG& s) {
    MIR_SRC_REG o = s;
    o.chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
    return o;
}

u32 channelReg(u32 reg, u32 c) { return (reg & ~3u) + ((reg + c) & 3u); }

bool guarded(const MIR_INST_KRV* m) {
    for (u32 i = 0; i < SCM_PRED_SLOTS; ++i) {
        if (m->pred[i].valid && m->pred[i].reg != SCM_PRED_ALWAYS && m->pred[i].reg != SCM_PRED_TAKEN_BRANCH)
            return true;
    }
    return false;
}

bool memoryChannelsOp(u32 op) {
    return (op & ~4u) == 0x1810u || (op & ~4u) == 0x1811u || op == 0x1818u || op == 0x1819u ||
           (op >= 0x1880u && op <= 0x18B0u);
}

// 1 when channel c of the instruction's destination is written.
bool writesChannel(const MIR_INST_KRV* y, u32 c) {
    const u32 op = scmEuOp16(y->opcode);
    if (op == 0x0802u || op == 0x0882u || op == 0x0883u || op == 0x11A0u || op == 0x11B0u)
        return c == 0;
    if (op == 0x0400u || op == 0x0500u)
        return c <= 1;
    if (memoryChannelsOp(op))
        return ((y->mirFlags2 >> (SCM_MIRF2_MEMWRITE_SHIFT + c)) & 1u) != 0;
    if (op >= 0x0F00u && op <= 0x0FFFu)
        return ((y->texWord >> c) & 1u) != 0;
    return true;
}

bool plainIndexedLoad(u32 op) { return (op >= 0x1000u && op <= 0x1003u) || (op >= 0x1100u && op <= 0x1103u); }
bool plainIndexedEmit(u32 op) { return op == 0x180Cu || op == 0x180Du; }

bool touchesLoopCounter(const MIR_INST_KRV* y) {
    if (y->dstKind == SCM_MK_LPC || y->dstKind == SCM_MK_ILPC || y->dstIndexKind == SCM_MK_ILPC)
        return true;
    for (const MIR_SRC_REG& s : y->src) {
        if (s.kind == SCM_MK_LPC || s.kind == SCM_MK_ILPC || s.indexKind == SCM_MK_ILPC)
            return true;
    }
    return false;
}

bool indexedBy(u32 kind, u32 indexKind, u32 reg, u32 counter) {
    return (kind == SCM_MK_R_I || kind == SCM_MK_R_XS) && indexKind == SCM_MK_R && reg == counter;
}

// The value a constant operand stands for in the loop: the word of an
// integer loop; the whole number of a float loop (false for a fraction, a
// non-finite value or one outside the unsigned range).
bool loopValue(const MIR_SRC_REG& s, bool floatLoop, u32* out) {
    u32 bits = 0;
    if (s.kind == SCM_MK_IMM)
        bits = s.regNum;
    else if (s.kind == SCM_MK_PDC && s.regNum < 8)
        bits = preDefineConstTable[s.regNum];
    else
        return false;
    if (s.modifier != SCM_MIRMOD_NONE)
        return false;
    if (!floatLoop) {
        *out = bits;
        return true;
    }
    const float f = scmBitsFloat_krv(bits);
    if (!std::isfinite(f) || f < 0.0f || f > 4294967040.0f || std::trunc(f) != f)
        return false;
    *out = static_cast<u32>(f);
    return true;
}

struct Loop {
    ROUTINE_KRV* rt;
    BASIC_BLOCK* body;
    MIR_INST_KRV* test;     // L
    MIR_INST_KRV* back;     // E
    MIR_INST_KRV* update;   // U
    u32 counterSlot;        // L's source holding the counter
    bool floatLoop;
};

// The simple-loop shape at `block`, with a counting test.
bool simpleLoop(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, Loop* l) {
    ROUTINE_KRV* rt = nullptr;
    MIR_INST_KRV* L = nullptr;
    MIR_INST_KRV* E = nullptr;
    if (!scmSimpleLoopShape_krv(sh, routine, block, &rt, &L, &E) || L->compareMode < SCM_CMP_GT ||
        L->compareMode > SCM_CMP_LE)
        return false;
    BASIC_BLOCK* body = &rt->blocks[block + 1];
    MIR_INST_KRV* U = E->prev;
    if (U == nullptr || U == L)
        return false;
    l->rt = rt;
    l->body = body;
    l->test = L;
    l->back = E;
    l->update = U;
    l->floatLoop = L->opcode == EU_OP_B_2SRC;
    l->counterSlot = U->dstReg == L->src[1].regNum && U->dstKind == L->src[1].kind && L->compareMode == SCM_CMP_LT
                         ? 1u
                         : 0u;
    return true;
}

}  // namespace

bool scmSimpleLoopShape_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, ROUTINE_KRV** rtOut,
                            MIR_INST_KRV** lOut, MIR_INST_KRV** eOut) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr || block < 2 || block + 1 > rt->blockCount + 1 ||
        block + 1 >= rt->blockCapacity)
        return false;
    BASIC_BLOCK* head = &rt->blocks[block];
    BASIC_BLOCK* body = &rt->blocks[block + 1];
    if (!head->used || head->unreachable || head->flowType != SCM_FLOW_LOOP || !body->used || body->unreachable ||
        body->flowType != SCM_FLOW_ENDLOOP)
        return false;
    MIR_INST_KRV* L = head->lastMir;
    MIR_INST_KRV* E = body->lastMir;
    if (L == nullptr || E == nullptr || body->firstMir == nullptr || body->firstMir == E)
        return false;
    if ((L->opcode != EU_OP_IB && L->opcode != EU_OP_B_2SRC) || L->loopFirstChild != nullptr ||
        (L->mirFlags & SCM_MIRF_UNFOLDED_LOOP) || guarded(L))
        return false;
    if (E->opcode != EU_OP_IB || E->compareMode != SCM_CMP_ALWAYS || guarded(E) ||
        !(E->branchTarget == L || (E->branchTarget == nullptr && E->branchTargetBlock == static_cast<i32>(block))))
        return false;
    *rtOut = rt;
    *lOut = L;
    *eOut = E;
    return true;
}

namespace {

// The update is counter = counter + step, plain, on one channel. An integer
// step given as a literal comes as the short-immediate add IADDI, which adds
// the same.
bool plainUpdate(const Loop& l) {
    const MIR_INST_KRV* U = l.update;
    const MIR_SRC_REG& c = l.test->src[l.counterSlot];
    const bool add = l.floatLoop ? U->opcode == EU_OP_FADD : (U->opcode == EU_OP_IADD || U->opcode == EU_OP_IADDI);
    return add && U->dstKind == SCM_MK_R && c.kind == SCM_MK_R &&
           c.regNum == U->dstReg && c.modifier == SCM_MIRMOD_NONE && U->src[0].kind == SCM_MK_R &&
           U->src[0].regNum == U->dstReg && U->src[0].modifier == SCM_MIRMOD_NONE &&
           l.test->src[1 - l.counterSlot].modifier == SCM_MIRMOD_NONE && U->auxValue == 0 &&
           U->dstResultMod == 0 && U->dstShift == 0 && U->srcSwapped == 0 && !guarded(U);
}

// The counter enters the loop with one value: every definition reaching the
// test is the update or one unguarded plain move before the loop.
bool singleEntryValue(SCM_SHADER_INFO_KRV* sh, const Loop& l) {
    const u32 reg = l.update->dstReg;
    const MIR_INST_KRV* entry = nullptr;
    u32 def = 0, use = 0;
    u32 found = 0;
    const DEFINITIONS_LIST_KRV* d = sh->compileState->defs;
    for (u32 ok = scmFindFirstDefForUsage_krv(sh, reg, l.test, &def, &use); ok != 0;
         ok = scmFindNextDefForUsage_krv(sh, reg, l.test, &def, &use)) {
        if (++found > d->count)
            return false;
        const MIR_INST_KRV* D = d->defs[def].inst;
        if (D == l.update)
            continue;
        // A CLD's source is the constant's address, not its value; a
        // modified move does not give its source.
        if (D == nullptr || D == SCM_PSEUDO_ENTRY_INST || guarded(D) || (entry != nullptr && entry != D) ||
            (D->opcode != EU_OP_MOVIMM && D->opcode != EU_OP_FMOV) || D->dstResultMod != 0 || D->dstShift != 0)
            return false;
        entry = D;
    }
    return entry != nullptr;
}

// Every read of the update's value is the test, the update or a body
// instruction.
bool counterDeadAfterLoop(SCM_SHADER_INFO_KRV* sh, const Loop& l) {
    const u32 reg = l.update->dstReg;
    const u32 def = scmFindDefForInst_krv(sh, reg, l.update, 1);
    const DEFINITIONS_LIST_KRV* d = sh->compileState->defs;
    const USES_LIST_KRV* uses = sh->compileState->uses;
    if (def == SCM_NONE || def >= d->count || uses == nullptr)
        return false;
    u32 guard = 0;
    for (u32 u = d->defs[def].firstUse; u != SCM_NONE && u < uses->count; u = uses->uses[u].nextOfDef) {
        if (++guard > uses->count)
            return false;
        const MIR_INST_KRV* reader = uses->uses[u].inst;
        if (reader == l.test || reader == l.update)
            continue;
        bool inBody = false;
        for (const MIR_INST_KRV* y = l.body->firstMir; y != nullptr && y != l.update; y = y->next) {
            if (y == reader) {
                inBody = true;
                break;
            }
        }
        if (!inBody)
            return false;
    }
    return true;
}

// The body before the update neither writes nor reads the counter, but for
// the index of a plain constant or input load or indexed emit of an integer
// loop; it leaves the loop counters and calls alone.
bool bodyKeepsCounter(const Loop& l) {
    const u32 counter = l.update->dstReg;
    const u32 kind = l.update->dstKind;
    for (const MIR_INST_KRV* y = l.body->firstMir; y != nullptr && y != l.update; y = y->next) {
        const u32 op = scmEuOp16(y->opcode);
        if (touchesLoopCounter(y) || (y->opcode & SCM_EUA_BRANCH) || y->opcode == EU_OP_JUMP)
            return false;
        if (indexedBy(y->dstKind, y->dstIndexKind, y->dstReg, counter))
            return false;
        const u32 reps = (y->auxValue & 3u) + 1u;
        for (u32 c = 0; c < reps; ++c) {
            if (y->dstKind == kind && channelReg(y->dstReg, c) == counter && writesChannel(y, c))
                return false;
        }
        for (u32 s = 0; s < 3; ++s) {
            const MIR_SRC_REG& src = y->src[s];
            if (indexedBy(src.kind, src.indexKind, src.regNum, counter))
                return false;
            if (!scmRaHasSource(y, s) || src.kind != kind)
                continue;
            for (u32 c = 0; c < reps; ++c) {
                if (SKIP_SRC_BY_MASK(y, s, c))
                    continue;
                if (c > 0 && (src.chanBits & SCM_CHAN_BROADCAST))
                    continue;
                if (scmRaSkipsImulChannel(y, c))
                    continue;
                if (channelReg(src.regNum, c) != counter)
                    continue;
                // A read: only as the index the rewrite moves onto the loop counter.
                if (l.floatLoop || c != 0 || src.regNum != counter || src.modifier != SCM_MIRMOD_NONE ||
                    !(plainIndexedLoad(op) || plainIndexedEmit(op)))
                    return false;
            }
        }
    }
    return true;
}

MIR_SRC_REG loopCounterSource(u32 kind) {
    MIR_SRC_REG s = {};
    s.kind = kind;
    s.regNum = 0;
    s.indexReg = 0xFFFF;
    s.indexAux = ~0ull;
    return s;
}

MIR_SRC_REG immediate(u32 value) {
    MIR_SRC_REG s = loopCounterSource(SCM_MK_IMM);
    s.regNum = value;
    return s;
}

void makeLoopBranch(MIR_INST_KRV* m, u32 compare, u32 limit) {
    m->opcode = EU_OP_IBLPC;
    m->compareMode = compare;
    m->dstKind = SCM_MK_VOID;
    m->dstReg = 0;
    m->src[0] = loopCounterSource(SCM_MK_LPC);
    m->src[1] = immediate(limit);
    m->mirFlags |= SCM_MIRF_SIGNED;
}

// The MOVIMM into LPC0 just before the test. Branches from outside the loop
// that entered at the test enter at the MOVIMM; the jump back keeps the test.
MIR_INST_KRV* insertCounterStart(SCM_SHADER_INFO_KRV* sh, const Loop& l, u32 start) {
    MIR_INST_KRV* at = l.test;
    if (scmInsertMirInst_krv(&at, sh, nullptr, 1) != SCM_OK || at == l.test)
        return nullptr;
    MIR_INST_KRV* mov = at;
    mov->opcode = EU_OP_MOVIMM;
    mov->dstKind = SCM_MK_LPC;
    mov->dstReg = 0;
    mov->src[0] = immediate(start);
    if (l.rt->firstMir == l.test)
        l.rt->firstMir = mov;
    for (MIR_INST_KRV* m = l.rt->firstMir; m != nullptr; m = m->next) {
        if (m != l.back && m->branchTarget == l.test && (m->instClass < SCM_FLOW_CALL || m->instClass > SCM_FLOW_RET)) {
            m->branchTarget = mov;
            mov->mirFlags |= SCM_MIRF_BRANCH_TARGET;
        }
        if (m == l.rt->lastMir)
            break;
    }
    return mov;
}

}  // namespace

u32 SKIP_SRC_BY_MASK(const MIR_INST_KRV* inst, u32 slot, u32 channel) {
    const u32 op = scmEuOp16(inst->opcode);
    if (slot == 0) {
        const bool masked = op == 0x1800u || op == 0x1801u || op == 0x1808u || (op >= 0x1810u && op <= 0x18E0u) ||
                            (op >= 0x0F00u && op <= 0x0FFFu && op != 0x0FF0u);
        if (!masked)
            return 0;
        return channel > 3 || !((inst->mirFlags >> (SCM_MIRF_CHAN_SHIFT + channel)) & 1u) ? 1u : 0u;
    }
    if (slot == 1) {
        const bool masked = (op & ~4u) == 0x1812u || (op & ~4u) == 0x1813u || op == 0x181Au || op == 0x181Bu ||
                            (op >= 0x1880u && op <= 0x18B0u);
        if (!masked)
            return 0;
        return channel > 3 || !((inst->mirFlags2 >> (SCM_MIRF2_MEMWRITE_SHIFT + channel)) & 1u) ? 1u : 0u;
    }
    return 0;
}

u32 scmGetFinalSource(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, const MIR_SRC_REG* src, MIR_SRC_REG* out,
                      i32 followDefs) {
    if (isConstantKind(src->kind)) {
        *out = clearedBroadcast(*src);
        return 1;
    }
    if (src->kind == SCM_MK_R) {
        if (inst->auxValue != 0 && !(src->chanBits & SCM_CHAN_BROADCAST)) {
            *out = *src;
            return 1;
        }
        scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
        if (followDefs == 0) {
            *out = *src;
            return 1;
        }
    }
    const DEFINITIONS_LIST_KRV* d = sh->compileState != nullptr ? sh->compileState->defs : nullptr;
    u32 def = 0, use = 0;
    u32 guard = 0;
    for (u32 ok = d != nullptr ? scmFindFirstDefForUsage_krv(sh, src->regNum, inst, &def, &use) : 0u; ok != 0;
         ok = scmFindNextDefForUsage_krv(sh, src->regNum, inst, &def, &use)) {
        if (++guard > d->count)
            break;
        const DEFINITION_KRV& rec = d->defs[def];
        const MIR_INST_KRV* D = rec.inst;
        if (D == nullptr || D == SCM_PSEUDO_ENTRY_INST)
            continue;
        if ((D->opcode != EU_OP_MOVIMM && D->opcode != EU_OP_CLD && D->opcode != EU_OP_FMOV) ||
            D->blockIndex >= inst->blockIndex)
            continue;
        *out = clearedBroadcast(D->src[0]);
        if ((out->kind == SCM_MK_R || out->kind == SCM_MK_HW_R) && D->auxValue != 0 && rec.channel != 0)
            out->regNum = channelReg(out->regNum, rec.channel);
        return 1;
    }
    *out = clearedBroadcast(*src);
    return 0;
}

namespace {
bool candidate(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, Loop* l) {
    return sh != nullptr && sh->compileState != nullptr && ((sh->versionToken >> 8) & 0xFFu) >= 4 &&
           simpleLoop(sh, routine, block, l) && (l->update->mirFlags & SCM_MIRF_IV_UPDATE) && plainUpdate(*l);
}
}  // namespace

u32 scmIsLoopCounterCandidate_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    Loop l = {};
    return candidate(sh, routine, block, &l) ? 1u : 0u;
}

u32 scmDoLoopCounterOpt_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    Loop l = {};
    if (!candidate(sh, routine, block, &l))
        return 1;
    MIR_INST_KRV* L = l.test;
    MIR_SRC_REG step = {}, start = {}, limit = {};
    (void)scmGetFinalSource(sh, l.update, &l.update->src[1], &step, 0);
    (void)scmGetFinalSource(sh, L, &L->src[l.counterSlot], &start, 1);
    (void)scmGetFinalSource(sh, L, &L->src[1 - l.counterSlot], &limit, 0);
    u32 vStart = 0, vLimit = 0, vStep = 0;
    if (!loopValue(start, l.floatLoop, &vStart) || !loopValue(limit, l.floatLoop, &vLimit) ||
        !loopValue(step, l.floatLoop, &vStep))
        return 1;
    // The loop counter leaves when it is at or above the limit: "limit <
    // counter" is "counter >= limit + 1" on whole numbers; other tests differ.
    if (l.counterSlot == 1)
        vLimit += vLimit < 0xFFFFFFFFu ? 1u : 0u;
    else if (L->compareMode != SCM_CMP_GE)
        return 1;
    // The loop end's compare carries the step in a 6-bit field: a larger
    // step would advance the counter by its low bits only.
    if (vStart > SCM_LPC_MAX_VALUE || vLimit > SCM_LPC_MAX_VALUE || vStep > SCM_LPC_MAX_INCREMENT)
        return 1;
    // A float step below 1 would never advance the loop counter.
    if (l.floatLoop && vStep == 0)
        return 1;
    if (!singleEntryValue(sh, l) || !counterDeadAfterLoop(sh, l) || !bodyKeepsCounter(l))
        return 1;
    if (insertCounterStart(sh, l, vStart) == nullptr)
        return 1;
    const u32 counter = l.update->dstReg;
    for (MIR_INST_KRV* y = l.body->firstMir; y != nullptr && y != l.update; y = y->next) {
        const u32 op = scmEuOp16(y->opcode);
        if (!plainIndexedLoad(op) && !plainIndexedEmit(op))
            continue;
        bool moved = false;
        for (MIR_SRC_REG& s : y->src) {
            if (s.kind == SCM_MK_R && s.regNum == counter) {
                const u32 modifier = s.modifier;
                s = loopCounterSource(SCM_MK_ILPC);
                s.modifier = modifier;
                moved = true;
            }
        }
        if (moved)
            y->opcode = plainIndexedLoad(op) ? y->opcode + 4u : y->opcode - 2u;
    }
    makeLoopBranch(L, SCM_CMP_GE, vLimit);
    L->compareExt = 0;
    L->compareAux = 0;
    L->branchAux = 1;
    L->instClass = SCM_FLOW_LOOP;
    makeLoopBranch(l.back, SCM_CMP_ALWAYS, vLimit);
    l.back->compareExt = 1;
    l.back->compareAux = vStep;
    (void)scmDeleteMirInst_krv(sh, routine, l.body, l.update);
    return 0;
}
