// One multisample mode for a bound target set: the depth-stencil resource
// follows the first multisampled render target, the key words and the
// flag-buffer dirty state of the server follow the change, and views made
// for the other mode are re-created.
#include "os_mem.h"
#include "rm_msaa.h"
#include "rm_rtprog.h"
#include "rm_view.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

#define UNIFY_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr uint32_t kDsViewRecreated = 0x2u;
constexpr uint32_t kRtViewRecreated = 0x10u;

inline bool Multi(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, RM_FLAG_MULTISAMPLED); }
inline uint32_t Key(HW_MSAA_MODE m) { return m < RM_MSAA_MODES ? g_UnifyMsaaKeyTbl[m] : 0u; }

bool Malformed(const RMARG_UNIFY_MSAA_MODE_KRV* arg)
{
    if (arg->RtCount > RM_UNIFY_MAX_RTS) {
        UNIFY_ERROR("%u render targets, at most %u", arg->RtCount, RM_UNIFY_MAX_RTS);
        return true;
    }
    for (uint32_t i = 0; i < arg->RtCount; ++i)
        if (arg->pRtViews[i] == nullptr || arg->pRtViews[i]->Head.pResource == nullptr) {
            UNIFY_ERROR("render target %u has no view or resource", i);
            return true;
        }
    if (arg->pDsView != nullptr && arg->pDsView->Head.pResource == nullptr) {
        UNIFY_ERROR("depth-stencil view without a resource");
        return true;
    }
    if (arg->RtCount == 0 && arg->pDsView == nullptr) {
        UNIFY_ERROR("neither render targets nor a depth-stencil view");
        return true;
    }
    return false;
}

// Depth-stencil side: mode change, dirty state, key words.
QVRESULT UnifyDepthStencil(TIV2Server_krv* server, RMARG_UNIFY_MSAA_MODE_KRV* arg, RM_RESOURCE_KRV* r,
                           bool multi, HW_MSAA_MODE mode, uint32_t quality)
{
    QVRESULT res = QV_OK;
    // A multisampled resource of another mode changes too: the keys below
    // report the target mode, which the resource must then be in.
    if (Multi(r) != multi || (multi && (r->MsaaMode != mode || r->SampleQuality != quality)))
        res = multi ? rmiUpgradeDsToMsaaResource_krv(server, r, mode, quality)
                    : rmiDegradeDsToNonMsaaResource_krv(server, r);
    RM_RESOURCE_KRV* dh = rmFlagTest(r->Flags, RM_FLAG_DEPTH) ? r : nullptr;
    RM_RESOURCE_KRV* sh = rmFlagTest(r->Flags, RM_FLAG_STENCIL) ? r
                          : r->pDepthCompanions ? r->pDepthCompanions->pSecond
                                                : nullptr;
    if (dh != nullptr && dh->pFlagBuffer != nullptr) server->FbDirtyDs |= 0x2u;
    if (sh != nullptr && sh->pFlagBuffer != nullptr) server->FbDirtyDs |= 0x4u;
    if (rmFlagTest(r->Flags, RM_FLAG_TEXTURE)) rmiOrFbDirtyGroups_krv(server, r);
    if (arg->pKeys != nullptr) {
        arg->pKeys[RM_UNIFY_KEY_DEPTH] = dh != nullptr ? Key(mode) : 0u;
        arg->pKeys[RM_UNIFY_KEY_STENCIL] = sh != nullptr ? Key(mode) : 0u;
    }
    return res;
}

}  // namespace

extern "C" {

QVRESULT rmUnifyRtDsMsaaMode_krv(TIV2Server_krv* server, RMARG_UNIFY_MSAA_MODE_KRV* arg)
{
    if (server == nullptr || arg == nullptr) {
        UNIFY_ERROR("no server or request");
        return QV_E_INVALIDARG;
    }
    if (Malformed(arg)) {
        arg->Mode = 0;
        return QV_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* r = arg->pDsView ? arg->pDsView->Head.pResource : nullptr;
    QVRESULT result = QV_OK;
    HW_MSAA_MODE mode = 0;
    const HW_MSAA_MODE dsModeBefore = r != nullptr ? r->MsaaMode : 0u;
    if (arg->RtCount == 0) {
        mode = r->MsaaMode;
    } else {
        bool multi = false;
        uint32_t quality = 0;
        for (uint32_t i = 0; i < arg->RtCount; ++i) {
            const RM_RESOURCE_KRV* x = arg->pRtViews[i]->Head.pResource;
            if (Multi(x)) {
                multi = true;
                mode = x->MsaaMode;
                quality = x->SampleQuality;
                break;
            }
        }
        if (r != nullptr && (arg->Flags & RM_UNIFY_KEEP_DS) == 0)
            result = UnifyDepthStencil(server, arg, r, multi, mode, quality);
        for (uint32_t i = 0; i < arg->RtCount; ++i) {
            RM_RESOURCE_KRV* x = arg->pRtViews[i]->Head.pResource;
            if (Multi(x) == multi) continue;
            if (arg->pKeys != nullptr)
                arg->pKeys[RM_UNIFY_KEY_RT] = arg->pKeys[RM_UNIFY_KEY_RT] - Key(x->MsaaMode) + Key(mode);
            const QVRESULT rt = multi ? rmiUpgradeRtToMsaaResource_krv(server, x, mode, quality)
                                      : rmiDegradeRtToNonMsaaResource_krv(server, x);
            // A failed depth-stencil change is not hidden by the render
            // targets' changes, which always succeed.
            if (result >= 0) result = rt;
            if (x->pFlagBuffer != nullptr) server->FbDirtyRt |= (uint8_t)(1u << i);
            if (rmFlagTest(x->Flags, RM_FLAG_TEXTURE)) rmiOrFbDirtyGroups_krv(server, x);
        }
    }
    // The depth-stencil view follows its resource's form, also from one
    // multisampled mode to another.
    if (arg->pDsView != nullptr &&
        (((arg->pDsView->Control & 1u) != 0) != Multi(r) || r->MsaaMode != dsModeBefore)) {
        RM_CREATEVIEW_ARG_KRV v{arg->pDsView};
        if (rmCreateDepthStencilView_krv(server, &v) >= 0) arg->pDsView->Control |= kDsViewRecreated;
    }
    for (uint32_t i = 0; i < arg->RtCount; ++i) {
        RM_RENDERTARGET_VIEW_KRV* view = arg->pRtViews[i];
        if (((view->Control & 1u) != 0) == Multi(view->Head.pResource)) continue;
        RM_CREATEVIEW_ARG_KRV v{view};
        if (rmCreateRenderTargetView_krv(server, &v) >= 0) view->Control |= kRtViewRecreated;
    }
    arg->Mode = mode;
    return result;
}

}  // extern "C"
