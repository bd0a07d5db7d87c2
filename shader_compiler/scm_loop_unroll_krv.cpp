// MIR loop simplification and unrolling, run on every compile right after
// MIR generation. Each innermost loop of every routine is gathered into a
// LOOP_US_INFO; with option bit 17 a loop that cannot run its body goes and a
// DX9 loop of one to three trips becomes straight code; with bit 16 as well a
// loop left as it was is unrolled inside itself. The copies are made in
// scm_loop_clone_krv.cpp.

#include "scm_loopopt.h"
#include "scm_stages.h"

namespace {

bool isLoopStart(const MIR_INST_KRV* m) { return m->instClass == SCM_FLOW_LOOP || m->instClass == SCM_FLOW_REP; }

bool optionSet(const SCM_SHADER_INFO_KRV* sh, u32 bit) { return ((sh->optionFlags >> bit) & 1u) != 0; }

// The instruction n places after m (null past the end of the list).
MIR_INST_KRV* after(MIR_INST_KRV* m, u32 n) {
    for (u32 i = 0; i < n && m != nullptr; ++i)
        m = m->next;
    return m;
}

bool isImmediate(const MIR_SRC_REG& s, u32 value) { return s.kind == SCM_MK_IMM && s.regNum == value; }

bool writes(const MIR_INST_KRV* m, u32 reg, u32 kind) {
    return (m->opcode & SCM_EUA_DST) && m->dstReg == reg && m->dstKind == kind;
}

// An instruction of the relocation lists the back end patches (a copy would
// not be in the list).
bool inRelocationList(const SCM_COMPILE_STATE_KRV* s, const MIR_INST_KRV* m) {
    for (const MIR_INST_KRV* r = s->callRelocList; r != nullptr; r = r->returnNext)
        if (r == m)
            return true;
    for (const MIR_INST_KRV* r = s->intpRelocList; r != nullptr; r = r->returnNext)
        if (r == m)
            return true;
    return false;
}

// The counting of a DX9 loop: a write of the loop register the start tests
// (any channel of it), or a MOVIMM whose result the loop end's predecessor adds.
bool countsOnly(const MIR_INST_KRV* m, const MIR_INST_KRV* start, const MIR_INST_KRV* end) {
    if (m->opcode & SCM_EUA_BRANCH)
        return false;
    const MIR_SRC_REG& counter = start->src[0];
    if ((m->opcode & SCM_EUA_DST) && m->dstKind == counter.kind && (m->dstReg & ~3u) == (counter.regNum & ~3u))
        return true;
    const MIR_INST_KRV* inc = end->prev;
    return m->opcode == EU_OP_MOVIMM && inc != m &&
           ((inc->src[0].kind == m->dstKind && inc->src[0].regNum == m->dstReg) ||
            (inc->src[1].kind == m->dstKind && inc->src[1].regNum == m->dstReg));
}

// Step 2: the body holds nothing but the loop's own counting.
u32 emptyBody(const SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* start, MIR_INST_KRV* end) {
    MIR_INST_KRV* body = start->next;
    if (scmIsDx10Program_krv(sh))
        return body == end ? 1u : 0u;
    if (end->prev == nullptr || end->prev->prev == nullptr)
        return 0;
    const MIR_INST_KRV* two = end->prev->prev;
    bool placed = false;
    if (start->instClass == SCM_FLOW_LOOP) {
        placed = end == after(start, two->opcode == EU_OP_MOVIMM ? 4u : 3u);
    } else if (start->instClass == SCM_FLOW_REP) {
        const MIR_SRC_REG& addend = end->prev->src[1];
        const bool one = two->opcode == EU_OP_MOVIMM && isImmediate(two->src[0], 1) && two->dstReg == addend.regNum &&
                         two->dstKind == addend.kind;
        placed = end == after(start, one ? 3u : 2u);
    }
    if (!placed)
        return 0;
    // The places alone do not say the instructions only count: one that
    // writes anything else keeps the loop.
    for (MIR_INST_KRV* m = body; m != end; m = m->next)
        if (!countsOnly(m, start, end))
            return 0;
    return 1;
}

// Steps 2 and 3: what the loop holds; false when its end cannot be found
// after its start in the list.
bool gather(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* start, LOOP_US_INFO* rec) {
    *rec = LOOP_US_INFO{};
    MIR_INST_KRV* exit = start->branchTarget;
    if (exit == nullptr || exit->prev == nullptr || exit->prev == start)
        return false;
    MIR_INST_KRV* end = exit->prev;
    rec->loopStart = start;
    rec->loopEnd = end;
    rec->testAtTop = (start->mirFlags & SCM_MIRF_FUSED_LOOP_BRANCH) ? 1u : 0u;
    const SCM_COMPILE_STATE_KRV* s = sh->compileState;
    MIR_INST_KRV* lastChained = nullptr;
    MIR_INST_KRV* m = start->next;
    for (; m != nullptr && m != end; m = m->next) {
        rec->bodyCount++;
        switch (m->instClass) {
        case SCM_FLOW_BREAK: rec->breakCount++; break;
        case SCM_FLOW_CONTINUE: rec->continueCount++; break;
        default:
            if (m->branchTarget != nullptr || m->branchTargetBlock != -1)
                rec->branchCount++;
            if (m->instClass == SCM_FLOW_SWITCH_BREAK)
                rec->switchBreakCount++;
            else if (m->instClass == SCM_FLOW_SWITCH)
                rec->switchCount++;
            break;
        }
        if (m->mirFlags & SCM_MIRF_CHAIN_MEMBER)
            lastChained = m;
        if (inRelocationList(s, m))
            rec->uncopyable = 1;
    }
    if (m != end)
        return false;
    if (lastChained != nullptr && lastChained != s->chainHead) {
        for (MIR_INST_KRV* a = exit; a != nullptr; a = a->next)
            if ((a->mirFlags & SCM_MIRF_CHAIN_MEMBER) && a->returnNext == lastChained) {
                rec->chainInst = a;
                break;
            }
    }
    rec->emptyBody = emptyBody(sh, start, end);
    return true;
}

// Every instruction of the routine of `m` whose branch target is `from`
// branches to `to` instead (marked as a branch target); the count of them.
u32 retarget(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, MIR_INST_KRV* from, MIR_INST_KRV* to) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, m->routineIndex);
    u32 n = 0;
    for (MIR_INST_KRV* i = rt != nullptr ? rt->firstMir : nullptr; i != nullptr; i = i->next) {
        if (i->branchTarget == from && i != from) {
            i->branchTarget = to;
            n++;
        }
        if (i == rt->lastMir)
            break;
    }
    if (n != 0 && to != nullptr)
        to->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    return n;
}

// Clears the branch-target mark of m unless an instruction of its routine
// still branches to it.
void dropTargetMark(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) {
    if (m == nullptr)
        return;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, m->routineIndex);
    for (MIR_INST_KRV* i = rt != nullptr ? rt->firstMir : nullptr; i != nullptr; i = i->next) {
        if (i->branchTarget == m)
            return;
        if (i == rt->lastMir)
            break;
    }
    m->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
}

// Takes first..last out of the list (their own links stay), keeping the
// routine's first and last instructions.
void unlinkRange(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* first, MIR_INST_KRV* last) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, first->routineIndex);
    MIR_INST_KRV* before = first->prev;
    MIR_INST_KRV* behind = last->next;
    if (rt != nullptr) {
        const bool wasFirst = rt->firstMir == first, wasLast = rt->lastMir == last;
        if (wasFirst && wasLast)
            rt->firstMir = rt->lastMir = nullptr;
        else if (wasFirst)
            rt->firstMir = behind;
        else if (wasLast)
            rt->lastMir = before;
    }
    if (before != nullptr)
        before->next = behind;
    if (behind != nullptr)
        behind->prev = before;
}

// Step 4: L leaves the loop tree.
void unlinkFromTree(MIR_INST_KRV* l) {
    MIR_INST_KRV* prev = l->loopPrevSibling;
    MIR_INST_KRV* next = l->loopNextSibling;
    if (prev != nullptr)
        prev->loopNextSibling = next;
    else if (l->loopParent != nullptr && l->loopParent->loopFirstChild == l)
        l->loopParent->loopFirstChild = next;
    if (next != nullptr)
        next->loopPrevSibling = prev;
}

bool straightCandidate(const LOOP_US_INFO* rec, i32 t) {
    return rec->iterateKnown && t >= 1 && t <= 3 && rec->bodyCount * static_cast<u32>(t) <= SCM_LOOP_COPY_LIMIT &&
           rec->breakCount == 0 && rec->continueCount == 0 && rec->branchCount == 0 && !rec->uncopyable;
}

// Handles one innermost loop (steps 2 to 5).
i32 handleLoop(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* l) {
    LOOP_US_INFO rec;
    if (!gather(sh, l, &rec))
        return 0;   // no loop end after the start: left as it is
    const i32 dx10 = scmIsDx10Program_krv(sh) ? 1 : 0;
    rec.iterateKnown = scmGetLoopIterateCount_krv(sh, l, &rec.iterate, dx10);
    if (!optionSet(sh, SCM_OPT_LOOP_SIMPLIFY))
        return 0;
    i32 done = 0;
    i32 r = scmDoLoopSimplification_krv(sh, &rec, &done, static_cast<u32>(dx10));
    if (r < 0)
        return r;
    if (!done && optionSet(sh, SCM_OPT_LOOP_UNROLL)) {
        r = scmDoLoopUnrolling_krv(sh, &rec, dx10);
        if (r < 0)
            return r;
    }
    return 0;
}

}  // namespace

i32 scmLoopUnrollingAndSimplificationOpt_krv(SCM_SHADER_INFO_KRV* shader) {
    if (shader == nullptr || shader->compileState == nullptr || shader->compileState->routines == nullptr)
        return SCM_OK;
    for (u32 r = 0; r < shader->routineCount; ++r) {
        ROUTINE_KRV* rt = &shader->compileState->routines[r];
        if (rt->firstMir == nullptr || rt->lastMir == nullptr)
            continue;
        const MIR_INST_KRV* stop = rt->lastMir->next;
        for (MIR_INST_KRV* m = rt->firstMir; m != nullptr && m != stop; m = m->next) {
            if (isLoopStart(m) && m->loopParent == nullptr && m->loopPrevSibling == nullptr) {
                const i32 res = scmUnrollSimplifyMostInteriorLoop_krv(shader, m);
                if (res < 0)
                    return res;
                break;
            }
        }
    }
    return SCM_OK;
}

i32 scmUnrollSimplifyMostInteriorLoop_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* loop) {
    // Siblings one after the other; nesting by recursion (its depth is the
    // loop nesting, which the translators bound).
    for (MIR_INST_KRV* l = loop; l != nullptr; l = l->loopNextSibling) {
        if (l->loopFirstChild != nullptr) {
            const i32 r = scmUnrollSimplifyMostInteriorLoop_krv(shader, l->loopFirstChild);
            if (r < 0)
                return r;
        } else if (!(l->mirFlags & SCM_MIRF_PEELED_LOOP)) {
            const i32 r = handleLoop(shader, l);
            if (r < 0)
                return r;
        }
    }
    return SCM_OK;
}

u32 scmGetLoopIterateCount_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* loop, V4_tag* count, i32 dx10) {
    (void)shader;
    if (dx10 || loop == nullptr || count == nullptr || loop->instClass != SCM_FLOW_LOOP)
        return 0;
    if (loop->opcode == EU_OP_IB && loop->compareMode != SCM_CMP_GE)
        return 0;
    const MIR_SRC_REG& limit = loop->src[1];
    const MIR_INST_KRV* m = loop->prev;
    for (u32 i = 0; i < 6 && m != nullptr; ++i, m = m->prev) {
        if (writes(m, limit.regNum, limit.kind)) {
            if (m->opcode != EU_OP_MOVIMM || m->src[0].kind != SCM_MK_IMM)
                return 0;   // the register is set otherwise last
            for (u32 c = 0; c < 4; ++c)
                count->v[c] = m->src[0].regNum;
            return 1;
        }
        // A branch, or a place a branch enters, between the move and the
        // loop may pass the move by.
        if ((m->opcode & SCM_EUA_BRANCH) || m->opcode == EU_OP_JUMP || (m->mirFlags & SCM_MIRF_BRANCH_TARGET))
            return 0;
    }
    return 0;
}

i32 scmDoLoopSimplification_krv(SCM_SHADER_INFO_KRV* shader, LOOP_US_INFO* rec, i32* done, u32 dx10) {
    *done = 0;
    MIR_INST_KRV* l = rec->loopStart;
    MIR_INST_KRV* e = rec->loopEnd;
    MIR_INST_KRV* body = l->next;
    MIR_INST_KRV* exit = e->next;
    const i32 t = static_cast<i32>(rec->iterate.v[0]);
    const bool breaksAtOnce = body != e && body->instClass == SCM_FLOW_BREAK;
    if (!breaksAtOnce && dx10)
        return SCM_OK;
    if (!breaksAtOnce && straightCandidate(rec, t)) {
        // Straightening: the body stays in place, L and E go.
        unlinkRange(shader, l, l);
        unlinkRange(shader, e, e);
        retarget(shader, body, l, body);
        dropTargetMark(shader, exit);
        const i32 r = scmCloneLoopBody_krv(shader, rec, static_cast<u32>(t - 1), 1, 0);
        if (r < 0)
            return r;
        unlinkFromTree(l);
        *done = 1;
        return SCM_OK;
    }
    if (!breaksAtOnce && !(rec->iterateKnown && t < 1) && !rec->emptyBody)
        return SCM_OK;
    // Removal of the whole loop.
    unlinkRange(shader, l, e);
    if (exit != nullptr) {
        const u32 moved = retarget(shader, exit, l, exit);
        if (moved == 0 && exit != l->loopNextSibling)
            dropTargetMark(shader, exit);
    }
    unlinkFromTree(l);
    *done = 1;
    return SCM_OK;
}

i32 scmDoLoopUnrolling_krv(SCM_SHADER_INFO_KRV* shader, LOOP_US_INFO* rec, i32 dx10) {
    if (rec->uncopyable)
        return SCM_OK;
    const u32 n = rec->bodyCount;
    if (dx10) {
        if (rec->breakCount <= 1 && rec->branchCount <= 1 && rec->continueCount == 0 && 2 * n <= SCM_LOOP_COPY_LIMIT)
            return scmCloneLoopBody_krv(shader, rec, 1, 0, 0);
        return SCM_OK;
    }
    if (!rec->iterateKnown || rec->breakCount != 0 || rec->continueCount != 0 || rec->branchCount != 0)
        return SCM_OK;
    const i32 t = static_cast<i32>(rec->iterate.v[0]);
    i32 u = 0;
    if (t == 1)
        return SCM_OK;
    if (t == 0) {
        u = 2;
    } else {
        if (2 * n > SCM_LOOP_COPY_LIMIT)
            return SCM_OK;
        if (t == 2)
            u = 2;
        else if (t == 3)
            u = 3 * n <= SCM_LOOP_COPY_LIMIT ? 3 : 2;
        else if (t >= 4)
            u = 4 * n <= SCM_LOOP_COPY_LIMIT ? 4 : (3 * n <= SCM_LOOP_COPY_LIMIT ? 3 : 2);
        else
            return SCM_OK;   // a negative count
    }
    const i32 rest = t % u;
    if (rest != 0) {
        const i32 r = n * static_cast<u32>(rest) <= SCM_LOOP_COPY_LIMIT
                          ? scmCloneLoopBody_krv(shader, rec, static_cast<u32>(rest), 1, 1)
                          : scmCloneLoopBody_krv(shader, rec, 1, 0, 1);
        if (r < 0)
            return r;
    }
    MIR_SRC_REG& limit = rec->loopStart->src[1];
    limit.kind = SCM_MK_IMM;
    limit.regNum = static_cast<u32>((t / u) * u);
    limit.modifier = SCM_MIRMOD_NONE;
    limit.indexReg = 0xFFFF;
    return scmCloneLoopBody_krv(shader, rec, static_cast<u32>(u - 1), 0, 0);
}
