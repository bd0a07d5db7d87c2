// Shader compiler: the rules of algebraic simplification on one expression
// tree (AND/OR duplicates, the merge of two function results, balancing) and
// the position helpers the rules share. Every rewrite of the tree goes
// through the exchange of scm_exprtree.h; the rewrites made here directly
// check first that the block keeps its meaning.

#include <initializer_list>

#include "scm_algebraic.h"
#include "scm_pass_util.h"
#include "scm_ssa.h"

namespace {

bool sameOperand(const MIR_SRC_REG& a, const MIR_SRC_REG& b) {
    return a.kind == b.kind && a.regNum == b.regNum && a.modifier == b.modifier;
}

bool isRegisterKind(u32 kind) { return kind != SCM_MK_IMM; }

bool indexedKind(u32 kind) { return kind == SCM_MK_R_I || kind == SCM_MK_R_XS; }

bool guarded(const MIR_INST_KRV* m) {
    for (u32 t = 0; t < SCM_PRED_SLOTS; ++t)
        if (m->pred[t].valid)
            return true;
    return false;
}

// Source 0 of an integer instruction with a shift reads its operand shifted.
bool shiftedSource(const MIR_INST_KRV* m, u32 s) {
    return s == 0 && (m->opcode & SCM_EUA_INTEGER) != 0 && m->srcSwapped != 0;
}

// Reads of a register that are not counted sources: the guard predicates and
// the index register of an indexed operand.
bool readsOtherwise(const MIR_INST_KRV* m, u32 reg, u32 kind) {
    if (kind == SCM_MK_P)
        for (u32 t = 0; t < SCM_PRED_SLOTS; ++t)
            if (m->pred[t].valid && m->pred[t].reg == reg)
                return true;
    for (u32 k = 0; k < 3; ++k)
        if (indexedKind(m->src[k].kind) && m->src[k].indexKind == kind && m->src[k].regNum == reg)
            return true;
    return indexedKind(m->dstKind) && m->dstIndexKind == kind && m->dstReg == reg;
}

bool readsAny(const MIR_INST_KRV* m, u32 reg, u32 kind) {
    return scmTreeInstReads_krv(m, reg, kind) != 0 || readsOtherwise(m, reg, kind);
}

// The instruction before which a walk from `from` (exclusive) stops: `to`, or
// the end of the block.
template <typename Visit>
bool anyBetween(const BASIC_BLOCK* blk, const MIR_INST_KRV* from, const MIR_INST_KRV* to, Visit visit) {
    if (from == blk->lastMir)
        return false;
    for (const MIR_INST_KRV* x = from->next; x != nullptr && x != to; x = x->next) {
        if (visit(x))
            return true;
        if (x == blk->lastMir)
            break;
    }
    return false;
}

// `later` is reached walking forwards from `earlier` before `stop`.
bool comesBefore(const BASIC_BLOCK* blk, const MIR_INST_KRV* earlier, const MIR_INST_KRV* later,
                 const MIR_INST_KRV* stop) {
    return anyBetween(blk, earlier, stop, [&](const MIR_INST_KRV* x) { return x == later; });
}

u32 holderSlot(const MIR_TREE_STRUCT* tree, u32 node) {
    const MIR_TREE_NODE& p = tree->nodes[tree->nodes[node].parent];
    return (p.child[0] == node && !(p.leafMask & SCM_TREE_LEAF_BIT(0))) ? 0u : 1u;
}

bool inSubtree(const MIR_TREE_STRUCT* tree, u32 node, u32 top) {
    for (u32 n = node, steps = 0; n != SCM_NONE && steps <= tree->nodeCount; n = tree->nodes[n].parent, ++steps)
        if (n == top)
            return true;
    return false;
}

void emptyTree(MIR_TREE_STRUCT* tree) {
    tree->root = SCM_NONE;
    tree->nodeCount = 0;
    tree->leafCount = 0;
}

// Node NP reads P's operand twice and hangs below P2: P2 reads the operand
// itself and NP goes. Refused when the operand is written between the two.
void removeInnerNode(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 routine, u32 block, u32 p, u32 q) {
    MIR_TREE_LEAF& lp = tree->leaves[p];
    const u32 np = lp.parent;
    const u32 p2 = tree->nodes[np].parent;
    MIR_INST_KRV* npi = tree->nodes[np].inst;
    MIR_INST_KRV* p2i = tree->nodes[p2].inst;
    BASIC_BLOCK* blk = scmGetBlock_krv(si, routine, block);
    const MIR_SRC_REG x = npi->src[lp.srcIndex];
    if (!comesBefore(blk, npi, p2i, nullptr))
        return;
    if (isRegisterKind(x.kind) &&
        anyBetween(blk, npi, p2i, [&](const MIR_INST_KRV* m) { return scmTreeInstWrites_krv(m, x.regNum, x.kind) != 0; }))
        return;
    const u32 h = holderSlot(tree, np);
    p2i->src[h] = x;
    if (x.chanBits & SCM_CHAN_MEMREAD)
        p2i->mirFlags |= SCM_MIRF_CHECK;
    MIR_TREE_NODE& n2 = tree->nodes[p2];
    n2.leafMask |= SCM_TREE_LEAF_BIT(h);
    n2.child[h] = p;
    n2.depth[h] = 0;
    scmDeleteMirInst_krv(si, routine, blk, npi);
    lp.inst = p2i;
    lp.srcIndex = h;
    lp.parent = p2;
    tree->leaves[q].valid = 0;
    scmUpdateTreeDepth_krv(si, tree, p2);
}

// The root R computes x op x: its readers in the rest of the block read x
// instead, and R goes when nothing can still read its result.
void removeRoot(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 routine, u32 block, u32 p) {
    MIR_INST_KRV* r = tree->nodes[tree->root].inst;
    BASIC_BLOCK* blk = scmGetBlock_krv(si, routine, block);
    const MIR_SRC_REG x = r->src[tree->leaves[p].srcIndex];
    const u32 dst = r->dstReg, kind = r->dstKind;
    bool stays = false, redefined = false, wroteX = false;
    for (MIR_INST_KRV* m = r == blk->lastMir ? nullptr : r->next; m != nullptr; m = m->next) {
        if (readsAny(m, dst, kind)) {
            for (u32 k = 0; k < 3; ++k) {
                MIR_SRC_REG& s = m->src[k];
                if (!scmMirReadsSlot_krv(m->opcode, k) || s.kind != kind || s.regNum != dst)
                    continue;
                if (m->auxValue != 0 || s.modifier != SCM_MIRMOD_NONE || wroteX) {
                    stays = true;
                    continue;
                }
                // The whole record: its channel selectors describe x.
                s = x;
                if (x.chanBits & SCM_CHAN_MEMREAD)
                    m->mirFlags |= SCM_MIRF_CHECK;
            }
            if (readsAny(m, dst, kind))
                stays = true;   // a read this rewrite does not reach
        }
        if (isRegisterKind(x.kind) && scmTreeInstWrites_krv(m, x.regNum, x.kind))
            wroteX = true;
        if (scmTreeInstWrites_krv(m, dst, kind)) {
            redefined = true;
            break;
        }
        if (m == blk->lastMir)
            break;
    }
    if (stays)
        return;
    if (!redefined) {
        const ROUTINE_KRV* rt = scmGetRoutine_krv(si, routine);
        const bool single = si->routineCount == 1 && rt != nullptr && rt->blockCount == 1;
        const bool output = kind == SCM_MK_R && dst >= SCM_REG_OUTPUT_BASE;
        const bool always = kind == SCM_MK_P && dst == SCM_PRED_ALWAYS;
        if (!single || output || always)
            return;
    }
    scmDeleteMirInst_krv(si, routine, blk, r);
    emptyTree(tree);
}

// The bottom node below `start` that holds two leaves (balancing, step 4).
u32 bottomNode(const MIR_TREE_STRUCT* tree, u32 start) {
    u32 b = start;
    for (u32 steps = 0; steps <= tree->nodeCount && tree->nodes[b].leafMask == 0; ++steps) {
        const MIR_TREE_NODE& n = tree->nodes[b];
        if (n.depth[0] != n.depth[1])
            b = n.depth[0] > n.depth[1] ? n.child[0] : n.child[1];
        else
            b = tree->nodes[n.child[0]].switchable ? n.child[0] : n.child[1];
    }
    for (u32 steps = 0; steps <= tree->nodeCount && tree->nodes[b].leafMask != 3u; ++steps) {
        const MIR_TREE_NODE& n = tree->nodes[b];
        if (n.leafMask & SCM_TREE_LEAF_BIT(0))
            b = n.child[1];
        else if (n.leafMask & SCM_TREE_LEAF_BIT(1))
            b = n.child[0];
        else
            b = tree->nodes[n.child[0]].switchable ? n.child[0] : n.child[1];
    }
    return tree->nodes[b].leafMask == 3u ? b : SCM_NONE;
}

// The shallow node of `node` that holds a leaf (balancing, step 5).
u32 shallowNode(const MIR_TREE_STRUCT* tree, u32 node, u32 shallow) {
    if (tree->nodes[node].leafMask & SCM_TREE_LEAF_BIT(shallow))
        return node;
    u32 s = tree->nodes[node].child[shallow];
    for (u32 steps = 0; steps <= tree->nodeCount && tree->nodes[s].leafMask == 0; ++steps) {
        const MIR_TREE_NODE& n = tree->nodes[s];
        if (n.depth[0] == n.depth[1])
            s = tree->nodes[n.child[0]].switchable ? n.child[0] : n.child[1];
        else
            s = n.depth[0] < n.depth[1] ? n.child[0] : n.child[1];
    }
    return tree->nodes[s].leafMask != 0 ? s : SCM_NONE;
}

}  // namespace

u32 scmAlgebraicPositionsDisjoint_krv(const MIR_TREE_STRUCT* tree, u32 nodeA, u32 slotA, u32 nodeB, u32 slotB) {
    if (nodeA >= tree->nodeCount || nodeB >= tree->nodeCount)
        return 0;
    if (nodeA == nodeB && slotA == slotB)
        return 0;
    const u32 holderA = slotA == SCM_NONE ? tree->nodes[nodeA].parent : nodeA;
    const u32 holderB = slotB == SCM_NONE ? tree->nodes[nodeB].parent : nodeB;
    if (holderA == SCM_NONE || holderB == SCM_NONE)
        return 0;
    if (slotA == SCM_NONE && inSubtree(tree, holderB, nodeA))
        return 0;
    if (slotB == SCM_NONE && inSubtree(tree, holderA, nodeB))
        return 0;
    return 1;
}

void scmAlgebraicSiblingPosition_krv(const MIR_TREE_STRUCT* tree, u32 leaf, u32* node, u32* slot) {
    const MIR_TREE_LEAF& l = tree->leaves[leaf];
    const MIR_TREE_NODE& n = tree->nodes[l.parent];
    const u32 other = 1u - l.srcIndex;
    if (n.leafMask & SCM_TREE_LEAF_BIT(other)) {
        *node = l.parent;
        *slot = other;
    } else {
        *node = n.child[other];
        *slot = SCM_NONE;
    }
}

void scmAndOrReassociation_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 routine, u32 block) {
    if (tree->root == SCM_NONE || tree->leafCount == 0)
        return;
    const u32 op = tree->nodes[tree->root].inst->opcode;
    if (op != EU_OP_AND && op != EU_OP_OR)
        return;
    for (u32 p = 0; p < tree->leafCount; ++p) {
        for (u32 q = p + 1; q < tree->leafCount; ++q) {
            if (tree->root == SCM_NONE)
                return;
            const MIR_TREE_LEAF& lp = tree->leaves[p];
            const MIR_TREE_LEAF& lq = tree->leaves[q];
            if (!lp.valid || lp.isFunction)
                break;
            if (!lq.valid || lq.isFunction)
                continue;
            // Equal operands: the same register read the same way.
            if (!sameOperand(lp.inst->src[lp.srcIndex], lq.inst->src[lq.srcIndex]) ||
                shiftedSource(lp.inst, lp.srcIndex) || shiftedSource(lq.inst, lq.srcIndex))
                continue;
            if (lp.parent != lq.parent) {
                u32 tn, ts;
                scmAlgebraicSiblingPosition_krv(tree, p, &tn, &ts);
                const u32 nq = lq.parent, sq = lq.srcIndex;
                if (!scmAlgebraicPositionsDisjoint_krv(tree, tn, ts, nq, sq) ||
                    !scmSwitchTreeNode_krv(si, tree, routine, block, tn, ts, nq, sq))
                    continue;
                if (tree->root == SCM_NONE)
                    return;
            }
            const MIR_TREE_LEAF& now = tree->leaves[p];
            const u32 np = now.parent;
            const MIR_INST_KRV* npi = tree->nodes[np].inst;
            if (tree->nodes[np].leafMask != 3u || !sameOperand(npi->src[0], npi->src[1]) ||
                shiftedSource(npi, 0))
                continue;
            const u32 other = tree->nodes[np].child[1u - now.srcIndex];
            if (np != tree->root)
                removeInnerNode(si, tree, routine, block, p, other);
            else
                removeRoot(si, tree, routine, block, p);
        }
    }
}

void scmLogAndRcpTransformation_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_TREE_STRUCT* tree, u32 node,
                                    u32 leafA, u32 leafB) {
    if (node >= tree->nodeCount || leafA >= tree->leafCount || leafB >= tree->leafCount || leafA == leafB)
        return;
    MIR_TREE_LEAF& la = tree->leaves[leafA];
    MIR_TREE_LEAF& lb = tree->leaves[leafB];
    if (!la.valid || !lb.valid || !la.isFunction || !lb.isFunction)
        return;
    const MIR_TREE_LEAF& ta = tree->leaves[la.parent];
    const MIR_TREE_LEAF& tb = tree->leaves[lb.parent];
    if (ta.parent != node || tb.parent != node || ta.srcIndex == tb.srcIndex)
        return;
    const u32 sA = ta.srcIndex, sB = tb.srcIndex;
    MIR_INST_KRV* ni = tree->nodes[node].inst;
    MIR_INST_KRV* fa = la.inst;
    MIR_INST_KRV* fb = lb.inst;
    // Only products: log x + log y is log(x * y), not log(x + y), and two
    // exponentials under a sum have no merged form.
    if (ni->opcode != EU_OP_FMUL || fa->opcode != fb->opcode || (fa->opcode != EU_OP_RCP && fa->opcode != EU_OP_RSQ))
        return;
    if (ni->src[0].modifier != SCM_MIRMOD_NONE || ni->src[1].modifier != SCM_MIRMOD_NONE || guarded(ni))
        return;
    for (const MIR_INST_KRV* f : {fa, fb})
        if (f->auxValue != 0 || (f->dstResultMod & ~2u) != 0 || f->dstShift != 0 || guarded(f) ||
            indexedKind(f->src[0].kind) || indexedKind(f->dstKind))
            return;
    if (ni->src[sA].kind != fa->dstKind || ni->src[sA].regNum != fa->dstReg || ni->src[sB].kind != fb->dstKind ||
        ni->src[sB].regNum != fb->dstReg || (fa->dstKind == fb->dstKind && fa->dstReg == fb->dstReg))
        return;
    BASIC_BLOCK* blk = scmGetBlock_krv(si, routine, block);
    MIR_INST_KRV *f1, *f2;
    if (comesBefore(blk, fa, fb, ni) && comesBefore(blk, fb, ni, nullptr)) {
        f1 = fa, f2 = fb;
    } else if (comesBefore(blk, fb, fa, ni) && comesBefore(blk, fa, ni, nullptr)) {
        f1 = fb, f2 = fa;
    } else {
        return;
    }
    // Neither function result may be read after NI: both stop being made.
    for (const MIR_INST_KRV* f : {fa, fb})
        if (scmCheckUsageMir_krv(si, ni, blk->lastMir, f->dstReg, f->dstKind, 0) != 0)
            return;
    // NI's result is now made at F1: nothing between F1 and NI may read or
    // write that register. NI itself now writes FA's register at F1: nothing
    // between but F2 may write it, nothing at all read it.
    const u32 oldDst = ni->dstReg, oldKind = ni->dstKind;
    if (anyBetween(blk, f1, ni, [&](const MIR_INST_KRV* m) {
            return readsAny(m, oldDst, oldKind) || scmTreeInstWrites_krv(m, oldDst, oldKind) != 0 ||
                   readsAny(m, fa->dstReg, fa->dstKind) ||
                   (m != f2 && scmTreeInstWrites_krv(m, fa->dstReg, fa->dstKind) != 0);
        }))
        return;
    // F2's argument is read at F1's place: its producers between the two
    // move up with NI, which they may do only when the check allows it.
    const MIR_SRC_REG arg2 = f2->src[0];
    if (isRegisterKind(arg2.kind) && scmTreeInstWrites_krv(f1, arg2.regNum, arg2.kind))
        return;
    const bool adjacent = f1->next == f2;
    if (!adjacent) {
        const u32 refused = scmCheckAbortReOrderMirInst_krv(si, routine, block, f1->next, f2->prev, f2, 0,
                                                            f1->src[0].regNum, f1->src[0].kind);
        for (MIR_INST_KRV* m = f1->next; m != nullptr && m != f2; m = m->next)
            m->mirFlags &= ~SCM_MIRF_TREE_CHECK;
        if (refused)
            return;
    }

    MIR_SRC_REG readA = ni->src[sA];
    readA.modifier = SCM_MIRMOD_NONE;
    const u8 oldChan = ni->dstFlags & SCM_DSTF_CHAN_MASK;
    ni->src[sA] = fa->src[0];
    ni->src[sB] = fb->src[0];
    if ((ni->src[0].chanBits | ni->src[1].chanBits) & SCM_CHAN_MEMREAD)
        ni->mirFlags |= SCM_MIRF_CHECK;
    ni->dstReg = fa->dstReg;
    ni->dstKind = fa->dstKind;
    ni->dstFlags = static_cast<u8>((ni->dstFlags & ~SCM_DSTF_CHAN_MASK) | (fa->dstFlags & SCM_DSTF_CHAN_MASK));
    f1->dstReg = oldDst;
    f1->dstKind = oldKind;
    f1->dstFlags = static_cast<u8>((f1->dstFlags & ~SCM_DSTF_CHAN_MASK) | oldChan);
    f1->src[0] = readA;
    f1->mirFlags &= ~SCM_MIRF_CHECK;
    MIR_INST_KRV* first = f1->next;
    MIR_INST_KRV* last = f2->prev;
    const u32 slot2 = f2 == fa ? sA : sB;
    scmMoveMirInstAutoUpdate_krv(si, routine, ni, f1, 1);
    scmDeleteMirInst_krv(si, routine, blk, f2);
    if (!adjacent)
        scmReOrderMirInst_krv(si, routine, block, first, last, ni, slot2);
    la.valid = 0;
    lb.valid = 0;
}

void scmBalanceTree_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 routine, u32 block, u32 node) {
    if (node == SCM_NONE || tree->root == SCM_NONE || node >= tree->nodeCount)
        return;
    for (u32 s = 0; s < 2; ++s) {
        if (tree->root == SCM_NONE)
            return;
        if (!(tree->nodes[node].leafMask & SCM_TREE_LEAF_BIT(s)))
            scmBalanceTree_krv(si, tree, routine, block, tree->nodes[node].child[s]);
    }
    // Each exchange moves a bottom node across; the count bounds a shape on
    // which the moves would not settle.
    for (u32 round = 0; round <= tree->nodeCount; ++round) {
        if (tree->root == SCM_NONE)
            return;
        const MIR_TREE_NODE& n = tree->nodes[node];
        const u32 d0 = n.depth[0], d1 = n.depth[1];
        if ((d0 > d1 ? d0 - d1 : d1 - d0) < 2)
            return;
        const u32 deep = d0 > d1 ? 0u : 1u;
        if (n.leafMask & SCM_TREE_LEAF_BIT(deep))
            return;
        const u32 b = bottomNode(tree, n.child[deep]);
        const u32 s = shallowNode(tree, node, 1u - deep);
        if (b == SCM_NONE || s == SCM_NONE)
            return;
        const MIR_TREE_NODE& pb = tree->nodes[tree->nodes[b].parent];
        if (pb.depth[0] == pb.depth[1])
            return;
        const u32 slot = (tree->nodes[s].leafMask & SCM_TREE_LEAF_BIT(0)) ? 0u : 1u;
        if (!scmAlgebraicPositionsDisjoint_krv(tree, b, SCM_NONE, s, slot) ||
            !scmSwitchTreeNode_krv(si, tree, routine, block, b, SCM_NONE, s, slot))
            return;
    }
}
