// Shader compiler: the records of the draw-time patcher that the shader info
// holds (the branch list of the finished code and the patcher's working
// record). The request records and the instance are in scm_patch.h.
#pragma once

#include "scm_base.h"

// One branch of the finished code (the back end records one per branch word).
struct PATCH_BRANCH_KRV {
    u32 position;       // word index of the branch now
    u32 target;         // word index it jumps to now
    u32 origin;         // word index at compile time
    u32 delayEnd;       // position + number of delay-slot words
    u32 positionMoved;  // flags of the running patch: each value moves once per patch
    u32 targetMoved;
    u32 delayEndMoved;
    u32 isJump;         // 1: a JUMP, whose whole low 32 bits hold the offset; 0: the 18-bit field
};
static_assert(sizeof(PATCH_BRANCH_KRV) == 32, "branch record layout");

// The patcher's working record (inside the shader info).
struct PATCH_INFO_KRV {
    u32 wordCount;          // words of code now in the code buffer
    u32 inputSize;          // input size in units of four registers
    u32 outputSize;
    u32 lastOutputGroup;
    u32 regCount;           // temporary registers used, a multiple of 4
    u32 baseRegCount;       // regCount at the start: first register free for patch code
    u32 clipSourceWritten;  // the vertex shader writes an output of usage 4 or 33
    u32 wordEstimate;       // words the patched code may take (scmNeedRecompile_krv)
    u32 patchMask;          // bit i: run row i of the stage's patch table
    u32 linkAddMask;        // output groups the next stage reads and the vertex shader does not write
    u32 linkRemoveMask;     // output groups the vertex shader writes and the next stage does not read
    u32 dsRemoveMask;       // output groups a domain or hull shader drops (the state manager's)
    PATCH_BRANCH_KRV* branches;   // copy of the compile's branch list
    u32 branchCount;
    u32 branchCapacity;
    u64* workBuffer;        // lower half: save area; upper half: the code being patched
    u32 workCapacity;       // words of the work buffer
    u32 reservedPad;
};
static_assert(sizeof(PATCH_INFO_KRV) == 80, "patch info layout");
