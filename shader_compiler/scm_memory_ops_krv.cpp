// DX10/11 memory load and store translators: ld and ld_ms on textures and
// buffers through the texture unit; typed, raw and structured loads and
// stores on UAVs (the indexed UAV instructions); raw and structured loads
// and stores on thread-group shared memory, one dword per channel at dword
// addresses the integer ALU computes.
//
// Raw and structured stores write the channels from x up to the highest
// one enabled: a gapped or offset write mask is widened (the values of the
// widened channels are those the source's swizzle gives).

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_texture.h"

namespace {

// Opcode structuredIndex puts in the descriptor it hands to scmUmadWorker_krv.
constexpr u32 kOpUmad = 210;
constexpr u32 kSmRegions = 32;          // the shared-memory usage mask has a bit per region
constexpr u32 kSmImmSplit = 0x7FFu;     // dword offsets above this are added to the address

bool isKind(const VSSOURCE_tag& s, u32 kind) { return s.regKind == kind; }
// The raw and structured load checks accept these three kinds. The store checks do not use this
// helper, because they take a UAV or shared memory as the destination but not a texture.
bool isMemory(u32 kind) { return kind == SCM_HK_ADDR_TEXTURE || kind == SCM_HK_UAV || kind == SCM_HK_TGSM; }

// Source k := `s` (its relative registers from slot `from` of the instruction).
void srcFrom(INSTR_DESCRIPTOR* w, u32 k, const INSTR_DESCRIPTOR* hir, u32 from) {
    w->src[k] = hir->src[from];
    // The relative register of source n sits SCM_HIR_SLOT_REL_LAST slots after it, so both slots
    // are copied together. Copying the source alone would leave an indexed operand paired with
    // whatever the other slot held.
    w->src[k + SCM_HIR_SLOT_REL_LAST] = hir->src[from + SCM_HIR_SLOT_REL_LAST];
}

// Returns a mask that runs without gaps from x to the highest enabled channel: 0b1010 (y and w)
// gives h = 3 and so 0b1111, and 0b0100 gives 0b0111. The store patches use it because the
// shared-memory store loops run from 0 to the highest channel without testing the mask.
u32 contiguousMask(u32 mask) {
    mask &= 15u;
    // An empty mask becomes x alone, so a patched store has at least one channel.
    if (mask == 0)
        return 1;
    u32 h = 0;
    for (u32 c = 0; c < 4; ++c)
        if (mask & (1u << c))
            h = c;
    return (1u << (h + 1)) - 1u;
}

// Index of the highest set bit among the low four. An empty mask also gives 0, so callers that
// build (1 << (h + 1)) - 1 from it get at least channel x.
u32 highest(u32 mask) {
    u32 h = 0;
    for (u32 c = 0; c < 4; ++c)
        if (mask & (1u << c))
            h = c;
    return h;
}

// Channels the swizzle selects for the enabled channels of mask.
u32 selected(const VSSOURCE_tag& s, u32 mask) { return scmMaskedSwizzleToWriteMask_krv(s.swizzle, mask) & 15u; }

// The immediate form of a dword offset (bits 4-11 in 0-7, bits 0-3 in 8-11).
u32 smImmediate(u32 b) { return ((b & 0xFF0u) >> 4) | ((b & 0xFu) << 8); }

// The UAV fields every UAV access carries.
void uavFields(MIR_INST_KRV* m, u32 u, u32 channels, u32 runMask, u32 aux) {
    // The low byte packs the UAV number in bits 0-3 and the channels in bits 4-7, leaving the
    // higher flags alone: UAV 2 with channels 0b0111 gives 0x72.
    m->mirFlags2 = (m->mirFlags2 & ~0xFFu) | (u & 15u) | ((channels & 15u) << 4);
    // runMask is the set of address components the access uses: one per dimension for typed
    // access, 1 for raw (the byte offset), 3 for structured (index and offset). The cast to u64
    // comes before the shift so that the field is placed in the wide flag word.
    m->mirFlags = (m->mirFlags & ~SCM_MIRF_CHAN_MASK) | ((u64)(runMask & 15u) << SCM_MIRF_CHAN_SHIFT);
    // This replaces the auxiliary value an emitter may have set, so callers run uavFields after
    // the instruction has been set up.
    m->auxValue = aux;
    m->pred[0].reg = SCM_PRED_ALWAYS;
    m->pred[0].valid = 1;
}

// The workers call this last, after the instructions are emitted, so an access that fails does not
// mark its UAV.
void markUav(SCM_SHADER_INFO_KRV* sh, u32 u) { sh->uavSampledMask |= (u8)(1u << (u & 7u)); }

// The shared-memory region g: 1 and its record, or 0 (refused) when the
// region is beyond the usage mask or undeclared.
u32 smRegion(const INSTR_DESCRIPTOR* hir, u32 g, const SCM_SM_SLOT_KRV** out) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // The limit of kSmRegions is tested as well as the capacity, because the shift below would be
    // undefined for g of 32 or more. The const_cast is there because the refusal takes a non-const
    // descriptor.
    if (g >= kSmRegions || sh->smSlots == nullptr || g >= sh->smSlotCapacity)
        return scmRefuseOperand_krv(const_cast<INSTR_DESCRIPTOR*>(hir), "shared-memory region", g);
    *out = &sh->smSlots[g];
    // The region is marked as soon as it is accepted, before any access to it is emitted.
    sh->smUsedMask |= 1u << g;
    return 1;
}

// dst.mask = src + (0, 1, 2, 3): the dword of each channel.
u32 channelOffsets(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 dst, u32 src,
                   u32 mask) {
    // Nothing to add counts as success. scmStStructWorker_krv relies on this: it leaves x out, so
    // a store of x alone arrives here with an empty mask.
    if (mask == 0)
        return 1;
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
    scmSetTempDestination_krv(&w, dst, mask);
    w.src[0] = scmTempSource_krv(src);
    // Each lane is its channel's distance in dwords from the first. With src = 5 in each channel,
    // dst becomes 5, 6, 7, 8 under the mask. dst and src may be the same register, as in the raw
    // paths.
    w.src[1] = scmImmSource_krv(0, 1, 2, 3);
    return scmAddIImmWorker_krv(ci, &w, cursor);
}

// The part of the dword offset B beyond the immediate field goes into the
// address temporary t (channels `mask`); B keeps the rest.
u32 splitBase(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 t, u32 mask, u32* b) {
    // An offset of up to 0x7FF fits the immediate field whole and costs no instruction.
    if (*b <= kSmImmSplit || mask == 0)
        return 1;
    // Only the bits above the low eleven move to the address. For b = 0x900, 0x800 is added to t
    // and 0x100 stays in b, so the address plus the immediate still comes to the same dword.
    const u32 high = *b & ~kSmImmSplit;
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
    scmSetTempDestination_krv(&w, t, mask);
    w.src[0] = scmTempSource_krv(t);
    w.src[1] = scmImmSource_krv(high, high, high, high);
    *b &= kSmImmSplit;
    return scmAddIImmWorker_krv(ci, &w, cursor);
}

// t.mask = byte offset (lane x of `offset`) >> 2.
u32 dwordIndex(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, u32 from, MIR_INST_KRV** cursor, u32 t,
               u32 mask) {
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
    scmSetTempDestination_krv(&w, t, mask);
    // The source comes with its relative register, so an indexed byte offset works too.
    srcFrom(&w, 0, hir, from);
    // The byte offset is a single scalar, so its first lane is repeated and each channel in the
    // mask starts from the same dword. Byte offset 20 gives 5 in each; channelOffsets then spreads
    // them to 5, 6, 7, 8.
    for (u32 l = 1; l < 4; ++l)
        w.src[0].swizzle[l] = w.src[0].swizzle[0];
    w.src[1] = scmImmSource_krv(2, 2, 2, 2);
    return scm2OP_ALU_krv(ci, &w, EU_OP_SHRI, cursor);
}

// t.mask = (stride / 4) * index + offset / 4 through an unsigned multiply-add.
u32 structuredIndex(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 stride,
                    u32 index, u32 offset, u32 t, u32 mask, bool allImmediates) {
    // The stride in dwords is first moved into a temporary, and the multiply-add reads it back as
    // s.xxxx. With stride 16, index 3 and byte offset 8 the result is 4 * 3 + 2 = 14.
    const u32 s = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    scmSetTempDestination_krv(&w, s, 1);
    w.src[0] = scmImmSource_krv(stride / 4, stride / 4, stride / 4, stride / 4);
    if (scmMovImmWorker_krv(ci, &w, cursor) == 0)
        return 0;
    w = scmStepDescriptor_krv(hir, 3);
    w.opcode = kOpUmad;
    scmSetTempDestination_krv(&w, t, mask);
    w.src[0] = scmTempSource_krv(s, 0, 0, 0, 0);
    // index and offset are source slots of the original instruction, not register numbers; srcFrom
    // brings their relative registers along.
    srcFrom(&w, 1, hir, index);
    srcFrom(&w, 2, hir, offset);
    // An immediate offset is turned into dwords here, in the working copy, so the instruction's
    // own operand keeps its bytes.
    if (w.src[2].regKind == SCM_HK_IMMEDIATE) {
        for (u32 l = 0; l < (allImmediates ? 4u : 1u); ++l)
            w.src[2].imm[l] >>= 2;
    } else {
        // A register offset is not known at this point, so its division by four is left to the
        // multiply-add: -2 stands for the same two-bit right shift that immediates get above.
        w.src[2].swapSources = static_cast<u32>(-2);
    }
    return scmUmadWorker_krv(ci, &w, cursor);
}

// One SM_RD_IND t.c (address t.c) or SM_WR_IND of data.c at t.c.
u32 smAccess(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, bool write, u32 t,
             u32 data, u32 c, u32 b) {
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, write ? 3 : 2);
    // Taken before the emitter runs, because the emitter receives the cursor by address and can
    // move it on. The fields set at the end must land on this access and not on what follows it.
    MIR_INST_KRV* m = *cursor;
    // The dword offset must already have been through splitBase, since smImmediate drops bits
    // above the low twelve. An offset of 0x123 is encoded as 0x312: 0x12 in the low byte and 3 in
    // bits 8-11.
    const u32 imm = smImmediate(b);
    u32 ok;
    if (write) {
        w.dst[0] = VSDESTINATION_tag{};
        // A store produces no register, so its destination is null, yet the write mask still has
        // to name the channel to write.
        w.dst[0].regKind = SCM_HK_NULL;
        w.dst[0].writeMask = 1u << c;
        w.src[0] = scmTempSource_krv(data);
        w.src[1] = scmTempSource_krv(t);
        w.src[2] = scmImmSource_krv(imm, imm, imm, imm);
        ok = scm3OP_ALU_krv(ci, &w, EU_OP_SM_WR_IND, cursor);
    } else {
        // The loaded dword replaces its own address in t.c. The other channels still hold their
        // addresses, so the caller can go through the channels one at a time in a single register.
        scmSetTempDestination_krv(&w, t, 1u << c);
        w.src[0] = scmTempSource_krv(t);
        w.src[1] = scmImmSource_krv(imm, imm, imm, imm);
        ok = scm2OP_ALU_krv(ci, &w, EU_OP_SM_RD_IND, cursor);
    }
    if (ok == 0)
        return 0;
    m->auxValue = 0;
    m->pred[0].reg = SCM_PRED_ALWAYS;
    m->pred[0].valid = 1;
    return 1;
}

// A move of the instruction's source `from` into t under mask (its own swizzle).
u32 moveIn(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 from, u32 t, u32 mask) {
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    scmSetTempDestination_krv(&w, t, mask);
    srcFrom(&w, 0, hir, from);
    // srcFrom has already copied the whole operand; this keeps the relative flags in step with the
    // original source.
    w.src[0].relFlags = hir->src[from].relFlags;
    return scmMovWorker_krv(ci, &w, cursor);
}

// A load from the shared-memory region res names (refused when smRegion
// refuses it) of the channels lo .. hi the resource swizzle selects: raw
// (byte offset in source 0) or structured (element index and byte offset in
// sources 0 and 1); the result moved out through the swizzle.
u32 smLoad(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, const VSSOURCE_tag& res,
           u32 mask, bool structured) {
    // The address is built in order: dword index, per-channel offsets, then the part of the region
    // base that does not fit the immediate. One read per channel follows, and a final move applies
    // the swizzle.
    const SCM_SM_SLOT_KRV* region = nullptr;
    if (smRegion(hir, res.regNum, &region) == 0)
        return 0;
    const SCM_SM_SLOT_KRV& g = *region;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 sel = selected(res, mask);
    // With no channel selected there is nothing to read and the load succeeds without emitting
    // code.
    if (sel == 0)
        return 1;
    u32 lo = 4, hi = 0;
    for (u32 c = 0; c < 4; ++c)
        if (sel & (1u << c)) {
            lo = lo < c ? lo : c;
            hi = c;
        }
    // The channels are filled in between the lowest and the highest selected. For y and w, lo = 1
    // and hi = 3, so M = 0b1111 & ~0b0001 = 0b1110 and z is loaded as well. The address steps must
    // cover M, because the loop below reads each channel from lo to hi.
    const u32 M = ((1u << (hi + 1)) - 1u) & ~((1u << lo) - 1u);
    // The region's base is recorded in bytes, while the accesses count dwords.
    u32 b = g.words[3] / 4;
    const u32 t = scmNextTmpRegNo_krv(sh);
    if (structured) {
        // The structured path computes the element address in a register of its own and adds the
        // channel offsets into t; the raw path does both steps in t.
        const u32 index = scmNextTmpRegNo_krv(sh);
        if (structuredIndex(ci, hir, cursor, g.words[1], 0, 1, index, M, false) == 0 ||
            channelOffsets(ci, hir, cursor, t, index, M) == 0)
            return 0;
    } else if (dwordIndex(ci, hir, 0, cursor, t, M) == 0 || channelOffsets(ci, hir, cursor, t, t, M) == 0) {
        return 0;
    }
    if (splitBase(ci, hir, cursor, t, M, &b) == 0)
        return 0;
    for (u32 c = lo; c <= hi; ++c)
        if (smAccess(ci, hir, cursor, false, t, 0, c, b) == 0)
            return 0;
    // By now t.c holds dword c of the addressed data, so the resource swizzle can pick components
    // from t directly.
    return scmMoveToDestination_krv(ci, hir, cursor, t, res.swizzle);
}

// P.x = element index (source 0), P.y = byte offset (source 1).
u32 packStructBufCoord(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // The two operands are gathered in x and y of one register because the structured accesses
    // take a single address operand, read as p.xyxx. Failure is SCM_NONE rather than 0, since the
    // result is a register number.
    const u32 p = scmNextTmpRegNo_krv(hir->shader);
    if (moveIn(ci, hir, cursor, 0, p, 1) == 0 || moveIn(ci, hir, cursor, 1, p, 2) == 0)
        return SCM_NONE;
    return p;
}

// An indexed UAV load t.x through the two-source emitter; the instruction
// it made, or null.
MIR_INST_KRV* uavLoad(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 opcode, u32 t,
                      const VSSOURCE_tag& address, u32 u, u32 channels, u32 aux) {
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
    scmSetTempDestination_krv(&w, t, 1);
    w.src[0] = address;
    // The second source is an immediate carrying the UAV number above four channel bits, shifted
    // up by ten. UAV 2 with all four channels gives (0x20 | 0xF) << 10 = 0xBC00.
    const u32 v = ((u << 4) | (channels & 15u)) << 10;
    w.src[1] = scmImmSource_krv(v, v, v, v);
    w.auxValue = aux;
    // Remembered before the emitter can move the cursor, so that the caller can pass the finished
    // instruction to uavFields.
    MIR_INST_KRV* m = *cursor;
    return scm2OP_ALU_krv(ci, &w, opcode, cursor) ? m : nullptr;
}

// An indexed UAV store set up directly (no destination).
MIR_INST_KRV* uavStore(const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 opcode, const VSSOURCE_tag& address,
                       const VSSOURCE_tag& value) {
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 2);
    w.predSwizzle &= 3u;
    w.src[0] = address;
    w.src[1] = value;
    // The instruction is only set up here. The caller must complete it with uavFields and then
    // call insert, whereas the load's emitter needs no such call.
    MIR_INST_KRV* m = *cursor;
    scmSetMirOpcodeAndPred_krv(&w, opcode, cursor);
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    if (scmSetMirSource_krv(&w, 0, 0, 0, nullptr, cursor, sh) == 0 || scmSetMirSource_krv(&w, 1, 0, 0, nullptr, cursor, sh) == 0)
        return nullptr;
    return m;
}

// Turns the SCM_OK status into the 1 for success and 0 for failure that the translators return.
u32 insert(const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmInsertMirInst_krv(cursor, hir->shader, nullptr, 0) == SCM_OK ? 1u : 0u;
}

// The working copy of a T# read through the texture unit.
u32 textureLoad(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word) {
    // The changes go into a copy. The texture read gets both the copy, with the texture unit's
    // opcode, and the untouched instruction.
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = word;
    w.src[2].regNum = 0;
    // The result swizzle is written on the resource operand in slot 1, and the read is given it in
    // slot 2 as well.
    for (u32 l = 0; l < 4; ++l)
        w.src[2].swizzle[l] = hir->src[1].swizzle[l];
    return scmTextureRead_krv(ci, &w, hir, cursor, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks and patches.
// ---------------------------------------------------------------------------
u32 scmLd_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // The checks return 1 when the operand naming the memory is of a kind the matching worker
    // handles. Loads name it in a source, stores in destination 0.
    return isKind(hir->src[1], SCM_HK_ADDR_TEXTURE) ? 1u : 0u;
}
u32 scmLd_ms_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmLd_krv(ci, hir); }
u32 scmLdUAVTyped_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return isKind(hir->src[1], SCM_HK_UAV) ? 1u : 0u;
}
u32 scmStUAVTyped_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return hir->dst[0].regKind == SCM_HK_UAV ? 1u : 0u;
}
u32 scmLdRaw_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return isMemory(hir->src[1].regKind) ? 1u : 0u;
}
u32 scmStRaw_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return hir->dst[0].regKind == SCM_HK_UAV || hir->dst[0].regKind == SCM_HK_TGSM ? 1u : 0u;
}
u32 scmLdStruct_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // The resource is source 2 here, since the element index and the byte offset take sources 0
    // and 1.
    return isMemory(hir->src[2].regKind) ? 1u : 0u;
}
// Raw and structured stores both name their memory in destination 0, so one check serves both.
u32 scmStStruct_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmStRaw_krv(ci, hir); }

u32 scmLdUAVTypedPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const u32 mask = hir->dst[0].writeMask;
    const u32 a = scmGetResourceDimension_krv(hir, hir->src[1].regKind, hir->src[1].regNum);
    // Source 0 is an address, so its channels follow the UAV's dimension and not the result's
    // write mask. A 2D UAV gives a = 2 and mask 0b0011, even when the load writes x alone. The
    // mask is swapped only around the immediate patch and must be restored for the worker.
    hir->dst[0].writeMask = (1u << a) - 1u;
    (void)scmMirGenericImmPatch_krv(ci, hir, 0, cursor);
    hir->dst[0].writeMask = mask;
    return 1;
}
u32 scmStUAVTypedPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    // The worker takes the highest channel from this mask and stores under it, so it has to be
    // contiguous before the worker runs.
    hir->dst[0].writeMask = contiguousMask(hir->dst[0].writeMask);
    return 1;
}
u32 scmStRawPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)scmMirGenericImmPatch_krv(ci, hir, 0, cursor);
    (void)scmMirGenericImmPatch_krv(ci, hir, 1, cursor);
    // The widening follows the immediate patches, which therefore see the write mask as the
    // instruction gave it.
    hir->dst[0].writeMask = contiguousMask(hir->dst[0].writeMask);
    return 1;
}
u32 scmLdStructPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)scmMirGenericImmPatch_krv(ci, hir, 0, cursor);
    (void)scmMirGenericImmPatch_krv(ci, hir, 1, cursor);
    return 1;
}
u32 scmLdRawPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmLdStructPatch_krv(ci, hir, cursor);
}
u32 scmStStructPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)scmMirGenericImmPatch_krv(ci, hir, 2, cursor);
    // Only the stored value, source 2, gets the immediate patch here. An immediate byte offset is
    // handled later by structuredIndex.
    hir->dst[0].writeMask = contiguousMask(hir->dst[0].writeMask);
    return 1;
}

// ---------------------------------------------------------------------------
// Texture-unit loads.
// ---------------------------------------------------------------------------
u32 scmLdWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return textureLoad(ci, hir, cursor, EU_OP_SAMP_LD);
}

u32 scmLd_msWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = EU_OP_SAMP_LD2DMS;
    // The state flag is on only for the duration of the texture read and is cleared below whether
    // the read succeeds or fails; left set, it would carry over to later reads. The shader flag
    // stays set.
    s->stateFlags |= SCM_STF_SAMPLE_MS;
    sh->shaderFlags |= 1u << 18;
    // For this API version the sample index comes from component w of the address operand;
    // otherwise it is an operand of its own in source 2. Either way it goes to slot 3 with its
    // relative register, because slot 2 takes the resource's swizzle.
    if (ci->apiVersion == 0x40000u) {
        w.src[3] = hir->src[0];
        for (u32 l = 0; l < 4; ++l)
            w.src[3].swizzle[l] = 3;
        w.src[3 + SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST];
    } else {
        w.src[3] = hir->src[2];
        w.src[3 + SCM_HIR_SLOT_REL_LAST] = hir->src[2 + SCM_HIR_SLOT_REL_LAST];
    }
    for (u32 l = 0; l < 4; ++l)
        w.src[2].swizzle[l] = hir->src[1].swizzle[l];
    const u32 ok = scmTextureRead_krv(ci, &w, hir, cursor, 0);
    s->stateFlags &= ~SCM_STF_SAMPLE_MS;
    return ok;
}

// ---------------------------------------------------------------------------
// Typed UAV access.
// ---------------------------------------------------------------------------
u32 scmLdUAVTypedWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSSOURCE_tag& uav = hir->src[1];
    const u32 a = scmGetResourceDimension_krv(hir, SCM_HK_UAV, uav.regNum);
    // The dimension gives the number of address components. Zero would leave an empty address mask
    // and make a - 1 wrap around, so it is refused first.
    if (a == 0)
        return scmRefuseOperand_krv(hir, "UAV of no typed dimension", uav.regNum);
    const u32 A = (1u << a) - 1u;
    const u32 mask = hir->dst[0].writeMask;
    // R holds the components named by all four swizzle lanes and goes into the load's immediate.
    // The fields set afterwards hold only those the write mask enables.
    const u32 R = selected(uav, 0xF);
    const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    if (moveIn(ci, hir, cursor, 0, t1, A) == 0)
        return 0;
    MIR_INST_KRV* m = uavLoad(ci, hir, cursor, EU_OP_LDT_IND, t2, scmTempSource_krv(t1, 0, 0, 0, 0), uav.regNum, R, a - 1);
    if (m == nullptr)
        return 0;
    // Finds the highest component an enabled channel reads. For a 2D UAV with mask xy and swizzle
    // zyxw, the channels read z and y, so top = 2 and the auxiliary value is the larger of a - 1 =
    // 1 and 2.
    u32 top = 0;
    for (u32 c = 0; c < 4; ++c)
        if ((mask & (1u << c)) && (uav.swizzle[c] & 3u) > top)
            top = uav.swizzle[c] & 3u;
    uavFields(m, uav.regNum, selected(uav, mask), A, a - 1 > top ? a - 1 : top);
    if (scmMoveToDestination_krv(ci, hir, cursor, t2, uav.swizzle) == 0)
        return 0;
    markUav(sh, uav.regNum);
    return 1;
}

u32 scmStUAVTypedWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 u = hir->dst[0].regNum;
    const u32 a = scmGetResourceDimension_krv(hir, SCM_HK_UAV, u);
    if (a == 0)
        return scmRefuseOperand_krv(hir, "UAV of no typed dimension", u);
    const u32 A = (1u << a) - 1u;
    const u32 mask = hir->dst[0].writeMask;
    const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    // The address goes to t2 under the dimension's mask and the value to t1 under the write mask,
    // each through its own swizzle. The store can then read both registers in plain order.
    if (moveIn(ci, hir, cursor, 0, t2, A) == 0 || moveIn(ci, hir, cursor, 1, t1, mask) == 0)
        return 0;
    MIR_INST_KRV* m = uavStore(hir, cursor, EU_OP_STT_IND, scmTempSource_krv(t2, 0, 0, 0, 0),
                               scmTempSource_krv(t1, 0, 0, 0, 0));
    if (m == nullptr)
        return 0;
    const u32 h = highest(mask);
    // The auxiliary value covers both the address and the data: a 3D UAV storing x alone gives the
    // larger of 2 and 0, which is 2.
    uavFields(m, u, mask, A, a - 1 > h ? a - 1 : h);
    if (insert(hir, cursor) == 0)
        return 0;
    markUav(sh, u);
    return 1;
}

// ---------------------------------------------------------------------------
// Raw access.
// ---------------------------------------------------------------------------
u32 scmLdRawWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSSOURCE_tag& res = hir->src[1];
    const u32 mask = hir->dst[0].writeMask;
    const u32 sel = selected(res, mask);
    if (res.regKind == SCM_HK_UAV) {
        // The load covers the channels from x up to the highest one selected, so the swizzle can
        // pick from t afterwards. A selection of z alone gives h = 2 and channels 0b0111.
        const u32 h = highest(sel);
        const u32 t = scmNextTmpRegNo_krv(sh);
        VSSOURCE_tag address = hir->src[0];
        // Cleared on a copy, so the instruction's own source keeps its flags.
        address.relFlags = 0;
        MIR_INST_KRV* m = uavLoad(ci, hir, cursor, EU_OP_LDR_IND, t, address, res.regNum, (1u << (h + 1)) - 1u, h);
        if (m == nullptr)
            return 0;
        const u32 channels = (1u << (h + 1)) - 1u;
        uavFields(m, res.regNum, channels, 1, channels != 0 ? 3u : 0u);
        if (scmMoveToDestination_krv(ci, hir, cursor, t, res.swizzle) == 0)
            return 0;
        markUav(sh, res.regNum);
        return 1;
    }
    if (res.regKind == SCM_HK_TGSM)
        return smLoad(ci, hir, cursor, res, mask, false);
    // What remains after the check is a texture-unit buffer, read with the same opcode as the
    // structured load.
    return textureLoad(ci, hir, cursor, EU_OP_SAMP_LDS);
}

u32 scmStRawWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSDESTINATION_tag& d = hir->dst[0];
    const u32 mask = d.writeMask;
    const u32 h = highest(mask);
    if (d.regKind == SCM_HK_UAV) {
        const u32 t = scmNextTmpRegNo_krv(sh);
        // The move applies the value's swizzle, so that channel c of t is the dword stored at
        // position c.
        if (moveIn(ci, hir, cursor, 1, t, mask) == 0)
            return 0;
        VSSOURCE_tag address = hir->src[0];
        address.relFlags = 0;
        MIR_INST_KRV* m = uavStore(hir, cursor, EU_OP_STR_IND, address, scmTempSource_krv(t, 0, 0, 0, 0));
        if (m == nullptr)
            return 0;
        uavFields(m, d.regNum, mask, 1, h);
        if (insert(hir, cursor) == 0)
            return 0;
        markUav(sh, d.regNum);
        return 1;
    }
    // The check has already turned away other destination kinds; this guards the shared-memory
    // path against being entered without it.
    if (d.regKind != SCM_HK_TGSM)
        return 0;
    const SCM_SM_SLOT_KRV* g = nullptr;
    if (smRegion(hir, d.regNum, &g) == 0)
        return 0;
    u32 b = g->words[3] / 4;
    const u32 t1 = scmNextTmpRegNo_krv(sh), t2 = scmNextTmpRegNo_krv(sh);
    // Data and address stay in separate registers, because each write needs channel c of both.
    if (moveIn(ci, hir, cursor, 1, t1, mask) == 0 || dwordIndex(ci, hir, 0, cursor, t2, mask) == 0 ||
        channelOffsets(ci, hir, cursor, t2, t2, mask) == 0 || splitBase(ci, hir, cursor, t2, mask, &b) == 0)
        return 0;
    // Each channel up to h is written without a look at the mask. This relies on scmStRawPatch_krv
    // having made the mask contiguous; across a gap, t1 and t2 would hold channels that were not
    // set.
    for (u32 c = 0; c <= h; ++c)
        if (smAccess(ci, hir, cursor, true, t2, t1, c, b) == 0)
            return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Structured access.
// ---------------------------------------------------------------------------
u32 scmLdStructWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSSOURCE_tag& res = hir->src[2];
    const u32 mask = hir->dst[0].writeMask;
    const u32 sel = selected(res, mask);
    if (res.regKind == SCM_HK_UAV) {
        const u32 p = packStructBufCoord(ci, hir, cursor);
        if (p == SCM_NONE)
            return 0;
        const u32 h = highest(sel);
        const u32 t = scmNextTmpRegNo_krv(sh);
        // The auxiliary value is at least 1 because the address already takes two components, x
        // and y. It follows h once the data reaches beyond y.
        MIR_INST_KRV* m = uavLoad(ci, hir, cursor, EU_OP_LDS_IND, t, scmTempSource_krv(p, 0, 1, 0, 0), res.regNum,
                                  (1u << (h + 1)) - 1u, h == 0 ? 1u : h);
        if (m == nullptr)
            return 0;
        uavFields(m, res.regNum, (1u << (h + 1)) - 1u, 3, h == 0 ? 1u : h);
        if (scmMoveToDestination_krv(ci, hir, cursor, t, res.swizzle) == 0)
            return 0;
        markUav(sh, res.regNum);
        return 1;
    }
    if (res.regKind == SCM_HK_TGSM)
        return smLoad(ci, hir, cursor, res, mask, true);
    const u32 p = packStructBufCoord(ci, hir, cursor);
    if (p == SCM_NONE)
        return 0;
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = EU_OP_SAMP_LDS;
    w.src[0] = scmTempSource_krv(p, 0, 1, 0, 0);
    // The coordinate is now a plain temporary, so the relative register left from the original
    // index must not stay attached to it.
    w.src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
    // The texture read expects the resource in slot 1, so it moves down from slot 2 with its
    // relative register. Slot 2 keeps the swizzle from the copy of the instruction and needs only
    // its register number reset.
    w.src[1] = hir->src[2];
    w.src[1 + SCM_HIR_SLOT_REL_LAST] = hir->src[2 + SCM_HIR_SLOT_REL_LAST];
    w.src[2].regNum = 0;
    return scmTextureRead_krv(ci, &w, hir, cursor, 0);
}

u32 scmStStructWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSDESTINATION_tag& d = hir->dst[0];
    const u32 mask = d.writeMask;
    const u32 h = highest(mask);
    if (d.regKind == SCM_HK_UAV) {
        const u32 t = scmNextTmpRegNo_krv(sh);
        (void)scmNextTmpRegNo_krv(sh);
        // x takes the element index and y the byte offset, the layout the store reads back as
        // t.xyxx.
        if (moveIn(ci, hir, cursor, 0, t, 1) == 0 || moveIn(ci, hir, cursor, 1, t, 2) == 0)
            return 0;
        VSSOURCE_tag value = hir->src[2];
        value.relFlags = 0;
        // The value is stored straight from its own register unless its swizzle rearranges the
        // channels being written; only then is it moved in order into a temporary.
        if (scmHirSrcNeedsSwizzle_krv(mask, hir->src[2].swizzle)) {
            const u32 t2 = scmNextTmpRegNo_krv(sh);
            if (moveIn(ci, hir, cursor, 2, t2, mask) == 0)
                return 0;
            value = scmTempSource_krv(t2);
        }
        MIR_INST_KRV* m = uavStore(hir, cursor, EU_OP_STS_IND, scmTempSource_krv(t, 0, 1, 0, 0), value);
        if (m == nullptr)
            return 0;
        uavFields(m, d.regNum, mask, 3, h == 0 ? 1u : h);
        if (insert(hir, cursor) == 0)
            return 0;
        markUav(sh, d.regNum);
        return 1;
    }
    if (d.regKind != SCM_HK_TGSM)
        return 0;
    const SCM_SM_SLOT_KRV* g = nullptr;
    if (smRegion(hir, d.regNum, &g) == 0)
        return 0;
    u32 b = g->words[3] / 4;
    const u32 t1 = scmNextTmpRegNo_krv(sh), t3 = scmNextTmpRegNo_krv(sh);
    // Source slots 0 and 1 are the index and the byte offset. With stride 16, index 3 and offset
    // 8, each channel of t3 starts at dword 14.
    if (moveIn(ci, hir, cursor, 2, t1, mask) == 0 ||
        structuredIndex(ci, hir, cursor, g->words[1], 0, 1, t3, mask, true) == 0)
        return 0;
    // x is left out because its offset is 0: from 14, y becomes 15 and z becomes 16. The base
    // split still covers the whole mask, since x needs the region's high part as well.
    if (channelOffsets(ci, hir, cursor, t3, t3, mask & ~1u) == 0 || splitBase(ci, hir, cursor, t3, mask, &b) == 0)
        return 0;
    // As in the raw store, the loop depends on the contiguous mask that scmStStructPatch_krv
    // leaves.
    for (u32 c = 0; c <= h; ++c)
        if (smAccess(ci, hir, cursor, true, t3, t1, c, b) == 0)
            return 0;
    return 1;
}
