// Block initialisation, label and interface-call targets, and the call-depth
// computation of the routine set-up.
//
// The call depths are computed with linear-time graph algorithms instead of a
// walk of every call path: the walk of every path is exponential in the depth
// of a lattice of calls, which a shader can make. The results are those of the
// path walk: the smallest depth is the shortest call chain from the main
// routine; a routine on a call cycle reached from the main routine is
// recursive and, like every routine it calls, has an unbounded largest depth;
// the other routines' largest depth is their longest call chain.

#include <cstring>

#include "scm_flowfuncs.h"
#include "scm_hirprep.h"
#include "vog_format.h"

void scmInitBasicBlock_krv(BASIC_BLOCK* b) {
    b->used = 1;
    b->initFlag = 1;
    b->flowType = 0;
    b->noIfConversion = 0;
    b->joinsOldBlocks = 0;
    b->unreachable = 0;
    b->schedState = 0;
    b->hasPredicate = 0;
    b->jumpOver = 0;
    b->hasIld = 0;
    b->firstMir = nullptr;
    b->lastMir = nullptr;
    b->auxPointer = nullptr;
    b->lazyVectors = nullptr;
    b->jumpOverTarget = nullptr;
    b->succ[0] = b->succ[1] = SCM_NONE;
    for (u32 i = 0; i < SCM_BLOCK_PRED_SLOTS; ++i)
        b->pred[i] = SCM_NONE;
    BLOCK_SET_KRV* sets[4] = {&b->postDom, &b->ipostDom, &b->ctrlDeps, &b->kSet};
    for (BLOCK_SET_KRV* s : sets) {
        s->count = 0;
        s->head = SCM_NONE;
        s->tail = SCM_NONE;
    }
    b->loopMemberHead = SCM_NONE;
    b->loopMemberNext = SCM_NONE;
    b->nextReturnInLoop = SCM_NONE;
    b->loopHeader = SCM_NONE;
}

u32 scmFindRoutineIndexForLabel_krv(SCM_SHADER_INFO_KRV* shader, u32 label) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->routines == nullptr || shader->routineCount == 0)
        return SCM_NONE;
    if (s->routines[0].label == label)
        return 0;
    for (u32 r = 1; r < shader->routineCount; ++r) {
        if (s->routines[r].label == label)
            return r;
    }
    return SCM_NONE;
}

u32 scmFindNextRoutineIndex_krv(SCM_SHADER_INFO_KRV* shader, u32 iface, u32* cursor, u32 slot, u32* routine) {
    if (cursor == nullptr || routine == nullptr || shader->interfaces == nullptr || iface >= shader->interfaceCapacity)
        return 0;
    const SCM_INTERFACE_KRV* in = &shader->interfaces[iface];
    *cursor = *cursor == SCM_NONE ? 0u : *cursor + 1u;
    if (*cursor >= in->tableCount || shader->funcTables == nullptr)
        return 0;
    // A chain longer than the table has records runs in a circle: it ends here.
    if (*cursor >= shader->funcTableCapacity)
        return 0;
    u32 t = in->firstTable;
    for (u32 k = 0; k < *cursor; ++k) {
        if (t >= shader->funcTableCapacity)
            return 0;
        t = shader->funcTables[t].nextTable;
    }
    if (t >= shader->funcTableCapacity)
        return 0;
    const SCM_FUNC_TABLE_KRV* table = &shader->funcTables[t];
    if (table->bodyCount <= slot || shader->funcBodies == nullptr || slot >= shader->funcBodyCapacity)
        return 0;
    u32 b = table->firstBody;
    for (u32 k = 0; k < slot; ++k) {
        if (b >= shader->funcBodyCapacity)
            return 0;
        b = shader->funcBodies[b].nextBody;
    }
    if (b >= shader->funcBodyCapacity)
        return 0;
    *routine = shader->funcBodies[b].routineIndex;
    return 1;
}

u32 scmHirIsCall_krv(const INSTR_DESCRIPTOR* h) {
    return h->opcode == SCM_HOP_CALL9 || h->opcode == SCM_HOP_CALLNZ9 || h->opcode == SCM_HOP_CALL ||
                   h->opcode == SCM_HOP_CALLC
               ? 1u
               : 0u;
}

u32 scmHirCallLabel_krv(const SCM_SHADER_INFO_KRV* shader, const INSTR_DESCRIPTOR* call) {
    u32 slot = call->opcode == SCM_HOP_CALLC ? 1u : 0u;
    return shader->funcBodyCount + call->src[slot].regNum;
}

// ---------------------------------------------------------------------------
// Depth-check marking.
// ---------------------------------------------------------------------------
namespace {

// The walk marks serve as the visited marks and as the links of the work
// stack: 0 unvisited, 1 visited and off the stack, k + 2 on the stack above k.
void markCallersDeep(SCM_SHADER_INFO_KRV* shader, u32 start) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    ROUTINE_KRV* rt = s->routines;
    const u32 n = shader->routineCount;
    const u32 links = s->callLinkCount < s->callLinkCapacity ? s->callLinkCount : s->callLinkCapacity;
    u32 top = SCM_NONE;
    auto visitCallers = [&](u32 r) {
        // A list longer than the pool runs in a circle.
        u32 steps = 0;
        for (i32 l = rt[r].callers; l >= 0 && static_cast<u32>(l) < links && steps <= links; ++steps) {
            const SCM_CALL_LINK_KRV& link = s->callLinkArray[l];
            if (link.routine < n) {
                rt[link.routine].routineFlags |= SCM_RTF_DEPTH_CHECK;
                if (rt[link.routine].walkMark == 0) {
                    rt[link.routine].walkMark = top == SCM_NONE ? 1u : top + 2u;
                    top = link.routine;
                }
            }
            l = static_cast<i32>(link.next);
        }
    };
    visitCallers(start);
    while (top != SCM_NONE) {
        u32 r = top;
        top = rt[r].walkMark == 1u ? SCM_NONE : rt[r].walkMark - 2u;
        rt[r].walkMark = 1;
        visitCallers(r);
    }
}

void clearWalkMarks(SCM_SHADER_INFO_KRV* shader) {
    for (u32 r = 0; r < shader->routineCount; ++r)
        shader->compileState->routines[r].walkMark = 0;
}

}  // namespace

void scmSupportCallDepthCheck_krv(SCM_SHADER_INFO_KRV* shader, ROUTINE_KRV* routine) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->routines == nullptr || routine == nullptr)
        return;
    if (routine < s->routines || routine >= s->routines + shader->routineCount)
        return;
    const u32 index = static_cast<u32>(routine - s->routines);
    clearWalkMarks(shader);
    markCallersDeep(shader, index);
    clearWalkMarks(shader);
}

// ---------------------------------------------------------------------------
// Call depths.
// ---------------------------------------------------------------------------
namespace {

struct DepthWork {
    u32* queue;      // breadth-first order
    u32* index;      // Tarjan numbering, SCM_NONE unvisited
    u32* low;
    u32* onStack;
    u32* stack;
    u32* callStack;  // the explicit recursion of the SCC walk
    u32* nextLink;   // next callee link to look at per routine
    u32* scc;        // component number
    u32* cyclic;     // per component: it holds a cycle
    u32* indegree;
};

const u32 kWorkArrays = 10;

u32 linkCount(const SCM_COMPILE_STATE_KRV* s) {
    return s->callLinkCount < s->callLinkCapacity ? s->callLinkCount : s->callLinkCapacity;
}

// Calls the visitor for every callee of routine r (duplicates included).
template <class F>
void forEachCallee(SCM_SHADER_INFO_KRV* shader, u32 r, F&& visit) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    const u32 links = linkCount(s);
    u32 steps = 0;
    for (i32 l = s->routines[r].callees; l >= 0 && static_cast<u32>(l) < links && steps <= links; ++steps) {
        const SCM_CALL_LINK_KRV& link = s->callLinkArray[l];
        if (link.routine < shader->routineCount)
            visit(link.routine);
        l = static_cast<i32>(link.next);
    }
}

// The callee of link l, or SCM_NONE past the end of the list.
u32 linkAt(SCM_SHADER_INFO_KRV* shader, u32 l, u32* next) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (l == SCM_NONE || l >= linkCount(s)) {
        *next = SCM_NONE;
        return SCM_NONE;
    }
    const SCM_CALL_LINK_KRV& link = s->callLinkArray[l];
    *next = link.next == SCM_NONE || static_cast<i32>(link.next) < 0 ? SCM_NONE : link.next;
    return link.routine;
}

i32 buildHirCallGraph(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    const u32 n = shader->routineCount;
    for (u32 r = 0; r < n; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        rt->walkMark = 0;
        INSTR_DESCRIPTOR* last = rt->lastHir;
        for (INSTR_DESCRIPTOR* h = rt->firstHir; h != nullptr && h != last; h = h->next) {
            if (scmHirIsCall_krv(h)) {
                u32 callee = scmFindRoutineIndexForLabel_krv(shader, scmHirCallLabel_krv(shader, h));
                if (callee < n && scmAddCallLink_krv(shader, r, callee, h->blockIndex) == SCM_NONE)
                    return SCM_E_OUTOFMEMORY;
            } else if (h->opcode == SCM_HOP_INTERFACE_CALL) {
                u32 cursor = SCM_NONE, callee = 0;
                while (scmFindNextRoutineIndex_krv(shader, h->src[0].index2, &cursor, h->src[0].imm[0], &callee)) {
                    if (callee < n && scmAddCallLink_krv(shader, r, callee, h->blockIndex) == SCM_NONE)
                        return SCM_E_OUTOFMEMORY;
                }
            }
        }
    }
    return SCM_OK;
}

// Strongly connected components of the routines reached from routine 0
// (Tarjan's algorithm with an explicit stack).
void findComponents(SCM_SHADER_INFO_KRV* shader, DepthWork& w) {
    const u32 n = shader->routineCount;
    u32 counter = 0, sp = 0, csp = 0, components = 0;
    w.index[0] = w.low[0] = counter++;
    w.stack[sp++] = 0;
    w.onStack[0] = 1;
    w.callStack[csp++] = 0;
    w.nextLink[0] = shader->compileState->routines[0].callees < 0
                        ? SCM_NONE
                        : static_cast<u32>(shader->compileState->routines[0].callees);
    while (csp > 0) {
        u32 v = w.callStack[csp - 1];
        u32 next = SCM_NONE;
        u32 callee = linkAt(shader, w.nextLink[v], &next);
        if (callee != SCM_NONE) {
            w.nextLink[v] = next;
            if (callee >= n)
                continue;
            if (w.index[callee] == SCM_NONE) {
                w.index[callee] = w.low[callee] = counter++;
                w.stack[sp++] = callee;
                w.onStack[callee] = 1;
                i32 head = shader->compileState->routines[callee].callees;
                w.nextLink[callee] = head < 0 ? SCM_NONE : static_cast<u32>(head);
                w.callStack[csp++] = callee;
            } else if (w.onStack[callee] && w.index[callee] < w.low[v]) {
                w.low[v] = w.index[callee];
            }
            continue;
        }
        // All callees of v seen.
        csp--;
        if (csp > 0) {
            u32 parent = w.callStack[csp - 1];
            if (w.low[v] < w.low[parent])
                w.low[parent] = w.low[v];
        }
        if (w.low[v] == w.index[v]) {
            u32 size = 0, x;
            do {
                x = w.stack[--sp];
                w.onStack[x] = 0;
                w.scc[x] = components;
                size++;
            } while (x != v);
            w.cyclic[components] = size > 1 ? 1u : 0u;
            components++;
        }
    }
    // A routine that calls itself is a cycle of its own.
    for (u32 r = 0; r < n; ++r) {
        if (w.index[r] == SCM_NONE)
            continue;
        forEachCallee(shader, r, [&](u32 c) {
            if (c == r)
                w.cyclic[w.scc[r]] = 1;
        });
    }
}

}  // namespace

u32 scmComputeCallDepth_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->routines == nullptr || shader->routineCount == 0)
        return SCM_OK;
    const u32 n = shader->routineCount;
    ROUTINE_KRV* rt = s->routines;

    if (buildHirCallGraph(shader) != SCM_OK) {
        scmForgetCallGraph_krv(shader);
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    }
    void* mem = nullptr;
    u64 bytes = static_cast<u64>(n) * kWorkArrays * sizeof(u32);
    if (bytes > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(shader->compilerInfo, static_cast<u32>(bytes), &mem) != SCM_OK) {
        scmForgetCallGraph_krv(shader);
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    }
    u32* base = static_cast<u32*>(mem);
    DepthWork w = {base, base + n, base + 2 * n, base + 3 * n, base + 4 * n,
                   base + 5 * n, base + 6 * n, base + 7 * n, base + 8 * n, base + 9 * n};
    for (u32 r = 0; r < n; ++r)
        w.index[r] = SCM_NONE;

    // Smallest depths: breadth-first from the main routine.
    u32 qh = 0, qt = 0;
    w.queue[qt++] = 0;
    if (rt[0].minCallDepth > 0)
        rt[0].minCallDepth = 0;
    w.onStack[0] = 1;   // reused as "queued" for the breadth-first walk
    while (qh < qt) {
        u32 r = w.queue[qh++];
        u32 d = rt[r].minCallDepth;
        forEachCallee(shader, r, [&](u32 c) {
            if (!w.onStack[c]) {
                w.onStack[c] = 1;
                if (d + 1 < rt[c].minCallDepth)
                    rt[c].minCallDepth = d + 1;
                w.queue[qt++] = c;
            }
        });
    }
    const u32 reached = qt;
    for (u32 r = 0; r < n; ++r)
        w.onStack[r] = 0;

    // Recursion: the cycles among the reached routines.
    findComponents(shader, w);
    const u32 words = (n + 31) / 32;
    for (u32 i = 0; i < reached; ++i) {
        u32 r = w.queue[i];
        if (!w.cyclic[w.scc[r]])
            continue;
        rt[r].routineFlags |= SCM_RTF_RECURSIVE;
        rt[r].maxCallDepth = SCM_NONE;
        forEachCallee(shader, r, [&](u32 c) {
            if (w.index[c] != SCM_NONE && w.scc[c] == w.scc[r] && rt[r].callBitsRow != nullptr && c / 32 < words)
                rt[r].callBitsRow[c / 32] |= 1u << (c % 32);
        });
    }
    // Everything a recursive routine calls, directly or not, is unbounded too.
    qh = qt = 0;
    for (u32 i = 0; i < reached; ++i) {
        u32 r = w.queue[i];
        if (rt[r].routineFlags & SCM_RTF_RECURSIVE) {
            w.onStack[r] = 1;
            w.stack[qt++] = r;
        }
    }
    while (qh < qt) {
        u32 r = w.stack[qh++];
        forEachCallee(shader, r, [&](u32 c) {
            rt[c].maxCallDepth = SCM_NONE;
            if (!w.onStack[c]) {
                w.onStack[c] = 1;
                w.stack[qt++] = c;
            }
        });
    }
    // Largest depths of the others: longest chains, in topological order.
    auto bounded = [&](u32 r) { return w.index[r] != SCM_NONE && rt[r].maxCallDepth != SCM_NONE; };
    for (u32 r = 0; r < n; ++r)
        w.indegree[r] = 0;
    for (u32 r = 0; r < n; ++r) {
        if (bounded(r))
            forEachCallee(shader, r, [&](u32 c) {
                if (bounded(c))
                    w.indegree[c]++;
            });
    }
    qh = qt = 0;
    for (u32 r = 0; r < n; ++r) {
        w.low[r] = 0;   // longest chain found so far
        if (bounded(r) && w.indegree[r] == 0)
            w.stack[qt++] = r;
    }
    while (qh < qt) {
        u32 r = w.stack[qh++];
        if (w.low[r] > rt[r].maxCallDepth)
            rt[r].maxCallDepth = w.low[r];
        forEachCallee(shader, r, [&](u32 c) {
            if (!bounded(c))
                return;
            if (w.low[r] + 1 > w.low[c])
                w.low[c] = w.low[r] + 1;
            if (--w.indegree[c] == 0)
                w.stack[qt++] = c;
        });
    }

    // The depth check: every routine that reaches one nested too deep.
    const u32 limit = s->hsPhasesAsRoutines ? 33u : 32u;
    clearWalkMarks(shader);
    for (u32 r = 0; r < n; ++r) {
        if (rt[r].maxCallDepth > limit && w.index[r] != SCM_NONE)
            markCallersDeep(shader, r);
    }
    clearWalkMarks(shader);

    u32 depth = SCM_NONE;
    for (u32 r = 0; r < n; ++r) {
        if ((rt[r].routineFlags & SCM_RTF_RECURSIVE) && rt[r].minCallDepth < depth)
            depth = rt[r].minCallDepth;
    }
    shader->recursionDepth = depth;
    scmForgetCallGraph_krv(shader);
    scmFreeCompilerMemory_krv(shader->compilerInfo, mem);
    return SCM_OK;
}
