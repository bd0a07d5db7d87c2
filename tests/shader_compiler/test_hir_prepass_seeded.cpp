// The HIR passes before MIR generation on seeded DX10 programs, alone and in
// the driver's order: square roots divided by, MUL/DP pairs of both shapes
// (some of their products read again), float counted loops with FTOI (some
// counters read after the loop), immediate vectors with a declared buffer,
// some of it under IF. Inputs and values are positive normal floats, so the
// reassociated dot products stay within a few ulps. Also an out-of-memory
// sweep over every pass, HIR and MIR.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "copy_pass_util.h"
#include "hirprep_test_util.h"
#include "kit/flow_kit.h"
#include "kit/mir_compare.h"
#include "scm_hirpre.h"
#include "scm_stages.h"

using namespace hirtest;

namespace {

u32 fb(float x) { return scmFloatBits_krv(x); }

// ASSERT in a helper returns from the helper alone, so a failed step is reported while the calling
// test runs on. The value in e goes from preprocessing to routine setup, and blocks are built per
// routine once the routines exist.
void prepare(HirShader& s) {
    u32 e = 0;
    ASSERT_EQ(scmPreProcessHirCode_krv(s.ci(), s.get(), &e), SCM_OK);
    ASSERT_EQ(scmSetupRoutinesWithInlining_krv(s.ci(), s.get(), e), SCM_OK);
    ASSERT_EQ(scmInitializeRoutines_krv(s.get()), SCM_OK);
    for (u32 r = 0; r < s->routineCount; ++r)
        ASSERT_EQ(scmBuildHIRBasicBlocks_krv(s.get(), r), SCM_OK);
}

constexpr u32 T = SCM_HK_TEMP, V = SCM_HK_INPUT;

// Builds one random program per seed with a fixed use of registers: r0-r3 are operands, r8 holds a
// root, r9 a product, r10 the loop counter, r11 its test, r12 the converted counter or a filler
// MOV, r13 the integer sum. The choices come from one generator, so an added or removed pick
// changes the rest of the program for a given seed.
class Gen {
public:
    Gen(HirShader& s, u32 seed) : s_(s), rng_(seed) {}
    u32 pick(u32 n) { return static_cast<u32>(rng_() % n); }
    // 0.25 to 3.9375 in steps of 1/16: pick 59 gives 0.25 + 3.6875. These values are exact in a
    // float.
    u32 value() { return fb(0.25f + static_cast<float>(pick(60)) / 16.0f); }
    const char* sw() {
        static const char* const k[] = {"xyzw", "yzwx", "zxyw", "wzyx", "x", "y"};
        return k[pick(6)];
    }
    // Output registers are handed out in turn and wrap after o15, so a seventeenth result
    // overwrites o0.
    u32 out() { return nextOut_++ % 16; }

    // r0-r3 from the inputs: sums and products of positive values.
    void prologue() {
        // Must run before the other builders, which read r0-r3 as operands.
        for (u32 r = 0; r < 4; ++r) {
            INSTR_DESCRIPTOR* h = dst(s_.add(pick(2) ? 128u : 184u), T, r);
            src(h, 0, V, pick(4), sw());
            src(h, 1, V, pick(4), sw());
        }
    }
    void sqrtDiv() {
        src(dst(s_.add(203), T, 8, pick(2) ? "x" : "xy"), 0, T, pick(4), sw());
        // The mask is read back from the instruction just added (3 is xy), so this has to happen
        // before the filler MOV below becomes the last one.
        const bool two = (s_.get()->hirBase != nullptr) && last()->dst[0].writeMask == 3;
        if (pick(3) == 0)
            src(dst(s_.add(182), T, 12), 0, T, pick(4), sw());
        // The division reads the same channels the root wrote, x or xy, as the rewrite into a *
        // rsq(x) requires.
        src(src(dst(s_.add(142), SCM_HK_OUTPUT, out(), two ? "xy" : "x"), 0, T, pick(4), sw()), 1, T, 8,
            two ? "xyzw" : "x");
        if (pick(4) == 0)
            src(dst(s_.add(182), SCM_HK_OUTPUT, out()), 0, T, 8, "x");   // the root read again
    }
    // With first set, a product goes into a dot product with a single channel: (a * b) . s.
    // Otherwise the dot product takes an input, and the MUL's second operand is often the single
    // channel y: (a * s) . b.
    void mulDp(bool first) {
        const u32 mask = pick(3) ? 7u : 15u;
        INSTR_DESCRIPTOR* m = dst(s_.add(184), T, 9, mask == 7 ? "xyz" : "xyzw");
        src(m, 0, T, pick(4), sw());
        src(m, 1, T, pick(4), first || pick(2) ? sw() : "y");
        // The kind of dot product is drawn apart from the MUL's mask, so both kinds meet three-
        // and four-channel products.
        INSTR_DESCRIPTOR* d = dst(s_.add(pick(2) ? 144u : 145u), SCM_HK_OUTPUT, out(), "x");
        // The product may be either operand of the dot product, so the pass has to match both
        // orders.
        const u32 slot = pick(2);
        src(d, slot, T, 9, "xyzw");
        src(d, 1 - slot, first ? T : V, pick(4), first ? (pick(2) ? "x" : "w") : sw());
        if (pick(4) == 0)
            src(dst(s_.add(182), SCM_HK_OUTPUT, out()), 0, T, 9, "w");   // the product read again
    }
    // Start, limit and step are drawn from 0, 1, 2, 4 and 8, which the counter pass takes as whole
    // numbers. From 1 by 2.0 to 4.0 the counter runs 1, 3, 5: the body sums 1 + 3 = 4 and the test
    // on 5 leaves the loop.
    void loop() {
        imm(dst(s_.add(182), T, 10, "x"), 0, pick(2) ? fb(0.0f) : fb(1.0f));
        imm(dst(s_.add(182), T, 13, "x"), 0, 0);
        s_.add(176);
        imm(src(dst(s_.add(157), T, 11, "x"), 0, T, 10, "x"), 1, pick(2) ? fb(4.0f) : fb(8.0f));
        src(s_.add(131), 0, T, 11, "x")->control = kNZ;
        if (pick(3) == 0)
            mulDp(true);
        // The counter is not negative here, so signed and unsigned conversion give the same
        // integer.
        src(dst(s_.add(pick(3) ? 155u : 156u), T, 12, "x"), 0, T, 10, "x");
        src(src(dst(s_.add(158), T, 13, "x"), 0, T, 13, "x"), 1, T, 12, "x");
        imm(src(dst(s_.add(128), T, 10, "x"), 0, T, 10, "x"), 1, pick(4) ? fb(1.0f) : fb(2.0f));
        s_.add(150);
        src(dst(s_.add(182), SCM_HK_OUTPUT, out()), 0, T, 13, "x");
        // MOV copies raw bits, so a counter turned into an integer would show in this output; such
        // a loop has to keep its float counter.
        if (pick(3) == 0)
            src(dst(s_.add(182), SCM_HK_OUTPUT, out()), 0, T, 10, "x");   // the counter after the loop
    }
    void icbUse() {
        INSTR_DESCRIPTOR* h = dst(s_.add(pick(2) ? 128u : 184u), SCM_HK_OUTPUT, out(), pick(2) ? "xy" : "xyzw");
        src(h, 0, T, pick(4), sw());
        src(h, 1, SCM_HK_IMMEDIATE, 0, "xyzw");
        for (u32& v : h->src[1].imm)
            v = pick(3) ? value() : fb(1.0f);
    }
    // The declaration and the shader state both hold the caller's pointer, so the array must
    // outlive the shader.
    void program(const u32* icb, u32 words) {
        INSTR_DESCRIPTOR* decl = s_.add(181);
        decl->customDataClass = SCM_CUSTOMDATA_ICB;
        decl->customData = icb;
        decl->customDataCount = words;
        s_.state()->icbData = icb;
        s_.state()->icbVec4Count = words / 4;
        prologue();
        const u32 n = 4 + pick(6);
        for (u32 i = 0; i < n; ++i) {
            // One step in six sits under an IF on v3.x. The inputs are at least 0.25, so the body
            // runs, yet the passes have to treat its writes as conditional.
            const bool guardedArea = pick(6) == 0;
            if (guardedArea)
                src(s_.add(159), 0, V, 3, "x")->control = kNZ;
            switch (pick(5)) {
            case 0: sqrtDiv(); break;
            case 1: mulDp(true); break;
            case 2: mulDp(false); break;
            // Loops stay outside IF; a guarded draw of 3 becomes an immediate vector instead.
            case 3: if (!guardedArea) loop(); else icbUse(); break;
            default: icbUse(); break;
            }
            if (guardedArea)
                s_.add(149);
        }
        s_.add(190);
    }

private:
    // Walks from the head to the newest instruction; null for an empty shader.
    INSTR_DESCRIPTOR* last() {
        INSTR_DESCRIPTOR* h = scmHirFirst_krv(s_.get());
        while (h != nullptr && h->next != nullptr)
            h = h->next;
        return h;
    }
    HirShader& s_;
    std::mt19937 rng_;
    u32 nextOut_ = 0;
};

struct Named {
    const char* name;
    std::function<i32(SCM_SHADER_INFO_KRV*)> pass;
};

const Named kPasses[] = {
    {"immediate constant buffer", scmICBOpt_krv},
    {"sqrt/div", scmSqrtDivOpt_krv},
    {"float loop counters", scmFloatLoopCounterOpt_krv},
    {"MUL/DP", scmTransformMULDPOpt_krv},
    {"all in the driver's order",
     [](SCM_SHADER_INFO_KRV* sh) {
         // The single results are dropped and SCM_OK is returned, so a failure shows through the
         // list and output checks. In the memory sweep the later passes therefore run on what an
         // earlier, failed one left behind.
         scmICBOpt_krv(sh);
         scmSqrtDivOpt_krv(sh);
         scmFloatLoopCounterOpt_krv(sh);
         scmPreTransformForScalarOpt_krv(sh);
         scmTransformMULDPOpt_krv(sh);
         return SCM_OK;
     }},
};

const u32 kIcb[8] = {0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u, 0x3F000000u, 0x3FC00000u, 0x40200000u, 0x40600000u};

// One set number gives the same 16 values each time, so the runs before and after a pass see equal
// inputs. Value k goes to register k / 4, channel k % 4: k = 6 is v1.z.
void seedInputs(Evaluator& e, u32 set) {
    std::mt19937 rng(set * 7919u + 1);
    for (u32 k = 0; k < 16; ++k)
        e.set(V, k / 4, k % 4, fb(0.25f + static_cast<float>(rng() % 60) / 16.0f));
}

}  // namespace

TEST(HirPrepassSeeded, ProgramsKeepTheirOutputs) {
    std::map<std::string, int> changed;
    for (const Named& p : kPasses) {
        for (u32 seed = 1; seed <= 80; ++seed) {
            HirShader s(kVs40, 0, 1024);
            ASSERT_TRUE(s.ok());
            Gen g(s, seed);
            g.program(kIcb, 8);
            prepare(s);
            // Taken after prepare, so a later difference in the text comes from the pass.
            const std::string original = text(s.get());
            std::vector<Evaluator> before(3);
            for (u32 i = 0; i < before.size(); ++i) {
                seedInputs(before[i], i);
                before[i].stepLimit = 5000;
                before[i].run(s.get());
                ASSERT_FALSE(before[i].failed) << before[i].why << "\n" << original;
            }
            EXPECT_EQ(p.pass(s.get()), SCM_OK);
            ASSERT_TRUE(wellLinked(s.get()));
            changed[p.name] += text(s.get()) != original;
            for (u32 i = 0; i < before.size(); ++i) {
                Evaluator after;
                seedInputs(after, i);
                after.stepLimit = 5000;
                after.run(s.get());
                ASSERT_EQ(scmkit::hirRunsDifference(before[i], after, {SCM_HK_OUTPUT}, 16), "")
                    << p.name << ", seed " << seed << "\nbefore: " << original << "\nafter:  " << text(s.get());
            }
        }
    }
    // Every pass finds work in these programs.
    for (const Named& p : kPasses)
        EXPECT_GT(changed[p.name], 5) << p.name;
}

// Out of memory at every allocation of each HIR pass (the ICB's buffer, the
// HIR pool growing for NRM expansions, splits and start copies): the pass
// answers, the list stays whole and the outputs stay as they were.
TEST(HirPrepassSeeded, OutOfMemorySweep) {
    for (const Named& p : kPasses) {
        for (u32 seed = 1; seed <= 6; ++seed) {
            for (u64 n = 1; n <= 6; ++n) {
                HirShader s(kVs40, 0, 8);
                Gen g(s, seed);
                g.program(kIcb, 8);
                prepare(s);
                Evaluator before;
                seedInputs(before, 0);
                before.run(s.get());
                ASSERT_FALSE(before.failed) << before.why;
                // Armed after the reference run and disarmed before the checks, so the failure
                // falls inside the pass. When n is beyond the pass's allocations, the pass simply
                // completes.
                s.fake.failAt(n);
                const i32 r = p.pass(s.get());
                s.fake.failAt(0);
                EXPECT_TRUE(r == SCM_OK || r == SCM_E_OUTOFMEMORY) << p.name;
                ASSERT_TRUE(wellLinked(s.get()));
                Evaluator after;
                seedInputs(after, 0);
                after.run(s.get());
                EXPECT_EQ(scmkit::hirRunsDifference(before, after, {SCM_HK_OUTPUT}, 16), "") << p.name << " n " << n;
            }
        }
    }
    // The DX9 pre-transform with a pool that must grow for every NRM.
    for (u64 n = 1; n <= 8; ++n) {
        // NRM becomes three instructions, so four of them add eight to the list. A failure on the
        // way may leave some expanded and others not; the outputs must agree either way.
        HirShader s(kPs30, 0, 4);
        for (u32 i = 0; i < 4; ++i)
            src(dst(s.add(36), T, i), 0, V, i);
        for (u32 i = 0; i < 4; ++i)
            src(dst(s.add(1), SCM_HK_OUTPUT, i), 0, T, i);
        s.add(28);
        prepare(s);
        Evaluator before;
        seedInputs(before, 1);
        before.run(s.get());
        s.fake.failAt(n);
        const i32 r = scmPreTransformForScalarOpt_krv(s.get());
        s.fake.failAt(0);
        EXPECT_TRUE(r == SCM_OK || r == SCM_E_OUTOFMEMORY);
        ASSERT_TRUE(wellLinked(s.get()));
        Evaluator after;
        seedInputs(after, 1);
        after.run(s.get());
        EXPECT_EQ(scmkit::hirRunsDifference(before, after, {SCM_HK_OUTPUT}, 4), "") << n;
    }
}

// The MIR pass without memory for its tables: nothing is reordered, nothing
// is left behind.
TEST(MirMulDpOom, Sweep) {
    using namespace scmkit;
    using namespace copytest;
    for (u64 n = 1; n <= 12; ++n) {
        MirKit kit;
        FlowProgram p(kit);
        for (u32 i = 0; i < 3; ++i)
            op(p, EU_OP_FMUL, 20 + i, {k(i), k(3)});
        op(p, EU_OP_FMAC, out(0), {r(20), k(4)}, 2);
        p.link();
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
        // The dot product's HIR node is made by hand, with firstMir at the first FMUL and the
        // flags that mark the pair for the pass. It is the whole HIR list of the routine and the
        // shader.
        INSTR_DESCRIPTOR* d = scmGetHirInstFromFree_krv(kit.shader());
        ASSERT_NE(d, nullptr);
        d->opcode = 144;
        d->firstMir = kit.list()[0];
        d->instFlags |= SCM_MULDP_INPUT | (1u << SCM_MULDP_SCALAR_SHIFT) | (1u << SCM_MULDP_B_SHIFT);
        kit.routine(0)->firstHir = kit.routine(0)->lastHir = d;
        kit.shader()->hirBase = d;
        // Counted after the setup, so a difference at the end is memory the pass kept.
        const size_t live = kit.fake().liveBlocks();
        MirCompareOptions o;
        o.floatUlps = 8;
        EXPECT_TRUE(mirSameResults(kit.shader(), [&] {
            kit.fake().failAt(n);
            ScratchFailer fail(n);
            EXPECT_EQ(scmDoMulDPOptInMir_krv(kit.shader()), SCM_OK);
            kit.fake().failAt(0);
        }, o));
        EXPECT_EQ(kit.fake().liveBlocks(), live);
        const u32 fmuls = count(kit, EU_OP_FMUL);
        // One FMUL means the rewrite was done, three that nothing was touched; two would be a
        // rewrite stopped halfway.
        EXPECT_TRUE(fmuls == 1 || fmuls == 3) << n;
    }
}
