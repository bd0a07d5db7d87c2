/*
 * Fills the arbiter and line-buffer fields of a register image. The arbiter values and write
 * starts are fixed, while the seven read starts come from one of three constant sets chosen by the
 * deinterlace and denoise flags and the source code.
 */
#include "vpp_tv_arb_trb1.h"

#include "Korvel/Server/vpm/vpp/vpp_log.h"

namespace {

// Read starts of the line-buffer units: default, with deinterlacing, and with
// deinterlacing or denoise of a code 6 source.
struct ReadStarts {
    uint32_t dir, diref, dns, scr, shp, rpt, scl;
};
// Initialisers are positional, in the member order dir, diref, dns, scr, shp, rpt, scl.
const ReadStarts kDefault = {0, 1, 31, 63, 127, 255, 511};
const ReadStarts kDeinterlace = {1020, 1021, 28, 60, 124, 252, 508};
const ReadStarts kCode6 = {1023, 1022, 1020, 92, 220, 476, 988};

}  // namespace

QVRESULT regArbDefault_TRB1(_Vpp_Global_regs_TRB1* image, int diEnable, int dnEnable,
                            uint32_t srcCode) {
    if (image == nullptr) {
        PrintLog(VPP_LOG_ERR "regArbDefault_TRB1: no register image.\n");
        return QV_E_INVALIDARG;
    }
    Trb1Set_gb_vppcntout(image, 0);
    Trb1Set_gb_vpparbmode(image, 0);
    Trb1Set_gb_mifarb_reg(image, 0);
    Trb1Set_gb_mifarb_ld(image, 1);
    Trb1Set_reserved_mifarb_acr(image, 7);
    Trb1Set_gb_mifarb_mob(image, 15);
    Trb1Set_reserved_mifarb_acw(image, 63);
    Trb1Set_gb_lbadiw(image, 0);
    Trb1Set_gb_lbadnsw(image, 7);
    Trb1Set_gb_lbashpw(image, 15);
    Trb1Set_gb_lbarptw(image, 31);
    Trb1Set_gb_lbasclw(image, 63);
    // Code 6 is tested first, so it wins when deinterlacing is also on: diEnable 1 with srcCode 6
    // gives dir 1023, not 1020. Denoise alone on another source keeps kDefault.
    const ReadStarts& s = ((diEnable || dnEnable) && srcCode == 6) ? kCode6
                          : diEnable                             ? kDeinterlace
                                                                 : kDefault;
    Trb1Set_gb_lbadir(image, s.dir);
    Trb1Set_gb_lbadirefr(image, s.diref);
    Trb1Set_gb_lbadnsr(image, s.dns);
    Trb1Set_gb_lbascrr(image, s.scr);
    Trb1Set_gb_lbashpr(image, s.shp);
    Trb1Set_gb_lbarptr(image, s.rpt);
    Trb1Set_gb_lbasclr(image, s.scl);
    return QV_OK;
}
