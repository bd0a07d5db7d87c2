// The MIR interpreter core of the test kit against the constant-evaluation
// rules, the MIR printer, and the MIR steps of the pipeline checked with the
// interpreter as the oracle.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <functional>
#include <vector>

#include "kit/mir_compare.h"
#include "kit/program_gen.h"
#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {
// Yields the raw bits of a float, so that comparisons tell +0 from -0 and can match a NaN pattern,
// which comparing float values can't do.
u32 b(float f) { return scmFloatBits_krv(f); }

// Copies each operand into all four channels of its source, evaluates one opcode and returns
// channel 0. The result starts as 0xDEAD, so an opcode that is accepted but writes nothing shows
// up as that value. Omitted operands are 0.
u32 eval1(u32 op, u32 a, u32 bb = 0, u32 c = 0, bool sgn = false, u32 cmp = 0, int32_t shift = 0) {
    u32 src[3][4] = {{a, a, a, a}, {bb, bb, bb, bb}, {c, c, c, c}};
    u32 r[4] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    // EXPECT rather than ASSERT: ASSERT returns without a value and can't be used in a function
    // that returns u32.
    EXPECT_TRUE(MirInterpreter::evaluate(op, sgn, cmp, shift, r, src));
    return r[0];
}
}  // namespace

TEST(ScmMirInterpreter, SourceModifiersAndDestination) {
    EXPECT_EQ(MirInterpreter::applySourceModifier(b(0.0f), SCM_MIRMOD_ABS, false), b(-0.0f));     // abs(+0) = -0
    // Zeros come out with the sign opposite to the usual reading, so the expected value is
    // compared as bits; as floats, +0 and -0 would be equal and the check would prove nothing.
    EXPECT_EQ(MirInterpreter::applySourceModifier(b(-0.0f), SCM_MIRMOD_NEGABS, false), b(0.0f));
    EXPECT_EQ(MirInterpreter::applySourceModifier(b(-2.0f), SCM_MIRMOD_ABS, false), b(2.0f));
    // The last argument selects integer handling. The most negative integer has no positive
    // counterpart, so its absolute value wraps to itself.
    EXPECT_EQ(MirInterpreter::applySourceModifier(0x80000000u, SCM_MIRMOD_ABS, true), 0x80000000u);
    EXPECT_EQ(MirInterpreter::applySourceModifier(5u, SCM_MIRMOD_NEGABS, true), static_cast<u32>(-5));
    // A modifier value without a meaning here leaves the operand as it was.
    EXPECT_EQ(MirInterpreter::applySourceModifier(5u, 7, true), 5u);
    // One channel for each saturate case: a NaN becomes +0, 1.5 is cut to 1, -0 loses its sign and
    // 0.25 is already in range.
    u32 v[4] = {0x7FC00000u, b(1.5f), b(-0.0f), b(0.25f)};
    MirInterpreter::applyDestination(v, 0, 1, false);   // saturate
    EXPECT_EQ(v[0], b(0.0f));
    EXPECT_EQ(v[1], b(1.0f));
    EXPECT_EQ(v[2], b(0.0f));
    EXPECT_EQ(v[3], b(0.25f));
    u32 s[4] = {b(8.0f), b(8.0f), b(8.0f), b(8.0f)};
    MirInterpreter::applyDestination(s, 12, 0, false);
    EXPECT_EQ(s[0], b(0.5f));                           // scale 12 divides by 16
    // Works on the 0.5 left in the array by the previous call (8 / 16), so an unchanged value here
    // means that scale 5 is the identity.
    MirInterpreter::applyDestination(s, 5, 0, false);
    EXPECT_EQ(s[0], b(0.5f));                           // scale 5 does nothing
    u32 i[4] = {7, 7, 7, 7};
    MirInterpreter::applyDestination(i, 0, 1, true);
    EXPECT_EQ(i[0], 7u);                                // integers are never saturated
}

TEST(ScmMirInterpreter, EvaluationRules) {
    // Denormal flushing: FADD flushes, FMOV keeps the bits.
    EXPECT_EQ(eval1(EU_OP_FADD, 0x00000001u, 0x80000001u), 0u);
    EXPECT_EQ(eval1(EU_OP_FMOV, 0x00000001u), 0x00000001u);
    EXPECT_EQ(eval1(EU_OP_RCP, b(0.0f)), b(INFINITY));
    EXPECT_EQ(eval1(EU_OP_RCP, b(-0.0f)), b(-INFINITY));
    // A NaN has many bit patterns, so only its class is checked and not its exact bits.
    EXPECT_TRUE(std::isnan(scmBitsFloat_krv(eval1(EU_OP_RSQ, b(-4.0f)))));
    EXPECT_EQ(eval1(EU_OP_RSQ, b(4.0f)), b(0.5f));
    EXPECT_EQ(eval1(EU_OP_LOG, b(0.0f)), b(-INFINITY));
    // The fraction is taken against the floor, not by cutting off the sign: -1.25 - (-2) = 0.75.
    EXPECT_EQ(eval1(EU_OP_FRC, b(-1.25f)), b(0.75f));
    EXPECT_EQ(eval1(EU_OP_FMAD2, b(3.0f), b(4.0f), b(1.0f)), b(7.0f));
    EXPECT_EQ(eval1(EU_OP_MIN, 0x7FC00000u, b(2.0f)), b(2.0f));   // a NaN gives the other operand
    // Source 1 is the upper bound and the omitted source 2 supplies the lower bound 0, so -3 is
    // raised to 0.
    EXPECT_EQ(eval1(EU_OP_CLAMP, b(-3.0f), b(1.0f)), b(0.0f));
    // Compares: NaN is unordered, true only for NE.
    for (u32 code = 1; code <= 6; ++code)
        EXPECT_EQ(eval1(EU_OP_FCMP, 0x7FC00000u, b(1.0f), 0, false, code), code == 5 ? 0xFFFFFFFFu : 0u) << code;
    // The same bits compare differently by signedness: signed, -1 < 1 holds and gives all ones;
    // unsigned, 4294967295 < 1 fails and gives 0.
    EXPECT_EQ(eval1(EU_OP_ICMP, 0xFFFFFFFFu, 1, 0, true, SCM_CMP_LT), 0xFFFFFFFFu);
    EXPECT_EQ(eval1(EU_OP_ICMP, 0xFFFFFFFFu, 1, 0, false, SCM_CMP_LT), 0u);
    // Source-0 shifts of the add and logic families.
    EXPECT_EQ(eval1(EU_OP_IADD, 0x80000000u, 0, 0, false, 0, -1), 0xC0000000u);
    // A negative shift moves source 0 to the right. The logic family fills with zeros, while the
    // add family above copies the sign bit, even though both calls pass false for signed.
    EXPECT_EQ(eval1(EU_OP_AND, 0x80000000u, 0xFFFFFFFFu, 0, false, 0, -1), 0x40000000u);
    // A positive shift moves source 0 to the left before the operation: (3 << 2) + 1 = 13.
    EXPECT_EQ(eval1(EU_OP_IADD, 3, 1, 0, false, 0, 2), 13u);
    EXPECT_EQ(eval1(EU_OP_SHL, 1, 33), 2u);                          // shift counts modulo 32
    EXPECT_EQ(eval1(EU_OP_SHR, 0x80000000u, 4, 0, true), 0xF8000000u);
    EXPECT_EQ(eval1(EU_OP_SHR, 0x80000000u, 4, 0, false), 0x08000000u);
    // The value is -5 when signed and is raised to the lower bound 0. Read as unsigned, in the
    // next check, it is a huge number and is cut to the upper bound 10.
    EXPECT_EQ(eval1(EU_OP_ICLAMP, 0xFFFFFFFBu, 10, 0, true), 0u);
    EXPECT_EQ(eval1(EU_OP_ICLAMP, 0xFFFFFFFBu, 10, 0, false), 10u);
    // Only the sign flag differs between these two: 0xFFFF is -1 when signed, giving -2, and 65535
    // when unsigned, giving 131070 or 0x1FFFE.
    EXPECT_EQ(eval1(EU_OP_IMUL16, 0xFFFF, 2, 0, true), static_cast<u32>(-2));
    EXPECT_EQ(eval1(EU_OP_IMUL16, 0xFFFF, 2, 0, false), 0x1FFFEu);
    EXPECT_EQ(eval1(EU_OP_SEL, b(1.0f), b(2.0f), 0), b(2.0f));   // channel 0 of source 2 decides
    EXPECT_EQ(eval1(EU_OP_SEL, b(1.0f), b(2.0f), b(3.0f)), b(1.0f));
    // The zero condition picks source 1, whose bits 2 are a denormal float, so the result is 0 and
    // not 2.
    EXPECT_EQ(eval1(EU_OP_SEL, 1, 2, 0), 0u);                     // denormal sources are flushed
    // IMUL32: the 64-bit product in channels 0 and 1.
    {
        // 0x10000 * 0x10000 is 2^32: the low word is 0 and the high word is 1.
        u32 src[3][4] = {{0x10000, 0, 0, 0}, {0x10000, 0, 0, 0}, {}};
        u32 r[4] = {};
        ASSERT_TRUE(MirInterpreter::evaluate(EU_OP_IMUL32, false, 0, 0, r, src));
        EXPECT_EQ(r[0], 0u);
        EXPECT_EQ(r[1], 1u);
        // Signed, this is -1 * 2 = -2, whose high word is all sign bits. The unsigned product of
        // the same operands below is 0x1FFFFFFFE, with high word 1.
        u32 s2[3][4] = {{0xFFFFFFFFu, 0, 0, 0}, {2, 0, 0, 0}, {}};
        ASSERT_TRUE(MirInterpreter::evaluate(EU_OP_IMUL32, true, 0, 0, r, s2));
        EXPECT_EQ(r[1], 0xFFFFFFFFu);
        u32 s3[3][4] = {{0xFFFFFFFFu, 0, 0, 0}, {2, 0, 0, 0}, {}};
        ASSERT_TRUE(MirInterpreter::evaluate(EU_OP_IMUL32, false, 0, 0, r, s3));
        EXPECT_EQ(r[1], 1u);
    }
    // Conversions need the format word; another word writes nothing.
    EXPECT_EQ(eval1(EU_OP_FLTFX, b(-7.5f), 0x47C0, 0, true), static_cast<u32>(-7));
    // The call still reports success, so the untouched 0xDEAD from eval1 is the only sign that
    // nothing was converted. The check above also fixes the rounding: -7.5 goes to -7, towards
    // zero.
    EXPECT_EQ(eval1(EU_OP_FLTFX, b(7.5f), 0x47C1), 0xDEADu);
    EXPECT_EQ(eval1(EU_OP_FXTFL, 0xFFFFFFFFu, 0x47C0, 0, true), b(-1.0f));
    // Opcodes outside the table are refused.
    u32 src[3][4] = {}, r[4] = {};
    EXPECT_FALSE(MirInterpreter::evaluate(EU_OP_SAMP, false, 0, 0, r, src));
    EXPECT_EQ(MirInterpreter::sourceCount(EU_OP_FADD), 2u);
    EXPECT_EQ(MirInterpreter::sourceCount(EU_OP_FMAD), 3u);
    EXPECT_EQ(MirInterpreter::sourceCount(EU_OP_SEL), 3u);
    EXPECT_EQ(MirInterpreter::sourceCount(EU_OP_FMOV), 1u);
    EXPECT_EQ(MirInterpreter::sourceCount(EU_OP_IADDI), 2u);
    // MOVIMM counts no sources, although its constant is stored in src[0]; code that walks sources
    // by this count will not visit the constant.
    EXPECT_EQ(MirInterpreter::sourceCount(EU_OP_MOVIMM), 0u);
}

// Runs a short sealed list and then single steps on the same interpreter, so register and
// predicate values set or computed earlier stay visible to the later steps.
TEST(ScmMirInterpreter, RunsRepeatedInstructionsOnChannels) {
    MirKit kit;
    // Register numbers count channels, four to a register: 40 is r10.x and 4 is r1.x.
    MIR_INST_KRV* mul = kit.add(EU_OP_FMUL, 40, {MirKit::reg(4), MirKit::immf(2.0f)});
    // auxValue holds the repetitions after the first, so 3 means four runs, with destination and
    // register sources moving on by one channel each time.
    mul->auxValue = 3;                           // four channels
    MIR_INST_KRV* add = kit.add(EU_OP_FADD, 42, {MirKit::reg(40, SCM_MIRMOD_NEG), MirKit::reg(8)});
    // The two runs overwrite channels 42 and 43, which the multiply has just filled with 6 and 8,
    // so the values checked below also prove that the instructions ran in list order.
    add->auxValue = 1;                           // channels z, w of r10 (42, 43)
    add->src[1].chanBits = SCM_CHAN_BROADCAST;   // r8.x in every repetition
    MIR_INST_KRV* guarded = kit.add(EU_OP_FMOV, 44, {MirKit::immf(9.0f)});
    // Predicate register 4100, valid and not negated, placed in slot 1; the printer shows that
    // slot number in front of the register.
    guarded->pred[1] = {4100, 1, 0};
    kit.seal();
    MirInterpreter in;
    for (u32 c = 0; c < 4; ++c)
        in.setf(4 + c, 1.0f + c);
    in.setf(8, 0.5f);
    // Predicates live in their own register kind, so the kind must be passed along with the
    // number.
    in.set(4100, 0, SCM_MK_P);
    ASSERT_TRUE(in.run(kit.list())) << in.error;
    EXPECT_EQ(in.getf(40), 2.0f);
    EXPECT_EQ(in.getf(41), 4.0f);
    EXPECT_EQ(in.getf(42), -2.0f + 0.5f);       // repetition 0: -r[40] + r[8]
    EXPECT_EQ(in.getf(43), -4.0f + 0.5f);       // repetition 1: -r[41] + r[8] (broadcast)
    // A skipped instruction must leave its destination without any value at all, not with a zero.
    EXPECT_FALSE(in.has(44));                    // predicate 4100 is false
    in.set(4100, 1, SCM_MK_P);
    ASSERT_TRUE(in.step(*guarded));
    EXPECT_EQ(in.getf(44), 9.0f);
    // Added after the seal and handed directly to step, so it was not part of the run above.
    MIR_INST_KRV* br = kit.add(EU_OP_B);
    EXPECT_FALSE(in.step(*br));                  // branches are not straight-line code
    // The suffix .r2 is the number of runs, auxValue + 1, and .bc marks the broadcast source.
    EXPECT_EQ(printMir(add), "FADD.r2 r[42] <- -r[40], r[8].bc");
    EXPECT_EQ(printMir(guarded), "(1:p[4100]) FMOV r[44] <- imm(0x41100000)");
}

TEST(ScmMirSteps, ThreeRegisterFileFmadSplitKeepsTheResult) {
    MirKit kit;
    // This instruction carries a negated source, a repetition count and a predicate at once, since
    // the split has to spread all of them correctly over two instructions.
    MIR_INST_KRV* fmad = kit.add(EU_OP_FMAD, 60, {MirKit::reg(4), MirKit::reg(8, SCM_MIRMOD_NEG), MirKit::reg(12)});
    fmad->auxValue = 2;
    fmad->pred[0] = {2050, 1, 1};
    MIR_INST_KRV* keep = kit.add(EU_OP_FMAD, 64, {MirKit::reg(4), MirKit::immf(3.0f), MirKit::reg(12)});
    kit.seal();
    MirCompareOptions o;
    // Names the registers whose final values matter to the comparison; the temporary that the
    // split introduces is not among them.
    o.liveOut = {{SCM_MK_R, 60}, {SCM_MK_R, 64}};
    // The callback rewrites the kit's own shader, so the structural checks that follow look at the
    // split program.
    EXPECT_TRUE(mirSameResults(kit.shader(), [&] { scmResolve3CRF_krv(kit.shader()); }, o));
    std::vector<MIR_INST_KRV*> l = kit.list();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0]->opcode, EU_OP_FMUL);
    EXPECT_EQ(l[1], fmad);
    // The original object stays in the list and becomes the sum, while the product is a new
    // instruction before it. Pointers held to the FMAD therefore refer to the second half
    // afterwards.
    EXPECT_EQ(fmad->opcode, EU_OP_FADD);
    EXPECT_EQ(l[2], keep);
    EXPECT_EQ(keep->opcode, EU_OP_FMAD);          // an immediate source: nothing to split
    // The expression gives 22404, a multiple of four, so the temporary starts at a channel x.
    EXPECT_EQ(l[0]->dstReg, 4u * 22401u - 67200u); // a fresh pass temporary
    // The product runs under the same predicate as the sum.
    EXPECT_EQ(l[0]->pred[0].reg, 2050u);
    // The block's start has to move to the new product, or a walk from the block would miss it.
    EXPECT_EQ(kit.block(2)->firstMir, l[0]);
    // Blocks marked unreachable are skipped.
    MirKit kit2;
    kit2.add(EU_OP_FMAD, 60, {MirKit::reg(4), MirKit::reg(8), MirKit::reg(12)});
    kit2.seal();
    // The FMAD has three register sources and would otherwise be split, so a list that stays at
    // one instruction shows that the block was passed over.
    kit2.block(2)->unreachable = 1;
    scmResolve3CRF_krv(kit2.shader());
    EXPECT_EQ(kit2.list().size(), 1u);
    // Sources read from channels y and z, as the translators select them:
    // the sum reads the product at the temporary's own channel.
    MirKit kit3;
    // The local b hides the bit helper of the same name in this scope. Register 5 is r1.y and 10
    // is r2.z, matching the channel selections 1 and 2 set below.
    MIR_SRC_REG a = MirKit::reg(5), b = MirKit::reg(10);
    a.chanBits = static_cast<u8>(1u << SCM_CHAN_SEL_SHIFT);
    b.chanBits = static_cast<u8>(2u << SCM_CHAN_SEL_SHIFT);
    kit3.add(EU_OP_FMAD, 60, {a, b, MirKit::reg(12)});
    kit3.seal();
    MirCompareOptions o3;
    o3.liveOut = {{SCM_MK_R, 60}};
    o3.inputSets = 3;   // small floats and NaNs (the split product flushes a denormal the fused one keeps)
    EXPECT_TRUE(mirSameResults(kit3.shader(), [&] { scmResolve3CRF_krv(kit3.shader()); }, o3));
}

// The pass puts a MOVIMM and an ISUB in front of the BLI and hands the values on through
// forwarding kinds instead of registers: the constant 255 to the ISUB, and its result to the BLI.
TEST(ScmMirSteps, BliOfShaderModel5BecomesAGroupOfThree) {
    MirKit kit;
    MIR_INST_KRV* first = kit.add(EU_OP_FMOV, 40, {MirKit::reg(4)});
    MIR_INST_KRV* bli = kit.add(EU_OP_BLI, 3);
    bli->src[1] = MirKit::reg(17, SCM_MIRMOD_NEG);
    bli->pred[3] = {6150, 1, 0};
    // The BLI is made a branch target and given a predicate, so that the pass has both to carry
    // over to the instructions it inserts.
    bli->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    MIR_INST_KRV* jump = kit.add(EU_OP_B, 4);
    jump->branchTarget = bli;
    kit.seal();
    scmPatchForBLI_krv(kit.shader());
    std::vector<MIR_INST_KRV*> l = kit.list();
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], first);
    MIR_INST_KRV* mov = l[1];
    MIR_INST_KRV* sub = l[2];
    EXPECT_EQ(mov->opcode, EU_OP_MOVIMM);
    EXPECT_EQ(mov->dstKind, SCM_MK_SFWD);
    EXPECT_EQ(mov->src[0].regNum, 255u);
    EXPECT_EQ(sub->opcode, EU_OP_ISUB);
    EXPECT_EQ(sub->dstKind, SCM_MK_IFWD);
    EXPECT_EQ(sub->src[0].regNum, 17u);
    // The negation moves with r[17] into the ISUB and is cleared on the BLI's source below; left
    // in both places, it would be applied twice.
    EXPECT_EQ(sub->src[0].modifier, SCM_MIRMOD_NEG);
    EXPECT_EQ(sub->src[1].kind, SCM_MK_SFWD);
    EXPECT_EQ(l[3], bli);
    EXPECT_EQ(bli->src[1].kind, SCM_MK_IFWD);
    // The register number stays 17 although the kind is now IFWD, so the kind must be looked at
    // before the number is used.
    EXPECT_EQ(bli->src[1].regNum, 17u);
    EXPECT_EQ(bli->src[1].modifier, 0u);
    // The links form a chain, MOVIMM to ISUB to BLI, each pointing to its successor and not to one
    // common leader.
    EXPECT_EQ(mov->groupLeader, sub);
    EXPECT_EQ(sub->groupLeader, bli);
    EXPECT_TRUE(mov->mirFlags & SCM_MIRF_GROUP_NEXT);
    EXPECT_TRUE(mov->mirFlags & SCM_MIRF_GROUP_JOINED);
    EXPECT_TRUE(sub->mirFlags & SCM_MIRF_GROUP_END);
    // Both inserted instructions take over the BLI's predicate in the same slot, so the group runs
    // or is skipped as a whole.
    EXPECT_EQ(mov->pred[3].reg, 6150u);
    EXPECT_EQ(sub->pred[3].valid, 1u);
    // The block now starts at the group, and the branch that went to the BLI goes there.
    EXPECT_EQ(kit.block(3)->firstMir, mov);
    // A jump straight to the BLI would skip the two instructions that compute its forwarded
    // operand.
    EXPECT_EQ(jump->branchTarget, mov);
    EXPECT_TRUE(mov->mirFlags & SCM_MIRF_BRANCH_TARGET);
}

TEST(ScmMirSteps, AlphaChecksAndGeometryDummyInput) {
    {
        MirKit kit(0xFFFF0300u);
        MIR_INST_KRV* s = kit.add(EU_OP_SAMP);
        kit.seal();
        // A sample instruction alone isn't enough; the shader flag appears only after the
        // instruction itself is marked with the alpha flag.
        scmCheckForAlphaFromTex_krv(kit.shader());
        EXPECT_FALSE(kit.shader()->shaderFlags & SCM_SHF_ALPHA_FROM_TEX);
        s->mirFlags |= SCM_MIRF_ALPHA;
        scmCheckForAlphaFromTex_krv(kit.shader());
        EXPECT_TRUE(kit.shader()->shaderFlags & SCM_SHF_ALPHA_FROM_TEX);
    }
    {
        // The alpha output written once by a MOVIMM.
        MirKit kit(0xFFFF0300u);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        // Slot 2, channel 3 corresponds to the destination offset used below: 2 * 4 + 3 = 11.
        sh->outputMap.entry[2][3].flags = SCM_IOF_USED;
        sh->outputMap.entry[2][3].usage = SCM_USAGE_COLOR;
        MIR_INST_KRV* mov = kit.add(EU_OP_MOVIMM, 0xC7000u + 11, {MirKit::imm(0x3F000000u)});
        kit.seal();
        // The register class and the web space are set up first, because addDef writes directly
        // into the definition list of the compile state.
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        scmAllocateWebsSpace_krv(sh);
        // Fills the entry just past the current count, clearing it first so that no stale fields
        // remain, and then lets scmAddDefToList_krv take it in.
        auto addDef = [&](MIR_INST_KRV* inst) {
            DEFINITIONS_LIST_KRV* d = sh->compileState->defs;
            DEFINITION_KRV* r = &d->defs[d->count];
            std::memset(r, 0, sizeof(*r));
            r->reg = 0xC7000u + 11;
            r->inst = inst;
            scmAddDefToList_krv(sh);
        };
        addDef(mov);
        scmCheckForAlpha_krv(sh);
        EXPECT_TRUE(sh->shaderFlags & SCM_SHF_ALPHA_IMMEDIATE);
        EXPECT_EQ(sh->alphaImmediate, 0x3F000000u);
        // The same instruction and value are entered again, so it is the number of definitions
        // that withdraws the immediate, not a differing constant.
        addDef(mov);   // a second definition clears it again
        scmCheckForAlpha_krv(sh);
        EXPECT_FALSE(sh->shaderFlags & SCM_SHF_ALPHA_IMMEDIATE);
    }
    {
        MirKit kit(0xFFFD0400u);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        scmAddDummyInputForGS_krv(sh);
        EXPECT_FALSE(sh->shaderFlags & SCM_SHF_GS_DUMMY_INPUT);
        // The dummy is added only on request: the call before this left the shader alone, and the
        // one after it reserves slot 0 with all four channels.
        sh->infoFlags |= SCM_INF_GS_NEEDS_DUMMY;
        scmAddDummyInputForGS_krv(sh);
        EXPECT_TRUE(sh->shaderFlags & SCM_SHF_GS_DUMMY_INPUT);
        EXPECT_EQ(sh->inputMap.usedSlots, 1u);
        EXPECT_EQ(sh->inputMap.usedChannels, 4u);
        for (u32 c = 0; c < 4; ++c)
            EXPECT_TRUE(sh->inputMap.entry[0][c].flags & SCM_IOF_USED);
    }
}

TEST(ScmMirGeneration, RefusedRowsEndWithNotSupportedAndFreeTheWorkingCopy) {
    // A routine of one HIR instruction: a fail row makes the check refuse; a
    // nop row passes the operand patches and the stage outputs (a vertex
    // shader that writes nothing sends nothing).
    for (u32 opcode : {75u, 0u}) {
        // A fresh kit for each opcode keeps the pool and the allocation count of one case out of
        // the other.
        MirKit kit(0xFFFE0300u);
        SCM_SHADER_INFO_KRV* sh = kit.shader();
        INSTR_DESCRIPTOR* h = scmGetHirInstFromFree_krv(sh);
        h->opcode = opcode;
        // First and last are the same instruction, which makes a routine of length one.
        kit.routine()->firstHir = kit.routine()->lastHir = h;
        // Taken after the kit is built, so the later comparison covers only what code generation
        // itself allocates and frees, on the refused path as well as the successful one.
        uint64_t liveBefore = kit.fake().liveBlocks();
        SCMARG_CREATESHADER_KRV args = {};
        EXPECT_EQ(scmCodeGenMirFromHir_krv(kit.ci(), &args, sh), opcode == 0 ? SCM_OK : SCM_E_NOTSUPPORTED) << opcode;
        EXPECT_EQ(kit.fake().liveBlocks(), liveBefore) << opcode;   // the working copy is freed
        // In both cases the HIR instruction is tied to the first element of the MIR pool, even
        // when generation ends in a refusal.
        EXPECT_EQ(h->firstMir, static_cast<MIR_INST_KRV*>(scmGetElementFromIndex_krv(&sh->mirPool, 0)));
        if (opcode == 0) {
            EXPECT_EQ(sh->absentStage, nullptr);
            EXPECT_EQ(sh->errorFlag, 0u);
        } else {
            EXPECT_EQ(sh->absentStage, nullptr);
            EXPECT_EQ(sh->errorFlag, 0u);
        }
    }
}

// ---------------------------------------------------------------------------
// The generator's data-flow statements: every program runs on every input
// set, each statement kind shows up, and each matters (a program with it
// changed compares unequal for some seeds).
// ---------------------------------------------------------------------------
namespace {
// One kind of statement to look for in generated programs: has recognises it and spoil damages it.
// An empty spoil means that only its presence is checked.
struct GenFeature {
    const char* what;
    std::function<bool(const MIR_INST_KRV*)> has;
    // Changes the program so that it computes otherwise (false: nothing to change).
    std::function<bool(MIR_INST_KRV*)> spoil;
};

// Even seeds use structured loops and odd seeds don't, so a run over consecutive seeds covers both
// forms equally.
ProgramShape dataflowShape(uint32_t seed) {
    ProgramShape shape = ProgramShape::dataflow();
    shape.structuredLoops = seed % 2 == 0;
    return shape;
}

// Visits the main routine and the subroutines alike; f receives the instructions themselves, so it
// can change the program in place.
void forEachInst(MirKit& kit, const std::function<void(MIR_INST_KRV*)>& f) {
    for (uint32_t r = 0; r < kit.shader()->routineCount; ++r)
        for (MIR_INST_KRV* m : kit.list(r))
            f(m);
}
}  // namespace

// For each seed, the program must agree with itself; then a second copy is generated, damaged in
// one feature and compared with the first. This guards the oracle: a statement whose damage never
// shows would test nothing.
TEST(ScmProgramGen, DataflowStatementsRunAndMatter) {
    // The returned lambda outlives the call, so the opcode is captured by value.
    auto op = [](uint32_t o) { return [o](const MIR_INST_KRV* m) { return m->opcode == o; }; };
    auto toNop = [](MIR_INST_KRV* m) {
        m->opcode = EU_OP_NOP;
        return true;
    };
    const std::vector<GenFeature> features = {
        {"copy of a register", [](const MIR_INST_KRV* m) { return m->opcode == EU_OP_MOV && m->src[0].kind == SCM_MK_R; },
         [](MIR_INST_KRV* m) {
             // Switches to the same channel of a neighbouring register, for example 8 to 12,
             // because registers are four channels apart.
             m->src[0].regNum ^= 4u;
             return true;
         }},
        {"predicate set", [](const MIR_INST_KRV* m) { return m->dstKind == SCM_MK_P && (m->opcode & SCM_EUA_DST); },
         nullptr},
        {"guard", [](const MIR_INST_KRV* m) { return m->pred[SCM_PRED_GUARD].valid != 0; },
         [](MIR_INST_KRV* m) {
             m->pred[SCM_PRED_GUARD].negate ^= 1u;
             return true;
         }},
        {"ILD", op(EU_OP_ILD), [](MIR_INST_KRV* m) {
             m->src[0].regNum += 1;
             return true;
         }},
        {"INTP_LINEAR", op(EU_OP_INTP_LINEAR), nullptr},
        {"SAMP_LD", op(EU_OP_SAMP_LD), [](MIR_INST_KRV* m) {
             m->texWord ^= 1u << 4;   // another resource
             return true;
         }},
        {"SAMP_L_IMM", op(EU_OP_SAMP_L_IMM), [](MIR_INST_KRV* m) {
             m->texImm ^= 1u << 10;   // another LOD
             return true;
         }},
        {"store", op(EU_OP_STR_IND), toNop},
        {"load", op(EU_OP_LDR_IND), nullptr},
        {"emit", op(EU_OP_EMIT), toNop},
        {"link-register save", [](const MIR_INST_KRV* m) { return m->opcode == EU_OP_MOV && m->src[0].kind == SCM_MK_LR; },
         nullptr},
        {"link-register restore", [](const MIR_INST_KRV* m) { return m->opcode == EU_OP_MOV && m->dstKind == SCM_MK_LR; },
         toNop},
        {"condition flags", [](const MIR_INST_KRV* m) { return (m->mirFlags & SCM_MIRF_SET_CC) != 0; },
         [](MIR_INST_KRV* m) {
             // An IADD becomes an ISUB and anything else becomes an IADD. The flag-setting bit
             // stays, so the condition flags are still written but from another result.
             m->opcode = m->opcode == EU_OP_IADD ? EU_OP_ISUB : EU_OP_IADD;
             return true;
         }},
    };
    std::vector<int> present(features.size()), caught(features.size()), spoiled(features.size());
    for (uint32_t seed = 0; seed < 120; ++seed) {
        const ProgramShape shape = dataflowShape(seed);
        // One routine more than the subroutines, for the main routine.
        MirKit kit(0xFFFF0500u, shape.subroutines + 1);
        generateProgram(kit, seed, shape);
        // The empty change compares the program with itself, which shows that it runs on the
        // inputs and gives repeatable results.
        const ::testing::AssertionResult runs = mirSameResults(kit.shader(), [] {});
        ASSERT_TRUE(runs) << "seed " << seed;
        for (size_t f = 0; f < features.size(); ++f) {
            bool any = false;
            forEachInst(kit, [&](MIR_INST_KRV* m) { any = any || features[f].has(m); });
            present[f] += any ? 1 : 0;
            // At most 12 programs are damaged for each feature, while presence goes on being
            // counted for all seeds.
            if (!any || !features[f].spoil || spoiled[f] >= 12)
                continue;
            // The same program with every instance of the statement spoiled.
            MirKit other(0xFFFF0500u, shape.subroutines + 1);
            // The same seed and shape must give the same program; otherwise the difference found
            // could come from the generator and not from the damage.
            generateProgram(other, seed, shape);
            forEachInst(other, [&](MIR_INST_KRV* m) {
                if (features[f].has(m))
                    features[f].spoil(m);
            });
            spoiled[f]++;
            // A damaged program may still compare equal, for instance when the value changed is
            // never used, so one mismatch among the attempts is enough.
            caught[f] += mirSameResults(kit.shader(), other.shader()) ? 0 : 1;
        }
    }
    for (size_t f = 0; f < features.size(); ++f) {
        EXPECT_GT(present[f], 10) << features[f].what;
        if (features[f].spoil) {
            EXPECT_GT(caught[f], 0) << features[f].what << ": spoiled in " << spoiled[f] << " programs, never seen";
        }
    }
}

// The rewrite passes' statements: every program runs exactly and, on
// bounded float inputs, under the ulps comparison; each statement kind
// shows up and matters.
TEST(ScmProgramGen, RewriteStatementsRunAndMatter) {
    auto op = [](uint32_t o) { return [o](const MIR_INST_KRV* m) { return m->opcode == o; }; };
    // Channel x of register 16, the temporary that the last two features look for as a
    // destination.
    const uint32_t temp = 4 * 16;
    const std::vector<GenFeature> features = {
        {"float arithmetic", op(EU_OP_FADD), [](MIR_INST_KRV* m) {
             m->opcode = EU_OP_FMUL;
             return true;
         }},
        {"FMAD of a chain", op(EU_OP_FMAD), [](MIR_INST_KRV* m) {
             // Replaces the addend with a constant, which cuts the chain between this FMAD and the
             // value it accumulates.
             m->src[2] = MirKit::immf(0.5f);
             return true;
         }},
        {"compare into SEL", op(EU_OP_SEL), [](MIR_INST_KRV* m) {
             std::swap(m->src[0], m->src[1]);
             return true;
         }},
        {"CLD_IO", op(EU_OP_CLD_IO), [](MIR_INST_KRV* m) {
             m->src[1].regNum ^= 1u;   // another bank
             return true;
         }},
        {"repeated instruction", [](const MIR_INST_KRV* m) { return m->auxValue != 0; },
         [](MIR_INST_KRV* m) {
             // Only the first channel is still written, so the others keep what they held before.
             m->auxValue = 0;
             return true;
         }},
        {"MOVIMM into the temporary", [temp](const MIR_INST_KRV* m) { return m->opcode == EU_OP_MOVIMM && m->dstReg == temp; },
         [](MIR_INST_KRV* m) {
             // The constant is stored in the source's register number. Flipping this bit changes a
             // float only slightly: 0.5 would become 0.50390625.
             m->src[0].regNum ^= 0x10000u;
             return true;
         }},
        {"shift into the temporary",
         [temp](const MIR_INST_KRV* m) { return (m->opcode == EU_OP_SHLI || m->opcode == EU_OP_SHRI) && m->dstReg == temp; },
         [](MIR_INST_KRV* m) {
             m->src[1].regNum += 9;
             return true;
         }},
    };
    std::vector<int> present(features.size()), caught(features.size()), spoiled(features.size());
    MirCompareOptions ulps;
    ulps.floatUlps = 4;
    for (uint32_t seed = 0; seed < 80; ++seed) {
        ProgramShape shape = ProgramShape::rewrites();
        shape.structuredLoops = seed % 2 == 0;
        MirKit kit(0xFFFF0500u, shape.subroutines + 1);
        generateProgram(kit, seed, shape);
        ASSERT_TRUE(mirSameResults(kit.shader(), [] {})) << "seed " << seed;
        // The comparison with a tolerance is run as well as the exact one, because each must
        // accept an unchanged program before it can judge a rewritten one.
        ASSERT_TRUE(mirSameResults(kit.shader(), [] {}, ulps)) << "seed " << seed;
        for (size_t f = 0; f < features.size(); ++f) {
            bool any = false;
            forEachInst(kit, [&](MIR_INST_KRV* m) { any = any || features[f].has(m); });
            present[f] += any ? 1 : 0;
            // There is no test for an empty spoil as in the data-flow test, so each feature in
            // this table has to provide one.
            if (!any || spoiled[f] >= 12)
                continue;
            MirKit other(0xFFFF0500u, shape.subroutines + 1);
            generateProgram(other, seed, shape);
            forEachInst(other, [&](MIR_INST_KRV* m) {
                if (features[f].has(m))
                    features[f].spoil(m);
            });
            spoiled[f]++;
            // Uses the exact comparison, without the tolerance, so even a small change in a result
            // counts as seen.
            caught[f] += mirSameResults(kit.shader(), other.shader()) ? 0 : 1;
        }
    }
    for (size_t f = 0; f < features.size(); ++f) {
        EXPECT_GT(present[f], 10) << features[f].what;
        EXPECT_GT(caught[f], 0) << features[f].what << ": spoiled in " << spoiled[f] << " programs, never seen";
    }
}
