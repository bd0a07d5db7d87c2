// Hull-shader phase transitions and outputs: a fork or join phase closes the
// phase before it (emitting the outputs the phase produced where it ends a
// control-point phase or the fork phases), the control-point and
// patch-constant emits (vertical, or folded across lanes when phase
// instances share a thread), and the pass-through control-point phase a hull
// shader without one gets before its first fork or join phase.
//
// Emits use the stage-output conventions (scm_outputs.h): control bits 0-3
// the first channel, 16 on every emit but the pass-through's last, 32 the
// phase's last emit, 64 patch-constant output, the slot from bit 10 up.

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_hir_steps.h"
#include "scm_operand_patch.h"
#include "scm_outputs.h"
#include "scm_regmap.h"
#include "scm_stages.h"
#include "scm_translate.h"

namespace {

// Generates the code that closes one hull-shader phase when the next begins. The fork and join
// workers look at hsPhase in the compile state, end the running phase's instance loop and emit its
// outputs where due, and store the new phase last, so that the emit functions still see the old
// one. Emits take one of two routes: register by register, or folded, where the lanes of a thread
// stand for successive instances and lane masks pick the valid ones. Where no phase came before, a
// control-point phase that copies inputs to outputs is generated first.
constexpr u32 kAlwaysTruePred = 4608;   // HIR name of the always-true predicate (MIR 6144)
constexpr u32 kLaneMaskPred = 4614;     // HIR predicate of a lane mask (MIR 6168)
constexpr u32 kEmitBit = 16, kLastEmitBit = 32, kPatchConstBase = 64;
constexpr u32 kPassThroughEmit = 17;    // x, every emit
constexpr u32 kPassThroughEnd = 33;     // x, the last emit
constexpr u32 kBoundBuffer = 19;        // constant buffer whose element 0.x bounds the pass-through copy
constexpr u32 kOpUge = 208, kOpIadd = 158, kOpMov = 182, kOpLoop = 176, kOpBreakC = 131, kOpEndLoop = 150;
constexpr u32 kTestNonZero = 128;       // control bits of a nonzero test

using scm_steps::imm;

// A step of one in the HIR name is four in the MIR name: 4 * 4608 - 12288 is 6144. Names below
// 3072 would wrap round in the unsigned subtraction.
u32 mirPredicate(u32 hirPredicate) { return 4u * hirPredicate - 12288u; }
bool folded(const SCM_SHADER_INFO_KRV* sh) { return (sh->hsInfo & (SCM_HSI_MODE5 | SCM_HSI_MODE6)) != 0; }
u32 outputControlPoints(const SCM_SHADER_INFO_KRV* sh) { return (sh->hsInfo >> 6) & 0x3Fu; }
u32 laneCount(const SCM_SHADER_INFO_KRV* sh) {
    return sh->compilerInfo != nullptr ? 1u << (sh->compilerInfo->laneShift & 31u) : 16u;
}
// Instances one pass covers; never 0 (the lane masks divide by it).
u32 perPass(const SCM_SHADER_INFO_KRV* sh) {
    const u32 n = sh->compileState->instancesPerPass;
    return n == 0 ? 1u : n;
}

// An n-bit pattern repeated lanes / n times at a stride of n lanes.
u32 replicated(u32 pattern, u32 n, u32 lanes) {
    u32 m = 0;
    for (u32 k = 0; k < lanes / n && k * n < 32u; ++k)
        m |= pattern << (k * n);
    return m;
}

// The channel bits of the phase (fork array in phase 3, join array otherwise).
const u32* phaseChannels(const SCM_COMPILE_STATE_KRV* s) {
    return s->hsPhase == 3 ? s->hsPhaseOutMask3 : s->hsPhaseOutMask4;
}
// Covers 32 slots of four channels. A bit from 128 up reads as clear, so the lane loop in
// scmGetChannelActiveMask may run past the last slot.
bool channelBit(const u32* bits, u32 bit) { return bit < 128u && ((bits[bit / 32u] >> (bit % 32u)) & 1u) != 0; }
u32 slotChannels(const u32* bits, u32 slot) {
    u32 m = 0;
    for (u32 c = 0; c < 4; ++c)
        if (channelBit(bits, 4u * slot + c))
            m |= 1u << c;
    return m;
}

// The descriptor the emits of this file work from.
INSTR_DESCRIPTOR scratch(INSTR_DESCRIPTOR* hir) {
    INSTR_DESCRIPTOR w = scmTranslatorScratch_krv(hir);
    w.instFlags = 0;
    return w;
}

VSSOURCE_tag ofKind(u32 kind, u32 reg, u32 sx = 0, u32 sy = 1, u32 sz = 2, u32 sw = 3) {
    VSSOURCE_tag s = scmTempSource_krv(reg, sx, sy, sz, sw);
    s.regKind = kind;
    return s;
}
VSSOURCE_tag tempX(u32 t) { return scmTempSource_krv(t, 0, 0, 0, 0); }

// Also empties the index slot of the destination, so that an index left over in the descriptor is
// not applied to this write.
void writes(INSTR_DESCRIPTOR* w, u32 kind, u32 reg, u32 mask) {
    w->dst[0] = VSDESTINATION_tag{0, reg, kind, mask, 0, 0, 0, 0};
    w->src[SCM_HIR_SLOT_REL_DST] = VSSOURCE_tag{};
}

// w with destination temporary t (mask) and the given sources, no relative slots.
INSTR_DESCRIPTOR step(const INSTR_DESCRIPTOR& base, u32 opcode, u32 t, u32 mask, const VSSOURCE_tag* a,
                      const VSSOURCE_tag* b = nullptr) {
    // base is copied, so one scratch descriptor serves several steps. Sources are taken up to the
    // first null pointer; a caller that needs relative addressing fills the index slots
    // afterwards.
    INSTR_DESCRIPTOR w = base;
    w.opcode = opcode;
    writes(&w, SCM_HK_TEMP, t, mask);
    const VSSOURCE_tag* src[2] = {a, b};
    u32 n = 0;
    for (; n < 2 && src[n] != nullptr; ++n)
        scm_steps::put(&w, n, *src[n]);
    scm_steps::mask(&w, n);
    return w;
}

// The lane-mask predicate of a mask that leaves lanes out: built into
// predicate 4614, its MIR name returned; the always-true predicate otherwise.
u32 lanePredicate(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 mask, u32 all,
                  u32* predicate) {
    *predicate = mirPredicate(kAlwaysTruePred);
    if (mask == all)
        return 1;
    *predicate = mirPredicate(kLaneMaskPred);
    return scmHsGeneratePredMaskWorker(ci, hir, cursor, mask, kLaneMaskPred);
}

}  // namespace

// Lane i of a pass stands for output slot + i, so its bit is 4 * (slot + i) + channel. With n 4,
// slot 8 and channel 1 the bits are 33, 37, 41 and 45; if 33 and 41 are set the pattern is 0x5,
// and 16 lanes give 0x5555.
u32 scmGetChannelActiveMask(SCM_SHADER_INFO_KRV* shader, u32 slot, u32 channel) {
    const u32 n = perPass(shader);
    const u32* bits = phaseChannels(shader->compileState);
    u32 pattern = 0;
    for (u32 i = 0; i < n && i < 32u; ++i)
        if (channelBit(bits, 4u * slot + channel + 4u * i))
            pattern |= 1u << i;
    return replicated(pattern, n, laneCount(shader));
}

u32 scmHsVerticalEmitOutput_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor,
                                u32 predicated, u32 predReg) {
    (void)ci;
    INSTR_DESCRIPTOR w = scratch(hir);
    SCM_SHADER_INFO_KRV* sh = w.shader;
    if (sh == nullptr)
        return 0;
    const SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 phase = s->hsPhase;
    INPUT_MAPPING_KRV* map = phase == 2 ? &sh->outputMap : &sh->patchConstMap;
    const u32 base = phase == 2 ? 0u : kPatchConstBase;
    const u32 predicate = predicated ? mirPredicate(predReg) : 0u;
    MIR_INST_KRV* last = nullptr;
    for (u32 r = 0; scmGetNextIoDeclared_krv(map, &r) != 0; ++r) {
        // Control points emit the declared channels, fork and join phases those set in the phase's
        // bit array, so a declared register with no bit there is skipped.
        u32 m = 0xF;
        if (phase == 2)
            m = scmIoSlotChannels_krv(map, r, SCM_IOF_DECLARED);
        else if (phase == 3 || phase == 4)
            m = slotChannels(phaseChannels(s), r);
        if (m == 0)
            continue;
        if (MaskReplication[m] != 0) {
            const u32 f = MaskFirstChannel[m];
            // The control word for register 2 from channel y in a fork phase is 2 + 2048 + 16 + 64
            // = 2130. The channel mask is shifted down by f so that it starts at bit 0.
            const u32 ctl = (1u << f) | (r << 10) | kEmitBit | base;
            if (scmEmitOutputRegister_krv(&w, cursor, EU_OP_EMIT, scmOutputSource_krv(r, f), f, ctl, m >> f,
                                          MaskReplication[m] - 1u, predicate, &last) == 0)
                return 0;
            continue;
        }
        for (u32 c = 0; c < 4; ++c) {
            if (!(m & (1u << c)))
                continue;
            const u32 ctl = (1u << c) | (r << 10) | kEmitBit | base;
            if (scmEmitOutputRegister_krv(&w, cursor, EU_OP_EMIT, ofKind(SCM_HK_OUTPUT, r), c, ctl, 1, 0, predicate,
                                          &last) == 0)
                return 0;
        }
    }
    // Which emit is the last is known only after the loop, so the bit is added to its control word
    // in source 1 afterwards. A fork phase gets it only when hsForkEndSwitch is set, and last is
    // null when nothing was emitted.
    if (last != nullptr && (phase == 2 || phase == 4 || (phase == 3 && s->hsForkEndSwitch != 0)))
        last->src[1].regNum |= kLastEmitBit;
    return 1;
}

// Handles patch constants in groups of n registers, one per instance in the pass. Each channel of
// a group takes one relative move and one emit, under a predicate that leaves out the lanes whose
// register lacks that channel.
u32 scmHsFoldingEmitOutput_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = scratch(hir);
    SCM_SHADER_INFO_KRV* sh = w.shader;
    if (sh == nullptr)
        return 0;
    const SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 lanes = laneCount(sh);
    const u32 all = lanes == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    const u32 n = perPass(sh);
    INSTR_DESCRIPTOR e = w;
    e.instFlags |= SCM_HIRF_MIRF0;
    writes(&e, SCM_HK_FORK_INSTANCE_ID, 0, 1);
    scm_steps::put(&e, 0, imm(0));
    scm_steps::mask(&e, 1);
    if (scmENUMWorker_krv(ci, &e, cursor) == 0)
        return 0;
    const u32 highest = s->hsPcOutputMax;
    MIR_INST_KRV* last = nullptr;
    for (u32 g = 0; g <= highest && g < SCM_IO_SLOTS; g += n) {
        const u32 left = highest - g + 1u;
        // The last group may be short: with highest 9 and n 4 the groups start at 0, 4 and 8, two
        // registers are left at 8, and pattern 0x3 over 16 lanes gives 0x3333. Lanes past the
        // highest output then emit nothing.
        const u32 groupLanes = left < n ? replicated((1u << left) - 1u, n, lanes) : all;
        const u32 t = scmNextTmpRegNo_krv(sh);
        for (u32 c = 0; c < 4; ++c) {
            const u32 m = scmGetChannelActiveMask(sh, g, c) & groupLanes;
            if (m == 0)
                continue;
            u32 predicate = 0;
            if (lanePredicate(ci, hir, cursor, m, all, &predicate) == 0)
                return 0;
            VSSOURCE_tag out = ofKind(SCM_HK_OUTPUT, g, c, c, c, c);
            // The register is g plus the lane's instance id, which the ENUM above has to write
            // first; one move thus fetches a different output in different lanes.
            out.relFlags = SCM_REL_RELATIVE | SCM_REL_REGNUM;
            INSTR_DESCRIPTOR f = step(w, kOpMov, t, 1u << c, &out);
            f.src[SCM_HIR_SLOT_REL_LAST] = ofKind(SCM_HK_FORK_INSTANCE_ID, 0, 0, 0, 0, 0);
            if (scmFMovWorker_krv(ci, &f, cursor) == 0)
                return 0;
            const u32 ctl = (1u << c) | (g << 10) | kEmitBit | kPatchConstBase;
            if (scmEmitOutputRegister_krv(&w, cursor, EU_OP_EMIT, scmTempSource_krv(t, c, c, c, c), c, ctl, 1, 0,
                                          predicate, &last) == 0)
                return 0;
        }
    }
    if (last != nullptr && (s->hsPhase == 4 || s->hsForkEndSwitch != 0))
        last->src[1].regNum |= kLastEmitBit;
    return 1;
}

u32 scmEmitHsControlPointWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir != nullptr ? hir->shader : scmActiveShader_krv();
    if (sh == nullptr)
        return 0;
    u32 predReg = kAlwaysTruePred;
    const u32 c = outputControlPoints(sh), n = perPass(sh);
    // With fewer control points than instances in a pass, the spare lanes must not emit: 3 points
    // with n 4 and 16 lanes give the mask 0x7777.
    if (folded(sh) && c < n) {
        if (scmHsGeneratePredMaskWorker(ci, hir, cursor, replicated((1u << c) - 1u, n, laneCount(sh)),
                                        kLaneMaskPred) == 0)
            return 0;
        predReg = kLaneMaskPred;
    }
    return scmHsVerticalEmitOutput_krv(ci, hir, cursor, 1, predReg);
}

u32 scmEmitHsPatchConstantWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir != nullptr ? hir->shader : scmActiveShader_krv();
    if (sh == nullptr)
        return 0;
    if (!folded(sh))
        return scmHsVerticalEmitOutput_krv(ci, hir, cursor, 1, kAlwaysTruePred);
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // Bits are added to those of earlier calls; one channel in use is enough to mark the slot.
    u32& slots = s->hsPhase == 3 ? s->forkSlotMask : s->joinSlotMask;
    for (u32 r = 0; r < 32; ++r)
        if (slotChannels(phaseChannels(s), r) != 0)
            slots |= 1u << r;
    return scmHsFoldingEmitOutput_krv(ci, hir, cursor);
}

u32 scmEmitHsOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir != nullptr ? hir->shader : scmActiveShader_krv();
    if (sh == nullptr || sh->compileState == nullptr)
        return 0;
    // Values other than 2 go to the patch-constant side, so hsPhase must still hold the phase
    // being closed when this is called.
    if (sh->compileState->hsPhase == 2)
        return scmEmitHsControlPointWorker_krv(ci, hir, cursor);
    return scmEmitHsPatchConstantWorker_krv(ci, hir, cursor);
}

u32 scmAddControlPointPassThrough_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = scratch(hir);
    SCM_SHADER_INFO_KRV* sh = w.shader;
    if (sh == nullptr)
        return 0;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // Folding is switched off and a pass set to one instance before code is generated. folded and
    // perPass read this state on each call, so it also governs emits made after this phase.
    sh->hsInfo = (sh->hsInfo & ~(SCM_HSI_MODE5 | SCM_HSI_MODE6)) | SCM_HSI_PASS_THROUGH;
    s->instancesPerPass = 1;
    sh->infoFlags |= SCM_INF_PASS_THROUGH;
    const u32 points = outputControlPoints(sh);
    if (scmHsStartLoopForPhase_krv(ci, hir, cursor, SCM_HK_OUTPUT_CP_ID, points) == 0)
        return 0;
    const u32 t0 = scmNextTmpRegNo_krv(sh), t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    const VSSOURCE_tag zero = imm(0), one = imm(1), counter = tempX(t0), test = tempX(t1);
    const VSSOURCE_tag bound = [] {
        VSSOURCE_tag b = ofKind(SCM_HK_CONSTANT_BUFFER, 0, 0, 0, 0, 0);
        b.index2 = kBoundBuffer;
        return b;
    }();
    // for (t0 = 0; t0 < bound; ++t0): the input control point's register t0 to output register t0.
    INSTR_DESCRIPTOR a = step(w, kOpMov, t0, 1, &zero);
    if (scmMovImmWorker_krv(ci, &a, cursor) == 0)
        return 0;
    INSTR_DESCRIPTOR loop = w;
    loop.opcode = kOpLoop;
    loop.operandMask = 0;
    if (scmDX10LoopWorker_krv(ci, &loop, cursor) == 0)
        return 0;
    // Tested at the top of the loop, so a bound of 0 copies nothing; with a bound of 2, registers
    // 0 and 1 are copied and the loop ends when the counter is 2.
    INSTR_DESCRIPTOR cmp = step(w, kOpUge, t1, 1, &counter, &bound);
    if (scmIgeWorker_krv(ci, &cmp, cursor) == 0)
        return 0;
    INSTR_DESCRIPTOR brk = w;
    brk.opcode = kOpBreakC;
    brk.control = kTestNonZero;
    scm_steps::put(&brk, 0, test);
    brk.operandMask = SCM_OPMASK_SRC(0);
    if (scmBreakCWorker_krv(ci, &brk, cursor) == 0)
        return 0;
    VSSOURCE_tag in = ofKind(SCM_HK_INPUT_CP, 0);
    // Both indices are relative: the control point comes from the output control-point id and the
    // register from the counter, so output point p gets the data of input point p.
    in.relFlags = SCM_REL_RELATIVE | SCM_REL_FIRST_INDEX | SCM_REL_REGNUM;
    INSTR_DESCRIPTOR copy = step(w, kOpMov, t2, 0xF, &in);
    copy.src[SCM_HIR_SLOT_REL_LAST] = counter;
    copy.src[SCM_HIR_SLOT_REL_FIRST] = ofKind(SCM_HK_OUTPUT_CP_ID, 0, 0, 0, 0, 0);
    if (scmMirSourcePatch_krv(ci, &copy, cursor) == 0 || scmFMovWorker_krv(ci, &copy, cursor) == 0)
        return 0;
    INSTR_DESCRIPTOR e = w;
    e.src[0] = scmTempSource_krv(t2);
    // The slot bits of this control word are 0 because the register changes at run time; the
    // counter goes in as source 2 instead.
    e.src[1] = imm(kPassThroughEmit);
    e.src[2] = counter;
    e.operandMask = SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1) | SCM_OPMASK_SRC(2);
    MIR_INST_KRV* m = *cursor;
    scmSetMirOpcodeAndPred_krv(&e, EU_OP_EMIT_IO, cursor);
    m->pred[0] = MIR_PRED_SLOT{mirPredicate(kAlwaysTruePred), 1, 0};
    for (u32 n = 0; n < 3; ++n)
        if (scmSetMirSource_krv(&e, n, 0, 0, nullptr, cursor, sh) == 0)
            return 0;
    m->src[2].chanBits |= SCM_CHAN_BROADCAST;
    m->mirFlags = (m->mirFlags & ~SCM_MIRF_CHAN_MASK) | (0xFull << SCM_MIRF_CHAN_SHIFT);
    m->auxValue = 3;
    if (scmInsertMirInst_krv(cursor, sh, nullptr, 0) != SCM_OK)
        return 0;
    INSTR_DESCRIPTOR add = step(w, kOpIadd, t0, 1, &counter, &one);
    if (scmIaddWorker_krv(ci, &add, cursor) == 0)
        return 0;
    INSTR_DESCRIPTOR end = w;
    end.opcode = kOpEndLoop;
    end.operandMask = 0;
    if (scmDX10EndLoopWorker_krv(ci, &end, cursor) == 0)
        return 0;
    // The number of registers is a run-time value, so no emit in the loop can be marked as the
    // last. This extra one carries the mark: 33 is 32 + 1, without bit 16.
    if (scmEmitOutputRegister_krv(&w, cursor, EU_OP_EMIT, scmTempSource_krv(t2), 0, kPassThroughEnd, 1, 0,
                                  mirPredicate(kAlwaysTruePred)) == 0)
        return 0;
    return scmHsEndLoopForPhase_krv(ci, hir, cursor, SCM_HK_OUTPUT_CP_ID, points);
}

// ---------------------------------------------------------------------------
// Phase rows.
// ---------------------------------------------------------------------------
u32 scmHsForkPhaseWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    switch (s->hsPhase) {
    case 2:
        // The outputs belong to one control point, so they are emitted inside the control-point
        // loop, before it is closed.
        if (scmEmitHsOutputsWorker_krv(ci, hir, cursor) == 0 ||
            scmHsEndLoopForPhase_krv(ci, hir, cursor, SCM_HK_OUTPUT_CP_ID, outputControlPoints(sh)) == 0)
            return 0;
        break;
    case 3:
        // A fork phase after a fork phase only closes the instance loop; the outputs are emitted
        // when scmHsJoinPhaseWorker_krv leaves phase 3.
        if (scmHsEndLoopForPhase_krv(ci, hir, cursor, SCM_HK_FORK_INSTANCE_ID, s->forkInstanceCount) == 0)
            return 0;
        break;
    case 4:
        break;
    default:
        if (scmAddControlPointPassThrough_krv(ci, hir, cursor) == 0)
            return 0;
        break;
    }
    // Written last, because the emits above choose the map, the base and the channel array by the
    // old hsPhase, and the loop end needs the old instance count.
    s->hsPhase = 3;
    s->forkInstanceCount = 0;
    return 1;
}

u32 scmHsJoinPhaseWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    switch (s->hsPhase) {
    case 3:
        // Here the loop is closed before the emit, the reverse of the control-point case, so the
        // patch constants go out after the fork instances and not once in each. hsPhase is still
        // 3, which selects the fork channel bits.
        if (scmHsEndLoopForPhase_krv(ci, hir, cursor, SCM_HK_FORK_INSTANCE_ID, s->forkInstanceCount) == 0 ||
            scmEmitHsOutputsWorker_krv(ci, hir, cursor) == 0)
            return 0;
        break;
    case 2:
        if (scmEmitHsOutputsWorker_krv(ci, hir, cursor) == 0 ||
            scmHsEndLoopForPhase_krv(ci, hir, cursor, SCM_HK_OUTPUT_CP_ID, outputControlPoints(sh)) == 0)
            return 0;
        break;
    case 4:
        // Between two join phases the instance loop is closed but nothing is emitted yet.
        if (scmHsEndLoopForPhase_krv(ci, hir, cursor, SCM_HK_JOIN_INSTANCE_ID, s->joinInstanceCount) == 0)
            return 0;
        break;
    default:
        if (scmAddControlPointPassThrough_krv(ci, hir, cursor) == 0)
            return 0;
        break;
    }
    s->hsPhase = 4;
    s->joinInstanceCount = 0;
    return 1;
}
