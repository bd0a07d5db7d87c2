// The data-flow problems of the redundancy passes (anticipation, earliest
// and delayed placement, isolation, available copies): the shared solvers,
// set up from the blocks' vector records, against a plain set fixpoint over
// the flow graph; the boundary and unreachable-block cases; out of memory.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kit/dataflow_oracle.h"
#include "kit/program_gen.h"
#include "scm_dfa.h"
#include "scm_redundancy.h"

using namespace scmkit;

namespace {

// Checks the solvers of five data-flow rows by filling the bit vectors of a program's blocks with
// random data, solving a row over them and comparing the stored bits with independent answers.
// BlockVectors owns the bits and hangs them on the blocks, graphOf takes the flow graph from the
// successor slots, and oracle solves the same equations with plain sets. The solver's results and
// its inputs share one set of vectors, so a row solved later reads what an earlier row stored. For
// programs with calls, the stored results are instead put back into their equations. A program
// must be built before the vectors are attached, and the vectors must go before the kit, since
// their destructor writes to its blocks.
typedef std::set<uint32_t> Set;

// The vector records of every used block of routine 0, owned by the test.
class BlockVectors {
public:
    // Takes blocks up to the first unused one, so the used blocks must form a prefix of the table.
    // The routine number is mixed into the seed to give routines of one program different bits.
    BlockVectors(SCM_SHADER_INFO_KRV* sh, uint32_t count, uint32_t seed, uint32_t routine = 0)
        : sh_(sh), n_(count), routine_(routine) {
        // Each vector gets the words its items need and one spare word. For 40 items that is (40 +
        // 31) / 32 + 1 = 3 words, and for 0 items it is 1.
        stride_ = (count + 31) / 32 + 1;
        std::mt19937 rng(seed + 7919u * routine);
        ROUTINE_KRV* rt = &sh->compileState->routines[routine];
        for (uint32_t b = 0; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            // Twelve vectors per block lie end to end: nine for the lazy record, then three for
            // the copy record. Each store is its own heap object, so its words stay put while
            // stores_ grows.
            auto store = std::make_unique<std::vector<uint32_t>>(12u * stride_, 0u);
            // The inner loop stops before the spare word, which stays zero. Result vectors are
            // filled with random bits too, so a solver that fails to write one is likely to leave
            // a visible mismatch.
            for (uint32_t k = 0; k < 12; ++k)
                for (uint32_t i = 0; i < stride_ - 1; ++i)
                    (*store)[k * stride_ + i] = mixBits(rng);
            uint32_t* v = store->data();
            Rec rec;
            rec.lv = {v, v + stride_, v + 2 * stride_, v + 3 * stride_, v + 4 * stride_,
                      v + 5 * stride_, v + 6 * stride_, v + 7 * stride_, v + 8 * stride_};
            rec.cp = {v + 9 * stride_, v + 10 * stride_, v + 11 * stride_};
            recs_.push_back(rec);
            stores_.push_back(std::move(store));
        }
        // The blocks receive addresses of elements of recs_, so this waits until all records are
        // pushed; a reallocation during the first loop would leave earlier blocks with dangling
        // pointers.
        for (uint32_t b = 0; b < recs_.size(); ++b) {
            rt->blocks[b].lazyVectors = &recs_[b].lv;
            rt->blocks[b].cpVectors = &recs_[b].cp;
        }
    }
    // A copy would hold the same blocks in its destructor's reach, and destroying it would detach
    // vectors that the first object still provides.
    BlockVectors(const BlockVectors&) = delete;
    BlockVectors& operator=(const BlockVectors&) = delete;
    // Detaches the records before their memory goes away. The shader must still be alive here,
    // which holds when the kit is declared ahead of this object.
    ~BlockVectors() {
        ROUTINE_KRV* rt = &sh_->compileState->routines[routine_];
        for (uint32_t b = 0; b < recs_.size(); ++b)
            rt->blocks[b].lazyVectors = rt->blocks[b].cpVectors = nullptr;
    }
    const LAZY_VECTORS_KRV& lv(uint32_t b) const { return recs_[b].lv; }
    const CP_VECTORS_KRV& cp(uint32_t b) const { return recs_[b].cp; }
    uint32_t blocks() const { return static_cast<uint32_t>(recs_.size()); }
    // Joins the stores in block order, 12 * stride words per block and spare words included, so a
    // block's part can be found by its number.
    std::vector<uint32_t> snapshot() const {
        std::vector<uint32_t> all;
        for (auto& s : stores_)
            all.insert(all.end(), s->begin(), s->end());
        return all;
    }
    // Reads the first n_ items only. The random bits above them in the last word are ignored, so a
    // solver may leave anything there.
    Set bits(const uint32_t* v) const {
        Set out;
        for (uint32_t i = 0; i < n_; ++i)
            if ((v[i / 32] >> (i % 32)) & 1u)
                out.insert(i);
        return out;
    }

private:
    // Sparse, dense and mixed words, so unions and intersections both matter.
    static uint32_t mixBits(std::mt19937& rng) {
        // A bit is set with probability 1/8 for the AND of three words, 3/4 for the OR of two, and
        // 1/2 for the plain word, which is drawn in two of the four cases.
        switch (rng() % 4) {
        case 0: return rng() & rng() & rng();
        case 1: return rng() | rng();
        default: return rng();
        }
    }
    struct Rec {
        LAZY_VECTORS_KRV lv;
        CP_VECTORS_KRV cp;
    };
    SCM_SHADER_INFO_KRV* sh_;
    uint32_t n_, routine_, stride_;
    // Must not grow after the constructor, since the blocks point at its elements.
    std::vector<Rec> recs_;
    std::vector<std::unique_ptr<std::vector<uint32_t>>> stores_;
};

// Routine 0's flow graph by its successor slots: the blocks reachable from
// block 0 and the edges among them.
struct Graph {
    // Blocks in the order the worklist visits them. The order affects how many rounds the oracle
    // takes, not its answer.
    std::vector<uint32_t> reach;
    // A block without edges in a direction has no entry, so readers look it up with find and treat
    // a miss as an empty list.
    std::map<uint32_t, std::vector<uint32_t>> succ, pred;
};

Graph graphOf(SCM_SHADER_INFO_KRV* sh, uint32_t routine = 0) {
    Graph g;
    BASIC_BLOCK* bl = sh->compileState->routines[routine].blocks;
    std::set<uint32_t> seen{0};
    std::vector<uint32_t> work{0};
    while (!work.empty()) {
        uint32_t b = work.back();
        work.pop_back();
        g.reach.push_back(b);
        // Marking a block when it is pushed, not when it is popped, keeps it from entering the
        // list twice through two paths or a loop.
        for (uint32_t s : bl[b].succ)
            if (s != SCM_NONE && seen.insert(s).second)
                work.push_back(s);
    }
    // Predecessors come from the successor slots and not from the blocks' own pred slots. A
    // successor of a reached block is itself reached, so no filter is needed. An edge present in
    // both slots is listed twice, which changes nothing because union and intersection are
    // idempotent.
    for (uint32_t b : g.reach)
        for (uint32_t s : bl[b].succ)
            if (s != SCM_NONE) {
                g.succ[b].push_back(s);
                g.pred[s].push_back(b);
            }
    return g;
}

Set universe(uint32_t n) {
    Set u;
    for (uint32_t i = 0; i < n; ++i)
        u.insert(i);
    return u;
}
Set meetAnd(const Set& a, const Set& b) {
    Set o;
    for (uint32_t x : a)
        if (b.count(x))
            o.insert(x);
    return o;
}
Set meetOr(Set a, const Set& b) {
    a.insert(b.begin(), b.end());
    return a;
}
// With the universe as the first argument this is the complement; the copy row also uses it as an
// ordinary difference.
Set minus(const Set& u, const Set& a) {
    Set o;
    for (uint32_t x : u)
        if (!a.count(x))
            o.insert(x);
    return o;
}

// The textbook equations of one row solved by round-robin iteration over sets.
std::map<uint32_t, Set> oracle(uint32_t row, const Graph& g, const BlockVectors& v, uint32_t n) {
    const Set U = universe(n);
    auto T = [&](uint32_t b) { return v.bits(v.lv(b).transLoc); };
    auto A = [&](uint32_t b) { return v.bits(v.lv(b).antLoc); };
    auto AI = [&](uint32_t b) { return v.bits(v.lv(b).antIn); };
    auto E = [&](uint32_t b) { return v.bits(v.lv(b).earlIn); };
    auto L = [&](uint32_t b) { return v.bits(v.lv(b).lateIn); };
    auto G = [&](uint32_t b) { return v.bits(v.cp(b).cpGen); };
    auto K = [&](uint32_t b) { return v.bits(v.cp(b).cpKill); };
    // EARLIN is the one row that joins its neighbours by union; the other four intersect them.
    const bool orRow = row == SCM_DF_ROW_EARLIN;
    const bool backward = row == SCM_DF_ROW_ANTOUT || row == SCM_DF_ROW_ISOLOUT;
    std::map<uint32_t, Set> x;
    // Intersection rows start full and can only shrink, which leads to the greatest solution. The
    // union row starts empty and can only grow, which leads to the least one. Starting an
    // intersection row empty could settle on a smaller solution around a loop.
    for (uint32_t b : g.reach)
        x[b] = orRow ? Set() : U;
    auto edges = [&](uint32_t b) -> std::vector<uint32_t> {
        auto& m = backward ? g.succ : g.pred;
        auto it = m.find(b);
        return it == m.end() ? std::vector<uint32_t>() : it->second;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t b : g.reach) {
            // The start value is the neutral element of the meet, so the first neighbour's term
            // passes through unchanged.
            Set acc = orRow ? Set() : U;
            // Block 1 is the exit, where the backward rows begin with nothing.
            if (backward && b == 1)
                acc = Set();
            // Block 0 is the entry: EARLIN begins with everything, DELAYIN with what is both
            // anticipated and earliest there, and CPIN with no copies. These values survive even
            // if a loop leads back to block 0, as each later term can only confirm them under the
            // row's meet.
            if (!backward && b == 0)
                acc = row == SCM_DF_ROW_EARLIN ? U : row == SCM_DF_ROW_DELAYIN ? meetAnd(AI(0), E(0)) : Set();
            for (uint32_t o : edges(b)) {
                Set term;
                switch (row) {
                case SCM_DF_ROW_ANTOUT: term = meetOr(meetAnd(x[o], T(o)), A(o)); break;
                // For example, with U = {0,1,2}, T(o) = {0,1}, AI(o) = {1} and x[o] = {0,1}, the
                // complement of T gives {2}, the second part gives {0}, and the term is {0,2}.
                case SCM_DF_ROW_EARLIN: term = meetOr(minus(U, T(o)), meetAnd(minus(U, AI(o)), x[o])); break;
                // The second part belongs to b and not to the neighbour, so it is the same in
                // every term; adding it before the intersection equals adding it once afterwards.
                case SCM_DF_ROW_DELAYIN: term = meetOr(meetAnd(minus(U, A(o)), x[o]), meetAnd(AI(b), E(b))); break;
                case SCM_DF_ROW_ISOLOUT: term = meetOr(L(o), meetAnd(minus(U, A(o)), x[o])); break;
                // The kill is taken off after the generated copies are added, so an item in both
                // is not available: x = {1}, G = {2}, K = {2} gives {1}.
                default: term = minus(meetOr(x[o], G(o)), K(o)); break;
                }
                acc = orRow ? meetOr(acc, term) : meetAnd(acc, term);
            }
            if (acc != x[b]) {
                x[b] = acc;
                changed = true;
            }
        }
    }
    // The iteration works on the sets at block ends, but the solver's result is compared in antIn,
    // at block starts. One last pass through each block's own transLoc and antLoc converts them.
    if (row == SCM_DF_ROW_ANTOUT)
        for (uint32_t b : g.reach)
            x[b] = meetOr(meetAnd(x[b], T(b)), A(b));
    return x;
}

const uint32_t* resultOf(const BlockVectors& v, uint32_t row, uint32_t b) {
    // The vector a row's answer is read from. ANTOUT is the odd one: despite the row's name, its
    // answer is compared in antIn.
    switch (row) {
    case SCM_DF_ROW_ANTOUT: return v.lv(b).antIn;
    case SCM_DF_ROW_EARLIN: return v.lv(b).earlIn;
    case SCM_DF_ROW_DELAYIN: return v.lv(b).delayIn;
    case SCM_DF_ROW_ISOLOUT: return v.lv(b).isolOut;
    default: return v.cp(b).cpIn;
    }
}

int32_t solve(SCM_SHADER_INFO_KRV* sh, uint32_t row, uint32_t n) {
    // Each entry point refuses a row of the other direction, so the choice here must agree with
    // the backward flag in the oracle.
    return row == SCM_DF_ROW_ANTOUT || row == SCM_DF_ROW_ISOLOUT ? scmLazyBackwardAnalysis(sh, row, n)
                                                                  : scmLazyForwardAnalysis(sh, row, n);
}

// Solved in this order on shared vectors, EARLIN reads the antIn that ANTOUT stored, and DELAYIN
// reads that and earlIn. No row's answer goes to lateIn, so ISOLOUT works from its random fill.
const uint32_t kRows[] = {SCM_DF_ROW_ANTOUT, SCM_DF_ROW_EARLIN, SCM_DF_ROW_DELAYIN, SCM_DF_ROW_ISOLOUT,
                          SCM_DF_ROW_CPIN};

// Solves every row on the built program and compares with the oracle; counts
// unreachable blocks and non-trivial solutions seen.
void checkAllRows(SCM_SHADER_INFO_KRV* sh, uint32_t seed, uint64_t* unreachable, uint64_t* nonEmpty) {
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    // Every fifth seed uses 3 items, a small part of one word; the others use 21 to 79, which
    // takes one to three words. Seed 7 gives 27 and seed 59 gives 79.
    const uint32_t n = seed % 5 == 0 ? 3 : 20 + seed % 60;
    BlockVectors v(sh, n, seed);
    const Graph g = graphOf(sh);
    const std::set<uint32_t> reach(g.reach.begin(), g.reach.end());
    for (uint32_t row : kRows) {
        const std::vector<uint32_t> before = v.snapshot();
        std::vector<std::vector<uint32_t>> unreached;
        // Saves the result vectors of blocks the entry can't reach, spare word included, because
        // the solver must leave them alone.
        for (uint32_t b = 0; b < v.blocks(); ++b)
            if (!reach.count(b))
                unreached.push_back(std::vector<uint32_t>(resultOf(v, row, b), resultOf(v, row, b) + (n + 31) / 32 + 1));
        ASSERT_EQ(solve(sh, row, n), SCM_OK) << "seed " << seed << " row " << row;
        // Runs after the solve and reads the row's inputs from the same vectors. That works
        // because the row's answer vector is not among its own inputs.
        const std::map<uint32_t, Set> want = oracle(row, g, v, n);
        for (uint32_t b : g.reach) {
            EXPECT_EQ(v.bits(resultOf(v, row, b)), want.at(b)) << "seed " << seed << " row " << row << " block " << b;
            *nonEmpty += !want.at(b).empty() && want.at(b).size() < n ? 1 : 0;
        }
        // Walks the blocks in the same ascending order as the saving loop, so k pairs each
        // unreachable block with its saved words.
        size_t k = 0;
        for (uint32_t b = 0; b < v.blocks(); ++b) {
            if (reach.count(b))
                continue;
            const uint32_t* r = resultOf(v, row, b);
            EXPECT_EQ(std::vector<uint32_t>(r, r + (n + 31) / 32 + 1), unreached[k++]) << "unreachable block " << b;
            *unreachable += 1;
        }
        (void)before;
        if (::testing::Test::HasFailure())
            return;
    }
    scmFreeRoutineFlowSpace(sh);
}

}  // namespace

TEST(ScmDfProblems, RowsOneToFiveAgreeWithASetFixpointOnGeneratedPrograms) {
    uint64_t unreachable = 0, nonEmpty = 0, programs = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        MirKit kit(0xFFFF0500u, 1);
        ProgramShape shape;
        shape.subroutines = 0;
        shape.calls = false;
        // Seeds divisible by 3 get structured loops, and those divisible by 6 also get the dx10
        // kind, so the 60 programs include 20 with loops of the first setting and 10 with both.
        shape.structuredLoops = seed % 3 == 0;
        shape.dx10Loops = seed % 6 == 0;
        generateProgram(kit, seed, shape);
        ASSERT_EQ(buildAll(kit.shader()), SCM_OK) << seed;
        checkAllRows(kit.shader(), seed, &unreachable, &nonEmpty);
        programs++;
        // A fatal assertion in checkAllRows returns from that function only, so the loop has to
        // look for the failure itself.
        if (HasFailure())
            break;
    }
    EXPECT_EQ(programs, 60u);
    // Guards against a test that passes because the random inputs led only to empty or full
    // answers.
    EXPECT_GT(nonEmpty, 500u);
}

TEST(ScmDfProblems, RowsOneToFiveAgreeWithASetFixpointOnTheOracleKitsPrograms) {
    // The data-flow kit's programs of one routine without calls (the solver's
    // call rules are checked by the reaching-definition and liveness tests).
    uint64_t unreachable = 0, nonEmpty = 0, programs = 0;
    // Seeds are filtered by routine count and calls, so up to 400 are tried to collect at most 60
    // programs; the check after the loop demands at least 20.
    for (uint32_t seed = 0; seed < 400 && programs < 60; ++seed) {
        if (randomRoutineCount(seed) != 1)
            continue;
        MirKit kit(0xFFFF0500u, 1);
        FlowProgram p(kit);
        ASSERT_EQ(buildRandomProgram(kit, p, seed), SCM_OK) << seed;
        bool calls = false;
        for (MIR_INST_KRV* m : kit.list(0))
            calls |= m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND;
        if (calls)
            continue;
        checkAllRows(kit.shader(), seed, &unreachable, &nonEmpty);
        programs++;
        if (HasFailure())
            break;
    }
    EXPECT_GE(programs, 20u);
    EXPECT_GT(nonEmpty, 100u);
}

namespace {

// The local equation of the row at block b of a solved routine, from the
// stored results of its neighbours (the caller leaves out the blocks where
// the call rules apply: a neighbour is a call block, or b is the boundary).
bool localEquationHolds(uint32_t row, const Graph& g, const BlockVectors& v, uint32_t n, uint32_t b,
                        std::string* why) {
    // Tests that the stored results agree with one another at b. This is weaker than the oracle,
    // because a solution that is not the greatest or least one can also satisfy the equation.
    const Set U = universe(n);
    const bool backward = row == SCM_DF_ROW_ANTOUT || row == SCM_DF_ROW_ISOLOUT;
    const bool orRow = row == SCM_DF_ROW_EARLIN;
    auto it = (backward ? g.succ : g.pred).find(b);
    const std::vector<uint32_t> none;
    // Refers to the map's list or to the local empty one without copying, so none has to outlive
    // the loop below.
    const std::vector<uint32_t>& nb = it == (backward ? g.succ : g.pred).end() ? none : it->second;
    Set acc = orRow ? Set() : U;
    for (uint32_t o : nb) {
        Set term;
        switch (row) {
        // The neighbour's stored antIn already includes its own transLoc and antLoc, so it is the
        // whole term. The oracle has to apply them here because it iterates over block ends.
        case SCM_DF_ROW_ANTOUT: term = v.bits(v.lv(o).antIn); break;
        case SCM_DF_ROW_EARLIN:
            term = meetOr(minus(U, v.bits(v.lv(o).transLoc)), meetAnd(minus(U, v.bits(v.lv(o).antIn)), v.bits(v.lv(o).earlIn)));
            break;
        case SCM_DF_ROW_DELAYIN:
            term = meetOr(meetAnd(minus(U, v.bits(v.lv(o).antLoc)), v.bits(v.lv(o).delayIn)),
                          meetAnd(v.bits(v.lv(b).antIn), v.bits(v.lv(b).earlIn)));
            break;
        case SCM_DF_ROW_ISOLOUT:
            term = meetOr(v.bits(v.lv(o).lateIn), meetAnd(minus(U, v.bits(v.lv(o).antLoc)), v.bits(v.lv(o).isolOut)));
            break;
        default: term = minus(meetOr(v.bits(v.cp(o).cpIn), v.bits(v.cp(o).cpGen)), v.bits(v.cp(o).cpKill)); break;
        }
        acc = orRow ? meetOr(acc, term) : meetAnd(acc, term);
    }
    // Carries the joined value from the end of b to its start, where the answer is stored.
    if (row == SCM_DF_ROW_ANTOUT)
        acc = meetOr(meetAnd(acc, v.bits(v.lv(b).transLoc)), v.bits(v.lv(b).antLoc));
    const Set got = v.bits(resultOf(v, row, b));
    if (got == acc)
        return true;
    *why = "block " + std::to_string(b) + ": " + std::to_string(got.size()) + " items, the equation gives " +
           std::to_string(acc.size());
    return false;
}

// 2: a branch over 3 to 4, then 3 is cut off: 2 leads to 4 only.
void buildJumpOver(MirKit& kit) {
    FlowProgram p(kit);
    p.alu(0, 4, 8, 12);
    MIR_INST_KRV* skip = p.cond(0, SCM_FLOW_IF_CMP, 4, 1, 0);
    p.alu(0, 4, 8, 12);
    MIR_INST_KRV* target = p.alu(0, 8, 4, 12);
    skip->branchTarget = target;
    p.link();
    ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
    // Block 3 loses its only way in: 2 leads to 4 alone.
    BASIC_BLOCK* bl = kit.routine()->blocks;
    ASSERT_TRUE(bl[2].used && bl[3].used && bl[4].used);
    // Both directions are edited by hand so that the successor and predecessor slots agree about
    // block 2. Block 3 stays marked as used and therefore still gets vectors, which the edge cases
    // need.
    bl[2].succ[0] = 4;
    bl[2].succ[1] = SCM_NONE;
    for (uint32_t& p3 : bl[3].pred)
        p3 = SCM_NONE;
    // Any slot of block 4 that named block 3 now names block 2, so a forward solve doesn't draw on
    // the cut-off block.
    for (uint32_t& p4 : bl[4].pred)
        p4 = p4 == 3 ? 2 : p4;
}

}  // namespace

TEST(ScmDfProblems, EdgeCases) {
    struct Case {
        const char* name;
        uint32_t row;
        uint32_t count;
        std::function<void(const BlockVectors&, const Graph&, uint32_t n)> check;
    };
    // Leaves out the spare word, so callers compare only words that hold items.
    auto words = [](const uint32_t* v, uint32_t n) { return std::vector<uint32_t>(v, v + (n + 31) / 32); };
    const Case cases[] = {
        {"row 3 starts from antIn & earlIn of block 0", SCM_DF_ROW_DELAYIN, 40,
         [&](const BlockVectors& v, const Graph&, uint32_t n) {
             // The row is solved alone here, so antIn and earlIn are still the random fill and the
             // expected value is computed straight from them.
             std::vector<uint32_t> want = words(v.lv(0).antIn, n);
             for (size_t i = 0; i < want.size(); ++i)
                 want[i] &= v.lv(0).earlIn[i];
             want.back() &= 0xFFu;   // 40 items: 8 bits of the second word
             std::vector<uint32_t> got = words(v.lv(0).delayIn, n);
             got.back() &= 0xFFu;
             EXPECT_EQ(got, want);
         }},
        {"row 2 starts from all ones", SCM_DF_ROW_EARLIN, 33,
         [&](const BlockVectors& v, const Graph&, uint32_t) {
             // 33 items fill the first word and one bit of the second; the other 31 bits of that
             // word are left unchecked.
             EXPECT_EQ(v.lv(0).earlIn[0], 0xFFFFFFFFu);
             EXPECT_EQ(v.lv(0).earlIn[1] & 1u, 1u);
         }},
        {"row 1 ends at the exit with nothing anticipated after it", SCM_DF_ROW_ANTOUT, 32,
         [&](const BlockVectors& v, const Graph&, uint32_t) { EXPECT_EQ(v.lv(1).antIn[0], v.lv(1).antLoc[0]); }},
        {"row 4 ends at the exit with nothing isolated", SCM_DF_ROW_ISOLOUT, 32,
         [&](const BlockVectors& v, const Graph&, uint32_t) { EXPECT_EQ(v.lv(1).isolOut[0], 0u); }},
        {"row 5 starts from no copies", SCM_DF_ROW_CPIN, 32,
         [&](const BlockVectors& v, const Graph&, uint32_t) { EXPECT_EQ(v.cp(0).cpIn[0], 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MirKit kit(0xFFFF0500u, 1);
        buildJumpOver(kit);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        BlockVectors v(sh, c.count, 77);
        const Graph g = graphOf(sh);
        // Confirms that the cut worked; otherwise the check on block 3's vectors would test a
        // reachable block.
        ASSERT_EQ(std::set<uint32_t>(g.reach.begin(), g.reach.end()).count(3), 0u) << "block 3 is reached";
        const std::vector<uint32_t> unreached = v.snapshot();
        ASSERT_EQ(solve(sh, c.row, c.count), SCM_OK);
        c.check(v, g, c.count);
        // Adds an inner block to the boundary check, so a solver that handles only the entry or
        // exit correctly still fails.
        EXPECT_EQ(v.bits(resultOf(v, c.row, 2)), oracle(c.row, g, v, c.count).at(2));
        // The unreachable block keeps every vector as it was.
        const size_t stride = (c.count + 31) / 32 + 1;
        // For 40 items a block takes 12 * 3 = 36 words, so block 3 is words 108 to 143 of the
        // snapshot.
        const std::vector<uint32_t> after = v.snapshot();
        EXPECT_TRUE(std::equal(after.begin() + 3 * 12 * stride, after.begin() + 4 * 12 * stride,
                               unreached.begin() + 3 * 12 * stride))
            << "block 3's vectors changed";
        scmFreeRoutineFlowSpace(sh);
    }
    // No items: every block is solved once and nothing is written.
    for (uint32_t row : kRows) {
        MirKit kit(0xFFFF0500u, 1);
        buildJumpOver(kit);
        scmSetRegisterAllocType_krv(kit.shader(), SCM_CLASS_CRF);
        // With no items each vector is just its zero spare word, so a solver that rounds the count
        // up to one word and stores a nonzero value is caught by the comparison.
        BlockVectors v(kit.shader(), 0, 5);
        const std::vector<uint32_t> before = v.snapshot();
        EXPECT_EQ(solve(kit.shader(), row, 0), SCM_OK) << row;
        EXPECT_EQ(v.snapshot(), before) << row;
        scmFreeRoutineFlowSpace(kit.shader());
    }
    // Rows of the other direction are refused.
    MirKit kit;
    // No program was built on this kit and no vectors are attached, so the refusal has to come
    // before either is used.
    EXPECT_EQ(scmLazyBackwardAnalysis(kit.shader(), SCM_DF_ROW_EARLIN, 1), SCM_E_NOTSUPPORTED);
    EXPECT_EQ(scmLazyForwardAnalysis(kit.shader(), SCM_DF_ROW_ANTOUT, 1), SCM_E_NOTSUPPORTED);
}

TEST(ScmDfProblems, OutOfMemoryFreesEverythingTheSolveMade) {
    for (uint32_t row : kRows) {
        // Fails the first allocation of a solve, then the second and so on, until a solve finishes
        // before reaching the failing one. Each attempt uses a newly generated program, so nothing
        // left by the last failure carries over.
        for (uint64_t n = 1;; ++n) {
            MirKit kit(0xFFFF0500u, 1);
            ProgramShape shape;
            shape.subroutines = 0;
            shape.calls = false;
            generateProgram(kit, 11, shape);
            ASSERT_EQ(buildAll(kit.shader()), SCM_OK);
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
            BlockVectors v(sh, 70, 3);
            // Clears the flow records before the count of live blocks is taken, so the same call
            // after the solve must return to that count exactly.
            scmFreeRoutineFlowSpace(sh);
            const size_t live = kit.fake().liveBlocks();
            const uint64_t base = kit.fake().calls();
            kit.fake().failAt(n);
            const int32_t r = solve(sh, row, 70);
            // Turns the failure off before the checks and cleanup run.
            kit.fake().failAt(0);
            // If the solve made fewer than n allocations, the failure never happened. With 5
            // allocations, n = 5 is still a failing run and n = 6 is the last, where success is
            // required.
            const bool done = kit.fake().calls() - base < n;
            if (!done && r == SCM_OK) {
                // Only the call-graph walk failed: the routine order still
                // lists every routine and the solution is complete.
                const Graph g = graphOf(sh);
                const std::map<uint32_t, Set> want = oracle(row, g, v, 70);
                for (uint32_t b : g.reach)
                    EXPECT_EQ(v.bits(resultOf(v, row, b)), want.at(b)) << "row " << row << " allocation " << n;
            } else if (!done) {
                EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "row " << row << " allocation " << n;
                // For the forward rows a failed solve must also leave no routine order behind, so
                // later code can't pick up a stale pointer.
                if (row == SCM_DF_ROW_EARLIN || row == SCM_DF_ROW_DELAYIN || row == SCM_DF_ROW_CPIN) {
                    EXPECT_EQ(sh->compileState->routineOrder, nullptr) << "row " << row << " allocation " << n;
                }
            } else {
                EXPECT_EQ(r, SCM_OK);
            }
            // What remains is the routines' flow records, which their owner frees.
            scmFreeRoutineFlowSpace(sh);
            EXPECT_EQ(kit.fake().liveBlocks(), live) << "row " << row << " allocation " << n;
            EXPECT_FALSE(kit.fake().badFree());
            if (done || HasFailure())
                break;
            // Keeps the loop finite if a solve's number of allocations grows with each attempt or
            // never falls below n.
            ASSERT_LT(n, 100u);
        }
    }
}

TEST(ScmDfProblems, MultiRoutineSolutionsMeetTheLocalEquations) {
    // Programs with calls and recursion: every routine's results are written
    // back, and at every block away from calls and from the routine's
    // boundary the solution meets the row's equation over its neighbours.
    uint64_t checked = 0, programs = 0;
    for (uint32_t seed = 0; seed < 200 && programs < 40; ++seed) {
        const uint32_t routines = randomRoutineCount(seed);
        if (routines < 2)
            continue;
        MirKit kit(0xFFFF0500u, routines);
        FlowProgram p(kit);
        ASSERT_EQ(buildRandomProgram(kit, p, seed), SCM_OK) << seed;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        const uint32_t n = 10 + seed % 50;
        // BlockVectors can't be copied or moved, so the list holds pointers to them.
        std::vector<std::unique_ptr<BlockVectors>> vs;
        // One solve covers all routines, so every routine needs its vectors attached before the
        // first row runs.
        for (uint32_t r = 0; r < sh->routineCount; ++r)
            vs.push_back(std::make_unique<BlockVectors>(sh, n, seed, r));
        for (uint32_t row : kRows) {
            ASSERT_EQ(solve(sh, row, n), SCM_OK) << "seed " << seed << " row " << row;
            const bool backward = row == SCM_DF_ROW_ANTOUT || row == SCM_DF_ROW_ISOLOUT;
            for (uint32_t r = 0; r < sh->routineCount; ++r) {
                const BASIC_BLOCK* bl = kit.routine(r)->blocks;
                const Graph g = graphOf(sh, r);
                for (uint32_t b : g.reach) {
                    // The boundary block has a start value that the local equation doesn't
                    // include, and call blocks follow the call rules, so neither is compared.
                    if (b == (backward ? 1u : 0u) || scmIsCallBlock_krv(&bl[b]))
                        continue;
                    auto it = (backward ? g.succ : g.pred).find(b);
                    // A neighbour that is a call block passes on a value shaped by the routine it
                    // calls, which the plain term can't reproduce.
                    bool nearCall = false;
                    if (it != (backward ? g.succ : g.pred).end())
                        for (uint32_t o : it->second)
                            nearCall |= scmIsCallBlock_krv(&bl[o]) != 0;
                    if (nearCall)
                        continue;
                    std::string why;
                    EXPECT_TRUE(localEquationHolds(row, g, *vs[r], n, b, &why))
                        << "seed " << seed << " row " << row << " routine " << r << " " << why;
                    // Counts blocks outside routine 0 only, so the final check shows that called
                    // routines were really covered.
                    checked += r > 0 ? 1 : 0;
                }
            }
            if (HasFailure())
                return;
        }
        scmFreeRoutineFlowSpace(sh);
        programs++;
    }
    EXPECT_GE(programs, 20u);
    EXPECT_GT(checked, 200u) << "blocks of called routines checked";
}

