// Shader compiler: FMUL + FADD into FMAD (option bit 34) and (a + 1) * b
// into a * b + b, with the class-0 table helpers the multiply rewrites and
// the CLD_IO combination share.
//
// A merge moves the product to the addition's place, so it is made only
// when the product's definition is the one definition reaching the
// addition's operand, the two stand in one block, nothing between them
// writes what the product reads, and nothing but the addition (not the
// shader's exit either) reads the product.

#include "scm_fmad.h"
#include "scm_mir_walk.h"
#include "scm_pass_util.h"
#include "scm_redundancy.h"
#include "scm_stages.h"

namespace {

// Bounds of the register numbers newPassTemp may hand out. A temporary takes a group of four
// registers, so the highest usable start is 40956, whose last register is 40959.
constexpr u32 kPassTempFirst = 22400u, kPassTempLast = 40959u;
// Bit pattern of 1.0f. Immediates are compared as raw bits, so a stored -1.0f does not match,
// while 1.0f with a negate modifier does and is handled by a sign flip in scmMergeFaddFmul_krv.
constexpr u32 kOne = 0x3F800000u;
// Tested on the addition before either rewrite and on the product in mergeFMUL_FADD; an
// instruction that carries it there is left alone.
constexpr u64 kNoFmad = SCM_MIRF(17);
constexpr u64 kInstBit4 = SCM_MIRF(4);
constexpr u64 kFwdBits = SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;

// Steps k channels on inside the four-register group of r and wraps round within it: r = 6, k = 3
// gives 4 + (9 & 3) = 5, not 9.
inline u32 chanStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }
// The count of additional channels, so loops over the channels run to rep inclusive: 0 means one
// channel, 3 means four.
inline u32 rep(const MIR_INST_KRV* m) { return m->auxValue & 3u; }

// Modifiers and channel bits are left out of the comparison, so x and -x count as the same
// operand.
bool sameOperand(const MIR_SRC_REG& a, const MIR_SRC_REG& b) { return a.kind == b.kind && a.regNum == b.regNum; }

// Two unguarded instructions match. A guarded one matches only a guard on the same register with
// the same negation.
bool sameGuard(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    const MIR_PRED_SLOT& x = a->pred[SCM_PRED_GUARD];
    const MIR_PRED_SLOT& y = b->pred[SCM_PRED_GUARD];
    if (!x.valid || !y.valid)
        return !x.valid && !y.valid;
    return x.reg == y.reg && x.negate == y.negate;
}

// The producer directly before m that forwards its result to m, or null.
MIR_INST_KRV* forwarder(MIR_INST_KRV* m) {
    // The flag alone is not enough: the link must also name m, and the producer must be the
    // immediate neighbour. Moving or inserting instructions between the two therefore breaks the
    // pair, which is why the merges carry the producer along.
    MIR_INST_KRV* q = m->prev;
    return q != nullptr && (q->mirFlags & SCM_MIRF_GROUP_NEXT) && q->groupLeader == m ? q : nullptr;
}

bool isForwardKind(u32 kind) { return kind == SCM_MK_CC || kind == SCM_MK_SFWD; }

// Kinds an operand may have to be read at a later instruction of its block.
bool movableKind(u32 kind) { return kind == SCM_MK_R || kind == SCM_MK_IMM || kind == SCM_MK_CONST_SLOT; }

// True when inst writes a register some source of x reads (immediates and
// forwarded operands have no register).
bool writesSourceOf(const MIR_INST_KRV* inst, const MIR_INST_KRV* x) {
    for (u32 s = 0; s < 3; ++s) {
        if (!scmMirReadsSlot_krv(x->opcode, s))
            continue;
        const MIR_SRC_REG& src = x->src[s];
        if (src.kind == SCM_MK_IMM || isForwardKind(src.kind))
            continue;
        // Each channel is tested separately, because a write to one channel of the group is enough
        // to change what x would read later.
        for (u32 k = 0; k <= rep(x); ++k)
            if (scmMulOptWrites_krv(inst, src.kind, scmMulOptSourceReg_krv(src, k)))
                return true;
    }
    return false;
}

SCM_COMPILE_STATE_KRV* st(SCM_SHADER_INFO_KRV* sh) { return sh->compileState; }

// A fresh pass temporary (channel 0), SCM_NONE when the range is used up.
u32 newPassTemp(SCM_SHADER_INFO_KRV* sh) {
    u32& counter = scmPassTempCounter(sh->compileState);
    // Computed in 64 bits so that the multiplication by four cannot wrap for a large counter. The
    // counter moves on only after the range check, so a refused request uses nothing up.
    const u64 reg = 4ull * (static_cast<u64>(counter) + 1ull) - SCM_PASS_TEMP_BIAS;
    if (reg < kPassTempFirst || reg + 3u > kPassTempLast)
        return SCM_NONE;
    counter += 1;
    return static_cast<u32>(reg);
}

// Usages of `from` (slot fromSlot, or any slot 0-2 with SCM_NONE) move to
// `to`, slot toSlot (SCM_NONE: unchanged).
void repointUsages(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* from, u32 fromSlot, MIR_INST_KRV* to, u32 toSlot) {
    USES_LIST_KRV* u = st(sh)->uses;
    if (u == nullptr || u->uses == nullptr)
        return;
    // Only the instruction and slot of a record change; the links from definition to use stay as
    // they are. The scan covers the whole list because the records are not looked up by
    // instruction. `from` and `to` may be the same instruction, which moves a use between its
    // slots.
    for (u32 i = 0; i < u->count; ++i) {
        USAGE_KRV& x = u->uses[i];
        if (x.inst != from || x.source > SCM_USE_SRC2 || (fromSlot != SCM_NONE && x.source != fromSlot))
            continue;
        x.inst = to;
        if (toSlot != SCM_NONE)
            x.source = toSlot;
    }
}

// The instruction of the one definition reaching source `slot` (channel 0)
// of a, null when it is not a kind-0 register or not one definition reaches it.
MIR_INST_KRV* reachingInst(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* a, u32 slot) {
    const MIR_SRC_REG& src = a->src[slot];
    if (src.kind != SCM_MK_R)
        return nullptr;
    // Only channel 0 is looked at here, enough to pick a candidate; mergeFMUL_FADD repeats the
    // test for each channel before it changes anything.
    const u32 d = scmMulOptOnlyReaching_krv(sh, scmMulOptSourceReg_krv(src, 0), a, slot, 0);
    if (d == SCM_NONE)
        return nullptr;
    MIR_INST_KRV* m = st(sh)->defs->defs[d].inst;
    return scmIsRealMirInst_krv(m) ? m : nullptr;
}

bool isFmul(const MIR_INST_KRV* m) { return m != nullptr && m->opcode == EU_OP_FMUL; }

void fmulMerging(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* a, u32 routine, u32 block) {
    // In x + x both operands read the same product, and a merge can replace only one of them.
    if ((a->mirFlags & kNoFmad) || sameOperand(a->src[0], a->src[1]))
        return;
    MIR_INST_KRV* p0 = reachingInst(sh, a, 0);
    MIR_INST_KRV* p1 = reachingInst(sh, a, 1);
    // Bit 0 of the result modifier on either producer gives up the whole addition, even if the
    // other operand comes from a product that could be merged.
    if ((p0 != nullptr && (p0->dstResultMod & 1u)) || (p1 != nullptr && (p1->dstResultMod & 1u)))
        return;
    if (a->src[0].kind == SCM_MK_R && a->src[1].kind == SCM_MK_R && isFmul(p0) && isFmul(p1) &&
        p0->src[1].kind == SCM_MK_IMM && p1->src[1].kind == SCM_MK_IMM) {
        // With two products by immediates, the one with the smaller immediate, compared as
        // unsigned bits, is folded in; a tie takes operand 0. For 2.0 (0x40000000) in p0 and 1.0
        // (0x3F800000) in p1, p1 is chosen, and the addend is then operand 0, hence the slot
        // argument 0.
        const bool first = p0->src[1].regNum <= p1->src[1].regNum;
        MIR_INST_KRV* p = first ? p0 : p1;
        // A blocked path ends the attempt, whereas a refusal by mergeFMUL_FADD below falls through
        // to trying each product by itself.
        if (scmCheckDefMir_krv(sh, p->next, a, p))
            return;
        if (mergeFMUL_FADD(p, a, first ? 1u : 0u, sh, routine, block))
            return;
    }
    if (a->src[0].kind == SCM_MK_R && isFmul(p0)) {
        if (scmCheckDefMir_krv(sh, p0->next, a, p0))
            return;
        // A successful merge must return at once: the addition is an FMAD by then and its operands
        // are no longer those p1 was found from.
        if (mergeFMUL_FADD(p0, a, 1, sh, routine, block))
            return;
    }
    if (a->src[1].kind == SCM_MK_R && isFmul(p1) && !scmCheckDefMir_krv(sh, p1->next, a, p1))
        (void)mergeFMUL_FADD(p1, a, 0, sh, routine, block);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers.
// ---------------------------------------------------------------------------
i32 scmMulOptClass0Tables_krv(SCM_SHADER_INFO_KRV* sh) {
    // Returns SCM_OK when the tables can be used, 1 when there is nothing to work on, and a
    // negative code when building them failed. Callers must tell the last two apart, as 1 is not
    // an error.
    SCM_COMPILE_STATE_KRV* s = st(sh);
    if (s == nullptr || s->routines == nullptr)
        return 1;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    const bool absent = s->defs->defs == nullptr || s->uses->uses == nullptr || s->webs->webs == nullptr;
    // Tables are rebuilt when an earlier change marked them stale or when one of the three is
    // absent; otherwise the existing ones are reused. The old ones are freed first.
    if ((sh->infoFlags & SCM_INF_TABLES_STALE) || absent) {
        sh->infoFlags &= static_cast<u8>(~SCM_INF_TABLES_STALE);
        scmFreeWebsDefsUsesSpace(sh);
        if (scmBuildCurrentClassTables_krv(sh) < 0) {
            // Tables half built describe nothing: free them, leave the bit.
            scmFreeWebsDefsUsesSpace(sh);
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            return SCM_E_OUTOFMEMORY;
        }
    }
    return s->defs->defs != nullptr && s->uses->uses != nullptr && s->webs->webs != nullptr ? SCM_OK : 1;
}

// A broadcast source gives the same register to each channel. For regNum 5 and k = 2 that is 5,
// while an ordinary source gives 4 + (7 & 3) = 7.
u32 scmMulOptSourceReg_krv(const MIR_SRC_REG& src, u32 k) {
    return (src.chanBits & SCM_CHAN_BROADCAST) ? src.regNum : chanStep(src.regNum, k);
}

bool scmMulOptWrites_krv(const MIR_INST_KRV* m, u32 kind, u32 reg) {
    if (!(m->opcode & SCM_EUA_DST))
        return false;
    // An indexed write may land on any register of kind R, so it counts as writing whichever one
    // is asked about. Guards are not looked at either: a write that may be skipped still counts.
    if (kind == SCM_MK_R && (m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS))
        return true;
    if (m->dstKind != kind)
        return false;
    for (u32 j = 0; j <= rep(m); ++j)
        if (chanStep(m->dstReg, j) == reg)
            return true;
    return false;
}

bool scmMulOptReads_krv(const MIR_INST_KRV* m, u32 kind, u32 reg) {
    for (u32 s = 0; s < 3; ++s) {
        if (!scmMirReadsSlot_krv(m->opcode, s))
            continue;
        const MIR_SRC_REG& src = m->src[s];
        // As with writes, an indexed read is taken to touch whatever R register is asked about.
        if (kind == SCM_MK_R && (src.kind == SCM_MK_R_I || src.kind == SCM_MK_R_XS))
            return true;
        if (src.kind != kind)
            continue;
        for (u32 k = 0; k <= rep(m); ++k)
            if (scmMulOptSourceReg_krv(src, k) == reg)
                return true;
    }
    return false;
}

u32 scmMulOptDefBy_krv(SCM_SHADER_INFO_KRV* sh, u32 reg, const MIR_INST_KRV* inst) {
    DEFINITIONS_LIST_KRV* d = st(sh)->defs;
    if (d == nullptr || d->defs == nullptr)
        return SCM_NONE;
    // Definitions are hashed by the low eight bits of the register, with the indexed numbers
    // gathered in chain 0. Register 300 is in chain 44. The guard counter stops the walk if the
    // links run in a circle.
    const u32 chain = reg >= SCM_REG_INDEXED_BASE ? 0u : (reg & 255u);
    u32 guard = 0;
    for (u32 i = d->hashHead[chain]; i != SCM_NONE && i < d->count && guard++ <= d->count; i = d->defs[i].nextInChain)
        if (d->defs[i].inst == inst && d->defs[i].reg == reg)
            return i;
    return SCM_NONE;
}

u32 scmMulOptOnlyReaching_krv(SCM_SHADER_INFO_KRV* sh, u32 reg, const MIR_INST_KRV* inst, u32 slot, u32 channel) {
    SCM_COMPILE_STATE_KRV* s = st(sh);
    DEFINITIONS_LIST_KRV* d = s->defs;
    USES_LIST_KRV* u = s->uses;
    if (d == nullptr || d->defs == nullptr || u == nullptr || u->uses == nullptr)
        return SCM_NONE;
    // Works backwards from the definitions: a candidate reaches the operand if its use list holds
    // exactly this instruction, slot and channel. Two such definitions, as after a branch that
    // writes the register on both sides, give SCM_NONE, just as none does.
    u32 found = SCM_NONE, count = 0;
    auto scan = [&](u32 chain, bool rangesOnly) {
        u32 guard = 0;
        for (u32 i = d->hashHead[chain]; i != SCM_NONE && i < d->count && guard++ <= d->count;
             i = d->defs[i].nextInChain) {
            const DEFINITION_KRV& def = d->defs[i];
            const bool range = (def.flags & SCM_DEF_INDEXED_RANGE) != 0;
            // An indexed range is kept as a candidate whatever its register number, since it may
            // cover reg; its use list then decides.
            if (rangesOnly ? !range : (!range && def.reg != reg))
                continue;
            u32 g = 0;
            for (u32 x = def.firstUse; x != SCM_NONE && x < u->count && g++ <= u->count; x = u->uses[x].nextOfDef) {
                const USAGE_KRV& use = u->uses[x];
                if (use.inst == inst && use.source == slot && use.channel == channel) {
                    if (found != i) {
                        found = i;
                        ++count;
                    }
                    break;
                }
            }
        }
    };
    const u32 chain = reg >= SCM_REG_INDEXED_BASE ? 0u : (reg & 255u);
    scan(chain, false);
    if (chain != 0)
        scan(0, true);   // a write through an indexed range may reach it too
    return count == 1 ? found : SCM_NONE;
}

bool scmMulOptOnlyReadBy_krv(SCM_SHADER_INFO_KRV* sh, u32 d, const MIR_INST_KRV* inst) {
    SCM_COMPILE_STATE_KRV* s = st(sh);
    if (d == SCM_NONE || d >= s->defs->count)
        return false;
    USES_LIST_KRV* u = s->uses;
    u32 g = 0;
    // A definition without uses also passes, so callers that need a reader must test firstUse
    // themselves. The slot is not compared, so an instruction reading the value twice passes as
    // well; the callers rule that out with sameOperand.
    for (u32 x = s->defs->defs[d].firstUse; x != SCM_NONE && x < u->count && g++ <= u->count; x = u->uses[x].nextOfDef)
        if (u->uses[x].inst != inst)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// FMUL merging.
// ---------------------------------------------------------------------------
u32 scmCheckDefMir_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* from, MIR_INST_KRV* to, MIR_INST_KRV* fmul) {
    (void)sh;
    // Nonzero means the product may not move down to `to`. The test for `to` comes before the
    // write tests because the addition reads its operands before it writes, so it may overwrite a
    // source of the product.
    for (MIR_INST_KRV* i = from; i != nullptr; i = i->next) {
        if (i == to)
            return 0;
        if (i->routineIndex != fmul->routineIndex || i->blockIndex != fmul->blockIndex)
            return 1;   // the walk left the block
        // A second write to the product's own register in between would be what the addition
        // really reads.
        for (u32 j = 0; j <= rep(fmul); ++j)
            if (scmMulOptWrites_krv(i, fmul->dstKind, chanStep(fmul->dstReg, j)))
                return 1;
        if (writesSourceOf(i, fmul))
            return 1;
    }
    // The list ended without meeting `to`, so it does not follow `from` and no move is possible.
    return 1;
}

u32 mergeFMUL_FADD(MIR_INST_KRV* p, MIR_INST_KRV* a, u32 s, SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    SCM_COMPILE_STATE_KRV* cs = st(sh);
    // s is the slot of the addend and 1 - s that of the product. Both are copied because the
    // operands of a are overwritten below. The checks come before the first change, so a return of
    // 0 leaves both instructions as they were.
    const MIR_SRC_REG addend = a->src[s];
    const MIR_SRC_REG prod = a->src[1u - s];
    if ((addend.modifier & 2u) || p->dstResultMod != 0 || p->dstShift != 0 || (p->mirFlags & kNoFmad) ||
        rep(p) != rep(a) || prod.kind != p->dstKind || prod.regNum != p->dstReg || !scmMulOptTemporary_krv(p))
        return 0;
    // A broadcast read uses product channel 0 for each sum channel, but the FMAD would multiply
    // channel by channel: sum channel 1 would get x1 * y1 instead of x0 * y0.
    if (rep(a) > 0 && (prod.chanBits & SCM_CHAN_BROADCAST))
        return 0;
    // A guarded product leaves the old register value when its guard fails, so the addition must
    // be under the same guard. An unguarded product may join a guarded addition, which is its only
    // reader.
    if (p->pred[SCM_PRED_GUARD].valid && !sameGuard(p, a))
        return 0;
    if (p->routineIndex != a->routineIndex || p->blockIndex != a->blockIndex)
        return 0;
    // At least one of the four operands must be something other than a register; a product and sum
    // made purely of registers stay two instructions.
    auto plain = [](u32 k) { return k == SCM_MK_R || k == SCM_MK_R_I; };
    if (plain(p->src[0].kind) && plain(p->src[1].kind) && plain(a->src[0].kind) && plain(a->src[1].kind))
        return 0;
    // What the product reads is read at the addition instead.
    const bool fwd0 = p->src[0].kind == SCM_MK_CC, fwd1 = p->src[1].kind == SCM_MK_CC;
    for (u32 j = 0; j < 2; ++j)
        if (!movableKind(p->src[j].kind) && p->src[j].kind != SCM_MK_CC)
            return 0;
    MIR_INST_KRV* q = forwarder(p);
    // A forwarded operand needs its producer directly before p, and one producer cannot be
    // redirected for two operands.
    if ((fwd0 || fwd1) && (q == nullptr || (fwd0 && fwd1)))
        return 0;
    const bool aForwarded = a->src[0].kind == SCM_MK_CC || a->src[1].kind == SCM_MK_CC;
    // When the addition takes a forwarded value too, the FMAD would need two forwarding producers.
    // The product's one is then turned into an ordinary register write to a fresh temporary.
    const bool unforward = (fwd0 || fwd1) && aForwarded;
    // Otherwise the producer q moves along to the addition. That place must not be taken by
    // another forwarder, and nothing q passes on the way may write what q reads.
    if (q != nullptr && !unforward) {
        if (forwarder(a) != nullptr)
            return 0;
        for (MIR_INST_KRV* i = p->next; i != nullptr && i != a; i = i->next)
            if (writesSourceOf(i, q))
                return 0;
    }
    for (u32 c = 0; c <= rep(a); ++c) {
        const u32 d = scmMulOptDefBy_krv(sh, chanStep(p->dstReg, c), p);
        // A product without a recorded reader is refused here, because scmMulOptOnlyReadBy_krv
        // would accept it.
        if (d == SCM_NONE || cs->defs->defs[d].firstUse == SCM_NONE || !scmMulOptOnlyReadBy_krv(sh, d, a))
            return 0;
        if (scmMulOptOnlyReaching_krv(sh, scmMulOptSourceReg_krv(prod, c), a, 1u - s, c) != d)
            return 0;
    }
    u32 temp = SCM_NONE;
    // The temporary is taken last, so that a merge refused for another reason does not use up a
    // register.
    if (unforward && (temp = newPassTemp(sh)) == SCM_NONE)
        return 0;
    // Merge.
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    // This edits p before its operands are copied into a, so the FMAD picks up the temporary.
    // Clearing q keeps it from being moved further down: it can stay in place now that its result
    // is in a register.
    if (unforward) {
        MIR_SRC_REG& f = fwd0 ? p->src[0] : p->src[1];
        f.regNum = temp;
        f.kind = SCM_MK_R;
        q->dstReg = temp;
        q->dstKind = SCM_MK_R;
        q->groupLeader = nullptr;
        q->mirFlags &= ~kFwdBits;
        q = nullptr;
    }
    a->inputSlot = p->inputSlot;
    a->inputChanOffset = p->inputChanOffset;
    a->opcode = EU_OP_FMAD;
    a->src[2] = addend;
    a->src[0] = p->src[0];
    a->src[1] = p->src[1];
    if (prod.modifier & 2u) {   // |x * y| = |x| * |y|
        a->src[0].modifier = 2u;
        a->src[1].modifier = 2u;
    }
    // The negation must follow the absolute value, which overwrites both modifiers. For -|x * y|
    // the operands end up with modifiers 3 and 2, that is -|x| * |y|.
    if (prod.modifier & 1u)
        a->src[0].modifier ^= 1u;
    if ((p->mirFlags | a->mirFlags) & kInstBit4)
        a->mirFlags |= kInstBit4;
    // forwarder() recognises the pair only if q is next to its reader and names it, so both the
    // position and the link are updated.
    if (q != nullptr) {
        scmMoveMirInstAutoUpdate_krv(sh, routine, q, a, 1);
        q->groupLeader = a;
    }
    // The tables are marked stale but not rebuilt until the next request, so the records are
    // patched for later merges of this walk. The addend's use must move to slot 2 first;
    // afterwards the product's own uses join a, and one in slot s would be moved with it.
    if (cs->webs != nullptr && cs->webs->webs != nullptr && cs->webs->count != 0) {
        repointUsages(sh, a, s, a, SCM_USE_SRC2);
        repointUsages(sh, p, SCM_NONE, a, SCM_NONE);
    }
    scmDeleteMirInst_krv(sh, routine, scmGetBlock_krv(sh, routine, block), p);
    return 1;
}

// ---------------------------------------------------------------------------
// (a + 1) * b into a * b + b.
// ---------------------------------------------------------------------------
void scmMergeFaddFmul_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* a, u32 routine, u32 block) {
    // Handles a sum with 1.0 that is read by one multiplication: with a = 3 and b = 4, (3 + 1) * 4
    // equals 3 * 4 + 4 = 16. The multiplication becomes the FMAD and the sum is deleted.
    SCM_COMPILE_STATE_KRV* cs = st(sh);
    if (!scmMulOptTemporary_krv(a))
        return;
    const u32 d = scmMulOptDefBy_krv(sh, a->dstReg, a);
    if (d == SCM_NONE)
        return;
    const DEFINITION_KRV& def = cs->defs->defs[d];
    // The definition must be the sole member of its web, so that no other write shares the
    // register's value with the sum.
    if (def.web >= cs->webs->count || cs->webs->webs[def.web].firstDef != d || def.nextInWeb != SCM_NONE)
        return;
    BASIC_BLOCK* b = scmGetBlock_krv(sh, routine, block);
    if (def.firstUse == SCM_NONE) {
        // Never read.
        if (!(a->mirFlags & SCM_MIRF_SET_CC)) {
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            scmDeleteMirInst_krv(sh, routine, b, a);
        }
        return;
    }
    const USAGE_KRV& use = cs->uses->uses[def.firstUse];
    MIR_INST_KRV* u = use.inst;
    // t is the factor slot holding the sum. The first use merely proposes u; the channel loop
    // further down proves that the other channels are read there too.
    const u32 t = use.source;
    if (!scmIsRealMirInst_krv(u) || u->opcode != EU_OP_FMUL || t > 1u)
        return;
    const MIR_SRC_REG& read = u->src[t];
    // An absolute value cannot be spread over the sum: |a + 1| * b is not |a| * b + b when a is
    // negative. A plain negation can, and is handled in the rewrite.
    if (read.modifier == 2u || read.modifier == 3u || read.kind != SCM_MK_R || read.regNum != a->dstReg)
        return;
    // In (a + 1) * (a + 1) the other factor is the sum itself, which would no longer exist after
    // the rewrite.
    if (rep(u) != rep(a) || sameOperand(u->src[0], u->src[1]))
        return;
    if (rep(a) > 0 && (read.chanBits & SCM_CHAN_BROADCAST))
        return;
    u32 one;
    if (a->src[0].kind == SCM_MK_IMM && a->src[0].regNum == kOne)
        one = 0;
    else if (a->src[1].kind == SCM_MK_IMM && a->src[1].regNum == kOne)
        one = 1;
    else
        return;
    const MIR_SRC_REG& x = a->src[1u - one];
    if (!movableKind(x.kind) && x.kind != SCM_MK_CC)
        return;
    for (u32 k = 0; k <= rep(a); ++k)
        if (x.kind == a->dstKind && scmMulOptWrites_krv(a, x.kind, scmMulOptSourceReg_krv(x, k)))
            return;   // the remaining operand is the sum's own register
    if ((a->pred[SCM_PRED_GUARD].valid && !sameGuard(a, u)) || u->routineIndex != a->routineIndex ||
        u->blockIndex != a->blockIndex)
        return;
    MIR_INST_KRV* q = forwarder(a);
    // A forwarded operand is acceptable if its producer can be placed before u, which must not
    // have a forwarder already. A forwarder that does not feed x is refused by the next test.
    if (x.kind == SCM_MK_CC && (q == nullptr || forwarder(u) != nullptr))
        return;
    if (q != nullptr && x.kind != SCM_MK_CC)
        return;
    // Nothing between writes what the sum reads (or what its producer reads).
    MIR_INST_KRV* i = a->next;
    for (; i != nullptr && i != u; i = i->next) {
        if (i->routineIndex != a->routineIndex || i->blockIndex != a->blockIndex)
            return;
        for (u32 k = 0; k <= rep(a); ++k)
            if (movableKind(x.kind) && x.kind != SCM_MK_IMM && scmMulOptWrites_krv(i, x.kind, scmMulOptSourceReg_krv(x, k)))
                return;
        if (q != nullptr && writesSourceOf(i, q))
            return;
    }
    // Running off the list means u does not come after the sum, so the operand cannot be carried
    // to it.
    if (i != u)
        return;
    for (u32 c = 0; c <= rep(a); ++c) {
        const u32 dc = scmMulOptDefBy_krv(sh, chanStep(a->dstReg, c), a);
        if (dc == SCM_NONE || !scmMulOptOnlyReadBy_krv(sh, dc, u) ||
            scmMulOptOnlyReaching_krv(sh, scmMulOptSourceReg_krv(read, c), u, t, c) != dc)
            return;
    }
    // Rewrite.
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    // b is needed twice, as the untouched factor and as the new addend. A negated sum flips both
    // terms: -(a + 1) * b = -a * b - b.
    const bool negated = (read.modifier & 1u) != 0;
    const MIR_SRC_REG other = u->src[1u - t];
    u->src[t] = x;
    u->src[2] = other;
    u->opcode = EU_OP_FMAD;
    if (negated) {
        u->src[t].modifier ^= 1u;
        u->src[2].modifier ^= 1u;
    }
    // A negated 1.0 makes the sum a - 1, so the addend changes sign. Together with a negated read
    // it flips twice and ends up positive: -(a - 1) * b = -a * b + b.
    if (a->src[one].modifier & 1u)
        u->src[2].modifier ^= 1u;
    if (q != nullptr) {
        scmMoveMirInstAutoUpdate_krv(sh, routine, q, u, 1);
        q->groupLeader = u;
    }
    repointUsages(sh, a, 1u - one, u, t);
    scmDeleteMirInst_krv(sh, routine, b, a);
}

i32 scmConvertFMULFADDtoFMAD_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || scmShaderType_krv(sh) == SCM_TYPE_VERTEX)
        return SCM_OK;
    const i32 tables = scmMulOptClass0Tables_krv(sh);
    // Failure to build the tables is passed on, while having no tables to work with counts as
    // success with nothing changed.
    if (tables != SCM_OK)
        return tables < 0 ? tables : SCM_OK;
    scmForEachRealBlockAt_krv(sh, [&](ROUTINE_KRV*, u32 r, u32 bi, BASIC_BLOCK* b) {
        // Products are folded into sums over the whole block first; the second pass sees only the
        // additions left over, since a merged one is no longer an FADD.
        for (int pass = 0; pass < 2; ++pass) {
            for (MIR_INST_KRV* m = b->firstMir; m != nullptr;) {
                // Both values are read before the rewrite because the second pass may delete m,
                // after which its link and the block's last instruction can no longer be relied
                // on.
                const bool last = m == b->lastMir;
                MIR_INST_KRV* next = m->next;
                if (m->opcode == EU_OP_FADD) {
                    if (pass == 0)
                        fmulMerging(sh, m, r, bi);
                    else if (!(m->mirFlags & kNoFmad) && !(m->dstResultMod & 1u) && m->dstShift == 0)
                        scmMergeFaddFmul_krv(sh, m, r, bi);
                }
                // Deleting the block's only instruction leaves it empty, which ends the walk as
                // well.
                if (last || b->firstMir == nullptr)
                    break;
                m = next;
            }
        }
        return true;
    });
    // Blocks emptied by the deletions are dealt with after the walk, so the block structure is not
    // rebuilt while it is being traversed.
    return scmRebuildEmptiedBlocks_krv(sh);
}
