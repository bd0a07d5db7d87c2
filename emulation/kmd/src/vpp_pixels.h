// Pixels of the VPP model: four 8-bit channels (Y U V or R G B, then alpha)
// and their packing in the pixel layouts the engine reads and writes.
#pragma once

#include <cstdint>
#include <cstring>

#include "vpp_fields.h"

namespace qvemu {
namespace vpp {

struct Px {
    uint8_t c[3] = {0, 0, 0};  // Y, U, V or R, G, B
    uint8_t a = 255;
};

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// An 8-bit value widened to 10 bits (its top bits repeated below) and back.
inline uint32_t To10(uint32_t v) { return (v << 2) | (v >> 6); }
inline uint8_t From10(uint32_t v) { return static_cast<uint8_t>((v >> 2) & 0xFF); }

// One pixel of an RGB layout (Rgba8, Bgra8, Rgb10*, R5g6b5).
inline Px ReadRgb(Pix pix, const uint8_t* p) {
    Px o;
    switch (pix) {
    case Pix::Rgba8:
        o.c[0] = p[0], o.c[1] = p[1], o.c[2] = p[2], o.a = p[3];
        break;
    case Pix::Bgra8:
        o.c[0] = p[2], o.c[1] = p[1], o.c[2] = p[0], o.a = p[3];
        break;
    case Pix::Rgb10BLow:
    case Pix::Rgb10RLow: {
        uint32_t v = Load32(p);
        uint8_t low = From10(v & 0x3FF), mid = From10((v >> 10) & 0x3FF), high = From10((v >> 20) & 0x3FF);
        o.c[0] = pix == Pix::Rgb10RLow ? low : high;
        o.c[1] = mid;
        o.c[2] = pix == Pix::Rgb10RLow ? high : low;
        o.a = static_cast<uint8_t>((v >> 30) * 85);
        break;
    }
    case Pix::R5g6b5: {
        uint32_t v = Load16(p);
        uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        o.c[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
        o.c[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
        o.c[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
        break;
    }
    default:
        break;
    }
    return o;
}

inline void WriteRgb(Pix pix, uint8_t* p, const Px& x) {
    switch (pix) {
    case Pix::Rgba8:
        p[0] = x.c[0], p[1] = x.c[1], p[2] = x.c[2], p[3] = x.a;
        break;
    case Pix::Bgra8:
        p[0] = x.c[2], p[1] = x.c[1], p[2] = x.c[0], p[3] = x.a;
        break;
    case Pix::Rgb10BLow:
    case Pix::Rgb10RLow: {
        uint32_t low = To10(pix == Pix::Rgb10RLow ? x.c[0] : x.c[2]);
        uint32_t high = To10(pix == Pix::Rgb10RLow ? x.c[2] : x.c[0]);
        Store32(p, low | To10(x.c[1]) << 10 | high << 20 | uint32_t{x.a} >> 6 << 30);
        break;
    }
    case Pix::R5g6b5:
        Store16(p, static_cast<uint16_t>((x.c[0] >> 3) << 11 | (x.c[1] >> 2) << 5 | (x.c[2] >> 3)));
        break;
    default:
        break;
    }
}

// AYUV: bytes V, U, Y, A.
inline Px ReadAyuv(const uint8_t* p) {
    Px o;
    o.c[0] = p[2], o.c[1] = p[1], o.c[2] = p[0], o.a = p[3];
    return o;
}
inline void WriteAyuv(uint8_t* p, const Px& x) { p[0] = x.c[2], p[1] = x.c[1], p[2] = x.c[0], p[3] = x.a; }

// A P010 sample (10 bits in bits 6-15) from an 8-bit value: the value
// widened to 10 bits.
inline void StoreP010(uint8_t* p, uint8_t v) { Store16(p, static_cast<uint16_t>(To10(v) << 6)); }

// Byte positions of Y, U and V in one packed 4:2:2 pixel pair.
struct PairOrder {
    uint32_t y0, u, y1, v;
};
inline PairOrder OrderOf(Pix pix) { return pix == Pix::Uyvy ? PairOrder{1, 0, 3, 2} : PairOrder{0, 1, 2, 3}; }

}  // namespace vpp
}  // namespace qvemu
