// Spill costs and the two colourings of the interference graph: the plain
// simplify-and-select colouring of the predicates and the CRF colouring,
// which keeps vector groups in one vector, indexed ranges in runs of whole
// vectors, outputs in whole vectors recorded in their mapping and inputs at
// their mapped registers.

#include <cstring>

#include "scm_dfa.h"
#include "scm_ra.h"
#include "scm_regmap.h"

namespace {

// State kept for one graph node while the cost pass walks a block from bottom to top. pending
// means a read has been met and neither a definition nor the start of another range has followed
// yet; usedBelow means the web is still read further down. Only web is filled in explicitly, so
// the pass needs zeroed memory from the allocator for the costs and flags it accumulates.
struct CostRecord {
    u32 web;
    u32 useCost;
    u32 defCost;
    u8 pending, usedBelow, liveOut, shortRange;
};

u32 webOfDef(SCM_COMPILE_STATE_KRV* s, u32 d) { return d == SCM_NONE || d >= s->defs->count ? SCM_NONE : s->defs->defs[d].web; }

bool guarded(const MIR_INST_KRV* m) { return m->pred[SCM_PRED_GUARD].valid != 0; }

bool memWriteMaskLoad(u32 op) {
    return op == 0x1810u || op == 0x1811u || op == 0x1814u || op == 0x1815u || op == 0x1818u || op == 0x1819u ||
           (op >= 0x1880u && op <= 0x18B0u);
}

// An empty mask gives 4, one past the last channel, because __builtin_ctz is undefined for zero. A
// mask of 0b1100 gives 2.
u32 firstChannel(u32 mask) { return mask == 0 ? 4u : static_cast<u32>(__builtin_ctz(mask)); }

}  // namespace

// Charges a web for its definitions and for each place where another range begins while it is
// waiting for its definition. Example at loop depth 0 with the low aux bits clear, for "a=; b=;
// c=b; d=a": going up, d=a makes a pending, c=b starts the range of b and charges a 256, b= closes
// a short range, and a= adds 256, so a costs 512.
void scmComputeSpillCosts_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    const u32 n = g->nodeCount;
    if (n == 0)
        return;
    void* mem = nullptr;
    // Without its work array the pass leaves the costs; the allocation marked the compile out of memory.
    if (scmAllocateCompilerMemory_krv(ci, n * static_cast<u32>(sizeof(CostRecord)), &mem) != SCM_OK)
        return;
    CostRecord* R = static_cast<CostRecord*>(mem);
    for (u32 i = 0; i < n; ++i)
        R[i].web = g->nodes[i].web;
    const bool pred = s->currentClass == SCM_CLASS_PRED;
    const u32 kind = pred ? static_cast<u32>(SCM_MK_P) : static_cast<u32>(SCM_MK_R);
    // Goes from definition to web to node to record. Null means that the definition has no web or
    // that its web has no node in this graph, so callers test the result before using it.
    auto recordOf = [&](u32 d) -> CostRecord* {
        const u32 w = webOfDef(s, d);
        if (w == SCM_NONE || w >= s->webs->count)
            return nullptr;
        const u32 node = s->webs->webs[w].node;
        return node < n ? &R[node] : nullptr;
    };
    for (u32 r = 0; r < sh->routineCount && s->routines != nullptr; ++r) {
        ROUTINE_FLOW_KRV* f = s->routines[r].flow;
        if (f == nullptr || f->blocks == nullptr)
            continue;
        for (u32 k = 0; k < f->count; ++k) {
            BLOCKFLOW_KRV* e = &f->blocks[k];
            BASIC_BLOCK* B = scmGetBlock_krv(sh, r, e->block);
            for (u32 i = 0; i < n; ++i) {
                // A pending read never carries over into another block; liveness across the block
                // end comes from the solution bits instead.
                R[i].pending = 0;
                const u32 w = R[i].web;
                if (w >= s->webs->count)
                    continue;
                // One definition of the web set in the block's solution is enough to mark the
                // whole web live at the bottom. With liveOut set, a definition in this block
                // cannot classify it as a short range.
                for (u32 d = s->webs->webs[w].firstDef; d != SCM_NONE && d < s->defs->count; d = s->defs->defs[d].nextInWeb)
                    if (scmBitTest(e->solution, d)) {
                        R[i].usedBelow = R[i].liveOut = 1;
                        break;
                    }
            }
            if (B == nullptr || B->lastMir == nullptr)
                continue;
            for (MIR_INST_KRV* I = B->lastMir; I != nullptr; I = I == B->firstMir ? nullptr : I->prev) {
                u32 srcMask = 0, srcRegs[3] = {0, 0, 0}, dstReg = 0, aux = 0;
                int hasDst = 0;
                scmGetSingleInstRegs_krv(sh, I, &srcMask, srcRegs, &hasDst, &dstReg, &aux);
                // Each loop level multiplies the weight by 8: 256 at depth 0, 2048 at depth 1,
                // 16384 at depth 2. The low two aux bits scale that by 1 to 4. The mask keeps the
                // shift amount below the width of u32.
                const u32 weight = (256u << ((3u * B->loopDepth) & 31u)) * ((aux & 3u) + 1u);
                const u32 op = scmEuOp16(I->opcode);
                // Definition.
                if (hasDst && I->opcode != EU_OP_ITMS && I->dstKind == kind) {
                    // The definition is looked up by the first channel really written, so masked
                    // samples and masked loads move on from the base register: a mask of 0b0100
                    // adds 2.
                    u32 reg = dstReg;
                    if (I->opcode & SCM_EUA_SAMPLE)
                        reg += firstChannel(I->texWord & 0xFu);
                    if (memWriteMaskLoad(op))
                        reg += firstChannel((I->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT);
                    CostRecord* x = recordOf(scmFindDefForInst_krv(sh, reg, I, 1));
                    if (x != nullptr) {
                        x->shortRange = 0;
                        // Still pending here means that no other range started between this
                        // definition and the read below it. Unless the web is also live out,
                        // spilling it would free nothing, so it is marked short. The flag is
                        // recomputed at each definition, and the last one visited decides.
                        if (x->pending) {
                            x->pending = 0;
                            if (!x->liveOut)
                                x->shortRange = 1;
                        }
                        x->defCost += weight;
                        // A guarded write may leave the old value in place, so the web then stays
                        // live above it; an unguarded write ends the range.
                        if (!guarded(I))
                            x->usedBelow = 0;
                    }
                }
                // Reads: the webs whose live range starts here charge the pending ones.
                CostRecord* read[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
                // Set for ordinary source operands alone; guard reads and the EU_OP_ITMS read skip
                // the group test below.
                bool chained[5] = {false, false, false, false, false};
                for (u32 si = 0; si < 3; ++si)
                    if ((srcMask & (1u << si)) && I->src[si].kind == kind) {
                        read[si] = recordOf(scmFindMirRegNoDef_krv(sh, srcRegs[si], I, 1));
                        chained[si] = true;
                    }
                if (pred && guarded(I))
                    read[3] = recordOf(scmFindMirRegNoDef_krv(sh, I->pred[SCM_PRED_GUARD].reg, I, 1));
                // EU_OP_ITMS reads the register in its destination field, which is why the
                // definition step above leaves it out.
                if (!pred && I->opcode == EU_OP_ITMS && I->dstKind != SCM_MK_VOID)
                    read[4] = recordOf(scmFindMirRegNoDef_krv(sh, I->dstReg, I, 1));
                for (u32 q = 0; q < 5; ++q) {
                    // A web already used below has its range open, so reading it again adds no new
                    // pressure at this point.
                    if (read[q] == nullptr || read[q]->usedBelow)
                        continue;
                    for (u32 j = 0; j < n; ++j) {
                        if (!R[j].pending)
                            continue;
                        if (chained[q]) {
                            bool inChain = false;
                            const u32 w = R[j].web;
                            u32 steps = 0;
                            for (MIR_INST_KRV* c = I->groupLeader; c != nullptr && !inChain && w < s->webs->count &&
                                                                   steps++ < 16;
                                 c = c->groupLeader) {
                                for (u32 u = s->webs->webs[w].firstUse; u != SCM_NONE && u < s->uses->count;
                                     u = s->uses->uses[u].nextInWeb)
                                    if (s->uses->uses[u].inst == c && s->uses->uses[u].source != SCM_USE_PREDICATE) {
                                        inChain = true;
                                        break;
                                    }
                            }
                            if (inChain)
                                continue;
                        }
                        // Charging clears pending, so a web pays once per wait even if several
                        // sources of this instruction start ranges. Setting liveOut keeps its
                        // definition from being taken for a short range.
                        R[j].liveOut = 1;
                        R[j].pending = 0;
                        R[j].useCost += weight;
                    }
                }
                // Marked after the charging loop so that the sources of one instruction do not
                // charge each other.
                for (u32 q = 0; q < 5; ++q)
                    if (read[q] != nullptr)
                        read[q]->usedBelow = read[q]->pending = 1;
            }
        }
    }
    for (u32 i = 0; i < n; ++i) {
        ADJACENCY_INFO_KRV& node = g->nodes[i];
        // SCM_NONE stands for a cost that makes the node a poor spill choice; spillCandidate still
        // divides it by the degree.
        node.spillCost = R[i].shortRange ? SCM_NONE : R[i].defCost + R[i].useCost;
        if (pred && node.reg == SCM_PRED_BORROW)
            node.spillCost = SCM_NONE;
    }
    scmFreeCompilerMemory_krv(ci, mem);
}

// ---------------------------------------------------------------------------
// Working memory shared by the colourings.
// ---------------------------------------------------------------------------
namespace {

// Owns the scratch arrays of a colouring and, after useCopy, the swap of the graph's matrix. The
// destructor puts the graph's own matrix back before it frees the copy, so an early return leaves
// no pointer to freed memory in the graph.
struct Work {
    SCM_COMPILERINFO_KRV* ci;
    u32* order = nullptr;
    u32* matrixCopy = nullptr;
    u32* candidates = nullptr;
    u8* groupDone = nullptr;
    u32* ownMatrix = nullptr;
    COLORING_INFO_KRV* g = nullptr;
    ~Work() {
        if (g != nullptr && ownMatrix != nullptr)
            g->matrix = ownMatrix;
        scmFreeCompilerMemory_krv(ci, order);
        scmFreeCompilerMemory_krv(ci, matrixCopy);
        scmFreeCompilerMemory_krv(ci, candidates);
        scmFreeCompilerMemory_krv(ci, groupDone);
    }
    // The colouring removes edges from a copy; the graph's own matrix comes back at the end.
    bool useCopy(COLORING_INFO_KRV* graph) {
        // Computed in 64 bits because the allocator takes a u32 size; a product of zero or one
        // that does not fit is refused before anything is changed.
        const u64 bytes = static_cast<u64>(graph->capacity) * scmGraphRowWords(graph) * 4u;
        void* p = nullptr;
        if (bytes == 0 || bytes > 0xFFFFFFFFull ||
            scmAllocateCompilerMemory_krv(ci, static_cast<u32>(bytes), &p) != SCM_OK)
            return false;
        matrixCopy = static_cast<u32*>(p);
        std::memcpy(matrixCopy, graph->matrix, static_cast<size_t>(bytes));
        g = graph;
        ownMatrix = graph->matrix;
        graph->matrix = matrixCopy;
        return true;
    }
    void restore() {
        if (g != nullptr && ownMatrix != nullptr)
            g->matrix = ownMatrix;
        // Cleared so that the destructor does not swap the matrix a second time.
        ownMatrix = nullptr;
    }
    template <class T>
    bool alloc(T** out, u64 count) {
        void* p = nullptr;
        // A count of zero still allocates one element, so an empty graph is not reported as out of
        // memory.
        const u64 bytes = (count == 0 ? 1u : count) * sizeof(T);
        if (bytes > 0xFFFFFFFFull || scmAllocateCompilerMemory_krv(ci, static_cast<u32>(bytes), &p) != SCM_OK)
            return false;
        *out = static_cast<T*>(p);
        return true;
    }
};

// The spill candidate: the smallest cost per interfering node among the nodes
// `eligible` admits; with none, the lowest-index node `fallback` admits.
template <class E, class F>
u32 spillCandidate(COLORING_INFO_KRV* g, E&& eligible, F&& fallback) {
    u32 best = SCM_NONE, bestQ = SCM_NONE;
    for (u32 i = 0; i < g->nodeCount; ++i) {
        const ADJACENCY_INFO_KRV& n = g->nodes[i];
        // Skipping degree 0 avoids a division by zero. It also has to keep out nodes already taken
        // off the graph, since the predicate colouring passes an `eligible` that does not test for
        // removal.
        if (n.degree == 0 || !eligible(i))
            continue;
        // Cost 512 with 4 neighbours gives 128 and beats cost 300 with 2 neighbours, which gives
        // 150. The strict comparison keeps the lower index on a tie and never accepts a quotient
        // equal to SCM_NONE.
        const u32 q = n.spillCost / n.degree;
        if (q < bestQ) {
            bestQ = q;
            best = i;
        }
    }
    for (u32 i = 0; best == SCM_NONE && i < g->nodeCount; ++i)
        if (fallback(i))
            best = i;
    return best;
}

bool removed(const COLORING_INFO_KRV* g, u32 i) { return (g->nodes[i].state & SCM_NODE_REMOVED) != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Predicate colouring.
// ---------------------------------------------------------------------------
u32 scmFindPredicateRegColor_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 node, u32 K) {
    (void)sh;
    // One bit per colour held by a neighbour; neighbours without a colour do not count. The lowest
    // clear bit below K wins, so neighbours coloured 0 and 2 give this node 1. At most 64 colours
    // can be represented.
    u64 used = 0;
    const u32* row = scmGraphRow(g, node);
    for (u32 j = 0; j < g->nodeCount; ++j)
        if (scmBitTest(row, j) && g->nodes[j].color != SCM_NONE)
            used |= 1ull << (g->nodes[j].color & 63u);
    if (K == 0)
        return 0;
    for (u32 c = 0; c < K && c < 64; ++c)
        if (!(used & (1ull << c))) {
            g->nodes[node].color = c;
            scmSetColorUsed_krv(g, node);
            return 1;
        }
    return 0;
}

// Takes nodes off the graph until none are left, then colours them in reverse order.
// SCM_E_COLOURING means at least one node carries SCM_NODE_SPILL and spillCount tells how many;
// the other nodes keep their colours.
i32 scmPredRegisterColoring_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 K) {
    Work w{sh->compilerInfo};
    if (!w.alloc(&w.order, g->capacity) || !w.useCopy(g))
        return SCM_E_OUTOFMEMORY;
    u32 top = 0;
    u32 remaining = g->nodeCount;
    auto plainNode = [&](u32 i) { return (g->nodes[i].defFlags & (SCM_DEF_VECTOR_MEMBER | SCM_DEF_IO_REG)) == 0; };
    while (remaining > 0) {
        bool took = true;
        while (took) {
            took = false;
            for (u32 i = 0; i < g->nodeCount; ++i) {
                // With fewer than K neighbours still in the graph, the nodes popped before this
                // one cannot use up the K colours. Vector members and IO registers are not
                // simplified here and leave through the fallback below.
                if (removed(g, i) || g->nodes[i].degree >= K || !plainNode(i))
                    continue;
                // A node that already has a colour leaves the graph but is not stacked, so its
                // colour stays and still blocks its neighbours during selection.
                if (g->nodes[i].color == SCM_NONE)
                    w.order[top++] = i;
                scmRemoveColoringLinks_krv(g, i);
                remaining--;
                took = true;
            }
        }
        if (remaining == 0)
            break;
        // Every remaining plain node has K or more neighbours. Vector and IO nodes are considered
        // only when no plain node qualifies.
        const u32 c = spillCandidate(g, plainNode, [&](u32 i) { return !removed(g, i); });
        if (c == SCM_NONE)
            break;
        // The candidate is stacked like the others and not marked as spilled: its neighbours may
        // end up sharing colours and leave one free for it.
        w.order[top++] = c;
        scmRemoveColoringLinks_krv(g, c);
        remaining--;
    }
    // Selection needs the full set of edges, since simplification removed them from the copy.
    w.restore();
    g->spillCount = 0;
    while (top > 0) {
        const u32 i = w.order[--top];
        if (!scmFindPredicateRegColor_krv(sh, g, i, K) && g->nodes[i].color == SCM_NONE) {
            g->nodes[i].state |= SCM_NODE_SPILL;
            g->spillCount++;
        }
    }
    // Nothing is left uncoloured without a spill mark.
    for (u32 i = 0; i < g->nodeCount; ++i)
        if (g->nodes[i].color == SCM_NONE && !(g->nodes[i].state & SCM_NODE_SPILL)) {
            // Reached by nodes that were never stacked, which happens when the loop above stops
            // without a candidate.
            g->nodes[i].state |= SCM_NODE_SPILL;
            g->spillCount++;
        }
    return g->spillCount != 0 ? SCM_E_COLOURING : SCM_OK;
}

// Returns the components of the source that are read for the channels the instruction writes. With
// write mask 0b0101 and swizzle {2, 0, 3, 1}, channels 0 and 2 select components 2 and 3, giving
// 0b1100.
u32 GetUsageMask_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32 source) {
    (void)sh;
    u32 mask = 0;
    for (u32 c = 0; c < 4; ++c)
        if ((inst->dstWriteMask >> c) & 1u)
            mask |= 1u << (inst->src[source].swizzle[c] & 3u);
    return mask;
}
