// MIR expression trees: construction edge cases as one table (each row's
// tree compared with the shape worked out by hand, and the program run on
// the interpreter before and after the construction, which pushes negations
// into the operands), the usage query, depths, the node limit and an
// out-of-memory sweep.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "copy_pass_util.h"
#include "scm_exprtree.h"

using namespace scmkit;
using namespace copytest;

namespace {

constexpr u32 kRcp = EU_OP_RCP;

// The operand is taken by value, so the caller's copy keeps its sign. The modifier is overwritten,
// not toggled: neg(neg(x)) is still negated, and an absolute value already set would be lost.
MIR_SRC_REG neg(MIR_SRC_REG s) {
    s.modifier = SCM_MIRMOD_NEG;
    return s;
}

// A built program and a tree over it.
struct TreeFixture {
    // Declared before p because p is constructed from it, and members are initialised in
    // declaration order.
    MirKit kit;
    FlowProgram p{kit};
    MIR_TREE_STRUCT tree{};
    explicit TreeFixture(u32 routines = 1) : kit(0xFFFF0500u, routines) {}
    // The body runs while kit is still alive, so the shader can be passed to the free call. Either
    // pointer alone is enough to free, which covers a tree that got only one of its arrays; a tree
    // that was never initialised is skipped.
    ~TreeFixture() {
        if (tree.nodes != nullptr || tree.leaves != nullptr)
            scmFreeTree_krv(kit.shader(), &tree);
    }
    // Must run after the last instruction is added and before build. ASSERT_EQ needs a function
    // returning void, and on failure it returns from this function only.
    void link() {
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    }
    // The arrays are set up on the first call, so their allocation falls inside whatever the
    // caller wraps around build: the result comparison and, in the out-of-memory sweep, the armed
    // allocator. A failed initialisation is returned without trying the construction.
    i32 build(MIR_INST_KRV* root) {
        if (tree.nodes == nullptr) {
            const i32 r = scmInitTree_krv(kit.shader(), &tree);
            if (r != SCM_OK)
                return r;
        }
        return scmBuildTree_krv(kit.shader(), root->routineIndex, root->blockIndex, root, &tree);
    }
    // Returned as a set, so rows compare which instructions are nodes and not the order in which
    // the construction numbered them.
    std::set<const MIR_INST_KRV*> nodes() const {
        std::set<const MIR_INST_KRV*> s;
        for (u32 i = 0; i < tree.nodeCount; ++i)
            s.insert(tree.nodes[i].inst);
        return s;
    }
    // Plain leaves as (holder, slot), function leaves as their instruction.
    std::set<std::pair<const MIR_INST_KRV*, u32>> leaves() const {
        std::set<std::pair<const MIR_INST_KRV*, u32>> s;
        for (u32 i = 0; i < tree.leafCount; ++i)
            if (!tree.leaves[i].isFunction)
                s.insert({tree.leaves[i].inst, tree.leaves[i].srcIndex});
        return s;
    }
    // Kept apart from the plain leaves because inst means something else here: for a plain leaf it
    // is the instruction holding the operand, for a function leaf it is the function instruction
    // itself.
    std::set<const MIR_INST_KRV*> functions() const {
        std::set<const MIR_INST_KRV*> s;
        for (u32 i = 0; i < tree.leafCount; ++i)
            if (tree.leaves[i].isFunction)
                s.insert(tree.leaves[i].inst);
        return s;
    }
    // Gives SCM_NONE when the instruction is not in the tree. Callers use the result directly as
    // an array index, so they may only ask for instructions known to be nodes.
    u32 nodeOf(const MIR_INST_KRV* m) const {
        for (u32 i = 0; i < tree.nodeCount; ++i)
            if (tree.nodes[i].inst == m)
                return i;
        return SCM_NONE;
    }
};

// Every link of the tree agrees with its other end; every slot of every node
// is either a leaf holding that slot or a node whose parent is the holder.
std::string checkLinks(const MIR_TREE_STRUCT& t) {
    // The first mismatch is returned as text and an empty string means the links agree, so
    // comparing with "" prints the reason on failure.
    for (u32 i = 0; i < t.nodeCount; ++i) {
        const MIR_TREE_NODE& n = t.nodes[i];
        // One comparison covers both directions: a root that has a parent fails, and so does any
        // other node that has none.
        if ((n.parent == SCM_NONE) != (i == t.root))
            return "node " + std::to_string(i) + ": parent";
        // Two slots per node, also for an FMAD: its third source is not part of the tree.
        for (u32 s = 0; s < 2; ++s) {
            // The mask bit decides how child[s] is read: set, it indexes leaves; clear, it indexes
            // nodes. With a mask of 2, child[0] is a node and child[1] a leaf.
            if (n.leafMask & (1u << s)) {
                // The range is checked first, so a bad index is reported and not followed.
                if (n.child[s] >= t.leafCount)
                    return "leaf index out of range";
                const MIR_TREE_LEAF& l = t.leaves[n.child[s]];
                if (l.inst != n.inst || l.srcIndex != s || l.parent != i || l.isFunction)
                    return "node " + std::to_string(i) + " slot " + std::to_string(s) + ": leaf record";
            } else {
                if (n.child[s] >= t.nodeCount)
                    return "node " + std::to_string(i) + " slot " + std::to_string(s) + ": neither";
                if (t.nodes[n.child[s]].parent != i)
                    return "child's parent";
            }
        }
    }
    // The parent of a function leaf is the plain leaf it feeds, so it is an index into leaves and
    // is bounded by leafCount, not nodeCount.
    for (u32 i = 0; i < t.leafCount; ++i)
        if (t.leaves[i].isFunction && (t.leaves[i].parent >= t.leafCount || t.leaves[i].valid != 1))
            return "function leaf parent";
    return "";
}

using Leaves = std::set<std::pair<const MIR_INST_KRV*, u32>>;

// The sets are compared in every row, so one left empty means that none of that kind may appear.
// Only the depth can be left unchecked.
struct Expect {
    std::set<const MIR_INST_KRV*> nodes;
    Leaves leaves;
    std::set<const MIR_INST_KRV*> functions;
    u32 rootDepth = SCM_NONE;   // larger depth of the root (SCM_NONE: not checked)
};

// build runs before linking, as it adds the instructions. check may be null; otherwise it runs
// after the shared checks and before the tree is freed.
struct Row {
    std::string name;
    // Builds the program; returns the root and what the tree must be.
    std::function<MIR_INST_KRV*(FlowProgram&, Expect&)> build;
    // Extra checks after the construction.
    std::function<void(TreeFixture&, const Expect&)> check;
};

}  // namespace

TEST(ScmExprTree, ConstructionEdgeCases) {
    std::vector<Row> rows;
    rows.push_back({"four-leaf chain: t1 = a + b; t2 = t1 + c; r = t2 + d",
                    [](FlowProgram& p, Expect& e) {
                        MIR_INST_KRV* t1 = op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        MIR_INST_KRV* t2 = op(p, EU_OP_FADD, 24, {r(20), k(2)});
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {r(24), k(3)});
                        e.nodes = {root, t2, t1};
                        e.leaves = {{t1, 0}, {t1, 1}, {t2, 1}, {root, 1}};
                        // t1 holds only leaves, so the slot of t2 that leads to it has depth 1 and
                        // the slot of the root that leads to t2 has depth 2.
                        e.rootDepth = 2;
                        return root;
                    },
                    nullptr});
    rows.push_back({"a leaf read after the root: t1 stays a leaf",
                    [](FlowProgram& p, Expect& e) {
                        op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        MIR_INST_KRV* t2 = op(p, EU_OP_FADD, 24, {r(20), k(2)});
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {r(24), k(3)});
                        // The second reader of r20 lies outside the tree, so t1 must keep its
                        // result in the register. t2 has no other reader and stays a node, which
                        // leaves the root at depth 1.
                        op(p, EU_OP_FMUL, out(1), {r(20), k(4)});
                        e.nodes = {root, t2};
                        e.leaves = {{t2, 0}, {t2, 1}, {root, 1}};
                        e.rootDepth = 1;
                        return root;
                    },
                    nullptr});
    rows.push_back({"a value read in a later block is a leaf",
                    [](FlowProgram& p, Expect& e) {
                        op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {r(20), k(3)});
                        // Ends the block after the root, so nothing left in the root's own block
                        // shows that r20 is still needed.
                        split(p);
                        op(p, EU_OP_FMUL, out(1), {r(20), k(4)});
                        e.nodes = {root};
                        e.leaves = {{root, 0}, {root, 1}};
                        return root;
                    },
                    nullptr});
    rows.push_back({"RCP and RSQ factors are function leaves of a product",
                    [](FlowProgram& p, Expect& e) {
                        MIR_INST_KRV* f1 = op(p, kRcp, 20, {k(0)});
                        MIR_INST_KRV* f2 = op(p, EU_OP_RSQ, 24, {k(1)});
                        MIR_INST_KRV* root = op(p, EU_OP_FMUL, out(0), {r(20), r(24)});
                        e.nodes = {root};
                        // Function leaves come on top of the plain leaves and do not replace them:
                        // both slots of the root are still listed, which makes four leaf records.
                        // They add no depth either, so the root stays at 0.
                        e.leaves = {{root, 0}, {root, 1}};
                        e.functions = {f1, f2};
                        e.rootDepth = 0;
                        return root;
                    },
                    [](TreeFixture& f, const Expect&) {
                        // Each function leaf hangs on the plain leaf it feeds.
                        for (u32 i = 0; i < f.tree.leafCount; ++i) {
                            const MIR_TREE_LEAF& l = f.tree.leaves[i];
                            if (!l.isFunction)
                                continue;
                            const MIR_TREE_LEAF& fed = f.tree.leaves[l.parent];
                            EXPECT_FALSE(fed.isFunction);
                            // The register read at the fed slot must be the one the function
                            // instruction writes; otherwise the leaf hangs on the wrong operand.
                            EXPECT_EQ(fed.inst->src[fed.srcIndex].regNum, l.inst->dstReg);
                        }
                    }});
    rows.push_back({"LOG under FADD is a function leaf, RCP under FADD a plain leaf",
                    [](FlowProgram& p, Expect& e) {
                        MIR_INST_KRV* lg = op(p, EU_OP_LOG, 20, {k(0)});
                        op(p, kRcp, 24, {k(1)});
                        // RCP was accepted under a product in the row before. Under a sum it is
                        // not, so which functions qualify depends on the operation of the tree.
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {r(20), r(24)});
                        e.nodes = {root};
                        e.leaves = {{root, 0}, {root, 1}};
                        e.functions = {lg};
                        return root;
                    },
                    nullptr});
    rows.push_back({"an FMUL under an FADD is a leaf",
                    [](FlowProgram& p, Expect& e) {
                        op(p, EU_OP_FMUL, 20, {k(0), k(1)});
                        // r20 has this one reader and nothing lies in between, so the differing
                        // operation is the only thing that keeps the FMUL out. The next row
                        // changes just the root and gets a node.
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {r(20), k(2)});
                        e.nodes = {root};
                        e.leaves = {{root, 0}, {root, 1}};
                        return root;
                    },
                    nullptr});
    rows.push_back({"an FMUL under an FMAD root is a node",
                    [](FlowProgram& p, Expect& e) {
                        MIR_INST_KRV* m = op(p, EU_OP_FMUL, 20, {k(0), k(1)});
                        MIR_INST_KRV* root = op(p, EU_OP_FMAD, out(0), {r(20), k(2), k(3)});
                        e.nodes = {root, m};
                        // The addend k(3) is source 2 of the FMAD and shows up in neither set.
                        e.leaves = {{m, 0}, {m, 1}, {root, 1}};
                        e.rootDepth = 1;
                        return root;
                    },
                    nullptr});
    rows.push_back({"negation pushed down a sum: -(a + b) feeds -a and -b",
                    [](FlowProgram& p, Expect& e) {
                        MIR_INST_KRV* t1 = op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {neg(r(20)), k(2)});
                        e.nodes = {root, t1};
                        e.leaves = {{t1, 0}, {t1, 1}, {root, 1}};
                        return root;
                    },
                    [](TreeFixture& f, const Expect& e) {
                        // With two nodes and the root at index 0, index 1 can only be t1.
                        const MIR_INST_KRV* t1 = f.tree.nodes[1].inst;
                        EXPECT_EQ(t1->src[0].modifier, SCM_MIRMOD_NEG);
                        EXPECT_EQ(t1->src[1].modifier, SCM_MIRMOD_NEG);
                        // The sign has moved, not been copied: -(a + b) + c became (-a) + (-b) +
                        // c. A modifier left on the root would negate the sum twice.
                        EXPECT_EQ(f.tree.nodes[0].inst->src[0].modifier, SCM_MIRMOD_NONE);
                        (void)e;
                    }});
    rows.push_back({"negation pushed down a product: -(a * b) negates a only; -(-a * b) is a * b",
                    [](FlowProgram& p, Expect& e) {
                        MIR_INST_KRV* t1 = op(p, EU_OP_FMUL, 20, {neg(k(0)), k(1)});
                        MIR_INST_KRV* root = op(p, EU_OP_FMUL, out(0), {neg(r(20)), k(2)});
                        e.nodes = {root, t1};
                        e.leaves = {{t1, 0}, {t1, 1}, {root, 1}};
                        return root;
                    },
                    [](TreeFixture& f, const Expect&) {
                        const MIR_INST_KRV* t1 = f.tree.nodes[1].inst;
                        // The pushed sign meets the one already on a and the two cancel: -(-a * b)
                        // is a * b. Source 1 stays untouched, since flipping both factors would
                        // leave the product's sign as it was.
                        EXPECT_EQ(t1->src[0].modifier, SCM_MIRMOD_NONE);
                        EXPECT_EQ(t1->src[1].modifier, SCM_MIRMOD_NONE);
                    }});
    rows.push_back({"negation through two levels of integer sums",
                    [](FlowProgram& p, Expect& e) {
                        MIR_INST_KRV* t1 = op(p, EU_OP_IADD, 20, {k(0), neg(k(1))});
                        MIR_INST_KRV* t2 = op(p, EU_OP_IADD, 24, {neg(r(20)), k(2)});
                        // Traced through: t1 = k0 - k1, t2 = -t1 + k2, root = k3 - t2, which is k3
                        // + k0 - k1 - k2. The two negations above t1 cancel, so its operands keep
                        // their signs while k2 turns negative. The row has no check of its own;
                        // the interpreter comparison catches a wrong sign.
                        MIR_INST_KRV* root = op(p, EU_OP_IADD, out(0), {k(3), neg(r(24))});
                        e.nodes = {root, t1, t2};
                        e.leaves = {{t1, 0}, {t1, 1}, {t2, 1}, {root, 0}};
                        e.rootDepth = 2;
                        return root;
                    },
                    nullptr});
    rows.push_back({"an absolute value is not expanded",
                    [](FlowProgram& p, Expect& e) {
                        op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        MIR_SRC_REG a = r(20);
                        // An absolute value does not distribute over a sum: for a = 1 and b = -1,
                        // |a + b| is 0 but |a| + |b| is 2.
                        a.modifier = SCM_MIRMOD_ABS;
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {a, k(2)});
                        e.nodes = {root};
                        e.leaves = {{root, 0}, {root, 1}};
                        return root;
                    },
                    nullptr});
    rows.push_back({"a negated operand of an AND is not expanded",
                    [](FlowProgram& p, Expect& e) {
                        op(p, EU_OP_AND, 20, {k(0), k(1)});
                        // Negation cannot be handed to both operands of an AND: -(1 & 2) is 0,
                        // while (-1) & (-2) is -2.
                        MIR_INST_KRV* root = op(p, EU_OP_AND, out(0), {neg(r(20)), k(2)});
                        e.nodes = {root};
                        e.leaves = {{root, 0}, {root, 1}};
                        return root;
                    },
                    nullptr});
    rows.push_back({"an instruction between definition and use reading the register makes a leaf",
                    [](FlowProgram& p, Expect& e) {
                        op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        // This reader comes before the root, so a search that only looks behind
                        // the root would miss it.
                        op(p, EU_OP_FMUL, out(1), {r(20), k(4)});
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {r(20), k(3)});
                        e.nodes = {root};
                        e.leaves = {{root, 0}, {root, 1}};
                        return root;
                    },
                    nullptr});
    rows.push_back({"both operands the same register stay leaves",
                    [](FlowProgram& p, Expect& e) {
                        op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        // Both reads sit in one instruction. Expanding them would hang the same
                        // definition on two slots, while a node records a single parent.
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {r(20), r(20)});
                        e.nodes = {root};
                        e.leaves = {{root, 0}, {root, 1}};
                        return root;
                    },
                    nullptr});
    rows.push_back({"an ITMS between ends the walk",
                    [](FlowProgram& p, Expect& e) {
                        op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        MIR_INST_KRV* st = op(p, EU_OP_ITMS, 0, {k(5), k(6)});
                        // Makes the destination an immediate, so the 0 above does not name a
                        // register. The ITMS then neither reads nor writes r20, and it is the
                        // instruction itself that stops the walk, not a register conflict.
                        st->dstKind = SCM_MK_IMM;
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {r(20), k(3)});
                        e.nodes = {root};
                        e.leaves = {{root, 0}, {root, 1}};
                        return root;
                    },
                    nullptr});
    rows.push_back({"a repeated, a guarded, a scaled and a saturating definition are leaves",
                    [](FlowProgram& p, Expect& e) {
                        // The trailing 1 repeats the instruction, so it writes r20 and r21.
                        op(p, EU_OP_FADD, 20, {k(0), k(1)}, 1);
                        MIR_INST_KRV* g = op(p, EU_OP_FADD, 24, {k(0), k(1)});
                        g->pred[SCM_PRED_GUARD] = {SCM_PRED_ALWAYS, 1, 0};
                        MIR_INST_KRV* s = op(p, EU_OP_FADD, 28, {k(0), k(1)});
                        s->dstShift = 1;
                        MIR_INST_KRV* sat = op(p, EU_OP_FADD, 32, {k(0), k(1)});
                        sat->dstResultMod = 1;
                        // a and b carry none of the four disqualifying properties, so they become
                        // nodes and the walk stops one level below them. Each slot of a and b
                        // meets exactly one of the four definitions.
                        MIR_INST_KRV* a = op(p, EU_OP_FADD, 36, {r(20), r(24)});
                        MIR_INST_KRV* b = op(p, EU_OP_FADD, 40, {r(28), r(32)});
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {r(36), r(40)});
                        // Gives the second channel of the repeated FADD a reader of its own.
                        op(p, EU_OP_FMOV, out(1), {r(21)});
                        e.nodes = {root, a, b};
                        e.leaves = {{a, 0}, {a, 1}, {b, 0}, {b, 1}};
                        return root;
                    },
                    nullptr});
    rows.push_back({"a shifted source 0 is not expanded (the shift scales the whole operand)",
                    [](FlowProgram& p, Expect& e) {
                        op(p, EU_OP_IADD, 20, {k(0), k(1)});
                        MIR_INST_KRV* t = op(p, EU_OP_IADD, 24, {k(2), k(3)});
                        MIR_INST_KRV* root = op(p, EU_OP_IADD, out(0), {r(20), r(24)});
                        root->srcSwapped = 2;
                        // Only slot 0 is held back. The shift does not touch source 1, so t is
                        // still expanded there.
                        e.nodes = {root, t};
                        e.leaves = {{root, 0}, {t, 0}, {t, 1}};
                        return root;
                    },
                    nullptr});
    rows.push_back({"a 24-bit product under a 24-bit product is a leaf",
                    [](FlowProgram& p, Expect& e) {
                        op(p, EU_OP_IMUL24, 20, {k(0), k(1)});
                        // The operation matches, yet regrouping is not allowed: a product of two
                        // 24-bit values can need up to 48 bits, and a further 24-bit multiply does
                        // not take all of them.
                        MIR_INST_KRV* root = op(p, EU_OP_IMUL24, out(0), {r(20), k(2)});
                        e.nodes = {root};
                        e.leaves = {{root, 0}, {root, 1}};
                        return root;
                    },
                    nullptr});
    rows.push_back({"an input register and a constant are leaves at once",
                    [](FlowProgram& p, Expect& e) {
                        // Neither operand has a definition to walk to: nothing in the program
                        // writes the input register, and the immediate is no register at all.
                        MIR_INST_KRV* root = op(p, EU_OP_FADD, out(0), {r(SCM_REG_INPUT_BASE + 4), MirKit::imm(7)});
                        e.nodes = {root};
                        e.leaves = {{root, 0}, {root, 1}};
                        return root;
                    },
                    nullptr});
    rows.push_back({"a mixed chain of sums and a product under an FMAD",
                    [](FlowProgram& p, Expect& e) {
                        MIR_INST_KRV* a = op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        MIR_INST_KRV* m = op(p, EU_OP_FMUL, 24, {r(20), k(2)});
                        MIR_INST_KRV* root = op(p, EU_OP_FMAD, out(0), {r(24), k(3), k(4)});
                        // The sum under the product: different operation, a leaf.
                        e.nodes = {root, m};
                        e.leaves = {{m, 0}, {m, 1}, {root, 1}};
                        (void)a;
                        return root;
                    },
                    nullptr});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh program and tree for each row, which is why the rows can reuse the same register
        // numbers.
        TreeFixture f;
        Expect e;
        MIR_INST_KRV* root = row.build(f.p, e);
        f.link();
        // Taken after linking and before the construction, so the later comparison counts only
        // blocks that belong to the tree.
        const size_t live = f.kit.fake().liveBlocks();
        i32 r = -1;
        MirCompareOptions o;
        // No rounding tolerance: moving a sign into the operands must reproduce the results bit
        // for bit, as it does not change how a sum or product rounds.
        o.floatUlps = 0;
        EXPECT_TRUE(mirSameResults(f.kit.shader(), [&] { r = f.build(root); }, o)) << mirProgramListing(f.kit.shader());
        // Fatal, because the lines below read node 0 without checking that it exists.
        ASSERT_EQ(r, SCM_OK);
        EXPECT_EQ(f.tree.root, 0u);
        EXPECT_EQ(f.tree.nodes[0].inst, root);
        EXPECT_EQ(f.nodes(), e.nodes);
        EXPECT_EQ(f.leaves(), e.leaves);
        EXPECT_EQ(f.functions(), e.functions);
        EXPECT_EQ(checkLinks(f.tree), "");
        // Membership is recorded twice, in the node array and as a flag on the instruction, and
        // both must agree.
        for (u32 i = 0; i < f.tree.nodeCount; ++i) {
            EXPECT_TRUE(f.tree.nodes[i].inst->mirFlags & SCM_MIRF_TREE_NODE);
            EXPECT_EQ(f.tree.nodes[i].switchable, 1u);
        }
        if (e.rootDepth != SCM_NONE) {
            // The larger of the two is taken because the deep side may be either slot; in the
            // integer row it hangs on slot 1.
            EXPECT_EQ(std::max(f.tree.nodes[0].depth[0], f.tree.nodes[0].depth[1]), e.rootDepth);
        }
        if (row.check)
            row.check(f, e);
        // Freed by hand while the fixture is still alive, so that its allocator can be asked what
        // is left.
        scmFreeTree_krv(f.kit.shader(), &f.tree);
        EXPECT_EQ(f.kit.fake().liveBlocks(), live) << "arrays left behind";
    }
}

// Depths of a lopsided tree, worked out by hand:
//   t1 = a + b; t2 = c + d; t3 = t1 + t2; t4 = t3 + e; t5 = f + g; root = t4 + t5
TEST(ScmExprTree, DepthsAndTheirUpdate) {
    TreeFixture f;
    MIR_INST_KRV* t1 = op(f.p, EU_OP_FADD, 20, {k(0), k(1)});
    MIR_INST_KRV* t2 = op(f.p, EU_OP_FADD, 24, {k(2), k(3)});
    MIR_INST_KRV* t3 = op(f.p, EU_OP_FADD, 28, {r(20), r(24)});
    MIR_INST_KRV* t4 = op(f.p, EU_OP_FADD, 32, {r(28), k(4)});
    MIR_INST_KRV* t5 = op(f.p, EU_OP_FADD, 36, {k(5), k(6)});
    MIR_INST_KRV* root = op(f.p, EU_OP_FADD, out(0), {r(32), r(36)});
    f.link();
    ASSERT_EQ(f.build(root), SCM_OK);
    ASSERT_EQ(f.tree.nodeCount, 6u);
    // Looks the node up again on each call, so it shows the values after an update too. A leaf
    // slot has depth 0; a slot leading to a node has 1 plus the larger depth of that node.
    auto depth = [&](MIR_INST_KRV* m, u32 s) { return f.tree.nodes[f.nodeOf(m)].depth[s]; };
    // From the bottom up: t3 has 1 on both sides, so slot 0 of t4 is 1 + 1 = 2, and slot 0 of the
    // root is 1 + max(2, 0) = 3. Slot 1 leads to t5, which holds only leaves, and is 1.
    EXPECT_EQ(depth(root, 0), 3u);
    EXPECT_EQ(depth(root, 1), 1u);
    EXPECT_EQ(depth(t4, 0), 2u);
    EXPECT_EQ(depth(t4, 1), 0u);
    EXPECT_EQ(depth(t3, 0), 1u);
    EXPECT_EQ(depth(t3, 1), 1u);
    EXPECT_EQ(depth(t1, 0), 0u);
    EXPECT_EQ(depth(t2, 1), 0u);
    EXPECT_EQ(depth(t5, 0), 0u);
    for (u32 i = 0; i < f.tree.nodeCount; ++i)
        EXPECT_EQ(f.tree.nodes[i].depthDone, 1u);
    // Make t1 a leaf holder in the records only and update from t3 upwards.
    MIR_TREE_NODE& n3 = f.tree.nodes[f.nodeOf(t3)];
    // Slot 0 of t3 now leads to a leaf record in place of t1. The instructions are not changed, so
    // this tests the bookkeeping alone.
    ASSERT_EQ(scmAddLeafNode(f.kit.shader(), &f.tree, f.nodeOf(t3), t3, 0, 0), SCM_OK);
    scmUpdateTreeDepth_krv(f.kit.shader(), &f.tree, f.nodeOf(t3));
    EXPECT_EQ(n3.depth[0], 0u);
    EXPECT_EQ(depth(t4, 0), 2u);   // t2 still hangs under t3
    EXPECT_EQ(depth(root, 0), 3u);
    ASSERT_EQ(scmAddLeafNode(f.kit.shader(), &f.tree, f.nodeOf(t3), t3, 1, 0), SCM_OK);
    scmUpdateTreeDepth_krv(f.kit.shader(), &f.tree, f.nodeOf(t3));
    // With both slots of t3 leaves, t4 drops to 1 and the root to 2, although the update was
    // started at t3: it has to carry on through the parents. The t5 side of the root is not
    // affected.
    EXPECT_EQ(depth(t4, 0), 1u);
    EXPECT_EQ(depth(root, 0), 2u);
    EXPECT_EQ(depth(root, 1), 1u);
}

// A chain of 1,100 sums: the 1,002nd node (index 1001) keeps both operands as
// leaves, so the tree has 1,002 nodes and the rest of the chain stays out.
TEST(ScmExprTree, TheNodeLimit) {
    TreeFixture f;
    const u32 n = 1100;
    std::vector<MIR_INST_KRV*> chain;
    chain.push_back(op(f.p, EU_OP_FADD, 20, {k(0), k(1)}));
    // Link i writes register 20 + 4i and reads the one before it in slot 0, so the chain runs
    // through slot 0 and each slot 1 is a constant. The modulo only keeps the constant index below
    // 64.
    for (u32 i = 1; i < n; ++i)
        chain.push_back(op(f.p, EU_OP_FADD, 20 + 4 * i, {r(20 + 4 * (i - 1)), k(i % 64)}));
    // Reads the last sum, so the root's value has a use.
    op(f.p, EU_OP_FMOV, out(0), {r(20 + 4 * (n - 1))});
    f.link();
    MIR_INST_KRV* root = chain.back();
    ASSERT_EQ(f.build(root), SCM_OK);
    EXPECT_EQ(f.tree.nodeCount, 1002u);
    // The first 1,001 nodes have one leaf each and the last has two: 1001 + 2 = 1003.
    EXPECT_EQ(f.tree.leafCount, 1003u);
    const MIR_TREE_NODE& last = f.tree.nodes[1001];
    // Nodes are numbered from the root down the chain, so node j is link n - 1 - j. Node 1001 is
    // link 98.
    EXPECT_EQ(last.inst, chain[n - 1 - 1001]);
    EXPECT_EQ(last.leafMask, 3u);
    // One node earlier only slot 1 is a leaf; slot 0 still leads on to node 1001.
    EXPECT_EQ(f.tree.nodes[1000].leafMask, 2u);
    EXPECT_EQ(std::max(f.tree.nodes[0].depth[0], f.tree.nodes[0].depth[1]), 1001u);
    EXPECT_EQ(checkLinks(f.tree), "");
    // Link 97 is the first one beyond the limit and must not be marked as part of a tree.
    EXPECT_FALSE(chain[n - 1 - 1002]->mirFlags & SCM_MIRF_TREE_NODE);
}

// The usage query: reads, redefinitions, guarded writes, the end of the block.
TEST(ScmExprTree, UsageQuery) {
    // Each case asks whether the value in reg, as it stands at `from`, may still be needed later:
    // 1 for yes, 0 for no.
    struct Case {
        const char* what;
        u32 routines;
        bool twoBlocks;
        u32 reg;
        // builds the instructions after `from` (in the first block)
        std::function<void(FlowProgram&)> after;
        u32 expected;
    };
    const std::vector<Case> cases = {
        {"a later read", 1, false, 20, [](FlowProgram& p) { op(p, EU_OP_FADD, out(1), {k(1), r(20)}); }, 1},
        {"a redefinition first", 1, true, 20,
         [](FlowProgram& p) {
             // The read that follows sees the new value, not the old one. Two blocks are used on
             // purpose: reaching the end of the first one would give 1, so a 0 proves that the
             // redefinition ended the search.
             op(p, EU_OP_FADD, 20, {k(1), k(2)});
             op(p, EU_OP_FADD, out(1), {k(1), r(20)});
         },
         0},
        {"a guarded redefinition does not end the value", 1, true, 20,
         [](FlowProgram& p) {
             MIR_INST_KRV* m = op(p, EU_OP_FADD, 20, {k(1), k(2)});
             // A guarded write may not take place, so the old value can survive to the end of the
             // block, and with a second block that counts as used.
             m->pred[SCM_PRED_GUARD] = {SCM_PRED_ALWAYS, 1, 0};
         },
         1},
        {"the end of the only block", 1, false, 20, [](FlowProgram&) {}, 0},
        {"the end of one block of two", 1, true, 20, [](FlowProgram&) {}, 1},
        {"an output at the end of the only block", 1, false, out(2), [](FlowProgram&) {}, 1},
        {"a read through an index", 1, false, 20,
         [](FlowProgram& p) { op(p, EU_OP_FMOV, out(1), {MirKit::indexed(SCM_MK_R_I, 0xFFFF, 8, 0)}); }, 1},
        {"another channel is not the register", 1, false, 20,
         [](FlowProgram& p) { op(p, EU_OP_FADD, out(1), {k(1), r(21)}); }, 0},
        {"a repeated read covers the next channels", 1, false, 21,
         [](FlowProgram& p) { op(p, EU_OP_FADD, out(1), {k(1), r(20)}, 1); }, 1},
        {"a broadcast read covers channel 0 only", 1, false, 21,
         [](FlowProgram& p) {
             MIR_SRC_REG b = r(20);
             // The repeated read takes channel 0 both times, so r21 is not read. Without the
             // broadcast, in the case before, the same repeat does reach r21.
             b.chanBits |= SCM_CHAN_BROADCAST;
             op(p, EU_OP_FADD, out(1), {k(1), b}, 1);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TreeFixture f(c.routines);
        // Reads r20 itself, and still the case with nothing after it in a single block expects 0:
        // with a last argument of 0 the read of `from` does not count.
        MIR_INST_KRV* from = op(f.p, EU_OP_FADD, 60, {r(20), k(0)});
        c.after(f.p);
        // Fetched before the split, so that it is the end of the first block. When a case adds
        // nothing, it is `from` itself.
        MIR_INST_KRV* last = f.p.list(0).back();
        if (c.twoBlocks) {
            split(f.p);
            // Reads only a constant, so the answer 1 at the end of one block of two does not rest
            // on a real reader of the register.
            op(f.p, EU_OP_FMOV, out(3), {k(3)});
        }
        f.link();
        EXPECT_EQ(scmCheckUsageMir_krv(f.kit.shader(), from, last, c.reg, SCM_MK_R, 0), c.expected);
    }
    // `from`'s own read counts only when marked instructions are passed over.
    TreeFixture f;
    MIR_INST_KRV* from = op(f.p, EU_OP_FADD, 24, {r(20), k(0)});
    MIR_INST_KRV* moved = op(f.p, EU_OP_FADD, 28, {r(20), k(0)});
    // Redefines r20, so the reads further down belong to the new value and only `from` and `moved`
    // read the old one.
    MIR_INST_KRV* last = op(f.p, EU_OP_FADD, 20, {k(1), k(0)});
    op(f.p, EU_OP_FADD, out(0), {r(20), r(24)});
    op(f.p, EU_OP_FADD, out(1), {r(28), r(24)});
    f.link();
    EXPECT_EQ(scmCheckUsageMir_krv(f.kit.shader(), from, last, 20, SCM_MK_R, 1), 1u);
    moved->mirFlags |= SCM_MIRF_TREE_CHECK;
    from->mirFlags |= SCM_MIRF_TREE_CHECK;
    // Both readers of the old value are marked and passed over, and then the redefinition ends the
    // search. The next call ignores the marks, so the read in `moved` counts again.
    EXPECT_EQ(scmCheckUsageMir_krv(f.kit.shader(), from, last, 20, SCM_MK_R, 1), 0u);
    EXPECT_EQ(scmCheckUsageMir_krv(f.kit.shader(), from, last, 20, SCM_MK_R, 0), 1u);
    // An instruction that reads and redefines the register ends its old value.
    EXPECT_EQ(scmCheckUsageMir_krv(f.kit.shader(), last, last, 20, SCM_MK_R, 0), 0u);
    // Now the instruction reads r20 before overwriting it. It is not marked, so its own read makes
    // the old value count as used.
    last->src[0] = r(20);
    EXPECT_EQ(scmCheckUsageMir_krv(f.kit.shader(), last, last, 20, SCM_MK_R, 1), 1u);
}

// Every allocation failing in turn: 0x80000002 and nothing left allocated.
TEST(ScmExprTree, OutOfMemorySweep) {
    bool sawFailure = false;
    // n is the number of the allocation made to fail. It grows until the construction gets through
    // without reaching the failing one; 20 is only a cap.
    for (uint64_t n = 1; n < 20; ++n) {
        TreeFixture f;
        std::vector<MIR_INST_KRV*> chain;
        chain.push_back(op(f.p, EU_OP_FADD, 20, {k(0), k(1)}));
        // Register 16 + 4i is the destination of the sum before: for i = 1 that is r20.
        for (u32 i = 1; i < 70; ++i)
            chain.push_back(op(f.p, EU_OP_FADD, 20 + 4 * i, {r(16 + 4 * i), k(i % 16)}));
        op(f.p, EU_OP_FMOV, out(0), {r(chain.back()->dstReg)});
        f.link();
        const size_t live = f.kit.fake().liveBlocks();
        i32 r = 0;
        EXPECT_TRUE(mirSameResults(f.kit.shader(), [&] {
            // Armed only around the construction and switched off with 0 straight after, so
            // neither the setup nor the interpreter runs are hit. The comparison also shows that a
            // construction given up halfway leaves the program's results unchanged.
            f.kit.fake().failAt(n);
            r = f.build(chain.back());
            f.kit.fake().failAt(0);
        })) << n;
        // n is now past the last allocation, so the sweep is complete. The whole chain must be in
        // the tree, and the fixture's destructor frees it.
        if (r == SCM_OK) {
            EXPECT_EQ(f.tree.nodeCount, 70u);
            break;
        }
        sawFailure = true;
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << n;
        // Called whatever stage was reached, so it has to cope with a tree that was only partly
        // set up.
        scmFreeTree_krv(f.kit.shader(), &f.tree);
        EXPECT_EQ(f.kit.fake().liveBlocks(), live) << n;
    }
    // If the first round had already succeeded, the loop would have ended without testing a single
    // failure.
    EXPECT_TRUE(sawFailure);
}
