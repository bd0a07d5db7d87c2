// The DXVA-style process blit of the video process device (slot 6): one
// main sample (deinterlaced when its field layout asks for it) drawn into
// the render target over a background fill, then the sub-streams blended or
// copied over it. The blit answers 0 also when a step failed; a failed frame
// shows as the frame-not-processed mark of the render target.
#include <cstring>

#include "rm_blt.h"
#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "tiv2_vprocess9_util.h"
#include "vpm9_blt.h"
#include "vpm9_clear.h"
#include "vpm9_fence.h"
#include "vpm9_tiled.h"
#include "vpp_log.h"

namespace {

constexpr Hw_Surf_Format kNV12 = 120;
constexpr Hw_Surf_Format kP010 = 48;
constexpr Hw_Surf_Format kYUY2 = 99;
constexpr Hw_Surf_Format kUYVY = 68;

// ProcAmp defaults: brightness 0, contrast 1, hue 0, saturation 1.
constexpr DXVADDI_PROCAMPVALUES kProcAmpDefault = {0, 0x10000, 0, 0x10000};
// Alphas from here on are not blended as a constant. As 8-bit steps, 254/255 is about 0.996 and
// still blends, while 255/255 does not.
constexpr float kOpaqueAlpha = 0.997f;

bool Tiled(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_TILED); }
bool DecodeRT(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_DECODE_RT); }

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Rectangles that do not meet give an inverted result: 0 to 100 clipped to 200 to 300 has left 200
// and right 100.
TIV2_RECT Clip(const TIV2_RECT& r, const TIV2_RECT& to)
{
    return TIV2_RECT{Max(r.left, to.left), Max(r.top, to.top), Min(r.right, to.right), Min(r.bottom, to.bottom)};
}

// True when the first rectangle reaches or passes each edge of the second. The callers pass a
// rectangle already clipped to the second one, so for them it means that both are equal and no
// background shows.
bool Covers(const TIV2_RECT& inner, const TIV2_RECT& outer)
{
    return inner.left <= outer.left && inner.top <= outer.top && inner.right >= outer.right &&
           inner.bottom >= outer.bottom;
}

// The ProcAmp check; false for a value out of its range. adjust is set
// unless all four are zero.
bool ProcAmp(const DXVADDI_PROCAMPVALUES& p, VPM9_BLT_ARG_KRV* a)
{
    // The default values return before anything is written, so the argument must come in zeroed
    // for the adjustment to stay off.
    if (std::memcmp(&p, &kProcAmpDefault, sizeof p) == 0) return true;
    // The values are 16.16 fixed point: brightness may run from -100 to 100, contrast and
    // saturation from 0 to 10 (0xA0000), hue from -180 to 180 (0xB40000). One value out of range
    // refuses the set and leaves the argument untouched.
    if (p.Brightness < -6553600 || p.Brightness > 6553600 || p.Contrast < 0 || p.Contrast > 0xA0000 ||
        p.Hue < -0xB40000 || p.Hue > 0xB40000 || p.Saturation < 0 || p.Saturation > 0xA0000)
        return false;
    a->bYUVAdjust = p.Brightness || p.Contrast || p.Hue || p.Saturation ? 1u : 0u;
    a->Brightness = vprocFixedToFloat(p.Brightness);
    a->Contrast = vprocFixedToFloat(p.Contrast);
    a->Hue = vprocFixedToFloat(p.Hue);
    a->Saturation = vprocFixedToFloat(p.Saturation);
    return true;
}

// Range value 2 is the 16 to 235 range of DXVA2 and gives code 4; other values, unknown included,
// give code 1.
uint32_t RgbCode(uint32_t ext) { return DXVADDI_EXT_RANGE(ext) == 2 ? 4u : 1u; }

uint32_t MainCode(const RM_RESOURCE_KRV* src, uint32_t ext, bool trb2)
{
    const Hw_Surf_Format f = src->Hw_Surf_Format;
    if (IsRGBFmt(f)) return RgbCode(ext);
    // Matrix 1 is BT.709 and becomes code 2, matrix 2 is BT.601 and becomes code 3. An explicit
    // matrix wins over the guess by size below.
    const uint32_t m = DXVADDI_EXT_MATRIX(ext);
    if (m == 1) return 2;
    if (m == 2) return 3;
    const bool nv12 = f == kNV12 || (trb2 && f == kP010);
    // Without a usable matrix the size decides, for NV12 and on TRB2 also P010: 720x576 gives 3,
    // while 1280x720 gives 2 because both limits must hold. Other YUV formats get 2 at any size.
    return nv12 && src->Width <= 1279 && src->Height <= 719 ? 3u : 2u;
}

uint32_t TargetCode(const RM_RESOURCE_KRV* rt, uint32_t ext, const RM_RESOURCE_KRV* src, uint32_t srcCode)
{
    if (IsRGBFmt(rt->Hw_Surf_Format)) return RgbCode(ext);
    const uint32_t m = DXVADDI_EXT_MATRIX(ext);
    if (m == 1) return 2;
    if (m == 2) return 3;
    // A target that names no matrix takes over the source's code, so no conversion arises between
    // the two. An RGB code would be meaningless for a YUV target, hence the fixed 2 for RGB
    // sources.
    return IsRGBFmt(src->Hw_Surf_Format) ? 2u : srcCode;
}

// Unlike the main sample there is no guess by size: a YUV sub-stream gets 3 only when its format
// says BT.601.
uint32_t SubStreamCode(const RM_RESOURCE_KRV* src, uint32_t ext)
{
    if (IsRGBFmt(src->Hw_Surf_Format)) return RgbCode(ext);
    return DXVADDI_EXT_MATRIX(ext) == 2 ? 3u : 2u;
}

// The deinterlace flags of a field layout.
uint32_t DIFlagsOf(const DXVADDI_VIDEOSAMPLE& s, int64_t targetFrame)
{
    // An interleaved sample holds two fields, and the target time tells which one is wanted. With
    // layout 3 a sample starting exactly at the target frame gives 0x5 and otherwise 0x9; layout 4
    // gives 0x8 and 0x4. The single-field layouts 5 and 6 do not depend on time. Zero means that
    // the sample is not deinterlaced.
    const bool same = s.Start == targetFrame;
    switch (DXVADDI_EXT_LAYOUT(s.SampleFormat)) {
    case 3: return same ? 0x5u : 0x9u;
    case 4: return same ? 0x8u : 0x4u;
    case 5: return 0x11u;
    case 6: return 0x20u;
    default: return 0;
    }
}

// The background as the render target's packed colour: the RGB word for
// the 32-bit RGB formats (80 as 81: a YUY2 pair would paint it wrong), a
// YUY2 pair for the others.
uint32_t Background(const _D3DDDIARG_VIDEOPROCESSBLT* a, const RM_RESOURCE_KRV* rt)
{
    // The colour components are 16 bits wide and only their high bytes are used. For the YUY2
    // pair, Y 0x1000 with Cb and Cr 0x8000 gives 0x80108010, the same luma twice with the shared
    // chroma between and after.
    const uint32_t y = a->BackgroundColor.Y >> 8, cb = a->BackgroundColor.Cb >> 8;
    const uint32_t cr = a->BackgroundColor.Cr >> 8, alpha = a->BackgroundColor.Alpha >> 8;
    if (rt->Hw_Surf_Format == 81 || rt->Hw_Surf_Format == 80) {
        const uint8_t ayuv[4] = {(uint8_t)cr, (uint8_t)cb, (uint8_t)y, (uint8_t)alpha};
        return vpmi9_AYUVColorToRGBColor_krv(ayuv, DXVADDI_EXT_MATRIX(a->DestFormat));
    }
    return y | cb << 8 | y << 16 | cr << 24;
}

void MarkNotProcessed(RM_RESOURCE_KRV* rt, uint32_t sub)
{
    // The bit is added to the status, so what the decoder recorded there remains. A surface
    // without a video state is passed over.
    if (RM_VIDEOSTATE_KRV* s = vpmiVideoState(rt, sub)) s->DecodeStatus |= VPROC_DS_NOT_PROCESSED;
}

// The planar alpha's blending of a sub-stream; false for an opaque copy.
bool SubStreamBlend(const DXVADDI_VIDEOSAMPLE& s, VPM9_BLT_ARG_KRV* b, bool* constant, float* alpha)
{
    // Decides between three ways of drawing. An alpha above zero and below the opaque limit blends
    // with a constant, 0.5 becoming 127 of 255. Otherwise formats 80 and 112 blend by their own
    // pixel alpha, and the rest is copied. A planar alpha of 0 therefore does not hide the
    // sub-stream. The alpha is stored in each case, the constant flag only when the answer is
    // true.
    const float a = vprocFixedToFloat(s.PlanarAlpha);
    *alpha = a;
    if (s.PlanarAlpha != 0 && a < kOpaqueAlpha) {
        b->bAlphaBlend = 1;
        b->SrcAlphaMode = 0;
        b->PlaneAlpha = (uint32_t)(int32_t)(a * 255.0f) & 0xFFu;
        *constant = true;
        return true;
    }
    const Hw_Surf_Format f = b->pSrcResource->Hw_Surf_Format;
    if ((s.PlanarAlpha == 0 || a > kOpaqueAlpha) && (f == 80 || f == 112)) {
        b->bAlphaBlend = 1;
        b->SrcAlphaMode = 1;
        *constant = false;
        return true;
    }
    return false;
}

}  // namespace

QVRESULT TIV2VideoProcess9_krv::VideoProcessBlt(const _D3DDDIARG_VIDEOPROCESSBLT* arg)
{
    // Chips other than TRB1 take the TRB2 path.
    return vprocChip(m_pServer) == VPROC_CHIP_TRB1 ? VideoProcessBlt_TRB1(arg) : VideoProcessBlt_TRB2(arg);
}

// The steps both generations share up to the main sample: the modes that
// take the call whole (auto-test, encode), the sample's choice, the ProcAmp
// values, the clipped rectangle, the deinterlace flags and the colour codes.
// False with the answer in *result.
struct DxvaFrame {
    // The sample pointers refer to the caller's array and are good only during the call. The src
    // and srcSub fields start from the main sample but may be moved to a companion surface or a
    // converted copy, so later steps must use them and not the sample's own surface.
    const DXVADDI_VIDEOSAMPLE* main;
    const DXVADDI_VIDEOSAMPLE* subs;
    uint32_t subCount;
    RM_RESOURCE_KRV* src;
    uint32_t srcSub;
    TIV2_RECT clipped;
    uint32_t diFlags;
    VPM9_BLT_ARG_KRV adjust;   // the ProcAmp fields only
    uint32_t srcCode;
    uint32_t dstCode;
};

// The result is preset to VPROC_E_BADARG, so the refusals below only log and return false. The
// auto-test and encode modes also return false, with their own result. The frame is filled
// completely only when the answer is true; otherwise the caller must return at once and not read
// it.
static bool PrepareFrame(TIV2VideoProcess9_krv* d, const _D3DDDIARG_VIDEOPROCESSBLT* a, bool trb2,
                         DxvaFrame* f, QVRESULT* result)
{
    *result = VPROC_E_BADARG;
    if (!a) return false;
    // The auto-test and encode modes take the call as it stands.
    if (d->m_Mode == VPROC_MODE_AUTOTEST) {
        *result = d->VideoAutoTestBlt(a);
        return false;
    }
    if (d->m_Mode == VPROC_MODE_ENCODE) {
        *result = d->StartEncode(a);
        return false;
    }
    if (!d->m_pRenderTarget) {
        PrintLog(VPP_LOG_ERR "VideoProcessBlt: no render target set.\n");
        return false;
    }
    if (!a->pSrcSurfaces || a->NumSrcSurfaces == 0) {
        PrintLog(VPP_LOG_ERR "VideoProcessBlt: %u samples at %p.\n", a->NumSrcSurfaces,
                 (const void*)a->pSrcSurfaces);
        return false;
    }
    // The clearing matters beyond tidiness: ProcAmp leaves its fields alone for default values,
    // and each blit request of the frame starts as a copy of them.
    std::memset(f, 0, sizeof *f);
    const DXVADDI_VIDEOSAMPLE* s = a->pSrcSurfaces;
    const uint32_t n = a->NumSrcSurfaces;
    const uint32_t mode = d->m_Mode;
    if (mode == VPROC_MODE_MEDIAN && n > 1) {
        vprocTrace(d->m_pServer, "                        VideoProc VideoProcessBlt: Resource=0x%08lx [ %d ], ",
                   (unsigned long)(uintptr_t)s[1].SrcResource, (int)s[1].SrcSubResourceIndex);
        vprocTrace(d->m_pServer, " Past [ %d ]\r\n", (int)s[0].SrcSubResourceIndex);
    } else {
        vprocTrace(d->m_pServer, "                        VideoProc VideoProcessBlt: Resource=0x%08lx [ %d ]\r\n",
                   (unsigned long)(uintptr_t)s[0].SrcResource, (int)s[0].SrcSubResourceIndex);
    }
    PrintLog("VideoProc VideoProcessBlt: Resource=0x%08lx [ %d ]\r\n", (unsigned long)(uintptr_t)s[0].SrcResource,
             (int)s[0].SrcSubResourceIndex);
    if (!ProcAmp(a->ProcAmpValues, &f->adjust)) {
        PrintLog(VPP_LOG_ERR "VideoProcessBlt: ProcAmp value out of range.\n");
        return false;
    }
    if (mode == VPROC_MODE_PROGRESSIVE || mode == VPROC_MODE_BOB || (mode == VPROC_MODE_MEDIAN && n == 1)) {
        f->main = &s[0];
        f->subs = s + 1;
        f->subCount = n - 1;
    } else if (mode == VPROC_MODE_MEDIAN) {
        // In median mode with two or more samples the first one is the past picture and the second
        // is shown, so three samples leave one sub-stream. With a single sample the branch above
        // takes it as the main one.
        f->main = &s[1];
        f->subs = s + 2;
        f->subCount = n - 2;
    } else {
        PrintLog(VPP_LOG_ERR "VideoProcessBlt: mode %u cannot process.\n", mode);
        return false;
    }
    if (!f->main->SrcResource) {
        PrintLog(VPP_LOG_ERR "VideoProcessBlt: the main sample has no surface.\n");
        return false;
    }
    f->clipped = Clip(f->main->DstRect, a->TargetRect);
    if (RM_VIDEOSTATE_KRV* st = vpmiVideoState(d->m_pRenderTarget, 0)) st->TargetRect = a->TargetRect;
    f->diFlags = DIFlagsOf(*f->main, a->TargetFrame);
    f->src = &f->main->SrcResource->Resource;
    f->srcSub = f->main->SrcSubResourceIndex;
    // The call may replace both the surface and its index. It has to come before the colour codes,
    // which depend on the format and size of the surface really read.
    vpmiUseCurrentCompanion(&f->src, &f->srcSub, true);
    f->srcCode = MainCode(f->src, f->main->SampleFormat, trb2);
    f->dstCode = TargetCode(d->m_pRenderTarget, a->DestFormat, f->src, f->srcCode);
    *result = QV_OK;
    return true;
}

// Rounds the clipped rectangle to even edges for subsampled targets.
static void AlignEven(TIV2_RECT* r, Hw_Surf_Format f, bool p010)
{
    // The edges move inwards, so nothing outside the clipped area is touched: 5 to 101 becomes 6
    // to 100. NV12 and P010 share chroma in both directions, YUY2 only across, which is why its
    // top and bottom stay. A one-pixel span such as 5 to 6 ends up empty.
    const bool h = f == kYUY2 || f == kNV12 || (p010 && f == kP010);
    const bool v = f == kNV12 || (p010 && f == kP010);
    if (h) {
        r->left = (r->left + 1) & ~1;
        r->right &= ~1;
    }
    if (v) {
        r->top = (r->top + 1) & ~1;
        r->bottom &= ~1;
    }
}

// A decode render target its decoder did not finish is not shown.
static bool SkippedByDecoder(const RM_RESOURCE_KRV* src, uint32_t sub)
{
    // The cast only serves the signature of vpmiVideoState; the state is read and not changed.
    const RM_VIDEOSTATE_KRV* s = vpmiVideoState(const_cast<RM_RESOURCE_KRV*>(src), sub);
    return DecodeRT(src) && s && (s->DecodeStatus & VPROC_DS_NOT_DECODED);
}

static VPM9_BLT_ARG_KRV MainRequest(const DxvaFrame& f, RM_RESOURCE_KRV* dst, uint32_t dstSub,
                                    const TIV2_RECT& dstRect)
{
    // Starting from the adjustment copies the ProcAmp values and leaves the remaining fields zero,
    // including the blending.
    VPM9_BLT_ARG_KRV b = f.adjust;
    b.pSrcResource = f.src;
    b.SrcSubResIdx = f.srcSub;
    b.pDstResource = dst;
    b.DstSubResIdx = dstSub;
    b.SrcRect = f.main->SrcRect;
    b.DstRect = dstRect;
    b.SrcColorSpace = f.srcCode;
    b.DstColorSpace = f.dstCode;
    return b;
}

// The blit request of a sub-stream onto the render target.
static VPM9_BLT_ARG_KRV SubStreamRequest(const DxvaFrame& f, const DXVADDI_VIDEOSAMPLE& s, RM_RESOURCE_KRV* rt,
                                         uint32_t rtSub, const TIV2_RECT& target)
{
    // The sample's surface is dereferenced here, so the caller has to skip samples without one.
    // The destination is clipped to the target rectangle but not rounded to even edges, and the
    // ProcAmp values of the call apply here as well.
    VPM9_BLT_ARG_KRV b = f.adjust;
    b.pSrcResource = &s.SrcResource->Resource;
    b.SrcSubResIdx = s.SrcSubResourceIndex;
    b.pDstResource = rt;
    b.DstSubResIdx = rtSub;
    b.SrcRect = s.SrcRect;
    b.DstRect = Clip(s.DstRect, target);
    b.SrcColorSpace = SubStreamCode(b.pSrcResource, s.SampleFormat);
    b.DstColorSpace = f.dstCode;
    return b;
}

// Draws in painter's order: background, main sample, sub-streams, each on top of the one before.
// Each way out after the preparation advances the frame counter once.
QVRESULT TIV2VideoProcess9_krv::VideoProcessBlt_TRB2(const _D3DDDIARG_VIDEOPROCESSBLT* a)
{
    DxvaFrame f;
    QVRESULT result;
    if (!PrepareFrame(this, a, true, &f, &result)) return result;
    RM_RESOURCE_KRV* rt = m_pRenderTarget;
    const uint32_t rtSub = m_RenderTargetSubRes;
    const uint32_t color = Background(a, rt);
    if (!Covers(f.clipped, a->TargetRect)) VPPFastTargetColorFill(rt, rtSub, &f.clipped, &a->TargetRect, color);
    AlignEven(&f.clipped, rt->Hw_Surf_Format, true);
    // The background is already painted by now, so a skipped frame shows that and carries the
    // mark. The sub-streams are not drawn either.
    if (SkippedByDecoder(f.src, f.srcSub)) {
        MarkNotProcessed(rt, rtSub);
        ++FrameCounter;
        return QV_OK;
    }
    VPM9_DECODERTPROCESSBLT_ARG_KRV r;
    std::memset(&r, 0, sizeof r);
    r.Blt = MainRequest(f, rt, rtSub, f.clipped);
    if (f.diFlags) {
        r.DIFlags = f.diFlags;
        r.b2FrameMode = 1;
        // Only the deinterlacing path reports its failure through the mark, and it ends the frame
        // before the sub-streams.
        if (DecodeRTProcessBlt_TRB2(&r) != QV_OK) {
            MarkNotProcessed(rt, rtSub);
            ++FrameCounter;
            return QV_OK;
        }
    } else {
        vpm9_Blt_krv(m_pServer, &r.Blt);
    }
    for (uint32_t i = 0; i < f.subCount; ++i) {
        const DXVADDI_VIDEOSAMPLE& s = f.subs[i];
        if (!s.SrcResource) continue;
        VPM9_BLT_ARG_KRV b = SubStreamRequest(f, s, rt, rtSub, a->TargetRect);
        bool constant = false;
        float alpha = 0;
        // The answer is not needed here, because the blend settings are in the request and
        // vpm9_Blt_krv draws both the blended and the opaque case.
        SubStreamBlend(s, &b, &constant, &alpha);
        vpm9_Blt_krv(m_pServer, &b);
    }
    ++FrameCounter;
    return QV_OK;
}

// Follows the same order as the TRB2 path but may need detours: a UYVY source is converted first,
// and tiled targets are reached through the 3D blit, with or without an intermediate surface from
// the pool.
QVRESULT TIV2VideoProcess9_krv::VideoProcessBlt_TRB1(const _D3DDDIARG_VIDEOPROCESSBLT* a)
{
    DxvaFrame f;
    QVRESULT result;
    if (!PrepareFrame(this, a, false, &f, &result)) return result;
    RM_RESOURCE_KRV* rt = m_pRenderTarget;
    const uint32_t rtSub = m_RenderTargetSubRes;
    RM_RESOURCE_KRV* interim = nullptr;   // pool surfaces, handed back at the end
    RM_RESOURCE_KRV* yuy2 = nullptr;
    // Each exit after the preparation goes through here. The pointers are captured by reference,
    // so it hands back whatever they hold at that moment, and null if nothing was taken.
    auto done = [&]() {
        m_Pool.FreeResource(yuy2);
        m_Pool.FreeResource(interim);
        ++FrameCounter;
        return QV_OK;
    };
    if (f.src->Hw_Surf_Format == kUYVY) {
        yuy2 = m_Pool.NewDstFmtSizeLinearResource(3, kYUY2, f.src->Width, f.src->Height);
        if (!yuy2) {
            PrintLog("Fail to create YUY2 Linear resource from Pool, DXVA2 VPP failed!!!\r\n");
            return done();
        }
        // The conversion writes into one of three subresources, chosen by the frame counter, so
        // consecutive frames use different ones: frame 7 takes index 1. The counter must not
        // advance before done(), or the index would no longer match.
        vpmi9_CPUUYVYtoYUY2L(m_pServer, f.src, f.srcSub, yuy2, FrameCounter % 3u);
        f.src = yuy2;
        f.srcSub = FrameCounter % 3u;
    }
    if (DecodeRT(f.src) && (f.src->Width != m_Width || f.src->Height != m_Height)) {
        PrintLog("VideoProcessBlt: Src Resource size changed, need destroy resource pool and create it again!\r\n");
        m_Width = f.src->Width;
        m_Height = f.src->Height;
        m_Pool.Destroy();
        m_Pool.InitResourcePool(m_pServer, m_Width, m_Height);
        // The surface belonged to the pool that was just destroyed, so done() must not hand it
        // back to the new one. The intermediate surface is taken only further down and needs no
        // such reset.
        yuy2 = nullptr;
    }
    const uint32_t color = Background(a, rt);
    const Hw_Surf_Format rf = rt->Hw_Surf_Format;
    if (!Covers(f.clipped, a->TargetRect)) {
        // Tiled 32-bit RGB targets use the fast fill, which is given the video's area too. The
        // general clear covers the whole target rectangle, including the part under the video, so
        // it has to precede the drawing.
        if (Tiled(rt) && (rf == 80 || rf == 81)) {
            FastTargetColorFill(rt, rtSub, &f.clipped, &a->TargetRect, color);
        } else {
            VPM9_CLEAR_ARG_KRV c;
            std::memset(&c, 0, sizeof c);
            c.pResource = rt;
            c.SubResIdx = rtSub;
            c.Rect = a->TargetRect;
            c.Color.Word[0] = color;
            vpm9_Clear_krv(m_pServer, &c);
        }
    }
    AlignEven(&f.clipped, rf, false);
    if (SkippedByDecoder(f.src, f.srcSub)) {
        MarkNotProcessed(rt, rtSub);
        return done();
    }
    // Where the VPP writes: the render target, an intermediate from the
    // pool, or (a tiled RGB target without work for the VPP) nowhere.
    RM_RESOURCE_KRV* target = rt;
    uint32_t targetSub = rtSub;
    TIV2_RECT targetRect = f.clipped;
    bool vpp = true;
    const TIV2_RECT& sr = f.main->SrcRect;
    const int32_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const int32_t cw = f.clipped.right - f.clipped.left, ch = f.clipped.bottom - f.clipped.top;
    if (Tiled(rt) && rf == kYUY2) {
        // This intermediate has the size of the whole render target, so the clipped rectangle
        // stays valid in it unchanged.
        interim = m_Pool.NewDstFmtSizeLinearResource(3, kYUY2, rt->Width, rt->Height);
    } else if (Tiled(rt) && (rf == 80 || rf == 81)) {
        const bool small = f.src->Width <= 1920 && f.src->Height <= 1088 && rt->Width <= 1920 && rt->Height <= 1088;
        // The heights decide, and the widths only when the heights are equal. Going from 720x576
        // to 1280x720 enlarges; so does 1920x540 to 960x1080, although it gets narrower.
        const bool enlarges = sh != ch ? sh < ch : sw < cw;
        // The VPP is used for deinterlacing, for picture adjustments, or for enlarging when both
        // surfaces are at most 1920x1088. Otherwise the 3D blit goes straight from the source to
        // the target.
        if (f.diFlags || f.adjust.bYUVAdjust || (small && enlarges)) {
            const uint32_t w = CalcNewWidth((uint32_t)sw, (uint32_t)cw);
            // The intermediate is no taller than the source or the destination: from 576 to 720
            // lines it has 576 and the 3D blit stretches the rest, from 1080 to 720 it has 720.
            // Its rectangle starts at 0,0 because it holds only the picture and not the target's
            // layout.
            const uint32_t h = (uint32_t)Min(ch, sh);
            interim = m_Pool.NewDstFmtSizeLinearResource(3, 81, w, h);
            targetRect = TIV2_RECT{0, 0, (int32_t)w, (int32_t)h};
        } else {
            vpp = false;
        }
    } else if (Tiled(rt) && IsRGBFmt(rf)) {
        vpp = false;
    }
    // A null intermediate can mean that none was wanted or that the pool had none. This condition
    // tells them apart, so only the second case gives up the frame.
    const bool wantsInterim = Tiled(rt) && vpp && (rf == kYUY2 || rf == 80 || rf == 81);
    if (wantsInterim) {
        if (!interim) {
            PrintLog("Fail to create Linear resource from Pool, DXVA2 VPP failed!!!\r\n");
            return done();
        }
        target = interim;
        targetSub = FrameCounter % 3u;
    }
    if (vpp) {
        VPM9_DECODERTPROCESSBLT_ARG_KRV r;
        std::memset(&r, 0, sizeof r);
        r.Blt = MainRequest(f, target, targetSub, targetRect);
        if (f.diFlags) {
            r.DIFlags = f.diFlags;
            r.b2FrameMode = 1;
            // On TRB1 a deinterlaced main sample is also denoised; the TRB2 path does not set
            // this.
            r.bDenoise = 1;
            if (DecodeRTProcessBlt_TRB1(&r) != QV_OK) {
                MarkNotProcessed(rt, rtSub);
                return done();
            }
        } else {
            vpm9_Blt_krv(m_pServer, &r.Blt);
        }
    }
    if (Tiled(rt)) {
        // Brings the picture into the tiled target, from the intermediate where there is one, else
        // from the source with the sample's own rectangle. Linear targets skip this, as the VPP
        // has written to them directly.
        const RMARG_BLT_KRV back = interim ? vpmiBlt3DRequest(interim, targetSub, targetRect, rt, rtSub, f.clipped)
                                           : vpmiBlt3DRequest(f.src, f.srcSub, sr, rt, rtSub, f.clipped);
        rmBlt_krv(m_pServer, &back);
        vpmi9_ForceFlush3D(m_pServer, nullptr);
    }
    for (uint32_t i = 0; i < f.subCount; ++i) {
        const DXVADDI_VIDEOSAMPLE& s = f.subs[i];
        if (!s.SrcResource) continue;
        VPM9_BLT_ARG_KRV b = SubStreamRequest(f, s, rt, rtSub, a->TargetRect);
        bool constant = false;
        float alpha = 0;
        // Here the answer selects the drawing call: a 3D blend with constant or pixel alpha, or a
        // plain 3D copy, which takes just the surfaces and rectangles from the request.
        if (SubStreamBlend(s, &b, &constant, &alpha)) {
            vpm_3DBlend_krv(m_pServer, &b, constant ? 1u : 0u, alpha);
        } else {
            const RMARG_BLT_KRV copy = vpmiBlt3DRequest(b.pSrcResource, b.SrcSubResIdx, b.SrcRect, rt, rtSub, b.DstRect);
            rmBlt_krv(m_pServer, &copy);
        }
        vpmi9_ForceFlush3D(m_pServer, nullptr);
    }
    return done();
}


// Converts on the CPU with both surfaces mapped. It answers 1 for a refused request or a failed
// mapping, otherwise the result of mapping the destination.
QVRESULT TIV2VideoProcess9_krv::SWProcessBlt(VPM9_DECODERTPROCESSBLT_ARG_KRV* a)
{
    if (!a || !a->Blt.pSrcResource || !a->Blt.pDstResource) return 1;
    RM_RESOURCE_KRV* src = a->Blt.pSrcResource;
    RM_RESOURCE_KRV* dst = a->Blt.pDstResource;
    // The conversion gets a single width and height, taken from the source, so the widths have to
    // agree.
    if (src->Width != dst->Width) return 1;
    MM_ALLOCATION_KRV* sa = rmSubResAllocation(src, a->Blt.SrcSubResIdx);
    MM_ALLOCATION_KRV* da = rmSubResAllocation(dst, a->Blt.DstSubResIdx);
    void* s = nullptr;
    void* d = nullptr;
    m_MemMan.GetAllocationBuffer(sa, &s, 0, 0);
    if (!s) return 1;
    const uint32_t mapped = m_MemMan.GetAllocationBuffer(da, &d, 0, 0);
    if (!d) {
        // The source is already mapped at this point and must be released before leaving.
        m_MemMan.ReleaseAllocationBuffer(sa);
        return 1;
    }
    // Only a decode render target going to a tiled surface of format 80 or 81 is converted. Other
    // pairs leave the destination as it was, and both mappings are released all the same.
    if (DecodeRT(src) && Tiled(dst) && (dst->Hw_Surf_Format == 80 || dst->Hw_Surf_Format == 81))
        NV12TtoXRGBT(static_cast<uint8_t*>(d), static_cast<uint8_t*>(s), src->Width, src->Height);
    m_MemMan.ReleaseAllocationBuffer(sa);
    m_MemMan.ReleaseAllocationBuffer(da);
    return mapped;
}
