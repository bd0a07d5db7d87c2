// Constant-register resolution and indexed addressing: each indexed operand
// gets its own index-base addition (a placeholder IADDI, linked to its user
// after data-flow analysis), and each constant operand becomes a CLD load
// into a fresh temporary or into the forwarding register of a combined pair.

#include "scm_dataflow.h"
#include "scm_hiropt.h"
#include "scm_mir_walk.h"
#include "scm_operand_patch.h"
#include "scm_scheduler.h"
#include "scm_stages.h"

namespace {

// Marks an index addition that is not linked to its user yet. The patch pass skips such an
// instruction by its low 16 bits (0xFFFE); the link pass compares the whole word and then writes
// EU_OP_IADDI over it.
constexpr u32 kIndexPlaceholder = 0x8C8BFFFEu;
constexpr u32 kFoldedPredicate = 0x1818u;
constexpr u64 kOptForwardConstants = 1ull << 12;
// Tested only where a plain copy could itself turn into the load; the choice of a combined pair
// does not look at it.
constexpr u64 kMirfNoForward = SCM_MIRF(44);


bool indexedKind(u32 k) { return k == SCM_MK_R_I || k == SCM_MK_R_XS; }

// Index sums and constant loads draw from this one counter, so their registers stay apart. The
// counter steps first and the result moves by 4 per call: with constLoadNext at 6, the call leaves
// 7 and returns 28 - SCM_PASS_TEMP_BIAS.
u32 nextConstLoadRegister(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    s->constLoadNext += 1;
    return 4u * s->constLoadNext - SCM_PASS_TEMP_BIAS;
}

bool isBranchClass(u32 c) {
    return c == 1 || c == 2 || (c >= 6 && c <= 9) || (c >= 18 && c <= 20);
}

// Channels of L's load under the rule of the consumer I (withMulException: the 0x0500 case).
u32 loadRun(const MIR_INST_KRV* I, const MIR_SRC_REG& src, bool withMulException) {
    const u32 op = scmEuOp16(I->opcode);
    // Answered ahead of the broadcast test, so this opcode passes on its auxValue even when the
    // source is broadcast.
    if (op == 0x112Bu)
        return I->auxValue;
    if (src.chanBits & SCM_CHAN_BROADCAST)
        return 0;
    if (op == 0x0E00u || op == 0x0E02u)
        return 0;
    // Within 0x1001..0x1440 only 0x112A gets past this test. 0x1001 yields 0, while 0x1000 and
    // 0x1441 go on to the tests below.
    if (!(op < 0x1001u || op > 0x1440u || op == 0x112Au))
        return 0;
    if (op == 0x0400u)
        return 0;
    if (withMulException && op == 0x0500u && (I->mirFlags & SCM_MIRF_REPEAT_ENCODED))
        return 0;
    return I->auxValue;
}

}  // namespace

// Bit n of the result stands for src[n]. The first two bits come from attribute bits of the full
// opcode, the third from opcode ranges alone: 0x0300 with both attributes gives 7, 0x0400 with
// both gives 3. Callers must test this mask before they trust src[n].kind, since an unread slot
// may hold anything.
u32 scmMirReadSources_krv(u32 opcode) {
    const u32 op = scmEuOp16(opcode);
    u32 n = 0;
    if (opcode & SCM_EUA_SRC0)
        n |= 1;
    if (opcode & SCM_EUA_SRC1)
        n |= 2;
    if (op < 0x0400u || (op >= 0x180Au && op <= 0x180Du))
        n |= 4;
    return n;
}

// The input counts channels (4 x register + channel). The register goes to the low bits and the
// channel to bits 20-21: c = 13 is register 3, channel 1, and gives 0x100003. Above register
// 65535, bits 14-19 are cleared and bit 22 is set, so c = 262144 (register 65536, channel 0) gives
// 0x400000.
u32 scmEncodeConstantAddress_krv(u32 c) {
    u32 a = ((c >> 2) & 0xFFFFFu) | ((c & 3u) << 20);
    if (((c >> 2) & 0xFFFFFu) > 65535u) {
        a &= ~(0x3Fu << 14);
        a |= 1u << 22;
    }
    return a;
}

// Inserts R = indexReg + offset ahead of inst, with arrayIndex carried in src[2], and returns R
// for the caller to put into its operand. link comes back null because the user is found later, by
// scmLinkCrfIndexBaseInst_krv. R is returned even when the insertion fails, so callers need no
// error path.
u32 scmAddCrfBaseOffsetPatch_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32 indexReg, u32 offset,
                                 MIR_INST_KRV** link, u32 arrayIndex) {
    if (link != nullptr)
        *link = nullptr;
    const u32 R = nextConstLoadRegister(sh);
    MIR_INST_KRV* a = scmInsertMirBefore_krv(sh, inst);
    if (a == nullptr)
        return R;   // out of memory is noted; the compile ends with 0x80000002
    a->opcode = kIndexPlaceholder;
    a->auxValue = 0;
    a->servedInst = inst;
    a->srcSwapped = 2;
    a->dstReg = R;
    a->dstKind = SCM_MK_R;
    a->dstWriteMask = 0xF;
    a->dstResultMod = 0;
    a->dstShift = 0;
    a->src[0].kind = SCM_MK_R;
    a->src[0].regNum = indexReg;
    a->src[0].modifier = 0;
    a->src[1].kind = SCM_MK_IMM;
    a->src[1].regNum = offset;
    a->src[2].kind = SCM_MK_IMM;
    a->src[2].regNum = arrayIndex;
    // The addition is not predicated like its user: the user's predicate guards the access.
    return R;
}

// Stores the addition in the one operand of user that reads its register. The destination is tried
// first and the search ends at the first match, which suffices because the patch pass gives every
// indexed operand a register of its own.
void scmLinkIndexReg_krv(MIR_INST_KRV* addition, MIR_INST_KRV* user) {
    if (((user->opcode & SCM_EUA_DST) != 0) && indexedKind(user->dstKind) && user->dstReg == addition->dstReg) {
        user->dstIndexDef = addition;
        return;
    }
    const u32 reads = scmMirReadSources_krv(user->opcode);
    for (u32 n = 0; n < 3; ++n) {
        if ((reads & (1u << n)) && indexedKind(user->src[n].kind) && user->src[n].regNum == addition->dstReg) {
            user->src[n].indexDef = addition;
            return;
        }
    }
}

namespace {

// An x# read's offset names its element and channel (4 x element + channel)
// and its channel selector and per-repetition channels name the same
// channel. Once the index-base addition carries the whole offset, the
// operand starts at channel 0 of the register the sum names: its channel
// selector and channels move down by the channel the sum took, or the
// selector would name a channel the offset no longer does. (A hull-shader
// output read through an index keeps its selector: the liveness of the
// outputs it may read is found by it.)
void moveChannelIntoIndex(MIR_SRC_REG* src, u32 channel) {
    // With channel 2, a selector of 3 becomes 1 and a swizzle of 2,2,2,2 becomes 0,0,0,0. A
    // selector of 0 and an all-zero swizzle are left alone, as subtracting would wrap them to a
    // channel nobody asked for (0 - 1 gives 3).
    const u32 sel = (src->chanBits & SCM_CHAN_SEL_MASK) >> SCM_CHAN_SEL_SHIFT;
    if (sel != 0)
        src->chanBits = static_cast<u8>((src->chanBits & ~SCM_CHAN_SEL_MASK) |
                                        (((sel - channel) & 3u) << SCM_CHAN_SEL_SHIFT));
    if (src->swizzle[0] | src->swizzle[1] | src->swizzle[2] | src->swizzle[3])
        for (u8& c : src->swizzle)
            c = static_cast<u8>((c - channel) & 3u);
}

}  // namespace

i32 scmPatchCrfIndexedAddress_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    const bool folded = (shader->hsInfo & ((1u << 21) | (1u << 22))) != 0;
    scmForEachRealBlockInst_krv(shader, [&](ROUTINE_KRV* rt, MIR_INST_KRV* m) {
        if (scmEuOp16(m->opcode) == (kIndexPlaceholder & 0xFFFFu))
            return;
        if ((m->opcode & SCM_EUA_DST) && indexedKind(m->dstKind)) {
            u32 offset = m->dstIndexOffset;
            const u32 P = s->instancesPerPass;
            // The offset is rounded down to a multiple of P registers and the remainder moves into
            // the predicate mask. With P = 4 and offset 24, register 6 splits into shift 2 and
            // offset 16, and a mask of 1 becomes 4. The mask P - 1 and the division by P agree
            // only when P is a power of two.
            if (folded && (m->dstFlags & SCM_DSTF_HS_REL) && P != 0 && ((P - 1) & (offset >> 2)) != 0) {
                const u32 shift = (P - 1) & (offset >> 2);
                offset = (offset >> 2) / P * P * 4;
                // The nearest earlier write of the predicate is the one that guards this access;
                // the search does not go past the start of the routine.
                for (MIR_INST_KRV* p = m->prev; p != nullptr; p = p->prev) {
                    if (p->opcode == EU_OP_MOVIMM && p->dstKind == SCM_MK_P && p->dstReg == kFoldedPredicate) {
                        p->src[0].regNum <<= (shift & 31u);
                        break;
                    }
                    if (p == rt->firstMir)
                        break;
                }
            }
            m->dstReg = scmAddCrfBaseOffsetPatch_krv(shader, m, m->dstReg, offset, nullptr, m->dstIndexReg);
            // The sum now holds the offset, so leaving it here would add it twice.
            m->dstIndexOffset = 0;
        }
        const u32 reads = scmMirReadSources_krv(m->opcode);
        for (u32 n = 0; n < 3; ++n) {
            MIR_SRC_REG& src = m->src[n];
            if (!(reads & (1u << n)) || !indexedKind(src.kind))
                continue;
            // Must be read before indexOffset is cleared below, because moveChannelIntoIndex needs
            // the channel the sum absorbed.
            const u32 channel = src.indexOffset & 3u;
            src.regNum = scmAddCrfBaseOffsetPatch_krv(shader, m, src.regNum, src.indexOffset, nullptr, src.indexReg);
            src.indexOffset = 0;
            if (src.kind == SCM_MK_R_XS)
                moveChannelIntoIndex(&src, channel);
        }
    });
    return SCM_OK;
}

i32 scmResolveCSharps_krv(SCM_SHADER_INFO_KRV* shader) {
    const bool forward = (shader->optionFlags & kOptForwardConstants) != 0;
    scmForEachRealBlockInst_krv(shader, [&](ROUTINE_KRV* rt, MIR_INST_KRV* I) {
        const u32 reads = scmMirReadSources_krv(I->opcode);
        if (reads == 0)
            return;
        // An instruction takes at most one forwarded value. A source that already uses a
        // forwarding kind blocks the pair from the start, and the first pair formed below blocks
        // it for the remaining operands.
        bool fwdBlocked = false;
        for (u32 n = 0; n < 3; ++n) {
            const u32 k = I->src[n].kind;
            if ((reads & (1u << n)) && (k == SCM_MK_IFWD || k == SCM_MK_CC || k == SCM_MK_OPB || k == SCM_MK_SFWD))
                fwdBlocked = true;
        }
        for (u32 n = 0; n < 3; ++n) {
            MIR_SRC_REG& src = I->src[n];
            if (!(reads & (1u << n)) || src.kind != SCM_MK_CONST_SLOT)
                continue;
            const u32 c = src.regNum;
            const u32 op = scmEuOp16(I->opcode);
            if (n == 0 && (op == 0x0CA6u || op == 0x0C04u) && src.modifier == 0 &&
                !(src.chanBits & SCM_CHAN_BROADCAST) &&
                !(I->dstResultMod & SCM_RESMOD_SATURATE) && !(I->mirFlags & kMirfNoForward) &&
                !(I->mirFlags & SCM_MIRF_SET_CC)) {
                // The copy itself becomes the load; its address is an immediate the encoder takes.
                // (A copy that sets the condition flags stays: a load sets none.)
                I->opcode = EU_OP_CLD;
                src.kind = SCM_MK_IMM;
                src.regNum = scmEncodeConstantAddress_krv(c);
                // The shift is taken off the load and given to an FMOV that reads the loaded
                // register and writes it back. The FMOV copies the predicates, so it acts under
                // the same condition as the load.
                if (I->dstShift != 0) {
                    MIR_INST_KRV* at = I;
                    if (scmInsertMirInstAutoUpdate_krv(&at, shader, nullptr, 0) != SCM_OK)
                        return;
                    at->opcode = EU_OP_FMOV;
                    at->dstReg = I->dstReg;
                    at->dstKind = I->dstKind;
                    at->dstResultMod = I->dstResultMod;
                    at->dstWriteMask = I->dstWriteMask;
                    at->dstShift = I->dstShift;
                    at->auxValue = I->auxValue;
                    at->src[0].kind = I->dstKind;
                    at->src[0].regNum = I->dstReg;
                    at->src[0].modifier = 0;
                    for (u32 p = 0; p < SCM_PRED_SLOTS; ++p)
                        at->pred[p] = I->pred[p];
                    I->dstShift = 0;
                }
                continue;
            }
            MIR_INST_KRV* first = I;
            while (first->prev != nullptr && (first->prev->mirFlags & SCM_MIRF_GROUP_NEXT))
                first = first->prev;
            const bool wasTarget = (first->mirFlags & SCM_MIRF_BRANCH_TARGET) != 0;
            MIR_INST_KRV* L = scmInsertMirBefore_krv(shader, first);
            if (L == nullptr)
                return;   // out of memory is noted
            // Jumps to the old head must now land on the load, or they would skip it and read R
            // unset. Both the flag and the branches' pointers move.
            if (wasTarget) {
                first->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
                L->mirFlags |= SCM_MIRF_BRANCH_TARGET;
                for (MIR_INST_KRV* b = rt->firstMir; b != nullptr; b = b->next) {
                    if (isBranchClass(b->instClass) && b->branchTarget == first)
                        b->branchTarget = L;
                    if (b == rt->lastMir)
                        break;
                }
            }
            L->opcode = EU_OP_CLD;
            L->src[0].kind = SCM_MK_IMM;
            L->src[0].regNum = scmEncodeConstantAddress_krv(c);
            L->src[0].modifier = 0;
            L->auxValue = loadRun(I, src, true);
            const u32 R = nextConstLoadRegister(shader);
            L->dstReg = R;
            L->dstResultMod = 0;
            L->dstShift = 0;
            for (u32 p = 0; p < SCM_PRED_SLOTS; ++p)
                L->pred[p] = I->pred[p];
            const u32 stage = scmStaticCombineType_krv(I->opcode);
            const bool noFwdOp = op == 0x08A3u || op == 0x08A4u || op == 0x0CA9u || op == 0x0CACu || op == 0x0CADu ||
                                 op == 0x0CAEu;
            if (forward && !fwdBlocked && !noFwdOp && stage >= 4 && stage <= 6) {
                L->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
                L->dstKind = SCM_MK_CC;
                L->groupLeader = I;
                L->auxValue = loadRun(I, src, false);
                const u8 bit5 = src.chanBits & SCM_CHAN_BROADCAST;
                for (u32 k = n + 1; k < 3; ++k) {
                    MIR_SRC_REG& o = I->src[k];
                    if (!(reads & (1u << k)) || o.kind != SCM_MK_CONST_SLOT || o.regNum != c)
                        continue;
                    if ((o.chanBits & SCM_CHAN_BROADCAST) != bit5 && I->auxValue != 0)
                        continue;
                    o.kind = SCM_MK_CC;
                    scmRetargetMirSrc_krv(I, k, R);
                }
                src.kind = SCM_MK_CC;
                scmRetargetMirSrc_krv(I, n, R);
                fwdBlocked = true;
            } else {
                L->dstKind = SCM_MK_R;
                L->dstWriteMask = 0xF;
                src.kind = SCM_MK_R;
                scmRetargetMirSrc_krv(I, n, R);   // a selector of the constant's channel follows the load
            }
        }
    });
    return SCM_OK;
}

// Needs the definition and use tables. Every placeholder becomes a real addition, even if no link
// can be made; only the first use is followed, since the register was made for a single operand.
i32 scmLinkCrfIndexBaseInst_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    scmForEachRealBlockInst_krv(shader, [&](ROUTINE_KRV*, MIR_INST_KRV* m) {
        if (m->opcode != kIndexPlaceholder)
            return;
        m->opcode = EU_OP_IADDI;
        if ((m->mirFlags2 & SCM_MIRF2_IDX_CALC) || s->defs == nullptr || s->uses == nullptr)
            return;
        const u32 d = scmFindDefForInst_krv(shader, m->dstReg, m, 1);
        if (d == SCM_NONE || d >= s->defs->count)
            return;
        const u32 u = s->defs->defs[d].firstUse;
        if (u == SCM_NONE || u >= s->uses->count)
            return;
        MIR_INST_KRV* user = s->uses->uses[u].inst;
        if (user != nullptr && user != SCM_PSEUDO_EXIT_INST)
            scmLinkIndexReg_krv(m, user);
    });
    return SCM_OK;
}
