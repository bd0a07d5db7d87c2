/*
 * Shows decoded surfaces in an X drawable. For each frame update() reads the drawable's geometry,
 * checks and clamps the rectangles, and either picks the caller's surface for direct display or
 * renders it into an internal one; present() then hands the choice, kept in surface_to_present_,
 * to the chip device and the X server. Shadow surfaces 0 and 1 take turns as render target, 2
 * holds the second field and 3 stands in for a surface that is still on screen. The server's reply
 * to a present is collected later, so initialize() must come first and present() works on what the
 * last update() left.
 */
#include "vog_display.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>

#include "qv_ioctl.h"
#include "vog_chipdev.h"
#include "vog_dump.h"
#include "vog_log.h"
#include "vog_vdpau_drv.h"
#include "vog_vpp.h"
// libX11 last: its Status macro meets the service layer's field names.
#include "vog_glx.h"

// While this is true, the destructor tears the display down without sending requests to the X
// server.
bool g_vog_unloading = false;

namespace {

// Indexed by output_mode_, so the order must match the VOG_OUTPUT values.
const char* const vog_display_output_mode_tag[] = {
    "INVALID", "INTERNAL_RT", "INTERNAL_RT_2ND_FIELD", "RT", "DRT", "DRT_COPY", "INVALID"};

// True when this process runs the executable "nfs-browser".
bool is_nfs_browser()
{
    char path[4096];
    // readlink does not terminate the string; the byte held back here leaves room for the zero
    // written below. An unreadable link counts as no match.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = 0;
    const char* base = strrchr(path, '/');
    return strcmp(base ? base + 1 : path, "nfs-browser") == 0;
}

// Rounds up to a multiple of unit: 1280 with unit 1920 gives 1920, and 2000 gives 3840. A unit of
// 0 returns the value as it is instead of dividing by zero.
uint32_t round_up(uint32_t value, uint32_t unit)
{
    return unit ? (value + unit - 1) / unit * unit : value;
}

}  // namespace

vog_display::vog_display(const VOG_DISPLAY_ARG* arg)
    : drawable_(arg->drawable), screen_(arg->screen), server_index_(arg->server_index),
      display_(arg->display), fd_(arg->fd), drv_(arg->drv)
{
    // When first_frame is 0, the first frame that goes through the internal surfaces is rendered
    // but not shown.
    frames_to_skip_ = arg->first_frame == 0 ? 1 : 0;
    async_mode_ = arg->async;
    if (drv_ && vog_chipdev_chip_id(drv_->block) == 22)
        vog_log_info("CHIP TRB001, there is no re-create, if A0 it will fail @ %s L%d\n",
                     __func__, __LINE__);
}

vog_display::~vog_display()
{
    deinitialize(!g_vog_unloading);
}

int vog_display::initialize()
{
    // The environment variable overrides the constructor's argument. Text that is not a number is
    // read as 0 and turns async mode off.
    if (const char* env = getenv("VOG_ASYNC_MODE")) {
        async_mode_ = uint32_t(strtol(env, nullptr, 10));
        VOG_LOG_INFO("%s async mode", async_mode_ ? "enable" : "disable");
    }
    if (init_iga_info() != 0) {
        VOG_LOG_ERROR("init_iga_info failed!");
        return -1;
    }
    // Comes after the environment variable, so for this program async mode stays off whatever the
    // variable says.
    if (is_nfs_browser()) {
        VOG_LOG_INFO("patch for nfs-browser, async_mode disable, drawable disable");
        async_mode_ = 0;
        pixmap_case_ = 1;
    }
    VOG_LOG_DEBUG("Xserver private Path!");
    if (create_private_drawable() != 0) {
        VOG_LOG_ERROR("create_private_drawable failed!");
        return -1;
    }
    // Set last. After a failed initialize(), deinitialize() returns at once and present() refuses
    // to run.
    initialized_ = true;
    return 0;
}

// Packs the active outputs at the front of igas_, so an array position need not equal the hardware
// index: if output 1 alone has a size, it is stored in igas_[0]. Other methods take their size and
// refresh rate from igas_[0].
int vog_display::init_iga_info()
{
    iga_count_ = 0;
    memset(igas_, 0, sizeof igas_);
    qv_iga_info_t rec;
    memset(&rec, 0, sizeof rec);
    for (uint32_t n = 0; n < 3; ++n) {
        rec.igaIndex = n;
        if (qvGetIGAInfo(fd_, &rec) < 0) {
            VOG_LOG_ERROR("qvGetIGAInfo failed!");
            return -1;
        }
        if (rec.width && rec.height) {
            igas_[iga_count_] = iga{n, rec.width, rec.height, rec.refresh};
            VOG_LOG_DEBUG("get iga info[%d]: iga-%d to %d-%d@%d", int(iga_count_), int(n),
                          int(rec.width), int(rec.height), int(rec.refresh));
            ++iga_count_;
        }
    }
    // With no active output a default entry is stored, so igas_[0] is filled whenever this method
    // succeeds.
    if (iga_count_ == 0) {
        igas_[0] = iga{0, QV_IGA_DEFAULT_WIDTH, QV_IGA_DEFAULT_HEIGHT, QV_IGA_DEFAULT_REFRESH};
        iga_count_ = 1;
        VOG_LOG_DEBUG("no iga info, set iga info[%d]: iga-%d to %d-%d@%d", 0, 0,
                      int(QV_IGA_DEFAULT_WIDTH), int(QV_IGA_DEFAULT_HEIGHT),
                      int(QV_IGA_DEFAULT_REFRESH));
    }
    return 0;
}

int vog_display::create_private_drawable()
{
    Display* dpy = static_cast<Display*>(display_);
    uint64_t hw = 0;
    if (!vog_create_hw_drawable(dpy, fd_, screen_, uint32_t(drawable_), &hw)) {
        VOG_LOG_ERROR("vog_create_hw_drawable failed!");
        return -1;
    }
    hw_drawable_ = hw;
    hw_window_ = drawable_;
    VOG_LOG_INFO("%p %ld", reinterpret_cast<void*>(drawable_), long(hw));
    vog_is_window(dpy, Window(drawable_));
    return 0;
}

// Without send_request just the local handles are cleared. If the server request fails the handles
// are kept, and a second call after success returns -1.
int vog_display::destroy_private_drawable(bool send_request)
{
    if (!hw_drawable_) {
        VOG_LOG_ERROR("invalid private draw");
        return -1;
    }
    VOG_LOG_INFO("%p %ld", reinterpret_cast<void*>(hw_window_), long(hw_drawable_));
    if (send_request && !vog_destroy_hw_drawable(static_cast<Display*>(display_), fd_, screen_,
                                                 uint32_t(hw_window_), hw_drawable_)) {
        VOG_LOG_ERROR("vog_destroy_hw_drawable failed!");
        return -1;
    }
    hw_drawable_ = 0;
    hw_window_ = 0;
    return 0;
}

// Runs once per successful initialize(), guarded by initialized_. With requests allowed, the
// outstanding reply is collected before the drawable is destroyed; otherwise the ticket is
// forgotten without waiting for the server.
int vog_display::deinitialize(bool send_requests)
{
    if (!initialized_)
        return 0;
    if (send_requests) {
        collect_present_reply();
    } else {
        VOG_PRESENT_TICKET t{static_cast<Display*>(display_), present_pending_};
        vog_present_buffer_forget(&t, false);
        present_pending_ = 0;
    }
    destroy_private_drawable(send_requests);
    for (VOG_DISPLAY_SURFACE& s : shadows_) {
        if (s.resource) {
            VOG_OP_SURFACE_ARG a;
            memset(&a, 0, sizeof a);
            a.chip_device = drv_->block;
            a.resource = s.resource;
            VOG_DestroySurface(&a);
            s.resource = nullptr;
        }
    }
    if (intermediate_) {
        VOG_OP_SURFACE_ARG a;
        memset(&a, 0, sizeof a);
        a.chip_device = drv_->block;
        a.resource = intermediate_;
        VOG_DestroySurface(&a);
        intermediate_ = nullptr;
    }
    initialized_ = false;
    return 0;
}

int vog_display::get_drawable_info()
{
    qv_drawable_size_t rec;
    memset(&rec, 0, sizeof rec);
    rec.handle = uint32_t(hw_drawable_);
    if (qvGetDrawableSize(fd_, &rec) < 0) {
        VOG_LOG_ERROR("qvGetDrawableSize failed");
        return -1;
    }
    // The kernel clears the handle of a drawable it no longer knows.
    if (rec.handle == 0) {
        VOG_LOG_ERROR("hardware drawable %ld is gone", long(hw_drawable_));
        return -1;
    }
    if (!private_path_ && rec.redirected)
        VOG_LOG_ERROR("cannot support redirect case");
    // Must be worked out before info_ is overwritten below. It compares size and state but not
    // position, so moving a window does not count as a change.
    drawable_changed_ = (rec.right - rec.left) != (info_.x2 - info_.x1) ||
                        (rec.bottom - rec.top) != (info_.y2 - info_.y1) ||
                        rec.state != info_.state;
    info_.handle = rec.handle;
    info_.touch_primary = rec.touchPrimary;
    info_.x1 = rec.left;
    info_.y1 = rec.top;
    info_.x2 = rec.right;
    info_.y2 = rec.bottom;
    info_.redirect = rec.redirected;
    info_.state = rec.state;
    return 0;
}

namespace {

// The kernel driver's blank count for the target, the monotonic clock.
class display_vblank_source : public vog_vblank_source {
public:
    // Taking a reference to an array of exactly three elements lets the compiler reject a selector
    // of another length.
    display_vblank_source(int fd, const uint32_t (&selector)[3]) : fd_(fd)
    {
        memcpy(selector_, selector, sizeof selector_);
    }
    uint64_t now_us() override
    {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
    }
    bool sleep_until_us(uint64_t when_us) override
    {
        struct timespec ts;
        ts.tv_sec = time_t(when_us / 1000000u);
        ts.tv_nsec = long(when_us % 1000000u) * 1000;
        int r;
        // The deadline is absolute and on the same clock as now_us(), so going back to sleep after
        // a signal does not lengthen the wait. clock_nanosleep returns the error itself instead of
        // setting errno.
        while ((r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr)) == EINTR) {
        }
        return r == 0;
    }
    bool query(uint64_t* count) override
    {
        qv_vsync_info_t rec;
        memset(&rec, 0, sizeof rec);
        memcpy(rec.selector, selector_, sizeof selector_);
        if (qvGetVsyncInfo(fd_, &rec) < 0)
            return false;
        *count = rec.counter;
        return true;
    }

private:
    int fd_;
    uint32_t selector_[3];
};

}  // namespace

// Async mode shows at most one frame a vertical blank: a frame that comes
// before the next blank waits for it (up to one refresh interval and a
// margin) instead of being dropped; only when no blank comes is it skipped.
// The wait sleeps until the blank is due rather than asking every
// millisecond (vog_display_vblank.h).
int vog_display::check_display_vsync()
{
    // Outside async mode no blank is waited for.
    if (!async_mode_)
        return 0;
    const uint32_t selector[3] = {server_index_, screen_, uint32_t(hw_drawable_)};
    display_vblank_source source(fd_, selector);
    const uint32_t refresh = iga_count_ && igas_[0].refresh ? igas_[0].refresh : 6000u;
    // A refresh of 6000 gives 100000000 / 6000 = 16666 microseconds, and with the margin the wait
    // is limited to 20666.
    const uint64_t period_us = 100000000ull / refresh;  // refresh in 1/100 Hz
    uint64_t count = 0;
    switch (vblank_.wait(int64_t(last_vsync_), period_us, period_us + 4000, source, &count)) {
    // If the blank count cannot be read, the frame goes out without pacing rather than being lost.
    case vog_vblank_waiter::QUERY_FAILED:
        return 0;
    case vog_vblank_waiter::NO_BLANK:
        VOG_LOG_DEBUG("async mode! check vsync count (%d %d)", int(count), int(count));
        return -1;
    case vog_vblank_waiter::NEW_BLANK:
        break;
    }
    last_vsync_ = int32_t(uint32_t(count));
    return 0;
}

// Decides whether the surface can be shown as it is, which holds for the two RGB formats tested
// here. On success it also overwrites the source rectangle with the destination, so destination_
// must already be clamped to the window.
int vog_display::check_rt_output()
{
    if (current_.format != VOG_FMT_A8R8G8B8 && current_.format != VOG_FMT_A2B10G10R10)
        return -1;
    if (memcmp(current_.rect, destination_, sizeof destination_) != 0) {
        memcpy(current_.rect, destination_, sizeof destination_);
        VOG_LOG_DEBUG("src rect adjust to %d-%d-%d-%d", current_.rect[0], current_.rect[2],
                      current_.rect[1], current_.rect[3]);
    }
    return 0;
}

// Refuses to present the same surface twice in a row while the primary is touched, unless its kind
// is 3.
int vog_display::check_touch_primary()
{
    if (surface_to_present_ == last_presented_ && present_kind_ != 3 && touch_primary_)
        return -1;
    return 0;
}

// Gives the caller another surface when the one passed in was the last presented and the primary
// is touched. A return of 0 does not mean a replacement was made: that is told by replaced, which
// is set here but not cleared.
int vog_display::avoid_touch_primary(VOG_DISPLAY_AVOID_TOUCH_PRIMARY_ARG* arg)
{
    if (!arg || !arg->surface.resource || arg->surface.resource != last_presented_ ||
        !touch_primary_)
        return 0;
    if (int r = prepare_shadow_resource(&arg->surface))
        return r;
    VOG_LOG_INFO("update shadow surface to avoid touch primary!");
    arg->replaced = 1;
    arg->shadow = shadows_[3].resource;
    return 0;
}

int vog_display::prepare_shadow_resource(const VOG_DISPLAY_SURFACE* surface)
{
    VOG_DISPLAY_SURFACE& s3 = shadows_[3];
    // The cast through uint16_t keeps a negative coordinate from being sign-extended into a huge
    // size: -1 becomes 65535, not 4294967295.
    const uint32_t width = uint32_t(uint16_t(surface->rect[2]));
    const uint32_t height = uint32_t(uint16_t(surface->rect[3]));
    // A surface that is large enough and of the same format is kept, so a smaller request does not
    // cause a new allocation.
    if (s3.resource && s3.width >= width && s3.height >= height && s3.format == surface->format)
        return 0;
    VOG_OP_SURFACE_ARG a;
    memset(&a, 0, sizeof a);
    a.chip_device = drv_->block;
    a.resource = s3.resource;
    a.width = width;
    a.height = height;
    a.format = surface->format;
    a.decode_target = surface->format == VOG_FMT_P010 || surface->format == VOG_FMT_NV12;
    if (int r = VOG_UpdateSurface(&a)) {
        VOG_LOG_ERROR("VOG_UpdateSurface failed!");
        return r;
    }
    // The values are read back from the argument and stored after success only, so a failed update
    // leaves the old record as it was.
    s3.resource = a.resource;
    s3.width = a.width;
    s3.height = a.height;
    s3.format = a.format;
    return 0;
}

// Prepares one frame and leaves the result in surface_to_present_, where a null pointer makes
// present() skip. The geometry is read first because the rectangle checks below depend on it.
int vog_display::update(VOG_DISPLAY_UPDATE_ARG* arg)
{
    if (get_drawable_info() != 0) {
        VOG_LOG_ERROR("get_drawable_info failed!");
        VOG_LOG_ERROR("prepare for present failed!");
        return -1;
    }
    const int16_t width = int16_t(info_.x2 - info_.x1);
    const int16_t height = int16_t(info_.y2 - info_.y1);
    const VOG_DISPLAY_SURFACE& shown = arg->surfaces[0];
    color_metadata_flag_ = shown.color_metadata_flag;
    memcpy(color_metadata_, shown.color_metadata, sizeof color_metadata_);

    if (check_display_vsync() == -1) {
        // Cleared so that a present() after the skipped update does not show the previous frame
        // again.
        surface_to_present_ = nullptr;
        return VOG_DISPLAY_SKIPPED;
    }
    // The same interlaced surface coming again asks for its second field, which prepare_resource()
    // already rendered into shadows_[2]. The mode changes, so a third update with that surface
    // takes the full path again.
    if (shown.resource && shown.resource == current_.resource &&
        output_mode_ == VOG_OUTPUT_INTERNAL_RT && (shown.field_flags & 3)) {
        output_mode_ = VOG_OUTPUT_INTERNAL_RT_2ND_FIELD;
        present_kind_ = 2;
        surface_to_present_ = shadows_[2].resource;
        return 0;
    }
    memcpy(destination_, arg->destination, sizeof destination_);
    current_ = shown;
    for (int i = 0; i < 3; ++i)
        layers_[i] = arg->surfaces[1 + i];
    if (arg->touch_primary) {
        VOG_LOG_INFO("touch primary! use internal surface to display");
        // The resource alone is replaced; rectangle, format and flags stay those the caller
        // passed.
        current_.resource = shadows_[3].resource;
    }
    int16_t* d = destination_;
    const int16_t* r = current_.rect;
    if (!(d[0] < d[2] && d[1] < d[3] && r[0] < r[2] && r[1] < r[3])) {
        VOG_LOG_ERROR("rect: %d-%d-%d-%d rect: %d-%d-%d-%d is invalid!", r[0], r[2], r[1], r[3],
                      d[0], d[2], d[1], d[3]);
        return -1;
    }
    // A destination starting on the window's right or bottom edge would be
    // empty once clamped: refused like one beyond it.
    if (!(d[0] < width && d[1] < height && d[2] - d[0] >= 5 && d[3] - d[1] >= 5)) {
        VOG_LOG_ERROR("rect: %d-%d-%d-%d is invalid under drawable %d-%d!", d[0], d[2], d[1],
                      d[3], width, height);
        return -1;
    }
    // Clamping comes after the test for at least 5 pixels, so the result may be smaller. In a
    // window 100 wide, a destination from 98 to 200 passes and becomes 98 to 100.
    if (width < d[2]) {
        VOG_LOG_DEBUG("adjust rect x2 %d->%d", d[2], width);
        d[2] = width;
    }
    if (d[3] > height) {
        VOG_LOG_DEBUG("adjust rect y2 %d->%d", d[3], height);
        d[3] = height;
    }
    // Stored for present() and for avoid_touch_primary(), which therefore works with the state of
    // the last update that got this far.
    touch_primary_ = info_.touch_primary;
    if (check_rt_output() == 0) {
        output_mode_ = VOG_OUTPUT_RT;
        surface_to_present_ = current_.resource;
        present_kind_ = current_.content_kind;
        output_format_ = current_.format;
    } else {
        output_mode_ = VOG_OUTPUT_INTERNAL_RT;
        // P010 goes to a format with ten bits per colour, so its extra precision is not lost; the
        // rest use eight.
        output_format_ = current_.format == VOG_FMT_P010 ? VOG_FMT_A2R10G10B10 : VOG_FMT_A8R8G8B8;
        int r2 = prepare_resource(arg->video_process_device);
        if (r2 != 0) {
            VOG_LOG_ERROR("prepare_resource failed!");
            return r2;
        }
        if (frames_to_skip_ > 0) {
            --frames_to_skip_;
            // Starting from -1, the next frame that is shown takes shadows_[0], and after that the
            // two surfaces alternate.
            present_index_ = -1;
            surface_to_present_ = nullptr;
            present_kind_ = 0;
        } else {
            present_index_ = (present_index_ + 1) % 2;
            surface_to_present_ = shadows_[present_index_].resource;
            present_kind_ = 2;
        }
    }
    if (output_mode_ != logged_output_mode_) {
        VOG_LOG_INFO("output mode: %s", vog_display_output_mode_tag[output_mode_]);
        logged_output_mode_ = output_mode_;
    }
    return 0;
}

int vog_display::prepare_resource(void* video_process_device)
{
    const iga& g = igas_[0];
    VOG_DISPLAY_SURFACE& s0 = shadows_[0];
    // Testing the first surface stands for all three, which are made together with one size and
    // format.
    if (!s0.resource || s0.width < uint32_t(destination_[2]) ||
        s0.height < uint32_t(destination_[3]) || s0.format != output_format_) {
        for (int i = 0; i < 3; ++i) {
            VOG_OP_SURFACE_ARG a;
            memset(&a, 0, sizeof a);
            a.chip_device = drv_->block;
            a.video_process_device = video_process_device;
            a.resource = shadows_[i].resource;
            // Sizes go up in whole multiples of the display size, so a window that grows within
            // one multiple needs no new surfaces. A right edge of 1280 on a 1920 wide display
            // gives a width of 1920.
            a.width = round_up(uint32_t(destination_[2]), g.width);
            a.height = round_up(uint32_t(destination_[3]), g.height);
            a.format = output_format_;
            a.decode_target = output_format_ == VOG_FMT_P010 || output_format_ == VOG_FMT_NV12;
            if (VOG_UpdateSurface(&a) != 0) {
                VOG_LOG_ERROR("VOG_UpdateSurface failed!");
                return -1;
            }
            shadows_[i].resource = a.resource;
            shadows_[i].width = a.width;
            shadows_[i].height = a.height;
            shadows_[i].format = a.format;
            // An all-zero rectangle cannot equal a checked destination, so a new surface is filled
            // before its first use.
            memset(shadows_[i].rect, 0, sizeof shadows_[i].rect);
        }
    }
    render_index_ = (render_index_ + 1) % 2;
    VOG_DISPLAY_SURFACE& s = shadows_[render_index_];
    const bool interlaced = (current_.field_flags & 3) != 0;
    // Covers the whole surface and then records the destination in its rectangle, which marks it
    // as prepared for that position. The record is made after success only, so a failed fill is
    // tried again.
    auto fill = [&](VOG_DISPLAY_SURFACE& t) {
        VOG_OP_VPP_ARG f;
        memset(&f, 0, sizeof f);
        f.chip_device = drv_->block;
        f.video_process_device = video_process_device;
        f.source = f.destination = t.resource;
        f.source_rect[2] = int32_t(t.width);
        f.source_rect[3] = int32_t(t.height);
        f.source_format = f.destination_format = t.format;
        f.operation = 1;
        f.fill_mode = 1;
        int r = VOG_VPP(&f);
        if (r != 0) {
            VOG_LOG_ERROR("VOG_VPP failed!");
            return r;
        }
        memcpy(t.rect, destination_, sizeof t.rect);
        return 0;
    };
    // When the destination has moved or changed size, the old picture would remain visible around
    // the new one, so the surface is filled first.
    if (memcmp(s.rect, destination_, sizeof destination_) != 0)
        if (int r = fill(s))
            return r;
    VOG_OP_VPP_ARG v;
    memset(&v, 0, sizeof v);
    v.chip_device = drv_->block;
    v.video_process_device = video_process_device;
    v.source = current_.resource;
    v.destination = s.resource;
    for (int i = 0; i < 4; ++i) {
        v.source_rect[i] = current_.rect[i];
        v.destination_rect[i] = destination_[i];
    }
    v.source_format = current_.format;
    v.destination_format = s.format;
    // On an overlay the metadata travels with the present request and the conversion is told
    // nothing; otherwise its primaries and transfer are handed to the conversion. is_overlay() may
    // wait for the server and is called only if there is metadata.
    if (current_.color_metadata_flag && is_overlay()) {
        memcpy(color_metadata_, current_.color_metadata, sizeof color_metadata_);
        current_.color_metadata_flag = 0;
    } else if (current_.color_metadata_flag) {
        v.color_info_present = 1;
        v.color_primaries = current_.color_metadata[6];
        v.transfer = current_.color_metadata[7];
    }
    if (interlaced) {
        if (memcmp(shadows_[2].rect, destination_, sizeof destination_) != 0)
            if (int r = fill(shadows_[2]))
                return r;
        v.operation = 3;
        v.second_destination = shadows_[2].resource;
        // Bit 0 decides the order, so flags 1 and 3 give 1 and flag 2 gives 2.
        v.field_order = (current_.field_flags & 1) ? 1 : 2;
    } else {
        v.operation = 2;
        v.intermediate_allowed = 1;
        v.intermediate = intermediate_;
    }
    int r = VOG_VPP(&v);
    if (r != 0) {
        VOG_LOG_ERROR("VOG_VPP failed!");
        return r;
    }
    intermediate_ = v.intermediate;
    for (const VOG_DISPLAY_SURFACE& layer : layers_) {
        if (!layer.resource)
            continue;
        // Layers are drawn after the video and in array order, so later ones lie on top. For
        // interlaced video both field surfaces get them, or a layer would flicker between fields.
        for (VOG_DISPLAY_SURFACE* t : {&s, interlaced ? &shadows_[2] : nullptr}) {
            if (!t)
                continue;
            VOG_OP_VPP_ARG b;
            memset(&b, 0, sizeof b);
            b.chip_device = drv_->block;
            b.video_process_device = video_process_device;
            b.source = layer.resource;
            b.destination = t->resource;
            for (int i = 0; i < 4; ++i) {
                b.source_rect[i] = layer.rect[i];
                // The target's rectangle equals the destination by now, so a layer is stretched
                // over the whole video area.
                b.destination_rect[i] = t->rect[i];
            }
            b.source_format = layer.format;
            b.destination_format = t->format;
            b.operation = 5;
            if (int rb = VOG_VPP(&b)) {
                VOG_LOG_ERROR("VOG_VPP failed!");
                return rb;
            }
        }
    }
    return 0;
}

// Settles the request sent by an earlier present(). A failure found here therefore belongs to the
// previous frame; it is logged, clears overlay_ and sets refused_present_, but does not fail the
// current call.
void vog_display::collect_present_reply()
{
    if (!present_pending_)
        return;
    VOG_PRESENT_TICKET t{static_cast<Display*>(display_), present_pending_};
    uint32_t reply[3] = {};
    const int r = vog_present_buffer_collect(&t, reply, true);
    // Cleared whatever the outcome, so one reply is not collected twice.
    present_pending_ = 0;
    if (r == 1) {
        overlay_ = reply[1];
    } else {
        VOG_LOG_ERROR("present request 2062 failed for drawable %lx", long(drawable_));
        overlay_ = 0;
        refused_present_ = true;
    }
}

// Collects the pending reply first, so the answer reflects the last frame that was sent.
bool vog_display::is_overlay()
{
    collect_present_reply();
    return overlay_ == 1;
}

// Hands the frame to the chip device, asks the server to show it, then closes the chip device's
// present. VOG_DISPLAY_SKIPPED is returned both when there was nothing to show and when the
// request could not be sent.
int vog_display::present(VOG_DISPLAY_PRESENT_ARG* arg)
{
    vog_time_log(1, "vog_display::present");
    vog_set_time(1);
    if (!initialized_) {
        VOG_LOG_ERROR("display drv not initialized!");
        return -1;
    }
    if (!surface_to_present_) {
        VOG_LOG_DEBUG("skip to display!");
        return VOG_DISPLAY_SKIPPED;
    }
    if (check_touch_primary() == -1) {
        VOG_LOG_INFO("unexpectedly touch primary! FIXME! skip to display!");
        return VOG_DISPLAY_SKIPPED;
    }
    SetDRThread(0, surface_to_present_, uint32_t(destination_[2]), uint32_t(destination_[3]));
    if (DumpResultStatus()) {
        DUMP_RESULT_ARG d{};
        d.source = uint64_t(uintptr_t(surface_to_present_));
        d.row_bytes = int32_t(destination_[2]);
        d.rows = int32_t(destination_[3]);
        d.type = DUMP_RESULT_PUT_SURFACE;
        DumpResultMD5(&d);
    }
    // The value -2 reports that the caller's compare surface is the one being shown. It is not a
    // failure, and the frame is still presented.
    int result = arg && arg->compare == surface_to_present_ ? -2 : 0;
    uint32_t km_handle = 0;
    if (vog_chipdev_present(drv_->block, surface_to_present_, &km_handle) < 0) {
        VOG_LOG_ERROR("Present failed!");
        return -1;
    }
    // At most one request is out: the previous frame's reply first.
    collect_present_reply();
    VOG_DISPLAY_PRESENT_BUFFER_ARG p;
    memset(&p, 0, sizeof p);
    p.allocation = km_handle;
    p.color_metadata_flag = color_metadata_flag_;
    p.color_metadata = color_metadata_;
    VOG_PRESENT_TICKET t;
    const bool sent =
        vog_present_buffer_send(static_cast<Display*>(display_), uint32_t(drawable_), &p, &t);
    if (sent) {
        present_pending_ = t.sequence;
    } else {
        // The chip device presented; the server module was not asked to show it.
        VOG_LOG_ERROR("present request 2062 failed for drawable %lx", long(drawable_));
        overlay_ = 0;
    }
    // Called even if the request could not be sent, because the chip device's present has already
    // been made.
    if (vog_chipdev_post_present(drv_->block, surface_to_present_) < 0) {
        VOG_LOG_ERROR("PostPresent failed!");
        return -1;
    }
    // Recorded only once the chip device has finished; the touch-primary checks compare against
    // it.
    last_presented_ = surface_to_present_;
    return sent ? result : VOG_DISPLAY_SKIPPED;
}
