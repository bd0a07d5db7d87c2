// Video resource helpers: the CPU lock and unlock of video resources, the
// temporary-resource factory used throughout the video code, and the
// destination pool of the video process device.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "Korvel/Server/rm_resource.h"
#include "tiv2_device9_args.h"

struct TIV2Server_krv;
struct VPM9_BLT_ARG_KRV;

// The temporary-resource request. The factory adds flag bits to the
// caller's record.
typedef struct _VPM9_CREATERESOURCE_ARG_KRV {
    Hw_Surf_Format Format;
    RM_RESOURCE_FLAGS_KRV Flags;      // with VideoUsage: the 20-byte flag block
    uint32_t VideoUsage;              // flag bytes 16-19
    uint32_t Count;                   // sub-resources
    uint32_t Width;
    uint32_t Height;
    RM_RESOURCE_KRV** ppResource;     // receives the new resource
} VPM9_CREATERESOURCE_ARG_KRV;

extern "C" {

// CPU lock of a video resource (the record's resource is a device record,
// or the RM_RESOURCE_KRV itself for client type 0xA0000). Nested locks share
// the mapping. 0 or the memory manager's code; 0x80000003 for a bad request.
QVRESULT vpm9_Lock_krv(TIV2Server_krv* server, D3DDDIARG_LOCK* pLock);
// Ends one lock; the last unmaps, then a resource with a shadow gets the
// shadow copied back. 0, the memory manager's code or the copy-back's.
QVRESULT vpm9_Unlock_krv(TIV2Server_krv* server, const D3DDDIARG_UNLOCK* pUnlock);

// A bare resource (tag "DQ70") of the request; the caller destroys it with
// rmDestroyResource_krv and frees it with osFreeMem. 0, 0x80000002,
// 0x80000003 for a request without size or sub-resources, or the resource
// manager's code (nothing is left then).
QVRESULT vpmi9_CreateTempResource_krv(TIV2Server_krv* server, VPM9_CREATERESOURCE_ARG_KRV* pArg);
// Destroys and frees a temporary resource; null is ignored.
void vpmi9_DestroyTempResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);

// The blit dispatch (copies, fills and conversions between two resources).
QVRESULT vpm9_Blt_krv(TIV2Server_krv* server, VPM9_BLT_ARG_KRV* pArg);
// A plain copy through the dispatch: rectangle srcRect of the source's
// sub-resource into rectangle dstRect of the destination's, no rotation,
// nothing else asked for. The dispatch's result.
QVRESULT vpmi9_VppCopy_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub, TIV2_RECT srcRect,
                           RM_RESOURCE_KRV* dst, uint32_t dstSub, TIV2_RECT dstRect);

}  // extern "C"

// The byte offset a lock's range, area or box asks for inside a
// sub-resource of `bytesPerPixel` bytes per pixel (0 without one of them).
uint64_t vpmiLockBoxOffset(const D3DDDIARG_LOCK* lock, const RM_SUBRESOURCEINFO_KRV& s, uint32_t bytesPerPixel);

// A zeroed description of a 2D resource (kind 3): pool, size, depth and
// level words 1, array size and sub-resource count.
void vpmiDescribe2D(RM_RESOURCE_KRV* desc, uint32_t pool, uint32_t width, uint32_t height,
                    uint32_t arraySize, uint32_t count);

// The video state of a resource's sub-resource (null without access records
// or outside the resource).
RM_VIDEOSTATE_KRV* vpmiVideoState(RM_RESOURCE_KRV* resource, uint32_t subResource);

// The destination pool of a video process device: four tiled XRGB slots and
// four linear slots of any format. A slot owns its resource; users hand it
// back with FreeResource.
#define VPM9_POOL_SLOTS 4u
class TIV2VideoProcResourcePool_krv {
public:
    QVRESULT InitResourcePool(TIV2Server_krv* server, uint32_t width, uint32_t height);
    void Destroy();
    RM_RESOURCE_KRV* NewXRGBTDstSizeResource(uint32_t count, uint32_t width, uint32_t height);
    RM_RESOURCE_KRV* NewDstFmtSizeLinearResource(uint32_t count, Hw_Surf_Format format,
                                                 uint32_t width, uint32_t height);
    void FreeResource(const RM_RESOURCE_KRV* resource);

    TIV2Server_krv* m_pServer;
    uint32_t m_Width;
    uint32_t m_Height;
    RM_RESOURCE_KRV* m_pXRGB[VPM9_POOL_SLOTS];
    uint32_t m_XRGBInUse[VPM9_POOL_SLOTS];
    RM_RESOURCE_KRV* m_pLinear[VPM9_POOL_SLOTS];
    uint32_t m_LinearInUse[VPM9_POOL_SLOTS];
};
