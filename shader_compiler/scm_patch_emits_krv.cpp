// Patches of the output emits before the rasteriser: the emits of a vertex
// shader renumbered to the next stage's packed input order, and the outputs a
// hull or domain shader drops.
#include "scm_patch.h"
#include "vog_format.h"

namespace {

inline u32 emitGroup(u64 w) { return static_cast<u32>((w >> 22) & 0x1Fu); }
inline u64 setEmitGroup(u64 w, u32 g) { return (w & ~(0x1Full << 22)) | (static_cast<u64>(g & 0x1Fu) << 22); }

bool channelUsed(const INPUT_MAPPING_KRV& m, u32 g, u32 c) { return (m.entry[g][c].flags & SCM_IOF_USED) != 0; }

}  // namespace

// Emit packing: for each group the next stage reads, in ascending order, the
// emits of its used channels name the group's packed number.
i32 scmAddEmitPackingToVS_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                              i32 rowCode) {
    (void)rowCode;
    u32 inputs;
    if (args->gsInfo != nullptr)
        inputs = args->gsInfo->inputMap.directReadMask;
    else if (args->psInfo != nullptr && args->psInfo->instance != nullptr)
        inputs = args->psInfo->instance->inputMap.directReadMask;
    else
        return 0;   // no next stage bound: the emits stay as they are
    const INPUT_MAPPING_KRV& out = info->instance->outputMap;
    u64* code = scmPatchCode_krv(pi);
    u64* end = code + pi->wordCount;
    u64* cursor = code;
    u32 p = 0;
    for (u32 k = 0; k < 32 && cursor != nullptr; ++k) {
        if ((inputs & (1u << k)) == 0)
            continue;
        if (out.directReadMask & (1u << k)) {
            for (u32 c = 0; c < 4 && cursor != nullptr;) {
                if (!channelUsed(out, k, c)) {
                    ++c;
                    continue;
                }
                cursor = scmGetNextEmit_krv(cursor, end);
                if (cursor == nullptr)
                    break;
                *cursor = setEmitGroup(*cursor, p);
                c += static_cast<u32>((*cursor >> 60) & 3u) + 1u;
                ++cursor;
            }
        }
        ++p;
    }
    return 0;
}

namespace {

// Closes up the words marked in removed[] (the save area), moving every
// branch value once; removedCount of them.
void closeUp(PATCH_INFO_KRV* pi, u64* code, const u64* removed, u32 removedCount) {
    const u32 n = pi->wordCount;
    if (removedCount == 0)
        return;
    if (pi->branches != nullptr) {
        scmInitUpdatedFlagForBranch(pi);
        scmUpdateBranchInfo_krv(pi, n, n + 1u, 0u - removedCount);   // branches to the end follow it
    }
    u32 j = 0;
    for (u32 i = 0; i < n; ++i) {
        if (removed[i] != 0)
            continue;
        if (pi->branches != nullptr && j != i)
            scmUpdateBranchInfo_krv(pi, i, i + 1u, j - i);
        code[j++] = code[i];
    }
    pi->wordCount = j;
}

// The emit-class opcodes: 0x1800 + j for j in {0, 1, 5, 6, 7, 10, 11, 12, 13}.
bool isEmitClass(u32 op) { return (op & ~0x1Fu) == 0x1800u && ((0x3CE3u >> (op & 0x1Fu)) & 1u) != 0; }

bool readsForwarded(u64 w) {
    u32 reg = static_cast<u32>(w & 0xFFu), kind = static_cast<u32>((w >> 8) & 3u);
    return (kind == 2 && (reg == 32 || reg == 37)) || (w & 0x3FFu) == 0x224u;
}

}  // namespace

// Output removal of vertex shaders: the emits of the groups the next stage
// does not read go, the later groups close up, and the last kept emit ends
// the output. A dropped emit that reads a value forwarded inside a
// combination keeps the value in a free register.
i32 scmAddEmitRemovalToVS_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                              i32 rowCode) {
    (void)rowCode;
    info->infoFlags &= static_cast<u8>(~SCM_INF_PASS_THROUGH);
    INPUT_MAPPING_KRV& out = info->instance->outputMap;
    i32 newIndex[32];
    u32 droppedBelow = 0;
    for (u32 k = 0; k < 32; ++k) {
        if (pi->linkRemoveMask & (1u << k)) {
            out.directReadMask &= ~(1u << k);
            for (u32 c = 0; c < 4; ++c)
                out.entry[k][c].flags &= static_cast<u8>(~SCM_IOF_USED);
            newIndex[k] = -1;
            ++droppedBelow;
        } else {
            newIndex[k] = static_cast<i32>(k - droppedBelow);
        }
    }
    u64* code = scmPatchCode_krv(pi);
    u64* removed = scmPatchSave_krv(pi);
    const u32 n = pi->wordCount;
    for (u32 i = 0; i < n; ++i)
        removed[i] = 0;
    u32 removedCount = 0;
    bool freeGroup = false;
    i32 lastKept = -1;
    for (u32 i = 0; i < n; ++i) {
        u64 w = code[i];
        if (!isEmitClass(scmEuOpcodeOf(w)))
            continue;
        u32 g = static_cast<u32>((w >> 22) & 0x1Fu);
        if (newIndex[g] >= 0) {
            code[i] = (w & ~(0x1Full << 22)) | (static_cast<u64>(newIndex[g]) << 22);
            lastKept = static_cast<i32>(i);
            continue;
        }
        bool combined = (w >> 63) != 0 || (i > 0 && (code[i - 1] >> 63) != 0);
        u64 repeat = w & (3ull << 60);
        if (!(readsForwarded(w) && combined)) {
            if (i > 0)
                code[i - 1] &= ~(3ull << 62);
            if (((w >> 8) & 3u) == 0) {
                u64 reg = w & 0xFFu;
                code[i] = SCM_EU_FMOV_WORD | reg | (reg << 40) | repeat;
            } else {
                removed[i] = 1;
                ++removedCount;
            }
            continue;
        }
        if (args->compilerInfo->hwVariant != SCM_HW_VARIANT_PLAIN) {
            // The group is taken apart: the move it leaves in the emit's slot
            // stays, or the emit now reads a register and goes as a plain one.
            u32 used = 0;
            if (scmBreakEmitSampleCombine_krv(code, code + i, pi->baseRegCount, &used) == 0) {
                u64 reg = code[i] & 0xFFu;
                code[i] = SCM_EU_FMOV_WORD | reg | (reg << 40) | repeat;
            }
            freeGroup = freeGroup || used != 0;
            continue;
        }
        // Walk back through the combination to the writer of the forwarded value.
        u32 reg = static_cast<u32>(w & 0xFFu);
        if ((w & 0x3FFu) == 0x224u)
            reg = 36;
        if (reg == 37) {
            for (u32 b = i; b-- > 0 && (code[b] >> 63) != 0;) {
                u64 x = code[b];
                u32 dreg = static_cast<u32>((x >> 40) & 0xFFu), dkind = static_cast<u32>((x >> 48) & 3u);
                if (scmEuHasDest_krv(scmEuOpcodeOf(x)) && dkind == 2 && (dreg == 32 || dreg == 37)) {
                    code[b] = (x & ~(0xFFull << 40)) | (32ull << 40);
                    break;
                }
            }
            reg = 32;
        }
        code[i] = (SCM_EU_FMOV_WORD & ~0x3FFull) | reg | (2ull << 8) | (static_cast<u64>(pi->baseRegCount & 0xFFu) << 40) |
                  repeat | (w & (3ull << 62));
        freeGroup = true;
    }
    if (lastKept >= 0)
        code[lastKept] |= 1ull << 17;
    if (freeGroup && pi->regCount < pi->baseRegCount + 4u)
        pi->regCount = pi->baseRegCount + 4u;
    closeUp(pi, code, removed, removedCount);
    return 0;
}

// Output removal of hull and domain shaders: the emits of the groups in
// dsRemoveMask go (a register source leaves a move onto itself in place, a
// predicate source leaves nothing), the later groups close up, and the last
// kept emit ends the output.
i32 scmAddEmitRemovalToDS_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                              i32 rowCode) {
    (void)args, (void)rowCode;
    INPUT_MAPPING_KRV& out = info->instance->outputMap;
    u64* code = scmPatchCode_krv(pi);
    const u32 n = pi->wordCount;
    u64* end = code + n;
    u64* cursor = code;
    u64* lastKept = nullptr;
    u32 dropped = 0;
    // Words to close up are marked in the save area and removed in one pass
    // at the end, so each branch value moves once.
    u64* removed = scmPatchSave_krv(pi);
    for (u32 i = 0; i < n; ++i)
        removed[i] = 0;
    u32 removedCount = 0;
    const u32 used = out.directReadMask;
    for (u32 k = 0; k < 32; ++k) {
        if ((used & (1u << k)) == 0)
            continue;
        bool drop = (pi->dsRemoveMask & (1u << k)) != 0;
        for (u32 c = 0; c < 4; ++c) {
            if (!channelUsed(out, k, c))
                continue;
            cursor = cursor != nullptr ? scmGetNextEmit_krv(cursor, end) : nullptr;
            if (cursor == nullptr)
                break;
            u64* e = cursor++;
            if (!drop) {
                if (dropped != 0)
                    *e = setEmitGroup(*e, emitGroup(*e) - dropped);
                lastKept = e;
                continue;
            }
            if (*e & (1ull << 17)) {
                if (lastKept == nullptr) {
                    *e &= ~(1ull << 16);   // the only last emit: it stays, not valid
                    continue;
                }
                *lastKept |= 1ull << 17;
            }
            if (((*e >> 8) & 3u) == 2u) {
                removed[e - code] = 1;
                ++removedCount;
            } else {
                u64 reg = *e & 0xFFu;
                *e = (0x003000A6ull << 32) | (reg << 40) | 0x002F0000ull | reg;
            }
        }
        if (drop) {
            out.directReadMask &= ~(1u << k);
            for (u32 c = 0; c < 4; ++c)
                out.entry[k][c].flags &= static_cast<u8>(~SCM_IOF_USED);
            ++dropped;
        }
    }
    closeUp(pi, code, removed, removedCount);
    return 0;
}
