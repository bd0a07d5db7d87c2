// Register-pressure bookkeeping of the IPS scheduler: augmentation (every
// value defined in the block gets one chosen last use behind its other uses,
// and the instructions that start and end values are marked), live objects
// (multi-channel groups tracked channel by channel), the gains of
// instructions and nodes with the lists of nodes that raise or lower
// pressure, and the updates at issue with their exact undo (see scm_ipsdag.h).
//
// The four node chains are kept in node-index order, so that taking a node
// out and putting it back (backtracking) restores a chain exactly.

#include <cstring>
#include "scm_ipsdag.h"
#include <initializer_list>
#include "scm_dfa.h"
#include "scm_regmap.h"

namespace {

// Steps c channels on inside the register's group of four and wraps there: register 6 with c = 3
// gives 4 + (9 & 3) = 5.
u32 chanReg(u32 r, u32 c) { return (r & ~3u) + ((r + c) & 3u); }

struct Tables {
    DEFINITIONS_LIST_KRV* d;
    USES_LIST_KRV* u;
    WEBS_LIST_KRV* w;
};
bool tables(DAG_tag* dag, Tables* t) {
    SCM_COMPILE_STATE_KRV* s = dag->shaderInfo->compileState;
    if (s == nullptr || s->defs == nullptr || s->defs->defs == nullptr || s->uses == nullptr || s->webs == nullptr ||
        s->webs->webs == nullptr)
        return false;
    *t = {s->defs, s->uses, s->webs};
    return true;
}

// The two pseudo instructions are markers, so they are ruled out before a field such as
// routineIndex is read.
bool isInst(const MIR_INST_KRV* m) { return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST; }
bool inBlock(const MIR_INST_KRV* m, u32 routine, u32 block) {
    return isInst(m) && m->routineIndex == routine && m->blockIndex == block;
}

// ---------------------------------------------------------------------------
// Node chains (heads indexed by node & 31, ordered by node index).
// ---------------------------------------------------------------------------
enum Chain { kGrow, kShrink, kLiveGrow, kPendingShrink };
u32* headsOf(DAG_tag* dag, Chain c) {
    switch (c) {
    case kGrow: return dag->growHeads;
    case kShrink: return dag->shrinkHeads;
    case kLiveGrow: return dag->liveGrowHeads;
    default: return dag->pendingShrinkHeads;
    }
}
u32& linkOf(DAG_NODE_KRV_tag& n, Chain c) {
    switch (c) {
    case kGrow: return n.growNext;
    case kShrink: return n.shrinkNext;
    case kLiveGrow: return n.liveGrowNext;
    default: return n.pendingShrinkNext;
    }
}
// Nodes 5, 37 and 69 share head 5; inserting 37 between the other two gives 5, 37, 69. A node that
// is already chained is left alone, so a repeated insert changes nothing.
void chainInsert(DAG_tag* dag, Chain c, u32 node) {
    u32* at = &headsOf(dag, c)[node & 31];
    while (*at != SCM_DAG_NONE && *at < node)
        at = &linkOf(dag->nodes[*at], c);
    if (*at == node)
        return;
    linkOf(dag->nodes[node], c) = *at;
    *at = node;
}
// A node that is not in the chain is ignored, so callers need not know whether it was there. The
// link of a removed node is reset so that it no longer points into the chain.
void chainRemove(DAG_tag* dag, Chain c, u32 node) {
    u32* at = &headsOf(dag, c)[node & 31];
    while (*at != SCM_DAG_NONE && *at != node)
        at = &linkOf(dag->nodes[*at], c);
    if (*at == node) {
        *at = linkOf(dag->nodes[node], c);
        linkOf(dag->nodes[node], c) = SCM_DAG_NONE;
    }
}

// ---------------------------------------------------------------------------
// Live objects.
// ---------------------------------------------------------------------------
bool webIsLiveObject(const Tables& t, u32 web) {
    if (web == SCM_NONE || web >= t.w->count)
        return false;
    u32 d = t.w->webs[web].firstDef;
    if (d == SCM_NONE || d >= t.d->count)
        return false;
    const DEFINITION_KRV& def = t.d->defs[d];
    return (def.flags & SCM_DEF_VECTOR_MEMBER) && (def.flags2 & (SCM_DEF2_MEMORY_USER | SCM_DEF2_MEMORY_WRITER));
}
u32 defChannel(const DEFINITION_KRV& d) { return ((d.flags & SCM_DEF_CHANPOS_MASK) >> SCM_DEF_CHANPOS_SHIFT) & 3u; }

// The live object of a register read (used) or written by an instruction:
// object id and bit, or false.
bool objectOf(DAG_tag* dag, const Tables& t, u32 reg, MIR_INST_KRV* inst, i32 used, u32* obj, u32* bitIndex) {
    u32 d = scmFindMirRegNoDef_krv(dag->shaderInfo, reg, inst, used);
    if (d == SCM_NONE || d >= t.d->count)
        return false;
    u32 web = t.d->defs[d].web;
    if (!webIsLiveObject(t, web))
        return false;
    u32 o = t.w->webs[web].liveObjectId;
    if (o == SCM_NONE || o >= dag->liveObjectCount)
        return false;
    *obj = o;
    *bitIndex = 4 * o + defChannel(t.d->defs[d]);
    return true;
}
// The four bits cannot straddle two words, since 32 is a multiple of 4: object 9 starts at bit 36,
// which is bit 4 of word 1.
u32 objectBits(const DAG_tag* dag, u32 o) {
    if (dag->liveObjectBits == nullptr)
        return 0;
    return (dag->liveObjectBits[(4 * o) >> 5] >> ((4 * o) & 31)) & 0xFu;
}
void setObjBit(DAG_tag* dag, u32 b, bool on) {
    if (dag->liveObjectBits == nullptr)
        return;
    if (on)
        dag->liveObjectBits[b >> 5] |= 1u << (b & 31);
    else
        dag->liveObjectBits[b >> 5] &= ~(1u << (b & 31));
}

// The register a usage slot names at channel c (SCM_NONE: none).
u32 slotReg(const MIR_INST_KRV* m, u32 s, u32 c) {
    if (s <= 2)
        return m->src[s].kind == SCM_MK_R ? chanReg(m->src[s].regNum, c) : SCM_NONE;
    if (s == 3)
        return chanReg(m->dstReg, c);
    // Slot 4 names the destination register as it stands, while slot 3 moves with the channel.
    if (s == 4)
        return m->dstReg;
    return SCM_NONE;
}

// Returns the last channel index and not a count, so loops run up to and including it: auxValue 0
// means one channel, 3 means four. EU_OP_EMITCLR with 0 is taken to cover all four.
u32 channelsOf(const MIR_INST_KRV* m) {
    if (m->opcode == EU_OP_EMITCLR && (m->auxValue & 3u) == 0)
        return 3;
    return m->auxValue & 3u;
}

// Whether channel c of slot s of m is a read that ends a value.
bool lastUse(const MIR_INST_KRV* m, u32 s, u32 c) { return c < 4 && ((m->lastUseMask[c] >> s) & 1u) != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Augmentation.
// ---------------------------------------------------------------------------
u32 scmEdgeCauseCycle(u32 routine, u32 block, DAG_tag* dag, u32 web, u32 node) {
    Tables t{};
    if (!tables(dag, &t) || web >= t.w->count)
        return 0;
    u32 guard = 0;
    for (u32 u = t.w->webs[web].firstUse; u != SCM_NONE && u < t.u->count && guard++ <= t.u->count;
         u = t.u->uses[u].nextInWeb) {
        MIR_INST_KRV* m = t.u->uses[u].inst;
        if (!inBlock(m, routine, block) || m->dagNode == node || m->dagNode >= dag->nodeCount)
            continue;
        if (scmDagReaches_krv(dag, node, m->dagNode))
            return 1;
    }
    return 0;
}

// Walks the web's uses in the block once and keeps the best so far. The later pass wins; within a
// pass mostly the smaller maxDelay, and at equal delay a node that the current best reaches, as it
// has to follow anyway. With no use in the block the result is SCM_DAG_NONE and both pointers stay
// null.
u32 scmSelectTheBestLastUsageIPS_krv(u32 routine, u32 block, DAG_tag* dag, u32 web, USAGE_KRV** bestUsage,
                                     MIR_INST_KRV** bestInst, u32* bestNode) {
    *bestUsage = nullptr;
    *bestInst = nullptr;
    *bestNode = SCM_DAG_NONE;
    Tables t{};
    if (!tables(dag, &t) || web >= t.w->count)
        return SCM_DAG_NONE;
    u32 bestPass = 0, bestDelay = SCM_DAG_NONE;
    u32 guard = 0;
    for (u32 u = t.w->webs[web].firstUse; u != SCM_NONE && u < t.u->count && guard++ <= t.u->count;
         u = t.u->uses[u].nextInWeb) {
        USAGE_KRV* us = &t.u->uses[u];
        MIR_INST_KRV* m = us->inst;
        if (!inBlock(m, routine, block) || m->dagNode >= dag->nodeCount)
            continue;
        const u32 n = m->dagNode;
        const DAG_NODE_KRV_tag& nd = dag->nodes[n];
        u32 pass = nd.drPass;
        // A long instruction or node counts one pass lower, so a long node of pass 2 competes with
        // short ones of pass 1.
        if ((scmDagIsLong_krv(m) || (nd.info & SCM_DAGI_LONG)) && pass > 0)
            --pass;
        bool win = false;
        if (*bestNode == SCM_DAG_NONE) {
            win = true;
        } else if (pass > bestPass) {
            win = true;
        } else if (pass == bestPass) {
            const DAG_NODE_KRV_tag& b = dag->nodes[*bestNode];
            if (nd.maxDelay < bestDelay) {
                // A check instruction in a short node does not displace a long node. A candidate
                // that reaches another use is refused too, because the ordering edges towards it
                // would form a cycle.
                win = !(scmDagIsCheck_krv(m) && !(nd.info & SCM_DAGI_LONG) && (b.info & SCM_DAGI_LONG)) &&
                      !scmEdgeCauseCycle(routine, block, dag, web, n);
            } else if (nd.maxDelay == bestDelay && n != *bestNode && scmDagReaches_krv(dag, *bestNode, n)) {
                win = true;
            } else if (scmDagIsLong_krv(m) && (b.info & 1u) && !(b.info & 2u)) {
                win = !scmEdgeCauseCycle(routine, block, dag, web, n);
            }
        }
        if (win) {
            bestPass = pass;
            bestDelay = nd.maxDelay;
            *bestUsage = us;
            *bestInst = m;
            *bestNode = n;
        }
    }
    return *bestNode;
}

// Has to run before scmInitLiveObjOfBlockIPS_krv and the gain computation. It leaves lastUseMask
// and defMask on the instructions, liveObjectId on the webs and reachingOut in the dag, all of
// which they read. The work arrays are freed on success and failure, whereas reachingOut is kept
// unless an allocation fails.
i32 scmAugmentDAGIPS_krv(u32 routine, u32 block, DAG_tag* dag) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    st->blockLiveIn = 0;
    dag->liveObjectCount = 0;
    scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
    Tables t{};
    if (!tables(dag, &t) || t.d->count == 0)
        return SCM_OK;
    const u32 D = t.d->count, words = (D + 31) / 32, webWords = (t.w->count + 31) / 32 + 1;
    u32 *A = nullptr, *seen = nullptr, *done = nullptr;
    auto alloc = [&](u32** p, u32 n) {
        void* v = nullptr;
        if (scmAllocateCompilerMemory_krv(ci, n * static_cast<u32>(sizeof(u32)), &v) != SCM_OK || v == nullptr)
            return false;
        std::memset(v, 0, n * sizeof(u32));
        *p = static_cast<u32*>(v);
        return true;
    };
    auto release = [&]() {
        for (u32* p : {A, seen, done})
            if (p != nullptr)
                scmFreeCompilerMemory_krv(ci, p);
    };
    if (dag->reachingOut != nullptr)
        scmFreeCompilerMemory_krv(ci, dag->reachingOut);
    dag->reachingOut = nullptr;
    if (!alloc(&A, words) || !alloc(&dag->reachingOut, words) || !alloc(&seen, webWords) || !alloc(&done, webWords)) {
        release();
        if (dag->reachingOut != nullptr)
            scmFreeCompilerMemory_krv(ci, dag->reachingOut);
        dag->reachingOut = nullptr;
        return SCM_E_OUTOFMEMORY;
    }
    // The block's flow record.
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    const BLOCKFLOW_KRV* bf = nullptr;
    u32 flowWords = 0;
    if (rt != nullptr && rt->crfFlow.blocks != nullptr) {
        for (u32 k = 0; k < rt->crfFlow.count; ++k)
            if (rt->crfFlow.blocks[k].block == block)
                bf = &rt->crfFlow.blocks[k];
        flowWords = rt->crfFlow.vectorBytes / 4;
    }
    u32* OUT = dag->reachingOut;
    const u32 n = flowWords < words ? flowWords : words;
    const u32 *G = nullptr, *K = nullptr, *IN = nullptr;
    if (bf != nullptr && bf->gen != nullptr && bf->kill != nullptr && bf->solution != nullptr) {
        G = bf->gen;
        K = bf->kill;
        IN = bf->solution;
        for (u32 i = 0; i < n; ++i) {
            // Bit by bit, OUT takes G where K is set and IN elsewhere.
            // scmInitLiveObjOfBlockIPS_krv later uses it as the live state before the first issue.
            OUT[i] = (G[i] & K[i]) | (IN[i] & ~K[i]);
            // This comes to K & (G | ~IN). With K = 1, a value with G = 0 and IN = 0 gets a last
            // use here and a start mark in the last loop; G = 1, IN = 0 gets only the last use,
            // and G = 0, IN = 1 only the start mark.
            A[i] = (OUT[i] | ~IN[i]) & K[i];
        }
    }
    // The flow vectors can be shorter than the definition list, so a definition beyond the common
    // length counts as absent and is not read.
    auto inSet = [&](const u32* v, u32 d) { return v != nullptr && (d >> 5) < n && scmBitTest(v, d); };
    // Live-in count and live objects.
    bool objects = false;
    for (u32 d = 0; d < D && G != nullptr; ++d) {
        const u32 web = t.d->defs[d].web;
        if (web >= t.w->count)
            continue;
        // Several definitions can share a web; seen lets the web count only once.
        if (inSet(OUT, d) && !scmBitTest(seen, web)) {
            scmBitSet(seen, web);
            ++st->blockLiveIn;
        }
        if ((inSet(OUT, d) || inSet(K, d) || inSet(IN, d)) && !scmBitTest(done, web)) {
            const u32 first = t.w->webs[web].firstDef;
            if (first < D && (t.d->defs[first].flags & SCM_DEF_VECTOR_MEMBER)) {
                scmBitSet(done, web);
                const u32 id = t.d->defs[first].group;
                t.w->webs[web].liveObjectId = id;
                // Ids may have gaps: groups 0 and 5 alone give a count of 6, so that each id stays
                // below the count and can serve as an index.
                if (id + 1 > dag->liveObjectCount)
                    dag->liveObjectCount = id + 1;
                objects = true;
            }
        }
    }
    if (objects)
        dag->retry ^= 1u;
    // Last uses.
    std::memset(done, 0, webWords * sizeof(u32));
    i32 r = SCM_OK;
    for (u32 d = 0; d < D && r == SCM_OK && G != nullptr; ++d) {
        if (!inSet(A, d))
            continue;
        const u32 web = t.d->defs[d].web;
        // One definition is enough to handle a web. An indexed range is passed over before the web
        // is marked done, so another definition of the same web can still take it.
        if (web >= t.w->count || scmBitTest(done, web) || (t.d->defs[d].flags & SCM_DEF_INDEXED_RANGE))
            continue;
        scmBitSet(done, web);
        USAGE_KRV* bu = nullptr;
        MIR_INST_KRV* bi = nullptr;
        u32 best = SCM_DAG_NONE;
        scmSelectTheBestLastUsageIPS_krv(routine, block, dag, web, &bu, &bi, &best);
        if (best == SCM_DAG_NONE)
            continue;
        u32 guard = 0;
        for (u32 u = t.w->webs[web].firstUse; u != SCM_NONE && u < t.u->count && guard++ <= t.u->count && r == SCM_OK;
             u = t.u->uses[u].nextInWeb) {
            MIR_INST_KRV* m = t.u->uses[u].inst;
            if (!inBlock(m, routine, block) || m->dagNode >= dag->nodeCount || m->dagNode == best)
                continue;
            const u32 from = m->dagNode;
            // The edge has latency 0 and runs from the last member of the other node to the first
            // member of the chosen one. It only fixes the order; without it the scheduler could
            // issue another use after the marked last one.
            DAG_CONFLICT_KRV_tag c{from, static_cast<u32>(dag->nodes[from].instCount) - 1, best, 0, SCM_CONFLICT_ORDER, 0,
                                   SCM_CRT_OTHER};
            EDGE_OPTION_CODE_tag outcome = SCM_EDGE_NOTHING;
            r = scmAddEdgeToDAGIPS_krv(dag, from, best, &c, nullptr, 1, &outcome);
        }
        // The source picks the bit and the channel picks the byte: source 1 at channel 2 sets 0x02
        // in lastUseMask[2]. The bounds keep the shift inside a byte and the index inside four
        // channels.
        if (bu != nullptr && bi != nullptr && bu->channel < 4 && bu->source < 8)
            bi->lastUseMask[bu->channel] |= static_cast<u8>(1u << bu->source);
    }
    // Ends of values: B = KILL & (~GEN | IN).
    std::memset(done, 0, webWords * sizeof(u32));
    for (u32 d = 0; d < D && r == SCM_OK && G != nullptr; ++d) {
        if (!inSet(K, d) || !(!inSet(G, d) || inSet(IN, d)))
            continue;
        const u32 web = t.d->defs[d].web;
        if (web >= t.w->count || scmBitTest(done, web))
            continue;
        scmBitSet(done, web);
        // The definition may belong to a pseudo instruction, which has no mask to mark, so the
        // walk goes on along the web to the first real one. The defMask bit set there is what the
        // gains later count as one started channel.
        u32 x = d, guard = 0;
        while (x != SCM_NONE && x < D && !isInst(t.d->defs[x].inst) && guard++ <= D)
            x = t.d->defs[x].nextInWeb;
        if (x != SCM_NONE && x < D && isInst(t.d->defs[x].inst)) {
            const u32 ch = t.d->defs[x].channel & 31u;
            if (ch < 8)
                t.d->defs[x].inst->defMask |= static_cast<u8>(1u << ch);
        }
    }
    release();
    return r;
}

// ---------------------------------------------------------------------------
// Live objects of one instruction.
// ---------------------------------------------------------------------------
i32 scmUpdateLiveOjbectsIPS_krv(DAG_tag* dag, u32 node, u32 pos, u32 undo, u32 countOnly, u32 known, u32* destObject,
                                u32 srcObject[6]) {
    Tables t{};
    if (!tables(dag, &t) || dag->liveObjectCount == 0 || node >= dag->nodeCount + 1)
        return 0;
    MIR_INST_KRV* I = dag->nodes[node].insts[pos & 3];
    if (I == nullptr)
        return 0;
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    u32 srcMask = 0, srcRegs[3] = {0, 0, 0}, dstReg = 0, aux = 0;
    int hasDst = 0;
    if (!known)
        scmGetSingleInstRegs_krv(sh, I, &srcMask, srcRegs, &hasDst, &dstReg, &aux);
    const bool itms = I->opcode == EU_OP_ITMS;
    i32 count = 0;
    bool destFirst = true, destWasLive = false;
    u32 copy[6] = {0, 0, 0, 0, 0, 0};
    bool slotFirst[6] = {true, true, true, true, true, true};
    const u32 reps = channelsOf(I);
    for (u32 c = 0; c <= reps; ++c) {
        // Destination.
        const bool useDst = known ? ((I->defMask >> c) & 1u) != 0
                                  : (!itms && hasDst && I->dstKind == SCM_MK_R);
        u32 o = 0, b = 0;
        if (useDst && objectOf(dag, t, chanReg(I->dstReg, c), I, 0, &o, &b)) {
            if (destFirst) {
                destFirst = false;
                *destObject = o;
                // Looked up once, before a bit of this destination is set. An object started with
                // four channels therefore counts +1 and not +4, and one that is already live
                // counts nothing.
                destWasLive = objectBits(dag, o) != 0;
                if (!destWasLive && (countOnly || !undo))
                    ++count;
            }
            if (!countOnly) {
                if (undo) {
                    setObjBit(dag, b, false);
                    // liveObject marks the member that brought the object to life, so it is
                    // withdrawn only when the object's last bit has gone.
                    if (I->liveObject == o && objectBits(dag, o) == 0)
                        I->liveObject = SCM_DAG_NONE;
                } else {
                    if (!destWasLive && I->liveObject != o) {
                        I->liveObject = o;
                        if (dag->liveObjectOwners != nullptr) {
                            dag->liveObjectOwners[2 * o] = I->dagNode;
                            dag->liveObjectOwners[2 * o + 1] = pos;
                        }
                    }
                    setObjBit(dag, b, true);
                }
            }
        }
        // Sources.
        for (u32 s = 0; s < 5; ++s) {
            bool use;
            if (known)
                use = lastUse(I, s, c);
            else
                use = s <= 2 && (srcMask >> s) & 1u && I->src[s].kind == SCM_MK_R;
            if (!use)
                continue;
            const u32 reg = slotReg(I, s, c);
            if (reg == SCM_NONE || !objectOf(dag, t, reg, I, 1, &o, &b))
                continue;
            if (slotFirst[s]) {
                slotFirst[s] = false;
                srcObject[s] = o;
                // A private copy lets the end of an object be found in count-only mode without
                // touching the shared bits. If channels 0 and 1 end, 0011 goes to 0010 and then
                // 0000, which counts -1; 0111 stops at 0100 and counts nothing.
                copy[s] = objectBits(dag, o);
            }
            if (!countOnly && undo) {
                setObjBit(dag, b, true);
                continue;
            }
            if (!countOnly)
                setObjBit(dag, b, false);
            const u32 before = copy[s];
            copy[s] &= ~(1u << (b & 3));
            if (before != 0 && copy[s] == 0)
                --count;
        }
    }
    return count;
}

// Presets the outputs to SCM_DAG_NONE, because the call below leaves them alone where it finds no
// object, and relies on the marks that scmAugmentDAGIPS_krv has set.
i32 scmMemberLiveObjects_krv(DAG_tag* dag, u32 node, u32 pos, u32 undo, u32 countOnly, u32* destObject,
                             u32 srcObject[6]) {
    *destObject = SCM_DAG_NONE;
    for (u32 s = 0; s < 6; ++s)
        srcObject[s] = SCM_DAG_NONE;
    return scmUpdateLiveOjbectsIPS_krv(dag, node, pos, undo, countOnly, 1, destObject, srcObject);
}

// Turns reachingOut into the object bits for the start of the block and frees it on each path, so
// a second call without a new augmentation has nothing to set. Bits are only switched on, so
// liveObjectBits has to arrive cleared. Objects live at the start have no producing node, hence
// SCM_DAG_NONE as owner.
i32 scmInitLiveObjOfBlockIPS_krv(DAG_tag* dag) {
    SCM_COMPILERINFO_KRV* ci = dag->shaderInfo->compilerInfo;
    auto done = [&]() {
        if (dag->reachingOut != nullptr)
            scmFreeCompilerMemory_krv(ci, dag->reachingOut);
        dag->reachingOut = nullptr;
    };
    Tables t{};
    if (dag->liveObjectBits == nullptr || !tables(dag, &t)) {
        done();
        return SCM_OK;
    }
    for (u32 o = 0; o < dag->liveObjectCount && dag->liveObjectOwners != nullptr; ++o) {
        dag->liveObjectOwners[2 * o] = SCM_DAG_NONE;
        dag->liveObjectOwners[2 * o + 1] = 0;
    }
    if (dag->reachingOut != nullptr) {
        const u32 D = t.d->count;
        for (u32 d = 0; d < D; ++d) {
            if (!scmBitTest(dag->reachingOut, d))
                continue;
            const u32 web = t.d->defs[d].web;
            if (!webIsLiveObject(t, web))
                continue;
            const u32 o = t.w->webs[web].liveObjectId;
            if (o >= dag->liveObjectCount)
                continue;
            setObjBit(dag, 4 * o + defChannel(t.d->defs[d]), true);
            const u32 g = t.d->defs[d].group;
            if (g < dag->liveObjectCount && dag->liveObjectOwners != nullptr) {
                dag->liveObjectOwners[2 * g] = SCM_DAG_NONE;
                dag->liveObjectOwners[2 * g + 1] = 0;
            }
        }
    }
    done();
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Gains and the updates at issue.
// ---------------------------------------------------------------------------
i32 scmComputeGENKILLSetIPS_krv(u32 routine, u32 block, DAG_tag* dag, u32 withLists) {
    (void)routine; (void)block;
    // Heads and node links are reset together, since a leftover link would pull old nodes into a
    // chain. The liveGrow chains stay empty here; scmUpdateGenKillSubSetIPS_krv fills them as
    // nodes are issued.
    for (u32 k = 0; k < 32; ++k)
        dag->growHeads[k] = dag->shrinkHeads[k] = dag->liveGrowHeads[k] = dag->pendingShrinkHeads[k] = SCM_DAG_NONE;
    for (u32 n = 0; n < dag->nodeCount; ++n) {
        DAG_NODE_KRV_tag& nd = dag->nodes[n];
        nd.growNext = nd.shrinkNext = nd.liveGrowNext = nd.pendingShrinkNext = SCM_DAG_NONE;
        i32 sum = 0;
        for (u32 k = 0; k < nd.instCount && k < 4; ++k) {
            MIR_INST_KRV* I = nd.insts[k];
            if (I == nullptr)
                continue;
            u32 dest = SCM_DAG_NONE, src[6];
            scmMemberLiveObjects_krv(dag, n, k, 0, 1, &dest, src);
            const bool objRound = dag->round != 1;
            I->liveGain = I->liveGainAll = 0;
            const u32 reps = channelsOf(I);
            for (u32 c = 0; c <= reps; ++c) {
                if ((I->defMask >> c) & 1u) {
                    ++I->liveGainAll;
                    if (!(dest != SCM_DAG_NONE && objRound))
                        ++I->liveGain;
                }
                for (u32 s = 0; s < 8; ++s) {
                    if (!lastUse(I, s, c))
                        continue;
                    --I->liveGainAll;
                    // s runs up to 7 while src has six entries, so the bound has to be tested
                    // before the element is read.
                    if (!(s < 6 && src[s] != SCM_DAG_NONE && objRound))
                        --I->liveGain;
                }
            }
            // Starts at the full gain and is counted down as later instructions end the values.
            I->liveDefCount = I->liveGain;
            sum += I->liveGain;
        }
        nd.netLive = nd.liveDefs = sum;
        // A node whose gains cancel out enters no chain. One that lowers pressure enters two:
        // kShrink, and kPendingShrink, which it leaves again when it is issued.
        if (withLists) {
            if (sum > 0)
                chainInsert(dag, kGrow, n);
            if (sum < 0) {
                chainInsert(dag, kShrink, n);
                chainInsert(dag, kPendingShrink, n);
            }
        }
    }
    return SCM_OK;
}

// Undo walks the members backwards, so the bits pass through the same states in reverse. It
// restores the object bits and nothing else: liveChannels, liveChannelsAll and their peaks keep
// their values, so the caller has to put those back.
void scmUpdateLiveCRFCountIPS_krv(DAG_tag* dag, u32 node, u32 undo) {
    DAG_NODE_KRV_tag& nd = dag->nodes[node];
    const u32 count = nd.instCount < 4 ? nd.instCount : 4;
    if (undo) {
        for (u32 k = count; k-- > 0;) {
            if (nd.insts[k] == nullptr)
                continue;
            u32 dest = SCM_DAG_NONE, src[6];
            scmMemberLiveObjects_krv(dag, node, k, 1, 0, &dest, src);
        }
        return;
    }
    for (u32 k = 0; k < count; ++k) {
        MIR_INST_KRV* I = nd.insts[k];
        if (I == nullptr)
            continue;
        u32 dest = SCM_DAG_NONE, src[6];
        scmMemberLiveObjects_krv(dag, node, k, 0, 0, &dest, src);
        // A negative gain wraps in the cast and the addition wraps back: 10 with a gain of -2
        // gives 8. The total itself may fall below zero, which is why the comparisons with the
        // peaks are signed.
        dag->liveChannels += static_cast<u32>(I->liveGain);
        dag->liveChannelsAll += static_cast<u32>(I->liveGainAll);
        if (static_cast<i32>(dag->liveChannels) > static_cast<i32>(dag->maxLiveChannels))
            dag->maxLiveChannels = dag->liveChannels;
        if (static_cast<i32>(dag->liveChannelsAll) > static_cast<i32>(dag->maxLiveChannelsAll))
            dag->maxLiveChannelsAll = dag->liveChannelsAll;
        // A peak cannot be recovered by subtracting a gain, so the totals and peaks as they stand
        // after this member are kept with it.
        I->schedSnapshot[0] = dag->liveChannels;
        I->schedSnapshot[1] = dag->maxLiveChannels;
        I->schedSnapshot[2] = dag->liveChannelsAll;
        I->schedSnapshot[3] = dag->maxLiveChannelsAll;
        I->schedSnapshot[4] = dag->cycle;
        // The live-register count of the instruction, from the live channels at its issue.
        I->liveCrfCount = static_cast<i32>(dag->liveChannels) > 0 ? dag->liveChannels : 0;
    }
    nd.scheduledCycle = dag->cycle;
    nd.order = dag->scheduledCount;
}

namespace {
// The producers whose value member I ends in channel c, slot s.
template <typename F>
void eachEndedProducer(DAG_tag* dag, const Tables& t, u32 routine, u32 block, MIR_INST_KRV* I, u32 s, u32 c, F f) {
    const u32 reg = slotReg(I, s, c);
    if (reg == SCM_NONE)
        return;
    u32 def = SCM_NONE, use = SCM_NONE;
    if (!scmFindFirstDefForUsage_krv(dag->shaderInfo, reg, I, &def, &use) || def >= t.d->count)
        return;
    const u32 web = t.d->defs[def].web;
    if (web >= t.w->count)
        return;
    u32 guard = 0;
    for (u32 d = t.w->webs[web].firstDef; d != SCM_NONE && d < t.d->count && guard++ <= t.d->count;
         d = t.d->defs[d].nextInWeb) {
        const DEFINITION_KRV& D = t.d->defs[d];
        MIR_INST_KRV* J = D.inst;
        if (!inBlock(J, routine, block) || J->liveGain < 1 || !((J->defMask >> (D.channel & 31u)) & 1u))
            continue;
        bool reads = false;
        u32 ug = 0;
        for (u32 u = D.firstUse; u != SCM_NONE && u < t.u->count && ug++ <= t.u->count && !reads;
             u = t.u->uses[u].nextOfDef)
            reads = t.u->uses[u].inst == I;
        if (reads)
            f(J);
    }
}
}  // namespace

// Charges the values that this node ends to the nodes that produced them, and keeps a producer in
// the kLiveGrow chain while started channels remain to be ended. Undo takes the members in reverse
// order, so nodes have to be undone in the reverse order of their issue.
i32 scmUpdateGenKillSubSetIPS_krv(u32 routine, u32 block, DAG_tag* dag, u32 node, u32 undo) {
    DAG_NODE_KRV_tag& nd = dag->nodes[node];
    Tables t{};
    const bool have = tables(dag, &t);
    const u32 count = nd.instCount < 4 ? nd.instCount : 4;
    for (u32 i = 0; i < count && have; ++i) {
        const u32 k = undo ? count - 1 - i : i;
        MIR_INST_KRV* I = nd.insts[k];
        if (I == nullptr)
            continue;
        u32 dest = SCM_DAG_NONE, src[6];
        scmMemberLiveObjects_krv(dag, node, k, 0, 1, &dest, src);
        const u32 reps = channelsOf(I);
        for (u32 c = 0; c <= reps && c < 4; ++c) {
            for (u32 s = 0; s < 5; ++s) {
                // Outside round 1, channels of live objects are tracked as objects. They are
                // skipped here because liveGain left them out as well.
                if (!lastUse(I, s, c) || (src[s] != SCM_DAG_NONE && dag->round != 1))
                    continue;
                eachEndedProducer(dag, t, routine, block, I, s, c, [&](MIR_INST_KRV* J) {
                    if (J->dagNode >= dag->nodeCount)
                        return;
                    DAG_NODE_KRV_tag& jn = dag->nodes[J->dagNode];
                    if (!undo) {
                        if (J->liveDefCount > 0) {
                            --J->liveDefCount;
                            --jn.liveDefs;
                            if (J->liveDefCount == 0 && jn.liveDefs == 0)
                                chainRemove(dag, kLiveGrow, J->dagNode);
                        }
                        // Keeps counting after liveDefCount has reached 0, so that undo can tell
                        // which of the ends had lowered it.
                        ++J->usedCount;
                    } else {
                        // With a gain of 2, three ends take liveDefCount through 1, 0, 0 and
                        // usedCount up to 3. Undoing the first of them finds 3 > 2 and only lowers
                        // usedCount; the next two find 2 and 1 and bring liveDefCount back to 1
                        // and then 2.
                        if ((J->usedCount & 0xFFFF) <= J->liveGain && J->liveDefCount < J->liveGain) {
                            // The node goes back into the chain only when its count is about to
                            // leave 0, mirroring the removal at issue, and this has to be tested
                            // before the counts are raised.
                            if (J->liveDefCount == 0 && jn.liveDefs == 0 && jn.netLive > 0)
                                chainInsert(dag, kLiveGrow, J->dagNode);
                            ++J->liveDefCount;
                            ++jn.liveDefs;
                        }
                        --J->usedCount;
                    }
                });
            }
        }
    }
    // The issued node changes chains itself: one that lowers pressure is no longer pending, and
    // one that raises it now holds live values. Undo does the opposite, and a net of 0 belongs to
    // neither chain.
    if (nd.netLive < 0) {
        if (!undo)
            chainRemove(dag, kPendingShrink, node);
        else
            chainInsert(dag, kPendingShrink, node);
    } else if (nd.netLive > 0) {
        if (!undo)
            chainInsert(dag, kLiveGrow, node);
        else
            chainRemove(dag, kLiveGrow, node);
    }
    return SCM_OK;
}

// Reverses the ready-cycle part of scmPruneDAGIPS_krv; roots and predCount are not put back here.
// It reads the values that the prune of this same node stored in its edges, so it belongs after
// that prune.
void scmRestoreNoStallTimeIPS_krv(DAG_tag* dag, u32 node) {
    for (DAG_EDGE_KRV_tag* e = dag->nodes[node].succEdges; e != nullptr; e = e->nextSucc)
        dag->nodes[e->to].readyCycle = e->savedReadyCycle;
}
