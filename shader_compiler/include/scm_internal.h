// Shader compiler: the internal services of the compiler core that every
// compiler unit uses (memory, pools, instruction lists, small queries,
// swizzles, float emulation, register-class tables) and the driver's
// bookkeeping of a compile.
#pragma once

#include <pthread.h>

#include "scm_api.h"
#include "scm_dispatch.h"
#include "scm_records.h"

// ---------------------------------------------------------------------------
// Driver bookkeeping of a compile.
// ---------------------------------------------------------------------------
// The process-wide compiler lock, held for a whole compile.
extern pthread_mutex_t scatchBufferMutex;

// Marks the compile "not built" at a stage whose subsystem is not built yet;
// returns 0x80000003. The first such stage is kept in absentStage.
i32 scmStageNotBuilt_krv(SCM_SHADER_INFO_KRV* shader, const char* stage);
// The same for a dispatch-table column reached through a HIR instruction; returns 0.
u32 scmColumnNotBuilt_krv(INSTR_DESCRIPTOR* hir, const char* function);
// Marks the running compile of this thread out of memory (a step without a
// result could not get memory). Does nothing outside a compile.
void scmNoteOutOfMemory_krv(void);
// The shader being compiled on this thread, or null.
SCM_SHADER_INFO_KRV* scmActiveShader_krv(void);
void scmSetActiveShader_krv(SCM_SHADER_INFO_KRV* shader);

// Test seam: called before each stage of the pipeline with the stage's name.
// Returning nonzero skips the stage and takes *result as its result.
typedef int (*SCM_STAGE_HOOK_KRV)(void* user, const char* stage, SCM_SHADER_INFO_KRV* shader, i32* result);
void scmSetStageHook_krv(SCM_STAGE_HOOK_KRV hook, void* user);

// The one test that tells a DX10/11 token program from a DX9 stream: the
// converted version token's major version is above 3.
inline bool scmIsDx10Program_krv(const SCM_SHADER_INFO_KRV* shader) {
    return ((shader->versionToken >> 8) & 0xFFu) > 3u;
}
inline u32 scmShaderType_krv(const SCM_SHADER_INFO_KRV* shader) { return shader->versionToken >> 16; }

// Version token check and conversion: 0 and the converted token, or
// 0x80000003 for an unknown type or version (shader model 5.1 included).
i32 scmConvertVersionToken_krv(u32 firstToken, u32* converted);

// ---------------------------------------------------------------------------
// Scratch heap (one per compile). Allocations are zeroed and 16-byte aligned.
// ---------------------------------------------------------------------------
void* scmScratchCreate_krv(u64 size);
u32 scmScratchAlloc_krv(void* heap, u64 size, void** out);   // 0 or 1
u32 scmScratchFree_krv(void* heap, void* block);             // 1: not from this heap
u32 scmScratchDestroy_krv(void* heap);
// Out-of-memory sweep: the hook is asked before every heap creation and
// allocation; nonzero makes that request fail.
typedef int (*SCM_SCRATCH_FAIL_HOOK_KRV)(void* user, u64 size);
void scmSetScratchFailHook_krv(SCM_SCRATCH_FAIL_HOOK_KRV hook, void* user);

#define SCM_MAX_SCRATCH_SIZE (256ull << 20)   // a compile needing more is refused
#define SCM_MAX_TOKENS       (1u << 24)

// ---------------------------------------------------------------------------
// Pre-scan and compiler memory.
// ---------------------------------------------------------------------------
i32 scmPreprocessMSTokenForAllocation(SCM_SHADER_INFO_KRV* shader, const u32* tokens);
i32 scmPreprocessMSTokenDX9(SCM_SHADER_INFO_KRV* shader, const u32* tokens);
i32 scmPreprocessMSTokenDX10(SCM_SHADER_INFO_KRV* shader, const u32* tokens);
void scmCollectShaderInformation(SCM_SHADER_INFO_KRV* shader, const PRE_DECODE_INSTR_KRV_tag* row, u32 writeMask);
u32 scmPreprocessDx9Dest_krv(const u32* token, int* relative, SCM_SHADER_INFO_KRV* shader);
void scmPreprocessDX9Src_krv(const u32* token, int* relative, SCM_SHADER_INFO_KRV* shader);
u32 scmGetDx9SourceLength_krv(u32 versionToken, u32 instructionToken, u32 numSrc, u32 consumed);
void scmAddScratchBufferSize(SCM_SHADER_INFO_KRV* shader, u32 count, u32 size);
i32 scmInitScratchBuffer_krv(SCM_SHADER_INFO_KRV* shader);
void scmDeinitScratchBuffer_krv(SCM_COMPILERINFO_KRV* ci);
u32 scmScratchEstimate_krv(float x);   // single-precision x truncated to an integer

i32 scmAllocMem_krv(SCM_COMPILERINFO_KRV* ci, u32 size, void** out);
void scmFreeMem_krv(SCM_COMPILERINFO_KRV* ci, void* block);

i32 scmInitLinkedMemory_krv(SCM_LINKED_MEMORY_KRV* pool, u32 elementSize, u32 capacity,
                            SCM_SHADER_INFO_KRV* shader, u32 chained);
void* scmGetNextMemoryElement_krv(SCM_LINKED_MEMORY_KRV* pool, SCM_SHADER_INFO_KRV* shader, u32* index);
void* scmGetElementFromIndex_krv(SCM_LINKED_MEMORY_KRV* pool, u32 index);
u32 scmGetElementCount_krv(const SCM_LINKED_MEMORY_KRV* pool);
u32 scmGetAllocatedElementCount_krv(const SCM_LINKED_MEMORY_KRV* pool);
void scmResetLinkedMemory_krv(SCM_LINKED_MEMORY_KRV* pool, SCM_SHADER_INFO_KRV* shader);
void scmFreeLinkedMemory_krv(SCM_LINKED_MEMORY_KRV* pool, SCM_SHADER_INFO_KRV* shader);

i32 scmInitShader_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader);
i32 scmAllocateMiscMemory_krv(SCM_SHADER_INFO_KRV* shader);
void scmClearIoMappings_krv(SCM_SHADER_INFO_KRV* shader);
void scmFreeCreateShaderMemory_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader);

i32 scmAllocateCompilerMemory_krv(SCM_COMPILERINFO_KRV* ci, u32 size, void** out);
void scmFreeCompilerMemory_krv(SCM_COMPILERINFO_KRV* ci, void* block);
i32 scmReallocateCompilerMemory_krv(SCM_COMPILERINFO_KRV* ci, void** array, u32* capacity,
                                    u32 growBy, u32 elementSize);

// ---------------------------------------------------------------------------
// Instruction pools and lists.
// ---------------------------------------------------------------------------
INSTR_DESCRIPTOR* scmGetHirInstFromFree_krv(SCM_SHADER_INFO_KRV* shader);
MIR_INST_KRV* scmGetMirInstFromFree_krv(SCM_SHADER_INFO_KRV* shader);
void scmInitMirInst_krv(MIR_INST_KRV* inst);
void scmCopyHirInst_krv(const INSTR_DESCRIPTOR* from, INSTR_DESCRIPTOR* to);
MIR_INST_KRV* scmCopyMirInst_krv(const MIR_INST_KRV* from, MIR_INST_KRV* to);

i32 scmInsertHirInst_krv(INSTR_DESCRIPTOR** cursor, SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* inst, int before);
void scmDeleteHirInst_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, BASIC_BLOCK* block, INSTR_DESCRIPTOR* inst);
void scmDeleteHirInstNoRoutine_krv(SCM_SHADER_INFO_KRV* shader, INSTR_DESCRIPTOR* inst);

i32 scmInsertMirInst_krv(MIR_INST_KRV** cursor, SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, int before);
i32 scmInsertMirInstAutoUpdate_krv(MIR_INST_KRV** cursor, SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, int before);
void scmUpdateBranchTarget_krv(ROUTINE_KRV* routine, MIR_INST_KRV* oldInst, MIR_INST_KRV* newInst);
void scmMoveMirInst_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, BASIC_BLOCK* from, MIR_INST_KRV* inst,
                        BASIC_BLOCK* to, MIR_INST_KRV* after);
void scmMoveMirInstAutoUpdate_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, MIR_INST_KRV* inst,
                                  MIR_INST_KRV* target, int before);
MIR_INST_KRV* scmDeleteMirInst_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, BASIC_BLOCK* block, MIR_INST_KRV* inst);
i32 scmGetMirInstDistance_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* a, MIR_INST_KRV* b, int skipGroups);
u32 scmGetMirIndex_krv(const MIR_INST_KRV* inst);
u32 scmIsTailCall_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst);
u32 scmIsMirRegInIndexRange_krv(const MIR_INST_KRV* inst, u32 reg);
u32 scmFindMirRegInIndexRange_krv(SCM_SHADER_INFO_KRV* shader, const MIR_INST_KRV* inst, u32 channel);
u32 scmCheckDefExistInMir(const MIR_INST_KRV* from, const MIR_INST_KRV* to, u32 reg, u32 kind);
u32 scmIfCurRegOnlyOneDef_krv(SCM_SHADER_INFO_KRV* shader, u32 reg);
// Channels 0..auxValue an instruction with a destination writes (bit c = channel c).
u32 scmMirWrittenChannels_krv(const MIR_INST_KRV* inst);
ROUTINE_KRV* scmGetRoutine_krv(SCM_SHADER_INFO_KRV* shader, u32 routine);
BASIC_BLOCK* scmGetBlock_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block);

// Lookaside and work lists.
u32 scmInitLookasideList_krv(SCM_SHADER_INFO_KRV* shader, LOOKASIDE_LIST_KRV_tag* list, u32 elementSize, u32 perBlock);
void* scmAllocateFromLookasideList_krv(SCM_SHADER_INFO_KRV* shader, LOOKASIDE_LIST_KRV_tag* list);
void scmFreeToLookasideList_krv(LOOKASIDE_LIST_KRV_tag* list, void* element);
void scmFreeAllToLookasideList_krv(LOOKASIDE_LIST_KRV_tag* list);
void scmDestroyLookasideList_krv(SCM_SHADER_INFO_KRV* shader, LOOKASIDE_LIST_KRV_tag* list);
i32 scmCreateWorkList_krv(SCM_SHADER_INFO_KRV* shader, u32 itemSize, WORK_LIST_KRV* list);
void scmAddWorkItemToWorkList_krv(SCM_SHADER_INFO_KRV* shader, WORK_LIST_KRV* list, const void* item);
u32 scmRemoveWorkItemFromWorkList_krv(WORK_LIST_KRV* list, void* item);
u32 scmIsWorkListEmpty_krv(const WORK_LIST_KRV* list);
void scmDestroyWorkList_krv(SCM_SHADER_INFO_KRV* shader, WORK_LIST_KRV* list);

// Tables of the shader object and the compile state.
u32 scmAllocFunctionBody_krv(SCM_SHADER_INFO_KRV* shader, u32 index);
u32 scmAllocFunctionTableEntry_krv(SCM_SHADER_INFO_KRV* shader, u32 index);
u32 scmAllocInterfacesTableEntry_krv(SCM_SHADER_INFO_KRV* shader, u32 index);
#define SCM_MAX_LINKAGE_INDEX 0x10000u   // class-linkage indices beyond this are refused
i32 scmAddXSharpInfo_krv(SCM_SHADER_INFO_KRV* shader);
SCM_XSHARP_INFO_KRV* scmGetXSharpInfo_krv(SCM_SHADER_INFO_KRV* shader, u32 arrayId);
i32 scmInitDivPairs(SCM_SHADER_INFO_KRV* shader);
i32 scmInsertDivPairs(SCM_SHADER_INFO_KRV* shader, SCM_DIV_PAIR_KRV* table, const VSSOURCE_tag* a, const VSSOURCE_tag* b);
void scmClearDivPairs(SCM_SHADER_INFO_KRV* shader);
u32 scmGetCallLinkFromFree_krv(SCM_SHADER_INFO_KRV* shader);
u32 scmAddCallLink_krv(SCM_SHADER_INFO_KRV* shader, u32 caller, u32 callee, u32 value);
void scmFreeWebsDefsUsesSpace(SCM_SHADER_INFO_KRV* shader);
void scmFreeRoutineFlowSpace(SCM_SHADER_INFO_KRV* shader);
u32 scmGetConstRegChannel_krv(SCM_SHADER_INFO_KRV* shader, const MIR_SRC_REG* src);
u32 scmIsSampleInstruction_krv(const INSTR_DESCRIPTOR* hir);
u32 scmGetActiveChannelMaskForHirSrc_krv(const INSTR_DESCRIPTOR* hir, u32 source);

// ---------------------------------------------------------------------------
// Register-class tables (current class selection and lookups).
// ---------------------------------------------------------------------------
void scmSetRegisterAllocType_krv(SCM_SHADER_INFO_KRV* shader, u32 cls);
void scmSetRegisterAllocTypeDefUseOnly_krv(SCM_SHADER_INFO_KRV* shader, u32 cls);
i32 scmAllocateWebsSpace_krv(SCM_SHADER_INFO_KRV* shader);
u32 scmFindDefForInst_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, const MIR_INST_KRV* inst, int matchInst);
u32 scmFindNextDefForReg_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, u32* cursor);
i32 scmAddDefToList_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmAddUseToList_krv(SCM_SHADER_INFO_KRV* shader);
i32 scmAddWebToList_krv(SCM_SHADER_INFO_KRV* shader);

// ---------------------------------------------------------------------------
// I/O mappings.
// ---------------------------------------------------------------------------
u32 scmFindGroupAttribute_krv(INPUT_MAPPING_KRV* map, u32* slot, u32* channel, u32 usage, u32 index);
// The first channel of `slot` used with `usage`: 1 and *channel, or 0.
u32 scmCheckForUsage_krv(INPUT_MAPPING_KRV* map, u32 slot, u32 usage, u32* channel);
#define SCM_USAGE_ANY 255u

// ---------------------------------------------------------------------------
// Swizzles, write masks, modifiers and immediates.
// ---------------------------------------------------------------------------
u32 scmWriteMaskToSwizzle_krv(u32 mask);
u32 scmPackedSwizzleToWriteMask_krv(u32 packed);
u32 scmSwizzleToWriteMask_krv(const u32 swizzle[4]);
u32 scmMaskedSwizzleToWriteMask_krv(const u32 swizzle[4], u32 mask);
u32 scmHirSrcNeedsSwizzle_krv(u32 mask, const u32 swizzle[4]);
u32 scmMask2Repeat_krv(u32 mask);
u32 scmRepeat2Mask_krv(u32 repeat);
u32 scmMergeNegateModifier(MIR_INST_KRV* inst, u32 source);
u32 scmMergeAbsoluteModifier(MIR_INST_KRV* inst, u32 source);
u32 scmMergeNegAbsoluteModifier(MIR_INST_KRV* inst, u32 source);
u32 scmIsShortImmValueExceedRange_krv(const MIR_INST_KRV* inst, u32 source);
// The predefined constants (codes 0-7 of a kind-19 operand).
extern const u32 preDefineConstTable[8];
// 1 when `value` has a predefined code for an instruction of that opcode
// word: `src` becomes kind 19 with the code and the modifier that keeps the
// value (negative float values only for float operations).
u32 scmConvertPredefinedConst_krv(u32 opcodeWord, u32 value, u32 modifier, MIR_SRC_REG* src);
// 1 when the constant of source k became the short immediate of the
// instruction's immediate form (source 0: the sources are exchanged, an ICMP
// mirrored); 0 leaves the instruction unchanged.
u32 scmConvertImmInst_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 k);
// The register form of an immediate form (LPCMPI included), 0 for any other word.
u32 scmConstImmRegisterForm_krv(u32 immWord);
// The immediate form of one of the eighteen register forms, 0 for any other word.
u32 scmConstImmImmediateForm_krv(u32 regWord);
// 1 when source `slot` of the instruction may read a predefined constant:
// not for sampling, the constant and input loads, interpolation, the
// shared-memory writes or an instruction that holds its constants, and for
// the EMIT_IO family only source 0.
u32 scmConstImmTakesPredefined_krv(const MIR_INST_KRV* inst, u32 slot);
// The 6-bit width and offset fields of SETOI, SETWI and SETOWI: 1 when the
// value fits one.
inline u32 scmSetImmediateFits_krv(u32 value) { return value < 64u ? 1u : 0u; }
// 1 when the constant of an ICMP moved from source 0 to source 1 (mirrored).
u32 scmSwitchImmSource_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32 k);
// Width of an opcode's short-immediate field (unsigned form), 0 for none.
u32 scmShortImmWidth_krv(u32 opcodeWord);

// ---------------------------------------------------------------------------
// Float emulation of constant evaluation.
// ---------------------------------------------------------------------------
float scmRoundToNE_krv(float x);
float scmRoundToZ_krv(float x);
float scmRoundToPI_krv(float x);
float scmRoundToNI_krv(float x);
u32 scmCpuExp_krv(u32 bits);
float scmCpuLog_krv(u32 bits);
float scmCpuRsq_krv(u32 bits);
u32 scmFlush_krv(u32 bits);
u32 scmIsNaN_krv(float x);
u32 scmCpuFtoi_krv(float x);
u32 scmCpuFtou_krv(float x);
// Float steps of constant evaluation with the EU's NaN rule: a NaN operand
// gives the first NaN in operand order, quieted; an invalid operation of
// numbers gives 0xFFC00000 (scmFoldNumeric_krv turns any host result that is
// a NaN into it).
u32 scmFoldNumeric_krv(float r);
u32 scmFoldQuiet_krv(u32 a);
u32 scmFoldAdd_krv(u32 a, u32 b);
u32 scmFoldSub_krv(u32 a, u32 b);
u32 scmFoldMul_krv(u32 a, u32 b);
u32 scmFoldDiv_krv(u32 a, u32 b);
u32 scmFoldRsq_krv(u32 a);
u32 scmFoldSqrt_krv(u32 a);
u32 scmFoldLog_krv(u32 a);
// Single-precision pow of the CPU-maths layer (stands in until its dispatch
// pointer is available to the compiler).
float scmPow_krv(float base, float exponent);
inline u32 scmFloatBits_krv(float f) { u32 u; __builtin_memcpy(&u, &f, 4); return u; }
inline float scmBitsFloat_krv(u32 u) { float f; __builtin_memcpy(&f, &u, 4); return f; }

// ---------------------------------------------------------------------------
// MIR generation and the small MIR steps of the pipeline.
// ---------------------------------------------------------------------------
i32 scmCodeGenMirFromHir_krv(SCM_COMPILERINFO_KRV* ci, SCMARG_CREATESHADER_KRV* args, SCM_SHADER_INFO_KRV* shader);
void scmResolve3CRF_krv(SCM_SHADER_INFO_KRV* shader);
void scmPatchForBLI_krv(SCM_SHADER_INFO_KRV* shader);
void scmCheckForAlphaFromTex_krv(SCM_SHADER_INFO_KRV* shader);
void scmCheckForAlpha_krv(SCM_SHADER_INFO_KRV* shader);
void scmAddDummyInputForGS_krv(SCM_SHADER_INFO_KRV* shader);
// Inserts a fresh instruction directly before `at` (no group stepping),
// keeping the block's and routine's first instruction and the branch targets
// right; null when the pool is exhausted.
MIR_INST_KRV* scmInsertMirBefore_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* at);
// DX9 streams: a clear (MOVIMM 0) of each p0 channel the program reads goes
// in front of the main routine, unless its opening straight line writes the
// channel unguarded before any read, so that a read before any setp sees
// false. SCM_OK, or 0x80000002 when the pool is exhausted.
i32 scmClearUnwrittenDx9Predicate_krv(SCM_SHADER_INFO_KRV* shader);
