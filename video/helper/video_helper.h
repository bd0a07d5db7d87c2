// The video service bootstrap: binds the library to the GPU's kernel driver.
//
// Process level (library load and unload): enumerates the DRM card nodes and
// keeps one kernel device per "qv" card in the OS device table (cards 0 and 1).
// Device level (once per VDPAU device): sets up the service record at the
// start of the driver object (kernel device, engine count, one kernel context
// per engine with its temporary command space and patch-slot record, and the
// command-buffer callback), and releases it again.
#pragma once

#include <cstdint>

#include "Korvel/Server/vpm/vpp/device/tiv2_cmreset.h"  // cmResetExt
#include "cm_api.h"
#include "osdef.h"
#include "qv_ioctl.h"
#include "svc_escape.h"
#include "svc_service_rec.h"

#define VIDEO_OS_DEVICE_SLOTS 2u

// One kernel device of the OS device table.
typedef struct __VideoOSDeviceRec {
    __SvcDeviceInfoRec* pDevice;   // filled by svcCreateDevice
    uint8_t CreateAnswer[SVC_CREATE_DEVICE_ANSWER_SIZE];  // handed to the chip device
} __VideoOSDeviceRec;

// A kernel device of another client (such as an OpenGL driver) to share.
typedef struct _VIDEO_SERVICE_SHARE_DEVICE {
    __SvcDeviceInfoRec* pDevice;
    const void* pCreateAnswer;     // its 216-byte create-device answer
} VIDEO_SERVICE_SHARE_DEVICE;

typedef struct _VIDEO_SERVICE_INIT_ARG {
    void* pPrivateData;            // qv_display_info_t: X server index, screen
    uint32_t PrivateDataSize;      // must be sizeof(qv_display_info_t)
    VIDEO_SERVICE_SHARE_DEVICE* pShareDevice;  // optional
} VIDEO_SERVICE_INIT_ARG;

#define VIDEO_CMD_DUMP_FOLDER_DEFAULT "/tmp/"

extern "C" {

// Indexed by DRM card number; written only at load and unload.
extern __VideoOSDeviceRec* __videoOSDevice[VIDEO_OS_DEVICE_SLOTS];

// 1 when the enumeration ran to its end, 0 after a failure (every device of
// the table is then destroyed).
uint32_t __videoHelperInitialization(void);
// Destroys both table entries; 1.
uint32_t __videoHelperDeInitialization(void);
// 1 (ready) or 0 (failed; nothing of the set-up is left behind).
uint32_t __videoHelperInitService(void* hService, VIDEO_SERVICE_INIT_ARG* pArg);
void __videoHelperDeInitService(void* hService);
// The command-buffer callback: 1 when the chip device's broadcast answered 0.
uint32_t xvideo_cmBroadCast_wrapper(void* hService, CMARG_BROADCAST* pArg, uint32_t passThrough);
uint32_t __videoDestroyOSDevice(__VideoOSDeviceRec** slot);
// The video capability byte of the service's kernel device: 0 or -errno.
int __videoGetHWCaps(void* hService, uint8_t* caps);
QVRESULT __videoSetMMIOOverlayPara(void* hService, int32_t a, int32_t b, int32_t c);

}  // extern "C"
