// Sample counts, the unify key table, the form exchange of a resource and
// the render-target mode changes, which keep the created mode.
#include "rm_msaa.h"

#include <cstring>
#include <utility>

#include "tiv2_server.h"

const uint32_t g_UnifyMsaaKeyTbl[RM_MSAA_MODES] = {0, 11, 13, 167};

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
    std::swap(a->pMaster, b->pMaster);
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
