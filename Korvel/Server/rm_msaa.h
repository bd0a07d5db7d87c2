// Multisample modes of resources: the sample count of a mode, the key
// values a 3D front end sums per bound target set, and the exchange of a
// resource's single- and multisampled forms. A render target keeps the mode
// it was created with; only depth-stencil resources change form.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "rm_resource.h"

struct TIV2Server_krv;

typedef uint32_t HW_MSAA_MODE;  // 0 single, 1 two, 2 four, 3 eight samples
#define RM_MSAA_MODES 4u

// Key values per mode; a target set's key words are sums of them.
extern const uint32_t g_UnifyMsaaKeyTbl[RM_MSAA_MODES];

extern "C" {

// 2, 4 or 8 for modes 1-3; 0 for any other mode.
uint32_t rmiMsaaSampleCount_krv(HW_MSAA_MODE mode);

// Exchanges the forms of A and B: sub-resource, allocation, flag-buffer,
// shadow and master records, bits per element, MSAA mode, the multisampled
// flag (alone of the flag bits), sample count and quality and the creator
// word at description byte 56. Everything else stays with its resource.
void rmiSwapResourceData(TIV2Server_krv* server, RM_RESOURCE_KRV* a, RM_RESOURCE_KRV* b);

// After rendering: both resolves of every bound render target's
// sub-resources (bound mask and views of the server) and, while a
// depth-stencil view is bound, of its sub-resources and of the same
// sub-resources of its stencil companion are due again.
void rmUpdateMsaaResolveStatus_krv(TIV2Server_krv* server);

// A render target keeps its mode: both change nothing and return 0.
QVRESULT rmiUpgradeRtToMsaaResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, HW_MSAA_MODE mode,
                                        uint32_t quality);
QVRESULT rmiDegradeRtToNonMsaaResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);

}  // extern "C"
