// Shader compiler: CLD_IO combination (option bit 5). Every reader of an
// indexed constant load gets a copy of the load directly before it that
// forwards the loaded value (destination kind 11), and reads it through a
// kind-11 operand; a load whose every reader was served goes.
//
// A copy loads at its reader's place, so a reader is served only in the
// load's block, when the load's definition is the one reaching it and
// nothing between writes the load's index; a reader already at the end of
// a forwarding pair keeps its register read (one producer per consumer).

#include "scm_fmad.h"
#include "scm_mir_walk.h"
#include "scm_pass_util.h"
#include "scm_redundancy.h"
#include "scm_stages.h"

namespace {

constexpr u64 kFwdBits = SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;

inline u32 chanStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }
inline u32 rep(const MIR_INST_KRV* m) { return m->auxValue & 3u; }

bool eligible(const MIR_INST_KRV* u) {
    const u32 l = scmEuOp16(u->opcode);
    const u32 l2 = l & ~0x400u;
    if ((l & ~0x20u) == 0x1901u)
        return false;   // BL and BLI
    return (l2 >= 0x0880u && l2 <= 0x0887u) || (l >= 0x0800u && l <= 0x0802u) || (l >= 0x0C00u && l <= 0x0C0Bu) ||
           (l & ~0x500u) == 0u || l2 == 0x088Cu || l2 == 0x088Du || l2 == 0x088Au || l == 0x1F20u || l == 0x0806u ||
           l == 0x0894u || (l >= 0x0C8Fu && l <= 0x0C94u) || (l >= 0x088Fu && l <= 0x0892u) ||
           (l >= 0x1900u && l <= 0x1914u) || l == 0x0CA5u || (l >= 0x1920u && l <= 0x1923u);
}

u32 sourceCount(const MIR_INST_KRV* u) {
    const u32 l = scmEuOp16(u->opcode);
    return ((u->opcode & SCM_EUA_SRC0) ? 1u : 0u) + ((u->opcode & SCM_EUA_SRC1) ? 1u : 0u) +
           ((l <= 0x03FFu || (l >= 0x180Au && l <= 0x180Du)) ? 1u : 0u);
}

bool sameBlockAfter(const MIR_INST_KRV* k, const MIR_INST_KRV* u) {
    for (const MIR_INST_KRV* i = k->next; i != nullptr; i = i->next) {
        if (i->routineIndex != k->routineIndex || i->blockIndex != k->blockIndex)
            return false;
        if (i == u)
            return true;
    }
    return false;
}

// The index register repetition k of a copy serving channel c reads.
u32 indexReg(const MIR_SRC_REG& s0, u32 c, u32 k) {
    return (s0.chanBits & SCM_CHAN_BROADCAST) ? s0.regNum : chanStep(s0.regNum, c + k);
}

// 1 when K may go afterwards (copied), 0 when it stays; negative: no record.
i32 combineOne(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* ld) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const MIR_SRC_REG s0 = ld->src[0];
    if (ld->dstKind != SCM_MK_R || ld->pred[SCM_PRED_GUARD].valid || ld->src[1].kind != SCM_MK_IMM ||
        (s0.kind != SCM_MK_R && s0.kind != SCM_MK_IMM && s0.kind != SCM_MK_CONST_SLOT))
        return 0;
    bool allServed = true, conflict = false, copied = false;
    for (u32 c = 0; c <= rep(ld); ++c) {
        const u32 d = scmMulOptDefBy_krv(sh, chanStep(ld->dstReg, c), ld);
        if (d == SCM_NONE)
            continue;
        u32 g = 0;
        for (u32 x = s->defs->defs[d].firstUse; x != SCM_NONE && x < s->uses->count && g++ <= s->uses->count;
             x = s->uses->uses[x].nextOfDef) {
            MIR_INST_KRV* u = s->uses->uses[x].inst;
            const u32 sl = s->uses->uses[x].source;
            if (!scmIsRealMirInst_krv(u) || sl > SCM_USE_SRC2 || !eligible(u)) {
                allServed = false;
                continue;
            }
            const u32 n = sourceCount(u);
            bool served = false;
            for (u32 j = 0; j < n && j < 3; ++j) {
                if (u->src[j].kind != SCM_MK_CC)
                    continue;
                served = true;
                if (j != sl && !(u->src[j].regNum == u->src[sl].regNum && u->src[sl].kind == SCM_MK_CC))
                    conflict = true;
            }
            if (rep(u) > rep(ld)) {
                allServed = false;
                break;
            }
            if (served)
                continue;
            const MIR_SRC_REG read = u->src[sl];
            bool ok = sameBlockAfter(ld, u) && !(u->prev != nullptr && (u->prev->mirFlags & SCM_MIRF_GROUP_NEXT) &&
                                                 u->prev->groupLeader == u);
            ok = ok && !(read.chanBits & SCM_CHAN_BROADCAST) && read.kind == SCM_MK_R &&
                 read.regNum == chanStep(ld->dstReg, c) && !(scmEuOp16(u->opcode) == 0x0400u && rep(u) != 0);
            for (u32 k = 0; ok && k <= rep(u); ++k)
                ok = scmMulOptOnlyReaching_krv(sh, chanStep(read.regNum, k), u, sl, k) ==
                     scmMulOptDefBy_krv(sh, chanStep(ld->dstReg, c + k), ld);
            for (const MIR_INST_KRV* i = ld->next; ok && i != u; i = i->next)
                for (u32 k = 0; ok && k <= rep(u); ++k)
                    ok = s0.kind == SCM_MK_IMM || !scmMulOptWrites_krv(i, s0.kind, indexReg(s0, c, k));
            for (u32 j = 0; ok && j < n && j < 3; ++j)
                ok = j == sl || !(u->src[j].regNum == read.regNum && u->src[j].kind == read.kind &&
                                  (u->src[j].chanBits & SCM_CHAN_BROADCAST));
            if (!ok) {
                allServed = false;
                continue;
            }
            // The copy first: without a record the reader stays as it is.
            MIR_INST_KRV* cursor = u;
            if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 1) != SCM_OK || cursor == nullptr)
                return SCM_E_OUTOFMEMORY;
            MIR_INST_KRV* cp = cursor;
            scmCopyMirInst_krv(ld, cp);
            cp->mirFlags = (cp->mirFlags & ~SCM_MIRF_BRANCH_TARGET) | kFwdBits;
            cp->dstKind = SCM_MK_CC;
            cp->dstReg = chanStep(ld->dstReg, c);
            cp->dstResultMod = 0;
            cp->dstShift = 0;
            if (!(cp->src[0].chanBits & SCM_CHAN_BROADCAST) && cp->src[0].kind != SCM_MK_IMM)
                cp->src[0].regNum = chanStep(cp->src[0].regNum, c);
            cp->src[1].regNum += (c & 3u) * 256u;
            cp->groupLeader = u;
            cp->auxValue = (cp->auxValue & ~3u) | rep(u);
            for (u32 p = 0; p < SCM_PRED_SLOTS; ++p)
                cp->pred[p] = u->pred[p];
            for (u32 j = 0; j < n && j < 3; ++j)
                if (u->src[j].regNum == read.regNum && u->src[j].kind == read.kind)
                    u->src[j].kind = SCM_MK_CC;
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            copied = true;
        }
    }
    return copied && allServed && !conflict && scmMulOptTemporary_krv(ld) ? 1 : 0;
}

}  // namespace

i32 scmCombineCLDIO_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr)
        return SCM_OK;
    const i32 tables = scmMulOptClass0Tables_krv(sh);
    if (tables != SCM_OK)
        return tables < 0 ? tables : SCM_OK;
    i32 result = SCM_OK;
    scmForEachRealBlockAt_krv(sh, [&](ROUTINE_KRV*, u32 r, u32, BASIC_BLOCK* b) {
        for (MIR_INST_KRV* m = b->firstMir; m != nullptr;) {
            if (m->opcode == EU_OP_CLD_IO && m->dstKind == SCM_MK_R) {
                const i32 one = combineOne(sh, m);
                if (one < 0)
                    result = one;
                else if (one == 1)
                    scmDeleteMirInst_krv(sh, r, b, m);
            }
            if (b->firstMir == nullptr || b->lastMir == nullptr || m->next == b->lastMir->next)
                break;
            m = m->next;
        }
        return true;
    });
    const i32 rebuilt = scmRebuildEmptiedBlocks_krv(sh);
    return rebuilt < 0 ? rebuilt : result;
}
