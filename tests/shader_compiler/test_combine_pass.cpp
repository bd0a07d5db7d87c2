// The combining pass: seeded random programs combined in every combine mode
// on both hardware variants compute what they computed (the interpreter
// reads forwarded sources from the member that forwards them), combination
// members stay consecutive and in chain order, nothing changes without the
// option bits, the lone FMAD, and an out-of-memory sweep over the driver.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kit/ips_kit.h"
#include "kit/mir_compare.h"
#include "scm_combine.h"
#include "scm_opcodes.gen.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

const uint64_t kBoth = SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE) | SCM_OPT_BIT(SCM_OPT_INTER_COMBINE);

MirCompareOptions oracle() {
    MirCompareOptions o;
    o.compareAllWritten = false;   // combining drops results nothing reads
    o.compareOutputs = true;
    o.inputSets = 3;
    return o;
}

// Forwarded sources by kind.
void countForwards(SCM_SHADER_INFO_KRV* sh, std::map<uint32_t, uint32_t>& by) {
    for (MIR_INST_KRV* m = sh->compileState->routines[0].firstMir; m != nullptr; m = m->next)
        for (uint32_t k = 0; k < 3; ++k)
            if (scmCmbReads_krv(m, k) && (m->src[k].kind == SCM_MK_IFWD || m->src[k].kind == SCM_MK_SFWD ||
                                          m->src[k].kind == SCM_MK_OPB || m->src[k].kind == SCM_MK_CC))
                ++by[m->src[k].kind];
}

// Every chain member is followed by the member it forwards to.
std::string chainsConsecutive(SCM_SHADER_INFO_KRV* sh) {
    for (MIR_INST_KRV* m = sh->compileState->routines[0].firstMir; m != nullptr; m = m->next)
        if ((m->mirFlags & SCM_MIRF_GROUP_NEXT) && m->groupLeader != m->next)
            return "a combination member is not followed by the next member: " + printMir(m);
    return "";
}

}  // namespace

TEST(CombinePass, RandomProgramsComputeTheSameInEveryModeAndVariant) {
    std::map<uint32_t, uint32_t> forwards;
    for (uint32_t seed = 0; seed < 24; ++seed)
        for (uint32_t mode = 0; mode < 4; ++mode)
            for (uint32_t variant : {17u, 0u}) {
                MirKit kit;
                FlowProgram p(kit);
                IpsProgramShape shape;
                shape.instructions = 16 + seed % 20;
                shape.branches = seed % 3 == 1;
                shape.groups = seed % 4 == 3;
                shape.samples = seed % 5 != 0;
                shape.outputs = true;
                shape.stages = seed % 2 == 0;
                ASSERT_EQ(buildIpsProgram(kit, p, seed, shape), SCM_OK) << seed;
                SCM_SHADER_INFO_KRV* sh = kit.shader();
                sh->optionFlags |= kBoth;
                sh->compileState->combineMode = mode;
                sh->compilerInfo->hwVariant = variant;
                std::multiset<MIR_INST_KRV*> before;
                for (MIR_INST_KRV* m = sh->compileState->routines[0].firstMir; m != nullptr; m = m->next)
                    before.insert(m);
                ASSERT_TRUE(mirSameResults(sh, [&] {
                    ASSERT_EQ(scmDoInstructionCombine_krv(sh, 1, mode == 2 ? 0 : 1), SCM_OK);
                }, oracle())) << "seed " << seed << " mode " << mode << " variant " << variant;
                EXPECT_EQ(sh->compileStatus, 0u);
                EXPECT_EQ(chainsConsecutive(sh), "") << seed;
                EXPECT_EQ(checkAllFlow(sh), "") << seed;
                countForwards(sh, forwards);
                if (HasFailure())
                    return;
            }
    EXPECT_GT(forwards[SCM_MK_IFWD], 50u);
    EXPECT_GT(forwards[SCM_MK_SFWD], 10u);
    EXPECT_GT(forwards[SCM_MK_CC], 10u);
}

TEST(CombinePass, WithoutTheOptionBitsNothingChanges) {
    MirKit kit;
    FlowProgram p(kit);
    ASSERT_EQ(buildIpsProgram(kit, p, 3, IpsProgramShape{30, true, true, false}), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    sh->optionFlags &= ~kBoth;
    const std::string listing = mirProgramListing(sh);
    EXPECT_EQ(scmDoInstructionCombine_krv(sh, 1, 1), SCM_OK);
    EXPECT_EQ(mirProgramListing(sh), listing);
}

TEST(CombinePass, LoneFmadBecomesFmulThenFaddInEveryMode) {
    for (uint32_t mode = 0; mode < 4; ++mode) {
        MirKit kit;
        FlowProgram p(kit);
        for (uint32_t v = 0; v < 3; ++v) {
            MIR_INST_KRV* c = p.emit(0, EU_OP_CLD);
            c->dstReg = 64 + 4 * v;
            c->dstKind = SCM_MK_R;
            c->src[0] = MirKit::imm(v | (1u << 12));
        }
        // The FMAD alone in its block, between a branch and its target.
        MIR_INST_KRV* skip = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_IF_CMP, nullptr);
        skip->compareMode = SCM_CMP_GT;
        skip->src[0] = MirKit::reg(64);
        skip->src[1] = MirKit::reg(68);
        MIR_INST_KRV* f = p.emit(0, EU_OP_FMAD);
        f->dstReg = SCM_REG_OUTPUT_BASE;
        f->dstKind = SCM_MK_R;
        f->src[0] = MirKit::reg(64);
        f->src[1] = MirKit::reg(68);
        f->src[2] = MirKit::reg(72);
        MIR_INST_KRV* label = p.emit(0, EU_OP_MOV);
        label->dstReg = SCM_REG_OUTPUT_BASE + 4;
        label->dstKind = SCM_MK_R;
        label->src[0] = MirKit::reg(72);
        skip->branchTarget = label;
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        sh->optionFlags |= SCM_OPT_BIT(SCM_OPT_INTER_COMBINE);
        sh->compileState->combineMode = mode;
        // (Not compared on the interpreter: the split rounds the product.)
        ASSERT_EQ(scmDoInstructionCombine_krv(sh, 1, 1), SCM_OK) << mode;
        MIR_INST_KRV* m = f->prev;
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->opcode, EU_OP_FMUL);
        EXPECT_EQ(m->dstKind, SCM_MK_IFWD);
        EXPECT_TRUE(m->mirFlags & SCM_MIRF_GROUP_NEXT);
        EXPECT_EQ(m->groupLeader, f);
        EXPECT_EQ(f->opcode, EU_OP_FADD);
        EXPECT_EQ(f->src[0].kind, SCM_MK_IFWD);
        EXPECT_EQ(f->src[1].regNum, 72u);
    }
}

TEST(CombinePass, OutOfMemoryAnywhereLeaksNothing) {
    for (uint64_t n = 1;; ++n) {
        MirKit kit;
        FlowProgram p(kit);
        ASSERT_EQ(buildIpsProgram(kit, p, 11, IpsProgramShape{24, true, true, false}), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        sh->optionFlags |= kBoth;
        sh->compileState->combineMode = 3;
        const size_t live = kit.fake().liveBlocks();
        kit.fake().failAt(n);
        const i32 r = scmDoInstructionCombine_krv(sh, 1, 1);
        kit.fake().failAt(0);
        if (r == SCM_OK)
            break;
        // A failed data-flow rerun leaves fewer tables, never more blocks.
        EXPECT_LE(kit.fake().liveBlocks(), live) << "allocation " << n;
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << n;
        ASSERT_LT(n, 2000u);
    }
}

namespace {
// CLDs into r64, r68, r72 and then the given block body, outputs read at the end.
struct ChainBlock {
    MirKit kit;
    FlowProgram p{kit};
    ChainBlock() {
        for (uint32_t v = 0; v < 3; ++v) {
            MIR_INST_KRV* c = p.emit(0, EU_OP_CLD);
            c->dstReg = 64 + 4 * v;
            c->dstKind = SCM_MK_R;
            c->src[0] = MirKit::imm(v | (1u << 12));
        }
    }
    MIR_INST_KRV* op(uint32_t opcode, uint32_t dst, MIR_SRC_REG a, MIR_SRC_REG b = MIR_SRC_REG{}) {
        MIR_INST_KRV* m = p.emit(0, opcode);
        m->dstReg = dst;
        m->dstKind = SCM_MK_R;
        m->src[0] = a;
        m->src[1] = b;
        return m;
    }
    SCM_SHADER_INFO_KRV* build(uint64_t options, uint32_t mode = 2, uint32_t variant = 0) {
        p.link();
        EXPECT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(scmDoALLDataFlowAnalysis_krv(kit.shader()), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        sh->optionFlags |= options;
        sh->compileState->combineMode = mode;
        sh->compilerInfo->hwVariant = variant;
        return sh;
    }
};
}  // namespace

TEST(CombinePass, StaticChainForwardsByStage) {
    for (uint32_t mode = 0; mode < 4; ++mode)
        for (uint32_t variant : {17u, 0u}) {
            ChainBlock b;
            MIR_INST_KRV* add = b.op(EU_OP_FADD, 80, MirKit::reg(64), MirKit::imm(0x3F800000u));
            MIR_INST_KRV* max = b.op(EU_OP_MAX, SCM_REG_OUTPUT_BASE, MirKit::reg(80), MirKit::reg(68));
            SCM_SHADER_INFO_KRV* sh = b.build(kBoth, mode, variant);
            ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmDoInstructionCombine_krv(sh, 1, 1), SCM_OK); }, oracle()));
            EXPECT_EQ(add->dstKind, SCM_MK_SFWD) << mode << " " << variant;
            EXPECT_EQ(max->src[0].kind, SCM_MK_SFWD);
            EXPECT_EQ(add->groupLeader, max);
            EXPECT_TRUE(add->mirFlags & SCM_MIRF_GROUP_NEXT);
            EXPECT_TRUE(add->mirFlags & SCM_MIRF_GROUP_JOINED);
            EXPECT_FALSE(max->mirFlags & SCM_MIRF_GROUP_NEXT);
        }
}

TEST(CombinePass, InterCombinationsForwardByConstantLoadOperandBufferAndInternalForward) {
    ChainBlock b;
    // CLD r64 (channel 0) feeds a repeated-once FADD, which feeds a sample's two coordinates.
    MIR_INST_KRV* add = b.op(EU_OP_FADD, 84, MirKit::reg(68), MirKit::imm(0x3F800000u));
    add->auxValue = 1;
    add->src[0].chanBits |= SCM_CHAN_BROADCAST;   // one constant for both channels
    MIR_INST_KRV* samp = b.op(EU_OP_SAMP, 88, MirKit::reg(84));
    samp->auxValue = 3;
    samp->texWord = 0xF | (1u << 24);
    samp->mirFlags |= 3ull << SCM_MIRF_CHAN_SHIFT;
    MIR_INST_KRV* rcp = b.op(EU_OP_RCP, 92, MirKit::reg(72));
    MIR_INST_KRV* use = b.op(EU_OP_FADD, SCM_REG_OUTPUT_BASE, MirKit::reg(92), MirKit::reg(88));
    MIR_INST_KRV* out = b.op(EU_OP_MOV, SCM_REG_OUTPUT_BASE + 4, MirKit::reg(89));
    (void)out;
    SCM_SHADER_INFO_KRV* sh = b.build(kBoth, 2, 17);   // a constant load heads a chain of the static search
    ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmDoInstructionCombine_krv(sh, 1, 0), SCM_OK); }, oracle()));
    EXPECT_EQ(samp->src[0].kind, SCM_MK_OPB) << mirProgramListing(sh);
    EXPECT_EQ(add->dstKind, SCM_MK_OPB);
    EXPECT_EQ(use->src[0].kind, SCM_MK_IFWD);
    EXPECT_EQ(rcp->dstKind, SCM_MK_IFWD);
    EXPECT_EQ(add->src[0].kind, SCM_MK_CC);
}

TEST(CombinePass, ProducerReadTwicePairsWithTheLowestNode) {
    ChainBlock b;
    MIR_INST_KRV* add = b.op(EU_OP_FADD, 80, MirKit::reg(64), MirKit::imm(0x3F800000u));
    MIR_INST_KRV* first = b.op(EU_OP_RCP, SCM_REG_OUTPUT_BASE, MirKit::reg(80));
    MIR_INST_KRV* second = b.op(EU_OP_RCP, SCM_REG_OUTPUT_BASE + 4, MirKit::reg(80));
    SCM_SHADER_INFO_KRV* sh = b.build(SCM_OPT_BIT(SCM_OPT_INTER_COMBINE), 2, 17);
    ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmDoInstructionCombine_krv(sh, 1, 0), SCM_OK); }, oracle()));
    EXPECT_EQ(add->dstKind, SCM_MK_R);   // still read by the other consumer
    EXPECT_EQ(first->src[0].kind, SCM_MK_IFWD);
    EXPECT_EQ(second->src[0].kind, SCM_MK_R);
    EXPECT_EQ(add->groupLeader, first);
}

TEST(CombinePass, FmadFeedingSelSplitsFromFourRegisterReads) {
    for (bool four : {false, true}) {
        ChainBlock b;
        MIR_INST_KRV* cmp = b.op(EU_OP_FCMP, 4100, MirKit::reg(64), MirKit::reg(68));
        cmp->dstKind = SCM_MK_P;
        cmp->compareMode = SCM_CMP_GT;
        MIR_INST_KRV* fmad = b.op(EU_OP_FMAD, 80, MirKit::reg(64), MirKit::reg(68));
        fmad->src[2] = four ? MirKit::reg(72) : MirKit::imm(0x3F800000u);
        // Register reads: the FMAD's two or three and the SEL's one.
        MIR_INST_KRV* sel = b.op(EU_OP_SEL, SCM_REG_OUTPUT_BASE, MirKit::reg(80), MirKit::imm(0x40000000u));
        sel->src[2] = MirKit::pred(4100);
        SCM_SHADER_INFO_KRV* sh = b.build(kBoth, 2, 17);
        ASSERT_EQ(scmDoInstructionCombine_krv(sh, 1, 0), SCM_OK);
        EXPECT_EQ(fmad->opcode, four ? EU_OP_FADD : EU_OP_FMAD) << four;
        if (four) {
            ASSERT_NE(fmad->prev, nullptr);
            EXPECT_EQ(fmad->prev->opcode, EU_OP_FMUL);
            EXPECT_EQ(fmad->prev->groupLeader, fmad);
            EXPECT_EQ(fmad->src[0].kind, SCM_MK_IFWD);
            EXPECT_EQ(fmad->src[1].regNum, 72u);
        }
    }
}

TEST(CombinePass, LoneFmadResolutionLeavesCombinedFmads) {
    ChainBlock b;
    MIR_INST_KRV* fmad = b.op(EU_OP_FMAD, 80, MirKit::reg(64), MirKit::reg(68));
    fmad->src[2] = MirKit::reg(72);
    MIR_INST_KRV* rcp = b.op(EU_OP_RCP, SCM_REG_OUTPUT_BASE, MirKit::reg(80));
    MIR_INST_KRV* lone = b.op(EU_OP_FMAD, SCM_REG_OUTPUT_BASE + 4, MirKit::reg(64), MirKit::reg(72));
    lone->src[2] = MirKit::reg(68);
    SCM_SHADER_INFO_KRV* sh = b.build(kBoth, 2, 17);
    // The first FMAD already forwards into the RCP.
    fmad->dstKind = SCM_MK_IFWD;
    fmad->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_END;
    fmad->groupLeader = rcp;
    rcp->src[0].kind = SCM_MK_IFWD;
    ASSERT_EQ(scmInitCombineInfoSet_krv(sh), 0u);
    DAG_tag* dag = scmInitDAGInfoIPS_krv(sh, 0);
    ASSERT_NE(dag, nullptr);
    const uint32_t block = fmad->blockIndex;
    EXPECT_EQ(scmResolveFMADToInterCombinedFMULFADD_krv(0, block, dag, nullptr), SCM_OK);
    EXPECT_EQ(fmad->opcode, EU_OP_FMAD);
    EXPECT_EQ(fmad->groupLeader, rcp);
    EXPECT_EQ(lone->opcode, EU_OP_FADD);   // the one outside any combination is split
    scmDeallocateDagIPS_krv(dag);
    scmDestroyCombineInfoSet_krv(sh);
}

TEST(CombinePass, FlagPredicateReadInsideItsWritersComboBecomesADirectForward) {
    ChainBlock b;
    MIR_INST_KRV* add = b.op(EU_OP_FADD, 80, MirKit::reg(64), MirKit::imm(0xBF800000u));
    add->mirFlags |= SCM_MIRF_SET_CC;
    MIR_INST_KRV* sel = b.op(EU_OP_SEL, SCM_REG_OUTPUT_BASE, MirKit::reg(68), MirKit::reg(72));
    sel->src[2] = MirKit::pred(SCM_PRED_FLAG_ZERO);
    MIR_INST_KRV* out = b.op(EU_OP_MOV, SCM_REG_OUTPUT_BASE + 4, MirKit::reg(80));
    (void)out;
    // The FADD and the SEL already run in one EU instruction.
    add->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
    add->groupLeader = sel;
    SCM_SHADER_INFO_KRV* sh = b.build(SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE), 2, 17);
    ASSERT_TRUE(sh->compileState->stateFlags & SCM_STF_FLAG_PREDICATES);
    ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmDoInstructionCombine_krv(sh, 1, 0), SCM_OK); }, oracle()));
    EXPECT_EQ(sel->src[2].kind, 37u);   // the zero flag, forwarded
    EXPECT_FALSE(add->mirFlags & SCM_MIRF_SET_CC);   // no flag read is left
}

// A move into a one-channel emit: the emit's word names its operand by the
// vector, at the channel its mask enables (x here), so the move folds into
// the emit only when its source sits on channel x too; otherwise the EU
// would emit channel x of the source's vector. The register the word reads
// is worked out from that rule and must hold the moved value.
TEST(CombinePass, MoveIntoAnEmitFoldsOnlyFromTheEmittedChannel) {
    struct Case {
        const char* name;
        uint32_t source;   // the move's source: r80..r83 written by the FADDs below
        bool folds;
    };
    const Case cases[] = {
        {"source on channel x folds", 80, true},
        {"source on channel y stays a move", 81, false},
        {"source on channel w stays a move", 83, false},
    };
    for (const Case& c : cases)
        for (uint64_t bits : {SCM_OPT_BIT(SCM_OPT_INTER_COMBINE), SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE)}) {
            SCOPED_TRACE(std::string(c.name) + (bits == SCM_OPT_BIT(SCM_OPT_INTER_COMBINE) ? ", bit 40" : ", bit 49"));
            ChainBlock b;
            for (uint32_t ch = 0; ch < 4; ++ch)
                b.op(EU_OP_FADD, 80 + ch, MirKit::reg(64 + 4 * (ch % 3)), MirKit::reg(68));
            // A branch never taken ends the block: the move's producer is in another one.
            MIR_INST_KRV* split = b.p.branch(0, EU_OP_B_2SRC, SCM_FLOW_COND_BRANCH, nullptr);
            split->compareMode = SCM_CMP_NONE;
            MIR_INST_KRV* move = b.op(EU_OP_FMOV, 84, MirKit::reg(c.source));
            MIR_INST_KRV* emit = b.p.emit(0, EU_OP_EMIT);
            emit->src[0] = MirKit::reg(84);
            emit->src[1] = MirKit::imm(0x11);
            emit->mirFlags |= 1ull << SCM_MIRF_CHAN_SHIFT;
            SCM_SHADER_INFO_KRV* sh = b.build(bits, 2, 17);
            ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmDoInstructionCombine_krv(sh, 1, 0), SCM_OK); }, oracle()));
            const bool moveLeft = move->opcode == EU_OP_FMOV;
            EXPECT_EQ(!moveLeft, c.folds) << mirProgramListing(sh);
            if (moveLeft && emit->src[0].kind == SCM_MK_OPB) {   // the move fills the emit's operand buffer
                EXPECT_EQ(move->dstKind, SCM_MK_OPB);
                continue;
            }
            ASSERT_EQ(emit->src[0].kind, SCM_MK_R);
            const uint32_t named = emit->src[0].regNum & ~3u;   // + channel x, the mask's first
            EXPECT_EQ(named, moveLeft ? 84u : c.source) << "the word reads r" << named;
        }
}
