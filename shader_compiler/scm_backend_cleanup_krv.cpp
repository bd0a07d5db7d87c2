// Back-end clean-up on physical-register MIR: the early branch to the mask
// emission after writes of P7, copies that became no-ops inside combined
// groups, and the release mark on the last input load of vertex and
// geometry shaders.

#include "scm_controlflow.h"
#include "scm_encode.h"
#include "scm_regmap.h"
#include "scm_stages.h"

namespace {

constexpr u32 kP7 = 6144;

// Takes the first EMITMSK in routine order, then block order, then list order. The result is null
// when no reachable block has one, and the early-exit pass then changes nothing.
MIR_INST_KRV* firstEmitMask(SCM_SHADER_INFO_KRV* sh) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        // Block slots are numbered from 2, so the end is blockCount + 2, and blockCapacity bounds
        // the array: three blocks occupy slots 2, 3 and 4.
        for (u32 b = 2; b < rt->blockCount + 2 && b < rt->blockCapacity; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            if (!blk->used || blk->unreachable)
                continue;
            for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m->next) {
                if (m->opcode == EU_OP_EMITMSK)
                    return m;
                // The instruction list runs on past the block, so the walk has to end at lastMir
                // rather than at null.
                if (m == blk->lastMir)
                    break;
            }
        }
    }
    return nullptr;
}

}  // namespace

// Puts an IFALL on negated P7, aimed at the mask emission, behind writes of P7. Returns 0 when
// nothing was inserted, a negative code when rebuilding the blocks or the graph failed, and
// otherwise the flow graph's result.
i32 scmEarlyExitForP7_krv(SCM_SHADER_INFO_KRV* shader) {
    MIR_INST_KRV* emit = firstEmitMask(shader);
    if (emit == nullptr)
        return 0;
    i32 result = 0;
    for (u32 r = 0; r < shader->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(shader, r);
        // The exit branches to the mask emission of its own routine only: a
        // branch from a called routine into another one would leave the
        // call behind (its own mask emission skipped, the caller's rest run
        // on), and its offset crosses the routines' code. Without the exit
        // the code reaches the emission by its own way.
        if (rt == nullptr || r != emit->routineIndex)
            continue;
        bool inserted = false;
        for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
            if (m->dstKind != SCM_MK_P || m->dstReg != kP7 || m->opcode == EU_OP_IFALL)
                continue;
            // The count starts at the write itself, so the emission or the list's end within the
            // next four instructions rules out a branch. With three instructions between write and
            // emission none is inserted; with four there is one.
            bool near = false;
            MIR_INST_KRV* n = m;
            for (u32 i = 0; i < 5; ++i, n = n->next) {
                if (n == nullptr || n == emit) {
                    near = true;
                    break;
                }
            }
            if (near)
                continue;
            MIR_INST_KRV* at = m;
            if (scmInsertMirInst_krv(&at, shader, nullptr, 0) != SCM_OK) {
                scmNoteOutOfMemory_krv();
                continue;
            }
            at->opcode = EU_OP_IFALL;
            at->instClass = SCM_FLOW_EARLY_EXIT;
            at->src[0].kind = SCM_MK_P;
            at->src[0].regNum = kP7;
            at->src[0].modifier = SCM_MIRMOD_NEG;
            at->branchTarget = emit;
            // The flag keeps later passes from treating the emission as reached by fall-through
            // alone; the search for the last input load, for one, stops at it.
            emit->mirFlags |= SCM_MIRF_BRANCH_TARGET;
            if (rt->lastMir == m)
                rt->lastMir = at;
            inserted = true;
            // Stepping onto the new branch lets the loop go on with the instruction behind it.
            m = at;
        }
        if (!inserted)
            continue;
        // The inserted branches split blocks, so the blocks are rebuilt first and the flow graph
        // is then made from them.
        const i32 b = scmBuildBasicBlocks_krv(shader, r, 0);
        if (b < 0)
            return b;
        result = scmBuildFlowGraph_krv(shader, r);
        if (result < 0)
            return result;
    }
    return result;
}

// Tests only the form of a copy: a MOV or FMOV with no source modifier, shift or value-changing
// result, and both operands of one kind. Whether the operands are also one register is for
// scmCopyIsSameRegister_krv to find out.
bool scmQualifyingCopy_krv(const MIR_INST_KRV* m) {
    const MIR_SRC_REG& s = m->src[0];
    if (s.modifier != 0 || s.kind == SCM_MK_LR || m->dstKind == SCM_MK_LR)
        return false;
    if (m->opcode == EU_OP_MOV) {
        if (m->dstKind == SCM_MK_P && s.kind != SCM_MK_P)
            return false;
    } else if (m->opcode != EU_OP_FMOV || m->dstShift != 0) {
        return false;
    }
    const u32 rm = m->dstResultMod;
    // A copy that sets the condition flags does more than copy.
    return (rm == 0 || rm == 2 || rm == 16) && !(m->mirFlags & (SCM_MIRF_NO_COPY | SCM_MIRF_SET_CC)) &&
           m->dstKind != SCM_MK_R_I &&
           m->dstKind == s.kind && (s.chanBits & SCM_CHAN_LOADS_MASK) == 0;
}

// True for an instruction that is linked to its successor and not marked as joined. The last of a
// group has no such link, which is why callers ask about its predecessor.
bool scmIsGroupMember_krv(const MIR_INST_KRV* m) {
    return (m->mirFlags & SCM_MIRF_GROUP_NEXT) && !(m->mirFlags & SCM_MIRF_GROUP_JOINED);
}

// Compares the operands after mapping, since two different MIR numbers may land in one physical
// register. When both resolve, reg receives the source register even if the answer is false;
// peephole uses it in that case.
bool scmCopyIsSameRegister_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, RESOURCE_KRV* reg) {
    RESOURCE_REQ_KRV d = {m->dstKind, 0, m->dstReg, 0, m->dstReg & 3u, 0};
    RESOURCE_REQ_KRV s = {m->src[0].kind, 0, m->src[0].regNum, 0, m->src[0].regNum & 3u, 0};
    RESOURCE_KRV a = {}, b = {};
    if (!scmResolveMirToLirMapping_krv(sh, &d, m, 0, &a) || !scmResolveMirToLirMapping_krv(sh, &s, m, 1, &b))
        return false;
    *reg = b;
    return a.kind == b.kind && a.regNum == b.regNum;
}

void scmMakeNop_krv(MIR_INST_KRV* m) {
    m->opcode = EU_OP_NOP;
    m->src[0].kind = SCM_MK_IMM;
    // The auxiliary value moves into the immediate before it is cleared; the other order would
    // lose it.
    m->src[0].regNum = m->auxValue;
    m->auxValue = 0;
}

// Drops a no-op copy at either end of a group. The last member is tried first: once it is removed
// from a pair, the cleared link makes the test on the first member fail.
void scmRemoveCopyInstInCombine_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* first, MIR_INST_KRV* last) {
    if (first == nullptr || last == nullptr)
        return;
    RESOURCE_KRV reg = {};
    if (scmQualifyingCopy_krv(last) && last->prev != nullptr && scmIsGroupMember_krv(last->prev) &&
        scmCopyIsSameRegister_krv(shader, last, &reg)) {
        scmMakeNop_krv(last);
        // The predecessor becomes the group's end, so the new NOP stands outside it.
        last->prev->mirFlags &= ~(SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_END);
    }
    // The first member is dropped only from a group of two, where last is its direct successor.
    if (scmQualifyingCopy_krv(first) && scmIsGroupMember_krv(first) && first->next == last &&
        scmCopyIsSameRegister_krv(shader, first, &reg)) {
        scmMakeNop_krv(first);
        first->mirFlags &= ~(SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_END);
        if (last->opcode == EU_OP_NOP)
            return;
        const bool reads[3] = {(last->opcode & SCM_EUA_SRC0) != 0, (last->opcode & SCM_EUA_SRC1) != 0,
                               scmEuOp16(last->opcode) < 0x400u};
        // The NOP forwards nothing, so the sources of last that took the forwarded value now read
        // the physical register, which already holds it.
        for (u32 n = 0; n < 3; ++n) {
            MIR_SRC_REG& s = last->src[n];
            if (reads[n] && (s.kind == SCM_MK_IFWD || s.kind == SCM_MK_OPB)) {
                s.kind = SCM_MK_HW_R;
                s.regNum = reg.regNum;
            }
        }
    }
}

i32 scmReleaseILDData_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader) {
    (void)ci;
    const u32 type = scmShaderType_krv(shader);
    if (type != SCM_TYPE_VERTEX && type != SCM_TYPE_GEOMETRY)
        return 0;
    ROUTINE_KRV* rt = scmGetRoutine_krv(shader, 0);
    if (rt == nullptr)
        return 0;
    // Searches backwards for the last instruction that counts as a load or is a branch target; a
    // release placed ahead of either could come too early.
    MIR_INST_KRV* m = rt->lastMir;
    for (; m != nullptr; m = m->prev) {
        const u32 op = scmEuOp16(m->opcode);
        const bool stop = (op >= 0x1900 && op <= 0x1914) || op == 0x0CA5 || (op >= 0x1920 && op <= 0x1923) ||
                          (op >= 0x1100 && op <= 0x1103) || (op >= 0x1105 && op <= 0x1107) ||
                          (m->mirFlags & SCM_MIRF_BRANCH_TARGET);
        if (stop)
            break;
    }
    if (m == nullptr)
        return 0;
    if (m->opcode == EU_OP_ILD) {
        // The last load carries the release mark itself. Without such a load, an extra ILD is
        // added whose value 0x3000 includes the same 0x2000 bit.
        m->src[1].regNum |= 0x2000u;
        return 0;
    }
    MIR_INST_KRV* at = m;
    if (scmInsertMirInst_krv(&at, shader, nullptr, 0) != SCM_OK) {
        scmNoteOutOfMemory_krv();
        return 0;
    }
    at->opcode = EU_OP_ILD;
    at->dstKind = SCM_MK_R;
    at->dstReg = 0;
    at->src[0].kind = SCM_MK_IMM;
    at->src[0].regNum = 0;
    at->src[1].kind = SCM_MK_IMM;
    at->src[1].regNum = 0x3000u;
    // The added load must not inherit a predicate, or the release could be skipped.
    for (u32 t = 0; t < 3; ++t)
        at->pred[t].valid = 0;
    if (rt->lastMir == m)
        rt->lastMir = at;
    // Block and routine each keep their own last pointer, and both must move when the load was
    // added behind the old last instruction.
    BASIC_BLOCK* b = scmGetBlock_krv(shader, m->routineIndex, m->blockIndex);
    if (b != nullptr && b->lastMir == m)
        b->lastMir = at;
    return 0;
}
