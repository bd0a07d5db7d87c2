// The kernel service layer: card enumeration, the kernel device, the engine
// contexts with their command buffers and lists, engine binding and the
// deinterlacer contexts.
#pragma once

#include <cstdint>

#include "svc_service_rec.h"

extern "C" {

// 1 (ready). Loads the virtual-machine module only when g_bRunVMI is set,
// and then only from the library's own folder.
uint32_t svcInitialization(void);
uint32_t svcDeInitialization(void);
extern uint32_t g_bRunVMI;           // off; nothing sets it

// Sets both sub-device fields (0 in this system); 1.
uint32_t svcQuerySubDeviceIndexInfo(__SvcSubDeviceIndexRec* record);
// 0: the node cannot be opened (end of the enumeration); 1 with card number
// -1 for a node of another DRM driver; 1 with card number and bus id.
uint32_t svcEnumSubDevice(uint32_t card, __SvcEnumSubDeviceInfoRec* answer);
// 1 with the snoop-only flag of card 0, else 0 (and the flag 0).
uint32_t svcQueryAdapterSnoopOnly(uint32_t* answer);
// Opens the node of the request's bus id, queries the adapter and creates the
// kernel device; 1, or 0 with the node closed and the record untouched.
uint32_t svcCreateDevice(__SvcCreateDeviceInfoRec* request);
// Destroys the kernel device, closes the node, clears the record; 1.
uint32_t svcDestroyDevice(__SvcDeviceInfoRec* device);
// Engine count from the kernel driver: 1 when it gives none, at most 32.
uint32_t svcGetGPUNumber(void* hService);
// One kernel context per engine; 1, or 0 at the first failure (the contexts
// made before stay; svcDestroyContext releases them).
uint32_t svcCreateContext(void* hService);
void svcDestroyContext(void* hService);
QVRESULT svcBindServiceGPUContext(void* hService, uint32_t priority);
uint32_t svcCreateDiContext(void* hService, uint32_t* index, uint32_t* handle);
void svcDestroyDiContext(void* hService, uint32_t handle);

}  // extern "C"
