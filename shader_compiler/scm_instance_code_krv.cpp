// The last steps of a compile: where the system values and special inputs
// and outputs ended up in each I/O mapping, and the instance code (the EU
// words and the mapping copies) in the state manager's shader record.

#include <cstring>

#include "scm_regmap.h"
#include "scm_stages.h"
#include "scm_stm_shader.h"

namespace {

// Usages beyond the record table are dropped. A second call for the same usage overwrites the
// slot, so when several slots carry one usage the last slot walked wins. Without withChannel, the
// record's channel keeps whatever it held before.
void note(INPUT_MAPPING_KRV* map, u32 usage, u32 slot, u32 channel, bool withChannel) {
    if (usage >= SCM_SYSVALUE_RECORDS)
        return;
    SCM_SYSVALUE_KRV& r = map->sysValue[usage];
    r.present = 1;
    r.slot = slot;
    if (withChannel)
        r.channel = channel;
}

// Records of the usages found in used slot s (the slot's mask bit set).
void noteSlot(INPUT_MAPPING_KRV* map, u32 s, const u32* usages, size_t count, const u32* slotOnly, size_t slotOnlyCount) {
    // The shift needs s below 32, which forUsedSlots guarantees by skipping higher slots.
    map->directReadMask |= 1u << s;
    for (size_t i = 0; i < count; ++i) {
        u32 c = 0;
        if (scmCheckForUsage_krv(map, s, usages[i], &c))
            note(map, usages[i], s, c, true);
    }
    for (size_t i = 0; i < slotOnlyCount; ++i) {
        u32 c = 0;
        if (scmCheckForUsage_krv(map, s, slotOnly[i], &c))
            note(map, slotOnly[i], s, c, false);
    }
}

// Walks the used slots of a mapping (the mask has room for 32).
template <class F>
void forUsedSlots(INPUT_MAPPING_KRV* map, F f) {
    // The search gets slot by address and can move it forward to the slot it found; the increment
    // at the end then steps past that slot, otherwise the same one would be found again.
    u32 slot = 0;
    while (slot < SCM_IO_SLOTS && scmGetNextIoUsed_krv(map, &slot)) {
        if (slot < 32)
            f(slot);
        ++slot;
    }
}

// Re-encodes three fields of the hull word and leaves the other bits alone. The two-bit field at
// 12 maps 0, 1, 2, 3 to 0, 2, 0, 1; the three-bit fields at 14 and 17 drop by one, with 0 wrapping
// to 7. For example 0x47000 (3, 1, 2) becomes 0x21000 (1, 0, 1). Applying it twice gives a
// different word, so it must run once per value.
u32 hullTessFields(u32 hs) {
    const u32 domain = (hs >> 12) & 3u;
    const u32 mapped = domain == 0 ? 0u : domain == 1 ? 2u : domain == 2 ? 0u : 1u;
    const u32 part = (((hs >> 14) & 7u) + 7u) & 7u;
    const u32 prim = (((hs >> 17) & 7u) + 7u) & 7u;
    hs &= ~((3u << 12) | (7u << 14) | (7u << 17));
    return hs | (mapped << 12) | (part << 14) | (prim << 17);
}

}  // namespace

// Returns 1 with the lowest matching used channel, or 0 for a null map, a slot out of range or no
// match. On 0 the caller's channel is left untouched, and channel may be null.
u32 scmCheckForUsage_krv(INPUT_MAPPING_KRV* map, u32 slot, u32 usage, u32* channel) {
    if (map == nullptr || slot >= SCM_IO_SLOTS)
        return 0;
    for (u32 c = 0; c < 4; ++c) {
        const SCM_IO_CHANNEL_KRV& e = map->entry[slot][c];
        if ((e.flags & SCM_IOF_USED) && e.usage == usage) {
            if (channel != nullptr)
                *channel = c;
            return 1;
        }
    }
    return 0;
}

// Fills the system value records from the finished mappings. It has to run before
// scmSetInstanceCode_krv, which copies the mappings and shaderFlags into the output record.
i32 scmSetUsageIOs_krv(SCM_SHADER_INFO_KRV* shader) {
    INPUT_MAPPING_KRV* in = &shader->inputMap;
    const u32 inUsages[] = {24, 25, 29, 26, 35};
    const u32 inSlotOnly[] = {0};
    forUsedSlots(in, [&](u32 s) {
        noteSlot(in, s, inUsages, 5, inSlotOnly, 1);
        u32 c = 0;
        // Usage 32 can appear in several channels of a slot, each with its own index, so the walk
        // goes on from the first match. Index 2 lands in record 70; an index whose record would
        // fall outside the table is skipped.
        if (scmCheckForUsage_krv(in, s, 32, &c)) {
            for (; c < 4; ++c) {
                const SCM_IO_CHANNEL_KRV& e = in->entry[s][c];
                if ((e.flags & SCM_IOF_USED) && e.usage == 32 && e.usageIndex < SCM_SYSVALUE_RECORDS - 68u)
                    note(in, 68u + e.usageIndex, s, c, true);
            }
        }
    });
    const u32 type = scmShaderType_krv(shader);
    if (type == SCM_TYPE_GEOMETRY && shader->compilerInfo != nullptr && shader->compilerInfo->chipGeneration > 11) {
        u32 lastSlot = 0, lastChan = 0;
        if (scmGetMaxIoUsed_krv(in, &lastSlot, &lastChan) && lastSlot > 0 && lastSlot < 32) {
            // Marks each slot from 0 to the last used one: lastSlot 3 gives (2 << 3) - 1 = 15,
            // slots 0 to 3.
            in->directReadMask |= (lastSlot == 31) ? 0xFFFFFFFFu : ((2u << lastSlot) - 1u);
            for (u32 s = 0; s < lastSlot; ++s) {
                bool any = false;
                for (u32 c = 0; c < 4; ++c)
                    any = any || (in->entry[s][c].flags & SCM_IOF_USED);
                // An empty slot below the last one gets its first channel marked used, so the
                // range has no gaps. The slot walk above is already over, so these fillers add no
                // system value records.
                if (!any) {
                    in->entry[s][0].flags |= SCM_IOF_USED;
                    in->entry[s][0].usage = 68;
                }
            }
        }
    }
    INPUT_MAPPING_KRV* out = &shader->outputMap;
    const u32 outUsages[] = {33, 12, 22, 23};
    const u32 outSlotOnly[] = {0, 4, 11, 34};
    forUsedSlots(out, [&](u32 s) { noteSlot(out, s, outUsages, 4, outSlotOnly, 4); });
    // Usage 4 raises both the shader flag bit and the special output flag, while usage 33 raises
    // just the latter.
    if (out->sysValue[4].present) {
        shader->shaderFlags |= 1u << 24;
        shader->specialOutputFlag = 1;
    }
    if (out->sysValue[33].present)
        shader->specialOutputFlag = 1;
    if (type == SCM_TYPE_HULL || type == SCM_TYPE_DOMAIN) {
        INPUT_MAPPING_KRV* pc = &shader->patchConstMap;
        const u32 tess[] = {38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49};
        forUsedSlots(pc, [&](u32 s) { noteSlot(pc, s, tess, 12, nullptr, 0); });
    }
    // The unordered-access usage words the state manager reads: the UAVs the
    // shader uses (loads, stores, size queries, atomics), none in the second
    // word, the UAVs an atomic uses.
    shader->uavUsage[0] = shader->uavSampledMask;
    shader->uavUsage[1] = 0;
    shader->uavUsage[2] = shader->uavAtomicMask;
    return SCM_OK;
}

// Needs an output record; a null ci falls back to the shader's own compiler info. If the
// allocation fails, the record's code pointer is cleared, so no stale pointer stays behind.
i32 scmSetInstanceCode_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader) {
    STM_SHADER_KRV* o = shader->outputShader;
    if (o == nullptr)
        return SCM_E_NOTSUPPORTED;
    if (ci == nullptr)
        ci = shader->compilerInfo;
    void* block = nullptr;
    // Eight bytes per EU word plus eight spare, so the request is never empty: 10 words ask for 88
    // bytes.
    if (scmAllocateCompilerMemory_krv(ci, shader->euWordCount * 8u + 8u, &block) != SCM_OK || block == nullptr) {
        o->code = nullptr;
        return SCM_E_OUTOFMEMORY;
    }
    u64* code = static_cast<u64*>(block);
    // Vertex shaders leave out their ILD instructions except on the plain hardware variant. A
    // shader without compiler info counts as not plain.
    const bool dropIld = scmShaderType_krv(shader) == SCM_TYPE_VERTEX &&
                         !(shader->compilerInfo != nullptr && shader->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN);
    u32 n = 0;
    for (u32 r = 0; r < shader->routineCount; ++r) {
        ROUTINE_KRV* rt = scmGetRoutine_krv(shader, r);
        if (rt == nullptr)
            continue;
        // The routines' lists are chained: each routine ends at its last instruction.
        for (MIR_INST_KRV* m = rt->firstMir; m != nullptr && n < shader->euWordCount; m = m->next) {
            if (!(dropIld && m->opcode == EU_OP_ILD))
                code[n++] = m->euWord;
            if (m == rt->lastMir)
                break;
        }
    }
    o->code = code;
    o->codeSize = shader->euWordCount * 8u;
    o->shaderInfo = shader;
    // The pixel stage hands over its input mapping, while the other stages listed hand over their
    // outputs.
    switch (scmShaderType_krv(shader)) {
    case SCM_TYPE_VERTEX:
        o->ioMap = shader->outputMap;
        o->vsFlags = shader->shaderFlags;
        break;
    case SCM_TYPE_GEOMETRY:
        o->gsIoMap = shader->outputMap;
        break;
    case SCM_TYPE_HULL:
    case SCM_TYPE_DOMAIN:
        o->ioMap = shader->outputMap;
        break;
    case SCM_TYPE_PIXEL:
        o->psIoMap = shader->inputMap;
        o->psFlags = shader->shaderFlags;
        // Two values share the word: 5 in the low half and 2 in the high half give 0x20005.
        o->psFlags2 = (u32)shader->gsMaxVertices | ((u32)shader->gsPrimBits << 16);
        break;
    default:
        break;
    }
    if (scmShaderType_krv(shader) == SCM_TYPE_HULL)
        shader->hsInfo = hullTessFields(shader->hsInfo);
    o->regCounts[STM_REGCOUNT_INPUTS] = shader->inputMap.usedChannels / 4u;
    o->regCounts[STM_REGCOUNT_OUTPUTS] = shader->outputMap.usedChannels / 4u;
    o->regCounts[STM_REGCOUNT_MAXSLOT] = shader->outputMap.maxSlot;
    // Scalar registers are rounded up to groups of four, so 9 gives 3 and 0 stays 0.
    o->regCounts[STM_REGCOUNT_TEMPS] = (shader->crfRegCount + 3u) / 4u;
    o->regCounts[STM_REGCOUNT_SAMPLER] = shader->maxSamplerIndex;
    return SCM_OK;
}
