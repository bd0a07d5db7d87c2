// Shader compiler: marking of uniform ifs and loops (option bit 39, run by
// dead-code elimination). An if or loop whose condition has the same value
// in every lane stays a branch: if-conversion leaves blocks with
// noIfConversion alone. A value is uniform when it comes from immediates and
// constants, or from counters that start so and step by an immediate, and
// every definition of it is reached the same way by every lane (no
// varying if around it in its loop, and every loop around it uniform).
// Any doubt leaves the branch unmarked: fewer marks are always correct.

#include "scm_dfa.h"
#include "scm_redundancy.h"

namespace {

constexpr u32 kMaxDepth = 48;   // recursion bound of the value and loop tests

struct Ctx {
    SCM_SHADER_INFO_KRV* sh;
    ROUTINE_KRV* rt;
    u32 routine;
    u32 blocks;                          // blocks in use
    // Values and loops being examined (assumed uniform meanwhile), at most
    // one per recursion level; the loops' ENDLOOP / ENDREP blocks beside them.
    const MIR_INST_KRV* values[kMaxDepth + 2];
    u32 valueCount;
    u32 loops[kMaxDepth + 2];
    u32 loopEnds[kMaxDepth + 2];
    u32 loopCount;
};

bool guarded(const MIR_INST_KRV* m) {
    const MIR_PRED_SLOT& g = m->pred[SCM_PRED_GUARD];
    return g.valid && !(g.reg == SCM_PRED_ALWAYS && !g.negate);
}

bool conditional(const MIR_INST_KRV* m) {
    return (m->opcode & SCM_EUA_BRANCH) && m->compareMode != SCM_CMP_NONE && m->compareMode != SCM_CMP_ALWAYS;
}

BASIC_BLOCK* blockOf(Ctx& c, u32 b) { return b < c.blocks ? &c.rt->blocks[b] : nullptr; }

// Kinds that hold the same value in every lane by themselves.
bool uniformKind(u32 kind) { return kind == SCM_MK_IMM || kind == SCM_MK_CONST_SLOT || kind == SCM_MK_PDC; }

// The blocks of routine c from b on: the block of the ENDLOOP or ENDREP of the loop headed by block h.
u32 loopEnd(Ctx& c, u32 h) {
    for (u32 i = h + 1; i < c.blocks; ++i) {
        const BASIC_BLOCK* b = &c.rt->blocks[i];
        if ((b->flowType == SCM_FLOW_ENDLOOP || b->flowType == SCM_FLOW_ENDREP) && b->loopHeader == h)
            return i;
    }
    return SCM_NONE;
}

// Where the if that block i ends with closes: the block of the instruction
// before its target, or of that instruction's target when it is an ELSE.
u32 ifEnd(Ctx& c, u32 i) {
    const MIR_INST_KRV* l = c.rt->blocks[i].lastMir;
    if (l == nullptr || l->branchTarget == nullptr || l->branchTarget->prev == nullptr)
        return SCM_NONE;
    const MIR_INST_KRV* p = l->branchTarget->prev;
    if (p->instClass == SCM_FLOW_ELSE) {
        if (p->branchTarget == nullptr || p->branchTarget->prev == nullptr)
            return SCM_NONE;
        p = p->branchTarget->prev;
    }
    return p->routineIndex == c.routine ? p->blockIndex : SCM_NONE;
}

bool uniformLoop(Ctx& c, const MIR_INST_KRV* l, u32 depth);
bool reachedUniformly(Ctx& c, u32 b, u32 depth);

// I's value is the same in every lane. Counter steps (an add of an
// immediate) count only inside the loop whose test is examined: after the
// loop, lanes that left it at different times hold different counts.
bool sameForAllChannels(Ctx& c, const MIR_INST_KRV* i, u32 depth) {
    if (i == nullptr || i == SCM_PSEUDO_ENTRY_INST || i == SCM_PSEUDO_EXIT_INST || depth > kMaxDepth)
        return false;   // a value at entry differs per lane
    for (u32 n = 0; n < c.valueCount; ++n)
        if (c.values[n] == i)
            return true;   // a counter's own step: uniform when everything else is
    if (i->routineIndex != c.routine || guarded(i) || !(i->opcode & SCM_EUA_DST) || i->dstKind != SCM_MK_R ||
        !reachedUniformly(c, i->blockIndex, depth + 1))
        return false;
    const bool copy = i->opcode == EU_OP_FMOV || i->opcode == EU_OP_FXTFL || i->opcode == EU_OP_MOV ||
                      i->opcode == EU_OP_MOVIMM;
    if (copy)
        return uniformKind(i->src[0].kind);
    const bool step = (i->opcode == EU_OP_FADD || i->opcode == EU_OP_IADD || i->opcode == EU_OP_IADDI) &&
                      i->src[0].kind == SCM_MK_R && i->src[1].kind == SCM_MK_IMM;
    if (!step || c.loopCount == 0 || i->blockIndex <= c.loops[c.loopCount - 1] ||
        i->blockIndex > c.loopEnds[c.loopCount - 1] || c.valueCount >= kMaxDepth + 2)
        return false;
    c.values[c.valueCount++] = i;
    bool all = true, any = false;
    u32 def = SCM_NONE, use = SCM_NONE;
    DEFINITIONS_LIST_KRV* defs = c.sh->compileState->defs;
    MIR_INST_KRV* reader = const_cast<MIR_INST_KRV*>(i);
    for (u32 ok = scmFindFirstDefForUsage_krv(c.sh, i->src[0].regNum, reader, &def, &use); ok && all;
         ok = scmFindNextDefForUsage_krv(c.sh, i->src[0].regNum, reader, &def, &use)) {
        any = true;
        all = sameForAllChannels(c, defs->defs[def].inst, depth + 1);
    }
    c.valueCount--;
    return all && any;
}

// Source s of m holds the same value in every lane; `single` asks for one
// reaching definition.
bool uniformSource(Ctx& c, const MIR_INST_KRV* m, u32 s, bool single, u32 depth) {
    const MIR_SRC_REG& src = m->src[s];
    if (uniformKind(src.kind))
        return true;
    if (src.kind != SCM_MK_R)
        return false;   // inputs, indexed registers, predicates: per lane
    u32 def = SCM_NONE, use = SCM_NONE, count = 0;
    bool all = true;
    DEFINITIONS_LIST_KRV* defs = c.sh->compileState->defs;
    MIR_INST_KRV* reader = const_cast<MIR_INST_KRV*>(m);
    for (u32 ok = scmFindFirstDefForUsage_krv(c.sh, src.regNum, reader, &def, &use); ok && all;
         ok = scmFindNextDefForUsage_krv(c.sh, src.regNum, reader, &def, &use)) {
        ++count;
        all = sameForAllChannels(c, defs->defs[def].inst, depth + 1);
    }
    return all && count > 0 && (!single || count == 1);
}

// A branch tests the same condition in every lane.
bool uniformCondition(Ctx& c, const MIR_INST_KRV* m, bool single, u32 depth) {
    if (!conditional(m))
        return true;
    const u32 op = scmEuOp16(m->opcode);
    if (op < 0x1910u || op > 0x1914u)
        return false;   // predicate branches: per lane
    return uniformSource(c, m, 0, single, depth) && uniformSource(c, m, 1, single, depth);
}

bool fakeBranch(Ctx& c, const MIR_INST_KRV* b, u32 depth) {
    if (b->opcode != EU_OP_IB || (b->instClass != SCM_FLOW_IF_BOOL && b->instClass != SCM_FLOW_IF_CMP))
        return false;
    // Inside a loop under examination a counter reaches from before the loop
    // and from its step: both are taken when both are uniform.
    return uniformCondition(c, b, c.loopCount == 0, depth);
}

// Every if around block b inside its loop is uniform (and no switch is).
bool inFakeBranch(Ctx& c, u32 b, u32 depth) {
    BASIC_BLOCK* target = blockOf(c, b);
    if (target == nullptr || depth > kMaxDepth)
        return false;
    const u32 header = target->loopHeader;
    for (u32 i = header == 0 ? 2u : header + 1u; i < b && i < c.blocks; ++i) {
        BASIC_BLOCK* x = &c.rt->blocks[i];
        if (x->unreachable || x->loopHeader != header || x->lastMir == nullptr)
            continue;
        const MIR_INST_KRV* l = x->lastMir;
        const u32 ft = l->instClass;
        if (ft == SCM_FLOW_IF_CMP || ft == SCM_FLOW_IF_PRED) {
            const u32 end = ifEnd(c, i);
            if (end == SCM_NONE || end <= i)
                return false;
            if (end < b) {
                i = end;   // the if closes before b: go on after it
                continue;
            }
            if (!fakeBranch(c, l, depth + 1))
                return false;
        } else if (ft == SCM_FLOW_LOOP || ft == SCM_FLOW_REP) {
            const u32 end = loopEnd(c, i);
            if (end == SCM_NONE)
                return false;
            if (end < b)
                i = end;
        } else if (ft == SCM_FLOW_SWITCH || ft == SCM_FLOW_DEFAULT || ft == SCM_FLOW_SWITCH_BREAK) {
            return false;
        } else if (conditional(l) && ft != SCM_FLOW_IF_BOOL && ft != SCM_FLOW_IF_KEEP && ft != SCM_FLOW_BREAK &&
                   ft != SCM_FLOW_CONTINUE && ft != SCM_FLOW_ENDLOOP && ft != SCM_FLOW_ENDREP &&
                   ft != SCM_FLOW_RET && ft != SCM_FLOW_CALL_COND) {
            return false;   // a conditional branch of no known shape: its reach is not known
        }
    }
    return true;
}

// Block b runs the same way in every lane that reaches its loop level: no
// varying if around it, and every loop around it uniform.
bool reachedUniformly(Ctx& c, u32 b, u32 depth) {
    for (u32 guard = 0; guard < kMaxDepth; ++guard) {
        BASIC_BLOCK* x = blockOf(c, b);
        if (x == nullptr || !inFakeBranch(c, b, depth + 1))
            return false;
        const u32 h = x->loopHeader;
        if (h == 0)
            return true;
        BASIC_BLOCK* head = blockOf(c, h);
        if (head == nullptr || head->lastMir == nullptr || h == b || !uniformLoop(c, head->lastMir, depth + 1))
            return false;
        b = h;
    }
    return false;
}

// The loop that L heads runs the same iterations in every lane.
bool uniformLoop(Ctx& c, const MIR_INST_KRV* l, u32 depth) {
    if ((l->opcode != EU_OP_IB && l->opcode != EU_OP_B_2SRC) ||
        (l->instClass != SCM_FLOW_LOOP && l->instClass != SCM_FLOW_REP) || depth > kMaxDepth ||
        l->routineIndex != c.routine)
        return false;
    const u32 h = l->blockIndex;
    for (u32 n = 0; n < c.loopCount; ++n)
        if (c.loops[n] == h)
            return true;   // its own counter: uniform when everything else is
    const u32 end = loopEnd(c, h);
    if (end == SCM_NONE)
        return false;
    if (c.loopCount >= kMaxDepth + 2)
        return false;
    c.loops[c.loopCount] = h;
    c.loopEnds[c.loopCount++] = end;
    bool ok = uniformCondition(c, l, false, depth);
    const MIR_INST_KRV* back = c.rt->blocks[end].lastMir;
    if (ok && back != nullptr)
        ok = uniformCondition(c, back, false, depth);
    for (u32 i = h + 1; ok && i < end; ++i) {
        const BASIC_BLOCK* x = &c.rt->blocks[i];
        if (x->unreachable || x->loopHeader != h)
            continue;
        if (x->flowType == SCM_FLOW_BREAK || x->flowType == SCM_FLOW_CONTINUE)
            ok = inFakeBranch(c, i, depth + 1);
    }
    c.loopCount--;
    return ok;
}

Ctx context(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    Ctx c{};
    c.sh = sh;
    c.rt = scmGetRoutine_krv(sh, routine);
    c.routine = routine;
    while (c.rt != nullptr && c.rt->blocks != nullptr && c.blocks < c.rt->blockCapacity && c.rt->blocks[c.blocks].used)
        c.blocks++;
    return c;
}

void markLoop(Ctx& c, u32 h, u32 end) {
    c.rt->blocks[h].noIfConversion = 1;
    c.rt->blocks[end].noIfConversion = 1;
    for (u32 i = h + 1; i < end; ++i) {
        BASIC_BLOCK* x = &c.rt->blocks[i];
        if (!x->unreachable && x->loopHeader == h &&
            (x->flowType == SCM_FLOW_BREAK || x->flowType == SCM_FLOW_CONTINUE))
            x->noIfConversion = 1;
    }
}

}  // namespace

u32 scmIsFakeBranch_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* branch) {
    if (branch == nullptr)
        return 0;
    Ctx c = context(sh, branch->routineIndex);
    return c.rt != nullptr && fakeBranch(c, branch, 0) ? 1u : 0u;
}

u32 scmIsSameForAllChannel_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, MIR_INST_KRV* origin) {
    if (inst == nullptr || inst == SCM_PSEUDO_ENTRY_INST)
        return 0;
    Ctx c = context(sh, inst->routineIndex);
    if (c.rt == nullptr)
        return 0;
    if (origin != nullptr)
        c.values[c.valueCount++] = origin;
    return sameForAllChannels(c, inst, 0) ? 1u : 0u;
}

u32 scmIsInFakeBranch_krv(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* block) {
    for (u32 r = 0; block != nullptr && r < sh->routineCount; ++r) {
        Ctx c = context(sh, r);
        if (c.rt != nullptr && block >= c.rt->blocks && block < c.rt->blocks + c.blocks)
            return inFakeBranch(c, static_cast<u32>(block - c.rt->blocks), 0) ? 1u : 0u;
    }
    return 0;
}

u32 scmIsFakeDynamicBranchForLoop_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* loop) {
    if (loop == nullptr)
        return 0;
    Ctx c = context(sh, loop->routineIndex);
    return c.rt != nullptr && uniformLoop(c, loop, 0) ? 1u : 0u;
}

void scmSkipIfConversion_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0 || s->defs == nullptr ||
        s->defs->defs == nullptr)
        return;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    {
        Ctx c0 = context(sh, 0);
        for (u32 i = 2; c0.rt != nullptr && i < c0.blocks; ++i)
            if (!c0.rt->blocks[i].unreachable && c0.rt->blocks[i].flowType == SCM_FLOW_RET)
                return;   // returns from the main program: no marks
    }
    for (u32 r = 0; r < sh->routineCount; ++r) {
        Ctx c = context(sh, r);
        if (c.rt == nullptr)
            continue;
        const MIR_INST_KRV* skipTo = nullptr;
        bool skipAll = false;
        for (u32 i = 2; i < c.blocks && !skipAll; ++i) {
            BASIC_BLOCK* b = &c.rt->blocks[i];
            MIR_INST_KRV* l = b->lastMir;
            if (b->unreachable || l == nullptr)
                continue;
            if (skipTo != nullptr) {
                if (l == skipTo)
                    skipTo = nullptr;
                continue;
            }
            const u32 ft = l->instClass;
            if ((ft == SCM_FLOW_IF_CMP || ft == SCM_FLOW_IF_BOOL) && !fakeBranch(c, l, 0)) {
                const MIR_INST_KRV* t = l->branchTarget;
                const MIR_INST_KRV* p = t != nullptr ? t->prev : nullptr;
                if (p != nullptr && p->instClass == SCM_FLOW_ELSE && p->branchTarget != nullptr)
                    p = p->branchTarget->prev;
                if (p == nullptr)
                    skipAll = true;
                skipTo = p;
                if (skipTo == l)
                    skipTo = nullptr;
            } else if (ft == SCM_FLOW_IF_BOOL || ft == SCM_FLOW_IF_CMP) {
                l->instClass = SCM_FLOW_IF_KEEP;
                b->flowType = SCM_FLOW_IF_KEEP;
                b->noIfConversion = 1;
                const MIR_INST_KRV* t = l->branchTarget;
                const MIR_INST_KRV* p = t != nullptr ? t->prev : nullptr;
                if (p != nullptr && p->instClass == SCM_FLOW_ELSE && p->routineIndex == r &&
                    p->blockIndex < c.blocks)
                    c.rt->blocks[p->blockIndex].noIfConversion = 1;
            } else if (ft == SCM_FLOW_SWITCH) {
                skipAll = true;   // nothing after a switch is marked
            } else if (ft == SCM_FLOW_LOOP || ft == SCM_FLOW_REP) {
                const u32 end = loopEnd(c, i);
                if (end == SCM_NONE) {
                    skipAll = true;
                } else if (uniformLoop(c, l, 0) && reachedUniformly(c, i, 0)) {
                    markLoop(c, i, end);
                } else {
                    skipTo = c.rt->blocks[end].lastMir;
                    if (skipTo == nullptr)
                        skipAll = true;
                }
            }
        }
    }
}
