// The auto-test channel's post-process test blits: each described stream
// becomes an ordinary VPP request for the production deinterlacer, the plain
// VPP blit or, on TRB1, the tiled copy (the pure steps are vat_pptest.cpp's).
#include <cstring>
#include <type_traits>

#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "vat_pptest.h"
#include "vpm9_blt.h"
#include "vpm9_kickoff.h"
#include "vpm9_resource.h"
#include "vpp_log.h"

namespace {

constexpr QVRESULT kRefused = (QVRESULT)0x80000008u;

bool Tiled(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_TILED); }
int32_t W(const TIV2_RECT& r) { return r.right - r.left; }
int32_t H(const TIV2_RECT& r) { return r.bottom - r.top; }

}  // namespace

// Both generations: trb2 selects the record and the production paths.
template <class Info>
static QVRESULT PPTestBlt(TIV2VideoProcess9_krv* d, bool trb2)
{
    VPM9_VPP_SUBSTREAM_MAN_KRV& m = d->m_SubStream;
    // Both destinations are required up front because the loop reads their formats and flags
    // without testing the pointers again.
    if (!d->m_AutoTestReady || !m.pDst[0] || !m.pDst[1]) {
        PrintLog(VPP_LOG_ERR "VPT_PPTestBlt: no destinations (set-up did not run).\n");
        return kRefused;
    }
    if (!vatDestinationsFit(m)) return kRefused;
    void* block = nullptr;
    // One block serves all streams. Leaving the loop by break reaches the common free at the end,
    // while the two returns inside the loop have to free it themselves.
    if (osAllocMem(sizeof(Info), TAG_DQ79, &block) != 0 || !block) return (QVRESULT)0x80000002u;
    Info* info = static_cast<Info*>(block);
    VPP_INTERNAL internal;
    QVRESULT result = QV_OK;
    uint32_t layer = 0;
    const uint32_t n = m.StreamCount < VPP_AUTOTEST_STREAMS ? m.StreamCount : VPP_AUTOTEST_STREAMS;
    for (uint32_t i = 0; i < n; ++i) {
        VPP_SUBSTREAM_INFO& st = m.Stream[i];
        const uint32_t F = st.StreamFlags;
        // Bits 20 and 21 give a layer from 0 to 3, so flags of 0x00200000 mean layer 2. The last
        // one visited is kept for the count at the end, and with no streams that is layer 0.
        const uint32_t k = (F >> 20) & 3u;
        layer = k;
        RM_RESOURCE_KRV* src = m.pStreamRes[i];
        if (!src || !(m.StreamState[i] & 1u)) {
            PrintLog(VPP_LOG_ERR "VPT_PPTestBlt: stream %u has no surface.\n", i);
            result = kRefused;
            break;
        }
        const bool fd = F & 1u, di = (F >> 1) & 1u, dn = (F >> 7) & 1u;
        // Denoise alone takes the deinterlacer path on TRB1 but not on TRB2: flags of 0x80 give
        // true on the first and false on the second.
        const bool classD = trb2 ? (fd || di) : (fd || di || dn);
        const uint32_t two = (F >> 8) & 3u;
        // The layer's count restarts when its previous stream did not use the deinterlacer path.
        // This must come before si.firstFrame is derived from the count.
        if (d->VectorCtl[2] || d->LastDiUsed[k] == 0) d->PerLayer[k] = 0;
        VatPPRectInput ri;
        ri.trb2 = trb2;
        ri.vectorWord0 = d->VectorWord0;
        ri.vectorWord1 = d->VectorWord1;
        ri.dstWidth = m.DstWidth;
        ri.dstHeight = m.DstHeight;
        ri.dst0Format = m.pDst[0]->Hw_Surf_Format;
        ri.srcFormat = src->Hw_Surf_Format;
        ri.srcWidth = src->Width;
        ri.srcHeight = src->Height;
        ri.rotation = d->VectorCtl[0];
        ri.bltMode = (F >> 24) & 1u;
        // Both bits 1 and 5 must be set; a plain nonzero test of the mask would accept either one.
        ri.fieldSplit = (F & 0x22u) == 0x22u;
        VatPPStreamInput si;
        si.manager = &m;
        si.index = i;
        si.testParam0 = d->TestParam[0];
        si.vectorCtl0 = d->VectorCtl[0];
        si.vectorCtl1 = d->VectorCtl[1];
        si.firstFrame = d->PerLayer[k] == 0;
        si.lastDiUsed = d->LastDiUsed[k] != 0;
        // A false return leaves result at QV_OK, so the blit ends early without reporting an
        // error.
        if (!vatPPTestRects(ri, &st, &si.src, &si.dst, nullptr)) {
            PrintLog("****ERROR*****   SURFACE IS NULL!\n");
            break;
        }
        // The choice is made at compile time because info has the type of only one generation, and
        // the other call would not compile with it.
        if constexpr (std::is_same<Info, _VPP_BLT_INFO_TRB2>::value)
            vatPPTestInfoTrb2(si, d->pVectorTRB2, info, &internal);
        else
            vatPPTestInfoTrb1(si, d->pVectorTRB1, info, &internal);
        d->TestTopFieldFirst = (F >> 6) & 1u;
        info->FieldFirstFlag = d->TestTopFieldFirst;
        d->ResultInDst1 = 1;
        if (classD) {
            // No job is submitted for this value; the result is simply said to be in the first
            // destination. The return skips the end step, so TestParam and the layer's count stay
            // as they are.
            if (two == 2) {
                d->ResultInDst1 = 0;
                d->ClearOnRelease = 1;
                osFreeMem(block);
                return QV_OK;
            }
            if (two == 1) {
                d->ClearOnRelease = 0;
                info->b2FrameMode = 1;
            }
            if (two == 0) d->ClearOnRelease = 1;
            // A rotated stream of this class also ends the blit with QV_OK and no job, again past
            // the end step.
            if (d->VectorCtl[0] != 0) {
                osFreeMem(block);
                return QV_OK;
            }
        } else {
            d->ClearOnRelease = 1;
        }
        VPM9_BLT_ARG_KRV req;
        // The tiled copy can neither scale, convert, fill nor rotate, so each of these is
        // excluded: 720x480 to 720x480 may pass, 720x480 to 1280x720 may not. The continue leaves
        // LastDiUsed at its earlier value.
        if (!trb2 && Tiled(m.pDst[1]) && info->bFillColor == 0 && d->VectorCtl[0] == 0 &&
            W(si.src) == W(si.dst) && H(si.src) == H(si.dst) && src->Hw_Surf_Format == m.pDst[1]->Hw_Surf_Format) {
            std::memset(&req, 0, sizeof req);
            req.pSrcResource = src;
            req.pDstResource = m.pDst[1];
            req.SrcRect = si.src;
            req.DstRect = si.dst;
            vpm9_TiledResBitBlt_trb1(d->m_pServer, nullptr, &req);
            continue;
        }
        // Updated only after si.lastDiUsed has handed the previous value to the info builder.
        d->LastDiUsed[k] = classD ? 1u : 0u;
        if (classD) {
            if (d->m_pKickoff) std::memset(static_cast<void*>(d->m_pKickoff), 0, sizeof *d->m_pKickoff);
            if (trb2) d->DeInterlaceBlt_TRB2(info);
            else d->DeInterlaceBlt_TRB1(info);
        } else {
            if constexpr (std::is_same<Info, _VPP_BLT_INFO_TRB2>::value) vatPPTestRequestTrb2(info, &req);
            else vatPPTestRequestTrb1(info, &req);
            vpm9_Blt_krv(d->m_pServer, &req);
        }
    }
    // The test parameters apply to one blit and must not leak into the next. The count below goes
    // up once per blit, not once per stream.
    std::memset(d->TestParam, 0, sizeof d->TestParam);
    d->PerLayer[layer] += 1;
    osFreeMem(block);
    return result;
}

// The argument is ignored; the streams and destinations come from m_SubStream.
QVRESULT TIV2VideoProcess9_krv::VPT_PPTestBlt_TRB2(const _D3DDDIARG_VIDEOPROCESSBLT*)
{
    return PPTestBlt<_VPP_BLT_INFO_TRB2>(this, true);
}

QVRESULT TIV2VideoProcess9_krv::VPT_PPTestBlt_TRB1(const _D3DDDIARG_VIDEOPROCESSBLT*)
{
    return PPTestBlt<_VPP_BLT_INFO_TRB1>(this, false);
}
