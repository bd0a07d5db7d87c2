// Block-local compare and select rewrites (option bit 13) and the AND of a
// predicate with itself (option bit 47).
//
// Every rewrite here changes definitions or usages; the class-0 tables are
// built anew before the next lookup after one, so no decision is taken on
// tables that no longer describe the list.

#include <utility>
#include <vector>

#include "scm_cmpsel.h"
#include "scm_dfa.h"
#include "scm_redundancy.h"
#include "scm_stages.h"

using namespace scmcmp;

namespace {

constexpr u64 kFwd = SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;

MIR_SRC_REG operand(u32 reg, u32 kind) {
    MIR_SRC_REG s{};
    s.indexReg = 0xFFFFu;
    s.regNum = reg;
    s.kind = kind;
    return s;
}

// The class-0 tables, built again when a rewrite left them stale. False when
// they cannot be had (then nothing more is rewritten).
bool freshTables(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    if (!(sh->infoFlags & SCM_INF_TABLES_STALE) && s->defs->defs != nullptr)
        return true;
    if (buildClassTables(sh, SCM_CLASS_CRF) != SCM_OK)
        return false;
    sh->infoFlags &= ~SCM_INF_TABLES_STALE;
    return true;
}

bool forwardsInto(const MIR_INST_KRV* p, const MIR_INST_KRV* m) {
    return p != nullptr && (p->mirFlags & SCM_MIRF_GROUP_NEXT) && p->groupLeader == m;
}

MIR_INST_KRV* defInst(SCM_SHADER_INFO_KRV* sh, u32 d) {
    return d == SCM_NONE ? nullptr : sh->compileState->defs->defs[d].inst;
}

const USAGE_KRV* onlyUsage(SCM_SHADER_INFO_KRV* sh, u32 d) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (d == SCM_NONE || usageCount(sh, d, 2) != 1)
        return nullptr;
    return &s->uses->uses[s->defs->defs[d].firstUse];
}

void stepSource(MIR_SRC_REG* src, u32 k) {
    if (src->kind == SCM_MK_R && !broadcast(*src))
        scmSetSourceRegister_krv(src, step(src->regNum, k), src->kind);
}

// ---------------------------------------------------------------------------
// Case 1: (a + b) compared with 0 becomes a compared with -b.
// ---------------------------------------------------------------------------
bool case1(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* blk, u32 routine, MIR_INST_KRV* X) {
    if (!isImm(X->src[1], 0) || X->src[0].kind != SCM_MK_R || X->src[0].modifier >= SCM_MIRMOD_ABS)
        return false;
    const u32 xr = reps(X);
    if (xr > 0 && broadcast(X->src[0]))
        return false;
    if (!freshTables(sh))
        return false;
    MIR_INST_KRV* A = nullptr;
    for (u32 k = 0; k <= xr; ++k) {
        const u32 d = soleDefinition(sh, step(X->src[0].regNum, k), X);
            if (d == SCM_NONE || onlyUsage(sh, d) == nullptr)
            return false;
        MIR_INST_KRV* a = defInst(sh, d);
        if (A != nullptr && a != A)
            return false;
        A = a;
    }
    // A is an unguarded FADD without result scale, earlier in X's block.
    if (A == nullptr || A->opcode != EU_OP_FADD || guarded(A) || !plainDst(A) || A->dstKind != SCM_MK_R ||
        !laterInBlock(A, X, blk) || (A->mirFlags & (SCM_MIRF_CHAN_MASK | SCM_MIRF_GROUP_NEXT)))
        return false;
    for (u32 s = 0; s < 2; ++s)
        if (A->src[s].kind != SCM_MK_R && A->src[s].kind != SCM_MK_IMM)
            return false;
    // A fed by a forwarding producer keeps its place (X would need the pair).
    if (forwardsInto(A->prev, A))
        return false;
    const u32 ar = reps(A);
    if (xr > ar)
        return false;
    u32 j = SCM_NONE;
    for (u32 c = 0; c <= ar && j == SCM_NONE; ++c)
        if (step(A->dstReg, c) == X->src[0].regNum)
            j = c;
    if (j == SCM_NONE || (j != 0 && xr + j != ar))
        return false;
    // X will read A's operands where X stands: nothing from A on may change them.
    for (u32 s = 0; s < 2; ++s)
        if (sourceWrittenBetween(A, X, A->src[s], ar + 1))
            return false;
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    const u32 m = X->src[0].modifier;
    for (u32 s = 0; s < 2; ++s) {
        X->src[s] = A->src[s];
        stepSource(&X->src[s], j);
    }
    X->src[1].modifier ^= SCM_MIRMOD_NEG;
    if (m == SCM_MIRMOD_NEG)
        X->compareMode = scmRevertCmpOp(X->compareMode);
    if (ar == xr) {
        scmDeleteMirInst_krv(sh, routine, blk, A);
    } else {
        A->auxValue = (A->auxValue & ~3u) | (ar - 1u - xr);
        if (j == 0) {
            scmSetDestinationRegister_krv(A, step(A->dstReg, xr + 1), A->dstKind);
            for (u32 s = 0; s < 2; ++s)
                stepSource(&A->src[s], xr + 1);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Case 2: a 0/1 select feeding only a branch that tests it against 0 becomes
// the compare itself (the branch then sees 0 or all ones).
// ---------------------------------------------------------------------------
bool zeroOneSelect(const MIR_INST_KRV* S) {
    const MIR_SRC_REG& a = S->src[0];
    const MIR_SRC_REG& b = S->src[1];
    if (a.kind != SCM_MK_IMM || b.kind != SCM_MK_IMM || a.modifier != 0 || b.modifier != 0)
        return false;
    auto one = [](u32 v) { return v == 1u || v == 0x3F800000u; };
    return (a.regNum == 0 && one(b.regNum)) || (b.regNum == 0 && one(a.regNum));
}

bool branchTestsAgainstZero(const MIR_INST_KRV* B, const USAGE_KRV* u) {
    const u32 op = op16(B);
    if (op < 0x1910u || op > 0x1914u || reps(B) != 0 || u->source > SCM_USE_SRC1)
        return false;
    if (B->compareMode != SCM_CMP_EQ && B->compareMode != SCM_CMP_NE)
        return false;
    const MIR_SRC_REG& value = B->src[u->source];
    const MIR_SRC_REG& other = B->src[1u - u->source];
    return value.modifier == 0 && isImm(other, 0);
}

bool case2(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* blk, u32 routine, MIR_INST_KRV* X) {
    if (guarded(X) || reps(X) != 0 || (X->mirFlags & SCM_MIRF_GROUP_NEXT))
        return false;
    MIR_INST_KRV* S = nullptr;
    const MIR_INST_KRV* end = blockEnd(blk);
    for (MIR_INST_KRV* m = X->next; m != nullptr && m != end; m = m->next)
        if (m->opcode == EU_OP_SEL && m->src[2].regNum == X->dstReg && m->src[2].kind == X->dstKind &&
            zeroOneSelect(m)) {
            S = m;
            break;
        }
    if (S == nullptr || guarded(S) || reps(S) != 0 || !plainDst(S) || S->dstKind != SCM_MK_R ||
        S->src[2].modifier != 0 || (S->mirFlags & SCM_MIRF_GROUP_NEXT) || forwardsInto(S->prev, S))
        return false;
    // X now writes S's register where X stands: nothing in between may read
    // or write it.
    for (const MIR_INST_KRV* m = X->next; m != S; m = m->next)
        if (readsReg(m, S->dstReg, SCM_MK_R) || writesReg(m, S->dstReg, SCM_MK_R))
            return false;
    if (!freshTables(sh))
        return false;
    const USAGE_KRV* u = onlyUsage(sh, scmFindMirRegNoDef_krv(sh, S->dstReg, S, 0));
    if (u == nullptr || u->inst == nullptr || u->inst == SCM_PSEUDO_EXIT_INST || !branchTestsAgainstZero(u->inst, u))
        return false;
    // The compare's result: its definition reaching S has S as its only reader.
    const u32 cls = X->dstKind == SCM_MK_P ? SCM_CLASS_PRED : SCM_CLASS_CRF;
    bool ok = false;
    if (cls == SCM_CLASS_PRED) {
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
        if (sh->compileState->defs->defs != nullptr || buildClassTables(sh, SCM_CLASS_PRED) == SCM_OK) {
            const u32 d = scmFindMirRegNoDef_krv(sh, X->dstReg, S, 1);
            ok = d != SCM_NONE && defInst(sh, d) == X && onlyUsage(sh, d) != nullptr;
        }
    } else if (X->dstKind == SCM_MK_R) {
        const u32 d = scmFindMirRegNoDef_krv(sh, X->dstReg, S, 1);
        ok = d != SCM_NONE && defInst(sh, d) == X && onlyUsage(sh, d) != nullptr;
    }
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    if (!ok)
        return false;
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    if (isImm(S->src[0], 0)) {
        // S selected 0 for true. An integer compare is negated; a float
        // compare is not (with a NaN both it and its negation are false), the
        // branch's test against 0 is turned round instead.
        if (X->opcode == EU_OP_FCMP)
            u->inst->compareMode = u->inst->compareMode == SCM_CMP_EQ ? SCM_CMP_NE : SCM_CMP_EQ;
        else
            X->compareMode = 7u - X->compareMode;
    }
    scmSetDestinationRegister_krv(X, S->dstReg, S->dstKind);
    X->dstFlags = S->dstFlags;
    X->dstResultMod = 0;
    X->dstShift = 0;
    scmDeleteMirInst_krv(sh, routine, blk, S);
    // The predicate tables no longer describe the list: made again when needed.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
    scmFreeWebsDefsUsesSpace(sh);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return true;
}

// ---------------------------------------------------------------------------
// Case 3: a compare mask only ANDed with a value becomes a compare forwarded
// into a select of that value or 0.
// ---------------------------------------------------------------------------
bool case3(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* blk, u32 routine, MIR_INST_KRV* X) {
    if (X->dstKind != SCM_MK_R || guarded(X) || !plainDst(X) || (X->mirFlags & SCM_MIRF_GROUP_NEXT) ||
        forwardsInto(X->prev, X) || X->dstIndexReg != 0xFFFFu)
        return false;
    if (!freshTables(sh))
        return false;
    const u32 xr = reps(X);
    MIR_INST_KRV* U = nullptr;
    u32 t = 0;
    // Every channel of the mask has one reader, the same AND, through the same slot.
    for (u32 c = 0; c <= xr; ++c) {
        const u32 d = scmFindMirRegNoDef_krv(sh, step(X->dstReg, c), X, 0);
        if (d == SCM_NONE || defInst(sh, d) != X)
            return false;
        const USAGE_KRV* u = onlyUsage(sh, d);
        if (u == nullptr || u->inst == nullptr || u->inst == SCM_PSEUDO_EXIT_INST || u->source > SCM_USE_SRC1)
            return false;
        if (U != nullptr && (u->inst != U || u->source != t))
            return false;
        U = u->inst;
        t = u->source;
    }
    if (U == nullptr || U->opcode != EU_OP_AND || reps(U) != xr || !plainDst(U) || !laterInBlock(X, U, blk))
        return false;
    const MIR_SRC_REG& mask = U->src[t];
    if (mask.kind != X->dstKind || mask.regNum != X->dstReg || mask.modifier != 0 || (xr > 0 && broadcast(mask)))
        return false;
    const u32 o = 1u - t;
    const MIR_SRC_REG& v = U->src[o];
    const bool vImm = v.kind == SCM_MK_IMM && predefinedImm(v.regNum) && v.modifier == 0;
    const bool vSame = v.kind == SCM_MK_R && v.kind == X->src[o].kind && v.regNum == X->src[o].regNum &&
                       v.modifier == 0 && X->src[o].modifier == 0 && broadcast(v) == broadcast(X->src[o]);
    if (!vImm && !vSame)
        return false;
    // The value read through X is what X read; X writes no register any more.
    if (vSame)
        for (u32 c = 0; c <= xr; ++c)
            for (u32 k = 0; k <= xr; ++k)
                if ((broadcast(v) ? v.regNum : step(v.regNum, k)) == step(X->dstReg, c))
                    return false;
    if (forwardsInto(U->prev, U) && U->prev != X)
        return false;
    // X moves down to U: nothing in between may change what X reads.
    if (X->next != U)
        for (u32 s = 0; s < 2; ++s)
            if (sourceWrittenBetween(X->next, U, X->src[s], xr + 1))
                return false;
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    if (X->next != U)
        scmMoveMirInstAutoUpdate_krv(sh, routine, X, U, 1);
    MIR_SRC_REG value = v;
    if (vSame)
        value.kind = SCM_MK_SFWD, value.regNum = 0;
    MIR_SRC_REG pred = operand(0, SCM_MK_SFWD);
    U->opcode = EU_OP_SEL;
    if (t == 1) {
        U->src[0] = value;
        U->src[1] = operand(0, SCM_MK_IMM);
    } else {
        U->src[0] = operand(0, SCM_MK_IMM);
        U->src[1] = value;
        pred.modifier = SCM_MIRMOD_NEG;
    }
    U->src[2] = pred;
    X->dstKind = SCM_MK_SFWD;
    X->dstReg = 0;
    X->dstResultMod = 0;
    X->dstShift = 0;
    X->groupLeader = U;
    X->mirFlags |= kFwd;
    return true;
}

// ---------------------------------------------------------------------------
// Case 4: S = q ? (p ? x : K) : (p ? y : K) becomes S' = q ? x : y; S = p ? S' : K.
// ---------------------------------------------------------------------------
bool sameOperand(const MIR_SRC_REG& a, const MIR_SRC_REG& b) {
    return a.kind == b.kind && a.regNum == b.regNum && a.modifier == b.modifier &&
           broadcast(a) == broadcast(b) && a.indexReg == b.indexReg;
}

bool case4(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* blk, u32 routine, MIR_INST_KRV* S) {
    if (S->opcode != EU_OP_SEL || reps(S) != 0 || S->src[0].kind != SCM_MK_R || S->src[1].kind != SCM_MK_R ||
        S->src[0].modifier != 0 || S->src[1].modifier != 0 || guarded(S) || !plainDst(S) ||
        forwardsInto(S->prev, S) || S->src[2].kind != SCM_MK_P)
        return false;
    if (!freshTables(sh))
        return false;
    MIR_INST_KRV* D[2] = {nullptr, nullptr};
    for (u32 t = 0; t < 2; ++t) {
        const u32 d = scmFindMirRegNoDef_krv(sh, S->src[t].regNum, S, 1);
        if (d == SCM_NONE || onlyUsage(sh, d) == nullptr)
            return false;
        D[t] = defInst(sh, d);
        if (D[t] == nullptr || D[t] == SCM_PSEUDO_ENTRY_INST || D[t]->opcode != EU_OP_SEL)
            return false;
    }
    MIR_INST_KRV* A = D[0];
    MIR_INST_KRV* B = D[1];
    if (A == B || reps(A) != 0 || reps(B) != 0 || guarded(A) || guarded(B) || !plainDst(A) || !plainDst(B))
        return false;
    if (!sameOperand(A->src[1], B->src[1]) || A->src[1].kind != SCM_MK_IMM || !sameOperand(A->src[2], B->src[2]) ||
        B->src[0].kind != SCM_MK_IMM)
        return false;
    if (!laterInBlock(A, S, blk) || !laterInBlock(B, S, blk) || (A->mirFlags & SCM_MIRF_GROUP_NEXT) ||
        (B->mirFlags & SCM_MIRF_GROUP_NEXT) || forwardsInto(A->prev, A) || forwardsInto(B->prev, B))
        return false;
    // A moves down to S and p is read at S: x and p must hold there what they
    // held at A (and p what it held at B).
    if (sourceWrittenBetween(A->next, S, A->src[0], 1) || sourceWrittenBetween(A->next, S, A->src[2], 1) ||
        sourceWrittenBetween(B->next, S, B->src[2], 1))
        return false;
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    scmSetDestinationRegister_krv(A, S->dstReg, S->dstKind);
    A->src[1] = B->src[0];
    A->src[2] = S->src[2];
    S->src[0] = operand(S->dstReg, S->dstKind);
    S->src[1] = B->src[1];
    S->src[2] = B->src[2];
    scmDeleteMirInst_krv(sh, routine, blk, B);
    if (A->next != S)
        scmMoveMirInstAutoUpdate_krv(sh, routine, A, S, 1);
    return true;
}

// Walks blk's instructions (the end reread at every step) with one rewrite.
template <class F>
void walk(BASIC_BLOCK* blk, F rewrite) {
    for (MIR_INST_KRV* m = blk->firstMir; m != nullptr && m != blockEnd(blk);) {
        MIR_INST_KRV* next = m->next;
        rewrite(m);
        m = next;
    }
}

}  // namespace

void scmCmpSelCase1_krv(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* blk, u32 routine) {
    walk(blk, [&](MIR_INST_KRV* X) {
        // Only a float compare: a float sum compared as an integer has no
        // operand-wise form, and FCMP of a and -b is what replaces it.
        if (X->opcode != EU_OP_FCMP)
            return;
        bool swapped = false;
        if (isImm(X->src[0], 0) && X->src[0].modifier == 0) {
            std::swap(X->src[0], X->src[1]);
            X->compareMode = scmRevertCmpOp(X->compareMode);
            swapped = true;
        }
        if (!case1(sh, blk, routine, X) && swapped) {
            std::swap(X->src[0], X->src[1]);
            X->compareMode = scmRevertCmpOp(X->compareMode);
        }
    });
}

void scmCmpSelCase2_krv(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* blk, u32 routine) {
    walk(blk, [&](MIR_INST_KRV* X) {
        if (isCmp(X))
            case2(sh, blk, routine, X);
    });
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
}

void scmCmpSelCase3_krv(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* blk, u32 routine) {
    if (!(sh->optionFlags & SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE)))
        return;
    walk(blk, [&](MIR_INST_KRV* X) {
        if (isCmp(X) || X->opcode == EU_OP_ICMPI)
            case3(sh, blk, routine, X);
    });
}

void scmCmpSelCase4_krv(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* blk, u32 routine) {
    walk(blk, [&](MIR_INST_KRV* S) { case4(sh, blk, routine, S); });
}

i32 scmCmpSel_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    if (!freshTables(sh))
        return SCM_OK;
    forEachBlock(sh, [&](u32 r, BASIC_BLOCK* blk) {
        scmCmpSelCase1_krv(sh, blk, r);
        scmCmpSelCase2_krv(sh, blk, r);
        scmCmpSelCase3_krv(sh, blk, r);
        scmCmpSelCase4_krv(sh, blk, r);
    });
    // The predicate tables case 2 built are this pass's own.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
    scmFreeWebsDefsUsesSpace(sh);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// p AND p: its readers read p.
// ---------------------------------------------------------------------------
i32 scmCalculationSimplify_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    scmFreeWebsDefsUsesSpace(sh);
    bool stale = true;
    forEachBlock(sh, [&](u32 r, BASIC_BLOCK* blk) {
        walk(blk, [&](MIR_INST_KRV* X) {
            if (X->opcode != EU_OP_AND || X->src[0].kind != SCM_MK_P || X->src[1].kind != SCM_MK_P ||
                X->src[0].regNum != X->src[1].regNum || X->src[0].modifier != X->src[1].modifier ||
                X->src[0].modifier > SCM_MIRMOD_NEG ||
                X->dstKind != SCM_MK_P || reps(X) != 0 || guarded(X) || !plainDst(X))
                return;
            if (stale) {
                if (buildClassTables(sh, SCM_CLASS_PRED) != SCM_OK)
                    return;
                stale = false;
            }
            const u32 d = scmFindMirRegNoDef_krv(sh, X->dstReg, X, 0);
            if (d == SCM_NONE || usageCount(sh, d, 1) == 0)
                return;
            // Every reader: an unrepeated AND later in the block reading X's
            // result through operands (a guard slot has none to rewrite),
            // with p unchanged since X. Every operand of it naming X's result
            // is rewritten (one usage may stand for both).
            std::vector<MIR_INST_KRV*> readers;
            for (u32 u = s->defs->defs[d].firstUse; u != SCM_NONE && u < s->uses->count;
                 u = s->uses->uses[u].nextOfDef) {
                const USAGE_KRV& x = s->uses->uses[u];
                MIR_INST_KRV* R = x.inst;
                if (R == nullptr || R == SCM_PSEUDO_EXIT_INST || R->opcode != EU_OP_AND || reps(R) != 0 ||
                    x.source > SCM_USE_SRC1 || !laterInBlock(X, R, blk) ||
                    (R->pred[SCM_PRED_GUARD].valid && R->pred[SCM_PRED_GUARD].reg == X->dstReg) ||
                    sourceWrittenBetween(X->next, R, X->src[0], 1))
                    return;
                for (u32 k = 0; k < 2; ++k)
                    if (R->src[k].kind == SCM_MK_P && R->src[k].regNum == X->dstReg &&
                        R->src[k].modifier > SCM_MIRMOD_NEG)
                        return;
                readers.push_back(R);
            }
            for (MIR_INST_KRV* R : readers)
                for (u32 k = 0; k < 2; ++k) {
                    MIR_SRC_REG& src = R->src[k];
                    if (src.kind != SCM_MK_P || src.regNum != X->dstReg)
                        continue;
                    const u32 mod = src.modifier;
                    src = X->src[0];
                    src.modifier = mod ^ X->src[0].modifier;
                }
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            scmDeleteMirInst_krv(sh, r, blk, X);
            stale = true;
        });
    });
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
    scmFreeWebsDefsUsesSpace(sh);
    return SCM_OK;
}
