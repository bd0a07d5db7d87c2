// MIR generation from HIR (the dispatch-table driver) and the small MIR steps
// the pipeline calls directly: three-register-file FMAD splitting, the BLI
// fix-up of shader model 5, the alpha checks and the geometry-shader dummy
// input.

#include <cstring>

#include "scm_hiropt.h"
#include "scm_mir_walk.h"
#include "scm_operand_patch.h"
#include "scm_stages.h"
#include "scm_translate.h"
#include "vog_format.h"

namespace {

// Turns the sticky status bits into a result code. Out of memory is tested first and so wins when
// both bits are set; with neither set, *result is left untouched.
bool stickyStop(SCM_SHADER_INFO_KRV* sh, i32* result) {
    if (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) {
        *result = SCM_E_OUTOFMEMORY;
        return true;
    }
    if (sh->compileStatus & SCM_STATUS_NOT_BUILT) {
        *result = SCM_E_NOTSUPPORTED;
        return true;
    }
    return false;
}

// Reuses an instruction that is already in the list; fields not named here, such as its
// predicates, keep their values.
void makeRoutineEndJump(MIR_INST_KRV* m) {
    m->opcode = EU_OP_JUMP;
    m->mirFlags |= SCM_MIRF_ROUTINE_END;
    m->instClass = SCM_FLOW_ROUTINE_END;
    m->src[0].kind = SCM_MK_IMM;
    m->src[0].regNum = 0;
}

}  // namespace

// Takes one HIR instruction through its table row: check, patch, source patch, destination
// pre-patch, predicate patch, worker, destination post-patch. The order matters, since each step
// edits the copy that the next one reads. On return the cursor names the next instruction to be
// filled.
i32 scmCodeGenMirForHirInst_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* h, INSTR_DESCRIPTOR* copy,
                                MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = h->shader;
    const bool dx10 = scmIsDx10Program_krv(sh);
    h->firstMir = *cursor;
    // The patches rewrite operands, so they get a copy and the HIR instruction keeps its own.
    // firstMir is set beforehand so that the copy has it too.
    std::memcpy(copy, h, sizeof(*copy));
    const DECODE_INSTR_KRV_tag* row = nullptr;
    i32 lookup = dx10 ? scmGetDX10DecoderEntry_krv(&row, h->opcode) : scmGetDecoderEntry_krv(&row, h->opcode);
    if (lookup != SCM_OK || row == nullptr) {
        OS_PRINT(1, "scm: opcode %u has no translator\n", h->opcode);
        return SCM_E_NOTSUPPORTED;
    }
    // A refusal by the check or the patch returns directly; the later steps go through refused(),
    // which also sets errorFlag.
    if (row->pfnCheck(ci, copy) == 0) {
        OS_PRINT(1, "scm: instruction refused by its check (opcode %u)\n", h->opcode);
        return SCM_E_NOTSUPPORTED;
    }
    if (row->pfnPatch(ci, copy, cursor) == 0) {
        OS_PRINT(1, "scm: instruction refused by its patch (opcode %u)\n", h->opcode);
        return SCM_E_NOTSUPPORTED;
    }
    // A refusal after an allocation failed is the out-of-memory state's.
    auto refused = [&]() {
        sh->errorFlag = 1;
        return (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) ? SCM_E_OUTOFMEMORY : SCM_E_NOTSUPPORTED;
    };
    if (scmMirSourcePatch_krv(ci, copy, cursor) == 0)
        return refused();
    // Filled by the pre-patch and read by the post-patch, so both calls must get the same arrays
    // with the worker between them.
    VSDESTINATION_tag saved[2] = {};
    int redirect[2] = {0, 0};
    if (scmMirDestinationPrePatch_krv(ci, copy, saved, redirect, cursor) == 0)
        return refused();
    (void)scmMirPredicatePatch_krv(ci, copy, cursor);
    if (row->pfnWorker(ci, copy, cursor) == 0)
        return refused();
    if (scmMirDestinationPostPatch_krv(ci, copy, saved, redirect, cursor) == 0)
        return refused();
    // The cursor names the instruction not filled yet, so the walk stops before it. If nothing was
    // emitted, firstMir equals the cursor and no instruction is stamped.
    for (MIR_INST_KRV* m = h->firstMir; m != nullptr && m != *cursor; m = m->next)
        m->sourceId = h->sourceId;
    // The status bits can be set by a step that still reported success, so they are tested again
    // here.
    if (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY)
        return SCM_E_OUTOFMEMORY;
    if (sh->compileStatus & SCM_STATUS_REFUSED)
        return SCM_E_NOTSUPPORTED;
    return SCM_OK;
}

// Translates the routines in order through one shared cursor, then closes the program: stage
// outputs, the end jump, the targets of the returns, and the fix-ups that need the finished list.
// After the working copy is allocated, errors travel in result so that the copy is freed at the
// end.
i32 scmCodeGenMirFromHir_krv(SCM_COMPILERINFO_KRV* ci, SCMARG_CREATESHADER_KRV* args, SCM_SHADER_INFO_KRV* sh) {
    (void)args;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (s->routines == nullptr || sh->routineCount == 0)
        return scmStageNotBuilt_krv(sh, "the routine set-up of the HIR pre-processing");
    s->hsPhase = 1;
    MIR_INST_KRV* cursor = scmGetMirInstFromFree_krv(sh);
    if (cursor == nullptr)
        return SCM_E_OUTOFMEMORY;
    scmInitMirInst_krv(cursor);
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(ci, SCM_HIR_INST_SIZE, &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    INSTR_DESCRIPTOR* copy = static_cast<INSTR_DESCRIPTOR*>(mem);
    ROUTINE_KRV* routines = s->routines;
    // Routine 0 is taken to start at pool element 0, so the cursor obtained above has to be the
    // first instruction drawn from the pool.
    routines[0].firstMir = static_cast<MIR_INST_KRV*>(scmGetElementFromIndex_krv(&sh->mirPool, 0));

    const bool dx10 = scmIsDx10Program_krv(sh);
    const u32 type = scmShaderType_krv(sh);
    INSTR_DESCRIPTOR* lastWalked = nullptr;
    i32 result = SCM_OK;

    for (u32 r = 0; r < sh->routineCount && result == SCM_OK; ++r) {
        // The walk ends at the instruction after the routine's last one. With no lastHir, it runs
        // to the end of the HIR list.
        INSTR_DESCRIPTOR* stop = routines[r].lastHir != nullptr ? routines[r].lastHir->next : nullptr;
        INSTR_DESCRIPTOR* h = routines[r].firstHir;
        while (h != nullptr && h != stop) {
            if (((sh->optionFlags >> SCM_OPT_PEEPHOLE) & 1u) && dx10 && h->opcode == 176) {
                INSTR_DESCRIPTOR* old = h;
                i32 lr = scmDx10LoopCodeGenOpt_krv(sh, &h, &cursor);
                if (lr < 0) {
                    result = lr;
                    break;
                }
                // An unchanged h means that the loop was not fused, and the instruction is then
                // translated the normal way.
                if (h != old)
                    continue;   // the loop was fused: go on at the new instruction
            }
            result = scmCodeGenMirForHirInst_krv(ci, h, copy, &cursor);
            if (result == SCM_OK && stickyStop(sh, &result))
                break;
            if (result != SCM_OK)
                break;
            // Kept past the loop, because the output workers below take the last translated HIR
            // instruction as their context.
            lastWalked = h;
            h = h->next;
        }
        if (result != SCM_OK)
            break;
        if (r == 0 && type == SCM_TYPE_HULL) {
            // The main hull routine ends inside its last phase, so the instance loop of that phase
            // is closed first and the outputs follow. Phase 3 takes the fork count, any other the
            // join count.
            bool fork = s->hsPhase == 3;
            if (scmHsEndLoopForPhase_krv(ci, routines[0].lastHir, &cursor, fork ? 70u : 71u,
                                         fork ? s->forkInstanceCount : s->joinInstanceCount) == 0 ||
                scmEmitHsOutputsWorker_krv(ci, routines[0].lastHir, &cursor) == 0) {
                result = SCM_E_NOTSUPPORTED;
                break;
            }
            // With more routines to come, the end jump is placed now and a fresh instruction
            // inserted behind it, so the next routine does not overwrite the jump. Setting lastMir
            // here also selects the first branch of the closing step below.
            if (sh->routineCount >= 2) {
                makeRoutineEndJump(cursor);
                routines[0].lastMir = cursor;
                if (scmInsertMirInst_krv(&cursor, sh, nullptr, 0) != SCM_OK) {
                    result = SCM_E_OUTOFMEMORY;
                    break;
                }
            }
        }
    }
    // A construct left open would leave branches without targets.
    if (result == SCM_OK && scmFlowClosed_krv(sh) == 0)
        result = SCM_E_NOTSUPPORTED;
    // Pixel shader versions 1.0 to 1.4 have no output registers of their own: the colour is what
    // r0 holds at the end. It must be copied before the stage outputs are emitted.
    if (result == SCM_OK && type == SCM_TYPE_PIXEL && (sh->versionToken & 0xFFFFu) >= 0x0100u &&
        (sh->versionToken & 0xFFFFu) <= 0x0104u) {
        if (scmMovR0toOutput_krv(ci, lastWalked, &cursor) == 0)
            result = SCM_E_NOTSUPPORTED;
    }
    if (result == SCM_OK) {
        // Routine 0 already has its end, so that instruction becomes the end jump, and the list is
        // cut after the last routine so that what follows it is dropped.
        if (routines[0].lastMir != nullptr) {
            makeRoutineEndJump(routines[0].lastMir);
            MIR_INST_KRV* lastOfLast = routines[sh->routineCount - 1].lastMir;
            if (lastOfLast != nullptr)
                lastOfLast->next = nullptr;
        } else {
            // Hull shaders have emitted their outputs above, and geometry shaders do not emit
            // theirs at the program end, so neither gets the common output code.
            bool emit = type != SCM_TYPE_HULL && type != SCM_TYPE_GEOMETRY && !(s->stateFlags & SCM_STF_NO_STAGE_OUTPUTS);
            if (emit && scmEmitOutputsWorker_krv(ci, lastWalked, &cursor) == 0)
                result = SCM_E_NOTSUPPORTED;
            if (result == SCM_OK) {
                // The waiting cursor instruction itself becomes the end jump, so nothing is left
                // unfilled at the end of the list.
                makeRoutineEndJump(cursor);
                routines[0].lastMir = cursor;
            }
        }
    }
    if (result == SCM_OK) {
        // Returns were collected while translating, when the end was not yet known. Only now can
        // each one be pointed at the end jump, which is then marked as a branch target.
        for (MIR_INST_KRV* m = s->returnList; m != nullptr; m = m->returnNext)
            m->branchTarget = routines[0].lastMir;
        if (s->returnList != nullptr)
            routines[0].lastMir->mirFlags |= SCM_MIRF_BRANCH_TARGET;
        if (type == SCM_TYPE_PIXEL)
            result = scmAddRhwDivCodeToPS_krv(ci, sh);
        if (result == SCM_OK && !dx10)
            result = scmClearUnwrittenDx9Predicate_krv(sh);
    }
    if (result == SCM_OK && ((sh->infoFlags & SCM_INF_SW_CALL_STACK) || (s->stateFlags & SCM_STF_DEPTH_CHECK))) {
        MIR_INST_KRV* first = routines[0].firstMir;
        // The stack pointer has to be zero before any other code runs, so the move goes in front
        // of the first instruction. This waits until the steps above are done, so that nothing
        // lands ahead of it.
        MIR_INST_KRV* mov = first != nullptr ? scmInsertMirBefore_krv(sh, first) : nullptr;
        if (mov == nullptr) {
            result = SCM_E_OUTOFMEMORY;
        } else {
            mov->opcode = EU_OP_MOVIMM;
            // Four register numbers per vector: stackPtrReg 5 gives 20, its channel 0.
            mov->dstReg = 4u * s->stackPtrReg;
            mov->dstKind = SCM_MK_R;
            mov->dstWriteMask = 1;
            mov->dstResultMod = 0;
            mov->src[0].kind = SCM_MK_IMM;
            mov->src[0].regNum = 0;
            mov->src[0].modifier = 0;
            // The first HIR instruction has to name the move as well, or its MIR range would begin
            // one instruction too late.
            routines[0].firstMir = mov;
            if (routines[0].firstHir != nullptr)
                routines[0].firstHir->firstMir = mov;
        }
    }
    if (result == SCM_OK) {
        bool sm3 = !dx10 && ((sh->versionToken >> 8) & 0xFFu) == 3u;
        // With relative addressing, the slot used is not known while compiling, so both maps are
        // widened to cover each slot from 0 to maxSlot.
        if ((sm3 || ci->apiVersion == 0x40000u) && (sh->shaderFlags & (SCM_SHF_INPUT_RELATIVE | SCM_SHF_DST_RELATIVE))) {
            INPUT_MAPPING_KRV* maps[2] = {&sh->inputMap, &sh->outputMap};
            for (INPUT_MAPPING_KRV* m : maps) {
                m->rangeMin = 0;
                m->rangeMax = m->maxSlot;
            }
        }
    }
    // The closing steps can raise a status bit without returning an error. An error already in
    // result is not overwritten.
    if (result == SCM_OK)
        stickyStop(sh, &result);
    scmFreeCompilerMemory_krv(ci, copy);
    return result;
}

// ---------------------------------------------------------------------------
// Small MIR steps.
// ---------------------------------------------------------------------------
MIR_INST_KRV* scmInsertMirBefore_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* at) {
    // Passed in as at; after the insertion with last argument 1 it names the new instruction.
    MIR_INST_KRV* c = at;
    if (scmInsertMirInst_krv(&c, sh, nullptr, 1) != SCM_OK)
        return nullptr;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, at->routineIndex);
    BASIC_BLOCK* blk = scmGetBlock_krv(sh, at->routineIndex, at->blockIndex);
    if (rt != nullptr && rt->firstMir == at)
        rt->firstMir = c;
    // If at opened its block, the branches to it now go to the new instruction. Otherwise a jump
    // into the block would skip what was inserted.
    if (blk != nullptr && blk->firstMir == at) {
        blk->firstMir = c;
        scmUpdateBranchTarget_krv(rt, at, c);
    }
    return c;
}

namespace {

template <class F>
void forEachRealBlockInst(SCM_SHADER_INFO_KRV* sh, F&& visit) {
    scmForEachRealBlockInst_krv(sh, [&](ROUTINE_KRV*, MIR_INST_KRV* m) { visit(m); });
}

bool isRegisterFileKind(u32 kind) { return kind == SCM_MK_R || kind == SCM_MK_R_I || kind == SCM_MK_HW_R; }

void copyPredicates(MIR_INST_KRV* to, const MIR_INST_KRV* from) { std::memcpy(to->pred, from->pred, sizeof(to->pred)); }

}  // namespace

// Splits an FMAD whose three sources all lie in the register file: a * b + c becomes t = a * b,
// then t + c. The original instruction turns into the add, so its destination and any branch
// target or list position stay valid.
void scmResolve3CRF_krv(SCM_SHADER_INFO_KRV* sh) {
    forEachRealBlockInst(sh, [&](MIR_INST_KRV* m) {
        if (m->opcode != EU_OP_FMAD || !isRegisterFileKind(m->src[0].kind) || !isRegisterFileKind(m->src[1].kind) ||
            !isRegisterFileKind(m->src[2].kind))
            return;
        MIR_INST_KRV* mul = scmInsertMirBefore_krv(sh, m);
        if (mul == nullptr)
            return;   // out of memory is noted; the compile ends with 0x80000002
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        // Raised before use, so each split gets a temporary of its own, four register numbers from
        // the previous one.
        s->constLoadNext += 1;
        u32 temp = 4u * s->constLoadNext - SCM_PASS_TEMP_BIAS;
        mul->opcode = EU_OP_FMUL;
        // The multiply runs under the same guard as the add that reads it.
        copyPredicates(mul, m);
        mul->src[0] = m->src[0];
        mul->src[1] = m->src[1];
        mul->auxValue = m->auxValue;
        mul->dstReg = temp;
        mul->dstKind = SCM_MK_R;
        // Result modifier and shift belong to the final sum and stay on the add. Applied to the
        // product too, they would take effect twice.
        mul->dstResultMod = 0;
        mul->dstShift = 0;
        m->opcode = EU_OP_FADD;
        MIR_SRC_REG old2 = m->src[2];
        m->src[0].kind = SCM_MK_R;
        // Modifiers of the old source 0 went to the multiply with the copied operand; left here, a
        // negation would be applied a second time, to the product.
        m->src[0].modifier = 0;
        m->src[0].chanBits = static_cast<u8>((m->src[0].chanBits & ~SCM_CHAN_BROADCAST) |
                                             ((mul->dstFlags & 1u) ? SCM_CHAN_BROADCAST : 0u));
        // The product is read at the temporary's channel, whatever source 0 selected.
        scmRetargetMirSrc_krv(m, 0, temp);
        m->src[1] = old2;
    });
}

// Puts two instructions in front of each BLI, giving the order MOVIMM 255, ISUB, BLI. The
// subtraction combines the BLI's source 1 with 255, and its result takes that operand's place. The
// values pass through the SFWD and IFWD operand kinds instead of a numbered temporary, which is
// why the three are tied together as a group.
void scmPatchForBLI_krv(SCM_SHADER_INFO_KRV* sh) {
    forEachRealBlockInst(sh, [&](MIR_INST_KRV* bli) {
        if (bli->opcode != EU_OP_BLI)
            return;
        MIR_INST_KRV* sub = scmInsertMirBefore_krv(sh, bli);
        if (sub == nullptr)
            return;
        MIR_INST_KRV* mov = scmInsertMirBefore_krv(sh, sub);
        if (mov == nullptr)
            return;
        mov->opcode = EU_OP_MOVIMM;
        mov->dstKind = SCM_MK_SFWD;
        mov->dstReg = 0;
        mov->src[0].kind = SCM_MK_IMM;
        mov->src[0].regNum = 255;
        mov->src[0].modifier = 0;
        sub->opcode = EU_OP_ISUB;
        sub->dstKind = SCM_MK_IFWD;
        sub->dstReg = 0;
        // Copied before the BLI's operand is rewritten below. Its modifier moves along with it, so
        // the BLI clears its own.
        sub->src[0] = bli->src[1];
        sub->src[1].kind = SCM_MK_SFWD;
        sub->src[1].regNum = 0;
        bli->src[1].kind = SCM_MK_IFWD;
        bli->src[1].modifier = 0;
        MIR_INST_KRV* both[2] = {mov, sub};
        for (MIR_INST_KRV* x : both) {
            // All three share the BLI's guard, so the helpers run exactly when their result is
            // read.
            copyPredicates(x, bli);
            x->dstResultMod = 0;
            x->dstShift = 0;
            x->srcSwapped = 0;
            x->mirFlags |= SCM_MIRF_GROUP_NEXT;
        }
        mov->mirFlags |= SCM_MIRF_GROUP_JOINED;
        sub->mirFlags |= SCM_MIRF_GROUP_END;
        // The leaders form a chain, from the move to the subtraction to the BLI.
        mov->groupLeader = sub;
        sub->groupLeader = bli;
    });
}

void scmCheckForAlphaFromTex_krv(SCM_SHADER_INFO_KRV* sh) {
    if (scmShaderType_krv(sh) != SCM_TYPE_PIXEL)
        return;
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, 0);
    if (rt == nullptr)
        return;
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
        // One sample that carries the alpha flag settles it, so the walk stops there. Only routine
        // 0 is searched.
        if ((m->opcode & SCM_EUA_SAMPLE) && (m->mirFlags & SCM_MIRF_ALPHA)) {
            sh->shaderFlags |= SCM_SHF_ALPHA_FROM_TEX;
            return;
        }
        // Tested after the sample check, so the last instruction is examined too.
        if (m == rt->lastMir)
            break;
    }
}

void scmCheckForAlpha_krv(SCM_SHADER_INFO_KRV* sh) {
    if (scmShaderType_krv(sh) != SCM_TYPE_PIXEL)
        return;
    // Cleared first, so that each early return below leaves the shader without a claim of constant
    // alpha.
    sh->shaderFlags &= ~SCM_SHF_ALPHA_IMMEDIATE;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    u32 slot = 0, channel = 0;
    if (!scmFindGroupAttribute_krv(&sh->outputMap, &slot, &channel, SCM_USAGE_COLOR, 0))
        return;
    // Channel 3 of the slot holding colour 0: slot 2 gives the output base plus 11.
    const u32 reg = SCM_REG_OUTPUT_BASE + 4u * slot + 3u;
    // The search position: SCM_NONE starts at the first definition, and the second call below
    // continues from where the first stopped.
    u32 cursor = SCM_NONE;
    u32 d = scmFindNextDefForReg_krv(sh, reg, &cursor);
    if (d == SCM_NONE)
        return;
    const MIR_INST_KRV* inst = sh->compileState->defs->defs[d].inst;
    // The pseudo entry is a marker and not a real instruction, so it must be ruled out before
    // opcode is read.
    if (inst != nullptr && inst != SCM_PSEUDO_ENTRY_INST && inst->opcode == EU_OP_MOVIMM) {
        sh->shaderFlags |= SCM_SHF_ALPHA_IMMEDIATE;
        sh->alphaImmediate = inst->src[0].regNum;
    }
    // With a second definition of alpha, the immediate is no longer the only value the output can
    // have. alphaImmediate then keeps the number, so it counts only while the flag is set.
    if (scmFindNextDefForReg_krv(sh, reg, &cursor) != SCM_NONE)
        sh->shaderFlags &= ~SCM_SHF_ALPHA_IMMEDIATE;
}

void scmAddDummyInputForGS_krv(SCM_SHADER_INFO_KRV* sh) {
    if (!(sh->infoFlags & SCM_INF_GS_NEEDS_DUMMY))
        return;
    for (u32 c = 0; c < 4; ++c)
        sh->inputMap.entry[0][c].flags |= SCM_IOF_USED;
    // The counts are set, not added to, so afterwards the map reports one slot with its four
    // channels whatever it held before.
    sh->inputMap.usedSlots = 1;
    sh->inputMap.usedChannels = 4;
    sh->shaderFlags |= SCM_SHF_GS_DUMMY_INPUT;
}
