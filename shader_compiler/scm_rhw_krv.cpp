// Pixel-shader 1/w handling: perspective attributes are interpolated
// linearly and multiplied by the reciprocal of the interpolated RHW value
// (special input slot 32), taken once at the start of the shader. HIR
// patterns whose result does not depend on the attribute's scale (a projected
// fetch, its own division) are marked so that their multiplies are left out,
// and the multiplies of patterns settled only on MIR are dropped later.

#include <initializer_list>

#include "scm_dataflow.h"
#include "scm_dfa.h"
#include "scm_hirprep.h"
#include "scm_operand_patch.h"
#include "scm_rhw.h"
#include "scm_regmap.h"
#include "scm_stages.h"

namespace {

// The run scan passes over interpolations of this slot, because RHW must not be multiplied by its
// own reciprocal.
constexpr u32 kSlotRhw = 32;
// Register numbers count channels, four to a register, so these three are channel x of separate
// registers: 16388 is 4 above 16384 and its low two bits are 0.
constexpr u32 kRegLinear = 16384, kRegCentroid = 16388, kRegSample = 16392;
constexpr u32 kUsageRhw = 32, kUsageFace = 29, kUsageFog = 31;
constexpr u64 kOptRemoveUselessRhw = 1ull << 29;
// The two bits exclude one another: code that sets one clears the other. scmAddRhwDivCodeToPS_krv
// acts on skip, scmRemoveUselessRhwMore_krv on check.
constexpr u32 kHirRhwSkip = 1u << 10, kHirRhwCheck = 1u << 11;

// The values index the kinds array in scmAddRhwDivCodeToPS_krv, so they must stay 0 to 2.
enum Kind : u32 { kLinear = 0, kCentroid = 1, kSample = 2 };

// The place a perspective channel is interpolated at, where its 1/w must be
// taken too. A DX9 pixel shader below 2.0 interpolates every input at the
// pixel (the input patch's INTP_LINEAR), whatever centroid mark the register
// mapping gives its colour inputs.
u32 kindOf(const SCM_IO_CHANNEL_KRV& e, const SCM_SHADER_INFO_KRV* sh) {
    if (!scmIsDx10Program_krv(sh) && sh->versionToken < 0xFFFF0200u)
        return kLinear;
    // Centroid wins when a channel carries both marks.
    if (e.flags & SCM_IOF_CENTROID)
        return kCentroid;
    return (e.flags2 & 1u) ? kSample : kLinear;
}

u32 correctionRegister(u32 kind) {
    return kind == kCentroid ? kRegCentroid : kind == kSample ? kRegSample : kRegLinear;
}

u32 rhwSlot(const INSTR_DESCRIPTOR* h) { return (h->instFlags & SCM_HIRF_FIELD_MASK) >> SCM_HIRF_FIELD_SHIFT; }

// Replaces an older slot in the six-bit field. The slot is stored because an instruction can read
// several inputs, and the mark exempts just the one whose slot rhwSlot gives back.
void markRhw(INSTR_DESCRIPTOR* h, u32 slot) {
    h->instFlags = (h->instFlags & ~(SCM_HIRF_FIELD_MASK | kHirRhwCheck)) | kHirRhwSkip |
                   ((slot & 0x3Fu) << SCM_HIRF_FIELD_SHIFT);
}

// Tests a range of opcodes with four holes: 0x1421 and 0x1423 pass, 0x1422 and 0x1424 to 0x1426 do
// not.
bool isInterpolation(u32 opcode) {
    const u32 op = scmEuOp16(opcode);
    return op >= 0x1400u && op <= 0x1441u && op != 0x1422u && op != 0x1424u && op != 0x1425u && op != 0x1426u;
}

INSTR_DESCRIPTOR* hirOf(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    return static_cast<INSTR_DESCRIPTOR*>(scmGetElementFromIndex_krv(&sh->hirPool, m->hirIndex));
}

u32 channelOf(const MIR_INST_KRV* m) { return m->dstReg & 3u; }

// Moves k channels on but wraps inside the register: one step from 7 (channel w) gives 4 (channel
// x), not 8.
u32 channelStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }

// The slot an input register of a pixel shader names (a texture coordinate through its group).
u32 inputSlotOf(SCM_SHADER_INFO_KRV* sh, const VSSOURCE_tag& s) {
    if (s.regKind == SCM_HK_ADDR_TEXTURE) {
        u32 slot = 0, channel = 0;
        if (scmFindGroupAttribute_krv(&sh->inputMap, &slot, &channel, SCM_USAGE_TEXCOORD, s.regNum))
            return slot;
        return s.regNum + 2u;
    }
    return s.regNum;
}

// Adds the written channels to *mask without clearing it, so callers start from zero.
bool writesRegister(const INSTR_DESCRIPTOR* h, u32 kind, u32 reg, u32* mask) {
    bool any = false;
    for (u32 d = 0; d < 2; ++d) {
        const VSDESTINATION_tag& dst = h->dst[d];
        if ((d == 0 && !(h->operandMask & SCM_OPMASK_DST0)) || (d == 1 && dst.writeMask == 0))
            continue;
        if (dst.regKind == kind && dst.regNum == reg) {
            *mask |= dst.writeMask;
            any = true;
        }
    }
    return any;
}

// Gives the lowest matching source index or -1, and stops at the first source missing from
// operandMask, so leftovers in unused slots cannot match.
i32 readsAs(const INSTR_DESCRIPTOR* h, u32 kind, u32 reg) {
    for (u32 n = 0; n < SCM_HIR_SOURCES && (h->operandMask & SCM_OPMASK_SRC(n)); ++n)
        if (h->src[n].regKind == kind && h->src[n].regNum == reg)
            return static_cast<i32>(n);
    return -1;
}

bool isInputOperand(const SCM_SHADER_INFO_KRV* sh, const VSSOURCE_tag& s) {
    const u32 v = sh->versionToken;
    return s.regKind == SCM_HK_INPUT || (s.regKind == SCM_HK_ADDR_TEXTURE && v <= 0xFFFF02FFu);
}

bool sameOperand(const VSSOURCE_tag& a, const VSSOURCE_tag& b) {
    return a.regKind == b.regKind && a.regNum == b.regNum;
}

bool readsAsSource0(const INSTR_DESCRIPTOR* h, const VSDESTINATION_tag& d) {
    return (h->operandMask & SCM_OPMASK_SRC(0)) && h->src[0].regKind == d.regKind && h->src[0].regNum == d.regNum;
}

// Three DP3 of inputs writing x, y and z of one register once each, read
// directly by a cube-map fetch: the direction's scale does not matter.
bool cubeDirection(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* h, INSTR_DESCRIPTOR* stop) {
    INSTR_DESCRIPTOR* dp[3] = {h, nullptr, nullptr};
    for (u32 i = 1; i < 3; ++i) {
        dp[i] = dp[i - 1]->next;
        if (dp[i] == nullptr || dp[i] == stop)
            return false;
    }
    INSTR_DESCRIPTOR* tex = dp[2]->next;
    if (tex == nullptr || tex == stop || tex->opcode != 66)
        return false;
    // Collects the channels written so far. Masks 1, 2 and 4 add up to 7; a second write to x
    // would overlap and reject the pattern, and a write to w fails the comparison with 7.
    u32 covered = 0;
    i32 inputOf[3];
    for (u32 i = 0; i < 3; ++i) {
        INSTR_DESCRIPTOR* d = dp[i];
        if (d->opcode != 8 || d->dst[0].regKind != h->dst[0].regKind || d->dst[0].regNum != h->dst[0].regNum ||
            (covered & d->dst[0].writeMask))
            return false;
        covered |= d->dst[0].writeMask;
        inputOf[i] = d->src[0].regKind == SCM_HK_INPUT ? 0 : d->src[1].regKind == SCM_HK_INPUT ? 1 : -1;
        if (inputOf[i] < 0)
            return false;
    }
    if (covered != 0x7u || !readsAsSource0(tex, h->dst[0]))
        return false;
    const u32 sampler = tex->src[1].regNum;
    if (tex->src[1].regKind != SCM_HK_SAMPLER || sampler >= 16 || sh->dx9SamplerTypes[sampler] != 3u)
        return false;
    // Marks are set after the last check, so a rejected pattern leaves no flags behind. The three
    // DP3 may read different inputs, hence a slot for each.
    for (u32 i = 0; i < 3; ++i)
        markRhw(dp[i], dp[i]->src[inputOf[i]].regNum);
    return true;
}

// dp3 of an input with itself, its rsq, and a multiply of the input by the
// rsq: a normalisation, whose result does not depend on the input's scale.
bool normalisation(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* dp, INSTR_DESCRIPTOR* stop, bool oneBlock) {
    // A vector dotted with itself is what makes the scale cancel. Input (3, 0, 4) gives 25, then
    // 0.2, then (0.6, 0, 0.8); scaled by a half it gives 6.25, then 0.4, and again (0.6, 0, 0.8).
    if (!isInputOperand(sh, dp->src[0]) || !sameOperand(dp->src[0], dp->src[1]))
        return false;
    const VSSOURCE_tag input = dp->src[0];
    const VSDESTINATION_tag& dd = dp->dst[0];
    INSTR_DESCRIPTOR* rsq = nullptr;
    // The first instruction that reads the dot product as source 0 decides: a reciprocal square
    // root is taken, another opcode ends the search with rsq null. The read is tested before the
    // write because one instruction can do both, such as an rsq that overwrites its own source.
    for (INSTR_DESCRIPTOR* n = dp->next; n != nullptr && n != stop; n = n->next) {
        if (readsAsSource0(n, dd)) {
            if (n->opcode == 7 || n->opcode == 196)
                rsq = n;
            break;
        }
        u32 over = 0;
        if (writesRegister(n, dd.regKind, dd.regNum, &over))
            break;
    }
    if (rsq == nullptr)
        return false;
    const VSDESTINATION_tag& rd = rsq->dst[0];
    INSTR_DESCRIPTOR* consumer = nullptr;
    i32 k = -1;
    for (INSTR_DESCRIPTOR* n = rsq->next; n != nullptr && n != stop; n = n->next) {
        k = readsAs(n, rd.regKind, rd.regNum);
        if (k >= 0) {
            consumer = n;
            break;
        }
        u32 over = 0;
        if (writesRegister(n, rd.regKind, rd.regNum, &over))
            return false;
    }
    // k of 0 or 1 is a factor of the product; 2 would be the addend of a mad, where the scale does
    // not cancel.
    if (consumer == nullptr || k > 1)
        return false;
    const bool mad = consumer->opcode == 4 || consumer->opcode == 178;
    if (!mad && consumer->opcode != 5 && consumer->opcode != 184)
        return false;
    if (!sameOperand(consumer->src[k == 0 ? 1 : 0], input))
        return false;
    // The addend must not come from the input, the dot product or the rsq result: these depend on
    // the attribute's scale, which would survive the addition.
    if (mad) {
        const VSSOURCE_tag& add = consumer->src[2];
        if ((add.regKind == rd.regKind && add.regNum == rd.regNum) ||
            (add.regKind == dd.regKind && add.regNum == dd.regNum) || sameOperand(add, input))
            return false;
    }
    const u32 slot = inputSlotOf(sh, input);
    u32 rsqOverDp = 0, consumerOverRsq = 0;
    // First way to show that the intermediates are dead: the rsq overwrites the dot product's
    // channels and the consumer overwrites those of the rsq. Each writesRegister call fills the
    // mask tested right after it, so the order of the conditions matters.
    const bool kills = writesRegister(rsq, dd.regKind, dd.regNum, &rsqOverDp) &&
                       (rsqOverDp & dd.writeMask) == dd.writeMask &&
                       writesRegister(consumer, rd.regKind, rd.regNum, &consumerOverRsq) &&
                       (consumerOverRsq & rd.writeMask) == rd.writeMask;
    // Second way: neither register is read after the consumer, or nothing follows it.
    const bool unread = consumer->next == nullptr ||
                        (scmCheckHirRegUsed_krv(sh, consumer->next, rd.regNum, rd.regKind, rd.writeMask) == 0 &&
                         scmCheckHirRegUsed_krv(sh, consumer->next, dd.regNum, dd.regKind, dd.writeMask) == 0);
    if (kills || unread) {
        // Both readers of the input are marked together. Leaving the correction on one of them
        // would mix a scaled with an unscaled vector.
        markRhw(dp, slot);
        markRhw(consumer, slot);
        return true;
    }
    // The case is not deferred to MIR for a one-block program, or when the rsq reads other
    // channels than the dot product wrote. The caller then goes on to its other patterns.
    if (oneBlock || scmGetActiveChannelMaskForHirSrc_krv(rsq, 0) != dd.writeMask)
        return false;
    for (INSTR_DESCRIPTOR* x : {dp, consumer}) {
        x->instFlags = (x->instFlags & ~(SCM_HIRF_FIELD_MASK | kHirRhwSkip)) | kHirRhwCheck |
                       ((slot & 0x3Fu) << SCM_HIRF_FIELD_SHIFT);
        // The rsq is the link because scmRemoveUselessRhwMore_krv looks at the register uses of
        // the instruction linked here.
        x->rhwLink = rsq;
    }
    return true;
}

}  // namespace

// HIR patterns of the main program whose perspective correction is useless:
// a projected fetch, a cube-map direction, a normalisation, and an attribute's
// reciprocal multiplied by another input.
void scmRemoveUselessRhw(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->routines == nullptr)
        return;
    const ROUTINE_KRV& main = s->routines[0];
    const bool oneBlock = shader->routineCount == 1 && main.hirBlockCount <= 1;
    // One past the routine's last instruction, so that following next does not run on into other
    // code. With no last instruction it is null and the walk goes to the end of the list.
    INSTR_DESCRIPTOR* stop = main.lastHir != nullptr ? main.lastHir->next : nullptr;
    for (INSTR_DESCRIPTOR* h = main.firstHir; h != nullptr && h != stop; h = h->next) {
        if (h->instFlags & kHirRhwSkip)
            continue;
        // Projected texture fetch of an input or texture coordinate.
        if (h->opcode == 66 && h->control == 1 &&
            (h->src[0].regKind == SCM_HK_INPUT || h->src[0].regKind == SCM_HK_ADDR_TEXTURE)) {
            markRhw(h, inputSlotOf(shader, h->src[0]));
            continue;
        }
        if ((h->opcode == 8 || h->opcode == 144) && normalisation(shader, h, stop, oneBlock))
            continue;
        if (h->opcode == 8 && cubeDirection(shader, h, stop))
            continue;
        // rcp of an input whose result is multiplied by another input.
        if (h->opcode != 6 || h->src[0].regKind != SCM_HK_INPUT)
            continue;
        const VSDESTINATION_tag& d = h->dst[0];
        // Holds the channels that still contain the reciprocal. A write in between removes its
        // channels, so 3 becomes 2 after a write to x, and the search ends when none is left.
        u32 m = d.writeMask;
        INSTR_DESCRIPTOR* consumer = nullptr;
        i32 slotOfRcp = -1;
        for (INSTR_DESCRIPTOR* n = h->next; n != nullptr && n != stop && m != 0; n = n->next) {
            const i32 k = readsAs(n, d.regKind, d.regNum);
            if (k >= 0) {
                const bool mul = n->opcode == 5 || (n->opcode == 4 && k <= 1);
                if (mul) {
                    consumer = n;
                    slotOfRcp = k;
                    break;
                }
                // Another reader of a live channel needs the true reciprocal, so the search ends
                // with consumer null and the correction stays.
                if (scmGetActiveChannelMaskForHirSrc_krv(n, static_cast<u32>(k)) & m)
                    break;
            }
            u32 over = 0;
            if (writesRegister(n, d.regKind, d.regNum, &over))
                m &= ~over;
        }
        if (consumer == nullptr || m == 0)
            continue;
        // The other factor must be an input too, or the scale would not cancel: 2 times the
        // reciprocal of 4 is 0.5, and with both scaled by a half, 1 times the reciprocal of 2 is
        // 0.5 again.
        const u32 other = slotOfRcp == 0 ? 1u : 0u;
        const VSSOURCE_tag& mult = consumer->src[other];
        if (mult.regKind != SCM_HK_INPUT)
            continue;
        // Marks work by slot, so an addend from the same register as the factor would lose the
        // correction it still needs.
        if (consumer->opcode == 4 && consumer->src[2].regKind == mult.regKind && consumer->src[2].regNum == mult.regNum)
            continue;
        const u32 u = scmGetActiveChannelMaskForHirSrc_krv(consumer, static_cast<u32>(slotOfRcp));
        u32 over = 0;
        const bool covers = writesRegister(consumer, d.regKind, d.regNum, &over) && (over & m) == m;
        const bool unread = consumer->next == nullptr ||
                            scmCheckHirRegUsed_krv(shader, consumer->next, d.regNum, d.regKind, m) == 0;
        // Skipping needs two things: the lanes the consumer reads all still hold the reciprocal,
        // and nothing after the consumer reads it, either because the consumer overwrites it or
        // because no later use is found.
        if ((u & ~m) == 0 && (covers || unread)) {
            markRhw(h, h->src[0].regNum);
            markRhw(consumer, mult.regNum);
        } else if (!oneBlock) {
            for (INSTR_DESCRIPTOR* x : {h, consumer}) {
                x->instFlags = (x->instFlags & ~(SCM_HIRF_FIELD_MASK | kHirRhwSkip)) | kHirRhwCheck;
                x->rhwLink = consumer;
            }
            h->instFlags |= (h->src[0].regNum & 0x3Fu) << SCM_HIRF_FIELD_SHIFT;
            consumer->instFlags |= (mult.regNum & 0x3Fu) << SCM_HIRF_FIELD_SHIFT;
        }
    }
}

// RHW gets the perspective flag from scmMarkRhwInput_krv, so its usage value is what keeps it from
// being corrected by itself.
bool scmRhwCorrectsChannel_krv(const SCM_IO_CHANNEL_KRV& e) {
    return (e.flags & SCM_IOF_PERSPECTIVE) && e.usage != 0 && e.usage != kUsageRhw && e.usage != kUsageFace;
}

void scmMarkRhwInput_krv(SCM_SHADER_INFO_KRV* shader, u32 channel) {
    SCM_IO_CHANNEL_KRV& e = shader->inputMap.entry[kSlotRhw][channel];
    e.flags |= SCM_IOF_USED | SCM_IOF_WRITTEN | SCM_IOF_PERSPECTIVE;
    if (channel == 2u)
        e.flags2 |= 1u;   // per sample
    e.usage = kUsageRhw;
    e.usageIndex = channel;
}

i32 scmAddRhwDivCodeToPS_krv(SCM_COMPILERINFO_KRV* ci, SCM_SHADER_INFO_KRV* shader) {
    if (shader->optionFlags & kOptRemoveUselessRhw)
        scmRemoveUselessRhw(shader);
    INPUT_MAPPING_KRV& map = shader->inputMap;
    bool kinds[3] = {false, false, false};
    for (u32 slot = 0; slot < SCM_IO_SLOTS; ++slot) {
        for (u32 c = 0; c < 4; ++c) {
            SCM_IO_CHANNEL_KRV& e = map.entry[slot][c];
            if (!(e.flags & SCM_IOF_USED) || !scmRhwCorrectsChannel_krv(e))
                continue;
            // Bit 0 is what the run scan tests later to decide which channels get a multiply.
            e.value |= 5u;
            kinds[kindOf(e, shader)] = true;
        }
    }
    if (!kinds[kLinear] && !kinds[kCentroid] && !kinds[kSample])
        return SCM_OK;
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    ROUTINE_KRV* rt = scmGetRoutine_krv(shader, 0);
    if (s == nullptr || rt == nullptr || rt->firstMir == nullptr) {
        shader->shaderFlags |= (1u << 16) | (1u << 21);
        return SCM_OK;
    }
    const bool marked = ci->hwVariant != SCM_HW_VARIANT_PLAIN;
    // Remembers the program's own first instruction: the reciprocals are inserted before it, and
    // the run scan starts at it, past the new prologue.
    MIR_INST_KRV* former = rt->firstMir;
    auto before = [&](MIR_INST_KRV* at) -> MIR_INST_KRV* {
        MIR_INST_KRV* m = scmInsertMirBefore_krv(shader, at);
        if (m == nullptr)
            return nullptr;
        if (marked)
            m->mirFlags |= SCM_MIRF_ROUTINE_END;
        rt->firstMir = rt->firstMir == at ? m : rt->firstMir;
        return m;
    };
    // Interpolations first (linear, centroid, per sample), then their reciprocals in the same order.
    const u32 order[3] = {kSample, kCentroid, kLinear};
    MIR_INST_KRV* firstRcp = former;
    // Each interpolation is put at the front, so the list runs from sample to linear for the code
    // to come out linear first. With linear and sample in use the result is INTP_LINEAR,
    // INTP_SAMP, RCP 16384, RCP 16392, then the former code.
    for (u32 kind : order) {
        if (!kinds[kind])
            continue;
        scmMarkRhwInput_krv(shader, kind == kSample ? 2u : kind == kCentroid ? 1u : 0u);
        MIR_INST_KRV* m = before(rt->firstMir);
        if (m == nullptr)
            return SCM_OK;   // out of memory is noted; the compile ends with 0x80000002
        m->opcode = kind == kSample ? EU_OP_INTP_SAMP : kind == kCentroid ? EU_OP_INTP_CENTROID : EU_OP_INTP_LINEAR;
        m->dstKind = SCM_MK_R;
        m->dstReg = correctionRegister(kind);
        m->src[0].kind = SCM_MK_V;
        m->src[0].regNum = kSlotRhw;
        if (kind == kSample) {
            m->src[1].kind = SCM_MK_IMM;
            m->src[1].regNum = 255;
        }
    }
    // The insertion point stays fixed here, so the same list is walked backwards to get the linear
    // reciprocal first.
    for (u32 k = 3; k-- > 0;) {
        const u32 kind = order[k];
        if (!kinds[kind])
            continue;
        MIR_INST_KRV* m = before(firstRcp);
        if (m == nullptr)
            return SCM_OK;
        m->opcode = EU_OP_RCP;
        m->dstKind = SCM_MK_R;
        m->dstReg = correctionRegister(kind);
        m->src[0].kind = SCM_MK_R;
        m->src[0].regNum = correctionRegister(kind);
    }
    if (rt->firstHir != nullptr)
        rt->firstHir->firstMir = rt->firstMir;
    // The correction multiplies after each run of interpolations of perspective channels.
    for (MIR_INST_KRV* m = former; m != nullptr;) {
        if (!isInterpolation(m->opcode) || m->src[0].regNum == kSlotRhw) {
            m = m->next;
            continue;
        }
        u32 slot = SCM_NONE;
        if (m->src[0].kind == SCM_MK_V) {
            slot = m->src[0].regNum;
        } else if (m->mirFlags & SCM_MIRF_REL_INTERP) {
            // For apiVersion 0x40000 the slot sits above the low four bits of the other
            // instruction's source: 0x52 gives slot 5.
            const MIR_INST_KRV* from = ci->apiVersion == 0x40000u ? m->returnNext : m;
            if (from != nullptr)
                slot = ci->apiVersion == 0x40000u ? from->src[1].regNum >> 4 : from->src[1].regNum;
        }
        INSTR_DESCRIPTOR* h = hirOf(shader, m);
        // A mark exempts one slot: an instruction marked for slot 4 still gets its multiplies on
        // an interpolation of slot 6. The range test also matters further down, where slot indexes
        // the input map.
        const bool skip = slot >= SCM_IO_SLOTS ||
                          (h != nullptr && (((h->instFlags & kHirRhwSkip) && rhwSlot(h) == slot) ||
                                            (h->opcode >= 331 && h->opcode <= 333)));
        // The run: same opcode, source kind and register, consecutive destinations.
        MIR_INST_KRV* last = m;
        // One instruction writes auxValue + 1 channels. With auxValue 1 at x, the next one must
        // write z to join the run and, with auxValue 0, makes count 3. The channel test ends a run
        // at w, since the following x is channel 0 and not 4.
        u32 count = m->auxValue + 1u;
        while (last->next != nullptr && last->next->opcode == m->opcode && last->next->src[0].kind == m->src[0].kind &&
               last->next->src[0].regNum == m->src[0].regNum &&
               last->next->dstReg == last->dstReg + last->auxValue + 1u &&
               channelOf(last->next) == channelOf(last) + last->auxValue + 1u) {
            last = last->next;
            count += last->auxValue + 1u;
        }
        MIR_INST_KRV* after = last->next;
        if (skip) {
            m = after;
            continue;
        }
        bool any = false;
        for (u32 c = 0; c < 4; ++c)
            any = any || (map.entry[slot][c].value & 1u);
        if (!any) {
            m = after;
            continue;
        }
        s->constLoadNext += 1;
        const u32 t = 4u * s->constLoadNext - SCM_PASS_TEMP_BIAS;
        // Both are read before the loop below redirects the destinations, because the multiplies
        // have to write the original registers.
        const u32 start = channelOf(m), base = m->dstReg;
        for (MIR_INST_KRV* x = m;; x = x->next) {
            x->dstReg = t + channelOf(x);
            if (x == last)
                break;
        }
        MIR_INST_KRV* at = last;
        for (u32 c = start; c < start + count && c < 4; ++c) {
            const SCM_IO_CHANNEL_KRV& e = map.entry[slot][c];
            if (!(e.value & 1u))
                continue;
            if (scmInsertMirInstAutoUpdate_krv(&at, shader, nullptr, 0) != SCM_OK)
                return SCM_OK;
            at->opcode = EU_OP_FMUL;
            at->dstKind = SCM_MK_R;
            // With start 1 and base 9, channel y goes from t + 1 to 9 and z from t + 2 to 10.
            at->dstReg = base + (c - start);
            at->src[0].kind = SCM_MK_R;
            at->src[0].regNum = t + c;
            at->src[1].kind = SCM_MK_R;
            at->src[1].regNum = correctionRegister(kindOf(e, shader));
            for (u32 p = 0; p < SCM_PRED_SLOTS; ++p)
                at->pred[p] = m->pred[p];
            at->mirFlags |= last->mirFlags & SCM_MIRF_ROUTINE_END;
            // These fields let scmRemoveUselessRhwMore_krv find the multiply's input channel and,
            // through hirIndex, the flags on its HIR instruction.
            at->inputSlot = slot;
            at->inputChanOffset = c;
            at->hirIndex = m->hirIndex;
        }
        m = after;
    }
    shader->shaderFlags |= (1u << 16) | (1u << 21);
    return SCM_OK;
}

// Turns the correction multiply of a check-marked HIR instruction into a move when the webs show
// that the uses of the linked reciprocal's registers stay inside that instruction's own MIR range.
i32 scmRemoveUselessRhwMore_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    // The MIR has changed since the tables were built, so the webs are made anew before they are
    // consulted.
    if (shader->infoFlags & SCM_INF_TABLES_STALE) {
        shader->infoFlags &= ~SCM_INF_TABLES_STALE;
        scmSetRegisterAllocType_krv(shader, SCM_CLASS_CRF);
        if (scmAllocateWebsSpace_krv(shader) != SCM_OK)
            return SCM_OK;   // out of memory is noted
        (void)scmMakeWebs_krv(shader);
        scmFreeRoutineFlowSpace(shader);
    }
    if (s->defs == nullptr || s->uses == nullptr || s->webs == nullptr)
        return SCM_OK;
    // Every use of the web of reg at m lies inside [first, end).
    auto usesInside = [&](MIR_INST_KRV* m, u32 reg, bool source, MIR_INST_KRV* first, MIR_INST_KRV* end) {
        const u32 w = scmFindMirRegNoWeb_krv(shader, reg, m, source ? 1 : 0);
        if (w == SCM_NONE || w >= s->webs->count)
            return false;
        // Follows the web's chain of uses and looks for each user in the range; one outside it is
        // enough to fail.
        for (u32 u = s->webs->webs[w].firstUse; u != SCM_NONE && u < s->uses->count; u = s->uses->uses[u].nextInWeb) {
            const MIR_INST_KRV* user = s->uses->uses[u].inst;
            bool inside = false;
            for (MIR_INST_KRV* x = first; x != nullptr && x != end; x = x->next)
                inside = inside || x == user;
            if (!inside)
                return false;
        }
        return true;
    };
    for (u32 r = 0; r < shader->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if (rt->blocks == nullptr)
            continue;
        for (u32 b = 2; b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            if (blk->unreachable || blk->firstMir == nullptr)
                continue;
            for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m->next) {
                const bool last = m == blk->lastMir;
                const u32 slot = m->inputSlot, c = m->inputChanOffset;
                INSTR_DESCRIPTOR* h = slot != SCM_NONE && c < 4 && slot < SCM_IO_SLOTS ? hirOf(shader, m) : nullptr;
                if (h != nullptr && (h->instFlags & kHirRhwCheck) && h->rhwLink != nullptr &&
                    h->rhwLink->firstMir != nullptr) {
                    const SCM_IO_CHANNEL_KRV& e = shader->inputMap.entry[slot][c];
                    // Fog is left out here although scmRhwCorrectsChannel_krv lets it through, so
                    // its multiply stays.
                    const bool eligible = (e.flags & SCM_IOF_USED) && (e.flags & SCM_IOF_PERSPECTIVE) && e.usage != 0 &&
                                          e.usage != kUsageFace && e.usage != kUsageFog;
                    INSTR_DESCRIPTOR* consumer = h->rhwLink;
                    MIR_INST_KRV* first = consumer->firstMir;
                    MIR_INST_KRV* end = consumer->next != nullptr ? consumer->next->firstMir : nullptr;
                    const bool rcp = consumer->opcode == 6;
                    const bool rsq = consumer->opcode == 7 || consumer->opcode == 196;
                    bool pass = eligible && (rcp || rsq);
                    for (MIR_INST_KRV* x = first; pass && x != nullptr && x != end; x = x->next) {
                        if (x->opcode != (rcp ? EU_OP_RCP : EU_OP_RSQ))
                            continue;
                        // Visits the auxValue + 1 result channels, wrapping inside the register.
                        // For an rsq the source is checked as well, because the dot product it
                        // reads depends on the attribute's scale too.
                        for (u32 k = 0; pass && k <= (x->auxValue & 3u); ++k) {
                            pass = usesInside(x, channelStep(x->dstReg, k), false, first, end);
                            if (pass && rsq)
                                pass = usesInside(x, channelStep(x->src[0].regNum, k), true, first, end);
                        }
                    }
                    if (pass) {
                        // Source 0 is the plain interpolated value and the destination does not
                        // change, so a new opcode is enough to drop the correction.
                        m->opcode = EU_OP_FMOV;
                        // The use tables still list the read of the correction register; the flag
                        // makes the next call rebuild them.
                        shader->infoFlags |= SCM_INF_TABLES_STALE;
                    }
                }
                if (last)
                    break;
            }
        }
    }
    return SCM_OK;
}
