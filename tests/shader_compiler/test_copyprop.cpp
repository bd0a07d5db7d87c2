// Local and global copy propagation: the edge cases as one table, each row
// also run on the interpreter before and after the pass; the immediate forms
// of samples and input loads checked field by field against values worked
// out by hand; seeded programs through the pass; out of memory.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/copyprop_gen.h"
#include "kit/program_gen.h"
#include "scm_redundancy.h"

using namespace scmkit;
using namespace copytest;

namespace {

MIR_SRC_REG imm(uint32_t v) { return MirKit::imm(v); }
MIR_SRC_REG immf(float f) { return MirKit::immf(f); }

int32_t globalPass(SCM_SHADER_INFO_KRV* sh, int* changed = nullptr) { return scmGlobalCopyProp_krv(sh, changed); }

// One row: builds its program, runs the pass (checked on the interpreter
// unless the row says the interpreter cannot run it), then its own checks.
struct Row {
    std::string name;
    std::function<void(FlowProgram&, MirKit&)> build;
    std::function<void(MirKit&, int changed)> check;
    bool interpret = true;
    uint32_t version = 0xFFFF0500u;
};

MIR_INST_KRV* find(MirKit& kit, uint32_t opcode, uint32_t dst) {
    for (MIR_INST_KRV* m : kit.list())
        if (m->opcode == opcode && m->dstReg == dst)
            return m;
    return nullptr;
}

MIR_INST_KRV* guarded(MIR_INST_KRV* m, uint32_t p, bool negate) {
    m->pred[SCM_PRED_GUARD].valid = 1;
    m->pred[SCM_PRED_GUARD].reg = p;
    m->pred[SCM_PRED_GUARD].negate = negate ? 1 : 0;
    return m;
}

MIR_INST_KRV* predCopy(FlowProgram& p, uint32_t dst, MIR_SRC_REG src) {
    MIR_INST_KRV* m = p.emit(0, EU_OP_FMOV);
    m->dstReg = dst;
    m->dstKind = SCM_MK_P;
    m->src[0] = src;
    return m;
}

// A sample of `opcode` whose coordinates are r(coord)..: count coordinates,
// result to r(40..43), followed by a use.
MIR_INST_KRV* sample(FlowProgram& p, uint32_t opcode, uint32_t coord, uint32_t count) {
    MIR_INST_KRV* s = op(p, opcode, 40, {r(coord)}, 3);
    s->texWord = 0xFu | (2u << 4) | ((count - 1u) << 24);
    s->mirFlags |= static_cast<u64>((1u << count) - 1u) << SCM_MIRF_CHAN_SHIFT;
    s->mirFlags2 = (s->mirFlags2 & ~SCM_MIRF2_CHAN_MASK) | 15u;
    s->dstWriteMask = 0xF;
    op(p, EU_OP_FADD, out(0), {r(40), r(41)});
    return s;
}

void runRow(const Row& row) {
    SCOPED_TRACE(row.name);
    MirKit kit(row.version);
    FlowProgram p(kit);
    row.build(p, kit);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    int changed = -1;
    int32_t result = 0;
    const size_t live = kit.fake().liveBlocks();
    auto pass = [&] { result = globalPass(kit.shader(), &changed); };
    if (row.interpret)
        EXPECT_TRUE(mirSameResults(kit.shader(), pass));
    else
        pass();
    EXPECT_EQ(result, SCM_OK);
    EXPECT_EQ(kit.fake().liveBlocks(), live) << "tables left behind";
    row.check(kit, changed);
}

TEST(ScmCopyProp, EdgeCases) {
    std::vector<Row> rows;
    rows.push_back({"a self-copy is deleted without a change; a saturating one stays",
                    [](FlowProgram& p, MirKit&) {
                        op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        op(p, EU_OP_MOV, 20, {r(20)});
                        MIR_INST_KRV* sat = op(p, EU_OP_MOV, 20, {r(20)});
                        sat->dstResultMod = 1;
                        op(p, EU_OP_FADD, out(0), {r(20), k(2)});
                    },
                    [](MirKit& kit, int changed) {
                        EXPECT_EQ(count(kit, EU_OP_MOV), 1u);
                        EXPECT_EQ(find(kit, EU_OP_MOV, 20)->dstResultMod, 1u);
                        EXPECT_EQ(changed, 0);
                    }});
    rows.push_back({"a copy into an output register works in its block only",
                    [](FlowProgram& p, MirKit&) {
                        op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        fmov(p, out(3), 20);
                        op(p, EU_OP_FADD, out(0), {r(out(3)), k(2)});
                        split(p);
                        op(p, EU_OP_FADD, out(1), {r(out(3)), k(2)});
                    },
                    [](MirKit& kit, int changed) {
                        EXPECT_EQ(changed, 1);
                        EXPECT_EQ(find(kit, EU_OP_FADD, out(0))->src[0].regNum, 20u);
                        EXPECT_EQ(find(kit, EU_OP_FADD, out(1))->src[0].regNum, out(3)) << "another block";
                    }});
    rows.push_back({"a copy reaches a later block when no path overwrites it",
                    [](FlowProgram& p, MirKit&) {
                        op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        fmov(p, 24, 20);
                        split(p);
                        op(p, EU_OP_FADD, out(0), {r(24), k(2)});
                    },
                    [](MirKit& kit, int) { EXPECT_EQ(find(kit, EU_OP_FADD, out(0))->src[0].regNum, 20u); }});
    rows.push_back({"a source overwritten on one path keeps the read",
                    [](FlowProgram& p, MirKit&) {
                        op(p, EU_OP_FADD, 20, {k(0), k(1)});
                        fmov(p, 24, 20);
                        MIR_INST_KRV* skip = p.cond(0, SCM_FLOW_COND_BRANCH, 20, SCM_CMP_GT, 0x3F000000u);
                        op(p, EU_OP_FADD, 20, {k(3), k(1)});
                        MIR_INST_KRV* join = op(p, EU_OP_FADD, out(0), {r(24), r(20)});
                        MirKit::jumpTo(skip, join);
                    },
                    [](MirKit& kit, int) { EXPECT_EQ(find(kit, EU_OP_FADD, out(0))->src[0].regNum, 24u); }});
    // The if/else diamond: the arms copy sources `a` and `b` into r24.
    auto diamond = [](uint32_t a, uint32_t b) {
        return [a, b](FlowProgram& p, MirKit&) {
            op(p, EU_OP_FADD, 20, {k(0), k(1)});
            op(p, EU_OP_FADD, 21, {k(3), k(1)});
            MIR_INST_KRV* toElse = p.cond(0, SCM_FLOW_COND_BRANCH, 20, SCM_CMP_GT, 0x3F000000u);
            fmov(p, 24, a);
            MIR_INST_KRV* toJoin = p.branch(0, EU_OP_JUMP, SCM_FLOW_COND_BRANCH, nullptr);
            MIR_INST_KRV* elseFirst = fmov(p, 24, b);
            MIR_INST_KRV* join = op(p, EU_OP_FADD, out(0), {r(24), k(2)});
            op(p, EU_OP_FADD, out(1), {r(20), r(21)});
            MirKit::jumpTo(toElse, elseFirst);
            MirKit::jumpTo(toJoin, join);
        };
    };
    rows.push_back({"copies of different sources in the two arms do not reach the join", diamond(20, 21),
                    [](MirKit& kit, int) { EXPECT_EQ(find(kit, EU_OP_FADD, out(0))->src[0].regNum, 24u); }});
    rows.push_back({"the same copy in both arms reaches the join", diamond(20, 20),
                    [](MirKit& kit, int) { EXPECT_EQ(find(kit, EU_OP_FADD, out(0))->src[0].regNum, 20u); }});
    rows.push_back({"a guard that is a copy of false deletes the instruction",
                    [](FlowProgram& p, MirKit&) {
                        predCopy(p, 6160, imm(0));
                        op(p, EU_OP_FADD, out(0), {k(0), k(1)});
                        guarded(op(p, EU_OP_FADD, out(0), {k(2), k(1)}), 6160, false);
                    },
                    [](MirKit& kit, int) {
                        EXPECT_EQ(count(kit, EU_OP_FADD), 1u);
                        EXPECT_EQ(find(kit, EU_OP_FADD, out(0))->src[0].regNum, 0u);
                    }});
    rows.push_back({"a negated guard that is a copy of false is removed",
                    [](FlowProgram& p, MirKit&) {
                        predCopy(p, 6160, imm(0));
                        op(p, EU_OP_FADD, out(0), {k(0), k(1)});
                        guarded(op(p, EU_OP_FADD, out(0), {k(2), k(1)}), 6160, true);
                    },
                    [](MirKit& kit, int) {
                        EXPECT_EQ(count(kit, EU_OP_FADD), 2u);
                        for (MIR_INST_KRV* m : kit.list())
                            EXPECT_EQ(m->pred[SCM_PRED_GUARD].valid, 0u);
                    }});
    rows.push_back({"a repeated read of four non-copies and two copies keeps its source",
                    [](FlowProgram& p, MirKit&) {
                        op(p, EU_OP_FADD, 32, {k(0), k(1)}, 3);
                        op(p, EU_OP_FADD, 16, {k(4), k(1)}, 3);
                        op(p, EU_OP_FMOV, 16, {r(32)}, 1);
                        op(p, EU_OP_FADD, out(0), {r(16), k(8)}, 3);
                    },
                    [](MirKit& kit, int) { EXPECT_EQ(find(kit, EU_OP_FADD, out(0))->src[0].regNum, 16u); }});
    rows.push_back({"a repeated read of four stepping copies reads their sources",
                    [](FlowProgram& p, MirKit&) {
                        op(p, EU_OP_FADD, 32, {k(0), k(1)}, 3);
                        op(p, EU_OP_FMOV, 16, {r(32)}, 3);
                        op(p, EU_OP_FADD, out(0), {r(16), k(8)}, 3);
                    },
                    [](MirKit& kit, int) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FADD, out(0));
                        EXPECT_EQ(m->src[0].regNum, 32u);
                        EXPECT_EQ(m->src[0].chanBits & SCM_CHAN_BROADCAST, 0u);
                    }});
    rows.push_back({"a repeated read of four copies of one register reads it broadcast",
                    [](FlowProgram& p, MirKit&) {
                        op(p, EU_OP_FADD, 32, {k(0), k(1)});
                        MIR_INST_KRV* c = op(p, EU_OP_FMOV, 16, {r(32)}, 3);
                        c->src[0].chanBits |= SCM_CHAN_BROADCAST;
                        op(p, EU_OP_FADD, out(0), {r(16), k(8)}, 3);
                    },
                    [](MirKit& kit, int) {
                        MIR_INST_KRV* m = find(kit, EU_OP_FADD, out(0));
                        EXPECT_EQ(m->src[0].regNum, 32u);
                        EXPECT_NE(m->src[0].chanBits & SCM_CHAN_BROADCAST, 0u);
                    }});
    rows.push_back({"a stepping copy of inputs records each channel's own input",
                    [](FlowProgram& p, MirKit&) {
                        op(p, EU_OP_FMOV, 16, {MirKit::of(SCM_MK_V, SCM_REG_INPUT_BASE)}, 1);
                        op(p, EU_OP_FADD, out(0), {r(17), k(8)});
                    },
                    [](MirKit& kit, int) {
                        EXPECT_EQ(find(kit, EU_OP_FADD, out(0))->src[0].regNum, SCM_REG_INPUT_BASE + 1u);
                    }});
    rows.push_back({"a rewritten source selects the channel of its new register",
                    [](FlowProgram& p, MirKit&) {
                        op(p, EU_OP_FADD, 32, {k(0), k(1)}, 3);
                        fmov(p, 21, 34);
                        MIR_INST_KRV* use = op(p, EU_OP_FADD, out(0), {r(21), k(2)});
                        use->src[0].chanBits = static_cast<uint8_t>(1u << SCM_CHAN_SEL_SHIFT);
                        use->src[0].swizzle[0] = 1;
                        use->src[0].swizzle[1] = 2;
                        use->src[0].swizzle[2] = 3;
                        use->src[0].swizzle[3] = 0;
                    },
                    [](MirKit& kit, int) {
                        const MIR_SRC_REG& s = find(kit, EU_OP_FADD, out(0))->src[0];
                        EXPECT_EQ(s.regNum, 34u);
                        EXPECT_EQ((s.chanBits & SCM_CHAN_SEL_MASK) >> SCM_CHAN_SEL_SHIFT, 2u);
                        EXPECT_EQ(s.swizzle[0], 2u);
                        EXPECT_EQ(s.swizzle[1], 3u);
                    }});
    rows.push_back({"a repeated copy onto its own later sources records only what holds",
                    [](FlowProgram& p, MirKit&) {
                        op(p, EU_OP_FADD, 76, {k(0), k(1)}, 3);
                        op(p, EU_OP_MOV, 76, {r(77)}, 2);   // r76..r78 <- r77..r79
                        op(p, EU_OP_FADD, out(0), {r(76), k(2)}, 3);
                        op(p, EU_OP_FADD, out(1), {r(78), k(2)});
                    },
                    [](MirKit& kit, int) {
                        EXPECT_EQ(find(kit, EU_OP_FADD, out(0))->src[0].regNum, 76u);
                        EXPECT_EQ(find(kit, EU_OP_FADD, out(1))->src[0].regNum, 79u) << "r78 <- r79 holds";
                    }});
    for (const Row& row : rows)
        runRow(row);
}

// Two registers holding the same immediate at a block's end: the copy
// between them (made elsewhere in the shader) is made by that block too.
TEST(ScmCopyProp, EqualImmediatesMakeTheCopyBetweenThem) {
    MirKit kit;
    FlowProgram p(kit);
    op(p, EU_OP_FMOV, 20, {imm(5)});
    op(p, EU_OP_FMOV, 24, {imm(5)});
    split(p);
    op(p, EU_OP_FADD, out(0), {r(20), k(2)});
    op(p, EU_OP_FADD, 24, {k(0), k(1)});
    op(p, EU_OP_FMOV, 20, {r(24)});
    op(p, EU_OP_FADD, out(1), {r(20), k(2)});
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    const size_t live = kit.fake().liveBlocks();
    ASSERT_EQ(scmSetInitialCPVec(sh), SCM_OK);
    const uint32_t between = scmIsExistInACP(sh, 20, SCM_MK_R, 24, SCM_MK_R, SCM_ACP_GLOBAL);
    const uint32_t five = scmIsExistInACP(sh, 20, SCM_MK_R, 5, SCM_MK_IMM, SCM_ACP_GLOBAL);
    ASSERT_NE(between, SCM_NONE);
    ASSERT_NE(five, SCM_NONE);
    EXPECT_EQ(scmIsExistInACP(sh, 24, SCM_MK_R, 20, SCM_MK_R, SCM_ACP_GLOBAL), SCM_NONE);
    auto bit = [](const uint32_t* v, uint32_t i) { return (v[i / 32] >> (i % 32)) & 1u; };
    const CP_VECTORS_KRV* a = static_cast<const CP_VECTORS_KRV*>(kit.block(2)->cpVectors);
    const CP_VECTORS_KRV* b = static_cast<const CP_VECTORS_KRV*>(kit.block(3)->cpVectors);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(bit(a->cpGen, five), 1u);
    EXPECT_EQ(bit(a->cpGen, between), 1u) << "r20 and r24 both hold 5";
    EXPECT_EQ(bit(a->cpKill, between), 0u);
    EXPECT_EQ(bit(b->cpGen, between), 1u) << "the copy itself";
    EXPECT_EQ(bit(b->cpKill, five), 1u);
    for (uint32_t i = 0; i < kit.routine()->blockCapacity; ++i) {
        scmFreeCompilerMemory_krv(kit.ci(), kit.block(i)->cpVectors);
        kit.block(i)->cpVectors = nullptr;
    }
    scmFreeACPSet_krv(sh, SCM_ACP_GLOBAL);
    EXPECT_EQ(kit.fake().liveBlocks(), live);
    EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(globalPass(sh), SCM_OK); }));
}

// An emit and a sample name their register operand by its vector, at the
// first channel their channel mask enables: a copy reaches such an operand
// only from a register on that channel, or the word would read the copy
// source's vector at the old channel. The register the word reads is worked
// out from that rule and must hold the copied value; an ALU operand reads
// the register it names and takes any channel.
TEST(ScmCopyProp, OperandsNamedByTheirVectorKeepTheirChannel) {
    struct Case {
        const char* name;
        uint32_t opcode;
        uint32_t mask;     // the channel mask, one channel
        uint32_t source;   // the copy's source: r20..r23 written by the FADDs
        bool propagates;
    };
    const uint32_t kSamp = EU_OP_SAMP;
    const Case cases[] = {
        {"emit of channel x from channel x", EU_OP_EMIT, 1, 20, true},
        {"emit of channel x from channel y", EU_OP_EMIT, 1, 21, false},
        {"emit of channel y from channel z", EU_OP_EMIT, 2, 22, false},
        {"emit of channel y from channel y", EU_OP_EMIT, 2, 21, true},
        {"sample of channel x from channel w", kSamp, 1, 23, false},
        {"ALU read from channel y", EU_OP_FADD, 0, 21, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MirKit kit;
        FlowProgram p(kit);
        for (uint32_t ch = 0; ch < 4; ++ch)
            op(p, EU_OP_FADD, 20 + ch, {k(ch), k(4)});
        const uint32_t copy = 24 + (c.mask == 2 ? 1u : 0u);   // on the channel the mask enables
        fmov(p, copy, c.source);
        MIR_INST_KRV* user;
        if (c.opcode == EU_OP_EMIT) {
            user = p.emit(0, EU_OP_EMIT);
            user->src[0] = r(copy);
            user->src[1] = imm(0x11);
        } else if (c.opcode == kSamp) {
            user = op(p, kSamp, 40, {r(copy)});
            user->texWord = 0xFu | (2u << 4);
            user->dstWriteMask = 0xF;
            op(p, EU_OP_FADD, out(1), {r(40), r(41)});
        } else {
            user = op(p, EU_OP_FADD, out(0), {r(copy), k(2)});
        }
        user->mirFlags |= static_cast<u64>(c.mask) << SCM_MIRF_CHAN_SHIFT;
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        ASSERT_EQ(globalPass(kit.shader()), SCM_OK);
        const uint32_t reg = user->src[0].regNum;
        EXPECT_EQ(reg != copy, c.propagates) << "reads r" << reg;
        uint32_t named = reg;
        if (c.mask != 0) {
            uint32_t first = 0;
            while (!((c.mask >> first) & 1u))
                ++first;
            named = (reg & ~3u) + first;
        }
        EXPECT_TRUE(named == copy || named == c.source) << "the word reads r" << named;
    }
}

// The immediate forms, by hand: 5 in control bits 10-22 with bit 9 set, one
// coordinate fewer.
TEST(ScmCopyProp, SampleImmediates) {
    struct Case {
        const char* name;
        uint32_t opcode;
        MIR_SRC_REG value;
        bool buffer;
        uint32_t wantOpcode;
        uint32_t wantImm;   // texImm bits 9-22, when rewritten
    };
    const Case cases[] = {
        {"SAMP_LD of 5", EU_OP_SAMP_LD, imm(5), false, EU_OP_SAMP_LD_IMM, (5u << 10) | (1u << 9)},
        {"SAMP_LD of 8192", EU_OP_SAMP_LD, imm(8192), false, EU_OP_SAMP_LD, 0},
        {"SAMP_LD of a buffer", EU_OP_SAMP_LD, imm(5), true, EU_OP_SAMP_LD, 0},
        {"SAMP_L of 1.5", EU_OP_SAMP_L, immf(1.5f), false, EU_OP_SAMP_L_IMM, (0x180u << 10) | (1u << 9)},
        {"SAMP_L of -0.5", EU_OP_SAMP_L, immf(-0.5f), false, EU_OP_SAMP_L_IMM, ((0x2000u - 0x80u) << 10) | (1u << 9)},
        {"SAMP_LD2DMS of 3", EU_OP_SAMP_LD2DMS, imm(3), false, EU_OP_SAMP_LD2DMS_IMM, (3u << 10) | (1u << 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MirKit kit;
        if (c.buffer)
            kit.shader()->resourceDecl[2].dimension = 1;
        FlowProgram p(kit);
        op(p, EU_OP_FADD, 20, {k(0), k(1)}, 1);
        op(p, EU_OP_FMOV, 22, {c.value});
        MIR_INST_KRV* s = sample(p, c.opcode, 20, 3);
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        ASSERT_EQ(globalPass(kit.shader()), SCM_OK);
        EXPECT_EQ(s->opcode, c.wantOpcode);
        if (c.wantOpcode != c.opcode) {
            EXPECT_EQ(s->texImm & 0x007FFE00u, c.wantImm);
            EXPECT_EQ((s->texWord >> 24) & 3u, 1u) << "two coordinates left";
            EXPECT_EQ((s->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT, 3u);
        } else {
            EXPECT_EQ(s->texImm, 0u);
            EXPECT_EQ((s->texWord >> 24) & 3u, 2u);
        }
        EXPECT_EQ(s->src[0].regNum, 20u);
    }
}

TEST(ScmCopyProp, ConstantInputIndices) {
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t opcode;
        uint32_t slot;        // source holding the index
        uint32_t value;
        uint32_t wantOpcode;
    };
    const Case cases[] = {
        {"index 40 past range 31", 0xFFFF0500u, EU_OP_ILD_IO, 0, 40, EU_OP_FMOV},
        {"index 31 at range 31", 0xFFFF0500u, EU_OP_ILD_IO, 0, 31, EU_OP_ILD},
        {"triangle vertex 3", 0xFFFD0400u, EU_OP_ILD_IV, 1, 3, EU_OP_FMOV},
        {"triangle vertex 2", 0xFFFD0400u, EU_OP_ILD_IV, 1, 2, EU_OP_ILD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MirKit kit(c.version);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        sh->inputMap.rangeMin = 8;
        sh->inputMap.rangeMax = 31;
        sh->gsInputPrimitive = 3;
        FlowProgram p(kit);
        op(p, EU_OP_FMOV, 24, {imm(c.value)});
        MIR_INST_KRV* ld = op(p, c.opcode, 40, {MirKit::of(SCM_MK_V, SCM_REG_INPUT_BASE), imm(0x1000u), imm(16)});
        ld->src[c.slot] = r(24);
        op(p, EU_OP_FADD, out(0), {r(40), k(0)});
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        ASSERT_EQ(globalPass(sh), SCM_OK);
        EXPECT_EQ(ld->opcode, c.wantOpcode);
        if (c.wantOpcode == EU_OP_FMOV) {
            EXPECT_EQ(ld->src[0].kind, SCM_MK_PDC);
            EXPECT_EQ(ld->src[0].regNum, SCM_PDC_ZERO);
        } else {
            EXPECT_EQ(ld->src[c.slot].regNum, c.value);
        }
    }
    EXPECT_EQ(scmGsInputPrimitiveVertices_krv(1), 1u);
    EXPECT_EQ(scmGsInputPrimitiveVertices_krv(3), 3u);
    EXPECT_EQ(scmGsInputPrimitiveVertices_krv(6), 4u);
    EXPECT_EQ(scmGsInputPrimitiveVertices_krv(7), 6u);
    EXPECT_EQ(scmGsInputPrimitiveVertices_krv(0), 7u);
    EXPECT_EQ(scmGsInputPrimitiveVertices_krv(9), 7u);
}

// Seeded programs (calls, loops, ifs) keep their outputs.
// An arm of an if holding only a copy that the pass deletes (a self-copy, or
// a copy made redundant by the same copy before the if): the block it leaves
// empty must not stay in the flow graph. Global copy propagation and local
// CSE (with its copy propagation) both delete such copies.
TEST(ScmCopyProp, ABlockEmptiedByDeletedCopiesLeavesTheFlowGraph) {
    const struct {
        const char* name;
        std::function<int32_t(SCM_SHADER_INFO_KRV*)> pass;
    } passes[] = {
        {"global copy propagation", [](SCM_SHADER_INFO_KRV* sh) { return globalPass(sh); }},
        {"local CSE", [](SCM_SHADER_INFO_KRV* sh) { return scmLocalCSE_krv(sh, 0); }},
    };
    for (const auto& pass : passes) {
        for (bool selfCopy : {true, false}) {
            SCOPED_TRACE(std::string(pass.name) + (selfCopy ? ", self-copy" : ", repeated copy"));
            MirKit kit;
            FlowProgram p(kit);
            op(p, EU_OP_FADD, 20, {k(0), k(1)});
            fmov(p, 24, 20);
            MIR_INST_KRV* skip = p.cond(0, SCM_FLOW_COND_BRANCH, 20, SCM_CMP_GT, 0x3F000000u);
            if (selfCopy)
                fmov(p, 24, 24);
            else
                fmov(p, 24, 20);
            MIR_INST_KRV* join = op(p, EU_OP_FADD, out(0), {r(24), k(2)});
            op(p, EU_OP_FADD, out(1), {r(20), r(24)});
            MirKit::jumpTo(skip, join);
            p.link();
            ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
            ASSERT_EQ(checkAllFlow(kit.shader()), "");
            const size_t length = kit.list().size();
            int32_t result = 0;
            EXPECT_TRUE(mirSameResults(kit.shader(), [&] { result = pass.pass(kit.shader()); }));
            EXPECT_EQ(result, SCM_OK);
            if (selfCopy) {
                EXPECT_LT(kit.list().size(), length) << "the self-copy is deleted";
            }
            if (kit.list().size() == length)
                continue;   // the copy stayed: nothing to check about its block
            EXPECT_EQ(checkAllFlow(kit.shader()), "");
        }
    }
}

TEST(ScmCopyProp, SeededProgramsKeepTheirResults) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ProgramShape shape;
        MirKit kit(0xFFFF0500u, shape.subroutines + 1);
        generateProgram(kit, seed, shape);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        int32_t result = 0;
        const size_t live = kit.fake().liveBlocks();
        std::set<MIR_INST_KRV*> before;
        for (uint32_t r = 0; r < kit.shader()->routineCount; ++r)
            for (MIR_INST_KRV* m : kit.list(r))
                before.insert(m);
        EXPECT_TRUE(mirSameResults(kit.shader(), [&] { result = globalPass(kit.shader()); }));
        EXPECT_EQ(result, SCM_OK);
        EXPECT_EQ(kit.fake().liveBlocks(), live);
        for (uint32_t r = 0; r < kit.shader()->routineCount; ++r)
            for (MIR_INST_KRV* m : kit.list(r))
                EXPECT_TRUE(before.count(m)) << "copy propagation inserted an instruction in routine " << r;
    }
}

// Programs full of copies, repeated copies, calls that overwrite the
// caller's registers and ifs: the same results, nothing inserted, something
// propagated in most of them.
TEST(ScmCopyProp, CopyRichProgramsKeepTheirResults) {
    uint32_t changedPrograms = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        MirKit kit(0xFFFF0500u, 3);
        generateCopyPropProgram(kit, seed);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        std::set<MIR_INST_KRV*> before;
        for (uint32_t r = 0; r < 3; ++r)
            for (MIR_INST_KRV* m : kit.list(r))
                before.insert(m);
        int changed = 0;
        int32_t result = 0;
        EXPECT_TRUE(mirSameResults(kit.shader(), [&] { result = globalPass(kit.shader(), &changed); }));
        EXPECT_EQ(result, SCM_OK);
        for (uint32_t r = 0; r < 3; ++r)
            for (MIR_INST_KRV* m : kit.list(r))
                EXPECT_TRUE(before.count(m)) << "inserted in routine " << r;
        changedPrograms += changed ? 1u : 0u;
    }
    EXPECT_GT(changedPrograms, 60u);
}

// Every allocation of the pass failing in turn: 0x80000002, nothing left
// allocated, the program still computes the same.
TEST(ScmCopyProp, OutOfMemorySweep) {
    bool sawFailure = false;
    for (uint64_t n = 1; n < 400; ++n) {
        MirKit kit(0xFFFF0500u, 3);
        generateProgram(kit, 7, ProgramShape());
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        const size_t before = kit.fake().liveBlocks();
        int32_t result = 0;
        EXPECT_TRUE(mirSameResults(kit.shader(), [&] {
            kit.fake().failAt(n);
            result = globalPass(kit.shader());
            kit.fake().failAt(0);
        })) << "allocation " << n;
        EXPECT_TRUE(result == SCM_OK || result == SCM_E_OUTOFMEMORY) << n;
        EXPECT_LE(kit.fake().liveBlocks(), before) << n;
        EXPECT_TRUE(compileLockFree());
        if (result == SCM_OK)
            break;
        sawFailure = true;
    }
    EXPECT_TRUE(sawFailure);
}

}  // namespace
