// The chip device: the user-mode video device behind the VDPAU front end,
// called through its 61 virtual operations (the device interface, slot
// order below). It lives at the start of a caller-allocated block that also
// holds its server right behind it; ChipDevice sizes the block and builds
// the device in it. The device takes no locks: every call arrives under the
// caller's driver mutex.
#pragma once

#include <cstdint>

#include "cm_api.h"
#include "Korvel/Server/mm_allocation.h"
#include "osdef.h"
#include "tiv2_device9_args.h"

struct TIV2Server_krv;
struct __SvcAllocation;
struct VPM_VCP_IMAGE;

// Packet the broadcast writes at the start of every fresh command buffer.
#define TIV2_CMDBUF_HEADER_WORDS 4u
#define TIV2_CMDBUF_HEADER_TAG   0x10032009u  // word 2

// The hardware-context buffer.
#define TIV2_HWCONTEXT_BYTES     5440u

// Result codes of the device layer.
#define TIV2_E_NOTOFFERED  0x80000001u  // an operation the device does not offer
#define TIV2_E_OUTOFMEMORY 0x80000002u
#define TIV2_E_INVALIDARG  0x80000003u
#define TIV2_E_REFUSED     0x80000008u

// Argument of TIV2Device9_krv::Create.
typedef struct _D3D9DRVARG_CREATECHIPDEVICE {
    uint32_t ClientType;              // 0x30000
    uint32_t Version;                 // 9
    uint32_t Version2;                // 10, not read
    void* hService;                   // the service record
    const void* pAdapterInfo;         // the 216-byte create-device answer
    void* pDeviceMemory;              // the block, not read
    uint32_t EngineCount;
} D3D9DRVARG_CREATECHIPDEVICE;

// Argument of ChipDevice::Create.
typedef struct _VOG_CHIPDEV_CREATE_INFO {
    void* Reserved;                   // 0
    const void* pCreateAnswer;        // the OS device record's create-device answer
    void* hService;                   // the service record
    uint32_t EngineCount;
    void* pMemory;                    // ChipDevice::CalcPrivateDataSize() bytes, zeroed
} VOG_CHIPDEV_CREATE_INFO;

class TIV2Device9_krv;

// Sizes the block of a device and its server and builds the device in it.
class ChipDevice {
public:
    // The device part plus CalcServerSize_krv of an all-zero record.
    static uint64_t CalcPrivateDataSize();
    // Zeroes the device part of info->pMemory, installs the device interface
    // and runs TIV2Device9_krv::Create; its result (negative on failure, the
    // caller then runs slot 32 on the block). 0x80000003 for a null record
    // or block.
    static QVRESULT Create(VOG_CHIPDEV_CREATE_INFO* info);
    // The device in a block (the first step of Create, without the server):
    // the device part zeroed, the interface installed, the service record,
    // engine count and server pointer set. For tests that build the server
    // themselves.
    static TIV2Device9_krv* Install(void* memory, void* hService, uint32_t engineCount);
};

class TIV2Device9_krv : public ChipDevice {
public:
    // ---- The device interface, in slot order ----
    /* 0 */ virtual QVRESULT Destroy();
    /* 1 */ virtual uint32_t GetChipID();
    /* 2 */ virtual QVRESULT SetPalette(const _D3DDDIARG_SETPALETTE* pArg);
    /* 3 */ virtual QVRESULT CreateResource(D3D9DRV_CREATERESOURCE* pArg);
    /* 4 */ virtual QVRESULT DestroyResource(D3D9DRV_RESOURCE* pResource);
    /* 5 */ virtual QVRESULT OpenResource(D3D9DRV_OPENRESOURCE* pArg);
    /* 6 */ virtual QVRESULT WrapResource(D3D9DRV_WRAPRESOURCE* pArg);
    /* 7 */ virtual QVRESULT Lock(D3DDDIARG_LOCK* pArg);
    /* 8 */ virtual QVRESULT Unlock(const D3DDDIARG_UNLOCK* pArg);
    /* 9 */ virtual QVRESULT Blt(const _D3DDDIARG_BLT* pArg);
    /* 10 */ virtual QVRESULT ColorFill(const _D3DDDIARG_COLORFILL* pArg);
    /* 11 */ virtual QVRESULT DeinterlaceBlt(const _D3DDDIARG_BLT* pArg, uint32_t mode);
    /* 12 */ virtual QVRESULT AlphaBlt(__VOG_VIDEO_BLT_ARG* pArg);
    /* 13 */ virtual QVRESULT CreateDecodeDevice(_D3DDDIARG_CREATEDECODEDEVICE* pArg);
    /* 14 */ virtual QVRESULT DestroyDecodeDevice(void* hDecode);
    /* 15 */ virtual QVRESULT SetDecodeRenderTarget(const _D3DDDIARG_SETDECODERENDERTARGET* pArg);
    /* 16 */ virtual QVRESULT DecodeBeginFrame(_D3DDDIARG_DECODEBEGINFRAME* pArg);
    /* 17 */ virtual QVRESULT DecodeEndFrame(_D3DDDIARG_DECODEENDFRAME* pArg);
    /* 18 */ virtual QVRESULT DecodeExecute(const _D3DDDIARG_DECODEEXECUTE* pArg);
    /* 19 */ virtual QVRESULT CreateVideoProcessDevice(_D3DDDIARG_CREATEVIDEOPROCESSDEVICE* pArg);
    /* 20 */ virtual QVRESULT DestroyVideoProcessDevice(void* hProcess);
    /* 21 */ virtual QVRESULT VideoProcessBeginFrame(void* hProcess);
    /* 22 */ virtual QVRESULT VideoProcessEndFrame(_D3DDDIARG_VIDEOPROCESSENDFRAME* pArg);
    /* 23 */ virtual QVRESULT SetVideoProcessRenderTarget(
        const _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET* pArg);
    /* 24 */ virtual QVRESULT VideoProcessBlt(const _D3DDDIARG_VIDEOPROCESSBLT* pArg);
    /* 25 */ virtual QVRESULT CreateOverlay(_D3DDDIARG_CREATEOVERLAY* pArg);
    /* 26 */ virtual QVRESULT UpdateOverlay(const _D3DDDIARG_UPDATEOVERLAY* pArg);
    /* 27 */ virtual QVRESULT FlipOverlay(const _D3DDDIARG_FLIPOVERLAY* pArg);
    /* 28 */ virtual QVRESULT HideOverlay(_VOG_HIDEOVERLAY_ARGS* pArg);
    /* 29 */ virtual QVRESULT GetOverlayColorControls(_D3DDDIARG_GETOVERLAYCOLORCONTROLS* pArg);
    /* 30 */ virtual QVRESULT SetOverlayColorControls(
        const _D3DDDIARG_SETOVERLAYCOLORCONTROLS* pArg);
    /* 31 */ virtual QVRESULT DestroyOverlay(const _D3DDDIARG_DESTROYOVERLAY* pArg);
    /* 32 */ virtual QVRESULT DestroyDevice();
    /* 33 */ virtual QVRESULT Present(D3DDRVARG_PRESENT* pArg);
    /* 34 */ virtual QVRESULT CreatePalette(uint32_t flags, void** ppPalette);
    /* 35 */ virtual QVRESULT DestoryPalette(void* pPalette);
    /* 36 */ virtual QVRESULT GetPitch(VOG_GETPITCH_ARGS* pArg);
    /* 37 */ virtual QVRESULT cmBroadCast(CMARG_BROADCAST* pArg);
    /* 38 */ virtual QVRESULT CreateResourceForGLTexture(void* pArg);
    /* 39 */ virtual QVRESULT DestroyResourceForGLTexture(void* pArg);
    /* 40 */ virtual QVRESULT AquireObject(void* pArg);
    /* 41 */ virtual QVRESULT ReleaseObject(void* pArg);
    /* 42 */ virtual QVRESULT GetResourceInfo(VOG_GET_RESOURCE_INFO* pArg);
    /* 43 */ virtual QVRESULT Q7VPPBlt(__VOG_VPP_BLT_ARG* pArg);
    /* 44 */ virtual QVRESULT Q7VPPDenoiseBlt(__VOG_VPP_BLT_ARG* pArg);
    /* 45 */ virtual QVRESULT Q7DumpVideoResource(__VOG_VIDEO_DUMP_ARG* pArg);
    /* 46 */ virtual QVRESULT Q7GetVPPFdIndex(void* pArg, uint32_t* pIndex);
    /* 47 */ virtual QVRESULT Q7WaitAllocFence(__VOG_VIDEO_SYNC_ARG* pArg);
    /* 48 */ virtual QVRESULT PostPresent(VOG_POST_PRESENT_ARG* pArg);
    /* 49 */ virtual QVRESULT SetSecurityMode(bool enable);
    /* 50 */ virtual QVRESULT ReleaseBitsAllocation(void* hDecode, bool keepMapped);
    /* 51 */ virtual QVRESULT GetBitsAllocation(__VOG_VIDEO_GET_BITS_ALLOC_ARG* pArg);
    /* 52 */ virtual QVRESULT DumpRefSurface(void* hDecode, void* pArg, int32_t index);
    /* 53 */ virtual QVRESULT Q7VideoForceDvfsIndex(uint32_t index);
    /* 54 */ virtual QVRESULT CreateRMResourceWithAlloc(__VOG_CREATE_RM_RESOURCE* pArg);
    /* 55 */ virtual QVRESULT GetEncBitsLength(void* hDecode, void* pArg, int32_t a, int32_t b,
                                              int32_t c, int32_t* pLength);
    /* 56 */ virtual QVRESULT SetSurfaceIndex(D3D9DRV_RESOURCE* pResource, uint32_t subResource,
                                             uint32_t index);
    /* 57 */ virtual uint32_t GetHWInfo();
    /* 58 */ virtual QVRESULT SetDisplayMode(D3DDRVARG_SETDISPLAYMODE* pArg);
    /* 59 */ virtual QVRESULT Flush();
    /* 60 */ virtual __SvcAllocation* GetHWContextAllocation();

    // ---- Not in the interface ----
    // Creation: the server, the hardware context, the initial chip state and
    // the 3D-blit template. 0 or the first failing step's code; nothing is
    // undone (slot 32 releases what was made).
    QVRESULT Create(const D3D9DRVARG_CREATECHIPDEVICE* pArg);
    QVRESULT InitHardwareContext();
    // Places the view table and blocks of a render target at *ppCursor.
    QVRESULT CreateResourceViews(D3D9DRV_RESOURCE* pRecord, uint8_t** ppCursor);

    void* Service() const { return m_hService; }
    TIV2Server_krv* Server() const { return m_pServer; }
    uint32_t EngineCount() const { return m_EngineCount; }
    const MM_ALLOCATION_KRV& HWContext() const { return m_HWContext; }

    // The codec engine's microcode image, read the first time it is asked
    // for (one error line naming the path and the reason when there is none);
    // null without a usable image. Released with the device (slot 32).
    const VPM_VCP_IMAGE* CodecImage();
    bool DecodingAvailable() { return CodecImage() != nullptr; }
    void ReleaseCodecImage();

    // The server that follows the device part in its block. Tests that build
    // their server apart point the device at it.
    void SetServer(TIV2Server_krv* pServer) { m_pServer = pServer; }

private:
    friend class ChipDevice;
    // The device part; zeroed by ChipDevice before the interface is installed.
    void* m_hService;
    TIV2Server_krv* m_pServer;
    MM_ALLOCATION_KRV m_HWContext;
    uint32_t m_EngineCount;
    VPM_VCP_IMAGE* m_pCodecImage;   // OS memory once read
    uint32_t m_CodecImageRead;      // 1 once the read was tried
};

// The size of the device part of the block (the server follows it).
uint64_t tiv2DevicePartSize();

// Helpers of the resource slots (exported; nothing in the system calls
// bSrcDstOverlap): 1 when the rectangles overlap or touch.
struct tagRECT {
    int32_t left, top, right, bottom;
};
extern "C" uint32_t bSrcDstOverlap(const tagRECT* a, const tagRECT* b);
