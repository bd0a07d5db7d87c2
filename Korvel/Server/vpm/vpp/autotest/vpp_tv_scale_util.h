// Scaler arithmetic shared by the TRB2 and TRB1 test-vector register sets:
// the direction modes, the bicubic pre-downscale relaxation and the ratio,
// phase and down-ratio of one direction.
#pragma once

#include <cstdint>

namespace vpptvscale {

enum ScaleMode : uint32_t { kOff = 0, kUp = 2, kDown = 3 };

// A bicubic downscale of fewer than 4 lines, or by less than 3 lines, keeps
// less pre-downscale.
inline int relaxForBicubic(int n, int64_t s, int64_t d) {
    if (n == 0 || (s >> n) <= d) return n;
    if ((s >> n) > 3 && (s >> n) > d + 2) return n;
    for (;;) {
        n >>= 1;
        if (((s >> n) > 3 && (s >> n) > d + 2) || n < 2) return n;
    }
}

inline uint32_t modeOf(int64_t s, int64_t d) { return s < d ? kUp : s > d ? kDown : kOff; }

// Ratio, phase and down-ratio of one direction of mode mode, from source
// extent S to destination extent D with initial phase p. D and S must be
// positive.
struct Direction {
    uint32_t ratio = 0, phase = 0, down = 0;
};

inline Direction directionFor(uint32_t mode, bool bicubic, int64_t S, int64_t D, uint32_t p) {
    Direction r;
    const int64_t p15 = p & 0x7FFF;
    if (mode == kOff) {
        r.phase = (uint32_t)p15;
    } else if (bicubic && mode == kDown) {
        r.ratio = (uint32_t)(((S << 18) / D) >> 7) & 0xFFFF;
        r.phase = (uint32_t)(((int64_t)(r.ratio >> 1) - 1024) & 0x3FFF);
    } else if (bicubic) {
        r.ratio = (uint32_t)(((((S << 15) - p15) * 8) / D) >> 3) & 0x7FFF;
        r.phase = (uint32_t)(p15 + 32768 - ((32768 - (int64_t)r.ratio) >> 1));
    } else if (mode == kDown) {
        const int64_t phase = p & 0x7FF;
        r.phase = (uint32_t)phase;
        r.ratio = (uint32_t)(((((S << 11) - phase) << 7) / D) >> 7) & 0xFFFF;
        const uint32_t d = (uint32_t)((D << 14) / S);
        if (r.ratio > 16384)
            r.down = d & 0x7FF;
        else if (r.ratio > 8192)
            r.down = ((d & 0x3FFF) >> 1) & 0x7FF;
        else if (r.ratio > 4096)
            r.down = ((d & 0x3FFF) >> 2) & 0x7FF;
        else
            r.down = (d & 0x3FFF) >> 3;
    }
    return r;
}

}  // namespace vpptvscale
