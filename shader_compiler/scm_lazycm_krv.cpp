// Partial-redundancy elimination by lazy code motion. Every expression of
// the expression table gets a value register; the computations are placed at
// the latest points that make the value available wherever it is needed and
// the redundant ones become copies of the value register. Before the motion,
// edges into two-way blocks are split and every loop gets a pre-header whose
// local properties summarise the whole loop, so that loop invariants move in
// front of the loop. Anticipation, earliest and delayed placement and
// isolation are rows 1 to 4 of the problem table.

#include <cstring>

#include "scm_controlflow.h"
#include "scm_flowfuncs.h"
#include "scm_redundancy.h"
#include "scm_regmap.h"
#include "scm_stages.h"

namespace {

// kMov copies values of predicate kind and kFmov the other kinds. A kItms counts as changing the
// result of a kItml, so a kItml value is not carried across one.
constexpr u32 kFmov = 0x80030C04u;
constexpr u32 kMov = 0x80030CA6u;
constexpr u32 kItms = 0x84820E01u;
constexpr u32 kItml = 0x84830E00u;
// Sizes both the slot list and the allocation in allocLazy, so it has to change together with the
// vector fields of LAZY_VECTORS_KRV.
constexpr u32 kVectors = 9;   // the vectors of one LAZY_VECTORS_KRV

// Rounds up: 32 expressions need one word, 33 need two.
u32 wordsFor(u32 count) { return (count + 31u) / 32u; }
// Expression e lives in word e / 32 at bit e % 32, so e = 37 is bit 5 of word 1.
bool testBit(const u32* v, u32 e) { return (v[e >> 5] >> (e & 31u)) & 1u; }
void clearBit(u32* v, u32 e) { v[e >> 5] &= ~(1u << (e & 31u)); }
void putBit(u32* v, u32 e, bool on) {
    if (on)
        v[e >> 5] |= 1u << (e & 31u);
    else
        clearBit(v, e);
}
// Steps k channels on within r's group of four and wraps around: r = 6 and k = 3 give 5, not 9.
u32 channelOf(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }

// Used blocks are contiguous from index 0, and the first record with used == 0 ends them. newBlock
// keeps this by clearing the record behind the one it adds.
u32 usedBlocks(const ROUTINE_KRV* rt) {
    u32 n = 0;
    while (rt->blocks != nullptr && n < rt->blockCapacity && rt->blocks[n].used)
        ++n;
    return n;
}

LAZY_VECTORS_KRV* lazyOf(BASIC_BLOCK* b) { return static_cast<LAZY_VECTORS_KRV*>(b->lazyVectors); }

// Source presence as the expression table counts it.
bool sourcePresent(const MIR_INST_KRV* m, u32 i) {
    // The first two sources have a presence bit in the opcode, while the third is known from the
    // operation's number. This must stay in step with the expression table, or operand changes
    // would be tested on other sources than the table compares.
    if (i == 0)
        return (m->opcode & SCM_EUA_SRC0) != 0;
    if (i == 1)
        return (m->opcode & SCM_EUA_SRC1) != 0;
    const u32 op = scmEuOp16(m->opcode);
    return op < 0x400 || (op >= 0x180A && op <= 0x180D);
}

// W changes an operand of I: a channel W writes is a channel one of I's
// present sources reads, with the source's kind. Indexed sources read
// through their index register too.
bool changesOperand(const MIR_INST_KRV* w, const MIR_INST_KRV* i) {
    if (!(w->opcode & SCM_EUA_DST) && w->opcode != kItms)
        return false;
    const u32 written = scmMirWrittenChannels_krv(w);
    const u32 reads = (i->auxValue & 3u) + 1u;
    for (u32 s = 0; s < 3; ++s) {
        if (!sourcePresent(i, s))
            continue;
        const MIR_SRC_REG& src = i->src[s];
        // Immediates and constants are not written by instructions, so no write can change them.
        if (src.kind == SCM_MK_IMM || src.kind == SCM_MK_CONST_SLOT || src.kind == SCM_MK_PDC)
            continue;
        if (src.kind == SCM_MK_R_I || src.kind == SCM_MK_R_XS) {
            // An element of an indexed range: any write of the range or of
            // the index register counts.
            if (w->dstKind == SCM_MK_R_I || w->dstKind == SCM_MK_R_XS || w->dstKind == SCM_MK_ADR ||
                w->dstKind == src.indexKind)
                return true;
            continue;
        }
        if (w->dstKind != src.kind)
            continue;
        const bool bc = (src.chanBits & SCM_CHAN_BROADCAST) != 0;
        // Example: a source at register 6 with auxValue 1 reads channels 6 and 7. A write with
        // dstReg 4 and channel bit 3 set hits register 7 and counts as a change. A broadcast
        // source reads its one channel however often the instruction repeats.
        for (u32 k = 0; k < (bc ? 1u : reads); ++k) {
            const u32 r = channelOf(src.regNum, k);
            for (u32 c = 0; c < 4; ++c)
                if ((written & (1u << c)) && channelOf(w->dstReg, c) == r)
                    return true;
        }
    }
    // A guard predicate or the predicate slots read by I.
    return false;
}

// Instructions that never count as another occurrence of an expression.
// One that touches the condition flags is no occurrence in the table, so it
// is never rewritten: counted here, it would make the expression look
// computed in a block where its value register is never written.
bool excludedOccurrence(const MIR_INST_KRV* m) {
    const u32 op = scmEuOp16(m->opcode);
    if ((m->mirFlags & SCM_MIRF_NO_COPY) || m->dstKind == SCM_MK_ADR || m->src[0].kind == SCM_MK_ADR)
        return true;
    if (scmTouchesConditionFlags_krv(m))
        return true;
    if ((op >= 0x1800 && op <= 0x180D && op != 0x1803 && op != 0x1804 && op != 0x1809) ||
        (op >= 0x1000 && op <= 0x1007) || (m->opcode & SCM_EUA_BRANCH) || op == 0x1F08)
        return true;
    // A guarded instruction may not execute, so it cannot be relied on to have produced the value.
    if (m->pred[SCM_PRED_GUARD].valid || m->opcode == 0x80820CA3u || m->opcode == kItms)
        return true;
    if ((op & 0xFFFBu) == 0x1813 || op == 0x181B || op == 0x0E03)
        return true;
    // Plain copies are no computations worth a value register. A kFmov whose source has a modifier
    // still computes something and stays eligible.
    if (m->opcode == kMov || (m->opcode == kFmov && m->src[0].modifier == 0))
        return true;
    return false;
}

bool writes(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) != 0; }

// The instructions of block b in order (firstMir .. lastMir).
template <class F>
void forEachInBlock(BASIC_BLOCK* b, F&& visit) {
    // The instruction list runs on into the next block, so the walk has to stop at lastMir after
    // visiting it. A visitor ends it early by returning false.
    for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m->next) {
        if (!visit(m))
            return;
        if (m == b->lastMir)
            return;
    }
}

// The block's last instruction transfers control (a branch, a jump, a call
// or a return): what the block computes goes in front of it.
bool endsWithTransfer(const MIR_INST_KRV* m) {
    const u32 op = scmEuOp16(m->opcode);
    return (op >= 0x1900 && op <= 0x1914) || op == 0x0CA5 || (op >= 0x1920 && op <= 0x1923) || op == 0x1F08 ||
           (m->opcode & SCM_EUA_BRANCH) || m->branchTarget != nullptr || m->instClass != SCM_FLOW_NONE;
}

// Grows routine rt's block array so that index `index` and one spare record
// after it exist; 0x80000002 on failure.
i32 ensureBlock(SCM_SHADER_INFO_KRV* sh, ROUTINE_KRV* rt, u32 index) {
    // Growing may move the array: block pointers taken before the call are invalid after it and
    // must be fetched again from rt->blocks. New records are zeroed, so they read as unused. Index
    // 63 needs 65 records, so an array of 64 is grown.
    while (index + 1u >= rt->blockCapacity) {
        if (static_cast<u64>(rt->blockCapacity) + 64u > 0x7FFFFFFFull / sizeof(BASIC_BLOCK))
            return SCM_E_OUTOFMEMORY;
        void* arr = rt->blocks;
        u32 cap = rt->blockCapacity;
        if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, 64u, sizeof(BASIC_BLOCK)) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        rt->blocks = static_cast<BASIC_BLOCK*>(arr);
        for (u32 b = rt->blockCapacity; b < cap; ++b)
            std::memset(&rt->blocks[b], 0, sizeof(BASIC_BLOCK));
        rt->blockCapacity = cap;
    }
    return SCM_OK;
}

// A new block after the last real one; SCM_NONE when the array cannot grow.
u32 newBlock(SCM_SHADER_INFO_KRV* sh, ROUTINE_KRV* rt) {
    // blockCount leaves out blocks 0 and 1, so with a count of 5 the blocks 2 to 6 exist and the
    // new one gets index 7. The caller links its edges and must refetch any block pointer it held.
    const u32 index = rt->blockCount + 2u;
    if (ensureBlock(sh, rt, index) != SCM_OK)
        return SCM_NONE;
    scmInitBasicBlock_krv(&rt->blocks[index]);
    rt->blocks[index].loopMemberHead = SCM_NONE;
    rt->blocks[index].loopMemberNext = SCM_NONE;
    rt->blocks[index].idom = SCM_NONE;
    rt->blocks[index + 1u].used = 0;
    rt->blockCount++;
    sh->compileState->stateFlags |= SCM_STF_BLOCKS_CHANGED;
    return index;
}

// Predecessor slots may have gaps, so the whole array is counted instead of stopping at the first
// SCM_NONE.
u32 predCount(const BASIC_BLOCK* b) {
    u32 n = 0;
    for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k)
        n += b->pred[k] != SCM_NONE ? 1u : 0u;
    return n;
}

u32 freePredSlot(const BASIC_BLOCK* b) {
    for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k)
        if (b->pred[k] == SCM_NONE)
            return k;
    return SCM_NONE;
}

// A block heads a loop exactly when it carries a list of loop members.
bool startsLoop(const BASIC_BLOCK* b) { return b->loopMemberHead != SCM_NONE; }

// The entry block's initFlag stays 1 only while block 2 is reached from the
// routine's entry alone.
void clearEntryFlagWhenCalledTwice(SCM_SHADER_INFO_KRV* sh, u32 r) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    ROUTINE_KRV* rt = &s->routines[r];
    if (rt->blocks == nullptr || rt->blockCapacity < 3)
        return;
    // callers is the index of the first call link of this routine. A valid next link means a
    // second call site, so block 2 can be entered with different states.
    const i32 head = rt->callers;
    const u32 links = s->callLinkCount < s->callLinkCapacity ? s->callLinkCount : s->callLinkCapacity;
    if (head >= 0 && static_cast<u32>(head) < links && s->callLinkArray[head].next != SCM_NONE &&
        static_cast<i32>(s->callLinkArray[head].next) >= 0)
        rt->blocks[2].initFlag = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Edge splitting and pre-headers.
// ---------------------------------------------------------------------------
i32 scmCriticalEdgeElimination_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // Cleared first, so that a set bit later means blocks or branch targets changed since this
    // point. scmPartialRedund_krv tests it to decide on the final rebuild.
    s->stateFlags &= ~SCM_STF_BLOCKS_CHANGED;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->blocks == nullptr)
            continue;
        // Edges from a join into a two-way block.
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            if (rt->blocks[b].unreachable)
                continue;
            for (u32 k = 0; k < 2; ++k) {
                const u32 t = rt->blocks[b].succ[k];
                if (t == SCM_NONE || t >= rt->blockCapacity)
                    continue;
                // An edge is split when its source has at least two predecessors and its target
                // two ways out. The new block has a single predecessor, so it does not qualify
                // itself when the loop reaches it at the end of the array.
                if (rt->blocks[t].succ[0] == SCM_NONE || rt->blocks[t].succ[1] == SCM_NONE ||
                    predCount(&rt->blocks[b]) < 2)
                    continue;
                const u32 n = newBlock(sh, rt);
                if (n == SCM_NONE)
                    return SCM_E_OUTOFMEMORY;
                // Fetched after newBlock, which may have moved the array.
                BASIC_BLOCK* bl = rt->blocks;
                bl[n].succ[0] = t;
                bl[n].pred[0] = b;
                // Replaces one matching slot and stops. If both ways out of b lead to t, each edge
                // gets its own block and each takes over one slot.
                for (u32 j = 0; j < SCM_BLOCK_PRED_SLOTS; ++j)
                    if (bl[t].pred[j] == b) {
                        bl[t].pred[j] = n;
                        break;
                    }
                bl[b].succ[k] = n;
                bl[n].loopHeader = bl[b].loopHeader;
                bl[n].loopDepth = bl[b].loopDepth;
            }
        }
        clearEntryFlagWhenCalledTwice(sh, r);
        // A pre-header in front of every loop.
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            if (rt->blocks[b].unreachable)
                continue;
            if (startsLoop(&rt->blocks[b])) {
                const u32 n = newBlock(sh, rt);
                if (n == SCM_NONE)
                    return SCM_E_OUTOFMEMORY;
                BASIC_BLOCK* bl = rt->blocks;
                for (u32 j = 0; j < SCM_BLOCK_PRED_SLOTS; ++j) {
                    const u32 p = bl[b].pred[j];
                    // Predecessors that belong to the loop are its back edges and keep pointing at
                    // the header. The others are moved to the pre-header, so that it runs once on
                    // the way in and not on every iteration.
                    if (p == SCM_NONE || p >= rt->blockCapacity || bl[p].loopHeader == b)
                        continue;
                    bl[n].pred[j] = p;
                    for (u32 k = 0; k < 2; ++k)
                        if (bl[p].succ[k] == b)
                            bl[p].succ[k] = n;
                    bl[b].pred[j] = SCM_NONE;
                }
                // Slot 0 of the header holds the pre-header; a latch that
                // held it moves to a free slot.
                const u32 held = bl[b].pred[0];
                // Example: predecessors {9, 1} with 9 inside the loop. 1 moves to the pre-header
                // n, n takes slot 0 and 9 goes to the freed slot 1. preHeaderOf looks at slot 0
                // alone, so this position matters.
                bl[b].pred[0] = n;
                if (held != SCM_NONE) {
                    const u32 k = freePredSlot(&bl[b]);
                    if (k != SCM_NONE)
                        bl[b].pred[k] = held;
                }
                bl[n].succ[0] = b;
                bl[n].loopHeader = bl[b].loopHeader;
                bl[n].loopDepth = bl[b].loopDepth;
            }
            BASIC_BLOCK* b2 = &rt->blocks[b];
            if (b == 2 && b2->initFlag == 1) {
                // Any predecessor other than the entry block, such as a jump back, means block 2
                // is not reached from the entry alone, so the flag is withdrawn.
                for (u32 j = 0; j < SCM_BLOCK_PRED_SLOTS; ++j)
                    if (b2->pred[j] != 0 && b2->pred[j] != SCM_NONE)
                        b2->initFlag = 0;
            }
        }
    }
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Local properties.
// ---------------------------------------------------------------------------
void scmTestTransLocAndANTLoc(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* e, u32 routine, u32 block, int* transLoc,
                              int* antLoc) {
    *transLoc = 1;
    *antLoc = 1;
    BASIC_BLOCK* b = scmGetBlock_krv(sh, routine, block);
    if (b == nullptr)
        return;
    // For a kItml expression each kItms counts as a change, although it is not found through the
    // operands.
    const bool itml = e->opcode == kItml;
    if (routine == 0 && block == 2 && b->initFlag == 1) {
        if (b->firstMir == nullptr) {
            *antLoc = 0;
            return;
        }
        // Reached from the shader's start alone: what comes before the
        // first computation in the block is not seen by any other one.
        MIR_INST_KRV* first = nullptr;
        forEachInBlock(b, [&](MIR_INST_KRV* m) {
            if (m == e || (writes(m) && !excludedOccurrence(m) && scmCompareExpression(m, e))) {
                first = m;
                return false;
            }
            return true;
        });
        if (first != nullptr) {
            if (first == b->lastMir)
                return;
            // Walks back from the end of the block to the first computation, inclusive, so an
            // instruction that overwrites its own operand (a = a + b) counts as a change as well.
            for (MIR_INST_KRV* m = b->lastMir; m != nullptr; m = m->prev) {
                if (itml && m->opcode == kItms)
                    *transLoc = 0;
                if (changesOperand(m, e)) {
                    *transLoc = 0;
                    *antLoc = 0;
                    return;
                }
                if (m == first)
                    break;
            }
            return;
        }
    }
    // seen records that the block computes the expression, past that e itself was reached. With e
    // first and a write to its operand after it, transLoc is 0 and antLoc stays 1; in the opposite
    // order both are 0. If e lies in another block, past stays false and any operand change clears
    // antLoc.
    bool seen = false, past = false;
    forEachInBlock(b, [&](MIR_INST_KRV* m) {
        if (m == e) {
            seen = past = true;
        } else if (writes(m) && !excludedOccurrence(m) && scmCompareExpression(m, e)) {
            seen = true;
        }
        if (changesOperand(m, e) || (itml && m->opcode == kItms)) {
            *transLoc = 0;
            if (!past)
                *antLoc = 0;
        }
        // Once transLoc is 0 and e has been passed, no later instruction can alter either result.
        return !(*transLoc == 0 && past);
    });
    if (!seen)
        *antLoc = 0;
}

// ---------------------------------------------------------------------------
// Initial vectors and loop summaries.
// ---------------------------------------------------------------------------
namespace {

// One word more than the bits need. Allocation, clearing and the saved copy all use this length,
// while the set operations run over wordsFor words.
u32 strideOf(SCM_SHADER_INFO_KRV* sh) { return wordsFor(sh->compileState->aebCount) + 1u; }

// One allocation holds the structure and its nine vectors behind it, so freeing lazyVectors
// releases them all. With 40 expressions the stride is 3 words and the vectors take 9 * 3 * 4 =
// 108 bytes. All bits start at 0, which claims nothing.
i32 allocLazy(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* b, u32 stride) {
    const u64 bytes = sizeof(LAZY_VECTORS_KRV) + static_cast<u64>(kVectors) * stride * 4u;
    if (bytes > 0x7FFFFFFFull)
        return SCM_E_OUTOFMEMORY;
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(bytes), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    std::memset(mem, 0, static_cast<size_t>(bytes));
    LAZY_VECTORS_KRV* v = static_cast<LAZY_VECTORS_KRV*>(mem);
    u32* w = reinterpret_cast<u32*>(v + 1);
    u32** slots[kVectors] = {&v->transLoc, &v->antLoc,  &v->antIn,     &v->earlIn,   &v->delayIn,
                             &v->lateIn,   &v->isolOut, &v->insertVec, &v->deleteVec};
    for (u32 i = 0; i < kVectors; ++i)
        *slots[i] = w + static_cast<size_t>(i) * stride;
    b->lazyVectors = v;
    return SCM_OK;
}

void freeLazyVectors(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        // Covers the whole capacity instead of the used blocks, so a vector set is found even if
        // its block is no longer marked used.
        for (u32 b = 0; rt->blocks != nullptr && b < rt->blockCapacity; ++b) {
            if (rt->blocks[b].lazyVectors != nullptr) {
                scmFreeCompilerMemory_krv(sh->compilerInfo, rt->blocks[b].lazyVectors);
                rt->blocks[b].lazyVectors = nullptr;
            }
        }
    }
}

// The pre-header of loop header h: the block in h's predecessor slot 0 when
// it leads to h alone; SCM_NONE otherwise.
u32 preHeaderOf(const BASIC_BLOCK* blocks, u32 capacity, u32 h) {
    const u32 p = blocks[h].pred[0];
    if (p == SCM_NONE || p >= capacity || !blocks[p].used || blocks[p].succ[0] != h ||
        blocks[p].succ[1] != SCM_NONE || blocks[p].loopHeader == h || blocks[p].lazyVectors == nullptr)
        return SCM_NONE;
    return p;
}

}  // namespace

i32 scmSetInitialLazyVecForLoopEntry_krv(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* blocks, BASIC_BLOCK* header,
                                         u32* saved) {
    // Gives the loop's pre-header the properties of the whole loop: transLoc is the AND over the
    // blocks, antLoc the OR, afterwards limited to expressions no block changes. An invariant a +
    // b computed anywhere in the loop thus looks computed in the pre-header and can move there.
    // saved, if given, receives the pre-header's own transLoc before it is overwritten.
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 stride = strideOf(sh);
    const u32 w = wordsFor(s->aebCount);
    // Marks the header as done, so scmSetInitialLazyVec does not summarise a nested loop again
    // after the recursion has.
    header->visited = 1;
    const u32 h = static_cast<u32>(header - blocks);
    // The routine whose block array holds the header.
    u32 capacity = 0;
    for (u32 r = 0; r < sh->routineCount; ++r)
        if (s->routines[r].blocks == blocks)
            capacity = s->routines[r].blockCapacity;
    if (h >= capacity)
        return SCM_OK;
    const u32 pIndex = preHeaderOf(blocks, capacity, h);
    if (pIndex == SCM_NONE)
        return SCM_OK;
    LAZY_VECTORS_KRV* P = lazyOf(&blocks[pIndex]);
    if (saved != nullptr)
        std::memcpy(saved, P->transLoc, static_cast<size_t>(stride) * 4u);
    // All ones and all zeros are the neutral starting values for the AND and the OR below.
    std::memset(P->transLoc, 0xFF, static_cast<size_t>(stride) * 4u);
    std::memset(P->antLoc, 0, static_cast<size_t>(stride) * 4u);
    // The header belongs to its loop.
    const LAZY_VECTORS_KRV* hv = lazyOf(header);
    for (u32 i = 0; hv != nullptr && i < w; ++i) {
        P->transLoc[i] &= hv->transLoc[i];
        P->antLoc[i] |= hv->antLoc[i];
    }
    i32 status = SCM_OK;
    for (u32 m = header->loopMemberHead; m != SCM_NONE && m < capacity && status == SCM_OK;
         m = blocks[m].loopMemberNext) {
        BASIC_BLOCK* mb = &blocks[m];
        if (mb->unreachable || lazyOf(mb) == nullptr)
            continue;
        // A nested loop is summarised first and then enters the outer summary through its own
        // pre-header.
        if (startsLoop(mb) && m != h) {
            void* mem = nullptr;
            if (scmAllocateCompilerMemory_krv(sh->compilerInfo, stride * 4u, &mem) != SCM_OK) {
                status = SCM_E_OUTOFMEMORY;
                break;
            }
            u32* S = static_cast<u32*>(mem);
            // Starts as all ones, so the mask below has no effect if the recursion returns without
            // finding a pre-header to save from.
            std::memset(S, 0xFF, static_cast<size_t>(stride) * 4u);
            status = scmSetInitialLazyVecForLoopEntry_krv(sh, blocks, mb, S);
            const u32 inner = preHeaderOf(blocks, capacity, m);
            if (status == SCM_OK && inner != SCM_NONE) {
                const LAZY_VECTORS_KRV* iv = lazyOf(&blocks[inner]);
                for (u32 i = 0; i < w; ++i) {
                    P->transLoc[i] &= iv->transLoc[i];
                    P->antLoc[i] |= iv->antLoc[i];
                    P->antLoc[i] &= S[i];
                }
            } else if (status == SCM_OK) {
                const LAZY_VECTORS_KRV* mv = lazyOf(mb);
                for (u32 i = 0; i < w; ++i) {
                    P->transLoc[i] &= mv->transLoc[i];
                    P->antLoc[i] |= mv->antLoc[i];
                }
            }
            scmFreeCompilerMemory_krv(sh->compilerInfo, S);
            continue;
        }
        const LAZY_VECTORS_KRV* mv = lazyOf(mb);
        for (u32 i = 0; i < w; ++i) {
            P->transLoc[i] &= mv->transLoc[i];
            P->antLoc[i] |= mv->antLoc[i];
        }
    }
    if (status != SCM_OK) {
        // The loop could not be summarised: the pre-header claims nothing.
        std::memset(P->transLoc, 0, static_cast<size_t>(stride) * 4u);
        std::memset(P->antLoc, 0, static_cast<size_t>(stride) * 4u);
        return status;
    }
    // The OR above also took in expressions whose operands change somewhere in the loop. This
    // masks them out, because their value in front of the loop would differ from the one inside.
    for (u32 i = 0; hv != nullptr && i < w; ++i)
        P->antLoc[i] &= hv->transLoc[i];
    for (u32 m = header->loopMemberHead; m != SCM_NONE && m < capacity; m = blocks[m].loopMemberNext) {
        const LAZY_VECTORS_KRV* mv = lazyOf(&blocks[m]);
        if (blocks[m].unreachable || mv == nullptr)
            continue;
        for (u32 i = 0; i < w; ++i)
            P->antLoc[i] &= mv->transLoc[i];
    }
    return SCM_OK;
}

i32 scmSetInitialLazyVec(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 stride = strideOf(sh);
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        const u32 n = usedBlocks(rt);
        for (u32 b = 0; b < n; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            if (blk->unreachable)
                continue;
            // Has to be reset before the second pass, which uses it to skip loops that were
            // already summarised.
            blk->visited = 0;
            if (allocLazy(sh, blk, stride) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            LAZY_VECTORS_KRV* v = lazyOf(blk);
            // Nothing moves across a routine boundary: the entry and exit of
            // a called routine and the blocks that end in a call are opaque
            // (a value computed on one side is not taken as available on the
            // other, whichever call site a path goes through).
            if (b < 2) {
                if (r == 0)
                    std::memset(v->transLoc, 0xFF, static_cast<size_t>(stride) * 4u);
                continue;
            }
            if (blk->flowType == SCM_FLOW_CALL || blk->flowType == SCM_FLOW_CALL_COND)
                continue;
            // The first listed occurrence stands for the expression. In its own block the local
            // test recognises it by identity, in other blocks by comparison.
            for (u32 e = s->aebHead; e != SCM_NONE; e = s->aebTable[e].next) {
                const AEB_KRV& rec = s->aebTable[e];
                int t = 1, a = 1;
                scmTestTransLocAndANTLoc(sh, rec.occurrences[rec.firstOccurrence].inst, r, b, &t, &a);
                putBit(v->transLoc, e, t != 0);
                putBit(v->antLoc, e, a != 0);
            }
        }
    }
    // A second pass, because a loop summary reads the local vectors of all its blocks and those
    // must be complete first.
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        const u32 n = usedBlocks(rt);
        for (u32 b = 2; b < n; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            if (blk->unreachable || !startsLoop(blk) || blk->visited)
                continue;
            const i32 status = scmSetInitialLazyVecForLoopEntry_krv(sh, rt->blocks, blk, nullptr);
            if (status != SCM_OK)
                return status;
        }
    }
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// LATEin and the two sets.
// ---------------------------------------------------------------------------
void scmComputeLATEin(SCM_SHADER_INFO_KRV* sh) {
    // A computation is placed here if it may be delayed to this point but no further, either
    // because this block uses it or because some successor cannot take it. With delayIn 0110,
    // antLoc 0010 and a single successor whose delayIn is 0110, lateIn is 0010: bit 1 is used here
    // and bit 2 can still wait.
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 w = wordsFor(s->aebCount);
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        const u32 n = usedBlocks(rt);
        for (u32 b = 0; b < n; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            LAZY_VECTORS_KRV* v = lazyOf(blk);
            if (blk->unreachable || v == nullptr)
                continue;
            for (u32 i = 0; i < w; ++i) {
                u32 notDelayed = 0;
                for (u32 k = 0; k < 2; ++k) {
                    const u32 t = blk->succ[k];
                    const LAZY_VECTORS_KRV* sv = t != SCM_NONE && t < rt->blockCapacity ? lazyOf(&rt->blocks[t]) : nullptr;
                    if (sv != nullptr)
                        notDelayed |= ~sv->delayIn[i];
                }
                v->lateIn[i] = v->delayIn[i] & (v->antLoc[i] | notDelayed);
            }
        }
    }
}

namespace {

// The value register of expression e for a computation whose destination
// kind is `kind`.
u32 valueRegister(SCM_SHADER_INFO_KRV* sh, u32 e, u32 kind) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    AEB_KRV* t = s->aebTable;
    if (kind == SCM_MK_P) {
        if (t[e].tempReg == SCM_NONE)
            t[e].tempReg = scmNextCombinedPredNo_krv(sh);
        return t[e].tempReg;
    }
    // An expression keeps the register it was given first, so every computation and every copy of
    // it meet in the same place.
    if (t[e].tempReg != SCM_NONE)
        return t[e].tempReg;
    auto taken = [&](u32 reg) {
        for (u32 i = 0; i < s->aebCount; ++i)
            if (t[i].tempReg == reg)
                return true;
        return false;
    };
    u32 candidate = SCM_NONE;
    u32 d = 1;
    // Tries to keep neighbouring expressions in consecutive channels of one group. If the lower
    // neighbour at distance 1 holds register 8, the candidate is 9; if the upper one at distance 1
    // holds 9, stepping 3 channels on wraps to 8.
    for (u32 x = t[e].lowerNeighbour; x != SCM_NONE && x < s->aebCount && d < 4; x = t[x].lowerNeighbour, ++d) {
        if (t[x].tempReg != SCM_NONE) {
            candidate = channelOf(t[x].tempReg, d);
            break;
        }
    }
    if (candidate == SCM_NONE) {
        d = 1;
        for (u32 x = t[e].upperNeighbour; x != SCM_NONE && x < s->aebCount && d < 4; x = t[x].upperNeighbour, ++d) {
            if (t[x].tempReg != SCM_NONE) {
                candidate = channelOf(t[x].tempReg, 4u - d);
                break;
            }
        }
    }
    // No neighbour has a register or its channel is already in use: open a fresh group of four.
    // When the numbers run out the result is SCM_NONE, and the callers leave the expression
    // unmoved.
    if (candidate == SCM_NONE || taken(candidate)) {
        u32& counter = scmPassTempCounter(s);
        if (counter + 1u > (SCM_PASS_TEMP_LAST + SCM_PASS_TEMP_BIAS) / 4u)
            return SCM_NONE;
        counter += 1u;
        candidate = 4u * counter - SCM_PASS_TEMP_BIAS;
    }
    t[e].tempReg = candidate;
    return candidate;
}

// The repeat count (minus one) of a copy that writes exactly the channels X
// writes: channel 0 for the multiply-accumulates, channels 0 and 1 for the
// 32-bit multiplies, else X's channels.
u32 copyRepeat(const MIR_INST_KRV* x) {
    const u32 written = scmMirWrittenChannels_krv(x);
    u32 top = 0;
    for (u32 c = 0; c < 4; ++c)
        if (written & (1u << c))
            top = c;
    return top;
}

// The occurrences of e in (r, c), in list order.
template <class F>
void forEachOccurrenceIn(SCM_SHADER_INFO_KRV* sh, u32 e, u32 r, u32 c, F&& visit) {
    AEB_KRV& rec = sh->compileState->aebTable[e];
    bool inside = false;
    for (u32 i = rec.firstOccurrence; i != SCM_NONE && i < rec.occurrenceCount; i = rec.occurrences[i].next) {
        MIR_INST_KRV* x = rec.occurrences[i].inst;
        const bool here = x->routineIndex == r && x->blockIndex == c;
        // The walk ends at the first occurrence outside the block after one inside, so it depends
        // on the list keeping the occurrences of a block together.
        if (inside && !here)
            return;
        if (!here)
            continue;
        inside = true;
        if (!visit(x))
            return;
    }
}

// A new instruction after (or before) `at`, keeping the block and routine
// bounds; null when no instruction can be had.
MIR_INST_KRV* insertAt(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* at, bool before) {
    MIR_INST_KRV* cursor = at;
    if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, before ? 1 : 0) != SCM_OK)
        return nullptr;
    return cursor;
}

// Makes X compute into the value register and copies it to X's old
// destination right after it.
i32 redirectOccurrence(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* x, u32 value) {
    // The result of this instruction serves as an index for servedInst, so renaming it in both
    // places is enough and no copy is needed. servedInst is updated first because the old number
    // is still in x->dstReg.
    if (x->opcode == EU_OP_IADD_INDEX) {
        scmReplaceIndexReg(x->servedInst, x->dstReg, value);
        x->dstReg = value;
        return SCM_OK;
    }
    // With value register 40, r5 = a + b becomes r40 = a + b followed by r5 = r40. The copy takes
    // over x's destination before x is redirected. It carries no result modifier or shift, since x
    // still applies its own.
    MIR_INST_KRV* n = insertAt(sh, x, false);
    if (n == nullptr)
        return SCM_E_OUTOFMEMORY;
    n->opcode = x->dstKind == SCM_MK_P ? kMov : kFmov;
    n->dstReg = x->dstReg;
    n->dstKind = x->dstKind;
    n->dstIndexReg = x->dstIndexReg;
    n->dstIndexOffset = x->dstIndexOffset;
    n->dstResultMod = 0;
    n->dstShift = 0;
    n->dstWriteMask = 0;
    n->src[0].regNum = value;
    n->src[0].kind = x->dstKind;
    n->src[0].modifier = 0;
    n->auxValue = copyRepeat(x);
    n->routineIndex = x->routineIndex;
    n->blockIndex = x->blockIndex;
    x->dstReg = value;
    return SCM_OK;
}

// X becomes a copy of the value register.
void turnIntoCopy(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* x, u32 value) {
    (void)sh;
    // The served instruction now indexes through the value register directly.
    if (x->opcode == EU_OP_IADD_INDEX) {
        x->opcode = kFmov;
        scmReplaceIndexReg(x->servedInst, x->dstReg, value);
        return;
    }
    // Read while x still has its old opcode, because the channels written depend on the operation.
    // What follows clears everything that belonged to the old computation, such as shift,
    // comparison and source modifier, which would otherwise alter the copied value.
    x->auxValue = copyRepeat(x);
    x->opcode = x->dstKind == SCM_MK_P ? kMov : kFmov;
    x->mirFlags &= ~(SCM_MIRF_NO_COPY | SCM_MIRF(46));
    x->dstResultMod &= 2u;
    x->dstShift = 0;
    x->srcSwapped = 0;
    x->compareMode = 0;
    MIR_SRC_REG& s0 = x->src[0];
    s0.modifier = 0;
    s0.kind = x->dstKind;
    s0.regNum = value;
    // A copy of several channels has to step through the source channels, which a broadcast source
    // would not do.
    s0.chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
    s0.indexReg = 0xFFFF;
    s0.indexDef = nullptr;
}

// For these the branch target is not an edge inside the routine, so they are left out wherever
// jumps are redirected.
bool isCallOrReturn(const MIR_INST_KRV* m) {
    return m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND || m->instClass == SCM_FLOW_RET;
}

bool branchTo(const MIR_INST_KRV* last, const MIR_INST_KRV* target) {
    return last != nullptr && last->branchTarget == target && !isCallOrReturn(last);
}

// Places a copy of e's first computation in block c of routine r.
i32 insertComputation(SCM_SHADER_INFO_KRV* sh, u32 r, u32 c, u32 e, int* callsMoved) {
    // A block with instructions gets the computation at its end, in front of a closing transfer.
    // An empty block, such as a split edge or a pre-header, gets it in front of the first
    // instruction it leads to, and that new instruction then becomes the block's whole content.
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    ROUTINE_KRV* rt = &s->routines[r];
    BASIC_BLOCK* blk = &rt->blocks[c];
    const u32 ft = blk->flowType;
    if ((ft >= 1 && ft <= 4) || ft == 6 || ft == 8 || (ft >= 10 && ft <= 19))
        s->stateFlags |= SCM_STF_BLOCKS_CHANGED;
    MIR_INST_KRV* model = s->aebTable[e].occurrences[0].inst;
    const u32 value = valueRegister(sh, e, model->dstKind);
    if (value == SCM_NONE)
        return SCM_E_NOTSUPPORTED;   // no value register left: e is not moved
    MIR_INST_KRV* n = nullptr;
    if (blk->firstMir != nullptr && blk->lastMir != nullptr) {
        MIR_INST_KRV* last = blk->lastMir;
        // A loop head stays the target of its loop's closing branch: nothing
        // goes in front of a head that starts its block.
        if (last == blk->firstMir && endsWithTransfer(last) &&
            (startsLoop(blk) || last->instClass == SCM_FLOW_LOOP || last->instClass == SCM_FLOW_REP ||
             (last->mirFlags & SCM_MIRF_DX10_LOOP)))
            return SCM_E_NOTSUPPORTED;
        if (endsWithTransfer(last)) {
            n = insertAt(sh, last, true);
            if (n == nullptr)
                return SCM_E_OUTOFMEMORY;
            // Tells scmPartialRedund_krv to rebuild blocks and call graph before copy propagation
            // runs.
            if (ft == SCM_FLOW_CALL || ft == SCM_FLOW_CALL_COND)
                *callsMoved = 1;
        } else {
            n = insertAt(sh, last, false);
            if (n == nullptr)
                return SCM_E_OUTOFMEMORY;
        }
    } else {
        // The first instruction the block leads to, through empty blocks
        // of one way out (a split edge in front of a pre-header).
        u32 succ = blk->succ[0];
        for (u32 steps = 0; steps < rt->blockCapacity && succ != SCM_NONE && succ < rt->blockCapacity &&
                            rt->blocks[succ].firstMir == nullptr && rt->blocks[succ].succ[1] == SCM_NONE;
             ++steps)
            succ = rt->blocks[succ].succ[0];
        if (succ == SCM_NONE || succ >= rt->blockCapacity || rt->blocks[succ].firstMir == nullptr)
            return SCM_E_NOTSUPPORTED;   // nowhere to put it: e is not moved
        MIR_INST_KRV* f = rt->blocks[succ].firstMir;
        bool otherPred = false;
        // The successor's start stays a branch target only if some other predecessor can still
        // arrive there without passing through c.
        for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k)
            otherPred |= rt->blocks[succ].pred[k] != SCM_NONE && rt->blocks[succ].pred[k] != c;
        MIR_INST_KRV* cursor = f;
        if (scmInsertMirInst_krv(&cursor, sh, nullptr, 1) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        n = cursor;
        blk = &rt->blocks[c];
        if (otherPred)
            f->mirFlags |= SCM_MIRF_BRANCH_TARGET;
        else
            f->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
        // Every way into c that jumps to the successor's start now jumps to
        // the new computation.
        for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k) {
            const u32 p = blk->pred[k];
            if (p == SCM_NONE || p >= rt->blockCapacity)
                continue;
            MIR_INST_KRV* pl = rt->blocks[p].lastMir;
            if (branchTo(pl, f)) {
                pl->branchTarget = n;
                pl->branchTargetBlock = static_cast<i32>(c);
                n->mirFlags |= SCM_MIRF_BRANCH_TARGET;
            }
        }
        blk->firstMir = blk->lastMir = n;
        if (rt->firstMir == f)
            rt->firstMir = n;
        s->stateFlags |= SCM_STF_BLOCKS_CHANGED;
    }
    // The copy from the model overwrites n's flags, so the branch target mark set above is saved
    // and put back, and the model's own mark is not inherited.
    const u64 keepFlags = n->mirFlags & SCM_MIRF_BRANCH_TARGET;
    scmCopyMirInst_krv(model, n);
    n->mirFlags = (n->mirFlags & ~SCM_MIRF_BRANCH_TARGET) | keepFlags;
    n->routineIndex = r;
    n->blockIndex = c;
    // The model's grouping with its neighbours does not apply at the new place. The result goes to
    // the value register and not to the model's destination.
    n->groupLeader = nullptr;
    n->mirFlags &= ~(SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED);
    n->dstReg = value;
    return SCM_OK;
}

}  // namespace

// Renames oldReg where user goes through an indexed register, as destination or as source, and
// resets the matching aux field. Direct reads of oldReg are left alone, and a null user is
// accepted.
void scmReplaceIndexReg(MIR_INST_KRV* user, u32 oldReg, u32 newReg) {
    if (user == nullptr)
        return;
    if ((user->opcode & SCM_EUA_DST) && (user->dstKind == SCM_MK_R_I || user->dstKind == SCM_MK_R_XS) &&
        user->dstReg == oldReg) {
        user->dstReg = newReg;
        user->dstIndexAux = 0;
    }
    for (u32 i = 0; i < 3; ++i) {
        MIR_SRC_REG& src = user->src[i];
        if (!sourcePresent(user, i) || src.kind != SCM_MK_R_XS || src.indexKind == SCM_MK_ILPC || src.regNum != oldReg)
            continue;
        src.regNum = newReg;
        src.indexAux = 0;
    }
}

u32 scmIsExpressionExist_krv(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* block, MIR_INST_KRV* e) {
    (void)sh;
    // Stops at the first match. Unlike the local property test it applies no filter to the
    // instructions it compares.
    u32 found = 0;
    forEachInBlock(block, [&](MIR_INST_KRV* m) {
        if (scmCompareExpression(m, e))
            found = 1;
        return found == 0;
    });
    return found;
}

i32 scmLazyUpdate(SCM_SHADER_INFO_KRV* sh, int* changed, int* callsMoved) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    *changed = 0;
    *callsMoved = 0;
    // Expressions whose value register could not be made everywhere it is
    // inserted keep every computation.
    const u32 w = wordsFor(s->aebCount);
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, (w + 1u) * 4u, &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    u32* cancelled = static_cast<u32*>(mem);
    std::memset(cancelled, 0, (w + 1u) * 4u);
    i32 status = SCM_OK;
    // Insertion.
    for (u32 r = 0; r < sh->routineCount && status == SCM_OK; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        const u32 n = usedBlocks(rt);
        for (u32 c = 0; c < n && status == SCM_OK; ++c) {
            if (rt->blocks[c].unreachable || lazyOf(&rt->blocks[c]) == nullptr)
                continue;
            for (u32 e = s->aebHead; e != SCM_NONE && status == SCM_OK; e = s->aebTable[e].next) {
                if (!testBit(lazyOf(&rt->blocks[c])->insertVec, e))
                    continue;
                bool found = false;
                i32 one = SCM_OK;
                // Where the block already computes e, its occurrences there are redirected into
                // the value register. A new computation is needed only when none was found.
                forEachOccurrenceIn(sh, e, r, c, [&](MIR_INST_KRV* x) {
                    found = true;
                    const u32 value = valueRegister(sh, e, x->dstKind);
                    one = value == SCM_NONE ? SCM_E_NOTSUPPORTED : redirectOccurrence(sh, x, value);
                    return one == SCM_OK;
                });
                if (!found)
                    one = insertComputation(sh, r, c, e, callsMoved);
                // Running out of registers or places concerns this expression alone: it is marked
                // and the pass goes on. Insertions already made for it may stay, since redirected
                // occurrences still deliver their old results, but none of its computations is
                // deleted.
                if (one == SCM_E_NOTSUPPORTED) {
                    cancelled[e >> 5] |= 1u << (e & 31u);
                    continue;
                }
                status = one;
                *changed = 1;
                sh->infoFlags |= SCM_INF_TABLES_STALE;
            }
        }
    }
    // Deletion: the computations from the block's first one until an
    // operand of the expression changes.
    for (u32 r = 0; r < sh->routineCount && status == SCM_OK; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        const u32 n = usedBlocks(rt);
        for (u32 c = 0; c < n; ++c) {
            if (rt->blocks[c].unreachable || lazyOf(&rt->blocks[c]) == nullptr)
                continue;
            for (u32 e = s->aebHead; e != SCM_NONE; e = s->aebTable[e].next) {
                if (!testBit(lazyOf(&rt->blocks[c])->deleteVec, e) || testBit(cancelled, e))
                    continue;
                MIR_INST_KRV* model = s->aebTable[e].occurrences[0].inst;
                MIR_INST_KRV* previous = nullptr;
                forEachOccurrenceIn(sh, e, r, c, [&](MIR_INST_KRV* x) {
                    if (previous != nullptr) {
                        // Example: x = a + b, y = a + b, a = 1, z = a + b. x and y become copies,
                        // then the write to a ends the walk and z is still computed. The scan
                        // begins at the previous occurrence itself, whose destination may be an
                        // operand too.
                        for (MIR_INST_KRV* m = previous; m != nullptr && m != x; m = m->next)
                            if (changesOperand(m, x) || (model->opcode == kItml && m->opcode == kItms))
                                return false;
                    }
                    // Only a value some insertion computes replaces a computation.
                    const u32 value = s->aebTable[e].tempReg;
                    if (value == SCM_NONE)
                        return false;
                    *changed = 1;
                    sh->infoFlags |= SCM_INF_TABLES_STALE;
                    turnIntoCopy(sh, x, value);
                    previous = x;
                    return true;
                });
            }
        }
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return status;
}

// ---------------------------------------------------------------------------
// One iteration and the pass.
// ---------------------------------------------------------------------------
i32 scmLazyCodeMotion_krv(SCM_SHADER_INFO_KRV* sh, int* changed, int* callsMoved) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    *changed = 0;
    *callsMoved = 0;
    // With an empty table the analyses are skipped and only the cleanup at the end runs.
    i32 status = scmBuildAEBTable(sh);
    void* dMem = nullptr;
    if (status == SCM_OK && s->aebCount > 0) {
        const u32 count = s->aebCount;
        const u32 w = wordsFor(count);
        status = scmSetInitialLazyVec(sh);
        // The order is fixed, because each analysis builds on the rows solved before it:
        // anticipation, earliest, delayed. Isolation is defined over the latest points, so lateIn
        // has to be computed before it is solved.
        if (status == SCM_OK)
            status = scmLazyBackwardAnalysis(sh, SCM_DF_ROW_ANTOUT, count);
        if (status == SCM_OK)
            status = scmLazyForwardAnalysis(sh, SCM_DF_ROW_EARLIN, count);
        if (status == SCM_OK)
            status = scmLazyForwardAnalysis(sh, SCM_DF_ROW_DELAYIN, count);
        if (status == SCM_OK) {
            scmComputeLATEin(sh);
            status = scmLazyBackwardAnalysis(sh, SCM_DF_ROW_ISOLOUT, count);
        }
        if (status == SCM_OK && scmAllocateCompilerMemory_krv(sh->compilerInfo, (w + 1u) * 4u, &dMem) != SCM_OK)
            status = SCM_E_OUTOFMEMORY;
        if (status == SCM_OK) {
            u32* D = static_cast<u32*>(dMem);
            std::memset(D, 0, (w + 1u) * 4u);
            for (u32 r = 0; r < sh->routineCount; ++r) {
                ROUTINE_KRV* rt = &s->routines[r];
                const u32 n = usedBlocks(rt);
                for (u32 b = 0; b < n; ++b) {
                    LAZY_VECTORS_KRV* v = lazyOf(&rt->blocks[b]);
                    if (rt->blocks[b].unreachable || v == nullptr)
                        continue;
                    for (u32 i = 0; i < w; ++i) {
                        // A computation becomes redundant when the block exposes it and neither
                        // places it itself nor uses it in isolation. D collects every expression
                        // that has such a deletion anywhere.
                        v->deleteVec[i] = v->antLoc[i] & ~v->lateIn[i] & ~v->isolOut[i];
                        D[i] |= v->deleteVec[i];
                    }
                }
            }
            // A separate loop, because D must cover all blocks first. The mask drops insertions
            // for expressions from which nothing is deleted, which would add a register and a copy
            // without saving a computation.
            for (u32 r = 0; r < sh->routineCount; ++r) {
                ROUTINE_KRV* rt = &s->routines[r];
                const u32 n = usedBlocks(rt);
                for (u32 b = 0; b < n; ++b) {
                    LAZY_VECTORS_KRV* v = lazyOf(&rt->blocks[b]);
                    if (rt->blocks[b].unreachable || v == nullptr)
                        continue;
                    for (u32 i = 0; i < w; ++i)
                        v->insertVec[i] = v->lateIn[i] & ~v->isolOut[i] & D[i];
                }
            }
            status = scmLazyUpdate(sh, changed, callsMoved);
        }
    }
    // Success and failure both end here, so vectors, flow data and table last for one iteration.
    scmFreeCompilerMemory_krv(sh->compilerInfo, dMem);
    freeLazyVectors(sh);
    scmFreeRoutineFlowSpace(sh);
    scmFreeAEBSet_krv(sh);
    return status;
}

namespace {

i32 rebuildRoutines(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    i32 status = scmDestroyCallGraph_krv(sh);
    if (status < 0)
        return status;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        status = scmBuildBasicBlocks_krv(sh, r, 0);
        if (status < 0)
            return status;
        status = scmBuildFlowGraph_krv(sh, r);
        if (status < 0)
            return status;
    }
    // Done after every routine has its new flow graph, because a call to a routine can come from
    // any other one.
    for (u32 r = 0; r < sh->routineCount; ++r)
        clearEntryFlagWhenCalledTwice(sh, r);
    (void)s;
    return SCM_OK;
}

}  // namespace

i32 scmPartialRedund_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    // Takes the major version from bits 8 to 15, so 0xFFFE0400 gives 4. Programs below version 2
    // are left unchanged.
    const u32 major = (sh->versionToken >> 8) & 0xFFu;
    if (major < 2)
        return SCM_OK;
    // Blocks 0 and 1 plus a single block of code leave no other block to move a computation to.
    if (sh->routineCount == 1 && usedBlocks(&s->routines[0]) <= 3)
        return SCM_OK;
    i32 status = scmCriticalEdgeElimination_krv(sh);
    if (status < 0)
        return status;
    // At most three rounds of code motion, global copy propagation and local elimination. The
    // copies left by the motion are propagated, which can expose equal expressions for the next
    // round. A round ends the loop early when copy propagation is switched off or finds nothing.
    for (u32 iteration = 1; iteration <= 3; ++iteration) {
        int changed = 0, callsMoved = 0;
        status = scmLazyCodeMotion_krv(sh, &changed, &callsMoved);
        if (status < 0)
            return status;
        // The first round goes on to copy propagation even if no code was moved.
        if (iteration != 1 && !changed)
            break;
        if (!(sh->optionFlags & SCM_OPT_BIT(SCM_OPT_GLOBAL_COPY_PROP)))
            break;
        if (callsMoved) {
            status = rebuildRoutines(sh);
            if (status < 0)
                return status;
        }
        changed = 0;
        status = scmGlobalCopyProp_krv(sh, &changed);
        if (status < 0)
            return status;
        if (!changed)
            break;
        for (u32 r = 0; r < sh->routineCount; ++r) {
            ROUTINE_KRV* rt = &s->routines[r];
            for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
                if (rt->blocks[b].unreachable)
                    continue;
                int cseChanged = 0;
                status = scmLocalCSEBasicBlock_krv(sh, r, b, &cseChanged);
                if (status < 0)
                    return status;
            }
        }
    }
    // Split edges and pre-headers were appended at the end of the block arrays and branch targets
    // may have moved, so blocks and graphs are built again from the instruction list.
    if (s->stateFlags & SCM_STF_BLOCKS_CHANGED) {
        for (u32 r = 0; r < sh->routineCount; ++r) {
            ROUTINE_KRV* rt = &s->routines[r];
            for (u32 b = 0; rt->blocks != nullptr && b < rt->blockCapacity && rt->blocks[b].used; ++b) {
                // The flow graph gave the block's closing branch its target
                // block; the block's first instruction may have changed.
                MIR_INST_KRV* m = rt->blocks[b].lastMir;
                if (m == nullptr || m->branchTarget == nullptr || isCallOrReturn(m))
                    continue;
                const i32 t = m->branchTargetBlock;
                // Follows the recorded target block to its present first instruction, so a
                // computation inserted at the start of that block is not jumped over.
                if (t >= 0 && static_cast<u32>(t) < rt->blockCapacity && rt->blocks[t].used &&
                    rt->blocks[t].firstMir != nullptr) {
                    m->branchTarget = rt->blocks[t].firstMir;
                    m->branchTarget->mirFlags |= SCM_MIRF_BRANCH_TARGET;
                }
            }
            // Runs after the targets are corrected, since the loop above finds blocks through
            // their used marks.
            for (u32 b = 0; rt->blocks != nullptr && b < rt->blockCapacity; ++b)
                rt->blocks[b].used = 0;
        }
        status = rebuildRoutines(sh);
        if (status < 0)
            return status;
        s->stateFlags &= ~SCM_STF_BLOCKS_CHANGED;
    }
    return status;
}
