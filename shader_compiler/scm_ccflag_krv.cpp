// Compares against 0 replaced by the condition flags the producing
// instruction sets (option bit 36): the producer is marked to set its flags,
// the compare's readers read the flag predicate, the compare goes.
//
// Flags are one set per thread: a flag read must see the producer it was
// made for. So the pass leaves a shader alone that already reads or sets
// flags, and a compare is replaced only when its readers follow it in its
// block with no flag setter in between, and its producer precedes it in the
// block with no flag reader or setter in between.

#include <vector>

#include "scm_cmpsel.h"
#include "scm_dfa.h"
#include "scm_stages.h"

using namespace scmcmp;

namespace {

// Flag predicate answering "code" with the zero in slot z (index code + 8z),
// and whether it is read negated.
constexpr u32 kNone = 0xFFFFFFFFu;
constexpr u32 CompareModeSVCCFLAG[16] = {kNone, 0x1410u, 0x1414u, kNone, kNone, 0x1414u, 0x1410u, kNone,
                                         kNone, kNone, 0x1414u, 0x1410u, 0x1410u, 0x1414u, kNone, kNone};
constexpr u32 CompareModeSVCCFLAGNeg[16] = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0};

bool flagPred(u32 reg) { return reg >= SCM_PRED_FLAG_NEGATIVE && reg <= SCM_PRED_FLAG_NAN; }

bool readsFlags(const MIR_INST_KRV* m) {
    if (m->pred[SCM_PRED_GUARD].valid && flagPred(m->pred[SCM_PRED_GUARD].reg))
        return true;
    for (u32 k = 0; k < 3; ++k) {
        if (!INST_HAS_SRC(m->opcode, k))
            continue;
        const MIR_SRC_REG& s = m->src[k];
        if ((s.kind == SCM_MK_P && flagPred(s.regNum)) ||
            (s.kind >= SCM_MK_FLAGFWD_FIRST && s.kind <= SCM_MK_FLAGFWD_LAST))
            return true;
    }
    return false;
}

bool setsFlags(const MIR_INST_KRV* m) { return (m->mirFlags & SCM_MIRF_SET_CC) != 0; }

// Producers and the kind of result each gives: 1 float, 2 integer, 0 not one.
u32 producerType(u32 op) {
    if (op >= 0x0800u && op <= 0x0802u)
        return 1;   // FADD, FMUL, FMAC
    if (op == 0x0C00u || op == 0x0C01u || op == 0x0C04u || op == 0x0C08u || op == 0x0C0Au)
        return 1;   // FRC, ROUND, FMOV, FXTFL, FX32TFL
    if ((op & ~0x100u) == 0x0400u || ((op & ~0x400u) >= 0x0880u && (op & ~0x400u) <= 0x0887u) ||
        (op & ~0x400u) == 0x088Cu || (op & ~0x400u) == 0x088Du || op == 0x0892u || op == 0x0C07u)
        return 2;   // multiplies, adds, shifts, AVE, FLTFX
    return 0;
}

bool singleChannel(const MIR_INST_KRV* m) {
    const u32 op = op16(m);
    return reps(m) == 0 || op == 0x0802u || op == 0x0882u || op == 0x0883u;
}

bool rereadBeyondFirst(const MIR_INST_KRV* R, const MIR_SRC_REG& s, u32 p) {
    const u32 op = op16(R);
    const bool exempt = (op & ~0x2u) == 0x0E00u || (op >= 0x1001u && op <= 0x1440u && op != 0x112Au) ||
                        op == 0x0400u || (op == 0x0500u && (R->mirFlags & SCM_MIRF_REPEAT_ENCODED));
    if (exempt && op != 0x112Bu)
        return false;
    const u32 n = reps(R);
    return (p > s.regNum && p <= s.regNum + n) || (p == s.regNum && n > 0);
}

struct Pass {
    SCM_SHADER_INFO_KRV* sh;
    bool dirty = false;

    i32 build() {
        for (u32 c : {SCM_CLASS_CRF, SCM_CLASS_PRED}) {
            const i32 r = buildClassTables(sh, c);
            if (r < 0) {
                release();
                return SCM_E_OUTOFMEMORY;
            }
        }
        dirty = false;
        return SCM_OK;
    }
    void release() {
        for (u32 c : {SCM_CLASS_CRF, SCM_CLASS_PRED}) {
            scmSetRegisterAllocType_krv(sh, c);
            scmFreeWebsDefsUsesSpace(sh);
        }
    }
    DEFINITION_KRV& def(u32 d) { return sh->compileState->defs->defs[d]; }
    USAGE_KRV& use(u32 u) { return sh->compileState->uses->uses[u]; }

    // Slot z holds a register only MOVIMMs of 0 define (class 0 current);
    // the last of them in *Z.
    bool zeroRegister(MIR_INST_KRV* X, u32 z, MIR_INST_KRV** Z) {
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        if (X->src[z].kind != SCM_MK_R)
            return false;
        const u32 d = scmFindMirRegNoDef_krv(sh, X->src[z].regNum, X, 1);
        if (d == SCM_NONE)
            return false;   // a value nothing defines is not known to be 0
        const u32 w = def(d).web;
        if (w >= s->webs->count || s->webs->webs[w].firstDef == SCM_NONE)
            return false;
        for (u32 e = s->webs->webs[w].firstDef, g = 0; e != SCM_NONE && e < s->defs->count && g++ <= s->defs->count;
             e = def(e).nextInWeb) {
            MIR_INST_KRV* m = def(e).inst;
            if (m == nullptr || m == SCM_PSEUDO_ENTRY_INST || op16(m) != 0x1F00u || m->dstKind != SCM_MK_R ||
                !isImm(m->src[0], 0) || guarded(m))
                return false;
            *Z = m;
        }
        return true;
    }

    // Rewrites X when every test holds; the instruction the walk goes on from.
    MIR_INST_KRV* tryCompare(u32 routine, BASIC_BLOCK* blk, MIR_INST_KRV* X) {
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        const u32 op = op16(X);
        const bool fcmp = op == 0x0806u;
        if (!fcmp && (op & ~0x400u) != 0x088Au && (op & ~0x400u) != 0x0894u)
            return nullptr;
        if (reps(X) != 0 || X->compareMode == SCM_CMP_NONE || X->compareMode >= SCM_CMP_ALWAYS ||
            X->dstKind != SCM_MK_P || guarded(X) || (X->mirFlags & SCM_MIRF_GROUP_NEXT))
            return nullptr;
        // The negative flag is a signed test: unsigned integer compares stay.
        if (!fcmp && !(X->mirFlags & SCM_MIRF_SIGNED))
            return nullptr;
        if (dirty && build() != SCM_OK)
            return nullptr;
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        u32 z = SCM_NONE;
        MIR_INST_KRV* Z = nullptr;
        if (isImm(X->src[0], 0))
            z = 0;
        else if (isImm(X->src[1], 0))
            z = 1;
        else if (zeroRegister(X, 0, &Z))
            z = 0;
        else if (Z = nullptr, zeroRegister(X, 1, &Z))
            z = 1;
        if (z == SCM_NONE)
            return nullptr;
        const u32 v = 1u - z;
        const MIR_SRC_REG& value = X->src[v];
        if (value.kind != SCM_MK_R)
            return nullptr;
        u32 code = X->compareMode;
        const u32 mod = value.modifier;
        // -x and |x| of the most negative integer are themselves negative:
        // an integer compare folds no modifier into an ordered code.
        if (!fcmp && mod != SCM_MIRMOD_NONE && code != SCM_CMP_EQ && code != SCM_CMP_NE)
            return nullptr;
        // 0 against |x| is not what the folded codes describe: left alone.
        if (z == 0 && mod >= SCM_MIRMOD_ABS)
            return nullptr;
        if (mod == SCM_MIRMOD_NEG) {
            if (code != SCM_CMP_EQ && code != SCM_CMP_NE)
                code = code == 1 ? 4 : code == 4 ? 1 : code == 3 ? 6 : 3;
        } else if (mod == SCM_MIRMOD_ABS) {
            static const u32 kAbs[8] = {0, 5, 2, 7, 0, 5, 2, 7};
            code = kAbs[code];
        } else if (mod == SCM_MIRMOD_NEGABS) {
            static const u32 kNegAbs[8] = {0, 0, 2, 2, 5, 5, 7, 7};
            code = kNegAbs[code];
        }
        const u32 F = CompareModeSVCCFLAG[(code & 7u) + 8u * z];
        const u32 n = CompareModeSVCCFLAGNeg[(code & 7u) + 8u * z];
        if (F == kNone)
            return nullptr;
        // A NaN compares false under every code but not-equal; the flags of a
        // NaN are neither negative nor zero. A float compare is replaced only
        // when the flag read answers a NaN the same way.
        if (fcmp && (X->compareMode == SCM_CMP_NE) != (n == 1))
            return nullptr;
        // The producer: the one definition of the value, earlier in the block.
        const u32 pd = soleDefinition(sh, value.regNum, X);
        if (pd == SCM_NONE)
            return nullptr;
        MIR_INST_KRV* P = def(pd).inst;
        const u32 type = producerType(op16(P));
        if (type != (fcmp ? 1u : 2u) || P->dstKind != SCM_MK_R || P->dstReg != value.regNum || !singleChannel(P) ||
            P->routineIndex != X->routineIndex || guarded(P) || P->blockIndex != X->blockIndex)
            return nullptr;
        bool found = false;
        for (MIR_INST_KRV* m = X->prev; m != nullptr && m != blk->firstMir->prev; m = m->prev) {
            if (m == P) {
                found = true;
                break;
            }
            if (readsFlags(m) || setsFlags(m))
                return nullptr;
        }
        if (!found)
            return nullptr;
        // The compare's predicate: X's definition, at most one other (a MOVIMM
        // of 0 nothing reads, deleted with X).
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
        const u32 p = X->dstReg;
        const u32 xd = scmFindMirRegNoDef_krv(sh, p, X, 0);
        if (xd == SCM_NONE || def(xd).inst != X || def(xd).web >= s->webs->count)
            return nullptr;
        MIR_INST_KRV* Q = nullptr;
        u32 defs = 0;
        for (u32 e = s->webs->webs[def(xd).web].firstDef, g = 0; e != SCM_NONE && e < s->defs->count &&
                                                              g++ <= s->defs->count;
             e = def(e).nextInWeb) {
            if (++defs > 2)
                return nullptr;
            if (e == xd)
                continue;
            MIR_INST_KRV* q = def(e).inst;
            if (q == nullptr || q == SCM_PSEUDO_ENTRY_INST || op16(q) != 0x1F00u || q->dstKind != SCM_MK_P ||
                q->dstReg != p || !isImm(q->src[0], 0) || usageCount(sh, e, 1) != 0)
                return nullptr;
            Q = q;
        }
        // The readers: later in X's block, no flag setter before them.
        std::vector<MIR_INST_KRV*> readers;
        for (u32 u = def(xd).firstUse; u != SCM_NONE && u < s->uses->count; u = use(u).nextOfDef) {
            MIR_INST_KRV* R = use(u).inst;
            if (R == nullptr || R == SCM_PSEUDO_EXIT_INST || R == X)
                return nullptr;
            bool reached = false;
            for (MIR_INST_KRV* m = X->next; m != nullptr && m != blockEnd(blk); m = m->next) {
                if (m == R) {
                    reached = true;
                    break;
                }
                if (setsFlags(m) || writesReg(m, F, SCM_MK_P))
                    return nullptr;
            }
            if (!reached)
                return nullptr;
            for (u32 k = 0; k < 3; ++k) {
                const MIR_SRC_REG& src = R->src[k];
                if (!INST_HAS_SRC(R->opcode, k) || src.kind != SCM_MK_P)
                    continue;
                if (rereadBeyondFirst(R, src, p))
                    return nullptr;
                if (src.regNum == p && n == 1 && INST_SRC_CANNOT_HAVE_MODIFIER(R->opcode, k))
                    return nullptr;
            }
            readers.push_back(R);
        }
        if (readers.empty())
            return nullptr;
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        bool deleteZ = false;
        if (Z != nullptr) {
            const u32 zd = scmFindMirRegNoDef_krv(sh, Z->dstReg, Z, 0);
            deleteZ = zd != SCM_NONE && usageCount(sh, zd, 2) == 1;
        }
        // Rewrite.
        P->mirFlags |= SCM_MIRF_SET_CC;
        s->stateFlags |= SCM_STF_FLAG_PREDICATES;
        MIR_INST_KRV* last = X;
        for (MIR_INST_KRV* R : readers) {
            for (u32 k = 0; k < 3; ++k) {
                MIR_SRC_REG& src = R->src[k];
                if (INST_HAS_SRC(R->opcode, k) && src.kind == SCM_MK_P && src.regNum == p) {
                    src.regNum = F;
                    if (n)
                        src.modifier ^= SCM_MIRMOD_NEG;
                }
            }
            MIR_PRED_SLOT& g = R->pred[SCM_PRED_GUARD];
            if (g.valid && g.reg == p) {
                g.reg = F;
                if (n)
                    g.negate = g.negate ? 0u : 1u;
            }
            for (MIR_INST_KRV* m = last; m != nullptr && m != blockEnd(blk); m = m->next)
                if (m == R) {
                    last = R;
                    break;
                }
        }
        // Q and Z go when they stand in X's block (elsewhere they might leave
        // a block empty; unread, they are dead code there).
        if (Q != nullptr && Q->blockIndex == X->blockIndex && Q->routineIndex == X->routineIndex)
            scmDeleteMirInst_krv(sh, routine, blk, Q);
        if (deleteZ && Z->blockIndex == X->blockIndex && Z->routineIndex == X->routineIndex)
            scmDeleteMirInst_krv(sh, routine, blk, Z);
        scmDeleteMirInst_krv(sh, routine, blk, X);
        dirty = true;
        return last;
    }
};

// Whether some instruction already reads or sets the flags.
bool usesFlags(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    for (u32 r = 0; r < sh->routineCount; ++r)
        for (MIR_INST_KRV* m = s->routines[r].firstMir; m != nullptr; m = m->next) {
            if (readsFlags(m) || setsFlags(m))
                return true;
            if (m == s->routines[r].lastMir)
                break;
        }
    return false;
}

}  // namespace

i32 scmW1SVCCFlagOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    Pass pass{sh};
    const i32 built = pass.build();
    if (built < 0)
        return built;
    if (!usesFlags(sh)) {
        i32 status = SCM_OK;
        forEachBlock(sh, [&](u32 r, BASIC_BLOCK* blk) {
            for (MIR_INST_KRV* X = blk->firstMir; X != nullptr && X != blockEnd(blk) && status == SCM_OK;) {
                MIR_INST_KRV* next = X->next;
                if (pass.dirty && pass.build() != SCM_OK) {
                    status = SCM_E_OUTOFMEMORY;
                    return;
                }
                if (MIR_INST_KRV* last = pass.tryCompare(r, blk, X))
                    next = last->next;
                X = next;
            }
        });
        if (status < 0)
            return status;
    }
    pass.release();
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
    return SCM_OK;
}
