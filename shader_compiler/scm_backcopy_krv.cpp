// Backward copy propagation: FMOV d = s is removed by letting the
// instruction P that computes s write d. Both forms rename only between
// temporaries, take a producer whose result the move alone reads, and test
// the placement: nothing on the way from P to the move reads or writes the
// registers P now writes. The tables are rebuilt after every rewrite, so
// each decision reads definitions and usages as the instructions stand.

#include "scm_backcopy.h"
#include "scm_dataflow.h"
#include "scm_dfa.h"
#include "scm_pass_util.h"
#include "scm_redundancy.h"
#include "scm_stages.h"
#include "scm_webtables.h"

namespace {

// A register number holds the register times four plus the channel, and stepping wraps inside that
// group of four: chan(6, 3) is 4 + (9 & 3) = 5.
u32 chan(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }
// The value counts the extra repetitions, 0 for one channel and 3 for four, which is why the loops
// over it run up to and including it.
u32 repeatOf(const MIR_INST_KRV* m) { return m->auxValue & 3u; }
u32 fullMask(const MIR_INST_KRV* m) { return scmRepeat2Mask_krv(repeatOf(m)); }

bool indexedKind(u32 kind) { return kind == SCM_MK_R_I || kind == SCM_MK_R_XS; }

// 1 reads reg, 0 does not, -1 cannot tell (an indexed operand).
int readsReg(const MIR_INST_KRV* m, u32 reg) {
    // Slots are tested in order and the first that matches or cannot be told decides. The callers
    // treat 1 and -1 alike, as a reason to leave the code as it is.
    for (u32 k = 0; k < 3; ++k) {
        if (!scmMirReadsSlot_krv(m->opcode, k))
            continue;
        const MIR_SRC_REG& s = m->src[k];
        if (indexedKind(s.kind) || s.indexDef != nullptr)
            return -1;
        if (s.kind != SCM_MK_R)
            continue;
        // A broadcast operand reads the same channel in each repetition; another operand steps
        // along. Register 5 with two extra repetitions reads 5, 6 and 7.
        if (s.chanBits & SCM_CHAN_BROADCAST) {
            if (s.regNum == reg)
                return 1;
            continue;
        }
        for (u32 r = 0; r <= repeatOf(m); ++r)
            if (chan(s.regNum, r) == reg)
                return 1;
    }
    return 0;
}

// Gives the same three answers as readsReg, for the destination. Channels the instruction leaves
// unwritten do not count, and neither does a destination of another register kind.
int writesReg(const MIR_INST_KRV* m, u32 reg) {
    if (!(m->opcode & SCM_EUA_DST))
        return 0;
    if (indexedKind(m->dstKind) || m->dstIndexDef != nullptr)
        return -1;
    if (m->dstKind != SCM_MK_R)
        return 0;
    const u32 w = scmMirWrittenChannels_krv(m);
    for (u32 c = 0; c < 4; ++c)
        if (((w >> c) & 1u) && chan(m->dstReg, c) == reg)
            return 1;
    return 0;
}

// m touches one of the registers (or cannot tell).
bool touches(const MIR_INST_KRV* m, const u32* regs, u32 n) {
    for (u32 i = 0; i < n; ++i)
        if (readsReg(m, regs[i]) != 0 || writesReg(m, regs[i]) != 0)
            return true;
    return false;
}

// Opcodes that may take over the move's result modifier. The first test admits exactly 0x0000 and
// 0x0100; for an opcode outside the list, propagateFrom keeps the move.
bool canCarryModifier(u32 op) {
    const u32 lo = scmEuOp16(op);
    return (lo & ~0x100u) == 0 || (lo >= 0x0800u && lo <= 0x0802u) || lo == 0x0884u || lo == 0x0886u ||
           lo == 0x0C84u || lo == 0x0C86u || lo == 0x0C00u || lo == 0x0C01u || lo == 0x0892u ||
           (lo >= 0x0C04u && lo <= 0x0C0Bu) || (lo >= 0x0D00u && lo <= 0x0D06u) || (lo >= 0x1400u && lo <= 0x1421u) ||
           lo == 0x1424u || lo == 0x1425u || lo == 0x1440u || lo == 0x1441u;
}

// A narrower list than canCarryModifier: each opcode accepted here is accepted there too.
bool canCarryShift(u32 op) {
    const u32 lo = scmEuOp16(op);
    return (lo & ~0x100u) == 0 || (lo >= 0x0800u && lo <= 0x0802u) || lo == 0x0C00u || lo == 0x0C01u ||
           lo == 0x0C04u || (lo >= 0x0D00u && lo <= 0x0D06u);
}

// Bit 0 is the sign, so toggling negates the operand whether or not bit 1 is set, and a second
// toggle restores it.
u32 toggled(u32 modifier) { return modifier ^ 1u; }   // 0<->1, 2<->3

// A producer whose destination can be renamed: a plain class-0 write of
// every channel of its repetitions, not tied to the next instruction.
bool renamableProducer(const MIR_INST_KRV* p) {
    // Requiring the written channels to equal the repetition mask means that repetition j writes
    // chan(dstReg, j), which the run matching in propagateFrom and the whole-register match in
    // propagateMulti build on.
    return scmIsRealMirInst_krv(p) && (p->opcode & SCM_EUA_DST) && p->dstKind == SCM_MK_R && p->dstIndexDef == nullptr &&
           p->dstReg < SCM_REG_INPUT_BASE && scmMirWrittenChannels_krv(p) == fullMask(p) &&
           !(p->mirFlags & (SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED)) && p->groupLeader == nullptr &&
           p->opcode != EU_OP_IMUL32 && !(p->opcode & SCM_EUA_BRANCH);
}

// The one definition reaching register reg at inst (its index), SCM_NONE
// when none or several reach it.
u32 soleReachingDef(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst) {
    u32 d = SCM_NONE, use = SCM_NONE, found = SCM_NONE, g = 0;
    for (u32 ok = scmFindFirstDefForUsage_krv(sh, reg, inst, &d, &use); ok && g < 100000;
         ok = scmFindNextDefForUsage_krv(sh, reg, inst, &d, &use), ++g) {
        // The walk may hand out the same definition more than once, so only a different index
        // counts as a second definition.
        if (found != SCM_NONE && found != d)
            return SCM_NONE;
        found = d;
    }
    return found;
}

// Every reaching definition of reg at inst, in `out` (at most `cap`); false
// when there are more.
bool reachingDefs(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, u32* out, u32 cap, u32* n) {
    *n = 0;
    u32 d = SCM_NONE, use = SCM_NONE, g = 0;
    for (u32 ok = scmFindFirstDefForUsage_krv(sh, reg, inst, &d, &use); ok && g < 100000;
         ok = scmFindNextDefForUsage_krv(sh, reg, inst, &d, &use), ++g) {
        // Repeats are dropped before the capacity test, so cap limits distinct definitions: with
        // room for 16, a seventeenth distinct one makes the call fail.
        bool seen = false;
        for (u32 i = 0; i < *n; ++i)
            seen = seen || out[i] == d;
        if (seen)
            continue;
        if (*n == cap)
            return false;
        out[(*n)++] = d;
    }
    return true;
}

// P's definition of reg is read by F alone.
bool onlyReadBy(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* P, u32 reg, const MIR_INST_KRV* F) {
    scm_web::Tables t{};
    if (!scm_web::tables(sh, &t))
        return false;
    // This has to pick the same chain as the code that filled the table. Register 517 is looked up
    // in chain 517 & 255 = 5, and indexed registers share chain 0.
    const u32 chain = reg >= SCM_REG_INDEXED_BASE ? 0u : (reg & 255u);
    u32 g = 0;
    for (u32 i = t.d->hashHead[chain]; i != SCM_NONE && i < t.d->count && g++ <= t.d->count; i = t.d->defs[i].nextInChain) {
        const DEFINITION_KRV& d = t.d->defs[i];
        if (d.inst != P || d.reg != reg)
            continue;
        u32 n = 0, gu = 0;
        bool other = false;
        for (u32 u = d.firstUse; u != SCM_NONE && u < t.u->count && gu++ <= t.u->count; u = t.u->uses[u].nextOfDef) {
            n++;
            other = other || t.u->uses[u].inst != F;
        }
        // At least one use is required, so a definition with no recorded reader answers false, as
        // does one that is not in the table. F may appear several times among the uses.
        return n > 0 && !other;
    }
    return false;
}

// Sharing a block is not enough: in a loop, a definition placed after F can reach it around the
// back edge. Walking back from F proves that P comes first.
bool inBlockBefore(const MIR_INST_KRV* P, const MIR_INST_KRV* F, const BASIC_BLOCK* blk) {
    if (P->blockIndex != F->blockIndex || P->routineIndex != F->routineIndex || F == blk->firstMir)
        return false;
    for (const MIR_INST_KRV* m = F->prev; m != nullptr && m->blockIndex == F->blockIndex; m = m->prev) {
        if (m == P)
            return true;
        if (m == blk->firstMir)
            break;
    }
    return false;
}

// The move candidates of both forms.
bool moveCandidate(const MIR_INST_KRV* F) {
    // A broadcast source is refused because one channel copied to several cannot be replaced by
    // renaming a single write. Of the source modifiers only plain negation is let through, and
    // propagateMulti refuses that as well.
    const MIR_SRC_REG& s = F->src[0];
    return F->opcode == EU_OP_FMOV && s.kind == SCM_MK_R && !(s.chanBits & SCM_CHAN_BROADCAST) &&
           s.indexDef == nullptr && (s.modifier == SCM_MIRMOD_NONE || s.modifier == SCM_MIRMOD_NEG) &&
           F->dstKind == SCM_MK_R && F->dstIndexDef == nullptr && F->dstReg < SCM_REG_INPUT_BASE &&
           s.regNum < SCM_REG_INPUT_BASE && !(F->mirFlags & (SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED));
}

// d's and s's registers do not overlap (a repeated move onto itself).
bool disjoint(const MIR_INST_KRV* F) {
    // With destination 4, source 5 and one extra repetition, the sets are {4, 5} and {5, 6}; they
    // share 5, so the move is left alone.
    for (u32 a = 0; a <= repeatOf(F); ++a)
        for (u32 b = 0; b <= repeatOf(F); ++b)
            if (chan(F->dstReg, a) == chan(F->src[0].regNum, b))
                return false;
    return true;
}

// Looks at from but not at to. A write to any predicate counts, whichever register it names, so
// the answer can be true although the guard itself did not change.
bool predicateWriteBetween(const MIR_INST_KRV* from, const MIR_INST_KRV* to) {
    for (const MIR_INST_KRV* m = from; m != nullptr && m != to; m = m->next)
        if (((m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_P) || (m->mirFlags & SCM_MIRF_SET_CC))
            return true;
    return false;
}

i32 rebuild(SCM_SHADER_INFO_KRV* sh) {
    // The class must be selected first, because the builder works on whichever class is current.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return scmBuildCurrentClassTables_krv(sh);
}

i32 propagateFrom(SCM_SHADER_INFO_KRV* sh, u32 routine, BASIC_BLOCK* blk, MIR_INST_KRV* F, MIR_INST_KRV* P);

// The single form for one move: 1 rewritten, 0 left, or a negative failure.
i32 propagateOne(SCM_SHADER_INFO_KRV* sh, u32 routine, BASIC_BLOCK* blk, MIR_INST_KRV* F) {
    if (!moveCandidate(F) || !disjoint(F))
        return 0;
    const u32 n = repeatOf(F), s = F->src[0].regNum;
    scm_web::Tables t{};
    if (!scm_web::tables(sh, &t))
        return 0;
    // P: the one definition reaching a channel (the first that works).
    for (u32 c = 0; c <= n; ++c) {
        // The channels of one move may come from different producers, so each is tried in turn.
        // propagateFrom returns 0 only before it has changed anything, so the loop can go on using
        // t; any other result ends it, as the tables are then out of date.
        const u32 def = soleReachingDef(sh, chan(s, c), F);
        if (def == SCM_NONE || !scmIsRealMirInst_krv(t.d->defs[def].inst))
            continue;
        const i32 r = propagateFrom(sh, routine, blk, F, t.d->defs[def].inst);
        if (r != 0)
            return r;
    }
    return 0;
}

i32 propagateFrom(SCM_SHADER_INFO_KRV* sh, u32 routine, BASIC_BLOCK* blk, MIR_INST_KRV* F, MIR_INST_KRV* P) {
    const u32 n = repeatOf(F), s = F->src[0].regNum, d = F->dstReg;
    // Bit 1 of the result modifier alone does not count as a modifier to be carried over.
    const bool mods = (F->dstResultMod & ~2u) != 0, shifted = F->dstShift != 0;
    const bool negated = F->src[0].modifier == SCM_MIRMOD_NEG;
    scm_web::Tables t{};
    if (!scm_web::tables(sh, &t))
        return 0;
    if (P == nullptr || P == F || !renamableProducer(P) || P->routineIndex != routine || !inBlockBefore(P, F, blk))
        return 0;
    // P's channels are a run a .. a + m of F's.
    const u32 m = repeatOf(P);
    // Finds the offset a at which P's run lies inside the move's source. If F copies 4..7 to 8..11
    // and P writes 5 and 6, then m = 1 and a = 1, and P will write 9 and 10. A producer that
    // writes more channels than F reads never fits, since the extra ones would be renamed too.
    u32 a = SCM_NONE;
    for (u32 c = 0; c <= n && a == SCM_NONE; ++c) {
        if (c + m > n)
            break;
        bool fits = true;
        for (u32 j = 0; j <= m; ++j)
            fits = fits && chan(s, c + j) == chan(P->dstReg, j);
        if (fits)
            a = c;
    }
    if (a == SCM_NONE)
        return 0;
    // For each channel of the run, P must be the sole definition F sees and F the sole reader of
    // P. Otherwise another path would still deliver its value in s, or another reader would look
    // for it there.
    for (u32 j = 0; j <= m; ++j) {
        const u32 def = soleReachingDef(sh, chan(s, a + j), F);
        if (def == SCM_NONE || t.d->defs[def].inst != P || !onlyReadBy(sh, P, chan(s, a + j), F))
            return 0;
    }
    // P has one field for the modifier, so it must be empty for F's to go in; the shift below
    // follows the same rule.
    if (mods && (P->dstResultMod != 0 || !canCarryModifier(P->opcode)))
        return 0;
    if (shifted && (P->dstShift != 0 || !canCarryShift(P->opcode)))
        return 0;
    // The negation moves to P's sources and so acts before P's result modifier. With saturation
    // and a value of 2 that matters: the negated result is -1, but saturating -2 gives 0.
    if (negated && ((P->opcode != EU_OP_FMOV && P->opcode != EU_OP_FMUL && P->opcode != EU_OP_FMAD &&
                     P->opcode != EU_OP_FADD) ||
                    (P->dstResultMod & 1u)))
        return 0;
    // A guarded P needs a move with the same guard and the same sense. An unguarded P may take
    // over F's guard, as F is its only reader.
    const u32 fg = scmMirGuardReg_krv(F), pg = scmMirGuardReg_krv(P);
    if (pg != SCM_NONE && (fg != pg || F->pred[SCM_PRED_GUARD].negate != P->pred[SCM_PRED_GUARD].negate))
        return 0;
    // F's guard will be evaluated at P's place or has been there already, so the predicate must
    // hold the same value at both.
    if (fg != SCM_NONE && predicateWriteBetween(P->next, F))
        return 0;
    // Placement: the registers P now writes are neither read nor written
    // between P and F, nor read by P in a later repetition.
    u32 targets[4];
    for (u32 j = 0; j <= m; ++j)
        targets[j] = chan(d, a + j);
    for (const MIR_INST_KRV* x = P->next; x != nullptr && x != F; x = x->next)
        if (touches(x, targets, m + 1))
            return 0;
    // Repetitions run one after another, so the first one's write could overwrite what a later one
    // reads: a P that writes 8 and 9 and reads 8 as a broadcast would see its own result the
    // second time. A single repetition reads before it writes and needs no test.
    if (m > 0 && touches(P, targets, m + 1))
        for (u32 j = 0; j <= m; ++j)
            if (readsReg(P, targets[j]) != 0)
                return 0;
    // The rewrite.
    scmSetDestinationRegister_krv(P, chan(d, a), SCM_MK_R);
    if (mods)
        P->dstResultMod = F->dstResultMod;
    if (shifted)
        P->dstShift = F->dstShift;
    // The sign is spread so that the whole result flips. For a multiply-add of 2, 3 and 4,
    // negating sources 0 and 2 gives -6 - 4 = -10; negating source 0 alone would give -2. The last
    // branch is FADD, the only opcode left by the earlier test.
    if (negated) {
        if (P->opcode == EU_OP_FMOV || P->opcode == EU_OP_FMUL) {
            P->src[0].modifier = toggled(P->src[0].modifier);
        } else if (P->opcode == EU_OP_FMAD) {
            P->src[0].modifier = toggled(P->src[0].modifier);
            P->src[2].modifier = toggled(P->src[2].modifier);
        } else {
            P->src[0].modifier = toggled(P->src[0].modifier);
            P->src[1].modifier = toggled(P->src[1].modifier);
        }
    }
    // Without the guard, P would overwrite d in channels where the move would have left the old
    // value.
    if (fg != SCM_NONE && pg == SCM_NONE) {
        P->pred[SCM_PRED_GUARD] = F->pred[SCM_PRED_GUARD];
        P->pred[1].reg = F->pred[1].reg;
        P->pred[1].valid = F->pred[1].valid;
    }
    // The channels P now writes leave the move. With n = 3, m = 1 and a = 1 this is 0xF & ~0x6 =
    // 0x9, so channels 0 and 3 are still copied.
    const u32 keep = scmRepeat2Mask_krv(n) & ~(((1u << (m + 1)) - 1u) << a);
    // The tables still describe P under its old register; overBlock rebuilds them when it receives
    // the 1.
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    const i32 r = scmRemoveDeleteChannelOfInst(sh, routine, F->blockIndex, F, keep);
    return r < 0 ? r : 1;
}

// The region reachable from just after P without passing F touches none of
// the registers (or cannot be told).
bool regionClear(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* P, const MIR_INST_KRV* F, const u32* regs, u32 n) {
    // Floods the flow graph from P. In visited, 0 means not reached, 1 waiting and 2 scanned. P's
    // own block starts at 0, so a loop leading back to it has it scanned from the top, P included.
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, P->routineIndex);
    if (rt == nullptr || rt->blocks == nullptr || P->blockIndex >= rt->blockCapacity)
        return false;
    BASIC_BLOCK* blocks = rt->blocks;
    for (u32 b = 0; b < rt->blockCapacity && (b < 2 || blocks[b].used); ++b)
        blocks[b].visited = 0;
    auto scan = [&](MIR_INST_KRV* from, u32 b, bool* stopped) {
        *stopped = false;
        for (MIR_INST_KRV* x = from; x != nullptr; x = x->next) {
            // A path ends at F: beyond it, d held the copied value before the rewrite too, so
            // later readers see no difference.
            if (x == F) {
                *stopped = true;
                return true;
            }
            // A callee or the caller may read the registers.
            if (touches(x, regs, n) || x->instClass == SCM_FLOW_CALL || x->instClass == SCM_FLOW_CALL_COND ||
                x->instClass == SCM_FLOW_RET || x->instClass == SCM_FLOW_ROUTINE_END ||
                x->instClass == SCM_FLOW_EARLY_EXIT)
                return false;
            if (x == blocks[b].lastMir)
                break;
        }
        return true;
    };
    auto reach = [&](u32 b) {
        for (u32 k = 0; k < 2; ++k) {
            const u32 s = blocks[b].succ[k];
            if (s != SCM_NONE && s >= 2 && s < rt->blockCapacity && blocks[s].used && blocks[s].visited == 0)
                blocks[s].visited = 1;
        }
    };
    bool stopped = false;
    if (P != blocks[P->blockIndex].lastMir && !scan(P->next, P->blockIndex, &stopped))
        return false;
    if (!stopped)
        reach(P->blockIndex);
    // A successor can have a lower index than the block that reaches it, so the passes repeat
    // until one finds nothing waiting. Each block is scanned at most once, which bounds the work.
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = 2; b < rt->blockCapacity && blocks[b].used; ++b) {
            if (blocks[b].visited != 1)
                continue;
            blocks[b].visited = 2;
            changed = true;
            // An empty block has nothing to scan but still passes control on to its successors.
            if (blocks[b].firstMir == nullptr) {
                reach(b);
                continue;
            }
            if (!scan(blocks[b].firstMir, b, &stopped))
                return false;
            if (!stopped)
                reach(b);
        }
    }
    return true;
}

// The multiple-definition form for one move: 1 rewritten, 0 left.
i32 propagateMulti(SCM_SHADER_INFO_KRV* sh, u32 routine, BASIC_BLOCK* blk, MIR_INST_KRV* F) {
    // Handles a value that several blocks deliver, such as both arms of a branch writing 4 before
    // a joining move copies 4 to 8: both arms then write 8 and the move goes. Modifiers, shifts
    // and guards are refused here, not carried to the producers.
    if (!moveCandidate(F) || F->src[0].modifier != SCM_MIRMOD_NONE || (F->mirFlags & SCM_MIRF_CHECK) ||
        (F->dstResultMod & ~2u) != 0 || F->dstShift != 0 || scmMirGuardReg_krv(F) != SCM_NONE || !disjoint(F))
        return 0;
    scm_web::Tables t{};
    if (!scm_web::tables(sh, &t))
        return 0;
    const u32 n = repeatOf(F), s = F->src[0].regNum, d = F->dstReg;
    constexpr u32 kMax = 16;
    MIR_INST_KRV* producers[kMax];
    u32 count = 0;
    for (u32 c = 0; c <= n; ++c) {
        // F has to be the only definition of d; another one would mix with the renamed writes on
        // paths that used to be kept apart by the move.
        if (!scmIfCurRegOnlyOneDef_krv(sh, chan(d, c)))
            return 0;
        u32 defs[kMax], k = 0;
        if (!reachingDefs(sh, chan(s, c), F, defs, kMax, &k) || k == 0)
            return 0;
        u32 matched = 0;
        for (u32 i = 0; i < k; ++i) {
            MIR_INST_KRV* P = t.d->defs[defs[i]].inst;
            // Each producer must cover exactly F's registers, because the move is deleted whole
            // and not narrowed as in the single form.
            if (!renamableProducer(P) || P->routineIndex != routine || P->blockIndex == F->blockIndex ||
                repeatOf(P) != n || P->dstReg != s || scmMirGuardReg_krv(P) != SCM_NONE)
                return 0;
            for (u32 j = 0; j <= n; ++j)
                if (!onlyReadBy(sh, P, chan(s, j), F))
                    return 0;
            bool seen = false;
            for (u32 x = 0; x < count; ++x)
                seen = seen || producers[x] == P;
            // Channel 0 collects the set of producers, and the other channels must be reached by
            // exactly that set. With two producers found, a third definition reaching channel 1
            // gives k = 3 against count = 2, and the move stays.
            if (c == 0 && !seen)
                producers[count++] = P;
            matched += seen || c == 0;
        }
        if (matched != count || k != count)
            return 0;
    }
    u32 targets[4];
    for (u32 c = 0; c <= n; ++c)
        targets[c] = chan(d, c);
    // All producers are checked before the first is renamed, so a refusal leaves the code
    // untouched. With repetitions, a producer that reads a target itself is refused as well.
    for (u32 i = 0; i < count; ++i)
        if (!regionClear(sh, producers[i], F, targets, n + 1) || (n > 0 && touches(producers[i], targets, n + 1)))
            return 0;
    for (u32 i = 0; i < count; ++i)
        scmSetDestinationRegister_krv(producers[i], d, SCM_MK_R);
    sh->infoFlags |= SCM_INF_TABLES_STALE;
    (void)scmDeleteMirInst_krv(sh, routine, blk, F);
    return 1;
}

using FormFn = i32 (*)(SCM_SHADER_INFO_KRV*, u32, BASIC_BLOCK*, MIR_INST_KRV*);

// Runs a form over the block's moves, rebuilding the tables after each
// rewrite and starting the walk again (each rewrite removes a move or
// narrows one, so the walks end).
i32 overBlock(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, FormFn form) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr || block >= rt->blockCapacity)
        return SCM_OK;
    BASIC_BLOCK* blk = &rt->blocks[block];
    for (u32 guard = 0; guard < 100000; ++guard) {
        // A rewrite may have removed the block's last instruction, so each walk first makes sure
        // that firstMir still belongs to this block and routine.
        if (blk->firstMir == nullptr || blk->firstMir->blockIndex != block || blk->firstMir->routineIndex != routine)
            return SCM_OK;
        bool again = false;
        for (MIR_INST_KRV* F = blk->firstMir; F != nullptr && F->blockIndex == block; F = F->next) {
            const bool last = F == blk->lastMir;
            const i32 r = form(sh, routine, blk, F);
            if (r < 0)
                return r;
            // F may be deleted by now, so its links are not followed; the next walk starts from
            // the head of the block with fresh tables.
            if (r == 1) {
                const i32 b = rebuild(sh);
                if (b < 0)
                    return b;
                again = true;
                break;
            }
            if (last)
                break;
        }
        if (!again)
            return SCM_OK;
    }
    return SCM_OK;
}

}  // namespace

// Answers from the recorded uses: 1 when inst is listed as a reader of def. A definition that
// arrives at inst without being read there gives 0, as do null lists and an index out of range.
u32 scmCheckCurDefReachCurInst(DEFINITIONS_LIST_KRV* definitions, USES_LIST_KRV* usages, u32 def,
                               const MIR_INST_KRV* inst) {
    if (definitions == nullptr || usages == nullptr || def >= definitions->count)
        return 0;
    u32 g = 0;
    for (u32 u = definitions->defs[def].firstUse; u != SCM_NONE && u < usages->count && g++ <= usages->count;
         u = usages->uses[u].nextOfDef)
        if (usages->uses[u].inst == inst)
            return 1;
    return 0;
}

// Shrinks the repeated move F to the channels in keep, where bit j stands for repetition j and not
// for a fixed channel. An empty mask deletes the move, a full one changes nothing, one run narrows
// it in place and two runs need a second move.
i32 scmRemoveDeleteChannelOfInst(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, MIR_INST_KRV* F, u32 keep) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    BASIC_BLOCK* blk = rt != nullptr && rt->blocks != nullptr && block < rt->blockCapacity ? &rt->blocks[block] : nullptr;
    const u32 n = repeatOf(F);
    keep &= scmRepeat2Mask_krv(n);
    if (keep == 0) {
        (void)scmDeleteMirInst_krv(sh, routine, blk, F);
        return SCM_OK;
    }
    if (keep == scmRepeat2Mask_krv(n))
        return SCM_OK;
    // Finds the first run a..e, then the start b of the second. For keep = 0x9 and n = 3, a = e =
    // 0 and b = f = 3, so a move from 4..7 to 8..11 becomes 4 to 8 and 7 to 11.
    u32 a = 0;
    while (!((keep >> a) & 1u))
        ++a;
    u32 e = a;
    while (e + 1 <= n && ((keep >> (e + 1)) & 1u))
        ++e;
    u32 b = e + 1;
    while (b <= n && !((keep >> b) & 1u))
        ++b;
    // Both bases are saved here, as the calls at the end change F's registers.
    const u32 s = F->src[0].regNum, d = F->dstReg;
    if (b <= n) {
        u32 f = b;
        while (f + 1 <= n && ((keep >> (f + 1)) & 1u))
            ++f;
        if ((keep >> (f + 1)) != 0)
            return SCM_OK;   // more than two runs: the move stays whole
        // The second run: a move of its own with F's modifiers and guard.
        MIR_INST_KRV* N = F;
        if (scmInsertMirInstAutoUpdate_krv(&N, sh, nullptr, 0) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        // The copy is taken while F is still whole, so N gets its modifiers and guard; registers
        // and repetition count are then set for the second run. Clearing the branch-target flag
        // leaves the mark on F alone.
        scmCopyMirInst_krv(F, N);
        N->routineIndex = F->routineIndex;
        N->blockIndex = F->blockIndex;
        N->mirFlags &= ~(SCM_MIRF_BRANCH_TARGET | SCM_MIRF_SIGNED);
        scmSetDestinationRegister_krv(N, chan(d, b), SCM_MK_R);
        scmSetSourceRegister_krv(&N->src[0], chan(s, b), SCM_MK_R);
        N->auxValue = f - b;
    }
    scmSetDestinationRegister_krv(F, chan(d, a), SCM_MK_R);
    scmSetSourceRegister_krv(&F->src[0], chan(s, a), SCM_MK_R);
    F->auxValue = e - a;
    return SCM_OK;
}

i32 scmBackwardPropagationBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    return overBlock(sh, routine, block, &propagateOne);
}

i32 scmBackwardPropagationBlockForMultiDef_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    return overBlock(sh, routine, block, &propagateMulti);
}

// Runs both forms over each reachable block, the single-definition one first, since it can remove
// moves the other would otherwise examine. A null shader or one without routines is left as it is
// and reported as SCM_OK.
i32 scmBackwardCopyPropagation_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh != nullptr ? sh->compileState : nullptr;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    // Both forms look up definitions from the first move on, so the tables must exist before the
    // walk begins.
    i32 r = rebuild(sh);
    for (u32 ri = 0; r >= 0 && ri < sh->routineCount; ++ri) {
        ROUTINE_KRV* rt = &s->routines[ri];
        if (rt->blocks == nullptr)
            continue;
        // Ordinary blocks start at index 2, and the first unused entry ends the list.
        for (u32 b = 2; r >= 0 && b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            if (rt->blocks[b].unreachable)
                continue;
            r = scmBackwardPropagationBlock_krv(sh, ri, b);
            if (r >= 0)
                r = scmBackwardPropagationBlockForMultiDef_krv(sh, ri, b);
        }
    }
    // This part also runs after a failure, whose code r still carries. The flow data and the
    // tables are released here, so a later pass has to build its own.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    scmFreeRoutineFlowSpace(sh);
    scmFreeWebsDefsUsesSpace(sh);
    return r;
}
