// Border-colour descriptors (BC# table) and the bit-exact float conversions
// behind them. Floats travel as their 32-bit patterns; nothing here fails.
#pragma once

#include <cstdint>

#define STM_BC_FORMAT_COUNT   16u
#define STM_BC_ENTRY_BYTES    64u
#define STM_BC_TABLE_BYTES    (STM_BC_FORMAT_COUNT * STM_BC_ENTRY_BYTES)
#define STM_BC_SWIZZLE_NONE   0xFFFFFFFFu
#define STM_BC_SWIZZLE_IDENTITY 0x03020100u  // component k takes channel k

// Texel formats of the BC# table (entry f at byte (f - 1) * 64).
enum BCF_INDEX_KRV {
    BCF_ALL = 0,          // every format (state key only)
    BCF_UINT32 = 1,
    BCF_SINT32 = 2,
    BCF_UNORM8 = 3,
    BCF_UNORM10_10_10_2 = 4,
    BCF_UNORM16 = 5,
    BCF_UNORM24 = 6,
    BCF_UNORM8_HIGH16 = 7,
    BCF_SNORM8 = 8,
    BCF_SNORM10_10_10_2 = 9,
    BCF_SNORM16 = 10,
    BCF_SNORM24 = 11,
    BCF_SNORM8_HIGH16 = 12,
    BCF_FLOAT16 = 13,
    BCF_FLOAT32 = 14,
    BCF_FLOAT16_CLAMPED = 15,
    BCF_YCBCR = 16,
};

// Border-colour state key.
struct STM_BORDERCOLOR_STATEKEY_KRV {
    uint32_t Color[4];     // red, green, blue, alpha as float bits
    uint32_t FormatIndex;  // BCF_INDEX_KRV, 0 for all formats
    uint32_t Swizzle;      // byte k: colour channel (0-3) of output component k
};

// Normalised integer of width bits (1-32); highByte places an 8-bit result
// in the high byte of a 16-bit field (width 16). Invalid width combinations
// give 0.
uint32_t f32_2_norm(uint32_t bits, uint32_t width, uint32_t isUnsigned, uint32_t rounding,
                    uint32_t highByte);

// Integer of width bits (1-32) with saturation; truncates toward zero.
uint32_t f32_2_int(uint32_t bits, uint32_t width, uint32_t isUnsigned);

// Half float in the low 16 bits (mantissa truncated).
uint32_t f32_2_f16(uint32_t bits);

// Half float clamped to 0.0 .. 1.0 (NaN gives 0).
uint32_t f32_2_f16_clamped(uint32_t bits);

// Normalises a key in place: no swizzle means alpha 1.0, every format and
// swizzle 0; a key for every format has swizzle 0; otherwise the swizzle is
// masked to channels 0-3.
void stmPreProcessBCState_krv(STM_BORDERCOLOR_STATEKEY_KRV* key);

// Writes the 64-byte entry of one format (1-16) of the table; any other
// index writes nothing.
void stmGenerateBCSharpForGivenFormat_krv(uint8_t* table, const uint32_t color[4],
                                          uint32_t formatIndex, uint32_t swizzle);

// Format 0: all 16 entries with the identity swizzle; otherwise the key's
// format with the key's swizzle. table holds STM_BC_TABLE_BYTES.
void stmGenerateBCSharp_krv(uint8_t* table, const STM_BORDERCOLOR_STATEKEY_KRV* key);
