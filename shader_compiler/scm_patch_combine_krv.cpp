// Combinations and forwarded values in finished EU code: taking a combined
// group apart so that an emit or a sample reads a register, the walk back to
// the writer of a forwarded value, the copy of an output's sources while code
// is copied, and the stream rewrite the patches share.
#include <cstring>

#include "scm_patch.h"
#include "vog_format.h"

namespace {

// Bits 62 and 63 tie a word to the one after it: bit 62 is followed back to find where a group
// starts, and bit 63 is the test for whether a neighbour is combined at all. Clearing both ends
// the tie.
constexpr u64 kCombineBits = 3ull << 62;
// These numbers name forwarded values only together with kind 2. A ten-bit source field is kind <<
// 8 | register, so CC reads as 2 << 8 | 36 = 0x224.
constexpr u32 kIfwd = 32, kCc = 36, kOpb = 37;

inline u32 dstReg(u64 w) { return static_cast<u32>((w >> 40) & 0xFFu); }
inline u32 dstKind(u64 w) { return static_cast<u32>((w >> 48) & 3u); }
// Only bits 40 to 49 change; sources, repeat bits and combine bits stay as they were.
inline u64 withDst(u64 w, u32 reg, u32 kind) {
    return (w & ~((0xFFull << 40) | (3ull << 48))) | (static_cast<u64>(reg & 0xFFu) << 40) |
           (static_cast<u64>(kind & 3u) << 48);
}
inline bool readsCcAnywhere(u64 w) {
    u32 op = scmEuOpcodeOf(w);
    if (scmEuHasSrc0_krv(op) && (w & 0x3FFu) == 0x224u)
        return true;
    if (scmEuHasSrc1_krv(op) && ((w >> 12) & 0x3FFu) == 0x224u)
        return true;
    // Source 2 keeps its kind at bit 26, apart from its register at bit 32, so the two are tested
    // separately. Opcodes 0x180A to 0x180D hold opcode bits in that byte and must be left out.
    return scmEuHasSrc2_krv(op) && !(op >= 0x180Au && op <= 0x180Du) && ((w >> 32) & 0xFFu) == kCc &&
           ((w >> 26) & 3u) == 2u;
}
inline bool isMoveLike(u32 op) { return op == 0xCA6u || op == 0x1F00u || op == 0xCA0u; }

}  // namespace

// Clearing ten bits rather than eight also sets the kind to 0, which turns a forwarded source into
// a plain register read.
u64 scmEuReadReg_krv(u64 w, u32 reg) { return (w & ~0x3FFull) | (reg & 0xFFu); }

u64 scmEuMoveWord_krv(u32 srcField, u32 dst, u32 dstKindBits) {
    return withDst((SCM_EU_FMOV_WORD & ~0x3FFull) | (srcField & 0x3FFu), dst, dstKindBits);
}

u32 scmEuReadsForwarded_krv(u64 w) {
    u32 reg = static_cast<u32>(w & 0xFFu), kind = static_cast<u32>((w >> 8) & 3u);
    return (kind == 2 && (reg == kIfwd || reg == kOpb)) || (w & 0x3FFu) == 0x224u ? 1u : 0u;
}

// The result tells the caller who places the emit or sample. On 0 the word still stands in its
// slot; on 1 the slot holds a move into freeReg, and the caller must put the original word after
// it, reading freeReg. So keep a copy of the word before calling.
u32 scmBreakEmitSampleCombine_krv(u64* codeStart, u64* word, u32 freeReg, u32* used) {
    if (codeStart == nullptr || word == nullptr || word <= codeStart)
        return 0;   // the first word of the code ends no group
    const i64 w = word - codeStart;
    u64* c = codeStart;
    // p becomes the first word of the group, at most three words back. With w = 5 and bit 62 set
    // in words 3 and 2, p is 2 and the group is words 2 to 4.
    i64 p = w - 1;
    if (w >= 2 && ((c[w - 2] >> 62) & 1u)) {
        p = w - 2;
        if (w >= 3 && ((c[w - 3] >> 62) & 1u))
            p = w - 3;
    }
    auto take = [&]() {
        if (used != nullptr)
            *used += 1;
    };
    u64 W = *word;
    // A word that reads CC.
    if ((W & 0x3FFu) == 0x224u) {
        bool shared = false;
        for (i64 i = p; i < w; ++i)
            shared = shared || readsCcAnywhere(c[i]);
        c[w - 1] &= ~kCombineBits;
        // Redirecting the writer would take CC away from the group's own readers, so in that case
        // the writer is left alone and the value is copied afterwards.
        if (shared) {
            // CC is read by the group too: it is moved into the free register
            // in the word's slot and the word follows, reading the register.
            *word = scmEuMoveWord_krv(0x224u, freeReg, 0);
            take();
            return 1;
        }
        // With no other reader, the group's first word can write the free register directly and no
        // word is added.
        c[p] = withDst(c[p] & ~kCombineBits, freeReg, 0);
        *word = scmEuReadReg_krv(W, freeReg);
        take();
        return 0;
    }
    // The writers of the group: OPB writers (the earliest kept) and register writers (the latest kept).
    i64 x = -1;
    u32 opbWriters = 0, regWriters = 0;
    i64 latestReg = -1;
    // The scan runs backwards, so x is overwritten down to the earliest OPB writer, while
    // latestReg keeps its first hit. Destinations of other kinds, IFWD included, are not counted.
    for (i64 i = w - 1; i >= p; --i) {
        u32 op = scmEuOpcodeOf(c[i]);
        if (!scmEuHasDest_krv(op))
            continue;
        if (dstReg(c[i]) == kOpb && dstKind(c[i]) == 2) {
            ++opbWriters;
            x = i;
        } else if (dstKind(c[i]) == 0) {
            ++regWriters;
            if (latestReg < 0)
                latestReg = i;
        }
    }
    if (opbWriters == 0)
        x = latestReg;
    // A single writer leaves no doubt about where the value comes from. If it already writes a
    // register, the word reads that one and freeReg stays unused, so used is not raised.
    if (opbWriters + regWriters == 1) {
        if (dstReg(c[x]) == kOpb && dstKind(c[x]) == 2) {
            c[x] = withDst(c[x], freeReg, 0);
            take();
            *word = scmEuReadReg_krv(W, freeReg);
        } else {
            *word = scmEuReadReg_krv(W, dstReg(c[x]));
        }
        c[w - 1] &= ~kCombineBits;
        return 0;
    }
    if (p > 0)
        c[p - 1] &= ~kCombineBits;
    // A move has no result beyond the value it passes on, so it can be pointed at freeReg in
    // place, again without an added word.
    if (x >= 0 && isMoveLike(scmEuOpcodeOf(c[x]))) {
        c[x] = withDst(c[x] & ~kCombineBits, freeReg, 0);
        *word = scmEuReadReg_krv(W, freeReg);
        c[w - 1] &= ~kCombineBits;
        take();
        return 0;
    }
    // The forwarded value goes into the free register by a move inside the
    // group; with no writer in the group the move reads what the word read.
    u32 src = 0x200u | kIfwd;
    // The move reads IFWD, so an OPB writer is switched to IFWD to match it.
    if (x >= 0) {
        if (dstReg(c[x]) == kOpb && dstKind(c[x]) == 2)
            c[x] = withDst(c[x], kIfwd, 2);
    } else {
        src = static_cast<u32>(W & 0x3FFu);
    }
    // Bit 63 stays set: the move now in the word's slot still takes its value from inside the
    // combination.
    c[w - 1] &= ~(1ull << 62);
    *word = scmEuMoveWord_krv(src, freeReg, 0);
    take();
    return 1;
}

// Reads word[-1], so the word must not be the first of the code.
u32 scmIsINTPDependentCombine(u64* word) {
    if (word == nullptr)
        return 0;
    if ((word[-1] >> 63) & 1u)
        return 1;
    if (((word[0] >> 63) & 1u) == 0)
        return 0;
    // The word after a set bit 63 belongs to the combination, so word[2] is looked at only if
    // word[1] carries the bit too. Reads of CC do not count here.
    for (u32 k = 1; k <= 2; ++k) {
        u64 n = word[k];
        u32 op = scmEuOpcodeOf(n);
        bool s0 = ((n >> 8) & 3u) == 2u && ((n & 0xFFu) == kIfwd || (n & 0xFFu) == kOpb);
        u32 f1 = static_cast<u32>((n >> 12) & 0x3FFu);
        bool s1 = scmEuHasSrc1_krv(op) && (f1 == 0x220u || f1 == 0x225u);
        u32 r2 = static_cast<u32>((n >> 32) & 0xFFu);
        bool s2 = scmEuHasSrc2_krv(op) && !(op >= 0x180Au && op <= 0x180Du) && ((n >> 26) & 3u) == 2u &&
                  (r2 == kIfwd || r2 == kOpb);
        if ((scmEuHasSrc0_krv(op) && s0) || s1 || s2)
            return 1;
        if (((n >> 63) & 1u) == 0)
            break;
    }
    return 0;
}

// Returns the ten-bit source field for a move that stands at index at. It may also rewrite the
// writer, so call it once the move is certain to be placed.
u32 scmWalkBackForwarded_krv(u64* code, u32 at) {
    u64 w = code[at];
    if ((w & 0x3FFu) == 0x224u)
        return 0x224u;
    if ((w & 0xFFu) != kOpb)
        return 0x200u | static_cast<u32>(w & 0xFFu);
    // Stops at the first word without bit 63 or at the start of the code; with at = 0 it does not
    // run. The nearest writer is changed to IFWD because the returned field is 0x220.
    for (u32 b = at; b-- > 0 && ((code[b] >> 63) & 1u);) {
        u64 x = code[b];
        if (scmEuHasDest_krv(scmEuOpcodeOf(x)) && dstKind(x) == 2 && (dstReg(x) == kIfwd || dstReg(x) == kOpb)) {
            code[b] = withDst(x, kIfwd, 2);
            break;
        }
    }
    return 0x200u | kIfwd;
}

// Returns the number of words added, 0 or 1, so the emit ends up at code[at + result]. The word at
// code[at + 1] may be overwritten, so it must be free, as it is while a copy is being built.
u32 scmPatchFixForwardedSource_krv(u32 hwVariant, u64* code, u32 at, u32 freeReg, u32* used) {
    u64 w = code[at];
    bool combined = ((w >> 63) & 1u) || (at > 0 && ((code[at - 1] >> 63) & 1u));
    if (!combined || !scmEuReadsForwarded_krv(w)) {
        if (at > 0)
            code[at - 1] &= ~kCombineBits;
        return 0;
    }
    if (hwVariant == SCM_HW_VARIANT_PLAIN) {
        u32 src = scmWalkBackForwarded_krv(code, at);
        // The move takes the emit's repeat bits, so it covers as many channels as the emit does.
        code[at] = scmEuMoveWord_krv(src, freeReg, 0) | (w & (3ull << 60));
        code[at + 1] = scmEuReadReg_krv(w, freeReg);
        if (used != nullptr)
            *used += 1;
        return 1;
    }
    if (scmBreakEmitSampleCombine_krv(code, code + at, freeReg, used) == 0)
        return 0;
    code[at + 1] = scmEuReadReg_krv(w, freeReg);
    return 1;
}

// ---------------------------------------------------------------------------
// Copies of an output's sources while the code is copied.
// ---------------------------------------------------------------------------
u32 scmGetColorOutputFromEmitSrc(PATCH_INFO_KRV* pi, u64* dst, u64* src, u32 output, u32 freeReg, u32* dstCount,
                                 u32* srcCount) {
    u32 left = 0xFu, j = 0, i = 0;
    const u32 n = pi->wordCount;
    for (; i < n; ++i) {
        u64 w = src[i];
        dst[j++] = w;
        if (scmEuOpcodeOf(w) != 0x1808u || ((w >> 22) & 0x3Fu) != output)
            continue;
        u32 m = static_cast<u32>((w >> 12) & 0xFu);
        // A one-bit mask becomes a channel number: m = 4 gives c = 2, so the source goes to
        // freeReg + 2 and left falls from 0xF to 0xB.
        u32 c = m == 8 ? 3u : m == 4 ? 2u : m == 2 ? 1u : 0u;
        dst[j++] = scmEuMoveWord_krv(static_cast<u32>(w & 0xFFu), freeReg + c, 0) | (w & (3ull << 60));
        left &= ~m;
        if (left == 0) {
            *dstCount = j;
            *srcCount = i + 1;
            return 0;
        }
    }
    *dstCount = j;
    *srcCount = i;
    // The code ended before four channels were seen. The counts are still set, and the registers
    // of channels without an emit were not written.
    return 1;
}

namespace {
// The set bits of 0x3CE3 are 0, 1, 5, 6, 7 and 10 to 13. The colour emit 0x1808 is therefore not
// matched.
bool isOutputEmit(u32 op) { return (op & ~0x1Fu) == 0x1800u && ((0x3CE3u >> (op & 0x1Fu)) & 1u) != 0; }
}  // namespace

namespace {

// Uses freeReg to freeReg + 3 for the channels and freeReg + 4 for a forwarded source, so five
// registers must be free.
u32 outputFromEmitSrc(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u64* dst, const u64* src, u32 group,
                      u32 freeReg, u32* dstCount, u32* srcCount, SCM_PATCH_STREAM_KRV* s) {
    const u32 variant = info->compilerInfo != nullptr ? info->compilerInfo->hwVariant : SCM_HW_VARIANT_PLAIN;
    u32 left = 0xFu, j = 0, i = 0, used = 0;
    const u32 n = pi->wordCount;
    const u32 j0 = s != nullptr ? s->j : 0u;
    for (; i < n; ++i) {
        u64 w = src[i];
        if (s != nullptr) {
            // The stream position has to be current before the branch update, which uses it as the
            // word's new place.
            s->j = j0 + j;
            scmPatchStreamMoveWord_krv(s, i);
        }
        dst[j] = w;
        if (!isOutputEmit(scmEuOpcodeOf(w)) || ((w >> 22) & 0x3Fu) != group) {
            ++j;
            continue;
        }
        j += scmPatchFixForwardedSource_krv(variant, dst, j, freeReg + 4u, &used);
        // Read again, since the fix may have changed the emit's source or moved it one word on.
        w = dst[j++];
        u32 m = static_cast<u32>((w >> 12) & 0xFu);
        u32 repeat = static_cast<u32>((w >> 60) & 3u);
        u32 c = m == 8 ? 3u : m == 4 ? 2u : m == 2 ? 1u : 0u;
        dst[j++] = scmEuMoveWord_krv(static_cast<u32>(w & 0x3FFu), freeReg + c, 0) | (w & (3ull << 60));
        // An emit with repeat r covers r + 1 channels: m = 2 with repeat 1 clears bits 2 and 4,
        // leaving 0x9.
        for (u32 r = 0; r <= repeat; ++r)
            left &= ~(m << r);
        if ((left & 0xFu) == 0) {
            ++i;
            break;
        }
    }
    *dstCount = j;
    *srcCount = i;
    if (s != nullptr)
        s->j = j0 + j;
    return (left & 0xFu) == 0 ? 0u : 1u;
}

}  // namespace

u32 scmGetOutputFromEmitSrc(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u64* dst, u64* src, u32 group,
                            u32 freeReg, u32* dstCount, u32* srcCount) {
    return outputFromEmitSrc(info, pi, dst, src, group, freeReg, dstCount, srcCount, nullptr);
}

// Reads the saved words from index 0 and writes at the current stream position; dstCount is
// counted from that position.
u32 scmGetOutputFromEmitSrcStream_krv(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, SCM_PATCH_STREAM_KRV* s,
                                      u32 group, u32 freeReg, u32* dstCount, u32* srcCount) {
    return outputFromEmitSrc(info, pi, s->code + s->j, s->save, group, freeReg, dstCount, srcCount, s);
}

// ---------------------------------------------------------------------------
// Stream rewrite.
// ---------------------------------------------------------------------------
u32 scmPatchStreamBegin_krv(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u32 extra, SCM_PATCH_STREAM_KRV* s) {
    // extra must cover the words the caller will insert. The NaN clamp asks for nine per emit: one
    // for a forwarded source and eight for its four channels.
    u32 r = scmPatchReserve_krv(info, pi, extra);
    if (r != 0)
        return r;
    s->pi = pi;
    s->code = scmPatchCode_krv(pi);
    s->save = scmPatchSave_krv(pi);
    s->n = pi->wordCount;
    s->j = 0;
    s->limit = pi->wordCount + extra;
    // The code is rewritten in place and may grow past the read position, so reading goes through
    // this copy.
    memcpy(s->save, s->code, static_cast<size_t>(s->n) * 8u);
    if (pi->branches != nullptr)
        scmInitUpdatedFlagForBranch(pi);
    return 0;
}

// Call with s->j at the place where word i will be written. A word that moves down gives a
// difference that wraps, which acts as a negative shift.
void scmPatchStreamMoveWord_krv(SCM_PATCH_STREAM_KRV* s, u32 i) {
    if (s->pi->branches != nullptr && s->j != i)
        scmUpdateBranchInfo_krv(s->pi, i, i + 1u, s->j - i);
}

void scmPatchStreamEnd_krv(SCM_PATCH_STREAM_KRV* s) {
    if (s->pi->branches != nullptr && s->j != s->n)
        scmUpdateBranchInfo_krv(s->pi, s->n, s->n + 1u, s->j - s->n);   // branches to the end follow it
    s->pi->wordCount = s->j;
}
