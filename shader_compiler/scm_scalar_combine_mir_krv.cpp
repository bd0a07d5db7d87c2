// MIR scalar combination: a repeated FMUL or FADD X of a vector v by a scalar
// s, all of whose channels feed one instruction U that combines the result
// with a second scalar w, becomes a single scalar operation s op w and U
// applying v to that broadcast scalar; a repeated FMUL feeding an FMAC dot
// product becomes the dot product of v followed by one multiplication by s.
// The pass reads the class-0 webs (rebuilt at its start when they are stale
// or absent) and marks them stale after every rewrite.

#include "scm_dfa.h"
#include "scm_mir_walk.h"
#include "scm_scalar_combine.h"
#include "scm_stages.h"

namespace {

inline u32 chanStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }
inline u32 repeatOf(const MIR_INST_KRV* m) { return m->auxValue & 3u; }
inline bool broadcast(const MIR_SRC_REG& s) { return (s.chanBits & SCM_CHAN_BROADCAST) != 0; }
inline bool scalarSrc(const MIR_SRC_REG& s) { return broadcast(s) || s.kind == SCM_MK_IMM; }
inline bool forwarded(const MIR_SRC_REG& s) { return s.kind == SCM_MK_CC || s.kind == SCM_MK_SFWD; }
inline bool readsNoInput(const MIR_INST_KRV* m) { return m->inputSlot == SCM_NONE && m->inputChanOffset == SCM_NONE; }
inline bool saturates(const MIR_INST_KRV* m) { return (m->dstResultMod & 1u) != 0; }
inline bool hasDst(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) != 0; }
inline bool grouped(const MIR_INST_KRV* m) {
    return (m->mirFlags & SCM_MIRF_GROUP_NEXT) ||
           (m->prev != nullptr && (m->prev->mirFlags & SCM_MIRF_GROUP_NEXT) && m->prev->groupLeader == m);
}

bool srcPresent(const MIR_INST_KRV* m, u32 k) {
    if (k == 0)
        return (m->opcode & SCM_EUA_SRC0) != 0;
    if (k == 1)
        return (m->opcode & SCM_EUA_SRC1) != 0;
    const u32 op = m->opcode & 0xFFFFu;
    return op <= 0x03FFu || (op >= 0x180Au && op <= 0x180Du);
}

// Register j of the repetitions a source reads (its register in every
// repetition when broadcast).
u32 srcRegAt(const MIR_SRC_REG& s, u32 j) { return broadcast(s) ? s.regNum : chanStep(s.regNum, j); }

// The instruction writes register reg (any kind).
bool writesRegNum(const MIR_INST_KRV* m, u32 reg) {
    if (!hasDst(m))
        return false;
    for (u32 j = 0; j <= repeatOf(m); ++j)
        if (chanStep(m->dstReg, j) == reg)
            return true;
    return false;
}

// The instruction writes a register of kind `kind` that source s, over `reps`
// repetitions, reads.
bool writesSrc(const MIR_INST_KRV* m, const MIR_SRC_REG& s, u32 reps) {
    if (!hasDst(m) || m->dstKind != s.kind || s.kind == SCM_MK_IMM)
        return false;
    for (u32 k = 0; k <= reps; ++k)
        if (writesRegNum(m, srcRegAt(s, k)))
            return true;
    return false;
}

// Some present source of I (kind equal to `kind`) reads a register that W writes.
bool readsWrittenBy(const MIR_INST_KRV* I, const MIR_INST_KRV* W) {
    if (!hasDst(W))
        return false;
    for (u32 k = 0; k < 3; ++k)
        if (srcPresent(I, k) && I->src[k].kind == W->dstKind && writesSrc(W, I->src[k], repeatOf(I)))
            return true;
    // A guard reads its predicate.
    const u32 g = scmMirGuardReg_krv(I);
    return g != SCM_NONE && W->dstKind == SCM_MK_P && W->dstReg == g;
}

// I and M may not exchange their order.
bool dependent(const MIR_INST_KRV* I, const MIR_INST_KRV* M) {
    if (hasDst(I) && hasDst(M))
        for (u32 j = 0; j <= repeatOf(M); ++j)
            if (writesRegNum(I, chanStep(M->dstReg, j)))
                return true;
    if (readsWrittenBy(I, M) || readsWrittenBy(M, I))
        return true;
    // Memory order, condition flags and grouped instructions stay as they are.
    if ((I->opcode & SCM_EUA_MEMORY) && (M->opcode & SCM_EUA_MEMORY))
        return true;
    if ((I->mirFlags & SCM_MIRF_SET_CC) || (M->mirFlags & SCM_MIRF_SET_CC))
        return true;
    return grouped(I) || grouped(M);
}

// Two sources share a register (kind and number) over their repetitions.
bool overlapRegs(const MIR_SRC_REG& a, u32 repsA, u32 kind, u32 reg, u32 repsB, bool bBroadcast) {
    if (a.kind != kind || a.kind == SCM_MK_IMM)
        return false;
    for (u32 i = 0; i <= repsA; ++i)
        for (u32 j = 0; j <= repsB; ++j)
            if (srcRegAt(a, i) == (bBroadcast ? reg : chanStep(reg, j)))
                return true;
    return false;
}

// Instruction m's destination overlaps what source s reads.
bool dstOverlapsSrc(const MIR_INST_KRV* m, const MIR_SRC_REG& s, u32 reps) { return writesSrc(m, s, reps); }

bool sameBlock(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    return a->routineIndex == b->routineIndex && a->blockIndex == b->blockIndex;
}

// b follows a in a's block.
bool follows(const MIR_INST_KRV* a, const MIR_INST_KRV* b, const BASIC_BLOCK* blk) {
    for (const MIR_INST_KRV* m = a->next; m != nullptr; m = m->next) {
        if (m == b)
            return true;
        if (m == blk->lastMir)
            break;
    }
    return false;
}

struct Chain {
    MIR_INST_KRV* U = nullptr;
    u32 t = 0;                    // U's slot that reads the chain value
    MIR_INST_KRV* firstReader = nullptr;
    u32 firstSlot = 0;
    bool fmacEnding = false;
};

// Every definition of the web is made by Y: no other write reaches its readers.
bool onlyDefsOf(const SCM_COMPILE_STATE_KRV* st, u32 web, const MIR_INST_KRV* Y) {
    if (web == SCM_NONE || web >= st->webs->count)
        return false;
    u32 guard = 0;
    for (u32 d = st->webs->webs[web].firstDef; d != SCM_NONE; d = st->defs->defs[d].nextInWeb) {
        if (d >= st->defs->count || guard++ > st->defs->count || st->defs->defs[d].inst != Y)
            return false;
    }
    return true;
}

// The single reader U of every repetition of Y, through one slot, each
// repetition c read at repetition c.
bool singleReader(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* Y, MIR_INST_KRV** U, u32* t) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    for (u32 c = 0; c <= repeatOf(Y); ++c) {
        const u32 d = scmFindMirRegNoDef_krv(sh, chanStep(Y->dstReg, c), Y, 0);
        if (d == SCM_NONE || d >= st->defs->count)
            return false;
        const DEFINITION_KRV& def = st->defs->defs[d];
        if (def.inst != Y || def.firstUse == SCM_NONE || def.firstUse >= st->uses->count)
            return false;
        const USAGE_KRV& use = st->uses->uses[def.firstUse];
        if (use.nextOfDef != SCM_NONE)
            return false;
        if (!onlyDefsOf(st, def.web, Y))
            return false;
        if (c == 0) {
            *U = use.inst;
            *t = use.source;
        } else if (use.inst != *U || use.source != *t) {
            return false;
        }
        if (use.channel != c)
            return false;
    }
    return *U != nullptr && *t <= 1u;
}

bool findChain(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* X, const BASIC_BLOCK* blk, Chain* ch) {
    MIR_INST_KRV* Y = X;
    bool first = true;
    for (u32 steps = 0; steps < 64; ++steps) {
        MIR_INST_KRV* U = nullptr;
        u32 t = 0;
        if (!singleReader(sh, Y, &U, &t))
            return false;
        if (U == Y || U == SCM_PSEUDO_EXIT_INST || !sameBlock(U, X) || !follows(Y, U, blk))
            return false;
        if (!readsNoInput(U) || saturates(U) || repeatOf(U) != repeatOf(Y) || scmMirGuardReg_krv(U) != SCM_NONE)
            return false;
        const MIR_SRC_REG& st = U->src[t];
        if (st.regNum != Y->dstReg || st.kind != Y->dstKind)
            return false;
        if (U->src[0].kind == U->src[1].kind && U->src[0].regNum == U->src[1].regNum)
            return false;
        const bool fmad = U->opcode == EU_OP_FMAD;
        if (fmad && U->src[2].kind == st.kind && U->src[2].regNum == st.regNum)
            return false;
        const u32 mod = st.modifier;
        if (mod > 3u || (U->opcode == EU_OP_FADD && (mod & SCM_MIRMOD_ABS)) || (!first && mod != 0))
            return false;
        const bool yBit = (Y->dstFlags & SCM_DSTF_BROADCAST_CMP) != 0;
        if (yBit != broadcast(st))
            return false;
        if (first) {
            ch->firstReader = U;
            ch->firstSlot = t;
        }
        const u32 o = 1u - t;
        bool ends = false;
        if (U->opcode == EU_OP_FMAC) {
            // The dot-product form rewrites X and U alone: X must feed U directly.
            if (X->opcode != EU_OP_FMUL || Y != X)
                return false;
            ch->fmacEnding = true;
            ends = true;
        } else if (U->opcode != Y->opcode) {
            if (!fmad || X->opcode != EU_OP_FMUL || yBit)
                return false;
            if (!scalarSrc(U->src[o]))
                return false;
            ends = true;
        } else if (yBit) {
            Y = U;   // unreachable with the single-use test: a broadcast read takes one channel
            first = false;
            continue;
        } else if (scalarSrc(U->src[o])) {
            ends = true;
        }
        if (ends) {
            ch->U = U;
            ch->t = t;
            // The chain value's modifier is applied at U only: a modified read
            // further up the chain would move to the wrong operands, except a
            // negation inside a product.
            if (ch->firstReader != U) {
                const u32 m0 = ch->firstReader->src[ch->firstSlot].modifier;
                if (m0 != 0 && (X->opcode != EU_OP_FMUL || m0 != SCM_MIRMOD_NEG))
                    return false;
            }
            return true;
        }
        if (U->dstShift != 0 || U->dstKind != SCM_MK_R)
            return false;
        Y = U;
        first = false;
    }
    return false;
}

bool startsChain(const MIR_INST_KRV* X, u32* v) {
    if (X->opcode != EU_OP_FMUL && X->opcode != EU_OP_FADD)
        return false;
    if (repeatOf(X) == 0 || !readsNoInput(X) || saturates(X) || X->dstShift != 0 || X->dstKind != SCM_MK_R)
        return false;
    if (scmMirGuardReg_krv(X) != SCM_NONE || X->dstIndexReg != 0xFFFFu)
        return false;
    const bool s0 = scalarSrc(X->src[0]), s1 = scalarSrc(X->src[1]);
    if (s0 == s1)
        return false;
    *v = s0 ? 1u : 0u;
    return true;
}

bool isControl(const MIR_INST_KRV* m) {
    return m->branchTargetBlock != -1 || (m->instClass >= SCM_FLOW_CALL && m->instClass <= SCM_FLOW_RET) ||
           m->opcode == EU_OP_JUMP;
}

// The instructions between X and U that write what U's operand o reads move
// out of the way. False when one cannot.
bool makeRoom(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* X, MIR_INST_KRV* U, u32 o, u32 routine, u32 block) {
    if (X->next == U)
        return true;
    for (MIR_INST_KRV* m = X; m != U; m = m->next)
        if (isControl(m))
            return false;
    const MIR_SRC_REG& so = U->src[o];
    for (MIR_INST_KRV* m = X->next; m != nullptr && m != U;) {
        MIR_INST_KRV* after = m->next;
        if (m->dstKind == so.kind && writesSrc(m, so, repeatOf(U))) {
            if (scmMoveMirForScalarCombine(sh, X, m, U, routine, block) == 0)
                return false;
            if (X->next == U)
                return true;   // X went down to U
        }
        m = after;
    }
    return true;
}

// After the rewrite the vector v is read at U's place: nothing between may
// write it, and neither X nor U may overwrite it.
bool vectorStillThere(const MIR_INST_KRV* X, const MIR_INST_KRV* U, const MIR_SRC_REG& v) {
    for (const MIR_INST_KRV* m = X; m != nullptr; m = m->next) {
        if (writesSrc(m, v, repeatOf(U)))
            return false;
        if (m == U)
            break;
    }
    return true;
}

// The dot-product form moves U's write of d up to X's place and X's read of s
// down to U's place.
bool dotProductMoveSound(const MIR_INST_KRV* X, const MIR_INST_KRV* U, u32 vSlot, u32 sSlot) {
    if (U->dstShift != 0 || U->dstKind != SCM_MK_R || U->dstIndexReg != 0xFFFFu)
        return false;
    const u32 d = U->dstReg;
    const MIR_SRC_REG& v = X->src[vSlot];
    const MIR_SRC_REG& s = X->src[sSlot];
    if (overlapRegs(v, repeatOf(X), SCM_MK_R, d, 0, true) || overlapRegs(s, 0, SCM_MK_R, d, 0, true))
        return false;
    for (const MIR_INST_KRV* m = X->next; m != nullptr && m != U; m = m->next) {
        if (writesSrc(m, s, 0) || (m->dstKind == SCM_MK_R && writesRegNum(m, d)))
            return false;
        for (u32 k = 0; k < 3; ++k)
            if (srcPresent(m, k) && overlapRegs(m->src[k], repeatOf(m), SCM_MK_R, d, 0, true))
                return false;
    }
    return true;
}

inline void toggleNeg(MIR_SRC_REG& s) { s.modifier ^= SCM_MIRMOD_NEG; }

void rewriteScalar(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* X, u32 v, const Chain& ch) {
    MIR_INST_KRV* U = ch.U;
    const u32 o = 1u - ch.t, s = 1u - v;
    const MIR_SRC_REG tmp = X->src[v];
    X->src[v] = U->src[o];
    U->src[o] = tmp;
    X->auxValue &= ~3u;
    ch.firstReader->src[ch.firstSlot].chanBits |= SCM_CHAN_BROADCAST;
    MIR_SRC_REG& st = U->src[ch.t];
    if (st.modifier != 0) {
        if (U->opcode == EU_OP_FADD) {
            st.modifier &= SCM_MIRMOD_ABS;
            toggleNeg(X->src[s]);
            toggleNeg(U->src[o]);
        } else if (st.modifier & SCM_MIRMOD_ABS) {
            // |(-a) x b| is |a| x |b|: the operands' own negations go too.
            st.modifier &= SCM_MIRMOD_NEG;
            X->src[s].modifier = SCM_MIRMOD_ABS;
            U->src[o].modifier = SCM_MIRMOD_ABS;
        }
    }
    sh->infoFlags |= SCM_INF_TABLES_STALE;
}

void rewriteDotProduct(SCM_SHADER_INFO_KRV* sh, u32 routine, MIR_INST_KRV* X, u32 v, const Chain& ch) {
    MIR_INST_KRV* U = ch.U;
    const u32 s = 1u - v;
    u32 p;
    if (U->src[ch.t].modifier & SCM_MIRMOD_ABS) {
        p = (U->src[0].modifier ^ U->src[1].modifier) & SCM_MIRMOD_NEG;
        X->src[0].modifier |= SCM_MIRMOD_ABS;
        X->src[1].modifier |= SCM_MIRMOD_ABS;
    } else {
        p = (X->src[0].modifier ^ X->src[1].modifier ^ U->src[0].modifier ^ U->src[1].modifier) & SCM_MIRMOD_NEG;
    }
    U->src[ch.t] = X->src[v];
    MIR_SRC_REG d{};
    d.regNum = U->dstReg;
    d.kind = U->dstKind;
    d.indexReg = 0xFFFFu;
    d.modifier = SCM_MIRMOD_NONE;
    X->src[v] = d;
    X->dstReg = U->dstReg;
    X->dstKind = U->dstKind;
    X->dstIndexReg = U->dstIndexReg;
    X->dstIndexOffset = U->dstIndexOffset;
    X->dstResultMod = U->dstResultMod;
    X->dstShift = U->dstShift;
    X->dstFlags = U->dstFlags;
    X->auxValue &= ~3u;
    X->src[s].modifier = (X->src[s].modifier & SCM_MIRMOD_ABS) | p;
    U->src[0].modifier &= SCM_MIRMOD_ABS;
    U->src[1].modifier &= SCM_MIRMOD_ABS;
    // X and U change places; a branch-target mark stays with the place.
    const bool mark = (X->mirFlags & SCM_MIRF_BRANCH_TARGET) != 0;
    X->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
    if (X->next == U) {
        scmMoveMirInstAutoUpdate_krv(sh, routine, U, X, 1);
    } else {
        MIR_INST_KRV* uPrev = U->prev;
        scmMoveMirInstAutoUpdate_krv(sh, routine, U, X, 1);
        scmMoveMirInstAutoUpdate_krv(sh, routine, X, uPrev, 0);
    }
    if (mark)
        U->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    sh->infoFlags |= SCM_INF_TABLES_STALE;
}

void tryChain(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, BASIC_BLOCK* blk, MIR_INST_KRV* X) {
    u32 v = 0;
    if (!startsChain(X, &v) || grouped(X))
        return;
    Chain ch;
    if (!findChain(sh, X, blk, &ch))
        return;
    MIR_INST_KRV* U = ch.U;
    const u32 o = 1u - ch.t;
    // Forwarded operands are left alone: their producers stand right before
    // their readers, which this rewrite would separate.
    if (forwarded(X->src[v]) || forwarded(U->src[o]) || grouped(U))
        return;
    if (!makeRoom(sh, X, U, o, routine, block))
        return;
    if (ch.fmacEnding) {
        if (!dotProductMoveSound(X, U, v, 1u - v))
            return;
        rewriteDotProduct(sh, routine, X, v, ch);
        return;
    }
    if (!vectorStillThere(X, U, X->src[v]) || dstOverlapsSrc(U, X->src[v], repeatOf(U)))
        return;
    rewriteScalar(sh, X, v, ch);
}

bool tablesAbsent(const SCM_COMPILE_STATE_KRV* st) {
    return st->defs == nullptr || st->uses == nullptr || st->webs == nullptr || st->defs->defs == nullptr ||
           st->uses->uses == nullptr || st->webs->webs == nullptr;
}

}  // namespace

u32 scmMoveMirForScalarCombine(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* X, MIR_INST_KRV* M, MIR_INST_KRV* U,
                               u32 routine, u32 block) {
    (void)block;
    bool free = !grouped(M);
    for (MIR_INST_KRV* I = X; free && I != nullptr && I != M; I = I->next)
        free = !dependent(I, M);
    if (free && sameBlock(M, X)) {
        scmMoveMirInstAutoUpdate_krv(shader, routine, M, X, 1);
        return 1;
    }
    free = !grouped(X);
    for (MIR_INST_KRV* I = X->next; free && I != nullptr && I != U; I = I->next)
        free = !dependent(I, X);
    if (free && sameBlock(X, U)) {
        scmMoveMirInstAutoUpdate_krv(shader, routine, X, U, 1);
        return 1;
    }
    return 0;
}

i32 scmScalarCombinationInMir_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st == nullptr || st->routines == nullptr)
        return SCM_OK;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    const bool absent = tablesAbsent(st);
    if (absent || (sh->infoFlags & SCM_INF_TABLES_STALE)) {
        scmFreeWebsDefsUsesSpace(sh);
        const u32 status = sh->compileStatus;
        if (scmAllocateWebsSpace_krv(sh) != SCM_OK || scmMakeWebs_krv(sh) != SCM_OK ||
            ((sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) && !(status & SCM_STATUS_OUT_OF_MEMORY))) {
            scmFreeRoutineFlowSpace(sh);
            scmFreeWebsDefsUsesSpace(sh);
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            return SCM_E_OUTOFMEMORY;
        }
        scmFreeRoutineFlowSpace(sh);
        sh->infoFlags &= static_cast<u8>(~SCM_INF_TABLES_STALE);
        if (tablesAbsent(st))
            return SCM_OK;
    }
    scmForEachRealBlockAt_krv(sh, [&](ROUTINE_KRV*, u32 r, u32 b, BASIC_BLOCK* blk) {
        MIR_INST_KRV* m = blk->firstMir;
        while (m != nullptr) {
            const bool last = m == blk->lastMir;
            MIR_INST_KRV* next = m->next;
            tryChain(sh, r, b, blk, m);
            if (last || next == nullptr)
                break;
            m = next;
        }
        return true;
    });
    // Tables built here for this pass alone are released again.
    if (absent) {
        scmFreeWebsDefsUsesSpace(sh);
    }
    return SCM_OK;
}
