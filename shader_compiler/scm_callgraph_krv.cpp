// The routines' call graph: pre- and post-order walks, dropping the routines
// the main routine cannot reach, and one-body interfaces for plain calls.

#include <cstring>

#include "scm_controlflow.h"
#include "scm_flowfuncs.h"
#include "scm_stages.h"

namespace {

u32 linkCount(const SCM_COMPILE_STATE_KRV* s) {
    return s->callLinkCount < s->callLinkCapacity ? s->callLinkCount : s->callLinkCapacity;
}

// The walk: an explicit stack of (routine, next callee link) pairs; a routine
// is marked when pushed, so the stack holds at most one entry per routine.
void walkCalls(SCM_SHADER_INFO_KRV* sh, u32 start, u32* order, int* count, bool post) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 n = sh->routineCount;
    if (s == nullptr || s->routines == nullptr || start >= n || s->routines[start].walkMark)
        return;
    void* mem = nullptr;
    const u64 bytes = static_cast<u64>(n) * 2u * sizeof(u32);
    if (bytes > 0x7FFFFFFFull || scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(bytes), &mem) != SCM_OK)
        return;   // out of memory is noted for the compile
    u32* stack = static_cast<u32*>(mem);
    ROUTINE_KRV* rt = s->routines;
    const u32 links = linkCount(s);
    u32 depth = 0;
    auto push = [&](u32 r) {
        rt[r].walkMark = 1;
        if (!post && order != nullptr && count != nullptr)
            order[(*count)++] = r;
        stack[2 * depth] = r;
        stack[2 * depth + 1] = rt[r].callees < 0 ? SCM_NONE : static_cast<u32>(rt[r].callees);
        depth++;
    };
    push(start);
    while (depth > 0) {
        const u32 r = stack[2 * (depth - 1)];
        u32& link = stack[2 * (depth - 1) + 1];
        if (link != SCM_NONE && link < links) {
            const SCM_CALL_LINK_KRV& l = s->callLinkArray[link];
            link = static_cast<i32>(l.next) < 0 ? SCM_NONE : l.next;
            if (l.routine < n && !rt[l.routine].walkMark)
                push(l.routine);
            continue;
        }
        depth--;
        if (post && order != nullptr && count != nullptr)
            order[(*count)++] = r;
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
}

// Removes from routine `callee`'s caller list the first link naming `caller`.
void unlinkCaller(SCM_COMPILE_STATE_KRV* s, ROUTINE_KRV* callee, u32 caller) {
    const u32 links = linkCount(s);
    i32* at = &callee->callers;
    for (u32 steps = 0; *at >= 0 && static_cast<u32>(*at) < links && steps <= links; ++steps) {
        SCM_CALL_LINK_KRV& l = s->callLinkArray[*at];
        if (l.routine == caller) {
            *at = static_cast<i32>(l.next) < 0 ? -1 : static_cast<i32>(l.next);
            return;
        }
        at = reinterpret_cast<i32*>(&l.next);
    }
}

// Which embedded flow record `flow` names: 1 class 0, 2 the shared one, 0 none.
int flowKind(const ROUTINE_KRV* r) {
    return r->flow == &r->crfFlow ? 1 : r->flow == &r->otherFlow ? 2 : 0;
}

void setFlowKind(ROUTINE_KRV* r, int kind) {
    if (kind == 1)
        r->flow = &r->crfFlow;
    else if (kind == 2)
        r->flow = &r->otherFlow;
}

// Exchanges two routine records; `flow` keeps naming the record's own storage.
void swapRoutines(ROUTINE_KRV* a, ROUTINE_KRV* b) {
    const int ka = flowKind(a), kb = flowKind(b);
    ROUTINE_KRV t;
    std::memcpy(&t, a, sizeof(t));
    std::memcpy(a, b, sizeof(t));
    std::memcpy(b, &t, sizeof(t));
    setFlowKind(a, kb);
    setFlowKind(b, ka);
}

}  // namespace

void scmCallGraphPreOrder_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32* order, int* count) {
    walkCalls(sh, routine, order, count, false);
}

void scmCallGraphPostOrder_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32* order, int* count) {
    walkCalls(sh, routine, order, count, true);
}

i32 scmRemoveUnreachableRoutines_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 n = sh->routineCount;
    if (s == nullptr || s->routines == nullptr || n == 0)
        return 1;
    if (s->routineOrder == nullptr) {
        void* p = nullptr;
        if (static_cast<u64>(n) * 4u > 0x7FFFFFFFull ||
            scmAllocateCompilerMemory_krv(sh->compilerInfo, n * 4u, &p) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        s->routineOrder = static_cast<u32*>(p);
    }
    ROUTINE_KRV* rt = s->routines;
    for (u32 r = 0; r < n; ++r)
        rt[r].walkMark = 0;
    int reached = 0;
    scmCallGraphPostOrder_krv(sh, 0, s->routineOrder, &reached);
    auto done = [&](i32 result) {
        scmFreeCompilerMemory_krv(sh->compilerInfo, s->routineOrder);
        s->routineOrder = nullptr;
        return result;
    };
    if (static_cast<u32>(reached) == n)
        return done(1);

    // The order array becomes the map of old to new routine numbers.
    u32* newIndex = s->routineOrder;
    u32 next = 0;
    for (u32 r = 0; r < n; ++r)
        newIndex[r] = rt[r].walkMark ? next++ : SCM_NONE;
    const u32 links = linkCount(s);
    const u32 words = (n + 31) / 32;

    // Dropped routines first: their links leave the callees' caller lists and
    // their instructions leave the shader's list.
    for (u32 r = 0; r < n; ++r) {
        if (rt[r].walkMark)
            continue;
        u32 steps = 0;
        for (i32 l = rt[r].callees; l >= 0 && static_cast<u32>(l) < links && steps <= links; ++steps) {
            const SCM_CALL_LINK_KRV& link = s->callLinkArray[l];
            if (link.routine < n)
                unlinkCaller(s, &rt[link.routine], r);
            l = static_cast<i32>(link.next);
        }
        MIR_INST_KRV* a = rt[r].firstMir;
        MIR_INST_KRV* b = rt[r].lastMir != nullptr ? rt[r].lastMir : a;
        if (a != nullptr) {
            if (a->prev != nullptr)
                a->prev->next = b->next;
            if (b->next != nullptr)
                b->next->prev = a->prev;
        }
    }
    // Reached routines move down. A record is exchanged with the dropped one
    // at its new place, so every block array stays held by exactly one
    // record and is released with the routines.
    for (u32 r = 0; r < n; ++r) {
        const u32 to = newIndex[r];
        if (to == SCM_NONE || to == r)
            continue;
        for (u32 l = 0; l < links; ++l) {
            if (s->callLinkArray[l].routine == r)
                s->callLinkArray[l].routine = to;
        }
        const u32 label = rt[r].label;
        if (sh->funcBodies != nullptr && label < sh->funcBodyCapacity && sh->funcBodies[label].routineIndex == r)
            sh->funcBodies[label].routineIndex = to;
        for (MIR_INST_KRV* m = rt[r].firstMir; m != nullptr; m = m->next) {
            m->routineIndex = to;
            if (m == rt[r].lastMir)
                break;
        }
        swapRoutines(&rt[to], &rt[r]);
    }
    // The recursion masks name routines by number: renumber their columns
    // (a new number is never above the old one, so one ascending pass does).
    for (u32 r = 0; r < next; ++r) {
        u32* row = rt[r].callBitsRow;
        if (row == nullptr)
            continue;
        for (u32 c = 0; c < n && c / 32 < words; ++c) {
            if (!(row[c / 32] & (1u << (c % 32))))
                continue;
            row[c / 32] &= ~(1u << (c % 32));
            if (newIndex[c] != SCM_NONE)
                row[newIndex[c] / 32] |= 1u << (newIndex[c] % 32);
        }
    }
    sh->routineCount = next;
    return done(0);
}

u32 scmSimpleCallInterface_krv(SCM_SHADER_INFO_KRV* sh, u32 label) {
    const u64 iface = static_cast<u64>(sh->interfaceCount) + label;
    const u64 table = static_cast<u64>(sh->funcTableCount) + label;
    const u64 body = static_cast<u64>(sh->funcBodyCount) + label;
    if (iface >= SCM_MAX_LINKAGE_INDEX || !scmAllocInterfacesTableEntry_krv(sh, static_cast<u32>(iface)))
        return 0;
    sh->interfaces[iface].tableCount = 1;
    sh->interfaces[iface].firstTable = static_cast<u32>(table);
    if (table >= SCM_MAX_LINKAGE_INDEX || !scmAllocFunctionTableEntry_krv(sh, static_cast<u32>(table)))
        return 0;
    sh->funcTables[table].bodyCount = 1;
    sh->funcTables[table].firstBody = static_cast<u32>(body);
    sh->funcTables[table].nextTable = SCM_NONE;
    if (body >= SCM_MAX_LINKAGE_INDEX || !scmAllocFunctionBody_krv(sh, static_cast<u32>(body)))
        return 0;
    sh->funcBodies[body].routineIndex = scmFindRoutineIndexForLabel_krv(sh, static_cast<u32>(body));
    sh->funcBodies[body].nextBody = SCM_NONE;
    return 1;
}
