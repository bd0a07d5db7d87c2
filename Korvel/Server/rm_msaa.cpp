// Sample counts, the unify key table, the form exchange of a resource and
// the render-target mode changes, which keep the created mode.
#include "rm_msaa.h"

#include <cstring>
#include <utility>

#include "os_mem.h"
#include "vog_format.h"
#include "rm_view.h"
#include "tiv2_server.h"

const uint32_t g_UnifyMsaaKeyTbl[RM_MSAA_MODES] = {0, 11, 13, 167};

namespace {

constexpr uint16_t kResolveDoneBits = 0x30u;  // resolves of mode 0 and mode 1 done

// Both resolves of the view's sub-resources (one per slice) are due again.
void ResolveDue(RM_RESOURCE_KRV* r, const RM_VIEW_KRV& head)
{
    if (r == nullptr || r->pSubResources == nullptr) return;
    const uint32_t mips = r->MipLevels ? r->MipLevels : 1u;
    for (uint32_t j = 0; j < head.SliceCount; ++j) {
        const uint64_t sub = head.SubResource + (uint64_t)j * mips;
        if (sub >= r->SubResourceCount) break;
        r->pSubResources[sub].Status &= (uint16_t)~kResolveDoneBits;
    }
}

}  // namespace

extern "C" {

uint32_t rmiMsaaSampleCount_krv(HW_MSAA_MODE mode)
{
    switch (mode) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    default: return 0;
    }
}

void rmiSwapResourceData(TIV2Server_krv* /*server*/, RM_RESOURCE_KRV* a, RM_RESOURCE_KRV* b)
{
    if (a == nullptr || b == nullptr || a == b) return;
    std::swap(a->pSubResources, b->pSubResources);
    std::swap(a->pAllocations, b->pAllocations);
    std::swap(a->pFlagBuffer, b->pFlagBuffer);
    std::swap(a->pShadow, b->pShadow);
    std::swap(a->BitsPerElement, b->BitsPerElement);
    std::swap(a->MsaaMode, b->MsaaMode);
    std::swap(a->SampleCount, b->SampleCount);
    std::swap(a->SampleQuality, b->SampleQuality);
    uint8_t word[4];
    std::memcpy(word, a->CreatorReserved0, 4);
    std::memcpy(a->CreatorReserved0, b->CreatorReserved0, 4);
    std::memcpy(b->CreatorReserved0, word, 4);
    const bool ams = rmFlagTest(a->Flags, RM_FLAG_MULTISAMPLED);
    const bool bms = rmFlagTest(b->Flags, RM_FLAG_MULTISAMPLED);
    if (bms) rmFlagSet(a->Flags, RM_FLAG_MULTISAMPLED);
    else rmFlagClear(a->Flags, RM_FLAG_MULTISAMPLED);
    if (ams) rmFlagSet(b->Flags, RM_FLAG_MULTISAMPLED);
    else rmFlagClear(b->Flags, RM_FLAG_MULTISAMPLED);
}

void rmUpdateMsaaResolveStatus_krv(TIV2Server_krv* server)
{
    if (server == nullptr) return;
    for (uint32_t i = 0; i < TIV2_RT_SLOTS; ++i) {
        if ((server->BoundRtMask & (1u << i)) == 0) continue;
        const RM_RENDERTARGET_VIEW_KRV* v = server->pBoundRtView[i];
        if (v == nullptr) {
            OS_PRINT(1u, "%s: render-target slot %u bound without a view @ %s L%d\n", __func__, i,
                     __func__, __LINE__);
            continue;
        }
        ResolveDue(v->Head.pResource, v->Head);
    }
    if (server->DsViewBound == 0) return;
    const RM_DEPTHSTENCIL_VIEW_KRV* ds = server->pBoundDsView;
    if (ds == nullptr || ds->Head.pResource == nullptr) {
        OS_PRINT(1u, "%s: depth-stencil bound without a view @ %s L%d\n", __func__, __func__,
                 __LINE__);
        return;
    }
    RM_RESOURCE_KRV* r = ds->Head.pResource;
    ResolveDue(r, ds->Head);
    if (r->pDepthCompanions != nullptr) ResolveDue(r->pDepthCompanions->pSecond, ds->Head);
}

QVRESULT rmiUpgradeRtToMsaaResource_krv(TIV2Server_krv* /*server*/, RM_RESOURCE_KRV* /*resource*/,
                                        HW_MSAA_MODE /*mode*/, uint32_t /*quality*/)
{
    return QV_OK;
}

QVRESULT rmiDegradeRtToNonMsaaResource_krv(TIV2Server_krv* /*server*/, RM_RESOURCE_KRV* /*resource*/)
{
    return QV_OK;
}

}  // extern "C"
