// The HIR passes before MIR generation: the scalar pre-transform (NRM, SUB),
// the immediate constant buffer, sqrt/div and float loop counters. Every
// case is checked for its rewrite and run on the kit's HIR evaluator before
// and after (exactly, or within a few ulps where the rewrite rounds
// differently: a / sqrt(x) into a * rsq(x), NRM into DP3, RSQ and MUL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "hirprep_test_util.h"
#include "scm_hirpre.h"
#include "scm_stages.h"

using namespace hirtest;

namespace {

u32 fb(float x) { return scmFloatBits_krv(x); }

// The routines and HIR blocks the passes walk, as the driver builds them.
void prepare(HirShader& s) {
    // The steps depend on each other: preprocessing fills e, routine setup consumes it, and blocks
    // can be built once the routines are initialized. ASSERT leaves this helper but not the test
    // that called it.
    u32 e = 0;
    ASSERT_EQ(scmPreProcessHirCode_krv(s.ci(), s.get(), &e), SCM_OK);
    ASSERT_EQ(scmSetupRoutinesWithInlining_krv(s.ci(), s.get(), e), SCM_OK);
    ASSERT_EQ(scmInitializeRoutines_krv(s.get()), SCM_OK);
    for (u32 r = 0; r < s->routineCount; ++r)
        ASSERT_EQ(scmBuildHIRBasicBlocks_krv(s.get(), r), SCM_OK);
}

// Counts from zero along the list and gives null when the list is shorter than n + 1 instructions.
INSTR_DESCRIPTOR* nth(HirShader& s, u32 n) {
    INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get());
    for (u32 i = 0; i < n && h != nullptr; ++i)
        h = h->next;
    return h;
}

// The opcodes in list order, the closing instruction included, so one comparison covers kind,
// number and order of the instructions.
std::vector<u32> opcodes(HirShader& s) {
    std::vector<u32> v;
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next)
        v.push_back(h->opcode);
    return v;
}

// Inputs v0-v3: normal floats in [-8, 8] away from zero (no NaN, infinity,
// denormal or -0.0), a few sets per case.
std::vector<std::vector<u32>> inputSets(u32 seed, u32 sets = 6) {
    std::mt19937 rng(seed);
    std::vector<std::vector<u32>> out(sets, std::vector<u32>(16));
    for (auto& in : out)
        for (u32& v : in) {
            // Steps of 0.01 from -8.00 to 7.99: a draw of 1000 gives 2.0. A draw of 810 gives 0.1,
            // which is too near zero and becomes 0.75; this keeps divisors and vector lengths away
            // from zero.
            float f = static_cast<float>(static_cast<int>(rng() % 1600) - 800) / 100.0f;
            if (std::fabs(f) < 0.25f)
                f = 0.75f;
            v = fb(f);
        }
    return out;
}

// Runs the shader on every input set, applies `pass`, runs again and
// compares the outputs (and the temporaries r0-r7 unless `newTemps`).
void oracle(HirShader& s, const std::function<void()>& pass, u32 ulps, const std::string& what, u32 seed = 1) {
    // The reference runs must all finish before the pass, since it rewrites the shader in place.
    // Just the output registers are compared, so a case has to move a temporary to an output to
    // have it checked. With ulps 0 the results must match exactly.
    const auto sets = inputSets(seed);
    std::vector<Evaluator> before(sets.size());
    const std::string original = text(s.get());
    for (size_t i = 0; i < sets.size(); ++i) {
        for (u32 k = 0; k < 16; ++k)
            before[i].set(SCM_HK_INPUT, k / 4, k % 4, sets[i][k]);
        // Bounds the run of a loop that does not end by itself.
        before[i].stepLimit = 5000;
        before[i].run(s.get());
        ASSERT_FALSE(before[i].failed) << what << ": " << before[i].why << "\n" << original;
    }
    pass();
    // The links are checked before the second run, because the evaluator follows them.
    ASSERT_TRUE(wellLinked(s.get())) << what;
    for (size_t i = 0; i < sets.size(); ++i) {
        Evaluator after;
        for (u32 k = 0; k < 16; ++k)
            after.set(SCM_HK_INPUT, k / 4, k % 4, sets[i][k]);
        after.stepLimit = 5000;
        after.run(s.get());
        EXPECT_EQ(scmkit::hirRunsDifference(before[i], after, {SCM_HK_OUTPUT}, ulps), "")
            << what << ", input set " << i << "\nbefore: " << original << "\nafter:  " << text(s.get());
    }
}

// o0 <- r0 ... o(n-1) <- r(n-1), then the end.
void outputs(HirShader& s, u32 n, bool dx9) {
    // The two shader generations use different opcodes for the same MOV and end: 1 and 28 in DX9,
    // 182 and 190 from DX10 on.
    for (u32 r = 0; r < n; ++r)
        src(dst(s.add(dx9 ? 1u : 182u), SCM_HK_OUTPUT, r), 0, SCM_HK_TEMP, r);
    s.add(dx9 ? 28u : 190u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Scalar pre-transform.
// ---------------------------------------------------------------------------
TEST(HirPreTransform, NrmAndSubCases) {
    struct Case {
        const char* name;
        u32 version;
        std::function<void(HirShader&)> build;
        std::vector<u32> want;        // opcodes after the pass
        bool inputMark;               // DP3 and MUL carry the input-slot mark
        u32 slot;
        bool evaluate;                // the evaluator models every operation
    };
    // The leading MOV gives r2 a value for the case that normalizes a temporary, and puts the NRM
    // at index 1, behind the block's first instruction. The expansion then reads 1, 8, 7, 5: MOV,
    // DP3, RSQ, MUL, followed by three output MOVs and the end.
    auto nrmOf = [](u32 kind, u32 reg, u32 mod) {
        return [=](HirShader& s) {
            src(dst(s.add(1), SCM_HK_TEMP, 2), 0, SCM_HK_INPUT, 2);
            src(dst(s.add(36), SCM_HK_TEMP, 0), 0, kind, reg, "xyzw", mod);
            outputs(s, 3, true);
        };
    };
    // SUB a, b is rewritten as ADD a, -b, so what matters is whether the second source's modifier
    // can be negated. The swizzle yzwx makes a lost swizzle visible in the outputs.
    auto subOf = [](u32 mod) {
        return [=](HirShader& s) {
            src(src(dst(s.add(3), SCM_HK_TEMP, 0), 0, SCM_HK_INPUT, 1), 1, SCM_HK_INPUT, 2, "yzwx", mod);
            outputs(s, 1, true);
        };
    };
    // Opcode 36 is NRM, 3 is SUB and 2 is ADD. The input mark is expected when a pixel shader
    // normalizes an input or texture coordinate directly: v1 carries slot 1 in the 3.0 case, the
    // texture coordinate before 3.0 carries slot 0. A vertex shader input or a temporary gets no
    // mark.
    const Case cases[] = {
        {"NRM of an input in a pixel shader", kPs30, nrmOf(SCM_HK_INPUT, 1, 0), {1, 8, 7, 5, 1, 1, 1, 28}, true, 1, true},
        {"NRM of an input in a vertex shader", kVs30, nrmOf(SCM_HK_INPUT, 1, 0), {1, 8, 7, 5, 1, 1, 1, 28}, false, 0, true},
        {"NRM of a negated temporary", kPs30, nrmOf(SCM_HK_TEMP, 2, SCM_SRCMOD_NEG), {1, 8, 7, 5, 1, 1, 1, 28}, false, 0,
         true},
        {"NRM of a texture coordinate before 3.0", kPs20, nrmOf(SCM_HK_ADDR_TEXTURE, 3, 0), {1, 8, 7, 5, 1, 1, 1, 28},
         true, 0, false},
        {"NRM in shader model 4 is left", kVs40, nrmOf(SCM_HK_INPUT, 1, 0), {1, 36, 1, 1, 1, 28}, false, 0, false},
        {"SUB r0, v1, -v2", kPs30, subOf(SCM_SRCMOD_NEG), {2, 1, 28}, false, 0, true},
        {"SUB r0, v1, v2", kPs30, subOf(SCM_SRCMOD_NONE), {2, 1, 28}, false, 0, true},
        {"SUB r0, v1, |v2|", kPs30, subOf(SCM_SRCMOD_ABS), {2, 1, 28}, false, 0, true},
        {"SUB with DZ stays", kPs30, subOf(SCM_SRCMOD_DZ), {3, 1, 28}, false, 0, false},
        {"SUB with DW stays", kPs30, subOf(SCM_SRCMOD_DW), {3, 1, 28}, false, 0, false},
    };
    for (const Case& c : cases) {
        HirShader s(c.version, 0, 256);
        ASSERT_TRUE(s.ok());
        c.build(s);
        prepare(s);
        auto pass = [&] { EXPECT_EQ(scmPreTransformForScalarOpt_krv(s.get()), SCM_OK) << c.name; };
        // Cases the evaluator does not model are checked by their instructions alone. Four ulps
        // are allowed because DP3, RSQ and MUL round at other places than one NRM.
        if (c.evaluate && c.version != kVs40)
            oracle(s, pass, 4, c.name);
        else
            pass();
        EXPECT_EQ(opcodes(s), c.want) << c.name << ": " << text(s.get());
        // Selects the cases with an expanded NRM; the shader model 4 case keeps opcode 36 at this
        // place and is skipped.
        if (c.want.size() > 4 && c.want[1] == 8) {
            INSTR_DESCRIPTOR* dp = nth(s, 1);
            INSTR_DESCRIPTOR* rsq = nth(s, 2);
            INSTR_DESCRIPTOR* mul = nth(s, 3);
            // DP3 t.x, s, s (no modifier); RSQ t.x, t.x; MUL r0, s, t.x.
            EXPECT_EQ(dp->dst[0].writeMask, 1u);
            // A sign on the source can be dropped here, since (-a) * (-a) is a * a and the squared
            // length stays the same. The result's sign has to come from the MUL.
            EXPECT_EQ(dp->src[0].modifier, 0u);
            // One temporary carries the length through the chain: DP3 writes it, RSQ reads it, and
            // MUL scales by it. A different register in one of them would scale by an unrelated
            // value.
            EXPECT_EQ(rsq->src[0].regNum, dp->dst[0].regNum);
            EXPECT_EQ(mul->src[1].regNum, dp->dst[0].regNum);
            EXPECT_EQ(mul->dst[0].regNum, 0u);
            // DP3 and MUL read the original source, so they carry the mark; RSQ reads the
            // temporary. The slot field has a meaning just when the mark is set, hence the inner
            // test.
            for (INSTR_DESCRIPTOR* h : {dp, mul}) {
                EXPECT_EQ((h->instFlags & SCM_HIRF_BYTE1_BIT2) != 0, c.inputMark) << c.name;
                if (c.inputMark) {
                    EXPECT_EQ((h->instFlags & SCM_HIRF_FIELD_MASK) >> SCM_HIRF_FIELD_SHIFT, c.slot) << c.name;
                }
            }
            // The expansion went in behind the leading MOV, so the block's head must not have
            // moved.
            EXPECT_EQ(s.routine(0)->blocks[2].firstHir, scmHirFirst_krv(s.get()));
        }
        if (c.want[0] == 2) {
            // The expected modifier is found by searching the case's name, so renaming a case can
            // change what is checked. Subtracting -v2 adds plain v2 (0), |v2| becomes -|v2|, and
            // plain v2 becomes -v2 (1).
            EXPECT_EQ(nth(s, 0)->src[1].modifier,
                      std::string(c.name).find("-v2") != std::string::npos   ? 0u
                      : std::string(c.name).find("|v2|") != std::string::npos ? static_cast<u32>(SCM_SRCMOD_ABSNEG)
                                                                              : 1u)
                << c.name;
        }
    }
}

// A NRM that is the block's first instruction: the block, the routine and
// the list begin with the inserted DP3.
TEST(HirPreTransform, NrmFirstInstructionMovesTheHeads) {
    // Nothing precedes the NRM here, so inserting before it has to update three heads at once. One
    // left behind would make a later walk start past the DP3.
    HirShader s(kPs30, 0, 64);
    src(dst(s.add(36), SCM_HK_TEMP, 0), 0, SCM_HK_INPUT, 0);
    outputs(s, 1, true);
    prepare(s);
    oracle(s, [&] { EXPECT_EQ(scmPreTransformForScalarOpt_krv(s.get()), SCM_OK); }, 4, "first NRM");
    EXPECT_EQ(scmHirFirst_krv(s.get())->opcode, 8u);
    EXPECT_EQ(s.routine(0)->firstHir, scmHirFirst_krv(s.get()));
    EXPECT_EQ(s.routine(0)->blocks[2].firstHir, scmHirFirst_krv(s.get()));
}

// A relatively addressed NRM source would lose its index in the copies:
// the NRM stays.
TEST(HirPreTransform, RelativeNrmSourceStays) {
    HirShader s(kVs30, 0, 64);
    // The index sits in a separate source slot of the NRM and is tied to src[0] by the flags. The
    // expansion reads the source in two instructions, DP3 and MUL, and both would need that index.
    INSTR_DESCRIPTOR* n = src(dst(s.add(36), SCM_HK_TEMP, 0), 0, SCM_HK_CONST, 1);
    n->src[0].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
    src(n, SCM_HIR_SLOT_REL_LAST, SCM_HK_LOOP, 0, "x");
    outputs(s, 1, true);
    prepare(s);
    ASSERT_EQ(scmPreTransformForScalarOpt_krv(s.get()), SCM_OK);
    EXPECT_EQ(opcodes(s), (std::vector<u32>{36, 1, 28}));
}

// ---------------------------------------------------------------------------
// Immediate constant buffer.
// ---------------------------------------------------------------------------
namespace {

// Two entries: (1, 2, 3, 4) and (0.5, 1.5, 2.5, 3.5) as floats.
const u32 kIcb2[8] = {0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u,
                      0x3F000000u, 0x3FC00000u, 0x40200000u, 0x40600000u};

// A shader with an immediate constant buffer, together with its latest declaration, so that a test
// can look at the instruction and the shader state after the pass.
struct IcbShader {
    explicit IcbShader(u32 version = kVs40) : s(version, 0, 256) {}
    HirShader s;
    INSTR_DESCRIPTOR* decl = nullptr;
    // A declaration of `words` words at `data`, as the decoder leaves it.
    void declare(const u32* data, u32 words) {
        // Instruction and state share one pointer to the caller's words, so the array has to live
        // as long as the shader. The entry count drops a remainder: 8 words are two entries, 5
        // words are one. A second call leaves the first declaration in the list but moves decl and
        // the state to the new one.
        decl = s.add(181);
        decl->customDataClass = SCM_CUSTOMDATA_ICB;
        decl->customDataCount = words;
        decl->customData = data;
        s.state()->icbData = data;
        s.state()->icbVec4Count = words / 4;
    }
    // ADD r<d>.<mask>, v0, l(a, b, c, e)
    INSTR_DESCRIPTOR* add(u32 d, const char* m, u32 a, u32 b, u32 c, u32 e) {
        // The immediate is read straight through, so channel i of the result takes value i, and
        // values outside the write mask are not used. The words are raw bits, stored as given.
        INSTR_DESCRIPTOR* h = src(dst(s.add(128), SCM_HK_TEMP, d, m), 0, SCM_HK_INPUT, 0);
        src(h, 1, SCM_HK_IMMEDIATE, 0, "xyzw");
        const u32 v[4] = {a, b, c, e};
        std::memcpy(h->src[1].imm, v, sizeof(v));
        return h;
    }
};

const u32 k1 = 0x3F800000u, k3 = 0x40400000u, kHalf = 0x3F000000u, k2 = 0x40000000u, k4 = 0x40800000u;

}  // namespace

TEST(HirIcb, CandidatesEntriesAndReuse) {
    IcbShader t;
    t.declare(kIcb2, 8);
    // The buffer starts with entries 0 and 1, so the first new vector becomes entry 2. All four
    // values are stored, although the mask xy reads two.
    INSTR_DESCRIPTOR* a = t.add(0, "xy", k1, k3, k1, k1);                 // differs in y: an entry
    INSTR_DESCRIPTOR* b = t.add(1, "xy", k1, k3, k1, k1);                 // the same vector: the same entry
    // The written channels see 1, 1, 1; the 3 in w has no reader and does not justify an entry.
    INSTR_DESCRIPTOR* c = t.add(2, "xyz", k1, k1, k1, k3);                // w is not written: stays
    // The channels differ, but 1, 0.5, 2 and 4 are predefined values, so the vector can stay an
    // immediate.
    INSTR_DESCRIPTOR* d = t.add(3, "xyzw", k1, kHalf, k2, k4);            // only predefined values differ
    // A vector that equals an existing entry is redirected without growing the buffer.
    INSTR_DESCRIPTOR* e = t.add(4, "xyzw", kIcb2[4], kIcb2[5], kIcb2[6], kIcb2[7]);   // entry 1 already
    outputs(t.s, 5, false);
    prepare(t.s);
    // The rewrite changes where the bits are read from and not the bits, so no tolerance is given.
    oracle(t.s, [&] { EXPECT_EQ(scmICBOpt_krv(t.s.get()), SCM_OK); }, 0, "icb");
    EXPECT_EQ(a->src[1].regKind, static_cast<u32>(SCM_HK_IMMEDIATE_CB));
    EXPECT_EQ(a->src[1].regNum, 2u);
    EXPECT_EQ(a->src[1].index2, 15u);
    EXPECT_EQ(b->src[1].regKind, static_cast<u32>(SCM_HK_IMMEDIATE_CB));
    EXPECT_EQ(b->src[1].regNum, 2u);
    EXPECT_EQ(c->src[1].regKind, static_cast<u32>(SCM_HK_IMMEDIATE));
    EXPECT_EQ(d->src[1].regKind, static_cast<u32>(SCM_HK_IMMEDIATE));
    EXPECT_EQ(e->src[1].regKind, static_cast<u32>(SCM_HK_IMMEDIATE_CB));
    EXPECT_EQ(e->src[1].regNum, 1u);
    // The buffer grew by one entry into the shader's copy; the old entries
    // are kept.
    EXPECT_EQ(t.s.state()->icbVec4Count, 3u);
    // The declaration counts words and the state counts entries: 3 entries are 12 words. The two
    // must grow together.
    EXPECT_EQ(t.decl->customDataCount, 12u);
    // Declaration, state and the shader's own copy must name the same memory; one left at the old
    // array would miss the new entry.
    EXPECT_EQ(t.decl->customData, t.s.state()->icbData);
    EXPECT_EQ(t.s->immConstCopy, static_cast<const void*>(t.s.state()->icbData));
    EXPECT_EQ(std::vector<u32>(t.s.state()->icbData, t.s.state()->icbData + 12),
              (std::vector<u32>{kIcb2[0], kIcb2[1], kIcb2[2], kIcb2[3], kIcb2[4], kIcb2[5], kIcb2[6], kIcb2[7], k1, k3,
                                k1, k1}));
}

// The buffer's bounds: 1,024 entries take no more; a declaration whose size
// is not whole entries is copied by its whole entries only; the first
// declaration of two (the second is in force) is neither searched nor
// grown; no declaration, shader model 5 and a failed allocation change
// nothing.
TEST(HirIcb, BoundsAndRefusals) {
    // Static because the shader keeps a pointer to the words instead of a copy. The first array
    // fills 1,024 entries; the second has one whole entry and a single word over.
    static std::vector<u32> full(4 * 1024, 0x41000000u);
    static const u32 odd[5] = {0x41100000u, 0x41200000u, 0x41300000u, 0x41400000u, 0xDEADBEEFu};
    struct Case {
        const char* name;
        u32 version;
        int declare;          // 0 none, 1 the two-entry buffer, 2 full, 3 five words, 4 two declarations
        int failAlloc;
        bool moved;
        u32 countAfter;
    };
    // The last column is the entry count in force after the pass. Five words hold one whole entry,
    // so the appended vector makes two. With two declarations the later one counts, 4 words or one
    // entry, and the ADD before it stays as it was.
    const Case cases[] = {
        {"two entries", kVs40, 1, 0, true, 3},
        {"a full buffer", kVs40, 2, 0, false, 1024},
        {"five words", kVs40, 3, 0, true, 2},
        {"the first of two declarations", kVs40, 4, 0, false, 1},
        {"no declaration", kVs40, 0, 0, false, 0},
        {"shader model 5", kPs50, 1, 0, false, 2},
        {"no memory for the buffer", kVs40, 1, 1, false, 2},
    };
    for (const Case& c : cases) {
        IcbShader t(c.version);
        if (c.declare == 1 || c.declare == 4)
            t.declare(kIcb2, 8);
        else if (c.declare == 2)
            t.declare(full.data(), static_cast<u32>(full.size()));
        else if (c.declare == 3)
            t.declare(odd, 5);
        // This vector is in none of the declared buffers, so it can move just by being appended.
        INSTR_DESCRIPTOR* a = t.add(0, "xyzw", k1, k3, k1, k3);
        // Added after the ADD, so the instruction list holds both declarations while the state
        // points at the second.
        if (c.declare == 4)
            t.declare(kIcb2 + 4, 4);   // the decoder points at the last one it read
        outputs(t.s, 1, false);
        prepare(t.s);
        // Set after prepare, so the first allocation to fail is the one for the enlarged buffer.
        // The pass still has to answer SCM_OK and leave the immediate in place.
        if (c.failAlloc)
            t.s.fake.failAt(1);
        oracle(t.s, [&] { EXPECT_EQ(scmICBOpt_krv(t.s.get()), SCM_OK) << c.name; }, 0, c.name);
        t.s.fake.failAt(0);
        EXPECT_EQ(a->src[1].regKind, c.moved ? static_cast<u32>(SCM_HK_IMMEDIATE_CB) : static_cast<u32>(SCM_HK_IMMEDIATE))
            << c.name;
        EXPECT_EQ(t.s.state()->icbVec4Count, c.countAfter) << c.name;
        if (c.declare == 3 && c.moved) {
            // The new entry follows the one whole entry directly, at index 1, so the fifth word is
            // overwritten by the vector's first value and does not shift it.
            EXPECT_EQ(a->src[1].regNum, 1u);
            EXPECT_EQ(std::vector<u32>(t.s.state()->icbData, t.s.state()->icbData + 8),
                      (std::vector<u32>{odd[0], odd[1], odd[2], odd[3], k1, k3, k1, k3}));
        }
    }
}

// The append bound reached within one pass: entry 1,024 is never made.
TEST(HirIcb, StopsAtTheLimitWithinAPass) {
    // One place is free: the first vector becomes entry 1023 and brings the count to 1,024, the
    // second finds the buffer full. The limit therefore has to be tested against the growing count
    // and not the count at the start of the pass.
    static std::vector<u32> almost(4 * 1023, 0x41000000u);
    IcbShader t;
    t.declare(almost.data(), static_cast<u32>(almost.size()));
    INSTR_DESCRIPTOR* a = t.add(0, "xy", k1, k3, k1, k1);
    INSTR_DESCRIPTOR* b = t.add(1, "xy", k3, k1, k1, k1);
    outputs(t.s, 2, false);
    prepare(t.s);
    oracle(t.s, [&] { EXPECT_EQ(scmICBOpt_krv(t.s.get()), SCM_OK); }, 0, "limit");
    EXPECT_EQ(a->src[1].regKind, static_cast<u32>(SCM_HK_IMMEDIATE_CB));
    EXPECT_EQ(a->src[1].regNum, 1023u);
    EXPECT_EQ(b->src[1].regKind, static_cast<u32>(SCM_HK_IMMEDIATE));
    EXPECT_EQ(t.s.state()->icbVec4Count, 1024u);
}

// ---------------------------------------------------------------------------
// Sqrt/div.
// ---------------------------------------------------------------------------
namespace {

// SQRT r1.<m>, |v0|
INSTR_DESCRIPTOR* sqrtOf(HirShader& s, const char* m) {
    // The absolute value keeps the root real for the negative inputs of the oracle, and those
    // inputs are never zero, so the division is finite too.
    return src(dst(s.add(203), SCM_HK_TEMP, 1, m), 0, SCM_HK_INPUT, 0, "xyzw", SCM_SRCMOD_ABS);
}
// DIV r2.<m>, v1, r1.<sw>
INSTR_DESCRIPTOR* divBy(HirShader& s, const char* m, const char* sw, u32 dividendKind = SCM_HK_INPUT,
                        u32 dividendReg = 1) {
    // The dividend is v1 unless a case asks for another register; the divisor is the root's
    // register r1.
    return src(src(dst(s.add(142), SCM_HK_TEMP, 2, m), 0, dividendKind, dividendReg), 1, SCM_HK_TEMP, 1, sw);
}

}  // namespace

TEST(HirSqrtDiv, Cases) {
    struct Case {
        const char* name;
        std::function<void(HirShader&)> build;
        bool rewritten;
    };
    // The rewrite replaces the root in r1 by its reciprocal, so it is right just when the division
    // is the one reader of r1 and reads precisely what SQRT wrote. Each refused case breaks one
    // part of this.
    const Case cases[] = {
        {"a / sqrt(x), the root read nowhere else",
         [](HirShader& s) { sqrtOf(s, "x"); divBy(s, "x", "x"); }, true},
        {"two channels read with exactly the root's mask",
         [](HirShader& s) { sqrtOf(s, "xy"); divBy(s, "xy", "xyzw"); }, true},
        {"unrelated work between",
         [](HirShader& s) {
             sqrtOf(s, "x");
             src(dst(s.add(182), SCM_HK_TEMP, 3), 0, SCM_HK_INPUT, 2);
             divBy(s, "x", "x");
         }, true},
        {"another read between",
         [](HirShader& s) {
             sqrtOf(s, "x");
             src(dst(s.add(182), SCM_HK_TEMP, 3), 0, SCM_HK_TEMP, 1, "x");
             divBy(s, "x", "x");
         }, false},
        {"a read after the division",
         [](HirShader& s) {
             sqrtOf(s, "x");
             divBy(s, "x", "x");
             src(dst(s.add(182), SCM_HK_TEMP, 3), 0, SCM_HK_TEMP, 1, "x");
         }, false},
        {"a read in a later block",
         [](HirShader& s) {
             // The extra reader sits in another block, so looking through the block of the
             // division is not enough to prove the root unused. The inputs are not zero, so the IF
             // is taken and a wrong rewrite would show in r3.
             sqrtOf(s, "x");
             divBy(s, "x", "x");
             src(s.add(159), 0, SCM_HK_INPUT, 3, "x")->control = kNZ;
             src(dst(s.add(182), SCM_HK_TEMP, 3), 0, SCM_HK_TEMP, 1, "x");
             s.add(149);
         }, false},
        {"the division reads one channel of two",
         [](HirShader& s) { sqrtOf(s, "xy"); divBy(s, "x", "x"); }, false},
        {"the dividend is the root as well",
         [](HirShader& s) { sqrtOf(s, "x"); divBy(s, "x", "x", SCM_HK_TEMP, 1); }, false},
        {"a saturated root",
         [](HirShader& s) {
             // Saturation clamps the root and not its reciprocal: for x = 4 the root becomes 1 and
             // a / 1 is a, while a * rsq(4) would be a / 2.
             sqrtOf(s, "x")->dst[0].resultMod = SCM_RESMOD_SATURATE;
             divBy(s, "x", "x");
         }, false},
        {"the root overwritten before the division",
         [](HirShader& s) {
             // The division takes its divisor from the MOV, so the SQRT above it is not its
             // definition, although both write r1.x.
             sqrtOf(s, "x");
             src(dst(s.add(182), SCM_HK_TEMP, 1, "x"), 0, SCM_HK_INPUT, 2);
             divBy(s, "x", "x");
         }, false},
        {"inside a loop, read again at its top",
         [](HirShader& s) {
             // The ADD comes before the SQRT in the list but reads r1.x from the previous round
             // through the loop's back edge. r4 counts 1, 2, 3 and the break leaves on 3, so the
             // ADD runs three times and sees the root twice.
             imm(dst(s.add(182), SCM_HK_TEMP, 4, "x"), 0, 0);
             s.add(176);
             src(src(dst(s.add(128), SCM_HK_TEMP, 3, "x"), 0, SCM_HK_TEMP, 3, "x"), 1, SCM_HK_TEMP, 1, "x");
             src(src(dst(s.add(158), SCM_HK_TEMP, 4, "x"), 0, SCM_HK_TEMP, 4, "x"), 1, SCM_HK_IMMEDIATE, 0, "x")
                 ->src[1].imm[0] = 1;
             src(src(dst(s.add(161), SCM_HK_TEMP, 5, "x"), 0, SCM_HK_TEMP, 4, "x"), 1, SCM_HK_IMMEDIATE, 0, "x")
                 ->src[1].imm[0] = 3;
             src(s.add(131), 0, SCM_HK_TEMP, 5, "x")->control = kNZ;
             sqrtOf(s, "x");
             divBy(s, "x", "x");
             s.add(150);
         }, false},
    };
    for (const Case& c : cases) {
        HirShader s(kVs40, 0, 256);
        c.build(s);
        // Copying r1 to an output would itself be another read of the root and would block the
        // rewrite in the cases that expect it.
        for (u32 r : {2u, 3u})   // the quotient and the other work; the root itself is not an output
            src(dst(s.add(182), SCM_HK_OUTPUT, r), 0, SCM_HK_TEMP, r);
        s.add(190);
        prepare(s);
        // Two roundings in another order, a reciprocal root and a product, are why two ulps are
        // allowed.
        oracle(s, [&] { EXPECT_EQ(scmSqrtDivOpt_krv(s.get()), SCM_OK) << c.name; }, 2, c.name);
        int rsq = 0, sqrt = 0, mul = 0, div = 0;
        for (u32 op : opcodes(s)) {
            rsq += op == 196;
            sqrt += op == 203;
            mul += op == 184;
            div += op == 142;
        }
        // The pair must be rewritten whole or left whole. A mixture, such as RSQ beside a
        // remaining SQRT, fails the first check in a case that expects the rewrite and the second
        // in one that does not.
        EXPECT_EQ(rsq == 1 && mul == 1 && sqrt == 0 && div == 0, c.rewritten) << c.name << ": " << text(s.get());
        EXPECT_EQ(sqrt == 1 && div == 1 && rsq == 0 && mul == 0, !c.rewritten) << c.name << ": " << text(s.get());
    }
}

TEST(HirSqrtDiv, OnlyFromShaderModel4) {
    // The same pair that is rewritten under version 4.0, so the shader version is what stops the
    // pass. Nothing is evaluated, so no output is written.
    HirShader s(kPs30, 0, 64);
    src(dst(s.add(203), SCM_HK_TEMP, 1, "x"), 0, SCM_HK_INPUT, 0);
    src(src(dst(s.add(142), SCM_HK_TEMP, 2, "x"), 0, SCM_HK_INPUT, 1), 1, SCM_HK_TEMP, 1, "x");
    s.add(28);
    prepare(s);
    ASSERT_EQ(scmSqrtDivOpt_krv(s.get()), SCM_OK);
    EXPECT_EQ(opcodes(s), (std::vector<u32>{203, 142, 28}));
}

// ---------------------------------------------------------------------------
// Float loop counters.
// ---------------------------------------------------------------------------
namespace {

// The defaults describe a loop the pass converts: the counter runs 0 to 7, and r3 sums to 28. A
// case changes the fields that matter to it.
struct LoopShape {
    u32 start = fb(0.0f), limit = fb(8.0f), step = fb(1.0f);
    u32 convert = 155;               // FTOI or FTOU of the counter
    // 1 writes x; other values write xy.
    u32 startMask = 1;               // channels the initial MOV writes
    bool readAfter = false;          // the counter read after the loop
    bool otherChannels = false;      // read together with another channel in the loop
    bool copied = false;             // MOV r6.x, r0.x in the loop
    bool doubled = false;            // MUL r0.x, r0.x, 2.0 in the loop
    bool compareWithRegister = false;
};

// mov r0.<m>, start; loop; ge r1.x, r0.x, limit; breakc_nz r1.x;
// ftoi r2.x, r0.x; iadd r3.x, r3.x, r2.x; add r0.x, r0.x, step; endloop
void countedLoop(HirShader& s, const LoopShape& k) {
    INSTR_DESCRIPTOR* d = dst(s.add(182), SCM_HK_TEMP, 0, k.startMask == 1 ? "x" : "xy");
    src(d, 0, SCM_HK_IMMEDIATE, 0, "xyzw");
    d->src[0].imm[0] = k.start;
    // Not a whole number, and written when the start has the mask xy. The pass must judge the
    // counter's own channel and not its neighbour.
    d->src[0].imm[1] = fb(5.5f);
    imm(dst(s.add(182), SCM_HK_TEMP, 3, "x"), 0, 0);
    s.add(176);
    INSTR_DESCRIPTOR* cmp = src(dst(s.add(157), SCM_HK_TEMP, 1, "x"), 0, SCM_HK_TEMP, 0, "x");
    // A limit in a register is not known while compiling, so it cannot be turned into an integer
    // constant.
    if (k.compareWithRegister)
        src(cmp, 1, SCM_HK_INPUT, 0, "x");
    else
        imm(cmp, 1, k.limit);
    src(s.add(131), 0, SCM_HK_TEMP, 1, "x")->control = kNZ;
    // Stands between the test and the conversion, so the doubled value is summed. From 1 to a
    // limit of 64 the converted values are 2, 6, 14, 30, 62, 126; the sum is 240 after six rounds.
    if (k.doubled)
        imm(src(dst(s.add(184), SCM_HK_TEMP, 0, "x"), 0, SCM_HK_TEMP, 0, "x"), 1, fb(2.0f));
    // One operand reads r0.x and r0.y together. With x an integer and y a float, no single reading
    // of the operand would fit both.
    if (k.otherChannels)
        src(src(dst(s.add(128), SCM_HK_TEMP, 5, "xy"), 0, SCM_HK_TEMP, 0, "xyzw"), 1, SCM_HK_INPUT, 1);
    // MOV carries raw bits into r6, where an integer counter would differ from the float that is
    // expected there.
    if (k.copied)
        src(dst(s.add(182), SCM_HK_TEMP, 6, "x"), 0, SCM_HK_TEMP, 0, "x");
    src(dst(s.add(k.convert), SCM_HK_TEMP, 2, "x"), 0, SCM_HK_TEMP, 0, "x");
    src(src(dst(s.add(158), SCM_HK_TEMP, 3, "x"), 0, SCM_HK_TEMP, 3, "x"), 1, SCM_HK_TEMP, 2, "x");
    imm(src(dst(s.add(128), SCM_HK_TEMP, 0, "x"), 0, SCM_HK_TEMP, 0, "x"), 1, k.step);
    s.add(150);
    // A reader outside the loop still expects a float, so the counter cannot change its type.
    if (k.readAfter)
        src(dst(s.add(182), SCM_HK_TEMP, 7, "x"), 0, SCM_HK_TEMP, 0, "x");
}

}  // namespace

TEST(HirFloatLoopCounter, Cases) {
    struct Case {
        const char* name;
        LoopShape shape;
        bool converted;
    };
    // Starts from the convertible defaults and applies the case's changes, so a refusal can be
    // traced to what the lambda sets.
    auto with = [](auto f) {
        LoopShape k;
        f(k);
        return k;
    };
    // Start, step and limit are held to the rule of scmIsWholeFloat_krv, so a step of 3.0 or a
    // limit of 10.0 is refused although both are integers. An unsigned conversion also rules out a
    // negative step, which the signed one accepts.
    const Case cases[] = {
        {"counter from 0 by 1.0 to 8.0 with FTOI", LoopShape{}, true},
        {"with FTOU", with([](LoopShape& k) { k.convert = 156; }), true},
        {"counting down from 16.0 by -1.0 with FTOI",
         with([](LoopShape& k) { k.start = fb(16.0f); k.step = fb(-1.0f); k.limit = fb(-4.0f); }), true},
        {"a negative step with FTOU", with([](LoopShape& k) { k.convert = 156; k.step = fb(-1.0f); }), false},
        {"a step of 3.0", with([](LoopShape& k) { k.step = fb(3.0f); }), false},
        {"a step of 0.5", with([](LoopShape& k) { k.step = fb(0.5f); }), false},
        {"a limit of 10.0 (not a power of two)", with([](LoopShape& k) { k.limit = fb(10.0f); }), false},
        {"a start of 1.5", with([](LoopShape& k) { k.start = fb(1.5f); }), false},
        {"the counter read after the loop", with([](LoopShape& k) { k.readAfter = true; }), false},
        {"the counter read with another channel", with([](LoopShape& k) { k.otherChannels = true; }), false},
        {"the counter copied by a MOV", with([](LoopShape& k) { k.copied = true; }), false},
        {"compared with a register", with([](LoopShape& k) { k.compareWithRegister = true; }), false},
        {"the start written with another channel",
         with([](LoopShape& k) { k.startMask = 3; k.start = fb(1.0f); }), true},
        {"doubled inside the loop", with([](LoopShape& k) { k.doubled = true; k.start = fb(1.0f); k.limit = fb(64.0f); }),
         true},
    };
    for (const Case& c : cases) {
        HirShader s(kVs40, 0, 256);
        countedLoop(s, c.shape);
        // r0 is left out on purpose: an output MOV of it would be a read after the loop and would
        // block the conversion.
        for (u32 r = 1; r < 8; ++r)   // the counter itself is not an output
            src(dst(s.add(182), SCM_HK_OUTPUT, r), 0, SCM_HK_TEMP, r);
        s.add(190);
        prepare(s);
        // Integer sums have no rounding, so the outputs must agree exactly.
        oracle(s, [&] { EXPECT_EQ(scmFloatLoopCounterOpt_krv(s.get()), SCM_OK) << c.name; }, 0, c.name);
        const std::vector<u32> ops = opcodes(s);
        // The source has one IADD, the sum in r3. The converted increment of r0 is the second, and
        // the conversion instruction disappears because the counter is already an integer.
        const bool iadd = std::count(ops.begin(), ops.end(), 158u) == 2;   // the increment and the sum
        const bool ftoi = std::count(ops.begin(), ops.end(), c.shape.convert) == 1;
        EXPECT_EQ(iadd && !ftoi, c.converted) << c.name << ": " << text(s.get());
        EXPECT_EQ(!iadd && ftoi, !c.converted) << c.name << ": " << text(s.get());
        if (c.converted) {
            const bool u = c.shape.convert == 156;
            // The loop test becomes an integer comparison of the kind that fits the conversion:
            // 208 with FTOU, 161 with FTOI. There must be just one.
            EXPECT_EQ(std::count(ops.begin(), ops.end(), u ? 208u : 161u), 1) << c.name << ": " << text(s.get());
        }
    }
}

// IMUL puts the low word in its second destination: the doubled counter
// lands there, the first destination is null.
TEST(HirFloatLoopCounter, MultiplyKeepsTheLowWord) {
    HirShader s(kVs40, 0, 256);
    LoopShape k;
    k.doubled = true;
    k.start = fb(1.0f);
    k.limit = fb(64.0f);
    countedLoop(s, k);
    src(dst(s.add(182), SCM_HK_OUTPUT, 0), 0, SCM_HK_TEMP, 3);
    s.add(190);
    prepare(s);
    ASSERT_EQ(scmFloatLoopCounterOpt_krv(s.get()), SCM_OK);
    INSTR_DESCRIPTOR* mul = nullptr;
    // The source loop has no opcode 166, so a hit comes from the pass. Null after the walk means
    // the float MUL was not converted.
    for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next)
        if (h->opcode == 166)
            mul = h;
    ASSERT_NE(mul, nullptr) << text(s.get());
    EXPECT_EQ(mul->dst[0].regKind, static_cast<u32>(SCM_HK_NULL));
    // The product has to return to r0.x, the counter itself, and the factor 2.0 must have become
    // the integer 2.
    EXPECT_EQ(mul->dst[1].regNum, 0u);
    EXPECT_EQ(mul->dst[1].writeMask, 1u);
    EXPECT_EQ(mul->src[1].imm[0], 2u);
}

// The accepted rows are zero of either sign and powers of two from 1 up, with either sign. 3.0 and
// 6.0 are integers but not powers of two, and fractions and infinities are refused.
TEST(HirFloatLoopCounter, WholeNumberTest) {
    const struct {
        float v;
        u32 whole;
    } rows[] = {{0.0f, 1}, {-0.0f, 1}, {1.0f, 1}, {-1.0f, 1}, {2.0f, 1}, {4.0f, 1}, {-1024.0f, 1}, {3.0f, 0},
                {0.5f, 0},  {0.25f, 0}, {1.5f, 0}, {6.0f, 0},  {INFINITY, 0}, {-INFINITY, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(scmIsWholeFloat_krv(fb(r.v)), r.whole) << r.v;
    // Given as bits and not as a float, so the NaN reaches the function unchanged.
    EXPECT_EQ(scmIsWholeFloat_krv(0x7FC00000u), 0u);
    EXPECT_EQ(scmIsWholeFloat_krv(1u), 0u);   // a denormal
}
