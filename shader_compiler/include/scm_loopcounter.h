// Shader compiler: the hardware loop-counter passes of the MIR optimiser.
// A simple counted loop (a block ending with the loop-start test, one body
// block ending with the always-taken jump back, the counter update just
// before it) whose start, limit and step are small constants runs on the
// loop counter LPC0 instead of a register; loop splitting shares the loop
// shape and the operand helpers. The pass driver scmLoopWithLPCOpt_krv is a
// pipeline stage (scm_stages.h).
#pragma once

#include "scm_internal.h"

// Largest start, limit and step a loop-counter loop takes.
#define SCM_LPC_MAX_VALUE 256u
// Largest step: the loop-counter compare's increment field is 6 bits wide.
#define SCM_LPC_MAX_INCREMENT 63u

// The source `src` of `inst` finally stands for: constants as they are; a
// register read, with followDefs, the source of the MOVIMM, CLD or FMOV of an
// earlier block that defines it. 1 when found, 0 when `out` is only a copy
// of `src` (the broadcast mark cleared).
u32 scmGetFinalSource(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, const MIR_SRC_REG* src, MIR_SRC_REG* out,
                      i32 followDefs);
// 1 when channel `channel` of source `slot` is not read by the instruction
// (the run mask of sample, memory and emit sources, the channel mask of
// memory offsets), else 0.
u32 SKIP_SRC_BY_MASK(const MIR_INST_KRV* inst, u32 slot, u32 channel);

// The simple-loop shape both loop passes start from: block `block` ends
// with the loop test L (IB or B_2SRC, unguarded, no inner loop, not an
// unfolded loop) and block + 1, its non-empty body, ends with E, the
// unguarded always-taken back branch to L. Fills *rt, *L and *E; false when
// the blocks are not of that shape.
bool scmSimpleLoopShape_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, ROUTINE_KRV** rt,
                            MIR_INST_KRV** L, MIR_INST_KRV** E);
// 1 when the loop whose start test ends `block` of `routine` has the shape
// the conversion takes and its update carries the induction mark (no data
// flow needed), else 0.
u32 scmIsLoopCounterCandidate_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
// Loop-counter conversion of the loop whose start test ends `block` of
// `routine`: 0 when converted, 1 when left alone. Reads the definitions and
// usages of the general registers (a data-flow analysis must have run).
u32 scmDoLoopCounterOpt_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
// Loop splitting of the same loop: 1 when not taken in hand, 0x80000002
// when its records cannot be allocated (the compile is then out of memory),
// 0 otherwise.
u32 scmDoLoopSplitOpt_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
