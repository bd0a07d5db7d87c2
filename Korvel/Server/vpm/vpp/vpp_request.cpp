// A VPP blit request turned into the blit information of either chip
// generation, and the TRB2 pre-check that decides on a two-pass blit.
#include <cstring>
#include <utility>

#include "os_mem.h"

#include "vpm9_blt_arg.h"
#include "vpp_blt_info.h"
#include "vpp_log.h"
#include "vpp_stage_util.h"
#include "vpp_stages.h"

using namespace vppstg;

namespace {

// What both generations take from the request as it stands: the surfaces
// (the request's destination is the scaler's), the rectangles, the colour
// fill, the colour adjustment and the caller's conversion matrix; in the work
// record the filter choice and the rotation. Every other field is zero.
template <class Info>
void SharedFromRequest(const VPM9_BLT_ARG_KRV* a, Info* info, VPP_INTERNAL* internal)
{
    std::memset(info, 0, sizeof *info);
    std::memset(internal, 0, sizeof *internal);
    info->pSrcResource = a->pSrcResource;
    info->SrcSubResIdx = a->SrcSubResIdx;
    info->pSclDstResource = a->pDstResource;
    info->SclDstSubResIdx = a->DstSubResIdx;
    info->SrcRect = a->SrcRect;
    info->DstRect = a->DstRect;
    info->bFillColor = a->bFillColor;
    info->FillColor = a->FillColor.Word[0];
    info->FillRect = a->FillRect;
    info->bYUVAdjust = a->bYUVAdjust;
    info->Brightness = a->Brightness;
    info->Hue = a->Hue;
    info->Saturation = a->Saturation;
    info->Contrast = a->Contrast;
    info->bCscMatrix = a->bCscMatrix;
    std::memcpy(info->CscMatrix, a->CscMatrix, sizeof info->CscMatrix);
    info->pInternal = internal;
    internal->bsclMode = a->bsclMode;
    internal->RotationDegree = a->RotationDegree;
}

}  // namespace

void vppBltInfoFromRequestTrb2(const VPM9_BLT_ARG_KRV* a, _VPP_BLT_INFO_TRB2* info,
                               VPP_INTERNAL* internal)
{
    SharedFromRequest(a, info, internal);
    info->SrcColorSpace = a->SrcColorSpace;
    info->SrcGamma = a->SrcGamma;
    info->DstColorSpace = a->DstColorSpace;
    info->DstGamma = a->DstGamma;
    info->bAlphaBlend = a->bAlphaBlend;
    info->SrcAlphaMode = a->SrcAlphaMode;
    info->bAlphaPremultiplied = a->bAlphaPremultiplied;
    info->AlphaOutMode = a->AlphaOutMode;
    info->PlaneAlpha = a->PlaneAlpha;
    info->bSREnable = a->bSREnable;
    info->pYSumAllocation = a->pYSumAllocation;
    info->pHdrIntAllocation = a->pHdrIntAllocation;
}

void vppBltInfoFromRequestTrb1(const VPM9_BLT_ARG_KRV* a, _VPP_BLT_INFO_TRB1* info,
                               VPP_INTERNAL* internal)
{
    SharedFromRequest(a, info, internal);
    info->SrcColorSpace = a->SrcColorSpace & 0xFu;
    info->DstColorSpace = a->DstColorSpace & 0xFu;
    info->bDS24 = a->bDS24;
    info->VppMode = a->VppMode;
    info->bSharpness = a->bSharpness;
}

namespace {

// The intermediate edge for a source edge s and a destination edge d.
uint32_t Intermediate(uint32_t s, uint32_t d)
{
    if (s > 16u * d) return (s + 15u) / 16u;
    if (s > d) return d;
    if (d > 20u * s) return (d + 19u) / 20u;
    return s;
}

}  // namespace

QVRESULT vpmi_VPPParamPreCheck_TRB2(void* request, bool /*deinterlace*/, TIV2_RECT* rect)
{
    if (!request || !rect) {
        PrintLog(VPP_LOG_ERR "vpmi_VPPParamPreCheck_TRB2: null request or rectangle.\n");
        return QV_E_INVALIDARG;
    }
    std::memset(rect, 0, sizeof *rect);
    // Zeroed records on the stack (a few hundred bytes): the check runs for
    // every blit and allocates nothing.
    _VPP_BLT_INFO_TRB2 infoRecord;
    VPP_INTERNAL internalRecord;
    std::memset(static_cast<void*>(&infoRecord), 0, sizeof infoRecord);
    std::memset(static_cast<void*>(&internalRecord), 0, sizeof internalRecord);
    _VPP_BLT_INFO_TRB2* info = &infoRecord;
    VPP_INTERNAL* internal = &internalRecord;
    const VPM9_BLT_ARG_KRV* arg = static_cast<const VPM9_BLT_ARG_KRV*>(request);
    vppBltInfoFromRequestTrb2(arg, info, internal);
    internal->bPreCheck = 1;
    const QVRESULT status = VPPParamCheck_TRB2(nullptr, info);
    if ((uint32_t)status == VPP_STATUS_RATIO) {
        uint32_t sw = (uint32_t)(info->SrcRect.right - info->SrcRect.left);
        uint32_t sh = (uint32_t)(info->SrcRect.bottom - info->SrcRect.top);
        if (internal->RotationDegree == 2 || internal->RotationDegree == 4) std::swap(sw, sh);
        const uint32_t dw = (uint32_t)(info->DstRect.right - info->DstRect.left);
        const uint32_t dh = (uint32_t)(info->DstRect.bottom - info->DstRect.top);
        uint32_t w = Intermediate(sw, dw), h = Intermediate(sh, dh);
        const Hw_Surf_Format df = Fmt(arg->pDstResource);
        if (IsYuv420(df) || IsPacked422(df)) w = (w + 1u) & ~1u;
        if (IsYuv420(df)) h = (h + 1u) & ~1u;
        rect->right = (int32_t)w;
        rect->bottom = (int32_t)h;
        // Every frame of a two-pass scaling: a debug line, not a log entry per frame.
        PrintLogDebug(":VPP:w: VPP Blt/DI twice patch enable.\n");
    }
    return status;
}
