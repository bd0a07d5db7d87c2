// Expression trees of one block: the tree arrays, the channel rules the tree
// passes share, the usage query, tree construction and depth bookkeeping.

#include <cstring>

#include "scm_exprtree.h"
#include "scm_pass_util.h"
#include "scm_ssa.h"

namespace {

// Builds a binary tree from one block's chain of arithmetic instructions and answers which
// registers an instruction reads or writes. Construction starts at a root, walks backwards to the
// writer of each operand, and either recurses into that writer or records a leaf. The walk relies
// on the channel rules and on the usage query, which tells whether a value has readers besides the
// tree. Nodes and leaves live in two growable arrays and refer to each other by index, so the
// arrays must be initialised before a build. Building also edits the instructions, setting a tree
// mark and pushing negations down; depths are filled in last.
u32 channelOf(u32 reg, u32 c) { return (reg & ~3u) + ((reg + c) & 3u); }

// The channels 0 .. repeat count of an instruction (bit c: channel c).
u32 repeatChannels(const MIR_INST_KRV* m) {
    // The count is clamped so that the mask stays within four channels: a count of 1 gives (1 <<
    // 2) - 1 = 3, channels 0 and 1, and a count of 9 gives 15.
    const u32 n = m->auxValue > 3u ? 3u : m->auxValue;
    return (1u << (n + 1u)) - 1u;
}

bool isEmitFamily(u32 lo) {
    return (lo >= 0x1800u && lo <= 0x1802u) || (lo >= 0x1805u && lo <= 0x1808u) || (lo >= 0x180Au && lo <= 0x180Du);
}

// Channels source `slot` of `m` reads (bit c: channel c of its register).
// Where a mask narrows the read, the repeat channels are kept as well: a
// read counted too many makes the passes only more careful.
u32 readChannels(const MIR_INST_KRV* m, u32 slot) {
    const u32 lo = scmEuOp16(m->opcode);
    // A broadcast source reads just the channel it names, whatever the repeat count says, so this
    // test has to precede the repeat mask.
    if (m->src[slot].chanBits & SCM_CHAN_BROADCAST)
        return 1u;
    if ((lo & ~0x100u) == 0x0400u || lo == 0x0E00u || lo == 0x0E02u ||
        (lo >= 0x1001u && lo <= 0x1440u && lo != 0x112Au && lo != 0x112Bu))
        return 1u;
    u32 mask = repeatChannels(m);
    if (slot == 0 && (lo == 0x1800u || lo == 0x1801u || lo == 0x1808u || (lo >= 0x1810u && lo <= 0x18E0u) ||
                      (lo >= 0x0F00u && lo <= 0x0FFFu && lo != 0x0FF0u)))
        mask |= static_cast<u32>((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT);
    if (slot == 1 && (lo == 0x1812u || lo == 0x1813u || lo == 0x1816u || lo == 0x1817u || lo == 0x181Au ||
                      lo == 0x181Bu || (lo >= 0x1880u && lo <= 0x18B0u)))
        mask |= (m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT;
    return mask;
}

bool sourceReads(const MIR_INST_KRV* m, u32 slot, u32 reg, u32 kind) {
    const MIR_SRC_REG& s = m->src[slot];
    // An indexed read may reach any register of the register file.
    if (kind == SCM_MK_R && (s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS))
        return true;
    if (s.kind != kind)
        return false;
    const u32 mask = readChannels(m, slot);
    // Channels are counted from the register's own position and wrap inside its group of four:
    // register 6 with mask 7 covers 6, 7 and 4, not 8.
    for (u32 c = 0; c < 4; ++c)
        if ((mask >> c) & 1u)
            if (channelOf(s.regNum, c) == reg)
                return true;
    return false;
}

// Capacity is counted in elements, not bytes. Growth may move the array, so a reference to a node
// or leaf must not be held across a call that can add one.
i32 grow(SCM_SHADER_INFO_KRV* si, void** array, u32* capacity, u32 elementSize) {
    // A null array marks the first use, where the capacity is set only after the allocation
    // succeeded.
    if (*array == nullptr) {
        const i32 r = scmAllocateCompilerMemory_krv(si->compilerInfo, SCM_TREE_GROW * elementSize, array);
        if (r != SCM_OK)
            return r;
        *capacity = SCM_TREE_GROW;
        return SCM_OK;
    }
    return scmReallocateCompilerMemory_krv(si->compilerInfo, array, capacity, SCM_TREE_GROW, elementSize);
}

// The shader has no code after this block: one routine of one block.
bool singleBlockShader(SCM_SHADER_INFO_KRV* si) {
    if (si->routineCount != 1)
        return false;
    ROUTINE_KRV* rt = scmGetRoutine_krv(si, 0);
    return rt != nullptr && rt->blockCount == 1;
}

// Flips the sign that is applied after any absolute value, so flipping twice restores each of the
// four modifiers.
u32 flipNegate(u32 m) {
    switch (m) {
    case SCM_MIRMOD_NONE: return SCM_MIRMOD_NEG;
    case SCM_MIRMOD_NEG: return SCM_MIRMOD_NONE;
    case SCM_MIRMOD_ABS: return SCM_MIRMOD_NEGABS;
    default: return SCM_MIRMOD_ABS;
    }
}

// Instructions the backward search for a producer may not pass; operands still unresolved when it
// meets one become leaves.
bool stopsTheWalk(const MIR_INST_KRV* d) {
    return d->opcode == EU_OP_ITMS || isEmitFamily(scmEuOp16(d->opcode));
}

// D's value cannot stand for an operand of the tree, whatever its operation.
bool definitionIsOpaque(const MIR_INST_KRV* d) {
    // A guarded definition may leave the old value in place, and a repeated one produces several
    // values, so neither equals its operation on two operands.
    if (d->auxValue != 0 || d->pred[SCM_PRED_GUARD].valid)
        return true;
    // Bit 1 is the one result modifier tolerated: values 0 and 2 pass, while 1 and 3 make the
    // definition opaque.
    if ((d->dstResultMod & ~2u) != 0)
        return true;
    // A result scale is applied to the whole value of the node.
    if (d->dstShift != 0)
        return true;
    if ((d->mirFlags & SCM_MIRF_INDEXED_ADDR) && !(d->mirFlags & SCM_MIRF_OUTPUT_RANGE))
        return true;
    if (d->src[0].kind == SCM_MK_ADR && d->dstKind != SCM_MK_ADR)
        return true;
    // A definition writing more than one channel (the high half of a wide
    // product) has readers of its other channels that a rewrite would change.
    const u32 written = scmMirWrittenChannels_krv(d);
    // Clearing the lowest set bit leaves something only if two or more were set: 0100 gives 0,
    // while 0101 gives 0100 and counts as opaque.
    return (written & (written - 1u)) != 0;
}

// Signed and unsigned forms of one operation do not mix.
bool sameSigned(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    return ((a->mirFlags ^ b->mirFlags) & SCM_MIRF_SIGNED) == 0;
}

// Keeps the first error: once the status is a failure, later calls add nothing, so callers can
// test it once after a loop.
void addLeafOrFail(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 node, MIR_INST_KRV* inst, u32 s, i32* status) {
    if (*status == SCM_OK)
        *status = scmAddLeafNode(si, tree, node, inst, s, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Channel rules.
// ---------------------------------------------------------------------------
u32 scmTreeInstWrites_krv(const MIR_INST_KRV* inst, u32 reg, u32 kind) {
    // The kind must match as well as the number. A write through an index has its own kind and is
    // not reported here, so callers that care about such writes test for them separately.
    if (!(inst->opcode & SCM_EUA_DST) || inst->dstKind != kind)
        return 0;
    const u32 written = scmMirWrittenChannels_krv(inst);
    for (u32 c = 0; c < 4; ++c)
        if (((written >> c) & 1u) && channelOf(inst->dstReg, c) == reg)
            return 1;
    return 0;
}

// Slots past the third yield an empty mask instead of indexing outside the source array.
u32 scmTreeSourceChannels_krv(const MIR_INST_KRV* inst, u32 slot) { return slot < 3 ? readChannels(inst, slot) : 0u; }

// Errs towards reporting a read, because a missed one would let a pass change or drop a value
// still in use. Predicate slots count as reads too, compared by whole register number.
u32 scmTreeInstReads_krv(const MIR_INST_KRV* inst, u32 reg, u32 kind) {
    for (u32 s = 0; s < 3; ++s)
        if (scmMirReadsSlot_krv(inst->opcode, s) && sourceReads(inst, s, reg, kind))
            return 1;
    if (kind == SCM_MK_P)
        for (u32 p = 0; p < SCM_PRED_SLOTS; ++p)
            if (inst->pred[p].valid && inst->pred[p].reg == reg)
                return 1;
    // An emit hands the outputs on; an indexed destination is addressed by a register.
    if (kind == SCM_MK_R && reg >= SCM_REG_OUTPUT_BASE && isEmitFamily(scmEuOp16(inst->opcode)))
        return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Tree arrays.
// ---------------------------------------------------------------------------
i32 scmInitTree_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree) {
    // The array pointers must be null before the first growth, since that is what selects a fresh
    // allocation over a reallocation.
    std::memset(tree, 0, sizeof(*tree));
    tree->root = SCM_NONE;
    i32 r = grow(si, reinterpret_cast<void**>(&tree->nodes), &tree->nodeCapacity, sizeof(MIR_TREE_NODE));
    if (r == SCM_OK)
        r = grow(si, reinterpret_cast<void**>(&tree->leaves), &tree->leafCapacity, sizeof(MIR_TREE_LEAF));
    // The node array may already exist when the leaf array fails, so both are released and the
    // caller gets back an empty tree.
    if (r != SCM_OK)
        scmFreeTree_krv(si, tree);
    return r;
}

// Keeps both arrays and their capacities so that one tree can be reused for many roots without
// allocating again. Old records stay in memory but lie beyond the counts.
void scmResetTree_krv(MIR_TREE_STRUCT* tree) {
    tree->root = SCM_NONE;
    tree->nodeCount = 0;
    tree->leafCount = 0;
}

void scmFreeTree_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree) {
    scmFreeCompilerMemory_krv(si->compilerInfo, tree->nodes);
    scmFreeCompilerMemory_krv(si->compilerInfo, tree->leaves);
    std::memset(tree, 0, sizeof(*tree));
    // Zero is a valid node index, so clearing the structure alone would leave the root naming node
    // 0.
    tree->root = SCM_NONE;
}

i32 scmAddLeafNode(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 parent, MIR_INST_KRV* inst, u32 srcIndex,
                   i32 isFunction) {
    // Growth comes before the count is raised, so a failed allocation leaves the existing leaves
    // and their count unchanged.
    if (tree->leafCount == tree->leafCapacity) {
        const i32 r = grow(si, reinterpret_cast<void**>(&tree->leaves), &tree->leafCapacity, sizeof(MIR_TREE_LEAF));
        if (r != SCM_OK)
            return r;
    }
    const u32 index = tree->leafCount++;
    MIR_TREE_LEAF& leaf = tree->leaves[index];
    leaf.inst = inst;
    leaf.srcIndex = srcIndex;
    leaf.parent = parent;
    leaf.isFunction = isFunction ? 1u : 0u;
    leaf.valid = 1;
    // An ordinary leaf is hooked into its node's slot, where the leaf bit says that the child
    // index refers to the leaf array. A function leaf is not hooked in: its parent is the index of
    // another leaf, and treating that as a node index would overwrite an unrelated node.
    if (!isFunction && parent < tree->nodeCount && srcIndex < 2) {
        MIR_TREE_NODE& p = tree->nodes[parent];
        p.leafMask |= SCM_TREE_LEAF_BIT(srcIndex);
        p.child[srcIndex] = index;
        p.depth[srcIndex] = 0;
    }
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Usage query.
// ---------------------------------------------------------------------------
u32 scmCheckUsageMir_krv(SCM_SHADER_INFO_KRV* si, MIR_INST_KRV* from, MIR_INST_KRV* last, u32 reg, u32 kind,
                         i32 skipMarked) {
    // Returns 1 while the old value may still be needed and 0 once it is known to be dead. The
    // range includes both ends.
    for (MIR_INST_KRV* m = from; m != nullptr; m = m->next) {
        // Marked instructions are passed over entirely, so neither their reads nor their writes
        // decide the answer.
        const bool passOver = skipMarked && (m->mirFlags & SCM_MIRF_TREE_CHECK);
        if (!passOver) {
            // Without skipMarked the reads of the starting instruction are ignored, because the
            // caller already accounts for them. Reads are tested before writes, so an instruction
            // that reads the register and then overwrites it counts as a use.
            if ((m != from || skipMarked) && scmTreeInstReads_krv(m, reg, kind))
                return 1;
            // Only a write that always happens ends the old value.
            if (scmTreeInstWrites_krv(m, reg, kind) && !m->pred[SCM_PRED_GUARD].valid)
                return 0;
        }
        if (m == last)
            break;
    }
    // Past the block: nothing follows in a shader of one block, but its
    // outputs (and the indexed ranges) are read when it ends.
    if (singleBlockShader(si) && !(kind == SCM_MK_R && reg >= SCM_REG_OUTPUT_BASE))
        return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Tree construction.
// ---------------------------------------------------------------------------
i32 scmTraverseTree_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_INST_KRV* inst, MIR_TREE_STRUCT* tree,
                        u32 negate, u32 top) {
    if (tree->nodeCount == tree->nodeCapacity) {
        const i32 r = grow(si, reinterpret_cast<void**>(&tree->nodes), &tree->nodeCapacity, sizeof(MIR_TREE_NODE));
        if (r != SCM_OK)
            return r;
    }
    // A node takes its number before its children do, which makes the root node 0 and gives each
    // child a higher index than its parent.
    const u32 self = tree->nodeCount++;
    {
        MIR_TREE_NODE& n = tree->nodes[self];
        n.child[0] = n.child[1] = SCM_NONE;
        n.depth[0] = n.depth[1] = 0;
        n.parent = SCM_NONE;
        n.inst = inst;
        n.leafMask = 0;
        n.switchable = 1;
        n.depthDone = 0;
    }
    inst->mirFlags |= SCM_MIRF_TREE_NODE;
    const u32 t = scmGetMIROperationType(inst->opcode);

    // The negation a parent had on this value moves onto the operands. A sum needs both signs
    // flipped, -(a + b) = (-a) + (-b), but a product only one, -(a * b) = (-a) * b; flipping both
    // factors would cancel out.
    if (negate) {
        inst->src[0].modifier = flipNegate(inst->src[0].modifier);
        if (t == SCM_TREE_OP_FADD || t == SCM_TREE_OP_IADD)
            inst->src[1].modifier = flipNegate(inst->src[1].modifier);
    }

    i32 status = SCM_OK;
    bool pending[2] = {false, false};
    for (u32 s = 0; s < 2; ++s) {
        const MIR_SRC_REG& x = inst->src[s];
        bool leaf = x.kind != SCM_MK_R && x.kind != SCM_MK_P;
        leaf = leaf || (x.kind == SCM_MK_R && x.regNum >= SCM_REG_INPUT_BASE && x.regNum <= SCM_REG_INPUT_END);
        // A negation can be pushed into the producer for the operations up to IMUL16, so this test
        // depends on the order of the operation constants. An absolute value cannot be distributed
        // over operands and always ends the branch.
        leaf = leaf || !(x.modifier == SCM_MIRMOD_NONE || (x.modifier == SCM_MIRMOD_NEG && t <= SCM_TREE_OP_IMUL16));
        // Pushing the negation into the producer changes the value in its register. If the addend
        // reads that same register it would see the flipped sign, so the factor stays a leaf.
        leaf = leaf || (inst->opcode == EU_OP_FMAD && x.modifier == SCM_MIRMOD_NEG && x.kind == inst->src[2].kind &&
                        x.regNum == inst->src[2].regNum);
        // Nodes at or past the limit take only leaves, which bounds the recursion as well as the
        // size of the tree.
        leaf = leaf || self >= SCM_TREE_NODE_LIMIT;
        // A repeated node reads a vector, a function or other node no tree
        // operation; a shifted source 0 scales everything below it.
        leaf = leaf || inst->auxValue != 0 || t > SCM_TREE_OP_AND || (s == 0 && inst->srcSwapped != 0);
        if (leaf)
            addLeafOrFail(si, tree, self, inst, s, &status);
        else
            pending[s] = true;
    }
    if (status != SCM_OK)
        return status;
    if (!pending[0] && !pending[1])
        return SCM_OK;
    // One register feeding both slots has two readers, so its producer cannot belong to a single
    // position. The usage query would not notice, as it skips the reads of the instruction it
    // starts from.
    if (inst->src[0].kind == inst->src[1].kind && inst->src[0].regNum == inst->src[1].regNum) {
        for (u32 s = 0; s < 2; ++s)
            if (pending[s])
                addLeafOrFail(si, tree, self, inst, s, &status);
        return status;
    }

    BASIC_BLOCK* blk = scmGetBlock_krv(si, routine, block);
    MIR_INST_KRV* blockFirst = blk != nullptr ? blk->firstMir : nullptr;
    MIR_INST_KRV* blockLast = blk != nullptr ? blk->lastMir : inst;
    // One backward walk serves both operands and ends at the first instruction of the block, so a
    // producer in another block is never taken in.
    for (MIR_INST_KRV* d = inst == blockFirst ? nullptr : inst->prev; d != nullptr && (pending[0] || pending[1]);
         d = d == blockFirst ? nullptr : d->prev) {
        if (stopsTheWalk(d))
            break;
        for (u32 s = 0; s < 2 && status == SCM_OK; ++s) {
            if (!pending[s])
                continue;
            MIR_SRC_REG& x = inst->src[s];
            const u32 r = x.regNum, k = x.kind;
            // A write through an index may have replaced the register.
            if (k == SCM_MK_R && (d->opcode & SCM_EUA_DST) &&
                (d->dstKind == SCM_MK_R_I || d->dstKind == SCM_MK_R_XS)) {
                pending[s] = false;
                status = scmAddLeafNode(si, tree, self, inst, s, 0);
                continue;
            }
            // A reader found before the writer is a second user of the value, so the producer has
            // to keep its result and the operand becomes a leaf. If the instruction neither reads
            // nor writes the register, the search goes on upwards.
            if (!scmTreeInstWrites_krv(d, r, k)) {
                if (scmTreeInstReads_krv(d, r, k)) {
                    pending[s] = false;
                    status = scmAddLeafNode(si, tree, self, inst, s, 0);
                }
                continue;
            }
            // This is the nearest writer, so the slot is settled here whether it turns into a leaf
            // or a child.
            pending[s] = false;
            const u32 t2 = scmGetMIROperationType(d->opcode);
            bool leaf = definitionIsOpaque(d) || !sameSigned(d, inst);
            if (t2 == SCM_TREE_OP_FMAD && t == SCM_TREE_OP_FMAD)
                leaf = true;
            // A product may hang below a multiply-add only at the root; recursive calls pass top
            // as 0.
            const bool fmulUnderFmad = t2 == SCM_TREE_OP_FMUL && t == SCM_TREE_OP_FMAD && top;
            const bool function = (t2 == SCM_TREE_OP_RCP && t == SCM_TREE_OP_FMUL) ||
                                  (t2 == SCM_TREE_OP_LOGEXP && t == SCM_TREE_OP_FADD);
            if (t2 != t && !fmulUnderFmad && !function)
                leaf = true;
            // A 24- or 16-bit product takes only the low bits of its operands:
            // regrouping a chain of them changes the high bits of the result.
            if (t2 == t && (t == SCM_TREE_OP_IMUL24 || t == SCM_TREE_OP_IMUL16))
                leaf = true;
            // Readers between producer and node were ruled out by the walk itself; this covers the
            // rest of the block and what follows it. Only a value with no other reader may be
            // regrouped.
            if (!leaf && scmCheckUsageMir_krv(si, inst, blockLast, r, k, 0))
                leaf = true;
            if (leaf || function) {
                status = scmAddLeafNode(si, tree, self, inst, s, 0);
                // The operand's own leaf was added just before, so leafCount - 1 is its index. The
                // function leaf takes that as its parent, and the two calls must stay in this
                // order.
                if (status == SCM_OK && !leaf)
                    status = scmAddLeafNode(si, tree, tree->leafCount - 1u, d, 0, 1);
                continue;
            }
            // The recursive call gives the next free index to its own node first, so the child's
            // number is known in advance.
            const u32 child = tree->nodeCount;
            tree->nodes[self].child[s] = child;
            u32 negateChild = 0;
            // With t = a + b, a parent reading -t now reads t, and the child is rewritten to (-a)
            // + (-b). Clearing the modifier here and passing the flag on belong together, or the
            // sign would be lost or applied twice.
            if (x.modifier == SCM_MIRMOD_NEG) {
                x.modifier = SCM_MIRMOD_NONE;
                negateChild = 1;
            }
            status = scmTraverseTree_krv(si, routine, block, d, tree, negateChild, 0);
            if (status != SCM_OK)
                return status;
            // The node is looked up again by index because the recursion may have moved the array.
            // The link is set afterwards, since the child clears its own parent field when it
            // starts.
            tree->nodes[child].parent = self;
        }
        if (status != SCM_OK)
            return status;
    }
    // No writer was found within reach, so the value comes from outside the searched part and the
    // operand is a leaf.
    for (u32 s = 0; s < 2; ++s)
        if (pending[s])
            addLeafOrFail(si, tree, self, inst, s, &status);
    return status;
}

i32 scmBuildTree_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_INST_KRV* root, MIR_TREE_STRUCT* tree) {
    scmResetTree_krv(tree);
    const i32 r = scmTraverseTree_krv(si, routine, block, root, tree, 0, 1);
    // After a failure the root stays unset, although some nodes and leaves may already have been
    // recorded.
    if (r != SCM_OK)
        return r;
    tree->root = 0;
    scmComputeTreeDepth_krv(si, tree, 0);
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Depths.
// ---------------------------------------------------------------------------
namespace {
// A node's depth is the larger of its two slots, with 0 for a leaf. In (a + b) + c the inner node
// has depth 0, so the outer slots hold 1 and 0.
u32 nodeDepth(const MIR_TREE_NODE& n) { return n.depth[0] > n.depth[1] ? n.depth[0] : n.depth[1]; }
}  // namespace

void scmComputeTreeDepth_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 node) {
    (void)si;
    if (node >= tree->nodeCount)
        return;
    // Post-order without recursion: a node is finished once both children are.
    u32 at = node;
    // The walk ends on reaching the parent of the starting node, so computing a subtree does not
    // climb into the rest of the tree.
    const u32 stop = tree->nodes[node].parent;
    tree->nodes[node].depthDone = 0;
    while (at != stop && at < tree->nodeCount) {
        MIR_TREE_NODE& n = tree->nodes[at];
        u32 next = SCM_NONE;
        for (u32 s = 0; s < 2; ++s) {
            const bool isNode = !(n.leafMask & SCM_TREE_LEAF_BIT(s)) && n.child[s] < tree->nodeCount;
            if (!isNode) {
                n.depth[s] = 0;
                continue;
            }
            MIR_TREE_NODE& c = tree->nodes[n.child[s]];
            // Only the value 2 means finished in this walk. Marks of 1 left by an earlier walk do
            // not count, so depths are computed anew after the tree has changed.
            if (c.depthDone != 2) {
                next = n.child[s];
                break;
            }
            n.depth[s] = nodeDepth(c) + 1u;
        }
        // Descends into the unfinished child and comes back to this node later, when both slots
        // are evaluated again from the start.
        if (next != SCM_NONE) {
            tree->nodes[next].depthDone = 0;
            at = next;
            continue;
        }
        n.depthDone = 2;   // finished below (marked 1 once the walk is over)
        at = at == node ? stop : n.parent;
    }
    // Every visited node carries the visited mark.
    for (u32 i = 0; i < tree->nodeCount; ++i)
        if (tree->nodes[i].depthDone == 2)
            tree->nodes[i].depthDone = 1;
}

void scmUpdateTreeDepth_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 node) {
    (void)si;
    // Limits the climb to nodeCount + 1 steps, so it ends even if the parent links form a loop.
    u32 guard = 0;
    for (u32 at = node; at < tree->nodeCount && guard <= tree->nodeCount; ++guard) {
        MIR_TREE_NODE& n = tree->nodes[at];
        for (u32 s = 0; s < 2; ++s) {
            const bool isNode = !(n.leafMask & SCM_TREE_LEAF_BIT(s)) && n.child[s] < tree->nodeCount;
            // Takes the stored depths of the children as correct and refreshes only this node and
            // its ancestors, so anything changed further down must be updated first.
            n.depth[s] = isNode ? nodeDepth(tree->nodes[n.child[s]]) + 1u : 0u;
        }
        at = n.parent;
    }
}
