// The HIR passes of the pre-processing against the HIR evaluator: seeded
// random DX10 programs (the ALU opcodes the folding evaluates, modifiers,
// saturation, two-result operations, the immediate constant buffer,
// indexable temporaries with constant and relative indices, IF/ELSE,
// counted and open LOOPs with BREAKC, SWITCH/CASE, RETC) and DX9 programs
// (LOOP aL with DEFI, nested loops, REP, IF, relative constants) run before
// and after HIR constant folding, HIR loop unfolding and both in the
// pre-processing's order. The outputs and "did not finish" agree.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "hirprep_test_util.h"
#include "kit/hir_printer.h"
#include "scm_hiropt.h"
#include "scm_stages.h"

using namespace hirtest;

namespace {

u32 fbits(float x) { return scmFloatBits_krv(x); }

// Element 3 lies past the buffer's declared size.
const u32 kIcb[16] = {1, 2, 3, 4, 0x3F800000u, 0xBF000000u, 7, 0xFFFFFFFFu, 0, 5, 0x80000000u, 9, 11, 12, 13, 14};
constexpr u32 kIcbCount = 3;

struct Op {
    u32 opcode;
    u32 sources;
    enum Mods { kNone, kFloat, kSigned } mods;
    bool saturate;   // a float result
    bool two;        // a second destination
};

const Op kDx10Ops[] = {
    {128, 2, Op::kFloat, true, false},  {184, 2, Op::kFloat, true, false},  {178, 3, Op::kFloat, true, false},
    {179, 2, Op::kFloat, true, false},  {180, 2, Op::kFloat, true, false},  {143, 2, Op::kFloat, true, false},
    {144, 2, Op::kFloat, true, false},  {145, 2, Op::kFloat, true, false},  {152, 2, Op::kFloat, false, false},
    {157, 2, Op::kFloat, false, false}, {177, 2, Op::kFloat, false, false}, {185, 2, Op::kFloat, false, false},
    {182, 1, Op::kFloat, true, false},  {153, 1, Op::kFloat, true, false},  {175, 1, Op::kFloat, true, false},
    {154, 1, Op::kFloat, true, false},  {192, 1, Op::kFloat, true, false},  {193, 1, Op::kFloat, true, false},
    {194, 1, Op::kFloat, true, false},  {195, 1, Op::kFloat, true, false},  {196, 1, Op::kFloat, true, false},
    {155, 1, Op::kFloat, false, false}, {156, 1, Op::kFloat, false, false}, {158, 2, Op::kSigned, false, false},
    {160, 2, Op::kSigned, false, false}, {161, 2, Op::kSigned, false, false}, {162, 2, Op::kSigned, false, false},
    {167, 2, Op::kSigned, false, false}, {164, 2, Op::kSigned, false, false}, {165, 2, Op::kSigned, false, false},
    {168, 1, Op::kSigned, false, false}, {171, 1, Op::kSigned, true, false},  {163, 3, Op::kSigned, false, false},
    {166, 2, Op::kSigned, false, true}, {129, 2, Op::kNone, false, false},  {188, 2, Op::kNone, false, false},
    {215, 2, Op::kNone, false, false},  {187, 1, Op::kNone, false, false},  {169, 2, Op::kNone, false, false},
    {170, 2, Op::kNone, false, false},  {213, 2, Op::kNone, false, false},  {207, 2, Op::kNone, false, false},
    {208, 2, Op::kNone, false, false},  {211, 2, Op::kNone, false, false},  {212, 2, Op::kNone, false, false},
    {210, 3, Op::kNone, false, false},  {209, 2, Op::kNone, false, true},   {206, 2, Op::kNone, false, true},
    {214, 1, Op::kNone, true, false},   {183, 3, Op::kNone, false, false},
};

const u32 kValues[] = {0, 1, 2, 3, 7, 31, 33, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x3F800000u, 0xBF800000u,
                       0x3F000000u, 0x40400000u, 0xC0000000u, 0x7FC00000u, 0x7F800000u, 0x00000001u, 0x4B800000u};

class Gen {
public:
    Gen(HirShader& s, u32 seed) : s_(s), rng_(seed) {}
    u32 pick(u32 n) { return static_cast<u32>(rng_() % n); }
    u32 value() { return kValues[pick(sizeof(kValues) / sizeof(kValues[0]))]; }

    void swizzle(VSSOURCE_tag& v) {
        static const char* const kSw[] = {"xyzw", "x", "yxwz", "zzxy", "wzyx", "y"};
        swz(v.swizzle, kSw[pick(6)]);
    }

    // A source: temporary, input, immediate, ICB element (constant or
    // relative index), indexable element (constant or relative index).
    void operand(INSTR_DESCRIPTOR* h, u32 slot, Op::Mods mods) {
        const u32 k = pick(12);
        VSSOURCE_tag& v = h->src[slot];
        if (k < 4) {
            src(h, slot, SCM_HK_TEMP, pick(6));
        } else if (k < 6) {
            src(h, slot, SCM_HK_INPUT, pick(2));
        } else if (k < 9) {
            src(h, slot, SCM_HK_IMMEDIATE, 0);
            for (u32& w : v.imm)
                w = pick(3) == 0 ? value() : v.imm[0];
            v.imm[0] = value();
        } else if (k == 9) {
            src(h, slot, SCM_HK_IMMEDIATE_CB, pick(4));
        } else {
            src(h, slot, SCM_HK_INDEXABLE_TEMP, pick(4));
        }
        if (v.regKind != SCM_HK_IMMEDIATE)
            swizzle(v);
        if ((v.regKind == SCM_HK_IMMEDIATE_CB || v.regKind == SCM_HK_INDEXABLE_TEMP) && pick(2) == 0)
            relative(v, h->src[SCM_HIR_SLOT_REL_LAST + slot]);
        if (mods != Op::kNone && pick(4) == 0)
            v.modifier = mods == Op::kSigned ? SCM_SRCMOD_NEG
                                             : std::vector<u32>{SCM_SRCMOD_NEG, SCM_SRCMOD_ABS, SCM_SRCMOD_ABSNEG}[pick(3)];
    }
    // Index: a temporary's channel (often a loop counter) or an immediate.
    void relative(VSSOURCE_tag& v, VSSOURCE_tag& index) {
        v.relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
        v.regNum = pick(2);
        std::memset(&index, 0, sizeof(index));
        if (pick(3) == 0) {
            index.regKind = SCM_HK_IMMEDIATE;
            for (u32& w : index.imm)
                w = pick(3);
        } else {
            index.regKind = SCM_HK_TEMP;
            index.regNum = counters_.empty() || pick(2) ? pick(6) : counters_.back();
            swz(index.swizzle, "x");
        }
    }

    void destination(INSTR_DESCRIPTOR* h, u32 d) {
        static const char* const kMasks[] = {"xyzw", "x", "yz", "w", "xw"};
        const u32 k = pick(10);
        if (k < 7) {
            dst(h, SCM_HK_TEMP, pick(6), kMasks[pick(5)], d);
        } else if (k < 9) {
            dst(h, SCM_HK_INDEXABLE_TEMP, pick(4), kMasks[pick(5)], d);
            if (d == 0 && pick(2) == 0) {
                h->dst[0].relative = 1;
                h->dst[0].regNum = pick(2);
                VSSOURCE_tag& index = h->src[SCM_HIR_SLOT_REL_DST];
                index.regKind = SCM_HK_TEMP;
                index.regNum = pick(6);
                swz(index.swizzle, "x");
            }
        } else {
            dst(h, SCM_HK_OUTPUT, 4 + pick(2), kMasks[pick(5)], d);
        }
    }

    void alu() {
        const Op& op = kDx10Ops[pick(sizeof(kDx10Ops) / sizeof(kDx10Ops[0]))];
        INSTR_DESCRIPTOR* h = s_.add(op.opcode);
        destination(h, 0);
        if (op.two) {
            if (pick(4) == 0)
                dst(h, SCM_HK_NULL, 0, "xyzw", 1);
            else
                destination(h, 1);
        }
        for (u32 k = 0; k < op.sources; ++k)
            operand(h, k, op.opcode == 183 && k == 0 ? Op::kNone : op.opcode == 183 ? Op::kFloat : op.mods);
        if (op.saturate && pick(5) == 0)
            h->dst[0].resultMod = SCM_RESMOD_SATURATE;
    }

    // mov c.x, start; loop; <cmp> t.x, c.x, limit; breakc t.x; body; <inc> c.x, c.x, step; endloop
    void countedLoop(u32 depth) {
        const u32 c = 6 + 2 * depth, t = c + 1;
        const bool isFloat = pick(3) == 0;
        const i32 start = static_cast<i32>(pick(5)) - 1, limit = static_cast<i32>(pick(7)) - 1;
        const i32 step = std::vector<i32>{1, 1, 2, -1, 3}[pick(5)];
        auto num = [&](i32 v) { return isFloat ? fbits(static_cast<float>(v)) : static_cast<u32>(v); };
        imm(dst(s_.add(182), SCM_HK_TEMP, c, "x"), 0, num(start));
        s_.add(176);
        const u32 cmp = isFloat ? std::vector<u32>{177, 157}[pick(2)] : std::vector<u32>{162, 161, 207, 208}[pick(4)];
        const bool counterFirst = pick(3) != 0;
        INSTR_DESCRIPTOR* h = dst(s_.add(cmp), SCM_HK_TEMP, t, "x");
        src(h, counterFirst ? 0 : 1, SCM_HK_TEMP, c, "x");
        imm(h, counterFirst ? 1 : 0, num(limit));
        src(s_.add(131), 0, SCM_HK_TEMP, t, "x")->control = pick(2) ? kZ : kNZ;
        counters_.push_back(c);
        block(depth + 1, 2 + pick(4));
        counters_.pop_back();
        INSTR_DESCRIPTOR* inc = dst(s_.add(isFloat ? 128 : 158), SCM_HK_TEMP, c, "x");
        src(inc, 0, SCM_HK_TEMP, c, "x");
        imm(inc, 1, num(step));
        s_.add(150);
    }

    void block(u32 depth, u32 n) {
        for (u32 i = 0; i < n; ++i) {
            const u32 k = pick(20);
            if (depth < 3 && k == 0) {
                src(s_.add(159), 0, pick(2) ? SCM_HK_INPUT : SCM_HK_TEMP, pick(2), "x")->control = pick(2) ? kZ : kNZ;
                block(depth + 1, 1 + pick(3));
                if (pick(2)) {
                    s_.add(146);
                    block(depth + 1, 1 + pick(3));
                }
                s_.add(149);
            } else if (depth < 2 && k <= 2) {
                countedLoop(depth);
            } else if (depth < 3 && k == 3) {
                // An open loop leaving on an input: may not finish.
                s_.add(176);
                block(depth + 1, 1 + pick(2));
                src(s_.add(131), 0, SCM_HK_INPUT, pick(2), "x")->control = pick(2) ? kZ : kNZ;
                s_.add(150);
            } else if (depth < 3 && k == 4) {
                src(s_.add(204), 0, pick(2) ? SCM_HK_INPUT : SCM_HK_TEMP, pick(2), "x");
                for (u32 c = 0; c < 2; ++c) {
                    imm(s_.add(134), 0, pick(3));
                    block(depth + 1, 1 + pick(2));
                    if (pick(3))
                        s_.add(130);
                }
                s_.add(138);
                block(depth + 1, 1);
                s_.add(130);
                s_.add(151);
            } else if (k == 5 && pick(4) == 0) {
                src(s_.add(191), 0, SCM_HK_INPUT, pick(2), "x")->control = pick(2) ? kZ : kNZ;
            } else {
                alu();
            }
        }
    }

    void program() {
        for (u32 r = 0; r < 6; ++r)
            imm(dst(s_.add(182), SCM_HK_TEMP, r), 0, value());
        for (u32 x = 0; x < 4; ++x)
            imm(dst(s_.add(182), SCM_HK_INDEXABLE_TEMP, x), 0, value());
        block(0, 10 + pick(10));
        for (u32 r = 0; r < 6; ++r)
            src(dst(s_.add(182), SCM_HK_OUTPUT, r), 0, SCM_HK_TEMP, r);
        for (u32 x = 0; x < 4; ++x)
            src(dst(s_.add(182), SCM_HK_OUTPUT, 6 + x), 0, SCM_HK_INDEXABLE_TEMP, x);
        s_.add(190);
    }

private:
    HirShader& s_;
    std::mt19937 rng_;
    std::vector<u32> counters_;
};

using Pass = std::function<i32(SCM_SHADER_INFO_KRV*)>;

struct Named {
    const char* name;
    Pass pass;
};

const Named kPasses[] = {
    {"constant folding", [](SCM_SHADER_INFO_KRV* sh) { return scmHIRConstantPropagation_krv(sh); }},
    {"loop unfolding", [](SCM_SHADER_INFO_KRV* sh) { return scmHIRLoopUnfolding_krv(sh); }},
    {"unfolding then folding",
     [](SCM_SHADER_INFO_KRV* sh) {
         const i32 r = scmHIRLoopUnfolding_krv(sh);
         return r != SCM_OK ? r : scmHIRConstantPropagation_krv(sh);
     }},
};

// Runs the shader before and after the pass on `inputs` sets of inputs.
void differential(HirShader& s, const Pass& pass, const std::vector<std::vector<u32>>& inputs, u32 inputKind,
                  const std::string& what, int* unfinished) {
    const std::string original = scmkit::printHirListing(s.get());
    std::vector<Evaluator> before(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (size_t k = 0; k < inputs[i].size(); ++k)
            before[i].set(inputKind, static_cast<u32>(k / 4), k % 4, inputs[i][k]);
        before[i].stepLimit = 4000;
        before[i].run(s.get());
        ASSERT_FALSE(before[i].failed) << what << ": " << before[i].why << "\n" << original;
    }
    ASSERT_EQ(pass(s.get()), SCM_OK) << what;
    ASSERT_TRUE(wellLinked(s.get())) << what;
    for (size_t i = 0; i < inputs.size(); ++i) {
        Evaluator after;
        for (size_t k = 0; k < inputs[i].size(); ++k)
            after.set(inputKind, static_cast<u32>(k / 4), k % 4, inputs[i][k]);
        after.stepLimit = 4000;
        after.run(s.get());
        *unfinished += after.unfinished;
        const std::string d = hirRunsDifference(before[i], after);
        ASSERT_EQ(d, "") << what << ", inputs " << i << "\nbefore:\n" << original << "\nafter:\n" << scmkit::printHirListing(s.get());
    }
}

}  // namespace

TEST(HirPassDifferential, Dx10SeededPrograms) {
    int unfinished = 0, loopsLeft = 0, loopsBefore = 0;
    for (const Named& p : kPasses) {
        for (u32 seed = 1; seed <= 60; ++seed) {
            HirShader s(kVs40, 0, 4096);
            ASSERT_TRUE(s.ok());
            s.state()->icbData = kIcb;
            s.state()->icbVec4Count = kIcbCount;
            Gen g(s, seed);
            g.program();
            for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next)
                loopsBefore += h->opcode == 176;
            std::vector<std::vector<u32>> inputs(2, std::vector<u32>(8));
            for (auto& in : inputs)
                for (u32& v : in)
                    v = g.value();
            differential(s, p.pass, inputs, SCM_HK_INPUT, std::string(p.name) + ", seed " + std::to_string(seed),
                         &unfinished);
            if (HasFatalFailure())
                return;
            for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next)
                loopsLeft += h->opcode == 176;
        }
    }
    // The programs reach both outcomes and the unfolding takes loops away.
    EXPECT_GT(unfinished, 0);
    EXPECT_LT(loopsLeft, loopsBefore);
}

namespace {

// DX9: DEFI i0, i1; LOOP aL, i# with bodies reading aL and c[aL + k];
// nested loops, REP, IF on a boolean, BREAKC.
class Gen9 {
public:
    Gen9(HirShader& s, u32 seed) : s_(s), rng_(seed) {}
    u32 pick(u32 n) { return static_cast<u32>(rng_() % n); }

    void operand(INSTR_DESCRIPTOR* h, u32 slot) {
        const u32 k = pick(8);
        if (k < 3) {
            src(h, slot, SCM_HK_TEMP, pick(4));
        } else if (k < 5) {
            src(h, slot, SCM_HK_CONST, pick(4));
        } else if (k == 5 && loops_ > 0) {
            src(h, slot, SCM_HK_LOOP, 0, "x");
        } else if (k == 6 && loops_ > 0) {
            src(h, slot, SCM_HK_CONST, pick(3));
            h->src[slot].relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
            src(h, SCM_HIR_SLOT_REL_LAST + slot, SCM_HK_LOOP, 0, "x");
        } else {
            src(h, slot, SCM_HK_INPUT, pick(2));
        }
        if (h->src[slot].regKind != SCM_HK_LOOP)
            swz(h->src[slot].swizzle, std::vector<const char*>{"xyzw", "x", "wzyx"}[pick(3)]);
        if (pick(5) == 0)
            h->src[slot].modifier = SCM_SRCMOD_NEG;
    }

    void alu() {
        static const u32 kOps[][2] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 2}, {10, 2}, {11, 2},
                                      {12, 2}, {13, 2}, {8, 2}, {9, 2}, {19, 1}, {88, 3}, {18, 3}};
        const auto& op = kOps[pick(sizeof(kOps) / sizeof(kOps[0]))];
        INSTR_DESCRIPTOR* h = s_.add(op[0]);
        dst(h, pick(6) == 0 ? SCM_HK_OUTPUT : SCM_HK_TEMP, pick(4), std::vector<const char*>{"xyzw", "x", "yz"}[pick(3)]);
        for (u32 k = 0; k < op[1]; ++k)
            operand(h, k);
    }

    void block(u32 depth, u32 n) {
        for (u32 i = 0; i < n; ++i) {
            const u32 k = pick(12);
            if (depth < 3 && k <= 1) {
                INSTR_DESCRIPTOR* l = s_.add(27);
                src(l, 0, SCM_HK_LOOP, 0, "x");
                src(l, 1, SCM_HK_CONSTINT, pick(2));
                loops_++;
                block(depth + 1, 1 + pick(4));
                if (pick(6) == 0) {
                    INSTR_DESCRIPTOR* b = s_.add(45);
                    src(b, 0, SCM_HK_INPUT, 0, "x");
                    src(b, 1, SCM_HK_CONST, 0, "x");
                    b->control = SCM_CMP_LT;
                }
                loops_--;
                s_.add(29);
            } else if (depth < 3 && k == 2) {
                src(s_.add(38), 0, SCM_HK_CONSTINT, pick(2));
                block(depth + 1, 1 + pick(3));
                s_.add(39);
            } else if (depth < 3 && k == 3) {
                src(s_.add(40), 0, SCM_HK_CONSTBOOL, 0, "x")->src[0].modifier = pick(2) ? SCM_SRCMOD_NOT : 0u;
                block(depth + 1, 1 + pick(2));
                if (pick(2)) {
                    s_.add(42);
                    block(depth + 1, 1 + pick(2));
                }
                s_.add(43);
            } else {
                alu();
            }
        }
    }

    void program() {
        for (u32 i = 0; i < 2; ++i) {
            INSTR_DESCRIPTOR* d = dst(s_.add(48), SCM_HK_CONSTINT, i);
            src(d, 0, SCM_HK_IMMEDIATE, 0);
            d->src[0].imm[0] = pick(5);
            d->src[0].imm[1] = pick(3);
            d->src[0].imm[2] = static_cast<u32>(static_cast<i32>(pick(4)) - 1);
            d->src[0].imm[3] = 0;
        }
        for (u32 r = 0; r < 4; ++r)
            src(dst(s_.add(1), SCM_HK_TEMP, r), 0, SCM_HK_INPUT, r & 1);
        block(0, 6 + pick(6));
        for (u32 r = 0; r < 4; ++r)
            src(dst(s_.add(1), SCM_HK_OUTPUT, r), 0, SCM_HK_TEMP, r);
        s_.add(28);
    }

private:
    HirShader& s_;
    std::mt19937 rng_;
    u32 loops_ = 0;
};

}  // namespace

TEST(HirPassDifferential, Dx9SeededLoopPrograms) {
    int unfolded = 0;
    for (u32 seed = 1; seed <= 300; ++seed) {
        HirShader s(kVs30, 0, 4096);
        ASSERT_TRUE(s.ok());
        Gen9 g(s, seed);
        g.program();
        int loops = 0;
        for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next)
            loops += h->opcode == 27;
        // Inputs v0, v1 and constants c0-c3 (c[aL + k] may reach c5), a boolean.
        std::vector<std::vector<u32>> inputs(2);
        std::mt19937 rng(seed);
        for (auto& in : inputs)
            for (u32 k = 0; k < 8; ++k)
                in.push_back(fbits(static_cast<float>(static_cast<i32>(rng() % 9) - 4) * 0.5f));
        const std::string what = "seed " + std::to_string(seed);
        // The constants and the boolean go in through a wrapper of the pass run.
        const std::string original = scmkit::printHirListing(s.get());
        std::vector<Evaluator> before(inputs.size());
        auto seedRun = [&](Evaluator& e, size_t i) {
            for (u32 k = 0; k < 8; ++k)
                e.set(SCM_HK_INPUT, k / 4, k % 4, inputs[i][k]);
            for (u32 c = 0; c < 6; ++c)
                for (u32 ch = 0; ch < 4; ++ch)
                    e.set(SCM_HK_CONST, c, ch, fbits(static_cast<float>(c * 4 + ch) - 5.0f));
            e.set(SCM_HK_CONSTBOOL, 0, 0, static_cast<u32>(i & 1));
            e.stepLimit = 4000;
            e.run(s.get());
        };
        for (size_t i = 0; i < inputs.size(); ++i) {
            seedRun(before[i], i);
            ASSERT_FALSE(before[i].failed) << what << ": " << before[i].why << "\n" << original;
        }
        ASSERT_EQ(scmHIRLoopUnfolding_krv(s.get()), SCM_OK) << what;
        ASSERT_TRUE(wellLinked(s.get()));
        int left = 0;
        for (INSTR_DESCRIPTOR* h = scmHirFirst_krv(s.get()); h != nullptr; h = h->next)
            left += h->opcode == 27;
        unfolded += loops - left;
        for (size_t i = 0; i < inputs.size(); ++i) {
            Evaluator after;
            seedRun(after, i);
            ASSERT_EQ(hirRunsDifference(before[i], after), "")
                << what << ", inputs " << i << "\nbefore:\n" << original << "\nafter:\n" << scmkit::printHirListing(s.get());
        }
    }
    EXPECT_GT(unfolded, 100);
}
