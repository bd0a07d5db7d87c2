// Least forms of resource-manager operations (and one time-stamp operation)
// that the range code and resource creation reach while their full versions
// are not yet built. Each keeps its final name and contract:
//
//   QVRESULT rmSendSrResolveCmd_krv(server, RMARG_RESOLVE_KRV*, u32** stream)
//   QVRESULT rmResolveSubresource_krv(server, RM_RESOURCE_KRV*, u32 sub, int mode,
//                                     u32** stream)
//   QVRESULT rmFreeMxuRange_krv(server, RM_RESOURCE_KRV*, u32** cursor)      (complete)
//   QVRESULT rmUpdateSubresourceDirtyStatus_krv(server, RM_RESOURCE_KRV*, u32 sub,
//                                               u32 count, u32 status)      (complete)
//   QVRESULT rmiInitFlagBuf_krv(server, RM_RESOURCE_KRV*)
//   QVRESULT rmCreateDepthStencilView_krv(server, RM_CREATEVIEW_ARG_KRV*)
//   QVRESULT rmClearDsView_krv(server, RMARG_CLEAR_KRV*)
//   QVRESULT DumpBridgeTimeStampList(server)
//
// When you build the full version of one of these, delete its entry here
// (and this file when it is empty).
#include "hwm_range.h"
#include "hwm_waitstation.h"
#include "rm_resource.h"
#include "tiv2_server.h"
#include "vog_format.h"

struct RM_CREATEVIEW_ARG_KRV;   // view creation request (views)
struct RMARG_CLEAR_KRV;         // clear request (clears)

namespace {

#define PENDING_LOG_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

// Own reservation of the range release, and the most one entry's release
// writes (wait, disable, fence-wait pair).
constexpr uint32_t kFreeRangeDwords = 392;
constexpr uint32_t kClearEntryDwords = 16;

}  // namespace

extern "C" {

// ---- Resolves -------------------------------------------------------------

// Least form: nothing is resolved (the resolve writers are not built); 0.
QVRESULT rmResolveSubresource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                                  uint32_t subResource, int /*mode*/, uint32_t** /*stream*/)
{
    if (!server || !resource || subResource >= resource->SubResourceCount) {
        PENDING_LOG_ERROR("bad resolve request");
        return QV_E_INVALIDARG;
    }
    return QV_OK;
}

// Every sub-resource, array slice by array slice and mip by mip, with mode 1.
QVRESULT rmSendSrResolveCmd_krv(TIV2Server_krv* server, RMARG_RESOLVE_KRV* request,
                                uint32_t** stream)
{
    if (!server || !request || !request->pResource) {
        PENDING_LOG_ERROR("bad resolve request");
        return QV_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* r = request->pResource;
    // Sub-resources are numbered slice * mips + mip: in order, that is slice
    // by slice and mip by mip within each.
    for (uint32_t s = 0; s < r->SubResourceCount; ++s)
        rmResolveSubresource_krv(server, r, s, 1, stream);
    return QV_OK;
}

// ---- Memory ranges --------------------------------------------------------

QVRESULT rmFreeMxuRange_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, uint32_t** cursor)
{
    if (!server || !resource) {
        PENDING_LOG_ERROR("no server or resource");
        return QV_E_INVALIDARG;
    }
    if (!resource->pFlagBuffer || !resource->pFlagBuffer->pRangeTable) return QV_OK;
    const uint32_t entries = rmFlagTest(resource->Flags, RM_FLAG_SEPARATE_ALLOCS)
                                 ? resource->SubResourceCount
                                 : 1u;
    HwmiSpace_krv space(server);
    uint32_t* start = nullptr;
    auto open = [&]() -> QVRESULT {
        if (space.Open(cursor, kFreeRangeDwords, 0, 3 * 24) != QV_OK) {
            PENDING_LOG_ERROR("no command space");
            return QV_E_INVALIDARG;
        }
        start = *space.Cursor();
        return QV_OK;
    };
    if (open() != QV_OK) return QV_E_INVALIDARG;
    QVRESULT result = QV_OK;
    for (uint32_t i = 0; i < entries; ++i) {
        // An own reservation that is nearly used up is released and renewed.
        const uint32_t used = space.Owned() ? (uint32_t)(*space.Cursor() - start) : 0u;
        if (space.Owned() && used + kClearEntryDwords > kFreeRangeDwords) {
            space.Close();
            if (open() != QV_OK) return QV_E_INVALIDARG;
        }
        const QVRESULT v = hwmClearRange_krv(server, resource, i, 1, space.Cursor());
        if (result == QV_OK) result = v;
    }
    const QVRESULT released = space.Close();
    return result != QV_OK ? result : released;
}

// ---- Dirty status ---------------------------------------------------------

// A non-zero status sets flag bit 109; a volume marks exactly one
// sub-resource, other resources `count` array slices of the mip.
QVRESULT rmUpdateSubresourceDirtyStatus_krv(TIV2Server_krv* /*server*/, RM_RESOURCE_KRV* resource,
                                            uint32_t subResource, uint32_t count, uint32_t status)
{
    if (!resource || !resource->pSubResources) {
        PENDING_LOG_ERROR("no resource");
        return QV_E_INVALIDARG;
    }
    if (status != 0) rmFlagSet(resource->Flags, RM_FLAG_DIRTY);
    const uint32_t mips = resource->MipLevels ? resource->MipLevels : 1u;
    const uint32_t n = resource->Dimension == RM_DIMENSION_VOLUME ? 1u : count;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t s = (uint64_t)subResource + (uint64_t)i * mips;
        if (s >= resource->SubResourceCount) {
            PENDING_LOG_ERROR("sub-resource %llu beyond %u", (unsigned long long)s,
                              resource->SubResourceCount);
            return QV_E_INVALIDARG;
        }
        uint16_t& st = resource->pSubResources[s].Status;
        st = (uint16_t)((st & ~(3u << 13)) | ((status & 3u) << 13));
    }
    return QV_OK;
}

// ---- Flag buffers, views, clears -----------------------------------------

// Least form: the flag records keep what the allocation holds; 0.
QVRESULT rmiInitFlagBuf_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource)
{
    if (!server || !resource) return QV_E_INVALIDARG;
    return QV_OK;
}

// Least form: no view image is built; 0.
QVRESULT rmCreateDepthStencilView_krv(TIV2Server_krv* server, RM_CREATEVIEW_ARG_KRV* view)
{
    if (!server || !view) return QV_E_INVALIDARG;
    return QV_OK;
}

// Least form: nothing is cleared; 0.
QVRESULT rmClearDsView_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* clear)
{
    if (!server || !clear) return QV_E_INVALIDARG;
    return QV_OK;
}

// ---- Time stamps ----------------------------------------------------------

// Least form: no bridge time stamp is ever queued (the recording writers are
// not built), so there is nothing to write; 0.
QVRESULT DumpBridgeTimeStampList(TIV2Server_krv* server)
{
    if (!server) return QV_E_INVALIDARG;
    return QV_OK;
}

}  // extern "C"
