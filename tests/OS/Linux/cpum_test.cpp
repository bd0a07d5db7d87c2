// CPU maths layer: table, memory kernels, fixed point, matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "cpum.h"

namespace {

float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

TEST(CpumTable, InitializeFillsEverySlotButMemSet) {
    EXPECT_EQ(cpumInitialize(), 0u);
    EXPECT_EQ(cpumInitialize(), 0u);  // same values again
    EXPECT_EQ(pfnMemSetDW, nullptr);
    EXPECT_EQ(pfnMemCopyDW, &cpumMemCopy_clang);
    EXPECT_EQ(pfnMemCopyQDW_align, pfnMemCopyQDW_unaligned);
    EXPECT_EQ(pfnMatrixInverse_ff_align, &cpumMatrixInverse_ff_clang);
    EXPECT_EQ(pfnMatrixProduct2Trans_dfd, &cpumMatrixProduct2Trans_dfd_clang);
    EXPECT_EQ(pfnMatrixV4By4x4, &cpumMatrixV4By4x4_clang);
    EXPECT_EQ(pfnPow, &cpumPow_clang);
    float r = 0;
    cpumPow(&r, 2.0f, 10.0f);
    EXPECT_EQ(r, 1024.0f);
    EXPECT_FLOAT_EQ(pfnExp(1.0f), std::exp(1.0f));
}

TEST(CpumMemory, CopySetCompareExchange) {
    uint32_t src[5] = {1, 2, 3, 4, 5};
    uint32_t dst[5] = {0};
    EXPECT_EQ(cpumMemCopy_clang(dst, src, 5), dst + 5);
    EXPECT_EQ(std::memcmp(dst, src, sizeof(src)), 0);

    uint32_t fill[4] = {0};
    EXPECT_EQ(cpumMemSet_clang(fill, 0xABCD, 3), fill + 3);
    EXPECT_EQ(fill[0], 0xABCDu);
    EXPECT_EQ(fill[2], 0xABCDu);
    EXPECT_EQ(fill[3], 0u);

    EXPECT_EQ(cpumMemCopyCmp(dst, src, 5), 0u);  // equal: nothing written
    dst[3] = 99;
    EXPECT_EQ(cpumMemCopyCmp(dst, src, 5), 1u);
    EXPECT_EQ(dst[3], 4u);

    uint32_t a[3] = {1, 2, 3}, b[3] = {1, 7, 3};
    EXPECT_EQ(cpumMemCmpXhg(a, b, 3), 1u);
    EXPECT_EQ(a[1], 7u);
    EXPECT_EQ(b[1], 2u);
    EXPECT_EQ(cpumMemCmpXhg(a, a, 3), 0u);

    uint8_t q1[32], q2[32] = {};
    for (int i = 0; i < 32; ++i) q1[i] = (uint8_t)i;
    EXPECT_EQ(cpumMemCpyQDwUnaligned(q2, q1, 2), q2 + 32);
    EXPECT_EQ(std::memcmp(q1, q2, 32), 0);
}

TEST(CpumBits, Scans) {
    struct Case { uint32_t x, bsf, bsr; };
    const Case cases[] = {{0, 0, 0}, {1, 0, 31}, {8, 3, 28}, {0x80000000u, 31, 0}, {0x00F0, 4, 24}};
    for (const Case& c : cases) {
        EXPECT_EQ(cpumBSF_clang(c.x), c.bsf) << c.x;
        EXPECT_EQ(cpumBSR_clang(c.x), c.bsr) << c.x;
    }
}

TEST(CpumFixed, EightDotSix) {
    struct Case { float in; int32_t out; };
    const Case cases[] = {
        {1.0f, 64}, {-1.0f, -64}, {1.0f / 128, 0}, {3.0f / 128, 2}, {5.0f / 128, 2},
        {-3.0f / 128, -2}, {-1.0f / 128, 0}, {1.0f / 256, 0}, {0.75f / 64, 1},
        {127.984375f, 8191}, {FromBits(0x42FFF7FFu), 8191}, {200.0f, 8191}, {-128.0f, -8192},
        {-127.99f, -8191}, {-1000.0f, -8192}, {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 8191}, {-std::numeric_limits<float>::infinity(), -8192},
        {-0.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cpumFloatToFX8Dot6(c.in), c.out) << c.in;
        EXPECT_EQ(cpumFloatToFXnDotm(c.in, 8, 6), c.out) << c.in;
    }
    EXPECT_EQ((uint32_t)cpumFloatToFX8Dot6(-1.0f), 0xFFFFFFC0u);
    EXPECT_EQ((uint32_t)cpumFloatToFX8Dot6(-1000.0f), 0xFFFFE000u);
}

TEST(CpumFixed, FourDotEightAndGeneric) {
    struct Case { float in; uint32_t out; };
    const Case cases[] = {
        {1.0f, 256}, {1.0f / 512, 0}, {3.0f / 512, 2}, {-0.5f, 0}, {-0.0f, 0}, {16.0f, 4095},
        {15.99609375f, 4095}, {15.994f, 4094}, {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 4095},
    };
    for (const Case& c : cases) EXPECT_EQ(cpumFloatToFX4Dot8(c.in), c.out) << c.in;

    EXPECT_EQ(cpumFloatToFXnDotm(0.5f, 2, 14), 8192);
    EXPECT_EQ(cpumFloatToFXnDotm(5.0f, 2, 14), 32767);
    EXPECT_EQ(cpumFloatToFXnDotm(-5.0f, 2, 14), -32768);
    // (1, 0): range -1..0.
    EXPECT_EQ(cpumFloatToFXnDotm(0.7f, 1, 0), 0);
    EXPECT_EQ(cpumFloatToFXnDotm(-0.7f, 1, 0), -1);
    EXPECT_EQ(cpumFloatToFXnDotm(-5.0f, 1, 0), -1);
    EXPECT_EQ(cpumFloatToFXnDotm(1.5f, 25, 0), 2);  // tie to even
    EXPECT_EQ(cpumFloatToFXnDotm(1.0f, 0, 4), 0);   // outside the supported formats
    EXPECT_EQ(cpumFloatToFXnDotm(1.0f, 20, 10), 0);
}

T4x4_double_tag Mat(std::initializer_list<double> v) {
    T4x4_double_tag m{};
    int i = 0;
    for (double x : v) m.m[i++] = x;
    return m;
}

const T4x4_double_tag kIdentity = Mat({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});

TEST(CpumMatrix, InverseTimesMatrixIsIdentity) {
    cpumInitialize();
    const T4x4_double_tag cases[] = {
        Mat({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1}),
        Mat({4, 7, 2, 3, 0, 5, 1, 9, 3, 6, 8, 1, 2, 2, 5, 7}),
        Mat({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}),
        Mat({1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2}),
    };
    for (const T4x4_double_tag& a : cases) {
        T4x4_double_tag inv, prod;
        cpumMatrixInverse_dd_align(&inv, &a);
        cpumMatrixProduct_ddd_clang(&prod, &a, &inv);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(prod.m[i], kIdentity.m[i], 1e-12) << i;

        T4x4_tag invF, aF, prodF;
        cpumMatrixInverse_fd_align(&invF, &a);
        cpumMatrixCopyByCol_fd_align(&aF, &a);   // transpose ...
        cpumMatrixCopyByCol_ff_align(&aF, &aF);  // ... and back, in place
        cpumMatrixProduct_fff_clang(&prodF, &aF, &invF);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(prodF.m[i], (float)kIdentity.m[i], 1e-5) << i;

        T4x4_tag selfInv = aF;  // source and destination the same matrix
        cpumMatrixInverse_ff_clang(&selfInv, &selfInv);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(selfInv.m[i], invF.m[i], 1e-4) << i;
    }
}

TEST(CpumMatrix, SingularAndIdentityInverses) {
    const T4x4_double_tag singular[] = {
        Mat({1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 1, 2, 3}),  // zero row
        Mat({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0}),  // dependent rows
    };
    for (const T4x4_double_tag& a : singular) {
        T4x4_double_tag inv;
        cpumMatrixInverse_dd_clang(&inv, &a);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(inv.m[i], kIdentity.m[i]) << i;
    }
    T4x4_double_tag inv;
    cpumMatrixInverse_dd_clang(&inv, &kIdentity);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(inv.m[i], kIdentity.m[i]);
}

TEST(CpumMatrix, ProductsAndTransposes) {
    T4x4_tag a, id;
    for (int i = 0; i < 16; ++i) {
        a.m[i] = (float)(i + 1);
        id.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
    T4x4_double_tag idD = kIdentity;
    T4x4_tag t;
    cpumMatrixProduct2Trans_ffd_align(&t, &a, &idD);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(t.m[4 * c + r], a.m[4 * r + c]);

    T4x4_double_tag d;
    cpumMatrixProduct_dff_align(&d, &a, &a);
    // (a x a)(0, 0) = 1*1 + 2*5 + 3*9 + 4*13
    EXPECT_EQ(d.m[0], 90.0);
    cpumMatrixProduct_dfd_align(&d, &a, &idD);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(d.m[i], (double)a.m[i]);
    T4x4_tag same = a;
    cpumMatrixProduct_fff_clang(&same, &same, &id);  // destination is an operand
    for (int i = 0; i < 16; ++i) EXPECT_EQ(same.m[i], a.m[i]);
}

TEST(CpumMatrix, VectorsAndNormalize) {
    T4x4_tag m;
    for (int i = 0; i < 16; ++i) m.m[i] = (float)i;
    V3_tag in{1, 2, 3}, out;
    cpumMatrixV3By3x3(&out, &in, &m);
    // out(j) = m(0,j) + 2 m(1,j) + 3 m(2,j)
    EXPECT_EQ(out.x, 0 + 2 * 4 + 3 * 8);
    EXPECT_EQ(out.z, 2 + 2 * 6 + 3 * 10);
    cpumMatrixV3By4x3(&out, &in, &m);
    EXPECT_EQ(out.x, 0 + 2 * 4 + 3 * 8 + 12);
    V4_tag v{{1, 0, 0, 1}}, r;
    cpumMatrixV4By4x4Trans(&r, &v, &m);
    // out(j) = m(j,0) + m(j,3)
    EXPECT_EQ(r.v[1], 4 + 7);
    cpumMatrixV4By4x4_clang(&r, &v, &m);
    EXPECT_EQ(r.v[1], 1 + 13);

    V3_tag zero{0, 0, 0}, n{3, 0, 4};
    cpumNormalizeV3(&zero);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
    cpumNormalizeV3(&n);
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_EQ(n.y, 0.0f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
}

}  // namespace
