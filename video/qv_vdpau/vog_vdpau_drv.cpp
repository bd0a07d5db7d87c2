// Driver object: construction, creation on a kernel device and teardown.
#include "vog_vdpau_drv.h"

#include <cstdlib>
#include <cstring>

#include "qv_ioctl.h"
#include "video_helper.h"
#include "vog_chipdev.h"
#include "vog_dump.h"
#include "vog_log.h"
#include "vog_vpp.h"
// libX11 last: its Status macro meets the service layer's field names.
#include "vog_x11.h"

// Holds one device's driver state: the kernel device descriptor, the chip device block, the video
// process device, the queue's synchronization objects and the mixer's settings. The constructor
// only sets empty values and makes the mutex; create() then acquires the resources step by step
// and returns -1 at the first required step that fails, without undoing the earlier ones.
// destroy() is the counterpart for both a full and a partial creation, and relies on the null, -1
// and false values set here to know what exists. It must run before the destructor, which releases
// nothing but the mutex.
vog_vdpau_drv::vog_vdpau_drv()
    : running(false), thread_started(false), queue_sync_made(false), in_flight(nullptr), shown_surface(nullptr), screen(0), server_index(0), display(nullptr),
      fd(-1), block(nullptr), video_process_device(nullptr), decoder(nullptr), target(nullptr),
      preemption_callback(nullptr), present_thread(), background_color{0, 0, 0, 1},
      tinted(nullptr), tinted_width(0), tinted_height(0), vpp_surface(nullptr), vpp_surface_width(0), vpp_surface_height(0), vpp_surface_format(0),
      vpp_surface_state(0)
{
    memset(&service, 0, sizeof service);
    memset(function_table, 0, sizeof function_table);
    memset(features, 0, sizeof features);
    memset(parameters, 0, sizeof parameters);
    memset(attributes, 0, sizeof attributes);
    memset(csc_matrix, 0, sizeof csc_matrix);
    csc_matrix_set = false;
    mixer_background = VdpColor{0, 0, 0, 0};
    pthread_mutex_init(&mutex, nullptr);
}

vog_vdpau_drv::~vog_vdpau_drv()
{
    pthread_mutex_destroy(&mutex);
}

// The order matters: the chip device needs the allocated block, the video process device needs the
// chip device, and the DR thread is given both. After a -1 the caller has to call destroy().
int vog_vdpau_drv::create(VOG_VDPAU_CREATE_ARG* arg)
{
    display = arg->display;
    screen = int32_t(arg->screen);
    server_index = vog_get_server_index(static_cast<Display*>(display));

    qv_display_info_t info;
    memset(&info, 0, sizeof info);
    info.serverIndex = server_index;
    fd = qvOpenByScreen(uint32_t(screen), &info);
    if (fd < 0) {
        VOG_LOG_ERROR("qvOpenByScreen failed!");
        // Any negative result becomes -1, the value that means no descriptor to destroy().
        fd = -1;
        return -1;
    }

    block = calloc(1, vog_chipdev_private_size());
    if (!block) {
        VOG_LOG_ERROR("malloc failed!");
        return -1;
    }
    // The service keeps a second pointer to the block, so destroy() clears it when it frees the
    // block.
    service.pChipDevice = static_cast<TIV2Device9_krv*>(block);
    if (create_chip_device(&service, screen, int(server_index)) != 0) {
        VOG_LOG_ERROR("CreateChipDevice failed!");
        return -1;
    }
    // The result is not tested: a failure is logged and creation goes on with a null handle.
    if (!video_process_device)
        create_video_process_device(&video_process_device);

    pthread_mutex_init(&queue_mutex, nullptr);
    pthread_cond_init(&queue_cond, nullptr);
    pthread_cond_init(&present_cond, nullptr);
    // Set only after all three objects are initialized, so destroy() never destroys a mutex or
    // condition that was not made.
    queue_sync_made = true;
    init_mixer();
    StartDRThread(0, block, video_process_device, &mutex);
    return 0;
}

// Brings up the helper service first, because the chip device is created from the OS device and
// engine count found in it.
int vog_vdpau_drv::create_chip_device(__VideoServiceLinuxRec* svc, int scr, int index)
{
    qv_display_info_t info;
    memset(&info, 0, sizeof info);
    info.serverIndex = uint32_t(index);
    info.screen = uint32_t(scr);
    VIDEO_SERVICE_INIT_ARG init;
    memset(&init, 0, sizeof init);
    init.pPrivateData = &info;
    init.PrivateDataSize = sizeof info;
    if (!__videoHelperInitService(svc, &init)) {
        VOG_LOG_ERROR("__videoHelperInitService failed!");
        return -1;
    }
    QVRESULT r = vog_chipdev_create(block, svc, svc->pOSDevice->CreateAnswer, svc->EngineCount);
    if (r < 0) {
        VOG_LOG_ERROR("ChipDevice::Create failed!");
        return -1;
    }
    return 0;
}

// Undoes create_chip_device in reverse: the chip device goes before the service it was created on.
// The block itself stays allocated for the caller to free.
int vog_vdpau_drv::destroy_chip_device(__VideoServiceLinuxRec* svc)
{
    if (!svc) {
        VOG_LOG_ERROR("invalid client device!");
        return -1;
    }
    vog_chipdev_destroy(block);
    __videoHelperDeInitService(svc);
    return 0;
}

// Does nothing when a device already exists. The handle is written only on success, so after a
// failure it is still null.
int vog_vdpau_drv::create_video_process_device(void** handle)
{
    if (*handle)
        return 0;
    void* made = nullptr;
    if (vog_chipdev_create_video_process_device(block, &made) < 0) {
        VOG_LOG_ERROR("CreateVideoProcessDevice failed!");
        return -1;
    }
    *handle = made;
    return 0;
}

int vog_vdpau_drv::destroy_video_process_device(void** handle)
{
    if (!*handle)
        return 0;
    vog_chipdev_destroy_video_process_device(block, *handle);
    *handle = nullptr;
    return 0;
}

int vog_vdpau_drv::destroy()
{
    // Stopped before the lock is taken: the thread was given this mutex, and waiting for it with
    // the mutex held could block both sides.
    StopDRThread(0);
    vog_drv_lock lock(this);
    if (decoder) {
        VOG_VDPAU_CREATE_DESTROY_DECODER_ARG arg;
        memset(&arg, 0, sizeof arg);
        arg.decoder = decoder;
        destroy_decoder(&arg);
    }
    // The surface, the tinted resource and the video process device are all released through the
    // block, so they must go before it does.
    if (vpp_surface) {
        VOG_OP_SURFACE_ARG arg;
        memset(&arg, 0, sizeof arg);
        arg.chip_device = block;
        arg.resource = vpp_surface;
        VOG_DestroySurface(&arg);
        vpp_surface = nullptr;
        vpp_surface_width = vpp_surface_height = vpp_surface_format = vpp_surface_state = 0;
    }
    if (tinted) {
        vog_chipdev_destroy_resource(block, tinted);
        tinted = nullptr;
        tinted_width = tinted_height = 0;
    }
    destroy_video_process_device(&video_process_device);
    // Freed even when the service never came up, since create() allocates the block before it
    // starts the service.
    if (block) {
        // A service that never came up has no kernel device.
        if (service.pDevice)
            destroy_chip_device(&service);
        free(block);
        block = nullptr;
        service.pChipDevice = nullptr;
    }
    // Closed after the chip device teardown, and reset so that a second call does not close a
    // descriptor number that may have been reused.
    if (fd >= 0) {
        qvClose(fd);
        fd = -1;
    }
    if (queue_sync_made) {
        pthread_mutex_destroy(&queue_mutex);
        pthread_cond_destroy(&queue_cond);
        pthread_cond_destroy(&present_cond);
        queue_sync_made = false;
    }
    return 0;
}
