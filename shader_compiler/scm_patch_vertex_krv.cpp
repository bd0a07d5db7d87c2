// Vertex and geometry shader patches: the edge flag, vertex-input format
// conversions, user clip distances, the pass-through geometry shaders
// the patcher builds when a geometry stage must exist, and the geometry
// shader that wraps texture coordinates per triangle.
#include <cstring>

#include "scm_internal.h"
#include "scm_patch.h"
#include "vog_format.h"

// Rewrites encoded shader words in place, so that a compiled vertex or geometry shader gains work
// the current state asks for. The entry points share one signature and return 0 on success or an
// error code. The edge-flag and format rows reserve room, open a gap in the code and write their
// words there, while the clip row rewrites the code through a patch stream. The geometry rows
// first derive the instance's input and output mappings from the vertex shader's outputs, then
// discard the existing code and generate a new body. Register numbers, group numbers, code size
// and register count must stay in step, because later steps read them from the shared patch info
// and instance.
#define PATCH_ROW_ARGS SCMARG_RECOMPILESHADER_KRV *args, SCM_SHADER_INFO_KRV *info, PATCH_INFO_KRV *pi, i32 rowCode
#define PATCH_LOG(fmt, ...) OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

namespace {

constexpr u8 kAddedFlags = SCM_IOF_USED | SCM_IOF_OUT_MARK1 | SCM_IOF_WRITTEN | SCM_IOF_PERSPECTIVE;
constexpr u64 kIld = 0x0044000001000001ull;
constexpr u64 kIldSgv = 0x0044000401000000ull;
constexpr u64 kEmit = 0x03E2F00000010000ull;
constexpr u32 kEdgeFlagUsage = 15u, kClipUsage = 20u;

inline u32 op(u64 w) { return scmEuOpcodeOf(w); }
// These helpers clear a bit field before writing it, so they work on words already filled in:
// source 0 in bits 0-7, source 1 in 12-19, the output group in 22-27, the destination in 40-47 and
// the repeat in 60-61. Oversized values are masked to the field, not rejected.
inline u64 setDst(u64 w, u32 r) { return (w & ~(0xFFull << 40)) | (static_cast<u64>(r & 0xFFu) << 40); }
inline u64 setSrc0(u64 w, u32 r) { return (w & ~0xFFull) | (r & 0xFFu); }
inline u64 setSrc1(u64 w, u32 r) { return (w & ~(0xFFull << 12)) | (static_cast<u64>(r & 0xFFu) << 12); }
// The repeat field holds the number of registers minus one, so 3 covers a whole group of four.
inline u64 setRepeat(u64 w, u32 r) { return (w & ~(3ull << 60)) | (static_cast<u64>(r & 3u) << 60); }
inline u64 setGroup(u64 w, u32 g) { return (w & ~(0x3Full << 22)) | (static_cast<u64>(g & 0x3Fu) << 22); }
// The channel mask sits in bits 12-15 and replaces the one in the template; bit 16 of the template
// stays set. A source of register 9, group 2 and mask 4 therefore emits register 9 as the third
// channel of output group 2.
inline u64 emitOf(u32 src, u32 group, u32 mask) {
    return setGroup((kEmit & ~(0xFull << 12)) | (static_cast<u64>(mask & 0xFu) << 12), group) | (src & 0xFFu);
}

bool groupUsed(const INPUT_MAPPING_KRV& m, u32 g) {
    for (u32 c = 0; c < 4; ++c) {
        if (m.entry[g][c].flags & SCM_IOF_USED)
            return true;
    }
    return false;
}
// Gives the lowest group below limit with no used channel, or -1, which callers must test before
// they turn it into an unsigned index.
i32 freeGroup(const INPUT_MAPPING_KRV& m, u32 limit) {
    for (u32 g = 0; g < limit; ++g) {
        if (!groupUsed(m, g))
            return static_cast<i32>(g);
    }
    return -1;
}
// Moves the code from word at by k words (room already made) and the branches with it.
u64* openGap(PATCH_INFO_KRV* pi, u32 at, u32 k) {
    u64* code = scmPatchCode_krv(pi);
    memmove(code + at + k, code + at, static_cast<size_t>(pi->wordCount - at) * 8u);
    if (pi->branches != nullptr) {
        scmInitUpdatedFlagForBranch(pi);
        scmUpdateBranchInfo_krv(pi, at, pi->wordCount + 1u, k);
    }
    pi->wordCount += k;
    return code;
}

// Snippet renaming: scratch 4-7 to the group at scratch, 0-3 to the group at
// value, in that order without one range catching the other.
void renameBoth(u64* at, u32 length, u32 value, u32 scratch) {
    scmEuRegRename_krv(at, at + length, 4, 7, 244);   // parked at 248-251
    scmEuRegRename_krv(at, at + length, 0, 3, static_cast<i32>(value & ~3u));
    scmEuRegRename_krv(at, at + length, 248, 251, static_cast<i32>(scratch) - 248);
}

// ---------------------------------------------------------------------------
// Edge flag.
// ---------------------------------------------------------------------------
// The input and output groups of the edge flag; false (with a log line) when
// either mapping has none free: the shader then goes without the edge flag.
bool edgeFlagGroups(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u32 record, u32* g, u32* o, u32* n) {
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    // The instance's own copy of the input layout: the shader info stays as
    // compiled, so that every recompile starts from the same layout.
    inst->inputMap = info->inputMap;
    i32 in = freeGroup(inst->inputMap, 32), out = freeGroup(inst->outputMap, 32);
    // Both groups are checked before any entry is written, so a mapping is never left with only
    // one half of the edge flag.
    if (in < 0 || out < 0) {
        PATCH_LOG("no free %s group: the edge flag is left out", in < 0 ? "input" : "output");
        return false;
    }
    *g = static_cast<u32>(in);
    *o = static_cast<u32>(out);
    *n = inst->inputMap.usedSlots;
    SCM_IO_CHANNEL_KRV* e = &inst->inputMap.entry[*g][0];
    e->flags = kAddedFlags;
    e->usage = kEdgeFlagUsage;
    e->usageIndex = 0;
    e->reg = static_cast<i32>(4u * *g);
    inst->inputMap.directReadMask |= 1u << *g;
    inst->inputMap.usedSlots += 1;
    inst->edgeFlagInput[record] = STM_OUTPUT_RECORD_KRV{1, *g, 0, 1};
    SCM_IO_CHANNEL_KRV* x = &inst->outputMap.entry[*o][0];
    x->flags = kAddedFlags;
    x->usage = kEdgeFlagUsage;
    x->usageIndex = 0;
    x->reg = static_cast<i32>(4u * *o);
    inst->outputMap.directReadMask |= 1u << *o;
    inst->outputMap.usedSlots += 1;
    inst->edgeFlag = STM_EDGEFLAG_OUTPUT_KRV{1, *o, 0, kEdgeFlagUsage};
    pi->lastOutputGroup += 1;
    pi->outputSize += 1;
    return true;
}

// Registers from n up move one group up so that register n is free.
void freeRegisterN(PATCH_INFO_KRV* pi, u32 n, bool roundUp) {
    if (n < pi->regCount) {
        u64* code = scmPatchCode_krv(pi);
        scmEuRegRename_krv(code, code + pi->wordCount, n, pi->regCount, 4);
        pi->regCount += 4;
    } else if (roundUp) {
        pi->regCount = (n | 3u) + 1u;
    }
}

}  // namespace

i32 scmAddEdgeFlagToVS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    u32 g, o, n;
    // Running out of groups is not an error here: the row returns 0 with the code untouched.
    if (!edgeFlagGroups(info, pi, 0, &g, &o, &n))
        return 0;
    // Two words is the most any of the three branches below inserts.
    u32 r = scmPatchReserve_krv(info, pi, 2);
    if (r != 0)
        return static_cast<i32>(r);
    const SCM_COMPILERINFO_KRV* ci = args->compilerInfo;
    if (ci->hwVariant == SCM_HW_VARIANT_PLAIN && ci->edgeFlagInline == 0) {
        u64* code = openGap(pi, 0, 2);
        // The flag is loaded into register 0 and emitted at once, ahead of the shader's own first
        // word. This borrows register 0 only as long as nothing after it expects a value there
        // from before the shader began.
        code[0] = setSrc0(kIld & ~(0xFFull << 12), g);
        code[1] = emitOf(0, o, 1);
    } else if (ci->hwVariant == SCM_HW_VARIANT_PLAIN) {
        u64* code = scmPatchCode_krv(pi);
        u32 at = 0;
        // Walks the leading run of words that have bit 26 set; bit 27 marks the last of them. The
        // mark is cleared because the new load joins the end of the run and takes it over. With
        // three such words, the third loses bit 27, the new load becomes word 3 and its emit word
        // 4.
        while (at < pi->wordCount && ((code[at] >> 26) & 1u)) {
            bool last = (code[at] >> 27) & 1u;
            if (last)
                code[at] &= ~(1ull << 27);
            ++at;
            if (last)
                break;
        }
        code = openGap(pi, at, 2);
        // Bits 26 and 27 together make this load a member of the run and its new last word.
        code[at] = setRepeat(setDst(setSrc0(kIld & ~(0xFFull << 12), g), n) | (3ull << 26), 3);
        code[at + 1] = emitOf(n, o, 1);
        info->instance->outputWord |= 1u << 25;
    } else {
        // Here the value is taken as already present in register n, so a single emit is enough.
        // The renaming has to come before that emit is written, or it would move n in the new word
        // as well.
        freeRegisterN(pi, n, false);
        u64* code = openGap(pi, 0, 1);
        code[0] = emitOf(n, o, 1);
    }
    pi->inputSize += 1;
    return 0;
}

i32 scmAddEdgeFlagToVSDX9_krv(PATCH_ROW_ARGS) {
    (void)args, (void)rowCode;
    u32 g, o, n;
    if (!edgeFlagGroups(info, pi, 1, &g, &o, &n))
        return 0;
    u32 r = scmPatchReserve_krv(info, pi, 2);
    if (r != 0)
        return static_cast<i32>(r);
    // Frees n before the two new words exist, so that only the shader's own words are renamed.
    // Rounding up makes the register count cover n even when the shader used fewer registers.
    freeRegisterN(pi, n, true);
    u64* code = openGap(pi, 0, 2);
    code[0] = setDst(kIldSgv, n);
    code[1] = emitOf(n, o, 1);
    pi->inputSize += 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Vertex-input format conversions.
// ---------------------------------------------------------------------------
namespace {

// These snippets are written against registers 0-3 for the value and 4-7 for scratch; conversions
// copies them out and renames the copy, so the tables themselves stay constant.
const u64 kFixedToFloat[3] = {0x30300008447C0000ull, 0x007C040037800000ull, 0x3020000100304000ull};
// Only the first one to three words of a default table are copied, so the order of its words
// matters.
const u64 kSetDefaultI[3] = {0x007C030000000001ull, 0x007C020000000000ull, 0x007C010000000000ull};
const u64 kSetDefaultF[3] = {0x007C03003F800000ull, 0x007C020000000000ull, 0x007C010000000000ull};
const u64 kNormU[2] = {0x007C04002F800000ull, 0x3020000100304000ull};
const u64 kNormS[4] = {0x007C040030000000ull, 0x007C050030800000ull, 0x3020000100305000ull, 0x3020000000304000ull};
const u64 kStoU[10] = {0x007C040000000000ull, 0x007C050047800000ull, 0x0022010608004000ull, 0x0022020608004001ull,
                       0x0022030608004002ull, 0x0022040608004003ull, 0x00A0000000005000ull, 0x0120010000005001ull,
                       0x01A0020000005002ull, 0x0220030000005003ull};
const u64 kUtoS[10] = {0x007C040043000000ull, 0x007C0500C3800000ull, 0x0022010606004000ull, 0x0022020606004001ull,
                       0x0022030606004002ull, 0x0022040606004003ull, 0x00A0000000005000ull, 0x0120010000005001ull,
                       0x01A0020000005002ull, 0x0220030000005003ull};
const u64 kFxtflA = 0x30300008447C0000ull, kFxtflB = 0x30300008047C0000ull;

// Writes the conversions of one input (register r) at out; returns the count.
u32 conversions(u32 f, u32 r, PATCH_INFO_KRV* pi, u64* out) {
    u32 n = 0;
    auto put = [&](const u64* words, u32 count, bool scratch) {
        memcpy(out + n, words, count * 8u);
        // Scratch goes to the first group past the registers in use. The count grows only after
        // the rename, and only for snippets that need scratch, so successive snippets get separate
        // groups.
        renameBoth(out + n, count, r, pi->regCount);
        if (scratch)
            pi->regCount += 4;
        n += count;
    };
    if (f & 1u)
        put(&kFxtflA, 1, false);
    else if (f & 2u)
        put(&kFxtflB, 1, false);
    else if (f & 4u)
        put(kUtoS, 10, true);
    else if (f & 8u)
        put(kStoU, 10, true);
    if (f & 0x10u)
        put(kNormS, 4, true);
    else if (f & 0x20u)
        put(kNormU, 2, true);
    if (f & 0x40u)
        put(kFixedToFloat, 3, true);
    // Bits 14-15 give the number of default words, 0 to 3, and bit 13 selects the integer or float
    // table.
    u32 defaults = (f >> 14) & 3u;
    if (defaults != 0)
        put((f & 0x2000u) ? kSetDefaultI : kSetDefaultF, defaults, false);
    return n;
}

}  // namespace

i32 scmAddFormatConvertToVS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    const STM_VS_STATEKEY_KRV* key = args->vsKeyOut != nullptr ? args->vsKeyOut : &info->instance->vsKey;
    u64* code = scmPatchCode_krv(pi);
    u32 slots[16], regs[16], inputs = 0, at = 0;
    // On the plain variant the shader loads its own inputs, so slot and register are read back
    // from the leading load words, and the conversions go right after them. Elsewhere slot s is
    // taken to be in registers from 4 * s at entry, and the conversions go to the very start.
    if (args->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN) {
        while (at < pi->wordCount && op(code[at]) == 0x1100u && inputs < 16) {
            u64 w = code[at++];
            slots[inputs] = static_cast<u32>(w & 0xFFFFu);
            regs[inputs++] = static_cast<u32>((w >> 40) & 0xFFu);
            // Both bits set mark the last load of the leading run, the same mark the edge-flag row
            // moves.
            if (((w >> 26) & 3u) == 3u)
                break;
        }
    } else {
        for (u32 s = 0; s < 16; ++s) {
            if (key->inputFormat[s] != 0) {
                slots[inputs] = s;
                regs[inputs++] = 4u * s;
            }
        }
    }
    // One input can need at most 10 + 4 + 3 + 3 = 20 words. They are built here first because the
    // total must be known before room is reserved and the gap opened.
    u64 words[16 * 20];
    u32 count = 0;
    for (u32 k = 0; k < inputs; ++k) {
        // Load words can name a slot above 15, which has no entry in the key, so the slot is
        // checked before it is used as an index.
        if (slots[k] < 16 && key->inputFormat[slots[k]] != 0)
            count += conversions(key->inputFormat[slots[k]], regs[k], pi, words + count);
    }
    if (count == 0)
        return 0;
    u32 r = scmPatchReserve_krv(info, pi, count);
    if (r != 0)
        return static_cast<i32>(r);
    // The code pointer is fetched again through openGap rather than kept from before the
    // reservation.
    code = openGap(pi, at, count);
    memcpy(code + at, words, count * 8u);
    return 0;
}

// ---------------------------------------------------------------------------
// User clip distances.
// ---------------------------------------------------------------------------
u32 scmAddOutputToTableForClipPlane(SCM_SHADER_INFO_KRV* info, u32 index, u32* channel, u32* group) {
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    INPUT_MAPPING_KRV& map = inst->outputMap;
    PATCH_INFO_KRV* pi = &info->patchInfo;
    i32 g = -1;
    u32 c = 0;
    for (u32 k = 0; k < 32 && g < 0; ++k) {
        if (!groupUsed(map, k))
            continue;
        bool clip = false;
        for (u32 ch = 0; ch < 4; ++ch)
            clip = clip || ((map.entry[k][ch].flags & SCM_IOF_USED) && map.entry[k][ch].usage == kClipUsage);
        for (u32 ch = 0; clip && ch < 4 && g < 0; ++ch) {
            if ((map.entry[k][ch].flags & SCM_IOF_USED) == 0) {
                g = static_cast<i32>(k);
                c = ch;
            }
        }
    }
    if (g < 0) {
        g = freeGroup(map, 32);
        if (g < 0)
            return 0;   // no room: the distance is left out
        // Only a newly opened group enlarges the output; a distance added to an existing clip
        // group costs no further slot.
        c = 0;
        pi->outputSize += 1;
        pi->lastOutputGroup += 1;
    }
    SCM_IO_CHANNEL_KRV* e = &map.entry[g][c];
    e->flags = kAddedFlags;
    e->usage = kClipUsage;
    e->usageIndex = index;
    e->reg = static_cast<i32>(4u * static_cast<u32>(g) + c);
    map.directReadMask |= 1u << g;
    inst->clip.enabled = 1;
    // Distances 0-3 are recorded in the first group and mask, later ones in the second, whose mask
    // bits start at 4. Index 4 on channel 0 therefore sets bit 4 of channelMask1.
    if (index < 4) {
        inst->clip.group0 = static_cast<u32>(g);
        inst->clip.valid0 = 1;
        inst->clip.channelMask0 |= 1u << c;
    } else {
        inst->clip.group1 = static_cast<u32>(g);
        inst->clip.valid1 = 1;
        inst->clip.channelMask1 |= 1u << (c + 4u);
    }
    if (map.maxSlot < static_cast<u32>(g))
        map.maxSlot = static_cast<u32>(g);
    *channel = c;
    *group = static_cast<u32>(g);
    return 1;
}

// Appends five words at *pos and advances it. freeReg starts a group that must already hold the
// position; the result goes through freeReg + 4, so two groups past the shader's own registers are
// needed.
void scmAddEmitClipPlane_krv(SCM_SHADER_INFO_KRV* info, u64* code, u32 channel, u32 group, u32 plane, u32 freeReg,
                             u32* pos) {
    static const u64 kUserClip[5] = {0xF042240000400000ull, 0x3020000200224000ull, 0xC042240000400001ull,
                                     0xC3A2250000224000ull, 0x03E2F00000411225ull};
    u64* w = code + *pos;
    memcpy(w, kUserClip, sizeof kUserClip);
    // The offsets in words 0 and 2 advance by two for each plane: plane 2 puts 0x3005 in the low
    // bits of word 0 and 6 in those of word 2.
    w[0] = (w[0] & ~0xFFFFFFFFull) | 0x00410000u | (((2u * plane) & 0xFFFu) | 0x3001u);
    w[1] = setDst(setSrc0(w[1], freeReg), freeReg + 4u);
    w[2] = (w[2] & ~0xFFFFFull) | (0x13ull << 12) | ((((2u * plane + 2u) & 0xFFEu) | 0x3000u) & 0xFFFu);
    w[3] = setSrc0(w[3], freeReg + 4u);
    if (info->compilerInfo != nullptr && info->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN)
        w[3] &= ~(1ull << 62);
    // The merged value starts at bit 12, so the channel mask lands in bits 12-15, the 16 in bit 16
    // and the group in bits 22 and up, matching the layout emitOf uses. Channel 1 of group 5 gives
    // 2 + 16 + 5120 = 5138.
    w[4] = (w[4] & ~(0xFFFFull << 12)) | (static_cast<u64>((1u << channel) | (group << 10) | 16u) << 12);
    *pos += 5;
}

i32 scmAddUserClipToVS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const u32 planes = (args->vsKeyIn != nullptr ? args->vsKeyIn->clip : inst->vsKey.clip) & SCM_VSK_CLIPPLANES;
    info->infoFlags &= static_cast<u8>(~SCM_INF_PASS_THROUGH);
    // The first register past those in use. It is remembered because the position copy and the
    // clip results are placed from here, and the count is raised only at the end.
    const u32 f = pi->regCount;
    INPUT_MAPPING_KRV* out = &inst->outputMap;
    u32 position = scmIoPositionGroup(out);
    // For this API version, an output with attribute 33 takes precedence over the ordinary
    // position as the input to the clip planes, if the shader has one.
    if (args->compilerInfo->apiVersion == 0x40000u) {
        u32 slot = 0, channel = 0;
        if (scmFindGroupAttribute_krv(out, &slot, &channel, 33, SCM_USAGE_ANY) != 0)
            position = slot;
    }
    // Counts the words whose bits 50-54 match those of an emit, to size the stream: three extra
    // words for each, plus five for each of the six possible planes.
    u32 emits = 0;
    for (u32 i = 0; i < pi->wordCount; ++i)
        emits += ((scmPatchCode_krv(pi)[i] >> 50) & 0x1Fu) == 0x18u ? 1u : 0u;
    SCM_PATCH_STREAM_KRV s;
    u32 r = scmPatchStreamBegin_krv(info, pi, 3u * emits + 5u * 6u, &s);
    if (r != 0)
        return static_cast<i32>(r);
    u32 dstCount = 0, srcCount = 0;
    scmGetOutputFromEmitSrcStream_krv(info, pi, &s, position, f, &dstCount, &srcCount);
    // k numbers the distances without gaps while i stays the plane number: planes 0, 3 and 5
    // become distances 0, 1 and 2. A plane without an output group does not use up a number.
    u32 k = 0;
    for (u32 i = 0; i < 6; ++i) {
        if ((planes & (1u << i)) == 0)
            continue;
        u32 channel = 0, group = 0;
        if (scmAddOutputToTableForClipPlane(info, k, &channel, &group) == 0) {
            PATCH_LOG("no output group for clip distance %d", k);
            continue;
        }
        scmAddEmitClipPlane_krv(info, s.code, channel, group, i, f, &s.j);
        ++k;
    }
    // The rest of the shader follows the clip code. Each word's move is reported to the stream
    // before the word is stored, while s.j still gives its new position.
    for (u32 i = srcCount; i < s.n; ++i) {
        scmPatchStreamMoveWord_krv(&s, i);
        s.code[s.j++] = s.save[i];
    }
    scmPatchStreamEnd_krv(&s);
    // Covers the position group at f and the result group at f + 4.
    pi->regCount += 8;
    inst->outputsPatched = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Pass-through geometry shaders: they replace the code whole.
// ---------------------------------------------------------------------------
namespace {

// The vertex shader's used output groups as inputs, four registers each, in
// the instance's input layout; the output layout is a copy. Returns the count.
u32 passThroughInputs(SCMARG_RECOMPILESHADER_KRV* args, SCM_SHADER_INFO_KRV* info, u32 limit) {
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    INPUT_MAPPING_KRV& in = inst->inputMap;
    memset(&in, 0, sizeof in);
    u32 count = 0;
    if (args->vsInfo != nullptr && args->vsInfo->instance != nullptr) {
        const INPUT_MAPPING_KRV& vs = args->vsInfo->instance->outputMap;
        for (u32 g = 0; g < limit; ++g) {
            if (!groupUsed(vs, g))
                continue;
            for (u32 c = 0; c < 4; ++c) {
                in.entry[g][c] = vs.entry[g][c];
                // The entries are copied whole, so the list pointers are cleared to keep this
                // mapping from sharing the vertex shader's lists.
                in.entry[g][c].listA = in.entry[g][c].listB = nullptr;
                in.entry[g][c].reg = static_cast<i32>(4u * count + c);
            }
            in.directReadMask |= 1u << g;
            in.maxSlot = g;
            ++count;
        }
    }
    in.usedSlots = count;
    in.usedChannels = 4u * count;
    inst->outputMap = in;
    return count;
}

// Takes the total size of the new body and reserves only what exceeds the current code: 100 words
// over 30 existing ones reserves 70. The word count drops to zero only after the reservation
// succeeds, so on failure the old code remains.
bool beginWhole(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u32 words, u32* r) {
    *r = scmPatchReserve_krv(info, pi, words > pi->wordCount ? words - pi->wordCount : 0u);
    if (*r != 0)
        return false;
    pi->wordCount = 0;
    pi->branchCount = 0;   // the replaced code's branches are gone with it
    return true;
}

// Copies four consecutive registers, from..from+3, to to..to+3.
u64 replicate(u32 from, u32 to) { return setRepeat(setDst(setSrc0(0x0027001500000200ull, from), to), 3); }

}  // namespace

i32 scmAddDummyGS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const u32 count = passThroughInputs(args, info, 32);
    const u32 R = 4u * count;
    INPUT_MAPPING_KRV& in = inst->inputMap;
    INPUT_MAPPING_KRV& out = inst->outputMap;
    const bool primId = args->psInfo != nullptr && args->psInfo->inputMap.primitiveId.present != 0;
    i32 primGroup = -1;
    if (primId) {
        primGroup = freeGroup(out, 32);
        if (primGroup >= 0) {
            SCM_IO_CHANNEL_KRV* e = &out.entry[primGroup][0];
            e->flags = kAddedFlags;
            // Uses the usage of the pixel shader's own primitive-id slot, so that the added output
            // matches what that shader reads; the modulo keeps the slot inside the table.
            e->usage = args->psInfo->inputMap.entry[args->psInfo->inputMap.primitiveId.slot % SCM_IO_SLOTS][0].usage;
            e->reg = static_cast<i32>(R);
            out.directReadMask |= 1u << primGroup;
            out.usedSlots += 1;
            out.usedChannels = (out.usedSlots * 4u + 3u) & ~3u;
        }
    }
    const u32 vertices = info->gsInputVertices;
    const u32 perVertexGroups = count + (primGroup >= 0 ? 1u : 0u);
    u32 r;
    // An upper bound for each vertex: one load per group, one more word for the primitive id, and
    // four emits per output group.
    if (!beginWhole(info, pi, vertices * (count + 1u + 4u * perVertexGroups), &r))
        return static_cast<i32>(r);
    u64* code = scmPatchCode_krv(pi);
    u32 j = 0;
    for (u32 v = 0; v < vertices; ++v) {
        for (u32 g = 0; g < 32; ++g) {
            if (!(in.directReadMask & (1u << g)))
                continue;
            // The load runs from channel 0 through the highest used one, so a group using only
            // channel 2 still loads three registers.
            u32 highest = 0;
            for (u32 c = 0; c < 4; ++c)
                highest = (in.entry[g][c].flags & SCM_IOF_USED) ? c : highest;
            u32 reg = static_cast<u32>(in.entry[g][0].reg);
            // Inputs are addressed by their packed number, not by the group number, hence reg / 4.
            // Each vertex has its own block of R registers, and its number goes in the source 1
            // field.
            u64 w = setDst(setSrc0(kIld & ~(0xFFull << 12), reg / 4u), v * R + reg) | (static_cast<u64>(v & 0xFFu) << 12);
            code[j++] = setRepeat(w, highest);
        }
        if (primGroup >= 0)
            code[j++] = setDst(kIldSgv | (2ull << 12), v * R + R);
    }
    for (u32 v = 0; v < vertices; ++v) {
        u32 first = j;
        for (u32 g = 0; g < 32; ++g) {
            if (!(out.directReadMask & (1u << g)))
                continue;
            u32 reg = out.entry[g][0].reg >= 0 ? static_cast<u32>(out.entry[g][0].reg) : 0u;
            for (u32 c = 0; c < 4; ++c)
                code[j++] = emitOf(v * R + reg + c, g, 1u << c);
        }
        // Bit 17 marks the last emit of a vertex. The test keeps a vertex with no outputs from
        // marking a word that is not its own.
        if (j > first)
            code[j - 1] |= 1ull << 17;
    }
    pi->wordCount = j;
    pi->inputSize = R / 4u;
    pi->outputSize = out.usedChannels / 4u;
    pi->regCount = 3u * R + 12u;
    return 0;
}

i32 scmAddAdjacencyPassthroughToGS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    const u32 count = passThroughInputs(args, info, 16);
    const u32 R = 4u * count;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    inst->inputMap.usedChannels = (count + 3u) & ~3u;
    inst->outputMap.usedChannels = 4u * count;
    const u32 primitive = (info->gsPrimBits >> 6) & 0x3Fu;
    u32 r;
    if (!beginWhole(info, pi, 4u * count + 4u, &r))
        return static_cast<i32>(r);
    u64* code = scmPatchCode_krv(pi);
    u32 j = 0;
    // Copies one vertex's block down onto registers 0 to R - 1, where the following emit takes its
    // source. The sources lie above that range, so no vertex still to be copied is overwritten.
    auto moves = [&](u32 from) {
        for (u32 i = 0; i < count; ++i)
            code[j++] = replicate(from + 4u * i, 4u * i);
    };
    // Primitive 6 passes on vertices 1 and 2. Otherwise vertices 0, 2 and 4 go out, and the first
    // needs no copy because it is already at register 0. The emit after the branch sends the last
    // vertex in both cases.
    if (primitive == 6) {
        moves(R);
        code[j++] = kEmit;
        moves(2u * R);
    } else {
        code[j++] = kEmit;
        moves(2u * R);
        code[j++] = kEmit;
        moves(4u * R);
    }
    code[j++] = kEmit;
    code[j++] = 0x0020000100000000ull;
    pi->wordCount = j;   // the driver appends the end word
    pi->inputSize = R / 4u;
    pi->outputSize = inst->outputMap.usedChannels / 4u;
    pi->regCount = 3u * R + 8u;
    return 0;
}

// ---------------------------------------------------------------------------
// Texture wrapping of triangles: a geometry shader that loads the three
// vertices, takes the vertex with the smallest position as the reference,
// and moves each wrapped channel of every other vertex's texture
// coordinate by 1.0 where the wrapped distance to the reference is the
// shorter one; then it emits the triangle.
// ---------------------------------------------------------------------------
namespace {

const u64 kD3dWrap[25] = {
    0x30300004002F0000ull, 0x30300404002F0004ull, 0x3020080000004400ull, 0x307C040000000000ull,
    0x0022010608004008ull, 0x0022020608005009ull, 0x002203060800600Aull, 0x002204060800700Bull,
    0x30300404002F0000ull, 0x307C00003F800000ull, 0x30200C0000008000ull, 0x3020000000008400ull,
    0x00080C010800000Cull, 0x00080D020800100Dull, 0x00080E030800200Eull, 0x00080F040800300Full,
    0x30300004002F0004ull, 0x002201060880C808ull, 0x002202060880D809ull, 0x002203060880E80Aull,
    0x002204060880F80Bull, 0x000808010800C008ull, 0x000809020800D009ull, 0x00080A030800E00Aull,
    0x00080B040800F00Bull,
};
const u64 kMinimalPosition[42] = {
    // Part one: vertices 0 and 1 (positions in registers 4 and 8).
    0x007C000000000000ull, 0x007C0100FFFFFFFFull, 0x00300404002F0004ull, 0x0022018A48008004ull,
    0x0008020108000001ull, 0x0022028A0A000002ull, 0x017C030000000000ull, 0x097C0100FFFFFFFFull,
    0x0922018A46004008ull, 0x0908020108000001ull, 0x007E040000000000ull, 0x0922048A0A000002ull,
    0x007E030000000000ull, 0x0922038A04000002ull, 0x0222018A48009005ull, 0x0208020108000001ull,
    0x007E020000000000ull, 0x0222028A0A000002ull, 0x007E010000000000ull, 0x0222018A04000002ull,
    0x017C030000000000ull, 0x00FC030000000001ull, 0x01FC030000000001ull,
    // Part two: the chosen one against vertex 2 (its position in register 8).
    0x00300404002F0004ull, 0x0022018A48008004ull, 0x0008020108000001ull, 0x0022028A0A000002ull,
    0x097C0100FFFFFFFFull, 0x0922018A46004008ull, 0x0908020108000001ull, 0x007E040000000000ull,
    0x0922048A0A000002ull, 0x007E030000000000ull, 0x0922038A04000002ull, 0x0222018A48009005ull,
    0x0208020108000001ull, 0x007E020000000000ull, 0x0222028A0A000002ull, 0x007E010000000000ull,
    0x0222018A04000002ull, 0x00FC030000000002ull, 0x01FC030000000002ull,
};
// The table is split here because the third vertex's position has to be loaded between the two
// parts, into the registers where part one read vertex 1.
constexpr u32 kMinimalPartOne = 23u;
constexpr u64 kIldIv = 0x0044000200000000ull;     // ILD_IV: the vertex in the register of source 1
constexpr u64 kFaddWord = 0x0020000000000000ull;  // FADD, one channel
constexpr u64 kEmitGs = 0x03E2F00000011000ull;
constexpr u64 kCut = 0x03E2F002002F02F0ull;

// The wrap nibble of a texture-coordinate index (12-15 share 0-3's).
u32 wrapNibble(u32 wrapFlags, u32 index) {
    if (index >= 12u && index <= 15u)
        index -= 12u;
    return index < 8u ? (wrapFlags >> (4u * index)) & 15u : 0u;
}

// The entry of a group's first used channel (its usage and index).
const SCM_IO_CHANNEL_KRV& firstUsed(const INPUT_MAPPING_KRV& m, u32 g) {
    for (u32 c = 0; c < 4; ++c) {
        if (m.entry[g][c].flags & SCM_IOF_USED)
            return m.entry[g][c];
    }
    return m.entry[g][0];
}

u64 ildOf(u32 slot, u32 vertex, u32 dst) {
    return setRepeat(setDst(setSrc0(kIld & ~(0xFFFull << 12), slot), dst) | (static_cast<u64>(vertex & 0xFFu) << 12),
                     3);
}

}  // namespace

// The wrap code of one texture-coordinate input (slot `group`, channels
// wrapped in `wrapFlags`): the reference vertex's coordinate (the vertex
// whose number the minimal-position code left in base + 3) is loaded into
// base + 12; for each vertex the wrapped difference to it is computed and
// each wrapped channel of the vertex's input registers becomes reference +
// difference (the reference vertex itself gets a difference of 0).
static void scmpatchTextureWarpCode_krv(PATCH_INFO_KRV* pi, u32* pos, u32 wrapFlags, u32 group, u32 channel,
                                        u32 groupsPerVertex) {
    u64* code = scmPatchCode_krv(pi);
    // The three vertices fill registers 0 to base - 1. With two groups per vertex, base is 24, the
    // reference copy is at 36 and the snippet's own registers start at 48.
    const u32 base = 12u * groupsPerVertex, ref = base + 12u, work = base + 24u;
    u32 j = *pos;
    // The reference vertex is known only when the shader runs, so its number comes from a
    // register. Loading the input afresh also gives its coordinate unchanged, whatever the loop
    // below writes to the vertex registers.
    code[j++] = setRepeat(setDst(setSrc0(setSrc1(kIldIv, base + 3u), group), ref), 3);
    for (u32 v = 0; v < 3; ++v) {
        const u32 vertexReg = 4u * (channel + v * groupsPerVertex);
        u64* at = code + j;
        memcpy(at, kD3dWrap, sizeof kD3dWrap);
        // The rename must precede the two source changes below. A vertex register such as 12 falls
        // within 0-20 and would otherwise be shifted into the work area too.
        scmEuRegRename_krv(at, at + 25, 0, 20, static_cast<i32>(work));
        at[0] = setSrc0(at[0], ref);
        at[1] = setSrc0(at[1], vertexReg);
        j += 25;
        for (u32 c = 0; c < 4; ++c) {
            // The sum is written over the vertex's input register, which the emits read later.
            // Channels without a wrap bit get no word and keep their loaded value.
            if (wrapFlags & (1u << c))
                code[j++] = setDst(setSrc1(setSrc0(kFaddWord, work + c), work + 8u + c), vertexReg + c);
        }
    }
    *pos = j;
}

// The emits of every output of every vertex (output groups 0-15 in the
// instance's output mapping, sources in the vertices' input registers),
// the last emit of each vertex marked, then the end of the primitive.
static void scmGSEmitAllOutput_krv(SCM_SHADER_INFO_KRV* info, PATCH_INFO_KRV* pi, u32* pos, u32 vertices,
                                   u32 groupsPerVertex) {
    u64* code = scmPatchCode_krv(pi);
    const INPUT_MAPPING_KRV& out = info->instance->outputMap;
    u32 j = *pos;
    for (u32 v = 0; v < vertices; ++v) {
        const u32 first = j;
        u32 emitted = 0;
        // Output groups may have gaps while the registers do not, so emitted counts the used
        // groups separately. With groups 0 and 3 used, group 3 of vertex 1 reads registers 12-15,
        // the same place the loads put it.
        for (u32 g = 0; g < 16 && emitted < groupsPerVertex; ++g) {
            if (!groupUsed(out, g))
                continue;
            for (u32 c = 0; c < 4; ++c) {
                u64 w = setGroup((kEmitGs & ~(0xFull << 12)) | (1ull << (12u + c)), g);
                code[j++] = setSrc0(w, 4u * (v * groupsPerVertex + emitted) + c);
            }
            ++emitted;
        }
        if (j > first)
            code[j - 1] |= 1ull << 17;
    }
    code[j++] = kCut;
    *pos = j;
}

i32 scmAddD3DWrapToGS_krv(PATCH_ROW_ARGS) {
    (void)rowCode;
    STM_SHADER_INSTANCE_KRV* inst = info->instance;
    const u32 count = passThroughInputs(args, info, 16);
    // R counts groups here, not registers as in the two pass-through shaders above, so register
    // numbers multiply it by 4.
    const u32 R = count;
    // Without outputs there is no position to compare, so the row fails before it touches the
    // existing code.
    if (count == 0) {
        PATCH_LOG("no vertex-shader outputs to wrap");
        return SCM_E_PATCH;
    }
    const INPUT_MAPPING_KRV& in = inst->inputMap;
    const u32 wrapFlags = (args->gsKeyOut != nullptr ? args->gsKeyOut : &inst->gsKey)->wrapFlags;
    // The position input (usage 0), else the first one.
    u32 position = 0;
    // position is the packed number of the input, counting used groups only, because the loads
    // address inputs that way.
    for (u32 k = 0, g = 0; g < 16; ++g) {
        if (!groupUsed(in, g))
            continue;
        if (firstUsed(in, g).usage == SCM_USAGE_POSITION) {
            position = k;
            break;
        }
        ++k;
    }
    u32 coords = 0;
    for (u32 g = 0; g < 16; ++g)
        coords += groupUsed(in, g) && firstUsed(in, g).usage == SCM_USAGE_TEXCOORD ? 1u : 0u;
    // The largest possible size, with four wrapped channels for every coordinate. Two groups of
    // which one is a coordinate give 6 + 2 + 42 + 1 + 88 + 24 + 1 = 164 words.
    const u32 words = 3u * R + 2u + 42u + 1u + coords * (1u + 3u * (25u + 4u)) + 3u * 4u * R + 1u;
    u32 r;
    if (!beginWhole(info, pi, words, &r))
        return static_cast<i32>(r);
    u64* code = scmPatchCode_krv(pi);
    const u32 base = 12u * R;
    u32 j = 0;
    for (u32 k = 0; k < R; ++k) {
        for (u32 v = 0; v < 3; ++v)
            code[j++] = ildOf(k, v, 4u * (k + v * R));
    }
    // The positions are loaded a second time into the work area, so the comparison code can use
    // and overwrite them without disturbing the registers that are emitted.
    code[j++] = ildOf(position, 0, base + 4u);
    code[j++] = ildOf(position, 1, base + 8u);
    memcpy(code + j, kMinimalPosition, kMinimalPartOne * 8u);
    scmEuRegRename_krv(code + j, code + j + kMinimalPartOne, 0, 10, static_cast<i32>(base));
    j += kMinimalPartOne;
    // Replaces vertex 1's position, so it must stand between the two parts: part one still needs
    // the old value and part two expects vertex 2 there.
    code[j++] = ildOf(position, 2, base + 8u);
    memcpy(code + j, kMinimalPosition + kMinimalPartOne, (42u - kMinimalPartOne) * 8u);
    scmEuRegRename_krv(code + j, code + j + (42u - kMinimalPartOne), 0, 10, static_cast<i32>(base));
    j += 42u - kMinimalPartOne;
    for (u32 k = 0, g = 0; g < 16; ++g) {
        if (!groupUsed(in, g))
            continue;
        if (firstUsed(in, g).usage == SCM_USAGE_TEXCOORD) {
            u32 channels = 0;
            for (u32 c = 0; c < 4; ++c)
                channels |= (in.entry[g][c].flags & SCM_IOF_USED) ? 1u << c : 0u;
            // Wrapping is limited to channels the input really has: a nibble of 3 on a coordinate
            // with only channel 0 gives 1. If nothing is left, no code is made for this input.
            const u32 wrapped = wrapNibble(wrapFlags, firstUsed(in, g).usageIndex) & channels;
            if (wrapped != 0)
                scmpatchTextureWarpCode_krv(pi, &j, wrapped, k, k, R);
        }
        // Advances for every used group, wrapped or not, because k also locates the group's
        // registers within each vertex.
        ++k;
    }
    // Comes after all wrapping, since the emits read the vertex registers that the wrap code
    // rewrites.
    scmGSEmitAllOutput_krv(info, pi, &j, 3, R);
    pi->wordCount = j;   // the driver appends the end word
    pi->inputSize = R;
    pi->outputSize = R;
    // The highest group number, which can exceed R - 1 when the used groups have gaps.
    pi->lastOutputGroup = in.maxSlot;
    // Three vertices of 4 * R registers, plus 44 for the position search, the reference coordinate
    // and the wrap work area.
    pi->regCount = 12u * R + 44u;
    return 0;
}
