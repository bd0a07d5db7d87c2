// The codec devices on the codec engine: their job resources, the checks of
// a picture's buffers, the placeholder records and the kick-off.
#include "tiv2_decode_codecs.h"

#include <cstring>

#include "Korvel/Server/rm_format.h"
#include "Korvel/Server/rm_layout.h"
#include "Korvel/Server/tiv2_server.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_fence.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "vpp_log.h"

namespace {

// Server error codes cast to the type the device methods return. In this code kInvalid answers
// unusable input or an unsupported request, and kRefused a buffer that could not be mapped for the
// CPU.
constexpr QVRESULT kInvalid = (QVRESULT)TIV2_E_INVALIDARG;
constexpr QVRESULT kRefused = (QVRESULT)TIV2_E_REFUSED;
constexpr QVRESULT kNoMemory = (QVRESULT)TIV2_E_OUTOFMEMORY;
constexpr uint32_t kInternalTotal = VPM9_INTERNAL_TOTAL;

// A null pointer and an allocation structure without a handle both count as not live.
bool Live(const MM_ALLOCATION_KRV* a) { return a && a->hAllocation != 0; }

uint32_t ReadU32(const uint8_t* p)
{
    // Slice entries are packed, so p may have any alignment; memcpy avoids an unaligned 32-bit
    // load.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Copies the image into a fresh allocation.
QVRESULT Upload(VPM9_MemMan_vsq& mm, MM_ALLOCATION_KRV* to, const VPM_VCP_IMAGE* image)
{
    // Rounds up to a multiple of 256: 1000 becomes 1024, while 1024 stays as it is.
    const uint32_t size = (image->Size + 255u) & ~255u;
    if (mm.CreateAllocation(to, size, VPM9_BITS_POOL) < 0) return kNoMemory;
    // The result of the mapping call is not looked at; a pointer that is still null is the sign of
    // failure. The allocation then stays in *to, and the caller's Destroy releases it.
    void* cpu = nullptr;
    mm.GetAllocationBuffer(to, &cpu, 0, 0);
    if (!cpu) return kNoMemory;
    // Clears the whole allocation first, so the padding after the image reads as zero.
    std::memset(cpu, 0, size);
    std::memcpy(cpu, image->pData, image->Size);
    mm.ReleaseAllocationBuffer(to);
    return QV_OK;
}

// A picture surface's layout for the engine: the sub-resource's size, pitch
// and tiling; an NV12 or P010 surface keeps its chroma rows after the luma
// rows (linear: Height rows on; tiled: the chroma plane's own tile rows, from
// the first tile row after the luma plane's, as the layout places it).
VPM9_VCP_SURFACE DescribeSurface(const VPM9_DECODE_TARGET& t, uint32_t* offset)
{
    // With no resource, no sub-resource table or an index beyond it, the caller gets this all-zero
    // description and an offset of 0.
    VPM9_VCP_SURFACE d = {};
    *offset = 0;
    const RM_RESOURCE_KRV* r = t.pResource ? &t.pResource->Resource : nullptr;
    if (!r || !r->pSubResources || t.SubResource >= r->SubResourceCount) return d;
    const RM_SUBRESOURCEINFO_KRV& sr = r->pSubResources[t.SubResource];
    if (sr.pSlices) *offset = sr.pSlices[0].Offset;
    // Whatever is not P010 is described as NV12; no other format is told apart here.
    d.Format = r->Hw_Surf_Format == HW_FMT_P010 ? VPM9_VCP_FORMAT_P010 : VPM9_VCP_FORMAT_NV12;
    d.Tiled = rmFlagTest(r->Flags, RM_FLAG_TILED) ? 1u : 0u;
    d.Width = sr.Width;
    d.Height = sr.Height;
    d.Pitch = sr.Pitch;
    // The tiled case divides the chroma plane's offset by the pitch to get a row number, with 0
    // for a zero pitch. The linear case keeps a product in bytes: 1088 rows at a pitch of 2048
    // give 2228224.
    if (d.Tiled)
        d.Chroma = sr.Pitch ? rmiCalcNV12ChromaPlaneOffset_krv(r, &sr, 8) / sr.Pitch : 0u;
    else
        d.Chroma = sr.Height * sr.Pitch;
    return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// Job resources
// ---------------------------------------------------------------------------

QVRESULT TIV2DecodeDevice_Vcp::Create(TIV2Server_krv* server, _D3DDDIARG_CREATEDECODEDEVICE* arg)
{
    // Tested before the base device is created, so this failure leaves nothing to undo.
    if (!m_pImage || !m_pImage->pData || m_pImage->Size == 0) {
        PrintLog("TIV2DecodeDevice::Create: no codec engine microcode image\r\n");
        return kInvalid;
    }
    const QVRESULT base = TIV2DecodeDevice::Create(server, arg);
    if (base != QV_OK) return base;
    // The handle is withdrawn until the resources of this class exist too, and is set again only
    // at the end. A caller therefore never receives a handle to a half-built device.
    arg->hDecode = nullptr;
    // From here each step runs only while result is still QV_OK, so every failure reaches the
    // single clean-up below.
    QVRESULT result = Upload(m_MemMan, &m_Microcode, m_pImage);
    if (result == QV_OK &&
        m_MemMan.CreateAllocation(&m_Records, VPM9_VCP_RECORDS_BYTES, VPM9_BITS_POOL) < 0)
        result = kNoMemory;
    if (result == QV_OK) {
        // The offset of kInternalTotal, registered last, serves as the size of the whole
        // m_Internal allocation. A further internal block has to be registered before it to be
        // counted.
        m_MemMan.RegisterAllocation(VPM9_VCP_STATUS_TYPE, VPM9_VCP_STATUS_SIZE, 64, 1);
        m_MemMan.RegisterAllocation(kInternalTotal, 32, 32, 1);
        if (m_MemMan.CreateAllocation(&m_Internal, m_MemMan.GetAllocationOffset(kInternalTotal, 0),
                                      VPM9_VCP_POOL) < 0)
            result = kNoMemory;
    }
    if (result != QV_OK) {
        PrintLog("TIV2DecodeDevice::Create: FAILED!!!\r\n");
        Destroy();
        return result;
    }
    std::memset(m_pKickoff, 0, sizeof *m_pKickoff);
    arg->hDecode = this;
    return QV_OK;
}

QVRESULT TIV2DecodeDevice_Vcp::Destroy()
{
    // Create also comes here after a failure, when some of these allocations may not have been
    // made. They are released through m_MemMan, so this happens before the base class is torn
    // down.
    if (m_MemManMade) {
        m_MemMan.DestroyAllocation(&m_Internal);
        m_MemMan.DestroyAllocation(&m_Records);
        m_MemMan.DestroyAllocation(&m_Microcode);
    }
    return TIV2DecodeDevice::Destroy();
}

// ---------------------------------------------------------------------------
// One picture
// ---------------------------------------------------------------------------

const void* TIV2DecodeDevice_Vcp::HostData(uint32_t kind) const
{
    // The returned pointer already includes the buffer's Offset. It is null for a buffer that
    // exists only as an allocation. The kind is not range-checked, so callers must pass one below
    // VPM9_BUF_KINDS.
    const VPM9_DECODE_BUFFER& b = m_Buffers[kind];
    return b.pHost ? static_cast<const uint8_t*>(b.pHost) + b.Offset : nullptr;
}

QVRESULT TIV2DecodeDevice_Vcp::CheckBuffers(uint32_t* sliceCount) const
{
    // Holds the first reason found; once it is set, the later tests are skipped, and one log line
    // reports it.
    const char* why = nullptr;
    const VPM9_DECODE_BUFFER& pp = m_Buffers[VPM9_BUF_PICTURE_PARAMS];
    const VPM9_DECODE_BUFFER& sc = m_Buffers[VPM9_BUF_SLICE_CONTROL];
    const VPM9_DECODE_BUFFER& bs = m_Buffers[VPM9_BUF_BITSTREAM];
    const VPM9_SLICE_LAYOUT layout = Layout();
    // General checks for each buffer that is present. The sum is taken in 64 bits, because an
    // offset of 0xFFFFFFF0 plus a size of 0x20 would wrap to 0x10 in 32 bits and pass.
    for (uint32_t kind = 0; kind < VPM9_BUF_KINDS && !why; ++kind) {
        const VPM9_DECODE_BUFFER& b = m_Buffers[kind];
        if (!b.Present) continue;
        if (!b.pHost && !Live(b.pAllocation))
            why = "a buffer has neither host data nor an allocation";
        else if (b.pAllocation && (uint64_t)b.Offset + b.Size > b.pAllocation->Size)
            why = "a buffer's data lies outside its allocation";
    }
    // The order matters from here on: the slice entries may be read only after host data, a whole
    // entry count and the slice limit are established.
    if (!why && (!pp.pHost || pp.Size < PictureParamsBytes()))
        why = "the picture parameters are missing or short";
    else if (!why && (!sc.Present || !sc.pHost))
        why = "the slice control is missing";
    else if (!why && (sc.Size == 0 || sc.Size % layout.EntryBytes != 0))
        why = "the slice control is not a whole number of entries";
    else if (!why && sc.Size / layout.EntryBytes > VCP_MAX_RECORDS)
        why = "more than 512 slices";
    else if (!why && !bs.pAllocation)
        why = "the bitstream is not in an allocation";
    else if (!why && (!m_Target.pResource || !rmSubResAllocation(&m_Target.pResource->Resource, m_Target.SubResource)))
        why = "no render target";
    if (!why) {
        const uint8_t* entries = static_cast<const uint8_t*>(HostData(VPM9_BUF_SLICE_CONTROL));
        const uint32_t n = sc.Size / layout.EntryBytes;
        for (uint32_t i = 0; i < n && !why; ++i) {
            const uint8_t* e = entries + (size_t)i * layout.EntryBytes;
            // Location and size are widened to 64 bits so that their sum cannot wrap.
            const uint64_t location = ReadU32(e + layout.LocationAt);
            const uint32_t raw = ReadU32(e + layout.SizeAt);
            // Bit lengths round up to whole bytes: 17 bits need (17 + 7) / 8 = 3 bytes. The 64-bit
            // constant keeps the addition from wrapping for very large lengths.
            const uint64_t size = layout.SizeInBits ? (raw + 7ull) / 8u : raw;
            // The location counts from the start of the bitstream data, so bs.Offset plays no part
            // here. A slice may end exactly at bs.Size.
            if (location + size > bs.Size) why = "a slice lies outside the bitstream";
        }
        *sliceCount = n;
    }
    if (!why) return QV_OK;
    PrintLog("DecodeDevice DecodeExecute: %s\r\n", why);
    return kInvalid;
}

QVRESULT TIV2DecodeDevice_Vcp::DecodePicture()
{
    // Nothing is mapped or changed until CheckBuffers has accepted the picture; the code below
    // relies on its checks and does not repeat them.
    uint32_t n = 0;
    const QVRESULT checked = CheckBuffers(&n);
    if (checked != QV_OK) return checked;
    const VPM9_SLICE_LAYOUT layout = Layout();
    const uint8_t* entries = static_cast<const uint8_t*>(HostData(VPM9_BUF_SLICE_CONTROL));
    const VIDEO_TYPE_VSQ selector = Selector();

    void* cpu = nullptr;
    m_MemMan.GetAllocationBuffer(&m_Records, &cpu, 0, 0);
    if (!cpu) return kRefused;
    uint32_t* records = static_cast<uint32_t*>(cpu);
    // Clears only the n records in use. The job block in the same allocation is cleared by
    // FillJob.
    std::memset(records, 0, (size_t)n * VPM9_VCP_RECORD_BYTES);
    _VCP_Kickoff_Param& job = *m_pKickoff;
    // The kick-off structure is reused for each picture. Clearing it keeps surfaces and offsets of
    // the previous picture out of slots that this one does not fill.
    std::memset(&job, 0, sizeof job);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = entries + (size_t)i * layout.EntryBytes;
        const uint32_t raw = ReadU32(e + layout.SizeAt);
        // Here the step is in 32-bit words, while RecordOffset below counts bytes;
        // VPM9_VCP_RECORD_BYTES must therefore stay four times VPM9_VCP_RECORD_WORDS.
        uint32_t* r = records + (size_t)i * VPM9_VCP_RECORD_WORDS;
        r[0] = ReadU32(e + layout.LocationAt);
        r[1] = layout.SizeInBits ? (raw + 7u) / 8u : raw;
        r[2] = i;
        r[3] = selector;
        // Every record names the same job block, so the picture's parameters are stored once
        // however many slices there are.
        r[4] = VPM9_VCP_JOB_OFFSET;
        r[5] = VPM9_VCP_JOB_BYTES;
        job.RecordOffset[i] = i * VPM9_VCP_RECORD_BYTES;
        job.Timeout[i] = VCP_DEFAULT_TIMEOUT;
    }
    // Writes through the same CPU mapping as the records, so it has to come before the release.
    FillJob(static_cast<uint8_t*>(cpu), n, job);
    m_MemMan.ReleaseAllocationBuffer(&m_Records);

    job.pMicrocode = &m_Microcode;
    job.pCommandRecords = &m_Records;
    job.pInternal = &m_Internal;
    job.ProgramOffset = 0;
    job.RecordCount = n;
    job.CodecSelector = selector;
    // CheckBuffers has already established that this sub-resource has an allocation.
    job.pSyncTarget = rmSubResAllocation(&m_Target.pResource->Resource, m_Target.SubResource);
    job.AccessMask = VPM9_ACCESS_WRITE;
    job.MemRangeCheck = m_pServer->RegOptions.VOGDW_Enable_MemRange_Check;
    m_pServer->TestVideoGoQ7VD0OR1 = 0;
    const QVRESULT result = vpmi_KickOffVcp(m_pServer, &m_MemMan, &job);
    // Counts only jobs that were kicked off successfully, not pictures requested.
    if (result == QV_OK) ++m_JobsKicked;
    return result;
}

void TIV2DecodeDevice_Vcp::FillJob(uint8_t* records, uint32_t sliceCount,
                                   _VCP_Kickoff_Param& job) const
{
    // The block starts with the header, followed by the picture parameters, the matrices and the
    // slice control. The header is put together in a local copy, because its offsets are known
    // only as the parts are placed.
    uint8_t* block = records + VPM9_VCP_JOB_OFFSET;
    std::memset(block, 0, VPM9_VCP_JOB_BYTES);
    VPM9_VCP_JOB head = {};
    head.Magic = VPM9_VCP_JOB_MAGIC;
    head.Version = VPM9_VCP_JOB_VERSION;
    head.Selector = Selector();
    head.DecoderType = m_DecoderType;
    uint32_t at = VPM9_VCP_JOB_HEADER_BYTES;
    // Each buffer as received, cut to its room (CheckBuffers has bounded the
    // slice control and the picture parameters' least size).
    auto place = [&](uint32_t kind, uint32_t room, uint32_t* offset, uint32_t* bytes) {
        const VPM9_DECODE_BUFFER& b = m_Buffers[kind];
        const void* host = HostData(kind);
        // A buffer that is absent or has no host data gets a length of 0, though its offset is
        // still recorded. One larger than its room is cut without an error.
        const uint32_t n = b.Present && host ? (b.Size < room ? b.Size : room) : 0u;
        *offset = at;
        *bytes = n;
        if (n) std::memcpy(block + at, host, n);
        // Each part starts 64-byte aligned relative to the first: 232 bytes of HEVC parameters
        // advance the position by 256, 1040 bytes of H.264 parameters by 1088. An empty part takes
        // no space.
        at += (n + 63u) & ~63u;
    };
    place(VPM9_BUF_PICTURE_PARAMS, VPM9_VCP_PARAMS_MAX, &head.PictureParamsOffset,
          &head.PictureParamsBytes);
    place(VPM9_BUF_IQ_MATRIX, VPM9_VCP_MATRIX_MAX, &head.MatrixOffset, &head.MatrixBytes);
    const uint32_t entry = Layout().EntryBytes;
    // The room equals the checked buffer size, so the slice entries are never cut short.
    place(VPM9_BUF_SLICE_CONTROL, sliceCount * entry, &head.SliceControlOffset,
          &head.SliceControlBytes);
    head.SliceCount = sliceCount;
    head.SliceEntryBytes = entry;
    const VPM9_DECODE_BUFFER& bs = m_Buffers[VPM9_BUF_BITSTREAM];
    // The bitstream itself is not copied into the block; the job refers to its allocation and
    // offset through a surface slot.
    head.BitstreamBytes = bs.Size;
    head.SurfaceCount = VPM9_VCP_SLOTS;

    job.SurfaceCount = VPM9_VCP_SLOTS;
    job.pSurfaces[VPM9_VCP_SLOT_BITSTREAM] = bs.pAllocation;
    job.SurfaceOffset[VPM9_VCP_SLOT_BITSTREAM] = bs.Offset;
    // Described as a single linear row whose width and pitch are both the byte count.
    head.Surfaces[VPM9_VCP_SLOT_BITSTREAM] = {VPM9_VCP_FORMAT_BYTES, 0, bs.Size, 1, bs.Size, 0};
    // Fills the two views of one slot together: the geometry in the header, and the allocation,
    // offset and write flag in the job. Both must use the same slot number.
    auto surface = [&](uint32_t slot, const VPM9_DECODE_TARGET& t, uint32_t write) {
        uint32_t offset = 0;
        head.Surfaces[slot] = DescribeSurface(t, &offset);
        job.pSurfaces[slot] = t.pResource ? rmSubResAllocation(&t.pResource->Resource, t.SubResource)
                                          : nullptr;
        job.SurfaceOffset[slot] = offset;
        job.SurfaceWrite[slot] = write;
    };
    surface(VPM9_VCP_SLOT_TARGET, m_Target, 1);
    const uint32_t named = ReferenceMask();
    // Slots of references the picture does not name keep the zeros from the earlier clearing. A
    // named one without a resource gets an empty description and a null surface.
    for (uint32_t r = 0; r < VPM9_DECODE_REF_SLOTS; ++r)
        if (named >> r & 1u) surface(VPM9_VCP_SLOT_REFERENCE + r, m_References[r], 0);
    // Has to come last, once all offsets and surfaces have been entered in the local header.
    std::memcpy(block, &head, sizeof head);
}

uint32_t TIV2DecodeDevice_Vcp::ReferenceMask() const
{
    const uint8_t* pp = static_cast<const uint8_t*>(HostData(VPM9_BUF_PICTURE_PARAMS));
    // Parameters too short to hold the structure name no references, so the copy below cannot read
    // past them.
    if (!pp || m_Buffers[VPM9_BUF_PICTURE_PARAMS].Size < sizeof(DXVA_PictureParameters)) return 0;
    DXVA_PictureParameters p;
    std::memcpy(&p, pp, sizeof p);
    // Bit 0 stands for the forward reference, bit 1 for the backward one. A forward index of 3
    // with a backward index of 0xFFFF gives mask 1.
    return (p.wForwardRefPictureIndex != 0xFFFFu ? 1u : 0u) |
           (p.wBackwardRefPictureIndex != 0xFFFFu ? 2u : 0u);
}

uint32_t TIV2DecodeDevice_H264::ReferenceMask() const
{
    const uint8_t* pp = static_cast<const uint8_t*>(HostData(VPM9_BUF_PICTURE_PARAMS));
    if (!pp || m_Buffers[VPM9_BUF_PICTURE_PARAMS].Size < sizeof(DXVA_PicParams_H264)) return 0;
    uint32_t mask = 0;
    // Bit i stands for list entry i, whatever surface index it holds. With only entries 0 and 2 in
    // use the mask is 1 + 4 = 5, and FillJob then takes m_References[0] and m_References[2].
    for (uint32_t i = 0; i < 16; ++i)
        if (pp[offsetof(DXVA_PicParams_H264, RefFrameList) + i] != 0xFFu) mask |= 1u << i;
    return mask;
}

uint32_t TIV2DecodeDevice_HEVC::ReferenceMask() const
{
    const uint8_t* pp = static_cast<const uint8_t*>(HostData(VPM9_BUF_PICTURE_PARAMS));
    if (!pp || m_Buffers[VPM9_BUF_PICTURE_PARAMS].Size < sizeof(VOG_PicParams_HEVC)) return 0;
    uint32_t mask = 0;
    // The HEVC list has 15 entries, so bit 15 stays clear.
    for (uint32_t i = 0; i < 15; ++i)
        if (pp[offsetof(VOG_PicParams_HEVC, RefPicList) + i] != 0xFFu) mask |= 1u << i;
    return mask;
}

// Fails before any buffer is looked at, so such a device never starts a job.
QVRESULT TIV2DecodeDevice_Refusing::DecodePicture()
{
    PrintLog("DecodeDevice DecodeExecute: decoder type %u decodes no pictures\r\n", m_DecoderType);
    return kInvalid;
}

VPM9_SLICE_LAYOUT TIV2DecodeDevice_MPEG2::Layout() const
{
    // The values are stride, location offset, size offset and whether sizes are in bits: here 22,
    // 8, 4 and true. The location comes first although the structure stores the size before it.
    return {sizeof(DXVA_SliceInfo), offsetof(DXVA_SliceInfo, dwSliceDataLocation),
            offsetof(DXVA_SliceInfo, dwSliceBitsInBuffer), true};
}

VPM9_SLICE_LAYOUT TIV2DecodeDevice_VC1::Layout() const
{
    return {sizeof(DXVA_SliceInfo), offsetof(DXVA_SliceInfo, dwSliceDataLocation),
            offsetof(DXVA_SliceInfo, dwSliceBitsInBuffer), true};
}

VPM9_SLICE_LAYOUT TIV2DecodeDevice_MPEG4::Layout() const
{
    // Location and size lie at the same offsets as in DXVA_SliceInfo, but the stride is 38 instead
    // of 22.
    return {sizeof(VOG_SliceInfo_MPEG4), offsetof(VOG_SliceInfo_MPEG4, dwSliceDataLocation),
            offsetof(VOG_SliceInfo_MPEG4, dwSliceBitsInBuffer), true};
}

VPM9_SLICE_LAYOUT TIV2DecodeDevice_H264::Layout() const
{
    // Stride 10, location at 0, size at 4, already in bytes.
    return {sizeof(DXVA_Slice_H264_Short), offsetof(DXVA_Slice_H264_Short, BSNALunitDataLocation),
            offsetof(DXVA_Slice_H264_Short, SliceBytesInBuffer), false};
}

VPM9_SLICE_LAYOUT TIV2DecodeDevice_HEVC::Layout() const
{
    return {sizeof(DXVA_Slice_HEVC_Short), offsetof(DXVA_Slice_HEVC_Short, BSNALunitDataLocation),
            offsetof(DXVA_Slice_HEVC_Short, SliceBytesInBuffer), false};
}

VIDEO_TYPE_VSQ TIV2DecodeDevice_H264::Selector() const
{
    const uint8_t* pp = static_cast<const uint8_t*>(HostData(VPM9_BUF_PICTURE_PARAMS));
    // Without host picture parameters the answer is CAVLC. DecodePicture and FillJob each call
    // this for the same picture, so the records and the header carry the same selector.
    const bool cabac = pp && pp[offsetof(DXVA_PicParams_H264, entropy_coding_mode_flag)] != 0;
    return cabac ? VIDEO_TYPE_H264_CABAC : VIDEO_TYPE_H264_CAVLC;
}

// ---------------------------------------------------------------------------
// Encoders
// ---------------------------------------------------------------------------

QVRESULT TIV2DecodeDevice_Encoder::Create(TIV2Server_krv* server, _D3DDDIARG_CREATEDECODEDEVICE* arg)
{
    const QVRESULT result = TIV2DecodeDevice_Vcp::Create(server, arg);
    if (result != QV_OK) return result;
    if (m_MemMan.CreateAllocation(&m_Lengths, VPM9_ENC_LENGTH_BYTES, VPM9_BITS_POOL) < 0) {
        // The inherited Create has already stored this device in hDecode, so the handle must be
        // taken back before the device is destroyed.
        arg->hDecode = nullptr;
        PrintLog("TIV2DecodeDevice::Create: FAILED!!!\r\n");
        Destroy();
        return kNoMemory;
    }
    return QV_OK;
}

QVRESULT TIV2DecodeDevice_Encoder::Destroy()
{
    if (m_MemManMade) m_MemMan.DestroyAllocation(&m_Lengths);
    // The reconstruction and bitstream entries are only forgotten, not released: the device stores
    // the pointers it was given and creates none of them.
    std::memset(m_Reconstruction, 0, sizeof m_Reconstruction);
    m_Bitstream = nullptr;
    return TIV2DecodeDevice_Vcp::Destroy();
}

QVRESULT TIV2DecodeDevice_Encoder::SetRenderTarget(const _D3DDDIARG_SETDECODERENDERTARGET* arg)
{
    if (!arg || !arg->hRenderTarget) return kInvalid;
    const uint32_t word = arg->SubResourceIndex;
    // The sub-resource word also says what is being set. This flag is tested first; then the kind
    // may name the bitstream, and everything else goes to the base class as an ordinary render
    // target.
    if (word & VPM9_ENC_RT_RESOURCE) {
        const uint32_t slot = VPM9_RT_SUB(word);
        if (slot >= VPM9_ENC_RECON_SLOTS) {
            PrintLog("EncodeDevice SetRenderTarget: reconstruction slot %u beyond %u!\r\n", slot,
                     VPM9_ENC_RECON_SLOTS);
            return kInvalid;
        }
        // The surface field holds the resource itself.
        m_Reconstruction[slot] = reinterpret_cast<RM_RESOURCE_KRV*>(arg->hRenderTarget);
        return QV_OK;
    }
    if (VPM9_RT_KIND(word) == VPM9_ENC_RT_KIND_BITSTREAM) {
        m_Bitstream = arg->hRenderTarget;
        return QV_OK;
    }
    return TIV2DecodeDevice::SetRenderTarget(arg);
}

QVRESULT TIV2DecodeDevice_Encoder::DecodeExecute(const _D3DDDIARG_DECODEEXECUTE* arg)
{
    // The count must be exactly three; fewer or more are refused before an entry is read.
    if (!arg || arg->NumCompressedBuffers != 3 || !arg->pCompressedBuffers) {
        PrintLog("EncodeDevice DecodeExecute: an encode takes three buffers\r\n");
        return kInvalid;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        const D3DDDIARG_DECODECOMPRESSEDBUFFERDESC& d = arg->pCompressedBuffers[i];
        // For a type below the base this unsigned subtraction wraps, which is why the next line
        // compares the type itself as well. A type equal to the base is refused too.
        const uint32_t kind = d.CompressedBufferType - VPM9_BUF_TYPE_BASE;
        bool ok = d.CompressedBufferType > VPM9_BUF_TYPE_BASE && kind < VPM9_BUF_KINDS && d.hBuffer;
        if (ok && d.BufferIndex == 0) {
            const MM_ALLOCATION_KRV* a =
                rmSubResAllocation(&static_cast<D3D9DRV_RESOURCE*>(d.hBuffer)->Resource, 0);
            // The data may end exactly at the allocation's end; the 64-bit sum keeps a large
            // offset from wrapping.
            ok = Live(a) && (uint64_t)d.DataOffset + d.DataSize <= a->Size;
        }
        if (!ok) {
            PrintLog("EncodeDevice DecodeExecute: buffer %u is not usable\r\n", i);
            return kInvalid;
        }
    }
    return DecodePicture();
}

// Replaces the inherited picture path, so no encode reaches the engine. Since DecodeExecute ends
// here, even three usable buffers produce kInvalid, and its checks only decide which message is
// logged.
QVRESULT TIV2DecodeDevice_Encoder::DecodePicture()
{
    PrintLog("EncodeDevice DecodeExecute: encoding is not available\r\n");
    return kInvalid;
}

QVRESULT TIV2DecodeDevice_Encoder::GetEncBitsLength(void* arg, int32_t count, int32_t /*unused*/,
                                                    int32_t* length)
{
    if (!length) return kInvalid;
    // A null arg asks for the first stored length and leaves count unused. Otherwise arg points to
    // count slot numbers whose lengths are added up.
    const int32_t* indices = static_cast<const int32_t*>(arg);
    const int32_t slots = (int32_t)(VPM9_ENC_LENGTH_BYTES / VPM9_ENC_LENGTH_STRIDE);
    if (indices) {
        // All slot numbers are checked before the buffer is mapped, so no error return can leave
        // it mapped. A count of 0 is accepted and yields 0; a repeated slot is added each time.
        if (count < 0 || count > slots) return kInvalid;
        for (int32_t k = 0; k < count; ++k)
            if (indices[k] < 0 || indices[k] >= slots) return kInvalid;
    }
    void* cpu = nullptr;
    m_MemMan.GetAllocationBuffer(&m_Lengths, &cpu, 0, 0);
    if (!cpu) return kRefused;
    const uint8_t* base = static_cast<const uint8_t*>(cpu);
    // Summed in 64 bits and capped for the signed result: two lengths of 0x60000000 add up to
    // 0xC0000000 and are returned as 0x7FFFFFFF. On a failure *length is left untouched.
    uint64_t sum = 0;
    if (!indices) {
        sum = ReadU32(base);
    } else {
        for (int32_t k = 0; k < count; ++k)
            sum += ReadU32(base + (size_t)indices[k] * VPM9_ENC_LENGTH_STRIDE);
    }
    m_MemMan.ReleaseAllocationBuffer(&m_Lengths);
    *length = sum > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)sum;
    return QV_OK;
}
