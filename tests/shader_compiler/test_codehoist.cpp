// Code hoisting of input loads: row 7 (loads very busy at a block's exit)
// against a plain set fixpoint on the data-flow kit's programs; the worked
// cases, each also run on the MIR interpreter before and after; seeded
// programs of repeated loads through the pass, alone and followed by lazy
// code motion; running out of memory at every allocation.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kit/dataflow_oracle.h"
#include "kit/lcm_gen.h"
#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "scm_dfa.h"
#include "scm_redundancy.h"

using namespace scmkit;

namespace {

typedef std::set<uint32_t> Set;

// Test-owned very-busy vectors of every used block of routine r.
class VebVectors {
public:
    // Attaches random load, kill and solution vectors to the blocks of one routine, so the
    // backward analysis can run on inputs that no table or program produced. The blocks hold raw
    // pointers into this object, so it must be destroyed before the shader it was built on.
    VebVectors(SCM_SHADER_INFO_KRV* sh, uint32_t n, uint32_t seed, uint32_t routine) : sh_(sh), n_(n), routine_(routine) {
        // One word more than n bits need: n = 33 gives 64 / 32 + 1 = 3 words, of which two carry
        // bits. The fill loop below stops before the spare word, which starts at zero.
        stride_ = (n + 31) / 32 + 1;
        std::mt19937 rng(seed * 31u + routine);
        ROUTINE_KRV* rt = &sh->compileState->routines[routine];
        // The scan stops at the first unused block, so the position in recs_ equals the block
        // number, and at() relies on that.
        for (uint32_t b = 0; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            auto store = std::make_unique<std::vector<uint32_t>>(3u * stride_, 0u);
            // Anding two draws sets a bit with probability 1/4, against 1/2 for a single draw. The
            // random start of the third vector shows up an analysis that reads its old solution
            // instead of initialising it. Bits from n up to the end of the last filled word are
            // random as well, and bits() ignores them.
            for (uint32_t i = 0; i + 1 < stride_; ++i) {
                (*store)[i] = rng() & rng();              // loads: sparse
                (*store)[stride_ + i] = rng() & rng();    // kills
                (*store)[2 * stride_ + i] = rng();        // the old solution, overwritten
            }
            uint32_t* v = store->data();
            recs_.push_back({v, v + stride_, v + 2 * stride_});
            stores_.push_back(std::move(store));
        }
        // The addresses are taken only after the last push_back, because a growing recs_ moves its
        // records and would leave earlier pointers dangling.
        for (uint32_t b = 0; b < recs_.size(); ++b)
            rt->blocks[b].vebVectors = &recs_[b];
    }
    // A copy would clear the same block pointers in its own destructor while the other object is
    // still in use.
    VebVectors(const VebVectors&) = delete;
    VebVectors& operator=(const VebVectors&) = delete;
    // Detaches the records from the blocks before the vectors die, so that later code on the same
    // shader finds null rather than freed memory.
    ~VebVectors() {
        ROUTINE_KRV* rt = &sh_->compileState->routines[routine_];
        for (uint32_t b = 0; b < recs_.size(); ++b)
            rt->blocks[b].vebVectors = nullptr;
    }
    // Bit i sits in word i / 32 at position i % 32, so load 37 is bit 5 of word 1. Stopping at n
    // keeps the random padding bits out of the comparison.
    Set bits(const uint32_t* v) const {
        Set out;
        for (uint32_t i = 0; i < n_; ++i)
            if ((v[i / 32] >> (i % 32)) & 1u)
                out.insert(i);
        return out;
    }
    const VEB_VECTORS_KRV& at(uint32_t b) const { return recs_[b]; }

private:
    SCM_SHADER_INFO_KRV* sh_;
    uint32_t n_, routine_, stride_;
    std::vector<VEB_VECTORS_KRV> recs_;
    std::vector<std::unique_ptr<std::vector<uint32_t>>> stores_;
};

// vebOut(b) = AND over successors s of (comp(s) | (out(s) - kill(s))), the
// exit block's empty, iterated from all ones over the blocks reachable from 0.
std::map<uint32_t, Set> oracleVeb(SCM_SHADER_INFO_KRV* sh, uint32_t r, const VebVectors& v, uint32_t n) {
    BASIC_BLOCK* bl = sh->compileState->routines[r].blocks;
    std::vector<uint32_t> reach;
    std::set<uint32_t> seen{0};
    std::vector<uint32_t> work{0};
    // The insert into seen succeeds once per block, so a block enters the worklist once even when
    // several edges or a loop lead to it.
    while (!work.empty()) {
        uint32_t b = work.back();
        work.pop_back();
        reach.push_back(b);
        for (uint32_t s : bl[b].succ)
            if (s != SCM_NONE && seen.insert(s).second)
                work.push_back(s);
    }
    Set all;
    for (uint32_t i = 0; i < n; ++i)
        all.insert(i);
    std::map<uint32_t, Set> out;
    // Starting from the full set yields the greatest solution. Around a loop this matters: a block
    // that branches to itself and to a block loading x keeps x if it does not kill it, whereas a
    // start from empty would never let x in.
    for (uint32_t b : reach)
        out[b] = all;
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t b : reach) {
            // Block 1 is the exit. Its accumulator starts empty, and since the meet can only
            // remove elements it stays empty.
            Set acc = b == 1 ? Set() : all;
            for (uint32_t s : bl[b].succ) {
                // An empty successor slot must be skipped, not met as an empty set, which would
                // wipe out the result of the real successors.
                if (s == SCM_NONE || !seen.count(s))
                    continue;
                // What is very busy at the entry of s. With comp {1}, kill {1, 2} and out {2, 3}
                // the term is {1, 3}: load 1 survives its own kill because comp is added without
                // looking at kill.
                Set term = v.bits(v.at(s).vebComp);
                for (uint32_t x : out[s])
                    if (!v.bits(v.at(s).vebKill).count(x))
                        term.insert(x);
                Set meet;
                for (uint32_t x : acc)
                    if (term.count(x))
                        meet.insert(x);
                acc = meet;
            }
            // Sets only shrink from round to round, so the iteration ends. Updating out in place
            // changes the number of rounds but not the solution.
            if (acc != out[b]) {
                out[b] = acc;
                changed = true;
            }
        }
    }
    return out;
}

// Collects the instructions into a vector, so callers can walk them without following links. The
// walk ends at lastMir even if that instruction has a next, and an empty routine gives an empty
// vector.
std::vector<MIR_INST_KRV*> listOf(SCM_SHADER_INFO_KRV* sh, uint32_t r = 0) {
    std::vector<MIR_INST_KRV*> v;
    ROUTINE_KRV* rt = &sh->compileState->routines[r];
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
        v.push_back(m);
        if (m == rt->lastMir)
            break;
    }
    return v;
}

// A text snapshot of every routine in order. Comparing one from before the pass with one from
// after shows whether an instruction was added, removed, moved or visibly altered.
std::vector<std::string> listing(SCM_SHADER_INFO_KRV* sh) {
    std::vector<std::string> out;
    for (uint32_t r = 0; r < sh->routineCount; ++r)
        for (MIR_INST_KRV* m : listOf(sh, r))
            out.push_back(printMir(m));
    return out;
}

// Both ends of the range belong to it.
bool isPassTemp(uint32_t reg) { return reg >= SCM_PASS_TEMP_FIRST && reg <= SCM_PASS_TEMP_LAST; }

// Names the first piece of working data still attached to the compile state, or returns an empty
// string if there is none. It scans the whole block capacity, used or not, and tolerates a routine
// without a block array.
std::string leftovers(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->vebTable != nullptr)
        return "the very-busy table";
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        for (uint32_t b = 0; rt->blocks != nullptr && b < rt->blockCapacity; ++b)
            if (rt->blocks[b].vebVectors != nullptr)
                return "vectors of block " + std::to_string(b);
        if (rt->crfFlow.blocks != nullptr || rt->otherFlow.blocks != nullptr)
            return "flow records of routine " + std::to_string(r);
    }
    return "";
}

constexpr uint32_t kVertex = 0xFFFE0500u;

}  // namespace

TEST(CodeHoist, RowSevenAgreesWithASetFixpointOnTheOracleKitsPrograms) {
    uint64_t nonTrivial = 0, programs = 0;
    for (uint32_t seed = 0; seed < 400 && programs < 60; ++seed) {
        // The oracle follows successor edges inside routine 0 only, so programs with several
        // routines, and below those with calls, are passed over and not counted.
        if (randomRoutineCount(seed) != 1)
            continue;
        MirKit kit(kVertex, 1);
        FlowProgram p(kit);
        ASSERT_EQ(buildRandomProgram(kit, p, seed), SCM_OK) << seed;
        bool calls = false;
        for (MIR_INST_KRV* m : kit.list(0))
            calls |= m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND;
        if (calls)
            continue;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        // Sizes run from 5 to 69, which covers vectors of one, two and three words and counts that
        // do not fill the last word.
        const uint32_t n = seed % 7 == 0 ? 5 : 20 + seed % 50;
        VebVectors v(sh, n, seed, 0);
        // The count is set by hand in place of building a table, since the analysis is tested on
        // the random vectors alone. It goes back to zero afterwards because no table stands behind
        // it.
        sh->compileState->vebCount = n;
        ASSERT_EQ(scmVebBackwardAnalysis(sh), SCM_OK) << seed;
        sh->compileState->vebCount = 0;
        const std::map<uint32_t, Set> want = oracleVeb(sh, 0, v, n);
        // The map holds just the blocks reachable from block 0, so nothing is asked of the
        // solution in unreachable ones.
        for (const auto& [b, set] : want) {
            EXPECT_EQ(v.bits(v.at(b).vebOut), set) << "seed " << seed << " block " << b;
            // Counts solutions that are neither empty nor full. Without enough of them the
            // agreement could come from an analysis that hardly computes anything.
            nonTrivial += !set.empty() && set.size() < n ? 1 : 0;
        }
        scmFreeRoutineFlowSpace(sh);
        programs++;
        if (HasFailure())
            break;
    }
    // The seed filters above could discard nearly everything, so a minimum number of compared
    // programs is required.
    EXPECT_GE(programs, 20u);
    EXPECT_GT(nonTrivial, 50u);
}

TEST(CodeHoist, RowSevenOnLoopsAndTheFlowKitsPrograms) {
    uint64_t checked = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        MirKit kit(kVertex, 1);
        ProgramShape shape;
        shape.subroutines = 0;
        shape.calls = false;
        // Even seeds use structured loops and odd seeds do not, so both loop settings go through
        // the same comparison.
        shape.structuredLoops = seed % 2 == 0;
        generateProgram(kit, seed, shape);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        // From 34 to 73 loads, so each vector spans at least two words and a result confined to
        // the first word would fail.
        const uint32_t n = 33 + seed;
        VebVectors v(sh, n, seed, 0);
        sh->compileState->vebCount = n;
        ASSERT_EQ(scmVebBackwardAnalysis(sh), SCM_OK);
        sh->compileState->vebCount = 0;
        for (const auto& [b, set] : oracleVeb(sh, 0, v, n)) {
            EXPECT_EQ(v.bits(v.at(b).vebOut), set) << "seed " << seed << " block " << b;
            checked++;
        }
        scmFreeRoutineFlowSpace(sh);
        if (HasFailure())
            break;
    }
    EXPECT_GT(checked, 200u);
}

namespace {

// The if/else fixture of the worked cases: if (c < 5) then else; join.
void diamond(MirKit& kit, const std::function<void(StructuredProgram&)>& before,
             const std::function<void(StructuredProgram&)>& thenArm,
             const std::function<void(StructuredProgram&)>& elseArm,
             const std::function<void(StructuredProgram&)>& join) {
    StructuredProgram p(kit);
    before(p);
    // Register 40 feeds the comparison, so the arms and the join must leave it alone if a case is
    // to keep its meaning.
    p.op(0, EU_OP_IADD, 40, 0x10C, 0, true);
    p.ifBegin(0, 40, SCM_CMP_LT, 5);
    thenArm(p);
    p.elseBegin(0);
    elseArm(p);
    p.ifEnd(0);
    join(p);
    p.link();
    // A fatal assertion in a helper returns from the helper only. The test has to look at
    // HasFatalFailure itself before it goes on with a half-built program.
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
}

void noCode(StructuredProgram&) {}

}  // namespace

TEST(CodeHoist, EdgeCases) {
    // One row of the table: build makes the program, the common loop below runs the pass and the
    // checks that hold for all rows, and check then judges the outcome against the listing taken
    // before the pass.
    struct Case {
        const char* name;
        uint32_t version;
        std::function<void(MirKit&)> build;
        std::function<void(SCM_SHADER_INFO_KRV*, const std::vector<std::string>& before)> check;
    };
    auto unchanged = [](SCM_SHADER_INFO_KRV* sh, const std::vector<std::string>& before) {
        EXPECT_EQ(listing(sh), before);
    };
    // Both arms load input 2, but into different registers, 16 and 20. A single hoisted load
    // therefore cannot write either destination directly and has to be followed by a copy in each
    // arm. Both arms leave their result in 24, which the join outputs.
    auto twoArms = [](MirKit& kit) {
        diamond(
            kit, noCode,
            [](StructuredProgram& p) {
                p.load(0, 16, 2);
                p.op(0, EU_OP_IADD, 24, 16, 1, true);
            },
            [](StructuredProgram& p) {
                p.load(0, 20, 2);
                p.op(0, EU_OP_IADD, 24, 20, 9, true);
            },
            [](StructuredProgram& p) { p.output(0, 0, 24); });
    };
    const Case cases[] = {
        {"a pixel shader is never changed", 0xFFFF0500u, twoArms, unchanged},
        {"a hull shader is never changed", 0xFFFC0500u, twoArms, unchanged},
        {"equal loads in both arms become copies of one load before the branch", kVertex, twoArms,
         [](SCM_SHADER_INFO_KRV* sh, const std::vector<std::string>&) {
             const std::vector<MIR_INST_KRV*> list = listOf(sh);
             MIR_INST_KRV* branch = nullptr;
             for (MIR_INST_KRV* m : list)
                 if (m->instClass == SCM_FLOW_IF_CMP && branch == nullptr)
                     branch = m;
             ASSERT_NE(branch, nullptr);
             // The hoisted load must be the last instruction ahead of the branch, so that it runs
             // on the way into either arm.
             MIR_INST_KRV* hoisted = branch->prev;
             ASSERT_NE(hoisted, nullptr);
             EXPECT_EQ(hoisted->opcode, EU_OP_ILD);
             EXPECT_TRUE(isPassTemp(hoisted->dstReg)) << hoisted->dstReg;
             // Input 2 starts at offset 8, as each input takes four register numbers.
             EXPECT_EQ(hoisted->src[0].regNum, SCM_REG_INPUT_BASE + 8u);
             uint32_t copies = 0, loads = 0;
             for (MIR_INST_KRV* m : list) {
                 loads += m->opcode == EU_OP_ILD ? 1 : 0;
                 // A copy is recognised by its source, the temporary that the hoisted load wrote,
                 // so other moves do not count.
                 if (m->opcode == EU_OP_FMOV && m->src[0].regNum == hoisted->dstReg) {
                     EXPECT_TRUE(m->dstReg == 16u || m->dstReg == 20u) << m->dstReg;
                     copies++;
                 }
             }
             EXPECT_EQ(copies, 2u);
             // The one load left is the hoisted one, so both original loads are gone.
             EXPECT_EQ(loads, 1u);
             // The loop below clears this flag before the pass runs, so finding it set means that
             // the pass set it.
             EXPECT_NE(sh->infoFlags & SCM_INF_TABLES_STALE, 0u);
         }},
        {"loads that set the condition flags stay where they are", kVertex,
         [&](MirKit& kit) {
             twoArms(kit);
             // The flag is added after the flow tables were built, which is fine because it
             // changes neither the instruction order nor the branches.
             for (MIR_INST_KRV* m : listOf(kit.shader()))
                 if (m->opcode == EU_OP_ILD)
                     m->mirFlags |= SCM_MIRF_SET_CC;
         },
         unchanged},
        {"a single load below a block is not hoisted", kVertex,
         [](MirKit& kit) {
             // The else arm computes 24 without loading, so the load is missing on one path and is
             // not very busy at the branch. Hoisting it would add a load to that path.
             diamond(
                 kit, noCode,
                 [](StructuredProgram& p) {
                     p.load(0, 16, 2);
                     p.op(0, EU_OP_IADD, 24, 16, 1, true);
                 },
                 [](StructuredProgram& p) { p.op(0, EU_OP_IADD, 24, 0x110, 9, true); },
                 [](StructuredProgram& p) { p.output(0, 0, 24); });
         },
         unchanged},
        {"different inputs are different loads", kVertex,
         [](MirKit& kit) {
             // Inputs 2 and 3 give two separate loads, each present in one arm only, so neither is
             // very busy at the branch although both arms load something.
             diamond(
                 kit, noCode,
                 [](StructuredProgram& p) {
                     p.load(0, 16, 2);
                     p.op(0, EU_OP_IADD, 24, 16, 1, true);
                 },
                 [](StructuredProgram& p) {
                     p.load(0, 20, 3);
                     p.op(0, EU_OP_IADD, 24, 20, 9, true);
                 },
                 [](StructuredProgram& p) { p.output(0, 0, 24); });
         },
         unchanged},
        {"a block that ends in a call is no target", kVertex,
         [](MirKit& kit) {
             // 2: the call; 3: if; 4, 5: the arms with equal loads. Block 2
             // dominates the arms too, but only block 3 may take the load.
             StructuredProgram p(kit);
             p.call(0, 1);
             p.op(0, EU_OP_IADD, 40, 0x10C, 0, true);
             p.ifBegin(0, 40, SCM_CMP_LT, 5);
             p.load(0, 16, 1);
             p.op(0, EU_OP_IADD, 24, 16, 1, true);
             p.elseBegin(0);
             p.load(0, 20, 1);
             p.op(0, EU_OP_IADD, 24, 20, 2, true);
             p.ifEnd(0);
             p.output(0, 0, 24);
             // The called routine writes only register 44, which the caller never reads, so the
             // call does not disturb the values compared.
             p.op(1, EU_OP_IADD, 44, 0x10C, 3, true);
             p.ret(1);
             p.link();
             ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
         },
         [](SCM_SHADER_INFO_KRV* sh, const std::vector<std::string>&) {
             const std::vector<MIR_INST_KRV*> list = listOf(sh);
             ASSERT_GE(list.size(), 4u);
             EXPECT_EQ(list[0]->instClass, SCM_FLOW_CALL) << "a load went in front of the call";
             // The load went to the end of the block that ends in the if.
             MIR_INST_KRV* branch = nullptr;
             for (MIR_INST_KRV* m : list)
                 if (m->instClass == SCM_FLOW_IF_CMP && branch == nullptr)
                     branch = m;
             ASSERT_NE(branch, nullptr);
             EXPECT_EQ(branch->prev->opcode, EU_OP_ILD);
             EXPECT_TRUE(isPassTemp(branch->prev->dstReg));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The routine count is derived from the case name: a row whose program has a subroutine
        // must have "call" in its name, and other rows must not.
        const bool calls = std::string(c.name).find("call") != std::string::npos;
        MirKit kit(c.version, calls ? 2 : 1);
        c.build(kit);
        if (HasFatalFailure())
            return;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        const std::vector<std::string> before = listing(sh);
        // Cleared so that a check can tell whether this run of the pass raised it.
        sh->infoFlags &= static_cast<uint8_t>(~SCM_INF_TABLES_STALE);
        // Starts at a value other than SCM_OK, so a callback that never ran would fail the check
        // on the result.
        int32_t result = -1;
        EXPECT_TRUE(mirSameResults(sh, [&] { result = scmCodeHoist_krv(sh); }));
        EXPECT_EQ(result, SCM_OK);
        EXPECT_EQ(leftovers(sh), "");
        EXPECT_EQ(checkAllFlow(sh), "");
        c.check(sh, before);
    }
}

TEST(CodeHoist, ALoadWhoseSourceIsRewrittenAfterItsLastLoadIsNotVeryBusy) {
    // Register-form loads (source 0 a temporary): block 4 loads through r8,
    // then writes r8; block 3 above it does not see the load as very busy.
    MirKit kit(kVertex, 1);
    StructuredProgram p(kit);
    p.op(0, EU_OP_IADD, 8, 0x108, 0, true);
    p.ifBegin(0, 8, SCM_CMP_LT, 5);   // 2 ends here
    MIR_INST_KRV* l1 = p.load(0, 16, 0);
    // The kit builds a load of input 0, and its source is then replaced by register 8. Both loads
    // get the same source, which is why the table below holds a single entry and all the checks
    // look at bit 0.
    l1->src[0] = MirKit::reg(8);
    p.op(0, EU_OP_IADD, 8, 8, 1, true);   // rewritten after the load
    p.elseBegin(0);
    MIR_INST_KRV* l2 = p.load(0, 20, 0);
    l2->src[0] = MirKit::reg(8);
    p.ifEnd(0);
    p.output(0, 0, 8);
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    // The steps depend on each other: the table numbers the loads, the initial vectors are filled
    // per block from that numbering, and the analysis then solves for vebOut.
    ASSERT_EQ(scmBuildVEBTable_krv(sh), SCM_OK);
    ASSERT_EQ(sh->compileState->vebCount, 1u);
    ASSERT_EQ(scmSetInitialVEBVec(sh), SCM_OK);
    ASSERT_EQ(scmVebBackwardAnalysis(sh), SCM_OK);
    BASIC_BLOCK* bl = kit.routine()->blocks;
    const uint32_t thenBlock = l1->blockIndex, elseBlock = l2->blockIndex, top = 2;
    const auto* t = static_cast<const VEB_VECTORS_KRV*>(bl[thenBlock].vebVectors);
    const auto* e = static_cast<const VEB_VECTORS_KRV*>(bl[elseBlock].vebVectors);
    const auto* b = static_cast<const VEB_VECTORS_KRV*>(bl[top].vebVectors);
    // The load comes before the write to r8 in this block, so it counts as computed here even
    // though the block also kills it.
    EXPECT_EQ(t->vebComp[0] & 1u, 1u);
    EXPECT_EQ(t->vebKill[0] & 1u, 1u) << "the write after the last load kills";
    EXPECT_EQ(e->vebComp[0] & 1u, 1u);
    EXPECT_EQ(e->vebKill[0] & 1u, 0u);
    // Both arms load it, so it is very busy at the end of block 2 all the same.
    EXPECT_EQ(b->vebOut[0] & 1u, 1u);
    // Past the then arm (the join) nothing loads it.
    EXPECT_EQ(t->vebOut[0] & 1u, 0u);
    // The test's own working data must go before the whole pass runs below, as the pass builds its
    // own. The pointers t, e and b are not to be used after this.
    scmFreeVEBVectors_krv(sh);
    scmFreeRoutineFlowSpace(sh);
    scmFreeVEBTable_krv(sh);
    // The pass moves no load of a register that the program writes.
    int32_t r = -1;
    EXPECT_TRUE(mirSameResults(sh, [&] { r = scmCodeHoist_krv(sh); }));
    EXPECT_EQ(r, SCM_OK);
    uint32_t loads = 0;
    for (MIR_INST_KRV* m : listOf(sh))
        loads += m->opcode == EU_OP_ILD ? 1 : 0;
    EXPECT_EQ(loads, 2u);
}

TEST(CodeHoist, SeededProgramsKeepTheirResults) {
    uint32_t hoisted = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        RedundancyShape shape;
        shape.subroutine = seed % 4 == 0;
        shape.loops = seed % 3 != 0;
        // The kit needs a second routine exactly when the shape asks for a subroutine.
        MirKit kit(kVertex, shape.subroutine ? 2 : 1);
        generateRedundancyProgram(kit, seed, shape);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        int32_t r = -1;
        // The rise of this counter over the pass serves as the number of hoisted loads, since a
        // hoisted load goes into a pass temporary.
        const uint32_t tempsBefore = scmPassTempCounter(sh->compileState);
        EXPECT_TRUE(mirSameResults(sh, [&] { r = scmCodeHoist_krv(sh); })) << "seed " << seed;
        EXPECT_EQ(r, SCM_OK) << seed;
        EXPECT_EQ(leftovers(sh), "") << seed;
        EXPECT_EQ(checkAllFlow(sh), "") << seed;
        hoisted += scmPassTempCounter(sh->compileState) - tempsBefore;
        if (HasFailure())
            break;
    }
    // Keeping results is trivial for a pass that does nothing, so the seeds together must show
    // real hoisting.
    EXPECT_GT(hoisted, 20u) << "loads hoisted over all programs";
}

TEST(CodeHoist, FollowedByLazyCodeMotionInTheDriversOrder) {
    // Hoisting, then (bits 3 and 6) lazy code motion, as the driver runs them.
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        RedundancyShape shape;
        shape.subroutine = seed % 5 == 0;
        MirKit kit(kVertex, shape.subroutine ? 2 : 1);
        generateRedundancyProgram(kit, seed, shape);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        int32_t a = -1, b = -1;
        // Both passes run inside one callback, so the interpreter compares the program before
        // hoisting with the program after lazy code motion, and a fault in how they combine shows
        // up too.
        EXPECT_TRUE(mirSameResults(sh, [&] {
            a = scmCodeHoist_krv(sh);
            scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
            b = scmPartialRedund_krv(sh);
        })) << "seed " << seed;
        EXPECT_EQ(a, SCM_OK) << seed;
        EXPECT_EQ(b, SCM_OK) << seed;
        EXPECT_EQ(checkAllFlow(sh), "") << seed;
        if (HasFailure())
            break;
    }
}

TEST(CodeHoist, OutOfMemoryAtEveryAllocation) {
    // The fixed seed gives the same program in each round, so allocation n falls at the same point
    // of the pass and the rounds walk through its allocations one by one.
    auto build = [](MirKit& kit) {
        RedundancyShape shape;
        shape.statements = 14;
        generateRedundancyProgram(kit, 9, shape);
        return buildAll(kit.shader());
    };
    uint32_t failures = 0;
    for (uint64_t n = 1;; ++n) {
        MirKit kit(kVertex, 1);
        ASSERT_EQ(build(kit), SCM_OK);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        // The reference runs and both counters are taken before the failure is armed, so that it
        // can only hit an allocation of the pass.
        const std::vector<MirRunRecord> before = mirRecordRuns(sh);
        const size_t live = kit.fake().liveBlocks();
        const uint64_t base = kit.fake().calls();
        kit.fake().failAt(n);
        const int32_t r = scmCodeHoist_krv(sh);
        // Disarmed at once, so the interpreter runs and checks below do not meet the failure.
        kit.fake().failAt(0);
        // Fewer than n allocations means the armed failure was never reached. If the pass makes 12
        // allocations, round 13 sees 12 < 13, must succeed, and ends the loop.
        const bool done = kit.fake().calls() - base < n;
        EXPECT_TRUE(r == SCM_OK || r == SCM_E_OUTOFMEMORY) << std::hex << r << " allocation " << n;
        failures += r == SCM_E_OUTOFMEMORY ? 1 : 0;
        // The result stands whatever failed (the moves made are complete).
        EXPECT_EQ(mirRunsDifference(before, mirRecordRuns(sh)), "") << "allocation " << n;
        EXPECT_EQ(leftovers(sh), "") << "allocation " << n;
        EXPECT_FALSE(kit.fake().badFree());
        // Only the instruction pool may have grown.
        EXPECT_LE(kit.fake().liveBlocks(), live + 1) << "allocation " << n;
        if (done) {
            EXPECT_EQ(r, SCM_OK);
            break;
        }
        if (HasFailure())
            break;
        // Bounds the loop in case the pass keeps reaching allocation n however large n becomes.
        ASSERT_LT(n, 2000u);
    }
    // At least four rounds must have reported the error, which shows that failures reach the
    // caller.
    EXPECT_GT(failures, 3u);
}
