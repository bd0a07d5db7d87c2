// If-simplification (option bit 24, kept off by the entry's mask): the
// shapes as one table, each run on the interpreter before and after with
// the blocks checked; the NaN fault of inverting a float branch; seeded
// programs of IFs with empty parts; out of memory; corpus compiles that
// reach the pass through the stage hook.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "kit/corpus_kit.h"
#include "kit/flow_kit.h"
#include "kit/hook_runs.h"
#include "kit/mir_compare.h"
#include "scm_opcodes.gen.h"

using namespace scmkit;

namespace {

MirCompareOptions allWritten() {
    MirCompareOptions o;
    o.compareAllWritten = true;
    o.inputSets = 8;
    return o;
}

// Builds shapes by name (after three MOVIMMs giving r12, r16 and r20 a
// value): "a" an IADD of an input into one of them, "if<" an IF
// branch r8 < 5 (IB), "fif" the float IF r8 < r9 (B), "else" an ELSE jump
// (IB always), "|" closes the innermost open IF, "/" the innermost open
// ELSE: the branch lands on the next instruction emitted.
struct Builder {
    MirKit kit;
    FlowProgram p{kit};
    std::vector<MIR_INST_KRV*> ifs, elses, all;
    std::vector<MIR_INST_KRV*> pendIf, pendElse;       // open IFs and ELSEs, innermost last
    std::vector<MIR_INST_KRV*> landIf, landElse;       // closed, landing on the next instruction
    MIR_INST_KRV* put(MIR_INST_KRV* m) {
        for (MIR_INST_KRV* b : landIf)
            b->branchTarget = m;
        for (MIR_INST_KRV* b : landElse)
            b->branchTarget = m;
        landIf.clear();
        landElse.clear();
        all.push_back(m);
        return m;
    }
    void shape(const std::vector<std::string>& items) {
        uint32_t k = 0;
        for (uint32_t v = 0; v < 3; ++v)
            put(p.movImm(0, 12 + 4 * v, v + 1));
        for (const std::string& it : items) {
            if (it == "a") {
                // r(12 + 4v) += input k
                const uint32_t v = k % 3;
                MIR_INST_KRV* m = put(p.emit(0, EU_OP_IADD));
                m->dstReg = 12 + 4 * v;
                m->dstKind = SCM_MK_R;
                m->src[0] = MirKit::reg(12 + 4 * v);
                m->src[1] = MirKit::reg(SCM_REG_INPUT_BASE + 4 * (k % 4));
                ++k;
            } else if (it == "if<") {
                MIR_INST_KRV* m = put(p.cond(0, SCM_FLOW_IF_CMP, 8, SCM_CMP_LT, 5));
                ifs.push_back(m);
                pendIf.push_back(m);
            } else if (it == "fif") {
                MIR_INST_KRV* m = put(p.branch(0, EU_OP_B_2SRC, SCM_FLOW_IF_CMP, nullptr));
                m->compareMode = SCM_CMP_LT;
                m->src[0] = MirKit::reg(8);
                m->src[1] = MirKit::reg(9);
                ifs.push_back(m);
                pendIf.push_back(m);
            } else if (it == "else") {
                MIR_INST_KRV* m = put(p.branch(0, EU_OP_IB, SCM_FLOW_ELSE, nullptr));
                elses.push_back(m);
                pendElse.push_back(m);
            } else if (it == "|") {
                landIf.push_back(pendIf.back());
                pendIf.pop_back();
            } else if (it == "/") {
                landElse.push_back(pendElse.back());
                pendElse.pop_back();
            }
        }
        // The outputs.
        for (uint32_t v = 0; v < 3; ++v) {
            MIR_INST_KRV* m = put(p.emit(0, EU_OP_MOV));
            m->dstReg = SCM_REG_OUTPUT_BASE + 4 * v;
            m->dstKind = SCM_MK_R;
            m->src[0] = MirKit::reg(12 + 4 * v);
        }
        p.link();
    }
    uint32_t count(const std::vector<MIR_INST_KRV*>& v) {
        uint32_t n = 0;
        for (MIR_INST_KRV* m : kit.list())
            for (MIR_INST_KRV* x : v)
                n += m == x ? 1 : 0;
        return n;
    }
};

}  // namespace

TEST(ScmIfSimplification, ShapeTable) {
    struct Case {
        const char* what;
        std::vector<std::string> shape;
        uint32_t ifsLeft, elsesLeft;
        uint32_t invertedTo;   // the first IF's compare after (0: as before)
        void (*tweak)(Builder&);
    };
    const Case cases[] = {
        {"an IF to the next instruction loses its branch", {"a", "if<", "|", "a"}, 0, 0, 0, nullptr},
        {"an IF alone in its block to the next instruction", {"if<", "|", "a"}, 0, 0, 0, nullptr},
        {"an IF over a lone ELSE jump: inverted to the ELSE target", {"a", "if<", "else", "|", "a", "/", "a"}, 1,
         0, SCM_CMP_GE, nullptr},
        {"an IF over an ELSE jump to the IF's own target: both go", {"a", "if<", "else", "|", "/", "a"}, 0, 0, 0,
         nullptr},
        {"an empty ELSE part: the ELSE jump goes", {"a", "if<", "a", "else", "|", "/", "a"}, 1, 0, 0, nullptr},
        {"an IF and ELSE with both parts", {"a", "if<", "a", "else", "|", "a", "/", "a"}, 1, 1, 0, nullptr},
        {"a float IF over a lone ELSE jump stays (NaN)", {"a", "fif", "else", "|", "a", "/", "a"}, 1, 1, 0,
         nullptr},
        {"a guarded IF stays", {"a", "if<", "|", "a"}, 1, 0, 0,
         [](Builder& b) {
             b.ifs[0]->pred[SCM_PRED_GUARD].valid = 1;
             b.ifs[0]->pred[SCM_PRED_GUARD].reg = 6144;
         }},
        {"nested: an inner IF to the next instruction inside a then part",
         {"a", "if<", "a", "if<", "|", "a", "else", "|", "a", "/", "a"}, 1, 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        Builder b;
        b.shape(c.shape);
        if (c.tweak != nullptr)
            c.tweak(b);
        SCM_SHADER_INFO_KRV* sh = b.kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK) << c.what;
        ASSERT_EQ(checkAllFlow(sh), "") << c.what;
        const size_t live = b.kit.fake().liveBlocks();
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmIfSimplificationOpt_krv(sh), SCM_OK); }, allWritten()))
            << c.what;
        EXPECT_EQ(checkAllFlow(sh), "") << c.what;
        EXPECT_EQ(b.kit.fake().liveBlocks(), live) << c.what;
        EXPECT_EQ(b.count(b.ifs), c.ifsLeft) << c.what << "\n" << mirProgramListing(sh);
        EXPECT_EQ(b.count(b.elses), c.elsesLeft) << c.what << "\n" << mirProgramListing(sh);
        if (c.invertedTo != 0) {
            EXPECT_EQ(b.ifs[0]->compareMode, c.invertedTo) << c.what;
        }
        // The blocks still build the same way from the list (the driver rebuilds them later).
        ASSERT_TRUE(mirSameResults(sh, [&] {
            for (uint32_t r = 0; r < sh->routineCount; ++r)
                sh->compileState->routines[r].routineFlags = 0;
            EXPECT_EQ(buildAll(sh), SCM_OK);
        }, allWritten()))
            << c.what << ": rebuilt";
        EXPECT_EQ(checkAllFlow(sh), "") << c.what << ": rebuilt";
    }
}

// Inverting a float branch is wrong under NaN: the oracle sees it.
TEST(ScmIfSimplification, TheOracleSeesAnInvertedFloatBranch) {
    Builder b;
    b.shape({"a", "fif", "else", "|", "a", "/", "a"});
    SCM_SHADER_INFO_KRV* sh = b.kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    MIR_INST_KRV* br = b.ifs[0];
    MIR_INST_KRV* j = b.elses[0];
    EXPECT_FALSE(mirSameResults(sh, [&] {
        br->branchTarget = j->branchTarget;
        br->branchTargetBlock = j->branchTargetBlock;
        br->compareMode = 7u - br->compareMode;
        j->compareMode = SCM_CMP_NONE;   // never taken: the inverted branch chooses
        j->branchTarget = nullptr;
    }, allWritten()));
}

// Seeded programs of nested IFs whose parts are often empty.
TEST(ScmIfSimplification, SeededProgramsAgree) {
    uint32_t removed = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        std::vector<std::string> items;
        std::function<void(int, int)> block = [&](int depth, int n) {
            for (int i = 0; i < n; ++i) {
                const uint32_t k = rng() % 4;
                if (depth < 3 && k == 0) {
                    items.push_back(rng() % 3 == 0 ? "fif" : "if<");
                    block(depth + 1, static_cast<int>(rng() % 3));   // then part, often empty
                    if (rng() % 2) {
                        items.push_back("else");
                        items.push_back("|");
                        block(depth + 1, static_cast<int>(rng() % 3));
                        items.push_back("/");
                    } else {
                        items.push_back("|");
                    }
                } else {
                    items.push_back("a");
                }
            }
        };
        items.push_back("a");
        block(0, 8);
        items.push_back("a");
        Builder b;
        b.shape(items);
        SCM_SHADER_INFO_KRV* sh = b.kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        const uint32_t before = b.count(b.ifs) + b.count(b.elses);
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmIfSimplificationOpt_krv(sh), SCM_OK); }, allWritten()))
            << "seed " << seed;
        EXPECT_EQ(checkAllFlow(sh), "") << "seed " << seed;
        removed += before - (b.count(b.ifs) + b.count(b.elses));
    }
    EXPECT_GT(removed, 20u);
}

TEST(ScmIfSimplification, OutOfMemorySweep) {
    for (uint64_t n = 1;; ++n) {
        Builder b;
        b.shape({"a", "if<", "|", "a", "if<", "else", "|", "a", "/", "a"});
        SCM_SHADER_INFO_KRV* sh = b.kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        const size_t live = b.kit.fake().liveBlocks();
        const std::string before = mirProgramListing(sh);
        b.kit.fake().failAt(n);
        const i32 r = scmIfSimplificationOpt_krv(sh);
        b.kit.fake().failAt(0);
        EXPECT_EQ(b.kit.fake().liveBlocks(), live) << "allocation " << n;
        if (r == SCM_OK)
            break;
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "allocation " << n;
        EXPECT_EQ(mirProgramListing(sh), before) << "allocation " << n << ": one routine, nothing changed";
        ASSERT_LT(n, 10u);
    }
}

// Through the pipeline: the entry's mask keeps bit 24 off; the stage hook's
// option word turns it on. Corpus shaders that reach the pass run the same
// at its entrance and at the entrance of the stage after it.
TEST(ScmIfSimplification, CorpusThroughTheStageHook) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 4;
    o.stepBudget = 20000;
    const uint64_t bit = SCM_OPT_BIT(SCM_OPT_IF_SIMPLIFICATION);
    int reached = 0, judged = 0, changed = 0;
    for (const CorpusShader& cs : shaders) {
        std::string before, after;
        const HookedPassRun run = runPassThroughHook(cs.tokens, bit, "scmIfSimplificationOpt_krv", o,
                                                     [&](SCM_SHADER_INFO_KRV* info, bool late) {
                                                         (late ? after : before) = mirProgramListing(info);
                                                         if (late) {
                                                             EXPECT_EQ(checkAllFlow(info), "") << cs.name;
                                                         }
                                                     });
        EXPECT_EQ(run.ordinaryWord & bit, 0u) << cs.name << ": the entry keeps the bit off";
        EXPECT_EQ(run.liveBlocks, 0u) << cs.name;
        if (!run.reached)
            continue;
        ++reached;
        changed += before != after ? 1 : 0;
        if (!run.ran())
            continue;
        ++judged;
        EXPECT_EQ(mirRunsDifference(run.at, run.after, o), "") << cs.name;
    }
    std::printf("if-simplification: %d shaders reached the pass, %d judged, %d changed\n", reached, judged, changed);
    EXPECT_GT(judged, 50);
}
