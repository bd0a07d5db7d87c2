// Compares of a compare's mask against 0 or all ones folded into the first
// compare (option bit 46), and per-channel compare and select pairs merged
// into one repeated pair with the compare forwarded into the select (option
// bits 11 and 49).

#include <vector>

#include "scm_cmpsel.h"
#include "scm_dfa.h"
#include "scm_stages.h"

using namespace scmcmp;

namespace {

// Both bits go onto the compare of a forwarded pair together, with groupLeader set to the select;
// forwardsInto and inPair recognise a pair by that combination.
constexpr u64 kFwd = SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;

// Accepts a null p, so the prev of a list's first instruction can be passed in directly.
bool forwardsInto(const MIR_INST_KRV* p, const MIR_INST_KRV* m) {
    return p != nullptr && (p->mirFlags & SCM_MIRF_GROUP_NEXT) && p->groupLeader == m;
}

// The first half carries the NEXT bit itself; the second is known only through its predecessor.
// The rewrites here leave both halves of an existing pair alone.
bool inPair(const MIR_INST_KRV* m) { return (m->mirFlags & SCM_MIRF_GROUP_NEXT) || forwardsInto(m->prev, m); }

// The tables of classes 0 and 1 this pass builds, built again after a
// rewrite made them stale (`dirty`).
struct Tables {
    SCM_SHADER_INFO_KRV* sh;
    // Sticky: after one failed build every later get() returns false, so the pass makes no further
    // rewrites that depend on tables, yet the entry points still return SCM_OK.
    bool failed = false;
    bool dirty = false;
    bool built[2] = {false, false};
    // Leaves c as the current class on success, which the definition lookups that follow depend
    // on. c indexes built[], so it must be 0 or 1.
    bool get(u32 c) {
        if (failed)
            return false;
        if (dirty) {
            release();
            dirty = false;
        }
        if (!built[c]) {
            if (buildClassTables(sh, c) != SCM_OK) {
                failed = true;
                return false;
            }
            built[c] = true;
        }
        // Set even when the tables already existed, because release() and lookups in the other
        // class leave a different class current.
        scmSetRegisterAllocType_krv(sh, c);
        return true;
    }
    // Only marks the tables; freeing and rebuilding wait for the next get(), so several rewrites
    // without a query in between cost one rebuild at most.
    void changed() {
        dirty = true;
        sh->infoFlags |= SCM_INF_TABLES_STALE;
    }
    void release() {
        for (u32 k = 0; k < 2; ++k)
            if (built[k]) {
                // The free call takes no class argument and works on the current one, so the class
                // is switched first. Callers have to set their own class again afterwards.
                scmSetRegisterAllocType_krv(sh, k);
                scmFreeWebsDefsUsesSpace(sh);
                built[k] = false;
            }
    }
};

// Every usage of the definition inst makes of reg (current class) is by
// reader; at least one.
bool onlyReadBy(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, const MIR_INST_KRV* reader) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 d = scmFindMirRegNoDef_krv(sh, reg, inst, 0);
    // The lookup may yield a definition made by another instruction, so its owner is compared
    // before its uses are trusted to be inst's.
    if (d == SCM_NONE || s->defs->defs[d].inst != inst)
        return false;
    u32 n = 0;
    for (u32 u = s->defs->defs[d].firstUse; u != SCM_NONE && u < s->uses->count; u = s->uses->uses[u].nextOfDef) {
        if (s->uses->uses[u].inst != reader)
            return false;
        ++n;
    }
    // A result that nobody reads gives false, so a dead compare is not treated as forwardable.
    return n > 0;
}

// ---------------------------------------------------------------------------
// Multi-compare.
// ---------------------------------------------------------------------------
struct Reader {
    MIR_INST_KRV* inst;
    // Set when a source of X is overwritten between X and this reader; the reader must then move
    // up to X to see the old values.
    bool moves;
};

// The readers of X's mask, when every one qualifies.
bool maskReaders(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* X, const BASIC_BLOCK* blk, std::vector<Reader>* out) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 xr = reps(X);
    // Definitions are kept per register, so a repeated compare is examined channel by channel, and
    // one unsuitable channel rejects the whole fold.
    for (u32 c = 0; c <= xr; ++c) {
        const u32 d = scmFindMirRegNoDef_krv(sh, step(X->dstReg, c), X, 0);
        if (d == SCM_NONE || s->defs->defs[d].inst != X)
            return false;
        const u32 w = s->defs->defs[d].web;
        // The web must consist of this definition alone; otherwise a reader could also receive its
        // mask from some other write.
        if (w >= s->webs->count || s->webs->webs[w].firstDef != d || s->defs->defs[d].nextInWeb != SCM_NONE)
            return false;
        u32 n = 0;
        for (u32 u = s->defs->defs[d].firstUse; u != SCM_NONE && u < s->uses->count;
             u = s->uses->uses[u].nextOfDef, ++n) {
            const USAGE_KRV& x = s->uses->uses[u];
            MIR_INST_KRV* U = x.inst;
            if (U == nullptr || U == SCM_PSEUDO_EXIT_INST || !isCmp(U) || (U->mirFlags & SCM_MIRF_BRANCH_TARGET) ||
                reps(U) != xr || x.source != SCM_USE_SRC0 || inPair(U))
                return false;
            const MIR_SRC_REG& t = U->src[0];
            const MIR_SRC_REG& k = U->src[1];
            // The reader must start at X's first register and must not broadcast, so that its
            // channel i tests channel i of the mask.
            if (t.kind != SCM_MK_R || t.regNum != X->dstReg || t.modifier != 0 || (xr > 0 && broadcast(t)))
                return false;
            // The mask compared as an immediate 0 or all ones (as a float,
            // all ones is a NaN that never compares equal).
            if (k.kind != SCM_MK_IMM || k.modifier != 0 ||
                !(k.regNum == 0 || (k.regNum == 0xFFFFFFFFu && U->opcode != EU_OP_FCMP)))
                return false;
            if (U->compareMode != SCM_CMP_EQ && U->compareMode != SCM_CMP_NE)
                return false;
            // The mask is all ones where X holds. "EQ 0" and "NE all ones" are true where X fails,
            // hence negated; "NE 0" and "EQ all ones" repeat X's own result.
            const bool negated = (U->compareMode == SCM_CMP_EQ) == (k.regNum == 0);
            // A float compare with a NaN is false under its code and under the
            // negated one: only integer compares are negated.
            if (negated && X->opcode == EU_OP_FCMP)
                return false;
            // canRise walks forward from X until it meets the reader, so the reader has to come
            // after X within the block.
            if (!laterInBlock(X, U, blk))
                return false;
            // Readers have X's repeat count and were checked to cover the mask from its first
            // register, so channel 0 lists each of them; the other channels only verify.
            if (c == 0)
                out->push_back({U, false});
        }
        if (n == 0)
            return false;
    }
    return true;
}

// Whether U can be moved up to just after X: nothing in between reads or
// writes what U writes, or writes U's guard.
bool canRise(const MIR_INST_KRV* X, const MIR_INST_KRV* U) {
    // Moving U up means crossing each of these instructions. One that reads U's destination would
    // see the new value too early, and one that writes it would destroy U's result. U's own
    // sources need no test, since multiCmp replaces them with X's.
    for (const MIR_INST_KRV* m = X->next; m != U && m != nullptr; m = m->next) {
        for (u32 c = 0; c <= reps(U); ++c) {
            const u32 reg = step(U->dstReg, c);
            if (readsReg(m, reg, U->dstKind) || writesReg(m, reg, U->dstKind))
                return false;
        }
        // The reader may be guarded although X is not; above a write of its guard it would test an
        // older predicate.
        if (U->pred[SCM_PRED_GUARD].valid && writesReg(m, U->pred[SCM_PRED_GUARD].reg, SCM_MK_P))
            return false;
    }
    return true;
}

// All readers are checked before the first one is changed, because X is deleted at the end and
// each of them must by then do without its mask. For example, "r1 = a < b" followed by "p0 = (r1
// == 0)" becomes "p0 = !(a < b)", with the negation expressed in the compare code.
bool multiCmp(SCM_SHADER_INFO_KRV* sh, Tables& tables, u32 routine, BASIC_BLOCK* blk, MIR_INST_KRV* X) {
    std::vector<Reader> readers;
    if (!maskReaders(sh, X, blk, &readers) || readers.empty())
        return false;
    for (Reader& r : readers) {
        for (u32 s = 0; s < 2 && !r.moves; ++s)
            r.moves = sourceWrittenBetween(X->next, r.inst, X->src[s], reps(X) + 1);
        // Readers that stay where they are cross nothing, so only the moving ones need this test.
        if (r.moves && !canRise(X, r.inst))
            return false;
    }
    tables.changed();
    MIR_INST_KRV* anchor = X;
    for (Reader& r : readers) {
        MIR_INST_KRV* U = r.inst;
        // Must be worked out before src[1] is replaced below, since it depends on the immediate
        // the reader compared against.
        const bool negated = (U->compareMode == SCM_CMP_EQ) == (U->src[1].regNum == 0);
        // A code and its negation add up to 7, so code 2 turns into 5 and code 5 into 2.
        U->compareMode = negated ? 7u - X->compareMode : X->compareMode;
        // The opcode comes along with the operands: an integer test of a float compare's mask
        // becomes a float compare itself.
        U->opcode = X->opcode;
        U->src[0] = X->src[0];
        U->src[1] = X->src[1];
        U->srcSwapped = X->srcSwapped;
        U->mirFlags = (U->mirFlags & ~SCM_MIRF_SIGNED) | (X->mirFlags & SCM_MIRF_SIGNED);
        if (r.moves) {
            // The first moved reader goes behind X and each further one behind the previous, which
            // keeps them in list order.
            scmMoveMirInstAutoUpdate_krv(sh, routine, U, anchor, 0);
            anchor = U;
        }
    }
    // X goes last: until here it supplies the operands and is the anchor of the first move.
    scmDeleteMirInst_krv(sh, routine, blk, X);
    return true;
}

// ---------------------------------------------------------------------------
// Compare/select replication.
// ---------------------------------------------------------------------------
enum Mode : u8 { kOpen, kStep, kSame };

struct Merge {
    // cmps[i] and sels[i] form one pair; entry 0 is the pair that survives the merge.
    std::vector<MIR_INST_KRV*> cmps, sels;
    // How a register operand develops over the pairs: undecided, one channel further per pair, or
    // the same register throughout. Immediates and operands that already broadcast leave it
    // undecided.
    Mode mode[2][2] = {{kOpen, kOpen}, {kOpen, kOpen}};   // [compare/select][source]
};

// Repeat 0 is required because each pair supplies exactly one channel of the merged instruction.
bool simpleSelect(const MIR_INST_KRV* S) {
    return S->opcode == EU_OP_SEL && !guarded(S) && plainDst(S) && reps(S) == 0;
}

bool simpleCompare(const MIR_INST_KRV* X) {
    return isCmp(X) && !guarded(X) && reps(X) == 0 && X->dstKind == SCM_MK_P && !inPair(X);
}

// Operand s of G as the i-th member after F.
bool mergeOperand(const MIR_SRC_REG& f, const MIR_SRC_REG& g, u32 i, Mode* mode) {
    // One operand will stand for all members, so everything but the register number has to agree.
    if (f.kind != g.kind || f.modifier != g.modifier || f.indexReg != g.indexReg)
        return false;
    if (f.kind == SCM_MK_IMM)
        return f.regNum == g.regNum;
    if (f.kind != SCM_MK_R)
        return false;
    if (broadcast(f))
        return g.regNum == f.regNum;
    // The first later pair settles the mode and the others must follow it. If f is r8 and step
    // gives r9 for i = 1, a g of r9 selects kStep, and a third pair that reads r8 again is
    // refused. A step that lands on f itself does not count as stepping.
    if (g.regNum == step(f.regNum, i) && *mode != kSame && i > 0 && step(f.regNum, i) != f.regNum) {
        *mode = kStep;
        return true;
    }
    if (g.regNum == f.regNum && *mode != kStep) {
        *mode = kSame;
        return true;
    }
    return false;
}

bool readsAnyOf(const MIR_INST_KRV* m, const MIR_INST_KRV* S, u32 upto) {
    for (u32 j = 0; j < upto; ++j)
        if (readsReg(m, step(S->dstReg, j), S->dstKind))
            return true;
    return false;
}

// The pairs after (X, S) that merge into it.
void collect(MIR_INST_KRV* X, MIR_INST_KRV* S, const BASIC_BLOCK* blk, Merge* g) {
    // Greedy: pairs are taken while they fit, and the first misfit ends the search with the
    // earlier ones kept.
    g->cmps.push_back(X);
    g->sels.push_back(S);
    const MIR_INST_KRV* end = blockEnd(blk);
    // Three more pairs make four channels, the most that the two repeat bits of auxValue can
    // express.
    for (u32 i = 1; i <= 3; ++i) {
        // Pairs must be strictly adjacent; an unrelated instruction in between ends the run.
        MIR_INST_KRV* X2 = g->sels.back()->next;
        if (X2 == nullptr || X2 == end)
            return;
        MIR_INST_KRV* S2 = X2->next;
        if (S2 == nullptr || S2 == end)
            return;
        if (!simpleCompare(X2) || X2->opcode != X->opcode || X2->compareMode != X->compareMode ||
            X2->srcSwapped != X->srcSwapped || ((X2->mirFlags ^ X->mirFlags) & SCM_MIRF_SIGNED))
            return;
        // The destination has to be the next channel of S's, and a step that returns to S's own
        // register is refused.
        if (!simpleSelect(S2) || inPair(S2) || S2->src[2].kind != SCM_MK_P || S2->src[2].regNum != X2->dstReg ||
            S2->src[2].modifier != S->src[2].modifier || S2->dstKind != S->dstKind ||
            S2->dstReg != step(S->dstReg, i) || step(S->dstReg, i) == S->dstReg)
            return;
        // Modes are tried on a copy: one operand may already have fixed its mode when another
        // fails, and g must not keep that.
        Merge next = *g;
        for (u32 s = 0; s < 2; ++s)
            if (!mergeOperand(X->src[s], X2->src[s], i, &next.mode[0][s]) ||
                !mergeOperand(S->src[s], S2->src[s], i, &next.mode[1][s]))
                return;
        // The merged pair reads every operand before it writes: the later
        // members must not read what the earlier selects wrote.
        if (readsAnyOf(X2, S, i) || readsAnyOf(S2, S, i))
            return;
        next.cmps.push_back(X2);
        next.sels.push_back(S2);
        *g = next;
    }
}

// Whether operand s of an instruction of repeat n reads register reg.
bool readsSource(const MIR_SRC_REG& s, u32 n, u32 reg) {
    // An indexed operand can reach a register that is not known here, so it counts as reading reg.
    if (s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS)
        return true;
    if (s.kind != SCM_MK_R)
        return false;
    for (u32 k = 0; k <= n; ++k)
        if ((broadcast(s) ? s.regNum : step(s.regNum, k)) == reg)
            return true;
    return false;
}

bool plainKind(u32 kind) {
    return kind == SCM_MK_R || kind == SCM_MK_IMM || kind == SCM_MK_IFWD || kind == SCM_MK_CC;
}

// Nothing is modified until all checks have passed. For "cmp p0, r4, r8; sel r12, r4, r8, p0"
// followed by "cmp p1, r5, r9; sel r13, r5, r9, p1", and step going from r4 to r5, one compare and
// one select of repeat 1 remain, and the select takes both values and the predicate from the
// compare.
bool selPath(SCM_SHADER_INFO_KRV* sh, Tables& tables, u32 routine, BASIC_BLOCK* blk, MIR_INST_KRV* X,
             MIR_INST_KRV* S) {
    if (!simpleCompare(X) || !simpleSelect(S) || S->src[2].kind != SCM_MK_P || (S->mirFlags & SCM_MIRF_GROUP_NEXT))
        return false;
    for (u32 s = 0; s < 2; ++s) {
        if (S->src[s].kind != SCM_MK_R && S->src[s].kind != SCM_MK_IMM)
            return false;
        if (X->src[s].kind == SCM_MK_IMM && !predefinedImm(X->src[s].regNum))
            return false;
        // A register the select returns must be the one the compare reads in the same slot, since
        // the forwarded value comes from there.
        if (S->src[s].kind == SCM_MK_R && S->src[s].regNum != X->src[s].regNum)
            return false;
    }
    Merge g;
    collect(X, S, blk, &g);
    if (g.cmps.size() < 2)
        return false;
    bool mark[2] = {false, false};
    for (u32 s = 0; s < 2; ++s) {
        const MIR_SRC_REG& a = X->src[s];
        const MIR_SRC_REG& b = S->src[s];
        if (!plainKind(a.kind) || !plainKind(b.kind))
            continue;
        // Such an immediate stays as the select's own operand and needs no forwarding.
        if (b.kind == SCM_MK_IMM && predefinedImm(b.regNum) && b.modifier == 0)
            continue;
        // Besides being equal, the operands must advance alike over the channels; a stepping
        // compare source cannot feed a select that repeats one register.
        if (a.kind == b.kind && a.regNum == b.regNum && a.modifier == b.modifier &&
            broadcast(a) == broadcast(b) && g.mode[0][s] == g.mode[1][s]) {
            mark[s] = b.kind != SCM_MK_IMM;
            continue;
        }
        // Not forwardable: the pairs stay as they are (laid out again as
        // single pairs they would write predicates nobody named).
        return false;
    }
    // No predicate the merged compares stop writing is read elsewhere.
    if (!tables.get(SCM_CLASS_PRED))
        return false;
    // Each predicate disappears with the merge, the first one too, so each may be read by its own
    // select only.
    for (size_t i = 0; i < g.cmps.size(); ++i)
        if (!onlyReadBy(sh, g.cmps[i]->dstReg, g.cmps[i], g.sels[i]))
            return false;
    tables.changed();
    // The repeat field holds the channel count less one: three pairs give n = 2.
    const u32 n = static_cast<u32>(g.cmps.size()) - 1u;
    for (u32 s = 0; s < 2; ++s) {
        // Without the broadcast bit the repeated instruction would step through registers that the
        // single pairs never read.
        if (g.mode[0][s] == kSame)
            X->src[s].chanBits |= SCM_CHAN_BROADCAST;
        if (g.mode[1][s] == kSame)
            S->src[s].chanBits |= SCM_CHAN_BROADCAST;
    }
    X->auxValue = (X->auxValue & ~3u) | n;
    S->auxValue = (S->auxValue & ~3u) | n;
    // Index 0 is X and S themselves, which now do the work of the deleted pairs.
    for (u32 i = 1; i <= n; ++i) {
        scmDeleteMirInst_krv(sh, routine, blk, g.cmps[i]);
        scmDeleteMirInst_krv(sh, routine, blk, g.sels[i]);
    }
    X->dstKind = SCM_MK_SFWD;
    X->dstReg = 0;
    X->dstResultMod = 0;
    X->dstShift = 0;
    for (u32 s = 0; s < 2; ++s)
        if (mark[s]) {
            S->src[s].kind = SCM_MK_SFWD;
            S->src[s].regNum = 0;
        }
    S->src[2].kind = SCM_MK_SFWD;
    S->src[2].regNum = 0;
    X->groupLeader = S;
    X->mirFlags |= kFwd;
    return true;
}

// A compare mask read by the next select as its predicate: forwarded.
bool plainPath(SCM_SHADER_INFO_KRV* sh, Tables& tables, MIR_INST_KRV* X, MIR_INST_KRV* S) {
    // Unlike selPath this merges nothing: the pair already has its repeat count, and only the mask
    // register between its halves goes away.
    if (X->dstKind != SCM_MK_R || S->opcode != EU_OP_SEL || S->src[2].kind != SCM_MK_R ||
        S->src[2].regNum != X->dstReg || broadcast(S->src[2]) || S->src[2].modifier > SCM_MIRMOD_NEG ||
        !plainDst(X) || reps(S) != reps(X) || guarded(X) || inPair(X) || inPair(S))
        return false;
    // The mask is no longer written: nothing but S's predicate may read it.
    for (u32 s = 0; s < 2; ++s)
        for (u32 c = 0; c <= reps(X); ++c)
            if (readsSource(S->src[s], reps(S), step(X->dstReg, c)))
                return false;
    // The mask lives in a general register here, so the other class of tables is asked than in
    // selPath.
    if (!tables.get(SCM_CLASS_CRF))
        return false;
    for (u32 c = 0; c <= reps(X); ++c)
        if (!onlyReadBy(sh, step(X->dstReg, c), X, S))
            return false;
    tables.changed();
    X->dstKind = SCM_MK_SFWD;
    S->src[2].kind = SCM_MK_SFWD;
    X->groupLeader = S;
    X->mirFlags |= kFwd;
    return true;
}

}  // namespace

i32 scmMultiCmp_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0) {
        scmFreeWebsDefsUsesSpace(sh);
        return SCM_OK;
    }
    Tables tables{sh};
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    scmFreeWebsDefsUsesSpace(sh);   // built here, whatever is there
    forEachBlock(sh, [&](u32 r, BASIC_BLOCK* blk) {
        for (MIR_INST_KRV* X = blk->firstMir; X != nullptr && X != blockEnd(blk);) {
            // Fetched first because multiCmp may delete X. A rewritten reader further down is
            // still visited in its turn, so a compare of a compare of a mask folds step by step.
            MIR_INST_KRV* next = X->next;
            // The table request comes last, so a shader without a candidate never pays for a
            // build.
            if (isCmp(X) && X->dstKind == SCM_MK_R && !guarded(X) && plainDst(X) && !inPair(X) &&
                tables.get(SCM_CLASS_CRF))
                multiCmp(sh, tables, r, blk, X);
            X = next;
        }
    });
    tables.release();
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return SCM_OK;
}

i32 scmCmpSelReplication_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0) {
        scmFreeWebsDefsUsesSpace(sh);
        return SCM_OK;
    }
    Tables tables{sh};
    // Tables left over for either class are dropped, so that get() starts from nothing.
    for (u32 c : {SCM_CLASS_CRF, SCM_CLASS_PRED}) {
        scmSetRegisterAllocType_krv(sh, c);
        scmFreeWebsDefsUsesSpace(sh);
    }
    forEachBlock(sh, [&](u32 r, BASIC_BLOCK* blk) {
        for (MIR_INST_KRV* X = blk->firstMir; X != nullptr && X != blockEnd(blk);) {
            MIR_INST_KRV* next = X->next;
            MIR_INST_KRV* S = X->next;
            if (isCmp(X) && S != nullptr && S != blockEnd(blk)) {
                // The kinds must match as well as the numbers, since r3 and p3 share a number. A
                // compare that already forwards gets in here but is turned away by simpleCompare.
                if (S->opcode == EU_OP_SEL && S->src[2].regNum == X->dstReg && S->src[2].kind == X->dstKind &&
                    (X->dstKind == SCM_MK_P || X->dstKind == SCM_MK_SFWD)) {
                    selPath(sh, tables, r, blk, X, S);
                    // Read again after the merge: X is still in the list, followed by its
                    // surviving select.
                    next = X->next;
                } else if (plainPath(sh, tables, X, S)) {
                    // Both halves are finished, so the walk goes on behind the select.
                    next = S->next;
                }
            }
            X = next;
        }
    });
    tables.release();
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return SCM_OK;
}
