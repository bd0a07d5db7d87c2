// The MIR peephole: the MOVIMM rule (a small integer into the immediate
// field of later integer instructions), the shift rule (a shift by an
// immediate into the source-0 shift field of later add and bit-logic
// instructions), the immediate-fit table, guarded producers, random integer
// programs on the interpreter, and running out of records.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "copy_pass_util.h"
#include "kit/program_gen.h"
#include "scm_redundancy.h"
#include "scm_replication.h"

using namespace scmkit;
using namespace copytest;

namespace {

// Destinations at kO + n give the instructions under test an observable result; separate offsets
// keep the results of one program from overwriting each other.
constexpr uint32_t kO = SCM_REG_OUTPUT_BASE;

MIR_INST_KRV* movImm(FlowProgram& p, uint32_t dst, uint32_t v) {
    MIR_INST_KRV* m = op(p, EU_OP_MOVIMM, dst, {MirKit::imm(v)});
    return m;
}
// Returns its argument so that it can wrap the call that builds the instruction. The predicate
// register p has to be written earlier in the program; the rows do that with icmp on 4100.
MIR_INST_KRV* guardWith(MIR_INST_KRV* m, uint32_t p, uint32_t negate = 0) {
    m->pred[SCM_PRED_GUARD] = {p, 1, negate};
    return m;
}
// The destination is a predicate, so the destination kind is set by hand after op. GT is used
// because it is not symmetric: exchanging the sources is right only if the mode changes with them.
MIR_INST_KRV* icmp(FlowProgram& p, uint32_t pred, MIR_SRC_REG a, MIR_SRC_REG b) {
    MIR_INST_KRV* m = op(p, EU_OP_ICMP, pred, {a, b});
    m->dstKind = SCM_MK_P;
    m->compareMode = SCM_CMP_GT;
    return m;
}

// Walks routine 0 alone and ends at lastMir, whatever its next pointer holds. An empty routine
// gives an empty vector. The rows use the size to see whether the pass linked in an instruction.
std::vector<MIR_INST_KRV*> listOf(SCM_SHADER_INFO_KRV* sh) {
    std::vector<MIR_INST_KRV*> v;
    ROUTINE_KRV* rt = &sh->compileState->routines[0];
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next)
        v.push_back(m);
    return v;
}

// build runs before the pass and returns the check to run after it. The check captures instruction
// pointers by value, which works because these rows expect the pass to rewrite records in place.
struct Row {
    const char* name;
    // Builds the program; the check runs after the pass.
    std::function<std::function<void(SCM_SHADER_INFO_KRV*)>(FlowProgram&)> build;
};

// What a source is: register r of kind 0, or the immediate v.
void isReg(const MIR_SRC_REG& s, uint32_t reg) {
    EXPECT_EQ(s.kind, static_cast<uint32_t>(SCM_MK_R));
    EXPECT_EQ(s.regNum, reg);
}
// An immediate operand keeps its value in regNum, so only the kind tells the register r5 from the
// number 5.
void isImm(const MIR_SRC_REG& s, uint32_t v) {
    EXPECT_EQ(s.kind, static_cast<uint32_t>(SCM_MK_IMM));
    EXPECT_EQ(s.regNum, v);
}

}  // namespace

TEST(ScmPeephole, TheRulesCaseByCase) {
    const Row rows[] = {
        {"MOVIMM r1 = 5; IADD r2 = r3 + r1 becomes IADDI r2 = r3 + 5",
         [](FlowProgram& p) {
             movImm(p, 1, 5);
             MIR_INST_KRV* j = op(p, EU_OP_IADD, kO, {r(3), r(1)});
             return [j](SCM_SHADER_INFO_KRV*) {
                 EXPECT_EQ(j->opcode, EU_OP_IADDI);
                 isReg(j->src[0], 3);
                 isImm(j->src[1], 5);
             };
         }},
        {"IADD r2 = r1 + r3: the sources are exchanged first",
         [](FlowProgram& p) {
             // The immediate form takes its number in source 1. Since 5 + r3 equals r3 + 5, moving
             // r3 to source 0 frees that place.
             movImm(p, 1, 5);
             MIR_INST_KRV* j = op(p, EU_OP_IADD, kO, {r(1), r(3)});
             return [j](SCM_SHADER_INFO_KRV*) {
                 EXPECT_EQ(j->opcode, EU_OP_IADDI);
                 isReg(j->src[0], 3);
                 isImm(j->src[1], 5);
             };
         }},
        {"ISUB r2 = r1 - r3 is not commutative: nothing changes",
         [](FlowProgram& p) {
             // Exchanging would turn 5 - r3 into r3 - 5: with r3 = 7 that is 2 instead of -2.
             movImm(p, 1, 5);
             MIR_INST_KRV* j = op(p, EU_OP_ISUB, kO, {r(1), r(3)});
             return [j](SCM_SHADER_INFO_KRV*) {
                 EXPECT_EQ(j->opcode, EU_OP_ISUB);
                 isReg(j->src[0], 1);
             };
         }},
        {"0x400 does not fit IADD's 10 bits; it fits SHL's 16",
         [](FlowProgram& p) {
             // 0x400 is one more than 0x3FF, the largest 10-bit value. Both readers share one
             // MOVIMM, so the fit is decided for each reader, and a refusal at the first must not
             // end the walk before the second.
             movImm(p, 1, 0x400);
             MIR_INST_KRV* a = op(p, EU_OP_IADD, kO, {r(3), r(1)});
             MIR_INST_KRV* b = op(p, EU_OP_SHL, kO + 1, {r(3), r(1)});
             return [a, b](SCM_SHADER_INFO_KRV*) {
                 EXPECT_EQ(a->opcode, EU_OP_IADD);
                 isReg(a->src[1], 1);
                 EXPECT_EQ(b->opcode, EU_OP_SHLI);
                 isImm(b->src[1], 0x400);
             };
         }},
        {"a value of 0x10000 or more is never folded",
         [](FlowProgram& p) {
             movImm(p, 1, 0x10000);
             MIR_INST_KRV* b = op(p, EU_OP_SHL, kO, {r(3), r(1)});
             return [b](SCM_SHADER_INFO_KRV*) { EXPECT_EQ(b->opcode, EU_OP_SHL); };
         }},
        {"MOVIMM r1 = 5, MOV r1 = r7, IADD r2 = r3 + r1: the walk stops at the redefinition",
         [](FlowProgram& p) {
             // When the add runs, r1 holds r7. Folding the 5 would skip the MOV's value.
             movImm(p, 1, 5);
             op(p, EU_OP_MOV, 1, {r(7)});
             MIR_INST_KRV* j = op(p, EU_OP_IADD, kO, {r(3), r(1)});
             return [j](SCM_SHADER_INFO_KRV*) {
                 EXPECT_EQ(j->opcode, EU_OP_IADD);
                 isReg(j->src[1], 1);
             };
         }},
        {"ICMP GT with the MOVIMM in source 0 becomes ICMPI LT with the sources exchanged",
         [](FlowProgram& p) {
             // 9 > r3 is the same test as r3 < 9. With r3 = 4 both are true, while exchanging the
             // sources and keeping GT would ask 4 > 9.
             movImm(p, 1, 9);
             MIR_INST_KRV* j = icmp(p, 4100, r(1), r(3));
             // The select carries the predicate to an output, so a wrong compare mode can also
             // show up in the results and not just in the fields checked below.
             MIR_INST_KRV* sel = op(p, EU_OP_SEL, kO, {r(4), r(5), MirKit::pred(4100)});
             (void)sel;
             return [j](SCM_SHADER_INFO_KRV*) {
                 EXPECT_EQ(j->opcode, EU_OP_ICMPI);
                 EXPECT_EQ(j->compareMode, static_cast<uint32_t>(SCM_CMP_LT));
                 isReg(j->src[0], 3);
                 isImm(j->src[1], 9);
             };
         }},
        {"a guarded MOVIMM is left alone (its value is not there when the guard is off)",
         [](FlowProgram& p) {
             icmp(p, 4100, r(20), r(21));
             // Gives r1 a value for the case where the guard is off: the add then sees 0,
             // otherwise 5. Neither number may be folded, because which one arrives depends on r20
             // > r21.
             movImm(p, 1, 0);
             guardWith(movImm(p, 1, 5), 4100);
             MIR_INST_KRV* j = op(p, EU_OP_IADD, kO, {r(3), r(1)});
             return [j](SCM_SHADER_INFO_KRV*) {
                 EXPECT_EQ(j->opcode, EU_OP_IADD);
                 isReg(j->src[1], 1);
             };
         }},
        {"a repeated reader of the MOVIMM's register reads other channels too: left alone",
         [](FlowProgram& p) {
             movImm(p, 1, 5);
             // The last argument repeats the add once more on the following registers. The MOVIMM
             // defines r1 only, so one immediate cannot stand for what both runs read.
             MIR_INST_KRV* j = op(p, EU_OP_IADD, kO, {r(8), r(1)}, 1);
             return [j](SCM_SHADER_INFO_KRV*) { EXPECT_EQ(j->opcode, EU_OP_IADD); };
         }},
        {"SHL r5 = r4 << 3; IADD with field 4: no change; with field 2 it reads r4 with field 5",
         [](FlowProgram& p) {
             // srcSwapped holds the shift field of source 0: positive shifts left, negative shifts
             // right. Two left shifts add up, so b's (r4 << 3) << 2 becomes r4 << 5. For a the sum
             // would be 7, which is not taken, and both its source and its field must stay as they
             // were.
             op(p, EU_OP_SHL, 5, {r(4), MirKit::imm(3)});
             MIR_INST_KRV* a = op(p, EU_OP_IADD, kO, {r(5), r(7)});
             a->srcSwapped = 4;
             MIR_INST_KRV* b = op(p, EU_OP_IADD, kO + 1, {r(5), r(7)});
             b->srcSwapped = 2;
             return [a, b](SCM_SHADER_INFO_KRV*) {
                 isReg(a->src[0], 5);
                 EXPECT_EQ(a->srcSwapped, 4);
                 isReg(b->src[0], 4);
                 EXPECT_EQ(b->srcSwapped, 5);
             };
         }},
        {"the shift result in source 1 of an IADD, read by its channel selector: source 0 reads r8 and selects "
         "r8's channel",
         [](FlowProgram& p) {
             op(p, EU_OP_SHL, 3, {r(8), MirKit::imm(1)});
             MIR_INST_KRV* a = op(p, EU_OP_IADD, kO, {r(10), r(3)});
             // Selects channel 3, the channel of r3 (3 % 4), after clearing the old selector bits.
             // The pass has to replace this with channel 0 when the operand becomes r8 (8 % 4);
             // changing the register number alone would read the wrong channel.
             a->src[1].chanBits = static_cast<u8>((a->src[1].chanBits & ~SCM_CHAN_SEL_MASK) | (3u << SCM_CHAN_SEL_SHIFT));
             return [a](SCM_SHADER_INFO_KRV*) {
                 isReg(a->src[0], 8);
                 isReg(a->src[1], 10);
                 EXPECT_EQ(a->srcSwapped, 1);
                 EXPECT_EQ((a->src[0].chanBits & SCM_CHAN_SEL_MASK) >> SCM_CHAN_SEL_SHIFT, 0u)
                     << "source 0 still selects channel 3 of the register it no longer reads";
             };
         }},
        {"a left shift into a reader with a right-shift field is left alone",
         [](FlowProgram& p) {
             // A left shift followed by a right shift is not one shift by the difference, because
             // the left shift drops high bits. For r4 = 0x20000000, r4 << 3 is 0 in 32 bits and
             // stays 0 after >> 2, whereas r4 << 1 is 0x40000000.
             op(p, EU_OP_SHL, 5, {r(4), MirKit::imm(3)});
             MIR_INST_KRV* a = op(p, EU_OP_IADD, kO, {r(5), r(7)});
             a->srcSwapped = -2;
             return [a](SCM_SHADER_INFO_KRV*) {
                 isReg(a->src[0], 5);
                 EXPECT_EQ(a->srcSwapped, -2);
             };
         }},
        {"the shift result in source 1 of an OR: the sources are exchanged, the OR reads r4",
         [](FlowProgram& p) {
             op(p, EU_OP_SHL, 5, {r(4), MirKit::imm(6)});
             // Only source 0 has a shift field, so the shifted operand has to move there first. OR
             // gives the same result with its sources exchanged.
             MIR_INST_KRV* a = op(p, EU_OP_OR, kO, {r(7), r(5)});
             return [a](SCM_SHADER_INFO_KRV*) {
                 isReg(a->src[0], 4);
                 isReg(a->src[1], 7);
                 EXPECT_EQ(a->srcSwapped, 6);
             };
         }},
        {"a signed SHR into an IADD (an arithmetic field) moves; an unsigned one does not",
         [](FlowProgram& p) {
             // With r4 = 0x80000000 the signed shift by 2 gives 0xE0000000, which an arithmetic
             // field reproduces. The unsigned shift gives 0x20000000, which the add's field cannot
             // produce but the logical field of the AND can. That is why b is refused and c is
             // accepted from the same SHR.
             MIR_INST_KRV* s = op(p, EU_OP_SHR, 5, {r(4), MirKit::imm(2)});
             s->mirFlags |= SCM_MIRF_SIGNED;
             MIR_INST_KRV* a = op(p, EU_OP_IADD, kO, {r(5), r(7)});
             a->mirFlags |= SCM_MIRF_SIGNED;
             op(p, EU_OP_SHR, 9, {r(4), MirKit::imm(2)});
             MIR_INST_KRV* b = op(p, EU_OP_IADD, kO + 1, {r(9), r(7)});
             MIR_INST_KRV* c = op(p, EU_OP_AND, kO + 2, {r(9), r(7)});
             return [a, b, c](SCM_SHADER_INFO_KRV*) {
                 isReg(a->src[0], 4);
                 EXPECT_EQ(a->srcSwapped, -2);
                 isReg(b->src[0], 9);
                 EXPECT_EQ(b->srcSwapped, 0);
                 isReg(c->src[0], 4);   // the bit-logic field shifts logically
                 EXPECT_EQ(c->srcSwapped, -2);
             };
         }},
        {"SHR r4 = r4 >> 2 in place: the definition of r4 before it is renamed to a fresh register",
         [](FlowProgram& p) {
             // The shift overwrites its own source, so the AND cannot simply read r4 with field
             // -2: that would shift twice. Example: the sum is 40 and r4 becomes 10; the AND needs
             // 40 >> 2, so 40 must live on under another register number.
             MIR_INST_KRV* def = op(p, EU_OP_IADD, 4, {r(20), r(21)});
             MIR_INST_KRV* s = op(p, EU_OP_SHR, 4, {r(4), MirKit::imm(2)});
             MIR_INST_KRV* a = op(p, EU_OP_AND, kO, {r(4), r(7)});
             // This reader wants the shifted r4, so the shift has to keep writing r4 even though
             // the AND no longer uses it.
             op(p, EU_OP_MOV, kO + 1, {r(4)});
             return [def, s, a](SCM_SHADER_INFO_KRV* sh) {
                 // Computed inside the check because the counter moves when the pass takes a
                 // temporary; before the pass it would name another register.
                 const uint32_t n = 4u * scmPassTempCounter(sh->compileState) - SCM_PASS_TEMP_BIAS;
                 EXPECT_EQ(def->dstReg, n);
                 isReg(s->src[0], n);
                 isReg(a->src[0], n);
                 EXPECT_EQ(a->srcSwapped, -2);
                 // Renaming costs no instruction: the four that were built are still the whole
                 // list.
                 EXPECT_EQ(listOf(sh).size(), 4u);
             };
         }},
        {"the same with r4 read between its definition and the shift: an FMOV keeps it",
         [](FlowProgram& p) {
             MIR_INST_KRV* def = op(p, EU_OP_IADD, 4, {r(20), r(21)});
             // This MOV reads the unshifted r4. Renaming the definition would leave it without its
             // value, so the definition stays and a copy right behind it serves the shift and the
             // AND.
             op(p, EU_OP_MOV, kO + 2, {r(4)});
             MIR_INST_KRV* s = op(p, EU_OP_SHR, 4, {r(4), MirKit::imm(2)});
             MIR_INST_KRV* a = op(p, EU_OP_AND, kO, {r(4), r(7)});
             return [def, s, a](SCM_SHADER_INFO_KRV* sh) {
                 EXPECT_EQ(def->dstReg, 4u);
                 ASSERT_EQ(def->next->opcode, EU_OP_FMOV);
                 isReg(def->next->src[0], 4);
                 isReg(s->src[0], def->next->dstReg);
                 isReg(a->src[0], def->next->dstReg);
                 EXPECT_EQ(listOf(sh).size(), 5u);
             };
         }},
        {"an in-place shift whose source is not defined earlier in the block: the rule stops",
         [](FlowProgram& p) {
             op(p, EU_OP_IADD, 4, {r(20), r(21)});
             // Ends the block, so the definition of r4 and the shift fall into different blocks.
             // With no definition found in the shift's own block there is nothing to rename or
             // copy from, and the AND must go on reading the shifted r4.
             split(p);
             MIR_INST_KRV* s = op(p, EU_OP_SHR, 4, {r(4), MirKit::imm(2)});
             MIR_INST_KRV* a = op(p, EU_OP_AND, kO, {r(4), r(7)});
             return [s, a](SCM_SHADER_INFO_KRV*) {
                 isReg(s->src[0], 4);
                 isReg(a->src[0], 4);
                 EXPECT_EQ(a->srcSwapped, 0);
             };
         }},
        {"the producer writes two channels: an FMOV is inserted instead of renaming it",
         [](FlowProgram& p) {
             // The destination of a repeated instruction covers r4 and r5 together. Renaming it
             // would move r5 as well, which the MOV at the end still reads.
             MIR_INST_KRV* def = op(p, EU_OP_IADD, 4, {r(20), r(24)}, 1);   // r4, r5
             MIR_INST_KRV* s = op(p, EU_OP_SHR, 4, {r(4), MirKit::imm(2)});
             MIR_INST_KRV* a = op(p, EU_OP_AND, kO, {r(4), r(7)});
             op(p, EU_OP_MOV, kO + 1, {r(5)});
             return [def, s, a](SCM_SHADER_INFO_KRV*) {
                 EXPECT_EQ(def->dstReg, 4u);
                 ASSERT_EQ(def->next->opcode, EU_OP_FMOV);
                 isReg(s->src[0], def->next->dstReg);
                 isReg(a->src[0], def->next->dstReg);
             };
         }},
        {"a guarded producer: an FMOV is inserted instead of renaming it",
         [](FlowProgram& p) {
             icmp(p, 4100, r(30), r(31));
             // r4 is 77 when the guard is off. Renaming just the guarded add would leave the fresh
             // register unwritten in that case; a copy placed after the add picks up whichever
             // value r4 ended up with.
             movImm(p, 4, 77);
             MIR_INST_KRV* def = guardWith(op(p, EU_OP_IADD, 4, {r(20), r(21)}), 4100);
             MIR_INST_KRV* s = op(p, EU_OP_SHR, 4, {r(4), MirKit::imm(2)});
             MIR_INST_KRV* a = op(p, EU_OP_AND, kO, {r(4), r(7)});
             return [def, s, a](SCM_SHADER_INFO_KRV*) {
                 EXPECT_EQ(def->dstReg, 4u);
                 ASSERT_EQ(def->next->opcode, EU_OP_FMOV);
                 isReg(a->src[0], s->src[0].regNum);
             };
         }},
        {"a guarded shift is left alone",
         [](FlowProgram& p) {
             icmp(p, 4100, r(30), r(31));
             // With the guard off r5 stays 1, a value unrelated to r4. Reading r4 << 3 in the add
             // would be right only when the guard is on.
             op(p, EU_OP_MOVIMM, 5, {MirKit::imm(1)});
             guardWith(op(p, EU_OP_SHL, 5, {r(4), MirKit::imm(3)}), 4100);
             MIR_INST_KRV* a = op(p, EU_OP_IADD, kO, {r(5), r(7)});
             return [a](SCM_SHADER_INFO_KRV*) { isReg(a->src[0], 5); };
         }},
        {"x is redefined after the shift: a later reader gets a copy of the old x",
         [](FlowProgram& p) {
             // Suppose the first r4 is 3 and the second is 10. Then r5 is 6 and b must add 6 to
             // r8; reading r4 with field 1 at that point would add 20. The reader before the
             // redefinition can use r4 directly, the one after it needs a copy taken while r4 was
             // still 3.
             MIR_INST_KRV* def = op(p, EU_OP_IADD, 4, {r(20), r(21)});
             op(p, EU_OP_SHL, 5, {r(4), MirKit::imm(1)});
             MIR_INST_KRV* a = op(p, EU_OP_IADD, kO, {r(5), r(7)});
             op(p, EU_OP_IADD, 4, {r(22), r(23)});
             MIR_INST_KRV* b = op(p, EU_OP_IADD, kO + 1, {r(5), r(8)});
             op(p, EU_OP_MOV, kO + 2, {r(4)});
             return [def, a, b](SCM_SHADER_INFO_KRV*) {
                 isReg(a->src[0], 4);
                 ASSERT_EQ(def->next->opcode, EU_OP_FMOV);
                 isReg(b->src[0], def->next->dstReg);
                 EXPECT_EQ(b->srcSwapped, 1);
             };
         }},
        {"the shift's result redefined: later readers keep it",
         [](FlowProgram& p) {
             op(p, EU_OP_SHL, 5, {r(4), MirKit::imm(1)});
             // From here on r5 is r22 + r23 and has nothing to do with r4, so moving the shift
             // into b would change its result.
             op(p, EU_OP_IADD, 5, {r(22), r(23)});
             MIR_INST_KRV* b = op(p, EU_OP_IADD, kO + 1, {r(5), r(8)});
             return [b](SCM_SHADER_INFO_KRV*) {
                 isReg(b->src[0], 5);
                 EXPECT_EQ(b->srcSwapped, 0);
             };
         }},
    };
    // A new kit for each row keeps registers, temporaries and records of one program out of the
    // next. The row's name is put on the trace so that a failure inside a shared helper such as
    // isReg can be assigned to its row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        auto check = row.build(p);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        // Has to be taken now, because the pass edits the instructions in place and a failure
        // message needs both forms.
        const std::string before = mirProgramListing(sh);
        // The pass is handed over as a callable so that the comparison surrounds it. This catches
        // a rewrite that matches the expected fields yet changes what the program computes.
        EXPECT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmPeepHoleOpt_krv(sh), SCM_OK); }))
            << before << "after\n" << mirProgramListing(sh);
        check(sh);
        EXPECT_EQ(checkAllFlow(sh), "");
    }
}

// Pairs on both sides of a limit pin the field widths: 0x3FF and 0x400 for the add, 0x1FFF and
// 0x2000 for the compare. 0xFFFFFFFF fits nowhere in the table, so a small negative number is
// judged as a large unsigned one. FADD and MOV refuse even small values, and IADDI is refused
// although 3 would fit an IADD.
TEST(ScmPeephole, ImmediateFitTable) {
    const struct {
        uint32_t opcode, value, fits;
    } rows[] = {
        {EU_OP_IADD, 0x3FF, 1},    {EU_OP_IADD, 0x400, 0},     {EU_OP_IMUL24, 0x3FF, 1}, {EU_OP_XOR, 0x400, 0},
        {0x80070893u, 5, 1},        {EU_OP_ICLAMP, 1, 1},       {EU_OP_ICMP, 0x1FFF, 1},  {EU_OP_ICMP, 0x2000, 0},
        {EU_OP_SHL, 0xFFFF, 1},     {EU_OP_SHR, 0x10000, 0},    {EU_OP_FADD, 0, 0},       {EU_OP_MOV, 1, 0},
        {EU_OP_IADD, 0xFFFFFFFFu, 0}, {EU_OP_ICMP, 0xFFFFFFFFu, 0}, {EU_OP_SHL, 0xFFFFFFFFu, 0},
        {EU_OP_IADDI, 3, 0},       {0x8000088Au, 0x1000, 1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(scmImmDataFitsInOpcode_krv(row.opcode, row.value), row.fits)
            << std::hex << row.opcode << " " << row.value;
}

namespace {

// Random integer programs: MOVIMMs of small and large values, shifts by
// immediates (in place and not), the add and bit-logic family with shift
// fields, compares and selects, guards and redefinitions.
void emitIntegerProgram(FlowProgram& p, uint32_t seed) {
    // The added 3 keeps the state nonzero for seed 0; an xorshift generator that starts at zero
    // yields only zeros.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 3;
    // Gives a number from 0 to n - 1; n must not be 0. Each call advances the shared state, so
    // adding or moving a call changes the program that a seed stands for.
    auto pick = [&](uint32_t n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<uint32_t>(x % n);
    };
    // Eleven entries, matching pick(11) below; a new opcode is not drawn until that number grows
    // too.
    const uint32_t binary[] = {EU_OP_IADD, EU_OP_ISUB, EU_OP_AND, EU_OP_OR, EU_OP_XOR, EU_OP_NOR,
                               EU_OP_IMAX, EU_OP_IMIN, EU_OP_IMUL24, EU_OP_SHL, EU_OP_SHR};
    // Values sit at and just past the limits of the immediate fields, so both folding and refusing
    // occur. The ten entries match the pick(10) calls.
    const uint32_t values[] = {0, 1, 5, 31, 0x3FF, 0x400, 0x1FFF, 0xFFFF, 0x10000, 0xFFFFFFFFu};
    // Only r8 to r19 are used, so that redefinitions and reads of the same register happen often.
    auto reg = [&] { return 8 + pick(12); };
    icmp(p, 4100, r(40), r(41));
    // Defines the twelve registers before anything reads them. A guarded write later on therefore
    // leaves a known older value behind when its guard is off.
    for (uint32_t i = 0; i < 12; ++i)
        movImm(p, 8 + i, values[pick(10)]);
    const uint32_t n = 10 + pick(20);
    for (uint32_t i = 0; i < n; ++i) {
        MIR_INST_KRV* m = nullptr;
        switch (pick(6)) {
        case 0:
            m = movImm(p, reg(), values[pick(10)]);
            break;
        case 1: {
            const uint32_t src = reg();
            // One draw in three shifts in place on purpose, and the other draws may hit the source
            // register by chance. The amount runs from 0 to 33, which includes no shift at all and
            // amounts of 32 and more.
            m = op(p, pick(2) ? EU_OP_SHL : EU_OP_SHR, pick(3) == 0 ? src : reg(), {r(src), MirKit::imm(pick(34))});
            break;
        }
        // Takes the draws 2 to 5, so about two thirds of the instructions are two-source
        // operations, the possible readers of a constant or a shift.
        default: {
            const uint32_t opc = binary[pick(11)];
            m = op(p, opc, reg(), {r(reg()), r(reg())});
            if ((opc & SCM_EUA_INTEGER) && pick(3) == 0)
                m->srcSwapped = static_cast<int32_t>(pick(7)) - 3;
            break;
        }
        }
        if (pick(3) == 0)
            m->mirFlags |= SCM_MIRF_SIGNED;
        if (pick(8) == 0)
            guardWith(m, 4100, pick(2));
    }
    // Copies each working register to an output of its own, so a wrong value left in one of them
    // at the end is not lost.
    for (uint32_t i = 0; i < 12; ++i)
        op(p, EU_OP_MOV, kO + i, {r(8 + i)});
}

}  // namespace

TEST(ScmPeephole, RandomIntegerProgramsRunTheSame) {
    uint32_t changed = 0;
    for (uint32_t seed = 0; seed < 400; ++seed) {
        MirKit kit;
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        FlowProgram p(kit);
        emitIntegerProgram(p, seed);
        p.link();
        ASSERT_EQ(buildAll(sh), SCM_OK);
        const std::string before = mirProgramListing(sh);
        MirCompareOptions o;
        o.inputSets = 6;
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmPeepHoleOpt_krv(sh), SCM_OK); }, o))
            << "seed " << seed << "\n" << before << "after\n" << mirProgramListing(sh);
        ASSERT_EQ(checkAllFlow(sh), "") << seed;
        // The listing doubles as a change detector: a different text means that the pass rewrote
        // something for this seed.
        changed += mirProgramListing(sh) != before ? 1u : 0u;
    }
    // Equal results alone would also hold for a pass that does nothing. More than half of the 400
    // programs have to be changed for the test to count.
    EXPECT_GT(changed, 200u);
}

// Seeded structured programs (calls, loops, returns): the pass keeps what
// they put out.
TEST(ScmPeephole, SeededProgramsRunTheSame) {
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        MirKit kit(0xFFFF0500u, 3);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        ProgramShape shape;
        // Seeds divisible by 3 get structured loops, 40 of the 120 programs.
        shape.structuredLoops = seed % 3 == 0;
        generateProgram(kit, seed, shape);
        ASSERT_EQ(buildAll(sh), SCM_OK);
        const std::string before = mirProgramListing(sh);
        MirCompareOptions o;
        o.inputSets = 4;
        ASSERT_TRUE(mirSameResults(sh, [&] { EXPECT_EQ(scmPeepHoleOpt_krv(sh), SCM_OK); }, o))
            << "seed " << seed << "\n" << before << "after\n" << mirProgramListing(sh);
        ASSERT_EQ(checkAllFlow(sh), "") << seed;
    }
}

// No record for the copy of the shift's source: the rule stops and the
// program keeps its meaning; nothing is allocated from compiler memory.
TEST(ScmPeephole, OutOfRecordsForTheCopy) {
    MirKit kit;
    SCM_SHADER_INFO_KRV* sh = kit.shader();
    FlowProgram p(kit);
    op(p, EU_OP_IADD, 4, {r(20), r(21)});
    // Reading r4 before the in-place shift rules out renaming its definition. The rule then needs
    // a copy, and a copy needs a new record.
    op(p, EU_OP_MOV, kO + 2, {r(4)});
    op(p, EU_OP_SHR, 4, {r(4), MirKit::imm(2)});
    MIR_INST_KRV* a = op(p, EU_OP_AND, kO, {r(4), r(7)});
    p.link();
    ASSERT_EQ(buildAll(sh), SCM_OK);
    // The pool's last block full: the copy needs a new block, which fails.
    SCM_LINKED_MEMORY_KRV* last = &sh->mirPool;
    while (last->nextBlock != nullptr)
        last = last->nextBlock;
    // Takes records without linking them into the program, so they use up the pool but do not
    // appear in the list. The assertion also ends the loop if no record comes back, since used
    // might then stop growing.
    while (last->used < last->capacity)
        ASSERT_NE(scmGetMirInstFromFree_krv(sh), nullptr);
    EXPECT_TRUE(mirSameResults(sh, [&] {
        // Lives only inside the callable, so the failure is limited to the pass and does not reach
        // the runs that compare the results.
        ScratchFailer scratch(1);
        // Running out of records for the copy is not an error of the pass: it skips the rewrite
        // and still returns SCM_OK.
        EXPECT_EQ(scmPeepHoleOpt_krv(sh), SCM_OK);
    }));
    // The AND must be untouched in both fields. A changed register without the shift, or the shift
    // without the register, would be a rewrite left half done.
    isReg(a->src[0], 4);
    EXPECT_EQ(a->srcSwapped, 0);
    EXPECT_EQ(listOf(sh).size(), 4u);
}
