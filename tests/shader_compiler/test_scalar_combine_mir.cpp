// MIR scalar combination: the edge cases as one table, each row also run on
// the interpreter before and after the pass (a few ulps apart: the pass
// reassociates); the faults it must not make (modified reads up a chain, a
// vector or scalar overwritten between the pair, stale tables); seeded
// chains alone and in the driver's order; out of memory.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/gen_scalar_chain.h"
#include "kit/program_gen.h"
#include "kit/redundancy_steps.h"
#include "scm_dfa.h"
#include "scm_scalar_combine.h"

using namespace scmkit;
using namespace copytest;

namespace {

// Regrouping (v x s) x w as v x (s x w) rounds at different points, so a correct rewrite can still
// differ in the last bits. Comparing with a bound of 0 would fail rewrites that are right.
constexpr uint32_t kUlps = 4;

// The broadcast bit is what makes the operand a scalar here: a repeated instruction reads the one
// slot for all its channels. Without it the constant would count as a second vector, and the rows
// would have no scalar to combine.
MIR_SRC_REG kb(uint32_t c) {   // a broadcast float constant: a scalar operand
    MIR_SRC_REG s = k(c);
    s.chanBits |= SCM_CHAN_BROADCAST;
    return s;
}
// Rows pass a modifier of 0 for a plain read and then set the broadcast bit on it themselves,
// since kb makes scalars from constants only.
MIR_SRC_REG rm(uint32_t n, uint32_t mod) { return MirKit::reg(n, mod); }

// The generated programs' input reads become constant-slot reads: the webs
// turn reads without a definition into immediates.
void readConstantsForInputs(SCM_SHADER_INFO_KRV* sh) {
    // This has to run before the tables are built and the first listing is taken, so that the run
    // before the pass and the run after it read the same constants.
    for (uint32_t r = 0; r < sh->routineCount; ++r)
        for (MIR_INST_KRV* m = sh->compileState->routines[r].firstMir; m != nullptr; m = m->next) {
            // The whole operand is replaced, so a modifier or broadcast bit on the input read goes
            // with it. A read of SCM_REG_INPUT_BASE + 5 becomes constant slot 5.
            for (MIR_SRC_REG& src : m->src)
                if (src.kind == SCM_MK_R && src.regNum >= SCM_REG_INPUT_BASE && src.regNum <= SCM_REG_INPUT_END)
                    src = k(src.regNum - SCM_REG_INPUT_BASE);
            // The walk ends at the routine's own last instruction even if its next link leads on,
            // so each routine changes only its own range.
            if (m == sh->compileState->routines[r].lastMir)
                break;
        }
}

// Used by every test that compares results: eight input sets per program, each float allowed kUlps
// of difference.
MirCompareOptions ulpsOptions() {
    MirCompareOptions o;
    o.floatUlps = kUlps;
    o.inputSets = 8;
    return o;
}

// A dot product's destination starts at 0.0, so the product sum reads the
// same whether or not an FMAC adds its destination's old value.
void zeroFirst(FlowProgram& p) { op(p, EU_OP_FMOV, out(0), {MirKit::immf(0.0f)}); }

// One table entry. build appends to the vector the instructions that check wants to look at, in
// program order; others are emitted without being recorded, so an index in check counts recorded
// instructions and not positions in the program. The same pointers are read after the pass, which
// rewrites and moves instructions in place.
struct Row {
    std::string name;
    std::function<void(FlowProgram&, std::vector<MIR_INST_KRV*>&)> build;
    std::function<void(MirKit&, const std::vector<MIR_INST_KRV*>&)> check;
};

// Builds the row's program, runs the pass once inside the interpreter comparison, then applies the
// general checks and last the row's own. A row whose check is empty is therefore still tested for
// equal results, released memory and consistent flow.
void runRow(const Row& row) {
    SCOPED_TRACE(row.name);
    MirKit kit;
    FlowProgram p(kit);
    std::vector<MIR_INST_KRV*> m;
    row.build(p, m);
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    // A failed assertion here leaves only this row; the loop in the test goes on with the next
    // one.
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // The count is taken after buildAll, so the flow tables belong to the baseline and only blocks
    // the pass leaves behind, or frees beyond its own, change it.
    const size_t live = kit.fake().liveBlocks();
    // The listing must be taken now because the pass edits the program in place; a failure message
    // can then show both states.
    const std::string listing = mirProgramListing(sh);
    // The start value of -1 shows up in the SCM_OK check below if the comparison never calls the
    // pass.
    int32_t r = -1;
    EXPECT_TRUE(mirSameResults(sh, [&] { r = scmScalarCombinationInMir_krv(sh); }, ulpsOptions()))
        << listing << "\nafter\n" << mirProgramListing(sh);
    EXPECT_EQ(r, SCM_OK);
    EXPECT_EQ(kit.fake().liveBlocks(), live) << "tables built for the pass are released";
    EXPECT_EQ(checkAllFlow(sh), "");
    row.check(kit, m);
}

// The low two bits of auxValue hold the repeat count: 3 means four channels, 0 a single one. A
// combined first instruction drops to 0, so finding the old count still there shows that the pass
// left it alone.
bool unchanged(const MIR_INST_KRV* x, uint32_t repeat) { return (x->auxValue & 3u) == repeat; }

TEST(ScmScalarCombinationMir, EdgeCases) {
    std::vector<Row> rows;
    // Below, X is the first instruction, U the one that ends the chain, v the vector, and s and w
    // the scalars of X and U. Here (v x s) x 2.0 becomes v x (s x 2.0): X shrinks from four
    // channel products to one, and U reads X's single result as a broadcast.
    rows.push_back({"a vector product by a scalar read by a product with 2.0 becomes one scalar product",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), kb(8)}, 3));
                        m.push_back(op(p, EU_OP_FMUL, out(0), {r(16), MirKit::immf(2.0f)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->auxValue & 3u, 0u);
                        EXPECT_EQ(m[0]->src[0].kind, SCM_MK_IMM);   // s x 2.0
                        EXPECT_EQ(m[0]->src[1].regNum, 8u);
                        EXPECT_NE(m[1]->src[0].chanBits & SCM_CHAN_BROADCAST, 0);
                        EXPECT_EQ(m[1]->src[1].kind, SCM_MK_CONST_SLOT);   // the vector
                        EXPECT_EQ(m[1]->src[1].regNum, 0u);
                    }});
    // The sign can stay on U's read because -(v x s) x w equals -(w x s) x v, whichever factor
    // sits in X.
    rows.push_back({"a negated read keeps its negation",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), kb(8)}, 3));
                        m.push_back(op(p, EU_OP_FMUL, out(0), {rm(16, SCM_MIRMOD_NEG), MirKit::immf(2.0f)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->auxValue & 3u, 0u);
                        EXPECT_EQ(m[1]->src[0].modifier, SCM_MIRMOD_NEG);
                    }});
    // -|v x s| x w equals -(w x |s|) x |v|. Only the minus may stay on U's read: an absolute value
    // left there would also cover w, which now sits inside X, and lose its sign.
    rows.push_back({"an absolute read of a product moves the absolute value onto s and v",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), kb(8)}, 3));
                        m.push_back(op(p, EU_OP_FMUL, out(0), {rm(16, SCM_MIRMOD_NEGABS), kb(9)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->auxValue & 3u, 0u);
                        EXPECT_EQ(m[1]->src[0].modifier, SCM_MIRMOD_NEG);
                        EXPECT_EQ(m[0]->src[1].modifier, SCM_MIRMOD_ABS);
                        EXPECT_EQ(m[1]->src[1].modifier, SCM_MIRMOD_ABS);
                    }});
    rows.push_back({"a sum with an immediate becomes s + w, then the vector",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        m.push_back(op(p, EU_OP_FADD, 16, {k(0), kb(8)}, 3));
                        m.push_back(op(p, EU_OP_FADD, out(0), {r(16), MirKit::immf(0.75f)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->auxValue & 3u, 0u);
                        EXPECT_EQ(m[0]->src[0].kind, SCM_MK_IMM);
                        EXPECT_EQ(m[1]->src[1].regNum, 0u);
                    }});
    // Negation spreads over a sum: -(v + s) + 0.75 is (0.75 - s) + (-v). With v = 1 and s = 2 both
    // give -2.25. A minus kept on U's read would negate 0.75 as well, so the modifier there must
    // be cleared.
    rows.push_back({"a negated sum negates s and v instead",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        m.push_back(op(p, EU_OP_FADD, 16, {k(0), kb(8)}, 3));
                        m.push_back(op(p, EU_OP_FADD, out(0), {rm(16, SCM_MIRMOD_NEG), MirKit::immf(0.75f)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->auxValue & 3u, 0u);
                        EXPECT_EQ(m[1]->src[0].modifier, 0u);
                        EXPECT_EQ(m[0]->src[1].modifier, SCM_MIRMOD_NEG);
                        EXPECT_EQ(m[1]->src[1].modifier, SCM_MIRMOD_NEG);
                    }});
    // The sum of u x (v x s) over the channels equals s times the sum of u x v, so the order of
    // the two instructions turns round. The dot product d is made first from v, and X then scales
    // it in place with one product. X has its scalar as the first operand here, so the pass must
    // accept either order.
    rows.push_back({"a product read by a dot product: the dot product first, then one product by s",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        // The scaling comes after the sum, so an old destination value would be
                        // scaled too. With an old value of 1, a sum of 3 and s = 2, that gives 8
                        // against 7; from 0.0 both ways give 6.
                        zeroFirst(p);
                        m.push_back(op(p, EU_OP_FMUL, 16, {kb(8), k(0)}, 3));
                        m.push_back(op(p, EU_OP_FMAC, out(0), {k(4), r(16)}, 3));
                    },
                    [](MirKit& kit, const std::vector<MIR_INST_KRV*>& m) {
                        const std::vector<MIR_INST_KRV*> l = kit.list();
                        // This has to be an assertion, since the lines below index the list. The
                        // three entries are the zeroing move, the dot product and the product.
                        ASSERT_EQ(l.size(), 3u);
                        EXPECT_EQ(l[1], m[1]);
                        EXPECT_EQ(l[2], m[0]);
                        EXPECT_EQ(m[1]->src[1].regNum, 0u);            // v
                        EXPECT_EQ(m[0]->src[1].regNum, out(0));        // d x s
                        EXPECT_EQ(m[0]->dstReg, out(0));
                        EXPECT_EQ(m[0]->auxValue & 3u, 0u);
                    }});
    // The vector carries a minus of its own below the negated absolute read, so the modifiers have
    // to be composed in the right order. The comparison of results judges the values; the check
    // only asks that the dot product has moved up to stand right after the zeroing move.
    rows.push_back({"a negated and absolute dot-product read",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        zeroFirst(p);
                        m.push_back(op(p, EU_OP_FMUL, 16, {rm(0, 0), kb(8)}, 3));
                        // The placeholder register operand is replaced whole, and the modifier is
                        // set after that because the assignment would overwrite it.
                        m.back()->src[0] = k(0);
                        m.back()->src[0].modifier = SCM_MIRMOD_NEG;
                        m.push_back(op(p, EU_OP_FMAC, out(0), {rm(16, SCM_MIRMOD_NEGABS), k(4)}, 3));
                    },
                    [](MirKit& kit, const std::vector<MIR_INST_KRV*>&) { EXPECT_EQ(kit.list()[1]->opcode, EU_OP_FMAC); }});
    // w x (v x s) + a becomes v x (w x s) + a. The vector takes the operand place that held w, and
    // the addend is not touched.
    rows.push_back({"a product read by an FMAD as multiplicand",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), kb(8)}, 3));
                        m.push_back(op(p, EU_OP_FMAD, out(0), {kb(9), r(16), k(12)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->auxValue & 3u, 0u);
                        EXPECT_EQ(m[1]->src[0].regNum, 0u);
                    }});
    // ((v x s) x u) x w is regrouped across three instructions: X becomes s x w, the middle
    // product reads it as a broadcast, and the last one takes v where w was. The middle
    // instruction needs its broadcast bit, or channels 1 to 3 would read registers that X no
    // longer writes.
    rows.push_back({"a chain through a second vector product ends at the scalar",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), kb(8)}, 3));
                        m.push_back(op(p, EU_OP_FMUL, 20, {r(16), k(4)}, 3));
                        m.push_back(op(p, EU_OP_FMUL, out(0), {r(20), kb(9)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->auxValue & 3u, 0u);
                        EXPECT_NE(m[1]->src[0].chanBits & SCM_CHAN_BROADCAST, 0);
                        EXPECT_EQ(m[2]->src[1].regNum, 0u);
                    }});
    // Apart from the two input-mapping fields this is a pair the pass would combine, so those
    // fields alone must stop it.
    rows.push_back({"a first instruction that reads an input-mapping slot is left alone",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), kb(8)}, 3));
                        m.back()->inputSlot = 0;
                        m.back()->inputChanOffset = 0;
                        m.push_back(op(p, EU_OP_FMUL, out(0), {r(16), kb(9)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) { EXPECT_TRUE(unchanged(m[0], 3)); }});
    // Saturation between the two products cannot be regrouped. If v x s is 3 and is clamped to 1,
    // then w = 0.5 gives 0.5, while v x (s x w) would give 1.5.
    rows.push_back({"a saturating first instruction is left alone",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), kb(8)}, 3));
                        m.back()->dstResultMod = 1;
                        m.push_back(op(p, EU_OP_FMUL, out(0), {r(16), kb(9)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) { EXPECT_TRUE(unchanged(m[0], 3)); }});
    // X is to compute s x w, so it needs the value of register 40 that U reads, which is defined
    // only after X. The product in between still wants the old sum of slots 20 and 21, and the
    // comparison of results covers that through out(1).
    rows.push_back({"a redefinition of U's scalar in between moves above the first instruction",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 40, {k(20), k(21)});
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), kb(8)}, 3));
                        op(p, EU_OP_FMUL, out(1), {r(40), k(22)});
                        // This definition reads constants only, so nothing between it and X holds
                        // it in place.
                        m.push_back(op(p, EU_OP_FADD, 40, {k(23), k(24)}));
                        m.push_back(op(p, EU_OP_FMUL, out(0), {r(16), rm(40, 0)}, 3));
                        m.back()->src[1].chanBits |= SCM_CHAN_BROADCAST;
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->auxValue & 3u, 0u);
                        EXPECT_EQ(m[1]->next, m[0]) << "the redefinition stands above the first instruction";
                    }});
    // The redefinition reads register 44, which is written after X, so it cannot go above X. X
    // reads only constants and its result is first used by U, so X can go down past the
    // redefinition instead and find the new value of register 40.
    rows.push_back({"a redefinition that depends on an instruction in between: the first instruction moves down",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 40, {k(20), k(21)});
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), kb(8)}, 3));
                        op(p, EU_OP_FMUL, 44, {r(40), k(22)});
                        m.push_back(op(p, EU_OP_FADD, 40, {r(44), k(24)}));
                        m.push_back(op(p, EU_OP_FMUL, out(0), {r(16), rm(40, 0)}, 3));
                        m.back()->src[1].chanBits |= SCM_CHAN_BROADCAST;
                        // This read makes register 44 visible in the results, so a wrong value
                        // there would be noticed.
                        op(p, EU_OP_FMOV, out(1), {r(44)});
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_EQ(m[0]->auxValue & 3u, 0u);
                        EXPECT_EQ(m[0]->next, m[2]) << "the first instruction stands right before U";
                    }});
    // Each way out is closed by its own dependency, and the pass must find that out before it
    // edits anything: the check also looks at X's vector operand, to catch a program left half
    // rewritten.
    rows.push_back({"both moves blocked: nothing changes",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 40, {k(20), k(21)});
                        op(p, EU_OP_FADD, 48, {k(25), k(26)});
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), rm(48, 0)}, 3));
                        m.back()->src[1].chanBits |= SCM_CHAN_BROADCAST;
                        op(p, EU_OP_FMUL, 44, {r(40), k(22)});
                        op(p, EU_OP_FADD, 48, {k(27), k(28)});   // X's scalar: X cannot move down
                        op(p, EU_OP_FADD, 40, {r(44), k(24)});   // reads 44: cannot move up
                        m.push_back(op(p, EU_OP_FMUL, out(0), {r(16), rm(40, 0)}, 3));
                        m.back()->src[1].chanBits |= SCM_CHAN_BROADCAST;
                        op(p, EU_OP_FMOV, out(1), {r(44)});
                        op(p, EU_OP_FMOV, out(2), {r(48)});
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) {
                        EXPECT_TRUE(unchanged(m[0], 3));
                        EXPECT_EQ(m[0]->src[0].regNum, 0u);
                    }});
    // Faults a literal reading makes.
    rows.push_back({"a negated read further up an FADD chain is left alone (it would move to the wrong operands)",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        m.push_back(op(p, EU_OP_FADD, 16, {k(0), kb(8)}, 3));
                        m.push_back(op(p, EU_OP_FADD, 20, {rm(16, SCM_MIRMOD_NEG), k(4)}, 3));
                        m.push_back(op(p, EU_OP_FADD, out(0), {r(20), kb(9)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) { EXPECT_TRUE(unchanged(m[0], 3)); }});
    // The dot-product form puts v straight into the operand that read X. Here that operand is the
    // result of the middle product, so v cannot stand in for it.
    rows.push_back({"a product chain ending in a dot product is left alone (the dot product does not read X)",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        zeroFirst(p);
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), kb(8)}, 3));
                        m.push_back(op(p, EU_OP_FMUL, 20, {r(16), k(4)}, 3));
                        m.push_back(op(p, EU_OP_FMAC, out(0), {r(20), k(12)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) { EXPECT_TRUE(unchanged(m[0], 3)); }});
    // After a rewrite U would read v itself, at a later point than X did. The write to register 33
    // changes channel 1 of the vector at 32 to 35, and one changed channel out of four is enough
    // to forbid it.
    rows.push_back({"the vector overwritten between the pair is left alone",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 32, {k(0), k(1)}, 3);
                        m.push_back(op(p, EU_OP_FMUL, 16, {r(32), kb(8)}, 3));
                        op(p, EU_OP_FADD, 33, {k(5), k(6)});
                        m.push_back(op(p, EU_OP_FMUL, out(0), {r(16), kb(9)}, 3));
                        op(p, EU_OP_FMOV, out(1), {r(33)});
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) { EXPECT_TRUE(unchanged(m[0], 3)); }});
    // In the dot-product form X runs after U and reads s there. It would then see slot 22 + slot
    // 21 in register 40 where the program wants slot 20 + slot 21.
    rows.push_back({"a dot product whose s is overwritten between the pair is left alone",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        zeroFirst(p);
                        op(p, EU_OP_FADD, 40, {k(20), k(21)});
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), rm(40, 0)}, 3));
                        m.back()->src[1].chanBits |= SCM_CHAN_BROADCAST;
                        op(p, EU_OP_FADD, 40, {k(22), k(21)});
                        m.push_back(op(p, EU_OP_FMAC, out(0), {r(16), k(4)}, 3));
                        op(p, EU_OP_FMOV, out(1), {r(40)});
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>& m) { EXPECT_TRUE(unchanged(m[0], 3)); }});
    // X's channel 0 writes register 16, which is also its scalar, so channels 1 to 3 depend on the
    // scalar having been read before any write. The check is empty because either outcome,
    // combined or left alone, will do as long as the results agree.
    rows.push_back({"a product whose scalar is its own destination is still read before the write",
                    [](FlowProgram& p, std::vector<MIR_INST_KRV*>& m) {
                        op(p, EU_OP_FADD, 16, {k(20), k(21)});
                        m.push_back(op(p, EU_OP_FMUL, 16, {k(0), rm(16, 0)}, 3));
                        m.back()->src[1].chanBits |= SCM_CHAN_BROADCAST;
                        m.push_back(op(p, EU_OP_FMUL, out(0), {r(16), kb(9)}, 3));
                    },
                    [](MirKit&, const std::vector<MIR_INST_KRV*>&) {}});
    for (const Row& row : rows)
        runRow(row);
}

// Two readers of X's result, but tables that describe one: tables marked
// stale are rebuilt, so the second reader is seen and nothing changes; and
// tables freed by the step before are built again.
TEST(ScmScalarCombinationMir, StaleOrAbsentTablesAreBuiltAgain) {
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "stale" : "absent");
        MirKit kit;
        FlowProgram p(kit);
        MIR_INST_KRV* x = op(p, EU_OP_FMUL, 16, {k(0), kb(8)}, 3);
        op(p, EU_OP_FMUL, out(0), {r(16), kb(9)}, 3);
        // This starts as a harmless constant read, so tables built now record U as the only reader
        // of X's result.
        MIR_INST_KRV* other = op(p, EU_OP_FMOV, out(1), {k(2)});
        p.link();
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        // The stale case builds real webs and then sets the flag that tells the pass not to rely
        // on them; the absent case gives it no webs at all. Both must lead to the same answer.
        if (stale) {
            scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
            ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
            ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
            scmFreeRoutineFlowSpace(sh);
            sh->infoFlags |= SCM_INF_TABLES_STALE;
        }
        // If the pass went by the old tables it would cut X down to one channel, and register 17
        // would no longer be written for this read. The change is made before the comparison
        // starts, so both interpreter runs see it.
        other->src[0] = r(17);   // a second reader of X's channel 1, after the tables were made
        EXPECT_TRUE(mirSameResults(sh, [&] { (void)scmScalarCombinationInMir_krv(sh); }, ulpsOptions()));
        EXPECT_TRUE(unchanged(x, 3));
        // The pass has to clear the flag once it has rebuilt the tables, or later users would take
        // them for stale again.
        EXPECT_EQ((sh->infoFlags & SCM_INF_TABLES_STALE) != 0, false);
        scmFreeWebsDefsUsesSpace(sh);
    }
}

// Seeded chains (kit/gen_scalar_chain.h), the pass alone.
TEST(ScmScalarCombinationMir, DifferentialOverSeededChains) {
    int rewritten = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        generateScalarChains(kit, seed);
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        const std::string listing = mirProgramListing(sh);
        // The pass may change and move instructions but not add or remove them, so the list length
        // must stay the same.
        const size_t before = kit.list().size();
        // Each combination turns one repeated instruction into a single one, so a lower count of
        // repeated instructions afterwards shows that this seed was rewritten.
        uint32_t repeated = 0;
        for (MIR_INST_KRV* m : kit.list())
            repeated += (m->auxValue & 3u) != 0 ? 1u : 0u;
        ASSERT_TRUE(mirSameResults(sh, [&] { (void)scmScalarCombinationInMir_krv(sh); }, ulpsOptions()))
            << "seed " << seed << "\n" << listing << "\nafter\n" << mirProgramListing(sh);
        ASSERT_EQ(checkAllFlow(sh), "") << seed;
        ASSERT_EQ(kit.list().size(), before) << seed;
        uint32_t after = 0;
        for (MIR_INST_KRV* m : kit.list())
            after += (m->auxValue & 3u) != 0 ? 1u : 0u;
        rewritten += after < repeated ? 1 : 0;
    }
    // Equal results alone would also hold for a pass that does nothing. More than 40 of the 150
    // seeds must really be rewritten.
    EXPECT_GT(rewritten, 40);
}

// In the driver's order: the step-32 passes before it under their bits, the
// tables of step 28 built and freed before.
TEST(ScmScalarCombinationMir, DifferentialInTheDriversOrder) {
    for (uint32_t seed = 300; seed <= 360; ++seed) {
        // Each seed runs twice, once on chains made for this pass and once on a general generated
        // program, where the earlier steps have more varied code to change.
        for (bool chains : {true, false}) {
            MirKit kit(0xFFFF0500u, chains ? 1u : 3u);
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            if (chains) {
                generateScalarChains(kit, seed, 5, false);
            } else {
                generateProgram(kit, seed);
                // This applies to the general programs only, and comes before buildAll so that the
                // tables already describe the constant reads.
                readConstantsForInputs(sh);
            }
            ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
            sh->optionFlags = ~0ull & ~(SCM_OPT_BIT(21) | SCM_OPT_BIT(24) | SCM_OPT_BIT(25) | SCM_OPT_BIT(26));
            const std::string listing = mirProgramListing(sh);
            RedundancyStepsRun run;
            ASSERT_TRUE(mirSameResults(sh, [&] { run = runRedundancySteps(sh); }, ulpsOptions()))
                << "seed " << seed << "\n" << listing << "\nafter\n" << mirProgramListing(sh);
            EXPECT_EQ(run.result, SCM_OK) << seed;
            // The steps run under option bits, so the pass could be skipped and the comparison
            // would still succeed. Looking for its name in the list of steps that ran rules that
            // out.
            bool ran = false;
            for (const std::string& s : run.ran)
                ran = ran || s == "scmScalarCombinationInMir_krv";
            EXPECT_TRUE(ran) << seed;
            scmFreeWebsDefsUsesSpace(sh);
        }
    }
}

// Fails the first allocation, then the second and so on, until a run finishes without reaching the
// chosen one. Each round uses a new kit and the same seed, so the allocation sequence repeats and
// every failure point is met once.
TEST(ScmScalarCombinationMir, OutOfMemorySweep) {
    for (uint64_t n = 1;; ++n) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        generateScalarChains(kit, 11);
        ASSERT_EQ(buildAll(sh), SCM_OK);
        const size_t live = kit.fake().liveBlocks();
        const uint64_t base = kit.fake().calls();
        kit.fake().failAt(n);
        const int32_t r = scmScalarCombinationInMir_krv(sh);
        // Failure is switched off before the checks, so that nothing after the pass can hit it.
        kit.fake().failAt(0);
        EXPECT_TRUE(compileLockFree());
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "allocation " << n;
        // Fewer than n calls means the chosen allocation was never asked for: the pass ran
        // undisturbed, must report SCM_OK, and the sweep is complete.
        if (kit.fake().calls() - base < n) {
            EXPECT_EQ(r, SCM_OK);
            break;
        }
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "allocation " << n;
        // After a failure the tables cannot be relied on, so the flag has to be set for the next
        // user to rebuild them.
        EXPECT_NE(sh->infoFlags & SCM_INF_TABLES_STALE, 0) << "allocation " << n;
        // A bound on the sweep, so that a pass whose allocations never run out ends in a failure
        // and not in an endless loop.
        ASSERT_LT(n, 5000u);
    }
}

}  // namespace
