// Partial-redundancy elimination by lazy code motion: the worked cases (if
// arms and joins, loop invariants in front of their loops, split edges,
// neighbouring channels), each also run on the MIR interpreter before and
// after; seeded programs of repeated expressions through the pass, alone and
// after code hoisting; running out of memory at every allocation.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kit/lcm_gen.h"
#include "kit/loop_kit.h"
#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "scm_dfa.h"
#include "scm_redundancy.h"

using namespace scmkit;

namespace {

// Registers of the fixtures: a and b are read and never written (inputs).
constexpr uint32_t kA = 0x104, kB = 0x108, kC = 0x10C;

std::vector<MIR_INST_KRV*> listOf(SCM_SHADER_INFO_KRV* sh, uint32_t r = 0) {
    std::vector<MIR_INST_KRV*> v;
    ROUTINE_KRV* rt = &sh->compileState->routines[r];
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
        v.push_back(m);
        if (m == rt->lastMir)
            break;
    }
    return v;
}

// The instructions of routine r that write register `reg` (kind 0).
std::vector<MIR_INST_KRV*> writersOf(SCM_SHADER_INFO_KRV* sh, uint32_t reg, uint32_t r = 0) {
    std::vector<MIR_INST_KRV*> v;
    for (MIR_INST_KRV* m : listOf(sh, r))
        if ((m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_R && m->dstReg == reg)
            v.push_back(m);
    return v;
}

bool isPassTemp(uint32_t reg) { return reg >= SCM_PASS_TEMP_FIRST && reg <= SCM_PASS_TEMP_LAST; }

int32_t runLcm(SCM_SHADER_INFO_KRV* sh) {
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return scmPartialRedund_krv(sh);
}

// What the pass must leave: no table, no vectors, no flow records.
std::string leftovers(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->aebTable != nullptr)
        return "the expression table";
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        for (uint32_t b = 0; rt->blocks != nullptr && b < rt->blockCapacity; ++b)
            if (rt->blocks[b].lazyVectors != nullptr)
                return "lazy vectors of block " + std::to_string(b);
        if (rt->crfFlow.blocks != nullptr || rt->otherFlow.blocks != nullptr)
            return "flow records of routine " + std::to_string(r);
    }
    return "";
}

// The if/else fixture: if (c < 5) { then } else { else } join; with each part
// emitted by its callback.
void diamond(MirKit& kit, const std::function<void(StructuredProgram&)>& thenArm,
             const std::function<void(StructuredProgram&)>& elseArm,
             const std::function<void(StructuredProgram&)>& join) {
    StructuredProgram p(kit);
    p.op(0, EU_OP_IADD, 40, kC, 0, true);
    p.ifBegin(0, 40, SCM_CMP_LT, 5);
    thenArm(p);
    p.elseBegin(0);
    elseArm(p);
    p.ifEnd(0);
    join(p);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
}

}  // namespace

TEST(LazyCodeMotion, EdgeCases) {
    struct Case {
        const char* name;
        uint32_t version;
        std::function<void(MirKit&)> build;
        std::function<void(SCM_SHADER_INFO_KRV*, const std::vector<std::string>& before)> check;
    };
    auto unchanged = [](SCM_SHADER_INFO_KRV* sh, const std::vector<std::string>& before) {
        std::vector<std::string> after;
        for (MIR_INST_KRV* m : listOf(sh))
            after.push_back(printMir(m));
        EXPECT_EQ(after, before);
    };
    const Case cases[] = {
        {"a shader of model 1.x is left untouched", 0xFFFF0101u,
         [](MirKit& kit) {
             diamond(
                 kit, [](StructuredProgram& p) { p.op(0, EU_OP_IADD, 16, kA, kB); },
                 [](StructuredProgram& p) { p.op(0, EU_OP_IADD, 16, kA, kB); },
                 [](StructuredProgram& p) {
                     p.op(0, EU_OP_IADD, 20, kA, kB);
                     p.output(0, 0, 16);
                     p.output(0, 1, 20);
                 });
         },
         unchanged},
        {"one routine of one block is left untouched", 0xFFFF0500u,
         [](MirKit& kit) {
             StructuredProgram p(kit);
             p.op(0, EU_OP_IADD, 16, kA, kB);
             p.op(0, EU_OP_IADD, 20, kA, kB);
             p.output(0, 0, 16);
             p.output(0, 1, 20);
             p.link();
             ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
         },
         unchanged},
        {"computed in both arms and after the join: the join copies the value register", 0xFFFF0500u,
         [](MirKit& kit) {
             diamond(
                 kit, [](StructuredProgram& p) { p.op(0, EU_OP_IADD, 16, kA, kB); },
                 [](StructuredProgram& p) { p.op(0, EU_OP_IADD, 16, kA, kB); },
                 [](StructuredProgram& p) {
                     p.op(0, EU_OP_IADD, 20, kA, kB);
                     p.output(0, 0, 16);
                     p.output(0, 1, 20);
                 });
         },
         [](SCM_SHADER_INFO_KRV* sh, const std::vector<std::string>&) {
             const std::vector<MIR_INST_KRV*> join = writersOf(sh, 20);
             ASSERT_EQ(join.size(), 1u);
             EXPECT_EQ(join[0]->opcode, EU_OP_FMOV);
             const uint32_t v = join[0]->src[0].regNum;
             EXPECT_TRUE(isPassTemp(v)) << v;
             EXPECT_NE(sh->infoFlags & SCM_INF_TABLES_STALE, 0u) << "the class-0 tables are stale";
             // Both arms compute into it, each followed by the copy to 16.
             const std::vector<MIR_INST_KRV*> arms = writersOf(sh, v);
             ASSERT_EQ(arms.size(), 2u);
             for (MIR_INST_KRV* m : arms) {
                 EXPECT_EQ(m->opcode, EU_OP_IADD);
                 ASSERT_NE(m->next, nullptr);
                 EXPECT_EQ(m->next->opcode, EU_OP_FMOV);
                 EXPECT_EQ(m->next->dstReg, 16u);
                 EXPECT_EQ(m->next->src[0].regNum, v);
             }
         }},
        {"computed in the then arm and after the join: the else path computes it too", 0xFFFF0500u,
         [](MirKit& kit) {
             diamond(
                 kit, [](StructuredProgram& p) { p.op(0, EU_OP_IADD, 16, kA, kB); },
                 [](StructuredProgram& p) { p.op(0, EU_OP_IADD, 16, kB, 7, true); },
                 [](StructuredProgram& p) {
                     p.op(0, EU_OP_IADD, 20, kA, kB);
                     p.output(0, 0, 16);
                     p.output(0, 1, 20);
                 });
         },
         [](SCM_SHADER_INFO_KRV* sh, const std::vector<std::string>&) {
             const std::vector<MIR_INST_KRV*> join = writersOf(sh, 20);
             ASSERT_EQ(join.size(), 1u);
             EXPECT_EQ(join[0]->opcode, EU_OP_FMOV);
             const uint32_t v = join[0]->src[0].regNum;
             const std::vector<MIR_INST_KRV*> computes = writersOf(sh, v);
             ASSERT_EQ(computes.size(), 2u);
             // The then arm: the sum into the value register, then the copy.
             EXPECT_EQ(computes[0]->opcode, EU_OP_IADD);
             EXPECT_EQ(computes[0]->next->opcode, EU_OP_FMOV);
             EXPECT_EQ(computes[0]->next->dstReg, 16u);
             // The else arm: a new sum at its end, after its own instruction.
             EXPECT_EQ(computes[1]->opcode, EU_OP_IADD);
             EXPECT_EQ(computes[1]->src[0].regNum, kA);
             EXPECT_EQ(computes[1]->src[1].regNum, kB);
             ASSERT_NE(computes[1]->prev, nullptr);
             EXPECT_EQ(computes[1]->prev->dstReg, 16u);
             EXPECT_EQ(computes[1]->prev->src[1].regNum, 7u);
         }},
        {"a loop invariant moves in front of the loop", 0xFFFF0500u,
         [](MirKit& kit) {
             StructuredProgram p(kit);
             p.movImm(0, 16, 0);
             p.loopBegin(0, 400, 3);
             p.op(0, EU_OP_XOR, 20, kA, kB);   // invariant
             p.op(0, EU_OP_IADD, 16, 16, 20);
             p.loopEnd(0);
             p.output(0, 0, 16);
             p.link();
             ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
         },
         [](SCM_SHADER_INFO_KRV* sh, const std::vector<std::string>&) {
             const std::vector<MIR_INST_KRV*> list = listOf(sh);
             size_t head = list.size(), computed = list.size();
             for (size_t i = 0; i < list.size(); ++i) {
                 if (list[i]->instClass == SCM_FLOW_LOOP)
                     head = i;
                 if (list[i]->opcode == EU_OP_XOR && list[i]->src[0].regNum == kA)
                     computed = i;
             }
             ASSERT_LT(head, list.size());
             ASSERT_LT(computed, list.size()) << "the invariant is computed somewhere";
             EXPECT_LT(computed, head) << "before the loop head";
             EXPECT_TRUE(isPassTemp(list[computed]->dstReg));
             // The body copies it.
             const std::vector<MIR_INST_KRV*> body = writersOf(sh, 20);
             ASSERT_EQ(body.size(), 1u);
             EXPECT_EQ(body[0]->opcode, EU_OP_FMOV);
             EXPECT_EQ(body[0]->src[0].regNum, list[computed]->dstReg);
         }},
        {"an expression whose operand the loop writes stays in the loop", 0xFFFF0500u,
         [](MirKit& kit) {
             StructuredProgram p(kit);
             p.movImm(0, 16, 0);
             p.op(0, EU_OP_IADD, 24, kA, 0, true);
             p.loopBegin(0, 400, 3);
             p.op(0, EU_OP_XOR, 20, 24, kB);
             p.op(0, EU_OP_IADD, 16, 16, 20);
             p.op(0, EU_OP_IADD, 24, 24, 3, true);
             p.loopEnd(0);
             p.output(0, 0, 16);
             p.link();
             ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
         },
         [](SCM_SHADER_INFO_KRV* sh, const std::vector<std::string>&) {
             const std::vector<MIR_INST_KRV*> list = listOf(sh);
             size_t head = list.size();
             for (size_t i = 0; i < list.size(); ++i)
                 if (list[i]->instClass == SCM_FLOW_LOOP)
                     head = i;
             for (size_t i = 0; i < head && i < list.size(); ++i)
                 EXPECT_NE(list[i]->opcode, EU_OP_XOR) << "moved in front of the loop at " << i;
         }},
        {"two channels of the same sources share a vector register", 0xFFFF0500u,
         [](MirKit& kit) {
             diamond(
                 kit,
                 [](StructuredProgram& p) {
                     p.op(0, EU_OP_IADD, 16, 0x110, 0x120);
                     p.op(0, EU_OP_IADD, 17, 0x111, 0x121);
                 },
                 [](StructuredProgram& p) {
                     p.op(0, EU_OP_IADD, 16, 0x110, 0x120);
                     p.op(0, EU_OP_IADD, 17, 0x111, 0x121);
                 },
                 [](StructuredProgram& p) {
                     p.op(0, EU_OP_IADD, 20, 0x110, 0x120);
                     p.op(0, EU_OP_IADD, 21, 0x111, 0x121);
                     p.output(0, 0, 20);
                     p.output(0, 1, 21);
                     p.output(0, 2, 16);
                     p.output(0, 3, 17);
                 });
         },
         [](SCM_SHADER_INFO_KRV* sh, const std::vector<std::string>&) {
             const std::vector<MIR_INST_KRV*> x = writersOf(sh, 20), y = writersOf(sh, 21);
             ASSERT_EQ(x.size(), 1u);
             ASSERT_EQ(y.size(), 1u);
             ASSERT_EQ(x[0]->opcode, EU_OP_FMOV);
             ASSERT_EQ(y[0]->opcode, EU_OP_FMOV);
             EXPECT_EQ(x[0]->src[0].regNum & 3u, 0u);
             EXPECT_EQ(y[0]->src[0].regNum, x[0]->src[0].regNum + 1u);
         }},
        {"with option bit 7 clear one iteration runs and copy propagation is not asked", 0xFFFF0500u,
         [](MirKit& kit) {
             diamond(
                 kit, [](StructuredProgram& p) { p.op(0, EU_OP_ISUB, 16, kA, kB); },
                 [](StructuredProgram& p) { p.op(0, EU_OP_ISUB, 16, kA, kB); },
                 [](StructuredProgram& p) {
                     p.op(0, EU_OP_ISUB, 20, kA, kB);
                     p.output(0, 0, 16);
                     p.output(0, 1, 20);
                 });
             kit.shader()->optionFlags &= ~SCM_OPT_BIT(SCM_OPT_GLOBAL_COPY_PROP);
         },
         [](SCM_SHADER_INFO_KRV* sh, const std::vector<std::string>&) {
             EXPECT_EQ(sh->compileStatus & SCM_STATUS_NOT_BUILT, 0u);
             EXPECT_EQ(writersOf(sh, 20).at(0)->opcode, EU_OP_FMOV);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MirKit kit(c.version, 1);
        c.build(kit);
        if (HasFatalFailure())
            return;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        std::vector<std::string> before;
        for (MIR_INST_KRV* m : listOf(sh))
            before.push_back(printMir(m));
        sh->infoFlags &= static_cast<uint8_t>(~SCM_INF_TABLES_STALE);
        int32_t result = -1;
        EXPECT_TRUE(mirSameResults(sh, [&] { result = runLcm(sh); }));
        EXPECT_EQ(result, SCM_OK);
        EXPECT_EQ(leftovers(sh), "");
        EXPECT_EQ(checkAllFlow(sh), "");
        c.check(sh, before);
    }
}

TEST(LazyCodeMotion, SplitsEdgesIntoTwoWayBlocksAndKeepsTheProgram) {
    // A join (two ways in) that ends in a branch (two ways out) inside a
    // loop: the edges into the loop's two-way blocks get blocks of their own,
    // the loop a pre-header; the blocks are rebuilt at the end.
    MirKit kit(0xFFFF0500u, 1);
    StructuredProgram p(kit);
    p.movImm(0, 16, 0);
    p.loopBegin(0, 400, 3);
    p.ifBegin(0, kC, SCM_CMP_GT, 2);
    p.op(0, EU_OP_IADD, 20, kA, kB);
    p.elseBegin(0);
    p.op(0, EU_OP_ISUB, 20, kA, kB);
    p.ifEnd(0);
    p.ifBegin(0, 20, SCM_CMP_LT, 9);
    p.op(0, EU_OP_IADD, 24, kA, kB);
    p.op(0, EU_OP_IADD, 16, 16, 24);
    p.ifEnd(0);
    p.loopEnd(0);
    p.output(0, 0, 16);
    p.output(0, 1, 20);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    const uint32_t blocksBefore = kit.routine()->blockCount;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmCriticalEdgeElimination_krv(sh), SCM_OK);
    EXPECT_NE(sh->compileState->stateFlags & SCM_STF_BLOCKS_CHANGED, 0u);
    ROUTINE_KRV* rt = kit.routine();
    EXPECT_GT(rt->blockCount, blocksBefore);
    // Every new block sits on one edge: one way in, one way out, and the
    // graph's successor and predecessor slots agree.
    for (uint32_t b = blocksBefore + 2; b < rt->blockCount + 2; ++b) {
        const BASIC_BLOCK& n = rt->blocks[b];
        ASSERT_TRUE(n.used) << b;
        EXPECT_EQ(n.firstMir, nullptr);
        ASSERT_NE(n.succ[0], SCM_NONE);
        EXPECT_EQ(n.succ[1], SCM_NONE);
        bool back = false;
        for (uint32_t q : rt->blocks[n.succ[0]].pred)
            back |= q == b;
        EXPECT_TRUE(back) << "block " << b << " is no predecessor of its successor";
        for (uint32_t q : n.pred) {
            if (q == SCM_NONE)
                continue;
            EXPECT_TRUE(rt->blocks[q].succ[0] == b || rt->blocks[q].succ[1] == b) << b << " from " << q;
        }
    }
    // The loop head's slot 0 holds its pre-header.
    for (uint32_t b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
        if (rt->blocks[b].loopMemberHead == SCM_NONE || b >= blocksBefore + 2)
            continue;
        const uint32_t pre = rt->blocks[b].pred[0];
        ASSERT_NE(pre, SCM_NONE);
        EXPECT_GE(pre, blocksBefore + 2) << "loop head " << b;
    }
    // The whole pass on a fresh build keeps the results and leaves rebuilt blocks.
    MirKit kit2(0xFFFF0500u, 1);
    generateRedundancyProgram(kit2, 5);
    ASSERT_EQ(buildAll(kit2.shader()), SCM_OK);
    int32_t r = -1;
    EXPECT_TRUE(mirSameResults(kit2.shader(), [&] { r = runLcm(kit2.shader()); }));
    EXPECT_EQ(r, SCM_OK);
    EXPECT_EQ(checkAllFlow(kit2.shader()), "");
    EXPECT_EQ(kit2.shader()->compileState->stateFlags & SCM_STF_BLOCKS_CHANGED, 0u) << "blocks not rebuilt";
}

TEST(LazyCodeMotion, SeededProgramsKeepTheirResults) {
    uint32_t moved = 0, copies = 0, programs = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        RedundancyShape shape;
        shape.subroutine = seed % 4 == 0;
        shape.loops = seed % 5 != 1;
        MirKit kit(0xFFFF0500u, shape.subroutine ? 2 : 1);
        generateRedundancyProgram(kit, seed, shape);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        const uint32_t tempsBefore = scmPassTempCounter(sh->compileState);
        int32_t r = -1;
        EXPECT_TRUE(mirSameResults(sh, [&] { r = runLcm(sh); })) << "seed " << seed;
        EXPECT_EQ(r, SCM_OK) << seed;
        EXPECT_EQ(leftovers(sh), "") << seed;
        EXPECT_EQ(checkAllFlow(sh), "") << seed;
        moved += scmPassTempCounter(sh->compileState) > tempsBefore ? 1 : 0;
        for (uint32_t rr = 0; rr < sh->routineCount; ++rr)
            for (MIR_INST_KRV* m : listOf(sh, rr))
                copies += m->opcode == EU_OP_FMOV && isPassTemp(m->src[0].regNum) ? 1 : 0;
        programs++;
        if (HasFailure())
            break;
    }
    EXPECT_EQ(programs, 150u);
    EXPECT_GT(moved, 60u) << "programs with value registers";
    EXPECT_GT(copies, 150u) << "computations turned into copies";
}

TEST(LazyCodeMotion, GeneratedControlFlowProgramsKeepTheirResults) {
    // The structured programs of the flow kit (calls, returns, breaks and
    // continues in loops), through the pass.
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        ProgramShape shape;
        shape.structuredLoops = seed % 2 == 0;
        shape.dx10Loops = seed % 6 == 0;
        shape.subroutines = seed % 3;
        MirKit kit(0xFFFF0500u, shape.subroutines + 1);
        generateProgram(kit, seed, shape);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        int32_t r = -1;
        EXPECT_TRUE(mirSameResults(sh, [&] { r = runLcm(sh); })) << "seed " << seed;
        EXPECT_EQ(r, SCM_OK) << seed;
        EXPECT_EQ(checkAllFlow(sh), "") << seed;
        if (HasFailure())
            break;
    }
}

TEST(LazyCodeMotion, OutOfMemoryAtEveryAllocation) {
    // Each failing allocation ends the pass with 0x80000002 or lets it finish;
    // either way the program keeps its results and the pass's tables are gone.
    auto build = [](MirKit& kit) {
        RedundancyShape shape;
        shape.statements = 12;
        generateRedundancyProgram(kit, 21, shape);
        return buildAll(kit.shader());
    };
    size_t growth = 0;
    {
        MirKit kit(0xFFFF0500u, 1);
        ASSERT_EQ(build(kit), SCM_OK);
        const size_t live = kit.fake().liveBlocks();
        ASSERT_EQ(runLcm(kit.shader()), SCM_OK);
        growth = kit.fake().liveBlocks() - live;
    }
    uint32_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        MirKit kit(0xFFFF0500u, 1);
        ASSERT_EQ(build(kit), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        const std::vector<MirRunRecord> before = mirRecordRuns(sh);
        const size_t live = kit.fake().liveBlocks();
        const uint64_t base = kit.fake().calls();
        kit.fake().failAt(n);
        const int32_t r = runLcm(sh);
        kit.fake().failAt(0);
        const bool done = kit.fake().calls() - base < n;
        EXPECT_TRUE(r == SCM_OK || r == SCM_E_OUTOFMEMORY) << std::hex << r << " allocation " << n;
        failures += r == SCM_E_OUTOFMEMORY ? 1 : 0;
        if (r == SCM_OK) {
            // A failure the pass could do without (the call-graph walk of
            // the solver lists the routines in index order) or none at all.
            EXPECT_EQ(mirRunsDifference(before, mirRecordRuns(sh)), "") << "allocation " << n;
        }
        EXPECT_EQ(leftovers(sh), "") << "allocation " << n;
        EXPECT_FALSE(kit.fake().badFree());
        EXPECT_LE(kit.fake().liveBlocks(), live + growth) << "allocation " << n;
        if (done) {
            EXPECT_EQ(r, SCM_OK);
            break;
        }
        if (HasFailure())
            break;
        ASSERT_LT(n, 3000u);
    }
    EXPECT_GT(failures, 5u);
}

TEST(LazyCodeMotion, ALoopSummaryThatCannotBeMadeMovesNothing) {
    // Nested loops: the inner loop's summary needs a vector of its own. When
    // that allocation fails the outer pre-header claims nothing (not "the
    // loop changes nothing"), the vectors report 0x80000002, and the pass
    // ends with it before anything moves.
    auto build = [](MirKit& kit) {
        StructuredProgram p(kit);
        p.movImm(0, 16, 0);
        p.op(0, EU_OP_IADD, 24, kA, 0, true);
        p.loopBegin(0, 400, 2);
        p.loopBegin(0, 404, 2);
        p.op(0, EU_OP_XOR, 20, 24, kB);
        p.op(0, EU_OP_IADD, 16, 16, 20);
        p.loopEnd(0);
        p.op(0, EU_OP_IADD, 24, 24, 5, true);   // the outer loop changes the operand
        p.loopEnd(0);
        p.op(0, EU_OP_XOR, 28, 24, kB);
        p.output(0, 0, 16);
        p.output(0, 1, 28);
        p.link();
        return buildAll(kit.shader());
    };
    bool summaryFailed = false;
    uint64_t before = 0, summaryAt = 0;
    for (uint64_t n = 1; n < 200 && !summaryFailed; ++n) {
        MirKit kit(0xFFFF0500u, 1);
        ASSERT_EQ(build(kit), SCM_OK);
        const uint64_t start = kit.fake().calls();
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        ASSERT_EQ(scmCriticalEdgeElimination_krv(sh), SCM_OK);
        ASSERT_EQ(scmBuildAEBTable(sh), SCM_OK);
        ASSERT_GT(sh->compileState->aebCount, 0u);
        const uint64_t base = kit.fake().calls();
        before = base;
        kit.fake().failAt(n);
        const int32_t r = scmSetInitialLazyVec(sh);
        kit.fake().failAt(0);
        ROUTINE_KRV* rt = kit.routine();
        bool allVectors = true;
        for (uint32_t b = 0; b < rt->blockCapacity && rt->blocks[b].used; ++b)
            allVectors &= rt->blocks[b].unreachable || rt->blocks[b].lazyVectors != nullptr;
        const bool done = kit.fake().calls() - base < n;
        if (!done) {
            EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << n;
        }
        if (!done && allVectors) {
            // The failure was the summary's: the outer loop's pre-header.
            summaryFailed = true;
            summaryAt = before - start + n;   // the allocation's number from the pass's start
            uint32_t outer = SCM_NONE;
            for (uint32_t b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b)
                if (rt->blocks[b].loopMemberHead != SCM_NONE && rt->blocks[b].loopHeader == 0 && outer == SCM_NONE)
                    outer = b;
            ASSERT_NE(outer, SCM_NONE);
            const LAZY_VECTORS_KRV* pre =
                static_cast<const LAZY_VECTORS_KRV*>(rt->blocks[rt->blocks[outer].pred[0]].lazyVectors);
            ASSERT_NE(pre, nullptr);
            const uint32_t count = sh->compileState->aebCount;
            for (uint32_t e = 0; e < count; ++e) {
                EXPECT_EQ((pre->transLoc[e / 32] >> (e % 32)) & 1u, 0u) << "claims the loop keeps expression " << e;
                EXPECT_EQ((pre->antLoc[e / 32] >> (e % 32)) & 1u, 0u) << e;
            }
        }
        for (uint32_t b = 0; b < rt->blockCapacity; ++b) {
            scmFreeCompilerMemory_krv(kit.ci(), rt->blocks[b].lazyVectors);
            rt->blocks[b].lazyVectors = nullptr;
        }
        scmFreeAEBSet_krv(sh);
        if (done)
            break;
    }
    EXPECT_TRUE(summaryFailed);
    // Through the whole pass, with the same allocation failing: 0x80000002
    // and nothing has moved.
    MirKit kit(0xFFFF0500u, 1);
    ASSERT_EQ(build(kit), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    std::vector<std::string> listing;
    for (MIR_INST_KRV* m : listOf(sh))
        listing.push_back(printMir(m));
    int32_t r = 0;
    EXPECT_TRUE(mirSameResults(sh, [&] {
        kit.fake().failAt(summaryAt);
        r = runLcm(sh);
        kit.fake().failAt(0);
    }));
    EXPECT_EQ(r, SCM_E_OUTOFMEMORY);
    std::vector<std::string> after;
    for (MIR_INST_KRV* m : listOf(sh))
        after.push_back(printMir(m));
    EXPECT_EQ(after, listing);
    EXPECT_EQ(leftovers(sh), "");
}

TEST(LazyCodeMotion, LocalPropertiesOfABlock) {
    // Expression e: IADD r16 <- a, b (its first computation I in block 2 or
    // in the block under test, block 3). Each row lists block 3's
    // instructions ("I" the first computation, "X" another equal one, "wa"
    // and "wb" writes of a and b, "wa1" a write of the channel after a) and
    // the transparency and local anticipation expected of block 3.
    struct Row {
        const char* code;
        int transLoc, antLoc;
        bool entry = false;   // block 3's rules as the entry block of the shader
    };
    const Row rows[] = {
        {"I", 1, 1},
        {"wa I", 0, 0},
        {"I wa", 0, 1},
        {"", 1, 0},
        {"wb", 0, 0},
        {"wa1", 1, 0},
        {"X", 1, 1},
        {"X wa", 0, 0},          // another computation before a write: not counted
        {"wa X", 0, 0},
        {"I X", 1, 1},
        {"wa1 I wa1", 1, 1},
        // An equal computation that sets the condition flags is not one the
        // pass rewrites, so it does not make the expression computed here.
        {"C", 1, 0},
        {"C wa", 0, 0},
        {"I C", 1, 1},
        // The entry block reached from the shader's start alone: what comes
        // before its first computation is nobody's concern.
        {"wa I", 1, 1, true},
        {"wa I wb", 0, 0, true},
        {"I wa1", 1, 1, true},
        {"", 1, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("block: ") + row.code + (row.entry ? " (entry)" : ""));
        MirKit kit(0xFFFF0500u, 1);
        const uint32_t under = row.entry ? 2u : 3u;
        MIR_INST_KRV* first = nullptr;
        if (!row.entry)
            first = kit.add(EU_OP_IADD, 16, {MirKit::reg(kA), MirKit::reg(kB)}, 2);
        std::string code = row.code;
        size_t at = 0;
        bool any = false;
        while (at < code.size()) {
            size_t end = code.find(' ', at);
            if (end == std::string::npos)
                end = code.size();
            const std::string word = code.substr(at, end - at);
            at = end + 1;
            any = true;
            if (word == "I" || word == "X" || word == "C") {
                MIR_INST_KRV* m = kit.add(EU_OP_IADD, word == "I" ? 20 : 24, {MirKit::reg(kA), MirKit::reg(kB)}, under);
                if (word == "I")
                    first = m;
                if (word == "C")
                    m->mirFlags |= SCM_MIRF_SET_CC;
            } else {
                const uint32_t reg = word == "wa" ? kA : word == "wb" ? kB : kA + 1;
                kit.add(EU_OP_IADD, reg, {MirKit::reg(kC), MirKit::imm(1)}, under);
            }
        }
        if (!any && row.entry)
            kit.add(EU_OP_IADD, 40, {MirKit::reg(kC), MirKit::imm(1)}, 3);
        if (first == nullptr)
            first = kit.add(EU_OP_IADD, 16, {MirKit::reg(kA), MirKit::reg(kB)}, 4);
        kit.seal();
        ROUTINE_KRV* rt = kit.routine();
        for (uint32_t b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b)
            rt->blocks[b].initFlag = b == 2 && row.entry ? 1u : 0u;
        int t = -1, a = -1;
        scmTestTransLocAndANTLoc(kit.shader(), first, 0, under, &t, &a);
        EXPECT_EQ(t, row.transLoc);
        EXPECT_EQ(a, row.antLoc);
    }
}

TEST(LazyCodeMotion, AFlagSettingComputationStaysInItsLoop) {
    // In the loop: c + 1 sets the flags, then a - a (loop invariant) sets
    // them again (zero), and an increment guarded by the zero flag reads
    // them. Three trips: the guarded increment runs three times, s = 3.
    // Moved in front of the loop, a - a would set the flags once, before
    // c + 1 overwrites them, and the increment would never run.
    MirKit kit(0xFFFF0500u, 1);
    StructuredProgram p(kit);
    p.movImm(0, 16, 0);
    p.loopBegin(0, 400, 3);
    p.op(0, EU_OP_IADD, 24, 400, 1, true)->mirFlags |= SCM_MIRF_SET_CC;
    p.op(0, EU_OP_ISUB, 20, kA, kA)->mirFlags |= SCM_MIRF_SET_CC;
    p.op(0, EU_OP_IADD, 16, 16, 1, true)->pred[SCM_PRED_GUARD] = {SCM_PRED_FLAG_ZERO, 1, 0};
    p.loopEnd(0);
    p.output(0, 0, 16);
    p.output(0, 1, 20);
    p.output(0, 2, 24);
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    sh->infoFlags &= static_cast<uint8_t>(~SCM_INF_TABLES_STALE);
    int32_t r = -1;
    EXPECT_TRUE(mirSameResults(sh, [&] { r = runLcm(sh); }));
    EXPECT_EQ(r, SCM_OK);
    EXPECT_EQ(checkAllFlow(sh), "");
    // The invariant is still computed in the body, setting the flags.
    const std::vector<MIR_INST_KRV*> list = listOf(sh);
    size_t head = list.size(), sub = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->instClass == SCM_FLOW_LOOP && head == list.size())
            head = i;
        if (list[i]->opcode == EU_OP_ISUB && list[i]->src[0].regNum == kA)
            sub = i;
    }
    ASSERT_LT(head, list.size());
    ASSERT_LT(sub, list.size()) << "a - a is computed somewhere";
    EXPECT_GT(sub, head) << "a - a left the loop";
    EXPECT_NE(list[sub]->mirFlags & SCM_MIRF_SET_CC, 0u);
    EXPECT_EQ(list[sub]->dstReg, 20u);
    // The worked value on the interpreter.
    MirInterpreter in;
    in.set(kA, 7);
    in.set(kB, 1);
    ASSERT_TRUE(in.runRoutine(sh)) << in.error << "\n" << mirProgramListing(sh);
    EXPECT_EQ(in.get(16), 3u);
    EXPECT_EQ(in.get(24), 3u);
}

TEST(LazyCodeMotion, FlagSettingProgramsKeepTheirResults) {
    // The data-flow shapes (flag-setting IADDs and instructions guarded by
    // their flags among copies, guards, loads, samples, stores and calls),
    // with structured loops, through the pass. Seed 5 moved a flag-setting
    // IADD out of a loop whose guarded instruction read its flags.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        ProgramShape shape = ProgramShape::dataflow();
        shape.structuredLoops = seed % 4 != 3;
        shape.subroutines = seed % 3;
        MirKit kit(0xFFFF0500u, shape.subroutines + 1);
        generateProgram(kit, seed, shape);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        int32_t r = -1;
        EXPECT_TRUE(mirSameResults(sh, [&] { r = runLcm(sh); })) << "seed " << seed;
        EXPECT_EQ(r, SCM_OK) << seed;
        EXPECT_EQ(leftovers(sh), "") << seed;
        EXPECT_EQ(checkAllFlow(sh), "") << seed;
        if (HasFailure())
            break;
    }
}

TEST(LazyCodeMotion, LoopKitProgramsKeepTheirResults) {
    // DX9 loops of known and unknown trip counts, REPs and DX10 loops with
    // their break tests, nested two deep, through the pass.
    uint32_t moved = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        MirKit kit(0xFFFF0500u, 1);
        generateLoopProgram(kit, seed, seed % 2 == 0);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        const uint32_t before = scmPassTempCounter(sh->compileState);
        const bool loopsSound = checkLoopMir(sh).empty();
        int32_t r = -1;
        EXPECT_TRUE(mirSameResults(sh, [&] { r = runLcm(sh); })) << "seed " << seed;
        EXPECT_EQ(r, SCM_OK) << seed;
        EXPECT_EQ(checkAllFlow(sh), "") << seed;
        if (loopsSound) {
            EXPECT_EQ(checkLoopMir(sh), "") << seed;   // the loop heads, ends and tree as they were
        }
        moved += scmPassTempCounter(sh->compileState) > before ? 1 : 0;
        if (HasFailure())
            break;
    }
    EXPECT_GT(moved, 0u);
}
