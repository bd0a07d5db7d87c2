// Shows presented frames: for each present-buffer request the stand-in
// answers, the allocation it names is drawn into the request's window from
// the stand-in's own X connection (never the client's), at the window's
// origin and clipped to the window. A frame that cannot be shown draws
// nothing and is counted by its fault.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame_source.h"

namespace glxproxy {

class FramePainter {
public:
    // `descriptorDir` is the folder of the allocation descriptors.
    FramePainter(std::string displayName, std::string descriptorDir)
        : display_name_(std::move(displayName)), dir_(std::move(descriptorDir)) {}
    ~FramePainter();
    FramePainter(const FramePainter&) = delete;
    FramePainter& operator=(const FramePainter&) = delete;

    // Draws the allocation into the window and waits until the server has
    // it. Returns the fault, Shown when drawn.
    FrameFault Present(uint32_t window, uint32_t allocation, uint32_t* width = nullptr,
                       uint32_t* height = nullptr);

    uint64_t drawn() const { return drawn_; }
    const std::map<FrameFault, uint64_t>& dropped() const { return dropped_; }

private:
    FrameFault Draw(uint32_t window, uint32_t allocation, uint32_t* width, uint32_t* height);

    std::string display_name_;
    std::string dir_;
    Display* dpy_ = nullptr;
    uint64_t drawn_ = 0;
    std::map<FrameFault, uint64_t> dropped_;
    // The words of the last frame; kept, so a frame of the same size needs
    // no fresh pages.
    std::vector<uint32_t> pixels_;
};

}  // namespace glxproxy
