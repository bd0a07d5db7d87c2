// Shader compiler: basic types, result codes and the numbering that every
// compiler unit shares (shader types, register kinds and ranges, predicates,
// compare codes, flow types, the option word).
#pragma once

#include <cstddef>
#include <cstdint>

#include "osdef.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t i32;
typedef int64_t i64;

// ---------------------------------------------------------------------------
// Result codes of the compiler (32-bit; negative ends a compile).
// ---------------------------------------------------------------------------
#define SCM_OK                 ((i32)0)
#define SCM_E_COLOURING        ((i32)0x80000001)  // register colouring failed
#define SCM_E_OUTOFMEMORY      ((i32)0x80000002)  // also a failed pre-scan sizing
#define SCM_E_NOTSUPPORTED     ((i32)0x80000003)  // untranslatable or refused stream, stage not built
#define SCM_E_PATCH            ((i32)0x80000008)  // a draw-time patch failed / refused HIR split
#define SCM_E_NOROW            ((i32)0x8000FFFF)  // an opcode without a dispatch row

#define SCM_MEM_TAG            TAG_DQ71           // every compiler-memory allocation
#define SCM_NONE               0xFFFFFFFFu        // "no index / no record / no register"

// Sentinel instruction pointers used by the data-flow tables.
#define SCM_PSEUDO_ENTRY_INST  ((MIR_INST_KRV*)(intptr_t)-2)  // definition live on entry
#define SCM_PSEUDO_EXIT_INST   ((MIR_INST_KRV*)(intptr_t)-3)  // usage at the shader's exit

// ---------------------------------------------------------------------------
// Fixed record sizes (checked at compile time where the records are defined).
// ---------------------------------------------------------------------------
#define SCM_SHADER_INFO_SIZE       37448u
#define SCM_COMPILE_STATE_SIZE     14008u
#define SCM_HIR_INST_SIZE          1304u
#define SCM_MIR_INST_SIZE          992u
#define SCM_IO_MAPPING_SIZE        7600u
#define SCM_ROUTINE_SIZE           528u
#define SCM_DEFINITION_SIZE        80u
#define SCM_USAGE_SIZE             24u
#define SCM_WEB_SIZE               32u   // 28 plus the live-object id of the scheduler
#define SCM_CLASS3_AUX_SIZE        40u
#define SCM_XSHARP_INFO_SIZE       160u
#define SCM_INTERFACE_REC_SIZE     20u
#define SCM_FUNC_TABLE_REC_SIZE    12u
#define SCM_FUNC_BODY_REC_SIZE     12u
#define SCM_CALL_LINK_SIZE         12u
#define SCM_DIV_PAIR_SIZE          40u
#define SCM_SM_SLOT_SIZE           16u

#define SCM_IO_SLOTS               37u
#define SCM_IO_OUTPUT_SLOTS        32u
#define SCM_CONST_GROUPS           23u
#define SCM_CB_RECORDS             20u
#define SCM_RESOURCE_DECLS         128u
#define SCM_UAV_DECLS              8u
#define SCM_FLOW_STACK_DEPTH       64u
#define SCM_SWITCH_STACK_DEPTH     65u   // the decoder's switch stack (65 entries)
#define SCM_BLOCK_PRED_SLOTS       128u
#define SCM_INITIAL_BLOCKS         64u
#define SCM_HASH_CHAINS            256u
#define SCM_REG_CLASSES            4u

// ---------------------------------------------------------------------------
// Shader types (high 16 bits of the converted version token).
// ---------------------------------------------------------------------------
#define SCM_TYPE_PIXEL     0xFFFFu
#define SCM_TYPE_VERTEX    0xFFFEu
#define SCM_TYPE_GEOMETRY  0xFFFDu
#define SCM_TYPE_HULL      0xFFFCu
#define SCM_TYPE_DOMAIN    0xFFFBu
#define SCM_TYPE_COMPUTE   0xFFFAu

#define SCM_DX9_COMMENT_TOKEN  0xFFFEu   // low 16 bits of a DX9 comment token
#define SCM_DX9_END_TOKEN      0xFFFFu   // low 16 bits of the DX9 end token
#define SCM_DX9_PHASE_TOKEN    0xFFFDu

// ---------------------------------------------------------------------------
// HIR register kinds (DX9 register types, DX10/11 operand types mapped
// through scmConvertDX10TypeToStm, and the compiler's own kinds).
// ---------------------------------------------------------------------------
enum SCM_HIR_KIND : u32 {
    SCM_HK_TEMP = 0, SCM_HK_INPUT = 1, SCM_HK_CONST = 2, SCM_HK_ADDR_TEXTURE = 3,
    SCM_HK_RASTOUT = 4, SCM_HK_ATTROUT = 5, SCM_HK_TEXCRDOUT = 6, SCM_HK_CONSTINT = 7,
    SCM_HK_COLOROUT = 8, SCM_HK_DEPTHOUT = 9, SCM_HK_SAMPLER = 10, SCM_HK_CONST2 = 11,
    SCM_HK_CONST3 = 12, SCM_HK_CONST4 = 13, SCM_HK_CONSTBOOL = 14, SCM_HK_LOOP = 15,
    SCM_HK_TEMPFLOAT16 = 16, SCM_HK_MISCTYPE = 17, SCM_HK_LABEL = 18, SCM_HK_PREDICATE = 19,
    SCM_HK_IMMEDIATE = 37, SCM_HK_OUTPUT = 41, SCM_HK_INDEXABLE_TEMP = 42,
    SCM_HK_CONSTANT_BUFFER = 43, SCM_HK_IMMEDIATE_CB = 44, SCM_HK_INPUT_PRIMITIVE_ID = 45,
    SCM_HK_NULL = 46, SCM_HK_OUTPUT_COVERAGE = 47, SCM_HK_RASTERIZER = 48,
    SCM_HK_FUNCTION_BODY = 64, SCM_HK_FUNCTION_TABLE = 65, SCM_HK_INTERFACE = 66,
    SCM_HK_FUNCTION_INPUT = 67, SCM_HK_FUNCTION_OUTPUT = 68, SCM_HK_OUTPUT_CP_ID = 69,
    SCM_HK_FORK_INSTANCE_ID = 70, SCM_HK_JOIN_INSTANCE_ID = 71, SCM_HK_INPUT_CP = 72,
    SCM_HK_OUTPUT_CP = 73, SCM_HK_INPUT_PATCH_CONST = 74, SCM_HK_DOMAIN_POINT = 75,
    SCM_HK_THIS_POINTER = 76, SCM_HK_UAV = 77, SCM_HK_TGSM = 78, SCM_HK_THREAD_ID = 79,
    SCM_HK_THREAD_GROUP_ID = 80, SCM_HK_THREAD_ID_IN_GROUP = 81, SCM_HK_INPUT_COVERAGE = 82,
    SCM_HK_THREAD_ID_FLAT = 83, SCM_HK_GS_INSTANCE_ID = 84, SCM_HK_DEPTH_GE = 88,
    SCM_HK_DEPTH_LE = 89,
};
#define SCM_DX10_OPERAND_TYPES 40u   // rows of scmConvertDX10TypeToStm

// ---------------------------------------------------------------------------
// MIR register kinds (the kind of a MIR destination or source).
// ---------------------------------------------------------------------------
enum SCM_MIR_KIND : u32 {
    SCM_MK_R = 0,          // register file (temporaries, I/O and indexed ranges)
    SCM_MK_R_I = 1,        // element-indexed register file
    SCM_MK_P = 2,          // predicate
    SCM_MK_IMM = 3,        // immediate: the value is in regNum
    SCM_MK_ADR = 4,        // address register
    SCM_MK_IFWD = 5,       // forwarded between EU instructions of a combination
    SCM_MK_V = 6,          // input
    SCM_MK_SYSIN = 7,      // system input
    SCM_MK_VOID = 9,       // fixed special register: no index register
    SCM_MK_LR = 10,        // link register
    SCM_MK_CC = 11,        // result of a constant load or bypass move (forwarded)
    SCM_MK_OPB = 12,       // operand buffer
    SCM_MK_BFR = 13,
    SCM_MK_CONST_SLOT = 14, // float constant slot
    SCM_MK_HW_R = 16,      // physical register
    SCM_MK_HW_P = 17,
    SCM_MK_SFWD = 18,      // forwarded between stages of one EU instruction
    SCM_MK_PDC = 19,       // predefined hardware constant
    SCM_MK_R_XS = 20,      // indexed register file through an x# descriptor
    SCM_MK_LPC = 33,       // loop counter
    SCM_MK_ILPC = 34,      // index kind: indexed by a loop counter
    SCM_MK_FLAGFWD_FIRST = 36, SCM_MK_FLAGFWD_LAST = 40,  // forwarded flag predicates
};

// Predefined hardware constants (kind 19, index into this list).
#define SCM_PDC_ZERO 0u  // 0.0
#define SCM_PDC_ONE 1u   // 1.0
#define SCM_PDC_HALF 2u  // 0.5
#define SCM_PDC_ALLONES 3u
#define SCM_PDC_INT1 4u
#define SCM_PDC_TWO 5u   // 2.0
#define SCM_PDC_FOUR 6u  // 4.0
#define SCM_PDC_QUARTER 7u  // 0.25

// ---------------------------------------------------------------------------
// MIR register number ranges (class 0: one number per channel, 4 x reg + c).
// ---------------------------------------------------------------------------
#define SCM_REG_INPUT_BASE       0xC6000u   // 4 x slot + channel
#define SCM_REG_INPUT_END        0xC6FFFu
#define SCM_REG_OUTPUT_BASE      0xC7000u   // outputs and special registers
#define SCM_REG_HS_OUTPUT_BASE   0xC8000u   // hull-shader control-point and patch outputs
#define SCM_REG_HS_OUTPUT_END    0xC8FFFu
#define SCM_REG_INDEXED_BASE     0xC9000u   // 256 numbers per indexed range
#define SCM_REG_INDEXED_RANGE    256u
#define SCM_REG_RENAMED_BASE     0xE000u    // registers given by renaming
#define SCM_PASS_TEMP_START      22400u     // start of the pass-temporary counter
#define SCM_PASS_TEMP_BIAS       67200u     // pass temporary = 4 x counter - bias + channel
#define SCM_PASS_TEMP_FIRST      22400u
#define SCM_PASS_TEMP_LAST       40959u
#define SCM_HIR_PREDICATE_BASE   4096u      // HIR predicate register n is 4096 + n

// Predicate register numbers with a fixed role (MIR kind 2).
#define SCM_PRED_COMBINED_FIRST  2048u
#define SCM_PRED_COMBINED_LAST   2111u
#define SCM_PRED_SCRATCH_CMPSEL  3073u
#define SCM_PRED_PS_KILL         4608u
#define SCM_PRED_FLAG_NEGATIVE   5136u      // 0x1410
#define SCM_PRED_FLAG_ZERO       5140u
#define SCM_PRED_FLAG_OVERFLOW   5144u
#define SCM_PRED_FLAG_CARRY      5148u
#define SCM_PRED_FLAG_NAN        5152u      // 0x1420
#define SCM_PRED_ALWAYS          6144u      // P7
#define SCM_PRED_TAKEN_BRANCH    6148u
#define SCM_PRED_SPLIT_COMPARE   6152u
#define SCM_PRED_HS_PHASE_LOOP   0x1818u
#define SCM_PRED_REGION_BASE     8192u      // region predicates of if-conversion
#define SCM_PRED_SINGLE_WEB_LAST 9471u      // 8192..9471 always share one web
#define SCM_PRED_RELOAD_BASE     12300u
#define SCM_PRED_BORROW          0xFFFFu

// ---------------------------------------------------------------------------
// EU compare codes (MIR compareMode; 7 - code is the negation).
// ---------------------------------------------------------------------------
enum SCM_COMPARE : u32 {
    SCM_CMP_NONE = 0, SCM_CMP_GT = 1, SCM_CMP_EQ = 2, SCM_CMP_GE = 3,
    SCM_CMP_LT = 4, SCM_CMP_NE = 5, SCM_CMP_LE = 6, SCM_CMP_ALWAYS = 7,
};

// ---------------------------------------------------------------------------
// Flow types, shared by MIR instructions (instClass) and blocks (flowType).
// ---------------------------------------------------------------------------
enum SCM_FLOW : u32 {
    SCM_FLOW_NONE = 0, SCM_FLOW_IF_BOOL = 1, SCM_FLOW_IF_KEEP = 2, SCM_FLOW_IF_CMP = 3,
    SCM_FLOW_IF_PRED = 4, SCM_FLOW_ELSE = 5, SCM_FLOW_LOOP = 6, SCM_FLOW_ENDLOOP = 7,
    SCM_FLOW_REP = 8, SCM_FLOW_ENDREP = 9, SCM_FLOW_BREAK = 10, SCM_FLOW_CONTINUE = 11,
    SCM_FLOW_SWITCH = 12,   // SWITCH or CASE; the translators also write it on a case compare
    SCM_FLOW_DEFAULT = 13,  // DEFAULT; the translators' default branch
    SCM_FLOW_SWITCH_BREAK = 14, SCM_FLOW_CALL = 15, SCM_FLOW_CALL_COND = 16,
    SCM_FLOW_RET = 17, SCM_FLOW_EARLY_EXIT = 18, SCM_FLOW_COND_BRANCH = 19,
    SCM_FLOW_SPLIT_SECOND = 20, SCM_FLOW_ROUTINE_END = 21,
};
#define SCM_FLOW_TWO_WAY_SET 0xC115Eu   // bit t set: flow type t (below 20) ends a two-way block

// ---------------------------------------------------------------------------
// The option word: optionFlags = optionMask AND SCM_OPTION_MASK; bit n gates
// pass n (the pipeline order is in the compile driver).
// ---------------------------------------------------------------------------
#define SCM_OPTION_MASK 0x7FDFFFF0DE7FFEull
#define SCM_OPT_BIT(n) (1ull << (n))
enum SCM_OPTION_BIT : u32 {
    SCM_OPT_REGISTER_RENAMING = 2,
    SCM_OPT_PRE_IV = 3,               // with 6: partial redundancy; with 23: induction variables
    SCM_OPT_DEADCODE = 4,
    SCM_OPT_COMBINE_CLDIO = 5,
    SCM_OPT_WEBS_LOCAL_CSE = 6,
    SCM_OPT_GLOBAL_COPY_PROP = 7,
    SCM_OPT_PRETRANSFORM_SCALAR = 8,
    SCM_OPT_MUL_DP = 9,
    SCM_OPT_CF_TO_PREDICATION = 10,
    SCM_OPT_REPLICATION = 11,
    SCM_OPT_SFWD_CONST = 12,
    SCM_OPT_CMP_SEL = 13,
    SCM_OPT_ICB = 14,
    SCM_OPT_ALGEBRAIC = 15,           // always clear
    SCM_OPT_LOOP_UNROLL = 16,         // always clear
    SCM_OPT_LOOP_SIMPLIFY = 17,
    SCM_OPT_LOOP_INVERSION = 18,
    SCM_OPT_PEEPHOLE = 19,            // also DX10 loop code generation
    SCM_OPT_INLINING = 20,
    SCM_OPT_TAIL_CALL = 21,           // always clear
    SCM_OPT_STRENGTH_REDUCTION = 22,
    SCM_OPT_IV = 23,
    SCM_OPT_IF_SIMPLIFICATION = 24,   // always clear
    SCM_OPT_MIN_CHECK_DEPS = 25,      // always clear
    SCM_OPT_ALPHA_TEST_PATCH = 26,    // always clear
    SCM_OPT_IFALL_EARLY_EXIT = 27,    // always clear
    SCM_OPT_SQRT_DIV = 28,
    SCM_OPT_RHW_DIV = 29,
    SCM_OPT_SSA = 30,
    SCM_OPT_FLOAT_LOOP_COUNTER = 31,
    SCM_OPT_SSA_BRANCH_UNFOLD = 32,
    SCM_OPT_DPX = 33,
    SCM_OPT_FMUL_FADD_TO_FMAD = 34,
    SCM_OPT_DCE_35 = 35,
    SCM_OPT_W1_SVCC_FLAG = 36,
    SCM_OPT_HIR_CONST_PROP = 37,
    SCM_OPT_HIR_LOOP_UNFOLD = 38,
    SCM_OPT_DCE_39 = 39,
    SCM_OPT_INTER_COMBINE = 40,
    SCM_OPT_XARRAY_IN_REGS = 41,
    SCM_OPT_BRANCH_DELAY_SLOTS = 42,
    SCM_OPT_BACKWARD_COPY_PROP = 43,
    SCM_OPT_IPS_SCHEDULE = 44,
    SCM_OPT_LOOP_SPLIT = 45,          // always clear
    SCM_OPT_MULTI_CMP = 46,
    SCM_OPT_CALC_SIMPLIFY = 47,
    SCM_OPT_SCALAR_COMBINATION = 48,
    SCM_OPT_STATIC_COMBINE = 49,
    SCM_OPT_TEXCOORD_ROTATE = 50,
    SCM_OPT_CODE_HOIST = 51,
    SCM_OPT_MERGE_ILD = 52,
    SCM_OPT_LOOP_COUNTER = 53,
    SCM_OPT_SPLIT_FMAD = 54,
    SCM_OPT_CRF_REDUNDANCY = 63,      // always clear
};

// Combine modes of a compile (compile-state combineMode).
#define SCM_COMBINE_BEFORE_SCHED_0 0u
#define SCM_COMBINE_AFTER_SCHED    1u
#define SCM_COMBINE_DEFAULT        2u
#define SCM_COMBINE_INDEPENDENT    3u

// Hardware variants (compiler-info hwVariant): 17 the plain rule tables, any
// other value the W2 rules.
#define SCM_HW_VARIANT_PLAIN 17u

// DX9 declaration usages used by the compiler core.
#define SCM_USAGE_TEXCOORD 5u
#define SCM_USAGE_COLOR    10u
#define SCM_USAGE_NONE     68u   // a channel entry after the reset
