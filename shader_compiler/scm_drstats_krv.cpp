// DR pass statistics: the points at which an instruction waits for a pending
// texture-sample result (it reads or overwrites a register holding one),
// block by block; at a wait every pending sample result counts as
// delivered. The count goes to drPassCount.

#include <cstring>

#include "scm_dfa.h"
#include "scm_ra.h"
#include "scm_stages.h"

namespace {

// Entering a result as pending and choosing the channel mask in test both rely on this one range
// check, so a change here shifts the statistics in both places.
bool isSample(u32 op) { return op >= 0x0F00u && op <= 0x0FFFu && op != 0x0FF0u; }

}  // namespace

// Marks the results of a sample as pending, one register for each bit set in the low half-byte of
// texWord: 0b0101 marks channels 0 and 2. The vector is passed as the gen set, with no kill set.
void scmUpdateReachingDRForDRpass_krv(SCM_SHADER_INFO_KRV* sh, u32* pending, MIR_INST_KRV* m) {
    const u32 op = scmEuOp16(m->opcode);
    if (!scmDRMayWrite_krv(m->opcode) || !isSample(op))
        return;
    if (m->dstKind != SCM_MK_R && m->dstKind != SCM_MK_R_I && m->dstKind != SCM_MK_R_XS)
        return;
    const u32 r = scmDRMap_krv(sh, m, m->dstKind, m->dstReg, 0);
    if (r == SCM_NONE)
        return;
    for (u32 c = 0; c < 4; ++c)
        if ((m->texWord >> c) & 1u)
            scmUpdateDRDefsFlow_krv(sh, scmRaChannelReg(r, c), m, nullptr, pending, 0, 1);
}

namespace {

// kEnds differs from kNoWait in one respect: after it the caller does not enter the instruction as
// a new pending sample.
enum Outcome { kNoWait, kWait, kEnds };

Outcome test(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32* pending) {
    auto isPending = [&](u32 x) { return scmFindDRDefIndexByLirRegNo_krv(sh, x, pending, nullptr) != SCM_NONE; };
    bool wait = false;
    // One pending operand settles the matter, so the callback returns false at the first hit to
    // end the walk.
    scmDRForEachRead_krv(sh, m, SCM_DRW_SKIP_HW | SCM_DRW_ANY_INDEX, [&](u32 x, u32, u32) {
        wait = isPending(x);
        return !wait;
    });
    if (wait)
        return kWait;
    if (!scmDRMayWrite_krv(m->opcode))
        return kNoWait;
    if (m->dstKind != SCM_MK_R && m->dstKind != SCM_MK_R_I && m->dstKind != SCM_MK_R_XS)
        return kEnds;
    bool fPending = false;
    // A store-like instruction goes on to the channel tests only if the register in its
    // destination field is pending.
    if (scmDRStoreLike_krv(m)) {
        const u32 f = scmDRMap_krv(sh, m, SCM_MK_R, m->dstReg, 1);
        if (f == SCM_NONE || !isPending(f))
            return kEnds;
        fPending = true;
    }
    const u32 op = scmEuOp16(m->opcode);
    const u32 r = scmDRMap_krv(sh, m, SCM_MK_R, m->dstReg, 0);
    if (r == SCM_NONE)
        return kNoWait;
    const bool masked = isSample(op) || (op >= 0x1810u && op <= 0x18E0u);
    bool examined = false;
    auto check = [&](u32 x) {
        examined = true;
        wait = wait || isPending(x);
    };
    if (isSample(op)) {
        for (u32 c = 0; c < 4; ++c)
            if ((m->texWord >> c) & 1u)
                check(scmRaChannelReg(r, c));
    } else if (op >= 0x1810u && op <= 0x18E0u) {
        // Here the channels come from a mask in mirFlags2 instead of texWord.
        const u32 mask = (m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT;
        for (u32 c = 0; c < 4; ++c)
            if ((mask >> c) & 1u)
                check(scmRaChannelReg(r, c));
    } else if (op == 0x0882u || op == 0x0883u || op == 0x0C82u || op == 0x0C83u || op == 0x0802u || op == 0x0500u) {
        check(r);
    } else {
        // A repeat of n covers n + 1 registers, hence the inclusive bound: repeat 3 tests channels
        // 0 to 3.
        for (u32 c = 0; c <= scmRaRepeat(m); ++c)
            check(scmRaChannelReg(r, c));
    }
    // With an empty channel mask no register was looked at, so the pending store register found
    // above decides alone.
    if (masked && !examined && fPending)
        wait = true;
    return wait ? kWait : kNoWait;
}

}  // namespace

i32 scmDRPassStatistics_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // Reset before the first return, so an early exit leaves a count of 0 and not that of a former
    // run.
    sh->drPassCount = 0;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    const u32 built = scmBuildDRDefsTable_krv(sh, 1, 1);
    if (built & 0x80000000u)
        return static_cast<i32>(built);
    const DRDEFINITIONS_LIST_KRV* t = static_cast<DRDEFINITIONS_LIST_KRV*>(s->drDefs);
    if (t->count == 0)
        return SCM_OK;
    const u32 w = (t->count + 31u) / 32u;
    i32 r = scmFillRoutineOrder_krv(sh, true, true);
    for (u32 k = 0; k < sh->routineCount && r == SCM_OK; ++k)
        r = scmSetupRoutineFlow_krv(sh, k, w, true);
    void* mem = nullptr;
    if (r != SCM_OK || scmAllocateCompilerMemory_krv(sh->compilerInfo, w * 4u, &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    u32* pending = static_cast<u32*>(mem);
    for (u32 k = 0; k < sh->routineCount; ++k) {
        ROUTINE_FLOW_KRV* f = s->routines[k].flow;
        for (u32 e = 0; e < f->count; ++e) {
            BASIC_BLOCK* b = scmGetBlock_krv(sh, k, f->blocks[e].block);
            if (b == nullptr || b->firstMir == nullptr)
                continue;
            // Each block starts with nothing pending, so a sample whose result is first used in
            // another block adds no wait.
            std::memset(pending, 0, w * 4u);
            bool any = false;
            for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m == b->lastMir ? nullptr : m->next) {
                if (scmEuOp16(m->opcode) == 0x1FF8u)
                    continue;
                Outcome o = kNoWait;
                // While nothing has been sampled since the last wait, the operand tests are
                // skipped.
                if (any) {
                    o = test(sh, m, pending);
                    if (o == kWait) {
                        // Two samples followed by one read of each count as a single wait, since
                        // the first read empties the whole vector.
                        sh->drPassCount++;
                        std::memset(pending, 0, w * 4u);
                        any = false;
                    }
                }
                // This comes after the wait test, so a sample that itself waited for an earlier
                // one starts the next pending set with its own results.
                if (o != kEnds && isSample(scmEuOp16(m->opcode))) {
                    scmUpdateReachingDRForDRpass_krv(sh, pending, m);
                    any = true;
                }
            }
        }
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return SCM_OK;
}
