// Parameter checks of a VPP blit: validate the blit information against the
// engine's limits and normalise it in place (rectangle rounding, VPP mode,
// super-resolution, scaling filter and DS24 pre-downscaler).
#include <cstring>

#include "vpp_format.h"
#include "vpp_stage_util.h"
#include "vpp_stages.h"

using namespace vppstg;

namespace {

// The addition is done unsigned, so the largest int32_t cannot overflow as a signed value. 5
// becomes 6, while 4 stays 4.
inline int32_t UpEven(int32_t v) { return (int32_t)(((uint32_t)v + 1u) & ~1u); }
// Clears the lowest bit, which rounds towards minus infinity: 7 becomes 6 and -3 becomes -4. With
// UpEven on the left edge and this on the right, a rectangle shrinks inwards; with this on both
// edges it shifts instead.
inline int32_t DownEven(int32_t v) { return (int32_t)((uint32_t)v & ~1u); }

inline bool RectEqual(const TIV2_RECT& a, const TIV2_RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Only quarter turns exchange width and height; every other rotation code leaves the extents as
// they are.
inline bool Rotated90(TIV2_ROTATION r) { return r == TIV2_ROTATION_90 || r == TIV2_ROTATION_270; }

// Source extent (swapped for 90/270 degrees) and destination extent.
struct Extents {
    // Once the source is swapped, sw pairs with dw and sh with dh, so scaling ratios can be formed
    // without looking at the rotation again.
    int32_t sw, sh, dw, dh;
};
// Plain edge differences with no check: a reversed rectangle gives a negative size and an empty
// one gives zero. A 1920x1080 source turned by 90 degrees yields sw 1080 and sh 1920.
inline Extents GetExtents(const TIV2_RECT& src, const TIV2_RECT& dst, TIV2_ROTATION rot) {
    Extents e;
    e.sw = src.right - src.left;
    e.sh = src.bottom - src.top;
    if (Rotated90(rot)) {
        int32_t t = e.sw;
        e.sw = e.sh;
        e.sh = t;
    }
    e.dw = dst.right - dst.left;
    e.dh = dst.bottom - dst.top;
    return e;
}

// Right and bottom are exclusive edges, which is why 8192 itself is accepted. Whether left lies
// before right is not tested here; CheckOrderAndBounds does that.
inline bool InRange(const TIV2_RECT& r) {
    return r.left >= 0 && r.top >= 0 && r.right <= 8192 && r.bottom <= 8192;
}

// Format pairs that may use BLT mode although the two codes differ. Each pair is listed in both
// directions, so a new pair needs two entries.
inline bool BltPair(Hw_Surf_Format s, Hw_Surf_Format d) {
    return (s == 81 && d == 80) || (s == 80 && d == 81) || (s == 87 && d == 28) ||
           (s == 28 && d == 87);
}

// Filter choice shared by both generations: bicubic unless both directions
// are down-scaled and the reduction is large or one side is tiny.
void ChooseFilter(VPP_INTERNAL* in, const Extents& e) {
    // 1 selects bicubic and 0 bilinear. The callers later refuse bicubic for a source side below
    // 4, so the choice made here also decides whether tiny sources pass.
    in->bsclMode = 1;
    // Equal sizes count as down-scaling here. If only the height shrinks, the width difference is
    // 0, the "<= 2" test below holds and the filter becomes bilinear.
    if (e.sw >= e.dw && e.sh >= e.dh) {
        const float fw = (float)e.sw / (float)e.dw;
        const float fh = (float)e.sh / (float)e.dh;
        // 1920x1080 to 1280x720 reduces by 1.5 and keeps bicubic; 1920 to 900 is about 2.13 and
        // switches to bilinear. Both callers have refused empty and reversed rectangles by now, so
        // the divisions above have positive divisors.
        if (fw > 2.0f || fh > 2.0f || e.sw <= 3 || e.sh <= 3 || e.sw - e.dw <= 2 ||
            e.sh - e.dh <= 2)
            in->bsclMode = 0;
    }
}

// DS24 decision shared by both generations. extraH / extraV are the
// alignment bits of a chroma-subsampled plane in each direction.
void ChooseDS24(uint32_t* bDS24, VPP_INTERNAL* in, const Extents& e, uint32_t bDIEnable,
                const TIV2_RECT& src, int extraH, int extraV) {
    // The pre-downscaler needs a real reduction in both directions. One side that is equal or
    // enlarged cancels even an explicit request and resets both modes.
    if (e.sw <= e.dw || e.sh <= e.dh) {
        *bDS24 = 0;
        in->DS24HorMode = in->DS24VerMode = 0;
        return;
    }
    const float fw = (float)e.sw / (float)e.dw;
    const float fh = (float)e.sh / (float)e.dh;
    // *bDS24 is a request on entry and the decision on return. A reduction beyond 16 in both
    // directions switches it on unasked; exactly 16 does not.
    if (!*bDS24 && fw > 16.0f && fh > 16.0f) *bDS24 = 1;
    if (!*bDS24) {
        in->DS24HorMode = in->DS24VerMode = 0;
        return;
    }
    // Deinterlacing, or less than a halving in either direction, sets the modes to zero. *bDS24
    // itself is left as it was on this path.
    if (bDIEnable || fw < 2.0f || fh < 2.0f) {
        in->DS24HorMode = in->DS24VerMode = 0;
    } else {
        // A reduction of 4 or more allows mode 2, and 2 up to 4 allows mode 1. Both directions
        // share the smaller result: 5x across and 2.5x down give 2 and 1, so mode 1 is used for
        // both.
        uint32_t h = fw >= 4.0f ? 2u : 1u;
        uint32_t v = fh >= 4.0f ? 2u : 1u;
        uint32_t c = h < v ? h : v;
        in->DS24HorMode = in->DS24VerMode = c;
    }
    if (in->DS24HorMode != 0 || in->DS24VerMode != 0) {
        // The rectangle's edges must also fit the chosen mode, so the mode may drop further here.
        // With left 8, right 1928, one extra bit and mode 2, both edges are multiples of 8 and the
        // mode stays.
        int h = DS24AlignedCheck((unsigned)src.left, (unsigned)src.right, extraH,
                                 (int)in->DS24HorMode);
        int v = DS24AlignedCheck((unsigned)src.top, (unsigned)src.bottom, extraV,
                                 (int)in->DS24VerMode);
        int c = h < v ? h : v;
        // The directions are levelled to the smaller mode a second time, because the alignment
        // test may have lowered only one of them. If nothing is left, the request is withdrawn as
        // well.
        in->DS24HorMode = in->DS24VerMode = (uint32_t)c;
        if (c == 0) *bDS24 = 0;
    }
}

// Maps code 0 to 2 so that a blit from 0 to 2 counts as having equal gammas in the BLT mode test.
inline uint32_t NormGamma(uint32_t g) { return g == 0 ? 2u : g; }

// Both generations: the blit information, its work record, the source and
// the scaler's destination must be given.
template <class Info>
bool RecordComplete(const char* who, const Info* info) {
    // The order matters: info is tested before its members are read. pDstResource is not required,
    // so users of the second destination must test it for null themselves.
    if (info != nullptr && info->pInternal != nullptr && info->pSrcResource != nullptr &&
        info->pSclDstResource != nullptr)
        return true;
    PrintLog(VPP_LOG_ERR "%s: missing blit information, work record, source or destination.\n", who);
    return false;
}

// Both generations: the rectangles must run left to right and top to bottom
// and lie within the source, the second destination (when given) and the
// scaler's destination. `who` begins each message; `sclDstName` is how the
// scaler's destination's edges are named in the last one.
QVRESULT CheckOrderAndBounds(const char* who, const char* sclDstName, const TIV2_RECT& sr,
                             const TIV2_RECT& dr, const RM_RESOURCE_KRV* S,
                             const RM_RESOURCE_KRV* D, const RM_RESOURCE_KRV* D2) {
    // The comparisons are strict, so empty rectangles are refused too. Both callers have already
    // required left and top to be at least 0, which makes right and bottom positive and the
    // unsigned casts below harmless.
    if (!(sr.left < sr.right && sr.top < sr.bottom && dr.left < dr.right && dr.top < dr.bottom)) {
        PrintLog(VPP_LOG_ERR "%s: SrcRect(%d, %d, %d, %d) or DstRect(%d, %d, %d, %d) error.\n",
                 who, sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom);
        return QV_E_INVALIDARG;
    }
    if (S->Width < (uint32_t)sr.right || S->Height < (uint32_t)sr.bottom) {
        PrintLog(VPP_LOG_ERR "%s: Src Right(%d)/Bottom(%d) > Width(%d)/Height(%d).\n", who,
                 sr.right, sr.bottom, (int)S->Width, (int)S->Height);
        return QV_E_INVALIDARG;
    }
    // The second destination is optional and is measured against the same DstRect as the scaler's
    // destination, so one rectangle has to fit both surfaces.
    if (D2 != nullptr && (D2->Width < (uint32_t)dr.right || D2->Height < (uint32_t)dr.bottom)) {
        PrintLog(VPP_LOG_ERR "%s: Dst Right(%d)/Bottom(%d) > Dst Width(%d)/Height(%d).\n", who,
                 dr.right, dr.bottom, (int)D2->Width, (int)D2->Height);
        return QV_E_INVALIDARG;
    }
    if (D->Width < (uint32_t)dr.right || D->Height < (uint32_t)dr.bottom) {
        PrintLog(VPP_LOG_ERR "%s: %s Right(%d)/Bottom(%d) > SclDst Width(%d)/Height(%d).\n", who,
                 sclDstName, dr.right, dr.bottom, (int)D->Width, (int)D->Height);
        return QV_E_INVALIDARG;
    }
    return QV_OK;
}

}  // namespace

// Returns the largest code, not above the requested one, for which both edges are multiples of
// 2^(code + extra). With a 4, b 20, extra 1 and code 2, the mask 7 fails on 4; code 1 uses mask 3,
// which fits, so the result is 1.
int DS24AlignedCheck(unsigned int a, unsigned int b, int extra, int code) {
    // Zero and negative codes are handed back unchanged, without looking at the edges.
    if (code < 1) return code;
    while (code > 0) {
        const int bits = code + extra;
        // Shifting a 32-bit value by 32 or more is undefined in C++, so the full mask is given
        // directly for that case.
        const unsigned mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
        // ORing the edges lets one test cover both, since a low bit set in either one survives. If
        // no code fits, the loop counts down to 0 and that is returned.
        if (((a | b) & mask) == 0) break;
        --code;
    }
    return code;
}

// Looks up the largest enlargement by feature flags and destination class. 20 is the default for
// combinations without a row, and 0 marks an unsupported combination, which the caller then
// refuses because its maximum size becomes 0.
float VPPGetMaxUpScalingRatio_trb2(int bDI, int bSR, int bBlend, int b2FrameMode,
                                   Hw_Surf_Format dstFormat, int dstTiled) {
    // Destination classes: 0 NV12, 1 P010, 2 packed 4:2:2, 3 other 4-byte, 4 rest.
    int cls;
    if (dstFormat == 120)
        cls = 0;
    else if (dstFormat == 48)
        cls = 1;
    else if (IsPacked422(dstFormat))
        cls = 2;
    else if (GetSurfaceBpp(dstFormat) == 4)
        cls = 3;
    else
        cls = 4;
    // The rows hold four columns, for classes 0 to 3, so class 4 must leave before ratio[cls] is
    // read.
    if (cls == 4) return 20.0f;

    // The five flags are compared exactly and hold only 0 or 1. ratio is indexed by the
    // destination class, so its column order has to follow the numbering above.
    struct Row {
        uint8_t di, sr, blend, two, tiled;
        float ratio[4];
    };
    // No two rows share the same flags, so their order does not matter. Deinterlacing into two
    // frames on a tiled P010 destination, without super-resolution or blending, gives 6.0: a 320
    // wide source may grow to 1920.
    static const Row kRows[] = {
        {0, 0, 1, 0, 1, {20.0f, 13.5f, 20.0f, 20.0f}},
        {0, 1, 1, 0, 1, {0.0f, 12.5f, 0.0f, 19.0f}},
        {1, 0, 0, 0, 1, {20.0f, 13.5f, 20.0f, 20.0f}},
        {1, 0, 0, 1, 1, {11.0f, 6.0f, 12.0f, 11.5f}},
        {1, 0, 1, 0, 1, {13.5f, 8.0f, 0.0f, 13.5f}},
        {1, 0, 1, 1, 1, {6.0f, 3.5f, 12.0f, 6.0f}},
        {1, 1, 0, 0, 1, {12.5f, 8.0f, 19.0f, 12.5f}},
        {1, 1, 0, 1, 0, {15.5f, 11.0f, 17.5f, 13.5f}},
        {1, 1, 1, 1, 0, {15.5f, 11.0f, 17.5f, 13.5f}},
        {1, 1, 0, 1, 1, {5.5f, 3.5f, 8.5f, 5.5f}},
        {1, 1, 1, 1, 1, {3.5f, 2.0f, 6.0f, 3.5f}},
    };
    // Brings any non-zero argument to 1, as the rows are matched by equality.
    const uint8_t di = bDI != 0, sr = bSR != 0, bl = bBlend != 0, two = b2FrameMode != 0,
                  ti = dstTiled != 0;
    for (const Row& row : kRows) {
        if (row.di != di || row.sr != sr || row.blend != bl || row.two != two || row.tiled != ti)
            continue;
        const float r = row.ratio[cls];
        // Zero appears in the table as an exact literal, so comparing floats for equality is
        // reliable here. The deinterlacing flag is enough to tell which of the two unsupported
        // groups was hit.
        if (r == 0.0f) {
            if (!di)
                PrintLog(VPP_LOG_ERR "VPPGetMaxUpScalingRatio_trb2: Can't supported 'SR + blend + "
                                     "dst NV12/YUV422 + dst tiled'.\n");
            else
                PrintLog(VPP_LOG_ERR "VPPGetMaxUpScalingRatio_trb2: Can't supported 'DI + blend + "
                                     "dst YUV422 + dst tiled'.\n");
        }
        return r;
    }
    return 20.0f;
}

// Works through numbered steps that depend on each other: rounding precedes all size tests, the
// mode precedes the rotation and format rules, and super-resolution and DS24 are settled before
// the ratio limits that use them. The blit information is changed on the way, so a refused blit
// may already have rounded rectangles or a new mode.
QVRESULT VPPParamCheck_TRB2(_Vpp_Global_regs_TRB2* /*regs*/, _VPP_BLT_INFO_TRB2* info) {
    if (!RecordComplete("VPPParamCheck_trb2", info)) return QV_E_INVALIDARG;
    VPP_INTERNAL* in = info->pInternal;
    const RM_RESOURCE_KRV* S = info->pSrcResource;
    const RM_RESOURCE_KRV* D = info->pSclDstResource;
    // May be null. Each use below is guarded, and with deinterlacing it has to match the scaler's
    // destination.
    const RM_RESOURCE_KRV* D2 = info->pDstResource;
    const Hw_Surf_Format sf = S->Hw_Surf_Format, df = D->Hw_Surf_Format;

    // 1. Formats.
    if (VPP_Src_Format_Convert_TRB2((int)sf, (int)S->VppVariant) == VPP_FMT_UNSUPPORTED_TRB2 ||
        VPP_SclDst_Format_Convert_TRB2((int)df, (int)D->VppVariant) == VPP_FMT_UNSUPPORTED_TRB2) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2:Can't supported src hw fmt (%d) or dst hw "
                             "fmt(%d).\n", (int)sf, (int)df);
        return QV_E_INVALIDARG;
    }

    // 2. Rectangle alignment for subsampled formats.
    TIV2_RECT& sr = info->SrcRect;
    // These are references, so the rounding below writes straight into the caller's blit
    // information and the adjusted edges are what remains after the check.
    TIV2_RECT& dr = info->DstRect;
    TIV2_RECT& fr = info->FillRect;
    // Horizontal edges are rounded for 4:2:0 and packed 4:2:2, vertical ones only for 4:2:0.
    // Rounding goes inwards, so no pixel outside the given window is added: 3 to 9 becomes 4 to 8.
    if (IsYuv420(sf) || IsPacked422(sf)) {
        sr.left = UpEven(sr.left);
        sr.right = DownEven(sr.right);
        if (IsYuv420(sf)) {
            sr.top = UpEven(sr.top);
            sr.bottom = DownEven(sr.bottom);
        }
    }
    if (df == 99 || df == 68 || df == 69 || IsYuv420(df)) {
        dr.left = UpEven(dr.left);
        dr.right = DownEven(dr.right);
        // The fill rectangle gets the same rounding as the destination. Otherwise two equal odd
        // rectangles would differ afterwards and step 7 would refuse the fill.
        const bool fill = info->bFillColor == 1;
        if (fill) {
            fr.left = UpEven(fr.left);
            fr.right = DownEven(fr.right);
        }
        if (IsYuv420(df)) {
            dr.top = UpEven(dr.top);
            dr.bottom = DownEven(dr.bottom);
            if (fill) {
                fr.top = UpEven(fr.top);
                fr.bottom = DownEven(fr.bottom);
            }
        }
    }

    // 3. Range.
    if (!InRange(sr) || !InRange(dr) || S->Width > 8192 || S->Height > 8192 || D->Width > 8192 ||
        D->Height > 8192) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: Src&dst Rect range and Src&Dst surface's w&h "
                             "should in 0-8192.\n");
        return QV_E_INVALIDARG;
    }

    // 4. Effective sizes.
    const Extents e = GetExtents(sr, dr, in->RotationDegree);
    // Inward rounding can empty a narrow window: left 5 and right 7 both become 6. Zero sizes must
    // stop here, before they become divisors; negative ones pass on to the order test.
    if (e.sw == 0 || e.sh == 0 || e.dw == 0 || e.dh == 0) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: After aligned, W/H error: SrcWidth: %d, "
                             "SrcHeight:%d, DstWidth: %d, DstHeight: %d.\n",
                 e.sw, e.sh, e.dw, e.dh);
        return QV_E_INVALIDARG;
    }

    // 5. Order; 6. bounds.
    if (CheckOrderAndBounds("VPPParamCheck_trb2", "SclDst", sr, dr, S, D, D2) != QV_OK)
        return QV_E_INVALIDARG;

    // 7. Colour fill: BLT mode, done when the fill covers the destination.
    if (info->bFillColor == 1) {
        // A fill needs no scaling, so this branch ends the check either way and leaves filter,
        // DS24 and ratio untouched. The rectangles are compared after rounding.
        info->bSREnable = 0;
        info->VppMode = VPP_MODE_BLT;
        if (RectEqual(fr, dr)) return QV_OK;
        PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: FillColor(%d, %d, %d, %d) Rect should be same "
                             "with DstRect(%d, %d, %d, %d).\n",
                 fr.left, fr.top, fr.right, fr.bottom, dr.left, dr.top, dr.right, dr.bottom);
        return QV_E_INVALIDARG;
    }

    const TIV2_ROTATION rot = in->RotationDegree;
    const uint32_t sTiled = Tiled(S);

    // 8. Rotated tiled 4:2:0.
    if (IsYuv420(sf) && sTiled && Rotated90(rot) && e.sw <= 16) {
        // e.sw is already swapped for the quarter turn, so the value tested and logged is the
        // height of the source rectangle. A clip 16 lines high is refused, while 18 passes.
        PrintLog(VPP_LOG_ERR "VPPParamCheck_TRB2: Source clip window width(%d) must larger than "
                             "16 for YUV420 tiled case when do rotation(%d)! \n",
                 e.sw, (int)rot);
        return QV_E_INVALIDARG;
    }

    // 9. Two destinations.
    if (D2 != nullptr && info->bDIEnable) {
        // Only deinterlacing demands twin surfaces. Without it, a second destination of another
        // format or size is held only to the bounds check above.
        if (D2->Hw_Surf_Format != df || Tiled(D2) != Tiled(D) || D2->Width != D->Width ||
            D2->Height != D->Height) {
            PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: 2 DstSuface not the same. Dst hwFmt(%d) "
                                 "tiled(%d) w(%d) h(%d) != SclDst hwFmt(%d) tiled(%d) w(%d) "
                                 "h(%d).\n",
                     (int)D2->Hw_Surf_Format, (int)Tiled(D2), (int)D2->Width, (int)D2->Height,
                     (int)df, (int)Tiled(D), (int)D->Width, (int)D->Height);
            return QV_E_INVALIDARG;
        }
    }

    // 10. Rotation range.
    if ((int32_t)rot > 4) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: RotationDegree(%d) can't support by VPP.\n",
                 (int)rot);
        return QV_E_INVALIDARG;
    }

    // 11. Mode.
    if (S->Width <= 2560 && S->Height <= 1440) {
        info->VppMode = VPP_MODE_NORMAL;
        if (info->bFDEnable || info->bDIEnable) info->VppMode = VPP_MODE_HQVPP;
    } else {
        // The limit is measured on the whole source surface, not the clip: a small window of a
        // 3840x2160 surface still cannot be deinterlaced. bFDEnable alone is accepted at this
        // size.
        if (info->bDIEnable) {
            PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: Src surface size too big, can't do DI. Src "
                                 "w(%d) h(%d).\n",
                     (int)S->Width, (int)S->Height);
            return QV_E_INVALIDARG;
        }
        info->VppMode = VPP_MODE_NORMAL;
        if (info->bFDEnable) info->VppMode = VPP_MODE_HQVPP;
    }

    // The mode is either NORMAL or HQVPP at this point. BLT can only replace NORMAL, in the else
    // branch, so an HQVPP blit is never turned into a BLT one.
    if (info->VppMode == VPP_MODE_HQVPP) {
        // 12. HQVPP mode.
        if ((int32_t)rot > 1) {
            PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: HQVPP Mode or SrcP010 does not support "
                                 "rotation!\n");
            return QV_E_INVALIDARG;
        }
        // These source layouts are barred for deinterlacing only; HQVPP chosen through bFDEnable
        // alone accepts them.
        if (info->bDIEnable && ((IsPacked422(sf) && sTiled) || (sf == 48 && !sTiled))) {
            PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: Don't support (YUV422 tile) or (P010 "
                                 "Linear) src + HQVPP mode!\n");
            return QV_E_INVALIDARG;
        }
    } else {
        // 13. BLT mode test (a gamma code of 0 stands for 2).
        if (!info->bAlphaBlend && e.sw == e.dw && e.sh == e.dh &&
            info->SrcColorSpace == info->DstColorSpace &&
            NormGamma(info->SrcGamma) == NormGamma(info->DstGamma) && !info->bYUVAdjust) {
            // Equal size, colour space and gamma are already established. NV12 to packed 4:2:2
            // additionally needs a large picture: 3840x2160 qualifies, while 1920x1080 stays in
            // NORMAL mode.
            if (sf == df || (sf == 120 && IsPacked422(df) && e.sw > 3800 && e.sh > 1700) ||
                BltPair(sf, df))
                info->VppMode = VPP_MODE_BLT;
        }
        if (info->VppMode == VPP_MODE_BLT) info->bSREnable = 0;
        // The HQVPP branch refuses these rotations for every format. Repeating the test here for
        // format 48 makes P010 unrotatable in the remaining modes too.
        if (sf == 48 && (int32_t)rot > 1) {
            PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: HQVPP Mode or SrcP010 does not support "
                                 "rotation!\n");
            return QV_E_INVALIDARG;
        }
    }

    // 14. Colour adjustment.
    if (info->bYUVAdjust && !(sf == 48 || sf == 112 || sf == 68 || sf == 69 || sf == 99 ||
                              sf == 120)) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: YUVadjust cannot support src hw format: %d.\n",
                 (int)sf);
        return QV_E_INVALIDARG;
    }

    // 15. Two-frame output.
    if (IsYuv420(df) && info->b2FrameMode && info->bDIEnable) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: DI cannot support 2frame output if dst is "
                             "NV12/P010.\n");
        return QV_E_INVALIDARG;
    }

    // 16. Super-resolution.
    if (info->bSREnable) {
        // Unsuitable super-resolution is switched off quietly instead of failing the blit. This
        // has to happen before step 20, where bSREnable selects the row of the ratio table.
        if (e.dw <= 4 || e.dh <= 4 || info->bAlphaBlend) {
            info->bSREnable = 0;
        } else {
            // Larger sources need a stronger enlargement. 1280x720 to 1920x1080 is exactly 1.5 and
            // keeps super-resolution, to 1600x900 is 1.25 and loses it, while 640x480 to 800x600,
            // also 1.25, passes the lower limit of 1.1.
            const float m = (e.sw > 1000 || e.sh > 700) ? 1.5f : 1.1f;
            const float rw = (float)e.dw / (float)e.sw;
            const float rh = (float)e.dh / (float)e.sh;
            if (rw < m || rw > 4.0f || rh < m || rh > 4.0f) info->bSREnable = 0;
        }
    }

    // 17. Nothing scaled: the filter and DS24 keep what the set-up gave.
    if (!(e.sw == e.dw && e.sh == e.dh)) {
        // 18. Filter.
        ChooseFilter(in, e);

        // 19. DS24.
        int extraH = 0, extraV = 0;
        // 4:2:0 chroma has half the resolution both ways, so the edges need one more aligned bit:
        // multiples of 8 instead of 4 for DS24 mode 2.
        if (IsYuv420(sf)) {
            extraH = extraV = 1;
        } else if (IsPacked422(sf)) {
            if (Rotated90(rot))
                extraV = 1;
            else
                extraH = 1;
        }
        // Must run before the limits below, because the DS24 modes it sets lower the smallest
        // permitted destination.
        ChooseDS24(&info->bDS24, in, e, info->bDIEnable, sr, extraH, extraV);

        // 20. Scaling ratio.
        const float r = VPPGetMaxUpScalingRatio_trb2((int)info->bDIEnable, (int)info->bSREnable,
                                                     (int)info->bAlphaBlend,
                                                     (int)info->b2FrameMode, df, (int)Tiled(D));
        // The scaler's own floor is a twentieth of the source, and each DS24 step halves it. A
        // 1920 wide source may shrink to 96, or to 24 with mode 2.
        const int32_t minW = (e.sw / 20) >> in->DS24HorMode;
        // The product is cut to whole pixels: 101 * 13.5 = 1363.5 permits 1363. A table ratio of 0
        // gives a maximum of 0, which every destination exceeds.
        const int32_t maxW = (int32_t)((float)e.sw * r);
        const int32_t minH = (e.sh / 20) >> in->DS24VerMode;
        const int32_t maxH = (int32_t)((float)e.sh * r);
        if (e.dw < minW || e.dw > maxW || e.dh < minH || e.dh > maxH) {
            // A pre-check silences only the message; the return code is the same.
            if (!in->bPreCheck)
                PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: scaling ratio is beyond "
                                     "supported(max/min) ratio! DstWidth:%d, maxWidth:%d, "
                                     "minWidth:%d, DstHeight:%d, maxHeight:%d, minHeight:%d\n",
                         e.dw, maxW, minW, e.dh, maxH, minH);
            // Ratio failures have their own code, so a caller can tell them from the other
            // refusals, which return QV_E_INVALIDARG.
            return VPP_E_SCALING_RATIO_TRB2;
        }
    }

    // 21. Final limits.
    if (in->bsclMode == 1 && (e.sw < 4 || e.sh < 4)) {
        // Small sources that are reduced both ways were given bilinear by ChooseFilter, so for a
        // scaled blit this catches those enlarged in at least one direction. An unscaled blit is
        // judged by the bsclMode it arrived with.
        PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: when Bi-Cubic scaling. SrcWidth(%d) & "
                             "SrcHeight(%d) should not less than 4.\n",
                 e.sw, e.sh);
        return QV_E_INVALIDARG;
    }
    // For a scaled blit ChooseDS24 has already set the modes to 0 under deinterlacing. The shift
    // therefore matters only for an unscaled blit that arrived with a mode set.
    if (info->bDIEnable && (e.sh >> in->DS24VerMode) < 10) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck_trb2: when DI enabled. SrcHeight(%d) DS24(%d) should "
                             "not less than 10.\n",
                 (int)(e.sh >> in->DS24VerMode), (int)in->DS24VerMode);
        return QV_E_INVALIDARG;
    }
    return QV_OK;
}

// Differs from the TRB2 check in ways that matter when moving code across: the mode is chosen
// before rounding, rounding moves both edges down, the ratio limits are fixed at 1/16 and 20, and
// ratio failures share QV_E_INVALIDARG with the rest. An unscaled blit returns before the filter
// and DS24 steps.
QVRESULT VPPParamCheck_TRB1(_Vpp_Global_regs_TRB1* /*regs*/, _VPP_BLT_INFO_TRB1* info) {
    if (!RecordComplete("VPPParamCheck", info)) return QV_E_INVALIDARG;
    VPP_INTERNAL* in = info->pInternal;
    const RM_RESOURCE_KRV* S = info->pSrcResource;
    const RM_RESOURCE_KRV* D = info->pSclDstResource;
    const RM_RESOURCE_KRV* D2 = info->pDstResource;
    const Hw_Surf_Format sf = S->Hw_Surf_Format, df = D->Hw_Surf_Format;
    const TIV2_ROTATION rot = in->RotationDegree;
    TIV2_RECT& sr = info->SrcRect;
    TIV2_RECT& dr = info->DstRect;

    // 1. Formats.
    if (!IsVPPsupportedFormat_trb1(sf) || !IsVPPsupportedFormat_trb1(df)) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck: Src or Dst format can't be support by VPP.\n");
        return QV_E_INVALIDARG;
    }

    // 2. Destination clip.
    if (dr.right > 8191) dr.right = 8190;
    // The clip comes before the mode choice, so the size comparison sees the clipped extents. 8190
    // is even and is therefore left alone by the rounding in step 6.
    if (dr.bottom > 8191) dr.bottom = 8190;

    // 3. Rotation range.
    if ((int32_t)rot > 4) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck: RotationDegree(%d) can't support by VPP.\n",
                 (int)rot);
        return QV_E_INVALIDARG;
    }

    // 4. Mode.
    {
        // These extents come from the unrounded rectangles and live only in this block. The mode
        // cannot wait for the rounding, because step 5 reads VppMode to decide on vertical
        // rounding.
        const Extents e = GetExtents(sr, dr, rot);
        if (info->bFDEnable || info->bDIEnable || info->bDenoise) {
            // Tested first, so these features win over a colour fill: such a fill runs with HQVPP
            // as its mode.
            info->VppMode = VPP_MODE_HQVPP;
        } else if (info->bFillColor == 1) {
            info->VppMode = VPP_MODE_BLT;
        } else if (e.sw == e.dw && e.sh == e.dh && info->SrcColorSpace == info->DstColorSpace &&
                   !info->bYUVAdjust && !info->bSharpness &&
                   (sf == df ||
                    (sf == 120 && (df == 99 || df == 69) && e.sw > 3800 && e.sh > 1700) ||
                    BltPair(sf, df))) {
            // Reached only with equal sizes and colour space and neither adjustment nor
            // sharpening. Gamma and alpha blending play no part here, unlike in the TRB2 test.
            info->VppMode = VPP_MODE_BLT;
        } else {
            info->VppMode = VPP_MODE_NORMAL;
        }
    }

    // 5. Source alignment.
    if (sf == 69 || sf == 99 || sf == 120) {
        // Both edges go down, so the window shifts instead of shrinking: 3 to 9 becomes 2 to 8 and
        // stays 6 wide, while 5 to 8 becomes 4 to 8 and grows by one.
        sr.left = DownEven(sr.left);
        sr.right = DownEven(sr.right);
        if (sf == 120 || (info->VppMode == VPP_MODE_BLT && ((uint32_t)rot & 2u))) {
            sr.top = DownEven(sr.top);
            sr.bottom = DownEven(sr.bottom);
        }
        // This only reports. The refusal of an empty source comes from the strict order test in
        // step 9.
        if (sr.left == sr.right || sr.top == sr.bottom)
            PrintLog(VPP_LOG_ERR "VPPParamCheck: src width or height is 0.\n");
    }

    // 6. Destination alignment.
    if (df == 69 || df == 99 || df == 120) {
        dr.left = DownEven(dr.left);
        dr.right = DownEven(dr.right);
        if (df == 120) {
            dr.top = DownEven(dr.top);
            dr.bottom = DownEven(dr.bottom);
        }
    }

    // 7. Range.
    if (!InRange(sr) || !InRange(dr) || S->Width > 8192 || S->Height > 8192 || D->Width > 8192 ||
        D->Height > 8192) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck: Src and dst Rect range in 0-8192.\n");
        return QV_E_INVALIDARG;
    }

    // 8. Colour fill.
    if (info->bFillColor == 1) {
        // FillRect is not rounded in this generation, whereas DstRect has been clipped and rounded
        // by now. For format 99 a destination from 3 to 9 has become 2 to 8, and the fill must
        // state 2 to 8 to match.
        const TIV2_RECT& fr = info->FillRect;
        if (RectEqual(fr, dr)) return QV_OK;
        PrintLog(VPP_LOG_ERR "VPPParamCheck: FillColor(%d, %d, %d, %d) Rect should be same with "
                             "DstRect(%d, %d, %d, %d).\n",
                 fr.left, fr.top, fr.right, fr.bottom, dr.left, dr.top, dr.right, dr.bottom);
        return QV_E_INVALIDARG;
    }

    // 9. Order and bounds.
    if (CheckOrderAndBounds("VPPParamCheck", "Dst", sr, dr, S, D, D2) != QV_OK)
        return QV_E_INVALIDARG;

    // Taken again from the rounded rectangles; the remaining steps must use these. The order test
    // just passed guarantees that all four sizes are positive.
    const Extents e = GetExtents(sr, dr, rot);

    // 10. Deinterlacing size.
    if (info->bDIEnable && (S->Width > 2560 || S->Height > 1440)) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck: Src surface size too big, can't do DI. Src w(%d) "
                             "h(%d).\n",
                 (int)S->Width, (int)S->Height);
        return QV_E_INVALIDARG;
    }

    // 11. Area.
    if (info->VppMode == VPP_MODE_HQVPP || info->bYUVAdjust) {
        const uint64_t sa = (uint64_t)S->Width * S->Height;
        const uint64_t da = (uint64_t)D->Width * D->Height;
        // Whole surfaces count, not the rectangles. 3840x2160 is 8294400 pixels and fits under
        // 8388608, but 4096x2160 is 8847360 and is refused.
        if (sa > 4096ull * 2048ull || da > 4096ull * 2048ull) {
            PrintLog(VPP_LOG_ERR "VPPParamCheck: if VPP_HQVPPMode, AC, YUVAdjust enable, "
                                 "SrcWidth(%d)*SrcHeight(%d) and DstWidth(%d)*DstHeight(%d) "
                                 "should less than 4096*2048 .\n",
                     (int)S->Width, (int)S->Height, (int)D->Width, (int)D->Height);
            return QV_E_INVALIDARG;
        }
    }

    // 12. Deinterlacing formats.
    if (info->bDIEnable) {
        // Format 120 needs twice the height of the other two accepted formats. A source in any
        // further format cannot be deinterlaced at all.
        int32_t minH;
        if (sf == 120) {
            minH = 16;
        } else if (sf == 99 || sf == 69) {
            minH = 8;
        } else {
            PrintLog(VPP_LOG_ERR "VPPParamCheck: format: %d not support for DI enable.\n",
                     (int)sf);
            return QV_E_INVALIDARG;
        }
        if (e.sh < minH) {
            PrintLog(VPP_LOG_ERR "VPPParamCheck: SrcHeight(%d) is less than minDIHeigt(%d).\n",
                     e.sh, minH);
            return QV_E_INVALIDARG;
        }
    }

    // 13. HQVPP rotation.
    if (info->VppMode == VPP_MODE_HQVPP && (int32_t)rot > 1) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck: HQVPP Mode does not support rotation!\n");
        return QV_E_INVALIDARG;
    }

    // 14. Colour adjustment.
    if (info->bYUVAdjust && !(sf == 69 || sf == 99 || sf == 112 || sf == 120)) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck: AC and YUVadjust cannot support format: %d.\n",
                 (int)sf);
        return QV_E_INVALIDARG;
    }

    // 15. Deinterlacing into NV12.
    if (df == 120 && info->bDIEnable) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck: cannot support 2frame output if dst is NV12.\n");
        return QV_E_INVALIDARG;
    }

    // 16. Equal sizes: nothing is scaled.
    if (e.sw == e.dw && e.sh == e.dh) return QV_OK;
    // Equal sizes have returned above, so for them bsclMode and the DS24 settings keep the values
    // they arrived with.
    ChooseFilter(in, e);
    // A 3x100 source enlarged to 6x200 keeps bicubic and is refused here, while the same source
    // reduced to 2x50 was switched to bilinear and goes on.
    if (in->bsclMode == 1 && (e.sw < 4 || e.sh < 4)) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck: Width/height size too small for bicubic scaling.\n");
        return QV_E_INVALIDARG;
    }

    // 17. DS24.
    int extraH = 0, extraV = 0;
    if (sf == 120) {
        extraH = extraV = 1;
    } else if (sf == 99) {
        if (Rotated90(rot))
            extraV = 1;
        else
            extraH = 1;
    }
    // Has to precede the ratio limits, which shift the minimum sizes by the modes decided here.
    ChooseDS24(&info->bDS24, in, e, info->bDIEnable, sr, extraH, extraV);

    // 18. Ratio.
    if (in->bsclMode != 0 && in->bsclMode != 1) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck_QV2K: bsclMode(%d) is not bicubic or bilinear!\n",
                 (int)in->bsclMode);
        return QV_E_INVALIDARG;
    }
    // A 1920 wide source may shrink to 120, or to 60 with DS24 mode 1. The maximum stays in
    // integers without overflow, since a side is at most 8192 and 8192 * 20 is 163840.
    const int32_t minW = (e.sw / 16) >> in->DS24HorMode;
    const int32_t maxW = e.sw * 20;
    const int32_t minH = (e.sh / 16) >> in->DS24VerMode;
    const int32_t maxH = e.sh * 20;
    if (e.dw < minW || e.dw > maxW || e.dh < minH || e.dh > maxH) {
        PrintLog(VPP_LOG_ERR "VPPParamCheck_QV2K: scaling ratio is beyond supported(max/min) "
                             "ratio! DstWidth:%d, maxWidth:%d, minWidht:%d, DstHeight:%d, "
                             "maxHeight:%d, minHeight:%d\n",
                 e.dw, maxW, minW, e.dh, maxH, minH);
        return QV_E_INVALIDARG;
    }
    return QV_OK;
}
