// BLT mode (`gb_blt_mode` 1): the clip window copied into the destination
// rectangle, or the destination rectangle filled (`gb_fixcolor_mode`).
// NV12 samples pass the VC-1 range map on the way.
//
// Copies: equal formats copy pixels (NV12 both planes; an alpha channel is
// the source's with `gb_src_en_alpha`, else `gb_mob_fixalpha`); NV12 into
// packed 4:2:2 repeats each chroma row for two lines; `gb_blt_simple` copies
// raw elements of the source code's size (2 bytes for code 1, 4 for code 2)
// row by row through the pitches, whatever the destination code, so byte
// views and byte runs arrive byte for byte. Fills write `gb_fixcolor_value`
// in the destination's byte order: 4-byte formats the word as stored, 2-byte
// formats one word per pixel pair (the low half at even columns), NV12 Y
// from bits 16-23 and U, V from bits 8-15 and 0-7. A rotation code is
// carried out for the half turn (code 2) of one-plane 4-byte formats, the
// clip window's pixels in reverse order on both axes; any other rotation
// in BLT mode is not.
#include <algorithm>
#include <cstring>

#include "vpp_engine.h"
#include "vpp_pixels.h"
#include "vpp_planes.h"

namespace qvemu {
namespace vpp {
namespace {

// Element bytes of a raw copy, by the source code.
uint32_t SimpleElementBytes(ChipGen gen, uint32_t code) {
    Pix p = PixOf(gen, code, false);
    if (p == Pix::Nv12 || p == Pix::None)
        return 0;
    return ElementBytes(p);
}

// Byte b (0-3) of packed 4:2:2 pair k in row y.
uint8_t* PairByte(const Placed& s, uint32_t k, uint32_t y, uint32_t b) {
    return s.Element(2 * k + b / 2, y) + (b & 1);
}

// Runs of at least this many bytes move with the string move.
constexpr size_t kStringMoveBytes = 256;
// Copies of rows with gaps move row by row with the string move up to this
// many bytes; larger ones, whose rows mostly come from memory rather than
// the last-level cache, run faster with memmove per row.
constexpr size_t kStringRowsBytes = size_t{4} << 20;

// n bytes from s to d, as memmove moves them; `string` lets a run apart from
// its source take the string move.
void MoveRun(uint8_t* d, const uint8_t* s, size_t n, bool string) {
#if defined(__x86_64__) || defined(__i386__)
    if (string && n >= kStringMoveBytes && (d + n <= s || s + n <= d)) {
        // The string move writes whole destination lines without reading
        // them first; glibc's memmove takes a vector loop for rows of a few
        // kilobytes, whose stores fetch every destination line before they
        // write it (a third more time on a 1080p NV12 copy).
        __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
        return;
    }
#endif
    (void)string;
    std::memmove(d, s, n);
}

// `rows` rows of n bytes, `sp` apart from s and `dp` apart from d, the top
// row first, each moved as memmove moves it; rows that follow one another
// without a gap on both sides, with the whole block apart from its source,
// move as one run.
void CopyRows(uint8_t* d, uint64_t dp, const uint8_t* s, uint64_t sp, size_t n, uint32_t rows) {
    const size_t block = n * rows;
    if (rows > 1 && dp == n && sp == n && (d + block <= s || s + block <= d)) {
        MoveRun(d, s, block, true);
        return;
    }
    const bool string = block <= kStringRowsBytes;
    for (uint32_t y = 0; y < rows; ++y)
        MoveRun(d + y * dp, s + y * sp, n, string);
}

void CopyRaw(const Placed& src, const Placed& dst, const JobFields& f, uint32_t w, uint32_t h) {
    size_t n = size_t{w} * src.elementBytes();
    if (src.linear() && dst.linear()) {
        CopyRows(dst.Element(f.dstX, f.dstY), dst.pitch(), src.Element(f.clLeft, f.clTop), src.pitch(), n, h);
        return;
    }
    for (uint32_t y = 0; y < h; ++y)
        std::memmove(dst.Element(f.dstX, f.dstY + y), src.Element(f.clLeft, f.clTop + y), n);
}

// NV12 with VC-1 range mapping: every sample through the range map.
void CopyMapped(const Placed& src, const Placed& dst, const JobFields& f, uint32_t w, uint32_t h) {
    uint8_t ly[256], luv[256];
    RangeLut(f.srcRange.yOn, f.srcRange.y, ly);
    RangeLut(f.srcRange.uvOn, f.srcRange.uv, luv);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            *dst.Element(f.dstX + x, f.dstY + y) = ly[*src.Element(f.clLeft + x, f.clTop + y)];
    uint32_t pairs = ((f.clLeft + w - 1) >> 1) - (f.clLeft >> 1) + 1;
    uint32_t rows = ((f.clTop + h - 1) >> 1) - (f.clTop >> 1) + 1;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t j = 0; j < pairs; ++j) {
            uint32_t sj = (f.clLeft >> 1) + j, sr = (f.clTop >> 1) + r;
            uint32_t dj = (f.dstX >> 1) + j, dr = (f.dstY >> 1) + r;
            *dst.ChromaU(dj, dr) = luv[*src.ChromaU(sj, sr)];
            *dst.ChromaV(dj, dr) = luv[*src.ChromaV(sj, sr)];
        }
}

// Whether a BLT copy carries out the rotation code: the half turn (code 2)
// of a one-plane format of 4-byte elements, pixel for pixel.
bool TurnsInBlt(const JobFields& f) {
    return f.rotation == 2 && !f.simple && !f.fillMode && f.src.pix == f.dst.pix && f.src.pix != Pix::Nv12 &&
           f.src.pix != Pix::P010 && ElementBytes(f.src.pix) == 4;
}

void CopyPixels(const Placed& src, const Placed& dst, const JobFields& f, uint32_t w, uint32_t h) {
    Pix pix = f.src.pix;
    if (pix == Pix::Nv12 && f.srcRange.Any())
        return CopyMapped(src, dst, f, w, h);
    bool keepAlpha = f.srcAlpha || !HasAlpha(pix);
    uint32_t bytes = src.elementBytes();
    const bool turn = f.rotation == 2;  // the half turn: the window's last pixel first
    bool rows = keepAlpha && src.linear() && dst.linear() && !turn;
    if (rows)
        CopyRows(dst.Element(f.dstX, f.dstY), dst.pitch(), src.Element(f.clLeft, f.clTop), src.pitch(),
                 size_t{w} * bytes, h);
    for (uint32_t y = 0; !rows && y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* s = turn ? src.Element(f.clLeft + w - 1 - x, f.clTop + h - 1 - y)
                                    : src.Element(f.clLeft + x, f.clTop + y);
            uint8_t* d = dst.Element(f.dstX + x, f.dstY + y);
            if (keepAlpha || pix == Pix::Ayuv) {
                std::memmove(d, s, bytes);
                if (!keepAlpha)
                    d[3] = static_cast<uint8_t>(f.fixAlpha);  // AYUV's alpha byte
                continue;
            }
            Px p = ReadRgb(pix, s);
            p.a = static_cast<uint8_t>(f.fixAlpha);
            WriteRgb(pix, d, p);
        }
    if (pix != Pix::Nv12 && pix != Pix::P010)
        return;
    size_t sample = pix == Pix::P010 ? 2 : 1;
    uint32_t pairs = ((f.clLeft + w - 1) >> 1) - (f.clLeft >> 1) + 1;
    uint32_t chromaRows = ((f.clTop + h - 1) >> 1) - (f.clTop >> 1) + 1;
    if (src.linear() && dst.linear()) {
        // Linear chroma rows hold their U, V pairs one after another.
        CopyRows(dst.ChromaU(f.dstX >> 1, f.dstY >> 1), dst.pitch(), src.ChromaU(f.clLeft >> 1, f.clTop >> 1),
                 src.pitch(), size_t{pairs} * 2 * sample, chromaRows);
        return;
    }
    for (uint32_t r = 0; r < chromaRows; ++r)
        for (uint32_t j = 0; j < pairs; ++j) {
            uint32_t sj = (f.clLeft >> 1) + j, sr = (f.clTop >> 1) + r;
            uint32_t dj = (f.dstX >> 1) + j, dr = (f.dstY >> 1) + r;
            std::memcpy(dst.ChromaU(dj, dr), src.ChromaU(sj, sr), sample);
            std::memcpy(dst.ChromaV(dj, dr), src.ChromaV(sj, sr), sample);
        }
}

void Nv12To422(const Placed& src, const Placed& dst, const JobFields& f, uint32_t w, uint32_t h) {
    PairOrder o = OrderOf(f.dst.pix);
    uint8_t ly[256], luv[256];
    RangeLut(f.srcRange.yOn, f.srcRange.y, ly);
    RangeLut(f.srcRange.uvOn, f.srcRange.uv, luv);
    for (uint32_t y = 0; y < h; ++y) {
        uint32_t sy = f.clTop + y, dy = f.dstY + y;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t sx = f.clLeft + x, dx = f.dstX + x;
            uint32_t k = dx >> 1;
            *PairByte(dst, k, dy, (dx & 1) ? o.y1 : o.y0) = ly[*src.Element(sx, sy)];
            *PairByte(dst, k, dy, o.u) = luv[*src.ChromaU(sx >> 1, sy >> 1)];
            *PairByte(dst, k, dy, o.v) = luv[*src.ChromaV(sx >> 1, sy >> 1)];
        }
    }
}

// n bytes at d, the 4-byte word's bytes over and over from its first byte
// (little-endian; a last part word its first bytes): a memset where the
// bytes agree. x86 stores the run with the string store, which writes whole
// cache lines without reading them first, as memset does for large runs.
void FillRun(uint8_t* d, size_t n, uint32_t word) {
    if (word == 0x01010101u * (word & 0xFF)) {
        std::memset(d, static_cast<int>(word & 0xFF), n);
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    uint8_t* at = d;
    size_t count = n / 4;
    __asm__ volatile("rep stosl" : "+D"(at), "+c"(count) : "a"(word) : "memory");
#else
    for (size_t i = 0; i + 4 <= n; i += 4)
        Store32(d + i, word);
#endif
    std::memcpy(d + n / 4 * 4, &word, n % 4);
}

// `rows` rows of n bytes `pitch` apart from d, each run as FillRun does;
// rows that follow one another without a gap are one run.
void FillRows(uint8_t* d, uint64_t pitch, size_t n, uint32_t rows, uint32_t word) {
    if (n == pitch && pitch % 4 == 0) {
        n *= rows;
        rows = 1;
    }
    for (uint32_t y = 0; y < rows; ++y)
        FillRun(d + y * pitch, n, word);
}

}  // namespace

void RecordSurface(const SurfaceFields& f, const Memory& memory, VppSurfaceRecord* out) {
    out->address = f.address;
    out->code = f.code;
    out->width = f.width;
    out->height = f.height;
    out->pitch = f.pitch;
    out->tiled = f.tiled;
    if (const Region* r = memory.Find(f.address)) {
        out->allocation = r->allocation;
        out->offset = f.address - r->address;
    }
}

VppReason BltCopy(const JobFields& f, const Memory& memory, bool draw, VppJob* job) {
    if (f.rotation && !TurnsInBlt(f))
        return VppReason::Rotation;
    if (f.clRight < f.clLeft || f.clBottom < f.clTop)
        return VppReason::Geometry;
    uint32_t w = std::min(f.dstW, f.clRight - f.clLeft + 1);
    uint32_t h = std::min(f.dstH, f.clBottom - f.clTop + 1);
    uint32_t raw = 0;
    if (f.simple) {
        raw = SimpleElementBytes(f.gen, f.src.code);
        if (raw == 0)
            return VppReason::Format;
    } else if (f.src.pix == Pix::None || f.dst.pix == Pix::None) {
        return VppReason::Format;
    } else if (f.src.pix != f.dst.pix && !(f.src.pix == Pix::Nv12 && (f.dst.pix == Pix::Yuy2 || f.dst.pix == Pix::Uyvy))) {
        return VppReason::FormatPair;
    }
    Placed src, dst;
    VppReason why = src.Place(memory, f.src, f.clLeft, f.clTop, w, h, true, raw);
    if (why == VppReason::None)
        why = dst.Place(memory, f.dst, f.dstX, f.dstY, w, h, false, raw);
    if (why != VppReason::None)
        return why;
    if (!draw)
        return VppReason::Disabled;
    if (f.simple)
        CopyRaw(src, dst, f, w, h);
    else if (f.src.pix == f.dst.pix)
        CopyPixels(src, dst, f, w, h);
    else
        Nv12To422(src, dst, f, w, h);
    job->pixelsWritten = uint64_t{w} * h;
    return VppReason::None;
}

VppReason BltFill(const JobFields& f, const Memory& memory, bool draw, VppJob* job) {
    Pix pix = f.dst.pix;
    if (pix == Pix::None || pix == Pix::P010)
        return VppReason::Format;  // no set-up fills P010: its fill word's form is open
    Placed dst;
    VppReason why = dst.Place(memory, f.dst, f.dstX, f.dstY, f.dstW, f.dstH, false);
    if (why != VppReason::None)
        return why;
    if (!draw)
        return VppReason::Disabled;
    uint32_t v = f.fillValue;
    uint32_t bytes = dst.elementBytes();
    bool nv12 = pix == Pix::Nv12;
    bool rows = dst.linear() && (bytes == 4 || bytes == 2 || nv12);
    if (rows) {
        // Rows of the fill's bytes: NV12 luma one byte, 4-byte formats the
        // word, 2-byte formats the word per pixel pair (its low half at even
        // columns, so that a row from an odd column starts with the high half).
        uint32_t word = nv12 ? 0x01010101u * ((v >> 16) & 0xFF) : v;
        if (bytes == 2 && (f.dstX & 1))
            word = word >> 16 | word << 16;
        FillRows(dst.Element(f.dstX, f.dstY), dst.pitch(), size_t{f.dstW} * (nv12 ? 1 : bytes), f.dstH, word);
    }
    for (uint32_t y = f.dstY; !rows && y < f.dstY + f.dstH; ++y)
        for (uint32_t x = f.dstX; x < f.dstX + f.dstW; ++x) {
            uint8_t* d = dst.Element(x, y);
            if (nv12)
                *d = static_cast<uint8_t>(v >> 16);
            else if (bytes == 2)
                Store16(d, static_cast<uint16_t>((x & 1) ? v >> 16 : v));
            else
                Store32(d, v);
        }
    job->pixelsWritten = uint64_t{f.dstW} * f.dstH;
    if (!nv12)
        return VppReason::None;
    uint32_t j0 = f.dstX >> 1, j1 = (f.dstX + f.dstW - 1) >> 1;
    uint32_t r0 = f.dstY >> 1, r1 = (f.dstY + f.dstH - 1) >> 1;
    if (dst.linear()) {
        // Linear chroma rows hold their U, V pairs one after another.
        uint32_t uv = (v >> 8 & 0xFF) | (v & 0xFF) << 8;
        FillRows(dst.ChromaU(j0, r0), dst.pitch(), size_t{j1 - j0 + 1} * 2, r1 - r0 + 1, uv * 0x10001u);
        return VppReason::None;
    }
    for (uint32_t r = r0; r <= r1; ++r)
        for (uint32_t j = j0; j <= j1; ++j) {
            *dst.ChromaU(j, r) = static_cast<uint8_t>(v >> 8);
            *dst.ChromaV(j, r) = static_cast<uint8_t>(v);
        }
    return VppReason::None;
}

}  // namespace vpp
}  // namespace qvemu
