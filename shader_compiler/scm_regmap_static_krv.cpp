// Register mapping around allocation: the fixed assignment of input and
// output registers made before colouring, the registers of one instruction
// for the allocator, the rewrite of a web to its colour, and the MIR-to-LIR
// mapping of the encoder.

#include "scm_dfa.h"
#include "scm_regmap.h"
#include "vog_format.h"

// ---------------------------------------------------------------------------
// Static input and output mapping.
// ---------------------------------------------------------------------------
namespace {

bool slotUsed(const INPUT_MAPPING_KRV* map, u32 s) {
    for (u32 c = 0; c < 4; ++c) {
        if (map->entry[s][c].flags & SCM_IOF_USED)
            return true;
    }
    return false;
}

// Register numbers count single channels, four to a vector. A used slot takes a whole vector even
// when one channel is in use: with R at 8 its channels get 8 to 11 and R moves to 12.
void giveRegisters(INPUT_MAPPING_KRV* map, u32 s, u32* R) {
    for (u32 c = 0; c < 4; ++c)
        map->entry[s][c].reg = static_cast<i32>(*R + c);
    *R += 4;
}

bool hasUsage(INPUT_MAPPING_KRV* map, u32 s, u32 usage, int mark) { return scmCheckInputUsage_krv(map, s, usage, mark) != 0; }

}  // namespace

// Marks, assigns and counts in that order, because slotUsed decides who gets registers from the
// flags the first step may add. R is the next free channel number throughout. Slots that receive
// no registers keep whatever reg value they held before.
void scmStaticInputMapping_krv(SCM_SHADER_INFO_KRV* sh) {
    INPUT_MAPPING_KRV* map = &sh->inputMap;
    const u32 v = sh->versionToken;
    const u32 type = v >> 16;
    // 1. A relatively read input range: every slot between the first and the
    // last declared one is used.
    if ((v & 0xFFFFu) > 0x2FFu && (sh->shaderFlags & SCM_SHF_INPUT_RELATIVE)) {
        u32 first = 0, last = 0, channel = 0;
        // Both lookups have to succeed, otherwise no flag is added and the slots are judged by the
        // flags they already carry.
        if (scmGetNextIoDeclared_krv(map, &first) && scmGetMaxIoDeclared_krv(map, &last, &channel)) {
            for (u32 s = first; s <= last && s < SCM_IO_SLOTS; ++s) {
                for (u32 c = 0; c < 4; ++c) {
                    SCM_IO_CHANNEL_KRV* e = &map->entry[s][c];
                    // A vertex shader marks all four channels of each slot in the range, declared
                    // or not; the other types mark just the declared channels, so a gap in their
                    // range stays unused.
                    if (type == SCM_TYPE_VERTEX || (e->flags & SCM_IOF_DECLARED))
                        e->flags |= SCM_IOF_USED;
                }
            }
        }
    }
    // 2. Assignment.
    u32 R = 0;
    if (type == SCM_TYPE_VERTEX) {
        u32 lastUsed = 0;
        bool any = false;
        for (u32 s = 0; s < SCM_IO_SLOTS; ++s) {
            if (slotUsed(map, s)) {
                giveRegisters(map, s, &R);
                lastUsed = s;
                any = true;
            }
        }
        // SCM_MK_V in scmResolveMirToLirMapping_krv uses the slot number itself as the vector
        // register for this variant, so the count must reach past the highest used slot. With
        // slots 0 and 5 used, packing ends at R = 8 and this raises it to 24. The test of any
        // keeps R at 0 when no slot is used.
        if (sh->compilerInfo != nullptr && sh->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN && any)
            R = 4u * (lastUsed + 1u);
    } else if (type == SCM_TYPE_GEOMETRY) {
        const bool fixed = sh->compilerInfo != nullptr && sh->compilerInfo->chipGeneration > 11;
        for (u32 s = 0; s < SCM_IO_SLOTS; ++s) {
            if (!slotUsed(map, s))
                continue;
            // Here the slot number fixes the register: slot 3 gets 12 to 15 whatever precedes it,
            // and unused slots leave holes. As slots are visited in rising order, R still ends
            // just past the highest used one.
            if (fixed)
                R = 4u * s;
            giveRegisters(map, s, &R);
        }
    } else if (type == SCM_TYPE_HULL || type == SCM_TYPE_DOMAIN) {
        for (u32 s = 0; s < SCM_IO_SLOTS; ++s) {
            if (slotUsed(map, s))
                giveRegisters(map, s, &R);
        }
        // The patch constants continue on the same R, so they sit directly behind the domain
        // shader's inputs and are part of the final count.
        if (type == SCM_TYPE_DOMAIN) {
            for (u32 s = 0; s < SCM_IO_SLOTS; ++s) {
                if (slotUsed(&sh->patchConstMap, s))
                    giveRegisters(&sh->patchConstMap, s, &R);
            }
        }
    } else {
        // Pixel and compute shaders. Slots 32 and 33 come last.
        bool given[SCM_IO_SLOTS] = {};
        auto plain = [&](u32 s) { return s != 32 && s != 33 && slotUsed(map, s); };
        // The first round serves slots with none of the listed usages, and the second those held
        // back just for usage 35 or 26. If slot 0 has usage 35 and slot 1 has none of them, slot 1
        // gets 0 to 3 and slot 0 gets 4 to 7. Slots with usage 32, 36 or 0, as tested here, get no
        // registers in either round.
        for (u32 s = 0; s < SCM_IO_SLOTS; ++s) {
            if (!plain(s))
                continue;
            if (!hasUsage(map, s, 29, 0) && !hasUsage(map, s, 32, 1) && !hasUsage(map, s, 36, 1) &&
                !hasUsage(map, s, 0, 1) && !hasUsage(map, s, 0, 0) && !hasUsage(map, s, 35, 0) &&
                !hasUsage(map, s, 26, 0) && !hasUsage(map, s, 26, 1)) {
                giveRegisters(map, s, &R);
                given[s] = true;
            }
        }
        u32 face = SCM_NONE;
        for (u32 s = 0; s < SCM_IO_SLOTS; ++s) {
            if (!plain(s) || given[s])
                continue;
            if (hasUsage(map, s, 29, 0)) {
                // The slot is remembered and served after all others. If several slots match, the
                // last one is kept.
                face = s;
                continue;
            }
            if (!hasUsage(map, s, 32, 1) && !hasUsage(map, s, 36, 1) && !hasUsage(map, s, 0, 1) &&
                !hasUsage(map, s, 0, 0)) {
                giveRegisters(map, s, &R);
                given[s] = true;
            }
        }
        for (u32 s = 32; s <= 33; ++s) {
            bool used = false;
            // The fourth channel is not looked at: a slot 32 or 33 with nothing but that channel
            // in use gets no registers.
            for (u32 c = 0; c < 3; ++c)
                used = used || (map->entry[s][c].flags & SCM_IOF_USED);
            if (used)
                giveRegisters(map, s, &R);
        }
        if (face != SCM_NONE) {
            // Channel 0 alone gets a number, the last of a fresh vector: with R at 8 it is 11 and
            // R becomes 12. The later division by four in the SCM_MK_V mapping then yields vector
            // 2.
            map->entry[face][0].reg = static_cast<i32>(R + 3);
            R += 4;
        }
    }
    // 3.
    map->usedSlots = R;
    // Both fields hold counts of channels, not of slots or vectors. R grows by four or is set to a
    // multiple of four on every path, so the rounding leaves it unchanged.
    map->usedChannels = (R + 3u) & ~3u;
    if (type == SCM_TYPE_GEOMETRY && R == 0)
        sh->infoFlags |= SCM_INF_GS_NEEDS_DUMMY;
    else
        sh->infoFlags &= static_cast<u8>(~SCM_INF_GS_NEEDS_DUMMY);
}

void scmStaticOutputMapping_krv(SCM_SHADER_INFO_KRV* sh, int patchConstants) {
    INPUT_MAPPING_KRV* map = patchConstants ? &sh->patchConstMap : &sh->outputMap;
    // All four channels of each slot in the range become used, whether declared or not. A range
    // whose minimum exceeds its maximum marks nothing, and slots outside it that already carry the
    // flag still get registers below.
    for (u32 s = map->rangeMin; s <= map->rangeMax && s < SCM_IO_SLOTS; ++s) {
        for (u32 c = 0; c < 4; ++c)
            map->entry[s][c].flags |= SCM_IOF_USED;
    }
    u32 R = 0;
    if (scmShaderType_krv(sh) == SCM_TYPE_VERTEX) {
        u32 first = 0, last = 0, channel = 0;
        if (!scmGetNextIoDeclared_krv(&sh->inputMap, &first))
            first = 0;
        if (!scmGetMaxIoDeclared_krv(&sh->inputMap, &last, &channel))
            last = 0;
        // Vertex outputs start behind the whole declared input span, gaps included: inputs
        // declared from slot 1 to 3 give R = 12. With no declared input both ends are 0, so one
        // vector is still left free. Other shader types start at 0.
        R = last >= first ? 4u * (last - first + 1u) : 4u;
    }
    for (u32 s = 0; s < SCM_IO_SLOTS; ++s) {
        if (slotUsed(map, s))
            giveRegisters(map, s, &R);
    }
}

// ---------------------------------------------------------------------------
// Registers of one instruction for the allocator.
// ---------------------------------------------------------------------------
void scmGetSingleInstRegs_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32* srcMask, u32 srcRegs[3], int* hasDst,
                              u32* dstReg, u32* aux) {
    *srcMask = 0;
    *hasDst = 0;
    // Without a compile state the general-register class is assumed. The caller must test srcMask
    // and hasDst before reading srcRegs or dstReg, since those are written just for operands that
    // match the class.
    const bool crf = sh->compileState == nullptr || sh->compileState->currentClass == SCM_CLASS_CRF;
    auto ofClass = [&](u32 kind) {
        if (crf)
            return kind == SCM_MK_R || kind == SCM_MK_R_I || kind == SCM_MK_R_XS;
        return kind == SCM_MK_P;
    };
    const u32 op = m->opcode;
    const u32 low = scmEuOp16(op);
    if ((op & SCM_EUA_SRC0) && ofClass(m->src[0].kind)) {
        srcRegs[0] = m->src[0].regNum;
        *srcMask |= 1u;
    }
    if ((op & SCM_EUA_SRC1) && ofClass(m->src[1].kind)) {
        srcRegs[1] = m->src[1].regNum;
        *srcMask |= 2u;
    }
    // The third operand has no attribute bit tested here, so the opcode range decides whether it
    // exists. For these four opcodes it is reported whatever its kind.
    const bool store = low >= 0x180Au && low <= 0x180Du;
    if (store || (low < 0x0400u && ofClass(m->src[2].kind))) {
        srcRegs[2] = m->src[2].regNum;
        *srcMask |= 4u;
    }
    if (((op & SCM_EUA_DST) || low == 0x0E01u) && ofClass(m->dstKind)) {
        *dstReg = m->dstReg;
        *hasDst = 1;
    }
    *aux = m->auxValue;
}

// ---------------------------------------------------------------------------
// A web rewritten to its colour.
// ---------------------------------------------------------------------------
void scmAssignColorToWeb_krv(SCM_SHADER_INFO_KRV* sh, u32 web, u32 colour) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->webs == nullptr || s->webs->webs == nullptr || web >= s->webs->count)
        return;
    const WEB_KRV& w = s->webs->webs[web];
    // A missing table counts as empty, so its loop below does not run.
    const u32 defCount = s->defs != nullptr && s->defs->defs != nullptr ? s->defs->count : 0;
    const u32 useCount = s->uses != nullptr && s->uses->uses != nullptr ? s->uses->count : 0;
    u32 steps = 0;
    // The walk ends at the first index outside the table, and the step count stops it even if the
    // links form a circle.
    for (u32 d = w.firstDef; d < defCount && steps <= defCount; d = s->defs->defs[d].nextInWeb, ++steps) {
        const DEFINITION_KRV& def = s->defs->defs[d];
        MIR_INST_KRV* m = def.inst;
        if (m == nullptr || m == SCM_PSEUDO_ENTRY_INST || m == SCM_PSEUDO_EXIT_INST)
            continue;
        // A multi-channel definition keeps its channel's offset from the written register.
        const u32 offset = (def.flags2 & SCM_DEF2_MULTI_CHANNEL) ? m->dstReg - def.reg : 0u;
        m->dstReg = colour + offset;
    }
    steps = 0;
    for (u32 u = w.firstUse; u < useCount && steps <= useCount; u = s->uses->uses[u].nextInWeb, ++steps) {
        const USAGE_KRV& use = s->uses->uses[u];
        MIR_INST_KRV* m = use.inst;
        if (m == nullptr || m == SCM_PSEUDO_ENTRY_INST || m == SCM_PSEUDO_EXIT_INST)
            continue;
        // ITMS holds the value it reads in its destination field, so this reading is rewritten
        // there and not in a source. Any other usage with a source number of 3 or more is left as
        // it is.
        if (m->opcode == EU_OP_ITMS || use.source == SCM_USE_ITMS_VALUE)
            m->dstReg = colour;
        else if (use.source < 3)
            m->src[use.source].regNum = colour;
    }
}

// ---------------------------------------------------------------------------
// MIR to LIR.
// ---------------------------------------------------------------------------
namespace {

// The colour of the web of the definition `def` of the current class, or
// SCM_NONE when it has no web.
u32 webColour(SCM_SHADER_INFO_KRV* sh, u32 def) {
    // The caller must have checked the compile state and pass a definition index inside the table;
    // neither is tested here.
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 web = s->defs->defs[def].web;
    return s->webs->webs != nullptr && web < s->webs->count ? s->webs->webs[web].color : SCM_NONE;
}

// Selects the opcodes for which generalRegister, finding no definition for the requested channel,
// may work out the register from a neighbouring one.
bool otherChannelOp(u32 opcode) {
    if (opcode == EU_OP_ITMS)
        return true;
    const u32 op = scmEuOp16(opcode);
    return op == 0x1800u || op == 0x1801u || (op >= 0x1805u && op <= 0x1808u) || (op >= 0x180Au && op <= 0x180Du) ||
           op == 0x1812u || op == 0x1813u || op == 0x1816u || op == 0x1817u || op == 0x181Au || op == 0x181Bu ||
           (op >= 0x1880u && op <= 0x18B0u);
}

// The physical register of general register n as `inst` writes or reads it.
u32 generalRegister(SCM_SHADER_INFO_KRV* sh, u32 n, MIR_INST_KRV* inst, int isSource) {
    // A null instruction or the pseudo entry has no operands to look up, so both end in register
    // 0.
    const bool real = inst != nullptr && inst != SCM_PSEUDO_ENTRY_INST;
    const u32 before = n;
    bool adjusted = false;
    if (!isSource && real) {
        // A write of only some channels lands on the next channel it writes.
        const u32 op = scmEuOp16(inst->opcode);
        u32 mask = 0;
        bool walk = false;
        if (inst->opcode & SCM_EUA_SAMPLE) {
            mask = inst->texWord & 0xFu;
            walk = true;
        } else if (op == 0x1810u || op == 0x1811u || op == 0x1814u || op == 0x1815u || op == 0x1818u || op == 0x1819u ||
                   (op >= 0x1880u && op <= 0x18B0u)) {
            mask = (inst->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT;
            walk = true;
        }
        if (walk) {
            // Mask bit a stands for the channel a places after dstReg. With dstReg and n at 8 and
            // mask 0100, n steps over 9 to 10, the first channel really written and thus the one
            // with a definition to find. Steps wrap inside the vector, from 11 back to 8.
            for (u32 a = (n - inst->dstReg) & 3u; a < 4 && !(mask & (1u << a)); ++a)
                n = (n & ~3u) + ((n + 1u) & 3u);
            adjusted = n != before;
        }
    }
    const u32 def = real ? scmFindMirCrfRegNoDef_krv(sh, n, inst, isSource) : SCM_NONE;
    if (def != SCM_NONE) {
        const u32 colour = webColour(sh, def);
        if (colour == SCM_NONE)
            return 0;
        const DEFINITION_KRV* d = &sh->compileState->defs->defs[def];
        // An indexed range has one colour for its first register, so n keeps its distance from
        // there: range start 16, n = 18 and colour 40 give 42.
        u32 number = (d->flags & SCM_DEF_INDEXED_RANGE) ? colour - d->reg + n : colour;
        // The lookup used the channel walked to, but the caller asked about the original one, so
        // the result goes back by the same distance within its vector. With before = 8, n = 10 and
        // colour 22, the answer is 20.
        if (adjusted)
            number = (number & ~3u) | ((before + number - n) & 3u);
        return number;
    }
    if (real && otherChannelOp(inst->opcode)) {
        // The value is read or stored with the other channels of its register.
        for (u32 k = 1; k < 4; ++k) {
            const u32 other = scmFindMirCrfRegNoDef_krv(sh, (n & ~3u) + ((n + k) & 3u), inst, isSource);
            if (other == SCM_NONE)
                continue;
            const u32 colour = webColour(sh, other);
            // Going back k channels from the neighbour's colour gives the requested channel. For n
            // = 9 the neighbour at k = 2 is 11; if its colour is 22, the result is 20. The first
            // neighbour with a definition decides, even when it has no colour.
            return colour == SCM_NONE ? 0u : (colour & ~3u) + ((colour - k) & 3u);
        }
    }
    return 0;
}

}  // namespace

// Returns 1 when the kind is mapped and 0 when it is not; after a 0 the kind and regNum in out are
// unchanged. An R or P operand with no definition or colour is no failure: it maps to register 0
// and returns 1.
u32 scmResolveMirToLirMapping_krv(SCM_SHADER_INFO_KRV* sh, RESOURCE_REQ_KRV* req, MIR_INST_KRV* inst, int isSource,
                                  RESOURCE_KRV* out) {
    if (sh == nullptr || req == nullptr || out == nullptr)
        return 0;
    out->aux = 0;
    const u32 kind = req->kind;
    const u32 n = req->regNum;
    if (kind > 40)
        return 0;
    auto set = [&](u32 file, u32 reg) {
        out->kind = file;
        out->regNum = reg;
        return 1u;
    };
    switch (kind) {
    case SCM_MK_R:
        if (sh->compileState == nullptr)
            return 0;
        return set(0, generalRegister(sh, n, inst, isSource));
    case SCM_MK_P: {
        // The constant and flag predicates are settled before the compile state is needed, as they
        // have no web.
        if (n == SCM_PRED_ALWAYS)
            return set(2, 7);
        // Four consecutive numbers share one flag register: SCM_PRED_FLAG_NEGATIVE + 5 gives 13.
        if (n >= SCM_PRED_FLAG_NEGATIVE && n <= SCM_PRED_FLAG_NAN)
            return set(2, (n - SCM_PRED_FLAG_NEGATIVE) / 4u + 12u);
        if (sh->compileState == nullptr)
            return 0;
        const bool real = inst != nullptr && inst != SCM_PSEUDO_ENTRY_INST;
        const u32 def = real ? scmFindMirPredRegNoDef_krv(sh, n, inst, isSource) : SCM_NONE;
        const u32 colour = def != SCM_NONE ? webColour(sh, def) : SCM_NONE;
        return set(2, colour == SCM_NONE ? 0u : colour);
    }
    case SCM_MK_ADR: return set(2, 64);
    case SCM_MK_IFWD: return set(2, 32);
    case SCM_MK_V: {
        const u32 type = scmShaderType_krv(sh);
        if (type == SCM_TYPE_HULL || type == SCM_TYPE_DOMAIN ||
            (type == SCM_TYPE_VERTEX && sh->compilerInfo != nullptr && sh->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN))
            return set(0, n);
        if (n >= SCM_IO_SLOTS)
            return 0;
        const i32 reg = sh->inputMap.entry[n][0].reg;
        // The map stores channel numbers while this operand names a vector, hence the division. A
        // negative entry has no assigned register and maps to 0.
        return set(0, reg < 0 ? 0u : static_cast<u32>(reg) / 4u);
    }
    case SCM_MK_SYSIN: case 8: case SCM_MK_HW_R: return set(0, n);
    case SCM_MK_VOID: return set(2, 240);
    case SCM_MK_LR: return set(2, 96);
    case SCM_MK_CC: return set(2, 36);
    case SCM_MK_OPB: return set(2, 37);
    case SCM_MK_BFR: return set(2, 80);
    // Succeeds without filling kind or regNum, so the caller must not take them from this call.
    case SCM_MK_CONST_SLOT: return 1;
    case SCM_MK_HW_P: return set(2, n);
    case SCM_MK_SFWD: return set(2, 47);
    // The index is masked to stay inside its block of 16 registers: n = 18 gives 130. The next two
    // kinds do the same with blocks of 4 and 2.
    case SCM_MK_PDC: return set(2, 128u + (n & 15u));
    case SCM_MK_LPC: return set(2, 120u + (n & 3u));
    case SCM_MK_ILPC: return set(2, 112u + (n & 1u));
    case 35: return set(1, n);
    case 36: case 37: case 38: case 39: case 40: return set(2, 16u + (kind - 36u));
    default:
        return 0;   // kinds 1, 3, 15, 20 to 32
    }
}
