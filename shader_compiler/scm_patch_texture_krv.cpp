// Pixel-shader texture patches (some shared with vertex and geometry
// shaders): formats the sampler cannot convert (YUY2, NV12, fetch4, post
// conversion, swizzles, depth compare), cube coordinates of old shader
// models, texture colour keys and the texture-less replacement shader.
#include <cstring>

#include "scm_internal.h"
#include "scm_patch.h"
#include "vog_format.h"

// Changes texture samples, or the words around them, to fit the texture state of the draw. Rows
// that may lengthen the code share one path: count the affected samples, begin a patch stream with
// an upper bound of added words, walk the saved words while writing to s.code at s.j, and end the
// stream. Each source word is announced with scmPatchStreamMoveWord_krv before it is written, so
// the reserve, the order of these calls and the index s.j must agree. Snippet builders return the
// number of words they wrote, and scratch registers lie above the shader's own. Two rows work
// without a stream: one edits words in place, the other replaces the whole program.
#define PATCH_ROW_ARGS SCMARG_RECOMPILESHADER_KRV *args, SCM_SHADER_INFO_KRV *info, PATCH_INFO_KRV *pi, i32 rowCode

namespace {

// Bit 63 joins a word with the one after it. Words must not be inserted between the two halves, so
// the rows either clear these bits or write the second half first.
constexpr u64 kCombineBits = 3ull << 62;
constexpr u64 kPredBits = 0x1Full << 55;   // predicate register and negate
constexpr u64 kEmitMaskPlain = 0x03E2F00580030207ull;
constexpr u64 kEmitMaskW2 = 0x03E2E00580030207ull;
constexpr u32 kVoid = 0x2F0u;

inline u32 op(u64 w) { return scmEuOpcodeOf(w); }
inline bool isSample(u64 w) { return op(w) >= 0xF00u && op(w) <= 0xFFFu; }
inline u32 texSlot(u64 w) { return static_cast<u32>((w >> 16) & 0xFFu); }
inline u32 samplerSlot(u64 w) { return static_cast<u32>((w >> 24) & 0x1Fu); }
inline u32 dst(u64 w) { return static_cast<u32>((w >> 40) & 0xFFu); }
inline u32 writeMask(u64 w) { return static_cast<u32>((w >> 12) & 0xFu); }
inline u32 repeatOf(u64 w) { return static_cast<u32>((w >> 60) & 3u); }
inline u64 setDst(u64 w, u32 r) { return (w & ~(0xFFull << 40)) | (static_cast<u64>(r & 0xFFu) << 40); }
inline u64 setDstKind(u64 w, u32 r, u32 kind) {
    return (setDst(w, r) & ~(3ull << 48)) | (static_cast<u64>(kind & 3u) << 48);
}
inline u64 setSrc0(u64 w, u32 r) { return (w & ~0xFFull) | (r & 0xFFu); }
inline u64 setSrc0Field(u64 w, u32 f) { return (w & ~0x3FFull) | (f & 0x3FFu); }
inline u64 setSrc1(u64 w, u32 r) { return (w & ~(0xFFull << 12)) | (static_cast<u64>(r & 0xFFu) << 12); }
inline u64 setSrc1Field(u64 w, u32 f) { return (w & ~(0x3FFull << 12)) | (static_cast<u64>(f & 0x3FFu) << 12); }
inline u64 setRepeat(u64 w, u32 r) { return (w & ~(3ull << 60)) | (static_cast<u64>(r & 3u) << 60); }
// The opcode is split: its low byte sits at bit 32 and its upper five bits at bit 50. 0xC8D is
// thus stored as 0x8D and 0x0C.
inline u64 setOpcode(u64 w, u32 o) {
    return (w & ~((0xFFull << 32) | (0x1Full << 50))) | (static_cast<u64>(o & 0xFFu) << 32) |
           (static_cast<u64>((o >> 8) & 0x1Fu) << 50);
}
// Channel c of the group of register r.
inline u32 channel(u32 r, u32 c) { return (r & ~3u) | ((r + c) & 3u); }
inline u64 movImm(u32 reg, u32 value) { return SCM_EU_MOVIMM_WORD | (static_cast<u64>(reg & 0xFFu) << 40) | value; }
// Slot fields can hold up to 255, so the bound is tested before the shift; slots from 32 up count
// as not listed.
inline bool listed(u32 mask, u32 slot) { return slot < 32 && (mask & (1u << slot)) != 0; }
inline void raiseRegs(PATCH_INFO_KRV* pi, u32 atLeast) {
    if (pi->regCount < atLeast)
        pi->regCount = atLeast;
}

// Used to size the reserve, so it must count at least the samples that the row's loop will change.
u32 countSamples(PATCH_INFO_KRV* pi, u32 mask) {
    const u64* code = scmPatchCode_krv(pi);
    u32 n = 0;
    for (u32 i = 0; i < pi->wordCount; ++i)
        n += isSample(code[i]) && listed(mask, texSlot(code[i])) ? 1u : 0u;
    return n;
}

// A key passed in with the arguments takes precedence over the one stored in the instance.
const STM_VS_STATEKEY_KRV* vsKey(const SCMARG_RECOMPILESHADER_KRV* args, const STM_SHADER_INSTANCE_KRV* inst) {
    return args->vsKeyOut != nullptr ? args->vsKeyOut : &inst->vsKey;
}
const STM_GS_STATEKEY_KRV* gsKey(const SCMARG_RECOMPILESHADER_KRV* args, const STM_SHADER_INSTANCE_KRV* inst) {
    return args->gsKeyOut != nullptr ? args->gsKeyOut : &inst->gsKey;
}

// The coordinate register of a sample at code[j] (already written there);
// a value forwarded inside a combination is taken into freeReg first (plain
// variant by the walk back and a move unless breakAlways, else by the break).
// The sample then lies at code[j + *placed].
u32 coordinateOf(u32 variant, bool breakAlways, u64* code, u32 j, u32 freeReg, u32* used, u32* placed) {
    u64 w = code[j];
    // A sample can be the first or the second half of a combination, so both its own bit 63 and
    // that of the word before are tested.
    bool combined = ((w >> 63) & 1u) || (j > 0 && ((code[j - 1] >> 63) & 1u));
    *placed = 0;
    // If the coordinate is in a real register, the word before is cut loose, since new words will
    // go between it and the sample.
    if (!combined || !scmEuReadsForwarded_krv(w)) {
        if (j > 0)
            code[j - 1] &= ~kCombineBits;
        return static_cast<u32>(w & 0xFFu);
    }
    if (variant == SCM_HW_VARIANT_PLAIN && !breakAlways) {
        // The forwarded value exists only inside the combination, so its source is looked up and
        // moved into freeReg, with the sample's repeat so that all coordinates are taken. The move
        // takes the sample's place and the sample goes one word further, which the caller's
        // reserve must allow for.
        u32 src = scmWalkBackForwarded_krv(code, j);
        code[j] = scmEuMoveWord_krv(src, freeReg, 0) | (w & (3ull << 60));
        code[j + 1] = scmEuReadReg_krv(w, freeReg);
        *used += 1;
        *placed = 1;
        return freeReg;
    }
    // A nonzero result means the value now lies in freeReg, and the sample, kept in w because its
    // place was taken, is written again behind it. On zero the register is read from the word as
    // it now stands.
    if (scmBreakEmitSampleCombine_krv(code, code + j, freeReg, used) != 0) {
        code[j + 1] = scmEuReadReg_krv(w, freeReg);
        *placed = 1;
        return freeReg;
    }
    return static_cast<u32>(code[j] & 0xFFu);
}

const u64 kTexColorKey[9] = {0xE042240000413000ull, 0x2020000000624000ull, 0x8022200000800800ull,
                             0x0020000000800220ull, 0xC07E2F003B000000ull, 0xC0222F000062F003ull,
                             0x802220060628022Full, 0x0022078F00220207ull, 0x00300004002F0000ull};
const u64 kCubeDiv[4] = {0x8020080400804805ull, 0x0020080400008806ull, 0x00340800002F0008ull,
                         0xA020040100000000ull};
const u64 kNv12L[15] = {0xC042240000411000ull, 0x80322008007C0224ull, 0x0020020100282220ull, 0xC042240000411000ull,
                        0x80322008007C0224ull, 0x00340300002F0220ull, 0xC0222F0100000002ull, 0x00300007047C022Full,
                        0xC0222F8400000000ull, 0x80322008007C022Full, 0x0020000000282220ull, 0x0020000100000003ull,
                        0x103C040001011000ull, 0x0020000000000003ull, 0x103C050001011000ull};
const u64 kNv12TY[4] = {0x103C000000011004ull, 0x80322008007C0000ull, 0xC07E2F003B808081ull, 0x002000010022F220ull};
const u64 kNv12TUV[5] = {0x103C030001011004ull, 0x103C020002011004ull, 0x90322008007C0002ull, 0xD07E2F003B808081ull,
                         0x102001010022F220ull};
// Loaded in this order into twelve consecutive registers; the YUY2 snippet uses four of them for
// each output channel, the fourth in its second word.
const u32 kYuy2Constants[12] = {0x00000000u, 0x3F95A025u, 0x3FCD17B6u, 0xBF5FCBBBu, 0xBEC95E58u, 0x3F95A025u,
                                0xBF50EF9Cu, 0x3F081B5Fu, 0x40019BECu, 0x3F95A025u, 0x00000000u, 0xBF8AF5EEu};
const u64 kRemoveTex[7] = {0x80522001002F0003ull, 0x00340000002F0220ull, 0x90522001002F0001ull, 0xD022250100300220ull,
                           0x103C04000000F225ull, 0x03E2F00700031007ull, 0x33E2F00880031004ull};

}  // namespace

// ---------------------------------------------------------------------------
// Snippet builders.
// ---------------------------------------------------------------------------
u32 scmTextureColorKeyCodeSnippet(SCM_SHADER_INFO_KRV* info, u64* at, u32 freeBase) {
    (void)info;
    u64& s = at[-1];
    const u32 f = freeBase, d = dst(s), m = writeMask(s);
    memcpy(at, kTexColorKey, sizeof kTexColorKey);
    // Each texture slot has its own key constant, numbered from 5: slot 2 reads constant 7.
    at[0] = (at[0] & ~0xFFFFull) | (0x3000u | ((texSlot(s) + 5u) & 0xFFFu));
    at[1] = setDst(at[1], f);
    at[2] = setSrc1(setSrc0(at[2], f), f + 1u);
    at[3] = setDst(setSrc1(at[3], f + 2u), f + 3u);
    at[5] = setSrc0(at[5], f + 3u);
    // With the first three channels all written, the test can read the sample's own destination
    // and nothing has to be redirected.
    if ((m & 7u) == 7u) {
        at[1] = setSrc0(at[1], d);
        return 9;
    }
    // Otherwise the sample is sent to f + 4 with the missing channels added, so the test has all
    // three, and only the channels asked for at first are moved back. Mask 0b1001 gives two moves
    // and 11 words; the registers of the channels not asked for stay untouched.
    s = setDst(s, f + 4u) | (7ull << 12);
    at[1] = setSrc0(at[1], f + 4u);
    u32 n = 9;
    for (u32 c = 0; c < 4; ++c) {
        if (m & (1u << c))
            at[n++] = scmEuMoveWord_krv(f + 4u + c, channel(d, c), 0);
    }
    return n;
}

// Builds the scale in f + 3 from three coordinates and multiplies them by it. Other repeats than 2
// and 3 write nothing and return 0; the caller filters them out, since it addresses the last word
// written.
u32 scmCubeDivCodeSnippet_krv(u64* at, u32 r, u32 f, u32 repeat) {
    if (repeat != 2 && repeat != 3)
        return 0;
    memcpy(at, kCubeDiv, sizeof kCubeDiv);
    at[0] = setDstKind(setSrc1(setSrc0(at[0], channel(r, 0)), channel(r, 1)), 32, 2);
    // Field 0x220 is register 32 of kind 2, exactly what the word before writes, so these two must
    // stay in order.
    at[1] = setDst(setSrc1Field(setSrc0(at[1], channel(r, 2)), 0x220u), f + 3u);
    at[2] = setDst(setSrc0(at[2], f + 3u), f + 3u);
    // The scale is read in every repetition (a broadcast read).
    at[3] = setSrc1(setSrc0(at[3], channel(r, 0)), f + 3u) | (3ull << 20);
    // With three coordinates the product goes to register 37 of kind 2, from which the caller
    // makes the combined sample read.
    if (repeat == 2) {
        at[3] = setDstKind(at[3], 37, 2);
        return 4;
    }
    at[3] = setDst(at[3], f);
    // The fourth coordinate passes through unscaled. Its register f + 3 held the scale until the
    // multiply above read it, so this move has to come last.
    at[4] = scmEuMoveWord_krv(channel(r, 3), f + 3u, 0);
    return 5;
}

u32 scmYUY2CodeSnippet_krv(u64* at, u32 r) {
    u64& s = at[-1];
    const u32 d = dst(s), m = writeMask(s);
    // The raw sample goes to r + 12 with three channels, whatever was asked for, because each
    // result is computed from all of them.
    s = setDst((s & ~(0xFull << 12)) | (7ull << 12), r + 12u);
    u32 n = 0;
    // Two words for each colour channel in the original mask and one for alpha, so at most 7.
    // Channel 1 uses the constants from r + 4 and, in its second word, r + 7.
    for (u32 c = 0; c < 3; ++c) {
        if ((m & (1u << c)) == 0)
            continue;
        at[n++] = setSrc1(setSrc0(0xA022200200008004ull, r + 12u), r + 4u * c);
        at[n++] = setDst(setSrc1(0x002004008000B220ull, r + 4u * c + 3u), (d & ~3u) + ((d + c) & 3u));
    }
    // The format supplies no alpha here, so the channel gets 0x3F800000, the bits of 1.0f.
    if (m & 8u)
        at[n++] = setDst(0x007C00003F800000ull, (d & ~3u) + ((d + 3u) & 3u));
    return n;
}

// ---------------------------------------------------------------------------
// Rows.
// ---------------------------------------------------------------------------
i32 scmAddTextureColorKeyToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const u32 keyed = (scmPatchPsKey_krv(args, inst)->word0 >> SCM_PSK_COLORKEY_SHIFT) & 0xFFu;
    inst->psFlags |= 2u;
    SCM_PATCH_STREAM_KRV s;
    u32 r = scmPatchStreamBegin_krv(info, pi, 13u * countSamples(pi, keyed), &s);
    if (r != 0)
        return static_cast<i32>(r);
    // Position of the word that will receive the final emit mask. It moves forward with each
    // candidate, so the last one in the code wins.
    i32 kill = -1;
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        if (op(w) == 0x1805u) {
            // The mask word found here becomes a plain move that holds its place, and the word
            // before must no longer be combined with it.
            if (s.j > 0)
                s.code[s.j - 1] &= ~kCombineBits;
            kill = static_cast<i32>(s.j);
            s.code[s.j++] = SCM_EU_FMOV_WORD;
            continue;
        }
        s.code[s.j++] = w;
        if (isSample(w) && listed(keyed, texSlot(w))) {
            u32 at = s.j;
            s.j += scmTextureColorKeyCodeSnippet(info, s.code + at, pi->baseRegCount);
            // The ninth snippet word is the candidate place. Earlier snippets keep their own ninth
            // word; just one place gets the mask after the loop.
            kill = static_cast<i32>(at + 8u);
        }
    }
    if (kill >= 0)
        s.code[kill] = args->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN ? kEmitMaskPlain : kEmitMaskW2;
    scmPatchStreamEnd_krv(&s);
    raiseRegs(pi, pi->baseRegCount + 8u);
    return 0;
}

i32 scmAddVideoNV12TilePatchToPS_krv(PATCH_ROW_ARGS) {
    (void)args, (void)info, (void)rowCode;
    u64* code = scmPatchCode_krv(pi);
    // Every word is replaced by one word, so neither branches nor the word count change.
    for (u32 i = 0; i < pi->wordCount; ++i) {
        u64 w = code[i];
        u32 o = op(w);
        if (o == 0xD02u) {
            w = setOpcode(w, 0xC8Du);
            w = (w & ~((0xFFFFull << 12) | (1ull << 31))) | (1ull << 12);
        } else if (o == 0xD03u || o == 0xC00u) {
            w = setOpcode(w, o == 0xD03u ? 0xC08u : 0xC07u);
            w = (w & ~(0xFFFFull << 12)) | (0x7C0ull << 12) | (1ull << 30);
        }
        if (isSample(w))
            w = (w & ~(0xFFull << 32)) | (static_cast<u64>((((w >> 32) & 3u) | 0x10u)) << 32);
        code[i] = w;
    }
    return 0;
}

i32 scmAddCubeDivConvToShader_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const u32 mask = info->shaderType == SCM_TYPE_VS ? vsKey(args, inst)->cubeDivMask
                                                     : scmPatchPsKey_krv(args, inst)->cubeDivMask;
    const u32 variant = args->compilerInfo->hwVariant;
    SCM_PATCH_STREAM_KRV s;
    // Six words cover the worst case: one move to free the coordinate and five of the snippet.
    u32 r = scmPatchStreamBegin_krv(info, pi, 6u * countSamples(pi, mask), &s);
    if (r != 0)
        return static_cast<i32>(r);
    const u32 base = pi->baseRegCount;
    u32 used = 0;
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        // The second half of a combined sample is passed on unchanged, so that nothing gets
        // between it and its first half.
        bool follower = i > 0 && isSample(s.save[i - 1]) && ((s.save[i - 1] >> 63) & 1u);
        if (follower || !isSample(w) || !listed(mask, texSlot(w)) || (repeatOf(w) != 2 && repeatOf(w) != 3)) {
            s.code[s.j++] = w;
            continue;
        }
        s.code[s.j] = w;
        u32 placed = 0;
        u32 coord = coordinateOf(variant, false, s.code, s.j, base + 4u, &used, &placed);
        s.j += placed;
        // Read back from the stream, because coordinateOf may have changed the word to read base +
        // 4. The snippet then overwrites this place, and the sample is written again behind it.
        w = s.code[s.j];
        u32 len = scmCubeDivCodeSnippet_krv(s.code + s.j, coord, base, repeatOf(w));
        u64& last = s.code[s.j + len - 1];
        if (repeatOf(w) == 2) {
            w = scmEuReadReg_krv(w, 37) | (2ull << 8);
            // The multiply is combined with the sample that reads its result, so it takes over the
            // sample's predicate; variants other than the plain one set bit 62 as well.
            last = (last & ~kPredBits) | (w & kPredBits) | (1ull << 63);
            if (variant != SCM_HW_VARIANT_PLAIN)
                last |= 1ull << 62;
        } else {
            w = scmEuReadReg_krv(w, base);
        }
        s.j += len;
        s.code[s.j++] = w;
    }
    scmPatchStreamEnd_krv(&s);
    raiseRegs(pi, base + 4u + 4u * used);
    return 0;
}

i32 scmAddFetch4SupportToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    const STM_PS_STATEKEY_KRV* key = scmPatchPsKey_krv(args, info->instance);
    u32 count = 0;
    for (u32 i = 0; i < pi->wordCount; ++i) {
        u64 w = scmPatchCode_krv(pi)[i];
        // This row selects by sampler slot, unlike the others, which go by texture slot, so it
        // counts for itself instead of calling countSamples.
        count += isSample(w) && listed(key->fetch4Mask, samplerSlot(w)) ? 1u : 0u;
    }
    SCM_PATCH_STREAM_KRV s;
    u32 r = scmPatchStreamBegin_krv(info, pi, count, &s);
    if (r != 0)
        return static_cast<i32>(r);
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        if (!isSample(w) || !listed(key->fetch4Mask, samplerSlot(w))) {
            s.code[s.j++] = w;
            continue;
        }
        // These samplers get opcode 0xF80 in place of their own, which adds no word.
        if (listed(key->fetch4Gather, samplerSlot(w))) {
            s.code[s.j++] = (w & ~((0xFFull << 32) | (0x1Full << 50))) | (0x80ull << 32) | (0x0Full << 50);
            continue;
        }
        s.code[s.j++] = w;
        // Channel 0 already holds the value, so only the others need filling. Mask 0xF leaves 0xE:
        // the extra word starts at channel 1 with repeat 2 and covers channels 1 to 3. A sample of
        // channel 0 alone needs no extra word.
        u32 m = writeMask(w) & 0xEu;
        if (m == 0)
            continue;
        u32 first = static_cast<u32>(__builtin_ctz(m));
        u32 d = dst(w);
        u64 rep = setDst(setSrc0(0x0027001500000200ull, d), channel(d, first));
        s.code[s.j++] = setRepeat(rep, static_cast<u32>(__builtin_popcount(m)) - 1u);
    }
    scmPatchStreamEnd_krv(&s);
    return 0;
}

i32 scmAddYUY2ConvToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    const u32 mask = scmPatchPsKey_krv(args, info->instance)->yuy2Mask;
    SCM_PATCH_STREAM_KRV s;
    u32 r = scmPatchStreamBegin_krv(info, pi, 12u + 7u * countSamples(pi, mask), &s);
    if (r != 0)
        return static_cast<i32>(r);
    // The registers start above regCount, not baseRegCount, so registers taken by patches applied
    // earlier stay intact.
    const u32 base = pi->regCount;
    // The constants are loaded once ahead of the first word and shared by all snippets, hence 12
    // in the reserve on top of 7 for each sample.
    for (u32 i = 0; i < 12; ++i)
        s.code[s.j++] = movImm(base + i, kYuy2Constants[i]);
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        s.code[s.j++] = w;
        if (isSample(w) && listed(mask, texSlot(w)))
            s.j += scmYUY2CodeSnippet_krv(s.code + s.j, base);
    }
    scmPatchStreamEnd_krv(&s);
    // Twelve constants and the four registers from base + 12 that take the raw samples.
    pi->regCount += 16;
    return 0;
}

i32 scmAddTexPostConvToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    const u32 mask = scmPatchPsKey_krv(args, info->instance)->texPostConvMask;
    SCM_PATCH_STREAM_KRV s;
    u32 r = scmPatchStreamBegin_krv(info, pi, 4u * countSamples(pi, mask), &s);
    if (r != 0)
        return static_cast<i32>(r);
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        s.code[s.j++] = w;
        if (!isSample(w) || !listed(mask, texSlot(w)))
            continue;
        // If the sample is combined with the next word, that word goes out first; the immediates
        // would otherwise split the pair.
        if (((w >> 63) & 1u) && i + 1 < s.n) {
            scmPatchStreamMoveWord_krv(&s, ++i);
            s.code[s.j++] = s.save[i];
        }
        u32 d = dst(w);
        for (u32 c = 0; c < 4; ++c) {
            // The immediates carry the sample's predicate, so where the sample does not run its
            // destination keeps its old value too. The first three channels get 0, the fourth
            // 1.0f.
            if (writeMask(w) & (1u << c))
                s.code[s.j++] = movImm((d & ~3u) + ((d + c) & 3u), c == 3 ? 0x3F800000u : 0u) | (w & kPredBits);
        }
    }
    scmPatchStreamEnd_krv(&s);
    return 0;
}

i32 scmAddRemoveTexToPS_krv(PATCH_ROW_ARGS) {
    (void)args, (void)rowCode;
    u32 r = scmPatchReserve_krv(info, pi, 7);
    if (r != 0)
        return static_cast<i32>(r);
    // Overwrites the program from its first word. Seven more words were reserved, so this fits
    // even if the old code was shorter.
    memcpy(scmPatchCode_krv(pi), kRemoveTex, sizeof kRemoveTex);
    pi->wordCount = 7;
    pi->branchCount = 0;   // the replaced code's branches are gone with it
    INPUT_MAPPING_KRV& map = info->instance->inputMap;
    for (u32 c = 0; c < 4; ++c) {
        // The new code does without input groups 0 and 3, so both their use flags and their
        // direct-read bits are taken out; leaving one of them would make the description disagree
        // with itself.
        map.entry[0][c].flags &= static_cast<u8>(~SCM_IOF_USED);
        map.entry[3][c].flags &= static_cast<u8>(~SCM_IOF_USED);
    }
    map.directReadMask &= ~((1u << 0) | (1u << 3));
    return 0;
}

i32 scmAddDepthTexClampPatch_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    u32 mask, compare;
    if (info->shaderType == SCM_TYPE_VS) {
        mask = vsKey(args, inst)->depthClampMask;
        compare = vsKey(args, inst)->depthCompare;
    } else if (info->shaderType == SCM_TYPE_GS) {
        mask = gsKey(args, inst)->depthClampMask;
        compare = gsKey(args, inst)->depthCompare;
    } else {
        mask = scmPatchPsKey_krv(args, inst)->depthClampMask;
        compare = scmPatchPsKey_krv(args, inst)->depthCompare;
    }
    // Slots the shader does not declare are dropped, so stale state bits cause no patch.
    mask &= info->resourceMask;
    SCM_PATCH_STREAM_KRV s;
    u32 r = scmPatchStreamBegin_krv(info, pi, 3u * countSamples(pi, mask), &s);
    if (r != 0)
        return static_cast<i32>(r);
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        if (!isSample(w) || !listed(mask, texSlot(w))) {
            s.code[s.j++] = w;
            continue;
        }
        const u32 at = s.j;
        s.code[s.j++] = w;
        i32 ex = -1;
        // The 0xFF0 word extends the sample before it, so it is copied along and the new words
        // follow both.
        if (i + 1 < s.n && op(s.save[i + 1]) == 0xFF0u) {
            scmPatchStreamMoveWord_krv(&s, ++i);
            ex = static_cast<i32>(s.j);
            s.code[s.j++] = s.save[i];
        }
        const u64 pred = w & kPredBits;
        const u32 d = dst(w);
        // Bit 31 makes the move of the destination onto itself saturate, clamping the result. This
        // happens for each listed sample, comparing or not.
        u64 sat = scmEuMoveWord_krv(d, d, 0) | (1ull << 31) | pred;
        s.code[s.j++] = setRepeat(sat, scmMask2Repeat_krv(writeMask(w)));
        // A compare opcode is replaced by its plain counterpart and the comparison is done by the
        // added words. Any other opcode leaves plainOp at 0 and the clamp is all that is added.
        u32 plainOp = 0;
        switch (op(w)) {
        case 0xF14u: plainOp = 0xF00u; break;
        case 0xF18u: plainOp = 0xF2Cu; break;
        case 0xF1Cu: plainOp = 0xF04u; break;
        case 0xF20u: plainOp = 0xF08u; break;
        case 0xF58u: plainOp = 0xF0Cu; break;
        default: break;
        }
        if (plainOp == 0)
            continue;
        // The reference value comes out of the coordinates.
        u32 ref;
        u64* exWord = ex >= 0 ? &s.code[ex] : nullptr;
        if (exWord != nullptr && (*exWord & 0x3FFu) != kVoid && ((*exWord >> 12) & 0x3FFu) != kVoid) {
            u32 src1 = static_cast<u32>((*exWord >> 12) & 0xFFu);
            u32 dim = texSlot(w) < SCM_RESOURCE_DECLS ? info->resourceDecl[texSlot(w)].dimension : 0u;
            // Only the low two bits count, so k gives an offset of 1 for dimension 6, 2 for
            // dimension 10 and 3 otherwise. With src1 = 8 the reference is register 9, 10 or 11.
            u32 k = dim == 6 ? 10u : dim == 10 ? 11u : 0u;
            ref = (src1 & ~3u) | ((src1 + k - 9u) & 3u);
        } else if (exWord != nullptr && (*exWord & 0x3FFu) != kVoid) {
            // The reference is the last register of the extension, so one repetition is taken off
            // once it is known. If it was the only one, the source becomes void.
            u32 rep = repeatOf(*exWord);
            ref = channel(static_cast<u32>(*exWord & 0xFFu), rep);
            *exWord = rep == 0 ? setSrc0Field(*exWord, kVoid) : setRepeat(*exWord, rep - 1u);
        } else {
            // Without a usable extension word the reference is the last coordinate of the sample
            // itself: source 4 with repeat 2 gives register 6 and leaves repeat 1.
            u32 rep = repeatOf(w);
            ref = channel(static_cast<u32>(w & 0xFFu), rep);
            s.code[at] = setRepeat(s.code[at], rep == 0 ? 0u : rep - 1u);
        }
        s.code[at] = setOpcode(s.code[at], plainOp);
        // The state holds one nibble for each of the first four slots. Higher slots, and nibbles
        // without bit 3, use code 6 with the reference on the left and the texel on the right.
        u32 nibble = texSlot(w) < 4 ? (compare >> (4u * texSlot(w))) & 0xFu : 0u;
        u32 code = 6, lhs = ref, rhs = d;
        // The low three bits are the comparison code itself: 0xB gives 3. The values 0 and 7
        // depend on no texel, so the reference is compared with itself.
        if (nibble & 8u) {
            u32 f = nibble & 7u;
            code = f;
            if (f == 0 || f == 7) {
                code = f == 0 ? 5u : 2u;   // NE / EQ of the reference with itself
                rhs = ref;
            }
        }
        u64 fcmp = setSrc1(setSrc0(0xC0222F0600000000ull, lhs), rhs);
        fcmp = (fcmp & ~(7ull << 25)) | (static_cast<u64>(code) << 25) | pred;
        // The compare must come directly before the word that writes its outcome to d. Both carry
        // the sample's predicate, as the clamp does.
        s.code[s.j++] = fcmp;
        s.code[s.j++] = setDst(0x0008002F08280281ull, d) | pred;
    }
    scmPatchStreamEnd_krv(&s);
    return 0;
}

namespace {

// The two NV12 splits: samples of two coordinates replaced by their snippet.
enum class Nv12 { Linear, Tiled };

// A linear NV12 texture is read through descriptors of its own: the first
// split of a shader sets up the descriptor layout from the binding count,
// and a texture slot without a binding index takes its own number.
void nv12Descriptors(SCM_SHADER_INFO_KRV* info, u32 slot) {
    // Flag bit 0 makes this happen once for a shader, so later splits keep the layout made from
    // the first count. With a count of 5 it is 5, 6, 6.
    if (!(info->descriptorFlags & 1u)) {
        const u32 count = info->resourceBindingNext;
        info->descriptorFlags |= 1u;
        info->descriptorLayout[0] = count;
        info->descriptorLayout[1] = count + 1u;
        info->descriptorLayout[2] = count + 1u;
    }
    if (slot < SCM_RESOURCE_DECLS && info->resourceDecl[slot].binding[0] == 0xFFFFFFFFu)
        info->resourceDecl[slot].binding[0] = slot;
}

i32 nv12Split(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, Nv12 kind) {
    const STM_PS_STATEKEY_KRV* key = scmPatchPsKey_krv(args, info->instance);
    const u32 mask = kind == Nv12::Linear ? key->nv12LMask : key->nv12TMask;
    // Only samples with repeat 1, that is two coordinates, are replaced. A tiled texture also
    // claims the slot after its own: with slot 2 listed, slot 3 is taken as the uv part.
    auto qualifies = [&](u64 w, bool* uv) {
        *uv = false;
        if (!isSample(w) || repeatOf(w) != 1)
            return false;
        u32 t = texSlot(w);
        if (listed(mask, t))
            return true;
        *uv = kind == Nv12::Tiled && t > 0 && listed(mask, t - 1u);
        return *uv;
    };
    u32 count = 0;
    bool uv = false;
    for (u32 i = 0; i < pi->wordCount; ++i)
        count += qualifies(scmPatchCode_krv(pi)[i], &uv) ? 1u : 0u;
    if (count == 0)
        return 0;
    SCM_PATCH_STREAM_KRV s;
    // Fifteen words of the longest snippet and one for breaking a combination.
    u32 r = scmPatchStreamBegin_krv(info, pi, 16u * count, &s);
    if (r != 0)
        return static_cast<i32>(r);
    const u32 base = pi->baseRegCount;
    u32 used = 0, groups = 0;
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        if (!qualifies(w, &uv)) {
            s.code[s.j++] = w;
            continue;
        }
        s.code[s.j] = w;
        u32 placed = 0, before = used;
        u32 coord = coordinateOf(args->compilerInfo->hwVariant, true, s.code, s.j, base, &used, &placed);
        s.j += placed;
        // The saved word is used, since the copy in the stream may have been changed. Destination
        // and slots come from it, while the coordinate comes from coordinateOf.
        w = s.save[i];
        const u32 d = dst(w);
        u64* at = s.code + s.j;
        u32 len;
        if (kind == Nv12::Linear) {
            len = 15;
            memcpy(at, kNv12L, sizeof kNv12L);
            // The template's registers 0 to 3 move to the scratch group before the coordinate and
            // destination go in. The shader's own registers can have the same numbers and must not
            // be renamed with them.
            scmEuRegRename_krv(at, at + len, 0, 3, static_cast<i32>(base));
            at[0] = (at[0] & ~0xFFFull) | (texSlot(w) & 0xFFFu);
            at[3] = (at[3] & ~0xFFFull) | (texSlot(w) & 0xFFFu);
            const u64 slots = w & (0xFFFFull << 16);
            // Words 12 and 14 are the two texture reads: both keep the sample's texture and
            // sampler slots, and they write the first and second channel of d.
            at[12] = (setDst(setSrc0(at[12], coord), d) & ~(0xFFFFull << 16)) | slots;
            at[14] = (setDst(setSrc0(at[14], coord), channel(d, 1)) & ~(0xFFFFull << 16)) | slots;
            nv12Descriptors(info, texSlot(w));
        } else if (!uv) {
            len = 4;
            memcpy(at, kNv12TY, sizeof kNv12TY);
            scmEuRegRename_krv(at, at + len, 0, 3, static_cast<i32>(base));
            at[0] = (setSrc0(at[0], coord) & ~(0xFFull << 16)) | (w & (0xFFull << 16));
            at[3] = setDst(at[3], d);
        } else {
            len = 5;
            memcpy(at, kNv12TUV, sizeof kNv12TUV);
            scmEuRegRename_krv(at, at + len, 0, 3, static_cast<i32>(base));
            // The uv part reads the texture of the listed slot, one below its own, through two
            // samplers past the highest in use: with maxSamplerIndex 3 they are 4 and 5.
            const u64 t = static_cast<u64>(texSlot(w) - 1u) << 16;
            for (u32 k = 0; k < 2; ++k) {
                u64 sampler = static_cast<u64>((info->maxSamplerIndex + 1u + k) & 0x1Fu) << 24;
                at[k] = (setSrc0(at[k], coord) & ~((0xFFull << 16) | (0x1Full << 24))) | t | sampler;
            }
            at[4] = setDst(at[4], d);
        }
        s.j += len;
        // A sample whose coordinate needed no register was not counted in used, but its snippet
        // needs a scratch group all the same.
        if (used == before)
            ++groups;
    }
    scmPatchStreamEnd_krv(&s);
    raiseRegs(pi, base + 4u * (used + groups));
    raiseRegs(pi, base + 4u);
    return 0;
}

}  // namespace

i32 scmAddNV12LSplitToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    return nv12Split(args, info, pi, Nv12::Linear);
}

i32 scmAddNV12TSplitToPS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    return nv12Split(args, info, pi, Nv12::Tiled);
}

i32 scmAddTexSwizzleConv_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const bool vertex = (info->versionToken >> 16) == SCM_TYPE_VS;
    const u16* swizzle = vertex ? vsKey(args, inst)->swizzle : scmPatchPsKey_krv(args, inst)->swizzle;
    const u32 intOne = vertex ? vsKey(args, inst)->swizzleIntOne : scmPatchPsKey_krv(args, inst)->swizzleIntOne;
    // Limits the row to slots 0 to 15, which also bounds the index into swizzle and the shift of
    // intOne.
    const u32 mask = info->resourceMask & 0xFFFFu;
    SCM_PATCH_STREAM_KRV s;
    u32 r = scmPatchStreamBegin_krv(info, pi, 4u * countSamples(pi, mask), &s);
    if (r != 0)
        return static_cast<i32>(r);
    // Rounded up to a multiple of four, so that the scratch group is aligned: regCount 5 gives g =
    // 8.
    const u32 g = (pi->regCount + 3u) & ~3u;
    for (u32 i = 0; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        u64 w = s.save[i];
        if (!isSample(w) || !listed(mask, texSlot(w))) {
            s.code[s.j++] = w;
            continue;
        }
        const u32 t = texSlot(w);
        const u32 rep = scmMask2Repeat_krv(writeMask(w));
        // A swizzle of 0x8421 maps each channel to itself and leaves the sample alone. Only the
        // channels written are compared, so a difference in an unused one costs nothing.
        bool identity = true;
        for (u32 c = 0; c <= rep; ++c) {
            u32 n = (swizzle[t] >> (4u * c)) & 0xFu;
            identity = identity && n != 0 && n != 15 && static_cast<u32>(__builtin_ctz(n)) == c;
        }
        const u32 at = s.j;
        s.code[s.j++] = w;
        if (i + 1 < s.n && op(s.save[i + 1]) == 0xFF0u) {
            scmPatchStreamMoveWord_krv(&s, ++i);
            s.code[s.j++] = s.save[i];
        }
        if (identity)
            continue;
        const u32 d = dst(w);
        // The sample goes to the scratch group with all four channels, because a swizzle can ask
        // for a channel the original mask left out, and moving inside d would overwrite sources
        // still needed.
        s.code[at] = setDst((w & ~(0xFull << 12)) | (0xFull << 12), g);
        for (u32 c = 0; c <= rep; ++c) {
            // One nibble for each target channel: 0 writes zero, 15 writes one, anything else
            // takes the channel of its lowest set bit. With 0x8124, channel 0 has nibble 4 and
            // reads g + 2 while channel 2 has nibble 1 and reads g, which swaps the two.
            u32 n = (swizzle[t] >> (4u * c)) & 0xFu;
            u32 to = (d + c) & 0xFFu;
            if (n == 0)
                s.code[s.j++] = movImm(to, 0);
            else if (n == 15)
                s.code[s.j++] = (intOne & (1u << t)) ? movImm(to, 1) : scmEuMoveWord_krv(0x281u, to, 0);
            else
                s.code[s.j++] = scmEuMoveWord_krv(g + static_cast<u32>(__builtin_ctz(n)), to, 0);
        }
    }
    scmPatchStreamEnd_krv(&s);
    pi->regCount += 4;
    return 0;
}
