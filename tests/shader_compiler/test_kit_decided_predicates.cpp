// Both interpreters' reading of a predicate AND or OR one of whose operands
// nothing wrote: when the other operand decides the result (AND with false,
// OR with true) the run goes on with that result, whatever the unwritten
// register would hold; when it does not, the result is poison, and a word
// guarded by it fails the run, naming the unwritten operand. The guard
// merging after if-conversion makes such ANDs: a predicate written under a
// block's predicate, combined with that predicate where the block is off.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kit/eu_decode.h"
#include "kit/eu_interpreter.h"
#include "kit/mir_interpreter.h"
#include "kit/scm_test_kit.h"
#include "scm_internal.h"

using namespace scmkit;

namespace {

struct Case {
    const char* what;
    bool orOp;            // OR, else AND
    bool other;           // the written operand's value
    bool unwrittenFirst;  // the unwritten operand is source 0, else source 1
    bool negateSource0;   // source 0 read negated
    bool decided;         // false: the result is poison
    bool result;
};

const Case kCases[] = {
    {"AND with false", false, false, true, false, true, false},
    {"AND with false, the unwritten one second", false, false, false, false, true, false},
    {"AND with false, the unwritten one negated", false, false, true, true, true, false},
    {"AND with a negated true", false, true, false, true, true, false},
    {"AND with true depends on it", false, true, true, false, false, false},
    {"OR with true", true, true, true, false, true, true},
    {"OR with true, the unwritten one second", true, true, false, false, true, true},
    {"OR with false depends on it", true, false, false, false, false, false},
    {"OR with a negated false", true, false, false, true, true, true},
};

// EU word of a 16-bit opcode with destination and sources in file 2 (P registers).
uint64_t predWord(uint32_t op, uint32_t dst, uint32_t s0, uint32_t s1, bool negate0) {
    return ((uint64_t(op) & 0xFFu) << 32) | ((uint64_t(op) >> 8) << 50) | (uint64_t(dst) << 40) | (2ull << 48) | s0 |
           (2ull << 8) | (negate0 ? (1ull << 10) : 0ull) | (uint64_t(s1) << 12) | (2ull << 20);
}
uint64_t movImmPred(uint32_t p, uint32_t v) { return (0x1Full << 50) | (0x00ull << 32) | (uint64_t(p) << 40) | (2ull << 48) | v; }
uint64_t endJump() { return (0x1Full << 50) | (0x08ull << 32) | (240ull << 40) | (2ull << 48); }

}  // namespace

TEST(ScmKitDecidedPredicates, MirAndOrWithAnUnwrittenOperand) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        MirKit k;
        // p[4100] written, p[4104] never; p[4108] the result.
        k.add(EU_OP_MOVIMM, 4100, {MirKit::imm(c.other ? 0xFFFFFFFFu : 0u)})->dstKind = SCM_MK_P;
        const MIR_SRC_REG written = MirKit::of(SCM_MK_P, 4100), unwritten = MirKit::of(SCM_MK_P, 4104);
        MIR_INST_KRV* m = k.add(c.orOp ? EU_OP_OR : EU_OP_AND, 4108,
                                {c.unwrittenFirst ? unwritten : written, c.unwrittenFirst ? written : unwritten});
        m->dstKind = SCM_MK_P;
        if (c.negateSource0)
            m->src[0].modifier = SCM_MIRMOD_NEG;
        // r[40] <- 1 under the result.
        k.add(EU_OP_MOVIMM, 40, {MirKit::imm(1)})->pred[0] = {4108, 1, 0};
        k.sealAll();
        const std::vector<MIR_INST_KRV*> list = k.list();
        ASSERT_EQ(list.size(), 3u);
        MirInterpreter in;
        const bool ok = in.run(list);
        EXPECT_EQ(ok, c.decided) << in.error;
        EXPECT_EQ(in.poisoned(4108, SCM_MK_P), !c.decided);
        if (ok) {
            EXPECT_EQ(in.error, "");
            EXPECT_EQ(in.get(4108, SCM_MK_P) != 0, c.result);
            EXPECT_EQ(in.has(40), c.result);
        } else {
            EXPECT_NE(in.error.find("MOVIMM"), std::string::npos) << in.error;
            EXPECT_NE(in.error.find("p[4108] (slot 0) holds poison"), std::string::npos) << in.error;
            EXPECT_NE(in.error.find("k2[4104], which no instruction wrote"), std::string::npos) << in.error;
        }
    }
}

TEST(ScmKitDecidedPredicates, EuAndOrWithAnUnwrittenOperand) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // P1 written, P3 never; P2 the result.
        const uint32_t s0 = c.unwrittenFirst ? 3u : 1u, s1 = c.unwrittenFirst ? 1u : 3u;
        const uint64_t w = predWord(c.orOp ? 0x890u : 0x88Fu, 2, s0, s1, c.negateSource0);
        EuInst decoded;
        std::string why;
        ASSERT_TRUE(euDecode(w, &decoded, &why)) << why;
        ASSERT_EQ(decoded.base, c.orOp ? 0x890u : 0x88Fu);
        EuInterpreter eu;
        // (P2) MOVIMM R5 <- 1 after it.
        const uint64_t underP2 = (0x1Full << 50) | (5ull << 40) | (2ull << 55) | 1u;
        const bool ok = eu.run({movImmPred(1, c.other ? 0xFFFFFFFFu : 0u), w, underP2, endJump()});
        EXPECT_EQ(ok, c.decided) << eu.error;
        EXPECT_EQ(eu.lane(0).pSet[2], c.decided);
        if (ok) {
            EXPECT_EQ(eu.error, "");
            EXPECT_EQ(eu.lane(0).p[2] != 0, c.result);
            EXPECT_EQ(eu.hasR(5), c.result);
        } else {
            EXPECT_NE(eu.error.find("word 2"), std::string::npos) << eu.error;
            EXPECT_NE(eu.error.find("its guard P2 which holds poison"), std::string::npos) << eu.error;
            EXPECT_NE(eu.error.find("word 1 reads P3, which nothing wrote"), std::string::npos) << eu.error;
        }
    }
}
