// The corpus runs' reading of a shader temporary the program reads before
// writing it: 0, as the compiler's data flow makes a read that no
// definition reaches the immediate 0 (a never-written register likewise).
// The MIR run at the constant-immediate entrance, which still reads the
// register, must then give what the EU code computes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/eu_compare.h"
#include "scm_internal.h"

using namespace scmkit;

namespace {

constexpr uint32_t kVs2x = 0xFFFE0201u;
constexpr uint32_t kOne = 0x3F800000u;   // 1.0
constexpr uint32_t kEnd = 0x0000FFFFu;
constexpr uint32_t kOPos = 0xC00F0000u;   // oPos, write mask xyzw

uint32_t temp(uint32_t r) { return 0x80E40000u | r; }         // rN, swizzle xyzw (source)
uint32_t tempDst(uint32_t r) { return 0x800F0000u | r; }      // rN, write mask xyzw
uint32_t constant(uint32_t c) { return 0xA0E40000u | c; }     // cN (register type 2), swizzle xyzw

}  // namespace

TEST(ScmKitUnwrittenReads, ATemporaryReadBeforeItsWriteReadsZeroAndTheEuAgrees) {
    struct Case {
        const char* what;
        std::vector<uint32_t> body;   // between the version token and the end token
    } cases[] = {
        {"a temporary nothing writes", {0x02000001u, kOPos, temp(2)}},
        {"read before the write that follows", {0x03000002u, tempDst(1), temp(1), temp(1), 0x02000001u, kOPos, temp(1)}},
        {"read before a later write of another value",
         {0x02000001u, kOPos, temp(3), 0x02000001u, tempDst(3), constant(0), 0x02000001u, tempDst(4), temp(3)}},
        // def c3 = 0, def c4 = 1.0; if (r0.y == c3.x) oPos = c3 else oPos = c4; r0 = c4: the compare
        // stays in the code up to the data flow after constant resolution.
        {"a branch on a temporary written only after it",
         {0x05000051u, 0xA00F0003u, 0, 0, 0, 0, 0x05000051u, 0xA00F0004u, kOne, kOne, kOne, kOne,
          0x02020029u, 0x80550000u, 0xA0000003u, 0x02000001u, kOPos, constant(3), 0x0000002Au, 0x02000001u, kOPos,
          constant(4), 0x0000002Bu, 0x02000001u, tempDst(0), constant(4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> tokens = {kVs2x};
        tokens.insert(tokens.end(), c.body.begin(), c.body.end());
        tokens.push_back(kEnd);
        const BackendRun b = runBackend(tokens);
        ASSERT_TRUE(b.encoded) << b.howFar();
        MirCompareOptions o;
        o.inputSets = 4;
        const OptionRun m = runWithOptions(tokens, 0, o);
        ASSERT_TRUE(m.captured);
        ASSERT_EQ(m.runError, "");
        for (const MirRunRecord& run : m.runs) {
            for (uint32_t ch = 0; ch < 4; ++ch) {
                const auto it = run.values.find({SCM_MK_R, SCM_REG_OUTPUT_BASE + ch});
                ASSERT_NE(it, run.values.end()) << "oPos channel " << ch;
                EXPECT_EQ(it->second, 0u) << "oPos channel " << ch;
            }
        }
        std::string detail;
        EXPECT_EQ(euCompareWithMir(b, m, o, &detail), "") << detail;
    }
}
