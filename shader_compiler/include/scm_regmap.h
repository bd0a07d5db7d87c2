// Shader compiler: register numbering and mapping. HIR operands (register
// kind, number, second index, channel) map to MIR operands (MIR kind and
// number, 4 x register + channel for most files), with the usage bookkeeping
// of the I/O mappings on the way; MIR operands map to LIR register files and
// physical numbers after allocation. Also the counters of fresh virtual
// registers, the I/O-mapping iterators and the fixed input and output
// assignment made before colouring.
#pragma once

#include "scm_internal.h"

// A mapping request (six u32).
struct RESOURCE_REQ_KRV {
    u32 kind;      // HIR register kind; for MIR-to-LIR the MIR kind
    u32 subKind;
    u32 regNum;    // register number; for MIR-to-LIR the MIR number
    u32 index2;    // second index: constant buffer, indexable-temporary array, control point
    u32 channel;   // 0-3
    u32 extra;
};

// A mapping result (three u32).
struct RESOURCE_KRV {
    u32 kind;      // MIR kind, or the LIR register file (0, 1, 2)
    u32 regNum;
    u32 aux;       // cleared by the MIR-to-LIR mapping
};

// Marker instruction pointer of a MIR-to-LIR request made without an instruction.
#define SCM_NO_INST ((MIR_INST_KRV*)(intptr_t)-2)

// The first-time mark of an input read made through a texture register: the
// instruction's inputSlot and inputChanOffset are set (one bit with the
// I/O-list selection, which is only decided later at encoding).
#define SCM_MIRF_INPUT_NOTED SCM_MIRF_IO_LIST_B

// I/O-mapping flag bits named by the mapping (usage-assignment marks).
#define SCM_IOF_MARK4 SCM_IOF_WRITTEN      // bit 4: interpolated / written
#define SCM_IOF_MARK5 SCM_IOF_CENTROID     // bit 5
#define SCM_IOF_MARK7 SCM_IOF_PERSPECTIVE  // bit 7

// shaderFlags bits the mapping writes.
#define SCM_SHF_COVERAGE_OUT  (1u << 11)
#define SCM_SHF_DEPTH_GE_LE   (1u << 26)
#define SCM_SHF_DEPTH_GE      (1u << 27)

// Register limits of the mapped files.
#define SCM_HIR_TEMP_REGS     5136u   // HIR temporaries, compiler temporaries and range registers
// Fixed registers of calls above them: the loop-counter copies from 5152
// (64 per loop block) and the return-address save registers 5472 + slot and
// 5536 + n, below the pass temporaries (5601 and up).
#define SCM_CALL_REGS_FIRST   5152u
#define SCM_CALL_REGS_END     5601u
#define SCM_HIR_ADDR_REGS     256u
#define SCM_XARRAY_REGS       64u     // registers per indexable-temporary array
#define SCM_CB_ELEMENTS       4096u   // vec4 elements of one constant buffer

// Fresh virtual registers (register numbers, not multiplied by 4). Temporary
// numbers are reused cyclically after 1,024 calls (1,021 in pixel shaders),
// range numbers after 16 and combined predicates after 64: a counter that
// wraps marks the compile (wrappedCounters), and the register allocators
// refuse it, since a reused number may merge two live values.
// wrappedCounters: bits 0-2 the counters that reused numbers (temporaries,
// ranges, combined predicates); bits 8-10 the counters that have started
// (their first wrap, from the initial last number to the first, reuses nothing).
#define SCM_COUNTERS_WRAPPED       0x7u
#define SCM_COUNTER_STARTED_SHIFT  8u
u32 scmNextTmpRegNo_krv(SCM_SHADER_INFO_KRV* shader);
// Marks temporary n as living past the instruction that drew it: after the
// counter wraps, scmNextTmpRegNo_krv skips it.
void scmMarkLongLivedTemp_krv(SCM_SHADER_INFO_KRV* shader, u32 n);
u32 scmNextTmpRangeRegNo_krv(SCM_SHADER_INFO_KRV* shader);
u32 scmNextCombinedPredNo_krv(SCM_SHADER_INFO_KRV* shader);

// HIR to MIR: 1 mapped, 0 not mappable (unknown kind, register out of range).
u32 scmResolveHirToMirMapping_krv(RESOURCE_REQ_KRV* req, RESOURCE_KRV* out, SCM_SHADER_INFO_KRV* shader,
                                  INSTR_DESCRIPTOR* hir, MIR_INST_KRV* inst, int recordUsage);
// MIR to LIR: 1 mapped, 0 not mappable. General registers and predicate webs
// take their colour from register allocation, which is not built yet: those
// requests mark the compile "not built" and return 0.
u32 scmResolveMirToLirMapping_krv(SCM_SHADER_INFO_KRV* shader, RESOURCE_REQ_KRV* req, MIR_INST_KRV* inst,
                                  int isSource, RESOURCE_KRV* out);
// Marks entry (slot, req->channel) of the input or output map used; slots
// beyond the map are ignored.
void scmSetMirIoUsage_krv(SCM_SHADER_INFO_KRV* shader, u32 slot, RESOURCE_REQ_KRV* req, int isInput);

u32 scmGetNextIoUsed_krv(INPUT_MAPPING_KRV* map, u32* slot);
u32 scmGetNextIoDeclared_krv(INPUT_MAPPING_KRV* map, u32* slot);
u32 scmGetMaxIoUsed_krv(INPUT_MAPPING_KRV* map, u32* slot, u32* channel);
u32 scmGetMaxIoDeclared_krv(INPUT_MAPPING_KRV* map, u32* slot, u32* channel);
u32 scmCheckInputUsage_krv(INPUT_MAPPING_KRV* map, u32 slot, u32 usage, int mark);

void scmStaticInputMapping_krv(SCM_SHADER_INFO_KRV* shader);
void scmStaticOutputMapping_krv(SCM_SHADER_INFO_KRV* shader, int patchConstants);

void scmGetSingleInstRegs_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, u32* srcMask, u32 srcRegs[3],
                              int* hasDst, u32* dstReg, u32* aux);
void scmAssignColorToWeb_krv(SCM_SHADER_INFO_KRV* shader, u32 web, u32 colour);
