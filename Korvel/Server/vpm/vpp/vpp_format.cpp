/*
 * Answers format questions from fixed switch tables, with a default for every unlisted value, so
 * no input fails.
 */
#include "vpp_format.h"

#include "vpp_helpers.h"

uint8_t GetSurfaceBpp(Hw_Surf_Format format) {
    switch (format) {
    case 24: case 28: case 80: case 81: case 87: case 88: case 112:
        return 4;
    case 48: case 68: case 69: case 82: case 99:
        return 2;
    case 120:
        return 1;
    default:
        return 0;
    }
}

// Not an inverse of FmtConvertHW2VPP: format 87 becomes code 2, which comes back as 28, and codes
// 7 and 8 both give 120.
Hw_Surf_Format FmtConvertVPP2HW(uint32_t code) {
    switch (code) {
    case 2: return 28;
    case 3: return 80;
    case 4: return 112;
    case 5: return 99;
    case 6: return 68;
    case 7: return 120;
    case 8: return 120;
    case 9: return 80;
    case 10: return 88;
    case 11: return 24;
    case 12: return 24;
    case 13: return 80;
    case 14: return 48;
    default: return 80;
    }
}

int IsHaveAlphaChannel(VPPSURFFMT_TRB2 code) {
    switch ((uint32_t)code) {
    case 1: case 5: case 6: case 7: case 8: case 14:
        return 0;
    // Unknown codes count as having alpha, including the 0 that FmtConvertHW2VPP returns for an
    // unsupported format, so support has to be tested first.
    default:
        return 1;
    }
}

int IsVPPsupportedFormat_trb1(Hw_Surf_Format format) {
    switch (format) {
    case 28: case 69: case 80: case 81: case 82: case 87: case 99: case 112: case 120:
        return 1;
    default:
        return 0;
    }
}

uint32_t FmtConvertHW2VPP(Hw_Surf_Format format, uint32_t variant) {
    // The TRB2 source codes, with 0 for a format the VPP does not take.
    const unsigned int code = VPP_Src_Format_Convert_TRB2((int)format, (int)variant);
    // Zero is unambiguous, since the codes in that table run from 2 to 14.
    return code == VPP_FMT_UNSUPPORTED_TRB2 ? 0u : code;
}
