// DX9 declaration translators: dcl (inputs, outputs, samplers), def, defb
// and defi. They emit no MIR: they fill the I/O mappings and the constant
// tables of the shader object. A slot a worker computes itself (register
// plus a fixed offset) is checked against its mapping before anything is
// written; a slot outside it refuses the shader.

#include <cstring>

#include "scm_decl.h"
#include "scm_decode.h"
#include "scm_dispatch_names.gen.h"
#include "vog_format.h"

namespace {

constexpr u32 kKindMisc = 17;       // vPos (0), vFace (1)
constexpr u32 kKindTangent = 21;    // the library's own tangent input
constexpr u32 kUsageTangent = 6;
constexpr u32 kUsageFrontFace = 29;

// Shader model major version, held in bits 8 to 15 of the version token: 0xFFFF0300 gives 3.
u32 major(const SCM_SHADER_INFO_KRV* sh) { return (sh->versionToken >> 8) & 0xFFu; }
bool isPixel(const SCM_SHADER_INFO_KRV* sh) { return scmShaderType_krv(sh) == SCM_TYPE_PIXEL; }

// A declaration names its register as it is: a result shift or a relative
// index on it means nothing, and the destination patch would move such a
// destination to a temporary before the worker reads its number.
u32 plainDestination(const INSTR_DESCRIPTOR* hir) {
    const VSDESTINATION_tag& d = hir->dst[0];
    if ((d.shift & 15u) == 0 && !d.relative)
        return 1;
    OS_PRINT(1, "scm: DX9 declaration refused: destination with a result shift (%u) or relative index\n",
             d.shift & 15u);
    return 0;
}

// Returns 0 so that a worker can report and refuse in one statement. In the dcl worker 0 refuses
// the shader, while 1 covers both recorded and deliberately ignored declarations.
u32 refuseSlot(const char* what, u32 slot) {
    OS_PRINT(1, "scm: DX9 dcl refused: %s slot %u out of range\n", what, slot);
    return 0;
}

// One input declaration, gathered before anything is stored. The worker fills it from the token,
// lets the register kind override single fields, and passes it on once the slot has been range
// checked.
struct Dx9Input {
    u32 slot, usage, index, channels;
    bool interpolated, centroid;
};

// Indexes the mapping with in.slot directly, so the caller must have checked it. Channels outside
// the mask keep what an earlier declaration stored.
void recordInput(INPUT_MAPPING_KRV* map, const Dx9Input& in) {
    for (u32 c = 0; c < 4; ++c) {
        if (!(in.channels & (1u << c)))
            continue;
        SCM_IO_CHANNEL_KRV& e = map->entry[in.slot][c];
        // WRITTEN and CENTROID are cleared first so that a repeated declaration replaces them
        // rather than adding to them; a non-interpolated input therefore ends with WRITTEN clear.
        e.flags = static_cast<u8>((e.flags & ~(SCM_IOF_WRITTEN | SCM_IOF_CENTROID)) | SCM_IOF_DECLARED |
                                  (in.interpolated ? SCM_IOF_WRITTEN : 0u) | (in.centroid ? SCM_IOF_CENTROID : 0u) |
                                  SCM_IOF_PERSPECTIVE);
        e.usage = in.usage;
        e.usageIndex = in.index;
    }
    if (in.slot > map->maxSlot)
        map->maxSlot = in.slot;
}

// Unlike recordInput this only adds flags, and it also enters texture coordinates in a record per
// usage index, which leads from the index back to the slot. The slot must already be in range.
void recordOutput(INPUT_MAPPING_KRV* map, u32 slot, u32 usage, u32 index, u32 channels) {
    for (u32 c = 0; c < 4; ++c) {
        if (!(channels & (1u << c)))
            continue;
        SCM_IO_CHANNEL_KRV& e = map->entry[slot][c];
        e.flags |= SCM_IOF_DECLARED | SCM_IOF_WRITTEN | SCM_IOF_PERSPECTIVE;
        e.usage = usage;
        e.usageIndex = index;
        // The index is a four-bit token field, so it is tested against the record count. A larger
        // one still gets its channel entry, but no record.
        if (usage == SCM_USAGE_TEXCOORD && index < SCM_TC_RECORDS) {
            SCM_TC_RECORD_KRV& tc = map->tcRecords[index];
            tc.present = 1;
            tc.slot = static_cast<u16>(slot);
            // The count rises only for a bit not yet in the mask, so declaring an output twice
            // does not count its channels twice: .xy followed by .xyz gives 2, then 3.
            if (!(tc.channelMask & (1u << c))) {
                tc.channelMask = static_cast<u16>(tc.channelMask | (1u << c));
                tc.channelCount = static_cast<u16>(tc.channelCount + 1);
            }
        }
    }
    if (slot > map->maxSlot)
        map->maxSlot = slot;
}

// The constant limit of a stage (0: not limited).
u32 constLimit(const SCM_COMPILERINFO_KRV* ci, const SCM_SHADER_INFO_KRV* sh, u32 table) {
    // Table 0 selects the float limit, 1 the boolean and any other value the integer one.
    const u32 type = scmShaderType_krv(sh);
    if (type == SCM_TYPE_PIXEL)
        return table == 0 ? ci->psFloatConstCount : table == 1 ? ci->psBoolConstCount : ci->psIntConstCount;
    if (type == SCM_TYPE_VERTEX)
        return table == 0 ? ci->vsFloatConstCount : table == 1 ? ci->vsBoolConstCount : ci->vsIntConstCount;
    if (type == SCM_TYPE_GEOMETRY && table == 0)
        return ci->gsFloatConstCount;
    return 0;
}

// defb and defi: four values of register r & 15 in the boolean or integer table.
u32 defineIntegerTable(INSTR_DESCRIPTOR* hir, u32 group) {
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_CONST_GROUP_KRV& g = sh->constGroups[group];
    const u32 r = hir->dst[0].regNum & 15u;
    for (u32 c = 0; c < 4; ++c)
        g.values[r][c] = hir->src[0].imm[c];
    // A register owns four mask bits, eight registers to a word: register 10 sets bits 8 to 11 of
    // word 1.
    g.definedMask[r / 8] |= 0xFu << (4 * (r & 7u));
    g.flags |= SCM_CONSTGROUP_DEFINED;
    sh->constFlag = 1;
    return 1;
}

}  // namespace

u32 scmDcl_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    return plainDestination(hir);
}

u32 scmDclWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const VSDESTINATION_tag& d = hir->dst[0];
    // The first source carries the raw declaration token: usage in bits 0 to 3, usage index in
    // bits 16 to 19 and, for samplers, the texture type in bits 27 to 30. 0x00020005 gives usage
    // 5, index 2.
    const u32 token = hir->src[0].imm[0];
    const u32 usage = token & 15u;
    const u32 index = (token >> 16) & 15u;
    // Below major version 3 the write mask is ignored and all four channels are declared.
    const u32 channels = major(sh) > 2 ? d.writeMask & 15u : 15u;
    const bool centroid = (d.resultMod & SCM_RESMOD_CENTROID) != 0;
    const bool pixel = isPixel(sh);
    Dx9Input in{d.regNum, usage, index, channels, true, centroid};
    switch (d.regKind) {
    case SCM_HK_INPUT:
        // Below major version 3 a pixel shader's input registers are colours, whatever usage the
        // token holds. This must precede the next test, which turns on centroid for colours even
        // without the modifier.
        if (pixel && major(sh) < 3)
            in.usage = SCM_USAGE_COLOR;
        if (pixel && in.usage == SCM_USAGE_COLOR)
            in.centroid = true;
        break;
    case SCM_HK_ADDR_TEXTURE:
        if (!pixel)
            return 1;   // the address register is not declared
        // Texture registers sit behind the two colour inputs: t0 takes slot 2 and t7 slot 9, just
        // below the misc inputs, which start at 10.
        in.slot = d.regNum + 2;
        in.usage = SCM_USAGE_TEXCOORD;
        break;
    case SCM_HK_RASTOUT:
    case SCM_HK_TEXCRDOUT:
    case SCM_HK_ATTROUT: {
        // ATTROUT registers are moved up by three, so register 1 lands in slot 4; the other two
        // kinds use their number unchanged.
        const u32 slot = d.regNum + (d.regKind == SCM_HK_ATTROUT ? 3u : 0u);
        // Outputs have their own bound and mapping, so they are checked and finished here instead
        // of after the switch.
        if (slot >= SCM_IO_OUTPUT_SLOTS)
            return refuseSlot("output", slot);
        recordOutput(&sh->outputMap, slot, usage, index, channels);
        return 1;
    }
    case SCM_HK_SAMPLER:
        // The array size is the bound; a sampler number beyond it is skipped without refusing the
        // shader.
        if (d.regNum < sizeof(sh->dx9SamplerTypes) / sizeof(sh->dx9SamplerTypes[0]))
            sh->dx9SamplerTypes[d.regNum] = (token >> 27) & 15u;
        return 1;
    case kKindMisc:
        in.slot = d.regNum + 10;
        if (d.regNum == 0) {
            in.usage = SCM_USAGE_POSITION;
            in.index = 0;
        } else {
            in.usage = kUsageFrontFace;
            in.index = 0;
            // The face input is a single value: only channel x is declared, and it is not
            // interpolated.
            in.channels = 1;
            in.interpolated = false;
        }
        break;
    case kKindTangent:
        in.slot = d.regNum + 14;
        in.usage = kUsageTangent;
        in.index = d.regNum;
        break;
    default:
        return 1;   // other kinds are not recorded
    }
    // Common check for the input kinds, made after their offsets were added, so that recordInput
    // never sees a slot outside the mapping.
    if (in.slot >= SCM_IO_SLOTS)
        return refuseSlot("input", in.slot);
    recordInput(&sh->inputMap, in);
    return 1;
}

u32 scmDef_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    if (hir->dst[0].regKind != SCM_HK_CONST || !plainDestination(hir))
        return 0;
    const u32 limit = constLimit(ci, hir->shader, 0);
    if (limit != 0 && hir->dst[0].regNum >= limit) {
        OS_PRINT(1, "scm: def c%u beyond the %u float constants of the stage\n", hir->dst[0].regNum, limit);
        return 0;
    }
    // Float groups of 16 registers fill constGroups up to the boolean group, so a higher number
    // would land in the boolean or integer table.
    return hir->dst[0].regNum < 16u * SCM_CONSTGROUP_BOOL ? 1u : 0u;
}

u32 scmDefWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 r = hir->dst[0].regNum;
    if (hir->dst[0].regKind != SCM_HK_CONST || r >= 16u * SCM_CONSTGROUP_BOOL)
        return 0;   // only the check's own destinations reach here
    // Register c29 goes to group 1, row 13, and sets bits 20 to 23 of mask word 1.
    SCM_CONST_GROUP_KRV& g = sh->constGroups[r >> 4];
    const u32 bits = 0xFu << (4 * (r & 7u));
    const u32 word = (r & 8u) ? 1u : 0u;
    g.definedMask[word] |= bits;
    g.extraMask[word] |= bits;
    u32 values[4];
    std::memcpy(values, hir->src[0].imm, sizeof(values));
    // Constants of 1.x pixel shaders are limited to -1 to 1, so the values are clamped before
    // storing. The memcpy calls move the bit patterns between integer and float without converting
    // them.
    if (isPixel(sh) && major(sh) == 1) {
        float f[4];
        std::memcpy(f, values, sizeof(f));
        stmPSNeg1To1Clamp_krv(f, f);
        std::memcpy(values, f, sizeof(values));
    }
    for (u32 c = 0; c < 4; ++c)
        g.values[r & 15u][c] = values[c];
    return 1;
}

u32 scmDefB_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    if (!plainDestination(hir))
        return 0;
    // A limit of 0 means the stage sets none, so any register number passes; otherwise the number
    // must be below it.
    const u32 limit = constLimit(ci, hir->shader, 1);
    return limit == 0 || hir->dst[0].regNum < limit ? 1u : 0u;
}

u32 scmDefI_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    if (!plainDestination(hir))
        return 0;
    const u32 limit = constLimit(ci, hir->shader, 2);
    return limit == 0 || hir->dst[0].regNum < limit ? 1u : 0u;
}

u32 scmDefBWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    return defineIntegerTable(hir, SCM_CONSTGROUP_BOOL);
}

u32 scmDefIWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    return defineIntegerTable(hir, SCM_CONSTGROUP_INT);
}
