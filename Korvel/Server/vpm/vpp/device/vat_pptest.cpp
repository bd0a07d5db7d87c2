// The post-process test blits' pure steps: rectangles, blit information and
// the plain blit request of one stream.
#include "vat_pptest.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "vpp_helpers.h"
#include "vpp_log.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_test_vector.h"

namespace {

// Prepares a test blit without touching the engine. vatPPTestRects derives matching source and
// destination rectangles from the vector window, the stream and the surface sizes; the info
// functions take those rectangles with the stream flags and vector fields into a blit information
// record and its linked internal record; the request functions then flatten that pair into the
// plain blit argument. The steps must run in that order. Each generation has its own entry points
// over shared templates, and differs mainly in rounding, limits and colour space fields.
constexpr int64_t kTrb1Limit = 8191, kTrb1Clamp = 8190;

// Positions are packed with x in the low and y in the high half: 0x00200010 is x 16, y 32.
int64_t X(uint32_t v) { return v & 0xFFFFu; }
int64_t Y(uint32_t v) { return v >> 16; }
int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }
// Rounds down, so an edge never moves right or down: 7 becomes 6.
int64_t Even(int64_t v) { return v & ~(int64_t)1; }
// trunc(product in single precision + 0.099 in double precision).
int64_t Times(int64_t d, float scale) { return (int64_t)((double)((float)d * scale) + 0.099); }
// Leads back from a clipped source extent to the destination: 1000 at scale 2 gives 500. The added
// 0.099 absorbs small rounding losses: a quotient of 28.95 gives 29, while 28.5 still gives 28.
int64_t Over(int64_t d, float scale) { return (int64_t)((double)((float)d / scale) + 0.099); }

bool Fmt(Hw_Surf_Format f, std::initializer_list<Hw_Surf_Format> set)
{
    for (Hw_Surf_Format g : set)
        if (f == g) return true;
    return false;
}

struct R {
    // Right and bottom are exclusive, so r - l is the width and equal edges mean an empty
    // rectangle.
    int64_t l, t, r, b;
};

void EvenLR(R* x)
{
    x->l = Even(x->l);
    x->r = Even(x->r);
}
void EvenTB(R* x)
{
    x->t = Even(x->t);
    x->b = Even(x->b);
}

void DstEvenTrb2(const VatPPRectInput& in, R* d)
{
    // Formats 48 and 120 need even edges both ways, 68 and 99 only left and right.
    if (Fmt(in.dst0Format, {48, 68, 99, 120})) EvenLR(d);
    if (Fmt(in.dst0Format, {48, 120})) EvenTB(d);
}

TIV2_RECT Out(const R& x) { return TIV2_RECT{(int32_t)x.l, (int32_t)x.t, (int32_t)x.r, (int32_t)x.b}; }

}  // namespace

bool vatPPTestRects(const VatPPRectInput& in, VPP_SUBSTREAM_INFO* s, TIV2_RECT* src, TIV2_RECT* dst, bool* warned)
{
    if (warned) *warned = false;
    const float sx = s->ScaleX, sy = s->ScaleY;
    // Written as a negated test so that a NaN is refused too. The scales are divisors in Over, so
    // zero has to be stopped here.
    if (!(std::isfinite(sx) && sx > 0 && std::isfinite(sy) && sy > 0)) {
        PrintLog(VPP_LOG_ERR "VPT_PPTestBlt: a scale that is not a positive number.\n");
        return false;
    }
    // Intersects the vector window, the stream's rectangle and the destination surface: the larger
    // of the top-left corners, the smaller of the bottom-right ones.
    R d{Max(X(in.vectorWord0), X(s->DstTopLeft)), Max(Y(in.vectorWord0), Y(s->DstTopLeft)),
        Min(Min(X(in.vectorWord1), in.dstWidth), X(s->DstBottomRight)),
        Min(Min(Y(in.vectorWord1), in.dstHeight), Y(s->DstBottomRight))};
    if (in.trb2) {
        // Catches an empty or inverted height as well, so on this generation a vertical miss
        // becomes two rows instead of a refusal. It precedes the even rounding, which keeps a
        // height of 2: rows 11 to 13 become 10 to 12.
        if (d.b - d.t <= 1) {
            PrintLog("!!!!WARNING!!!! DST height must larger than or equal to 2 when HDR enable, auto expand to 2 now!\n");
            d.b = d.t + 2;
            if (warned) *warned = true;
        }
        DstEvenTrb2(in, &d);
    } else {
        // An edge of 8191 stays, while 8192 and above drop to 8190.
        if (d.r > kTrb1Limit) d.r = kTrb1Clamp;
        if (d.b > kTrb1Limit) d.b = kTrb1Clamp;
    }
    // An odd rotation is a quarter turn, in which destination height maps to source width.
    const bool odd = in.rotation & 1u;
    int64_t x = X(s->SrcOrigin), y = Y(s->SrcOrigin);
    if (in.trb2) {
        // The origin is evened before the extents are added, so the clipping below works from the
        // position really used.
        if (Fmt(in.srcFormat, {48, 68, 99, 120})) x = Even(x);
        if (Fmt(in.srcFormat, {48, 120})) y = Even(y);
        if (Fmt(in.srcFormat, {68, 99}) && odd && in.bltMode) y = Even(y);
    }
    const int64_t dw = d.r - d.l, dh = d.b - d.t;
    const int64_t srcW = Times(dw, sx);
    int64_t srcH = Times(dh, sy);
    // Split fields of these formats need a source height divisible by 4, so it is rounded up and
    // the stream's ScaleY is changed to match. With dh 100 and scale 1.02, srcH goes from 102 to
    // 104 and ScaleY becomes 1.04. The caller sees the new scale.
    if (in.trb2 && in.fieldSplit && Fmt(in.srcFormat, {48, 120}) && srcH % 4 != 0 && dh > 0) {
        srcH = (srcH + 3) & ~(int64_t)3;
        s->ScaleY = (float)srcH / (float)dh;
    }
    // Read again after the possible change, so that clipping uses the same ratio as srcH.
    const float sy2 = s->ScaleY;
    const int64_t W = in.srcWidth, H = in.srcHeight;
    R a{x, y, 0, 0};
    if (!odd) {
        a.r = x + srcW;
        a.b = y + srcH;
        // Cutting the source at the surface edge shortens the destination by the same ratio, which
        // keeps the picture's scale: origin 0, dw 600 and scale 2 want 1200 columns; a surface of
        // 1000 leaves 500 in the destination.
        if (x + srcW > W) {
            a.r = W;
            d.r = d.l + Over(W - x, sx);
        }
        if (y + srcH > H) {
            a.b = H;
            d.b = d.t + Over(H - y, sy2);
        }
    } else {
        a.r = x + srcH;
        a.b = y + srcW;
        // Axes are crossed: running over the surface width shortens the destination's height, and
        // running over its height shortens the width.
        if (x + srcH > W) {
            a.r = W;
            d.b = d.t + Over(W - x, sy2);
        }
        if (y + srcW > H) {
            a.b = H;
            d.r = d.l + Over(H - y, sx);
        }
    }
    // Clipping can leave odd edges again, so source and destination are evened once more.
    if (in.trb2) {
        if (Fmt(in.srcFormat, {48, 68, 99, 120})) EvenLR(&a);
        if (Fmt(in.srcFormat, {48, 120})) EvenTB(&a);
        DstEvenTrb2(in, &d);
    } else {
        if (in.srcFormat == 120 || (in.srcFormat == 99 && odd && in.bltMode)) {
            EvenLR(&a);
            EvenTB(&a);
        }
        if (in.dst0Format == 120) {
            EvenLR(&d);
            EvenTB(&d);
        } else if (in.dst0Format == 99) {
            EvenLR(&d);
        }
    }
    // Also catches an origin beyond the surface, where the clipped edge lies before the start. On
    // false, src and dst are not written, though ScaleY and warned may already have changed.
    if (a.l >= a.r || a.t >= a.b || d.l >= d.r || d.t >= d.b) return false;
    *src = Out(a);
    *dst = Out(d);
    return true;
}

bool vatDestinationsFit(const VPM9_VPP_SUBSTREAM_MAN_KRV& m)
{
    // Every entry of pDst must exist and be at least DstWidth x DstHeight; the first that fails
    // ends the check.
    for (const RM_RESOURCE_KRV* d : m.pDst)
        if (!d || d->Width < m.DstWidth || d->Height < m.DstHeight) {
            PrintLog(VPP_LOG_ERR "VPT blit: a destination is missing or smaller than %u x %u.\n", m.DstWidth,
                     m.DstHeight);
            return false;
        }
    return true;
}

uint32_t vatPPSrcSpace(uint32_t m)
{
    // Source and destination halves of one CSC mode: mode 2 reads as source 2 and destination 3,
    // mode 8 as source 4 and destination 2. Modes without an entry fall back to 1.
    if (m == 0 || m == 2 || m == 3) return 2;
    if (m == 1 || m == 4 || m == 5) return 3;
    if (m == 8 || m == 9 || m == 10) return 4;
    return 1;
}

uint32_t vatPPDstSpace(uint32_t m)
{
    if (m == 4 || m == 6 || m == 8) return 2;
    if (m == 2 || m == 7 || m == 9) return 3;
    if (m == 3 || m == 5 || m == 11) return 4;
    return 1;
}

namespace {

RM_RESOURCE_KRV* Slot(const VPM9_VPP_SUBSTREAM_MAN_KRV* m, RM_RESOURCE_KRV* const* table, uint32_t slot)
{
    (void)m;
    // The neighbour macros can give a slot outside the table at the ends of the stream list; that
    // reads as no surface.
    return slot < VPP_AUTOTEST_STREAMS ? table[slot] : nullptr;
}

}  // namespace

namespace {

// The options both generations take alike from stream `in.index`, the test
// parameters and the vector `v` (all zero when missing): film detection,
// deinterlacing, top field first, force LCID, layer, CSC mode, BLT mode, the
// range-map bytes, the surfaces, the rotation, the manual colour
// adjustment, the internal control word, the fill colour and the
// rectangles. The records are cleared first and linked.
template <class Vector, class Info>
void SharedStreamInfo(const VatPPStreamInput& in, const Vector& v, Info* info, VPP_INTERNAL* internal)
{
    const VPM9_VPP_SUBSTREAM_MAN_KRV* m = in.manager;
    const uint32_t i = in.index;
    const VPP_SUBSTREAM_INFO& st = m->Stream[i];
    const uint32_t F = st.StreamFlags;
    // Both records are cleared before pInternal is set, since clearing info afterwards would wipe
    // the link the request functions follow.
    std::memset(info, 0, sizeof *info);
    std::memset(internal, 0, sizeof *internal);
    info->pInternal = internal;
    info->bFDEnable = F & 1u;
    info->bDIEnable = (F >> 1) & 1u;
    info->FieldFirstFlag = (F >> 6) & 1u;
    internal->bForceLCID = (F >> 17) & 1u;
    internal->fdIndex = (F >> 20) & 3u;
    internal->CscMode = (st.ColorWord >> 4) & 0xFu;
    // Stored as 1 or 2 so that zero never stands for a mode; Finish tests for 2.
    info->BltModePlus1 = ((F >> 24) & 1u) + 1u;
    info->OthRangeMap = (uint8_t)(in.testParam0 >> 16);
    info->SrcRangeMap = (uint8_t)(in.testParam0 >> 24);
    info->RefRangeMap = (uint8_t)in.testParam0;
    info->pSrcResource = m->pStreamRes[i];
    // pDst[1] is the surface the request will write to, while pDst[0] is kept only in the info
    // record.
    info->pSclDstResource = m->pDst[1];
    info->pDstResource = m->pDst[0];
    internal->pPrevRefResource = Slot(m, m->pStreamRes, VPP_AUTOTEST_OTHER_SLOT(i));
    internal->pNextRefResource = Slot(m, m->pStreamRes, VPP_AUTOTEST_REF_SLOT(i));
    internal->RotationDegree = RotationDegreeVPP2TIV2(in.vectorCtl0);
    // Without manual colour the four values stay 0 and bYUVAdjust stays off.
    if (v.ManualColor) {
        info->bYUVAdjust = 1;
        info->Brightness = v.Brightness;
        info->Hue = v.Hue;
        info->Saturation = v.Saturation;
        info->Contrast = v.Contrast;
    }
    internal->InternalCtl = v.SclFilter;
    info->FillColor = v.FixColorValue;
    internal->VectorCtl1 = in.vectorCtl1;
    info->SrcRect = in.src;
    info->DstRect = in.dst;
    info->DstRect2 = in.dst;
}

}  // namespace

void vatPPTestInfoTrb2(const VatPPStreamInput& in, const VPP_ISPVECTOR_tag_TRB2* vector, _VPP_BLT_INFO_TRB2* info,
                       VPP_INTERNAL* internal)
{
    // A missing vector is replaced by an all-zero one, so the code below reads v without null
    // tests.
    static const VPP_ISPVECTOR_tag_TRB2 kNone = {};
    const VPP_ISPVECTOR_tag_TRB2& v = vector ? *vector : kNone;
    SharedStreamInfo(in, v, info, internal);
    const VPM9_VPP_SUBSTREAM_MAN_KRV* m = in.manager;
    const uint32_t i = in.index;
    const uint32_t F = m->Stream[i].StreamFlags;
    info->bSREnable = (F >> 4) & 1u;
    info->bFieldSplit = (F & 0x22u) == 0x22u ? 1u : 0u;
    internal->bSingleSelOth = (F >> 15) & 1u;
    // Collapses the two mode bits: 1, 2 and 3 all read as two-frame mode.
    info->b2FrameMode = ((F >> 8) & 3u) != 0 ? 1u : 0u;
    if (info->bFieldSplit) {
        info->pSrcBotResource = m->pStreamRes2[i];
        internal->pPrevRefBotResource = Slot(m, m->pStreamRes2, VPP_AUTOTEST_OTHER_SLOT(i));
        internal->pNextRefBotResource = Slot(m, m->pStreamRes2, VPP_AUTOTEST_REF_SLOT(i));
    }
    if (v.BlendEn) {
        info->bAlphaBlend = 1;
        info->BlendMode = v.BlendMode;
        info->BlendMethod = v.BlendMethod;
    }
    info->DstAlphaMode = v.DstAlphaMode;
    internal->bSlicing = v.Slicing == 1 ? 1u : 0u;
    info->bMDEnable = v.MtdEn;
    info->bFillColor = v.FixColorCtl;
    // The conditional applies to the whole || expression. A reset comes on the first frame, or
    // when deinterlacing starts after a blit that did not use it.
    internal->bDIReset = in.firstFrame || (info->bDIEnable && !in.lastDiUsed) ? 1u : 0u;
    info->bSrcColorSpace2 = vatPPSrcSpace(internal->CscMode) == 2 ? 1u : 0u;
    info->bDstColorSpace2 = vatPPDstSpace(internal->CscMode) == 2 ? 1u : 0u;
}

void vatPPTestInfoTrb1(const VatPPStreamInput& in, const VPP_ISPVECTOR_tag_TRB1* vector, _VPP_BLT_INFO_TRB1* info,
                       VPP_INTERNAL* internal)
{
    static const VPP_ISPVECTOR_tag_TRB1 kNone = {};
    const VPP_ISPVECTOR_tag_TRB1& v = vector ? *vector : kNone;
    SharedStreamInfo(in, v, info, internal);
    const uint32_t F = in.manager->Stream[in.index].StreamFlags;
    info->bDenoise = (F >> 7) & 1u;
    info->bSharpness = (F >> 3) & 1u;
    info->bStreamBit16 = (F >> 16) & 1u;
    // A FirstSlice of 1 turns slicing on; otherwise bit 11 of the stream flags decides.
    internal->bSlicing = v.FirstSlice == 1 ? 1u : (F >> 11) & 1u;
    internal->bFieldOrderSwap = (in.testParam0 >> 9) & 1u;
    info->bFillColor = v.FixColorMode;
    // Unlike the TRB2 variant, lastDiUsed plays no part: only the first frame resets.
    internal->bDIReset = in.firstFrame ? 1u : 0u;
    info->SrcColorSpace = vatPPSrcSpace(internal->CscMode) & 0xFu;
    info->DstColorSpace = vatPPDstSpace(internal->CscMode) & 0xFu;
}

namespace {

template <class Info>
void Common(const Info* info, VPM9_BLT_ARG_KRV* r)
{
    // Clears the whole request, so it must run before the generation's own fields are added.
    // info->pInternal must be linked, as several values come from there.
    std::memset(r, 0, sizeof *r);
    r->pSrcResource = info->pSrcResource;
    r->SrcSubResIdx = info->SrcSubResIdx;
    r->pDstResource = info->pSclDstResource;
    r->DstSubResIdx = info->SclDstSubResIdx;
    r->SrcRect = info->SrcRect;
    r->DstRect = info->DstRect;
    r->bFillColor = info->bFillColor;
    r->FillColor.Word[0] = info->FillColor;
    // The fill covers exactly the destination rectangle.
    r->FillRect = info->DstRect;
    r->DstRect2 = info->DstRect2;
    r->bYUVAdjust = info->bYUVAdjust;
    r->Brightness = info->Brightness;
    r->Hue = info->Hue;
    r->Saturation = info->Saturation;
    r->Contrast = info->Contrast;
    r->InternalCtl = info->pInternal->InternalCtl;
    r->BltModePlus1 = info->BltModePlus1;
    r->VectorCtl1 = info->pInternal->VectorCtl1;
    r->RotationDegree = info->pInternal->RotationDegree;
    r->OthRangeMap = info->OthRangeMap;
    r->SrcRangeMap = info->SrcRangeMap;
    r->RefRangeMap = info->RefRangeMap;
}

template <class Info>
void Finish(const Info* info, VPM9_BLT_ARG_KRV* r)
{
    // A fill mode of 1 makes the destination its own source, so the stream's surface drops out of
    // the request; other nonzero modes keep it.
    if (info->bFillColor == 1) {
        r->pSrcResource = info->pSclDstResource;
        r->SrcSubResIdx = info->SclDstSubResIdx;
    }
    // Only the enable is dropped; the four colour values stay in the request.
    if (info->BltModePlus1 == 2) r->bYUVAdjust = 0;
}

}  // namespace

void vatPPTestRequestTrb2(const _VPP_BLT_INFO_TRB2* info, VPM9_BLT_ARG_KRV* r)
{
    Common(info, r);
    r->bAlphaBlend = info->bAlphaBlend;
    r->BlendMode = info->BlendMode;
    r->BlendMethod = info->BlendMethod;
    r->DstAlphaMode = info->DstAlphaMode;
    r->bSREnable = info->bSREnable;
    r->bSrcColorSpace2 = info->bSrcColorSpace2;
    r->bDstColorSpace2 = info->bDstColorSpace2;
    // Comes last because it overrides the source and the YUV flag that Common copied.
    Finish(info, r);
}

void vatPPTestRequestTrb1(const _VPP_BLT_INFO_TRB1* info, VPM9_BLT_ARG_KRV* r)
{
    // The denoise flag and bStreamBit16 stay behind in the info record; of the TRB1 options, the
    // colour spaces and sharpness reach the request.
    Common(info, r);
    r->SrcColorSpace = info->SrcColorSpace;
    r->DstColorSpace = info->DstColorSpace;
    r->bSharpness = info->bSharpness;
    Finish(info, r);
}
