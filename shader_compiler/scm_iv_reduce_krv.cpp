// Strength reduction of the dependent induction variables, the rewrite of a
// loop test onto a reduced variable, the reverse rewrite of a basic variable
// through the loop's counter, and the pass that runs them.
//
// A use of a dependent variable j = f x i + a moves onto the reduced
// register only when j's definition is the only one reaching it and i
// cannot have been advanced between them; the loop test moves only when the
// new comparison is proven to give the old one's answer for every value the
// loop's counter takes (known start, step, bound, factor and addend).

#include <cmath>
#include <cstring>

#include "scm_dataflow.h"
#include "scm_dfa.h"
#include "scm_iv.h"
#include "scm_pass_util.h"
#include "scm_redundancy.h"
#include "scm_ssa.h"
#include "scm_webtables.h"

namespace {

u32 addOp(bool integer) { return integer ? EU_OP_IADD : EU_OP_FADD; }
u32 mulOp(bool integer) { return integer ? EU_OP_IMUL32 : EU_OP_FMUL; }
// Returns raw bits, 1 for an integer and 0x3F800000 (1.0f) for a float, so the result can be
// compared directly with an immediate's stored value.
u32 one(bool integer) { return integer ? 1u : 0x3F800000u; }

// True when the entry equals its basic variable: factor one and addend zero, both plain
// immediates. The float mask drops the sign bit, so an addend of 0x80000000 (-0.0) counts as zero,
// while an integer addend must be zero in all 32 bits.
bool identityEntry(const IV_ENTRY_KRV& e) {
    return e.factorKind == SCM_MK_IMM && !e.factorNeg && e.factor == one(e.isInteger) && e.addendKind == SCM_MK_IMM &&
           !e.addendNeg && (e.addend & (e.isInteger ? 0xFFFFFFFFu : 0x7FFFFFFFu)) == 0;
}

// An entry passes when its basicIndex is its own index, so entries derived from another variable
// are refused. Callers dereference the entry and its defInst afterwards without another null test.
bool trueBasic(SCM_SHADER_INFO_KRV* sh, u32 index) {
    const IV_ENTRY_KRV* e = scmIVEntry_krv(sh, index);
    return e != nullptr && e->valid && e->isBasic && e->basicIndex == index && e->defInst != nullptr;
}

// The source of a basic increment that holds the variable (0 or 1).
u32 ivSlot(const MIR_INST_KRV* bi) {
    // Slot 1 is the answer whenever slot 0 does not match, without a check of its own, so bi must
    // be a recognised increment. For r8 = r8 + 4 the result is 0 and the step is src[1]; for r8 =
    // 4 + r8 it is 1 and the step is src[0].
    return bi->src[0].kind == SCM_MK_R && bi->src[0].regNum == bi->dstReg && bi->src[0].modifier == SCM_MIRMOD_NONE
               ? 0u
               : 1u;
}

SCM_IV_OPERAND_KRV operandOf(const MIR_SRC_REG& s) {
    return {s.regNum, s.kind, s.modifier == SCM_MIRMOD_NEG ? 1u : 0u};
}

// Clears the whole source first, so that no index, broadcast bit or modifier of the previous
// operand survives.
void setOperand(MIR_SRC_REG* x, const SCM_IV_OPERAND_KRV& v) {
    std::memset(x, 0, sizeof(*x));
    x->regNum = v.value;
    x->kind = v.kind;
    x->indexReg = 0xFFFF;
    x->modifier = v.neg ? SCM_MIRMOD_NEG : SCM_MIRMOD_NONE;
}

// Visits the sources that may move from the register oldReg defined by
// defInst onto another one: read through slot k of a reader reached by no
// other definition, one register read (no repetition), and, when basic is
// given, no path from the basic variable's update to the reader that
// avoids defInst.
template <class F>
u32 eachMovableUse(SCM_SHADER_INFO_KRV* sh, u32 oldReg, MIR_INST_KRV* defInst, MIR_INST_KRV* basic, F&& f) {
    // The result is 0 when the tables cannot be had or defInst has no definition record for
    // oldReg. Callers test it against zero, so an empty visitor works as a dry run; after a
    // rewrite they mark the tables stale themselves.
    scm_web::Tables t{};
    if (!scm_web::tables(sh, &t))
        return 0;
    const u32 def = scmFindMirRegNoDef_krv(sh, oldReg, defInst, 0);
    if (def >= t.d->count || t.d->defs[def].reg != oldReg)
        return 0;
    // The guard bounds the walk by the number of use records, so a chain that loops back on itself
    // still ends.
    u32 n = 0, guard = 0;
    for (u32 u = t.d->defs[def].firstUse; u != SCM_NONE && u < t.u->count && guard++ <= t.u->count;
         u = t.u->uses[u].nextOfDef) {
        MIR_INST_KRV* U = t.u->uses[u].inst;
        if (!scmIsRealMirInst_krv(U) || U->routineIndex != defInst->routineIndex)
            continue;
        bool only = true;
        u32 d = SCM_NONE, use = SCM_NONE, g = 0;
        for (u32 ok = scmFindFirstDefForUsage_krv(sh, oldReg, U, &d, &use); ok && g < 100000;
             ok = scmFindNextDefForUsage_krv(sh, oldReg, U, &d, &use), ++g)
            if (t.d->defs[d].inst != defInst)
                only = false;
        // Example: with j = 4 * i and i going from 3 to 4, the reduced register becomes 16 right
        // after i's update while j stays 12 until defInst runs again. A reader on a path between
        // the two must keep reading j.
        if (!only || (basic != nullptr && scmIVPathAvoiding_krv(sh, basic, U, defInst)))
            continue;
        for (u32 k = 0; k < 3; ++k) {
            MIR_SRC_REG& s = U->src[k];
            if (!scmMirReadsSlot_krv(U->opcode, k) || s.kind != SCM_MK_R || s.regNum != oldReg || s.indexDef != nullptr)
                continue;
            // A repeated instruction reads one further channel per repetition unless the source is
            // broadcast, and the new register stands for a single channel.
            if (U->auxValue != 0 && !(s.chanBits & SCM_CHAN_BROADCAST))
                continue;
            f(&s);
            n++;
        }
    }
    return n;
}

// Goes from a definition to its entry and from there to the instruction that advances the entry's
// basic variable. Null when defInst belongs to no valid entry; scmReplaceIV_krv then moves uses
// without the path test.
MIR_INST_KRV* basicOfDefInst(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* defInst) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    for (u32 i = 0; s != nullptr && i < s->ivCount; ++i) {
        const IV_ENTRY_KRV* e = scmIVEntry_krv(sh, i);
        if (e->valid && e->defInst == defInst) {
            const IV_ENTRY_KRV* b = scmIVEntry_krv(sh, e->basicIndex);
            return b != nullptr ? b->defInst : nullptr;
        }
    }
    return nullptr;
}

}  // namespace

void scmReplaceIV_krv(SCM_SHADER_INFO_KRV* sh, u32 oldReg, u32 newReg, MIR_INST_KRV* defInst) {
    if (sh == nullptr || defInst == nullptr)
        return;
    MIR_INST_KRV* basic = basicOfDefInst(sh, defInst);
    // When defInst is itself the basic update there is no second instruction that could run
    // between definition and use, so the path test is dropped.
    if (basic == defInst)
        basic = nullptr;
    if (eachMovableUse(sh, oldReg, defInst, basic, [&](MIR_SRC_REG* s) { scmSetSourceRegister_krv(s, newReg, SCM_MK_R); }) != 0)
        sh->infoFlags |= SCM_INF_TABLES_STALE;
}

// For i = i + step and j = f * i + a, computes t = step * f and a start value i * f + a in front
// of the loop, then adds t right after each update of i. With i from 0, step 1, f = 4 and a = 8, t
// is 4 and the new register runs 8, 12, 16, which is 4 * i + 8 for i = 0, 1, 2.
void scmStrengthReduction_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // Taken once, so the entries added below by scmAddIV_krv do not extend this walk.
    const u32 count = s->ivCount;
    for (u32 b = 0; b < count; ++b) {
        if (!trueBasic(sh, b))
            continue;
        MIR_INST_KRV* BI = scmIVEntry_krv(sh, b)->defInst;
        const u32 i = BI->dstReg;
        const SCM_IV_OPERAND_KRV step = operandOf(BI->src[1 - ivSlot(BI)]);
        for (u32 d = count; d-- > 0;) {
            const IV_ENTRY_KRV D = *scmIVEntry_krv(sh, d);
            if (d == b || !D.valid || D.basicIndex != b || D.isBasic || D.reduced || D.defInst == nullptr)
                continue;
            MIR_INST_KRV* DI = D.defInst;
            const bool integer = D.isInteger != 0;
            // Counts with an empty visitor before anything is emitted, so a variable without a
            // movable use costs no instructions in front of the loop.
            const u32 moving = eachMovableUse(sh, DI->dstReg, DI, BI, [](MIR_SRC_REG*) {});
            if (moving == 0)
                continue;
            const u32 r = BI->routineIndex, blk = BI->blockIndex;
            const SCM_IV_OPERAND_KRV f = {D.factor, D.factorKind, D.factorNeg};
            const SCM_IV_OPERAND_KRV a = {D.addend, D.addendKind, D.addendNeg};
            SCM_IV_OPERAND_KRV t = {}, j0 = {}, j = {};
            MIR_INST_KRV* made = nullptr;
            if (scmIVComputeBeforeLoop_krv(sh, r, blk, mulOp(integer), D.flag3, step, f, &t, &made) != SCM_OK ||
                scmIVComputeBeforeLoop_krv(sh, r, blk, mulOp(integer), D.flag3, {i, SCM_MK_R, 0}, f, &j0, &made) !=
                    SCM_OK ||
                scmIVComputeBeforeLoop_krv(sh, r, blk, addOp(integer), D.flag3, j0, a, &j, &made) != SCM_OK)
                continue;   // computations already made only write fresh temporaries
            // The result has to be a plain register that the loop can advance. If it were i
            // itself, the new increment would advance i a second time; a constant t of zero
            // (either float sign) leaves nothing to advance.
            if (j.kind != SCM_MK_R || j.value == i || j.neg ||
                (t.kind == SCM_MK_IMM && (t.value & (integer ? 0xFFFFFFFFu : 0x7FFFFFFFu)) == 0))
                continue;
            // The increment goes directly behind i's own, in the same block, so both registers
            // have taken the same number of steps wherever the block is left.
            MIR_INST_KRV* U = BI;
            if (scmInsertMirInstAutoUpdate_krv(&U, sh, nullptr, 0) != SCM_OK)
                return;
            U->opcode = addOp(integer);
            U->dstReg = j.value;
            U->dstKind = SCM_MK_R;
            U->dstWriteMask = 15;
            U->auxValue = 0;
            if (D.flag3)
                U->mirFlags |= SCM_MIRF_SIGNED;
            setOperand(&U->src[0], j);
            setOperand(&U->src[1], t);
            eachMovableUse(sh, DI->dstReg, DI, BI, [&](MIR_SRC_REG* x) { scmSetSourceRegister_krv(x, j.value, SCM_MK_R); });
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            // The new entry keeps factor, addend and basic index but points at the new increment.
            // Its reduced mark is what scmFindLastDependentIvOfBasic_krv searches for when the
            // loop test is rewritten.
            IV_ENTRY_KRV e = D;
            e.defInst = U;
            e.reduced = 1;
            e.isBasic = 0;
            e.inLoopTest = 0;
            if (scmAddIV_krv(sh, e) < 0)
                return;
        }
    }
}

// Searches from the end, so of several reduced entries the one with the highest index wins.
// SCM_NONE means the variable has none, and its loop test stays.
u32 scmFindLastDependentIvOfBasic_krv(SCM_SHADER_INFO_KRV* sh, u32 basicIndex) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    for (u32 i = s->ivCount; i-- > 0;) {
        const IV_ENTRY_KRV* e = scmIVEntry_krv(sh, i);
        if (e->valid && e->basicIndex == basicIndex && i != basicIndex && e->reduced)
            return i;
    }
    return SCM_NONE;
}

namespace {

// ---------------------------------------------------------------------------
// Proof of a rewritten loop test.
// ---------------------------------------------------------------------------
u32 eval(u32 op, u32 x, u32 y, bool sgn) {
    // The operands are spread over all four channels, so the folded result can be read from
    // channel 0 whichever channels the operation combines.
    V4_tag src[3] = {};
    V4_tag res = {};
    for (u32 c = 0; c < 4; ++c) {
        src[0].v[c] = x;
        src[1].v[c] = y;
    }
    (void)scmComputeResultConstant_krv(op, sgn ? 1 : 0, 0, 0, &res, src);
    return res.v[0];
}

// Integer negation is two's complement, so 5 becomes 0xFFFFFFFB; float negation flips the sign
// bit, so 0x3F800000 becomes 0xBF800000.
u32 modified(u32 v, u32 modifier, bool integer) {
    return modifier == SCM_MIRMOD_NEG ? (integer ? 0u - v : v ^ 0x80000000u) : v;
}

// 1 true, 0 false, -1 not decidable (a NaN or infinity).
int compare(u32 mode, u32 x, u32 y, bool isFloat, bool sgn) {
    int c;
    if (isFloat) {
        const float fx = scmBitsFloat_krv(scmFlush_krv(x)), fy = scmBitsFloat_krv(scmFlush_krv(y));
        if (!std::isfinite(fx) || !std::isfinite(fy))
            return -1;
        c = fx < fy ? -1 : fx > fy ? 1 : 0;
    } else if (sgn) {
        // Signedness changes the order: 0xFFFFFFFF against 1 is less when signed (-1 < 1) and
        // greater when unsigned.
        c = static_cast<i32>(x) < static_cast<i32>(y) ? -1 : x == y ? 0 : 1;
    } else {
        c = x < y ? -1 : x == y ? 0 : 1;
    }
    switch (mode) {
    case SCM_CMP_GT: return c > 0;
    case SCM_CMP_EQ: return c == 0;
    case SCM_CMP_GE: return c >= 0;
    case SCM_CMP_LT: return c < 0;
    case SCM_CMP_NE: return c != 0;
    case SCM_CMP_LE: return c <= 0;
    default: return -1;
    }
}

// The one value the variable of BI enters the loop with (an immediate
// moved into it by the only definition from outside the loop reaching T).
bool entryValue(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* T, MIR_INST_KRV* BI, u32* value) {
    const ROUTINE_KRV* rt = scmGetRoutine_krv(sh, BI->routineIndex);
    const u32 h = scmIVLoopOfBlock_krv(rt, BI->blockIndex);
    const MIR_INST_KRV* outside = nullptr;
    u32 d = SCM_NONE, use = SCM_NONE, g = 0;
    // Looks at the definitions of the variable that reach T. Apart from BI they must all be one
    // real instruction outside the loop; a second one, or one inside, would make the start value
    // depend on the path taken.
    for (u32 ok = scmFindFirstDefForUsage_krv(sh, BI->dstReg, T, &d, &use); ok && g < 100000;
         ok = scmFindNextDefForUsage_krv(sh, BI->dstReg, T, &d, &use), ++g) {
        const MIR_INST_KRV* m = sh->compileState->defs->defs[d].inst;
        if (m == BI)
            continue;
        if (!scmIsRealMirInst_krv(m) || (outside != nullptr && outside != m) || scmIVBlockInLoop_krv(rt, m->blockIndex, h))
            return false;
        outside = m;
    }
    // The move must be unguarded, write one channel of exactly this register and apply no modifier
    // or shift, otherwise the register would not hold the immediate's bits on entry.
    if (outside == nullptr || scmMirGuardReg_krv(outside) != SCM_NONE || outside->auxValue != 0 ||
        outside->dstReg != BI->dstReg || outside->dstKind != SCM_MK_R || outside->dstResultMod != 0 ||
        outside->dstShift != 0 ||
        (outside->opcode != EU_OP_MOVIMM && outside->opcode != EU_OP_FMOV && outside->opcode != EU_OP_MOV) ||
        outside->src[0].kind != SCM_MK_IMM || outside->src[0].modifier != SCM_MIRMOD_NONE)
        return false;
    *value = outside->src[0].regNum;
    return true;
}

// Inputs of the simulation in testsAgree. The five values are raw bits, read as integers or floats
// according to the integer flag; exitOnTrue says which outcome of the test leaves the loop.
struct TestProof {
    u32 start, step, bound, factor, addend;   // the values (immediates)
    u32 vSlot;                                // T's source holding the variable
    bool integer, exitOnTrue;
};

// Runs the loop's counter and the reduced variable as the code computes
// them and compares the old and the new test at every value until the
// loop leaves. false: a difference, no exit within the budget, or a value
// the comparison cannot decide.
bool testsAgree(const MIR_INST_KRV* T, const TestProof& p, u32 newMode, u32 newBound, bool newSigned) {
    const bool isFloat = !p.integer;
    const bool oldSigned = (T->mirFlags & SCM_MIRF_SIGNED) != 0;
    const u32 vMod = T->src[p.vSlot].modifier, nMod = T->src[1 - p.vSlot].modifier;
    // Folds t and the start value in the same order as scmStrengthReduction_krv computes them,
    // with no shader or insertion point given. If any result is not an immediate, the proof fails.
    u32 used = 0;
    SCM_IV_OPERAND_KRV t{}, j0{}, j{};
    scmInsertComputeIvInst_krv(nullptr, nullptr, mulOp(p.integer), 0, {p.step, SCM_MK_IMM, 0},
                               {p.factor, SCM_MK_IMM, 0}, &t, &used);
    scmInsertComputeIvInst_krv(nullptr, nullptr, mulOp(p.integer), 0, {p.start, SCM_MK_IMM, 0},
                               {p.factor, SCM_MK_IMM, 0}, &j0, &used);
    scmInsertComputeIvInst_krv(nullptr, nullptr, addOp(p.integer), 0, j0, {p.addend, SCM_MK_IMM, 0}, &j, &used);
    if (t.kind != SCM_MK_IMM || j.kind != SCM_MK_IMM)
        return false;
    u32 v = p.start, jv = j.value;
    const u32 n = modified(p.bound, nMod, p.integer);
    // Example: i from 0, step 1, test i < 10, factor 4, addend 8 and new bound 48. Both tests hold
    // for 0 < 10 and 8 < 48 and stay equal until 10 < 10 and 48 < 48 both fail, which is the exit
    // when the loop continues on true.
    for (u32 k = 0; k < 65536u; ++k) {
        const u32 vv = modified(v, vMod, p.integer);
        const int before = p.vSlot == 0 ? compare(T->compareMode, vv, n, isFloat, oldSigned)
                                        : compare(T->compareMode, n, vv, isFloat, oldSigned);
        const int after = p.vSlot == 0 ? compare(newMode, jv, newBound, isFloat, newSigned)
                                       : compare(newMode, newBound, jv, isFloat, newSigned);
        if (before < 0 || before != after)
            return false;
        if ((before == 1) == p.exitOnTrue)
            return true;
        // Both values advance by repeated addition, as the loop does it, so float rounding and
        // integer wraparound show up here as they would at run time.
        v = eval(addOp(p.integer), v, p.step, false);
        jv = eval(addOp(p.integer), jv, t.value, false);
    }
    return false;
}

// Accepts an unmodified immediate, whose bits are kept in regNum. On false, v is left untouched.
bool immediateOf(const MIR_SRC_REG& s, u32* v) {
    if (s.kind != SCM_MK_IMM || s.modifier != SCM_MIRMOD_NONE)
        return false;
    *v = s.regNum;
    return true;
}

}  // namespace

i32 scmLinearTestReplacement_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->ivCount == 0)
        return SCM_OK;
    for (u32 ri = 0; ri < sh->routineCount; ++ri) {
        ROUTINE_KRV* rt = &s->routines[ri];
        if (rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            MIR_INST_KRV* T = blk->lastMir;
            if (blk->unreachable || T == nullptr || (T->opcode != EU_OP_B_2SRC && T->opcode != EU_OP_IB) ||
                T->compareMode == SCM_CMP_NONE || T->compareMode >= SCM_CMP_ALWAYS)
                continue;
            if ((T->src[0].modifier != SCM_MIRMOD_NONE && T->src[0].modifier != SCM_MIRMOD_NEG) ||
                (T->src[1].modifier != SCM_MIRMOD_NONE && T->src[1].modifier != SCM_MIRMOD_NEG))
                break;   // the rest of the routine keeps its tests
            // Only the exit test at the head of a loop: the values its
            // variable takes are the counter's run up to the exit.
            if (scmIVLoopOfBlock_krv(rt, b) != b || scmMirGuardReg_krv(T) != SCM_NONE || T->branchTarget == nullptr)
                continue;
            const bool targetInside = scmIVBlockInLoop_krv(rt, T->branchTarget->blockIndex, b) != 0;
            const bool fallInside = blk->succ[0] != SCM_NONE && scmIVBlockInLoop_krv(rt, blk->succ[0], b) != 0;
            // Exactly one of the two ways must leave the loop. If both stay inside or both leave,
            // the test does not decide the exit and there is no run of values to compare.
            if (targetInside == fallInside)
                continue;
            // Tries the bound in either slot, so i < 10 and 10 > i are both handled. A continue
            // below tries the other slot, while a break gives up on this test.
            for (u32 sIdx = 0; sIdx < 2; ++sIdx) {
                const u32 vSlot = 1 - sIdx;
                const MIR_SRC_REG& v = T->src[vSlot];
                TestProof p = {};
                if (!immediateOf(T->src[sIdx], &p.bound) || !scmIVPlainReg_krv(v))
                    continue;
                const u32 vi = scmFindIV_krv(sh, T, v.regNum, SCM_MK_R);
                if (vi == SCM_NONE || !trueBasic(sh, vi))
                    continue;
                const IV_ENTRY_KRV V = *scmIVEntry_krv(sh, vi);
                MIR_INST_KRV* BI = V.defInst;
                // The variable must be advanced in the loop that T heads, not in a nested one, and
                // the integer branch goes with an integer variable.
                if (scmIVLoopOfBlock_krv(rt, BI->blockIndex) != b || (T->opcode == EU_OP_IB) != (V.isInteger != 0))
                    break;
                const u32 di = scmFindLastDependentIvOfBasic_krv(sh, vi);
                if (di == SCM_NONE)
                    break;
                const IV_ENTRY_KRV D = *scmIVEntry_krv(sh, di);
                p.integer = V.isInteger != 0;
                p.vSlot = vSlot;
                p.exitOnTrue = !targetInside;
                if (D.factorKind != SCM_MK_IMM || D.addendKind != SCM_MK_IMM || D.factorNeg || D.addendNeg ||
                    !immediateOf(BI->src[1 - ivSlot(BI)], &p.step) || !entryValue(sh, T, BI, &p.start))
                    break;
                if (p.integer && (v.modifier != SCM_MIRMOD_NONE))
                    break;
                p.factor = D.factor;
                p.addend = D.addend;
                // The bound in the reduced variable's terms, folded.
                u32 used = 0;
                SCM_IV_OPERAND_KRV nf{}, nb{};
                // Maps the bound like the variable: 10 with factor 4 and addend 8 becomes 48. With
                // no insertion point given, a bound that does not fold ends the attempt.
                scmInsertComputeIvInst_krv(sh, nullptr, mulOp(p.integer), D.flag3,
                                           {p.bound, SCM_MK_IMM, T->src[sIdx].modifier == SCM_MIRMOD_NEG ? 1u : 0u},
                                           {p.factor, SCM_MK_IMM, 0}, &nf, &used);
                scmInsertComputeIvInst_krv(sh, nullptr, addOp(p.integer), D.flag3, nf, {p.addend, SCM_MK_IMM, 0}, &nb,
                                           &used);
                if (nb.kind != SCM_MK_IMM)
                    break;
                bool flip = false;
                // A negative factor reverses the order: with factor -2 and addend 0, i < 10
                // becomes j > -20. A negated variable reverses it once more, while equality tests
                // have no direction. The proof below still has the last word.
                if (T->compareMode != SCM_CMP_EQ && T->compareMode != SCM_CMP_NE) {
                    flip = (p.factor & 0x80000000u) != 0;
                    if (v.modifier == SCM_MIRMOD_NEG)
                        flip = !flip;
                }
                const u32 mode = flip ? scmRevertCmpOp(T->compareMode) : T->compareMode;
                // The integer branch is emitted as a signed comparison, so the proof has to run
                // the new test as signed even if the old one was unsigned.
                const bool newSigned = T->opcode == EU_OP_IB ? true : (T->mirFlags & SCM_MIRF_SIGNED) != 0;
                // The bound was read with its modifier: it is folded in now.
                TestProof q = p;
                if (!testsAgree(T, q, mode, nb.value, newSigned))
                    break;
                // T is changed after the proof has succeeded and not before. Both modifiers are
                // cleared because the new operands already hold final values.
                scmSetSourceRegister_krv(&T->src[sIdx], nb.value, SCM_MK_IMM);
                T->src[sIdx].modifier = SCM_MIRMOD_NONE;
                scmSetSourceRegister_krv(&T->src[vSlot], D.defInst->dstReg, SCM_MK_R);
                T->src[vSlot].modifier = SCM_MIRMOD_NONE;
                if (T->opcode == EU_OP_IB)
                    T->mirFlags |= SCM_MIRF_SIGNED;
                T->compareMode = mode;
                sh->infoFlags |= SCM_INF_TABLES_STALE;
                break;
            }
        }
    }
    return SCM_OK;
}

// Replaces i = i + step by i = start + step * counter, so i no longer reads its own previous
// value. With start 5, step 3 and a counter that reads 1, 2, 3 after its update, i becomes 8, 11,
// 14, the same as by repeated addition.
void scmUnStrengthReduction_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh != nullptr ? sh->compileState : nullptr;
    if (s == nullptr)
        return;
    const u32 count = s->ivCount;
    for (u32 b = 0; b < count; ++b) {
        if (!trueBasic(sh, b) || scmIVEntry_krv(sh, b)->inLoopTest)
            continue;
        const IV_ENTRY_KRV B = *scmIVEntry_krv(sh, b);
        MIR_INST_KRV* BI = B.defInst;
        const bool integer = B.isInteger != 0;
        for (u32 c = 0; c < count; ++c) {
            if (c == b || !trueBasic(sh, c))
                continue;
            const IV_ENTRY_KRV C = *scmIVEntry_krv(sh, c);
            MIR_INST_KRV* TI = C.defInst;
            if (!C.inLoopTest || !identityEntry(C) || C.isInteger != B.isInteger ||
                TI->routineIndex != BI->routineIndex || TI->blockIndex != BI->blockIndex)
                continue;
            // The counter advances by one in the same block, before BI, from 0.
            bool before = false;
            // The counter must already be advanced when BI runs. Otherwise it would read 0 in the
            // first iteration and i would lag one step behind.
            for (MIR_INST_KRV* m = TI->next; m != nullptr && m->blockIndex == BI->blockIndex; m = m->next)
                if (m == BI) {
                    before = true;
                    break;
                }
            u32 cStep = 0, cStart = 0;
            if (!before || !immediateOf(TI->src[1 - ivSlot(TI)], &cStep) || cStep != one(integer) ||
                !entryValue(sh, TI, TI, &cStart) || (cStart & (integer ? 0xFFFFFFFFu : 0x7FFFFFFFu)) != 0)
                continue;
            const u32 r = BI->routineIndex, blk = BI->blockIndex;
            // i's value entering the loop, kept in a fresh temporary.
            MIR_INST_KRV* copy = nullptr;
            if (scmInsertMirOutSideLoop_krv(sh, &copy, r, blk) != SCM_OK)
                break;
            const u32 saved = 4u * (++scmPassTempCounter(s)) - SCM_PASS_TEMP_BIAS;
            copy->opcode = EU_OP_FMOV;
            copy->dstReg = saved;
            copy->dstKind = SCM_MK_R;
            copy->dstWriteMask = 15;
            copy->auxValue = 0;
            setOperand(&copy->src[0], {BI->dstReg, SCM_MK_R, 0});
            const u32 iSlot = ivSlot(BI);
            // The step is read before BI's sources are overwritten further down.
            SCM_IV_OPERAND_KRV step = operandOf(BI->src[1 - iSlot]);
            SCM_IV_OPERAND_KRV counter = {TI->dstReg, SCM_MK_R, 0};
            SCM_IV_OPERAND_KRV prod{};
            u32 used = 0;
            // The first call has no insertion point and succeeds when the product needs no
            // instruction. If prod stays empty, a multiply is placed in front of BI, where the
            // counter has its new value.
            scmInsertComputeIvInst_krv(sh, nullptr, mulOp(integer), B.flag3, step, counter, &prod, &used);
            if (prod.kind == SCM_NONE) {
                MIR_INST_KRV* at = BI;
                if (scmInsertMirInstAutoUpdate_krv(&at, sh, nullptr, 1) != SCM_OK)
                    break;
                scmInsertComputeIvInst_krv(sh, at, mulOp(integer), B.flag3, step, counter, &prod, &used);
            }
            setOperand(&BI->src[iSlot], {saved, SCM_MK_R, 0});
            setOperand(&BI->src[1 - iSlot], prod);
            BI->opcode = addOp(integer);
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            break;
        }
    }
}

i32 scmInductionVariableRemoval_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh != nullptr ? sh->compileState : nullptr;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    i32 r = scmBuildInductionVariableSet_krv(sh);
    // The set is built on fresh tables; what it computes in front of loops
    // is a rewrite (the marks of the recognised definitions are not).
    u8 changed = sh->infoFlags & SCM_INF_TABLES_STALE;
    const u64 bits = sh->optionFlags;
    // Either loop option switches off both rewrites, but the cleanup below still runs.
    if (r >= 0 && !(bits & SCM_OPT_BIT(SCM_OPT_LOOP_SPLIT)) && !(bits & SCM_OPT_BIT(SCM_OPT_LOOP_COUNTER))) {
        if (bits & SCM_OPT_BIT(SCM_OPT_STRENGTH_REDUCTION)) {
            scmStrengthReduction_krv(sh);
            changed |= sh->infoFlags & SCM_INF_TABLES_STALE;
            // The test replacement reads the reaching definitions of the
            // instructions as they now stand.
            if (changed)
                r = scmIVRebuildWebs_krv(sh);
        }
        if (r >= 0) {
            r = scmLinearTestReplacement_krv(sh);
            changed |= sh->infoFlags & SCM_INF_TABLES_STALE;
        }
    }
    // Reached on success and on failure alike, so the tables built here are released on each path.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    scmFreeRoutineFlowSpace(sh);
    scmFreeWebsDefsUsesSpace(sh);
    scmFreeIVList_krv(sh);
    // The stale mark is set again from what was collected along the way, so a run without any
    // rewrite leaves it clear.
    sh->infoFlags = static_cast<u8>((sh->infoFlags & ~SCM_INF_TABLES_STALE) | changed);
    return r;
}
