// SSA construction: dominators and iterated frontiers against a naive
// fixpoint on seeded random flow graphs (numberings where a dominator has the
// higher index included), phi placement at joins, loops, subroutine entries
// and exits and call returns, and renaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "kit/flow_kit.h"
#include "scm_ssa.h"

using namespace scmkit;

namespace {

// A routine whose flow graph is given by successor lists (blocks 0 .. n-1;
// 0 the entry, 1 the exit with no successors).
void setGraph(MirKit& kit, const std::vector<std::vector<uint32_t>>& succ) {
    ROUTINE_KRV* rt = kit.routine();
    const uint32_t n = static_cast<uint32_t>(succ.size());
    // Strictly less, so the array needs at least one entry more than the graph. A failed assertion
    // returns from this function only; the caller carries on.
    ASSERT_LT(n, rt->blockCapacity);
    // Wipes the whole capacity, so nothing of a larger earlier graph survives. Pointers such as
    // domFrontier go too, so scmFreeDomInfo_krv has to run before the next graph is set.
    std::memset(rt->blocks, 0, rt->blockCapacity * sizeof(BASIC_BLOCK));
    for (uint32_t b = 0; b < n; ++b) {
        rt->blocks[b].used = 1;
        // The empty links need an explicit SCM_NONE, because the zero left by memset would name
        // block 0, the entry.
        rt->blocks[b].succ[0] = rt->blocks[b].succ[1] = SCM_NONE;
        for (uint32_t& p : rt->blocks[b].pred)
            p = SCM_NONE;
    }
    // Counts body blocks only, without entry 0 and exit 1: a graph of 4 blocks gives 2, namely
    // blocks 2 and 3.
    rt->blockCount = n - 2;
    for (uint32_t b = 0; b < n; ++b)
        for (uint32_t k = 0; k < succ[b].size(); ++k) {
            // Each edge is entered at both ends. A block may list at most two successors, and
            // predecessors are packed from slot 0, so the first SCM_NONE is the end of the list
            // and the place to append.
            const uint32_t s = succ[b][k];
            rt->blocks[b].succ[k] = s;
            uint32_t* p = rt->blocks[s].pred;
            while (*p != SCM_NONE)
                ++p;
            *p = b;
        }
}

// Dominator sets by the plain fixpoint over the blocks reachable from 0.
std::vector<std::set<uint32_t>> naiveDom(const std::vector<std::vector<uint32_t>>& succ, std::vector<bool>& reached) {
    const uint32_t n = static_cast<uint32_t>(succ.size());
    // An output as well: the caller uses it to tell unreachable blocks, whose dominator sets mean
    // nothing.
    reached.assign(n, false);
    std::vector<uint32_t> work = {0};
    reached[0] = true;
    while (!work.empty()) {
        uint32_t b = work.back();
        work.pop_back();
        for (uint32_t s : succ[b])
            if (!reached[s]) {
                reached[s] = true;
                work.push_back(s);
            }
    }
    // Only edges leaving a reached block count, since no path from the entry can use the others.
    std::vector<std::vector<uint32_t>> preds(n);
    for (uint32_t b = 0; b < n; ++b)
        for (uint32_t s : succ[b])
            if (reached[b])
                preds[s].push_back(b);
    std::set<uint32_t> all;
    for (uint32_t b = 0; b < n; ++b)
        if (reached[b])
            all.insert(b);
    // Starts from the full set because the iteration only ever removes members. Starting from
    // empty sets would lose real dominators of blocks inside loops.
    std::vector<std::set<uint32_t>> dom(n, all);
    dom[0] = {0};
    bool changed = true;
    while (changed) {
        changed = false;
        for (uint32_t b = 1; b < n; ++b) {
            if (!reached[b])
                continue;
            // Intersects the sets of the predecessors, then adds the block itself. With edges 2 to
            // 3, 2 to 4, 3 to 5 and 4 to 5, block 5 gets {0,2,3} and {0,2,4}, that is {0,2}, and
            // ends as {0,2,5}.
            std::set<uint32_t> t = all;
            for (uint32_t p : preds[b]) {
                std::set<uint32_t> x;
                // The result goes to a separate set because set_intersection must not write into a
                // range it is reading.
                std::set_intersection(t.begin(), t.end(), dom[p].begin(), dom[p].end(), std::inserter(x, x.begin()));
                t = x;
            }
            t.insert(b);
            if (t != dom[b]) {
                dom[b] = t;
                changed = true;
            }
        }
    }
    return dom;
}

// Needs n of at least 3 for the modulus. The entry leads to block 2 alone, nothing leads back to
// the entry, and the exit keeps an empty list; other targets are free, so self loops, irreducible
// loops and unreachable blocks can occur.
std::vector<std::vector<uint32_t>> randomGraph(std::mt19937& rng, uint32_t n) {
    std::vector<std::vector<uint32_t>> succ(n);
    succ[0] = {2};
    for (uint32_t b = 2; b < n; ++b) {
        const uint32_t outs = 1 + rng() % 2;
        std::set<uint32_t> seen;
        for (uint32_t k = 0; k < outs; ++k) {
            // About one edge in five goes to the exit, the rest to blocks 2 to n-1; with n = 4
            // that is block 2 or 3.
            uint32_t s = rng() % 5 == 0 ? 1u : 2 + rng() % (n - 2);
            // A repeated target is dropped, so a block drawn with two edges may end with one, and
            // predecessor lists hold no duplicates.
            if (seen.insert(s).second)
                succ[b].push_back(s);
        }
    }
    return succ;
}

// Sets are arrays of 32-bit words: block 37 is bit 5 of word 1.
bool bit(const uint32_t* set, uint32_t i) { return (set[i / 32] >> (i % 32)) & 1u; }

}  // namespace

TEST(SsaDominators, AgreeWithTheNaiveFixpointOnRandomGraphs) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    scmInitSSAGraph_krv(sh);
    // The fixed seed gives the same 300 graphs on each run, so a round number in a failure message
    // can be reproduced.
    std::mt19937 rng(1234);
    int dominatorAbove = 0;
    for (int round = 0; round < 300; ++round) {
        // Between 4 and 39 blocks; sizes above 32 make the frontier sets use a second word.
        const uint32_t n = 4 + rng() % 36;
        std::vector<std::vector<uint32_t>> succ = randomGraph(rng, n);
        setGraph(kit, succ);
        std::vector<bool> reached;
        std::vector<std::set<uint32_t>> dom = naiveDom(succ, reached);
        ASSERT_EQ(scmBuildDominatorTree_krv(sh, 0), static_cast<uint64_t>(SCM_OK));
        BASIC_BLOCK* bl = kit.routine()->blocks;
        for (uint32_t b = 1; b < n; ++b) {
            // An unreachable block must come out with no immediate dominator at all, rather than
            // with the entry.
            if (!reached[b]) {
                EXPECT_EQ(bl[b].idom, SCM_NONE);
                continue;
            }
            // The immediate dominator: the strict dominator dominated by all others.
            uint32_t idom = SCM_NONE;
            // The dominators of a block form a chain, so their own sets have sizes 1, 2, 3 and so
            // on; the nearest strict one is exactly one smaller. For block 5 with {0,2,5}, block 2
            // with {0,2} is the match.
            for (uint32_t d : dom[b])
                if (d != b && dom[d].size() == dom[b].size() - 1)
                    idom = d;
            ASSERT_EQ(bl[b].idom, idom) << "round " << round << " block " << b;
            // Such numberings arise from edges like 2 to 5 and 5 to 3, where block 5 dominates
            // block 3. An algorithm that takes index order for dominance order would fail on them.
            if (idom > b)
                dominatorAbove++;
        }
        // Iterated frontiers: the naive frontier closed under union.
        ASSERT_EQ(scmComputeDomFrontSet_krv(sh, 0), static_cast<uint64_t>(SCM_OK));
        std::vector<std::set<uint32_t>> df(n);
        for (uint32_t b = 0; b < n; ++b) {
            // The exit has no successors, so its frontier is empty without any search.
            if (!reached[b] || b == 1)
                continue;
            for (uint32_t y = 0; y < n; ++y) {
                if (!reached[y])
                    continue;
                bool predDominated = false;
                for (uint32_t p = 0; p < n; ++p)
                    if (reached[p] && dom[p].count(b) &&
                        std::find(succ[p].begin(), succ[p].end(), y) != succ[p].end())
                        predDominated = true;
                // Block y belongs to the frontier of b when b dominates a predecessor of y but
                // does not strictly dominate y. Allowing y == b puts a loop head into its own
                // frontier.
                if (predDominated && !(dom[y].count(b) && y != b))
                    df[b].insert(y);
            }
        }
        // Phis are definitions too and need phis at their own frontiers, so the sets are closed:
        // if x is in DF(b), all of DF(x) joins DF(b), until a pass adds nothing.
        bool changed = true;
        while (changed) {
            changed = false;
            for (uint32_t b = 0; b < n; ++b)
                for (uint32_t x : std::set<uint32_t>(df[b]))
                    for (uint32_t y : df[x])
                        changed |= df[b].insert(y).second;
        }
        // Covers unreachable blocks and the exit too: their bit sets must exist and be empty.
        for (uint32_t b = 0; b < n; ++b)
            for (uint32_t y = 0; y < n; ++y)
                ASSERT_EQ(bit(bl[b].domFrontier, y), df[b].count(y) == 1)
                    << "round " << round << " DF(" << b << ") " << y;
        // Has to come before the next setGraph, which clears the blocks holding these pointers.
        scmFreeDomInfo_krv(sh, 0);
    }
    // Checks the generator rather than the compiler: without enough such graphs the comparison
    // above would prove little.
    EXPECT_GT(dominatorAbove, 50) << "numberings where the dominator has the higher index";
    scmConvertFromSsaGraph_krv(sh);
}

TEST(SsaDominators, DeepChainNeedsNoRecursion) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ROUTINE_KRV* rt = kit.routine();
    // A 2,500-block chain: frontiers are computed without recursion.
    const uint32_t n = 2502;
    // The kit's block array is swapped for a larger one, sized n + 1 to satisfy the bound in
    // setGraph, which also clears the new memory before use.
    void* mem = nullptr;
    ASSERT_EQ(scmAllocateCompilerMemory_krv(sh->compilerInfo, (n + 1) * sizeof(BASIC_BLOCK), &mem), SCM_OK);
    BASIC_BLOCK* saved = rt->blocks;
    const uint32_t savedCap = rt->blockCapacity;
    rt->blocks = static_cast<BASIC_BLOCK*>(mem);
    rt->blockCapacity = n + 1;
    std::vector<std::vector<uint32_t>> succ(n);
    succ[0] = {2};
    for (uint32_t b = 2; b + 1 < n; ++b)
        succ[b] = {b + 1};
    succ[n - 1] = {1};
    setGraph(kit, succ);
    scmInitSSAGraph_krv(sh);
    ASSERT_EQ(scmBuildDominatorTree_krv(sh, 0), static_cast<uint64_t>(SCM_OK));
    ASSERT_EQ(scmComputeDomFrontSet_krv(sh, 0), static_cast<uint64_t>(SCM_OK));
    // In a chain each block is dominated directly by the one before: 2501 by 2500, and the exit by
    // 2501.
    EXPECT_EQ(rt->blocks[n - 1].idom, n - 2);
    EXPECT_EQ(rt->blocks[1].idom, n - 1);
    // Dominator data hangs on the blocks, so it is released while the large array is still in
    // place; the kit's own array goes back before the memory is freed.
    scmFreeDomInfo_krv(sh, 0);
    scmConvertFromSsaGraph_krv(sh);
    rt->blocks = saved;
    rt->blockCapacity = savedCap;
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
}

namespace {

tagPHI_FUNCTION_KRV* phisOf(MirKit& kit, uint32_t block, uint32_t routine = 0) {
    return static_cast<tagPHI_FUNCTION_KRV*>(kit.block(block, routine)->phiList);
}

std::set<uint32_t> phiRegs(MirKit& kit, uint32_t block, uint32_t routine = 0) {
    std::set<uint32_t> out;
    for (tagPHI_FUNCTION_KRV* p = phisOf(kit, block, routine); p != nullptr; p = p->next)
        out.insert(p->regNum);
    return out;
}

// Returns null when the block has no phi for the register, which tests use to show that none was
// placed.
tagPHI_FUNCTION_KRV* phiFor(MirKit& kit, uint32_t block, uint32_t reg, uint32_t routine = 0) {
    for (tagPHI_FUNCTION_KRV* p = phisOf(kit, block, routine); p != nullptr; p = p->next)
        if (p->regNum == reg)
            return p;
    return nullptr;
}

std::set<uint32_t> origins(tagPHI_FUNCTION_KRV* phi) {
    std::set<uint32_t> out;
    for (tagPHI_OPERAND_KRV* o = phi->operands; o != nullptr; o = o->next)
        out.insert(o->origin);
    return out;
}

// Null has two meanings here: no operand comes from that origin, or there is one without a known
// definition. def[0] is read only when the flag says that it is filled.
void* operandDef(tagPHI_FUNCTION_KRV* phi, uint32_t origin) {
    for (tagPHI_OPERAND_KRV* o = phi->operands; o != nullptr; o = o->next)
        if (o->origin == origin)
            return (o->src.ssaFlags & SCM_SSAF_HAS_DEF(0)) ? o->def[0] : nullptr;
    return nullptr;
}

// Branches when the register is not zero. The target may be null if its instruction is not emitted
// yet, but then it has to be filled in before p.link().
MIR_INST_KRV* condBranch(FlowProgram& p, uint32_t r, uint32_t flow, MIR_INST_KRV* target, uint32_t reg) {
    MIR_INST_KRV* b = p.branch(r, EU_OP_IB, flow, target);
    b->compareMode = SCM_CMP_NE;
    b->src[0] = MirKit::reg(reg);
    b->src[1] = MirKit::imm(0);
    return b;
}

}  // namespace

TEST(SsaPhis, IfElseJoinLoopAndSingleAssignment) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    p.alu(0, 8, 100);                                  // B2: r8 once only; r40 before the if
    MIR_INST_KRV* first = p.alu(0, 40, 100);
    MIR_INST_KRV* br = condBranch(p, 0, SCM_FLOW_IF_CMP, nullptr, 8);
    MIR_INST_KRV* thenDef = p.alu(0, 40, 8);           // B3
    MIR_INST_KRV* jump = p.branch(0, EU_OP_JUMP, SCM_FLOW_ELSE, nullptr);
    MIR_INST_KRV* elseDef = p.alu(0, 40, 100);         // B4
    MIR_INST_KRV* join = p.alu(0, 44, 40);             // B5: reads the join phi
    MIR_INST_KRV* loopTop = p.alu(0, 48, 48);          // B6: r48 += ..., loop back to B6
    condBranch(p, 0, SCM_FLOW_IF_CMP, loopTop, 48);
    MIR_INST_KRV* after = p.alu(0, 52, 48);            // B7
    // The forward targets exist only now; both are set before link() and buildAll() work out the
    // blocks.
    br->branchTarget = elseDef;
    jump->branchTarget = join;
    (void)first;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // Blocks B2 to B7; the entry and the exit are not counted.
    ASSERT_EQ(kit.routine()->blockCount, 6u);
    ASSERT_EQ(scmConvertToSsaGraph_krv(sh), static_cast<uint64_t>(SCM_OK));
    EXPECT_TRUE(phiRegs(kit, 5).count(40));
    EXPECT_FALSE(phiRegs(kit, 5).count(8)) << "assigned in one block only";
    tagPHI_FUNCTION_KRV* j = phiFor(kit, 5, 40);
    ASSERT_NE(j, nullptr);
    // The list is wider than the predecessors 3 and 4 of the join, so operands have to be found by
    // origin and not by position.
    EXPECT_EQ(origins(j), (std::set<uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(operandDef(j, 3), thenDef);
    EXPECT_EQ(operandDef(j, 4), elseDef);
    // Tells that the definition is a phi and not an instruction, which decides how the def pointer
    // is to be read.
    EXPECT_TRUE(join->src[0].ssaFlags & SCM_SSAF_DEF_PHI(0));
    SCM_SSA_USE_KRV* u = scmSsaUse_krv(sh, join, 0, 0);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->def, j);
    // The loop head's phi for r48: r48 has no definition before the loop, so
    // the entry value flows in.
    tagPHI_FUNCTION_KRV* lp = phiFor(kit, 6, 48);
    EXPECT_EQ(lp, nullptr) << "one assigning block";
    // The read can see the entry value or, round the back edge, the result of loopTop itself. With
    // no phi to merge them it is left without a definition, and a pass must not take loopTop for
    // the only source.
    EXPECT_FALSE(loopTop->src[0].ssaFlags & SCM_SSAF_HAS_DEF(0));
    // After the loop only the value from loopTop can arrive, so this read is linked straight to
    // it.
    EXPECT_EQ(scmSsaUse_krv(sh, after, 0, 0)->def, loopTop);
    EXPECT_EQ(scmSsaUse_krv(sh, thenDef, 0, 0)->def, kit.routine()->blocks[2].firstMir);
    scmConvertFromSsaGraph_krv(sh);
    // Leaving SSA form also takes the phi lists off the blocks.
    EXPECT_EQ(kit.block(5)->phiList, nullptr);
}

TEST(SsaPhis, LoopHeadAndEntryValue) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* init = p.alu(0, 40, 100);    // B2
    p.alu(0, 44, 100);
    condBranch(p, 0, SCM_FLOW_IF_CMP, nullptr, 44)->branchTarget = nullptr;
    MIR_INST_KRV* maybe = p.alu(0, 44, 100);   // B3: r44 only on one path
    MIR_INST_KRV* head = p.alu(0, 40, 40);     // B4: the loop head and body
    MIR_INST_KRV* back = condBranch(p, 0, SCM_FLOW_IF_CMP, head, 40);
    MIR_INST_KRV* use44 = p.alu(0, 48, 44);    // B5
    kit.shader();
    // Entry 2 of the list is the conditional branch, after the writes of r40 and r44. Its target
    // is the loop head, so B4 is entered from B2, from B3 and from itself.
    p.list(0)[2]->branchTarget = head;
    (void)back;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    ASSERT_EQ(scmConvertToSsaGraph_krv(sh), static_cast<uint64_t>(SCM_OK));
    tagPHI_FUNCTION_KRV* lp = phiFor(kit, 4, 40);
    ASSERT_NE(lp, nullptr);
    // One operand per way into the loop: init from B2, and head's own result over the back edge.
    EXPECT_EQ(operandDef(lp, 2), init);
    EXPECT_EQ(operandDef(lp, 4), head);
    // The instruction reads and writes r40; its read must get the phi and not its own result, so
    // sources are renamed before the destination.
    EXPECT_EQ(scmSsaUse_krv(sh, head, 0, 0)->def, lp);
    // Every path into the loop brings a definition, so the mark for an unknown value stays clear.
    EXPECT_EQ(lp->unknownIn, 0u);
    // r44: defined in B2 and B3; the phi at B4 has both.
    tagPHI_FUNCTION_KRV* p44 = phiFor(kit, 4, 44);
    ASSERT_NE(p44, nullptr);
    EXPECT_EQ(operandDef(p44, 3), maybe);
    // B5 does not touch r44 before this read, so the phi of B4 still holds there.
    EXPECT_EQ(scmSsaUse_krv(sh, use44, 0, 0)->def, p44);
    scmConvertFromSsaGraph_krv(sh);
}

TEST(SsaPhis, PathWithoutDefinitionMarksThePhi) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* br = condBranch(p, 0, SCM_FLOW_IF_CMP, nullptr, SCM_REG_INPUT_BASE);   // B2
    p.alu(0, 40, 100);                             // B3: r40 on this path only
    MIR_INST_KRV* join = p.alu(0, 44, 40);         // B4
    // This write follows the read in the same block and cannot feed the phi. It is there because a
    // register assigned in one block only gets no phi, as the first test shows.
    p.alu(0, 40, 100);                             // r40 again: two assigning blocks
    br->branchTarget = join;
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    ASSERT_EQ(scmConvertToSsaGraph_krv(sh), static_cast<uint64_t>(SCM_OK));
    tagPHI_FUNCTION_KRV* ph = phiFor(kit, 4, 40);
    ASSERT_NE(ph, nullptr);
    EXPECT_EQ(ph->unknownIn, 1u) << "the path from B2 brings the value from the entry";
    scmConvertFromSsaGraph_krv(sh);
}

// Follows values through a call and back: r40 goes from each call site into a phi at the start of
// the routine, r44 from the routine into a phi at its exit, and from there into a phi in each
// return block.
TEST(SsaPhis, SubroutineEntryExitAndReturn) {
    MirKit kit(0xFFFF0500u, 2);
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* def40 = p.alu(0, 40, 100);        // main: r40, call, read r44
    p.call(0, 1);
    MIR_INST_KRV* after = p.alu(0, 48, 44);
    MIR_INST_KRV* def40b = p.alu(0, 40, 100);       // a second call site
    p.call(0, 1);
    MIR_INST_KRV* after2 = p.alu(0, 52, 44);
    MIR_INST_KRV* sub = p.alu(1, 44, 40);           // routine 1 reads r40, writes r44
    p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    ASSERT_EQ(scmConvertToSsaGraph_krv(sh), static_cast<uint64_t>(SCM_OK));
    // The phi sits in block 2, the first body block of routine 1, and not in the entry block 0.
    tagPHI_FUNCTION_KRV* entry = phiFor(kit, 2, 40, 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(scmSsaUse_krv(sh, sub, 0, 0)->def, entry);
    const uint32_t callBlock1 = def40->blockIndex, callBlock2 = def40b->blockIndex;
    // Origins hold the routine in the upper 16 bits and the block in the lower ones. Main is
    // routine 0, so its block index serves as it is; each call site supplies its own definition.
    EXPECT_EQ(operandDef(entry, callBlock1), def40);
    EXPECT_EQ(operandDef(entry, callBlock2), def40b);
    tagPHI_FUNCTION_KRV* exitPhi = phiFor(kit, 1, 44, 1);
    ASSERT_NE(exitPhi, nullptr);
    EXPECT_EQ(operandDef(exitPhi, (1u << 16) | sub->blockIndex), sub);
    // Both return blocks get a phi whose operand from the exit is filled.
    for (MIR_INST_KRV* a : {after, after2}) {
        tagPHI_FUNCTION_KRV* ret = phiFor(kit, a->blockIndex, 44);
        ASSERT_NE(ret, nullptr);
        // 0x10001 is block 1, the exit, of routine 1. The routine is renamed apart from its
        // callers, so this operand shows that the link across the return was made.
        EXPECT_EQ(operandDef(ret, (1u << 16) | 1u), exitPhi);
        EXPECT_EQ(scmSsaUse_krv(sh, a, 0, 0)->def, ret);
    }
    scmConvertFromSsaGraph_krv(sh);
}

TEST(SsaPhis, LimitsGiveNoSsa) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    // 70 blocks in a chain: each block dominates the next, 70 renaming levels.
    for (int i = 0; i < 70; ++i) {
        MIR_INST_KRV* a = p.alu(0, 40, 40);
        condBranch(p, 0, SCM_FLOW_IF_CMP, a, 40);
    }
    p.alu(0, 44, 40);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // The limit gives 1, which is neither SCM_OK nor the out-of-memory code, so a caller can carry
    // on without SSA.
    EXPECT_EQ(scmConvertToSsaGraph_krv(sh), 1u);
    // The way back is called after a refusal as well, to release what had been built by then.
    scmConvertFromSsaGraph_krv(sh);

    // Over 2,500 blocks all told.
    kit.routine()->blockCount = 2501;
    uint32_t saved = kit.routine()->blockCapacity;
    (void)saved;
    scmInitSSAGraph_krv(sh);
    ROUTINE_KRV* rt = kit.routine();
    void* mem = nullptr;
    ASSERT_EQ(scmAllocateCompilerMemory_krv(sh->compilerInfo, 2504 * sizeof(BASIC_BLOCK), &mem), SCM_OK);
    BASIC_BLOCK* old = rt->blocks;
    const uint32_t oldCap = rt->blockCapacity;
    rt->blocks = static_cast<BASIC_BLOCK*>(mem);
    rt->blockCapacity = 2504;
    for (uint32_t b = 0; b < 2503; ++b)
        rt->blocks[b].used = 1;
    // Calls phi placement directly, so the block count alone is tested, apart from the limit on
    // renaming depth.
    EXPECT_EQ(scmPlacePhiFunction_krv(sh), 1u);
    rt->blocks = old;
    rt->blockCapacity = oldCap;
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    scmConvertFromSsaGraph_krv(sh);
}

TEST(SsaPhis, OutOfMemoryFailsCleanly) {
    // Fails the first allocation, then the second and so on, each time with a new kit, until a
    // conversion gets through without reaching the failing one.
    for (uint64_t n = 1; n < 400; ++n) {
        MirKit kit(0xFFFF0500u, 2);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        MIR_INST_KRV* br = condBranch(p, 0, SCM_FLOW_IF_CMP, nullptr, 8);
        p.alu(0, 40, 100);
        MIR_INST_KRV* join = p.alu(0, 40, 40);
        p.call(0, 1);
        p.alu(0, 44, 48);
        p.alu(1, 48, 40);
        p.emit(1, EU_OP_BLR, SCM_FLOW_RET);
        br->branchTarget = join;
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        // Taken after buildAll, so that only memory of the SSA conversion counts in the
        // comparison.
        const size_t live = kit.fake().liveBlocks();
        kit.fake().failAt(n);
        const uint64_t r = scmConvertToSsaGraph_krv(sh);
        // Switches the failure off before the teardown, which then has to release a half-built
        // graph.
        kit.fake().failAt(0);
        scmConvertFromSsaGraph_krv(sh);
        // Compared before the loop can end, so the successful run is checked for leaks too.
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "allocation " << n;
        if (r == static_cast<uint64_t>(SCM_OK))
            break;
        // The inner cast keeps the code at 32 bits; a negative signed code widened directly to 64
        // bits would have its upper half filled with ones and not match.
        EXPECT_EQ(r, static_cast<uint64_t>(static_cast<uint32_t>(SCM_E_OUTOFMEMORY))) << n;
    }
}
