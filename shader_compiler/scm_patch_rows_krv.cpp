// The patch tables of the draw-time patcher and the rows that need no
// snippet: the input fix-up of pixel shaders and the rows that do nothing.
#include "scm_internal.h"
#include "scm_patch.h"
#include "vog_format.h"

// Patches one shader's code or its input and output description to fit the current draw state; the
// rows defined here return 0 on success and a nonzero code on failure. The pixel-shader fix-up
// edits words in place and records the chosen form in bit 2 of a channel's value, which
// scmNeedRedoIUCDivToPS_krv later compares with the current state. The geometry-shader row only
// copies the vertex shader's layout. The vertex-id row lengthens the code, so it must reserve room
// and move branches before it sets the new word count. The tables at the end select a row by its
// position.
#define PATCH_ROW_ARGS SCMARG_RECOMPILESHADER_KRV *args, SCM_SHADER_INFO_KRV *info, PATCH_INFO_KRV *pi, i32 rowCode

// ---------------------------------------------------------------------------
// Rows without code change.
// ---------------------------------------------------------------------------
static i32 scmAddLineStippleToPS_krv(PATCH_ROW_ARGS) {
    (void)args, (void)info, (void)pi, (void)rowCode;
    return 0;
}

static i32 scmAddConst2MovImmToVS_krv(PATCH_ROW_ARGS) {
    (void)args, (void)info, (void)pi, (void)rowCode;
    return 0;
}

static i32 scmAddEmitAdditionToVS_krv(PATCH_ROW_ARGS) {
    (void)args, (void)pi, (void)rowCode;
    // The code stays as it is; only the pass-through mark is dropped, and the other bits of
    // infoFlags keep their values.
    info->infoFlags &= static_cast<u8>(~SCM_INF_PASS_THROUGH);
    return 0;
}

// ---------------------------------------------------------------------------
// Input fix-up of pixel shaders: each interpolated input takes the divided or
// the plain form of its fix-up to match what the previous stage writes.
// ---------------------------------------------------------------------------
namespace {

INPUT_MAPPING_KRV* previousOutputs(SCMARG_RECOMPILESHADER_KRV* args) {
    // The last stage before the pixel shader wins: geometry, then domain, then vertex. If that
    // stage has no instance the result is null; an earlier stage is not tried instead.
    SCM_SHADER_INFO_KRV* prev = args->gsInfo != nullptr ? args->gsInfo
                                : args->dsInfo != nullptr ? args->dsInfo
                                                          : args->vsInfo;
    if (prev == nullptr || prev->instance == nullptr)
        return nullptr;
    return &prev->instance->outputMap;
}

// Rewrites one fix-up word into its plain form: a three-source word becomes
// FADD of sources 0 and 2, any other an FMOV of source 0.
u64 plainForm(u64 w) {
    // The word must still be in its divided form. The FADD made below has nonzero high opcode
    // bits, so a second pass would turn it into an FMOV and lose the other source.
    u32 op = scmEuOpcodeOf(w);
    const u64 opcodeBits = (0xFFull << 32) | (0x1Full << 50);
    // Zero high opcode bits mark a three-source word, whose third register sits where other words
    // keep their low opcode byte. Register, kind and modifiers are therefore read before the
    // fields are cleared, then moved from bits 32, 26 and 28 to bits 12, 20 and 22, the place of
    // source 1.
    if ((op >> 8) == 0) {
        u64 reg = (w >> 32) & 0xFFu, kind = (w >> 26) & 3u, mods = (w >> 28) & 3u;
        w &= ~(opcodeBits | (0xFFFull << 12) | (0xFull << 26));
        w |= (0x08ull << 50) | (reg << 12) | (kind << 20) | (mods << 22);
        return w;
    }
    // Source 1 becomes register 0xF0 of kind 2, which is the field value 0x2F0 that the texture
    // patches call kVoid.
    w &= ~(opcodeBits | (0xFFull << 12) | (3ull << 20));
    return w | (0x0Cull << 50) | (0x04ull << 32) | (0xF0ull << 12) | (2ull << 20);
}

}  // namespace

namespace {

// Shader models 1.0-1.3: a texture coordinate listed for point sprites keeps
// one channel divided.
bool spriteChannelCase(const STM_PS_STATEKEY_KRV* key, u32 version, const SCM_IO_CHANNEL_KRV* e) {
    u32 i = e->usageIndex;
    // Testing i < 8 first bounds the mask shifts here and keeps the shift of spriteChannels by 4 *
    // i, done by the callers, at 28 or less.
    return version <= 0xFFFF0103u && e->usage == SCM_USAGE_TEXCOORD && i < 8 && (key->spriteCoordMask & (1u << i)) &&
           !(key->spriteCoordSkip & (1u << i));
}

// Whether channel c of an interpolated input needs the divided form of its
// fix-up for the previous stage bound now. Without spriteCases, point-sprite
// coordinates count as not needing it.
bool dividedFormNeeded(const STM_PS_STATEKEY_KRV* key, u32 version, INPUT_MAPPING_KRV* prev,
                       const SCM_IO_CHANNEL_KRV* e, u32 c, bool spriteCases) {
    const bool sprites = spriteCases && (key->flags6 & SCM_PSK_SPRITECOORDS) != 0;
    const bool flat = ((key->word0 >> SCM_PSK_SHADEMODE_SHIFT) & 3u) == 1u;
    // Above this token the previous stage is not consulted: a channel is divided unless it is a
    // colour under flat shading.
    if (version > 0xFFFF03FFu)
        return !(flat && e->usage == SCM_USAGE_COLOR);
    u32 slot = 0, channel = 0;
    bool found = prev != nullptr && scmFindGroupAttribute_krv(prev, &slot, &channel, e->usage, e->usageIndex) != 0;
    // An input the previous stage does not write is divided only if it is a texture coordinate and
    // sprite coordinates are on.
    bool divided = found ? !(flat && e->usage == SCM_USAGE_COLOR) : sprites && e->usage == SCM_USAGE_TEXCOORD;
    // The nibble holds the channel number plus one: 3 keeps channel 2 divided and makes the others
    // plain. A nibble of 0 wraps to 0xFFFFFFFF and matches no channel.
    if (spriteCases && spriteChannelCase(key, version, e))
        divided = ((key->spriteChannels >> (4u * e->usageIndex)) & 15u) - 1u == c;
    return divided;
}

}  // namespace

// Expects code whose fix-ups are all still divided. The change goes one way, since plainForm
// discards a source, so returning to the divided form takes unpatched code.
static i32 scmAddIUCDivToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const STM_PS_STATEKEY_KRV* key = scmPatchPsKey_krv(args, inst);
    INPUT_MAPPING_KRV* prev = previousOutputs(args);
    u64* code = scmPatchCode_krv(pi);
    for (u32 g = 0; g < SCM_IO_SLOTS; ++g) {
        for (u32 c = 0; c < 4; ++c) {
            SCM_IO_CHANNEL_KRV* e = &inst->inputMap.entry[g][c];
            if ((e->value & 1u) == 0)
                continue;
            // Bit 2 is set first and cleared only after the listed words were made plain, so at
            // the end it tells which form the code holds.
            e->value |= 4u;
            bool divided = dividedFormNeeded(key, info->versionToken, prev, e, c, true);
            if (divided)
                continue;
            // A list that runs in a circle ends after as many entries as the code has words.
            u32 walked = 0;
            for (SCM_IO_ACCESS_KRV* a = e->listA; a != nullptr && walked <= pi->wordCount; a = a->next, ++walked) {
                // One word replaces one word, so the word numbers in the lists stay right and no
                // branch has to move.
                if (a->wordNumber < pi->wordCount)
                    code[a->wordNumber] = plainForm(code[a->wordNumber]);
            }
            e->value &= ~4u;
        }
    }
    return 0;
}

// Returns 1 at the first channel whose patched form no longer fits the bound stages and state, and
// changes nothing itself. Null arguments or a missing instance give 0.
u32 scmNeedRedoIUCDivToPS_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info) {
    if (args == nullptr || info == nullptr || info->instance == nullptr)
        return 0;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const STM_PS_STATEKEY_KRV* key = scmPatchPsKey_krv(args, inst);
    INPUT_MAPPING_KRV* prev = previousOutputs(args);
    for (u32 g = 0; g < SCM_IO_SLOTS; ++g) {
        for (u32 c = 0; c < 4; ++c) {
            const SCM_IO_CHANNEL_KRV* e = &inst->inputMap.entry[g][c];
            if ((e->value & 1u) != 0 && dividedFormNeeded(key, info->versionToken, prev, e, c, false) !=
                                            ((e->value & 4u) != 0))
                return 1;
            // This test does not look at bit 2: a used channel of a listed sprite coordinate that
            // is not the selected one is enough to ask for a redo.
            if ((e->flags & SCM_IOF_USED) && spriteChannelCase(key, info->versionToken, e) &&
                ((key->spriteChannels >> (4u * e->usageIndex)) & 15u) - 1u != c)
                return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The geometry-shader instance takes the vertex shader's output layout (no
// code change).
// ---------------------------------------------------------------------------
static i32 scmAddGBCPatchToGS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    if (args->vsInfo == nullptr || args->vsInfo->instance == nullptr) {
        OS_PRINT(1u, "scmAddGBCPatchToGS_krv: no vertex-shader instance to take the layout from @ %s L%d\n",
                 __func__, __LINE__);
        return SCM_E_PATCH;
    }
    const INPUT_MAPPING_KRV& from = args->vsInfo->instance->outputMap;
    INPUT_MAPPING_KRV& to = info->instance->outputMap;
    // Groups the vertex shader leaves unused are skipped and keep what the target held, yet those
    // below the highest used group still count in the sizes.
    i32 highest = -1;
    for (u32 g = 0; g < 32; ++g) {
        bool used = false;
        for (u32 c = 0; c < 4; ++c)
            used = used || (from.entry[g][c].flags & SCM_IOF_USED) != 0;
        if (!used)
            continue;
        for (u32 c = 0; c < 4; ++c) {
            to.entry[g][c] = from.entry[g][c];
            // Registers are renumbered by position, whatever the vertex shader used: channel 1 of
            // group 2 becomes register 9.
            to.entry[g][c].reg = static_cast<i32>(4u * g + c);
        }
        highest = static_cast<i32>(g);
    }
    // With highest = 4, usedSlots is 5, usedChannels rounds up to 8, and inputSize and outputSize
    // both become 2. With no used group highest stays -1 and all four are 0.
    u32 groups = static_cast<u32>(highest + 1);
    to.usedSlots = groups;
    to.usedChannels = (groups + 3u) & ~3u;
    to.directReadMask = from.directReadMask;
    to.rangeMin = from.rangeMin;
    to.rangeMax = from.rangeMax;
    to.maxSlot = from.maxSlot;
    for (u32 i = 0; i < SCM_SYSVALUE_RECORDS; ++i)
        to.sysValue[i] = from.sysValue[i];
    to.primitiveId = from.primitiveId;
    to.domainPoint = from.domainPoint;
    to.threadId = from.threadId;
    to.threadGroupId = from.threadGroupId;
    to.threadIdInGroup = from.threadIdInGroup;
    to.gsInstanceId = from.gsInstanceId;
    for (u32 i = 0; i < SCM_TC_RECORDS; ++i)
        to.tcRecords[i] = from.tcRecords[i];
    pi->inputSize = static_cast<u32>(highest + 4) / 4u;
    pi->outputSize = to.usedChannels / 4u;
    pi->lastOutputGroup = to.maxSlot;
    return 0;
}

// ---------------------------------------------------------------------------
// Vertex-id correction: after each load of the vertex id, the base of the
// draw (recompile constant 13) is added (stream rewrite).
// ---------------------------------------------------------------------------
namespace {

// A load with bit 63 set is combined with the word after it and is not matched, as the correction
// words would come between the two.
bool readsVertexId(u64 w) {
    return scmEuOpcodeOf(w) == 0x1104u && ((w >> 12) & 0xFFu) == 0 && ((w >> 22) & 3u) == 0 && (w & 0xFFu) == 0 &&
           (w >> 63) == 0;
}

const u64 kVidCorrect[2] = {0xC042240000413000ull, 0x0020008400224000ull};

}  // namespace

static i32 scmAddVIDCorrectToVS_krv(PATCH_ROW_ARGS) {
    (void)args, (void)rowCode;
    u32 loads = 0;
    for (u32 i = 0; i < pi->wordCount; ++i)
        loads += readsVertexId(scmPatchCode_krv(pi)[i]) ? 1u : 0u;
    if (loads == 0)
        return 0;
    // Each load gains exactly two words, so this is the full growth and the loop below needs no
    // further check.
    u32 r = scmPatchReserve_krv(info, pi, 2u * loads);
    if (r != 0)
        return static_cast<i32>(r);
    u64* code = scmPatchCode_krv(pi);
    u64* save = scmPatchSave_krv(pi);
    const u32 n = pi->wordCount;
    // The output index runs ahead of the input index after the first load, so reading from the
    // code itself would meet words already overwritten.
    for (u32 i = 0; i < n; ++i)
        save[i] = code[i];
    if (pi->branches != nullptr) {
        scmInitUpdatedFlagForBranch(pi);
        scmUpdateBranchInfo_krv(pi, n, n + 1u, 2u * loads);   // branches to the end follow it
    }
    u32 j = 0;
    for (u32 i = 0; i < n; ++i) {
        u64 w = save[i];
        // A word is moved before its correction is added, so a branch to the load still reaches
        // the load, and one to the next word lands behind the pair. For a load at word 2 of 5,
        // word 3 moves to 5 and the count ends at 7.
        if (pi->branches != nullptr && j != i)
            scmUpdateBranchInfo_krv(pi, i, i + 1u, j - i);
        code[j++] = w;
        if (!readsVertexId(w))
            continue;
        u64 reg = (w >> 40) & 0xFFu;
        // The low 16 bits, 0x3000 plus 13, name the constant; the second word then reads and
        // writes the register the load has just filled.
        code[j++] = (kVidCorrect[0] & ~0xFFFFull) | 0x300Du;
        code[j++] = (kVidCorrect[1] & ~((0xFFull << 40) | 0xFFull)) | (reg << 40) | reg;
    }
    pi->wordCount = j;
    return 0;
}

// The texture-wrap geometry shader (built with the other geometry shaders).
SCM_PATCH_ROW_DECL(scmAddD3DWrapToGS_krv);

// ---------------------------------------------------------------------------
// The tables, indexed by the mask bit.
// ---------------------------------------------------------------------------
const SCM_PFN_PATCH_ROW patchPsRecompile_krv[SCM_PS_PATCH_ROWS] = {
    scmAddIUCDivToPS_krv,           scmAddTextureColorKeyToPS_krv,   scmAddLineStippleToPS_krv,
    scmAddVideoNV12TilePatchToPS_krv, scmAddPolygonStippleToPS_krv,  scmAddCirclePointToPS_krv,
    scmAddCubeDivConvToShader_krv,  scmAddAlphaTestToPS_krv,         scmAddGammaCorrectionToPs_krv,
    scmAddFogComputationToPS_krv,   scmAddBitmapToPS_krv,            scmAddFetch4SupportToPS_krv,
    scmAddYUY2ConvToPS_krv,         scmAddDuplicateEmitClrToPS_krv,  scmAddAALineToPS_krv,
    scmAddRemoveEmitAlphaAndColorToPS_krv, scmAddNaNColorClampToPs_krv, scmAddTexPostConvToPS_krv,
    scmAddRTAlphaToOneToPS_krv,     scmAddRemoveTexToPS_krv,         scmAddDepthTexClampPatch_krv,
    scmAddNV12LSplitToPS_krv,       scmAddNV12TSplitToPS_krv,        scmAddTexSwizzleConv_krv,
};

// A row's position is its bit number, so the order is part of the interface with whoever builds
// the mask; the vertex-id correction, for example, is bit 9.
const SCM_PFN_PATCH_ROW patchVsRecompile_krv[SCM_VS_PATCH_ROWS] = {
    scmAddConst2MovImmToVS_krv,    scmAddEmitRemovalToVS_krv,  scmAddEmitAdditionToVS_krv,
    scmAddEdgeFlagToVS_krv,        scmAddEmitPackingToVS_krv,  scmAddCubeDivConvToShader_krv,
    scmAddFormatConvertToVS_krv,   scmAddUserClipToVS_krv,     scmAddEdgeFlagToVSDX9_krv,
    scmAddVIDCorrectToVS_krv,      scmAddDepthTexClampPatch_krv, scmAddTexSwizzleConv_krv,
};

// Bits 2 and 3 lead to the same row, so each needs its own entry to keep the later rows in place.
const SCM_PFN_PATCH_ROW patchGsRecompile_krv[SCM_GS_PATCH_ROWS] = {
    scmAddD3DWrapToGS_krv, scmAddAdjacencyPassthroughToGS_krv, scmAddDummyGS_krv,
    scmAddDummyGS_krv,     scmAddGBCPatchToGS_krv,             scmAddDepthTexClampPatch_krv,
};

const SCM_PFN_PATCH_ROW patchHsRecompile_krv[1] = {scmAddEmitRemovalToDS_krv};
const SCM_PFN_PATCH_ROW patchDsRecompile_krv[1] = {scmAddEmitRemovalToDS_krv};
