// HIR and MIR instruction pools and lists: taking instructions from the pools,
// resetting and copying them, and the list edits that keep routine, block and
// branch-target bookkeeping right.

#include <cstddef>
#include <cstring>

#include "scm_internal.h"

// Looks a routine up by index. A null shader, a shader without compile state or routine table, and
// an index at or above routineCount all give null, so the list edits below can pass an
// instruction's routineIndex straight in and only have to test the result.
ROUTINE_KRV* scmGetRoutine_krv(SCM_SHADER_INFO_KRV* shader, u32 routine) {
    if (shader == nullptr || shader->compileState == nullptr || shader->compileState->routines == nullptr ||
        routine >= shader->routineCount)
        return nullptr;
    return &shader->compileState->routines[routine];
}

// The bound is blockCapacity, not the number of blocks in use, so the result may be a slot whose
// used flag is clear. Null comes back when the routine lookup fails, when the routine has no block
// array, or when the index is past the capacity.
BASIC_BLOCK* scmGetBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block) {
    ROUTINE_KRV* r = scmGetRoutine_krv(shader, routine);
    if (r == nullptr || r->blocks == nullptr || block >= r->blockCapacity)
        return nullptr;
    return &r->blocks[block];
}

// ---------------------------------------------------------------------------
// Pools and reset.
// ---------------------------------------------------------------------------
INSTR_DESCRIPTOR* scmGetHirInstFromFree_krv(SCM_SHADER_INFO_KRV* shader) {
    u32 index = 0;
    INSTR_DESCRIPTOR* h = static_cast<INSTR_DESCRIPTOR*>(scmGetNextMemoryElement_krv(&shader->hirPool, shader, &index));
    if (h == nullptr)
        return nullptr;
    // The pool element may hold old contents, so it is cleared first. The pool index has to be
    // stored after the clear, or it would be wiped.
    std::memset(h, 0, sizeof(*h));
    h->poolIndex = index;
    // The shader type is the upper half of the version token: a token of 0x00010050 gives 1.
    h->shaderType = shader->versionToken >> 16;
    h->shader = shader;
    h->sourceId = -1;
    h->instFlags = SCM_HIRF_FIELD_INIT << SCM_HIRF_FIELD_SHIFT;
    return h;
}

// Hands out a record that is all zero apart from its pool index. Zero is not the "none" value for
// most index fields, so a fresh record still has to go through scmInitMirInst_krv, as
// scmInsertMirInst_krv does when it allocates one.
MIR_INST_KRV* scmGetMirInstFromFree_krv(SCM_SHADER_INFO_KRV* shader) {
    u32 index = 0;
    MIR_INST_KRV* m = static_cast<MIR_INST_KRV*>(scmGetNextMemoryElement_krv(&shader->mirPool, shader, &index));
    if (m == nullptr)
        return nullptr;
    std::memset(m, 0, sizeof(*m));
    m->poolIndex = index;
    return m;
}

// Sets the fields whose neutral value is not zero and drops references to other instructions.
// Opcode, register numbers, pool index and the prev and next links are left as they are, so it can
// be run on a record without losing its identity or its place in a list.
void scmInitMirInst_krv(MIR_INST_KRV* m) {
    m->dstIndexReg = 0xFFFF;
    for (u32 i = 0; i < 3; ++i) {
        m->src[i].indexReg = 0xFFFF;
        m->src[i].chanBits &= static_cast<u8>(~SCM_CHAN_MEMREAD);
        m->src[i].indexDef = nullptr;
    }
    for (u32 i = 0; i < SCM_PRED_SLOTS; ++i)
        m->pred[i].valid = 0;
    m->branchTargetBlock = -1;
    m->branchTarget = nullptr;
    m->groupLeader = nullptr;
    m->loopFirstChild = m->loopParent = m->loopNextSibling = m->loopPrevSibling = nullptr;
    m->loopBackBranch = nullptr;
    m->servedInst = nullptr;
    m->instClass = 0;
    // The low two bits of auxValue hold the number of extra channels the instruction covers, so 0
    // means a single channel and 3 means four.
    m->auxValue = 0;
    m->repeat = 1;
    m->sourceId = -1;
    // Clearing comes before the OR, here and for mirFlags below, so the default bits are present
    // whatever the flags held before. Bits outside the cleared sets survive.
    m->mirFlags2 = (m->mirFlags2 & ~(0xFFu | SCM_MIRF2(26) | SCM_MIRF2(27))) | SCM_MIRF2_CHAN_MASK;
    m->mirFlags = (m->mirFlags & ~SCM_MIRF_INIT_CLEAR) | SCM_MIRF_INIT_SET;
    // The index words of the instruction: none.
    m->emitSlot = SCM_NONE;
    m->inputSlot = SCM_NONE;
    m->inputChanOffset = SCM_NONE;
    m->hirIndex = SCM_NONE;
    m->euIndex = SCM_NONE;
    m->combineIndex = SCM_NONE;
    m->dstIndexAux = ~0ull;
    m->src[0].indexAux = ~0ull;
    m->euWord = 0;
}

// Copies what the instruction does, not where it stands: the links, pool index, sourceId and
// instFlags of the target stay its own. The customData pointer is copied as a pointer, so
// afterwards both records refer to the same data.
void scmCopyHirInst_krv(const INSTR_DESCRIPTOR* from, INSTR_DESCRIPTOR* to) {
    to->shaderType = from->shaderType;
    to->operandMask = from->operandMask;
    to->opcode = from->opcode;
    to->control = from->control;
    to->predFlags = from->predFlags;
    to->predReg = from->predReg;
    to->predSwizzle = from->predSwizzle;
    to->pred2Flags = from->pred2Flags;
    to->pred2Reg = from->pred2Reg;
    to->pred2Swizzle = from->pred2Swizzle;
    std::memcpy(to->dst, from->dst, sizeof(to->dst));
    std::memcpy(to->src, from->src, sizeof(to->src));
    to->customDataClass = from->customDataClass;
    to->customDataCount = from->customDataCount;
    to->customData = from->customData;
    to->shader = from->shader;
}

MIR_INST_KRV* scmCopyMirInst_krv(const MIR_INST_KRV* from, MIR_INST_KRV* to) {
    // The operation and the whole destination part.
    std::memcpy(&to->opcode, &from->opcode, offsetof(MIR_INST_KRV, src));
    // The block copy above starts at opcode but takes its length from the offset of src within the
    // record. It therefore ends exactly where src begins only while opcode is the first member; a
    // field placed before opcode would make it run into src.
    std::memcpy(to->src, from->src, sizeof(to->src));
    std::memcpy(to->pred, from->pred, sizeof(to->pred));
    to->compareMode = from->compareMode;
    to->compareExt = from->compareExt;
    to->compareAux = from->compareAux;
    to->srcSwapped = from->srcSwapped;
    to->texWord = from->texWord;
    to->texImm = from->texImm;
    to->branchTargetBlock = from->branchTargetBlock;
    to->branchTarget = from->branchTarget;
    to->targetInterface = from->targetInterface;
    to->callSite = from->callSite;
    to->instClass = from->instClass;
    to->auxValue = from->auxValue;
    to->repeat = from->repeat;
    to->emitSlot = from->emitSlot;
    // Only the bits in the COPIED masks come from the source. The others describe the target
    // itself and are kept: for each word the target's copied bits are cleared first, so a bit that
    // is 0 in the source also becomes 0 in the target.
    to->mirFlags = (to->mirFlags & ~SCM_MIRF_COPIED) | (from->mirFlags & SCM_MIRF_COPIED);
    to->mirFlags2 = (to->mirFlags2 & ~SCM_MIRF2_COPIED) | (from->mirFlags2 & SCM_MIRF2_COPIED);
    return to;
}

// ---------------------------------------------------------------------------
// HIR lists.
// ---------------------------------------------------------------------------
i32 scmInsertHirInst_krv(INSTR_DESCRIPTOR** cursor, SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* inst, int before) {
    // A null inst asks for a new record from the pool. An instruction passed in is linked as it
    // is, without being unlinked from an earlier place, so it must not be in a list at that
    // moment.
    if (inst == nullptr) {
        inst = scmGetHirInstFromFree_krv(shader);
        if (inst == nullptr)
            return SCM_E_OUTOFMEMORY;
    }
    INSTR_DESCRIPTOR* c = cursor != nullptr ? *cursor : nullptr;
    if (c != nullptr) {
        if (before) {
            // The neighbour is reached through c->prev, so c->prev may only be overwritten as the
            // last step. The other branch does the same with c->next.
            inst->prev = c->prev;
            inst->next = c;
            if (c->prev != nullptr)
                c->prev->next = inst;
            c->prev = inst;
        } else {
            inst->next = c->next;
            inst->prev = c;
            if (c->next != nullptr)
                c->next->prev = inst;
            c->next = inst;
        }
    }
    // The cursor ends on the inserted instruction. Repeated inserts after it therefore keep their
    // order (A, then B, then C gives A B C), while repeated inserts before it come out reversed (C
    // B A). The first and last pointers of block and routine are not touched, so a caller that
    // inserts at an end updates them.
    if (cursor != nullptr)
        *cursor = inst;
    return SCM_OK;
}

// Unlinks an instruction; a record that was unlinked before (a deleted
// instruction keeps its stale links) leaves its old neighbours alone.
static void unlinkHir(INSTR_DESCRIPTOR* inst) {
    if (inst->prev != nullptr && inst->prev->next == inst)
        inst->prev->next = inst->next;
    if (inst->next != nullptr && inst->next->prev == inst)
        inst->next->prev = inst->prev;
}

void scmDeleteHirInst_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, BASIC_BLOCK* block, INSTR_DESCRIPTOR* inst) {
    if (inst == nullptr)
        return;
    if (block != nullptr) {
        // The only instruction of a block needs its own case: its next and prev links may lead to
        // instructions outside the block, so stepping along them would leave the block pointing at
        // foreign code. Both ends become null instead, which marks the block empty.
        if (block->firstHir == inst && block->lastHir == inst) {
            block->firstHir = block->lastHir = nullptr;
        } else {
            if (block->firstHir == inst)
                block->firstHir = inst->next;
            if (block->lastHir == inst)
                block->lastHir = inst->prev;
        }
    }
    ROUTINE_KRV* r = scmGetRoutine_krv(shader, routine);
    if (r != nullptr) {
        if (r->firstHir == inst && r->lastHir == inst) {
            r->firstHir = r->lastHir = nullptr;
        } else {
            if (r->firstHir == inst)
                r->firstHir = inst->next;
            if (r->lastHir == inst)
                r->lastHir = inst->prev;
        }
    }
    // The record's own links are not cleared, so the caller can still read its next and prev after
    // the deletion.
    unlinkHir(inst);
}

// Changes the neighbours' links only. If the instruction is the first or last of a block or
// routine, those pointers still name it afterwards, so they are the caller's to correct.
void scmDeleteHirInstNoRoutine_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* inst) {
    (void)shader;
    if (inst != nullptr)
        unlinkHir(inst);
}

// ---------------------------------------------------------------------------
// MIR lists.
// ---------------------------------------------------------------------------
static void unlinkMir(MIR_INST_KRV* inst) {
    // Each neighbour is changed only if it still points back at inst, which makes a second unlink
    // harmless. With A, B, C in a row, unlinking B sets A's next to C; unlinking B again finds
    // that A's next is no longer B and changes nothing.
    if (inst->prev != nullptr && inst->prev->next == inst)
        inst->prev->next = inst->next;
    if (inst->next != nullptr && inst->next->prev == inst)
        inst->next->prev = inst->prev;
}

// Sets the four links around the new place. The anchor must not be null and inst must already be
// out of its old list, because its old links are simply overwritten. Block and routine ends are
// left to the callers.
static void linkMir(MIR_INST_KRV* at, MIR_INST_KRV* inst, int before) {
    if (before) {
        inst->prev = at->prev;
        inst->next = at;
        if (at->prev != nullptr)
            at->prev->next = inst;
        at->prev = inst;
    } else {
        inst->next = at->next;
        inst->prev = at;
        if (at->next != nullptr)
            at->next->prev = inst;
        at->next = inst;
    }
}

// Inserts next to the cursor and moves the cursor to the inserted instruction. A null inst takes a
// fresh, initialised record from the pool; an existing one is moved from wherever it is linked.
// The first and last pointers of blocks and routines are not maintained here, which is what
// scmInsertMirInstAutoUpdate_krv adds.
i32 scmInsertMirInst_krv(MIR_INST_KRV** cursor, SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, int before) {
    if (cursor == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (inst == nullptr) {
        inst = scmGetMirInstFromFree_krv(shader);
        if (inst == nullptr)
            return SCM_E_OUTOFMEMORY;
        scmInitMirInst_krv(inst);
    } else {
        unlinkMir(inst);
        // unlinkMir leaves the record's own links standing. They are cleared here because with an
        // empty cursor nothing is linked below, and the instruction would otherwise still point
        // into its old list.
        inst->next = inst->prev = nullptr;
    }
    MIR_INST_KRV* c = *cursor;
    // An instruction is never linked to itself, since that would make a cycle. Otherwise it takes
    // over routine, block and source position from the cursor, which later lookups such as
    // scmGetBlock_krv depend on.
    if (c != nullptr && c != inst) {
        linkMir(c, inst, before);
        inst->routineIndex = c->routineIndex;
        inst->blockIndex = c->blockIndex;
        inst->sourceId = c->sourceId;
    }
    *cursor = inst;
    return SCM_OK;
}

// Inserts like scmInsertMirInst_krv but respects groups and keeps block ends, routine ends and
// branch targets right. Members are tied when one has SCM_MIRF_GROUP_NEXT and its groupLeader is
// the next instruction. With A tied to B and B tied to C, inserting before C goes before A, and
// inserting after A goes after C. An empty cursor has no surroundings to update and falls through
// to the plain insert.
i32 scmInsertMirInstAutoUpdate_krv(MIR_INST_KRV** cursor, SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, int before) {
    if (cursor == nullptr || *cursor == nullptr)
        return scmInsertMirInst_krv(cursor, shader, inst, before);
    MIR_INST_KRV* at = *cursor;
    if (before) {
        // Never split a group: go back to the first member tied to the cursor.
        while (at->prev != nullptr && (at->prev->mirFlags & SCM_MIRF_GROUP_NEXT) && at->prev->groupLeader == at)
            at = at->prev;
    } else {
        while ((at->mirFlags & SCM_MIRF_GROUP_NEXT) && at->groupLeader != nullptr && at->groupLeader == at->next)
            at = at->groupLeader;
    }
    // The insert moves `at` to the new instruction, so the anchor is remembered here. The block
    // and routine ends below are compared with the anchor, not with the new instruction.
    MIR_INST_KRV* point = at;
    i32 r = scmInsertMirInst_krv(&at, shader, inst, before);
    if (r != SCM_OK)
        return r;
    MIR_INST_KRV* added = at;
    ROUTINE_KRV* rt = scmGetRoutine_krv(shader, point->routineIndex);
    BASIC_BLOCK* blk = scmGetBlock_krv(shader, point->routineIndex, point->blockIndex);
    if (before) {
        // Must be read before firstMir changes, because it also decides about the branches.
        // Branches that went to the old first instruction are sent to the new one, so the inserted
        // code also runs when the block is entered by a jump.
        bool wasBlockFirst = blk != nullptr && blk->firstMir == point;
        if (wasBlockFirst)
            blk->firstMir = added;
        if (rt != nullptr && rt->firstMir == point)
            rt->firstMir = added;
        if (wasBlockFirst && rt != nullptr)
            scmUpdateBranchTarget_krv(rt, point, added);
    } else {
        if (blk != nullptr && blk->lastMir == point)
            blk->lastMir = added;
        if (rt != nullptr && rt->lastMir == point)
            rt->lastMir = added;
    }
    *cursor = added;
    return SCM_OK;
}

// Makes newInst the destination in place of oldInst: the mark moves over even without a routine,
// then the branches are redirected. Only the last instruction of each block is looked at, so a
// branch standing anywhere else would keep its old target. The scan starts at block 2 and ends at
// the first unused slot, so used blocks must be contiguous from there.
void scmUpdateBranchTarget_krv(ROUTINE_KRV* routine, MIR_INST_KRV* oldInst, MIR_INST_KRV* newInst) {
    if (oldInst == nullptr || newInst == nullptr)
        return;
    if (oldInst->mirFlags & SCM_MIRF_BRANCH_TARGET) {
        newInst->mirFlags |= SCM_MIRF_BRANCH_TARGET;
        oldInst->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
    }
    if (routine == nullptr || routine->blocks == nullptr)
        return;
    for (u32 b = 2; b < routine->blockCapacity && routine->blocks[b].used; ++b) {
        MIR_INST_KRV* last = routine->blocks[b].lastMir;
        if (last != nullptr && last->branchTarget == oldInst)
            last->branchTarget = newInst;
    }
}

// Takes inst off the ends of the block before or after it is unlinked; both orders work because
// unlinkMir keeps the record's own links. The MIR list runs on across blocks, so a block's only
// instruction must empty the block rather than pass an end on to a neighbour.
static void dropFromBlock(BASIC_BLOCK* blk, MIR_INST_KRV* inst) {
    if (blk == nullptr)
        return;
    if (blk->firstMir == inst && blk->lastMir == inst) {
        blk->firstMir = blk->lastMir = nullptr;
    } else {
        if (blk->firstMir == inst)
            blk->firstMir = inst->next;
        if (blk->lastMir == inst)
            blk->lastMir = inst->prev;
    }
}

// The same rule for the routine's ends. An instruction in the middle changes nothing.
static void dropFromRoutine(ROUTINE_KRV* rt, MIR_INST_KRV* inst) {
    if (rt == nullptr)
        return;
    if (rt->firstMir == inst && rt->lastMir == inst) {
        rt->firstMir = rt->lastMir = nullptr;
    } else {
        if (rt->firstMir == inst)
            rt->firstMir = inst->next;
        if (rt->lastMir == inst)
            rt->lastMir = inst->prev;
    }
}

void scmMoveMirInst_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, BASIC_BLOCK* from, MIR_INST_KRV* inst,
                        BASIC_BLOCK* to, MIR_INST_KRV* after) {
    // Nothing to do if inst already follows `after`. Leaving here also keeps the code below from
    // linking inst to itself.
    if (inst == nullptr || (after != nullptr && after->next == inst) || after == inst)
        return;
    ROUTINE_KRV* rt = scmGetRoutine_krv(shader, routine);
    // Detaching is finished before anything is linked again, so the ends compared below describe
    // the lists without inst. If inst was the last of its block and `after` stood just before it,
    // `after` has already become the block's last.
    dropFromBlock(from, inst);
    dropFromRoutine(rt, inst);
    unlinkMir(inst);
    if (after != nullptr) {
        linkMir(after, inst, 0);
        if (to != nullptr) {
            // An empty destination block gets inst as both ends. In a block with instructions the
            // last pointer moves only if `after` was the end; a place in the middle leaves both
            // ends alone.
            if (to->lastMir == after || to->lastMir == nullptr)
                to->lastMir = inst;
            if (to->firstMir == nullptr)
                to->firstMir = inst;
        }
        if (rt != nullptr && rt->lastMir == after)
            rt->lastMir = inst;
    } else if (rt != nullptr) {
        // Callers pass no instruction only for one that already is the routine's first.
        inst->prev = nullptr;
        // dropFromRoutine has already moved firstMir on to the old second instruction, so this
        // links inst ahead of it. If inst was the routine's only instruction, both ends are null
        // by now and are both set to inst again.
        inst->next = rt->firstMir;
        if (rt->firstMir != nullptr)
            rt->firstMir->prev = inst;
        rt->firstMir = inst;
        if (rt->lastMir == nullptr)
            rt->lastMir = inst;
        if (to != nullptr) {
            to->firstMir = inst;
            if (to->lastMir == nullptr)
                to->lastMir = inst;
        }
    }
}

void scmMoveMirInstAutoUpdate_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, MIR_INST_KRV* inst,
                                  MIR_INST_KRV* target, int before) {
    // Moves inst together with the instructions tied to it, next to target's whole group, so
    // neither group is split. The two groups are found first, then the moved one is cut out as the
    // run from first to last, and the run is spliced in with its inner links unchanged.
    if (inst == nullptr || target == nullptr || inst == target)
        return;
    // The moved group: from the first member tied to inst to the last member.
    MIR_INST_KRV* first = inst;
    while (first->prev != nullptr && (first->prev->mirFlags & SCM_MIRF_GROUP_NEXT) && first->prev->groupLeader == first)
        first = first->prev;
    MIR_INST_KRV* last = inst;
    while ((last->mirFlags & SCM_MIRF_GROUP_NEXT) && last->groupLeader != nullptr && last->groupLeader == last->next)
        last = last->groupLeader;
    for (MIR_INST_KRV* m = first;; m = m->next) {   // a target inside the group: nothing to do
        if (m == target)
            return;
        if (m == last)
            break;
    }
    // The target's group.
    MIR_INST_KRV* tFirst = target;
    while (tFirst->prev != nullptr && (tFirst->prev->mirFlags & SCM_MIRF_GROUP_NEXT) && tFirst->prev->groupLeader == tFirst)
        tFirst = tFirst->prev;
    MIR_INST_KRV* tLast = target;
    while ((tLast->mirFlags & SCM_MIRF_GROUP_NEXT) && tLast->groupLeader != nullptr && tLast->groupLeader == tLast->next)
        tLast = tLast->groupLeader;

    ROUTINE_KRV* rt = scmGetRoutine_krv(shader, routine);
    BASIC_BLOCK* fromBlk = scmGetBlock_krv(shader, first->routineIndex, first->blockIndex);
    BASIC_BLOCK* toBlk = scmGetBlock_krv(shader, tFirst->routineIndex, tFirst->blockIndex);
    // Saved now because last->next is overwritten when the run is linked at its new place.
    MIR_INST_KRV* follower = last->next;
    bool carriedMark = (last->mirFlags & SCM_MIRF_BRANCH_TARGET) != 0;

    // Take the group out of its block and routine.
    if (fromBlk != nullptr) {
        // A run that covers the whole block or routine empties it. Otherwise at most one end
        // moves, to the neighbour just outside the run, and the run's outer links still lead there
        // at this point.
        if (fromBlk->firstMir == first && fromBlk->lastMir == last)
            fromBlk->firstMir = fromBlk->lastMir = nullptr;
        else if (fromBlk->firstMir == first)
            fromBlk->firstMir = last->next;
        else if (fromBlk->lastMir == last)
            fromBlk->lastMir = first->prev;
    }
    if (rt != nullptr) {
        if (rt->firstMir == first && rt->lastMir == last)
            rt->firstMir = rt->lastMir = nullptr;
        else if (rt->firstMir == first)
            rt->firstMir = last->next;
        else if (rt->lastMir == last)
            rt->lastMir = first->prev;
    }
    if (first->prev != nullptr)
        first->prev->next = last->next;
    if (last->next != nullptr)
        last->next->prev = first->prev;

    if (before) {
        first->prev = tFirst->prev;
        last->next = tFirst;
        if (tFirst->prev != nullptr)
            tFirst->prev->next = first;
        tFirst->prev = last;
        // Tested after the run was cut out, so when it came from the head of the same block,
        // firstMir already names what was left behind.
        bool wasFirst = toBlk != nullptr && toBlk->firstMir == tFirst;
        if (wasFirst)
            toBlk->firstMir = first;
        if (rt != nullptr && rt->firstMir == tFirst)
            rt->firstMir = first;
        if (wasFirst)
            scmUpdateBranchTarget_krv(rt, tFirst, first);
    } else {
        last->next = tLast->next;
        first->prev = tLast;
        if (tLast->next != nullptr)
            tLast->next->prev = last;
        tLast->next = first;
        if (toBlk != nullptr && toBlk->lastMir == tLast)
            toBlk->lastMir = last;
        if (rt != nullptr && rt->lastMir == tLast)
            rt->lastMir = last;
    }
    // A moved group that carried the branch-target mark hands it to its old follower.
    if (carriedMark && follower != nullptr && follower != first) {
        last->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
        follower->mirFlags |= SCM_MIRF_BRANCH_TARGET;
        if (rt != nullptr) {
            for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
                if (m->branchTarget == first && (m->instClass < SCM_FLOW_CALL || m->instClass > SCM_FLOW_RET))
                    m->branchTarget = follower;
                if (m == rt->lastMir)
                    break;
            }
        }
    }
}

// Removes an instruction and returns the one before it, so a backward walk can go on from the
// result. Null comes back for a null inst and when nothing precedes it. If inst was a branch
// target, its successor takes over that role before the links change.
MIR_INST_KRV* scmDeleteMirInst_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, BASIC_BLOCK* block, MIR_INST_KRV* inst) {
    if (inst == nullptr)
        return nullptr;
    ROUTINE_KRV* rt = scmGetRoutine_krv(shader, routine);
    MIR_INST_KRV* succ = inst->next;
    if ((inst->mirFlags & SCM_MIRF_BRANCH_TARGET) && succ != nullptr) {
        if (rt != nullptr) {
            for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
                // The flow classes from SCM_FLOW_CALL to SCM_FLOW_RET are passed over, so their
                // branchTarget stays as it is.
                if (m->instClass < SCM_FLOW_CALL || m->instClass > SCM_FLOW_RET) {
                    if (m->branchTarget == inst) {
                        m->branchTarget = succ;
                        // The block index is taken from the successor, because a deleted last
                        // instruction of a block hands its role to an instruction of a following
                        // block.
                        m->branchTargetBlock = static_cast<i32>(succ->blockIndex);
                    }
                    if (m->loopBackBranch == inst)
                        m->loopBackBranch = succ;
                }
                if (m == rt->lastMir)
                    break;
            }
        }
        // This reads lastMir before dropFromRoutine moves it. If inst ends the routine, the
        // successor lies beyond that routine and gets no mark.
        if (rt == nullptr || rt->lastMir != inst)
            succ->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    }
    dropFromBlock(block, inst);
    dropFromRoutine(rt, inst);
    MIR_INST_KRV* prev = inst->prev;
    unlinkMir(inst);   // the record keeps its own links: a walk may continue from it
    return prev;
}

// Signed distance inside a's block: positive when a comes after b. For a at position 3 and b at
// position 1 it is 2, and -2 with the two swapped. With skipGroups, an instruction tied to its
// successor does not advance the count, so a tied pair counts once. If b is not in that block, its
// position stays 0, as if it were the first instruction.
i32 scmGetMirInstDistance_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* a, MIR_INST_KRV* b, int skipGroups) {
    if (a == nullptr)
        return 0;
    BASIC_BLOCK* blk = scmGetBlock_krv(shader, a->routineIndex, a->blockIndex);
    if (blk == nullptr || blk->firstMir == nullptr)
        return 0;
    i32 pos = 0, pa = 0, pb = 0;
    for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m->next) {
        if (m != blk->firstMir && !(skipGroups && (m->mirFlags & SCM_MIRF_GROUP_NEXT)))
            pos++;
        if (m == a)
            pa = pos;
        if (m == b)
            pb = pos;
        if (m == blk->lastMir)
            break;
    }
    return pa - pb;
}

// Some pointer values are markers, not records, and have to be caught before poolIndex is read.
// They are cut to 32 bits, so the marker -2 becomes 0xFFFFFFFE. Null gives SCM_NONE.
u32 scmGetMirIndex_krv(const MIR_INST_KRV* inst) {
    uintptr_t v = reinterpret_cast<uintptr_t>(inst);
    if (inst == nullptr)
        return SCM_NONE;
    if (v == static_cast<uintptr_t>(-1) || v == static_cast<uintptr_t>(-2) || v == static_cast<uintptr_t>(-3) ||
        v == 0xFFFFFFFFu)
        return static_cast<u32>(v);
    return inst->poolIndex;
}

// Answers 1 when the second instruction after inst is a BLR with exactly this opcode word. The
// instruction in between and inst itself are not examined, and a list that ends earlier gives 0.
u32 scmIsTailCall_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst) {
    (void)shader;
    if (inst == nullptr || inst->next == nullptr || inst->next->next == nullptr)
        return 0;
    return inst->next->next->opcode == 0x82000CA5u ? 1u : 0u;   // BLR
}

// The output range has only a lower bound here, while the input range is closed at both ends.
u32 scmIsMirRegInIndexRange_krv(const MIR_INST_KRV* inst, u32 reg) {
    if (inst->mirFlags & SCM_MIRF_OUTPUT_RANGE)
        return reg >= SCM_REG_OUTPUT_BASE ? 1u : 0u;
    return (reg >= SCM_REG_INPUT_BASE && reg <= SCM_REG_INPUT_END) ? 1u : 0u;
}

// Returns the register of the first used slot for one channel, with four registers to a slot:
// channel 2 in slot 3 is the base plus 14. The channel is reduced to two bits, so 6 is read as 2.
// A result of 0 means that no slot uses the channel.
u32 scmFindMirRegInIndexRange_krv(SCM_SHADER_INFO_KRV* shader, const MIR_INST_KRV* inst, u32 channel) {
    bool outputs = (inst->mirFlags & SCM_MIRF_OUTPUT_RANGE) != 0;
    INPUT_MAPPING_KRV* map = outputs ? &shader->outputMap : &shader->inputMap;
    u32 slots = outputs ? SCM_IO_OUTPUT_SLOTS : SCM_IO_SLOTS;
    channel &= 3u;
    for (u32 s = 0; s < slots; ++s) {
        if (map->entry[s][channel].flags & SCM_IOF_USED)
            return (outputs ? SCM_REG_OUTPUT_BASE : SCM_REG_INPUT_BASE) + 4u * s + channel;
    }
    return 0;
}

// Bit c of the result says that the instruction writes its c-th destination channel, counted from
// dstReg. The start is the mask for the repeat count, which some opcodes narrow further: if that
// mask is 0xF and the low bits of texWord are 0x5, the result is 0x5, channels 0 and 2. Definition
// lookups and the liveness kills rely on this mask.
u32 scmMirWrittenChannels_krv(const MIR_INST_KRV* inst) {
    u32 all = scmRepeat2Mask_krv(inst->auxValue & 3u);
    u32 op = scmEuOp16(inst->opcode);
    if (op == 0x882 || op == 0x883 || op == 0x802 || op == 0x11A0 || op == 0x11B0)
        return 1u;
    // Ignoring bit 0x100 lets this one test cover both 0x400 and 0x500.
    if ((op & ~0x100u) == 0x400)
        return all & 3u;
    if (op == 0x1810 || op == 0x1811 || op == 0x1814 || op == 0x1815 || op == 0x1818 || op == 0x1819 ||
        (op >= 0x1880 && op <= 0x18B0))
        return all & ((inst->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT);
    if (op >= 0x0F00 && op <= 0x0FFF)
        return all & (inst->texWord & 0xFu);
    return all;
}

// Searches from `from` up to, but not including, `to`; a null `to` searches to the end of the
// list. A guarded write counts like any other, so 1 means that a write stands there, not that it
// is sure to happen.
u32 scmCheckDefExistInMir(const MIR_INST_KRV* from, const MIR_INST_KRV* to, u32 reg, u32 kind) {
    for (const MIR_INST_KRV* m = from; m != nullptr && m != to; m = m->next) {
        if (!(m->opcode & SCM_EUA_DST) || m->dstKind != kind)
            continue;
        u32 written = scmMirWrittenChannels_krv(m);
        for (u32 c = 0; c < 4; ++c) {
            // Channels wrap inside a group of four registers: with dstReg 6, channels 0 to 3 are
            // registers 6, 7, 4 and 5.
            if ((written & (1u << c)) && ((m->dstReg & ~3u) + ((m->dstReg + c) & 3u)) == reg)
                return 1;
        }
    }
    return 0;
}

u32 scmIfCurRegOnlyOneDef_krv(SCM_SHADER_INFO_KRV* shader, u32 reg) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->defs == nullptr || s->defs->defs == nullptr)
        return 0;
    DEFINITIONS_LIST_KRV* d = s->defs;
    bool indexed = reg >= SCM_REG_INDEXED_BASE;
    u32 count = 0;
    u32 guard = 0;
    // Plain registers are hashed by their low 8 bits, so 0x123 would be looked up in chain 0x23,
    // while indexed registers share chain 0. A chain mixes registers, which is why each entry is
    // compared again below.
    for (u32 i = d->hashHead[indexed ? 0 : (reg & 255u)]; i != SCM_NONE && i < d->count; i = d->defs[i].nextInChain) {
        const DEFINITION_KRV* def = &d->defs[i];
        // An indexed register matches either a definition of its base, with the low 8 bits
        // cleared, or a range definition whose group number equals its distance from
        // SCM_REG_INDEXED_BASE in steps of 256.
        bool match = indexed ? (def->reg == (reg & ~255u) ||
                                ((def->flags & SCM_DEF_INDEXED_RANGE) &&
                                 def->group == ((reg - SCM_REG_INDEXED_BASE) >> 8)))
                             : def->reg == reg;
        if (match)
            count++;
        if (++guard > d->count)   // a damaged chain cannot loop forever
            break;
    }
    return count == 1 ? 1u : 0u;
}
