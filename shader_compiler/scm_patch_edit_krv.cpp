// EU code editing helpers of the draw-time patches: operand presence by
// opcode, register renaming of snippets and shaders, recompile constants, the
// emit-mask slot and the emit search.
#include "scm_patch.h"

namespace {

inline bool inRange(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; }

// EMIT_IOL to EMITCUT_IO keep opcode bits in byte 4, not a source-2 register.
inline bool isEmitIo(u32 op) { return inRange(op, 0x180Au, 0x180Du); }

inline u32 field(u64 w, u32 lo, u32 n) { return static_cast<u32>((w >> lo) & ((1ull << n) - 1u)); }
// A value too wide for the field is cut by the mask, which the renames use to wrap register
// numbers at 256.
inline u64 setField(u64 w, u32 lo, u32 n, u32 v) {
    u64 mask = ((1ull << n) - 1u) << lo;
    return (w & ~mask) | ((static_cast<u64>(v) << lo) & mask);
}

bool isSample(u32 op) { return inRange(op, 0xF00u, 0xFFFu); }

}  // namespace

u32 scmEuHasDest_krv(u32 op) {
    // These come first because most of them lie above 0x17FF, where the next line answers no. The
    // mask test takes opcodes such as 0x1810, 0x1811 and 0x1814, but not 0x1812.
    if (op == 0x1F00u || op == 0x1F20u || op == 0x18A0u || op == 0xE01u || (op & 0x1812u) == 0x1810u)
        return 1;
    return op > 0x17FFu || op == 0xCA5u || op == 0xFF0u || op == 0x1180u || op == 0x1190u ? 0u : 1u;
}

u32 scmEuHasSrc0_krv(u32 op) {
    // Clearing bits 1 and 2 lets one comparison cover 0x1001, 0x1003, 0x1005 and 0x1007.
    return op <= 0xCA4u || inRange(op, 0xCA6u, 0xFFFu) || (op & ~6u) == 0x1001u || op == 0x1100u ||
                   op == 0x1101u || op == 0x1103u || op == 0x1105u || op == 0x1107u || inRange(op, 0x1400u, 0x1421u) ||
                   inRange(op, 0x1440u, 0x1441u) || inRange(op, 0x1800u, 0x1801u) ||
                   inRange(op, 0x1803u, 0x1913u) || inRange(op, 0x1920u, 0x1923u)
               ? 1u
               : 0u;
}

u32 scmEuHasSrc1_krv(u32 op) {
    // Dropping bits 2 and 8 folds variants together: 0x1002, 0x1006, 0x1102 and 0x1106 all become
    // 0x1002.
    u32 m = op & ~0x104u;
    return m == 0x1002u || m == 0x1003u || op <= 0x8A4u || (op & ~4u) == 0x1421u || inRange(op, 0x1920u, 0x1923u) ||
                   inRange(op, 0x1180u, 0x11B0u) || inRange(op, 0x181Au, 0x18B0u) || (op & ~4u) == 0x1812u ||
                   (op & ~4u) == 0x1813u || inRange(op, 0x1910u, 0x1914u)
               ? 1u
               : 0u;
}

// Answers yes for the I/O emits too, so a caller that wants the register at bit 32 has to exclude
// them itself.
u32 scmEuHasSrc2_krv(u32 op) { return op <= 0x3FFu || isEmitIo(op) ? 1u : 0u; }

// Adds shift to registers lo to hi, both included, in the words from first up to but not including
// end. Fields of kind 1 or 2 keep their number, so forwarded values are not renamed.
void scmEuRegRename_krv(u64* first, u64* end, u32 lo, u32 hi, i32 shift) {
    if (first == nullptr || end == nullptr)
        return;
    // Adding the low byte and cutting to eight bits equals a signed shift: for -4, s is 0xFC and
    // register 6 becomes 0x102, stored as 2.
    const u32 s = static_cast<u32>(shift) & 0xFFu;
    for (u64* p = first; p < end; ++p) {
        u64 w = *p;
        u32 op = scmEuOpcodeOf(w);
        u32 r, k;
        // Destination.
        r = field(w, 40, 8);
        k = field(w, 48, 2);
        // A sample's destination is renamed whatever its kind bits say.
        if (scmEuHasDest_krv(op) && (k == 0 || k == 3 || isSample(op)) && lo <= r && r <= hi)
            w = setField(w, 40, 8, r + s);
        // Source 0.
        r = field(w, 0, 8);
        k = field(w, 8, 2);
        // Opcodes 0x1400 to 0x1441 and words with bit 28 set keep their source 0 number.
        if (scmEuHasSrc0_krv(op) && (k == 0 || k == 3) && lo <= r && r <= hi && !inRange(op, 0x1400u, 0x1441u) &&
            field(w, 28, 1) == 0)
            w = setField(w, 0, 8, r + s);
        // Source 1, else the register of a SETA immediate.
        r = field(w, 12, 8);
        k = field(w, 20, 2);
        if (scmEuHasSrc1_krv(op) && (k == 0 || k == 3) && lo <= r && r <= hi) {
            w = setField(w, 12, 8, r + s);
        } else if (op == 0xCA3u) {
            u32 imm = field(w, 12, 16);
            i32 reg = static_cast<i32>((imm >> 2) & 0x1FFFu);
            // Bit 15 of the immediate selects the unit. With shift 4, 0x8008 holds 2 and becomes 3
            // (0x800C), while 0x0008 becomes 6 (0x0018). lo and hi are not consulted here, and a
            // shift that is no multiple of 4 loses its remainder in the division.
            if (imm & 0x8000u)
                reg += shift / 4;
            else
                reg += shift;
            imm = (imm & 0x8003u) | ((static_cast<u32>(reg) & 0x1FFFu) << 2);
            w = setField(w, 12, 16, imm);
        }
        // Source 2 (not the opcode bits of the I/O emits).
        r = field(w, 32, 8);
        k = field(w, 26, 2);
        if (scmEuHasSrc2_krv(op) && !isEmitIo(op) && (k == 0 || k == 3) && lo <= r && r <= hi)
            w = setField(w, 32, 8, r + s);
        *p = w;
    }
}

// Unlike the single-range rename, this changes fields of kind 0 but not kind 3, apart from sample
// destinations and the 0xCA3 field, whose kind is not tested.
void scmMultiRangeEuRegRename_krv(u64* first, u64* end, const u32* lo, const u32* hi, const i32* shift,
                                  u32 rangeCount) {
    if (first == nullptr || end == nullptr || rangeCount == 0 || lo == nullptr || hi == nullptr || shift == nullptr)
        return;
    auto moved = [&](u32 r, u32* out) {
        // The first matching range wins and a field is moved once, so ranges may trade places: 0-3
        // by +4 and 4-7 by -4 swap in one call, where two separate renames would move some
        // registers twice.
        for (u32 k = 0; k < rangeCount; ++k) {
            if (lo[k] <= r && r <= hi[k]) {
                *out = (r + static_cast<u32>(shift[k])) & 0xFFu;
                return true;
            }
        }
        return false;
    };
    for (u64* p = first; p < end; ++p) {
        u64 w = *p;
        u32 op = scmEuOpcodeOf(w);
        u32 n;
        if (scmEuHasDest_krv(op) && (field(w, 48, 2) == 0 || isSample(op)) && moved(field(w, 40, 8), &n))
            w = setField(w, 40, 8, n);
        if (scmEuHasSrc0_krv(op) && field(w, 8, 2) == 0 && moved(field(w, 0, 8), &n))
            w = setField(w, 0, 8, n);
        if (((scmEuHasSrc1_krv(op) && field(w, 20, 2) == 0) || op == 0xCA3u) && moved(field(w, 12, 8), &n))
            w = setField(w, 12, 8, n);
        if (scmEuHasSrc2_krv(op) && !isEmitIo(op) && field(w, 26, 2) == 0 && moved(field(w, 32, 8), &n))
            w = setField(w, 32, 8, n);
        *p = w;
    }
}

// Turns the 0xCA4 words for this register and channel into immediate moves of value. The scan goes
// on after a match, so repeated loads are filled in too.
void scmSetEuRecompileConstant_krv(u64* first, u64* end, u32 reg, u32 channel, u32 value) {
    if (first == nullptr || end == nullptr)
        return;
    for (u64* p = first; p < end; ++p) {
        u64 w = *p;
        // Of the old word only the destination register is kept; its other bits come from the
        // immediate move, with value in the low half.
        if (scmEuOpcodeOf(w) == 0xCA4u && field(w, 0, 8) == reg && field(w, 12, 2) == channel)
            *p = SCM_EU_MOVIMM_WORD | (static_cast<u64>(field(w, 40, 8)) << 40) | value;
    }
}

// Exactly one move is written per call, into the code or into the slot; with nothing to search or
// a zero limit it can only be the slot, if there is one.
void scmRelinkEmitMaskEucode(u64* code, u64* slot, i32 count, u32 limit) {
    if (limit == 0 || code == nullptr || count <= 0) {
        if (slot != nullptr)
            *slot = SCM_EU_FMOV_WORD;
        return;
    }
    u32 k = static_cast<u32>(count);
    for (u32 i = 0; i < static_cast<u32>(count); ++i) {
        if (scmEuOpcodeOf(code[i]) == 0x1805u) {
            k = i;
            break;
        }
    }
    // Without a match k equals count, so the last word is used: count 8 and limit 12 write
    // code[7]. A match at index 3 is replaced with limit 4, but with limit 3 the slot is written
    // instead.
    if (k < limit)
        code[k < static_cast<u32>(count) ? k : static_cast<u32>(count) - 1u] = SCM_EU_FMOV_WORD;
    else if (slot != nullptr)
        *slot = SCM_EU_FMOV_WORD;
}

// The word at from is tested too, so a caller must step past a hit before searching again. A null
// from gives null, so a finished cursor can be passed in again.
u64* scmGetNextEmit_krv(u64* from, u64* end) {
    if (from == nullptr || end == nullptr)
        return nullptr;
    for (u64* p = from; p < end; ++p) {
        if (((*p >> 50) & 0x1Fu) == 0x18u)
            return p;
    }
    return nullptr;
}
