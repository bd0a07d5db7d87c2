// The constant-immediate pass: its cases as one table (the listing after the
// pass, the forwarding instructions standing directly before their
// consumers, and the program computing what it computed), seeded programs
// compared on the interpreter, out of memory at each insertion, and a
// compile that runs the pass as its step.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "kit/flow_kit.h"
#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "kit/scm_test_kit.h"
#include "scm_operand_patch.h"
#include "scm_stages.h"

using namespace scmkit;

namespace {

// The optionFlags bit that allows forwarding. Rows and seeds that set it may get a load or an AND
// into k18[0] directly before the consumer; with the bit clear the same constant goes to a fresh
// temporary.
constexpr u64 kSfwd = 1ull << 12;
u32 fb(float f) { return scmFloatBits_krv(f); }
MIR_SRC_REG R(u32 r, u32 modifier = 0) { return MirKit::reg(r, modifier); }
// The modifier is stored beside the value and not applied to it. K(3, SCM_MIRMOD_NEG) therefore
// still holds 3, and the pass has to fold it to 0xfffffffd before it judges whether the constant
// fits.
MIR_SRC_REG K(u32 v, u32 modifier = 0) {
    MIR_SRC_REG s = MirKit::imm(v);
    s.modifier = modifier;
    return s;
}
MIR_SRC_REG KF(float f, u32 modifier = 0) { return K(fb(f), modifier); }
// A constant carrying the channel selector of the operand it came from.
MIR_SRC_REG KSel(float f, u32 channel) {
    MIR_SRC_REG s = KF(f);
    // The old selector is cleared before the new one is put in, and the other bits of chanBits
    // stay as imm() made them.
    s.chanBits = static_cast<u8>((s.chanBits & ~SCM_CHAN_SEL_MASK) | (channel << SCM_CHAN_SEL_SHIFT));
    return s;
}

// The listing of routine 0; a forwarding instruction is marked ">".
std::string listing(SCM_SHADER_INFO_KRV* sh) {
    std::string out;
    ROUTINE_KRV* rt = &sh->compileState->routines[0];
    std::vector<MIR_INST_KRV*> list;
    // The walk ends at lastMir and not at a null next, so instructions linked behind the routine's
    // last one stay out of the listing.
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next)
        list.push_back(m);
    // The whole list is printed in one call, one line per instruction, so line i belongs to
    // list[i] and a branch shows its target as a position in this same list, as in "IB.always ->
    // [1]".
    std::string text = printMirList(list);
    size_t at = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        // If the last line has no newline, find returns npos and substr takes the rest of the
        // text, which is what is wanted for a last line.
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        // Only the text up to the first space goes. A target index such as "-> [2]" comes later in
        // the line and is kept, so the rows can check where a branch lands, counted from 0.
        line = line.substr(line.find(' ') + 1);   // drop the "[n] "
        if (list[i]->mirFlags & SCM_MIRF_GROUP_NEXT)
            line += " >";
        out += (i ? "; " : "") + line;
        at = end + 1;
    }
    return out;
}

// Every forwarding instruction reaches its consumer through forwarding
// instructions only, inside its block; each has both combine marks.
::testing::AssertionResult chainsAdjacent(SCM_SHADER_INFO_KRV* sh) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &sh->compileState->routines[r];
        for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next) {
            if (!(m->mirFlags & SCM_MIRF_GROUP_NEXT))
                continue;
            // This test has to come before the walk. With a null leader, a walk that ran off the
            // end would find x equal to it, and the block comparison below would then read through
            // a null pointer.
            if (m->groupLeader == nullptr)
                return ::testing::AssertionFailure() << printMir(m) << " has no consumer";
            // Other forwarding instructions may stand in between. In the listing "AND >; FMUL >;
            // SEL" the walk for the AND starts at the FMUL, steps over it because it is marked,
            // and ends at the SEL. An unmarked instruction on the way ends the walk early and
            // fails the check.
            const MIR_INST_KRV* x = m->next;
            while (x != nullptr && x != m->groupLeader && (x->mirFlags & SCM_MIRF_GROUP_NEXT))
                x = x->next;
            // A null x differs from the leader, which is known not to be null here, so the first
            // half of the condition decides and blockIndex is not read through null.
            if (x != m->groupLeader || x->blockIndex != m->blockIndex)
                return ::testing::AssertionFailure() << printMir(m) << " is not directly before its consumer "
                                                     << printMir(m->groupLeader);
            // The joined mark is asked only of MOVIMM and AND, the two opcodes that the pass
            // inserts as forwarding instructions in these cases. The FMULs that rows build by hand
            // carry GROUP_NEXT alone and would fail a wider check.
            if ((m->opcode == EU_OP_MOVIMM || m->opcode == EU_OP_AND) && !(m->mirFlags & SCM_MIRF_GROUP_JOINED))
                return ::testing::AssertionFailure() << printMir(m) << " lacks the joined mark";
        }
    }
    return ::testing::AssertionSuccess();
}

// One case: build fills the program, the pass runs once, and its listing must equal want character
// for character.
struct Row {
    const char* what;
    bool sfwd;
    std::function<void(MirKit&)> build;   // block 2 (and 3) of routine 0
    // "$0" and "$1" stand for the first and second fresh temporary and are replaced by their
    // register names before the comparison.
    const char* want;
    // When false, the pass is still run and its status and listing are still checked; only the
    // comparison of computed results is left out.
    bool run = true;                      // compared on the interpreter
    // Extra checks on the program after the pass, for what the listing does not show. The default
    // is an empty function, so the loop tests it before the call.
    std::function<void(MirKit&)> check = nullptr;
};

}  // namespace

TEST(ConstImmPass, Cases) {
    // This comes to 89604 - 67200 = 22404. The next temporary is 4 higher, 22408, and the same two
    // numbers appear written out in the compile test at the end.
    const u32 t0 = 4u * 22401u - 67200u;   // the first fresh temporary
    const std::string T0 = "r[" + std::to_string(t0) + "]", T1 = "r[" + std::to_string(t0 + 4) + "]";
    // Builds a case of one instruction with destination r[0]. The returned closure captures by
    // copy because the parameters are gone by the time the row loop calls it.
    auto two = [](u32 op, MIR_SRC_REG a, MIR_SRC_REG b, bool isSigned = false) {
        return [=](MirKit& k) {
            MIR_INST_KRV* m = k.add(op, 0, {a, b});
            if (isSigned)
                m->mirFlags |= SCM_MIRF_SIGNED;
        };
    };
    // A setup of the bit fields of channel x, then an extract that reads it.
    auto setup = [](MIR_SRC_REG width, MIR_SRC_REG offset) {
        // The extract names only r[8] in the listing, yet its result in r[4] depends on the fields
        // the SETSR set up. This makes a wrong width or offset visible to the comparison, which a
        // SETSR alone would not do.
        return [=](MirKit& k) {
            k.add(EU_OP_SETSR, 0, {width, offset});
            k.add(EU_OP_BFE, 4, {R(8)});
        };
    };
    // A key to the listings: pdc(0) is 0, pdc(1) is 1.0, pdc(2) is 0.5, pdc(3) is all ones, pdc(4)
    // is integer 1, pdc(5) is 2.0 and pdc(6) is 4.0. A predefined constant goes before an
    // immediate form, so IADD 1 reads pdc(4) and does not become IADDI. A negated one serves float
    // operations only: -2.0 is -pdc(5) for FADD, while the same bits 0xC0000000 are loaded for
    // IADD.
    const Row rows[] = {
        {"IADD 1023 takes the immediate", false, two(EU_OP_IADD, R(8), K(1023)), "IADDI r[0] <- r[8], imm(0x3ff)"},
        {"IADD 1024 is loaded", false, two(EU_OP_IADD, R(8), K(1024)),
         "MOVIMM $0 <- imm(0x400); IADD r[0] <- r[8], $0"},
        {"signed IADD 511", false, two(EU_OP_IADD, R(8), K(511), true), "IADDI.s r[0] <- r[8], imm(0x1ff)"},
        {"signed IADD 512", false, two(EU_OP_IADD, R(8), K(512), true),
         "MOVIMM $0 <- imm(0x200); IADD.s r[0] <- r[8], $0"},
        {"IADD 0 predefined", false, two(EU_OP_IADD, R(8), K(0)), "IADD r[0] <- r[8], pdc(0)"},
        {"IADD 1 predefined", false, two(EU_OP_IADD, R(8), K(1)), "IADD r[0] <- r[8], pdc(4)"},
        {"IADD -1 predefined", false, two(EU_OP_IADD, R(8), K(0xFFFFFFFFu)), "IADD r[0] <- r[8], pdc(3)"},
        {"IADD 5, r exchanges", false, two(EU_OP_IADD, K(5), R(8)), "IADDI r[0] <- r[8], imm(0x5)"},
        {"IADD 5 << 1, r: a shifted source 0 keeps its place", false,
         [](MirKit& k) { k.add(EU_OP_IADD, 0, {K(5), R(8)})->srcSwapped = 1; },
         "MOVIMM $0 <- imm(0x5); IADD.sh1 r[0] <- $0, r[8]"},
        {"ISUB 5, r keeps its order", false, two(EU_OP_ISUB, K(5), R(8)),
         "MOVIMM $0 <- imm(0x5); ISUB r[0] <- $0, r[8]"},
        {"ICMP GT 5, r mirrors", false,
         [](MirKit& k) { k.add(EU_OP_ICMP, 0, {K(5), R(8)})->compareMode = SCM_CMP_GT; },
         "ICMPI.lt r[0] <- r[8], imm(0x5)"},
        {"ICMP EQ 5, r keeps EQ", false,
         [](MirKit& k) { k.add(EU_OP_ICMP, 0, {K(5), R(8)})->compareMode = SCM_CMP_EQ; },
         "ICMPI.eq r[0] <- r[8], imm(0x5)"},
        {"ICMP of two constants, the first too wide: both are placed", false,
         [](MirKit& k) { k.add(EU_OP_ICMP, 0, {K(9000), K(100)})->compareMode = SCM_CMP_GT; },
         "MOVIMM $0 <- imm(0x2328); ICMPI.gt r[0] <- $0, imm(0x64)"},
        {"the same with SFWD", true,
         [](MirKit& k) { k.add(EU_OP_ICMP, 0, {K(9000), K(100)})->compareMode = SCM_CMP_GT; },
         "MOVIMM k18[0] <- imm(0x2328) >; ICMPI.gt r[0] <- k18[0], imm(0x64)"},
        {"FADD -2.0", false, two(EU_OP_FADD, R(8), KF(-2.0f)), "FADD r[0] <- r[8], -pdc(5)"},
        {"FADD -3.0 is loaded", false, two(EU_OP_FADD, R(8), KF(-3.0f)),
         "MOVIMM $0 <- imm(0xc0400000); FADD r[0] <- r[8], $0"},
        {"IADD 0xC0000000: no negative folding", false, two(EU_OP_IADD, R(8), K(0xC0000000u)),
         "MOVIMM $0 <- imm(0xc0000000); IADD r[0] <- r[8], $0"},
        {"FADD -|-1.0|", false, two(EU_OP_FADD, R(8), KF(-1.0f, SCM_MIRMOD_NEGABS)), "FADD r[0] <- r[8], -pdc(1)"},
        {"FADD -(5.0): the modifier folds into the load", false, two(EU_OP_FADD, R(8), KF(5.0f, SCM_MIRMOD_NEG)),
         "MOVIMM $0 <- imm(0xc0a00000); FADD r[0] <- r[8], $0"},
        {"FMOV 1.0", false, [](MirKit& k) { k.add(EU_OP_FMOV, 0, {KF(1.0f)}); }, "FMOV r[0] <- pdc(1)"},
        {"FMOV 3.0 becomes the load", false, [](MirKit& k) { k.add(EU_OP_FMOV, 0, {KF(3.0f)}); },
         "MOVIMM r[0] <- imm(0x40400000)"},
        {"FMOV.cc 3.0 stays", false,
         [](MirKit& k) { k.add(EU_OP_FMOV, 0, {KF(3.0f)})->mirFlags |= SCM_MIRF_SET_CC; },
         "MOVIMM $0 <- imm(0x40400000); FMOV.cc r[0] <- $0", true},
        {"MOVIMM 0.5 into a predicate", false,
         [](MirKit& k) {
             // The destination kind is changed after add, which makes 4100 a predicate number. The
             // expected result is then MOV, where the row that loads 4.0 into a register expects
             // FMOV.
             MIR_INST_KRV* m = k.add(EU_OP_MOVIMM, 4100, {KF(0.5f)});
             m->dstKind = SCM_MK_P;
         },
         "MOV p[4100] <- pdc(2)", true},
        {"MOVIMM 4.0 into a register", false, [](MirKit& k) { k.add(EU_OP_MOVIMM, 0, {KF(4.0f)}); },
         "FMOV r[0] <- pdc(6)"},
        {"a pinned MOVIMM stays", false,
         [](MirKit& k) { k.add(EU_OP_MOVIMM, 0, {KF(4.0f)})->mirFlags2 |= SCM_MIRF2_PINNED_CONST; },
         "MOVIMM r[0] <- imm(0x40800000)"},
        {"a pinned FADD: no predefined constant, no SFWD", true,
         [](MirKit& k) { k.add(EU_OP_FADD, 0, {R(8), KF(1.0f)})->mirFlags2 |= SCM_MIRF2_PINNED_CONST; },
         "MOVIMM $0 <- imm(0x3f800000); FADD r[0] <- r[8], $0"},
        {"FMAD 3.0, 3.0: one load", false,
         [](MirKit& k) { k.add(EU_OP_FMAD, 0, {R(8), KF(3.0f), KF(3.0f)}); },
         "MOVIMM $0 <- imm(0x40400000); FMAD r[0] <- r[8], $0, $0"},
        {"repeated FMAD 3.0, -3.0: both read the load in every repetition", false,
         [](MirKit& k) { k.add(EU_OP_FMAD, 0, {R(8), KF(3.0f), KF(3.0f, SCM_MIRMOD_NEG)})->auxValue = 3; },
         "MOVIMM $0 <- imm(0x40400000); FMAD.r4 r[0] <- r[8], $0.bc, -$0.bc"},
        {"FMAD 3.0, 5.0 with SFWD: the first forwarded, the second in a temporary", true,
         [](MirKit& k) { k.add(EU_OP_FMAD, 0, {R(8), KF(3.0f), KF(5.0f)}); },
         "MOVIMM $0 <- imm(0x40a00000); MOVIMM k18[0] <- imm(0x40400000) >; FMAD r[0] <- r[8], k18[0], $0"},
        {"repeated FADD with SFWD: the forward repeats too", true,
         [](MirKit& k) { k.add(EU_OP_FADD, 0, {R(8), KF(3.0f)})->auxValue = 2; },
         "MOVIMM.r3 k18[0] <- imm(0x40400000) >; FADD.r3 r[0] <- r[8], k18[0]"},
        {"post stage with SFWD at source 1", true, two(EU_OP_IMAX, R(8), K(5000)),
         "MOVIMM k18[0] <- imm(0x1388) >; IMAX r[0] <- r[8], k18[0]"},
        {"post stage at source 0: a temporary", true, two(EU_OP_IMAX, K(5000), R(8)),
         "MOVIMM $0 <- imm(0x1388); IMAX r[0] <- $0, r[8]"},
        // A constant read from channel y keeps that selector; the register
        // that takes its place is read at its own channel.
        {"FMUL 3.0 from channel y: the temporary is read at its channel", false,
         two(EU_OP_FMUL, R(8), KSel(3.0f, 1)), "MOVIMM $0 <- imm(0x40400000); FMUL r[0] <- r[8], $0"},
        {"the same with SFWD", true, two(EU_OP_FMUL, R(8), KSel(3.0f, 1)),
         "MOVIMM k18[0] <- imm(0x40400000) >; FMUL r[0] <- r[8], k18[0]"},
        {"FMAD 3.0, 3.0 from channels y and z: one load read at its channel", false,
         [](MirKit& k) { k.add(EU_OP_FMAD, 0, {R(8), KSel(3.0f, 1), KSel(3.0f, 2)}); },
         "MOVIMM $0 <- imm(0x40400000); FMAD r[0] <- r[8], $0, $0"},
        {"IADDI 5000 from channel w goes back to IADD", false,
         [](MirKit& k) {
             // Selector 3 is written over the whole of chanBits. Since 5000 is too wide for IADDI,
             // the operand becomes a temporary, and the listing shows it read without the
             // constant's selector.
             MIR_SRC_REG c = K(5000);
             c.chanBits = static_cast<u8>(3u << SCM_CHAN_SEL_SHIFT);
             k.add(EU_OP_IADDI, 0, {R(8), c});
         },
         "MOVIMM $0 <- imm(0x1388); IADD r[0] <- r[8], $0"},
        {"bit 12 clear: temporaries", false, two(EU_OP_FMUL, R(8), KF(3.0f)),
         "MOVIMM $0 <- imm(0x40400000); FMUL r[0] <- r[8], $0"},
        {"SEL with a register selector", true,
         [](MirKit& k) { k.add(EU_OP_SEL, 0, {KF(3.0f), KF(5.0f), R(12)}); },
         "MOVIMM $0 <- imm(0x40400000); MOVIMM $1 <- imm(0x40a00000); AND k18[0] <- r[12], r[12] >; "
         "SEL r[0] <- $0, $1, k18[0]"},
        {"SEL after a forwarding instruction: the AND goes before it", true,
         [](MirKit& k) {
             // The FMUL is tied to the SEL by hand, with destination kind, mark and leader; the
             // leader can be set only once the SEL exists. The AND that the pass adds is expected
             // in front of the FMUL, so the FMUL stays the instruction directly before its
             // consumer.
             MIR_INST_KRV* f = k.add(EU_OP_FMUL, 4, {R(16), R(20)});
             f->dstKind = SCM_MK_IFWD;
             MIR_INST_KRV* sel = k.add(EU_OP_SEL, 0, {MirKit::of(SCM_MK_IFWD, 4), KF(1.0f), R(12)});
             f->mirFlags |= SCM_MIRF_GROUP_NEXT;
             f->groupLeader = sel;
         },
         "AND k18[0] <- r[12], r[12] >; FMUL k5[4] <- r[16], r[20] >; SEL r[0] <- k5[4], pdc(1), k18[0]"},
        {"an unconditional branch loads nothing", false,
         [](MirKit& k) {
             // The IADD goes into block 3 and is created first because the branch needs it as its
             // target. The branch is added without operands, and the two wide constants are put
             // into its sources afterwards. Each would need a load if the compare mode were not
             // ALWAYS.
             MIR_INST_KRV* add = k.add(EU_OP_IADD, 0, {R(8), K(3)}, 3);
             MIR_INST_KRV* b = k.branch(EU_OP_IB, SCM_CMP_ALWAYS, {}, 2, add);
             b->src[0] = K(5000);
             b->src[1] = K(6000);
         },
         "IB.always -> [1]; IADDI r[0] <- r[8], imm(0x3)", true,
         [](MirKit& k) {
             // Nothing was inserted, so the branch is still the first instruction of block 2. Its
             // two constants have become register operands without any load.
             const MIR_INST_KRV* b = k.block(2)->firstMir;
             EXPECT_EQ(b->src[0].kind, (u32)SCM_MK_R);
             EXPECT_EQ(b->src[1].kind, (u32)SCM_MK_R);
         }},
        {"a load before a branch target takes the target", false,
         [](MirKit& k) {
             // The FADD is the branch target and needs a load in front of it. If the branch went
             // on pointing at the FADD, it would jump past the load and the temporary would be
             // read unwritten; the listing would then say "-> [2]" and not "-> [1]".
             MIR_INST_KRV* add = k.add(EU_OP_FADD, 0, {R(8), KF(3.0f)}, 3);
             k.branch(EU_OP_IB, SCM_CMP_ALWAYS, {}, 2, add);
         },
         "IB.always -> [1]; MOVIMM $0 <- imm(0x40400000); FADD r[0] <- r[8], $0", true,
         [](MirKit& k) {
             // The block must begin at the load too, and the load must carry the target mark. A
             // later block build could otherwise cut between the load and the FADD.
             EXPECT_EQ(k.block(3)->firstMir->opcode, EU_OP_MOVIMM);
             EXPECT_TRUE(k.block(3)->firstMir->mirFlags & SCM_MIRF_BRANCH_TARGET);
         }},
        {"a conditional branch loads its compare operand", false,
         [](MirKit& k) {
             // Here the load belongs to the branch itself and goes before it, in block 2. The IADD
             // takes its 3 as an immediate, so nothing is inserted in block 3 and the branch still
             // targets the IADD, now at position 2.
             MIR_INST_KRV* add = k.add(EU_OP_IADD, 0, {R(8), K(3)}, 3);
             k.branch(EU_OP_IB, SCM_CMP_LT, {R(8), K(5000)}, 2, add);
         },
         "MOVIMM $0 <- imm(0x1388); IB.lt r[8], $0 -> [2]; IADDI r[0] <- r[8], imm(0x3)"},
        {"IADDI 5000 goes back to IADD", false, two(EU_OP_IADDI, R(8), K(5000)),
         "MOVIMM $0 <- imm(0x1388); IADD r[0] <- r[8], $0"},
        {"IADDI 1025 goes back to IADD", false, two(EU_OP_IADDI, R(8), K(1024 + 1)),
         "MOVIMM $0 <- imm(0x401); IADD r[0] <- r[8], $0"},
        {"IADDI -(3): folded, then too wide", false, two(EU_OP_IADDI, R(8), K(3, SCM_MIRMOD_NEG)),
         "MOVIMM $0 <- imm(0xfffffffd); IADD r[0] <- r[8], $0"},
        {"IADDI -(1) reads the predefined all-ones", false, two(EU_OP_IADDI, R(8), K(1, SCM_MIRMOD_NEG)),
         "FMOV $0 <- pdc(3); IADD r[0] <- r[8], $0"},
        {"repeated IADDI 5000: the temporary is read in every repetition", false,
         [](MirKit& k) { k.add(EU_OP_IADDI, 0, {R(8), K(5000)})->auxValue = 1; },
         "MOVIMM $0 <- imm(0x1388); IADD.r2 r[0] <- r[8], $0.bc"},
        {"IADDI 5000 after a forwarding instruction", false,
         [](MirKit& k) {
             // The load writes a temporary and is not a forwarding instruction, so it may not
             // stand between the FMUL and the IADD. It therefore goes before the FMUL, and the
             // forward k5[0] still reaches its consumer directly.
             MIR_INST_KRV* f = k.add(EU_OP_FMUL, 0, {R(16), R(20)});
             f->dstKind = SCM_MK_IFWD;
             MIR_INST_KRV* add = k.add(EU_OP_IADDI, 0, {MirKit::of(SCM_MK_IFWD, 0), K(5000)});
             f->mirFlags |= SCM_MIRF_GROUP_NEXT;
             f->groupLeader = add;
         },
         "MOVIMM $0 <- imm(0x1388); FMUL k5[0] <- r[16], r[20] >; IADD r[0] <- k5[0], $0"},
        {"LPCMPI 7 goes back to LPCMP", false,
         [](MirKit& k) { k.add(EU_OP_LPCMPI, 0, {R(8), K(7)})->compareMode = SCM_CMP_GT; },
         "MOVIMM $0 <- imm(0x7); LPCMP.gt r[0] <- r[8], $0"},
        {"LPCMPI 0 stays", false,
         [](MirKit& k) { k.add(EU_OP_LPCMPI, 0, {R(8), K(0)})->compareMode = SCM_CMP_GT; },
         "LPCMPI.gt r[0] <- r[8], imm(0x0)"},
        {"INTP_PROG_LINEARI with a wide immediate stays", false, two(EU_OP_INTP_PROG_LINEARI, R(8), K(5000)),
         "INTP_PROG_LINEARI r[0] <- r[8], imm(0x1388)", false},
        {"SETSR 5, r", false, two(EU_OP_SETSR, K(5), R(8)), "SETWI r[0] <- imm(0x5), r[8]", false},
        {"SETSR 5, 6", false, two(EU_OP_SETSR, K(5), K(6)), "SETOWI r[0] <- imm(0x5), imm(0x6)", false},
        {"SETSR r, 6", false, two(EU_OP_SETSR, R(8), K(6)), "SETOI r[0] <- r[8], imm(0x6)", false},
        // The SET immediates are 6-bit fields: a constant that does not fit
        // one (its modifier folded in) goes through a register, and the
        // bit-field extract that reads the setup gives the same.
        {"SETSR 31, 63: both fit", false, setup(K(31), K(63)),
         "SETOWI r[0] <- imm(0x1f), imm(0x3f); BFE r[4] <- r[8]"},
        {"SETSR 100, 6: the width is loaded", false, setup(K(100), K(6)),
         "MOVIMM $0 <- imm(0x64); SETOI r[0] <- $0, imm(0x6); BFE r[4] <- r[8]"},
        {"SETSR 5, 64: the offset is loaded, the width stays", false, setup(K(5), K(64)),
         "MOVIMM $0 <- imm(0x40); SETWI r[0] <- imm(0x5), $0; BFE r[4] <- r[8]"},
        {"SETSR 5, all ones: the offset reads the predefined constant", false, setup(K(5), K(0xFFFFFFFFu)),
         "SETWI r[0] <- imm(0x5), pdc(3); BFE r[4] <- r[8]"},
        {"SETSR r, 70: the offset is loaded", false, setup(R(12), K(70)),
         "MOVIMM $0 <- imm(0x46); SETSR r[0] <- r[12], $0; BFE r[4] <- r[8]"},
        {"SETSR -(3), r: the folded width does not fit", false, setup(K(3, SCM_MIRMOD_NEG), R(12)),
         "MOVIMM $0 <- imm(0xfffffffd); SETSR r[0] <- $0, r[12]; BFE r[4] <- r[8]"},
        {"SETSR -(0), r: the folded width fits", false, setup(K(0, SCM_MIRMOD_NEG), R(12)),
         "SETWI r[0] <- imm(0x0), r[12]; BFE r[4] <- r[8]"},
        {"SETSR all ones, 1.0: predefined constants in the register form", false,
         setup(K(0xFFFFFFFFu), KF(1.0f)), "SETSR r[0] <- pdc(3), pdc(1); BFE r[4] <- r[8]"},
        {"EMITCLR 3.0: a four-channel load", false,
         [](MirKit& k) { k.add(EU_OP_EMITCLR, 0, {KF(3.0f)}); },
         "MOVIMM.r4 $0 <- imm(0x40400000); EMITCLR $0, r[0]", true},
        {"EMITCLR 1.0 reads the predefined constant", false,
         [](MirKit& k) { k.add(EU_OP_EMITCLR, 0, {KF(1.0f)}); }, "EMITCLR pdc(1), r[0]", true},
        {"SAMP_EX: the load is not predicated (and not forwarded)", true,
         [](MirKit& k) {
             // The third predicate field is the inversion: 0 prints as p[12], and 1 in the next
             // row as !p[12]. Even the 1.0 is loaded here and not read as pdc(1), and the load
             // carries no predicate although its consumer does.
             MIR_INST_KRV* m = k.add(EU_OP_SAMP_EX, 0, {KF(1.0f), R(8)});
             m->pred[0] = {12, 1, 0};
         },
         "MOVIMM $0 <- imm(0x3f800000); (0:p[12]) SAMP_EX $0, r[8]", false},
        {"the load of a predicated FADD is predicated", false,
         [](MirKit& k) {
             // The load takes over the predicate with its inversion, so it runs exactly when the
             // FADD that needs it runs.
             MIR_INST_KRV* m = k.add(EU_OP_FADD, 0, {R(8), KF(3.0f)});
             m->pred[0] = {12, 1, 1};
         },
         "(0:!p[12]) MOVIMM $0 <- imm(0x40400000); (0:!p[12]) FADD r[0] <- r[8], $0", true},
    };
    for (const Row& row : rows) {
        // A new kit for each row, so temporaries are numbered from 22404 again and no option flag
        // carries over.
        MirKit kit(0xFFFF0400u);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        if (row.sfwd)
            sh->optionFlags |= kSfwd;
        row.build(kit);
        kit.seal();
        // All written results are compared over four input sets. Predicate destinations are also
        // named as live out, which puts the p[4100] of the 0.5 row among the compared results.
        MirCompareOptions o;
        o.inputSets = 4;
        o.compareAllWritten = true;
        for (MIR_INST_KRV* m : kit.list())
            if (m->dstKind == SCM_MK_P)
                o.liveOut.push_back({SCM_MK_P, m->dstReg});
        if (row.run) {
            // The pass runs inside the callback, between the two runs that are compared. A failing
            // ASSERT there leaves only the lambda, so the listing below is still compared and
            // reported for the same row.
            EXPECT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmPostProcessMirForConstImm_krv(sh), SCM_OK); }, o))
                << row.what << "\n" << mirProgramListing(sh);
        } else {
            ASSERT_EQ(scmPostProcessMirForConstImm_krv(sh), SCM_OK) << row.what;
        }
        std::string want = row.want;
        // Both names are two characters long, hence replace(at, 2). The inserted text has no "$"
        // in it, so the search ends. "$0.bc" becomes "r[22404].bc", with the suffix kept.
        for (auto [name, reg] : {std::pair{"$0", T0}, std::pair{"$1", T1}})
            for (size_t at; (at = want.find(name)) != std::string::npos;)
                want.replace(at, 2, reg);
        EXPECT_EQ(listing(sh), want) << row.what;
        EXPECT_TRUE(chainsAdjacent(sh)) << row.what;
        if (row.check)
            row.check(kit);
    }
}

// With a routine count of 0 the pass must return success; the kit is not even sealed here.
TEST(ConstImmPass, NoRoutinesNothingToDo) {
    MirKit kit(0xFFFF0400u);
    kit.shader()->routineCount = 0;
    EXPECT_EQ(scmPostProcessMirForConstImm_krv(kit.shader()), SCM_OK);
}

namespace {

// After the pass no operand the instruction reads is a raw constant, except
// the immediates of immediate forms and SET instructions, and MOVIMM's value.
::testing::AssertionResult noRawConstants(SCM_SHADER_INFO_KRV* sh) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &sh->compileState->routines[r];
        for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next) {
            const u32 lo = scmEuOp16(m->opcode);
            // MOVIMM and the opcodes 0x0CAC to 0x0CAE may keep a raw constant in any source, so
            // they are left out as a whole.
            if (m->opcode == EU_OP_MOVIMM || (lo >= 0x0CACu && lo <= 0x0CAEu))
                continue;
            // Bit s of the mask says that source s is read; a mask of 5 means sources 0 and 2.
            // Immediate forms have no exception of their own, so their immediate passes only
            // because its bit is clear here.
            const u32 reads = scmMirReadSources_krv(m->opcode);
            // A constant is also let through in the opcodes 0x1910 to 0x1914 when the compare mode
            // is ALWAYS, because such an instruction has nothing to compare.
            for (u32 s = 0; s < 3; ++s)
                if ((reads & (1u << s)) && m->src[s].kind == SCM_MK_IMM &&
                    !(lo >= 0x1910u && lo <= 0x1914u && m->compareMode == SCM_CMP_ALWAYS))
                    return ::testing::AssertionFailure() << "source " << s << " of " << printMir(m);
        }
    }
    return ::testing::AssertionSuccess();
}

// Straight-line programs over six vector variables: float and integer
// operations, selects, moves and immediate forms, with constants drawn from
// the predefined values, their negatives, the immediate limits and wide
// values, random modifiers, repeat counts and signedness.
void straightLine(MirKit& kit, u32 seed) {
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so n must not be 0. All choices come from the one generator: an added or
    // dropped pick changes the rest of the program for that seed.
    auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
    // The list holds both sides of the limits that the table tests, 511 and 512, 1023 and 1024,
    // beside values such as 0x12345678 that have to be loaded.
    static const u32 kConstants[] = {0,           1,           0xFFFFFFFFu, 0x3F800000u, 0x3F000000u, 0x40000000u,
                                     0x40800000u, 0x3E800000u, 0xBF800000u, 0xC0000000u, 0x80000000u, 0xBE800000u,
                                     5,           511,         512,         1023,        1024,        5000,
                                     8191,        65535,       65536,       0x40400000u, 0xC0400000u, 0x12345678u};
    // sources is how many operands are filled in. integer decides whether the signed mark may be
    // drawn, so the float operations, SEL and the moves never get it.
    struct Op {
        u32 opcode, sources;
        bool integer;
    };
    static const Op kOps[] = {{EU_OP_FADD, 2, false},  {EU_OP_FMUL, 2, false}, {EU_OP_FMAD, 3, false},
                              {EU_OP_SEL, 3, false},   {EU_OP_FMOV, 1, false}, {EU_OP_MOVIMM, 1, false},
                              {EU_OP_IADD, 2, true},   {EU_OP_ISUB, 2, true},  {EU_OP_AND, 2, true},
                              {EU_OP_OR, 2, true},     {EU_OP_XOR, 2, true},   {EU_OP_IMAX, 2, true},
                              {EU_OP_IMIN, 2, true},   {EU_OP_SHL, 2, true},   {EU_OP_ICMP, 2, true},
                              {EU_OP_IMUL24, 2, true}, {EU_OP_IADDI, 2, true}, {EU_OP_ISUBI, 2, true},
                              {EU_OP_ANDI, 2, true},   {EU_OP_XORI, 2, true}};
    // One of the registers 4, 8, 12, 16, 20 and 24. With so few, instructions often read what
    // earlier ones wrote, and a wrong constant spreads into later results.
    auto var = [&] { return 4u * (1u + pick(6)); };
    const u32 count = 6 + pick(10);
    for (u32 i = 0; i < count; ++i) {
        const Op& op = kOps[pick(sizeof(kOps) / sizeof(kOps[0]))];
        MIR_INST_KRV* m = kit.add(op.opcode, var(), {});
        // For opcodes with low bits 0x0C80 to 0x0C91, source 1 is the immediate and must be a
        // constant. Source 0 of such a form may still be drawn as a constant, which the pass then
        // has to place elsewhere.
        const bool immForm = (op.opcode & 0xFFFFu) >= 0x0C80u && (op.opcode & 0xFFFFu) <= 0x0C91u;
        for (u32 s = 0; s < op.sources; ++s) {
            const bool constant = op.opcode == EU_OP_MOVIMM || (immForm && s == 1) || pick(2) == 0;
            if (constant) {
                m->src[s] = MirKit::imm(kConstants[pick(sizeof(kConstants) / sizeof(kConstants[0]))]);
                // One constant in three gets a modifier from 1 to 3. MOVIMM is left out, so its
                // constant stays a plain value.
                if (op.opcode != EU_OP_MOVIMM && pick(3) == 0)
                    m->src[s].modifier = 1 + pick(3);
            } else {
                m->src[s] = MirKit::reg(var(), pick(4) == 0 ? 1 + pick(3) : 0);
            }
        }
        // In two of three SELs the selector is made a register, whatever was drawn before, because
        // that is the case that needs the extra AND. The rest keep the drawn operand, which can be
        // a constant.
        if (op.opcode == EU_OP_SEL && pick(3) != 0)
            m->src[2] = MirKit::reg(var());
        // Modes 1 to 6 are drawn, so the mirrored modes come up when constant and register change
        // places.
        if (op.opcode == EU_OP_ICMP)
            m->compareMode = 1 + pick(6);
        if (op.integer && pick(2))
            m->mirFlags |= SCM_MIRF_SIGNED;
        // A shift of -2 to 2 for source 0, where 0 means none. The cast comes before the
        // subtraction because the unsigned draw would wrap below 0. A shifted source 0 must keep
        // its place, so these programs exercise the rule that blocks the exchange.
        if ((op.opcode == EU_OP_IADD || op.opcode == EU_OP_ISUB) && pick(4) == 0)
            m->srcSwapped = static_cast<int32_t>(pick(5)) - 2;
        // auxValue is the repeat count less one: 3 prints as ".r4". A temporary that a repeated
        // instruction reads must give the same value in every repetition.
        if (op.opcode != EU_OP_ICMP && op.opcode != EU_OP_MOVIMM && pick(3) == 0)
            m->auxValue = pick(4);
    }
    kit.seal();
}

}  // namespace

TEST(ConstImmPass, SeededProgramsComputeTheSame) {
    // Seeds below 200 give straight-line code in one routine, and those from 200 on give programs
    // with flow in three. Odd seeds turn forwarding on, so both kinds run with and without it.
    for (u32 seed = 0; seed < 300; ++seed) {
        const bool sfwd = (seed & 1) != 0;
        MirKit kit(0xFFFF0400u, seed < 200 ? 1 : 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        MirCompareOptions o;
        o.inputSets = 6;
        if (seed < 200) {
            straightLine(kit, seed);
            o.compareAllWritten = true;
        } else {
            generateProgram(kit, seed);   // flow, calls and compare-and-branch constants
            // The generated programs need their blocks and flow graph before the pass runs; the
            // straight-line ones are only sealed.
            ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        }
        if (sfwd)
            sh->optionFlags |= kSfwd;
        ASSERT_TRUE(mirSameResults(sh, [&] { ASSERT_EQ(scmPostProcessMirForConstImm_krv(sh), SCM_OK); }, o))
            << "seed " << seed;
        EXPECT_TRUE(noRawConstants(sh)) << "seed " << seed << "\n" << mirProgramListing(sh);
        EXPECT_TRUE(chainsAdjacent(sh)) << "seed " << seed << "\n" << mirProgramListing(sh);
    }
}

namespace {
// Leaves `room` elements in the MIR pool; further ones cannot be had while
// the switches returned are alive.
void leaveRoom(SCM_SHADER_INFO_KRV* sh, u32 room) {
    {
        // While this switch lives the pool cannot grow, so the loop takes every free element and
        // ends on null. The inner braces lift the switch again before the function returns, and
        // the caller sets its own.
        ScratchFailer drain(1);
        while (scmGetMirInstFromFree_krv(sh) != nullptr) {
        }
    }
    // The room is made in the last block of the chain, by lowering its count of used elements.
    SCM_LINKED_MEMORY_KRV* last = &sh->mirPool;
    while (last->nextBlock != nullptr)
        last = last->nextBlock;
    ASSERT_TRUE(sh->mirPool.chained);
    // Without this check a room larger than used would wrap the subtraction below. A failing
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_GE(last->used, room);
    last->used -= room;   // those were taken just now and never used
}
}  // namespace

TEST(ConstImmPass, OutOfMemoryAtEachInsertionStopsWithNothingLost) {
    // Five insertions: the selector's AND, a load for an FADD, the load of a
    // too-wide immediate, two loads for an FMAD.
    auto build = [](MirKit& kit) {
        kit.add(EU_OP_SEL, 4, {MirKit::reg(8), MirKit::reg(12), MirKit::reg(16)});
        kit.add(EU_OP_FADD, 20, {MirKit::reg(8), KF(3.0f)});
        kit.add(EU_OP_IADDI, 24, {MirKit::reg(12), K(5000)});
        kit.add(EU_OP_FMAD, 28, {MirKit::reg(8), KF(6.0f), KF(7.0f)});
        kit.seal();
    };
    size_t full = 0;
    {
        MirKit kit(0xFFFF0400u);
        build(kit);
        ASSERT_EQ(scmPostProcessMirForConstImm_krv(kit.shader()), SCM_OK);
        full = kit.list().size();
        // Four instructions and five insertions make nine. If the pass needed another number here,
        // the rooms tried below would no longer each end in a failure, so the test stops first.
        ASSERT_EQ(full, 4u + 5u);
    }
    // Rooms 0 to 4 each fall short of the five insertions. With room 2, for example, the AND and
    // the load for the FADD go in and the load for the IADDI fails.
    for (u32 room = 0; room < 5; ++room) {
        MirKit kit(0xFFFF0400u);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        build(kit);
        MirCompareOptions o;
        o.inputSets = 4;
        o.compareAllWritten = true;
        // The status is kept outside the callback, because the interpreter has to run once more
        // before it is checked.
        i32 r = SCM_OK;
        // What was converted before the failure and what was not still computes the same.
        ASSERT_TRUE(mirSameResults(sh, [&] {
            leaveRoom(sh, room);
            // Both sources of memory are refused, so the pool cannot grow behind the test's back.
            // This happens only inside the callback: failAt(0) and the end of refuse lift it again
            // before the interpreter runs the second time.
            kit.fake().failAt(1);
            ScratchFailer refuse(1);
            r = scmPostProcessMirForConstImm_krv(sh);
            kit.fake().failAt(0);
        }, o)) << room;
        EXPECT_EQ(r, SCM_E_OUTOFMEMORY) << room;
        EXPECT_EQ(kit.list().size(), 4u + room) << "the pass stops at the first insertion that fails";
        EXPECT_TRUE(chainsAdjacent(sh)) << room;
        u32 count = 0;
        // The loop runs at most once and acts as a test for an empty block. Counting from the
        // block's own firstMir shows whether the block follows the AND that goes before its first
        // instruction; if it did not, the count would be one short.
        for (BASIC_BLOCK* blk = kit.block(2); blk->firstMir != nullptr;) {
            for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m == blk->lastMir ? nullptr : m->next)
                ++count;
            break;
        }
        EXPECT_EQ(count, 4u + room) << "the block's first instruction follows the insertions";
    }
}

namespace {
// What the stage callback leaves for the test: whether it has put the MIR in place, and the
// listing taken after the pass.
struct CompileSeen {
    bool built = false;
    std::string after;
};
// Global because the callback is a plain function that gets only the stage name and the shader.
// Each compile resets it first.
CompileSeen g_seen;

void onStage(const std::string& stage, SCM_SHADER_INFO_KRV* sh) {
    if (stage == "scmCodeGenMirFromHir_krv") {
        // MIR generation stands in: an FADD with a constant and a too-wide IADDI.
        FlowProgram p(sh);
        MIR_INST_KRV* add = p.emit(0, EU_OP_FADD);
        add->dstReg = 40;
        add->src[0] = MirKit::reg(44);
        add->src[1] = KF(3.0f);
        MIR_INST_KRV* wide = p.emit(0, EU_OP_IADDI);
        wide->dstReg = 48;
        wide->src[0] = MirKit::reg(52);
        // 70000 is 0x11170, too wide for the immediate form, so the pass has to turn the
        // instruction back into IADD.
        wide->src[1] = K(70000);
        p.emit(0, EU_OP_BLR, SCM_FLOW_RET);
        // The link must come before the callback returns, since the block builds that follow in
        // the compile walk the linked list.
        p.link();
        g_seen.built = true;
    } else if (stage == "scmDoALLDataFlowAnalysis_krv" && g_seen.built) {
        // The data-flow step comes after the pass, so the listing taken on entering it is the
        // pass's output. The test for built keeps a compile that never got its MIR from being
        // listed.
        g_seen.after = listing(sh);
    }
}
}  // namespace

TEST(ConstImmPass, TheCompileRunsItAsAStep) {
    // An option mask of all ones turns forwarding on and a mask of 0 leaves it off, so the step is
    // seen in both forms.
    for (u64 mask : {0ull, ~0ull}) {
        g_seen = CompileSeen();
        FakeCompilerInfo fake;
        fake.ci.optionMask = mask;
        {
            ShaderObject sh(&fake.ci);
            StageLog log;
            // The front stages and the block builds run; MIR generation and
            // the data-flow step after the pass are taken over.
            log.pass = absentStages();
            // Names taken out of the set run their real code; names left in it are taken over by
            // the log and reported to onStage. MIR generation is added back so that onStage can
            // supply the instructions.
            for (const char* built : {"scmCodeGenHirForDX10_krv", "scmPreProcessHirCode_krv",
                                      "scmSetupRoutinesWithInlining_krv", "scmInitializeRoutines_krv",
                                      "scmClearBasicBlockInfo_krv", "scmDestroyCallGraph_krv",
                                      "scmBuildHIRBasicBlocks_krv", "scmBuildBasicBlocks_krv",
                                      "scmRemoveUnreachableRoutines_krv", "scmBuildFlowGraph_krv"})
                log.pass.erase(built);
            log.pass.insert("scmCodeGenMirFromHir_krv");
            log.onPass = onStage;
            // A bare ret is enough to carry the compile as far as MIR generation, where the
            // program under test is put in.
            Dx10Program prog(0, 5, 0);
            prog.op(62);   // ret
            (void)compile(&fake.ci, prog.finish(), sh.get());
            ASSERT_TRUE(log.reached("scmPostProcessMirForConstImm_krv"))
                << mask << " stopped at " << log.stages.back() << " " << (sh->absentStage ? sh->absentStage : "");
            ASSERT_TRUE(g_seen.built);
            ASSERT_TRUE(log.reached("scmDoALLDataFlowAnalysis_krv")) << "the step passed";
            const bool sfwd = (sh->optionFlags & kSfwd) != 0;
            EXPECT_EQ(sfwd, mask != 0);
            // (The webs made the reads of r44 and r52, which nothing writes, zeros.)
            const std::string load = sfwd ? "MOVIMM k18[0] <- imm(0x40400000) >; FADD r[40] <- pdc(0), k18[0]; "
                                          : "MOVIMM r[22404] <- imm(0x40400000); FADD r[40] <- pdc(0), r[22404]; ";
            // With forwarding, the load of 3.0 goes to k18 and uses up no temporary, so the wide
            // immediate gets the first one, r[22404]. Without it that register is taken by the
            // 3.0, and the wide immediate gets r[22408]. The wide immediate uses a temporary in
            // both cases.
            const std::string wide = sfwd ? "MOVIMM r[22404] <- imm(0x11170); IADD r[48] <- pdc(0), r[22404]; "
                                          : "MOVIMM r[22408] <- imm(0x11170); IADD r[48] <- pdc(0), r[22408]; ";
            EXPECT_EQ(g_seen.after, load + wide + "BLR.none");
        }
        // Checked after the inner scope, when the shader object is gone, so a block still alive at
        // this point is a leak.
        EXPECT_EQ(fake.liveBlocks(), 0u);
        EXPECT_TRUE(compileLockFree());
    }
}
