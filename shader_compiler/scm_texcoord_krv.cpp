// Texture addressing shared by the texture translators: address-component
// and operand counts by resource dimension and sample word, the signed 5.8
// fixed-point level of detail, the slots of the resource-information buffer,
// and the move helper the address packing uses.

#include <cmath>

#include "scm_dispatch_names.gen.h"
#include "scm_emit.h"
#include "scm_operand_patch.h"
#include "scm_regmap.h"
#include "scm_texture.h"

namespace {

// Address components by dimension code: sampling and loads, UAV access.
constexpr u8 kTexCoordSize[14] = {4, 1, 1, 2, 2, 3, 3, 2, 3, 3, 4, 2, 1, 2};
// Differs from the sampling table only at codes 0 and 9, which hold 0 here instead of 4 and 3, so
// a caller sees no address components for them.
constexpr u8 kUavCoordSize[14] = {0, 1, 1, 2, 2, 3, 3, 2, 3, 0, 4, 2, 1, 2};

constexpr u32 kMsInfoKind = 8;
// Either value in binding[1] means that no multisample slot has been given out yet;
// GetCBIndexOfMSTSharp tests for both.
constexpr u32 kMsSlotNone = 0xFFFFFFFFu, kMsSlotNone2 = 0xFFFFFFFEu;

// A code past the table counts as 4 components, the same as code 0, while uavCoordSize gives 0 for
// such a code.
u32 texCoordSize(u32 dim) { return dim < 14 ? kTexCoordSize[dim] : 4u; }
u32 uavCoordSize(u32 dim) { return dim < 14 ? kUavCoordSize[dim] : 0u; }

// Only the low byte of word 0 is the dimension. A null slot table or an index beyond its capacity
// gives 0, which the two size functions turn into 4 or 0 components.
u32 smDimension(const SCM_SHADER_INFO_KRV* sh, u32 g) {
    if (sh->smSlots == nullptr || g >= sh->smSlotCapacity)
        return 0;
    return sh->smSlots[g].words[0] & 0xFFu;
}

bool isArrayDim(u32 d) { return d == SCM_RESDIM_1DARRAY || d == SCM_RESDIM_2DARRAY || d == SCM_RESDIM_CUBEARRAY; }

}  // namespace

// Sampler numbers from 16 up give type 0, which scmGetTexCoordSize_krv then counts as 4
// coordinates.
u32 scmDx9SamplerType_krv(const SCM_SHADER_INFO_KRV* shader, u32 s) {
    return s < 16 ? shader->dx9SamplerTypes[s] : 0u;
}

// With the indexed flag set, the instruction's own resourceDim is the answer and no declaration is
// looked up. Otherwise source n must be a texture register inside the declaration table, or the
// result is 0.
u32 scmResourceDimOfSource_krv(const INSTR_DESCRIPTOR* hir, u32 n) {
    if (hir->instFlags & SCM_HIRF_INDEXED_RESOURCE)
        return hir->resourceDim;
    const VSSOURCE_tag& s = hir->src[n];
    if (s.regKind != SCM_HK_ADDR_TEXTURE || s.regNum >= SCM_RESOURCE_DECLS)
        return 0;
    return hir->shader->resourceDecl[s.regNum].dimension;
}

// For DX10 programs the sample-word slot is tested first, then the indexed flag, then the
// declaration of source 1. DX9 programs have no such declaration here, so the type of the sampler
// in source 2 decides.
u32 scmGetTexCoordSize_krv(SCM_SHADER_INFO_KRV* shader, const INSTR_DESCRIPTOR* hir) {
    if (scmIsDx10Program_krv(shader)) {
        const VSSOURCE_tag& r = hir->src[1];
        if (r.regKind == SCM_HK_TGSM)
            return texCoordSize(smDimension(shader, r.regNum));
        if (hir->instFlags & SCM_HIRF_INDEXED_RESOURCE)
            return texCoordSize(hir->resourceDim);
        return texCoordSize(r.regNum < SCM_RESOURCE_DECLS ? shader->resourceDecl[r.regNum].dimension : 0u);
    }
    switch (scmDx9SamplerType_krv(shader, hir->src[2].regNum)) {
    case 2: case 5: return 2;
    case 3: case 4: return 3;
    default: return 4;
    }
}

// Uses the UAV table for textures too, so a texture of dimension 0 has 0 components here but 4 in
// scmGetTexCoordSize_krv.
u32 scmGetResourceDimension_krv(const INSTR_DESCRIPTOR* hir, u32 kind, u32 index) {
    const SCM_SHADER_INFO_KRV* sh = hir->shader;
    switch (kind) {
    case SCM_HK_UAV: return uavCoordSize(index < SCM_UAV_DECLS ? sh->uavDecl[index].dimension : 0u);
    case SCM_HK_TGSM: return uavCoordSize(smDimension(sh, index));
    case SCM_HK_ADDR_TEXTURE:
        if (hir->instFlags & SCM_HIRF_INDEXED_RESOURCE)
            return uavCoordSize(hir->resourceDim);
        return uavCoordSize(index < SCM_RESOURCE_DECLS ? sh->resourceDecl[index].dimension : 0u);
    default: return 0;
    }
}

// Given n address components, returns the total the sample consumes, with bias, level, reference,
// offsets and derivatives added. The caller must pass the final opcode, because a form not listed
// here, such as one with an immediate level, adds nothing.
u32 scmGetSampleComponents_krv(SCM_SHADER_INFO_KRV* shader, const INSTR_DESCRIPTOR* hir, u32 sm4, u32 n) {
    (void)shader;
    (void)sm4;
    switch (hir->opcode) {
    case EU_OP_SAMP_B: case EU_OP_SAMP_C: case EU_OP_SAMP_C_LZ: case EU_OP_SAMP_LD2DMS: case EU_OP_SAMP_FLT4:
    case EU_OP_SAMP_GTH4_C: case EU_OP_SAMP_GTH4_PO:
        return n + 1;
    case EU_OP_SAMP_C_B: case EU_OP_SAMP_C_L: case EU_OP_SAMP_GTH4_PO_C:
        return n + 2;
    case EU_OP_SAMP_L: case EU_OP_SAMP_LD:
        if (hir->src[1].regKind == SCM_HK_ADDR_TEXTURE && scmResourceDimOfSource_krv(hir, 1) == SCM_RESDIM_BUFFER)
            return n;
        return n + 1;
    case EU_OP_SAMP_G: case EU_OP_SAMP_C_D: {
        // An array index has no derivative, so each of the two derivatives is one component
        // shorter. A 2D array has n = 3 and gives 3 * 3 - 2 = 7, that is 3 + 2 + 2; a plain 2D
        // texture gives 6.
        const u32 g = isArrayDim(scmResourceDimOfSource_krv(hir, 1)) ? 3 * n - 2 : 3 * n;
        return hir->opcode == EU_OP_SAMP_C_D ? g + 1 : g;
    }
    case SCM_SAMP_FOUR_TAP_PO: return 2 * n + 1;
    default: return n;
    }
}

// Returns value * 256 as a two's complement number between -4096 and 4095: 2.5 becomes 640 and
// -1.5 becomes -384. NaN is caught first because it would fail every comparison below and reach
// the integer conversion.
u32 scmTexture2CfloatTo5Dot8_krv(float value) {
    if (std::isnan(value))
        return 0;
    if (value >= 4095.0f / 256.0f)
        return 4095;
    if (value <= -16.0f)
        return static_cast<u32>(-4096);
    if (std::fabs(value) < 1.0f / 512.0f)
        return 0;
    // The product is exact in double; nearbyint rounds ties to even.
    return static_cast<u32>(static_cast<i32>(std::nearbyint(static_cast<double>(value) * 256.0)));
}

// UAVs are counted by walking their declarations for a binding, whereas the other two counts are
// read from running totals in the shader.
void scmResourceCounts_krv(const SCM_SHADER_INFO_KRV* shader, u32* nr, u32* nu, u32* nm) {
    u32 u = 0;
    for (u32 i = 0; i < SCM_UAV_DECLS; ++i)
        if (shader->uavDecl[i].binding[0] != SCM_NONE)
            u += 1;
    *nr = shader->resourceBindingNext;
    *nu = u;
    *nm = shader->msResourceCount;
}

u32 GetCBIndexOfMSTSharp(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, u32 kind, u32 index, u32 resource,
                         u32 samplePos) {
    (void)ci;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    u32 nr = 0, nu = 0, nm = 0;
    scmResourceCounts_krv(sh, &nr, &nu, &nm);
    // The layout is fixed once, on the first call, from the counts at that moment. With nr = 3, nu
    // = 1 and nm = 2, the multisample part starts at 4, the positions at 7, and the total is 18 +
    // 9 + 4 = 31.
    if ((sh->resInfoLayout & 7u) != 7u) {
        sh->resInfoLayout |= 7u;
        sh->resInfoBase = 0;
        sh->resInfoMsFirst = nr + nu;
        sh->resInfoPosFirst = nr + nu + nm + 1;
        sh->resInfoTotal = 9 * nm + 9 + nr + nu;
        sh->resInfoNextMs = 1;
    }
    if (resource) {
        if (kind == SCM_HK_ADDR_TEXTURE)
            return index < SCM_RESOURCE_DECLS ? sh->resourceDecl[index].binding[0] : SCM_NONE;
        // UAV elements follow those of the resources, hence the offset by nr.
        return index < SCM_UAV_DECLS ? sh->uavDecl[index].binding[0] + nr : SCM_NONE;
    }
    if (samplePos) {
        sh->samplePosWords[0] = 8;
        sh->samplePosWords[1] = 0;
        return 0;
    }
    if (index >= SCM_RESOURCE_DECLS)
        return SCM_NONE;
    SCM_RESOURCE_DECL_KRV& d = sh->resourceDecl[index];
    // The first request for a resource takes the next number, starting at 1, and stores it in the
    // declaration, so later requests get the same slot.
    if (d.binding[1] == kMsSlotNone || d.binding[1] == kMsSlotNone2) {
        d.binding[1] = sh->resInfoNextMs++;
        d.infoKind = kMsInfoKind;
    }
    return d.binding[1];
}

// Passing SCM_NONE as t allocates a register; any other t is written in place. The result is the
// register, or SCM_NONE when the move could not be emitted, so callers must test it.
u32 scmMovToTemp_krv(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* base, const VSSOURCE_tag& src,
                     MIR_INST_KRV** cursor, u32 mask, u32 t) {
    if (t == SCM_NONE)
        t = scmNextTmpRegNo_krv(base->shader);
    INSTR_DESCRIPTOR w = *base;
    w.opcode = 1;
    w.operandMask = SCM_OPMASK_DST0 | SCM_OPMASK_SRC(0);
    scmSetTempDestination_krv(&w, t, mask);
    w.src[0] = src;
    // The relative operand that goes with src is taken from the slot belonging to source 0 of
    // base.
    w.src[SCM_HIR_SLOT_REL_LAST] = base->src[SCM_HIR_SLOT_REL_LAST];
    w.auxValue = 0;
    w.auxBits = 0;
    return scmMovWorker_krv(ci, &w, cursor) ? t : SCM_NONE;
}

u32 scmMoveToDestination_krv(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 t,
                             const u32 swz[4]) {
    INSTR_DESCRIPTOR w = scmStepDescriptor_krv(hir, 1);
    w.dst[0] = hir->dst[0];
    w.src[SCM_HIR_SLOT_REL_DST] = hir->src[SCM_HIR_SLOT_REL_DST];
    w.src[0] = scmTempSource_krv(t, swz[0] & 3u, swz[1] & 3u, swz[2] & 3u, swz[3] & 3u);
    return scmMovWorker_krv(ci, &w, cursor);
}

// Starts from a full copy of base, so the caller has to set the destination and sources of the
// step itself. The relative slots are emptied because an old index operand would otherwise attach
// to the new sources.
INSTR_DESCRIPTOR scmStepDescriptor_krv(const INSTR_DESCRIPTOR* base, u32 sources) {
    INSTR_DESCRIPTOR w = *base;
    scmSetWorkOperands_krv(&w, 1, sources);
    for (u32 i = SCM_HIR_SLOT_REL_LAST; i < SCM_HIR_SLOTS; ++i)
        w.src[i] = VSSOURCE_tag{};
    w.auxBits = 0;
    return w;
}
