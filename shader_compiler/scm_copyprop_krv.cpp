// Local and global copy propagation: the block pass over the available
// copies of one basic block, the copies available on entry to every block
// (CPin, found by the forward solver over all routines) and the global pass
// that seeds each block from them. The passes rewrite operands and delete
// self-copies and never-executed instructions; they insert nothing.

#include <cstring>

#include "scm_redundancy.h"
#include "scm_stages.h"

namespace {

inline u32 chanStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }

// Repetitions of I's destination a write kills (bit k = repetition k).
u32 killedRepetitions(const MIR_INST_KRV* m) {
    const u32 op = scmEuOp16(m->opcode);
    // One bit per repetition: a count field of 2 means three repetitions and gives (1 << 3) - 1 =
    // 7.
    const u32 all = (1u << ((m->auxValue & 3u) + 1u)) - 1u;
    if (op == 0x0882 || op == 0x0883 || op == 0x0802 || op == 0x11A0 || op == 0x11B0)
        return 1u;
    if ((op & ~0x100u) == 0x0400)
        return all & 3u;
    if (op == 0x1810 || op == 0x1811 || op == 0x1814 || op == 0x1815 || op == 0x1818 || op == 0x1819 ||
        (op >= 0x1880 && op <= 0x18B0))
        return all & ((m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT);
    // A sample writes the channels of its write mask and of its channel mask.
    if (op >= 0x0F00 && op <= 0x0FFF)
        return all & ((m->dstWriteMask | m->texWord) & 15u);
    return all;
}

bool writesDestination(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) != 0; }

// The kills of one instruction in a table: removed, or marked in killVector.
void killWrites(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, u32* killVector, u32 markOnly, u32 sel) {
    // Comes before the early return, because an instruction without a destination field can still
    // have hidden writes that end copies.
    scmRemoveHiddenWritesFromACP_krv(sh, m, killVector, markOnly, sel);
    if (!writesDestination(m) || m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS)
        return;
    const u32 reps = killedRepetitions(m);
    // Each killed repetition writes its own channel, so the register is stepped exactly as the
    // instruction steps it. With markOnly set, the table is kept and the ended entries are
    // recorded in killVector instead.
    for (u32 k = 0; k <= (m->auxValue & 3u); ++k)
        if ((reps >> k) & 1u)
            scmRemoveFromACP(sh, chanStep(m->dstReg, k), m->dstWriteMask, m->dstKind, killVector, markOnly, sel);
}

// The block pass over every block of every routine; changes ORed into *any.
i32 blockPassAll(SCM_SHADER_INFO_KRV* sh, u32 seed, int* any) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        // Passes start at block 2 and stop at the first unused entry, so the used blocks have to
        // be contiguous.
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            if (rt->blocks[b].unreachable)
                continue;
            int ch = 0;
            const i32 st = scmLocalCopyPropBasicBlock_krv(sh, r, b, seed, &ch);
            if (st < 0)
                return st;
            *any |= ch;
        }
    }
    return SCM_OK;
}

void setBit(u32* v, u32 i) { v[i >> 5] |= 1u << (i & 31u); }
void clearBit(u32* v, u32 i) { v[i >> 5] &= ~(1u << (i & 31u)); }
bool testBit(const u32* v, u32 i) { return (v[i >> 5] >> (i & 31u)) & 1u; }

void freeCpVectors(SCM_SHADER_INFO_KRV* sh) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        // Covers the whole capacity and skips null records, so it also cleans up after
        // scmSetInitialCPVec failed partway through.
        for (u32 b = 0; b < rt->blockCapacity; ++b) {
            CP_VECTORS_KRV* cp = static_cast<CP_VECTORS_KRV*>(rt->blocks[b].cpVectors);
            if (cp == nullptr)
                continue;
            // The vectors live in the same allocation as the record, so this one call releases
            // them all and they must not be freed separately.
            scmFreeCompilerMemory_krv(sh->compilerInfo, cp);
            rt->blocks[b].cpVectors = nullptr;
        }
    }
}

// One block's record: the three vectors of `stride` words follow it in the
// same allocation.
i32 allocCpVectors(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* b, u32 stride) {
    const u64 bytes = sizeof(CP_VECTORS_KRV) + 3ull * stride * 4ull;
    // The size is computed in 64 bits and checked before it is narrowed to u32, since a wrapped
    // size would give an allocation too small for the memset.
    if (bytes > 0x7FFFFFFFull)
        return SCM_E_OUTOFMEMORY;
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(bytes), &mem) != SCM_OK || mem == nullptr)
        return SCM_E_OUTOFMEMORY;
    // Zero filling makes every generated, killed and available set start out empty.
    std::memset(mem, 0, static_cast<size_t>(bytes));
    CP_VECTORS_KRV* cp = static_cast<CP_VECTORS_KRV*>(mem);
    u32* v = reinterpret_cast<u32*>(cp + 1);
    cp->cpGen = v;
    cp->cpKill = v + stride;
    cp->cpIn = v + 2u * stride;
    b->cpVectors = cp;
    return SCM_OK;
}

}  // namespace

// Walks the block once from first to last instruction and keeps the block table equal to the
// copies that hold just before the current one. With seed 0 the pass works from the block alone;
// the second round of scmGlobalCopyProp_krv passes 1 to start from the copies available on entry.
// The table is left allocated, so the outer caller frees it with scmFreeACPSet_krv.
i32 scmLocalCopyPropBasicBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, u32 seed, int* changed) {
    if (changed != nullptr)
        *changed = 0;
    i32 st = scmInitACPSet(sh, routine, block, SCM_ACP_BLOCK, seed);
    if (st != SCM_OK)
        return st;
    BASIC_BLOCK* b = scmGetBlock_krv(sh, routine, block);
    if (b == nullptr)
        return SCM_OK;
    MIR_INST_KRV* m = b->firstMir;
    while (m != nullptr && b->firstMir != nullptr) {
        // The end of the block and the successor are read before anything is deleted, because m
        // must not be touched after scmDeleteMirInst_krv and the deletion can move lastMir.
        MIR_INST_KRV* const last = b->lastMir;
        MIR_INST_KRV* const next = m == last ? nullptr : m->next;
        if (scmIsSelfCopy_krv(m)) {
            // A self-copy changes no register, so the table needs no update and the walk moves
            // straight on. This deletion marks the tables stale but does not raise *changed, which
            // reports the work of scmFindACP.
            scmDeleteMirInst_krv(sh, routine, b, m);
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            m = next;
            continue;
        }
        int dead = 0;
        if (scmFindACP(sh, m, &dead) != 0) {
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            if (changed != nullptr)
                *changed = 1;
        }
        // A branch that can never be taken stays: the flow graph keeps it.
        if (dead && !(m->opcode & SCM_EUA_BRANCH)) {
            // An instruction that never executes writes nothing, so the kills below are skipped
            // and the copies it would have ended remain available.
            scmDeleteMirInst_krv(sh, routine, b, m);
            m = next;
            continue;
        }
        // Substitution, kill and insertion must stay in this order. For a copy of r2 into r1, the
        // operand is rewritten first with the old facts, then all entries involving the old r1 go,
        // then the new one is added; inserting first would let the kill remove the fresh entry.
        killWrites(sh, m, nullptr, 0, SCM_ACP_BLOCK);
        if (scmIsCopyInst_krv(m, false)) {
            st = scmInsertACP(sh, m, m->dstWriteMask, SCM_ACP_BLOCK, 0);
            if (st != SCM_OK)
                return st;
        }
        m = next;
    }
    return SCM_OK;
}

i32 scmLocalCopyProp_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    i32 st = SCM_OK;
    for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used && st == SCM_OK; ++b)
        if (!rt->blocks[b].unreachable)
            st = scmLocalCopyPropBasicBlock_krv(sh, routine, b, 0, nullptr);
    // One table serves all the blocks in turn and is released once here, also when a block failed.
    scmFreeACPSet_krv(sh, SCM_ACP_BLOCK);
    return st;
}

// Works in two sweeps. The first enters every copy of every reachable block into the global table,
// which fixes the entry numbers; the second uses those numbers as bit positions in each block's
// gen and kill vectors for the forward solver. On failure the table and the records made so far
// stay behind, and scmGlobalCopyProp_krv frees them.
i32 scmSetInitialCPVec(SCM_SHADER_INFO_KRV* sh) {
    i32 st = scmInitACPSet(sh, 0, 0, SCM_ACP_GLOBAL, 0);
    if (st != SCM_OK)
        return st;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* bl = &rt->blocks[b];
            if (bl->unreachable)
                continue;
            for (MIR_INST_KRV* m = bl->firstMir; m != nullptr; m = m == bl->lastMir ? nullptr : m->next)
                if (scmIsCopyInst_krv(m, true) && (st = scmInsertACP(sh, m, m->dstWriteMask, SCM_ACP_GLOBAL, 0)) != SCM_OK)
                    return SCM_E_OUTOFMEMORY;
        }
    }
    const ACP_SET_KRV* g = sh->compileState->globalACP;
    const u32 count = g->count;
    // Words per vector, with one to spare: 40 entries give 71 / 32 + 1 = 3, and an empty table
    // still gives 1, so no vector has zero length.
    const u32 stride = (count + 31u) / 32u + 1u;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* bl = &rt->blocks[b];
            if (bl->unreachable)
                continue;
            if ((st = allocCpVectors(sh, bl, stride)) != SCM_OK)
                return st;
            CP_VECTORS_KRV* cp = static_cast<CP_VECTORS_KRV*>(bl->cpVectors);
            for (MIR_INST_KRV* m = bl->firstMir; m != nullptr; m = m == bl->lastMir ? nullptr : m->next) {
                // Marks the kills first, so that a copy's own entries, added further down, clear
                // their kill bits again. A gen bit with a clear kill bit then means that the copy
                // still holds at the end of the block.
                killWrites(sh, m, cp->cpKill, 1, SCM_ACP_GLOBAL);
                // A call kills what the block made before it as well.
                if (m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND)
                    std::memset(cp->cpGen, 0, static_cast<size_t>(stride) * 4u);
                if (!scmIsCopyInst_krv(m, true))
                    continue;
                for (u32 k = 0; k <= (m->auxValue & 3u); ++k) {
                    if (!scmCopyRepetitionHolds_krv(m, k))
                        continue;
                    const MIR_SRC_REG& s = m->src[0];
                    // A broadcast source, an immediate or a PDC constant is the same for every
                    // repetition; other sources step along with the destination. The lookup must
                    // use the same stepping as the insertion, or the entry would not be found.
                    const u32 src = (s.chanBits & SCM_CHAN_BROADCAST) || s.kind == SCM_MK_IMM || s.kind == SCM_MK_PDC
                                        ? s.regNum
                                        : chanStep(s.regNum, k);
                    const u32 e = scmIsExistInACP(sh, chanStep(m->dstReg, k), m->dstKind, src, s.kind, SCM_ACP_GLOBAL);
                    if (e == SCM_NONE)
                        continue;
                    // Every entry of this copy and repetition (the write-mask
                    // entries too) is made here.
                    for (u32 i = e; i < count; ++i) {
                        const ACP_ENTRY_KRV& x = g->entries[i];
                        if (x.dstReg == g->entries[e].dstReg && x.dstKind == m->dstKind && x.srcReg == src &&
                            x.srcKind == s.kind) {
                            setBit(cp->cpGen, i);
                            clearBit(cp->cpKill, i);
                        }
                    }
                }
            }
            // Two registers holding the same immediate at the block's end
            // make the copies between them available as well.
            for (u32 gi = 0; gi < count; ++gi) {
                const ACP_ENTRY_KRV& a = g->entries[gi];
                // Only immediates that survive to the end of the block count; one overwritten
                // later has its kill bit set and is skipped.
                if (!testBit(cp->cpGen, gi) || testBit(cp->cpKill, gi) || a.srcKind != SCM_MK_IMM)
                    continue;
                for (u32 hi = gi + 1; hi < count; ++hi) {
                    const ACP_ENTRY_KRV& h = g->entries[hi];
                    if (!testBit(cp->cpGen, hi) || testBit(cp->cpKill, hi) || h.srcKind != SCM_MK_IMM ||
                        h.srcReg != a.srcReg || (a.dstReg == h.dstReg && a.dstKind == h.dstKind))
                        continue;
                    // If registers 4 and 8 both end the block holding 7, the entries for 4 copied
                    // from 8 and for 8 copied from 4 are both made available. Each pair is visited
                    // once, so both directions are looked up here. Only entries already in the
                    // table can be set, since the vectors were sized for a fixed count.
                    const u32 x = scmIsExistInACP(sh, a.dstReg, a.dstKind, h.dstReg, h.dstKind, SCM_ACP_GLOBAL);
                    const u32 y = scmIsExistInACP(sh, h.dstReg, h.dstKind, a.dstReg, a.dstKind, SCM_ACP_GLOBAL);
                    const u32 pair[2] = {x, y};
                    for (u32 e : pair)
                        if (e != SCM_NONE && !testBit(cp->cpGen, e)) {
                            setBit(cp->cpGen, e);
                            clearBit(cp->cpKill, e);
                        }
                }
            }
        }
    }
    return SCM_OK;
}

namespace {

bool emptiedBlock(SCM_SHADER_INFO_KRV* sh) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b)
            if (!rt->blocks[b].unreachable && rt->blocks[b].firstMir == nullptr)
                return true;
    }
    return false;
}

}  // namespace

// Does nothing when SCM_STF_BLOCKS_CHANGED is already set or when no reachable block is empty.
// Otherwise the call graph is destroyed before any routine is rebuilt, and each routine gets its
// blocks before the flow graph that connects them. The first negative status stops the loop and is
// returned; other statuses become SCM_OK.
i32 scmRebuildEmptiedBlocks_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr || (sh->compileState->stateFlags & SCM_STF_BLOCKS_CHANGED) ||
        !emptiedBlock(sh))
        return SCM_OK;
    i32 st = scmDestroyCallGraph_krv(sh);
    for (u32 r = 0; r < sh->routineCount && st >= 0; ++r) {
        st = scmBuildBasicBlocks_krv(sh, r, 0);
        if (st >= 0)
            st = scmBuildFlowGraph_krv(sh, r);
    }
    return st < 0 ? st : SCM_OK;
}

i32 scmGlobalCopyProp_krv(SCM_SHADER_INFO_KRV* sh, int* changed) {
    if (changed != nullptr)
        *changed = 0;
    if (sh == nullptr || sh->compileState == nullptr || sh->compileState->routines == nullptr)
        return SCM_OK;
    int any = 0;
    i32 st = SCM_OK;
    ROUTINE_KRV* r0 = scmGetRoutine_krv(sh, 0);
    // With one routine whose only block is block 2, no other block can supply copies on entry, so
    // the local pass is enough. The capacity test comes first because blocks[3] is read.
    const bool single = sh->routineCount == 1 && r0 != nullptr && r0->blocks != nullptr && r0->blockCapacity > 3 &&
                        r0->blocks[2].used && !r0->blocks[3].used;
    if (single) {
        if (!r0->blocks[2].unreachable)
            st = scmLocalCopyPropBasicBlock_krv(sh, 0, 2, 0, &any);
    } else {
        // The first round simplifies every block on its own, so the global table is built from
        // operands that are already rewritten. The copies are then collected, the solver computes
        // which hold on entry to each block, and the second round starts from those. Each step
        // needs the result of the one before and runs only if that succeeded.
        st = blockPassAll(sh, 0, &any);
        if (st == SCM_OK)
            st = scmSetInitialCPVec(sh);
        if (st == SCM_OK)
            st = scmLazyForwardAnalysis(sh, SCM_DF_ROW_CPIN, sh->compileState->globalACP->count);
        if (st == SCM_OK)
            st = blockPassAll(sh, 1, &any);
    }
    // Reached on success and failure alike, so no exit leaks the tables or vectors. The vectors
    // hang from the blocks and have to be freed before the rebuild below can replace those blocks.
    scmFreeACPSet_krv(sh, SCM_ACP_BLOCK);
    freeCpVectors(sh);
    scmFreeRoutineFlowSpace(sh);
    scmFreeACPSet_krv(sh, SCM_ACP_GLOBAL);
    // Deleting dead and self copies can empty a block.
    if (st == SCM_OK)
        st = scmRebuildEmptiedBlocks_krv(sh);
    if (changed != nullptr)
        *changed = any;
    return st;
}
