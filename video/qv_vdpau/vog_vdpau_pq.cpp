// Presentation-queue target and queue, the present thread, and the surface
// status queries.
//
// Lock order: the driver mutex may be held while the queue mutex is taken,
// never the reverse; nobody waits for the present thread while holding the
// driver mutex (the thread needs it for each frame). The display call and
// queue destruction therefore run without the driver mutex and take it
// where they present.
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vog_display.h"
#include "vog_log.h"
#include "vog_vdpau_drv.h"
#include "vog_vpp.h"

namespace {

constexpr size_t kMaxPending = 20;

// The queue's clock, as VdpPresentationQueueGetTime gives it: CLOCK_REALTIME
// in nanoseconds (also the condition's clock).
uint64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

timespec at_ns(uint64_t ns)
{
    timespec t;
    t.tv_sec = time_t(ns / 1000000000ull);
    t.tv_nsec = long(ns % 1000000000ull);
    return t;
}

// A frame that was not shown (skipped, or its present failed) goes idle with
// no presentation time; under the queue mutex.
void mark_not_shown(VOG_VDPAU_SURFACE_HANDLE* s)
{
    if (s && s->status == VDP_PRESENTATION_QUEUE_STATUS_QUEUED) {
        s->status = VDP_PRESENTATION_QUEUE_STATUS_IDLE;
        s->first_presentation_time = 0;
    }
}

}  // namespace

int vog_vdpau_drv::create_pq_target(VOG_VDPAU_CREATE_DESTROY_PQ_TARGET_ARG* arg)
{
    if (target) {
        VOG_LOG_ERROR("only support one presentation queue target!");
        return -1;
    }
    VOG_DISPLAY_ARG d{fd, this, 0, 1, 1, arg->drawable, uint32_t(screen), server_index,
                      display, nullptr};
    vog_display* made = new (std::nothrow) vog_display(&d);
    if (!made) {
        VOG_LOG_ERROR("malloc failed!");
        return -1;
    }
    if (made->initialize() != 0) {
        VOG_LOG_ERROR("display initialize failed!");
        delete made;
        return -1;
    }
    target = made;
    arg->display = made;
    return 0;
}

int vog_vdpau_drv::destroy_pq_target(VOG_VDPAU_CREATE_DESTROY_PQ_TARGET_ARG* arg)
{
    if (arg && arg->display && arg->display == target) {
        target->deinitialize(!g_vog_unloading);
        delete target;
        target = nullptr;
    }
    return 0;
}

int vog_vdpau_drv::create_pq(VOG_VDPAU_CREATE_DESTROY_PQ_ARG* arg)
{
    if (!arg || !target || arg->display != target) {
        VOG_LOG_ERROR("only support one presentation!");
        return -1;
    }
    pthread_mutex_lock(&queue_mutex);
    bool busy = running || thread_started;
    if (!busy)
        running = true;
    pthread_mutex_unlock(&queue_mutex);
    if (busy) {
        VOG_LOG_ERROR("only support one presentaton queue!");
        return -1;
    }
    if (pthread_create(&present_thread, nullptr, ::present_thread, this) != 0) {
        VOG_LOG_ERROR("present thread create failed!");
        pthread_mutex_lock(&queue_mutex);
        running = false;
        pthread_mutex_unlock(&queue_mutex);
        return -1;
    }
    thread_started = true;
    arg->queue = &fifo;
    background_color = VdpColor{0, 0, 0, 1};
    return 0;
}

int vog_vdpau_drv::destroy_pq(VOG_VDPAU_CREATE_DESTROY_PQ_ARG* arg)
{
    if (!arg || arg->display != target) {
        VOG_LOG_ERROR("invalid presentation!");
        return -1;
    }
    if (arg->queue != &fifo) {
        VOG_LOG_ERROR("invalid presentation queue!");
        return -1;
    }
    pthread_mutex_lock(&queue_mutex);
    bool was_running = running;
    running = false;
    pthread_cond_broadcast(&queue_cond);
    pthread_cond_signal(&present_cond);
    pthread_mutex_unlock(&queue_mutex);
    // The thread is joined in every case, also after it stopped by itself.
    if (thread_started) {
        pthread_join(present_thread, nullptr);
        thread_started = false;
    }
    pthread_mutex_lock(&queue_mutex);
    while (!fifo.empty()) {
        if (fifo.front())
            mark_not_shown(fifo.front()->surface);
        free(fifo.front());
        fifo.pop_front();
    }
    pthread_cond_broadcast(&queue_cond);
    pthread_mutex_unlock(&queue_mutex);
    if (!was_running) {
        VOG_LOG_ERROR("present thread has stopped!");
        return -1;
    }
    return 0;
}

int vog_vdpau_drv::present(VOG_VDPAU_DISPLAY_PQ_ARG* item)
{
    VOG_VDPAU_SURFACE_HANDLE* s = item->surface;
    if (!s)  // destroyed while its display waited
        return 0;
    if (!target || item->display != target) {
        VOG_LOG_ERROR("invalid presentation!");
        return -1;
    }
    if (sync_resource(s, true) != 0)
        return -1;
    VOG_DISPLAY_UPDATE_ARG u;
    memset(&u, 0, sizeof u);
    u.video_process_device = video_process_device;
    VOG_DISPLAY_SURFACE& shown = u.surfaces[0];
    shown.resource = s->resource;
    shown.width = s->width;
    shown.height = s->height;
    shown.format = map_surface_format_to_vog(s);
    shown.content_kind = s->content_kind;
    // The clip is a part of the surface from its top left: at most the
    // surface (whose size fits the 16-bit rectangle).
    shown.rect[2] = int16_t(item->clip_width && item->clip_width < s->width ? item->clip_width
                                                                            : s->width);
    shown.rect[3] = int16_t(item->clip_height && item->clip_height < s->height
                                ? item->clip_height
                                : s->height);
    memcpy(u.destination, shown.rect, sizeof u.destination);
    u.touch_primary = s->touch_primary;
    int updated = target->update(&u);
    VOG_DISPLAY_PRESENT_ARG p{0, nullptr, nullptr};
    const int presented = updated == 0 ? target->present(&p) : 0;
    // The update (a conversion reading the overlay flag) or the present
    // collected the answer of the last frame's request 2062: a refusal means
    // that frame was never shown.
    const bool refused = target->take_refused_present();
    if (updated == 0 && presented == VOG_DISPLAY_SKIPPED)
        updated = VOG_DISPLAY_SKIPPED;
    if (refused || updated == VOG_DISPLAY_SKIPPED) {
        pthread_mutex_lock(&queue_mutex);
        if (refused && shown_surface &&
            shown_surface->status == VDP_PRESENTATION_QUEUE_STATUS_VISIBLE) {
            shown_surface->status = VDP_PRESENTATION_QUEUE_STATUS_IDLE;
            shown_surface->first_presentation_time = 0;
        }
        if (updated == VOG_DISPLAY_SKIPPED)
            mark_not_shown(s);
        pthread_cond_broadcast(&queue_cond);
        pthread_mutex_unlock(&queue_mutex);
        if (updated == VOG_DISPLAY_SKIPPED)
            return 0;
    }
    if (updated != 0) {
        VOG_LOG_ERROR("update failed!");
        return -1;
    }
    if (presented == -1) {
        VOG_LOG_ERROR("present failed!");
        return -1;
    }
    // Shown now; the surface it replaces goes idle.
    pthread_mutex_lock(&queue_mutex);
    // (Unless it is queued again already.)
    if (shown_surface && shown_surface != s &&
        shown_surface->status == VDP_PRESENTATION_QUEUE_STATUS_VISIBLE)
        shown_surface->status = VDP_PRESENTATION_QUEUE_STATUS_IDLE;
    shown_surface = s;
    s->status = VDP_PRESENTATION_QUEUE_STATUS_VISIBLE;
    s->first_presentation_time = now_ns();
    pthread_cond_broadcast(&queue_cond);
    pthread_mutex_unlock(&queue_mutex);
    s->touch_primary = 0;
    return 0;
}

// Shows each queued frame at its earliest presentation time (at once when
// that is 0 or past), in order. A due frame whose successor is due as well
// is skipped (idle, no presentation time); a frame whose present fails fails
// alone and the queue goes on.
void* present_thread(void* driver)
{
    vog_vdpau_drv* drv = static_cast<vog_vdpau_drv*>(driver);
    pthread_mutex_lock(&drv->queue_mutex);
    while (drv->running) {
        if (drv->fifo.empty()) {
            pthread_cond_wait(&drv->present_cond, &drv->queue_mutex);
            continue;
        }
        VOG_VDPAU_DISPLAY_PQ_ARG* item = drv->fifo.front();
        const uint64_t now = now_ns();
        if (item && item->earliest_presentation_time > now) {
            // Woken early by a new frame or the stop: look again.
            timespec until = at_ns(item->earliest_presentation_time);
            pthread_cond_timedwait(&drv->present_cond, &drv->queue_mutex, &until);
            continue;
        }
        drv->fifo.pop_front();
        const bool skip = item && !drv->fifo.empty() && drv->fifo.front() &&
                          drv->fifo.front()->earliest_presentation_time <= now;
        drv->in_flight = item;
        pthread_cond_broadcast(&drv->queue_cond);
        int r = 0;
        if (!item) {
            VOG_LOG_ERROR("invalid item from present queue front!");
        } else if (skip) {
            mark_not_shown(item->surface);
        } else {
            pthread_mutex_unlock(&drv->queue_mutex);
            {
                vog_drv_lock lock(drv);
                r = drv->present(item);
            }
            pthread_mutex_lock(&drv->queue_mutex);
        }
        if (r != 0) {
            VOG_LOG_ERROR("present failed!");
            mark_not_shown(item->surface);
        }
        drv->in_flight = nullptr;
        free(item);
        pthread_cond_broadcast(&drv->queue_cond);
    }
    pthread_mutex_unlock(&drv->queue_mutex);
    return nullptr;
}

int vog_vdpau_drv::display_pq(VOG_VDPAU_DISPLAY_PQ_ARG* arg)
{
    VOG_VDPAU_SURFACE_HANDLE* s = arg->surface;
    if (arg->earliest_presentation_time == 0) {
        vog_drv_lock lock(this);
        return present(arg);
    }
    pthread_mutex_lock(&queue_mutex);
    bool stopped = !running;
    pthread_mutex_unlock(&queue_mutex);
    if (stopped) {
        VOG_LOG_ERROR("present thread has stopped!");
        return -1;
    }
    VOG_VDPAU_QUERY_WAIT_SURFACE_STATUS_ARG idle{s, 0, 0};
    if (queue_presentation_block_until_surface_idle(&idle) != 0) {
        VOG_LOG_ERROR("query_presentation_surface_status failed!");
        return -1;
    }
    VOG_VDPAU_DISPLAY_PQ_ARG* item =
        static_cast<VOG_VDPAU_DISPLAY_PQ_ARG*>(malloc(sizeof *item));
    if (!item) {
        VOG_LOG_ERROR("malloc item failed!");
        return -1;
    }
    *item = *arg;
    pthread_mutex_lock(&queue_mutex);
    while (running && fifo.size() >= kMaxPending)
        pthread_cond_wait(&queue_cond, &queue_mutex);
    if (!running) {
        pthread_mutex_unlock(&queue_mutex);
        free(item);
        VOG_LOG_ERROR("present thread has stopped!");
        return -1;
    }
    s->first_presentation_time = 0;  // the time it is shown, once it is
    s->status = VDP_PRESENTATION_QUEUE_STATUS_QUEUED;
    fifo.push_back(item);
    pthread_cond_broadcast(&queue_cond);
    pthread_cond_signal(&present_cond);
    pthread_mutex_unlock(&queue_mutex);
    return 0;
}

int vog_vdpau_drv::pq_set_bkcolor(VOG_VDPAU_PQ_SET_GET_BKCOLOR_ARG* arg)
{
    if (!arg || !arg->color) {
        VOG_LOG_ERROR("invalid bk color!");
        return -1;
    }
    background_color = *arg->color;
    return 0;
}

int vog_vdpau_drv::pq_get_bkcolor(VOG_VDPAU_PQ_SET_GET_BKCOLOR_ARG* arg)
{
    if (!arg || !arg->color) {
        VOG_LOG_ERROR("invalid bk color!");
        return -1;
    }
    *arg->color = background_color;
    return 0;
}

int vog_vdpau_drv::query_presentation_surface_status(VOG_VDPAU_QUERY_WAIT_SURFACE_STATUS_ARG* arg)
{
    if (!arg || !arg->surface) {
        VOG_LOG_ERROR("invalid input");
        return -1;
    }
    pthread_mutex_lock(&queue_mutex);
    arg->status = arg->surface->status;
    arg->first_presentation_time = arg->surface->first_presentation_time;
    pthread_mutex_unlock(&queue_mutex);
    return 0;
}

int vog_vdpau_drv::queue_presentation_block_until_surface_idle(
    VOG_VDPAU_QUERY_WAIT_SURFACE_STATUS_ARG* arg)
{
    if (!arg || !arg->surface) {
        VOG_LOG_ERROR("invalid input");
        return -1;
    }
    VOG_VDPAU_SURFACE_HANDLE* s = arg->surface;
    int result = 0;
    pthread_mutex_lock(&queue_mutex);
    // Waits end once the present thread stopped: nothing would wake them.
    while (s->status == VDP_PRESENTATION_QUEUE_STATUS_QUEUED && running)
        pthread_cond_wait(&queue_cond, &queue_mutex);
    if (s->status == VDP_PRESENTATION_QUEUE_STATUS_VISIBLE)
        while (!fifo.empty() && s->status != VDP_PRESENTATION_QUEUE_STATUS_IDLE && running)
            pthread_cond_wait(&queue_cond, &queue_mutex);
    if (s->status == VDP_PRESENTATION_QUEUE_STATUS_QUEUED) {
        VOG_LOG_ERROR("queue presentation block failed!");
        result = -1;
    } else if (!running && !fifo.empty() && s->status != VDP_PRESENTATION_QUEUE_STATUS_IDLE) {
        VOG_LOG_ERROR("present thread has stopped!");
        result = -1;
    }
    arg->status = s->status;
    arg->first_presentation_time = s->first_presentation_time;
    pthread_mutex_unlock(&queue_mutex);
    return result;
}

int vog_vdpau_drv::register_preemption_callback(VdpPreemptionCallback* callback, void* /*context*/)
{
    preemption_callback = callback;
    return 0;
}
