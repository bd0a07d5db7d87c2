// The dump-result thread: five 256 x 256 RGB surfaces moving between a free
// and a ready queue. ExecDRThread scales the last presented frame into a
// free surface and readies it; the thread appends each ready surface to the
// dump file and frees it again.
#include <cstdlib>
#include <cstring>

#include "vog_dump.h"
#include "vog_dump_internal.h"
#include "vog_log.h"
#include "vog_queue.h"
#include "vog_vpp.h"

struct _VOG_QUEUE_DATA {
    uint32_t surface;                // index of the item's surface (0-4)
};

namespace {

constexpr int kThreads = 2;
constexpr uint32_t kSurfaces = 5;
constexpr uint32_t kSide = 256;
constexpr uint32_t kFormatA8R8G8B8 = 21;

struct dr_thread {
    int running;
    pthread_t thread;
    void* surfaces[kSurfaces];
    VOG_QUEUE_DATA items[kSurfaces];
    VOG_QUEUE* ready;
    VOG_QUEUE* free;
    void* chip_device;
    void* video_process_device;
    pthread_mutex_t* mutex;          // the driver's
    void* frame;
    uint32_t width, height;
    int pending;
};

dr_thread g_dr[kThreads];
bool DRThreadInit[kThreads];

bool ValidIndex(int index)
{
    if (index >= 0 && index < kThreads) return true;
    VOG_LOG_ERROR("invalid input!");
    return false;
}

void* DRThread(void* p)
{
    dr_thread* t = static_cast<dr_thread*>(p);
    while (t->running) {
        VOG_QUEUE_DATA* item = nullptr;
        int r = vog_dequeue(t->ready, &item);
        if (r == VOG_QUEUE_E_STOPPED) {
            vog_log_info("quit to DRThread! @ %s L%d\n", __func__, __LINE__);
            return nullptr;
        }
        if (r != 0 || !item) {
            VOG_LOG_ERROR("vog_dequeue failed!");
            return nullptr;
        }
        DUMP_RESULT_ARG arg;
        memset(&arg, 0, sizeof arg);
        arg.source = (uint64_t)(uintptr_t)t->surfaces[item->surface];
        arg.row_bytes = (int32_t)kSide;
        arg.rows = (int32_t)kSide;
        arg.dump_format = DUMP_FORMAT_RGB;
        pthread_mutex_lock(t->mutex);
        DumpResultResource(&arg);
        pthread_mutex_unlock(t->mutex);
        r = vog_queue(t->free, item);
        if (r == VOG_QUEUE_E_STOPPED) {
            vog_log_info("quit to DRThread! @ %s L%d\n", __func__, __LINE__);
            return nullptr;
        }
        if (r != 0) {
            VOG_LOG_ERROR("vog_queue failed!");
            return nullptr;
        }
    }
    return nullptr;
}

void DestroySurfaces(dr_thread* t)
{
    for (void*& s : t->surfaces) {
        VOG_OP_SURFACE_ARG arg;
        memset(&arg, 0, sizeof arg);
        arg.chip_device = t->chip_device;
        arg.resource = s;
        VOG_DestroySurface(&arg);
        s = nullptr;
    }
}

}  // namespace

void StartDRThread(int index, void* chip_device, void* video_process_device,
                   pthread_mutex_t* driver_mutex)
{
    if (!ValidIndex(index)) return;
    const char* env = getenv("VOG_DUMP_THREAD");
    if (!env || env[0] != '1') {
        vog_log_info("disable dump_thread\n");
        return;
    }
    vog_log_info("enable dump_thread\n");
    dr_thread* t = &g_dr[index];
    if (DRThreadInit[index]) {
        if (t->chip_device != chip_device) VOG_LOG_ERROR("only support one chip_device to dump");
        return;
    }
    if (!chip_device || !driver_mutex) {
        VOG_LOG_ERROR("invalid input!");
        return;
    }
    DRThreadInit[index] = true;
    memset(t, 0, sizeof *t);
    t->mutex = driver_mutex;
    t->chip_device = chip_device;
    t->video_process_device = video_process_device;
    if (vog_queue_create(&t->ready, kSurfaces) != 0 || vog_queue_create(&t->free, kSurfaces) != 0) {
        VOG_LOG_ERROR("vog_queue_create failed!");
        return;
    }
    vog_queue_set_status(t->ready, VOG_QUEUE_STATUS_RUN);
    vog_queue_set_status(t->free, VOG_QUEUE_STATUS_RUN);
    for (uint32_t k = 0; k < kSurfaces; ++k) {
        VOG_OP_SURFACE_ARG arg;
        memset(&arg, 0, sizeof arg);
        arg.chip_device = chip_device;
        arg.video_process_device = video_process_device;
        arg.width = kSide;
        arg.height = kSide;
        arg.format = kFormatA8R8G8B8;
        if (VOG_CreateSurface(&arg) != 0) {
            VOG_LOG_ERROR("VOG_CreateSurface failed!");
            return;
        }
        t->surfaces[k] = arg.resource;
    }
    for (uint32_t k = 0; k < kSurfaces; ++k) {
        t->items[k].surface = k;
        if (vog_queue(t->free, &t->items[k]) != 0) {
            VOG_LOG_ERROR("vog_queue failed!");
            return;
        }
    }
    t->running = 1;
    if (pthread_create(&t->thread, nullptr, DRThread, t) != 0) {
        VOG_LOG_ERROR("DumpResourceThread create failed!");
        t->running = 0;
    }
}

void StopDRThread(int index)
{
    if (!ValidIndex(index) || !DRThreadInit[index]) return;
    dr_thread* t = &g_dr[index];
    if (t->running) {
        vog_queue_set_status(t->ready, VOG_QUEUE_STATUS_STOP);
        vog_queue_set_status(t->free, VOG_QUEUE_STATUS_STOP);
        vog_queue_wake_up(t->ready);
        vog_queue_wake_up(t->free);
        t->running = 0;
        pthread_join(t->thread, nullptr);
    }
    vog_queue_destroy(t->ready);
    vog_queue_destroy(t->free);
    t->ready = t->free = nullptr;
    DestroySurfaces(t);
    t->chip_device = nullptr;
    DRThreadInit[index] = false;
}

void SetDRThread(int index, void* resource, uint32_t width, uint32_t height)
{
    if (index < 0 || index >= kThreads || !DRThreadInit[index]) return;
    // The caller (every present) holds the driver mutex.
    dr_thread* t = &g_dr[index];
    t->frame = resource;
    t->width = width;
    t->height = height;
    t->pending = 1;
}

void ExecDRThread(int index)
{
    if (index < 0 || index >= kThreads || !DRThreadInit[index]) return;
    dr_thread* t = &g_dr[index];
    pthread_mutex_lock(t->mutex);
    const int pending = t->pending;
    pthread_mutex_unlock(t->mutex);
    if (!pending) return;
    VOG_QUEUE_DATA* item = nullptr;
    if (vog_dequeue(t->free, &item) != 0 || !item) {
        VOG_LOG_ERROR("vog_dequeue failed!");
        return;
    }
    VOG_OP_VPP_ARG arg;
    memset(&arg, 0, sizeof arg);
    int r;
    pthread_mutex_lock(t->mutex);
    arg.chip_device = t->chip_device;
    arg.video_process_device = t->video_process_device;
    arg.source = t->frame;
    arg.destination = t->surfaces[item->surface];
    arg.source_rect[2] = (int32_t)t->width;
    arg.source_rect[3] = (int32_t)t->height;
    arg.destination_rect[2] = (int32_t)kSide;
    arg.destination_rect[3] = (int32_t)kSide;
    arg.operation = 2;
    r = VOG_VPP(&arg);
    pthread_mutex_unlock(t->mutex);
    if (r != 0) {
        VOG_LOG_ERROR("VOG_VPP failed!");
        if (vog_queue(t->free, item) != 0) VOG_LOG_ERROR("vog_queue failed!");
        return;
    }
    if (vog_queue(t->ready, item) != 0) VOG_LOG_ERROR("vog_queue failed!");
}
