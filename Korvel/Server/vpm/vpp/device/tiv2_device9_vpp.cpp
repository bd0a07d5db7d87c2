// The chip device's VPP group: slot 43 turns the front end's request into a
// blit request and hands it to the blit dispatch, slot 44 does nothing and
// slot 46 answers without an index.
#include <cstring>

#include "tiv2_convert.h"
#include "tiv2_device9.h"
#include "tiv2_server.h"
#include "tiv2_vpp_blt_arg.h"
#include "tiv2_vprocess9.h"
#include "vpm9_blt_arg.h"
#include "vpm9_resource.h"
#include "Korvel/Server/vpm/video/vpm_video_util.h"
#include "vpp_log.h"

namespace {

constexpr uint32_t kChipTrb1 = 22;
constexpr Hw_Surf_Format kNV12 = 120;

// Colour-space code of a surface: NV12 by its size (2 from 1280 x 720 up,
// else 3; 0 with the override), other formats 0.
uint32_t ColorSpace(const RM_RESOURCE_KRV& r, uint32_t override)
{
    if (r.Hw_Surf_Format != kNV12 || override) return 0;
    return r.Width > 1279 && r.Height > 719 ? 2u : 3u;
}

}  // namespace

QVRESULT TIV2Device9_krv::Q7VPPBlt(__VOG_VPP_BLT_ARG* p)
{
    printTimeLog("TIV2Device9_krv::Q7VPPBltStart", "", 0);
    VPM9_BLT_ARG_KRV a;
    std::memset(&a, 0, sizeof a);
    if (!p || !p->pSrc || !p->pDst) return (QVRESULT)TIV2_E_REFUSED;
    RM_RESOURCE_KRV* src = &p->pSrc->Resource;
    RM_RESOURCE_KRV* dst = &p->pDst->Resource;
    a.pSrcResource = src;
    a.pDstResource = dst;
    a.SrcColorSpace = ColorSpace(*src, p->SrcColorSpaceOverride);
    a.DstColorSpace = ColorSpace(*dst, p->DstColorSpaceOverride);
    a.SrcSubResIdx = p->SrcSubResIdx;
    a.DstSubResIdx = p->DstSubResIdx;
    a.SrcGamma = p->SrcGamma;
    a.DstGamma = p->DstGamma;
    a.SrcRect = p->SrcRect;
    a.DstRect = p->DstRect;
    a.bsclMode = p->ScalingMode;
    a.bSREnable = p->bSuperResolution ? 1u : 0u;
    if (p->bFill) {
        a.bFillColor = 1;
        a.FillRect = p->FillRect;
        a.FillColor.Word[0] = Q7ColorToTIV2Color(p->bFillYuv, p->FillAlpha, p->FillRedY,
                                                 p->FillGreenU, p->FillBlueV, dst);
    }
    if (p->bColorAdjust) {
        a.bYUVAdjust = 1;
        a.Brightness = p->Brightness;
        a.Contrast = p->Contrast;
        a.Hue = p->Hue;
        a.Saturation = p->Saturation;
    }
    if (p->Blend == 2) {
        if (p->AlphaMode == 0) {
            a.Blend3DMode = 1;
            a.Blend3DAlpha = (float)p->ConstAlpha / 255.0f;
        } else if (p->AlphaMode == 2) {
            a.Blend3DMode = 2;
        }
    }
    if (p->bCscMatrix) {
        a.bCscMatrix = 1;
        std::memcpy(a.CscMatrix, p->CscMatrix, sizeof a.CscMatrix);
    }
    a.RotationDegree = p->Rotation;
    if (GetChipID() == kChipTrb1) a.bSharpness = p->bSharpness ? 1u : 0u;

    if (!p->pProcessDevice) {
        if (p->bProcessOnly1 || p->bProcessOnly2 || p->bProcessOnly3) return (QVRESULT)TIV2_E_REFUSED;
        const QVRESULT rc = vpm9_Blt_krv(m_pServer, &a);
        if (rc >= 0) printTimeLog("TIV2Device9_krv::Q7VPPBlt", "", 0);
        return rc;
    }
    if (p->FieldMode != 0 && (p->b2FrameMode != (p->pDst2 != nullptr))) {
        PrintLog(VPP_LOG_ERR " Both dst2 surface and DI 2 frame mode are enable. b2FrameMode: %d, "
                             "Dst2Resource: %d\n",
                 (int)p->b2FrameMode, (int)(uint32_t)(uintptr_t)p->pDst2);
        return (QVRESULT)TIV2_E_REFUSED;
    }
    VPM9_DECODERTPROCESSBLT_ARG_KRV q;
    std::memset(&q, 0, sizeof q);
    q.Blt = a;
    if (p->FieldMode != 0 && p->pDst2) {
        q.pDst2Resource = &p->pDst2->Resource;
        q.Dst2SubResIdx = p->Dst2SubResIdx;
        q.b2FrameMode = 1;
    }
    q.DIFlags = p->FieldMode == 1 ? 1u : p->FieldMode == 2 ? 2u : 0u;
    q.Reserved = p->bProcessFlag ? 1u : 0u;
    if (GetChipID() == kChipTrb1) q.bDenoise = p->bProcessOnly2 ? 1u : 0u;
    auto* device = static_cast<TIV2VideoProcess9_krv*>(static_cast<IVideoProcessDevice*>(p->pProcessDevice));
    const QVRESULT rc = device->VideoProcessBltQV(&q);
    if (rc >= 0) printTimeLog("TIV2Device9_krv::Q7VPPBlt", "", 0);
    return rc;
}

QVRESULT TIV2Device9_krv::Q7VPPDenoiseBlt(__VOG_VPP_BLT_ARG*) { return QV_OK; }

QVRESULT TIV2Device9_krv::Q7GetVPPFdIndex(void*, uint32_t* pIndex)
{
    return pIndex ? QV_OK : (QVRESULT)TIV2_E_INVALIDARG;
}
