// Replication: runs of up to four like scalar instructions on consecutive
// channels of one vector become one instruction with a repeat count; and
// the reverse, the unrolling of a repeated instruction into single ones.

#include "scm_internal.h"
#include "scm_pass_util.h"
#include "scm_replication.h"
#include "scm_stages.h"

namespace {

constexpr u32 kTexcoordUsage = 5;

u32 lo16(u32 op) { return scmEuOp16(op); }
u32 channelStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }
bool bcast(const MIR_SRC_REG& s) { return (s.chanBits & SCM_CHAN_BROADCAST) != 0; }

bool isSample(u32 op) { return lo16(op) >= 0x0F00u && lo16(op) <= 0x0FFFu && lo16(op) != 0x0FF0u; }
bool isMemLoad(u32 op) {
    const u32 l = lo16(op);
    return l == 0x1810u || l == 0x1811u || l == 0x1814u || l == 0x1815u || l == 0x1818u || l == 0x1819u ||
           (l >= 0x1880u && l <= 0x18B0u);
}
bool isEmit(u32 op) {
    const u32 l = lo16(op);
    return l == 0x1800u || l == 0x1801u || (l >= 0x1805u && l <= 0x1808u) || (l >= 0x180Au && l <= 0x180Du);
}
bool isInterpolation(u32 op) { return lo16(op) >= 0x1400u && lo16(op) <= 0x1441u; }
// Opcodes whose repetitions do not each write a channel of their own: the
// accumulating multiplies (all repetitions into channel 0), the wide
// multiply (two halves), the reductions, and the sample extension word.
bool notPerChannel(u32 op) {
    const u32 l = lo16(op);
    return (l & ~0x400u) == 0x0882u || (l & ~0x400u) == 0x0883u || l == 0x0802u || l == 0x11A0u || l == 0x11B0u ||
           (l & ~0x100u) == 0x0400u || l == 0x0500u || l == 0x0FF0u;
}
bool forwardingKind(u32 kind) { return kind == SCM_MK_CC || kind == SCM_MK_SFWD; }
bool inForwardingPair(const MIR_INST_KRV* m) {
    if (m->mirFlags & (SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED))
        return true;
    for (const MIR_SRC_REG& s : m->src)
        if (forwardingKind(s.kind))
            return true;
    return false;
}

bool readsTexcoordInput(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    if (scmShaderType_krv(sh) != SCM_TYPE_PIXEL || sh->versionToken > 0xFFFF0103u)
        return false;
    if (m->inputSlot == SCM_NONE || m->inputSlot >= SCM_IO_SLOTS || m->inputChanOffset >= 4u)
        return false;
    return sh->inputMap.entry[m->inputSlot][m->inputChanOffset].usage == kTexcoordUsage;
}

// I is passed over: it never starts a run.
bool passedOver(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    const u32 op = m->opcode;
    if (isSample(op) || lo16(op) == 0x0E00u || isMemLoad(op) || isEmit(op) || op == EU_OP_REPL)
        return true;
    if (m->mirFlags & SCM_MIRF_NO_REPLICATE)
        return true;
    if ((op & SCM_EUA_DST) && m->dstKind != SCM_MK_R)
        return true;
    if (readsTexcoordInput(sh, m))
        return true;
    // Kept whole: what the repetition rules cannot express, control flow,
    // and forwarding pairs (no pass separates or widens them).
    if (notPerChannel(op) || (op & SCM_EUA_BRANCH) || m->instClass != SCM_FLOW_NONE || inForwardingPair(m))
        return true;
    return m->auxValue > 3u;
}

bool sameGuard(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    const MIR_PRED_SLOT& p = a->pred[SCM_PRED_GUARD];
    const MIR_PRED_SLOT& q = b->pred[SCM_PRED_GUARD];
    if (!p.valid)
        return true;
    return p.reg == q.reg && p.negate == q.negate;
}

bool compareOpcode(u32 op) {
    const u32 l = lo16(op);
    return l == 0x0806u || (l & ~0x400u) == 0x088Au || (l & ~0x400u) == 0x0894u;
}

// Channel selectors of a repeated source follow its registers.
void stepSelectors(MIR_SRC_REG* s, u32 repeat) {
    if (!(s->swizzle[0] | s->swizzle[1] | s->swizzle[2] | s->swizzle[3]))
        return;
    for (u32 k = 0; k <= repeat && k < 4; ++k)
        s->swizzle[k] = static_cast<u8>(bcast(*s) ? (s->regNum & 3u) : ((s->regNum + k) & 3u));
}

// Whether J merges into I (checked in order).
bool merges(MIR_INST_KRV* i, const MIR_INST_KRV* j) {
    const u32 op = i->opcode;
    const u32 rep = i->auxValue;
    if (i->pred[SCM_PRED_GUARD].valid && !sameGuard(i, j))
        return false;
    if ((op & SCM_EUA_INTEGER) && i->srcSwapped != j->srcSwapped)
        return false;
    if (compareOpcode(op) && i->compareMode != j->compareMode)
        return false;
    if ((i->mirFlags & SCM_MIRF_SIGNED) != (j->mirFlags & SCM_MIRF_SIGNED))
        return false;
    if ((op & SCM_EUA_DST) && !scmReplicateDestination_krv(i, j, rep))
        return false;
    if (isInterpolation(op)) {
        const u32 ci = (i->mirFlags2 & SCM_MIRF2_INTP_CHAN_MASK) >> SCM_MIRF2_INTP_CHAN_SHIFT;
        const u32 cj = (j->mirFlags2 & SCM_MIRF2_INTP_CHAN_MASK) >> SCM_MIRF2_INTP_CHAN_SHIFT;
        return i->src[0].kind == j->src[0].kind && i->src[0].regNum == j->src[0].regNum && cj == ci + rep + 1u &&
               (i->mirFlags & SCM_MIRF_REL_INTERP) == (j->mirFlags & SCM_MIRF_REL_INTERP);
    }
    u32 b[3];
    for (u32 s = 0; s < 3; ++s)
        b[s] = bcast(i->src[s]) ? 1u : 0u;
    for (u32 s = 0; s < 3; ++s) {
        if (!scmMirReadsSlot_krv(op, s))
            continue;
        if ((op & SCM_EUA_DST) && scmReplicationRAW_krv(i, &j->src[s], rep))
            return false;
        if (!scmReplicateSource_krv(&i->src[s], &j->src[s], &b[s], rep))
            return false;
    }
    if (op & SCM_EUA_RAW) {
        if (j->src[0].regNum != i->src[0].regNum)
            return false;
    } else if (op & SCM_EUA_SHORTIMM) {
        const u32 want = op == EU_OP_INTP_MOVPOS ? i->src[1].regNum + 256u : i->src[1].regNum;
        if (j->src[1].regNum != want)
            return false;
    } else if (op & SCM_EUA_MEMORY) {
        if (op != EU_OP_CLD_IO || !b[0])
            return false;
        const u32 r = i->src[1].regNum;
        const u32 want = (r & ~0x300u) | ((((r >> 8) + rep + 1u) & 3u) << 8);
        if (j->src[1].regNum != want)
            return false;
    }
    for (u32 s = 0; s < 3; ++s) {
        if (b[s])
            i->src[s].chanBits |= SCM_CHAN_BROADCAST;
        else
            i->src[s].chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
    }
    return true;
}

}  // namespace

u32 scmReplicateDestination_krv(const MIR_INST_KRV* a, const MIR_INST_KRV* b, u32 repeat) {
    if (a == nullptr || b == nullptr)
        return 0;
    return a->dstKind == b->dstKind && a->dstResultMod == b->dstResultMod && a->dstShift == b->dstShift &&
                   b->dstReg == channelStep(a->dstReg, repeat + 1u)
               ? 1u
               : 0u;
}

u32 scmReplicateSource_krv(const MIR_SRC_REG* a, const MIR_SRC_REG* b, u32* broadcast, u32 repeat) {
    if (a == nullptr || b == nullptr || broadcast == nullptr)
        return 0;
    if (a->kind != b->kind || a->modifier != b->modifier)
        return 0;
    switch (a->kind) {
    case SCM_MK_R:
    case SCM_MK_CONST_SLOT:
        if (repeat == 0) {
            if (b->regNum == a->regNum) {
                *broadcast = 1;
                return 1;
            }
            if (b->regNum == channelStep(a->regNum, 1)) {
                *broadcast = 0;
                return 1;
            }
            return 0;
        }
        return b->regNum == (*broadcast ? a->regNum : channelStep(a->regNum, repeat + 1u)) ? 1u : 0u;
    case SCM_MK_P:
        if (b->regNum != a->regNum)
            return 0;
        *broadcast = 1;
        return 1;
    default:
        return b->regNum == a->regNum ? 1u : 0u;
    }
}

u32 scmReplicationRAW_krv(const MIR_INST_KRV* a, const MIR_SRC_REG* b, u32 repeat) {
    if (a == nullptr || b == nullptr || b->kind != a->dstKind)
        return 0;
    for (u32 k = 0; k <= repeat && k < 4; ++k)
        if (b->regNum == channelStep(a->dstReg, k))
            return 1;
    return 0;
}

i32 scmReplicateInstruction_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = sh != nullptr ? scmGetRoutine_krv(sh, routine) : nullptr;
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    for (u32 bi = 2; bi < rt->blockCapacity && rt->blocks[bi].used; ++bi) {
        BASIC_BLOCK* blk = &rt->blocks[bi];
        if (blk->unreachable || blk->firstMir == nullptr)
            continue;
        for (MIR_INST_KRV* i = blk->firstMir; i != nullptr;) {
            if (i == blk->lastMir)
                break;
            MIR_INST_KRV* j = i->next;
            if (passedOver(sh, i)) {
                i = j;
                continue;
            }
            while (j != nullptr && i->auxValue <= 2u && j->auxValue == 0u && j->opcode == i->opcode &&
                   (j->pred[SCM_PRED_GUARD].valid != 0) == (i->pred[SCM_PRED_GUARD].valid != 0) && !inForwardingPair(j) &&
                   (j->mirFlags & SCM_MIRF_NO_REPLICATE) == 0 && j->instClass == SCM_FLOW_NONE && merges(i, j)) {
                const bool wasLast = j == blk->lastMir;
                i->auxValue += 1u;
                for (MIR_SRC_REG& s : i->src)
                    stepSelectors(&s, i->auxValue);
                scmDeleteMirInst_krv(sh, routine, blk, j);
                sh->infoFlags |= SCM_INF_TABLES_STALE;
                if (wasLast)
                    break;
                j = i->next;
            }
            if (j == nullptr || i == blk->lastMir)
                break;
            i = j;
        }
    }
    return SCM_OK;
}

i32 scmUnrollReplicatedInst_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst) {
    if (sh == nullptr || inst == nullptr)
        return SCM_OK;
    const u32 op = inst->opcode;
    const u32 l = lo16(op);
    if ((l & ~0x400u) == 0x0882u || (l & ~0x400u) == 0x0883u || l == 0x0802u || l == 0x0500u || op == EU_OP_ITMS)
        return SCM_OK;
    if (isSample(op) || l == 0x0E00u || l == 0x0E01u || isMemLoad(op) || (l >= 0x1100u && l <= 0x1107u) ||
        (l >= 0x1120u && l <= 0x113Fu && (l & 1u) == 0))
        return SCM_OK;
    const u32 n = inst->auxValue & 3u;
    inst->auxValue = 0;
    MIR_INST_KRV* cur = inst;
    for (u32 k = 1; k <= n; ++k) {
        cur->mirFlags |= SCM_MIRF_NO_REPLICATE;
        MIR_INST_KRV* at = cur;
        if (scmInsertMirInstAutoUpdate_krv(&at, sh, nullptr, 0) != SCM_OK || at == cur) {
            // No record: the rest of the repetitions stay on the last one.
            cur->auxValue = n - k + 1u;
            return SCM_E_OUTOFMEMORY;
        }
        MIR_INST_KRV* copy = at;
        scmCopyMirInst_krv(inst, copy);
        copy->auxValue = 0;
        copy->mirFlags |= SCM_MIRF_NO_REPLICATE;
        if (inst->dstKind == SCM_MK_R)
            copy->dstReg = channelStep(inst->dstReg, k);
        else if (inst->dstKind == SCM_MK_R_I || inst->dstKind == SCM_MK_R_XS)
            copy->dstIndexOffset = static_cast<u16>(inst->dstIndexOffset + k);
        for (u32 s = 0; s < 3; ++s) {
            MIR_SRC_REG& c = copy->src[s];
            const MIR_SRC_REG& o = inst->src[s];
            // Constant slots step like registers (replication merges both).
            if ((o.kind == SCM_MK_R || o.kind == SCM_MK_CONST_SLOT) && !bcast(o))
                c.regNum = channelStep(o.regNum, k);
            else if (o.kind == SCM_MK_R_I || o.kind == SCM_MK_R_XS)
                c.indexOffset = static_cast<u16>(o.indexOffset + k);
            if (c.swizzle[0] | c.swizzle[1] | c.swizzle[2] | c.swizzle[3]) {
                const u8 sel = c.swizzle[bcast(o) ? 0 : k];
                c.swizzle[0] = sel;
                c.swizzle[1] = c.swizzle[2] = c.swizzle[3] = 0;
            }
            c.chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
        }
        cur = copy;
    }
    for (MIR_SRC_REG& s : inst->src)
        if (s.kind == SCM_MK_R || s.kind == SCM_MK_CONST_SLOT)
            s.chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
    if (n != 0)
        sh->infoFlags |= SCM_INF_TABLES_STALE;
    return SCM_OK;
}
