#include "frame_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "tiled_address.h"

namespace glxproxy {
namespace {

constexpr uint32_t kElementBytes = 4;
constexpr uint32_t kTileRowBytes = 256;  // 64 elements of 4 bytes per tile row
constexpr uint64_t kPage = 4096;

uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint32_t Ten(uint32_t v) { return (v & 0x3FF) >> 2; }

// 0x00RRGGBB of one element, or false for a format not shown.
bool ToRgb(uint32_t format, const uint8_t* p, uint32_t* rgb)
{
    switch (format) {
    case kFormatB8G8R8A8:
    case kFormatB8G8R8X8:
        *rgb = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        return true;
    case kFormatR8G8B8A8:
        *rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        return true;
    case kFormatA2R10G10B10: {
        uint32_t w = Word(p);
        *rgb = Ten(w >> 20) << 16 | Ten(w >> 10) << 8 | Ten(w);
        return true;
    }
    case kFormatR10G10B10A2: {
        uint32_t w = Word(p);
        *rgb = Ten(w) << 16 | Ten(w >> 10) << 8 | Ten(w >> 20);
        return true;
    }
    default:
        return false;
    }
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
    return "?";
}

bool ParseFrameDescriptor(const std::string& text, FrameDescriptor* out)
{
    FrameDescriptor d;
    unsigned long long offset = 0, size = 0;
    unsigned tiled = 0;
    if (sscanf(text.c_str(), "%d %d %llu %llu %" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32 " %u",
               &d.pid, &d.fd, &offset, &size, &d.format, &d.width, &d.height, &d.pitch, &d.bitsPerElement,
               &tiled) != 10)
        return false;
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
    if (dir.empty() || handle == 0)
        return false;
    std::string path = dir + "/alloc-" + std::to_string(handle);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[256] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 && ParseFrameDescriptor(text, out);
}

FrameFault ReadFrame(const FrameDescriptor& frame, const uint8_t* memory, uint64_t size, uint32_t width,
                     uint32_t height, std::vector<uint32_t>* pixels)
{
    if (width == 0 || height == 0)
        return FrameFault::EmptyRect;
    uint32_t probe;
    const uint8_t zero[4] = {};
    if (!ToRgb(frame.format, zero, &probe))
        return FrameFault::Format;
    qvemu::tiling::Tiles2D tiles;
    uint64_t pitch = frame.pitch ? frame.pitch : uint64_t{frame.width} * kElementBytes;
    if (frame.tiled) {
        tiles.layout.bitsPerElement = kElementBytes * 8;
        tiles.tilesPerRow = frame.pitch / kTileRowBytes;
        if (tiles.tilesPerRow == 0)
            return FrameFault::Format;
        uint64_t extent = qvemu::tiling::TilesExtent(tiles, 0, 0, width, height);
        if (extent == 0)
            return FrameFault::Format;
        if (extent > size)
            return FrameFault::PastAllocation;
    } else {
        if (pitch < uint64_t{width} * kElementBytes)
            return FrameFault::Format;
        if (uint64_t{height - 1} * pitch + uint64_t{width} * kElementBytes > size)
            return FrameFault::PastAllocation;
    }
    pixels->assign(size_t{width} * height, 0);
    uint32_t* out = pixels->data();
    if (!frame.tiled) {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                ToRgb(frame.format, memory + uint64_t{y} * pitch + uint64_t{x} * kElementBytes, out++);
        return FrameFault::Shown;
    }
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            ToRgb(frame.format, memory + qvemu::tiling::TileAddress(tiles, x, y), out++);
    return FrameFault::Shown;
}

MappedFrame::~MappedFrame()
{
    if (data_)
        munmap(data_, size_);
}

FrameFault MappedFrame::Map(const FrameDescriptor& frame)
{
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
    void* p = mmap(nullptr, frame.size, PROT_READ, MAP_SHARED, fd, off_t(frame.offset));
    close(fd);
    if (p == MAP_FAILED)
        return FrameFault::Unmappable;
    data_ = static_cast<uint8_t*>(p);
    size_ = frame.size;
    return FrameFault::Shown;
}

}  // namespace glxproxy
