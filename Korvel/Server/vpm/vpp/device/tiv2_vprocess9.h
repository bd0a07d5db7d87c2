// The video process device: the object through which the chip device runs
// processing that keeps state across frames (deinterlacing with reference
// frames, two-frame output, blending, the DXVA-style process blit with
// sub-streams, encoding and the auto-test channel). The front end makes one
// per device (bob, 640x480) and names it in every VPP request that needs it.
// The object takes no lock: callers hold the device's driver mutex.
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"
#include "Korvel/Server/rm_resource.h"
#include "Korvel/Server/tiv2_types.h"
#include "Korvel/Server/vpm/video/tiv2_decode_device.h"
#include "osdef.h"
#include "tiv2_device9_args.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_autotest_records.h"
#include "vpm9_blt_arg.h"
#include "vpm9_memman.h"
#include "vpm9_resource.h"

struct TIV2Server_krv;
struct _VPP_Kickoff_Param;
class IVideoProcessDevice;

// ---- Process-device GUIDs (compared by their values) ----
extern const VPM9_GUID DXVADDI_VideoProcProgressiveDevice;
extern const VPM9_GUID DXVADDI_VideoProcBobDevice;
extern const VPM9_GUID QV_DeinterlaceMedianDevice;
extern const VPM9_GUID QV_VideoAutoTestDevice;
extern const VPM9_GUID DXVADDI_VideoProcQ7EncodeDevice;

// Processing modes, by device GUID.
#define VPROC_MODE_PROGRESSIVE 1u
#define VPROC_MODE_BOB         2u
#define VPROC_MODE_MEDIAN      3u
#define VPROC_MODE_AUTOTEST    4u
#define VPROC_MODE_ENCODE      5u

// ---- DDI records of the process slots ----
struct _D3DDDIARG_CREATEVIDEOPROCESSDEVICE {
    const VPM9_GUID* pVideoProcGuid;
    DXVADDI_VIDEODESC VideoDesc;      // sample width, height, format
    uint32_t RenderTargetFormat;      // for the trace only
    uint32_t MaxSubStreams;
    IVideoProcessDevice* hVideoProcess;  // out
};

struct _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET {
    IVideoProcessDevice* hVideoProcess;
    D3D9DRV_RESOURCE* hRenderTarget;
    uint32_t SubResourceIndex;
};

struct _D3DDDIARG_VIDEOPROCESSENDFRAME {
    IVideoProcessDevice* hVideoProcess;
    void** pHandleComplete;
};

// A fixed-point value: 16-bit unsigned fraction (low half of the word),
// 16-bit signed integer part (high half).
typedef int32_t DXVADDI_FIXED32;
inline float vprocFixedToFloat(DXVADDI_FIXED32 v)
{
    return (float)(int16_t)((uint32_t)v >> 16) + (float)((uint32_t)v & 0xFFFFu) / 65535.0f;
}

// Extended-format word: sample layout bits 0-7, nominal range 12-14,
// transfer matrix 15-17.
#define DXVADDI_EXT_LAYOUT(w)  ((w) & 0xFFu)
#define DXVADDI_EXT_RANGE(w)   (((w) >> 12) & 7u)
#define DXVADDI_EXT_MATRIX(w)  (((w) >> 15) & 7u)

struct DXVADDI_AYUVSAMPLE16 {
    uint16_t Cr;
    uint16_t Cb;
    uint16_t Y;
    uint16_t Alpha;
};

struct DXVADDI_PROCAMPVALUES {
    DXVADDI_FIXED32 Brightness;
    DXVADDI_FIXED32 Contrast;
    DXVADDI_FIXED32 Hue;
    DXVADDI_FIXED32 Saturation;
};

struct DXVADDI_FILTERVALUES {
    DXVADDI_FIXED32 Level;
    DXVADDI_FIXED32 Threshold;
    DXVADDI_FIXED32 Radius;
};

struct DXVADDI_VIDEOSAMPLE {
    int64_t Start;
    int64_t End;
    uint32_t SampleFormat;            // extended format; layout in the low 8 bits
    D3D9DRV_RESOURCE* SrcResource;
    uint32_t SrcSubResourceIndex;
    TIV2_RECT SrcRect;
    TIV2_RECT DstRect;
    uint32_t Pal[16];
    DXVADDI_FIXED32 PlanarAlpha;      // 0: none
};

struct _D3DDDIARG_VIDEOPROCESSBLT {
    int64_t TargetFrame;
    IVideoProcessDevice* hVideoProcess;
    TIV2_RECT TargetRect;
    uint32_t ConstrictionWidth;
    uint32_t ConstrictionHeight;
    uint32_t StreamingFlags;
    DXVADDI_AYUVSAMPLE16 BackgroundColor;
    uint32_t DestFormat;              // extended format
    uint32_t DestFlags;
    DXVADDI_PROCAMPVALUES ProcAmpValues;
    DXVADDI_FIXED32 Alpha;
    DXVADDI_FILTERVALUES NoiseFilterLuma;
    DXVADDI_FILTERVALUES NoiseFilterChroma;
    DXVADDI_FILTERVALUES DetailFilterLuma;
    DXVADDI_FILTERVALUES DetailFilterChroma;
    const DXVADDI_VIDEOSAMPLE* pSrcSurfaces;
    uint32_t NumSrcSurfaces;
};

// The blit request of the process device: a plain request followed by the
// deinterlace fields.
struct VPM9_DECODERTPROCESSBLT_ARG_KRV {
    VPM9_BLT_ARG_KRV Blt;
    RM_RESOURCE_KRV* pDst2Resource;   // second output frame, or null
    uint32_t Dst2SubResIdx;
    uint32_t DIFlags;                 // bits 0-15: deinterlacing; bit 0 the field order
    uint32_t b2FrameMode;
    uint32_t Reserved;
    uint32_t bDenoise;                // TRB1
};

// 1 for the RGB formats 24, 28, 80, 81, 82, 87 and 88.
uint32_t IsRGBFmt(Hw_Surf_Format format);
// min(a, b) rounded up to a multiple of 16.
uint32_t CalcNewWidth(uint32_t a, uint32_t b);

// ---- The interface, in slot order ----
class IVideoProcessDevice {
public:
    /* 0 */ virtual QVRESULT Release() = 0;
    /* 1 */ virtual QVRESULT Create(TIV2Server_krv* server, _D3DDDIARG_CREATEVIDEOPROCESSDEVICE* arg) = 0;
    /* 2 */ virtual QVRESULT Destroy() = 0;
    /* 3 */ virtual QVRESULT SetRenderTarget(const _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET* arg) = 0;
    /* 4 */ virtual QVRESULT BeginFrame() = 0;
    /* 5 */ virtual QVRESULT EndFrame() = 0;
    /* 6 */ virtual QVRESULT VideoProcessBlt(const _D3DDDIARG_VIDEOPROCESSBLT* arg) = 0;

    // The device in OS memory with its interface installed and nothing else
    // set (Create sets the rest); null when out of memory.
    static IVideoProcessDevice* createInstance();

protected:
    ~IVideoProcessDevice() = default;
};

#define VPROC_SLOTS 20u
#define VPROC_DI_LAYERS 4u
#define VPROC_QUERY_BYTES 1024u
#define VPROC_SIG_BYTES 4800u
#define VPROC_HDR_BYTES 4096u
#define VPROC_DIMTD_BYTES 0x60000u
#define VPROC_YSUM_BYTES 1024u
#define VPROC_QUERYDUMP_BYTES 672u

struct VPP_ISPVECTOR_tag_TRB1;
struct VPP_ISPVECTOR_tag_TRB2;
struct VPP_REGPOOL_tag;

class TIV2VideoProcess9_krv final : public IVideoProcessDevice {
public:
    QVRESULT Release() override;
    QVRESULT Create(TIV2Server_krv* server, _D3DDDIARG_CREATEVIDEOPROCESSDEVICE* arg) override;
    QVRESULT Destroy() override;
    QVRESULT SetRenderTarget(const _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET* arg) override;
    QVRESULT BeginFrame() override;
    QVRESULT EndFrame() override;
    // The DXVA-style blit: TRB1 for chip 22, TRB2 otherwise.
    QVRESULT VideoProcessBlt(const _D3DDDIARG_VIDEOPROCESSBLT* arg) override;

    // Zeroes the object but for its interface and size, then makes the pool,
    // the memory manager, the register image, the command word block, the
    // kick-off record and the four buffers. 0 or the first failing code.
    QVRESULT CreateInternal(TIV2Server_krv* server);
    // Releases the auto-test harness's surfaces and buffers (the substream
    // manager): both destinations, the stream surfaces the harness made
    // (not bound ones) and every user buffer; the manager ends cleared. The
    // last rmDestroyResource_krv result, or 0.
    QVRESULT Free();

    // The process blits of the front end's VPP requests (slot 43).
    QVRESULT VideoProcessBltQV(VPM9_DECODERTPROCESSBLT_ARG_KRV* arg);
    QVRESULT DecodeRTProcessBlt_TRB1(VPM9_DECODERTPROCESSBLT_ARG_KRV* arg);
    QVRESULT DecodeRTProcessBlt_TRB2(VPM9_DECODERTPROCESSBLT_ARG_KRV* arg);
    QVRESULT VideoProcessBlt_TRB1(const _D3DDDIARG_VIDEOPROCESSBLT* arg);
    QVRESULT VideoProcessBlt_TRB2(const _D3DDDIARG_VIDEOPROCESSBLT* arg);
    QVRESULT SWProcessBlt(VPM9_DECODERTPROCESSBLT_ARG_KRV* arg);

    // One deinterlace blit of a filled blit information (with its work
    // record), on the device's persistent image and kick-off record.
    QVRESULT DeInterlaceBlt_TRB2(void* info);
    QVRESULT DeInterlaceBlt_TRB1(void* info);

    // Fills around the video and the TRB1 3D blend.
    QVRESULT FastTargetColorFill(RM_RESOURCE_KRV* target, uint32_t sub, const TIV2_RECT* video,
                                 const TIV2_RECT* area, uint32_t color);
    QVRESULT VPPFastTargetColorFill(RM_RESOURCE_KRV* target, uint32_t sub, const TIV2_RECT* video,
                                    const TIV2_RECT* area, uint32_t color);
    QVRESULT vpm_3DBlend_krv(TIV2Server_krv* server, VPM9_BLT_ARG_KRV* arg, uint32_t constAlpha,
                             float alpha);

    // The motion-history allocation of a DI layer (0-3), made on first use.
    QVRESULT CreateDIMTDResource(int layer);
    // The current test script's name (at most 128 bytes with the
    // terminator); 0 when the option exists, 1 when not.
    uint32_t GetScriptName(char* name);

    // Encoding and the auto-test channel through the process blit.
    QVRESULT StartEncode(const _D3DDDIARG_VIDEOPROCESSBLT* arg);
    // Its operations: 1 or 6 create, 3 destroy, 4 output, others encode.
    QVRESULT CreateEncoder(bool h264, uint32_t width, uint32_t height);
    QVRESULT EncodeFrame(const DXVADDI_VIDEOSAMPLE* samples, uint32_t count, RM_RESOURCE_KRV* rt,
                         uint32_t sub, uint32_t width, uint32_t height);
    // Releases the encoder and its reconstruction surface (also at Destroy).
    void ReleaseEncoder();

    // ---- The auto-test channel (mode 4) ----
    // The blit's first sample carries the address of a test command (start
    // time) inside a 20 x 20 source rectangle; the command runs a decoder
    // test hook or one step of a VPP test. Its result, 0x80000003 for a
    // blit that carries no command.
    QVRESULT VideoAutoTestBlt(const _D3DDDIARG_VIDEOPROCESSBLT* arg);
    // The vector-driven post-process blits of sub-command 3.
    QVRESULT VPT_PostProcessBlt_TRB2(const _D3DDDIARG_VIDEOPROCESSBLT* arg);
    QVRESULT VPT_PostProcessBlt_TRB1(const _D3DDDIARG_VIDEOPROCESSBLT* arg);
    // A raw VPP copy of a rectangle (TRB1): when both surfaces are tiled,
    // through byte views whose factors the destination's pixel size sets.
    // 0, 0x80000002 without memory, 0x80000008 for a 1-byte copy whose
    // rectangle does not start at 0 and end on multiples of 256.
    QVRESULT VPPSimpleFastBlt(TIV2_RECT src, TIV2_RECT dst, RM_RESOURCE_KRV* source,
                              RM_RESOURCE_KRV* destination);
    // The post-process test blits: every described stream through the
    // production deinterlacer, the plain VPP blit or (TRB1) the tiled copy.
    // 0, 0x80000002 without memory, 0x80000008 for a stream without its
    // surface or before set-up; the production results are not examined.
    QVRESULT VPT_PPTestBlt_TRB2(const _D3DDDIARG_VIDEOPROCESSBLT* arg);
    QVRESULT VPT_PPTestBlt_TRB1(const _D3DDDIARG_VIDEOPROCESSBLT* arg);
    QVRESULT VPT_DecodeRTProcessBltTest(const _D3DDDIARG_VIDEOPROCESSBLT* arg);
    // The layer's Y-sum allocation, re-made at the layer's first frame.
    QVRESULT CreateYSumResource(int layer);
    QVRESULT CreateQueryDumpResource();
    // Copies between user memory and allocations (direct, or through a
    // staging allocation and the copy engine with VideoSigMode bit 7).
    QVRESULT Videomemcpy(MM_ALLOCATION_KRV* dst, unsigned char* src, unsigned int size);
    QVRESULT Videomemcpy(MM_ALLOCATION_KRV* dst, MM_ALLOCATION_KRV* src, unsigned int size);
    QVRESULT Videomemcpy(unsigned char* dst, MM_ALLOCATION_KRV* src, unsigned int size);
    // Hands a copy of the allocation's first size bytes to the kernel
    // driver's CTE comparison when it has CTE dumps on; 0.
    QVRESULT VideoCTECompare(MM_ALLOCATION_KRV* alloc, unsigned int size);

    // ---- Fields, in order ----
    uint32_t m_TestFlag;
    uint32_t m_Width;                 // rounded up to 16 by CreateInternal
    uint32_t m_Height;
    TIV2Server_krv* m_pServer;
    // The auto-test harness's surfaces and buffers (released by Free).
    VPM9_VPP_SUBSTREAM_MAN_KRV m_SubStream;
    MM_ALLOCATION_KRV HdrAlloc;       // 4,096 bytes, pool 2: the TRB2 HDR work buffer
    uint32_t m_Mode;
    RM_RESOURCE_KRV* m_pRenderTarget;
    uint32_t m_RenderTargetSubRes;
    D3D9DRV_RESOURCE* m_pLastTracedRT;
    uint32_t m_LastTracedSubRes;
    TIV2VideoProcResourcePool_krv m_Pool;
    VPM9_MemMan_vsq m_MemMan;
    MM_ALLOCATION_KRV QueryAlloc;     // first status buffer (1,024 bytes, pool 2)
    MM_ALLOCATION_KRV WorkAlloc;      // second, zero-filled; receives the DI fences
    MM_ALLOCATION_KRV SigAlloc;       // 4,800 bytes, pool 4: the test harness's
    MM_ALLOCATION_KRV QueryDumpAlloc; // made by the test harness on demand
    MM_ALLOCATION_KRV DimtdAlloc[VPROC_DI_LAYERS];  // motion history, per DI layer
    MM_ALLOCATION_KRV YSumAlloc[VPROC_DI_LAYERS];
    // Deinterlace history.
    RM_RESOURCE_KRV* m_pPastResource;
    RM_RESOURCE_KRV* m_pNextResource;
    RM_RESOURCE_KRV* m_pThirdResource;
    uint32_t m_PastSubRes;
    uint32_t m_NextSubRes;
    uint32_t m_DIFrameCount;          // frames deinterlaced since the last restart
    uint32_t m_FrameCounterA;         // B at the last deinterlace
    uint32_t m_FrameCounterB;         // frames seen
    uint32_t m_DIContextCreated;
    uint32_t m_NextFdIndex;
    uint32_t m_FdIndex;
    uint32_t m_LastFieldOrder;
    uint32_t m_DIContextHandle;
    // Encode state.
    void* m_pEncodeDevice;
    RM_RESOURCE_KRV* m_pReconSurface;
    uint32_t m_EncoderType;
    D3DDDIARG_DECODECOMPRESSEDBUFFERDESC m_EncodeBuffers[3];  // of the last encode
    uint32_t FrameCounter;            // DXVA-style blits; rotates pool sub-resources
    void* m_pRegImage;                // TRB1 252 bytes, TRB2 1,048 bytes
    uint32_t* m_pCmdWord;             // 4 bytes
    _VPP_Kickoff_Param* m_pKickoff;
    uint32_t VppFenceValue;           // TRB2: fence type 3 after a deinterlace blit
    // The chip device's codec-engine image, handed to an encode-mode device
    // at its creation (slot 19) for the encoders it makes; null without one.
    const VPM_VCP_IMAGE* m_pCodecImage;
    // The auto-test harness's state across its commands.
    uint32_t TestParam[4];            // sub-command 6; cleared by the next blit
    uint32_t VectorWord0;             // destination clip window, top-left
    uint32_t VectorWord1;             // bottom-right, exclusive
    uint32_t VectorCtl[4];
    VPP_ISPVECTOR_tag_TRB1* pVectorTRB1;
    VPP_ISPVECTOR_tag_TRB2* pVectorTRB2;
    VPP_REGPOOL_tag* pRegPool;
    const uint8_t* pCmTable;          // TRB2: 128 bytes of the vector block
    void* m_pEmptyVector;             // the harness's own empty vector, or null
    uint32_t PerLayer[VPROC_DI_LAYERS];
    uint32_t LastDiUsed[VPROC_DI_LAYERS];
    uint32_t LastHdrOn[VPROC_DI_LAYERS];
    uint32_t LastHdrMode[VPROC_DI_LAYERS];
    uint32_t LastDnUsed[VPROC_DI_LAYERS];
    uint8_t ResultInDst1;
    uint8_t ClearOnRelease;
    uint8_t PwmRaised;
    uint8_t m_ReadBackMapped;
    uint32_t LastStreamWidth;
    uint32_t LastStreamHeight;
    uint32_t DstBufPrepared;
    uint32_t TestTopFieldFirst;
    uint32_t m_AutoTestReady;         // set-up ran and was not torn down
    RM_RESOURCE_KRV* YV12Resource;    // nothing of this system sets it
    MM_ALLOCATION_KRV ReadBackAlloc;  // the read-back copy (sub-command 1)
};

// Kicks off the cuts of a TRB1 deinterlace job one after the other, each
// with its part of the image and its patches (the caller zeroes the record
// afterwards). 0; 0x80000008 when there is no cut (a negative value) or a
// patch is refused; a failing cut's result, the cuts after it not kicked
// off.
struct _Vpp_Global_regs_TRB1;
struct _VPP_BLT_INFO_TRB1;
typedef uint32_t _Cmd_Vpp_TRB1;
QVRESULT KickOffDriverCut_TRB1(TIV2Server_krv* server, _VPP_Kickoff_Param* rec, VPM9_MemMan_vsq* mm,
                               _Vpp_Global_regs_TRB1* regs, _Cmd_Vpp_TRB1& command, _VPP_BLT_INFO_TRB1* info);

extern "C" {

// Destroys the dummy video process device kept in the resource's first
// video information record; 0.
QVRESULT vpm9_DestroyDummyVideoProcessDevice_krv(RM_RESOURCE_KRV* resource);
// The resource's video information: the dummy device and, for a decode
// render target, the companion kept in the first record; 0.
QVRESULT vpm9_DeleteVideoInfo_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);

}  // extern "C"
