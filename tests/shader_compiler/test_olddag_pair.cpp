// The pairwise conflict test of the older DAG: a table of worked pairs (one
// row per rule family) and seeded straight-line blocks, where every pair of
// instructions is judged against a register-level model.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>

#include "kit/ips_kit.h"
#include "scm_olddag.h"
#include "scm_opcodes.gen.h"

using namespace scmkit;

namespace {

// Doubles as the starting value of type in the seeded test, where an untouched type then equals
// the expected kNone.
constexpr uint32_t kNone = ~0u;   // no conflict expected

// One row is one pair and its expected answer. The tweak gets both instructions after linking and
// may change their operands, kinds and flags, but reaches nothing else of the shader. An empty
// tweak keeps the default registers, which the pair does not share, so a conflict expected there
// comes from the opcodes and the distance alone.
struct PairRow {
    const char* name;
    uint32_t first, second;
    bool adjacent;                                       // else one unrelated instruction between
    std::function<void(MIR_INST_KRV*, MIR_INST_KRV*)> tweak;
    uint32_t type;                                       // kNone: no conflict
};

// A writes r80 from r64 and r65, B writes r84 from r66 and r67 unless the
// row changes them.
void runRow(const PairRow& row) {
    // A fresh block for each row, so flags and operands changed by one tweak cannot reach the next
    // row.
    IpsBlock s;
    MIR_INST_KRV* a = s.add(row.first, 80, 64, 65);
    // The filler uses registers 100 to 102, away from the default operands of the pair, and only
    // adds distance. Distance can decide the answer: two scratch stores are a RAW next to each
    // other and a WAW apart, and FMUL then FMAC conflicts only when adjacent.
    if (!row.adjacent)
        s.add(EU_OP_FADD, 100, 101, 102);
    MIR_INST_KRV* b = s.add(row.second, 84, 66, 67);
    s.p.link();
    if (row.tweak)
        row.tweak(a, b);
    uint32_t type = 12345;
    // The argument order is program order, a before b. Swapping them would turn an expected RAW
    // into a WAR.
    const uint32_t r = scmConflictingInsts_krv(s.kit.shader(), a, b, &type);
    if (row.type == kNone) {
        EXPECT_EQ(r, 0u) << row.name;
        EXPECT_EQ(type, 12345u) << row.name << ": the type is left alone";
    } else {
        EXPECT_EQ(r, 1u) << row.name;
        EXPECT_EQ(type, row.type) << row.name;
    }
}

// Replaces the whole operand, so bits such as SCM_CHAN_BROADCAST have to be set on the source
// after this call, not before it.
void reads(MIR_INST_KRV* m, uint32_t s, uint32_t reg) { m->src[s] = MirKit::reg(reg); }

}  // namespace

TEST(OldDagPair, WorkedPairs) {
    const uint32_t RAW = SCM_CONFLICT_RAW, WAW = SCM_CONFLICT_WAW, WAR = SCM_CONFLICT_WAR, UNIT = SCM_CONFLICT_UNIT;
    // The tweaks below capture these two lambdas by reference, so both must outlive the loop that
    // runs the rows.
    auto indexedAddr = [](MIR_INST_KRV* m) { m->mirFlags |= SCM_MIRF_INDEXED_ADDR; };
    auto indexedWrite = [](MIR_INST_KRV* m) { m->mirFlags |= SCM_MIRF_INDEXED_ADDR | SCM_MIRF_OUTPUT_RANGE; };
    const PairRow rows[] = {
        {"unrelated ALU", EU_OP_FADD, EU_OP_FADD, true, nullptr, kNone},
        {"reads through source 1", EU_OP_FADD, EU_OP_FADD, false,
         [](MIR_INST_KRV*, MIR_INST_KRV* b) { reads(b, 1, 80); }, RAW},
        {"reads channel 2 of a repeated write", EU_OP_FADD, EU_OP_FADD, false,
         [](MIR_INST_KRV* a, MIR_INST_KRV* b) {
             // An auxValue of 3 means three repeats after the first, so A writes channels 80 to 83
             // and the read of 82 hits the third one.
             a->auxValue = 3;
             reads(b, 0, 82);
         }, RAW},
        {"a repeated write wraps inside its vector", EU_OP_FADD, EU_OP_FADD, false,
         [](MIR_INST_KRV* a, MIR_INST_KRV* b) {
             // Counting straight up from 83 would give 83 and 84: it would miss the read of 80 and
             // hit B's own destination, r84, instead. The RAW depends on the wrap back to the
             // start of the vector.
             a->dstReg = 83;
             a->auxValue = 1;   // channels 83 and 80
             reads(b, 0, 80);
         }, RAW},
        {"a broadcast source reads its first channel only", EU_OP_FADD, EU_OP_FADD, false,
         [](MIR_INST_KRV* a, MIR_INST_KRV* b) {
             // A writes channel 81 alone. B repeats four times, but its broadcast source stays on
             // channel 80, so the two never meet.
             a->dstReg = 81;
             b->auxValue = 3;
             reads(b, 0, 80);
             b->src[0].chanBits |= SCM_CHAN_BROADCAST;
         }, kNone},
        {"the same source not broadcast", EU_OP_FADD, EU_OP_FADD, false,
         [](MIR_INST_KRV* a, MIR_INST_KRV* b) {
             // Without the broadcast bit the source steps through 80, 81, 82 and 83, and its
             // second channel is the one A writes.
             a->dstReg = 81;
             b->auxValue = 3;
             reads(b, 0, 80);
         }, RAW},
        {"overwrite", EU_OP_FADD, EU_OP_MOV, false, [](MIR_INST_KRV*, MIR_INST_KRV* b) { b->dstReg = 80; }, WAW},
        {"overwrite of a source", EU_OP_FADD, EU_OP_MOV, false, [](MIR_INST_KRV*, MIR_INST_KRV* b) { b->dstReg = 64; },
         WAR},
        {"predicate written then guarding", EU_OP_FADD, EU_OP_FADD, false,
         [](MIR_INST_KRV* a, MIR_INST_KRV* b) {
             // The dependence runs through the guard slot and not through a source: A's
             // destination and B's guard both name 5000 in the predicate kind.
             a->dstKind = SCM_MK_P;
             a->dstReg = 5000;
             b->pred[SCM_PRED_GUARD] = {5000, 1, 0};
         }, RAW},
        {"guarded then predicate written", EU_OP_FADD, EU_OP_FADD, false,
         [](MIR_INST_KRV* a, MIR_INST_KRV* b) {
             a->pred[SCM_PRED_GUARD] = {5000, 1, 0};
             b->dstKind = SCM_MK_P;
             b->dstReg = 5000;
         }, WAR},
        {"a labelled instruction with flow control", EU_OP_FADD, EU_OP_FADD, false,
         [](MIR_INST_KRV* a, MIR_INST_KRV*) { a->mirFlags |= SCM_MIRF_BRANCH_TARGET; }, RAW},
        {"multiply next to FMAC", EU_OP_FMUL, EU_OP_FMAC, true, nullptr, RAW},
        {"multiply, FMAC further on", EU_OP_FMUL, EU_OP_FMAC, false, nullptr, kNone},
        {"multiply next to IMAC24", EU_OP_FMUL, EU_OP_IMAC24, true, nullptr, WAR},
        {"carry producer next to consumer", EU_OP_IADD, EU_OP_IADDC, true, nullptr, RAW},
        {"carry consumer then producer", EU_OP_IADDC, EU_OP_IADD, false, nullptr, WAR},
        {"address register users next to each other", EU_OP_FADD, EU_OP_FADD, true,
         [&](MIR_INST_KRV* a, MIR_INST_KRV* b) { indexedAddr(a); indexedAddr(b); }, RAW},
        {"address register users apart", EU_OP_FADD, EU_OP_FADD, false,
         [&](MIR_INST_KRV* a, MIR_INST_KRV* b) { indexedAddr(a); indexedAddr(b); }, kNone},
        {"SETA then an address register user", EU_OP_SETA, EU_OP_FADD, false,
         [&](MIR_INST_KRV*, MIR_INST_KRV* b) { indexedAddr(b); }, RAW},
        {"SETA then SETA", EU_OP_SETA, EU_OP_SETA, false, nullptr, RAW},
        {"address register user then SETA", EU_OP_FADD, EU_OP_SETA, false,
         [&](MIR_INST_KRV* a, MIR_INST_KRV*) { indexedAddr(a); }, WAR},
        {"scratch store then load", EU_OP_ITMS, EU_OP_ITML, false, nullptr, RAW},
        {"scratch load then store", EU_OP_ITML, EU_OP_ITMS, false, nullptr, WAR},
        {"scratch stores next to each other", EU_OP_ITMS, EU_OP_ITMS, true, nullptr, RAW},
        {"scratch stores apart", EU_OP_ITMS, EU_OP_ITMS, false, nullptr, WAW},
        {"a scratch store of what A writes", EU_OP_FADD, EU_OP_ITMS, false,
         [](MIR_INST_KRV*, MIR_INST_KRV* b) { b->dstReg = 80; }, RAW},
        {"output write then emit", EU_OP_MOV, EU_OP_EMIT, false,
         [](MIR_INST_KRV* a, MIR_INST_KRV*) { a->dstReg = SCM_REG_OUTPUT_BASE; }, RAW},
        {"emit then output write", EU_OP_EMIT, EU_OP_MOV, false,
         [](MIR_INST_KRV*, MIR_INST_KRV* b) { b->dstReg = SCM_REG_OUTPUT_BASE + 2; }, WAR},
        {"two emits", EU_OP_EMIT, EU_OP_EMITCUT, false, nullptr, WAW},
        {"emit then SETA", EU_OP_EMIT, EU_OP_SETA, false, nullptr, WAW},
        {"SETA then emit", EU_OP_SETA, EU_OP_EMIT, false, nullptr, WAW},
        {"special-function units", EU_OP_RCP, EU_OP_RSQ, false, nullptr, UNIT},
        {"ALU then branch", EU_OP_FADD, EU_OP_B_2SRC, false,
         [](MIR_INST_KRV*, MIR_INST_KRV* b) { b->compareMode = SCM_CMP_GT; }, WAW},
        {"a compare reads what A writes", EU_OP_FADD, EU_OP_B_2SRC, false,
         [](MIR_INST_KRV*, MIR_INST_KRV* b) {
             // With a real compare mode the sources count. Reading 80 raises the WAW of the plain
             // ALU-then-branch row to a RAW.
             b->compareMode = SCM_CMP_GT;
             reads(b, 0, 80);
         }, RAW},
        {"a branch without compare reads nothing", EU_OP_FADD, EU_OP_B_2SRC, false,
         [](MIR_INST_KRV*, MIR_INST_KRV* b) {
             // The same read of 80 as in the row above, but under SCM_CMP_ALWAYS it is ignored and
             // only the WAW between ALU and branch is left.
             b->compareMode = SCM_CMP_ALWAYS;
             reads(b, 0, 80);
         }, WAW},
        {"ALU then JUMP", EU_OP_FADD, EU_OP_JUMP, false, nullptr, WAW},
        {"ALU then BLR", EU_OP_FADD, EU_OP_BLR, false, nullptr, RAW},
        {"indexed writes", EU_OP_FADD, EU_OP_FADD, false,
         [&](MIR_INST_KRV* a, MIR_INST_KRV* b) { indexedWrite(a); indexedWrite(b); }, WAW},
        {"an indexed write of kind 1 then a kind-0 reader", EU_OP_FADD, EU_OP_FADD, false,
         [&](MIR_INST_KRV* a, MIR_INST_KRV*) {
             // No register number is shared here, as A writes 80 while B reads 66 and 67. The RAW
             // comes from the indexed-write flags together with the kind of A's destination.
             indexedWrite(a);
             a->dstKind = SCM_MK_R_I;
         }, RAW},
        {"a kind-0 write then a kind-1 writer", EU_OP_FADD, EU_OP_FADD, false,
         [](MIR_INST_KRV*, MIR_INST_KRV* b) { b->dstKind = SCM_MK_R_I; }, RAW},
        {"a reader of a kind-1 source 0 then a writer", EU_OP_FADD, EU_OP_FADD, false,
         [](MIR_INST_KRV* a, MIR_INST_KRV*) { a->src[0].kind = SCM_MK_R_I; }, WAR},
    };
    for (const PairRow& row : rows) {
        SCOPED_TRACE(row.name);
        // This case also depends on ifConvert in the compile state, which a tweak cannot reach, so
        // it is run by hand in both settings. The match is by name: the string must stay equal to
        // the one in the table, or the row goes to runRow, which does not set ifConvert.
        if (std::string(row.name) == "a labelled instruction with flow control") {
            IpsBlock probe;   // flow control off: the mark alone is no conflict
            MIR_INST_KRV* a = probe.add(EU_OP_FADD, 80, 64, 65);
            MIR_INST_KRV* b = probe.add(EU_OP_FADD, 84, 66, 67);
            probe.p.link();
            a->mirFlags |= SCM_MIRF_BRANCH_TARGET;
            probe.kit.shader()->compileState->ifConvert = 0;
            // The type pointer may be null when only the yes or no answer is wanted, at least for
            // a pair without conflict.
            EXPECT_EQ(scmConflictingInsts_krv(probe.kit.shader(), a, b, nullptr), 0u);
            IpsBlock s;
            MIR_INST_KRV* x = s.add(EU_OP_FADD, 80, 64, 65);
            MIR_INST_KRV* y = s.add(EU_OP_FADD, 84, 66, 67);
            s.p.link();
            x->mirFlags |= SCM_MIRF_BRANCH_TARGET;
            s.kit.shader()->compileState->ifConvert = 1;
            uint32_t type = 9;
            // The registers are as unrelated as in the probe, so the branch-target mark and
            // ifConvert together make the RAW.
            EXPECT_EQ(scmConflictingInsts_krv(s.kit.shader(), x, y, &type), 1u);
            EXPECT_EQ(type, SCM_CONFLICT_RAW);
            continue;
        }
        runRow(row);
    }
}

TEST(OldDagPair, ALoadOverAnIndexedReadIsMarked) {
    // Both opcodes get the same operands and the same WAR against the kind-1 read in A. Only the
    // mark left on B tells them apart.
    for (uint32_t op : {EU_OP_LDT, EU_OP_FADD}) {
        IpsBlock s;
        MIR_INST_KRV* a = s.add(EU_OP_FADD, 84, 64, 65);
        a->src[0].kind = SCM_MK_R_I;
        MIR_INST_KRV* b = s.add(op, 80, 66, 67);
        b->mirFlags2 |= 0xF0u;
        s.p.link();
        uint32_t type = 9;
        EXPECT_EQ(scmConflictingInsts_krv(s.kit.shader(), a, b, &type), 1u);
        EXPECT_EQ(type, SCM_CONFLICT_WAR);
        // Checked in both directions: the call must set the flag on the LDT and must leave it
        // clear on the FADD. So the conflict test may modify its second instruction.
        EXPECT_EQ((b->mirFlags & SCM_MIRF_OLD_DAG_RI) != 0, op == EU_OP_LDT) << std::hex << op;
    }
}

TEST(OldDagPair, SeededPairsAgreeWithARegisterModel) {
    // Plain ALU work on kind-0 registers: a read of something written is a
    // RAW, else a shared written channel a WAW, else an overwritten read a WAR.
    for (uint32_t seed = 1; seed <= 25; ++seed) {
        // The standard fixes the output of mt19937 for a given seed, and the plain modulo keeps
        // the draws the same across libraries, so the seed in a failure message rebuilds the same
        // block.
        std::mt19937 rng(seed);
        auto rnd = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        IpsBlock s;
        // Entry k of rd and wr holds the channels that the k-th added instruction reads and
        // writes. The pair loop relies on that shared index.
        std::vector<std::set<uint32_t>> rd, wr;
        const uint32_t count = 8 + rnd(20);
        for (uint32_t k = 0; k < count; ++k) {
            // Sixteen registers, 64 to 79, are four vectors of four channels, few enough for
            // frequent overlaps. The draws happen in the order written, so reordering these
            // declarations changes the block every seed gives.
            const uint32_t dst = 64 + rnd(16), a = 64 + rnd(16), b = 64 + rnd(16), reps = rnd(4);
            const bool mov = rnd(3) == 0;
            MIR_INST_KRV* m = s.add(mov ? EU_OP_MOV : EU_OP_FADD, dst, a, mov ? SCM_NONE : b, reps);
            std::set<uint32_t> r, w;
            const bool bc = rnd(4) == 0;
            if (bc)
                m->src[0].chanBits |= SCM_CHAN_BROADCAST;
            // The bound is inclusive: reps of 0 is one channel and reps of 3 is a whole vector.
            for (uint32_t c = 0; c <= reps; ++c) {
                // The base stays and the channel wraps: dst 70 with reps 3 gives 70, 71, 68, 69.
                w.insert((dst & ~3u) + ((dst + c) & 3u));
                // Broadcast applies to source 0 only. With a at 66 and reps 2 the set is 66, 67,
                // 64, or just 66 when broadcast.
                if (c == 0 || !bc)
                    r.insert((a & ~3u) + ((a + c) & 3u));
                if (!mov)
                    r.insert((b & ~3u) + ((b + c) & 3u));
            }
            rd.push_back(r);
            wr.push_back(w);
        }
        s.p.link();
        auto meets = [](const std::set<uint32_t>& x, const std::set<uint32_t>& y) {
            for (uint32_t v : x)
                if (y.count(v))
                    return true;
            return false;
        };
        // Every ordered pair is judged on its own, near or far. An instruction in between that
        // overwrites the shared register does not cancel the conflict.
        for (uint32_t i = 0; i < count; ++i)
            for (uint32_t j = i + 1; j < count; ++j) {
                uint32_t want = kNone;
                // The order of these tests is the precedence. If the first instruction writes 64
                // and the second both reads and writes 64, RAW is expected, not WAW.
                if (meets(wr[i], rd[j]))
                    want = SCM_CONFLICT_RAW;
                else if (meets(wr[i], wr[j]))
                    want = SCM_CONFLICT_WAW;
                else if (meets(rd[i], wr[j]))
                    want = SCM_CONFLICT_WAR;
                uint32_t type = kNone;
                const uint32_t r = scmConflictingInsts_krv(s.kit.shader(), s.v[i], s.v[j], &type);
                EXPECT_EQ(r, want == kNone ? 0u : 1u) << "seed " << seed << " pair " << i << "," << j;
                EXPECT_EQ(type, want) << "seed " << seed << " pair " << i << "," << j;
            }
    }
}
