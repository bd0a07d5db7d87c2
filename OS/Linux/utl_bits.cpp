// Bit helpers; see utl_bits.h.
#include "utl_bits.h"

extern "C" {

uint32_t utlIsPow2(uint32_t value) {
    return (value & (value - 1u)) == 0 ? 1u : 0u;
}

uint32_t utlNearestLog2(uint32_t value) {
    if (value == 0) {
        return 0;
    }
    // Position of the highest set bit: nibbles first, then single bits.
    uint32_t v = value;
    uint32_t top = 0;
    while (v > 0xFu) {
        v >>= 4;
        top += 4;
    }
    while (v > 1u) {
        v >>= 1;
        top += 1;
    }
    return utlIsPow2(value) ? top : top + 1;
}

}  // extern "C"
