// Pixel-shader output patches: the alpha test, fog, the kill prologues of
// polygon stipple, round points and bitmaps, the colour outputs repeated for
// every render target or dropped, and alpha forced to one.
#include <cstring>

#include "scm_internal.h"
#include "scm_patch.h"
#include "vog_format.h"

// Signature shared by the patches below. They return 0 both when the patch is applied and when
// there is nothing to do; a nonzero value is an error to pass on.
#define PATCH_ROW_ARGS SCMARG_RECOMPILESHADER_KRV *args, SCM_SHADER_INFO_KRV *info, PATCH_INFO_KRV *pi, i32 rowCode
#define PATCH_LOG(fmt, ...) OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

namespace {

constexpr u32 kOpenGlClient = 0x40000u;
constexpr u64 kEmitMaskPlain = 0x03E2F00580030207ull;
// Differs from the plain word in bit 44 alone.
constexpr u64 kEmitMaskW2 = 0x03E2E00580030207ull;
// These two bits tie a word to its neighbour in a combination. A patch that replaces or removes a
// word clears them on the word before it, which would otherwise be combined with whatever now
// follows.
constexpr u64 kCombineBits = 3ull << 62;
constexpr u32 kEmitClr = 0x1808u, kEmitAlpha = 0x1807u, kEmitMsk = 0x1805u;

inline u32 op(u64 w) { return scmEuOpcodeOf(w); }
inline u32 outputOf(u64 w) { return static_cast<u32>((w >> 22) & 0x1Fu); }
inline u64 withOutput(u64 w, u32 k) { return (w & ~(0x1Full << 22)) | (static_cast<u64>(k & 0x1Fu) << 22); }
// The first source is the low ten bits: the register number in bits 0 to 7 and the kind of operand
// in bits 8 and 9.
inline u64 withSrc0(u64 w, u32 field) { return (w & ~0x3FFull) | (field & 0x3FFu); }
inline u64 withLow32(u64 w, u32 v) { return (w & ~0xFFFFFFFFull) | v; }
inline bool plain(const SCMARG_RECOMPILESHADER_KRV* args) {
    return args->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN;
}
inline u64 emitMaskWord(const SCMARG_RECOMPILESHADER_KRV* args) { return plain(args) ? kEmitMaskPlain : kEmitMaskW2; }

// Renames a snippet's scratch registers [lo, hi] to the free registers from
// base (at least 4) and its registers 0-3 to the group colour (unless 0).
void renameSnippet(u64* at, u32 length, u32 hi, u32 base, u32 colour) {
    if (base < 4)
        base = 4;
    // The scratch registers have to move first. With colour 8 and base 16, renaming 0-3 first
    // would turn them into 8-11, and the scratch rename of 4-11 would then carry them on to 20-23.
    if (base != 4)
        scmEuRegRename_krv(at, at + length, 4, hi, static_cast<i32>(base) - 4);
    if (colour != 0)
        scmEuRegRename_krv(at, at + length, 0, 3, static_cast<i32>(colour & ~3u));
}

u32 scratchBase(const PATCH_INFO_KRV* pi) { return pi->baseRegCount < 4 ? 4u : pi->baseRegCount; }

// Only ever grows the count, so a patch with small needs cannot cut off registers the shader
// already uses.
void raiseRegs(PATCH_INFO_KRV* pi, u32 atLeast) {
    if (pi->regCount < atLeast)
        pi->regCount = atLeast;
}

// The compare result of a kill snippet goes through a free predicate when the
// shader uses the ones below its limit.
void freePredicate(const SCM_SHADER_INFO_KRV* info, u64* fcmp, u64* andWord) {
    // When the two values are equal, both words keep the predicate encoded in the snippet.
    if (info->maxPredReg == info->predRegLimit)
        return;
    // The compare's destination (bits 40-47) and the next word's second source (from bit 12) must
    // name the same predicate. With maxPredReg 2, p is 3 and the source field becomes 0x203.
    u32 p = (info->maxPredReg + 1u) & 0xFFu;
    *fcmp = (*fcmp & ~((0xFFull << 40) | (3ull << 48))) | (static_cast<u64>(p) << 40) | (2ull << 48);
    *andWord = (*andWord & ~(0x3FFull << 12)) | (static_cast<u64>(0x200u | p) << 12);
}

// ---------------------------------------------------------------------------
// Snippets.
// ---------------------------------------------------------------------------
const u64 kAlphaTestD3d[8] = {0x00300004802F0003ull, 0xC07E2F00437F0000ull, 0x002000010022F000ull,
                              0xC042240000413000ull, 0xC0322F010C2F0000ull, 0x802220060222422Full,
                              0x0022078F00220207ull, 0x03E2F00580030207ull};
// The alpha test patch finds its words by position: here the tested value goes into word 1 and the
// compare function into word 2, in the eight-word form into words 0 and 5. Moving a word means
// changing those indices too.
const u64 kAlphaTestOgl[5] = {0xC042240000413000ull, 0xC0322F04802F0003ull, 0x802220060222422Full,
                              0x0022078F00220207ull, 0x03E2F00580030207ull};
const u64 kAlphaTestFail[2] = {0x007E070000000000ull, 0x03E2F00580030207ull};

// killPrologue relies on the order of words in this and the next two snippets: the compare is word
// 11 here, 9 for circles and 13 for bitmaps, the word after it reads the predicate, and the last
// word is the emit mask.
const u64 kPolygonStipple[14] = {
    0x00500124001002F0ull, 0x00500024000002F0ull, 0x0040080000400000ull, 0x0020010000401008ull,
    0x007C06003D000000ull, 0x0020000100006000ull, 0x0020010100006001ull, 0x13BC02000F0FF000ull,
    0x007C0400BF000000ull, 0x1020020000304002ull, 0x007C000000000000ull, 0x0022010606000002ull,
    0x0022078F00201207ull, 0x03E2F00580030207ull};
const u64 kCirclePoint[12] = {
    0x00500001002F0001ull, 0x30500401002F0000ull, 0x00340200002F0000ull, 0x0020010100002005ull,
    0x0020000100002004ull, 0x13BC04000F0FF000ull, 0x007C0100BF000000ull, 0x1020040000301004ull,
    0x007C000000000000ull, 0x0022010606000004ull, 0x0022078F00201207ull, 0x03E2F00580030207ull};
const u64 kBitmap[16] = {
    0x00500124001002F0ull, 0x00500024000002F0ull, 0x0040080000400000ull, 0x0020010000401008ull,
    0xD042240000000000ull, 0x1020000000624000ull, 0x007C020000000000ull, 0x00300107C4780001ull,
    0x00300007C4780000ull, 0x23BC02100F0FF000ull, 0x007C0400BF000000ull, 0x1020020000304002ull,
    0x007C000000000000ull, 0x0022010606000002ull, 0x0022078F00201207ull, 0x03E2F00580030207ull};

// Fog blends, by fog mode 1-7.
const u64 kFogVertex[11] = {0x00500401002F0000ull, 0x80522001002F0000ull, 0x00340800002F0220ull,
                            0x8022200100008004ull, 0x00300404802F0220ull, 0xE042240000413002ull,
                            0xA0322004802F0000ull, 0x2020000000624220ull, 0xE042240000413002ull,
                            0x2000002408304000ull, 0x33E2F0080001F000ull};
const u64 kFogZExp[10] = {0x00500401002F0021ull, 0xE042240000413002ull, 0xA0322004802F0000ull,
                          0x2020000000220624ull, 0xC042240000413001ull, 0x8022200100224004ull,
                          0x00340803002F0220ull, 0xE042240000413002ull, 0x2000002408308000ull,
                          0x33E2F0080001F000ull};
const u64 kFogZExp2[11] = {0x00500401002F0021ull, 0xE042240000413002ull, 0xA0322004802F0000ull,
                           0x2020000000220624ull, 0xD042240000413001ull, 0x1020080100224304ull,
                           0x8022200100008009ull, 0x00340803002F0220ull, 0xE042240000413002ull,
                           0x2000002408308000ull, 0x33E2F0080001F000ull};
const u64 kFogZLinear[10] = {0x00500401002F0021ull, 0x1040080000413001ull, 0xE042240000413002ull,
                             0xA0322004802F0000ull, 0x2020000000220624ull, 0x8022200000008404ull,
                             0x0020080180220009ull, 0xE042240000413002ull, 0x2000002408308000ull,
                             0x33E2F0080001F000ull};
const u64 kFogWExp[11] = {0x80522001002F0021ull, 0x00340400002F0220ull, 0xE042240000413002ull,
                          0xA0322004802F0000ull, 0x2020000000220624ull, 0xC042240000413001ull,
                          0x8022200100224004ull, 0x00340803002F0220ull, 0xE042240000413002ull,
                          0x2000002408308000ull, 0x33E2F0080001F000ull};
const u64 kFogWExp2[12] = {0x80522001002F0021ull, 0x00340400002F0220ull, 0xE042240000413002ull,
                           0xA0322004802F0000ull, 0x2020000000220624ull, 0xD042240000413001ull,
                           0x1020080100224304ull, 0x8022200100008009ull, 0x00340803002F0220ull,
                           0xE042240000413002ull, 0x2000002408308000ull, 0x33E2F0080001F000ull};
const u64 kFogWLinear[11] = {0x80522001002F0021ull, 0x00340400002F0220ull, 0x1040080000413001ull,
                             0xE042240000413002ull, 0xA0322004802F0000ull, 0x2020000000220624ull,
                             0x8022200000008404ull, 0x0020080180220009ull, 0xE042240000413002ull,
                             0x2000002408308000ull, 0x33E2F0080001F000ull};

// The length counts 64-bit words, so copies use length * 8 bytes. The words are constant tables
// that nobody frees.
struct Snippet {
    const u64* words;
    u32 length;
};
// Indexed directly by the fog mode, with an empty entry for mode 0. The lengths are written by
// hand and have to follow the arrays.
const Snippet kFog[8] = {{nullptr, 0},    {kFogVertex, 11}, {kFogZExp, 10}, {kFogZExp2, 11},
                         {kFogZLinear, 10}, {kFogWExp, 11},   {kFogWExp2, 12}, {kFogWLinear, 11}};

}  // namespace

const u64* scmFogSnippet_krv(u32 mode, u32* length) {
    // Rejects values outside the table's eight entries, and mode 0 with them; the caller then gets
    // null and length 0.
    if (mode == 0 || mode > 7) {
        *length = 0;
        return nullptr;
    }
    *length = kFog[mode].length;
    return kFog[mode].words;
}

// ---------------------------------------------------------------------------
// Alpha test before the alpha emit.
// ---------------------------------------------------------------------------
i32 scmAddAlphaTestToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    // Value 7 needs no test and leaves the shader alone, 0 puts an unconditional snippet at the
    // front, and 1 to 6 insert a compare at the alpha emit.
    const u32 f = (scmPatchPsKey_krv(args, inst)->alphaFog & SCM_PSK_ALPHAFUNC_MASK) >> 1;
    if (f == 7)
        return 0;
    u64* code = scmPatchCode_krv(pi);
    const u32 n = pi->wordCount;
    // The scan stops at the first alpha emit, so m ends up as the last emit mask in front of it,
    // or the last one in the shader when there is no alpha emit. Both stay -1 when not found,
    // which matches no index later.
    i32 e = -1, m = -1;
    for (u32 i = 0; i < n && e < 0; ++i) {
        if (op(code[i]) == kEmitAlpha)
            e = static_cast<i32>(i);
        else if (op(code[i]) == kEmitMsk)
            m = static_cast<i32>(i);
    }
    if (e < 0 && f != 0)
        return 0;   // no alpha emit to test: the shader stays as it is
    inst->psFlags |= 2u;
    SCM_PATCH_STREAM_KRV s;
    // The longer snippet and the rebuilt emit make nine words in place of one; the rest is room
    // for words added when a forwarded source is fixed.
    u32 r = scmPatchStreamBegin_krv(info, pi, 12, &s);
    if (r != 0)
        return static_cast<i32>(r);
    // These two words go in before the first word of the shader, so this case works without an
    // alpha emit.
    if (f == 0) {
        s.code[s.j++] = kAlphaTestFail[0];
        s.code[s.j++] = emitMaskWord(args);
    }
    u32 used = 0;
    for (u32 i = 0; i < s.n; ++i) {
        // Called for each old word before anything is written for it, dropped words included,
        // while s.j is still the place where that word or its replacement begins.
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        if (static_cast<i32>(i) == m) {
            if (s.j > 0)
                s.code[s.j - 1] &= ~kCombineBits;
            continue;   // the old kill mask goes: the test's emit mask replaces it
        }
        if (f == 0 || static_cast<i32>(i) != e) {
            s.code[s.j++] = w;
            continue;
        }
        s.code[s.j] = w;
        // The alpha may be a value forwarded from the preceding word, which the inserted snippet
        // would cut off. The result is the number of words added in front, so s.j again points at
        // the emit, and its source must be read only after this call.
        s.j += scmPatchFixForwardedSource_krv(args->compilerInfo->hwVariant, s.code, s.j, scratchBase(pi) + 4u, &used);
        const u32 source = static_cast<u32>(s.code[s.j] & 0x3FFu);
        const bool ogl = args->compilerInfo->apiVersion == kOpenGlClient;
        const u64* snippet = ogl ? kAlphaTestOgl : kAlphaTestD3d;
        const u32 length = ogl ? 5u : 8u;
        u64* at = s.code + s.j;
        // This overwrites the emit just stored at s.j, which is why its source was saved first;
        // the emit is built again behind the snippet.
        memcpy(at, snippet, length * 8u);
        // Must come before the source is filled in. An alpha in register 1 would otherwise be
        // taken for scratch and renamed as well.
        scmEuRegRename_krv(at, at + length, 0, 2, static_cast<i32>(scratchBase(pi)));   // its scratch
        const u32 fmov = ogl ? 1u : 0u, fcmp = ogl ? 2u : 5u;
        at[fmov] = withSrc0(at[fmov], source);
        static const u32 kCompare[7] = {0, 4, 2, 6, 1, 5, 3};
        // The table reverses the three bits of the function: 1 (001) becomes 4 (100), 3 becomes 6,
        // while 2 and 5 stay the same. The result goes into bits 25 to 27.
        at[fcmp] = (at[fcmp] & ~(7ull << 25)) | (static_cast<u64>(kCompare[f]) << 25);
        freePredicate(info, &at[fcmp], &at[fcmp + 1]);
        at[length - 1] = emitMaskWord(args);
        s.j += length;
        s.code[s.j++] = withSrc0(0x03E2F00700031000ull, source);
    }
    scmPatchStreamEnd_krv(&s);
    // With a scratch base of 8 the count is raised to at least 12, or to 16 when the forwarded
    // source took a register of the next group.
    raiseRegs(pi, scratchBase(pi) + 4u + (used != 0 ? 4u : 0u));
    return 0;
}

// ---------------------------------------------------------------------------
// Kill prologues: polygon stipple, round points, bitmaps.
// ---------------------------------------------------------------------------
namespace {

enum class Kill { Stipple, Circle, Bitmap };

// Moves the whole shader up by the snippet's length and puts the snippet in front, so the kill is
// decided before any of the shader's own words run. Afterwards the snippet's input operands, the
// input mapping and the branch information are brought into line.
i32 killPrologue(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, Kill kind) {
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    // Snippet, length and compare index are chosen by three separate conditions that have to agree
    // for each kind.
    const u64* snippet = kind == Kill::Stipple ? kPolygonStipple : kind == Kill::Circle ? kCirclePoint : kBitmap;
    const u32 length = kind == Kill::Stipple ? 14u : kind == Kill::Circle ? 12u : 16u;
    const u32 fcmp = kind == Kill::Stipple ? 11u : kind == Kill::Circle ? 9u : 13u;
    i32 pointGroup = -1;
    if (kind == Kill::Circle) {
        // Looked up early so that a full mapping fails before the code is changed. The shift
        // further down alters registers but no flags, so the later add finds this same group.
        pointGroup = scmPatchFreeInputGroup_krv(&inst->inputMap);
        if (pointGroup < 0) {
            PATCH_LOG("no free input group for the point coordinate");
            return SCM_E_PATCH;
        }
    }
    u32 r = scmPatchReserve_krv(info, pi, length);
    if (r != 0)
        return static_cast<i32>(r);
    u64* code = scmPatchCode_krv(pi);
    const u32 n = pi->wordCount;
    // Source and destination overlap whenever the shader is longer than the snippet, so this has
    // to be memmove, and it has to run before the snippet is copied over the front.
    memmove(code + length, code, static_cast<size_t>(n) * 8u);
    memcpy(code, snippet, length * 8u);
    if (!plain(args))
        code[length - 1] = kEmitMaskW2;
    // Bits 2 and 4 record that an emit mask was already put in, for instance by the alpha test.
    // The new mask is then handed over for relinking; otherwise only the bit is set, 2 for stipple
    // and 4 for the other two.
    if (inst->psFlags & 6u)
        scmRelinkEmitMaskEucode(code, &code[length - 1], static_cast<i32>(length), 0);
    else
        inst->psFlags |= kind == Kill::Stipple ? 2u : 4u;
    freePredicate(info, &code[fcmp], &code[fcmp + 1]);
    if (kind == Kill::Circle) {
        INPUT_MAPPING_KRV* map = &inst->inputMap;
        // Starts behind the snippet, whose own input operands are written directly below. The
        // point coordinate then takes register 0, and an input that was there is now in register
        // 4.
        scmPatchShiftInputs_krv(map, code + length, n);
        scmPatchAddInput_krv(map, 55, 0, 0, 1u);
        inst->pointSprite = STM_OUTPUT_RECORD_KRV{1, static_cast<u32>(pointGroup), 0, 1};
        // Has to precede the position lookup, which may place a new input at inputSize * 4. Two
        // old groups now fill registers 4 to 11, and with a size of 3 the position lands at 12.
        pi->inputSize += 1;
        i32 pos = scmPatchPositionChannel0_krv(inst, pi);
        // Operands name groups of four registers, so position register 12 is written as 3. Word 1
        // reads group 0, the point coordinate.
        code[0] = (code[0] & ~0xFFull) | static_cast<u32>((pos / 4) & 0xFF);
        code[1] &= ~0xFFull;
        inst->psFlags |= (1u | 0x20u) << 16;
        // The snippet keeps its own register numbers, so the count only has to cover them.
        raiseRegs(pi, 8);
    } else {
        if (scmPatchPositionInput_krv(inst, pi) < 0) {
            PATCH_LOG("no free input group for the screen position");
            return SCM_E_PATCH;
        }
        if (kind == Kill::Stipple) {
            code[2] = withLow32(code[2], 0x00513004u);
        } else {
            code[2] = withLow32(code[2], 0x00613003u);
            code[4] = withLow32(code[4], 0x00413003u);
        }
        raiseRegs(pi, 12);
    }
    // All the old words have moved by length, and the branch information must follow. The count n
    // is still the old one here; wordCount is raised last.
    if (pi->branches != nullptr) {
        scmInitUpdatedFlagForBranch(pi);
        scmUpdateBranchInfo_krv(pi, 0, n + 1u, length);
    }
    pi->wordCount = n + length;
    return 0;
}

}  // namespace

i32 scmAddPolygonStippleToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    return killPrologue(args, info, pi, Kill::Stipple);
}
i32 scmAddCirclePointToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    return killPrologue(args, info, pi, Kill::Circle);
}
i32 scmAddBitmapToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    return killPrologue(args, info, pi, Kill::Bitmap);
}

// ---------------------------------------------------------------------------
// Fog: the colour of output 0 is blended towards the fog colour in place of
// its emits.
// ---------------------------------------------------------------------------
i32 scmAddFogComputationToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const u32 mode = (scmPatchPsKey_krv(args, inst)->alphaFog & SCM_PSK_FOG_MASK) >> SCM_PSK_FOG_SHIFT;
    if (mode == 0)
        return 0;
    const bool isPlain = plain(args);
    // On the plain variant the output field is not looked at and each colour emit qualifies;
    // elsewhere only those of output 0 do.
    auto collects = [&](u64 w) { return op(w) == kEmitClr && (isPlain || outputOf(w) == 0); };
    // The emits the blend replaces: the first ones of output 0 up to four
    // channels (fewer when the shader writes fewer: the blend takes the last).
    u64* code = scmPatchCode_krv(pi);
    u32 channels = 0;
    i32 last = -1;
    for (u32 i = 0; i < pi->wordCount && channels < 4; ++i) {
        if (collects(code[i])) {
            // Bits 60 and 61 hold the channel count minus one. Two emits with a field of 1 give
            // two channels each, reach four, and the second becomes last.
            channels += static_cast<u32>((code[i] >> 60) & 3u) + 1u;
            last = static_cast<i32>(i);
        }
    }
    if (last < 0)
        return 0;   // no colour output to blend
    INPUT_MAPPING_KRV* map = &inst->inputMap;
    u32 intpInput = 0;
    // Mode 1 reads a fog input of its own, modes 2 to 4 the full position input, and modes 5 to 7
    // only channel 0 of the position group.
    if (mode == 1) {
        // Checked before the shift, so failure leaves mapping and code unchanged and the add below
        // is sure to get a group.
        if (scmPatchFreeInputGroup_krv(map) < 0) {
            PATCH_LOG("no free input group for the fog input");
            return SCM_E_PATCH;
        }
        scmPatchShiftInputs_krv(map, code, pi->wordCount);
        i32 g = scmPatchAddInput_krv(map, 11, 0, 0, 1u);
        inst->fog = STM_OUTPUT_RECORD_KRV{1, static_cast<u32>(g), 0, 1};
        // Counts the fog input before the position is placed, so that a new position channel gets
        // a register behind the shifted inputs.
        pi->inputSize += 1;
        scmPatchPositionChannel0_krv(inst, pi);
        inst->psFlags |= (1u | 0x20u) << 16;
    } else if (mode <= 4) {
        i32 reg = scmPatchPositionInput_krv(inst, pi);
        if (reg < 0) {
            PATCH_LOG("no free input group for the position");
            return SCM_E_PATCH;
        }
        intpInput = static_cast<u32>(reg) / 4u;
        inst->psFlags |= (1u | 0x8u) << 16;
    } else {
        intpInput = static_cast<u32>(scmPatchPositionChannel0_krv(inst, pi)) / 4u;
        inst->psFlags |= (1u | 0x10u | 0x20u) << 16;
    }
    const Snippet& snip = kFog[mode];
    SCM_PATCH_STREAM_KRV s;
    // Opened after the input shift, so the saved words already carry the new operand numbers.
    u32 r = scmPatchStreamBegin_krv(info, pi, snip.length, &s);
    if (r != 0)
        return static_cast<i32>(r);
    bool done = false;
    i32 colour = -1;
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        if (done || !collects(w)) {
            s.code[s.j++] = w;
            continue;
        }
        if (colour < 0) {
            // The first collected emit names the colour group; clearing the low two bits turns
            // register 9 into 8.
            colour = static_cast<i32>(w & 0xFCu);
            if (s.j > 0)
                s.code[s.j - 1] &= ~kCombineBits;
        }
        // The blend waits for the last collected emit, since the channels of later emits may not
        // be computed before that point.
        if (static_cast<i32>(i) != last)
            continue;   // collected: the blend's own emit writes the colour
        u64* at = s.code + s.j;
        memcpy(at, snip.words, snip.length * 8u);
        renameSnippet(at, snip.length, 11, scratchBase(pi), static_cast<u32>(colour));
        for (u32 k = 0; k < snip.length; ++k) {
            u32 o = op(at[k]);
            // In modes 2 to 7, 0x21 in the low byte marks the operand to replace with the actual
            // input group. Mode 1 is left out because its fog input sits at group 0.
            if (mode != 1 && o >= 0x1400u && o <= 0x1441u && (at[k] & 0xFFu) == 0x21u)
                at[k] = (at[k] & ~0xFFull) | (intpInput & 0xFFu);
        }
        u64& emit = at[snip.length - 1];
        if (!isPlain) {
            emit = (emit & ~(0xFull << 12)) | (1ull << 12);
            u32 targets = inst->colorTargetMask;
            // True for exactly one target: mask 0100 passes, 0101 does not, and an empty mask
            // leaves bit 31 clear. The mask is whatever the render target patches below last
            // stored.
            if (targets != 0 && (targets & (targets - 1u)) == 0)
                emit |= 1ull << 31;
        }
        emit |= 1ull << 17;
        s.j += snip.length;
        done = true;
    }
    scmPatchStreamEnd_krv(&s);
    raiseRegs(pi, scratchBase(pi) + 8u);
    return 0;
}

// ---------------------------------------------------------------------------
// Output 0 repeated for every bound render target.
// ---------------------------------------------------------------------------
i32 scmAddDuplicateEmitClrToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const u32 targets = (scmPatchPsKey_krv(args, inst)->word2 >> SCM_PSK_RTMASK_SHIFT) & 0xFFu;
    // Stored before the early return, so other patches see the mask even when nothing is
    // duplicated.
    inst->colorTargetMask = targets;
    if ((targets & (targets - 1u)) == 0)
        return 0;
    // Mask 1011 has three targets and needs two more emits; output 0 already serves the first.
    const u32 extra = static_cast<u32>(__builtin_popcount(targets)) - 1u;
    u32 emits = 0;
    for (u32 i = 0; i < pi->wordCount; ++i)
        emits += op(scmPatchCode_krv(pi)[i]) == kEmitClr ? 1u : 0u;
    SCM_PATCH_STREAM_KRV s;
    // One word for each extra emit, plus one for each colour emit, because an emit of output 0 can
    // grow to two words in the helper below.
    u32 r = scmPatchStreamBegin_krv(info, pi, extra + emits, &s);
    if (r != 0)
        return static_cast<i32>(r);
    // The helper collects the colour in registers starting at the old count, and the extra emits
    // read it from there.
    const u32 free = pi->regCount;
    u32 dstCount = 0, srcCount = 0;
    scmGetColorOutputFromEmitSrc(pi, s.code, s.save, 0, free, &dstCount, &srcCount);
    // The helper has already written these words. This loop only replays its growth, two words for
    // an emit of output 0 and one otherwise, to report the right position of each old word;
    // dstCount then sets the actual end.
    for (u32 i = 0; i < srcCount; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        s.j += op(s.save[i]) == kEmitClr && outputOf(s.save[i]) == 0 ? 2u : 1u;
    }
    s.j = dstCount;
    // The copies go right behind the part the helper rewrote, with the output number k in the
    // field at bit 22.
    for (u32 k = 1; k <= extra; ++k)
        s.code[s.j++] = withSrc0(0x33E2F00800011000ull, free) | (static_cast<u64>(k) << 22);
    for (u32 i = srcCount; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        s.code[s.j++] = s.save[i];
    }
    bool lastSeen = false;
    // Walks backwards so that the first colour emit met is the last in the code. Only that one may
    // carry bits 17 and 31; an emit that carried them before the copies were added loses them.
    for (u32 i = s.j; i-- > 0;) {
        if (op(s.code[i]) != kEmitClr)
            continue;
        if (!lastSeen)
            s.code[i] |= (1ull << 17) | (1ull << 31);
        else
            s.code[i] &= ~((1ull << 17) | (1ull << 31));
        lastSeen = true;
    }
    scmPatchStreamEnd_krv(&s);
    pi->regCount += 8;
    inst->outputsPatched = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Colour emits of render targets without writes dropped (in place).
// ---------------------------------------------------------------------------
i32 scmAddRemoveEmitAlphaAndColorToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const STM_PS_STATEKEY_KRV* key = scmPatchPsKey_krv(args, inst);
    // The dual output flag fixes the targets at 0 and 1, whatever mask the key holds.
    const u32 K = (key->flags6 & SCM_PSK_DUALOUTPUT) ? 3u : (key->word2 >> SCM_PSK_RTMASK_SHIFT) & 0xFFu;
    inst->colorTargetMask = K;
    // written turns an output number into its render target, and map turns a target into its place
    // among the bound ones. With write mask 0101 and K 0110, output 1 belongs to target 2 and is
    // renumbered to 1, while output 0 belongs to target 0, which is not bound.
    u32 written[8], writtenCount = 0, map[8], given = 0;
    for (u32 t = 0; t < 8; ++t) {
        if (info->rtWriteMask & (1u << t))
            written[writtenCount++] = t;
        map[t] = (K & (1u << t)) ? given++ : 0xFFu;
    }
    u64* code = scmPatchCode_krv(pi);
    const u32 n = pi->wordCount;
    u32 working = info->rtWriteMask;
    bool freeGroup = false;
    // First register of the group after the one regCount falls in: a count of 5 gives 8.
    const u32 free = (pi->regCount & ~3u) + 4u;
    for (u32 i = 0; i < n; ++i) {
        u64 w = code[i];
        if (op(w) == kEmitClr) {
            u32 t;
            if (plain(args)) {
                // Here the nth colour emit stands for the nth set bit of the write mask: with 0101
                // the first is target 0 and the second target 2. Zero is tested first because
                // __builtin_ctz is undefined for it.
                t = working != 0 ? static_cast<u32>(__builtin_ctz(working)) : 8u;
                working &= working - 1u;
                if (t < 8 && (K & (1u << t)))
                    continue;
            } else {
                u32 k = outputOf(w);
                t = k < writtenCount ? written[k] : 8u;
                if (t < 8 && map[t] != 0xFFu) {
                    code[i] = withOutput(w, map[t]);
                    continue;
                }
                // The final colour emit carries bit 17 and cannot just vanish, so it is pointed at
                // the last bound output with bit 16 cleared. K is nonzero here, which makes given
                // at least 1.
                if ((w & (1ull << 17)) && K != 0) {
                    code[i] = withOutput(w & ~(1ull << 16), given - 1u);
                    continue;
                }
                // With no bound target the final emit becomes the end of the program. An emit mask
                // right before it gives up bit 31, and the combination with the previous word is
                // dissolved.
                if (K == 0 && (w & (1ull << 31))) {
                    code[i] = SCM_EU_END_WORD;
                    if (i > 0) {
                        if (op(code[i - 1]) == kEmitMsk)
                            code[i - 1] &= ~(1ull << 31);
                        code[i - 1] &= ~kCombineBits;
                    }
                    continue;
                }
            }
            // A dropped emit is replaced by a move word, not removed, so no word changes its index
            // and branches need no update.
            code[i] = SCM_EU_FMOV_WORD;
            if (i > 0)
                code[i - 1] &= ~kCombineBits;
        } else if (op(w) == kEmitAlpha && (key->flags6 & SCM_PSK_KEEPALPHAEMIT) == 0) {
            // The alpha emit becomes a move of its source onto itself; a value
            // forwarded in a combination is taken by a move into a free register.
            bool combined = (w >> 63) || (i > 0 && (code[i - 1] >> 63));
            // A word belongs to a combination through its own top bit or through that of the word
            // before it.
            if (combined && scmEuReadsForwarded_krv(w)) {
                u32 src = plain(args) ? scmWalkBackForwarded_krv(code, i) : static_cast<u32>(w & 0x3FFu);
                // The combine bits and bits 60 and 61 are kept, because the new move stays a
                // member of the same combination.
                code[i] = scmEuMoveWord_krv(src, free, 0) | (w & (kCombineBits | (3ull << 60)));
                freeGroup = true;
            } else {
                u32 src = static_cast<u32>(w & 0x3FFu);
                u32 kind = (src >> 8) & 3u;
                code[i] = scmEuMoveWord_krv(src, src & 0xFFu, kind == 0 ? 0u : kind) | (w & (3ull << 60));
                if (i > 0)
                    code[i - 1] &= ~kCombineBits;
            }
        }
    }
    // Covers the extra group: a count of 5 put it at 8 to 11, and the count becomes 12.
    if (freeGroup)
        pi->regCount = (pi->regCount & ~3u) + 8u;
    return 0;
}

// ---------------------------------------------------------------------------
// Alpha 1.0 before the emits of the listed render targets.
// ---------------------------------------------------------------------------
i32 scmAddRTAlphaToOneToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const u32 listed = (scmPatchPsKey_krv(args, inst)->word6 >> SCM_PSK_RTALPHAONE_SHIFT) & 0xFFu;
    // The output is checked against 8 before the shift because the key lists only eight targets.
    auto qualifies = [&](u64 w) {
        return (op(w) == kEmitAlpha || op(w) == kEmitClr) && outputOf(w) < 8 && (listed & (1u << outputOf(w)));
    };
    u32 count = 0;
    for (u32 i = 0; i < pi->wordCount; ++i)
        count += qualifies(scmPatchCode_krv(pi)[i]) ? 1u : 0u;
    if (count == 0)
        return 0;
    SCM_PATCH_STREAM_KRV s;
    // Each emit needs one word for the alpha move and may need another to bring a forwarded source
    // into a register.
    u32 r = scmPatchStreamBegin_krv(info, pi, 2u * count, &s);
    if (r != 0)
        return static_cast<i32>(r);
    u32 used = 0;
    const u32 free = (pi->regCount & ~3u) + 4u;
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        s.code[s.j] = w;
        if (!qualifies(w)) {
            ++s.j;
            continue;
        }
        // The alpha move is about to separate the emit from the word before it, so a forwarded
        // source has to be in a register first. The emit is read again afterwards because its
        // source may have changed.
        s.j += scmPatchFixForwardedSource_krv(args->compilerInfo->hwVariant, s.code, s.j, free, &used);
        w = s.code[s.j];
        u32 reg = static_cast<u32>(w & 0xFFu);
        // An alpha emit reads the alpha register itself. A colour emit names a register of its
        // group, and alpha is the fourth one: 9 leads to 11.
        u32 alpha = op(w) == kEmitAlpha ? reg : ((reg & ~3u) + 3u) & 0xFFu;
        s.code[s.j++] = scmEuMoveWord_krv(0x281u, alpha, 0);
        s.code[s.j++] = w;
    }
    scmPatchStreamEnd_krv(&s);
    if (used != 0)
        pi->regCount = (pi->regCount & ~3u) + 8u;
    return 0;
}

// ---------------------------------------------------------------------------
// Antialiased lines: the coverage is computed first and scales the alpha.
// ---------------------------------------------------------------------------
namespace {

const u64 kAaLine[47] = {
    0x80500000002F0004ull, 0x0020050000281620ull, 0x80500C01002F0000ull, 0x20300104002F0280ull, 0x00500D01002F0001ull,
    0x00500E01002F0002ull, 0x00500F01002F0003ull, 0x8022200100000400ull, 0x0020040000000220ull, 0x00341100002F0005ull,
    0x0020100000004004ull, 0xC0322F8A46005002ull, 0x03E400000002122Full, 0x0030028440001002ull, 0x8022200000003003ull,
    0x0020040000281220ull, 0x00340700002F0004ull, 0x00341200002F0010ull, 0xB02220000030300Cull, 0x3020040180307220ull,
    0x0020030000287003ull, 0xB022200000404282ull, 0x3020080000E20282ull, 0x3020040608004282ull, 0x8022048A0A280006ull,
    0x0022038A0A280007ull, 0x8022028A0A280004ull, 0x0022018A0A280005ull, 0xB022200500300008ull, 0x30300404802F0220ull,
    0x3020080080700008ull, 0x3020040100004004ull, 0xB022200180312004ull, 0x3000082088008311ull, 0x3020040000408281ull,
    0x000807030800700Bull, 0x0008040208004008ull, 0x0008050108005009ull, 0x800A20040800600Aull, 0x0020060080220007ull,
    0x0020060000406281ull, 0x8022200080005004ull, 0x0000040600006620ull, 0xC020010000004001ull, 0x006400003FFDF200ull,
    0xC07E2F003E4CCCCDull, 0x00201B010000122Full};

}  // namespace

// Hands out the shared table as it stands; scmAddAALineToPS_krv makes its changes on its own copy
// in the stream.
const u64* scmAaLineSnippet_krv(u32* length) {
    *length = 47;
    return kAaLine;
}

i32 scmAddAALineToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const u32 major = (info->versionToken >> 8) & 0xFFu;
    // Selects how alpha is limited before the multiply: 1 for major versions up to 1, the key's
    // two bits for version 2, where 3 counts as 0, and 0 for later versions.
    u32 mode = 0;
    if (major <= 1) {
        mode = 1;
    } else if (major == 2) {
        mode = (scmPatchPsKey_krv(args, inst)->word0 >> 1) & 3u;
        if (mode != 1 && mode != 2)
            mode = 0;
    }
    inst->psFlags |= 1u << 16;
    // The old count anchors the new registers: rc + 1 and rc + 2 are scratch, rc + 3 holds the
    // coverage, and the group from rc + 4 takes a forwarded source.
    const u32 rc = pi->regCount;
    u64* code = scmPatchCode_krv(pi);
    i32 clr = -1, alpha = -1;
    // Stops at the first colour emit, so alpha is the last alpha emit before it, or -1, which
    // matches no word.
    for (u32 i = 0; i < pi->wordCount && clr < 0; ++i) {
        if (op(code[i]) == kEmitClr)
            clr = static_cast<i32>(i);
        else if (op(code[i]) == kEmitAlpha)
            alpha = static_cast<i32>(i);
    }
    SCM_PATCH_STREAM_KRV s;
    // Besides the 47 words, mode 2 turns the alpha emit into five and the colour emit gains one;
    // the rest is for a forwarded source.
    u32 r = scmPatchStreamBegin_krv(info, pi, 47u + 8u, &s);
    if (r != 0)
        return static_cast<i32>(r);
    memcpy(s.code, kAaLine, sizeof kAaLine);
    if (args->compilerInfo->apiVersion == kOpenGlClient) {
        s.code[11] = (s.code[11] & ~(0xFFull << 12)) | (1ull << 12);
        // 0x3F800000 is the bit pattern of the float 1.0.
        s.code[45] = withLow32(s.code[45], 0x3F800000u);
    }
    // The snippet numbers its inputs from 0, so they are moved behind those of the shader: with
    // inputSize 2, operand 1 becomes 3. The five new inputs are added to inputSize only at the
    // end, since this step needs the old value.
    for (u32 k = 0; k < 47 && pi->inputSize != 0; ++k) {
        if (op(s.code[k]) >= 0x1400u && op(s.code[k]) <= 0x1441u)
            s.code[k] = (s.code[k] & ~0xFFull) | ((s.code[k] + pi->inputSize) & 0xFFu);
    }
    // Sends the snippet's result to rc + 3, where the multiply and the move before the colour emit
    // expect the coverage.
    s.code[46] = (s.code[46] & ~(0xFFull << 40)) | (static_cast<u64>((rc + 3u) & 0xFFu) << 40);
    s.j = 47;
    u32 used = 0;
    auto reg = [](u32 v) { return v & 0xFFu; };
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        if (static_cast<i32>(i) == alpha) {
            s.code[s.j] = w;
            s.j += scmPatchFixForwardedSource_krv(args->compilerInfo->hwVariant, s.code, s.j, rc + 4u, &used);
            const u32 source = static_cast<u32>(s.code[s.j] & 0x3FFu);
            // Multiplies rc + 3 in place; the cases below put the limited or plain alpha into the
            // second source, from bit 12. The emit after them then reads the product from rc + 3.
            const u64 fmul = 0x0020000100000000ull | (static_cast<u64>(reg(rc + 3u)) << 40) | reg(rc + 3u);
            if (mode == 1) {
                s.code[s.j++] = scmEuMoveWord_krv(source, rc + 1u, 0) | (1ull << 31);
                s.code[s.j++] = fmul | (static_cast<u64>(reg(rc + 1u)) << 12);
            } else if (mode == 2) {
                s.code[s.j++] = SCM_EU_MOVIMM_WORD | (static_cast<u64>(reg(rc + 2u)) << 40) | 0x3F800000u;
                s.code[s.j++] = 0x0020000400000000ull | (static_cast<u64>(reg(rc + 1u)) << 40) | source |
                                (0x280ull << 12);   // not below 0.0
                s.code[s.j++] = 0x0020000500000000ull | (static_cast<u64>(reg(rc + 1u)) << 40) | reg(rc + 1u) |
                                (static_cast<u64>(reg(rc + 2u)) << 12);   // nor above 1.0
                s.code[s.j++] = fmul | (static_cast<u64>(reg(rc + 1u)) << 12);
            } else {
                s.code[s.j++] = fmul | (static_cast<u64>(source) << 12);
            }
            s.code[s.j++] = withSrc0(0x03E2F00700031000ull, reg(rc + 3u));
            continue;
        }
        if (static_cast<i32>(i) == clr) {
            if (s.j > 0)
                s.code[s.j - 1] &= ~kCombineBits;
            // The colour emit must carry the scaled alpha as well, so it goes into the fourth
            // register of its group: a low byte of 9 gives 8 + 3 = 11.
            s.code[s.j++] = scmEuMoveWord_krv(reg(rc + 3u), ((static_cast<u32>(w) & 0xFCu) + 3u) & 0xFFu, 0);
        }
        s.code[s.j++] = w;
    }
    scmPatchStreamEnd_krv(&s);
    pi->inputSize += 5;
    // The count never falls below 20, which the snippet's fixed registers require. An rc of 10
    // needs 14 and gets 20; an rc of 18 with used at 1 gets 26.
    u32 need = rc + 4u + 4u * used;
    pi->regCount = need < 20u ? 20u : need;
    return 0;
}
