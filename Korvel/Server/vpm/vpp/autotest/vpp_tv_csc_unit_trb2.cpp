/*
 * Copies one matrix and its offsets into the front or the back converter, using tables of field
 * ids so that both share one loop. The id tables follow the row order of the matrix, so entry 3 of
 * m goes to field m_10.
 */
#include "vpp_tv_csc_unit_trb2.h"

#include "Korvel/Server/vpm/vpp/vpp_helpers.h"

namespace {

const int kFrontM[9] = {TRB2_FID_gb_cscf_m_00, TRB2_FID_gb_cscf_m_01, TRB2_FID_gb_cscf_m_02,
                        TRB2_FID_gb_cscf_m_10, TRB2_FID_gb_cscf_m_11, TRB2_FID_gb_cscf_m_12,
                        TRB2_FID_gb_cscf_m_20, TRB2_FID_gb_cscf_m_21, TRB2_FID_gb_cscf_m_22};
const int kFrontOff[3] = {TRB2_FID_gb_cscf_off_00, TRB2_FID_gb_cscf_off_01,
                          TRB2_FID_gb_cscf_off_02};
const int kBackM[9] = {TRB2_FID_gb_cscb_m_00, TRB2_FID_gb_cscb_m_01, TRB2_FID_gb_cscb_m_02,
                       TRB2_FID_gb_cscb_m_10, TRB2_FID_gb_cscb_m_11, TRB2_FID_gb_cscb_m_12,
                       TRB2_FID_gb_cscb_m_20, TRB2_FID_gb_cscb_m_21, TRB2_FID_gb_cscb_m_22};
const int kBackOff[3] = {TRB2_FID_gb_cscb_off_00, TRB2_FID_gb_cscb_off_01,
                         TRB2_FID_gb_cscb_off_02};

}  // namespace

// A null pointer makes this return silently with nothing written, so a caller gets no sign of it.
void VppTvLoadCscUnit_TRB2(_Vpp_Global_regs_TRB2* image, VppTvCscUnit unit, const float* m,
                           const float* off, float offsetScale) {
    if (image == nullptr || m == nullptr || off == nullptr) return;
    const int* mIds = unit == kVppTvFrontUnit ? kFrontM : kBackM;
    const int* offIds = unit == kVppTvFrontUnit ? kFrontOff : kBackOff;
    for (int i = 0; i < 9; ++i) Vpp_Global_write_reg_TRB2(image, mIds[i], 0, (int)GetFix(2, 10, m[i]));
    // The scale turns 8-bit offsets into the register's units: with 4, an offset of 16 is written
    // as 64 and 128 as 512. Coefficients are ratios and need no scaling.
    for (int i = 0; i < 3; ++i)
        Vpp_Global_write_reg_TRB2(image, offIds[i], 0, (int)GetFix(11, 8, offsetScale * off[i]));
}
