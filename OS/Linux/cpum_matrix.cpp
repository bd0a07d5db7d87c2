// Portable matrix and vector kernels of the CPU maths layer. Every kernel
// reads all of its sources before it writes, so a destination may be one of
// the sources.
#include <cmath>
#include <type_traits>

#include "cpum.h"

namespace {

// Arithmetic type of a product: double as soon as one operand is double, otherwise float. The
// destination type has no say, so a float x float product with a double destination is summed in
// float and only widened at the end.
template <typename A, typename B>
using Arith = typename std::conditional<std::is_same<A, double>::value ||
                                            std::is_same<B, double>::value,
                                        double, float>::type;

// dst = a x b, or its transpose; sums in the order k = 0..3.
template <typename D, typename A, typename B>
void product(D* dst, const A* a, const B* b, bool transposed) {
    using T = Arith<A, B>;
    D out[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Row r of a meets column c of b, whose elements lie four apart. Floating-point
            // addition is not associative, so regrouping these sums can change the last bits of
            // the result.
            T sum = (T)a[4 * r + 0] * (T)b[0 + c];
            sum += (T)a[4 * r + 1] * (T)b[4 + c];
            sum += (T)a[4 * r + 2] * (T)b[8 + c];
            sum += (T)a[4 * r + 3] * (T)b[12 + c];
            // Transposing only changes where the sum is stored: for r = 1, c = 2 it goes to index
            // 6 normally and to index 9 when transposed.
            out[transposed ? 4 * c + r : 4 * r + c] = (D)sum;
        }
    }
    for (int i = 0; i < 16; ++i) {
        dst[i] = out[i];
    }
}

// Element (r, c) of the result comes from (c, r) of the source, so src[4] lands in out[1]. The
// local array keeps an in-place call from reading elements it has already replaced.
template <typename D, typename S>
void transpose(D* dst, const S* src) {
    D out[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out[4 * r + c] = (D)src[4 * c + r];
        }
    }
    for (int i = 0; i < 16; ++i) {
        dst[i] = out[i];
    }
}

// Inverse by cofactor expansion in arithmetic T. The 2x2 minors of columns
// 0-1 (s) and of columns 2-3 (c), one per pair of rows, give the adjugate;
// the determinant is the expansion along column 0. A determinant of exactly
// 0 gives the identity.
template <typename T, typename D, typename S>
void inverse(D* dst, const S* src) {
    // Converting to T up front fixes the precision of all the steps below, and the copy lets dst
    // and src be the same matrix.
    T m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = (T)src[i];
    }
    auto e = [&m](int r, int c) { return m[4 * r + c]; };
    // Row pairs (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
    const T s0 = e(0, 0) * e(1, 1) - e(1, 0) * e(0, 1);
    // The number of a minor stands for its row pair, in the order listed above. Pairs i and 5 - i
    // are complementary: s1 uses rows 0 and 2, c4 rows 1 and 3. Changing the order would break
    // every adjugate line below.
    const T s1 = e(0, 0) * e(2, 1) - e(2, 0) * e(0, 1);
    const T s2 = e(0, 0) * e(3, 1) - e(3, 0) * e(0, 1);
    const T s3 = e(1, 0) * e(2, 1) - e(2, 0) * e(1, 1);
    const T s4 = e(1, 0) * e(3, 1) - e(3, 0) * e(1, 1);
    const T s5 = e(2, 0) * e(3, 1) - e(3, 0) * e(2, 1);
    const T c0 = e(0, 2) * e(1, 3) - e(1, 2) * e(0, 3);
    const T c1 = e(0, 2) * e(2, 3) - e(2, 2) * e(0, 3);
    const T c2 = e(0, 2) * e(3, 3) - e(3, 2) * e(0, 3);
    const T c3 = e(1, 2) * e(2, 3) - e(2, 2) * e(1, 3);
    const T c4 = e(1, 2) * e(3, 3) - e(3, 2) * e(1, 3);
    const T c5 = e(2, 2) * e(3, 3) - e(3, 2) * e(2, 3);

    T adj[16];
    // Row 0 of the adjugate: cofactors of column 0.
    adj[0] = e(1, 1) * c5 - e(2, 1) * c4 + e(3, 1) * c3;
    // Entry 4r + c leaves out source row c and source column r, with sign (-1)^(r + c). Here row 1
    // and column 0 are left out, so column 1 of rows 0, 2 and 3 is paired with the minors of the
    // other two rows: c5, c2 and c1.
    adj[1] = -e(0, 1) * c5 + e(2, 1) * c2 - e(3, 1) * c1;
    adj[2] = e(0, 1) * c4 - e(1, 1) * c2 + e(3, 1) * c0;
    adj[3] = -e(0, 1) * c3 + e(1, 1) * c1 - e(2, 1) * c0;
    // Row 1: cofactors of column 1.
    adj[4] = -e(1, 0) * c5 + e(2, 0) * c4 - e(3, 0) * c3;
    adj[5] = e(0, 0) * c5 - e(2, 0) * c2 + e(3, 0) * c1;
    adj[6] = -e(0, 0) * c4 + e(1, 0) * c2 - e(3, 0) * c0;
    adj[7] = e(0, 0) * c3 - e(1, 0) * c1 + e(2, 0) * c0;
    // Row 2: cofactors of column 2.
    adj[8] = e(1, 3) * s5 - e(2, 3) * s4 + e(3, 3) * s3;
    // From adj[8] on, the column left out is 2 or 3, so columns 0 and 1 are both present. The s
    // minors cover them, and the single factor comes from whichever of columns 2 and 3 remains.
    adj[9] = -e(0, 3) * s5 + e(2, 3) * s2 - e(3, 3) * s1;
    adj[10] = e(0, 3) * s4 - e(1, 3) * s2 + e(3, 3) * s0;
    adj[11] = -e(0, 3) * s3 + e(1, 3) * s1 - e(2, 3) * s0;
    // Row 3: cofactors of column 3.
    adj[12] = -e(1, 2) * s5 + e(2, 2) * s4 - e(3, 2) * s3;
    adj[13] = e(0, 2) * s5 - e(2, 2) * s2 + e(3, 2) * s1;
    adj[14] = -e(0, 2) * s4 + e(1, 2) * s2 - e(3, 2) * s0;
    adj[15] = e(0, 2) * s3 - e(1, 2) * s1 + e(2, 2) * s0;

    // Reuses the first adjugate row. For the diagonal matrix (2, 4, 5, 10), adj[0] is 4 * 50 = 200
    // and det is 2 * 200 = 400, so dst[0] becomes 200 / 400 = 0.5.
    const T det = e(0, 0) * adj[0] + e(1, 0) * adj[1] + e(2, 0) * adj[2] + e(3, 0) * adj[3];
    // Only an exact zero is caught. A tiny determinant still goes through the division and can
    // give huge elements, and a NaN determinant compares unequal and spreads into the result.
    if (det == (T)0) {
        for (int i = 0; i < 16; ++i) {
            // Multiples of 5 (0, 5, 10, 15) are the diagonal. The caller gets no other sign that
            // the matrix had no inverse.
            dst[i] = (D)((i % 5) == 0 ? 1 : 0);
        }
        return;
    }
    const T inv = (T)1 / det;
    for (int i = 0; i < 16; ++i) {
        dst[i] = (D)(adj[i] * inv);
    }
}

}  // namespace

extern "C" {

// The result is the transpose of src, not a plain copy: row r of the source becomes column r of
// dst.
void cpumMatrixCopyByCol_ff_clang(T4x4_tag* dst, const T4x4_tag* src) {
    transpose(dst->m, src->m);
}
void cpumMatrixCopyByCol_fd_clang(T4x4_tag* dst, const T4x4_double_tag* src) {
    transpose(dst->m, src->m);
}

void cpumMatrixProduct_fff_clang(T4x4_tag* dst, const T4x4_tag* a, const T4x4_tag* b) {
    product(dst->m, a->m, b->m, false);
}
void cpumMatrixProduct_ddd_clang(T4x4_double_tag* dst, const T4x4_double_tag* a,
                                 const T4x4_double_tag* b) {
    product(dst->m, a->m, b->m, false);
}
// Summed in double and rounded to float once per element, when it is stored.
void cpumMatrixProduct_fdd_clang(T4x4_tag* dst, const T4x4_double_tag* a,
                                 const T4x4_double_tag* b) {
    product(dst->m, a->m, b->m, false);
}
void cpumMatrixProduct_dff_clang(T4x4_double_tag* dst, const T4x4_tag* a, const T4x4_tag* b) {
    product(dst->m, a->m, b->m, false);
}
void cpumMatrixProduct_dfd_clang(T4x4_double_tag* dst, const T4x4_tag* a,
                                 const T4x4_double_tag* b) {
    product(dst->m, a->m, b->m, false);
}
void cpumMatrixProduct_ffd_clang(T4x4_tag* dst, const T4x4_tag* a, const T4x4_double_tag* b) {
    product(dst->m, a->m, b->m, false);
}

// The 2Trans kernels transpose the finished product, not an operand: dst = (a x b)^T, which equals
// b^T x a^T.
void cpumMatrixProduct2Trans_fff_clang(T4x4_tag* dst, const T4x4_tag* a, const T4x4_tag* b) {
    product(dst->m, a->m, b->m, true);
}
void cpumMatrixProduct2Trans_ddd_clang(T4x4_double_tag* dst, const T4x4_double_tag* a,
                                       const T4x4_double_tag* b) {
    product(dst->m, a->m, b->m, true);
}
void cpumMatrixProduct2Trans_fdd_clang(T4x4_tag* dst, const T4x4_double_tag* a,
                                       const T4x4_double_tag* b) {
    product(dst->m, a->m, b->m, true);
}
void cpumMatrixProduct2Trans_dff_clang(T4x4_double_tag* dst, const T4x4_tag* a,
                                       const T4x4_tag* b) {
    product(dst->m, a->m, b->m, true);
}
void cpumMatrixProduct2Trans_dfd_clang(T4x4_double_tag* dst, const T4x4_tag* a,
                                       const T4x4_double_tag* b) {
    product(dst->m, a->m, b->m, true);
}
void cpumMatrixProduct2Trans_ffd_clang(T4x4_tag* dst, const T4x4_tag* a,
                                       const T4x4_double_tag* b) {
    product(dst->m, a->m, b->m, true);
}

void cpumMatrixInverse_dd_clang(T4x4_double_tag* dst, const T4x4_double_tag* src) {
    inverse<double>(dst->m, src->m);
}
// Cofactors and determinant are computed in double; only the final elements are narrowed to float.
void cpumMatrixInverse_fd_clang(T4x4_tag* dst, const T4x4_double_tag* src) {
    inverse<double>(dst->m, src->m);
}
// Works in float throughout, so it loses more precision than the fd form on badly conditioned
// matrices.
void cpumMatrixInverse_ff_clang(T4x4_tag* dst, const T4x4_tag* src) {
    inverse<float>(dst->m, src->m);
}

// Treats the vector as a row and multiplies it by the upper-left 3x3 part; row 3 and column 3 of
// the matrix are not read.
void cpumMatrixV3By3x3_clang(V3_tag* out, const V3_tag* in, const T4x4_tag* m) {
    const V3_tag v = *in;
    const float* a = m->m;
    float r[3];
    for (int j = 0; j < 3; ++j) {
        r[j] = v.x * a[j] + v.y * a[4 + j] + v.z * a[8 + j];
    }
    out->x = r[0];
    out->y = r[1];
    out->z = r[2];
}

// As the 3x3 form, plus row 3 as a translation, as if the vector had a fourth component of 1. With
// an identity 3x3 part and row 3 starting 10, 20, 30, the input (1, 2, 3) gives (11, 22, 33). No
// fourth component is computed or divided by.
void cpumMatrixV3By4x3_clang(V3_tag* out, const V3_tag* in, const T4x4_tag* m) {
    const V3_tag v = *in;
    const float* a = m->m;
    float r[3];
    for (int j = 0; j < 3; ++j) {
        r[j] = v.x * a[j] + v.y * a[4 + j] + v.z * a[8 + j] + a[12 + j];
    }
    out->x = r[0];
    out->y = r[1];
    out->z = r[2];
}

// Row vector times matrix: component j sums over column j.
void cpumMatrixV4By4x4_clang(V4_tag* out, const V4_tag* in, const T4x4_tag* m) {
    const V4_tag v = *in;
    for (int j = 0; j < 4; ++j) {
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i) {
            sum += v.v[i] * m->m[4 * i + j];
        }
        out->v[j] = sum;
    }
}

void cpumMatrixV4By4x4Trans_clang(V4_tag* out, const V4_tag* in, const T4x4_tag* m) {
    const V4_tag v = *in;
    for (int j = 0; j < 4; ++j) {
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i) {
            // The index runs along row j here, not down column j, which is the same as multiplying
            // by the transposed matrix.
            sum += v.v[i] * m->m[4 * j + i];
        }
        out->v[j] = sum;
    }
}

// Scales the vector in place to length 1: (3, 0, 4) has a squared length of 25 and becomes (0.6,
// 0, 0.8).
void cpumNormalizeV3_clang(V3_tag* v) {
    float len2 = v->y * v->y + v->x * v->x;
    len2 += v->z * v->z;
    // Avoids dividing by zero. Components so small that their squares underflow to 0 also end up
    // here and give the zero vector.
    if (len2 == 0.0f) {
        v->x = v->y = v->z = 0.0f;
        return;
    }
    const float len = std::sqrt(len2);
    v->x /= len;
    v->y /= len;
    v->z /= len;
}

// Special cases are those of powf; for example, y = 0 gives 1 for any x.
float cpumPow_clang(float x, float y) {
    return powf(x, y);
}

float cpumExp_clang(float x) {
    return expf(x);
}

}  // extern "C"
