// Shader compiler: expression trees inside one basic block (the records are
// in scm_passrecords.h). A tree is rooted at an arithmetic or logic MIR
// instruction; its inner nodes are earlier instructions of the same kind of
// operation whose result only their parent reads; its leaves are the
// operands that are not expanded. The algebraic simplification rewrites a
// tree by exchanging two of its positions: the exchange checks that the
// block keeps its meaning, moves the instructions computing an operand that
// moves up, and folds instructions whose operands became constants.
//
// A position is (node, slot): slot 0 or 1 is that operand of the node's
// instruction; slot 0xFFFFFFFF is the subtree rooted at the node, at its
// place in its parent.
#pragma once

#include "scm_passrecords.h"

// --- Trees ------------------------------------------------------------------

// Operation types (scmGetMIROperationType).
#define SCM_TREE_OP_FADD    0u
#define SCM_TREE_OP_FMUL    1u
#define SCM_TREE_OP_FMAD    2u
#define SCM_TREE_OP_IADD    3u
#define SCM_TREE_OP_IMUL32  4u
#define SCM_TREE_OP_IMUL24  5u
#define SCM_TREE_OP_IMUL16  6u
#define SCM_TREE_OP_OR      7u
#define SCM_TREE_OP_AND     8u
#define SCM_TREE_OP_RCP     9u
#define SCM_TREE_OP_LOGEXP  10u
#define SCM_TREE_OP_OTHER   11u

// Allocates the node and leaf arrays (32 entries each) of an empty tree:
// 0 or 0x80000002.
i32 scmInitTree_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree);
// Empties the tree for the next root, keeping its arrays. The instructions
// keep their tree-node marks (they mark the trees of the current block).
void scmResetTree_krv(MIR_TREE_STRUCT* tree);
// Frees the arrays.
void scmFreeTree_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree);

// Adds `inst` as a node (its parent, when any, links it afterwards) and
// expands its operands backwards through `block` of `routine`; `negate`
// pushes a negation into the operands (rewriting their modifiers), `top` is
// set for the root. A node keeps an operand as a leaf unless the operand's
// only reader is the node and its definition is of the same operation (an
// FMUL under an FMAD root; RCP/RSQ under FMUL and LOG/EXP under FADD add a
// function leaf); nodes from the 1,002nd on keep both. 0 or 0x80000002.
i32 scmTraverseTree_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_INST_KRV* inst, MIR_TREE_STRUCT* tree,
                        u32 negate, u32 top);
// Builds the tree rooted at `root` into the emptied `tree` and computes its
// depths. 0 or 0x80000002.
i32 scmBuildTree_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_INST_KRV* root, MIR_TREE_STRUCT* tree);
// Appends a leaf for source `srcIndex` of `inst`; unless `isFunction`, the
// parent's child `srcIndex` becomes the leaf. 0 or 0x80000002.
i32 scmAddLeafNode(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 parent, MIR_INST_KRV* inst, u32 srcIndex,
                   i32 isFunction);
// 1 when register (`reg`, `kind`) may be read after `from` (walking to
// `last` inclusive, then past the block), 0 when it is redefined first or
// never read. Without `skipMarked` `from`'s own sources do not count; with
// it instructions marked to move are passed over and `from`'s sources count.
u32 scmCheckUsageMir_krv(SCM_SHADER_INFO_KRV* si, MIR_INST_KRV* from, MIR_INST_KRV* last, u32 reg, u32 kind,
                         i32 skipMarked);
// Depths of the nodes below `node` (post-order).
void scmComputeTreeDepth_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 node);
// Recomputes the depths from `node` up to the root.
void scmUpdateTreeDepth_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 node);

// 1 when `inst` writes channel register `reg` of kind `kind` (the channels
// its opcode really writes), else 0.
u32 scmTreeInstWrites_krv(const MIR_INST_KRV* inst, u32 reg, u32 kind);
// The channels source `slot` of `inst` reads (bit c: channel c of its
// register; a mask narrowing the read keeps the repeat channels too).
u32 scmTreeSourceChannels_krv(const MIR_INST_KRV* inst, u32 slot);
// 1 when a counted source (or a predicate) of `inst` reads channel register `reg` of kind
// `kind`, else 0.
u32 scmTreeInstReads_krv(const MIR_INST_KRV* inst, u32 reg, u32 kind);

// --- Exchanges, re-ordering and folding ---------------------------------------

// Swaps position (nodeA, slotA) with (nodeB, slotB): 1 when done, 0 when
// refused (then only switchable marks and meaning-keeping renamings changed).
u32 scmSwitchTreeNode_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 routine, u32 block, u32 nodeA,
                          u32 slotA, u32 nodeB, u32 slotB);
// 1 to refuse the exchange of source `slotA` of `instA` with source `slotB`
// of `instB`, 0 to allow; *firstIsA is 1 when instA is instB or comes first.
// May rename registers, keeping the block's meaning, even when it refuses.
u32 scmCheckAbortSwitch_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 routine, u32 block,
                            MIR_INST_KRV* instA, u32 slotA, MIR_INST_KRV* instB, u32 slotB, i32* firstIsA);
// Renames every redefinition of temporary `reg` from `from` to `to`
// inclusive, with its readers in the block: 1, or 0 when a renaming had to
// be given up (that one is undone).
u32 scmRenameSwitchSrc_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_INST_KRV* from, MIR_INST_KRV* to,
                           u32 reg);
// 1 when the producers in `first` .. `last` of source `slot` of `inst` (all
// counted sources for 0xFFFFFFFF) cannot be moved up above `first`;
// (`reg`, `kind`) is a register none of them may write. Marks the producers
// it finds (to move with the re-ordering).
u32 scmCheckAbortReOrderMirInst_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_INST_KRV* first,
                                    MIR_INST_KRV* last, MIR_INST_KRV* inst, u32 slot, u32 reg, u32 kind);
// Moves the producers in `first` .. `last` of source `slot` of `inst` (all
// for 0xFFFFFFFF) to just before `inst`, each with its own producers.
void scmReOrderMirInst_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_INST_KRV* first, MIR_INST_KRV* last,
                           MIR_INST_KRV* inst, u32 slot);
// Folds `inst` (both operands constant) into its readers in the rest of the
// block and deletes it; when its value may be read after the block a
// constant move takes its place. 1 when folded, 0 when not.
u32 scmTryConstantFolding_krv(SCM_SHADER_INFO_KRV* si, BASIC_BLOCK* block, MIR_INST_KRV* inst);
