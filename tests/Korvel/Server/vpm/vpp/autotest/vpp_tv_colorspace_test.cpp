// Colour-space corrections by conversion mode.
#include <gtest/gtest.h>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_colorspace.h"

namespace {

// Checks that CheckColorSpace turns BT.709 (1) into BT.601 (2) on the source for modes 1, 4 and 5
// and on the destination for modes 2, 7 and 9, leaving other spaces alone and accepting null
// pointers.
TEST(VppTvColorSpace, ModesCorrectBt709) {
    struct Case {
        int mode, src, dst, srcAfter, dstAfter;
    } cases[] = {
        {0, 1, 1, 1, 1},  {1, 1, 1, 2, 1},  {4, 1, 1, 2, 1},  {5, 1, 1, 2, 1},
        {2, 1, 1, 1, 2},  {7, 1, 1, 1, 2},  {9, 1, 1, 1, 2},  {3, 1, 1, 1, 1},
        {15, 1, 1, 1, 1}, {1, 0, 0, 0, 0},  {2, 2, 2, 2, 2},
    };
    for (const Case& c : cases) {
        int s = c.src, d = c.dst;
        CheckColorSpace(&s, &d, c.mode);
        EXPECT_EQ(s, c.srcAfter) << "mode " << c.mode;
        EXPECT_EQ(d, c.dstAfter) << "mode " << c.mode;
    }
    CheckColorSpace(nullptr, nullptr, 1);  // nothing to correct
}

}  // namespace
