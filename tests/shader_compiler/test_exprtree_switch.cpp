// Exchanges of expression-tree positions: the edge cases, refusals and the
// mended faults as one table (each row run on the interpreter before and
// after the exchange, then its own checks), seeded expression blocks with
// random exchanges, and an out-of-memory sweep.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/program_gen.h"
#include "scm_exprtree.h"
#include "scm_ssa.h"

using namespace scmkit;
using namespace copytest;

namespace {

u32 bits(float f) {
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

MIR_SRC_REG immf(float f) { return MirKit::imm(bits(f)); }

// A program, the tree of one root and the exchange to try on it.
struct SwitchCase {
    MirKit kit;
    FlowProgram p{kit};
    MIR_TREE_STRUCT tree{};
    MIR_INST_KRV* root = nullptr;
    SwitchCase() = default;
    ~SwitchCase() { scmFreeTree_krv(kit.shader(), &tree); }
    MIR_INST_KRV* add(u32 opcode, u32 dst, std::vector<MIR_SRC_REG> srcs, u32 repeat = 0) {
        return op(p, opcode, dst, std::move(srcs), repeat);
    }
    void link() {
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    }
    i32 build() {
        if (tree.nodes == nullptr) {
            const i32 r = scmInitTree_krv(kit.shader(), &tree);
            if (r != SCM_OK)
                return r;
        }
        return scmBuildTree_krv(kit.shader(), root->routineIndex, root->blockIndex, root, &tree);
    }
    u32 node(const MIR_INST_KRV* m) const {
        for (u32 i = 0; i < tree.nodeCount; ++i)
            if (tree.nodes[i].inst == m)
                return i;
        return SCM_NONE;
    }
    u32 exchange(const MIR_INST_KRV* a, u32 sa, const MIR_INST_KRV* b, u32 sb) {
        return scmSwitchTreeNode_krv(kit.shader(), &tree, root->routineIndex, root->blockIndex, node(a), sa, node(b),
                                     sb);
    }
    bool listed(const MIR_INST_KRV* m) { return inList(kit, m); }
    size_t position(const MIR_INST_KRV* m) {
        const std::vector<MIR_INST_KRV*> l = kit.list();
        return static_cast<size_t>(std::find(l.begin(), l.end(), m) - l.begin());
    }
};

// Tree records agree with themselves and with the instructions: each leaf
// names its holder and slot, each node's parent holds it.
std::string checkTree(const MIR_TREE_STRUCT& t) {
    for (u32 i = 0; i < t.nodeCount; ++i) {
        const MIR_TREE_NODE& n = t.nodes[i];
        if (n.parent == SCM_NONE && i != t.root)
            continue;   // folded away
        for (u32 s = 0; s < 2; ++s) {
            if (n.leafMask & (1u << s)) {
                const MIR_TREE_LEAF& l = t.leaves[n.child[s]];
                if (l.inst != n.inst || l.srcIndex != s || l.parent != i)
                    return "leaf record of node " + std::to_string(i);
            } else {
                const MIR_TREE_NODE& c = t.nodes[n.child[s]];
                if (c.parent != i)
                    return "child's parent at node " + std::to_string(i);
                if (n.inst->src[s].regNum != c.inst->dstReg || n.inst->src[s].kind != c.inst->dstKind)
                    return "node " + std::to_string(i) + " does not read its child";
                const u32 d = std::max(c.depth[0], c.depth[1]) + 1u;
                if (n.depth[s] != d)
                    return "depth at node " + std::to_string(i);
            }
        }
    }
    return "";
}

struct Row {
    std::string name;
    // Builds the program (setting the root) and returns the exchange to make.
    std::function<u32(SwitchCase&)> run;   // after link and tree build: the exchange's result
    std::function<void(SwitchCase&)> build;
    u32 expected;
    std::function<void(SwitchCase&)> check;
    u32 floatUlps = 8;
};

}  // namespace

TEST(ScmTreeSwitch, EdgeCasesRefusalsAndFaults) {
    std::vector<Row> rows;
    // ---- folding -------------------------------------------------------------
    {
        static MIR_INST_KRV *t1, *t2;
        rows.push_back({"a constant moved next to a constant folds; the reader takes the constant and a new leaf",
                        [](SwitchCase& c) { return c.exchange(t2, 1, t1, 1); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_FADD, 20, {immf(1.5f), k(0)});
                            t2 = c.add(EU_OP_FADD, 24, {r(20), immf(2.0f)});
                            c.root = c.add(EU_OP_FADD, out(0), {r(24), k(1)});
                        },
                        1,
                        [](SwitchCase& c) {
                            EXPECT_FALSE(c.listed(t1));
                            EXPECT_EQ(t2->src[0].kind, static_cast<u32>(SCM_MK_IMM));
                            EXPECT_EQ(t2->src[0].regNum, bits(3.5f));
                            const MIR_TREE_NODE& n = c.tree.nodes[c.node(t2)];
                            EXPECT_EQ(n.leafMask, 3u);
                            EXPECT_EQ(c.tree.leaves[n.child[0]].valid, 1u);
                            EXPECT_EQ(c.tree.leaves[n.child[0]].inst, t2);
                            EXPECT_EQ(n.depth[0], 0u);
                            EXPECT_EQ(c.tree.nodes[c.tree.root].depth[0], 1u);
                        }});
    }
    {
        static MIR_INST_KRV *t1, *rt;
        rows.push_back({"folding that reaches the root empties the tree; the root read later in the block goes",
                        [](SwitchCase& c) { return c.exchange(t1, 0, rt, 1); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_FADD, 20, {immf(1.0f), immf(2.0f)});
                            rt = c.add(EU_OP_FADD, 40, {r(20), immf(3.0f)});
                            c.root = rt;
                            c.add(EU_OP_FADD, out(0), {r(40), k(0)});
                        },
                        1,
                        [](SwitchCase& c) {
                            EXPECT_EQ(c.tree.root, SCM_NONE);
                            EXPECT_EQ(c.tree.nodeCount, 0u);
                            EXPECT_EQ(c.tree.leafCount, 0u);
                            EXPECT_FALSE(c.listed(t1));
                            EXPECT_FALSE(c.listed(rt));
                        }});
    }
    {
        static MIR_INST_KRV *t1, *rt;
        rows.push_back({"folding that reaches a root read after the block keeps a constant move",
                        [](SwitchCase& c) { return c.exchange(t1, 0, rt, 1); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_FADD, 20, {immf(1.0f), immf(2.0f)});
                            rt = c.add(EU_OP_FADD, 40, {r(20), immf(3.0f)});
                            c.root = rt;
                            c.add(EU_OP_FMOV, 20, {k(9)});   // t1's value ends in the block
                            split(c.p);
                            c.add(EU_OP_FADD, out(0), {r(40), k(0)});
                        },
                        1,
                        [](SwitchCase& c) {
                            EXPECT_EQ(c.tree.root, SCM_NONE);
                            EXPECT_FALSE(c.listed(t1));
                            ASSERT_TRUE(c.listed(rt));
                            EXPECT_EQ(rt->opcode, EU_OP_MOVIMM);
                            EXPECT_EQ(rt->dstReg, 40u);
                            EXPECT_EQ(rt->src[0].regNum, bits(6.0f));
                        }});
    }
    {
        static MIR_INST_KRV *t1, *rt;
        rows.push_back({"a root writing an output keeps its constant move in a one-block shader",
                        [](SwitchCase& c) { return c.exchange(t1, 1, t1, 0); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_FADD, out(2), {immf(1.0f), immf(2.0f)});
                            rt = c.add(EU_OP_FMUL, out(0), {r(out(2)), immf(3.0f)});
                            c.root = t1;
                        },
                        1,
                        [](SwitchCase& c) {
                            EXPECT_EQ(c.tree.root, SCM_NONE);
                            ASSERT_TRUE(c.listed(t1));
                            EXPECT_EQ(t1->opcode, EU_OP_MOVIMM);
                            EXPECT_EQ(t1->src[0].regNum, bits(3.0f));
                            EXPECT_EQ(rt->src[0].kind, static_cast<u32>(SCM_MK_IMM));
                            EXPECT_EQ(rt->src[0].regNum, bits(3.0f));
                        }});
    }
    // ---- renaming ------------------------------------------------------------
    {
        static MIR_INST_KRV *t1, *t2, *x, *rt;
        rows.push_back({"a temporary moved below its redefinition: the redefinition and its readers are renamed",
                        [](SwitchCase& c) { return c.exchange(t1, 0, t2, 1); },
                        [](SwitchCase& c) {
                            c.add(EU_OP_FMUL, 20, {k(5), k(6)});
                            t1 = c.add(EU_OP_FADD, 24, {r(20), k(0)});
                            x = c.add(EU_OP_FMUL, 20, {k(7), k(8)});
                            t2 = c.add(EU_OP_FADD, 28, {r(24), k(1)});
                            rt = c.add(EU_OP_FADD, out(0), {r(28), r(20)});
                            c.root = rt;
                        },
                        1,
                        [](SwitchCase&) {
                            EXPECT_NE(x->dstReg, 20u);
                            EXPECT_EQ(rt->src[1].regNum, x->dstReg);
                            EXPECT_EQ(t2->src[1].regNum, 20u);
                        }});
    }
    {
        static MIR_INST_KRV *t1, *t2, *x;
        rows.push_back({"a repeated reader of the redefinition undoes the renaming: refused",
                        [](SwitchCase& c) { return c.exchange(t1, 0, t2, 1); },
                        [](SwitchCase& c) {
                            c.add(EU_OP_FMUL, 20, {k(5), k(6)});
                            c.add(EU_OP_FMUL, 21, {k(5), k(7)});
                            t1 = c.add(EU_OP_FADD, 24, {r(20), k(0)});
                            x = c.add(EU_OP_FMUL, 20, {k(7), k(8)});
                            t2 = c.add(EU_OP_FADD, 28, {r(24), k(1)});
                            c.root = c.add(EU_OP_FADD, out(0), {r(28), k(2)});
                            c.add(EU_OP_FADD, out(1), {r(20), k(3)}, 1);
                        },
                        0,
                        [](SwitchCase&) {
                            EXPECT_EQ(x->dstReg, 20u);
                            EXPECT_EQ(t1->src[0].regNum, 20u);
                            EXPECT_EQ(t2->src[1].kind, static_cast<u32>(SCM_MK_CONST_SLOT));
                        }});
    }
    {
        static MIR_INST_KRV *t1, *t2, *x;
        rows.push_back({"a redefinition read only after the block is not renamed: refused",
                        [](SwitchCase& c) { return c.exchange(t1, 0, t2, 1); },
                        [](SwitchCase& c) {
                            c.add(EU_OP_FMUL, 20, {k(5), k(6)});
                            t1 = c.add(EU_OP_FADD, 24, {r(20), k(0)});
                            x = c.add(EU_OP_FMUL, 20, {k(7), k(8)});
                            t2 = c.add(EU_OP_FADD, 28, {r(24), k(1)});
                            c.root = c.add(EU_OP_FADD, out(0), {r(28), k(2)});
                            c.add(EU_OP_FMOV, 24, {k(9)});   // the inner values end in the block
                            c.add(EU_OP_FMOV, 28, {k(10)});
                            split(c.p);
                            c.add(EU_OP_FADD, out(1), {r(20), k(3)});
                        },
                        0,
                        [](SwitchCase&) { EXPECT_EQ(x->dstReg, 20u); }});
    }
    {
        static MIR_INST_KRV *t1, *t2, *x;
        rows.push_back({"a duplicated register redefined between the two is renamed for the later reader",
                        [](SwitchCase& c) { return c.exchange(t1, 0, t2, 1); },
                        [](SwitchCase& c) {
                            c.add(EU_OP_FMUL, 20, {k(5), k(6)});
                            c.add(EU_OP_FMUL, 40, {k(5), k(7)});
                            t1 = c.add(EU_OP_FADD, 24, {r(20), r(40)});
                            x = c.add(EU_OP_FMUL, 40, {k(2), k(3)});
                            t2 = c.add(EU_OP_FADD, 28, {r(24), r(40)});
                            c.root = c.add(EU_OP_FADD, out(0), {r(28), k(4)});
                        },
                        1,
                        [](SwitchCase& c) {
                            EXPECT_NE(x->dstReg, 40u);
                            EXPECT_EQ(t1->src[0].regNum, x->dstReg);
                            EXPECT_LT(c.position(x), c.position(t1)) << "the producer moved up";
                        }});
    }
    // ---- moving producers up -------------------------------------------------
    {
        static MIR_INST_KRV *t1, *t2, *p1, *p2;
        rows.push_back({"an operand moved up across its producers takes them along",
                        [](SwitchCase& c) { return c.exchange(t1, 1, t2, 1); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_FADD, 24, {k(0), k(1)});
                            p1 = c.add(EU_OP_FMUL, 30, {k(2), k(3)});
                            p2 = c.add(EU_OP_FMUL, 34, {r(30), k(4)});
                            t2 = c.add(EU_OP_FADD, 28, {r(24), r(34)});
                            c.root = c.add(EU_OP_FADD, out(0), {r(28), k(5)});
                        },
                        1,
                        [](SwitchCase& c) {
                            EXPECT_LT(c.position(p1), c.position(p2));
                            EXPECT_LT(c.position(p2), c.position(t1));
                            EXPECT_EQ(t1->src[1].regNum, 34u);
                        }});
    }
    {
        static MIR_INST_KRV *t1, *t2, *p1;
        rows.push_back({"a producer move over a clean range is taken in a shader of several blocks",
                        [](SwitchCase& c) { return c.exchange(t1, 1, t2, 1); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_FADD, 24, {k(0), k(1)});
                            c.add(EU_OP_FMUL, out(2), {k(6), k(7)});
                            p1 = c.add(EU_OP_FMUL, 30, {k(2), k(3)});
                            t2 = c.add(EU_OP_FADD, 28, {r(24), r(30)});
                            c.root = c.add(EU_OP_FADD, out(0), {r(28), k(5)});
                            c.add(EU_OP_FMOV, 24, {k(9)});   // the inner values end in the block
                            c.add(EU_OP_FMOV, 28, {k(10)});
                            split(c.p);
                            c.add(EU_OP_FADD, out(1), {r(30), k(4)});
                        },
                        1,
                        [](SwitchCase& c) { EXPECT_LT(c.position(p1), c.position(t1)); }});
    }
    rows.push_back({"a producer that would jump a read of its destination: refused",
                    [](SwitchCase& c) { return c.exchange(c.p.list(0)[1], 1, c.p.list(0)[4], 1); },
                    [](SwitchCase& c) {
                        c.add(EU_OP_FMUL, 30, {k(7), k(8)});
                        c.add(EU_OP_FADD, 24, {k(0), k(1)});
                        c.add(EU_OP_FADD, out(1), {r(30), k(6)});
                        c.add(EU_OP_FMUL, 30, {k(2), k(3)});
                        c.add(EU_OP_FADD, 28, {r(24), r(30)});
                        c.root = c.add(EU_OP_FADD, out(0), {r(28), k(5)});
                    },
                    0, nullptr});
    rows.push_back({"a producer that would jump an earlier write of its destination: refused",
                    [](SwitchCase& c) { return c.exchange(c.p.list(0)[0], 1, c.p.list(0)[3], 1); },
                    [](SwitchCase& c) {
                        c.add(EU_OP_FADD, 24, {k(0), k(1)});
                        c.add(EU_OP_FMUL, 30, {k(7), k(8)});
                        c.add(EU_OP_FMUL, 30, {k(2), k(3)});
                        c.add(EU_OP_FADD, 28, {r(24), r(30)});
                        c.root = c.add(EU_OP_FADD, out(0), {r(28), k(5)});
                        c.add(EU_OP_FMUL, out(1), {r(30), k(4)});
                    },
                    0, nullptr});
    rows.push_back({"a duplicated register whose redefinition is read after the block: refused",
                    [](SwitchCase& c) { return c.exchange(c.p.list(0)[2], 0, c.p.list(0)[4], 1); },
                    [](SwitchCase& c) {
                        c.add(EU_OP_FMUL, 20, {k(5), k(6)});
                        c.add(EU_OP_FMUL, 40, {k(5), k(7)});
                        c.add(EU_OP_FADD, 24, {r(20), r(40)});
                        c.add(EU_OP_FMUL, 40, {k(2), k(3)});
                        c.add(EU_OP_FADD, 28, {r(24), r(40)});
                        c.root = c.add(EU_OP_FADD, out(0), {r(28), k(4)});
                        c.add(EU_OP_FMOV, 24, {k(9)});   // the inner values end in the block
                        c.add(EU_OP_FMOV, 28, {k(10)});
                        split(c.p);
                        c.add(EU_OP_FMUL, out(1), {r(40), k(4)});
                    },
                    0, [](SwitchCase& c) { EXPECT_EQ(c.p.list(0)[3]->dstReg, 40u); }});
    rows.push_back({"a wide producer that would jump a write of its other channel: refused",
                    [](SwitchCase& c) { return c.exchange(c.p.list(0)[0], 1, c.p.list(0)[3], 1); },
                    [](SwitchCase& c) {
                        c.add(EU_OP_IADD, 24, {k(0), k(1)});
                        c.add(EU_OP_IADD, 33, {k(7), k(8)});
                        c.add(EU_OP_IMUL32, 32, {k(2), k(3)}, 1);   // writes 32 and 33
                        c.add(EU_OP_IADD, 40, {r(24), r(32)});
                        c.root = c.add(EU_OP_IADD, out(0), {r(40), k(5)});
                        c.add(EU_OP_FMOV, out(1), {r(33)});
                    },
                    0, nullptr, 0});
    {
        static MIR_INST_KRV* p1;
        rows.push_back({"a producer forwarding its result cannot move: refused",
                        [](SwitchCase& c) { return c.exchange(c.p.list(0)[0], 1, c.p.list(0)[2], 1); },
                        [](SwitchCase& c) {
                            c.add(EU_OP_FADD, 24, {k(0), k(1)});
                            p1 = c.add(EU_OP_FMUL, 30, {k(2), k(3)});
                            p1->mirFlags |= SCM_MIRF_GROUP_NEXT;
                            c.add(EU_OP_FADD, 28, {r(24), r(30)});
                            c.root = c.add(EU_OP_FADD, out(0), {r(28), k(5)});
                        },
                        0, [](SwitchCase& c) { EXPECT_EQ(c.position(p1), 1u); }});
    }
    // ---- other refusals ------------------------------------------------------
    {
        static MIR_INST_KRV *m, *rt;
        rows.push_back({"an FMAD without a source of kind 37 or 43 is never part of an exchange; the subtree is marked",
                        [](SwitchCase& c) { return c.exchange(m, SCM_NONE, rt, 1); },
                        [](SwitchCase& c) {
                            m = c.add(EU_OP_FMUL, 20, {k(0), k(1)});
                            rt = c.add(EU_OP_FMAD, out(0), {r(20), k(2), k(3)});
                            c.root = rt;
                        },
                        0,
                        [](SwitchCase& c) {
                            EXPECT_EQ(c.tree.nodes[c.node(m)].switchable, 0u);
                            EXPECT_EQ(rt->src[0].regNum, 20u);
                        }});
    }
    {
        static MIR_INST_KRV *t1, *rt;
        rows.push_back({"a shifted source 0 does not move",
                        [](SwitchCase& c) { return c.exchange(t1, 0, rt, 1); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_IADD, 20, {k(0), k(1)});
                            t1->srcSwapped = 2;
                            rt = c.add(EU_OP_IADD, out(0), {r(20), k(2)});
                            c.root = rt;
                        },
                        0,
                        [](SwitchCase&) {
                            EXPECT_EQ(t1->src[0].kind, static_cast<u32>(SCM_MK_CONST_SLOT));
                            EXPECT_EQ(t1->src[0].regNum, 0u);
                        },
                        0});
    }
    {
        static MIR_INST_KRV *t1, *rt;
        rows.push_back({"slot 1 of a shifted sum exchanges with an unshifted slot 0",
                        [](SwitchCase& c) { return c.exchange(t1, 1, rt, 0); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_IADD, 20, {k(0), k(1)});
                            t1->srcSwapped = 2;
                            rt = c.add(EU_OP_IADD, out(0), {k(2), r(20)});
                            c.root = rt;
                        },
                        1,
                        [](SwitchCase&) {
                            EXPECT_EQ(t1->srcSwapped, 2);
                            EXPECT_EQ(t1->src[1].regNum, 2u);
                            EXPECT_EQ(rt->src[0].regNum, 1u);
                        },
                        0});
    }
    {
        static MIR_INST_KRV *t1, *rt;
        rows.push_back({"a subtree exchanged with a leaf of the root",
                        [](SwitchCase& c) { return c.exchange(t1, SCM_NONE, rt, 1); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_FADD, 20, {k(0), k(1)});
                            c.add(EU_OP_FADD, 24, {r(20), k(2)});
                            rt = c.add(EU_OP_FADD, out(0), {r(24), k(3)});
                            c.root = rt;
                        },
                        1,
                        [](SwitchCase& c) {
                            EXPECT_EQ(c.tree.nodes[c.node(t1)].parent, c.tree.root);
                            EXPECT_EQ(rt->src[1].regNum, 20u);
                            const MIR_TREE_NODE& n = c.tree.nodes[c.tree.root];
                            EXPECT_EQ(n.depth[0], 1u);
                            EXPECT_EQ(n.depth[1], 1u);
                        }});
    }
    {
        static MIR_INST_KRV* t1;
        rows.push_back({"a subtree cannot take the place of its own operand",
                        [](SwitchCase& c) { return c.exchange(t1, SCM_NONE, t1, 0); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_FADD, 20, {k(0), k(1)});
                            c.root = c.add(EU_OP_FADD, out(0), {r(20), k(3)});
                        },
                        0, nullptr});
    }
    {
        static MIR_INST_KRV* t1;
        rows.push_back({"the two operands of one instruction exchange",
                        [](SwitchCase& c) { return c.exchange(t1, 0, t1, 1); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_FADD, 20, {k(0), k(1)});
                            c.root = c.add(EU_OP_FADD, out(0), {r(20), k(3)});
                        },
                        1, [](SwitchCase&) { EXPECT_EQ(t1->src[0].regNum, 1u); }});
    }
    {
        static MIR_INST_KRV *t1, *t2;
        rows.push_back({"a checked source makes its receiver a check and its giver none",
                        [](SwitchCase& c) { return c.exchange(t1, 0, t2, 1); },
                        [](SwitchCase& c) {
                            t1 = c.add(EU_OP_FADD, 20, {k(0), k(1)});
                            t1->src[0].chanBits |= SCM_CHAN_MEMREAD;
                            t1->mirFlags |= SCM_MIRF_CHECK;
                            t2 = c.add(EU_OP_FADD, 24, {r(20), k(2)});
                            c.root = c.add(EU_OP_FADD, out(0), {r(24), k(3)});
                        },
                        1,
                        [](SwitchCase&) {
                            EXPECT_FALSE(t1->mirFlags & SCM_MIRF_CHECK);
                            EXPECT_TRUE(t2->mirFlags & SCM_MIRF_CHECK);
                        }});
    }

    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        SwitchCase c;
        row.build(c);
        c.link();
        ASSERT_EQ(c.build(), SCM_OK);
        ASSERT_EQ(checkTree(c.tree), "");
        u32 result = 99;
        MirCompareOptions o;
        o.floatUlps = row.floatUlps;
        EXPECT_TRUE(mirSameResults(c.kit.shader(), [&] { result = row.run(c); }, o))
            << mirProgramListing(c.kit.shader());
        EXPECT_EQ(result, row.expected) << mirProgramListing(c.kit.shader());
        if (c.tree.root != SCM_NONE) {
            EXPECT_EQ(checkTree(c.tree), "");
        }
        for (MIR_INST_KRV* m : c.kit.list())
            EXPECT_FALSE(m->mirFlags & SCM_MIRF_TREE_CHECK) << "a move mark left behind";
        if (row.check)
            row.check(c);
    }
}

// ---------------------------------------------------------------------------
// Seeded expression blocks: random trees of one operation with leaves from
// memory, constants, products and values read elsewhere, then a series of
// random exchanges; the program computes the same (within a few ulps for
// products, exactly for integer and logic trees).
// ---------------------------------------------------------------------------
namespace {

struct Gen {
    std::mt19937 rng;
    explicit Gen(u32 seed) : rng(seed) {}
    u32 pick(u32 n) { return static_cast<u32>(rng() % n); }
};

void seededBlock(SwitchCase& c, Gen& g, u32 opcode) {
    const bool isFloat = opcode == EU_OP_FMUL;
    std::vector<u32> values;   // registers holding values
    u32 next = 20;
    auto leaf = [&]() -> MIR_SRC_REG {
        switch (g.pick(4)) {
        case 0: return k(g.pick(16));
        case 1: return isFloat ? immf(1.0f + 0.25f * static_cast<float>(g.pick(8))) : MirKit::imm(g.pick(1000));
        default:
            if (!values.empty())
                return r(values[g.pick(static_cast<u32>(values.size()))]);
            return k(g.pick(16));
        }
    };
    const u32 count = 4 + g.pick(14);
    for (u32 i = 0; i < count; ++i) {
        const u32 kind = g.pick(10);
        if (kind == 0 && !values.empty()) {
            // A redefinition of an earlier value.
            const u32 reg = values[g.pick(static_cast<u32>(values.size()))];
            c.add(isFloat ? EU_OP_FADD : EU_OP_OR, reg, {k(g.pick(16)), k(g.pick(16))});
            continue;
        }
        if (kind == 1) {
            // A value of another operation (a leaf to the tree).
            c.add(isFloat ? EU_OP_FADD : EU_OP_AND, next, {k(g.pick(16)), leaf()});
            values.push_back(next);
            next += 4;
            continue;
        }
        if (kind == 2 && !values.empty()) {
            // Another reader.
            c.add(EU_OP_FMOV, out(1 + g.pick(3)), {r(values[g.pick(static_cast<u32>(values.size()))])});
            continue;
        }
        MIR_SRC_REG a = leaf(), b = leaf();
        if (!isFloat && opcode == EU_OP_IADD && g.pick(4) == 0)
            a.modifier = SCM_MIRMOD_NEG;
        c.add(opcode, next, {a, b});
        values.push_back(next);
        next += 4;
    }
    MIR_SRC_REG a = r(values.back());
    MIR_SRC_REG b = values.size() > 1 ? r(values[values.size() - 2]) : leaf();
    c.root = c.add(opcode, out(0), {a, b});
    if (g.pick(3) == 0) {
        split(c.p);
        c.add(EU_OP_FMOV, out(1), {r(values[g.pick(static_cast<u32>(values.size()))])});
    }
}

}  // namespace

TEST(ScmTreeSwitch, SeededExpressionBlocksKeepTheirResults) {
    static const u32 kOps[] = {EU_OP_FMUL, EU_OP_IADD, EU_OP_AND, EU_OP_OR};
    u32 done = 0, tried = 0;
    for (u32 seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        Gen g(seed);
        SwitchCase c;
        const u32 opcode = kOps[seed % 4];
        seededBlock(c, g, opcode);
        c.link();
        ASSERT_EQ(c.build(), SCM_OK);
        MirCompareOptions o;
        o.floatUlps = opcode == EU_OP_FMUL ? 32 : 0;
        EXPECT_TRUE(mirSameResults(c.kit.shader(),
                                   [&] {
                                       for (u32 t = 0; t < 8 && c.tree.root != SCM_NONE; ++t) {
                                           const u32 n = c.tree.nodeCount;
                                           const u32 a = g.pick(n), b = g.pick(n);
                                           const u32 sa = g.pick(3) == 2 ? SCM_NONE : g.pick(2);
                                           const u32 sb = g.pick(3) == 2 ? SCM_NONE : g.pick(2);
                                           ++tried;
                                           done += scmSwitchTreeNode_krv(c.kit.shader(), &c.tree,
                                                                         c.root->routineIndex, c.root->blockIndex, a,
                                                                         sa, b, sb);
                                           if (c.tree.root != SCM_NONE) {
                                               ASSERT_EQ(checkTree(c.tree), "");
                                           }
                                       }
                                   },
                                   o))
            << mirProgramListing(c.kit.shader());
    }
    EXPECT_GT(done, tried / 5) << "exchanges taken";
}

// The kit's expression blocks in one-block programs: every tree of every
// block built from its last instruction backwards, then random exchanges;
// the outputs agree within the kit's tolerance per tree level.
TEST(ScmTreeSwitch, KitExpressionBlocksKeepTheirResults) {
    ProgramShape shape = ProgramShape::expressionTrees();
    shape.subroutines = 0;
    shape.calls = shape.returns = false;
    shape.maxDepth = 0;
    MirCompareOptions o;
    o.oneBinadeInputs = true;
    genTolerateExpressions(o);
    u32 trees = 0, inner = 0, done = 0;
    for (u32 seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE(seed);
        MirKit kit(0xFFFF0500u, 1);
        generateProgram(kit, seed, shape);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        Gen g(seed);
        MIR_TREE_STRUCT tree{};
        ASSERT_EQ(scmInitTree_krv(sh, &tree), SCM_OK);
        EXPECT_TRUE(mirSameResults(sh, [&] {
            ROUTINE_KRV* rt = kit.routine(0);
            for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
                BASIC_BLOCK* blk = &rt->blocks[b];
                // Roots from the end of the block; an instruction already in a tree is passed over.
                std::vector<MIR_INST_KRV*> insts;
                for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m->next) {
                    insts.push_back(m);
                    if (m == blk->lastMir)
                        break;
                }
                for (size_t i = insts.size(); i-- > 0;) {
                    MIR_INST_KRV* m = insts[i];
                    if ((m->mirFlags & SCM_MIRF_TREE_NODE) || !inList(kit, m) || m->opcode == EU_OP_MOVIMM ||
                        scmGetMIROperationType(m->opcode) > SCM_TREE_OP_AND)
                        continue;
                    ASSERT_EQ(scmBuildTree_krv(sh, 0, b, m, &tree), SCM_OK);
                    ++trees;
                    inner += tree.nodeCount > 1 ? 1u : 0u;
                    for (u32 t = 0; t < 6 && tree.root != SCM_NONE; ++t) {
                        const u32 a = g.pick(tree.nodeCount), c = g.pick(tree.nodeCount);
                        const u32 sa = g.pick(3) == 2 ? SCM_NONE : g.pick(2);
                        const u32 sc = g.pick(3) == 2 ? SCM_NONE : g.pick(2);
                        done += scmSwitchTreeNode_krv(sh, &tree, 0, b, a, sa, c, sc);
                        if (tree.root != SCM_NONE) {
                            ASSERT_EQ(checkTree(tree), "");
                        }
                    }
                }
            }
        }, o)) << mirProgramListing(sh);
        scmFreeTree_krv(sh, &tree);
    }
    EXPECT_GT(inner, 60u) << "trees with inner nodes";
    EXPECT_GT(done, 200u) << "exchanges taken of " << trees << " trees";
}

// Every allocation failing in turn: an exchange whose folding cannot grow the
// leaves still leaves a program computing the same, and an emptied tree.
TEST(ScmTreeSwitch, OutOfMemorySweep) {
    bool sawFailure = false;
    for (uint64_t n = 1; n < 10; ++n) {
        SwitchCase c;
        // 31 nodes, 32 leaves: the leaf array is full.
        MIR_INST_KRV* first = c.add(EU_OP_FADD, 20, {immf(1.0f), k(0)});
        MIR_INST_KRV* second = c.add(EU_OP_FADD, 24, {r(20), immf(2.0f)});
        u32 reg = 24;
        for (u32 i = 2; i < 30; ++i, reg += 4)
            c.add(EU_OP_FADD, reg + 4, {r(reg), k(i % 16)});
        c.root = c.add(EU_OP_FADD, out(0), {r(reg), k(1)});
        c.link();
        ASSERT_EQ(c.build(), SCM_OK);
        ASSERT_EQ(c.tree.leafCount, 32u);
        ASSERT_EQ(c.tree.leafCapacity, 32u);
        u32 result = 0;
        MirCompareOptions o;
        o.floatUlps = 8;
        EXPECT_TRUE(mirSameResults(c.kit.shader(), [&] {
            c.kit.fake().failAt(n);
            result = c.exchange(second, 1, first, 1);
            c.kit.fake().failAt(0);
        }, o)) << n;
        EXPECT_EQ(result, 1u);
        EXPECT_FALSE(inList(c.kit, first));
        if (c.tree.root != SCM_NONE) {
            EXPECT_EQ(checkTree(c.tree), "");
            break;
        }
        sawFailure = true;
        EXPECT_EQ(c.tree.nodeCount, 0u) << n;
    }
    EXPECT_TRUE(sawFailure);
}
