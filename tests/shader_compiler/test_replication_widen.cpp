// Replication widening: runs of like instructions whose sources are nearly
// consecutive get the mismatching source webs renamed into one fresh group;
// the programs run the same on the interpreter before and after the pass.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "copy_pass_util.h"
#include "scm_dfa.h"
#include "scm_hiropt.h"

using namespace scmkit;
using namespace copytest;

namespace {

// Register numbers count channels, four to a register, with the channel in the low two bits: kA =
// 8 is a.x, kA + 2 = 10 is a.z and kD + 3 = 19 is d.w.
constexpr uint32_t kA = 8, kB = 12, kD = 16, kOut = 40;   // kOut.. the run's destinations

// Returns void because gtest's ASSERT macros expand to a plain return. A failed assert therefore
// ends this helper only, not its caller.
void makeWebs(SCM_SHADER_INFO_KRV* sh) {
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
}

void widen(SCM_SHADER_INFO_KRV* sh) {
    makeWebs(sh);
    for (uint32_t r = 0; r < sh->routineCount; ++r)
        EXPECT_EQ(scmTryMakeMoreReplication_krv(sh, r), SCM_OK);
    scmFreeWebsDefsUsesSpace(sh);
}

// The first fresh temporary of a pass.
uint32_t firstFresh(SCM_SHADER_INFO_KRV* sh) {
    // The pass takes counter + 1 as its next temporary, and the factor 4 gives that temporary's x
    // channel. Call this before widen: the pass moves the counter on, and a later call would give
    // a different register.
    return 4u * (scmPassTempCounter(sh->compileState) + 1u) - SCM_PASS_TEMP_BIAS;
}

// A run of four FADDs into kOut..kOut+3 whose slots take the given operands;
// every kind-0 register read is defined once, alone in the block, before
// the run. The run's results go to outputs.
struct RunCase {
    MirKit kit;
    std::vector<MIR_INST_KRV*> run;
    // Keyed by the register number before the pass, so a test can look up a definition by its old
    // number and read the new one from dstReg.
    std::map<uint32_t, MIR_INST_KRV*> defs;
    RunCase(const std::vector<MIR_SRC_REG>& slot0, const std::vector<MIR_SRC_REG>& slot1,
            uint32_t opcode = EU_OP_FADD) {
        FlowProgram p(kit);
        uint32_t c = 0;
        // A register named several times gets one definition: sources 8, 12, 12, 11 yield three
        // FADDs. The counter c gives each definition a different first constant. slot1 must be at
        // least as long as slot0, as the loop below indexes both by slot0's size.
        for (const auto* slot : {&slot0, &slot1})
            for (const MIR_SRC_REG& s : *slot)
                if (s.kind == SCM_MK_R && !defs.count(s.regNum))
                    defs[s.regNum] = op(p, EU_OP_FADD, s.regNum, {k(c++), k(31)});
        for (uint32_t i = 0; i < slot0.size(); ++i)
            run.push_back(op(p, opcode, kOut + i, {slot0[i], slot1[i]}));
        // Each run result feeds its own output, so a wrongly renamed source can show in the
        // results.
        for (uint32_t i = 0; i < slot0.size(); ++i)
            op(p, EU_OP_FMUL, out(i), {r(kOut + i), k(30)});
        p.link();
        // ADD_FAILURE stands in for ASSERT_EQ, which cannot be used in a constructor.
        if (buildAll(kit.shader()) != SCM_OK)
            ADD_FAILURE() << "blocks";
    }
};

}  // namespace

TEST(ScmReplicationWiden, MismatchingSourceWebsBecomeOneGroup) {
    // Source 1 reads c.x..c.w (constants, consecutive); source 0 reads a.x,
    // b.x, a.z, d.w: its webs become T, T+1, T+2, T+3.
    RunCase c({r(kA), r(kB), r(kA + 2), r(kD + 3)}, {k(4), k(5), k(6), k(7)});
    SCM_SHADER_INFO_KRV* sh = c.kit.shader();
    // Taken before the pass runs, while the counter still predicts the register.
    const uint32_t t = firstFresh(sh);
    EXPECT_TRUE(mirSameResults(sh, [&] { widen(sh); }));
    // The sources 8, 12, 10, 19 turn into t, t + 1, t + 2, t + 3.
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(c.run[i]->src[0].regNum, t + i) << "member " << i;
    // The definitions must move together with the reads, or the run would read registers that
    // nothing wrote.
    EXPECT_EQ(c.defs[kA]->dstReg, t);
    EXPECT_EQ(c.defs[kB]->dstReg, t + 1);
    EXPECT_EQ(c.defs[kA + 2]->dstReg, t + 2);
    EXPECT_EQ(c.defs[kD + 3]->dstReg, t + 3);
    EXPECT_EQ(c.run[1]->src[1].regNum, 5u) << "the consecutive source stays";
}

// In the second row, member 1 reads 12 where 9 would follow 8, and k(9) where k(5) would follow
// k(4), so neither slot fits. In the third, register 12 would have to be both the second and the
// third of the new group. The last row has the operands of the test above, so only its opcode
// keeps it unchanged.
TEST(ScmReplicationWiden, RunsThatAreLeftAlone) {
    struct Row {
        const char* name;
        std::vector<MIR_SRC_REG> slot0, slot1;
        uint32_t opcode;
    } rows[] = {
        {"already consecutive", {r(kA), r(kA + 1), r(kA + 2), r(kA + 3)}, {k(4), k(5), k(6), k(7)}, EU_OP_FADD},
        {"a follower with two slots to fix and none fitting",
         {r(kA), r(kB), r(kA + 2), r(kA + 3)}, {k(4), k(9), k(6), k(7)}, EU_OP_FADD},
        {"the same register twice among the webs",
         {r(kA), r(kB), r(kB), r(kA + 3)}, {k(4), k(5), k(6), k(7)}, EU_OP_FADD},
        {"copies never start a run", {r(kA), r(kB), r(kA + 2), r(kD + 3)}, {k(4), k(5), k(6), k(7)}, EU_OP_FMOV},
    };
    for (const Row& row : rows) {
        RunCase c(row.slot0, row.slot1, row.opcode);
        SCM_SHADER_INFO_KRV* sh = c.kit.shader();
        // Copied out first because the pass edits the instructions in place.
        std::vector<uint32_t> before;
        for (MIR_INST_KRV* m : c.run)
            before.push_back(m->src[0].regNum);
        EXPECT_TRUE(mirSameResults(sh, [&] { widen(sh); })) << row.name;
        for (uint32_t i = 0; i < c.run.size(); ++i)
            EXPECT_EQ(c.run[i]->src[0].regNum, before[i]) << row.name << ", member " << i;
    }
}

// Equal immediates are not consecutive, yet they must not count as a mismatch. That leaves source
// 0 as the one slot to fix, with 12 out of place among 8, 10 and 11.
TEST(ScmReplicationWiden, TheSameImmediateInEveryMemberFits) {
    RunCase c({r(kA), r(kB), r(kA + 2), r(kA + 3)},
              {MirKit::immf(2.0f), MirKit::immf(2.0f), MirKit::immf(2.0f), MirKit::immf(2.0f)});
    SCM_SHADER_INFO_KRV* sh = c.kit.shader();
    const uint32_t t = firstFresh(sh);
    EXPECT_TRUE(mirSameResults(sh, [&] { widen(sh); }));
    EXPECT_EQ(c.run[1]->src[0].regNum, t + 1);
}

TEST(ScmReplicationWiden, AFourChannelSampleGetsACopyBehindIt) {
    // a.x..a.w come from one sample outside the loop that holds the run; the
    // sample keeps writing a, a checked FMOV into the new register follows it.
    MirKit kit;
    FlowProgram p(kit);
    // The run reads only a.x of the four channels. The sample has a single dstReg, so pointing it
    // at t would move the whole group, which is why a copy is expected instead.
    MIR_INST_KRV* samp = op(p, EU_OP_SAMP, kA, {k(0)}, 3);
    samp->texWord = 0xF;
    op(p, EU_OP_FADD, kB, {k(1), k(2)});
    split(p);
    std::vector<MIR_INST_KRV*> run;
    op(p, EU_OP_FADD, kD + 2, {k(1), k(3)});
    op(p, EU_OP_FADD, kD + 3, {k(2), k(3)});
    const uint32_t src0[4] = {kA, kB, kD + 2, kD + 3};
    for (uint32_t i = 0; i < 4; ++i)
        run.push_back(op(p, EU_OP_FADD, kOut + i, {r(src0[i]), k(4 + i)}));
    for (uint32_t i = 0; i < 4; ++i)
        op(p, EU_OP_FMUL, out(i), {r(kOut + i), k(30)});
    p.link();
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // Set by hand once buildAll has made the blocks; the sample's block keeps its own depth.
    kit.block(run[0]->blockIndex)->loopDepth = 1;   // the run's block as a loop body
    const uint32_t t = firstFresh(sh);
    widen(sh);
    EXPECT_EQ(samp->dstReg, kA);
    // Stops the test here if nothing follows the sample, since the next lines dereference the
    // copy.
    ASSERT_NE(samp->next, nullptr);
    MIR_INST_KRV* copy = samp->next;
    EXPECT_EQ(copy->opcode, EU_OP_FMOV);
    EXPECT_EQ(copy->dstReg, t);
    EXPECT_EQ(copy->src[0].regNum, kA);
    EXPECT_NE(copy->mirFlags & SCM_MIRF_CHECK, 0u) << "waits for the sample";
    EXPECT_EQ(run[0]->src[0].regNum, t);
    EXPECT_EQ(run[1]->src[0].regNum, t + 1);
}

TEST(ScmReplicationWiden, SeededRunsRunTheSame) {
    uint32_t fixed = 0;
    for (uint32_t seed = 0; seed < 200; ++seed) {
        // An xorshift generator stays at zero forever once its state is zero; adding 7 keeps seed
        // 0 away from that.
        uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
        auto pick = [&](uint32_t n) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return static_cast<uint32_t>(x % n);
        };
        std::vector<MIR_SRC_REG> slot0, slot1;
        // Runs have two to four members.
        const uint32_t n = 2 + pick(3);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t how = pick(4);
            // A quarter of the draws repeat kA, a quarter continue the sequence from kA, and the
            // rest take a register from 20 to 43. This mixes runs that already fit, runs with
            // duplicates and runs that can be renamed.
            slot0.push_back(r(how == 0 ? kA : how == 1 ? kA + i : 20 + 4 * pick(6) + pick(4)));
            slot1.push_back(pick(3) == 0 ? k(pick(8)) : k(4 + i));
        }
        RunCase c(slot0, slot1, pick(2) ? EU_OP_FADD : EU_OP_FMUL);
        SCM_SHADER_INFO_KRV* sh = c.kit.shader();
        const uint32_t counter = scmPassTempCounter(sh->compileState);
        MirCompareOptions o;
        o.inputSets = 4;
        EXPECT_TRUE(mirSameResults(sh, [&] { widen(sh); }, o)) << "seed " << seed;
        // A moved counter means the pass took a fresh temporary, so this counts the seeds where it
        // did some renaming.
        fixed += scmPassTempCounter(sh->compileState) != counter ? 1u : 0u;
        // Stops at the first failing seed, so the log names just that one.
        if (HasFailure())
            break;
    }
    // Without this bound the test would also pass if the pass never changed a program.
    EXPECT_GT(fixed, 10u) << "the runs exercised the renaming";
}

TEST(ScmReplicationWiden, OutOfRoomForTheCopyLeavesTheWeb) {
    // The instruction pool is full, so the copy behind the sample needs a new
    // pool block: when that allocation fails, the web keeps its register.
    for (bool fail : {true, false}) {
        MirKit kit;
        FlowProgram p(kit);
        MIR_INST_KRV* samp = op(p, EU_OP_SAMP, kA, {k(0)}, 3);
        samp->texWord = 0xF;
        op(p, EU_OP_FADD, kB, {k(1), k(2)});
        op(p, EU_OP_FADD, kD + 2, {k(1), k(3)});
        op(p, EU_OP_FADD, kD + 3, {k(2), k(3)});
        split(p);
        std::vector<MIR_INST_KRV*> run;
        const uint32_t src0[4] = {kA, kB, kD + 2, kD + 3};
        for (uint32_t i = 0; i < 4; ++i)
            run.push_back(op(p, EU_OP_FADD, kOut + i, {r(src0[i]), k(4 + i)}));
        p.link();
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        kit.block(run[0]->blockIndex)->loopDepth = 1;
        // The webs are built before the pool is filled and the failure is armed, so the allocation
        // that fails is one made by the pass. This is why widen, which does both steps at once, is
        // not used.
        makeWebs(sh);
        // Pool blocks form a chain. The last one is drained until used reaches capacity, which
        // leaves no free instruction for the copy.
        SCM_LINKED_MEMORY_KRV* last = &sh->mirPool;
        while (last->nextBlock != nullptr)
            last = last->nextBlock;
        while (last->used < last->capacity)
            ASSERT_NE(scmGetMirInstFromFree_krv(sh), nullptr);
        {
            // The braces end the failer's life right after the pass, before the checks and the
            // freeing below. An argument of 0 lets the allocation succeed.
            ScratchFailer scratch(fail ? 1 : 0);
            scmTryMakeMoreReplication_krv(sh, 0);
        }
        const bool copied = samp->next != nullptr && samp->next->opcode == EU_OP_FMOV;
        EXPECT_EQ(copied, !fail);
        // Copy and rename go together: with the failure there is no FMOV and the run still reads
        // 8; otherwise both are present. A rename without the copy would read a register that is
        // never written.
        EXPECT_EQ(run[0]->src[0].regNum == kA, fail) << "renamed only with its copy";
        EXPECT_NE(run[1]->src[0].regNum, kB) << "the other webs are renamed all the same";
        // Releases what makeWebs set up, as widen would otherwise do.
        scmFreeWebsDefsUsesSpace(sh);
    }
}
