// Code hoisting of input loads: a load that every path from a block's exit
// makes (very busy there), with at least two of its computations in blocks
// the block strictly dominates, is made once into a fresh register at the
// end of the block, and the loads it covers become copies of that register.
// The expressions are the plain input loads (ILD); which are very busy at a
// block's exit is row 7 of the problem table, solved over every routine.

#include <cstring>

#include "scm_dfa.h"
#include "scm_redundancy.h"
#include "scm_ssa.h"

namespace {

// Opcode written over a covered load to turn it into a move from the hoisted register.
constexpr u32 kFmov = 0x80030C04u;

// The vectors hold one bit per table record, 32 to a word: 32 records need 1 word and 33 need 2,
// and record 37 is bit 5 of word 1.
u32 wordsFor(u32 count) { return (count + 31u) / 32u; }
bool testBit(const u32* v, u32 e) { return (v[e >> 5] >> (e & 31u)) & 1u; }
void setBit(u32* v, u32 e) { v[e >> 5] |= 1u << (e & 31u); }
void clearBit(u32* v, u32 e) { v[e >> 5] &= ~(1u << (e & 31u)); }

// The blocks of routine r the walks visit: from 0 while used.
u32 usedBlocks(const ROUTINE_KRV* rt) {
    // Counting ends at the first unused entry, so a used block behind a gap would not be seen. A
    // null block array gives 0.
    u32 n = 0;
    while (rt->blocks != nullptr && n < rt->blockCapacity && rt->blocks[n].used)
        ++n;
    return n;
}

// An instruction that writes a register for the kill test: every opcode with
// a destination below the memory and stream group, the moves of immediates
// and enumerations and the GM_REDUI atomic, except BLR, SAMP_EX, the
// shared-memory reductions and the memory loads.
bool vebWriter(const MIR_INST_KRV* m) {
    const u32 op = scmEuOp16(m->opcode);
    // These three codes lie above the 0x1800 limit in the last test and would be turned down
    // there, so they are accepted first.
    if (op == 0x1F00 || op == 0x1F20 || op == 0x18A0)
        return true;
    if ((op & 0x1812u) == 0x1810u)
        return false;
    return !(op >= 0x1800 || op == 0x0CA5 || op == 0x0FF0 || op == 0x1180 || op == 0x1190);
}

// A load the pass may move: its sources are inputs or immediates, which no
// instruction of the shader writes, so the load made at the end of a
// dominating block reads what the covered loads read; it writes at most four
// channels of one register.
bool movableLoad(const MIR_INST_KRV* m) {
    // The pass asks this of a record's representative, the load that opened the record. A valid
    // predicate in any slot rules it out, because the hoisted load runs without a condition.
    const u32 k0 = m->src[0].kind, k1 = m->src[1].kind;
    const bool fixed0 = k0 == SCM_MK_V || k0 == SCM_MK_IMM;
    const bool fixed1 = k1 == SCM_MK_V || k1 == SCM_MK_IMM;
    for (u32 k = 0; k < SCM_PRED_SLOTS; ++k)
        if (m->pred[k].valid)
            return false;
    return fixed0 && fixed1 && m->src[0].indexReg == 0xFFFF && m->auxValue <= 3u &&
           (m->mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK) == 0 && m->dstKind == SCM_MK_R &&
           m->dstIndexReg == 0xFFFF && m->dstReg < SCM_REG_OUTPUT_BASE;
}

// Makes room for one more occurrence but leaves the counting to the caller. The array may move, so
// pointers into it must be taken again afterwards. The size test keeps the array's bytes within 31
// bits.
i32 growOccurrences(SCM_SHADER_INFO_KRV* sh, VEB_KRV* rec) {
    if (rec->occurrenceCount < rec->occurrenceCapacity)
        return SCM_OK;
    if (static_cast<u64>(rec->occurrenceCapacity) + SCM_VEB_OCC_GROW > 0x7FFFFFFFull / sizeof(VEB_OCCURRENCE_KRV))
        return SCM_E_OUTOFMEMORY;
    void* arr = rec->occurrences;
    u32 cap = rec->occurrenceCapacity;
    if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, SCM_VEB_OCC_GROW, sizeof(VEB_OCCURRENCE_KRV)) !=
        SCM_OK)
        return SCM_E_OUTOFMEMORY;
    rec->occurrences = static_cast<VEB_OCCURRENCE_KRV*>(arr);
    rec->occurrenceCapacity = cap;
    return SCM_OK;
}

// True when block `b` strictly dominates block `x` (following idom from x
// up to b, before block 0 is reached; block 0 dominates everything).
bool strictlyDominates(const BASIC_BLOCK* blocks, u32 used, u32 b, u32 x) {
    if (x >= used || b >= used)
        return false;
    // The climb starts at the immediate dominator of x, not at x itself. With the chain 7, 5, 2,
    // 0, block 2 strictly dominates 7, but 7 does not dominate itself. The step limit ends the
    // climb even if the links form a loop.
    u32 d = blocks[x].idom;
    for (u32 steps = 0; steps <= used && d != SCM_NONE && d < used; ++steps) {
        if (d == b)
            return true;
        if (d == 0)
            return false;
        d = blocks[d].idom;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The table.
// ---------------------------------------------------------------------------
i32 scmInitVEBSet(SCM_SHADER_INFO_KRV* sh) {
    // The compile state must exist here. An earlier table is released first, so the set can be
    // built again for the same shader.
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    scmFreeVEBTable_krv(sh);
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_VEB_GROW * sizeof(VEB_KRV), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    std::memset(mem, 0, SCM_VEB_GROW * sizeof(VEB_KRV));
    s->vebTable = static_cast<VEB_KRV*>(mem);
    s->vebCapacity = SCM_VEB_GROW;
    s->vebCount = 0;
    s->vebHead = s->vebTail = SCM_NONE;
    return SCM_OK;
}

// The occurrence arrays go before the table that points to them. The fields are then reset, so a
// second call finds nothing to free, and the call is also valid when no table was built.
void scmFreeVEBTable_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr)
        return;
    if (s->vebTable != nullptr) {
        for (u32 i = 0; i < s->vebCount && i < s->vebCapacity; ++i)
            scmFreeCompilerMemory_krv(sh->compilerInfo, s->vebTable[i].occurrences);
        scmFreeCompilerMemory_krv(sh->compilerInfo, s->vebTable);
    }
    s->vebTable = nullptr;
    s->vebCount = s->vebCapacity = 0;
    s->vebHead = s->vebTail = SCM_NONE;
}

// Opens a record for a load not seen before, which becomes both its representative and its
// occurrence 0. The record's index is also its bit number in the block vectors, so a record must
// keep its place once inserted.
i32 scmInsertVEB(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* load) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->vebTable == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (s->vebCount >= s->vebCapacity) {
        if (static_cast<u64>(s->vebCapacity) + SCM_VEB_GROW > 0x7FFFFFFFull / sizeof(VEB_KRV))
            return SCM_E_OUTOFMEMORY;
        void* arr = s->vebTable;
        u32 cap = s->vebCapacity;
        if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, SCM_VEB_GROW, sizeof(VEB_KRV)) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        s->vebTable = static_cast<VEB_KRV*>(arr);
        // The added part is cleared like the first allocation; vebCapacity still holds the old
        // size at this point.
        std::memset(s->vebTable + s->vebCapacity, 0, static_cast<size_t>(cap - s->vebCapacity) * sizeof(VEB_KRV));
        s->vebCapacity = cap;
    }
    void* mem = nullptr;
    // The occurrence array is obtained before vebCount is raised, so a failure leaves no half-made
    // record in the table.
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_VEB_OCC_GROW * sizeof(VEB_OCCURRENCE_KRV), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    VEB_KRV rec{};
    rec.occurrences = static_cast<VEB_OCCURRENCE_KRV*>(mem);
    rec.occurrenceCapacity = SCM_VEB_OCC_GROW;
    rec.occurrenceCount = 1;
    rec.occurrences[0] = VEB_OCCURRENCE_KRV{load, 0, SCM_NONE};
    rec.expr = load;
    rec.tempReg = SCM_NONE;
    rec.next = SCM_NONE;
    rec.prev = s->vebTail;
    const u32 index = s->vebCount++;
    s->vebTable[index] = rec;
    // Records are linked by index and not by pointer, because growing the table may move it.
    if (s->vebTail != SCM_NONE)
        s->vebTable[s->vebTail].next = index;
    else
        s->vebHead = index;
    s->vebTail = index;
    return SCM_OK;
}

i32 scmBuildVEBTable_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    i32 status = scmInitVEBSet(sh);
    if (status != SCM_OK || s->routines == nullptr || sh->routineCount == 0)
        return status;
    // The routines' instruction lists are chained, so following next from routine 0 to the null
    // link takes in the loads of the later routines too.
    for (MIR_INST_KRV* m = s->routines[0].firstMir; m != nullptr && status == SCM_OK; m = m->next) {
        // A load that sets or reads the condition flags stays where it is
        // (made into a copy, it would no longer set them).
        if (m->opcode != EU_OP_ILD || scmTouchesConditionFlags_krv(m))
            continue;
        u32 found = SCM_NONE;
        for (u32 r = s->vebHead; r != SCM_NONE; r = s->vebTable[r].next) {
            const VEB_KRV& rec = s->vebTable[r];
            // The first occurrence stands for the whole record, since the later ones were added
            // because they matched it.
            if (scmCompareExpression(m, rec.occurrences[rec.firstOccurrence].inst)) {
                found = r;
                break;
            }
        }
        if (found == SCM_NONE) {
            status = scmInsertVEB(sh, m);
            continue;
        }
        VEB_KRV* rec = &s->vebTable[found];
        status = growOccurrences(sh, rec);
        if (status != SCM_OK)
            break;
        // Appending at the tail keeps the links in walk order: three equal loads become
        // occurrences 0, 1 and 2 of one record, linked 0 to 1 to 2.
        const u32 i = rec->occurrenceCount++;
        rec->occurrences[i] = VEB_OCCURRENCE_KRV{m, 0, SCM_NONE};
        rec->occurrences[rec->lastOccurrence].next = i;
        rec->lastOccurrence = i;
    }
    return status;
}

// ---------------------------------------------------------------------------
// Block vectors and row 7.
// ---------------------------------------------------------------------------
void scmFreeVEBVectors_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        const u32 n = usedBlocks(rt);
        for (u32 b = 0; b < n; ++b) {
            // The header and its three vectors are one allocation, so a single free releases them.
            // Clearing the pointer keeps a repeated call from freeing it twice.
            scmFreeCompilerMemory_krv(sh->compilerInfo, rt->blocks[b].vebVectors);
            rt->blocks[b].vebVectors = nullptr;
        }
    }
}

// Gives reachable blocks their computation, kill and result vectors and fills in the first two.
// The table must be complete, since the vector size and the bit numbers come from it.
i32 scmSetInitialVEBVec(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 count = s->vebCount;
    // Each vector has one spare word. With 40 records the stride is 2 + 1 = 3 words, and the three
    // vectors take 36 bytes behind the header. scmVebBackwardAnalysis works out the same stride
    // and copies whole strides, so the two must change together.
    const u64 stride = static_cast<u64>(wordsFor(count)) + 1u;
    const u64 bytes = sizeof(VEB_VECTORS_KRV) + 3u * stride * 4u;
    if (bytes > 0x7FFFFFFFull)
        return SCM_E_OUTOFMEMORY;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        const u32 n = usedBlocks(rt);
        for (u32 b = 0; b < n; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            // The analysis treats a block without vectors as one that computes and kills nothing.
            if (blk->unreachable)
                continue;
            void* mem = nullptr;
            if (scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(bytes), &mem) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            std::memset(mem, 0, static_cast<size_t>(bytes));
            VEB_VECTORS_KRV* v = static_cast<VEB_VECTORS_KRV*>(mem);
            u32* words = reinterpret_cast<u32*>(v + 1);
            v->vebComp = words;
            v->vebKill = words + stride;
            v->vebOut = words + 2 * stride;
            blk->vebVectors = v;
            for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m->next) {
                for (u32 e = s->vebHead; e != SCM_NONE; e = s->vebTable[e].next) {
                    const MIR_INST_KRV* rep = s->vebTable[e].expr;
                    // A computation clears the kill bit and a later write to the register of
                    // source 0 sets it again. The bit is therefore set at the block's end when
                    // such a write comes after the last computation. The computation bit is never
                    // cleared.
                    if (scmCompareExpression(m, rep)) {
                        setBit(v->vebComp, e);
                        clearBit(v->vebKill, e);
                    }
                    if ((m->opcode & SCM_EUA_DST) && vebWriter(m) && m->dstReg == rep->src[0].regNum &&
                        m->dstKind == rep->src[0].kind)
                        setBit(v->vebKill, e);
                }
                if (m == blk->lastMir)
                    break;
            }
        }
    }
    return SCM_OK;
}

// Solves which loads are very busy at the block exits, with the computation vectors as gen sets,
// and leaves the answer in vebOut. scmSetInitialVEBVec must have run before.
i32 scmVebBackwardAnalysis(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 count = s->vebCount;
    const u64 stride64 = static_cast<u64>(wordsFor(count)) + 1u;
    if (stride64 * 4u > 0x7FFFFFFFull)
        return SCM_E_OUTOFMEMORY;
    const u32 stride = static_cast<u32>(stride64);
    const u32 w = wordsFor(count);
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, stride * 4u, &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    // The boundary vector is all zero, because no load is still to come where the program ends.
    u32* boundary = static_cast<u32*>(mem);
    std::memset(boundary, 0, stride * 4u);
    i32 status = scmFillRoutineOrder_krv(sh, false, false);
    for (u32 r = 0; r < sh->routineCount && status == SCM_OK; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->flow == nullptr || rt->blocks == nullptr)
            continue;
        status = scmSetupRoutineFlow_krv(sh, r, stride, false);
        if (status != SCM_OK)
            break;
        ROUTINE_FLOW_KRV* f = rt->flow;
        // Block 0 is in use, yet the setup gave no flow entries; this is reported as lack of
        // memory.
        if (f->count == 0 && rt->blockCapacity > 0 && rt->blocks[0].used) {
            status = SCM_E_OUTOFMEMORY;
            break;
        }
        // The initialiser covers 2 + 3 * count vectors in one run from entryVector: 4 blocks at
        // stride 3 make 14 vectors, or 42 words. It goes before the gen and kill copies, which it
        // might otherwise overwrite.
        decodeFormula_KRV[SCM_DF_ROW_VEBOUT].initialiser(f->entryVector,
                                                         static_cast<u32>((2ull + 3ull * f->count) * stride));
        for (u32 i = 0; i < f->count; ++i) {
            BLOCKFLOW_KRV* e = &f->blocks[i];
            const VEB_VECTORS_KRV* v = static_cast<const VEB_VECTORS_KRV*>(rt->blocks[e->block].vebVectors);
            if (v == nullptr) {
                std::memset(e->gen, 0, stride * 4u);
                std::memset(e->kill, 0, stride * 4u);
                continue;
            }
            std::memcpy(e->gen, v->vebComp, stride * 4u);
            std::memcpy(e->kill, v->vebKill, stride * 4u);
        }
    }
    if (status == SCM_OK)
        status = static_cast<i32>(
            scmBackwardIterativeAnalysis_krv(sh, s->routineOrder, count, boundary, SCM_DF_ROW_VEBOUT));
    if (status == SCM_OK) {
        for (u32 r = 0; r < sh->routineCount; ++r) {
            ROUTINE_KRV* rt = &s->routines[r];
            if (rt->flow == nullptr || rt->blocks == nullptr)
                continue;
            for (u32 i = 0; i < rt->flow->count; ++i) {
                VEB_VECTORS_KRV* v = static_cast<VEB_VECTORS_KRV*>(rt->blocks[rt->flow->blocks[i].block].vebVectors);
                // The result moves into the block's own vectors, which are released separately
                // from the flow space. Without the spare word, w words are enough.
                if (v != nullptr)
                    std::memcpy(v->vebOut, rt->flow->blocks[i].solution, static_cast<size_t>(w) * 4u);
            }
        }
    }
    // The breaks above lead here too, so the boundary vector is released on failure as well.
    scmFreeCompilerMemory_krv(sh->compilerInfo, boundary);
    return status;
}

// Answers 1 if at least two loads of e that are not hoisted yet lie in blocks of this routine
// strictly dominated by block. Loads in blocks 3, 5 and 6, all with immediate dominator 2, count 3
// for block 2. A load in block 2 itself would not count, as the climb starts one step above it.
// The dominator links must be built beforehand.
u32 scmNeedDoOpt(BASIC_BLOCK* blocks, u32 routine, const VEB_KRV* table, u32 e, u32 block) {
    const VEB_KRV& rec = table[e];
    u32 count = 0;
    for (u32 i = rec.firstOccurrence; i != SCM_NONE && i < rec.occurrenceCount; i = rec.occurrences[i].next) {
        const VEB_OCCURRENCE_KRV& o = rec.occurrences[i];
        if (o.hoisted || o.inst->routineIndex != routine)
            continue;
        u32 d = blocks[o.inst->blockIndex].idom;
        bool reached = false;
        // The chain ends at block 0 (its own dominator) or at a block
        // without a dominator.
        for (u32 steps = 0; steps < 0x10000u && d != SCM_NONE; ++steps) {
            if (d == block) {
                reached = true;
                break;
            }
            if (d == 0)
                break;
            d = blocks[d].idom;
        }
        if (reached || (block == 0 && d == 0))
            count++;
    }
    return count > 1 ? 1u : 0u;
}

// ---------------------------------------------------------------------------
// The pass.
// ---------------------------------------------------------------------------
namespace {

// Hoists expression e to the end of block b of routine r; 0 or 0x80000002.
i32 hoistInto(SCM_SHADER_INFO_KRV* sh, u32 r, u32 b, u32 e) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    ROUTINE_KRV* rt = &s->routines[r];
    BASIC_BLOCK* blk = &rt->blocks[b];
    const u32 used = usedBlocks(rt);
    u32 temp = SCM_NONE;
    // The first covered load creates the register and the hoisted load; the ones after it find
    // temp set and are just rewritten.
    for (u32 i = s->vebTable[e].firstOccurrence; i != SCM_NONE; i = s->vebTable[e].occurrences[i].next) {
        VEB_OCCURRENCE_KRV* o = &s->vebTable[e].occurrences[i];
        MIR_INST_KRV* x = o->inst;
        if (o->hoisted || x->routineIndex != r || !strictlyDominates(rt->blocks, used, b, x->blockIndex))
            continue;
        if (temp == SCM_NONE) {
            u32& counter = scmPassTempCounter(s);
            // Temporaries are four register numbers apart. Since temp becomes 4 * counter -
            // SCM_PASS_TEMP_BIAS, this bound keeps it at or below SCM_PASS_TEMP_LAST.
            if (counter + 1u > (SCM_PASS_TEMP_LAST + SCM_PASS_TEMP_BIAS) / 4u)
                return SCM_OK;   // no pass temporary left: nothing moves
            // Before a closing branch, else after the block's last instruction.
            MIR_INST_KRV* last = blk->lastMir;
            // The load has to run before control leaves the block, so any sign of a flow
            // instruction at the end places it ahead of that instruction.
            const u32 lop = scmEuOp16(last->opcode);
            const bool before = (last->opcode & SCM_EUA_BRANCH) || lop == 0x1F08 || lop == 0x0CA5 ||
                                last->branchTarget != nullptr || last->instClass != SCM_FLOW_NONE;
            MIR_INST_KRV* cursor = last;
            if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, before ? 1 : 0) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            // The counter is raised after the insertion has succeeded, so a failure uses up no
            // temporary.
            counter += 1u;
            temp = 4u * counter - SCM_PASS_TEMP_BIAS;
            s->vebTable[e].tempReg = temp;
            MIR_INST_KRV* n = cursor;
            // The copy is taken while x is still a load, as the code below turns x into a move.
            // Because x sits in another block, the destination, routine and block of the copy are
            // set afterwards.
            scmCopyMirInst_krv(x, n);
            n->dstReg = temp;
            n->pred[SCM_PRED_GUARD].valid = 0;   // a load is made on every path
            n->routineIndex = r;
            n->blockIndex = b;
        }
        // scmNeedDoOpt and later calls pass over marked occurrences, so a block visited later does
        // not hoist the same load again.
        o->hoisted = 1;
        // The destination of x is not touched, so the readers of its register need no change.
        // Source 0 becomes the temporary without modifier or broadcast, and source 1 is blanked;
        // 0xFFFF means no index register.
        x->opcode = kFmov;
        x->src[0].regNum = temp;
        x->src[0].kind = SCM_MK_R;
        x->src[0].modifier = 0;
        x->src[0].chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
        x->src[0].indexReg = 0xFFFF;
        x->src[1] = MIR_SRC_REG{};
        x->src[1].indexReg = 0xFFFF;
        // Tables derived from the old instructions no longer match, and the flag tells that to
        // later users.
        sh->infoFlags |= SCM_INF_TABLES_STALE;
    }
    return SCM_OK;
}

}  // namespace

// Runs the whole pass: table, block vectors, analysis, then routine by routine the dominator tree
// and the hoisting. Pixel and hull shaders, and shaders without routines, are left as they are and
// count as success.
i32 scmCodeHoist_krv(SCM_SHADER_INFO_KRV* sh) {
    const u32 type = scmShaderType_krv(sh);
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (type == SCM_TYPE_PIXEL || type == SCM_TYPE_HULL || s == nullptr || s->routines == nullptr ||
        sh->routineCount == 0)
        return SCM_OK;
    i32 status = scmBuildVEBTable_krv(sh);
    if (status == SCM_OK && s->vebCount > 0) {
        status = scmSetInitialVEBVec(sh);
        if (status == SCM_OK)
            status = scmVebBackwardAnalysis(sh);
        // The dominator trees take their nodes from the compile's lookaside list.
        LOOKASIDE_LIST_KRV_tag* nodes = &s->ssaLists[SCM_SSAL_NODES];
        bool nodesReady = false;
        // If the list already holds blocks, nodesReady stays false: the pass then hoists nothing
        // and does not destroy a list it did not set up.
        if (status == SCM_OK && nodes->blockList == nullptr) {
            (void)scmInitLookasideList_krv(sh, nodes, sizeof(SCM_ASSIGN_NODE_KRV), 32);
            nodesReady = true;
        }
        for (u32 r = 0; r < sh->routineCount && status == SCM_OK && nodesReady; ++r) {
            // The dominator links must be in place before scmNeedDoOpt and hoistInto climb them.
            status = static_cast<i32>(scmBuildDominatorTree_krv(sh, r));
            if (status != SCM_OK)
                break;
            ROUTINE_KRV* rt = &s->routines[r];
            const u32 used = usedBlocks(rt);
            const u32 words = wordsFor(s->vebCount);
            for (u32 b = 2; b < rt->blockCount && b < used && status == SCM_OK; ++b) {
                BASIC_BLOCK* blk = &rt->blocks[b];
                const VEB_VECTORS_KRV* v = static_cast<const VEB_VECTORS_KRV*>(blk->vebVectors);
                // hoistInto inserts relative to lastMir, so a block without instructions cannot
                // take a load. Blocks that end in a call are passed over too.
                if (blk->unreachable || v == nullptr || blk->lastMir == nullptr || blk->flowType == SCM_FLOW_CALL ||
                    blk->flowType == SCM_FLOW_CALL_COND)
                    continue;
                bool any = false;
                for (u32 i = 0; i < words; ++i)
                    any |= v->vebOut[i] != 0;
                if (!any)
                    continue;
                for (u32 e = s->vebHead; e != SCM_NONE && status == SCM_OK; e = s->vebTable[e].next) {
                    // All three must hold: every path from the exit makes the load, its form can
                    // be moved, and at least two loads are covered. The dominator climb is the
                    // costliest test and comes last.
                    if (!testBit(v->vebOut, e) || !movableLoad(s->vebTable[e].expr) ||
                        !scmNeedDoOpt(rt->blocks, r, s->vebTable, e, b))
                        continue;
                    status = hoistInto(sh, r, b, e);
                }
            }
        }
        if (nodesReady) {
            scmDestroyLookasideList_krv(sh, nodes);
            for (u32 r = 0; r < sh->routineCount; ++r) {
                ROUTINE_KRV* rt = &s->routines[r];
                // The tree nodes go away with the list, so the child pointers are cleared over the
                // full capacity; left alone they would point to freed memory.
                for (u32 b = 0; rt->blocks != nullptr && b < rt->blockCapacity; ++b)
                    rt->blocks[b].domChildren = nullptr;
            }
        }
    }
    // Failures in any stage above also end up here, so partly built vectors, flow space and table
    // are released whatever the status.
    scmFreeVEBVectors_krv(sh);
    scmFreeRoutineFlowSpace(sh);
    scmFreeVEBTable_krv(sh);
    return status;
}
