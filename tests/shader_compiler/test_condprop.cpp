// HIR condition propagation and run-once loop removal: the documented cases,
// the cases where the plain walk would be wrong (loops, calls, stacked and
// default CASE labels, immediates, tested channels), bad nesting, memory
// failures, and random structured programs checked on the evaluator.

#include <gtest/gtest.h>

#include "hirprep_test_util.h"
#include "scm_condprop.h"

using namespace hirtest;

namespace {

// Appends an IF on a temporary. sw names the channels read and test goes into control, where kNZ
// enters the branch on a nonzero value and kZ on zero. The caller must add the matching ENDIF.
INSTR_DESCRIPTOR* ifOn(HirShader& s, u32 test, u32 reg = 0, const char* sw = "x") {
    INSTR_DESCRIPTOR* h = src(s.add(SCM_HOP_IF), 0, SCM_HK_TEMP, reg, sw);
    h->control = test;
    return h;
}

INSTR_DESCRIPTOR* set(HirShader& s, u32 d, const char* m, u32 value) {
    return imm(dst(s.add(SCM_HOP_MOV), SCM_HK_TEMP, d, m), 0, value);
}

// Adds one to the named channel of rd. The source has the full xyzw swizzle, so each channel
// written reads itself: with m = "y", r1.y becomes r1.y + 1.
INSTR_DESCRIPTOR* inc(HirShader& s, u32 d, const char* m = "x") {
    return imm(src(dst(s.add(158), SCM_HK_TEMP, d, m), 0, SCM_HK_TEMP, d, "xyzw"), 1, 1);
}

u32 run(HirShader& s) { return scmHIRConditionPropagation_krv(s.get()); }

// Starting values for the evaluator: zero and nonzero for the IF tests, 1 and 2 to hit CASE
// labels, and 5 to match none of the labels used here, so that DEFAULT is reached.
const std::vector<u32> kSmall = {0u, 1u, 2u, 5u};

}  // namespace

TEST(CondProp, ShaderModel3IsLeftAlone) {
    HirShader s(kPs30);
    // The same nested pair under kPs50 loses its inner IF, so unchanged text here shows that the
    // shader version alone stops the pass.
    ifOn(s, kNZ);
    ifOn(s, kNZ);
    s.add(SCM_HOP_ENDIF);
    s.add(SCM_HOP_ENDIF);
    std::string before = text(s.get());
    EXPECT_EQ(run(s), 0u);
    EXPECT_EQ(text(s.get()), before);
}

TEST(CondProp, KnownInnerTests) {
    struct Case {
        const char* name;
        void (*build)(HirShader&);
        const char* after;
    };
    const Case cases[] = {
        {"same test: the then-branch stays",
         [](HirShader& s) {
             ifOn(s, kNZ);
             // r0.x is known to be nonzero here. The inner IF, ELSE and ENDIF go together with the
             // ELSE body, and the then-body moves up into the outer branch.
             ifOn(s, kNZ);
             set(s, 1, "x", 1);
             s.add(SCM_HOP_ELSE);
             set(s, 1, "x", 2);
             s.add(SCM_HOP_ENDIF);
             s.add(SCM_HOP_ENDIF);
         },
         "if_nz r0.x | mov r1.x, l(1) | endif"},
        {"opposite test: the inner IF goes",
         [](HirShader& s) {
             ifOn(s, kNZ);
             // Zero is impossible inside if_nz, and there is no ELSE to keep, so nothing is left.
             // The outer IF stays even though it is now empty.
             ifOn(s, kZ);
             set(s, 1, "x", 1);
             s.add(SCM_HOP_ENDIF);
             s.add(SCM_HOP_ENDIF);
         },
         "if_nz r0.x | endif"},
        {"in the ELSE branch the opposite test runs",
         [](HirShader& s) {
             ifOn(s, kNZ);
             set(s, 1, "x", 1);
             s.add(SCM_HOP_ELSE);
             // Control reaches the ELSE only when r0.x is zero, so what is known flips at the ELSE
             // and this if_z holds.
             ifOn(s, kZ);
             set(s, 1, "x", 2);
             s.add(SCM_HOP_ENDIF);
             s.add(SCM_HOP_ENDIF);
         },
         "if_nz r0.x | mov r1.x, l(1) | else | mov r1.x, l(2) | endif"},
        {"a write to the tested channel leaves it undecided",
         [](HirShader& s) {
             ifOn(s, kNZ);
             set(s, 0, "x", 0);
             // Knowledge about r0.x ends at the write. The pass does not use the written 0 to
             // decide the test either, so the IF survives as it was.
             ifOn(s, kNZ);
             set(s, 1, "x", 1);
             s.add(SCM_HOP_ENDIF);
             s.add(SCM_HOP_ENDIF);
         },
         "if_nz r0.x | mov r0.x, l(0) | if_nz r0.x | mov r1.x, l(1) | endif | endif"},
        {"a write to another channel does not",
         [](HirShader& s) {
             ifOn(s, kNZ);
             set(s, 0, "y", 0);
             // Knowledge is kept per channel: the write hit r0.y while the test reads r0.x.
             ifOn(s, kNZ);
             set(s, 1, "x", 1);
             s.add(SCM_HOP_ENDIF);
             s.add(SCM_HOP_ENDIF);
         },
         "if_nz r0.x | mov r0.y, l(0) | mov r1.x, l(1) | endif"},
        {"a dead branch loses everything nested in it",
         [](HirShader& s) {
             ifOn(s, kNZ);
             ifOn(s, kZ);
             // Removal has to count nesting. If it stopped at the first ENDIF, which closes this
             // inner IF, the loop and the outer ENDIF of the dead branch would be left behind.
             ifOn(s, kNZ, 3);
             set(s, 1, "x", 1);
             s.add(SCM_HOP_ELSE);
             set(s, 1, "x", 2);
             s.add(SCM_HOP_ENDIF);
             s.add(SCM_HOP_LOOP);
             s.add(SCM_HOP_BREAK);
             s.add(SCM_HOP_ENDLOOP);
             s.add(SCM_HOP_ENDIF);
             set(s, 2, "x", 3);
             s.add(SCM_HOP_ENDIF);
         },
         "if_nz r0.x | mov r2.x, l(3) | endif"},
        {"the outermost IF is never resolved",
         [](HirShader& s) {
             ifOn(s, kNZ);
             s.add(SCM_HOP_ENDIF);
             // The first IF is closed, so its knowledge is gone. Both paths arrive here, and r0.x
             // may be either zero or nonzero.
             ifOn(s, kNZ);
             s.add(SCM_HOP_ENDIF);
         },
         "if_nz r0.x | endif | if_nz r0.x | endif"},
        {"a switch on the tested register resolves to its CASE",
         [](HirShader& s) {
             ifOn(s, kZ);
             // if_z fixes r0.x at exactly 0, which is enough to pick a label. Only the body of
             // case 0 remains, and its BREAK goes as well because there is no longer a switch to
             // leave.
             src(s.add(SCM_HOP_SWITCH), 0, SCM_HK_TEMP, 0, "x");
             imm(s.add(SCM_HOP_CASE), 0, 0);
             set(s, 1, "x", 1);
             s.add(SCM_HOP_BREAK);
             imm(s.add(SCM_HOP_CASE), 0, 1);
             set(s, 1, "x", 2);
             s.add(SCM_HOP_BREAK);
             s.add(SCM_HOP_ENDSWITCH);
             s.add(SCM_HOP_ENDIF);
         },
         "if_z r0.x | mov r1.x, l(1) | endif"},
        {"immediates with other values do not match",
         [](HirShader& s) {
             // Both operands are immediates, so comparing only the operand kind would call them
             // the same. The inner test would then count as true although l(0) never passes if_nz,
             // and the mov would run.
             imm(s.add(SCM_HOP_IF), 0, 1)->control = kNZ;
             imm(s.add(SCM_HOP_IF), 0, 0)->control = kNZ;
             set(s, 1, "x", 1);
             s.add(SCM_HOP_ENDIF);
             s.add(SCM_HOP_ENDIF);
         },
         "if_nz l(1) | if_nz l(0) | mov r1.x, l(1) | endif | endif"},
        {"a call may write the tested register",
         [](HirShader& s) {
             ifOn(s, kNZ);
             // The callee can write any temporary, so everything known about registers must be
             // dropped at the call.
             label(s.add(SCM_HOP_CALL), 0);
             ifOn(s, kNZ);
             set(s, 1, "x", 1);
             s.add(SCM_HOP_ENDIF);
             s.add(SCM_HOP_ENDIF);
         },
         "if_nz r0.x | call l0 | if_nz r0.x | mov r1.x, l(1) | endif | endif"},
        {"the channel tested, not only the channels named",
         [](HirShader& s) {
             // Both operands name the channels x and y, but r0.xy tests x and r0.yx tests y.
             // Knowing that x is nonzero says nothing about y, so the inner IF has to stay.
             ifOn(s, kNZ, 0, "xy");
             ifOn(s, kZ, 0, "yx");
             set(s, 1, "x", 1);
             s.add(SCM_HOP_ENDIF);
             s.add(SCM_HOP_ENDIF);
         },
         "if_nz r0.xy | if_z r0.yx | mov r1.x, l(1) | endif | endif"},
    };
    for (const Case& c : cases) {
        HirShader s(kPs50);
        c.build(s);
        ASSERT_EQ(run(s), 0u) << c.name;
        EXPECT_EQ(text(s.get()), c.after) << c.name;
        EXPECT_TRUE(wellLinked(s.get())) << c.name;
        // The text pins the exact form; this run also compares the results of the program before
        // and after the pass for the starting values. build is handed over as a function because
        // the program has to be made afresh.
        expectSameResults(kPs50, c.build, [](HirShader& h) { ASSERT_EQ(run(h), 0u); }, kSmall, 12);
    }
}

// Trace with r0.x = 1: the first pass increments r1, clears r0.x and sets r5 to 1, and 1 & 2 = 0
// keeps looping. In the second pass the inner test fails, r5 becomes 2 and the loop ends, so r1
// grew once. Without the inner IF it would grow twice. A write further down the loop body must
// therefore undo knowledge at the top of the body.
TEST(CondProp, LoopWritesReachEarlierTestsOfTheNextIteration) {
    // if_nz r0.x { loop { if_nz r0.x { r1++ } ; r0.x = 0 ; r5++ ; break when r5 & 2 } }
    auto build = [](HirShader& s) {
        set(s, 5, "x", 0);
        ifOn(s, kNZ);
        s.add(SCM_HOP_LOOP);
        ifOn(s, kNZ);
        inc(s, 1);
        s.add(SCM_HOP_ENDIF);
        set(s, 0, "x", 0);
        inc(s, 5);
        imm(src(dst(s.add(SCM_HOP_AND), SCM_HK_TEMP, 6, "x"), 0, SCM_HK_TEMP, 5, "x"), 1, 2);
        src(s.add(SCM_HOP_BREAKC), 0, SCM_HK_TEMP, 6, "x")->control = kNZ;
        s.add(SCM_HOP_ENDLOOP);
        s.add(SCM_HOP_ENDIF);
    };
    HirShader s(kPs50);
    build(s);
    std::string before = text(s.get());
    ASSERT_EQ(run(s), 0u);
    EXPECT_EQ(text(s.get()), before);
    // All starting values are nonzero, so the outer IF is entered and the loop really runs.
    expectSameResults(kPs50, build, [](HirShader& h) { ASSERT_EQ(run(h), 0u); }, {1u, 2u, 3u}, 6);
}

TEST(CondProp, SwitchesWhoseCaseCodeIsShared) {
    struct Case {
        const char* name;
        u32 test;
        // Adds only what stands between SWITCH and ENDSWITCH. The loop below wraps it in an IF on
        // r0.x with the given test, which is where the knowledge comes from.
        void (*body)(HirShader&);
    };
    const Case cases[] = {
        {"stacked labels", kZ,
         [](HirShader& s) {
             // Case 1 cannot match when r0.x is 0, but it shares its code with case 0. Only the
             // label may go; deleting up to the next BREAK would lose the mov.
             imm(s.add(SCM_HOP_CASE), 0, 1);
             imm(s.add(SCM_HOP_CASE), 0, 0);
             set(s, 1, "x", 7);
             s.add(SCM_HOP_BREAK);
         }},
        {"default", kZ,
         [](HirShader& s) {
             imm(s.add(SCM_HOP_CASE), 0, 1);
             set(s, 1, "x", 1);
             s.add(SCM_HOP_BREAK);
             // Zero matches no CASE here, so the value lands in DEFAULT and r1.x must become 2.
             s.add(SCM_HOP_DEFAULT);
             set(s, 1, "x", 2);
             s.add(SCM_HOP_BREAK);
         }},
        {"fall-through", kZ,
         [](HirShader& s) {
             imm(s.add(SCM_HOP_CASE), 0, 0);
             set(s, 1, "x", 1);
             // The matching case 0 has no BREAK and runs on into this body: r1.x is set to 1 and
             // then raised to 2. Cutting the code at the next label would leave 1.
             imm(s.add(SCM_HOP_CASE), 0, 1);
             inc(s, 1);
             s.add(SCM_HOP_BREAK);
         }},
        {"an undecided case before one known not to match", kNZ,
         [](HirShader& s) {
             // if_nz says only that r0.x is not 0. It may or may not be 1, so this case stays
             // undecided while case 0 below is impossible.
             imm(s.add(SCM_HOP_CASE), 0, 1);
             set(s, 1, "x", 1);
             s.add(SCM_HOP_BREAK);
             imm(s.add(SCM_HOP_CASE), 0, 0);
             set(s, 1, "x", 2);
             s.add(SCM_HOP_BREAK);
         }},
        {"a break inside a case body", kZ,
         [](HirShader& s) {
             imm(s.add(SCM_HOP_CASE), 0, 0);
             ifOn(s, kNZ, 2);
             // This BREAK leaves the switch from inside an IF on r2.x. If the switch were
             // dissolved around its matching case, the BREAK would have nothing of its own to
             // leave, and the mov after it would no longer be skipped correctly.
             s.add(SCM_HOP_BREAK);
             s.add(SCM_HOP_ENDIF);
             set(s, 1, "x", 4);
             s.add(SCM_HOP_BREAK);
         }},
    };
    for (const Case& c : cases) {
        auto build = [&](HirShader& s) {
            ifOn(s, c.test);
            src(s.add(SCM_HOP_SWITCH), 0, SCM_HK_TEMP, 0, "x");
            c.body(s);
            s.add(SCM_HOP_ENDSWITCH);
            s.add(SCM_HOP_ENDIF);
        };
        SCOPED_TRACE(c.name);
        expectSameResults(kPs50, build, [](HirShader& h) { ASSERT_EQ(run(h), 0u); }, kSmall, 16);
    }
    // The undecided case stays conditional; the one known not to match goes.
    HirShader s(kPs50);
    ifOn(s, kNZ);
    src(s.add(SCM_HOP_SWITCH), 0, SCM_HK_TEMP, 0, "x");
    // Picks the undecided case by its position in the table, so this index has to follow if
    // entries are added before it or reordered.
    cases[3].body(s);
    s.add(SCM_HOP_ENDSWITCH);
    s.add(SCM_HOP_ENDIF);
    ASSERT_EQ(run(s), 0u);
    EXPECT_EQ(text(s.get()), "if_nz r0.x | switch r0.x | case l(1) | mov r1.x, l(1) | break | endswitch | endif");
}

TEST(CondProp, RunOnceLoops) {
    struct Case {
        const char* name;
        void (*build)(HirShader&);
        const char* after;
    };
    const Case cases[] = {
        {"body ending in its only break",
         [](HirShader& s) {
             s.add(SCM_HOP_LOOP);
             set(s, 1, "x", 1);
             // The first pass always ends here, so the body runs exactly once and can stand
             // without LOOP, BREAK and ENDLOOP.
             s.add(SCM_HOP_BREAK);
             s.add(SCM_HOP_ENDLOOP);
         },
         "mov r1.x, l(1)"},
        {"a BREAKC besides the final BREAK",
         [](HirShader& s) {
             s.add(SCM_HOP_LOOP);
             // This is a second way out of the loop. Unwrapped, the BREAKC would have no loop to
             // leave, so the loop is kept although it cannot repeat.
             src(s.add(SCM_HOP_BREAKC), 0, SCM_HK_TEMP, 0, "x")->control = kNZ;
             s.add(SCM_HOP_BREAK);
             s.add(SCM_HOP_ENDLOOP);
         },
         "loop | breakc_nz r0.x | break | endloop"},
        {"a break of a switch in the loop does not count",
         [](HirShader& s) {
             s.add(SCM_HOP_LOOP);
             src(s.add(SCM_HOP_SWITCH), 0, SCM_HK_TEMP, 0, "x");
             imm(s.add(SCM_HOP_CASE), 0, 0);
             // This BREAK belongs to the switch, so the loop still has a single break of its own.
             // The loop goes, and the switch keeps its BREAK.
             s.add(SCM_HOP_BREAK);
             s.add(SCM_HOP_ENDSWITCH);
             s.add(SCM_HOP_BREAK);
             s.add(SCM_HOP_ENDLOOP);
         },
         "switch r0.x | case l(0) | break | endswitch"},
        {"an inner loop's break does not count for the outer loop",
         [](HirShader& s) {
             s.add(SCM_HOP_LOOP);
             s.add(SCM_HOP_LOOP);
             // The BREAKC belongs to the inner loop, which can repeat and stays. The outer loop's
             // only break is the final one, so just the outer pair is removed.
             src(s.add(SCM_HOP_BREAKC), 0, SCM_HK_TEMP, 0, "x")->control = kNZ;
             inc(s, 1);
             s.add(SCM_HOP_ENDLOOP);
             s.add(SCM_HOP_BREAK);
             s.add(SCM_HOP_ENDLOOP);
         },
         "loop | breakc_nz r0.x | iadd r1.x, r1.xyzw, l(1) | endloop"},
        {"after a CONTINUE anywhere, no loop goes",
         [](HirShader& s) {
             s.add(SCM_HOP_LOOP);
             src(s.add(SCM_HOP_BREAKC), 0, SCM_HK_TEMP, 0, "x")->control = kNZ;
             s.add(SCM_HOP_CONTINUE);
             s.add(SCM_HOP_ENDLOOP);
             // On its own this loop would be removed like the first case in the table. It stays
             // because a CONTINUE was seen earlier, even though that one sits in another loop that
             // is already closed.
             s.add(SCM_HOP_LOOP);
             s.add(SCM_HOP_BREAK);
             s.add(SCM_HOP_ENDLOOP);
         },
         "loop | breakc_nz r0.x | continue | endloop | loop | break | endloop"},
    };
    // Only the text and the links are compared here. No loop in the table changes r0.x, so with
    // r0.x = 0 the programs with the inner loop and with the CONTINUE would never end on an
    // evaluator.
    for (const Case& c : cases) {
        HirShader s(kPs50);
        c.build(s);
        ASSERT_EQ(run(s), 0u) << c.name;
        EXPECT_EQ(text(s.get()), c.after) << c.name;
        EXPECT_TRUE(wellLinked(s.get())) << c.name;
    }
}

TEST(CondProp, BadNestingIsRefused) {
    struct Case {
        const char* name;
        void (*build)(HirShader&);
    };
    const Case cases[] = {
        {"ENDIF without IF", [](HirShader& s) { s.add(SCM_HOP_ENDIF); }},
        {"ENDSWITCH closing an IF",
         [](HirShader& s) {
             ifOn(s, kNZ);
             s.add(SCM_HOP_ENDSWITCH);
         }},
        {"ENDLOOP without LOOP", [](HirShader& s) { s.add(SCM_HOP_ENDLOOP); }},
        {"IFs nested beyond the levels followed",
         [](HirShader& s) {
             // One level more than the pass follows. Refusing is the required answer, as opposed
             // to writing past its tables or silently losing track.
             for (u32 i = 0; i < SCM_CONDPROP_LEVELS + 1; ++i)
                 ifOn(s, kNZ, i % 8);
         }},
        {"loops nested beyond the levels followed",
         [](HirShader& s) {
             for (u32 i = 0; i < SCM_CONDPROP_LEVELS + 1; ++i)
                 s.add(SCM_HOP_LOOP);
         }},
    };
    for (const Case& c : cases) {
        HirShader s(kPs50, 0, 256);
        c.build(s);
        EXPECT_EQ(run(s), static_cast<u32>(SCM_E_NOTSUPPORTED)) << c.name;
    }
    // The other side of the limit: exactly SCM_CONDPROP_LEVELS nested IFs, all closed again, must
    // be accepted.
    HirShader ok(kPs50, 0, 256);
    for (u32 i = 0; i < SCM_CONDPROP_LEVELS; ++i)
        ifOn(ok, kNZ, i % 8);
    for (u32 i = 0; i < SCM_CONDPROP_LEVELS; ++i)
        ok.add(SCM_HOP_ENDIF);
    EXPECT_EQ(run(ok), 0u);
}

TEST(CondProp, OutOfMemoryFreesWhatWasTaken) {
    // Fails a different allocation each time. Every n up to 6 must report the failure, so the pass
    // has to make at least six allocations for this small program; if it comes to need fewer, the
    // upper bound has to follow.
    for (uint64_t n = 1; n <= 6; ++n) {
        HirShader s(kPs50);
        ifOn(s, kNZ);
        ifOn(s, kNZ);
        s.add(SCM_HOP_ENDIF);
        s.add(SCM_HOP_ENDIF);
        s.fake.failAt(n);
        // Read after the program is built, so the shader's own blocks are in the count. An equal
        // number after the failed run means the pass gave back what it had taken.
        uint64_t live = s.fake.liveBlocks();
        EXPECT_EQ(run(s), static_cast<u32>(SCM_E_OUTOFMEMORY)) << n;
        EXPECT_EQ(s.fake.liveBlocks(), live) << n;
    }
}

// ---------------------------------------------------------------------------
// Random structured programs.
// ---------------------------------------------------------------------------
namespace {

// Writes nested programs that are well formed by construction: each block closes what it opens.
// The random writes touch r0 to r3 and only their x and y channels, and r7 is left to the loop
// counters, so no generated body can keep a loop from ending.
class Generator {
public:
    explicit Generator(u32 seed) : rng_(seed) {}
    void program(HirShader& s) { block(s, 0, 8); }

private:
    std::mt19937 rng_;
    // Number of loops open around the current point, not the number made so far; it falls again
    // when a loop is closed.
    int loops_ = 0;
    // Gives 0 to n - 1, so n must not be zero.
    u32 pick(u32 n) { return rng_() % n; }
    const char* chan() { return pick(2) ? "x" : "y"; }

    void block(HirShader& s, int depth, int length) {
        for (int i = 0; i < length; ++i) {
            // From depth 5 on only the three plain writes can be chosen, which ends the recursion.
            u32 what = depth >= 5 ? pick(3) : pick(9);
            switch (what) {
            case 0: set(s, pick(4), chan(), pick(3)); break;
            case 1: inc(s, 1 + pick(3), chan()); break;
            case 2: set(s, 0, chan(), pick(2)); break;   // writes a tested register
            case 3: case 4: {
                // Tests read r0 or r1 in x or y, the same few channels the writes hit, so known,
                // undecided and overwritten tests all come up often.
                ifOn(s, pick(2) ? kNZ : kZ, pick(2), chan());
                block(s, depth + 1, 1 + static_cast<int>(pick(3)));
                if (pick(2)) {
                    s.add(SCM_HOP_ELSE);
                    block(s, depth + 1, 1 + static_cast<int>(pick(3)));
                }
                s.add(SCM_HOP_ENDIF);
                break;
            }
            case 5: case 6: {
                src(s.add(SCM_HOP_SWITCH), 0, SCM_HK_TEMP, pick(2), chan());
                u32 cases = 1 + pick(3);
                for (u32 k = 0; k < cases; ++k) {
                    imm(s.add(SCM_HOP_CASE), 0, k);
                    // Moves on to the next label without a body, so both labels share the code
                    // that follows.
                    if (pick(4) == 0)
                        continue;   // a stacked label
                    block(s, depth + 1, 1 + static_cast<int>(pick(2)));
                    if (pick(5))
                        s.add(SCM_HOP_BREAK);   // otherwise falls through
                }
                if (pick(3) == 0) {
                    s.add(SCM_HOP_DEFAULT);
                    block(s, depth + 1, 1);
                }
                // Added whatever came before, so that a last body that falls through, or a last
                // label without a body, still ends in a BREAK.
                s.add(SCM_HOP_BREAK);
                s.add(SCM_HOP_ENDSWITCH);
                break;
            }
            case 7: {
                // Leaves the C++ switch with nothing added for this step. Together with the short
                // loops this bounds the running time.
                if (loops_ >= 2)
                    break;
                // A loop that runs at most three times, counted in r7.w.
                loops_++;
                set(s, 7, "w", 0);
                s.add(SCM_HOP_LOOP);
                block(s, depth + 1, 1 + static_cast<int>(pick(3)));
                inc(s, 7, "w");
                // Bit 1 of the counter ends the loop: 1 & 2 = 0 goes on, 2 & 2 = 2 leaves. A
                // nested loop shares r7.w and resets it, but leaves it at 1 or 2. The outer
                // increment then gives 2 or 3, both with the bit set, so the outer loop ends too.
                imm(src(dst(s.add(SCM_HOP_AND), SCM_HK_TEMP, 7, "z"), 0, SCM_HK_TEMP, 7, "w"), 1, 2);
                src(s.add(SCM_HOP_BREAKC), 0, SCM_HK_TEMP, 7, "z")->control = kNZ;
                if (pick(2))
                    s.add(SCM_HOP_BREAK);   // a run-once loop
                s.add(SCM_HOP_ENDLOOP);
                loops_--;
                break;
            }
            default: {
                ifOn(s, pick(2) ? kNZ : kZ, pick(2), chan());
                s.add(SCM_HOP_ENDIF);
                break;
            }
            }
        }
    }
};

}  // namespace

TEST(CondProp, RandomProgramsKeepTheirResults) {
    for (u32 seed = 1; seed <= 300; ++seed) {
        auto build = [seed](HirShader& s) {
            // A new generator for every call: build can run more than once per seed, and each call
            // must produce the same program for the results to be comparable.
            Generator g(seed);
            g.program(s);
        };
        SCOPED_TRACE("seed " + std::to_string(seed));
        expectSameResults(
            kPs50, build, [](HirShader& h) { ASSERT_EQ(run(h), 0u); }, kSmall, 8, seed);
        // A fatal assertion inside the helper returns only from the helper, so the loop has to
        // check for it and stop at the first failing seed.
        if (HasFatalFailure())
            return;
    }
}
