// Interpolation at an offset, the cut without an emit and register-indexed
// input reads of geometry shaders at every level: the EU interpreter on
// hand-made INTP_PROG_LINEAR(I) and CUT words whose results are worked out
// by hand, and hand-made shader-model 5 programs that use them compiled to
// the end, whose EU runs must send what their HIR computes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/eu_interpreter.h"
#include "kit/eu_words.h"
#include "kit/hir_eval_emit.h"
#include "kit/hir_reference.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;
using namespace scmkit::euwords;

namespace {

// Slot `slot`'s four channels in vector register v.
void mapSlot(EuInterpreter* eu, uint32_t slot, uint32_t v) {
    eu->inputRegs.assign(37 * 4, -1);
    eu->inputUsages.assign(37 * 4, 0xFFFFFFFFu);
    for (uint32_t c = 0; c < 4; ++c) {
        eu->inputRegs[slot * 4 + c] = static_cast<int32_t>(4 * v + c);
        eu->inputUsages[slot * 4 + c] = 5;
    }
}

constexpr uint32_t kProgLinear = 0x1440u;   // the key both offset forms read
// The channel field of an offset read: channel | offset byte << 4.
uint32_t atOffset(uint32_t channel, uint32_t packed) { return channel | (packed << 4); }

}  // namespace

TEST(ScmEuStageReads, AnInterpolationAtAnOffsetReadsTheOffsetOfItsImmediateOrRegister) {
    // Slot 5 in vector 1. At the offset (x -3, y 2) sixteenths: x's low four
    // bits 0xD, y's 0x2, packed y << 4 | x = 0x2D: 700 + channel. The
    // swapped offset (x 2, y -3) = 0xD2 holds 800 + channel, the centre
    // (INTP_LINEAR) 900 + channel: a read of either shows.
    EuInterpreter eu;
    mapSlot(&eu, 5, 1);
    for (uint32_t c = 0; c < 4; ++c) {
        eu.memory.write(MirMemory::kInput, mirInterpolatedKey(kProgLinear, 5, atOffset(c, 0x2Du)), 700 + c);
        eu.memory.write(MirMemory::kInput, mirInterpolatedKey(kProgLinear, 5, atOffset(c, 0xD2u)), 800 + c);
        eu.memory.write(MirMemory::kInput, mirInterpolatedKey(0x1401u, 5, c), 900 + c);
    }
    const uint64_t rep2 = 1ull << 60, start1 = 1ull << 22;
    const std::vector<uint64_t> code = {
        // INTP_PROG_LINEARI.2 R8, vector 1, offset 0x2D, from channel 1 (bits
        // 22-23, inside the immediate field): channels y and z.
        (word("INTP_PROG_LINEARI", 8, 1, 0) & ~(0xFFFFull << 12)) | (0x2Dull << 12) | rep2 | start1,
        // The register form: x in R0, y in R1, sign-extended.
        movImm(0, 0xFFFFFFFDu), movImm(1, 2u),
        word("INTP_PROG_LINEAR", 12, 1, 0),
        movImm(4, 2u), movImm(5, 0xFFFFFFFDu),
        word("INTP_PROG_LINEAR", 16, 1, 4) | rep2,
        endJump()};
    ASSERT_TRUE(eu.run(code)) << eu.error;
    EXPECT_EQ(eu.getR(8), 701u);
    EXPECT_EQ(eu.getR(9), 702u);
    EXPECT_EQ(eu.getR(12), 700u);
    EXPECT_FALSE(eu.hasR(13)) << "one channel";
    EXPECT_EQ(eu.getR(16), 800u);
    EXPECT_EQ(eu.getR(17), 801u);
    // An offset register nobody wrote is refused, with the word.
    EuInterpreter unset;
    mapSlot(&unset, 5, 1);
    EXPECT_FALSE(unset.run({word("INTP_PROG_LINEAR", 12, 1, 8), endJump()}));
    EXPECT_NE(unset.error.find("word 0"), std::string::npos) << unset.error;
}

TEST(ScmEuStageReads, ACutEndsItsStreamsStripAtTheLastVertexSent) {
    // Stream 1: EMIT R0 (0x11) as o0.x, CUT stream 1, EMIT R0 again; a CUT
    // of stream 0, which sent nothing, changes nothing. Control: slot 0,
    // stream in bits 6-9, channel x, data (16), the vertex's last (32).
    const uint32_t control = (1u << 6) | 1u | 16u | 32u;
    const auto emit = [&] { return (word("EMIT", 240, 0, 0, 2) & ~(0xFFFFull << 12)) | (uint64_t(control) << 12); };
    const auto cut = [](uint32_t stream) {
        return (word("CUT", 240, 0, 0, 2) & ~0xFFFFFFFFull) | (uint64_t(stream) << 18) | 752u;
    };
    EuInterpreter eu;
    ASSERT_TRUE(eu.run({movImm(0, 0x11u), emit(), cut(1), cut(0), emit(), endJump()})) << eu.error;
    ASSERT_EQ(eu.events.size(), 4u);
    EXPECT_EQ(eu.events[1].opcode, 0x80401802u);
    EXPECT_EQ(eu.events[1].values, std::vector<uint32_t>{(1u << 18) | 752u});
    EXPECT_EQ(eu.events[2].values, std::vector<uint32_t>{752u});
    const HirStreams got = hirStreamsOfEmits(eu.events);
    ASSERT_EQ(got.size(), 1u) << "a cut of a stream that sent nothing opens no stream";
    ASSERT_EQ(got.at(1).size(), 2u);
    EXPECT_TRUE(got.at(1)[0].cut);
    EXPECT_FALSE(got.at(1)[1].cut);
    EXPECT_EQ(got.at(1)[0].values, (std::map<uint32_t, uint32_t>{{0u, 0x11u}}));
}

// ---------------------------------------------------------------------------
// Hand-made programs compiled to the end: the HIR three-way check's rule
// (their EU runs send what their HIR computes, over the check's input sets).
// ---------------------------------------------------------------------------
namespace {

// Token opcodes and operand types of shader model 4-5.
constexpr uint32_t kMov = 54, kRet = 62, kEmit = 19, kCut = 9, kEvalSnapped = 203;
constexpr uint32_t kDclIndexRange = 91, kDclGsOutputTopology = 92, kDclGsInputPrimitive = 93, kDclMaxOutput = 94;
constexpr uint32_t kDclInput = 95, kDclInputPs = 98, kDclOutput = 101, kDclOutputSiv = 103, kDclTemps = 104;
constexpr uint32_t kTemp = 0, kInput = 1, kOutput = 2, kImmediate = 4;
constexpr uint32_t kPoint = 1, kPointList = 1, kLineStrip = 3, kLinear = 2, kPosition = 1;
constexpr uint32_t kIdentity = 0xE4u;

uint32_t mask(uint32_t type, uint32_t m) { return dx10MaskOperand(type, m); }
uint32_t swizzled(uint32_t type, uint32_t swz, uint32_t dims = 1) { return dx10Operand(type, 2, 1, swz, dims); }
uint32_t scalarImm() { return dx10Operand(kImmediate, 1, 0, 0, 0); }
uint32_t vectorImm() { return dx10Operand(kImmediate, 2, 0, 0, 0); }
uint32_t f(float x) { return fb(x); }

// The outcome of the three-way check for a hand-made program ("" when its
// EU run sends what its HIR computes), with the detail.
std::string threeWay(const char* name, const std::vector<uint32_t>& tokens, std::string* detail) {
    CorpusShader s{name, "", tokens, true};
    MirCompareOptions o;
    o.inputSets = 16;
    o.stepBudget = 20000;
    o.quads = euIsPixelShader(s);
    const OptionRun m = runToTheEnd(tokens, o);
    if (!m.compile.encoded)
        return "not compiled: " + m.compile.howFar();
    return hirCompareWithEu(s, m.compile, m, o.inputSets, o.stepBudget, detail);
}

}  // namespace

TEST(ScmEuHirHandMade, EvalSnappedAtAnImmediateAndARegisterOffset) {
    // ps_5_0: dcl_input_ps linear v1.xy; dcl_output o0.xyzw; dcl_temps 1;
    // eval_snapped o0.xy, v1.xyxx, l(3, -2, 0, 0); mov r0.xy, l(-4, 5, 0, 0);
    // eval_snapped o0.zw, v1.xxxy, r0.xyxx; ret.
    const std::vector<uint32_t> t = Dx10Program(0, 5, 0)
                                        .op(kDclInputPs, {mask(kInput, 0x3), 1}, kLinear)
                                        .op(kDclOutput, {mask(kOutput, 0xF), 0})
                                        .op(kDclTemps, {1})
                                        .op(kEvalSnapped, {mask(kOutput, 0x3), 0, swizzled(kInput, 0x04), 1,
                                                           vectorImm(), 3, 0xFFFFFFFEu, 0, 0})
                                        .op(kMov, {mask(kTemp, 0x3), 0, vectorImm(), 0xFFFFFFFCu, 5, 0, 0})
                                        .op(kEvalSnapped, {mask(kOutput, 0xC), 0, swizzled(kInput, 0x40), 1,
                                                           swizzled(kTemp, 0x04), 0})
                                        .op(kRet)
                                        .finish();
    std::string detail;
    EXPECT_EQ(threeWay("hand/eval_snapped", t, &detail), "") << detail;
}

TEST(ScmEuHirHandMade, AGeometryShaderThatCutsWithoutEmitting) {
    // gs_5_0, points in, a line strip out: o0.x = v[0][0].x; emit; cut;
    // o0.x = 2; emit; o0.x = 3; emit; cut; cut (a strip of nothing); ret.
    const std::vector<uint32_t> t = Dx10Program(2, 5, 0)
                                        .op(kDclGsInputPrimitive, {}, kPoint)
                                        .op(kDclGsOutputTopology, {}, kLineStrip)
                                        .op(kDclMaxOutput, {3})
                                        .op(kDclInput, {dx10Operand(kInput, 2, 0, 0x1, 2), 1, 0})
                                        .op(kDclOutputSiv, {mask(kOutput, 0x1), 0, kPosition})
                                        .op(kMov, {mask(kOutput, 0x1), 0, swizzled(kInput, 0x00, 2), 0, 0})
                                        .op(kEmit)
                                        .op(kCut)
                                        .op(kMov, {mask(kOutput, 0x1), 0, scalarImm(), f(2.0f)})
                                        .op(kEmit)
                                        .op(kMov, {mask(kOutput, 0x1), 0, scalarImm(), f(3.0f)})
                                        .op(kEmit)
                                        .op(kCut)
                                        .op(kCut)
                                        .op(kRet)
                                        .finish();
    std::string detail;
    EXPECT_EQ(threeWay("hand/gs_cut", t, &detail), "") << detail;
}

TEST(ScmEuHirHandMade, ARegisterIndexedGeometryInputLoadsTheChannelsOfTheRegisterItReaches) {
    // gs_4_0, points in and out: v[1][0].x and v[1][1].xyzw declared, one
    // index range over both; r0.x = 1; o0 = v[0][r0.x + 0]; emit. The read
    // reaches register 1, whose channels y-w the first register of the range
    // does not declare: all four must arrive.
    const uint32_t relative = swizzled(kInput, kIdentity, 2) | (3u << 25);   // index 1: immediate + register
    const std::vector<uint32_t> t = Dx10Program(2, 4, 0)
                                        .op(kDclGsInputPrimitive, {}, kPoint)
                                        .op(kDclGsOutputTopology, {}, kPointList)
                                        .op(kDclMaxOutput, {1})
                                        .op(kDclInput, {dx10Operand(kInput, 2, 0, 0x1, 2), 1, 0})
                                        .op(kDclInput, {dx10Operand(kInput, 2, 0, 0xF, 2), 1, 1})
                                        .op(kDclIndexRange, {dx10Operand(kInput, 2, 0, 0xF, 2), 1, 0, 2})
                                        .op(kDclOutputSiv, {mask(kOutput, 0xF), 0, kPosition})
                                        .op(kDclTemps, {1})
                                        .op(kMov, {mask(kTemp, 0x1), 0, scalarImm(), 1})
                                        .op(kMov, {mask(kOutput, 0xF), 0, relative, 0, 0, dx10Operand(kTemp, 2, 2, 0, 1), 0})
                                        .op(kEmit)
                                        .op(kRet)
                                        .finish();
    std::string detail;
    EXPECT_EQ(threeWay("hand/gs_indexed_input", t, &detail), "") << detail;
}

TEST(ScmEuHirHandMade, ARegisterIndexedDomainControlPointLoadsTheChannelsOfTheRegisterItReaches) {
    // ds_5_0, a quad of four control points: vicp[4][0].x and
    // vicp[4][1].xyzw declared, one index range over both; r0.x = 1;
    // o0 (the position) = vicp[2][r0.x + 0]. The read reaches register 1,
    // whose channels y-w the range's first register does not declare.
    constexpr uint32_t kDclInputControlPoints = 147, kDclTessDomain = 149;
    constexpr uint32_t kControlPoint = 25, kDomainPoint = 28, kQuad = 3;
    const uint32_t relative = swizzled(kControlPoint, kIdentity, 2) | (3u << 25);
    const std::vector<uint32_t> t = Dx10Program(4, 5, 0)
                                        .op(kDclInputControlPoints, {}, 4)
                                        .op(kDclTessDomain, {}, kQuad)
                                        .op(kDclInput, {dx10Operand(kDomainPoint, 2, 0, 0x3, 0)})
                                        .op(kDclInput, {dx10Operand(kControlPoint, 2, 0, 0x1, 2), 4, 0})
                                        .op(kDclInput, {dx10Operand(kControlPoint, 2, 0, 0xF, 2), 4, 1})
                                        .op(kDclIndexRange, {dx10Operand(kControlPoint, 2, 0, 0xF, 2), 4, 0, 2})
                                        .op(kDclOutputSiv, {mask(kOutput, 0xF), 0, kPosition})
                                        .op(kDclTemps, {1})
                                        .op(kMov, {mask(kTemp, 0x1), 0, scalarImm(), 1})
                                        .op(kMov, {mask(kOutput, 0xF), 0, relative, 2, 0, dx10Operand(kTemp, 2, 2, 0, 1), 0})
                                        .op(kRet)
                                        .finish();
    std::string detail;
    EXPECT_EQ(threeWay("hand/ds_indexed_control_point", t, &detail), "") << detail;
}
