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
// Copy propagation: the available-copy tables (ACP) and the local and global
// passes. Also the operations local CSE shares.
// ---------------------------------------------------------------------------
#define SCM_ACP_CHAINS 32u          // chains by register mod 32
#define SCM_ACP_GROW 32u            // entries at creation and per growth
#define SCM_ACP_BLOCK 1u            // table selector: blockACP
#define SCM_ACP_GLOBAL 0u           // table selector: globalACP

// One available copy of one repetition: dstReg holds what srcReg (or the
// immediate, srcKind 3) held when the copy ran.
struct ACP_ENTRY_KRV {
    u32 dstReg;
    u32 srcReg;
    u32 dstKind;
    u32 srcKind;
    u8 swizzle[4];      // the copy's source-0 channel selectors
    u32 nextBySrc;      // SCM_NONE ends a chain
    u32 nextByDst;
    u32 valid;          // 0 once removed (unlinked when a later walk meets it)
    u32 cseCopy;        // 1: local CSE inserted the copy
    MIR_INST_KRV* inst; // the copy instruction
};

// One table; entry numbers never change while it lives (the global table's
// entry numbers are the bits of the CPin vectors).
struct ACP_SET_KRV {
    u32 headBySrc[SCM_ACP_CHAINS];
    u32 headByDst[SCM_ACP_CHAINS];
    ACP_ENTRY_KRV* entries;
    u32 count;          // entries used, removed ones included
    u32 capacity;
};

// True when inst is a copy (MOV or FMOV of a register or an immediate, no
// modifier, guard, no-copy flag, kind 1, 10 or 20 operand); forGlobal also
// asks for a destination below the output registers.
bool scmIsCopyInst_krv(const MIR_INST_KRV* inst, bool forGlobal);
// Whether repetition k's copy holds after inst (its source is not the
// destination of another repetition).
bool scmCopyRepetitionHolds_krv(const MIR_INST_KRV* inst, u32 k);
// Points a source at another register (or immediate) of a kind, keeping its
// channel selector and per-repetition swizzle in step with the register.
void scmSetSourceRegister_krv(MIR_SRC_REG* src, u32 reg, u32 kind);
// Points a destination at another register, its channel bits in step.
void scmSetDestinationRegister_krv(MIR_INST_KRV* inst, u32 reg, u32 kind);
// A MOV or FMOV of a register onto itself (deleted by the block pass).
bool scmIsSelfCopy_krv(const MIR_INST_KRV* inst);
// The table a selector names (nonzero blockACP, 0 globalACP); null before it
// is made.
ACP_SET_KRV* scmAcpTable_krv(SCM_SHADER_INFO_KRV* shader, u32 tableSelector);
// Releases a table's entries and its record (the selector's pointer cleared).
void scmFreeACPSet_krv(SCM_SHADER_INFO_KRV* shader, u32 tableSelector);

i32 scmInitACPSet(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, u32 tableSelector, u32 seed);
i32 scmInsertACP(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 writeMask, u32 tableSelector, u32 cseCopy);
void scmRemoveFromACP(SCM_SHADER_INFO_KRV* shader, u32 reg, u32 writeMask, u32 kind, u32* killVector, u32 markOnly,
                      u32 tableSelector);
// Every copy of the table whose source or destination a write of that
// instruction may change without naming it (an element-indexed write, a call):
// removed, or marked in killVector.
void scmRemoveHiddenWritesFromACP_krv(SCM_SHADER_INFO_KRV* shader, const MIR_INST_KRV* inst, u32* killVector,
                                      u32 markOnly, u32 tableSelector);
u32 scmCopyValue(SCM_SHADER_INFO_KRV* shader, u32 reg, u32 kind);
u32 scmIsExistInACP(SCM_SHADER_INFO_KRV* shader, u32 dstReg, u32 dstKind, u32 srcReg, u32 srcKind, u32 tableSelector);
// 1 when the two operands of the same kind name the same copy source.
u32 scmIsCopySame(const ACP_ENTRY_KRV* a, const ACP_ENTRY_KRV* b);
u32 scmFindACP(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, int* dead);
void scmPatchOutOfRangeAccess_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 sourceIndex);
i32 scmLocalCopyPropBasicBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, u32 seed, int* changed);
i32 scmLocalCopyProp_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
i32 scmSetInitialCPVec(SCM_SHADER_INFO_KRV* shader);
i32 scmGlobalCopyProp_krv(SCM_SHADER_INFO_KRV* shader, int* changed);
// Vertices per input primitive of a geometry shader, by primitive code
// (1 point to 7 triangle with adjacency); other codes count 7.
u32 scmGsInputPrimitiveVertices_krv(u32 primitiveCode);

// ---------------------------------------------------------------------------
// Local common-subexpression elimination: the available-expression table
// (AEB) of one block walk, in the compile state's aebTable .. aebTail.
// ---------------------------------------------------------------------------
#define SCM_AEB_GROW 64u            // records at creation and per growth
#define SCM_AEB_OCC_GROW 16u        // occurrences at creation and per growth

struct AEB_OCCURRENCE_KRV {
    MIR_INST_KRV* inst;
    u32 next;                       // SCM_NONE ends the list
};

struct AEB_KRV {
    AEB_OCCURRENCE_KRV* occurrences;  // lazy-code-motion table only; null in local CSE
    u32 firstOccurrence;
    MIR_INST_KRV* expr;               // representative (local CSE)
    u32 lastOccurrence;
    u32 occurrenceCount;
    u32 occurrenceCapacity;
    u32 tempReg;                      // value register, SCM_NONE until made
    u32 next, prev;                   // list links, SCM_NONE at the ends
    u32 upperNeighbour, lowerNeighbour;
};

i32 scmLocalCSE_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
i32 scmLocalCSEBasicBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, int* changed);
// After deletions: when a reachable block was left without an instruction,
// the blocks and flow graphs of every routine are made anew (not while a
// caller's own block changes are pending: that caller rebuilds them itself).
i32 scmRebuildEmptiedBlocks_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmInitAEBSet(SCM_SHADER_INFO_KRV* shader);
// Frees every record's occurrence list and the record array.
void scmFreeAEBSet_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmInsertAEB(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, int mode);
void scmRemoveAEB(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* writer);
// 1: inst was rewritten into a copy of the value register; 0: no match;
// 0x80000002: the restoring copy could not be made (nothing rewritten).
i32 scmFindAEB(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, MIR_INST_KRV* inst);
u32 scmCompareExpression(const MIR_INST_KRV* a, const MIR_INST_KRV* b);
u32 scmCompareAdjExpression(const MIR_INST_KRV* a, const MIR_INST_KRV* b, int& up);
u32 scmFindDstRegNoInAEB(SCM_SHADER_INFO_KRV* shader, u32 reg);
// True when local CSE may replace inst (not a store, sample, guarded
// instruction, copy...).
bool scmIsCSECandidate_krv(const MIR_INST_KRV* inst);
// True when inst sets the condition flags, or reads a flag predicate through
// a source or a predicate slot. No destination names the flags, so the kill
// tests of the expression tables never see them change: such an instruction
// is never an expression that a redundancy pass may move or replace.
bool scmTouchesConditionFlags_krv(const MIR_INST_KRV* inst);
// Dead-code elimination (scm_deadcode_krv.cpp). Its work state lives in the
// compile state (`deadFlags`, `liveList` and their counters) during one call.
// ---------------------------------------------------------------------------
// deadPassFlags bits (what the running pass did once).
#define SCM_DCE_INPUT_DEFS_LIVE  0x1u            // the writers of the input ranges were made live
#define SCM_DCE_CLASS_BUILT(c)   (0x2u << (c))   // tables of class c built by this pass
#define SCM_DCE_NARROWED         0x20u           // a write mask or repeat was narrowed
#define SCM_DCE_SAMPLE_MOVED     0x40u           // sample sinking moved a sample

// One entry of the live work list.
struct LIVE_ENTRY_KRV {
    u32 next;             // entry appended after this one, SCM_NONE at the tail
    u32 reservedPad0;
    MIR_INST_KRV* inst;
};

// The pass itself, scmDeadcodeElimination_krv, is a pipeline stage (scm_stages.h).
// deadFlags for every MIR pool element and a live list of 64 entries. 0 or 0x80000002.
i32 scmAllocateDeadListSpace(SCM_SHADER_INFO_KRV* shader);
// Appends inst to the live list (an instruction may appear more than once). 0 or 0x80000002.
i32 scmAddMirToLivelist(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);
// Marks the dead candidates and queues what is live from the start. 0 or 0x80000002.
i32 scmInitDeadcodeList(SCM_SHADER_INFO_KRV* shader);
// Makes live what `live` needs through register `reg` read in `slot` of the
// current class, or, for reg SCM_NONE, through the control of its block.
i32 scmFindLiveInsts(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* live, u32 slot, u32 reg);
// Every writer of an input index-range register becomes live. 0 or 0x80000002.
i32 scmAddInputDefInstToLive_krv(SCM_SHADER_INFO_KRV* shader);
// Narrow loads and samples by definitions without any usage (class 0) /
// by definitions whose every user is a dead candidate.
void scmSetMinimumWritemasks_krv(SCM_SHADER_INFO_KRV* shader);
void scmSetMinimumWritemasksByDeadMask_krv(SCM_SHADER_INFO_KRV* shader);
// 1 for a plain copy of a register onto itself.
u32 scmIsCopySame(SCM_SHADER_INFO_KRV* shader, const MIR_INST_KRV* inst);
// Deletes the dead candidates and the self-copies; 1 when it deleted anything.
u32 scmDeleteDeadInsts(SCM_SHADER_INFO_KRV* shader);
// The compare mode with its operands exchanged: GT <-> LT, GE <-> LE, others unchanged.
u32 scmRevertCmpOp(u32 compareMode);

// Uniform ifs and loops (scm_uniform_branch_krv.cpp, option bit 39 in
// dead-code elimination). Reads the class-0 tables; allocates nothing.
// Marks them: the if's flow type becomes 2 and its blocks, those of a
// uniform loop with its breaks and continues, get noIfConversion.
void scmSkipIfConversion_krv(SCM_SHADER_INFO_KRV* shader);
// 1 for an IB if-branch (flow type 1 or 3) whose two sources are the same in every lane.
u32 scmIsFakeBranch_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* branch);
// 1 when inst's value is the same in every lane (origin: a definition taken as uniform).
u32 scmIsSameForAllChannel_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, MIR_INST_KRV* origin);
// 1 when every if around the block inside its loop is uniform.
u32 scmIsInFakeBranch_krv(SCM_SHADER_INFO_KRV* shader, BASIC_BLOCK* block);
// 1 when the loop headed by `loop` has a uniform condition and leaves only from uniform ifs.
u32 scmIsFakeDynamicBranchForLoop_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* loop);

// Sample sinking (scm_samplesink_krv.cpp, option bit 35 in dead-code
// elimination): a sample whose results are read in one other block only
// (outside loops, a block with one predecessor) moves to its front;
// coordinates written again on the way are first copied into a pass
// temporary. Reads the class-0 tables. 0, or 0x80000002 when the copy cannot
// be inserted (the samples moved so far stay moved).
i32 scmSampleToBranch_krv(SCM_SHADER_INFO_KRV* shader);
// 1 when every channel inst writes is read in one other block only, given out.
u32 scmUsageInSameNoDefBlock(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32* routine, u32* block);
// The same test for the one register reg.
u32 scmUsageInSameOneNoDefBlock(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32* routine, u32* block, u32 reg);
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

// ---------------------------------------------------------------------------
// Lazy code motion over the expression table above (its records and the
// operations up to scmFreeAEBSet_krv are local CSE's).
// ---------------------------------------------------------------------------
// The lazy-code-motion table over routine 0's whole list. 0 or 0x80000002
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
