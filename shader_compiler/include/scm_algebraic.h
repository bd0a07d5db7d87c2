// Shader compiler: algebraic simplification on the expression trees of each
// basic block (option bit 15; scmAlgebraicSimplification_krv is declared with
// the pipeline stages in scm_stages.h). The block step finds the roots of the
// trees of a block, builds each tree (scm_exprtree.h) and applies four rules
// to it, each as exchanges of tree positions:
//   1. AND/OR duplicates: two equal operands of an AND or OR tree are brought
//      into one node, and x op x, which is x, disappears;
//   2. constant pairing: two constant operands of different nodes are brought
//      into one node, which folds;
//   3. function pairing: rcp(x) * rcp(y) becomes rcp(x * y), rsq(x) * rsq(y)
//      becomes rsq(x * y) (log and exp pairs under an FADD stay as they are);
//   4. balancing: the bottom nodes of the deeper side of a node move to its
//      shallower side, so the dependence chain shrinks.
// The pass never runs in a shipped compile: the entry's option mask clears
// bit 15.
#pragma once

#include "scm_exprtree.h"

// Finds the tree roots of one block, builds and simplifies each tree. 0, or
// 0x80000002 when memory runs out. The tree's arrays are allocated on first
// use and kept in `tree` for the caller to free.
i32 scmAlgebraicSimplificationBasicBlock_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_TREE_STRUCT* tree);
// Applies the four rules to the tree just built.
void scmAlgebraicSimplificationInst_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_TREE_STRUCT* tree);
// Rule 1 on an AND or OR tree.
void scmAndOrReassociation_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 routine, u32 block);
// Merges the function leaves `leafA` (the one that waited) and `leafB`, whose
// results the instruction of `node` reads, into one function of the product.
void scmLogAndRcpTransformation_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_TREE_STRUCT* tree, u32 node,
                                    u32 leafA, u32 leafB);
// Balances the subtree of `node`.
void scmBalanceTree_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 routine, u32 block, u32 node);

// 1 when `inst` may be the root of a tree (it is not yet a node of a tree of
// its block), else 0.
u32 scmAlgebraicIsTreeRoot_krv(const MIR_INST_KRV* inst);

// Helpers the rules share (scm_algebraic_rules_krv.cpp).
// 1 when the exchange of the two positions is well formed: neither position
// lies inside the subtree the other one moves.
u32 scmAlgebraicPositionsDisjoint_krv(const MIR_TREE_STRUCT* tree, u32 nodeA, u32 slotA, u32 nodeB, u32 slotB);
// The sibling position of the plain leaf `leaf`: the other slot of its node
// when that holds a leaf, else the subtree hanging there.
void scmAlgebraicSiblingPosition_krv(const MIR_TREE_STRUCT* tree, u32 leaf, u32* node, u32* slot);
