// The progressive path's working pictures and its stages (vpp_read.cpp,
// vpp_scale.cpp, vpp_colour.cpp, vpp_output.cpp; vpp_progressive.cpp runs
// them in order). Samples are 8-bit code units throughout; a 4:2:2 or 4:2:0
// picture keeps its chroma planes at their own resolution until the scaler
// brings them to the destination's.
#pragma once

#include <cstdint>
#include <vector>

#include "vpp_fields.h"
#include "vpp_simd.h"
#include "vpp_surface.h"

namespace qvemu {
namespace vpp {

struct Plane {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> v;
    // One spare sample after the last row: the scaler's row loop reads the
    // sample after a row's last one (with weight 0).
    void Alloc(uint32_t width, uint32_t height) {
        w = width;
        h = height;
        v.assign(size_t{width} * height + 1, 0);
    }
    size_t Size() const { return size_t{w} * h; }
    uint8_t* Row(uint32_t y) { return v.data() + size_t{y} * w; }
    const uint8_t* Row(uint32_t y) const { return v.data() + size_t{y} * w; }
    uint8_t At(uint32_t x, uint32_t y) const { return v[size_t{y} * w + x]; }
};

// The clip window in planes: 0-2 the channels (Y U V or R G B), 3 alpha
// (when read); the chroma planes of 4:2:2 and 4:2:0 at half width (and
// height). oddX/oddY: the window's first column/row is odd (where its first
// chroma sample sits).
struct Planes {
    Plane p[4];
    bool subX = false, subY = false, alpha = false;
    uint32_t oddX = 0, oddY = 0;
    uint32_t top = 0;  // the window's first row in the surface
};

// VC-1 range mapping of 8-bit samples: 128 + ((s - 128) x (R + 9) + 4) / 8
// (rounded down), clamped; the identity when off.
void RangeLut(bool on, uint32_t r, uint8_t lut[256]);

// Reads the clip window of a placed surface, with VC-1 range mapping.
void ReadWindow(const JobFields& f, const SurfaceFields& s, const Placed& at, const RangeMap& range, Planes* out);

// Deinterlacing of a read window: the field of `bottom` parity (rows of
// odd absolute row number) is kept and the other rows are made from it (bob),
// or, motion-adaptive with a reference window, taken from the frame where it
// differs from the reference by at most the threshold (weave).
void DeinterlaceField(const Deinterlace& di, bool bottom, const Planes* reference, Planes* window);

// DS24: each output sample the rounded average of the 2^dx x 2^dy input
// samples it covers (fewer at the right and bottom edges).
void Ds24(Plane* p, uint32_t dx, uint32_t dy);

// Brings subsampled chroma to the luma resolution (each sample repeated) and
// turns the window by the rotation code (1: 90, 2: 180, 3: 270 degrees
// clockwise).
void Rotate(uint32_t rotation, Planes* planes);

// The scaler: row y of the destination-sized picture, per channel, from the
// planes (bilinear between the taps of each direction, chroma brought to
// the luma positions).
class Scaler {
public:
    Scaler(const JobFields& f, const Planes& planes, uint32_t width, uint32_t height);
    // Writes width samples of each channel of output row y (alpha only when
    // the planes have it).
    void Row(uint32_t y, uint8_t* c0, uint8_t* c1, uint8_t* c2, uint8_t* a);
    // The horizontally scaled rows (7 fraction bits) that channel `plane`
    // of output row y blends, and their vertical weights; Row's result is
    // (a wa + b wb + 2^14) >> 15 of them. Valid until the next call for the
    // plane.
    simd::RowPair Rows(int plane, uint32_t y);

private:
    struct Tap {
        uint32_t i0 = 0, i1 = 0;
        uint32_t w = 0;  // weight of i1, 8 fraction bits
    };
    struct Cache {
        int32_t row[2] = {-1, -1};
        std::vector<uint16_t> data[2];
    };
    static Tap Clamped(double pos, uint32_t size);
    void Taps(uint32_t mode, uint32_t ratio, uint32_t n, uint32_t size, uint32_t csize, bool sub, uint32_t d,
              uint32_t odd, std::vector<Tap>* luma, std::vector<Tap>* chroma);
    const uint16_t* Horizontal(int plane, uint32_t row);
    void Vertical(int plane, const Tap& t, uint8_t* out);

    const Planes& planes_;
    uint32_t width_;
    std::vector<Tap> lx_, cx_, ly_, cy_;
    // The horizontal taps apart, for the row loop: first sample and the
    // weights of it and of the next sample (256 - w, w; the next one read
    // with weight 0 at a row's end). `identity`: every tap sits on sample
    // first + x, so that a row on a source row is that row as it stands.
    struct Flat {
        std::vector<uint32_t> at;
        std::vector<int16_t> w;
        bool identity = false;
        uint32_t first = 0;
    } flat_[2];  // luma, chroma
    Cache cache_[4];
};

// The colour stages of one output row, in place: the conversion units
// (TRB2 front, HSLC, back; TRB1 its unit, HSLC), then the output range clamp.
void ColourRow(const JobFields& f, uint32_t n, uint8_t* c0, uint8_t* c1, uint8_t* c2);

// One output row of four channels.
struct RowPixels {
    std::vector<uint8_t> c[4];
    void Alloc(uint32_t n) {
        for (auto& v : c)
            v.assign(n, 0);
    }
};

// Writes the picture row by row into a placed destination at (x0, y0);
// 4:2:0 and 4:2:2 destinations average the chroma of their pixels. With
// blending the row is first blended over what the destination holds.
class Output {
public:
    Output(const JobFields& f, const Placed& d, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h);
    // Row y of the picture; channel 3 holds the source's alpha (the fixed
    // alpha when it has none). Rows come in order.
    void Put(uint32_t y, RowPixels& row);

private:
    void ReadBack(uint32_t y, RowPixels* out) const;
    void Blend(uint32_t y, RowPixels& row);
    void WriteLuma(uint32_t y, const RowPixels& row);
    void WriteChroma(uint32_t chromaRow);

    const JobFields& f_;
    const Placed& d_;
    uint32_t x0_, y0_, w_, h_;
    RowPixels back_;
    std::vector<uint8_t> plane_;  // the plane alpha, one per pixel
    // 4:2:0: the chroma sums of the pending chroma row.
    std::vector<uint32_t> sumU_, sumV_, count_;
};

}  // namespace vpp
}  // namespace qvemu
