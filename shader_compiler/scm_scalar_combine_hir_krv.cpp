// HIR scalar combination: inside one block, the expression tree of a root
// instruction's operands (nodes of the root's operation kind, each the
// nearest definer of a parent's operand) is built; when two nodes carry a
// narrow operand (fewer distinct channels than the tree works on), the
// narrow operand of one is exchanged with the wide operand of the other, so
// that the narrow operands meet first: (v x s1) x s2 becomes v x (s1 x s2).
// The exchanged nodes get fresh temporaries. Nothing in a compile calls the
// entry; tests reach it directly.

#include <algorithm>
#include <cstring>

#include "scm_hirpre.h"
#include "scm_regmap.h"
#include "scm_scalar_combine.h"
#include "scm_stages.h"

namespace {

constexpr u32 kKindNone = 8;

inline bool present(const INSTR_DESCRIPTOR* h, u32 k) { return (h->operandMask & SCM_OPMASK_SRC(k)) != 0; }
inline bool hasDst(const INSTR_DESCRIPTOR* h) { return (h->operandMask & SCM_OPMASK_DST0) != 0; }
inline bool isTemp(const VSSOURCE_tag& s) { return s.regKind == SCM_HK_TEMP; }
inline bool narrowMark(const VSSOURCE_tag& s) { return (s.srcMark & 1u) != 0; }
inline bool predicated(const INSTR_DESCRIPTOR* h) {
    return (h->predFlags & SCM_HIRPRED_PRESENT) || (h->pred2Flags & SCM_HIRPRED_PRESENT);
}
inline bool sameReg(const VSSOURCE_tag& a, const VSSOURCE_tag& b) {
    return a.regNum == b.regNum && a.regKind == b.regKind;
}
inline bool relative(const VSSOURCE_tag& s) {
    return s.regKind == SCM_HK_INDEXABLE_TEMP || (s.relFlags & (SCM_REL_RELATIVE | SCM_REL_FIRST_INDEX | SCM_REL_REGNUM));
}
inline u32 popcount4(u32 m) { return (m & 1u) + ((m >> 1) & 1u) + ((m >> 2) & 1u) + ((m >> 3) & 1u); }

bool twoResults(u32 opcode) {
    switch (opcode) {
    case 166: case 205: case 206: case 209: case 37: case 270: case 640: case 675: return true;
    default: return false;
    }
}

// Channels of destination d written to (reg, kind).
u32 writtenTo(const INSTR_DESCRIPTOR* h, u32 reg, u32 kind) {
    u32 m = 0;
    if (hasDst(h) && h->dst[0].regNum == reg && h->dst[0].regKind == kind)
        m |= h->dst[0].writeMask & 15u;
    if (twoResults(h->opcode) && h->dst[1].regNum == reg && h->dst[1].regKind == kind)
        m |= h->dst[1].writeMask & 15u;
    return m;
}

// Channels of the register the four selectors of a source name.
u32 selectorSet(const VSSOURCE_tag& s) {
    u32 m = 0;
    for (u32 c = 0; c < 4; ++c)
        m |= 1u << (s.swizzle[c] & 3u);
    return m;
}

// Channels the instruction computes from sources 0 and 1.
u32 computedChannels(const INSTR_DESCRIPTOR* h) {
    switch (h->opcode) {
    case 8: case 144: return 0x7u;
    case 9: case 145: return 0xFu;
    case 143: case 90: return 0x3u;
    default: return h->dst[0].writeMask & 15u;
    }
}

// Register channels a source 0 or 1 reads.
u32 channelSet(const INSTR_DESCRIPTOR* h, u32 k) {
    const u32 comp = computedChannels(h);
    u32 m = 0;
    for (u32 c = 0; c < 4; ++c)
        if (comp & (1u << c))
            m |= 1u << (h->src[k].swizzle[c] & 3u);
    return m;
}

// Selectors of the write-mask channels of a source.
u32 maskedSelectors(const INSTR_DESCRIPTOR* h, u32 k) {
    u32 m = 0;
    for (u32 c = 0; c < 4; ++c)
        if (h->dst[0].writeMask & (1u << c))
            m |= 1u << (h->src[k].swizzle[c] & 3u);
    return m;
}

// Some present source (0 to 4) or index operand of J reads (reg, kind) in a
// channel of mask.
bool readsReg(const INSTR_DESCRIPTOR* J, u32 reg, u32 kind, u32 mask) {
    for (u32 k = 0; k < SCM_HIR_SOURCES; ++k) {
        if (!present(J, k))
            continue;
        const VSSOURCE_tag& s = J->src[k];
        if (s.regNum == reg && s.regKind == kind && (selectorSet(s) & mask))
            return true;
        if (s.relFlags & (SCM_REL_RELATIVE | SCM_REL_REGNUM | SCM_REL_FIRST_INDEX)) {
            const VSSOURCE_tag& a = J->src[SCM_HIR_SLOT_REL_LAST + k];
            const VSSOURCE_tag& b = J->src[SCM_HIR_SLOT_REL_FIRST + k];
            if ((a.regNum == reg && a.regKind == kind && (selectorSet(a) & mask)) ||
                (b.regNum == reg && b.regKind == kind && (selectorSet(b) & mask)))
                return true;
        }
    }
    if (hasDst(J) && J->dst[0].relative) {
        const VSSOURCE_tag& d = J->src[SCM_HIR_SLOT_REL_DST];
        if (d.regNum == reg && d.regKind == kind && (selectorSet(d) & mask))
            return true;
    }
    return false;
}

// Whether channels `mask` of (reg, kind) are read after `inst`: 0 no, 1 yes,
// 255 undetermined (the block ends with them live in a loop or in a shader
// of several routines). Writes under a predicate kill nothing.
u32 laterRead(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, INSTR_DESCRIPTOR* inst, u32 reg, u32 kind,
              u32 mask) {
    BASIC_BLOCK* blk = &sh->compileState->routines[routine].blocks[block];
    return scmCheckUsageHir_krv(sh, inst, blk->lastHir, reg, kind, mask);
}

bool modifierMovable(u32 m) {
    return m == SCM_SRCMOD_NONE || m == SCM_SRCMOD_NEG || m == SCM_SRCMOD_ABS || m == SCM_SRCMOD_ABSNEG;
}

struct Walk {
    SCM_SHADER_INFO_KRV* sh;
    u32 routine, block;
    BASIC_BLOCK* blk;
    INSTR_DESCRIPTOR* root;
};

// The nearest instruction before N in the block that writes (reg, kind) in
// a channel of K; nullptr when none.
INSTR_DESCRIPTOR* definer(const Walk& w, INSTR_DESCRIPTOR* N, const VSSOURCE_tag& s, u32 K) {
    if (N == w.blk->firstHir)
        return nullptr;
    for (INSTR_DESCRIPTOR* J = N->prev; J != nullptr; J = J->prev) {
        if (writtenTo(J, s.regNum, s.regKind) & K)
            return J;
        if (J == w.blk->firstHir)
            break;
    }
    return nullptr;
}

bool between(const INSTR_DESCRIPTOR* from, const INSTR_DESCRIPTOR* to, const VSSOURCE_tag& s) {
    for (const INSTR_DESCRIPTOR* J = from->next; J != nullptr && J != to; J = J->next)
        for (u32 k = 0; k < SCM_HIR_SOURCES && present(J, k); ++k) {
            const VSSOURCE_tag& x = J->src[k];
            if (sameReg(x, s) && (selectorSet(x) & selectorSet(s)))
                return true;
        }
    return false;
}

// Splits D so that it writes K only; the copy before it writes the rest.
bool splitDefiner(const Walk& w, INSTR_DESCRIPTOR* D, u32 K) {
    INSTR_DESCRIPTOR* copy = scmGetHirInstFromFree_krv(w.sh);
    if (copy == nullptr)
        return false;
    const u32 pool = copy->poolIndex;
    scmCopyHirInst_krv(D, copy);
    copy->poolIndex = pool;
    copy->routineIndex = D->routineIndex;
    copy->blockIndex = D->blockIndex;
    copy->treeParent = copy->treeChild0 = copy->treeChild1 = nullptr;
    copy->dst[0].writeMask = D->dst[0].writeMask & ~K;
    D->dst[0].writeMask &= K;
    INSTR_DESCRIPTOR* cursor = D;
    (void)scmInsertHirInst_krv(&cursor, w.sh, copy, 1);
    ROUTINE_KRV* rt = &w.sh->compileState->routines[w.routine];
    if (w.blk->firstHir == D)
        w.blk->firstHir = copy;
    if (rt->firstHir == D)
        rt->firstHir = copy;
    if (w.sh->hirBase == D)
        w.sh->hirBase = copy;
    return true;
}

// The usable child of N's source k, or nullptr. `refuse` is set when N
// itself is refused (no definer, or a split without a free record).
INSTR_DESCRIPTOR* usableChild(const Walk& w, INSTR_DESCRIPTOR* N, u32 k, bool* refuse) {
    const VSSOURCE_tag& s = N->src[k];
    const u32 K = channelSet(N, k);
    INSTR_DESCRIPTOR* D = definer(w, N, s, K);
    if (D == nullptr) {
        *refuse = true;
        return nullptr;
    }
    // Written through its first destination only, directly (not relative).
    if (!hasDst(D) || D->dst[0].regNum != s.regNum || D->dst[0].regKind != s.regKind || D->dst[0].relative ||
        (twoResults(D->opcode) && (writtenTo(D, s.regNum, s.regKind) & ~D->dst[0].writeMask)))
        return nullptr;
    if ((D->dst[0].writeMask & K) != K)
        return nullptr;
    const u32 nk = scmGetHIROperationType(N->opcode), dk = scmGetHIROperationType(D->opcode);
    const bool isRoot = N == w.root;
    if (!(dk == nk || (isRoot && nk == 2 && dk == 1) || (isRoot && nk == 5 && dk == 4)))
        return nullptr;
    if (between(D, N, s))
        return nullptr;
    if (D->dst[0].writeMask & ~K) {
        for (u32 j = 0; j < 2; ++j)
            if (present(D, j) && D->src[j].regNum == D->dst[0].regNum && D->src[j].regKind == D->dst[0].regKind)
                return nullptr;
        if (!splitDefiner(w, D, K)) {
            *refuse = true;
            return nullptr;
        }
    }
    return D;
}

void linkChild(INSTR_DESCRIPTOR* N, INSTR_DESCRIPTOR* C, u32 k) {
    C->treeParent = N;
    if (k == 0)
        N->treeChild0 = C;
    else
        N->treeChild1 = C;
}

// Links the child and moves N's modifier on source k into it; false refuses N.
bool linkWithModifier(const Walk& w, INSTR_DESCRIPTOR* N, INSTR_DESCRIPTOR* C, u32 k) {
    linkChild(N, C, k);
    if (N->src[k].modifier == SCM_SRCMOD_NONE)
        return true;
    if (N != w.root &&
        laterRead(w.sh, w.routine, w.block, N, N->src[k].regNum, N->src[k].regKind, channelSet(N, k)) != 0)
        return false;
    return scmPropagateModifier_krv(N, C, scmGetHIROperationType(N->opcode), k) != 0;
}

struct Slots {
    INSTR_DESCRIPTOR** s1;
    INSTR_DESCRIPTOR** s2;
};

}  // namespace

u32 scmGetHIROperationType(u32 opcode) {
    switch (opcode) {
    case 128: case 2: return 0;
    case 184: case 5: return 1;
    case 143: case 144: case 145: case 178: case 4: case 8: case 9:
    case 20: case 21: case 22: case 23: case 24: case 90: return 2;
    case 158: return 3;
    case 166: case 209: return 4;
    case 163: case 210: return 5;
    case 188: return 6;
    case 129: return 7;
    default: return kKindNone;
    }
}

u32 scmFindSwizzleCount(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* inst, u32 source) {
    (void)shader;
    return popcount4(maskedSelectors(inst, source));
}

u32 scmCheckInvokeScalarOPT(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, INSTR_DESCRIPTOR* R) {
    if (scmGetHIROperationType(R->opcode) == kKindNone || (R->dst[0].resultMod & ~SCM_RESMOD_PARTIAL) != 0)
        return 0;
    // Two-result opcodes are left alone: IMUL and UMUL put the high word of
    // the product in their first destination, which does not reassociate.
    if (!hasDst(R) || !present(R, 0) || !present(R, 1) || predicated(R) || R->dst[0].relative ||
        twoResults(R->opcode))
        return 0;
    const VSSOURCE_tag& a = R->src[0];
    const VSSOURCE_tag& b = R->src[1];
    if (!isTemp(a) && !isTemp(b))
        return 0;
    if (isTemp(a) && isTemp(b) && a.regNum == b.regNum)
        return 0;
    // The tree changes what its children leave in their registers: nothing
    // after the root may read a followed temporary's channels.
    for (u32 k = 0; k < 2; ++k) {
        const VSSOURCE_tag& s = R->src[k];
        // Every followed temporary is checked (an all-equal selector reads
        // one channel, which a child may still define).
        if (isTemp(s) && laterRead(sh, routine, block, R, s.regNum, s.regKind, channelSet(R, k)) != 0)
            return 0;
    }
    return 1;
}

u32 scmPropagateModifier_krv(INSTR_DESCRIPTOR* N, INSTR_DESCRIPTOR* H, u32 kind, u32 k) {
    if (H->dst[0].resultMod & SCM_RESMOD_SATURATE)
        return 0;
    VSSOURCE_tag& s = N->src[k];
    // Only none, negate, absolute and negated absolute move; the DX9
    // modifiers that add or scale (bias, sign, complement, x2) are refused.
    if (!modifierMovable(s.modifier) || !modifierMovable(H->src[0].modifier) || !modifierMovable(H->src[1].modifier))
        return 0;
    if (kind == 0 || kind == 3) {
        if (s.modifier == SCM_SRCMOD_ABS || s.modifier == SCM_SRCMOD_ABSNEG)
            return 0;
        if (kind == 3 && (H->src[0].modifier > SCM_SRCMOD_NEG || H->src[1].modifier > SCM_SRCMOD_NEG))
            return 0;
        if (s.modifier == SCM_SRCMOD_NEG) {
            s.modifier = SCM_SRCMOD_NONE;
            for (u32 j = 0; j < 2; ++j) {
                u32& m = H->src[j].modifier;
                m = m == SCM_SRCMOD_NONE ? SCM_SRCMOD_NEG
                    : m == SCM_SRCMOD_NEG ? SCM_SRCMOD_NONE
                    : m == SCM_SRCMOD_ABS ? SCM_SRCMOD_ABSNEG
                                          : SCM_SRCMOD_ABS;
            }
        }
        return 1;
    }
    if (s.modifier == SCM_SRCMOD_ABS || s.modifier == SCM_SRCMOD_ABSNEG) {
        // |a x b| = |a| x |b|: only for float products.
        if (kind != 1 && kind != 2)
            return 0;
        H->src[0].modifier = SCM_SRCMOD_ABS;
        H->src[1].modifier = s.modifier;
        s.modifier = SCM_SRCMOD_NONE;
        return 1;
    }
    // A negation stays on the parent's operand; the bit operations take none.
    return kind == 6 || kind == 7 ? 0u : 1u;
}

namespace {

u32 checkNode(const Walk& w, INSTR_DESCRIPTOR* N, u32 width, bool isRoot, const Slots& slots);

// The child of source k accepted as a tree; slot records made inside a
// refused tree are withdrawn (a node of a refused tree is no exchange partner).
bool childAccepted(const Walk& w, INSTR_DESCRIPTOR* C, u32 width, const Slots& slots) {
    INSTR_DESCRIPTOR* s1 = *slots.s1;
    INSTR_DESCRIPTOR* s2 = *slots.s2;
    if (checkNode(w, C, width, false, slots))
        return true;
    *slots.s1 = s1;
    *slots.s2 = s2;
    return false;
}

u32 checkNode(const Walk& w, INSTR_DESCRIPTOR* N, u32 width, bool isRoot, const Slots& slots) {
    if (N == nullptr)
        return 0;
    const u32 kind = scmGetHIROperationType(N->opcode);
    if ((kind == 2 || kind == 5) && !isRoot)
        return 0;
    if (kind == kKindNone || (N->dst[0].resultMod & ~SCM_RESMOD_PARTIAL) != 0)
        return 0;
    if (!hasDst(N) || !present(N, 0) || !present(N, 1) || predicated(N) || N->dst[0].relative ||
        twoResults(N->opcode))
        return 0;
    const VSSOURCE_tag& a = N->src[0];
    const VSSOURCE_tag& b = N->src[1];
    if (sameReg(a, b) && (maskedSelectors(N, 0) & maskedSelectors(N, 1)))
        return 0;
    if (popcount4(channelSet(N, 0)) == 1 && popcount4(channelSet(N, 1)) == 1)
        return 0;
    if (present(N, 2) && (sameReg(N->src[2], a) || sameReg(N->src[2], b)) &&
        (isRoot || (sameReg(N->src[2], a) && isTemp(a)) || (sameReg(N->src[2], b) && isTemp(b))))
        return 0;
    if (isRoot)
        N->treeParent = N;
    N->src[0].srcMark &= ~1u;
    N->src[1].srcMark &= ~1u;
    const u32 c0 = popcount4(maskedSelectors(N, 0)), c1 = popcount4(maskedSelectors(N, 1));
    u32 narrow = SCM_NONE;
    if (c0 < width && c0 <= c1)
        narrow = 0;
    else if (c1 < width)
        narrow = 1;
    const bool t0 = isTemp(a), t1 = isTemp(b);
    if (narrow != SCM_NONE) {
        if (!t0 && !t1)
            return 0;
        N->src[narrow].srcMark |= 1u;
        if (*slots.s1 == nullptr)
            *slots.s1 = N;
        else
            *slots.s2 = N;
        if (!isRoot)
            return 1;   // a leaf
    } else if (isRoot ? (!t0 || !t1) : (!t0 && !t1)) {
        return 0;
    }
    if (isRoot && narrow != SCM_NONE) {
        const u32 k = 1u - narrow;
        if (!isTemp(N->src[k]))
            return 0;
        bool refuse = false;
        INSTR_DESCRIPTOR* C = usableChild(w, N, k, &refuse);
        if (refuse || C == nullptr || !linkWithModifier(w, N, C, k))
            return 0;
        return childAccepted(w, C, width, slots) ? 1u : 0u;
    }
    if (isRoot) {
        INSTR_DESCRIPTOR* C[2] = {nullptr, nullptr};
        for (u32 k = 0; k < 2; ++k) {
            bool refuse = false;
            C[k] = usableChild(w, N, k, &refuse);
            if (refuse || C[k] == nullptr || !linkWithModifier(w, N, C[k], k))
                return 0;
        }
        return childAccepted(w, C[0], width, slots) && childAccepted(w, C[1], width, slots) ? 1u : 0u;
    }
    // Below the root without a narrow source: one accepted child is enough.
    INSTR_DESCRIPTOR* C[2] = {nullptr, nullptr};
    for (u32 k = 0; k < 2; ++k) {
        if (!isTemp(N->src[k]))
            continue;
        bool refuse = false;
        C[k] = usableChild(w, N, k, &refuse);
        if (refuse)
            return 0;
        if (C[k] != nullptr && !linkWithModifier(w, N, C[k], k))
            return 0;
    }
    for (u32 k = 0; k < 2; ++k) {
        if (C[k] == nullptr)
            continue;
        INSTR_DESCRIPTOR* s1 = *slots.s1;
        INSTR_DESCRIPTOR* s2 = *slots.s2;
        if (childAccepted(w, C[k], width, slots) &&
            laterRead(w.sh, w.routine, w.block, N, N->src[k].regNum, N->src[k].regKind, channelSet(N, k)) == 0)
            return 1;
        *slots.s1 = s1;
        *slots.s2 = s2;
    }
    return 0;
}

// Whether J's destination (either one) writes a channel that source s names.
bool writesSrc(const INSTR_DESCRIPTOR* J, const VSSOURCE_tag& s) {
    return (writtenTo(J, s.regNum, s.regKind) & selectorSet(s)) != 0;
}

void unlinkHir(Walk& w, INSTR_DESCRIPTOR* X) {
    ROUTINE_KRV* rt = &w.sh->compileState->routines[w.routine];
    if (w.blk->firstHir == X)
        w.blk->firstHir = X->next;
    if (w.blk->lastHir == X)
        w.blk->lastHir = X->prev;
    if (rt->firstHir == X)
        rt->firstHir = X->next;
    if (rt->lastHir == X)
        rt->lastHir = X->prev;
    if (w.sh->hirBase == X)
        w.sh->hirBase = X->next;
    if (X->prev != nullptr)
        X->prev->next = X->next;
    if (X->next != nullptr)
        X->next->prev = X->prev;
    X->prev = X->next = nullptr;
}

// Moves X to just before (or after) T, both inside the block and neither at
// its ends (the walks keep the moved nodes between two nodes of the tree).
void relink(Walk& w, INSTR_DESCRIPTOR* X, INSTR_DESCRIPTOR* T, bool before) {
    unlinkHir(w, X);
    INSTR_DESCRIPTOR* cursor = T;
    (void)scmInsertHirInst_krv(&cursor, w.sh, X, before ? 1 : 0);
    ROUTINE_KRV* rt = &w.sh->compileState->routines[w.routine];
    if (before && w.blk->firstHir == T)
        w.blk->firstHir = X;
    if (before && rt->firstHir == T)
        rt->firstHir = X;
    if (before && w.sh->hirBase == T)
        w.sh->hirBase = X;
    if (!before && w.blk->lastHir == T)
        w.blk->lastHir = X;
    if (!before && rt->lastHir == T)
        rt->lastHir = X;
}

}  // namespace

u32 scmSrcBeReDefined_krv(INSTR_DESCRIPTOR* X, u32 x, INSTR_DESCRIPTOR* J) {
    const VSSOURCE_tag& s = X->src[x];
    if (!isTemp(s))
        return 0;
    return writesSrc(J, s) ? 1u : 0u;
}

namespace {

u32 reorderCheck(Walk& w, INSTR_DESCRIPTOR* E, u32 e, INSTR_DESCRIPTOR* L, u32 l) {
    if ((E->src[e].relFlags & SCM_REL_RELATIVE) || (L->src[l].relFlags & SCM_REL_RELATIVE))
        return 1;
    bool pinnedL = false;
    INSTR_DESCRIPTOR* upTo = nullptr;
    for (INSTR_DESCRIPTOR* J = L->prev; J != nullptr && J != E; J = J->prev) {
        if (!pinnedL) {
            for (u32 k = 0; k < SCM_HIR_SOURCES && !pinnedL; ++k)
                pinnedL = present(L, k) && isTemp(L->src[k]) && writesSrc(J, L->src[k]);
            if (!pinnedL && L->dst[0].regKind == SCM_HK_TEMP)
                pinnedL = readsReg(J, L->dst[0].regNum, SCM_HK_TEMP, L->dst[0].writeMask);
            if (!pinnedL)
                pinnedL = (writtenTo(J, L->dst[0].regNum, L->dst[0].regKind) & L->dst[0].writeMask) != 0;
        }
        if (scmSrcBeReDefined_krv(E, e, J)) {
            if (pinnedL)
                return 1;
            upTo = J;
        }
    }
    bool pinnedE = false;
    INSTR_DESCRIPTOR* downTo = nullptr;
    for (INSTR_DESCRIPTOR* J = E->next; J != nullptr && J != L; J = J->next) {
        if (!pinnedE) {
            for (u32 k = 0; k < SCM_HIR_SOURCES && !pinnedE; ++k)
                pinnedE = present(E, k) && isTemp(E->src[k]) && writesSrc(J, E->src[k]);
            // Readers and writers of E's own result stay after it, too.
            pinnedE = pinnedE || J == E->treeParent || readsReg(J, E->dst[0].regNum, E->dst[0].regKind, 15u) ||
                      writtenTo(J, E->dst[0].regNum, E->dst[0].regKind) != 0;
        }
        if (scmSrcBeReDefined_krv(L, l, J)) {
            if (pinnedE)
                return 1;
            downTo = J;
        }
    }
    if (upTo != nullptr)
        relink(w, L, upTo, true);
    if (downTo != nullptr)
        relink(w, E, downTo, false);
    return 0;
}

bool adjacent(const INSTR_DESCRIPTOR* A, const INSTR_DESCRIPTOR* B) { return A->next == B || B->next == A; }

bool overlap(const VSSOURCE_tag& a, const VSSOURCE_tag& b) {
    return sameReg(a, b) && (selectorSet(a) & selectorSet(b)) != 0;
}

}  // namespace

u32 scmNewCheckAbortReOrderForScalarOPT_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block,
                                            INSTR_DESCRIPTOR* E, u32 e, INSTR_DESCRIPTOR* L, u32 l) {
    Walk w{shader, routine, block, &shader->compileState->routines[routine].blocks[block], nullptr};
    return reorderCheck(w, E, e, L, l);
}

u32 scmCheckAbortSwitchForScalarOPT_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, INSTR_DESCRIPTOR* A,
                                        u32 a, INSTR_DESCRIPTOR* B, u32 b, int* order) {
    const VSSOURCE_tag& sa = A->src[a];
    const VSSOURCE_tag& sb = B->src[b];
    const VSSOURCE_tag& sa2 = A->src[1u - a];
    const VSSOURCE_tag& sb2 = B->src[1u - b];
    const bool o1 = overlap(sa2, sb), o2 = overlap(sa, sb2);
    INSTR_DESCRIPTOR* E = *order ? A : B;
    INSTR_DESCRIPTOR* L = *order ? B : A;
    if (o1 || o2) {
        if (adjacent(A, B))
            return 0;
        for (INSTR_DESCRIPTOR* J = E->next; J != nullptr && J != L; J = J->next) {
            if (!hasDst(J))
                continue;
            if ((o1 && writesSrc(J, sb)) || (o2 && writesSrc(J, sb2)))
                return 1;
        }
    }
    if (adjacent(A, B))
        return 0;
    return scmNewCheckAbortReOrderForScalarOPT_krv(sh, routine, block, E, *order ? a : b, L, *order ? b : a);
}

void scmAdjustSwizzle(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* root, INSTR_DESCRIPTOR* N, u32 source,
                      INSTR_DESCRIPTOR* M) {
    (void)shader;
    auto readerSwizzle = [](const INSTR_DESCRIPTOR* X) -> const u32* {
        const INSTR_DESCRIPTOR* P = X->treeParent;
        return P->treeChild0 == X ? P->src[0].swizzle : P->src[1].swizzle;
    };
    u32 q[4], t[4] = {0, 1, 2, 3};
    std::memcpy(q, N->src[source].swizzle, sizeof(q));
    for (const INSTR_DESCRIPTOR* X = N; X != root && X->treeParent != nullptr && X->treeParent != X;
         X = X->treeParent) {
        const u32* p = readerSwizzle(X);
        u32 nq[4];
        for (u32 i = 0; i < 4; ++i)
            nq[i] = q[p[i] & 3u];
        std::memcpy(q, nq, sizeof(q));
    }
    for (const INSTR_DESCRIPTOR* X = M; X != root && X->treeParent != nullptr && X->treeParent != X;
         X = X->treeParent) {
        const u32* p = readerSwizzle(X);
        u32 nt[4];
        for (u32 i = 0; i < 4; ++i)
            nt[i] = t[p[i] & 3u];
        std::memcpy(t, nt, sizeof(t));
    }
    for (u32 i = 0; i < 4; ++i)
        N->src[source].swizzle[t[i] & 3u] = q[i];
}

void scmAdjustSwizzleForSwitchSrc_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* root, INSTR_DESCRIPTOR* A,
                                      u32 a, INSTR_DESCRIPTOR* B, u32 b) {
    auto allEqual = [](const VSSOURCE_tag& s) {
        return s.swizzle[0] == s.swizzle[1] && s.swizzle[1] == s.swizzle[2] && s.swizzle[2] == s.swizzle[3];
    };
    if (allEqual(A->src[a])) {
        if (!allEqual(B->src[b]))
            scmAdjustSwizzle(shader, root, B, b, A);
        return;
    }
    scmAdjustSwizzle(shader, root, A, a, B);
    if (!allEqual(B->src[b]))
        scmAdjustSwizzle(shader, root, B, b, A);
}

void scmScalarCombineInst(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, INSTR_DESCRIPTOR* R,
                          INSTR_DESCRIPTOR* A, INSTR_DESCRIPTOR* B) {
    if (A == nullptr || B == nullptr || A == B)
        return;
    u32 a = 0, b = 0;
    if (A == R) {
        a = narrowMark(R->src[0]) ? 0u : 1u;
        b = narrowMark(B->src[0]) ? 1u : 0u;
    } else if ((narrowMark(A->src[0]) || narrowMark(A->src[1])) && (narrowMark(B->src[0]) || narrowMark(B->src[1]))) {
        a = narrowMark(A->src[1]) ? 0u : 1u;
        b = narrowMark(B->src[0]) ? 0u : 1u;
        A->src[0].srcMark &= ~1u;
        A->src[1].srcMark &= ~1u;
        B->src[0].srcMark &= ~1u;
        B->src[1].srcMark &= ~1u;
    }
    int order = 0;
    for (const INSTR_DESCRIPTOR* J = A; J != nullptr && J != R; J = J->next)
        if (J == B) {
            order = 1;
            break;
        }
    if (A == R)
        order = 0;
    if (scmCheckAbortSwitchForScalarOPT_krv(sh, routine, block, A, a, B, b, &order))
        return;
    for (INSTR_DESCRIPTOR* X : {A, B}) {
        if (X == R)
            continue;
        INSTR_DESCRIPTOR* P = X->treeParent;
        const u32 old = X->dst[0].regNum, type = X->dst[0].regKind, written = X->dst[0].writeMask;
        const u32 fresh = scmNextTmpRegNo_krv(sh);
        u32 k = 1;
        if (P->src[0].regNum == old && P->src[0].regKind == type && (selectorSet(P->src[0]) & written))
            k = 0;
        X->dst[0].regNum = fresh;
        X->dst[0].regKind = SCM_HK_TEMP;
        P->src[k].regNum = fresh;
        P->src[k].regKind = SCM_HK_TEMP;
    }
    scmAdjustSwizzleForSwitchSrc_krv(sh, R, A, a, B, b);
    const bool relA = relative(A->src[a]), relB = relative(B->src[b]);
    const VSSOURCE_tag keptIndex = A->src[SCM_HIR_SLOT_REL_LAST + a];
    const VSSOURCE_tag keptFirst = A->src[SCM_HIR_SLOT_REL_FIRST + a];
    const VSSOURCE_tag tmp = A->src[a];
    A->src[a] = B->src[b];
    B->src[b] = tmp;
    if (relB) {
        A->src[SCM_HIR_SLOT_REL_LAST + a] = B->src[SCM_HIR_SLOT_REL_LAST + b];
        A->src[SCM_HIR_SLOT_REL_FIRST + a] = B->src[SCM_HIR_SLOT_REL_FIRST + b];
    }
    if (relA) {
        B->src[SCM_HIR_SLOT_REL_LAST + b] = keptIndex;
        B->src[SCM_HIR_SLOT_REL_FIRST + b] = keptFirst;
    }
}

void scmClearInstTreeInfo(INSTR_DESCRIPTOR* node) {
    if (node == nullptr)
        return;
    INSTR_DESCRIPTOR* c0 = node->treeChild0;
    INSTR_DESCRIPTOR* c1 = node->treeChild1;
    node->treeChild0 = node->treeChild1 = nullptr;
    if (c0 != nullptr && c0 != node)
        scmClearInstTreeInfo(c0);
    if (c1 != nullptr && c1 != node)
        scmClearInstTreeInfo(c1);
    node->treeParent = nullptr;
    node->src[0].srcMark &= ~1u;
    node->src[1].srcMark &= ~1u;
}

u32 scmCheckTransformationSafe(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, INSTR_DESCRIPTOR* node, u32 width,
                               int isRoot, INSTR_DESCRIPTOR** slot1, INSTR_DESCRIPTOR** slot2) {
    Walk w{sh, routine, block, &sh->compileState->routines[routine].blocks[block], nullptr};
    // Below the root the node is linked already: its root is the node that is its own parent.
    INSTR_DESCRIPTOR* root = node;
    for (u32 guard = 0; root != nullptr && root->treeParent != nullptr && root->treeParent != root && guard < 4096; ++guard)
        root = root->treeParent;
    w.root = isRoot ? node : root;
    return checkNode(w, node, width, isRoot != 0, Slots{slot1, slot2});
}

void scmScalarCombinationBasicBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    BASIC_BLOCK* blk = &sh->compileState->routines[routine].blocks[block];
    if (blk->firstHir == nullptr)
        return;
    for (INSTR_DESCRIPTOR* R = blk->firstHir; R != nullptr;) {
        const bool last = R == blk->lastHir;
        if (!(R->instFlags & SCM_HIRF_BYTE1_BIT2) && scmCheckInvokeScalarOPT(sh, routine, block, R)) {
            const u32 width = std::max(scmFindSwizzleCount(sh, R, 0), scmFindSwizzleCount(sh, R, 1));
            INSTR_DESCRIPTOR* A = nullptr;
            INSTR_DESCRIPTOR* B = nullptr;
            if (scmCheckTransformationSafe(sh, routine, block, R, width, 1, &A, &B))
                scmScalarCombineInst(sh, routine, block, R, A, B);
            scmClearInstTreeInfo(R);
        }
        if (last)
            break;
        R = R->next;
    }
}

i32 scmScalarCombination_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh->shaderType == 0xFFFDu)
        return SCM_OK;
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st == nullptr || st->routines == nullptr)
        return SCM_OK;
    if ((sh->versionToken & 0xFF00u) <= 0x0300u) {
        const i32 r = scmPreTransformForScalarOpt_krv(sh);
        if (r < 0)
            return r;
    }
    // The walk keeps the compile state's loop depth, which tells the usage
    // query when a value can be read again by a later iteration.
    scmForEachHirBlock_krv(sh, [&](u32 r, u32 b) { scmScalarCombinationBasicBlock_krv(sh, r, b); });
    return SCM_OK;
}
