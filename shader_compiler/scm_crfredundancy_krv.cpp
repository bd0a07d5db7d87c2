// CRF redundancy: lowers the general-register pressure where it peaks by
// recomputing cheap definitions (interpolations, moves of constants) that
// are live across the peak: a copy of the defining instruction goes before
// the first use of each block that needs the value, and the original goes
// when nothing depends on it. The def-expression analysis (a forward
// must-analysis over the class-0 definitions) says which definitions still
// hold their value at each block entry. Run under option bit 63 only.

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "scm_dfa.h"
#include "scm_ra.h"
#include "scm_stages.h"

namespace {

// Definitions and uses can carry one of two marker pointers instead of an instruction, so this
// test has to pass before any field is read through the pointer.
bool realInst(const MIR_INST_KRV* m) { return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST; }

bool isCandidate(const DEFINITION_KRV& d) {
    const MIR_INST_KRV* m = d.inst;
    if (!realInst(m))
        return false;
    const u32 op = scmEuOp16(m->opcode);
    if (op >= 0x1400u && op <= 0x1441u)
        return op != 0x1421u && op != 0x1425u && op != 0x1440u;
    // This opcode counts only with an immediate or PDC operand in source 0. With a register there,
    // a copy placed elsewhere could read another value, because the analysis follows a
    // definition's own register and guard but not its inputs.
    return op == 0x0C04u && (m->src[0].kind == SCM_MK_IMM || m->src[0].kind == SCM_MK_PDC);
}

bool writesPredicates(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_P; }
bool setsFlags(const MIR_INST_KRV* m) { return (m->mirFlags & SCM_MIRF_SET_CC) != 0; }

// gen loses the bit in either case; kill is optional, since the walk over the peak block tracks a
// single surviving set and passes null.
void killDef(u32* gen, u32* kill, u32 d) {
    if (kill != nullptr)
        scmBitSet(kill, d);
    scmBitClear(gen, d);
}

}  // namespace

// Applies one instruction to the running gen and kill sets, so calls must follow program order. A
// nonzero predicateMode drops candidates whose guard the instruction rewrites; zero handles the
// registers it writes. Only definitions set in candidates are touched.
void scmDefExprUpdateGenKill_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* I, i32 predicateMode, u32* gen, u32* kill,
                                 u32* candidates, u32 words) {
    (void)words;
    DEFINITIONS_LIST_KRV* defs = sh->compileState->defs;
    if (predicateMode) {
        const bool preds = writesPredicates(I);
        const bool flags = setsFlags(I);
        if (!preds && !flags)
            return;
        for (u32 d = 0; d < defs->count; ++d) {
            if (!scmBitTest(candidates, d))
                continue;
            const MIR_INST_KRV* m = defs->defs[d].inst;
            // An unguarded definition does not depend on a predicate and survives this mode.
            if (!m->pred[SCM_PRED_GUARD].valid)
                continue;
            const u32 p = m->pred[SCM_PRED_GUARD].reg;
            // The flag predicates from NEGATIVE to NAN have no destination register to compare, so
            // setting flags hits that whole range. Other guards are compared below with each
            // predicate register written, repeat + 1 of them.
            bool hit = flags && p >= SCM_PRED_FLAG_NEGATIVE && p <= SCM_PRED_FLAG_NAN;
            for (u32 c = 0; preds && c <= scmRaRepeat(I) && !hit; ++c)
                hit = p == scmRaChannelReg(I->dstReg, c);
            if (hit)
                killDef(gen, kill, d);
        }
        return;
    }
    // The register written through an index is not known here, so every candidate with the
    // matching flag is dropped. This branch returns before gen can be set, so such a write never
    // makes a value available.
    if (I->dstKind == SCM_MK_R_I || I->dstKind == SCM_MK_R_XS) {
        const u32 bit = I->dstKind == SCM_MK_R_XS ? SCM_DEF_INDEXED_RANGE : SCM_DEF_IO_REG;
        for (u32 d = 0; d < defs->count; ++d)
            if (scmBitTest(candidates, d) && (defs->defs[d].flags & bit))
                killDef(gen, kill, d);
        return;
    }
    const u32 op = scmEuOp16(I->opcode);
    // Bit c stands for destination channel c. In the general case a repeat of n gives n + 1 ones:
    // repeat 0 gives (2 << 0) - 1 = 1, repeat 3 gives 15.
    u32 mask = 0;
    if (op == 0x0882u || op == 0x0883u || op == 0x0C82u || op == 0x0C83u || op == 0x0802u || op == 0x0500u)
        mask = 1;
    else if ((I->opcode & SCM_EUA_SAMPLE) && op != 0x0FF0u)
        mask = I->texWord & 0xFu;
    else
        mask = (2u << scmRaRepeat(I)) - 1u;
    // These opcodes carry a separate write mask, and a channel left out of it kills nothing:
    // repeat 3 with write mask 5 leaves channels 0 and 2.
    if (op == 0x1810u || op == 0x1811u || op == 0x1814u || op == 0x1815u || op == 0x1818u || op == 0x1819u ||
        (op >= 0x1880u && op <= 0x18B0u))
        mask &= (I->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT;
    for (u32 c = 0; c < 4; ++c) {
        if (!((mask >> c) & 1u))
            continue;
        const u32 r = scmRaChannelReg(I->dstReg, c);
        // Registers below SCM_REG_INDEXED_BASE are chained by their low eight bits and the rest
        // share bucket 0. Different registers can therefore sit in one chain, and the register
        // comparison in the loop is needed.
        for (u32 d = defs->hashHead[r >= SCM_REG_INDEXED_BASE ? 0u : (r & 255u)]; d != SCM_NONE && d < defs->count;
             d = defs->defs[d].nextInChain) {
            if (!scmBitTest(candidates, d) || defs->defs[d].reg != r)
                continue;
            const MIR_INST_KRV* m = defs->defs[d].inst;
            // The instruction's own definition enters both sets. If a later instruction of the
            // block overwrites the register, gen is cleared and kill stays set.
            if (m == I) {
                scmBitSet(gen, d);
                if (kill != nullptr)
                    scmBitSet(kill, d);
                continue;
            }
            // Overwritten under the opposite of its own predicate: the value stays.
            const MIR_PRED_SLOT& a = m->pred[SCM_PRED_GUARD];
            const MIR_PRED_SLOT& b = I->pred[SCM_PRED_GUARD];
            // With the same predicate and opposite senses only one of the two writes takes effect.
            // This holds only while the predicate keeps its value, which the predicate mode covers
            // by killing candidates whose guard is rewritten.
            if (a.valid && b.valid && a.reg == b.reg && (a.negate != 0) != (b.negate != 0))
                continue;
            killDef(gen, kill, d);
        }
    }
}

// Returns the flow entry itself, found by a linear search on the block number. Null means that the
// routine has no flow or the block has no entry in it, and callers must test for it.
BLOCKFLOW_KRV* scmGetBlockFlowIndex(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    ROUTINE_FLOW_KRV* f = scmGetRoutine_krv(sh, routine) != nullptr ? scmGetRoutine_krv(sh, routine)->flow : nullptr;
    if (f == nullptr || f->blocks == nullptr)
        return nullptr;
    for (u32 i = 0; i < f->count; ++i)
        if (f->blocks[i].block == block)
            return &f->blocks[i];
    return nullptr;
}

namespace {

// Runs the updates over the instructions from 'from' to 'to', both included. One instruction can
// need both modes, for example when it writes a general register and sets flags.
void transferBlock(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* from, MIR_INST_KRV* to, u32* gen, u32* kill, u32* cand,
                   u32 words) {
    for (MIR_INST_KRV* I = from; I != nullptr; I = I == to ? nullptr : I->next) {
        if (!(I->opcode & SCM_EUA_DST))
            continue;
        if (I->dstKind == SCM_MK_P || setsFlags(I))
            scmDefExprUpdateGenKill_krv(sh, I, 1, gen, kill, cand, words);
        if (I->dstKind == SCM_MK_R || I->dstKind == SCM_MK_R_I || I->dstKind == SCM_MK_R_XS)
            scmDefExprUpdateGenKill_krv(sh, I, 0, gen, kill, cand, words);
    }
}

}  // namespace

// Leaves in each flow entry's solution the candidates whose value still holds at the start of that
// block. It writes into the routines' flow entries, so results of an earlier analysis that are
// still wanted must be copied out first.
i32 scmDefExprLiveAnalysis_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    DEFINITIONS_LIST_KRV* defs = s->defs;
    // Rounds up to whole words: 33 definitions need 2. One spare word is added wherever w + 1
    // appears, so an empty definition list still gives a nonzero size.
    const u32 w = (defs->count + 31u) / 32u;
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, (w + 1u) * 4u, &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    u32* cand = static_cast<u32*>(mem);
    for (u32 d = 0; d < defs->count; ++d)
        if (isCandidate(defs->defs[d]))
            scmBitSet(cand, d);
    for (u32 r = 0; r < sh->routineCount; ++r)
        s->routines[r].walkMark = 0;
    i32 status = scmFillRoutineOrder_krv(sh, true, true);
    for (u32 r = 0; r < sh->routineCount && status == SCM_OK; ++r) {
        status = scmSetupRoutineFlow_krv(sh, r, w + 1u, true);
        ROUTINE_FLOW_KRV* f = s->routines[r].flow;
        for (u32 e = 0; status == SCM_OK && e < f->count; ++e) {
            BLOCKFLOW_KRV* E = &f->blocks[e];
            std::memset(E->gen, 0, (w + 1u) * 4u);
            std::memset(E->kill, 0, (w + 1u) * 4u);
            // A must-analysis starts from the full set and only removes bits. Starting a loop
            // block from an empty set would lose values that hold on every path, including the
            // back edge.
            std::memcpy(E->solution, cand, (w + 1u) * 4u);
            BASIC_BLOCK* b = scmGetBlock_krv(sh, r, E->block);
            // A block without instructions keeps empty gen and kill sets, so it changes nothing
            // that passes through it.
            if (b != nullptr && b->firstMir != nullptr)
                transferBlock(sh, b->firstMir, b->lastMir, E->gen, E->kill, cand, w + 1u);
        }
    }
    if (status == SCM_OK) {
        // The boundary set is empty because no candidate has been computed when the program
        // starts.
        std::vector<u32> zero(w + 1u, 0);
        status = static_cast<i32>(scmForwardIterativeAnalysis_krv(sh, s->routineOrder, defs->count, zero.data(),
                                                                  SCM_DF_ROW_DEFEXPR));
    }
    // Success and every failure after the allocation come through here, so the candidate set is
    // released once.
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return status;
}

// ---------------------------------------------------------------------------
// The pass.
// ---------------------------------------------------------------------------
namespace {

typedef std::pair<u32, u32> BlockKey;   // routine, block

template <class F>
void forBlocks(SCM_SHADER_INFO_KRV* sh, F&& fn) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        // The walk starts at block 2 and stops at the first unused slot, so used blocks have to be
        // contiguous. Unreachable ones are passed over without ending the walk.
        for (u32 b = 2; rt->blocks != nullptr && b < rt->blockCapacity && rt->blocks[b].used; ++b)
            if (!rt->blocks[b].unreachable)
                fn(r, b, &rt->blocks[b]);
    }
}

template <class F>
void forInsts(BASIC_BLOCK* b, F&& fn) {
    // The link is read after fn returns, so fn must not unlink the instruction it is given.
    for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m == b->lastMir ? nullptr : m->next)
        fn(m);
}

// Takes a snapshot of the block solutions, because the next analysis writes its own result into
// the same flow entries.
std::map<BlockKey, std::vector<u32>> copySolutions(SCM_SHADER_INFO_KRV* sh, u32 words) {
    std::map<BlockKey, std::vector<u32>> out;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_FLOW_KRV* f = sh->compileState->routines[r].flow;
        for (u32 e = 0; f != nullptr && f->blocks != nullptr && e < f->count; ++e)
            out[{r, f->blocks[e].block}] = std::vector<u32>(f->blocks[e].solution, f->blocks[e].solution + words);
    }
    return out;
}

// A block without a snapshot reads as a clear bit, so a definition is never taken to reach or be
// live there.
bool bit(const std::map<BlockKey, std::vector<u32>>& m, BlockKey k, u32 d) {
    auto it = m.find(k);
    return it != m.end() && scmBitTest(it->second.data(), d);
}

}  // namespace

// Puts one copy of def before the first instruction in first..last that reads any register def
// writes. Returns null, with nothing inserted, when the range has no such reader or the original
// already supplies it.
MIR_INST_KRV* scmInsertRedundantCode(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* block, MIR_INST_KRV* first,
                                     MIR_INST_KRV* last, MIR_INST_KRV* def) {
    (void)block;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    std::set<MIR_INST_KRV*> users;
    for (u32 c = 0; c <= scmRaRepeat(def); ++c) {
        const u32 d = scmFindDefForInst_krv(sh, scmRaChannelReg(def->dstReg, c), def, 1);
        for (u32 u = d == SCM_NONE ? SCM_NONE : s->defs->defs[d].firstUse; u != SCM_NONE && u < s->uses->count;
             u = s->uses->uses[u].nextOfDef)
            users.insert(s->uses->uses[u].inst);
    }
    MIR_INST_KRV* target = nullptr;
    bool defBetween = false;
    for (MIR_INST_KRV* m = first; m != nullptr; m = m == last ? nullptr : m->next) {
        // This is tested before the reader check, so an original at or before the first reader in
        // the range is seen and no copy is made.
        if (m == def)
            defBetween = true;
        if (users.count(m) != 0) {
            target = m;
            break;
        }
    }
    if (target == nullptr || defBetween || first->prev == def)
        return nullptr;
    MIR_INST_KRV* cursor = target;
    // On success the cursor moves to the new instruction; a cursor still on target means there is
    // nothing to fill.
    if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 1) != SCM_OK || cursor == target)
        return nullptr;
    MIR_INST_KRV* copy = cursor;
    // The links and block position are saved around scmCopyMirInst_krv, so that the new
    // instruction keeps its own place in the list and does not take over that of def.
    MIR_INST_KRV* next = copy->next;
    MIR_INST_KRV* prev = copy->prev;
    const u32 routine = copy->routineIndex, blockIndex = copy->blockIndex;
    scmCopyMirInst_krv(def, copy);
    copy->next = next;
    copy->prev = prev;
    copy->routineIndex = routine;
    copy->blockIndex = blockIndex;
    return copy;
}

// Steps 1 to 3 find the peak and gather the analyses, 4 to 9 narrow and settle the choice, and
// only 10 and 11 insert and delete. The choice rests on sequence numbers and live counts of the
// unedited code, so edits must not move earlier.
i32 scmRedundantForCRF_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    // 1. Positions.
    u32 seq = 0;
    for (u32 r = 0; r < sh->routineCount; ++r)
        for (MIR_INST_KRV* m = s->routines[r].firstMir; m != nullptr; m = m == s->routines[r].lastMir ? nullptr : m->next)
            m->seqNo = seq++;
    // 2. The peak: its instruction, its block, and R, the last instruction of
    // the peak block that reaches the block's running maximum.
    std::map<BlockKey, u32> blockMax;
    u32 peak = 0;
    MIR_INST_KRV* P = nullptr;
    BlockKey peakBlock{0, 0};
    bool tooMany = false;
    forBlocks(sh, [&](u32 r, u32 b, BASIC_BLOCK* blk) {
        u32 mx = 0;
        forInsts(blk, [&](MIR_INST_KRV* m) {
            mx = m->liveCrfCount > mx ? m->liveCrfCount : mx;
            // The strict comparison keeps the first instruction at the highest count, so a later
            // tie does not move P.
            if (P == nullptr || m->liveCrfCount > peak) {
                peak = m->liveCrfCount;
                P = m;
                peakBlock = {r, b};
            }
        });
        blockMax[{r, b}] = mx;
        tooMany = tooMany || mx > 255u;
    });
    if (P == nullptr || tooMany)
        return SCM_OK;
    u32 gap = 256;
    // gap is the distance from the peak to the next highest block. With a peak of 40 and another
    // block at 36 the gap is 4 and the pass stops; at 34 it is 6 and the pass goes on. With a
    // single block it stays 256.
    for (auto& [k, mx] : blockMax)
        if (k != peakBlock && peak - mx < gap)
            gap = mx > peak ? 0u : peak - mx;
    if (gap < 5)
        return SCM_OK;
    BASIC_BLOCK* PB = scmGetBlock_krv(sh, peakBlock.first, peakBlock.second);
    MIR_INST_KRV* R = nullptr;
    u32 running = 0;
    // For counts 3, 7, 5, 7, 4 this ends on the second 7. P is the first instruction at the peak
    // and R the last, so the two bound the region to relieve.
    forInsts(PB, [&](MIR_INST_KRV* m) {
        running = m->liveCrfCount > running ? m->liveCrfCount : running;
        if (m->liveCrfCount >= running)
            R = m;
    });
    // 3. Webs, reaching definitions, liveness and def-expressions.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    i32 r = scmAllocateWebsSpace_krv(sh);
    if (r >= 0)
        r = scmMakeWebs_krv(sh);
    if (r < 0)
        return r;
    DEFINITIONS_LIST_KRV* defs = s->defs;
    if (s->webs->count == 0)
        return SCM_OK;
    const u32 w = (defs->count + 31u) / 32u;
    // The flow entries hold the reaching definitions only until scmLiveVarAnalysis_krv runs, so
    // the copy has to be taken between the two calls.
    const auto reaching = copySolutions(sh, w);
    r = scmLiveVarAnalysis_krv(sh);
    if (r < 0)
        return r;
    const auto live = copySolutions(sh, w);
    r = scmDefExprLiveAnalysis_krv(sh);
    if (r < 0)
        return r;
    // K is the working set of definitions still in the running; the steps that follow mostly clear
    // bits in it.
    std::vector<u32> K(w + 1u, 0);
    for (u32 d = 0; d < defs->count; ++d)
        if (isCandidate(defs->defs[d]))
            scmBitSet(K.data(), d);
    auto inPeak = [&](const MIR_INST_KRV* m) {
        return realInst(m) && m->routineIndex == peakBlock.first && m->blockIndex == peakBlock.second;
    };
    auto usedInPeakAfterR = [&](u32 d) {
        for (u32 u = defs->defs[d].firstUse; u != SCM_NONE && u < s->uses->count; u = s->uses->uses[u].nextOfDef) {
            const MIR_INST_KRV* m = s->uses->uses[u].inst;
            if (inPeak(m) && m->seqNo > R->seqNo)
                return true;
        }
        return false;
    };
    // 4-5.
    for (u32 d = 0; d < defs->count; ++d) {
        if (!scmBitTest(K.data(), d))
            continue;
        const MIR_INST_KRV* m = defs->defs[d].inst;
        const bool reaches = bit(reaching, peakBlock, d) || (inPeak(m) && m->seqNo < P->seqNo);
        // Recomputing relieves the peak only if the value is wanted beyond it: it is in the
        // block's live solution, or something in the block after R reads it.
        const bool across = bit(live, peakBlock, d) || usedInPeakAfterR(d);
        if (!reaches || !across)
            scmBitClear(K.data(), d);
    }
    // 6.
    BLOCKFLOW_KRV* peakEntry = scmGetBlockFlowIndex(sh, peakBlock.first, peakBlock.second);
    if (peakEntry == nullptr)
        return SCM_OK;
    for (u32 i = 0; i < w; ++i)
        K[i] &= peakEntry->solution[i];
    // K serves as both gen and candidates here. A bit cleared on the way to R also fails the
    // candidate test from then on and cannot be set again.
    transferBlock(sh, PB->firstMir, R, K.data(), nullptr, K.data(), w + 1u);
    // 7. Another definition of the web in the peak region keeps the value there.
    for (u32 d = 0; d < defs->count; ++d) {
        if (!scmBitTest(K.data(), d))
            continue;
        const u32 web = defs->defs[d].web;
        // If two definitions of one web both count in the region, dropping one frees no register,
        // because the other still occupies it.
        for (u32 e = s->webs->webs[web].firstDef; e != SCM_NONE && e < defs->count; e = defs->defs[e].nextInWeb) {
            if (e == d)
                continue;
            const MIR_INST_KRV* m = defs->defs[e].inst;
            const bool region = bit(reaching, peakBlock, e) || (inPeak(m) && m->seqNo <= R->seqNo);
            if (region && (bit(live, peakBlock, d) || usedInPeakAfterR(e))) {
                scmBitClear(K.data(), d);
                break;
            }
        }
    }
    // 8. Every use must find the value available; marks per block.
    std::map<BlockKey, std::set<u32>> needed;
    std::vector<u32> chosen;
    for (u32 d = 0; d < defs->count; ++d) {
        if (!scmBitTest(K.data(), d))
            continue;
        MIR_INST_KRV* I = defs->defs[d].inst;
        bool ok = true;
        std::vector<std::pair<BlockKey, u32>> marks;
        for (u32 c = 0; c <= scmRaRepeat(I) && ok; ++c) {
            const u32 e = c == 0 ? d : scmFindDefForInst_krv(sh, scmRaChannelReg(I->dstReg, c), I, 1);
            // The instruction is copied or deleted as a whole, so one register that fails rules
            // out all the registers it writes.
            if (e == SCM_NONE || !scmBitTest(K.data(), e)) {
                ok = false;
                break;
            }
            // The other registers leave K so that the outer loop does not take the same
            // instruction again. It is chosen once, under d, even when it writes three registers.
            if (e != d)
                scmBitClear(K.data(), e);
            for (u32 u = defs->defs[e].firstUse; u != SCM_NONE && u < s->uses->count && ok; u = s->uses->uses[u].nextOfDef) {
                MIR_INST_KRV* m = s->uses->uses[u].inst;
                // A use without a real instruction has no place for a copy in front of it, so the
                // candidate is given up.
                if (!realInst(m)) {
                    ok = false;
                    break;
                }
                // A read after the definition in its own block needs no mark. A read earlier in
                // that block, as can happen in a loop, is checked like one in another block.
                if (m->routineIndex == I->routineIndex && m->blockIndex == I->blockIndex && m->seqNo > I->seqNo)
                    continue;
                // A use in a block the walk does not reach has no entry: the candidate is dropped.
                BLOCKFLOW_KRV* E = scmGetBlockFlowIndex(sh, m->routineIndex, m->blockIndex);
                if (E == nullptr || !scmBitTest(E->solution, e)) {
                    ok = false;
                    break;
                }
                // Marks are held back until every use has passed, so a rejected candidate leaves
                // nothing in needed. They carry d even for a use of another register, since copies
                // are made per instruction.
                marks.push_back({{m->routineIndex, m->blockIndex}, d});
            }
        }
        if (!ok) {
            scmBitClear(K.data(), d);
            continue;
        }
        for (auto& [k, x] : marks)
            needed[k].insert(x);
        chosen.push_back(d);
    }
    // 9. The originals that go.
    std::vector<MIR_INST_KRV*> doomed;
    for (u32 d : chosen) {
        MIR_INST_KRV* I = defs->defs[d].inst;
        const BlockKey own{I->routineIndex, I->blockIndex};
        bool standing = false;
        if (needed[own].count(d) != 0) {
            BASIC_BLOCK* b = scmGetBlock_krv(sh, own.first, own.second);
            for (u32 c = 0; c <= scmRaRepeat(I) && !standing; ++c) {
                const u32 e = scmFindDefForInst_krv(sh, scmRaChannelReg(I->dstReg, c), I, 1);
                for (u32 u = e == SCM_NONE ? SCM_NONE : defs->defs[e].firstUse; u != SCM_NONE && u < s->uses->count;
                     u = s->uses->uses[u].nextOfDef) {
                    const MIR_INST_KRV* m = s->uses->uses[u].inst;
                    if (!realInst(m) || m->routineIndex != own.first || m->blockIndex != own.second || m->seqNo <= I->seqNo)
                        continue;
                    // Both ends of the stretch count. With the original at 10 and a read at 14, an
                    // instruction at the peak count at 12 lies between. Blocks other than the peak
                    // block cannot have one, because the gap test kept them at least 5 lower.
                    bool peakBetween = false;
                    forInsts(b, [&](MIR_INST_KRV* x) {
                        if (x->liveCrfCount == peak && x->seqNo >= I->seqNo && x->seqNo <= m->seqNo)
                            peakBetween = true;
                    });
                    if (!peakBetween)
                        standing = true;
                }
            }
        }
        // Deletion waits for step 11, because step 10 still copies from these instructions and
        // looks up their uses by pointer.
        if (!standing)
            doomed.push_back(I);
    }
    // 10. Copies.
    forBlocks(sh, [&](u32 rr, u32 bb, BASIC_BLOCK* blk) {
        auto it = needed.find({rr, bb});
        if (it == needed.end() || blk->firstMir == nullptr)
            return;
        for (u32 d : it->second) {
            MIR_INST_KRV* def = defs->defs[d].inst;
            // Outside the peak block the value may stay live for the rest of the block, so one
            // copy before the first reader is enough.
            if (BlockKey{rr, bb} != peakBlock) {
                scmInsertRedundantCode(sh, blk, blk->firstMir, blk->lastMir, def);
                continue;
            }
            MIR_INST_KRV* pieceFirst = nullptr;
            MIR_INST_KRV* pieceLast = nullptr;
            for (MIR_INST_KRV* m = blk->firstMir; m != nullptr;) {
                MIR_INST_KRV* next = m == blk->lastMir ? nullptr : m->next;
                // Instructions at the peak count split the block and belong to no piece. With a
                // peak of 40, counts 30, 40, 35, 36, 40, 20 give three pieces, and each gets its
                // own copy if it has a reader, so the value is not carried over a peak.
                if (m->liveCrfCount == peak) {
                    if (pieceFirst != nullptr)
                        scmInsertRedundantCode(sh, blk, pieceFirst, pieceLast, def);
                    pieceFirst = pieceLast = nullptr;
                } else {
                    if (pieceFirst == nullptr)
                        pieceFirst = m;
                    pieceLast = m;
                }
                m = next;
            }
            // The last piece has no peak instruction after it to trigger the insertion, so it is
            // handled here.
            if (pieceFirst != nullptr)
                scmInsertRedundantCode(sh, blk, pieceFirst, pieceLast, def);
        }
    });
    // 11.
    for (MIR_INST_KRV* I : doomed)
        scmDeleteMirInst_krv(sh, I->routineIndex, scmGetBlock_krv(sh, I->routineIndex, I->blockIndex), I);
    // The definition, use and web tables describe the code before the edits. The flag is set even
    // when no candidate was chosen.
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    return SCM_OK;
}
