// Loop splitting. The one sample of an innermost simple loop is issued four
// counter steps early into a ring of indexed registers (an x# array indexed
// through LPC1), while the body works on the counter value four steps back,
// t4, and reads that value's sample from the ring:
//
//   t1 = 4 x step; t2 = limit + t1            in front of the loop
//   L:   if (c >= t2) leave                    the loop runs four steps further
//        LPC0 = 0; LPC1 = 16
//   A5:  if (LPC0 >= 4) goto E                 inner loop of four steps
//        t4 = c - t1
//        if (t4 < start || t4 >= limit) goto N11
//        body, reading t4 for c and the ring for the sample
//   N11: if (c >= limit) goto U
//        the sample's producers for c, into fresh registers; the sample into the ring
//   U:   c += step; LPC1 += 4 (LPCMPI); LPC0 += 1, goto A5
//   E:   goto L
//
// The producers of the sample are found through the older dependence DAG of
// the body. A loop is split only where both forms compute the same: the test
// leaves at c >= limit, the counter steps up by an exactly known amount
// (float loops: constants whose multiples add exactly), it enters the loop
// with one known start value and nothing after the loop reads it, the sample
// and its producers take no value from an earlier step of the loop and write
// plain registers, and the body writes no memory, calls nothing and leaves
// the loop counters and predicate 6152 alone.

#include <cmath>
#include <cstring>

#include "scm_dataflow.h"
#include "scm_dfa.h"
#include "scm_loopcounter.h"
#include "scm_loopsplit.h"
#include "scm_olddag.h"
#include "scm_regmap.h"
#include "scm_stages.h"

namespace {

constexpr u32 kMaxProducers = 64;
constexpr u32 kRingPredicate = 6152;   // written by the ring step, read by nothing
constexpr u32 kRingStart = 16;
constexpr u32 kSteps = 4;

MIR_SRC_REG operand(u32 kind, u32 value) { return scmLoopSplitOperand_krv(kind, value); }
u32 channelReg(u32 reg, u32 c) { return scmLoopSplitChannelReg_krv(reg, c); }
bool guarded(const MIR_INST_KRV* m) { return scmLoopSplitGuarded_krv(m); }

bool touchesLoopCounter(const MIR_INST_KRV* y) {
    if (y->opcode == EU_OP_IBLPC || y->opcode == EU_OP_LPCMPI || y->dstKind == SCM_MK_LPC ||
        y->dstKind == SCM_MK_ILPC || y->dstIndexKind == SCM_MK_ILPC)
        return true;
    for (const MIR_SRC_REG& s : y->src)
        if (s.kind == SCM_MK_LPC || s.kind == SCM_MK_ILPC || s.indexKind == SCM_MK_ILPC)
            return true;
    return false;
}

bool touchesRingPredicate(const MIR_INST_KRV* y) {
    for (const MIR_PRED_SLOT& p : y->pred)
        if (p.valid && p.reg == kRingPredicate)
            return true;
    if ((y->dstKind == SCM_MK_P || y->dstKind == SCM_MK_HW_P) && y->dstReg == kRingPredicate)
        return true;
    for (const MIR_SRC_REG& s : y->src)
        if ((s.kind == SCM_MK_P || s.kind == SCM_MK_HW_P) && s.regNum == kRingPredicate)
            return true;
    return false;
}

bool memoryOp(u32 op) { return (op >= 0x1810u && op <= 0x18E0u) || (op >= 0x1120u && op <= 0x11B0u); }

bool isBit(const u32* set, u32 n) { return ((set[n / 32] >> (n % 32)) & 1u) != 0; }
void setBit(u32* set, u32 n) { set[n / 32] |= 1u << (n % 32); }

struct Loop {
    ROUTINE_KRV* rt;
    u32 head;               // block ending with L
    BASIC_BLOCK* body;
    MIR_INST_KRV* L;
    MIR_INST_KRV* E;
    MIR_INST_KRV* S;        // the one sample
    MIR_INST_KRV* update;   // the counter's update
    u32 counter;
    bool floatLoop;
};

// The simple-loop shape at `block`, with exactly one sample-class body
// instruction before the loop end.
bool simpleLoop(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, Loop* l) {
    ROUTINE_KRV* rt = nullptr;
    MIR_INST_KRV* L = nullptr;
    MIR_INST_KRV* E = nullptr;
    if (!scmSimpleLoopShape_krv(sh, routine, block, &rt, &L, &E))
        return false;
    BASIC_BLOCK* body = &rt->blocks[block + 1];
    if (L->next != body->firstMir)
        return false;
    MIR_INST_KRV* S = nullptr;
    for (MIR_INST_KRV* y = body->firstMir; y != nullptr && y != E; y = y->next) {
        if (scmLoopSplitIsSampleClass_krv(y)) {
            if (S != nullptr)
                return false;
            S = y;
        }
    }
    if (S == nullptr)
        return false;
    l->rt = rt;
    l->head = block;
    l->body = body;
    l->L = L;
    l->E = E;
    l->S = S;
    l->floatLoop = L->opcode == EU_OP_B_2SRC;
    return true;
}

// A float step whose multiples, with the start and the limit, add exactly:
// all three are whole multiples of one power of two below 2^21 of them.
bool exactFloatLoop(u32 startBits, u32 stepBits, u32 limitBits) {
    const float v[3] = {scmBitsFloat_krv(startBits), scmBitsFloat_krv(stepBits), scmBitsFloat_krv(limitBits)};
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    if (!(v[1] > 0.0f))
        return false;
    for (int e = 0; e <= 8; ++e) {
        const float scale = std::ldexp(1.0f, e);
        bool ok = true;
        for (float x : v) {
            const float s = x * scale;
            ok = ok && std::trunc(s) == s && std::fabs(s) < 2097152.0f;
        }
        if (ok)
            return true;
    }
    return false;
}

bool constantBits(const MIR_SRC_REG& s, u32* bits) {
    if (s.modifier != SCM_MIRMOD_NONE)
        return false;
    if (s.kind == SCM_MK_IMM) {
        *bits = s.regNum;
        return true;
    }
    if (s.kind == SCM_MK_PDC && s.regNum < 8) {
        *bits = preDefineConstTable[s.regNum];
        return true;
    }
    return false;
}

// The four-step offset of a constant step: 0 when the step is not one the
// split takes (a negative or zero step never reaches the limit the way the
// split assumes; a predefined constant outside the table has no offset).
bool constantOffset(const MIR_SRC_REG& step, bool floatLoop, u32* offset) {
    if (step.modifier != SCM_MIRMOD_NONE)
        return false;
    if (step.kind == SCM_MK_IMM) {
        if (floatLoop) {
            const float f = scmBitsFloat_krv(step.regNum);
            if (!(f > 0.0f) || !std::isfinite(f * 4.0f))
                return false;
            *offset = scmFloatBits_krv(f * 4.0f);
            return true;
        }
        if (step.regNum == 0 || step.regNum >= (1u << 24))
            return false;
        *offset = step.regNum << 2;
        return true;
    }
    if (step.kind != SCM_MK_PDC)
        return false;
    static const u32 kFloatTable[8] = {0, 0x40800000u, 0x40000000u, 0, 0, 0x41000000u, 0x41800000u, 0x3F800000u};
    if (step.regNum >= 8)
        return false;
    if (floatLoop) {
        *offset = kFloatTable[step.regNum];
        return *offset != 0;
    }
    if (step.regNum != 4)   // integer 1 (all ones steps down)
        return false;
    *offset = 4;
    return true;
}

// The start value the counter enters the loop with: every definition
// reaching the test but the update is one unguarded plain MOVIMM or FMOV,
// whose source is a constant or a register nothing writes from there to the
// loop end.
bool entryStart(SCM_SHADER_INFO_KRV* sh, const Loop& l, MIR_SRC_REG* start) {
    const DEFINITIONS_LIST_KRV* d = sh->compileState->defs;
    if (d == nullptr)
        return false;
    scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
    const MIR_INST_KRV* entry = nullptr;
    u32 def = 0, use = 0, guard = 0;
    for (u32 ok = scmFindFirstDefForUsage_krv(sh, l.counter, l.L, &def, &use); ok != 0;
         ok = scmFindNextDefForUsage_krv(sh, l.counter, l.L, &def, &use)) {
        if (++guard > d->count)
            return false;
        const MIR_INST_KRV* D = d->defs[def].inst;
        if (D == l.update)
            continue;
        if (D == nullptr || D == SCM_PSEUDO_ENTRY_INST || guarded(D) || (entry != nullptr && entry != D) ||
            (D->opcode != EU_OP_MOVIMM && D->opcode != EU_OP_FMOV) || D->dstResultMod != 0 || D->dstShift != 0 ||
            D->auxValue != 0 || D->src[0].modifier != SCM_MIRMOD_NONE)
            return false;
        entry = D;
    }
    if (entry == nullptr)
        return false;
    if (scmGetFinalSource(sh, l.L, &l.L->src[0], start, 1) == 0)
        return false;
    if (start->kind == SCM_MK_IMM || start->kind == SCM_MK_PDC || start->kind == SCM_MK_CONST_SLOT)
        return true;
    if (start->kind != SCM_MK_R || (start->chanBits & SCM_CHAN_BROADCAST) != 0)
        return false;
    for (const MIR_INST_KRV* y = entry->next; y != nullptr && y != l.E; y = y->next) {
        const u32 reps = (y->auxValue & 3u) + 1u;
        if (!(y->opcode & SCM_EUA_DST) || y->dstKind != SCM_MK_R)
            continue;
        for (u32 c = 0; c < reps; ++c)
            if (channelReg(y->dstReg, c) == start->regNum)
                return false;
    }
    return true;
}

// Every read of the update's value is the test, the update or a body
// instruction.
bool counterDeadAfterLoop(SCM_SHADER_INFO_KRV* sh, const Loop& l) {
    const u32 def = scmFindDefForInst_krv(sh, l.counter, l.update, 1);
    const DEFINITIONS_LIST_KRV* d = sh->compileState->defs;
    const USES_LIST_KRV* uses = sh->compileState->uses;
    if (def == SCM_NONE || d == nullptr || def >= d->count || uses == nullptr)
        return false;
    u32 guard = 0;
    for (u32 u = d->defs[def].firstUse; u != SCM_NONE && u < uses->count; u = uses->uses[u].nextOfDef) {
        if (++guard > uses->count)
            return false;
        const MIR_INST_KRV* reader = uses->uses[u].inst;
        if (reader == l.L)
            continue;
        bool inBody = false;
        for (const MIR_INST_KRV* y = l.body->firstMir; y != nullptr; y = y->next) {
            if (y == reader) {
                inBody = true;
                break;
            }
            if (y == l.E)
                break;
        }
        if (!inBody)
            return false;
    }
    return true;
}

// How `y` reads the counter: false when it reads it other than as a whole
// scalar operand (a channel of a repeated read, an index).
bool plainCounterReads(const MIR_INST_KRV* y, u32 reg) {
    const u32 reps = (y->auxValue & 3u) + 1u;
    for (u32 s = 0; s < 3; ++s) {
        const MIR_SRC_REG& src = y->src[s];
        if ((src.kind == SCM_MK_R_I || src.kind == SCM_MK_R_XS) && src.indexKind == SCM_MK_R && src.regNum == reg)
            return false;
        if (src.kind != SCM_MK_R || !scmLoopSplitSourceRead_krv(y, s))
            continue;
        const bool bcast = (src.chanBits & SCM_CHAN_BROADCAST) != 0;
        for (u32 c = 0; c < reps; ++c)
            if (!SKIP_SRC_BY_MASK(y, s, c) && channelReg(src.regNum, bcast ? 0u : c) == reg &&
                (src.regNum != reg || (c > 0 && !bcast)))
                return false;
    }
    return !((y->dstKind == SCM_MK_R_I || y->dstKind == SCM_MK_R_XS) && y->dstIndexKind == SCM_MK_R &&
             y->dstReg == reg);
}

// What can be known before anything changes: the test, the step, the start,
// the body and the sample.
bool splitShape(SCM_SHADER_INFO_KRV* sh, Loop* l) {
    MIR_INST_KRV* L = l->L;
    if (L->compareMode != SCM_CMP_GE || L->src[0].kind != SCM_MK_R || L->src[0].modifier != SCM_MIRMOD_NONE ||
        (L->src[0].chanBits & SCM_CHAN_BROADCAST) != 0 || L->src[1].modifier != SCM_MIRMOD_NONE)
        return false;
    l->counter = L->src[0].regNum;
    l->update = nullptr;
    for (MIR_INST_KRV* y = l->body->firstMir; y != nullptr && y != l->E; y = y->next) {
        const u32 op = scmEuOp16(y->opcode);
        if (y != l->S && (memoryOp(op) || (y->opcode & SCM_EUA_BRANCH) || y->opcode == EU_OP_JUMP))
            return false;
        if (touchesLoopCounter(y) || touchesRingPredicate(y) || (y->mirFlags & SCM_MIRF_GROUP_NEXT) ||
            (y->mirFlags2 & SCM_MIRF2_SPLIT_MARK) || !plainCounterReads(y, l->counter))
            return false;
        if ((y->opcode & SCM_EUA_DST) && y->dstKind == SCM_MK_R) {
            const u32 reps = (y->auxValue & 3u) + 1u;
            for (u32 c = 0; c < reps; ++c) {
                if (channelReg(y->dstReg, c) != l->counter)
                    continue;
                if (l->update != nullptr || y->dstReg != l->counter || y->auxValue != 0)
                    return false;
                l->update = y;
            }
        }
    }
    MIR_INST_KRV* U = l->update;
    if (U == nullptr || U->opcode != (l->floatLoop ? EU_OP_FADD : EU_OP_IADD) || guarded(U) ||
        U->src[0].kind != SCM_MK_R || U->src[0].regNum != l->counter || U->src[0].modifier != SCM_MIRMOD_NONE ||
        U->dstResultMod != 0 || U->dstShift != 0 || U->srcSwapped != 0)
        return false;
    // The step.
    const MIR_SRC_REG& step = U->src[1];
    u32 offset = 0;
    const bool isSigned = (L->mirFlags & SCM_MIRF_SIGNED) != 0;
    if (step.kind == SCM_MK_R) {
        // A step in a register: an integer loop with a signed test only (an
        // unsigned counter stepping by a negative amount leaves through a
        // wrap the split cannot follow).
        if (l->floatLoop || !isSigned || step.modifier != SCM_MIRMOD_NONE)
            return false;
    } else if (!constantOffset(step, l->floatLoop, &offset)) {
        return false;
    }
    MIR_SRC_REG start = {};
    if (!entryStart(sh, *l, &start) || !counterDeadAfterLoop(sh, *l))
        return false;
    u32 limitBits = 0;
    const bool constLimit = constantBits(L->src[1], &limitBits);
    if (l->floatLoop) {
        u32 startBits = 0, stepBits = 0;
        if (!constLimit || !constantBits(start, &startBits) || !constantBits(step, &stepBits) ||
            !exactFloatLoop(startBits, stepBits, limitBits))
            return false;
    } else if (constLimit && step.kind != SCM_MK_R) {
        // The limit four steps further must not wrap.
        if (isSigned ? static_cast<i64>(static_cast<i32>(limitBits)) + offset > 0x7FFFFFFFll
                     : static_cast<u64>(limitBits) + offset > 0xFFFFFFFFull)
            return false;
    }
    // The limit and the step keep their values through the body.
    for (MIR_INST_KRV* y = l->body->firstMir; y != nullptr && y != l->E; y = y->next) {
        if (!(y->opcode & SCM_EUA_DST) || y->dstKind != SCM_MK_R)
            continue;
        const u32 reps = (y->auxValue & 3u) + 1u;
        for (u32 c = 0; c < reps; ++c) {
            const u32 w = channelReg(y->dstReg, c);
            if ((L->src[1].kind == SCM_MK_R && w == L->src[1].regNum) || (step.kind == SCM_MK_R && w == step.regNum))
                return false;
        }
    }
    // The sample: unguarded, writing every channel of its repetitions of a
    // plain register.
    const MIR_INST_KRV* S = l->S;
    const u32 all = scmRepeat2Mask_krv(S->auxValue & 3u);
    if (guarded(S) || !(S->opcode & SCM_EUA_DST) || S->dstKind != SCM_MK_R || scmMirWrittenChannels_krv(S) != all ||
        S->dstResultMod != 0 || S->dstShift != 0)
        return false;
    // Predicate 6152 and, around a nested loop, the loop counters are the
    // split's own.
    for (MIR_INST_KRV* y = l->rt->firstMir; y != nullptr; y = y->next) {
        if (touchesRingPredicate(y) || (L->loopParent != nullptr && touchesLoopCounter(y)))
            return false;
        if (y == l->rt->lastMir)
            break;
    }
    return true;
}

// Instructions taken from the pool before the split changes anything.
using Reserve = SCM_LOOPSPLIT_RESERVE_KRV<16 + kMaxProducers>;

// The renaming of the producers' copies: each channel register a copy
// writes gets the same channel of a fresh vector.
struct Renaming {
    u32 from[kMaxProducers * 4];
    u32 to[kMaxProducers * 4];
    u32 count = 0;
    u32 vecFrom[kMaxProducers];
    u32 vecTo[kMaxProducers];
    u32 vecCount = 0;

    u32 find(u32 reg) const {
        for (u32 i = 0; i < count; ++i)
            if (from[i] == reg)
                return to[i];
        return SCM_NONE;
    }
    // A fresh vector for the vector of `reg`.
    bool vectorFor(SCM_SHADER_INFO_KRV* sh, u32 reg, u32* base) {
        for (u32 i = 0; i < vecCount; ++i)
            if (vecFrom[i] == (reg & ~3u)) {
                *base = vecTo[i];
                return true;
            }
        if (vecCount >= kMaxProducers)
            return false;
        u32 n = scmNextTmpRegNo_krv(sh);
        for (u32 k = 0; k < 4 && (n & 3u) != 0; ++k)
            n = scmNextTmpRegNo_krv(sh);
        if ((n & 3u) != 0)
            return false;
        for (u32 k = 1; k < 4; ++k)
            if (scmNextTmpRegNo_krv(sh) != n + k)
                return false;
        vecFrom[vecCount] = reg & ~3u;
        vecTo[vecCount++] = n;
        *base = n;
        return true;
    }
    // The sources of `m` onto the renamed registers: false when a source
    // reads renamed and plain channels at once.
    bool sources(MIR_INST_KRV* m) const {
        const u32 reps = (m->auxValue & 3u) + 1u;
        for (u32 s = 0; s < 3; ++s) {
            MIR_SRC_REG& src = m->src[s];
            if (src.kind != SCM_MK_R || !scmLoopSplitSourceRead_krv(m, s))
                continue;
            const bool bcast = (src.chanBits & SCM_CHAN_BROADCAST) != 0;
            u32 renamed = 0, plain = 0;
            for (u32 c = 0; c < (bcast ? 1u : reps); ++c)
                if (!SKIP_SRC_BY_MASK(m, s, c))
                    (find(channelReg(src.regNum, c)) != SCM_NONE ? renamed : plain)++;
            if (renamed != 0 && plain != 0)
                return false;
            if (renamed != 0)
                src.regNum = find(src.regNum);
        }
        return true;
    }
    bool destination(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) {
        u32 base = 0;
        if (!vectorFor(sh, m->dstReg, &base))
            return false;
        const u32 written = scmMirWrittenChannels_krv(m);
        for (u32 c = 0; c < 4; ++c) {
            if (!((written >> c) & 1u))
                continue;
            const u32 r = channelReg(m->dstReg, c);
            if (find(r) == SCM_NONE) {
                if (count >= kMaxProducers * 4)
                    return false;
                from[count] = r;
                to[count++] = base + (r & 3u);
            }
        }
        m->dstReg = base + (m->dstReg & 3u);
        return true;
    }
};

// A producer the split copies: a plain computation into general registers.
bool copyable(const MIR_INST_KRV* x) {
    const u32 op = scmEuOp16(x->opcode);
    if (guarded(x) || !(x->opcode & SCM_EUA_DST) || x->dstKind != SCM_MK_R || memoryOp(op) ||
        (x->opcode & SCM_EUA_BRANCH) || x->opcode == EU_OP_ITMS || (x->mirFlags & SCM_MIRF_SET_CC))
        return false;
    for (u32 s = 0; s < 3; ++s) {
        if (!scmLoopSplitSourceRead_krv(x, s))
            continue;
        const u32 k = x->src[s].kind;
        if (k != SCM_MK_R && k != SCM_MK_IMM && k != SCM_MK_PDC && k != SCM_MK_CONST_SLOT)
            return false;
    }
    return true;
}

// The reads of `x` take nothing from an earlier step of the loop.
bool readsThisStep(SCM_SHADER_INFO_KRV* sh, SAMPLE_NODE_tag* rec, MIR_INST_KRV* x, MIR_INST_KRV* update) {
    const u32 reps = (x->auxValue & 3u) + 1u;
    for (u32 s = 0; s < 3; ++s) {
        const MIR_SRC_REG& src = x->src[s];
        if (!scmLoopSplitSourceRead_krv(x, s) || src.kind == SCM_MK_IMM)
            continue;
        const bool bcast = (src.chanBits & SCM_CHAN_BROADCAST) != 0;
        for (u32 c = 0; c < (bcast ? 1u : reps); ++c)
            if (!SKIP_SRC_BY_MASK(x, s, c) &&
                !scmInstIsDependsOnNextLoop(sh, rec, x, channelReg(src.regNum, c), src.kind, update))
                return false;
    }
    return true;
}

MIR_INST_KRV* fill(MIR_INST_KRV* m, u32 opcode, u32 dst, u32 dstKind, const MIR_SRC_REG& a, const MIR_SRC_REG* b,
                   bool integer) {
    m->opcode = opcode;
    m->dstReg = dst;
    m->dstKind = dstKind;
    m->dstResultMod = 0;
    m->src[0] = a;
    if (b != nullptr)
        m->src[1] = *b;
    if (integer)
        m->mirFlags |= SCM_MIRF_SIGNED;
    return m;
}

void branchTo(MIR_INST_KRV* m, MIR_INST_KRV* target) {
    m->branchTarget = target;
    m->branchTargetBlock = static_cast<i32>(target->blockIndex);
    target->mirFlags |= SCM_MIRF_BRANCH_TARGET;
}

// Puts `m` just before the loop-start test: at the end of the block in
// front, entered by the branches that entered at the test from outside.
void beforeTest(SCM_SHADER_INFO_KRV* sh, const Loop& l, MIR_INST_KRV* m, bool first) {
    MIR_INST_KRV* at = l.L;
    MIR_INST_KRV* prev = l.L->prev;
    (void)scmInsertMirInst_krv(&at, sh, m, 1);
    if (l.rt->firstMir == l.L)
        l.rt->firstMir = m;
    if (prev != nullptr && prev->blockIndex + 1 == l.head) {
        m->blockIndex = prev->blockIndex;
        BASIC_BLOCK* pb = &l.rt->blocks[prev->blockIndex];
        if (pb->lastMir == prev)
            pb->lastMir = m;
    }
    if (!first)
        return;
    for (MIR_INST_KRV* y = l.rt->firstMir; y != nullptr; y = y->next) {
        if (y != l.E && y->branchTarget == l.L && (y->instClass < SCM_FLOW_CALL || y->instClass > SCM_FLOW_RET))
            branchTo(y, m);
        if (y == l.rt->lastMir)
            break;
    }
}

MIR_SRC_REG lpc(u32 n) { return operand(SCM_MK_LPC, n); }

}  // namespace

u32 scmLoopSplitIsSampleClass_krv(const MIR_INST_KRV* inst) {
    const u32 op = scmEuOp16(inst->opcode);
    const bool cls = (op >= 0x0F00u && op <= 0x0FFFu && op != 0x0FF0u) || (op & ~4u) == 0x1810u ||
                     (op & ~4u) == 0x1811u || op == 0x1818u || op == 0x1819u || (op >= 0x1880u && op <= 0x18B0u) ||
                     op == 0x0E00u;
    return cls && !(inst->mirFlags & SCM_MIRF_GROUP_NEXT) ? 1u : 0u;
}

u32 scmInstIsDependsOnNextLoop(SCM_SHADER_INFO_KRV* sh, SAMPLE_NODE_tag* sample, MIR_INST_KRV* inst, u32 reg,
                               u32 kind, MIR_INST_KRV* update) {
    if (kind != SCM_MK_R && kind != SCM_MK_P)
        return 1;
    const DEFINITIONS_LIST_KRV* d = sh->compileState != nullptr ? sh->compileState->defs : nullptr;
    if (d == nullptr)
        return 0;
    scmSetRegisterAllocTypeDefUseOnly_krv(sh, kind == SCM_MK_R ? SCM_CLASS_CRF : SCM_CLASS_PRED);
    u32 def = 0, use = 0, guard = 0;
    u32 result = 1;
    for (u32 ok = scmFindFirstDefForUsage_krv(sh, reg, inst, &def, &use); ok != 0;
         ok = scmFindNextDefForUsage_krv(sh, reg, inst, &def, &use)) {
        if (++guard > d->count) {
            result = 0;
            break;
        }
        const MIR_INST_KRV* D = d->defs[def].inst;
        if (D == nullptr || D == SCM_PSEUDO_ENTRY_INST || D == update || D->routineIndex != inst->routineIndex ||
            D->blockIndex != inst->blockIndex)
            continue;
        // A producer before the read gives this step's value; anything else
        // in the block (the reader itself included) the previous step's.
        if (D != inst && D->dagNode < inst->dagNode && sample->depNodes != nullptr && isBit(sample->depNodes, D->dagNode))
            continue;
        result = 0;
        break;
    }
    scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
    return result;
}

u32 scmDoLoopSplitOpt_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    Loop l = {};
    if (sh == nullptr || sh->compileState == nullptr || ((sh->versionToken >> 8) & 0xFFu) < 4 ||
        !simpleLoop(sh, routine, block, &l) || !splitShape(sh, &l))
        return 1;
    // The other induction variables onto the counter.
    i32 changed = 0;
    if (scmTransformBIV2DIV(sh, routine, block + 1, &changed) != 1)
        return 1;
    if (changed) {
        (void)scmDestroyCallGraph_krv(sh);
        for (u32 r = 0; r < sh->routineCount; ++r)
            if (scmBuildBasicBlocks_krv(sh, r, 0) < 0 || scmBuildFlowGraph_krv(sh, r) < 0)
                return 1;
        const u32 oomBefore = sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY;
        if (scmDoALLDataFlowAnalysis_krv(sh) < 0 || (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) != oomBefore)
            return 1;
        // The loop again, where the rebuild put it.
        MIR_INST_KRV* L = l.L;
        Loop again = {};
        if (!simpleLoop(sh, routine, L->blockIndex, &again) || again.L != L || !splitShape(sh, &again))
            return 0;
        l = again;
    }
    if (l.update != l.E->prev)
        return 0;
    MIR_INST_KRV* L = l.L;
    MIR_INST_KRV* U = l.update;
    MIR_INST_KRV* E = l.E;
    const u32 bodyBlock = l.head + 1;

    // The DAG of the body.
    if (scmAllocateDag_krv(sh) != SCM_OK)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    DAG_tag* dag = static_cast<DAG_tag*>(sh->compileState->dag);
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    u32* work = nullptr;
    SAMPLE_NODE_tag* recs = nullptr;
    u32 recCount = 0;
    auto release = [&]() -> u32 {
        for (u32 j = 0; j < recCount; ++j) {
            if (recs[j].sampleDeps != nullptr)
                scmFreeCompilerMemory_krv(ci, recs[j].sampleDeps);
            if (recs[j].depNodes != nullptr)
                scmFreeCompilerMemory_krv(ci, recs[j].depNodes);
        }
        if (recs != nullptr)
            scmFreeCompilerMemory_krv(ci, recs);
        if (work != nullptr)
            scmFreeCompilerMemory_krv(ci, work);
        if (dag != nullptr) {
            scmFreeOldDagBlockParts_krv(dag);
            (void)scmDeallocateDag_krv(dag);
        }
        return 0;
    };
    if (dag == nullptr)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    dag->shaderInfo = sh;
    dag->groupOpen = 0;
    dag->pendingCheckTarget = SCM_NONE;
    scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
    if (scmBuildDag_krv(routine, bodyBlock, dag) != SCM_OK || dag->nodeCount == 0)
        return release();
    const u32 words = (dag->nodeCount + 31) / 32;
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(ci, static_cast<u32>(sizeof(SAMPLE_NODE_tag)), &mem) != SCM_OK)
        return release();
    recs = static_cast<SAMPLE_NODE_tag*>(mem);
    std::memset(recs, 0, sizeof(SAMPLE_NODE_tag));
    if (scmAllocateCompilerMemory_krv(ci, words * 4u, &mem) != SCM_OK)
        return release();
    work = static_cast<u32*>(mem);
    for (u32 n = 0; n < dag->nodeCount && recCount < 1; ++n)
        if (dag->nodes[n].insts[0] != nullptr && scmLoopSplitIsSampleClass_krv(dag->nodes[n].insts[0]))
            recs[recCount++].node = n;
    if (recCount == 0)
        return release();
    // The producers of each sample through reads after writes.
    for (u32 j = 0; j < recCount; ++j) {
        SAMPLE_NODE_tag& r = recs[j];
        if (scmAllocateCompilerMemory_krv(ci, 4u, &mem) != SCM_OK)
            return release();
        r.sampleDeps = static_cast<u32*>(mem);
        r.sampleDeps[0] = 0;
        if (scmAllocateCompilerMemory_krv(ci, words * 4u, &mem) != SCM_OK)
            return release();
        r.depNodes = static_cast<u32*>(mem);
        std::memset(r.depNodes, 0, words * 4u);
        r.level = 0;
        std::memset(work, 0, words * 4u);
        setBit(work, r.node);
        for (u32 n = r.node + 1; n-- > 0;) {
            if (!isBit(work, n))
                continue;
            u32 guard = 0;
            for (DAG_EDGE_KRV_tag* e = dag->nodes[n].predCount != 0 ? dag->nodes[n].predEdges : nullptr;
                 e != nullptr && guard <= dag->edgeCount + dag->nodeCount; e = e->nextPred, ++guard) {
                if (e->type != SCM_CONFLICT_RAW || e->from >= n)
                    continue;
                setBit(r.depNodes, e->from);
                u32 other = SCM_NONE;
                for (u32 k = 0; k < recCount; ++k)
                    if (recs[k].node == e->from)
                        other = k;
                if (other != SCM_NONE)
                    r.sampleDeps[0] |= 1u << other;
                else
                    setBit(work, e->from);
            }
            work[n / 32] &= ~(1u << (n % 32));
        }
    }
    // Which samples may be issued early.
    u32 splittable = 0;
    for (u32 j = 0; j < recCount; ++j) {
        SAMPLE_NODE_tag& r = recs[j];
        r.splittable = 1;
        for (u32 k = 0; k < recCount && r.splittable; ++k) {
            if (!((r.sampleDeps[0] >> k) & 1u))
                continue;
            if (!recs[k].splittable)
                r.splittable = 0;
            else
                r.level = recs[k].level + 1;
        }
        u32 producers = 0;
        for (u32 n = 0; n < dag->nodeCount && r.splittable; ++n) {
            if (!isBit(r.depNodes, n))
                continue;
            MIR_INST_KRV* x = dag->nodes[n].insts[0];
            if (x == nullptr || dag->nodes[n].instCount != 1 || ++producers > kMaxProducers || !copyable(x) ||
                !readsThisStep(sh, &r, x, U))
                r.splittable = 0;
        }
        if (r.splittable && !readsThisStep(sh, &r, dag->nodes[r.node].insts[0], U))
            r.splittable = 0;
        if (r.splittable && ++splittable > 1) {
            r.splittable = 0;
            break;
        }
    }
    SAMPLE_NODE_tag* rec = nullptr;
    for (u32 j = 0; j < recCount; ++j)
        if (recs[j].splittable && recs[j].level == 0)
            rec = &recs[j];
    if (rec == nullptr || dag->nodes[rec->node].insts[0] != l.S)
        return release();

    // Everything the split needs before it changes anything: the
    // instructions, the renamed copies, the ring's record.
    MIR_INST_KRV* producers[kMaxProducers];
    u32 producerCount = 0;
    for (u32 n = 0; n < dag->nodeCount; ++n)
        if (isBit(rec->depNodes, n))
            producers[producerCount++] = dag->nodes[n].insts[0];
    Reserve res;
    if (!res.fill(sh, 11 + producerCount + 1))
        return release();
    Renaming ren;
    MIR_INST_KRV* copies[kMaxProducers + 1];
    for (u32 i = 0; i <= producerCount; ++i) {
        MIR_INST_KRV* c = res.items[11 + i];
        scmCopyMirInst_krv(i < producerCount ? producers[i] : l.S, c);
        c->mirFlags &= ~(SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED | SCM_MIRF_GROUP_END | SCM_MIRF_BRANCH_TARGET |
                         SCM_MIRF_IV_UPDATE);
        c->groupLeader = nullptr;
        if (!ren.sources(c) || (i < producerCount && !ren.destination(sh, c)))
            return release();
        copies[i] = c;
    }
    SCM_COMPILE_STATE_KRV* cs = sh->compileState;
    const u32 id = cs->xSharpCount;
    if (scmGetXSharpInfo_krv(sh, id) != nullptr || id >= SCM_REG_INDEXED_RANGE || scmAddXSharpInfo_krv(sh) != SCM_OK)
        return release();
    SCM_XSHARP_INFO_KRV* xs = &cs->xSharpInfo[id];
    std::memset(xs, 0, sizeof(*xs));
    xs->flags = (xs->flags & ~1u) | 2u | 4u;
    xs->arrayId = id;
    xs->regCount = kSteps;
    xs->firstReg = (id + 0xC90u) * 256u;
    cs->xArrayRegCount += 1;
    sh->shaderFlags |= SCM_SHF_XARRAY_IN_REGS;

    // From here on nothing fails.
    const bool fl = l.floatLoop;
    const bool integer = !fl;
    const u32 addOp = fl ? EU_OP_FADD : EU_OP_IADD;
    const u32 branchOp = fl ? EU_OP_B_2SRC : EU_OP_IB;
    const bool signedTest = (L->mirFlags & SCM_MIRF_SIGNED) != 0;
    MIR_SRC_REG limitF = {}, startF = {}, stepF = {};
    (void)scmGetFinalSource(sh, L, &L->src[1], &limitF, 0);
    (void)scmGetFinalSource(sh, L, &L->src[0], &startF, 1);
    (void)scmGetFinalSource(sh, U, &U->src[1], &stepF, 0);
    MIR_SRC_REG counter = L->src[0];

    // 1. t1 = four steps, t2 = limit + t1, the test against t2.
    const u32 t1 = scmNextTmpRegNo_krv(sh);
    MIR_INST_KRV* m1 = res.take();
    u32 offset = 0;
    if (constantOffset(U->src[1], fl, &offset)) {
        fill(m1, EU_OP_MOVIMM, t1, SCM_MK_R, operand(SCM_MK_IMM, offset), nullptr, false);
    } else {
        const MIR_SRC_REG two = operand(SCM_MK_IMM, 2);
        fill(m1, EU_OP_SHL, t1, SCM_MK_R, U->src[1], &two, true);
    }
    m1->dstWriteMask = 1;
    beforeTest(sh, l, m1, true);
    const u32 t2 = scmNextTmpRegNo_krv(sh);
    const MIR_SRC_REG t1Src = operand(SCM_MK_R, t1);
    MIR_INST_KRV* m2 = fill(res.take(), addOp, t2, SCM_MK_R, L->src[1], &t1Src, integer);
    m2->dstWriteMask = 1;
    beforeTest(sh, l, m2, false);
    L->src[1] = operand(SCM_MK_R, t2);

    // 2. The inner loop's start and the skip of the steps outside the range.
    MIR_INST_KRV* cursor = L;
    MIR_INST_KRV* A3 = fill(res.take(), EU_OP_MOVIMM, 0, SCM_MK_LPC, operand(SCM_MK_IMM, 0), nullptr, false);
    (void)scmInsertMirInstAutoUpdate_krv(&cursor, sh, A3, 0);
    MIR_INST_KRV* A4 = fill(res.take(), EU_OP_MOVIMM, 1, SCM_MK_LPC, operand(SCM_MK_IMM, kRingStart), nullptr, false);
    (void)scmInsertMirInstAutoUpdate_krv(&cursor, sh, A4, 0);
    const MIR_SRC_REG four = operand(SCM_MK_IMM, kSteps);
    MIR_INST_KRV* A5 = fill(res.take(), EU_OP_IBLPC, 0, SCM_MK_VOID, lpc(0), &four, true);
    A5->compareMode = SCM_CMP_GE;
    A5->compareExt = 0;
    A5->branchAux = 1;
    A5->instClass = SCM_FLOW_LOOP;
    (void)scmInsertMirInstAutoUpdate_krv(&cursor, sh, A5, 0);
    const u32 t4 = scmNextTmpRegNo_krv(sh);
    MIR_SRC_REG minus = t1Src;
    if (fl)
        minus.modifier = SCM_MIRMOD_NEG;
    MIR_INST_KRV* A6 = fill(res.take(), fl ? EU_OP_FADD : EU_OP_ISUB, t4, SCM_MK_R, counter, &minus, integer);
    A6->src[0].chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
    A6->dstWriteMask = 1;
    (void)scmInsertMirInstAutoUpdate_krv(&cursor, sh, A6, 0);
    const MIR_SRC_REG t4Src = operand(SCM_MK_R, t4);
    MIR_INST_KRV* A7 = fill(res.take(), branchOp, 0, SCM_MK_R, t4Src, &startF, integer && signedTest);
    A7->compareMode = SCM_CMP_LT;
    A7->instClass = SCM_FLOW_IF_CMP;
    A7->dstWriteMask = 1;
    (void)scmInsertMirInstAutoUpdate_krv(&cursor, sh, A7, 0);
    MIR_INST_KRV* A8 = fill(res.take(), branchOp, 0, SCM_MK_R, t4Src, &limitF, integer && signedTest);
    A8->compareMode = SCM_CMP_GE;
    A8->instClass = SCM_FLOW_IF_CMP;
    A8->dstWriteMask = 1;
    (void)scmInsertMirInstAutoUpdate_krv(&cursor, sh, A8, 0);

    // 4. N11 just before the update: the early part runs while c is below
    // the limit.
    MIR_INST_KRV* N11 = fill(res.take(), branchOp, 0, SCM_MK_R, counter, &limitF, integer && signedTest);
    N11->compareMode = SCM_CMP_GE;
    N11->instClass = SCM_FLOW_IF_CMP;
    N11->dstWriteMask = 1;
    MIR_INST_KRV* at = U;
    (void)scmInsertMirInstAutoUpdate_krv(&at, sh, N11, 1);

    // 5 and 6. The producers' copies and the sample into the ring.
    at = N11;
    for (u32 i = 0; i <= producerCount; ++i)
        (void)scmInsertMirInstAutoUpdate_krv(&at, sh, copies[i], 0);
    MIR_INST_KRV* ringWrite = copies[producerCount];
    const u32 channel = l.S->dstReg & 3u;
    ringWrite->dstKind = SCM_MK_R_XS;
    ringWrite->dstReg = 1;
    ringWrite->dstIndexKind = SCM_MK_ILPC;
    ringWrite->dstIndexReg = static_cast<u16>(id);
    ringWrite->dstIndexOffset = static_cast<u16>(channel);
    ringWrite->dstIndexInit = A4;
    ringWrite->mirFlags2 |= SCM_MIRF2_SPLIT_MARK;
    A4->src[0].indexReg = static_cast<u16>(id);

    // 3. The body reads t4 for the counter.
    for (MIR_INST_KRV* y = A8->next; y != nullptr && y != N11; y = y->next)
        for (u32 s = 0; s < 3; ++s)
            if (y->src[s].kind == SCM_MK_R && y->src[s].regNum == l.counter && scmLoopSplitSourceRead_krv(y, s))
                y->src[s].regNum = t4;

    // The sample reads its value from the ring.
    MIR_INST_KRV* S = l.S;
    S->opcode = EU_OP_FMOV;
    S->src[0] = operand(SCM_MK_R_XS, 1);
    S->src[0].indexKind = SCM_MK_ILPC;
    S->src[0].indexReg = static_cast<u16>(id);
    S->src[0].indexOffset = static_cast<u16>(channel);
    S->src[1] = MIR_SRC_REG{};
    S->src[2] = MIR_SRC_REG{};
    S->src[1].indexReg = S->src[2].indexReg = 0xFFFF;
    S->texWord = 0;
    S->texImm = 0;
    S->mirFlags &= ~SCM_MIRF_CHAN_MASK;
    S->mirFlags2 |= SCM_MIRF2_SPLIT_MARK;

    // 7. The ring and inner-loop steps after the update.
    at = U;
    const MIR_SRC_REG sixteen = operand(SCM_MK_IMM, kRingStart);
    MIR_INST_KRV* A9 = fill(res.take(), EU_OP_LPCMPI, kRingPredicate, SCM_MK_P, lpc(1), &sixteen, true);
    A9->compareMode = SCM_CMP_LT;
    A9->compareExt = 1;
    A9->compareAux = kSteps;
    (void)scmInsertMirInstAutoUpdate_krv(&at, sh, A9, 0);
    MIR_INST_KRV* A10 = fill(res.take(), EU_OP_IBLPC, 0, SCM_MK_VOID, lpc(0), &four, true);
    A10->compareMode = SCM_CMP_ALWAYS;
    A10->compareExt = 1;
    A10->compareAux = 1;
    A10->instClass = SCM_FLOW_ENDLOOP;
    (void)scmInsertMirInstAutoUpdate_krv(&at, sh, A10, 0);

    // 8. Targets.
    branchTo(A7, N11);
    branchTo(A8, N11);
    branchTo(N11, U);
    branchTo(A10, A5);
    branchTo(A5, E);
    A10->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    A5->loopParent = L;
    L->loopFirstChild = A5;
    (void)stepF;
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    return release();
}
