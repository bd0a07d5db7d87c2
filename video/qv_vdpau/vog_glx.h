// The GLX vendor-private requests of the presentation target and the X11
// helpers around them.
//
// Requests 2060 (create a hardware drawable for a window), 2061 (destroy it)
// and 2062 (present a GPU allocation into the window) are
// X_GLXVendorPrivateWithReply requests (GLX minor 17) answered by a GLX-side
// server module. Each request traps the X errors of its own sequence number
// through an error hook on that Display (the process-wide handler is never
// swapped, so the present thread can send them while the application uses
// Xlib): a server without the module gives false, never the end of the
// client. GLX is probed once per Display. The hooks are removed when the
// Display closes or the library unloads (vog_x11_release_all); neither
// sends an X request.
//
// Request 2062 goes through the Display's XCB connection as a checked
// request: vog_present_buffer_send hands it to the server and returns at
// once, and its reply (or the X error in its place, which never reaches the
// application's error handler) is collected later through the ticket, so a
// frame does not wait for the server's round trip.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

typedef struct _VOG_DISPLAY_PRESENT_BUFFER_ARG {
    uint32_t allocation;      // kernel handle of the allocation to show
    uint32_t value;           // passed unchanged (the target passes 0)
    uint32_t reply[3];        // reply words 0-2 (word 1: overlay in use)
    uint32_t color_metadata_flag;
    const uint8_t* color_metadata;  // 32 bytes, or null for none
} VOG_DISPLAY_PRESENT_BUFFER_ARG;

// True when the reply arrived; hw gets the handle (reply byte 8).
bool vog_create_hw_drawable(Display* display, int fd, uint32_t screen, uint32_t drawable,
                            uint64_t* hw);
bool vog_destroy_hw_drawable(Display* display, int fd, uint32_t screen, uint32_t drawable,
                             uint64_t hw);
// Sends request 2062 and waits for its reply: true when the reply arrived
// (the reply words are written then, and only then).
bool vog_present_buffer(Display* display, uint32_t drawable, VOG_DISPLAY_PRESENT_BUFFER_ARG* arg);

// A request 2062 that was sent and whose reply is not collected yet
// (sequence 0: none).
typedef struct _VOG_PRESENT_TICKET {
    Display* display;
    uint64_t sequence;
} VOG_PRESENT_TICKET;

// Sends request 2062 without waiting for its reply: true when it was sent,
// and the ticket then names it. arg's reply words are not touched.
bool vog_present_buffer_send(Display* display, uint32_t drawable,
                             const VOG_DISPLAY_PRESENT_BUFFER_ARG* arg, VOG_PRESENT_TICKET* ticket);
// The reply of a sent request: 1 when it arrived (reply gets its words 0-2),
// -1 when the server answered with an error or the connection broke
// (reply untouched), 0 when it has not arrived yet and wait is false. On 1
// and -1 the ticket is spent (sequence 0).
int vog_present_buffer_collect(VOG_PRESENT_TICKET* ticket, uint32_t reply[3], bool wait);
// Lets a sent request's reply go unread. With connection_alive false (the
// application may have closed its Display) the connection is not touched.
void vog_present_buffer_forget(VOG_PRESENT_TICKET* ticket, bool connection_alive);

// True when the Display's server has "GLX" (probed once per Display).
bool glx_query_extension(Display* display);

// True when the window's attributes could be read (no X error).
bool vog_is_window(Display* display, Window window);
uint32_t vog_get_screen_depth(Display* display, int screen);
// Fills (x1, y1)-(x2, y2) of the window with the pixel; with set_background
// the pixel also becomes the window's background.
void vog_clear_bkground(Display* display, Window window, const int16_t rect[4], uint32_t pixel,
                        bool set_background);

// Damage report of a rectangle: the drawable with (0, 0, x2 - x1, y2 - y1)
// when use_drawable is set, else the root window of the screen with the
// rectangle itself; nothing on a server without Damage 1.1 or later (probed
// once per process).
typedef struct _VOG_DAMAGE_RECORD {
    uint32_t screen;
    int16_t rect[4];  // x1, y1, x2, y2
    uint32_t use_drawable;
} VOG_DAMAGE_RECORD;
void vog_report_damage(Display* display, unsigned long drawable, const VOG_DAMAGE_RECORD* record);
// The window's origin relative to the root (borders not counted), its size
// and the root's size.
void vog_get_screen_coordinate(Display* display, int ignored, Window window, int32_t* x,
                               int32_t* y, int32_t* width, int32_t* height, int32_t* root_width,
                               int32_t* root_height);
// The Xinerama screen whose inside (strictly) holds the rectangle's centre:
// x and y become relative to it and its index is returned; 0 and x, y
// unchanged when none does.
int vog_get_xinerama_scnidx(Display* display, int32_t* x, int32_t* y, int32_t width,
                            int32_t height);

// Removes every hook the library put on a Display (library unload).
void vog_x11_release_all(void);
