// Colour-space codes of the test vectors (0 RGB, 1 BT.709 YCbCr, 2 BT.601
// YCbCr) as the stream's conversion mode corrects them.
#pragma once

// Unless cscMode is 15, a BT.709 source becomes BT.601 for modes 1, 4 and 5,
// and a BT.709 destination for modes 2, 7 and 9. Null pointers are ignored.
void CheckColorSpace(int* srcSpace, int* dstSpace, int cscMode);
