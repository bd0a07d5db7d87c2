// Shader compiler: the records passed between all compiler stages. The caller
// supplies SCM_COMPILERINFO_KRV and SCMARG_CREATESHADER_KRV and owns the
// 37,448-byte SCM_SHADER_INFO_KRV; the per-compile state lives on the scratch
// heap of one compile. Other names of the fields: shader_compiler/NAMES.md.
#pragma once

#include "scm_base.h"
#include "scm_dataflow.h"
#include "scm_flow.h"
#include "scm_hir.h"
#include "scm_mir.h"
#include "scm_patch_records.h"
#include "scm_pools.h"

struct STM_SHADER_KRV;            // the server's record that receives the EU code
struct STM_SHADER_INSTANCE_KRV;   // a draw-time instance of a shader
struct SCM_SHADER_INFO_KRV;
struct AEB_KRV;                   // expression table record (scm_redundancy.h)
struct VEB_KRV;                   // very-busy input-load record (scm_redundancy.h)

// ---------------------------------------------------------------------------
// What the caller supplies.
// ---------------------------------------------------------------------------
typedef u32 (*SCM_PFN_ALLOC)(u32 size, u32 tag, void** out);     // 0 success
typedef void (*SCM_PFN_FREE)(void* block);                        // never given null
typedef u32 (*SCM_PFN_REALLOC)(void** array, u32* capacity, u32 growBy, u32 elementSize);

struct SCM_COMPILERINFO_KRV {
    u32 chipGeneration;     // above 11: the newer layouts
    u32 apiVersion;         // 0x40000: Direct3D-10.0-level / OpenGL caller
    void* scratchHeap;      // written by the compiler only: the compile's scratch heap
    u32 psFloatConstCount, psBoolConstCount, psIntConstCount;
    u32 vsFloatConstCount, vsBoolConstCount, vsIntConstCount;
    u32 gsFloatConstCount;
    u32 laneShift;          // lanes per hardware thread = 1 << laneShift
    SCM_PFN_ALLOC pfnAlloc;
    SCM_PFN_FREE pfnFree;
    SCM_PFN_REALLOC pfnRealloc;
    u64 optionMask;
    u32 hwVariant;          // SCM_HW_VARIANT_PLAIN or the W2 rules
    u16 hwFlags;            // low 12 bits tested by back-patching, texture reads, calls
    u16 reservedPad0;
    u32 vsPassFlag;         // variant 17: input-load promotion of vertex shaders
    u32 combineLimit;       // combining limits of the device
    u32 combineIndependent; // nonzero: combine mode 3
    u32 accumSampleLimit;   // with combineIndependent: no sample right after an accumulate
    u32 edgeFlagInline;     // variant 17: edge-flag patch among the leading input loads
    u32 reservedPad1;
};

// Argument block of scmCreateShader_KRV.
struct TIV2_SHADER_SIGNATURE;
struct SCMARG_CREATESHADER_KRV {
    SCM_COMPILERINFO_KRV* compilerInfo;
    const u32* tokens;      // the program: a DX9 token stream or a DX10/11 token program
    u32 tokenCount;         // size of the stream in 32-bit tokens; every read is bounded by it
    u32 flags;              // bits 0-1: geometry-shader stream mode
    STM_SHADER_KRV* outputShader;
    TIV2_SHADER_SIGNATURE* inputSignature;   // optional
    TIV2_SHADER_SIGNATURE* outputSignature;  // optional
};

struct TIV2_SHADER_SIGNATURE {
    u16 colorMask;   // bit i: the mapping holds COLOR index i (i = 0, 1)
    u16 tcMask;      // bit i: the mapping holds TEXCOORD index i (i = 0..15)
};

// ---------------------------------------------------------------------------
// I/O mappings (copied whole into the output shader object).
// ---------------------------------------------------------------------------
struct SCM_IO_ACCESS_KRV {       // one EU word that reads an input channel (16 bytes)
    u16 wordNumber;
    u16 reservedPad0[3];
    SCM_IO_ACCESS_KRV* next;
};

struct SCM_IO_CHANNEL_KRV {
    u8 flags;        // SCM_IOF_*
    u8 flags2;       // bit 0: per-sample input
    u16 reservedPad0;
    u32 usage;       // DX9 usage numbering; SCM_USAGE_NONE after a reset
    u32 usageIndex;
    i32 reg;         // register assigned, -1 none
    u32 value;       // interpolation flags of the draw-time patcher; cleared by the reset
    u32 reservedPad1;
    SCM_IO_ACCESS_KRV* listA;
    SCM_IO_ACCESS_KRV* listB;
};
static_assert(sizeof(SCM_IO_CHANNEL_KRV) == 40, "I/O channel entry layout");

#define SCM_IOF_USED        0x01u
#define SCM_IOF_OUT_MARK1   0x02u
#define SCM_IOF_DECLARED    0x08u
#define SCM_IOF_WRITTEN     0x10u   // interpolated (inputs) / written (outputs)
#define SCM_IOF_CENTROID    0x20u
#define SCM_IOF_PERSPECTIVE 0x80u
#define SCM_IOF_RESET_MASK  0x0Fu   // bits a reset clears

struct SCM_SYSVALUE_KRV {        // one system-value or special I/O record
    u32 present;
    u32 slot;
    u32 channel;
    u32 mask;
};
#define SCM_SYSVALUE_RECORDS 84u    // indexed by usage; usage 32 at 68 + usage index

struct SCM_TC_RECORD_KRV {       // one DX9 texture-coordinate output (8 bytes)
    u16 present;
    u16 slot;
    u16 channelMask;
    u16 channelCount;            // bits set in channelMask
};
#define SCM_TC_RECORDS 16u

// The clip- or cull-distance outputs (up to two registers): the first register
// in bits 0-7 with bit 15 set, the second in bits 16-23 with bit 31 set; their
// channel masks in bits 0-3 and 4-7 of `mask`.
struct SCM_CLIP_RECORD_KRV {
    u32 present;
    u32 regs;
    u32 mask;
};

struct INPUT_MAPPING_KRV {
    u32 directReadMask;  // bit s: slot s is used
    u32 usedSlots;
    u32 usedChannels;    // usedChannels / 4 is the register count copied out
    u32 header3;
    SCM_IO_CHANNEL_KRV entry[SCM_IO_SLOTS][4];
    u32 rangeMin;        // slot count (37 / 32) means no index range
    u32 rangeMax;
    u32 maxSlot;         // highest declared slot
    SCM_SYSVALUE_KRV sysValue[SCM_SYSVALUE_RECORDS];
    // Special inputs {present, slot, register (third word), mask}.
    SCM_SYSVALUE_KRV primitiveId, domainPoint, threadId, threadGroupId, threadIdInGroup, gsInstanceId;
    SCM_TC_RECORD_KRV tcRecords[SCM_TC_RECORDS];   // output map: DX9 texture coordinates by usage index
    SCM_SYSVALUE_KRV sampleIndex;                  // input map: the sample-index input {present, slot, channel, mask}
    SCM_CLIP_RECORD_KRV clipRecord, cullRecord;    // output map: clip and cull distances
    u8 reserved[44];     // further records of the declaration translators
};
static_assert(sizeof(INPUT_MAPPING_KRV) == SCM_IO_MAPPING_SIZE, "I/O mapping is 7,600 bytes");

#define SCM_USAGE_POSITION 0u
// The position group of a mapping is its position record's slot.
inline u32& scmIoPositionGroup(INPUT_MAPPING_KRV* m) { return m->sysValue[SCM_USAGE_POSITION].slot; }

// ---------------------------------------------------------------------------
// Records held by the shader object.
// ---------------------------------------------------------------------------
struct SCM_CONST_GROUP_KRV {     // 16 registers x 4 channels = 64 slots
    u32 usedMask[2];             // 4 bits per register
    u32 definedMask[2];          // holds a value a DEF or the compiler wrote
    u32 extraMask[2];
    u32 zeroReservedMask[2];
    u32 flags;                   // bit 0: every register of the group used
    u32 values[16][4];
};
#define SCM_CONSTGROUP_ALL_USED 0x1u
#define SCM_CONSTGROUP_DEFINED  0x2u   // a defb or defi wrote the table
#define SCM_CONSTGROUP_BOOL     16u
#define SCM_CONSTGROUP_INT      17u

struct SCM_CB_RECORD_KRV {
    u32 flags;                   // bit 0: the buffer is read
    u32 vec4Count;
    const u32* data;
};
#define SCM_CB_ICB 15u

struct SCM_RESOURCE_DECL_KRV {
    u8 dimension;                // resource dimension code
    u8 infoKind;                 // 8 once a multisample-information slot is given out
    u8 reservedPad0[2];
    u32 returnType;
    u32 binding[2];              // all ones after the reset: [0] resource (buffer) slot, [1] multisample slot
};

struct SCM_FUNC_BODY_KRV {       // 12 bytes
    u32 routineIndex;
    u32 wordNumber;              // first EU word of the body's routine
    u32 nextBody;
};
struct SCM_FUNC_TABLE_KRV {      // 12 bytes
    u32 bodyCount;
    u32 firstBody;
    u32 nextTable;
};
struct SCM_INTERFACE_KRV {       // 20 bytes
    u32 dynamicIndexed;
    u32 firstOfArray;
    u32 tableCount;
    u16 callSites;
    u16 slotBase;
    u32 firstTable;
};
static_assert(sizeof(SCM_FUNC_BODY_KRV) == SCM_FUNC_BODY_REC_SIZE, "function body record");
static_assert(sizeof(SCM_FUNC_TABLE_KRV) == SCM_FUNC_TABLE_REC_SIZE, "function table record");
static_assert(sizeof(SCM_INTERFACE_KRV) == SCM_INTERFACE_REC_SIZE, "interface record");
#define SCM_FUNC_BODY_GROW 16u
#define SCM_FUNC_TABLE_GROW 8u
#define SCM_INTERFACE_GROW 8u

struct SCM_SM_SLOT_KRV {         // group-shared-memory declaration, 16 bytes
    u32 words[4];
};
#define SCM_SM_SLOT_GROW 16u

struct SCM_DIV_PAIR_KRV {        // 40 bytes
    u32 aRegNum;
    u32 aSwizzle[4];
    u32 bRegNum;
    u32 bSwizzle[4];
};
static_assert(sizeof(SCM_DIV_PAIR_KRV) == SCM_DIV_PAIR_SIZE, "divide pair record");

struct SCM_XSHARP_INFO_KRV {     // one indexable-temporary array, 160 bytes
    u32 flags;                   // SCM_XSF_*
    u32 arrayId;                 // array number plus xSharpBase
    u32 regCount;                // element (vector) count; low 6 bits a group width
    u32 firstReg;                // base register number (0xC9000 and above)
    u32 color;                   // first physical register given by colouring
    u32 scratchBase;             // first scratch register of an array kept in memory
    u8 reserved[136];
};
static_assert(sizeof(SCM_XSHARP_INFO_KRV) == SCM_XSHARP_INFO_SIZE, "x# record is 160 bytes");
#define SCM_XSF_DECLARED      0x1u
#define SCM_XSF_SCRATCH       0x1u   // scratch registers handed out (the declaration clears it)
#define SCM_XSF_ALLOCATED     0x2u   // elements placed (temporaries or registers)
#define SCM_XSF_REG_CANDIDATE 0x4u   // indexed through a register / register candidate
#define SCM_XSHARP_GROW 16u

struct SCM_CALL_LINK_KRV {       // 12 bytes
    u32 routine;                 // the routine at the other end
    u32 callId;                  // call-site value (block index of the call)
    u32 next;                    // next link of the same list, SCM_NONE ends
};
static_assert(sizeof(SCM_CALL_LINK_KRV) == SCM_CALL_LINK_SIZE, "call link record");

// ---------------------------------------------------------------------------
// One routine (main program, subroutine, hull-shader phase).
// ---------------------------------------------------------------------------
struct ROUTINE_KRV {
    u16 routineFlags;            // SCM_RTF_*
    u16 reservedPad0;
    u32 label;
    INSTR_DESCRIPTOR* firstHir;
    INSTR_DESCRIPTOR* lastHir;
    MIR_INST_KRV* firstMir;
    MIR_INST_KRV* lastMir;
    u32* callBitsRow;            // row of callBits (the recursion mask)
    BASIC_BLOCK* blocks;         // 64 records at first
    u32 blockCapacity;
    u32 plainCalls;
    u32 condCalls;
    u32 hirBlockCount;
    u32 switchCount;
    u32 ifCount;
    u32 loopCount;
    i32 callers;                 // head of the caller links, -1 none
    i32 callees;                 // head of the callee links, -1 none
    u32 blockCount;              // real blocks at indices 2 .. blockCount + 1
    u32 minCallDepth;
    u32 maxCallDepth;
    u32 walkMark;
    u32 loopBlock;               // loop-counter block, -1 until assigned
    ROUTINE_FLOW_KRV* flow;      // flow record of the current class
    ROUTINE_FLOW_KRV crfFlow;    // class 0
    ROUTINE_FLOW_KRV otherFlow;  // classes 1-3
    u32 predNumbersUsed;
    u32 hasSample;
    u32* varDefMask;             // SSA: variables the routine defines
    u32* varUseMask;
    void* varHash[32];           // SSA: heads of the variable-assignment chains
    u8 ifcState[16];             // if-conversion state
    u32 returnSlot;              // fixed return-address slot; all ones: allocate one
    u32 returnReg;               // allocated return-address register; all ones: not yet
    u32 loopCounterSlot;         // where the caller's loop counter is saved; all ones: none yet
    u8 reserved[4];
};
static_assert(sizeof(ROUTINE_KRV) == SCM_ROUTINE_SIZE, "routine record is 528 bytes");

#define SCM_RTF_INLINE           0x0001u
#define SCM_RTF_RECURSIVE        0x0002u
#define SCM_RTF_LEAF             0x0004u   // in a hull shader: fork phase
#define SCM_RTF_CALLED_PREDICATED 0x0008u
#define SCM_RTF_DEPTH_CHECK      0x0010u
#define SCM_RTF_ONE_RETURN       0x0020u
#define SCM_RTF_MIR_BLOCKS_BUILT 0x0040u
#define SCM_RTF_SEVERAL_RETURNS  0x0080u
#define SCM_RTF_CALLED_TWICE     0x0100u
#define SCM_RTF_JOIN_PHASE       0x0200u
#define SCM_RTF_FORK_PHASE       0x0400u
#define SCM_RTF_CP_PHASE         0x0800u

// ---------------------------------------------------------------------------
// The per-shader object (37,448 bytes, owned by the caller).
// ---------------------------------------------------------------------------
// Compile status of the driver (sticky for one compile).
#define SCM_STATUS_NOT_BUILT     0x1u   // a stage that is not built yet was reached
#define SCM_STATUS_OUT_OF_MEMORY 0x2u   // a step that has no result ran out of memory
#define SCM_STATUS_REFUSED       0x4u   // a step that has no result refused the shader (0x80000003)

struct SCM_COMPILE_STATE_KRV;
struct LIVE_ENTRY_KRV;

struct SCM_SHADER_INFO_KRV {
    u32 versionToken;
    u32 shaderFlags;             // SCM_SHF_*
    u16 gsMaxVertices;
    u16 gsPrimBits;
    u32 hsInfo;
    float maxTessFactor;
    u32 hsRegsPerInstance;
    u32 gsInstanceCount;
    u32 constFlag;
    u32 constUsedCount;
    SCM_CONST_GROUP_KRV constGroups[SCM_CONST_GROUPS];
    SCM_CB_RECORD_KRV cbRecords[SCM_CB_RECORDS];
    u32 maxResourceIndex;
    SCM_RESOURCE_DECL_KRV resourceDecl[SCM_RESOURCE_DECLS];
    u8 uavSampledMask;
    u8 reservedPad0[3];
    SCM_RESOURCE_DECL_KRV uavDecl[SCM_UAV_DECLS];
    u32 smSlotCapacity;
    u32 smSlotGrowStep;          // 24 after the reset
    SCM_SM_SLOT_KRV* smSlots;
    u32 samplerModes[16];
    u32 interfaceCount, funcTableCount, funcBodyCount;
    u32 interfaceCapacity;
    SCM_INTERFACE_KRV* interfaces;
    u32 funcTableCapacity;
    u32 reservedPad1;
    SCM_FUNC_TABLE_KRV* funcTables;
    u32 funcBodyCapacity;
    u32 callSlotCount;
    SCM_FUNC_BODY_KRV* funcBodies;
    INPUT_MAPPING_KRV inputMap;
    INPUT_MAPPING_KRV outputMap;
    u32 gsInputVertices;         // 1 after the reset
    u32 reservedPad2;
    INPUT_MAPPING_KRV patchConstMap;
    u32 gsStreamMode;
    u32 reservedPad3;
    STM_SHADER_KRV* outputShader;
    u32 alphaImmediate;
    u32 reservedPad4;
    SCM_COMPILERINFO_KRV* compilerInfo;
    u8 infoFlags;                // SCM_INF_*
    u8 reservedPad5[7];
    PATCH_BRANCH_KRV* branchList;   // branch records kept for draw-time patching
    u32 branchCount;
    u32 errorFlag;
    u64 optionFlags;
    INSTR_DESCRIPTOR* hirBase;   // first HIR instruction of the shader
    u32 euWordCount;
    u32 routineCount;
    SCM_DIV_PAIR_KRV* divPairs;
    u32 divPairCount, divPairCapacity;
    SCM_COMPILE_STATE_KRV* compileState;
    u32 stackFrameSize;          // -1 after the reset
    u32 dx9SamplerTypes[16];
    u32 gsDeclaredStream;
    PATCH_INFO_KRV patchInfo;    // the draw-time patcher's working record
    void* patcherBlock;          // block kept by the draw-time patcher
    u32 patcherBlockCount;
    u32 reservedPad6;
    void* extraBlock;            // one further block freed by scmDeleteShader_KRV
    SCM_LINKED_MEMORY_KRV hirPool;
    SCM_LINKED_MEMORY_KRV mirPool;
    u32 estHirCount, estDstCount, estSrcCount, estLabelCount, estFlowCount;
    u32 estMirCount, estUseCount, estDefCount, estLabelCount2;
    u32 scratchSize;
    // Members of the back end, allocators and draw-time patcher.
    u32 shaderType;              // high 16 bits of versionToken
    u32 mainEndIndex;            // word of the JUMP that ends the main program
    u32 maxSamplerIndex;
    u32 linkageFlags;
    u32 rtWriteMask;             // pixel shader: render targets written
    u32 resourceMask;            // resource slots sampled
    u32 threadGroupSize[3];
    u32 specialOutputFlag;
    u32 inputPack[2][4];
    u32 firstOutputGroup, lastOutputGroup;
    u32 tempRegCount;
    u32 crfRegCount, nextSpillSlot, predRegLimit, maxPredReg;
    u32 psExitOption;
    u32 psEmitCount;
    u32 drPassCount;
    u32 recursionDepth;
    u32 renameCounter, renamePredCounter;
    u32 stageFlags;
    u32 listedSlotCount, listedGroupCount;
    u32 branchCapacity;          // records branchList has room for
    u32 emitMskCount;            // EMITMSK instructions the output translators made
    u32 scratchArrayVec4;        // vec4 registers of indexable arrays placed in scratch
    u32 interfaceLimit;          // interface calls: the plain-call base plus the call slots declared
    STM_SHADER_INSTANCE_KRV* instance;
    // Driver state of one compile.
    const u32* tokens;           // the program being compiled (borrowed for the compile)
    u32 tokenCount;              // its size in tokens: every read of the stream is bounded by it
    u32 compileStatus;           // SCM_STATUS_*
    const char* absentStage;     // first stage found not built
    const u32* decodeEnd;        // token decoding: first token after the instruction being decoded
    u32 dynamicCbIndex;          // 1: a constant buffer is selected through a register
    u32 reservedPad8;
    // Words the state manager reads and writes.
    u32 threadSpace;             // per-thread thread-space count << 9 (the register generators)
    u32 fixedThreadSpace;        // compute: nonzero keeps threadSpace as it is
    u32 intOutputMask;           // bit k: output register k (0-7) holds integers
    u32 earlyDepth;              // pixel shader: the depth test runs before the shader
    u32 inputUsage[2];           // vertex shader: input-usage flags
    u32 uavUsage[3];             // unordered-access usage words
    u32 hullFlags;               // hull flag word (bit 0 read by the domain stage)
    void* immConstCopy;          // compiler-side copy of the immediate constants (freed by the state manager)
    // Declaration records.
    u32 shaderFlagsHi;           // shader-flags bytes 4-7 (SCM_SHF_HI_*)
    u32 resourceBindingNext;     // next binding index a dcl_resource hands out
    u32 msResourceCount;         // multisampled resources declared
    u8 gsOutputTopology;         // geometry shader: dcl_outputTopology
    u8 gsOutputPrimClass;        // 1 points, 2 lines, 3 triangles, 0 other
    u8 gsInputPrimitive;         // dcl_inputPrimitive
    u8 reservedPad9;
    // The resource-information buffer (driver constant buffer 17) and the
    // queries that read it.
    u32 resInfoLayout;           // bits 0-2 set once laid out
    u32 resInfoBase;             // first resource element (0)
    u32 resInfoMsFirst;          // multisample-count elements start here (resource and UAV slots)
    u32 resInfoPosFirst;         // sample-position elements start here
    u32 resInfoTotal;            // elements of the buffer
    u32 resInfoNextMs;           // next multisample slot (0 is the rasterizer's)
    u32 samplePosWords[2];       // 8, 0 once the rasterizer's sample positions are read
    u32 sizeQueryMask[2][4];     // T# bits: sizes read (resinfo, bufinfo, rectangle addresses)
    u32 msQueryMask[4];          // T# bits: sample counts or positions read
    u32 smUsedMask;              // g# bits: shared-memory regions read or written
    u8 uavAtomicMask;            // U# bits: UAVs an atomic uses
    u8 reservedPad10[3];
    u32 uavStride[SCM_UAV_DECLS];             // structured UAVs: the structure stride
    u32 resourceStride[SCM_RESOURCE_DECLS];   // structured resources: the structure stride
    // Descriptor set-up the draw-time linear NV12 split asks of the state
    // manager: bit 0 of the flags once set up; the layout words are the
    // binding count then and that count + 1 twice (a second plane).
    u32 descriptorFlags;
    u32 descriptorLayout[3];
    u8 reserved[4736 - (sizeof(PATCH_INFO_KRV) - sizeof(void*)) - 48 - 16 - 88 - 4 * (SCM_UAV_DECLS + SCM_RESOURCE_DECLS) -
                16];
};
static_assert(sizeof(SCM_SHADER_INFO_KRV) == SCM_SHADER_INFO_SIZE, "shader object is 37,448 bytes");

// shaderFlags bits named by the core (the translators own the others).
#define SCM_SHF_WRITES_DEPTH       (1u << 0)
#define SCM_SHF_KILLS              (1u << 1)
#define SCM_SHF_DISCARDS           (1u << 2)
#define SCM_SHF_CONST_RELATIVE     (1u << 5)
#define SCM_SHF_INPUT_RELATIVE     (1u << 6)
#define SCM_SHF_DST_RELATIVE       (1u << 7)   // also: output index range declared
#define SCM_SHF_PATCH_RANGE        (1u << 8)
#define SCM_SHF_XARRAY_IN_REGS     (1u << 9)   // the R_I indexed register file is used
#define SCM_SHF_INPUT_FIRST_REL    (1u << 10)
#define SCM_SHF_ALPHA_FROM_TEX     (1u << 15)
#define SCM_SHF_GS_DUMMY_INPUT     (1u << 17)
#define SCM_SHF_ILD_PREFETCH       (1u << 25)
#define SCM_SHF_ALPHA_IMMEDIATE    (1u << 31)

// shaderFlagsHi bits (bit 8 k + b is bit b of shader-flags byte 4 + k).
#define SCM_SHF_HI_HS_FOLDED       (1u << 8)    // byte 5 bit 0: hull phase instances folded across lanes
#define SCM_SHF_HI_EARLY_DEPTH     (1u << 28)   // byte 7 bit 4: dcl_globalFlags forces early depth-stencil
#define SCM_SHF_HI_HW_CALL_FLAGS   (1u << 30)   // byte 7 bit 6: a label met with the call hardware flags set

// shaderFlags bits of the declarations.
#define SCM_SHF_SAMPLE_INDEX       (1u << 13)   // with bit 14: the sample-index input is declared
#define SCM_SHF_PER_SAMPLE         (1u << 14)   // an input is evaluated per sample

// hsInfo fields beyond the control-point counts.
#define SCM_HSI_DOMAIN_SHIFT       12u          // 2 bits
#define SCM_HSI_PARTITION_SHIFT    14u          // 3 bits
#define SCM_HSI_OUTPRIM_SHIFT      17u          // 3 bits
#define SCM_HSI_MODE4              (1u << 20)   // hull mode bits 4-6
#define SCM_HSI_MODE5              (1u << 21)   // instances folded, 4 per pass
#define SCM_HSI_MODE6              (1u << 22)   // instances folded, 16 per pass
#define SCM_HSI_PASS_THROUGH       (1u << 23)   // hull mode bit 7: the control-point phase is the pass-through

// infoFlags bits.
#define SCM_INF_PASS_THROUGH       0x01u
#define SCM_INF_GS_NEEDS_DUMMY     0x02u
#define SCM_INF_SW_CALL_STACK      0x04u
#define SCM_INF_UAV_REPEAT         0x20u
#define SCM_INF_TABLES_STALE       0x40u   // set by initialisation; a pass changed def-use
#define SCM_INF_INTP_RELOC         0x80u   // intpRelocList holds input-index additions

// ---------------------------------------------------------------------------
// The per-compile state (14,008 bytes of scratch memory).
// ---------------------------------------------------------------------------
// Entries of the flow stacks: the branches of an open construct whose
// targets its closing instruction fills in.
struct SCM_IF_ENTRY_KRV {
    MIR_INST_KRV* skipBranch;    // the branch over the if part
    MIR_INST_KRV* elseBranch;    // the branch over the else part, 0 until an else
};
struct SCM_LOOP_ENTRY_KRV {
    MIR_INST_KRV* head;          // head branch; kept after the close as the last loop of its depth
    MIR_INST_KRV* continueList;  // continue branches, newest first (linked through returnNext)
    MIR_INST_KRV* breakList;     // break branches, newest first
    u32 counterReg;              // DX9 loop: the temporary holding count, start and step
    u32 startValue;              // DX9 loop: the start value a MOVIMM gave, SCM_NONE unknown
    u32 openSeq;                 // order of opening among loops and switches
    u32 reservedPad0;
};
struct SCM_SWITCH_ENTRY_KRV {
    MIR_INST_KRV* pendingCase;   // next case-compare branch still waiting for its case
    MIR_INST_KRV* defaultBranch;
    MIR_INST_KRV* breakList;
    MIR_INST_KRV* currentCase;   // the case branch most recently reached
    u32 openSeq;
    u32 reservedPad0;
};

// Bytes of the compile state that hold the SSA optimiser's state.
#define SCM_SSA_CONTEXT_BYTES 512u

struct SCM_COMPILE_STATE_KRV {
    LOOKASIDE_LIST_KRV_tag smallPool;      // 32-byte elements, 256 per block
    u32 xArrayTempTop;
    u32 tmpRegNext;              // register counters: 5119
    u32 tmpRegBase;              // 0
    u32 tmpRangeNext;            // 5135
    u32 combinedPredNext;        // 2111
    u32 constLoadNext;           // 22400: pass temporaries, 4 x counter - 67200
    u32 ifConvert;               // branching control flow was translated
    u32 ifDepth;
    SCM_IF_ENTRY_KRV ifStack[SCM_FLOW_STACK_DEPTH];
    u32 loopDepth;
    u32 switchDepth;
    u16 stateFlags;              // SCM_STF_*
    u8 stateFlags2;
    u8 reservedPad0;
    u32 currentClass;            // register class the tables below stand for
    MIR_INST_KRV* mirBase;
    SCM_CLASS_TABLES_KRV classTables[SCM_REG_CLASSES];
    DEFINITIONS_LIST_KRV* defs;  // tables of the current class
    USES_LIST_KRV* uses;
    WEBS_LIST_KRV* webs;
    MIR_INST_KRV* returnList;
    u32 currentRoutine;
    u32 retAddrNext;
    ROUTINE_KRV* routines;
    u32* callBits;
    SCM_CALL_LINK_KRV* callLinkArray;
    u32 callLinkCapacity, callLinkCount;
    u32 stackPtrReg;
    u32 xSharpCount, xArrayRegCount, xSharpCapacity;
    u32 xSharpBase;
    SCM_XSHARP_INFO_KRV* xSharpInfo;
    const u32* icbData;
    u32 icbVec4Count;
    u32 crfEstimate, xArrayRegBudget;
    u32 hsPhase;                 // 1 declarations, 2 control point, 3 fork, 4 join
    u32 forkInstanceCount, joinInstanceCount;
    u32 instancesPerPass;
    u32 combineMode;
    u32 coordCache[14];
    u32 hsCpOutputMax, hsPcOutputMax;
    u32 hsForkEndSwitch;         // 1 after initialisation
    u32 hsPhaseOutputCount;
    u32 hsPhaseOutMask3[4], hsPhaseOutMask4[4];
    u32 forkSlotMask, joinSlotMask;
    u32 hsOutBitsA[4], hsOutBitsB[4];
    u32 hsLastGroup;
    u32 spareCounter;            // -1 after initialisation
    u32 loopBlockNext;
    u32 raState;                 // 0 after CRF allocation, 20 after predicate allocation
    MIR_INST_KRV* spillInsts;    // scratch instructions of spilling (nextSpillInst)
    MIR_INST_KRV* inputRelocList;
    MIR_INST_KRV* chainHead;     // newest member of the pending-branch chain
    u32* routineOrder;           // one entry per routine (data-flow solvers)
    void* classScratch[2];       // per-class blocks of compiler memory
    u32 groupCounter;
    u32 loopsIntact;             // 1 at start; cleared when an unreachable loop end is removed
    u32 hsPhasesAsRoutines;
    u32 declaredTempCount;
    u32 ifcPredCounter;
    u32 shaderHasIld;
    LOOKASIDE_LIST_KRV_tag redefLookaside;
    LOOKASIDE_LIST_KRV_tag ssaLists[6];
    void* drDefs;
    void* dag;
    u32 crfGroupCount;
    u32 blockLiveIn;
    void* ivList;
    u32 ivCount;
    u32 combinePoolUsed;
    void* combinePool;
    u32 combinePoolCapacity;
    u32 combineDuChanged;
    MIR_INST_KRV* checkInst;
    u8 schedulerOptions[64];
    u32 routineCapacity;         // records allocated in `routines`
    u32 inputSlotCount;          // entries of inputSlotTable
    MIR_INST_KRV* callRelocList; // return-address scratch accesses of the call translators
    MIR_INST_KRV* intpRelocList; // input-index additions of relative interpolation
    u32* inputSlotTable;         // input slots in table order (back-patching of input indices)
    u32 loopStartValue[SCM_FLOW_STACK_DEPTH];   // DX9 loop counter: start value per loop depth
    u32 threadGroupIdPresent;    // the thread-group id is held in a register
    u32 threadGroupIdReg;        // that register (a HIR temporary)
    u32 wrappedCounters;         // bit 0 temporaries, 1 ranges, 2 combined predicates: numbers handed out again; bits 8-10: started
    u32 coordCacheRoutine;       // routine of the instruction coordCache describes
    u8 ssaContext[SCM_SSA_CONTEXT_BYTES];   // SCM_SSA_CONTEXT_KRV (scm_ssa.h), 8-byte aligned
    u32 inputRangeCount;         // dcl_indexRange of inputs: their first registers in order
    u8 inputRangeFirst[SCM_IO_OUTPUT_SLOTS];
    u32 flowOpenSeq;             // loops and switches opened so far
    u32 noReturnRecord;          // nonzero: a return leaves its routine's lastMir alone
    u32 reservedPad2;
    u32 longLivedTemps[32];      // bit n - 4096: temporary n outlives its instruction (skipped after a wrap)
    SCM_LOOP_ENTRY_KRV loopStack[SCM_FLOW_STACK_DEPTH];
    SCM_SWITCH_ENTRY_KRV switchStack[SCM_FLOW_STACK_DEPTH];
    u32 texPadCount;             // texture-matrix pad rows kept (0-2) for the row that closes the matrix
    u32 reservedPad3;
    VSSOURCE_tag texPad[2];      // their source operands
    // Copy propagation and local CSE: the available-copy tables and the
    // available-expression table of the block being walked.
#define SCM_CP_STATE_BYTES 40u
    struct ACP_SET_KRV* blockACP;
    struct ACP_SET_KRV* globalACP;
    struct AEB_KRV* aebTable;
    u32 aebCount, aebCapacity, aebHead, aebTail;
    // Dead-code elimination (scm_deadcode_krv.cpp): its work state during one call.
#define SCM_DCE_STATE_BYTES 40u
    u32* deadFlags;              // per MIR pool index: 1 dead candidate, 0 live
    LIVE_ENTRY_KRV* liveList;    // work list of live instructions
    u32 maxInstId;               // one more than the largest pool index seen
    u32 deadFlagsCapacity;       // words of deadFlags
    u32 liveHead;                // next entry to process, SCM_NONE when empty
    u32 liveCount;               // entries used (never reused)
    u32 liveCapacity;            // entries allocated
    u32 deadPassFlags;           // SCM_DCE_*: what the running pass has done once
    // Code hoisting: the very-busy table of input loads (VEB_KRV, scm_redundancy.h).
    VEB_KRV* vebTable;
    u32 vebCount, vebCapacity, vebHead, vebTail;
#define SCM_VEB_STATE_BYTES 24u
    u8 reserved[4920 + 2 * 16 * SCM_FLOW_STACK_DEPTH - SCM_SSA_CONTEXT_BYTES - 4 - SCM_IO_OUTPUT_SLOTS - 12 - 128 -
                2 * sizeof(SCM_LOOP_ENTRY_KRV) * SCM_FLOW_STACK_DEPTH - 8 - 2 * sizeof(VSSOURCE_tag)
                - SCM_CP_STATE_BYTES - SCM_DCE_STATE_BYTES - SCM_VEB_STATE_BYTES];
};
static_assert(sizeof(SCM_COMPILE_STATE_KRV) == SCM_COMPILE_STATE_SIZE, "compile state is 14,008 bytes");

// stateFlags bits.
#define SCM_STF_DEPTH_CHECK        0x0001u
#define SCM_STF_BLOCKS_CHANGED     0x0002u   // blocks were added or a branch removed: rebuild them
#define SCM_STF_CRF_OVER_63        0x0008u
#define SCM_STF_SAMPLE_MS          0x0020u
#define SCM_STF_BRANCH_GENERATED   0x0040u
#define SCM_STF_FLAG_PREDICATES    0x0080u
#define SCM_STF_NO_STAGE_OUTPUTS   0x0800u
#define SCM_STF_CONSTANTS_RESOLVED 0x2000u   // the constant-immediate pass ran: constants have their EU forms
#define SCM_STF_INIT_CLEAR         (0x0001u | 0x0004u | 0x0008u | 0x0020u | 0x1E00u)

// The shared-memory byte total (24 at the start: the thread-group ID) under
// the name the compute translators use.
inline u32& scmSmByteTotal(SCM_SHADER_INFO_KRV* s) { return s->smSlotGrowStep; }

// The pass-temporary counter under the names other units use.
inline u32& scmPassTempCounter(SCM_COMPILE_STATE_KRV* s) { return s->constLoadNext; }
