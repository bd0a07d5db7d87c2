// Replication: which runs of like scalar instructions become one repeated
// instruction (each case also run on the MIR interpreter before and after),
// the instructions whose repetitions do not each write their own channel,
// unrolling, the partial replication over webs (no pipeline caller),
// random runs alone and after widening and dead code in the driver's order,
// and the end-to-end compile where bits 4 and 11 merge a widened run.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/corpus_kit.h"
#include "kit/program_gen.h"
#include "kit/redundancy_steps.h"
#include "kit/token_gen.h"
#include "scm_dfa.h"
#include "scm_replication.h"

using namespace scmkit;
using namespace copytest;

namespace {

constexpr uint32_t kO = SCM_REG_OUTPUT_BASE;   // output vector 0; +4 the next

// The walk stops after lastMir and not at a null link, so it covers routine 0 alone. A routine
// without a first instruction gives an empty list.
std::vector<MIR_INST_KRV*> listOf(SCM_SHADER_INFO_KRV* sh) {
    std::vector<MIR_INST_KRV*> v;
    ROUTINE_KRV* rt = &sh->compileState->routines[0];
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next)
        v.push_back(m);
    return v;
}

// Compares addresses and never looks inside `m`, so it can be asked about an instruction the pass
// has deleted.
bool listed(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    for (MIR_INST_KRV* x : listOf(sh))
        if (x == m)
            return true;
    return false;
}

// Stops at the first routine that fails and returns its result; later routines are then left
// untouched.
int32_t replicateAll(SCM_SHADER_INFO_KRV* sh) {
    int32_t r = SCM_OK;
    for (uint32_t i = 0; i < sh->routineCount && r == SCM_OK; ++i)
        r = scmReplicateInstruction_krv(sh, i);
    return r;
}

// Returns the instruction so that a guard can be wrapped around the call that emits it. The three
// values are the predicate, a one that marks the guard as present, and the negation.
MIR_INST_KRV* guardWith(MIR_INST_KRV* m, uint32_t p, uint32_t negate = 0) {
    m->pred[SCM_PRED_GUARD] = {p, 1, negate};
    return m;
}

MIR_INST_KRV* fcmp(FlowProgram& p, uint32_t pred, MIR_SRC_REG a, MIR_SRC_REG b) {
    MIR_INST_KRV* m = p.emit(0, EU_OP_FCMP);
    m->dstKind = SCM_MK_P;
    m->dstReg = pred;
    m->src[0] = a;
    m->src[1] = b;
    m->compareMode = SCM_CMP_GT;
    return m;
}

// One case: the program, then what the pass must leave: (instruction,
// repeat count) pairs and the instructions it must delete.
struct Expect {
    // The count is the number of extra repetitions, so 3 stands for four channels and 0 for an
    // instruction that stayed single.
    std::vector<std::pair<MIR_INST_KRV*, uint32_t>> repeats;
    std::vector<MIR_INST_KRV*> gone;
    // Optional checks on the merged instructions, run after the pass. They capture the instruction
    // pointers by value because the builder's locals are gone by then.
    std::function<void()> more;
};
struct Row {
    const char* name;
    std::function<void(FlowProgram&, SCM_SHADER_INFO_KRV*, Expect&)> build;
    uint32_t version = 0xFFFF0500u;
};

}  // namespace

TEST(ScmReplication, WhichRunsMerge) {
    const Row rows[] = {
        {"four FADDs with stepping sources become one FADD with repeat 3",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             std::vector<MIR_INST_KRV*> v;
             // Destination and both sources move one channel per member, so neither source may end
             // up marked as broadcast.
             for (uint32_t i = 0; i < 4; ++i)
                 v.push_back(op(p, EU_OP_FADD, kO + i, {r(8 + i), r(12 + i)}));
             e.repeats = {{v[0], 3}};
             e.gone = {v[1], v[2], v[3]};
             e.more = [v] {
                 EXPECT_EQ(v[0]->src[0].chanBits & SCM_CHAN_BROADCAST, 0u);
                 EXPECT_EQ(v[0]->src[1].chanBits & SCM_CHAN_BROADCAST, 0u);
             };
         }},
        {"two FMULs by the same register become one with a broadcast source 1",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             // Source 0 steps from r8 to r9 while source 1 stays at r20. The merged instruction
             // must mark only source 1 as broadcast, or its second repetition would read r21.
             MIR_INST_KRV* a = op(p, EU_OP_FMUL, kO, {r(8), r(20)});
             MIR_INST_KRV* b = op(p, EU_OP_FMUL, kO + 1, {r(9), r(20)});
             e.repeats = {{a, 1}};
             e.gone = {b};
             e.more = [a] {
                 EXPECT_NE(a->src[1].chanBits & SCM_CHAN_BROADCAST, 0u);
                 EXPECT_EQ(a->src[0].chanBits & SCM_CHAN_BROADCAST, 0u);
             };
         }},
        {"the second reads the first's result: nothing merges",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             MIR_INST_KRV* a = op(p, EU_OP_FADD, 0, {r(4), r(8)});
             MIR_INST_KRV* b = op(p, EU_OP_FADD, 1, {r(0), r(9)});
             // The two copies bring r0 and r1 to the outputs, where the comparison of the runs can
             // see both results.
             op(p, EU_OP_FMOV, kO, {r(0)});
             op(p, EU_OP_FMOV, kO + 1, {r(1)});
             e.repeats = {{a, 0}, {b, 0}};
         }},
        {"five like instructions: four merge, the fifth (the next vector) stays alone",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             std::vector<MIR_INST_KRV*> v;
             // The fifth member writes kO + 4, which is channel 0 of the next vector. A repeated
             // instruction stays within the four channels of one vector, so the run ends at repeat
             // 3.
             for (uint32_t i = 0; i < 5; ++i)
                 v.push_back(op(p, EU_OP_FADD, kO + i, {r(16 + i), r(40)}));
             e.repeats = {{v[0], 3}, {v[4], 0}};
             e.gone = {v[1], v[2], v[3]};
         }},
        {"channels 2, 3 then 0 of one vector merge (the channels wrap)",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             // From channel 2 the repetitions write channels 2, 3 and (2 + 2) mod 4 = 0. The
             // sources r10, r11, r8 wrap in step with them, which is what lets the third member
             // join.
             MIR_INST_KRV* a = op(p, EU_OP_FADD, kO + 2, {r(10), r(40)});
             MIR_INST_KRV* b = op(p, EU_OP_FADD, kO + 3, {r(11), r(40)});
             MIR_INST_KRV* c = op(p, EU_OP_FADD, kO + 0, {r(8), r(40)});
             e.repeats = {{a, 2}};
             e.gone = {b, c};
         }},
        {"different guard predicates, or a guard on one only, do not merge",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             fcmp(p, 4100, r(30), r(31));
             fcmp(p, 4104, r(31), r(30));
             // The guarded additions may not execute, so the outputs are given a value first. The
             // expectations say nothing about what becomes of these moves themselves.
             op(p, EU_OP_FMOV, kO, {MirKit::immf(0)});
             op(p, EU_OP_FMOV, kO + 1, {MirKit::immf(0)});
             op(p, EU_OP_FMOV, kO + 2, {MirKit::immf(0)});
             op(p, EU_OP_FMOV, kO + 4, {MirKit::immf(0)});
             op(p, EU_OP_FMOV, kO + 5, {MirKit::immf(0)});
             MIR_INST_KRV* a = guardWith(op(p, EU_OP_FADD, kO, {r(8), r(12)}), 4100);
             MIR_INST_KRV* b = guardWith(op(p, EU_OP_FADD, kO + 1, {r(9), r(13)}), 4104);
             MIR_INST_KRV* c = op(p, EU_OP_FADD, kO + 2, {r(10), r(14)});
             MIR_INST_KRV* d = guardWith(op(p, EU_OP_FADD, kO + 4, {r(8), r(12)}), 4100);
             // Same predicate as the instruction before it but negated, so the two execute under
             // opposite conditions.
             MIR_INST_KRV* f = guardWith(op(p, EU_OP_FADD, kO + 5, {r(9), r(13)}), 4100, 1);
             e.repeats = {{a, 0}, {b, 0}, {c, 0}, {d, 0}, {f, 0}};
         }},
        {"the same guard merges",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             fcmp(p, 4100, r(30), r(31));
             op(p, EU_OP_FMOV, kO, {MirKit::immf(0)});
             op(p, EU_OP_FMOV, kO + 1, {MirKit::immf(0)});
             MIR_INST_KRV* a = guardWith(op(p, EU_OP_FADD, kO, {r(8), r(12)}), 4100);
             MIR_INST_KRV* b = guardWith(op(p, EU_OP_FADD, kO + 1, {r(9), r(13)}), 4100);
             e.repeats = {{a, 1}};
             e.gone = {b};
         }},
        {"two ICMPs with different compare operations do not merge; the same operation does",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             MIR_INST_KRV* a = op(p, EU_OP_ICMP, kO, {r(8), r(12)});
             MIR_INST_KRV* b = op(p, EU_OP_ICMP, kO + 1, {r(9), r(13)});
             MIR_INST_KRV* c = op(p, EU_OP_ICMP, kO + 4, {r(8), r(12)});
             MIR_INST_KRV* d = op(p, EU_OP_ICMP, kO + 5, {r(9), r(13)});
             a->compareMode = SCM_CMP_GT;
             b->compareMode = SCM_CMP_LT;
             c->compareMode = d->compareMode = SCM_CMP_GE;
             e.repeats = {{a, 0}, {b, 0}, {c, 1}};
             e.gone = {d};
         }},
        {"different shift fields or signedness of integer operations do not merge",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             MIR_INST_KRV* a = op(p, EU_OP_IADD, kO, {r(8), r(12)});
             MIR_INST_KRV* b = op(p, EU_OP_IADD, kO + 1, {r(9), r(13)});
             // One differing field in each pair is enough to keep it apart: the shift field here,
             // the signed flag on the second IMAX below.
             b->srcSwapped = 1;
             MIR_INST_KRV* c = op(p, EU_OP_IMAX, kO + 4, {r(8), r(12)});
             MIR_INST_KRV* d = op(p, EU_OP_IMAX, kO + 5, {r(9), r(13)});
             d->mirFlags |= SCM_MIRF_SIGNED;
             e.repeats = {{a, 0}, {b, 0}, {c, 0}, {d, 0}};
         }},
        {"in a pixel shader 1.1 a reader of a texture-coordinate input never merges",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV* sh, Expect& e) {
             // Row 2, channel 0 of the input map matches the slot and channel offset given to the
             // first instruction below. The second pair has like operands but is given no slot,
             // and it does merge, which shows that the input alone blocks the first pair.
             sh->inputMap.entry[2][0].usage = 5;
             MIR_INST_KRV* a = op(p, EU_OP_FADD, kO, {r(8), r(12)});
             MIR_INST_KRV* b = op(p, EU_OP_FADD, kO + 1, {r(9), r(13)});
             a->inputSlot = 2;
             a->inputChanOffset = 0;
             MIR_INST_KRV* c = op(p, EU_OP_FADD, kO + 4, {r(8), r(12)});
             MIR_INST_KRV* d = op(p, EU_OP_FADD, kO + 5, {r(9), r(13)});
             e.repeats = {{a, 0}, {b, 0}, {c, 1}};
             e.gone = {d};
         },
         0xFFFF0101u},
        {"INTP_LINEAR of channels 1 and 2 of one input merge; channels 3 and 0 do not",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             auto intp = [&](uint32_t dst, uint32_t chan) {
                 MIR_INST_KRV* m = op(p, EU_OP_INTP_LINEAR, dst, {MirKit::of(SCM_MK_V, 3)});
                 // The interpolated channel is held in the flags and not in a source register, so
                 // the pass has to compare it separately from the operands.
                 m->mirFlags2 |= chan << SCM_MIRF2_INTP_CHAN_SHIFT;
                 return m;
             };
             MIR_INST_KRV* a = intp(kO + 1, 1);
             MIR_INST_KRV* b = intp(kO + 2, 2);
             // Destination and channel both go from 3 to 0 here, the wrap that is accepted for
             // registers. For the interpolated channel it is not, and the two stay single.
             MIR_INST_KRV* c = intp(kO + 7, 3);
             MIR_INST_KRV* d = intp(kO + 4, 0);
             e.repeats = {{a, 1}, {c, 0}, {d, 0}};
             e.gone = {b};
             // The merged instruction keeps the channel of its first member; the repetition
             // supplies the step to channel 2.
             e.more = [a] { EXPECT_EQ((a->mirFlags2 & SCM_MIRF2_INTP_CHAN_MASK) >> SCM_MIRF2_INTP_CHAN_SHIFT, 1u); };
         },
         0xFFFF0300u},
        {"accumulating multiplies and the wide multiply keep one instruction per result",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             // FMAC adds to what its destination already holds, so both outputs need a starting
             // value.
             op(p, EU_OP_FMOV, kO, {MirKit::immf(1)});
             op(p, EU_OP_FMOV, kO + 1, {MirKit::immf(2)});
             MIR_INST_KRV* a = op(p, EU_OP_FMAC, kO, {r(8), r(12)});
             MIR_INST_KRV* b = op(p, EU_OP_FMAC, kO + 1, {r(9), r(13)});
             MIR_INST_KRV* c = op(p, EU_OP_IMUL32, kO + 4, {r(8), r(12)});
             MIR_INST_KRV* d = op(p, EU_OP_IMUL32, kO + 5, {r(9), r(13)});
             e.repeats = {{a, 0}, {b, 0}, {c, 0}, {d, 0}};
         }},
        {"a constant-slot source steps like a register; an immediate must be the same",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             MIR_INST_KRV* a = op(p, EU_OP_FADD, kO, {k(4), MirKit::immf(2)});
             MIR_INST_KRV* b = op(p, EU_OP_FADD, kO + 1, {k(5), MirKit::immf(2)});
             // The constant slot still steps from 5 to 6, but the immediate changes from 2 to 3.
             // An immediate has no next channel to step to, so the run ends before this member.
             MIR_INST_KRV* c = op(p, EU_OP_FADD, kO + 2, {k(6), MirKit::immf(3)});
             e.repeats = {{a, 1}, {c, 0}};
             e.gone = {b};
         }},
        {"different modifiers do not merge",
         [](FlowProgram& p, SCM_SHADER_INFO_KRV*, Expect& e) {
             MIR_INST_KRV* a = op(p, EU_OP_FADD, kO, {r(8), r(12)});
             // The registers step as they should, and only the negation on source 0 keeps the pair
             // apart.
             MIR_INST_KRV* b = op(p, EU_OP_FADD, kO + 1, {MirKit::reg(9, SCM_MIRMOD_NEG), r(13)});
             e.repeats = {{a, 0}, {b, 0}};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MirKit kit(row.version);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        Expect e;
        row.build(p, sh, e);
        // Linking comes after the builder, which has emitted the whole program by then, and before
        // the flow data is built from it.
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        const std::string before = mirProgramListing(sh);
        EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(replicateAll(sh), SCM_OK); })) << before;
        for (const auto& [m, n] : e.repeats) {
            EXPECT_TRUE(listed(sh, m)) << printMir(m);
            EXPECT_EQ(m->auxValue, n) << printMir(m) << "\n" << mirProgramListing(sh);
        }
        for (MIR_INST_KRV* m : e.gone)
            EXPECT_FALSE(listed(sh, m)) << "still there: " << printMir(m);
        if (e.more)
            e.more();
        // Deleting the merged members changes the instruction list, so the flow structures are
        // checked again after the pass.
        EXPECT_EQ(checkAllFlow(sh), "");
    }
}

TEST(ScmReplication, TheAgreementTests) {
    MIR_SRC_REG a = r(9), b = r(10), c = r(9), d = r(8);
    // In the first merge `bc` is an output, the decision whether the source is broadcast. In later
    // merges it is an input that the next member has to obey. The last argument is the number of
    // repetitions merged so far.
    uint32_t bc = 0;
    // First merge: the next channel clears the decision, the same register sets it.
    EXPECT_EQ(scmReplicateSource_krv(&a, &b, &bc, 0), 1u);
    EXPECT_EQ(bc, 0u);
    EXPECT_EQ(scmReplicateSource_krv(&a, &c, &bc, 0), 1u);
    EXPECT_EQ(bc, 1u);
    // r8 is neither r9 nor its successor r10, so no decision fits and the source is refused.
    EXPECT_EQ(scmReplicateSource_krv(&a, &d, &bc, 0), 0u);
    // Later merges follow the decision: repetition 2 of r9 is r11 stepping.
    MIR_SRC_REG r11 = r(11), r8 = r(8);
    bc = 0;
    EXPECT_EQ(scmReplicateSource_krv(&a, &r11, &bc, 1), 1u);
    // With stepping decided, repetition 2 of r9 must be r11, so r9 itself no longer agrees. Once
    // the decision is broadcast, the same pair does.
    EXPECT_EQ(scmReplicateSource_krv(&a, &a, &bc, 1), 0u);
    bc = 1;
    EXPECT_EQ(scmReplicateSource_krv(&a, &a, &bc, 1), 1u);
    // r11 + 2 wraps to r9 + ... : channel 3 then 0 of the same vector.
    MIR_SRC_REG r3 = r(11);
    bc = 0;
    // r11 is channel 3 of the vector r8 to r11, so the next channel is r8 and not r12.
    EXPECT_EQ(scmReplicateSource_krv(&r3, &r8, &bc, 0), 1u);
    MIR_SRC_REG neg = MirKit::reg(10, SCM_MIRMOD_NEG);
    EXPECT_EQ(scmReplicateSource_krv(&a, &neg, &bc, 0), 0u);
    MIR_SRC_REG p1 = MirKit::pred(4100), p2 = MirKit::pred(4100);
    bc = 0;
    // A predicate source agrees only as the same predicate here, and that counts as broadcast.
    EXPECT_EQ(scmReplicateSource_krv(&p1, &p2, &bc, 0), 1u);
    EXPECT_EQ(bc, 1u);

    // Both records are zeroed, so they differ only in the fields set below.
    MIR_INST_KRV x{}, y{};
    x.dstKind = y.dstKind = SCM_MK_R;
    x.dstReg = 6;
    y.dstReg = 7;
    EXPECT_EQ(scmReplicateDestination_krv(&x, &y, 0), 1u);
    y.dstReg = 4;
    // r6 is channel 2. With one repetition already merged the next destination is channel (2 + 2)
    // mod 4 = 0, which is r4.
    EXPECT_EQ(scmReplicateDestination_krv(&x, &y, 1), 1u);
    y.dstResultMod = 1;
    // The register still fits, but the result modifiers now differ, so the destination is refused.
    EXPECT_EQ(scmReplicateDestination_krv(&x, &y, 1), 0u);
    MIR_SRC_REG r7 = r(7), r4 = r(4), r5 = r(5);
    // The last argument is the repeat count already on `x`. With 1 it writes r6 and r7, so a read
    // of r7 conflicts and one of r4 does not. With 2 it also writes r4, and only r5 of the vector
    // stays free.
    EXPECT_EQ(scmReplicationRAW_krv(&x, &r7, 1), 1u);
    EXPECT_EQ(scmReplicationRAW_krv(&x, &r4, 1), 0u);
    EXPECT_EQ(scmReplicationRAW_krv(&x, &r4, 2), 1u);
    EXPECT_EQ(scmReplicationRAW_krv(&x, &r5, 2), 0u);
}

// Unrolling: a repeated instruction becomes single instructions that are
// never merged again; the accumulating ones stay whole.
TEST(ScmReplication, UnrollingSplitsARepeatedInstruction) {
    const struct {
        const char* name;
        uint32_t opcode;
        bool splits;
    } rows[] = {
        {"FADD with a stepping and a broadcast source", EU_OP_FADD, true},
        {"IADD", EU_OP_IADD, true},
        {"FMAC accumulates into one channel", EU_OP_FMAC, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        // Gives the first output channel a value for the FMAC row, which adds to it.
        op(p, EU_OP_FMOV, kO, {MirKit::immf(1)});
        MIR_SRC_REG b = r(20);
        // The broadcast mark is set by hand: all four repetitions read r20 while source 0 steps
        // from r8 to r11.
        b.chanBits |= SCM_CHAN_BROADCAST;
        MIR_INST_KRV* m = op(p, row.opcode, kO, {r(8), b}, 3);
        op(p, EU_OP_FMOV, kO + 4, {r(9)});
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        const size_t n = listOf(sh).size();
        EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmUnrollReplicatedInst_krv(sh, m), SCM_OK); }));
        const std::vector<MIR_INST_KRV*> after = listOf(sh);
        // Splitting an accumulating instruction would change what its repetitions add up to, so it
        // must come back with its repeat count and the list as long as before.
        if (!row.splits) {
            EXPECT_EQ(after.size(), n);
            EXPECT_EQ(m->auxValue, 3u);
            continue;
        }
        // One instruction with repeat 3 becomes four, three of them new.
        ASSERT_EQ(after.size(), n + 3);
        // The original record stays as the first part and the new ones follow it directly, so
        // stepping along the list from it visits the parts in channel order.
        MIR_INST_KRV* x = m;
        for (uint32_t k2 = 0; k2 < 4; ++k2, x = x->next) {
            EXPECT_EQ(x->opcode, row.opcode);
            EXPECT_EQ(x->auxValue, 0u);
            EXPECT_EQ(x->dstReg, kO + k2);
            EXPECT_EQ(x->src[0].regNum, 8u + k2);
            EXPECT_EQ(x->src[1].regNum, 20u);
            // A single instruction reads its source once, so the mark is dropped and the register
            // number alone says r20.
            EXPECT_EQ(x->src[1].chanBits & SCM_CHAN_BROADCAST, 0u);
            // Without this flag the next replication would merge the four parts again and undo the
            // unrolling.
            EXPECT_NE(x->mirFlags & SCM_MIRF_NO_REPLICATE, 0u);
        }
        EXPECT_EQ(checkAllFlow(sh), "");
        // Never merged again.
        EXPECT_EQ(replicateAll(sh), SCM_OK);
        EXPECT_EQ(listOf(sh).size(), n + 3);
    }
}

TEST(ScmReplication, UnrollingOutOfRecordsLeavesTheRestOnTheLast) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* m = op(p, EU_OP_FADD, kO, {r(8), r(12)}, 3);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // The pool's last block full: a copy needs a new block, which fails.
    SCM_LINKED_MEMORY_KRV* last = &sh->mirPool;
    while (last->nextBlock != nullptr)
        last = last->nextBlock;
    // Each record taken raises the used count, so the loop ends exactly when the block has no
    // record left. The records taken are never linked into the program.
    while (last->used < last->capacity)
        ASSERT_NE(scmGetMirInstFromFree_krv(sh), nullptr);
    {
        ScratchFailer scratch(1);
        EXPECT_EQ(scmUnrollReplicatedInst_krv(sh, m), SCM_E_OUTOFMEMORY);
    }
    // No copy could be made, so the instruction still carries all four repetitions and the program
    // remains complete despite the error.
    EXPECT_EQ(m->auxValue, 3u);
    EXPECT_EQ(listOf(sh).size(), 1u);
}

// Partial replication: a web whose definition repeats while a use reads one
// channel alone is unrolled; a web whose definitions and uses agree is not.
TEST(ScmReplication, PartialReplicationUnrollsDisagreeingWebs) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    // Writes r8 and r9 together, while a later FMOV reads r9 alone. This is the disagreement that
    // makes the web of r9 a case for unrolling.
    MIR_INST_KRV* mixed = op(p, EU_OP_FADD, 8, {k(0), k(4)}, 1);      // r8, r9
    MIR_INST_KRV* agreed = op(p, EU_OP_FADD, 16, {k(8), k(12)}, 1);   // r16, r17
    MIR_INST_KRV* single = op(p, EU_OP_FMOV, kO, {r(9)});
    MIR_INST_KRV* both = op(p, EU_OP_FMUL, kO + 4, {r(16), k(20)}, 1);
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // The direct test on the web of r9.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // The last argument selects the side looked up, 1 for a source and 0 for a destination. The
    // result is compared with the web count before it is used as an index.
    const uint32_t w9 = scmFindMirRegNoWeb_krv(sh, 9, single, 1);
    const uint32_t w17 = scmFindMirRegNoWeb_krv(sh, 17, both, 1);
    ASSERT_LT(w9, s->webs->count);
    ASSERT_LT(w17, s->webs->count);
    EXPECT_EQ(scmPartReplication_krv(s->webs, s->defs, s->uses, w9), 1u);
    EXPECT_EQ(scmPartReplication_krv(s->webs, s->defs, s->uses, w17), 0u);
    // The pass builds webs of its own, so those made for the direct test are released first.
    scmFreeRoutineFlowSpace(sh);
    scmFreeWebsDefsUsesSpace(sh);
    EXPECT_TRUE(mirSameResults(sh, [&] {
        EXPECT_EQ(scmUnrollPartReplicateInstruction_krv(sh), SCM_OK);
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        scmFreeWebsDefsUsesSpace(sh);
    }));
    // Only the disagreeing definition is split, into two single instructions, which takes the
    // program from four to five. The pair on r16 and r17 keeps its repeat of 1 on both sides.
    EXPECT_EQ(mixed->auxValue, 0u);
    EXPECT_EQ(agreed->auxValue, 1u);
    EXPECT_EQ(both->auxValue, 1u);
    EXPECT_EQ(listOf(sh).size(), 5u);
    EXPECT_EQ(checkAllFlow(sh), "");
}

TEST(ScmReplication, PartialReplicationOutOfMemorySweep) {
    // Each round rebuilds the small program and fails the nth allocation of the pass. The round in
    // which that allocation is never reached ends the loop and must report success.
    for (uint64_t n = 1;; ++n) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        op(p, EU_OP_FADD, 8, {k(0), k(4)}, 1);
        op(p, EU_OP_FMOV, kO, {r(9)});
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        // The baseline is taken after the flow data is built, so only blocks allocated by the pass
        // can change it.
        const size_t live = kit.fake().liveBlocks();
        const uint64_t base = kit.fake().calls();
        kit.fake().failAt(n);
        const int32_t r = scmUnrollPartReplicateInstruction_krv(sh);
        kit.fake().failAt(0);
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        // Webs and flow data still held after the pass, complete or not, are released here before
        // the blocks are counted.
        scmFreeWebsDefsUsesSpace(sh);
        scmFreeRoutineFlowSpace(sh);
        EXPECT_EQ(kit.fake().liveBlocks(), live) << "allocation " << n;
        if (kit.fake().calls() - base < n) {
            EXPECT_EQ(r, SCM_OK);
            break;
        }
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << "allocation " << n;
        ASSERT_LT(n, 2000u);
    }
}

TEST(ScmReplication, ConnectionMatrixAndItsPropagation) {
    // 70 webs need (70 + 31) / 32 = 3 words a row. That puts web 65 in the third word, a place a
    // row of one or two words would not have.
    constexpr uint32_t kWebs = 70, kWords = (kWebs + 31) / 32;
    std::vector<uint32_t> matrix(kWebs * kWords, 0), marks(kWebs, 0);
    MarkConnection_krv(matrix.data(), 0, 1, kWords);
    MarkConnection_krv(matrix.data(), 1, 65, kWords);
    MarkConnection_krv(matrix.data(), 65, 40, kWords);
    // A pair with no link to the others. It has to stay unmarked when the marking starts from web
    // 0.
    MarkConnection_krv(matrix.data(), 3, 4, kWords);
    // 65 = 2 * 32 + 1, so its bit is bit 1 of word 2. The next check reads row 65 for web 1, since
    // a connection is entered in both directions.
    EXPECT_NE(matrix[1 * kWords + 2] & (1u << 1), 0u);   // row 1, web 65
    EXPECT_NE(matrix[65 * kWords + 0] & (1u << 1), 0u);
    EXPECT_NE(matrix[1 * kWords + 65 / 32] & (1u << (65 % 32)), 0u);
    // From web 0 the marks spread over the links 0-1, 1-65 and 65-40. Web 40 is reached only
    // through two others, so a spread that stopped at direct neighbours would miss it.
    scmPropagationRepUnroll_krv(marks.data(), matrix.data(), kWebs, 0);
    const std::set<uint32_t> want = {0, 1, 40, 65};
    for (uint32_t w = 0; w < kWebs; ++w)
        EXPECT_EQ(marks[w] != 0, want.count(w) != 0) << "web " << w;
}

TEST(ScmReplication, TheConnectionTiesTheWebsOfARepeatedInstruction) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    op(p, EU_OP_FADD, 8, {k(0), k(4)}, 1);        // r8, r9
    MIR_INST_KRV* m = op(p, EU_OP_FMUL, 16, {r(8), k(9)}, 1);   // r16 = r8 * .., r17 = r9 * ..
    op(p, EU_OP_FMOV, kO, {r(16)});
    op(p, EU_OP_FMOV, kO + 1, {r(17)});
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
    ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const uint32_t count = s->webs->count, words = (count + 31) / 32;
    // One row per web and one bit per possible partner, all zero, so that each bit found below was
    // set by the call.
    std::vector<uint32_t> matrix(count * words, 0);
    EXPECT_EQ(scmBuildReplicationConnection_krv(sh, s->webs, s->defs, s->uses, matrix.data()), SCM_OK);
    auto linked = [&](uint32_t a, uint32_t b) { return (matrix[a * words + b / 32] >> (b % 32)) & 1u; };
    // Repetition 0 ties the webs of r16 and r8, repetition 1 those of r17 and r9. Each pair is
    // checked from both sides, because the matrix is read by rows.
    for (uint32_t k2 = 0; k2 < 2; ++k2) {
        const uint32_t wd = scmFindMirRegNoWeb_krv(sh, 16 + k2, m, 0);
        const uint32_t ws = scmFindMirRegNoWeb_krv(sh, 8 + k2, m, 1);
        ASSERT_LT(wd, count);
        ASSERT_LT(ws, count);
        EXPECT_EQ(linked(wd, ws), 1u) << "repetition " << k2;
        EXPECT_EQ(linked(ws, wd), 1u) << "repetition " << k2;
    }
    scmFreeRoutineFlowSpace(sh);
    scmFreeWebsDefsUsesSpace(sh);
}

namespace {

// Random runs of like instructions: stepping, broadcast or unrelated
// sources, reads of earlier members' results, guards and a second vector.
void emitRandomRuns(FlowProgram& p, uint32_t seed) {
    // The generator below is a xorshift, which would stay at zero for ever from a zero state. The
    // added 11 gives seed 0 a usable start.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 11;
    // Gives a number from 0 to n - 1, so n must not be zero. Each call advances the state, which
    // makes the program depend on the order of the calls.
    auto pick = [&](uint32_t n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<uint32_t>(x % n);
    };
    // FMAC is among them although it is not merged, so that runs which have to be left alone turn
    // up as well.
    const uint32_t ops[] = {EU_OP_FADD, EU_OP_FMUL, EU_OP_IADD, EU_OP_AND, EU_OP_FMAC, EU_OP_ICMP};
    // Every register the runs read or write has a value first.
    for (uint32_t reg = 8; reg < 40; ++reg)
        op(p, EU_OP_MOVIMM, reg, {MirKit::imm(0x3F800000u + 0x10000u * reg)});
    for (uint32_t reg = 64; reg < 80; ++reg)
        op(p, EU_OP_MOVIMM, reg, {MirKit::imm(0x40000000u + 0x10000u * reg)});
    fcmp(p, 4100, r(60), r(61));
    for (uint32_t c = 0; c < 8; ++c)
        op(p, EU_OP_FMOV, kO + c, {MirKit::immf(static_cast<float>(c))});
    const uint32_t runs = 2 + pick(4);
    for (uint32_t g = 0; g < runs; ++g) {
        const uint32_t opcode = ops[pick(6)];
        const uint32_t members = 1 + pick(5);
        const bool toOut = pick(2) == 0;
        // A run writes either the first two output vectors or a vector among r64 to r79, and it
        // may start at any channel.
        const uint32_t base = toOut ? kO + 4 * pick(2) + pick(4) : 64 + 4 * pick(4) + pick(4);
        const uint32_t a0 = 8 + pick(16), a1 = 24 + pick(16);
        // How each source behaves over the run: 0 steps with the destination, 1 stays on one
        // register, 2 is drawn anew for each member.
        const uint32_t how0 = pick(3), how1 = pick(3);
        const bool guarded = pick(4) == 0;
        const uint32_t cmp = 1 + pick(4);
        // With five members the destination wraps back to its start. From base 66 they write r66,
        // r67, r64, r65 and then r66 again, a second write that must not be merged into the first.
        for (uint32_t i = 0; i < members; ++i) {
            auto src = [&](uint32_t a, uint32_t how) {
                if (how == 0)
                    return r((a & ~3u) + ((a + i) & 3u));
                if (how == 1)
                    return r(a);
                // Now and then a free source reads what the member just before has written, which
                // must stop a merge. The first member has nothing before it.
                if (pick(4) == 0 && i > 0)
                    return r((base & ~3u) + ((base + i - 1) & 3u));   // an earlier member's result
                return r(8 + pick(32));
            };
            // The sources are drawn inside braces, which C++ evaluates from left to right, so a
            // seed produces the same program with each compiler.
            MIR_INST_KRV* m = op(p, opcode, (base & ~3u) + ((base + i) & 3u), {src(a0, how0), src(a1, how1)});
            // About one member in five draws its comparison again and so may differ from the rest
            // of its run; the guard below is negated at the same rate.
            if (opcode == EU_OP_ICMP)
                m->compareMode = pick(5) == 0 ? 1 + pick(4) : cmp;
            if (guarded)
                guardWith(m, 4100, pick(5) == 0 ? 1u : 0u);
        }
        // Results left in temporaries are added into outputs, since a wrong value there would
        // otherwise go unseen by the comparison.
        if (!toOut)
            for (uint32_t i = 0; i < 4; ++i)
                op(p, EU_OP_FADD, kO + 4 * pick(2) + i, {r(base & ~3u) , r(((base & ~3u) + i))});
    }
}

}  // namespace

TEST(ScmReplication, RandomRunsRunTheSame) {
    uint32_t merged = 0;
    for (uint32_t seed = 0; seed < 300; ++seed) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        emitRandomRuns(p, seed);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        const std::string before = mirProgramListing(sh);
        const size_t n = listOf(sh).size();
        MirCompareOptions o;
        o.inputSets = 4;
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(replicateAll(sh), SCM_OK); }, o))
            << "seed " << seed << "\n" << before << "after\n" << mirProgramListing(sh);
        ASSERT_EQ(checkAllFlow(sh), "") << seed;
        // A shorter list means that at least one merge took place. The bound after the loop
        // demands this of more than a third of the 300 programs, so the test cannot pass on a pass
        // that does nothing.
        merged += listOf(sh).size() < n ? 1u : 0u;
    }
    EXPECT_GT(merged, 100u);
}

// Seeded structured programs (calls, loops): the pass alone, and in the
// driver's order with widening and dead code before it.
TEST(ScmReplication, SeededProgramsAloneAndInTheDriversOrder) {
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        for (bool steps : {false, true}) {
            MirKit kit(0xFFFF0500u, 3);
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            ProgramShape shape;
            shape.structuredLoops = seed % 3 == 0;
            generateProgram(kit, seed, shape);
            ASSERT_EQ(buildAll(sh), SCM_OK);
            // Done before the comparison starts, so that both runs see these immediates.
            // Replication alone builds no webs here and can take the program as generated.
            if (steps) {
                // The webs turn reads without a definition into immediates once.
                scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
                ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
                ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
                scmFreeRoutineFlowSpace(sh);
                scmFreeWebsDefsUsesSpace(sh);
            }
            // Set for both modes, though the direct call in the else branch asks for replication
            // without going through the driver's steps.
            sh->optionFlags = SCM_OPT_BIT(SCM_OPT_DEADCODE) | SCM_OPT_BIT(SCM_OPT_REPLICATION) |
                              SCM_OPT_BIT(SCM_OPT_PEEPHOLE);
            const std::string before = mirProgramListing(sh);
            MirCompareOptions o;
            o.inputSets = 4;
            ASSERT_TRUE(mirSameResults(sh,
                                       [&] {
                                           if (steps) {
                                               const RedundancyStepsRun run = runRedundancySteps(sh);
                                               EXPECT_EQ(run.result, SCM_OK);
                                           } else {
                                               EXPECT_EQ(replicateAll(sh), SCM_OK);
                                           }
                                       },
                                       o))
                << "seed " << seed << (steps ? " with the steps" : " alone") << "\n"
                << before << "after\n"
                << mirProgramListing(sh);
            ASSERT_EQ(checkAllFlow(sh), "") << seed;
        }
    }
}

// Through the real pipeline: `add r1, r0.yxzw, c0` of a vertex shader reads
// r0's channels out of order. With dead code (bit 4, whose class-0 tables
// widening reads) and replication (bit 11), widening renames r0's channels
// into one fresh vector in the run's order and replication merges the four
// FADDs into one with repeat 3; the outputs stay. Dead code alone leaves
// the four.
TEST(ScmReplication, EndToEndAWidenedRunBecomesOneRepeatedInstruction) {
    const std::vector<uint32_t> tokens = {
        0xFFFE0200u,                                // vs_2_0
        0x0200001Fu, 0x80000000u, 0x900F0000u,      // dcl_position v0
        0x02000001u, 0x800F0000u, 0x90E40000u,      // mov r0, v0
        0x03000002u, 0x800F0001u, 0x80E10000u, 0xA0E40000u,   // add r1, r0.yxzw, c0
        0x02000001u, 0xC00F0000u, 0x80E40001u,      // mov oPos, r1
        0x0000FFFFu,
    };
    // A listing and a set of runs are taken at each named function. The first shows the program as
    // replication receives it, the second the program after replication.
    const std::vector<StageCapture> points = {
        {"scmReplicateInstruction_krv", nullptr, "widening"},
        {"scmClearMIRPred_krv", nullptr, "replication"},
    };
    // Counts either the FADDs printed with the suffix .r4 or those without it. An FADD with a
    // smaller repeat would count as not repeated, so the checks for exactly 1 and 0 also rule out
    // a partial merge.
    auto fadds = [](const std::string& listing, bool repeated) {
        size_t n = 0;
        for (size_t at = listing.find("FADD"); at != std::string::npos; at = listing.find("FADD", at + 1))
            n += (listing.compare(at, 7, "FADD.r4") == 0) == repeated ? 1 : 0;
        return n;
    };
    MirCompareOptions o;
    o.inputSets = 4;
    const uint64_t both = SCM_OPT_BIT(SCM_OPT_DEADCODE) | SCM_OPT_BIT(SCM_OPT_REPLICATION);
    const StageRuns on = runAtStages(tokens, o, true, both, &points);
    // Both points must have been reached before their listings and runs mean anything.
    ASSERT_TRUE(on.stages[0].reached && on.stages[1].reached) << on.compile.howFar();
    EXPECT_EQ(fadds(on.stages[0].listing, false), 4u) << on.stages[0].listing;
    EXPECT_EQ(fadds(on.stages[1].listing, true), 1u) << on.stages[1].listing;
    EXPECT_EQ(fadds(on.stages[1].listing, false), 0u) << on.stages[1].listing;
    ASSERT_EQ(on.stages[0].runError, "");
    ASSERT_EQ(on.stages[1].runError, "");
    // The runs at the two points are compared with each other, so a difference here comes from
    // what happened between them, which is replication.
    EXPECT_EQ(mirRunsDifference(on.stages[0].runs, on.stages[1].runs, o), "");
    // Without bit 11 only the later point is asked for. It lies at the same place in the pipeline
    // as in the first compile, so the two programs can be compared.
    const std::vector<StageCapture> end = {points[1]};
    const StageRuns alone = runAtStages(tokens, o, true, SCM_OPT_BIT(SCM_OPT_DEADCODE), &end);
    ASSERT_TRUE(alone.stages[0].reached) << alone.compile.howFar();
    EXPECT_EQ(fadds(alone.stages[0].listing, true), 0u) << alone.stages[0].listing;
    EXPECT_EQ(fadds(alone.stages[0].listing, false), 4u) << alone.stages[0].listing;
    // The merged program and the one with four separate additions have to give the same outputs.
    EXPECT_EQ(mirRunsDifference(on.stages[1].runs, alone.stages[0].runs, o), "");
}
