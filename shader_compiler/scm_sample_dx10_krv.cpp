// DX10/11 sample, gather and resource-query translators. The samples and
// gathers hand a working copy with their sample word to scmTextureRead_krv;
// the queries read the resource-information buffer (driver constant buffer
// 17) and post-process what they read.
//
// gather4_po packs its two (three) texel offsets into one channel with bit
// field inserts. The packed value goes into a temporary: the offset operand
// is a register of the program that may be read again later.

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_texture.h"

namespace {

constexpr u32 kResInfoFloat = 1984;   // FXTFL format immediate: integer to float
constexpr u32 kResInfoPred = 3073;    // predicate of the mip-level test
constexpr u32 kOpSetp = 94;

bool isKind(const VSSOURCE_tag& s, u32 kind) { return s.regKind == kind; }

// Sample-family worker: the immediate patch on `immSources` (bit n: source n),
// then the working copy with the sample word and the resource swizzle as the
// result swizzle.
u32 sampleFamily(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, u32 immSources) {
    // The patches take hir itself, so they have to run before it is copied; a later patch would
    // not reach w. Bits pick the sources: 0x19 is binary 11001 and patches 0, 3 and 4.
    for (u32 n = 0; n < 5; ++n)
        if (immSources & (1u << n))
            (void)scmMirGenericImmPatch_krv(ci, hir, n, cursor);
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = word;
    for (u32 l = 0; l < 4; ++l)
        w.src[2].swizzle[l] = hir->src[1].swizzle[l];
    return scmTextureRead_krv(ci, &w, hir, cursor, 0);
}

// Gathers: the sampler's swizzle picks the gathered channel (source 1's lane
// x), the resource's orders the result (source 2's swizzle).
u32 gather(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, u32 immSources) {
    for (u32 n = 0; n < 5; ++n)
        if (immSources & (1u << n))
            (void)scmMirGenericImmPatch_krv(ci, hir, n, cursor);
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = word;
    for (u32 l = 0; l < 4; ++l) {
        // Both swizzles are read from hir, not from w: the first assignment overwrites one of them
        // in w, so exchanging them there would need a temporary.
        w.src[1].swizzle[l] = hir->src[2].swizzle[l];
        w.src[2].swizzle[l] = hir->src[1].swizzle[l];
    }
    return scmTextureRead_krv(ci, &w, hir, cursor, 0);
}

// One bit-field insert t.ch = bfi(8, at, value lane `lane`, base) of the offset operand.
u32 insertOffset(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 t, u32 ch,
                 const VSSOURCE_tag& off, u32 lane, u32 at, const VSSOURCE_tag& base) {
    INSTR_DESCRIPTOR w = *hir;
    scmSetWorkOperands_krv(&w, 268, 4);
    // The relative-addressing slots copied from the gather belong to its operands, not to those of
    // the insert, and are emptied.
    for (u32 i = SCM_HIR_SLOT_REL_LAST; i < SCM_HIR_SLOTS; ++i)
        w.src[i] = VSSOURCE_tag{};
    scmSetTempDestination_krv(&w, t, 1u << ch);
    // The field is 8 bits wide and starts at bit `at`. Offsets 3, -2 and 1 in x, y and z start as
    // 0x03, become 0xFE03 after the insert at 8 and 0x1FE03 after the one at 16.
    w.src[0] = scmImmSource_krv(8, 8, 8, 8);
    w.src[1] = scmImmSource_krv(at, at, at, at);
    w.src[2] = off;
    // The result goes to channel ch alone, so the wanted lane is routed to swizzle position ch.
    w.src[2].swizzle[ch] = off.swizzle[lane] & 3u;
    w.src[2].relFlags = 0;
    w.src[3] = base;
    w.src[3].relFlags = 0;
    return scmBfiWorker_krv(ci, &w, cursor);
}

// gather4_po and gather4_po_c: sources rotated to (address, resource,
// sampler, offset[, compare]); `offsets` texel offsets packed (1 none).
u32 gatherPo(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 word, bool compare) {
    INSTR_DESCRIPTOR w = *hir;
    // The program's order is address, offset, resource, sampler; the table moves sources 2, 3 and
    // 1 to 1, 2 and 3. The slot SCM_HIR_SLOT_REL_LAST further on moves with each operand, so that
    // a relative index stays with its register. A compare value in source 4 is already in place.
    const u32 from[3] = {2, 3, 1};
    for (u32 k = 1; k <= 3; ++k) {
        w.src[k] = hir->src[from[k - 1]];
        w.src[k + SCM_HIR_SLOT_REL_LAST] = hir->src[from[k - 1] + SCM_HIR_SLOT_REL_LAST];
    }
    // Two offsets are assumed unless the compare form finds another dimension; without compare the
    // dimension is not looked at.
    u32 offsets = 2;
    if (compare) {
        // A relatively indexed resource is not tied to one declaration, so its dimension comes
        // from the instruction. For a direct one the register number is checked against the table
        // size first.
        const bool rel = (w.src[1].relFlags & SCM_REL_RELATIVE) && (hir->instFlags & SCM_HIRF_INDEXED_RESOURCE);
        const u32 dim = rel ? hir->resourceDim
                            : (w.src[1].regNum < SCM_RESOURCE_DECLS ? hir->shader->resourceDecl[w.src[1].regNum].dimension : 0u);
        if (dim == SCM_RESDIM_BUFFER || dim == SCM_RESDIM_1D || dim == SCM_RESDIM_1DARRAY || dim == SCM_RESDIM_RAW)
            offsets = 1;
        else if (dim == SCM_RESDIM_3D || dim == SCM_RESDIM_CUBE || dim == SCM_RESDIM_2DMSARRAY ||
                 dim == SCM_RESDIM_CUBEARRAY)
            offsets = 3;
    }
    if (offsets > 1) {
        const VSSOURCE_tag off = w.src[3];
        const u32 ch = off.swizzle[0] & 3u;
        const u32 t = scmNextTmpRegNo_krv(hir->shader);
        // The workers report failure as 0, which is handed on at once, here and in the queries
        // below.
        if (insertOffset(ci, hir, cursor, t, ch, off, 1, 8, off) == 0)
            return 0;
        // The second insert takes the temporary as its base, not the operand, so that the bits of
        // the first insert are kept.
        if (offsets == 3 && insertOffset(ci, hir, cursor, t, ch, off, 2, 16, scmTempSource_krv(t)) == 0)
            return 0;
        w.src[3] = scmTempSource_krv(t, ch, ch, ch, ch);
        // The packed value is a plain temporary, so the relative slot left over from the original
        // offset has to be emptied.
        w.src[3 + SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
    }
    w.src[3].modifier = 0;
    for (u32 l = 0; l < 4; ++l) {
        // The swizzles are taken by the program's positions, resource 2 and sampler 3, and cross
        // over as in gather. This replaces what the rotation copied, so it must come after it.
        w.src[2].swizzle[l] = hir->src[2].swizzle[l];
        w.src[1].swizzle[l] = hir->src[3].swizzle[l];
    }
    w.opcode = word;
    return scmTextureRead_krv(ci, &w, hir, cursor, 0);
}

// Starts from an empty operand, so it carries no modifier or relative flags; the identity swizzle
// reads the whole element.
VSSOURCE_tag infoElement(u32 element) {
    VSSOURCE_tag s{};
    s.regKind = SCM_HK_CONSTANT_BUFFER;
    s.index2 = SCM_RESINFO_CB;
    s.regNum = element;
    for (u32 c = 0; c < 4; ++c)
        s.swizzle[c] = c;
    return s;
}

// Resource 37 sets bit 5 of word 1. Numbers beyond the declaration table are ignored rather than
// written past the mask.
void setBit(u32* mask, u32 t) {
    if (t < SCM_RESOURCE_DECLS)
        mask[t / 32] |= 1u << (t % 32);
}

// Size-query usage of a T# or UAV operand; its resource element.
u32 sizeQueryUsage(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, const VSSOURCE_tag& res) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    if (res.regKind == SCM_HK_UAV) {
        // The low three bits of the number pick one of eight mask bits. This path leaves the
        // resource masks and maxResourceIndex alone.
        sh->uavSampledMask |= (u8)(1u << (res.regNum & 7u));
    } else {
        if (res.regNum > sh->maxResourceIndex)
            sh->maxResourceIndex = res.regNum;
        setBit(sh->sizeQueryMask[0], res.regNum);
        setBit(sh->sizeQueryMask[1], res.regNum);
    }
    return GetCBIndexOfMSTSharp(ci, hir, res.regKind, res.regNum, 1, 0);
}

// Size mask of resinfo by dimension code: x, xy or xyz.
u32 resinfoSizeMask(u32 dim) {
    // The mask names the channels that shrink with the mip level. Array forms leave out their
    // element count: 2DARRAY gives xy, so z is not shifted. Dimensions not listed get xyz, 3D
    // among them.
    if (dim == SCM_RESDIM_BUFFER || dim == SCM_RESDIM_1D || dim == SCM_RESDIM_1DARRAY)
        return 1;
    if (dim == SCM_RESDIM_2D || dim == SCM_RESDIM_2DMS || dim == SCM_RESDIM_CUBE || dim == SCM_RESDIM_2DARRAY ||
        dim == SCM_RESDIM_2DMSARRAY || dim == SCM_RESDIM_CUBEARRAY || dim == SCM_RESDIM_RECT)
        return 3;
    return 7;
}

// The multisample slot of a sample_info / sample_pos operand (0 for the rasterizer).
u32 msSlot(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, const VSSOURCE_tag& res) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    // The rasterizer is not a numbered resource, so it returns before the masks and the highest
    // index are touched.
    if (res.regKind == SCM_HK_RASTERIZER)
        return GetCBIndexOfMSTSharp(ci, hir, res.regKind, res.regNum, 0, 1);
    // The result is a slot number, not an element: scmSample_InfoWorker_krv adds it to a base, and
    // scmSample_PosWorker_krv multiplies it by 8 first.
    const u32 k = GetCBIndexOfMSTSharp(ci, hir, res.regKind, res.regNum, 0, 0);
    if (res.regNum > sh->maxResourceIndex)
        sh->maxResourceIndex = res.regNum;
    setBit(sh->sizeQueryMask[0], res.regNum);
    setBit(sh->msQueryMask, res.regNum);
    return k;
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks.
// ---------------------------------------------------------------------------
u32 scmGather4_C_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // Returns 1 when the operand kinds fit. Resource in source 1 and sampler in source 2 is also
    // the layout that sampleFamily and gather rely on when they move swizzles.
    return isKind(hir->src[1], SCM_HK_ADDR_TEXTURE) && isKind(hir->src[2], SCM_HK_SAMPLER) ? 1u : 0u;
}
// The checks from here to scmSample_C_D_krv share the test above because their operands agree in
// these two positions; extra ones such as an LOD or a compare value come after.
u32 scmSample_Ld4_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }
u32 scmSample_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }
u32 scmSample_C_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }
u32 scmSample_C_LZ_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }
u32 scmSample_L_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }
u32 scmSample_D_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }
u32 scmSample_B_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }
u32 scmLod_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }
u32 scmFLT4_PO_W_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }
u32 scmSample_C_L_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }
u32 scmSample_C_B_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }
u32 scmSample_C_D_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_C_krv(ci, hir); }

u32 scmGather4_PO_C_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // The offset takes source 1, which moves resource and sampler up by one; gatherPo rotates them
    // back.
    return isKind(hir->src[2], SCM_HK_ADDR_TEXTURE) && isKind(hir->src[3], SCM_HK_SAMPLER) ? 1u : 0u;
}
u32 scmGather4_PO_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmGather4_PO_C_krv(ci, hir); }

u32 scmFLT4_PO_W_DX9_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // This form names a sampler and no separate resource, so a single operand is tested.
    return isKind(hir->src[1], SCM_HK_SAMPLER) ? 1u : 0u;
}
u32 scmResinfo_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    // Source 0 is the mip level here, so the resource is source 1; scmBufinfo_krv has no level and
    // finds it in source 0.
    return isKind(hir->src[1], SCM_HK_ADDR_TEXTURE) || isKind(hir->src[1], SCM_HK_UAV) ? 1u : 0u;
}
u32 scmBufinfo_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return isKind(hir->src[0], SCM_HK_ADDR_TEXTURE) || isKind(hir->src[0], SCM_HK_UAV) ? 1u : 0u;
}
u32 scmSample_Pos_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return isKind(hir->src[0], SCM_HK_ADDR_TEXTURE) || isKind(hir->src[0], SCM_HK_RASTERIZER) ? 1u : 0u;
}
u32 scmSample_Info_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) { return scmSample_Pos_krv(ci, hir); }

// ---------------------------------------------------------------------------
// The two sampling-row patches: an immediate LOD or sample index stays in
// the instruction where the resource takes it in place.
// ---------------------------------------------------------------------------
u32 scmSampleLPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    const u32 t = hir->src[1].regNum;
    if (scmIsDx10Program_krv(hir->shader) && hir->src[3].regKind == SCM_HK_IMMEDIATE && t < SCM_RESOURCE_DECLS) {
        const u32 d = hir->shader->resourceDecl[t].dimension;
        if (d == SCM_RESDIM_2D || d == SCM_RESDIM_2DMS || d == SCM_RESDIM_1DARRAY || d == SCM_RESDIM_RECT)
            hir->src[3].inPlaceMask |= SCM_INPLACE_IMM;
    }
    // Returns 1 whether or not the operand was marked: an operand that does not qualify is no
    // failure.
    return 1;
}
u32 scmSample2DMSPatch_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    const u32 t = hir->src[1].regNum;
    // The sample index is source 2 here, and 2DMS is the one dimension accepted.
    if (scmIsDx10Program_krv(hir->shader) && hir->src[2].regKind == SCM_HK_IMMEDIATE && t < SCM_RESOURCE_DECLS &&
        hir->shader->resourceDecl[t].dimension == SCM_RESDIM_2DMS)
        hir->src[2].inPlaceMask |= SCM_INPLACE_IMM;
    return 1;
}

// ---------------------------------------------------------------------------
// Sample and gather workers.
// ---------------------------------------------------------------------------
u32 scmSampleWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // 0xF patches sources 0 to 3; the workers that pass 0 patch none and hand their operands on as
    // they are.
    return sampleFamily(ci, hir, cursor, EU_OP_SAMP, 0xFu);
}
u32 scmSample_CWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return sampleFamily(ci, hir, cursor, EU_OP_SAMP_C, 0);
}
u32 scmSample_C_LZWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return sampleFamily(ci, hir, cursor, EU_OP_SAMP_C_LZ, 0);
}
u32 scmSample_LWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // 0x7 leaves out source 3, the LOD that scmSampleLPatch_krv may have marked to stay in the
    // instruction.
    return sampleFamily(ci, hir, cursor, EU_OP_SAMP_L, 0x7u);
}
u32 scmSample_DWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    // Sources 0, 3 and 4 are the address and the two gradients; resource and sampler are left out.
    return sampleFamily(ci, hir, cursor, EU_OP_SAMP_G, 0x19u);
}
u32 scmSample_BWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return sampleFamily(ci, hir, cursor, EU_OP_SAMP_B, 0);
}
u32 scmLodWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return sampleFamily(ci, hir, cursor, EU_OP_SAMP_LOD, 0);
}
u32 scmSample_FLT4_PO_WWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return sampleFamily(ci, hir, cursor, SCM_SAMP_FOUR_TAP_PO, 0x9u);
}
u32 scmSample_C_LWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return sampleFamily(ci, hir, cursor, EU_OP_SAMP_C_L, 0);
}
u32 scmSample_C_BWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return sampleFamily(ci, hir, cursor, EU_OP_SAMP_C_B, 0);
}
u32 scmSample_C_DWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return sampleFamily(ci, hir, cursor, EU_OP_SAMP_C_D, 0);
}

u32 scmSample_FLT4_PO_W_DX9Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)scmMirGenericImmPatch_krv(ci, hir, 0, cursor);
    (void)scmMirGenericImmPatch_krv(ci, hir, 2, cursor);
    INSTR_DESCRIPTOR w = *hir;
    w.opcode = SCM_SAMP_FOUR_TAP_PO;
    // Moves source 2 to source 3 together with its relative slot and frees source 2 for the
    // sampler. That gives the operand layout which scmSample_FLT4_PO_WWorker_krv passes on.
    w.src[3] = hir->src[2];
    w.src[3 + SCM_HIR_SLOT_REL_LAST] = hir->src[2 + SCM_HIR_SLOT_REL_LAST];
    w.src[2].regNum = hir->src[1].regNum;
    for (u32 l = 0; l < 4; ++l)
        w.src[2].swizzle[l] = hir->src[1].swizzle[l];
    return scmTextureRead_krv(ci, &w, hir, cursor, 0);
}

u32 scmSample_Ld4Worker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return gather(ci, hir, cursor, EU_OP_SAMP_GTH4, 0xFu);
}
u32 scmGather4_CWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return gather(ci, hir, cursor, EU_OP_SAMP_GTH4_C, 0);
}
u32 scmGather4_POWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return gatherPo(ci, hir, cursor, EU_OP_SAMP_GTH4_PO, false);
}
u32 scmGather4_PO_CWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return gatherPo(ci, hir, cursor, EU_OP_SAMP_GTH4_PO_C, true);
}

// ---------------------------------------------------------------------------
// Resource queries.
// ---------------------------------------------------------------------------
u32 scmResinfoWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSSOURCE_tag res = hir->src[1];
    // A number beyond the table gives dimension 0 instead of a read past its end.
    const u32 dim = res.regKind == SCM_HK_UAV ? (res.regNum < SCM_UAV_DECLS ? sh->uavDecl[res.regNum].dimension : 0u)
                                              : (res.regNum < SCM_RESOURCE_DECLS ? sh->resourceDecl[res.regNum].dimension : 0u);
    const u32 e = sizeQueryUsage(ci, hir, res);
    // R collects the result, A the sizes, and B the mip level.
    const u32 R = scmNextTmpRegNo_krv(sh), A = scmNextTmpRegNo_krv(sh), B = scmNextTmpRegNo_krv(sh);
    const u32 m = resinfoSizeMask(dim);
    // R starts at zero, so a level outside the mip chain returns zero sizes: the writes that bring
    // the sizes in are predicated.
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    scmSetTempDestination_krv(&w, R, 0xF);
    w.src[0] = scmImmSource_krv(0, 0, 0, 0);
    if (scmMovImmWorker_krv(ci, &w, cursor) == 0)
        return 0;
    scmSetTempDestination_krv(&w, A, 0xF);
    w.src[0] = infoElement(e);
    if (scmMovWorker_krv(ci, &w, cursor) == 0)
        return 0;
    scmSetTempDestination_krv(&w, B, 0x1);
    const VSSOURCE_tag& level = hir->src[0];
    if (level.regKind == SCM_HK_IMMEDIATE) {
        // The level is known now, so the swizzled lane is read here and spread over the four
        // lanes.
        const u32 v = level.imm[level.swizzle[0] & 3u];
        w.src[0] = scmImmSource_krv(v, v, v, v);
        if (scmMovImmWorker_krv(ci, &w, cursor) == 0)
            return 0;
    } else {
        w.src[0] = level;
        w.src[0].relFlags = 0;
        w.src[SCM_HIR_SLOT_REL_LAST] = hir->src[SCM_HIR_SLOT_REL_LAST];
        if (scmMovWorker_krv(ci, &w, cursor) == 0)
            return 0;
        // w is used again below for a buffer element; the level's relative operand must not stay
        // attached to it.
        w.src[SCM_HIR_SLOT_REL_LAST] = VSSOURCE_tag{};
    }
    // The mip count is written outside the predicate, so it is returned even for a level out of
    // range.
    scmSetTempDestination_krv(&w, R, 0x8);
    w.src[0] = infoElement(e);
    if (scmFMovWorker_krv(ci, &w, cursor) == 0)
        return 0;
    // The sizes of the level, when the level is below the mip count.
    INSTR_DESCRIPTOR c = scmStepDescriptor_krv(hir, 2);
    c.opcode = kOpSetp;
    c.control = SCM_CMP_LT;
    c.dst[0] = VSDESTINATION_tag{};
    c.dst[0].regKind = SCM_HK_PREDICATE;
    c.dst[0].regNum = kResInfoPred;
    c.dst[0].writeMask = 1;
    c.src[0] = scmTempSource_krv(B, 0, 0, 0, 0);
    c.src[1] = scmTempSource_krv(R, 3, 3, 3, 3);
    if (scm2OP_ALU_krv(ci, &c, EU_OP_ICMP, cursor) == 0)
        return 0;
    INSTR_DESCRIPTOR p = scmStepDescriptor_krv(hir, 2);
    // Shift, maximum and move run under the predicate. For 256 x 64 with 9 levels, level 3 gives
    // 32 x 8; level 7 gives 2 x 0, raised to 2 x 1; level 9 fails the test and leaves zeros.
    p.predFlags = SCM_HIRPRED_PRESENT;
    p.predReg = kResInfoPred;
    p.predSwizzle = 0;
    scmSetTempDestination_krv(&p, A, m);
    p.src[0] = scmTempSource_krv(A);
    p.src[1] = scmTempSource_krv(B, 0, 0, 0, 0);
    if (scm2OP_ALU_krv(ci, &p, EU_OP_SHR, cursor) == 0)
        return 0;
    p.src[1] = scmImmSource_krv(1, 1, 1, 1);
    if (scm2OP_ALU_krv(ci, &p, EU_OP_IMAX, cursor) == 0)
        return 0;
    p.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    // The four channels can be copied together: A.w came from the same element, so the mip count
    // is rewritten with the same value.
    scmSetTempDestination_krv(&p, R, 0xF);
    p.src[0] = scmTempSource_krv(A);
    if (scmFMovWorker_krv(ci, &p, cursor) == 0)
        return 0;
    // Float results (reciprocal sizes for the reciprocal form).
    if (hir->resinfoReturn != 2) {
        // The conversion covers the whole of R and is not predicated, so the zeros and the mip
        // count become floats too.
        INSTR_DESCRIPTOR f = scmStepDescriptor_krv(hir, 2);
        scmSetTempDestination_krv(&f, R, 0xF);
        f.src[0] = scmTempSource_krv(R);
        f.src[1] = scmImmSource_krv(kResInfoFloat, kResInfoFloat, kResInfoFloat, kResInfoFloat);
        if (scm2OP_ALU_krv(ci, &f, EU_OP_FXTFL, cursor) == 0)
            return 0;
        // The reciprocal is limited to the size mask: width 256 becomes 0.00390625, while an array
        // count and the mip count remain plain floats.
        if (hir->resinfoReturn == 1) {
            f.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
            scmSetTempDestination_krv(&f, R, m);
            if (scmScalar_ALU_krv(ci, &f, EU_OP_RCP, cursor) == 0)
                return 0;
        }
    }
    return scmMoveToDestination_krv(ci, hir, cursor, R, res.swizzle);
}

u32 scmBufinfoWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    const VSSOURCE_tag res = hir->src[0];
    const u32 e = sizeQueryUsage(ci, hir, res);
    const u32 T = scmNextTmpRegNo_krv(hir->shader);
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    scmSetTempDestination_krv(&w, T, 0xF);
    // There is no mip level to apply, so the element goes through one temporary to the
    // destination, ordered by the resource's swizzle.
    w.src[0] = infoElement(e);
    if (scmMovWorker_krv(ci, &w, cursor) == 0)
        return 0;
    return scmMoveToDestination_krv(ci, hir, cursor, T, res.swizzle);
}

u32 scmSample_InfoWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSSOURCE_tag res = hir->src[0];
    const u32 k = msSlot(ci, hir, res);
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    // Writes straight to the program's destination, so the destination's relative slot has to come
    // along.
    w.dst[0] = hir->dst[0];
    w.src[SCM_HIR_SLOT_REL_DST] = hir->src[SCM_HIR_SLOT_REL_DST];
    w.src[0] = infoElement(sh->resInfoMsFirst + k);
    // A lane that selects x reads component 0, or 1 when resinfoReturn is 1; other lanes read
    // component 2. Swizzle (0, 1, 2, 3) with resinfoReturn 1 becomes (1, 2, 2, 2).
    for (u32 l = 0; l < 4; ++l)
        w.src[0].swizzle[l] = (res.swizzle[l] & 3u) == 0 ? (hir->resinfoReturn == 1 ? 1u : 0u) : 2u;
    return scmMovWorker_krv(ci, &w, cursor);
}

u32 scmSample_PosWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSSOURCE_tag res = hir->src[0];
    const VSSOURCE_tag index = hir->src[1];
    const u32 k = msSlot(ci, hir, res);
    // Each slot owns eight consecutive elements, so slot 2 starts 16 after the first.
    const u32 base = sh->resInfoPosFirst + 8 * k;
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    w.dst[0] = hir->dst[0];
    w.src[SCM_HIR_SLOT_REL_DST] = hir->src[SCM_HIR_SLOT_REL_DST];
    if (index.regKind == SCM_HK_IMMEDIATE) {
        // A constant sample index is folded into the element number: index 3 in slot 2 reads
        // resInfoPosFirst + 19.
        w.src[0] = infoElement(base + index.imm[index.swizzle[0] & 3u]);
        return scmMovWorker_krv(ci, &w, cursor);
    }
    // The load adds the sample index to the element number.
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0) | SCM_OPMASK_SRC(1);
    // Starts as a copy of the index and is turned into the buffer operand: kind, buffer, number,
    // modifier and swizzle are overwritten and the relative flags cleared, so that the index's own
    // addressing does not carry over.
    w.src[0] = index;
    w.src[0].regKind = SCM_HK_CONSTANT_BUFFER;
    w.src[0].index2 = SCM_RESINFO_CB;
    w.src[0].regNum = base;
    w.src[0].modifier = 0;
    w.src[0].relFlags = (u8)(w.src[0].relFlags & ~(SCM_REL_RELATIVE | SCM_REL_REGNUM));
    for (u32 l = 0; l < 4; ++l)
        w.src[0].swizzle[l] = l;
    w.src[1] = index;
    w.src[1 + SCM_HIR_SLOT_REL_LAST] = hir->src[1 + SCM_HIR_SLOT_REL_LAST];
    return scmCldIOWorker_krv(ci, &w, cursor);
}
