// Shader compiler: sample sinking (option bit 35, run by dead-code
// elimination). A texture sample whose results are read in one other block
// only, outside loops, moves to the front of that block, so that it runs only
// on the paths that need it. Coordinates that change on the way get a copy
// into a pass temporary first. Reads the class-0 tables.

#include "scm_dfa.h"
#include "scm_pass_util.h"
#include "scm_redundancy.h"

namespace {

// Register numbers count single channels, four to a register. The low two bits of reg are the
// starting channel, and adding k wraps inside the same group of four: reg 6 with k 3 gives 4 + (9
// & 3) = 5, not 9.
u32 channelReg(u32 reg, u32 k) { return (reg & ~3u) + ((reg + k) & 3u); }

// The channels of source 0 a sample reads (its run mask; all its repetitions when none).
u32 readChannels(const MIR_INST_KRV* x) {
    const u32 run = static_cast<u32>((x->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT);
    return run != 0 ? run : scmRepeat2Mask_krv(x->auxValue & 3u);
}

}  // namespace

// Answers for one channel register of x. It returns 1 only when x is the sole definition in its
// web and each use on the chain sits in one other block of the same routine. The outputs are
// written on success alone, so a caller must not read them after a 0.
u32 scmUsageInSameOneNoDefBlock(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* x, u32* routine, u32* block, u32 reg) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (x->dstKind != SCM_MK_R || s->defs == nullptr || s->defs->defs == nullptr)
        return 0;
    const u32 d = scmFindDefForInst_krv(sh, reg, x, 1);
    if (d == SCM_NONE || s->defs->defs[d].web == SCM_NONE || s->defs->defs[d].web >= s->webs->count)
        return 0;
    const WEB_KRV& web = s->webs->webs[s->defs->defs[d].web];
    // With a second definition in the web, a reader could get its value from elsewhere, and moving
    // x would change which definition reaches it.
    if (web.firstDef != d || s->defs->defs[d].nextInWeb != SCM_NONE)
        return 0;   // more than one definition in the web
    const u32 first = s->defs->defs[d].firstUse;
    if (first == SCM_NONE || first >= s->uses->count)
        return 0;
    const MIR_INST_KRV* u0 = s->uses->uses[first].inst;
    // The first use fixes the candidate block that the remaining uses are compared with. A use by
    // another sample is refused, as is one in x's own block, where sinking would gain nothing.
    if (!scmIsRealMirInst_krv(u0) || (u0->opcode & SCM_EUA_SAMPLE) || u0->routineIndex != x->routineIndex ||
        u0->blockIndex == x->blockIndex)
        return 0;
    u32 guard = 0;
    // The guard bounds the walk by the size of the use table, so a chain that loops back on itself
    // still ends.
    for (u32 u = s->uses->uses[first].nextOfDef; u != SCM_NONE && u < s->uses->count && guard++ <= s->uses->count;
         u = s->uses->uses[u].nextOfDef) {
        const MIR_INST_KRV* m = s->uses->uses[u].inst;
        if (!scmIsRealMirInst_krv(m) || (m->opcode & SCM_EUA_SAMPLE) || m->routineIndex != u0->routineIndex ||
            m->blockIndex != u0->blockIndex)
            return 0;
    }
    const BASIC_BLOCK* t = scmGetBlock_krv(sh, u0->routineIndex, u0->blockIndex);
    // The block must have exactly one predecessor. The retargeting of branches after a move relies
    // on this, since it patches the block in pred[0] and no other.
    if (t == nullptr || t->pred[1] != SCM_NONE || t->pred[0] == 0 || t->pred[0] == SCM_NONE)
        return 0;
    *routine = u0->routineIndex;
    *block = u0->blockIndex;
    return 1;
}

u32 scmUsageInSameNoDefBlock(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* x, u32* routine, u32* block) {
    const u32 written = scmMirWrittenChannels_krv(x);
    u32 r = SCM_NONE, b = SCM_NONE;
    // Each written channel is looked up separately, and one failure or one differing block rejects
    // the sample. With dstReg 8 and written mask 0b0101, registers 8 and 10 must both have their
    // uses in the same block.
    for (u32 k = 0; k < 4; ++k) {
        if (!(written & (1u << k)))
            continue;
        u32 rk = SCM_NONE, bk = SCM_NONE;
        if (!scmUsageInSameOneNoDefBlock(sh, x, &rk, &bk, channelReg(x->dstReg, k)))
            return 0;
        if (r != SCM_NONE && (rk != r || bk != b))
            return 0;
        r = rk;
        b = bk;
    }
    // A sample that writes no channel never sets r, so it is not moved.
    if (r == SCM_NONE)
        return 0;
    *routine = r;
    *block = b;
    return 1;
}

namespace {

// The sample can move: nothing it reads but its coordinates changes on the
// way (those get a copy), and nothing ties it to its neighbours.
bool movable(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* x, const MIR_INST_KRV* until) {
    (void)sh;
    if ((x->mirFlags & SCM_MIRF_GROUP_NEXT) || (x->prev != nullptr && (x->prev->mirFlags & SCM_MIRF_GROUP_NEXT)) ||
        (x->mirFlags2 & (SCM_MIRF2_REL_RESOURCE | SCM_MIRF2_REL_SAMPLER)) || x->pred[SCM_PRED_GUARD].valid ||
        x->opcode == EU_OP_SAMP_EX || x->dstKind != SCM_MK_R)
        return false;
    for (u32 s = 0; s < 3; ++s) {
        if (!scmMirReadsSlot_krv(x->opcode, s))
            continue;
        const MIR_SRC_REG& src = x->src[s];
        // Tested before slot 0 is skipped, so these operand kinds rule out the move for
        // coordinates too.
        if (src.kind == SCM_MK_R_I || src.kind == SCM_MK_R_XS || src.kind == SCM_MK_P)
            return false;
        // Changed coordinates are no obstacle, because the caller copies them. Slots 1 and 2 get
        // no copy, so a write to any channel of their register on the way refuses the move.
        if (s == 0 || src.kind != SCM_MK_R)
            continue;
        for (u32 k = 0; k < 4; ++k)
            if (scmCheckDefExistInMir(x->next, until, channelReg(src.regNum, k), SCM_MK_R))
                return false;
    }
    return true;
}

}  // namespace

i32 scmSampleToBranch_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || s->defs == nullptr || s->defs->defs == nullptr)
        return SCM_OK;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    i32 status = SCM_OK;
    for (u32 r = 0; r < sh->routineCount && status >= 0; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        for (u32 bi = 2; rt->blocks != nullptr && bi < rt->blockCapacity && rt->blocks[bi].used && status >= 0; ++bi) {
            BASIC_BLOCK* c = &rt->blocks[bi];
            if (c->unreachable || c->firstMir == nullptr || c->loopDepth != 0)
                continue;
            MIR_INST_KRV* x = c->lastMir;
            // The branch or jump that closes the block is stepped over; a block holding nothing
            // else leaves x null and is skipped.
            if ((x->opcode & SCM_EUA_BRANCH) || x->opcode == EU_OP_JUMP)
                x = x == c->firstMir ? nullptr : x->prev;
            // Walking backwards keeps the order of samples sunk into the same block: the later one
            // goes to the front first, then the earlier one lands ahead of it. The block's first
            // instruction is not considered, so c->firstMir needs no update when x is unlinked.
            while (x != nullptr && x != c->firstMir && status >= 0) {
                MIR_INST_KRV* before = x->prev;
                u32 tr = SCM_NONE, tb = SCM_NONE;
                BASIC_BLOCK* t = nullptr;
                if ((x->opcode & SCM_EUA_SAMPLE) && scmUsageInSameNoDefBlock(sh, x, &tr, &tb) && tr == r &&
                    (t = scmGetBlock_krv(sh, tr, tb)) != nullptr && t->firstMir != nullptr &&
                    t->flowType != SCM_FLOW_LOOP && t->flowType != SCM_FLOW_ENDLOOP && t->loopDepth == 0 &&
                    movable(sh, x, t->firstMir)) {
                    // Coordinates written again on the way: read a copy taken here.
                    const u32 chans = readChannels(x);
                    bool redefined = false;
                    for (u32 k = 0; k < 4 && x->src[0].kind == SCM_MK_R; ++k)
                        redefined = redefined || ((chans & (1u << k)) &&
                                                  scmCheckDefExistInMir(x->next, t->firstMir,
                                                                        channelReg(x->src[0].regNum, k), SCM_MK_R));
                    if (redefined) {
                        MIR_INST_KRV* cursor = x;
                        if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 1) != SCM_OK || cursor == x) {
                            // Nothing moves any more; the samples moved so far are right where they are.
                            sh->compileStatus |= SCM_STATUS_OUT_OF_MEMORY;
                            status = SCM_E_OUTOFMEMORY;
                            // This leaves only the inner loop; the negative status then stops both
                            // outer loops.
                            break;
                        }
                        const u32 temp = 4u * (++scmPassTempCounter(s)) - SCM_PASS_TEMP_BIAS;
                        cursor->opcode = EU_OP_FMOV;
                        // The copy keeps the starting channel of the original operand, so the
                        // wrapping channel numbering matches. Coordinates starting at register 9
                        // go to temp + 1.
                        cursor->dstReg = temp + (x->src[0].regNum & 3u);
                        cursor->dstKind = SCM_MK_R;
                        cursor->dstResultMod = 0;
                        cursor->dstShift = 0;
                        cursor->dstIndexReg = 0xFFFF;
                        cursor->src[0] = x->src[0];
                        cursor->src[0].chanBits &= static_cast<u8>(~SCM_CHAN_LOADS_MASK);
                        cursor->auxValue = scmMask2Repeat_krv(chans);
                        x->src[0].regNum = temp + (x->src[0].regNum & 3u);
                        x->src[0].kind = SCM_MK_R;
                        // The copy took over the modifier along with the source, so leaving it
                        // here would apply it twice.
                        x->src[0].modifier = 0;
                        before = cursor->prev;
                    }
                    // Into the front of T.
                    MIR_INST_KRV* oldFirst = t->firstMir;
                    // Must happen while x->prev still points into this block.
                    if (c->lastMir == x)
                        c->lastMir = x->prev;
                    if (x->prev != nullptr)
                        x->prev->next = x->next;
                    if (x->next != nullptr)
                        x->next->prev = x->prev;
                    // Read only after x is unlinked: if x stood directly before oldFirst,
                    // oldFirst->prev has just changed from x to x's old neighbour, and an earlier
                    // read would link x to itself.
                    x->prev = oldFirst->prev;
                    x->next = oldFirst;
                    if (oldFirst->prev != nullptr)
                        oldFirst->prev->next = x;
                    oldFirst->prev = x;
                    // The usage checks compare these indices, so they must name the new block
                    // before further samples are examined.
                    x->routineIndex = tr;
                    x->blockIndex = tb;
                    t->firstMir = x;
                    // The branch target mark belongs to the first instruction of the block, so it
                    // passes to x. The predecessor's branch is redirected only if it pointed at
                    // the old first instruction; otherwise it would jump past the sample.
                    if (oldFirst->mirFlags & SCM_MIRF_BRANCH_TARGET) {
                        x->mirFlags |= SCM_MIRF_BRANCH_TARGET;
                        oldFirst->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
                        BASIC_BLOCK* p = scmGetBlock_krv(sh, tr, t->pred[0]);
                        if (p != nullptr && p->lastMir != nullptr && p->lastMir->branchTarget == oldFirst)
                            p->lastMir->branchTarget = x;
                    }
                    s->deadPassFlags |= SCM_DCE_SAMPLE_MOVED;
                }
                x = before;
            }
        }
    }
    return status;
}
