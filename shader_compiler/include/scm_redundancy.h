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
// Lazy code motion: the expression table (AEB table, also the table local CSE
// fills) and the pass. The table lives in the compile state (`aebTable`,
// `aebCount`, `aebCapacity`, `aebHead`, `aebTail`). The records and the five
// operations up to scmFreeAEBSet_krv are local CSE's too (the same names and
// signatures): where both are present one of the two is kept.
// ---------------------------------------------------------------------------
struct AEB_OCCURRENCE_KRV {
    MIR_INST_KRV* inst;   // an instruction that computes the expression
    u32 next;             // index of the next occurrence, SCM_NONE at the end
    u32 reservedPad0;
};

struct AEB_KRV {
    AEB_OCCURRENCE_KRV* occurrences;   // lazy code motion: every computation in list order
    u32 firstOccurrence;
    u32 lastOccurrence;
    MIR_INST_KRV* expr;                // local CSE: the representative
    u32 occurrenceCount;
    u32 occurrenceCapacity;            // 16 at creation, grown by 16
    u32 tempReg;                       // value register, SCM_NONE until one is made
    u32 next, prev;                    // list links, SCM_NONE at the ends
    u32 upperNeighbour;                // the same single-channel operation one channel up
    u32 lowerNeighbour;                // ... one channel down
    u32 reservedPad0;
};

#define SCM_AEB_GROW 64u          // records at creation and per growth
#define SCM_AEB_OCC_GROW 16u      // occurrences at creation and per growth

// 1 when a and b compute the same expression (sources position by position).
u32 scmCompareExpression(const MIR_INST_KRV* a, const MIR_INST_KRV* b);
// 1 when a and b are the same single-channel operation on neighbouring
// channels; *up = 1 when a is one channel above b.
u32 scmCompareAdjExpression(const MIR_INST_KRV* a, const MIR_INST_KRV* b, int& up);
// An empty table of 64 records in the compile state; 0x80000002 on failure.
i32 scmInitAEBSet(SCM_SHADER_INFO_KRV* shader);
// Appends a record: mode 1 with `expr` = inst, mode 0 with a fresh occurrence
// list of 16 entries holding inst. 0 or 0x80000002.
i32 scmInsertAEB(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, int mode);
// Frees every occurrence list and the records and clears the table.
void scmFreeAEBSet_krv(SCM_SHADER_INFO_KRV* shader);
// (Lazy code motion from here on.) The lazy-code-motion table over routine 0's whole list. 0 or 0x80000002
// (the table freed).
i32 scmBuildAEBTable(SCM_SHADER_INFO_KRV* shader);

i32 scmPartialRedund_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmCriticalEdgeElimination_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmLazyCodeMotion_krv(SCM_SHADER_INFO_KRV* shader, int* changed, int* callsMoved);
void scmTestTransLocAndANTLoc(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* e, u32 routine, u32 block, int* transLoc,
                              int* antLoc);
i32 scmSetInitialLazyVec(SCM_SHADER_INFO_KRV* shader);
// Writes the summary of the loop that starts at `header` into its
// pre-header; `saved` (when given) receives the pre-header's former transLoc.
// 0, or 0x80000002 when a nested loop's vector cannot be allocated (the
// pre-header then claims nothing for the loop: transLoc all zeros, antLoc
// cleared).
i32 scmSetInitialLazyVecForLoopEntry_krv(SCM_SHADER_INFO_KRV* shader, BASIC_BLOCK* blocks, BASIC_BLOCK* header,
                                         u32* saved);
void scmComputeLATEin(SCM_SHADER_INFO_KRV* shader);
i32 scmLazyUpdate(SCM_SHADER_INFO_KRV* shader, int* changed, int* callsMoved);
void scmReplaceIndexReg(MIR_INST_KRV* user, u32 oldReg, u32 newReg);
u32 scmIsExpressionExist_krv(SCM_SHADER_INFO_KRV* shader, BASIC_BLOCK* block, MIR_INST_KRV* e);
// One CSE walk over one block (local CSE); *changed = 1 when it replaced an
// expression.
i32 scmLocalCSEBasicBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, int* changed);

// ---------------------------------------------------------------------------
// Code hoisting of input loads: the very-busy table (`vebTable`, `vebCount`,
// `vebCapacity`, `vebHead`, `vebTail` in the compile state), the block
// vectors (a block's `vebVectors`) and row 7 of decodeFormula_KRV.
// ---------------------------------------------------------------------------
#define SCM_DF_ROW_VEBOUT 7u      // backward: loads very busy at block exit

struct VEB_OCCURRENCE_KRV {
    MIR_INST_KRV* inst;   // one ILD
    u32 hoisted;          // 1 once it became a copy of a hoisted register
    u32 next;             // index of the next occurrence, SCM_NONE at the end
};

struct VEB_KRV {
    VEB_OCCURRENCE_KRV* occurrences;   // every equal ILD in list order
    u32 firstOccurrence;
    u32 lastOccurrence;
    MIR_INST_KRV* expr;                // the first ILD of its kind
    u32 occurrenceCount;
    u32 occurrenceCapacity;            // 16 at creation, grown by 16
    u32 tempReg;                       // register of the hoisted load, SCM_NONE before any
    u32 next, prev;                    // list links, SCM_NONE at the ends
    u32 reservedPad0;
};

struct VEB_VECTORS_KRV {
    u32* vebComp;   // the block loads e
    u32* vebKill;   // after the block's last load of e, e's source 0 register is written
    u32* vebOut;    // e is very busy at block exit (the solution)
};

#define SCM_VEB_GROW 64u
#define SCM_VEB_OCC_GROW 16u

i32 scmCodeHoist_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmInitVEBSet(SCM_SHADER_INFO_KRV* shader);
i32 scmInsertVEB(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* load);
i32 scmBuildVEBTable_krv(SCM_SHADER_INFO_KRV* shader);
// Frees every occurrence list and the records and clears the table.
void scmFreeVEBTable_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmSetInitialVEBVec(SCM_SHADER_INFO_KRV* shader);
// Frees every block's vebVectors.
void scmFreeVEBVectors_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmVebBackwardAnalysis(SCM_SHADER_INFO_KRV* shader);
u32 scmNeedDoOpt(BASIC_BLOCK* blocks, u32 routine, const VEB_KRV* table, u32 e, u32 block);
void scmBackwardVEBInFormula_krv(u32* acc, BLOCKFLOW_KRV* current, BLOCKFLOW_KRV* other, u32 w);
void scmIterativeVEBInFormula_krv(u32* acc, u32* vector, BLOCKFLOW_KRV* current, u32 w);
