// Code emission: the clean-up before encoding, the walk that numbers and
// encodes every MIR instruction (main program first), the input-access
// records of the draw-time patcher, and branch resolution into the branch
// list.

#include "scm_encode.h"
#include "scm_flowfuncs.h"
#include "scm_stages.h"
#include "vog_format.h"

namespace {

// Number of records the branch list starts with, and the step by which it grows.
constexpr u32 kBranchGrow = 10;

// Overwrites count bits of w from bit lo upward and leaves the rest alone. Bits of v beyond the
// field are cut off, which lets negative offsets through: 0xFFFFFFFD (-3) put into 18 bits becomes
// 0x3FFFD. count must stay below 64, since the mask shifts 1ull by it.
void put(u64& w, u32 lo, u32 count, u64 v) {
    const u64 mask = ((1ull << count) - 1u) << lo;
    w = (w & ~mask) | ((v << lo) & mask);
}

// Picks the input loads that use up no word number: those of a vertex shader, unless its compiler
// info names the plain variant. Missing compiler info counts as not plain.
bool uncountedIld(const SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    return m->opcode == EU_OP_ILD && scmShaderType_krv(sh) == SCM_TYPE_VERTEX &&
           !(sh->compilerInfo != nullptr && sh->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN);
}

// Deletes NOPs and compare-less IBs from the real blocks.
void cleanUp(SCM_SHADER_INFO_KRV* sh) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(sh, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCount + 2 && b < rt->blockCapacity; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            MIR_INST_KRV* m = blk->firstMir;
            while (m != nullptr) {
                // The end test and the successor are read before the deletion, because m may be
                // gone afterwards.
                const bool last = m == blk->lastMir;
                MIR_INST_KRV* next = m->next;
                if (m->opcode == EU_OP_NOP || (scmEuOp16(m->opcode) == 0x1912 && m->compareMode == 0))
                    scmDeleteMirInst_krv(sh, r, blk, m);
                if (last)
                    break;
                m = next;
            }
            // This also catches a block that was empty from the start.
            if (blk->firstMir == nullptr)
                blk->unreachable = 1;
        }
    }
}

// Notes the word of an instruction that reads an input channel.
i32 noteInputAccess(SCM_SHADER_INFO_KRV* sh, SCM_COMPILERINFO_KRV* ci, MIR_INST_KRV* m) {
    // All ones in either field means that no input channel is read, which is a success with
    // nothing recorded.
    if (m->inputSlot == 0xFFFFFFFFu || m->inputChanOffset == 0xFFFFFFFFu)
        return SCM_OK;
    if (m->inputSlot >= SCM_IO_SLOTS || m->inputChanOffset > 3) {
        scmLogEncodeRefusal_krv(m, "its input channel lies outside the input map");
        return SCM_E_NOTSUPPORTED;
    }
    void* block = nullptr;
    if (scmAllocateCompilerMemory_krv(ci, sizeof(SCM_IO_ACCESS_KRV), &block) != SCM_OK || block == nullptr)
        return SCM_E_OUTOFMEMORY;
    SCM_IO_ACCESS_KRV* a = static_cast<SCM_IO_ACCESS_KRV*>(block);
    a->wordNumber = (u16)m->euIndex;
    SCM_IO_CHANNEL_KRV& e = sh->inputMap.entry[m->inputSlot][m->inputChanOffset];
    // New records go to the front, so a list runs backwards through the code: reads at words 3 and
    // 8 are found as 8, then 3.
    SCM_IO_ACCESS_KRV*& head = (m->mirFlags & SCM_MIRF_IO_LIST_B) ? e.listB : e.listA;
    a->next = head;
    head = a;
    return SCM_OK;
}

// A sample with texel offsets gets its SAMP_EX companion right after it.
i32 addSampleExtension(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) {
    // The offsets sit in bits 9 to 21 of texImm, and all zero means no companion. A SAMP_EX that
    // already follows is kept, so no second one is added.
    if (!(m->opcode & SCM_EUA_SAMPLE) || m->opcode == EU_OP_SAMP_EX || (m->texImm & 0x3FFE00u) == 0 ||
        (m->next != nullptr && m->next->opcode == EU_OP_SAMP_EX))
        return SCM_OK;
    // The insertion takes the sample as its position and hands back the new instruction through
    // the same pointer.
    MIR_INST_KRV* at = m;
    if (scmInsertMirInst_krv(&at, sh, nullptr, 0) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    // The sample and its companion form one two-word group (EU bits 62 and 63).
    m->mirFlags |= SCM_MIRF_GROUP_NEXT | SCM_MIRF_GROUP_JOINED;
    at->opcode = EU_OP_SAMP_EX;
    at->src[0].kind = at->src[1].kind = SCM_MK_VOID;
    at->texImm = m->texImm;
    at->auxValue = (m->texWord >> 24) & 3u;
    at->delayBranch = m->delayBranch;
    if (m->opcode == EU_OP_SAMP_2C)
        at->auxValue = 1;
    // Walks stop at lastMir. If the routine's lastMir still named the sample, the encoding walk
    // would end before the companion got its number and word.
    BASIC_BLOCK* b = scmGetBlock_krv(sh, m->routineIndex, m->blockIndex);
    if (b != nullptr && b->lastMir == m)
        b->lastMir = at;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, m->routineIndex);
    if (rt != nullptr && rt->lastMir == m)
        rt->lastMir = at;
    // A companion in a branch's delay slots makes the branch cover one word more. The branch comes
    // earlier and is encoded by now, so the count in bits 40 to 44 of its word is raised as well,
    // for instance from 1 to 2.
    if (m->delayBranch != nullptr) {
        MIR_INST_KRV* br = m->delayBranch;
        br->delaySlotCount += 1;
        put(br->euWord, 40, 5, ((br->euWord >> 40) & 31u) + 1u);
    }
    return SCM_OK;
}

// -1 stands for no target block; a call class or a target instruction marks a branch just as well.
bool isBranchInst(const MIR_INST_KRV* m) {
    return m->branchTargetBlock != -1 || m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND ||
           m->branchTarget != nullptr;
}

// The first word of a block, or of the next block with instructions.
bool blockWord(ROUTINE_KRV* rt, u32 b, u32* word) {
    // An empty block falls through to the one after it: with blocks 5 and 6 empty, a branch to 5
    // lands on the first word of 7. If nothing follows, the result is false and the branch stays
    // unpatched.
    for (; b < rt->blockCount + 2 && b < rt->blockCapacity; ++b) {
        if (rt->blocks[b].firstMir != nullptr) {
            *word = rt->blocks[b].firstMir->euIndex;
            return true;
        }
    }
    return false;
}

}  // namespace

// Starts an empty list and drops that of an earlier run. Pointer and counts are cleared before the
// allocation, so after a failure scmGetNewBranch finds no list and returns null.
i32 scmInitBranchList(SCM_SHADER_INFO_KRV* shader) {
    if (shader->branchList != nullptr) {
        scmFreeCompilerMemory_krv(shader->compilerInfo, shader->branchList);
        shader->branchList = nullptr;
    }
    shader->branchCount = 0;
    shader->branchCapacity = 0;
    void* block = nullptr;
    if (scmAllocateCompilerMemory_krv(shader->compilerInfo, kBranchGrow * sizeof(PATCH_BRANCH_KRV), &block) != SCM_OK ||
        block == nullptr)
        return SCM_E_OUTOFMEMORY;
    shader->branchList = static_cast<PATCH_BRANCH_KRV*>(block);
    shader->branchCapacity = kBranchGrow;
    return SCM_OK;
}

// Hands out a cleared record at the end of the list, or null without a list or memory. A later
// call may move the array, so the pointer must not be kept across calls.
PATCH_BRANCH_KRV* scmGetNewBranch(SCM_SHADER_INFO_KRV* shader) {
    if (shader->branchList == nullptr)
        return nullptr;
    shader->branchCount += 1;
    // The new record is already counted here, so a list with room for 10 grows when its tenth
    // record is requested.
    if (shader->branchCount >= shader->branchCapacity) {
        void* list = shader->branchList;
        u32 capacity = shader->branchCapacity;
        if (scmReallocateCompilerMemory_krv(shader->compilerInfo, &list, &capacity, kBranchGrow,
                                            sizeof(PATCH_BRANCH_KRV)) != SCM_OK) {
            shader->branchCount -= 1;
            return nullptr;
        }
        shader->branchList = static_cast<PATCH_BRANCH_KRV*>(list);
        shader->branchCapacity = capacity;
    }
    PATCH_BRANCH_KRV* rec = &shader->branchList[shader->branchCount - 1];
    *rec = PATCH_BRANCH_KRV{};
    return rec;
}

// Runs after all instructions are numbered and encoded, because a forward branch needs the number
// of code further on. It patches offsets into finished words and records the branches whose target
// is found.
i32 scmResolveBranches_krv(SCM_SHADER_INFO_KRV* shader) {
    if (scmInitBranchList(shader) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    for (u32 r = 0; r < shader->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(shader, r);
        if (rt == nullptr || rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCount + 2 && b < rt->blockCapacity; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m->next) {
                const bool last = m == blk->lastMir;
                if (isBranchInst(m)) {
                    const bool call = m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND;
                    const bool bli = m->opcode == EU_OP_BLI;
                    u32 target = 0;
                    bool found = false;
                    if (!call && m->branchTargetBlock != -1) {
                        found = blockWord(rt, (u32)m->branchTargetBlock, &target);
                    } else if (call && !(bli && m->branchTargetBlock == -1)) {
                        // A call finds its callee through the interface and call site, with the
                        // search cursor starting at all ones. A callee without instructions leaves
                        // the call unresolved.
                        u32 cursor = 0xFFFFFFFFu, callee = 0;
                        if (scmFindNextRoutineIndex_krv(shader, m->targetInterface, &cursor, m->callSite, &callee) &&
                            callee < shader->routineCount) {
                            ROUTINE_KRV* c = scmGetRoutine_krv(shader, callee);
                            if (c != nullptr && c->firstMir != nullptr) {
                                target = c->firstMir->euIndex;
                                found = true;
                            }
                        }
                    } else if (m->branchTarget != nullptr) {
                        target = m->branchTarget->euIndex;
                        found = true;
                    } else if (bli) {
                        // A BLI without a target: its own word goes to the
                        // raw value of the instruction two before it.
                        MIR_INST_KRV* p = m->prev != nullptr ? m->prev->prev : nullptr;
                        if (p != nullptr)
                            put(p->euWord, 0, 32, m->euIndex);
                    }
                    if (found) {
                        PATCH_BRANCH_KRV* rec = scmGetNewBranch(shader);
                        if (rec == nullptr)
                            return SCM_E_OUTOFMEMORY;
                        rec->position = rec->origin = m->euIndex;
                        rec->target = target;
                        // Word number of the last delay slot: a branch at word 10 with 2 slots
                        // gives 12.
                        rec->delayEnd = m->euIndex + m->delaySlotCount;
                        // Offsets count words from the branch itself and wrap for a backward
                        // target: 7 - 10 is 0xFFFFFFFD, of which a JUMP keeps 32 bits and the
                        // other branches the low 18.
                        const u32 offset = target - m->euIndex;
                        if (m->opcode == EU_OP_JUMP) {
                            rec->isJump = 1;
                            put(m->euWord, 0, 32, offset);
                        } else {
                            put(m->euWord, 12, 18, offset);
                        }
                    }
                }
                if (last)
                    break;
            }
        }
    }
    return SCM_OK;
}

i32 scmCodeGenLirFromMir_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader) {
    if (shader == nullptr || shader->compileState == nullptr) {
        OS_PRINT(1, "scm: encoding refused: no shader or compile state\n");
        return SCM_E_NOTSUPPORTED;
    }
    if (ci == nullptr)
        ci = shader->compilerInfo;
    // Deletions come before numbering, since the numbers end up in branch offsets and input
    // records.
    cleanUp(shader);
    u32 count = 0;
    for (u32 r = 0; r < shader->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(shader, r);
        if (rt == nullptr)
            continue;
        for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
            // The order inside the loop matters: the input record needs the number, and the
            // sample's group flags must be set before it is encoded. An inserted companion is met
            // as the next instruction of this same loop.
            m->euIndex = count;
            i32 res = noteInputAccess(shader, ci, m);
            if (res == SCM_OK)
                res = addSampleExtension(shader, m);
            if (res == SCM_OK)
                res = scmEncodeMirInst_krv(shader, m, &m->euWord);
            if (res != SCM_OK)
                return res;
            // An uncounted load is encoded but leaves its number to the successor: two such loads
            // at the start and the add after them all carry number 0.
            if (!uncountedIld(shader, m))
                ++count;
            // The routines' lists are chained: this routine ends at its last instruction.
            if (m == rt->lastMir)
                break;
        }
    }
    shader->euWordCount = count;
    const i32 res = scmResolveBranches_krv(shader);
    if (res != SCM_OK)
        return res;
    // Function bodies take the word number of their routine's first instruction, which is known
    // only after the walk above.
    if ((shader->linkageFlags & 1u) && shader->funcBodies != nullptr) {
        for (u32 i = 0; i < shader->funcBodyCount && i < shader->funcBodyCapacity; ++i) {
            SCM_FUNC_BODY_KRV& body = shader->funcBodies[i];
            ROUTINE_KRV* rt = scmGetRoutine_krv(shader, body.routineIndex);
            if (rt != nullptr && rt->firstMir != nullptr)
                body.wordNumber = rt->firstMir->euIndex;
        }
    }
    // A single counted word can still have uncounted loads beside it. The shader is a pass-through
    // if the channels used on both sides have equal input and output registers; for other shaders
    // the flag is left untouched.
    if (scmShaderType_krv(shader) == SCM_TYPE_VERTEX && count == 1) {
        bool same = true;
        for (u32 s = 0; s < SCM_IO_SLOTS && same; ++s) {
            for (u32 c = 0; c < 4; ++c) {
                const SCM_IO_CHANNEL_KRV& in = shader->inputMap.entry[s][c];
                const SCM_IO_CHANNEL_KRV& out = shader->outputMap.entry[s][c];
                if ((in.flags & SCM_IOF_USED) && (out.flags & SCM_IOF_USED) && in.reg != out.reg) {
                    same = false;
                    break;
                }
            }
        }
        if (same)
            shader->infoFlags |= SCM_INF_PASS_THROUGH;
        else
            shader->infoFlags &= (u8)~SCM_INF_PASS_THROUGH;
    }
    return SCM_OK;
}
