// The codec devices' common base.
#include "tiv2_decode_device.h"

#include <cstring>

#include "Korvel/Server/tiv2_server.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "vpp_log.h"

namespace {

constexpr QVRESULT kInvalid = (QVRESULT)TIV2_E_INVALIDARG;
constexpr QVRESULT kRefused = (QVRESULT)TIV2_E_REFUSED;
constexpr uint32_t kBitsInitial = VPM9_BITS_STEP;
constexpr uint32_t kEncodeOutputStart = 32;

uint32_t RoundUpToStep(uint32_t size)
{
    return (size + VPM9_BITS_STEP - 1u) / VPM9_BITS_STEP * VPM9_BITS_STEP;
}

}  // namespace

QVRESULT TIV2DecodeDevice::Release()
{
    Destroy();
    osFreeMem(this);
    return QV_OK;
}

QVRESULT TIV2DecodeDevice::Create(TIV2Server_krv* server, _D3DDDIARG_CREATEDECODEDEVICE* arg)
{
    if (!server || !arg) return kInvalid;
    m_pServer = server;
    m_SampleWidth = arg->pVideoDesc ? arg->pVideoDesc->SampleWidth : 0u;
    m_SampleHeight = arg->pVideoDesc ? arg->pVideoDesc->SampleHeight : 0u;
    m_RenderTargetCount = arg->pConfig ? arg->pConfig->ConfigMinRenderTargetBuffCount : 0u;
    m_NextSurfaceIndex = 0;
    std::memset(m_SlotOwner, 0, sizeof m_SlotOwner);
    std::memset(m_SlotUse, 0, sizeof m_SlotUse);
    m_Picture = 1;
    void* kickoff = nullptr;
    if (osAllocMem(sizeof(_VCP_Kickoff_Param), TAG_DQ79, &kickoff) != 0 ||
        m_MemMan.Create(server, m_SampleWidth, m_SampleHeight, m_RenderTargetCount) != 0) {
        m_pKickoff = static_cast<_VCP_Kickoff_Param*>(kickoff);
        PrintLog("TIV2DecodeDevice::Create: FAILED!!!\r\n");
        Destroy();
        return (QVRESULT)TIV2_E_OUTOFMEMORY;
    }
    m_pKickoff = static_cast<_VCP_Kickoff_Param*>(kickoff);
    m_MemManMade = true;
    for (uint32_t i = 0; i < VPM9_BITS_RING; ++i) {
        const QVRESULT result = m_MemMan.CreateAllocation(&m_Bits[i], kBitsInitial, VPM9_BITS_POOL);
        if (result < 0) {
            Destroy();
            return result;
        }
        m_BitsCapacity[i] = kBitsInitial;
    }
    m_BitsCurrent = 0;
    arg->hDecode = this;
    return QV_OK;
}

QVRESULT TIV2DecodeDevice::Destroy()
{
    for (uint32_t i = 0; i < VPM9_BITS_RING; ++i) {
        if (m_pBitsCpu[i]) m_MemMan.ReleaseAllocationBuffer(&m_Bits[i]);
        m_pBitsCpu[i] = nullptr;
        if (m_MemManMade) m_MemMan.DestroyAllocation(&m_Bits[i]);
        m_BitsCapacity[i] = 0;
    }
    if (m_MemManMade) m_MemMan.Destroy();
    m_MemManMade = false;
    osFreeMem(m_pKickoff);
    m_pKickoff = nullptr;
    return QV_OK;
}

QVRESULT TIV2DecodeDevice::SetRenderTarget(const _D3DDDIARG_SETDECODERENDERTARGET* arg)
{
    if (!arg || !arg->hRenderTarget) return kInvalid;
    const uint32_t word = arg->SubResourceIndex;
    RM_RESOURCE_KRV* r = &arg->hRenderTarget->Resource;
    const uint32_t sub = VPM9_RT_SUB(word);
    switch (VPM9_RT_KIND(word)) {
    case VPM9_RT_KIND_REFERENCE: {
        const uint32_t slot = VPM9_RT_SLOT(word);
        if (slot >= VPM9_DECODE_REF_SLOTS) {
            PrintLog("DecodeDevice SetRenderTarget: reference slot %u beyond %u!\r\n", slot,
                     VPM9_DECODE_REF_SLOTS);
            return kInvalid;
        }
        m_References[slot] = VPM9_DECODE_TARGET{arg->hRenderTarget, sub};
        if (sub < r->SubResourceCount) MarkUse(vpmiVideoState(r, sub));
        return QV_OK;
    }
    case VPM9_RT_KIND_TARGET: {
        if (sub >= r->SubResourceCount) {
            PrintLog("DecodeDevice SetRenderTarget: Invalid SubResourceIndex=%d!\r\n", (int)sub);
            return kInvalid;
        }
        RM_VIDEOSTATE_KRV* v = vpmiVideoState(r, sub);
        if (v) {
            const uint32_t slot = TargetSlot(v);
            if (slot == ~0u) {
                PrintLog("DecodeDevice SetRenderTarget: surface index exceeds rt resource count!\r\n");
                return kInvalid;
            }
            v->SurfaceIndex = slot;
            MarkUse(v);
        }
        m_Target = VPM9_DECODE_TARGET{arg->hRenderTarget, sub};
        return QV_OK;
    }
    default:
        return QV_OK;  // kinds the VDPAU side does not use
    }
}

QVRESULT TIV2DecodeDevice::BeginFrame(_D3DDDIARG_DECODEBEGINFRAME* /*arg*/)
{
    m_PictureParamsReceived = false;
    return QV_OK;
}

QVRESULT TIV2DecodeDevice::EndFrame(_D3DDDIARG_DECODEENDFRAME* /*arg*/)
{
    return QV_OK;
}

QVRESULT TIV2DecodeDevice::DecodeExecute(const _D3DDDIARG_DECODEEXECUTE* arg)
{
    if (!arg || (arg->NumCompressedBuffers && !arg->pCompressedBuffers)) return kInvalid;
    std::memset(m_Buffers, 0, sizeof m_Buffers);
    for (uint32_t i = 0; i < arg->NumCompressedBuffers; ++i) {
        const D3DDDIARG_DECODECOMPRESSEDBUFFERDESC& d = arg->pCompressedBuffers[i];
        const uint32_t kind = d.CompressedBufferType - VPM9_BUF_TYPE_BASE;
        if (d.CompressedBufferType <= VPM9_BUF_TYPE_BASE || kind >= VPM9_BUF_KINDS) {
            PrintLog("DecodeDevice DecodeExecute: buffer type %u not supported\r\n",
                     d.CompressedBufferType);
            return kInvalid;
        }
        VPM9_DECODE_BUFFER& b = m_Buffers[kind];
        b = VPM9_DECODE_BUFFER{};
        if (d.BufferIndex != 0) {
            b.pHost = d.hBuffer;
        } else if (d.hBuffer) {
            // One of this device's bitstream buffers (GetBitsAllocation hands
            // out their records), else a device resource.
            b.pAllocation = nullptr;
            for (uint32_t k = 0; k < VPM9_BITS_RING; ++k)
                if (d.hBuffer == &m_Bits[k]) b.pAllocation = &m_Bits[k];
            if (!b.pAllocation)
                b.pAllocation =
                    rmSubResAllocation(&static_cast<D3D9DRV_RESOURCE*>(d.hBuffer)->Resource, 0);
        }
        b.Offset = d.DataOffset;
        b.Size = d.DataSize;
        b.Present = 1;
        if (kind == VPM9_BUF_PICTURE_PARAMS) m_PictureParamsReceived = true;
    }
    if (!m_PictureParamsReceived) return kInvalid;
    if (!m_Buffers[VPM9_BUF_BITSTREAM].Present) return QV_OK;
    const QVRESULT result = DecodePicture();
    ++m_Picture;
    return result;
}

uint32_t TIV2DecodeDevice::TargetSlot(RM_VIDEOSTATE_KRV* v)
{
    const uint32_t tracked =
        m_RenderTargetCount < VPM9_DECODE_TARGET_SLOTS ? m_RenderTargetCount : VPM9_DECODE_TARGET_SLOTS;
    const uint32_t own = v->SurfaceIndex;
    if (own != ~0u) {
        // An index set elsewhere (a surface made again keeps its old one) is
        // taken over; one whose slot went to another surface is not.
        if (own >= tracked || m_SlotOwner[own] == v || !m_SlotOwner[own]) {
            if (own < tracked) m_SlotOwner[own] = v;
            return own;
        }
    }
    if (m_NextSurfaceIndex < m_RenderTargetCount) {
        const uint32_t slot = m_NextSurfaceIndex++;
        if (slot < tracked) m_SlotOwner[slot] = v;
        return slot;
    }
    // Every slot is given out: a slot whose surface neither the current
    // picture nor the one before named (as target or reference) holds no
    // picture a later one refers to.
    uint32_t best = ~0u;
    for (uint32_t s = 0; s < tracked; ++s)
        if (m_SlotUse[s] + 1u < m_Picture && (best == ~0u || m_SlotUse[s] < m_SlotUse[best])) best = s;
    if (best != ~0u) m_SlotOwner[best] = v;
    return best;
}

void TIV2DecodeDevice::MarkUse(const RM_VIDEOSTATE_KRV* v)
{
    if (v && v->SurfaceIndex < VPM9_DECODE_TARGET_SLOTS && m_SlotOwner[v->SurfaceIndex] == v)
        m_SlotUse[v->SurfaceIndex] = m_Picture;
}

QVRESULT TIV2DecodeDevice::Reserved7() { return (QVRESULT)TIV2_E_NOTOFFERED; }
QVRESULT TIV2DecodeDevice::Reserved8() { return (QVRESULT)TIV2_E_NOTOFFERED; }
QVRESULT TIV2DecodeDevice::Reserved9() { return (QVRESULT)TIV2_E_NOTOFFERED; }

QVRESULT TIV2DecodeDevice::GetEncodeOutput(RM_RESOURCE_KRV* resource, void* output,
                                           uint32_t* length)
{
    if (!length) return kInvalid;
    MM_ALLOCATION_KRV* a = resource && resource->pAllocations ? &resource->pAllocations[0] : nullptr;
    void* cpu = nullptr;
    if (!a || !output || m_MemMan.GetAllocationBuffer(a, &cpu, 0, 0) != 0 || !cpu) {
        *length = 0;
        return 1;
    }
    uint32_t n = 0;
    std::memcpy(&n, cpu, sizeof n);
    const uint64_t room = a->Size > kEncodeOutputStart ? a->Size - kEncodeOutputStart : 0u;
    if (n > room) n = (uint32_t)room;  // never past the allocation
    std::memcpy(output, static_cast<uint8_t*>(cpu) + kEncodeOutputStart, n);
    *length = n;
    m_MemMan.ReleaseAllocationBuffer(a);
    return QV_OK;
}

QVRESULT TIV2DecodeDevice::GetBitsAllocation(__VOG_VIDEO_GET_BITS_ALLOC_ARG* arg)
{
    if (!arg) return kInvalid;
    if (arg->Size < 0) {
        PrintLog("Request Size (%dB) is negative!\r\n", arg->Size);
        return kInvalid;
    }
    if ((uint32_t)arg->Size > VPM9_BITS_MAX) {
        PrintLog("Request Size (%dB) is too Big!! MAX Permissible Size: %dB\r\n", arg->Size,
                 (int)VPM9_BITS_MAX);
        return kRefused;
    }
    const uint32_t i = m_BitsCurrent;
    MM_ALLOCATION_KRV& bits = m_Bits[i];
    if ((uint32_t)arg->Size > m_BitsCapacity[i] || !bits.hAllocation) {
        // A larger buffer takes over what the picture has written so far.
        const uint32_t capacity = RoundUpToStep((uint32_t)arg->Size ? (uint32_t)arg->Size : 1u);
        MM_ALLOCATION_KRV grown = {};
        void* to = nullptr;
        if (m_MemMan.CreateAllocation(&grown, capacity, VPM9_BITS_POOL) < 0) return kRefused;
        m_MemMan.GetAllocationBuffer(&grown, &to, 0, 0);
        if (!to) {
            m_MemMan.DestroyAllocation(&grown);
            return kRefused;
        }
        if (bits.hAllocation) {
            void* from = m_pBitsCpu[i];
            if (!from) m_MemMan.GetAllocationBuffer(&bits, &from, 0, 0);
            if (from) {
                std::memcpy(to, from, m_BitsCapacity[i]);
                m_MemMan.ReleaseAllocationBuffer(&bits);
            }
            m_MemMan.DestroyAllocation(&bits);
        }
        bits = grown;
        m_pBitsCpu[i] = to;
        m_BitsCapacity[i] = capacity;
    }
    if (!m_pBitsCpu[i]) {
        m_MemMan.GetAllocationBuffer(&bits, &m_pBitsCpu[i], 0, 0);
        if (!m_pBitsCpu[i]) return kRefused;
    }
    arg->pCpu = m_pBitsCpu[i];
    arg->pAllocation = &bits;
    arg->Capacity = m_BitsCapacity[i];
    if (arg->Flag) {
        arg->RingIndex = i;
        arg->RingDepth = VPM9_BITS_RING;
    }
    return QV_OK;
}

QVRESULT TIV2DecodeDevice::ReleaseBitsAllocation(bool keepMapped)
{
    const uint32_t i = m_BitsCurrent;
    if (!keepMapped && m_pBitsCpu[i]) {
        m_MemMan.ReleaseAllocationBuffer(&m_Bits[i]);
        m_pBitsCpu[i] = nullptr;
    }
    m_BitsCurrent = (i + 1u) % VPM9_BITS_RING;
    return QV_OK;
}

QVRESULT TIV2DecodeDevice::DumpRefSurface(void* /*arg*/, int32_t /*index*/)
{
    return QV_OK;
}

QVRESULT TIV2DecodeDevice::GetEncBitsLength(void* /*arg*/, int32_t /*a*/, int32_t /*b*/,
                                            int32_t* /*length*/)
{
    return (QVRESULT)TIV2_E_NOTOFFERED;  // encoders only
}

QVRESULT TIV2DecodeDevice::DecodePicture()
{
    return kInvalid;
}
