// Stage outputs: the final output emits of vertex, pixel, domain and compute
// shaders (end of main and every return), the geometry shader's emit and cut
// rows with their streams, and the mask emit the texture translators call.
//
// Every emit sends one output register (one to four consecutive channels):
// source 0 the register read at its first channel, source 1 the control
// immediate (bits 0-3 the one-hot first channel, bit 4 set on every emit,
// bit 5 the last emit of the shader, bits 6-9 the stream, bits 10 up the
// slot), the run mask in the channel bits of mirFlags, the repeat count in
// auxValue, predicated on the always-true predicate unless noted.

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_outputs.h"
#include "scm_regmap.h"
#include "scm_stages.h"
#include "scm_translate.h"
#include "scm_hir_steps.h"

// Index of the lowest set bit of a four-bit channel mask: mask 6 (channels 1 and 2) gives 1, mask
// 12 gives 2. Mask 0 also reads 0, so a caller has to tell an empty mask apart by itself.
const u8 MaskFirstChannel[16] = {0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};
// Length of the run when the set channels are consecutive, else 0. Mask 6 gives 2 and mask 15
// gives 4, while mask 10 has a gap and gives 0. The vertex writer reads 0 as "send channel by
// channel".
const u8 MaskReplication[16] = {0, 1, 1, 2, 1, 0, 2, 3, 1, 0, 0, 0, 2, 0, 3, 4};

namespace {

constexpr u32 kEmitBit = 16;          // set on every emit of this file
constexpr u32 kLastEmit = 48;         // kEmitBit with the last-emit bit
constexpr u32 kAlwaysTrueMir = 6144;  // MIR name of the always-true predicate
constexpr u32 kAlwaysTrueHir = 4608;  // its HIR name
constexpr u32 kCutSource = 752;       // the EU special register CUT and INTP_MOVMSK read
constexpr u32 kDepthSlot = 8, kMaskSlot = 9;
constexpr u32 kDepthInputSlot = 33, kUsageDepthIn = 36;   // the interpolated depth input
constexpr u32 kDepthInputRead = (1u << 16) | (1u << 19);  // shaderFlags: the depth input is read
constexpr u32 kOneF = 0x3F800000u;

// The major version sits in bits 8 to 15 of the token, so 0xFFFE0300 gives 3.
u32 major(const SCM_SHADER_INFO_KRV* sh) { return (sh->versionToken >> 8) & 0xFFu; }

VSSOURCE_tag outputAt(u32 slot, u32 chan) { return scmOutputSource_krv(slot, chan); }
VSSOURCE_tag outputId(u32 slot) {
    VSSOURCE_tag s = scmTempSource_krv(slot);
    s.regKind = SCM_HK_OUTPUT;
    return s;
}
using scm_steps::imm;

// Replaces just the channel bits and keeps every other MIR flag, so it can be used again on an
// instruction that is already inserted, as the geometry writer does when it widens a run.
void setRun(MIR_INST_KRV* m, u32 run) {
    m->mirFlags = (m->mirFlags & ~SCM_MIRF_CHAN_MASK) | (static_cast<u64>(run & 0xFu) << SCM_MIRF_CHAN_SHIFT);
}
u32 runOf(const MIR_INST_KRV* m) { return static_cast<u32>((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT); }

// Shared wrapper of the stage writers. With predicated false it passes predicate 0, which leaves
// the predicate slot as scmSetMirOpcodeAndPred_krv set it up.
u32 emitOne(INSTR_DESCRIPTOR* w, MIR_INST_KRV** cursor, u32 op, const VSSOURCE_tag& src, u32 chan, u32 control,
            u32 run, u32 repeat, bool predicated, MIR_INST_KRV** made = nullptr) {
    return scmEmitOutputRegister_krv(w, cursor, op, src, chan, control, run, repeat, predicated ? kAlwaysTrueMir : 0u,
                                     made);
}

// The descriptor an output writer works from.
INSTR_DESCRIPTOR scratch(INSTR_DESCRIPTOR* hir) {
    INSTR_DESCRIPTOR w = scmTranslatorScratch_krv(hir);
    w.instFlags &= ~SCM_HIRF_MIRF51;
    return w;
}

u8 written(const SCM_IO_CHANNEL_KRV* e) { return e->flags & SCM_IOF_USED; }

// The flag picks the question asked: SCM_IOF_USED for channels the shader wrote, SCM_IOF_DECLARED
// for channels it declared.
u32 slotMask(const INPUT_MAPPING_KRV* map, u32 s, u8 flag) { return scmIoSlotChannels_krv(map, s, flag); }

// The output-register count: the highest output register plus one.
void countOutputs(SCM_SHADER_INFO_KRV* sh, u32 highest) {
    // maxSlot is only ever raised here, so calling this at several returns of one shader is
    // harmless. The channel count covers whole registers, gaps included: highest register 2 gives
    // 4 * 3 = 12.
    INPUT_MAPPING_KRV* map = &sh->outputMap;
    if (highest > map->maxSlot)
        map->maxSlot = highest;
    map->usedChannels = 4u * (map->maxSlot + 1u);
}

// The stream of a stream emit or cut: the decoder's immediate, else the stream register's number.
u32 streamOf(const INSTR_DESCRIPTOR* hir) {
    const VSSOURCE_tag& s = hir->src[0];
    // The mask keeps the number within the four stream bits of the control immediate; a larger
    // value would spill into the slot field above them.
    return (s.regKind == SCM_HK_IMMEDIATE ? s.imm[0] : s.regNum) & 0xFu;
}

}  // namespace

// Builds a one-bit-per-channel mask of the slot, bit 0 for channel 0. If flag holds several bits,
// one match is enough for a channel to count. The slot is not range-checked.
u32 scmIoSlotChannels_krv(const INPUT_MAPPING_KRV* map, u32 slot, u8 flag) {
    u32 m = 0;
    for (u32 c = 0; c < 4; ++c)
        if (map->entry[slot][c].flags & flag)
            m |= 1u << c;
    return m;
}

// Builds one emit in the record at the cursor and links it in. It overwrites the first two sources
// and the operand mask of w, so a caller that reuses w must set them again. Returns 1 on success
// and 0 on failure.
u32 scmEmitOutputRegister_krv(INSTR_DESCRIPTOR* w, MIR_INST_KRV** cursor, u32 op, const VSSOURCE_tag& src, u32 chan,
                              u32 control, u32 run, u32 repeat, u32 predicate, MIR_INST_KRV** made) {
    SCM_SHADER_INFO_KRV* sh = w->shader;
    w->src[0] = src;
    w->src[1] = imm(control);
    w->operandMask = SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    // Taken before the helpers run, because they receive the cursor by address and may move it.
    // The later writes and the made result need this very record.
    MIR_INST_KRV* m = *cursor;
    scmSetMirOpcodeAndPred_krv(w, op, cursor);
    // Set after the opcode call, which also deals with the predicate, so that the requested one
    // wins.
    if (predicate != 0) {
        m->pred[0].reg = predicate;
        m->pred[0].valid = 1;
        m->pred[0].negate = 0;
    }
    // Both sources are set for the same channel chan. A failure here returns before the insert,
    // with made left unset.
    if (scmSetMirSource_krv(w, 0, chan, 0, nullptr, cursor, sh) == 0 ||
        scmSetMirSource_krv(w, 1, chan, 0, nullptr, cursor, sh) == 0)
        return 0;
    setRun(m, run);
    m->auxValue = repeat;
    // Handed out before the insert. Callers go on to patch the linked instruction through this
    // pointer, for instance to add the last-emit bit.
    if (made != nullptr)
        *made = m;
    return scmInsertMirInst_krv(cursor, sh, nullptr, 0) == SCM_OK ? 1u : 0u;
}

// Sends the vertex outputs in ascending register order. For each register it works out the
// channels to send (m) and those of them the shader never wrote (missing), then uses one repeated
// emit if it can and single-channel emits otherwise. The last-emit bit goes on the final emit of
// register top.
u32 scmEmitVsOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    INSTR_DESCRIPTOR w = scratch(hir);
    SCM_SHADER_INFO_KRV* sh = w.shader;
    INPUT_MAPPING_KRV* map = &sh->outputMap;
    u32 top = 0, topChan = 0;
    if (scmGetMaxIoUsed_krv(map, &top, &topChan) == 0)
        return 1;   // nothing written, nothing sent
    const u32 mj = major(sh);
    // scmGetNextIoUsed_krv moves s on to the next used slot, and ++s then steps past it, so unused
    // registers send nothing.
    for (u32 s = 0; scmGetNextIoUsed_krv(map, &s) != 0 && s <= top; ++s) {
        const u32 wr = slotMask(map, s, SCM_IOF_USED);
        u32 m = 0, missing = 0;
        // Above major version 2 the declaration decides what is sent. A declared but unwritten
        // channel is still sent, read from its output register, and its presence in missing forces
        // the channel-by-channel path.
        if (mj > 2) {
            m = slotMask(map, s, SCM_IOF_DECLARED);
            missing = m & ~wr;
        } else if (mj < 2) {
            // Below major version 2, one written channel of usage 5 or 10 widens the whole
            // register to four channels. With only channel 0 written, m becomes 15 and missing 14.
            u32 full = 0;
            for (u32 c = 0; c < 4; ++c) {
                const u32 u = map->entry[s][c].usage;
                if (written(&map->entry[s][c]) && (u == 5 || u == 10))
                    full = 0xF;
            }
            m = wr | full;
            missing = full & ~wr;
        } else {
            m = wr;
        }
        // Taken from m and not from topChan, since m can hold channels beyond the highest one
        // written.
        u32 lastChan = 0;   // the highest channel sent carries the last-emit bit in the highest slot
        for (u32 c = 0; c < 4; ++c)
            if (m & (1u << c))
                lastChan = c;
        // One emit can cover the register only if the channels are consecutive and all come from
        // the register itself; a filled-in constant needs an emit of its own.
        if (missing == 0 && m != 0 && MaskReplication[m] != 0) {
            const u32 f = MaskFirstChannel[m];
            // Register 2 with mask 6, not the highest: f is 1 and ctl is 2048 + 2 + 16 = 2066. The
            // run becomes 6 >> 1 = 3 and the repeat count 2 - 1 = 1, as it counts the channels
            // after the first.
            const u32 ctl = (s << 10) | (1u << f) | (s == top ? kLastEmit : kEmitBit);
            if (emitOne(&w, cursor, EU_OP_EMIT, outputAt(s, f), f, ctl, m >> f, MaskReplication[m] - 1u, true) == 0)
                return 0;
            continue;
        }
        for (u32 c = 0; c < 4; ++c) {
            if (!(m & (1u << c)))
                continue;
            VSSOURCE_tag src = outputAt(s, c);
            // Unwritten channels of the widened registers send the constant 1.0 in place of a
            // register that holds no value.
            if ((missing & (1u << c)) && mj < 2) {
                src = scmImmSource_krv(0, 0, 0, kOneF);
                // Every swizzle entry names the channel being sent, so whichever one is looked up
                // leads to the same component.
                for (u32 k = 0; k < 4; ++k)
                    src.swizzle[k] = static_cast<u8>(c);
            }
            const bool last = s == top && c == lastChan;
            (void)topChan;
            const u32 ctl = (1u << c) | (last ? kLastEmit : kEmitBit) | (s << 10);
            if (emitOne(&w, cursor, EU_OP_EMIT, src, c, ctl, 1, 0, true) == 0)
                return 0;
        }
    }
    // Reached only when something was sent; the early return for an empty map leaves the counts
    // alone.
    countOutputs(sh, top);
    return 1;
}

// Sends every declared output channel, written or not, to one stream. The opcode decides whether
// the primitive is also cut, which lets the plain, cut and stream rows share this loop.
// Consecutive channels are merged by growing the emit already inserted, so a register with gaps
// gives one emit per run: mask 13 makes one for channel 0 and one for channels 2 and 3.
u32 scmEmitGsOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 stream,
                               u32 opcode) {
    (void)ci;
    INSTR_DESCRIPTOR w = scratch(hir);
    SCM_SHADER_INFO_KRV* sh = w.shader;
    INPUT_MAPPING_KRV* map = &sh->outputMap;
    u32 top = 0, topChan = 0;
    if (scmGetMaxIoDeclared_krv(map, &top, &topChan) == 0)
        return 1;
    for (u32 r = 0; scmGetNextIoDeclared_krv(map, &r) != 0 && r <= top; ++r) {
        const u32 d = slotMask(map, r, SCM_IOF_DECLARED);
        // Reset for each register, so that a run never reaches across two output registers.
        MIR_INST_KRV* prev = nullptr;
        for (u32 c = 0; c < 4; ++c) {
            if (!(d & (1u << c)))
                continue;
            // topChan can be used directly here because the map query and the loop both go by
            // declared channels.
            const bool last = r == top && c == topChan;
            // The lower neighbour is declared, so prev is the emit that sent it, and this channel
            // joins that run.
            if (c > 0 && (d & (1u << (c - 1))) && prev != nullptr) {
                prev->auxValue += 1;
                // Each merged channel shifts the run and fills bit 0 again: 1, 3, 7, 15. It has to
                // grow in step with auxValue, which then reads 0, 1, 2, 3.
                setRun(prev, ((runOf(prev) << 1) & 14u) | 1u);
                // The final channel can fall inside a run whose emit was built without the
                // last-emit bit. ORing 32 into the control turns its 16 into 48 and leaves the
                // channel, stream and slot bits alone.
                if (last)
                    prev->src[1].regNum |= 32u;
                continue;
            }
            // Stream 2, register 1, channel 0, not the last: 1 + 1024 + 128 + 16 = 1169.
            const u32 ctl = (1u << c) | (r << 10) | ((stream & 0xFu) << 6) | (last ? kLastEmit : kEmitBit);
            if (emitOne(&w, cursor, opcode, outputId(r), c, ctl, 1, 0, true, &prev) == 0)
                return 0;
        }
    }
    countOutputs(sh, top);
    return 1;
}

// Picks the writer by shader type. A null hir falls back to the active shader for the choice and
// is passed on to the writer as it is. Types other than pixel and vertex go through the geometry
// writer on stream 0.
u32 scmEmitOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir != nullptr ? hir->shader : scmActiveShader_krv();
    if (sh == nullptr)
        return 0;
    // With relative destination writes the register hit is not known at compile time, so every
    // declared channel counts as written. This must come before the dispatch, because the pixel
    // and vertex writers pick their channels by SCM_IOF_USED.
    if (sh->shaderFlags & SCM_SHF_DST_RELATIVE) {
        for (u32 s = 0; s < SCM_IO_SLOTS; ++s)
            for (u32 c = 0; c < 4; ++c)
                if (sh->outputMap.entry[s][c].flags & SCM_IOF_DECLARED)
                    sh->outputMap.entry[s][c].flags |= SCM_IOF_USED;
    }
    const u32 type = scmShaderType_krv(sh);
    if (type == SCM_TYPE_PIXEL)
        return scmEmitPsOutputsWorker_krv(ci, hir, cursor);
    if (type == SCM_TYPE_VERTEX)
        return scmEmitVsOutputsWorker_krv(ci, hir, cursor);
    return scmEmitGsOutputsWorker_krv(ci, hir, cursor, 0, EU_OP_EMIT);
}

// ---------------------------------------------------------------------------
// Geometry emit and cut rows.
// ---------------------------------------------------------------------------
u32 scmEmit_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci; (void)hir;
    return 1;
}
u32 scmEmitThenCut_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci; (void)hir;
    return 1;
}
u32 scmCut_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci; (void)hir;
    return 1;
}

u32 scmEmitWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmEmitGsOutputsWorker_krv(ci, hir, cursor, 0, EU_OP_EMIT);
}
// The cut rides on the emit opcode, and no separate EU_OP_CUT is made. Each emit of the row
// carries EU_OP_EMITCUT, not just the last.
u32 scmEmitThenCutWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmEmitGsOutputsWorker_krv(ci, hir, cursor, 0, EU_OP_EMITCUT);
}
// Reads the stream from source 0 of hir, so unlike the outputs worker it cannot take a null hir.
u32 scmEmitStreamWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmEmitGsOutputsWorker_krv(ci, hir, cursor, streamOf(hir), EU_OP_EMIT);
}
u32 scmEmitThenCutStreamWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmEmitGsOutputsWorker_krv(ci, hir, cursor, streamOf(hir), EU_OP_EMITCUT);
}

namespace {
// Builds a cut by filling the MIR source fields directly, without scmSetMirSource_krv. The caller
// picks the operand kind, since a plain cut reads a register and a stream cut carries an
// immediate.
u32 cut(INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 reg, u32 kind) {
    INSTR_DESCRIPTOR w = scratch(hir);
    SCM_SHADER_INFO_KRV* sh = w.shader;
    MIR_INST_KRV* m = *cursor;
    scmSetMirOpcodeAndPred_krv(&w, EU_OP_CUT, cursor);
    // Written after the opcode call so that it replaces whatever predicate that call left in slot
    // 0.
    m->pred[0] = MIR_PRED_SLOT{kAlwaysTrueMir, 1, 0};
    m->src[0].kind = kind;
    m->src[0].regNum = reg;
    m->src[0].modifier = 0;
    return scmInsertMirInst_krv(cursor, sh, nullptr, 0) == SCM_OK ? 1u : 0u;
}
}  // namespace

u32 scmCutWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    return cut(hir, cursor, kCutSource, SCM_MK_R) != 0 ? 1u : 0u;
}
u32 scmCutStreamWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    const u32 stream = streamOf(hir);
    // The stream goes above the special register number: stream 1 gives 262144 + 752 = 262896. The
    // operand kind has to be immediate, as this is no longer a plain register number.
    return cut(hir, cursor, (stream << 18) | kCutSource, SCM_MK_IMM) != 0 ? 1u : 0u;
}

// ---------------------------------------------------------------------------
// Mask emit and pixel outputs.
// ---------------------------------------------------------------------------
u32 scmEmitMskWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // Works on a copy, so the caller's descriptor keeps its destination and source 1. Source 0 is
    // used just as the caller set it.
    INSTR_DESCRIPTOR w = *hir;
    w.dst[0] = VSDESTINATION_tag{};
    // The destination is a null register, yet it has one channel enabled and is listed in the
    // operand mask, so the decoder gets a complete destination operand.
    w.dst[0].writeMask = 1;
    w.dst[0].regKind = SCM_HK_NULL;
    w.src[1] = imm(kLastEmit);
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    // Saved before decoding, which receives the cursor by address; the run and the mask flag below
    // belong on this record.
    MIR_INST_KRV* m = *cursor;
    if (scmDecodeHir_DS0S1_krv(&w, EU_OP_EMITMSK, cursor) == 0)
        return 0;
    (void)ci;
    setRun(m, 1);
    m->mirFlags2 |= SCM_MIRF2_MASK_EMIT;
    // A nonzero count is what makes the pixel writer run keepLastMaskEmit at the end of the
    // shader. It is raised only once the instruction has been made.
    hir->shader->emitMskCount++;
    return 1;
}

namespace {

// dst.x := op(a, b) (or op(a) when b is null), optionally predicated on the always-true predicate.
u32 alu(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* w, MIR_INST_KRV** cursor, u32 word, u32 kind, u32 reg,
        const VSSOURCE_tag* a, const VSSOURCE_tag* b, const VSSOURCE_tag* c = nullptr, bool always = false,
        MIR_INST_KRV** made = nullptr, u32 writeMask = 1) {
    w->dst[0] = VSDESTINATION_tag{0, reg, kind, writeMask, 0, 0, 0, 0};
    w->operandMask = SCM_OPMASK_DST0;
    const VSSOURCE_tag* src[3] = {a, b, c};
    u32 n = 0;
    for (; n < 3 && src[n] != nullptr; ++n) {
        w->src[n] = *src[n];
        w->operandMask |= SCM_OPMASK_SRC(n);
    }
    if (always) {
        w->predFlags |= SCM_HIRPRED_PRESENT;
        w->predReg = kAlwaysTrueHir;
        w->predSwizzle = 0;
    }
    // The record under the cursor on entry is what made returns, so the caller can set fields such
    // as the compare mode afterwards.
    MIR_INST_KRV* m = *cursor;
    const u32 r = n == 1 ? scmScalar_ALU_krv(ci, w, word, cursor)
                  : n == 2 ? scm2OP_ALU_krv(ci, w, word, cursor) : scm3OP_ALU_krv(ci, w, word, cursor);
    // Cleared after every call, so a predicate asked for once does not leak into the next
    // instruction built from the same w.
    w->predFlags &= static_cast<u16>(~SCM_HIRPRED_PRESENT);
    if (made != nullptr)
        *made = m;
    return r;
}

VSSOURCE_tag tempX(u32 t) { return scmTempSource_krv(t, 0, 0, 0, 0); }
VSSOURCE_tag predX(u32 p) {
    VSSOURCE_tag s = scmTempSource_krv(p, 0, 0, 0, 0);
    s.regKind = SCM_HK_PREDICATE;
    return s;
}

u32 firstChannel(u32 mask) { return mask == 0 ? 0u : MaskFirstChannel[mask & 0xFu]; }

// The sample-mask output: combined with the coverage, the always-true
// predicate recomputed from it, then its mask emit.
u32 sampleMask(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* w, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = w->shader;
    // Counts the emit made below, so the caller's check afterwards is certain to run
    // keepLastMaskEmit.
    sh->emitMskCount++;
    const u32 t = scmNextTmpRegNo_krv(sh);
    const VSSOURCE_tag none = [] {
        VSSOURCE_tag s{};
        s.regKind = SCM_HK_NULL;
        return s;
    }();
    // These operands are descriptions and hold no values: o9 reads whatever the latest step stored
    // in the mask output, so each step builds on the one before.
    const VSSOURCE_tag cutSrc = imm(kCutSource), zero = imm(0), o9 = outputAt(kMaskSlot, 0), T = tempX(t);
    const VSSOURCE_tag p = predX(kAlwaysTrueHir);
    // The select reads the old always-true predicate to choose between the mask and zero, so it
    // has to come before the steps below that overwrite that predicate.
    if (alu(ci, w, cursor, EU_OP_INTP_MOVMSK, SCM_HK_TEMP, t, &none, &cutSrc) == 0 ||
        alu(ci, w, cursor, EU_OP_AND, SCM_HK_OUTPUT, kMaskSlot, &o9, &T) == 0 ||
        alu(ci, w, cursor, EU_OP_SEL, SCM_HK_OUTPUT, kMaskSlot, &o9, &zero, &p) == 0)
        return 0;
    // Per sample, the mask is shifted right by the sample index to bring this sample's bit down to
    // bit 0: mask 4 with index 2 gives 1, with index 1 it gives 2. T is reused, its coverage value
    // being spent.
    if (sh->shaderFlags & SCM_SHF_PER_SAMPLE) {
        if (alu(ci, w, cursor, EU_OP_INTP_MOVIDX, SCM_HK_TEMP, t, &none, nullptr, nullptr, true) == 0 ||
            alu(ci, w, cursor, EU_OP_SHR, SCM_HK_PREDICATE, kAlwaysTrueHir, &o9, &T, nullptr, true) == 0)
            return 0;
    } else {
        MIR_INST_KRV* cmp = nullptr;
        if (alu(ci, w, cursor, EU_OP_ICMPI, SCM_HK_PREDICATE, kAlwaysTrueHir, &o9, &zero, nullptr, true, &cmp) == 0)
            return 0;
        // The worker is not told the comparison, so it is set on the finished instruction: the
        // predicate holds if any bit of the mask is left.
        cmp->compareMode = SCM_CMP_NE;
        cmp->mirFlags |= SCM_MIRF_SIGNED;
    }
    const u32 c = firstChannel(slotMask(&sh->outputMap, kMaskSlot, SCM_IOF_USED));
    MIR_INST_KRV* m = nullptr;
    // Not predicated, so the mask is sent even where the new predicate is false.
    if (emitOne(w, cursor, EU_OP_EMITMSK, outputAt(kMaskSlot, c), c, kEmitBit, 1u << c, 0, false, &m) == 0)
        return 0;
    // Replaces the whole control with 48, which carries no channel bit; the channel is given by
    // the run mask 1 << c alone.
    m->src[1].regNum = kLastEmit;
    m->mirFlags2 |= SCM_MIRF2_MASK_EMIT;
    return 1;
}

// Only the last mask emit survives, moved unpredicated to the cursor.
u32 keepLastMaskEmit(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV** cursor) {
    MIR_INST_KRV* last = nullptr;
    for (MIR_INST_KRV* m = (*cursor)->prev; m != nullptr;) {
        // Read first, because unlinking clears the links of m.
        MIR_INST_KRV* before = m->prev;
        if (m->opcode == EU_OP_EMITMSK) {
            if (last == nullptr) {
                last = m;
            } else if (before == nullptr) {
                m->opcode = EU_OP_NOP;   // the routine's first record stays linked
                m->mirFlags2 &= ~SCM_MIRF2_MASK_EMIT;
            } else {
                before->next = m->next;
                if (m->next != nullptr)
                    m->next->prev = before;
                m->next = m->prev = nullptr;
            }
        }
        m = before;
    }
    if (last == nullptr)
        return 1;
    MIR_INST_KRV* at = *cursor;
    // The copy overwrites the whole record, so the fields that tie it to its place in the list,
    // pool, routine and block are saved here and put back after it.
    MIR_INST_KRV* next = at->next;
    MIR_INST_KRV* prev = at->prev;
    const u32 pool = at->poolIndex;
    const u32 routine = at->routineIndex, block = at->blockIndex;
    const i32 source = at->sourceId;
    *at = *last;
    at->next = next;
    at->prev = prev;
    at->poolIndex = pool;
    at->routineIndex = routine;
    at->blockIndex = block;
    at->sourceId = source;
    // The copied emit may carry a predicate from its old position; all slots are cleared so that
    // it runs unconditionally here.
    for (MIR_PRED_SLOT& p : at->pred)
        p = MIR_PRED_SLOT{};
    // The old record must go, or the shader would send the mask twice. As in the walk, a record
    // with no predecessor becomes a no-op and stays in the list.
    if (last->prev != nullptr) {
        last->prev->next = last->next;
        if (last->next != nullptr)
            last->next->prev = last->prev;
        last->next = last->prev = nullptr;
    } else {
        last->opcode = EU_OP_NOP;
        last->mirFlags2 &= ~SCM_MIRF2_MASK_EMIT;
    }
    return scmInsertMirInst_krv(cursor, sh, nullptr, 0) == SCM_OK ? 1u : 0u;
}

// Conservative depth: each written channel of the depth output is held on
// its side of the interpolated depth (max for greater-equal, min for
// less-equal); the depth input is then marked read.
u32 conservativeDepth(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* w, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = w->shader;
    const bool perSample = (sh->shaderFlags & SCM_SHF_PER_SAMPLE) != 0;
    const bool greater = (sh->shaderFlags & SCM_SHF_DEPTH_GE) != 0;
    const u32 written = slotMask(&sh->outputMap, kDepthSlot, SCM_IOF_USED);
    for (u32 c = 0; c < 4; ++c) {
        if (!(written & (1u << c)))
            continue;
        const u32 t = scmNextTmpRegNo_krv(sh);
        INSTR_DESCRIPTOR i = *w;
        i.dst[0] = VSDESTINATION_tag{0, t, SCM_HK_TEMP, 1, 0, 0, 0, 0};
        i.src[0] = scmTempSource_krv(kDepthInputSlot);
        i.src[0].regKind = SCM_HK_INPUT;
        i.src[1] = imm(255);
        // Source 1 is filled in either way, but the operand mask lists it only for the per-sample
        // form.
        i.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | (perSample ? SCM_OPMASK_SRC(1) : 0u);
        if (scmIntpWorker_krv(ci, &i, cursor, 1, perSample ? EU_OP_INTP_SAMP : EU_OP_INTP_LINEAR) == 0)
            return 0;
        INSTR_DESCRIPTOR m = *w;
        m.dst[0] = VSDESTINATION_tag{0, kDepthSlot, SCM_HK_OUTPUT, 1u << c, 0, 0, 0, 0};
        m.src[0] = outputAt(kDepthSlot, c);
        m.src[1] = tempX(t);
        m.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
        if ((greater ? scmMaxWorker_krv(ci, &m, cursor) : scmMinWorker_krv(ci, &m, cursor)) == 0)
            return 0;
    }
    // The input was read by instructions made here and not by the shader's own code, so its map
    // entry is filled in by hand. The per-sample and centroid marks follow the choice of
    // interpolation above.
    SCM_IO_CHANNEL_KRV& z = sh->inputMap.entry[kDepthInputSlot][0];
    z.usage = kUsageDepthIn;
    z.usageIndex = 0;
    z.flags |= SCM_IOF_USED | SCM_IOF_WRITTEN;
    if (perSample)
        z.flags2 |= 1u;
    else
        z.flags |= SCM_IOF_CENTROID;
    sh->shaderFlags |= kDepthInputRead;
    return 1;
}

}  // namespace

// The order matters. The sample mask comes first because it recomputes the predicate that the
// alpha, depth and colour emits below are conditional on. Surplus mask emits are dropped next,
// then alpha, depth and the colours follow in ascending slot order.
u32 scmEmitPsOutputsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    INSTR_DESCRIPTOR w = scratch(hir);
    SCM_SHADER_INFO_KRV* sh = w.shader;
    INPUT_MAPPING_KRV* map = &sh->outputMap;
    const bool mask = (sh->shaderFlags & SCM_SHF_COVERAGE_OUT) != 0;
    const bool depth = (sh->shaderFlags & SCM_SHF_WRITES_DEPTH) != 0;
    if (mask && sampleMask(ci, &w, cursor) == 0)
        return 0;
    // Also true when only the texture translators emitted masks, so this does not depend on the
    // coverage output.
    if (sh->emitMskCount != 0 && keepLastMaskEmit(sh, cursor) == 0)
        return 0;
    MIR_INST_KRV* m = nullptr;
    if (written(&map->entry[0][3])) {
        // Control 17 is the emit bit with channel bit 0, although channel 3 is sent; the run mask
        // 8 names the real channel. The patch below raises the control to 49, adding the last-emit
        // bit.
        if (emitOne(&w, cursor, EU_OP_EMITALPHA, outputAt(0, 3), 3, 17, 8, 0, true, &m) == 0)
            return 0;
        m->src[1].regNum = 49;
    }
    if (depth) {
        if ((sh->shaderFlags & SCM_SHF_DEPTH_GE_LE) && conservativeDepth(ci, &w, cursor) == 0)
            return 0;
        const u32 c = firstChannel(slotMask(map, kDepthSlot, SCM_IOF_USED));
        if (emitOne(&w, cursor, EU_OP_EMITZ, outputAt(kDepthSlot, c), c, 17, 1u << c, 0, true, &m) == 0)
            return 0;
        m->src[1].regNum = 49;
    }
    const bool plain = ci->hwVariant == SCM_HW_VARIANT_PLAIN;
    const bool ps1x = sh->versionToken < 0xFFFF0200u;
    MIR_INST_KRV* lastClr = nullptr;
    u32 count = 0;
    for (u32 s = 0; scmGetNextIoUsed_krv(map, &s) != 0; ++s) {
        // The depth and mask registers share the output map with the colours but were sent above.
        // Slots come in ascending order, so the first one reached ends the loop.
        if ((depth && s >= kDepthSlot) || (mask && s >= kMaskSlot))
            break;
        u32 wr = slotMask(map, s, SCM_IOF_USED);
        u32 h = 0;
        // The plain variant sends all four channels of each colour, so unwritten ones are first
        // loaded with 1.0.
        if (plain) {
            for (u32 c = 0; c < 4; ++c) {
                if (wr & (1u << c))
                    continue;
                const VSSOURCE_tag one = imm(kOneF);
                if (alu(ci, &w, cursor, EU_OP_MOVIMM, SCM_HK_OUTPUT, s, &one, nullptr, nullptr, false, nullptr,
                        1u << c) == 0)
                    return 0;
                // The channel was not marked used when wr was read; clearing the bit keeps the
                // fill from counting as a shader write.
                map->entry[s][c].flags &= static_cast<u8>(~SCM_IOF_USED);
            }
            h = 3;
        } else {
            // The repeat count runs up to the highest written channel, gaps included: channels 0
            // and 2 (mask 5) give 2, which is three channels sent.
            h = (wr & 8u) ? 3u : (wr & 4u) ? 2u : (wr & 2u) ? 1u : 0u;
        }
        // Pixel shaders below version 2.0 get their colours clamped by a saturating move of the
        // register onto itself, which must come before the emit that reads it.
        if (ps1x) {
            VSSOURCE_tag o = outputId(s);
            INSTR_DESCRIPTOR f = w;
            f.dst[0] = VSDESTINATION_tag{0, s, SCM_HK_OUTPUT, 0xF, 0, 0, 0, 0};
            f.dst[0].resultMod = SCM_RESMOD_SATURATE;
            f.src[0] = o;
            f.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
            if (scmFMovWorker_krv(ci, &f, cursor) == 0)
                return 0;
        }
        // 63 is the last-emit control with all four channel bits, 17 the emit bit with channel 0.
        // The plain variant thus marks every colour emit as last.
        const u32 ctl = plain ? 63u : 17u;
        if (emitOne(&w, cursor, EU_OP_EMITCLR, outputId(s), 0, ctl, 0xF, h, true, &lastClr) == 0)
            return 0;
        // The plain variant keeps the register number, the others number the emits without gaps:
        // colours 0 and 2 get 0 and 2, or 0 and 1.
        lastClr->emitSlot = plain ? s : count++;
    }
    // Only known once the loop is over. With no colour written there is nothing to mark, and the
    // shader ends without a colour emit.
    if (!plain && lastClr != nullptr)
        lastClr->mirFlags2 |= SCM_MIRF2_LAST_OUTPUT;
    return 1;
}
