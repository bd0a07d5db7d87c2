// DX10/11 declaration translators: inputs and outputs with their system
// values, index ranges, indexable temporaries, resources, samplers, constant
// buffers, the immediate constant buffer, geometry-shader, stream and
// tessellation parameters and the hull-shader declarations phase. They emit
// no MIR; what they record is read by register mapping and the output code.

#include <cstring>

#include "scm_decl.h"
#include "scm_decode.h"
#include "scm_dispatch_names.gen.h"
#include "scm_stm_shader.h"
#include "vog_format.h"

namespace {

// The input opcodes 223 to 228 and the output opcodes 229 to 231 are consecutive, and
// scmDX10DclWorker_krv tests them as ranges from first to last. An opcode added in between would
// be routed by its value alone.
const u32 kDclInput = 223, kDclInputSgv = 224, kDclInputSiv = 225, kDclInputPs = 226;
const u32 kDclInputPsSgv = 227, kDclInputPsSiv = 228, kDclOutput = 229, kDclOutputSgv = 230;
const u32 kDclOutputSiv = 231, kDclGlobalFlags = 234;
const u32 kDclTessDomain = 277, kDclTessPartition = 278, kDclTessOutPrim = 279;

// These are values from the same numbering that the two name tables below produce. For example,
// system name 2 maps to 20, the clip usage, and name 10 maps to 35, the sample index usage.
const u32 kUsageClip = 20, kUsageCull = 21, kUsageInstanceId = 24, kUsageGeneric = 27;
const u32 kUsageGenericConst = 28, kUsageDepth = 12, kUsageCoverage = 34, kUsageSampleIndex = 35;
// Depth and coverage outputs are filed under these fixed slots, whatever register number the
// declaration carries.
const u32 kOutputSlotDepth = 8, kOutputSlotCoverage = 9;
const u32 kCbSlots = SCM_CB_RECORDS;
const u32 kTempsEnd = 4096;   // the compiler's temporaries begin here

// Indexed by the Direct3D system name, 0 to 26. Name 0, undefined, gives 27, the generic usage.
const u8 kDx10NameToUsage[27] = {27, 0, 20, 21, 22, 23, 25, 26, 24, 29, 35, 38, 39, 40,
                                 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53};
// Indexed by the name minus SCM_OGL_NAME_FIRST. Four adjacent names share usage 10, so the usage
// alone no longer tells them apart and an index has to come from the name itself.
const u8 kOglNameToUsage[7] = {4, 33, 10, 10, 10, 10, 55};
const u8 kDx10NameToUsageIndex[4] = {0, 1, 2, 3};   // COLOR names 258-261
// Indexed by the Direct3D interpolation mode. Modes 0 (undefined) and 1 (constant) set no flag.
// Mode 3, linear centroid, gives interpolated, centroid and perspective, while mode 7, linear
// without perspective at sample rate, gives interpolated and per-sample.
const SCM_INTERP_FLAGS_KRV kInterpFlags[8] = {
    {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 1, 1}, {1, 0, 0, 1},
};
const u8 kDx10InputGroupSize[8] = {0, 1, 2, 3, 0, 0, 4, 6};

// Returns 0, the failure result of the workers, so that a caller can print and leave in one
// statement.
u32 refuse(const char* what, u32 value) {
    OS_PRINT(1, "scm: DX10 declaration refused: %s %u\n", what, value);
    return 0;
}

// Phase 3 is fork and phase 4 is join. A true result also proves that compileState is not null,
// which recordOutput relies on when it uses the pointer without a test of its own.
bool hullForkOrJoin(const SCM_SHADER_INFO_KRV* sh) {
    const SCM_COMPILE_STATE_KRV* s = sh->compileState;
    return scmShaderType_krv(sh) == SCM_TYPE_HULL && s != nullptr && (s->hsPhase == 3 || s->hsPhase == 4);
}

// For mask 0b1100 the result is 2. An empty mask also gives 0, the same as a mask starting at x,
// so a caller that must tell them apart has to test the mask first.
u32 lowestChannel(u32 mask) {
    for (u32 c = 0; c < 4; ++c)
        if (mask & (1u << c))
            return c;
    return 0;
}

// The special-input record of a register kind, null for other kinds.
SCM_SYSVALUE_KRV* specialInput(INPUT_MAPPING_KRV* map, u32 kind) {
    switch (kind) {
    case SCM_HK_INPUT_PRIMITIVE_ID: return &map->primitiveId;
    case SCM_HK_DOMAIN_POINT: return &map->domainPoint;
    case SCM_HK_THREAD_ID: return &map->threadId;
    case SCM_HK_THREAD_GROUP_ID: return &map->threadGroupId;
    // Both kinds share one record, so if a shader declares both, the slot of the later declaration
    // remains.
    case SCM_HK_THREAD_ID_IN_GROUP:
    case SCM_HK_THREAD_ID_FLAT: return &map->threadIdInGroup;
    case SCM_HK_GS_INSTANCE_ID: return &map->gsInstanceId;
    default: return nullptr;
    }
}

struct Entry {
    u32 usage = kUsageGeneric, index = 0;
    SCM_INTERP_FLAGS_KRV f{};
};

// Only channels in the mask are touched, so several declarations can fill one slot piece by piece,
// each part with its own usage. The caller must have checked slot against SCM_IO_SLOTS.
void recordInput(SCM_SHADER_INFO_KRV* sh, INPUT_MAPPING_KRV* map, u32 slot, u32 mask, const Entry& e) {
    for (u32 c = 0; c < 4; ++c) {
        if (!(mask & (1u << c)))
            continue;
        SCM_IO_CHANNEL_KRV& ch = map->entry[slot][c];
        // A repeated declaration replaces the earlier flags instead of adding to them; only bit
        // 0x40 survives. For inputs, SCM_IOF_WRITTEN carries the interpolated property.
        ch.flags = static_cast<u8>((ch.flags & 0x40u) | SCM_IOF_DECLARED | (e.f.interpolated ? SCM_IOF_WRITTEN : 0u) |
                                   (e.f.centroid ? SCM_IOF_CENTROID : 0u) | (e.f.perspective ? SCM_IOF_PERSPECTIVE : 0u));
        ch.flags2 = static_cast<u8>((ch.flags2 & ~1u) | (e.f.perSample ? 1u : 0u));
        ch.usage = e.usage;
        ch.usageIndex = e.index;
    }
    // One per-sample input is enough to mark the whole shader.
    if (e.f.perSample)
        sh->shaderFlags |= SCM_SHF_PER_SAMPLE;
    if (slot > map->maxSlot)
        map->maxSlot = slot;
}

// Unlike recordInput, this adds flags to those already present. With withUsage false the channel
// keeps the usage and index it had, so an output can be marked as written without changing its
// meaning.
void recordOutput(SCM_SHADER_INFO_KRV* sh, INPUT_MAPPING_KRV* map, u32 slot, u32 mask, u32 usage, u32 index,
                  bool withUsage) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    for (u32 c = 0; c < 4; ++c) {
        if (!(mask & (1u << c)))
            continue;
        SCM_IO_CHANNEL_KRV& ch = map->entry[slot][c];
        ch.flags |= SCM_IOF_DECLARED;
        if (hullForkOrJoin(sh)) {
            const bool fork = s->hsPhase == 3;
            u32* bits = fork ? s->hsPhaseOutMask3 : s->hsPhaseOutMask4;
            // Four bits per slot, one per channel: slot 9, channel z gives bit 38, which is bit 6
            // of word 1.
            const u32 bit = 4 * slot + c;
            bits[bit / 32] |= 1u << (bit % 32);
            // The outputs a phase's writes through an index may reach (the
            // data-flow passes give such a write a definition of each).
            u32* written = fork ? s->hsOutBitsA : s->hsOutBitsB;
            written[bit / 32] |= 1u << (bit % 32);
            if (slot > s->hsLastGroup)
                s->hsLastGroup = slot;
        }
        if (withUsage) {
            ch.usage = usage;
            ch.usageIndex = index;
        }
        ch.flags |= SCM_IOF_WRITTEN;
    }
    if (slot > map->maxSlot)
        map->maxSlot = slot;
}

// The clip or cull record: the first register declared, then a second.
void recordClip(SCM_CLIP_RECORD_KRV* r, u32 reg, u32 mask) {
    r->present = 1;
    // Bit 15 marks the low half of regs as taken and bit 31 the high half, so register 0 can be
    // told from an empty half. Register 3 with mask 15, then register 4 with mask 3, gives regs
    // 0x80048003 and mask 0x3F. A third call changes neither field.
    if (!(r->regs & 0x8000u)) {
        r->regs |= (reg & 0xFFu) | 0x8000u;
        r->mask |= mask & 15u;
    } else if (!(r->regs & 0x80000000u)) {
        r->regs |= ((reg & 0xFFu) << 16) | 0x80000000u;
        r->mask |= (mask & 15u) << 4;
    }
}

u32 dclInput(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* hir) {
    const u32 op = hir->opcode, r = hir->dst[0].regNum, k = hir->dst[0].regKind, m = hir->dst[0].writeMask & 15u;
    // The first immediate holds the interpolation mode of the pixel-shader forms, the second the
    // system name of the sgv and siv forms.
    const u32 mode = hir->src[0].imm[0], name = hir->src[0].imm[1];
    const u32 type = scmShaderType_krv(sh);
    INPUT_MAPPING_KRV* map = &sh->inputMap;
    // In a domain shader, names 11 to 22 are the tessellation factors. They belong to the patch,
    // not to a control point, so they go with the patch constants into a map of their own, where
    // equal register numbers don't collide.
    if (type == SCM_TYPE_DOMAIN && ((op == kDclInputSiv && name >= 11 && name <= 22) ||
                                    (op == kDclInput && k == SCM_HK_INPUT_PATCH_CONST)))
        map = &sh->patchConstMap;
    if (op == kDclInput) {
        // These kinds have a record of their own and take no channel entry, so they leave before
        // the slot check. Their register number is stored, not used as an array index.
        if (SCM_SYSVALUE_KRV* sp = specialInput(&sh->inputMap, k)) {
            sp->present = 1;
            sp->slot = r;
            return 1;
        }
        if (k == SCM_HK_INPUT_COVERAGE)
            return 1;
        // In these phases such registers refer to the hull shader's own outputs. Recording them
        // would overwrite the entries of real inputs with the same register number.
        if (hullForkOrJoin(sh) && (k == SCM_HK_OUTPUT_CP || k == SCM_HK_INPUT_PATCH_CONST))
            return 1;
    }
    if (r >= SCM_IO_SLOTS)
        return refuse("input register", r);
    Entry e;
    if (op == kDclInput) {
        e.index = r;
        e.f.interpolated = 1;
    } else if (op == kDclInputSgv || op == kDclInputSiv) {
        e.usage = scmDx10NameToUsage_krv(name);
        e.f.interpolated = 1;
        // The system-value record is an addition for usages that have one; the channel entries are
        // written for every usage.
        if (e.usage < SCM_SYSVALUE_RECORDS) {
            SCM_SYSVALUE_KRV& sv = map->sysValue[e.usage];
            sv.present = 1;
            sv.slot = r;
            // An empty mask leaves the channel and mask of an earlier declaration in place.
            if (m != 0) {
                sv.channel = lowestChannel(m);
                sv.mask = m;
            }
        }
    } else if (op == kDclInputPs) {
        e.f = scmDx10InterpolationFlags_krv(mode);
        // Mode 1 is constant interpolation, and it gets a generic usage of its own. In both cases
        // the register number serves as usage index.
        e.usage = mode == 1 ? kUsageGenericConst : kUsageGeneric;
        e.index = r;
    } else {   // dcl_input_ps_sgv, dcl_input_ps_siv
        e.f = scmDx10InterpolationFlags_krv(mode);
        e.usage = scmDx10NameToUsage_krv(name);
        // Here an instance id is treated as a constant generic value identified by its register,
        // as dclOutput does on its side, so that both describe it by the same usage and index.
        if (e.usage == kUsageInstanceId) {
            e.usage = kUsageGenericConst;
            e.index = r;
        } else if (e.usage == kUsageClip || e.usage == kUsageCull) {
            // Clip and cull values may fill more than one register, so the register number keeps
            // them apart. Names not handled in this chain keep index 0.
            e.index = r;
        } else if (e.usage == kUsageSampleIndex) {
            // Reading the sample index forces per-sample execution, even when the interpolation
            // mode itself doesn't ask for it.
            sh->shaderFlags |= SCM_SHF_SAMPLE_INDEX | SCM_SHF_PER_SAMPLE;
            sh->inputMap.sampleIndex.present = 1;
            sh->inputMap.sampleIndex.slot = r;
            e.index = r;
        }
    }
    recordInput(sh, map, r, m, e);
    return 1;
}

u32 dclOutput(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* hir) {
    const u32 op = hir->opcode, r = hir->dst[0].regNum, k = hir->dst[0].regKind, m = hir->dst[0].writeMask & 15u;
    const u32 name = hir->src[0].imm[1];
    // Fork and join phases write patch constants, so their outputs are kept apart from the
    // control-point outputs.
    INPUT_MAPPING_KRV* map = hullForkOrJoin(sh) ? &sh->patchConstMap : &sh->outputMap;
    u32 slot = r, usage = kUsageGeneric, index = r;
    if (op == kDclOutput) {
        if (k == SCM_HK_OUTPUT_COVERAGE) {
            slot = kOutputSlotCoverage;
            usage = kUsageCoverage;
            index = 0;
        } else if (k == SCM_HK_DEPTHOUT || k == SCM_HK_DEPTH_GE || k == SCM_HK_DEPTH_LE) {
            slot = kOutputSlotDepth;
            usage = kUsageDepth;
            index = 0;
        }
    }
    // Checked after the depth and coverage substitution, since the register number of those kinds
    // isn't used as a slot.
    if (slot >= SCM_IO_OUTPUT_SLOTS)
        return refuse("output register", slot);
    if (op == kDclOutput) {
        recordOutput(sh, map, slot, m, usage, index, true);
        return 1;
    }
    // For a system value of a stream other than gsStreamMode, the channels count as declared and
    // written, but the usage is left alone so that it can't displace the one recorded for the
    // selected stream.
    if (scmShaderType_krv(sh) == SCM_TYPE_GEOMETRY && sh->gsDeclaredStream != sh->gsStreamMode) {
        recordOutput(sh, map, slot, m, 0, 0, false);
        return 1;
    }
    usage = scmDx10NameToUsage_krv(name);
    index = 0;
    if (usage == kUsageInstanceId) {
        usage = kUsageGenericConst;
        index = r;
    } else if (usage == kUsageClip || usage == kUsageCull) {
        // The flag is raised for cull distances as well as clip distances.
        if (sh->outputShader != nullptr)
            sh->outputShader->clipDistance = 1;
        index = r;
        // The records live in the chosen map, and the register is also entered as an ordinary
        // output below.
        recordClip(usage == kUsageClip ? &map->clipRecord : &map->cullRecord, r, m);
    } else if (sh->compilerInfo != nullptr && sh->compilerInfo->apiVersion == 0x40000u && usage == SCM_USAGE_COLOR &&
               name >= 258 && name <= 261) {
        index = kDx10NameToUsageIndex[name - 258];
    }
    recordOutput(sh, map, slot, m, usage, index, true);
    return 1;
}

}  // namespace

// Names that fall in neither table, including those in the gap between them, give SCM_USAGE_NONE
// rather than an error.
u32 scmDx10NameToUsage_krv(u32 name) {
    if (name < sizeof(kDx10NameToUsage))
        return kDx10NameToUsage[name];
    if (name >= SCM_OGL_NAME_FIRST && name <= SCM_OGL_NAME_LAST)
        return kOglNameToUsage[name - SCM_OGL_NAME_FIRST];
    return SCM_USAGE_NONE;
}

// A mode beyond the table is treated like mode 0, with no flags set.
SCM_INTERP_FLAGS_KRV scmDx10InterpolationFlags_krv(u32 mode) { return mode < 8 ? kInterpFlags[mode] : kInterpFlags[0]; }

// Nothing has to be prepared here; success is reported and the recording is left to
// scmDX10DclWorker_krv.
u32 scmDX10Dcl_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    (void)hir;
    return 1;
}

u32 scmDX10DclWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 op = hir->opcode;
    if (op == kDclGlobalFlags) {
        // Bit 2 requests early depth and stencil testing. Other global flags are accepted without
        // being recorded.
        if (hir->control & (1u << 2))
            sh->shaderFlagsHi |= SCM_SHF_HI_EARLY_DEPTH;
        return 1;
    }
    if (op >= kDclInput && op <= kDclInputPsSiv)
        return dclInput(sh, hir);
    if (op >= kDclOutput && op <= kDclOutputSiv)
        return dclOutput(sh, hir);
    // An opcode outside both ranges is accepted and records nothing.
    return 1;
}

// Widens the map's single indexable span and makes its slots usable through a relative index. The
// covered registers should be declared first, because only channels already declared are marked as
// used.
u32 scmDX10DclIndexRangeWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 k = hir->dst[0].regKind, r = hir->dst[0].regNum, n = hir->src[0].imm[0];
    INPUT_MAPPING_KRV* map = k == SCM_HK_OUTPUT ? &sh->outputMap : &sh->inputMap;
    if (hullForkOrJoin(sh))
        map = k == SCM_HK_OUTPUT_CP ? &sh->outputMap : k == SCM_HK_INPUT_CP ? &sh->inputMap : &sh->patchConstMap;
    if (n != 0) {
        // Comparing n with the room left above r avoids the wrap that r + n could suffer for a
        // huge count.
        if (r >= SCM_IO_OUTPUT_SLOTS || n > SCM_IO_OUTPUT_SLOTS - r)
            return refuse("index range", r);
        if (r < map->rangeMin)
            map->rangeMin = r;
        // The map holds one span, not a list. Registers 2 to 4 followed by 8 to 9 give 2 to 9, so
        // slots 5 to 7 are included too.
        if (r + n - 1 > map->rangeMax)
            map->rangeMax = r + n - 1;
        if (k == SCM_HK_INPUT && s != nullptr && s->inputRangeCount < SCM_IO_OUTPUT_SLOTS)
            s->inputRangeFirst[s->inputRangeCount++] = static_cast<u8>(r);
    }
    const u32 lo = map->rangeMin;
    for (u32 slot = lo; slot <= map->rangeMax && slot < SCM_IO_SLOTS; ++slot) {
        // An index may land on any slot of the span, so undeclared ones become copies of the
        // lowest slot. Only the usage index differs, being set to the slot's own number.
        if (!(map->entry[slot][0].flags & SCM_IOF_DECLARED) && slot != lo) {
            for (u32 c = 0; c < 4; ++c) {
                SCM_IO_CHANNEL_KRV& e = map->entry[slot][c];
                e = map->entry[lo][c];
                e.listA = nullptr;   // the access lists stay with their own slot
                e.listB = nullptr;
                e.usageIndex = slot;
            }
        }
        for (u32 c = 0; c < 4; ++c)
            if (map->entry[slot][c].flags & SCM_IOF_DECLARED)
                map->entry[slot][c].flags |= SCM_IOF_USED;
    }
    // A range on patch constants and one on ordinary outputs raise different flags; a range on
    // ordinary inputs raises neither.
    if (k == SCM_HK_OUTPUT || map == &sh->patchConstMap)
        sh->shaderFlags |= map == &sh->patchConstMap ? SCM_SHF_PATCH_RANGE : SCM_SHF_DST_RELATIVE;
    return 1;
}

u32 scmDX10DclTempsWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)hir;
    (void)cursor;
    return 1;   // the HIR pre-processing took the count
}

// Places an indexable array in one of three ways: in plain temporaries, in an indexed register
// range, or without registers. The array's record must already exist, and regNum carries its
// register count rather than a register number.
u32 scmDX10DclIndexableTempWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr)
        return 0;
    const u32 id = hir->dst[0].arrayIndex + s->xSharpBase;
    const u32 n = hir->dst[0].regNum;
    SCM_XSHARP_INFO_KRV* x = scmGetXSharpInfo_krv(sh, id);
    if (x == nullptr)
        return refuse("indexable temporary without a record", hir->dst[0].arrayIndex);
    if (!(x->flags & SCM_XSF_REG_CANDIDATE)) {
        // Testing the top first keeps the subtraction from wrapping. With the top at 4000 there is
        // room for 96 registers, so an array of 100 is refused, since it would run into the
        // compiler's own temporaries.
        if (s->xArrayTempTop > kTempsEnd || n > kTempsEnd - s->xArrayTempTop)
            return refuse("indexable temporary beyond the temporaries", s->xArrayTempTop + n);
        x->flags |= SCM_XSF_ALLOCATED;
        x->firstReg = s->xArrayTempTop;
        // Candidates draw on a shared budget in declaration order, so a large early array can
        // leave too little for later ones.
        s->xArrayTempTop += n;
    } else if ((sh->optionFlags & SCM_OPT_BIT(SCM_OPT_XARRAY_IN_REGS)) && n <= s->xArrayRegBudget) {
        x->flags |= SCM_XSF_ALLOCATED;
        s->xArrayRegBudget -= n;
        s->xArrayRegCount += 1;
        // Each array id owns a separate stretch of register numbers, so arrays can't overlap
        // whatever their size, as long as it stays within SCM_REG_INDEXED_RANGE.
        x->firstReg = SCM_REG_INDEXED_BASE + id * SCM_REG_INDEXED_RANGE;
        sh->shaderFlags |= SCM_SHF_XARRAY_IN_REGS;
    } else {
        // Not getting registers isn't an error. The cleared flag is what tells this case apart,
        // since firstReg is 0.
        x->firstReg = 0;
        x->flags &= ~SCM_XSF_ALLOCATED;
    }
    return 1;
}

u32 scmDX10DclResourceWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 t = hir->dst[0].regNum, dim = hir->src[0].imm[0];
    if (t >= SCM_RESOURCE_DECLS)
        return refuse("resource slot", t);
    SCM_RESOURCE_DECL_KRV& r = sh->resourceDecl[t];
    r.dimension = static_cast<u8>(dim);
    r.returnType = hir->src[0].imm[1];
    // Binding numbers are handed out in order of first declaration; declaring the same slot again
    // keeps its number.
    if (r.binding[0] == SCM_NONE)
        r.binding[0] = sh->resourceBindingNext++;
    // Dimensions 4 and 9 are the multisampled 2D texture and its array form.
    if (dim == 4 || dim == 9)
        sh->msResourceCount += 1;
    if (t > sh->maxResourceIndex)
        sh->maxResourceIndex = t;
    return 1;
}

u32 scmDX10DclConstantBufferWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 slot = hir->dst[0].arrayIndex;
    if (slot >= kCbSlots)
        return refuse("constant buffer", slot);
    SCM_CB_RECORD_KRV& cb = sh->cbRecords[slot];
    const u32 major = (sh->versionToken >> 8) & 0xFFu;
    // The low three bits are rebuilt and the rest kept: bit 0 for a shader model above 4, bit 1
    // for declared, bit 2 for dynamic indexing. A model 5 shader with a dynamically indexed buffer
    // gets 7.
    cb.flags = (cb.flags & ~7u) | (major > 4 ? 1u : 0u) | 2u | ((hir->src[0].imm[0] & 1u) ? 4u : 0u);
    cb.vec4Count = hir->dst[0].regNum;
    return 1;
}

u32 scmDX10DclSamplerWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 slot = hir->dst[0].regNum;
    // The limit comes from the array itself, so it follows a change of the array's size.
    if (slot >= sizeof(sh->samplerModes) / sizeof(sh->samplerModes[0]))
        return refuse("sampler", slot);
    sh->samplerModes[slot] = hir->src[0].imm[0];
    return 1;
}

u32 scmDclICB_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    (void)ci;
    (void)hir;
    return 1;
}

u32 scmDclICBWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_CB_RECORD_KRV& cb = hir->shader->cbRecords[SCM_CB_ICB];
    // The count is in 32-bit words, four to a vector: 64 words make 16 vectors.
    cb.vec4Count = hir->customDataCount / 4;
    // Sets the same bit that dynamically indexed constant buffers get, and clears the shader-model
    // bit.
    cb.flags = (cb.flags & ~1u) | 4u;
    cb.data = hir->customData;
    return 1;
}

u32 scmCustomData_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir) {
    // The immediate constant buffer is the one class accepted; other classes fail with a message.
    if (hir->customDataClass != SCM_CUSTOMDATA_ICB) {
        OS_PRINT(1, "scm: custom data of class %u is not translated\n", hir->customDataClass);
        return 0;
    }
    return scmDclICB_krv(ci, hir);
}

// Makes no class test of its own and treats the data as an immediate constant buffer, so
// scmCustomData_krv has to filter the classes.
u32 scmCustomDataWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmDclICBWorker_krv(ci, hir, cursor);
}

u32 scmDX10DclGsOutPrimTopoWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 t = hir->src[0].imm[0] & 0x3Fu;
    sh->gsOutputTopology = static_cast<u8>(t);
    // Folds list and strip forms together: 1 is points, 2 lines, 3 triangles, and 0 any other
    // topology.
    sh->gsOutputPrimClass = static_cast<u8>(t == 1 ? 1 : (t == 2 || t == 3) ? 2 : (t == 4 || t == 5) ? 3 : 0);
    return 1;
}

u32 scmDX10DclGsInPrimWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 p = hir->src[0].imm[0] & 0x3Fu;
    // Values from 8 up, which Direct3D uses for control-point patches, are refused; the check also
    // keeps the table access in bounds.
    if (p >= sizeof(kDx10InputGroupSize))
        return refuse("input primitive", p);
    sh->gsInputPrimitive = static_cast<u8>(p);
    sh->gsInputVertices = kDx10InputGroupSize[p];
    return 1;
}

u32 scmDX10DclMaxOutVtCountWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    // Direct3D caps this count at 1024, so 16 bits hold it.
    hir->shader->gsMaxVertices = static_cast<u16>(hir->src[0].imm[0]);
    return 1;
}

u32 scmDclStreamWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    // dclOutput compares this with gsStreamMode, so the stream declaration must be handled before
    // the outputs that belong to it.
    hir->shader->gsDeclaredStream = hir->src[0].imm[0];
    return 1;
}

// Packs three small fields into hsInfo, clearing each before setting it so that a repeated
// declaration replaces the old value and leaves its neighbours alone.
u32 scmDclTessWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)ci;
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    const u32 v = hir->src[0].imm[0];
    switch (hir->opcode) {
    case kDclTessDomain:
        sh->hsInfo = (sh->hsInfo & ~(3u << SCM_HSI_DOMAIN_SHIFT)) | ((v & 3u) << SCM_HSI_DOMAIN_SHIFT);
        break;
    case kDclTessPartition:
        sh->hsInfo = (sh->hsInfo & ~(7u << SCM_HSI_PARTITION_SHIFT)) | ((v & 7u) << SCM_HSI_PARTITION_SHIFT);
        break;
    case kDclTessOutPrim:
        sh->hsInfo = (sh->hsInfo & ~(7u << SCM_HSI_OUTPRIM_SHIFT)) | ((v & 7u) << SCM_HSI_OUTPRIM_SHIFT);
        break;
    default:
        // The immediate holds the bits of a float, so they are copied as they are; an assignment
        // would convert the integer value. Any opcode not named above ends up here, so only the
        // maximum tessellation factor may be dispatched to this case.
        std::memcpy(&sh->maxTessFactor, &v, sizeof(v));
        break;
    }
    return 1;
}

// Declarations the HIR pre-processing consumed.
u32 scmDclFuncBodyWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmDX10DclTempsWorker_krv(ci, hir, cursor);
}
u32 scmDclFuncTableWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmDX10DclTempsWorker_krv(ci, hir, cursor);
}
u32 scmDclInterfaceWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmDX10DclTempsWorker_krv(ci, hir, cursor);
}
u32 scmDclCPCountWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmDX10DclTempsWorker_krv(ci, hir, cursor);
}
u32 scmDX11DclGsInstanceWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    return scmDX10DclTempsWorker_krv(ci, hir, cursor);
}

// Starts the hull shader's declarations phase and decides from its register need how its instances
// are spread. The control-point count and the output maxima must already be known, as they are
// read here.
u32 scmHsDclPhaseWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor) {
    (void)cursor;
    SCM_SHADER_INFO_KRV* sh = hir->shader;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr)
        return 0;
    s->hsPhase = 1;
    const u32 cp = (sh->hsInfo >> 6) & 0x3Fu;
    const u32 v = s->hsCpOutputMax, w = s->hsPcOutputMax;
    // Both divisions round up to whole four-component registers, and v and w are highest indices,
    // hence the extra one. With 3 control points, v = 3 and w = 7 this is 4 * 1 + 2 = 6 registers.
    const u32 perInstance = (v + 1) * ((cp + 3) / 4) + (w + 4) / 4;
    sh->hsRegsPerInstance = perInstance;
    // With 6 registers per instance 48 fit, enough for 32 lanes, so one per pass. With 42
    // registers only 6 fit, below 32 / 4 = 8, which selects MODE6 and 16. A result from 8 to 31
    // selects MODE5 and 4.
    const u32 fit = 288 / perInstance;
    const u32 lanes = 1u << (ci->laneShift & 31u);
    // Clears all three mode bits first, so no mode chosen earlier remains beside the new one.
    sh->hsInfo &= ~(SCM_HSI_MODE4 | SCM_HSI_MODE5 | SCM_HSI_MODE6);
    if (fit < lanes / 4) {
        sh->hsInfo |= SCM_HSI_MODE6;
        s->instancesPerPass = 16;
    } else if (fit < lanes) {
        sh->hsInfo |= SCM_HSI_MODE5;
        s->instancesPerPass = 4;
    } else {
        s->instancesPerPass = 1;
    }
    // The fork and join counts start from zero again with each declarations phase.
    s->forkInstanceCount = 0;
    s->joinInstanceCount = 0;
    if (sh->hsInfo & (SCM_HSI_MODE5 | SCM_HSI_MODE6))
        sh->shaderFlagsHi |= SCM_SHF_HI_HS_FOLDED;
    return 1;
}
