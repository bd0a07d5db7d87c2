// DX10 loop-test fusion, judged end to end: vertex-shader token streams with
// a counted LOOP compiled with option bit 19 on and off; right after MIR
// generation the loop head is inspected (fused or not, its compare, its
// marks) and both programs run on the MIR interpreter over the input sets,
// which must agree (also where the option runs capture, after the MIR
// passes before constant resolution).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/corpus_kit.h"
#include "kit/scm_test_kit.h"
#include "kit/token_gen.h"

using namespace scmkit;

namespace {

// Opcode numbers as Dx10Program::op() takes them. ADD (0) and BREAK (2) are not in the list and
// are written as literals where a case needs them.
enum : uint32_t {
    kAnd = 1, kBreakc = 3, kEndif = 21, kEndloop = 22, kGe = 29, kIadd = 30, kIf = 31, kIge = 33, kIlt = 34,
    kLoop = 48, kLt = 49, kMov = 54, kRet = 62, kUlt = 79, kUge = 80, kDclInput = 95, kDclOutput = 101,
    kDclOutputSiv = 103, kDclTemps = 104, kItof = 43,
};
// Passed as the third argument of op(), where 0 means "on zero". A BREAKC with 0 leaves the loop
// when its compare came out false, one with kNz leaves when it came out true.
constexpr uint32_t kNz = 1u << 7;   // BREAKC / IF on nonzero

// Operand builders: rN.c (scalar select), rN with a mask, l(v) scalar, l(a, b, c, d).
std::vector<uint32_t> r(uint32_t n, uint32_t c) { return {dx10Operand(0, 2, 2, c, 1), n}; }
// The top bit of the operand token announces an extended token, which has to stand between the
// operand token and the register number. Here that token carries the negate modifier.
std::vector<uint32_t> negR(uint32_t n, uint32_t c) { return {dx10Operand(0, 2, 2, c, 1) | 0x80000000u, 1u | (1u << 6), n}; }
// Destinations take a mask (x = 1, y = 2, z = 4, w = 8) while r() takes a channel index, so rd(3,
// 2) writes the same r3.y that r(3, Y) reads.
std::vector<uint32_t> rd(uint32_t n, uint32_t mask) { return {dx10MaskOperand(0, mask), n}; }
std::vector<uint32_t> o(uint32_t n) { return {dx10MaskOperand(2, 15), n}; }
std::vector<uint32_t> l(uint32_t v) { return {dx10Operand(4, 1, 0, 0, 0), v}; }
std::vector<uint32_t> l4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return {dx10Operand(4, 2, 0, 0, 0), a, b, c, d};
}
// The swizzle holds two bits per channel, x lowest, so 0xE4 (binary 11 10 01 00) reads x, y, z, w
// in place.
std::vector<uint32_t> rsw(uint32_t n, uint32_t swz) { return {dx10Operand(0, 2, 1, swz, 1), n}; }
std::vector<uint32_t> cat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> t;
    for (const auto& p : parts)
        t.insert(t.end(), p.begin(), p.end());
    return t;
}

constexpr uint32_t X = 0, Y = 1, Z = 2, W = 3;

// The loop of a case: the compare (opcode, sources), the BREAKC (tested
// register channel, test), what the body does besides counting, what
// follows the loop.
struct Shape {
    // The defaults make the plain fusible head: ilt r3.y, r1.x, r0.x followed by breakc_z r3.y, so
    // the loop runs while i < n. A case changes only the fields it is about.
    uint32_t cmp = kIlt;
    std::vector<uint32_t> a = r(1, X), b = r(0, X);   // counter r1.x, bound r0.x (0..7)
    // A mask, while testChannel below is an index: 1 << Y matches testChannel Y. A case that
    // changes just one of the two makes BREAKC look at a channel the compare does not write.
    uint32_t dstMask = 1u << Y;                       // into r3.y
    uint32_t testChannel = Y, testReg = 3, test = 0;
    // Hooks that append instructions at three places: right after the BREAKC, just before the
    // counter's increment, and behind the ENDLOOP. An empty hook adds nothing.
    std::function<void(Dx10Program&)> bodyFirst, bodyLast, after;
    bool floatCounter = false;   // the counter r1.x counts in floats
};

Dx10Program& mov(Dx10Program& p, std::vector<uint32_t> d, std::vector<uint32_t> s) {
    return p.op(kMov, cat({d, s}));
}

// Builds the counted loop around the shape. r2.x sums the counter and both r2 and r1 are output,
// so a wrong trip count shows in the results. With the default shape and n = 3 the body runs for i
// = 0, 1, 2 and the program ends with r2.x = 3 and r1.x = 3.
std::vector<uint32_t> program(const Shape& s) {
    Dx10Program p(1, 5, 0);
    p.op(kDclInput, {dx10MaskOperand(1, 15), 0});
    p.op(kDclOutputSiv, {dx10MaskOperand(2, 15), 0, 1});
    p.op(kDclOutput, {dx10MaskOperand(2, 15), 1});
    p.op(kDclTemps, {5});
    // The mask keeps the bound between 0 and 7 whatever the input holds, so the loop ends after a
    // few trips, and 0 gives the case of a body that never runs.
    p.op(kAnd, cat({rd(0, 15), {dx10Operand(1, 2, 1, 0xE4, 1), 0}, l(7)}));   // r0 = v0 & 7
    // 0x3F800000 is 1.0f: the float counter starts at 1.0 and the integer one at 0.
    mov(p, rd(1, 1), l(s.floatCounter ? 0x3F800000u : 0));
    mov(p, rd(2, 15), l(0));
    // The start values of r3 and r4 matter. A fused loop that wrongly dropped a needed compare
    // result would expose the 5 instead, and the cases whose BREAKC tests r3.z or r4.y on nonzero
    // leave on the first trip because these registers are not 0.
    mov(p, rd(3, 15), l(5));   // the compare register holds 5 before the loop
    mov(p, rd(4, 15), l(3));
    // The bound is converted in place, so this has to come after the AND, which works on integer
    // bits.
    if (s.floatCounter)
        p.op(kItof, cat({rd(0, 1), r(0, X)}));
    p.op(kLoop);
    // The compare and its BREAKC stand next to each other at the top of the loop; bodyFirst comes
    // only after them.
    p.op(s.cmp, cat({rd(3, s.dstMask), s.a, s.b}));
    p.op(kBreakc, r(s.testReg, s.testChannel), s.test);
    if (s.bodyFirst)
        s.bodyFirst(p);
    p.op(kIadd, cat({rd(2, 1), r(2, X), r(1, X)}));
    // Runs before the increment, so a BREAK emitted here leaves r1.x at the value of the current
    // trip.
    if (s.bodyLast)
        s.bodyLast(p);
    if (s.floatCounter)
        p.op(0 /* add */, cat({rd(1, 1), r(1, X), l(0x3F800000u)}));
    else
        p.op(kIadd, cat({rd(1, 1), r(1, X), l(1)}));
    p.op(kEndloop);
    if (s.after)
        s.after(p);
    // All four channels go out, because the hooks leave what they read from r3.y in r2.y or r2.z.
    mov(p, o(0), rsw(2, 0xE4));
    mov(p, o(1), rsw(1, 0xE4));
    p.op(kRet);
    return p.finish();
}

// The loop heads MIR generation made.
struct Head {
    uint32_t opcode = 0, compare = 0;
    bool isSigned = false, fusedMark = false, dx10Mark = false;
    uint32_t src0 = 0, src1 = 0;   // register numbers
};
// What one compile left behind. If the stage after MIR generation never came, reached stays false
// and heads stays empty, so tests check one of these before they index heads.
struct Generated {
    int32_t result = 0;
    bool reached = false;
    std::vector<Head> heads;
    size_t liveBlocks = 0;
};

// Compiles the tokens with the fusion bit on or off and collects the loop heads from a callback
// during the compile, before later stages can change the MIR.
Generated generate(const std::vector<uint32_t>& tokens, bool fusion) {
    Generated g;
    FakeCompilerInfo fake;
    fake.ci.optionMask = fusion ? SCM_OPT_BIT(SCM_OPT_PEEPHOLE) : 0;
    {
        // The inner scope destroys the shader object before liveBlocks is read below; otherwise
        // its own memory would count as leaked.
        ShaderObject sh(&fake.ci);
        StageLog log;
        log.beforeStage = [&](const std::string& stage, SCM_SHADER_INFO_KRV* info) {
            // The reached test makes the collection happen once per compile, so a loop head is not
            // entered twice.
            if (stage != kFirstStageAfterMir || g.reached)
                return;
            g.reached = true;
            for (uint32_t rt = 0; rt < info->routineCount; ++rt)
                for (MIR_INST_KRV* m = info->compileState->routines[rt].firstMir; m != nullptr; m = m->next) {
                    if (m->instClass != SCM_FLOW_LOOP)
                        continue;
                    Head h;
                    h.opcode = m->opcode;
                    h.compare = m->compareMode;
                    h.isSigned = (m->mirFlags & SCM_MIRF_SIGNED) != 0;
                    h.fusedMark = (m->mirFlags & SCM_MIRF_FUSED_LOOP_BRANCH) != 0;
                    h.dx10Mark = (m->mirFlags & SCM_MIRF_DX10_LOOP) != 0;
                    h.src0 = m->src[0].regNum;
                    h.src1 = m->src[1].regNum;
                    g.heads.push_back(h);
                    if (m == info->compileState->routines[rt].lastMir)
                        break;
                }
        };
        g.result = compile(&fake.ci, tokens, sh.get());
    }
    g.liveBlocks = fake.liveBlocks();
    return g;
}

// A fused head: a compare-and-branch, not the never-taken DX10 marker.
bool fused(const Head& h) { return !h.dx10Mark && h.compare != SCM_CMP_NONE; }

// The MIR right after generation (and at the option runs' capture) with the
// bit on and off: the same results.
void expectSameRuns(const std::vector<uint32_t>& tokens, const std::string& what) {
    MirCompareOptions opt;
    opt.inputSets = 8;
    // The single entry here is what stages[0] refers to in both runs below.
    const std::vector<StageCapture> at = {{"scmRemoveUselessRhwMore_krv", nullptr, "MIR generation"}};
    const StageRuns off = runAtStages(tokens, opt, false, 0, &at);
    const StageRuns on = runAtStages(tokens, opt, false, SCM_OPT_BIT(SCM_OPT_PEEPHOLE), &at);
    // A failing ASSERT returns from this helper only; the calling test goes on with its next case.
    ASSERT_TRUE(off.stages[0].reached && on.stages[0].reached) << what;
    ASSERT_EQ(off.stages[0].runError, "") << what;
    ASSERT_EQ(on.stages[0].runError, "") << what;
    EXPECT_EQ(mirRunsDifference(off.stages[0].runs, on.stages[0].runs, opt), "") << what;
    // The second comparison lets the later MIR passes work on the fused and the unfused form, so a
    // head that is right after generation but mishandled afterwards is caught too.
    const OptionRun offLate = runWithOptions(tokens, 0, opt);
    const OptionRun onLate = runWithOptions(tokens, SCM_OPT_BIT(SCM_OPT_PEEPHOLE), opt);
    ASSERT_TRUE(offLate.captured && onLate.captured) << what << ": " << onLate.compile.howFar();
    ASSERT_EQ(onLate.runError, "") << what;
    EXPECT_EQ(mirRunsDifference(offLate.runs, onLate.runs, opt), "") << what;
}

}  // namespace

// Each row is checked twice: by the form of its loop head with the bit on and off, and by running
// both programs. The head check catches a missed or unwanted fusion that happens not to change any
// result.
TEST(ScmLoopFusion, ShapeTableEndToEnd) {
    struct Case {
        const char* what;
        Shape shape;
        bool fuses;
        uint32_t compare;   // of the fused head
        bool isSigned, mark;
    };
    std::vector<Case> cases;
    // Rows that must not fuse leave out the last three arguments, which are compared only when
    // fuses is true.
    auto add = [&](const char* what, const Shape& s, bool fuses, uint32_t compare = 0, bool sgn = false,
                   bool mark = false) { cases.push_back({what, s, fuses, compare, sgn, mark}); };
    Shape s;
    add("ilt i, n; breakc_z: taken when i >= n", s, true, SCM_CMP_GE, true, true);
    s = Shape();
    // The BREAKC leaves when n >= i is false, that is when n < i. With n = 3 the body runs for i =
    // 0 to 3, one trip more than the default shape.
    s.cmp = kIge;
    s.a = r(0, X);
    s.b = r(1, X);
    add("ige n, i; breakc_z: taken when n < i", s, true, SCM_CMP_LT, true, true);
    s = Shape();
    s.cmp = kIge;
    s.test = kNz;
    add("ige i, n; breakc_nz: turned into ilt, taken when i >= n", s, true, SCM_CMP_GE, true, true);
    s = Shape();
    s.cmp = kUlt;
    add("ult: no signed mark", s, true, SCM_CMP_GE, false, true);
    s = Shape();
    s.cmp = kUge;
    s.test = kNz;
    add("uge breakc_nz: ult, no signed mark", s, true, SCM_CMP_GE, false, true);
    s = Shape();
    s.b = l(5);
    add("an immediate bound: no fused-loop mark", s, true, SCM_CMP_GE, true, false);
    s = Shape();
    s.cmp = kIge;
    s.a = l(4);
    s.b = r(1, X);
    add("ige l(4), i: an immediate bound under LT", s, true, SCM_CMP_LT, true, false);
    s = Shape();
    // The compare writes y, whose component is 5, so the loop still makes five trips. The row
    // expects no fusion because the third component differs from the others.
    s.b = l4(5, 5, 6, 5);
    add("an immediate with unequal components", s, false);
    s = Shape();
    s.cmp = kIge;
    s.a = r(1, X);
    s.b = l(5);
    add("ige i, l(5) breakc_z: the greater-or-equal form needs a temporary second", s, false);
    s = Shape();
    s.dstMask = (1u << Y) | (1u << Z);
    add("a compare writing two channels", s, false);
    s = Shape();
    // r3.z is not written by the compare and keeps its 5, so the nonzero test leaves on the first
    // trip. A test on zero would never leave.
    s.testChannel = Z;
    s.test = kNz;
    add("a BREAKC testing another channel", s, false);
    s = Shape();
    s.testReg = 4;
    s.test = kNz;
    add("a BREAKC testing another register", s, false);
    s = Shape();
    // -i < -4 is false for i = 0, so the loop ends before its body runs.
    s.a = negR(1, X);
    s.b = l(0xFFFFFFFCu);
    add("a modifier on the temporary", s, false);
    s = Shape();
    s.test = 2u << 7;
    add("a test field beyond nonzero", s, false);
    s = Shape();
    // For integers, n >= i being false means the same as n < i. With a NaN both are false: the
    // BREAKC would leave, while a fused branch on n < i would stay.
    s.cmp = kGe;
    s.floatCounter = true;
    s.a = r(0, X);
    s.b = r(1, X);
    add("a float GE: a NaN would keep the fused loop running", s, false);
    s = Shape();
    s.cmp = kLt;
    s.floatCounter = true;
    add("a float LT", s, false);
    // The compare's result is never written by the fused loop.
    s = Shape();
    // On the way out the compare has written 0 to r3.y; without that write the 5 from before the
    // loop would be read.
    s.after = [](Dx10Program& p) { mov(p, rd(2, 2), r(3, Y)); };
    add("the result read after the loop", s, false);
    s = Shape();
    // Inside the body the compare was true and r3.y is all ones, which adds -1 per trip: n = 3
    // gives r2.z = -3.
    s.bodyFirst = [](Dx10Program& p) { p.op(kIadd, cat({rd(2, 4), r(2, Z), r(3, Y)})); };
    add("the result read in the body", s, false);
    s = Shape();
    s.bodyFirst = [](Dx10Program& p) {
        mov(p, rd(3, 2), l(9));
        p.op(kIadd, cat({rd(2, 4), r(2, Z), r(3, Y)}));
    };
    add("the body writes the result before reading it", s, true, SCM_CMP_GE, true, true);
    s = Shape();
    // The last compare overwrites the 9 with 0 before the loop is left, so the read behind the
    // loop still depends on the compare, not on the body's write.
    s.bodyFirst = [](Dx10Program& p) { mov(p, rd(3, 2), l(9)); };
    s.after = [](Dx10Program& p) { mov(p, rd(2, 2), r(3, Y)); };
    add("a write in the body does not cover the read after the loop", s, false);
    s = Shape();
    s.after = [](Dx10Program& p) {
        mov(p, rd(3, 2), l(6));
        mov(p, rd(2, 2), r(3, Y));
    };
    add("after the loop, a write before the read", s, true, SCM_CMP_GE, true, true);
    s = Shape();
    // When r0.y is 0 the IF is skipped and the read sees the compare's result, so a write on one
    // path is not enough.
    s.after = [](Dx10Program& p) {
        p.op(kIf, r(0, Y), kNz);
        mov(p, rd(3, 2), l(6));
        p.op(kEndif);
        mov(p, rd(2, 2), r(3, Y));
    };
    add("after the loop, a write under an IF only", s, false);
    s = Shape();
    s.bodyLast = [](Dx10Program& p) {
        p.op(kIf, r(0, Y), kNz);
        p.op(2 /* break */);
        p.op(kEndif);
    };
    add("a second way out of the loop", s, true, SCM_CMP_GE, true, true);

    for (const Case& c : cases) {
        const std::vector<uint32_t> tokens = program(c.shape);
        const Generated on = generate(tokens, true);
        ASSERT_TRUE(on.reached) << c.what;
        EXPECT_EQ(on.liveBlocks, 0u) << c.what;
        ASSERT_EQ(on.heads.size(), 1u) << c.what;
        const Head& h = on.heads[0];
        EXPECT_EQ(fused(h), c.fuses) << c.what;
        if (c.fuses) {
            EXPECT_EQ(h.opcode, EU_OP_IB) << c.what;
            EXPECT_EQ(h.compare, c.compare) << c.what;
            EXPECT_EQ(h.isSigned, c.isSigned) << c.what;
            EXPECT_EQ(h.fusedMark, c.mark) << c.what;
        } else {
            // An unfused head keeps the DX10 marker, and its exit stays with the separate BREAKC.
            EXPECT_TRUE(h.dx10Mark) << c.what;
        }
        const Generated off = generate(tokens, false);
        ASSERT_EQ(off.heads.size(), 1u) << c.what;
        EXPECT_FALSE(fused(off.heads[0])) << c.what << ": bit 19 off";
        if (c.shape.test > kNz)
            continue;   // the test field beyond nonzero: translated, not judged
        expectSameRuns(tokens, c.what);
    }
}

TEST(ScmLoopFusion, NestedLoopsTakeTheEnclosingMark) {
    // outer: ilt r1.w, r0.x  (temporary bound: marked); inner: ilt r4.y, l(3) (immediate bound).
    Dx10Program p(1, 5, 0);
    p.op(kDclInput, {dx10MaskOperand(1, 15), 0});
    p.op(kDclOutputSiv, {dx10MaskOperand(2, 15), 0, 1});
    p.op(kDclTemps, {5});
    p.op(kAnd, cat({rd(0, 15), {dx10Operand(1, 2, 1, 0xE4, 1), 0}, l(3)}));
    mov(p, rd(1, 15), l(0));
    mov(p, rd(2, 15), l(0));
    p.op(kLoop);
    p.op(kIlt, cat({rd(3, 1), r(1, X), r(0, X)}));
    p.op(kBreakc, r(3, X), 0);
    // The inner counter restarts on each outer trip. With n = 2 the inner loop adds 0 + 1 + 2
    // twice, so r2.x ends at 6.
    mov(p, rd(1, 2), l(0));
    p.op(kLoop);
    p.op(kIlt, cat({rd(4, 2), r(1, Y), l(3)}));
    p.op(kBreakc, r(4, Y), 0);
    p.op(kIadd, cat({rd(2, 1), r(2, X), r(1, Y)}));
    p.op(kIadd, cat({rd(1, 2), r(1, Y), l(1)}));
    p.op(kEndloop);
    p.op(kIadd, cat({rd(1, 1), r(1, X), l(1)}));
    p.op(kEndloop);
    mov(p, o(0), rsw(2, 0xE4));
    p.op(kRet);
    const std::vector<uint32_t> tokens = p.finish();
    const Generated g = generate(tokens, true);
    ASSERT_EQ(g.heads.size(), 2u);
    EXPECT_TRUE(fused(g.heads[0]) && fused(g.heads[1]));
    // Heads come in instruction order, the outer loop first. An immediate bound alone gives no
    // mark, as the shape table shows, so the inner head's mark has to come from the loop around
    // it.
    EXPECT_TRUE(g.heads[0].fusedMark);
    EXPECT_TRUE(g.heads[1].fusedMark) << "the enclosing loop's mark";
    expectSameRuns(tokens, "nested");
}

TEST(ScmLoopFusion, AnInnerResultReadAtTheTopOfTheEnclosingLoopStays) {
    Dx10Program p(1, 5, 0);
    p.op(kDclInput, {dx10MaskOperand(1, 15), 0});
    p.op(kDclOutputSiv, {dx10MaskOperand(2, 15), 0, 1});
    p.op(kDclTemps, {5});
    p.op(kAnd, cat({rd(0, 15), {dx10Operand(1, 2, 1, 0xE4, 1), 0}, l(3)}));
    mov(p, rd(1, 15), l(0));
    mov(p, rd(2, 15), l(0));
    mov(p, rd(4, 15), l(0));
    p.op(kLoop);
    p.op(kIlt, cat({rd(3, 1), r(1, X), r(0, X)}));
    p.op(kBreakc, r(3, X), 0);
    // This read stands before the inner loop in the stream but is reached from it over the outer
    // loop's back edge, so the inner compare's result is still live when the inner loop ends.
    p.op(kIadd, cat({rd(2, 2), r(2, Y), r(4, Y)}));   // the inner compare's result, from the last iteration
    mov(p, rd(1, 2), l(0));
    p.op(kLoop);
    p.op(kIlt, cat({rd(4, 2), r(1, Y), l(2)}));
    p.op(kBreakc, r(4, Y), 0);
    p.op(kIadd, cat({rd(1, 2), r(1, Y), l(1)}));
    p.op(kEndloop);
    p.op(kIadd, cat({rd(1, 1), r(1, X), l(1)}));
    p.op(kEndloop);
    mov(p, o(0), rsw(2, 0xE4));
    p.op(kRet);
    const std::vector<uint32_t> tokens = p.finish();
    const Generated g = generate(tokens, true);
    ASSERT_EQ(g.heads.size(), 2u);
    EXPECT_TRUE(fused(g.heads[0]));
    EXPECT_FALSE(fused(g.heads[1]));
    expectSameRuns(tokens, "inner result read by the enclosing loop");
}

// Truncated and odd loop shapes from the token stream: refused or
// translated, never a crash, nothing leaked.
TEST(ScmLoopFusion, BrokenShapesNeverCrash) {
    std::vector<std::vector<uint32_t>> streams;
    auto base = [](Dx10Program& p) {
        p.op(kDclInput, {dx10MaskOperand(1, 15), 0});
        p.op(kDclOutputSiv, {dx10MaskOperand(2, 15), 0, 1});
        p.op(kDclTemps, {5});
        mov(p, rd(1, 15), l(0));
    };
    {
        Dx10Program p(1, 5, 0);
        base(p);
        p.op(kLoop);
        p.op(kIlt, cat({rd(3, 1), r(1, X), r(1, Y)}));
        p.op(kRet);   // no BREAKC, no ENDLOOP
        streams.push_back(p.finish());
    }
    {
        Dx10Program p(1, 5, 0);
        base(p);
        p.op(kLoop);
        p.op(kIlt, cat({rd(3, 1), r(1, X), r(1, Y)}));
        p.op(kBreakc, r(3, X), 0);
        p.op(kRet);   // no ENDLOOP
        streams.push_back(p.finish());
    }
    {
        Dx10Program p(1, 5, 0);
        base(p);
        p.op(kLoop);
        p.op(kIlt, cat({rd(3, 1), r(1, X), r(1, Y)}));
        p.op(kBreakc, r(3, X), 0);   // the stream ends here
        streams.push_back(p.finish());
    }
    {
        Dx10Program p(1, 5, 0);
        base(p);
        // One ENDLOOP too many before a well-formed loop and another after it.
        p.op(kEndloop);
        p.op(kLoop);
        p.op(kIlt, cat({rd(3, 1), r(1, X), r(1, Y)}));
        p.op(kBreakc, r(3, X), 0);
        p.op(kEndloop);
        p.op(kEndloop);
        p.op(kRet);
        streams.push_back(p.finish());
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        const Generated g = generate(streams[i], true);
        // Each of these streams has to be refused; one that compiled would fail here.
        EXPECT_NE(g.result, SCM_OK) << "stream " << i;
        EXPECT_EQ(g.liveBlocks, 0u) << "stream " << i;
    }
}

// Seeded token programs with counted loops (the generator's loops fuse
// unless their compare's channel is read later): bit 19 on and off agree.
TEST(ScmLoopFusion, SeededProgramsAgree) {
    TokenShape shape;
    shape.loops = true;
    shape.statements = 10;
    int fusedLoops = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const std::vector<uint32_t> tokens = generateTokenProgram(seed, shape);
        const Generated g = generate(tokens, true);
        for (const Head& h : g.heads)
            fusedLoops += fused(h) ? 1 : 0;
        MirCompareOptions opt;
        opt.inputSets = 4;
        const std::vector<StageCapture> at = {{"scmRemoveUselessRhwMore_krv", nullptr, "MIR generation"}};
        const StageRuns off = runAtStages(tokens, opt, false, 0, &at);
        const StageRuns on = runAtStages(tokens, opt, false, SCM_OPT_BIT(SCM_OPT_PEEPHOLE), &at);
        // Without a clean run of the unfused program there is nothing to compare with, so such a
        // seed is skipped. An error in the fused run alone is still a failure.
        if (!off.stages[0].reached || !on.stages[0].reached || !off.stages[0].runError.empty())
            continue;
        EXPECT_EQ(on.stages[0].runError, "") << "seed " << seed;
        EXPECT_EQ(mirRunsDifference(off.stages[0].runs, on.stages[0].runs, opt), "") << "seed " << seed;
    }
    // Guards against a test that passes because no loop was ever fused.
    EXPECT_GT(fusedLoops, 0);
}

// Every allocation of a compile with a fused loop failing in turn: out of
// memory, nothing leaked.
TEST(ScmLoopFusion, OutOfMemorySweep) {
    const std::vector<uint32_t> tokens = program(Shape());
    uint64_t total = 0;
    {
        // A first run without failures counts the allocations made up to the end of MIR
        // generation, which sets the range of the sweep. The at == 0 test keeps the count from the
        // first time the stage is seen.
        FakeCompilerInfo fake;
        fake.ci.optionMask = SCM_OPT_BIT(SCM_OPT_PEEPHOLE);
        ShaderObject sh(&fake.ci);
        StageLog log;
        uint64_t at = 0;
        log.beforeStage = [&](const std::string& stage, SCM_SHADER_INFO_KRV*) {
            if (stage == kFirstStageAfterMir && at == 0)
                at = fake.calls();
        };
        compile(&fake.ci, tokens, sh.get());
        total = at;
    }
    // With a total of 0 the sweep below would check nothing and still pass.
    ASSERT_GT(total, 0u);
    for (uint64_t n = 1; n <= total; ++n) {
        FakeCompilerInfo fake;
        fake.ci.optionMask = SCM_OPT_BIT(SCM_OPT_PEEPHOLE);
        {
            // A fresh allocator and shader object for each n, with the object destroyed before the
            // leak check that follows the block.
            ShaderObject sh(&fake.ci);
            fake.failAt(n);
            EXPECT_EQ(compile(&fake.ci, tokens, sh.get()), SCM_E_OUTOFMEMORY) << "allocation " << n;
        }
        EXPECT_EQ(fake.liveBlocks(), 0u) << "allocation " << n;
    }
}
