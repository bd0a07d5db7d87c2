// The sRGB conversion of the colour output (linear to sRGB before the first
// colour emit), and the splice it is made with.
#include <cstring>

#include "scm_patch.h"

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
        scmInitUpdatedFlagForBranch(pi);
        scmUpdateBranchInfo_krv(pi, anchor, n, length);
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
