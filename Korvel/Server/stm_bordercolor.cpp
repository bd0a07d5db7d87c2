// Border-colour descriptors and float conversions.
#include "stm_bordercolor.h"

#include <cstring>

namespace {

// Bit patterns are used in place of float literals because colours travel through this code as raw
// 32-bit words.
constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kOne = 0x3F800000u;  // 1.0f

inline uint32_t Exponent(uint32_t bits) { return (bits >> 23) & 0xFFu; }
inline uint32_t Mantissa(uint32_t bits) { return bits & 0x7FFFFFu; }
inline bool IsNaN(uint32_t bits) { return Exponent(bits) == 0xFFu && Mantissa(bits) != 0; }

// Copying the bytes with memcpy keeps the bit pattern and avoids the undefined behaviour of a
// pointer cast between uint32_t and float.
inline float AsFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

inline uint32_t AsBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// A 64-bit shift by 64 is undefined, so full width is handled apart. LowMask(8) is 0xFF and
// LowMask(0) is 0.
inline uint64_t LowMask(uint32_t width)
{
    return width >= 64 ? ~0ull : ((1ull << width) - 1ull);
}

// Bytes are stored lowest first whatever the host byte order, so 0x11223344 becomes 44 33 22 11.
void Put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Repeats a texel of texelBytes (4, 8 or 16) over the 64-byte entry.
void FillEntry(uint8_t* entry, const uint8_t* texel, uint32_t texelBytes)
{
    // The texel size must divide 64, or the last copy would run past the entry. A 4-byte texel is
    // copied 16 times, a 16-byte one 4 times.
    for (uint32_t off = 0; off < STM_BC_ENTRY_BYTES; off += texelBytes)
        std::memcpy(entry + off, texel, texelBytes);
}

void FillWord32(uint8_t* entry, uint32_t word)
{
    uint8_t texel[4];
    Put32(texel, word);
    FillEntry(entry, texel, 4);
}

// Packs four 16-bit components into an 8-byte texel. The even ones are masked so high bits can't
// reach their neighbour; the odd ones lose theirs in the shift.
void FillWord64(uint8_t* entry, const uint32_t half[4])
{
    uint8_t texel[8];
    Put32(texel, (half[0] & 0xFFFFu) | (half[1] << 16));
    Put32(texel + 4, (half[2] & 0xFFFFu) | (half[3] << 16));
    FillEntry(entry, texel, 8);
}

void FillFour32(uint8_t* entry, const uint32_t c[4])
{
    uint8_t texel[16];
    for (int k = 0; k < 4; ++k) Put32(texel + 4 * k, c[k]);
    FillEntry(entry, texel, 16);
}

// Ors the components together without masking, so each must already fit its field. f32_2_norm
// ensures this by cutting negative results to their width.
uint32_t PackBits(const uint32_t c[4], const uint32_t shift[4])
{
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) word |= c[k] << shift[k];
    return word;
}

}  // namespace

uint32_t f32_2_norm(uint32_t bits, uint32_t width, uint32_t isUnsigned, uint32_t rounding,
                    uint32_t highByte)
{
    // The arithmetic needs room for the sign and, in the high-byte form, a
    // field wider than one byte.
    if (width == 0 || width > 32 || (!isUnsigned && width < 2)) return 0;
    if (highByte && width < (isUnsigned ? 8u : 9u)) return 0;

    const uint32_t e = Exponent(bits);
    const uint64_t m = (uint64_t)(Mantissa(bits) | 0x800000u);
    const bool negative = (bits & kSign) != 0;
    // n counts the magnitude bits; a signed field gives one up to the sign.
    const uint32_t n = isUnsigned ? width : width - 1;

    if (isUnsigned) {
        if (negative) return 0;
        // An exponent above 126 means |x| >= 1.0, infinity included, so the result saturates. NaN
        // shares that range and has to be sorted out first.
        if (e > 126) {
            if (IsNaN(bits)) return 0;
            return highByte ? (uint32_t)(LowMask(width - 8) << 8) : (uint32_t)LowMask(width);
        }
    } else if (e > 126) {
        if (IsNaN(bits)) return 0;
        if (!negative)
            return highByte ? (uint32_t)(LowMask(width - 9) << 8) : (uint32_t)LowMask(width - 1);
        // The negative limit is minus the positive one, not the lowest code: width 8 gives 0x81
        // (-127), and the high-byte form at width 16 gives 0x8100.
        return highByte ? (uint32_t)(((1ull << (width - 9)) | 1ull) << 8)
                        : (uint32_t)((1ull << (width - 1)) | 1ull);
    }

    // Here |x| * 2^n is below one half, so the result is 0 even with rounding. Zeros and denormals
    // leave here too, which bounds the right shift below to 36.
    if (n + e < 126) return 0;

    // |x| * (2^n - 1) (or * (2^n - 256) in the high-byte form) with x = m *
    // 2^(e - 150): scale m by 2^(n - 20), subtract m * 2^-20 (m * 2^-12),
    // then shift right by 130 - e. 126 - n <= e <= 126 keeps every term
    // inside 64 bits.
    uint64_t r = n >= 20 ? (m << (n - 20)) : (m >> (20 - n));
    r -= highByte ? (m >> 12) : (m >> 20);
    // Adds half of the last kept bit, so the shift rounds to nearest with ties away from zero; the
    // sign is applied only afterwards.
    if (rounding) r += 1ull << (129 - e);
    r >>= (130 - e);

    if (!isUnsigned && negative) return (uint32_t)((0ull - r) & LowMask(width));
    return (uint32_t)r;
}

// Range checks come before the casts because converting an out-of-range float to an integer is
// undefined. With width 8 signed, -3.7 truncates to -3 and returns 0xFFFD.
uint32_t f32_2_int(uint32_t bits, uint32_t width, uint32_t isUnsigned)
{
    if (width == 0 || width > 32 || IsNaN(bits)) return 0;
    const float x = AsFloat(bits);

    if (isUnsigned) {
        const uint64_t max = LowMask(width);
        if (x <= 0.0f) return 0;
        // At width 32 the limit rounds up to 2^32 as a float, so >= is needed to keep 2^32 itself
        // out of the cast.
        if (x >= (float)max) return (uint32_t)max;
        return (uint32_t)((uint64_t)x & max);
    }

    // Width 8 gives 16-bit two's complement results.
    const uint64_t mask = width == 8 ? 0xFFFFull : LowMask(width);
    const uint32_t minPattern = width == 8 ? 0xFF80u : (uint32_t)(1ull << (width - 1));
    const int64_t maxValue = (int64_t)(1ull << (width - 1)) - 1;
    if (x <= -(float)(1ull << (width - 1))) return minPattern;
    if (x >= (float)maxValue) return (uint32_t)maxValue;
    return (uint32_t)((uint64_t)(int64_t)x & mask);
}

uint32_t f32_2_f16(uint32_t bits)
{
    const uint32_t e = Exponent(bits);
    // Rebiases the exponent from 127 to 15. 1.0 has e = 127, so h = 15 and the result is 0x3C00;
    // 65536.0 reaches h = 31 and becomes infinity.
    const int32_t h = (int32_t)e - 112;
    if (bits == 0 || e == 0 || h < 0) return 0;
    const uint32_t sign = (bits >> 31) << 15;
    if (h < 31) return sign | ((uint32_t)h << 10) | (Mantissa(bits) >> 13);
    return sign | 0x7C00u | (IsNaN(bits) ? 1u : 0u);
}

uint32_t f32_2_f16_clamped(uint32_t bits)
{
    // NaN fails both comparisons below, so without this test it would pass through as a half-float
    // NaN.
    if (IsNaN(bits)) return 0;
    const float x = AsFloat(bits);
    if (x < 0.0f) return 0;
    if (x > 1.0f) return 0x3C00u;
    return f32_2_f16(bits);
}

void stmPreProcessBCState_krv(STM_BORDERCOLOR_STATEKEY_KRV* key)
{
    if (key == nullptr) return;
    // This test must come before the masking, which would turn the marker into 0x03030303, alpha
    // for every component.
    if (key->Swizzle == STM_BC_SWIZZLE_NONE) {
        key->Color[3] = kOne;
        key->FormatIndex = BCF_ALL;
        key->Swizzle = 0;
    } else if (key->FormatIndex == BCF_ALL) {
        key->Swizzle = 0;
    } else {
        key->Swizzle &= 0x03030303u;
    }
}

void stmGenerateBCSharpForGivenFormat_krv(uint8_t* table, const uint32_t color[4],
                                          uint32_t formatIndex, uint32_t swizzle)
{
    if (table == nullptr || color == nullptr || formatIndex == BCF_ALL ||
        formatIndex > STM_BC_FORMAT_COUNT)
        return;

    // The range check above has excluded index 0, for which the subtraction would wrap. Format 16
    // starts at byte 960.
    uint8_t* entry = table + (formatIndex - 1) * STM_BC_ENTRY_BYTES;
    uint32_t src[4];
    // Swizzle 0x03000102 swaps red and blue. The & 3 keeps the index inside color even for an
    // unmasked swizzle.
    for (int k = 0; k < 4; ++k) src[k] = color[(swizzle >> (8 * k)) & 3u];

    static const uint32_t kShift8[4] = {0, 8, 16, 24};
    static const uint32_t kShift1010102[4] = {0, 10, 20, 30};
    static const uint32_t kWidth1010102[4] = {10, 10, 10, 2};

    uint32_t c[4];
    switch (formatIndex) {
    case BCF_UINT32:
    case BCF_SINT32:
        for (int k = 0; k < 4; ++k) c[k] = f32_2_int(src[k], 32, formatIndex == BCF_UINT32);
        FillFour32(entry, c);
        break;
    case BCF_UNORM8:
    case BCF_SNORM8:
        for (int k = 0; k < 4; ++k) c[k] = f32_2_norm(src[k], 8, formatIndex == BCF_UNORM8, 1, 0);
        FillWord32(entry, PackBits(c, kShift8));
        break;
    case BCF_UNORM10_10_10_2:
    case BCF_SNORM10_10_10_2:
        for (int k = 0; k < 4; ++k)
            c[k] = f32_2_norm(src[k], kWidth1010102[k], formatIndex == BCF_UNORM10_10_10_2, 1, 0);
        FillWord32(entry, PackBits(c, kShift1010102));
        break;
    case BCF_UNORM16:
    case BCF_SNORM16:
        for (int k = 0; k < 4; ++k) c[k] = f32_2_norm(src[k], 16, formatIndex == BCF_UNORM16, 1, 0);
        FillWord64(entry, c);
        break;
    case BCF_UNORM24:
    case BCF_SNORM24:
        for (int k = 0; k < 4; ++k) c[k] = f32_2_norm(src[k], 24, formatIndex == BCF_UNORM24, 1, 0);
        FillFour32(entry, c);
        break;
    case BCF_UNORM8_HIGH16:
    case BCF_SNORM8_HIGH16:
        for (int k = 0; k < 4; ++k)
            c[k] = f32_2_norm(src[k], 16, formatIndex == BCF_UNORM8_HIGH16, 1, 1);
        FillWord64(entry, c);
        break;
    case BCF_FLOAT16:
        for (int k = 0; k < 4; ++k) c[k] = f32_2_f16(src[k]);
        FillWord64(entry, c);
        break;
    case BCF_FLOAT32:
        FillFour32(entry, src);
        break;
    case BCF_FLOAT16_CLAMPED:
        for (int k = 0; k < 4; ++k) c[k] = f32_2_f16_clamped(src[k]);
        FillWord64(entry, c);
        break;
    case BCF_YCBCR: {
        const float r = AsFloat(src[0]);
        const float g = AsFloat(src[1]);
        const float b = AsFloat(src[2]);
        // Single precision, evaluated in the order written.
        float cb = 0.5f + AsFloat(0xBE172FFDu) * r;
        cb = cb - AsFloat(0x3E946801u) * g;
        cb = cb + AsFloat(0x3EE00000u) * b;
        float y = AsFloat(0x3E82F640u) * r;
        y = y + AsFloat(0x3F008D8Fu) * g;
        y = y + AsFloat(0x3DC7BA23u) * b;
        y = y + AsFloat(0x3D800000u);
        float cr = AsFloat(0x3EE00000u) * r;
        cr = cr - AsFloat(0x3EBB927Du) * g;
        cr = cr - AsFloat(0x3D91B60Bu) * b;
        cr = cr + 0.5f;
        // Alpha is ignored and the top byte is fixed at 255. Black gives cb = cr = 0.5 and y =
        // 0.0625, so the word is 0xFF801080.
        const uint32_t word = f32_2_norm(AsBits(cb), 8, 1, 1, 0) |
                              (f32_2_norm(AsBits(y), 8, 1, 1, 0) << 8) |
                              (f32_2_norm(AsBits(cr), 8, 1, 1, 0) << 16) | (255u << 24);
        FillWord32(entry, word);
        break;
    }
    default:
        break;
    }
}

// A single-format key should go through stmPreProcessBCState_krv first; otherwise
// STM_BC_SWIZZLE_NONE would read alpha for every component.
void stmGenerateBCSharp_krv(uint8_t* table, const STM_BORDERCOLOR_STATEKEY_KRV* key)
{
    if (table == nullptr || key == nullptr) return;
    if (key->FormatIndex == BCF_ALL) {
        for (uint32_t f = 1; f <= STM_BC_FORMAT_COUNT; ++f)
            stmGenerateBCSharpForGivenFormat_krv(table, key->Color, f, STM_BC_SWIZZLE_IDENTITY);
    } else {
        stmGenerateBCSharpForGivenFormat_krv(table, key->Color, key->FormatIndex, key->Swizzle);
    }
}
