// The builder of the interference graph of the current class: every block
// walked backward over its live definitions, then (CRF) the I/O cliques, the
// unchecked write-after-write of long-latency results and their latency
// window.

#include <cstring>

#include "scm_dfa.h"
#include "scm_ra.h"

namespace {

// Working state shared by the steps below. liveNodes and boundary are bit sets indexed by graph
// node, rowWords words long like a matrix row. liveDefs is indexed by definition number and has
// defWords words. The three are allocated once and refilled for each block. pred switches the
// whole build between the predicate class and the CRF class.
struct Builder {
    SCM_SHADER_INFO_KRV* sh;
    COLORING_INFO_KRV* g;
    u32* liveNodes;
    u32* liveDefs;
    u32* boundary;
    u32 rowWords;
    u32 defWords;
    u32 kind;
    bool pred;
};

SCM_COMPILE_STATE_KRV* st(const Builder& b) { return b.sh->compileState; }

// Goes from definition to web to graph node. An index outside either table gives SCM_NONE, so
// callers test for that value before they use the result as a bit number.
u32 nodeOfDef(const Builder& b, u32 d) {
    SCM_COMPILE_STATE_KRV* s = st(b);
    if (d == SCM_NONE || d >= s->defs->count)
        return SCM_NONE;
    const u32 w = s->defs->defs[d].web;
    return w < s->webs->count ? s->webs->webs[w].node : SCM_NONE;
}

// Makes n interfere with what is live at m. The CRF class hands the whole live row to one call,
// while the predicate class goes bit by bit because SCM_PRED_ALWAYS must get no edges on either
// side.
void connectLive(Builder& b, MIR_INST_KRV* m, u32 n) {
    if (n == SCM_NONE || n >= b.g->nodeCount)
        return;
    if (!b.pred) {
        scmAddCRFInterferences_krv(b.g->nodes, b.g->matrix, b.liveNodes, b.rowWords, n);
        return;
    }
    SCM_COMPILE_STATE_KRV* s = st(b);
    if (m->dstReg == SCM_PRED_ALWAYS)
        return;
    for (u32 w = 0; w < b.rowWords; ++w) {
        // Clearing the lowest set bit each round visits only the set bits and keeps __builtin_ctz
        // from being called on zero, where its result is undefined. Bit 3 of word 1 gives index
        // 35.
        for (u32 bits = b.liveNodes[w]; bits != 0; bits &= bits - 1u) {
            const u32 web = w * 32u + static_cast<u32>(__builtin_ctz(bits));
            if (web >= s->webs->count)
                continue;
            // A web is recognised as the always-true predicate by the register of its first
            // definition alone.
            const u32 first = s->webs->webs[web].firstDef;
            if (first < s->defs->count && s->defs->defs[first].reg == SCM_PRED_ALWAYS)
                continue;
            scmSetInterference_krv(b.sh, b.g, n, s->webs->webs[web].node, 1);
        }
    }
}

// The CRF destinations of a stretch of the block join the boundary set.
void addStretchToBoundary(Builder& b, MIR_INST_KRV* from, MIR_INST_KRV* to) {
    // The stretch is half open: `to` itself is not added, and a null `to` runs to the end of the
    // list. Bits are only added, so what was in the boundary set before stays there.
    for (MIR_INST_KRV* m = from; m != nullptr && m != to; m = m->next) {
        if ((m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_R)
            for (u32 c = 0; c <= scmRaRepeat(m); ++c)
                if (scmRaWritesChannel(m, c)) {
                    const u32 n = scmRaDefNode(b.sh, scmRaChannelReg(m->dstReg, c), m);
                    if (n != SCM_NONE)
                        scmBitSet(b.boundary, n);
                }
    }
}

// Handles a relative hull output write, which may reach one channel of several output groups. Each
// node it may reach is connected to the boundary set, not to the working live set. The set is
// first widened by a stretch of this block, and the added bits stay until walkBlock refills it for
// the next block.
void hullOutputWrite(Builder& b, BASIC_BLOCK* blk, MIR_INST_KRV* m) {
    SCM_COMPILE_STATE_KRV* s = st(b);
    const u32 sel = (m->dstFlags & SCM_DSTF_CHAN_MASK) >> SCM_DSTF_CHAN_SHIFT;
    const u32* written = (m->dstFlags & SCM_DSTF_HS_FORK) ? s->hsOutBitsA : s->hsOutBitsB;
    MIR_INST_KRV* last = blk->lastMir;
    const bool split = ((b.sh->hsInfo >> 21) & 3u) != 0;
    if (last != nullptr) {
        MIR_INST_KRV* target = last->branchTarget;
        // With no branch target, the stretch runs from the first EU_OP_ENUM through the last
        // instruction, since last->next is the excluded end. The scan stops at last, so last is
        // tested once more after the loop. A block without that opcode adds nothing.
        if (split && target == nullptr) {
            MIR_INST_KRV* e = blk->firstMir;
            for (; e != nullptr && e != last && e->opcode != EU_OP_ENUM; e = e->next) {
            }
            if (e != nullptr && e->opcode == EU_OP_ENUM)
                addStretchToBoundary(b, e, last->next);
        } else if (target != nullptr && target != last) {
            // With a branch target the stretch starts there and leaves out the last instruction
            // itself.
            addStretchToBoundary(b, target, last);
        }
    }
    // The mask holds four channel bits per group, and the bound of 128 keeps the bit number inside
    // it. For sel 2 and slot 3 the bit is 14 and the register SCM_REG_HS_OUTPUT_BASE + 14.
    for (u32 slot = 0; slot <= s->hsLastGroup && 4u * slot + sel < 128u; ++slot) {
        if (!scmBitTest(written, 4u * slot + sel))
            continue;
        const u32 n = scmRaDefNode(b.sh, SCM_REG_HS_OUTPUT_BASE + 4u * slot + sel, m);
        if (n != SCM_NONE)
            scmAddCRFInterferences_krv(b.g->nodes, b.g->matrix, b.boundary, b.rowWords, n);
    }
}

// Turns the flow solution of one block into node bits, then goes backward from the last
// instruction. Every destination of the current class is connected to the live set before that set
// is moved across the instruction.
void walkBlock(Builder& b, u32 routine, BLOCKFLOW_KRV* e) {
    SCM_COMPILE_STATE_KRV* s = st(b);
    BASIC_BLOCK* blk = scmGetBlock_krv(b.sh, routine, e->block);
    std::memset(b.liveNodes, 0, b.rowWords * 4u);
    std::memcpy(b.liveDefs, e->solution, b.defWords * 4u);
    // Several definitions can fall on one node, so the node set is built from the definition set
    // here. Definitions without a node are dropped.
    for (u32 d = 0; d < s->defs->count; ++d) {
        if (!scmBitTest(b.liveDefs, d))
            continue;
        const u32 n = nodeOfDef(b, d);
        if (n != SCM_NONE)
            scmBitSet(b.liveNodes, n);
    }
    // boundary keeps the live set of the block's end while liveNodes changes during the walk.
    // hullOutputWrite relies on this copy.
    std::memcpy(b.boundary, b.liveNodes, b.rowWords * 4u);
    if (blk == nullptr || blk->lastMir == nullptr)
        return;
    const bool hull = scmShaderType_krv(b.sh) == SCM_TYPE_HULL;
    // The walk ends at firstMir and does not follow prev beyond it.
    for (MIR_INST_KRV* m = blk->lastMir; m != nullptr; m = m == blk->firstMir ? nullptr : m->prev) {
        if (m->opcode & SCM_EUA_DST) {
            if (m->dstKind == b.kind) {
                for (u32 c = 0; c <= scmRaRepeat(m); ++c) {
                    if (!scmRaWritesChannel(m, c))
                        continue;
                    const u32 n = scmRaDefNode(b.sh, scmRaChannelReg(m->dstReg, c), m);
                    if (n == SCM_NONE)
                        continue;
                    // The repeats of one instruction need register numbers that fit together, so
                    // these two calls add the constraints of channel c before the ordinary
                    // liveness edges.
                    scmAddReplicationInterferences_krv(b.sh, b.g, m, n, c);
                    scmAddCombinedInterferences_krv(b.sh, b.g, m, n, b.kind, c);
                    connectLive(b, m, n);
                }
            } else if (!b.pred && m->dstKind == SCM_MK_R_XS) {
                // A destination through a descriptor is represented by the node of the
                // descriptor's first register. No descriptor or no node means no edges.
                SCM_XSHARP_INFO_KRV* xs = scmGetXSharpInfo_krv(b.sh, m->dstIndexReg);
                const u32 n = xs != nullptr ? scmRaDefNode(b.sh, xs->firstReg, m) : SCM_NONE;
                if (n != SCM_NONE) {
                    if (m->dstIndexKind != SCM_MK_ILPC)
                        scmAddIndexReplicationInterferences_krv(b.sh, b.g, m, n);
                    connectLive(b, m, n);
                }
            } else if (!b.pred && m->dstKind == SCM_MK_R_I) {
                if (hull && (m->dstFlags & SCM_DSTF_HS_REL)) {
                    hullOutputWrite(b, blk, m);
                } else {
                    // A write through an index may hit any output, so every channel of every group
                    // is treated as written. Groups 1 to 2 give the eight registers
                    // SCM_REG_OUTPUT_BASE + 4 to + 11. The group numbers are the low bytes of the
                    // two fields, and both ends are included.
                    for (u32 grp = b.sh->firstOutputGroup & 0xFFu; grp <= (b.sh->lastOutputGroup & 0xFFu); ++grp)
                        for (u32 c = 0; c < 4; ++c) {
                            const u32 n = scmRaDefNode(b.sh, SCM_REG_OUTPUT_BASE + 4u * grp + c, m);
                            if (n == SCM_NONE)
                                continue;
                            scmAddIndexReplicationInterferences_krv(b.sh, b.g, m, n);
                            connectLive(b, m, n);
                        }
                }
            }
        }
        // Must come last: the edges above need the set as it is after m, and this call updates
        // both live sets for the instruction before it.
        scmUpdateWorkingLiveVarFlow_krv(b.sh, m, b.liveNodes, b.liveDefs);
    }
}

// The pseudo entry and exit are marker pointers compared by address, so this test has to come
// before a field of the instruction is read.
bool isRealInst(const MIR_INST_KRV* m) { return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST; }

// Joins inputs with inputs and outputs with outputs whatever their liveness, so that no two of
// them share a register. Starting j at i + 1 takes each pair once.
void ioCliques(Builder& b) {
    SCM_COMPILE_STATE_KRV* s = st(b);
    DEFINITIONS_LIST_KRV* d = s->defs;
    for (u32 i = 0; i < d->count; ++i) {
        const u32 ri = d->defs[i].reg;
        if (ri >= SCM_REG_INPUT_BASE && ri <= SCM_REG_INPUT_END) {
            for (u32 j = i + 1; j < d->count; ++j)
                if (d->defs[j].reg >= SCM_REG_INPUT_BASE && d->defs[j].reg <= SCM_REG_INPUT_END)
                    scmSetInterference_krv(b.sh, b.g, nodeOfDef(b, i), nodeOfDef(b, j), 1);
        }
        // The flag is asked of the definition at i only. The one at j qualifies by its register
        // number.
        if (ri >= SCM_REG_OUTPUT_BASE && (d->defs[i].flags & SCM_DEF_IO_REG)) {
            for (u32 j = i + 1; j < d->count; ++j)
                if (d->defs[j].reg >= SCM_REG_OUTPUT_BASE)
                    scmSetInterference_krv(b.sh, b.g, nodeOfDef(b, i), nodeOfDef(b, j), 1);
        }
    }
}

bool isEmitException(u32 op) {
    // The range test keeps the shift at 13 or less. The mask 0x3DE3 accepts 0x1800, 0x1801, 0x1805
    // to 0x1808 and 0x180A to 0x180D, and turns down 0x1802 to 0x1804 and 0x1809.
    return op >= 0x1800u && op <= 0x180Du && ((0x3DE3u >> (op - 0x1800u)) & 1u);
}

// The alternative to adding edges: when the window cannot be followed inside nearby code, every
// real user of d is flagged with SCM_MIRF_LATENCY_WINDOW. With emitException set, users accepted
// by isEmitException stay unflagged.
void markUsages(Builder& b, u32 d, bool emitException) {
    SCM_COMPILE_STATE_KRV* s = st(b);
    for (u32 u = s->defs->defs[d].firstUse; u != SCM_NONE && u < s->uses->count; u = s->uses->uses[u].nextOfDef) {
        MIR_INST_KRV* m = s->uses->uses[u].inst;
        if (isRealInst(m) && !(emitException && isEmitException(scmEuOp16(m->opcode))))
            m->mirFlags |= SCM_MIRF_LATENCY_WINDOW;
    }
}

// A counted walk: connects d's node with the long-latency results defined on the way.
MIR_INST_KRV* countedWalk(Builder& b, MIR_INST_KRV* from, MIR_INST_KRV* stop, i32 count, u32 node) {
    MIR_INST_KRV* m = from;
    // stop is still visited before the walk ends. A null start or a count of zero visits nothing.
    for (; m != nullptr && count > 0; m = m == stop ? nullptr : m->next) {
        if (scmRaIsLongLatencyWriter(m->opcode) && scmEuOp16(m->opcode) != 0x0FF0u && (m->opcode & SCM_EUA_DST)) {
            const u32 n = scmRaDefNode(b.sh, m->dstReg, m);
            if (n != SCM_NONE)
                scmSetInterference_krv(b.sh, b.g, node, n, 1);
        }
        // Grouped instructions cost one count together, as only a member without
        // SCM_MIRF_GROUP_NEXT lowers it. A group of three followed by a single instruction uses
        // two.
        if (!(m->mirFlags & SCM_MIRF_GROUP_NEXT))
            --count;
    }
    return m;
}

void latencyRules(Builder& b) {
    SCM_COMPILE_STATE_KRV* s = st(b);
    DEFINITIONS_LIST_KRV* d = s->defs;
    // Step 6: the unchecked write-after-write.
    for (u32 i = 0; i < d->count; ++i) {
        MIR_INST_KRV* w = d->defs[i].inst;
        if (!isRealInst(w) || !scmRaIsLongLatencyWriter(w->opcode) || scmDefUsedInBlock_krv(b.sh, w, w->blockIndex))
            continue;
        BASIC_BLOCK* blk = scmGetBlock_krv(b.sh, w->routineIndex, w->blockIndex);
        if (blk == nullptr)
            continue;
        // The rest of the writer's own block is covered here, and the blocks after it by the
        // propagation below. A writer that ends its block passes a null start.
        scmAddInterferenceForCodeRange_krv(b.sh, b.g, w == blk->lastMir ? nullptr : w->next, blk->lastMir, w, i);
        ROUTINE_KRV* rt = scmGetRoutine_krv(b.sh, w->routineIndex);
        // The visited marks are cleared for each definition, so that the walk for one does not cut
        // short the walk for the next. The loop relies on used blocks standing at the front of the
        // table.
        for (u32 k = 0; k < rt->blockCapacity && rt->blocks[k].used; ++k)
            rt->blocks[k].visited = 0;
        scmPropagateUncheckWaw_krv(b.sh, b.g, w->routineIndex, w->blockIndex, w, i);
    }
    // Step 7: the latency window.
    for (u32 i = 0; i < d->count; ++i) {
        MIR_INST_KRV* w = d->defs[i].inst;
        if (!isRealInst(w) || !scmRaIsLongLatencyWriter(w->opcode) || scmDefUsedInBlock_krv(b.sh, w, w->blockIndex))
            continue;
        const u32 firstUse = d->defs[i].firstUse;
        if (firstUse == SCM_NONE || firstUse >= s->uses->count)
            continue;
        MIR_INST_KRV* u = s->uses->uses[firstUse].inst;
        if (!isRealInst(u))
            continue;
        const u32 node = nodeOfDef(b, i);
        // The distance is taken only when both stand in one block. A use in another block, or one
        // with a negative distance from the write, gets flags on the users instead of edges.
        if (u->routineIndex != w->routineIndex || u->blockIndex != w->blockIndex ||
            scmGetMirInstDistance_krv(b.sh, u, w, 0) < 0) {
            markUsages(b, i, true);
            continue;
        }
        BASIC_BLOCK* blk = scmGetBlock_krv(b.sh, u->routineIndex, u->blockIndex);
        ROUTINE_KRV* rt = scmGetRoutine_krv(b.sh, u->routineIndex);
        const i32 t = scmGetMirInstDistance_krv(b.sh, blk->lastMir, u, 1);
        MIR_INST_KRV* after = u == blk->lastMir ? nullptr : u->next;
        // The window is 8 long. With t = 5 left after the use, 3 remain for each successor. A
        // block whose first successor is block 1 takes the other branch and is not followed
        // further.
        if (t < 8 && blk->succ[0] != 1u) {
            const i32 wleft = 8 - t;
            bool shortSucc = false;
            for (u32 slot = 0; slot < 2 && !shortSucc; ++slot) {
                const u32 sb = blk->succ[slot];
                if (sb == SCM_NONE || sb >= rt->blockCapacity)
                    continue;
                BASIC_BLOCK* S = &rt->blocks[sb];
                if (S->firstMir == nullptr || S->succ[0] == 1u)
                    continue;
                // A successor too short for the remainder would let the window run on into its own
                // successors. With 3 left and a distance of 1 across the block, 1 + 1 is less than
                // 3, so the users are flagged.
                if (wleft > scmGetMirInstDistance_krv(b.sh, S->lastMir, S->firstMir, 1) + 1)
                    shortSucc = true;
            }
            if (shortSucc) {
                markUsages(b, i, false);
                continue;
            }
            countedWalk(b, after, blk->lastMir, t, node);
            for (u32 slot = 0; slot < 2; ++slot) {
                const u32 sb = blk->succ[slot];
                if (sb == SCM_NONE || sb >= rt->blockCapacity)
                    continue;
                BASIC_BLOCK* S = &rt->blocks[sb];
                countedWalk(b, S->firstMir, S->lastMir, wleft, node);
            }
        } else {
            // Here the window ends inside the block, cut to 8 or to what the block has left.
            countedWalk(b, after, blk->lastMir, t < 8 ? t : 8, node);
        }
    }
}

}  // namespace

// Builds the graph in a fixed order: clear the matrix, walk the blocks, then add the CRF-only
// rules. It returns SCM_OK, or SCM_E_OUTOFMEMORY if a scratch set cannot be allocated, in which
// case the matrix is already cleared but holds no edges.
i32 scmSetRegisterInterferences_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    Builder b{};
    b.sh = sh;
    b.g = g;
    b.rowWords = scmGraphRowWords(g);
    b.defWords = (s->defs->count + 31u) / 32u;
    b.pred = s->currentClass == SCM_CLASS_PRED;
    b.kind = b.pred ? static_cast<u32>(SCM_MK_P) : static_cast<u32>(SCM_MK_R);
    if (g->matrix != nullptr)
        std::memset(g->matrix, 0, static_cast<size_t>(g->capacity) * b.rowWords * 4u);
    void* a = nullptr;
    void* c = nullptr;
    void* e = nullptr;
    // At least one word is requested, so an empty graph or an empty definition list does not ask
    // for zero bytes.
    const u32 nodeBytes = (b.rowWords == 0 ? 1u : b.rowWords) * 4u;
    // The pointers start as null and || stops at the first failure, so the cleanup can name all
    // three whichever request failed.
    if (scmAllocateCompilerMemory_krv(ci, nodeBytes, &a) != SCM_OK ||
        scmAllocateCompilerMemory_krv(ci, (b.defWords == 0 ? 1u : b.defWords) * 4u, &c) != SCM_OK ||
        scmAllocateCompilerMemory_krv(ci, nodeBytes, &e) != SCM_OK) {
        scmFreeCompilerMemory_krv(ci, a);
        scmFreeCompilerMemory_krv(ci, c);
        scmFreeCompilerMemory_krv(ci, e);
        return SCM_E_OUTOFMEMORY;
    }
    b.liveNodes = static_cast<u32*>(a);
    b.liveDefs = static_cast<u32*>(c);
    b.boundary = static_cast<u32*>(e);
    // Every exit from here on goes through this lambda, which frees the three scratch sets.
    auto done = [&](i32 r) {
        scmFreeCompilerMemory_krv(ci, a);
        scmFreeCompilerMemory_krv(ci, c);
        scmFreeCompilerMemory_krv(ci, e);
        return r;
    };
    if (s->routines != nullptr && sh->routineCount != 0) {
        for (u32 r = 0; r < sh->routineCount; ++r) {
            ROUTINE_FLOW_KRV* f = s->routines[r].flow;
            if (f == nullptr || f->blocks == nullptr)
                continue;
            for (u32 k = 0; k < f->count; ++k)
                walkBlock(b, r, &f->blocks[k]);
        }
    } else if (b.pred) {
        return done(SCM_OK);
    }
    // Predicates need only the block walks. The I/O cliques and latency rules deal with general
    // registers.
    if (b.pred)
        return done(SCM_OK);
    ioCliques(b);
    if (s->groupCounter != 0 && s->defs->count != 0 && s->routines != nullptr)
        latencyRules(b);
    return done(SCM_OK);
}
