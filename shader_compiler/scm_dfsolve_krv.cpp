// The iterative data-flow solvers: forward and backward over every routine
// of the shader with calls joining callers and callees, and the backward
// solver over the blocks of one loop scope; the problem table and the
// formulas of reaching definitions and expression definitions.
//
// The work list is the `pending` flag of the entries, scanned in entry order.
// An entry is found by its block index; the first entry of a block counts.
// The solvers keep that lookup in a per-routine index built at their start.

#include <cstring>

#include "scm_dfa.h"
#include "scm_flowfuncs.h"
#include "scm_redundancy.h"

// ---------------------------------------------------------------------------
// Formulas of rows 0 and 6, initialisers, the table.
// ---------------------------------------------------------------------------
void scmDUDataflowFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w) {
    (void)current;
    // The xor form is a bitwise select: where kill is set the bit comes from gen, elsewhere from
    // solution. With solution 1100, gen 0010 and kill 0110, the xor gives 1110, the mask leaves
    // 0110, and the result is 1010. A gen bit whose kill bit is clear has no effect, so a block
    // must set both to generate an item.
    for (u32 i = 0; i < w; ++i)
        acc[i] |= other->solution[i] ^ ((other->gen[i] ^ other->solution[i]) & other->kill[i]);
}

void scmDUIterativeFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w) {
    (void)current;
    // The meet step merges a vector that is already complete, such as a routine's boundary vector,
    // so no gen or kill is applied here.
    for (u32 i = 0; i < w; ++i)
        acc[i] |= vector[i];
}

void scmDefExprDataflowFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w) {
    (void)current;
    // Same select as row 0, but met with AND: an item survives when every merged path delivers it.
    // The accumulator therefore has to start as all ones.
    for (u32 i = 0; i < w; ++i)
        acc[i] &= other->solution[i] ^ ((other->gen[i] ^ other->solution[i]) & other->kill[i]);
}

void scmDefExprIterativeFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w) {
    (void)current;
    for (u32 i = 0; i < w; ++i)
        acc[i] &= vector[i];
}

void scmORInitialize_krv(u32* vector, u32 w) {
    // Zero is the neutral start for the rows that meet with OR; a block into which nothing is
    // merged ends with an empty set.
    for (u32 i = 0; i < w; ++i)
        vector[i] = 0;
}

void scmANDInitialize_krv(u32* vector, u32 w) {
    // All ones is the neutral start for the rows that meet with AND. The unused high bits of the
    // last word are set too, so a reader of the vector has to stop at the item count.
    for (u32 i = 0; i < w; ++i)
        vector[i] = 0xFFFFFFFFu;
}

// Rows 1 to 4: the lazy-code-motion problems over expressions; row 5: the
// copies available at block entry.
void scmBackwardANToutFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w) {
    (void)current;
    // A kill bit forces the item to 1 whatever the neighbour's solution says; without it, the item
    // needs both solution and gen.
    for (u32 i = 0; i < w; ++i)
        acc[i] &= (other->solution[i] & other->gen[i]) | other->kill[i];
}

void scmIterativeANToutFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w) {
    (void)current;
    for (u32 i = 0; i < w; ++i)
        acc[i] &= vector[i];
}

void scmForwardEARLinFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w) {
    (void)current;
    // An item passes if the neighbour's gen bit is clear, or if its solution bit is set and its
    // kill bit clear. So gen 1, kill 1 blocks it even when solution is 1.
    for (u32 i = 0; i < w; ++i)
        acc[i] |= ~other->gen[i] | (~other->kill[i] & other->solution[i]);
}

void scmIterativeEARLinFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w) {
    (void)current;
    for (u32 i = 0; i < w; ++i)
        acc[i] |= vector[i];
}

// The current block's kill (antIn & earlIn) keeps a placement that may start there.
void scmForwardDELAYinFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w) {
    // The current block's kill is ORed into each neighbour's term, so the AND cannot clear those
    // bits. A null current adds no such bits.
    for (u32 i = 0; i < w; ++i)
        acc[i] &= (~other->gen[i] & other->solution[i]) | (current != nullptr ? current->kill[i] : 0u);
}

void scmIterativeDELAYinFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w) {
    // The same kill term has to be repeated in the meet step, or a vector merged across a call
    // would clear the bits that the block formula keeps.
    for (u32 i = 0; i < w; ++i)
        acc[i] &= (current != nullptr ? current->kill[i] : 0u) | vector[i];
}

void scmBackwardISOLoutFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w) {
    (void)current;
    // Kill forces the item to 1; otherwise it passes when the neighbour's solution has it and its
    // gen does not.
    for (u32 i = 0; i < w; ++i)
        acc[i] &= (~other->gen[i] & other->solution[i]) | other->kill[i];
}

void scmIterativeISOLoutFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w) {
    scmIterativeANToutFormula_krv(acc, vector, current, w);
}

void scmForwardCPinFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w) {
    (void)current;
    // Kill is applied last and wins: an item in both gen and kill of the neighbour comes out 0.
    for (u32 i = 0; i < w; ++i)
        acc[i] &= (other->solution[i] | other->gen[i]) & ~other->kill[i];
}

void scmIterativeCPinFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w) {
    scmIterativeANToutFormula_krv(acc, vector, current, w);
}

// Row 7: input loads very busy at block exit (code hoisting); gen is the
// block's loads, kill the writes of a load's source after its last load.
void scmBackwardVEBInFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w) {
    (void)current;
    // Here gen is applied last and wins: an item in both gen and kill comes out 1, the opposite of
    // the copy row above.
    for (u32 i = 0; i < w; ++i)
        acc[i] &= (~other->kill[i] & other->solution[i]) | other->gen[i];
}

void scmIterativeVEBInFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w) {
    scmIterativeANToutFormula_krv(acc, vector, current, w);
}

// The solvers index this table by position, so the order of the rows is fixed. The first column is
// not the index: the last row holds 4 but is row 7. Each initialiser has to match the meet of its
// row: zeros for the OR rows 0 and 2, ones for the AND rows.
const DECODE_FORMULA_ROW_KRV decodeFormula_KRV[SCM_DF_ROWS] = {
    {0, scmDUDataflowFormula_krv, scmDUIterativeFormula_krv, scmORInitialize_krv},
    {1, scmBackwardANToutFormula_krv, scmIterativeANToutFormula_krv, scmANDInitialize_krv},
    {2, scmForwardEARLinFormula_krv, scmIterativeEARLinFormula_krv, scmORInitialize_krv},
    {3, scmForwardDELAYinFormula_krv, scmIterativeDELAYinFormula_krv, scmANDInitialize_krv},
    {4, scmBackwardISOLoutFormula_krv, scmIterativeISOLoutFormula_krv, scmANDInitialize_krv},
    {5, scmForwardCPinFormula_krv, scmIterativeCPinFormula_krv, scmANDInitialize_krv},
    {6, scmDefExprDataflowFormula_krv, scmDefExprIterativeFormula_krv, scmANDInitialize_krv},
    {4, scmBackwardVEBInFormula_krv, scmIterativeVEBInFormula_krv, scmANDInitialize_krv},
};

// ---------------------------------------------------------------------------
// Calls.
// ---------------------------------------------------------------------------
u32 scmIsCallBlock_krv(const BASIC_BLOCK* b) {
    // The check of lastMir matters to the solvers, which read the call's target from that
    // instruction without testing it again.
    return (b->flowType == SCM_FLOW_CALL || b->flowType == SCM_FLOW_CALL_COND) && b->lastMir != nullptr ? 1u : 0u;
}

u32 scmIsUnconditionalCall_krv(const BASIC_BLOCK* b) {
    if (b->flowType != SCM_FLOW_CALL || b->lastMir == nullptr)
        return 0;
    const MIR_INST_KRV* m = b->lastMir;
    // A guard predicate can switch the call off, so control may also run past it.
    if (scmMirGuardReg_krv(m) != SCM_NONE)
        return 0;
    if (m->compareMode != SCM_CMP_NONE && m->compareMode != SCM_CMP_ALWAYS)
        return 0;
    // A predicate source makes the call conditional too, except for the one register that stands
    // for a taken branch.
    if (m->src[0].kind == SCM_MK_P && m->src[0].regNum != SCM_PRED_TAKEN_BRANCH)
        return 0;
    return 1;
}

namespace {

// State of one solve.
struct Solve {
    SCM_SHADER_INFO_KRV* sh;
    ROUTINE_KRV* rt;
    u32 routines;
    // Words per bit vector; every vector of the solve has this length.
    u32 w;
    // One scratch accumulator shared by all evaluations. Each evaluation refills it first, so
    // nothing may be kept in it from one entry to the next.
    u32* acc;
    u32* index;      // per routine: block -> first entry, SCM_NONE none
    u32* indexBase;  // per routine: offset of its part of `index`
    const DECODE_FORMULA_ROW_KRV* row;
};

BLOCKFLOW_KRV* entryOf(Solve& s, u32 r, u32 block) {
    // Both bounds are tested before the index is read, so callers may pass block numbers straight
    // from edges and call links. A null result means that the block has no flow entry.
    if (r >= s.routines || block >= s.rt[r].blockCapacity)
        return nullptr;
    u32 e = s.index[s.indexBase[r] + block];
    return e == SCM_NONE ? nullptr : &s.rt[r].flow->blocks[e];
}

void markPending(Solve& s, u32 r, u32 block) {
    BLOCKFLOW_KRV* e = entryOf(s, r, block);
    if (e != nullptr)
        e->pending = 1;
}

void markRoutinePending(Solve& s, u32 r) {
    if (r >= s.routines)
        return;
    // The flow pointer is used unchecked here: flowReady has established it for every routine
    // before a solve starts.
    ROUTINE_FLOW_KRV* f = s.rt[r].flow;
    for (u32 i = 0; i < f->count; ++i)
        f->blocks[i].pending = 1;
}

// Visits every routine the call at the end of block b of routine r reaches;
// returns the last one (SCM_NONE when none).
template <class F>
u32 forEachCallee(Solve& s, const BASIC_BLOCK* b, F&& visit) {
    // The cursor starts at SCM_NONE and is carried between calls of the lookup, so one call site
    // can yield several callees.
    u32 cursor = SCM_NONE, callee = 0, last = SCM_NONE;
    const MIR_INST_KRV* call = b->lastMir;
    while (scmFindNextRoutineIndex_krv(s.sh, call->targetInterface, &cursor, call->callSite, &callee)) {
        // The last callee is recorded even when it is out of range and not visited; pathAroundCall
        // tests the range itself.
        last = callee;
        if (callee < s.routines)
            visit(callee);
    }
    return last;
}

// The direct path around a call counts unless the call is unconditional and
// the last routine it reaches is no recursive callee of routine r.
bool pathAroundCall(Solve& s, u32 r, const BASIC_BLOCK* b, u32 lastCallee) {
    // A conditional call may not be taken, so the state around it always counts.
    if (!scmIsUnconditionalCall_krv(b))
        return true;
    const u32* row = s.rt[r].callBitsRow;
    return row != nullptr && lastCallee < s.routines && scmBitTest(row, lastCallee);
}

template <class F>
void forEachCaller(Solve& s, u32 r, F&& visit) {
    SCM_COMPILE_STATE_KRV* st = s.sh->compileState;
    // The smaller of count and capacity bounds the link index, which keeps the walk inside the
    // array.
    const u32 links = st->callLinkCount < st->callLinkCapacity ? st->callLinkCount : st->callLinkCapacity;
    u32 steps = 0;
    // A negative index ends the list; a stored next of 0xFFFFFFFF becomes -1 through the cast
    // below. The step counter ends the walk after at most links + 1 steps even if the chain loops
    // back on itself.
    for (i32 l = s.rt[r].callers; l >= 0 && static_cast<u32>(l) < links && steps <= links; ++steps) {
        const SCM_CALL_LINK_KRV& link = st->callLinkArray[l];
        if (link.routine < s.routines)
            visit(link.routine, link.callId);
        l = static_cast<i32>(link.next);
    }
}

// Copies acc into `to` from the first differing word; true when anything changed.
bool update(const u32* acc, u32* to, u32 w) {
    // Words before the first difference are equal already, so copying from there on is enough. The
    // result decides whether neighbours are woken, which is what lets the iteration come to rest.
    for (u32 i = 0; i < w; ++i) {
        if (acc[i] != to[i]) {
            std::memcpy(to + i, acc + i, (w - i) * sizeof(u32));
            return true;
        }
    }
    return false;
}

// Allocates the accumulator and the entry index; 0x80000002 on failure.
i32 begin(Solve& s, SCM_SHADER_INFO_KRV* sh, u32 n, u32 row, void** mem) {
    s.sh = sh;
    s.rt = sh->compileState != nullptr ? sh->compileState->routines : nullptr;
    s.routines = s.rt != nullptr ? sh->routineCount : 0;
    // Rounds up to whole words: 33 items give 64 / 32 = 2. The sum is made in 64 bits so that a
    // count near the 32-bit limit does not wrap.
    s.w = static_cast<u32>((static_cast<u64>(n) + 31u) / 32u);
    s.row = &decodeFormula_KRV[row];
    u64 indexWords = 0;
    for (u32 r = 0; r < s.routines; ++r)
        indexWords += s.rt[r].blockCapacity;
    // One block holds the accumulator with a spare word, the routine offsets, then the block
    // index. With w = 2 and two routines of capacity 5 and 3 that is 2 + 1 + 2 + 8 = 13 words; the
    // offsets are 0 and 5, so block 1 of routine 1 is found at index[6]. The spare word keeps the
    // request above zero bytes.
    const u64 words = static_cast<u64>(s.w) + 1u + indexWords + s.routines;
    if (words * 4u > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(words * 4u), mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    u32* base = static_cast<u32*>(*mem);
    s.acc = base;
    s.indexBase = base + s.w + 1;
    s.index = s.indexBase + s.routines;
    u32 offset = 0;
    for (u32 r = 0; r < s.routines; ++r) {
        s.indexBase[r] = offset;
        for (u32 b = 0; b < s.rt[r].blockCapacity; ++b)
            s.index[offset + b] = SCM_NONE;
        ROUTINE_FLOW_KRV* f = s.rt[r].flow;
        for (u32 i = 0; f != nullptr && i < f->count; ++i) {
            u32 b = f->blocks[i].block;
            // An index slot is filled once, so a later entry for the same block does not replace
            // the first. Entries whose block lies beyond the capacity are left out of the lookup.
            if (b < s.rt[r].blockCapacity && s.index[offset + b] == SCM_NONE)
                s.index[offset + b] = i;
        }
        offset += s.rt[r].blockCapacity;
    }
    return SCM_OK;
}

bool rowBuilt(SCM_SHADER_INFO_KRV* sh, u32 row) {
    // The range test has to come first, since it protects the table read.
    if (row < SCM_DF_ROWS && decodeFormula_KRV[row].blockFormula != nullptr)
        return true;
    (void)scmStageNotBuilt_krv(sh, "data-flow problem of a pass not built yet");
    return false;
}

bool flowReady(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return false;
    // One routine without flow data or blocks holds back the whole solve, because evaluating a
    // call reaches into the flow data of other routines.
    for (u32 r = 0; r < sh->routineCount; ++r)
        if (s->routines[r].flow == nullptr || s->routines[r].blocks == nullptr)
            return false;
    return true;
}

// Opens the solve of `row` over n items: true with `s` and `*mem` ready to
// run; false with the analysis's answer in *answer (the row's pass is not
// built, the flow graph is not there yet so there is nothing to solve, or
// there is no memory).
bool open(Solve& s, SCM_SHADER_INFO_KRV* sh, u32 n, u32 row, void** mem, u32* answer) {
    if (!rowBuilt(sh, row)) {
        *answer = static_cast<u32>(SCM_E_NOTSUPPORTED);
        return false;
    }
    if (!flowReady(sh)) {
        *answer = SCM_OK;
        return false;
    }
    // The allocation comes last, so a caller that gets false has nothing to free.
    if (begin(s, sh, n, row, mem) != SCM_OK) {
        *answer = static_cast<u32>(SCM_E_OUTOFMEMORY);
        return false;
    }
    return true;
}

// Routine r's boundary vector (when it has one): the caller's for routine 0
// when given, the row's initial value elsewhere.
void seedBoundary(const Solve& s, u32 r, u32* vector, const u32* given) {
    if (vector == nullptr)
        return;
    // A given vector has to hold at least w words. It applies to routine 0 alone; the other
    // routines start from the neutral value and gather their boundary from their callers.
    if (r == 0 && given != nullptr)
        std::memcpy(vector, given, s.w * sizeof(u32));
    else
        s.row->initialiser(vector, s.w);
}

// Forward evaluation of entry E (block b) of routine r.
void evaluateForward(Solve& s, u32 r, BLOCKFLOW_KRV* E) {
    ROUTINE_KRV* rt = &s.rt[r];
    ROUTINE_FLOW_KRV* f = rt->flow;
    const u32 b = E->block;
    const u32 w = s.w;
    // Pending is cleared before the evaluation, not after it: a block that is its own successor
    // marks itself again below, and that mark must survive.
    E->pending = 0;
    E->deferred = 0;
    if (b != 0) {
        s.row->initialiser(s.acc, w);
    } else {
        // Block 0 is the routine's entry. Each caller's state after its call block's gen and kill
        // is merged into entryVector in place. The vector is not reset between visits, so
        // contributions accumulate on top of the seeded boundary.
        forEachCaller(s, r, [&](u32 caller, u32 callBlock) {
            BASIC_BLOCK* cb = scmGetBlock_krv(s.sh, caller, callBlock);
            BLOCKFLOW_KRV* ce = entryOf(s, caller, callBlock);
            if (cb != nullptr && !cb->unreachable && ce != nullptr)
                s.row->blockFormula(f->entryVector, E, ce, w);
        });
        std::memcpy(s.acc, f->entryVector, w * sizeof(u32));
    }
    BASIC_BLOCK* blk = &rt->blocks[b];
    for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k) {
        const u32 p = blk->pred[k];
        BLOCKFLOW_KRV* P = p == SCM_NONE ? nullptr : entryOf(s, r, p);
        if (P == nullptr)
            continue;
        BASIC_BLOCK* pb = &rt->blocks[p];
        // Behind a call, the state comes from the exit vector of each callee. The caller's own
        // solution is added when control can also go around the call.
        if (scmIsCallBlock_krv(pb)) {
            u32 last = forEachCallee(s, pb, [&](u32 q) { s.row->meetStep(s.acc, s.rt[q].flow->exitVector, E, w); });
            if (pathAroundCall(s, r, pb, last))
                s.row->meetStep(s.acc, P->solution, E, w);
        } else {
            s.row->blockFormula(s.acc, E, P, w);
        }
    }
    // With an unchanged solution nobody who reads it has to be evaluated again, so propagation
    // stops here.
    if (!update(s.acc, E->solution, w))
        return;
    for (u32 k = 0; k < 2; ++k)
        if (blk->succ[k] != SCM_NONE)
            markPending(s, r, blk->succ[k]);
    if (scmIsCallBlock_krv(blk)) {
        forEachCallee(s, blk, [&](u32 q) {
            // The callee's entry block reads this call block's solution, so the callee has to run
            // again; all its entries are queued, not just the first.
            markRoutinePending(s, q);
            // For a callee with the same label as this routine, block 2 is put off until its other
            // pending entries have been evaluated. This changes the order of work, not the
            // formula.
            if (s.rt[q].label == rt->label) {
                BLOCKFLOW_KRV* first = entryOf(s, q, 2);
                if (first != nullptr)
                    first->deferred = 1;
            }
        });
    }
    // Block 1 is the routine's exit. Its solution goes into exitVector, which the blocks after
    // each call read, so the successors of every calling block are woken.
    if (b == 1) {
        s.row->meetStep(f->exitVector, E->solution, E, w);
        forEachCaller(s, r, [&](u32 caller, u32 callBlock) {
            BASIC_BLOCK* cb = scmGetBlock_krv(s.sh, caller, callBlock);
            if (cb == nullptr)
                return;
            for (u32 k = 0; k < 2; ++k)
                if (cb->succ[k] != SCM_NONE)
                    markPending(s, caller, cb->succ[k]);
        });
    }
}

void evaluateBackward(Solve& s, u32 r, BLOCKFLOW_KRV* E) {
    ROUTINE_KRV* rt = &s.rt[r];
    ROUTINE_FLOW_KRV* f = rt->flow;
    const u32 b = E->block;
    const u32 w = s.w;
    E->pending = 0;
    // Mirror of the forward case: the exit block starts from what the callers' call blocks hold as
    // their solution, merged in place into exitVector.
    if (b == 1) {
        forEachCaller(s, r, [&](u32 caller, u32 callBlock) {
            BASIC_BLOCK* cb = scmGetBlock_krv(s.sh, caller, callBlock);
            BLOCKFLOW_KRV* ce = entryOf(s, caller, callBlock);
            if (cb != nullptr && !cb->unreachable && ce != nullptr)
                s.row->meetStep(f->exitVector, ce->solution, E, w);
        });
        std::memcpy(s.acc, f->exitVector, w * sizeof(u32));
    } else {
        s.row->initialiser(s.acc, w);
    }
    BASIC_BLOCK* blk = &rt->blocks[b];
    for (u32 k = 0; k < 2; ++k) {
        const u32 sb = blk->succ[k];
        BLOCKFLOW_KRV* S = sb == SCM_NONE ? nullptr : entryOf(s, r, sb);
        if (S == nullptr)
            continue;
        BASIC_BLOCK* succ = &rt->blocks[sb];
        // A call block as successor stands for the callee's entry vector. The path around the call
        // goes through the call block's own gen and kill.
        if (scmIsCallBlock_krv(succ)) {
            u32 last = forEachCallee(s, succ, [&](u32 q) { s.row->meetStep(s.acc, s.rt[q].flow->entryVector, E, w); });
            if (pathAroundCall(s, r, succ, last))
                s.row->blockFormula(s.acc, E, S, w);
        } else {
            s.row->blockFormula(s.acc, E, S, w);
        }
    }
    if (!update(s.acc, E->solution, w))
        return;
    for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k)
        if (blk->pred[k] != SCM_NONE)
            markPending(s, r, blk->pred[k]);
    // The callee's exit block reads this call block's solution, so a change here sends the callee
    // round again.
    if (scmIsCallBlock_krv(blk))
        forEachCallee(s, blk, [&](u32 q) { markRoutinePending(s, q); });
    if (b == 0) {
        // The entry block is passed as both current and other, so its own gen and kill turn its
        // solution into the state at the top of the routine.
        s.row->blockFormula(f->entryVector, E, E, w);
        forEachCaller(s, r, [&](u32 caller, u32 callBlock) {
            BASIC_BLOCK* cb = scmGetBlock_krv(s.sh, caller, callBlock);
            if (cb == nullptr)
                return;
            // Blocks in front of a call read the callee's entryVector, so the predecessors of each
            // calling block are woken.
            for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k)
                if (cb->pred[k] != SCM_NONE)
                    markPending(s, caller, cb->pred[k]);
        });
    }
}

template <class Pick, class Eval>
void run(Solve& s, const u32* order, Pick&& pick, Eval&& eval) {
    bool changed = true;
    // Evaluating one routine can mark entries in another that was already drained in this sweep,
    // so sweeps repeat until one finds nothing pending.
    while (changed) {
        changed = false;
        for (u32 i = 0; i < s.routines; ++i) {
            // A given order needs one element per routine. A routine missing from it is not
            // evaluated, even when its entries are pending.
            const u32 r = order != nullptr ? order[i] : i;
            if (r >= s.routines)
                continue;
            for (BLOCKFLOW_KRV* E = pick(r); E != nullptr; E = pick(r)) {
                changed = true;
                eval(r, E);
            }
        }
    }
}

}  // namespace

u32 scmForwardIterativeAnalysis_krv(SCM_SHADER_INFO_KRV* sh, u32* routineOrder, u32 n, u32* entry, u32 row) {
    Solve s;
    void* mem = nullptr;
    u32 answer = SCM_OK;
    if (!open(s, sh, n, row, &mem, &answer))
        return answer;
    // Every entry is queued once, so each block is evaluated even if no neighbour changes. The
    // entries' solutions and exitVector are not set here and have to hold their starting values
    // before the call.
    for (u32 r = 0; r < s.routines; ++r) {
        ROUTINE_FLOW_KRV* f = s.rt[r].flow;
        for (u32 i = 0; i < f->count; ++i) {
            f->blocks[i].pending = 1;
            f->blocks[i].deferred = 0;
        }
        seedBoundary(s, r, f->entryVector, entry);
    }
    auto pick = [&](u32 r) -> BLOCKFLOW_KRV* {
        ROUTINE_FLOW_KRV* f = s.rt[r].flow;
        BLOCKFLOW_KRV* deferred = nullptr;
        // Takes the first pending entry that is not deferred, and falls back to the first deferred
        // one when no other is left. If entries 1 and 3 are pending and 1 is deferred, 3 runs
        // first.
        for (u32 i = 0; i < f->count; ++i) {
            if (!f->blocks[i].pending)
                continue;
            if (!f->blocks[i].deferred)
                return &f->blocks[i];
            if (deferred == nullptr)
                deferred = &f->blocks[i];
        }
        return deferred;
    };
    run(s, routineOrder, pick, [&](u32 r, BLOCKFLOW_KRV* E) { evaluateForward(s, r, E); });
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return SCM_OK;
}

u32 scmBackwardIterativeAnalysis_krv(SCM_SHADER_INFO_KRV* sh, u32* routineOrder, u32 n, u32* exit, u32 row) {
    Solve s;
    void* mem = nullptr;
    u32 answer = SCM_OK;
    if (!open(s, sh, n, row, &mem, &answer))
        return answer;
    for (u32 r = 0; r < s.routines; ++r) {
        ROUTINE_FLOW_KRV* f = s.rt[r].flow;
        for (u32 i = 0; i < f->count; ++i)
            f->blocks[i].pending = 1;
        // Only the exit side is seeded; entryVector and the solutions are taken as the caller left
        // them.
        seedBoundary(s, r, f->exitVector, exit);
    }
    auto pick = [&](u32 r) -> BLOCKFLOW_KRV* {
        ROUTINE_FLOW_KRV* f = s.rt[r].flow;
        for (u32 i = 0; i < f->count; ++i)
            if (f->blocks[i].pending)
                return &f->blocks[i];
        return nullptr;
    };
    run(s, routineOrder, pick, [&](u32 r, BLOCKFLOW_KRV* E) { evaluateBackward(s, r, E); });
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return SCM_OK;
}

u32 scmBackwardIterativeAnalysisSCOPE_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, BLOCKFLOW_KRV* entries, u32 count,
                                          u32 n, u32* scopeVector, i32 skipBlock, i32 scopeBlock) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr || (entries == nullptr && count != 0))
        return SCM_OK;
    const u32 w = static_cast<u32>((static_cast<u64>(n) + 31u) / 32u);
    const u64 words = static_cast<u64>(w) + 1u + rt->blockCapacity;
    void* mem = nullptr;
    if (words * 4u > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(words * 4u), &mem) != SCM_OK)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    u32* acc = static_cast<u32*>(mem);
    // A single routine needs no offsets: the index follows the accumulator and its spare word
    // directly.
    u32* index = acc + w + 1;
    for (u32 b = 0; b < rt->blockCapacity; ++b)
        index[b] = SCM_NONE;
    for (u32 i = 0; i < count; ++i) {
        entries[i].pending = 1;
        if (entries[i].block < rt->blockCapacity && index[entries[i].block] == SCM_NONE)
            index[entries[i].block] = i;
    }
    auto find = [&](u32 b) -> BLOCKFLOW_KRV* {
        return b < rt->blockCapacity && index[b] != SCM_NONE ? &entries[index[b]] : nullptr;
    };
    // A negative scopeBlock means that no scope vector is applied.
    BASIC_BLOCK* scope = scopeBlock >= 0 ? scmGetBlock_krv(sh, routine, static_cast<u32>(scopeBlock)) : nullptr;
    for (;;) {
        BLOCKFLOW_KRV* E = nullptr;
        for (u32 i = 0; i < count && E == nullptr; ++i)
            if (entries[i].pending)
                E = &entries[i];
        if (E == nullptr)
            break;
        E->pending = 0;
        const u32 b = E->block;
        // This solver uses the OR formula of row 0 directly, so the accumulator starts from zero.
        std::memset(acc, 0, w * sizeof(u32));
        if (scope != nullptr && scopeVector != nullptr) {
            for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k) {
                // A block that leads into the scope block starts from scopeVector, which stands
                // for what is needed beyond that edge.
                if (scope->pred[k] == b) {
                    std::memcpy(acc, scopeVector, w * sizeof(u32));
                    break;
                }
            }
        }
        // Pending is already cleared, so an entry with a block number out of range is dropped and
        // the loop still ends.
        BASIC_BLOCK* blk = b < rt->blockCapacity ? &rt->blocks[b] : nullptr;
        if (blk == nullptr)
            continue;
        for (u32 k = 0; k < 2; ++k) {
            // A successor outside the scope (no entry among the given ones) adds nothing.
            BLOCKFLOW_KRV* S = blk->succ[k] == SCM_NONE ? nullptr : find(blk->succ[k]);
            if (S != nullptr)
                scmDUDataflowFormula_krv(acc, E, S, w);
        }
        if (!update(acc, E->solution, w))
            continue;
        for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k) {
            const u32 p = blk->pred[k];
            // The skipped block is not woken from here, though it is still evaluated once because
            // every entry starts pending.
            if (p == SCM_NONE || static_cast<i32>(p) == skipBlock || p >= rt->blockCapacity)
                continue;
            // Predecessors that close a loop are not woken either, so a change at the loop head
            // does not travel along the back edge for another round.
            const u32 ft = rt->blocks[p].flowType;
            if (ft == SCM_FLOW_ENDLOOP || ft == SCM_FLOW_ENDREP)
                continue;
            BLOCKFLOW_KRV* P = find(p);
            if (P != nullptr)
                P->pending = 1;
        }
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return SCM_OK;
}

void scmDumpInAndOut_krv(SCM_SHADER_INFO_KRV* sh) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->flow == nullptr || rt->blocks == nullptr)
            continue;
        for (u32 i = 0; i < rt->flow->count; ++i) {
            // This resets the visited flag of each block that has a flow entry, so a walk relying
            // on that flag must not span this call.
            BASIC_BLOCK* b = scmGetBlock_krv(sh, r, rt->flow->blocks[i].block);
            if (b != nullptr)
                b->visited = 0;
        }
    }
}

void scmDumpDuChains_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->defs == nullptr || s->defs->defs == nullptr || s->uses == nullptr)
        return;
    for (u32 d = 0; d < s->defs->count; ++d) {
        u32 guard = 0;
        // The counter limits the walk to uses->count + 1 steps, so a use chain that runs in a
        // circle still ends.
        for (u32 u = s->defs->defs[d].firstUse; u != SCM_NONE && u < s->uses->count && guard <= s->uses->count;
             u = s->uses->uses[u].nextOfDef)
            guard++;
    }
}
