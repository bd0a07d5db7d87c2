// Library constructor and destructor. At load the video service bootstrap
// enumerates the kernel devices, then the handle table is created. At unload
// every live object is destroyed through the table, the table is dropped and
// the bootstrap state released.
#include "os_mem.h"
#include "video_helper.h"
#include "vog_dump.h"
#include "vog_log.h"
#include "vog_object_heap.h"
#include "vog_vdpau_entry.h"
// libX11 last: its Status macro meets the service layer's field names.
#include "vog_display.h"
#include "vog_glx.h"

namespace {

__attribute__((constructor)) void vog_lib_init(void)
{
    // Every layer's messages into the front end's log, never the client's
    // standard streams.
    osSetPrintSink(vog_log_platform_text);
    osSetPrintLevelQuery(vog_log_platform_enabled);
    __videoHelperInitialization();
    vog_obj_heap_create();
    vog_install_destroy_functions();
}

__attribute__((destructor)) void vog_lib_fini(void)
{
    StopDumpInfoThread();
    g_vog_unloading = true;
    vog_obj_heap_destroy();
    vog_x11_release_all();
    __videoHelperDeInitialization();
    osSetPrintSink(nullptr);
    osSetPrintLevelQuery(nullptr);
}

}  // namespace
