// Shader compiler: MUL and dot-product reordering. DP(s, A x B) and
// DP(A x s, B) with s scalar become s x DP(A, B): in HIR, a MUL/DP pair in
// one block whose MUL result nothing else reads; in MIR, the FMULs and the
// FMAC a marked DP became (its MUL could not be proven dead in HIR, or its
// operand is an input the MIR multiplies by one scalar per channel).
#include <cstring>
#include <initializer_list>

#include "scm_dfa.h"
#include "scm_hirpre.h"
#include "scm_hirprep.h"
#include "scm_regmap.h"
#include "scm_stages.h"
#include "vog_format.h"

namespace {

// Each operation has two numbers, a kDx9 one and a later one. Tests accept both, while new
// multiplications get theirs from mulOpcode.
constexpr u32 kDx9Mul = 5, kMul = 184, kDx9Dp3 = 8, kDp3 = 144, kDx9Dp4 = 9, kDp4 = 145, kDx9Sincos = 37;
constexpr u32 kScalarDepth = 16;   // writer chains followed by the scalar test

bool guarded(const INSTR_DESCRIPTOR* h) { return (h->predFlags & SCM_HIRPRED_PRESENT) != 0; }
bool present(const INSTR_DESCRIPTOR* h, u32 slot) { return (h->operandMask & SCM_OPMASK_SRC(slot)) != 0; }
bool isMul(u32 op) { return op == kDx9Mul || op == kMul; }
bool saturates(const INSTR_DESCRIPTOR* h) { return (h->dst[0].resultMod & SCM_RESMOD_SATURATE) != 0; }

// The channels a HIR source computes: x-y for DP2 and DP2ADD, x-z for DP3,
// x-w for DP4, else the write mask.
u32 channelSet(const INSTR_DESCRIPTOR* h) {
    switch (h->opcode) {
    case 143: case 90: return 3u;
    case kDx9Dp3: case kDp3: return 7u;
    case kDx9Dp4: case kDp4: return 15u;
    default: return h->dst[0].writeMask & 0xFu;
    }
}

// An empty mask gives 4, which is no valid channel index; a caller that may pass one has to test
// for it.
u32 lowestChannel(u32 m) {
    for (u32 c = 0; c < 4; ++c)
        if (m & (1u << c))
            return c;
    return 4;
}

u32 channelCount(u32 m) { return static_cast<u32>(__builtin_popcount(m & 0xFu)); }

// Operations whose channel c depends on channel c of their sources alone
// (or whose result is one value): a value through them stays scalar.
bool channelwise(const INSTR_DESCRIPTOR* h) {
    // The dot products are listed because they give one value for all channels. An opcode may be
    // added only if equal channels in its sources lead to equal channels in its result, since
    // scalarSource relies on that.
    static const u32 kOps[] = {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  18,
                               19,  35,  88,  90,  128, 129, 142, 143, 144, 145, 153, 154, 155, 156, 158, 163,
                               164, 165, 168, 169, 170, 171, 175, 178, 179, 180, 182, 183, 184, 188, 192, 193,
                               194, 195, 196, 203, 213, 214, 215};
    for (u32 o : kOps)
        if (o == h->opcode)
            return true;
    return false;
}

// Tells whether source j has one value in all channels that inst computes. The swizzle alone may
// prove it: a DP3 reading {0,0,0,3} looks at the first three selectors and finds only x. Otherwise
// the writer of the register is looked up earlier in the block and its own sources are tested the
// same way.
u32 scalarSource(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* b, INSTR_DESCRIPTOR* inst, u32 j, u32 depth) {
    const u32 set = channelSet(inst);
    const VSSOURCE_tag& s = inst->src[j];
    bool same = true;
    u32 first = 4;
    for (u32 c = 0; c < 4; ++c) {
        if (!(set & (1u << c)))
            continue;
        const u32 sel = s.swizzle[c] & 3u;
        if (first == 4)
            first = sel;
        else if (sel != first)
            same = false;
    }
    if (same)
        return 1;
    const u32 R = scmMaskedSwizzleToWriteMask_krv(s.swizzle, set);
    // Beyond the swizzle, only a directly addressed temporary can be followed. The depth limit
    // bounds the recursion, and the block's first instruction has no earlier writer to look at.
    if (s.regKind != SCM_HK_TEMP || (s.relFlags & SCM_REL_RELATIVE) || depth >= kScalarDepth || b == nullptr ||
        inst == b->firstHir)
        return 0;
    for (INSTR_DESCRIPTOR* w = inst->prev; w != nullptr; w = w->prev) {
        if ((w->operandMask & SCM_OPMASK_DST0) && w->dst[0].regKind == SCM_HK_TEMP && w->dst[0].regNum == s.regNum) {
            // The nearest writer must supply every channel read, or the value would mix two
            // writers. A guarded write may not happen at all, and a relative destination may hit
            // another register.
            if ((w->dst[0].writeMask & R) != R || w->opcode == kDx9Sincos || guarded(w) || w->dst[0].relative ||
                !channelwise(w))
                return 0;
            if (!present(w, 0))
                return 1;
            // Each source must be scalar over all channels w computes, even those not read here,
            // which is stricter than needed but simple. The first absent slot ends the source
            // list. So r1.xyz = r0.x * c2.y makes r1 scalar.
            for (u32 k = 0; k < SCM_HIR_SOURCES; ++k) {
                if (!present(w, k))
                    return 1;
                if (!scalarSource(sh, b, w, k, depth + 1))
                    return 0;
            }
            return 1;
        }
        if (w == b->firstHir)
            break;
    }
    // No writer in this block: the value comes in from elsewhere and cannot be judged.
    return 0;
}

// Links `inst` directly before `at`, keeping the block's and the routine's
// first instruction.
void linkBefore(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* at, INSTR_DESCRIPTOR* inst) {
    // The insertion takes the address of a cursor, so a copy is passed and `at` still names the
    // old instruction for the tests below.
    INSTR_DESCRIPTOR* cursor = at;
    scmInsertHirInst_krv(&cursor, sh, inst, 1);
    BASIC_BLOCK* b = scmGetBlock_krv(sh, at->routineIndex, at->blockIndex);
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, at->routineIndex);
    // Backward walks in this code stop at firstHir; if it still named `at`, they would miss the
    // new instruction.
    if (b != nullptr && b->firstHir == at)
        b->firstHir = inst;
    if (rt != nullptr && rt->firstHir == at)
        rt->firstHir = inst;
}

// Bits 8-15 of the version token decide: 3 there gives opcode 5, 4 gives opcode 184.
u32 mulOpcode(const SCM_SHADER_INFO_KRV* sh) { return ((sh->versionToken >> 8) & 0xFFu) < 4 ? kDx9Mul : kMul; }

// The nearest earlier instruction of the block writing a channel of `v` of
// temporary `reg`; null when a read of those channels comes first or the
// block starts.
INSTR_DESCRIPTOR* nearestWriter(BASIC_BLOCK* b, INSTR_DESCRIPTOR* d, u32 reg, u32 v) {
    if (d == b->firstHir)
        return nullptr;
    for (INSTR_DESCRIPTOR* w = d->prev; w != nullptr; w = w->prev) {
        // The write test comes first, so an instruction that both reads and writes the channels is
        // returned as their writer. "May write" also covers guarded and relative writes; usableMul
        // turns those down afterwards.
        if (scmHirMayWriteChannels_krv(w, reg, SCM_HK_TEMP) & v)
            return w;
        if (scmHirReadChannels_krv(w, reg, SCM_HK_TEMP) & v)
            return nullptr;
        if (w == b->firstHir)
            break;
    }
    return nullptr;
}

// A MUL whose result may be rewritten: unguarded, plain destination, not
// saturating, writing every channel of v.
bool usableMul(const INSTR_DESCRIPTOR* m, u32 v) {
    // A clamp on the products could not be moved onto their sum, and a guarded or relative write
    // does not surely produce what D reads.
    return m != nullptr && isMul(m->opcode) && !guarded(m) && !m->dst[0].relative && !saturates(m) &&
           (m->dst[0].writeMask & v) == v && present(m, 0) && present(m, 1);
}

// First pattern: D = DP(s, P), P = M = A x B.
bool pattern1(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, BASIC_BLOCK* b, INSTR_DESCRIPTOR* d, u32 k, u32 n) {
    // k is the slot tested for the scalar s, o the slot that reads M. On success the two records
    // keep their places and swap roles: M becomes the DP, D the MUL that still writes D's
    // destination.
    const u32 o = 1 - k;
    VSSOURCE_tag& so = d->src[o];
    // A negation may stay on D's operand, because s times the negated sum is the negated result.
    // Other modifiers need not carry over from single products to a sum.
    if (so.regKind != SCM_HK_TEMP || (so.relFlags & SCM_REL_RELATIVE) ||
        (so.modifier != SCM_SRCMOD_NONE && so.modifier != SCM_SRCMOD_NEG) ||
        !scmHasScalarSrc(sh, routine, block, d, k))
        return false;
    // v holds the distinct channels of M that D reads. A DP3 with selectors x, x, y gives v = 3,
    // two channels for three products, and is refused below.
    const u32 v = scmMaskedSwizzleToWriteMask_krv(so.swizzle, n);
    // Each channel D adds must be one of M's, once: the compacted DP of M
    // then adds the same products.
    if (channelCount(v) != channelCount(n))
        return false;
    INSTR_DESCRIPTOR* m = nearestWriter(b, d, so.regNum, v);
    if (!usableMul(m, v))
        return false;
    // M will hold one sum instead of its products, so no later reader may need them. Any answer
    // but 0 ends the attempt, including the 255 that scmMulDpPattern2_krv can still make use of.
    if (scmCheckUsageHir_krv(sh, d, b->lastHir, so.regNum, SCM_HK_TEMP, v) != 0)
        return false;
    // Channels of M that D does not read are split off first, or they would be lost when M becomes
    // a DP. With a write mask of 15 and v = 7 the copy takes w and M keeps x-z.
    if ((m->dst[0].writeMask & 0xFu) != v && scmDivideInstr_krv(sh, m, v) != SCM_OK)
        return false;
    // M reading its own result register: the result moves to a fresh one.
    for (u32 j = 0; j < 2; ++j) {
        const VSSOURCE_tag& ms = m->src[j];
        if (ms.regKind == m->dst[0].regKind && ms.regNum == m->dst[0].regNum &&
            (scmSwizzleToWriteMask_krv(ms.swizzle) & v)) {
            const u32 t = scmNextTmpRegNo_krv(sh);
            m->dst[0].regNum = t;
            so.regNum = t;
            break;
        }
    }
    // The sum is now computed at M's place and the multiplication at D's, so D's result is still
    // written where it was before.
    m->opcode = d->opcode;
    d->opcode = mulOpcode(sh);
    // A MUL picks selectors by written channel, a DP by position from 0 up. For a MUL writing y, z
    // and w the list is 1, 2, 3, and selectors 1-3 of both sources move to positions 0-2.
    u32 w[4] = {0, 0, 0, 0}, nw = 0;
    for (u32 c = 0; c < 4; ++c)
        if (m->dst[0].writeMask & (1u << c))
            w[nw++] = c;
    for (u32 j = 0; j < 2; ++j) {
        u32 old[4];
        std::memcpy(old, m->src[j].swizzle, sizeof(old));
        for (u32 i = 0; i < nw; ++i)
            m->src[j].swizzle[i] = old[w[i]];
    }
    // One channel is enough for the sum, and D reads it in every position. With mask 14 that is y:
    // the write mask becomes 2 and all selectors of P become 1.
    const u32 c = lowestChannel(m->dst[0].writeMask);
    m->dst[0].writeMask = 1u << c;
    for (u32& sel : so.swizzle)
        sel = c;
    // The scalar test covered the channels the DP read. As a MUL, D may also write w, whose
    // selector a DP3 ignored, so the first selector is repeated everywhere.
    for (u32 i = 1; i < 4; ++i)
        d->src[k].swizzle[i] = d->src[k].swizzle[0];
    return true;
}

// Nothing from `first` through `last` writes those channels (a relative
// operand counts as written: its index could change).
bool unchangedBetween(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* first, INSTR_DESCRIPTOR* last, const VSSOURCE_tag& s,
                      u32 mask) {
    if (s.relFlags & SCM_REL_RELATIVE)
        return false;
    if (s.regKind == SCM_HK_IMMEDIATE)
        return true;
    return scmCheckDefExistBetween_krv(sh, first, last, s.regNum, s.regKind, mask) == 0;
}

}  // namespace

// slot is the source index. The answer looks no further back than the start of the given block, so
// 0 means "not proven" rather than "not scalar".
u32 scmHasScalarSrc(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, INSTR_DESCRIPTOR* inst, u32 slot) {
    return scalarSource(sh, scmGetBlock_krv(sh, routine, block), inst, slot, 0);
}

u32 scmCheckDefExistBetween_krv(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* first, INSTR_DESCRIPTOR* last, u32 reg,
                                u32 type, u32 mask) {
    (void)sh;
    // Callers pass m->next and d->prev. If M stands directly before D, the range starts one past
    // its end; it is empty and holds no write.
    if (first == nullptr || last == nullptr || first == last->next)
        return 0;
    // Both ends are included, and a write that only may happen counts as one.
    for (INSTR_DESCRIPTOR* h = first; h != nullptr; h = h->next) {
        if (scmHirMayWriteChannels_krv(h, reg, type) & mask)
            return 1;
        if (h == last)
            break;
    }
    return 0;
}

// Splits inst in two: a new copy in front writes the channels outside mask, inst itself those in
// mask. With a write mask of 15 and mask 3 they write 12 and 3. Both failures return before inst
// is touched, so the caller may go on with it as it was.
i32 scmDivideInstr_krv(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* inst, u32 mask) {
    // The copy runs first, so its write could change what inst then reads. The test compares whole
    // registers and also refuses when the channels do not overlap.
    for (u32 j = 0; j < 2; ++j)
        if (inst->dst[0].regNum == inst->src[j].regNum && inst->dst[0].regKind == inst->src[j].regKind)
            return SCM_E_PATCH;   // the refused split
    INSTR_DESCRIPTOR* copy = scmGetHirInstFromFree_krv(sh);
    if (copy == nullptr) {
        OS_PRINT(1, "scm: no HIR record left to split a multiplication\n");
        return SCM_E_OUTOFMEMORY;
    }
    // poolIndex belongs to the record itself; the copied contents would otherwise give two records
    // the same index.
    const u32 pool = copy->poolIndex;
    std::memcpy(copy, inst, sizeof(*copy));
    copy->poolIndex = pool;
    copy->dst[0].writeMask = inst->dst[0].writeMask & ~mask;
    inst->dst[0].writeMask = mask;
    // The copy must go through linkBefore so that the first instruction of block and routine stays
    // right when inst was that instruction.
    linkBefore(sh, inst, copy);
    return SCM_OK;
}

// Turns M = A x s, D = DP(M, B) into M = DP(A, B), D = s x M. k is D's slot that reads M and sc is
// M's slot that holds s. The caller has to prove beforehand that nothing else reads M and that B
// and s do not change between the two instructions.
u32 scmDoTransformForMULDP_krv(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* m, INSTR_DESCRIPTOR* d, u32 k, u32 sc,
                               u32 unused) {
    (void)unused;
    const u32 o = 1 - k, a = 1 - sc;
    const u32 t = scmNextTmpRegNo_krv(sh);
    // s keeps the value it has on M's channels in every channel of D.
    const u32 sSel = m->src[sc].swizzle[lowestChannel(m->dst[0].writeMask)] & 3u;
    // The sum goes to a fresh temporary. D's slot k keeps its modifier, so a negated product
    // vector becomes a negated sum.
    m->dst[0].regNum = t;
    d->src[k].regNum = t;
    m->opcode = d->opcode;
    d->opcode = mulOpcode(sh);
    // B and s trade places together with their relative-address slots; an operand moved without
    // them would be indexed by the other one's address.
    for (u32 base : {0u, SCM_HIR_SLOT_REL_LAST, SCM_HIR_SLOT_REL_FIRST}) {
        VSSOURCE_tag tmp = d->src[base + o];
        d->src[base + o] = m->src[base + sc];
        m->src[base + sc] = tmp;
    }
    for (u32& sel : d->src[o].swizzle)
        sel = sSel;
    // A's selectors must follow D's: DP position c read M's channel swizzle[c], which came from
    // A's selector there. With A at {2,1,0,3} and D at {1,0,2,3} the result is {1,2,0,3}. This has
    // to happen before D's selectors are overwritten below.
    u32 old[4];
    std::memcpy(old, m->src[a].swizzle, sizeof(old));
    for (u32 c = 0; c < 4; ++c)
        m->src[a].swizzle[c] = old[d->src[k].swizzle[c] & 3u];
    const u32 c = lowestChannel(m->dst[0].writeMask);
    m->dst[0].writeMask = c < 4 ? 1u << c : 16u;
    for (u32& sel : d->src[k].swizzle)
        sel = c < 4 ? c : 4u;
    return 0;
}

// Handles D = DP(A x s, B). Returns 1 if nothing was done. Otherwise D was rewritten, marked for
// the MIR pass, or ruled out because both its sources overlap; a negative split status is passed
// on, cast to unsigned.
u32 scmMulDpPattern2_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, INSTR_DESCRIPTOR* d, u32 n) {
    BASIC_BLOCK* b = scmGetBlock_krv(sh, routine, block);
    if (b == nullptr)
        return 1;
    const VSSOURCE_tag& s0 = d->src[0];
    const VSSOURCE_tag& s1 = d->src[1];
    // Both sources read the same channels of one register, so the products would be needed on both
    // sides of the DP. Returning 0 also keeps the caller from setting the input mark.
    if (s0.regNum == s1.regNum && s0.regKind == s1.regKind &&
        (scmMaskedSwizzleToWriteMask_krv(s0.swizzle, n) & scmMaskedSwizzleToWriteMask_krv(s1.swizzle, n)))
        return 0;
    // use starts at 1, "read elsewhere", and m at null, so a slot given up early cannot be chosen
    // later. ok0 and ok1 tell which source of M is a scalar still unchanged at D.
    struct Try {
        u32 use = 1;
        INSTR_DESCRIPTOR* m = nullptr;
        bool ok0 = false, ok1 = false;
    } tries[2];
    i32 status = SCM_OK;
    // Both slots are examined before one is chosen. A split made for a slot that is then given up
    // stays in place, as its two halves still write the same values.
    for (u32 k = 0; k < 2; ++k) {
        Try& tr = tries[k];
        const VSSOURCE_tag& sk = d->src[k];
        const VSSOURCE_tag& sb = d->src[1 - k];
        if (sk.regKind != SCM_HK_TEMP || (sk.relFlags & SCM_REL_RELATIVE) ||
            (sk.modifier != SCM_SRCMOD_NONE && sk.modifier != SCM_SRCMOD_NEG) || scmHasScalarSrc(sh, routine, block, d, k))
            continue;
        const u32 v = scmMaskedSwizzleToWriteMask_krv(sk.swizzle, n);
        // 1 means the products are read again, which rules the slot out. 0 permits the rewrite
        // here, and 255 leaves the question open, so D can only be marked and decided in MIR.
        tr.use = scmCheckUsageHir_krv(sh, d, b->lastHir, sk.regNum, SCM_HK_TEMP, v);
        if (tr.use == 1)
            continue;
        INSTR_DESCRIPTOR* m = nearestWriter(b, d, sk.regNum, v);
        if (!usableMul(m, v) || saturates(d))
            continue;
        if ((m->dst[0].writeMask & 0xFu) != v) {
            const i32 r = scmDivideInstr_krv(sh, m, v);
            if (r != SCM_OK) {
                status = r;
                continue;
            }
        }
        const bool sc0 = scmHasScalarSrc(sh, routine, block, m, 0) != 0;
        const bool sc1 = scmHasScalarSrc(sh, routine, block, m, 1) != 0;
        if (sc0 && sc1)
            continue;
        // After the rewrite B is read at M's place, so it must already hold there the value it has
        // at D.
        if (!unchangedBetween(sh, m->next, d->prev, sb, scmMaskedSwizzleToWriteMask_krv(sb.swizzle, n)))
            continue;
        const u32 mw = m->dst[0].writeMask & 0xFu;
        for (u32 j = 0; j < 2; ++j) {
            if (!(j == 0 ? sc0 : sc1))
                continue;
            // The scalar moves the other way and is read at D's place, so it must keep its value
            // until then.
            const VSSOURCE_tag& ms = m->src[j];
            if (unchangedBetween(sh, m->next, d->prev, ms, scmMaskedSwizzleToWriteMask_krv(ms.swizzle, mw)))
                (j == 0 ? tr.ok0 : tr.ok1) = true;
        }
        // Set last, so that a non-null m means every earlier test was passed.
        tr.m = m;
    }
    auto flagged = [](const Try& t) { return t.m != nullptr && (t.ok0 || t.ok1); };
    // Records the slots for the MIR pass, clearing both 2-bit fields first. If slot 0 reads M and
    // only M's source 1 qualifies as the scalar, B's slot is 1 and the scalar field is 1.
    auto mark = [&](u32 bSlot, const Try& t) {
        u32 f = d->instFlags & ~(0x3u << SCM_MULDP_SCALAR_SHIFT) & ~(0x3u << SCM_MULDP_B_SHIFT);
        f |= SCM_MULDP_OPERAND | (bSlot << SCM_MULDP_B_SHIFT) | ((t.ok0 ? 0u : 1u) << SCM_MULDP_SCALAR_SHIFT);
        d->instFlags = f;
    };
    const i32 tail = status < 0 ? status : 0;
    // A proven rewrite in either slot comes before a mere mark, and slot 0 before slot 1. If both
    // sources of M qualify, source 0 is taken.
    if (tries[0].use == 0 && flagged(tries[0])) {
        scmDoTransformForMULDP_krv(sh, tries[0].m, d, 0, tries[0].ok0 ? 0 : 1, 1);
        return static_cast<u32>(tail);
    }
    if (tries[1].use == 0 && flagged(tries[1])) {
        scmDoTransformForMULDP_krv(sh, tries[1].m, d, 1, tries[1].ok0 ? 0 : 1, 1);
        return static_cast<u32>(tail);
    }
    if (tries[0].use == 255 && flagged(tries[0])) {
        mark(1, tries[0]);
        return static_cast<u32>(tail);
    }
    if (tries[1].use == 255 && flagged(tries[1])) {
        mark(0, tries[1]);
        return static_cast<u32>(tail);
    }
    return 1;
}

void scmTransformMULDPBasicBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    BASIC_BLOCK* b = scmGetBlock_krv(sh, routine, block);
    if (b == nullptr || b->firstHir == nullptr)
        return;
    for (INSTR_DESCRIPTOR* d = b->firstHir; d != nullptr; d = d->next) {
        // Read before any rewriting. New instructions are linked in front of M, which stands
        // before D, so the forward walk does not meet them.
        const bool last = d == b->lastHir;
        const u32 op = d->opcode;
        if (op == kDx9Dp3 || op == kDp3 || op == kDx9Dp4 || op == kDp4) {
            const u32 n = (op == kDx9Dp3 || op == kDp3) ? 7u : 15u;
            bool done = false;
            // Stops at the first success, because D is a MUL from then on and neither pattern
            // applies any more.
            for (u32 k = 0; k < 2 && !done; ++k)
                done = present(d, 0) && present(d, 1) && pattern1(sh, routine, block, b, d, k, n);
            if (!done && (d->src[0].regKind == SCM_HK_TEMP || d->src[1].regKind == SCM_HK_TEMP)) {
                const u32 r = scmMulDpPattern2_krv(sh, routine, block, d, n);
                // Tokens with 0xFFFF in the upper half are Direct3D pixel shaders. Here an input
                // operand alone earns a mark; whether its MIR really multiplies by one scalar is
                // tested later in groupFrom.
                if ((sh->versionToken >> 16) == 0xFFFFu && r == 1) {
                    u32 f = d->instFlags & ~(0x3u << SCM_MULDP_SCALAR_SHIFT) & ~(0x3u << SCM_MULDP_B_SHIFT);
                    // Whichever slot holds the input, the other one is B: input in slot 0 stores
                    // 1, input in slot 1 leaves the cleared field at 0. The scalar is taken to be
                    // source 1 of the FMULs.
                    if (d->src[0].regKind == SCM_HK_INPUT)
                        d->instFlags = f | SCM_MULDP_INPUT | (1u << SCM_MULDP_SCALAR_SHIFT) | (1u << SCM_MULDP_B_SHIFT);
                    else if (d->src[1].regKind == SCM_HK_INPUT)
                        d->instFlags = f | SCM_MULDP_INPUT | (1u << SCM_MULDP_SCALAR_SHIFT);
                }
            }
        }
        if (last)
            break;
    }
}

// The HIR half of the work. The marks it leaves in instFlags are picked up by
// scmDoMulDPOptInMir_krv, so they have to survive until the MIR exists.
i32 scmTransformMULDPOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr)
        return SCM_OK;
    scmForEachHirBlock_krv(sh, [&](u32 r, u32 b) { scmTransformMULDPBasicBlock_krv(sh, r, b); });
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// MIR: the FMULs and the FMAC of a marked DP.
// ---------------------------------------------------------------------------
namespace {

// Steps within an aligned group of four registers and wraps there: register 6 plus three steps is
// 5, not 9.
u32 channelStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }

// Both neighbours must point back at m. This catches a record that names an instruction already
// taken out of the list.
bool linked(const MIR_INST_KRV* m) {
    return m != nullptr && (m->prev == nullptr || m->prev->next == m) && (m->next == nullptr || m->next->prev == m);
}

// The previous instruction is checked too, because its SCM_MIRF_GROUP_NEXT ties this one to it
// even if no flag is set here.
bool plainOperation(const MIR_INST_KRV* m) {
    return !m->pred[SCM_PRED_GUARD].valid && (m->mirFlags & (SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED)) == 0 &&
           (m->prev == nullptr || !(m->prev->mirFlags & SCM_MIRF_GROUP_NEXT));
}

// Kinds read by register number whose repetitions step through the vector.
bool steppedKind(u32 kind) { return kind == SCM_MK_R || kind == SCM_MK_V || kind == SCM_MK_CONST_SLOT; }

// Kinds whose value does not depend on where the instruction stands
// (beyond the writes of its register).
bool movableKind(u32 kind) { return steppedKind(kind) || kind == SCM_MK_IMM || kind == SCM_MK_PDC; }

bool sameOperand(const MIR_SRC_REG& a, const MIR_SRC_REG& b) {
    return a.kind == b.kind && a.regNum == b.regNum && a.modifier == b.modifier && a.chanBits == b.chanBits &&
           a.srcFlags == b.srcFlags && a.indexReg == b.indexReg;
}

// The registers `s` reads in repetitions 0..count-1.
bool readsRegister(const MIR_SRC_REG& s, u32 count, u32 reg) {
    if (!steppedKind(s.kind))
        return false;
    // A broadcast operand reads the same register in each repetition, others step and wrap:
    // register 6 with count 3 reads 6, 7 and 4.
    for (u32 k = 0; k < count; ++k)
        if (((s.chanBits & SCM_CHAN_BROADCAST) ? s.regNum : channelStep(s.regNum, k)) == reg)
            return true;
    return false;
}

// Some instruction from `from` up to (not including) `to` writes a register
// `s` reads in its `count` repetitions.
bool writtenBetween(const MIR_INST_KRV* from, const MIR_INST_KRV* to, const MIR_SRC_REG& s, u32 count) {
    if (s.kind == SCM_MK_IMM || s.kind == SCM_MK_PDC || s.kind == SCM_MK_CONST_SLOT)
        return false;
    // `from` itself is included, so when called with the first FMUL the writes of the group's own
    // FMULs are checked as well.
    for (const MIR_INST_KRV* m = from; m != nullptr && m != to; m = m->next) {
        if (m->dstKind != s.kind || !(m->opcode & (1u << 16)))
            continue;
        const u32 w = scmMirWrittenChannels_krv(m);
        for (u32 k = 0; k < 4; ++k)
            if ((w & (1u << k)) && readsRegister(s, count, channelStep(m->dstReg, k)))
                return true;
    }
    return false;
}

MIR_INST_KRV* findMulMir(INSTR_DESCRIPTOR* d, u32 r) {
    // Compares the register alone, not the channels, and does not stop at the block's start. The
    // result is just a candidate that groupFrom and scmCheckIfOnlyOneUsage_krv have to confirm.
    for (INSTR_DESCRIPTOR* h = d->prev; h != nullptr; h = h->prev)
        if (isMul(h->opcode) && (h->operandMask & SCM_OPMASK_DST0) && h->dst[0].regNum == d->src[r].regNum &&
            h->dst[0].regKind == d->src[r].regKind)
            return h->firstMir;
    return nullptr;
}

// The group from FMUL_0 = `f0` (list[0..count-1]) and the FMAC (list[count]).
bool groupFrom(MIR_INST_KRV* f0, MIR_INST_KRV* fmac, u32 r, u32 sm, u32 count, MIR_INST_KRV** list) {
    // Only tests and fills list, changing no instruction. A failed call may leave part of the list
    // filled, so it counts only after a true result.
    if (f0 == nullptr || f0->opcode != EU_OP_FMUL || !linked(f0))
        return false;
    const u32 a = 1 - sm;
    const u32 d = f0->dstReg;
    // The FMAC must start at the first product and step through the rest; a broadcast source would
    // read one product in every repetition.
    if (fmac->src[r].regNum != d || fmac->src[r].kind != SCM_MK_R || (fmac->src[r].chanBits & SCM_CHAN_BROADCAST))
        return false;
    const MIR_SRC_REG& s = f0->src[sm];
    const MIR_SRC_REG& A = f0->src[a];
    if (!movableKind(s.kind) || !steppedKind(A.kind) || A.indexReg != 0xFFFF || s.indexReg != 0xFFFF)
        return false;
    MIR_INST_KRV* f = f0;
    for (u32 i = 0;; ++i) {
        // An auxValue of 0 means a single repetition, so each FMUL makes one product. A result
        // modifier or shift on it would act on that product and cannot be carried over to the sum.
        if (f->auxValue != 0 || f->dstKind != SCM_MK_R || f->dstResultMod != 0 || f->dstShift != 0 || !plainOperation(f))
            return false;
        list[i] = f;
        if (i + 1 == count)
            break;
        // The FMULs must follow one another directly and write consecutive channels: for a DP3
        // with the first product in register 8, the others go to 9 and 10.
        MIR_INST_KRV* g = f->next;
        if (g == nullptr || g == fmac || g->opcode != EU_OP_FMUL || !linked(g) || !sameOperand(g->src[sm], s) ||
            g->dstReg != channelStep(d, i + 1))
            return false;
        // The other operand steps through its vector as the FMAC's
        // repetitions will (or is the same register in all of them).
        const MIR_SRC_REG& ga = g->src[a];
        const u32 want = (A.chanBits & SCM_CHAN_BROADCAST) ? A.regNum : channelStep(A.regNum, i + 1);
        if (ga.kind != A.kind || ga.regNum != want || ga.modifier != A.modifier || ga.chanBits != A.chanBits ||
            ga.srcFlags != A.srcFlags || ga.indexReg != A.indexReg)
            return false;
        f = g;
    }
    // No FMUL of the group writes what a later one reads.
    for (u32 i = 1; i < count; ++i)
        for (u32 j = 0; j < i; ++j)
            if (readsRegister(list[i]->src[0], 1, list[j]->dstReg) || readsRegister(list[i]->src[1], 1, list[j]->dstReg))
                return false;
    list[count] = fmac;
    return true;
}

}  // namespace

// Fills list with the FMULs of a marked DP and then its FMAC, so it needs count + 1 entries. b is
// the FMAC source holding B and r the one reading the products.
u32 scmGetMulDpMir_krv(INSTR_DESCRIPTOR* d, MIR_INST_KRV** list, u32 count) {
    const u32 b = (d->instFlags >> SCM_MULDP_B_SHIFT) & 3u;
    if (b > 1 || d->firstMir == nullptr || count < 1 || count > 4)
        return 0;
    const u32 r = b == 0 ? 1u : 0u;
    MIR_INST_KRV* fmac = nullptr;
    for (MIR_INST_KRV* m = d->firstMir; m != nullptr; m = m->next)
        if (m->opcode == EU_OP_FMAC) {
            fmac = m;
            break;
        }
    // auxValue is the number of repetitions less one: 2 for a DP3, 3 for a DP4.
    if (fmac == nullptr || !linked(fmac) || fmac->auxValue != count - 1 || !plainOperation(fmac))
        return 0;
    // No HIR MUL exists to start from, so the group is taken from the three instructions before
    // the FMAC. A DP4 reaches the FMAC where its fourth FMUL would be and is refused by groupFrom.
    if (d->instFlags & SCM_MULDP_INPUT) {
        MIR_INST_KRV* f0 = fmac;
        for (u32 i = 0; i < 3 && f0 != nullptr; ++i)
            f0 = f0->prev;
        return groupFrom(f0, fmac, r, 1, count, list) ? 1u : 0u;
    }
    const u32 sm = (d->instFlags >> SCM_MULDP_SCALAR_SHIFT) & 3u;
    if (sm > 1)
        return 0;
    // The MUL's first MIR instruction, or the one after it (the record may
    // name the instruction its MIR follows).
    MIR_INST_KRV* first = findMulMir(d, r);
    if (first == nullptr)
        return 0;
    if (groupFrom(first, fmac, r, sm, count, list))
        return 1;
    return groupFrom(first->next, fmac, r, sm, count, list) ? 1u : 0u;
}

// The MIR counterpart of the usage check in HIR: each product needs a web with one definition, the
// FMUL, and one use, the FMAC. Another reader would lose its value when the FMULs are deleted.
// Without the tables, or with an index out of range, the answer is 0.
u32 scmCheckIfOnlyOneUsage_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV** list, u32 count) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->defs == nullptr || s->uses == nullptr || s->webs == nullptr)
        return 0;
    for (u32 i = 0; i < count; ++i) {
        const u32 w = scmFindMirRegNoWeb_krv(sh, list[i]->dstReg, list[i], 0);
        if (w == SCM_NONE || w >= s->webs->count)
            return 0;
        const u32 def = s->webs->webs[w].firstDef;
        if (def == SCM_NONE || def >= s->defs->count)
            return 0;
        const DEFINITION_KRV& dr = s->defs->defs[def];
        if (dr.nextInWeb != SCM_NONE || dr.inst != list[i] || dr.firstUse == SCM_NONE || dr.firstUse >= s->uses->count)
            return 0;
        const USAGE_KRV& u = s->uses->uses[dr.firstUse];
        // Read once, and by the FMAC (list[count]).
        if (u.nextOfDef != SCM_NONE || u.inst != list[count])
            return 0;
    }
    return 1;
}

// Rewrites the two ends of the group in place. For a DP3, r8-r10 = A x s and D = r8-r10 . B become
// r8 = A . B and D = r8 x s. The FMULs between them are left for the caller to delete, and
// groupFrom must have accepted the list.
void scmConvertMulDpToDpMul_krv(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* d, MIR_INST_KRV** list, u32 count) {
    (void)sh;
    const u32 b = (d->instFlags >> SCM_MULDP_B_SHIFT) & 1u;
    const u32 sm = (d->instFlags & SCM_MULDP_INPUT) ? 1u : ((d->instFlags >> SCM_MULDP_SCALAR_SHIFT) & 1u);
    MIR_INST_KRV* f0 = list[0];
    MIR_INST_KRV* fmac = list[count];
    // The first FMUL takes over the repetition count and keeps its destination, which now receives
    // the sum.
    f0->opcode = fmac->opcode;
    f0->auxValue = fmac->auxValue;
    const MIR_SRC_REG tmp = f0->src[sm];
    f0->src[sm] = fmac->src[b];
    fmac->src[b] = tmp;
    fmac->opcode = EU_OP_FMUL;
    // With a single repetition the former FMAC reads just the first product register, where the
    // sum now is.
    fmac->auxValue = 0;
}

namespace {

// The class-0 tables as the group test needs them: rebuilt when stale or
// absent. 1 when this pass built them (and frees them), -1 when they
// cannot be had.
int class0Tables(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    const bool absent = s->defs == nullptr || s->uses == nullptr || s->webs == nullptr;
    if (!absent && !(sh->infoFlags & SCM_INF_TABLES_STALE))
        return 0;
    // Stale tables are released before new ones are built in their place.
    if (!absent)
        scmFreeWebsDefsUsesSpace(sh);
    if (scmBuildCurrentClassTables_krv(sh) < 0) {
        scmFreeWebsDefsUsesSpace(sh);
        return -1;
    }
    sh->infoFlags &= static_cast<u8>(~SCM_INF_TABLES_STALE);
    // 0 is also returned after stale tables were rebuilt: they existed before this pass, so they
    // have to be there after it.
    return absent ? 1 : 0;
}

}  // namespace

i32 scmDoMulDPOptInMir_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr || sh->compileState->routines == nullptr)
        return SCM_OK;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // Anything marked at all?
    bool marked = false;
    // Looks for a mark first, so a shader without one does not pay for building the tables.
    for (INSTR_DESCRIPTOR* h = scmHirListHead_krv(sh); h != nullptr && !marked; h = h->next)
        marked = (h->instFlags & SCM_MULDP_MARKS) != 0 && (h->opcode == kDx9Dp3 || h->opcode == kDp3 ||
                                                            h->opcode == kDx9Dp4 || h->opcode == kDp4);
    if (!marked)
        return SCM_OK;
    const int built = class0Tables(sh);
    if (built < 0)
        return SCM_OK;   // out of memory is noted; nothing is reordered
    bool changed = false;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->firstHir == nullptr)
            continue;
        for (INSTR_DESCRIPTOR* d = rt->firstHir; d != nullptr; d = d->next) {
            const bool lastOne = d == rt->lastHir;
            const u32 op = d->opcode;
            if ((d->instFlags & SCM_MULDP_MARKS) && (op == kDx9Dp3 || op == kDp3 || op == kDx9Dp4 || op == kDp4)) {
                // The FMAC follows the products in list, so a DP4 fills all five entries.
                const u32 count = (op == kDx9Dp3 || op == kDp3) ? 3u : 4u;
                MIR_INST_KRV* list[5] = {};
                if (scmGetMulDpMir_krv(d, list, count) && scmCheckIfOnlyOneUsage_krv(sh, list, count)) {
                    const bool input = (d->instFlags & SCM_MULDP_INPUT) != 0;
                    // These slots must be decoded exactly as in scmConvertMulDpToDpMul_krv, or the
                    // tests would cover other operands than the ones it swaps.
                    const u32 b = (d->instFlags >> SCM_MULDP_B_SHIFT) & 1u;
                    const u32 sm = input ? 1u : ((d->instFlags >> SCM_MULDP_SCALAR_SHIFT) & 1u);
                    MIR_INST_KRV* fmac = list[count];
                    const MIR_SRC_REG& B = fmac->src[b];
                    const MIR_SRC_REG& sc = list[0]->src[sm];
                    // B is read earlier, s later than before: neither may
                    // change in between; neither is element-indexed.
                    if (movableKind(B.kind) && movableKind(sc.kind) && B.indexReg == 0xFFFF &&
                        !writtenBetween(list[0], fmac, B, count) && !writtenBetween(list[0], fmac, sc, 1)) {
                        // The usage updates must come before the conversion, while both operands
                        // are still in the slots named here. Only SCM_MK_R operands need them, one
                        // call for each repetition.
                        if (B.kind == SCM_MK_R)
                            for (u32 i = 0; i < count; ++i)
                                scmUpdateUsage_krv(sh, fmac, b, list[i], sm, i, 0);
                        if (sc.kind == SCM_MK_R)
                            for (u32 i = 0; i < count; ++i)
                                scmUpdateUsage_krv(sh, list[i], sm, fmac, b, 0, i);
                        scmConvertMulDpToDpMul_krv(sh, d, list, count);
                        // Entry 0 stays, since it is the new FMAC. The count is 3 or 4, so the
                        // unsigned index ends at 1 without wrapping.
                        for (u32 i = count - 1; i >= 1; --i) {
                            MIR_INST_KRV* f = list[i];
                            scmDeleteMirInst_krv(sh, f->routineIndex, scmGetBlock_krv(sh, f->routineIndex, f->blockIndex),
                                                 f);
                        }
                        changed = true;
                    }
                }
            }
            if (lastOne)
                break;
        }
    }
    // The definitions and uses no longer match the deleted FMULs, so the next user of the tables
    // has to rebuild them.
    if (changed)
        sh->infoFlags |= SCM_INF_TABLES_STALE;
    if (built == 1)
        scmFreeWebsDefsUsesSpace(sh);
    return SCM_OK;
}
