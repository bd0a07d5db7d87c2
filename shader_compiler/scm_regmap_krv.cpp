// Register numbering: the counters of fresh virtual registers, the HIR-to-MIR
// operand mapping with its I/O-usage bookkeeping, and the I/O-mapping
// iterators.

#include "scm_regmap.h"
#include "vog_format.h"

// ---------------------------------------------------------------------------
// Fresh virtual registers.
// ---------------------------------------------------------------------------
namespace {

// One bit for each of the 1024 temporaries from 4096 on: number 4133 is offset 37, so word 1, bit
// 5. Numbers outside the range are reported as not long-lived.
bool longLived(const SCM_COMPILE_STATE_KRV* s, u32 n) {
    return n >= 4096u && n < 5120u && ((s->longLivedTemps[(n - 4096u) / 32] >> ((n - 4096u) % 32)) & 1u);
}

// The counters start at their last number, so that the first number drawn
// is the first of the range: that first wrap hands out nothing again. Only a
// later wrap reuses numbers, and marks the compile (the allocators refuse it).
void noteWrap(SCM_COMPILE_STATE_KRV* s, u32 bit) {
    // The started bit is tested before it is set, so the first call for a counter only records the
    // start and the second one marks a real wrap.
    if (s->wrappedCounters & (bit << SCM_COUNTER_STARTED_SHIFT))
        s->wrappedCounters |= bit;
    s->wrappedCounters |= bit << SCM_COUNTER_STARTED_SHIFT;
}

u32 stepTemp(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    s->tmpRegNext += 1;
    if (s->tmpRegNext >= 5120u) {
        // Pixel shaders begin three numbers higher, so after a wrap too the first three numbers
        // above the base are never handed out to them.
        s->tmpRegNext = s->tmpRegBase + (scmShaderType_krv(shader) == SCM_TYPE_PIXEL ? 4099u : 4096u);
        noteWrap(s, 0x1u);
    }
    return s->tmpRegNext;
}

}  // namespace

u32 scmNextTmpRegNo_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    u32 n = stepTemp(shader);
    // After a wrap, a number still held by a temporary that outlives its
    // instruction is not handed out again (bounded: one lap at most).
    for (u32 k = 0; (s->wrappedCounters & 0x1u) && longLived(s, n) && k < 1024u; ++k)
        n = stepTemp(shader);
    return n;
}

// Keeps a number from being reissued after the counter wraps; before a wrap the mark has no
// effect, as numbers are still fresh. Numbers outside the temporary range are ignored.
void scmMarkLongLivedTemp_krv(SCM_SHADER_INFO_KRV* shader, u32 n) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (n >= 4096u && n < 5120u)
        s->longLivedTemps[(n - 4096u) / 32] |= 1u << ((n - 4096u) % 32);
}

// Draws from a separate pool of just 16 numbers, 5120 to 5135, which follows the plain temporaries
// so the two never collide.
u32 scmNextTmpRangeRegNo_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    s->tmpRangeNext += 1;
    if (s->tmpRangeNext >= 5136u) {
        s->tmpRangeNext = 5120u;
        noteWrap(s, 0x2u);
    }
    return s->tmpRangeNext;
}

u32 scmNextCombinedPredNo_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    s->combinedPredNext += 1;
    // The last number is inclusive, hence the comparison with one past it.
    if (s->combinedPredNext >= SCM_PRED_COMBINED_LAST + 1u) {
        s->combinedPredNext = SCM_PRED_COMBINED_FIRST;
        noteWrap(s, 0x4u);
    }
    return s->combinedPredNext;
}

// ---------------------------------------------------------------------------
// I/O usage.
// ---------------------------------------------------------------------------
void scmSetMirIoUsage_krv(SCM_SHADER_INFO_KRV* shader, u32 slot, RESOURCE_REQ_KRV* req, int isInput) {
    if (slot >= SCM_IO_SLOTS || req->channel > 3)
        return;
    if (!isInput) {
        shader->outputMap.entry[slot][req->channel].flags |= SCM_IOF_USED;
        return;
    }
    SCM_IO_CHANNEL_KRV* e = &shader->inputMap.entry[slot][req->channel];
    const u32 v = shader->versionToken;
    const u32 type = v >> 16;
    // These shader kinds declare their inputs, so a read of an undeclared channel is not counted.
    // A vertex shader 3.0 token, 0xFFFE0300, is above the limit and needs the declaration; 1.1,
    // 0xFFFE0101, is below it and does not.
    const bool declaredOnly = (type == SCM_TYPE_VERTEX && v > 0xFFFE01FFu) || type == SCM_TYPE_GEOMETRY ||
                              (type == SCM_TYPE_PIXEL && v > 0xFFFF01FFu);
    if (!declaredOnly || (e->flags & SCM_IOF_DECLARED))
        e->flags |= SCM_IOF_USED;
}

namespace {

// The search includes the slot passed in, so a caller walking the map must add one before the next
// call or it gets the same slot again. When nothing is found, *slot keeps its value.
u32 findNext(INPUT_MAPPING_KRV* map, u32* slot, u8 flag) {
    if (map == nullptr || slot == nullptr)
        return 0;
    for (u32 s = *slot; s < SCM_IO_SLOTS; ++s) {
        for (u32 c = 0; c < 4; ++c) {
            if (map->entry[s][c].flags & flag) {
                *slot = s;
                return 1;
            }
        }
    }
    return 0;
}

u32 findMax(INPUT_MAPPING_KRV* map, u32* slot, u32* channel, u8 flag) {
    if (map == nullptr || slot == nullptr || channel == nullptr)
        return 0;
    // The decrement sits in the condition so that the unsigned counter can reach 0 without
    // wrapping inside the body. Going downwards, the first hit is the highest channel of the
    // highest matching slot.
    for (u32 s = SCM_IO_SLOTS; s-- > 0;) {
        for (u32 c = 4; c-- > 0;) {
            if (map->entry[s][c].flags & flag) {
                *slot = s;
                *channel = c;
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace

u32 scmGetNextIoUsed_krv(INPUT_MAPPING_KRV* map, u32* slot) { return findNext(map, slot, SCM_IOF_USED); }
u32 scmGetNextIoDeclared_krv(INPUT_MAPPING_KRV* map, u32* slot) { return findNext(map, slot, SCM_IOF_DECLARED); }
u32 scmGetMaxIoUsed_krv(INPUT_MAPPING_KRV* map, u32* slot, u32* channel) {
    return findMax(map, slot, channel, SCM_IOF_USED);
}
u32 scmGetMaxIoDeclared_krv(INPUT_MAPPING_KRV* map, u32* slot, u32* channel) {
    return findMax(map, slot, channel, SCM_IOF_DECLARED);
}

// Tells whether a used channel of the slot has the given usage and the requested state of the
// MARK4 flag. mark = 0 asks for channels without the flag; it does not mean that the flag is
// ignored.
u32 scmCheckInputUsage_krv(INPUT_MAPPING_KRV* map, u32 slot, u32 usage, int mark) {
    if (map == nullptr || slot >= SCM_IO_SLOTS)
        return 0;
    const u32 want = mark ? 1u : 0u;
    for (u32 c = 0; c < 4; ++c) {
        const SCM_IO_CHANNEL_KRV& e = map->entry[slot][c];
        if (!(e.flags & SCM_IOF_USED))
            continue;
        if ((usage == SCM_USAGE_ANY || e.usage == usage) && ((e.flags & SCM_IOF_MARK4) ? 1u : 0u) == want)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// HIR to MIR.
// ---------------------------------------------------------------------------
namespace {

// The state of one operand mapping. Each helper works on the same request, so a change that one
// makes to req->channel is visible to the next.
struct Mapper {
    RESOURCE_REQ_KRV* req;
    RESOURCE_KRV* out;
    SCM_SHADER_INFO_KRV* sh;
    INSTR_DESCRIPTOR* hir;
    MIR_INST_KRV* inst;
    bool record;

    u32 type() const { return sh->versionToken >> 16; }
    u32 v() const { return sh->versionToken; }
    u32 major() const { return (sh->versionToken >> 8) & 0xFFu; }

    // Returns 1 so that a case can set the operand and report success in one statement. R operands
    // are numbered by channel, four to a register: register 5, channel 2 is 22. V operands carry
    // the slot alone.
    u32 set(u32 kind, u32 reg) {
        out->kind = kind;
        out->regNum = reg;
        return 1;
    }
    SCM_IO_CHANNEL_KRV* outEntry(u32 slot) { return &sh->outputMap.entry[slot][req->channel]; }
    void usage(u32 slot, bool input) { scmSetMirIoUsage_krv(sh, slot, req, input ? 1 : 0); }
    void raiseMax(u32 slot) {
        if (slot > sh->outputMap.maxSlot)
            sh->outputMap.maxSlot = slot;
    }
    // For every channel the instruction loads (loadStartChan .. + auxValue):
    // the visitor with the request's channel set to it.
    template <class F>
    void eachLoadedChannel(F&& visit) {
        if (inst == nullptr) {
            visit(0u);
            return;
        }
        for (u32 k = 0; k <= inst->auxValue && k < 4; ++k) {
            u32 c = inst->loadStartChan + k;
            if (c > 3)
                break;
            req->channel = c;
            visit(k);
        }
    }
    void markLoaded(u32 slot) {
        eachLoadedChannel([&](u32) { usage(slot, true); });
    }
    // Texture-coordinate inputs of pixel shaders 1.4 and later (kinds 3, 39).
    void textureInput(u32 slot, bool clearCentroid) {
        if (!record)
            return;
        eachLoadedChannel([&](u32 k) {
            usage(slot, true);
            SCM_IO_CHANNEL_KRV* e = &sh->inputMap.entry[slot][req->channel];
            e->usage = SCM_USAGE_TEXCOORD;
            e->usageIndex = req->regNum;
            e->flags |= SCM_IOF_MARK4 | SCM_IOF_MARK7;
            if (clearCentroid)
                e->flags &= static_cast<u8>(~SCM_IOF_MARK5);
            // Only the first channel visited is noted in the instruction; the flag keeps later
            // channels and later operands from replacing it.
            if (inst != nullptr && !(inst->mirFlags & SCM_MIRF_INPUT_NOTED)) {
                inst->inputSlot = slot;
                inst->inputChanOffset = k;
                inst->mirFlags |= SCM_MIRF_INPUT_NOTED;
            }
        });
    }
    // Without an instruction descriptor, the routine being translated now is used. An index beyond
    // the routine count gives no flags instead of reading past the array.
    u32 routineFlags() {
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        u32 r = hir != nullptr ? hir->routineIndex : s->currentRoutine;
        return r < sh->routineCount && s->routines != nullptr ? s->routines[r].routineFlags : 0u;
    }
    // The loop-counter register of the routine's loop block at the current nesting.
    u32 loopCounter(u32 r, u32 c) {
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        u32 ri = hir != nullptr ? hir->routineIndex : s->currentRoutine;
        if (s->routines == nullptr || ri >= sh->routineCount)
            return SCM_NONE;
        ROUTINE_KRV* rt = &s->routines[ri];
        // A routine gets its own block of 64 registers at its first loop-counter use and keeps it,
        // so counters of different routines do not overlap.
        if (rt->loopBlock == SCM_NONE)
            rt->loopBlock = s->loopBlockNext++;
        const u32 block = rt->loopBlock;
        const u32 depth = s->loopDepth;
        // Outside a loop the fourth channel of the block's register is used whatever c is. At
        // depth 1 the same register is taken with channel c, and each deeper level moves one
        // register up: block 1, r 0, depth 2 gives 4 * 5217 + c.
        if (depth == 0)
            return 4u * (r + 64u * block + 5152u) + 3u;
        return 4u * (r + depth + 5151u + 64u * block) + c;
    }
    void special(SCM_SYSVALUE_KRV* rec) {
        rec->present = 1;
        rec->channel = req->regNum;   // the third word: the register
    }

    u32 map();
};

// Turns the request's kind, register and channel into a machine operand and updates the shader's
// usage tables on the way. Each refusal returns 0 before the operand is written.
u32 Mapper::map() {
    const u32 r = req->regNum;
    u32 c = req->channel;
    const u32 kind = req->kind;
    if (kind == SCM_HK_PREDICATE && c == 228u)
        c = 0;   // the identity swizzle stands for channel x
    // Labels and immediates do not use the channel, so any value is accepted for them; for the
    // rest a larger one would index past the four channel entries.
    if (c > 3 && kind != SCM_HK_LABEL && kind != SCM_HK_IMMEDIATE)
        return 0;
    switch (kind) {
    case SCM_HK_TEMP:
        return r < SCM_HIR_TEMP_REGS || (r >= SCM_CALL_REGS_FIRST && r < SCM_CALL_REGS_END) ? set(SCM_MK_R, 4u * r + c)
                                                                                              : 0u;
    case SCM_HK_INPUT: {
        const SCM_SYSVALUE_KRV& v25 = sh->inputMap.sysValue[25];
        const SCM_SYSVALUE_KRV& v24 = sh->inputMap.sysValue[24];
        // An input slot claimed by one of these two system values is read as a system input, so it
        // never reaches the ordinary input bookkeeping below.
        if (v25.present && v25.slot == r)
            return set(SCM_MK_SYSIN, 0);
        if (v24.present && v24.slot == r)
            return set(SCM_MK_SYSIN, 1);
        u32 s = r;
        // For pixel shader 2.0 exactly, registers from 2 on move up by 12, so register 2 is read
        // from slot 14.
        if (v() == 0xFFFF0200u && r >= 2)
            s = r + 12;
        if (s >= SCM_IO_SLOTS)
            return 0;
        set(SCM_MK_V, s);
        if (record)
            markLoaded(s);
        // Pixel shaders up to 2.x have all four channels marked, whether or not recording was
        // asked for and whichever channels are loaded.
        if (type() == SCM_TYPE_PIXEL && v() <= 0xFFFF02FFu) {
            for (u32 k = 0; k < 4; ++k) {
                SCM_IO_CHANNEL_KRV* e = &sh->inputMap.entry[s][k];
                e->flags |= SCM_IOF_USED | SCM_IOF_MARK4 | SCM_IOF_MARK5 | SCM_IOF_MARK7;
                e->usage = SCM_USAGE_COLOR;
                e->usageIndex = r;
            }
        }
        return 1;
    }
    case SCM_HK_CONST: {
        // Constants are kept in groups of 16. Register 37 is entry 5 of group 2: its bits are 0xF
        // << 20 in the first mask word, and its channel 1 gets the operand number 1 + 20 + 32768 =
        // 32789.
        const u32 g = r >> 4;
        if (g >= 16)
            return 0;   // the float constants are c0-c255
        SCM_CONST_GROUP_KRV* grp = &sh->constGroups[g];
        grp->flags |= SCM_CONSTGROUP_ALL_USED;
        u32& word = grp->usedMask[(r & 15u) / 8];
        const u32 bits = 0xFu << (4 * (r & 7u));
        // All four channel bits are set together, so a constant is counted once however many of
        // its channels are read.
        if ((word & bits) == 0) {
            word |= bits;
            sh->constUsedCount += 1;
        }
        sh->constFlag = 1;
        return set(SCM_MK_CONST_SLOT, c + 4u * (r & 15u) + 16384u * g);
    }
    // One kind with two meanings: for vertex shaders and pixel shaders up to 1.3 it is a register
    // that can be written, for later pixel shaders an interpolated input two slots above its
    // number.
    case SCM_HK_ADDR_TEXTURE:
        if (type() == SCM_TYPE_VERTEX || v() <= 0xFFFF0103u)
            return r < SCM_HIR_ADDR_REGS ? set(SCM_MK_R, 20544u + 4u * r + c) : 0u;
        if (type() == SCM_TYPE_PIXEL) {
            if (r + 2 >= SCM_IO_SLOTS)
                return 0;
            set(SCM_MK_V, r + 2);
            textureInput(r + 2, false);
            return 1;
        }
        return 0;
    case SCM_HK_RASTOUT: {
        if (r >= SCM_IO_OUTPUT_SLOTS)
            return 0;
        set(SCM_MK_R, SCM_REG_OUTPUT_BASE + 4u * r + c);
        usage(r, false);
        // Before version 3.0 the register number alone fixes the meaning, so the usage comes from
        // the table, with register 15 handled apart. Other registers keep the usage they had.
        if (type() == SCM_TYPE_VERTEX && v() < 0xFFFE0300u) {
            SCM_IO_CHANNEL_KRV* e = outEntry(r);
            static const u32 kUsage[4] = {0u, 11u, 4u, SCM_NONE};
            u32 u = r < 3 ? kUsage[r] : (r == 15 ? 33u : SCM_NONE);
            if (u != SCM_NONE)
                e->usage = u;
            e->flags |= SCM_IOF_MARK4 | SCM_IOF_MARK7;
            e->usageIndex = 0;
        }
        raiseMax(r);
        return 1;
    }
    case SCM_HK_ATTROUT: {
        u32 s = r;
        // Up to version 2 the colour registers 0 to 3 go to slots 3, 4, 13 and 14. The usage index
        // below undoes this: 4 - 3 = 1, 13 - 11 = 2 and 14 - 11 = 3.
        if (major() <= 2)
            s = r >= 1 && r <= 3 ? (r == 1 ? 4u : r == 2 ? 13u : 14u) : 3u;
        if (s >= SCM_IO_OUTPUT_SLOTS)
            return 0;
        set(SCM_MK_R, SCM_REG_OUTPUT_BASE + 4u * s + c);
        usage(s, false);
        SCM_IO_CHANNEL_KRV* e = outEntry(s);
        e->flags |= SCM_IOF_MARK4 | SCM_IOF_MARK7;
        e->usage = SCM_USAGE_COLOR;
        e->usageIndex = s <= 4 ? s - 3u : s - 11u;
        raiseMax(s);
        return 1;
    }
    case SCM_HK_TEXCRDOUT: {
        // Old vertex shaders put coordinate r in slot r + 5 and keep a record of it; from 3.0 on
        // the register number is already the slot.
        const bool old = v() <= 0xFFFE02FFu;
        const u32 s = old ? r + 5 : r;
        if (s >= SCM_IO_OUTPUT_SLOTS || (old && r >= SCM_TC_RECORDS))
            return 0;
        set(SCM_MK_R, SCM_REG_OUTPUT_BASE + 4u * s + c);
        if (old) {
            SCM_IO_CHANNEL_KRV* e = outEntry(s);
            e->usage = SCM_USAGE_TEXCOORD;
            e->flags |= SCM_IOF_MARK4 | SCM_IOF_MARK7;
            e->usageIndex = r;
            SCM_TC_RECORD_KRV* tc = &sh->outputMap.tcRecords[r];
            tc->present = 1;
            tc->slot = static_cast<u16>(s);
            // A channel written by several instructions is counted once, so channelCount stays
            // equal to the number of bits in channelMask.
            if (!(tc->channelMask & (1u << c))) {
                tc->channelMask = static_cast<u16>(tc->channelMask | (1u << c));
                tc->channelCount++;
            }
        }
        raiseMax(s);
        usage(s, false);
        return 1;
    }
    case SCM_HK_COLOROUT: {
        if (r >= SCM_IO_OUTPUT_SLOTS)
            return 0;
        set(SCM_MK_R, SCM_REG_OUTPUT_BASE + 4u * r + c);
        usage(r, false);
        SCM_IO_CHANNEL_KRV* e = outEntry(r);
        e->usage = SCM_USAGE_COLOR;
        e->usageIndex = r;
        // Register 2 sets bit 2. The draw-time key check later compares this mask with the bound
        // targets.
        sh->rtWriteMask |= 1u << r;
        return 1;
    }
    case SCM_HK_DEPTHOUT: case SCM_HK_DEPTH_GE: case SCM_HK_DEPTH_LE: {
        set(SCM_MK_R, SCM_REG_OUTPUT_BASE + 4u * 8u + c);
        usage(8, false);
        SCM_IO_CHANNEL_KRV* e = outEntry(8);
        e->usage = 12;
        e->usageIndex = 0;
        sh->shaderFlags |= SCM_SHF_WRITES_DEPTH;
        // Both compare flags are cleared first, so the depth kind mapped last decides. The
        // greater-equal form ends with both flags set, the less-equal form with only the shared
        // one.
        sh->shaderFlags &= ~(SCM_SHF_DEPTH_GE_LE | SCM_SHF_DEPTH_GE);
        if (kind != SCM_HK_DEPTHOUT)
            sh->shaderFlags |= SCM_SHF_DEPTH_GE_LE;
        if (kind == SCM_HK_DEPTH_GE)
            sh->shaderFlags |= SCM_SHF_DEPTH_GE;
        return 1;
    }
    case SCM_HK_LOOP: {
        u32 n = loopCounter(r, c);
        return n != SCM_NONE ? set(SCM_MK_R, n) : 0u;
    }
    case SCM_HK_MISCTYPE: {
        // Registers 32 and 33 already name their slots; the others are shifted, so register 0 uses
        // slot 10.
        const u32 s = (r == 32 || r == 33) ? r : r + 10;
        if (s >= SCM_IO_SLOTS)
            return 0;
        set(SCM_MK_V, s);
        if (record)
            usage(s, true);
        return 1;
    }
    // Succeeds without touching the operand.
    case SCM_HK_LABEL:
        return 1;
    case SCM_HK_PREDICATE: {
        // Computed in 64 bits so that a huge register number is refused rather than wrapped. The
        // subtractions make each upper range start at its own register number: 3072 gives 12288 -
        // 9216 = 3072, and 4096 gives 16384 - 12288 = 4096.
        u64 n = 4ull * r + c;
        if (r >= 4096)
            n -= 12288;
        else if (r >= 3072)
            n -= 9216;
        return n <= 0xFFFFFFFFull ? set(SCM_MK_P, static_cast<u32>(n)) : 0u;
    }
    case 20: {
        // The slot is r + 16, and 0x40 in the operand number is those same 16 registers times four
        // channels.
        if (r + 16 >= SCM_IO_SLOTS)
            return 0;
        set(SCM_MK_R, SCM_REG_OUTPUT_BASE + 0x40u + 4u * r + c);
        usage(r + 16, false);
        SCM_IO_CHANNEL_KRV* e = outEntry(r + 16);
        e->usage = 6;
        e->usageIndex = r;
        raiseMax(r + 16);
        return 1;
    }
    case 21: {
        if (r + 14 >= SCM_IO_SLOTS)
            return 0;
        set(SCM_MK_V, r + 14);
        usage(r + 14, true);
        SCM_IO_CHANNEL_KRV* e = &sh->inputMap.entry[r + 14][c];
        e->usage = 6;
        e->usageIndex = r;
        // The used flag is set directly as well, because the usage call above skips an undeclared
        // channel.
        e->flags |= SCM_IOF_USED | SCM_IOF_MARK4 | SCM_IOF_MARK7;
        e->flags &= static_cast<u8>(~SCM_IOF_MARK5);
        return 1;
    }
    case SCM_HK_IMMEDIATE:
        out->kind = SCM_MK_IMM;   // the number is the caller's: the immediate
        return 1;
    case 39:
        if (r + 2 >= SCM_IO_SLOTS)
            return 0;
        set(SCM_MK_V, r + 2);
        // Takes the same slot shift as the texture kind above, but also clears MARK5 on each
        // loaded channel.
        textureInput(r + 2, true);
        return 1;
    case SCM_HK_OUTPUT: {
        const u32 flags = routineFlags();
        const u32 phase = sh->compileState->hsPhase;
        // In the fork and join phases of a hull shader, outputs are patch constants with their own
        // map and register base. The phase number is consulted only for routine 0 or when there is
        // no descriptor; other routines go by their flags.
        const bool inPhase = type() == SCM_TYPE_HULL &&
                             ((flags & (SCM_RTF_FORK_PHASE | SCM_RTF_JOIN_PHASE)) ||
                              ((hir == nullptr || hir->routineIndex == 0) && (phase == 3 || phase == 4)));
        if (inPhase) {
            if (r >= SCM_IO_SLOTS)
                return 0;
            sh->patchConstMap.entry[r][c].flags |= SCM_IOF_USED;
            return set(SCM_MK_R, SCM_REG_HS_OUTPUT_BASE + 4u * r + c);
        }
        if (r >= SCM_IO_OUTPUT_SLOTS)
            return 0;
        set(SCM_MK_R, SCM_REG_OUTPUT_BASE + 4u * r + c);
        usage(r, false);
        if (type() == SCM_TYPE_PIXEL) {
            const SCM_IO_CHANNEL_KRV* e = outEntry(r);
            // Usages 12 and 34 are the ones this function gives to the depth and coverage outputs,
            // which are not colour targets. The bound on the index keeps the shift within 32 bits.
            if (e->usage != 12 && e->usage != 34 && e->usageIndex < 32)
                sh->rtWriteMask |= 1u << e->usageIndex;
        }
        raiseMax(r);
        return 1;
    }
    case SCM_HK_CONSTANT_BUFFER:
        if (req->index2 >= SCM_CB_RECORDS || r >= SCM_CB_ELEMENTS)
            return 0;
        sh->cbRecords[req->index2].flags |= 1u;
        // Uses the same numbering as the float constants, with 16384 numbers per buffer: buffer 1,
        // element 3, channel 2 is 2 + 12 + 16384 = 16398.
        return set(SCM_MK_CONST_SLOT, c + 4u * r + 16384u * req->index2);
    case SCM_HK_INPUT_PRIMITIVE_ID:
        special(&sh->inputMap.primitiveId);
        return set(SCM_MK_SYSIN, type() == SCM_TYPE_HULL ? 8u : type() == SCM_TYPE_DOMAIN ? 9u : 2u);
    case SCM_HK_NULL:
        return set(SCM_MK_VOID, 0);
    case SCM_HK_OUTPUT_COVERAGE:
        set(SCM_MK_R, SCM_REG_OUTPUT_BASE + 4u * 9u + c);
        usage(9, false);
        outEntry(9)->usage = 34;
        outEntry(9)->usageIndex = 0;
        sh->shaderFlags |= SCM_SHF_COVERAGE_OUT;
        return 1;
    // Each indexable array spans 64 registers from the indexed base, so array 1, register 3,
    // channel 2 is the base plus 4 * 67 + 2 = 270. The array must be known to the shader, looked
    // up with xSharpBase added.
    case 50: {
        const SCM_COMPILE_STATE_KRV* s = sh->compileState;
        if (s->xSharpCount == 0 || r >= SCM_XARRAY_REGS || req->index2 >= 0x3FFu ||
            scmGetXSharpInfo_krv(sh, req->index2 + s->xSharpBase) == nullptr)
            return 0;
        return set(SCM_MK_R, SCM_REG_INDEXED_BASE + 4u * (64u * req->index2 + r) + c);
    }
    case 61: {
        // This kind also fills the second source of the machine instruction with the input
        // register number, so both instructions must be present. The operand itself is the index,
        // either a loop counter or a temporary.
        if (hir == nullptr || inst == nullptr)
            return 0;
        u32 n = req->subKind == SCM_HK_LOOP ? loopCounter(r, c) : (r < SCM_HIR_TEMP_REGS ? 4u * r + c : SCM_NONE);
        if (n == SCM_NONE)
            return 0;
        set(SCM_MK_R, n);
        inst->mirFlags |= SCM_MIRF_REL_INTERP;
        inst->src[1].kind = SCM_MK_IMM;
        inst->src[1].regNum = hir->src[1].regNum;
        if (record && hir->src[1].regNum < SCM_IO_SLOTS)
            markLoaded(hir->src[1].regNum);
        return 1;
    }
    case 62:
        return set(SCM_MK_LR, 0);
    case 63:
        return set(SCM_MK_BFR, 0);
    case SCM_HK_OUTPUT_CP_ID: case SCM_HK_FORK_INSTANCE_ID: case SCM_HK_JOIN_INSTANCE_ID:
        if (r >= SCM_HIR_ADDR_REGS)
            return 0;
        // The distance between the kinds selects the register, so the order of these enumerators
        // is part of the numbering. The request's channel is not used.
        return set(SCM_MK_R, 20536u + 4u * (kind - SCM_HK_OUTPUT_CP_ID) + 4u * r);
    case SCM_HK_INPUT_CP: case SCM_HK_OUTPUT_CP:
        return set(SCM_MK_V, r);
    case SCM_HK_INPUT_PATCH_CONST:
        if (r >= SCM_IO_SLOTS)
            return 0;
        // Reads are marked in the same map that the hull phases fill when they write patch
        // constants.
        sh->patchConstMap.entry[r][c].flags |= SCM_IOF_USED;
        return set(8, r);
    case SCM_HK_DOMAIN_POINT:
        special(&sh->inputMap.domainPoint);
        return set(SCM_MK_SYSIN, 6);
    // The thread kinds share one system input number; what was read is told apart only by which
    // record is marked present.
    case SCM_HK_THREAD_ID:
        special(&sh->inputMap.threadId);
        return set(SCM_MK_SYSIN, 4);
    case SCM_HK_THREAD_GROUP_ID:
        special(&sh->inputMap.threadGroupId);
        return set(SCM_MK_SYSIN, 4);
    case SCM_HK_THREAD_ID_IN_GROUP: case SCM_HK_THREAD_ID_FLAT:
        special(&sh->inputMap.threadIdInGroup);
        return set(SCM_MK_SYSIN, 4);
    case SCM_HK_GS_INSTANCE_ID:
        special(&sh->inputMap.gsInstanceId);
        return set(SCM_MK_SYSIN, 7);
    default:
        return 0;
    }
}

}  // namespace

// Returns 1 when the operand was mapped and 0 when it was refused. The compile state is required
// up front because the loop and hull-output cases read it unchecked. recordUsage = 0 suppresses
// only part of the input bookkeeping: output, constant and some input kinds still update the
// shader.
u32 scmResolveHirToMirMapping_krv(RESOURCE_REQ_KRV* req, RESOURCE_KRV* out, SCM_SHADER_INFO_KRV* shader,
                                  INSTR_DESCRIPTOR* hir, MIR_INST_KRV* inst, int recordUsage) {
    if (req == nullptr || out == nullptr || shader == nullptr || shader->compileState == nullptr || req->kind > 89)
        return 0;
    Mapper m{req, out, shader, hir, inst, recordUsage != 0};
    return m.map();
}
