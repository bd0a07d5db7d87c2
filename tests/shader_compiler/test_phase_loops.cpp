// Hull-shader phase loops and the pixel-shader 1.x colour output: a phase
// whose instances one pass cannot cover loops (run on the interpreter), one
// that fits sets up its id only, folded phases get their lane mask, and the
// end-of-main colour move works from a zeroed descriptor when MIR generation
// has no instruction to hand.

#include <gtest/gtest.h>

#include "kit/scm_test_kit.h"
#include "scm_dispatch_names.gen.h"
#include "scm_operand_patch.h"
#include "scm_stages.h"
#include "scm_translate.h"

using namespace scmkit;

namespace {

// The converted version token of hs_5_0. Its upper half, 0xFFFC, is what build() puts into a
// descriptor's shaderType.
constexpr u32 kHs50 = 0xFFFC0500u;

// The fork-instance declaration, a counter add as the phase body, the phase end.
struct ForkPhase {
    // Holds the kit, the cursor and the declaration's descriptor, so a test can still inspect the
    // emitted list after build() has returned.
    Translated t;
    // Everything the declaration depends on is set here, before build() translates it. With the
    // default laneShift of 4 a pass has 1 << 4 = 16 lanes.
    ForkPhase(u32 instances, u32 perPass, bool fold, u32 laneShift = 4) : t(kHs50, 281, 0, 0) {
        SCM_SHADER_INFO_KRV* sh = t.kit.shader();
        sh->compileState->instancesPerPass = perPass;
        sh->hsInfo = fold ? SCM_HSI_MODE5 : 0;
        t.kit.ci()->laneShift = laneShift;
        t.hir.operandMask = 0;
        // The instance count travels as an immediate of source 0; build() reads it back from here
        // for the end of the phase.
        t.hir.src[0].imm[0] = instances;
    }
    // Translating the declaration opens the phase, the add forms its body and the last call closes
    // it. All three advance the same cursor, so the body lands between the loop's two ends when
    // there is a loop.
    i32 build() {
        i32 r = t.translate();
        if (r != SCM_OK)
            return r;
        INSTR_DESCRIPTOR add{};
        add.shader = t.kit.shader();
        add.shaderType = kHs50 >> 16;
        add.sourceId = -1;
        // Temp 0 becomes temp 0 plus temp 1. The body therefore counts its own passes once temp 1
        // holds 1.0, which is how a test can tell how often the loop went round.
        add.dst[0] = VSDESTINATION_tag{0, 0, SCM_HK_TEMP, 1, 0, 0, 0, 0};
        add.src[0] = scmTempSource_krv(0, 0, 0, 0, 0);
        add.src[1] = scmTempSource_krv(1, 0, 0, 0, 0);
        add.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        // The emitters report success as nonzero, the opposite sense to SCM_OK, so their results
        // are turned into status codes here.
        if (scmAddWorker_krv(t.kit.ci(), &add, &t.cursor) == 0)
            return SCM_E_NOTSUPPORTED;
        // The end must get the same count as the declaration did, as the count decides whether
        // there is a loop to close.
        const u32 n = t.hir.src[0].imm[0];
        return scmHsEndLoopForPhase_krv(t.kit.ci(), &t.hir, &t.cursor, SCM_HK_FORK_INSTANCE_ID, n) ? SCM_OK
                                                                                                : SCM_E_NOTSUPPORTED;
    }
    // Gathers the instructions of one flow class in list order; an empty result means that no such
    // marker was emitted.
    std::vector<MIR_INST_KRV*> tagged(u32 tag) {
        std::vector<MIR_INST_KRV*> v;
        for (MIR_INST_KRV* m : t.list())
            if (m->instClass == tag)
                v.push_back(m);
        return v;
    }
};

}  // namespace

TEST(ScmPhaseLoops, APhaseBeyondOnePassLoops) {
    // passes is instances divided by perPass, rounded up: 9 instances at 4 a pass need 3 passes,
    // while 16 at 16 fit into one.
    const struct {
        u32 instances, perPass, passes;
    } cases[] = {{6, 4, 2}, {9, 4, 3}, {3, 4, 1}, {16, 16, 1}, {2, 1, 2}};
    for (const auto& c : cases) {
        ForkPhase f(c.instances, c.perPass, false);
        ASSERT_EQ(f.build(), SCM_OK);
        const bool loops = c.instances > c.perPass;
        EXPECT_EQ(f.tagged(SCM_FLOW_LOOP).size(), loops ? 1u : 0u) << c.instances << "/" << c.perPass;
        EXPECT_EQ(f.t.kit.shader()->compileState->forkInstanceCount, c.instances);
        // The depth is back to 0 whether or not a loop was opened, so start and end stay balanced
        // in both cases.
        EXPECT_EQ(f.t.kit.shader()->compileState->loopDepth, 0u);
        if (loops) {
            MIR_INST_KRV* head = f.tagged(SCM_FLOW_LOOP)[0];
            MIR_INST_KRV* back = f.tagged(SCM_FLOW_ENDLOOP)[0];
            // The two ends point at each other: the back branch returns to the head, and the head
            // leaves to the instruction after the back branch.
            EXPECT_EQ(back->branchTarget, head);
            EXPECT_EQ(head->branchTarget, back->next);
            EXPECT_TRUE(back->mirFlags & SCM_MIRF_ROUTINE_END);
        }
        ROUTINE_KRV* rt = f.t.kit.routine();
        // The interpreter runs a whole routine, so the instruction at the cursor becomes its
        // closing jump and the routine's first and last pointers are set around the list.
        f.t.cursor->opcode = EU_OP_JUMP;
        f.t.cursor->mirFlags |= SCM_MIRF_ROUTINE_END;
        f.t.cursor->src[0].kind = SCM_MK_IMM;
        rt->firstMir = f.t.first;
        rt->lastMir = f.t.cursor;
        MirInterpreter in;
        // Register 0 starts the count at 0 and register 4 supplies the step of 1. For 6 instances
        // at 4 a pass, register 0 must end at 2.0.
        in.setf(0, 0.0f);
        in.setf(4, 1.0f);
        ASSERT_TRUE(in.runRoutine(f.t.kit.shader(), 0)) << in.error << "\n" << printMirList(f.t.list());
        EXPECT_EQ(in.getf(0), static_cast<float>(c.passes)) << c.instances << "/" << c.perPass;
    }
}

TEST(ScmPhaseLoops, FoldedPhasesEnumerateLanesAndMaskThem) {
    ForkPhase f(3, 4, true);   // 16 lanes, 4 instances a pass: three of every four lanes
    ASSERT_EQ(f.build(), SCM_OK);
    EXPECT_EQ(f.t.count(EU_OP_ENUM), 1u);
    EXPECT_EQ(f.t.count(EU_OP_MOVIMM), 1u) << "the lane mask only";
    bool found = false;
    for (MIR_INST_KRV* m : f.t.list()) {
        if (m->opcode == EU_OP_MOVIMM) {
            // Each group of four lanes keeps its lowest three, binary 0111, and the 16 lanes hold
            // four such groups, hence 0x7777.
            EXPECT_EQ(m->src[0].regNum, 0x7777u);
            EXPECT_TRUE(m->mirFlags2 & SCM_MIRF2_PINNED_CONST);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(f.t.count(EU_OP_AND), 1u);
    // The mask is applied through if-conversion: this flag is what makes the pipeline take
    // scmIfConversion_krv.
    EXPECT_EQ(f.t.kit.shader()->compileState->ifConvert, 1u);
}

TEST(ScmPhaseLoops, ControlPointPhaseTakesTheOutputControlPointCount) {
    Translated t(kHs50, 242, 0, 0);
    t.hir.operandMask = 0;
    t.kit.shader()->hsInfo = 5u << 6;   // five output control points
    // One instance a pass makes five control points exceed a pass, so the declaration has to open
    // a loop.
    t.kit.shader()->compileState->instancesPerPass = 1;
    ASSERT_EQ(t.translate(), SCM_OK);
    EXPECT_EQ(t.kit.shader()->compileState->hsPhase, 2u);
    EXPECT_EQ(t.kit.shader()->compileState->loopDepth, 1u) << "the phase loop is open until the phase ends";
    // The count taken from hsInfo must turn up as an immediate of 5 somewhere in the list; its
    // exact place is left open.
    bool bound = false;
    for (MIR_INST_KRV* m : t.list())
        bound |= m->opcode == EU_OP_MOVIMM && m->src[0].regNum == 5u;
    EXPECT_TRUE(bound);
}

TEST(ScmPhaseLoops, Ps1xColourOutputFromR0EvenWithoutAnInstruction) {
    MirKit kit(0xFFFF0104u);
    MIR_INST_KRV* first = scmGetMirInstFromFree_krv(kit.shader());
    scmInitMirInst_krv(first);
    MIR_INST_KRV* cursor = first;
    // The null descriptor is the case under test: the move has to supply its own operands and
    // still report success.
    ASSERT_EQ(scmMovR0toOutput_krv(kit.ci(), nullptr, &cursor), 1u);
    std::vector<MIR_INST_KRV*> l = mirSpan(first, cursor);
    ASSERT_EQ(l.size(), 4u);
    MirInterpreter in;
    // The channels get 0, 0.25, 0.5 and 0.75, all different, so a swapped or repeated channel
    // shows in the outputs.
    for (u32 k = 0; k < 4; ++k)
        in.setf(k, 0.25f * k);
    ASSERT_TRUE(in.run(l)) << in.error << "\n" << printMirList(l);
    for (u32 k = 0; k < 4; ++k)
        EXPECT_EQ(in.getf(SCM_REG_OUTPUT_BASE + k), 0.25f * k) << "colour output 0 channel " << k;
}

TEST(ScmPhaseLoops, SharedMemoryMarker) {
    MirKit kit(kHs50);
    MIR_INST_KRV* first = scmGetMirInstFromFree_krv(kit.shader());
    scmInitMirInst_krv(first);
    MIR_INST_KRV* cursor = first;
    // The marker is an all-ones immediate followed by an indirect shared-memory write and a read,
    // in that order, and it too is emitted without a descriptor.
    ASSERT_EQ(scmAddFakedSMForHS_krv(kit.shader(), nullptr, &cursor), 1u);
    std::vector<MIR_INST_KRV*> l = mirSpan(first, cursor);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0]->opcode, EU_OP_MOVIMM);
    EXPECT_EQ(l[0]->src[0].regNum, 0xFFFFFFFFu);
    EXPECT_EQ(l[1]->opcode, EU_OP_SM_WR_IND);
    EXPECT_EQ(l[2]->opcode, EU_OP_SM_RD_IND);
    // Starts at 1 because the predicate is expected on the write and the read; nothing is checked
    // about the immediate's predicate.
    for (u32 k = 1; k < 3; ++k) {
        EXPECT_EQ(l[k]->pred[0].reg, 6144u);
        EXPECT_EQ(l[k]->pred[0].valid, 1u);
        EXPECT_EQ(l[k]->auxValue, 0u);
    }
}

TEST(ScmPhaseLoops, WithoutAnInstructionThePhaseLoopWorksFromAZeroedDescriptor) {
    // A hull shader whose phases all became routines hands no instruction over.
    MirKit kit(kHs50);
    kit.shader()->compileState->instancesPerPass = 1;
    MIR_INST_KRV* first = scmGetMirInstFromFree_krv(kit.shader());
    scmInitMirInst_krv(first);
    MIR_INST_KRV* cursor = first;
    // Three instances at one a pass need a loop. The matching end below gets the same instance id
    // kind and the same count.
    ASSERT_EQ(scmHsStartLoopForPhase_krv(kit.ci(), nullptr, &cursor, SCM_HK_JOIN_INSTANCE_ID, 3), 1u);
    EXPECT_EQ(kit.shader()->compileState->loopDepth, 1u);
    ASSERT_EQ(scmHsEndLoopForPhase_krv(kit.ci(), nullptr, &cursor, SCM_HK_JOIN_INSTANCE_ID, 3), 1u);
    EXPECT_EQ(kit.shader()->compileState->loopDepth, 0u);
    ROUTINE_KRV* rt = kit.routine();
    cursor->opcode = EU_OP_JUMP;
    cursor->mirFlags |= SCM_MIRF_ROUTINE_END;
    cursor->src[0].kind = SCM_MK_IMM;
    rt->firstMir = first;
    rt->lastMir = cursor;
    MirInterpreter in;
    // Reaching the end of the routine shows that the loop terminates, with a counter and a bound
    // built without any descriptor.
    ASSERT_TRUE(in.runRoutine(kit.shader(), 0)) << in.error << "\n" << printMirList(mirSpan(first, cursor));
    // Nothing to end when one pass covers the instances.
    MIR_INST_KRV* before = cursor;
    // A count of 1 fits into one pass, so the call succeeds without emitting anything and the
    // cursor stays where it was.
    EXPECT_EQ(scmHsEndLoopForPhase_krv(kit.ci(), nullptr, &cursor, SCM_HK_JOIN_INSTANCE_ID, 1), 1u);
    EXPECT_EQ(cursor, before);
}
