// The multiply rewrites: FMUL + FADD into FMAD, (a + 1) * b into FMAD, dot
// products into FMAC, FMAC reduction and expansion. The edge cases as
// tables, each row also run on the interpreter before and after the pass
// (compared in ulps: an FMAD need not round as FMUL then FADD); a case per
// fault mended here; seeded programs through each pass alone and through the
// driver's steps; out of memory at every allocation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/gen_fmad.h"
#include "kit/redundancy_steps.h"
#include "scm_fmad.h"
#include "scm_redundancy.h"

using namespace scmkit;
using namespace copytest;

namespace {

// The shader type decides which rewrites apply. The rows below expect no FMAD in a vertex shader
// and dropped zero terms only in a geometry shader.
constexpr uint32_t kPixel = 0xFFFF0300u, kVertex = 0xFFFE0300u, kGeometry = 0xFFFD0400u;

MIR_SRC_REG immf(float f) { return MirKit::immf(f); }
// In modifier, bit 1 negates and bit 2 takes the absolute value. A value of 3 sets both, which
// reads -|x|.
MIR_SRC_REG rm(uint32_t n, uint32_t modifier) { return MirKit::reg(n, modifier); }
// Takes the operand by value, so the one passed in keeps its modifier.
MIR_SRC_REG withMod(MIR_SRC_REG s, uint32_t m) {
    s.modifier = m;
    return s;
}
// A positive constant (the absolute value of slot c): sums never cancel.
MIR_SRC_REG pk(uint32_t c) { return withMod(k(c), 2); }
// An immediate operand keeps the bits of its float in regNum, so expected values are compared as
// bits. memcpy reads them without breaking the aliasing rules.
uint32_t fbits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Returns the first match in list order, or null. SCM_NONE as dst accepts any destination, so the
// checks use it both to fetch an instruction and to show that no instruction of that opcode is
// left.
MIR_INST_KRV* find(MirKit& kit, uint32_t opcode, uint32_t dst = SCM_NONE) {
    for (MIR_INST_KRV* m : kit.list())
        if (m->opcode == opcode && (dst == SCM_NONE || m->dstReg == dst))
            return m;
    return nullptr;
}

// For passes that may replace two roundings by one. The two tests at the end, which expect the
// program to stay as it was, compare without this tolerance.
MirCompareOptions floatOptions() {
    MirCompareOptions o;
    o.floatUlps = 4;
    return o;
}

using Pass = std::function<int32_t(SCM_SHADER_INFO_KRV*)>;
int32_t fmadPass(SCM_SHADER_INFO_KRV* sh) { return scmConvertFMULFADDtoFMAD_krv(sh); }
int32_t dpxPass(SCM_SHADER_INFO_KRV* sh) { return scmDPxOpt_krv(sh); }

// One edge case: build writes the program, and check looks at the instructions after the pass.
// version comes last so that a row for a pixel shader can leave it out.
struct Row {
    std::string name;
    std::function<void(FlowProgram&)> build;
    std::function<void(MirKit&)> check;
    uint32_t version = kPixel;
};

// Builds the row, runs the pass on the interpreter before and after, then
// the row's own checks. The pass starts with the tables freed, as after
// step 31: it builds them itself.
void runRow(const Row& row, const Pass& pass) {
    SCOPED_TRACE(row.name);
    MirKit kit(row.version);
    FlowProgram p(kit);
    row.build(p);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    // Starts as a value that is not SCM_OK, so a pass that was never called cannot look like one
    // that succeeded.
    int32_t result = -1;
    // Counted after the program is built and before the pass, so whatever the pass allocates and
    // keeps shows up as a difference at the end.
    const size_t live = kit.fake().liveBlocks();
    EXPECT_TRUE(mirSameResults(kit.shader(), [&] { result = pass(kit.shader()); }, floatOptions()))
        << mirProgramListing(kit.shader());
    EXPECT_EQ(result, SCM_OK);
    EXPECT_EQ(checkAllFlow(kit.shader()), "");
    // Must come before the tables are freed, because one of the dot product rows reads the list of
    // uses that the pass leaves.
    row.check(kit);
    scmFreeWebsDefsUsesSpace(kit.shader());
    EXPECT_EQ(kit.fake().liveBlocks(), live) << "tables left behind";
}

// Each row fixes one condition for the merge or one rule for carrying operands and modifiers over.
// Most of the rows that must not merge differ from the first row in a single point.
TEST(ScmFmad, FmulFaddEdgeCases) {
    std::vector<Row> rows;
    // The plain case: the product has one reader, in the same block, and its factor is unchanged
    // in between. The two factors become sources 0 and 1 and the other addend becomes source 2.
    rows.push_back({"FADD of an FMUL by an immediate becomes FMAD a, 2.0, c",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMUL, 24, {r(20), immf(2.0f)});
                        op(p, EU_OP_FADD, out(0), {r(24), k(1)});
                    },
                    [](MirKit& kit) {
                        EXPECT_EQ(find(kit, EU_OP_FMUL), nullptr);
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAD, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->src[0].regNum, 20u);
                        EXPECT_EQ(m->src[1].kind, static_cast<uint32_t>(SCM_MK_IMM));
                        EXPECT_EQ(m->src[1].regNum, fbits(2.0f));
                        EXPECT_EQ(m->src[2].kind, static_cast<uint32_t>(SCM_MK_CONST_SLOT));
                        EXPECT_EQ(m->src[2].regNum, 1u);
                    }});
    // The product has one reader here too. What is missing is an immediate or constant operand,
    // and without one the pair is left alone.
    rows.push_back({"every operand a plain register: FADD and FMUL stay",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMOV, 21, {pk(1)});
                        op(p, EU_OP_FMOV, 22, {pk(2)});
                        op(p, EU_OP_FMUL, 24, {r(20), r(21)});
                        op(p, EU_OP_FADD, out(0), {r(22), r(24)});
                    },
                    [](MirKit& kit) {
                        EXPECT_NE(find(kit, EU_OP_FMUL), nullptr);
                        EXPECT_EQ(find(kit, EU_OP_FMAD), nullptr);
                    }});
    // Modifier 3 makes the addend -|c1|. The product itself is as in the first row, so the
    // modifier on the other addend alone decides.
    rows.push_back({"an addend read through an absolute value blocks the merge",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMUL, 24, {r(20), immf(2.0f)});
                        op(p, EU_OP_FADD, out(0), {r(24), withMod(k(1), 3)});
                    },
                    [](MirKit& kit) { EXPECT_EQ(find(kit, EU_OP_FMAD), nullptr); }});
    // c1 - a * 0.5 equals (-a) * 0.5 + c1. Negating one factor is enough; negating both would
    // cancel out.
    rows.push_back({"a product read negated flips the negate of FMAD source 0",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMUL, 24, {r(20), immf(0.5f)});
                        op(p, EU_OP_FADD, out(0), {k(1), rm(24, 1)});
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAD, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->src[0].modifier, 1u);
                        EXPECT_EQ(m->src[1].modifier, 0u);
                    }});
    // The absolute value of a product is the product of the absolute values, so both factors end
    // with modifier 2. The negate on a must go, since keeping it would give -|a| * |2|.
    rows.push_back({"|(-a) * 2| is |a| * |2|: the absolute value clears the factor's negate",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMUL, 24, {rm(20, 1), immf(2.0f)});
                        op(p, EU_OP_FADD, out(0), {k(1), rm(24, 2)});
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAD, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->src[0].modifier, 2u);
                        EXPECT_EQ(m->src[1].modifier, 2u);
                    }});
    // Both products could merge, but an FMAD has room for only one. For 4a + 2a the result is FMAD
    // a, 2.0, r24: the product by 2.0 is folded in and the one by 4.0 stays as the addend.
    rows.push_back({"both sources FMULs by immediates: the smaller immediate's product merges",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMUL, 24, {r(20), immf(4.0f)});
                        op(p, EU_OP_FMUL, 28, {r(20), immf(2.0f)});
                        op(p, EU_OP_FADD, out(0), {r(24), r(28)});
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAD, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->src[1].regNum, fbits(2.0f));
                        EXPECT_EQ(m->src[2].regNum, 24u);
                    }});
    // Merging would not remove the FMUL, because the second addition still needs r24.
    rows.push_back({"a product read by two additions stays",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMUL, 24, {r(20), immf(2.0f)});
                        op(p, EU_OP_FADD, out(0), {r(24), k(1)});
                        op(p, EU_OP_FADD, out(1), {r(24), k(2)});
                    },
                    [](MirKit& kit) { EXPECT_NE(find(kit, EU_OP_FMUL), nullptr); }});
    // The merged instruction would stand where the FADD stands and read r20 there, after the new
    // value was written. The product must use the old r20, so the FMUL has to stay.
    rows.push_back({"a factor written between the product and the addition blocks the merge",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMUL, 24, {r(20), immf(2.0f)});
                        op(p, EU_OP_FMOV, 20, {pk(3)});
                        op(p, EU_OP_FADD, out(0), {r(24), r(20)});
                    },
                    [](MirKit& kit) { EXPECT_NE(find(kit, EU_OP_FMUL), nullptr); }});
    // The last argument counts the further channels, so 2 covers three: the FMUL reads r20 to r22
    // and writes r24 to r26. Both instructions repeat alike and the FMAD takes over that count in
    // auxValue.
    rows.push_back({"repeated product and addition merge channel by channel",
                    [](FlowProgram& p) {
                        for (uint32_t c = 0; c < 3; ++c)
                            op(p, EU_OP_FMOV, 20 + c, {pk(c)});
                        op(p, EU_OP_FMUL, 24, {r(20), immf(2.0f)}, 2);
                        op(p, EU_OP_FADD, out(0), {r(24), k(4)}, 2);
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAD, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->auxValue, 2u);
                    }});
    // (a + 1) * b equals a * b + b, so b is read twice and the addition goes away. The addition
    // into r20 uses 4.0 and must not be taken for the pattern, which needs exactly 1.0.
    rows.push_back({"(a + 1) * b becomes FMAD a, b, b",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FADD, 20, {pk(0), immf(4.0f)});
                        op(p, EU_OP_FMOV, 21, {pk(1)});
                        op(p, EU_OP_FADD, 24, {r(20), immf(1.0f)});
                        op(p, EU_OP_FMUL, out(0), {r(24), r(21)});
                    },
                    [](MirKit& kit) {
                        EXPECT_EQ(find(kit, EU_OP_FADD, 24), nullptr);
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAD, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->src[0].regNum, 20u);
                        EXPECT_EQ(m->src[1].regNum, 21u);
                        EXPECT_EQ(m->src[2].regNum, 21u);
                        EXPECT_EQ(m->src[2].modifier, 0u);
                    }});
    // The 1.0 and the sum may each stand in either source. The FMUL's own order is kept: b stays
    // in source 0, a takes the place of the sum in source 1, and b is repeated as the addend.
    rows.push_back({"(1 + a) * b with the 1.0 in source 0 becomes FMAD a, b, b",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FADD, 20, {pk(0), immf(4.0f)});
                        op(p, EU_OP_FMOV, 21, {pk(1)});
                        op(p, EU_OP_FADD, 24, {immf(1.0f), r(20)});
                        op(p, EU_OP_FMUL, out(0), {r(21), r(24)});
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAD, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->src[1].regNum, 20u);
                        EXPECT_EQ(m->src[0].regNum, 21u);
                        EXPECT_EQ(m->src[2].regNum, 21u);
                    }});
    // (a - 1) * b equals a * b - b, so the negate of the 1.0 moves to the copy of b that is added.
    rows.push_back({"(a - 1) * b (1.0 negated) becomes FMAD a, b, -b",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FADD, 20, {pk(0), immf(4.0f)});
                        op(p, EU_OP_FMOV, 21, {pk(1)});
                        op(p, EU_OP_FADD, 24, {r(20), withMod(immf(1.0f), 1)});
                        op(p, EU_OP_FMUL, out(0), {r(24), r(21)});
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAD, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->src[2].modifier, 1u);
                    }});
    // -(a + 1) * b equals (-a) * b + (-b). The negate has to reach both terms; on a alone the
    // result would be b - a * b.
    rows.push_back({"-(a + 1) * b negates a and b in the FMAD",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FADD, 20, {pk(0), immf(4.0f)});
                        op(p, EU_OP_FMOV, 21, {pk(1)});
                        op(p, EU_OP_FADD, 24, {r(20), immf(1.0f)});
                        op(p, EU_OP_FMUL, out(0), {rm(24, 1), r(21)});
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAD, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->src[0].modifier, 1u);
                        EXPECT_EQ(m->src[2].modifier, 1u);
                    }});
    // As with a shared product, the addition has a second reader, so neither of the two FMULs is
    // rewritten.
    rows.push_back({"a + 1 read by two FMULs stays",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FADD, 20, {pk(0), immf(4.0f)});
                        op(p, EU_OP_FMOV, 21, {pk(1)});
                        op(p, EU_OP_FADD, 24, {r(20), immf(1.0f)});
                        op(p, EU_OP_FMUL, out(0), {r(24), r(21)});
                        op(p, EU_OP_FMUL, out(1), {r(24), pk(2)});
                    },
                    [](MirKit& kit) {
                        EXPECT_NE(find(kit, EU_OP_FADD, 24), nullptr);
                        EXPECT_EQ(find(kit, EU_OP_FMAD), nullptr);
                    }});
    // The same program as the first row, which does merge in a pixel shader, so the version alone
    // decides.
    rows.push_back({"a vertex shader gets no rewrite",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMUL, 24, {r(20), immf(2.0f)});
                        op(p, EU_OP_FADD, out(0), {r(24), k(1)});
                    },
                    [](MirKit& kit) { EXPECT_EQ(find(kit, EU_OP_FMAD), nullptr); }, kVertex});
    // Faults of the rewrite as first read.
    rows.push_back({"a product whose definition is not the only one reaching the addition stays (loop)",
                    [](FlowProgram& p) {
                        // r40 counts the rounds: it goes 1, 2, 3 and the branch returns while it
                        // is below 3, which gives three rounds.
                        p.movImm(0, 40, 0);
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMUL, 24, {r(20), immf(2.0f)});
                        // Two definitions of r24 reach this addition: the FMUL on the first round
                        // and the move below on the other two. Folding the product in would add a
                        // * 2 on every round and lose the moved value.
                        MIR_INST_KRV* head = op(p, EU_OP_FADD, out(0), {r(24), k(1)});
                        op(p, EU_OP_FMOV, 24, {pk(2)});   // the value the next round adds
                        MIR_INST_KRV* inc = op(p, EU_OP_IADD, 40, {r(40), MirKit::imm(1)});
                        (void)inc;
                        MIR_INST_KRV* back = p.cond(0, SCM_FLOW_COND_BRANCH, 40, SCM_CMP_LT, 3);
                        MirKit::jumpTo(back, head);
                    },
                    [](MirKit& kit) {
                        EXPECT_NE(find(kit, EU_OP_FMUL), nullptr);
                        EXPECT_EQ(find(kit, EU_OP_FMAD), nullptr);
                    }});
    // The product is written to an output, which is read when the shader ends. That read is not an
    // instruction in the list, so the FADD only looks like the sole reader; removing the FMUL
    // would leave output 1 unwritten.
    rows.push_back({"a product the shader's exit reads too (an output) stays",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMUL, out(1), {r(20), immf(2.0f)});
                        op(p, EU_OP_FADD, out(0), {r(out(1)), k(1)});
                    },
                    [](MirKit& kit) { EXPECT_NE(find(kit, EU_OP_FMUL, out(1)), nullptr); }});
    // The same rule for the other rewrite: the sum is itself an output, so the addition has to
    // stay although only one FMUL reads it.
    rows.push_back({"a + 1 the shader's exit reads too stays",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FADD, 20, {pk(0), immf(4.0f)});
                        op(p, EU_OP_FADD, out(1), {r(20), immf(1.0f)});
                        op(p, EU_OP_FMUL, out(0), {r(out(1)), pk(1)});
                    },
                    [](MirKit& kit) { EXPECT_NE(find(kit, EU_OP_FADD, out(1)), nullptr); }});
    // split() puts the product and the addition into different blocks. Everything else matches the
    // first row, so the block boundary alone blocks the merge.
    rows.push_back({"a product in another block than the addition stays",
                    [](FlowProgram& p) {
                        op(p, EU_OP_FMOV, 20, {pk(0)});
                        op(p, EU_OP_FMUL, 24, {r(20), immf(2.0f)});
                        split(p);
                        op(p, EU_OP_FADD, out(0), {r(24), k(1)});
                    },
                    [](MirKit& kit) { EXPECT_NE(find(kit, EU_OP_FMUL), nullptr); }});
    // Each row gets its own MirKit inside runRow, so neither tables nor memory counts carry over
    // from one row to the next.
    for (const Row& row : rows)
        runRow(row, fmadPass);
}

TEST(ScmFmad, DotProductEdgeCases) {
    // x in 20..23, y in 24..27 (vectors 5 and 6).
    auto vectors = [](FlowProgram& p, uint32_t x, uint32_t y) {
        // Each x channel holds |c[0..3]| and each y channel |c[4..7]|, so all eight values differ
        // in origin and a term paired with the wrong channel changes the sum.
        for (uint32_t c = 0; c < 4; ++c) {
            op(p, EU_OP_FMOV, x + c, {pk(c)});
            op(p, EU_OP_FMOV, y + c, {pk(4 + c)});
        }
    };
    // FMUL x.a y.b then FMADs; srcs(i) gives term i's sources.
    auto chain = [](FlowProgram& p, std::function<std::vector<MIR_SRC_REG>(uint32_t)> srcs) {
        // Term i writes r(40 + 4i) and adds the sum of the term before it: r40, r44, r48 and
        // finally output 0. The partial sums lie in separate vectors, so none of them overwrites
        // another or an operand.
        std::vector<MIR_SRC_REG> s0 = srcs(0);
        op(p, EU_OP_FMUL, 40, s0);
        for (uint32_t i = 1; i < 4; ++i) {
            std::vector<MIR_SRC_REG> s = srcs(i);
            s.push_back(r(40 + 4 * (i - 1)));
            op(p, EU_OP_FMAD, i == 3 ? out(0) : 40 + 4 * i, s);
        }
    };
    std::vector<Row> rows;
    // auxValue & 3 is the number of terms less one, so 3 means all four. Without the broadcast bit
    // each source steps through its vector, r20 to r23 and r24 to r27.
    rows.push_back({"FMUL and three chained FMADs over x and y become one FMAC",
                    [&](FlowProgram& p) {
                        vectors(p, 20, 24);
                        chain(p, [](uint32_t i) { return std::vector<MIR_SRC_REG>{r(20 + i), r(24 + i)}; });
                    },
                    [](MirKit& kit) {
                        EXPECT_EQ(find(kit, EU_OP_FMAD), nullptr);
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAC, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->auxValue & 3u, 3u);
                        EXPECT_EQ(m->src[0].regNum, 20u);
                        EXPECT_EQ(m->src[1].regNum, 24u);
                        EXPECT_EQ(m->src[0].chanBits & SCM_CHAN_BROADCAST, 0u);
                        // The usages of the FMADs' sources name the FMAC, channels 1 to 3.
                        SCM_COMPILE_STATE_KRV* s = kit.shader()->compileState;
                        // Collects the channels at which the use list names source 0 of the FMAC.
                        // 0xF means channels 0 to 3 are all recorded, so later passes see r21 to
                        // r23 as read as well as r20.
                        uint32_t seen = 0;
                        for (uint32_t u = 0; u < s->uses->count; ++u)
                            if (s->uses->uses[u].inst == m && s->uses->uses[u].source == 0)
                                seen |= 1u << s->uses->uses[u].channel;
                        EXPECT_EQ(seen, 0xFu);
                    }});
    // Source 1 is r25.x's neighbour channel in all four terms, so it cannot step. The broadcast
    // bit makes every term read r25 itself, while source 0 still steps through r20 to r23.
    rows.push_back({"the same source-1 register in every term: broadcast",
                    [&](FlowProgram& p) {
                        vectors(p, 20, 24);
                        chain(p, [](uint32_t i) { return std::vector<MIR_SRC_REG>{r(20 + i), r(25)}; });
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAC, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_NE(m->src[1].chanBits & SCM_CHAN_BROADCAST, 0u);
                        EXPECT_EQ(m->src[1].regNum, 25u);
                    }});
    // An immediate is the same for every term, so the one operand serves all four and no register
    // is needed to hold it.
    rows.push_back({"the same immediate in every term stays in source 1",
                    [&](FlowProgram& p) {
                        vectors(p, 20, 24);
                        chain(p, [](uint32_t i) { return std::vector<MIR_SRC_REG>{r(20 + i), immf(0.5f)}; });
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAC, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->src[1].kind, static_cast<uint32_t>(SCM_MK_IMM));
                        EXPECT_EQ(m->src[1].regNum, fbits(0.5f));
                    }});
    // r48 is the sum after three terms. An FMAC yields only the full sum, so it could not supply
    // the value that the extra FADD reads.
    rows.push_back({"an intermediate sum read elsewhere leaves the chain",
                    [&](FlowProgram& p) {
                        vectors(p, 20, 24);
                        chain(p, [](uint32_t i) { return std::vector<MIR_SRC_REG>{r(20 + i), r(24 + i)}; });
                        op(p, EU_OP_FADD, out(1), {r(48), pk(9)});
                    },
                    [](MirKit& kit) { EXPECT_EQ(find(kit, EU_OP_FMAC), nullptr); }});
    // The terms read r21 to r24 and r33 to r36, and r24 already belongs to the next vector. An
    // FMAC starting at r21 would wrap round and read r20 as its fourth channel.
    rows.push_back({"a chain from channel 1 (r + i leaves the vector, the FMAC would wrap) stays",
                    [&](FlowProgram& p) {
                        for (uint32_t c = 0; c < 8; ++c)
                            op(p, EU_OP_FMOV, 20 + c, {pk(c)});
                        for (uint32_t c = 0; c < 8; ++c)
                            op(p, EU_OP_FMOV, 32 + c, {pk(8 + c)});
                                        chain(p, [](uint32_t i) { return std::vector<MIR_SRC_REG>{r(21 + i), r(33 + i)}; });
                    },
                    [](MirKit& kit) { EXPECT_EQ(find(kit, EU_OP_FMAC), nullptr); }});
    // The third term reads the r22 written by the move in between, so the vector r20 to r23 is not
    // the same at the FMUL as at the later terms. One FMAC reads its whole vector at a single
    // point.
    rows.push_back({"a later term's source written after the FMUL leaves the chain",
                    [&](FlowProgram& p) {
                        vectors(p, 20, 24);
                        op(p, EU_OP_FMUL, 40, {r(20), r(24)});
                        op(p, EU_OP_FMAD, 44, {r(21), r(25), r(40)});
                        op(p, EU_OP_FMOV, 22, {pk(11)});
                        op(p, EU_OP_FMAD, 48, {r(22), r(26), r(44)});
                        op(p, EU_OP_FMAD, out(0), {r(23), r(27), r(48)});
                    },
                    [](MirKit& kit) { EXPECT_EQ(find(kit, EU_OP_FMAC), nullptr); }});
    // A source of an FMAC has one modifier for all its terms. Here only the third term is negated,
    // which that single modifier cannot express.
    rows.push_back({"terms with different negates leave the chain",
                    [&](FlowProgram& p) {
                        vectors(p, 20, 24);
                        chain(p, [](uint32_t i) {
                            return std::vector<MIR_SRC_REG>{rm(20 + i, i == 2 ? 1u : 0u), r(24 + i)};
                        });
                    },
                    [](MirKit& kit) { EXPECT_EQ(find(kit, EU_OP_FMAC), nullptr); }});
    // Saturation on the last FMAD clamps the complete sum, which is just what the FMAC computes,
    // so it can be carried over.
    rows.push_back({"the last FMAD's saturation goes to the FMAC",
                    [&](FlowProgram& p) {
                        vectors(p, 20, 24);
                        chain(p, [](uint32_t i) { return std::vector<MIR_SRC_REG>{r(20 + i), r(24 + i)}; });
                        // chain() appends its last FMAD last, so the back of the list is the
                        // instruction to mark.
                        p.list(0).back()->dstResultMod = 1;
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAC, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->dstResultMod, 1u);
                    }});
    // Reduction (geometry shaders) and expansion.
    auto macOver = [](FlowProgram& p, uint32_t repeat, std::function<void(FlowProgram&)> moves) {
        // Source 0 of the FMAC is always r20 to r23, filled from constants. The caller's moves
        // fill r24 to r27, and repeat is the number of terms less one. The FMAC is returned so
        // that a row can still change it.
        for (uint32_t c = 0; c < 4; ++c)
            op(p, EU_OP_FMOV, 20 + c, {pk(c)});
        moves(p);
        return op(p, EU_OP_FMAC, out(0), {r(20), r(24)}, repeat);
    };
    auto someMoves = [](uint32_t zeroAt) {
        // zeroAt is captured by value because the returned function runs after someMoves has
        // returned.
        return [zeroAt](FlowProgram& p) {
            for (uint32_t c = 0; c < 4; ++c)
                op(p, EU_OP_FMOV, 24 + c, {c == zeroAt ? immf(0.0f) : pk(4 + c)});
        };
    };
    // r27 holds 0.0, so the fourth term adds nothing and the count drops from 3 to 2. Its move has
    // no reader left and is deleted with it.
    rows.push_back({"geometry: a last term times a moved 0.0 is dropped",
                    [&](FlowProgram& p) { macOver(p, 3, someMoves(3)); },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAC, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->auxValue & 3u, 2u);
                        EXPECT_EQ(find(kit, EU_OP_FMOV, 27), nullptr) << "the zero move only fed that term";
                    },
                    kGeometry});
    // Two terms with r25 = 0.0 leave one, and a single term needs no accumulation. The FMUL reads
    // what the moves copied, |c0| and |c4|, instead of r20 and r24.
    rows.push_back({"geometry: a two-term FMAC losing its last term becomes FMUL of the moved values",
                    [&](FlowProgram& p) { macOver(p, 1, someMoves(1)); },
                    [](MirKit& kit) {
                        EXPECT_EQ(find(kit, EU_OP_FMAC), nullptr);
                        MIR_INST_KRV* m = find(kit, EU_OP_FMUL, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->src[0].kind, static_cast<uint32_t>(SCM_MK_CONST_SLOT));
                        EXPECT_EQ(m->src[0].regNum, 0u);
                        EXPECT_EQ(m->src[1].kind, static_cast<uint32_t>(SCM_MK_CONST_SLOT));
                        EXPECT_EQ(m->src[1].regNum, 4u);
                    },
                    kGeometry});
    // The program of the first reduction row under the pixel version: it keeps all four terms,
    // since a zero term is dropped in geometry shaders only.
    rows.push_back({"pixel shader: the zero term stays",
                    [&](FlowProgram& p) { macOver(p, 3, someMoves(3)); },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAC, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->auxValue & 3u, 3u);
                    }});
    // The immediates are 0.25, 0.5, 0.75 and 1.0. Each goes straight into its own term, so the
    // four MOVIMMs lose their reader and are removed.
    rows.push_back({"an FMAC over four moved immediates becomes FMUL and three FMADs, saturating last",
                    [&](FlowProgram& p) {
                        MIR_INST_KRV* x = macOver(p, 3, [](FlowProgram& q) {
                            for (uint32_t c = 0; c < 4; ++c)
                                op(q, EU_OP_MOVIMM, 24 + c, {immf(0.25f * (c + 1))});
                        });
                        x->dstResultMod = 1;
                    },
                    [](MirKit& kit) {
                        EXPECT_EQ(find(kit, EU_OP_FMAC), nullptr);
                        EXPECT_EQ(find(kit, EU_OP_MOVIMM, 24), nullptr);
                        std::vector<MIR_INST_KRV*> terms;
                        for (MIR_INST_KRV* m : kit.list())
                            if ((m->opcode == EU_OP_FMUL || m->opcode == EU_OP_FMAD) && m->dstReg == out(0))
                                terms.push_back(m);
                        // Every term writes output 0 and the next one adds to it, starting with an
                        // FMUL. Only the last may saturate, because clamping a partial sum can
                        // change the result: 1.5 - 1.0 is 0.5, but 0 if 1.5 is first clamped to 1.
                        ASSERT_EQ(terms.size(), 4u);
                        EXPECT_EQ(terms[0]->opcode, EU_OP_FMUL);
                        for (uint32_t k = 0; k < 4; ++k) {
                            EXPECT_EQ(terms[k]->src[0].regNum, 20u + k);
                            EXPECT_EQ(terms[k]->src[1].regNum, fbits(0.25f * (k + 1)));
                            EXPECT_EQ(terms[k]->dstResultMod, k == 3 ? 1u : 0u);
                        }
                    }});
    // The repeat of 3 lets one MOVIMM write 0.75 to r24 through r27. All terms share that value,
    // so the FMAC can stay and read the immediate directly.
    rows.push_back({"one move of one immediate into every channel: the FMAC reads the immediate",
                    [&](FlowProgram& p) {
                        macOver(p, 3, [](FlowProgram& q) { op(q, EU_OP_MOVIMM, 24, {immf(0.75f)}, 3); });
                    },
                    [](MirKit& kit) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FMAC, out(0));
                        ASSERT_NE(m, nullptr);
                        EXPECT_EQ(m->src[1].kind, static_cast<uint32_t>(SCM_MK_IMM));
                        EXPECT_EQ(find(kit, EU_OP_MOVIMM, 24), nullptr);
                    }});
    // At the FMAC the four channels hold 0.75, 0.75, 2.0 and 0.75. Taking the first move for all
    // of them would lose the 2.0, so each term has to look up its own definition.
    rows.push_back({"a channel moved again after the four-channel move: no shortcut",
                    [&](FlowProgram& p) {
                        macOver(p, 3, [](FlowProgram& q) {
                            op(q, EU_OP_MOVIMM, 24, {immf(0.75f)}, 3);
                            op(q, EU_OP_MOVIMM, 26, {immf(2.0f)});
                        });
                    },
                    [](MirKit& kit) {
                        EXPECT_EQ(find(kit, EU_OP_FMAC), nullptr) << "expanded term by term";
                        MIR_INST_KRV* third = nullptr;
                        // The third term is found by its x operand, r22, because all the terms
                        // write the same destination.
                        for (MIR_INST_KRV* m : kit.list())
                            if (m->opcode == EU_OP_FMAD && m->src[0].regNum == 22u)
                                third = m;
                        ASSERT_NE(third, nullptr);
                        EXPECT_EQ(third->src[1].regNum, fbits(2.0f));
                    }});
    // The FMAC writes r21, which is also x of its second term. Expanded, the first FMUL would
    // overwrite r21 before that term reads it, whereas the FMAC reads all its sources first.
    rows.push_back({"an FMAC whose destination a later term reads stays",
                    [&](FlowProgram& p) {
                        for (uint32_t c = 0; c < 4; ++c)
                            op(p, EU_OP_FMOV, 20 + c, {pk(c)});
                        for (uint32_t c = 0; c < 4; ++c)
                            op(p, EU_OP_MOVIMM, 24 + c, {immf(0.5f + c)});
                        op(p, EU_OP_FMAC, 21, {r(20), r(24)}, 3);
                        op(p, EU_OP_FMOV, out(0), {r(21)});
                    },
                    [](MirKit& kit) { EXPECT_NE(find(kit, EU_OP_FMAC), nullptr); }});
    for (const Row& row : rows)
        runRow(row, dpxPass);
}

// The tables as the passes find them: stale (rebuilt, the bit cleared) or
// freed (rebuilt); a stale table would name the FADD's old product.
TEST(ScmFmad, PassesRebuildStaleOrAbsentTables) {
    // Round 0 frees the tables and round 1 leaves the old ones in place with the stale bit set.
    // Both must lead to the same result.
    for (int stale = 0; stale < 2; ++stale) {
        MirKit kit;
        FlowProgram p(kit);
        op(p, EU_OP_FMOV, 20, {pk(0)});
        MIR_INST_KRV* old = op(p, EU_OP_FMUL, 24, {r(20), immf(2.0f)});
        MIR_INST_KRV* a = op(p, EU_OP_FADD, out(0), {r(24), k(1)});
        p.link();
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        // The order matters: the register class is chosen first, then the space is allocated, then
        // the webs are made. The flow data can be freed afterwards, and the webs with their
        // definitions and uses remain.
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
        ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
        scmFreeRoutineFlowSpace(sh);
        // The MIR changes after the build: the FADD now adds a plain register.
        a->src[0] = r(20);
        // The old tables still link source 0 of the FADD to this FMUL. A pass that relied on them
        // would merge the two, although the FADD now reads r20 and nothing reads r24.
        old->src[1] = r(20);
        if (stale)
            sh->infoFlags |= SCM_INF_TABLES_STALE;
        else
            scmFreeWebsDefsUsesSpace(sh);
        EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(fmadPass(sh), SCM_OK); }, floatOptions()));
        // The program now adds a plain register and a constant with no product involved, so an
        // FMAD could only come from outdated tables.
        EXPECT_EQ(find(kit, EU_OP_FMAD), nullptr) << "stale " << stale;
        EXPECT_EQ(sh->infoFlags & SCM_INF_TABLES_STALE, 0u);
        // The pass leaves the tables it rebuilt allocated, so the test has to free them before the
        // next round.
        scmFreeWebsDefsUsesSpace(sh);
    }
}

// Seeded programs through each pass alone, then through the driver's steps
// with every gate on and with only these three.
TEST(ScmFmad, SeededProgramsKeepTheirResults) {
    const uint32_t versions[] = {kPixel, kGeometry};
    int changed = 0;
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        for (uint32_t v : versions) {
            // 0 is the FMAD merge alone, 1 the dot product pass, 2 the CLD_IO pass, 3 the driver's
            // steps with all their gates open and 4 the driver with only these three.
            for (int which = 0; which < 5; ++which) {
                SCOPED_TRACE("seed " + std::to_string(seed) + " pass " + std::to_string(which));
                MirKit kit(v);
                FlowProgram p(kit);
                genfmad::generateFmadProgram(p, seed);
                p.link();
                SCM_SHADER_INFO_KRV* sh = kit.shader();
                ASSERT_EQ(buildAll(sh), SCM_OK);
                // The pass rewrites the instructions in place, so the listing has to be taken
                // first. It serves both the failure message and the comparison that detects a
                // change.
                const std::string before = mirProgramListing(sh);
                auto run = [&] {
                    if (which == 0) {
                        EXPECT_EQ(fmadPass(sh), SCM_OK);
                    } else if (which == 1) {
                        EXPECT_EQ(dpxPass(sh), SCM_OK);
                    } else if (which == 2) {
                        EXPECT_EQ(scmCombineCLDIO_krv(sh), SCM_OK);
                    } else {
                        // The driver's steps look at these gates, while the passes called directly
                        // above run without them being set.
                        sh->optionFlags = which == 3 ? redundancyStepBits()
                                                     : SCM_OPT_BIT(SCM_OPT_DPX) | SCM_OPT_BIT(SCM_OPT_COMBINE_CLDIO) |
                                                           SCM_OPT_BIT(SCM_OPT_FMUL_FADD_TO_FMAD);
                        EXPECT_EQ(runRedundancySteps(sh).result, SCM_OK);
                    }
                };
                ASSERT_TRUE(mirSameResults(sh, run, floatOptions())) << before << "\nafter:\n"
                                                                     << mirProgramListing(sh);
                EXPECT_EQ(checkAllFlow(sh), "");
                // Compares listings, so a run counts once however many instructions were
                // rewritten.
                changed += mirProgramListing(sh) != before ? 1 : 0;
                scmFreeWebsDefsUsesSpace(sh);
            }
        }
    }
    // A pass that did nothing would satisfy every check above. 30 seeds, 2 versions and 5 ways of
    // running make 300 runs, and more than a third of them must show a change.
    EXPECT_GT(changed, 100) << "the programs hold the shapes the passes rewrite";
}

// Out of memory at every allocation of each pass (the table rebuild and the
// records of the FMAC expansion and the CLD_IO copies): the program keeps
// its results, nothing leaks, and a failed expansion or copy leaves the
// instruction it would replace.
TEST(ScmFmad, OutOfMemoryAtEveryAllocation) {
    const Pass passes[] = {fmadPass, dpxPass, [](SCM_SHADER_INFO_KRV* sh) { return scmCombineCLDIO_krv(sh); }};
    for (int which = 0; which < 3; ++which) {
        bool sawFailure = false;
        // Each round fails allocation n and builds the same program anew, since a pass may have
        // rewritten part of it before it failed. The loop ends at the first n that the pass does
        // not reach, so every allocation has failed once.
        for (uint64_t n = 1;; ++n) {
            MirKit kit(kGeometry);
            FlowProgram p(kit);
            genfmad::generateFmadProgram(p, 11, 12);
            p.link();
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            ASSERT_EQ(buildAll(sh), SCM_OK);
            const size_t live = kit.fake().liveBlocks();
            uint64_t base = 0;
            int32_t r = 0;
            bool ranOut = false;
            EXPECT_TRUE(mirSameResults(sh,
                                       [&] {
                                           // Only the pass's own allocations count, so the counter
                                           // is read right before it. If the pass made fewer than
                                           // n calls, the failure never happened and this round is
                                           // the complete run.
                                           base = kit.fake().calls();
                                           kit.fake().failAt(n);
                                           r = passes[which](sh);
                                           ranOut = kit.fake().calls() - base >= n;
                                           // Failing is switched off inside the lambda, so that
                                           // the run of the interpreter after the pass can
                                           // allocate again.
                                           kit.fake().failAt(0);
                                       },
                                       floatOptions()))
                << "pass " << which << " allocation " << n;
            scmFreeWebsDefsUsesSpace(sh);
            EXPECT_EQ(kit.fake().liveBlocks(), live) << "pass " << which << " allocation " << n;
            // A path that gives up early must still release the compile lock, or the next
            // compilation would wait for it.
            EXPECT_TRUE(compileLockFree());
            if (!ranOut) {
                EXPECT_EQ(r, SCM_OK);
                break;
            }
            // Not every failed allocation has to be reported, since a pass may go on without the
            // memory. At least one has to come back as SCM_E_OUTOFMEMORY.
            sawFailure = sawFailure || r == SCM_E_OUTOFMEMORY;
            // Stops the loop if the number of allocations keeps growing with n instead of reaching
            // an end.
            ASSERT_LT(n, 3000u);
        }
        EXPECT_TRUE(sawFailure) << "pass " << which;
    }
}

}  // namespace

namespace {

// Hands out every record left in the MIR pool, so the next insertion needs a
// new block of compiler memory.
void fillMirPool(SCM_SHADER_INFO_KRV* sh) {
    // Walks to the last block of the pool and uses up its records. They are never linked into a
    // routine, so the instruction list and the program's results do not change.
    SCM_LINKED_MEMORY_KRV* b = &sh->mirPool;
    while (b->nextBlock != nullptr)
        b = b->nextBlock;
    while (b->used < b->capacity)
        ASSERT_NE(scmGetMirInstFromFree_krv(sh), nullptr);
}

// An FMAC expansion that finds no record for its instructions stops before
// deleting anything: the FMAC and its moves stay, nothing half-built remains.
TEST(ScmFmad, ExpansionWithoutAFreeRecordLeavesTheFmac) {
    MirKit kit;
    FlowProgram p(kit);
    for (uint32_t c = 0; c < 4; ++c)
        op(p, EU_OP_FMOV, 20 + c, {pk(c)});
    // Four different immediates, 0.5 to 3.5, rule out the shortcut of one shared immediate, so the
    // pass has to expand the FMAC and needs new records.
    for (uint32_t c = 0; c < 4; ++c)
        op(p, EU_OP_MOVIMM, 24 + c, {immf(0.5f + c)});
    MIR_INST_KRV* mac = op(p, EU_OP_FMAC, out(0), {r(20), r(24)}, 3);
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // The tables are built beforehand so that the pass finds them ready. Otherwise the one failing
    // allocation would hit the table rebuild and the expansion would never be tried.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
    scmFreeRoutineFlowSpace(sh);
    const size_t before = kit.list().size();
    int32_t r = 0;
    EXPECT_TRUE(mirSameResults(sh, [&] {
        // The pool is emptied before the failure is armed. The first allocation the pass makes is
        // then the new block for its records, and that is the one that fails.
        fillMirPool(sh);
        kit.fake().failAt(1);
        r = dpxPass(sh);
        kit.fake().failAt(0);
    }));
    EXPECT_EQ(r, SCM_E_OUTOFMEMORY);
    // The same length, with the FMAC still in the list and no FMAD present, shows that neither a
    // deletion nor a part of the expansion took place.
    EXPECT_EQ(kit.list().size(), before);
    EXPECT_TRUE(inList(kit, mac));
    EXPECT_EQ(mac->opcode, EU_OP_FMAC);
    EXPECT_EQ(find(kit, EU_OP_FMAD), nullptr);
    scmFreeWebsDefsUsesSpace(sh);
}

// The CLD_IO copy likewise: without a record the reader keeps its register
// read and the load stays.
TEST(ScmFmad, CldioCopyWithoutAFreeRecordLeavesLoadAndReader) {
    MirKit kit;
    FlowProgram p(kit);
    op(p, EU_OP_MOVIMM, 200, {MirKit::imm(1)});
    MIR_SRC_REG idx = r(200);
    // The index is the single register r200, so it is marked as broadcast and does not step to
    // r201.
    idx.chanBits |= SCM_CHAN_BROADCAST;
    MIR_INST_KRV* ld = op(p, EU_OP_CLD_IO, 16, {idx, MirKit::imm(2u << 11)});
    // The only reader of the loaded r16. The pass would serve it from a copy of the load, which
    // takes a new record.
    MIR_INST_KRV* add = op(p, EU_OP_FADD, out(0), {r(16), k(5)});
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // As in the test before, ready tables make sure that the failing allocation is the one for the
    // copy.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
    scmFreeRoutineFlowSpace(sh);
    int32_t r = 0;
    EXPECT_TRUE(mirSameResults(sh, [&] {
        fillMirPool(sh);
        kit.fake().failAt(1);
        r = scmCombineCLDIO_krv(sh);
        kit.fake().failAt(0);
    }));
    EXPECT_EQ(r, SCM_E_OUTOFMEMORY);
    EXPECT_TRUE(inList(kit, ld));
    // The load still writes a general register and the reader still reads one. If only one side
    // had been changed, the FADD would read a value that nobody wrote.
    EXPECT_EQ(ld->dstKind, static_cast<uint32_t>(SCM_MK_R));
    EXPECT_EQ(add->src[0].kind, static_cast<uint32_t>(SCM_MK_R));
    // The two are still neighbours, so no unfinished copy was left between them.
    EXPECT_EQ(add->prev, ld);
    scmFreeWebsDefsUsesSpace(sh);
}

}  // namespace
