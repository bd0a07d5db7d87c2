// Compare and select rewrites: the four block cases, p AND p, the
// multi-compare fold and compare/select replication, each row also run on the
// MIR interpreter before and after; the faults they must not make (NaN
// compares, readers a move would pass, guard-slot readers, channels beyond
// the first); seeded programs through each pass alone and in the driver's
// order; running out of memory.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/gen_cmpsel.h"
#include "kit/program_gen.h"
#include "scm_cmpsel.h"
#include "scm_dfa.h"
#include "scm_redundancy.h"

using namespace scmkit;
using namespace copytest;
using scmcmp::isImm;

namespace {

// First channels of vectors 2 to 7. The spacing of four leaves room for a repeat of 3: a value at
// kA can fill 8 to 11 without touching kB at 12.
constexpr uint32_t kA = 8, kB = 12, kC = 16, kD = 20, kT = 24, kR = 28;
// Predicates are spaced by four as well. Rows that need one more use kP2 + 4 = 4112, and the
// replication rows step through the same numbers as kP + 4 * i.
constexpr uint32_t kP = 4100, kQ = 4104, kP2 = 4108;
constexpr uint32_t kIn = 40;   // registers 40 .. 47 hold constants 0 .. 7 (written first)

// Reads constant slot i through a register, where k(i) reads the slot directly. Valid for i from 0
// to 7, the registers runRows() fills, and consecutive values of i are consecutive registers.
MIR_SRC_REG in(uint32_t i) { return copytest::r(kIn + i); }

// Appends a compare whose result goes to a predicate (SCM_MK_P) or, as a mask of all ones or zero,
// to a register (SCM_MK_R). Kind and compare code are set after op() has made the instruction.
MIR_INST_KRV* cmp(FlowProgram& p, uint32_t opcode, uint32_t code, uint32_t dst, uint32_t dstKind,
                  std::vector<MIR_SRC_REG> srcs, uint32_t repeat = 0) {
    MIR_INST_KRV* m = op(p, opcode, dst, srcs, repeat);
    m->dstKind = dstKind;
    m->compareMode = code;
    if (opcode != EU_OP_FCMP)
        m->mirFlags |= SCM_MIRF_SIGNED;
    return m;
}

// The condition comes last: a true predicate picks a, a false one b. FCMP gt p, x, y followed by
// sel(x, y, p) is therefore a maximum.
MIR_INST_KRV* sel(FlowProgram& p, uint32_t dst, MIR_SRC_REG a, MIR_SRC_REG b, MIR_SRC_REG c, uint32_t repeat = 0) {
    return op(p, EU_OP_SEL, dst, {a, b, c}, repeat);
}

// Works on its own copy of the operand and replaces whatever modifier it had, so it does not
// combine with an absolute value.
MIR_SRC_REG neg(MIR_SRC_REG s) {
    s.modifier = SCM_MIRMOD_NEG;
    return s;
}

MIR_SRC_REG P(uint32_t reg) { return MirKit::pred(reg); }
MIR_SRC_REG I(uint32_t v) { return MirKit::imm(v); }

// Carries instruction pointers from a row's build to the checks after the pass. runRows() looks up
// gone and kept in the list by address; the single pointers are for the row's own check.
struct Ctx {
    std::vector<MIR_INST_KRV*> gone, kept;
    MIR_INST_KRV* x = nullptr;
    MIR_INST_KRV* y = nullptr;
    MIR_INST_KRV* z = nullptr;
};

// One rewrite case. The check may be null when the lists of gone and kept instructions say enough;
// runRows() tests for that before calling it.
struct Row {
    const char* name;
    std::function<void(FlowProgram&, Ctx&)> build;
    std::function<void(const Ctx&, const std::string&)> check;
};

// Gathers the addresses of the instructions still linked into the program. Each routine is walked
// from its first instruction and left at its last, not at the end of the next chain, so a chain
// that runs on is not followed out of the routine.
std::set<const MIR_INST_KRV*> listed(SCM_SHADER_INFO_KRV* sh) {
    std::set<const MIR_INST_KRV*> s;
    for (uint32_t r = 0; r < sh->routineCount; ++r)
        for (MIR_INST_KRV* m = sh->compileState->routines[r].firstMir; m != nullptr; m = m->next) {
            s.insert(m);
            if (m == sh->compileState->routines[r].lastMir)
                break;
        }
    return s;
}

// Runs the rows: each program built, its blocks made, the pass run under the
// interpreter's eye, then what must have gone, stayed and changed.
void runRows(const Row* rows, size_t n, const std::function<void(SCM_SHADER_INFO_KRV*)>& pass, uint64_t options) {
    for (size_t i = 0; i < n; ++i) {
        const Row& row = rows[i];
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        // Set before the program is built, and from there in force when the pass runs; the block
        // cases need the static-combine bit for their compare and AND rewrite.
        sh->optionFlags = options;
        FlowProgram p(kit);
        // These eight moves come ahead of the row's own instructions, so in(i) has a definition
        // wherever the row reads it.
        for (uint32_t j = 0; j < 8; ++j)
            op(p, EU_OP_FMOV, kIn + j, {k(j)});
        Ctx c;
        row.build(p, c);
        p.link();
        // An ASSERT here returns from runRows(), so the remaining rows of the table are skipped,
        // unlike the EXPECT checks below.
        ASSERT_EQ(buildAll(sh), SCM_OK) << row.name;
        // Taken before the pass because the pass edits the program in place; a failure message can
        // then show both forms.
        const std::string before = mirProgramListing(sh);
        EXPECT_TRUE(mirSameResults(sh, [&] { pass(sh); }))
            << row.name << "\n" << before << "\nafter\n" << mirProgramListing(sh);
        const std::set<const MIR_INST_KRV*> after = listed(sh);
        // Membership goes by address, so an instruction rewritten in place still counts as
        // present. What it turned into is the business of the row's check.
        for (MIR_INST_KRV* m : c.gone)
            EXPECT_FALSE(after.count(m)) << row.name << ": still there: " << printMir(m);
        for (MIR_INST_KRV* m : c.kept)
            EXPECT_TRUE(after.count(m)) << row.name << ": deleted: " << printMir(m);
        if (row.check)
            row.check(c, row.name);
        EXPECT_EQ(checkAllFlow(sh), "") << row.name;
    }
}

// Selects the register class the pass starts from, checks that the same class is selected when it
// returns, and frees the tables it may have left, so it can be handed to runRows() and the seeded
// tests as it is.
void cmpSel(SCM_SHADER_INFO_KRV* sh) {
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    EXPECT_EQ(scmCmpSel_krv(sh), SCM_OK);
    EXPECT_EQ(sh->compileState->currentClass, SCM_CLASS_CRF);
    scmFreeWebsDefsUsesSpace(sh);
}

// The table pools keep the storage they grew to: grown once before the
// sweep counts what is live.
void settleWebs(SCM_SHADER_INFO_KRV* sh) {
    // Builds and frees the tables once for registers and once for predicates, so that both pools
    // have grown; the register class is selected again at the end.
    for (uint32_t cls : {SCM_CLASS_CRF, SCM_CLASS_PRED}) {
        scmSetRegisterAllocType_krv(sh, cls);
        ASSERT_EQ(scmAllocateWebsSpace_krv(sh), SCM_OK);
        ASSERT_EQ(scmMakeWebs_krv(sh), SCM_OK);
        scmFreeRoutineFlowSpace(sh);
        scmFreeWebsDefsUsesSpace(sh);
    }
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
}

// The option bit that lets a compare into a register and the AND reading it become a forwarded
// pair. CaseThreeNeedsBit49 runs that program without it.
constexpr uint64_t kBit49 = SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE);

}  // namespace

TEST(ScmCmpSel, BlockCases) {
    const Row rows[] = {
        {"case 1: FADD t, a, b; FCMP gt p, t, 0 becomes FCMP gt p, a, -b and the FADD goes",
         [](FlowProgram& p, Ctx& c) {
             // a + b > 0 is the same test as a > -b, and the compare is the sum's one reader, so
             // the addition has no use left.
             c.gone.push_back(op(p, EU_OP_FADD, kT, {in(0), in(1)}));
             c.x = cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {r(kT), I(0)});
             sel(p, out(0), in(2), in(3), P(kP));
         },
         [](const Ctx& c, const std::string& n) {
             EXPECT_EQ(c.x->compareMode, SCM_CMP_GT) << n;
             EXPECT_EQ(c.x->src[0].kind, SCM_MK_R) << n;
             EXPECT_EQ(c.x->src[0].regNum, kIn) << n;
             EXPECT_EQ(c.x->src[1].regNum, kIn + 1) << n;
             EXPECT_EQ(c.x->src[1].modifier, SCM_MIRMOD_NEG) << n;
         }},
        {"case 1 with the zero first: operands swapped, gt becomes lt",
         [](FlowProgram& p, Ctx& c) {
             c.gone.push_back(op(p, EU_OP_FADD, kT, {in(0), in(1)}));
             // 0 > t is t < 0, so the code turns round with the operands and the result is a < -b.
             c.x = cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {I(0), r(kT)});
             sel(p, out(0), in(2), in(3), P(kP));
         },
         [](const Ctx& c, const std::string& n) {
             EXPECT_EQ(c.x->compareMode, SCM_CMP_LT) << n;
             EXPECT_EQ(c.x->src[1].modifier, SCM_MIRMOD_NEG) << n;
         }},
        {"case 1 reading -t: the code is reverted as well",
         [](FlowProgram& p, Ctx& c) {
             c.gone.push_back(op(p, EU_OP_FADD, kT, {in(0), neg(in(1))}));
             // With t = a - b, -t >= 0 means t <= 0, that is a <= b. The code goes from ge to le,
             // and the negation already on b cancels with the one the rewrite adds, leaving no
             // modifier.
             c.x = cmp(p, EU_OP_FCMP, SCM_CMP_GE, kP, SCM_MK_P, {neg(r(kT)), I(0)});
             sel(p, out(0), in(2), in(3), P(kP));
         },
         [](const Ctx& c, const std::string& n) {
             EXPECT_EQ(c.x->compareMode, SCM_CMP_LE) << n;
             EXPECT_EQ(c.x->src[1].modifier, SCM_MIRMOD_NONE) << n;
         }},
        {"case 1 leaves an integer compare of the sum alone",
         [](FlowProgram& p, Ctx& c) {
             c.kept.push_back(op(p, EU_OP_FADD, kT, {in(0), in(1)}));
             // An integer compare reads the bit pattern of the float sum. Comparing the bits of a
             // and -b would be a different test.
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_GT, kP, SCM_MK_P, {r(kT), I(0)});
             sel(p, out(0), in(2), in(3), P(kP));
         },
         [](const Ctx& c, const std::string& n) { EXPECT_EQ(c.x->opcode, EU_OP_ICMP) << n; }},
        {"case 1 with |t|: nothing changes",
         [](FlowProgram& p, Ctx& c) {
             c.kept.push_back(op(p, EU_OP_FADD, kT, {in(0), in(1)}));
             MIR_SRC_REG t = r(kT);
             // |a + b| > 0 cannot be split into a > -b: with a = 1 and b = -3 the sum is -2, so
             // the first is true, while 1 > 3 is false.
             t.modifier = SCM_MIRMOD_ABS;
             cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {t, I(0)});
             sel(p, out(0), in(2), in(3), P(kP));
         },
         nullptr},
        {"case 1 when the sum is read again stays",
         [](FlowProgram& p, Ctx& c) {
             c.kept.push_back(op(p, EU_OP_FADD, kT, {in(0), in(1)}));
             cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {r(kT), I(0)});
             sel(p, out(0), in(2), in(3), P(kP));
             // A second reader needs the sum in its register, so the FADD could not be deleted and
             // the rewrite would gain nothing.
             op(p, EU_OP_FMOV, out(1), {r(kT)});
         },
         nullptr},
        {"case 1 when an operand of the sum is written before the compare stays",
         [](FlowProgram& p, Ctx& c) {
             op(p, EU_OP_FMOV, kA, {in(0)});
             c.kept.push_back(op(p, EU_OP_FADD, kT, {r(kA), in(1)}));
             // The rewritten compare would read kA at its own place, after this move, and see slot
             // 4 where the sum had used slot 0.
             op(p, EU_OP_FMOV, kA, {in(4)});
             cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {r(kT), I(0)});
             sel(p, out(0), in(2), r(kA), P(kP));
         },
         nullptr},
        {"case 1: a sum of repeat 3 and a compare of its channels 2 and 3; the sum keeps 0 and 1",
         [](FlowProgram& p, Ctx& c) {
             // The sum writes 24 to 27 from 40 to 43 and 44 to 47. The compare reads 26 and 27,
             // two channels in, so its new operands start at 40 + 2 = 42 and 44 + 2 = 46.
             c.y = op(p, EU_OP_FADD, kT, {in(0), in(4)}, 3);
             c.x = cmp(p, EU_OP_FCMP, SCM_CMP_LT, kP, SCM_MK_P, {r(kT + 2), I(0)}, 1);
             sel(p, out(0), k(8), k(9), P(kP), 1);
             op(p, EU_OP_FADD, out(1), {r(kT), r(kT + 1)});
         },
         [](const Ctx& c, const std::string& n) {
             // The low two bits of auxValue hold the repeat count: 1 means two channels, so the
             // sum has shrunk from four channels to the two the last FADD still reads.
             EXPECT_EQ(c.y->auxValue & 3u, 1u) << n;
             EXPECT_EQ(c.x->src[0].regNum, kIn + 2) << n;
             EXPECT_EQ(c.x->src[1].regNum, kIn + 6) << n;
         }},
        {"case 2: FCMP lt p, a, b; SEL r, p, 0, 1.0; a branch on r != 0: the compare writes r",
         [](FlowProgram& p, Ctx& c) {
             c.x = cmp(p, EU_OP_FCMP, SCM_CMP_LT, kP, SCM_MK_P, {k(0), k(1)});
             // r is 0 when the compare holds and 1.0 when it does not, so the branch on r != 0 is
             // taken when the compare fails. Once r is the compare's own mask, the same condition
             // reads r == 0.
             c.gone.push_back(sel(p, kR, I(0), MirKit::immf(1.0f), P(kP)));
             MIR_INST_KRV* br = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_IF_CMP, nullptr);
             br->compareMode = SCM_CMP_NE;
             br->src[0] = r(kR);
             br->src[1] = I(0);
             c.y = br;
             op(p, EU_OP_FMOV, out(0), {k(2)});
             // The target is filled in here because the instruction it names comes after the
             // branch and did not exist when the branch was made.
             br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(3)});
         },
         [](const Ctx& c, const std::string& n) {
             EXPECT_EQ(c.x->dstKind, SCM_MK_R) << n;
             EXPECT_EQ(c.x->dstReg, kR) << n;
             // A float compare is not negated (NaN): the branch's test turns round.
             EXPECT_EQ(c.x->compareMode, SCM_CMP_LT) << n;
             EXPECT_EQ(c.y->compareMode, SCM_CMP_EQ) << n;
         }},
        {"case 2 with an integer compare negates the compare",
         [](FlowProgram& p, Ctx& c) {
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_LT, kP, SCM_MK_P, {k(0), k(1)});
             // The branch on r == 0 is taken when a < b. Integer compares have an exact opposite,
             // so the compare becomes a >= b, its mask is 0 in just that case, and the branch
             // keeps its code.
             c.gone.push_back(sel(p, kR, I(0), I(1), P(kP)));
             MIR_INST_KRV* br = p.branch(0, EU_OP_IB, SCM_FLOW_IF_CMP, nullptr);
             br->compareMode = SCM_CMP_EQ;
             br->src[0] = r(kR);
             br->src[1] = I(0);
             c.y = br;
             op(p, EU_OP_FMOV, out(0), {k(2)});
             br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(3)});
         },
         [](const Ctx& c, const std::string& n) {
             EXPECT_EQ(c.x->compareMode, SCM_CMP_GE) << n;
             EXPECT_EQ(c.y->compareMode, SCM_CMP_EQ) << n;
         }},
        {"case 2 when the branch tests r > 0 stays (all ones is not 1)",
         [](FlowProgram& p, Ctx& c) {
             cmp(p, EU_OP_ICMP, SCM_CMP_LT, kP, SCM_MK_P, {k(0), k(1)});
             c.kept.push_back(sel(p, kR, I(1), I(0), P(kP)));
             MIR_INST_KRV* br = p.branch(0, EU_OP_IB, SCM_FLOW_IF_CMP, nullptr);
             // The select gives 1 or 0, the compare's mask all ones or 0. Tests against zero for
             // equality see no difference between the two forms, but an order test may: as a
             // signed number all ones is -1, which is not above 0.
             br->compareMode = SCM_CMP_GT;
             br->src[0] = r(kR);
             br->src[1] = I(0);
             op(p, EU_OP_FMOV, out(0), {k(2)});
             br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(3)});
         },
         nullptr},
        {"case 2 when r is read between the compare and the select stays",
         [](FlowProgram& p, Ctx& c) {
             op(p, EU_OP_FMOV, kR, {k(5)});
             cmp(p, EU_OP_FCMP, SCM_CMP_LT, kP, SCM_MK_P, {k(0), k(1)});
             // Reads the older value of r, put there from slot 5. A compare that wrote r directly
             // would overwrite it before this move.
             op(p, EU_OP_FMOV, out(2), {r(kR)});
             c.kept.push_back(sel(p, kR, I(1), I(0), P(kP)));
             MIR_INST_KRV* br = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_IF_CMP, nullptr);
             br->compareMode = SCM_CMP_NE;
             br->src[0] = r(kR);
             br->src[1] = I(0);
             op(p, EU_OP_FMOV, out(0), {k(2)});
             br->branchTarget = op(p, EU_OP_FMOV, out(1), {k(3)});
         },
         nullptr},
        {"case 3: FCMP gt t, a, b; AND r, t, 1.0 becomes a compare forwarded into SEL r, 1.0, 0",
         [](FlowProgram& p, Ctx& c) {
             c.x = cmp(p, EU_OP_FCMP, SCM_CMP_GT, kT, SCM_MK_R, {k(0), k(1)});
             // The mask is all ones or zero, so the AND yields the bits of 1.0 or 0, which is just
             // what a select between 1.0 and 0 gives.
             c.y = op(p, EU_OP_AND, out(0), {r(kT), MirKit::immf(1.0f)});
         },
         [](const Ctx& c, const std::string& n) {
             // The select holds 0 first and 1.0 (0x3F800000) second, with the condition negated: a
             // true compare therefore picks the second source, 1.0, as the AND did.
             EXPECT_EQ(c.y->opcode, EU_OP_SEL) << n;
             EXPECT_EQ(c.x->dstKind, SCM_MK_SFWD) << n;
             EXPECT_EQ(c.y->src[2].kind, SCM_MK_SFWD) << n;
             EXPECT_TRUE(isImm(c.y->src[0], 0)) << n;
             EXPECT_EQ(c.y->src[1].regNum, 0x3F800000u) << n;
             EXPECT_EQ(c.y->src[2].modifier, SCM_MIRMOD_NEG) << n;
             EXPECT_EQ(c.x->groupLeader, c.y) << n;
         }},
        {"case 3 with the mask second and a value the compare reads: moved down, value forwarded too",
         [](FlowProgram& p, Ctx& c) {
             op(p, EU_OP_FMOV, kA, {k(0)});
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_GT, kT, SCM_MK_R, {r(kA), k(1)});
             // Stands between compare and AND, so the compare has to move past it: forwarding
             // needs the pair side by side, which the check on next confirms.
             op(p, EU_OP_FMOV, out(1), {k(3)});
             c.y = op(p, EU_OP_AND, out(0), {r(kA), r(kT)});
         },
         [](const Ctx& c, const std::string& n) {
             EXPECT_EQ(c.y->opcode, EU_OP_SEL) << n;
             EXPECT_EQ(c.x->next, c.y) << n;
             // The AND passes kA through where the mask is set. The compare already reads kA, so
             // the select can take value and condition both from the forwarding path.
             EXPECT_EQ(c.y->src[0].kind, SCM_MK_SFWD) << n;
             EXPECT_EQ(c.y->src[2].kind, SCM_MK_SFWD) << n;
         }},
        {"case 3 with a second channel read elsewhere stays",
         [](FlowProgram& p, Ctx& c) {
             c.x = cmp(p, EU_OP_FCMP, SCM_CMP_GT, kT, SCM_MK_R, {k(0), k(4)}, 1);
             c.kept.push_back(op(p, EU_OP_AND, out(0), {r(kT), MirKit::immf(1.0f)}));
             // Reads the mask's second channel from its register. A forwarded compare no longer
             // writes that register, so the compare must keep its register destination.
             op(p, EU_OP_FMOV, out(1), {r(kT + 1)});
         },
         [](const Ctx& c, const std::string& n) { EXPECT_EQ(c.x->dstKind, SCM_MK_R) << n; }},
        {"case 3 when a compared register is written before the AND stays",
         [](FlowProgram& p, Ctx& c) {
             op(p, EU_OP_FMOV, kA, {k(0)});
             c.x = cmp(p, EU_OP_FCMP, SCM_CMP_GT, kT, SCM_MK_R, {r(kA), k(1)});
             // Moved down next to the AND, the compare would read kA from slot 3 and no longer
             // from slot 0.
             op(p, EU_OP_FMOV, kA, {k(3)});
             c.y = op(p, EU_OP_AND, out(0), {r(kT), MirKit::immf(1.0f)});
             op(p, EU_OP_FMOV, out(1), {r(kA)});
         },
         [](const Ctx& c, const std::string& n) { EXPECT_EQ(c.y->opcode, EU_OP_AND) << n; }},
        {"case 4: A = SEL p, x, 2.0; B = SEL p, 3.0, 2.0; S = SEL q, A, B is re-nested",
         [](FlowProgram& p, Ctx& c) {
             cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {k(0), k(1)});
             cmp(p, EU_OP_FCMP, SCM_CMP_LT, kQ, SCM_MK_P, {k(2), k(3)});
             // Both inner selects share the condition p and the false arm 2.0. S = q ? (p ? x :
             // 2.0) : (p ? 3.0 : 2.0) equals p ? (q ? x : 3.0) : 2.0, which takes two selects
             // where there were three.
             c.x = sel(p, kA, k(4), MirKit::immf(2.0f), P(kP));
             c.gone.push_back(sel(p, kB, MirKit::immf(3.0f), MirKit::immf(2.0f), P(kP)));
             c.y = sel(p, out(0), r(kA), r(kB), P(kQ));
         },
         [](const Ctx& c, const std::string& n) {
             // A now computes q ? x : 3.0 (0x40400000) into the output register, and S directly
             // after it reads that register back and chooses by p. B has no reader left and goes.
             EXPECT_EQ(c.x->dstReg, out(0)) << n;
             EXPECT_EQ(c.x->src[1].regNum, 0x40400000u) << n;
             EXPECT_EQ(c.x->src[2].regNum, kQ) << n;
             EXPECT_EQ(c.x->next, c.y) << n;
             EXPECT_EQ(c.y->src[0].regNum, out(0)) << n;
             EXPECT_EQ(c.y->src[2].regNum, kP) << n;
         }},
        {"case 4 when x is written between A and S stays",
         [](FlowProgram& p, Ctx& c) {
             cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {k(0), k(1)});
             cmp(p, EU_OP_FCMP, SCM_CMP_LT, kQ, SCM_MK_P, {k(2), k(3)});
             op(p, EU_OP_FMOV, kC, {k(4)});
             c.kept.push_back(sel(p, kA, r(kC), MirKit::immf(2.0f), P(kP)));
             // Re-nesting moves A down to S. Its x would then come from slot 5, written here,
             // where A had read slot 4.
             op(p, EU_OP_FMOV, kC, {k(5)});
             c.kept.push_back(sel(p, kB, MirKit::immf(3.0f), MirKit::immf(2.0f), P(kP)));
             sel(p, out(0), r(kA), r(kB), P(kQ));
             op(p, EU_OP_FMOV, out(1), {r(kC)});
         },
         nullptr},
        {"case 4 when p is written between B and S stays",
         [](FlowProgram& p, Ctx& c) {
             cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {k(0), k(1)});
             cmp(p, EU_OP_FCMP, SCM_CMP_LT, kQ, SCM_MK_P, {k(2), k(3)});
             c.kept.push_back(sel(p, kA, k(4), MirKit::immf(2.0f), P(kP)));
             c.kept.push_back(sel(p, kB, MirKit::immf(3.0f), MirKit::immf(2.0f), P(kP)));
             // The re-nested S tests p itself, and at that point p holds this newer compare and
             // not the one A and B were chosen by.
             cmp(p, EU_OP_FCMP, SCM_CMP_EQ, kP, SCM_MK_P, {k(6), k(7)});
             sel(p, out(0), r(kA), r(kB), P(kQ));
             sel(p, out(1), k(5), k(6), P(kP));
         },
         nullptr},
    };
    runRows(rows, sizeof(rows) / sizeof(rows[0]), cmpSel, kBit49);
}

// The program of the first compare-and-AND row with the option flags left as the kit makes them:
// AND and register mask must both stay, although the rewrite would otherwise apply.
TEST(ScmCmpSel, CaseThreeNeedsBit49) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    MIR_INST_KRV* x = cmp(p, EU_OP_FCMP, SCM_CMP_GT, kT, SCM_MK_R, {k(0), k(1)});
    MIR_INST_KRV* u = op(p, EU_OP_AND, out(0), {r(kT), MirKit::immf(1.0f)});
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    EXPECT_TRUE(mirSameResults(sh, [&] { cmpSel(sh); }));
    EXPECT_EQ(u->opcode, EU_OP_AND);
    EXPECT_EQ(x->dstKind, SCM_MK_R);
}

TEST(ScmCmpSel, CalculationSimplification) {
    const Row rows[] = {
        {"q = p AND p; r = q AND s: r reads p and the first AND goes",
         [](FlowProgram& p, Ctx& c) {
             cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {k(0), k(1)});
             cmp(p, EU_OP_FCMP, SCM_CMP_LT, kQ, SCM_MK_P, {k(2), k(3)});
             MIR_INST_KRV* a = op(p, EU_OP_AND, kP2, {P(kP), P(kP)});
             // op() is given no destination kind, so the AND is turned into a predicate write by
             // hand; the other predicate ANDs below do the same.
             a->dstKind = SCM_MK_P;
             c.gone.push_back(a);
             c.x = op(p, EU_OP_AND, kP2 + 4, {P(kP2), P(kQ)});
             c.x->dstKind = SCM_MK_P;
             sel(p, out(0), k(4), k(5), P(kP2 + 4));
         },
         [](const Ctx& c, const std::string& n) { EXPECT_EQ(c.x->src[0].regNum, kP) << n; }},
        {"q = p AND p; r = q AND q: both operands read p",
         [](FlowProgram& p, Ctx& c) {
             cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {k(0), k(1)});
             MIR_INST_KRV* a = op(p, EU_OP_AND, kP2, {P(kP), P(kP)});
             a->dstKind = SCM_MK_P;
             c.gone.push_back(a);
             // Both operands name the same copy, so the rewrite has to reach each source of the
             // reader and not stop at the first; one left behind would read a predicate nobody
             // writes.
             c.x = op(p, EU_OP_AND, kP2 + 4, {P(kP2), P(kP2)});
             c.x->dstKind = SCM_MK_P;
             sel(p, out(0), k(4), k(5), P(kP2 + 4));
         },
         [](const Ctx& c, const std::string& n) {
             EXPECT_EQ(c.x->src[0].regNum, kP) << n;
             EXPECT_EQ(c.x->src[1].regNum, kP) << n;
         }},
        {"a reader that tests q as its guard leaves the AND in place",
         [](FlowProgram& p, Ctx& c) {
             cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {k(0), k(1)});
             cmp(p, EU_OP_FCMP, SCM_CMP_LT, kQ, SCM_MK_P, {k(2), k(3)});
             MIR_INST_KRV* a = op(p, EU_OP_AND, kP2, {P(kP), P(kP)});
             a->dstKind = SCM_MK_P;
             c.kept.push_back(a);
             // Gives the guarded AND's destination a value for the case where its guard fails; the
             // select at the end may read either one.
             cmp(p, EU_OP_FCMP, SCM_CMP_EQ, kP2 + 4, SCM_MK_P, {k(6), k(7)});
             MIR_INST_KRV* g = op(p, EU_OP_AND, kP2 + 4, {P(kP2), P(kQ)});
             g->dstKind = SCM_MK_P;
             // The guard reads q outside the source operands. Replacing the source alone would
             // leave this use, so the AND that writes q has to stay.
             g->pred[SCM_PRED_GUARD] = {kP2, 1, 0};
             sel(p, out(0), k(4), k(5), P(kP2 + 4));
         },
         nullptr},
        {"p written again before the reader leaves the AND in place",
         [](FlowProgram& p, Ctx& c) {
             cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {k(0), k(1)});
             cmp(p, EU_OP_FCMP, SCM_CMP_LT, kQ, SCM_MK_P, {k(2), k(3)});
             MIR_INST_KRV* a = op(p, EU_OP_AND, kP2, {P(kP), P(kP)});
             a->dstKind = SCM_MK_P;
             c.kept.push_back(a);
             // p changes after q took its value. The reader could not use p in place of q, since
             // it would see this later compare.
             cmp(p, EU_OP_FCMP, SCM_CMP_EQ, kP, SCM_MK_P, {k(6), k(7)});
             MIR_INST_KRV* g = op(p, EU_OP_AND, kP2 + 4, {P(kP2), P(kQ)});
             g->dstKind = SCM_MK_P;
             sel(p, out(0), k(4), k(5), P(kP2 + 4));
             sel(p, out(1), k(4), k(5), P(kP));
         },
         nullptr},
    };
    runRows(rows, sizeof(rows) / sizeof(rows[0]),
            [](SCM_SHADER_INFO_KRV* sh) { EXPECT_EQ(scmCalculationSimplify_krv(sh), SCM_OK); }, 0);
}

TEST(ScmCmpSel, MultiCompare) {
    const Row rows[] = {
        {"t = ICMP ge a, b into a register; p = ICMP ne t, 0 becomes p = ICMP ge a, b",
         [](FlowProgram& p, Ctx& c) {
             // The register mask is tested against zero straight away, which recovers the truth
             // value the first compare already had. The reader can do that compare itself, and
             // then the mask has no reader.
             c.gone.push_back(cmp(p, EU_OP_ICMP, SCM_CMP_GE, kT, SCM_MK_R, {k(0), k(1)}));
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_NE, kP, SCM_MK_P, {r(kT), I(0)});
             sel(p, out(0), k(2), k(3), P(kP));
         },
         [](const Ctx& c, const std::string& n) {
             EXPECT_EQ(c.x->compareMode, SCM_CMP_GE) << n;
             // For a constant-slot operand regNum is the slot number, so 0 shows that the reader
             // took over k(0) from the deleted compare.
             EXPECT_EQ(c.x->src[0].regNum, 0u) << n;
         }},
        {"p = ICMP eq t, 0 takes the negated code",
         [](FlowProgram& p, Ctx& c) {
             c.gone.push_back(cmp(p, EU_OP_ICMP, SCM_CMP_GE, kT, SCM_MK_R, {k(0), k(1)}));
             // eq 0 asks whether the first compare failed. For integers the failure of ge is lt,
             // so the code can simply be exchanged.
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_EQ, kP, SCM_MK_P, {r(kT), I(0)});
             sel(p, out(0), k(2), k(3), P(kP));
         },
         [](const Ctx& c, const std::string& n) { EXPECT_EQ(c.x->compareMode, SCM_CMP_LT) << n; }},
        {"t = FCMP ge a, b; p = ICMP ne t, 0 becomes FCMP ge a, b",
         [](FlowProgram& p, Ctx& c) {
             c.gone.push_back(cmp(p, EU_OP_FCMP, SCM_CMP_GE, kT, SCM_MK_R, {k(0), k(1)}));
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_NE, kP, SCM_MK_P, {r(kT), I(0)});
             sel(p, out(0), k(2), k(3), P(kP));
         },
         [](const Ctx& c, const std::string& n) {
             // The reader was an integer test of the mask. It has to take the opcode along with
             // the code and operands, or it would compare the float bits as integers.
             EXPECT_EQ(c.x->opcode, EU_OP_FCMP) << n;
             EXPECT_EQ(c.x->compareMode, SCM_CMP_GE) << n;
         }},
        {"a float compare the reader negates stays (NaN is false both ways)",
         [](FlowProgram& p, Ctx& c) {
             c.kept.push_back(cmp(p, EU_OP_FCMP, SCM_CMP_GE, kT, SCM_MK_R, {k(0), k(1)}));
             // If either operand is NaN, ge is false and this test is true, yet lt would be false
             // too. No negated code gives the same answer, so both compares stay.
             cmp(p, EU_OP_ICMP, SCM_CMP_EQ, kP, SCM_MK_P, {r(kT), I(0)});
             sel(p, out(0), k(2), k(3), P(kP));
         },
         nullptr},
        {"a reader that compares t with 5 blocks the whole rewrite",
         [](FlowProgram& p, Ctx& c) {
             c.kept.push_back(cmp(p, EU_OP_ICMP, SCM_CMP_GE, kT, SCM_MK_R, {k(0), k(1)}));
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_NE, kP, SCM_MK_P, {r(kT), I(0)});
             // The mask is 0 or all ones and never 5, so this reader cannot be expressed as the
             // original compare. It keeps the mask alive, and the other reader is then left as it
             // was.
             cmp(p, EU_OP_ICMP, SCM_CMP_EQ, kQ, SCM_MK_P, {r(kT), I(5)});
             sel(p, out(0), k(2), k(3), P(kP));
             sel(p, out(1), k(2), k(3), P(kQ));
         },
         [](const Ctx& c, const std::string& n) { EXPECT_EQ(c.x->src[0].regNum, kT) << n; }},
        {"an operand written between: the reader rises to the compare",
         [](FlowProgram& p, Ctx& c) {
             op(p, EU_OP_FMOV, kA, {k(0)});
             c.y = cmp(p, EU_OP_ICMP, SCM_CMP_GT, kT, SCM_MK_R, {r(kA), k(1)});
             // Changes kA between the compare and its reader. The reader has to run above this
             // move to see the value the first compare used.
             op(p, EU_OP_FMOV, kA, {k(4)});
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_NE, kP, SCM_MK_P, {r(kT), I(0)});
             sel(p, out(0), k(2), r(kA), P(kP));
             c.gone.push_back(c.y);
         },
         [](const Ctx& c, const std::string& n) {
             EXPECT_EQ(c.x->src[0].regNum, kA) << n;
             // What follows the reader is now the move from a constant slot into kA, which shows
             // that the reader went up past it.
             EXPECT_EQ(c.x->next->src[0].kind, SCM_MK_CONST_SLOT) << n;
         }},
        {"the reader cannot rise past a reader of its predicate: everything stays",
         [](FlowProgram& p, Ctx& c) {
             op(p, EU_OP_FMOV, kA, {k(0)});
             cmp(p, EU_OP_FCMP, SCM_CMP_EQ, kP, SCM_MK_P, {k(5), k(6)});
             c.kept.push_back(cmp(p, EU_OP_ICMP, SCM_CMP_GT, kT, SCM_MK_R, {r(kA), k(1)}));
             op(p, EU_OP_FMOV, kA, {k(4)});
             // Needs the older value of p. Raising the later compare, which writes p, above this
             // select would hand it the wrong condition, and leaving it in place would read the
             // changed kA.
             sel(p, out(1), k(2), k(3), P(kP));
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_NE, kP, SCM_MK_P, {r(kT), I(0)});
             sel(p, out(0), k(2), r(kA), P(kP));
         },
         [](const Ctx& c, const std::string& n) { EXPECT_EQ(c.x->src[0].regNum, kT) << n; }},
        {"a float reader against all ones stays (all ones is a NaN)",
         [](FlowProgram& p, Ctx& c) {
             c.kept.push_back(cmp(p, EU_OP_ICMP, SCM_CMP_GE, kT, SCM_MK_R, {k(0), k(1)}));
             // As a float, all ones is a NaN, and a NaN equals nothing, itself included. The test
             // is false whatever the mask holds, so it does not stand for the first compare.
             cmp(p, EU_OP_FCMP, SCM_CMP_EQ, kP, SCM_MK_P, {r(kT), I(0xFFFFFFFFu)});
             sel(p, out(0), k(2), k(3), P(kP));
         },
         nullptr},
    };
    runRows(rows, sizeof(rows) / sizeof(rows[0]), [](SCM_SHADER_INFO_KRV* sh) { EXPECT_EQ(scmMultiCmp_krv(sh), SCM_OK); },
            0);
}

TEST(ScmCmpSel, Replication) {
    const Row rows[] = {
        {"four FCMP/SEL pairs on x, y, z, w (a max) become one forwarded pair of repeat 3",
         [](FlowProgram& p, Ctx& c) {
             // Pair i compares channels 8 + i and 12 + i under its own predicate, 4100 + 4 * i.
             // The first pair is the one expected to grow, the other three to disappear into it.
             for (uint32_t i = 0; i < 4; ++i) {
                 MIR_INST_KRV* x = cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP + 4 * i, SCM_MK_P, {r(kA + i), r(kB + i)});
                 MIR_INST_KRV* s = sel(p, out(0) + i, r(kA + i), r(kB + i), P(kP + 4 * i));
                 if (i == 0)
                     c.x = x, c.y = s;
                 else
                     c.gone.push_back(x), c.gone.push_back(s);
             }
         },
         [](const Ctx& c, const std::string& n) {
             // A repeat of 3 covers four channels. The select takes the two compared values as
             // well as the condition from the compare, hence all three of its sources are
             // forwarded.
             EXPECT_EQ(c.x->auxValue & 3u, 3u) << n;
             EXPECT_EQ(c.y->auxValue & 3u, 3u) << n;
             EXPECT_EQ(c.x->dstKind, SCM_MK_SFWD) << n;
             for (uint32_t s = 0; s < 3; ++s)
                 EXPECT_EQ(c.y->src[s].kind, SCM_MK_SFWD) << n << " source " << s;
         }},
        {"a predicate read again elsewhere: the pairs stay",
         [](FlowProgram& p, Ctx& c) {
             for (uint32_t i = 0; i < 2; ++i) {
                 c.kept.push_back(cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP + 4 * i, SCM_MK_P, {r(kA + i), r(kB + i)}));
                 c.kept.push_back(sel(p, out(0) + i, r(kA + i), r(kB + i), P(kP + 4 * i)));
             }
             // Reads the second pair's predicate once more. A merged, forwarded pair would not
             // write that predicate, so this select would be left without its condition.
             sel(p, out(1), k(0), k(1), P(kP + 4));
         },
         nullptr},
        {"a later pair reading what an earlier select wrote does not merge",
         [](FlowProgram& p, Ctx& c) {
             c.kept.push_back(cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP, SCM_MK_P, {r(kA), r(kB)}));
             c.kept.push_back(sel(p, kC, r(kA), r(kB), P(kP)));
             // Reads kC, which the select just above writes. In a merged pair both channels would
             // be compared before either select had run, so this one would see the old kC.
             c.kept.push_back(cmp(p, EU_OP_FCMP, SCM_CMP_GT, kP + 4, SCM_MK_P, {r(kC), r(kB + 1)}));
             c.kept.push_back(sel(p, kC + 1, r(kC), r(kB + 1), P(kP + 4)));
             op(p, EU_OP_FADD, out(0), {r(kC), r(kC + 1)});
         },
         nullptr},
        {"a mask read by the next select as its predicate is forwarded (negated read too)",
         [](FlowProgram& p, Ctx& c) {
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_GT, kT, SCM_MK_R, {k(0), k(1)});
             // No predicate is involved: the select tests the register mask itself. The negation
             // can stay on the forwarded condition, unlike the absolute value in the next row.
             c.y = sel(p, out(0), k(2), k(3), neg(r(kT)));
         },
         [](const Ctx& c, const std::string& n) {
             EXPECT_EQ(c.x->dstKind, SCM_MK_SFWD) << n;
             EXPECT_EQ(c.y->src[2].kind, SCM_MK_SFWD) << n;
             EXPECT_EQ(c.x->groupLeader, c.y) << n;
         }},
        {"an absolute value on the mask read is not forwarded",
         [](FlowProgram& p, Ctx& c) {
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_GT, kT, SCM_MK_R, {k(0), k(1)});
             MIR_SRC_REG t = r(kT);
             t.modifier = SCM_MIRMOD_ABS;
             sel(p, out(0), k(2), k(3), t);
         },
         [](const Ctx& c, const std::string& n) { EXPECT_EQ(c.x->dstKind, SCM_MK_R) << n; }},
        {"a mask read again later is not forwarded",
         [](FlowProgram& p, Ctx& c) {
             c.x = cmp(p, EU_OP_ICMP, SCM_CMP_GT, kT, SCM_MK_R, {k(0), k(1)});
             sel(p, out(0), k(2), k(3), r(kT));
             // A second reader needs the mask in its register, and a forwarded compare does not
             // write one.
             op(p, EU_OP_MOV, out(1), {r(kT)});
         },
         [](const Ctx& c, const std::string& n) { EXPECT_EQ(c.x->dstKind, SCM_MK_R) << n; }},
    };
    auto pass = [](SCM_SHADER_INFO_KRV* sh) { EXPECT_EQ(scmCmpSelReplication_krv(sh), SCM_OK); };
    // The registers the pairs compare are written first (from constants).
    std::vector<Row> withInputs;
    for (const Row& row : rows)
        withInputs.push_back({row.name,
                              [b = row.build](FlowProgram& p, Ctx& c) {
                                  // Fills kA to kA + 3 from slots 0 to 3 and kB to kB + 3 from
                                  // slots 4 to 7 before the row's own code. The row's build
                                  // function is held by value, so each wrapped row stands by
                                  // itself.
                                  for (uint32_t i = 0; i < 4; ++i) {
                                      op(p, EU_OP_FMOV, kA + i, {k(i)});
                                      op(p, EU_OP_FMOV, kB + i, {k(4 + i)});
                                  }
                                  b(p, c);
                              },
                              row.check});
    runRows(withInputs.data(), withInputs.size(), pass, 0);
}

TEST(ScmCmpSel, OperandTests) {
    EXPECT_EQ(INST_HAS_SRC(EU_OP_BLR, 0), 0u);
    EXPECT_EQ(INST_HAS_SRC(EU_OP_SEL, 2), 1u);
    EXPECT_EQ(INST_SRC_CANNOT_HAVE_MODIFIER(EU_OP_SEL, 2), 1u);
    EXPECT_EQ(INST_SRC_CANNOT_HAVE_MODIFIER(EU_OP_SEL, 0), 0u);
    EXPECT_EQ(INST_SRC_CANNOT_HAVE_MODIFIER(EU_OP_SEL, 1), 0u);
    // The table of sources read: rows of (opcode, sources, sources without modifier).
    const struct {
        // Bit k stands for source k: 7 means all three sources are read, 3 the first two, and 2
        // the second alone. IADD with fixed = 2 reads two sources and takes no modifier on the
        // second.
        uint32_t opcode, reads, fixed;
    } rows[] = {
        {EU_OP_FMAD, 7, 0}, {EU_OP_FADD, 3, 0}, {EU_OP_IADD, 3, 2},    {EU_OP_ICMP, 3, 2},
        {EU_OP_FMOV, 1, 0},           {EU_OP_MOVIMM, 0, 0}, {EU_OP_ITML, 1, 1}, {EU_OP_B_2SRC, 3, 0},
        {EU_OP_JUMP, 0, 0},           {EU_OP_IBLPC, 2, 0},
    };
    for (const auto& row : rows) {
        uint32_t reads = 0, fixed = 0;
        for (uint32_t k = 0; k < 3; ++k) {
            reads |= INST_HAS_SRC(row.opcode, k) << k;
            // Counts a source as fixed only if the opcode reads it, so what the modifier test says
            // of an unused source does not matter.
            fixed |= (INST_HAS_SRC(row.opcode, k) & INST_SRC_CANNOT_HAVE_MODIFIER(row.opcode, k)) << k;
        }
        EXPECT_EQ(reads, row.reads) << std::hex << row.opcode;
        EXPECT_EQ(fixed, row.fixed) << std::hex << row.opcode;
    }
}

namespace {

// A pass under its name, called in a uniform way so that the seeded tests and the memory sweep can
// loop over the passes and name the one that failed.
struct PassEntry {
    const char* name;
    std::function<void(SCM_SHADER_INFO_KRV*)> run;
};

// Built on the first call and shared after that. Each entry checks its own status, so callers just
// run it; one test copies the list to add a further pass.
const std::vector<PassEntry>& passes() {
    static const std::vector<PassEntry> list = {
        {"scmCmpSel_krv", cmpSel},
        {"scmCalculationSimplify_krv", [](SCM_SHADER_INFO_KRV* sh) { EXPECT_EQ(scmCalculationSimplify_krv(sh), SCM_OK); }},
        {"scmMultiCmp_krv", [](SCM_SHADER_INFO_KRV* sh) { EXPECT_EQ(scmMultiCmp_krv(sh), SCM_OK); }},
        {"scmCmpSelReplication_krv",
         [](SCM_SHADER_INFO_KRV* sh) { EXPECT_EQ(scmCmpSelReplication_krv(sh), SCM_OK); }},
    };
    return list;
}

}  // namespace

// Seeded compare-heavy programs through each pass alone: the outputs stay,
// the blocks stay whole, and each pass rewrites something in many of them.
TEST(ScmCmpSel, SeededProgramsEachPass) {
    for (const PassEntry& pass : passes()) {
        int changed = 0;
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            MirKit kit;
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            sh->optionFlags = kBit49;
            FlowProgram p(kit);
            CmpSelGen(p, seed).build(18);
            p.link();
            ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
            const std::string listing = mirProgramListing(sh);
            const size_t before = listed(sh).size();
            MirCompareOptions o;
            o.inputSets = 8;
            ASSERT_TRUE(mirSameResults(sh, [&] { pass.run(sh); }, o))
                << pass.name << " seed " << seed << "\n" << listing << "\nafter\n" << mirProgramListing(sh);
            ASSERT_EQ(checkAllFlow(sh), "") << pass.name << " seed " << seed;
            // The count catches deletions and insertions, the listing also rewrites that leave the
            // count alone. Either one marks the seed as changed, once.
            changed += listed(sh).size() != before || mirProgramListing(sh) != listing ? 1 : 0;
        }
        // Guards against a test that passes because the pass does nothing: more than 5 of the 60
        // programs must come out different.
        EXPECT_GT(changed, 5) << pass.name;
    }
}

// The driver's order from step 32 to step 36: the compare cases and the AND
// simplification, the blocks made again, multi-compare and replication.
TEST(ScmCmpSel, SeededProgramsInTheDriversOrder) {
    for (uint32_t seed = 100; seed <= 160; ++seed) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        sh->optionFlags = kBit49 | SCM_OPT_BIT(SCM_OPT_REPLICATION);
        FlowProgram p(kit);
        CmpSelGen(p, seed).build(22);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
        const std::string listing = mirProgramListing(sh);
        MirCompareOptions o;
        o.inputSets = 8;
        ASSERT_TRUE(mirSameResults(sh,
                                   [&] {
                                       cmpSel(sh);
                                       EXPECT_EQ(scmCalculationSimplify_krv(sh), SCM_OK);
                                       scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
                                       // The first two passes may have removed or moved
                                       // instructions, so the blocks are made anew for the next
                                       // two. A failing ASSERT leaves the lambda alone, and the
                                       // outputs are still compared afterwards.
                                       ASSERT_EQ(buildAll(sh, 1), SCM_OK);
                                       EXPECT_EQ(scmMultiCmp_krv(sh), SCM_OK);
                                       EXPECT_EQ(scmCmpSelReplication_krv(sh), SCM_OK);
                                   },
                                   o))
            << "seed " << seed << "\n" << listing << "\nafter\n" << mirProgramListing(sh);
        ASSERT_EQ(checkAllFlow(sh), "") << seed;
    }
}

// Every allocation of each pass failing in turn: nothing leaks, the blocks
// stay whole and the program keeps its outputs.
TEST(ScmCmpSel, OutOfMemorySweep) {
    for (const PassEntry& pass : passes()) {
        // Round n lets the nth allocation fail, on a fresh kit with the same seed, so that each
        // round meets the same program and the failing point moves on by one.
        for (uint64_t n = 1;; ++n) {
            MirKit kit;
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            sh->optionFlags = kBit49;
            FlowProgram p(kit);
            CmpSelGen(p, 9).build(20);
            p.link();
            ASSERT_EQ(buildAll(sh), SCM_OK);
            // Must come before the live count: storage that the pools grow and keep would
            // otherwise look like a leak of the pass.
            settleWebs(sh);
            const size_t live = kit.fake().liveBlocks();
            bool done = false;
            EXPECT_TRUE(mirSameResults(sh, [&] {
                const uint64_t base = kit.fake().calls();
                kit.fake().failAt(n);
                // The entries expect SCM_OK here as well, so running out of memory has to end in a
                // program left usable and not in an error from the pass.
                pass.run(sh);
                // Clears whatever the failed allocation may have recorded, so that it does not
                // carry over into what follows.
                sh->compileStatus = 0;
                // Fewer than n calls means that the failure was never reached and the pass ran
                // undisturbed. A pass that makes 7 allocations fails in rounds 1 to 7 and ends the
                // sweep in round 8.
                done = kit.fake().calls() - base < n;
                // Switched off before the clean-up and the second interpreter run, which must not
                // meet the failure meant for the pass.
                kit.fake().failAt(0);
                // A pass cut short may have stopped with another class selected, so the register
                // class is set before the tables are freed and the blocks counted.
                scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
                scmFreeWebsDefsUsesSpace(sh);
            })) << pass.name << " allocation " << n;
            EXPECT_EQ(kit.fake().liveBlocks(), live) << pass.name << " allocation " << n;
            EXPECT_EQ(checkAllFlow(sh), "") << pass.name << " allocation " << n;
            if (done)
                break;
            // An upper bound, so that a pass whose allocations never run out ends in a failure and
            // not in an endless loop.
            ASSERT_LT(n, 5000u) << pass.name;
        }
    }
}

// The structured seeded programs of the kit (loops, calls, returns, guards,
// flag setters) through each compare pass and the flag substitution: they
// read their inputs from constant slots (the webs turn reads without a
// definition into immediates).
TEST(ScmCmpSel, StructuredSeededPrograms) {
    // A copy, because the shared list is const and the flag substitution belongs to this test
    // alone.
    std::vector<PassEntry> all = passes();
    all.push_back({"scmW1SVCCFlagOpt_krv", [](SCM_SHADER_INFO_KRV* sh) {
                       EXPECT_EQ(scmW1SVCCFlagOpt_krv(sh), SCM_OK);
                       scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
                   }});
    for (const PassEntry& pass : all) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            MirKit kit(0xFFFF0500u, 3);
            SCM_SHADER_INFO_KRV* sh = kit.shader();
            sh->optionFlags = kBit49;
            ProgramShape shape;
            shape.guards = true;
            // Flag setters come with even seeds and structured loops with multiples of 3, so seed
            // 6 has both, seed 5 neither, and guards are on throughout.
            shape.setCc = seed % 2 == 0;
            shape.structuredLoops = seed % 3 == 0;
            generateProgram(kit, seed, shape);
            for (uint32_t r = 0; r < sh->routineCount; ++r)
                for (MIR_INST_KRV* m = sh->compileState->routines[r].firstMir; m != nullptr; m = m->next) {
                    // A read of input register base + n becomes a read of constant slot n, both
                    // ends of the range included. This has to happen before the blocks are built,
                    // and it replaces the whole operand, modifier and channel bits with it.
                    for (MIR_SRC_REG& src : m->src)
                        if (src.kind == SCM_MK_R && src.regNum >= SCM_REG_INPUT_BASE && src.regNum <= SCM_REG_INPUT_END)
                            src = k(src.regNum - SCM_REG_INPUT_BASE);
                    if (m == sh->compileState->routines[r].lastMir)
                        break;
                }
            ASSERT_EQ(buildAll(sh), SCM_OK) << seed;
            const std::string listing = mirProgramListing(sh);
            MirCompareOptions o;
            o.inputSets = 4;
            ASSERT_TRUE(mirSameResults(sh, [&] { pass.run(sh); }, o))
                << pass.name << " seed " << seed << "\n" << listing << "\nafter\n" << mirProgramListing(sh);
            ASSERT_EQ(checkAllFlow(sh), "") << pass.name << " seed " << seed;
        }
    }
}
