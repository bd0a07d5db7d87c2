// Shader compiler: constant evaluation, the SSA view kept beside the MIR
// (variables and their assigning blocks, dominator trees and frontiers, phi
// functions and renaming) and the records of sparse conditional constant
// propagation.
#pragma once

#include <cstddef>

#include "scm_flowfuncs.h"
#include "scm_internal.h"
#include "scm_mir.h"

// ---------------------------------------------------------------------------
// Constant evaluation and folding.
// ---------------------------------------------------------------------------
// Evaluation code of the integer multiply-add (channels 0 and 1).
#define SCM_EVAL_IMAD 0x84078000u
// The only format word with which FLTFX and FXTFL are evaluated at compile time.
#define SCM_FLTFX_FOLD_FORMAT 0x47C0u

u32 scmApplyConstSrcModifiersForChannel_krv(u32 value, u32 modifier, int integer);
void scmApplyConstSrcModifiers_krv(V4_tag* value, u32 modifier, int integer);
void scmApplyConstDstScales_krv(V4_tag* value, u32 scale);
void scmApplyConstDstModifiers_krv(V4_tag* value, u32 flags, int integer);
// The single modifier equal to applying `inner`, then `outer`.
u32 scmGetDrawTimeConstModifiers_krv(u32 outer, u32 inner);
// Evaluates the operation on three consecutive source vectors (flushed in
// place unless the opcode keeps denormals); 1 when the result was written,
// 0 when the table has no row or the row writes nothing for these operands.
u32 scmComputeResultConstant_krv(u32 opcode, int isSigned, u32 compare, int shift, V4_tag* result, V4_tag* sources);
// A constant source 0 shifted by the instruction's shift field as the
// operation does it: arithmetically for the add family, logically otherwise.
u32 scmShiftConstSource0_krv(u32 opcode, u32 value, i32 shift);
// Sources an opcode word reads: bits 17, 18, 23, and source 2 below 0x400 or in 0x180A..0x180D.
u32 scmMirSourceCount_krv(u32 opcode);
// 0 when folded (out holds the constant), 1 when the instruction is not foldable.
u32 scmConstantFolding_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, MIR_SRC_REG* out, int makeConstant);
void scmCreateOptConstSrc_krv(SCM_SHADER_INFO_KRV* shader, V4_tag* value, MIR_SRC_REG* out);

// Constant reassociation: the operation type of an opcode (0..11) and the
// source the result equals when source k holds `value` (all ones: none).
u32 scmGetMIROperationType(u32 opcode);
u32 scmGetConstantReassociationResult_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 value, u32 k);
// Rewrites an instruction with a constant operand (kind 3) by the same identities:
// into an FMOV of the surviving operand, or a simpler arithmetic instruction.
void scmConstantReassociation_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);

// ---------------------------------------------------------------------------
// SSA records.
// ---------------------------------------------------------------------------
// Per-channel bits of a MIR_SRC_REG ssaFlags (channel c = 0..3): the use has
// a reaching definition, and that definition is a phi function.
#define SCM_SSAF_HAS_DEF(c)  (1u << (c))
#define SCM_SSAF_DEF_PHI(c)  (1u << (4 + (c)))

// One operand of a phi function: the register with its per-channel SSA
// versions and presence bits, where it comes from and the next operand. The
// reaching definition of each channel (a MIR_INST_KRV or a phi) and the full
// version number are kept beside the source record.
struct tagPHI_OPERAND_KRV {
    MIR_SRC_REG src;
    u32 origin;                  // routine << 16 | block
    u32 reservedPad;
    tagPHI_OPERAND_KRV* next;
    void* def[4];
    u32 version[4];
    void* cell;                  // the SCCP_LATTICE_CELL_KRV of its definition in the phi's channel
};

// One phi function of a block.
struct tagPHI_FUNCTION_KRV {
    u32 routine;
    u32 block;
    u32 regNum;
    u32 version[4];              // SSA version per channel list
    u32 regKind;                 // SCM_MIR_KIND
    u32 chanBit;                 // the channel-list bit it covers (1 << list)
    u32 unknownIn;               // a walk brought in a definition none of its operands stands for (or none)
    u32 returnPhi;               // placed where a call returns, for a variable the callee defines
    tagPHI_OPERAND_KRV* operands;
    tagPHI_FUNCTION_KRV* next;   // next phi of the block
    void* lattice;               // SCCP_LATTICE_CELL_KRV of constant propagation
};

// A block (or a dominator-tree child) of an assignment list.
struct SCM_ASSIGN_NODE_KRV {
    u32 block;
    u32 routine;
    SCM_ASSIGN_NODE_KRV* next;
};

// A node of a variable's definition stack during renaming.
struct SCM_DEFSTACK_NODE_KRV {
    u32 version;
    u32 routine;
    u32 block;
    u32 isPhi;
    void* def;
    SCM_DEFSTACK_NODE_KRV* next;
};

// One variable (register kind and number; each channel its own) of the SSA view.
struct tagVAR_ASSIGN_INFO_KRV {
    u32 regKind;
    u32 regNum;
    SCM_ASSIGN_NODE_KRV* lists[4];
    u32 nextVersion[4];
    SCM_DEFSTACK_NODE_KRV* stacks[4];
    u32 listMask;                // lists in use
    u32 position;                // index in the global numbering (scmNumberSsaVariables_krv)
    tagVAR_ASSIGN_INFO_KRV* next;
};

// The lookaside lists of the compile state's ssaLists.
enum SCM_SSA_LIST : u32 {
    SCM_SSAL_PHI_OPERANDS = 0, SCM_SSAL_PHIS = 1, SCM_SSAL_NODES = 2, SCM_SSAL_VARS = 3,
    SCM_SSAL_SCCP = 4, SCM_SSAL_STACK = 5,
};

// The SSA fields of one source channel that have no room in MIR_SRC_REG:
// its reaching definition and its full version.
struct SCM_SSA_USE_KRV {
    void* def;
    void* cell;                  // its SCCP_LATTICE_CELL_KRV (constant propagation)
    u32 version;
    u32 reservedPad;
};

// ---------------------------------------------------------------------------
// Sparse conditional constant propagation.
// ---------------------------------------------------------------------------
enum SCCP_STATE : u32 { SCCP_UNDEFINED = 0, SCCP_VARYING = 1, SCCP_DRAWTIME = 2, SCCP_CONSTANT = 3 };

struct SCCP_LATTICE_VALUE_KRV {
    u32 state;
    u32 value;                   // constant; or the constant register number of a draw-time constant
    u32 modifier;
    u32 saturate;
};

struct SCCP_SSA_EDGE_KRV;
struct SCCP_LATTICE_CELL_KRV {
    u32 defKind;                 // 0 instruction channel or source constant, 1 phi
    u32 visited;
    u32 channel;
    u32 reservedPad;
    void* def;                   // MIR_INST_KRV or tagPHI_FUNCTION_KRV; null for a source constant
    SCCP_LATTICE_VALUE_KRV latticeValue;
    SCCP_SSA_EDGE_KRV* uses;
};

struct SCCP_SSA_EDGE_KRV {
    SCCP_LATTICE_CELL_KRV* def;
    u32 userIsPhi;
    u32 reservedPad;
    void* user;
    SCCP_SSA_EDGE_KRV* next;
};

struct SCCP_FLOW_EDGE_KRV {
    u32 fromRoutine, fromBlock, toRoutine, toBlock;
};

struct SCCP_INFO_KRV {
    LOOKASIDE_LIST_KRV_tag cellPool;
    LOOKASIDE_LIST_KRV_tag edgePool;
    WORK_LIST_KRV flowList;
    WORK_LIST_KRV ssaList;
    u32* matrix;                 // executable flow edges
    u32 stride;                  // nodes per routine
    u32 rowWords;
    u32* execInEdges;            // per node: executable edges that reached it in this run
    u32 nodeCount;
    u32 liveBranches;
};

// The SSA state of one compile, in the compile state's ssaContext bytes.
struct SCM_SSA_CONTEXT_KRV {
    SCCP_INFO_KRV sccp;
    SCM_SSA_USE_KRV* uses;       // per MIR pool index: 3 sources x 4 channels
    u32 useCapacity;             // instructions the table covers
    u32 varCount;
    u32 sccpReady;
    u32 failed;                  // a record could not be made: the view is incomplete
};
static_assert(sizeof(SCM_SSA_CONTEXT_KRV) <= SCM_SSA_CONTEXT_BYTES, "SSA context fits the compile state");
static_assert(offsetof(SCM_COMPILE_STATE_KRV, ssaContext) % 8 == 0, "SSA context is aligned for its pointers");

inline SCM_SSA_CONTEXT_KRV* scmSsaContext_krv(SCM_SHADER_INFO_KRV* shader) {
    return reinterpret_cast<SCM_SSA_CONTEXT_KRV*>(shader->compileState->ssaContext);
}
inline tagVAR_ASSIGN_INFO_KRV** scmSsaVarHash_krv(SCM_SHADER_INFO_KRV* shader) {
    return reinterpret_cast<tagVAR_ASSIGN_INFO_KRV**>(shader->compileState->routines[0].varHash);
}

// Used blocks of a routine's array: 0 .. blockCount + 1 (the array ends at the first unused record).
inline u32 scmSsaUsedBlocks_krv(const ROUTINE_KRV* rt) {
    if (rt->blocks == nullptr)
        return 0;
    u32 n = 0;
    while (n < rt->blockCapacity && rt->blocks[n].used)
        n++;
    return n;
}
// A source operand of one kind and register, everything else cleared.
inline void scmSsaPlainSource_krv(MIR_SRC_REG* s, u32 kind, u32 reg) {
    __builtin_memset(s, 0, sizeof(*s));
    s->indexReg = 0xFFFF;
    s->kind = kind;
    s->regNum = reg;
}

// Limits of the SSA view: blocks of all routines together, renaming levels.
#define SCM_SSA_MAX_BLOCKS 2500u
#define SCM_SSA_MAX_DEPTH 64u
// Largest executable-edge matrix (bytes); above it SSA is not attempted.
#define SCM_SCCP_MAX_MATRIX_BYTES (8u << 20)

// ---------------------------------------------------------------------------
// SSA construction (assignments, dominators, frontiers, phis).
// ---------------------------------------------------------------------------
tagVAR_ASSIGN_INFO_KRV* scmFindVarAssignInfo_krv(SCM_SHADER_INFO_KRV* shader, u32 kind, u32 reg);
u32 scmGetVarAssignPos_krv(SCM_SHADER_INFO_KRV* shader, u32 kind, u32 reg);
void scmRecordAssignBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, u32 kind, u32 reg, u32 mask);
void scmCollectVarAssignInfo_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
u64 scmBuildDominatorTree_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
u64 scmComputeDomFrontSet_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
void scmComputeDomFrontSetBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
i64 scmComputeIteratedDomFrontSetBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
void scmFreeDomInfo_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
u32 scmNumberSsaVariables_krv(SCM_SHADER_INFO_KRV* shader);
u64 scmGetVarDefUseMaskForRoutines_krv(SCM_SHADER_INFO_KRV* shader);
i64 scmFreeVarDefUseMaskForRoutines_krv(SCM_SHADER_INFO_KRV* shader);
i64 scmUpdatePhiFunction_krv(SCM_SHADER_INFO_KRV* shader, tagVAR_ASSIGN_INFO_KRV* var, u32 routine, u32 block,
                             u32 list, const u32* originBlocks, u32 originRoutine);
u64 scmPlacePhiFunctionsForDF_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
u64 scmPlacePhiFunctionForSubRoutineInitialBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
u64 scmPlacePhiFunctionForSubRoutineExitBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
u64 scmPlacePhiFunctionForReturnBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, u32 callee);
u64 scmAddPhiFunctionSrcForInterfaceCall_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, u32 callee);
u64 scmPlacePhiFunction_krv(SCM_SHADER_INFO_KRV* shader);

// Channel rules shared by the SSA passes: the 4-bit mask of destination
// channels an instruction defines (0..repeat with the family exceptions), and
// whether source k is read in channel c.
u32 scmSsaDefChannels_krv(const MIR_INST_KRV* inst);
u32 scmSsaSourceCount_krv(const MIR_INST_KRV* inst);
bool scmSsaSourceReadsChannel_krv(const MIR_INST_KRV* inst, u32 k, u32 c);
// The variable a source channel names: kind (kinds 1 and 20 read as 0) and register.
void scmSsaSourceVariable_krv(const MIR_INST_KRV* inst, u32 k, u32 c, u32* kind, u32* reg);
inline u32 scmSsaChannelReg_krv(u32 reg, u32 c) { return (reg & ~3u) + ((reg + c) & 3u); }

// ---------------------------------------------------------------------------
// Renaming, building and leaving the SSA view.
// ---------------------------------------------------------------------------
i64 scmInitSSAGraph_krv(SCM_SHADER_INFO_KRV* shader);
u64 scmConvertToSsaGraph_krv(SCM_SHADER_INFO_KRV* shader);
i64 scmConvertRoutineToSsaGraph_krv(SCM_SHADER_INFO_KRV* shader);
i64 scmRenameToSsaVariables_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
u64 scmRenameToSsaVariablesBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, u32 depth);
void scmFindPhiSSADefs(SCM_SHADER_INFO_KRV* shader, tagPHI_FUNCTION_KRV* phi, BASIC_BLOCK* block);
void scmConvertFromSsaGraph_krv(SCM_SHADER_INFO_KRV* shader);
// The SSA fields of source k channel c of an instruction (null outside the table).
SCM_SSA_USE_KRV* scmSsaUse_krv(SCM_SHADER_INFO_KRV* shader, const MIR_INST_KRV* inst, u32 k, u32 c);
// Grows the use table to cover `inst`; 0 or 0x80000002.
i32 scmSsaCoverInst_krv(SCM_SHADER_INFO_KRV* shader, const MIR_INST_KRV* inst);

// ---------------------------------------------------------------------------
// Sparse conditional constant propagation and the SSA optimisation driver.
// ---------------------------------------------------------------------------
i32 scmInitSccpOpt_krv(SCM_SHADER_INFO_KRV* shader);
void scmDeinitSccpOpt_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmSparseCondConstProp_krv(SCM_SHADER_INFO_KRV* shader);
u32 scmIsFlowEdgeExecutable_krv(SCCP_INFO_KRV* info, const SCCP_FLOW_EDGE_KRV* edge);
void scmSetFlowEdgeExecutable_krv(SCM_SHADER_INFO_KRV* shader, const SCCP_FLOW_EDGE_KRV* edge);
void scmSccpVisitPhiFunc_krv(SCM_SHADER_INFO_KRV* shader, tagPHI_FUNCTION_KRV* phi);
void scmSccpVisitExpr_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);
i32 scmSccpEvaluateExpr_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, SCCP_LATTICE_VALUE_KRV* out, u32 channel);
i32 scmLatticeValuePropToSsaGraph_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmRemoveBranch_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* branch, int value);
void scmUpdateSSAEage_krv(MIR_INST_KRV* oldInst, u32 oldChannel, MIR_INST_KRV* newInst, u32 newChannel);
i32 scmBranchUnfolding_krv(SCM_SHADER_INFO_KRV* shader);
void scmRemovePhiFuncEdge_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 first, u32 second);
i32 scmInsertPhiFunctionForAllVariables_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);
i32 scmSsaCopyBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 target, u32 source);
i32 scmSsaMergeBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 target, u32 source);
// Lattice channels of an instruction (mask), the cell of a definer for a
// register, the cell a source channel reads, and the linking of one
// instruction's uses to their definitions.
u32 scmSccpLatticeChannels_krv(const MIR_INST_KRV* inst);
SCCP_LATTICE_CELL_KRV* scmSccpDefCell_krv(const MIR_INST_KRV* def, u32 reg);
SCCP_LATTICE_CELL_KRV* scmSccpSourceCell_krv(SCM_SHADER_INFO_KRV* shader, const MIR_INST_KRV* inst, u32 k, u32 c);
void scmSccpLinkInst_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);
// A fresh undefined lattice cell (null when out of memory), and an SSA edge
// from a cell to a user (phi or instruction; false when out of memory).
SCCP_LATTICE_CELL_KRV* scmSccpNewCell_krv(SCM_SHADER_INFO_KRV* shader, u32 defKind, u32 channel, void* def);
bool scmSccpAddEdge_krv(SCM_SHADER_INFO_KRV* shader, SCCP_LATTICE_CELL_KRV* from, u32 userIsPhi, void* user);

// ---------------------------------------------------------------------------
// Predicate merging.
// ---------------------------------------------------------------------------
#define SCM_PRED_CACHE_ENTRIES 8u
// The predicate register the restore of a packed saved predicate reads.
#define SCM_PRED_RESTORE_MASK 4609u

struct PRED_CACHE_ENTRY_KRV {
    u32 valid;
    u32 combined;                // combined predicate register
    u32 guardNegate;
    u32 slotMask;                // bit k: slot k took part
    u32 negates[3];
    u32 regs[3];
};

struct PRED_CACHE_KRV {
    u32 next;                    // entry to overwrite next (round robin)
    PRED_CACHE_ENTRY_KRV entries[SCM_PRED_CACHE_ENTRIES];
};

u32 scmCombinePredOp_krv(u32* usedOr, const MIR_PREDICATE* a, const MIR_PREDICATE* b);
void scmClearPredCache_krv(PRED_CACHE_KRV* cache);
u32 scmReadPredCache_krv(PRED_CACHE_KRV* cache, u32 mask, const MIR_PREDICATE* slots);
void scmWritePredCache_krv(PRED_CACHE_KRV* cache, u32 guardNegate, u32 reg, u32 mask, const MIR_PREDICATE* slots);
void scmInvalidatePredCache_krv(PRED_CACHE_KRV* cache, u32 reg);
i32 scmSaveRestoreAroundCall(SCM_SHADER_INFO_KRV* shader, ROUTINE_KRV* routine, MIR_INST_KRV* call, u32 reg, u32 k);
