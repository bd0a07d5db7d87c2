// The three-way check of the corpus: every compiled corpus shader's HIR (at
// MIR generation's entrance) runs on the kit's HIR evaluator over the input
// sets of the EU and MIR runs, and its outputs must be what the EU run of the
// finished code emits (kit/hir_reference.h). What the evaluator does not
// model yet is a named gap (what each needs); a shader refused for a reason
// no gap names fails the test, and so does a gap no shader meets any more.
// A shader whose HIR and EU runs disagree fails it unless it is on the
// judged list with the reason; a listed shader that agrees fails it too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hirprep_test_util.h"
#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/eu_open_faults.h"
#include "kit/hir_reference.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

// What the evaluator does not model yet: the start of the reasons it gives,
// and what running those shaders needs. Empty: every shader the evaluator
// refuses fails the test.
struct Gap {
    std::vector<const char*> reasons;
    const char* needs;
};
const std::vector<Gap> kGaps = {};

// Shaders whose HIR and EU runs disagree, judged, with the reason. Empty:
// every disagreement fails the test.
const std::map<std::string, const char*> kDisagree = {};

const Gap* gapOf(const std::string& why) {
    for (const Gap& g : kGaps)
        for (const char* r : g.reasons)
            if (why.rfind(r, 0) == 0)
                return &g;
    return nullptr;
}

}  // namespace

TEST(ScmEuHirCorpus, CompiledShadersEmitWhatTheirHirComputes) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 16;
    o.stepBudget = 20000;
    std::map<const Gap*, int> gapCount;
    int compiled = 0, same = 0, judged = 0, euOpen = 0;
    for (const CorpusShader& s : shaders) {
        // One compile to the end: its words are the code, its MIR run at
        // the constant-immediate entrance the reference (as the EU check's).
        MirCompareOptions po = o;
        po.quads = euIsPixelShader(s);
        const OptionRun m = runToTheEnd(s.tokens, po);
        const BackendRun& b = m.compile;
        if (!b.encoded)
            continue;
        compiled++;
        std::string detail;
        const std::string outcome = hirCompareWithEu(s, b, m, o.inputSets, o.stepBudget, &detail);
        const auto listed = kDisagree.find(s.name);
        if (outcome.empty()) {
            same++;
            EXPECT_TRUE(listed == kDisagree.end()) << s.name << " agrees with its HIR now: it leaves the judged list";
            continue;
        }
        std::printf("eu hir open %s | %s | %s\n", s.name.c_str(), outcome.c_str(), detail.c_str());
        if (outcome == "the EU interpreter cannot run it" && euOpenFault(s.name) != nullptr) {
            euOpen++;   // the EU check's open-fault list says why
            continue;
        }
        if (outcome == "the HIR evaluator cannot run it") {
            const Gap* g = gapOf(detail);
            if (g != nullptr) {
                gapCount[g]++;
                continue;
            }
        }
        if (listed != kDisagree.end() && (outcome == "the outputs differ" || outcome == "the kills differ" ||
                                       outcome == "the memory effects differ")) {
            judged++;
            continue;
        }
        ADD_FAILURE() << s.name << ": " << outcome << "\n" << detail;
    }
    for (const Gap& g : kGaps) {
        std::printf("eu hir: %d shaders need %s\n", gapCount[&g], g.needs);
        EXPECT_GT(gapCount[&g], 0) << "no shader needs this any more: the gap leaves the list (" << g.needs << ")";
    }
    std::printf("eu hir: %d compiled, %d agree with their HIR, %d judged apart, %d on the EU open-fault list\n",
                compiled, same, judged, euOpen);
    EXPECT_EQ(static_cast<size_t>(judged), kDisagree.size());
}

// ---------------------------------------------------------------------------
// The evaluator's rules the reference leans on, on hand-made HIR whose
// results are worked out by hand.
// ---------------------------------------------------------------------------
namespace {

using hirtest::HirShader;
using hirtest::dst;
using hirtest::imm;
using hirtest::src;

uint32_t fb(float x) { return scmFloatBits_krv(x); }
constexpr uint32_t kVs11 = 0xFFFE0101u, kVs20 = 0xFFFE0200u;

}  // namespace

TEST(ScmEuHirRules, Dx9SourceModifiersAndResultShifts) {
    struct Case {
        const char* what;
        uint32_t op;        // DX9 MOV (1) or MUL (5)
        float a, b;         // sources (b for MUL)
        uint32_t modifier;  // of source 0
        uint32_t shift;     // result shift nibble
        bool saturate;
        float expected;
    };
    const Case cases[] = {
        {"bias: 0.75 - 0.5", 1, 0.75f, 0, SCM_SRCMOD_BIAS, 0, false, 0.25f},
        {"bias, negated", 1, 0.75f, 0, SCM_SRCMOD_BIASNEG, 0, false, -0.25f},
        {"bx2: 2 x 0.75 - 1", 1, 0.75f, 0, SCM_SRCMOD_SIGN, 0, false, 0.5f},
        {"bx2, negated", 1, 0.75f, 0, SCM_SRCMOD_SIGNNEG, 0, false, -0.5f},
        {"complement: 1 - 0.75", 1, 0.75f, 0, SCM_SRCMOD_COMP, 0, false, 0.25f},
        {"x2", 1, 0.75f, 0, SCM_SRCMOD_X2, 0, false, 1.5f},
        {"x2, negated", 1, 0.75f, 0, SCM_SRCMOD_X2NEG, 0, false, -1.5f},
        {"result x4: 3 x 1 x 4", 5, 3.0f, 1.0f, 0, 2, false, 12.0f},
        {"result d2: 3 x 1 / 2", 5, 3.0f, 1.0f, 0, 15, false, 1.5f},
        {"result d8", 5, 3.0f, 1.0f, 0, 13, false, 0.375f},
        {"shift before saturation: 0.75 x 2 clamped", 5, 0.75f, 1.0f, 0, 1, true, 1.0f},
    };
    for (const Case& c : cases) {
        HirShader s(hirtest::kVs30);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* h = dst(s.add(c.op), SCM_HK_TEMP, 0, "x");
        imm(h, 0, fb(c.a))->src[0].modifier = c.modifier;
        if (c.op == 5)
            imm(h, 1, fb(c.b));
        h->dst[0].shift = c.shift;
        if (c.saturate)
            h->dst[0].resultMod = SCM_RESMOD_SATURATE;
        HirEvaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, 0), fb(c.expected)) << c.what;
    }
}

TEST(ScmEuHirRules, AddressLoadsKillsAndTheSineDomain) {
    // mova rounds to the nearest integer (halves up); a vertex shader 1.1's
    // mov to a0 rounds down; a value past the integers marks the run.
    struct Address {
        uint32_t version, op;
        float v;
        int32_t expected;
        bool outside;
    };
    const Address addresses[] = {
        {kVs20, 46, 2.5f, 3, false},  {kVs20, 46, -2.5f, -2, false}, {kVs20, 46, 1.49f, 1, false},
        {kVs11, 1, -1.5f, -2, false}, {kVs11, 1, 2.99f, 2, false},   {kVs20, 46, 3e9f, 0, true},
    };
    for (const Address& a : addresses) {
        HirShader s(a.version);
        ASSERT_TRUE(s.ok());
        imm(dst(s.add(a.op), SCM_HK_ADDR_TEXTURE, 0, "x"), 0, fb(a.v));
        HirEvaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << e.why;
        EXPECT_EQ(e.outsideDomain.empty(), !a.outside) << a.v;
        if (!a.outside) {
            EXPECT_EQ(static_cast<int32_t>(e.reg(SCM_HK_ADDR_TEXTURE, 0, 0)), a.expected) << a.v;
        }
    }
    // texkill r0 (ps_2_0): killed when a channel of its mask is below 0; the
    // run ends there (the write after it does not happen).
    for (float y : {0.5f, -0.5f}) {
        HirShader s(hirtest::kPs20);
        ASSERT_TRUE(s.ok());
        imm(dst(s.add(1), SCM_HK_TEMP, 0, "xyzw"), 0, fb(1.0f));
        imm(dst(s.add(1), SCM_HK_TEMP, 0, "y"), 0, fb(y));
        dst(s.add(65), SCM_HK_TEMP, 0, "xyzw");
        imm(dst(s.add(1), SCM_HK_TEMP, 1, "x"), 0, fb(7.0f));
        HirEvaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << e.why;
        EXPECT_EQ(e.killed, y < 0) << y;
        EXPECT_EQ(e.reg(SCM_HK_TEMP, 1, 0), y < 0 ? 0u : fb(7.0f)) << y;
    }
    // DX9 sincos of 3.0 lies inside [-pi, pi], of 4.0 outside.
    for (float angle : {3.0f, 4.0f}) {
        HirShader s(hirtest::kVs30);
        ASSERT_TRUE(s.ok());
        imm(dst(s.add(37), SCM_HK_TEMP, 0, "xy"), 0, fb(angle));
        HirEvaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << e.why;
        EXPECT_EQ(e.outsideDomain.empty(), angle < 3.2f) << angle;
        EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, 1), fb(static_cast<float>(std::sin(static_cast<double>(angle)))));
    }
}

TEST(ScmEuHirRules, PartialPrecisionExppAndLogp) {
    // r0.x holds a decoy and r0.w the value; the instruction reads r0.w
    // replicated. Worked by hand: 2.75 = 2 + 0.75, -1.25 = -2 + 0.75,
    // 10 = 1.25 x 2^3, -0.375 = -(1.5 x 2^-2).
    struct Case {
        const char* what;
        uint32_t version, op;   // EXPP 78, LOGP 79
        float w;
        float x, y, z, wOut;    // z (and every channel of the 2.0 forms) within 2^-10 relative
        bool exactXY;
    };
    const Case cases[] = {
        {"vs_1_1 expp 2.75", kVs11, 78, 2.75f, 4.0f, 0.75f, 6.7271713f, 1.0f, true},
        {"vs_1_1 expp -1.25", kVs11, 78, -1.25f, 0.25f, 0.75f, 0.42044820f, 1.0f, true},
        {"vs_1_1 expp 3.0: no fraction", kVs11, 78, 3.0f, 8.0f, 0.0f, 8.0f, 1.0f, true},
        {"vs_1_1 logp 10", kVs11, 79, 10.0f, 3.0f, 1.25f, 3.3219281f, 1.0f, true},
        {"vs_1_1 logp -0.375: of the absolute value", kVs11, 79, -0.375f, -2.0f, 1.5f, -1.4150375f, 1.0f, true},
        {"vs_2_0 expp is exp: 2^2.75 everywhere", kVs20, 78, 2.75f, 6.7271713f, 6.7271713f, 6.7271713f, 6.7271713f, false},
        {"vs_2_0 logp is log of |w|: log2 0.375 everywhere", kVs20, 79, -0.375f, -1.4150375f, -1.4150375f,
         -1.4150375f, -1.4150375f, false},
    };
    for (const Case& c : cases) {
        HirShader s(c.version);
        ASSERT_TRUE(s.ok());
        imm(dst(s.add(1), SCM_HK_TEMP, 0, "x"), 0, fb(9.5f));
        imm(dst(s.add(1), SCM_HK_TEMP, 0, "w"), 0, fb(c.w));
        src(dst(s.add(c.op), SCM_HK_TEMP, 1, "xyzw"), 0, SCM_HK_TEMP, 0, "wwww");
        HirEvaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        const float expected[4] = {c.x, c.y, c.z, c.wOut};
        for (uint32_t ch = 0; ch < 4; ++ch) {
            const float got = scmBitsFloat_krv(e.reg(SCM_HK_TEMP, 1, ch));
            if (c.exactXY && ch != 2)
                EXPECT_EQ(fb(got), fb(expected[ch])) << c.what << ", channel " << ch;
            else
                EXPECT_NEAR(got, expected[ch], std::fabs(expected[ch]) / 1024.0f) << c.what << ", channel " << ch;
        }
    }
}

TEST(ScmEuHirRules, Dx10BitFieldsAndSwap) {
    struct Case {
        const char* what;
        uint32_t op;
        std::vector<uint32_t> sources;
        uint32_t expected;
    };
    const Case cases[] = {
        {"ubfe: bits 4-7 of 0xABCD", 266, {4, 4, 0xABCDu}, 0xCu},
        {"ibfe: bits 4-7 of 0xAB8D, sign-extended", 267, {4, 4, 0xAB8Du}, 0xFFFFFFF8u},
        {"ubfe: width 0", 266, {0, 4, 0xABCDu}, 0u},
        {"ubfe: a field past bit 31 takes the bits up to it", 266, {8, 28, 0xA0000000u}, 0xAu},
        {"bfi: 0xFF into bits 8-15", 268, {8, 8, 0xFFu, 0x12345678u}, 0x1234FF78u},
        {"bfrev", 269, {1u}, 0x80000000u},
        {"countbits", 262, {0xF0F0u}, 8u},
    };
    for (const Case& c : cases) {
        HirShader s(hirtest::kVs40);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* h = dst(s.add(c.op), SCM_HK_TEMP, 0, "x");
        for (uint32_t k = 0; k < c.sources.size(); ++k)
            imm(h, k, c.sources[k]);
        HirEvaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << c.what << ": " << e.why;
        EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, 0), c.expected) << c.what;
    }
    // swapc r0.x, r1.x, l(c), l(5), l(9): r0 = c ? 9 : 5, r1 = c ? 5 : 9.
    for (uint32_t cond : {0u, 1u}) {
        HirShader s(hirtest::kVs40);
        ASSERT_TRUE(s.ok());
        INSTR_DESCRIPTOR* h = dst(dst(s.add(270), SCM_HK_TEMP, 0, "x"), SCM_HK_TEMP, 1, "x", 1);
        imm(imm(imm(h, 0, cond), 1, 5), 2, 9);
        HirEvaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << e.why;
        EXPECT_EQ(e.reg(SCM_HK_TEMP, 0, 0), cond ? 9u : 5u) << cond;
        EXPECT_EQ(e.reg(SCM_HK_TEMP, 1, 0), cond ? 5u : 9u) << cond;
    }
}

// ---------------------------------------------------------------------------
// The reference on a compiled stream: inputs, constants and outputs where
// the compile put them, and the comparison's own rules.
// ---------------------------------------------------------------------------
TEST(ScmEuHirReference, MapsInputsConstantsAndOutputsOfACompile) {
    // vs_3_0: dcl_position v0; dcl_position o0; add o0, v0, c3.
    const std::vector<uint32_t> tokens = {0xFFFE0300u, 0x0200001Fu, 0x80000000u, 0x900F0000u, 0x0200001Fu,
                                          0x80000000u, 0xE00F0000u, 0x03000002u, 0xE00F0000u, 0x90E40000u,
                                          0xA0E40003u, 0x0000FFFFu};
    const BackendRun b = runBackend(tokens);
    ASSERT_TRUE(b.encoded) << b.howFar();
    MirCompareOptions o;
    const OptionRun m = runWithOptions(tokens, 0, o);
    const HirReferenceRun ref = hirReferenceRuns(tokens, m.layout, 4);
    ASSERT_EQ(ref.cannot, "");
    ASSERT_EQ(ref.sets.size(), 4u);
    for (int set = 0; set < 4; ++set) {
        // Expected: input slot 0 plus constant element 3 of bank 0, channel by
        // channel, as the memory model holds them for this set.
        MirMemory mem;
        mem.seed = static_cast<uint64_t>(set);
        mem.layout = m.layout;
        for (uint32_t c = 0; c < 4; ++c) {
            uint32_t v = 0, k = 0;
            ASSERT_TRUE(mem.readInput(0, c, 0, 0, &v));
            ASSERT_TRUE(mem.read(MirMemory::kConstant, c + 4u * 3u, &k));
            const float sum = scmBitsFloat_krv(scmFlush_krv(v)) + scmBitsFloat_krv(scmFlush_krv(k));
            const auto it = ref.sets[static_cast<size_t>(set)].find(c);
            ASSERT_NE(it, ref.sets[static_cast<size_t>(set)].end()) << "o0 channel " << c;
            if (!std::isnan(sum)) {
                EXPECT_EQ(it->second, scmFloatBits_krv(sum)) << "set " << set << " channel " << c;
            }
        }
    }
    std::string detail;
    CorpusShader shader{"hand/add", "", tokens, false};
    EXPECT_EQ(hirCompareWithEu(shader, b, m, 16, 20000, &detail), "") << detail;
}

TEST(ScmEuHirReference, EmitsDecodeAndOutputsCompareByTheirRules) {
    // EMIT o2.yz (control: slot 2 << 10, first channel y), EMITCLR render
    // target 1 (the data, the control word, the target), EMITZ (slot 8).
    const std::vector<MirEvent> events = {
        {0x80821800u, {0x11u, 0x22u, (2u << 10) | 0x10u | 0x2u}},
        {0x80821808u, {0x1u, 0x2u, 0x3u, 0x4u, 0x3Fu, 1u}},
        {0x80821806u, {0x99u, 0x31u}},
    };
    const HirOutputs got = hirEmittedOutputs(events);
    const HirOutputs want = {{9, 0x11u}, {10, 0x22u}, {4, 0x1u}, {5, 0x2u}, {6, 0x3u}, {7, 0x4u}, {32, 0x99u}};
    EXPECT_EQ(got, want);
    // Written but not emitted, and a value that differs, are both found.
    EXPECT_NE(hirOutputsDifference({{12, fb(1.0f)}}, got, 0), "");
    EXPECT_NE(hirOutputsDifference({{9, 0x12u}}, got, 0), "");
    EXPECT_EQ(hirOutputsDifference({{9, 0x11u}}, got, 0), "");
    // The tolerance: floats a few ulps apart (across zero too), two NaNs;
    // small whole numbers as bits and other values stay exact.
    EXPECT_TRUE(hirValuesClose(fb(1.0f), fb(1.0f) + 3u, 4));
    EXPECT_FALSE(hirValuesClose(fb(1.0f), fb(1.0f) + 5u, 4));
    EXPECT_FALSE(hirValuesClose(fb(1.0f), fb(1.0f) + 1u, 0));
    EXPECT_TRUE(hirValuesClose(0x80000001u, 0x00000001u, 4)) << "-denormal and +denormal are 2 apart";
    EXPECT_FALSE(hirValuesClose(5u, 6u, 64)) << "small integers compare exactly";
    EXPECT_TRUE(hirValuesClose(0x7FC00000u, 0x7FC00001u, 4));
    EXPECT_FALSE(hirValuesClose(0x7FC00000u, fb(1.0f), 64));
    // The tolerance table: the operations whose EU sequence differs.
    EXPECT_GT(hirOperationUlps(142), 0u);                              // DIV
    EXPECT_GT(hirOperationUlps(HirEvaluator::kOpsDx9 + 36), 0u);       // NRM
    EXPECT_EQ(hirOperationUlps(128), 0u);                              // ADD: bit for bit
}

TEST(ScmEuHirReference, BothReadingsOfTheFaceAgree) {
    // The face, read as a ps_3_0 vFace (the compile's xor of the face word)
    // and as a ps_4_0 is_front_face (the word as it stands), each choosing
    // green (0, 1, 0, 0) on a front face and red (1, 0, 0, 0) on a back face.
    // The EU run must emit what the HIR computes, and the HIR what the
    // pixel's facing asks for, on input sets of both facings.
    const uint32_t one = fb(1.0f);
    // ps_3_0: def c0, 0, 1, 0, 0; def c1, 1, 0, 0, 0; dcl vFace;
    // cmp r0, vFace, c0, c1; mov oC0, r0.
    const std::vector<uint32_t> dx9 = {0xFFFF0300u, 0x05000051u, 0xA00F0000u, 0u, one, 0u, 0u,
                                       0x05000051u, 0xA00F0001u, one, 0u, 0u, 0u,
                                       0x0200001Fu, 0x80000000u, 0x900F1001u,
                                       0x04000058u, 0x800F0000u, 0x90E41001u, 0xA0E40000u, 0xA0E40001u,
                                       0x02000001u, 0x800F0800u, 0x80E40000u, 0x0000FFFFu};
    // ps_4_0: dcl_input_ps_sgv constant v0.x, is_front_face; dcl_output o0;
    // movc o0, v0.xxxx, l(0, 1, 0, 0), l(1, 0, 0, 0); ret.
    constexpr uint32_t kInput = 1, kOutput = 2, kImm = 4, kConstantInterpolation = 1, kIsFrontFace = 9;
    Dx10Program p(0, 4, 0);
    p.op(99, {dx10MaskOperand(kInput, 1), 0u, kIsFrontFace}, kConstantInterpolation)
        .op(101, {dx10MaskOperand(kOutput, 0xF), 0u})
        .op(55, {dx10MaskOperand(kOutput, 0xF), 0u, dx10Operand(kInput, 2, 1, 0x00, 1), 0u, dx10Operand(kImm, 2, 0, 0, 0),
                 0u, one, 0u, 0u, dx10Operand(kImm, 2, 0, 0, 0), one, 0u, 0u, 0u})
        .op(62);
    // The same with is_front_face in v0.y beside a constant v0.x, which the
    // compile moves to a slot of its own.
    constexpr uint32_t kDclInputPs = 98;
    Dx10Program packed(0, 4, 0);
    packed.op(kDclInputPs, {dx10MaskOperand(kInput, 1), 0u}, kConstantInterpolation)
        .op(99, {dx10MaskOperand(kInput, 2), 0u, kIsFrontFace}, kConstantInterpolation)
        .op(101, {dx10MaskOperand(kOutput, 0xF), 0u})
        .op(55, {dx10MaskOperand(kOutput, 0xF), 0u, dx10Operand(kInput, 2, 1, 0x55, 1), 0u, dx10Operand(kImm, 2, 0, 0, 0),
                 0u, one, 0u, 0u, dx10Operand(kImm, 2, 0, 0, 0), one, 0u, 0u, 0u})
        .op(62);
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        bool dx10;
    };
    const Case cases[] = {{"ps_3_0 vFace", dx9, false},
                          {"ps_4_0 is_front_face", p.finish(), true},
                          {"ps_4_0 is_front_face in v0.y beside v0.x", packed.finish(), true}};
    constexpr int kSets = 16;
    for (const Case& c : cases) {
        const CorpusShader shader{std::string("hand/") + c.what, "", c.tokens, c.dx10};
        MirCompareOptions o;
        o.quads = true;
        const OptionRun m = runToTheEnd(c.tokens, o);
        ASSERT_TRUE(m.compile.encoded) << c.what << ": " << m.compile.howFar();
        ASSERT_FALSE(m.layout.faceKeys.empty()) << c.what;
        std::string detail;
        EXPECT_EQ(hirCompareWithEu(shader, m.compile, m, kSets, 20000, &detail), "") << c.what << ": " << detail;
        const HirReferenceRun ref = hirReferenceRuns(c.tokens, m.layout, kSets);
        ASSERT_EQ(ref.cannot, "") << c.what;
        ASSERT_EQ(ref.sets.size(), static_cast<size_t>(kSets)) << c.what;
        int fronts = 0;
        for (int set = 0; set < kSets; ++set) {
            MirMemory mem;
            mem.seed = static_cast<uint64_t>(set);
            const bool front = mem.frontFace();
            fronts += front ? 1 : 0;
            const HirOutputs& out = ref.sets[static_cast<size_t>(set)];
            ASSERT_EQ(out.size(), 4u) << c.what << ", set " << set;
            const uint32_t first = out.begin()->first;   // channel x of the colour's slot
            const uint32_t want[4] = {front ? 0u : one, front ? one : 0u, 0u, 0u};
            for (uint32_t ch = 0; ch < 4; ++ch) {
                const auto it = out.find(first + ch);
                ASSERT_NE(it, out.end()) << c.what << ", set " << set << ", channel " << ch;
                EXPECT_EQ(it->second, want[ch]) << c.what << ", set " << set << (front ? " (front)" : " (back)");
            }
        }
        EXPECT_GT(fronts, 0) << c.what << ": no input set lies on a front face";
        EXPECT_LT(fronts, kSets) << c.what << ": no input set lies on a back face";
    }
}

TEST(ScmEuHirReference, TheFaceWordTakesTheFormItsReadingAsksFor) {
    // The kit's face word (kit_memory.h): the sign form below 4.0, whose
    // xor with 0x40000000 is +2.0 on a front face and -2.0 on a back face;
    // a truth value from 4.0 on, not 0 exactly on a front face. One facing
    // for the four input sets of a quad.
    EXPECT_EQ(kitFaceWord(true, true) ^ 0x40000000u, fb(2.0f));
    EXPECT_EQ(kitFaceWord(false, true) ^ 0x40000000u, fb(-2.0f));
    EXPECT_EQ(kitFaceWord(true, false), 0xFFFFFFFFu);
    EXPECT_EQ(kitFaceWord(false, false), 0u);
    for (uint64_t q = 0; q < 8; ++q) {
        MirMemory first;
        first.seed = 4 * q;
        for (uint64_t lane = 1; lane < 4; ++lane) {
            MirMemory other;
            other.seed = 4 * q + lane;
            EXPECT_EQ(other.frontFace(), first.frontFace()) << "quad " << q << ", lane " << lane;
        }
    }
    // The memory hands the word at the face's keys only.
    MirMemory mem;
    mem.seed = 5;
    const uint32_t faceKey = mirInterpolatedKey(0x1400u, 3u, mirInterpolatedChannel(0, 0));
    mem.layout.faceKeys.insert(faceKey);
    mem.layout.faceSignForm = true;
    uint32_t v = 1;
    ASSERT_TRUE(mem.read(MirMemory::kInput, faceKey, &v));
    EXPECT_EQ(v, mem.frontFace() ? 0u : 0x80000000u);
    mem.layout.faceSignForm = false;
    ASSERT_TRUE(mem.read(MirMemory::kInput, faceKey, &v));
    EXPECT_EQ(v, mem.frontFace() ? 0xFFFFFFFFu : 0u);
}
