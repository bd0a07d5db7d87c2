// Shader compiler: the MIR loop passes of the optimiser. Loop unrolling and
// simplification works on the MIR lists and the loop tree of the loop-start
// instructions before the blocks are built; loop inversion works on the flow
// graph of each routine afterwards.
#pragma once

#include "scm_internal.h"

// Most instructions of body x copies a straightened or unrolled loop may hold.
#define SCM_LOOP_COPY_LIMIT 128u

// What one innermost loop holds, gathered before it is simplified or unrolled.
struct LOOP_US_INFO {
    u32 bodyCount;            // instructions strictly between the loop start and the loop end
    MIR_INST_KRV* loopStart;
    MIR_INST_KRV* loopEnd;    // the predecessor of the loop start's target
    u32 breakCount;           // loop BREAKs of the body
    u32 continueCount;
    u32 branchCount;          // other body instructions with a target or a label
    u32 switchBreakCount;
    u32 switchCount;
    MIR_INST_KRV* chainInst;  // pending-branch chain member after the loop that links the body's last one
    V4_tag iterate;           // the trip count in all four channels
    u32 iterateKnown;
    u32 emptyBody;            // the body does nothing but the loop's own counting
    u32 testAtTop;            // the loop start itself tests and leaves the loop
    u32 uncopyable;           // (added) the body holds an instruction of a relocation list
};

// For every routine: handles the tree of its first outermost loop (every
// innermost loop of it). 0, or the first negative result.
i32 scmLoopUnrollingAndSimplificationOpt_krv(SCM_SHADER_INFO_KRV* shader);
// Handles the loop tree below and after `loop`: 0 or a negative result.
i32 scmUnrollSimplifyMostInteriorLoop_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* loop);
// 1 with the trip count of a DX9 loop (MOVIMM of an immediate into the
// register the loop start compares with) in all four channels, else 0.
u32 scmGetLoopIterateCount_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* loop, V4_tag* count, i32 dx10);
// Removes a loop that cannot run its body or straightens a DX9 loop of one to
// three trips; *done is 1 when it did either.
i32 scmDoLoopSimplification_krv(SCM_SHADER_INFO_KRV* shader, LOOP_US_INFO* rec, i32* done, u32 dx10);
// Repeats the body inside the loop (DX10 twice, DX9 up to four times with the
// remainder peeled off in front).
i32 scmDoLoopUnrolling_krv(SCM_SHADER_INFO_KRV* shader, LOOP_US_INFO* rec, i32 dx10);
// Makes `copies` copies of the loop's body: 0 or 0x80000002.
i32 scmCloneLoopBody_krv(SCM_SHADER_INFO_KRV* shader, LOOP_US_INFO* rec, u32 copies, i32 straight, i32 peel);
// Inserts a fresh instruction at the cursor (before it when `before` is set),
// copies every field of *from except poolIndex, next and prev into it and
// leaves the cursor on it: 0 or 0x80000002.
i32 scmCopyLoopInstruction_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV** cursor, MIR_INST_KRV** from, i32 before);

// Loop inversion (option bit 18): moves the test of a DX9 loop known to run
// at least once to its bottom. Always 0.
i32 scmLoopInversionOpt_krv(SCM_SHADER_INFO_KRV* shader);
