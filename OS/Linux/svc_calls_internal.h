// Helpers shared by the kernel service layer (svc_calls*.cpp, svc_device.cpp).
#pragma once

#include <cstdint>
#include <cstring>

#include "svc_escape.h"
#include "svc_service_rec.h"

namespace svci {

// The device record of a service record, or null.
inline __SvcDeviceInfoRec* Device(void* hService)
{
    __ServiceRec* service = (__ServiceRec*)hService;
    return service ? service->pDevice : nullptr;
}

// Node descriptor of the service record's device, or -1.
inline int DeviceFd(void* hService)
{
    __SvcDeviceInfoRec* device = Device(hService);
    return device ? device->Fd : -1;
}

// Context handle of the current engine (0 when there is none).
inline uint32_t CurrentContext(void* hService)
{
    __ServiceRec* service = (__ServiceRec*)hService;
    if (!service)
        return 0;
    uint32_t count = service->EngineCount < SVC_MAX_ENGINES ? service->EngineCount : SVC_MAX_ENGINES;
    uint32_t engine = service->CurrentEngine;
    return engine < count ? service->Engines[engine].hContext : 0;
}

// Zeroed escape blocks.
struct Escape {
    SVC_ESCAPE_IN in;
    SVC_ESCAPE_OUT out;
    explicit Escape(uint32_t code)
    {
        memset(&in, 0, sizeof in);
        memset(&out, 0, sizeof out);
        in.Code = code;
    }
    // Sends on the device of the service record; false when the request did
    // not reach the kernel driver (the status then reads 0x80000008).
    bool Send(void* hService)
    {
        __SvcDeviceInfoRec* device = Device(hService);
        if (!device) {
            out.Status = SVC_ESCAPE_REQUEST_FAILED;
            return false;
        }
        return SendOn(device->Fd);
    }
    // Sends on an open node; false when the request did not reach the kernel
    // driver.
    bool SendOn(int fd) { return __svcSendOSEscape(fd, 0, 0, &in, &out) != 0; }
    uint32_t Status() const { return out.Status; }
};

}  // namespace svci
