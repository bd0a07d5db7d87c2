// The draw-time recompile driver: a stage's state key to a patch mask and a
// word estimate, and the patched copy of the compiled code in a new instance.
#include <cstring>

#include "scm_internal.h"
#include "scm_patch.h"
#include "vog_format.h"

// The format must be a string literal, because the macro joins it to its own prefix and suffix;
// the ## before __VA_ARGS__ drops the comma when a call passes no arguments.
#define PATCH_LOG(fmt, ...) OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

namespace {

constexpr u32 kOpenGlClient = 0x40000u;

u32 popcount(u32 v) { return static_cast<u32>(__builtin_popcount(v)); }

// ---------------------------------------------------------------------------
// Keys to masks.
// ---------------------------------------------------------------------------
u32 needPixel(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info) {
    const STM_PS_STATEKEY_KRV* in = args->psKeyIn;
    STM_PS_STATEKEY_KRV* out = args->psKeyOut;
    if (in == nullptr || out == nullptr) {
        PATCH_LOG("pixel-shader keys missing");
        return 0;
    }
    const SCM_COMPILERINFO_KRV* ci = args->compilerInfo;
    const u32 m = info->resourceMask & 0xFFFFu;
    // The estimate starts from the compiled length and grows by a fixed amount for certain rows.
    // With the line flag and one NV12 luma mask hit, 300 compiled words become 300 + 102 + 12 +
    // 2216 = 2630.
    u32 est = info->euWordCount, mask = 0;
    memmove(out, in, sizeof *out);
    out->rtWriteMask = 0xFF;
    if (in->word0 & SCM_PSK_AALINE) {
        mask |= 1u << 14;
        est += 102;
    }
    // Sampler states count only for slots the shader really uses. With m = 0x5 and a YUY2 mask of
    // 0x6, only 0x4 stays in the key and row 12 is requested; with a YUY2 mask of 0x2 nothing is
    // left and the row is not.
    if (m != 0) {
        out->yuy2Mask = in->yuy2Mask & m;
        if (out->yuy2Mask)
            mask |= 1u << 12;
        out->nv12LMask = in->nv12LMask & m;
        if (out->nv12LMask) {
            mask |= 1u << 21;
            est += 12;
        }
        out->nv12TMask = in->nv12TMask & m;
        if (out->nv12TMask) {
            mask |= 1u << 22;
            est += 12;
        }
        // A slot needs both the enable and the mask bit as well as being in use. The result is
        // folded into fetch4Mask, so the separate enable field carries nothing more and is zeroed
        // in the output key.
        u32 f = in->fetch4Enable & in->fetch4Mask & m;
        out->fetch4Mask = static_cast<u16>(f);
        out->fetch4Gather = static_cast<u16>(f & in->fetch4Gather);
        if (f)
            mask |= 1u << 11;
        out->fetch4Enable = 0;
        // The version token holds the major version in bits 8 to 15, so this limit admits pixel
        // shaders up to 2.x; for later ones the mask is cleared from the key.
        if (in->cubeDivMask != 0 && info->versionToken <= 0xFFFF02FFu) {
            out->cubeDivMask = in->cubeDivMask & m;
            mask |= 1u << 6;
        } else {
            out->cubeDivMask = 0;
        }
    } else {
        out->cubeDivMask = out->yuy2Mask = out->fetch4Mask = out->fetch4Gather = 0;
    }
    u32 colorKeyMask = (in->word0 >> SCM_PSK_COLORKEY_SHIFT) & 0xFFu;
    // Colour keying needs both a non-empty slot mask and the flag. If either is missing, both are
    // cleared in the output key, so a leftover half cannot make two otherwise equal keys differ.
    if (colorKeyMask != 0 && (in->flags6 & SCM_PSK_COLORKEY)) {
        mask |= 1u << 1;
    } else {
        out->word0 &= static_cast<u16>(~(0xFFu << SCM_PSK_COLORKEY_SHIFT));
        out->flags6 &= static_cast<u8>(~SCM_PSK_COLORKEY);
    }
    // Row 7 serves the plain hardware variant only. Whenever the row is not requested, the compare
    // function is dropped from the key because no patch would read it.
    if (ci->hwVariant == SCM_HW_VARIANT_PLAIN && (in->alphaFog & SCM_PSK_ALPHATEST))
        mask |= 1u << 7;
    else
        out->alphaFog &= static_cast<u8>(~SCM_PSK_ALPHAFUNC_MASK);
    if ((in->alphaFog & SCM_PSK_FOG_MASK) != 0 && ((info->versionToken >> 8) & 0xFFu) <= 2u)
        mask |= 1u << 9;
    if (in->alphaFog & SCM_PSK_GAMMA)
        mask |= 1u << 8;
    u32 rtMask = (in->word2 >> SCM_PSK_RTMASK_SHIFT) & 0xFFu;
    // Replaces only the eight render-target bits of word2 in the output key; the neighbouring bits
    // of that word stay as copied.
    auto setRtMask = [&](u32 v) {
        out->word2 = (out->word2 & ~(0xFFu << SCM_PSK_RTMASK_SHIFT)) | ((v & 0xFFu) << SCM_PSK_RTMASK_SHIFT);
    };
    if (ci->apiVersion == kOpenGlClient) {
        // A shader that writes target 0 alone, bound with further targets, keeps the full target
        // mask in the key for row 13. In the other cases only the bit of target 0 survives.
        if ((rtMask & 0xFEu) != 0 && info->rtWriteMask == 1)
            mask |= 1u << 13;
        else
            setRtMask(rtMask & 1u);
        if ((in->word6 >> SCM_PSK_RTALPHAONE_SHIFT) & 0xFFu)
            mask |= 1u << 18;
        if (in->word0 & SCM_PSK_POLYSTIPPLE)
            mask |= 1u << 4;
        if (in->word0 & SCM_PSK_POINTCIRCLE)
            mask |= 1u << 5;
        if (in->word2 & SCM_PSK_BITMAP)
            mask |= 1u << 10;
        if (in->texPostConvMask & m)
            mask |= 1u << 17;
    } else {
        // k is the set of targets that are bound, enabled for writing and written by the shader.
        // With 0x0F bound, all writes enabled and a shader mask of 0x05, k is 0x05 and equals the
        // shader's own mask, so the compiled outputs may stay if the keep flag is set too.
        u32 k = rtMask & in->rtWriteMask & info->rtWriteMask;
        bool keepAll = false;
        if ((in->flags6 & SCM_PSK_DUALOUTPUT) && info->rtWriteMask == 3) {
            keepAll = true;
        } else if (info->rtWriteMask == k && (in->flags6 & SCM_PSK_KEEPALPHAEMIT)) {
            keepAll = true;
            if (ci->hwVariant != SCM_HW_VARIANT_PLAIN)
                out->alphaFog &= static_cast<u8>(~SCM_PSK_ALPHATEST);
        }
        // When the compiled outputs are kept, the key gets the fixed target mask 0xFF and row 15
        // is not requested, so different bindings share one value here. Otherwise the key records
        // exactly k and row 15 is requested.
        if (keepAll) {
            setRtMask(0xFFu);
            out->flags6 = static_cast<u8>((out->flags6 | SCM_PSK_KEEPALPHAEMIT) & ~(SCM_PSK_OUTPUTS_CARRIED | SCM_PSK_DUALOUTPUT));
        } else {
            setRtMask(k);
            mask |= 1u << 15;
            if (k != 0)
                out->flags6 &= static_cast<u8>(~SCM_PSK_OUTPUTS_CARRIED);
        }
    }
    if (in->flags6 & SCM_PSK_NANCLAMP)
        mask |= 1u << 16;
    if (in->depthClampMask & m)
        mask |= 1u << 20;
    if (in->removeTex != 0)
        mask |= 1u << 19;
    if (in->flags7 & SCM_PSK_TEXSWIZZLE)
        mask |= 1u << 23;
    mask |= 1u;
    est += 2216;
    info->patchInfo.patchMask = mask;
    info->patchInfo.wordEstimate = est;
    return 1;
}

// The link check of a vertex shader against the geometry shader it feeds.
void linkCheck(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, const STM_SHADER_INSTANCE_KRV* compiled,
               u32* mask, u32* est) {
    // Both link masks are reset before the early returns, since patchInfo lives in the shader
    // record and would otherwise still hold the result for a previously bound geometry shader.
    PATCH_INFO_KRV* pi = &info->patchInfo;
    pi->linkAddMask = pi->linkRemoveMask = 0;
    if (args->gsInfo == nullptr || args->linkSuppress != 0) {
        args->vsKeyOut->nextStageInputs = 0;
        return;
    }
    const SCM_SHADER_INFO_KRV* gs = args->gsInfo;
    u32 inputs = gs->inputMap.directReadMask;
    args->vsKeyOut->nextStageInputs = inputs;
    if (gs->stageFlags != 0)
        return;
    u32 outputs = compiled->outputMap.directReadMask;
    // Example: outputs 0b0111 against inputs 0b1011 give only = 0b0100, which row 1 removes, and
    // added = 0b1000, which row 2 supplies at an estimated four words per group.
    u32 only = outputs & ~inputs, added = inputs & ~outputs;
    if (only) {
        pi->linkRemoveMask = only;
        *mask |= 1u << 1;
    }
    if (added) {
        pi->linkAddMask = added;
        *mask |= 1u << 2;
        *est += 4u * popcount(added);
    }
    // Inputs that are not one run from group 0 are packed.
    bool oneRunFromZero = (inputs & (inputs + 1u)) == 0;
    if (args->compilerInfo->chipGeneration <= 11 && inputs != 0 && !oneRunFromZero)
        *mask |= 1u << 4;
}

// Follows the same scheme as needPixel, but has no unconditional row: with no bit set it returns 0
// and leaves patchMask and wordEstimate as they were. The output key has been filled in by then,
// so it is usable for a lookup in either case.
u32 needVertex(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, const STM_SHADER_INSTANCE_KRV* compiled) {
    const STM_VS_STATEKEY_KRV* in = args->vsKeyIn;
    STM_VS_STATEKEY_KRV* out = args->vsKeyOut;
    if (in == nullptr || out == nullptr) {
        PATCH_LOG("vertex-shader keys missing");
        return 0;
    }
    const u32 m = info->resourceMask & 0xFFFFu;
    const u32 major = (info->versionToken >> 8) & 0xFFu;
    u32 est = info->euWordCount, mask = 0;
    memmove(out, in, sizeof *out);
    if ((in->cubeDivMask & m) != 0 && info->versionToken <= 0xFFFE02FFu) {
        out->cubeDivMask = in->cubeDivMask & m;
        mask |= 1u << 5;
    } else {
        out->cubeDivMask = 0;
    }
    if (in->depthClampMask & m)
        mask |= 1u << 10;
    if (in->flags1 & SCM_VSK_TEXSWIZZLE)
        mask |= 1u << 11;
    u32 planes = in->clip & SCM_VSK_CLIPPLANES;
    // Plane bits alone are not enough: clipping must be enabled, and bit 1 of the shader's stage
    // flags must be clear.
    bool clipOn = planes != 0 && (in->clip & SCM_VSK_CLIPENABLE) && (info->stageFlags & 2u) == 0;
    if (args->compilerInfo->apiVersion == kOpenGlClient) {
        // For this client the shader must also have written the clip source, and the off flag must
        // not be set. When the row is not needed the plane and enable bits leave the key, so
        // unused planes do not create new variants.
        if (clipOn && info->patchInfo.clipSourceWritten != 0 && (in->clip & SCM_VSK_CLIPOFF) == 0) {
            mask |= 1u << 7;
            // Twelve words are allowed for each enabled plane, so three planes add 36.
            est += 12u * popcount(planes);
        } else {
            out->clip &= static_cast<u8>(~(SCM_VSK_CLIPPLANES | SCM_VSK_CLIPENABLE));
        }
        if (in->flags1 & SCM_VSK_EDGEFLAG) {
            mask |= 1u << 3;
            out->flags1 |= SCM_VSK_EDGEFLAG;
            est += 2;
        }
        // One non-zero input format is enough to request row 6, which is a single bit however many
        // of the 16 inputs need conversion.
        for (u32 i = 0; i < 16; ++i) {
            if (in->inputFormat[i] != 0) {
                mask |= 1u << 6;
                break;
            }
        }
        if (in->flags1 & SCM_VSK_VIDCORRECT) {
            mask |= 1u << 9;
            out->flags1 |= SCM_VSK_VIDCORRECT;
            est += 2;
        }
        if (major >= 4)
            linkCheck(args, info, compiled, &mask, &est);
    } else if (major >= 4) {
        linkCheck(args, info, compiled, &mask, &est);
    } else {
        if (clipOn) {
            mask |= 1u << 7;
            est += 12u * popcount(planes);
        } else {
            out->clip &= static_cast<u8>(~(SCM_VSK_CLIPPLANES | SCM_VSK_CLIPENABLE));
        }
        if (in->flags1 & SCM_VSK_EDGEFLAG) {
            mask |= 1u << 8;
            out->flags1 |= SCM_VSK_EDGEFLAG;
            est += 2;
        }
    }
    est += 129;
    if (mask == 0)
        return 0;
    info->patchInfo.patchMask = mask;
    info->patchInfo.wordEstimate = est;
    return 1;
}

// Finds the geometry rows. The output key carries gsWord1 only when a row that depends on it is
// requested; it is zeroed first so that an irrelevant value does not separate keys.
u32 needGeometry(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info) {
    const STM_GS_STATEKEY_KRV* in = args->gsKeyIn;
    STM_GS_STATEKEY_KRV* out = args->gsKeyOut;
    if (in == nullptr || out == nullptr) {
        PATCH_LOG("geometry-shader keys missing");
        return 0;
    }
    u32 est = info->euWordCount, mask = 0;
    memmove(out, in, sizeof *out);
    out->gsWord1 = 0;
    // Wrapping matters only if the pixel shader behind this stage samples something. The estimate
    // is set to a fixed 839 words here rather than added to the compiled length.
    if (args->psInfo != nullptr && in->wrapFlags != 0 && (args->psInfo->resourceMask & 0xFFFFu) != 0) {
        mask |= 1u;
        out->gsWord1 = in->gsWord1;
        est = 839;
    }
    // Stage flag bits 3, 4 and 5 map to rows 1, 2 and 3, for example 1 << 5 gives row 3.
    for (u32 b = 3; b <= 5; ++b) {
        if (info->stageFlags & (1u << b)) {
            mask |= 1u << (b - 2);
            out->gsWord1 = in->gsWord1;
            est = 839;
        }
    }
    // Row 4 excludes rows 0 to 3 and is blocked by gbcOff. In a conflict the flag is cleared in
    // the shader record itself, so the change outlasts this call and later code reading stageFlags
    // sees it gone.
    if (info->stageFlags & (1u << 6)) {
        if (mask != 0 || in->gbcOff != 0) {
            info->stageFlags &= ~(1u << 6);
        } else {
            out->gsWord1 = in->gsWord1;
            mask = 1u << 4;
            if (in->depthClampMask & info->resourceMask) {
                mask |= 1u << 5;
                est += 128;
            }
            info->patchInfo.patchMask = mask;
            info->patchInfo.wordEstimate = est;
            return 1;
        }
    }
    if (in->depthClampMask & info->resourceMask) {
        mask |= 1u << 5;
        est += 128;
    }
    if (mask == 0)
        return 0;
    info->patchInfo.patchMask = mask;
    info->patchInfo.wordEstimate = est;
    return 1;
}

}  // namespace

// Decides whether the bound state needs a patched copy, and leaves the row mask in
// info->patchInfo, where the recompile loop reads it. A 0 means that no patch was requested or
// that the request was unusable; the log tells the two apart for missing arguments.
u32 scmNeedRecompile_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info) {
    if (args == nullptr || info == nullptr || args->compilerInfo == nullptr) {
        PATCH_LOG("no request or no shader");
        return 0;
    }
    switch (info->shaderType) {
    case SCM_TYPE_PS:
        return needPixel(args, info);
    case SCM_TYPE_VS:
        if (info->instance == nullptr) {
            PATCH_LOG("vertex shader without its compiled instance");
            return 0;
        }
        return needVertex(args, info, info->instance);
    case SCM_TYPE_GS:
        return needGeometry(args, info);
    // Hull shaders only pass their key through and request no patch here.
    case SCM_TYPE_HS:
        if (args->hsKeyIn != nullptr && args->hsKeyOut != nullptr)
            *args->hsKeyOut = *args->hsKeyIn;
        return 0;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Branch bookkeeping.
// ---------------------------------------------------------------------------
u32 scmCreateBranchListForPatch(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi) {
    pi->branches = nullptr;
    pi->branchCount = pi->branchCapacity = 0;
    if (info->branchCount == 0 || info->branchList == nullptr)
        return 0;
    // One more record than the compile kept: the main routine's new end branch.
    u32 capacity = info->branchCount + 1u;
    void* p = nullptr;
    if (scmAllocateCompilerMemory_krv(info->compilerInfo, capacity * static_cast<u32>(sizeof(PATCH_BRANCH_KRV)), &p) !=
        SCM_OK)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    pi->branches = static_cast<PATCH_BRANCH_KRV*>(p);
    memcpy(pi->branches, info->branchList, info->branchCount * sizeof(PATCH_BRANCH_KRV));
    pi->branchCount = info->branchCount;
    pi->branchCapacity = capacity;
    return 0;
}

// Must run before each patch step that reports moved stretches. The flags keep a record from
// moving twice: if [0,10) shifts by 5 and then [10,20) by 8, a branch at 7 lands on 12, inside the
// second stretch, and only its flag stops a further shift to 20.
void scmInitUpdatedFlagForBranch(PATCH_INFO_KRV* pi) {
    for (u32 i = 0; i < pi->branchCount; ++i)
        pi->branches[i].positionMoved = pi->branches[i].targetMoved = pi->branches[i].delayEndMoved = 0;
}

// Reports that the words [from, to) moved up by shift. Position, delay end and target carry
// separate flags because a branch and its target may lie in different stretches that are reported
// by different calls.
void scmUpdateBranchInfo_krv(PATCH_INFO_KRV* pi, u32 from, u32 to, u32 shift) {
    for (u32 i = 0; i < pi->branchCount; ++i) {
        PATCH_BRANCH_KRV& b = pi->branches[i];
        // The branch's index before this patch: its position (its compile-time
        // index only until a first patch has moved it).
        bool inStretch = from <= b.position && b.position < to;
        if (!b.positionMoved && inStretch) {
            b.position += shift;
            b.positionMoved = 1;
        }
        if (!b.delayEndMoved && inStretch) {
            b.delayEnd += shift;
            b.delayEndMoved = 1;
        }
        // A target at the end of the code follows the stretch that runs to the end.
        bool targetIn = (from <= b.target && b.target < to) || (from < to && b.target == to && to == pi->wordCount);
        if (!b.targetMoved && targetIn) {
            b.target += shift;
            b.targetMoved = 1;
        }
    }
}

// Writes the final distances into the instructions from the records, so it belongs after the last
// move. Distances are counted in words from the branch itself.
void scmUpdateBranchOffsetToEuCode(u64* code, PATCH_INFO_KRV* pi) {
    for (u32 i = 0; i < pi->branchCount; ++i) {
        const PATCH_BRANCH_KRV& b = pi->branches[i];
        if (b.position >= pi->wordCount)
            continue;   // a record that no longer names a word of the code
        u64& w = code[b.position];
        // Backward branches wrap to two's complement: position 100 and target 90 give 0xFFFFFFF6,
        // which the 18-bit field stores as 0x3FFF6.
        u32 offset = b.target - b.position;
        if (b.isJump) {
            w = (w & ~0xFFFFFFFFull) | offset;
        } else {
            // Branches other than jumps hold the distance in bits 12 to 29 and the distance to the
            // delay end in bits 40 to 44. Each field is cleared first so that bits of the old
            // value do not mix in.
            w = (w & ~(0x3FFFFull << 12)) | (static_cast<u64>(offset & 0x3FFFFu) << 12);
            w = (w & ~(0x1Full << 40)) | (static_cast<u64>((b.delayEnd - b.position) & 31u) << 40);
        }
    }
}

void scmSetCurrentPatchInfo_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                                u32 shaderType) {
    (void)args;
    (void)shaderType;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    inst->inputSize = pi->inputSize;
    inst->outputSize = pi->outputSize;
    inst->lastOutputGroup = pi->lastOutputGroup;
    // Registers are counted in groups of four, rounded up: 10 registers need 3 groups.
    inst->regGroups = (pi->regCount + 3u) / 4u;
    inst->maxSamplerSlot = info->maxSamplerIndex;
}

// ---------------------------------------------------------------------------
// Room.
// ---------------------------------------------------------------------------
u64* scmPatchCode_krv(PATCH_INFO_KRV* pi) { return pi->workBuffer + pi->workCapacity / 2u; }
u64* scmPatchSave_krv(PATCH_INFO_KRV* pi) { return pi->workBuffer; }

// A block of the caller's allocator, not cleared: every word the patcher reads
// it has written first.
static void* allocRaw(SCM_COMPILERINFO_KRV* ci, u32 bytes) {
    void* p = nullptr;
    if (ci == nullptr || ci->pfnAlloc == nullptr || bytes == 0 || ci->pfnAlloc(bytes, SCM_MEM_TAG, &p) != 0 ||
        p == nullptr) {
        scmNoteOutOfMemory_krv();
        return nullptr;
    }
    return p;
}

// Allocates both halves and moves any existing code over. The fields change only after the
// allocation has succeeded, so on failure the old buffer and its code remain valid and owned by
// pi.
static u32 allocWork(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u32 half) {
    // The limit keeps half * 16, two halves of 8-byte words, within 32 bits.
    if (half == 0 || half > (0x7FFFFFFFu / 16u))
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    void* p = allocRaw(info->compilerInfo, half * 16u);
    if (p == nullptr)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    u64* old = pi->workBuffer;
    u32 oldHalf = pi->workCapacity / 2u;
    pi->workBuffer = static_cast<u64*>(p);
    pi->workCapacity = 2u * half;
    if (old != nullptr) {
        // Only the code half is carried over; whatever a patch kept in the save half is lost when
        // the buffer grows.
        memcpy(scmPatchCode_krv(pi), old + oldHalf, static_cast<size_t>(oldHalf) * 8u);
        scmFreeCompilerMemory_krv(info->compilerInfo, old);
    }
    // The instance's code pointer aims into the work buffer while patching, so it has to follow
    // each move.
    if (info->instance != nullptr)
        info->instance->code = scmPatchCode_krv(pi);
    return 0;
}

// Makes room for the given number of extra words plus the end word, at least doubling when it has
// to grow. With 99 words in a half of 100, a request for 0 still fits exactly, while a request for
// 30 needs 130 and grows the half to 200. The sum is 64-bit so it cannot wrap.
u32 scmPatchReserve_krv(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u32 words) {
    u64 need = static_cast<u64>(pi->wordCount) + words + 1u;   // the end word comes last
    u32 half = pi->workCapacity / 2u;
    if (need <= half)
        return 0;
    u64 grown = static_cast<u64>(half) * 2u;
    if (grown < need)
        grown = need;
    if (grown > 0xFFFFFFFFull)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    return allocWork(info, pi, static_cast<u32>(grown));
}

// ---------------------------------------------------------------------------
// The recompile.
// ---------------------------------------------------------------------------
namespace {

// Carries over the stage-specific results of the compile that patch rows may then change in the
// new instance, leaving the compiled instance as it was. Edge-flag fields start cleared instead of
// copied.
void copyStageBlock(u32 type, const STM_SHADER_INSTANCE_KRV* from, STM_SHADER_INSTANCE_KRV* to) {
    switch (type) {
    case SCM_TYPE_PS:
        to->inputMap = from->inputMap;
        to->psFlags = from->psFlags;
        to->colorTargetMask = from->colorTargetMask;
        break;
    case SCM_TYPE_VS:
        to->outputsPatched = from->outputsPatched;
        to->outputWord = from->outputWord;
        to->outputMap = from->outputMap;
        to->edgeFlag.used = 0;
        break;
    case SCM_TYPE_GS:
        to->outputsPatched = from->outputsPatched;
        to->outputMap = from->outputMap;
        to->edgeFlag.used = 0;
        break;
    case SCM_TYPE_HS:
        to->outputMap = from->outputMap;
        break;
    case SCM_TYPE_DS:
        to->outputMap = from->outputMap;
        to->edgeFlag.group = 0;
        break;
    default:
        break;
    }
}

// Bit i of patchMask selects entry i of the returned table, so the row order must match the bits
// set by the key checks. An unknown type yields zero rows, which keeps the loop from touching the
// null table.
const SCM_PFN_PATCH_ROW* tableOf(u32 type, u32* rows) {
    switch (type) {
    case SCM_TYPE_PS: *rows = SCM_PS_PATCH_ROWS; return patchPsRecompile_krv;
    case SCM_TYPE_VS: *rows = SCM_VS_PATCH_ROWS; return patchVsRecompile_krv;
    case SCM_TYPE_GS: *rows = SCM_GS_PATCH_ROWS; return patchGsRecompile_krv;
    case SCM_TYPE_HS: *rows = 1; return patchHsRecompile_krv;
    case SCM_TYPE_DS: *rows = 1; return patchDsRecompile_krv;
    default: *rows = 0; return nullptr;
    }
}

// Frees through info->compilerInfo, so it must run while the callbacks that made the blocks are
// installed. Clearing the fields lets the failure paths and the next call run it again without a
// double free.
void releaseWork(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi) {
    scmFreeCompilerMemory_krv(info->compilerInfo, pi->branches);
    pi->branches = nullptr;
    pi->branchCount = pi->branchCapacity = 0;
    scmFreeCompilerMemory_krv(info->compilerInfo, pi->workBuffer);
    pi->workBuffer = nullptr;
    pi->workCapacity = 0;
}

// The main routine of multi-routine code ends with a B to the end of the code,
// where the patch code and the end word go; the branch list keeps it true.
void redirectMainEnd(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u64* code) {
    u32 at = info->mainEndIndex;
    u32 offset = (pi->wordCount - at) & 0x3FFFFu;
    code[at] = SCM_EU_B_WORD | (static_cast<u64>(offset) << 12);
    if (pi->branches == nullptr)
        return;
    PATCH_BRANCH_KRV* b = nullptr;
    // An existing record for this word is overwritten, since two records for one position would
    // both write its offset. Without one, the spare record that scmCreateBranchListForPatch
    // allocated is used.
    for (u32 i = 0; i < pi->branchCount; ++i) {
        if (pi->branches[i].position == at)
            b = &pi->branches[i];
    }
    if (b == nullptr && pi->branchCount < pi->branchCapacity)
        b = &pi->branches[pi->branchCount++];
    if (b == nullptr)
        return;
    *b = PATCH_BRANCH_KRV{at, pi->wordCount, at, at, 0, 0, 0, 0};
}

}  // namespace

namespace {
u32 recompile(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, STM_SHADER_INSTANCE_KRV* compiled);
}

// Builds the patched copy in args->newInstance, applying the rows in info->patchInfo.patchMask, so
// scmNeedRecompile_krv has to have set that mask for this state. On success info->instance is left
// on the new instance; on failure it points to the compiled one again.
u32 scmRecompile_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info) {
    if (args == nullptr || info == nullptr || args->compilerInfo == nullptr || args->newInstance == nullptr ||
        info->instance == nullptr) {
        PATCH_LOG("no request, shader, compiled instance or new instance");
        return static_cast<u32>(SCM_E_PATCH);
    }
    STM_SHADER_INSTANCE_KRV* compiled = info->instance;
    const u32 words = info->euWordCount;
    if (words == 0 || compiled->code == nullptr || static_cast<u64>(words) * 8u > compiled->codeSize) {
        PATCH_LOG("compiled code empty or smaller than its word count (%d words, %d bytes)", words,
                  compiled->codeSize);
        return static_cast<u32>(SCM_E_PATCH);
    }
    // redirectMainEnd writes at this index, so it must lie inside the code; single-routine shaders
    // never use it.
    if (info->routineCount > 1 && info->mainEndIndex >= words) {
        PATCH_LOG("main routine end %d outside the code", info->mainEndIndex);
        return static_cast<u32>(SCM_E_PATCH);
    }
    // Memory of this call comes through the request's callbacks.
    SCM_COMPILERINFO_KRV* keptInfo = info->compilerInfo;
    info->compilerInfo = args->compilerInfo;
    u32 result = recompile(args, info, compiled);
    // Restored on success and failure alike, so the shader record does not keep a pointer to the
    // request's compiler info.
    info->compilerInfo = keptInfo;
    return result;
}

namespace {

u32 recompile(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, STM_SHADER_INSTANCE_KRV* compiled) {
    STM_SHADER_INSTANCE_KRV* inst = args->newInstance;
    const u32 words = info->euWordCount;
    u32 rows = 0;
    const SCM_PFN_PATCH_ROW* table = tableOf(info->shaderType, &rows);
    PATCH_INFO_KRV* pi = &info->patchInfo;
    releaseWork(info, pi);   // nothing of an earlier call is reused
    copyStageBlock(info->shaderType, compiled, inst);
    inst->code = nullptr;
    inst->codeSize = 0;

    // Switched before the allocation because allocWork stores the work pointer in
    // info->instance->code; otherwise it would overwrite the compiled shader's pointer.
    info->instance = inst;
    u32 result = scmCreateBranchListForPatch(info, pi);
    u32 half = words + 1u;   // patches reserve what they add (scmPatchReserve_krv)
    if (result == 0)
        result = allocWork(info, pi, half);
    if (result != 0) {
        inst->code = nullptr;
        info->instance = compiled;
        releaseWork(info, pi);
        return result;
    }
    memcpy(inst->code, compiled->code, static_cast<size_t>(words) * 8u);

    pi->wordCount = words;
    // Rounded up to a whole group of four, so registers that patches add start on a group
    // boundary: 10 becomes 12.
    pi->regCount = pi->baseRegCount = (info->tempRegCount + 3u) & ~3u;
    pi->inputSize = info->inputMap.usedChannels / 4u;
    pi->outputSize = info->outputMap.usedChannels / 4u;
    pi->lastOutputGroup = info->outputMap.maxSlot;
    // The word count is at least 1 here, checked by scmRecompile_krv, so dropping the end word
    // cannot wrap. Multi-routine code keeps its full length, because its main end lies in the
    // middle and becomes a branch.
    if (info->routineCount <= 1)
        pi->wordCount -= 1;   // the compiled end word; a new one comes after the patches
    else
        redirectMainEnd(info, pi, inst->code);

    // Rows run in ascending order and stop at the first failure. Each row works on the code as the
    // earlier ones left it.
    for (u32 i = 0; i < rows && result == 0; ++i) {
        if ((pi->patchMask & (1u << i)) == 0)
            continue;
        // The row number travels in the upper half of the last argument, so row 3 is passed as
        // 0x30000.
        i32 r = table[i](args, info, pi, static_cast<i32>(i << 16));
        if (r < 0) {
            PATCH_LOG("patch row %d of shader type 0x%x failed (%d)", i, info->shaderType, r);
            result = r == SCM_E_OUTOFMEMORY ? static_cast<u32>(SCM_E_OUTOFMEMORY) : static_cast<u32>(SCM_E_PATCH);
        }
    }
    // Even when no row added anything, the end word needs its place.
    if (result == 0)
        result = scmPatchReserve_krv(info, pi, 0);
    void* final = nullptr;
    if (result == 0) {
        // Fetched after the reserve, which may have moved the buffer.
        u64* code = scmPatchCode_krv(pi);
        code[pi->wordCount++] = SCM_EU_END_WORD;
        if (pi->branches != nullptr)
            scmUpdateBranchOffsetToEuCode(code, pi);
        // The result gets its own block of exact size, with eight bytes more for the zeroed spare
        // word, which codeSize leaves out.
        final = allocRaw(info->compilerInfo, pi->wordCount * 8u + 8u);
        if (final == nullptr)
            result = static_cast<u32>(SCM_E_OUTOFMEMORY);
    }
    if (result != 0) {
        inst->code = nullptr;
        inst->codeSize = 0;
        info->instance = compiled;
        releaseWork(info, pi);
        return result;
    }
    memcpy(final, scmPatchCode_krv(pi), static_cast<size_t>(pi->wordCount) * 8u);
    static_cast<u64*>(final)[pi->wordCount] = 0;   // the spare word after the code
    // Replaces the pointer into the work buffer before releaseWork frees that buffer. The new
    // block now belongs to the instance and is not freed here.
    inst->code = static_cast<u64*>(final);
    inst->codeSize = pi->wordCount * 8u;
    scmSetCurrentPatchInfo_krv(args, info, pi, info->shaderType);
    releaseWork(info, pi);
    return 0;
}

}  // namespace
