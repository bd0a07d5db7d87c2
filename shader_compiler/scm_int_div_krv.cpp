// Integer division: the EU has no divide, so udiv and idiv expand into a
// float-reciprocal estimate of the quotient, a second estimate from the
// remainder and one predicated correction, per channel. A zero divisor gives
// 0xFFFFFFFF for quotient and remainder; signed division truncates toward
// zero (the remainder takes the dividend's sign). A further unsigned worker,
// which no dispatch row selects, puts each channel's general sequence behind
// a branch on a 16-bit product of the operands, in two copies of which the
// branch skips one. A step that fails ends the worker with 0.

#include <initializer_list>

#include "scm_dispatch.h"
#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_translate.h"

namespace {

constexpr u32 kDivPred = 4353;     // correction and divisor-nonzero tests of udiv
constexpr u32 kSignPred = 4352;    // sign tests of idiv
constexpr u32 kFloatToInt = 0x47C0u, kIntToFloat = 0x07C0u;

VSSOURCE_tag imm(u32 v) {
    VSSOURCE_tag s = scmImmSource_krv(v, v, v, v);
    for (u32 k = 0; k < 4; ++k)
        s.swizzle[k] = 0;
    return s;
}
VSSOURCE_tag tmp(u32 t, u32 c) { return scmTempSource_krv(t, c, c, c, c); }
VSSOURCE_tag pred(u32 reg) {
    VSSOURCE_tag p = scmTempSource_krv(reg);
    p.regKind = SCM_HK_PREDICATE;
    return p;
}
VSSOURCE_tag narrowed(VSSOURCE_tag s, u32 c) {
    const u32 sel = s.swizzle[c] & 3u;
    for (u32 k = 0; k < 4; ++k)
        s.swizzle[k] = sel;
    return s;
}

// Emits the steps of an expansion from one base descriptor; the first
// failing step makes every later one a no-op and is reported by ok().
struct Steps {
    SCM_COMPILERINFO_KRV* ci;
    const INSTR_DESCRIPTOR* base;
    MIR_INST_KRV** cursor;
    bool failed = false;

    INSTR_DESCRIPTOR make(u32 kind, u32 reg, u32 mask) const {
        INSTR_DESCRIPTOR w = *base;
        w.predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
        w.dst[0] = VSDESTINATION_tag{0, reg, kind, mask, 0, 0, 0, 0};
        w.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
        w.auxValue = 0;
        w.auxBits = 0;
        return w;
    }
    // Sources of a step (none relatively addressed: see direct()).
    void sources(INSTR_DESCRIPTOR* w, std::initializer_list<VSSOURCE_tag> s) const {
        w->operandMask = SCM_OPMASK_DST0;
        u32 n = 0;
        for (const VSSOURCE_tag& v : s) {
            w->src[n] = v;
            w->src[SCM_HIR_SLOT_REL_LAST + n] = VSSOURCE_tag{};
            w->src[SCM_HIR_SLOT_REL_FIRST + n] = VSSOURCE_tag{};
            w->operandMask |= SCM_OPMASK_SRC(n);
            ++n;
        }
    }
    void run(u32 r) {
        if (r == 0)
            failed = true;
    }
    // word dst := a (op) b on the given destination.
    void op2(u32 word, INSTR_DESCRIPTOR w, const VSSOURCE_tag& a, const VSSOURCE_tag& b, bool sign = false) {
        if (failed)
            return;
        sources(&w, {a, b});
        run(sign ? scm2OP_ALU_Sign_krv(ci, &w, word, cursor) : scm2OP_ALU_krv(ci, &w, word, cursor));
    }
    void op1(u32 word, INSTR_DESCRIPTOR w, const VSSOURCE_tag& a) {
        if (failed)
            return;
        sources(&w, {a});
        run(scmScalar_ALU_krv(ci, &w, word, cursor));
    }
    void sel(INSTR_DESCRIPTOR w, const VSSOURCE_tag& a, const VSSOURCE_tag& b, u32 predicate) {
        if (failed)
            return;
        sources(&w, {a, b, pred(predicate)});
        run(scm3OP_ALU_krv(ci, &w, EU_OP_SEL, cursor));
    }
    void convert(u32 word, INSTR_DESCRIPTOR w, const VSSOURCE_tag& a) {
        if (word == EU_OP_FLTFX)
            w.dst[0].resultMod |= SCM_RESMOD_SATURATE;
        op2(word, w, a, imm(word == EU_OP_FLTFX ? kFloatToInt : kIntToFloat));
    }
    // The full product of a and b: high half into hi.c, low half into lo.c.
    void mul(u32 hi, u32 lo, u32 c, const VSSOURCE_tag& a, const VSSOURCE_tag& b) {
        if (failed)
            return;
        INSTR_DESCRIPTOR w = make(SCM_HK_TEMP, hi, 1u << c);
        w.dst[1] = VSDESTINATION_tag{0, lo, SCM_HK_TEMP, 1u << c, 0, 0, 0, 0};
        sources(&w, {a, b});
        run(scmCommonMul32_krv(ci, &w, cursor, 1));
    }
    u32 ok() const { return failed ? 0u : 1u; }
};

// A relatively addressed source is read once into a temporary, so that the
// steps, which place it in other source slots, need no relative registers.
u32 direct(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 n) {
    if (!(hir->src[n].relFlags & (SCM_REL_RELATIVE | SCM_REL_REGNUM | SCM_REL_FIRST_INDEX)))
        return 1;
    const u32 t = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = *hir;
    w.predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
    scmSetTempDestination_krv(&w, t, 0xF);
    w.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
    w.src[0] = hir->src[n];
    w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST + n];
    w.src[SCM_HIR_SLOT_REL_FIRST] = hir->src[SCM_HIR_SLOT_REL_FIRST + n];
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    w.auxValue = 0;
    if (scmFMovWorker_krv(ci, &w, cursor) == 0)
        return 0;
    hir->src[n] = scmTempSource_krv(t);
    hir->src[SCM_HIR_SLOT_REL_LAST + n] = VSSOURCE_tag{};
    hir->src[SCM_HIR_SLOT_REL_FIRST + n] = VSSOURCE_tag{};
    return 1;
}

INSTR_DESCRIPTOR predicated(INSTR_DESCRIPTOR w, u32 reg, u32 c) {
    w.predFlags = SCM_HIRPRED_PRESENT;
    w.predReg = reg;
    w.predSwizzle = c * 0x55u;
    return w;
}

// The general sequence of one channel c (every instruction writes c only):
// two reciprocal estimates, one predicated correction, then the selection
// into QO.c and RO.c (FMOVs for an immediate divisor, SELs against a zero
// register divisor). t holds the thirteen temporaries in role order.
enum UdivTemp : u32 { Q, R, Q1, NF, DF, RC, NH, PH, PL, E, RF, QO, RO, kUdivTemps };

void generalChannel(Steps& s, const u32 (&t)[kUdivTemps], u32 c, const VSSOURCE_tag& N, const VSSOURCE_tag& D,
                    bool immDivisor, u32 wm0, u32 wm1) {
    const u32 bit = 1u << c;
    auto T = [&](u32 role) { return s.make(SCM_HK_TEMP, t[role], bit); };
    auto V = [&](u32 role) { return tmp(t[role], c); };
    // First estimate from the dividend with its low 8 bits cleared (exact as a float).
    s.op1(EU_OP_MOVIMM, T(NH), imm(0xFFFFFF00u));
    s.op2(EU_OP_AND, T(NH), N, V(NH));
    s.convert(EU_OP_FXTFL, T(NF), V(NH));
    s.convert(EU_OP_FXTFL, T(DF), D);
    s.op1(EU_OP_RCP, T(RC), V(DF));
    s.op2(EU_OP_ISUBI, T(RC), V(RC), imm(3));   // a reciprocal slightly below 1 / D
    s.op2(EU_OP_FMUL, T(E), V(NF), V(RC));
    s.convert(EU_OP_FLTFX, T(Q), V(E));
    s.mul(t[PH], t[PL], c, V(Q), D);
    s.op2(EU_OP_ISUB, T(R), N, V(PL));
    // Second estimate from the remainder.
    s.convert(EU_OP_FXTFL, T(RF), V(R));
    s.op2(EU_OP_FMUL, T(E), V(RF), V(RC));
    s.convert(EU_OP_FLTFX, T(Q1), V(E));
    s.op2(EU_OP_IADD, T(Q), V(Q), V(Q1));
    s.mul(t[PH], t[PL], c, V(Q1), D);
    s.op2(EU_OP_ISUB, T(R), V(R), V(PL));
    // One correction: R >= D.
    INSTR_DESCRIPTOR p = s.make(SCM_HK_PREDICATE, kDivPred, bit);
    p.control = SCM_CMP_GE;
    s.op2(EU_OP_ICMP, p, V(R), D);
    s.op2(EU_OP_IADD, predicated(T(Q), kDivPred, c), V(Q), imm(1));
    s.op2(EU_OP_ISUB, predicated(T(R), kDivPred, c), V(R), D);
    if (immDivisor) {
        if (wm0 & bit)
            s.op1(EU_OP_FMOV, T(QO), V(Q));
        if (wm1 & bit)
            s.op1(EU_OP_FMOV, T(RO), V(R));
        return;
    }
    INSTR_DESCRIPTOR nz = s.make(SCM_HK_PREDICATE, kDivPred, bit);
    nz.control = SCM_CMP_NE;
    s.op2(EU_OP_ICMPI, nz, D, imm(0));
    if (wm0 & bit)
        s.sel(T(QO), V(Q), imm(0xFFFFFFFFu), kDivPred);
    if (wm1 & bit)
        s.sel(T(RO), V(R), imm(0xFFFFFFFFu), kDivPred);
}

}  // namespace

u32 scmUdiv_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0S1_krv(ci, hir); }
u32 scmIdiv_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmValidate_D1S0S1_krv(ci, hir); }

namespace {

constexpr u32 kProductPred = 3073;   // the branched expansion's product test
constexpr u32 kBranchOperand = 4096; // operand of an unconditional branch

void branchTarget(MIR_INST_KRV* branch, MIR_INST_KRV* target) {
    branch->branchTarget = target;
    target->mirFlags |= SCM_MIRF_BRANCH_TARGET;
}

// The general sequence of channel c behind a branch on a product of the
// operands: IMUL16 and IMAC16 form it in P.c, ICMPI tests it against zero;
// IFANY skips a first copy of the sequence, which ends with a B over the
// second copy. Both copies compute the same, so the division is exact
// whichever runs.
void branchedChannel(Steps& s, const u32 (&t)[kUdivTemps], u32 product, u32 c, const VSSOURCE_tag& N,
                     const VSSOURCE_tag& D, bool immDivisor, u32 wm0, u32 wm1) {
    const u32 bit = 1u << c;
    INSTR_DESCRIPTOR p = s.make(SCM_HK_TEMP, product, bit);
    s.op2(EU_OP_IMUL16, p, N, D);
    s.op2(EU_OP_IMAC16, p, N, D);
    INSTR_DESCRIPTOR test = s.make(SCM_HK_PREDICATE, kProductPred, bit);
    test.control = SCM_CMP_NE;
    s.op2(EU_OP_ICMPI, test, tmp(product, c), imm(0));
    if (s.failed)
        return;
    INSTR_DESCRIPTOR w = s.make(SCM_HK_TEMP, 0, 1);
    w.dst[0].writeMask = 0;
    w.operandMask = SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    w.control = SCM_CMP_NE;
    w.src[0] = pred(kProductPred);
    for (u32 k = 0; k < 4; ++k)
        w.src[0].swizzle[k] = c;
    w.src[1] = imm(0);
    MIR_INST_KRV* skip = *s.cursor;
    s.run(scmGenerateBranch_krv(s.ci, &w, s.cursor, EU_OP_IFANY, nullptr));
    generalChannel(s, t, c, N, D, immDivisor, wm0, wm1);
    if (s.failed)
        return;
    w.control = SCM_CMP_ALWAYS;
    w.src[0] = scmTempSource_krv(kBranchOperand);
    w.src[1] = scmTempSource_krv(kBranchOperand);
    MIR_INST_KRV* over = *s.cursor;
    s.run(scmGenerateBranch_krv(s.ci, &w, s.cursor, EU_OP_B_2SRC, nullptr));
    if (s.failed)
        return;
    branchTarget(skip, *s.cursor);
    generalChannel(s, t, c, N, D, immDivisor, wm0, wm1);
    if (!s.failed)
        branchTarget(over, *s.cursor);
}

// Unsigned division: the immediate special cases per channel, the general
// sequence (behind the product branch when `branched`) for the others, then
// the moves into the destinations.
u32 udivExpansion(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, bool branched) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const bool immDivisor = hir->src[1].regKind == SCM_HK_IMMEDIATE;
    u32 d[4] = {};
    for (u32 c = 0; c < 4 && immDivisor; ++c)
        d[c] = hir->src[1].imm[hir->src[1].swizzle[c] & 3u];
    if (scmMirGenericImmPatch_krv(ci, hir, 0, cursor) == 0 || scmMirGenericImmPatch_krv(ci, hir, 1, cursor) == 0 ||
        direct(ci, hir, cursor, 0) == 0 || direct(ci, hir, cursor, 1) == 0)
        return 0;
    u32 t[kUdivTemps];
    for (u32& n : t)
        n = scmNextTmpRegNo_krv(sh);
    const u32 product = branched ? scmNextTmpRegNo_krv(sh) : 0u;
    const u32 wm0 = hir->dst[0].writeMask & 15u, wm1 = hir->dst[1].writeMask & 15u;
    Steps s{ci, hir, cursor};
    for (u32 c = 0; c < 4; ++c) {
        const u32 bit = 1u << c;
        if (!((wm0 | wm1) & bit))
            continue;
        const VSSOURCE_tag N = narrowed(hir->src[0], c), D = narrowed(hir->src[1], c);
        auto T = [&](u32 role) { return s.make(SCM_HK_TEMP, t[role], bit); };
        if (immDivisor && (d[c] == 0 || (d[c] & (d[c] - 1)) == 0)) {
            if (d[c] == 0) {
                if (wm0 & bit)
                    s.op1(EU_OP_MOVIMM, T(QO), imm(0xFFFFFFFFu));
                if (wm1 & bit)
                    s.op1(EU_OP_MOVIMM, T(RO), imm(0xFFFFFFFFu));
            } else if (d[c] == 1) {
                s.op1(EU_OP_MOV, T(QO), N);
                s.op1(EU_OP_MOVIMM, T(RO), imm(0));
            } else {
                const u32 k = static_cast<u32>(__builtin_ctz(d[c]));
                s.op2(EU_OP_SHRI, T(QO), N, imm(k));
                s.op2(EU_OP_AND, T(RO), N, imm(d[c] - 1));
            }
            continue;
        }
        if (branched)
            branchedChannel(s, t, product, c, N, D, immDivisor, wm0, wm1);
        else
            generalChannel(s, t, c, N, D, immDivisor, wm0, wm1);
    }
    for (u32 n = 0; n < 2; ++n) {
        if (hir->dst[n].writeMask == 0)
            continue;
        INSTR_DESCRIPTOR w = *hir;
        w.dst[0] = hir->dst[n];
        w.src[SCM_HIR_SLOT_REL_DST] = n == 0 ? hir->src[SCM_HIR_SLOT_REL_DST] : VSSOURCE_tag{};
        w.auxValue = 0;
        if (s.failed)
            break;
        s.sources(&w, {scmTempSource_krv(t[n == 0 ? QO : RO])});
        s.run(scmFMovWorker_krv(ci, &w, cursor));
    }
    return s.ok();
}

}  // namespace

u32 scmUdivWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return udivExpansion(ci, hir, cursor, false);
}

u32 scmBranch16BitUdivWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return udivExpansion(ci, hir, cursor, true);
}

u32 scmIdivWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    if (scmMirGenericImmPatch_krv(ci, hir, 0, cursor) == 0 || scmMirGenericImmPatch_krv(ci, hir, 1, cursor) == 0 ||
        direct(ci, hir, cursor, 0) == 0 || direct(ci, hir, cursor, 1) == 0)
        return 0;
    enum { QA, RA, MN, SN, MD, SD, G, H, kTemps };
    u32 t[kTemps];
    for (u32& n : t)
        n = scmNextTmpRegNo_krv(sh);
    Steps s{ci, hir, cursor};
    auto T = [&](u32 role) { return s.make(SCM_HK_TEMP, t[role], 0xF); };
    auto V = [&](u32 role) { return scmTempSource_krv(t[role]); };
    // Magnitude (as an unsigned number: 2^31 for the most negative) and sign word of each operand.
    const struct {
        VSSOURCE_tag x;
        u32 m, sign, neg;
    } ops[2] = {{hir->src[0], MN, SN, G}, {hir->src[1], MD, SD, H}};
    for (const auto& o : ops) {
        s.op2(EU_OP_AND, T(o.m), o.x, imm(0x7FFFFFFFu));
        s.op2(EU_OP_AND, T(o.sign), o.x, imm(0x80000000u));
        s.op2(EU_OP_NOR, T(o.neg), o.x, o.x);
        s.op2(EU_OP_IADD, T(o.neg), V(o.neg), imm(1));
        INSTR_DESCRIPTOR p = s.make(SCM_HK_PREDICATE, kSignPred, 0xF);
        p.control = SCM_CMP_NE;
        s.op2(EU_OP_ICMP, p, V(o.sign), imm(0));
        s.sel(T(o.m), V(o.neg), V(o.m), kSignPred);
    }
    if (!s.failed) {
        INSTR_DESCRIPTOR u = *hir;
        u.dst[0] = VSDESTINATION_tag{0, t[QA], SCM_HK_TEMP, 0xF, 0, 0, 0, 0};
        u.dst[1] = VSDESTINATION_tag{0, t[RA], SCM_HK_TEMP, 0xF, 0, 0, 0, 0};
        u.src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
        u.predFlags &= static_cast<u16>(~(SCM_HIRPRED_PRESENT | SCM_HIRPRED_NEGATE));
        s.sources(&u, {V(MN), V(MD)});
        s.run(scmUdivWorker_krv(ci, &u, cursor));
    }
    s.op2(EU_OP_XOR, T(SN), V(SN), V(SD));   // the quotient's sign
    // Signed quotient in G: negated when exactly one operand is negative.
    s.op2(EU_OP_NOR, T(G), V(QA), V(QA));
    s.op2(EU_OP_IADD, T(G), V(G), imm(1));
    INSTR_DESCRIPTOR p = s.make(SCM_HK_PREDICATE, kSignPred, 0xF);
    p.control = SCM_CMP_NE;
    s.op2(EU_OP_ICMP, p, V(SN), imm(0));
    s.sel(T(G), V(G), V(QA), kSignPred);
    // Signed remainder in H: the dividend's sign (the quotient's sign differs from the divisor's).
    s.op2(EU_OP_NOR, T(H), V(RA), V(RA));
    s.op2(EU_OP_IADD, T(H), V(H), imm(1));
    s.op2(EU_OP_ICMP, p, V(SN), V(SD));
    s.sel(T(H), V(H), V(RA), kSignPred);
    // A zero divisor gives all ones in both results.
    s.op2(EU_OP_ICMP, p, V(MD), imm(0));
    for (u32 n = 0; n < 2; ++n) {
        if (hir->dst[n].writeMask == 0)
            continue;
        INSTR_DESCRIPTOR w = *hir;
        w.dst[0] = hir->dst[n];
        w.src[SCM_HIR_SLOT_REL_DST] = n == 0 ? hir->src[SCM_HIR_SLOT_REL_DST] : VSSOURCE_tag{};
        w.auxValue = 0;
        s.sel(w, V(n == 0 ? G : H), imm(0xFFFFFFFFu), kSignPred);
    }
    return s.ok();
}
