// The auto-test channel of the video process device: a test application
// sends commands through the process blit of a device made for the
// auto-test GUID (offered only while VOG_VPP_AUTOTEST is "true"). The first
// sample's start time holds the address of a packed command record in the
// application's memory; the commands forward to the decoder test hooks or
// run one step of a VPP test: surfaces and user-visible buffers, uploads, a
// vector-driven post-process blit, the read-back and the tear-down.
//
// Every address and index comes from the caller: records are read field by
// field, indices are checked where they enter, and the buffers whose
// addresses go back in 32-bit reply words lie below 4 GiB.
#include <cstring>

#include "cm_api.h"
#include "rm_create.h"
#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "tiv2_vprocess9_util.h"
#include "vat_hooks.h"
#include "vat_lowmem.h"
#include "vat_pptest.h"
#include "vpm9_kickoff.h"
#include "vpm9_resource.h"
#include "vpm9_videocopy.h"
#include "vpp_format.h"
#include "vpp_helpers.h"
#include "vpp_log.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_test_vector.h"

namespace {

constexpr QVRESULT kBadArg = (QVRESULT)0x80000003u;
constexpr QVRESULT kRefused = (QVRESULT)0x80000008u;
constexpr QVRESULT kNoMemory = (QVRESULT)0x80000002u;
// Positive, unlike the three codes above, so a test for a value below 0 does not catch it. Compare
// a step's result with QV_OK instead.
constexpr QVRESULT kFailed = 1;

constexpr uint32_t kWorkBufBytes = 4608;
// These codes hold four characters with the first in the lowest byte: 0x3132564E is stored as 4E
// 56 32 31, which reads N, V, 2, 1.
constexpr uint32_t kNv21Fourcc = 0x3132564Eu;
constexpr uint32_t kUyvaFourcc = 0x41565955u;
constexpr uint32_t kYv12Fourcc = 0x32315659u;
constexpr uint32_t kEmptyVectorTrb1 = 468;
constexpr uint32_t kEmptyVectorTrb2 = 456;
constexpr uint32_t kPwmLow = 0x207FFFu;
// The video usage that marks the NV12 family's surfaces.
constexpr uint32_t kNv12FamilyUsage = DEV_VU_BYTE16_BIT4;

// The request fields the device reads (packed record, little-endian).
struct TestRequest {
    uint32_t SubCommand, Width, Height, Format, Flags, StreamIndex, ParamAddr, ParamLength, ReadBack;
};

uint32_t ReadU32(uintptr_t base, uint32_t offset)
{
    uint32_t v;
    // Copied byte by byte because the records are packed and may start at any address; a direct
    // 32-bit read would require alignment.
    std::memcpy(&v, reinterpret_cast<const void*>(base + offset), 4);
    return v;
}

uint64_t ReadU64(uintptr_t base, uint32_t offset)
{
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const void*>(base + offset), 8);
    return v;
}

TestRequest ReadRequest(uintptr_t p)
{
    // All fields are copied once, before any check. The checks and the later uses thus see the
    // same values even if the application changes its record meanwhile.
    TestRequest r;
    r.SubCommand = ReadU32(p, 24);
    r.Width = ReadU32(p, 28);
    r.Height = ReadU32(p, 32);
    r.Format = ReadU32(p, 36);
    r.Flags = ReadU32(p, 44);
    r.StreamIndex = ReadU32(p, 48);
    r.ParamAddr = ReadU32(p, 76);
    r.ParamLength = ReadU32(p, 80);
    r.ReadBack = ReadU32(p, 88);
    return r;
}

// The reply record: 32-bit words the device writes one by one.
class Reply {
public:
    explicit Reply(uintptr_t base) : base_(base) {}
    void Put(uint32_t word, uint32_t value) const
    {
        // Word n lies at byte 4n, so the pixel size in word 44 is written at byte 176. The
        // application's record must be long enough for the words its command answers with.
        std::memcpy(reinterpret_cast<void*>(base_ + 4u * word), &value, 4);
    }
    // Keeps the low 32 bits of the address, which is enough for buffers from vatLowAlloc. The
    // read-back mapping can lie higher and is therefore sent as two words by ReadBack.
    void PutAddress(uint32_t word, const void* p) const { Put(word, vatLow32(p)); }

private:
    uintptr_t base_;
};

RM_RESOURCE_KRV* Drop(TIV2Server_krv* server, RM_RESOURCE_KRV** p)
{
    // The counterpart of vpmi9_CreateTempResource_krv in MakeSurface. Clearing the caller's
    // pointer keeps a later Drop or Free from destroying the surface twice.
    vpmi9_DestroyTempResource_krv(server, *p);
    *p = nullptr;
    return nullptr;
}

void FreeLow(void** p)
{
    vatLowFree(*p);
    *p = nullptr;
}

MM_ALLOCATION_KRV* AllocOf(const RM_RESOURCE_KRV* r) { return r ? rmSubResAllocation(r, 0) : nullptr; }
uint32_t SizeOf(const RM_RESOURCE_KRV* r)
{
    const MM_ALLOCATION_KRV* a = AllocOf(r);
    // A result of 0 means there is no allocation. MakeStream and MakeDestination then answer
    // without a user buffer and still succeed.
    return a ? (uint32_t)a->Size : 0u;
}
uint32_t PitchOf(const RM_RESOURCE_KRV* r) { return r ? r->pSubResources[0].Pitch : 0u; }

}  // namespace

// The harness's steps, as members' helpers with the device's state.
struct VatSteps {
    // This object lives for one command on the stack of VideoAutoTestBlt. Whatever must last until
    // the next command is kept in the device, which is why the methods can be const and still
    // change state.
    TIV2VideoProcess9_krv* d;
    bool trb1;
    Reply reply;

    VPM9_VPP_SUBSTREAM_MAN_KRV& M() const { return d->m_SubStream; }

    // A surface of the request's format and size; false when the format has
    // no hardware code or the creation fails.
    bool MakeSurface(uint32_t format, uint32_t width, uint32_t height, bool tiled, bool nv12Family,
                     RM_RESOURCE_KRV** out) const
    {
        *out = nullptr;
        Hw_Surf_Format hw = 0;
        vpmi9_D3DAPIFormatToHWFormat_krv(format, &hw);
        // A hardware code of 0 means the format was not translated. The size limits apply to the
        // size after tile rounding, because MakeStream rounds before it calls here.
        if (hw == 0 || width == 0 || height == 0 || width > 8192 || height > 8192) {
            PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: no surface of format 0x%x, %u x %u.\n", format, width, height);
            return false;
        }
        VPM9_CREATERESOURCE_ARG_KRV c;
        std::memset(&c, 0, sizeof c);
        c.Format = hw;
        // The two layouts are asked for in different ways: tiled by a resource flag, linear by a
        // usage bit. The NV12 family bit is then added to either, so it must not overwrite the
        // usage.
        if (tiled) rmFlagSet(c.Flags, DEV_RMF_TILED);
        else c.VideoUsage = DEV_VU_BYTE16_BIT1;
        if (nv12Family) c.VideoUsage |= kNv12FamilyUsage;
        c.Count = 1;
        c.Width = width;
        c.Height = height;
        c.ppResource = out;
        if (vpmi9_CreateTempResource_krv(d->m_pServer, &c) < 0 || !*out) {
            *out = nullptr;
            return false;
        }
        return true;
    }

    bool Nv12Family(uint32_t format) const
    {
        // NV21 belongs to the family on both chips, UYVA on TRB2 alone.
        return format == kNv21Fourcc || (!trb1 && format == kUyvaFourcc);
    }

    void DropDestinations() const
    {
        for (RM_RESOURCE_KRV*& r : M().pDst) Drop(d->m_pServer, &r);
    }

    void UnmapReadBack() const
    {
        // The flag records whether a mapping is open, so calling this twice releases it once. It
        // has to run before the allocation is destroyed or copied into again.
        if (d->m_ReadBackMapped) d->m_MemMan.ReleaseAllocationBuffer(&d->ReadBackAlloc);
        d->m_ReadBackMapped = 0;
    }

    QVRESULT SetUp(const TestRequest& q) const
    {
        // Takes effect from the next command on: trb1 was worked out before this step began, and
        // the rest of the step keeps using it.
        if (pfnCModelFlushEngine && d->m_pServer->pHWInfo) d->m_pServer->pHWInfo->ChipId = VPROC_CHIP_TRB2;
        // A run that was not torn down is released first; the read-back copy
        // is made anew for the new run.
        d->Free();
        UnmapReadBack();
        d->m_MemMan.DestroyAllocation(&d->ReadBackAlloc);
        d->FrameCounter = 0;
        std::memset(d->PerLayer, 0, sizeof d->PerLayer);
        // ReadBack picks the second destination until something changes this flag.
        d->ResultInDst1 = 1;
        VPM9_VPP_SUBSTREAM_MAN_KRV& m = M();
        m.DstWidth = q.Width;
        m.DstHeight = q.Height;
        m.DstFormat = q.Format;
        m.DstTiled = (uint8_t)(q.Flags & 1u);
        // The same index can name something other than a stream, so it is checked before it is
        // used on the array.
        if (q.StreamIndex < VPP_AUTOTEST_STREAMS) m.Stream[q.StreamIndex].SurfFlags = q.Flags;
        const bool tiled = (q.Flags & 1u) != 0;
        // Both destinations are made alike. If the second fails, the first is dropped too, so a
        // failed set-up leaves no half pair behind.
        for (RM_RESOURCE_KRV*& r : m.pDst)
            if (!MakeSurface(q.Format, q.Width, q.Height, tiled, Nv12Family(q.Format), &r)) {
                DropDestinations();
                return kFailed;
            }
        // Here the length is a count of bytes for a buffer to be made. In the parameter commands
        // further down the same field counts 32-bit words.
        if (q.ParamLength) {
            m.pUserBuf = vatLowAlloc(q.ParamLength);
            if (!m.pUserBuf) {
                DropDestinations();
                return kFailed;
            }
            m.UserBufSize = q.ParamLength;
        }
        reply.PutAddress(0, m.pUserBuf);
        reply.Put(1, q.ParamLength);
        m.pWorkBuf = vatLowAlloc(kWorkBufBytes);
        // Everything made so far is undone, including the user buffer whose address is already in
        // the reply, so the application must not use that reply after a failure.
        if (!m.pWorkBuf) {
            DropDestinations();
            FreeLow(&m.pUserBuf);
            m.UserBufSize = 0;
            return kFailed;
        }
        m.WorkBufSize = kWorkBufBytes;
        reply.PutAddress(40, m.pWorkBuf);
        for (RM_RESOURCE_KRV* r : m.pDst) ClearSurface(d->m_pServer, r, 0);
        // Set last, after both destinations and the work buffer exist. PostProcess refuses to run
        // without it.
        d->m_AutoTestReady = 1;
        return QV_OK;
    }

    QVRESULT ReadBack() const
    {
        VPM9_VPP_SUBSTREAM_MAN_KRV& m = M();
        // The surface holding the latest result, as ResultInDst1 says.
        RM_RESOURCE_KRV* src = m.pDst[d->ResultInDst1 ? 1 : 0];
        MM_ALLOCATION_KRV* sa = AllocOf(src);
        if (!sa || !sa->hAllocation) {
            PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: no destination to read back.\n");
            return kFailed;
        }
        // Ends the mapping of an earlier read-back first, since the allocation may be replaced
        // just below and is then written by the copy. Addresses from the earlier reply are no
        // longer valid.
        UnmapReadBack();
        MM_ALLOCATION_KRV& rb = d->ReadBackAlloc;
        // The copy is reused while it is large enough and replaced when the surface has grown. It
        // never shrinks within a run; SetUp starts afresh.
        if (rb.hAllocation && rb.Size < sa->Size) d->m_MemMan.DestroyAllocation(&rb);
        if (!rb.hAllocation && d->m_MemMan.CreateAllocation(&rb, (uint32_t)sa->Size, 2) < 0) return kFailed;
        const QVRESULT copied = trb1 ? VPPVideoCopy_TRB1(d->m_pServer, &d->m_MemMan, &d->WorkAlloc, sa, &rb)
                                     : VPPVideoCopy_TRB2(d->m_pServer, &d->m_MemMan, &d->WorkAlloc, sa, &rb);
        if (copied != QV_OK) PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: the read-back copy gave 0x%x.\n", copied);
        void* cpu = nullptr;
        d->m_MemMan.GetAllocationBuffer(&rb, &cpu, 0, 0);
        if (!cpu) return kFailed;
        // The mapping stays open after the return because the application reads through it.
        // ReleaseReadBack, the next ReadBack, a new SetUp or Destroy closes it.
        d->m_ReadBackMapped = 1;
        const uint64_t address = (uint64_t)(uintptr_t)cpu;
        // A full 64-bit address is sent in two halves: 0x00007F1234567000 gives 0x34567000 in word
        // 2 and 0x00007F12 in word 3.
        reply.Put(2, (uint32_t)address);
        reply.Put(3, (uint32_t)(address >> 32));
        reply.Put(41, src->Width);
        reply.Put(42, src->Height);
        reply.Put(39, PitchOf(src));
        reply.Put(44, GetSurfaceBpp(src->Hw_Surf_Format));
        if (!trb1) reply.Put(43, FmtConvertHW2VPP(src->Hw_Surf_Format, 0));
        return QV_OK;
    }

    // Destroys what stream i holds and clears its surface bits.
    void DropStream(uint32_t i) const
    {
        VPM9_VPP_SUBSTREAM_MAN_KRV& m = M();
        // Bit 1 marks surfaces the harness made. A surface bound without that bit belongs to
        // someone else and is forgotten, not destroyed.
        if (m.StreamState[i] & 2u) {
            Drop(d->m_pServer, &m.pStreamRes[i]);
            Drop(d->m_pServer, &m.pStreamRes2[i]);
        }
        m.pStreamRes[i] = nullptr;
        m.pStreamRes2[i] = nullptr;
        // Bits 0 and 1 go and bit 2 stays, so a state of 7 becomes 4. The stream's user buffers
        // are not touched.
        m.StreamState[i] &= (uint8_t)~3u;
    }

    QVRESULT MakeStream(const TestRequest& q) const
    {
        VPM9_VPP_SUBSTREAM_MAN_KRV& m = M();
        const uint32_t i = q.StreamIndex;
        // A second surface needs both TRB2 and flag bit 2; on TRB1 the flag is ignored.
        const bool second = !trb1 && (q.Flags & 4u);
        // Stream 19's second buffer would answer in word 39, over the pitch.
        if (second && i == VPP_AUTOTEST_STREAMS - 1) {
            PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: stream 19 cannot have a second surface.\n");
            return kFailed;
        }
        VPP_SUBSTREAM_INFO& s = m.Stream[i];
        // The surface is reused when size, format and tiling match and, if a second one is asked
        // for, that exists too. Of the flags, bit 0 alone is compared, so a change in the others
        // does not force a new surface.
        const bool same = s.Width == q.Width && s.Height == q.Height && s.Format == q.Format &&
                          (s.SurfFlags & 1u) == (q.Flags & 1u) && (m.StreamState[i] & 1u) && m.pStreamRes[i] &&
                          (!second || m.pStreamRes2[i]);
        if (!same) {
            if (m.StreamState[i] & 1u) DropStream(i);
            if (!trb1) {
                d->LastStreamWidth = q.Width;
                d->LastStreamHeight = q.Height;
            }
            s.Width = q.Width;
            s.Height = q.Height;
            s.Format = q.Format;
            s.SurfFlags = q.Flags;
            uint32_t w = q.Width, h = q.Height;
            const bool tiled = (q.Flags & 1u) != 0;
            // TRB1 tiled surfaces are widened to whole tiles. For 720 x 480 the width becomes 768
            // at 2 bytes a pixel and also at 4, and the height becomes 512. The stream keeps the
            // size as requested, so an identical request still matches the test above.
            if (trb1 && tiled) {
                Hw_Surf_Format hw = 0;
                vpmi9_D3DAPIFormatToHWFormat_krv(q.Format, &hw);
                const uint32_t bpp = GetSurfaceBpp(hw);
                if (bpp == 2) w = (w + 127u) & ~127u;
                if (bpp == 4) w = (w + 63u) & ~63u;
                h = (h + 63u) & ~63u;
            }
            if (!MakeSurface(q.Format, w, h, tiled, Nv12Family(q.Format), &m.pStreamRes[i])) return kFailed;
            // Marked as present and made before the second surface is tried, so that DropStream
            // destroys the first one if the second fails.
            m.StreamState[i] |= 3u;
            if (second && !MakeSurface(q.Format, w, h, tiled, Nv12Family(q.Format), &m.pStreamRes2[i])) {
                DropStream(i);
                return kFailed;
            }
        }
        RM_RESOURCE_KRV* r = m.pStreamRes[i];
        reply.Put(39, PitchOf(r));
        reply.Put(44, GetSurfaceBpp(r->Hw_Surf_Format));
        m.StreamState[i] |= 7u;
        const uint32_t size = SizeOf(r);
        if (size == 0) return QV_OK;
        // A new buffer is made for each request, even when the surface is reused. An address from
        // an earlier reply for this stream is dead from here on.
        FreeLow(&m.pStreamBuf[i]);
        m.pStreamBuf[i] = vatLowAlloc(size);
        if (!m.pStreamBuf[i]) return kFailed;
        // The size word sits just before the address word. Stream 5 has its size in word 7 and
        // address in word 8, and its second surface has them in words 24 and 25. TRB1 sends the
        // address without the size.
        reply.PutAddress(3 + i, m.pStreamBuf[i]);
        if (!trb1) reply.Put(2 + i, size);
        if (second) {
            const uint32_t size2 = SizeOf(m.pStreamRes2[i]);
            FreeLow(&m.pStreamBuf2[i]);
            m.pStreamBuf2[i] = vatLowAlloc(size2);
            if (!m.pStreamBuf2[i]) return kFailed;
            reply.PutAddress(20 + i, m.pStreamBuf2[i]);
            reply.Put(19 + i, size2);
        }
        return QV_OK;
    }

    QVRESULT MakeDestination(const TestRequest& q) const
    {
        VPM9_VPP_SUBSTREAM_MAN_KRV& m = M();
        // Gives 0 or 1. The caller has already checked that the index is one of the two
        // destination numbers; without that the subtraction could leave the array.
        const uint32_t j = q.StreamIndex - VPP_AUTOTEST_DST0_INDEX;
        // Reused when this destination itself has the request's size, format
        // and layout: the kept parameters are shared by both destinations,
        // and the other one may have been made anew alone.
        RM_RESOURCE_KRV* old = m.pDst[j];
        Hw_Surf_Format hw = 0;
        vpmi9_D3DAPIFormatToHWFormat_krv(q.Format, &hw);
        const bool same = old && old->Width == q.Width && old->Height == q.Height && old->Hw_Surf_Format == hw &&
                          rmFlagTest(old->Flags, DEV_RMF_TILED) == ((q.Flags & 1u) != 0);
        if (!same) {
            Drop(d->m_pServer, &m.pDst[j]);
            if (!MakeSurface(q.Format, q.Width, q.Height, (q.Flags & 1u) != 0, !trb1 && Nv12Family(q.Format),
                             &m.pDst[j]))
                return kFailed;
            m.DstWidth = q.Width;
            m.DstHeight = q.Height;
            m.DstFormat = q.Format;
            m.DstTiled = (uint8_t)(q.Flags & 1u);
        }
        RM_RESOURCE_KRV* r = m.pDst[j];
        reply.Put(39, PitchOf(r));
        reply.Put(44, GetSurfaceBpp(r->Hw_Surf_Format));
        const uint32_t size = SizeOf(r);
        if (size == 0) return QV_OK;
        // One user buffer serves both destinations. Asking for the other destination frees it, so
        // each must be uploaded before the next is requested.
        FreeLow(&m.pDstBuf);
        m.pDstBuf = vatLowAlloc(size);
        if (!m.pDstBuf) return kFailed;
        reply.PutAddress(2, m.pDstBuf);
        if (!trb1) {
            reply.Put(2 + q.StreamIndex, size);
            // Tells the next TRB2 post-process blit to leave the destinations as they are, so that
            // contents the application uploads are not cleared first.
            d->DstBufPrepared = 1;
        }
        return QV_OK;
    }

    // One user buffer into a surface's allocation, then freed.
    QVRESULT Upload(RM_RESOURCE_KRV* r, void** buf) const
    {
        MM_ALLOCATION_KRV* a = AllocOf(r);
        if (!a || !a->hAllocation || !*buf) return kFailed;
        // The amount copied is the allocation's size, not a length from the application, so the
        // buffer must be at least that large.
        const QVRESULT rc = d->Videomemcpy(a, static_cast<unsigned char*>(*buf), (unsigned int)a->Size);
        // Freed whether or not the copy succeeded. Another upload needs a new buffer, and so a new
        // surface request, first.
        FreeLow(buf);
        return rc;
    }

    QVRESULT Upload(const TestRequest& q) const
    {
        VPM9_VPP_SUBSTREAM_MAN_KRV& m = M();
        const uint32_t i = q.StreamIndex;
        if (i < VPP_AUTOTEST_STREAMS) {
            if (!(m.StreamState[i] & 1u) || !m.pStreamRes[i] || !m.pStreamBuf[i]) {
                PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: stream %u has nothing to upload.\n", i);
                return kFailed;
            }
            QVRESULT rc = Upload(m.pStreamRes[i], &m.pStreamBuf[i]);
            // Both surfaces are uploaded even if the first copy fails, and the first failing
            // result is the one returned.
            if (!trb1 && m.pStreamRes2[i] && m.pStreamBuf2[i]) {
                const QVRESULT rc2 = Upload(m.pStreamRes2[i], &m.pStreamBuf2[i]);
                if (rc == QV_OK) rc = rc2;
            }
            return rc;
        }
        if (i == VPP_AUTOTEST_DST0_INDEX || i == VPP_AUTOTEST_DST1_INDEX) {
            RM_RESOURCE_KRV* r = m.pDst[i - VPP_AUTOTEST_DST0_INDEX];
            if (!r || !m.pDstBuf) {
                PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: destination %u has nothing to upload.\n", i);
                return kFailed;
            }
            return Upload(r, &m.pDstBuf);
        }
        return QV_OK;
    }

    QVRESULT ReleaseReadBack() const
    {
        VPM9_VPP_SUBSTREAM_MAN_KRV& m = M();
        // Clearing needs both destinations, because the loop below passes each of them on without
        // a test of its own.
        if (d->ClearOnRelease && m.pDst[0] && m.pDst[1])
            for (RM_RESOURCE_KRV* r : m.pDst) ClearSurface(d->m_pServer, r, 0);
        UnmapReadBack();
        FreeLow(&m.pDstBuf);
        return QV_OK;
    }

    QVRESULT PostProcess(const TestRequest& q, const _D3DDDIARG_VIDEOPROCESSBLT* blt) const
    {
        VPM9_VPP_SUBSTREAM_MAN_KRV& m = M();
        // A refused blit consumes its stream list as a blit does.
        if (!d->m_AutoTestReady) {
            PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: a post-process blit before set-up.\n");
            m.StreamCount = 0;
            return kRefused;
        }
        if (!vatDestinationsFit(m)) {
            m.StreamCount = 0;
            return kRefused;
        }
        const uint32_t blockWords = trb1 ? VPP_VECTOR_BLOCK_WORDS_TRB1 : VPP_VECTOR_BLOCK_WORDS_TRB2;
        // The length, in words, selects the form: a whole vector block, 2 for a clip window alone,
        // and anything else for no parameters.
        const bool block = q.ParamLength == blockWords;
        if ((block || q.ParamLength == 2) && q.ParamAddr == 0) {
            PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: a parameter block at address 0.\n");
            return QV_OK;
        }
        d->pVectorTRB1 = nullptr;
        d->pVectorTRB2 = nullptr;
        // The empty vector outlives the blit that made it. It is freed here at the next one, or by
        // Destroy, so there is at most one at a time.
        if (d->m_pEmptyVector) {
            osFreeMem(d->m_pEmptyVector);
            d->m_pEmptyVector = nullptr;
        }
        const uintptr_t p = q.ParamAddr;
        if (block && trb1) {
            // The block is used in place and not copied. The vector and register pool pointers
            // lead into the application's memory, which must stay valid until the blit returns.
            auto* b = reinterpret_cast<VPP_VECTOR_BLOCK_TRB1*>(p);
            d->pVectorTRB1 = &b->Vector;
            d->pRegPool = &b->RegPool;
            d->VectorWord0 = b->VectorWord0;
            d->VectorWord1 = b->VectorWord1;
            d->VectorCtl[0] = b->VectorCtl0;
            d->VectorCtl[1] = b->VectorCtl1;
            d->VectorCtl[2] = b->VectorCtl2;
        } else if (block) {
            auto* b = reinterpret_cast<VPP_VECTOR_BLOCK_TRB2*>(p);
            d->pVectorTRB2 = &b->Vector;
            d->pRegPool = &b->RegPool;
            d->pCmTable = b->CmTable;
            d->VectorWord0 = b->VectorWord0;
            d->VectorWord1 = b->VectorWord1;
            d->VectorCtl[0] = b->VectorCtl0;
            d->VectorCtl[1] = b->VectorCtl1;
            d->VectorCtl[2] = b->VectorCtl2;
            d->VectorCtl[3] = b->VectorCtl3;
        } else {
            if (q.ParamLength == 2) {
                d->VectorWord0 = ReadU32(p, 0);
                d->VectorWord1 = ReadU32(p, 4);
            } else {
                // Without parameters the clip window runs from 0 to the largest value its end word
                // can hold.
                d->VectorWord0 = 0;
                d->VectorWord1 = 0xFFFFFFFFu;
            }
            const uint32_t bytes = trb1 ? kEmptyVectorTrb1 : kEmptyVectorTrb2;
            void* v = nullptr;
            if (osAllocMem(bytes, TAG_DQ79, &v) != 0 || !v) return kNoMemory;
            std::memset(v, 0, bytes);
            d->m_pEmptyVector = v;
            if (trb1) {
                d->pVectorTRB1 = static_cast<VPP_ISPVECTOR_tag_TRB1*>(v);
                d->pVectorTRB1->EmptyMark = 1;
            } else {
                d->pVectorTRB2 = static_cast<VPP_ISPVECTOR_tag_TRB2*>(v);
            }
            d->pRegPool = nullptr;
            d->VectorCtl[0] = d->VectorCtl[1] = d->VectorCtl[2] = 0;
        }
        QVRESULT rc;
        if (trb1) {
            rc = d->VPT_PostProcessBlt_TRB1(blt);
        } else {
            const uint32_t flags = q.StreamIndex < VPP_AUTOTEST_STREAMS ? m.Stream[q.StreamIndex].StreamFlags : 0u;
            // The destinations are cleared unless bits 8-9 of the stream's flags hold 2 or a
            // destination buffer was prepared. Flags of 0x200 give 2 and keep the contents; 0x100
            // gives 1 and clears them.
            if (((flags >> 8) & 3u) != 2u && !d->DstBufPrepared)
                for (RM_RESOURCE_KRV* r : m.pDst) ClearSurface(d->m_pServer, r, 0);
            // Holds for one blit: the next one clears again unless a new destination buffer is
            // requested.
            d->DstBufPrepared = 0;
            rc = d->VPT_PostProcessBlt_TRB2(blt);
        }
        // The vector lives in the caller's block: nothing keeps it past the blit.
        d->pVectorTRB1 = nullptr;
        d->pVectorTRB2 = nullptr;
        d->pRegPool = nullptr;
        d->pCmTable = nullptr;
        // The list is used up by the blit whatever its result, so the application sends its stream
        // parameters again for the next one.
        m.StreamCount = 0;
        d->FrameCounter += 1;
        return rc;
    }

    QVRESULT TearDown() const
    {
        // The flag makes sure the setting is lowered once and just when it had been raised.
        // Neither applies to TRB1.
        if (!trb1 && d->PwmRaised) {
            vpmi9_ConfigHwPwm(d->m_pServer, kPwmLow);
            d->PwmRaised = 0;
        }
        return d->Free();
    }

    QVRESULT StreamParameters(const TestRequest& q) const
    {
        // Nine words, 36 bytes: the stream index, then the eight values read below. Any other
        // length is ignored and answered with 0, so success does not prove that anything was
        // stored.
        if (q.ParamLength != 9) return QV_OK;
        if (q.ParamAddr == 0) {
            PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: stream parameters at address 0.\n");
            return QV_OK;
        }
        const uintptr_t p = q.ParamAddr;
        const uint32_t i = ReadU32(p, 0);
        if (i >= VPP_AUTOTEST_STREAMS) {
            PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: stream %u out of range.\n", i);
            return QV_OK;
        }
        uint32_t w[8];
        for (uint32_t k = 0; k < 8; ++k) w[k] = ReadU32(p, 4 + 4 * k);
        // The layer is in bits 20-23 and later indexes arrays of four. A word of 0x00300000 means
        // layer 3 and passes; 0x00400000 means layer 4 and is refused.
        const uint32_t layer = (w[6] >> 20) & 0xFu;
        if (layer >= VPROC_DI_LAYERS) {
            PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: stream %u asks for layer %u.\n", i, layer);
            return QV_OK;
        }
        // Nothing is stored before every check has passed, so a refused command leaves the
        // stream's earlier parameters and the count alone.
        VPP_SUBSTREAM_INFO& s = M().Stream[i];
        s.SrcOrigin = w[0];
        s.DstTopLeft = w[1];
        s.DstBottomRight = w[2];
        s.ColorWord = w[3];
        // The two scales are moved as raw bits. An assignment from the unsigned word could convert
        // the number instead of keeping its pattern.
        std::memcpy(&s.ScaleX, &w[4], 4);
        std::memcpy(&s.ScaleY, &w[5], 4);
        s.StreamFlags = w[6];
        s.StreamFlags2 = w[7];
        // Counts commands, not distinct streams: sending parameters twice for one stream adds two.
        // The cap keeps the count within the stream array.
        if (M().StreamCount < VPP_AUTOTEST_STREAMS) M().StreamCount += 1;
        return QV_OK;
    }

    QVRESULT TestParameter(const TestRequest& q) const
    {
        const uint32_t want = trb1 ? 3u : 4u;
        if (q.ParamLength != want) return QV_OK;
        if (q.ParamAddr == 0) {
            PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: a test parameter at address 0.\n");
            return QV_OK;
        }
        // Cleared first because TRB1 fills three words and the fourth would otherwise keep an
        // older value.
        std::memset(d->TestParam, 0, sizeof d->TestParam);
        for (uint32_t k = 0; k < want; ++k) d->TestParam[k] = ReadU32(q.ParamAddr, 4 * k);
        return QV_OK;
    }

    QVRESULT BindYV12(const TestRequest& q) const
    {
        if (trb1 || q.ParamLength != 2) return QV_OK;
        if (q.ParamAddr == 0) {
            PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: a YV12 binding at address 0.\n");
            return QV_OK;
        }
        const uint32_t i = ReadU32(q.ParamAddr, 0);
        const uint32_t pitch = ReadU32(q.ParamAddr, 4);
        if (i >= VPP_AUTOTEST_STREAMS) {
            PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: stream %u out of range.\n", i);
            return QV_OK;
        }
        RM_RESOURCE_KRV* y = d->YV12Resource;
        if (!y) return QV_OK;  // no surface to bind
        VPM9_VPP_SUBSTREAM_MAN_KRV& m = M();
        // A surface already in the slot is released first, since its pointer is overwritten below
        // and would be lost.
        if (m.StreamState[i] & 1u) DropStream(i);
        VPP_SUBSTREAM_INFO& s = m.Stream[i];
        s.Width = (y->Width + 15u) & ~15u;
        s.Height = (y->Height + 15u) & ~15u;
        s.Pitch = pitch;
        s.Format = kYv12Fourcc;
        s.SurfFlags |= 3u;
        m.pStreamRes[i] = y;
        // Bits 0 and 2 are set but not bit 1, which marks the surface as borrowed: DropStream and
        // Free then leave it to its owner.
        m.StreamState[i] |= 5u;
        return QV_OK;
    }
};

QVRESULT TIV2VideoProcess9_krv::VideoAutoTestBlt(const _D3DDDIARG_VIDEOPROCESSBLT* a)
{
    if (!a || !a->pSrcSurfaces || a->NumSrcSurfaces == 0) {
        PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: no source sample.\n");
        return kBadArg;
    }
    const DXVADDI_VIDEOSAMPLE& s0 = a->pSrcSurfaces[0];
    // The 20 x 20 corner is the sign that the blit carries a command. The start time is not
    // treated as an address until this has matched.
    if (s0.SrcRect.right != 20 || s0.SrcRect.bottom != 20) return kBadArg;
    const uintptr_t cmd = (uintptr_t)(uint64_t)s0.Start;
    if (!cmd) {
        PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: no command record.\n");
        return kBadArg;
    }
    const uint32_t command = ReadU32(cmd, 0);
    // The record is packed: a 4-byte command, then two 8-byte addresses at offsets 4 and 12.
    // Neither needs to lie on an 8-byte boundary.
    const uintptr_t arg1 = (uintptr_t)ReadU64(cmd, 4);
    const uintptr_t arg2 = (uintptr_t)ReadU64(cmd, 12);
    void* p1 = reinterpret_cast<void*>(arg1);
    void* p2 = reinterpret_cast<void*>(arg2);
    switch (command) {
    case 1:
        // A missing argument gives 0 without calling the hook, so the application cannot tell a
        // skipped command from a successful one by the result.
        return p1 && p2 ? VAT_VideoInit(m_pServer, p1, p2) : QV_OK;
    case 2:
        return p1 && p2 ? VAT_VideoDecode(m_pServer, p1, p2) : QV_OK;
    case 3:
        return p1 ? VAT_VideoDestroy(m_pServer, p1) : QV_OK;
    case 6:
        break;
    default:
        return QV_OK;
    }
    if (!arg1 || !arg2) {
        PrintLog(VPP_LOG_ERR "VideoAutoTestBlt: a VPP step without its request or reply.\n");
        return QV_OK;
    }
    const TestRequest q = ReadRequest(arg1);
    // The chip is looked up anew for each command, because SetUp can change it between one command
    // and the next.
    const VatSteps steps{this, vprocChip(m_pServer) == VPROC_CHIP_TRB1, Reply(arg2)};
    const uint32_t i = q.StreamIndex;
    const bool stream = i < VPP_AUTOTEST_STREAMS;
    const bool dst = i == VPP_AUTOTEST_DST0_INDEX || i == VPP_AUTOTEST_DST1_INDEX;
    // A usual run is set-up, stream surfaces, uploads, stream parameters, the blit, read-back, its
    // release and tear-down. Set-up must come first, as it discards all earlier stream state; of
    // the later order, the blit checks just that set-up succeeded.
    switch (q.SubCommand) {
    case 0:
        return steps.SetUp(q);
    case 1:
        // The read-back word is looked at before the index, so a read-back request never creates a
        // surface, whatever stream it names.
        if (q.ReadBack) return steps.ReadBack();
        if (stream) return steps.MakeStream(q);
        if (dst) return steps.MakeDestination(q);
        return QV_OK;
    case 2:
        return q.ReadBack ? steps.ReleaseReadBack() : steps.Upload(q);
    case 3:
        return steps.PostProcess(q, a);
    case 4:
        return steps.TearDown();
    case 5:
        return steps.StreamParameters(q);
    case 6:
        return steps.TestParameter(q);
    case 7:
        return steps.BindYV12(q);
    default:
        return QV_OK;
    }
}
