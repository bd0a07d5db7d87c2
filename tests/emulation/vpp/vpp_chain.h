// Register images of VPP jobs built the way the library's blit set-ups build
// them (the stage chains of the TRB2 and TRB1 set-ups on fixture records),
// host pictures to run them on, and the expected colours of the BT.601 and
// BT.709 limited-range equations.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Korvel/Server/vpm/vpp/vpp_stage_fixture.h"
#include "qv_kmd_emul.h"

namespace vppemu {

using vpptest::Rect;
using vpptest::TestSurface;

constexpr uint32_t kTrb2Command = 0xC0000000u;
constexpr uint32_t kTrb1Command = 0xC0001000u;

inline uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// The colour-space code of the device's size rule: NV12 of at least
// 1280 x 720 is BT.709 (2), smaller NV12 BT.601 (3), anything else 0.
inline uint32_t SizeRule(const RM_RESOURCE_KRV& r) {
    if (r.Hw_Surf_Format != 120) return 0;
    return r.Width > 1279 && r.Height > 719 ? 2 : 3;
}

// The TRB2 set-up's stage chain; false when a stage refuses the blit.
inline bool ChainTrb2(_VPP_BLT_INFO_TRB2& info, _Vpp_Global_regs_TRB2* regs) {
    VPP_INTERNAL* in = info.pInternal;
    if (InitVPPGlobal_TRB2(regs, &info) || SetVPPSurfaceInfo_TRB2(regs, &info)) return false;
    SetVPPDefaultArbiter_TRB2(regs, info.VppMode == VPP_MODE_BLT);
    SetVC1Rangemap_TRB2(regs, &info);
    SetVPPFillColor_TRB2(regs, &info);
    if (info.VppMode != VPP_MODE_BLT) {
        if (SetVPPScaling_TRB2(regs, &info)) return false;
        if (info.bSREnable) SetVPPSR_TRB2(regs, &info);
        CalcCCSpace_TRB2(info.pSrcResource->Hw_Surf_Format, info.SrcColorSpace, info.SrcGamma, in->SrcCCSpace,
                         in->SrcCCGamma);
        CalcCCSpace_TRB2(info.pSclDstResource->Hw_Surf_Format, info.DstColorSpace, info.DstGamma, in->DstCCSpace,
                         in->DstCCGamma);
        if (in->SrcCCSpace != in->DstCCSpace || in->SrcCCGamma != in->DstCCGamma || info.bYUVAdjust) {
            SetVPPCSCHSLC_TRB2(regs, &info);
            if (in->bCCM) SetVPPCCM_TRB2(regs, &info);
        }
        SetVPPBld_TRB2(regs, &info);
    }
    if (SetVPPLineBuffer_TRB2(regs, &info) || in->SliceEdge == 0) return false;
    if (SetVPPMultiPass_TRB2(regs, &info) || SetVPPLimitation_TRB2(regs, &info)) return false;
    return !in->bDriverCut;
}

// The TRB1 set-up's stage chain.
inline bool ChainTrb1(_VPP_BLT_INFO_TRB1& info, _Vpp_Global_regs_TRB1* regs) {
    VPP_INTERNAL* in = info.pInternal;
    if (InitVPPGlobal_TRB1(regs, &info) || SetVPPSurfaceInfo_TRB1(regs, &info)) return false;
    SetVC1Rangemap_TRB1(regs, &info);
    SetVPPDefaultArbiter_TRB1(regs, info.bDIEnable, info.bDenoise, info.pSrcResource->Hw_Surf_Format == 120);
    SetVPPFillColor_TRB1(regs, &info);
    if (info.VppMode != VPP_MODE_BLT) {
        if (SetVPPScaling_TRB1(regs, &info)) return false;
        CalcCCSpace_TRB1(info.pSrcResource->Hw_Surf_Format, info.SrcColorSpace, in->SrcCCSpace);
        CalcCCSpace_TRB1(info.pSclDstResource->Hw_Surf_Format, info.DstColorSpace, in->DstCCSpace);
        if (in->SrcCCSpace != in->DstCCSpace || info.bYUVAdjust) SetVPPCSCHSLC_TRB1(regs, &info);
        SetVPPSharpness_TRB1(regs, &info);
    }
    if (SetVPPLineBuffer_TRB1(regs, &info) || in->SliceEdge == 0) return false;
    if (SetVPPMultiPass_TRB1(regs, &info)) return false;
    return !in->bDriverCut;
}

// The VPP command block (three register chunks, then the command word) for a register image.
inline std::vector<uint32_t> BlockTrb2(const _Vpp_Global_regs_TRB2& r) {
    std::vector<uint32_t> w;
    for (uint32_t start = 0; start < 262;) {
        uint32_t n = std::min(127u, 262u - start);
        w.push_back(0x4B000000u | (start & 0x1FF) << 15 | n);
        w.insert(w.end(), r.reg + start, r.reg + start + n);
        start += n;
    }
    w.push_back(kTrb2Command);
    return w;
}
inline std::vector<uint32_t> BlockTrb1(const _Vpp_Global_regs_TRB1& r, uint32_t command = kTrb1Command) {
    std::vector<uint32_t> w{0x4B00003Fu};
    w.insert(w.end(), r.reg, r.reg + 63);
    w.push_back(command);
    return w;
}

// A host buffer of plain bytes at a GPU address.
inline qvemu::VppHostBuffer Host(uint32_t gpu, std::vector<uint8_t>& b) {
    qvemu::VppHostBuffer h;
    h.gpuAddress = gpu;
    h.data = b.data();
    h.size = b.size();
    return h;
}

// The registers of an image as the job runner takes them.
template <typename Regs>
std::vector<uint32_t> Words(const Regs& r) {
    return std::vector<uint32_t>(r.reg, r.reg + sizeof r.reg / sizeof r.reg[0]);
}

struct Yuv {
    uint8_t y, u, v;
};
struct Rgb {
    int r, g, b;
};

inline int Clamp8(double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// Limited-range YUV to full-range RGB (bt709 selects BT.709, else BT.601).
inline Rgb ToRgb(Yuv c, bool bt709) {
    double y = 1.164 * (c.y - 16), u = c.u - 128.0, v = c.v - 128.0;
    if (bt709) return {Clamp8(y + 1.793 * v), Clamp8(y - 0.213 * u - 0.533 * v), Clamp8(y + 2.112 * u)};
    return {Clamp8(y + 1.596 * v), Clamp8(y - 0.392 * u - 0.813 * v), Clamp8(y + 2.017 * u)};
}
// Full-range RGB to limited-range YUV.
inline Yuv ToYuv(Rgb c, bool bt709) {
    double r = c.r, g = c.g, b = c.b;
    if (bt709)
        return {static_cast<uint8_t>(Clamp8(16 + 0.183 * r + 0.614 * g + 0.062 * b)),
                static_cast<uint8_t>(Clamp8(128 - 0.101 * r - 0.339 * g + 0.439 * b)),
                static_cast<uint8_t>(Clamp8(128 + 0.439 * r - 0.399 * g - 0.040 * b))};
    return {static_cast<uint8_t>(Clamp8(16 + 0.257 * r + 0.504 * g + 0.098 * b)),
            static_cast<uint8_t>(Clamp8(128 - 0.148 * r - 0.291 * g + 0.439 * b)),
            static_cast<uint8_t>(Clamp8(128 + 0.439 * r - 0.368 * g - 0.071 * b))};
}

// Host memory of one surface at a GPU address.
struct HostSurface {
    TestSurface s;
    std::vector<uint8_t> bytes;
    HostSurface(Hw_Surf_Format fmt, uint32_t w, uint32_t h, uint32_t gpu, uint32_t pitch, size_t size)
        : s(fmt, w, h, false, pitch, gpu), bytes(size, 0) {}
    qvemu::VppHostBuffer Buffer(uint32_t allocation) {
        qvemu::VppHostBuffer b;
        b.gpuAddress = s.alloc.GpuAddress;
        b.data = bytes.data();
        b.size = bytes.size();
        b.allocation = allocation;
        return b;
    }
    uint32_t pitch() const { return s.sub.Pitch; }
};

// A linear NV12 surface (pitch rounded up to 256, chroma after the luma
// rows) filled by f(x, y).
template <typename F>
std::unique_ptr<HostSurface> Nv12(uint32_t w, uint32_t h, uint32_t gpu, F f) {
    uint32_t pitch = Align(w, 256);
    auto s = std::make_unique<HostSurface>(120, w, h, gpu, pitch, size_t{pitch} * h * 3 / 2);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            Yuv c = f(x, y);
            s->bytes[size_t{y} * pitch + x] = c.y;
            if ((x & 1) == 0 && (y & 1) == 0) {
                size_t at = size_t{h + y / 2} * pitch + x;
                s->bytes[at] = c.u;
                s->bytes[at + 1] = c.v;
            }
        }
    return s;
}

// A linear surface of bpp-byte pixels, pitch rounded up to 256.
inline std::unique_ptr<HostSurface> Packed(Hw_Surf_Format fmt, uint32_t w, uint32_t h, uint32_t gpu, uint32_t bpp) {
    uint32_t pitch = Align(w * bpp, 256);
    return std::make_unique<HostSurface>(fmt, w, h, gpu, pitch, size_t{pitch} * h);
}

// A linear packed 4:2:2 surface (99 YUY2 order, 68 UYVY) filled by f(x, y);
// a pixel pair takes the chroma of its first pixel.
template <typename F>
std::unique_ptr<HostSurface> Packed422(Hw_Surf_Format fmt, uint32_t w, uint32_t h, uint32_t gpu, F f) {
    auto s = Packed(fmt, w, h, gpu, 2);
    bool uyvy = fmt == 68;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; x += 2) {
            Yuv a = f(x, y), b = f(x + 1, y);
            uint8_t* p = &s->bytes[size_t{y} * s->pitch() + 2 * x];
            uint8_t q[4] = {a.y, a.u, b.y, a.v};
            if (uyvy) q[0] = a.u, q[1] = a.y, q[2] = a.v, q[3] = b.y;
            std::memcpy(p, q, 4);
        }
    return s;
}

// Y, U, V of pixel (x, y) of a linear NV12 or packed 4:2:2 surface.
inline Yuv YuvAt(const HostSurface& s, uint32_t x, uint32_t y) {
    const std::vector<uint8_t>& b = s.bytes;
    size_t pitch = s.pitch();
    switch (s.s.res.Hw_Surf_Format) {
    case 120: {
        size_t c = (s.s.res.Height + y / 2) * pitch + (x & ~1u);
        return {b[y * pitch + x], b[c], b[c + 1]};
    }
    case 68: {
        size_t p = y * pitch + 2 * (x & ~1u);
        return {b[p + 1 + 2 * (x & 1)], b[p], b[p + 2]};
    }
    default: {
        size_t p = y * pitch + 2 * (x & ~1u);
        return {b[p + 2 * (x & 1)], b[p + 1], b[p + 3]};
    }
    }
}

inline ::testing::AssertionResult NearYuv(Yuv got, Yuv want, int tolerance = 2) {
    if (std::abs(got.y - want.y) <= tolerance && std::abs(got.u - want.u) <= tolerance &&
        std::abs(got.v - want.v) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(got.y) << "," << int(got.u) << "," << int(got.v)
                                         << ") want (" << int(want.y) << "," << int(want.u) << "," << int(want.v)
                                         << ")";
}

inline void Store32(HostSurface& s, uint32_t x, uint32_t y, uint32_t v) {
    std::memcpy(&s.bytes[size_t{y} * s.pitch() + 4 * x], &v, 4);
}

// A 32-bit RGB pixel word: format 80/81 blue in the low byte, 28/87 red.
inline uint32_t RgbWord(Hw_Surf_Format fmt, Rgb c, uint32_t alpha = 255) {
    bool blueLow = fmt == 80 || fmt == 81;
    uint32_t lo = blueLow ? c.b : c.r, hi = blueLow ? c.r : c.b;
    return alpha << 24 | hi << 16 | uint32_t(c.g) << 8 | lo;
}

inline uint32_t Load32(const HostSurface& s, uint32_t x, uint32_t y) {
    uint32_t v;
    std::memcpy(&v, &s.bytes[size_t{y} * s.pitch() + 4 * x], 4);
    return v;
}

// RGB of a 32-bit pixel: format 80/81 blue in the low byte, 28/87 red.
inline Rgb RgbAt(const HostSurface& s, uint32_t x, uint32_t y) {
    uint32_t v = Load32(s, x, y);
    int lo = v & 0xFF, mid = (v >> 8) & 0xFF, hi = (v >> 16) & 0xFF;
    bool blueLow = s.s.res.Hw_Surf_Format == 80 || s.s.res.Hw_Surf_Format == 81;
    return blueLow ? Rgb{hi, mid, lo} : Rgb{lo, mid, hi};
}

inline ::testing::AssertionResult Near(Rgb got, Rgb want, int tolerance = 2) {
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want ("
                                         << want.r << "," << want.g << "," << want.b << ")";
}

}  // namespace vppemu
