// A ps_3_0 derivative of a negated or absolute input read with a swizzle:
// the copy that takes the modifier reads the input through its
// interpolation, as every other read of it does. Each program is checked
// against the same derivative of a plain copy of the input in a temporary
// (a path without the modifier on the input), run on the same input sets;
// and its EU code against its MIR.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

constexpr uint32_t kMov = 1, kDcl = 31, kDsx = 91, kDsy = 92, kEnd = 0xFFFF;
constexpr uint32_t kTemp = 0, kInput = 1, kColorOut = 8;
constexpr uint32_t kNeg = 1, kAbs = 11, kAbsNeg = 12;

void put(std::vector<uint32_t>* t, uint32_t opcode, const std::vector<uint32_t>& body) {
    t->push_back(dx9Instr(opcode, static_cast<uint32_t>(body.size())));
    t->insert(t->end(), body.begin(), body.end());
}

// dcl_texcoord0 v0; [mov r1, v0;] d r0, modifier(x.swizzle); mov oC0, r0.
std::vector<uint32_t> program(uint32_t derivative, uint32_t modifier, uint32_t swizzle, bool throughTemp) {
    std::vector<uint32_t> t = {0xFFFF0300u};
    put(&t, kDcl, {0x80000005u, dx9Dst(kInput, 0)});
    uint32_t src = dx9Src(kInput, 0, swizzle, modifier);
    if (throughTemp) {
        put(&t, kMov, {dx9Dst(kTemp, 1), dx9Src(kInput, 0)});
        src = dx9Src(kTemp, 1, swizzle, modifier);
    }
    put(&t, derivative, {dx9Dst(kTemp, 0), src});
    put(&t, kMov, {dx9Dst(kColorOut, 0), dx9Src(kTemp, 0)});
    t.push_back(kEnd);
    return t;
}

}  // namespace

TEST(ScmDerivativeModifiedInput, ModifiedSwizzledInputReadGivesTheDerivativeOfItsValue) {
    struct Row {
        const char* what;
        uint32_t derivative, modifier, swizzle;
    };
    const Row rows[] = {
        {"dsx -|v0.wwww|", kDsx, kAbsNeg, 0xFF},
        {"dsx -v0.yyyy", kDsx, kNeg, 0x55},
        {"dsy |v0.zzzz|", kDsy, kAbs, 0xAA},
        {"dsx -v0.wzyx", kDsx, kNeg, 0x1B},
        {"dsy |v0.yzwx|", kDsy, kAbs, 0x39},
    };
    MirCompareOptions o;
    o.inputSets = 4;
    for (const Row& r : rows) {
        const std::vector<uint32_t> direct = program(r.derivative, r.modifier, r.swizzle, false);
        const OptionRun got = runWithOptions(direct, 0, o);
        const OptionRun want = runWithOptions(program(r.derivative, r.modifier, r.swizzle, true), 0, o);
        ASSERT_TRUE(want.captured && want.runError.empty()) << r.what << " through a temporary: " << want.runError;
        ASSERT_TRUE(got.captured && got.runError.empty()) << r.what << ": " << got.runError;
        ASSERT_EQ(got.runs.size(), want.runs.size()) << r.what;
        for (size_t i = 0; i < got.runs.size(); ++i) {
            ASSERT_TRUE(got.runs[i].ok && want.runs[i].ok) << r.what << ", input set " << i;
            EXPECT_TRUE(got.runs[i].events == want.runs[i].events) << r.what << ", input set " << i;
        }
        const BackendRun b = runBackend(direct, 0);
        ASSERT_TRUE(b.encoded) << r.what << ": " << b.howFar();
        std::string detail;
        EXPECT_EQ(euCompareWithMir(b, got, o, &detail), "") << r.what << "\n" << detail;
    }
}
