// The codec devices' interface and their common base: the decode device the
// chip device makes for a decode-mode GUID and drives through DDI argument
// records. The base keeps the server, the job record and the video memory
// manager of the device, a ring of five bitstream buffers the front end fills,
// the buffers of the current frame and the render targets; decoding a
// picture is the codec's own (slot 15).
#pragma once

#include <cstdint>
#include <new>

#include "Korvel/Server/mm_allocation.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_device9_args.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_memman.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_vcp.h"
#include "os_mem.h"
#include "osdef.h"

struct TIV2Server_krv;
struct VPM_VCP_IMAGE;

typedef uint32_t VPM9_DECODEDEVICETYPE_VSQ;

// A decode-mode GUID (Data1 held in 64 bits).
struct VPM9_GUID {
    uint64_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

struct DXVADDI_VIDEODESC {
    uint32_t SampleWidth;
    uint32_t SampleHeight;
    uint32_t Format;
};

struct DXVADDI_CONFIGPICTUREDECODE {
    VPM9_GUID guidConfigBitstreamEncryption;
    VPM9_GUID guidConfigMBcontrolEncryption;
    VPM9_GUID guidConfigResidDiffEncryption;
    uint32_t ConfigBitstreamRaw;
    uint32_t ConfigMBcontrolRasterOrder;
    uint32_t ConfigResidDiffHost;
    uint32_t ConfigSpatialResid8;
    uint32_t ConfigResid8Subtraction;
    uint32_t ConfigSpatialHost8or9Clipping;
    uint32_t ConfigSpatialResidInterleaved;
    uint32_t ConfigIntraResidUnsigned;
    uint32_t ConfigResidDiffAccelerator;
    uint32_t ConfigHostInverseScan;
    uint32_t ConfigSpecificIDCT;
    uint32_t Config4GroupedCoefs;
    uint16_t ConfigMinRenderTargetBuffCount;
    uint16_t ConfigDecoderSpecific;
};

class IVideoDecodeDevice;

struct _D3DDDIARG_CREATEDECODEDEVICE {
    const VPM9_GUID* pGuid;
    const DXVADDI_VIDEODESC* pVideoDesc;
    const DXVADDI_CONFIGPICTUREDECODE* pConfig;
    IVideoDecodeDevice* hDecode;      // out
};

// Sub-resource word of a render target: kind in bits 28-29, reference slot
// in bits 16-27, sub-resource index in bits 0-15.
#define VPM9_RT_KIND(word)  (((word) >> 28) & 3u)
#define VPM9_RT_SLOT(word)  (((word) >> 16) & 0xFFFu)
#define VPM9_RT_SUB(word)   ((word) & 0xFFFFu)
#define VPM9_RT_KIND_TARGET 0u
#define VPM9_RT_KIND_REFERENCE 1u

struct _D3DDDIARG_SETDECODERENDERTARGET {
    IVideoDecodeDevice* hDecode;
    D3D9DRV_RESOURCE* hRenderTarget;
    uint32_t SubResourceIndex;
};

struct _D3DDDIARG_DECODEBEGINFRAME {
    IVideoDecodeDevice* hDecode;
    void* pPVPSetKey;
    uint32_t PVPSetKeySize;
};

struct _D3DDDIARG_DECODEENDFRAME {
    IVideoDecodeDevice* hDecode;
    void** pHandleComplete;
};

// Buffer kinds: the descriptor's type minus 149.
// A buffer with index 0 is a device resource or one of the device's
// bitstream buffers (the allocation record GetBitsAllocation answered).
#define VPM9_BUF_PICTURE_PARAMS 1u   // type 150
#define VPM9_BUF_IQ_MATRIX      5u   // type 154
#define VPM9_BUF_SLICE_CONTROL  6u   // type 155
#define VPM9_BUF_BITSTREAM      7u   // type 156
#define VPM9_BUF_KINDS          8u
#define VPM9_BUF_TYPE_BASE      149u

struct D3DDDIARG_DECODECOMPRESSEDBUFFERDESC {
    void* hBuffer;                    // host pointer (index non-zero) or D3D9DRV_RESOURCE*
    uint32_t CompressedBufferType;
    uint32_t BufferIndex;
    uint32_t DataOffset;
    uint32_t DataSize;
    uint32_t FirstMbToDecode;
    uint32_t NumMbsInBuffer;
    uint32_t Width;
    uint32_t Height;
    uint32_t Stride;
    uint32_t ReservedBits;
    void* pCipherCounter;
};

struct _D3DDDIARG_DECODEEXECUTE {
    IVideoDecodeDevice* hDecode;
    uint32_t NumCompressedBuffers;
    const D3DDDIARG_DECODECOMPRESSEDBUFFERDESC* pCompressedBuffers;
};

struct __VOG_VIDEO_GET_BITS_ALLOC_ARG {
    IVideoDecodeDevice* hDecode;
    int32_t Size;                     // requested bytes
    void* pCpu;                       // out
    MM_ALLOCATION_KRV* pAllocation;   // out
    uint64_t Capacity;                // out
    uint16_t Flag;                    // non-zero: the two words below are filled
    uint32_t RingIndex;               // out: the buffer's place in the ring
    uint32_t RingDepth;               // out: buffers in the ring
};

// The codec device interface, in slot order.
class IVideoDecodeDevice {
public:
    /* 0 */ virtual QVRESULT Release() = 0;
    /* 1 */ virtual QVRESULT Create(TIV2Server_krv* server, _D3DDDIARG_CREATEDECODEDEVICE* arg) = 0;
    /* 2 */ virtual QVRESULT Destroy() = 0;
    /* 3 */ virtual QVRESULT SetRenderTarget(const _D3DDDIARG_SETDECODERENDERTARGET* arg) = 0;
    /* 4 */ virtual QVRESULT BeginFrame(_D3DDDIARG_DECODEBEGINFRAME* arg) = 0;
    /* 5 */ virtual QVRESULT EndFrame(_D3DDDIARG_DECODEENDFRAME* arg) = 0;
    /* 6 */ virtual QVRESULT DecodeExecute(const _D3DDDIARG_DECODEEXECUTE* arg) = 0;
    /* 7 */ virtual QVRESULT Reserved7() = 0;
    /* 8 */ virtual QVRESULT Reserved8() = 0;
    /* 9 */ virtual QVRESULT Reserved9() = 0;
    /* 10 */ virtual QVRESULT GetEncodeOutput(RM_RESOURCE_KRV* resource, void* output,
                                             uint32_t* length) = 0;
    /* 11 */ virtual QVRESULT GetBitsAllocation(__VOG_VIDEO_GET_BITS_ALLOC_ARG* arg) = 0;
    /* 12 */ virtual QVRESULT ReleaseBitsAllocation(bool keepMapped) = 0;
    /* 13 */ virtual QVRESULT DumpRefSurface(void* arg, int32_t index) = 0;
    /* 14 */ virtual QVRESULT GetEncBitsLength(void* arg, int32_t a, int32_t b, int32_t* length) = 0;
    /* 15 */ virtual QVRESULT DecodePicture() = 0;

    // The codec device of a decoder type (the factory): its class's object
    // with the type field set to the class's stored type; null for a type
    // without a class or when out of memory.
    static IVideoDecodeDevice* createInstance(VPM9_DECODEDEVICETYPE_VSQ type);

    // A codec device of class T in OS memory (tag "DQ79") with its type set;
    // everything else is set by Create. Null when out of memory.
    template <class T>
    static T* Make(VPM9_DECODEDEVICETYPE_VSQ type)
    {
        void* block = nullptr;
        if (osAllocMem(sizeof(T), TAG_DQ79, &block) != 0) return nullptr;
        T* device = new (block) T;
        device->m_DecoderType = type;
        return device;
    }

    VPM9_DECODEDEVICETYPE_VSQ m_DecoderType = 0;

protected:
    ~IVideoDecodeDevice() = default;
};

#define VPM9_BITS_RING           5u
#define VPM9_BITS_MAX            0x800000u   // 8 MiB
#define VPM9_BITS_STEP           0x100000u   // capacities are multiples of 1 MiB
#define VPM9_DECODE_REF_SLOTS    32u
#define VPM9_BITS_POOL           4u          // non-local video memory: written by the CPU
#define VPM9_DECODE_TARGET_SLOTS 64u         // target slots that can be handed out again

// The buffers of one kind received in the current DecodeExecute.
struct VPM9_DECODE_BUFFER {
    const void* pHost;                // host data, or null
    MM_ALLOCATION_KRV* pAllocation;   // GPU data, or null
    uint32_t Offset;
    uint32_t Size;
    uint32_t Present;
};

struct VPM9_DECODE_TARGET {
    D3D9DRV_RESOURCE* pResource;
    uint32_t SubResource;
};

class TIV2DecodeDevice : public IVideoDecodeDevice {
public:
    QVRESULT Release() override;
    QVRESULT Create(TIV2Server_krv* server, _D3DDDIARG_CREATEDECODEDEVICE* arg) override;
    QVRESULT Destroy() override;
    QVRESULT SetRenderTarget(const _D3DDDIARG_SETDECODERENDERTARGET* arg) override;
    QVRESULT BeginFrame(_D3DDDIARG_DECODEBEGINFRAME* arg) override;
    QVRESULT EndFrame(_D3DDDIARG_DECODEENDFRAME* arg) override;
    QVRESULT DecodeExecute(const _D3DDDIARG_DECODEEXECUTE* arg) override;
    QVRESULT Reserved7() override;
    QVRESULT Reserved8() override;
    QVRESULT Reserved9() override;
    QVRESULT GetEncodeOutput(RM_RESOURCE_KRV* resource, void* output, uint32_t* length) override;
    QVRESULT GetBitsAllocation(__VOG_VIDEO_GET_BITS_ALLOC_ARG* arg) override;
    QVRESULT ReleaseBitsAllocation(bool keepMapped) override;
    QVRESULT DumpRefSurface(void* arg, int32_t index) override;
    QVRESULT GetEncBitsLength(void* arg, int32_t a, int32_t b, int32_t* length) override;
    // The codec's picture decode; the base answers 0x80000003 (no codec-engine
    // kick-off yet).
    QVRESULT DecodePicture() override;

    TIV2Server_krv* m_pServer = nullptr;
    // The codec engine's microcode image the chip device lends its codec
    // devices (set before Create; null: the device has none).
    const VPM_VCP_IMAGE* m_pImage = nullptr;
    uint32_t m_SampleWidth = 0;
    uint32_t m_SampleHeight = 0;
    uint32_t m_RenderTargetCount = 0;
    uint32_t m_NextSurfaceIndex = 0;
    // The surface each target slot was given to (compared, never read: the
    // surface may be gone) and the last picture that named it as target or
    // reference; pictures are numbered from 1 as they are executed.
    const RM_VIDEOSTATE_KRV* m_SlotOwner[VPM9_DECODE_TARGET_SLOTS] = {};
    uint32_t m_SlotUse[VPM9_DECODE_TARGET_SLOTS] = {};
    uint32_t m_Picture = 1;
    _VCP_Kickoff_Param* m_pKickoff = nullptr;
    VPM9_MemMan_vsq m_MemMan{};
    bool m_MemManMade = false;
    MM_ALLOCATION_KRV m_Bits[VPM9_BITS_RING] = {};
    uint32_t m_BitsCapacity[VPM9_BITS_RING] = {};   // the size each buffer was made for
    void* m_pBitsCpu[VPM9_BITS_RING] = {};
    uint32_t m_BitsCurrent = 0;
    bool m_PictureParamsReceived = false;
    VPM9_DECODE_BUFFER m_Buffers[VPM9_BUF_KINDS] = {};
    VPM9_DECODE_TARGET m_Target = {};
    VPM9_DECODE_TARGET m_References[VPM9_DECODE_REF_SLOTS] = {};

protected:
    ~TIV2DecodeDevice() = default;
    // The target slot of a surface's video state: its own, else a new one,
    // else the slot no picture named in the current or previous picture that
    // was named longest ago; ~0u when every slot is in use.
    uint32_t TargetSlot(RM_VIDEOSTATE_KRV* v);
    void MarkUse(const RM_VIDEOSTATE_KRV* v);
};
