// Definition tables, def-use chains, webs and their editing, liveness and the
// drivers on hand-built MIR.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kit/dataflow_oracle.h"
#include "kit/mir_compare.h"
#include "scm_dfa.h"
#include "scm_operand_patch.h"
#include "scm_regalloc.h"
#include "scm_regmap.h"

using namespace scmkit;

namespace {

// Builds the blocks and flow graphs and selects class `cls` with empty tables.
void prepare(MirKit& kit, FlowProgram& p, uint32_t cls = SCM_CLASS_CRF) {
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    ASSERT_EQ(checkAllFlow(kit.shader()), "");
    scmSetRegisterAllocType_krv(kit.shader(), cls);
    ASSERT_EQ(scmAllocateWebsSpace_krv(kit.shader()), SCM_OK);
}

DEFINITIONS_LIST_KRV* defs(MirKit& kit) { return kit.shader()->compileState->defs; }
USES_LIST_KRV* uses(MirKit& kit) { return kit.shader()->compileState->uses; }
WEBS_LIST_KRV* webs(MirKit& kit) { return kit.shader()->compileState->webs; }

// (register, channel, channelPos, groupWidth) of every definition made by m.
std::vector<std::vector<uint32_t>> defsOf(MirKit& kit, const MIR_INST_KRV* m) {
    std::vector<std::vector<uint32_t>> out;
    DEFINITIONS_LIST_KRV* d = defs(kit);
    for (uint32_t i = 0; i < d->count; ++i)
        if (d->defs[i].inst == m)
            out.push_back({d->defs[i].reg, d->defs[i].channel,
                           (d->defs[i].flags & SCM_DEF_CHANPOS_MASK) >> SCM_DEF_CHANPOS_SHIFT,
                           (d->defs[i].flags & SCM_DEF_WIDTH_MASK) >> SCM_DEF_WIDTH_SHIFT});
    return out;
}

// The definitions whose usage chains hold a usage by m.
std::set<uint32_t> readBy(MirKit& kit, const MIR_INST_KRV* m, uint32_t source = SCM_NONE) {
    std::set<uint32_t> out;
    for (uint32_t i = 0; i < defs(kit)->count; ++i)
        for (uint32_t u = defs(kit)->defs[i].firstUse; u != SCM_NONE; u = uses(kit)->uses[u].nextOfDef)
            if (uses(kit)->uses[u].inst == m && (source == SCM_NONE || uses(kit)->uses[u].source == source))
                out.insert(i);
    return out;
}

uint32_t defIndex(MirKit& kit, const MIR_INST_KRV* m, uint32_t reg) {
    return scmFindDefForInst_krv(kit.shader(), reg, m, 1);
}

MIR_INST_KRV* guardOf(MIR_INST_KRV* m, uint32_t pred, uint32_t negate = 0) {
    m->pred[SCM_PRED_GUARD].valid = 1;
    m->pred[SCM_PRED_GUARD].reg = pred;
    m->pred[SCM_PRED_GUARD].negate = negate;
    return m;
}

}  // namespace

// ---------------------------------------------------------------------------
// Definition tables.
// ---------------------------------------------------------------------------
TEST(ScmDefTable, ChannelRules) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* samp = p.alu(0, 40, 8);           // x and z of a 4-channel sample
    samp->opcode = EU_OP_SAMP;
    samp->auxValue = 3;
    samp->texWord = 0x5;
    MIR_INST_KRV* wrap = p.alu(0, 43, 8);           // low bits 3, four channels: 43, 40, 41, 42
    wrap->auxValue = 3;
    MIR_INST_KRV* groups = p.alu(0, 60, 8);         // groupRepeat 2: 60, 64, 68
    groups->mirFlags2 |= 2u << SCM_MIRF2_GROUPREPEAT_SHIFT;
    MIR_INST_KRV* fmac = p.alu(0, 80, 8);           // FMAC: channel 0 only
    fmac->opcode = EU_OP_FMAC;
    fmac->auxValue = 3;
    MIR_INST_KRV* imul = p.alu(0, 84, 8);           // IMUL32: channels 0 and 1
    imul->opcode = EU_OP_IMUL32;
    imul->auxValue = 3;
    MIR_INST_KRV* ldt = p.alu(0, 88, 8);            // LDT_IND: the memory write mask
    ldt->opcode = EU_OP_LDT_IND;
    ldt->auxValue = 3;
    ldt->mirFlags2 |= 0xAu << SCM_MIRF2_MEMWRITE_SHIFT;
    prepare(kit, p);
    ASSERT_EQ(scmBuildDefsTable_krv(kit.shader()), SCM_OK);
    EXPECT_EQ(defsOf(kit, samp), (std::vector<std::vector<uint32_t>>{{40, 0, 0, 4}, {42, 2, 2, 4}}));
    EXPECT_EQ(defsOf(kit, wrap),
              (std::vector<std::vector<uint32_t>>{{43, 0, 3, 4}, {40, 1, 0, 4}, {41, 2, 1, 4}, {42, 3, 2, 4}}));
    EXPECT_EQ(defsOf(kit, groups), (std::vector<std::vector<uint32_t>>{{60, 0, 0, 0}, {64, 0, 0, 0}, {68, 0, 0, 0}}));
    EXPECT_EQ(defsOf(kit, fmac), (std::vector<std::vector<uint32_t>>{{80, 0, 0, 4}}));
    EXPECT_EQ(defsOf(kit, imul), (std::vector<std::vector<uint32_t>>{{84, 0, 0, 4}, {85, 1, 1, 4}}));
    EXPECT_EQ(defsOf(kit, ldt), (std::vector<std::vector<uint32_t>>{{89, 1, 1, 4}, {91, 3, 3, 4}}));
    const DEFINITION_KRV& s0 = defs(kit)->defs[defIndex(kit, samp, 40)];
    EXPECT_TRUE(s0.flags & SCM_DEF_VECTOR_MEMBER);
    EXPECT_TRUE(s0.flags2 & SCM_DEF2_MEMORY_WRITER);
    EXPECT_EQ(s0.memoryResult, 1u);
    EXPECT_NE(s0.group, defs(kit)->defs[defIndex(kit, wrap, 40)].group);   // one group per instruction
    EXPECT_TRUE(defs(kit)->defs[defIndex(kit, ldt, 89)].flags & SCM_DEF_LOAD_WRITER);
}

TEST(ScmDefTable, IoRangesPredicatesAndClassSwitches) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(scmAddXSharpInfo_krv(sh), SCM_OK);
    SCM_XSHARP_INFO_KRV* xs = &sh->compileState->xSharpInfo[0];
    xs->arrayId = 1;
    ASSERT_EQ(scmGetXSharpInfo_krv(sh, 1), xs);
    xs->firstReg = SCM_REG_INDEXED_BASE + SCM_REG_INDEXED_RANGE;   // range 1
    xs->regCount = 8;
    FlowProgram p(kit);
    MIR_INST_KRV* in = p.alu(0, SCM_REG_INPUT_BASE + 4, 8);
    MIR_INST_KRV* out = p.alu(0, SCM_REG_OUTPUT_BASE + 9, 8);
    MIR_INST_KRV* r1 = p.alu(0, xs->firstReg + 3, 8);
    MIR_INST_KRV* r2 = p.alu(0, xs->firstReg + 5, 8);
    MIR_INST_KRV* idx = p.alu(0, 12, 8);            // an indexed write of the outputs
    idx->dstKind = SCM_MK_R_I;
    sh->firstOutputGroup = 2;
    sh->lastOutputGroup = 3;
    MIR_INST_KRV* flags = p.alu(0, 16, 8);
    flags->mirFlags |= SCM_MIRF_SET_CC;
    MIR_INST_KRV* setp = p.alu(0, 2048, 8);
    setp->dstKind = SCM_MK_P;
    prepare(kit, p);
    ASSERT_EQ(scmBuildDefsTable_krv(sh), SCM_OK);
    EXPECT_TRUE(defs(kit)->defs[defIndex(kit, in, SCM_REG_INPUT_BASE + 4)].flags & SCM_DEF_IO_REG);
    const DEFINITION_KRV& o = defs(kit)->defs[defIndex(kit, out, SCM_REG_OUTPUT_BASE + 9)];
    EXPECT_TRUE(o.flags & SCM_DEF_IO_REG);
    EXPECT_EQ((o.flags & SCM_DEF_CHANPOS_MASK) >> SCM_DEF_CHANPOS_SHIFT, 1u);
    // Two registers of one range: chain 0, the range's first register, either matches the other.
    const uint32_t a = scmFindDefForInst_krv(sh, xs->firstReg + 3, r1, 1);
    ASSERT_NE(a, SCM_NONE);
    EXPECT_EQ(defs(kit)->defs[a].reg, xs->firstReg);
    EXPECT_EQ(defs(kit)->defs[a].group, 1u);
    EXPECT_EQ((defs(kit)->defs[a].flags & SCM_DEF_WIDTH_MASK) >> SCM_DEF_WIDTH_SHIFT, 8u);
    EXPECT_EQ(scmFindDefForInst_krv(sh, xs->firstReg + 200, r2, 1), defIndex(kit, r2, xs->firstReg + 5));
    EXPECT_EQ(defs(kit)->hashHead[0], a);
    // The indexed write defines every channel of output groups 2 and 3.
    std::vector<std::vector<uint32_t>> implicit = defsOf(kit, idx);
    ASSERT_EQ(implicit.size(), 8u);
    EXPECT_EQ(implicit[0], (std::vector<uint32_t>{SCM_REG_OUTPUT_BASE + 8, 0, 0, 0}));
    EXPECT_EQ(implicit[7], (std::vector<uint32_t>{SCM_REG_OUTPUT_BASE + 15, 3, 0, 0}));
    EXPECT_TRUE(sh->compileState->stateFlags & SCM_STF_FLAG_PREDICATES);
    const uint32_t crfCount = defs(kit)->count;
    // Class 1: the flag predicates, the predicate write; no entry definition without the bits.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmBuildDefsTable_krv(sh), SCM_OK);
    EXPECT_EQ(defsOf(kit, flags).size(), 5u);
    EXPECT_EQ(defsOf(kit, setp), (std::vector<std::vector<uint32_t>>{{2048, 0, 0, 0}}));
    EXPECT_EQ(defsOf(kit, SCM_PSEUDO_ENTRY_INST).size(), 0u);
    sh->shaderFlags |= SCM_SHF_KILLS;
    ASSERT_EQ(scmBuildDefsTable_krv(sh), SCM_OK);
    EXPECT_EQ(defsOf(kit, SCM_PSEUDO_ENTRY_INST), (std::vector<std::vector<uint32_t>>{{SCM_PRED_ALWAYS, 0, 0, 0}}));
    // Back to class 0: its table is as it was.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    EXPECT_EQ(defs(kit)->count, crfCount);
    EXPECT_EQ(kit.routine()->flow, &kit.routine()->crfFlow);
}

// ---------------------------------------------------------------------------
// Def-use chains.
// ---------------------------------------------------------------------------
TEST(ScmDuChains, TwoReachingDefinitionsAndIndexedRanges) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* ifb = p.branch(0, EU_OP_B, SCM_FLOW_IF_CMP, nullptr);
    MIR_INST_KRV* d1 = p.alu(0, 4, 8);
    MIR_INST_KRV* elseb = p.branch(0, EU_OP_B, SCM_FLOW_ELSE, nullptr);
    MIR_INST_KRV* d2 = p.alu(0, 4, 8);
    MIR_INST_KRV* use = p.alu(0, 12, 4);
    ifb->branchTarget = d2;
    elseb->branchTarget = use;
    prepare(kit, p);
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    EXPECT_EQ(readBy(kit, use), (std::set<uint32_t>{defIndex(kit, d1, 4), defIndex(kit, d2, 4)}));
    // Both definitions share the reader: one web, which lists the reader once.
    const uint32_t w = defs(kit)->defs[defIndex(kit, d1, 4)].web;
    EXPECT_EQ(defs(kit)->defs[defIndex(kit, d2, 4)].web, w);
    uint32_t listed = 0;
    for (uint32_t u = webs(kit)->webs[w].firstUse; u != SCM_NONE; u = uses(kit)->uses[u].nextInWeb)
        listed++;
    EXPECT_EQ(listed, 1u);
    // The reads of register 8 had no definition: they became the immediate 0.
    EXPECT_EQ(d1->src[0].kind, SCM_MK_IMM);
    EXPECT_EQ(d1->src[0].regNum, 0u);
    u32 def = SCM_NONE, usage = SCM_NONE;
    ASSERT_TRUE(scmFindFirstDefForUsage_krv(kit.shader(), 4, use, &def, &usage));
    EXPECT_EQ(def, defIndex(kit, d1, 4));
    ASSERT_TRUE(scmFindNextDefForUsage_krv(kit.shader(), 4, use, &def, &usage));
    EXPECT_EQ(def, defIndex(kit, d2, 4));
    EXPECT_FALSE(scmFindNextDefForUsage_krv(kit.shader(), 4, use, &def, &usage));
    EXPECT_EQ(scmFindMirRegNoWeb_krv(kit.shader(), 8, use, 1), SCM_NONE);   // not read by it

    // An indexed range is never killed by a later write of the range.
    MirKit k2;
    ASSERT_EQ(scmAddXSharpInfo_krv(k2.shader()), SCM_OK);
    const uint32_t base = SCM_REG_INDEXED_BASE;
    k2.shader()->compileState->xSharpInfo[0].firstReg = base;
    k2.shader()->compileState->xSharpInfo[0].regCount = 4;
    FlowProgram q(k2);
    MIR_INST_KRV* w1 = q.alu(0, base + 1, 8);
    MIR_INST_KRV* w2 = q.alu(0, base + 2, 8);
    MIR_INST_KRV* rd = q.alu(0, 20, base + 1);
    prepare(k2, q);
    ASSERT_EQ(scmMakeWebs_krv(k2.shader()), SCM_OK);
    EXPECT_EQ(readBy(k2, rd).size(), 2u);
    (void)w1;
    (void)w2;
}

TEST(ScmDuChains, PredicatedRedefinitionsShadow) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* d0 = p.alu(0, 4, 4);
    MIR_INST_KRV* d1 = guardOf(p.alu(0, 4, 4), 2048);
    MIR_INST_KRV* same = guardOf(p.alu(0, 8, 4), 2048);       // the redefinition shadows d0
    MIR_INST_KRV* other = guardOf(p.alu(0, 12, 4), 2052);     // both reach
    MIR_INST_KRV* setp = p.alu(0, 2048, 16);                  // rewrites the predicate
    setp->dstKind = SCM_MK_P;
    MIR_INST_KRV* after = guardOf(p.alu(0, 20, 4), 2048);     // no shadowing any more
    prepare(kit, p);
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    const uint32_t a = defIndex(kit, d0, 4), b = defIndex(kit, d1, 4);
    EXPECT_EQ(readBy(kit, same), (std::set<uint32_t>{b}));
    EXPECT_EQ(readBy(kit, other), (std::set<uint32_t>{a, b}));
    EXPECT_EQ(readBy(kit, after), (std::set<uint32_t>{a, b}));
}

TEST(ScmDuChains, MissingChannelsGetZeroMoves) {
    MirKit kit;
    FlowProgram p(kit);
    p.alu(0, 8, 100);                                   // only x of register 8..11
    MIR_INST_KRV* stt = p.alu(0, 0, 0, 8);              // STT stores four channels of r8
    stt->opcode = EU_OP_STT;
    stt->src[0] = MirKit::imm(0);
    stt->auxValue = 3;
    stt->mirFlags2 |= 0xFu << SCM_MIRF2_MEMWRITE_SHIFT;
    prepare(kit, p);
    const size_t before = kit.list(0).size();
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    std::vector<MIR_INST_KRV*> list = kit.list(0);
    ASSERT_EQ(list.size(), before + 3);
    for (uint32_t c = 1; c < 4; ++c) {
        MIR_INST_KRV* mov = list[list.size() - 5 + c];
        EXPECT_EQ(mov->opcode, EU_OP_MOV);
        EXPECT_EQ(mov->dstReg, 8 + c);
        EXPECT_EQ(mov->src[0].kind, SCM_MK_IMM);
        EXPECT_EQ(mov->src[0].regNum, 0u);
    }
    EXPECT_EQ(list.back(), stt);
    EXPECT_EQ(stt->src[1].kind, SCM_MK_R);   // the read itself stays
}

// Once the constant-immediate pass has run, nothing gives a constant operand
// its EU form any more: a read that no definition reaches becomes the
// predefined constant 0 where the slot can read one, else its register is
// written with it, and every new operand is one the encoder can map (the
// immediate 0 the substitution used to leave was refused there). The
// program computes the same as with the never-written registers at 0.
TEST(ScmDuChains, ZeroReadsAfterConstantResolutionAreEncodable) {
    struct Row {
        const char* what;
        bool resolved;
        std::function<void(FlowProgram&)> build;
        std::vector<uint32_t> zeros;   // the never-written registers the program reads
        const char* want;
    };
    const Row rows[] = {
        {"FCMP of a never-written register and a predefined constant", true,
         [](FlowProgram& p) {
             p.movImm(0, 12, 1);   // a general-register definition: the walk has a table to fill
             MIR_INST_KRV* m = p.alu(0, 4100, 8, 0);
             m->opcode = EU_OP_FCMP;
             m->compareMode = SCM_CMP_EQ;
             m->dstKind = SCM_MK_P;
             m->src[1] = MirKit::of(SCM_MK_PDC, 0);
         },
         {8}, "MOVIMM r[12] <- imm(0x1); FCMP.eq p[4100] <- pdc(0), pdc(0)"},
        {"FCMP of two never-written registers", true,
         [](FlowProgram& p) {
             p.movImm(0, 12, 1);
             MIR_INST_KRV* m = p.alu(0, 4100, 0, 4);
             m->opcode = EU_OP_FCMP;
             m->compareMode = SCM_CMP_LT;
             m->dstKind = SCM_MK_P;
         },
         {0, 4}, "MOVIMM r[12] <- imm(0x1); FCMP.lt p[4100] <- pdc(0), pdc(0)"},
        {"FCMP of two never-written registers where no general register is written at all", true,
         [](FlowProgram& p) {
             MIR_INST_KRV* m = p.alu(0, 4100, 0, 4);
             m->opcode = EU_OP_FCMP;
             m->compareMode = SCM_CMP_LT;
             m->dstKind = SCM_MK_P;
         },
         {0, 4}, "FCMP.lt p[4100] <- pdc(0), pdc(0)"},
        {"before the constant-immediate pass, with no general register written", false,
         [](FlowProgram& p) {
             MIR_INST_KRV* m = p.alu(0, 4100, 8, 16);
             m->opcode = EU_OP_FCMP;
             m->compareMode = SCM_CMP_GE;
             m->dstKind = SCM_MK_P;
         },
         {8, 16}, "FCMP.ge p[4100] <- imm(0x0), imm(0x0)"},
        {"a negated read keeps its modifier: -0.0", true,
         [](FlowProgram& p) {
             p.movImm(0, 4, scmFloatBits_krv(-0.0f));
             p.alu(0, 12, 8, 4)->src[0].modifier = SCM_MIRMOD_NEG;
         },
         {8}, "MOVIMM r[4] <- imm(0x80000000); FADD r[12] <- -pdc(0), r[4]"},
        {"IADDI of a never-written index and an immediate", true,
         [](FlowProgram& p) {
             MIR_INST_KRV* m = p.alu(0, 12, 8);
             m->opcode = EU_OP_IADDI;
             m->src[1] = MirKit::imm(0x30);
         },
         {8}, "IADDI r[12] <- pdc(0), imm(0x30)"},
        {"an instruction holding its constants: the register is written with 0", true,
         [](FlowProgram& p) {
             p.movImm(0, 4, 7);
             p.alu(0, 12, 8, 4)->mirFlags2 |= SCM_MIRF2_PINNED_CONST;
         },
         {8}, "MOVIMM r[4] <- imm(0x7); MOV r[8] <- pdc(0); FADD r[12] <- r[8], r[4]"},
        {"channels of a repeated read that nothing writes", true,
         [](FlowProgram& p) {
             p.movImm(0, 8, scmFloatBits_krv(2.5f));   // only x of register 8..11
             p.movImm(0, 16, scmFloatBits_krv(1.0f));
             p.alu(0, 20, 8, 16)->auxValue = 3;
             p.alu(0, 24, 20, 21);
             p.alu(0, 28, 22, 23);
         },
         {9, 10, 11, 17, 18, 19},
         "MOVIMM r[8] <- imm(0x40200000); MOVIMM r[16] <- imm(0x3f800000); MOV r[9] <- pdc(0); "
         "MOV r[10] <- pdc(0); MOV r[11] <- pdc(0); MOV r[17] <- pdc(0); MOV r[18] <- pdc(0); "
         "MOV r[19] <- pdc(0); FADD.r4 r[20] <- r[8], r[16]; FADD r[24] <- r[20], r[21]; "
         "FADD r[28] <- r[22], r[23]"},
        {"before the constant-immediate pass the immediate 0 stays, for that pass to place", false,
         [](FlowProgram& p) { p.alu(0, 12, 8, 4); }, {4, 8}, "FADD r[12] <- imm(0x0), imm(0x0)"},
    };
    for (const Row& row : rows) {
        MirKit kit;
        FlowProgram p(kit);
        row.build(p);
        prepare(kit, p);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        if (row.resolved)
            sh->compileState->stateFlags |= SCM_STF_CONSTANTS_RESOLVED;
        MirCompareOptions o;
        o.inputSets = 4;
        o.compareAllWritten = true;
        for (MIR_INST_KRV* m : kit.list(0))
            if (m->dstKind == SCM_MK_P)
                o.liveOut.push_back({SCM_MK_P, m->dstReg});
        o.setUp = [&](int, MirInterpreter& in) {
            for (uint32_t r : row.zeros)
                in.set(r, 0);
        };
        EXPECT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK); }, o)) << row.what;
        std::string text;
        for (MIR_INST_KRV* m : kit.list(0)) {
            text += (text.empty() ? "" : "; ") + printMir(m);
            if (!row.resolved)
                continue;
            for (uint32_t n = 0; n < 3; ++n) {
                const MIR_SRC_REG& src = m->src[n];
                if (!(scmMirReadSources_krv(m->opcode) & (1u << n)) || src.kind == SCM_MK_R)
                    continue;
                if (n == 1 && (m->opcode & SCM_EUA_SHORTIMM))
                    continue;   // the short immediate: not mapped
                RESOURCE_REQ_KRV req = {src.kind, 0, src.regNum, 0, src.regNum & 3u, 0};
                RESOURCE_KRV out{};
                EXPECT_EQ(scmResolveMirToLirMapping_krv(sh, &req, m, 1, &out), 1u)
                    << row.what << ": source " << n << " of " << printMir(m);
            }
        }
        EXPECT_EQ(text, row.want) << row.what;
    }
}

TEST(ScmDuChains, AlwaysTruePredicateIsReadAtTheExit) {
    MirKit kit;
    kit.shader()->shaderFlags |= SCM_SHF_DISCARDS;
    FlowProgram p(kit);
    p.alu(0, 4, 4);
    prepare(kit, p, SCM_CLASS_PRED);
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    ASSERT_EQ(defs(kit)->count, 1u);
    const uint32_t u = defs(kit)->defs[0].firstUse;
    ASSERT_NE(u, SCM_NONE);
    EXPECT_EQ(uses(kit)->uses[u].inst, SCM_PSEUDO_EXIT_INST);
}

// ---------------------------------------------------------------------------
// Webs.
// ---------------------------------------------------------------------------
TEST(ScmWebs, JoinsAbsorptionAndDenseGroups) {
    MirKit kit;
    FlowProgram p(kit);
    // d1 and d2 share reader u12, d2 and d3 share u23: one web; d4 its own.
    MIR_INST_KRV* d1 = p.alu(0, 4, 40);
    MIR_INST_KRV* u12 = p.alu(0, 50, 4);
    MIR_INST_KRV* d2 = guardOf(p.alu(0, 4, 40), 2048);
    MIR_INST_KRV* u23 = p.alu(0, 54, 4);
    MIR_INST_KRV* d3 = guardOf(p.alu(0, 4, 40), 2048);
    MIR_INST_KRV* u3 = p.alu(0, 58, 4);
    MIR_INST_KRV* d4 = p.alu(0, 4, 40);
    MIR_INST_KRV* u4 = p.alu(0, 62, 4);
    // Two vector writes read together: one group, then dense numbers.
    MIR_INST_KRV* v1 = p.alu(0, 16, 40);
    v1->auxValue = 1;
    MIR_INST_KRV* v2 = p.alu(0, 18, 40);
    v2->auxValue = 1;
    MIR_INST_KRV* vr = p.alu(0, 70, 16);
    vr->auxValue = 3;
    (void)u12;
    (void)u23;
    (void)u3;
    (void)u4;
    prepare(kit, p);
    for (uint32_t r = 40; r < 44; ++r) {   // register 40..43 defined up front: no zero reads
        (void)r;
    }
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    auto webOf = [&](MIR_INST_KRV* m, uint32_t reg) { return defs(kit)->defs[defIndex(kit, m, reg)].web; };
    EXPECT_EQ(webOf(d1, 4), webOf(d2, 4));
    EXPECT_EQ(webOf(d2, 4), webOf(d3, 4));
    EXPECT_NE(webOf(d4, 4), webOf(d1, 4));
    // The vector read joined the two writes' groups.
    const DEFINITION_KRV& a = defs(kit)->defs[defIndex(kit, v1, 16)];
    const DEFINITION_KRV& b = defs(kit)->defs[defIndex(kit, v2, 18)];
    EXPECT_EQ(a.group, b.group);
    uint32_t maxGroup = 0;
    std::set<uint32_t> groups;
    for (uint32_t i = 0; i < defs(kit)->count; ++i)
        if (defs(kit)->defs[i].flags & SCM_DEF_VECTOR_MEMBER) {
            groups.insert(defs(kit)->defs[i].group);
            maxGroup = std::max<uint32_t>(maxGroup, defs(kit)->defs[i].group);
        }
    EXPECT_EQ(groups.size(), maxGroup + 1);   // 0 .. n-1 without gaps
    EXPECT_EQ(kit.shader()->compileState->groupCounter, groups.size());
    EXPECT_EQ(webs(kit)->vectorWebCount, 8u);   // registers 16..19 and the reader's 70..73

    // Absorption: {a8, a9} and {b8, b9} are groups; a9 and b9 share a reader,
    // so their web merges the groups after a8's web is done, and b8's web is
    // then absorbed into a8's.
    MirKit k2;
    FlowProgram q(k2);
    MIR_INST_KRV* x = q.alu(0, 8, 40);
    x->auxValue = 1;
    q.alu(0, 50, 8);
    MIR_INST_KRV* y = guardOf(q.alu(0, 8, 40), 2048);
    y->auxValue = 1;
    q.alu(0, 54, 9);
    prepare(k2, q);
    ASSERT_EQ(scmMakeWebs_krv(k2.shader()), SCM_OK);
    auto webOf2 = [&](MIR_INST_KRV* m, uint32_t reg) { return defs(k2)->defs[defIndex(k2, m, reg)].web; };
    EXPECT_EQ(webOf2(x, 8), webOf2(y, 8));
    EXPECT_EQ(webOf2(x, 9), webOf2(y, 9));
    EXPECT_EQ(webs(k2)->count, 4u);          // the two vector webs and the readers' two
    EXPECT_EQ(webs(k2)->vectorWebCount, 2u);
}

TEST(ScmWebs, RemovingAUsageUnlinksExactlyThatUsage) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* def = p.alu(0, 4, 40);
    MIR_INST_KRV* twice = p.alu(0, 8, 4, 4);
    twice->src[1].chanBits = SCM_CHAN_BROADCAST;   // a second read of the same definition
    MIR_INST_KRV* other = p.alu(0, 12, 4);
    prepare(kit, p);
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    const uint32_t d = defIndex(kit, def, 4);
    const uint32_t w = defs(kit)->defs[d].web;
    std::vector<uint32_t> chain;
    for (uint32_t u = defs(kit)->defs[d].firstUse; u != SCM_NONE; u = uses(kit)->uses[u].nextOfDef)
        chain.push_back(u);
    ASSERT_EQ(chain.size(), 3u);   // twice (source 0), twice (source 1), other
    EXPECT_EQ(scmRemoveUsageFromWeb_krv(kit.shader(), w, d, chain[1]), 1u);
    std::vector<uint32_t> left;
    for (uint32_t u = defs(kit)->defs[d].firstUse; u != SCM_NONE; u = uses(kit)->uses[u].nextOfDef)
        left.push_back(u);
    EXPECT_EQ(left, (std::vector<uint32_t>{chain[0], chain[2]}));
    std::set<const MIR_INST_KRV*> readers;
    for (uint32_t u = webs(kit)->webs[w].firstUse; u != SCM_NONE; u = uses(kit)->uses[u].nextInWeb)
        readers.insert(uses(kit)->uses[u].inst);
    EXPECT_EQ(readers, (std::set<const MIR_INST_KRV*>{twice, other}));
    // A usage the chain does not hold changes nothing.
    scmRemoveUsageFromWeb_krv(kit.shader(), w, d, chain[1]);
    uint32_t n = 0;
    for (uint32_t u = defs(kit)->defs[d].firstUse; u != SCM_NONE; u = uses(kit)->uses[u].nextOfDef)
        n++;
    EXPECT_EQ(n, 2u);
    // Removing the last usage of a reader drops it from the web's list.
    scmRemoveUsageFromWeb_krv(kit.shader(), w, d, chain[0]);
    readers.clear();
    for (uint32_t u = webs(kit)->webs[w].firstUse; u != SCM_NONE; u = uses(kit)->uses[u].nextInWeb)
        readers.insert(uses(kit)->uses[u].inst);
    EXPECT_EQ(readers, (std::set<const MIR_INST_KRV*>{other}));
}

TEST(ScmWebs, InsertUpdateAndIterate) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* def = p.alu(0, 4, 40);
    MIR_INST_KRV* user = p.alu(0, 8, 4);
    MIR_INST_KRV* fresh = p.alu(0, 16, 40);
    prepare(kit, p);
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    const uint32_t webs0 = webs(kit)->count;
    const uint32_t w = scmInsertNewDefAndWeb_krv(kit.shader(), fresh, user);
    ASSERT_EQ(w, webs0);
    const WEB_KRV& nw = webs(kit)->webs[w];
    EXPECT_EQ(nw.defCount, 1u);
    EXPECT_EQ(nw.firstDef, nw.origDef);
    ASSERT_NE(nw.firstUse, SCM_NONE);
    EXPECT_EQ(uses(kit)->uses[nw.firstUse].inst, user);
    u32 d = SCM_NONE;
    const uint32_t w2 = scmInsertNewDefAndWeb_krv(kit.shader(), fresh, SCM_NONE, &d);
    EXPECT_EQ(w2, w + 1);
    EXPECT_EQ(defs(kit)->defs[d].web, w2);
    // Re-pointing the read of r4 by `user` to `fresh`, source 1.
    scmUpdateUsage_krv(kit.shader(), user, 0, fresh, 1, 0, 0);
    EXPECT_EQ(readBy(kit, fresh, 1), (std::set<uint32_t>{defIndex(kit, def, 4)}));
    // Every usage of the web, definition by definition.
    const uint32_t web = defs(kit)->defs[defIndex(kit, def, 4)].web;
    u32 x = SCM_NONE, u = SCM_NONE, seen = 0;
    while (scmGetNextUsageInWeb_krv(kit.shader(), web, &x, &u))
        seen++;
    EXPECT_EQ(seen, 1u);
}

TEST(ScmWebs, BreakingAChainGivesTheBreakerAWebAndANodeOfItsOwn) {
    // r4 written twice (the second guarded) and read once: one web of two
    // definitions. Breaking it at `breaker` makes breaker read both and
    // write r4 anew in a web with a node of its own.
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* d1 = p.alu(0, 4, 40);
    MIR_INST_KRV* d2 = guardOf(p.alu(0, 4, 40), 2048);
    p.alu(0, 50, 4);
    MIR_INST_KRV* breaker = p.alu(0, 60, 41);
    prepare(kit, p);
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    const uint32_t web = defs(kit)->defs[defIndex(kit, d1, 4)].web;
    ASSERT_EQ(defs(kit)->defs[defIndex(kit, d2, 4)].web, web);
    const uint32_t websBefore = webs(kit)->count, defsBefore = defs(kit)->count;
    ADJACENCY_INFO_KRV nodes[8] = {};
    COLORING_INFO_KRV g{};
    g.nodes = nodes;
    g.capacity = 8;
    g.nodeCount = 3;
    const uint32_t fresh = scmBreakDuChain_krv(kit.shader(), web, breaker, &g);
    ASSERT_EQ(fresh, websBefore);
    // Both definitions are read by the breaker, each through a record of its own.
    std::set<uint32_t> records;
    for (MIR_INST_KRV* d : {d1, d2}) {
        bool read = false;
        for (uint32_t u = defs(kit)->defs[defIndex(kit, d, 4)].firstUse; u != SCM_NONE; u = uses(kit)->uses[u].nextOfDef)
            if (uses(kit)->uses[u].inst == breaker) {
                read = true;
                records.insert(u);
            }
        EXPECT_TRUE(read);
    }
    EXPECT_EQ(records.size(), 2u);
    bool listed = false;
    for (uint32_t u = webs(kit)->webs[web].firstUse; u != SCM_NONE; u = uses(kit)->uses[u].nextInWeb)
        listed = listed || uses(kit)->uses[u].inst == breaker;
    EXPECT_TRUE(listed) << "the breaker is among the web's readers";
    // The new definition: register 4, made by the breaker, alone in its web, node 3.
    ASSERT_EQ(defs(kit)->count, defsBefore + 1);
    const DEFINITION_KRV& nd = defs(kit)->defs[defsBefore];
    EXPECT_EQ(nd.reg, 4u);
    EXPECT_EQ(nd.inst, breaker);
    EXPECT_EQ(nd.web, fresh);
    EXPECT_EQ(webs(kit)->webs[fresh].firstDef, defsBefore);
    EXPECT_EQ(webs(kit)->webs[fresh].firstUse, SCM_NONE);
    EXPECT_EQ(webs(kit)->webs[fresh].node, 3u);
    EXPECT_EQ(g.nodeCount, 4u);
    EXPECT_EQ(nodes[3].reg, 4u);
    EXPECT_EQ(nodes[3].web, fresh);
    // A graph without a free node slot is refused before anything changes.
    g.nodeCount = g.capacity;
    const uint32_t usesBefore = uses(kit)->count;
    EXPECT_EQ(scmBreakDuChain_krv(kit.shader(), web, breaker, &g), SCM_NONE);
    EXPECT_EQ(uses(kit)->count, usesBefore);
}

// ---------------------------------------------------------------------------
// Liveness.
// ---------------------------------------------------------------------------
namespace {

std::set<uint32_t> liveOut(MirKit& kit, uint32_t block, uint32_t r = 0) {
    ROUTINE_FLOW_KRV* f = kit.routine(r)->flow;
    std::set<uint32_t> out;
    for (uint32_t i = 0; i < f->count; ++i)
        if (f->blocks[i].block == block)
            for (uint32_t d = 0; d < defs(kit)->count; ++d)
                if (scmBitTest(f->blocks[i].solution, d))
                    out.insert(d);
    return out;
}

}  // namespace

TEST(ScmLiveness, WritesReadsPredicationAndRecursion) {
    for (bool recursive : {false, true}) {
        MirKit kit;
        FlowProgram p(kit);
        MIR_INST_KRV* a = p.alu(0, 4, 40);
        MIR_INST_KRV* b = p.alu(0, 8, 40);
        MIR_INST_KRV* split = p.branch(0, EU_OP_B, SCM_FLOW_COND_BRANCH, nullptr);
        MIR_INST_KRV* rd = p.alu(0, 12, 4);              // reads a, then b is rewritten
        MIR_INST_KRV* bw = p.alu(0, 8, 40);
        MIR_INST_KRV* pw = guardOf(p.alu(0, 4, 40), 2048);   // a predicated write keeps a live
        MIR_INST_KRV* end = p.alu(0, 16, 4, 8);
        split->branchTarget = end;
        prepare(kit, p);
        if (recursive)
            kit.routine()->routineFlags |= SCM_RTF_RECURSIVE;
        ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
        ASSERT_EQ(scmLiveVarAnalysis_krv(kit.shader()), SCM_OK);
        const uint32_t da = defIndex(kit, a, 4), db = defIndex(kit, b, 8), dbw = defIndex(kit, bw, 8),
                       dpw = defIndex(kit, pw, 4);
        if (!recursive) {
            // The end reads a, pw, b and bw: all four are live into its block and so
            // out of both blocks before it; block 3 decides b (bw ends it) and a
            // (rd reads it first), and the predicated pw ends nothing.
            EXPECT_EQ(liveOut(kit, 2), (std::set<uint32_t>{da, db, dbw, dpw}));
            EXPECT_EQ(liveOut(kit, 3), (std::set<uint32_t>{da, db, dbw, dpw}));
            ROUTINE_FLOW_KRV* f = kit.routine()->flow;
            for (uint32_t i = 0; i < f->count; ++i) {
                if (f->blocks[i].block == 3) {
                    EXPECT_TRUE(scmBitTest(f->blocks[i].kill, db));    // bw ends b
                    EXPECT_FALSE(scmBitTest(f->blocks[i].gen, db));
                    EXPECT_TRUE(scmBitTest(f->blocks[i].gen, da));     // rd reads a first
                }
            }
        } else {
            // Writes in a recursive routine end nothing: bw does not decide b.
            ROUTINE_FLOW_KRV* f = kit.routine()->flow;
            for (uint32_t i = 0; i < f->count; ++i) {
                if (f->blocks[i].block == 3) {
                    EXPECT_FALSE(scmBitTest(f->blocks[i].kill, db));
                }
            }
        }
        (void)rd;
    }
}

TEST(ScmLiveness, NoDefineLiveRangesAreRemovedAtTheEntry) {
    // A loop reads r4 before writing it; nothing writes r4 before the loop.
    MirKit kit;
    FlowProgram p(kit);
    p.alu(0, 20, 40);
    MIR_INST_KRV* loop = p.branch(0, EU_OP_B, SCM_FLOW_LOOP, nullptr);
    MIR_INST_KRV* top = p.alu(0, 8, 4, 20);
    MIR_INST_KRV* w = p.alu(0, 4, 8);
    p.branch(0, EU_OP_IFANY, SCM_FLOW_ENDLOOP, top);
    loop->branchTarget = p.alu(0, 24, 20);
    prepare(kit, p);
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    ASSERT_EQ(scmLiveVarAnalysis_krv(kit.shader()), SCM_OK);
    const uint32_t dw = defIndex(kit, w, 4);
    ASSERT_NE(dw, SCM_NONE);
    EXPECT_FALSE(liveOut(kit, 0).count(dw));   // not live at the shader's entry any more
    EXPECT_TRUE(liveOut(kit, 4).count(dw));    // still live around the back edge
}

TEST(ScmLiveness, IndexedOutputWriteMakesItsSourcesLiveOnEveryChannel) {
    MirKit kit;
    kit.shader()->firstOutputGroup = 0;
    kit.shader()->lastOutputGroup = 0;
    FlowProgram p(kit);
    MIR_INST_KRV* v = p.alu(0, 8, 40);
    v->auxValue = 3;
    MIR_INST_KRV* idx = p.alu(0, 12, 40);   // the index register
    MIR_INST_KRV* w = p.alu(0, 12, 8);
    w->dstKind = SCM_MK_R_I;
    w->auxValue = 3;
    prepare(kit, p);
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    ASSERT_EQ(scmLiveVarAnalysis_krv(kit.shader()), SCM_OK);
    ROUTINE_FLOW_KRV* f = kit.routine()->flow;
    BLOCKFLOW_KRV* e = nullptr;
    for (uint32_t i = 0; i < f->count; ++i)
        if (f->blocks[i].block == 2)
            e = &f->blocks[i];
    ASSERT_NE(e, nullptr);
    // Walking back from the indexed write: the four channels of r8 and the
    // index register are live there, so the block decides them (kill set);
    // their own writes come first in the block and end them (gen clear).
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t d = defIndex(kit, v, 8 + c);
        ASSERT_NE(d, SCM_NONE);
        EXPECT_TRUE(scmBitTest(e->kill, d)) << c;
    }
    // A walk of the working sets from the end of the block: every channel of r8 is live before the write.
    std::vector<u32> liveDefs((defs(kit)->count + 31) / 32 + 1, 0), liveNodes(8, 0);
    scmUpdateWorkingLiveVarFlow_krv(kit.shader(), w, liveNodes.data(), liveDefs.data());
    for (uint32_t c = 0; c < 4; ++c)
        EXPECT_TRUE(scmBitTest(liveDefs.data(), defIndex(kit, v, 8 + c))) << c;
    EXPECT_TRUE(scmBitTest(liveDefs.data(), defIndex(kit, idx, 12)));
}

TEST(ScmLiveness, WorkingSetsFollowWebs) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* a = p.alu(0, 4, 40);
    MIR_INST_KRV* b = p.alu(0, 8, 4);
    MIR_INST_KRV* c = p.alu(0, 12, 8);
    prepare(kit, p);
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    for (uint32_t w = 0; w < webs(kit)->count; ++w)
        webs(kit)->webs[w].node = w;
    std::vector<u32> liveDefs(4, 0), liveNodes(4, 0);
    const uint32_t da = defIndex(kit, a, 4), db = defIndex(kit, b, 8);
    scmUpdateWorkingLiveVarFlow_krv(kit.shader(), c, liveNodes.data(), liveDefs.data());
    EXPECT_TRUE(scmBitTest(liveDefs.data(), db));
    EXPECT_TRUE(scmBitTest(liveNodes.data(), defs(kit)->defs[db].web));
    scmUpdateWorkingLiveVarFlow_krv(kit.shader(), b, liveNodes.data(), liveDefs.data());
    EXPECT_FALSE(scmBitTest(liveDefs.data(), db));
    EXPECT_FALSE(scmBitTest(liveNodes.data(), defs(kit)->defs[db].web));
    EXPECT_TRUE(scmBitTest(liveDefs.data(), da));
    EXPECT_EQ(scmFindFirstUsageForFullMask_krv(kit.shader(), a), b);
    EXPECT_EQ(scmFindFirstUsageForFullMask_krv(kit.shader(), c), nullptr);   // nothing reads it
}

TEST(ScmLiveness, AlphaMarksOfAPixelShader) {
    MirKit kit(0xFFFF0300u);
    FlowProgram p(kit);
    MIR_INST_KRV* src = p.alu(0, 4, 40);
    MIR_INST_KRV* other = p.alu(0, 8, 40);
    MIR_INST_KRV* emit = p.alu(0, 0, 4);
    emit->opcode = EU_OP_EMITALPHA;
    emit->dstKind = SCM_MK_IMM;
    prepare(kit, p);
    ASSERT_EQ(scmMakeWebs_krv(kit.shader()), SCM_OK);
    ASSERT_EQ(scmLiveVarAnalysis_krv(kit.shader()), SCM_OK);
    EXPECT_TRUE(emit->mirFlags & SCM_MIRF_ALPHA);
    EXPECT_TRUE(src->mirFlags & SCM_MIRF_ALPHA);
    EXPECT_FALSE(other->mirFlags & SCM_MIRF_ALPHA);
}

// ---------------------------------------------------------------------------
// Solvers and drivers.
// ---------------------------------------------------------------------------
TEST(ScmSolvers, RowsOfPassesNotBuiltAreRefused) {
    MirKit kit;
    FlowProgram p(kit);
    p.alu(0, 4, 40);
    prepare(kit, p);
    u32 order[1] = {0};
    // Every row of the table is built; a row past its end is refused.
    for (u32 row = 0; row < SCM_DF_ROWS; ++row)
        EXPECT_NE(decodeFormula_KRV[row].blockFormula, nullptr) << row;
    for (u32 row : {SCM_DF_ROWS, 100u}) {
        kit.shader()->compileStatus = 0;
        EXPECT_EQ(scmForwardIterativeAnalysis_krv(kit.shader(), order, 0, nullptr, row),
                  static_cast<u32>(SCM_E_NOTSUPPORTED));
        EXPECT_TRUE(kit.shader()->compileStatus & SCM_STATUS_NOT_BUILT);
        kit.shader()->compileStatus = 0;
        EXPECT_EQ(scmBackwardIterativeAnalysis_krv(kit.shader(), order, 0, nullptr, row),
                  static_cast<u32>(SCM_E_NOTSUPPORTED));
        EXPECT_TRUE(kit.shader()->compileStatus & SCM_STATUS_NOT_BUILT);
    }
    EXPECT_EQ(decodeFormula_KRV[7].problemId, 4u);
}

TEST(ScmSolvers, WithoutAFlowGraphThereIsNothingToSolve) {
    MirKit kit;
    ROUTINE_FLOW_KRV* flow = kit.routine()->flow;
    kit.routine()->flow = nullptr;   // the routine's flow graph is not built yet
    u32 order[1] = {0};
    u32 boundary[1] = {0x5u};
    EXPECT_EQ(scmForwardIterativeAnalysis_krv(kit.shader(), order, 3, boundary, SCM_DF_ROW_DU), SCM_OK);
    EXPECT_EQ(scmBackwardIterativeAnalysis_krv(kit.shader(), order, 3, boundary, SCM_DF_ROW_DU), SCM_OK);
    EXPECT_EQ(boundary[0], 0x5u);
    EXPECT_EQ(kit.shader()->compileStatus & SCM_STATUS_NOT_BUILT, 0u);
    kit.routine()->flow = flow;
}

TEST(ScmSolvers, LoopScopeSolveStaysInsideTheScope) {
    MirKit kit;
    BASIC_BLOCK* bl = kit.routine()->blocks;
    // 2 -> 3 -> 4 -> 2 (a loop 2..4), 4 -> 5 (outside), 3 -> 5.
    for (uint32_t b = 0; b < 7; ++b) {
        bl[b].used = b < 6;
        bl[b].succ[0] = bl[b].succ[1] = SCM_NONE;
        for (uint32_t& x : bl[b].pred)
            x = SCM_NONE;
    }
    auto edge = [&](uint32_t f, uint32_t t, uint32_t slot) { scmAddFlowGraphEdge_krv(kit.shader(), f, t, slot, 0); };
    edge(2, 3, 0);
    edge(3, 4, 0);
    edge(3, 5, 1);
    edge(4, 2, 0);
    edge(4, 5, 1);
    u32 vec[5][3] = {};   // gen, kill, solution of blocks 2, 3, 4 (one word)
    BLOCKFLOW_KRV e[3];
    for (uint32_t i = 0; i < 3; ++i) {
        e[i].block = 2 + i;
        e[i].gen = &vec[i][0];
        e[i].kill = &vec[i][1];
        e[i].solution = &vec[i][2];
    }
    vec[0][0] = 0x1;   // block 2 reads item 0 first
    vec[0][1] = 0x1;
    vec[1][0] = 0x0;   // block 3 writes item 1 first
    vec[1][1] = 0x2;
    u32 scope = 0x4;   // live where the scope is left (into block 5)
    ASSERT_EQ(scmBackwardIterativeAnalysisSCOPE_krv(kit.shader(), 0, e, 3, 3, &scope, -1, 5), SCM_OK);
    // Blocks 3 and 4 leave the scope into block 5 (no entry: it adds nothing) and
    // take the scope vector; item 0 is read by block 2, item 1 ends in block 3.
    EXPECT_EQ(vec[2][2], 0x5u);
    EXPECT_EQ(vec[1][2], 0x5u);
    EXPECT_EQ(vec[0][2], 0x5u);
}

TEST(ScmDrivers, EveryClassAndTheGeneralLiveness) {
    MirKit kit(0xFFFF0500u, randomRoutineCount(3));
    FlowProgram p(kit);
    ASSERT_EQ(buildRandomProgram(kit, p, 3), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(sh), SCM_OK);
    EXPECT_EQ(sh->compileState->currentClass, SCM_CLASS_CRF);
    EXPECT_EQ(diffLive(oracleLiveOut(sh), solvedLiveOut(sh)), "");
    for (uint32_t cls = 1; cls < 4; ++cls) {
        scmSetRegisterAllocTypeDefUseOnly_krv(sh, cls);
        EXPECT_GT(defs(kit)->count, 0u) << cls;
        EXPECT_EQ(diffReads(oracleReaching(sh), chainsReaching(sh)), "") << cls;
    }
    scmSetRegisterAllocTypeDefUseOnly_krv(sh, SCM_CLASS_CRF);
    EXPECT_EQ(scmDoCrfDataFlowAnalysis_krv(sh), 0u);
    EXPECT_EQ(diffLive(oracleLiveOut(sh), solvedLiveOut(sh)), "");

    // No general-register definitions: no webs, no liveness; the usage walk
    // still runs and makes the read of r40, which nothing writes, zero.
    MirKit k2;
    FlowProgram q(k2);
    MIR_INST_KRV* setp = q.alu(0, 2048, 40);
    setp->dstKind = SCM_MK_P;
    prepare(k2, q);
    ASSERT_EQ(scmDoALLDataFlowAnalysis_krv(k2.shader()), SCM_OK);
    EXPECT_EQ(webs(k2)->count, 0u);
    EXPECT_EQ(setp->src[0].kind, SCM_MK_IMM);
    EXPECT_EQ(setp->src[0].regNum, 0u);
}
