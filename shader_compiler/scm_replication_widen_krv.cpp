// Replication widening: runs of up to four like scalar instructions whose
// sources are almost, but not quite, consecutive channels get the webs of
// the mismatching sources renamed into consecutive channels of one fresh
// register, so that the replication pass can merge the run into one
// repeated instruction. Works on the CRF def-use lists the pipeline built
// before; they are not rebuilt after a rename.

#include "scm_dfa.h"
#include "scm_hiropt.h"
#include "scm_operand_patch.h"
#include "scm_stages.h"
#include "scm_webtables.h"

namespace {

using scm_web::defCount;
using scm_web::eachUse;
using scm_web::tables;
using scm_web::Tables;

constexpr u32 kTexcoordUsage = 5;

u32 lo16(u32 op) { return scmEuOp16(op); }
bool isSampleAny(u32 op) { return lo16(op) >= 0x0F00u && lo16(op) <= 0x0FFFu; }
// Opcode 0x0FF0 lies inside the sample range but is judged by its repeat count rather than by a
// channel mask, so it is kept out here and answered by isSampEx.
bool isSample(u32 op) { return isSampleAny(op) && lo16(op) != 0x0FF0u; }
bool isSampEx(u32 op) { return lo16(op) == 0x0FF0u; }
// LDT, LDT_IND, LDR, LDR_IND, LDS, LDS_IND and the global-memory reductions.
bool isMemLoad(u32 op) {
    const u32 l = lo16(op);
    // Clearing bit 2 folds two opcodes into one test: 0x1810 also matches 0x1814, and 0x1811 also
    // matches 0x1815.
    return (l & ~4u) == 0x1810u || (l & ~4u) == 0x1811u || l == 0x1818u || l == 0x1819u || (l >= 0x1880u && l <= 0x18B0u);
}
bool isEmit(u32 op) {
    const u32 l = lo16(op);
    return l == 0x1800u || l == 0x1801u || (l >= 0x1805u && l <= 0x1808u) || (l >= 0x180Au && l <= 0x180Du);
}
bool counted(const MIR_INST_KRV* m, u32 k) { return (scmMirReadSources_krv(m->opcode) >> k) & 1u; }
// Definition and use records can hold the entry or exit marker in place of an instruction, so this
// test must come before any field is read through such a pointer.
bool realInst(const MIR_INST_KRV* m) {
    return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST;
}
// Steps i channels on but stays inside the same four-channel register by wrapping: r = 6 and i = 3
// give 4 + (9 & 3) = 5, not 9.
u32 channelAfter(u32 r, u32 i) { return (r & ~3u) + ((r + i) & 3u); }
u32 sampleMask(const MIR_INST_KRV* m) { return m->texWord & 0xFu; }
u32 loadMask(const MIR_INST_KRV* m) { return (m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT; }

// Filters the instructions that may head a run. One with a nonzero auxValue is already repeated,
// and the marked, raw and short-immediate forms are refused as well.
bool startsRun(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    const u32 op = m->opcode;
    if (isSample(op) || isMemLoad(op) || lo16(op) == 0x0E00u || isEmit(op))
        return false;
    if (m->auxValue != 0 || op == EU_OP_FMOV || (op & (SCM_EUA_RAW | SCM_EUA_SHORTIMM)) ||
        (m->mirFlags & SCM_MIRF_NO_REPLICATE))
        return false;
    // The slot and channel bounds are tested before the lookup, so an instruction without an input
    // slot never indexes the input map.
    if (scmShaderType_krv(sh) == SCM_TYPE_PIXEL && sh->versionToken <= 0xFFFF0103u && m->inputSlot != SCM_NONE &&
        m->inputSlot < SCM_IO_SLOTS && m->inputChanOffset < 4u &&
        sh->inputMap.entry[m->inputSlot][m->inputChanOffset].usage == kTexcoordUsage)
        return false;
    return true;
}

// Decides whether f can be position i of the run that s starts. Source registers are deliberately
// not compared here, only their kinds and modifiers, because slotFits judges the numbers and a
// mismatch there may still be repaired by a rename.
bool likeStart(const MIR_INST_KRV* s, const MIR_INST_KRV* f, u32 i) {
    if (f->opcode != s->opcode)
        return false;
    const MIR_PRED_SLOT& ps = s->pred[SCM_PRED_GUARD];
    const MIR_PRED_SLOT& pf = f->pred[SCM_PRED_GUARD];
    // The predicate register and its negation are compared only when both guards are valid.
    if (ps.valid != pf.valid || (ps.valid && (ps.reg != pf.reg || ps.negate != pf.negate)))
        return false;
    if (s->opcode & SCM_EUA_DST) {
        // Destinations must climb channel by channel: after a start that writes 4, the followers
        // have to write 5, 6 and 7. No rename repairs a destination, so any other order ends the
        // run.
        if (s->dstKind != SCM_MK_R || f->dstKind != SCM_MK_R || f->dstReg != channelAfter(s->dstReg, i) ||
            f->dstResultMod != s->dstResultMod || f->dstShift != s->dstShift)
            return false;
    }
    for (u32 k = 0; k < 3; ++k)
        if (counted(s, k) && (f->src[k].kind != s->src[k].kind || f->src[k].modifier != s->src[k].modifier))
            return false;
    return true;
}

// Per-run state of the scan.
struct Run {
    // Only entries 0 to followers are filled; the rest stay uninitialised and must not be read.
    MIR_INST_KRV* member[4];
    u32 followers = 0;
    // Set for a slot when the first follower reads the same register as the start; later followers
    // then have to read that register too.
    bool broadcast[3] = {false, false, false};
    bool fix[4] = {false, false, false, false};
    bool fit[4] = {false, false, false, false};
};

// Fi's source at slot k reads the destination of S, of an earlier follower,
// or (own) its own.
bool conflicts(const Run& run, u32 i, u32 k, bool own) {
    const MIR_INST_KRV* s = run.member[0];
    const MIR_SRC_REG& src = run.member[i]->src[k];
    if (!(s->opcode & SCM_EUA_DST) || src.kind != s->dstKind)
        return false;
    for (u32 j = 0; j < i; ++j)
        if (src.regNum == run.member[j]->dstReg)
            return true;
    return own && src.regNum == run.member[i]->dstReg;
}

// Classifies slot k of follower i: true when it fits.
bool slotFits(Run& run, u32 i, u32 k) {
    // Follower 1 settles the pattern of the slot and the others must keep to it. With the start
    // reading 8, the sequences 8, 8, 8 and 9, 10, 11 both fit, while 8 followed by 10 fails at the
    // second follower because the slot is already a broadcast.
    const MIR_INST_KRV* s = run.member[0];
    const MIR_SRC_REG& a = s->src[k];
    const MIR_SRC_REG& b = run.member[i]->src[k];
    const bool same = b.regNum == a.regNum;
    const bool next = !same && b.regNum == channelAfter(a.regNum, i);
    bool fits = false;
    switch (a.kind) {
    case SCM_MK_R:
    case SCM_MK_CONST_SLOT:
    case SCM_MK_P:
        if (same) {
            if (i == 1)
                run.broadcast[k] = true;
            fits = run.broadcast[k];
        } else if (next) {
            // Predicate sources can only be broadcast; consecutive numbers do not count as a fit
            // for them.
            fits = a.kind != SCM_MK_P && !run.broadcast[k];
        }
        break;
    case SCM_MK_R_I:
        break;
    case SCM_MK_IMM:
        fits = same;
        break;
    default:
        if (same) {
            if (i == 1)
                run.broadcast[k] = true;
        } else if (next) {
            fits = !run.broadcast[k];
        }
        break;
    }
    // The follower's own destination matters only for a broadcast register source, which the
    // follower would overwrite while it is still shared by the run.
    if (fits && conflicts(run, i, k, same && a.kind == SCM_MK_R))
        fits = false;
    return fits;
}

// Examines the run starting at s; returns its last member.
MIR_INST_KRV* examineRun(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* s, const BASIC_BLOCK* blk) {
    Run run;
    run.member[0] = s;
    // The walk ends at the block's last instruction, so a run never crosses into the next block,
    // and it takes at most three followers.
    for (MIR_INST_KRV* f = s == blk->lastMir ? nullptr : s->next; f != nullptr && run.followers < 3;
         f = f == blk->lastMir ? nullptr : f->next) {
        const u32 i = run.followers + 1;
        if (!likeStart(s, f, i))
            break;
        run.member[i] = f;
        run.followers = i;
        u32 fixes = 0;
        if (s->opcode == EU_OP_CLD_IO && f->src[0].regNum == s->src[0].regNum) {
            run.fit[i] = true;
            continue;
        }
        for (u32 k = 0; k < 3; ++k) {
            if (!counted(s, k))
                continue;
            if (slotFits(run, i, k))
                run.fit[i] = true;
            else
                ++fixes;
        }
        // Exactly one mismatching slot makes a follower repairable. With two counted slots that
        // both mismatch, fix and fit both stay false and the whole run is given up below.
        run.fix[i] = fixes == 1;
    }
    bool anyFix = false, all = run.followers > 0;
    for (u32 i = 1; i <= run.followers; ++i) {
        all = all && (run.fix[i] || run.fit[i]);
        anyFix = anyFix || run.fix[i];
    }
    // A run in which no follower has a single mismatch is left untouched, since a rename would
    // gain nothing.
    if (all && anyFix)
        scmFixSrcForReplication_krv(sh, s, run.followers);
    // The caller resumes behind this member, so an instruction belongs to one run only; without
    // followers it is the start itself.
    return run.member[run.followers];
}

BASIC_BLOCK* blockOf(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    return scmGetBlock_krv(sh, m->routineIndex, m->blockIndex);
}

// The definition's instruction writes the value alone, in its own register.
bool writesAlone(const MIR_INST_KRV* d, u32 reg) {
    // A different number means that reg is a later channel of a wider write, and moving the
    // destination would move its neighbours too.
    if (d->dstReg != reg)
        return false;
    if (isSampEx(d->opcode))
        return d->auxValue == 0;
    if (isSample(d->opcode) || isSampleAny(d->opcode))
        return sampleMask(d) == 1u;
    if (isMemLoad(d->opcode))
        return loadMask(d) == 1u && d->auxValue == 0;
    return d->auxValue == 0 && !(d->opcode & SCM_EUA_MEMORY);
}

}  // namespace

// Answers 1 when the web of def can be moved to channel position of a fresh register. It demands a
// single definition, because scmSimpleRenameWeb_krv retargets only the first one. For a repeated
// reader it may also record that instruction in users, which the caller compares across the run.
u32 scmUsedAsTmp_krv(SCM_SHADER_INFO_KRV* sh, u32 def, u32 usage, u32 position, MIR_INST_KRV** users) {
    Tables t{};
    if (!tables(sh, &t) || def >= t.d->count || usage >= t.u->count || position > 3)
        return 0;
    const u32 web = t.d->defs[def].web;
    if (web >= t.w->count || defCount(t, web) != 1)
        return 0;
    MIR_INST_KRV* d = t.d->defs[def].inst;
    MIR_INST_KRV* u = t.u->uses[usage].inst;
    if (!realInst(d) || !realInst(u) || d->routineIndex != u->routineIndex)
        return 0;
    if (d->opcode == EU_OP_SEL && d->src[2].kind == SCM_MK_R)
        return 0;
    // Every reader takes the value through a source slot: a read at the exit
    // or through an index register would keep the old register.
    bool plainReaders = true;
    u32 uses = 0, repeated = 0;
    MIR_INST_KRV* reader[2] = {nullptr, nullptr};
    eachUse(t, web, [&](u32 i) {
        const USAGE_KRV& x = t.u->uses[i];
        if (!realInst(x.inst) || x.source > SCM_USE_SRC2)
            plainReaders = false;
        else if (x.inst->auxValue != 0)
            ++repeated;
        if (uses < 2)
            reader[uses] = x.inst;
        ++uses;
        return true;
    });
    if (!plainReaders)
        return 0;
    // These definitions write several channels at once, so a rename has to add a copy. In the
    // reader's own block that is refused.
    const bool mustBeElsewhere = (d->auxValue != 0 && !isSample(d->opcode)) ||
                                 (isSample(d->opcode) && sampleMask(d) != 1u) ||
                                 (isMemLoad(d->opcode) && loadMask(d) != 1u);
    const bool sameBlock = d->blockIndex == u->blockIndex;
    if (!sameBlock) {
        const BASIC_BLOCK* bd = blockOf(sh, d);
        const BASIC_BLOCK* bu = blockOf(sh, u);
        // Across blocks the definition must sit at a shallower loop depth than the reader, so that
        // a copy placed at the definition stays out of the deeper loop.
        return bd != nullptr && bu != nullptr && bd->loopDepth < bu->loopDepth && repeated == 0 ? 1u : 0u;
    }
    if (mustBeElsewhere)
        return 0;
    if (uses == 1)
        return reader[0]->auxValue == 0 ? 1u : 0u;
    if (uses != 2)
        return 0;
    MIR_INST_KRV* rep = nullptr;
    bool ok = true;
    eachUse(t, web, [&](u32 i) {
        const USAGE_KRV& x = t.u->uses[i];
        if (x.inst->auxValue != 0) {
            // A repeated reader takes its channels in order, so the value must already sit on the
            // channel that the rename would give it: at position 2 only a read on channel 2 is
            // accepted.
            if (x.channel != position)
                ok = false;
            rep = x.inst;   // the second one when both repeat
        }
        return true;
    });
    if (!ok)
        return 0;
    if (rep != nullptr && users != nullptr)
        users[position] = rep;
    const MIR_INST_KRV* i1 = reader[0];
    const MIR_INST_KRV* i2 = reader[1];
    // Two readers with one opcode that write different channels of one register, such as 8 and 9,
    // look like members of a run sharing this value, and pulling it into another register is
    // refused.
    if (i1->opcode == i2->opcode && i1->dstReg / 4u == i2->dstReg / 4u && i1->dstReg != i2->dstReg)
        return 0;
    return 1;
}

// Moves the web either by changing its defining instruction or, when that writes more than this
// value, by adding a copy behind it, and then redirects the readers.
void scmSimpleRenameWeb_krv(SCM_SHADER_INFO_KRV* sh, u32 web, u32 newReg) {
    Tables t{};
    if (web == SCM_NONE || !tables(sh, &t) || web >= t.w->count)
        return;
    const u32 def = t.w->webs[web].firstDef;
    if (def == SCM_NONE || def >= t.d->count)
        return;
    DEFINITION_KRV& dr = t.d->defs[def];
    MIR_INST_KRV* d = dr.inst;
    if (!realInst(d))
        return;
    const u32 oldReg = dr.reg;
    if (writesAlone(d, oldReg)) {
        scmRetargetMirDst_krv(d, newReg);
        // The lists are not rebuilt, so the record has to follow the instruction or later lookups
        // would search for the old register.
        dr.reg = newReg;
    } else {
        MIR_INST_KRV* cursor = d;
        // This exit comes before any reader is touched; redirecting them without the copy would
        // leave them reading a register nobody writes.
        if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 0) != SCM_OK || cursor == d)
            return;   // no room: the web keeps its register
        MIR_INST_KRV* copy = cursor;
        copy->opcode = EU_OP_FMOV;
        copy->dstReg = newReg;
        copy->dstKind = SCM_MK_R;
        copy->dstResultMod = 0;
        copy->dstShift = 0;
        copy->src[0].regNum = oldReg;
        copy->src[0].kind = SCM_MK_R;
        copy->src[0].modifier = SCM_MIRMOD_NONE;
        const bool wide = (isSampleAny(d->opcode) && !isSampEx(d->opcode) && sampleMask(d) != 1u) ||
                          (isMemLoad(d->opcode) && loadMask(d) != 1u);
        if (wide)
            copy->mirFlags |= SCM_MIRF_CHECK;
    }
    eachUse(t, web, [&](u32 i) {
        const USAGE_KRV& x = t.u->uses[i];
        if (!realInst(x.inst))
            return true;
        // One instruction may read the old register in several slots, so all of them are changed
        // at once. A second use record of the same instruction then finds nothing left to do.
        for (u32 k = 0; k < 3; ++k)
            if (counted(x.inst, k) && x.inst->src[k].kind == SCM_MK_R && x.inst->src[k].regNum == oldReg)
                scmRetargetMirSrc_krv(x.inst, k, newReg);
        return true;
    });
}

// Treats each source slot on its own and collects all webs before changing anything, so a slot
// that fails halfway is left as it was.
void scmFixSrcForReplication_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* start, u32 followers) {
    Tables t{};
    if (!tables(sh, &t) || followers == 0 || followers > 3)
        return;
    MIR_INST_KRV* member[4] = {start, nullptr, nullptr, nullptr};
    for (u32 j = 1; j <= followers; ++j) {
        member[j] = member[j - 1]->next;
        if (member[j] == nullptr)
            return;
    }
    MIR_INST_KRV* users[4] = {nullptr, nullptr, nullptr, nullptr};
    for (u32 s = 0; s < 3; ++s) {
        if (!counted(start, s) || start->src[s].kind != SCM_MK_R)
            continue;
        const u32 r0 = start->src[s].regNum;
        u32 webs[4] = {SCM_NONE, SCM_NONE, SCM_NONE, SCM_NONE};
        u32 regs[4] = {r0, 0, 0, 0};
        u32 def = SCM_NONE, use = SCM_NONE;
        if (scmFindFirstDefForUsage_krv(sh, r0, start, &def, &use) && def < t.d->count) {
            if (!scmUsedAsTmp_krv(sh, def, use, 0, users))
                continue;
            webs[0] = t.d->defs[def].web;
        }
        bool mismatch = false, cancelled = false;
        for (u32 j = 1; j <= followers && !cancelled; ++j) {
            const MIR_SRC_REG& src = member[j]->src[s];
            regs[j] = src.regNum;
            // A register that equals the start's or is the expected next channel is no reason to
            // rename; something else must be wrong in the slot.
            if (src.kind == SCM_MK_R && src.regNum != r0 && src.regNum != channelAfter(r0, j))
                mismatch = true;
            def = use = SCM_NONE;
            if (!scmFindFirstDefForUsage_krv(sh, src.regNum, member[j], &def, &use) || def >= t.d->count ||
                !scmUsedAsTmp_krv(sh, def, use, j, users))
                cancelled = true;
            else
                webs[j] = t.d->defs[def].web;
        }
        if (cancelled)
            continue;
        // If already repeated readers are involved, all positions must feed the same one,
        // otherwise its channels would end up spread over different registers.
        for (u32 j = 1; j <= followers; ++j)
            if (users[j] != users[0])
                cancelled = true;
        // One web cannot occupy two channels of the fresh register, so a slot that reads a
        // register twice is dropped.
        for (u32 a = 0; a <= followers; ++a)
            for (u32 b = a + 1; b <= followers; ++b)
                if (regs[a] == regs[b])
                    cancelled = true;
        if (!mismatch || cancelled)
            continue;
        // The counter advances only after every check has passed. Matching sources move along with
        // the others: 8, 9 and 21 become fresh, fresh + 1 and fresh + 2.
        const u32 fresh = 4u * (++scmPassTempCounter(sh->compileState)) - SCM_PASS_TEMP_BIAS;
        for (u32 j = 0; j <= followers; ++j)
            scmSimpleRenameWeb_krv(sh, webs[j], fresh + j);
    }
}

i32 scmTryMakeMoreReplication_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr || sh->compileState == nullptr)
        return SCM_OK;
    // The scan stops at the first unused block entry. A rename that finds no room is not reported,
    // and the result stays SCM_OK.
    for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
        BASIC_BLOCK* blk = &rt->blocks[b];
        if (blk->unreachable || blk->firstMir == nullptr)
            continue;
        for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m == blk->lastMir ? nullptr : m->next)
            if (startsRun(sh, m))
                m = examineRun(sh, m, blk);
    }
    return SCM_OK;
}
