// Shader compiler: the DPx pass (option bit 33). An FMUL followed by three
// chained FMADs over consecutive channels becomes one FMAC (a four-term dot
// product); in geometry shaders an FMAC's last term that multiplies by a
// moved 0.0 is dropped; an FMAC whose source 1 comes from moved immediates is
// expanded back into FMUL + FMADs that carry the immediates.
//
// An FMAC's repetition k reads channelStep(register, k), so a chain over
// registers r + i folds only when r is on channel 0 (where r + i and the
// stepped register agree). The FMAC stands at the FMUL's place, so every
// member must be in its block, with nothing between writing what a later
// member reads, or touching the final destination.

#include <vector>

#include "scm_fmad.h"
#include "scm_mir_walk.h"
#include "scm_pass_util.h"
#include "scm_redundancy.h"
#include "scm_stages.h"

namespace {

// Flags cleared on the instructions made by the expansion, which must not inherit the grouping of
// the FMAC they are copied from.
constexpr u64 kFwdBits = SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;

// Steps the channel and wraps inside the register's group of four: r = 6 and k = 3 give 4 + (9 &
// 3) = 5, not 9.
inline u32 chanStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }
// The low two bits hold the repeat count minus one, so 0 is a single operation and 3 is four
// terms. setRep keeps the other bits of auxValue.
inline u32 rep(const MIR_INST_KRV* m) { return m->auxValue & 3u; }
inline void setRep(MIR_INST_KRV* m, u32 n) { m->auxValue = (m->auxValue & ~3u) | (n & 3u); }

SCM_COMPILE_STATE_KRV* st(SCM_SHADER_INFO_KRV* sh) { return sh->compileState; }

// Two unguarded instructions match whatever their unused guard fields hold; a guarded and an
// unguarded one do not.
bool sameGuard(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    const MIR_PRED_SLOT& x = a->pred[SCM_PRED_GUARD];
    const MIR_PRED_SLOT& y = b->pred[SCM_PRED_GUARD];
    if (!x.valid || !y.valid)
        return !x.valid && !y.valid;
    return x.reg == y.reg && x.negate == y.negate;
}

bool isMove(const MIR_INST_KRV* m) { return m->opcode == EU_OP_FMOV || m->opcode == EU_OP_MOVIMM; }

bool sameBlock(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    return a->routineIndex == b->routineIndex && a->blockIndex == b->blockIndex;
}

// True when `to` follows `from` in from's block.
bool follows(const MIR_INST_KRV* from, const MIR_INST_KRV* to) {
    // The search starts after from, so an instruction does not follow itself. The list runs on
    // past the block, which is why the block is compared at each step.
    for (const MIR_INST_KRV* i = from->next; i != nullptr && sameBlock(i, from); i = i->next)
        if (i == to)
            return true;
    return false;
}

// The instruction of the one definition reaching (reg, slot, channel) of x.
MIR_INST_KRV* reachingInst(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* x, u32 slot, u32 channel,
                           u32* def = nullptr) {
    const u32 d = scmMulOptOnlyReaching_krv(sh, reg, x, slot, channel);
    if (def != nullptr)
        *def = d;
    // def receives the definition number even when the function returns null, for example when the
    // definition does not belong to a real instruction.
    if (d == SCM_NONE)
        return nullptr;
    MIR_INST_KRV* m = st(sh)->defs->defs[d].inst;
    return scmIsRealMirInst_krv(m) ? m : nullptr;
}

// Exactly one use is required: a definition with no use at all fails as well. Reads the definition
// and use tables, so those must still describe the code.
bool singleUse(SCM_SHADER_INFO_KRV* sh, u32 d) {
    SCM_COMPILE_STATE_KRV* s = st(sh);
    if (d == SCM_NONE || d >= s->defs->count)
        return false;
    const u32 u = s->defs->defs[d].firstUse;
    return u != SCM_NONE && u < s->uses->count && s->uses->uses[u].nextOfDef == SCM_NONE;
}

// True when every channel inst writes is read by `reader` alone (and read).
bool onlyFeeds(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* inst, const MIR_INST_KRV* reader) {
    if (!scmMulOptTemporary_krv(inst))
        return false;
    // The repeat count is inclusive, so a move with a count of 3 has four channels checked.
    for (u32 c = 0; c <= rep(inst); ++c) {
        const u32 d = scmMulOptDefBy_krv(sh, chanStep(inst->dstReg, c), inst);
        if (d == SCM_NONE || !scmMulOptOnlyReadBy_krv(sh, d, reader))
            return false;
    }
    return true;
}

// Hands the use records of one source over to another instruction, keeping the source slot and
// setting the channel. It scans the whole list, and since the chains of each definition are not
// relinked, the definitions keep their users.
void repoint(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* from, u32 slot, MIR_INST_KRV* to, u32 channel) {
    USES_LIST_KRV* u = st(sh)->uses;
    for (u32 i = 0; i < u->count; ++i) {
        USAGE_KRV& x = u->uses[i];
        if (x.inst == from && x.source == slot) {
            x.inst = to;
            x.channel = static_cast<u8>(channel);
        }
    }
}

MIR_SRC_REG plainRegister(u32 reg) {
    MIR_SRC_REG s{};
    s.regNum = reg;
    s.kind = SCM_MK_R;
    s.indexReg = 0xFFFF;
    return s;
}

// Source shapes of dot-product members: the same value in every term, or
// consecutive registers from channel 0.
bool termMatches(const MIR_SRC_REG& src, u32 kind, u32 first, bool same, u32 i) {
    // An immediate keeps its value in regNum, so equal numbers mean equal constants. For
    // registers, first = 8 requires term 2 to read 10, while first = 9 is refused because stepping
    // would wrap before the fourth term.
    if (kind == SCM_MK_IMM)
        return src.regNum == first;
    if (kind != SCM_MK_R && kind != SCM_MK_CONST_SLOT)
        return false;
    if (same)
        return src.regNum == first;
    return (first & 3u) == 0 && src.regNum == first + i;
}

}  // namespace

// Stores the single use of each channel from 0 to lastChannel, at most four, so usages needs that
// many entries. When it returns 0, earlier entries may already be filled and should be ignored.
u32 scmDstOnlyOneUsage_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32 lastChannel, u32* usages) {
    for (u32 c = 0; c <= lastChannel && c < 4; ++c) {
        const u32 d = scmMulOptDefBy_krv(sh, chanStep(inst->dstReg, c), inst);
        if (!singleUse(sh, d))
            return 0;
        usages[c] = st(sh)->defs->defs[d].firstUse;
    }
    return 1;
}

// Folds r = a0*b0 followed by r = a1*b1 + r, and two more such steps, into one four-term FMAC. The
// chain is found by following the single use of each partial sum. All checks come before the first
// change, so an early return leaves the code as it was.
void scmFmulFmadToFmac_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, MIR_INST_KRV* f) {
    if (f->opcode != EU_OP_FMUL || rep(f) != 0 || !scmMulOptTemporary_krv(f) || f->dstResultMod != 0 || f->dstShift != 0)
        return;
    // Copies, because they remain the reference for the later terms.
    const MIR_SRC_REG a = f->src[0], b = f->src[1];
    MIR_INST_KRV* member[4] = {f, nullptr, nullptr, nullptr};
    SCM_COMPILE_STATE_KRV* s = st(sh);
    for (u32 i = 1; i <= 3; ++i) {
        MIR_INST_KRV* prev = member[i - 1];
        u32 use = SCM_NONE;
        // A partial sum with a second reader must stay available, so the chain ends here without a
        // fold.
        if (!scmDstOnlyOneUsage_krv(sh, prev, 0, &use))
            return;
        const USAGE_KRV& u = s->uses->uses[use];
        MIR_INST_KRV* m = u.inst;
        if (!scmIsRealMirInst_krv(m) || m->opcode != EU_OP_FMAD || rep(m) != 0 || u.source != SCM_USE_SRC2 ||
            m->src[0].kind != prev->src[0].kind || m->src[1].kind != prev->src[1].kind ||
            m->src[2].kind != SCM_MK_R || m->src[2].regNum != prev->dstReg || m->src[2].modifier != 0)
            return;
        // One modifier and one guard serve every term; only the last member
        // may scale or saturate (the FMAC takes its destination).
        if (m->src[0].modifier != a.modifier || m->src[1].modifier != b.modifier || !sameGuard(m, f) ||
            m->dstKind != SCM_MK_R || (i < 3 && (m->dstResultMod != 0 || m->dstShift != 0 || !scmMulOptTemporary_krv(m))) ||
            !follows(prev, m))
            return;
        // The addend must come from the previous member alone. If another definition could also
        // reach it, the sum would not be this product chain.
        if (scmMulOptOnlyReaching_krv(sh, prev->dstReg, m, SCM_USE_SRC2, 0) !=
            scmMulOptDefBy_krv(sh, prev->dstReg, prev))
            return;
        member[i] = m;
    }
    // Member 1 decides whether a source repeats or steps, and the other terms must follow the same
    // pattern.
    const bool sameA = member[1]->src[0].regNum == a.regNum;
    const bool sameB = member[1]->src[1].regNum == b.regNum;
    for (u32 i = 1; i <= 3; ++i)
        if (!termMatches(member[i]->src[0], a.kind, a.regNum, sameA, i) ||
            !termMatches(member[i]->src[1], b.kind, b.regNum, sameB, i))
            return;
    // The FMAC reads every term at F: nothing from F up to a member may write
    // what that member reads; nothing between may touch the final result.
    MIR_INST_KRV* m3 = member[3];
    // Starts at f itself, because the result of one member could also be a factor of a later one.
    // The walk ends because each member was shown to follow the one before it.
    for (MIR_INST_KRV* i = f; i != m3; i = i->next) {
        bool isMember = false;
        for (u32 j = 0; j < 4; ++j)
            isMember = isMember || member[j] == i;
        if (i != f && !isMember &&
            (scmMulOptWrites_krv(i, SCM_MK_R, m3->dstReg) || scmMulOptReads_krv(i, SCM_MK_R, m3->dstReg)))
            return;
        for (u32 j = 1; j < 4; ++j) {
            if (!follows(i, member[j]))
                continue;
            for (u32 sl = 0; sl < 2; ++sl) {
                // Immediates cannot be overwritten, so registers and constants are what is
                // compared.
                const MIR_SRC_REG& src = member[j]->src[sl];
                if (src.kind != SCM_MK_IMM && scmMulOptWrites_krv(i, src.kind, src.regNum))
                    return;
            }
        }
    }
    // Rewrite F into the FMAC.
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    f->opcode = EU_OP_FMAC;
    setRep(f, 3);
    // The last member's destination, scale and saturation become those of the whole sum, since the
    // partial results disappear.
    f->dstReg = m3->dstReg;
    f->dstResultMod = m3->dstResultMod;
    f->dstShift = m3->dstShift;
    // With the broadcast bit the four terms read the same register; without it they step through
    // the channels. An old bit has to be cleared as well, or a stepping source would repeat its
    // first channel.
    f->src[0].chanBits = static_cast<u8>(sameA ? (f->src[0].chanBits | SCM_CHAN_BROADCAST)
                                               : (f->src[0].chanBits & ~SCM_CHAN_BROADCAST));
    f->src[1].chanBits = static_cast<u8>(sameB ? (f->src[1].chanBits | SCM_CHAN_BROADCAST)
                                               : (f->src[1].chanBits & ~SCM_CHAN_BROADCAST));
    BASIC_BLOCK* blk = scmGetBlock_krv(sh, routine, block);
    // The uses are moved before each member is deleted, so the factors of member i are recorded as
    // read by repetition i of the FMAC.
    for (u32 i = 1; i <= 3; ++i) {
        repoint(sh, member[i], SCM_USE_SRC0, f, i);
        repoint(sh, member[i], SCM_USE_SRC1, f, i);
        scmDeleteMirInst_krv(sh, routine, blk, member[i]);
    }
}

// Deletes an instruction whose result is no longer read. It looks at the definition of the first
// destination register alone, so callers check that the repeat count is 0. Anything that also sets
// the condition code stays.
void checkAndRemoveMir(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, MIR_INST_KRV* inst) {
    SCM_COMPILE_STATE_KRV* s = st(sh);
    const u32 d = scmMulOptDefBy_krv(sh, inst->dstReg, inst);
    if (d == SCM_NONE || !scmMulOptTemporary_krv(inst) || (inst->mirFlags & SCM_MIRF_SET_CC))
        return;
    u32 g = 0;
    // The counter bounds the walk by the size of the use list, so a chain that loops cannot hang
    // the pass.
    for (u32 u = s->defs->defs[d].firstUse; u != SCM_NONE && u < s->uses->count && g++ <= s->uses->count;
         u = s->uses->uses[u].nextOfDef) {
        // A use beyond its reader's repeat count is dead: after a count drops from 3 to 2, a use
        // on channel 3 no longer counts. The reader's count must therefore be lowered before this
        // function is called.
        const USAGE_KRV& x = s->uses->uses[u];
        if (!scmIsRealMirInst_krv(x.inst) || x.channel <= rep(x.inst))
            return;   // still read (at the exit too)
    }
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    scmDeleteMirInst_krv(sh, routine, scmGetBlock_krv(sh, routine, block), inst);
}

// Drops the last term of a dot product when one factor is a moved zero, at most one term per call.
// If a single term is left, the FMAC becomes an FMUL and simple moves feeding it are folded in.
void scmReduceFmac_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, MIR_INST_KRV* x) {
    if (scmShaderType_krv(sh) != SCM_TYPE_GEOMETRY || x->opcode != EU_OP_FMAC)
        return;
    const u32 n = rep(x);
    if (n == 0)
        return;
    MIR_INST_KRV* z = nullptr;
    u32 slot = 0;
    for (u32 sl = 0; sl < 2 && z == nullptr; ++sl) {
        const MIR_SRC_REG& src = x->src[sl];
        if (src.kind != SCM_MK_R)
            continue;
        // The test concerns repetition n, the last term, because lowering the repeat count can
        // remove no other.
        MIR_INST_KRV* c = reachingInst(sh, scmMulOptSourceReg_krv(src, n), x, sl, n);
        // Masking the sign bit accepts both 0.0 and -0.0. The move must be unguarded, since a
        // guarded one may leave an older value in the register.
        if (c != nullptr && isMove(c) && c->src[0].kind == SCM_MK_IMM && (c->src[0].regNum & 0x7FFFFFFFu) == 0 &&
            sameBlock(c, x) && !c->pred[SCM_PRED_GUARD].valid) {
            z = c;
            slot = sl;
        }
    }
    if (z == nullptr)
        return;
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    // Lowered first, so that checkAndRemoveMir sees the uses of the last term as dead.
    setRep(x, n - 1);
    const MIR_SRC_REG& other = x->src[1u - slot];
    MIR_INST_KRV* o = other.kind == SCM_MK_R ? reachingInst(sh, scmMulOptSourceReg_krv(other, n), x, 1u - slot, n)
                                             : nullptr;
    if (rep(z) == 0)
        checkAndRemoveMir(sh, routine, block, z);
    // The other factor of the dropped term may have lost its last reader too. If both factors came
    // from the same move, that move was already dealt with above and must not be touched again.
    if (o != nullptr && o != z && rep(o) == 0)
        checkAndRemoveMir(sh, o->routineIndex, o->blockIndex, o);
    if (rep(x) > 0)
        return;
    // A single product.
    x->opcode = EU_OP_FMUL;
    for (u32 sl = 0; sl < 2; ++sl) {
        MIR_SRC_REG& src = x->src[sl];
        if (src.kind != SCM_MK_R || src.modifier != 0)
            continue;
        u32 d = SCM_NONE;
        MIR_INST_KRV* v = reachingInst(sh, src.regNum, x, sl, 0, &d);
        // A move that scales, saturates, is guarded or repeats does more than copy one value, so
        // it cannot be replaced by its source.
        if (v == nullptr || v->opcode != EU_OP_FMOV || rep(v) != 0 || !sameBlock(v, x) || !follows(v, x) ||
            v->dstResultMod != 0 || v->dstShift != 0 || v->pred[SCM_PRED_GUARD].valid)
            continue;
        const MIR_SRC_REG vs = v->src[0];
        if (vs.kind != SCM_MK_R && vs.kind != SCM_MK_IMM && vs.kind != SCM_MK_CONST_SLOT)
            continue;
        bool written = false;
        // The move's source must still hold the same value at x. An immediate needs no such check.
        for (MIR_INST_KRV* i = v; i != x && !written; i = i->next)
            written = vs.kind != SCM_MK_IMM && scmMulOptWrites_krv(i, vs.kind, vs.regNum);
        if (written)
            continue;
        // src refers into x, and vs is a copy, so the operand stays valid after the move is
        // deleted.
        src = vs;
        if (singleUse(sh, d) && scmMulOptOnlyReadBy_krv(sh, d, x) && scmMulOptTemporary_krv(v))
            scmDeleteMirInst_krv(sh, routine, scmGetBlock_krv(sh, routine, block), v);
    }
}

// Returns SCM_OK also when the instruction does not qualify; the one error is running out of
// records. With immediates 1, 2 and 3 in source 1, the result is d = a0*1, then d = a1*2 + d, then
// d = a2*3 + d.
i32 scmFmacToFmulFmad_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, MIR_INST_KRV* x) {
    if (x->opcode != EU_OP_FMAC)
        return SCM_OK;
    const u32 n = rep(x);
    const MIR_SRC_REG s1 = x->src[1];
    if (s1.kind != SCM_MK_R || s1.modifier != 0)
        return SCM_OK;
    MIR_INST_KRV* v[4] = {};
    // Each term must have its own proven immediate; one unknown term keeps the whole FMAC.
    for (u32 k = 0; k <= n; ++k) {
        u32 d = SCM_NONE;
        v[k] = reachingInst(sh, scmMulOptSourceReg_krv(s1, k), x, SCM_USE_SRC1, k, &d);
        if (v[k] == nullptr || !isMove(v[k]) || v[k]->src[0].kind != SCM_MK_IMM ||
            v[k]->dstResultMod != 0 || v[k]->dstShift != 0 || v[k]->pred[SCM_PRED_GUARD].valid)
            return SCM_OK;
    }
    BASIC_BLOCK* blk = scmGetBlock_krv(sh, routine, block);
    bool allFirst = true;
    // With a single term the loop does not run and allFirst stays true, so a one-channel move is
    // folded directly without any expansion.
    for (u32 k = 1; k <= n; ++k)
        allFirst = allFirst && v[k] == v[0];
    if (rep(v[0]) == n && allFirst) {
        // One move of one immediate into every channel.
        sh->infoFlags |= SCM_INF_TABLES_STALE;
        // Asked while the tables still show x reading the move.
        const bool drop = onlyFeeds(sh, v[0], x);
        x->src[1] = v[0]->src[0];
        if (drop)
            scmDeleteMirInst_krv(sh, v[0]->routineIndex, scmGetBlock_krv(sh, v[0]->routineIndex, v[0]->blockIndex), v[0]);
        return SCM_OK;
    }
    // The expansion writes the sum into the destination term by term: the
    // destination must not be a later term's source, nor a forwarded result.
    const MIR_SRC_REG s0 = x->src[0];
    if (x->dstKind != SCM_MK_R || (x->mirFlags & SCM_MIRF_GROUP_NEXT) ||
        (s0.kind != SCM_MK_R && s0.kind != SCM_MK_IMM && s0.kind != SCM_MK_CONST_SLOT))
        return SCM_OK;
    // Starts at 1 because the first product reads its operand before it writes the destination. A
    // later term would read the partial sum instead of its factor.
    for (u32 k = 1; k <= n; ++k)
        if (s0.kind == SCM_MK_R && scmMulOptSourceReg_krv(s0, k) == x->dstReg)
            return SCM_OK;
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    std::vector<MIR_INST_KRV*> made;
    MIR_INST_KRV* cursor = x;
    for (u32 k = 0; k <= n; ++k) {
        // The cursor becomes the new record, so each term is inserted relative to the one before
        // it and the order of the sum is kept.
        if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 0) != SCM_OK || cursor == nullptr) {
            // No record left: take back what was made, keep the FMAC.
            for (MIR_INST_KRV* m : made)
                scmDeleteMirInst_krv(sh, routine, blk, m);
            return SCM_E_OUTOFMEMORY;
        }
        MIR_INST_KRV* m = cursor;
        // Copying x carries over its guard and destination; the fields that differ for a single
        // term are then overwritten.
        scmCopyMirInst_krv(x, m);
        m->mirFlags &= ~kFwdBits;
        m->groupLeader = nullptr;
        // Scaling or saturating a partial sum would change the total, so these are cleared here
        // and put back on the last term after the loop.
        m->dstResultMod = 0;
        m->dstShift = 0;
        setRep(m, 0);
        m->src[0] = s0;
        m->src[0].chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
        // The term's register is spelled out because the new instruction does not repeat. For an
        // immediate, regNum is the value itself and must not be stepped.
        if (k > 0 && s0.kind != SCM_MK_IMM)
            m->src[0].regNum = scmMulOptSourceReg_krv(s0, k);
        m->src[1] = v[k]->src[0];
        if (k == 0) {
            m->opcode = EU_OP_FMUL;
            m->src[2] = MIR_SRC_REG{};
            m->src[2].indexReg = 0xFFFF;
        } else {
            m->opcode = EU_OP_FMAD;
            // Accumulates in the destination, which the previous term has just written.
            m->src[2] = plainRegister(x->dstReg);
        }
        made.push_back(m);
    }
    made.back()->dstResultMod = x->dstResultMod;
    made.back()->dstShift = x->dstShift;
    // Which moves only fed the FMAC (asked before it goes).
    bool drop[4] = {};
    // One move may supply several terms; seen marks the repeats so that it is deleted once.
    for (u32 k = 0; k <= n; ++k) {
        bool seen = false;
        for (u32 j = 0; j < k; ++j)
            seen = seen || v[j] == v[k];
        drop[k] = !seen && onlyFeeds(sh, v[k], x);
    }
    scmDeleteMirInst_krv(sh, routine, blk, x);
    // A move may stand in a different block from the FMAC, so its own routine and block numbers
    // are used.
    for (u32 k = 0; k <= n; ++k)
        if (drop[k])
            scmDeleteMirInst_krv(sh, v[k]->routineIndex, scmGetBlock_krv(sh, v[k]->routineIndex, v[k]->blockIndex),
                                 v[k]);
    return SCM_OK;
}

// Runs the pass over the real blocks. A negative status from the table setup is an error and is
// returned; a positive one means there is nothing to do and counts as success.
i32 scmDPxOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr)
        return SCM_OK;
    const i32 tables = scmMulOptClass0Tables_krv(sh);
    if (tables != SCM_OK)
        return tables < 0 ? tables : SCM_OK;
    i32 result = SCM_OK;
    scmForEachRealBlockAt_krv(sh, [&](ROUTINE_KRV*, u32 r, u32 bi, BASIC_BLOCK* b) {
        for (MIR_INST_KRV* m = b->firstMir; m != nullptr;) {
            // An FMAC made from an FMUL here is not reduced or expanded in the same visit, since
            // the walk then moves to the next instruction.
            if (m->opcode == EU_OP_FMUL && rep(m) == 0) {
                scmFmulFmadToFmac_krv(sh, r, bi, m);
            } else if (m->opcode == EU_OP_FMAC) {
                // Reduction comes first, so the expansion works on the shorter sum. If the
                // reduction left an FMUL, the expansion sees another opcode and does nothing.
                scmReduceFmac_krv(sh, r, bi, m);
                // Running out of records is remembered, but the walk goes on, and the FMAC
                // concerned stays in place.
                if (scmFmacToFmulFmad_krv(sh, r, bi, m) < 0)
                    result = SCM_E_OUTOFMEMORY;
            }
            if (b->firstMir == nullptr || b->lastMir == nullptr || m->next == b->lastMir->next)
                break;
            m = m->next;
        }
        return true;
    });
    // Deletions can leave a block without instructions, so this runs even after a failure above.
    // Its own error takes precedence over the remembered one.
    const i32 rebuilt = scmRebuildEmptiedBlocks_krv(sh);
    return rebuilt < 0 ? rebuilt : result;
}
