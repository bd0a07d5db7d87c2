// Predicate slot reset, branch conversion (with the interpreter over seeded
// programs), DX10 loop-head removal, predicate merging and the saves around
// recursive calls, and the input-load end mark and promotion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit/flow_kit.h"
#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "scm_dfa.h"
#include "scm_ssa.h"

using namespace scmkit;

namespace {

// The branch target is left null, because its destination is usually emitted later. The caller
// must set branchTarget before p.link().
MIR_INST_KRV* ib(FlowProgram& p, uint32_t r, uint32_t cmp, MIR_SRC_REG a, MIR_SRC_REG b, uint32_t opcode = EU_OP_IB) {
    MIR_INST_KRV* m = p.branch(r, opcode, SCM_FLOW_IF_CMP, nullptr);
    m->compareMode = cmp;
    m->src[0] = a;
    m->src[1] = b;
    return m;
}

MIR_INST_KRV* movImm(FlowProgram& p, uint32_t r, uint32_t dst, uint32_t value) {
    MIR_INST_KRV* m = p.emit(r, EU_OP_MOVIMM);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::imm(value);
    return m;
}

}  // namespace

// Three instructions cover the three situations: a guard next to ordinary slots, a guard alone,
// and an ordinary slot with no valid guard.
TEST(ClearMirPred, GuardGoesBackIntoTheFirstSlot) {
    MirKit kit;
    FlowProgram p(kit);
    MIR_INST_KRV* two = p.alu(0, 40, 8);
    // The triple is register, valid, negate. Slot 1 is the first valid slot, so the guard in slot
    // 3 (2048, negated) must replace 4100 here, while slot 2 keeps 8200.
    two->pred[1] = {4100, 1, 0};
    two->pred[2] = {8200, 1, 1};
    two->pred[3] = {2048, 1, 1};
    MIR_INST_KRV* guardOnly = p.alu(0, 44, 8);
    guardOnly->pred[3] = {6144, 1, 0};
    MIR_INST_KRV* slotOnly = p.alu(0, 48, 8);
    slotOnly->pred[0] = {12, 1, 1};
    // Register 99 has its valid field at 0. A reset that copied slot 3 without testing that field
    // would overwrite the 12 in slot 0.
    slotOnly->pred[3] = {99, 0, 0};
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    // A nonzero mark is planted so that the zero expected at the end shows that the reset really
    // clears it.
    kit.routine()->walkMark = 3;
    EXPECT_EQ(scmClearMIRPred_krv(kit.shader()), SCM_OK);
    EXPECT_EQ(two->pred[3].valid, 0u);
    EXPECT_EQ(two->pred[1].reg, 2048u);
    EXPECT_EQ(two->pred[1].negate, 1u);
    EXPECT_EQ(two->pred[2].reg, 8200u);
    EXPECT_EQ(guardOnly->pred[3].valid, 0u);
    EXPECT_EQ(slotOnly->pred[0].reg, 12u) << "no guard was there: the slot keeps its own predicate";
    EXPECT_EQ(kit.routine()->walkMark, 0u);
}

// Each row changes one condition that decides whether an always-taken branch becomes a JUMP. With
// the 0xFFFF0500 version, either a nonzero psEmitCount or an existing guard keeps it a B, which
// then reads SCM_PRED_TAKEN_BRANCH.
TEST(ConvertMirBranches, AlwaysTakenForms) {
    struct Case {
        uint32_t version;
        uint32_t emits;
        bool guarded;
        uint32_t opcode;   // what the B with compare 7 becomes
        // True asks for the check that the converted branch carries SCM_PRED_ALWAYS as a valid
        // guard. False means that the guard is not looked at, not that it has to be absent.
        bool guard6144;
    };
    for (const Case& c : std::vector<Case>{{0xFFFE0500u, 0, false, EU_OP_JUMP, true},
                                           {0xFFFF0500u, 0, false, EU_OP_JUMP, false},
                                           {0xFFFF0500u, 1, false, EU_OP_B, false},
                                           {0xFFFF0500u, 0, true, EU_OP_B, false}}) {
        MirKit kit(c.version);
        FlowProgram p(kit);
        MIR_INST_KRV* b = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_ELSE, nullptr);
        b->compareMode = SCM_CMP_ALWAYS;
        if (c.guarded)
            b->pred[3] = {4100, 1, 0};
        MIR_INST_KRV* t = p.alu(0, 40, 8);
        // The target is emitted after the branch, so the pointer is filled in here, still ahead of
        // p.link().
        b->branchTarget = t;
        p.link();
        kit.shader()->psEmitCount = c.emits;
        scmConvertMIRBranches_krv(kit.shader());
        EXPECT_EQ(b->opcode, c.opcode);
        if (c.opcode == EU_OP_JUMP)
            EXPECT_TRUE(b->mirFlags & SCM_MIRF_JUMP_TO_TARGET);
        else
            EXPECT_EQ(b->src[0].regNum, SCM_PRED_TAKEN_BRANCH);
        if (c.guard6144) {
            EXPECT_EQ(b->pred[3].valid, 1u);
            EXPECT_EQ(b->pred[3].reg, SCM_PRED_ALWAYS);
        }
    }
}

// One program holds the three forms side by side: a compare-and-branch that is split, one with
// compare 0 that is not, and a loop-counter branch. The jump back to the first shows what happens
// to branches that aim at a split instruction.
TEST(ConvertMirBranches, SplitsCompareAndBranch) {
    MirKit kit(0xFFFE0500u);
    FlowProgram p(kit);
    movImm(p, 0, 8, 3);
    MIR_INST_KRV* head = ib(p, 0, SCM_CMP_EQ, MirKit::reg(8), MirKit::imm(5));   // a block starts here
    // The signed flag belongs to the comparison, so it has to move to the new compare and
    // disappear from the branch.
    head->mirFlags |= SCM_MIRF_SIGNED;
    MIR_INST_KRV* body = p.alu(0, 40, 8);
    MIR_INST_KRV* back = ib(p, 0, SCM_CMP_NONE, MirKit::reg(8), MirKit::imm(0));
    MIR_INST_KRV* jump = p.branch(0, EU_OP_JUMP, SCM_FLOW_ELSE, head);
    MIR_INST_KRV* lpc = p.emit(0, EU_OP_IBLPC, SCM_FLOW_IF_CMP);
    // An always-taken B_2SRC turns into a JUMP for this same version in AlwaysTakenForms. Here the
    // instruction must remain a B, and its new compare gets SCM_CMP_LT instead of this mode.
    lpc->compareMode = SCM_CMP_ALWAYS;
    lpc->branchAux = 1;
    // These two fields travel to the new LPCMPI. The branch itself must end with compareExt 0, so
    // the extension is not applied twice.
    lpc->compareExt = 1;
    lpc->compareAux = 9;
    lpc->src[0] = MirKit::of(SCM_MK_LPC, 0);
    lpc->src[1] = MirKit::imm(4);
    MIR_INST_KRV* end = p.alu(0, 44, 8);
    // All three forward targets are set together, once the instructions they point at exist and
    // before linking.
    head->branchTarget = lpc;
    back->branchTarget = end;
    lpc->branchTarget = end;
    (void)body;
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    scmConvertMIRBranches_krv(kit.shader());
    // The split puts the new compare directly in front of the branch, so prev finds it. The
    // immediate 5 as second source selects the ICMPI form.
    MIR_INST_KRV* cmp = head->prev;
    EXPECT_EQ(cmp->opcode, EU_OP_ICMPI);
    EXPECT_EQ(cmp->compareMode, SCM_CMP_EQ);
    EXPECT_EQ(cmp->dstKind, SCM_MK_P);
    EXPECT_EQ(cmp->dstReg, SCM_PRED_SPLIT_COMPARE);
    EXPECT_TRUE(cmp->mirFlags & SCM_MIRF_SIGNED);
    EXPECT_EQ(head->opcode, EU_OP_B);
    // The compare and the branch are tied together through this one predicate register: the first
    // writes it and the second reads it.
    EXPECT_EQ(head->src[0].regNum, SCM_PRED_SPLIT_COMPARE);
    EXPECT_FALSE(head->mirFlags & SCM_MIRF_SIGNED);
    // If the jump still went to the branch, that path would skip the compare and test a predicate
    // left over from an earlier pass.
    EXPECT_EQ(jump->branchTarget, cmp) << "a branch into the compare-and-branch reaches the compare";
    EXPECT_TRUE(cmp->mirFlags & SCM_MIRF_BRANCH_TARGET);
    EXPECT_EQ(back->opcode, EU_OP_IB) << "compare 0 stays";
    EXPECT_EQ(back->pred[3].reg, SCM_PRED_ALWAYS);
    MIR_INST_KRV* lcmp = lpc->prev;
    EXPECT_EQ(lcmp->opcode, EU_OP_LPCMPI);
    EXPECT_EQ(lcmp->compareMode, SCM_CMP_LT);
    EXPECT_EQ(lcmp->compareExt, 1u);
    EXPECT_EQ(lcmp->compareAux, 9u);
    EXPECT_EQ(lpc->opcode, EU_OP_B) << "a loop head stays a branch";
    EXPECT_EQ(lpc->src[0].regNum, SCM_PRED_TAKEN_BRANCH);
    EXPECT_EQ(lpc->compareExt, 0u);
}

// Structure is checked only lightly here. The real proof is that each generated program gives the
// same results before and after conversion, with odd and even seeds using different shader
// versions.
TEST(ConvertMirBranches, SeededProgramsKeepTheirResults) {
    int converted = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        MirKit kit(seed % 2 ? 0xFFFE0500u : 0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        generateProgram(kit, seed);
        ASSERT_EQ(buildAll(sh), SCM_OK);
        MirCompareOptions o;
        o.inputSets = 4;
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmConvertMIRBranches_krv(sh), SCM_OK); }, o)) << seed;
        // Branches in this opcode range must have lost their compare mode. Outside it, writes to
        // the split predicate are counted as evidence of conversions.
        for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next)
            if (scmEuOp16(m->opcode) >= 0x1910 && scmEuOp16(m->opcode) <= 0x1914) {
                EXPECT_EQ(m->compareMode, SCM_CMP_NONE) << seed;
            } else if (m->dstReg == SCM_PRED_SPLIT_COMPARE && m->dstKind == SCM_MK_P) {
                converted++;
            }
    }
    // Without this floor the test could pass on programs that contain hardly any branches to
    // split.
    EXPECT_GT(converted, 200);
}

// A refused allocation must come before any change to the program: the branch keeps its opcode and
// compare mode, and no stray compare is linked ahead of it.
TEST(ConvertMirBranches, ExhaustedPoolLeavesTheBranch) {
    MirKit kit(0xFFFE0500u);
    FlowProgram p(kit);
    MIR_INST_KRV* b = ib(p, 0, SCM_CMP_GT, MirKit::reg(8), MirKit::reg(12));
    MIR_INST_KRV* t = p.alu(0, 40, 8);
    b->branchTarget = t;
    p.link();
    // Use up the pool so that the compare needs memory, which is refused.
    {
        // The block limits the lifetime of this failer, so it is gone before the next one is
        // created. The loop takes free instructions until none is left, and its bound stops it if
        // the pool keeps refilling.
        ScratchFailer drain(1);
        for (int i = 0; i < 1000000 && scmGetMirInstFromFree_krv(kit.shader()) != nullptr; ++i) {
        }
    }
    // Failures are armed in both allocation hooks, so the request is refused whichever of them it
    // goes through. Passing 0 later disarms the first.
    kit.fake().failAt(1);
    ScratchFailer refuse(1);
    EXPECT_EQ(scmConvertMIRBranches_krv(kit.shader()), SCM_E_OUTOFMEMORY);
    kit.fake().failAt(0);
    EXPECT_EQ(b->opcode, EU_OP_IB);
    EXPECT_EQ(b->compareMode, SCM_CMP_GT);
    EXPECT_EQ(kit.routine()->firstMir, b);
}

// The loop head is replaced by a NOP when a value made before it is read soon after it, and is
// removed otherwise. The first two rows fit 9 minus the distance from producer to reader: 1 + 1
// gives 7 and 3 + 4 gives 2. At 7 + 5 = 12 nothing has to be filled.
TEST(Dx10LoopHead, FillAndRemoval) {
    struct Case {
        int before;   // producer this many instructions before the head (0: none)
        int after;    // reader this many after
        uint32_t fill;
    };
    for (const Case& c : std::vector<Case>{{1, 1, 7}, {3, 4, 2}, {7, 5, 0}, {0, 0, 0}}) {
        MirKit kit(0xFFFF0500u);
        FlowProgram p(kit);
        // The first instruction emitted is the farthest from the head and is the one that writes
        // r16. The others write unrelated registers and just add distance.
        for (int i = c.before; i > 0; --i)
            p.alu(0, i == c.before ? 16 : 100 + 4 * i, 200);
        MIR_INST_KRV* head = p.emit(0, EU_OP_IB, SCM_FLOW_LOOP);
        head->compareMode = SCM_CMP_NONE;
        head->mirFlags |= SCM_MIRF_DX10_LOOP;
        std::vector<MIR_INST_KRV*> body;
        // The body instruction at position c.after reads r16. With c.after 0 no index matches, so
        // the loop has no dependency across its head.
        for (int i = 1; i <= 6; ++i)
            body.push_back(p.alu(0, 300 + 4 * i, i == c.after ? 16 : 200));
        MIR_INST_KRV* end = p.branch(0, EU_OP_IB, SCM_FLOW_ENDLOOP, head);
        // The head must know its ENDLOOP. LoneHeadAndRefusals shows that the removal is refused
        // without this link.
        head->servedInst = end;
        p.alu(0, 500, 200);
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        // The index is saved first, because the head may have left the instruction list by the
        // time it is compared.
        const uint32_t headBlock = head->blockIndex;
        EXPECT_EQ(scmRemoveBranchInstrForDX10Loop_krv(kit.shader(), 0), SCM_OK);
        if (c.fill > 0) {
            EXPECT_EQ(head->opcode, EU_OP_NOP);
            // The NOP stores its count less one, so a fill of 7 appears as 6.
            EXPECT_EQ(head->src[0].regNum, c.fill - 1);
        } else {
            for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next)
                EXPECT_NE(m, head);
        }
        EXPECT_GT(static_cast<uint32_t>(end->branchTargetBlock), headBlock) << "ENDLOOP goes to the body";
    }
}

// Two edge cases: a head that is the whole loop, and a head without a recorded end.
TEST(Dx10LoopHead, LoneHeadAndRefusals) {
    {
        MirKit kit(0xFFFF0500u);
        FlowProgram p(kit);
        MIR_INST_KRV* head = p.emit(0, EU_OP_IB, SCM_FLOW_LOOP);
        head->compareMode = SCM_CMP_NONE;
        head->mirFlags |= SCM_MIRF_DX10_LOOP;
        // The head serves as its own end, so removing it leaves block 2 empty. The block must then
        // be marked unreachable.
        head->servedInst = head;
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        EXPECT_EQ(scmRemoveBranchInstrForDX10Loop_krv(kit.shader(), 0), SCM_OK);
        EXPECT_EQ(kit.block(2)->firstMir, nullptr);
        EXPECT_EQ(kit.block(2)->unreachable, 1u);
    }
    // The same incomplete loop is given to two versions. One leaves it alone and succeeds, the
    // other refuses with an error and a status flag, and both must leave the head in place.
    for (uint32_t version : {0xFFFF0300u, 0xFFFF0500u}) {
        MirKit kit(version);
        FlowProgram p(kit);
        MIR_INST_KRV* head = p.emit(0, EU_OP_IB, SCM_FLOW_LOOP);
        head->mirFlags |= SCM_MIRF_DX10_LOOP;   // no ENDLOOP recorded
        p.alu(0, 40, 8);
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        const int32_t r = scmRemoveBranchInstrForDX10Loop_krv(kit.shader(), 0);
        if (version == 0xFFFF0300u) {
            EXPECT_EQ(r, SCM_OK) << "model 3: nothing happens";
            EXPECT_EQ(kit.shader()->compileStatus & SCM_STATUS_REFUSED, 0u);
        } else {
            EXPECT_EQ(r, SCM_E_NOTSUPPORTED);
            EXPECT_TRUE(kit.shader()->compileStatus & SCM_STATUS_REFUSED);
        }
        EXPECT_EQ(kit.routine()->firstMir, head);
    }
}

// Merging folds the valid slots 0 to 2 of an instruction into one guard in slot 3, adding logic
// instructions in front of it when no cached combination fits. The instructions below are ordered
// so that the cache is first filled, then hit, then invalidated.
TEST(MergePredicates, CombinationsAndCache) {
    MirKit kit(0xFFFE0500u);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    // The predicates: p4100 = r8 > 0, p8200 = r12 > 0, p12 = r16 > 0.
    auto cmp = [&](uint32_t pred, uint32_t reg) {
        MIR_INST_KRV* m = p.emit(0, EU_OP_ICMP);
        m->compareMode = SCM_CMP_GT;
        m->dstKind = SCM_MK_P;
        m->dstReg = pred;
        m->src[0] = MirKit::reg(reg);
        m->src[1] = MirKit::imm(0);
        return m;
    };
    // Each call emits pred = reg > 0, so these three give p12 = r8 > 0, p4100 = r12 > 0 and p8200
    // = r16 > 0.
    cmp(12, 8);
    cmp(4100, 12);
    cmp(8200, 16);
    MIR_INST_KRV* a = p.alu(0, SCM_REG_OUTPUT_BASE, 20);       // slots 0 and 2: AND
    a->pred[0] = {12, 1, 0};
    a->pred[2] = {8200, 1, 0};
    MIR_INST_KRV* again = p.alu(0, SCM_REG_OUTPUT_BASE + 4, 20);   // the same: the cache
    again->pred[0] = {12, 1, 0};
    again->pred[2] = {8200, 1, 0};
    // Two negated slots follow De Morgan: not a and not b equals not (a or b). With p4100 = 1 and
    // p8200 = 0 the OR gives 1, and the negated guard blocks the write.
    MIR_INST_KRV* o = p.alu(0, SCM_REG_OUTPUT_BASE + 8, 20);   // slots 1 and 2 negated: OR, used negated
    o->pred[1] = {4100, 1, 1};
    o->pred[2] = {8200, 1, 1};
    // The NOR inverts p12 first, so it has to stand before the AND that joins the result with
    // p4100.
    MIR_INST_KRV* mixed = p.alu(0, SCM_REG_OUTPUT_BASE + 12, 20);   // slot 0 negated, slot 1 not: NOR, AND
    mixed->pred[0] = {12, 1, 1};
    mixed->pred[1] = {4100, 1, 0};
    cmp(12, 24);                                               // rewrites p12: the cache forgets it
    MIR_INST_KRV* after = p.alu(0, SCM_REG_OUTPUT_BASE + 16, 20);
    after->pred[0] = {12, 1, 0};
    after->pred[2] = {8200, 1, 0};
    MIR_INST_KRV* three = p.alu(0, SCM_REG_OUTPUT_BASE + 20, 20);
    three->pred[0] = {12, 1, 0};
    three->pred[1] = {4100, 1, 0};
    three->pred[2] = {8200, 1, 1};
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    const std::vector<MIR_INST_KRV*> guarded = {a, again, o, mixed, after, three};
    // Merging, then reading only the guards, keeps every result.
    ASSERT_TRUE(mirSameResults(sh, [&] {
        EXPECT_EQ(scmMergePredicates_krv(sh, 0), SCM_OK);
        // With the ordinary slots cleared, the second run depends on slot 3 alone. Since each
        // guarded instruction writes its own output register, a wrong guard shows up as a
        // different result.
        for (MIR_INST_KRV* m : guarded)
            for (uint32_t k = 0; k < 3; ++k)
                m->pred[k].valid = 0;
    }));
    EXPECT_EQ(a->prev->opcode, EU_OP_AND);
    EXPECT_EQ(a->pred[3].reg, SCM_PRED_COMBINED_FIRST);
    EXPECT_EQ(a->pred[3].negate, 0u);
    // Had a second combination been built, its AND would sit between the two instructions.
    EXPECT_EQ(again->prev, a) << "the cache gives the same combination";
    EXPECT_EQ(again->pred[3].reg, a->pred[3].reg);
    EXPECT_EQ(o->prev->opcode, EU_OP_OR);
    EXPECT_EQ(o->pred[3].negate, 1u);
    EXPECT_EQ(mixed->prev->opcode, EU_OP_AND);
    EXPECT_EQ(mixed->prev->prev->opcode, EU_OP_NOR);
    // A stale cache hit would insert nothing, and the ICMP that rewrites p12 would then be the
    // direct predecessor.
    EXPECT_NE(after->prev->opcode, EU_OP_ICMP) << "a rewritten slot register needs a new combination";
    EXPECT_EQ(three->prev->opcode, EU_OP_AND);
}

// Combined predicates come from a limited range of registers, so later combinations overwrite
// earlier ones. A cache entry must not outlive the register that holds its value.
TEST(MergePredicates, WrappedCombinedRegisterIsNotReused) {
    MirKit kit(0xFFFE0500u);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* first = p.alu(0, 40, 8);
    first->pred[0] = {12, 1, 0};
    first->pred[2] = {8200, 1, 0};
    std::vector<MIR_INST_KRV*> others;
    // Slot 2 runs from 8204 to 8273, so all 70 pairs differ from each other and from the pair (12,
    // 8200), and none can be served from the cache.
    for (uint32_t i = 0; i < 70; ++i) {
        MIR_INST_KRV* m = p.alu(0, 44, 8);
        m->pred[0] = {16 + 4 * (i % 8), 1, 0};
        m->pred[2] = {8204 + i, 1, 0};
        others.push_back(m);
    }
    MIR_INST_KRV* last = p.alu(0, 48, 8);
    last->pred[0] = {12, 1, 0};
    last->pred[2] = {8200, 1, 0};
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    ASSERT_EQ(scmMergePredicates_krv(sh, 0), SCM_OK);
    // A hit on the first entry would insert nothing and leave the last filler instruction as
    // predecessor.
    EXPECT_EQ(last->prev->opcode, EU_OP_AND) << "recombined: its old register was taken over";
}

// Routine 1 calls itself between an ITMS and an ITML, and two predicates are read after the call.
// They must therefore be packed into a register that the ITMS stores, then unpacked after the
// ITML.
TEST(SavePredicateForRecursive, SavesAndRefusals) {
    MirKit kit(0xFFFE0500u, 2);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    p.call(0, 1);
    MIR_INST_KRV* itms = p.emit(1, EU_OP_ITMS);
    itms->src[0] = MirKit::reg(100);
    itms->dstReg = 60;
    MIR_INST_KRV* call = p.call(1, 1);
    MIR_INST_KRV* itml = p.emit(1, EU_OP_ITML);
    itml->dstReg = 200;
    MIR_INST_KRV* use = p.alu(1, 44, 8);
    use->pred[2] = {8195, 1, 0};
    MIR_INST_KRV* use2 = p.alu(1, 48, 8);
    use2->pred[2] = {8197, 1, 0};
    p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // The flag is set by hand after the build and must be in place before the save runs.
    kit.routine(1)->routineFlags |= SCM_RTF_RECURSIVE;
    ASSERT_EQ(scmSavePredicateForRecursive_krv(sh), SCM_OK);
    EXPECT_EQ(itms->auxValue, 1u);
    EXPECT_EQ(itml->auxValue, 1u);
    // Walking back from the ITMS gives the packing in reverse: the MOV brings in the first
    // predicate and the OR adds the second to it.
    EXPECT_EQ(itms->prev->opcode, EU_OP_OR) << "the second predicate is packed";
    EXPECT_EQ(itms->prev->prev->opcode, EU_OP_MOV);
    EXPECT_EQ(itms->prev->prev->dstReg, 102u);
    EXPECT_EQ(itml->next->opcode, EU_OP_AND);
    EXPECT_EQ(itml->next->next->opcode, EU_OP_MOV);
    // The packed value lies at the same offset on both sides: 100 + 2 = 102 is stored and 200 + 2
    // = 202 is read back. If the offsets differed, the predicates would be restored from another
    // value.
    EXPECT_EQ(itml->next->next->src[0].regNum, 202u);
    (void)call;
    // Without the ITMS the save refuses the compile.
    MirKit bad(0xFFFE0500u, 2);
    FlowProgram q(bad);
    // The call and the live predicate are as before, but there is no store to extend, so the
    // predicate has nowhere to go.
    q.call(0, 1);
    q.call(1, 1);
    MIR_INST_KRV* u = q.alu(1, 44, 8);
    u->pred[2] = {8195, 1, 0};
    q.emit(1, EU_OP_BLR, SCM_FLOW_RET);
    q.link();
    ASSERT_EQ(buildAll(bad.shader()), SCM_OK);
    bad.routine(1)->routineFlags |= SCM_RTF_RECURSIVE;
    EXPECT_EQ(scmSavePredicateForRecursive_krv(bad.shader()), SCM_E_NOTSUPPORTED);
    EXPECT_TRUE(bad.shader()->compileStatus & SCM_STATUS_REFUSED);
}

// In these rows the 0xFFFE0500 version gets a mark with variant 17 and option 0, and loses it when
// either changes. The 0xFFFD0500 row is marked despite a variant and an option that differ from
// those.
TEST(IldEndMark, BlockAndShaderTypes) {
    struct Case {
        uint32_t version;
        uint32_t variant, vsOption;
        bool marks;
    };
    for (const Case& c : std::vector<Case>{{0xFFFF0500u, 17, 0, false},
                                           {0xFFFE0500u, 17, 0, true},
                                           {0xFFFE0500u, 17, 1, false},
                                           {0xFFFE0500u, 3, 0, false},
                                           {0xFFFD0500u, 3, 1, true}}) {
        // Each row runs twice, because marking has two ways to work: flag a load that is already
        // in the block, or insert a marked one at its front.
        for (bool withIld : {true, false}) {
            MirKit kit(c.version);
            kit.ci()->hwVariant = c.variant;
            kit.ci()->vsPassFlag = c.vsOption;
            FlowProgram p(kit);
            MIR_INST_KRV* ild = p.alu(0, 40, 8);
            if (withIld) {
                // The ordinary instruction is turned into a load by changing its opcode, and
                // another is added so that the load is not the last in the block.
                ild->opcode = EU_OP_ILD_IO;
                p.alu(0, 44, 8);
            }
            p.link();
            ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
            // This must be set before the call. The program at the end of the test leaves it at 0
            // and expects no insertion.
            kit.shader()->compileState->shaderHasIld = 1;
            scmAddEndbitForILD_krv(kit.shader(), 0, 2);
            MIR_INST_KRV* first = kit.block(2)->firstMir;
            if (!c.marks) {
                EXPECT_EQ(first, ild);
                EXPECT_FALSE(ild->mirFlags2 & SCM_MIRF2_ILD_END);
            } else if (withIld) {
                EXPECT_TRUE(ild->mirFlags2 & SCM_MIRF2_ILD_END);
            } else {
                EXPECT_EQ(first->opcode, EU_OP_ILD);
                EXPECT_EQ(first->dstKind, 46u);
                EXPECT_TRUE(first->mirFlags2 & SCM_MIRF2_ILD_END);
            }
        }
    }
    MirKit none(0xFFFD0500u);
    FlowProgram q(none);
    q.alu(0, 40, 8);
    q.link();
    ASSERT_EQ(buildAll(none.shader()), SCM_OK);
    scmAddEndbitForILD_krv(none.shader(), 0, 2);   // shaderHasIld 0
    // The first instruction is still the plain MOV, although this version was marked in the table
    // above.
    EXPECT_EQ(none.block(2)->firstMir->opcode, EU_OP_MOV);
}

// Loads of declared slots are gathered at the start of the shader, and the old loads are deleted,
// turned into moves or left alone depending on how their value is used.
TEST(IldPromotion, LoadsMoveToTheStart) {
    MirKit kit(0xFFFE0500u);
    kit.ci()->hwVariant = 3;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    sh->inputMap.entry[0][0].flags = SCM_IOF_USED;
    sh->inputMap.entry[2][1].flags = SCM_IOF_USED;
    FlowProgram p(kit);
    MIR_INST_KRV* first = p.alu(0, 100, 104);
    p.alu(0, 8, 104);                             // the index register has a definition
    MIR_INST_KRV* alone = p.emit(0, EU_OP_ILD);   // slot 2 into r40..43, read once
    alone->dstReg = 40;
    alone->dstKind = SCM_MK_R;
    alone->auxValue = 3;
    alone->emitSlot = 2;
    // Slot s is loaded at SCM_REG_INPUT_BASE + 4 * s, so slot 2 lands at offset 8. The reader of
    // r41 wants the second register of the load and must end up at 8 + 1 = 9.
    MIR_INST_KRV* reader = p.alu(0, 60, 41);
    MIR_INST_KRV* shared = p.emit(0, EU_OP_ILD);  // slot 0 into r48, whose value ITMS stores
    shared->dstReg = 48;
    shared->dstKind = SCM_MK_R;
    shared->auxValue = 3;
    shared->emitSlot = 0;
    // The ITMS also names r48, so the value has to stay in that register. The load therefore
    // becomes a move from the input register instead of vanishing.
    MIR_INST_KRV* store = p.emit(0, EU_OP_ITMS);
    store->dstReg = 48;
    store->dstKind = SCM_MK_R;
    store->src[0] = MirKit::reg(104);
    MIR_INST_KRV* byReg = p.emit(0, EU_OP_ILD);   // slot chosen by r8
    byReg->dstReg = 80;
    byReg->dstKind = SCM_MK_R;
    byReg->emitSlot = 0xFFFFFFFEu;
    byReg->src[0] = MirKit::reg(8);
    // This load has a different opcode and must pass through the promotion unchanged.
    MIR_INST_KRV* sgv = p.emit(0, EU_OP_ILD_SGV);
    sgv->dstReg = 84;
    sgv->dstKind = SCM_MK_R;
    sgv->emitSlot = 3;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    ASSERT_EQ(scmPromoteILDsToStartOfShader_krv(sh), SCM_OK);
    MIR_INST_KRV* l0 = kit.routine()->firstMir;
    ASSERT_EQ(l0->opcode, EU_OP_ILD);
    EXPECT_EQ(l0->dstReg, SCM_REG_INPUT_BASE);
    EXPECT_EQ(l0->auxValue, 3u);
    EXPECT_EQ(l0->next->dstReg, SCM_REG_INPUT_BASE + 8);
    // Exactly two loads come first, one for each declared slot. The load indexed by r8 adds none,
    // since it picks among registers that are already filled.
    EXPECT_EQ(l0->next->next, first);
    EXPECT_EQ(reader->src[0].regNum, SCM_REG_INPUT_BASE + 9) << "reads the input register directly";
    for (MIR_INST_KRV* m = l0; m != nullptr; m = m->next)
        EXPECT_NE(m, alone);
    EXPECT_EQ(shared->opcode, EU_OP_FMOV);
    EXPECT_EQ(shared->src[0].regNum, SCM_REG_INPUT_BASE);
    (void)store;
    EXPECT_EQ(byReg->opcode, EU_OP_FMOV);
    EXPECT_EQ(byReg->src[0].kind, SCM_MK_R_I);
    // The slot number in r8 has to be scaled to a register offset before the indirect move can use
    // it, hence the shift directly in front.
    EXPECT_EQ(byReg->prev->opcode, EU_OP_SHLI);
    EXPECT_EQ(byReg->prev->src[0].regNum, 8u) << "first declared slot 0: no subtraction";
    EXPECT_EQ(sgv->opcode, EU_OP_ILD_SGV);
}

TEST(ConvertMirBranches, OutOfMemorySweepOfConversionAndMerging) {
    // Each failing allocation ends the stage with 0x80000002 and leaves a
    // program that still runs as before; nothing leaks past the shader.
    for (int stage = 0; stage < 2; ++stage) {
        int refused = 0;
        // Each round fails one later allocation than the round before, on a freshly built program,
        // since a failed stage may already have changed the old one. The loop ends when a round
        // completes without reaching its failing allocation.
        for (uint64_t n = 1;; ++n) {
            MirKit kit(0xFFFE0500u, 3);
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            generateProgram(kit, 40 + stage);
            ASSERT_EQ(buildAll(sh), SCM_OK);
            // Merging needs instructions with two valid slots, so they are added to the generated
            // program. Both predicates are false and negated, which lets the IADD still execute.
            if (stage == 1)
                for (MIR_INST_KRV* m = kit.routine()->firstMir; m != nullptr; m = m->next)
                    if (m->opcode == EU_OP_IADD && m->next != nullptr && m->next->opcode != EU_OP_IB) {
                        m->pred[0] = {12, 1, 1};   // never written: read as false, negated true
                        m->pred[2] = {8200, 1, 1};
                    }
            int32_t r = SCM_OK;
            // Allocations made while building are excluded, so that n counts from the start of the
            // measured part.
            const uint64_t base = kit.fake().calls();
            MirCompareOptions o;
            o.inputSets = 2;
            // The interpreter gets explicit zeros for the two predicates, because no instruction
            // in the program writes them.
            o.setUp = [](int, MirInterpreter& in) {
                in.set(12, 0, SCM_MK_P);
                in.set(8200, 0, SCM_MK_P);
            };
            uint64_t requests = 0;
            ASSERT_TRUE(mirSameResults(sh, [&] {
                if (stage == 0) {
                    // The pool is used up first: the compares need new memory.
                    {
                        ScratchFailer drain(1);
                        for (int i = 0; i < 1000000 && scmGetMirInstFromFree_krv(sh) != nullptr; ++i) {
                        }
                    }
                    kit.fake().failAt(n);
                    ScratchFailer refuse(n);
                    r = scmConvertMIRBranches_krv(sh);
                    // The count must be read inside this scope, before the failer is destroyed.
                    requests = refuse.requests();
                } else {
                    kit.fake().failAt(n);
                    r = scmMergePredicates_krv(sh, 0);
                }
                // Failures are switched off before the comparison goes on, so that its own
                // allocations are not refused.
                kit.fake().failAt(0);
            }, o)) << "stage " << stage << " allocation " << n;
            // Fewer than n requests on both routes means that the failure did not fire. If a stage
            // makes 4 requests, rounds 1 to 4 must be refused, and round 5 must succeed and stop
            // the sweep.
            if (kit.fake().calls() - base < n && requests < n) {
                EXPECT_EQ(r, SCM_OK);
                break;
            }
            EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "stage " << stage << " allocation " << n;
            refused++;
            // This cap keeps a stage whose request count grows with n from looping forever.
            ASSERT_LT(n, 2000u);
        }
        EXPECT_GT(refused, 0) << "stage " << stage;
    }
}
