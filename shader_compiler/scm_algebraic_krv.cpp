// Shader compiler: the algebraic-simplification pass (option bit 15). It
// walks each block backwards, takes every arithmetic or logic instruction
// that is not yet part of a tree as the root of a new expression tree, builds
// the tree and simplifies it: AND/OR duplicates, constant pairs, function
// pairs, then balancing (the rules are in scm_algebraic_rules_krv.cpp).

#include "scm_algebraic.h"
#include "scm_stages.h"
#include "scm_ssa.h"

namespace {

bool indexedKind(u32 kind) { return kind == SCM_MK_R_I || kind == SCM_MK_R_XS; }

bool sameRegister(const MIR_SRC_REG& a, const MIR_SRC_REG& b) { return a.kind == b.kind && a.regNum == b.regNum; }

bool isInputRegister(const MIR_SRC_REG& s) {
    return s.kind == SCM_MK_R && s.regNum >= 0xC6000u && s.regNum <= 0xC6FFFu;
}

bool threeSources(u32 opcode) {
    const u32 op = scmEuOp16(opcode);
    return op <= 0x03FFu || (op >= 0x180Au && op <= 0x180Du);
}

bool outOfMemory(const SCM_SHADER_INFO_KRV* si, u32 before) {
    return (si->compileStatus & SCM_STATUS_OUT_OF_MEMORY) != before;
}

// An empty tree whose arrays stay for the next root.
void emptyTree(MIR_TREE_STRUCT* tree) {
    tree->root = SCM_NONE;
    tree->nodeCount = 0;
    tree->leafCount = 0;
}

// The block's instructions leave the pass without the marks of its trees.
void clearTreeMarks(BASIC_BLOCK* blk) {
    for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m->next) {
        m->mirFlags &= ~(SCM_MIRF_TREE_NODE | SCM_MIRF_TREE_CHECK);
        if (m == blk->lastMir)
            break;
    }
}

// Every node of the tree computes its value the way reassociation assumes:
// no scaled or modified result, no guard, one channel.
bool treeRewritable(const MIR_TREE_STRUCT* tree) {
    for (u32 n = 0; n < tree->nodeCount; ++n) {
        const MIR_INST_KRV* m = tree->nodes[n].inst;
        if (m == nullptr || m->dstShift != 0 || m->auxValue != 0 || (m->dstResultMod & ~2u) != 0)
            return false;
        for (u32 t = 0; t < SCM_PRED_SLOTS; ++t)
            if (m->pred[t].valid)
                return false;
    }
    return true;
}

}  // namespace

u32 scmAlgebraicIsTreeRoot_krv(const MIR_INST_KRV* m) {
    if (m == nullptr || (m->mirFlags & SCM_MIRF_TREE_NODE))
        return 0;
    const u32 type = scmGetMIROperationType(m->opcode);
    if (type > SCM_TREE_OP_AND)
        return 0;
    // A 32-bit product also writes its high word, and a 16-bit product
    // truncates its operands: neither regroups without changing the result.
    if (type == SCM_TREE_OP_IMUL32 || type == SCM_TREE_OP_IMUL16)
        return 0;
    const MIR_SRC_REG& s0 = m->src[0];
    const MIR_SRC_REG& s1 = m->src[1];
    if (indexedKind(m->dstKind) || indexedKind(s0.kind) || indexedKind(s1.kind))
        return 0;
    auto registerOperand = [](const MIR_SRC_REG& s) {
        return (s.kind == SCM_MK_R && !isInputRegister(s)) || s.kind == SCM_MK_P;
    };
    if (!registerOperand(s0) && !registerOperand(s1))
        return 0;
    if (threeSources(m->opcode) && (sameRegister(m->src[2], s0) || sameRegister(m->src[2], s1)))
        return 0;
    if (m->auxValue != 0 || (m->dstResultMod & ~2u) != 0 || sameRegister(s0, s1))
        return 0;
    if ((m->mirFlags & SCM_MIRF_INDEXED_ADDR) && !(m->mirFlags & SCM_MIRF_OUTPUT_RANGE))
        return 0;
    if (s0.kind == SCM_MK_ADR && m->dstKind != SCM_MK_ADR)
        return 0;
    // A guarded or scaled result is not the value of the tree below it.
    for (u32 t = 0; t < SCM_PRED_SLOTS; ++t)
        if (m->pred[t].valid)
            return 0;
    if (m->dstShift != 0)
        return 0;
    return 1;
}

void scmAlgebraicSimplificationInst_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_TREE_STRUCT* tree) {
    if (tree->root == SCM_NONE || tree->nodeCount == 0 || !treeRewritable(tree))
        return;
    const u32 oomBefore = si->compileStatus & SCM_STATUS_OUT_OF_MEMORY;
    scmAndOrReassociation_krv(si, tree, routine, block);
    if (tree->root == SCM_NONE || outOfMemory(si, oomBefore))
        return;

    // Constant pairs and function pairs, in leaf order; folding may append
    // leaves, which are visited too.
    u32 pending = SCM_NONE;
    u32 waiting[2] = {SCM_NONE, SCM_NONE};
    for (u32 i = 0; i < tree->leafCount; ++i) {
        if (tree->root == SCM_NONE || outOfMemory(si, oomBefore))
            return;
        MIR_TREE_LEAF* l = &tree->leaves[i];
        if (!l->valid)
            continue;
        if (pending != SCM_NONE && !tree->leaves[pending].valid)
            pending = SCM_NONE;
        if (!l->isFunction) {
            const MIR_INST_KRV* holder = l->inst;
            if (holder->src[l->srcIndex].kind != SCM_MK_IMM)
                continue;
            if (holder->src[1u - l->srcIndex].kind == SCM_MK_IMM)
                continue;   // a node of two constants is not this rule's
            if (pending == SCM_NONE) {
                pending = i;
                continue;
            }
            const MIR_TREE_LEAF& p = tree->leaves[pending];
            const u32 np = p.parent, sp = p.srcIndex, nl = l->parent, sl = l->srcIndex;
            u32 an, as, bn, bs;
            if (np < nl) {
                an = np, as = sp;
                scmAlgebraicSiblingPosition_krv(tree, i, &bn, &bs);
            } else {
                scmAlgebraicSiblingPosition_krv(tree, pending, &an, &as);
                bn = nl, bs = sl;
            }
            if (scmAlgebraicPositionsDisjoint_krv(tree, an, as, bn, bs) &&
                scmSwitchTreeNode_krv(si, tree, routine, block, an, as, bn, bs))
                pending = SCM_NONE;
            continue;
        }
        // A function leaf waits for another of the same function. Only
        // reciprocals and reciprocal roots under a product merge: a sum of
        // two logarithms is the logarithm of a product, and a sum of two
        // exponentials has no merged form, so those are not brought together.
        if (l->inst->opcode != EU_OP_RCP && l->inst->opcode != EU_OP_RSQ)
            continue;
        u32 partner = SCM_NONE;
        for (u32 w = 0; w < 2 && partner == SCM_NONE; ++w) {
            if (waiting[w] != SCM_NONE && !tree->leaves[waiting[w]].valid)
                waiting[w] = SCM_NONE;
            if (waiting[w] == SCM_NONE) {
                waiting[w] = i;
                partner = i;   // taken the slot: nothing pairs now
            } else if (tree->leaves[waiting[w]].inst->opcode == l->inst->opcode) {
                partner = waiting[w];
                waiting[w] = SCM_NONE;
            }
        }
        if (partner == SCM_NONE || partner == i)
            continue;
        const u32 tw = tree->leaves[partner].parent, tf = l->parent;
        const u32 nw = tree->leaves[tw].parent, nf = tree->leaves[tf].parent;
        u32 pairNode = nw;
        if (nw != nf) {
            u32 an, as, bn, bs;
            if (nw < nf) {
                an = nw, as = tree->leaves[tw].srcIndex;
                scmAlgebraicSiblingPosition_krv(tree, tf, &bn, &bs);
                pairNode = nf;
            } else {
                scmAlgebraicSiblingPosition_krv(tree, tw, &an, &as);
                bn = nf, bs = tree->leaves[tf].srcIndex;
                pairNode = nw;
            }
            if (!scmAlgebraicPositionsDisjoint_krv(tree, an, as, bn, bs) ||
                !scmSwitchTreeNode_krv(si, tree, routine, block, an, as, bn, bs))
                continue;
            pending = SCM_NONE;
            if (tree->root == SCM_NONE)
                return;
        }
        scmLogAndRcpTransformation_krv(si, routine, block, tree, pairNode, partner, i);
    }
    if (tree->root == SCM_NONE || outOfMemory(si, oomBefore))
        return;
    scmComputeTreeDepth_krv(si, tree, tree->root);
    scmBalanceTree_krv(si, tree, routine, block, tree->root);
}

i32 scmAlgebraicSimplificationBasicBlock_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_TREE_STRUCT* tree) {
    BASIC_BLOCK* blk = scmGetBlock_krv(si, routine, block);
    if (blk == nullptr || blk->firstMir == nullptr)
        return SCM_OK;
    i32 result = SCM_OK;
    const u32 oomBefore = si->compileStatus & SCM_STATUS_OUT_OF_MEMORY;
    MIR_INST_KRV* m = blk->lastMir;
    while (m != nullptr) {
        if (!scmAlgebraicIsTreeRoot_krv(m)) {
            m = m == blk->firstMir ? nullptr : m->prev;
            continue;
        }
        if (tree->nodes == nullptr) {
            result = scmInitTree_krv(si, tree);
            if (result < 0)
                break;
        }
        // The instructions after the root stay where they are: the walk goes
        // on before the first of them once the tree is done.
        MIR_INST_KRV* after = m == blk->lastMir ? nullptr : m->next;
        emptyTree(tree);
        tree->root = 0;
        result = scmTraverseTree_krv(si, routine, block, m, tree, 0, 1);
        if (result < 0)
            break;
        if (outOfMemory(si, oomBefore)) {
            result = SCM_E_OUTOFMEMORY;
            break;
        }
        tree->nodes[0].parent = SCM_NONE;
        scmAlgebraicSimplificationInst_krv(si, routine, block, tree);
        emptyTree(tree);
        if (outOfMemory(si, oomBefore)) {
            result = SCM_E_OUTOFMEMORY;
            break;
        }
        if (after == nullptr)
            m = blk->lastMir;
        else
            m = after == blk->firstMir ? nullptr : after->prev;
    }
    clearTreeMarks(blk);
    return result;
}

i32 scmAlgebraicSimplification_krv(SCM_SHADER_INFO_KRV* si) {
    SCM_COMPILE_STATE_KRV* s = si != nullptr ? si->compileState : nullptr;
    if (s == nullptr)
        return SCM_OK;
    MIR_TREE_STRUCT tree = {};
    tree.root = SCM_NONE;
    i32 result = SCM_OK;
    for (u32 r = 0; r < si->routineCount && result >= 0 && s->routines != nullptr; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            if (rt->blocks[b].unreachable)
                continue;
            result = scmAlgebraicSimplificationBasicBlock_krv(si, r, b, &tree);
            if (result < 0)
                break;
        }
    }
    scmFreeTree_krv(si, &tree);
    return result;
}
