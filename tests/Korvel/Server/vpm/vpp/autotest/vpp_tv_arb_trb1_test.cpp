// Arbiter and line-buffer defaults of the TRB1 test-vector register image.
#include <gtest/gtest.h>

#include <cstring>

#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_arb_trb1.h"

namespace {

// Calls regArbDefault_TRB1 once per table row on a refilled register image and reads the fields
// back through the Trb1Get accessors. The arbiter settings and write-side starts are expected to
// be the same in every row, so they stand as literals in the loop, while the seven read-side
// starts depend on the two flags and the code and come from the row. With code 5 denoise alone
// changes nothing; with code 6 either flag gives the same set of values.
struct ArbCase {
    const char* what;
    int di, dn;
    uint32_t code;
    uint32_t dir, diref, dns, scr, shp, rpt, scl;
};

TEST(VppTvArbTrb1, ReadStartsByMode) {
    const ArbCase cases[] = {
        {"default", 0, 0, 0, 0, 1, 31, 63, 127, 255, 511},
        {"denoise alone keeps the defaults", 0, 1, 5, 0, 1, 31, 63, 127, 255, 511},
        {"deinterlacing", 1, 0, 5, 1020, 1021, 28, 60, 124, 252, 508},
        {"deinterlacing of code 6", 1, 0, 6, 1023, 1022, 1020, 92, 220, 476, 988},
        {"denoise of code 6", 0, 1, 6, 1023, 1022, 1020, 92, 220, 476, 988},
    };
    for (const ArbCase& c : cases) {
        SCOPED_TRACE(c.what);
        _Vpp_Global_regs_TRB1 r;
        // Starts from all ones, so a field expected to be 0 fails if the call does not write it.
        std::memset(&r, 0xFF, sizeof r);
        ASSERT_EQ(regArbDefault_TRB1(&r, c.di, c.dn, c.code), QV_OK);
        EXPECT_EQ(Trb1Get_gb_vppcntout(&r), 0u);
        EXPECT_EQ(Trb1Get_gb_vpparbmode(&r), 0u);
        EXPECT_EQ(Trb1Get_gb_mifarb_reg(&r), 0u);
        EXPECT_EQ(Trb1Get_gb_mifarb_ld(&r), 1u);
        EXPECT_EQ(Trb1Get_reserved_mifarb_acr(&r), 7u);
        EXPECT_EQ(Trb1Get_gb_mifarb_mob(&r), 15u);
        EXPECT_EQ(Trb1Get_reserved_mifarb_acw(&r), 63u);
        EXPECT_EQ(Trb1Get_gb_lbadiw(&r), 0u);
        EXPECT_EQ(Trb1Get_gb_lbadnsw(&r), 7u);
        EXPECT_EQ(Trb1Get_gb_lbashpw(&r), 15u);
        EXPECT_EQ(Trb1Get_gb_lbarptw(&r), 31u);
        EXPECT_EQ(Trb1Get_gb_lbasclw(&r), 63u);
        EXPECT_EQ(Trb1Get_gb_lbadir(&r), c.dir);
        EXPECT_EQ(Trb1Get_gb_lbadirefr(&r), c.diref);
        EXPECT_EQ(Trb1Get_gb_lbadnsr(&r), c.dns);
        EXPECT_EQ(Trb1Get_gb_lbascrr(&r), c.scr);
        EXPECT_EQ(Trb1Get_gb_lbashpr(&r), c.shp);
        EXPECT_EQ(Trb1Get_gb_lbarptr(&r), c.rpt);
        EXPECT_EQ(Trb1Get_gb_lbasclr(&r), c.scl);
    }
}

}  // namespace
