// One pixel of a presented frame as the 0x00RRGGBB word the stand-in draws:
// the 32-bit RGB output formats (8 or 10 bits a channel; 10-bit channels keep
// their top 8 bits), and Y'CbCr samples through the BT.601 limited-range
// matrix, VDPAU's default colour standard.
#pragma once

#include <cstdint>

namespace glxproxy {
namespace pixels {

inline uint32_t Word(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t Ten(uint32_t v) { return (v & 0x3FF) >> 2; }

inline uint32_t FromBgra(const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
inline uint32_t FromRgba(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
// Red in bits 20-29, green 10-19, blue 0-9.
inline uint32_t FromA2R10G10B10(const uint8_t* p)
{
    uint32_t w = Word(p);
    return Ten(w >> 20) << 16 | Ten(w >> 10) << 8 | Ten(w);
}
// Red in bits 0-9, green 10-19, blue 20-29.
inline uint32_t FromR10G10B10A2(const uint8_t* p)
{
    uint32_t w = Word(p);
    return Ten(w) << 16 | Ten(w >> 10) << 8 | Ten(w >> 20);
}

inline uint32_t Clamp8(int v) { return v < 0 ? 0u : v > 255 ? 255u : uint32_t(v); }

// Y' 16-235, Cb and Cr 16-240 centred on 128, in 8.8 fixed point.
inline uint32_t FromYuv(uint32_t y, uint32_t u, uint32_t v)
{
    int c = 298 * (int(y) - 16) + 128, d = int(u) - 128, e = int(v) - 128;
    return Clamp8((c + 409 * e) >> 8) << 16 | Clamp8((c - 100 * d - 208 * e) >> 8) << 8 | Clamp8((c + 516 * d) >> 8);
}

// The same matrix by table, for whole frames: the chroma terms of a sample
// pair are looked up once and shared by the luma samples that use them.
class YuvMatrix {
public:
    struct Chroma {
        int r, g, b;
    };
    YuvMatrix()
    {
        for (int i = 0; i < 256; ++i) {
            luma_[i] = 298 * (i - 16) + 128 + (kBias << 8);
            v_r_[i] = 409 * (i - 128);
            g_[i] = -100 * (i - 128);
            v_g_[i] = -208 * (i - 128);
            u_b_[i] = 516 * (i - 128);
        }
        for (int i = 0; i < kClampSize; ++i)
            clamp_[i] = uint8_t(Clamp8(i - kBias));
    }
    Chroma Terms(uint32_t u, uint32_t v) const { return {v_r_[v], g_[u] + v_g_[v], u_b_[u]}; }
    uint32_t Rgb(uint32_t y, const Chroma& c) const
    {
        int l = luma_[y];
        return uint32_t(clamp_[(l + c.r) >> 8]) << 16 | uint32_t(clamp_[(l + c.g) >> 8]) << 8 | clamp_[(l + c.b) >> 8];
    }

private:
    // Sums stay within -278 .. 535 after the shift: biased, they index the
    // clamp table from 0.
    static constexpr int kBias = 384;
    static constexpr int kClampSize = 1024;
    int luma_[256], v_r_[256], g_[256], v_g_[256], u_b_[256];
    uint8_t clamp_[kClampSize];
};

// AYUV elements in memory: V, U, Y, A.
inline uint32_t FromAyuv(const uint8_t* p) { return FromYuv(p[2], p[1], p[0]); }

}  // namespace pixels
}  // namespace glxproxy
