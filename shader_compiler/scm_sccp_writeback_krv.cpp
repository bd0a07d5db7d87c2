// Shader compiler: writing the results of constant propagation back into the
// MIR. Constant instructions become moves of immediates or of constant
// registers, constant sources become immediates or constant-register
// sources, and branches with a known condition go together with the code
// they skip.
//
// Code is deleted only when nothing outside it branches into it; a branch
// whose skipped code is entered from elsewhere stays (and counts as live).
// The moves an instruction needs are all made before it is rewritten, so an
// exhausted pool leaves it as it was.
#include <cstring>

#include "scm_ssa.h"

namespace {

// Turns solved lattice cells into rewritten instructions, one routine and one block at a time. The
// driver, scmLatticeValuePropToSsaGraph_krv, hands a compare branch with a constant cell to
// scmRemoveBranch_krv. For other instructions planOf chooses between full replacement, by
// rewriteConstant or rewriteDrawTime, and rewriteSources, which changes operands only. The cells
// must be filled before the walk, since nothing here computes them. Branches that stay are
// counted, and the count decides whether ifConvert survives.
SCM_COMPILE_STATE_KRV* st(SCM_SHADER_INFO_KRV* sh) { return sh->compileState; }


bool inRange(u32 lo, u32 v, u32 hi) { return v >= lo && v <= hi; }
u32 lo16(const MIR_INST_KRV* m) { return scmEuOp16(m->opcode); }
bool isCompareBranch(const MIR_INST_KRV* m) { return inRange(0x1910, lo16(m), 0x1914); }
bool isBranch(const MIR_INST_KRV* m) { return inRange(0x1900, lo16(m), 0x1923); }
bool isMac(u32 lo) { return lo == 0x0802 || lo == 0x0882 || lo == 0x0883; }
bool isImul32Family(u32 lo) { return (lo & ~0x100u) == 0x0400; }
// Clamped to 3 because the result indexes the four lattice channels and bounds the use of made[3]
// in rewriteConstant; an auxValue of 6 gives 3.
u32 repeatOf(const MIR_INST_KRV* m) { return m->auxValue > 3 ? 3 : m->auxValue; }

SCCP_LATTICE_CELL_KRV* cellOf(const MIR_INST_KRV* m, u32 c) {
    return reinterpret_cast<SCCP_LATTICE_CELL_KRV*>(m->lattice[c]);
}

bool skipped(const MIR_INST_KRV* m, const MIR_INST_KRV* prev) {
    const u32 lo = lo16(m);
    if (inRange(0x1800, lo, 0x1808) || inRange(0x180A, lo, 0x180D) || m->opcode == EU_OP_CULLKILL ||
        m->opcode == EU_OP_SWAPIDX || m->opcode == EU_OP_DEALI || m->opcode == EU_OP_BLI ||
        (m->mirFlags2 & SCM_MIRF2_PINNED_CONST) || (m->mirFlags & (SCM_MIRF_GROUP_NEXT | SCM_MIRF_SET_CC)))
        return true;
    // Looks one instruction back, so whatever follows a SCM_MIRF_JUMP_TO_TARGET instruction is
    // left alone too. This works because the driver records skipped instructions as prev as well.
    return prev != nullptr && (prev->mirFlags & SCM_MIRF_JUMP_TO_TARGET);
}

// The instructions from `from` up to (not including) `to` in list order;
// false when `to` does not follow.
bool collectRange(MIR_INST_KRV* from, MIR_INST_KRV* to, u32 routine, MIR_INST_KRV** out, u32* count, u32 cap) {
    *count = 0;
    // `from` itself lands in out[0], so callers that keep the starting branch pass range + 1 and
    // count - 1. A target lying before `from` is not met: the walk ends at another routine, the
    // cap or the end of the list and gives false.
    for (MIR_INST_KRV* m = from; m != nullptr; m = m->next) {
        if (m == to)
            return true;
        if (m->routineIndex != routine || *count >= cap)
            return false;
        out[(*count)++] = m;
    }
    return false;
}

// True when a branch of the routine outside [first, end) targets an
// instruction inside it (the range is entered from elsewhere).
bool enteredFromOutside(SCM_SHADER_INFO_KRV* sh, u32 routine, MIR_INST_KRV** range, u32 count,
                        const MIR_INST_KRV* ignore) {
    ROUTINE_KRV* rt = &st(sh)->routines[routine];
    auto inside = [&](const MIR_INST_KRV* x) {
        for (u32 i = 0; i < count; ++i)
            if (range[i] == x)
                return true;
        return false;
    };
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
        // `ignore` is the branch being removed, whose own jump into the range must not keep the
        // range alive. Instructions of the call-to-return classes are exempt from this test, but
        // not from the loopBackBranch test below.
        if (m != ignore && !inside(m) && m->branchTarget != nullptr && inside(m->branchTarget) &&
            !(m->instClass >= SCM_FLOW_CALL && m->instClass <= SCM_FLOW_RET))
            return true;
        if (m != ignore && !inside(m) && m->loopBackBranch != nullptr && inside(m->loopBackBranch))
            return true;
        if (m == rt->lastMir)
            break;
    }
    for (u32 i = 0; i < count; ++i)
        if (range[i] == rt->lastMir || range[i]->instClass == SCM_FLOW_ROUTINE_END)
            return true;   // never delete the routine's end
    return false;
}

// Works from the collected pointers instead of following next, so unlinking one instruction cannot
// lose those after it. The block is looked up for each instruction because a range may cross
// blocks.
void deleteRange(SCM_SHADER_INFO_KRV* sh, u32 routine, MIR_INST_KRV** range, u32 count) {
    ROUTINE_KRV* rt = &st(sh)->routines[routine];
    for (u32 i = 0; i < count; ++i) {
        MIR_INST_KRV* m = range[i];
        BASIC_BLOCK* bb = m->blockIndex < rt->blockCapacity ? &rt->blocks[m->blockIndex] : nullptr;
        scmDeleteMirInst_krv(sh, routine, bb, m);
    }
}

MIR_INST_KRV* firstOfBlock(SCM_SHADER_INFO_KRV* sh, u32 routine, const MIR_INST_KRV* branch) {
    ROUTINE_KRV* rt = &st(sh)->routines[routine];
    if (branch->branchTarget != nullptr)
        return branch->branchTarget;
    const i32 tb = branch->branchTargetBlock;
    if (tb < 0 || static_cast<u32>(tb) >= scmSsaUsedBlocks_krv(rt))
        return nullptr;
    return rt->blocks[tb].firstMir;
}

}  // namespace

// `value` is the known outcome, nonzero meaning that the jump is taken. Returns 1 when the branch
// was removed or settled, 0 when it has to stay, and an error code when the buffer cannot be
// allocated. After a 1, br may be deleted, so the caller must not touch it again.
i32 scmRemoveBranch_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* br, int value) {
    const u32 r = br->routineIndex;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
    if (rt == nullptr)
        return 0;
    const u32 cap = 1u << 20;
    u32 count = 0;
    void* mem = nullptr;
    // The range buffer: at most the routine's instructions.
    u32 total = 0;
    // The total sizes the buffer and is later the cap given to collectRange, so a range cannot
    // overrun it even when this count stops early at 1 << 20.
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr && total < cap; m = m->next) {
        total++;
        if (m == rt->lastMir)
            break;
    }
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, (total + 1) * sizeof(MIR_INST_KRV*), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    MIR_INST_KRV** range = static_cast<MIR_INST_KRV**>(mem);
    BASIC_BLOCK* bb = br->blockIndex < rt->blockCapacity ? &rt->blocks[br->blockIndex] : nullptr;
    i32 removed = 0;
    switch (br->instClass) {
    case SCM_FLOW_IF_BOOL: case SCM_FLOW_IF_KEEP: case SCM_FLOW_IF_CMP: case SCM_FLOW_IF_PRED: case SCM_FLOW_SWITCH: {
        MIR_INST_KRV* target = firstOfBlock(sh, r, br);
        if (target == nullptr)
            break;
        if (value != 0) {
            // Always taken: the code it skips goes when nothing else enters it.
            if (!collectRange(br, target, r, range, &count, total) ||
                enteredFromOutside(sh, r, range + 1, count - 1, br))
                break;
            deleteRange(sh, r, range + 1, count - 1);
            scmDeleteMirInst_krv(sh, r, bb, br);
            removed = 1;
        } else {
            // Never taken: the branch goes, and with a forward target the ELSE
            // part that only it entered.
            MIR_INST_KRV* elseJump = target->prev;
            // The ELSE jump is expected directly before the branch's target. With IF, A, ELSE, B,
            // join, this first collectRange only confirms that the target lies ahead; the next one
            // refills range with ELSE and B.
            if (collectRange(br, target, r, range, &count, total) && elseJump != nullptr && elseJump != br &&
                elseJump->instClass == SCM_FLOW_ELSE) {
                MIR_INST_KRV* join = firstOfBlock(sh, r, elseJump);
                // Entry 0 is the ELSE jump, which is deleted along with B, while the entry test
                // covers B alone. If something else enters B, both stay and br is still deleted,
                // because A then jumps over B through ELSE.
                if (join != nullptr && collectRange(elseJump, join, r, range, &count, total) &&
                    !enteredFromOutside(sh, r, range + 1, count - 1, br))
                    deleteRange(sh, r, range, count);
            }
            scmDeleteMirInst_krv(sh, r, bb, br);
            removed = 1;
        }
        break;
    }
    case SCM_FLOW_LOOP: case SCM_FLOW_REP: {
        // The loop stays and nothing is deleted, yet the result is 1, so the driver does not count
        // it as a live branch.
        if (value == 0) {
            br->compareMode = SCM_CMP_NONE;
            removed = 1;
            break;
        }
        MIR_INST_KRV* target = firstOfBlock(sh, r, br);
        if (target == nullptr || !collectRange(br, target, r, range, &count, total) ||
            enteredFromOutside(sh, r, range + 1, count - 1, br))
            break;
        deleteRange(sh, r, range + 1, count - 1);
        scmDeleteMirInst_krv(sh, r, bb, br);
        removed = 1;
        break;
    }
    case SCM_FLOW_CALL: case SCM_FLOW_CALL_COND:
        if (value != 0) {
            br->compareMode = SCM_CMP_ALWAYS;
            br->instClass = SCM_FLOW_CALL;
        } else {
            scmDeleteMirInst_krv(sh, r, bb, br);
        }
        removed = 1;
        break;
    default: break;
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return removed;
}

// Hands one channel's cell to another instruction: both point to it afterwards, and cell->def
// names the new one. The old lattice pointer is left for the caller to clear, as rewriteConstant
// does once its channels have moved.
void scmUpdateSSAEage_krv(MIR_INST_KRV* oldInst, u32 oldChannel, MIR_INST_KRV* newInst, u32 newChannel) {
    SCCP_LATTICE_CELL_KRV* cell = cellOf(oldInst, oldChannel);
    newInst->lattice[newChannel] = oldInst->lattice[oldChannel];
    if (cell != nullptr)
        cell->def = newInst;
}

namespace {

// Both flags start true and are only cleared, so one unsuitable channel settles the matter. The
// channel count keeps an instruction with no channels from passing as constant.
struct Plan {
    bool allConst = true, allDraw = true;
    u32 channels = 0;
};

Plan planOf(const MIR_INST_KRV* m) {
    Plan p;
    const u32 mask = scmSccpLatticeChannels_krv(m);
    for (u32 c = 0; c < 4; ++c) {
        if ((mask & (1u << c)) == 0)
            continue;
        const SCCP_LATTICE_CELL_KRV* cell = cellOf(m, c);
        p.channels++;
        if (cell == nullptr || !cell->visited) {
            p.allConst = p.allDraw = false;
            continue;
        }
        if (cell->latticeValue.state != SCCP_CONSTANT)
            p.allConst = false;
        if (cell->latticeValue.state != SCCP_DRAWTIME)
            p.allDraw = false;
    }
    if (p.channels == 0)
        p.allConst = p.allDraw = false;
    if (p.allDraw) {
        // One constant-register move can stand for all channels only if channel c holds the
        // register scmSsaChannelReg_krv derives from channel 0's, with the same modifier. A masked
        // channel's cell cannot be null here, because a missing one has already cleared allDraw.
        const SCCP_LATTICE_CELL_KRV* c0 = cellOf(m, 0);
        if (c0 == nullptr) {
            p.allDraw = false;
        } else {
            for (u32 c = 1; c < 4; ++c) {
                const SCCP_LATTICE_CELL_KRV* cc = cellOf(m, c);
                if ((mask & (1u << c)) &&
                    (cc->latticeValue.value != scmSsaChannelReg_krv(c0->latticeValue.value, c) ||
                     cc->latticeValue.modifier != c0->latticeValue.modifier))
                    p.allDraw = false;
            }
        }
    }
    return p;
}

// Keeps the destination, write mask and predicates, and resets what belonged to the old operation:
// a leftover shift, result modifier or repeat would alter the moved value. Callers that need one
// of these set it again afterwards.
void makeMove(MIR_INST_KRV* m, u32 kind, u32 value) {
    m->opcode = EU_OP_FMOV;
    m->dstResultMod = 0;
    m->dstShift = 0;
    m->srcSwapped = 0;
    m->auxValue = 0;
    m->mirFlags &= ~SCM_MIRF_SIGNED;
    std::memset(&m->src[1], 0, sizeof(m->src[1]) * 2);
    m->src[1].indexReg = m->src[2].indexReg = 0xFFFF;
    MIR_SRC_REG& s = m->src[0];
    std::memset(&s, 0, sizeof(s));
    s.indexReg = 0xFFFF;
    s.kind = kind;
    s.regNum = value;
}

// Rewrites an instruction whose every channel is a constant.
i32 rewriteConstant(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, MIR_INST_KRV** last) {
    const u32 lo = lo16(m);
    const u32 rep = repeatOf(m);
    *last = m;
    // For these operations only the last repeat's value ends up in the destination, so a single
    // move is enough: opcode 0x0400 with auxValue 2 takes channel 2's constant. Cell 0 receives
    // that value too, since the move has only channel 0.
    if (isMac(lo) || (isImul32Family(lo) && rep >= 2)) {
        SCCP_LATTICE_CELL_KRV* lastCell = cellOf(m, rep);
        const u32 v = lastCell->latticeValue.value;
        makeMove(m, SCM_MK_IMM, v);
        if (cellOf(m, 0) != nullptr)
            cellOf(m, 0)->latticeValue = lastCell->latticeValue;
        return SCM_OK;
    }
    // Counts the moves needed besides the one m itself becomes. An ordinary instruction with
    // auxValue 3 needs three; the 0x0400 family gets here only with 0 or 1.
    const u32 extra = isImul32Family(lo) ? (rep >= 1 ? 1u : 0u) : rep;
    MIR_INST_KRV* made[3] = {nullptr, nullptr, nullptr};
    MIR_INST_KRV* cursor = m;
    // Each insertion advances cursor to the new instruction, so the moves follow m in channel
    // order. If the third insertion fails, made[0] and made[1] are deleted again.
    for (u32 c = 1; c <= extra; ++c) {
        if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 0) != SCM_OK) {
            for (u32 i = 1; i < c; ++i)
                scmDeleteMirInst_krv(sh, m->routineIndex, &st(sh)->routines[m->routineIndex].blocks[m->blockIndex],
                                     made[i - 1]);
            return SCM_E_OUTOFMEMORY;
        }
        made[c - 1] = cursor;
    }
    // The new moves are filled in before m, because they still read its destination, predicates
    // and cells.
    for (u32 c = 1; c <= extra; ++c) {
        MIR_INST_KRV* x = made[c - 1];
        x->dstReg = scmSsaChannelReg_krv(m->dstReg, c);
        x->dstKind = m->dstKind;
        x->dstIndexReg = 0xFFFF;
        x->dstWriteMask = m->dstWriteMask;
        makeMove(x, SCM_MK_IMM, cellOf(m, c)->latticeValue.value);
        for (u32 t = 0; t < SCM_PRED_SLOTS; ++t)
            x->pred[t] = m->pred[t];
        x->lattice[0] = nullptr;
        scmUpdateSSAEage_krv(m, c, x, 0);
        *last = x;
    }
    makeMove(m, SCM_MK_IMM, cellOf(m, 0)->latticeValue.value);
    for (u32 c = 1; c < 4; ++c)
        m->lattice[c] = nullptr;
    return SCM_OK;
}

// Needs no extra instructions and so cannot fail: auxValue is restored after makeMove clears it,
// and the one move repeats over the registers planOf matched. The saturate bit also has to go in
// after makeMove, which resets dstResultMod.
void rewriteDrawTime(MIR_INST_KRV* m) {
    const SCCP_LATTICE_CELL_KRV* c0 = cellOf(m, 0);
    u32 lastSat = 0;
    for (u32 c = 0; c < 4; ++c)
        if (cellOf(m, c) != nullptr)
            lastSat = cellOf(m, c)->latticeValue.saturate;
    const u32 rep = m->auxValue;
    const u32 reg = c0->latticeValue.value;
    const u32 mod = c0->latticeValue.modifier;
    makeMove(m, SCM_MK_CONST_SLOT, reg);
    m->auxValue = rep;
    m->src[0].modifier = (mod >= 1 && mod <= 3) ? mod : 0;
    m->constSrcIndex = 0;
    if (lastSat)
        m->dstResultMod |= 1u;
}

bool sourceSkipped(const MIR_INST_KRV* m, u32 k) {
    const u32 lo = lo16(m);
    const MIR_SRC_REG& s = m->src[k];
    if (s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS)
        return true;
    // A predicate operand (a SEL's selector, a predicate operation's source)
    // has no immediate form in the EU's words: a constant one stays a read
    // of the predicate its compare writes.
    if (s.kind == SCM_MK_P)
        return true;
    // The low opcode bit decides which operands may change: an odd opcode allows only source 2, an
    // even one sources 1 and 2.
    if (inRange(0x1120, lo, 0x11C0))   // SM_* operations
        return (m->opcode & 1u) ? k != 2 : k == 0;
    if (inRange(0x1810, lo, 0x18E0))
        return k != 2;
    if (inRange(0x1400, lo, 0x1441) || m->opcode == EU_OP_ITML || m->opcode == EU_OP_ITMS || inRange(0x1000, lo, 0x1007))
        return true;
    return s.kind == SCM_MK_R && s.regNum >= SCM_REG_INDEXED_BASE;
}

// Rewrites the sources of an instruction that keep its operation.
void rewriteSources(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) {
    // Opcode bits 17 and 18 each add one source, and opcode numbers below 0x400 have one more, so
    // such an opcode with both bits set has three.
    u32 n = ((m->opcode >> 17) & 1u) + ((m->opcode >> 18) & 1u);
    const u32 lo = lo16(m);
    if (lo < 0x400 || inRange(0x180A, lo, 0x180D))
        n++;
    if (isCompareBranch(m) && m->compareMode == SCM_CMP_ALWAYS)
        n = 0;
    const u32 rep = repeatOf(m);
    for (u32 k = 0; k < n && k < 3; ++k) {
        if (sourceSkipped(m, k))
            continue;
        bool allConst = true, allDraw = true, any = false;
        SCCP_LATTICE_VALUE_KRV first = {};
        u32 firstChan = 0;
        // Only channels the source really reads are compared, each relative to the first one read:
        // if that is channel 1, channel 2 must hold the register one channel further on. A missing
        // cell rules out both rewrites.
        for (u32 c = 0; c <= rep; ++c) {
            if (!scmSsaSourceReadsChannel_krv(m, k, c))
                continue;
            SCCP_LATTICE_CELL_KRV* cell = scmSccpSourceCell_krv(sh, m, k, c);
            if (cell == nullptr) {
                allConst = allDraw = false;
                break;
            }
            const SCCP_LATTICE_VALUE_KRV& v = cell->latticeValue;
            if (!any) {
                first = v;
                firstChan = c;
            }
            any = true;
            if (v.state != SCCP_CONSTANT)
                allConst = false;
            if (v.state != SCCP_DRAWTIME ||
                v.value != scmSsaChannelReg_krv(first.value, c - firstChan) || v.modifier != first.modifier)
                allDraw = false;
        }
        if (!any)
            continue;
        MIR_SRC_REG& s = m->src[k];
        // A source a definition reaches, or a constant slot the compiler filled.
        const bool reached = (s.ssaFlags & 0xFu) != 0;
        if (!reached && s.kind != SCM_MK_CONST_SLOT)
            continue;
        // Channel 0 must be the first one read, because regNum takes first.value without any
        // channel offset.
        if (allDraw && first.state == SCCP_DRAWTIME && reached && firstChan == 0) {
            s.kind = SCM_MK_CONST_SLOT;
            s.regNum = first.value;
            s.modifier = scmGetDrawTimeConstModifiers_krv(s.modifier, first.modifier);
            s.ssaFlags = 0;
            m->constSrcIndex = k;
            if (first.saturate)
                m->dstResultMod |= 1u;
        } else if (allConst && rep == 0) {
            // An immediate holds a single value, hence the condition that the instruction does not
            // repeat. The modifier is worked into the number before the memset erases it;
            // srcSwapped is folded in next and cleared, or the shift would apply twice.
            const bool integer = (m->opcode & SCM_EUA_INT_CLASS) != 0;
            u32 v = scmApplyConstSrcModifiersForChannel_krv(first.value, s.modifier, integer);
            if (k == 0 && (m->opcode & SCM_EUA_INTEGER) && m->srcSwapped != 0) {
                v = scmShiftConstSource0_krv(m->opcode, v, m->srcSwapped);
                m->srcSwapped = 0;
            }
            const u16 indexReg = s.indexReg;
            std::memset(&s, 0, sizeof(s));
            s.indexReg = indexReg;
            s.kind = SCM_MK_IMM;
            s.regNum = v;
        }
    }
}

}  // namespace

// Stops at the first error and returns it; rewrites made up to that point remain.
i32 scmLatticeValuePropToSsaGraph_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = st(sh);
    if (sh->routineCount == 0) {
        s->ifConvert = 0;
        return SCM_OK;
    }
    u32 liveBranches = 0;
    i32 result = SCM_OK;
    for (u32 r = 0; r < sh->routineCount && result == SCM_OK; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        const u32 n = scmSsaUsedBlocks_krv(rt);
        for (u32 b = 2; b < n && result == SCM_OK; ++b) {
            BASIC_BLOCK* bb = &rt->blocks[b];
            if (bb->unreachable || bb->firstMir == nullptr)
                continue;
            MIR_INST_KRV* stop = bb->lastMir != nullptr ? bb->lastMir->next : nullptr;
            MIR_INST_KRV* prev = nullptr;
            for (MIR_INST_KRV* m = bb->firstMir; m != nullptr && m != stop && result == SCM_OK;) {
                MIR_INST_KRV* next = m->next;
                if (m->blockIndex != b || m->routineIndex != r)
                    break;   // the block's instructions were deleted under us
                if (skipped(m, prev)) {
                    prev = m;
                    m = next;
                    continue;
                }
                if (isBranch(m)) {
                    // Branches other than compare branches get a null c0 and therefore count as
                    // live below. A compare branch whose cell was never visited is neither removed
                    // nor counted.
                    const SCCP_LATTICE_CELL_KRV* c0 = isCompareBranch(m) ? cellOf(m, 0) : nullptr;
                    const bool unconditional = isCompareBranch(m) && m->compareMode == SCM_CMP_ALWAYS;
                    if (c0 != nullptr && c0->visited && !unconditional && c0->latticeValue.state == SCCP_CONSTANT) {
                        const i32 rm = scmRemoveBranch_krv(sh, m, c0->latticeValue.value != 0);
                        if (rm < 0) {
                            result = rm;
                            break;
                        }
                        if (rm == 0)
                            liveBranches++;
                        else
                            s->stateFlags |= SCM_STF_BLOCKS_CHANGED;
                        break;   // the branch ends its block; removed code was in later blocks
                    }
                    if (!unconditional && (c0 == nullptr || c0->visited))
                        liveBranches++;
                    rewriteSources(sh, m);
                    prev = m;
                    m = next;
                    continue;
                }
                const Plan p = planOf(m);
                // Results of these destination kinds are not replaced by a move; such instructions
                // can still have their sources rewritten.
                const bool rewritable = (m->opcode & SCM_EUA_DST) && m->dstKind != SCM_MK_P && m->dstKind != SCM_MK_ADR &&
                                        m->dstKind != SCM_MK_R_I && m->dstKind != SCM_MK_R_XS;
                if (rewritable && p.allConst) {
                    MIR_INST_KRV* last = m;
                    const i32 e = rewriteConstant(sh, m, &last);
                    if (e != SCM_OK) {
                        result = e;
                        break;
                    }
                    prev = last;
                    // Resumes behind the new moves so that they are not examined again. The block
                    // may end with one of them, so both its last instruction and stop are checked.
                    m = last->next;
                    if (last == bb->lastMir || (stop != nullptr && m == stop))
                        break;
                    continue;
                }
                if (rewritable && p.allDraw) {
                    rewriteDrawTime(m);
                } else {
                    rewriteSources(sh, m);
                }
                prev = m;
                m = next;
            }
        }
    }
    // The count can only switch ifConvert off; a 0 on entry stays 0 even with live branches.
    if (s->ifConvert)
        s->ifConvert = liveBranches != 0 ? 1u : 0u;
    scmSsaContext_krv(sh)->sccp.liveBranches = liveBranches;
    return result;
}
