// If-conversion: the block sets, the flow-graph adjustment, post-dominators
// and control dependences, reset entries, the conversion of each flow type,
// refusals, out of memory, and the differential over seeded structured
// programs run on the interpreter before and after.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/flow_kit.h"
#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "scm_ifconv.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

// Walks the set through its node handles and returns the signed labels in list order. Callers
// compare against exact vectors, so they check insertion order and sign as well as membership.
std::vector<int32_t> labels(IF_CONV_KRV* ifc, const BLOCK_SET_KRV& s) {
    std::vector<int32_t> out;
    for (uint32_t n = s.head; n != SCM_NONE; n = scmGetNextBlockHandleInSet_krv(ifc, &s, n))
        out.push_back(scmGetBlockNumInSet_krv(ifc, &s, n));
    return out;
}

// Forwards to the builder method, so that the tests read alike whichever kind of instruction they
// emit.
MIR_INST_KRV* movImm(FlowProgram& p, uint32_t r, uint32_t dst, uint32_t value) { return p.movImm(r, dst, value); }

MIR_INST_KRV* cond(FlowProgram& p, uint32_t r, uint32_t flow, uint32_t reg, uint32_t cmp, uint32_t value) {
    return p.cond(r, flow, reg, cmp, value);
}

// Emits an IB whose two sources are the same register, so the instruction depends on no program
// value. The target may stay null while the destination does not exist yet; the caller then
// patches branchTarget before p.link().
MIR_INST_KRV* jump(FlowProgram& p, uint32_t r, uint32_t flow, MIR_INST_KRV* target = nullptr) {
    MIR_INST_KRV* j = p.branch(r, EU_OP_IB, flow, target);
    j->src[0] = MirKit::reg(4096);
    j->src[1] = MirKit::reg(4096);
    return j;
}

// Routine r: LOOP { LOOP { if (c) ret; x } ENDLOOP } ENDLOOP; ret. Blocks 2
// (outer head), 3 (inner head), 4 (the if), 5 (the return), 6 (x and the
// inner loop end), 7 (the outer loop end), 8.
void returnInNestedLoops(FlowProgram& p, uint32_t r) {
    MIR_INST_KRV* outer = cond(p, r, SCM_FLOW_LOOP, 40, SCM_CMP_GE, 3);
    MIR_INST_KRV* inner = cond(p, r, SCM_FLOW_LOOP, 44, SCM_CMP_GE, 3);
    // The branch is taken when the compare holds, so register 48 equal to 0 jumps over the return
    // to x, and a nonzero value falls through into it.
    MIR_INST_KRV* skip = cond(p, r, SCM_FLOW_IF_CMP, 48, SCM_CMP_EQ, 0);
    p.emit(r, EU_OP_BLR, SCM_FLOW_RET);
    MIR_INST_KRV* x = movImm(p, r, 52, 1);
    jump(p, r, SCM_FLOW_ENDLOOP, inner);
    MIR_INST_KRV* innerExit = jump(p, r, SCM_FLOW_ENDLOOP, outer);
    MIR_INST_KRV* outerExit = p.emit(r, EU_OP_BLR, SCM_FLOW_RET);
    // These targets lie ahead of their branches, so they can be set only once the instructions
    // exist. The two loop ends point backwards and got their heads when they were emitted.
    skip->branchTarget = x;
    inner->branchTarget = innerExit;
    outer->branchTarget = outerExit;
}

// Collects a routine's instructions by following next from firstMir. It stops after lastMir even
// if that instruction still has a next pointer, so nothing beyond the routine's own range is
// counted.
std::vector<MIR_INST_KRV*> listOf(MirKit& kit, uint32_t r = 0) {
    std::vector<MIR_INST_KRV*> out;
    for (MIR_INST_KRV* m = kit.routine(r)->firstMir; m != nullptr; m = m->next) {
        out.push_back(m);
        if (m == kit.routine(r)->lastMir)
            break;
    }
    return out;
}

// Branch-class instructions left in routine r other than IFANY, calls and returns.
int plainBranches(MirKit& kit, uint32_t r = 0) {
    int n = 0;
    for (MIR_INST_KRV* m : listOf(kit, r)) {
        // EU_OP_JUMP is tested by opcode besides the attribute bit, so a jump counts whether or
        // not its opcode carries SCM_EUA_BRANCH.
        const bool branch = (m->opcode & SCM_EUA_BRANCH) != 0 || m->opcode == EU_OP_JUMP;
        // These forms may remain after conversion: the IFANY loop ends, returns, calls,
        // routine-end jumps and an IB with compare mode 0. A branch outside this list means that
        // some region was not turned into predicates.
        const bool kept = m->opcode == EU_OP_IFANY || m->opcode == EU_OP_BLR || m->opcode == EU_OP_IBL ||
                          m->instClass == SCM_FLOW_ROUTINE_END || (m->opcode == EU_OP_IB && m->compareMode == 0);
        n += branch && !kept;
    }
    return n;
}

// Runs the analysis stages without the rewrite and owns the node pool. The sets stored in the
// blocks hold handles into ifc, so they can be read only while this object lives. It must be
// declared after the kit, so that its destructor frees the pool while the shader still exists.
struct Analysed {
    IF_CONV_KRV ifc{};
    SCM_SHADER_INFO_KRV* sh;
    explicit Analysed(SCM_SHADER_INFO_KRV* s) : sh(s) {}
    ~Analysed() { scmFreeIfConvPool_krv(sh, &ifc); }
    // Each stage runs only if the one before returned SCM_OK. The flow graph is adjusted first
    // because the later stages read its edges, and the pool comes before post-dominators because
    // their sets draw nodes from it.
    int32_t run(uint32_t r = 0) {
        int32_t x = scmAdjustFlowGraphForIfConv_krv(sh);
        if (x == SCM_OK)
            x = scmAllocIfConvPool_krv(sh, &ifc);
        if (x == SCM_OK)
            x = scmBlockPostDoms_krv(sh, r, &ifc);
        if (x == SCM_OK) {
            // The edge from block 0 (entry) to block 1 (exit) exists only while control
            // dependences are computed. Post-dominators are found without it, and it is removed
            // even when the computation fails, so the graph returns to its adjusted form.
            scmAddFlowGraphEdge_krv(sh, 0, 1, 1, r);
            x = scmBlockControlDependencies_krv(sh, r, &ifc);
            scmRemoveFlowGraphEdge_krv(sh, 0, 1, 1, r);
        }
        return x;
    }
};

}  // namespace

// Exercises the set operations directly on a pool, with no program built. Labels are signed: the
// number names a block and the sign names one of its two outgoing edges, so 4 and -4 are different
// members.
TEST(IfConvSets, ListOperations) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    IF_CONV_KRV ifc{};
    ASSERT_EQ(scmAllocIfConvPool_krv(sh, &ifc), SCM_OK);
    BLOCK_SET_KRV a, b, c;
    scmInitBlockSet_krv(&a);
    scmInitBlockSet_krv(&b);
    scmInitBlockSet_krv(&c);
    for (int32_t l : {3, -4, 5})
        ASSERT_EQ(scmAddBlockToSet_krv(sh, &ifc, &a, l, 0), SCM_OK);
    // b holds the members of a in another order plus 7, which alone is added with a last argument
    // of 1. This separates containment from equality and gives the later flag queries one marked
    // member.
    for (int32_t l : {5, 3, -4, 7})
        ASSERT_EQ(scmAddBlockToSet_krv(sh, &ifc, &b, l, l == 7 ? 1u : 0u), SCM_OK);
    // Containment asks whether every member of the first set is in the second, whatever the order.
    // Here a is inside b, but b is not inside a because of 7, and so the two do not match.
    EXPECT_EQ(scmBlockSetsContain_krv(&ifc, &a, &b), 1u);
    EXPECT_EQ(scmBlockSetsMatch_krv(&ifc, &a, &b), 0u);
    EXPECT_EQ(scmBlockSetsContain_krv(&ifc, &b, &a), 0u);
    // The lookup takes an unsigned block number and tells how it was found: 4 for the marked
    // member, 2 for a negative label (asking for 4 finds -4), 1 for a plain positive one and 0
    // when absent.
    EXPECT_EQ(scmIsBlockInKFunction_krv(&ifc, &b, 7), 4u);
    EXPECT_EQ(scmIsBlockInKFunction_krv(&ifc, &b, 4), 2u);
    EXPECT_EQ(scmIsBlockInKFunction_krv(&ifc, &b, 3), 1u);
    EXPECT_EQ(scmIsBlockInKFunction_krv(&ifc, &b, 9), 0u);
    EXPECT_EQ(scmIsBlockHasRestFunction_krv(&ifc, &b, 7), 1u);
    EXPECT_EQ(scmIsBlockHasRestFunction_krv(&ifc, &b, 5), 0u);
    // Negations: {-3, 4, -5} against a.
    for (int32_t l : {-3, 4, -5})
        ASSERT_EQ(scmAddBlockToSet_krv(sh, &ifc, &c, l, 0), SCM_OK);
    // The negated forms flip each label of the first set before looking it up. c becomes {3, 4
    // negated, 5}, which equals a and lies inside b, where the extra 7 rules out only a match.
    EXPECT_EQ(scmNegativeBlockSetsMatch_krv(&ifc, &c, &a), 1u);
    EXPECT_EQ(scmNegativeBlockSetsContain_krv(&ifc, &c, &b), 1u);
    EXPECT_EQ(scmNegativeBlockSetsMatch_krv(&ifc, &c, &b), 0u) << "the counts differ";
    EXPECT_EQ(scmNegativeBlockSetsContain_krv(&ifc, &a, &b), 0u) << "-3 is not in b";
    // The intersection is done in place on the first set: b loses 7 and keeps its own order, not
    // that of a.
    scmIntersectBlockSets_krv(&ifc, &b, &a);
    EXPECT_EQ(labels(&ifc, b), (std::vector<int32_t>{5, 3, -4}));
    EXPECT_EQ(b.count, 3u);
    scmRemoveBlockFromSet_krv(&ifc, &b, -4);
    EXPECT_EQ(labels(&ifc, b), (std::vector<int32_t>{5, 3}));
    ASSERT_EQ(scmAddBlockToSet_krv(sh, &ifc, &b, 11, 0), SCM_OK);
    EXPECT_EQ(labels(&ifc, b), (std::vector<int32_t>{5, 3, 11})) << "the tail moved back with the removal";
    // Copies reuse the destination's nodes, cut the surplus, and an empty source empties.
    ASSERT_EQ(scmDuplicateBlockSet_krv(sh, &ifc, &c, &b), SCM_OK);
    EXPECT_EQ(labels(&ifc, c), labels(&ifc, b));
    BLOCK_SET_KRV empty;
    scmInitBlockSet_krv(&empty);
    ASSERT_EQ(scmDuplicateBlockSet_krv(sh, &ifc, &c, &empty), SCM_OK);
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.head, SCM_NONE);
    // An end-of-list handle gives -1 instead of reading a node.
    EXPECT_EQ(scmGetBlockNumInSet_krv(&ifc, &c, SCM_NONE), -1);
    // The pool grows past its first 128 nodes.
    BLOCK_SET_KRV big;
    scmInitBlockSet_krv(&big);
    // A thousand additions force the pool to grow several times. Sets refer to nodes by handle and
    // not by address, which lets the earlier set a stay readable afterwards.
    for (int32_t l = 0; l < 1000; ++l)
        ASSERT_EQ(scmAddBlockToSet_krv(sh, &ifc, &big, l, 0), SCM_OK);
    EXPECT_EQ(big.count, 1000u);
    EXPECT_EQ(scmIsBlockInSet_krv(&ifc, &big, 999), 1u);
    EXPECT_EQ(scmIsBlockInSet_krv(&ifc, &a, 3), 1u) << "older sets survive the growth";
    scmFreeIfConvPool_krv(sh, &ifc);
}

// Two blocks in sequence, where nothing decides whether either runs. Both must come out with empty
// dependence sets, and the later set-building stage must accept that empty input.
TEST(IfConvAnalysis, StraightLineHasNoDependences) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    movImm(p, 0, 40, 1);
    MIR_INST_KRV* second = movImm(p, 0, 44, 2);
    movImm(p, 0, SCM_REG_OUTPUT_BASE, 3);
    second->mirFlags |= SCM_MIRF_BRANCH_TARGET;   // two blocks
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    Analysed a(sh);
    ASSERT_EQ(a.run(), SCM_OK);
    // Real blocks are numbered from 2, and block 1 is the exit. The chain is therefore 2 to 3 to
    // 1, each block immediately post-dominated by its only successor.
    EXPECT_EQ(labels(&a.ifc, kit.block(2)->ipostDom), (std::vector<int32_t>{3}));
    EXPECT_EQ(labels(&a.ifc, kit.block(3)->ipostDom), (std::vector<int32_t>{1}));
    EXPECT_EQ(kit.block(2)->ctrlDeps.count, 0u);
    EXPECT_EQ(kit.block(3)->ctrlDeps.count, 0u);
    ASSERT_EQ(scmAugmentKFunctions_krv(sh, 0, &a.ifc), SCM_OK);
    EXPECT_EQ(kit.block(2)->kSet.count, 0u);
}

// Pins down the sign convention of the dependence labels and the predicate numbering that follows
// from it, on the smallest graph with two exclusive arms.
TEST(IfConvAnalysis, IfElseArmsCarryTheEdgeLabels) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, 1);   // block 2
    movImm(p, 0, 44, 1);                                                              // 3: then
    MIR_INST_KRV* j = jump(p, 0, SCM_FLOW_ELSE);
    MIR_INST_KRV* els = movImm(p, 0, 44, 2);                                          // 4: else
    MIR_INST_KRV* join = p.alu(0, SCM_REG_OUTPUT_BASE, 44);                           // 5: join
    br->branchTarget = els;
    j->branchTarget = join;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    Analysed a(sh);
    ASSERT_EQ(a.run(), SCM_OK);
    // The fall-through arm depends on block 2 with a positive label and the branch-taken arm with
    // a negative one. The join post-dominates block 2, so it runs on either path and depends on
    // nothing.
    EXPECT_EQ(labels(&a.ifc, kit.block(3)->ctrlDeps), (std::vector<int32_t>{2}));
    EXPECT_EQ(labels(&a.ifc, kit.block(4)->ctrlDeps), (std::vector<int32_t>{-2}));
    EXPECT_EQ(kit.block(5)->ctrlDeps.count, 0u);
    EXPECT_EQ(kit.block(2)->ctrlDeps.count, 0u);
    EXPECT_EQ(labels(&a.ifc, kit.block(2)->ipostDom), (std::vector<int32_t>{5}));
    // The arms take one pair of numbers.
    sh->compileState->ifcPredCounter = 0;
    // The counter was reset so the numbers can be checked exactly. One if takes two numbers, 0 and
    // 1, which differ only in the lowest bit; the complement of an arm's predicate is then found
    // by flipping that bit.
    ASSERT_EQ(scmFindRKFunctions_krv(sh, 0, &a.ifc), SCM_OK);
    EXPECT_EQ(kit.block(3)->predicateId, 0u);
    EXPECT_EQ(kit.block(4)->predicateId, 1u);
    EXPECT_EQ(kit.block(5)->hasPredicate, 0u);
    EXPECT_EQ(sh->compileState->ifcPredCounter, 2u);
}

// Checks the graph adjustment alone: a return inside loops must no longer leave directly for the
// exit block, but pass through the end of the loop that contains it.
TEST(IfConvAnalysis, ReturnInNestedLoopsFeedsTheInnerLoopEnd) {
    // Routine 1: LOOP { LOOP { if (c) ret; x } ENDLOOP } ENDLOOP; ret.
    MirKit kit(0xFFFE0500u, 2);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    movImm(p, 0, SCM_REG_OUTPUT_BASE, 1);
    p.call(0, 1);
    returnInNestedLoops(p, 1);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // These checks confirm the block numbering before the adjustment. If the builder split the
    // routine differently, the edge checks below would look at the wrong blocks.
    ASSERT_EQ(kit.block(5, 1)->flowType, static_cast<uint32_t>(SCM_FLOW_RET));
    ASSERT_EQ(kit.block(6, 1)->flowType, static_cast<uint32_t>(SCM_FLOW_ENDLOOP));
    ASSERT_EQ(scmAdjustFlowGraphForIfConv_krv(sh), SCM_OK);
    EXPECT_EQ(kit.block(5, 1)->succ[0], 6u) << "the return reaches the inner loop end";
    bool toExit = false, toInner = false;
    // All predecessor slots are searched, since the position of an edge in the array is not fixed.
    // Both sides must agree: the edge is gone from the exit block and present at the inner loop
    // end.
    for (uint32_t k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k) {
        toExit = toExit || kit.block(1, 1)->pred[k] == 5;
        toInner = toInner || kit.block(6, 1)->pred[k] == 5;
    }
    EXPECT_FALSE(toExit);
    EXPECT_TRUE(toInner);
}

// Nests 65 loops and expects the pass to refuse them. The flow-graph build must still succeed,
// which shows that the refusal comes from if-conversion and not from an earlier stage.
TEST(IfConvAnalysis, LoopsNestedTooDeepAreRefused) {
    MirKit kit(0xFFFE0500u, 1);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    std::vector<MIR_INST_KRV*> heads;
    for (int d = 0; d < 65; ++d)
        heads.push_back(cond(p, 0, SCM_FLOW_LOOP, 40, SCM_CMP_GE, 3));
    movImm(p, 0, SCM_REG_OUTPUT_BASE, 1);
    // The ends are emitted innermost first, so head 64 is closed before head 63 and the loops nest
    // properly.
    for (int d = 64; d >= 0; --d) {
        MIR_INST_KRV* end = jump(p, 0, SCM_FLOW_ENDLOOP, heads[d]);
        (void)end;
    }
    MIR_INST_KRV* tail = movImm(p, 0, SCM_REG_OUTPUT_BASE + 4, 1);
    for (MIR_INST_KRV* h : heads)
        h->branchTarget = tail;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    EXPECT_EQ(scmIfConversion_krv(sh), SCM_E_NOTSUPPORTED);
    EXPECT_TRUE(sh->compileStatus & SCM_STATUS_REFUSED);
}

// Checks where the end mark for input loads goes. The analysis stages alone place it, so no
// conversion is run here.
TEST(IfConvAnalysis, InputLoadEndBitGoesWherePostDominatingEveryLoad) {
    // Loads in both arms of an if/else: the join gets the (empty) end-mark
    // load; a single load in one arm is its own block's last.
    for (bool bothArms : {true, false}) {
        MirKit kit(0xFFFE0500u, 1);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        sh->compilerInfo->hwVariant = SCM_HW_VARIANT_PLAIN;
        sh->compilerInfo->vsPassFlag = 0;
        sh->compileState->shaderHasIld = 1;
        FlowProgram p(kit);
        MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, 1);   // 2
        MIR_INST_KRV* ld = p.emit(0, EU_OP_ILD);                                             // 3
        ld->dstReg = 40;
        ld->dstKind = SCM_MK_R;
        MIR_INST_KRV* j = jump(p, 0, SCM_FLOW_ELSE);
        // In the one-load case the else arm writes the same register with a plain move. The graph
        // keeps its shape, and only the number of loads differs between the two rounds.
        MIR_INST_KRV* other = p.emit(0, bothArms ? EU_OP_ILD : EU_OP_MOVIMM);                // 4
        other->dstReg = 40;
        other->dstKind = SCM_MK_R;
        MIR_INST_KRV* join = movImm(p, 0, SCM_REG_OUTPUT_BASE, 1);                           // 5
        br->branchTarget = other;
        j->branchTarget = join;
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        Analysed a(sh);
        ASSERT_EQ(a.run(), SCM_OK);
        if (bothArms) {
            // With a load in each arm, neither is the last on every path, so neither may carry the
            // mark. A new load must stand in front of the join's original first instruction and
            // carry it for both paths.
            EXPECT_EQ(ld->mirFlags2 & SCM_MIRF2_ILD_END, 0u);
            EXPECT_EQ(other->mirFlags2 & SCM_MIRF2_ILD_END, 0u);
            ASSERT_NE(kit.block(5)->firstMir, join);
            EXPECT_EQ(kit.block(5)->firstMir->opcode, EU_OP_ILD);
            EXPECT_TRUE(kit.block(5)->firstMir->mirFlags2 & SCM_MIRF2_ILD_END);
        } else {
            // With a single load the mark stays on it, and the join must be left without an
            // inserted instruction.
            EXPECT_TRUE(ld->mirFlags2 & SCM_MIRF2_ILD_END);
            EXPECT_EQ(kit.block(5)->firstMir, join);
        }
    }
}

// The branch skips the body when the input is greater than 1, so the body's predicate needs the
// opposite compare. The branch instruction itself is rewritten into that compare instead of a new
// one being added.
TEST(IfConversion, IfWithoutElseBecomesOneInvertedCompare) {
    MirKit kit(0xFFFE0500u, 1);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, 1);
    MIR_INST_KRV* body = movImm(p, 0, 44, 7);
    MIR_INST_KRV* join = p.alu(0, SCM_REG_OUTPUT_BASE, 44);
    br->branchTarget = join;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    sh->compileState->ifConvert = 1;
    MirCompareOptions o;
    // When the body is skipped, the join reads register 44 without any write before it, so it gets
    // a known value. An input of 2 then gives output 1, and an input of 1 runs the body and gives
    // 7.
    o.setUp = [](int, MirInterpreter& in) { in.set(44, 1); };
    ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(ifConvertAndRebuild(sh), SCM_OK); }, o));
    EXPECT_EQ(plainBranches(kit), 0);
    EXPECT_EQ(br->opcode, EU_OP_ICMPI);
    // The inverse of a compare mode is SCM_CMP_ALWAYS minus the mode, so the taken condition GT
    // turns into the condition for falling through.
    EXPECT_EQ(br->compareMode, static_cast<uint32_t>(SCM_CMP_ALWAYS - SCM_CMP_GT));
    EXPECT_EQ(br->dstKind, static_cast<uint32_t>(SCM_MK_P));
    // Outside a pixel shader the predicate keeps to the running lanes.
    ASSERT_NE(br->next, nullptr);
    EXPECT_EQ(br->next->opcode, EU_OP_AND);
    EXPECT_EQ(br->next->src[1].regNum, SCM_PRED_ALWAYS);
    // The body is guarded by exactly the register the compare writes. The join runs on both paths,
    // so it must stay unguarded; a predicate there would drop the output on one of them.
    EXPECT_TRUE(body->pred[2].valid);
    EXPECT_EQ(body->pred[2].reg, br->dstReg);
    EXPECT_FALSE(join->pred[2].valid);
}

// Runs the same if/else as a pixel and as a vertex program, because the predicate pair is made
// differently: only outside pixel shaders is each result limited to the running lanes.
TEST(IfConversion, IfElseArmsShareAPairAndTheElseJumpGoes) {
    for (uint32_t version : {0xFFFF0500u, 0xFFFE0500u}) {
        MirKit kit(version, 1);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, 1);
        MIR_INST_KRV* then = movImm(p, 0, 44, 1);
        MIR_INST_KRV* j = jump(p, 0, SCM_FLOW_ELSE);
        MIR_INST_KRV* els = movImm(p, 0, 44, 2);
        MIR_INST_KRV* join = p.alu(0, SCM_REG_OUTPUT_BASE, 44);
        br->branchTarget = els;
        j->branchTarget = join;
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        sh->compileState->ifConvert = 1;
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(ifConvertAndRebuild(sh), SCM_OK); }));
        EXPECT_EQ(plainBranches(kit), 0);
        for (MIR_INST_KRV* m : listOf(kit))
            EXPECT_NE(m, j) << "the else jump was deleted";
        ASSERT_TRUE(then->pred[2].valid);
        ASSERT_TRUE(els->pred[2].valid);
        // The guards are the two halves of one pair, equal except in the lowest bit, so for a
        // given lane exactly one arm takes effect.
        EXPECT_EQ(then->pred[2].reg ^ 1u, els->pred[2].reg);
        const bool pixel = version >> 16 == SCM_TYPE_PIXEL;
        int ands = 0;
        // Counts the ANDs with the always predicate. A vertex shader needs two, one for each half
        // of the pair, and a pixel shader needs none.
        for (MIR_INST_KRV* m : listOf(kit))
            ands += m->opcode == EU_OP_AND && m->src[1].kind == SCM_MK_P && m->src[1].regNum == SCM_PRED_ALWAYS;
        EXPECT_EQ(ands, pixel ? 0 : 2) << version;
    }
}

// Covers both loop head forms. The loop predicate holds the lanes still iterating: the back edge
// repeats while any of them is left, and a break removes lanes by clearing it.
TEST(IfConversion, LoopEndsInIfanyAndBreakClearsTheLoopPredicate) {
    for (bool dx10 : {false, true}) {
        MirKit kit(0xFFFE0500u, 1);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        movImm(p, 0, 40, 0);
        // The ordinary head tests register 40 against 5 and can leave the loop itself. The other
        // form has no compare, so the break is its only way out.
        MIR_INST_KRV* head = cond(p, 0, SCM_FLOW_LOOP, 40, dx10 ? SCM_CMP_NONE : SCM_CMP_GE, 5);
        if (dx10)
            head->mirFlags |= SCM_MIRF_ROUTINE_END | SCM_MIRF_DX10_LOOP;
        // The branch jumps over the break while the counter differs from the limit. With the
        // ordinary head the counter goes 0, 1, 2, 3 and breaks with output 3, before the head's
        // own limit of 5; with the other head it breaks at 5.
        MIR_INST_KRV* skip = cond(p, 0, SCM_FLOW_IF_CMP, 40, SCM_CMP_NE, dx10 ? 5 : 3);
        MIR_INST_KRV* brk = jump(p, 0, SCM_FLOW_BREAK);
        MIR_INST_KRV* step = p.emit(0, EU_OP_IADD);
        step->dstReg = 40;
        step->dstKind = SCM_MK_R;
        step->src[0] = MirKit::reg(40);
        step->src[1] = MirKit::imm(1);
        MIR_INST_KRV* back = jump(p, 0, SCM_FLOW_ENDLOOP, head);
        MIR_INST_KRV* exit = p.alu(0, SCM_REG_OUTPUT_BASE, 40);
        skip->branchTarget = step;
        brk->branchTarget = exit;
        head->branchTarget = exit;
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        sh->compileState->ifConvert = 1;
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(ifConvertAndRebuild(sh), SCM_OK); })) << dx10;
        EXPECT_EQ(plainBranches(kit), 0);
        // The back edge becomes a conditional branch that reads the loop predicate as its first
        // source, and the break becomes a move into that same register. If the two registers
        // differed, the break would never end the loop.
        EXPECT_EQ(back->opcode, EU_OP_IFANY);
        EXPECT_EQ(back->instClass, static_cast<uint32_t>(SCM_FLOW_COND_BRANCH));
        EXPECT_EQ(brk->opcode, EU_OP_MOVIMM);
        EXPECT_EQ(brk->dstReg, back->src[0].regNum) << "the break clears the loop predicate";
        // The increment follows the break, so lanes that have left must not execute it. Either
        // guard slot is accepted, as the form of the loop decides which one is used.
        EXPECT_TRUE(step->pred[2].valid || step->pred[SCM_PRED_GUARD].valid);
    }
}

TEST(IfConversion, ReturnAtTheEndOfMainBecomesARoutineEndJump) {
    MirKit kit(0xFFFE0500u, 1);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, 1);
    movImm(p, 0, SCM_REG_OUTPUT_BASE, 1);
    MIR_INST_KRV* join = movImm(p, 0, SCM_REG_OUTPUT_BASE + 4, 2);
    MIR_INST_KRV* ret = p.emit(0, EU_OP_BLR, SCM_FLOW_RET);
    br->branchTarget = join;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    sh->compileState->ifConvert = 1;
    MirCompareOptions o;
    // When the first write is skipped, that output register is never set by the program. The
    // preset 9 makes the skipped path visible: it must still be 9 after conversion, while the
    // other path gives 1.
    o.setUp = [](int, MirInterpreter& in) { in.set(SCM_REG_OUTPUT_BASE, 9); };
    ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(ifConvertAndRebuild(sh), SCM_OK); }, o));
    EXPECT_EQ(ret->opcode, EU_OP_JUMP);
    EXPECT_EQ(ret->instClass, static_cast<uint32_t>(SCM_FLOW_ROUTINE_END));
}

// The condition moves from the call into a predicate for the callee's entry. The caller computes
// it before the call, and the callee's instructions are guarded by it, so an input of at most 1
// leaves register 40 at 3 and a greater one makes it 8.
TEST(IfConversion, ConditionalCallSetsTheCalleeEntryPredicate) {
    MirKit kit(0xFFFE0500u, 2);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    movImm(p, 0, 40, 3);
    MIR_INST_KRV* c = p.call(0, 1, true);
    c->compareMode = SCM_CMP_GT;
    c->src[0] = MirKit::reg(SCM_REG_INPUT_BASE);
    c->src[1] = MirKit::imm(1);
    p.alu(0, SCM_REG_OUTPUT_BASE, 40);
    MIR_INST_KRV* inCallee = movImm(p, 1, 40, 8);
    p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    sh->compileState->ifConvert = 1;
    ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(ifConvertAndRebuild(sh), SCM_OK); }));
    EXPECT_EQ(c->compareMode, static_cast<uint32_t>(SCM_CMP_ALWAYS)) << "the call itself is always taken";
    ASSERT_EQ(kit.routine(1)->blocks[0].hasEntryPredicate, 1u);
    // The block stores the entry predicate relative to SCM_IFC_PRED_BASE, while instructions name
    // the full register, so the base is added before comparing. Entry predicates have their own
    // range, starting at SCM_IFC_ENTRY_OFFSET.
    const uint32_t entry = SCM_IFC_PRED_BASE + kit.routine(1)->blocks[0].entryPredicate;
    EXPECT_GE(entry, SCM_IFC_PRED_BASE + SCM_IFC_ENTRY_OFFSET);
    // Outside pixel shaders ANDs may stand between the compare and the call, so the walk back
    // passes over them to reach the compare. Its mode stays GT, not inverted as for an if, because
    // here the condition says when the callee runs.
    MIR_INST_KRV* cmp = c->prev;
    while (cmp != nullptr && cmp->opcode == EU_OP_AND)
        cmp = cmp->prev;
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(cmp->opcode, EU_OP_ICMP);
    EXPECT_EQ(cmp->dstReg, entry);
    EXPECT_EQ(cmp->compareMode, static_cast<uint32_t>(SCM_CMP_GT));
    EXPECT_TRUE(inCallee->pred[2].valid);
    EXPECT_EQ(inCallee->pred[2].reg, entry);
}

TEST(IfConversion, TooManyRegionPredicatesAreRefused) {
    MirKit kit(0xFFFE0500u, 1);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    // 300 ifs in a row: 600 numbers.
    std::vector<MIR_INST_KRV*> pending;
    for (int i = 0; i < 300; ++i) {
        MIR_INST_KRV* br = cond(p, 0, SCM_FLOW_IF_CMP, SCM_REG_INPUT_BASE, SCM_CMP_GT, static_cast<uint32_t>(i));
        MIR_INST_KRV* body = movImm(p, 0, 40, static_cast<uint32_t>(i));
        // An if without an else skips to the next if, whose branch does not exist until the next
        // round. The pending branch is therefore patched one round later, and the last one after
        // the loop.
        for (MIR_INST_KRV* b : pending)
            b->branchTarget = br;
        pending = {br};
        (void)body;
    }
    MIR_INST_KRV* end = p.alu(0, SCM_REG_OUTPUT_BASE, 40);
    for (MIR_INST_KRV* b : pending)
        b->branchTarget = end;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    EXPECT_EQ(scmIfConversion_krv(sh), SCM_E_NOTSUPPORTED);
    EXPECT_TRUE(sh->compileStatus & SCM_STATUS_REFUSED);
}

// Fails the first allocation, then the second, and so on, until a run completes without reaching
// the failing one. Every round builds the same program in a fresh kit, so a pass cut short cannot
// affect the next round.
TEST(IfConversion, OutOfMemoryEndsThePassCleanly) {
    for (uint64_t n = 1;; ++n) {
        MirKit kit(0xFFFE0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ProgramShape shape;
        shape.structuredLoops = true;
        generateProgram(kit, 11, shape);
        ASSERT_EQ(buildAll(sh), SCM_OK);
        sh->compileState->ifConvert = 1;
        const size_t live = kit.fake().liveBlocks();
        const uint64_t base = kit.fake().calls();
        kit.fake().failAt(n);
        const int32_t r = scmIfConversion_krv(sh);
        kit.fake().failAt(0);
        // The number of live blocks must be back at its starting value after success and failure
        // alike, so each early exit has to free what the pass had taken by then.
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "allocation " << n;
        // Fewer than n calls means the armed failure never fired. If the pass makes 12
        // allocations, rounds 1 to 12 must report out of memory, and round 13 must succeed and end
        // the loop.
        if (kit.fake().calls() - base < n) {
            EXPECT_EQ(r, SCM_OK);
            break;
        }
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "allocation " << n;
        // Bounds the loop in case the pass never gets through without hitting the failure.
        ASSERT_LT(n, 2000u);
    }
}

TEST(IfConversion, DifferentialOverSeededPrograms) {
    // Structured programs (ifs, loops of both head forms with breaks and
    // continues, returns, plain and conditional calls) in vertex and pixel
    // shaders: the same outputs before and after, and no branch left but loop
    // ends, calls and returns. The few shapes the pass refuses are counted.
    int loops = 0, converted = 0, refused = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        // The options follow from the seed, so a failing seed can be repeated alone. Seed 6, for
        // example, gives a pixel shader with the second loop form and 4 + 6 = 10 statements.
        const bool pixel = seed % 2 == 0;
        MirKit kit(pixel ? 0xFFFF0500u : 0xFFFE0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ProgramShape shape;
        shape.structuredLoops = true;
        shape.dx10Loops = seed % 3 == 0;
        shape.statements = 4 + seed % 11;
        generateProgram(kit, 5000 + seed, shape);
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        // Loops are counted before the conversion, which changes the flow types, and refused
        // programs are included in the count.
        for (uint32_t r = 0; r < sh->routineCount; ++r)
            for (uint32_t b = 2; b < kit.routine(r)->blockCount + 2; ++b)
                loops += kit.block(b, r)->flowType == SCM_FLOW_LOOP;
        sh->compileState->ifConvert = 1;
        // The conversion works in place, so the original listing is saved now for the failure
        // message.
        const std::string before = mirProgramListing(sh);
        int32_t r = 0;
        MirCompareOptions o;
        o.inputSets = 6;
        const ::testing::AssertionResult same = mirSameResults(sh, [&] { r = ifConvertAndRebuild(sh); }, o);
        // A refusal is handled before the comparison result is looked at. It must also have set
        // the status bit, and it is no failure in itself.
        if (r == SCM_E_NOTSUPPORTED) {
            EXPECT_TRUE(sh->compileStatus & SCM_STATUS_REFUSED) << seed;
            refused++;
            continue;
        }
        ASSERT_TRUE(same) << "seed " << seed << "\n" << before << "\nafter\n" << mirProgramListing(sh);
        ASSERT_EQ(r, SCM_OK) << seed;
        ASSERT_EQ(checkAllFlow(sh), "") << seed;
        for (uint32_t i = 0; i < sh->routineCount; ++i)
            ASSERT_EQ(plainBranches(kit, i), 0) << "seed " << seed << " routine " << i << "\n" << mirProgramListing(sh);
        converted++;
    }
    // These floors keep the test from passing on trivial input. A seed that does not stop the test
    // ends as converted or refused, so more than 240 of 300 converted allows at most 59 refusals.
    EXPECT_GT(loops, 300);
    EXPECT_GT(converted, 240) << refused << " refused";
}

TEST(IfConversion, RefusedShapesChangeNothing) {
    // A guarded return in a loop nested in a loop whose body always returns
    // (its loop end cannot be reached), and a call in a recursive routine
    // without its save sequence: refused before any rewrite.
    for (int shape = 0; shape < 2; ++shape) {
        MirKit kit(0xFFFE0500u, 2);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        // The call is conditional, so routine 1 needs an entry predicate and its own returns run
        // under a condition.
        MIR_INST_KRV* c = p.call(0, 1, true);
        c->compareMode = SCM_CMP_GT;
        c->src[0] = MirKit::reg(SCM_REG_INPUT_BASE);
        c->src[1] = MirKit::imm(1);
        p.alu(0, SCM_REG_OUTPUT_BASE, 40);
        if (shape == 0) {
            // LOOP { if (c) { LOOP { x; ret } ENDLOOP } } ENDLOOP; ret
            MIR_INST_KRV* outer = cond(p, 1, SCM_FLOW_LOOP, 40, SCM_CMP_GE, 3);
            MIR_INST_KRV* skip = cond(p, 1, SCM_FLOW_IF_CMP, 48, SCM_CMP_EQ, 0);
            MIR_INST_KRV* inner = cond(p, 1, SCM_FLOW_LOOP, 44, SCM_CMP_GE, 3);
            movImm(p, 1, 52, 1);
            p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
            // This loop end directly follows an unconditional return, so no path reaches it, and
            // the inner return has no live loop end to be routed through.
            jump(p, 1, SCM_FLOW_ENDLOOP, inner);
            MIR_INST_KRV* join = movImm(p, 1, 56, 1);
            MIR_INST_KRV* outerEnd = jump(p, 1, SCM_FLOW_ENDLOOP, outer);
            MIR_INST_KRV* exit = p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
            inner->branchTarget = join;
            skip->branchTarget = join;
            outer->branchTarget = exit;
            (void)outerEnd;
        } else {
            MIR_INST_KRV* skip = cond(p, 1, SCM_FLOW_IF_CMP, 48, SCM_CMP_EQ, 0);
            p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
            // The routine calls itself, and the guarded return before it is what ends the
            // recursion.
            MIR_INST_KRV* self = p.call(1, 1);
            skip->branchTarget = self;
            p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
        }
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        if (shape == 1)
            kit.routine(1)->routineFlags |= SCM_RTF_RECURSIVE;
        sh->compileState->ifConvert = 1;
        // Taken before the pass so that the listing can be compared as text, which would show any
        // instruction added, removed or rewritten.
        const std::string before = mirProgramListing(sh);
        EXPECT_EQ(scmIfConversion_krv(sh), SCM_E_NOTSUPPORTED) << shape;
        EXPECT_TRUE(sh->compileStatus & SCM_STATUS_REFUSED);
        if (shape == 0) {
            EXPECT_EQ(mirProgramListing(sh), before) << "every routine is checked before any is rewritten";
        }
    }
}

// ps_4_0: i = 0; s = 0; loop { if (i >= cb0[0].x) break; s += 1; i++ } o0.x = s.
// With cb0[0].x = 5 the loop runs five times: o0.x = 5.0.
TEST(IfConversion, Dx10LoopWithABreakSetsItsLoopPredicate) {
    const uint32_t kMov = 54, kIge = 33, kBreakC = 3, kAdd = 0, kIadd = 30, kLoop = 48, kEndLoop = 22, kRet = 62,
                   kDclCb = 89, kDclOutput = 101, kDclTemps = 104;
    // rx, ry and ox are destinations with a write mask, 1 for x and 2 for y; sx, sy and cbx are
    // the matching sources. In the calls below the register index follows its operand, and the
    // constant buffer takes two indices, slot and element.
    const uint32_t imm = 0x4001, rx = dx10MaskOperand(0, 1), ry = dx10MaskOperand(0, 2), ox = dx10MaskOperand(2, 1);
    const uint32_t sx = dx10Operand(0, 2, 2, 0, 1), sy = dx10Operand(0, 2, 2, 1, 1), cbx = dx10Operand(8, 2, 2, 0, 2);
    Dx10Program p(0, 4, 0);
    p.op(kDclCb, {dx10Operand(8, 2, 1, 0xE4, 2), 0, 1});
    p.op(kDclOutput, {ox, 0});
    p.op(kDclTemps, {2});
    // r0.x is the counter i and r1.x the sum s; r0.y holds the result of the loop test.
    p.op(kMov, {rx, 0, imm, 0});
    p.op(kMov, {rx, 1, imm, 0});
    p.op(kLoop);
    // The test comes first in the body, so the round in which i equals the limit adds nothing: i =
    // 0 to 4 each add 1.0, and i = 5 breaks.
    p.op(kIge, {ry, 0, sx, 0, cbx, 0, 0});
    p.op(kBreakC, {sy, 0}, 1u << 7);   // breakc_nz r0.y
    p.op(kAdd, {rx, 1, sx, 1, imm, 0x3F800000u});
    p.op(kIadd, {rx, 0, sx, 0, imm, 1});
    p.op(kEndLoop);
    p.op(kMov, {ox, 0, sx, 1});
    p.op(kRet);
    MirCompareOptions o;
    o.inputSets = 1;
    // The limit is the integer 5, since ige compares its operands as signed integers.
    o.setUp = [](int, MirInterpreter& in) { in.memory.setConstant(0, 0, 0, 5); };
    const OptionRun r = runWithOptions(p.finish(), 0, o);
    // The capture and the run are checked before the results are read, so a compile failure
    // reports how far it got instead of failing on a missing value.
    ASSERT_TRUE(r.captured) << r.compile.howFar();
    ASSERT_EQ(r.runError, "");
    ASSERT_EQ(r.runs.size(), 1u);
    const auto v = r.runs[0].values.find({SCM_MK_R, SCM_REG_OUTPUT_BASE});
    ASSERT_NE(v, r.runs[0].values.end());
    // Five additions of 1.0 are exact in single precision, so the bits can be compared directly. A
    // loop predicate that was not set on entry would change the number of rounds and with it this
    // value.
    EXPECT_EQ(v->second, 0x40A00000u) << "o0.x = 5.0";
}
