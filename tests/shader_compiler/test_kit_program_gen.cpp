// The seeded generator's expression blocks: every operation, leaf kind and
// statement between nodes the shape promises appears over the seeds; inner
// values are single-use temporaries (one read, by the parent), except the
// ones read again after the root; on one-binade inputs, without negation,
// the results are finite and not negative (every operation of positive
// values is, and LOG reads values of at least 1); and the comparison's tree
// tolerance holds for a reassociation the test makes itself, where bit for
// bit comparison does not. The generator's other shapes draw as before.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {
bool isTemp(uint32_t reg) {
    return reg >= 4 * kGenExprTempBase && reg < 4 * (kGenExprTempBase + kGenExprTemps);
}
bool isFloatVar(uint32_t reg) { return reg >= 4 * kGenFloatBase && reg < 4 * (kGenFloatBase + kGenFloatVariables); }

std::vector<MIR_INST_KRV*> wholeProgram(MirKit& k) {
    std::vector<MIR_INST_KRV*> all;
    for (uint32_t r = 0; r < k.shader()->routineCount; ++r)
        for (MIR_INST_KRV* m : k.list(r))
            all.push_back(m);
    return all;
}

bool reads(const MIR_INST_KRV* m, uint32_t reg) {
    for (uint32_t s = 0; s < 3; ++s)
        if (m->src[s].kind == SCM_MK_R && m->src[s].regNum == reg)
            return true;
    return false;
}
bool writes(const MIR_INST_KRV* m, uint32_t reg) {
    return (m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_R && m->dstReg == reg;
}

// Reassociates float trees of routine r in place: t = a op b; ...; x = t op c
// (t read by nothing else, c an immediate or a float variable, which no
// instruction of an expression block writes, a not written in between)
// becomes t = b op c; ...; x = a op t. Answers how many it rewrote.
int reassociate(MirKit& k, uint32_t routine) {
    std::vector<MIR_INST_KRV*> list = k.list(routine);
    int done = 0;
    for (size_t j = 0; j < list.size(); ++j) {
        MIR_INST_KRV* root = list[j];
        if (root->opcode != EU_OP_FADD && root->opcode != EU_OP_FMUL)
            continue;
        for (uint32_t side = 0; side < 2; ++side) {
            const MIR_SRC_REG t = root->src[side], c = root->src[1 - side];
            if (t.kind != SCM_MK_R || !isTemp(t.regNum))
                continue;
            if (!(c.kind == SCM_MK_IMM || (c.kind == SCM_MK_R && isFloatVar(c.regNum))))
                continue;
            size_t i = j;
            while (i > 0 && !writes(list[i - 1], t.regNum))
                --i;
            if (i == 0)
                continue;
            MIR_INST_KRV* inner = list[--i];
            if (inner->opcode != root->opcode || !(inner->opcode & SCM_EUA_DST))
                continue;
            bool single = true;
            for (size_t n = 0; n < list.size() && single; ++n)
                single = n == j || !reads(list[n], t.regNum);
            const MIR_SRC_REG a = inner->src[0];
            for (size_t n = i + 1; n < j && single; ++n)
                single = a.kind != SCM_MK_R || !writes(list[n], a.regNum);
            if (!single)
                continue;
            inner->src[0] = inner->src[1];
            inner->src[1] = c;
            root->src[1 - side] = a;
            ++done;
            break;
        }
    }
    return done;
}
}  // namespace

TEST(ScmKitProgramGen, ExpressionBlocksHoldEveryPromisedForm) {
    std::map<uint32_t, int> ops;
    int modified = 0, readAfterRoot = 0, singleUse = 0, fmadOverFmul = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        MirKit k(0xFFFF0500u, 3);
        ProgramShape shape;
        shape.expressions = true;
        generateProgram(k, seed, shape);
        const std::vector<MIR_INST_KRV*> all = wholeProgram(k);
        std::map<const MIR_INST_KRV*, const MIR_INST_KRV*> writerOf;
        for (size_t n = 0; n < all.size(); ++n) {
            const MIR_INST_KRV* m = all[n];
            ops[m->opcode]++;
            for (uint32_t s = 0; s < 3; ++s)
                modified += m->src[s].modifier != SCM_MIRMOD_NONE ? 1 : 0;
            if (m->opcode == EU_OP_FMAD) {
                for (size_t p = n; p-- > 0;) {
                    if (writes(all[p], m->src[0].regNum)) {
                        fmadOverFmul += all[p]->opcode == EU_OP_FMUL && isTemp(m->src[0].regNum) ? 1 : 0;
                        break;
                    }
                }
            }
            if (!writes(m, m->dstReg) || !isTemp(m->dstReg))
                continue;
            // A temporary: count its reads up to its next write.
            int readers = 0;
            for (size_t p = n + 1; p < all.size() && !writes(all[p], m->dstReg); ++p)
                readers += reads(all[p], m->dstReg) ? 1 : 0;
            EXPECT_GE(readers, 1) << "seed " << seed << ": " << printMir(m);
            EXPECT_LE(readers, 2) << "seed " << seed << ": " << printMir(m);
            singleUse += readers == 1 ? 1 : 0;
            readAfterRoot += readers == 2 ? 1 : 0;
        }
    }
    for (uint32_t op : {EU_OP_FADD, EU_OP_FMUL, EU_OP_FMAD, EU_OP_IADD, EU_OP_IMUL24, EU_OP_AND, EU_OP_OR, EU_OP_RCP,
                        EU_OP_RSQ, EU_OP_LOG, EU_OP_EXP, EU_OP_ITMS, EU_OP_EMIT})
        EXPECT_GT(ops[op], 0) << "opcode " << mirHex(op);
    EXPECT_GT(modified, 20);
    EXPECT_GT(singleUse, 100);
    EXPECT_GT(readAfterRoot, 3);
    EXPECT_GT(fmadOverFmul, 3);
}

TEST(ScmKitProgramGen, PositiveExpressionResultsAreFiniteAndNotNegative) {
    MirCompareOptions o;
    o.oneBinadeInputs = true;
    o.stepBudget = 50000;
    int results = 0;
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        MirKit k(0xFFFF0500u, 3);
        generateProgram(k, seed, ProgramShape::expressionTrees());
        const std::vector<MirRunRecord> runs = mirRecordRuns(k.shader(), o);
        for (size_t s = 0; s < runs.size(); ++s) {
            ASSERT_TRUE(runs[s].ok) << "seed " << seed << " set " << s << ": " << runs[s].error << "\n"
                                    << mirProgramListing(k.shader());
            for (uint32_t e = 0; e < kGenExprResults; ++e) {
                auto it = runs[s].values.find({SCM_MK_R, genOutputReg(kGenExprBase + e)});
                ASSERT_NE(it, runs[s].values.end()) << seed;
                const uint32_t v = it->second;
                EXPECT_EQ(v >> 31, 0u) << "seed " << seed << " set " << s << ": " << mirHex(v);
                EXPECT_LT(v, 0x7F800000u) << "seed " << seed << " set " << s << ": " << mirHex(v);
                results += v != 0 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(results, 100);
}

TEST(ScmKitProgramGen, TheTreeToleranceCoversAReassociation) {
    MirCompareOptions tolerant;
    tolerant.oneBinadeInputs = true;
    tolerant.stepBudget = 50000;
    genTolerateExpressions(tolerant);
    MirCompareOptions exact;
    exact.oneBinadeInputs = true;
    exact.stepBudget = 50000;
    int rewritten = 0, differ = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        MirKit a(0xFFFF0500u, 3), b(0xFFFF0500u, 3);
        generateProgram(a, seed, ProgramShape::expressionTrees());
        generateProgram(b, seed, ProgramShape::expressionTrees());
        int n = 0;
        for (uint32_t r = 0; r < b.shader()->routineCount; ++r)
            n += reassociate(b, r);
        if (n == 0)
            continue;
        rewritten += n;
        EXPECT_TRUE(mirSameResults(a.shader(), b.shader(), tolerant)) << "seed " << seed;
        differ += mirSameResults(a.shader(), b.shader(), exact) ? 0 : 1;
    }
    EXPECT_GT(rewritten, 20);
    EXPECT_GT(differ, 0);   // the rewrites do round differently somewhere
}

TEST(ScmKitProgramGen, ShapesWithoutExpressionsDrawAsBefore) {
    // The expression flags consume no draws when off: a shape with only
    // expressionNegation changed makes the same program as the default.
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        MirKit a(0xFFFF0500u, 3), b(0xFFFF0500u, 3);
        ProgramShape s;
        s.expressionNegation = !s.expressionNegation;
        generateProgram(a, seed);
        generateProgram(b, seed, s);
        EXPECT_EQ(mirProgramListing(a.shader()), mirProgramListing(b.shader())) << seed;
    }
}
