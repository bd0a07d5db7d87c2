// Render-target programming: the small writers that point the 3D engine's
// render-target, down-sample, depth and stencil registers at a resource
// (by view: rm_view.h), the shadow-buffer status switch around clear and
// resolve draws, the release of a resource's memory ranges, the
// flag-buffer dirty masks of the server, and the flush/invalidate that
// makes a resource coherent for the next engine that reads or writes it.
//
// The target writers reserve nothing: they write 6 dwords at the caller's
// cursor and record the address dword's allocation reference.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "rm_resource.h"

struct TIV2Server_krv;

// Driver ids of the target address references.
#define RM_REF_RENDER_TARGET  63u
#define RM_REF_DEPTH          60u
#define RM_REF_STENCIL        61u
#define RM_REF_ZL1            59u
#define RM_REF_TEXTURE        62u

// Size word of a sub-resource (buffers: the padded width split into 14-bit
// halves at bits 0 and 15; others pitch in elements and padded height).
uint32_t rmiSubResourceSizeWord_krv(const RM_RESOURCE_KRV* resource,
                                    const RM_SUBRESOURCEINFO_KRV* sub);
// Tile bits: bits 0-2 the tile mode, bit 3 the small-mip orientation bit.
uint32_t rmiSubResourceTileBits_krv(const RM_SUBRESOURCEINFO_KRV* sub);
// Records the allocation reference of an address dword (nothing for a
// record without allocation); the dword is not written.
QVRESULT rmiAddReference_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation,
                             uint64_t offset, uint32_t driverId, uint32_t slotPlus, uint32_t write,
                             uint32_t* dword);
// Writes an address dword: (allocation address word + offset) & ~0xFF or-ed
// with keepLow, with its allocation reference (written by the GPU).
QVRESULT rmiPutAddress_krv(TIV2Server_krv* server, const MM_ALLOCATION_KRV* allocation,
                           uint64_t offset, uint32_t keepLow, uint32_t driverId, uint32_t write,
                           uint32_t* dword);

extern "C" {

void rmiUpdateShadowBufferStatus_krv(TIV2Server_krv* server, uint32_t** cursor, uint32_t on,
                                     uint32_t fenceWait);
QVRESULT rmFreeMxuRange_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t** cursor);
QVRESULT rmiSetRtbyResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                                uint32_t subResource, uint32_t slice, Hw_Surf_Format format,
                                uint32_t control, uint32_t** cursor);
QVRESULT rmiSetDownSampleRt_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                                uint32_t subResource, uint32_t slice, uint32_t control,
                                uint32_t** cursor);
QVRESULT rmiSetDepthbyResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                                   uint32_t subResource, uint32_t descriptor, uint32_t** cursor);
QVRESULT rmiSetStencilbyResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                                     uint32_t subResource, uint32_t descriptor, uint32_t** cursor);
void rmiSetFbDirtyMask_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t subResource);
// ORs the resource's shader-resource groups G1-G6 into the server's six
// flag-buffer dirty arrays.
void rmiOrFbDirtyGroups_krv(TIV2Server_krv* server, const RM_RESOURCE_KRV* resource);
// Mode: bits 0-29 the cache class (0: chosen from the resource), bit 30
// flush (before a read), bit 31 invalidate (before a write). Nothing for a
// resource in system memory; nothing when its own reservation fails.
void rmFlushInvalidateResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                                   uint32_t mode, uint32_t** cursor);

}  // extern "C"
