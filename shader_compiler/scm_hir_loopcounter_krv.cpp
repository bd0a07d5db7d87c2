// Shader compiler: float loop counters become integer ones. A DX10 loop
// whose last body instruction is ADD c.x, c.x, step (a whole step) and
// whose counter is converted to an integer by FTOI/FTOU inside the loop
// keeps the counter as an integer from its initial MOV on: the FTOI becomes
// a MOV, the compares and the other counter arithmetic their integer forms.
//
// The conversion is made only when it cannot be seen: every instruction of
// the shader that reads or writes the counter's channel lies between the
// initial MOV and the increment and is converted with it; a compare's
// result is a mask in both forms, and arithmetic on the counter is taken
// only when it writes the counter itself (its result would otherwise carry
// integer bits to readers that expect a float). With an unsigned
// conversion every value involved must be non-negative, and every value is
// below 2^24, where float and integer counting agree.
#include <cstring>

#include "scm_hirpre.h"
#include "scm_hirprep.h"
#include "scm_stages.h"
#include "vog_format.h"

namespace {

constexpr u32 kAdd = 128, kEq = 152, kGe = 157, kLt = 177, kMin = 179, kMax = 180, kMul = 184, kNe = 185;
constexpr u32 kMov = 182, kFtoi = 155, kFtou = 156, kEndLoop = 150;

bool guarded(const INSTR_DESCRIPTOR* h) { return (h->predFlags & SCM_HIRPRED_PRESENT) != 0; }
bool present(const INSTR_DESCRIPTOR* h, u32 slot) { return (h->operandMask & SCM_OPMASK_SRC(slot)) != 0; }

// A whole number that integer and float arithmetic represent alike.
bool convertible(u32 v) {
    const u32 e = (v >> 23) & 0xFFu;
    return scmIsWholeFloat_krv(v) && e <= 127u + 24u;
}

u32 toInt(u32 v) {
    return static_cast<u32>(static_cast<i32>(scmBitsFloat_krv(v)));
}

// The single channel of a mask, or 4.
u32 singleChannel(u32 m) {
    return m == 1u ? 0u : m == 2u ? 1u : m == 4u ? 2u : m == 8u ? 3u : 4u;
}

// A source that reads exactly channel `ch` of temporary `reg`, unmodified.
bool readsCounter(const INSTR_DESCRIPTOR* h, u32 slot, u32 reg, u32 ch) {
    const VSSOURCE_tag& s = h->src[slot];
    return present(h, slot) && s.regKind == SCM_HK_TEMP && s.regNum == reg && !(s.relFlags & SCM_REL_RELATIVE) &&
           s.modifier == SCM_SRCMOD_NONE && scmMaskedSwizzleToWriteMask_krv(s.swizzle, h->dst[0].writeMask) == (1u << ch);
}

// The value of an immediate source at channel c (through its selector).
u32 immAt(const VSSOURCE_tag& s, u32 c) { return s.imm[s.swizzle[c] & 3u]; }

bool isCompare(u32 op) { return op == kEq || op == kGe || op == kLt || op == kNe; }
bool isArithmetic(u32 op) { return op == kAdd || op == kMul || op == kMin || op == kMax; }

// The conversion of an FTOI/FTOU of the counter: becomes a MOV.
bool isTrigger(const INSTR_DESCRIPTOR* h, u32 reg, u32 ch) {
    return (h->opcode == kFtoi || h->opcode == kFtou) && (h->operandMask & SCM_OPMASK_DST0) &&
           !h->dst[0].relative && readsCounter(h, 0, reg, ch) &&
           !(scmHirMayWriteChannels_krv(h, reg, SCM_HK_TEMP) & (1u << ch));
}

struct Counter {
    u32 reg, ch;
    INSTR_DESCRIPTOR* def;    // D, the initial MOV
    INSTR_DESCRIPTOR* inc;    // L, the increment
    bool unsignedSeen = false;
    bool negativeSeen = false;
};

void noteSigns(Counter& k, const INSTR_DESCRIPTOR* h) {
    for (u32 i = 0; i < 2; ++i)
        if (present(h, i) && h->src[i].regKind == SCM_HK_IMMEDIATE)
            for (u32 c = 0; c < 4; ++c)
                k.negativeSeen |= (immAt(h->src[i], c) & 0x80000000u) != 0;
}

// Every instruction of the shader that touches the counter's channel lies
// between D and L and can take the integer counter.
bool allReadersConvert(SCM_SHADER_INFO_KRV* sh, Counter& k) {
    const u32 bit = 1u << k.ch;
    bool inRange = false;
    for (INSTR_DESCRIPTOR* h = scmHirListHead_krv(sh); h != nullptr; h = h->next) {
        if (h == k.def) {
            inRange = true;
            continue;
        }
        if (h == k.inc) {
            if (!inRange)
                return false;
            inRange = false;
            continue;
        }
        const bool reads = (scmHirReadChannels_krv(h, k.reg, SCM_HK_TEMP) & bit) != 0;
        const bool writes = (scmHirMayWriteChannels_krv(h, k.reg, SCM_HK_TEMP) & bit) != 0;
        if (!reads && !writes)
            continue;
        if (!inRange)
            return false;
        if (isTrigger(h, k.reg, k.ch)) {
            k.unsignedSeen |= h->opcode == kFtou;
            continue;
        }
        u32 slot = 2;
        for (u32 i = 0; i < 2 && slot == 2; ++i)
            if (readsCounter(h, i, k.reg, k.ch))
                slot = i;
        if (slot == 2 || !bCanBeIntOperation(h, slot))
            return false;
        noteSigns(k, h);
    }
    return !inRange;
}

}  // namespace

u32 scmIsWholeFloat_krv(u32 bits) {
    if (bits & 0x7FFFFFu)
        return 0;
    const u32 e = (bits >> 23) & 0xFFu;
    return (e == 0 || (e >= 127u && e != 255u)) ? 1u : 0u;
}

u32 bCanBeIntOperation(INSTR_DESCRIPTOR* h, u32 counterSource) {
    const u32 op = h->opcode;
    // MAD and MOVC are not taken (three sources), nor MOV: a copy of the
    // counter would carry integer bits to readers expecting a float.
    if ((!isCompare(op) && !isArithmetic(op)) || !(h->operandMask & SCM_OPMASK_DST0) || h->dst[0].relative ||
        h->dst[0].resultMod != 0 || counterSource > 1 || present(h, 2))
        return 0;
    const VSSOURCE_tag& cs = h->src[counterSource];
    const u32 ch = singleChannel(scmMaskedSwizzleToWriteMask_krv(cs.swizzle, h->dst[0].writeMask));
    if (ch > 3 || cs.regKind != SCM_HK_TEMP || cs.modifier != SCM_SRCMOD_NONE || (cs.relFlags & SCM_REL_RELATIVE))
        return 0;
    const bool writesCounter = (scmHirMayWriteChannels_krv(h, cs.regNum, SCM_HK_TEMP) & (1u << ch)) != 0;
    if (isArithmetic(op)) {
        // Its result is the counter itself, nothing else.
        if (h->dst[0].regKind != SCM_HK_TEMP || h->dst[0].regNum != cs.regNum || h->dst[0].writeMask != (1u << ch))
            return 0;
    } else if (writesCounter) {
        return 0;
    }
    for (u32 i = 0; i < 2; ++i) {
        if (i == counterSource)
            continue;
        if (!present(h, i))
            return 1;
        const VSSOURCE_tag& s = h->src[i];
        if (s.regKind != SCM_HK_IMMEDIATE || s.modifier != SCM_SRCMOD_NONE)
            return 0;
        for (u32 c = 0; c < 4; ++c)
            if (!convertible(immAt(s, c)))
                return 0;
    }
    return 1;
}

void OperationFloatToInt(INSTR_DESCRIPTOR** inst, u32 trigger) {
    INSTR_DESCRIPTOR* h = *inst;
    const bool u = trigger == kFtou;
    switch (h->opcode) {
    case kAdd: h->opcode = 158; break;
    case kEq: h->opcode = 160; break;
    case kGe: h->opcode = u ? 208u : 161u; break;
    case kLt: h->opcode = u ? 207u : 162u; break;
    case 178: h->opcode = u ? 210u : 163u; break;
    case kMax: h->opcode = u ? 211u : 164u; break;
    case kMin: h->opcode = u ? 212u : 165u; break;
    case kMul: h->opcode = u ? 209u : 166u; break;
    case kNe: h->opcode = 167; break;
    default: break;
    }
    // IMUL and UMUL put the low word in their second destination.
    if (h->opcode == 166 || h->opcode == 209) {
        h->dst[1] = h->dst[0];
        std::memset(&h->dst[0], 0, sizeof(h->dst[0]));
        h->dst[0].regKind = SCM_HK_NULL;
    }
    for (u32 i = 0; i < SCM_HIR_SOURCES; ++i) {
        if (!present(h, i) || h->src[i].regKind != SCM_HK_IMMEDIATE)
            continue;
        for (u32& v : h->src[i].imm)
            if (convertible(v))
                v = toInt(v);
    }
}

i32 scmFloatLoopCounterOptBasicBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    BASIC_BLOCK* b = scmGetBlock_krv(sh, routine, block);
    if (b == nullptr || b->firstHir == nullptr || b->lastHir == nullptr)
        return SCM_OK;
    INSTR_DESCRIPTOR* L = b->lastHir;
    if (L->opcode != kAdd || L->next == nullptr || L->next->opcode != kEndLoop || guarded(L) ||
        !(L->operandMask & SCM_OPMASK_DST0) || L->dst[0].regKind != SCM_HK_TEMP || L->dst[0].relative ||
        L->dst[0].resultMod != 0 || !present(L, 0) || !present(L, 1))
        return SCM_OK;
    const u32 ch = singleChannel(L->dst[0].writeMask & 0xFu);
    const VSSOURCE_tag& c0 = L->src[0];
    const VSSOURCE_tag& c1 = L->src[1];
    if (ch > 3 || c0.regKind != SCM_HK_TEMP || c0.regNum != L->dst[0].regNum || (c0.relFlags & SCM_REL_RELATIVE) ||
        c0.modifier != SCM_SRCMOD_NONE || c1.regKind != SCM_HK_IMMEDIATE || c1.modifier != SCM_SRCMOD_NONE)
        return SCM_OK;
    for (u32 c = 0; c < 4; ++c)
        if ((c0.swizzle[c] & 3u) != ch)
            return SCM_OK;
    const u32 step = immAt(c1, ch);
    if (!convertible(step))
        return SCM_OK;
    Counter k{L->dst[0].regNum, ch, nullptr, L};
    const u32 bit = 1u << ch;
    for (INSTR_DESCRIPTOR* s = b->firstHir; s != nullptr && s != L; s = s->next) {
        if (!isTrigger(s, k.reg, ch))
            continue;
        // D: the nearest earlier write of the counter's channel.
        INSTR_DESCRIPTOR* d = b->firstHir->prev;
        while (d != nullptr && !(scmHirMayWriteChannels_krv(d, k.reg, SCM_HK_TEMP) & bit))
            d = d->prev;
        if (d == nullptr || d->routineIndex != L->routineIndex || d->opcode != kMov || guarded(d) || d->dst[0].relative || d->dst[0].resultMod != 0 ||
            d->dst[0].regKind != SCM_HK_TEMP || d->src[0].regKind != SCM_HK_IMMEDIATE ||
            d->src[0].modifier != SCM_SRCMOD_NONE || !convertible(immAt(d->src[0], ch)))
            return SCM_OK;
        k.def = d;
        k.unsignedSeen = false;
        k.negativeSeen = ((immAt(d->src[0], ch) | step) & 0x80000000u) != 0;
        if (!allReadersConvert(sh, k) || (k.unsignedSeen && k.negativeSeen))
            return SCM_OK;
        // D writes the counter alone (a copy after it takes the channel).
        INSTR_DESCRIPTOR* init = d;
        if ((d->dst[0].writeMask & 0xFu) != bit) {
            INSTR_DESCRIPTOR* copy = scmGetHirInstFromFree_krv(sh);
            if (copy == nullptr) {
                OS_PRINT(1, "scm: no HIR record left to split a loop counter's start\n");
                return SCM_E_OUTOFMEMORY;
            }
            scmCopyHirInst_krv(d, copy);
            copy->sourceId = d->sourceId;
            copy->routineIndex = d->routineIndex;
            copy->blockIndex = d->blockIndex;
            INSTR_DESCRIPTOR* cursor = d;
            scmInsertHirInst_krv(&cursor, sh, copy, 0);
            BASIC_BLOCK* db = scmGetBlock_krv(sh, d->routineIndex, d->blockIndex);
            ROUTINE_KRV* rt = scmGetRoutine_krv(sh, d->routineIndex);
            if (db != nullptr && db->lastHir == d)
                db->lastHir = copy;
            if (rt != nullptr && rt->lastHir == d)
                rt->lastHir = copy;
            copy->dst[0].writeMask = bit;
            d->dst[0].writeMask &= ~bit;
            init = copy;
        }
        const u32 trigger = s->opcode;
        u32& start = init->src[0].imm[init->src[0].swizzle[ch] & 3u];
        start = toInt(start);
        for (INSTR_DESCRIPTOR* h = init->next; h != nullptr && h != L; h = h->next) {
            const bool reads = (scmHirReadChannels_krv(h, k.reg, SCM_HK_TEMP) & bit) != 0;
            const bool writes = (scmHirMayWriteChannels_krv(h, k.reg, SCM_HK_TEMP) & bit) != 0;
            if (!reads && !writes)
                continue;
            if (isTrigger(h, k.reg, ch)) {
                h->opcode = kMov;
            } else {
                INSTR_DESCRIPTOR* p = h;
                OperationFloatToInt(&p, trigger);
            }
        }
        INSTR_DESCRIPTOR* p = L;
        OperationFloatToInt(&p, trigger);
        return SCM_OK;
    }
    return SCM_OK;
}

i32 scmFloatLoopCounterOpt_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr || ((sh->versionToken >> 8) & 0xFFu) < 4)
        return SCM_OK;
    scmForEachHirBlock_krv(sh, [&](u32 r, u32 b) { scmFloatLoopCounterOptBasicBlock_krv(sh, r, b); });
    return SCM_OK;
}
