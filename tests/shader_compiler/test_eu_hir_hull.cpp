// Hull shaders in the HIR check: the phases on hand-made HIR (each phase
// routine run per instance with its id, the temporaries an instance's own,
// the control points' outputs kept apart from the patch constants), the
// pass-through's outputs, the EU emits read back by control point and
// patch constant, and the compile's pass-through copying every channel of
// the input control points.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hirprep_test_util.h"
#include "kit/corpus_kit.h"
#include "kit/eu_interpreter.h"
#include "kit/hir_eval_hull.h"
#include "kit/hir_evaluator.h"
#include "kit/hir_printer.h"
#include "kit/kit_memory.h"
#include "kit/scm_test_kit.h"
#include "scm_hirpre.h"

using namespace scmkit;
using hirtest::dst;
using hirtest::HirShader;
using hirtest::imm;
using hirtest::label;
using hirtest::src;

namespace {

// HIR opcodes.
constexpr uint32_t kHsDecls = 241, kHsControlPointPhase = 242, kHsForkPhase = 243, kHsJoinPhase = 244;
constexpr uint32_t kDclOutput = 229, kDclOutputControlPoints = 276, kDclForkInstances = 281;
constexpr uint32_t kCall = 132, kLabel = 172, kRet = 190, kIadd = 158, kMov = 182;

void call(HirShader& s, uint32_t n) { label(s.add(kCall), n); }
void declareOutput(HirShader& s, uint32_t r, const char* m) { dst(s.add(kDclOutput), SCM_HK_OUTPUT, r, m); }
void count(HirShader& s, uint32_t opcode, uint32_t n) { imm(s.add(opcode), 0, n); }

}  // namespace

TEST(ScmEuHirHull, PhasesRunPerInstanceWithTheirIds) {
    HirShader s(hirtest::kHs50);
    ASSERT_TRUE(s.ok());
    // main: three output control points; a control-point phase declaring
    // o0.xy; a fork phase of 2 instances, a fork phase of none, a join phase
    // without an instance count (one instance).
    s.add(kHsDecls);
    count(s, kDclOutputControlPoints, 3);
    s.add(kHsControlPointPhase);
    declareOutput(s, 0, "xy");
    call(s, 4096);
    s.add(kHsForkPhase);
    count(s, kDclForkInstances, 2);
    declareOutput(s, 2, "x");
    call(s, 4097);
    s.add(kHsForkPhase);
    count(s, kDclForkInstances, 0);
    declareOutput(s, 3, "x");
    call(s, 4098);
    s.add(kHsJoinPhase);
    declareOutput(s, 4, "x");
    call(s, 4225);
    s.add(kRet);
    // Control points: o0.x = id + 10; o0.y = r0.x + 1, r0.x an instance's own
    // (nobody wrote it in this instance: 0).
    label(s.add(kLabel), 4096);
    imm(src(dst(s.add(kIadd), SCM_HK_OUTPUT, 0, "x"), 0, SCM_HK_OUTPUT_CP_ID, 0, "x"), 1, 10);
    imm(src(dst(s.add(kIadd), SCM_HK_TEMP, 0, "x"), 0, SCM_HK_TEMP, 0, "x"), 1, 1);
    src(dst(s.add(kMov), SCM_HK_OUTPUT, 0, "y"), 0, SCM_HK_TEMP, 0, "x");
    s.add(kRet);
    // Fork phase 0: o2.x += id + 5 over its instances: (0 + 5) + (1 + 5) = 11.
    label(s.add(kLabel), 4097);
    imm(src(dst(s.add(kIadd), SCM_HK_TEMP, 0, "x"), 0, SCM_HK_FORK_INSTANCE_ID, 0, "x"), 1, 5);
    src(src(dst(s.add(kIadd), SCM_HK_OUTPUT, 2, "x"), 0, SCM_HK_OUTPUT, 2, "x"), 1, SCM_HK_TEMP, 0, "x");
    s.add(kRet);
    // Fork phase 1 (no instance): o3.x = 99 never happens.
    label(s.add(kLabel), 4098);
    imm(dst(s.add(kMov), SCM_HK_OUTPUT, 3, "x"), 0, 99);
    s.add(kRet);
    // Join phase: o4.x = id + 7 = 7; o5.x (not declared) = o2.x + 1 = 12.
    label(s.add(kLabel), 4225);
    imm(src(dst(s.add(kIadd), SCM_HK_OUTPUT, 4, "x"), 0, SCM_HK_JOIN_INSTANCE_ID, 0, "x"), 1, 7);
    imm(src(dst(s.add(kIadd), SCM_HK_OUTPUT, 5, "x"), 0, SCM_HK_OUTPUT, 2, "x"), 1, 1);
    s.add(kRet);

    HirEvaluator e;
    e.run(s.get());
    ASSERT_FALSE(e.failed) << e.why;
    ASSERT_FALSE(e.unfinished);
    for (uint32_t point = 0; point < 3; ++point) {
        EXPECT_EQ(e.reg(kHirHullControlPointKind, 0, 0, point), 10u + point) << "control point " << point;
        EXPECT_EQ(e.reg(kHirHullControlPointKind, 0, 1, point), 1u) << "control point " << point;
    }
    EXPECT_EQ(e.regs.count({kHirHullControlPointKind, 3, 0, 0}), 0u) << "a fourth control point ran";
    EXPECT_EQ(e.regs.count({SCM_HK_OUTPUT, 0, 0, 0}), 0u) << "a control point's output left among the patch constants";
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 2, 0), 11u);
    EXPECT_EQ(e.regs.count({SCM_HK_OUTPUT, 0, 3, 0}), 0u) << "a fork phase of no instance ran";
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 4, 0), 7u);
    EXPECT_EQ(e.reg(SCM_HK_OUTPUT, 5, 0), 12u);

    // What the run sends: the declared channels of each phase's outputs.
    MirMemory memory;
    const HirOutputs want = {
        {hirHullControlPointKey(0, 0, 0), 10u}, {hirHullControlPointKey(0, 0, 1), 1u},
        {hirHullControlPointKey(1, 0, 0), 11u}, {hirHullControlPointKey(1, 0, 1), 1u},
        {hirHullControlPointKey(2, 0, 0), 12u}, {hirHullControlPointKey(2, 0, 1), 1u},
        {4u * 2u, 11u},                         {4u * 4u, 7u},
    };
    EXPECT_EQ(hirHullOutputs(s.get(), scmHirListHead_krv(s.get()), e, memory), want);
}

TEST(ScmEuHirHull, WithoutAControlPointPhaseTheInputControlPointsPassThrough) {
    // Two output control points; register 1's channel y declared. The
    // driver's register count (constant buffer 19, element 0, x) decides
    // how many registers pass.
    for (uint32_t registers : {2u, 1u}) {
        HirShader s(hirtest::kHs50);
        ASSERT_TRUE(s.ok());
        s.add(kHsDecls);
        count(s, kDclOutputControlPoints, 2);
        s.add(kHsForkPhase);
        declareOutput(s, 0, "x");
        call(s, 4097);
        s.add(kRet);
        label(s.add(kLabel), 4097);
        imm(dst(s.add(kMov), SCM_HK_OUTPUT, 0, "x"), 0, 3);
        s.add(kRet);
        s->inputMap.entry[1][1].flags |= SCM_IOF_DECLARED;
        MirMemory memory;
        memory.write(MirMemory::kConstant, 16384u * 19u, registers);
        memory.write(MirMemory::kInput, mirInputKey(1, 1, 0, 0), 0x11u);
        memory.write(MirMemory::kInput, mirInputKey(1, 1, 1, 0), 0x22u);
        HirEvaluator e;
        e.run(s.get());
        ASSERT_FALSE(e.failed) << e.why;
        HirOutputs want = {{0u, 3u}};
        if (registers == 2) {
            want[hirHullControlPointKey(0, 1, 1)] = 0x11u;
            want[hirHullControlPointKey(1, 1, 1)] = 0x22u;
        }
        EXPECT_EQ(hirHullOutputs(s.get(), scmHirListHead_krv(s.get()), e, memory), want) << registers << " registers";
    }
}

TEST(ScmEuHirHull, EmitsReadBackByControlPointAndPatchConstant) {
    const std::vector<MirEvent> events = {
        {0x80821800u, {0xA0u, 0xA1u, 0xA2u, 0xA3u, 0x11u}},   // point 0, slot 0, xyzw
        {0x80821800u, {0xB0u, (1u << 10) | 0x20u | 0x10u | 0x2u}},   // point 0, slot 1.y, the point's last
        {0x8012180Cu, {0xC0u, 0xC1u, 0xC2u, 0xC3u, 0x11u, 2u}},   // point 1, element 2
        {0x80821800u, {0x21u}},                                   // no data: the point ends
        {0x80821800u, {0xD0u, (1u << 10) | 0x40u | 0x10u | 0x1u}},   // patch constant o1.x
        {0x80821800u, {0xE2u, 0xE3u, 0x40u | 0x20u | 0x10u | 0x4u}},   // o0.zw, the last
        {0x80821800u, {0xF0u, 0x40u | 0x1u}},                         // patch constant without data
    };
    const HirOutputs want = {
        {hirHullControlPointKey(0, 0, 0), 0xA0u}, {hirHullControlPointKey(0, 0, 1), 0xA1u},
        {hirHullControlPointKey(0, 0, 2), 0xA2u}, {hirHullControlPointKey(0, 0, 3), 0xA3u},
        {hirHullControlPointKey(0, 1, 1), 0xB0u}, {hirHullControlPointKey(1, 2, 0), 0xC0u},
        {hirHullControlPointKey(1, 2, 1), 0xC1u}, {hirHullControlPointKey(1, 2, 2), 0xC2u},
        {hirHullControlPointKey(1, 2, 3), 0xC3u}, {4u * 1u, 0xD0u},
        {4u * 0u + 2u, 0xE2u},                    {4u * 0u + 3u, 0xE3u},
    };
    EXPECT_EQ(hirHullEmittedOutputs(events), want);
    EXPECT_EQ(hirHullOutputName(hirHullControlPointKey(1, 2, 3)), "vocp[1][2].w");
    EXPECT_EQ(hirHullOutputName(4u * 5u + 1u), "o5.y");
}

// A hull shader without a control-point phase whose fork phases read
// channels x and y of input registers 0 and 1: the compile's pass-through
// must copy both channels of every register to the output control points,
// though the fork phases' declarations come after it.
TEST(ScmEuHirHull, PassThroughCopiesChannelsTheForkPhasesDeclare) {
    const std::vector<uint32_t> tokens = corpusProgram(corpusDir() + "/dxbc/vkd3d_hs_code_2ab130fd12.dxbc");
    ASSERT_FALSE(tokens.empty()) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 1;
    const OptionRun m = runToTheEnd(tokens, o);
    ASSERT_TRUE(m.compile.encoded) << m.compile.howFar();
    for (uint64_t seed = 0; seed < 4; ++seed) {
        EuInterpreter eu;
        eu.lanes = 1;
        eu.stepBudget = 20000;
        eu.lane(0).memory.seed = seed;
        eu.lane(0).memory.layout = m.layout;
        eu.inputRegs = m.compile.inputRegs;
        eu.inputUsages = m.compile.inputUsages;
        ASSERT_TRUE(eu.run(m.compile.words)) << eu.error;
        const MirMemory& memory = eu.lane(0).memory;
        uint32_t point = 0, copied = 0;
        for (const MirEvent& ev : eu.lane(0).events) {
            if ((ev.opcode & 0xFFFFu) == 0x1800u && ev.values.size() == 1 && ev.values[0] == 0x21u)
                point++;   // the pass-through's closing emit of a control point
            if ((ev.opcode & 0xFFFFu) != 0x180Cu || ev.values.size() != 6)
                continue;
            const uint32_t r = ev.values[5];
            if (r > 1)
                continue;
            for (uint32_t c = 0; c < 2; ++c) {
                uint32_t want = 0;
                ASSERT_TRUE(memory.readInput(r, c, point, 0, &want));
                EXPECT_EQ(ev.values[c], want) << "seed " << seed << ", control point " << point << ", register " << r
                                              << "." << "xy"[c];
            }
            copied++;
        }
        EXPECT_EQ(point, 3u) << "seed " << seed;
        uint32_t registers = 0;
        ASSERT_TRUE(memory.read(MirMemory::kConstant, 16384u * 19u, &registers));
        EXPECT_EQ(copied, 3u * std::min(registers, 2u)) << "seed " << seed;
    }
}
