// The older combiner's source-type checks of one group: the combination kind
// of each stage order and each row's rules, with the operand swaps they make
// on the real instructions of an allowed group. Every expectation below is
// worked out by hand from the stage order and the kinds of the row.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scm_oldcombine.h"
#include "scm_opcodes.gen.h"
#include "scm_scheduler.h"

namespace {

// Compared with Opnd::work alone, where it tells the Fixture to keep the working kind that
// scmSetTypeCheckValue_krv wrote. It has to differ from each working kind a row may force.
constexpr u32 kNo = 0xFFu;   // operand absent from the row

// One operand: the real kind and register, and the working kind the merge
// gives it (kNo: unchanged). A source "from" a member reads that member's
// real destination with working kind SFWD.
struct Opnd {
    u32 kind = SCM_MK_R;
    u32 reg = 0;
    u32 work = kNo;
};
Opnd R(u32 r) { return {SCM_MK_R, r, kNo}; }
Opnd P(u32 r) { return {SCM_MK_P, r, kNo}; }
Opnd Imm(u32 v) { return {SCM_MK_IMM, v, kNo}; }
Opnd K(u32 kind, u32 r) { return {kind, r, kNo}; }
// Keeps the operand's real kind and register and changes only the working kind. Fw(P(7)) still
// reads as kind P, register 7 in the instruction, while the type-check entry sees SFWD.
Opnd Fw(Opnd o) { return {o.kind, o.reg, SCM_MK_SFWD}; }   // forwarded inside the instruction

// The rows fill this aggregate by position, so a field inserted in the middle would silently shift
// their initialisers. In {kFcmp, P(5), R(3), Fw(r11), R(0), 0, SCM_CMP_GE} the R(0) merely fills
// source 2 to reach side 0 and the compare mode. Sources left out default to R1, R2 and R3, three
// different registers, so they do not match each other by accident.
struct Member {
    u32 op;
    Opnd dst;
    Opnd s0 = R(1), s1 = R(2), s2 = R(3);
    u32 side = 0;          // 0 the target combination, 1 the candidate's
    u32 compare = SCM_CMP_NONE;
    // The Fixture stores this in srcSwapped. It says nothing about an operand swap, which the rows
    // describe with Row::swapped.
    i32 shift = 0;
    u32 s2Mod = SCM_MIRMOD_NONE;
};

// Also filled by position. A tail of "4, 1, 2, SCM_CMP_LE" reads as kind 4, allowed, sources of
// member 2 swapped, compare mode LE afterwards. The effect fields count for allowed rows only; a
// refused row must leave the instructions alone.
struct Row {
    const char* name;
    std::vector<Member> members;
    // Checked for refused rows too: a stage order can be recognised, for instance as kind 2, and
    // still be refused for its operand kinds.
    u32 kind;       // expected combination kind
    u32 allowed;    // expected answer
    // Expected effects on the real instructions of an allowed group.
    int swapped = -1;   // member whose sources 0 and 1 changed places
    // SCM_CMP_NONE means that the compare mode must stay as it was, not that it must become NONE.
    u32 compareAfter = SCM_CMP_NONE;
    // Looked at only when the swapped member is a select. There NONE is a real expectation: a
    // select that starts with NEG must end with no modifier.
    u32 s2ModAfter = SCM_MIRMOD_NONE;
    u32 sharedSfwd = 0;   // bit k: the last member's source k became SFWD
};

// Builds the structures the checks work on from a row's members: real instructions, two
// combinations that point at them, and one type-check entry per member. The set points at this
// object's own recs and the recs point into insts, so a copied Fixture would still refer to the
// first one. Construct it in place and do not copy it.
struct Fixture {
    // Sized once in the constructor and not grown afterwards, because recs[].insts holds pointers
    // to its elements and a reallocation would leave them dangling.
    std::vector<MIR_INST_KRV> insts;
    COMBINE_KRV recs[2];
    COMBINE_SET_KRV set{};
    // Runs parallel to insts: entry i describes instruction i, and finds it again through the side
    // and position in its flags.
    std::vector<TYPE_CHK_KRV> entries;

    explicit Fixture(const std::vector<Member>& ms) : insts(ms.size()) {
        // The counts must start at zero, since instCount is incremented below to hand out
        // positions.
        std::memset(recs, 0, sizeof(recs));
        for (u32 k = 0; k < 2; ++k)
            recs[k].index = k;
        set.combos = recs;
        set.used = set.capacity = 2;
        entries.resize(ms.size());
        for (size_t i = 0; i < ms.size(); ++i) {
            MIR_INST_KRV& m = insts[i];
            // Clears the fields a row does not set. mirFlags in particular stays zero, so the
            // entries carry no group marks.
            std::memset(&m, 0, sizeof(m));
            const Member& s = ms[i];
            m.opcode = s.op;
            m.dstKind = s.dst.kind;
            m.dstReg = s.dst.reg;
            const Opnd src[3] = {s.s0, s.s1, s.s2};
            for (u32 k = 0; k < 3; ++k) {
                m.src[k].kind = src[k].kind;
                m.src[k].regNum = src[k].reg;
            }
            m.src[2].modifier = s.s2Mod;
            m.compareMode = s.compare;
            // The shift decides a case: a kAnd with 2 here is refused the forwarded value in
            // source 0, while the same member with 0 is accepted.
            m.srcSwapped = s.shift;
            m.staticType = scmStaticCombineType_krv(s.op);
            COMBINE_KRV& r = recs[s.side];
            m.combineIndex = s.side;
            // Positions count separately for each combination. When a kIadd sits on side 0 and a
            // kIcmp on side 1, both get position 0 and only the side tells their entries apart.
            const u32 pos = r.instCount++;
            r.insts[pos] = &m;
            // Must come after the instruction's fields are set, because it copies them into the
            // entry, and before the overrides below, which it would otherwise overwrite.
            scmSetTypeCheckValue_krv(&entries[i], &m, s.side, pos);
            // Only the working kind changes. The instruction and the entry's orig fields keep the
            // real kind, so a destination given as Fw(R(10)) is R in the instruction and SFWD in
            // the entry.
            if (s.dst.work != kNo)
                entries[i].dstKind = s.dst.work;
            for (u32 k = 0; k < 3; ++k)
                if (src[k].work != kNo)
                    entries[i].src[k].kind = src[k].work;
        }
    }
    // Returns the first member on side 1, or null when the whole row sits in the target
    // combination, which is the usual case in the table.
    MIR_INST_KRV* candidate() {
        for (MIR_INST_KRV& m : insts)
            if (m.combineIndex == 1)
                return &m;
        return nullptr;
    }
    // May edit the real instructions when it allows the group, so take any copy needed for
    // comparison before calling it.
    u32 run() {
        return scmCheckCombineGroupSourceType_krv(&set, 0, candidate(), entries.data(),
                                                  static_cast<u32>(entries.size()));
    }
    u32 kind() {
        return scmStaticCombineList_krv(&set, 0, candidate(), entries.data(), static_cast<u32>(entries.size()));
    }
};

// The rows use kMov as the pre-ALU stage, kFadd and kIadd as ALU, kFptf as format, kIcmp, kFcmp
// and kAnd as post, kSel and kBr as the closing select or branch, and kBfrev as the bypass-bit
// stage.
constexpr u32 kSamp = EU_OP_SAMP, kSampEx = EU_OP_SAMP_EX;
constexpr u32 kFadd = EU_OP_FADD, kIadd = EU_OP_IADD, kFptf = EU_OP_FPTF, kMov = EU_OP_MOV;
constexpr u32 kIcmp = EU_OP_ICMP, kFcmp = EU_OP_FCMP, kAnd = EU_OP_AND, kSel = EU_OP_SEL, kBr = EU_OP_BR;
constexpr u32 kBfrev = EU_OP_BFREV;

// Many rows come in near pairs that differ in one operand, so that a wrong answer points at a
// single rule. Take "ALU, post, select: swap, negate set, shared source 1 forwarded": the select
// reads R3 and the forwarded R10. The swap puts R10 in source 0 and R3 in source 1 and sets NEG on
// source 2. R3 is also a source of the post member, so source 1 becomes SFWD, hence the mask 0x2.
std::vector<Row> rows() {
    // p5 is predicate register 5136, used as a condition that no member of the row produces. It is
    // not P(5), which the rows use as a destination.
    const Opnd r10 = R(10), r11 = R(11), p5 = P(5136);
    return {
        {"one member whatever its kinds", {{kFadd, K(SCM_MK_SYSIN, 7), K(SCM_MK_OPB, 1), K(40, 2)}}, 1, 1},
        {"a sample followed by SAMP_EX", {{kSamp, R(20)}, {kSampEx, R(24)}}, 25, 0},
        {"two ALU stages match no row", {{kFadd, Fw(r10)}, {kFadd, R(20), Fw(r10)}}, 0, 0},
        {"ALU then pre-ALU matches no row", {{kFadd, Fw(r10)}, {kMov, R(20), Fw(r10)}}, 0, 0},
        {"three ALU stages match no row", {{kFadd, Fw(r10)}, {kFadd, Fw(r11), Fw(r10)}, {kFadd, R(20), Fw(r11)}}, 0, 0},

        // Pre-ALU then ALU (the ALU member's source walk over A+).
        {"pre-ALU, ALU: immediate at source 1", {{kMov, Fw(r10)}, {kFadd, R(20), Fw(r10), Imm(5)}}, 2, 1},
        {"pre-ALU, ALU: immediate at source 0", {{kMov, Fw(r10)}, {kFadd, R(20), Imm(5), R(2)}}, 2, 0},
        {"pre-ALU, ALU: CC source", {{kMov, K(SCM_MK_CC, 10)}, {kFadd, R(20), K(SCM_MK_CC, 10), R(2)}}, 2, 1},
        {"pre-ALU, ALU: OPB source", {{kMov, Fw(r10)}, {kFadd, R(20), K(SCM_MK_OPB, 3), R(2)}}, 2, 0},
        {"pre-ALU, ALU: ALU result forwarded out", {{kMov, Fw(r10)}, {kFadd, Fw(R(20)), Fw(r10), R(2)}}, 2, 0},
        {"pre-ALU, format", {{kMov, Fw(r10)}, {kFptf, R(20), Fw(r10)}}, 6, 1},

        // Pre-ALU, ALU, format: the ALU result must be forwarded to the format stage.
        {"pre-ALU, ALU, format forwarded",
         {{kMov, Fw(r10)}, {kFadd, Fw(r11), Fw(r10), R(2)}, {kFptf, R(20), Fw(r11)}}, 3, 1},
        {"pre-ALU, ALU, format through R",
         {{kMov, Fw(r10)}, {kFadd, r11, Fw(r10), R(2)}, {kFptf, R(20), r11}}, 3, 0},

        // Pre-ALU, ALU, post.
        {"pre-ALU, ALU, post: ALU result in source 1 swaps, GE becomes LE",
         {{kMov, Fw(r10)}, {kFadd, Fw(r11), Fw(r10), R(2)}, {kFcmp, P(5), R(3), Fw(r11), R(0), 0, SCM_CMP_GE}},
         4, 1, 2, SCM_CMP_LE},
        {"pre-ALU writing R, post reading R in source 1 after the swap",
         {{kMov, r10}, {kFadd, Fw(r11), r10, R(2)}, {kFcmp, P(5), R(3), Fw(r11), R(0), 0, SCM_CMP_GE}}, 4, 0},
        {"pre-ALU, format, post: post result forwarded out",
         {{kMov, Fw(r10)}, {kFptf, Fw(r11), Fw(r10)}, {kFcmp, Fw(P(5)), Fw(r11), Imm(0)}}, 7, 0},
        {"pre-ALU, format, post: immediate in source 1",
         {{kMov, Fw(r10)}, {kFptf, Fw(r11), Fw(r10)}, {kFcmp, P(5), Fw(r11), Imm(0), R(0), 0, SCM_CMP_GT}}, 7, 1},

        // Pre-ALU, ALU, select.
        {"pre-ALU, ALU, select: ALU result in source 1 swaps and toggles the negate",
         {{kMov, Fw(r10)}, {kFadd, Fw(r11), Fw(r10), R(2)}, {kSel, R(20), R(4), Fw(r11), p5}}, 5, 1, 2,
         SCM_CMP_NONE, SCM_MIRMOD_NEG},
        {"pre-ALU, ALU, select with a register condition",
         {{kMov, Fw(r10)}, {kFadd, Fw(r11), Fw(r10), R(2)}, {kSel, R(20), R(4), Fw(r11), R(6)}}, 5, 0},
        {"pre-ALU, format, plain branch on the format result",
         {{kMov, Fw(r10)}, {kFptf, Fw(P(11)), Fw(r10)}, {kBr, R(0), Fw(P(11))}}, 8, 1},

        // Pre-ALU, post.
        {"pre-ALU writing R, post reading R in source 1", {{kMov, r10}, {kIcmp, P(5), K(SCM_MK_LPC, 3), R(4)}}, 9, 0},
        {"pre-ALU writing R, post with an immediate", {{kMov, r10}, {kIcmp, P(5), K(SCM_MK_LPC, 3), Imm(4)}}, 9, 1},
        {"pre-ALU, post: immediate at source 0", {{kMov, Fw(r10)}, {kIcmp, P(5), Imm(4), Fw(r10)}}, 9, 0},
        {"pre-ALU, post, branch",
         {{kMov, Fw(r10)}, {kIcmp, Fw(P(7)), R(3), Fw(r10)}, {kBr, R(0), Fw(P(7))}}, 10, 1},
        {"pre-ALU, post, select sharing a different register",
         {{kMov, Fw(r10)}, {kIcmp, Fw(P(7)), R(3), Fw(r10)}, {kSel, R(20), R(4), Fw(r10), Fw(P(7))}}, 10, 0},
        {"pre-ALU, post, select sharing source 0",
         {{kMov, Fw(r10)}, {kIcmp, Fw(P(7)), R(3), Fw(r10)}, {kSel, R(20), R(3), Fw(r10), Fw(P(7))}}, 10, 1, -1,
         SCM_CMP_NONE, SCM_MIRMOD_NONE, 0x3},   // source 1: both forwarded

        // Pre-ALU, branch.
        {"pre-ALU, branch on a predicate", {{kMov, R(10)}, {kBr, R(0), p5}}, 11, 1},
        {"pre-ALU, branch on OPB", {{kMov, R(10)}, {kBr, R(0), K(SCM_MK_OPB, 3)}}, 11, 0},

        // ALU, format.
        {"ALU, format reading the ALU result as R", {{kFadd, r10}, {kFptf, R(20), r10}}, 12, 0},
        {"ALU, format reading it forwarded", {{kFadd, Fw(r10)}, {kFptf, R(20), Fw(r10)}}, 12, 1},
        {"ALU, format: ALU reads OPB", {{kFadd, Fw(r10), K(SCM_MK_OPB, 1)}, {kFptf, R(20), Fw(r10)}}, 12, 0},
        {"ALU, format, post: post swaps, GT becomes LT",
         {{kFadd, Fw(r10)}, {kFptf, Fw(r11), Fw(r10)}, {kIcmp, P(5), R(3), Fw(r11), R(0), 0, SCM_CMP_GT}}, 13, 1, 2,
         SCM_CMP_LT},
        {"ALU, format, select: swap toggles negate to none",
         {{kFadd, Fw(r10)}, {kFptf, Fw(r11), Fw(r10)}, {kSel, R(20), R(4), Fw(r11), p5, 0, 0, 0, SCM_MIRMOD_NEG}},
         14, 1, 2, SCM_CMP_NONE, SCM_MIRMOD_NONE},
        {"ALU, format, post reading the format result forwarded",
         {{kFadd, Fw(r10)}, {kFptf, Fw(r11), Fw(r10)}, {kIcmp, P(5), Fw(r11), R(3)}}, 13, 1},
        {"ALU, format through R, post",
         {{kFadd, r10}, {kFptf, Fw(r11), r10}, {kIcmp, P(5), Fw(r11), R(3)}}, 13, 0},
        {"ALU, format, post reading OPB in source 1",
         {{kFadd, Fw(r10)}, {kFptf, Fw(r11), Fw(r10)}, {kIcmp, P(5), Fw(r11), K(SCM_MK_OPB, 3)}}, 13, 0},
        {"ALU, format, select on a PDC value keeps its order",
         {{kFadd, Fw(r10)}, {kFptf, Fw(r11), Fw(r10)}, {kSel, R(20), K(SCM_MK_PDC, 6), R(4), p5}}, 14, 1},
        {"ALU, format, select reading two registers",
         {{kFadd, Fw(r10)}, {kFptf, Fw(r11), Fw(r10)}, {kSel, R(20), R(4), R(5), p5}}, 14, 0},
        {"ALU, format, plain branch on the forwarded format result",
         {{kFadd, Fw(r10)}, {kFptf, Fw(P(11)), Fw(r10)}, {kBr, R(0), Fw(P(11))}}, 14, 1},
        {"ALU reading OPB, format, select",
         {{kFadd, Fw(r10), K(SCM_MK_OPB, 1)}, {kFptf, Fw(r11), Fw(r10)}, {kSel, R(20), R(4), Fw(r11), p5}}, 14, 0},

        // ALU, post.
        {"ALU, post: ALU result in source 1 swaps, GT becomes LT",
         {{kIadd, Fw(r10)}, {kIcmp, P(5), R(3), Fw(r10), R(0), 0, SCM_CMP_GT}}, 15, 1, 1, SCM_CMP_LT},
        {"ALU, post with a shifted source 0 refuses the forwarded value",
         {{kIadd, Fw(r10)}, {kAnd, R(20), Fw(r10), K(SCM_MK_PDC, 2), R(0), 0, 0, 2}}, 15, 0},
        {"ALU, post without the shift takes it",
         {{kIadd, Fw(r10)}, {kAnd, R(20), Fw(r10), K(SCM_MK_PDC, 2)}}, 15, 1},
        {"ALU, post: post result forwarded out", {{kIadd, Fw(r10)}, {kAnd, Fw(R(20)), Fw(r10), Imm(3)}}, 15, 0},
        {"ALU, post in the candidate's combination: swap lands there",
         {{kIadd, Fw(r10)}, {kIcmp, P(5), R(3), Fw(r10), R(0), 1, SCM_CMP_LE}}, 15, 1, 1, SCM_CMP_GE},
        {"ALU, post, branch", {{kIadd, Fw(r10)}, {kIcmp, P(7), Fw(r10), R(3)}, {kBr, R(0), P(7)}}, 16, 1},
        {"ALU, post, select: swap, negate set, shared source 1 forwarded",
         {{kIadd, Fw(r10)}, {kIcmp, P(7), Fw(r10), R(3)}, {kSel, R(20), R(3), Fw(r10), P(7)}}, 16, 1, 2,
         SCM_CMP_NONE, SCM_MIRMOD_NEG, 0x2},
        {"ALU, post, select on a register condition",
         {{kIadd, Fw(r10)}, {kIcmp, P(7), Fw(r10), R(3)}, {kSel, R(20), R(3), Fw(r10), R(7)}}, 16, 0},
        {"ALU, select: ALU result in source 1 swaps, negate set",
         {{kFadd, Fw(r10)}, {kSel, R(20), R(4), Fw(r10), p5}}, 17, 1, 1, SCM_CMP_NONE, SCM_MIRMOD_NEG},
        {"ALU, select: absolute modifier stays",
         {{kFadd, Fw(r10)}, {kSel, R(20), R(4), Fw(r10), p5, 0, 0, 0, SCM_MIRMOD_ABS}}, 17, 1, 1, SCM_CMP_NONE,
         SCM_MIRMOD_ABS},
        {"ALU, select with a forwarded result out", {{kFadd, Fw(r10)}, {kSel, Fw(R(20)), R(4), Fw(r10), p5}}, 17, 0},
        {"ALU, select on a register condition", {{kFadd, Fw(r10)}, {kSel, R(20), R(4), Fw(r10), R(6)}}, 17, 0},
        {"ALU, branch on the forwarded predicate", {{kFadd, Fw(P(10))}, {kBr, R(0), Fw(P(10))}}, 17, 1},
        {"ALU reading OPB, branch", {{kFadd, Fw(P(10)), K(SCM_MK_OPB, 1)}, {kBr, R(0), Fw(P(10))}}, 17, 0},
        {"format, select reading it in source 0 keeps its order",
         {{kFptf, Fw(r10)}, {kSel, R(20), Fw(r10), R(4), p5}}, 20, 1},
        {"format, post", {{kFptf, Fw(r10)}, {kFcmp, P(5), Fw(r10), R(3)}}, 18, 1},
        {"format, branch on the forwarded predicate", {{kFptf, Fw(P(10))}, {kBr, R(0), Fw(P(10))}}, 20, 1},

        // Post, branch.
        {"post, branch on the forwarded predicate", {{kIcmp, Fw(P(7))}, {kBr, R(0), Fw(P(7))}}, 21, 1},
        {"post, branch on a register", {{kIcmp, Fw(P(7))}, {kBr, R(0), R(7)}}, 21, 0},
        {"post, select sharing both sources",
         {{kFcmp, Fw(P(7)), R(3), R(4)}, {kSel, R(20), R(3), R(4), Fw(P(7))}}, 21, 1, -1, SCM_CMP_NONE,
         SCM_MIRMOD_NONE, 0x3},
        {"post, select with a different source 1",
         {{kFcmp, Fw(P(7)), R(3), R(4)}, {kSel, R(20), R(3), R(5), Fw(P(7))}}, 21, 0},

        // Bypass bit, post / branch.
        {"bypass bit, post reading it in source 1", {{kBfrev, Fw(r10)}, {kIcmp, P(5), R(3), Fw(r10)}}, 22, 1},
        {"bypass bit, post reading it in source 0 swaps",
         {{kBfrev, Fw(r10)}, {kIcmp, P(5), Fw(r10), K(SCM_MK_PDC, 3), R(0), 0, SCM_CMP_GE}}, 22, 1, 1, SCM_CMP_LE},
        {"bypass bit reading OPB", {{kBfrev, Fw(r10), K(SCM_MK_OPB, 1)}, {kIcmp, P(5), R(3), Fw(r10)}}, 22, 0},
        {"bypass bit, post, branch",
         {{kBfrev, Fw(r10)}, {kIcmp, Fw(P(7)), R(3), Fw(r10)}, {kBr, R(0), Fw(P(7))}}, 23, 1},
        {"bypass bit, select", {{kBfrev, Fw(r10)}, {kSel, R(20), R(4), Fw(r10), p5}}, 24, 1},
        {"bypass bit, select reading it as R", {{kBfrev, r10}, {kSel, R(20), R(4), r10, p5}}, 24, 0},
    };
}

// For each row, checks the kind, then the answer, then the state of each real instruction against
// a copy taken beforehand. The expected state is derived from that copy and the row's effect
// fields, so an unexpected edit to a member the row does not mention fails as well, as far as the
// compared fields go.
TEST(ScmOldCombineChecks, RowsOfTheStageOrders) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Fixture f(row.members);
        // Taken before both calls, so an edit made while the kind is being worked out would show
        // up too. The combinations point into f.insts, not into this copy, which therefore stays
        // unchanged.
        std::vector<MIR_INST_KRV> before = f.insts;
        EXPECT_EQ(f.kind(), row.kind);
        const u32 got = f.run();
        EXPECT_EQ(got, row.allowed);
        for (size_t i = 0; i < f.insts.size(); ++i) {
            const MIR_INST_KRV& a = f.insts[i];
            const MIR_INST_KRV& b = before[i];
            // False throughout for a refused row and for swapped == -1, which no index equals. The
            // comparisons below then expect the old values.
            const bool swapped = row.allowed && static_cast<int>(i) == row.swapped;
            // Refused groups leave every real instruction as it was.
            EXPECT_EQ(a.src[0].regNum, swapped ? b.src[1].regNum : b.src[0].regNum) << "member " << i;
            EXPECT_EQ(a.src[1].regNum, swapped ? b.src[0].regNum : b.src[1].regNum) << "member " << i;
            EXPECT_EQ(a.compareMode, swapped && row.compareAfter != SCM_CMP_NONE ? row.compareAfter : b.compareMode)
                << "member " << i;
            const bool isSel = a.opcode == kSel;
            // A swapped compare is not held to s2ModAfter; its source 2 modifier must stay as it
            // was, like that of an unswapped member.
            EXPECT_EQ(a.src[2].modifier, swapped && isSel ? row.s2ModAfter : b.src[2].modifier) << "member " << i;
            const bool last = i + 1 == f.insts.size();
            for (u32 k = 0; k < 2; ++k) {
                // Sharing applies to the last member only, the one that reads the same registers
                // as the post stage before it. With mask 0x3 both of its sources must have turned
                // into SFWD.
                const bool shared = row.allowed && last && (row.sharedSfwd & (1u << k));
                // The mask counts sources after the swap, so the old kind is taken from the other
                // slot first: for a swapped member, source 0 is compared with the old source 1.
                const u32 before_kind = swapped ? b.src[1 - k].kind : b.src[k].kind;
                EXPECT_EQ(a.src[k].kind, shared ? static_cast<u32>(SCM_MK_SFWD) : before_kind)
                    << "member " << i << " source " << k;
            }
        }
    }
}

TEST(ScmOldCombineChecks, GroupsOfOtherSizesMatchNoRowAndAreRefused) {
    // A pre-ALU, ALU, format, post chain in which each stage reads the previous result forwarded.
    // Its shorter pieces do match rows, so the number of members is what leaves it without a kind.
    std::vector<Member> four = {{kMov, Fw(R(10))}, {kFadd, Fw(R(11)), Fw(R(10))}, {kFptf, Fw(R(12)), Fw(R(11))},
                                {kFcmp, P(5), Fw(R(12)), Imm(0)}};
    Fixture f(four);
    EXPECT_EQ(f.kind(), 0u);
    EXPECT_EQ(f.run(), 0u);
    Fixture none(std::vector<Member>{});
    // With a count of 0 the entries and the candidate are null, so both functions must answer 0
    // without reading through either pointer.
    EXPECT_EQ(scmStaticCombineList_krv(&none.set, 0, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(scmCheckCombineGroupSourceType_krv(&none.set, 0, nullptr, nullptr, 0), 0u);
}

// Starts from the ALU, format pair that the table above accepts as kind 12, then breaks only the
// link from the second entry to its instruction.
TEST(ScmOldCombineChecks, AnEntryThatNamesNoMemberMatchesNoRow) {
    Fixture f({{kFadd, Fw(R(10))}, {kFptf, R(20), Fw(R(10))}});
    // Replaces the position bits and keeps the rest. The target combination holds two
    // instructions, at positions 0 and 1, so position 3 names none of them.
    f.entries[1].flags = static_cast<u8>((f.entries[1].flags & ~SCM_TCHK_POS_MASK) | (3u << SCM_TCHK_POS_SHIFT));
    EXPECT_EQ(scmTypeCheckInst_krv(&f.entries[1], &f.recs[0], &f.recs[1]), nullptr);
    EXPECT_EQ(f.kind(), 0u);
    EXPECT_EQ(f.run(), 0u);
}

TEST(ScmOldCombineChecks, TheTableHoldsOneCheckPerKindAndNoneForKindZero) {
    EXPECT_EQ(checkCombineSrcType[0].check, nullptr);
    // Each row must stand at the index equal to its kind, so inserting or reordering rows fails
    // here.
    for (u32 k = 1; k < SCM_OLDCMB_CHECK_ROWS; ++k) {
        EXPECT_EQ(checkCombineSrcType[k].kind, k);
        EXPECT_NE(checkCombineSrcType[k].check, nullptr) << k;
    }
    // Rows that share a stage layout share the function.
    EXPECT_EQ(checkCombineSrcType[2].check, checkCombineSrcType[6].check);
    EXPECT_EQ(checkCombineSrcType[4].check, checkCombineSrcType[7].check);
    EXPECT_EQ(checkCombineSrcType[15].check, checkCombineSrcType[18].check);
    EXPECT_EQ(checkCombineSrcType[17].check, checkCombineSrcType[20].check);
}

TEST(ScmOldCombineChecks, TypeCheckEntryCopiesTheMemberAndItsMarks) {
    MIR_INST_KRV m;
    std::memset(&m, 0, sizeof(m));
    m.opcode = kFadd;
    m.dstKind = SCM_MK_R;
    m.dstReg = 40;
    m.src[0] = {};
    m.src[0].kind = SCM_MK_CC;
    m.src[0].regNum = 7;
    m.src[2].kind = SCM_MK_P;
    m.src[2].regNum = 5140;
    m.mirFlags = SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED | SCM_MIRF_GROUP_END;
    TYPE_CHK_KRV e;
    // Filled with a nonzero pattern so that a checked field the call forgets to write shows up,
    // including those expected to be 0.
    std::memset(&e, 0xAB, sizeof(e));
    scmSetTypeCheckValue_krv(&e, &m, 1, 3);
    EXPECT_EQ(e.opcodeWord, kFadd);
    EXPECT_EQ(e.dstReg, 40u);
    EXPECT_EQ(e.origDstReg, 40u);
    EXPECT_EQ(e.dstKind, 0u);
    EXPECT_EQ(e.origDstKind, 0u);
    EXPECT_EQ(e.src[0].kind, static_cast<u32>(SCM_MK_CC));
    // Right after the call the working and original kinds agree. They part only when a caller
    // overrides the working kind, as the Fixture does.
    EXPECT_EQ(e.src[0].origKind, static_cast<u32>(SCM_MK_CC));
    EXPECT_EQ(e.src[0].origRegNum, 7u);
    EXPECT_EQ(e.src[2].regNum, 5140u);
    // side 1, position 3, bit 5 from the joined mark, bit 6 from the part end.
    EXPECT_EQ(e.flags, 0x01u | (3u << 1) | 0x20u | 0x40u);
    // The entry is reused without refilling, so the flags must be replaced and not merged: 0x67
    // has to become 0x02, position 1 on side 0. It also shows that SCM_MIRF_GROUP_NEXT alone sets
    // no bit.
    m.mirFlags = SCM_MIRF_GROUP_NEXT;
    scmSetTypeCheckValue_krv(&e, &m, 0, 1);
    EXPECT_EQ(e.flags, 1u << 1);
}

}  // namespace
