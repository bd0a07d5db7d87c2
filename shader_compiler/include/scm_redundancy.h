// Shader compiler: the per-block bit vectors of the redundancy passes (lazy
// code motion and global copy propagation) and the two operations that solve
// their data-flow problems over every routine of the shader. Other names of
// the fields: shader_compiler/NAMES.md.
#pragma once

#include "scm_internal.h"

// Rows of decodeFormula_KRV solved here.
#define SCM_DF_ROW_ANTOUT 1u    // backward: anticipated at block exit
#define SCM_DF_ROW_EARLIN 2u    // forward: earliest placement at block entry
#define SCM_DF_ROW_DELAYIN 3u   // forward: placement delayable to block entry
#define SCM_DF_ROW_ISOLOUT 4u   // backward: isolated at block exit
#define SCM_DF_ROW_CPIN 5u      // forward: copies available at block entry

// The expression vectors of one block (reached through `lazyVectors`): nine
// vectors of W + 1 words, W = ceil(expressions / 32), bit e = expression e.
struct LAZY_VECTORS_KRV {
    u32* transLoc;    // the block changes no operand of e
    u32* antLoc;      // the block computes e before changing an operand of it
    u32* antIn;       // e is anticipated at block entry
    u32* earlIn;      // e may be placed at block entry at the earliest
    u32* delayIn;     // the placement of e may be delayed to block entry
    u32* lateIn;      // block entry is the latest placement of e
    u32* isolOut;     // e is isolated at block exit
    u32* insertVec;   // e is computed into its value register in this block
    u32* deleteVec;   // computations of e here become copies of the value register
};

// The copy vectors of one block (reached through `cpVectors`) during global
// copy propagation: three vectors of W + 1 words, W from the copy count.
struct CP_VECTORS_KRV {
    u32* cpGen;    // copies made in the block and not killed after
    u32* cpKill;   // copies whose destination or source the block writes
    u32* cpIn;     // copies available at block entry (the solution)
};

// Rows 1 and 4 (`count` expressions) over every routine: the blocks' gen and
// kill come from their LAZY_VECTORS_KRV, the solution goes back to antIn
// (row 1, as (ANTout & transLoc) | antLoc) or isolOut (row 4). 0 or 0x80000002.
i32 scmLazyBackwardAnalysis(SCM_SHADER_INFO_KRV* shader, u32 row, u32 count);
// Rows 2 and 3 (`count` expressions, results to earlIn, delayIn) and row 5
// (`count` copies, gen and kill from CP_VECTORS_KRV, result to cpIn). 0 or
// 0x80000002; on failure the compile state's routineOrder is freed.
i32 scmLazyForwardAnalysis(SCM_SHADER_INFO_KRV* shader, u32 row, u32 count);

// Block formulas and meet steps of rows 1 to 5 (decodeFormula_KRV).
void scmBackwardANToutFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w);
void scmIterativeANToutFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w);
void scmForwardEARLinFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w);
void scmIterativeEARLinFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w);
void scmForwardDELAYinFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w);
void scmIterativeDELAYinFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w);
void scmBackwardISOLoutFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w);
void scmIterativeISOLoutFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w);
void scmForwardCPinFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w);
void scmIterativeCPinFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w);

// ---------------------------------------------------------------------------
// Register renaming of webs.
// ---------------------------------------------------------------------------
// New numbers: general registers 0xE000 + 4 x renameCounter + channel
// (SCM_REG_RENAMED_BASE), predicates 0x2500 + 4 x renamePredCounter +
// channel (a predicate keeps the channel its channel bits name); the
// region predicates of if-conversion (8192 + n, n < 512) stay below.
#define SCM_PRED_RENAMED_BASE 0x2500u
// scmFindWebOnSameRange_krv: the set cannot move into one new register.
#define SCM_RENAME_CONFLICT 0xFFFFFFFEu

// The pass (option bit 2): class-0 webs, then predicate webs. 0, the status
// of a failed web-space reset or web build, or 0x80000002. The class-0
// tables stay built; the predicate tables are freed.
i32 scmRegisterRenaming_krv(SCM_SHADER_INFO_KRV* shader);
// Renames web `web` of the current class with its companion webs when the
// set can move exactly; `done` marks the webs already handled (one byte per
// web). The count of webs renamed.
u32 scmRenameWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 web, u8* done);
// Enters into the slots (indexed by channel) the webs that definition `def`
// is written or read together with. The lowest channel whose slot it
// filled, SCM_NONE when none, SCM_RENAME_CONFLICT when a channel would need
// two webs or a reading cannot be rewritten.
u32 scmFindWebOnSameRange_krv(SCM_SHADER_INFO_KRV* shader, u32 webOf[4], u32 defOf[4], u32 def, u8* done);
// The next new number: kind 0: (reg & 3) + 4 x renameCounter++ + 0xE000;
// other kinds: (reg & 3) + 4 x renamePredCounter++ + 0x2500.
u32 scmGetRenameRegNo_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, u32 kind);
// 1 when renaming around the instruction must not happen: it is guarded, or
// a definition met from its channels through repeated readers is guarded.
u32 scmCheckAbortRenaming_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);
