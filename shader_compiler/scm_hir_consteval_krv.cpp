// Shader compiler: evaluating one HIR instruction on immediate sources, and
// the source and destination modifiers applied to known values. Float
// arithmetic is IEEE single precision, round to nearest, results not
// flushed, NaNs by the EU's rule (scmFoldAdd_krv); the float opcodes read their sources flushed (a denormal is a
// zero of the same sign). Comparisons give all ones for true.
#include <cmath>
#include <cstring>

#include "scm_hiropt.h"

namespace {

// Computes the result of one instruction, channel by channel, from sources that are already
// immediates, and folds modifiers into known values. Values travel as 32-bit patterns; f and bits
// reinterpret them where a float comparison, rounding or conversion needs it. scmHIRCalcConstant
// looks at neither source nor destination modifiers: the caller folds source modifiers into the
// immediates first and applies the destination modifier to the results afterwards. Each modifier
// handler clears what it has applied, so a second call changes nothing.
float f(u32 bits) { return scmBitsFloat_krv(bits); }
u32 bits(float x) { return scmFloatBits_krv(x); }
u32 truth(bool b) { return b ? 0xFFFFFFFFu : 0u; }

// A dot product of n channels: the products summed in channel order, each
// step rounded and by the EU's NaN rule.
u32 dot(const u32* a, const u32* b, u32 n) {
    // Starts from the first product, not from zero, because +0.0 plus -0.0 is +0.0 and would lose
    // the sign of a sum of negative zeros. n must be at least 1.
    u32 sum = scmFoldMul_krv(a[0], b[0]);
    for (u32 k = 1; k < n; ++k)
        sum = scmFoldAdd_krv(sum, scmFoldMul_krv(a[k], b[k]));
    return sum;
}

// Opcodes whose sources are read flushed.
bool isFloatOp(u32 op) {
    // The moves 1 and 182 are absent, so they copy a denormal bit for bit. 171 and 214 are absent
    // because they read integers, which flushing would corrupt: 5 has the bits of a denormal and
    // would become 0.
    switch (op) {
    case 128: case 142: case 143: case 144: case 145: case 152: case 153: case 154: case 155: case 156: case 157:
    case 175: case 177: case 178: case 179: case 180: case 184: case 185: case 192: case 193: case 194: case 195:
    case 196: case 203: case 205:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Negates through unsigned subtraction, which wraps without overflow: 0x80000000 stays 0x80000000
// under both NEG and ABS. ABSNEG leaves a negative value alone and negates the rest, so 5 and -5
// both give -5.
void scmHandleIntegerHIRSrcModifier(VSSOURCE_tag* src) {
    for (u32& v : src->imm) {
        const i32 s = static_cast<i32>(v);
        switch (src->modifier) {
        case SCM_SRCMOD_NEG: v = 0u - v; break;
        case SCM_SRCMOD_ABS: v = s < 0 ? 0u - v : v; break;
        case SCM_SRCMOD_ABSNEG: v = s < 0 ? v : 0u - v; break;
        default: break;
        }
    }
    src->modifier = SCM_SRCMOD_NONE;
}

// Works on the sign bit alone, so a NaN keeps its payload, and NEG turns 0 into 0x80000000 where
// the integer version leaves 0.
void scmHandleFloatHIRSrcModifier(VSSOURCE_tag* src) {
    for (u32& v : src->imm) {
        switch (src->modifier) {
        case SCM_SRCMOD_NEG: v ^= 0x80000000u; break;
        case SCM_SRCMOD_ABS: v &= 0x7FFFFFFFu; break;
        case SCM_SRCMOD_ABSNEG: v |= 0x80000000u; break;
        default: break;
        }
    }
    src->modifier = SCM_SRCMOD_NONE;
}

void scmHandleHIRDstModifier(VSDESTINATION_tag* dst, V4_tag* values) {
    if (!(dst->resultMod & SCM_RESMOD_SATURATE))
        return;
    // The order matters: the negated comparison sends a NaN to 0 first, so the upper test sees 0
    // and leaves it. 1.5 passes the first test, fails the second and becomes 1.0.
    for (u32& v : values->v) {
        if (!(f(v) > 0.0f))
            v = 0;   // NaN and -0.0 give +0.0
        if (!(f(v) < 1.0f))
            v = bits(1.0f);
    }
    dst->resultMod &= ~SCM_RESMOD_SATURATE;
}

void scmFlushAllFloatSources(VSSOURCE_tag* sources, u32 count) {
    for (u32 k = 0; k < count; ++k)
        for (u32& v : sources[k].imm)
            v = scmFlush_krv(v);
}

// Returns 1 when evaluated and 0 for an opcode with no case here; the instruction itself is not
// changed. result1 is written only by the two-result cases 166, 205, 206 and 209.
u32 scmHIRCalcConstant(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* instr, V4_tag* result0, V4_tag* result1) {
    (void)sh;
    const u32 op = instr->opcode;
    VSSOURCE_tag s[SCM_HIR_SOURCES];
    u32 n = 0;
    while (n < SCM_HIR_SOURCES && (instr->operandMask & SCM_OPMASK_SRC(n))) {
        s[n] = instr->src[n];
        n++;
    }
    // Missing sources read as zero, since the loop below loads a and b for every opcode, even one
    // with a single source.
    for (u32 k = n; k < SCM_HIR_SOURCES; ++k)
        std::memset(&s[k], 0, sizeof(s[k]));
    if (op > 215)
        return 0;
    if (isFloatOp(op))
        scmFlushAllFloatSources(s, n);
    const u32* a = s[0].imm;
    const u32* b = s[1].imm;
    const u32* c = s[2].imm;
    u32* r = result0->v;
    u32* r1 = result1->v;
    for (u32 i = 0; i < 4; ++i) {
        const u32 shift = b[i] & 31u;   // each channel by its own count, as the shift instructions do
        const float fa = f(a[i]), fb = f(b[i]);
        const i32 sa = static_cast<i32>(a[i]), sb = static_cast<i32>(b[i]);
        switch (op) {
        case 1: case 182: r[i] = a[i]; break;
        case 128: r[i] = scmFoldAdd_krv(a[i], b[i]); break;
        case 129: r[i] = a[i] & b[i]; break;
        case 142: r[i] = scmFoldDiv_krv(a[i], b[i]); break;
        // op - 141 is the channel count, 2 to 4, and every result channel gets the same sum.
        case 143: case 144: case 145: r[i] = dot(a, b, op - 141); break;
        case 152: r[i] = truth(fa == fb); break;
        case 153: r[i] = scmCpuExp_krv(a[i]); break;
        // x minus its floor: -1.25 - (-2.0) gives 0.75. An infinity becomes infinity minus
        // infinity, the default NaN.
        case 154: r[i] = scmFoldSub_krv(a[i], bits(scmRoundToNI_krv(fa))); break;
        case 155: r[i] = scmCpuFtoi_krv(fa); break;
        case 156: r[i] = scmCpuFtou_krv(fa); break;
        case 157: r[i] = truth(fa >= fb); break;
        case 158: r[i] = a[i] + b[i]; break;
        case 160: r[i] = truth(a[i] == b[i]); break;
        case 161: r[i] = truth(sa >= sb); break;
        case 162: r[i] = truth(sa < sb); break;
        case 163: case 210: r[i] = a[i] * b[i] + c[i]; break;
        case 164: r[i] = sa >= sb ? a[i] : b[i]; break;
        case 165: r[i] = sa <= sb ? a[i] : b[i]; break;
        // The first result takes the high half, the second the low: -1 times 2 gives 0xFFFFFFFF
        // and 0xFFFFFFFE. Opcode 209 multiplies the same bits unsigned and gets 1 and 0xFFFFFFFE.
        case 166: {
            const i64 p = static_cast<i64>(sa) * static_cast<i64>(sb);
            r[i] = static_cast<u32>(static_cast<u64>(p) >> 32);
            r1[i] = static_cast<u32>(static_cast<u64>(p));
            break;
        }
        case 167: r[i] = truth(a[i] != b[i]); break;
        case 168: r[i] = 0u - a[i]; break;
        case 169: r[i] = a[i] << shift; break;
        case 170: r[i] = static_cast<u32>(sa >> shift); break;
        case 171: r[i] = bits(static_cast<float>(sa)); break;
        case 175: r[i] = scmFoldLog_krv(a[i]); break;
        case 177: r[i] = truth(fa < fb); break;
        case 178: r[i] = scmFoldAdd_krv(scmFoldMul_krv(a[i], b[i]), c[i]); break;
        case 179: r[i] = fa < fb ? a[i] : b[i]; break;
        case 180: r[i] = fa > fb ? a[i] : b[i]; break;
        case 183: r[i] = a[i] != 0 ? b[i] : c[i]; break;
        case 184: r[i] = scmFoldMul_krv(a[i], b[i]); break;
        case 185: r[i] = truth(!(fa == fb)); break;
        case 187: r[i] = ~a[i]; break;
        case 188: r[i] = a[i] | b[i]; break;
        case 192: r[i] = bits(scmRoundToNE_krv(fa)); break;
        case 193: r[i] = bits(scmRoundToNI_krv(fa)); break;
        case 194: r[i] = bits(scmRoundToPI_krv(fa)); break;
        case 195: r[i] = bits(scmRoundToZ_krv(fa)); break;
        case 196: r[i] = scmFoldRsq_krv(a[i]); break;
        case 203: r[i] = scmFoldSqrt_krv(a[i]); break;
        case 205:
            if (scmIsNaN_krv(fa)) {
                r[i] = r1[i] = scmFoldQuiet_krv(a[i]);
            } else {
                r[i] = scmFoldNumeric_krv(static_cast<float>(std::sin(static_cast<double>(fa))));
                r1[i] = scmFoldNumeric_krv(static_cast<float>(std::cos(static_cast<double>(fa))));
            }
            break;
        case 206:
            // The zero test keeps the host from dividing by zero; both results are then all ones.
            // 7 by 2 gives 3 and 1.
            r[i] = b[i] == 0 ? 0xFFFFFFFFu : a[i] / b[i];
            r1[i] = b[i] == 0 ? 0xFFFFFFFFu : a[i] % b[i];
            break;
        case 207: r[i] = truth(a[i] < b[i]); break;
        case 208: r[i] = truth(a[i] >= b[i]); break;
        case 209: {
            const u64 p = static_cast<u64>(a[i]) * static_cast<u64>(b[i]);
            r[i] = static_cast<u32>(p >> 32);
            r1[i] = static_cast<u32>(p);
            break;
        }
        case 211: r[i] = a[i] >= b[i] ? a[i] : b[i]; break;
        case 212: r[i] = a[i] <= b[i] ? a[i] : b[i]; break;
        case 213: r[i] = a[i] >> shift; break;
        case 214: r[i] = bits(static_cast<float>(a[i])); break;
        case 215: r[i] = a[i] ^ b[i]; break;
        default: return 0;
        }
    }
    return 1;
}
