/*
 * Corrects colour-space codes in place; the two mode lists share no mode, so one call changes at
 * most one code.
 */
#include "vpp_tv_colorspace.h"

void CheckColorSpace(int* srcSpace, int* dstSpace, int cscMode) {
    if (cscMode == 15) return;
    if (srcSpace && *srcSpace == 1 && (cscMode == 1 || cscMode == 4 || cscMode == 5)) *srcSpace = 2;
    if (dstSpace && *dstSpace == 1 && (cscMode == 2 || cscMode == 7 || cscMode == 9)) *dstSpace = 2;
}
