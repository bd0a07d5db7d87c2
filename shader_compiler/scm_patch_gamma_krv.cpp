// Colour-output patches made of plain moves and snippets: the sRGB
// conversion before the first colour emit (with the splice it is made with)
// and the NaN clamp of the final colour.
#include <cstring>

#include "scm_patch.h"
#include "vog_format.h"

namespace {

// For r, g and b (registers 0-2): c <= 0.0031308 ? 12.92 c : 1.055 c^(1/2.4) - 0.055,
// with predicates 1-3 set where c is above the threshold; scratch 4-7.
const u64 kGammaCorrection[26] = {
    0xC07C04003B4D2E1Cull, 0x002201060222F000ull, 0x8022020602004001ull, 0x0022030602004002ull,
    0x807C0400414EB852ull, 0x08A0000100220000ull, 0x807C05003F870A3Dull, 0x0920010100004001ull,
    0x09A0020100004002ull, 0x007C04003ED55555ull, 0x80B40702002F0000ull, 0x00A0000100004007ull,
    0x80B40703002F0000ull, 0x00A0000100005007ull, 0x81340702002F0001ull, 0x0120010100004007ull,
    0x81340703002F0001ull, 0x0120010100005007ull, 0x81B40702002F0002ull, 0x01A0020100004007ull,
    0x81B40703002F0002ull, 0x01A0020100005007ull, 0x807C0600BD6147AEull, 0x00A0000000220000ull,
    0x0120010000006001ull, 0x01A0020000006002ull,
};

}  // namespace

u32 scmPatchSpliceBefore_krv(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u32 anchor, const u64* snippet,
                             u32 length, u32 colorGroup) {
    u32 r = scmPatchReserve_krv(info, pi, length);
    if (r != 0)
        return r;
    u64* code = scmPatchCode_krv(pi);
    u64* save = scmPatchSave_krv(pi);
    const u32 n = pi->wordCount;
    if (anchor > n)
        anchor = n;
    memcpy(save, code + anchor, static_cast<size_t>(n - anchor) * 8u);
    if (anchor > 0)
        code[anchor - 1] &= ~(3ull << 62);
    u64* at = code + anchor;
    memcpy(at, snippet, static_cast<size_t>(length) * 8u);
    u32 scratch = pi->baseRegCount < 4u ? 4u : pi->baseRegCount;
    if (scratch != 4u)
        scmEuRegRename_krv(at, at + length, 4, 7, static_cast<i32>(scratch) - 4);
    if (colorGroup != 0)
        scmEuRegRename_krv(at, at + length, 0, 3, static_cast<i32>(colorGroup));
    memcpy(at + length, save, static_cast<size_t>(n - anchor) * 8u);
    if (pi->regCount < scratch + 4u)
        pi->regCount = scratch + 4u;
    if (pi->branches != nullptr) {
        // Branches to the anchor land on the snippet: every path runs it.
        scmInitUpdatedFlagForBranch(pi);
        for (u32 b = 0; b < pi->branchCount; ++b) {
            if (pi->branches[b].target == anchor)
                pi->branches[b].targetMoved = 1;
        }
        scmUpdateBranchInfo_krv(pi, anchor, n + 1u, length);
    }
    pi->wordCount = n + length;
    return 0;
}

i32 scmAddGammaCorrectionToPs_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                                  i32 rowCode) {
    (void)args, (void)rowCode;
    const u64* code = scmPatchCode_krv(pi);
    u32 anchor = pi->wordCount;
    for (u32 i = 0; i < pi->wordCount; ++i) {
        if (scmEuOpcodeOf(code[i]) == 0x1808u) {
            anchor = i;
            break;
        }
    }
    u32 group = anchor < pi->wordCount ? static_cast<u32>(code[anchor] & 0xFFu) : 0u;
    return static_cast<i32>(scmPatchSpliceBefore_krv(info, pi, anchor, kGammaCorrection, 26, group));
}

// NaN clamp: before the last colour emit every channel of its source is moved
// onto itself with a status update, then saturated under predicate 15. A
// source forwarded inside a combination is first taken into a free group.
i32 scmAddNaNColorClampToPs_krv(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi,
                                i32 rowCode) {
    (void)rowCode;
    auto isLastColour = [](u64 w) { return scmEuOpcodeOf(w) == 0x1808u && ((w >> 17) & 1u) != 0; };
    u32 emits = 0;
    for (u32 i = 0; i < pi->wordCount; ++i)
        emits += isLastColour(scmPatchCode_krv(pi)[i]) ? 1u : 0u;
    if (emits == 0)
        return 0;
    SCM_PATCH_STREAM_KRV s;
    u32 r = scmPatchStreamBegin_krv(info, pi, 9u * emits, &s);
    if (r != 0)
        return static_cast<i32>(r);
    const u32 free = (pi->regCount & ~3u) + 4u;
    u32 used = 0;
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        s.code[s.j] = w;
        if (!isLastColour(w)) {
            ++s.j;
            continue;
        }
        bool forwarded = scmEuReadsForwarded_krv(w) != 0;
        s.j += scmPatchFixForwardedSource_krv(args->compilerInfo->hwVariant, s.code, s.j, free, &used);
        if (forwarded && scmEuReadsForwarded_krv(s.code[s.j])) {
            // The break left the group's own register: read the group by its base.
            s.code[s.j] = scmEuReadReg_krv(s.code[s.j], free);
        }
        w = s.code[s.j];
        if (s.j > 0)
            s.code[s.j - 1] &= ~(3ull << 62);   // the moves come between the emit and its group
        u64 reg = w & 0xFFu;
        u64 kind = (w >> 8) & 3u;
        for (u64 c = 0; c < 4; ++c) {
            u64 src = kind == 0 ? ((reg & ~3ull) + c) & 0xFFu : reg;
            u64 move = (SCM_EU_FMOV_WORD & ~0x3FFull) | src | (kind << 8) | (src << 40) | (kind << 48);
            s.code[s.j++] = move | (1ull << 29);
            s.code[s.j++] = (move & ~(0xFFull << 48)) | (0xB0ull << 48) | (0x07ull << 56) | (1ull << 31) | (kind << 48);
        }
        s.code[s.j++] = w;
    }
    scmPatchStreamEnd_krv(&s);
    if (used != 0)
        pi->regCount = (pi->regCount & ~3u) + 8u;
    return 0;
}
