// Shader compiler: the HIR passes that run before MIR generation (immediate
// constant buffer, sqrt/div, float loop counters, the scalar pre-transform,
// MUL/DP reordering), their HIR liveness queries and block walk.
#pragma once

#include "scm_internal.h"

// Calls `visit(routine, block)` for every HIR block of every routine (from
// block 2 while in use, skipping unreachable ones) with the compile state's
// `loopDepth` set to the number of loops open at the block's first
// instruction; the counter is restored afterwards.
template <class F>
void scmForEachHirBlock_krv(SCM_SHADER_INFO_KRV* shader, F&& visit);

// The head of the HIR list once routines are set up: found from the first
// routine's first instruction (declarations the pre-processing took out can
// leave the recorded head outside the list); before that, scmHirFirst_krv.
INSTR_DESCRIPTOR* scmHirListHead_krv(SCM_SHADER_INFO_KRV* shader);

// 0: nothing after `inst` (through the routine) reads those channels of the
// register; 1: something does; 255: undetermined (loops, several routines).
u32 scmCheckUsageHir_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* inst, INSTR_DESCRIPTOR* last, u32 reg,
                         u32 type, u32 mask);
// From `first` through `last`: 1 at a read of a masked channel, 0 when every
// masked channel is overwritten first, 255 at the end with channels live.
u32 scmCheckUsageExistBetween_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* first, INSTR_DESCRIPTOR* last,
                                  u32 reg, u32 type, u32 mask);

// Reads and writes of one register by one instruction (bit c = channel c).
// A relative or indexed read of the register's kind reads every channel.
u32 scmHirReadChannels_krv(const INSTR_DESCRIPTOR* h, u32 reg, u32 type);
// Channels an instruction surely overwrites (no guard, no relative
// destination), both destinations.
u32 scmHirWrittenChannels_krv(const INSTR_DESCRIPTOR* h, u32 reg, u32 type);
// Channels an instruction may write (guarded ones too).
u32 scmHirMayWriteChannels_krv(const INSTR_DESCRIPTOR* h, u32 reg, u32 type);
u32 scmHirHasTwoResults_krv(u32 opcode);

i32 scmSqrtDivOptBasicBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
i32 scmFloatLoopCounterOptBasicBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
u32 bCanBeIntOperation(INSTR_DESCRIPTOR* inst, u32 counterSource);
void OperationFloatToInt(INSTR_DESCRIPTOR** inst, u32 trigger);
// 1 for ±0 and ± a power of two of at least 1 (the whole-number test).
u32 scmIsWholeFloat_krv(u32 bits);
// 1 when the four immediates of an arithmetic source would rather be an
// entry of the immediate constant buffer (over the write mask's channels).
u32 scmIcbCandidate_krv(const VSSOURCE_tag& src, u32 writeMask);
#define SCM_ICB_MAX_ENTRIES 1024u

// MUL and dot-product reordering.
void scmTransformMULDPBasicBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
u32 scmMulDpPattern2_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, INSTR_DESCRIPTOR* dp, u32 channels);
u32 scmDoTransformForMULDP_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* mul, INSTR_DESCRIPTOR* dp, u32 k,
                               u32 scalarSlot, u32 unused);
u32 scmHasScalarSrc(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, INSTR_DESCRIPTOR* inst, u32 slot);
u32 scmCheckDefExistBetween_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* first, INSTR_DESCRIPTOR* last,
                                u32 reg, u32 type, u32 mask);
i32 scmDivideInstr_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* inst, u32 mask);
u32 scmGetMulDpMir_krv(INSTR_DESCRIPTOR* dp, MIR_INST_KRV** list, u32 count);
u32 scmCheckIfOnlyOneUsage_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV** list, u32 count);
void scmConvertMulDpToDpMul_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* dp, MIR_INST_KRV** list, u32 count);

// mulDpFlags (instFlags) marks of the HIR MUL/DP pass.
#define SCM_MULDP_OPERAND      (1u << 4)    // the MUL of one DP operand lies before the DP
#define SCM_MULDP_SCALAR_SHIFT 5u           // bits 5-6: the MUL's scalar slot
#define SCM_MULDP_B_SHIFT      7u           // bits 7-8: the DP's other operand
#define SCM_MULDP_INPUT        (1u << 9)    // input product: the FMULs directly precede the FMAC
#define SCM_MULDP_MARKS        (SCM_MULDP_OPERAND | SCM_MULDP_INPUT)

// ---------------------------------------------------------------------------
template <class F>
void scmForEachHirBlock_krv(SCM_SHADER_INFO_KRV* shader, F&& visit) {
    SCM_COMPILE_STATE_KRV* cs = shader->compileState;
    if (cs == nullptr || cs->routines == nullptr)
        return;
    const u32 saved = cs->loopDepth;
    for (u32 r = 0; r < shader->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(shader, r);
        if (rt == nullptr || rt->blocks == nullptr || rt->firstHir == nullptr)
            continue;
        u32 depth = 0;
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            // The loops this block opens or closes, counted before the visit
            // (which may rewrite the block).
            i32 delta = 0;
            for (INSTR_DESCRIPTOR* h = blk->firstHir; h != nullptr; h = h->next) {
                const u32 op = h->opcode;
                if (op == 27 || op == 38 || op == 176)
                    delta++;
                else if (op == 29 || op == 39 || op == 150)
                    delta--;
                if (h == blk->lastHir)
                    break;
            }
            if (!blk->unreachable && blk->firstHir != nullptr) {
                cs->loopDepth = depth;
                visit(r, b);
            }
            const i32 next = static_cast<i32>(depth) + delta;
            depth = next < 0 ? 0u : static_cast<u32>(next);
        }
    }
    cs->loopDepth = saved;
}
