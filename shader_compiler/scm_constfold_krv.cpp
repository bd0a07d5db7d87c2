// Shader compiler: evaluation of one MIR operation on constant operands
// (source modifiers, denormal flushing, the operation table, destination
// scales and saturation) and the folding of one instruction.
#include <cstring>

#include "scm_ssa.h"

namespace {

// Computes the result of a MIR operation whose operands are known, so that the instruction can be
// replaced by a constant. Folding first checks the instruction's flags and source kinds, spreads
// each immediate over four channels and applies the source modifiers. The evaluator then flushes
// denormals where the operation calls for it and works out the channels from the operation table.
// Destination scales follow, then saturation, and the value is either handed back or placed in the
// shader's constant banks. The banks' used and defined masks are the state that lasts between
// calls. The evaluator returns 1 on success, while folding returns 0 on success.
float asFloat(u32 u) { return scmBitsFloat_krv(u); }
u32 asBits(float f) { return scmFloatBits_krv(f); }

constexpr u32 kOne = 0x3F800000u, kHalf = 0x3F000000u;

// Float compare by compare code; false when the code is not 1..6.
bool floatCompare(u32 code, float a, float b, bool* out) {
    switch (code) {
    case SCM_CMP_GT: *out = a > b; return true;
    case SCM_CMP_EQ: *out = a == b; return true;
    case SCM_CMP_GE: *out = a >= b; return true;
    case SCM_CMP_LT: *out = a < b; return true;
    case SCM_CMP_NE: *out = !(a == b); return true;   // unordered counts as "not equal"
    case SCM_CMP_LE: *out = a <= b; return true;
    default: return false;
    }
}

// The signedness comes from T: 0xFFFFFFFF GT 1 holds for u32 but not for i32, where the first
// operand is -1.
template <class T>
bool intCompare(u32 code, T a, T b, bool* out) {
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

// Source 0 of the add family: shifted left for n > 0, arithmetically right by -n otherwise.
u32 shiftArith(u32 v, i32 n) {
    if (n > 0)
        return v << (static_cast<u32>(n) & 31u);
    // The distance is negated in unsigned arithmetic, so even the smallest i32 does not overflow.
    // With v = 0xFFFFFFF0 and n = -2 the sign is copied in and the result is 0xFFFFFFFC.
    if (n < 0)
        return static_cast<u32>(static_cast<i32>(v) >> ((0u - static_cast<u32>(n)) & 31u));
    return v;
}

// Source 0 of the bit-logic family: the same with a logical right shift.
u32 shiftLogic(u32 v, i32 n) {
    if (n > 0)
        return v << (static_cast<u32>(n) & 31u);
    // Zeros come in from the top here: 0xFFFFFFF0 with n = -2 gives 0x3FFFFFFC.
    if (n < 0)
        return v >> ((0u - static_cast<u32>(n)) & 31u);
    return v;
}

// Lists the opcodes whose row uses the compare code. evaluateChannel ignores the success value of
// the compare helpers, so a new compare row has to be listed here too, or a bad code would fold to
// 0 instead of being refused.
bool isCompareOpcode(u32 op) {
    return op == EU_OP_FCMP || op == EU_OP_B_2SRC || op == EU_OP_BL_2SRC || op == EU_OP_ICMP ||
           op == EU_OP_ICMPI || op == EU_OP_IB || op == EU_OP_IBL;
}

// One channel of the per-channel rows; false when the opcode has no row.
bool evaluateChannel(u32 op, bool sgn, u32 cmp, i32 shift, const u32* a, const u32* b, const u32* c, u32 i,
                     u32* r) {
    bool t = false;
    switch (op) {
    case EU_OP_FMOV: case EU_OP_MOV: case EU_OP_MOVIMM: *r = a[i]; return true;
    // The float arithmetic steps follow the EU's NaN rule (scmFoldAdd_krv):
    // a multiply-add is a rounded product, then a rounded addition.
    case EU_OP_FADD: *r = scmFoldAdd_krv(a[i], b[i]); return true;
    case EU_OP_FMUL: *r = scmFoldMul_krv(a[i], b[i]); return true;
    case EU_OP_FMAD: *r = scmFoldAdd_krv(scmFoldMul_krv(a[i], b[i]), c[i]); return true;
    // The product is halved before the addition, each step rounded on its own: 3 * 4 = 12, halved
    // to 6, plus 1 gives 7.
    case EU_OP_FMAD2: *r = scmFoldAdd_krv(scmFoldMul_krv(scmFoldMul_krv(a[i], b[i]), kHalf), c[i]); return true;
    // A comparison with a NaN is false, so b is returned whenever either operand is a NaN, and
    // also when both are equal. MAX behaves the same way.
    case EU_OP_MIN: *r = asFloat(a[i]) < asFloat(b[i]) ? a[i] : b[i]; return true;
    case EU_OP_MAX: *r = asFloat(a[i]) > asFloat(b[i]) ? a[i] : b[i]; return true;
    case EU_OP_CLAMP: {
        // A NaN in a fails the comparison and becomes 0. The upper bound is applied last, so b
        // wins when it is below 0 or a NaN.
        float x = asFloat(a[i]) > 0.0f ? asFloat(a[i]) : 0.0f;
        *r = x < asFloat(b[i]) ? asBits(x) : b[i];
        return true;
    }
    case EU_OP_RCP: *r = scmFoldDiv_krv(kOne, a[i]); return true;
    case EU_OP_RSQ: *r = scmFoldRsq_krv(a[i]); return true;
    case EU_OP_LOG: *r = scmFoldLog_krv(a[i]); return true;
    case EU_OP_EXP: *r = scmCpuExp_krv(a[i]); return true;
    case EU_OP_FRC: *r = scmFoldSub_krv(a[i], asBits(scmRoundToNI_krv(asFloat(a[i])))); return true;
    case EU_OP_ROUND_NE: *r = asBits(scmRoundToNE_krv(asFloat(a[i]))); return true;
    case EU_OP_ROUND_Z: *r = asBits(scmRoundToZ_krv(asFloat(a[i]))); return true;
    case EU_OP_ROUND_PI: *r = asBits(scmRoundToPI_krv(asFloat(a[i]))); return true;
    case EU_OP_ROUND_NI: *r = asBits(scmRoundToNI_krv(asFloat(a[i]))); return true;
    case EU_OP_FLTFX: *r = sgn ? scmCpuFtoi_krv(asFloat(a[i])) : scmCpuFtou_krv(asFloat(a[i])); return true;
    // The signed flag decides how the bits are read: 0xFFFFFFFF becomes -1.0 when signed and
    // 4294967296.0, after rounding, when unsigned.
    case EU_OP_FXTFL:
        *r = sgn ? asBits(static_cast<float>(static_cast<i32>(a[i]))) : asBits(static_cast<float>(a[i]));
        return true;
    case EU_OP_FCMP: case EU_OP_B_2SRC: case EU_OP_BL_2SRC:
        floatCompare(cmp, asFloat(a[i]), asFloat(b[i]), &t);
        *r = t ? 0xFFFFFFFFu : 0u;
        return true;
    case EU_OP_ICMP: case EU_OP_ICMPI: case EU_OP_IB: case EU_OP_IBL:
        if (sgn)
            intCompare<i32>(cmp, static_cast<i32>(a[i]), static_cast<i32>(b[i]), &t);
        else
            intCompare<u32>(cmp, a[i], b[i], &t);
        *r = t ? 0xFFFFFFFFu : 0u;
        return true;
    // Channel 0 of the selector decides for all four channels.
    case EU_OP_SEL: *r = c[0] != 0 ? a[i] : b[i]; return true;
    case EU_OP_IADD: case EU_OP_IADDI: *r = shiftArith(a[i], shift) + b[i]; return true;
    case EU_OP_ISUB: case EU_OP_ISUBI: *r = shiftArith(a[i], shift) - b[i]; return true;
    case EU_OP_AND: case EU_OP_ANDI: *r = shiftLogic(a[i], shift) & b[i]; return true;
    case EU_OP_OR: case EU_OP_ORI: *r = shiftLogic(a[i], shift) | b[i]; return true;
    case EU_OP_XOR: case EU_OP_XORI: *r = shiftLogic(a[i], shift) ^ b[i]; return true;
    case EU_OP_NOR: case EU_OP_NORI: *r = ~(shiftLogic(a[i], shift) | b[i]); return true;
    // Only the low five bits of the count matter, so a count of 33 shifts by 1.
    case EU_OP_SHL: case EU_OP_SHLI: *r = a[i] << (b[i] & 31u); return true;
    // Signed shifts copy the sign bit: 0x80000000 by 4 gives 0xF8000000, against 0x08000000
    // unsigned.
    case EU_OP_SHR: case EU_OP_SHRI:
        *r = sgn ? static_cast<u32>(static_cast<i32>(a[i]) >> (b[i] & 31u)) : a[i] >> (b[i] & 31u);
        return true;
    case EU_OP_IMIN: case EU_OP_IMINI:
        if (sgn)
            *r = static_cast<i32>(a[i]) < static_cast<i32>(b[i]) ? a[i] : b[i];
        else
            *r = a[i] < b[i] ? a[i] : b[i];
        return true;
    case EU_OP_IMAX: case EU_OP_IMAXI:
        if (sgn)
            *r = static_cast<i32>(a[i]) > static_cast<i32>(b[i]) ? a[i] : b[i];
        else
            *r = a[i] > b[i] ? a[i] : b[i];
        return true;
    case EU_OP_ICLAMP: case EU_OP_ICLAMPI:
        if (sgn) {
            // The lower bound 0 comes first and b second, so a negative b is itself the result: a
            // = 5, b = -1 gives -1. The unsigned branch needs no lower bound.
            i32 x = static_cast<i32>(a[i]) > 0 ? static_cast<i32>(a[i]) : 0;
            *r = static_cast<u32>(x < static_cast<i32>(b[i]) ? x : static_cast<i32>(b[i]));
        } else {
            *r = a[i] < b[i] ? a[i] : b[i];
        }
        return true;
    case EU_OP_IMUL16: case EU_OP_IMUL16I:
        // Only the low halves take part. 0xFFFF times 2 is 0xFFFFFFFE (-2) when signed and 0x1FFFE
        // when unsigned.
        if (sgn)
            *r = static_cast<u32>(static_cast<i32>(static_cast<int16_t>(a[i] & 0xFFFFu)) *
                                  static_cast<i32>(static_cast<int16_t>(b[i] & 0xFFFFu)));
        else
            *r = (a[i] & 0xFFFFu) * (b[i] & 0xFFFFu);
        return true;
    case EU_OP_IMUL24: case EU_OP_IMUL24I: *r = a[i] * b[i]; return true;
    // The low byte of b[0] holds two bits per destination channel, channel 0 lowest, naming the
    // channel of a to read. 0x1B yields 3, 2, 1, 0 and so reverses the vector.
    case EU_OP_DEALI: *r = a[((b[0] & 0xFFu) >> (2u * i)) & 3u]; return true;
    default: return false;
    }
}

}  // namespace

u32 scmApplyConstSrcModifiersForChannel_krv(u32 value, u32 modifier, int integer) {
    if (integer) {
        // Negation is done on u32 and wraps, so 0x80000000 is its own absolute value and no signed
        // overflow can occur.
        const u32 absolute = static_cast<i32>(value) < 0 ? 0u - value : value;
        switch (modifier) {
        case SCM_MIRMOD_NEG: return 0u - value;
        case SCM_MIRMOD_ABS: return absolute;
        case SCM_MIRMOD_NEGABS: return 0u - absolute;
        default: return value;
        }
    }
    switch (modifier) {
    // Only the sign bit flips, so this also works on zeros, infinities and NaNs without any
    // rounding.
    case SCM_MIRMOD_NEG: return value ^ 0x80000000u;
    case SCM_MIRMOD_ABS: return asFloat(value) > 0.0f ? value : (value ^ 0x80000000u);
    case SCM_MIRMOD_NEGABS: return asFloat(value) < 0.0f ? value : (value ^ 0x80000000u);
    default: return value;
    }
}

void scmApplyConstSrcModifiers_krv(V4_tag* value, u32 modifier, int integer) {
    for (u32& v : value->v)
        v = scmApplyConstSrcModifiersForChannel_krv(v, modifier, integer);
}

// Scale 1 doubles as an addition of the value to itself, the others
// multiply; a NaN comes out quieted by the NaN rule.
void scmApplyConstDstScales_krv(V4_tag* value, u32 scale) {
    u32 factor = 0;
    // The codes act as four-bit two's complement exponents of 2: code 3 is 2^3 = 8, and code 12
    // stands for -4, giving 1/16.
    switch (scale) {
    case 1: break;
    case 2: factor = 0x40800000u; break;    // 4
    case 3: factor = 0x41000000u; break;    // 8
    case 12: factor = 0x3D800000u; break;   // 1/16
    case 13: factor = 0x3E000000u; break;   // 1/8
    case 14: factor = 0x3E800000u; break;   // 1/4
    case 15: factor = kHalf; break;
    // Code 0 and the unlisted codes leave the bits exactly as they are, NaNs included.
    default: return;
    }
    for (u32& v : value->v)
        v = scale == 1 ? scmFoldAdd_krv(v, v) : scmFoldMul_krv(v, factor);
}

// Clamps to 0..1 when bit 0 of the flags is set and the value is a float. The integer argument
// describes the destination, which can differ from the type of the sources.
void scmApplyConstDstModifiers_krv(V4_tag* value, u32 flags, int integer) {
    // Bit 4 of the flags has no defined effect on a value; folding declines
    // instructions that carry it (scmConstantFolding_krv), so it is ignored here.
    if (integer || (flags & 1u) == 0)
        return;
    for (u32& v : value->v) {
        const float f = asFloat(v);
        const float t = f > 0.0f ? f : 0.0f;   // NaN and -0.0 become +0.0
        v = asBits(t < 1.0f ? t : 1.0f);
    }
}

// Merges two stacked modifiers into one with the effect of applying inner first and outer second.
u32 scmGetDrawTimeConstModifiers_krv(u32 outer, u32 inner) {
    if (outer == 0)
        return inner;
    if (inner == 0)
        return outer;
    // Negation is the one outer modifier that depends on the inner one: two negations cancel, and
    // negating NEGABS leaves ABS.
    if (outer == SCM_MIRMOD_NEG) {
        switch (inner) {
        case SCM_MIRMOD_NEG: return SCM_MIRMOD_NONE;
        case SCM_MIRMOD_ABS: return SCM_MIRMOD_NEGABS;
        case SCM_MIRMOD_NEGABS: return SCM_MIRMOD_ABS;
        default: return SCM_MIRMOD_NEG;
        }
    }
    // An absolute value discards any sign change made before it, since |-x| = |x|. The same holds
    // for NEGABS, which the final return passes through.
    if (outer == SCM_MIRMOD_ABS)
        return SCM_MIRMOD_ABS;
    return outer;
}

// Returns 1 with *result written, or 0 when the operation cannot be evaluated. The sources may be
// flushed in place, so a caller that needs the original bits must keep a copy. The two wide
// integer operations write only channels 0 and 1 of the result.
u32 scmComputeResultConstant_krv(u32 op, int sgn, u32 cmp, int shift, V4_tag* result, V4_tag* sources) {
    // Integers, conversions and plain moves must keep their exact bits. A small integer such as 5
    // has the bit pattern of a denormal float, and flushing would turn it into 0.
    const bool noFlush = (op & SCM_EUA_INT_CLASS) != 0 || op == EU_OP_FLTFX || op == EU_OP_FXTFL ||
                         op == EU_OP_FMOV || op == EU_OP_MOVIMM || op == EU_OP_REPL || op == EU_OP_MOV;
    if (!noFlush)
        for (u32 k = 0; k < 3; ++k)
            for (u32& v : sources[k].v)
                v = scmFlush_krv(v);
    const u32* a = sources[0].v;
    const u32* b = sources[1].v;
    const u32* c = sources[2].v;
    // Channel 0 of both operands gives a 64-bit product, low word first. 0xFFFFFFFF times 2 has
    // the low word 0xFFFFFFFE either way, while the high word is 0xFFFFFFFF signed and 1 unsigned.
    if (op == EU_OP_IMUL32) {
        const u64 p = sgn ? static_cast<u64>(static_cast<i64>(static_cast<i32>(a[0])) * static_cast<i32>(b[0]))
                          : static_cast<u64>(a[0]) * b[0];
        result->v[0] = static_cast<u32>(p);
        result->v[1] = static_cast<u32>(p >> 32);
        return 1;
    }
    if (op == SCM_EVAL_IMAD) {
        if (sgn) {
            // Product and addend are widened to 64 bits, where their sum cannot overflow.
            const i64 p = static_cast<i64>(static_cast<i32>(a[0])) * static_cast<i32>(b[0]) + static_cast<i32>(c[0]);
            result->v[0] = static_cast<u32>(p);
            result->v[1] = static_cast<u32>(static_cast<u64>(p) >> 32);
        } else {
            result->v[0] = a[0] * b[0] + c[0];
            result->v[1] = 0;
        }
        return 1;
    }
    // A conversion carries its format in source 1, and just this one format is evaluated.
    if ((op == EU_OP_FLTFX || op == EU_OP_FXTFL) && b[0] != SCM_FLTFX_FOLD_FORMAT)
        return 0;
    if (isCompareOpcode(op) && (cmp < SCM_CMP_GT || cmp > SCM_CMP_LE))
        return 0;
    // Results are collected in a local first. A channel that fails leaves *result untouched, and a
    // result that shares storage with a source cannot disturb rows that read other channels, such
    // as SEL and DEALI.
    V4_tag out;
    for (u32 i = 0; i < 4; ++i)
        if (!evaluateChannel(op, sgn != 0, cmp, shift, a, b, c, i, &out.v[i]))
            return 0;
    *result = out;
    return 1;
}

// Performs just the shift of source 0, without the operation itself. Opcodes outside the four
// listed get the logical form.
u32 scmShiftConstSource0_krv(u32 opcode, u32 value, i32 shift) {
    const bool addFamily = opcode == EU_OP_IADD || opcode == EU_OP_IADDI || opcode == EU_OP_ISUB || opcode == EU_OP_ISUBI;
    return addFamily ? shiftArith(value, shift) : shiftLogic(value, shift);
}

u32 scmMirSourceCount_krv(u32 opcode) {
    // Opcode bits 17, 18 and 23 each announce one source; the low-code ranges below have one more
    // that these bits do not show.
    u32 n = ((opcode >> 17) & 1u) + ((opcode >> 18) & 1u) + ((opcode >> 23) & 1u);
    const u32 lo = scmEuOp16(opcode);
    if (lo < 0x400u || (lo >= 0x180Au && lo <= 0x180Du))
        n += 1;
    return n;
}

// Returns 0 with *out filled, or 1 when the instruction stays as it is. With makeConstant 0 an
// evaluated result goes into out->constValue alone and the other fields of *out are not set;
// otherwise *out becomes a complete operand.
u32 scmConstantFolding_krv(SCM_SHADER_INFO_KRV* shader, MIR_INST_KRV* inst, MIR_SRC_REG* out, int makeConstant) {
    const MIR_SRC_REG& s0 = inst->src[0];
    if (inst->opcode == EU_OP_MOV || inst->opcode == EU_OP_FMOV) {
        // A move counts as a plain copy only if nothing alters the value or makes the write
        // conditional: no modifier, scale, saturation or guard predicate.
        bool ok = s0.modifier == SCM_MIRMOD_NONE && s0.kind != SCM_MK_LR && inst->dstKind != SCM_MK_LR;
        if (inst->opcode == EU_OP_MOV)
            ok = ok && !(inst->dstKind == SCM_MK_P && s0.kind != SCM_MK_P);
        else
            ok = ok && inst->dstShift == 0;
        // The value 16 is accepted just for this copy path; the mask test further down refuses it
        // for evaluation.
        ok = ok && (inst->dstResultMod == 0 || inst->dstResultMod == 2 || inst->dstResultMod == 16);
        ok = ok && (inst->mirFlags & SCM_MIRF_NO_COPY) == 0 && !inst->pred[SCM_PRED_GUARD].valid;
        // The slot operand itself is passed on, so its value need not be known. A constant slot
        // that misses this path is refused later, because evaluation takes immediates only.
        if (ok && s0.kind == SCM_MK_CONST_SLOT) {
            *out = s0;
            return 0;
        }
    }
    // Only the value-changing flags saturate and partial precision are
    // understood; an instruction with any other result flag is not folded.
    if ((inst->dstResultMod & ~3u) != 0)
        return 1;
    const u32 n = scmMirSourceCount_krv(inst->opcode);
    if (n == 0 || n > 3)
        return 1;   // nothing to evaluate from (MOVIMM is handled by its callers)
    for (u32 k = 0; k < n; ++k)
        if (inst->src[k].kind != SCM_MK_IMM)
            return 1;
    // Source and destination types are decided separately, because a conversion has one of each.
    // FXTFL negates its source as an integer yet can saturate its float result; FLTFX is the
    // reverse.
    const int integerSrc = (inst->opcode & SCM_EUA_INT_CLASS) != 0 || inst->opcode == EU_OP_FXTFL;
    V4_tag src[3];
    // The evaluator reads all three sources when it flushes, even if the opcode has fewer, so
    // unused ones must hold defined values.
    std::memset(src, 0, sizeof(src));
    for (u32 k = 0; k < n; ++k) {
        // An immediate is a single 32-bit value, so every channel receives the same bits.
        for (u32& v : src[k].v)
            v = inst->src[k].regNum;
        scmApplyConstSrcModifiers_krv(&src[k], inst->src[k].modifier, integerSrc);
    }
    V4_tag result;
    // Wide multiplies fill only two channels, while the scaling and saturation steps run over all
    // four.
    std::memset(&result, 0, sizeof(result));
    // The srcSwapped field is passed as the shift distance of source 0.
    if (!scmComputeResultConstant_krv(inst->opcode, (inst->mirFlags & SCM_MIRF_SIGNED) != 0, inst->compareMode,
                                      inst->srcSwapped, &result, src))
        return 1;   // no row of the table, or a row that writes nothing for these operands
    // Scaling has to precede saturation: 0.75 doubled is 1.5 and saturates to 1.0, whereas the
    // other order would leave 1.5.
    scmApplyConstDstScales_krv(&result, inst->dstShift);
    const int integerDst = (inst->opcode & SCM_EUA_INT_CLASS) != 0 || inst->opcode == EU_OP_FLTFX;
    scmApplyConstDstModifiers_krv(&result, inst->dstResultMod, integerDst);
    if (makeConstant == 0)
        out->constValue = result;
    else
        scmCreateOptConstSrc_krv(shader, &result, out);
    return 0;
}

namespace {
// Slots run from 0 to 63 over two words: slot 37 is bit 5 of mask[1].
bool slotBit(const u32 mask[2], u32 slot) { return (mask[slot / 32] >> (slot % 32)) & 1u; }
void setSlotBit(u32 mask[2], u32 slot) { mask[slot / 32] |= 1u << (slot % 32); }

void makeSlotSource(SCM_SHADER_INFO_KRV* shader, u32 bank, u32 slot, MIR_SRC_REG* out) {
    std::memset(out, 0, sizeof(*out));
    out->kind = SCM_MK_CONST_SLOT;
    // The slot takes the low six bits and the bank starts at bit 14, so bank 2, slot 5 becomes
    // 0x8005.
    if (((shader->versionToken >> 8) & 0xFFu) <= 3)
        out->regNum = (slot % 64) | (bank << 14);
}
}  // namespace

// Finds a constant slot for channel 0 of the value: first a defined slot with the same bits, then
// the first free one, and an immediate operand if every bank is full. A null value skips the
// search and reserves a free slot holding 0.
void scmCreateOptConstSrc_krv(SCM_SHADER_INFO_KRV* shader, V4_tag* value, MIR_SRC_REG* out) {
    const u32 kBanks = 16;
    if (value != nullptr) {
        for (u32 bank = 0; bank < kBanks; ++bank) {
            SCM_CONST_GROUP_KRV& g = shader->constGroups[bank];
            if (g.definedMask[0] == 0 && g.definedMask[1] == 0)
                continue;
            // The comparison is on bits, not as floats, so 0.0 and -0.0 do not share a slot and a
            // NaN can match itself.
            for (u32 slot = 0; slot < 64; ++slot)
                if (slotBit(g.definedMask, slot) && g.values[slot / 4][slot % 4] == value->v[0]) {
                    makeSlotSource(shader, bank, slot, out);
                    return;
                }
        }
    }
    for (u32 bank = 0; bank < kBanks; ++bank) {
        SCM_CONST_GROUP_KRV& g = shader->constGroups[bank];
        // A bank is full when each of its 64 slots is used or defined, so both words have to be
        // checked.
        if ((g.usedMask[0] | g.definedMask[0]) == 0xFFFFFFFFu && (g.usedMask[1] | g.definedMask[1]) == 0xFFFFFFFFu)
            continue;
        for (u32 slot = 0; slot < 64; ++slot) {
            if (slotBit(g.usedMask, slot) || slotBit(g.definedMask, slot))
                continue;
            makeSlotSource(shader, bank, slot, out);
            // Both bits are set: either keeps the slot from being handed out again, and the
            // defined bit lets later calls find its value.
            setSlotBit(g.usedMask, slot);
            setSlotBit(g.definedMask, slot);
            if (value != nullptr) {
                g.values[slot / 4][slot % 4] = value->v[0];
            } else {
                // Marks the slot as reserved without a value, which the other two masks cannot
                // tell.
                setSlotBit(g.zeroReservedMask, slot);
                g.values[slot / 4][slot % 4] = 0;
            }
            return;
        }
    }
    // There is no failure code, so the kind of *out is what tells a caller whether it received a
    // slot or an immediate.
    std::memset(out, 0, sizeof(*out));
    out->kind = SCM_MK_IMM;
    if (value != nullptr)
        out->constValue.v[0] = value->v[0];
}
