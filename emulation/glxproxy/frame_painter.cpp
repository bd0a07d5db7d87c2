/*
 * Copies a frame, found by its allocation handle, into an X window and counts the outcome.
 * Present() wraps Draw(), which loads the descriptor, checks the window, maps the frame, reads it
 * into the pixels_ buffer and puts that on the server. The display connection is opened by the
 * first frame that needs it and kept until the destructor.
 */
#include "frame_painter.h"

#include <X11/Xutil.h>

#include <vector>

namespace glxproxy {
namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

bool HostIsLittleEndian()
{
    const uint16_t one = 1;
    return *reinterpret_cast<const uint8_t*>(&one) == 1;
}

}  // namespace

FramePainter::~FramePainter()
{
    if (dpy_)
        XCloseDisplay(dpy_);
}

// Draw() sets the size only on success, so a dropped frame reports 0 x 0. Either size pointer may
// be null.
FrameFault FramePainter::Present(uint32_t window, uint32_t allocation, uint32_t* width, uint32_t* height)
{
    uint32_t w = 0, h = 0;
    FrameFault fault = Draw(window, allocation, &w, &h);
    if (fault == FrameFault::Shown)
        ++drawn_;
    else
        ++dropped_[fault];
    if (width)
        *width = w;
    if (height)
        *height = h;
    return fault;
}

FrameFault FramePainter::Draw(uint32_t window, uint32_t allocation, uint32_t* width, uint32_t* height)
{
    FrameDescriptor frame;
    if (!LoadFrameDescriptor(dir_, allocation, &frame))
        return FrameFault::UnknownHandle;
    if (!dpy_) {
        dpy_ = XOpenDisplay(display_name_.c_str());
        // dpy_ stays null here, so the next frame tries to connect again.
        if (!dpy_)
            return FrameFault::Window;
        // Xlib's default handler ends the process on a protocol error, such as a window that is
        // already gone. The handler is process-wide.
        XSetErrorHandler(IgnoreXError);
    }
    XWindowAttributes attrs;
    if (window == 0 || !XGetWindowAttributes(dpy_, window, &attrs))
        return FrameFault::Window;
    const Visual* v = attrs.visual;
    // The pixels go out as 32-bit words with red, green and blue in fixed places, so a visual with
    // other masks would show wrong colours.
    if ((attrs.depth != 24 && attrs.depth != 32) || !v || v->red_mask != 0xFF0000 ||
        v->green_mask != 0xFF00 || v->blue_mask != 0xFF)
        return FrameFault::Window;
    // Clips to the smaller extent: a 1920 x 1080 frame in a 1280 x 720 window gives 1280 x 720.
    uint32_t w = frame.width < uint32_t(attrs.width) ? frame.width : uint32_t(attrs.width);
    uint32_t h = frame.height < uint32_t(attrs.height) ? frame.height : uint32_t(attrs.height);
    if (w == 0 || h == 0)
        return FrameFault::EmptyRect;
    MappedFrame mapped;
    FrameFault fault = mapped.Map(frame);
    if (fault != FrameFault::Shown)
        return fault;
    fault = ReadFrame(frame, mapped.data(), mapped.size(), w, h, &pixels_);
    if (fault != FrameFault::Shown)
        return fault;
    XImage* image = XCreateImage(dpy_, attrs.visual, unsigned(attrs.depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels_.data()), w, h, 32, int(w * 4));
    if (!image)
        return FrameFault::Window;
    // The words are in the host's order; Xlib converts for the server.
    image->byte_order = HostIsLittleEndian() ? LSBFirst : MSBFirst;
    GC gc = XCreateGC(dpy_, window, 0, nullptr);
    XPutImage(dpy_, window, gc, image, 0, 0, 0, 0, w, h);
    XFreeGC(dpy_, gc);
    // XDestroyImage frees the data pointer too, so it must be cleared first.
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    // The client gets its reply only after this: the frame is on the server
    // before the client can look at the window.
    XSync(dpy_, False);
    *width = w;
    *height = h;
    return FrameFault::Shown;
}

}  // namespace glxproxy
