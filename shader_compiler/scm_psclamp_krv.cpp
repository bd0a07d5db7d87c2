// The signed-normalised clamp of pixel-shader constants.
#include "scm_api.h"

extern "C" float* stmPSNeg1To1Clamp_krv(const float* in, float* out) {
    if (in == nullptr || out == nullptr)
        return nullptr;
    for (int i = 0; i < 4; ++i) {
        const float v = in[i];
        // Comparisons with a NaN are false: it is passed through.
        out[i] = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
    }
    return out;
}
