// The token pre-scan: counting rules, the scratch size, and the refusal of
// streams whose structure runs past their size.

#include <gtest/gtest.h>

#include <cstring>

#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

// DX10/11 operand types and internal rows used below.
const uint32_t kTemp = 0, kInput = 1, kOutput = 2;
const uint32_t kMov = 54, kRet = 62, kLabel = 44, kDclTemps = 104, kCustomData = 53, kDp2 = 15;

struct Scan {
    int32_t result;
    bool passed;   // the pre-scan passed and the compile went on to MIR generation or past it
    SCM_SHADER_INFO_KRV s;
};

// Runs a compile and keeps the shader object as the pre-scan left it.
Scan scan(const std::vector<uint32_t>& tokens) {
    FakeCompilerInfo fake;
    ShaderObject sh(&fake.ci);
    StageLog log;
    Scan out;
    out.result = compile(&fake.ci, tokens, sh.get());
    // The compile got to MIR generation or past it (where it stopped after
    // that is for the later stages' tests).
    out.passed = !log.stages.empty() && stoppedInOrAfterMir(log.stages.back());
    std::memcpy(&out.s, sh.get(), sizeof(out.s));
    return out;
}

uint32_t dstReg(uint32_t type, uint32_t mask) { return dx10MaskOperand(type, mask); }
uint32_t srcReg(uint32_t type) { return dx10Operand(type, 2, 1, 0xE4, 1); }
uint32_t scalarDst(uint32_t type) { return dx10Operand(type, 1, 0, 0, 1); }

uint64_t constantScratch(uint32_t hir, uint32_t mir, uint32_t labels, uint32_t defs, uint32_t uses) {
    auto t = [](float x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
    uint64_t s = 0;
    s += t(hir * 1.5f + 20) * 1304 + 32;
    s += t(2.0f * mir + 20) * 992 + 32;
    s += (labels + 5) * 528ull + 32;
    s += 2 * t(defs * 1.5f + 20) * 80 + 32;
    s += 2 * t(uses * 1.5f + 20) * 24 + 32;
    s += 2 * t(defs * 1.5f + 20) * 32 + 32;   // web records carry the live-object id: 32 bytes
    s += 1024 * 80 + 32;
    s += 2048 * 24 + 32;
    s += 1024 * 32 + 32;
    s += 14008 + 32;
    return s;
}

}  // namespace

TEST(ScmPrescanDx10, EmptyProgramHasOnlyTheConstantSizes) {
    Scan r = scan(Dx10Program(0, 5, 0).finish());
    ASSERT_TRUE(r.passed);
    EXPECT_EQ(r.s.estHirCount + r.s.estMirCount + r.s.estDefCount + r.s.estUseCount + r.s.estLabelCount, 0u);
    EXPECT_EQ(r.s.scratchSize, constantScratch(0, 0, 0, 0, 0));
    EXPECT_EQ(r.s.scratchSize, 232168u);
}

TEST(ScmPrescanDx10, CountsPerChannelAndFlowRows) {
    std::vector<uint32_t> t = Dx10Program(0, 4, 0)
                                  .op(kDclTemps, {2})
                                  .op(kMov, {dstReg(kOutput, 0xF), 0, srcReg(kInput), 0})
                                  .op(kMov, {dstReg(kTemp, 0x3), 1, srcReg(kInput), 1})
                                  .op(kMov, {scalarDst(kTemp), 1, srcReg(kInput), 1})
                                  .op(kMov, {dx10Operand(kTemp, 2, 2, 1, 1), 1, srcReg(kInput), 1})   // select-one: 15
                                  .op(kRet)
                                  .finish();
    Scan r = scan(t);
    ASSERT_TRUE(r.passed);
    EXPECT_EQ(r.s.estHirCount, 1u + 4u + 4u);         // five plain instructions, RET counts 4
    EXPECT_EQ(r.s.estMirCount, 4u + 2u + 1u + 4u + 2u);  // MOV per channel; RET 2 in total
    EXPECT_EQ(r.s.estDefCount, r.s.estMirCount);
    EXPECT_EQ(r.s.estUseCount, 2 * r.s.estMirCount);
    EXPECT_EQ(r.s.estDstCount, 4u);
    EXPECT_EQ(r.s.estSrcCount, 4u);
    EXPECT_EQ(r.s.estFlowCount, 1u);                   // RET (190)
    EXPECT_EQ(r.s.scratchSize, constantScratch(9, 13, 0, 13, 26));
}

TEST(ScmPrescanDx10, LabelsAndExtendedOpcodeTokens) {
    std::vector<uint32_t> t = Dx10Program(0, 5, 0)
                                  .op(kLabel, {dx10Operand(10, 0, 0, 0, 1), 0})
                                  // an extended opcode token before the destination
                                  .op(kDp2, {0x00000001u, dstReg(kTemp, 0x1), 0, srcReg(kTemp), 0, srcReg(kTemp), 0}, 0, true)
                                  .finish();
    Scan r = scan(t);
    ASSERT_TRUE(r.passed);
    EXPECT_EQ(r.s.estLabelCount, 1u);
    EXPECT_EQ(r.s.estLabelCount2, 1u);
    EXPECT_EQ(r.s.estFlowCount, 3u);
    EXPECT_EQ(r.s.estHirCount, 4u + 1u);
    EXPECT_EQ(r.s.estMirCount, 1u + 2u);                // LABEL 1, DP2 2 x one channel
}

TEST(ScmPrescanDx10, CustomDataBlocks) {
    // A comment block (class 0) in the middle is walked over and counts nothing;
    // an immediate constant buffer (class 3) is one instruction.
    uint32_t comment = kCustomData | (0u << 11);
    uint32_t icb = (kCustomData) | (3u << 11);
    std::vector<uint32_t> t = Dx10Program(0, 4, 0)
                                  .op(kMov, {dstReg(kTemp, 0xF), 0, srcReg(kInput), 0})
                                  .raw({comment, 5, 0xDEADBEEF, 0xFFFFFFFFu, 0x0})   // looks like nonsense inside
                                  .raw({icb, 10, 1, 2, 3, 4, 5, 6, 7, 8})
                                  .op(kMov, {dstReg(kTemp, 0xF), 0, srcReg(kInput), 0})
                                  .finish();
    Scan r = scan(t);
    ASSERT_TRUE(r.passed);
    EXPECT_EQ(r.s.estHirCount, 3u);
    EXPECT_EQ(r.s.estMirCount, 8u);                     // the buffer's row has mask 0
}

TEST(ScmPrescanDx10, MalformedProgramsAreRefusedBeforeSizing) {
    const uint32_t v = 0x00000050u;
    uint32_t movTok = kMov | (5u << 24);
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
    } cases[] = {
        {"no length token", {v}},
        {"length below 2", {v, 1}},
        {"length beyond the stream", {v, 3}},
        {"instruction of length 0", {v, 3, kRet}},
        {"instruction past the end", {v, 4, movTok, 0}},
        {"custom data without length", {v, 3, kCustomData}},
        {"custom data shorter than 2", {v, 4, kCustomData, 1}},
        {"custom data past the end", {v, 4, kCustomData, 7}},
    };
    for (const Case& c : cases) {
        FakeCompilerInfo fake;
        ShaderObject sh(&fake.ci);
        ScratchCounter scratch;
        EXPECT_EQ(compile(&fake.ci, c.tokens, sh.get()), SCM_E_NOTSUPPORTED) << c.what;
        EXPECT_EQ(sh->absentStage, nullptr) << c.what;
        EXPECT_EQ(scratch.requests(), 0u) << c.what;     // nothing sized
        EXPECT_TRUE(compileLockFree());
    }
}

// ---------------------------------------------------------------------------
// DX9.
// ---------------------------------------------------------------------------
TEST(ScmPrescanDx9, RelativeDestinationOfVertexShader3) {
    // mov o[aL + 2], r0 consumes the relative-address token and counts one more
    // instruction; the next instruction is read in the right place.
    std::vector<uint32_t> t = {0xFFFE0300u,
                               dx9Instr(1, 3), dx9Dst(6, 2, 15, true), dx9Src(15, 0, 0), dx9Src(0, 0),
                               dx9Instr(1, 2), dx9Dst(0, 1, 0x3), dx9Src(0, 0),
                               0x0000FFFFu};
    Scan r = scan(t);
    ASSERT_TRUE(r.passed);
    EXPECT_EQ(r.s.estHirCount, 3u);
    EXPECT_EQ(r.s.estMirCount, 4u + 4u + 2u);
}

TEST(ScmPrescanDx9, SourcesByVersion) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        uint32_t hir, mir;
    } cases[] = {
        // vs_2_0 c[a0.x]: the relative token is one of the source tokens and counts an instruction.
        {"vs_2_0 relative source",
         {0xFFFE0200u, dx9Instr(1, 3), dx9Dst(0, 0, 1), dx9Src(2, 4, 0xE4, 0, true), dx9Src(3, 0, 0), 0x0000FFFFu},
         2, 4 + 1},        // the extra instruction counts all channels; the relative token is no source
        // vs_1_1 c[a0.x + 5]: no extra token.
        {"vs_1_1 relative source",
         {0xFFFE0101u, dx9Instr(1), dx9Dst(0, 0, 1), dx9Src(2, 5, 0xE4, 0, true), 0x0000FFFFu}, 1, 1},
        // ps_1_3 tex has no source token; ps_1_4 texld has one.
        {"ps_1_3 tex", {0xFFFF0103u, dx9Instr(66), dx9Dst(3, 0), dx9Instr(1), dx9Dst(0, 0), dx9Src(3, 0), 0x0000FFFFu},
         2, 4 + 4 + 4},
        {"ps_1_4 texld", {0xFFFF0104u, dx9Instr(66), dx9Dst(0, 0), dx9Src(3, 0), 0x0000FFFFu}, 1, 4 + 4},
        // vs_2_0 static flow: ELSE, ENDIF and RET have length 0.
        {"vs_2_0 length-0 flow",
         {0xFFFE0200u, dx9Instr(40, 1), dx9Src(14, 0), dx9Instr(42), dx9Instr(43), dx9Instr(28), 0x0000FFFFu},
         16, 2 + 1 + 1 + 2},
        // a predicated instruction: the predicate token is part of the length.
        {"ps_2_1 predicated mov",
         {0xFFFF0201u, dx9Instr(1, 3, true), dx9Dst(0, 0, 0x7), dx9Src(19, 0), dx9Src(0, 1), 0x0000FFFFu}, 1, 3},
        // declarations and definitions are stepped over whole.
        {"vs_3_0 dcl and def",
         {0xFFFE0300u, dx9Instr(31, 2), 0x80000000u, dx9Dst(1, 0), dx9Instr(81, 5), dx9Dst(2, 0), 1, 2, 3, 4,
          dx9Comment(2), 0x12345678u, 0x0000FFFFu, 0x0000FFFFu},
         2, 0},
        {"dp2add and texldd rows",
         {0xFFFF0300u, dx9Instr(90, 4), dx9Dst(0, 0, 1), dx9Src(0, 1), dx9Src(0, 2), dx9Src(0, 3),
          dx9Instr(93, 5), dx9Dst(0, 0, 0xF), dx9Src(0, 1), dx9Src(10, 0), dx9Src(0, 2), dx9Src(0, 3), 0x0000FFFFu},
         2, 2 + 6},
    };
    for (const Case& c : cases) {
        Scan r = scan(c.tokens);
        ASSERT_TRUE(r.passed) << c.what;
        EXPECT_EQ(r.s.estHirCount, c.hir) << c.what;
        EXPECT_EQ(r.s.estMirCount, c.mir) << c.what;
    }
}

TEST(ScmPrescanDx9, MalformedStreamsAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
    } cases[] = {
        {"no end token", {0xFFFE0200u, dx9Instr(1, 2), dx9Dst(0, 0), dx9Src(0, 1)}},
        {"comment past the end", {0xFFFE0200u, dx9Comment(9), 1, 2, 0x0000FFFFu}},
        {"declaration past the end", {0xFFFE0300u, dx9Instr(81, 5), dx9Dst(2, 0), 1, 0x0000FFFFu}},
        {"source past the end", {0xFFFF0200u, dx9Instr(2, 3), dx9Dst(0, 0), dx9Src(0, 1)}},
        {"length shorter than the destination", {0xFFFF0200u, dx9Instr(2, 0), dx9Dst(0, 0), 0x0000FFFFu}},
        {"relative source without its token", {0xFFFE0200u, dx9Instr(1, 2), dx9Dst(0, 0), dx9Src(2, 0, 0xE4, 0, true), 0x0000FFFFu}},
        {"only a version token", {0xFFFF0300u}},
    };
    for (const Case& c : cases) {
        FakeCompilerInfo fake;
        ShaderObject sh(&fake.ci);
        ScratchCounter scratch;
        EXPECT_EQ(compile(&fake.ci, c.tokens, sh.get()), SCM_E_NOTSUPPORTED) << c.what;
        EXPECT_EQ(sh->absentStage, nullptr) << c.what;
        EXPECT_EQ(scratch.requests(), 0u) << c.what;
    }
}

TEST(ScmPrescan, OversizedEstimatesAreRefusedAsOutOfMemory) {
    // A stream whose estimates would need more scratch memory than a compile may use.
    // 400,000 one-token BREAKs (a flow row: four HIR instructions each).
    Dx10Program p(0, 4, 0);
    p.raw(std::vector<uint32_t>(400000, 2u | (1u << 24)));
    std::vector<uint32_t> big = p.finish();
    FakeCompilerInfo fake;
    ShaderObject sh(&fake.ci);
    EXPECT_EQ(compile(&fake.ci, big, sh.get()), SCM_E_OUTOFMEMORY);
    EXPECT_EQ(sh->estHirCount, 1600000u);
    EXPECT_TRUE(compileLockFree());
}
