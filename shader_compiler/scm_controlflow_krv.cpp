// Basic blocks of the HIR and MIR lists, the flow graph of a routine, its
// depth-first walks, unreachable blocks, and taking the blocks apart again.

#include <cstring>

#include "scm_controlflow.h"
#include "scm_flowfuncs.h"
#include "scm_hirprep.h"
#include "scm_stages.h"
#include "vog_format.h"

namespace {

// Calls and returns are kept out of the branch handling below: their edges inside the routine do
// not come from branchTarget.
bool isCallOrReturn(u32 flowType) {
    return flowType == SCM_FLOW_CALL || flowType == SCM_FLOW_CALL_COND || flowType == SCM_FLOW_RET;
}

bool isBranchClass(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_BRANCH) != 0; }

bool isSampleOpcode(u32 opcode) {
    u32 op = scmEuOp16(opcode);
    return op >= 0x0F00u && op <= 0x0FFFu;
}

// Null for a missing routine, a missing array or an index out of range, so an absent successor can
// be passed in directly.
BASIC_BLOCK* blockAt(ROUTINE_KRV* rt, u32 b) {
    return rt != nullptr && rt->blocks != nullptr && b < rt->blockCapacity ? &rt->blocks[b] : nullptr;
}

// Grows the block array by `records` (new records read as unused).
i32 growBlocks(SCM_SHADER_INFO_KRV* sh, ROUTINE_KRV* rt, u32 records) {
    void* arr = rt->blocks;
    u32 cap = rt->blockCapacity;
    if (static_cast<u64>(cap) + records > 0xFFFFFFFEull ||
        scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, records, sizeof(BASIC_BLOCK)) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    rt->blocks = static_cast<BASIC_BLOCK*>(arr);
    rt->blockCapacity = cap;
    return SCM_OK;
}

// Records a call link from routine r to every routine the MIR call reaches.
void addMirCallLinks(SCM_SHADER_INFO_KRV* sh, u32 r, MIR_INST_KRV* call, u32 callId) {
    // One call through an interface can reach several routines. The cursor starts at SCM_NONE and
    // carries the search from one match to the next until none is left.
    u32 cursor = SCM_NONE, callee = 0;
    while (scmFindNextRoutineIndex_krv(sh, call->targetInterface, &cursor, call->callSite, &callee))
        (void)scmAddCallLink_krv(sh, r, callee, callId);   // out of memory is noted for the compile
}

void addHirCallLink(SCM_SHADER_INFO_KRV* sh, u32 r, INSTR_DESCRIPTOR* call, u32 callId) {
    u32 callee = scmFindRoutineIndexForLabel_krv(sh, scmHirCallLabel_krv(sh, call));
    if (callee < sh->routineCount)
        (void)scmAddCallLink_krv(sh, r, callee, callId);
}

// The walks: an explicit stack of (block, next successor slot) pairs. A block
// is marked when it is pushed, so the stack never holds more entries than
// the routine has block records.
enum WalkKind { kReach, kPre, kPost };

// Marks are not cleared here, so the caller resets visited beforehand, and a start block that is
// already marked yields nothing. Entries are appended at *count, which the caller must have set.
// With edges 2->3, 2->4 and 3->4, pre-order gives 2, 3, 4 and post-order gives 4, 3, 2.
void walkBlocks(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 start, BLOCKFLOW_KRV* order, int* count, WalkKind kind) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    BASIC_BLOCK* first = blockAt(rt, start);
    if (first == nullptr || first->visited)
        return;
    void* mem = nullptr;
    const u64 bytes = static_cast<u64>(rt->blockCapacity) * 2u * sizeof(u32);
    if (bytes > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(bytes), &mem) != SCM_OK)
        return;   // out of memory is noted for the compile
    u32* stack = static_cast<u32*>(mem);
    u32 depth = 0;
    auto push = [&](u32 b) {
        rt->blocks[b].visited = 1;
        if (kind == kPre && order != nullptr && count != nullptr)
            order[(*count)++].block = b;
        stack[2 * depth] = b;
        stack[2 * depth + 1] = 0;
        depth++;
    };
    push(start);
    while (depth > 0) {
        u32 b = stack[2 * (depth - 1)];
        u32& slot = stack[2 * (depth - 1) + 1];
        if (slot < 2) {
            // The slot advances before the push, so when the walk comes back to this block it goes
            // on with the other successor instead of repeating this one. The range test also drops
            // an empty successor.
            u32 s = rt->blocks[b].succ[slot++];
            if (s < rt->blockCapacity && !rt->blocks[s].visited)
                push(s);
            continue;
        }
        // Both successors are finished, which is the moment post-order records the block.
        depth--;
        if (kind == kPost && order != nullptr && count != nullptr)
            order[(*count)++].block = b;
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
}

bool isLoopEndTwoWay(const MIR_INST_KRV* last) {
    // Clearing bit 5 folds the immediate form onto the plain one: 0x1922 compares as 0x1902.
    u32 op = scmEuOp16(last->opcode) & ~0x20u;
    return op == 0x1902u || op == 0x1903u;   // IFANY, IFALL (and their immediate forms)
}

}  // namespace

// ---------------------------------------------------------------------------
// Edges.
// ---------------------------------------------------------------------------
void scmAddFlowGraphEdge_krv(SCM_SHADER_INFO_KRV* sh, u32 from, u32 to, u32 slot, u32 routine) {
    // An edge is recorded on both ends or on neither. An edge to a record that is not in use is
    // dropped silently, and scmBuildFlowGraph_krv relies on that for the fall-through of the last
    // block.
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    BASIC_BLOCK* f = blockAt(rt, from);
    BASIC_BLOCK* t = blockAt(rt, to);
    if (f == nullptr || t == nullptr || slot > 1 || !f->used || !t->used)
        return;
    u32 free = SCM_BLOCK_PRED_SLOTS;
    for (u32 i = 0; i < SCM_BLOCK_PRED_SLOTS; ++i) {
        if (t->pred[i] == SCM_NONE) {
            free = i;
            break;
        }
    }
    if (free == SCM_BLOCK_PRED_SLOTS) {
        // Overwriting an entry would lose a path for every solver: refuse.
        if (!(sh->compileStatus & SCM_STATUS_REFUSED))
            OS_PRINT(1, "scm: routine %u block %u has more than %u predecessors: shader refused\n", routine, to,
                     SCM_BLOCK_PRED_SLOTS);
        sh->compileStatus |= SCM_STATUS_REFUSED;
        return;
    }
    f->succ[slot] = to;
    // Taken from the target as it stands now, so hasSample has to be set before edges are added;
    // scmBuildBasicBlocks_krv does that at its end.
    f->reachesSample |= t->hasSample | t->reachesSample;
    t->pred[free] = from;
}

void scmRemoveFlowGraphEdge_krv(SCM_SHADER_INFO_KRV* sh, u32 from, u32 to, u32 slot, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    BASIC_BLOCK* f = blockAt(rt, from);
    BASIC_BLOCK* t = blockAt(rt, to);
    if (f == nullptr || t == nullptr || slot > 1 || !f->used || !t->used)
        return;
    f->succ[slot] = SCM_NONE;
    // Clears one entry only. A block whose two slots lead to the same target is listed there
    // twice, and the other edge must survive.
    for (u32 i = 0; i < SCM_BLOCK_PRED_SLOTS; ++i) {
        if (t->pred[i] == from) {
            t->pred[i] = SCM_NONE;
            break;
        }
    }
}

// Decides whether a block gets a second edge: slot 0 is then the fall-through and slot 1 the
// branch target. The comparison with 20 keeps the shift within the set's range. A loop end counts
// only when its last instruction is one of the conditional forms, since a plain one just jumps
// back.
u32 scmIsTwoWayBlock_krv(const BASIC_BLOCK* b) {
    if (b->flowType < 20u && ((SCM_FLOW_TWO_WAY_SET >> b->flowType) & 1u))
        return 1;
    return b->flowType == SCM_FLOW_ENDLOOP && b->lastMir != nullptr && isLoopEndTwoWay(b->lastMir) ? 1u : 0u;
}

// ---------------------------------------------------------------------------
// HIR blocks.
// ---------------------------------------------------------------------------
u32 scmGetHIRFlowType(const INSTR_DESCRIPTOR* h) {
    switch (h->opcode) {
    case SCM_HOP_CALL9: case SCM_HOP_CALL: return SCM_FLOW_CALL;
    case SCM_HOP_CALLNZ9: case SCM_HOP_CALLC: return SCM_FLOW_CALL_COND;
    case SCM_HOP_LOOP9: case SCM_HOP_LOOP: return SCM_FLOW_LOOP;
    case SCM_HOP_RET9: case SCM_HOP_RET: case SCM_HOP_RETC: return SCM_FLOW_RET;
    case SCM_HOP_ENDLOOP9: case SCM_HOP_ENDLOOP: return SCM_FLOW_ENDLOOP;
    case SCM_HOP_REP9: return SCM_FLOW_REP;
    case SCM_HOP_ENDREP9: return SCM_FLOW_ENDREP;
    case SCM_HOP_IF9: return SCM_FLOW_IF_BOOL;
    // A comparison of two constants gets a type of its own; if either side is something else it is
    // an ordinary compare.
    case SCM_HOP_IFC9:
        return h->src[0].regKind == SCM_HK_CONST && h->src[1].regKind == SCM_HK_CONST ? SCM_FLOW_IF_KEEP
                                                                                       : SCM_FLOW_IF_CMP;
    case SCM_HOP_ELSE9: case SCM_HOP_ELSE: return SCM_FLOW_ELSE;
    case 44: case 45: case SCM_HOP_BREAK: case SCM_HOP_BREAKC: return SCM_FLOW_BREAK;
    case 112: case SCM_HOP_CONTINUE: return SCM_FLOW_CONTINUE;
    case SCM_HOP_CASE: case SCM_HOP_ENDSWITCH: case SCM_HOP_SWITCH: return SCM_FLOW_SWITCH;
    case SCM_HOP_DEFAULT: return SCM_FLOW_DEFAULT;
    case SCM_HOP_IF: return SCM_FLOW_IF_CMP;
    default: return SCM_FLOW_NONE;
    }
}

namespace {

// These opcodes start a new block because control can arrive at them from somewhere other than the
// instruction before.
bool hirOpensBlock(u32 op) {
    switch (op) {
    case SCM_HOP_ENDLOOP9: case SCM_HOP_ENDREP9: case SCM_HOP_ELSE9: case SCM_HOP_ENDIF9:
    case SCM_HOP_CASE: case SCM_HOP_DEFAULT: case SCM_HOP_ELSE: case SCM_HOP_ENDIF: case SCM_HOP_ENDLOOP:
    case SCM_HOP_ENDSWITCH:
        return true;
    default:
        return false;
    }
}

bool hirIsCallOrReturn(u32 op) {
    return op == SCM_HOP_CALL9 || op == SCM_HOP_CALLNZ9 || op == SCM_HOP_RET9 || op == SCM_HOP_CALL ||
           op == SCM_HOP_CALLC || op == SCM_HOP_RET || op == SCM_HOP_RETC;
}

// The instruction after one of these starts a new block. Calls and returns are in this set and are
// also cut in front, so outside the exception for the main routine's last instruction they stand
// alone in their block.
bool hirClosesBlock(u32 op) {
    switch (op) {
    case SCM_HOP_CALL9: case SCM_HOP_CALLNZ9: case SCM_HOP_LOOP9: case SCM_HOP_RET9: case SCM_HOP_REP9:
    case SCM_HOP_IF9: case SCM_HOP_IFC9: case 44: case 45: case 112:
    case SCM_HOP_BREAK: case SCM_HOP_BREAKC: case SCM_HOP_CALL: case SCM_HOP_CALLC: case SCM_HOP_CONTINUE:
    case SCM_HOP_IF: case SCM_HOP_LOOP: case SCM_HOP_RET: case SCM_HOP_RETC: case SCM_HOP_SWITCH:
        return true;
    default:
        return false;
    }
}

}  // namespace

i32 scmBuildHIRBasicBlocks_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr)
        return SCM_OK;
    // Makes the next MIR build count as the first one, which is when tail calls are marked.
    rt->routineFlags &= static_cast<u16>(~SCM_RTF_MIR_BLOCKS_BUILT);
    INSTR_DESCRIPTOR* first = rt->firstHir;
    if (first == nullptr)
        return SCM_OK;
    if (rt->blocks == nullptr || rt->blockCapacity < 4) {
        if (growBlocks(sh, rt, SCM_INITIAL_BLOCKS) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    }
    // Records 0 and 1 are the routine's entry and exit and hold no code; instructions start at
    // block 2. That is why the open block is count + 2 throughout, while blockCount leaves the two
    // out.
    for (u32 b = 0; b < 3; ++b)
        scmInitBasicBlock_krv(&rt->blocks[b]);
    rt->blocks[2].firstHir = first;
    first->routineIndex = routine;
    first->blockIndex = 2;
    if (scmHirIsCall_krv(first))
        addHirCallLink(sh, routine, first, 2);

    u32 count = 0;
    INSTR_DESCRIPTOR* last = rt->lastHir != nullptr ? rt->lastHir : first;
    INSTR_DESCRIPTOR* prev = first;
    for (INSTR_DESCRIPTOR* cur = first != last ? first->next : nullptr; cur != nullptr; cur = cur->next) {
        // The last instruction of the main routine does not get a cut of its own for being a call
        // or return. For mov, mul, ret, routine 0 ends up with block 2 alone, while another
        // routine puts the ret in block 3.
        bool cut = hirOpensBlock(cur->opcode) || (hirIsCallOrReturn(cur->opcode) && !(routine == 0 && cur == last)) ||
                   hirClosesBlock(prev->opcode);
        if (cut) {
            u32 i = count + 2;
            rt->blocks[i].lastHir = prev;
            rt->blocks[i].flowType = scmGetHIRFlowType(cur);
            // Room for the next record has to exist before it is initialised, and growing may move
            // the array.
            if (i + 1 >= rt->blockCapacity && growBlocks(sh, rt, SCM_INITIAL_BLOCKS) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            count++;
            scmInitBasicBlock_krv(&rt->blocks[i + 1]);
            rt->blocks[i + 1].firstHir = cur;
            if (scmHirIsCall_krv(cur))
                addHirCallLink(sh, routine, cur, i + 1);
        }
        cur->routineIndex = routine;
        cur->blockIndex = count + 2;
        prev = cur;
        if (cur == last)
            break;
    }
    const u32 i = count + 2;
    rt->blocks[i].lastHir = prev;
    rt->blocks[i].flowType = scmGetHIRFlowType(prev);
    count++;
    if (i + 1 >= rt->blockCapacity && growBlocks(sh, rt, 1) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    rt->blocks[i + 1].used = 0;   // the walks stop at the record after the last block
    rt->blockCount = count;
    // Kept separately because the MIR build overwrites blockCount.
    rt->hirBlockCount = count;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// MIR blocks.
// ---------------------------------------------------------------------------
i32 scmBuildBasicBlocks_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, i32 mode) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (rt == nullptr || rt->firstMir == nullptr)
        return SCM_OK;
    if (rt->blocks == nullptr || rt->blockCapacity < 4) {
        if (growBlocks(sh, rt, SCM_INITIAL_BLOCKS) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    }
    MIR_INST_KRV* first = rt->firstMir;
    MIR_INST_KRV* last = rt->lastMir != nullptr ? rt->lastMir : first;
    scmInitBasicBlock_krv(&rt->blocks[0]);
    scmInitBasicBlock_krv(&rt->blocks[1]);
    // Records of an earlier build must not look live, because the walks run until the first unused
    // record.
    for (u32 b = 2; b < rt->blockCapacity; ++b)
        rt->blocks[b].used = 0;

    // Each break is pointed at its loop's back branch, and that branch is flagged as a target.
    // This has to come before the walk below, which starts a block at flagged instructions.
    if (s->ifConvert) {
        for (MIR_INST_KRV* m = first; m != nullptr; m = m->next) {
            if (m->instClass == SCM_FLOW_BREAK && m->loopBackBranch != nullptr) {
                m->loopBackBranch->mirFlags |= SCM_MIRF_BRANCH_TARGET;
                m->branchTarget = m->loopBackBranch;
            }
            if (m == last)
                break;
        }
    }

    for (u32 b = 0; b < 3; ++b)
        scmInitBasicBlock_krv(&rt->blocks[b]);
    const bool firstBuild = (rt->routineFlags & SCM_RTF_MIR_BLOCKS_BUILT) == 0;
    // Block number from before this build. An instruction in the same new block with a different
    // old number sets joinsOldBlocks.
    u32 firstOld = first->blockIndex;
    i32 firstUnroll = first->sourceId;
    rt->blocks[2].firstMir = first;
    first->routineIndex = routine;
    first->blockIndex = 2;
    if (first->instClass == SCM_FLOW_CALL || first->instClass == SCM_FLOW_CALL_COND)
        addMirCallLinks(sh, routine, first, 2);

    u32 count = 0, inBlock = 1, sizeCuts = 0;
    bool seenBranch = false;
    // Finishes block i at instruction end. sizeCutCount tells how many size cuts in a row led to
    // the block: after a structural cut it is 0, after one size cut 1, after two 2.
    auto close = [&](u32 i, MIR_INST_KRV* end) {
        BASIC_BLOCK* b = &rt->blocks[i];
        b->lastMir = end;
        b->flowType = end->instClass;
        b->endsInDx10Loop = (end->mirFlags & SCM_MIRF_DX10_LOOP) ? 1u : 0u;
        b->endsInFusedLoopBranch = (end->mirFlags & SCM_MIRF_FUSED_LOOP_BRANCH) ? 1u : 0u;
        b->hasIld = 0;
        b->sizeCutCount = sizeCuts;
    };
    MIR_INST_KRV* prev = first;
    for (MIR_INST_KRV* cur = first != last ? first->next : nullptr; cur != nullptr; cur = cur->next) {
        // Stays set until the next cut. If the branch is combined with the instruction after it,
        // the cut waits for the end of the group: with branch p joined to q, no block starts at q
        // on that account, but one starts at the instruction after q.
        if (!seenBranch)
            seenBranch = isBranchClass(prev);
        const bool prevCombined = (prev->mirFlags & SCM_MIRF_GROUP_NEXT) != 0;
        const bool structural = (cur->mirFlags & SCM_MIRF_BRANCH_TARGET) || (seenBranch && !prevCombined) ||
                                isCallOrReturn(cur->instClass);
        bool sizeCut = false;
        // Long straight code is cut only in mode 1, at instructions that allow it and not inside a
        // combined group. With a sourceId the limit is 750 instructions, without one 500, and
        // passing from one kind to the other also cuts. The difference is unsigned: starting from
        // 10, sourceId 37 stays (27), 38 cuts (28), and 9 wraps to a huge value and cuts.
        if (mode == 1 && !prevCombined && (cur->mirFlags & SCM_MIRF_MAY_SPLIT)) {
            if (prev->sourceId != -1)
                sizeCut = inBlock > 749 || cur->sourceId == -1 ||
                          static_cast<u32>(cur->sourceId - firstUnroll) > 27u;
            else
                sizeCut = inBlock > 499 || cur->sourceId != -1;
        }
        // Must be read before the new number is stored in cur further down.
        const u32 curOld = cur->blockIndex;
        if (structural || sizeCut) {
            const u32 i = count + 2;
            close(i, prev);
            if (i + 1 >= rt->blockCapacity && growBlocks(sh, rt, SCM_INITIAL_BLOCKS) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            count++;
            scmInitBasicBlock_krv(&rt->blocks[i + 1]);
            rt->blocks[i + 1].firstMir = cur;
            if (cur->instClass == SCM_FLOW_CALL || cur->instClass == SCM_FLOW_CALL_COND) {
                addMirCallLinks(sh, routine, cur, i + 1);
                // Tail calls are decided on the first build after the HIR blocks and not for the
                // main routine; later builds keep the flag as it is.
                if (firstBuild && routine != 0) {
                    if (scmIsTailCall_krv(sh, cur))
                        cur->mirFlags |= SCM_MIRF_TAIL_CALL;
                    else
                        cur->mirFlags &= ~SCM_MIRF_TAIL_CALL;
                }
            }
            sizeCuts = structural ? 0u : sizeCuts + 1u;
            inBlock = 1;
            seenBranch = false;
            firstOld = curOld;
            firstUnroll = cur->sourceId;
        } else {
            inBlock++;
            if (curOld != firstOld)
                rt->blocks[count + 2].joinsOldBlocks = 1;
        }
        cur->routineIndex = routine;
        cur->blockIndex = count + 2;
        prev = cur;
        if (cur == last)
            break;
    }
    const u32 i = count + 2;
    close(i, prev);
    count++;
    if (i + 1 >= rt->blockCapacity && growBlocks(sh, rt, 1) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    rt->blockCount = count;

    // A second pass, because a forward branch's target has no new block number until the walk
    // above has reached it.
    for (MIR_INST_KRV* m = first; m != nullptr; m = m->next) {
        if (isSampleOpcode(m->opcode)) {
            BASIC_BLOCK* b = blockAt(rt, m->blockIndex);
            if (b != nullptr)
                b->hasSample = 1;
            rt->hasSample = 1;
        }
        if (m->branchTarget != nullptr && !isCallOrReturn(m->instClass)) {
            // The target's block number is fresh when it starts a block of this routine.
            const MIR_INST_KRV* t = m->branchTarget;
            BASIC_BLOCK* b = t->routineIndex == routine ? blockAt(rt, t->blockIndex) : nullptr;
            if (b != nullptr && t->blockIndex >= 2 && t->blockIndex < count + 2 && b->firstMir == t)
                m->branchTargetBlock = static_cast<i32>(t->blockIndex);
        }
        if (m == prev)
            break;
    }
    rt->routineFlags |= SCM_RTF_MIR_BLOCKS_BUILT;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Flow graph.
// ---------------------------------------------------------------------------
i32 scmBuildFlowGraph_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->firstMir == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    // The edge from the entry record to the first block of code.
    scmAddFlowGraphEdge_krv(sh, 0, 2, 0, routine);
    void* mem = nullptr;
    const u64 bytes = (2ull * rt->blockCount + 1u) * sizeof(u32);
    if (bytes > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(bytes), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    u32* stack = static_cast<u32*>(mem);
    const u64 stackSize = 2ull * rt->blockCount + 1u;
    u32 depth = 0;
    // The bottom of the loop stack is block 0, so code outside a loop is listed as a member of the
    // entry record.
    stack[0] = 0;
    u32 lastUsed = 1;
    for (u32 i = 2; i < rt->blockCapacity && rt->blocks[i].used; ++i)
        lastUsed = i;
    // A return leaves the routine: it joins the end-of-routine block only
    // when that block is nothing but the end itself. When code precedes the
    // end there (the main routine's output writes fall into it), that code
    // does not run after the return, so the return goes to the exit.
    const BASIC_BLOCK* endBlock = &rt->blocks[lastUsed];
    const bool endBlockHoldsOnlyItsEnd =
        endBlock->flowType == SCM_FLOW_ROUTINE_END && endBlock->firstMir == endBlock->lastMir;
    for (u32 i = 2; i < rt->blockCapacity && rt->blocks[i].used; ++i) {
        BASIC_BLOCK* b = &rt->blocks[i];
        // A block is filed under the loop that is open when it is reached. If 2 ends with LOOP, 3
        // is the body and 4 ends with ENDLOOP, then 2 has depth 0, while 3 and 4 have depth 1 and
        // header 2. Members are linked at the head, so the list of 2 reads 4, 3.
        const u32 top = stack[depth];
        b->loopDepth = depth;
        b->loopHeader = top;
        b->loopEndBlock = SCM_NONE;
        b->loopMemberNext = rt->blocks[top].loopMemberHead;
        rt->blocks[top].loopMemberHead = i;
        MIR_INST_KRV* end = b->lastMir;
        if (end != nullptr && end->branchTarget != nullptr && !isCallOrReturn(b->flowType)) {
            const u32 target = end->branchTarget->blockIndex;
            end->branchTargetBlock = static_cast<i32>(target);
            if (scmIsTwoWayBlock_krv(b)) {
                scmAddFlowGraphEdge_krv(sh, i, i + 1, 0, routine);
                scmAddFlowGraphEdge_krv(sh, i, target, 1, routine);
            } else {
                scmAddFlowGraphEdge_krv(sh, i, target, 0, routine);
            }
            if (b->flowType == SCM_FLOW_LOOP || b->flowType == SCM_FLOW_REP) {
                if (depth + 1u < stackSize)
                    stack[++depth] = i;
            } else if (b->flowType == SCM_FLOW_ENDLOOP || b->flowType == SCM_FLOW_ENDREP) {
                // An unmatched loop end at top level leaves the stack at depth 0.
                if (depth > 0) {
                    // Recorded on the header, whose own loopEndBlock was reset when it was visited
                    // earlier in this loop.
                    rt->blocks[stack[depth]].loopEndBlock = i;
                    depth--;
                }
            } else if (b->flowType == SCM_FLOW_BREAK) {
                // The innermost open loop is the one a break leaves.
                rt->blocks[stack[depth]].loopHasBreak = 1;
            }
        } else if (b->flowType != SCM_FLOW_RET) {
            scmAddFlowGraphEdge_krv(sh, i, i + 1, 0, routine);
        } else if (i + 1 < rt->blockCapacity && rt->blocks[i + 1].used && endBlockHoldsOnlyItsEnd) {
            scmAddFlowGraphEdge_krv(sh, i, lastUsed, 0, routine);
        } else {
            scmAddFlowGraphEdge_krv(sh, i, 1, 0, routine);
        }
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    // The first block left without a successor is joined to the exit, and the search stops there.
    // This serves the last block, whose fall-through led to an unused record and was dropped.
    for (u32 i = 2; i < rt->blockCapacity && rt->blocks[i].used; ++i) {
        if (rt->blocks[i].succ[0] == SCM_NONE && rt->blocks[i].succ[1] == SCM_NONE) {
            scmAddFlowGraphEdge_krv(sh, i, 1, 0, routine);
            break;
        }
    }
    // Comes last because reachability needs the finished edges.
    scmRemoveUnreachableBasicBlocks_krv(sh, routine);
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Walks and unreachable blocks.
// ---------------------------------------------------------------------------
void scmTraverseFlowGraphForReachability_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    walkBlocks(sh, routine, block, nullptr, nullptr, kReach);
}

// The caller clears visited and sets *count first, and order needs room for every block that can
// be reached from the start.
void scmFlowGraphPreOrder_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, BLOCKFLOW_KRV* order, int* count) {
    walkBlocks(sh, routine, block, order, count, kPre);
}

void scmFlowGraphPreOrderSCOPE_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, BLOCKFLOW_KRV* order, int* count,
                                   u32 scopeStart, u32 scopeEnd) {
    (void)scopeStart;   // handed down the walk; they do not change the order
    (void)scopeEnd;
    walkBlocks(sh, routine, block, order, count, kPre);
}

void scmFlowGraphPostOrder_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, BLOCKFLOW_KRV* order, int* count) {
    walkBlocks(sh, routine, block, order, count, kPost);
}

// Unreachable blocks stay in the array as used records, so the numbers of the others do not shift.
// They lose their instructions and their place in the predecessor lists of their successors.
void scmRemoveUnreachableBasicBlocks_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return;
    for (u32 i = 2; i < rt->blockCapacity && rt->blocks[i].used; ++i)
        rt->blocks[i].visited = 0;
    scmTraverseFlowGraphForReachability_krv(sh, routine, 2);
    // A walk that could not run (out of memory) leaves even block 2 unmarked:
    // nothing is known to be unreachable then.
    if (rt->blockCapacity > 2 && rt->blocks[2].used && !rt->blocks[2].visited)
        return;
    for (u32 i = 2; i < rt->blockCapacity && rt->blocks[i].used; ++i) {
        BASIC_BLOCK* b = &rt->blocks[i];
        if (b->visited)
            continue;
        b->unreachable = 1;
        // The loop structure no longer holds once the end of a loop is deleted.
        if (b->flowType == SCM_FLOW_ENDLOOP || b->flowType == SCM_FLOW_ENDREP)
            sh->compileState->loopsIntact = 0;
        for (u32 k = 0; k < 2; ++k) {
            BASIC_BLOCK* s = blockAt(rt, b->succ[k]);
            if (s == nullptr)
                continue;
            // Clears every matching entry, since both slots may lead to the same block.
            for (u32 p = 0; p < SCM_BLOCK_PRED_SLOTS; ++p) {
                if (s->pred[p] == i)
                    s->pred[p] = SCM_NONE;
            }
        }
        // Ends only because the deletion moves b->firstMir on, which is why the block is passed
        // along.
        while (b->firstMir != nullptr)
            scmDeleteMirInst_krv(sh, routine, b, b->firstMir);
    }
}

// The call graph is dropped first because building the blocks adds the call links again. A failure
// in one routine does not stop the others; the first error is the one returned. Mode 0 makes no
// size cuts.
i32 scmRebuildBlocksAndFlowGraphs_krv(SCM_SHADER_INFO_KRV* sh) {
    scmDestroyCallGraph_krv(sh);
    i32 result = SCM_OK;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        const i32 b = scmBuildBasicBlocks_krv(sh, r, 0);
        if (b < 0 && result == SCM_OK)
            result = b;
        const i32 f = scmBuildFlowGraph_krv(sh, r);
        if (f < 0 && result == SCM_OK)
            result = f;
    }
    return result;
}

// While blocks exist, a branch's target is its block number. Before the records are dropped, that
// number is turned back into a pointer to the target block's present first instruction, which may
// have changed since the build, and the instruction is flagged so that the next build starts a
// block there. The array itself is kept for reuse.
void scmDestroyBasicBlockAndFlowGraphInfo_krv(SCM_SHADER_INFO_KRV* sh) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        for (u32 i = 2; i < rt->blockCapacity && rt->blocks[i].used; ++i) {
            BASIC_BLOCK* b = &rt->blocks[i];
            if (!b->unreachable && b->firstMir != nullptr) {
                for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m->next) {
                    if (isBranchClass(m) && !isCallOrReturn(m->instClass) && m->branchTargetBlock >= 0) {
                        BASIC_BLOCK* t = scmGetBlock_krv(sh, m->routineIndex, static_cast<u32>(m->branchTargetBlock));
                        // An emptied target block has no instruction to point at, so the branch
                        // keeps the pointer it had.
                        if (t != nullptr && t->firstMir != nullptr) {
                            m->branchTarget = t->firstMir;
                            t->firstMir->mirFlags |= SCM_MIRF_BRANCH_TARGET;
                        }
                    }
                    if (m == b->lastMir)
                        break;
                }
            }
        }
        // Dropped only now: a target block later in the array is still in use above.
        for (u32 i = 2; i < rt->blockCapacity && rt->blocks[i].used; ++i)
            rt->blocks[i].used = 0;
    }
}
