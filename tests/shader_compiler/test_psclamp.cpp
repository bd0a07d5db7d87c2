// The signed-normalised clamp of pixel-shader constants.
#include <gtest/gtest.h>

#include <cmath>

#include "scm_api.h"

// Runs the clamp from one array to another, then in place, and expects the destination pointer
// back, values held to [-1, 1] and a NaN left as NaN. A null source or destination gives a null
// result.
TEST(PsClamp, ClampsToMinusOneOneAndPassesNaN)
{
    const float in[4] = {2.0f, -3.0f, 0.5f, std::nanf("")};
    float out[4] = {};
    EXPECT_EQ(out, stmPSNeg1To1Clamp_krv(in, out));
    EXPECT_EQ(1.0f, out[0]);
    EXPECT_EQ(-1.0f, out[1]);
    EXPECT_EQ(0.5f, out[2]);
    EXPECT_TRUE(std::isnan(out[3]));
    // In place, the bounds themselves and infinities.
    float v[4] = {1.0f, -1.0f, INFINITY, -INFINITY};
    stmPSNeg1To1Clamp_krv(v, v);
    EXPECT_EQ(1.0f, v[0]);
    EXPECT_EQ(-1.0f, v[1]);
    EXPECT_EQ(1.0f, v[2]);
    EXPECT_EQ(-1.0f, v[3]);
    EXPECT_EQ(nullptr, stmPSNeg1To1Clamp_krv(nullptr, out));
    EXPECT_EQ(nullptr, stmPSNeg1To1Clamp_krv(in, nullptr));
}
