// The constant-evaluation rules of the compiler on four channels: source
// modifiers, denormal flushing, the evaluation table, destination scales and
// saturation. The interpreter executes arithmetic through these rules; they
// are the one place of them in the test kit.
#include <algorithm>

#include "kit/mir_interpreter.h"

namespace scmkit {

namespace {
float F(uint32_t u) { return scmBitsFloat_krv(u); }
uint32_t U(float f) { return scmFloatBits_krv(f); }

// Which NaN a float operation returns. The host's arithmetic does not say:
// an x86 add or multiply of two NaNs keeps the one in its destination
// register, and which operand the host compiler puts there changes with the
// optimisation (the same program gave NaNs of another sign or payload at EU
// and at MIR level once this file was built at -O1). So the arithmetic
// below decides it itself, the same way for every operation and build:
// - an operation with a NaN operand returns the first NaN in operand order
//   (source 0, then 1, then 2), quieted (bit 22 set), sign and payload kept;
//   a multiply-add is a rounded product, then a rounded addition, each step
//   by this rule (the EU's split form computes the same);
// - an invalid operation of numbers (infinity minus infinity, zero times
//   infinity, the square root of a negative number) returns the default
//   NaN 0xFFC00000, the one the compiler's folding gets on its hosts;
// - operations that only select or pass a value (moves, MIN, MAX, CLAMP,
//   the roundings, LOG and EXP of a NaN) keep its bits as they stand, as the
//   compiler's constant folding does.
constexpr uint32_t kQuietBit = 0x00400000u;
constexpr uint32_t kDefaultNaN = 0xFFC00000u;

bool isNaN(uint32_t u) { return (u & 0x7FFFFFFFu) > 0x7F800000u; }

// A result computed from operands that hold no NaN.
uint32_t numeric(float f) { return f != f ? kDefaultNaN : U(f); }

uint32_t fadd(uint32_t a, uint32_t b) {
    if (isNaN(a))
        return a | kQuietBit;
    if (isNaN(b))
        return b | kQuietBit;
    return numeric(F(a) + F(b));
}

uint32_t fsub(uint32_t a, uint32_t b) {
    if (isNaN(a))
        return a | kQuietBit;
    if (isNaN(b))
        return b | kQuietBit;
    return numeric(F(a) - F(b));
}

uint32_t fmul(uint32_t a, uint32_t b) {
    if (isNaN(a))
        return a | kQuietBit;
    if (isNaN(b))
        return b | kQuietBit;
    volatile float p = F(a) * F(b);   // rounded on its own: never fused with an addition
    return numeric(p);
}

uint32_t fdiv(uint32_t a, uint32_t b) {
    if (isNaN(a))
        return a | kQuietBit;
    if (isNaN(b))
        return b | kQuietBit;
    return numeric(F(a) / F(b));
}

constexpr uint32_t kOne = 0x3F800000u, kHalf = 0x3F000000u;

uint32_t frsq(uint32_t a) {
    if (isNaN(a))
        return a | kQuietBit;
    return fdiv(kOne, numeric(scmCpuRsq_krv(a)));
}

uint32_t flog(uint32_t a) { return isNaN(a) ? a : numeric(scmCpuLog_krv(a)); }

bool fcompare(uint32_t code, float a, float b, bool* out) {
    switch (code) {
    case SCM_CMP_GT: *out = a > b; return true;
    case SCM_CMP_EQ: *out = a == b; return true;
    case SCM_CMP_GE: *out = a >= b; return true;
    case SCM_CMP_LT: *out = a < b; return true;
    case SCM_CMP_NE: *out = !(a == b); return true;
    case SCM_CMP_LE: *out = a <= b; return true;
    default: return false;
    }
}

template <class T>
bool icompareT(uint32_t code, T a, T b, bool* out) {
    switch (code) {
    case SCM_CMP_GT: *out = a > b; return true;
    case SCM_CMP_EQ: *out = a == b; return true;
    case SCM_CMP_GE: *out = a >= b; return true;
    case SCM_CMP_LT: *out = a < b; return true;
    case SCM_CMP_NE: *out = a != b; return true;
    case SCM_CMP_LE: *out = a <= b; return true;
    default: return false;
    }
}

uint32_t shiftS(uint32_t v, int32_t n) {
    if (n > 0)
        return v << (n & 31);
    if (n < 0)
        return static_cast<uint32_t>(static_cast<int32_t>(v) >> ((-n) & 31));
    return v;
}

uint32_t shiftL(uint32_t v, int32_t n) {
    if (n > 0)
        return v << (n & 31);
    if (n < 0)
        return v >> ((-n) & 31);
    return v;
}
}  // namespace

uint32_t MirInterpreter::sourceCount(uint32_t opcode) {
    uint32_t n = ((opcode >> 17) & 1u) + ((opcode >> 18) & 1u) + ((opcode >> 23) & 1u);
    uint32_t lo = opcode & 0xFFFFu;
    if (lo < 0x400u || (lo >= 0x180Au && lo <= 0x180Du))
        n += 1;
    return n;
}

uint32_t MirInterpreter::applySourceModifier(uint32_t v, uint32_t modifier, bool integer) {
    if (integer) {
        int32_t s = static_cast<int32_t>(v);
        uint32_t absv = s < 0 ? 0u - v : v;
        switch (modifier) {
        case SCM_MIRMOD_NEG: return 0u - v;
        case SCM_MIRMOD_ABS: return absv;
        case SCM_MIRMOD_NEGABS: return 0u - absv;
        default: return v;
        }
    }
    switch (modifier) {
    case SCM_MIRMOD_NEG: return v ^ 0x80000000u;
    case SCM_MIRMOD_ABS: return F(v) > 0.0f ? v : (v ^ 0x80000000u);
    case SCM_MIRMOD_NEGABS: return F(v) < 0.0f ? v : (v ^ 0x80000000u);
    default: return v;
    }
}

void MirInterpreter::applyDestination(uint32_t v[4], uint32_t scale, uint32_t modifier, bool integer) {
    static const float kScale[16] = {0, 2.0f, 4.0f, 8.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0.0625f, 0.125f, 0.25f, 0.5f};
    for (int i = 0; i < 4; ++i) {
        if (scale == 1)
            v[i] = fadd(v[i], v[i]);
        else if (scale < 16 && kScale[scale] != 0.0f)
            v[i] = fmul(v[i], U(kScale[scale]));
        if (!integer && (modifier & 1u)) {
            float f = F(v[i]);
            float t = f > 0.0f ? f : 0.0f;
            v[i] = U(t < 1.0f ? t : 1.0f);
        }
    }
}

MirInterpreter::Eval MirInterpreter::evaluate(uint32_t op, bool sgn, uint32_t cmp, int32_t shift, uint32_t r[4],
                                              uint32_t s[3][4]) {
    const bool noFlush = (op & SCM_EUA_INT_CLASS) || op == EU_OP_FLTFX || op == EU_OP_FXTFL || op == EU_OP_FMOV ||
                         op == EU_OP_MOVIMM || op == EU_OP_REPL || op == EU_OP_MOV;
    if (!noFlush) {
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 4; ++i)
                s[k][i] = scmFlush_krv(s[k][i]);
    }
    uint32_t* a = s[0];
    uint32_t* b = s[1];
    uint32_t* c = s[2];
    // Whole-vector rows first.
    switch (op) {
    case EU_OP_IMUL32: {
        uint64_t p = sgn ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a[0])) *
                                                 static_cast<int64_t>(static_cast<int32_t>(b[0])))
                         : static_cast<uint64_t>(a[0]) * b[0];
        r[0] = static_cast<uint32_t>(p);
        r[1] = static_cast<uint32_t>(p >> 32);
        return kWritten;
    }
    case 0x84078000u: {   // the integer multiply-add evaluation code
        if (sgn) {
            int64_t p = static_cast<int64_t>(static_cast<int32_t>(a[0])) * static_cast<int32_t>(b[0]) +
                        static_cast<int32_t>(c[0]);
            r[0] = static_cast<uint32_t>(p);
            r[1] = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
        } else {
            r[0] = a[0] * b[0] + c[0];
            r[1] = 0;
        }
        return kWritten;
    }
    case EU_OP_FLTFX:
        if (b[0] != 0x47C0u)
            return kNothingWritten;   // another format word writes nothing
        break;
    case EU_OP_FXTFL:
        // 0x47C0 as the folding table has it; 0x07C0 is the translators' integer-to-float control.
        if (b[0] != 0x47C0u && b[0] != 0x07C0u)
            return kNothingWritten;
        break;
    case EU_OP_FCMP: case EU_OP_B_2SRC: case EU_OP_BL_2SRC: case EU_OP_ICMP: case EU_OP_ICMPI: case EU_OP_IB:
    case EU_OP_IBL:
        if (cmp < SCM_CMP_GT || cmp > SCM_CMP_LE)
            return kNothingWritten;
        break;
    default: break;
    }
    for (int i = 0; i < 4; ++i) {
        bool t = false;
        switch (op) {
        case EU_OP_FMOV: case EU_OP_MOV: case EU_OP_MOVIMM: r[i] = a[i]; break;
        case EU_OP_FADD: r[i] = fadd(a[i], b[i]); break;
        case EU_OP_FMUL: r[i] = fmul(a[i], b[i]); break;
        case EU_OP_FMAD: r[i] = fadd(fmul(a[i], b[i]), c[i]); break;
        case EU_OP_FMAD2: r[i] = fadd(fmul(fmul(a[i], b[i]), kHalf), c[i]); break;
        case EU_OP_MIN: r[i] = F(a[i]) < F(b[i]) ? a[i] : b[i]; break;
        case EU_OP_MAX: r[i] = F(a[i]) > F(b[i]) ? a[i] : b[i]; break;
        case EU_OP_CLAMP: { float x = F(a[i]) > 0.0f ? F(a[i]) : 0.0f; r[i] = x < F(b[i]) ? U(x) : b[i]; break; }
        case EU_OP_RCP: r[i] = fdiv(kOne, a[i]); break;
        case EU_OP_RSQ: r[i] = frsq(a[i]); break;
        case EU_OP_LOG: r[i] = flog(a[i]); break;
        case EU_OP_EXP: r[i] = scmCpuExp_krv(a[i]); break;
        case EU_OP_FRC: r[i] = fsub(a[i], U(scmRoundToNI_krv(F(a[i])))); break;
        case EU_OP_ROUND_NE: r[i] = U(scmRoundToNE_krv(F(a[i]))); break;
        case EU_OP_ROUND_Z: r[i] = U(scmRoundToZ_krv(F(a[i]))); break;
        case EU_OP_ROUND_PI: r[i] = U(scmRoundToPI_krv(F(a[i]))); break;
        case EU_OP_ROUND_NI: r[i] = U(scmRoundToNI_krv(F(a[i]))); break;
        case EU_OP_FLTFX: r[i] = sgn ? scmCpuFtoi_krv(F(a[i])) : scmCpuFtou_krv(F(a[i])); break;
        case EU_OP_FXTFL:
            r[i] = sgn ? U(static_cast<float>(static_cast<int32_t>(a[i]))) : U(static_cast<float>(a[i]));
            break;
        case EU_OP_FCMP: case EU_OP_B_2SRC: case EU_OP_BL_2SRC:
            fcompare(cmp, F(a[i]), F(b[i]), &t);
            r[i] = t ? 0xFFFFFFFFu : 0u;
            break;
        case EU_OP_ICMP: case EU_OP_ICMPI: case EU_OP_IB: case EU_OP_IBL:
            if (sgn)
                icompareT<int32_t>(cmp, static_cast<int32_t>(a[i]), static_cast<int32_t>(b[i]), &t);
            else
                icompareT<uint32_t>(cmp, a[i], b[i], &t);
            r[i] = t ? 0xFFFFFFFFu : 0u;
            break;
        case EU_OP_SEL: r[i] = c[0] != 0 ? a[i] : b[i]; break;
        case EU_OP_IADD: case EU_OP_IADDI: r[i] = shiftS(a[i], shift) + b[i]; break;
        case EU_OP_ISUB: case EU_OP_ISUBI: r[i] = shiftS(a[i], shift) - b[i]; break;
        case EU_OP_AND: case EU_OP_ANDI: r[i] = shiftL(a[i], shift) & b[i]; break;
        case EU_OP_OR: case EU_OP_ORI: r[i] = shiftL(a[i], shift) | b[i]; break;
        case EU_OP_XOR: case EU_OP_XORI: r[i] = shiftL(a[i], shift) ^ b[i]; break;
        case EU_OP_NOR: case EU_OP_NORI: r[i] = ~(shiftL(a[i], shift) | b[i]); break;
        case EU_OP_SHL: case EU_OP_SHLI: r[i] = a[i] << (b[i] & 31u); break;
        case EU_OP_SHR: case EU_OP_SHRI:
            r[i] = sgn ? static_cast<uint32_t>(static_cast<int32_t>(a[i]) >> (b[i] & 31u)) : a[i] >> (b[i] & 31u);
            break;
        case EU_OP_IMIN: case EU_OP_IMINI:
            r[i] = sgn ? (static_cast<int32_t>(a[i]) < static_cast<int32_t>(b[i]) ? a[i] : b[i]) : std::min(a[i], b[i]);
            break;
        case EU_OP_IMAX: case EU_OP_IMAXI:
            r[i] = sgn ? (static_cast<int32_t>(a[i]) > static_cast<int32_t>(b[i]) ? a[i] : b[i]) : std::max(a[i], b[i]);
            break;
        case EU_OP_ICLAMP: case EU_OP_ICLAMPI:
            if (sgn) {
                int32_t x = std::max(static_cast<int32_t>(a[i]), 0);
                r[i] = static_cast<uint32_t>(std::min(x, static_cast<int32_t>(b[i])));
            } else {
                r[i] = std::min(a[i], b[i]);
            }
            break;
        case EU_OP_IMUL16: case EU_OP_IMUL16I:
            r[i] = sgn ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(a[i] & 0xFFFFu)) *
                                               static_cast<int32_t>(static_cast<int16_t>(b[i] & 0xFFFFu)))
                       : (a[i] & 0xFFFFu) * (b[i] & 0xFFFFu);
            break;
        case EU_OP_IMUL24: case EU_OP_IMUL24I: r[i] = a[i] * b[i]; break;
        case EU_OP_DEALI: r[i] = a[((b[0] & 0xFFu) >> (2 * i)) & 3u]; break;
        default: return kNotEvaluated;
        }
    }
    return kWritten;
}

}  // namespace scmkit

namespace scmkit {

// Poison through an operation: a result is poison when what it computes
// depends on a poison operand. Repetition c of most operations reads
// channel c of its sources only; the sums of FMAC and IMAC and the 64-bit
// product of IMUL32 read every repetition. Three operations decide
// without an operand: SEL does not read the value it does not select
// (only the selector and the selected value count), AND with a zero and
// OR or NOR with all ones give the same whatever the other operand holds
// (the guard merging after if-conversion combines a predicate written
// under a block's predicate with that predicate, where the block is off).
uint32_t MirInterpreter::poisonedResults(uint32_t op16, uint32_t reps, const uint32_t poisoned[3],
                                         const uint32_t src[3][4]) {
    const uint32_t all = (1u << reps) - 1u;
    const uint32_t any = (poisoned[0] | poisoned[1] | poisoned[2]) & all;
    if (any == 0)
        return 0;
    if (op16 == 0x0802u || op16 == 0x0882u || op16 == 0x0883u || op16 == 0x0C82u || op16 == 0x0C83u ||
        op16 == 0x0400u)
        return 0xFu;
    uint32_t out = 0;
    for (uint32_t c = 0; c < reps; ++c) {
        const uint32_t bit = 1u << c;
        bool p = (any & bit) != 0;
        if (op16 == 0x0200u) {
            p = (poisoned[2] & bit) || (src[2][c] != 0 ? (poisoned[0] & bit) : (poisoned[1] & bit));
        } else if ((op16 & ~0x400u) == 0x088Fu || (op16 & ~0x400u) == 0x0890u || (op16 & ~0x400u) == 0x088Eu) {
            const bool and_ = (op16 & ~0x400u) == 0x088Fu;
            const uint32_t deciding = and_ ? 0u : 0xFFFFFFFFu;
            for (uint32_t n = 0; n < 2 && p; ++n)
                if (!(poisoned[n] & bit) && src[n][c] == deciding)
                    p = false;
        }
        out |= p ? bit : 0u;
    }
    return out;
}

}  // namespace scmkit
