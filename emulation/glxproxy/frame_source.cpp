/*
 * Turns a published descriptor and the mapped memory it names into pixel words.
 * LoadFrameDescriptor fills a FrameDescriptor, MappedFrame::Map uses it to map the allocation, and
 * ReadFrame takes both the descriptor and the mapped bytes. ReadFrame checks the layout and builds
 * one FramePlane per sample plane, then hands them to the reader for that memory layout. The
 * readers touch memory only at offsets FramePlane::Each hands out, so the bounds check lives there
 * and its false result becomes PastAllocation.
 */
#include "frame_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "frame_pixels.h"
#include "frame_plane.h"
#include "tiled_address.h"

namespace glxproxy {
namespace {

namespace tiling = qvemu::tiling;

// mmap accepts file offsets only in whole pages, so Map refuses a descriptor whose offset is not a
// multiple of this.
constexpr uint64_t kPage = 4096;
// Luma bytes across one tile. frame_plane.cpp walks NV12 tiles with its own constant of the same
// value, so the two must change together.
constexpr uint32_t kNv12TileColumns = 128;

// How the formats lie in memory.
enum class Kind {
    None,
    Rgb32,      // one plane of 32-bit elements (the RGB formats, AYUV)
    Packed422,  // one plane of 16-bit elements: Y and, by pair, U or V
    Nv12,       // 8-bit luma plane, then rows of U V byte pairs
    P010,       // 16-bit luma plane (top 10 bits), then rows of U V pairs of 16 bits; linear only
};

// Each format listed as Rgb32 also needs its case in ReadRgb32, whose default converts as AYUV.
Kind KindOf(uint32_t format)
{
    switch (format) {
    case kFormatR10G10B10A2:
    case kFormatR8G8B8A8:
    case kFormatB8G8R8A8:
    case kFormatB8G8R8X8:
    case kFormatA2R10G10B10:
    case kFormatAyuv:
        return Kind::Rgb32;
    case kFormatYuy2:
    case kFormatYuy2Video:
    case kFormatUyvy:
        return Kind::Packed422;
    case kFormatNv12:
        return Kind::Nv12;
    case kFormatP010:
        return Kind::P010;
    default:
        return Kind::None;
    }
}

FrameFault ReadRgb32(uint32_t format, const FramePlane& plane, const uint8_t* m, uint64_t size, uint32_t width,
                     uint32_t height, uint32_t* out)
{
    // One walk per format, each with its conversion inlined.
    auto each = [&](auto convert) {
        bool inside = plane.Each(width, height, size, [&](uint32_t x, uint32_t y, uint64_t at) {
            out[size_t{y} * width + x] = convert(m + at);
        });
        return inside ? FrameFault::Shown : FrameFault::PastAllocation;
    };
    switch (format) {
    case kFormatB8G8R8A8:
    case kFormatB8G8R8X8: return each([](const uint8_t* p) { return pixels::FromBgra(p); });
    case kFormatR8G8B8A8: return each([](const uint8_t* p) { return pixels::FromRgba(p); });
    case kFormatA2R10G10B10: return each([](const uint8_t* p) { return pixels::FromA2R10G10B10(p); });
    case kFormatR10G10B10A2: return each([](const uint8_t* p) { return pixels::FromR10G10B10A2(p); });
    default: return each([](const uint8_t* p) { return pixels::FromAyuv(p); });
    }
}

// A pixel pair of 16-bit elements: YUY2 holds Y0 U and Y1 V, UYVY U Y0 and
// V Y1. The elements are gathered first (the walk's order is the tiles'),
// then converted pair by pair; an odd last pixel still takes its pair's
// chroma.
FrameFault ReadPacked422(uint32_t format, const FramePlane& plane, const uint8_t* m, uint64_t size, uint32_t width,
                         uint32_t height, uint32_t* out)
{
    // Rounded up to even so that the last pixel of an odd row has its pair's second element: width
    // 5 reads 6 columns. Without it, row[x + 1] below would run into the next row, or past the
    // buffer on the last one.
    const uint32_t columns = (width + 1) & ~1u;
    std::vector<uint16_t> elements(size_t{columns} * height);
    if (!plane.Each(columns, height, size, [&](uint32_t x, uint32_t y, uint64_t at) {
            elements[size_t{y} * columns + x] = uint16_t(m[at] | m[at + 1] << 8);
        }))
        return FrameFault::PastAllocation;
    // Elements are assembled low byte first, so YUY2 has luma in bits 0-7 and chroma in bits 8-15,
    // and UYVY the reverse. The two shifts therefore always add up to 8.
    const uint32_t lumaShift = format == kFormatUyvy ? 8 : 0, chromaShift = 8 - lumaShift;
    // Built on the first call and shared by later ones; its tables are never written afterwards.
    static const pixels::YuvMatrix matrix;
    for (uint32_t y = 0; y < height; ++y) {
        const uint16_t* row = &elements[size_t{y} * columns];
        uint32_t* px = out + size_t{y} * width;
        for (uint32_t x = 0; x < width; x += 2) {
            auto c = matrix.Terms(row[x] >> chromaShift & 0xFF, row[x + 1] >> chromaShift & 0xFF);
            px[x] = matrix.Rgb(row[x] >> lumaShift & 0xFF, c);
            if (x + 1 < width)
                px[x + 1] = matrix.Rgb(row[x + 1] >> lumaShift & 0xFF, c);
        }
    }
    return FrameFault::Shown;
}

// 4:2:0 through three planes: luma samples into the words first, the chroma
// pairs of (width + 1) / 2 columns and (height + 1) / 2 rows apart, then the
// conversion. `high` takes the high byte of 16-bit samples (P010).
FrameFault ReadPlanar(const FramePlane& luma, const FramePlane& u, const FramePlane& v, bool high, const uint8_t* m,
                      uint64_t size, uint32_t width, uint32_t height, uint32_t* out)
{
    // Samples are little-endian, so the byte at offset 1 holds the top 8 bits. A 10-bit luma of
    // 940 is stored as 0xEB00 and read as 0xEB, which is 235.
    const uint32_t step = high ? 1 : 0;
    // Rounded up so an odd last column or row still has chroma: a 5 x 3 rectangle takes 3 pairs in
    // each of 2 chroma rows.
    const uint32_t pairs = (width + 1) / 2, chromaRows = (height + 1) / 2;
    std::vector<uint8_t> us(size_t{pairs} * chromaRows), vs(us.size());
    bool inside = luma.Each(width, height, size, [&](uint32_t x, uint32_t y, uint64_t at) {
        out[size_t{y} * width + x] = m[at + step];
    });
    // The && skips the remaining walks once a plane has failed.
    inside = inside && u.Each(pairs, chromaRows, size, [&](uint32_t x, uint32_t y, uint64_t at) {
        us[size_t{y} * pairs + x] = m[at + step];
    });
    inside = inside && v.Each(pairs, chromaRows, size, [&](uint32_t x, uint32_t y, uint64_t at) {
        vs[size_t{y} * pairs + x] = m[at + step];
    });
    if (!inside)
        return FrameFault::PastAllocation;
    static const pixels::YuvMatrix matrix;
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t* row = out + size_t{y} * width;
        // Two luma rows share one chroma row: rows 0 and 1 use chroma row 0, rows 2 and 3 use row
        // 1.
        const uint8_t* ur = &us[size_t{y / 2} * pairs];
        const uint8_t* vr = &vs[size_t{y / 2} * pairs];
        for (uint32_t x = 0; x < width; x += 2) {
            auto c = matrix.Terms(ur[x / 2], vr[x / 2]);
            // The word still holds the raw luma sample here and is replaced by its colour, so each
            // word must be converted exactly once.
            row[x] = matrix.Rgb(row[x], c);
            if (x + 1 < width)
                row[x + 1] = matrix.Rgb(row[x + 1], c);
        }
    }
    return FrameFault::Shown;
}

}  // namespace

const char* FrameFaultName(FrameFault fault)
{
    switch (fault) {
    case FrameFault::Shown: return "shown";
    case FrameFault::UnknownHandle: return "unknown-handle";
    case FrameFault::EmptyRect: return "empty-rect";
    case FrameFault::Unmappable: return "unmappable";
    case FrameFault::PastAllocation: return "past-allocation";
    case FrameFault::Format: return "format";
    case FrameFault::Window: return "window";
    }
    // Reached only by a value outside the enumeration. With no default label in the switch, a
    // compiler can warn when a new fault lacks a name.
    return "?";
}

bool ParseFrameDescriptor(const std::string& text, FrameDescriptor* out)
{
    // Filled locally and copied out at the end, so a rejected line leaves *out untouched.
    FrameDescriptor d;
    unsigned long long offset = 0, size = 0;
    unsigned tiled = 0;
    if (sscanf(text.c_str(), "%d %d %llu %llu %" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32 " %u",
               &d.pid, &d.fd, &offset, &size, &d.format, &d.width, &d.height, &d.pitch, &d.bitsPerElement,
               &tiled) != 10)
        return false;
    // A line with all ten fields is still refused when its process or descriptor number cannot be
    // real, or when the tiled flag is neither 0 nor 1.
    if (d.pid <= 0 || d.fd < 0 || tiled > 1)
        return false;
    d.offset = offset;
    d.size = size;
    d.tiled = tiled == 1;
    *out = d;
    return true;
}

bool LoadFrameDescriptor(const std::string& dir, uint32_t handle, FrameDescriptor* out)
{
    // Handle 0 is never looked up, and an empty folder name would otherwise turn the path into one
    // at the file system root.
    if (dir.empty() || handle == 0)
        return false;
    std::string path = dir + "/alloc-" + std::to_string(handle);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Zeroed and read one byte short of its size, so the text is terminated whatever the file
    // holds.
    char text[256] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 && ParseFrameDescriptor(text, out);
}

// The words are usable only after Shown. After PastAllocation the vector can hold a mix of
// converted pixels, earlier contents and, for planar formats, bare luma samples.
FrameFault ReadFrame(const FrameDescriptor& frame, const uint8_t* memory, uint64_t size, uint32_t width,
                     uint32_t height, std::vector<uint32_t>* pixels)
{
    if (width == 0 || height == 0)
        return FrameFault::EmptyRect;
    Kind kind = KindOf(frame.format);
    if (kind == Kind::None || (kind == Kind::P010 && frame.tiled))
        return FrameFault::Format;
    // For the planar formats this is the size of a luma sample; a chroma pair takes twice as much.
    const uint32_t elementBytes = kind == Kind::Rgb32 ? 4 : kind == Kind::Packed422 || kind == Kind::P010 ? 2 : 1;
    const uint32_t rowElements = kind == Kind::Packed422 ? (width + 1) & ~1u : width;
    // A descriptor pitch of 0 means tightly packed rows.
    const uint64_t pitch = frame.pitch ? frame.pitch : uint64_t{frame.width} * elementBytes;
    bool planar = kind == Kind::Nv12 || kind == Kind::P010;
    // The chroma rows follow the frame's luma rows: the rectangle must not
    // reach below them.
    if (pitch < uint64_t{rowElements} * elementBytes || (planar && height > frame.height))
        return FrameFault::Format;
    pixels->resize(size_t{width} * height);  // every word is written when the frame is shown
    if (!planar) {
        FramePlane plane = FramePlane::Linear(0, pitch, elementBytes);
        if (frame.tiled) {
            tiling::Tiles2D tiles;
            tiles.layout.bitsPerElement = elementBytes * 8;
            tiling::TileSize t;
            if (!tiling::TileSizeFor(tiles.layout.bitsPerElement, 0, &t))
                return FrameFault::Format;
            // A partial tile at the end of the pitch is dropped by the division, so the check
            // below compares the width with whole tiles only.
            tiles.tilesPerRow = uint32_t(pitch / (uint64_t{t.width} * elementBytes));
            plane = FramePlane::Tiles(tiles);
            if (!plane.valid() || uint64_t{tiles.tilesPerRow} * t.width < rowElements)
                return FrameFault::Format;
        }
        if (kind == Kind::Rgb32)
            return ReadRgb32(frame.format, plane, memory, size, width, height, pixels->data());
        return ReadPacked422(frame.format, plane, memory, size, width, height, pixels->data());
    }
    if (!frame.tiled) {
        // Chroma starts after the frame's full height, not the rectangle's. For NV12 of 1920 x
        // 1080 with pitch 1920 that is byte 2073600, with U at even and V at odd bytes from there.
        uint64_t chroma = uint64_t{frame.height} * pitch;
        return ReadPlanar(FramePlane::Linear(0, pitch, elementBytes),
                          FramePlane::Linear(chroma, pitch, 2 * elementBytes),
                          FramePlane::Linear(chroma + elementBytes, pitch, 2 * elementBytes), kind == Kind::P010,
                          memory, size, width, height, pixels->data());
    }
    tiling::Nv12Tiles tiles;
    // A pitch of 1920 gives 15 tiles, which cover exactly 1920 columns; a pitch of 200 gives one
    // tile, so any width above 128 is refused.
    tiles.tilesPerRow = uint32_t(pitch / kNv12TileColumns);
    tiles.alignedHeight = tiling::Nv12ChromaRow0(frame.height);
    FramePlane luma = FramePlane::Nv12Luma(tiles);
    if (!luma.valid() || uint64_t{tiles.tilesPerRow} * kNv12TileColumns < width)
        return FrameFault::Format;
    // Only the luma plane's validity is tested above; an invalid chroma plane would make Each
    // return false and come back as PastAllocation.
    return ReadPlanar(luma, FramePlane::Nv12Chroma(tiles, false), FramePlane::Nv12Chroma(tiles, true), false, memory,
                      size, width, height, pixels->data());
}

MappedFrame::~MappedFrame()
{
    if (data_)
        munmap(data_, size_);
}

// Meant for one successful call per object, since the destructor unmaps only the mapping data_
// holds. The size test subtracts the offset from the file size after checking that it fits, so a
// huge claimed size cannot wrap: offset 8192 with size 16384 needs an object of at least 24576
// bytes.
FrameFault MappedFrame::Map(const FrameDescriptor& frame)
{
    // mmap rejects a zero length, so an empty allocation is turned away before anything is opened.
    if (frame.size == 0 || frame.offset % kPage != 0)
        return FrameFault::Unmappable;
    std::string path = "/proc/" + std::to_string(frame.pid) + "/fd/" + std::to_string(frame.fd);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FrameFault::Unmappable;
    struct stat st;
    // The memory object must hold the whole allocation: a mapping past its
    // end would fault on reading.
    if (fstat(fd, &st) != 0 || st.st_size < 0 || frame.offset > uint64_t(st.st_size) ||
        frame.size > uint64_t(st.st_size) - frame.offset) {
        close(fd);
        return FrameFault::Unmappable;
    }
    // Populated at once: the whole frame is read right after.
    void* p = mmap(nullptr, frame.size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, off_t(frame.offset));
    // The mapping keeps its own reference to the memory object, so the descriptor is not needed
    // any more.
    close(fd);
    if (p == MAP_FAILED)
        return FrameFault::Unmappable;
    // Set only on success; after a failure data_ stays as it was and the destructor has nothing
    // new to unmap.
    data_ = static_cast<uint8_t*>(p);
    size_ = frame.size;
    return FrameFault::Shown;
}

}  // namespace glxproxy
