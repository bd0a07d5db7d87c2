/*
 * Collects MIR instructions in one list per routine, joins the lists into a shader program, runs
 * the block and flow-graph builders over it and checks what they built. Instructions enter their
 * routine's list as they are created, and link() has to follow the last of them, because that is
 * where the chain, the routine bounds and the call interfaces are set. buildAll then fills the
 * block records that checkFlow and the reference walks read. Both walks use the blocks' visited
 * marks as shared state.
 */
#include "kit/flow_kit.h"

#include <cstdio>
#include <cstdlib>
#include <set>

namespace scmkit {

// The record comes from the shader and the list stores only its pointer, so it outlives the
// FlowProgram. Running out of records aborts the test, and a routine index beyond the
// constructor's routine count throws from at().
MIR_INST_KRV* FlowProgram::emit(uint32_t r, uint32_t opcode, uint32_t flowType) {
    MIR_INST_KRV* m = scmGetMirInstFromFree_krv(sh_);
    if (m == nullptr)
        std::abort();
    scmInitMirInst_krv(m);
    m->opcode = opcode;
    m->instClass = flowType;
    m->routineIndex = r;
    m->blockIndex = SCM_NONE;
    m->auxValue = 0;
    m->dstIndexReg = 0xFFFF;
    for (MIR_SRC_REG& s : m->src) {
        s.indexReg = 0xFFFF;
        s.kind = SCM_MK_IMM;
    }
    lists_.at(r).push_back(m);
    return m;
}

MIR_INST_KRV* FlowProgram::alu(uint32_t r, uint32_t dst, uint32_t src0, uint32_t src1) {
    // Leaving out src1 selects the one-source MOV: alu(0, 8, 4) copies r4 to r8, while alu(0, 8,
    // 4, 5) adds r4 and r5.
    MIR_INST_KRV* m = emit(r, src1 == SCM_NONE ? EU_OP_MOV : EU_OP_FADD);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::reg(src0);
    if (src1 != SCM_NONE)
        m->src[1] = MirKit::reg(src1);
    return m;
}

MIR_INST_KRV* FlowProgram::branch(uint32_t r, uint32_t opcode, uint32_t flowType, MIR_INST_KRV* target) {
    MIR_INST_KRV* m = emit(r, opcode, flowType);
    m->branchTarget = target;
    m->compareMode = SCM_CMP_ALWAYS;
    return m;
}

MIR_INST_KRV* FlowProgram::movImm(uint32_t r, uint32_t dst, uint32_t value) {
    MIR_INST_KRV* m = emit(r, EU_OP_MOVIMM);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::imm(value);
    return m;
}

MIR_INST_KRV* FlowProgram::cond(uint32_t r, uint32_t flowType, uint32_t reg, uint32_t cmp, uint32_t value) {
    // The target stays null here and has to be set before link(), which marks only the targets it
    // finds at that time.
    MIR_INST_KRV* b = branch(r, EU_OP_IB, flowType, nullptr);
    b->compareMode = cmp;
    b->src[0] = MirKit::reg(reg);
    b->src[1] = MirKit::imm(value);
    return b;
}

MIR_INST_KRV* FlowProgram::call(uint32_t r, uint32_t callee, bool conditional) {
    MIR_INST_KRV* m = emit(r, EU_OP_IBL, conditional ? SCM_FLOW_CALL_COND : SCM_FLOW_CALL);
    m->targetInterface = callee;
    m->callSite = 0;
    m->compareMode = SCM_CMP_ALWAYS;
    callees_.push_back(callee);
    return m;
}

void FlowProgram::link() {
    SCM_SHADER_INFO_KRV* sh = sh_;
    // Kept across routines so that the chain crosses their borders: lists {a, b}, {} and {c} link
    // as a, b, c, and the empty routine gets null bounds.
    MIR_INST_KRV* prev = nullptr;
    for (uint32_t r = 0; r < lists_.size(); ++r) {
        ROUTINE_KRV* rt = &sh->compileState->routines[r];
        rt->label = r;
        rt->firstMir = lists_[r].empty() ? nullptr : lists_[r].front();
        rt->lastMir = lists_[r].empty() ? nullptr : lists_[r].back();
        for (MIR_INST_KRV* m : lists_[r]) {
            m->prev = prev;
            m->next = nullptr;
            if (prev != nullptr)
                prev->next = m;
            prev = m;
            // Classes from SCM_FLOW_CALL to SCM_FLOW_RET are left out, so their targets are not
            // marked as jump targets here. The target may lie further down the chain, since only
            // its flags are touched.
            if (m->branchTarget != nullptr && (m->instClass < SCM_FLOW_CALL || m->instClass > SCM_FLOW_RET))
                m->branchTarget->mirFlags |= SCM_MIRF_BRANCH_TARGET;
        }
    }
    sh->compileState->mirBase = lists_.empty() || lists_[0].empty() ? nullptr : lists_[0].front();
    // Plain calls go through one-body interfaces: label base 0, so interface,
    // table and body L belong to the routine with label L.
    for (uint32_t c : callees_)
        if (!scmSimpleCallInterface_krv(sh, c))
            std::abort();
}

// Conversion and merging work on the instructions the existing blocks describe, so blocks and
// graphs are built anew afterwards. Only negative results count as failures; a positive one is
// dropped and SCM_OK returned.
int32_t ifConvertAndRebuild(SCM_SHADER_INFO_KRV* sh) {
    scmClearMIRPred_krv(sh);
    int32_t r = scmIfConversion_krv(sh);
    if (r < 0)
        return r;
    for (uint32_t i = 0; i < sh->routineCount; ++i)
        if ((r = scmMergePredicates_krv(sh, i)) < 0)
            return r;
    scmDestroyCallGraph_krv(sh);
    for (uint32_t i = 0; i < sh->routineCount; ++i) {
        if ((r = static_cast<int32_t>(scmBuildBasicBlocks_krv(sh, i, 1))) < 0)
            return r;
        if ((r = static_cast<int32_t>(scmBuildFlowGraph_krv(sh, i))) < 0)
            return r;
    }
    return SCM_OK;
}

int32_t buildAll(SCM_SHADER_INFO_KRV* sh, int32_t mode, bool removeRoutines) {
    scmDestroyCallGraph_krv(sh);
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        int32_t e = scmBuildBasicBlocks_krv(sh, r, mode);
        if (e != SCM_OK)
            return e;
    }
    if (removeRoutines && sh->routineCount > 1)
        (void)scmRemoveUnreachableRoutines_krv(sh);
    // The count is read again after the removal, so graphs are built only for the routines the
    // shader still has.
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        int32_t e = scmBuildFlowGraph_krv(sh, r);
        if (e != SCM_OK)
            return e;
    }
    return SCM_OK;
}

// Gathers problems instead of stopping at the first, and changes nothing in the shader, so it can
// run after any build.
std::string checkFlow(SCM_SHADER_INFO_KRV* sh, uint32_t r) {
    char buf[160];
    std::string out;
    auto fail = [&](const char* fmt, uint32_t a, uint32_t b = 0) {
        std::snprintf(buf, sizeof(buf), fmt, a, b);
        out += "routine " + std::to_string(r) + ": " + buf + "\n";
    };
    ROUTINE_KRV* rt = &sh->compileState->routines[r];
    BASIC_BLOCK* bl = rt->blocks;
    uint32_t end = 0;
    // Used records must be contiguous from index 0; the first unused one ends the scan, and the
    // capacity bounds it when none is left.
    while (end < rt->blockCapacity && bl[end].used)
        end++;
    if (end >= rt->blockCapacity)
        fail("no spare unused record after the last block (%u records)", rt->blockCapacity);
    // Blocks 0 and 1 are not part of blockCount, so a count of 3 needs 5 used records, and
    // instruction ranges start at block 2. A routine without instructions skips this test.
    if (rt->firstMir != nullptr && end != rt->blockCount + 2)
        fail("block count %u but %u used records", rt->blockCount, end);
    for (uint32_t b = 0; b < end; ++b) {
        for (uint32_t k = 0; k < 2; ++k) {
            uint32_t s = bl[b].succ[k];
            if (s == SCM_NONE)
                continue;
            if (s >= end) {
                fail("block %u has successor %u outside the used blocks", b, s);
                continue;
            }
            // Entries are counted, not just looked up: a block whose two successor slots both name
            // block 5 must appear twice among the predecessors of 5.
            uint32_t inSucc = 0, inPred = 0;
            for (uint32_t j = 0; j < 2; ++j)
                inSucc += bl[b].succ[j] == s ? 1u : 0u;
            for (uint32_t p = 0; p < SCM_BLOCK_PRED_SLOTS; ++p)
                inPred += bl[s].pred[p] == b ? 1u : 0u;
            if (inSucc != inPred && !bl[b].unreachable)
                fail("edge %u -> %u: successor and predecessor entries disagree", b, s);
        }
        // The opposite direction, needed because the loop above looks only at edges that exist and
        // would miss a predecessor entry without one.
        for (uint32_t p = 0; p < SCM_BLOCK_PRED_SLOTS; ++p) {
            uint32_t q = bl[b].pred[p];
            if (q == SCM_NONE)
                continue;
            if (q >= end || (bl[q].succ[0] != b && bl[q].succ[1] != b))
                fail("block %u names predecessor %u that has no edge to it", b, q);
        }
    }
    // Block ranges tile the routine's list in order; every instruction is stamped.
    MIR_INST_KRV* m = rt->firstMir;
    for (uint32_t b = 2; b < end; ++b) {
        if (bl[b].firstMir == nullptr) {
            if (!bl[b].unreachable)
                fail("block %u is empty but reachable", b);
            continue;
        }
        // After a mismatch the walk goes on from this block's own first instruction, so one gap
        // does not make each later block fail.
        if (bl[b].firstMir != m)
            fail("block %u does not start where block %u ended", b, b - 1);
        for (m = bl[b].firstMir; m != nullptr; m = m->next) {
            // The message shows only block numbers; if both are the same, the routine index was
            // the wrong one.
            if (m->routineIndex != r || m->blockIndex != b)
                fail("an instruction of block %u is stamped with block %u", b, m->blockIndex);
            if (m == bl[b].lastMir)
                break;
        }
        if (m == nullptr) {
            fail("block %u runs past the end of the list", b);
            break;
        }
        MIR_INST_KRV* last = bl[b].lastMir;
        if (last->branchTarget != nullptr && (last->instClass < SCM_FLOW_CALL || last->instClass > SCM_FLOW_RET) &&
            (last->opcode & SCM_EUA_BRANCH)) {
            // Read as signed so that a negative index fails the first test, before the casts and
            // the array access.
            int32_t t = last->branchTargetBlock;
            if (t < 2 || static_cast<uint32_t>(t) >= end || bl[t].firstMir != last->branchTarget ||
                last->branchTarget->blockIndex != static_cast<uint32_t>(t))
                fail("block %u: target block index %u does not match its target instruction", b,
                     static_cast<uint32_t>(t));
        }
        m = last->next;
        // The chain continues into the next routine, so the expected start is cleared at this
        // routine's last instruction; a further non-empty block is then reported.
        if (last == rt->lastMir)
            m = nullptr;
    }
    return out;
}

std::string checkAllFlow(SCM_SHADER_INFO_KRV* sh) {
    std::string out;
    for (uint32_t r = 0; r < sh->routineCount; ++r)
        out += checkFlow(sh, r);
    return out;
}

// The visited marks must be clear on entry, and out is appended to. Marking before descending ends
// the recursion on loops. With edges 2 to 3 and 4, and 3 and 4 both to 5, the order is 2, 3, 5, 4.
void referencePreOrder(BASIC_BLOCK* blocks, uint32_t b, std::vector<uint32_t>& out) {
    blocks[b].visited = 1;
    out.push_back(b);
    for (uint32_t k = 0; k < 2; ++k) {
        uint32_t s = blocks[b].succ[k];
        if (s != SCM_NONE && !blocks[s].visited)
            referencePreOrder(blocks, s, out);
    }
}

// The same graph gives 5, 3, 4, 2 here. The marks must be cleared again after a pre-order walk, or
// only the start block is listed.
void referencePostOrder(BASIC_BLOCK* blocks, uint32_t b, std::vector<uint32_t>& out) {
    blocks[b].visited = 1;
    for (uint32_t k = 0; k < 2; ++k) {
        uint32_t s = blocks[b].succ[k];
        if (s != SCM_NONE && !blocks[s].visited)
            referencePostOrder(blocks, s, out);
    }
    out.push_back(b);
}

}  // namespace scmkit
