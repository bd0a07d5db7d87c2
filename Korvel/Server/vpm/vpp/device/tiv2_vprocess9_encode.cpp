// Encoding through the process interface: a process device made with the
// encode GUID hands every process blit to StartEncode, which drives an H.264
// or HEVC encoder through the codec-device interface. Sample 0's end time is
// the operation: 1 (H.264) or 6 (HEVC) makes the encoder and its
// reconstruction surface, 3 releases them, 4 copies the encoder's output,
// any other code encodes one frame. The render target is the encoder's
// parameter buffer: its parameter data first (byte 6 the reconstruction
// slot), the third buffer from byte 256.
#include <cstring>

#include "Korvel/Server/rm_create.h"
#include "Korvel/Server/vpm/video/tiv2_decode_codecs.h"
#include "Korvel/Server/vpm/vpp/vpm9_blt_arg.h"
#include "mm_api.h"
#include "os_mem.h"
#include "tiv2_device9.h"
#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "vpm9_resource.h"
#include "vpp_log.h"

namespace {

// The four named operation codes are compared with sample 0's End; a value outside them falls
// through to a frame encode. Code 1 is also kSkipCopy, but that one is compared with sample 2's
// End, so the two uses never meet.
constexpr QVRESULT kInvalid = (QVRESULT)TIV2_E_INVALIDARG;
constexpr QVRESULT kOutOfMemory = (QVRESULT)TIV2_E_OUTOFMEMORY;
constexpr int64_t kCreateH264 = 1, kDestroy = 3, kOutput = 4, kCreateHEVC = 6;
constexpr int64_t kSkipCopy = 1;
constexpr uint32_t kThirdBufferAt = 256;
constexpr uint32_t kReconSlotByte = 6;
constexpr uint32_t kReconWord = 0x40000000u;      // the surface field holds an RM_RESOURCE_KRV
constexpr uint32_t kBitstreamWord = 0x30000000u;  // kind 3: the bitstream buffer
constexpr uint32_t kReconSurfaces = 4;
constexpr uint32_t kBufParams = 150, kBufFrame = 152, kBufH264 = 154, kBufHEVC = 158;
constexpr uint8_t kLockWriteOnly = 0x02;

// Rounds up to a multiple of 64 by adding 63 and clearing the low six bits: 1080 becomes 1143 and
// then 1088, while 1920 is already a multiple and stays.
uint32_t RoundUp64(uint32_t v) { return (v + 63u) & ~63u; }

// The bytes of a sub-resource's data in its allocation (0 when unknown).
uint64_t SubResourceBytes(const RM_RESOURCE_KRV* r, uint32_t sub)
{
    const MM_ALLOCATION_KRV* a = rmSubResAllocation(const_cast<RM_RESOURCE_KRV*>(r), sub);
    // System memory has its own slice size. For the other pools the size is what remains of the
    // allocation after the first slice's offset.
    if (r->Pool == RM_POOL_SYSTEM) return r->pSubResources[sub].SliceSize;
    const uint32_t offset = r->pSubResources[sub].pSlices ? r->pSubResources[sub].pSlices[0].Offset : 0u;
    // The comparison keeps the unsigned subtraction from wrapping when the offset reaches the end.
    // The resulting 0 makes EncodeFrame refuse the blit, because it needs more than kReconSlotByte
    // bytes.
    return a && a->Size > offset ? a->Size - offset : 0u;
}

}  // namespace

// Both pointers are tested and then cleared, so a repeated call does nothing. CreateEncoder relies
// on this when it calls here before any encoder exists.
void TIV2VideoProcess9_krv::ReleaseEncoder()
{
    if (m_pReconSurface) {
        rmDestroyResource_krv(m_pServer, m_pReconSurface);
        // The destroy call takes down the resource, and the descriptor that held it is then freed
        // separately, so the order of these two calls matters.
        osFreeMem(m_pReconSurface);
        m_pReconSurface = nullptr;
    }
    if (m_pEncodeDevice) {
        static_cast<IVideoDecodeDevice*>(m_pEncodeDevice)->Release();
        m_pEncodeDevice = nullptr;
    }
}

// Checks are made in the order of need: release needs only sample 0, output needs an encoder and
// three samples, and creating or encoding also needs a valid render target.
QVRESULT TIV2VideoProcess9_krv::StartEncode(const _D3DDDIARG_VIDEOPROCESSBLT* a)
{
    if (!a || !a->pSrcSurfaces || a->NumSrcSurfaces == 0) {
        PrintLog("TIV2VideoProcess9_krv::StartEncode: no operation sample\n");
        return kInvalid;
    }
    const DXVADDI_VIDEOSAMPLE* s = a->pSrcSurfaces;
    const uint32_t n = a->NumSrcSurfaces;
    const int64_t op = s[0].End;
    // Handled before the encoder and the render target are looked at, so a release succeeds even
    // when nothing was created.
    if (op == kDestroy) {
        ReleaseEncoder();
        return QV_OK;
    }
    IVideoDecodeDevice* encoder = static_cast<IVideoDecodeDevice*>(m_pEncodeDevice);
    // For this operation the End fields of samples 1 and 2 carry CPU addresses, the output
    // destination and a 32-bit value, and must not be zero. Sample 0's resource is the buffer read
    // from. No render target is required.
    if (op == kOutput) {
        if (!encoder || n < 3 || !s[0].SrcResource || !s[1].End || !s[2].End) {
            PrintLog("TIV2VideoProcess9_krv::StartEncode: no encoder or output buffers\n");
            return kInvalid;
        }
        return encoder->GetEncodeOutput(&s[0].SrcResource->Resource,
                                        reinterpret_cast<void*>((uintptr_t)s[1].End),
                                        reinterpret_cast<uint32_t*>((uintptr_t)s[2].End));
    }
    RM_RESOURCE_KRV* rt = m_pRenderTarget;
    const uint32_t sub = m_RenderTargetSubRes;
    // The index is tested against the count here because the size lookup below and EncodeFrame
    // index pSubResources without a further test.
    if (!rt || !rt->pSubResources || sub >= rt->SubResourceCount) {
        PrintLog("TIV2VideoProcess9_krv::StartEncode: no parameter buffer (render target)\n");
        return kInvalid;
    }
    // The parameter buffer's own dimensions serve as the picture size, both for creating the
    // encoder and for the rectangle of the input copy.
    const uint32_t width = rt->pSubResources[sub].Width, height = rt->pSubResources[sub].Height;
    if (op == kCreateH264 || op == kCreateHEVC) return CreateEncoder(op == kCreateH264, width, height);
    if (!encoder) {
        PrintLog("TIV2VideoProcess9_krv::StartEncode: encode without an encoder\n");
        return kInvalid;
    }
    return EncodeFrame(s, n, rt, sub, width, height);
}

// Builds the encoder first and the reconstruction surface second. Each member pointer is set only
// after its own step has succeeded.
QVRESULT TIV2VideoProcess9_krv::CreateEncoder(bool h264, uint32_t width, uint32_t height)
{
    ReleaseEncoder();  // a second create replaces the first encoder
    // Kept as a member because EncodeFrame later chooses the type of its third buffer from it.
    m_EncoderType = h264 ? VPM9_DECODER_H264_ENC : VPM9_DECODER_HEVC_ENC;
    IVideoDecodeDevice* encoder = IVideoDecodeDevice::createInstance(m_EncoderType);
    // Every codec class derives from the common base, which takes the image.
    if (encoder) static_cast<TIV2DecodeDevice*>(encoder)->m_pImage = m_pCodecImage;
    // The encoder gets an all-zero configuration. The block is larger than the structure it stands
    // in for, which the assertion checks, so reading it through the cast pointer stays inside the
    // array.
    alignas(8) uint8_t config[128] = {};
    static_assert(sizeof(DXVADDI_CONFIGPICTUREDECODE) <= sizeof config, "configuration block");
    const DXVADDI_VIDEODESC desc{width, height, 0};
    _D3DDDIARG_CREATEDECODEDEVICE create;
    std::memset(&create, 0, sizeof create);
    // The GUID must agree with m_EncoderType, so both are chosen from the same flag. The
    // description and configuration that create points to are locals and live only until this
    // method returns.
    create.pGuid = h264 ? &Q7_Encode_H264 : &Q7_Encode_HEVC;
    create.pVideoDesc = &desc;
    create.pConfig = reinterpret_cast<const DXVADDI_CONFIGPICTUREDECODE*>(config);
    if (!encoder || encoder->Create(m_pServer, &create) < 0) {
        // The instance is not yet stored in m_pEncodeDevice, so it has to be released here; the
        // member stays null from the ReleaseEncoder call above.
        if (encoder) encoder->Release();
        PrintLog("TIV2VideoProcess9_krv::StartEncode: Create encode device fail!");
        return kOutOfMemory;
    }
    m_pEncodeDevice = encoder;
    RM_RESOURCE_KRV* recon = nullptr;
    VPM9_CREATERESOURCE_ARG_KRV c;
    std::memset(&c, 0, sizeof c);
    c.Format = 120;
    rmFlagSet(c.Flags, DEV_RMF_VIDEO_SURFACE);
    rmFlagSet(c.Flags, DEV_RMF_DECODE_RT);
    c.VideoUsage = DEV_VU_BYTE16_BIT1;
    // One resource holds all four reconstruction surfaces; EncodeFrame names one of them for each
    // frame with the slot byte from the parameter data.
    c.Count = kReconSurfaces;
    // The surfaces are padded to multiples of 64 in both directions: a 1920x1080 picture gets
    // 1920x1088 surfaces.
    c.Width = RoundUp64(width);
    c.Height = RoundUp64(height);
    c.ppResource = &recon;
    const QVRESULT made = vpmi9_CreateTempResource_krv(m_pServer, &c);
    if (made < 0) {
        PrintLog("TIV2VideoProcess9_krv::StartEncode: Create render target fail!");
        return made;
    }
    m_pReconSurface = recon;
    return made;
}

// Sample 0 brings the bitstream buffer, sample 1 the frame surface and the parameter data's size,
// sample 2 the picture to copy into that surface, and sample 3 only the third buffer's size.
QVRESULT TIV2VideoProcess9_krv::EncodeFrame(const DXVADDI_VIDEOSAMPLE* s, uint32_t n,
                                            RM_RESOURCE_KRV* rt, uint32_t sub, uint32_t width,
                                            uint32_t height)
{
    IVideoDecodeDevice* encoder = static_cast<IVideoDecodeDevice*>(m_pEncodeDevice);
    // Sample 2 may lack a resource only when its End is kSkipCopy. Sample 1's sub-resources are
    // tested because the frame's pitch and height are read from them further down.
    if (n < 4 || !s[0].SrcResource || !s[1].SrcResource || (s[2].End != kSkipCopy && !s[2].SrcResource) ||
        !s[1].SrcResource->Resource.pSubResources) {
        PrintLog("TIV2VideoProcess9_krv::StartEncode: an encode takes four samples\n");
        return kInvalid;
    }
    // The parameter data and the third buffer must lie inside the buffer.
    const uint64_t bytes = SubResourceBytes(rt, sub);
    // Negative sizes are rejected before the casts to unsigned. Sample 3's size is held to 32
    // bits, so adding 256 in 64-bit arithmetic cannot wrap. In a 4096-byte buffer the third buffer
    // can take at most 3840 bytes.
    if (s[1].End < 0 || s[3].End < 0 || (uint64_t)s[1].End > bytes || bytes <= kReconSlotByte ||
        (uint64_t)s[3].End > 0xFFFFFFFFu || kThirdBufferAt + (uint64_t)s[3].End > bytes) {
        PrintLog("TIV2VideoProcess9_krv::StartEncode: parameter data beyond the parameter buffer\n");
        return kInvalid;
    }
    uint8_t* params = nullptr;
    __SvcAllocation* locked = nullptr;
    // System memory already has a CPU address, so nothing is locked; locked stays null and the
    // unlock helper then does nothing.
    if (rt->Pool == RM_POOL_SYSTEM) {
        params = rt->pSubResources[sub].pSlices
                     ? reinterpret_cast<uint8_t*>((uintptr_t)rt->pSubResources[sub].pSlices[0].Address)
                     : nullptr;
        if (!params) return kInvalid;
    } else {
        MM_ALLOCATION_KRV* alloc = rmSubResAllocation(rt, sub);
        if (!alloc || !alloc->hAllocation) return kInvalid;
        MMARG_LOCK lock;
        std::memset(&lock, 0, sizeof lock);
        lock.pAllocation = reinterpret_cast<__SvcAllocation*>(alloc->hAllocation);
        lock.Flags = kLockWriteOnly;
        const QVRESULT r = mmLock(m_pServer->hCmdManager, &lock);
        if (r < 0 || !lock.pCpuAddress) {
            PrintLog("TIV2VideoProcess9_krv::StartEncode: the parameter buffer cannot be mapped\n");
            // A lock that reports success but gives no address is turned into an error, so the
            // code below has a usable pointer.
            return r < 0 ? r : kInvalid;
        }
        // The handle is taken from the structure after the lock call, so the unlock uses whatever
        // the call left there.
        locked = lock.pAllocation;
        // The mapping starts at the allocation, not at the sub-resource, so the first slice's
        // offset is added.
        const uint32_t offset = rt->pSubResources[sub].pSlices ? rt->pSubResources[sub].pSlices[0].Offset : 0u;
        params = static_cast<uint8_t*>(lock.pCpuAddress) + offset;
    }
    // Every return from here on has to go through this helper, or the parameter buffer would stay
    // mapped.
    auto unlock = [&]() -> QVRESULT {
        if (!locked) return QV_OK;
        MMARG_UNLOCK u = {1, &locked};
        return mmUnlock(m_pServer->hCmdManager, &u);
    };
    // With kSkipCopy the surface in sample 1 is encoded as it stands. Otherwise sample 2's picture
    // is copied in first, with equal rectangles and so without scaling.
    if (s[2].End != kSkipCopy) {
        VPM9_BLT_ARG_KRV b;
        std::memset(&b, 0, sizeof b);
        b.pSrcResource = &s[2].SrcResource->Resource;
        b.SrcSubResIdx = s[2].SrcSubResourceIndex;
        b.pDstResource = &s[1].SrcResource->Resource;
        b.DstSubResIdx = 0;
        b.SrcRect = TIV2_RECT{0, 0, (int32_t)width, (int32_t)height};
        b.DstRect = b.SrcRect;
        vpm9_Blt_krv(m_pServer, &b);  // the frame as the encoder reads it
    }
    // The slot is joined to the kind bits: slot 2 gives 0x40000002. Those bits tell the encoder
    // that the pointer is really an RM_RESOURCE_KRV, despite the cast to the field's type.
    _D3DDDIARG_SETDECODERENDERTARGET target{encoder, reinterpret_cast<D3D9DRV_RESOURCE*>(m_pReconSurface),
                                            kReconWord | params[kReconSlotByte]};
    QVRESULT r = encoder->SetRenderTarget(&target);
    if (r < 0) {
        PrintLog("Set encoding reconstrution buffer fail\n");
        unlock();
        return r;
    }
    // The second call binds sample 0's resource as the bitstream buffer. Both targets are set
    // before the execute call.
    target = _D3DDDIARG_SETDECODERENDERTARGET{encoder, s[0].SrcResource, kBitstreamWord};
    r = encoder->SetRenderTarget(&target);
    if (r < 0) {
        PrintLog("Set encoding bitstream buffer fail\n");
        unlock();
        return r;
    }
    const RM_SUBRESOURCEINFO_KRV& frame = s[1].SrcResource->Resource.pSubResources[0];
    std::memset(m_EncodeBuffers, 0, sizeof m_EncodeBuffers);
    // The first and third entries hold CPU addresses inside the mapped parameter buffer, while the
    // second holds a resource pointer.
    m_EncodeBuffers[0].hBuffer = params;
    m_EncodeBuffers[0].CompressedBufferType = kBufParams;
    m_EncodeBuffers[0].BufferIndex = 1;
    m_EncodeBuffers[0].DataSize = (uint32_t)s[1].End;
    m_EncodeBuffers[1].hBuffer = s[1].SrcResource;
    m_EncodeBuffers[1].CompressedBufferType = kBufFrame;
    // The size counts whole padded rows: a pitch of 2048 and 1088 padded rows give 2228224 bytes.
    m_EncodeBuffers[1].DataSize = frame.Pitch * frame.PaddedHeight;
    m_EncodeBuffers[2].hBuffer = params + kThirdBufferAt;
    m_EncodeBuffers[2].CompressedBufferType = m_EncoderType == VPM9_DECODER_H264_ENC ? kBufH264 : kBufHEVC;
    m_EncodeBuffers[2].BufferIndex = 1;
    m_EncodeBuffers[2].DataSize = (uint32_t)s[3].End;
    const _D3DDDIARG_DECODEEXECUTE execute{encoder, 3, m_EncodeBuffers};
    // The mapping has to last through this call, since two of the three buffers point into it; the
    // unlock comes after it, whatever the result.
    const QVRESULT executed = encoder->DecodeExecute(&execute);
    const QVRESULT unlocked = unlock();
    // A refused encode is reported, not hidden behind the unlock's result.
    return executed < 0 ? executed : unlocked;
}
