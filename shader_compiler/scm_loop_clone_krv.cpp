// Copies of a loop body for loop straightening, unrolling and peeling. Each
// copy is made instruction by instruction and then fixed: branches inside the
// copied range go to the copies of their targets, a branch to the loop end
// goes on to what follows the copy, the lists linked through chainLink
// (BREAKs, SWITCHes and their BREAKs) are linked among the copies, and
// pending-branch chain members join the compile's chain.

#include <cstring>

#include "scm_loopopt.h"

namespace {

struct MapEntry {
    MIR_INST_KRV* from;
    MIR_INST_KRV* copy;
};

MIR_INST_KRV* copyOf(const MapEntry* map, u32 n, const MIR_INST_KRV* m) {
    for (u32 i = 0; i < n; ++i)
        if (map[i].from == m)
            return map[i].copy;
    return nullptr;
}

bool keepsTarget(u32 role) {
    return role == SCM_FLOW_BREAK || role == SCM_FLOW_CONTINUE || role == SCM_FLOW_CALL || role == SCM_FLOW_CALL_COND;
}

void markTarget(MIR_INST_KRV* m) {
    if (m != nullptr)
        m->mirFlags |= SCM_MIRF_BRANCH_TARGET;
}

struct Cloner {
    SCM_SHADER_INFO_KRV* sh;
    LOOP_US_INFO* rec;
    MIR_INST_KRV* first;   // the range
    MIR_INST_KRV* last;
    MapEntry* map;
    u32 count;             // instructions of the range
    MIR_INST_KRV* peelExit;   // peeling into a new loop: what follows its end (else null)
    MIR_INST_KRV* peelEnd;

    // One copy of the range behind *cursor (before it with `before`); the
    // cursor ends on the copy's last instruction.
    i32 copyRange(MIR_INST_KRV** cursor, i32 before, MIR_INST_KRV** copyFirst) {
        u32 i = 0;
        for (MIR_INST_KRV* m = first;; m = m->next, ++i) {
            MIR_INST_KRV* from = m;
            const i32 r = scmCopyLoopInstruction_krv(sh, cursor, &from, i == 0 ? before : 0);
            if (r != SCM_OK)
                return r;
            map[i] = MapEntry{m, *cursor};
            if (i == 0)
                *copyFirst = *cursor;
            if (m == last)
                break;
        }
        return SCM_OK;
    }

    // The fixes of one copy.
    void fix() {
        MIR_INST_KRV* end = rec->loopEnd;
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        for (u32 i = 0; i < count; ++i) {
            MIR_INST_KRV* src = map[i].from;
            MIR_INST_KRV* c = map[i].copy;
            c->loopFirstChild = c->loopParent = c->loopNextSibling = c->loopPrevSibling = nullptr;
            if (src == rec->loopStart && rec->testAtTop) {
                // The loop's own test inside the loop: leaving becomes going to the end.
                c->instClass = SCM_FLOW_IF_CMP;
                c->branchTarget = end;
                c->mirFlags &= ~(SCM_MIRF_FUSED_LOOP_BRANCH | SCM_MIRF_DX10_LOOP | SCM_MIRF_ROUTINE_END);
                c->servedInst = nullptr;
                c->loopBackBranch = nullptr;
                markTarget(end);
            } else if (!keepsTarget(src->instClass) && src->branchTarget != nullptr) {
                MIR_INST_KRV* t = copyOf(map, count, src->branchTarget);
                if (t != nullptr)
                    c->branchTarget = t;
            }
            if (peelExit != nullptr && src->instClass == SCM_FLOW_BREAK) {
                c->branchTarget = peelExit;
                markTarget(peelExit);
            } else if (peelExit != nullptr && src->instClass == SCM_FLOW_CONTINUE) {
                c->branchTarget = peelEnd;
                markTarget(peelEnd);
            }
            if (c->mirFlags & SCM_MIRF_GROUP_NEXT)
                c->groupLeader = c->next;
            if (src->mirFlags & SCM_MIRF_CHAIN_MEMBER) {
                c->returnNext = s->chainHead;
                s->chainHead = c;
            } else if (src->returnNext != nullptr) {
                // BREAK lists, a SWITCH's cases, a switch BREAK list: among the copies.
                MIR_INST_KRV* t = copyOf(map, count, src->returnNext);
                if (t != nullptr)
                    c->returnNext = t;
            }
        }
    }
};

// Branches of first..last to the loop end, other than CONTINUEs and (with
// the test at the top) the copied loop test that starts the range, go to `to`.
void goOn(MIR_INST_KRV* first, MIR_INST_KRV* last, MIR_INST_KRV* end, MIR_INST_KRV* to, bool testAtTop) {
    for (MIR_INST_KRV* m = first;; m = m->next) {
        if (m->branchTarget == end && m->instClass != SCM_FLOW_CONTINUE && !(testAtTop && m == first)) {
            m->branchTarget = to;
            markTarget(to);
        }
        if (m == last)
            break;
    }
}

// The instructions of a routine branching to `from` from outside first..last
// branch to `to`.
void retargetOutside(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* from, MIR_INST_KRV* to, MIR_INST_KRV* first,
                     MIR_INST_KRV* last) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, from->routineIndex);
    bool inside = false;
    for (MIR_INST_KRV* i = rt != nullptr ? rt->firstMir : nullptr; i != nullptr; i = i->next) {
        if (i == first)
            inside = true;
        if (!inside && i->branchTarget == from && i != to) {
            i->branchTarget = to;
            markTarget(to);
        }
        if (i == last)
            inside = false;
        if (i == rt->lastMir)
            break;
    }
}

// Peeling into a loop of its own: copies of L and E in front of L; the new
// start takes over L's place in the loop tree. The cursor ends on the new start.
i32 makePeelLoop(SCM_SHADER_INFO_KRV* sh, LOOP_US_INFO* rec, MIR_INST_KRV** newStart, MIR_INST_KRV** newEnd) {
    MIR_INST_KRV* l = rec->loopStart;
    MIR_INST_KRV* cursor = l;
    MIR_INST_KRV* from = l;
    i32 r = scmCopyLoopInstruction_krv(sh, &cursor, &from, 1);
    if (r != SCM_OK)
        return r;
    MIR_INST_KRV* ls = cursor;
    from = rec->loopEnd;
    r = scmCopyLoopInstruction_krv(sh, &cursor, &from, 0);
    if (r != SCM_OK)
        return r;
    MIR_INST_KRV* le = cursor;
    // Branches that entered L from in front of it enter the new loop first.
    retargetOutside(sh, l, ls, l, rec->loopEnd);
    ls->branchTarget = l;
    le->branchTarget = ls;
    markTarget(ls);
    markTarget(l);
    ls->mirFlags |= SCM_MIRF_PEELED_LOOP;
    ls->loopFirstChild = nullptr;
    ls->loopParent = l->loopParent;
    ls->loopPrevSibling = l->loopPrevSibling;
    ls->loopNextSibling = l;
    if (l->loopPrevSibling != nullptr)
        l->loopPrevSibling->loopNextSibling = ls;
    else if (l->loopParent != nullptr && l->loopParent->loopFirstChild == l)
        l->loopParent->loopFirstChild = ls;
    l->loopPrevSibling = ls;
    if (l->mirFlags & SCM_MIRF_CHAIN_MEMBER) {
        ls->returnNext = l->returnNext;
        l->returnNext = ls;
    }
    le->loopFirstChild = le->loopParent = le->loopNextSibling = le->loopPrevSibling = nullptr;
    *newStart = ls;
    *newEnd = le;
    return SCM_OK;
}

}  // namespace

i32 scmCopyLoopInstruction_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV** cursor, MIR_INST_KRV** from, i32 before) {
    MIR_INST_KRV* at = *cursor;
    MIR_INST_KRV* fresh = scmGetMirInstFromFree_krv(shader);
    if (fresh == nullptr)
        return SCM_E_OUTOFMEMORY;
    scmInitMirInst_krv(fresh);
    const MIR_INST_KRV* src = *from;
    const u32 pool = fresh->poolIndex;
    std::memcpy(static_cast<void*>(fresh), src, sizeof(MIR_INST_KRV));
    fresh->poolIndex = pool;
    fresh->next = fresh->prev = nullptr;
    if (before && at != nullptr && at->prev == nullptr) {
        // In front of the first instruction: the list's start moves, the
        // branch-target mark stays where it is.
        ROUTINE_KRV* rt = scmGetRoutine_krv(shader, at->routineIndex);
        fresh->next = at;
        at->prev = fresh;
        if (rt != nullptr && rt->firstMir == at)
            rt->firstMir = fresh;
        *cursor = fresh;
        return SCM_OK;
    }
    MIR_INST_KRV* point = before && at != nullptr ? at->prev : at;
    const i32 r = scmInsertMirInstAutoUpdate_krv(&point, shader, fresh, 0);
    if (r != SCM_OK)
        return r;
    fresh->routineIndex = src->routineIndex;
    fresh->blockIndex = src->blockIndex;
    fresh->sourceId = src->sourceId;
    *cursor = fresh;
    return SCM_OK;
}

i32 scmCloneLoopBody_krv(SCM_SHADER_INFO_KRV* shader, LOOP_US_INFO* rec, u32 copies, i32 straight, i32 peel) {
    if (copies == 0)
        return SCM_OK;
    MIR_INST_KRV* l = rec->loopStart;
    MIR_INST_KRV* e = rec->loopEnd;
    MIR_INST_KRV* exit = e->next;
    Cloner c{shader, rec, l->next, e->prev, nullptr, 0, nullptr, nullptr};
    if (c.first == e)
        return SCM_OK;   // nothing to copy
    if (!peel && !straight && rec->testAtTop)
        c.first = l;
    for (MIR_INST_KRV* m = c.first;; m = m->next) {
        c.count++;
        if (m == c.last)
            break;
    }
    MIR_INST_KRV* cursor = nullptr;
    i32 before = 0;
    MIR_INST_KRV* anchor = nullptr;   // what follows the last copy
    if (peel && !straight) {
        MIR_INST_KRV* ls = nullptr;
        MIR_INST_KRV* le = nullptr;
        const i32 r = makePeelLoop(shader, rec, &ls, &le);
        if (r != SCM_OK)
            return r;
        cursor = ls;
        anchor = le;
        c.peelExit = l;
        c.peelEnd = le;
    } else if (peel) {
        cursor = l->prev != nullptr ? l->prev : l;
        before = l->prev == nullptr ? 1 : 0;
        anchor = l;
    } else if (straight) {
        cursor = c.last;
        anchor = exit;
    } else {
        cursor = e->prev;
        anchor = e;
    }
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(shader->compilerInfo, c.count * sizeof(MapEntry), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    c.map = static_cast<MapEntry*>(mem);
    // A branch to the loop end (not a CONTINUE, not the loop's own test)
    // goes on to what follows its copy: the next copy, after the last one the
    // anchor. The original range is followed by the first copy unless the
    // copies go in front of it.
    MIR_INST_KRV* prevFirst = peel ? nullptr : c.first;
    MIR_INST_KRV* prevLast = c.last;
    i32 r = SCM_OK;
    for (u32 k = 0; k < copies; ++k) {
        MIR_INST_KRV* copyFirst = nullptr;
        r = c.copyRange(&cursor, before, &copyFirst);
        before = 0;
        if (r != SCM_OK)
            break;
        c.fix();
        if (prevFirst != nullptr)
            goOn(prevFirst, prevLast, e, copyFirst, c.first == l);
        prevFirst = copyFirst;
        prevLast = cursor;
    }
    if (r == SCM_OK && anchor != e)
        goOn(prevFirst, prevLast, e, anchor, c.first == l);
    scmFreeCompilerMemory_krv(shader->compilerInfo, c.map);
    if (r != SCM_OK)
        return r;
    if (peel && straight) {
        l->branchTarget = exit;
        markTarget(exit);
    }
    return SCM_OK;
}
