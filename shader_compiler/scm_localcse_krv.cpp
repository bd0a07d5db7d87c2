// Local common-subexpression elimination: inside one basic block, a second
// computation of an available expression becomes a copy of the value
// register the first computation is redirected into (a copy after the first
// restores its old destination). Local copy propagation alternates with it
// over each block until neither changes anything. It inserts only copies.

#include <cstring>

#include "scm_redundancy.h"
#include "scm_regmap.h"

namespace {

inline u32 chanStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }

constexpr u32 kPassTempFirst = 22400u, kPassTempLast = 40959u;

bool writesDst(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) || m->opcode == EU_OP_ITMS; }

bool writesReg(const MIR_INST_KRV* m, u32 reg, u32 kind) {
    if (!writesDst(m) || m->dstKind != kind)
        return false;
    for (u32 k = 0; k <= (m->auxValue & 3u); ++k)
        if (chanStep(m->dstReg, k) == reg || (kind == SCM_MK_P && m->dstReg == reg))
            return true;
    return false;
}

// A new pass temporary on channel c, or SCM_NONE when the range is used up.
u32 newPassTemp(SCM_SHADER_INFO_KRV* sh, u32 c) {
    u32& counter = scmPassTempCounter(sh->compileState);
    const u64 reg = 4ull * (static_cast<u64>(counter) + 1ull) - 67200ull + c;
    if (reg < kPassTempFirst || reg + (3u - c) > kPassTempLast)
        return SCM_NONE;
    counter += 1;
    return static_cast<u32>(reg);
}

bool isPlainCopy(const MIR_INST_KRV* m) {
    const MIR_SRC_REG& s = m->src[0];
    if (m->dstResultMod != 0 && m->dstResultMod != 2 && m->dstResultMod != 16)
        return false;
    if (m->opcode == EU_OP_MOV)
        return s.modifier == 0 && s.kind != SCM_MK_LR && m->dstKind != SCM_MK_LR &&
               !(m->dstKind == SCM_MK_P && s.kind != SCM_MK_P);
    if (m->opcode == EU_OP_FMOV)
        return s.modifier == 0 && s.kind != SCM_MK_LR && m->dstKind != SCM_MK_LR && m->dstShift == 0;
    return false;
}

// The value register of a record whose representative R is met again: a
// combined predicate for a predicate, else a new pass temporary on R's
// destination channel. (An earlier value register's vector is not shared:
// copy propagation may already have spread that register's other channels
// into reads between R and the match.)
u32 chooseValueRegister(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* R) {
    if (R->dstKind == SCM_MK_P) {
        const u32 p = scmNextCombinedPredNo_krv(sh);
        // A number handed out again may still be live elsewhere.
        if (sh->compileState->wrappedCounters & 0x4u)
            return SCM_NONE;
        return p;
    }
    return newPassTemp(sh, R->dstReg & 3u);
}

}  // namespace

i32 scmFindAEB(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, MIR_INST_KRV* I) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st->aebTable == nullptr)
        return 0;
    u32 idx = SCM_NONE;
    for (u32 i = st->aebHead; i != SCM_NONE && i < st->aebCount; i = st->aebTable[i].next)
        if (scmCompareExpression(I, st->aebTable[i].expr)) {
            idx = i;
            break;
        }
    if (idx == SCM_NONE)
        return 0;
    MIR_INST_KRV* R = st->aebTable[idx].expr;
    const bool readsSrc1 = (I->opcode & SCM_EUA_SRC1) != 0;
    for (MIR_INST_KRV* m = I->prev; m != nullptr && m != R; m = m->prev)
        if (writesReg(m, I->src[0].regNum, I->src[0].kind) || (readsSrc1 && writesReg(m, I->src[1].regNum, I->src[1].kind)))
            return 0;
    if (writesReg(R, R->src[0].regNum, R->src[0].kind) ||
        ((R->opcode & SCM_EUA_SRC1) && writesReg(R, R->src[1].regNum, R->src[1].kind)))
        return 0;
    BASIC_BLOCK* b = scmGetBlock_krv(sh, routine, block);
    if (b == nullptr)
        return 0;
    if (st->aebTable[idx].tempReg == SCM_NONE) {
        const u32 savedReg = R->dstReg, savedKind = R->dstKind;
        // The copy position: R, or the last of R's upward interpolation neighbours.
        MIR_INST_KRV* pos = R;
        const u32 op = scmEuOp16(R->opcode);
        int up = 0;
        if (op >= 0x1400 && op <= 0x1421)
            while (pos != b->lastMir && pos->next != nullptr && pos->next != I &&
                   scmCompareAdjExpression(pos->next, pos, up) && up == 1)
                pos = pos->next;
        // The restoring copy comes first: when it cannot be made, nothing is
        // rewritten.
        MIR_INST_KRV* copy = pos;
        if (scmInsertMirInst_krv(&copy, sh, nullptr, 0) != SCM_OK || copy == pos) {
            scmNoteOutOfMemory_krv();
            return SCM_E_OUTOFMEMORY;
        }
        const u32 value = chooseValueRegister(sh, R);
        if (value == SCM_NONE) {
            scmDeleteMirInst_krv(sh, routine, b, copy);
            return 0;
        }
        if (pos == b->lastMir)
            b->lastMir = copy;
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
        if (rt != nullptr && rt->lastMir == pos)
            rt->lastMir = copy;
        copy->opcode = savedKind == SCM_MK_P ? EU_OP_MOV : EU_OP_FMOV;
        copy->dstReg = savedReg;
        copy->dstKind = savedKind;
        copy->dstIndexReg = R->dstIndexReg;
        copy->dstIndexOffset = R->dstIndexOffset;
        copy->dstWriteMask = R->dstWriteMask;
        copy->dstFlags = R->dstFlags;
        copy->dstResultMod = 0;
        copy->dstShift = 0;
        copy->src[0].regNum = value;
        copy->src[0].kind = savedKind;
        copy->src[0].indexReg = 0xFFFFu;
        copy->mirFlags = (copy->mirFlags & ~SCM_MIRF(0)) | (pos->mirFlags & SCM_MIRF(0));
        copy->auxValue = R->auxValue & 3u;
        copy->routineIndex = R->routineIndex;
        copy->blockIndex = R->blockIndex;
        scmSetDestinationRegister_krv(R, value, savedKind);
        st->aebTable[idx].tempReg = value;
        bool conflict = false, recordable = true;
        const u32 copyMask = (1u << (copy->auxValue + 1u)) - 1u;
        for (MIR_INST_KRV* m = copy->next; m != nullptr && m != I; m = m->next) {
            if (writesDst(m) && m->dstKind == savedKind && m->dstReg == value) {
                recordable = false;
                break;
            }
            if (!writesDst(m) || m->dstKind != savedKind)
                continue;
            for (u32 k = 0; k <= (m->auxValue & 3u) && !conflict; ++k)
                for (u32 j = 0; j < 4; ++j)
                    if (((copyMask >> j) & 1u) && chanStep(m->dstReg, k) == chanStep(savedReg, j))
                        conflict = true;
        }
        if (recordable && !conflict && savedReg < SCM_REG_OUTPUT_BASE && savedKind != SCM_MK_R_I &&
            savedKind != SCM_MK_R_XS) {
            const i32 r = scmInsertACP(sh, copy, copy->dstWriteMask, SCM_ACP_BLOCK, 1);
            if (r != SCM_OK)
                return r;
        }
    }
    const u32 temp = st->aebTable[idx].tempReg;
    I->opcode = R->dstKind == SCM_MK_P ? EU_OP_MOV : EU_OP_FMOV;
    I->src[0].modifier = 0;
    I->src[0].chanBits &= static_cast<u8>(~SCM_CHAN_BROADCAST);
    scmSetSourceRegister_krv(&I->src[0], temp, R->dstKind);
    I->src[0].indexReg = 0xFFFFu;
    I->dstShift = 0;
    I->dstResultMod = 0;
    I->mirFlags &= ~(SCM_MIRF_NO_COPY | SCM_MIRF_SIGNED);
    return 1;
}

namespace {

// One walk; *rewrote is set when copies were propagated into operands (which
// may make expressions equal that the walk already passed).
i32 cseWalk(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, int* changed, int* rewrote) {
    *changed = 0;
    *rewrote = 0;
    scmFreeACPSet_krv(sh, SCM_ACP_BLOCK);
    i32 status = scmInitACPSet(sh, routine, block, SCM_ACP_BLOCK, 0);
    if (status != SCM_OK)
        return status;
    status = scmInitAEBSet(sh);
    BASIC_BLOCK* b = scmGetBlock_krv(sh, routine, block);
    MIR_INST_KRV* m = status == SCM_OK && b != nullptr ? b->firstMir : nullptr;
    bool replaced = false;
    while (m != nullptr && b->firstMir != nullptr) {
        MIR_INST_KRV* const next = m == b->lastMir ? nullptr : m->next;
        const bool candidate = !replaced && scmIsCSECandidate_krv(m);
        int dead = 0;
        if (scmFindACP(sh, m, &dead) != 0) {
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            *rewrote = 1;
        }
        if (dead && !(m->opcode & SCM_EUA_BRANCH)) {
            scmDeleteMirInst_krv(sh, routine, b, m);
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            replaced = false;
            m = next;
            continue;
        }
        if (writesDst(m) && m->dstKind != SCM_MK_R_I && m->dstKind != SCM_MK_R_XS) {
            for (u32 k = 0; k <= (m->auxValue & 3u); ++k)
                scmRemoveFromACP(sh, chanStep(m->dstReg, k), m->dstWriteMask, m->dstKind, nullptr, 0, SCM_ACP_BLOCK);
            sh->infoFlags |= SCM_INF_TABLES_STALE;
        }
        scmRemoveHiddenWritesFromACP_krv(sh, m, nullptr, 0, SCM_ACP_BLOCK);
        if (isPlainCopy(m) && scmIsCopyInst_krv(m, true)) {
            status = scmInsertACP(sh, m, m->dstWriteMask, SCM_ACP_BLOCK, 0);
            if (status != SCM_OK)
                break;
            sh->infoFlags |= SCM_INF_TABLES_STALE;
        } else if (candidate) {
            sh->infoFlags |= SCM_INF_TABLES_STALE;
            const i32 found = scmFindAEB(sh, routine, block, m);
            if (found < 0) {
                status = found;
                break;
            }
            if (found == 1) {
                *changed = 1;
                replaced = true;
                continue;   // the walk comes back to m, now a copy
            }
            status = scmInsertAEB(sh, m, 1);
            if (status != SCM_OK)
                break;
        }
        // Kills: writes of operands, and stores and calls, which may change
        // what a read of memory or a call's registers would give.
        scmRemoveAEB(sh, m);
        if (writesDst(m))
            sh->infoFlags |= SCM_INF_TABLES_STALE;
        replaced = false;
        m = next;
    }
    scmFreeAEBSet_krv(sh);
    return status;
}

u32 blockLength(const BASIC_BLOCK* b) {
    u32 n = 0;
    for (const MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m == b->lastMir ? nullptr : m->next)
        ++n;
    return n;
}

}  // namespace

i32 scmLocalCSEBasicBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, int* changed) {
    int rewrote = 0, replaced = 0;
    const i32 status = cseWalk(sh, routine, block, &replaced, &rewrote);
    // The block's copy table is scratch of this walk: a caller that stops
    // on a later failure must not be left holding it.
    scmFreeACPSet_krv(sh, SCM_ACP_BLOCK);
    if (changed != nullptr)
        *changed = replaced;
    return status;
}

i32 scmLocalCSE_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    if (sh == nullptr || sh->compileState == nullptr)
        return SCM_OK;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    i32 status = SCM_OK;
    for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used && status == SCM_OK; ++b) {
        if (rt->blocks[b].unreachable)
            continue;
        // Each round removes a computation or rewrites an operand; the cap
        // only guards against a pair of rewrites undoing each other.
        for (u32 round = 0; round < 64; ++round) {
            const bool first = round == 0;
            int replacedAny = 0, rewrote = 0;
            status = cseWalk(sh, routine, b, &replacedAny, &rewrote);
            if (status < 0 || (!first && !replacedAny && !rewrote))
                break;
            // Deleted self-copies count as a change here: they killed
            // expressions the next walk may now find available.
            const u32 before = blockLength(&rt->blocks[b]);
            int propagated = 0;
            status = scmLocalCopyPropBasicBlock_krv(sh, routine, b, 0, &propagated);
            scmFreeACPSet_krv(sh, SCM_ACP_BLOCK);
            if (status < 0 || (!propagated && blockLength(&rt->blocks[b]) == before))
                break;
        }
    }
    scmFreeACPSet_krv(sh, SCM_ACP_BLOCK);
    scmFreeAEBSet_krv(sh);
    // Deleted copies can empty a block.
    if (status == SCM_OK)
        status = scmRebuildEmptiedBlocks_krv(sh);
    return status;
}
