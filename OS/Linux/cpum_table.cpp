// The CPU maths dispatch table and its wrappers.
#include "cpum.h"

extern "C" {

// The slots are globals without initialisers, so the language sets them to null before any code
// runs; the wrappers below rely on that null to tell that the table has not been installed.
PFN_CPUM_MEMCOPY pfnMemCopyDW;
PFN_CPUM_MEMCOPYCMP pfnMemCopyCmpDW;
PFN_CPUM_MEMCMPXHG pfnMemCmpXhgDW;
// Both quad-word slots share one signature, with the count in units of 16 bytes rather than 32-bit
// words.
PFN_CPUM_MEMCOPYQDW pfnMemCopyQDW_align;
PFN_CPUM_MEMCOPYQDW pfnMemCopyQDW_unaligned;
PFN_CPUM_MEMSET pfnMemSetDW;
PFN_CPUM_COPY_FF pfnMatrixCopyByCol_ff, pfnMatrixCopyByCol_ff_align;
PFN_CPUM_COPY_FD pfnMatrixCopyByCol_fd, pfnMatrixCopyByCol_fd_align;
// The suffix letters give the matrix types in argument order, destination first: f is T4x4_tag and
// d is T4x4_double_tag. So dfd writes a double matrix from a T4x4_tag a and a double b. A kernel
// of another suffix has another signature and does not fit the slot.
PFN_CPUM_PRODUCT_FFF pfnMatrixProduct_fff, pfnMatrixProduct_fff_align;
PFN_CPUM_PRODUCT_DDD pfnMatrixProduct_ddd, pfnMatrixProduct_ddd_align;
PFN_CPUM_PRODUCT_FDD pfnMatrixProduct_fdd, pfnMatrixProduct_fdd_align;
PFN_CPUM_PRODUCT_DFF pfnMatrixProduct_dff, pfnMatrixProduct_dff_align;
PFN_CPUM_PRODUCT_DFD pfnMatrixProduct_dfd, pfnMatrixProduct_dfd_align;
PFN_CPUM_PRODUCT_FFD pfnMatrixProduct_ffd, pfnMatrixProduct_ffd_align;
PFN_CPUM_PRODUCT_FFF pfnMatrixProduct2Trans_fff, pfnMatrixProduct2Trans_fff_align;
PFN_CPUM_PRODUCT_DDD pfnMatrixProduct2Trans_ddd, pfnMatrixProduct2Trans_ddd_align;
PFN_CPUM_PRODUCT_FDD pfnMatrixProduct2Trans_fdd, pfnMatrixProduct2Trans_fdd_align;
PFN_CPUM_PRODUCT_DFF pfnMatrixProduct2Trans_dff, pfnMatrixProduct2Trans_dff_align;
PFN_CPUM_PRODUCT_DFD pfnMatrixProduct2Trans_dfd, pfnMatrixProduct2Trans_dfd_align;
PFN_CPUM_PRODUCT_FFD pfnMatrixProduct2Trans_ffd, pfnMatrixProduct2Trans_ffd_align;
PFN_CPUM_INVERSE_DD pfnMatrixInverse_dd, pfnMatrixInverse_dd_align;
PFN_CPUM_INVERSE_FD pfnMatrixInverse_fd, pfnMatrixInverse_fd_align;
PFN_CPUM_INVERSE_FF pfnMatrixInverse_ff, pfnMatrixInverse_ff_align;
PFN_CPUM_V3BY pfnMatrixV3By3x3, pfnMatrixV3By4x3;
PFN_CPUM_V4BY pfnMatrixV4By4x4, pfnMatrixV4By4x4Trans;
PFN_CPUM_POW pfnPow;
PFN_CPUM_EXP pfnExp;
PFN_CPUM_NORMALIZEV3 pfnNormalizeV3;

// Fills the slots without looking at their present values, so a second call puts these kernels
// back over anything stored there since. It has no failure path and the result is 0 each time.
uint32_t cpumInitialize(void) {
    pfnMemCopyDW = cpumMemCopy_clang;
    pfnMemCopyCmpDW = cpumMemCopyCmp_clang;
    pfnMemCmpXhgDW = cpumMemCmpXhg_clang;
    // One kernel serves both slots because it copies with memcpy, which asks for no particular
    // alignment.
    pfnMemCopyQDW_align = cpumMemCopyQDW_clang;
    pfnMemCopyQDW_unaligned = cpumMemCopyQDW_clang;
    // pfnMemSetDW is left empty: callers use cpumMemSet_clang directly.
    pfnMatrixCopyByCol_ff = pfnMatrixCopyByCol_ff_align = cpumMatrixCopyByCol_ff_clang;
    pfnMatrixCopyByCol_fd = pfnMatrixCopyByCol_fd_align = cpumMatrixCopyByCol_fd_clang;
    // Here and in the other paired assignments the plain and the _align slot receive the same
    // function, so after this call the choice between the two names does not change which kernel
    // runs.
    pfnMatrixProduct_fff = pfnMatrixProduct_fff_align = cpumMatrixProduct_fff_clang;
    pfnMatrixProduct_ddd = pfnMatrixProduct_ddd_align = cpumMatrixProduct_ddd_clang;
    pfnMatrixProduct_fdd = pfnMatrixProduct_fdd_align = cpumMatrixProduct_fdd_clang;
    pfnMatrixProduct_dff = pfnMatrixProduct_dff_align = cpumMatrixProduct_dff_clang;
    pfnMatrixProduct_dfd = pfnMatrixProduct_dfd_align = cpumMatrixProduct_dfd_clang;
    pfnMatrixProduct_ffd = pfnMatrixProduct_ffd_align = cpumMatrixProduct_ffd_clang;
    pfnMatrixProduct2Trans_fff = pfnMatrixProduct2Trans_fff_align = cpumMatrixProduct2Trans_fff_clang;
    pfnMatrixProduct2Trans_ddd = pfnMatrixProduct2Trans_ddd_align = cpumMatrixProduct2Trans_ddd_clang;
    pfnMatrixProduct2Trans_fdd = pfnMatrixProduct2Trans_fdd_align = cpumMatrixProduct2Trans_fdd_clang;
    pfnMatrixProduct2Trans_dff = pfnMatrixProduct2Trans_dff_align = cpumMatrixProduct2Trans_dff_clang;
    pfnMatrixProduct2Trans_dfd = pfnMatrixProduct2Trans_dfd_align = cpumMatrixProduct2Trans_dfd_clang;
    pfnMatrixProduct2Trans_ffd = pfnMatrixProduct2Trans_ffd_align = cpumMatrixProduct2Trans_ffd_clang;
    pfnMatrixInverse_dd = pfnMatrixInverse_dd_align = cpumMatrixInverse_dd_clang;
    pfnMatrixInverse_fd = pfnMatrixInverse_fd_align = cpumMatrixInverse_fd_clang;
    pfnMatrixInverse_ff = pfnMatrixInverse_ff_align = cpumMatrixInverse_ff_clang;
    pfnMatrixV3By3x3 = cpumMatrixV3By3x3_clang;
    pfnMatrixV3By4x3 = cpumMatrixV3By4x3_clang;
    pfnMatrixV4By4x4 = cpumMatrixV4By4x4_clang;
    pfnMatrixV4By4x4Trans = cpumMatrixV4By4x4Trans_clang;
    pfnPow = cpumPow_clang;
    pfnExp = cpumExp_clang;
    pfnNormalizeV3 = cpumNormalizeV3_clang;
    return 0;
}

// A wrapper called before the first initialisation installs the table
// rather than calling through an empty slot.
#define CPUM_SLOT(slot) ((slot) != nullptr ? (slot) : (cpumInitialize(), (slot)))

// Each wrapper tests just its own slot. If that is null, the macro runs cpumInitialize, which
// fills the table, then reads the slot again and calls through it; later calls go straight to the
// kernel. The kernel's result, 1 when a word differed, is passed back.
uint32_t cpumMemCopyCmp(uint32_t* dst, const uint32_t* src, uint32_t count) {
    return CPUM_SLOT(pfnMemCopyCmpDW)(dst, src, count);
}
uint32_t cpumMemCmpXhg(uint32_t* a, uint32_t* b, uint32_t count) {
    return CPUM_SLOT(pfnMemCmpXhgDW)(a, b, count);
}
// Returns the address just past the copied bytes: with the installed kernel, a count of 3 gives
// dst plus 48.
void* cpumMemCpyQDwUnaligned(void* dst, const void* src, uint32_t count) {
    return CPUM_SLOT(pfnMemCopyQDW_unaligned)(dst, src, count);
}
void cpumMatrixCopyByCol_ff_align(T4x4_tag* dst, const T4x4_tag* src) {
    CPUM_SLOT(pfnMatrixCopyByCol_ff_align)(dst, src);
}
void cpumMatrixCopyByCol_fd_align(T4x4_tag* dst, const T4x4_double_tag* src) {
    CPUM_SLOT(pfnMatrixCopyByCol_fd_align)(dst, src);
}
void cpumMatrixInverse_fd_align(T4x4_tag* dst, const T4x4_double_tag* src) {
    CPUM_SLOT(pfnMatrixInverse_fd_align)(dst, src);
}
void cpumMatrixInverse_dd_align(T4x4_double_tag* dst, const T4x4_double_tag* src) {
    CPUM_SLOT(pfnMatrixInverse_dd_align)(dst, src);
}
// The dfd order shows in the parameters: double destination, T4x4_tag a, double b. Swapping a and
// b would need a different slot, not just a different call.
void cpumMatrixProduct_dfd_align(T4x4_double_tag* dst, const T4x4_tag* a, const T4x4_double_tag* b) {
    CPUM_SLOT(pfnMatrixProduct_dfd_align)(dst, a, b);
}
void cpumMatrixProduct_dff_align(T4x4_double_tag* dst, const T4x4_tag* a, const T4x4_tag* b) {
    CPUM_SLOT(pfnMatrixProduct_dff_align)(dst, a, b);
}
void cpumMatrixProduct2Trans_ffd_align(T4x4_tag* dst, const T4x4_tag* a, const T4x4_double_tag* b) {
    CPUM_SLOT(pfnMatrixProduct2Trans_ffd_align)(dst, a, b);
}
void cpumMatrixV3By3x3(V3_tag* out, const V3_tag* in, const T4x4_tag* m) {
    CPUM_SLOT(pfnMatrixV3By3x3)(out, in, m);
}
void cpumMatrixV3By4x3(V3_tag* out, const V3_tag* in, const T4x4_tag* m) {
    CPUM_SLOT(pfnMatrixV3By4x3)(out, in, m);
}
void cpumMatrixV4By4x4Trans(V4_tag* out, const V4_tag* in, const T4x4_tag* m) {
    CPUM_SLOT(pfnMatrixV4By4x4Trans)(out, in, m);
}
// Takes a single pointer, so the vector is both input and output.
void cpumNormalizeV3(V3_tag* v) {
    CPUM_SLOT(pfnNormalizeV3)(v);
}
void cpumPow(float* result, float x, float y) {
    // A null result skips the whole call: nothing is computed and the table is not installed by
    // it.
    if (result != nullptr) {
        *result = CPUM_SLOT(pfnPow)(x, y);
    }
}

}  // extern "C"
