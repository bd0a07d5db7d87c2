// The presentation target and queue: target creation through the GLX
// stand-in (and its refusal without it), the target's rectangle checks and
// vertical-blank skip, the queue's thread, its waits and its teardown. This
// build has no VPP blit, so the frames shown are RGB surfaces (shown as
// they are).
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/plat_temp_dir.h"
#include "vdpau_fixture.h"
#include "vog_display.h"
#include "vog_log.h"

namespace {

using qvtest::VdpauTest;

class PresentTest : public VdpauTest {
protected:
    void SetUp() override
    {
        VdpauTest::SetUp();
        ASSERT_TRUE(dir_.ok());
        rects_ = dir_.file("rects");
        ASSERT_EQ(mkdir(rects_.c_str(), 0700), 0);
        setenv("QV_EMU_DRAWABLE_DIR", rects_.c_str(), 1);
        int pd = -1;
        std::vector<std::string> args = {QV_GLX_PROXY_PATH, "--server",
                                         std::to_string(xvfb_->display()), "--display-fd", "@FD",
                                         "--record", dir_.file("record"), "--rect-dir", rects_};
        args.insert(args.end(), proxy_options_.begin(), proxy_options_.end());
        proxy_ = qvtest::SpawnWithDisplayFd(args, &pd);
        ASSERT_GE(pd, 0);
        for (int i = 0; i < 100 && !pdpy_; ++i) {
            pdpy_ = XOpenDisplay((":" + std::to_string(pd)).c_str());
            if (!pdpy_)
                usleep(100000);
        }
        ASSERT_NE(pdpy_, nullptr);
        win_ = XCreateSimpleWindow(pdpy_, DefaultRootWindow(pdpy_), 10, 20, 320, 240, 0, 0, 0);
        XMapWindow(pdpy_, win_);
        XSync(pdpy_, False);
    }
    void TearDown() override
    {
        if (proxy_ > 0)
            kill(proxy_, SIGCONT);  // a test that stopped it may have failed early
        VdpauTest::TearDown();
        if (pdpy_)
            XCloseDisplay(pdpy_);
        qvtest::StopProcess(proxy_);
        unsetenv("QV_EMU_DRAWABLE_DIR");
        unsetenv("VOG_ASYNC_MODE");
    }
    // A device on the stand-in's display with a target on the window and,
    // when asked, its queue and `surfaces` 64 x 48 B8G8R8A8 output surfaces.
    struct Presentation {
        VdpDevice device = VDP_INVALID_HANDLE;
        VdpPresentationQueueTarget target = VDP_INVALID_HANDLE;
        VdpPresentationQueue queue = VDP_INVALID_HANDLE;
        vog_display* display = nullptr;
        std::vector<VdpOutputSurface> surfaces;
    };
    void OpenPresentation(Presentation* p, bool with_queue, size_t surfaces = 0)
    {
        p->device = NewDevice(pdpy_);
        ASSERT_EQ(vog_vdp_presentation_queue_target_create_x11(p->device, win_, &p->target),
                  VDP_STATUS_OK);
        p->display = Driver(p->device)->target;
        ASSERT_NE(p->display, nullptr);
        if (with_queue) {
            ASSERT_EQ(vog_vdp_presentation_queue_create(p->device, p->target, &p->queue),
                      VDP_STATUS_OK);
        }
        p->surfaces.assign(surfaces, VDP_INVALID_HANDLE);
        for (VdpOutputSurface& o : p->surfaces)
            ASSERT_EQ(vog_vdp_output_surface_create(p->device, VDP_RGBA_FORMAT_B8G8R8A8, 64, 48,
                                                    &o),
                      VDP_STATUS_OK);
    }
    std::vector<std::string> Record()
    {
        // A present request does not wait for its reply: a round trip on the
        // same connection makes sure the stand-in has read (and recorded)
        // every request sent before.
        XSync(pdpy_, False);
        std::ifstream f(dir_.file("record"));
        std::vector<std::string> out;
        std::string line;
        while (std::getline(f, line))  // the vendor requests, not the frame lines
            if (line.compare(0, 7, "vendor=") == 0)
                out.push_back(line.substr(0, 11));
        return out;
    }
    plat_test::TempDir dir_;
    std::string rects_;
    std::vector<std::string> proxy_options_;  // more options of the stand-in
    pid_t proxy_ = -1;
    Display* pdpy_ = nullptr;
    Window win_ = 0;
};

TEST_F(VdpauTest, TargetWithoutTheStandInGives25AndTheClientLives)
{
    VdpDevice device = NewDevice();
    Window win = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 64, 64, 0, 0, 0);
    VdpPresentationQueueTarget target = 7;
    EXPECT_EQ(vog_vdp_presentation_queue_target_create_x11(device, win, &target),
              VDP_STATUS_ERROR);
    EXPECT_EQ(target, 7u);
    EXPECT_EQ(Driver(device)->target, nullptr);
    XSync(dpy_, False);  // the connection is still good
}

TEST_F(PresentTest, TargetMakesAndDropsItsHardwareDrawable)
{
    Presentation p;
    ASSERT_NO_FATAL_FAILURE(OpenPresentation(&p, false));
    const VdpDevice device = p.device;
    VdpPresentationQueueTarget target = p.target;
    vog_display* d = p.display;
    EXPECT_NE(d->hw_drawable(), 0u);
    EXPECT_EQ(d->async_mode(), 1u);
    ASSERT_EQ(d->iga_count(), 1u);
    EXPECT_EQ(d->iga_record(0).width, 1920u);
    EXPECT_EQ(d->iga_record(0).refresh, 6000u);
    // A second target on the device is refused.
    VdpPresentationQueueTarget second = 0;
    EXPECT_EQ(vog_vdp_presentation_queue_target_create_x11(device, win_, &second),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_presentation_queue_target_destroy(target), VDP_STATUS_OK);
    EXPECT_EQ(Record(), (std::vector<std::string>{"vendor=2060", "vendor=2061"}));

    // At unload the target sends nothing (the Display may be closed).
    ASSERT_EQ(vog_vdp_presentation_queue_target_create_x11(device, win_, &target), VDP_STATUS_OK);
    g_vog_unloading = true;
    EXPECT_EQ(vog_vdp_device_destroy(device), VDP_STATUS_OK);
    g_vog_unloading = false;
    devices_.clear();
    EXPECT_EQ(Record(), (std::vector<std::string>{"vendor=2060", "vendor=2061", "vendor=2060"}));
}

TEST_F(PresentTest, AsyncModeAndTheIgaRecordsFollowTheirSettings)
{
    setenv("VOG_ASYNC_MODE", "0", 1);
    qvemu::Config cfg;
    cfg.cards[0].activeIga = qvemu::kNoActiveIga;
    UseConfig(cfg);
    Presentation p;
    ASSERT_NO_FATAL_FAILURE(OpenPresentation(&p, false));
    vog_display* d = p.display;
    EXPECT_EQ(d->async_mode(), 0u);
    ASSERT_EQ(d->iga_count(), 1u);
    EXPECT_EQ(d->iga_record(0).width, 640u);
    EXPECT_EQ(d->iga_record(0).height, 480u);
    EXPECT_EQ(d->iga_record(0).refresh, 5000u);
}

TEST_F(PresentTest, UpdateChecksAndClampsTheRectangles)
{
    Presentation p;
    ASSERT_NO_FATAL_FAILURE(OpenPresentation(&p, false));
    const VdpDevice device = p.device;
    vog_display* d = p.display;
    qvemu::DrawableSize size;
    size.x2 = 640;
    size.y2 = 480;
    qvemu::SetDrawableSize(uint32_t(d->hw_drawable()), size);
    qvemu::SetVsyncMode(qvemu::VsyncMode::Step);

    int dummy;
    auto update = [&](int16_t l, int16_t t, int16_t r, int16_t b, uint32_t format) {
        VOG_DISPLAY_UPDATE_ARG u;
        memset(&u, 0, sizeof u);
        u.surfaces[0].resource = &dummy;
        u.surfaces[0].format = format;
        u.surfaces[0].rect[2] = 64;
        u.surfaces[0].rect[3] = 48;
        u.destination[0] = l;
        u.destination[1] = t;
        u.destination[2] = r;
        u.destination[3] = b;
        return d->update(&u);
    };
    vog_drv_lock lock(Driver(device));
    // An RGB surface is shown as it is; the right edge is clamped to 640.
    ASSERT_EQ(update(0, 0, 700, 480, VOG_FMT_A8R8G8B8), 0);
    EXPECT_EQ(d->output_mode(), VOG_OUTPUT_RT);
    EXPECT_EQ(d->surface_to_present(), &dummy);
    EXPECT_EQ(d->destination()[2], 640);
    ASSERT_EQ(update(0, 0, 640, 500, VOG_FMT_A8R8G8B8), 0);
    EXPECT_EQ(d->destination()[3], 480);
    // 5 pixels wide is enough; 4 is not; empty and inverted are refused; so
    // is a start beyond the window.
    EXPECT_EQ(update(10, 10, 15, 15, VOG_FMT_A8R8G8B8), 0);
    EXPECT_EQ(update(10, 10, 14, 15, VOG_FMT_A8R8G8B8), -1);
    EXPECT_EQ(update(10, 10, 10, 15, VOG_FMT_A8R8G8B8), -1);
    EXPECT_EQ(update(20, 10, 10, 15, VOG_FMT_A8R8G8B8), -1);
    EXPECT_EQ(update(641, 0, 700, 100, VOG_FMT_A8R8G8B8), -1);
    EXPECT_EQ(update(640, 0, 700, 100, VOG_FMT_A8R8G8B8), -1);  // empty once clamped
    EXPECT_EQ(update(635, 0, 700, 100, VOG_FMT_A8R8G8B8), 0);

    // Async mode: no vertical blank since the last frame, no frame.
    qvemu::SetVsyncMode(qvemu::VsyncMode::Hold);
    qvemu::SetVsyncCounter(0, qvemu::VsyncCounter(0) + 1);
    ASSERT_EQ(update(0, 0, 64, 48, VOG_FMT_A8R8G8B8), 0);
    EXPECT_NE(d->surface_to_present(), nullptr);
    ASSERT_EQ(update(0, 0, 64, 48, VOG_FMT_A8R8G8B8), VOG_DISPLAY_SKIPPED);
    EXPECT_EQ(d->surface_to_present(), nullptr);
    qvemu::SetVsyncCounter(0, qvemu::VsyncCounter(0) + 1);
    ASSERT_EQ(update(0, 0, 64, 48, VOG_FMT_A8R8G8B8), 0);
    EXPECT_NE(d->surface_to_present(), nullptr);
    qvemu::SetVsyncMode(qvemu::VsyncMode::Clock);
}

TEST_F(PresentTest, ShadowsComeInMultiplesOfTheFirstDisplayMode)
{
    qvemu::Config cfg;
    cfg.cards[0].activeIga = qvemu::kNoActiveIga;  // 640 x 480 assumed
    UseConfig(cfg);
    Presentation p;
    ASSERT_NO_FATAL_FAILURE(OpenPresentation(&p, false));
    const VdpDevice device = p.device;
    vog_display* d = p.display;
    qvemu::DrawableSize size;
    size.x2 = 1000;
    size.y2 = 800;
    qvemu::SetDrawableSize(uint32_t(d->hw_drawable()), size);
    size_t allocations = qvemu::LiveAllocations();
    VdpVideoSurface video = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device, VDP_CHROMA_TYPE_420, 64, 48, &video),
              VDP_STATUS_OK);
    void* rec = nullptr;
    g_obj_heap->find_object_handle(&rec, int(video));
    VOG_DISPLAY_UPDATE_ARG u;
    memset(&u, 0, sizeof u);
    u.surfaces[0].resource = static_cast<VOG_OBJECT_SURFACE*>(rec)->surface->resource;
    u.surfaces[0].format = VOG_FMT_NV12;
    u.surfaces[0].rect[2] = 64;
    u.surfaces[0].rect[3] = 48;
    u.destination[2] = 700;
    u.destination[3] = 500;
    {
        vog_drv_lock lock(Driver(device));
        // The shadows are made and the frame converted into one of the two.
        EXPECT_EQ(d->update(&u), 0);
    }
    EXPECT_EQ(d->output_mode(), VOG_OUTPUT_INTERNAL_RT);
    EXPECT_NE(d->surface_to_present(), nullptr);
    EXPECT_TRUE(d->surface_to_present() == d->shadow(0).resource ||
                d->surface_to_present() == d->shadow(1).resource);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d->shadow(i).width, 1280u) << i;
        EXPECT_EQ(d->shadow(i).height, 960u) << i;
        EXPECT_EQ(d->shadow(i).format, VOG_FMT_A8R8G8B8) << i;
    }
    EXPECT_EQ(qvemu::LiveAllocations(), allocations + 4);  // the surface and three shadows
    EXPECT_EQ(vog_vdp_presentation_queue_target_destroy(p.target), VDP_STATUS_OK);
    EXPECT_EQ(qvemu::LiveAllocations(), allocations + 1);
}

TEST_F(PresentTest, QueueShowsFramesAndStopsCleanlyWhenAPresentFails)
{
    Presentation p;
    ASSERT_NO_FATAL_FAILURE(OpenPresentation(&p, true, 2));
    const VdpDevice device = p.device;
    const VdpPresentationQueueTarget target = p.target;
    VdpPresentationQueue queue = p.queue;
    const VdpOutputSurface surface = p.surfaces[0], second = p.surfaces[1];
    VdpPresentationQueue second_queue = 0;
    EXPECT_EQ(vog_vdp_presentation_queue_create(device, target, &second_queue), VDP_STATUS_ERROR);

    VdpColor c{};
    ASSERT_EQ(vog_vdp_presentation_queue_get_background_color(queue, &c), VDP_STATUS_OK);
    EXPECT_EQ(c.alpha, 1.0f);
    EXPECT_EQ(c.red + c.green + c.blue, 0.0f);
    VdpColor set{0.5f, 0.25f, 1.0f, 1.0f};
    ASSERT_EQ(vog_vdp_presentation_queue_set_background_color(queue, &set), VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_get_background_color(queue, &c), VDP_STATUS_OK);
    EXPECT_EQ(c.green, 0.25f);
    EXPECT_EQ(vog_vdp_presentation_queue_set_background_color(queue, nullptr), VDP_STATUS_ERROR);

    VdpPresentationQueueStatus st;
    VdpTime t = 9;
    ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, surface, &st, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(st, VDP_PRESENTATION_QUEUE_STATUS_IDLE);
    // Time 0: at once.
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, surface, 0, 0, 0), VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, surface, &st, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(st, VDP_PRESENTATION_QUEUE_STATUS_VISIBLE);
    // A lone queued frame due now is shown at once: the wait for it ends
    // with the time it was shown.
    VdpTime before = 0;
    ASSERT_EQ(vog_vdp_presentation_queue_get_time(queue, &before), VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, surface, 0, 0, 5), VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_block_until_surface_idle(queue, surface, &t),
              VDP_STATUS_OK);
    EXPECT_GE(t, before);
    ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, surface, &st, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(st, VDP_PRESENTATION_QUEUE_STATUS_VISIBLE);
    EXPECT_GE(t, before);
    std::vector<std::string> rec = Record();
    EXPECT_EQ(std::count(rec.begin(), rec.end(), "vendor=2062"), 2);

    // A bad frame (a clip under 5 pixels) fails alone: it goes idle with no
    // time and the next frame is shown. A clip beyond the 16-bit rectangle
    // is the whole surface.
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, surface, 4, 4, 1), VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_block_until_surface_idle(queue, surface, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(t, 0u);
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, second, 40000, 40000, 1), VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_block_until_surface_idle(queue, second, &t),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, second, &st, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(st, VDP_PRESENTATION_QUEUE_STATUS_VISIBLE);
    EXPECT_GT(t, before);
    // The surface it replaced is idle, keeping the time it was shown.
    ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, surface, &st, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(st, VDP_PRESENTATION_QUEUE_STATUS_IDLE);

    // The window goes away under the target: each present fails alone, and
    // later displays are still taken.
    vog_display* d = p.display;
    // (After the stand-in finished the frames sent so far: it publishes the
    // window's rectangle again at each present request it answers.)
    XSync(pdpy_, False);
    unlink((rects_ + "/" + std::to_string(d->hw_drawable())).c_str());
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, surface, 0, 0, 6), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_presentation_queue_block_until_surface_idle(queue, surface, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(vog_vdp_presentation_queue_display(queue, surface, 0, 0, 7), VDP_STATUS_OK);
    // Destruction joins the thread; a new queue runs again.
    EXPECT_EQ(vog_vdp_presentation_queue_destroy(queue), VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_create(device, target, &queue), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_device_destroy(device), VDP_STATUS_OK);
    devices_.clear();
}

TEST_F(PresentTest, DestroyingQueuedSurfacesTakesThemOutOfTheQueue)
{
    Presentation p;
    ASSERT_NO_FATAL_FAILURE(OpenPresentation(&p, true));
    const VdpDevice device = p.device;
    const VdpPresentationQueue queue = p.queue;
    // Frames queued, then destroyed at once, some while the present thread
    // may hold one: the sanitizer sees any read of a freed record.
    for (int round = 0; round < 3; ++round) {
        std::vector<VdpOutputSurface> frames(6);
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(vog_vdp_output_surface_create(device, VDP_RGBA_FORMAT_B8G8R8A8, 64, 48,
                                                    &frames[i]),
                      VDP_STATUS_OK);
            ASSERT_EQ(vog_vdp_presentation_queue_display(queue, frames[i], 0, 0, 1 + i),
                      VDP_STATUS_OK);
        }
        for (VdpOutputSurface f : frames)
            EXPECT_EQ(vog_vdp_output_surface_destroy(f), VDP_STATUS_OK);
    }
    // The queue goes on.
    VdpOutputSurface last = 0;
    ASSERT_EQ(vog_vdp_output_surface_create(device, VDP_RGBA_FORMAT_B8G8R8A8, 64, 48, &last),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, last, 0, 0, 1), VDP_STATUS_OK);
    VdpTime t = 0;
    EXPECT_EQ(vog_vdp_presentation_queue_block_until_surface_idle(queue, last, &t), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_device_destroy(device), VDP_STATUS_OK);
    devices_.clear();
}

TEST_F(PresentTest, FramesAreShownAtTheirTimesAndSkippedOnlyWhenTheirSuccessorIsDue)
{
    Presentation p;
    ASSERT_NO_FATAL_FAILURE(OpenPresentation(&p, true, 6));
    const VdpDevice device = p.device;
    const VdpPresentationQueue queue = p.queue;
    const std::vector<VdpOutputSurface>& frames = p.surfaces;
    VdpPresentationQueueStatus st;
    VdpTime t = 0, now = 0;

    // Five frames 100 ms apart: none is shown before its time, all in order.
    const VdpTime step = 100000000ull;
    ASSERT_EQ(vog_vdp_presentation_queue_get_time(queue, &now), VDP_STATUS_OK);
    const VdpTime start = now + step;
    for (size_t i = 0; i < 5; ++i)
        ASSERT_EQ(vog_vdp_presentation_queue_display(queue, frames[i], 0, 0, start + i * step),
                  VDP_STATUS_OK);
    // The last one is still waiting for its time.
    ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, frames[4], &st, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(st, VDP_PRESENTATION_QUEUE_STATUS_QUEUED);
    ASSERT_EQ(vog_vdp_presentation_queue_block_until_surface_idle(queue, frames[4], &t),
              VDP_STATUS_OK);
    VdpTime previous = 0;
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, frames[i], &st, &t),
                  VDP_STATUS_OK);
        EXPECT_EQ(st, i == 4 ? VDP_PRESENTATION_QUEUE_STATUS_VISIBLE
                             : VDP_PRESENTATION_QUEUE_STATUS_IDLE)
            << i;
        EXPECT_GE(t, start + i * step) << i;  // never early
        EXPECT_GT(t, previous) << i;
        previous = t;
    }
    std::vector<std::string> rec = Record();
    EXPECT_EQ(std::count(rec.begin(), rec.end(), "vendor=2062"), 5);

    // Three frames all due: the middle one is skipped (its successor is due
    // when it comes up), idle with no time; the last is shown. The driver
    // mutex held here keeps the thread from presenting until all three are
    // queued.
    {
        vog_drv_lock lock(Driver(device));
        for (size_t i = 0; i < 3; ++i)
            ASSERT_EQ(vog_vdp_presentation_queue_display(queue, frames[i], 0, 0, 1),
                      VDP_STATUS_OK);
    }
    ASSERT_EQ(vog_vdp_presentation_queue_block_until_surface_idle(queue, frames[2], &t),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, frames[1], &st, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(st, VDP_PRESENTATION_QUEUE_STATUS_IDLE);
    EXPECT_EQ(t, 0u);
    ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, frames[2], &st, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(st, VDP_PRESENTATION_QUEUE_STATUS_VISIBLE);
    EXPECT_GT(t, previous);

    // A frame due in a second is not shown meanwhile.
    ASSERT_EQ(vog_vdp_presentation_queue_get_time(queue, &now), VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, frames[5], 0, 0, now + 1000000000ull),
              VDP_STATUS_OK);
    usleep(50000);
    ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, frames[5], &st, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(st, VDP_PRESENTATION_QUEUE_STATUS_QUEUED);
    EXPECT_EQ(vog_vdp_device_destroy(device), VDP_STATUS_OK);
    devices_.clear();
}


// The stand-in answers every present with the overlay flag set.
class OverlayPresentTest : public PresentTest {
protected:
    OverlayPresentTest() { proxy_options_ = {"--overlay", "1"}; }
};

TEST_F(OverlayPresentTest, AFrameDoesNotWaitForThePresentReplyAndTheFlagComesFromIt)
{
    setenv("VOG_ASYNC_MODE", "0", 1);  // no vertical-blank wait in the frame
    Presentation p;
    ASSERT_NO_FATAL_FAILURE(OpenPresentation(&p, true, 1));
    const VdpDevice device = p.device;
    const VdpPresentationQueueTarget target = p.target;
    const VdpPresentationQueue queue = p.queue;
    const VdpOutputSurface surface = p.surfaces[0];
    vog_display* d = p.display;
    {
        vog_drv_lock lock(Driver(device));
        EXPECT_FALSE(d->is_overlay());  // nothing presented yet
    }
    // The X side stops answering: the frame is still shown at once (the
    // present request waits for no reply), and so is the next.
    ASSERT_GT(proxy_, 0);
    ASSERT_EQ(kill(proxy_, SIGSTOP), 0);
    VdpPresentationQueueStatus st;
    VdpTime t = 0;
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, surface, 0, 0, 0), VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, surface, &st, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(st, VDP_PRESENTATION_QUEUE_STATUS_VISIBLE);
    ASSERT_EQ(kill(proxy_, SIGCONT), 0);
    // The flag is the reply's, read when it is asked for.
    {
        vog_drv_lock lock(Driver(device));
        EXPECT_TRUE(d->is_overlay());
    }
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, surface, 0, 0, 0), VDP_STATUS_OK);
    {
        vog_drv_lock lock(Driver(device));
        EXPECT_TRUE(d->is_overlay());
    }
    std::vector<std::string> rec = Record();
    EXPECT_EQ(std::count(rec.begin(), rec.end(), "vendor=2062"), 2);
    EXPECT_EQ(vog_vdp_presentation_queue_destroy(queue), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_presentation_queue_target_destroy(target), VDP_STATUS_OK);
    EXPECT_EQ(Record().back(), "vendor=2061");
}

int g_app_errors = 0;
int CountAppError(Display*, XErrorEvent*)
{
    ++g_app_errors;
    return 0;
}

// The stand-in passes each present on to Xvfb, which answers it with an
// error (it has no module for it).
class RefusedPresentTest : public PresentTest {
protected:
    RefusedPresentTest() { proxy_options_ = {"--pass-present", "1"}; }
};

TEST_F(RefusedPresentTest, ARefusedPresentIsLoggedAtTheNextFrameAndFramesGoOn)
{
    setenv("VOG_ASYNC_MODE", "0", 1);
    Presentation p;
    ASSERT_NO_FATAL_FAILURE(OpenPresentation(&p, true, 1));
    const VdpDevice device = p.device;
    const VdpPresentationQueueTarget target = p.target;
    const VdpPresentationQueue queue = p.queue;
    const VdpOutputSurface surface = p.surfaces[0];
    XErrorHandler old_handler = XSetErrorHandler(CountAppError);
    g_app_errors = 0;
    // The driver's log into a file of the test's.
    const std::string log_path = dir_.file("log");
    const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(log_fd, 0);
    const int old_fd = g_log_fd.exchange(log_fd);
    const int32_t old_syslog = g_log_to_syslog.exchange(0);
    auto log_text = [&] {
        std::ifstream f(log_path);
        std::stringstream text;
        text << f.rdbuf();
        return text.str();
    };
    const std::string failed = "present request 2062 failed";
    EXPECT_EQ(vog_vdp_presentation_queue_display(queue, surface, 0, 0, 0), VDP_STATUS_OK);
    EXPECT_EQ(log_text().find(failed), std::string::npos);  // its answer is not read yet
    // The next frame finds the error in place of the reply: logged, no
    // overlay, and the frame is shown as before.
    EXPECT_EQ(vog_vdp_presentation_queue_display(queue, surface, 0, 0, 0), VDP_STATUS_OK);
    EXPECT_NE(log_text().find(failed), std::string::npos);
    VdpPresentationQueueStatus st;
    VdpTime t = 0;
    ASSERT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, surface, &st, &t),
              VDP_STATUS_OK);
    EXPECT_EQ(st, VDP_PRESENTATION_QUEUE_STATUS_VISIBLE);
    {
        vog_drv_lock lock(Driver(device));
        EXPECT_FALSE(Driver(device)->target->is_overlay());
    }
    EXPECT_EQ(vog_vdp_presentation_queue_destroy(queue), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_presentation_queue_target_destroy(target), VDP_STATUS_OK);
    // The last frame's answer is collected when the target goes.
    const std::string text = log_text();
    const size_t first = text.find(failed);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find(failed, first + 1), std::string::npos);
    XSync(pdpy_, False);
    EXPECT_EQ(g_app_errors, 0);  // the errors were the driver's alone
    g_log_to_syslog.store(old_syslog);
    close(g_log_fd.exchange(old_fd));
    XSetErrorHandler(old_handler);
    std::vector<std::string> rec = Record();
    EXPECT_EQ(std::count(rec.begin(), rec.end(), "vendor=2062"), 2);
}

TEST_F(RefusedPresentTest, AFrameWhoseRequestIsRefusedEndsIdleWithNoPresentationTime)
{
    setenv("VOG_ASYNC_MODE", "0", 1);
    Presentation p;
    ASSERT_NO_FATAL_FAILURE(OpenPresentation(&p, true, 2));
    const VdpPresentationQueue queue = p.queue;
    const VdpOutputSurface a = p.surfaces[0], b = p.surfaces[1];
    XErrorHandler old_handler = XSetErrorHandler(CountAppError);
    g_app_errors = 0;
    VdpPresentationQueueStatus st;
    VdpTime t = 0;
    auto status = [&](VdpOutputSurface s) {
        EXPECT_EQ(vog_vdp_presentation_queue_query_surface_status(queue, s, &st, &t),
                  VDP_STATUS_OK);
        return st;
    };
    // Until its answer is read the frame counts as shown.
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, a, 0, 0, 0), VDP_STATUS_OK);
    EXPECT_EQ(status(a), VDP_PRESENTATION_QUEUE_STATUS_VISIBLE);
    EXPECT_GT(t, 0u);
    // The next frame reads the refusal: the first one was never on the
    // screen, so it is idle and was not presented at any time.
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, b, 0, 0, 0), VDP_STATUS_OK);
    EXPECT_EQ(status(a), VDP_PRESENTATION_QUEUE_STATUS_IDLE);
    EXPECT_EQ(t, 0u);
    ASSERT_EQ(vog_vdp_presentation_queue_block_until_surface_idle(queue, a, &t), VDP_STATUS_OK);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(status(b), VDP_PRESENTATION_QUEUE_STATUS_VISIBLE);
    EXPECT_GT(t, 0u);
    // Its answer read where the overlay flag is asked for: the refusal is
    // recorded at the next frame, whichever surface that shows.
    {
        vog_drv_lock lock(Driver(p.device));
        EXPECT_FALSE(p.display->is_overlay());
    }
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, a, 0, 0, 0), VDP_STATUS_OK);
    EXPECT_EQ(status(b), VDP_PRESENTATION_QUEUE_STATUS_IDLE);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(status(a), VDP_PRESENTATION_QUEUE_STATUS_VISIBLE);
    EXPECT_GT(t, 0u);
    // The same surface shown again after a refused frame of its own: the
    // new frame's time stands.
    ASSERT_EQ(vog_vdp_presentation_queue_display(queue, a, 0, 0, 0), VDP_STATUS_OK);
    EXPECT_EQ(status(a), VDP_PRESENTATION_QUEUE_STATUS_VISIBLE);
    EXPECT_GT(t, 0u);
    EXPECT_EQ(vog_vdp_presentation_queue_destroy(queue), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_presentation_queue_target_destroy(p.target), VDP_STATUS_OK);
    XSync(pdpy_, False);
    EXPECT_EQ(g_app_errors, 0);
    XSetErrorHandler(old_handler);
}

}  // namespace
