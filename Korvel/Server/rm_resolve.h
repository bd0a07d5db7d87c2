// Resolves, shadow synchronisation, dirty status and flag-buffer sharing.
//
// A compressed or fast-cleared sub-resource keeps part of its content in
// its flag buffer, a multisampled one several samples per pixel; before
// anything that does not understand that reads or copies it, it is
// resolved into plain data (colour through render-target views, depth and
// stencil through the depth-stencil pipeline with the flag buffers bound).
#pragma once

#include <cstdint>

#include "hwm_range.h"
#include "osdef.h"
#include "rm_resource.h"

struct TIV2Server_krv;
struct RMARG_BLT_KRV;

// Resolve flags (RMARG_RESOLVE_KRV::Flags).
#define RM_RESOLVE_MSAA          0x001u  // multisampled sub-resource not yet resolved for the mode
#define RM_RESOLVE_MODE0         0x002u  // into the non-multisampled copy
#define RM_RESOLVE_ODD_MODE      0x004u
#define RM_RESOLVE_RT_FASTCLEAR  0x008u
#define RM_RESOLVE_Z_FASTCLEAR   0x010u
#define RM_RESOLVE_S_FASTCLEAR   0x020u
#define RM_RESOLVE_RT_COMPRESSED 0x040u
#define RM_RESOLVE_Z_COMPRESSED  0x080u
#define RM_RESOLVE_S_COMPRESSED  0x100u
#define RM_RESOLVE_WORK_MASK     0x1F9u  // bits 0 and 3-8

// Fixed dwords of a colour resolve reservation and dwords per slice: the
// most one slice writes, its target (6), clear colour (5), down-sample
// target (7), draw (4) and cache flush (2).
#define RM_RT_RESOLVE_BASE_DWORDS  338u
#define RM_RT_RESOLVE_SLICE_DWORDS 24u
#define RM_DS_RESOLVE_DWORDS       405u

extern "C" {

QVRESULT rmResolveSubresource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                                  uint32_t subResource, int mode, uint32_t** stream);
QVRESULT rmiResolveRtSubresource_krv(TIV2Server_krv* server, RMARG_RESOLVE_KRV* request,
                                     uint32_t** stream);
QVRESULT rmiResolveDsSubresource_krv(TIV2Server_krv* server, RMARG_RESOLVE_KRV* request,
                                     uint32_t** stream);
QVRESULT rmUpdateSubresourceDirtyStatus_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                                            uint32_t subResource, uint32_t count, uint32_t status);
QVRESULT rmShareResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);
QVRESULT rmUnshareResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);
QVRESULT rmiSyncShadowWithMasterResource_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);

}  // extern "C"
