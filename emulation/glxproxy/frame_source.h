// The frames the GLX stand-in shows: a present-buffer request names a kernel
// allocation by handle; the emulated kernel driver publishes a descriptor
// of every allocation ("alloc-<handle>" in the private folder both share,
// see emulation/kmd/src/frame_publish.h). This unit reads such a descriptor,
// maps the allocation's pages read-only from the process that made it, and
// turns a rectangle of the frame (linear, or tiled through the stand-in's
// tiled-address module) into 0x00RRGGBB words. Nothing here talks to X.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glxproxy {

// Surface formats a presented frame may have (the library's format codes):
// the RGB output formats, and the video formats, shown through the BT.601
// matrix.
constexpr uint32_t kFormatR10G10B10A2 = 24;
constexpr uint32_t kFormatR8G8B8A8 = 28;
constexpr uint32_t kFormatP010 = 48;
constexpr uint32_t kFormatUyvy = 68;
constexpr uint32_t kFormatYuy2 = 69;
constexpr uint32_t kFormatB8G8R8A8 = 80;
constexpr uint32_t kFormatB8G8R8X8 = 81;
constexpr uint32_t kFormatA2R10G10B10 = 88;
constexpr uint32_t kFormatYuy2Video = 99;
constexpr uint32_t kFormatAyuv = 112;
constexpr uint32_t kFormatNv12 = 120;

struct FrameDescriptor {
    int pid = 0;
    int fd = -1;          // the heap descriptor in that process
    uint64_t offset = 0;  // of the allocation in the heap (page aligned)
    uint64_t size = 0;    // bytes of the allocation
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;   // bytes per row (linear) or per tile row's row of elements (tiled)
    uint32_t bitsPerElement = 0;
    bool tiled = false;
};

// Why a frame was not drawn.
enum class FrameFault {
    Shown,          // drawn
    UnknownHandle,  // no descriptor: a foreign, stale or never-made handle
    EmptyRect,      // nothing of the frame lies inside the window
    Unmappable,     // the allocation's memory cannot be reached
    PastAllocation, // the rectangle reaches past the allocation
    Format,         // a format or layout the stand-in does not show
    Window,         // the window is gone or cannot take the image
};
const char* FrameFaultName(FrameFault fault);

// "pid fd offset size format width height pitch bpe tiled"; false when the
// text is not such a line.
bool ParseFrameDescriptor(const std::string& text, FrameDescriptor* out);

// Reads "<dir>/alloc-<handle>"; false when there is none or it does not parse.
bool LoadFrameDescriptor(const std::string& dir, uint32_t handle, FrameDescriptor* out);

// Converts the width x height rectangle at the frame's origin into
// 0x00RRGGBB words, row by row. Every row (every tile of it, when tiled; and
// its chroma row) is checked against `size`, the allocation's bytes at
// `memory`, before it is read: a rectangle that reaches outside gives
// PastAllocation, and nothing beyond the allocation is read. Linear NV12
// and P010 frames have their chroma rows right after `height` luma rows.
FrameFault ReadFrame(const FrameDescriptor& frame, const uint8_t* memory, uint64_t size, uint32_t width,
                     uint32_t height, std::vector<uint32_t>* pixels);

// The allocation's pages, mapped read-only through /proc/<pid>/fd/<fd>.
class MappedFrame {
public:
    MappedFrame() = default;
    MappedFrame(const MappedFrame&) = delete;
    MappedFrame& operator=(const MappedFrame&) = delete;
    ~MappedFrame();
    // Unmappable when the process or descriptor is gone, or the memory
    // object is smaller than the allocation claims.
    FrameFault Map(const FrameDescriptor& frame);
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace glxproxy
