// Routines of the HIR: finding them at their labels, counting and choosing
// the calls to inline, rewriting the list with the inlined bodies, and the
// routine set-up (blocks, call links, call-bit rows, call depths).

#include <cstring>

#include "scm_flowfuncs.h"
#include "scm_hirprep.h"
#include "vog_format.h"

namespace {

// Walks a shader's HIR list to split it into routines at its labels, keeps a record for each
// routine, and replaces suitable calls by copies of the called body. scmHirSetupRoutines_krv
// drives this: it sizes the table, has the records filled and initialised, counts calls, marks
// routines and relinks the list through Inliner. Relinking changes routine indexes and contents,
// so the records are then packed and the finder runs again. The table, its count and the call
// links live in the shader and its compile state, and a failed allocation in the routine set-up
// drops them together.
u32 labelOpcode(const SCM_SHADER_INFO_KRV* sh) { return scmIsDx10Program_krv(sh) ? SCM_HOP_LABEL : SCM_HOP_LABEL9; }

bool isReturn(u32 op) { return op == SCM_HOP_RET9 || op == SCM_HOP_RET || op == SCM_HOP_RETC; }

// Ends a routine at last and sorts it by its number of returns. Both return flags are cleared
// first, because the finder runs a second time on the same records after inlining; with zero
// returns neither flag is set.
void closeRoutine(ROUTINE_KRV* rt, INSTR_DESCRIPTOR* last, u32 returns) {
    rt->lastHir = last;
    if (last == nullptr)
        rt->firstHir = nullptr;   // a main program that begins with a label is empty
    rt->routineFlags &= static_cast<u16>(~(SCM_RTF_ONE_RETURN | SCM_RTF_SEVERAL_RETURNS));
    if (returns == 1)
        rt->routineFlags |= SCM_RTF_ONE_RETURN;
    else if (returns >= 2)
        rt->routineFlags |= SCM_RTF_SEVERAL_RETURNS;
}

// Gives back what hangs off one record, not the record itself. The pointers are zeroed so that
// scmHirInitRoutines_krv, which tests blocks for null, allocates afresh instead of writing into
// freed memory.
void freeRoutineBlocks(SCM_SHADER_INFO_KRV* sh, ROUTINE_KRV* rt) {
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    ROUTINE_FLOW_KRV* flows[2] = {&rt->crfFlow, &rt->otherFlow};
    for (ROUTINE_FLOW_KRV* f : flows) {
        scmFreeCompilerMemory_krv(ci, f->blocks);
        scmFreeCompilerMemory_krv(ci, f->entryVector);
        std::memset(f, 0, sizeof(*f));
    }
    scmFreeCompilerMemory_krv(ci, rt->blocks);
    rt->blocks = nullptr;
    rt->blockCapacity = 0;
}

// Everything the routine set-up holds, after a failed allocation.
void releaseRoutines(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    if (s->routines != nullptr) {
        const u32 records = s->routineCapacity != 0 ? s->routineCapacity : sh->routineCount;
        for (u32 r = 0; r < records; ++r)
            freeRoutineBlocks(sh, &s->routines[r]);
        scmFreeCompilerMemory_krv(ci, s->routines);
    }
    s->routines = nullptr;
    s->routineCapacity = 0;
    sh->routineCount = 0;
    // The callBitsRow pointers of the routines point into this one array, so the rows go with it
    // and are not freed one by one.
    scmFreeCompilerMemory_krv(ci, s->callBits);
    s->callBits = nullptr;
    scmFreeCompilerMemory_krv(ci, s->callLinkArray);
    s->callLinkArray = nullptr;
    s->callLinkCapacity = s->callLinkCount = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Finding the routines.
// ---------------------------------------------------------------------------
i32 scmFindHirRoutines_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* sh) {
    (void)ci;
    // One pass does the work: r is the routine being read, and a label closes it and opens the
    // next, so routine indexes follow list order. routineCount is written only at the end; an
    // error return leaves it at its old value although records may already have changed.
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || s->routineCapacity == 0)
        return SCM_E_OUTOFMEMORY;
    ROUTINE_KRV* rt = s->routines;
    const u32 label = labelOpcode(sh);
    const bool phases = scmShaderType_krv(sh) == SCM_TYPE_HULL && s->hsPhasesAsRoutines;
    INSTR_DESCRIPTOR* first = scmHirFirst_krv(sh);
    u32 r = 0, returns = 0;
    rt[0].firstHir = first;
    rt[0].label = SCM_NONE;
    rt[0].switchCount = rt[0].ifCount = rt[0].loopCount = 0;
    INSTR_DESCRIPTOR* last = nullptr;
    for (INSTR_DESCRIPTOR* h = first; h != nullptr; h = h->next) {
        last = h;
        const u32 op = h->opcode;
        if (op == SCM_HOP_SWITCH) {
            rt[r].switchCount++;
        } else if (op == SCM_HOP_IF) {
            rt[r].ifCount++;
        } else if (op == SCM_HOP_LOOP) {
            rt[r].loopCount++;
        } else if (isReturn(op)) {
            // Conditional returns count too, so a body with a RETC and a final RET has two returns
            // and will not be chosen for inlining.
            returns++;
        } else if (scmHirIsCall_krv(h)) {
            rt[r].routineFlags &= static_cast<u16>(~SCM_RTF_LEAF);
            // This finds a routine that calls itself directly; a cycle through a second routine
            // does not show here.
            if (scmHirCallLabel_krv(sh, h) == rt[r].label)
                rt[r].routineFlags |= SCM_RTF_RECURSIVE;
        } else if (op == label) {
            closeRoutine(&rt[r], h->prev, returns);
            // Tested before r moves on, so that record r + 1 is known to lie in the table: with a
            // capacity of 3, the third label is refused.
            if (r + 1 >= s->routineCapacity) {
                OS_PRINT(1, "scm: more routines than the routine table holds\n");
                return SCM_E_NOTSUPPORTED;
            }
            ROUTINE_KRV* n = &rt[++r];
            const VSSOURCE_tag& lab = h->src[0];
            if (lab.regKind == SCM_HK_FUNCTION_BODY) {
                if (sh->funcBodies == nullptr || lab.regNum >= sh->funcBodyCapacity || lab.regNum >= sh->funcBodyCount) {
                    OS_PRINT(1, "scm: label of undeclared function body fb%u\n", lab.regNum);
                    return SCM_E_NOTSUPPORTED;
                }
                n->label = lab.regNum;
                sh->funcBodies[lab.regNum].routineIndex = r;
            } else {
                // Function bodies take the label numbers below funcBodyCount, and plain labels are
                // moved up behind them so that the two cannot collide: with 3 bodies, plain label
                // 2 becomes 5.
                n->label = sh->funcBodyCount + lab.regNum;
                if (phases && lab.regNum >= SCM_HS_LABEL_CP) {
                    if (lab.regNum == SCM_HS_LABEL_CP)
                        n->routineFlags |= SCM_RTF_CP_PHASE;
                    else if (lab.regNum < SCM_HS_LABEL_JOIN)
                        n->routineFlags |= SCM_RTF_FORK_PHASE;
                    else
                        n->routineFlags |= SCM_RTF_JOIN_PHASE;
                }
            }
            n->firstHir = h;
            n->routineFlags |= SCM_RTF_LEAF;
            n->switchCount = n->ifCount = n->loopCount = 0;
            returns = 0;
        }
    }
    closeRoutine(&rt[r], last, returns);
    if (first == nullptr)
        rt[0].firstHir = rt[0].lastHir = nullptr;
    sh->routineCount = r + 1;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Routine set-up.
// ---------------------------------------------------------------------------
void scmForgetCallGraph_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr)
        return;
    if (s->routines != nullptr) {
        for (u32 r = 0; r < sh->routineCount; ++r)
            s->routines[r].callers = s->routines[r].callees = -1;
    }
    s->callLinkCount = 0;
}

// Brings the records made by scmFindHirRoutines_krv to a starting state for block building and
// call analysis. It can run again on the same table: block arrays already there are kept and
// reset, and with two or more routines the call tables are freed and remade. A failed allocation
// releases the whole table, so a caller must not go on using a record pointer it held before.
i32 scmHirInitRoutines_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0)
        return SCM_E_OUTOFMEMORY;
    const u32 n = sh->routineCount;
    for (u32 r = 0; r < n; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->blocks == nullptr) {
            void* p = nullptr;
            if (scmAllocateCompilerMemory_krv(ci, SCM_INITIAL_BLOCKS * sizeof(BASIC_BLOCK), &p) != SCM_OK) {
                releaseRoutines(sh);
                return SCM_E_OUTOFMEMORY;
            }
            rt->blocks = static_cast<BASIC_BLOCK*>(p);
            rt->blockCapacity = SCM_INITIAL_BLOCKS;
        }
        scmInitBasicBlock_krv(&rt->blocks[0]);
        scmInitBasicBlock_krv(&rt->blocks[1]);
        for (u32 b = 2; b < rt->blockCapacity; ++b)
            rt->blocks[b].used = 0;
        rt->callers = rt->callees = -1;
        // flow points into the record itself, so it has to be set again whenever a record is
        // moved, as the packing after inlining does.
        rt->flow = &rt->crfFlow;
        rt->loopBlock = SCM_NONE;
        rt->returnSlot = rt->returnReg = rt->loopCounterSlot = SCM_NONE;
        rt->minCallDepth = SCM_NONE;
        rt->maxCallDepth = 0;
        rt->walkMark = 0;
        rt->callBitsRow = nullptr;
        rt->routineFlags &= static_cast<u16>(~SCM_RTF_DEPTH_CHECK);
    }
    if (n < 2) {
        // One routine: depth 0, no recursion.
        s->routines[0].minCallDepth = 0;
        sh->recursionDepth = SCM_NONE;
        return SCM_OK;
    }
    scmFreeCompilerMemory_krv(ci, s->callLinkArray);
    s->callLinkArray = nullptr;
    s->callLinkCapacity = s->callLinkCount = 0;
    void* links = nullptr;
    // Room for four links per routine. The size is worked out in 64 bits first, because a 32-bit
    // product could wrap to a small number and the array would be too short.
    if (static_cast<u64>(n) * 4u * SCM_CALL_LINK_SIZE > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(ci, n * 4u * SCM_CALL_LINK_SIZE, &links) != SCM_OK) {
        releaseRoutines(sh);
        return SCM_E_OUTOFMEMORY;
    }
    s->callLinkArray = static_cast<SCM_CALL_LINK_KRV*>(links);
    s->callLinkCapacity = n * 4u;
    scmFreeCompilerMemory_krv(ci, s->callBits);
    s->callBits = nullptr;
    // A row has one bit per routine, rounded up to whole words: 33 routines need 2 words a row, so
    // 66 words or 264 bytes for the table.
    const u64 words = (static_cast<u64>(n) + 31u) / 32u;
    void* bits = nullptr;
    if (static_cast<u64>(n) * words * 4u > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(ci, static_cast<u32>(n * words * 4u), &bits) != SCM_OK) {
        releaseRoutines(sh);
        return SCM_E_OUTOFMEMORY;
    }
    s->callBits = static_cast<u32*>(bits);
    for (u32 r = 0; r < n; ++r)
        s->routines[r].callBitsRow = s->callBits + static_cast<size_t>(r) * words;
    (void)scmComputeCallDepth_krv(sh);   // out of memory there is noted for the compile
    return SCM_OK;
}

// Resets block use from block 2 up and forgets the call links; blocks 0 and 1 keep their state.
// The inner loop stops at the first block not in use, so it relies on used blocks lying without a
// gap.
i32 scmHirClearBlockInfo_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b)
            rt->blocks[b].used = 0;
    }
    scmForgetCallGraph_krv(sh);
    return SCM_OK;
}

// Tells whether the channels in mask of a register are read from start onward before a write
// replaces them. The walk follows the list, which stands for execution order only in straight-line
// code, so a shader with several routines or blocks gets the cautious answer 1 at once.
u32 scmCheckHirRegUsed_krv(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* start, u32 reg, u32 kind, u32 mask) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount != 1 || s->routines[0].hirBlockCount != 1)
        return 1;
    for (INSTR_DESCRIPTOR* h = start; h != nullptr; h = h->next) {
        for (u32 i = 0; i < SCM_HIR_SOURCES; ++i) {
            if (!(h->operandMask & SCM_OPMASK_SRC(i)))
                continue;
            const VSSOURCE_tag& src = h->src[i];
            // Sources are tested before the destination because an instruction reads before it
            // writes: add r0, r0, r1 uses the old r0 although it also replaces it.
            if (src.regKind == kind && src.regNum == reg && (scmGetActiveChannelMaskForHirSrc_krv(h, i) & mask))
                return 1;
            // The registers of relative indices are read as well.
            const u32 rel[2] = {i + SCM_HIR_SLOT_REL_LAST, i + SCM_HIR_SLOT_REL_FIRST};
            const bool relUsed[2] = {(src.relFlags & SCM_REL_REGNUM) != 0, (src.relFlags & SCM_REL_FIRST_INDEX) != 0};
            for (u32 k = 0; k < 2; ++k) {
                const VSSOURCE_tag& x = h->src[rel[k]];
                if (relUsed[k] && x.regKind == kind && x.regNum == reg && (scmSwizzleToWriteMask_krv(x.swizzle) & mask))
                    return 1;
            }
        }
        if ((h->operandMask & SCM_OPMASK_DST0) && h->dst[0].relative) {
            const VSSOURCE_tag& x = h->src[SCM_HIR_SLOT_REL_DST];
            if (x.regKind == kind && x.regNum == reg && (scmSwizzleToWriteMask_krv(x.swizzle) & mask))
                return 1;
        }
        // The search ends early only on a write that covers the whole mask. With mask xy, a write
        // of x alone does not end it, and mask is not narrowed, so a later read of x still answers
        // 1. A relative destination does not count, because the register it reaches is not known
        // here.
        if ((h->operandMask & SCM_OPMASK_DST0) && h->dst[0].regNum == reg && h->dst[0].regKind == kind &&
            !h->dst[0].relative && (h->dst[0].writeMask & mask) == mask)
            return 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Inlining.
// ---------------------------------------------------------------------------
namespace {

// Builds the new list from head to tail. Instructions of routines that stay are relinked as they
// are, while the bodies of inlined routines are copied once per call, so the originals of those
// bodies must keep their links until the last call is expanded.
struct Inliner {
    SCM_SHADER_INFO_KRV* sh;
    ROUTINE_KRV* rt;
    u32 n;
    bool dx10;
    INSTR_DESCRIPTOR* head = nullptr;
    INSTR_DESCRIPTOR* tail = nullptr;
    INSTR_DESCRIPTOR* switches[SCM_SWITCH_STACK_DEPTH] = {};   // copied SWITCHes still open
    INSTR_DESCRIPTOR* lastCase[SCM_SWITCH_STACK_DEPTH] = {};
    u32 switchDepth = 0;

    // Overwrites both links of h, so a caller walking the old list must have read h->next
    // beforehand.
    void append(INSTR_DESCRIPTOR* h) {
        h->prev = tail;
        h->next = nullptr;
        if (tail != nullptr)
            tail->next = h;
        else
            head = h;
        tail = h;
    }

    u32 callee(const INSTR_DESCRIPTOR* call) {
        return scmFindRoutineIndexForLabel_krv(sh, scmHirCallLabel_krv(sh, call));
    }
    bool inlined(const INSTR_DESCRIPTOR* h) {
        if (!scmHirIsCall_krv(h))
            return false;
        u32 c = callee(h);
        return c < n && c != 0 && (rt[c].routineFlags & SCM_RTF_INLINE);
    }

    i32 copy(const INSTR_DESCRIPTOR* from) {
        INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(sh);
        if (h == nullptr)
            return SCM_E_OUTOFMEMORY;
        // The memcpy brings the original's pool index along, so the new instruction's own index is
        // saved and put back; two instructions would otherwise claim the same pool entry.
        const u32 index = h->poolIndex;
        std::memcpy(h, from, sizeof(*h));
        h->poolIndex = index;
        h->firstMir = nullptr;
        h->firstCase = h->nextCase = nullptr;
        // The copy's SWITCH and CASE chain is its own.
        if (h->opcode == SCM_HOP_SWITCH) {
            if (switchDepth >= SCM_SWITCH_STACK_DEPTH)
                return SCM_E_NOTSUPPORTED;
            switches[switchDepth] = h;
            lastCase[switchDepth] = nullptr;
            switchDepth++;
        } else if (h->opcode == SCM_HOP_CASE) {
            if (switchDepth == 0)
                return SCM_E_NOTSUPPORTED;
            // The first CASE hangs off its SWITCH and later ones off the CASE before: cases A, B,
            // C give firstCase A, then A to B and B to C. The stack lets a nested SWITCH leave the
            // outer chain alone.
            if (lastCase[switchDepth - 1] == nullptr)
                switches[switchDepth - 1]->firstCase = h;
            else
                lastCase[switchDepth - 1]->nextCase = h;
            lastCase[switchDepth - 1] = h;
        } else if (h->opcode == SCM_HOP_ENDSWITCH && switchDepth > 0) {
            switchDepth--;
        }
        append(h);
        return SCM_OK;
    }

    i32 make(u32 opcode, INSTR_DESCRIPTOR** out) {
        INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(sh);
        if (h == nullptr)
            return SCM_E_OUTOFMEMORY;
        h->opcode = opcode;
        append(h);
        *out = h;
        return SCM_OK;
    }

    // A call to an inlined routine: [IF] the body up to its RET [ENDIF].
    i32 expand(const INSTR_DESCRIPTOR* call, u32 nesting) {
        const ROUTINE_KRV& c = rt[callee(call)];
        const bool predicated = (call->predFlags & SCM_HIRPRED_PRESENT) != 0;
        const bool conditional = call->opcode == SCM_HOP_CALLNZ9 || call->opcode == SCM_HOP_CALLC;
        INSTR_DESCRIPTOR* h = nullptr;
        i32 r = SCM_OK;
        if (conditional) {
            r = make(call->opcode == SCM_HOP_CALLC ? SCM_HOP_IF : SCM_HOP_IF9, &h);
            if (r != SCM_OK)
                return r;
            // CALLC holds its condition in source 0, CALLNZ9 in source 1. The two index slots of
            // that source are copied with it, so a relatively addressed condition still reads the
            // same register.
            const u32 slot = call->opcode == SCM_HOP_CALLC ? 0u : 1u;
            h->operandMask = SCM_OPMASK_SRC(0);
            h->control = call->control;
            h->src[0] = call->src[slot];
            h->src[SCM_HIR_SLOT_REL_LAST] = call->src[slot + SCM_HIR_SLOT_REL_LAST];
            h->src[SCM_HIR_SLOT_REL_FIRST] = call->src[slot + SCM_HIR_SLOT_REL_FIRST];
        } else if (predicated) {
            r = make(SCM_HOP_IF9, &h);
            if (r != SCM_OK)
                return r;
            h->operandMask = SCM_OPMASK_SRC(0);
            h->src[0].regKind = SCM_HK_PREDICATE;
            h->src[0].regNum = call->predReg;
            scmHirUnpackSwizzle_krv(call->predSwizzle, h->src[0].swizzle);
            h->src[0].modifier = (call->predFlags & SCM_HIRPRED_NEGATE) ? SCM_SRCMOD_NOT : SCM_SRCMOD_NONE;
        }
        // Starts behind the label and stops before lastHir, the return that endsInItsReturn
        // demanded. A copied label would open an extra routine in the finder, and a copied return
        // would leave the caller early.
        for (INSTR_DESCRIPTOR* b = c.firstHir != nullptr ? c.firstHir->next : nullptr; b != nullptr && b != c.lastHir;
             b = b->next) {
            // A chain of k inlined calls reaches nesting k, and the set-up goes ahead only when
            // the deepest chain is below the limit. A nested call to an inlined routine is
            // therefore expanded and not left pointing at a label that is gone.
            r = inlined(b) && nesting + 1 < SCM_INLINE_NESTING ? expand(b, nesting + 1) : copy(b);
            if (r != SCM_OK)
                return r;
        }
        if (conditional || predicated) {
            r = make(dx10 ? SCM_HOP_ENDIF : SCM_HOP_ENDIF9, &h);
            if (r != SCM_OK)
                return r;
        }
        return SCM_OK;
    }
};

// Longest chain of inlined calls from routine r (memo in walkMark: 0 not
// computed, k + 1 the chain length k), capped at the nesting limit.
u32 inlineChain(Inliner& in, u32 r, u32 depth) {
    if (in.rt[r].walkMark != 0)
        return in.rt[r].walkMark - 1;
    // Inlined routines that call each other in a circle end here; the capped length travels back
    // up and makes the set-up give up inlining.
    if (depth >= SCM_INLINE_NESTING)
        return SCM_INLINE_NESTING;
    u32 longest = 0;
    for (INSTR_DESCRIPTOR* h = in.rt[r].firstHir; h != nullptr; h = h->next) {
        if (in.inlined(h)) {
            u32 k = 1 + inlineChain(in, in.callee(h), depth + 1);
            if (k > longest)
                longest = k;
        }
        if (h == in.rt[r].lastHir)
            break;
    }
    if (longest > SCM_INLINE_NESTING)
        longest = SCM_INLINE_NESTING;
    in.rt[r].walkMark = longest + 1;
    return longest;
}

// Gives the size used for the inlining choice. Labels and MOVs are left out but the return counts,
// so label, mov, add, ret gives 2.
u32 bodySize(const ROUTINE_KRV& rt, u32 label) {
    u32 size = 0;
    for (INSTR_DESCRIPTOR* h = rt.firstHir; h != nullptr; h = h->next) {
        if (h->opcode != label && h->opcode != SCM_HOP_MOV)
            size++;
        if (h == rt.lastHir)
            break;
    }
    return size;
}

// The routine's one return is its last instruction and unconditional, so the
// body before it is everything an inlined copy must hold.
bool endsInItsReturn(const ROUTINE_KRV& rt) {
    // firstHir is the label, so a routine of one instruction has no return to drop. RETC and a
    // predicated return are refused because control can run on past them.
    const INSTR_DESCRIPTOR* last = rt.lastHir;
    return last != nullptr && last != rt.firstHir && (last->opcode == SCM_HOP_RET9 || last->opcode == SCM_HOP_RET) &&
           !(last->predFlags & SCM_HIRPRED_PRESENT);
}

}  // namespace

// The marks of all routines must be final before the first call is expanded, since expansion looks
// them up for nested calls too. After inlining, the call links are empty and the bit rows null, so
// scmHirInitRoutines_krv has to run again before they are used.
i32 scmHirSetupRoutines_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* sh, u32 routineEstimate) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr)
        return SCM_E_OUTOFMEMORY;
    const u32 label = labelOpcode(sh);
    INSTR_DESCRIPTOR* first = scmHirFirst_krv(sh);
    u32 labels = 0;
    INSTR_DESCRIPTOR* last = nullptr;
    for (INSTR_DESCRIPTOR* h = first; h != nullptr; h = h->next) {
        labels += h->opcode == label ? 1u : 0u;
        last = h;
    }
    // The table holds every routine the list has, whatever the estimate says.
    u32 cap = routineEstimate > labels + 1 ? routineEstimate : labels + 1;
    if (s->routines != nullptr)
        releaseRoutines(sh);
    void* p = nullptr;
    if (static_cast<u64>(cap) * SCM_ROUTINE_SIZE > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(ci, cap * SCM_ROUTINE_SIZE, &p) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    s->routines = static_cast<ROUTINE_KRV*>(p);
    s->routineCapacity = cap;
    sh->routineCount = 1;
    ROUTINE_KRV* rt = s->routines;
    rt[0].firstHir = first;
    rt[0].label = SCM_NONE;
    // Without labels there is no body to inline. This way out skips scmHirInitRoutines_krv, so
    // block storage is not made here.
    if (labels == 0) {
        rt[0].lastHir = last;
        return SCM_OK;
    }

    i32 r = scmFindHirRoutines_krv(ci, sh);
    if (r != SCM_OK)
        return r;
    r = scmHirInitRoutines_krv(sh);
    if (r != SCM_OK)
        return r;
    rt = s->routines;
    const u32 n = sh->routineCount;
    for (u32 i = 0; i < n; ++i) {
        if (rt[i].routineFlags & SCM_RTF_DEPTH_CHECK)
            return SCM_OK;   // calls nested too deep: nothing is inlined
    }

    // Call counting.
    u32 cur = 0;
    // cur goes up at each label just as in the finder, so it is the index of the routine that
    // holds h.
    for (INSTR_DESCRIPTOR* h = first; h != nullptr; h = h->next) {
        if (h->opcode == label) {
            cur++;
            continue;
        }
        if (!scmHirIsCall_krv(h) || cur >= n)
            continue;
        u32 callee = scmFindRoutineIndexForLabel_krv(sh, scmHirCallLabel_krv(sh, h));
        if (callee >= n) {
            OS_PRINT(1, "scm: call to label %u, which the shader does not define\n", scmHirCallLabel_krv(sh, h));
            return SCM_E_NOTSUPPORTED;
        }
        rt[cur].routineFlags &= static_cast<u16>(~SCM_RTF_LEAF);
        if (h->opcode == SCM_HOP_CALL9 || h->opcode == SCM_HOP_CALL) {
            rt[callee].plainCalls++;
        } else {
            VSSOURCE_tag& cond = h->src[h->opcode == SCM_HOP_CALLC ? 0 : 1];
            if (cond.regKind == SCM_HK_PREDICATE) {
                rt[callee].routineFlags |= SCM_RTF_CALLED_PREDICATED;
                if (h->opcode == SCM_HOP_CALLNZ9) {
                    // callnz on a predicate: a predicated call.
                    h->opcode = SCM_HOP_CALL9;
                    h->operandMask = SCM_OPMASK_SRC(0);
                    h->predFlags = SCM_HIRPRED_PRESENT | (cond.modifier == SCM_SRCMOD_NOT ? SCM_HIRPRED_NEGATE : 0u);
                    h->predReg = cond.regNum;
                    // Spreads one 2-bit component over four fields: z is 2, and 2 * 0x55 is 0xAA,
                    // which is z in each field.
                    h->predSwizzle = (cond.swizzle[0] & 3u) * 0x55u;
                    std::memset(&cond, 0, sizeof(cond));
                }
            } else {
                rt[callee].condCalls++;
            }
        }
        if (callee == cur)
            rt[cur].routineFlags |= SCM_RTF_RECURSIVE;
    }

    // Choosing.
    const bool option = ((sh->optionFlags >> SCM_OPT_INLINING) & 1u) != 0;
    // Running totals of flow instructions, begun with routine 0. A marked routine adds its counts,
    // and a routine that stays restarts the totals with its own.
    u32 sw = rt[0].switchCount, ifs = rt[0].ifCount, loops = rt[0].loopCount;
    bool something = false;
    for (u32 i = 1; i < n; ++i) {
        ROUTINE_KRV& x = rt[i];
        const u64 calls = static_cast<u64>(x.plainCalls) + x.condCalls;
        if (calls >= 2)
            x.routineFlags |= SCM_RTF_CALLED_TWICE;
        else
            x.routineFlags &= static_cast<u16>(~SCM_RTF_CALLED_TWICE);
        const u64 size = bodySize(x, label);
        bool mark = false;
        // Refuses a routine called at least twice when size times calls is 11 or more: two calls
        // of size 5 give 10 and pass, two of size 6 give 12 and do not. A routine counted as
        // called once passes this test at whatever size. The return tests make sure that dropping
        // the last instruction leaves a complete body.
        if (!(calls >= 2 && size >= 2 && size * calls >= 11) && option && (x.routineFlags & SCM_RTF_ONE_RETURN) &&
            endsInItsReturn(x))
            mark = x.firstHir->src[0].regKind != SCM_HK_FUNCTION_BODY;
        // A candidate that would take the running totals past 63 switches, 63 ifs or 64 loops is
        // not marked: with 60 ifs counted, 4 more give 64 and are refused.
        const bool over = static_cast<u64>(sw) + x.switchCount > 63 || static_cast<u64>(ifs) + x.ifCount > 63 ||
                          static_cast<u64>(loops) + x.loopCount > 64;
        if (over)
            mark = false;
        if (mark) {
            sw += x.switchCount;
            ifs += x.ifCount;
            loops += x.loopCount;
            something = true;
            x.routineFlags |= SCM_RTF_INLINE;
        } else {
            x.routineFlags &= static_cast<u16>(~SCM_RTF_INLINE);
            sw = x.switchCount;
            ifs = x.ifCount;
            loops = x.loopCount;
            if (over)
                something = false;
        }
    }

    Inliner in{sh, rt, n, scmIsDx10Program_krv(sh)};
    if (something) {
        // A chain of inlined calls as deep as the nesting limit is left alone.
        for (u32 i = 0; i < n; ++i)
            rt[i].walkMark = 0;
        u32 deepest = 0;
        for (u32 i = 0; i < n; ++i) {
            if (!(rt[i].routineFlags & SCM_RTF_INLINE)) {
                u32 k = inlineChain(in, i, 0);
                deepest = k > deepest ? k : deepest;
            }
        }
        for (u32 i = 0; i < n; ++i)
            rt[i].walkMark = 0;
        if (deepest >= SCM_INLINE_NESTING) {
            OS_PRINT(2, "scm: inlined calls would nest %u deep; nothing is inlined\n", deepest);
            something = false;
        }
    }
    if (!something) {
        for (u32 i = 1; i < n; ++i)
            rt[i].routineFlags &= static_cast<u16>(~SCM_RTF_INLINE);
        return SCM_OK;
    }

    // The new list: every routine that stays, calls to inlined routines expanded.
    for (u32 i = 0; i < n; ++i) {
        if (rt[i].routineFlags & SCM_RTF_INLINE)
            continue;
        INSTR_DESCRIPTOR* stop = rt[i].lastHir;
        for (INSTR_DESCRIPTOR* h = rt[i].firstHir; h != nullptr;) {
            // Read before append sets h->next to null. Stopping at lastHir steps over the marked
            // routines that lie in between, and an expanded call is itself not relinked.
            INSTR_DESCRIPTOR* next = h == stop ? nullptr : h->next;
            if (in.inlined(h))
                r = in.expand(h, 1);
            else
                in.append(h);
            if (r != SCM_OK)
                return r;
            h = next;
        }
    }
    sh->hirBase = in.head;

    // Routine records of the routines that stay move down to their new index.
    u32 kept = 0;
    for (u32 i = 0; i < n; ++i) {
        if (rt[i].routineFlags & SCM_RTF_INLINE) {
            freeRoutineBlocks(sh, &rt[i]);
            std::memset(&rt[i], 0, sizeof(rt[i]));
            continue;
        }
        // Of routines 0 to 3 with 1 inlined, 2 moves to 1 and 3 to 2. The old record is zeroed so
        // that a block array has one owner; releaseRoutines goes over the whole capacity and would
        // otherwise free it twice.
        if (kept != i) {
            rt[kept] = rt[i];
            std::memset(&rt[i], 0, sizeof(rt[i]));
        }
        kept++;
    }
    for (u32 i = 0; i < kept; ++i) {
        // A moved record still has its flow pointing into the place it came from, which is now
        // zeroed or holds another routine.
        rt[i].flow = &rt[i].crfFlow;
        rt[i].callBitsRow = nullptr;   // the rows are made again with the routines
        rt[i].callers = rt[i].callees = -1;
        if (i > 0) {
            // Inlining may have removed the calls that kept a routine from being a leaf or made it
            // recursive; the finder works out both again from the new list.
            rt[i].routineFlags |= SCM_RTF_LEAF;
            rt[i].routineFlags &= static_cast<u16>(~SCM_RTF_RECURSIVE);
        }
    }
    s->callLinkCount = 0;
    sh->routineCount = kept;
    // Runs again because lastHir, the flow counts and the routineIndex of function bodies still
    // describe the old list. Labels of inlined routines were not copied, so it must arrive at
    // exactly kept routines.
    r = scmFindHirRoutines_krv(ci, sh);
    if (r != SCM_OK)
        return r;
    if (sh->routineCount != kept) {
        OS_PRINT(1, "scm: inlining left %u routines, the list has %u\n", kept, sh->routineCount);
        return SCM_E_NOTSUPPORTED;
    }
    return SCM_OK;
}
