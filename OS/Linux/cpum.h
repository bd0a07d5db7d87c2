// CPU maths layer: numeric kernels behind a process-wide table of function
// pointers, so processor-specific versions could be installed at start-up.
// This build installs the portable versions (names ending in _clang).
// cpumInitialize fills the table; the memory-set slot stays empty.
#pragma once

#include <cstdint>

// 4x4 matrices, row-major: element (r, c) at index 4r + c.
typedef struct _T4x4_tag {
    float m[16];
} T4x4_tag;
typedef struct _T4x4_double_tag {
    double m[16];
} T4x4_double_tag;
typedef struct _V3_tag {
    float x, y, z;
} V3_tag;
typedef struct _V4_tag {
    float v[4];
} V4_tag;

// Slot types. Letters after the name: destination, then operand types.
typedef uint32_t* (*PFN_CPUM_MEMCOPY)(uint32_t* dst, const uint32_t* src, uint32_t count);
typedef uint32_t (*PFN_CPUM_MEMCOPYCMP)(uint32_t* dst, const uint32_t* src, uint32_t count);
typedef uint32_t (*PFN_CPUM_MEMCMPXHG)(uint32_t* a, uint32_t* b, uint32_t count);
typedef void* (*PFN_CPUM_MEMCOPYQDW)(void* dst, const void* src, uint32_t count);
typedef uint32_t* (*PFN_CPUM_MEMSET)(uint32_t* dst, uint32_t value, uint32_t count);
typedef void (*PFN_CPUM_COPY_FF)(T4x4_tag* dst, const T4x4_tag* src);
typedef void (*PFN_CPUM_COPY_FD)(T4x4_tag* dst, const T4x4_double_tag* src);
typedef void (*PFN_CPUM_PRODUCT_FFF)(T4x4_tag* dst, const T4x4_tag* a, const T4x4_tag* b);
typedef void (*PFN_CPUM_PRODUCT_DDD)(T4x4_double_tag* dst, const T4x4_double_tag* a,
                                     const T4x4_double_tag* b);
typedef void (*PFN_CPUM_PRODUCT_FDD)(T4x4_tag* dst, const T4x4_double_tag* a,
                                     const T4x4_double_tag* b);
typedef void (*PFN_CPUM_PRODUCT_DFF)(T4x4_double_tag* dst, const T4x4_tag* a, const T4x4_tag* b);
typedef void (*PFN_CPUM_PRODUCT_DFD)(T4x4_double_tag* dst, const T4x4_tag* a,
                                     const T4x4_double_tag* b);
typedef void (*PFN_CPUM_PRODUCT_FFD)(T4x4_tag* dst, const T4x4_tag* a, const T4x4_double_tag* b);
typedef void (*PFN_CPUM_INVERSE_DD)(T4x4_double_tag* dst, const T4x4_double_tag* src);
typedef void (*PFN_CPUM_INVERSE_FD)(T4x4_tag* dst, const T4x4_double_tag* src);
typedef void (*PFN_CPUM_INVERSE_FF)(T4x4_tag* dst, const T4x4_tag* src);
typedef void (*PFN_CPUM_V3BY)(V3_tag* out, const V3_tag* in, const T4x4_tag* m);
typedef void (*PFN_CPUM_V4BY)(V4_tag* out, const V4_tag* in, const T4x4_tag* m);
typedef float (*PFN_CPUM_POW)(float x, float y);
typedef float (*PFN_CPUM_EXP)(float x);
typedef void (*PFN_CPUM_NORMALIZEV3)(V3_tag* v);

extern "C" {

// The dispatch table (47 slots), empty until cpumInitialize runs.
extern PFN_CPUM_MEMCOPY pfnMemCopyDW;
extern PFN_CPUM_MEMCOPYCMP pfnMemCopyCmpDW;
extern PFN_CPUM_MEMCMPXHG pfnMemCmpXhgDW;
extern PFN_CPUM_MEMCOPYQDW pfnMemCopyQDW_align;
extern PFN_CPUM_MEMCOPYQDW pfnMemCopyQDW_unaligned;
extern PFN_CPUM_MEMSET pfnMemSetDW;
extern PFN_CPUM_COPY_FF pfnMatrixCopyByCol_ff, pfnMatrixCopyByCol_ff_align;
extern PFN_CPUM_COPY_FD pfnMatrixCopyByCol_fd, pfnMatrixCopyByCol_fd_align;
extern PFN_CPUM_PRODUCT_FFF pfnMatrixProduct_fff, pfnMatrixProduct_fff_align;
extern PFN_CPUM_PRODUCT_DDD pfnMatrixProduct_ddd, pfnMatrixProduct_ddd_align;
extern PFN_CPUM_PRODUCT_FDD pfnMatrixProduct_fdd, pfnMatrixProduct_fdd_align;
extern PFN_CPUM_PRODUCT_DFF pfnMatrixProduct_dff, pfnMatrixProduct_dff_align;
extern PFN_CPUM_PRODUCT_DFD pfnMatrixProduct_dfd, pfnMatrixProduct_dfd_align;
extern PFN_CPUM_PRODUCT_FFD pfnMatrixProduct_ffd, pfnMatrixProduct_ffd_align;
extern PFN_CPUM_PRODUCT_FFF pfnMatrixProduct2Trans_fff, pfnMatrixProduct2Trans_fff_align;
extern PFN_CPUM_PRODUCT_DDD pfnMatrixProduct2Trans_ddd, pfnMatrixProduct2Trans_ddd_align;
extern PFN_CPUM_PRODUCT_FDD pfnMatrixProduct2Trans_fdd, pfnMatrixProduct2Trans_fdd_align;
extern PFN_CPUM_PRODUCT_DFF pfnMatrixProduct2Trans_dff, pfnMatrixProduct2Trans_dff_align;
extern PFN_CPUM_PRODUCT_DFD pfnMatrixProduct2Trans_dfd, pfnMatrixProduct2Trans_dfd_align;
extern PFN_CPUM_PRODUCT_FFD pfnMatrixProduct2Trans_ffd, pfnMatrixProduct2Trans_ffd_align;
extern PFN_CPUM_INVERSE_DD pfnMatrixInverse_dd, pfnMatrixInverse_dd_align;
extern PFN_CPUM_INVERSE_FD pfnMatrixInverse_fd, pfnMatrixInverse_fd_align;
extern PFN_CPUM_INVERSE_FF pfnMatrixInverse_ff, pfnMatrixInverse_ff_align;
extern PFN_CPUM_V3BY pfnMatrixV3By3x3, pfnMatrixV3By4x3;
extern PFN_CPUM_V4BY pfnMatrixV4By4x4, pfnMatrixV4By4x4Trans;
extern PFN_CPUM_POW pfnPow;
extern PFN_CPUM_EXP pfnExp;
extern PFN_CPUM_NORMALIZEV3 pfnNormalizeV3;

// Installs the portable kernels; answers 0. Idempotent.
uint32_t cpumInitialize(void);

// Wrappers: each calls its slot (installing the table first if it is still
// empty) and answers the slot's result.
uint32_t cpumMemCopyCmp(uint32_t* dst, const uint32_t* src, uint32_t count);
uint32_t cpumMemCmpXhg(uint32_t* a, uint32_t* b, uint32_t count);
void* cpumMemCpyQDwUnaligned(void* dst, const void* src, uint32_t count);
void cpumMatrixCopyByCol_ff_align(T4x4_tag* dst, const T4x4_tag* src);
void cpumMatrixCopyByCol_fd_align(T4x4_tag* dst, const T4x4_double_tag* src);
void cpumMatrixInverse_fd_align(T4x4_tag* dst, const T4x4_double_tag* src);
void cpumMatrixInverse_dd_align(T4x4_double_tag* dst, const T4x4_double_tag* src);
void cpumMatrixProduct_dfd_align(T4x4_double_tag* dst, const T4x4_tag* a, const T4x4_double_tag* b);
void cpumMatrixProduct_dff_align(T4x4_double_tag* dst, const T4x4_tag* a, const T4x4_tag* b);
void cpumMatrixProduct2Trans_ffd_align(T4x4_tag* dst, const T4x4_tag* a, const T4x4_double_tag* b);
void cpumMatrixV3By3x3(V3_tag* out, const V3_tag* in, const T4x4_tag* m);
void cpumMatrixV3By4x3(V3_tag* out, const V3_tag* in, const T4x4_tag* m);
void cpumMatrixV4By4x4Trans(V4_tag* out, const V4_tag* in, const T4x4_tag* m);
void cpumNormalizeV3(V3_tag* v);
// *result = x to the power y (single precision, through the table).
void cpumPow(float* result, float x, float y);

// Fixed-point conversions of a float (round to nearest, ties to even;
// saturating; NaN gives 0). Signed results are sign-extended.
int32_t cpumFloatToFX8Dot6(float value);     // signed 8.6: -8192..8191
uint32_t cpumFloatToFX4Dot8(float value);    // unsigned 4.8: 0..4095
// Signed n.m (n integer bits with the sign, m fraction bits); holds for
// n >= 1, m >= 0, n + m <= 25. Other formats answer 0.
int32_t cpumFloatToFXnDotm(float value, uint32_t n, uint32_t m);

// Trailing zero bits, leading zero bits; both 0 for 0.
uint32_t cpumBSF_clang(uint32_t x);
uint32_t cpumBSR_clang(uint32_t x);

// Portable kernels (counts in dwords, or 16-byte units for QDW; dst and src
// must not overlap).
uint32_t* cpumMemCopy_clang(uint32_t* dst, const uint32_t* src, uint32_t count);
void* cpumMemCopyQDW_clang(void* dst, const void* src, uint32_t count);
uint32_t cpumMemCopyCmp_clang(uint32_t* dst, const uint32_t* src, uint32_t count);
uint32_t cpumMemCmpXhg_clang(uint32_t* a, uint32_t* b, uint32_t count);
uint32_t* cpumMemSet_clang(uint32_t* dst, uint32_t value, uint32_t count);
void cpumMatrixCopyByCol_ff_clang(T4x4_tag* dst, const T4x4_tag* src);
void cpumMatrixCopyByCol_fd_clang(T4x4_tag* dst, const T4x4_double_tag* src);
void cpumMatrixProduct_fff_clang(T4x4_tag* dst, const T4x4_tag* a, const T4x4_tag* b);
void cpumMatrixProduct_ddd_clang(T4x4_double_tag* dst, const T4x4_double_tag* a,
                                 const T4x4_double_tag* b);
void cpumMatrixProduct_fdd_clang(T4x4_tag* dst, const T4x4_double_tag* a,
                                 const T4x4_double_tag* b);
void cpumMatrixProduct_dff_clang(T4x4_double_tag* dst, const T4x4_tag* a, const T4x4_tag* b);
void cpumMatrixProduct_dfd_clang(T4x4_double_tag* dst, const T4x4_tag* a,
                                 const T4x4_double_tag* b);
void cpumMatrixProduct_ffd_clang(T4x4_tag* dst, const T4x4_tag* a, const T4x4_double_tag* b);
void cpumMatrixProduct2Trans_fff_clang(T4x4_tag* dst, const T4x4_tag* a, const T4x4_tag* b);
void cpumMatrixProduct2Trans_ddd_clang(T4x4_double_tag* dst, const T4x4_double_tag* a,
                                       const T4x4_double_tag* b);
void cpumMatrixProduct2Trans_fdd_clang(T4x4_tag* dst, const T4x4_double_tag* a,
                                       const T4x4_double_tag* b);
void cpumMatrixProduct2Trans_dff_clang(T4x4_double_tag* dst, const T4x4_tag* a,
                                       const T4x4_tag* b);
void cpumMatrixProduct2Trans_dfd_clang(T4x4_double_tag* dst, const T4x4_tag* a,
                                       const T4x4_double_tag* b);
void cpumMatrixProduct2Trans_ffd_clang(T4x4_tag* dst, const T4x4_tag* a,
                                       const T4x4_double_tag* b);
void cpumMatrixInverse_dd_clang(T4x4_double_tag* dst, const T4x4_double_tag* src);
void cpumMatrixInverse_fd_clang(T4x4_tag* dst, const T4x4_double_tag* src);
void cpumMatrixInverse_ff_clang(T4x4_tag* dst, const T4x4_tag* src);
void cpumMatrixV3By3x3_clang(V3_tag* out, const V3_tag* in, const T4x4_tag* m);
void cpumMatrixV3By4x3_clang(V3_tag* out, const V3_tag* in, const T4x4_tag* m);
void cpumMatrixV4By4x4_clang(V4_tag* out, const V4_tag* in, const T4x4_tag* m);
void cpumMatrixV4By4x4Trans_clang(V4_tag* out, const V4_tag* in, const T4x4_tag* m);
float cpumPow_clang(float x, float y);
float cpumExp_clang(float x);
void cpumNormalizeV3_clang(V3_tag* v);

}  // extern "C"
