// Solving the problems of the redundancy passes over every routine: the
// blocks' expression vectors (rows 1 to 4) or copy vectors (row 5) become
// the gen and kill of the routines' flow records, the shared solvers find the
// fixed point, and the solutions go back into the blocks' vectors.

#include <cstring>

#include "scm_dfa.h"
#include "scm_redundancy.h"

namespace {

// These two rows are solved from the exits towards the entry; the other rows run forward. The
// answer picks the solver and the block order.
bool backwardRow(u32 row) { return row == SCM_DF_ROW_ANTOUT || row == SCM_DF_ROW_ISOLOUT; }

// gen and kill of a block for the row; a block without its vector record
// counts as an empty block (transparent, computing nothing, killing nothing).
void blockGenKill(const BASIC_BLOCK* b, u32 row, u32* gen, u32* kill, u32 stride) {
    const size_t bytes = static_cast<size_t>(stride) * 4u;
    if (row == SCM_DF_ROW_CPIN) {
        const CP_VECTORS_KRV* cp = static_cast<const CP_VECTORS_KRV*>(b->cpVectors);
        if (cp == nullptr) {
            std::memset(gen, 0, bytes);
            std::memset(kill, 0, bytes);
            return;
        }
        std::memcpy(gen, cp->cpGen, bytes);
        std::memcpy(kill, cp->cpKill, bytes);
        return;
    }
    const LAZY_VECTORS_KRV* lv = static_cast<const LAZY_VECTORS_KRV*>(b->lazyVectors);
    if (lv == nullptr) {
        // For the first two rows gen holds transLoc, so all ones means that every expression
        // passes through. For the later rows gen holds antLoc, where zero means that nothing is
        // computed.
        std::memset(gen, row <= SCM_DF_ROW_EARLIN ? 0xFF : 0, bytes);
        std::memset(kill, 0, bytes);
        return;
    }
    // The rows depend on each other: EARLIN reads the antIn stored by the ANTOUT row, and DELAYIN
    // reads antIn and earlIn. Solving them out of order would use stale vectors.
    switch (row) {
    case SCM_DF_ROW_ANTOUT:
        std::memcpy(gen, lv->transLoc, bytes);
        std::memcpy(kill, lv->antLoc, bytes);
        break;
    case SCM_DF_ROW_EARLIN:
        std::memcpy(gen, lv->transLoc, bytes);
        std::memcpy(kill, lv->antIn, bytes);
        break;
    case SCM_DF_ROW_DELAYIN:
        std::memcpy(gen, lv->antLoc, bytes);
        for (u32 i = 0; i < stride; ++i)
            kill[i] = lv->antIn[i] & lv->earlIn[i];
        break;
    default:   // ISOLout
        std::memcpy(gen, lv->antLoc, bytes);
        // lateIn is not among the vectors storeSolution writes, so it has to be filled in between
        // the DELAYIN and ISOLOUT solves.
        std::memcpy(kill, lv->lateIn, bytes);
        break;
    }
}

// Writes an entry's solution (w words) to the vector the row names.
void storeSolution(BASIC_BLOCK* b, u32 row, const BLOCKFLOW_KRV* e, u32 w) {
    if (row == SCM_DF_ROW_CPIN) {
        CP_VECTORS_KRV* cp = static_cast<CP_VECTORS_KRV*>(b->cpVectors);
        if (cp != nullptr)
            std::memcpy(cp->cpIn, e->solution, static_cast<size_t>(w) * 4u);
        return;
    }
    LAZY_VECTORS_KRV* lv = static_cast<LAZY_VECTORS_KRV*>(b->lazyVectors);
    if (lv == nullptr)
        return;
    switch (row) {
    // The solution holds at the block's exit, but later rows want the entry, so it is carried
    // through the block. With exit 0110, transLoc 0011 and antLoc 1000, antIn is 0010 | 1000 =
    // 1010.
    case SCM_DF_ROW_ANTOUT:
        for (u32 i = 0; i < w; ++i)
            lv->antIn[i] = (e->solution[i] & lv->transLoc[i]) | lv->antLoc[i];
        break;
    case SCM_DF_ROW_EARLIN:
        std::memcpy(lv->earlIn, e->solution, static_cast<size_t>(w) * 4u);
        break;
    case SCM_DF_ROW_DELAYIN:
        std::memcpy(lv->delayIn, e->solution, static_cast<size_t>(w) * 4u);
        break;
    default:
        std::memcpy(lv->isolOut, e->solution, static_cast<size_t>(w) * 4u);
        break;
    }
}

// The vector the solver starts routine 0 from.
void boundaryVector(SCM_SHADER_INFO_KRV* sh, u32 row, u32* v, u32 stride) {
    const size_t bytes = static_cast<size_t>(stride) * 4u;
    std::memset(v, row == SCM_DF_ROW_EARLIN ? 0xFF : 0, bytes);
    if (row != SCM_DF_ROW_DELAYIN)
        return;
    BASIC_BLOCK* b0 = scmGetBlock_krv(sh, 0, 0);
    const LAZY_VECTORS_KRV* lv = b0 != nullptr ? static_cast<const LAZY_VECTORS_KRV*>(b0->lazyVectors) : nullptr;
    if (lv == nullptr)
        return;
    for (u32 i = 0; i < stride; ++i)
        v[i] = lv->antIn[i] & lv->earlIn[i];
}

// Prepares the flow of every routine first, then solves the whole shader in one call, and stores
// the results last. A failure on the way skips the later stages, so the blocks' vectors keep their
// old contents. A shader without routines succeeds at once.
i32 solveRow(SCM_SHADER_INFO_KRV* sh, u32 row, u32 count) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    const bool backward = backwardRow(row);
    // Rounds up to whole words, in 64 bits so that adding 31 cannot wrap. 64 expressions give 2
    // words and a stride of 3; a count of 0 still gives a stride of 1, so the allocation is never
    // empty.
    const u64 w64 = (static_cast<u64>(count) + 31u) / 32u;
    const u64 stride64 = w64 + 1u;
    if (stride64 * 4u > 0x7FFFFFFFull)
        return SCM_E_OUTOFMEMORY;
    const u32 w = static_cast<u32>(w64);
    const u32 stride = static_cast<u32>(stride64);
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    void* mem = nullptr;
    i32 status = SCM_OK;
    if (scmAllocateCompilerMemory_krv(ci, stride * 4u, &mem) != SCM_OK)
        status = SCM_E_OUTOFMEMORY;
    u32* boundary = static_cast<u32*>(mem);
    if (status == SCM_OK)
        status = scmFillRoutineOrder_krv(sh, !backward, true);
    const DECODE_FORMULA_ROW_KRV& formula = decodeFormula_KRV[row];
    for (u32 r = 0; r < sh->routineCount && status == SCM_OK; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->flow == nullptr || rt->blocks == nullptr)
            continue;
        status = scmSetupRoutineFlow_krv(sh, r, stride, !backward);
        if (status != SCM_OK)
            break;
        // Read after the setup call, whose job is to prepare this record.
        ROUTINE_FLOW_KRV* f = rt->flow;
        // The walk lists block 0 at least; an empty list is a walk that ran
        // out of memory.
        if (f->count == 0 && rt->blockCapacity > 0 && rt->blocks[0].used) {
            status = SCM_E_OUTOFMEMORY;
            break;
        }
        // Sets 2 + 3 * count vectors to the row's starting value; 4 blocks at a stride of 3 make
        // 14 * 3 = 42 words. It must precede the loop below, so that gen and kill are written over
        // the starting values.
        formula.initialiser(f->entryVector, static_cast<u32>((2ull + 3ull * f->count) * stride));
        for (u32 i = 0; i < f->count; ++i) {
            BLOCKFLOW_KRV* e = &f->blocks[i];
            blockGenKill(&rt->blocks[e->block], row, e->gen, e->kill, stride);
        }
    }
    if (status == SCM_OK) {
        boundaryVector(sh, row, boundary, stride);
        const u32 solved = backward ? scmBackwardIterativeAnalysis_krv(sh, s->routineOrder, count, boundary, row)
                                    : scmForwardIterativeAnalysis_krv(sh, s->routineOrder, count, boundary, row);
        // Error codes turn negative as signed values, which the cleanup test below relies on.
        status = static_cast<i32>(solved);
    }
    if (status == SCM_OK) {
        for (u32 r = 0; r < sh->routineCount; ++r) {
            ROUTINE_KRV* rt = &s->routines[r];
            if (rt->flow == nullptr || rt->blocks == nullptr)
                continue;
            // Only blocks listed in the flow record get a result. The copy takes w words and
            // leaves out the extra word of the stride.
            for (u32 i = 0; i < rt->flow->count; ++i)
                storeSolution(&rt->blocks[rt->flow->blocks[i].block], row, &rt->flow->blocks[i], w);
        }
    }
    scmFreeCompilerMemory_krv(ci, mem);
    // A failed forward solve drops the routine order and clears the pointer, so nothing can use
    // the freed list. A failed backward solve leaves the order in place.
    if (status < 0 && !backward) {
        scmFreeCompilerMemory_krv(ci, s->routineOrder);
        s->routineOrder = nullptr;
    }
    return status;
}

}  // namespace

// Rejects forward rows before any work is done, so a wrong row changes no state.
i32 scmLazyBackwardAnalysis(SCM_SHADER_INFO_KRV* sh, u32 row, u32 count) {
    if (!backwardRow(row))
        return SCM_E_NOTSUPPORTED;
    return solveRow(sh, row, count);
}

i32 scmLazyForwardAnalysis(SCM_SHADER_INFO_KRV* sh, u32 row, u32 count) {
    if (row != SCM_DF_ROW_EARLIN && row != SCM_DF_ROW_DELAYIN && row != SCM_DF_ROW_CPIN)
        return SCM_E_NOTSUPPORTED;
    return solveRow(sh, row, count);
}
