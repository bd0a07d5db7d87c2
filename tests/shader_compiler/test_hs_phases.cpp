// Hull-shader phases: what a fork or join phase closes and emits after each
// phase, the control-point and patch-constant emits (vertical, and folded
// across lanes with the partial last slot group), the writers working from a
// zeroed descriptor when MIR generation has no instruction to hand, and the
// pass-through control-point phase run on the interpreter.

#include <gtest/gtest.h>

#include <algorithm>

#include "kit/translate_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_outputs.h"
#include "scm_stages.h"
#include "scm_translate.h"

using namespace scmkit;

namespace {

constexpr u32 kHs50 = 0xFFFC0500u;
constexpr u32 kRowCpPhase = 242, kRowFork = 243, kRowJoin = 244, kRowForkInstances = 281, kRowJoinInstances = 282;

struct Hs : OneInstruction {
    explicit Hs(u32 points = 3) : OneInstruction(kHs50, 0, 0) {
        sh()->hsInfo = points << 6;
        state()->instancesPerPass = 1;
    }
    SCM_SHADER_INFO_KRV* sh() { return kit.shader(); }
    SCM_COMPILE_STATE_KRV* state() { return kit.shader()->compileState; }
    // Declares channels `mask` of slot s in a mapping.
    static void declare(INPUT_MAPPING_KRV* map, u32 s, u32 mask) {
        for (u32 c = 0; c < 4; ++c)
            if (mask & (1u << c))
                map->entry[s][c].flags |= SCM_IOF_DECLARED;
        map->maxSlot = std::max(map->maxSlot, s);
    }
    // A patch-constant output of the fork (phase 3) or join (4) phases.
    void patchConstant(u32 phase, u32 s, u32 mask) {
        declare(&sh()->patchConstMap, s, mask);
        u32* bits = phase == 3 ? state()->hsPhaseOutMask3 : state()->hsPhaseOutMask4;
        for (u32 c = 0; c < 4; ++c)
            if (mask & (1u << c))
                bits[(4 * s + c) / 32] |= 1u << ((4 * s + c) % 32);
        state()->hsPcOutputMax = std::max(state()->hsPcOutputMax, s);
    }
    i32 row(u32 opcode, u32 immediate = 0) {
        INSTR_DESCRIPTOR h = instruction(opcode, 0, 0);
        h.operandMask = 0;
        h.src[0].imm[0] = immediate;
        return translate(&h);
    }
    i32 enter(u32 phase, u32 instances) {
        if (phase == 2)
            return row(kRowCpPhase);
        state()->hsPhase = phase;
        return row(phase == 3 ? kRowForkInstances : kRowJoinInstances, instances);
    }
    std::vector<MIR_INST_KRV*> emits() const { return of(EU_OP_EMIT); }
    // Position of the first instruction of `word` (or flow class `cls`) in the list, -1 when none.
    int at(u32 word, u32 cls = 0) const {
        std::vector<MIR_INST_KRV*> l = list();
        for (size_t k = 0; k < l.size(); ++k)
            if (cls != 0 ? l[k]->instClass == cls : l[k]->opcode == word)
                return static_cast<int>(k);
        return -1;
    }
};

u32 control(const MIR_INST_KRV* m) { return m->src[1].regNum; }
u32 run(const MIR_INST_KRV* m) { return static_cast<u32>((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT); }

}  // namespace

TEST(ScmHsPhases, PhaseTransitionsCloseAndEmitInTheirOrder) {
    const struct Case {
        const char* what;
        u32 from, instances, row;
        bool emits, closesFirst;   // outputs emitted; the open loop closed before them
        u32 phaseAfter;
    } cases[] = {
        {"control point -> fork: emit, then close", 2, 0, kRowFork, true, false, 3},
        {"control point -> join: emit, then close", 2, 0, kRowJoin, true, false, 4},
        {"fork -> fork: close, nothing emitted", 3, 4, kRowFork, false, true, 3},
        {"fork -> join: close, then emit", 3, 4, kRowJoin, true, true, 4},
        {"join -> join: close, nothing emitted", 4, 2, kRowJoin, false, true, 4},
    };
    for (const Case& c : cases) {
        Hs h;
        Hs::declare(&h.sh()->outputMap, 0, 0xF);
        h.patchConstant(3, 1, 0x3);
        h.patchConstant(4, 2, 0x1);
        ASSERT_EQ(h.enter(c.from, c.instances), SCM_OK) << c.what;
        ASSERT_EQ(h.state()->loopDepth, 1u) << c.what;
        h.state()->hsForkEndSwitch = 0;
        const size_t before = h.list().size();
        ASSERT_EQ(h.row(c.row), SCM_OK) << c.what << "\n" << h.text();
        EXPECT_EQ(h.state()->loopDepth, 0u) << c.what;
        EXPECT_EQ(h.state()->hsPhase, c.phaseAfter) << c.what;
        EXPECT_EQ(c.row == kRowFork ? h.state()->forkInstanceCount : h.state()->joinInstanceCount, 0u) << c.what;
        EXPECT_EQ(h.of(EU_OP_EMIT_IO).size(), 0u) << c.what << ": no pass-through after a phase";
        std::vector<MIR_INST_KRV*> e = h.emits();
        ASSERT_EQ(e.size(), c.emits ? 1u : 0u) << c.what << "\n" << h.text();
        if (!c.emits)
            continue;
        const int emitAt = h.at(EU_OP_EMIT), endAt = h.at(0, SCM_FLOW_ENDLOOP);
        ASSERT_GE(endAt, static_cast<int>(before)) << c.what;
        EXPECT_EQ(endAt < emitAt, c.closesFirst) << c.what << "\n" << h.text();
        if (c.from == 2) {
            EXPECT_EQ(control(e[0]), 1u | 16u | 32u) << c.what << ": slot 0 xyzw, the phase's last emit";
            EXPECT_EQ(run(e[0]), 0xFu);
            EXPECT_EQ(e[0]->auxValue, 3u);
        } else {
            EXPECT_EQ(control(e[0]), 1u | (1u << 10) | 16u | 64u) << c.what << ": the fork outputs, no last bit";
            EXPECT_EQ(run(e[0]), 0x3u);
        }
        EXPECT_EQ(e[0]->pred[0].reg, 6144u) << c.what;
    }
}

TEST(ScmHsPhases, AShaderWithoutAControlPointPhaseGetsThePassThroughFirst) {
    for (u32 opcode : {kRowFork, kRowJoin}) {
        Hs h(4);
        h.sh()->hsInfo |= SCM_HSI_MODE5;
        h.state()->instancesPerPass = 4;
        h.state()->hsPhase = 1;
        ASSERT_EQ(h.row(opcode), SCM_OK) << h.text();
        EXPECT_EQ(h.state()->instancesPerPass, 1u);
        EXPECT_EQ(h.sh()->hsInfo & (SCM_HSI_MODE5 | SCM_HSI_MODE6), 0u);
        EXPECT_NE(h.sh()->hsInfo & SCM_HSI_PASS_THROUGH, 0u);
        EXPECT_NE(h.sh()->infoFlags & SCM_INF_PASS_THROUGH, 0u);
        EXPECT_EQ(h.state()->hsPhase, opcode == kRowFork ? 3u : 4u);
        EXPECT_EQ(h.state()->loopDepth, 0u) << "the copy loop and the phase loop are closed";
        ASSERT_EQ(h.of(EU_OP_EMIT_IO).size(), 1u);
        MIR_INST_KRV* io = h.of(EU_OP_EMIT_IO)[0];
        EXPECT_EQ(control(io), 17u);
        EXPECT_EQ(run(io), 15u);
        EXPECT_EQ(io->auxValue, 3u);
        EXPECT_NE(io->src[2].chanBits & SCM_CHAN_BROADCAST, 0u);
        EXPECT_EQ(io->pred[0].reg, 6144u);
        std::vector<MIR_INST_KRV*> e = h.emits();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(control(e[0]), 33u) << "the closing emit has no bit 4";
        EXPECT_EQ(run(e[0]), 1u);
    }
}

// The pass-through on the interpreter: three output control points, each
// copying the two registers constant buffer 19 counts from the input control
// point of the same number, one EMIT_IO per register and a closing EMIT,
// which carries no data.
TEST(ScmHsPhases, PassThroughCopiesEveryRegisterOfEveryControlPoint) {
    Hs h(3);
    Hs::declare(&h.sh()->inputMap, 0, 0xF);   // the inputs of a control point: four channels a register
    ASSERT_EQ(scmAddControlPointPassThrough_krv(h.kit.ci(), &h.hir, &h.cursor), 1u);
    h.cursor->opcode = EU_OP_JUMP;
    h.cursor->mirFlags |= SCM_MIRF_ROUTINE_END;
    h.cursor->src[0].kind = SCM_MK_IMM;
    h.kit.routine()->firstMir = h.first;
    h.kit.routine()->lastMir = h.cursor;
    MirInterpreter in;
    in.memory.setConstant(19, 0, 0, 2);
    ASSERT_TRUE(in.runRoutine(h.sh(), 0)) << in.error << "\n" << h.text();
    ASSERT_EQ(in.events.size(), 9u) << h.text();
    std::vector<std::vector<u32>> copied;
    for (u32 p = 0; p < 3; ++p) {
        for (u32 r = 0; r < 2; ++r) {
            const MirEvent& e = in.events[3 * p + r];
            ASSERT_EQ(e.opcode, EU_OP_EMIT_IO);
            ASSERT_EQ(e.values.size(), 6u);
            EXPECT_EQ(e.values[4], 17u);
            EXPECT_EQ(e.values[5], r) << "output register of control point " << p;
            copied.emplace_back(e.values.begin(), e.values.begin() + 4);
        }
        EXPECT_EQ(in.events[3 * p + 2].opcode, EU_OP_EMIT);
        EXPECT_EQ(in.events[3 * p + 2].values, std::vector<u32>{33u})
            << "the closing emit (no data-valid bit) sends its control alone";
    }
    MIR_INST_KRV* bound = h.of(EU_OP_ICMP)[0];
    EXPECT_EQ(bound->src[1].kind, static_cast<u32>(SCM_MK_CONST_SLOT));
    EXPECT_EQ(bound->src[1].regNum, 16384u * 19u) << "constant buffer 19, element 0, x";
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(std::unique(copied.begin(), copied.end()), copied.end())
        << "every (control point, register) pair reads its own input";
}

TEST(ScmHsPhases, VerticalEmitsFromAZeroedDescriptor) {
    struct Emit {
        u32 control, run, repeat;
    };
    const struct Case {
        const char* what;
        u32 phase, forkEnd;
        std::vector<Emit> emits;
    } cases[] = {
        // Control points: slot 0 xy and slot 2 xz declared; base 0, the last emit of the phase marked.
        {"control point", 2, 0, {{1 | 16, 3, 1}, {1 | 2048 | 16, 1, 0}, {4 | 2048 | 16 | 32, 1, 0}}},
        // Fork outputs: slot 1 yzw in the fork array, slot 3 x in the join array.
        {"fork, switch off", 3, 0, {{2 | 1024 | 16 | 64, 7, 2}}},
        {"fork, switch on", 3, 1, {{2 | 1024 | 16 | 64 | 32, 7, 2}}},
        {"join", 4, 0, {{1 | 3072 | 16 | 64 | 32, 1, 0}}},
    };
    for (const Case& c : cases) {
        Hs h;
        Hs::declare(&h.sh()->outputMap, 0, 0x3);
        Hs::declare(&h.sh()->outputMap, 2, 0x5);
        h.patchConstant(3, 1, 0xE);
        h.patchConstant(4, 3, 0x1);
        h.state()->hsPhase = c.phase;
        h.state()->hsForkEndSwitch = c.forkEnd;
        ASSERT_EQ(scmEmitHsOutputsWorker_krv(h.kit.ci(), nullptr, &h.cursor), 1u) << c.what;
        std::vector<MIR_INST_KRV*> e = h.list();
        ASSERT_EQ(e.size(), c.emits.size()) << c.what << "\n" << h.text();
        for (size_t k = 0; k < e.size(); ++k) {
            EXPECT_EQ(e[k]->opcode, EU_OP_EMIT) << c.what << " " << k;
            EXPECT_EQ(control(e[k]), c.emits[k].control) << c.what << " " << k;
            EXPECT_EQ(run(e[k]), c.emits[k].run) << c.what << " " << k;
            EXPECT_EQ(e[k]->auxValue, c.emits[k].repeat) << c.what << " " << k;
            EXPECT_EQ(e[k]->pred[0].reg, 6144u) << c.what;
        }
    }
}

// Folded instances (four a pass, 16 lanes): patch-constant slots 0-5 in
// groups of four, the second group partial; the control points predicated on
// their own lanes.
TEST(ScmHsPhases, FoldedOutputsUseTheirLaneMasks) {
    Hs h;
    h.sh()->hsInfo |= SCM_HSI_MODE5;
    h.state()->instancesPerPass = 4;
    h.kit.ci()->laneShift = 4;
    for (u32 s = 0; s < 6; ++s)
        h.patchConstant(4, s, 0x1);
    h.patchConstant(4, 1, 0x2);   // y of slot 1 only
    h.state()->hsPhase = 4;
    ASSERT_EQ(scmEmitHsOutputsWorker_krv(h.kit.ci(), nullptr, &h.cursor), 1u);
    EXPECT_EQ(h.state()->joinSlotMask, 0x3Fu);
    EXPECT_EQ(h.of(EU_OP_ENUM).size(), 1u);
    std::vector<MIR_INST_KRV*> e = h.emits();
    ASSERT_EQ(e.size(), 3u) << h.text();
    EXPECT_EQ(control(e[0]), 1u | 80u) << "group 0, x: every lane";
    EXPECT_EQ(e[0]->pred[0].reg, 6144u);
    EXPECT_EQ(control(e[1]), 2u | 80u) << "group 0, y: the lanes of slot 1";
    EXPECT_EQ(control(e[2]), 1u | (4u << 10) | 80u | 32u) << "group 4, x: the partial group, the last emit";
    for (size_t k = 1; k < 3; ++k)
        EXPECT_EQ(e[k]->pred[0].reg, 6168u) << k;
    std::vector<u32> masks;
    for (MIR_INST_KRV* m : h.of(EU_OP_MOVIMM))
        masks.push_back(m->src[0].regNum);
    EXPECT_EQ(masks, (std::vector<u32>{0x2222u, 0x3333u}));
    for (MIR_INST_KRV* m : h.of(EU_OP_FMOV)) {
        EXPECT_EQ(m->src[0].kind, SCM_MK_R_I) << "the output read through the fork-instance id";
        EXPECT_NE(m->src[0].srcFlags & SCM_SRCF_HS_OUT_REL, 0u);
    }

    Hs cp;   // three output control points, four instances a pass
    cp.sh()->hsInfo |= SCM_HSI_MODE5;
    cp.state()->instancesPerPass = 4;
    cp.kit.ci()->laneShift = 4;
    Hs::declare(&cp.sh()->outputMap, 0, 0xF);
    cp.state()->hsPhase = 2;
    ASSERT_EQ(scmEmitHsOutputsWorker_krv(cp.kit.ci(), &cp.hir, &cp.cursor), 1u);
    ASSERT_EQ(cp.of(EU_OP_MOVIMM).size(), 1u);
    EXPECT_EQ(cp.of(EU_OP_MOVIMM)[0]->src[0].regNum, 0x7777u);
    ASSERT_EQ(cp.emits().size(), 1u);
    EXPECT_EQ(cp.emits()[0]->pred[0].reg, 6168u);
    EXPECT_EQ(scmGetChannelActiveMask(cp.sh(), 0, 0), 0u) << "the control-point phase has no channel bits";
}

TEST(ScmHsPhases, WithoutAShaderTheWritersRefuse) {
    Hs h;
    scmSetActiveShader_krv(nullptr);
    EXPECT_EQ(scmEmitHsOutputsWorker_krv(h.kit.ci(), nullptr, &h.cursor), 0u);
    EXPECT_EQ(scmAddControlPointPassThrough_krv(h.kit.ci(), nullptr, &h.cursor), 0u);
    EXPECT_TRUE(h.list().empty());
    scmSetActiveShader_krv(h.sh());
}

// The slots a fork phase's relative output writes: base + the instance id
// (a plain move), + an immediate (iadd) or x an immediate (imul), over the
// declared instance count. The count is the token stream's: a huge one
// gives the mask of 32 instances (the patterns repeat within them) at once.
TEST(ScmHsPhases, RelativeOutputSlotsOverTheInstanceCount) {
    struct Row {
        u32 writerOpcode, immediate, base, instances;
        u32 want;
    } rows[] = {
        {182, 0, 2, 4, 0x3Cu},                    // a move of the id: slots 2-5
        {128, 1, 2, 3, 0x38u},                    // id + 1, slots 3-5
        {184, 3, 1, 4, 0x1 << 1 | 1 << 4 | 1 << 7 | 1 << 10},   // id x 3, from slot 1
        {128, 0, 0, 40, 0xFFFFFFFFu},             // more instances than slots
        {184, 2, 1, 0xFFFFFFFFu, 0xAAAAAAAAu},    // a count from the stream: odd slots only
        {128, 5, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Row& row : rows) {
        Hs h;
        h.state()->forkInstanceCount = row.instances;
        INSTR_DESCRIPTOR writer = h.instruction(row.writerOpcode, 0, 0);
        writer.dst[0] = VSDESTINATION_tag{0, 5, SCM_HK_TEMP, 0x1, 0, 0, 0, 0};
        writer.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        writer.src[0].regKind = SCM_HK_FORK_INSTANCE_ID;
        writer.src[1].regKind = SCM_HK_IMMEDIATE;
        writer.src[1].imm[0] = row.immediate;
        INSTR_DESCRIPTOR out = h.instruction(182, 0, 0);
        out.prev = &writer;
        out.dst[0].regNum = row.base;
        VSSOURCE_tag& rel = out.src[SCM_HIR_SLOT_REL_DST];
        rel.regKind = SCM_HK_TEMP;
        rel.regNum = 5;
        for (u32 c = 0; c < 4; ++c)
            rel.swizzle[c] = 0;
        EXPECT_EQ(scmSetHSInstanceLoopMask_krv(h.sh(), &out, 1), 1) << row.writerOpcode;
        EXPECT_EQ(h.state()->forkSlotMask, row.want) << "opcode " << row.writerOpcode << " x " << row.immediate
                                                     << " over " << row.instances << " instances";
    }
}
