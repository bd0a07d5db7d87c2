// Shader compiler: the stage-output writers. They work from the HIR
// instruction MIR generation hands them (the last walked, or null: then from a
// zeroed descriptor of the active shader) and emit at the cursor. 1 done, 0 a
// source could not be mapped or memory ran out.
#pragma once

#include "scm_internal.h"
#include "scm_operand_patch.h"

// Channel masks of an emit (index: a four-bit channel mask): the lowest
// channel set, and the number of channels when they are contiguous, else 0.
extern const u8 MaskFirstChannel[16];
extern const u8 MaskReplication[16];

// Output register `slot` (kind 41) read at channel `chan` in every component.
inline VSSOURCE_tag scmOutputSource_krv(u32 slot, u32 chan) {
    VSSOURCE_tag s = scmTempSource_krv(slot, chan, chan, chan, chan);
    s.regKind = SCM_HK_OUTPUT;
    return s;
}
// The channels of a mapping slot whose flags have `flag` (bit c: channel c).
u32 scmIoSlotChannels_krv(const INPUT_MAPPING_KRV* map, u32 slot, u8 flag);
// One emit instruction `op` at the cursor from the working descriptor w:
// source 0 `src` read at channel `chan`, source 1 the control immediate, the
// run mask and repeat count, predicated on MIR predicate register `predicate`
// (0: none). The record goes to *made. 1 emitted, 0 a source could not be
// mapped or no memory.
u32 scmEmitOutputRegister_krv(INSTR_DESCRIPTOR* w, MIR_INST_KRV** cursor, u32 op, const VSSOURCE_tag& src, u32 chan,
                              u32 control, u32 run, u32 repeat, u32 predicate, MIR_INST_KRV** made = nullptr);

u32 scmEmitVsOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmEmitPsOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// Every declared output channel of stream `stream` with emit word `opcode`
// (EMIT or EMITCUT); consecutive declared channels share one emit.
u32 scmEmitGsOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 stream,
                               u32 opcode);
// EMITMSK of source 0 (predicated as the instruction is); counts in emitMskCount.
u32 scmEmitMskWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);

// Hull-shader outputs (the phase written by hsPhase): control-point outputs
// in the control-point phase, patch-constant outputs otherwise. The
// control-point writer predicates on the lanes of the output control points
// when phase instances are folded across lanes; the patch-constant writer
// folds its emits then, else emits vertically.
u32 scmEmitHsControlPointWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
u32 scmEmitHsPatchConstantWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// One emit per declared slot (one per channel when the channels have gaps),
// predicated on HIR predicate predReg when `predicated`.
u32 scmHsVerticalEmitOutput_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor,
                                u32 predicated, u32 predReg);
// Patch-constant outputs of folded phase instances: each group of
// instancesPerPass slots read through the fork-instance id and emitted per
// channel under the lanes that wrote it.
u32 scmHsFoldingEmitOutput_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
// The lanes whose phase instance wrote channel `channel` of slot `slot`
// (the phase's channel bits, one instance per lane, repeated over the lanes).
u32 scmGetChannelActiveMask(SCM_SHADER_INFO_KRV* shader, u32 slot, u32 channel);
// The control-point phase of a hull shader that has none: every input
// control point's registers (as many as constant buffer 19 element 0.x says)
// copied to the output control point of the same number.
u32 scmAddControlPointPassThrough_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
