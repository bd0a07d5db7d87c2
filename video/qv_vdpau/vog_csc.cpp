// VdpGenerateCSCMatrix: the matrix that takes studio-range Y'CbCr (0..1 per
// channel, black at 16/255, neutral chroma at 128/255) to full-range R'G'B',
// with the procamp applied: brightness added to luma, contrast scaling luma
// and chroma, saturation scaling chroma, hue rotating the chroma plane.
// Columns are the Y, Cb and Cr coefficients and the constant term.
#include <cmath>

#include "vog_log.h"
#include "vog_vdpau_entry.h"

VdpStatus vog_vdp_generate_csc_matrix(VdpProcamp* procamp, VdpColorStandard standard,
                                      VdpCSCMatrix* csc_matrix)
{
    if (!csc_matrix || !procamp) {
        VOG_LOG_ERROR("invalid input! %p", static_cast<void*>(nullptr));
        return VDP_STATUS_INVALID_POINTER;
    }
    double kr, kb;
    switch (standard) {
    case VDP_COLOR_STANDARD_ITUR_BT_601: kr = 0.299; kb = 0.114; break;
    case VDP_COLOR_STANDARD_ITUR_BT_709: kr = 0.2126; kb = 0.0722; break;
    case VDP_COLOR_STANDARD_SMPTE_240M: kr = 0.212; kb = 0.087; break;
    default:
        VOG_LOG_ERROR("invalid color standard: %d!", int(standard));
        return VDP_STATUS_ERROR;
    }
    const double kg = 1.0 - kr - kb;
    const double ys = procamp->contrast * 255.0 / 219.0;
    const double cs = procamp->saturation * procamp->contrast * 255.0 / 224.0;
    const double u = std::cos(procamp->hue), v = std::sin(procamp->hue);
    const double y0 = 16.0 / 255.0, c0 = 128.0 / 255.0;
    // Chroma to colour weights before the procamp rotation.
    const double rv = 2.0 - 2.0 * kr;             // R from Cr
    const double gu = 2.0 * kb * (1.0 - kb) / kg; // G from Cb (subtracted)
    const double gv = 2.0 * kr * (1.0 - kr) / kg; // G from Cr (subtracted)
    const double bu = 2.0 - 2.0 * kb;             // B from Cb
    // Rotated chroma: Cb'' = cs (u dCb - v dCr), Cr'' = cs (v dCb + u dCr).
    const double m[3][2] = {
        {rv * cs * v, rv * cs * u},
        {-gu * cs * u - gv * cs * v, gu * cs * v - gv * cs * u},
        {bu * cs * u, -bu * cs * v},
    };
    for (int row = 0; row < 3; ++row) {
        (*csc_matrix)[row][0] = float(ys);
        (*csc_matrix)[row][1] = float(m[row][0]);
        (*csc_matrix)[row][2] = float(m[row][1]);
        (*csc_matrix)[row][3] =
            float(procamp->brightness - ys * y0 - c0 * (m[row][0] + m[row][1]));
    }
    return VDP_STATUS_OK;
}
