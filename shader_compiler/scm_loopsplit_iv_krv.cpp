// Loop splitting, first step: the basic induction variables of a loop body
// reduced to the loop counter. Every other basic variable K becomes derived
// from the counter P: at the top of the body K = t4 + t5 x P, with t4 and
// t5 computed in front of the loop from the starts and steps of K and P, and
// K's own update runs once, on the way out of a loop that ran. The counter's
// update moves just before the loop end.
//
// Only float variables are derived: an integer one recomputed through a
// reciprocal and float arithmetic is not exact (a step of 3, values above
// 2^24), so a body with one is left alone. The rewrite is done only where it
// keeps every value: the counter is the register the loop-start test
// compares and is its update's source 0, and no variable is read in the body
// after its update in a way the rewrite cannot follow.

#include "scm_dfa.h"
#include "scm_loopcounter.h"
#include "scm_loopsplit.h"
#include "scm_regmap.h"

namespace {

constexpr u32 kMaxDerived = 8;

MIR_SRC_REG operand(u32 kind, u32 value) { return scmLoopSplitOperand_krv(kind, value); }
u32 channelReg(u32 reg, u32 c) { return scmLoopSplitChannelReg_krv(reg, c); }
bool guarded(const MIR_INST_KRV* m) { return scmLoopSplitGuarded_krv(m); }

// How `y` reads general register `reg`: 0 not at all, 1 only as a whole
// scalar operand (regNum == reg on one channel, or broadcast), 2 otherwise
// (a channel of a repeated read, or as an index).
u32 readsRegister(const MIR_INST_KRV* y, u32 reg) {
    u32 how = 0;
    const u32 reps = (y->auxValue & 3u) + 1u;
    for (u32 s = 0; s < 3; ++s) {
        const MIR_SRC_REG& src = y->src[s];
        if ((src.kind == SCM_MK_R_I || src.kind == SCM_MK_R_XS) && src.indexKind == SCM_MK_R && src.regNum == reg)
            return 2;
        if (src.kind != SCM_MK_R || !scmLoopSplitSourceRead_krv(y, s))
            continue;
        const bool bcast = (src.chanBits & SCM_CHAN_BROADCAST) != 0;
        for (u32 c = 0; c < reps; ++c) {
            if (SKIP_SRC_BY_MASK(y, s, c) || channelReg(src.regNum, bcast ? 0u : c) != reg)
                continue;
            if (src.regNum != reg || (c > 0 && !bcast))
                return 2;
            how = 1;
        }
    }
    if ((y->dstKind == SCM_MK_R_I || y->dstKind == SCM_MK_R_XS) && y->dstIndexKind == SCM_MK_R && y->dstReg == reg)
        return 2;
    return how;
}

void rereadAs(MIR_INST_KRV* y, u32 reg, u32 with) {
    for (u32 s = 0; s < 3; ++s)
        if (y->src[s].kind == SCM_MK_R && y->src[s].regNum == reg && scmLoopSplitSourceRead_krv(y, s))
            y->src[s].regNum = with;
}

struct Var {
    IV_ENTRY_KRV* iv;
    MIR_SRC_REG start, step;
    u32 fStart, fStep;   // float temporaries
};

// Instructions taken before the rewrite starts.
using Reserve = SCM_LOOPSPLIT_RESERVE_KRV<3 + kMaxDerived * 11 + 1>;

void setArith(MIR_INST_KRV* m, u32 opcode, u32 dst, const MIR_SRC_REG& a, const MIR_SRC_REG* b = nullptr) {
    m->opcode = opcode;
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->dstResultMod = 0;
    m->src[0] = a;
    if (b != nullptr)
        m->src[1] = *b;
}
void setArith(MIR_INST_KRV* m, u32 opcode, u32 dst, const MIR_SRC_REG& a, const MIR_SRC_REG& b) {
    setArith(m, opcode, dst, a, &b);
}

// Appends `m` after the cursor and moves the cursor onto it.
void after(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV** cursor, MIR_INST_KRV* m) {
    (void)scmInsertMirInstAutoUpdate_krv(cursor, sh, m, 0);
}

i32 convert(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV** cursor, const MIR_SRC_REG& value, u32* reg, i32 isInt,
            MIR_INST_KRV* m) {
    MIR_SRC_REG v = value;
    v.chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
    const u32 t = scmNextTmpRegNo_krv(sh);
    if (!isInt) {
        setArith(m, v.kind == SCM_MK_IMM ? EU_OP_MOVIMM : EU_OP_FMOV, t, v);
    } else if (v.kind == SCM_MK_IMM || (v.kind == SCM_MK_PDC && v.regNum < 8)) {
        // An integer constant as the float of its signed value (a
        // predefined one by its own value: all ones is -1.0, integer 1 is 1.0).
        const u32 bits = v.kind == SCM_MK_IMM ? v.regNum : preDefineConstTable[v.regNum];
        setArith(m, EU_OP_MOVIMM, t, operand(SCM_MK_IMM, scmFloatBits_krv(static_cast<float>(static_cast<i32>(bits)))));
    } else {
        setArith(m, EU_OP_FXTFL, t, v, operand(SCM_MK_IMM, 0x7C0u));
        m->mirFlags |= SCM_MIRF_SIGNED;
    }
    after(sh, cursor, m);
    *reg = t;
    return SCM_OK;
}

bool isImm(const MIR_SRC_REG& s, u32 value) { return s.kind == SCM_MK_IMM && s.modifier == SCM_MIRMOD_NONE && s.regNum == value; }

// Restores the induction marks the body had before the list was made.
void restoreMarks(BASIC_BLOCK* body, bool keepNew) {
    for (MIR_INST_KRV* y = body->firstMir; y != nullptr; y = y->next) {
        if (!keepNew)
            y->mirFlags &= ~SCM_MIRF_IV_UPDATE;
        if (y->mirFlags2 & SCM_MIRF2_SPLIT_MARK)
            y->mirFlags |= SCM_MIRF_IV_UPDATE;
        y->mirFlags2 &= ~SCM_MIRF2_SPLIT_MARK;
        if (y == body->lastMir)
            break;
    }
}

}  // namespace

// The start of a variable in front of the loop is a constant the final
// source finds, else the variable's own register there (a moved or loaded
// start value is not what the register held at the loop's entry).
static void startAndStep(SCM_SHADER_INFO_KRV* sh, Var& v) {
    MIR_SRC_REG start = {};
    (void)scmGetBIVFinalSource(sh, v.iv, &start, &v.step);
    v.start = start.kind == SCM_MK_IMM || start.kind == SCM_MK_PDC ? start : operand(SCM_MK_R, v.iv->defInst->dstReg);
}

u32 scmLoopSplitSourceRead_krv(const MIR_INST_KRV* inst, u32 s) {
    const u32 op = scmEuOp16(inst->opcode);
    if (s == 0)
        return (inst->opcode & SCM_EUA_SRC0) ? 1u : 0u;
    if (s == 1)
        return (inst->opcode & SCM_EUA_SRC1) ? 1u : 0u;
    return s == 2 && ((op >= 0x180Au && op <= 0x180Du) || op < 0x0400u) ? 1u : 0u;
}

u32 scmGetBIVFinalSource(SCM_SHADER_INFO_KRV* sh, IV_ENTRY_KRV* iv, MIR_SRC_REG* start, MIR_SRC_REG* step) {
    MIR_INST_KRV* u = iv->defInst;
    u32 var = 0;
    if (u->src[0].kind == u->dstKind && u->src[0].regNum == u->dstReg)
        var = 0;
    else if (u->src[1].kind == u->dstKind && u->src[1].regNum == u->dstReg)
        var = 1;
    const u32 a = scmGetFinalSource(sh, u, &u->src[var], start, 1);
    const u32 b = scmGetFinalSource(sh, u, &u->src[1 - var], step, 0);
    return a != 0 && b != 0 ? 1u : 0u;
}

i32 scmConvertToFloat(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV** cursor, MIR_SRC_REG value, u32* reg, i32 isInt) {
    MIR_INST_KRV* m = scmGetMirInstFromFree_krv(sh);
    if (m == nullptr)
        return SCM_E_OUTOFMEMORY;
    scmInitMirInst_krv(m);
    return convert(sh, cursor, value, reg, isInt, m);
}

u32 scmTransformBIV2DIV(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, i32* changed) {
    if (changed != nullptr)
        *changed = 0;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr || block < 3 || block >= rt->blockCapacity || changed == nullptr)
        return 0;
    BASIC_BLOCK* B = &rt->blocks[block];
    MIR_INST_KRV* L = rt->blocks[block - 1].lastMir;
    MIR_INST_KRV* E = B->lastMir;
    if (L == nullptr || E == nullptr || B->firstMir == nullptr || L->next != B->firstMir || E->next == nullptr)
        return 0;
    // A fresh list of the body's basic variables; marks set by earlier
    // passes are kept aside (the pattern skips marked updates).
    for (MIR_INST_KRV* y = B->firstMir; y != nullptr; y = y->next) {
        if (y->mirFlags & SCM_MIRF_IV_UPDATE)
            y->mirFlags2 |= SCM_MIRF2_SPLIT_MARK;
        y->mirFlags &= ~SCM_MIRF_IV_UPDATE;
        if (y == E)
            break;
    }
    bool ok = scmInitIVList_krv(sh) == SCM_OK;
    for (MIR_INST_KRV* y = B->firstMir; ok && y != nullptr; y = y->next) {
        if (scmBasicIVPattern_krv(sh, y) < 0)
            ok = false;
        if (y == E)
            break;
    }
    const u32 n = ok ? sh->compileState->ivCount : 0u;
    auto refuse = [&]() -> u32 {
        restoreMarks(B, false);
        scmFreeIVList_krv(sh);
        return 0;
    };
    // The list takes steps in registers and immediates; a counter stepping
    // by a predefined constant just before the loop end is a single
    // variable in place already.
    const MIR_INST_KRV* last = E->prev;
    if (ok && n == 0 && last != nullptr && last != L && last->src[1].kind == SCM_MK_PDC &&
        (last->opcode == EU_OP_IADD || last->opcode == EU_OP_FADD) && last->dstKind == SCM_MK_R &&
        last->src[0].kind == SCM_MK_R && last->src[0].regNum == last->dstReg && L->src[0].kind == SCM_MK_R &&
        L->src[0].regNum == last->dstReg && !guarded(last)) {
        restoreMarks(B, false);
        scmFreeIVList_krv(sh);
        return 1;
    }
    if (n == 0 || n > kMaxDerived + 1)
        return refuse();
    Var vars[kMaxDerived + 1] = {};
    for (u32 i = 0; i < n; ++i) {
        vars[i].iv = scmIVEntry_krv(sh, i);
        if (vars[i].iv == nullptr || vars[i].iv->defInst == nullptr || vars[i].iv->defInst->auxValue != 0)
            return refuse();
    }
    Var& P = vars[n - 1];
    MIR_INST_KRV* UP = P.iv->defInst;
    const u32 pReg = UP->dstReg;
    // The counter is P, read by the loop-start test, and its update reads it
    // as source 0 (the top-of-body product reads that operand).
    const bool testReadsP = (L->src[0].kind == SCM_MK_R && L->src[0].regNum == pReg) ||
                            (L->src[1].kind == SCM_MK_R && L->src[1].regNum == pReg);
    if (!testReadsP || UP->dstKind != SCM_MK_R || UP->src[0].kind != SCM_MK_R || UP->src[0].regNum != pReg ||
        UP->src[0].modifier != SCM_MIRMOD_NONE || guarded(UP))
        return refuse();
    for (u32 i = 0; i + 1 < n; ++i) {
        MIR_INST_KRV* UK = vars[i].iv->defInst;
        // Derived variables are float ones, updated unguarded; nothing after
        // the update reads the variable in the body (its update moves out).
        if (vars[i].iv->isInteger || UK->dstKind != SCM_MK_R || guarded(UK) || UK->dstReg == pReg)
            return refuse();
        for (MIR_INST_KRV* y = UK->next; y != nullptr && y != E; y = y->next)
            if (readsRegister(y, UK->dstReg) != 0)
                return refuse();
        if (readsRegister(L, UK->dstReg) != 0)
            return refuse();
        startAndStep(sh, vars[i]);
    }
    const bool pLast = UP->next == E;
    if (!pLast) {
        for (MIR_INST_KRV* y = UP->next; y != nullptr && y != E; y = y->next)
            if (readsRegister(y, pReg) == 2 ||
                ((y->opcode & SCM_EUA_DST) && y->dstKind == SCM_MK_R && y->dstReg == pReg))
                return refuse();
    }
    if (n == 1 && pLast) {
        restoreMarks(B, true);
        scmFreeIVList_krv(sh);
        return 1;
    }
    Reserve res;
    if (!res.fill(sh, n > 1 ? 3 + (n - 1) * 11 + 1 : 1u))
        return refuse();
    MIR_INST_KRV* follower = E->next;
    MIR_INST_KRV* cursor = nullptr;
    if (n > 1 && scmInsertMirOutSideLoop_krv(sh, &cursor, routine, block) != SCM_OK)
        return refuse();
    // From here on nothing fails.
    if (n > 1) {
        startAndStep(sh, P);
        MIR_INST_KRV* Lc = cursor;
        scmCopyMirInst_krv(L, Lc);
        Lc->instClass = SCM_FLOW_IF_CMP;
        Lc->branchTarget = follower;
        Lc->branchTargetBlock = static_cast<i32>(follower->blockIndex);
        follower->mirFlags |= SCM_MIRF_BRANCH_TARGET;
        const bool pInt = P.iv->isInteger != 0;
        const bool stepOne = isImm(P.step, pInt ? 1u : 0x3F800000u);
        const bool startZero = isImm(P.start, 0);
        if (!startZero)
            (void)convert(sh, &cursor, P.start, &P.fStart, pInt, res.take());
        if (!stepOne)
            (void)convert(sh, &cursor, P.step, &P.fStep, pInt, res.take());
        u32 t4[kMaxDerived] = {}, t5[kMaxDerived] = {};
        for (u32 i = 0; i + 1 < n; ++i) {
            Var& K = vars[i];
            (void)convert(sh, &cursor, K.start, &K.fStart, 0, res.take());
            (void)convert(sh, &cursor, K.step, &K.fStep, 0, res.take());
            u32 t1 = 0;
            if (!stepOne) {
                t1 = scmNextTmpRegNo_krv(sh);
                MIR_INST_KRV* m = res.take();
                setArith(m, EU_OP_RCP, t1, operand(SCM_MK_R, P.fStep));
                after(sh, &cursor, m);
            }
            if (startZero) {
                t4[i] = K.fStart;
            } else {
                u32 t3 = scmNextTmpRegNo_krv(sh);
                u32 base = P.fStart;
                if (!stepOne) {
                    base = scmNextTmpRegNo_krv(sh);   // t2 = t1 x P's start
                    MIR_INST_KRV* m = res.take();
                    setArith(m, EU_OP_FMUL, base, operand(SCM_MK_R, t1), operand(SCM_MK_R, P.fStart));
                    m->dstWriteMask = 1;
                    after(sh, &cursor, m);
                }
                MIR_INST_KRV* m3 = res.take();
                setArith(m3, EU_OP_FMUL, t3, operand(SCM_MK_R, base), operand(SCM_MK_R, K.fStep));
                after(sh, &cursor, m3);
                t4[i] = scmNextTmpRegNo_krv(sh);
                MIR_SRC_REG neg = operand(SCM_MK_R, t3);
                neg.modifier = SCM_MIRMOD_NEG;
                MIR_INST_KRV* m4 = res.take();
                setArith(m4, EU_OP_FADD, t4[i], operand(SCM_MK_R, K.fStart), neg);
                m4->dstWriteMask = 1;
                after(sh, &cursor, m4);
            }
            if (stepOne && startZero) {
                t5[i] = K.fStep;
            } else {
                t5[i] = scmNextTmpRegNo_krv(sh);
                MIR_INST_KRV* m5 = res.take();
                if (stepOne)
                    setArith(m5, EU_OP_FMOV, t5[i], operand(SCM_MK_R, K.fStep));
                else
                    setArith(m5, EU_OP_FMUL, t5[i], operand(SCM_MK_R, t1), operand(SCM_MK_R, K.fStep));
                after(sh, &cursor, m5);
            }
        }
        // At the top of the body: K = P x t5 + t4.
        MIR_INST_KRV* top = B->firstMir;
        for (u32 i = 0; i + 1 < n; ++i) {
            MIR_INST_KRV* UK = vars[i].iv->defInst;
            MIR_SRC_REG p = UP->src[0];
            if (pInt) {
                const u32 f = scmNextTmpRegNo_krv(sh);
                MIR_INST_KRV* mf = res.take();
                setArith(mf, EU_OP_FXTFL, f, p, operand(SCM_MK_IMM, 0x7C0u));
                mf->mirFlags |= SCM_MIRF_SIGNED;
                MIR_INST_KRV* at = top;
                (void)scmInsertMirInstAutoUpdate_krv(&at, sh, mf, 1);
                p = operand(SCM_MK_R, f);
            }
            const u32 mReg = scmNextTmpRegNo_krv(sh);
            MIR_INST_KRV* mm = res.take();
            setArith(mm, EU_OP_FMUL, mReg, p, operand(SCM_MK_R, t5[i]));
            MIR_INST_KRV* at = top;
            (void)scmInsertMirInstAutoUpdate_krv(&at, sh, mm, 1);
            MIR_INST_KRV* ma = res.take();
            setArith(ma, EU_OP_FADD, UK->dstReg, operand(SCM_MK_R, mReg), operand(SCM_MK_R, t4[i]));
            at = top;
            (void)scmInsertMirInstAutoUpdate_krv(&at, sh, ma, 1);
        }
        // K's update runs once on the way out of a loop that ran: the test
        // leaves to it; the copy of the test in front of the loop passes it.
        MIR_INST_KRV* out = E;
        MIR_INST_KRV* firstOut = nullptr;
        for (u32 i = 0; i + 1 < n; ++i) {
            MIR_INST_KRV* UK = vars[i].iv->defInst;
            MIR_INST_KRV* c = res.take();
            scmCopyMirInst_krv(UK, c);
            c->mirFlags &= ~SCM_MIRF_IV_UPDATE;
            (void)scmInsertMirInstAutoUpdate_krv(&out, sh, c, 0);
            if (firstOut == nullptr)
                firstOut = c;
            UK->mirFlags2 &= ~SCM_MIRF2_SPLIT_MARK;
            (void)scmDeleteMirInst_krv(sh, routine, B, UK);
        }
        if (L->branchTarget == follower) {
            L->branchTarget = firstOut;
            L->branchTargetBlock = static_cast<i32>(firstOut->blockIndex);
        }
        firstOut->mirFlags |= SCM_MIRF_BRANCH_TARGET;
        *changed = 1;
    }
    if (!pLast) {
        // The counter's update moves just before the loop end; the old one
        // writes a temporary the reads after it take.
        MIR_INST_KRV* c = res.take();
        scmCopyMirInst_krv(UP, c);
        MIR_INST_KRV* at = E;
        (void)scmInsertMirInstAutoUpdate_krv(&at, sh, c, 1);
        const u32 t = scmNextTmpRegNo_krv(sh);
        UP->dstReg = t;
        UP->mirFlags &= ~SCM_MIRF_IV_UPDATE;
        UP->mirFlags2 &= ~SCM_MIRF2_SPLIT_MARK;
        c->mirFlags |= SCM_MIRF_IV_UPDATE;
        for (MIR_INST_KRV* y = UP->next; y != nullptr && y != c; y = y->next) {
            rereadAs(y, pReg, t);
            if (y->opcode == EU_OP_ITMS && y->dstKind == SCM_MK_R && y->dstReg == pReg)
                y->dstReg = t;
        }
        *changed = 1;
    }
    restoreMarks(B, true);
    scmFreeIVList_krv(sh);
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    return 1;
}
