#include "vog_glx.h"

#include <pthread.h>
#include <sys/uio.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xinerama.h>

// Raw requests and replies; Xlibint.h defines min and max, so it comes last.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

constexpr CARD8 kVendorPrivateWithReply = 17;
constexpr uint32_t kCreateDrawable = 2060;
constexpr uint32_t kDestroyDrawable = 2061;
constexpr uint32_t kPresentBuffer = 2062;
constexpr uint16_t kTrapWindow = 4;

// What the library keeps per Display.
struct x11_display_state {
    Display* display;
    int extension;        // the number of the hook record XAddExtension made
    bool probed;
    int glx_major, glx_event, glx_error;
    bool trapping;
    unsigned long trap_sequence;
    int trapped_error;    // 0 while no error of the trapped request came
};

pthread_mutex_t g_states_mutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<x11_display_state*>* g_states = nullptr;

x11_display_state* find_state(Display* display)
{
    if (!g_states)
        return nullptr;
    for (x11_display_state* s : *g_states)
        if (s->display == display)
            return s;
    return nullptr;
}

int error_hook(Display* display, xError* error, XExtCodes*, int* ret_code)
{
    pthread_mutex_lock(&g_states_mutex);
    x11_display_state* s = find_state(display);
    // Errors of the trapped call's requests: the first one and the few that
    // follow it (a window-attribute query sends two).
    bool mine = s && s->trapping &&
                uint16_t(error->sequenceNumber - uint16_t(s->trap_sequence)) < kTrapWindow;
    if (mine)
        s->trapped_error = error->errorCode ? error->errorCode : -1;
    pthread_mutex_unlock(&g_states_mutex);
    if (mine)
        *ret_code = 0;
    return mine ? True : False;
}

int close_hook(Display* display, XExtCodes*)
{
    pthread_mutex_lock(&g_states_mutex);
    if (g_states) {
        for (auto it = g_states->begin(); it != g_states->end(); ++it)
            if ((*it)->display == display) {
                delete *it;
                g_states->erase(it);
                break;
            }
    }
    pthread_mutex_unlock(&g_states_mutex);
    return 0;
}

// The Display's state, made (with its hooks) at the first use. Called with
// the display locked or before any request of ours.
x11_display_state* state_of(Display* display)
{
    pthread_mutex_lock(&g_states_mutex);
    x11_display_state* s = find_state(display);
    pthread_mutex_unlock(&g_states_mutex);
    if (s)
        return s;
    XExtCodes* codes = XAddExtension(display);
    if (!codes)
        return nullptr;
    s = new x11_display_state{display, codes->extension, false, 0, 0, 0, false, 0, 0};
    XESetError(display, codes->extension, error_hook);
    XESetCloseDisplay(display, codes->extension, close_hook);
    pthread_mutex_lock(&g_states_mutex);
    if (!g_states)
        g_states = new std::vector<x11_display_state*>();
    g_states->push_back(s);
    pthread_mutex_unlock(&g_states_mutex);
    return s;
}

// The Display's state when its server has GLX (probed at the first call),
// else null.
x11_display_state* glx_state(Display* display);

void set_trap(x11_display_state* s, bool on, unsigned long sequence)
{
    pthread_mutex_lock(&g_states_mutex);
    s->trapping = on;
    s->trap_sequence = sequence;
    if (on)
        s->trapped_error = 0;
    pthread_mutex_unlock(&g_states_mutex);
}

// One VendorPrivateWithReply of `words` 32-bit words after the header (the
// vendor code first); the reply's words 2-4 (bytes 8-19) go to out. True
// when the reply arrived.
bool vendor_request(Display* display, const uint32_t* words, size_t count, uint32_t out[3])
{
    x11_display_state* s = glx_state(display);
    if (!s)
        return false;
    LockDisplay(display);
    size_t bytes = 4 + 4 * count;
    CARD8* req = static_cast<CARD8*>(_XGetRequest(display, CARD8(s->glx_major), bytes));
    req[1] = kVendorPrivateWithReply;
    memcpy(req + 4, words, 4 * count);
    set_trap(s, true, display->request);
    xReply reply;
    Status ok = _XReply(display, &reply, 0, False);
    set_trap(s, false, 0);
    UnlockDisplay(display);
    if (display->synchandler)
        (*display->synchandler)(display);
    if (!ok)
        return false;
    const CARD32* r = reinterpret_cast<const CARD32*>(&reply);
    if (out) {
        out[0] = r[2];
        out[1] = r[3];
        out[2] = r[4];
    }
    return true;
}

}  // namespace

bool glx_query_extension(Display* display)
{
    return glx_state(display) != nullptr;
}

namespace {

x11_display_state* glx_state(Display* display)
{
    if (!display)
        return nullptr;
    x11_display_state* s = state_of(display);
    if (!s)
        return nullptr;
    if (!s->probed) {
        int major = 0, event = 0, error = 0;
        if (!XQueryExtension(display, "GLX", &major, &event, &error))
            major = event = error = 0;
        pthread_mutex_lock(&g_states_mutex);
        s->glx_major = major;
        s->glx_event = event;
        s->glx_error = error;
        s->probed = true;
        pthread_mutex_unlock(&g_states_mutex);
    }
    return s->glx_major != 0 || s->glx_event != 0 || s->glx_error != 0 ? s : nullptr;
}

}  // namespace

bool vog_create_hw_drawable(Display* display, int /*fd*/, uint32_t screen, uint32_t drawable,
                            uint64_t* hw)
{
    const uint32_t words[4] = {kCreateDrawable, 0, screen, drawable};
    uint32_t reply[3];
    if (!vendor_request(display, words, 4, reply))
        return false;
    if (hw)
        *hw = reply[0];
    return true;
}

bool vog_destroy_hw_drawable(Display* display, int /*fd*/, uint32_t screen, uint32_t drawable,
                             uint64_t hw)
{
    const uint32_t words[5] = {kDestroyDrawable, 0, screen, drawable, uint32_t(hw)};
    return vendor_request(display, words, 5, nullptr);
}

bool vog_present_buffer_send(Display* display, uint32_t drawable,
                             const VOG_DISPLAY_PRESENT_BUFFER_ARG* arg, VOG_PRESENT_TICKET* ticket)
{
    if (!arg || !ticket)
        return false;
    ticket->display = display;
    ticket->sequence = 0;
    // One look-up of the Display's state a frame.
    x11_display_state* s = glx_state(display);
    xcb_connection_t* c = s ? XGetXCBConnection(display) : nullptr;
    if (!s || !c || xcb_connection_has_error(c))
        return false;
    // The 68 bytes: the header word (XCB puts the major opcode and the
    // length in), then 16 words; bytes 24-27 and 32-35 stay zero.
    uint32_t request[17] = {};
    uint32_t* words = request + 1;
    reinterpret_cast<uint8_t*>(request)[1] = kVendorPrivateWithReply;
    words[0] = kPresentBuffer;
    words[1] = 0;             // context tag
    words[2] = drawable;
    words[3] = arg->allocation;
    words[4] = 1;
    words[6] = arg->value;
    words[8] = arg->color_metadata_flag;
    if (arg->color_metadata)
        memcpy(&words[9], arg->color_metadata + 4, 28);  // bytes 4-31 of the block
    // XCB uses the two vectors before the request's own.
    iovec vector[3];
    vector[2].iov_base = request;
    vector[2].iov_len = sizeof request;
    xcb_protocol_request_t protocol = {1, nullptr, uint8_t(s->glx_major), 0};
    uint64_t sequence = xcb_send_request64(c, XCB_REQUEST_CHECKED, vector + 2, &protocol);
    if (sequence == 0)
        return false;
    xcb_flush(c);
    ticket->sequence = sequence;
    return true;
}

int vog_present_buffer_collect(VOG_PRESENT_TICKET* ticket, uint32_t reply[3], bool wait)
{
    if (!ticket || ticket->sequence == 0 || !ticket->display)
        return -1;
    xcb_connection_t* c = XGetXCBConnection(ticket->display);
    if (!c)
        return -1;
    void* answer = nullptr;
    xcb_generic_error_t* error = nullptr;
    // The non-blocking look reads what the socket holds; only a reply that
    // is still out is waited for.
    if (!xcb_poll_for_reply64(c, ticket->sequence, &answer, &error)) {
        if (!wait)
            return 0;
        answer = xcb_wait_for_reply64(c, ticket->sequence, &error);
    }
    ticket->sequence = 0;
    free(error);
    if (!answer)
        return -1;
    const uint32_t* r = static_cast<const uint32_t*>(answer);
    if (reply) {
        reply[0] = r[2];
        reply[1] = r[3];
        reply[2] = r[4];
    }
    free(answer);
    return 1;
}

void vog_present_buffer_forget(VOG_PRESENT_TICKET* ticket, bool connection_alive)
{
    if (!ticket || ticket->sequence == 0)
        return;
    if (connection_alive && ticket->display)
        if (xcb_connection_t* c = XGetXCBConnection(ticket->display))
            xcb_discard_reply64(c, ticket->sequence);
    ticket->sequence = 0;
}

bool vog_present_buffer(Display* display, uint32_t drawable, VOG_DISPLAY_PRESENT_BUFFER_ARG* arg)
{
    VOG_PRESENT_TICKET ticket;
    if (!vog_present_buffer_send(display, drawable, arg, &ticket))
        return false;
    return vog_present_buffer_collect(&ticket, arg->reply, true) == 1;
}

bool vog_is_window(Display* display, Window window)
{
    if (!display)
        return false;
    x11_display_state* s = state_of(display);
    if (!s)
        return false;
    // The attribute query waits for its reply: an error for it arrives
    // inside the call. The trap names the query's sequence number.
    LockDisplay(display);
    unsigned long sequence = NextRequest(display);
    UnlockDisplay(display);
    set_trap(s, true, sequence);
    XWindowAttributes attrs;
    Status ok = XGetWindowAttributes(display, window, &attrs);
    pthread_mutex_lock(&g_states_mutex);
    int error = s->trapped_error;
    pthread_mutex_unlock(&g_states_mutex);
    set_trap(s, false, 0);
    return ok && error == 0;
}

uint32_t vog_get_screen_depth(Display* display, int screen)
{
    if (!display || screen < 0 || screen >= ScreenCount(display))
        return 0;
    return uint32_t(DefaultDepth(display, screen));
}

void vog_clear_bkground(Display* display, Window window, const int16_t rect[4], uint32_t pixel,
                        bool set_background)
{
    if (!display || !rect || rect[2] <= rect[0] || rect[3] <= rect[1])
        return;
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, pixel);
    XFillRectangle(display, window, gc, rect[0], rect[1], unsigned(rect[2] - rect[0]),
                   unsigned(rect[3] - rect[1]));
    if (set_background) {
        XSetWindowAttributes attrs;
        attrs.background_pixel = pixel;
        XChangeWindowAttributes(display, window, CWBackPixel, &attrs);
    }
    XFreeGC(display, gc);
}

void vog_report_damage(Display* display, unsigned long drawable, const VOG_DAMAGE_RECORD* record)
{
    static bool probed = false, available = false;
    if (!display || !record)
        return;
    if (!probed) {
        probed = true;
        int event = 0, error = 0, major = 0, minor = 0;
        available = XDamageQueryExtension(display, &event, &error) &&
                    XDamageQueryVersion(display, &major, &minor) && major == 1 && minor > 0;
    }
    if (!available)
        return;
    const int16_t* r = record->rect;
    XRectangle rect;
    Drawable target;
    if (record->use_drawable) {
        target = drawable;
        rect = XRectangle{0, 0, uint16_t(r[2] - r[0]), uint16_t(r[3] - r[1])};
    } else {
        if (int(record->screen) >= ScreenCount(display))
            return;
        target = RootWindow(display, int(record->screen));
        rect = XRectangle{r[0], r[1], uint16_t(r[2] - r[0]), uint16_t(r[3] - r[1])};
    }
    XserverRegion region = XFixesCreateRegion(display, &rect, 1);
    XDamageAdd(display, target, region);
    XFixesDestroyRegion(display, region);
    XFlush(display);
}

void vog_get_screen_coordinate(Display* display, int /*ignored*/, Window window, int32_t* x,
                               int32_t* y, int32_t* width, int32_t* height, int32_t* root_width,
                               int32_t* root_height)
{
    if (!display)
        return;
    Window root = 0, parent = 0, *children = nullptr, dummy;
    unsigned n = 0, w = 0, h = 0, border = 0, depth = 0;
    int gx = 0, gy = 0;
    int32_t sx = 0, sy = 0;
    XLockDisplay(display);
    XQueryTree(display, window, &root, &parent, &children, &n);
    if (children)
        XFree(children);
    XGetGeometry(display, window, &dummy, &gx, &gy, &w, &h, &border, &depth);
    XUnlockDisplay(display);
    sx = gx;
    sy = gy;
    if (width)
        *width = int32_t(w);
    if (height)
        *height = int32_t(h);
    Window current = parent;
    while (current && current != root) {
        Window next = 0;
        children = nullptr;
        XLockDisplay(display);
        XQueryTree(display, current, &dummy, &next, &children, &n);
        if (children)
            XFree(children);
        XGetGeometry(display, current, &dummy, &gx, &gy, &w, &h, &border, &depth);
        XUnlockDisplay(display);
        sx += gx;
        sy += gy;
        current = next;
    }
    XLockDisplay(display);
    XGetGeometry(display, root, &dummy, &gx, &gy, &w, &h, &border, &depth);
    XWindowAttributes attrs;
    XGetWindowAttributes(display, root, &attrs);
    XUnlockDisplay(display);
    if (x)
        *x = sx;
    if (y)
        *y = sy;
    if (root_width)
        *root_width = int32_t(w);
    if (root_height)
        *root_height = int32_t(h);
}

int vog_get_xinerama_scnidx(Display* display, int32_t* x, int32_t* y, int32_t width,
                            int32_t height)
{
    if (!display || !x || !y)
        return 0;
    int count = 0;
    XineramaScreenInfo* screens = XineramaQueryScreens(display, &count);
    int found = 0;
    const int32_t cx = *x + width / 2, cy = *y + height / 2;
    for (int i = 0; screens && i < count; ++i) {
        const XineramaScreenInfo& s = screens[i];
        if (s.x_org < cx && cx < s.x_org + s.width && s.y_org < cy && cy < s.y_org + s.height) {
            *x -= s.x_org;
            *y -= s.y_org;
            found = i;
            break;
        }
    }
    if (screens)
        XFree(screens);
    return found;
}

void vog_x11_release_all(void)
{
    pthread_mutex_lock(&g_states_mutex);
    std::vector<x11_display_state*>* states = g_states;
    g_states = nullptr;
    pthread_mutex_unlock(&g_states_mutex);
    if (!states)
        return;
    for (x11_display_state* s : *states) {
        XESetError(s->display, s->extension, nullptr);
        XESetCloseDisplay(s->display, s->extension, nullptr);
        delete s;
    }
    delete states;
}
