// Shader compiler: the walk over the MIR of the real basic blocks that the
// MIR passes share.
#pragma once

#include "scm_flow.h"
#include "scm_internal.h"

// Every real block of every routine, in order: blocks from index 2 while in
// use, those found unreachable or empty skipped. The visitor gets the
// routine, its index, the block's index and the block, and answers false to
// end the walk; the walk answers false when it was ended so.
template <class F>
bool scmForEachRealBlockAt_krv(SCM_SHADER_INFO_KRV* sh, F&& visit) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return true;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            if (blk->unreachable != 0 || blk->firstMir == nullptr)
                continue;
            if (!visit(rt, r, b, blk))
                return false;
        }
    }
    return true;
}

// The same walk for visitors that need only the routine and the block.
template <class F>
bool scmForEachRealBlock_krv(SCM_SHADER_INFO_KRV* sh, F&& visit) {
    return scmForEachRealBlockAt_krv(sh, [&](ROUTINE_KRV* rt, u32, u32, BASIC_BLOCK* blk) { return visit(rt, blk); });
}

// Every instruction of the real blocks, in list order. The visitor gets the
// routine and the instruction and may insert around it; the walk goes on at
// the instruction's former successor.
template <class F>
void scmForEachRealBlockInst_krv(SCM_SHADER_INFO_KRV* sh, F&& visit) {
    scmForEachRealBlock_krv(sh, [&](ROUTINE_KRV* rt, BASIC_BLOCK* blk) {
        MIR_INST_KRV* last = blk->lastMir;
        for (MIR_INST_KRV* m = blk->firstMir; m != nullptr;) {
            MIR_INST_KRV* next = m->next;
            const bool isLast = m == last;
            visit(rt, m);
            if (isLast)
                break;
            m = next;
        }
        return true;
    });
}
