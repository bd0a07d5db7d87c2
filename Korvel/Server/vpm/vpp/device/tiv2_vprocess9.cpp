// The video process device's life: creation by device GUID with its mode,
// the internal set-up, the render target, release, and the DXVA trace file.
#include "tiv2_vprocess9.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "Korvel/Server/vpm/video/tiv2_decode_codecs.h"
#include "os_file.h"
#include "os_mem.h"
#include "rm_create.h"
#include "tiv2_server.h"
#include "vpm9_kickoff.h"
#include "tiv2_vprocess9_util.h"
#include "vat_lowmem.h"
#include "vpm9_tiled.h"
#include "vpp_log.h"

// The published DXVA2 video processors, and the system's own devices.
const VPM9_GUID DXVADDI_VideoProcProgressiveDevice = {
    0x5A54A0C9u, 0xC7EC, 0x4BD9, {0x8E, 0xDE, 0xF3, 0xC7, 0x5D, 0xC4, 0x39, 0x3B}};
const VPM9_GUID DXVADDI_VideoProcBobDevice = {
    0x335AA36Eu, 0x7884, 0x43A4, {0x9C, 0x91, 0x7F, 0x87, 0xFA, 0xF3, 0xE3, 0x7E}};
const VPM9_GUID QV_DeinterlaceMedianDevice = {
    0x1FF5BED0u, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
const VPM9_GUID QV_VideoAutoTestDevice = {
    0x1FF5BED1u, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};
const VPM9_GUID DXVADDI_VideoProcQ7EncodeDevice = {
    0x1FF5BED2u, 0xA0C7, 0x11D3, {0xB9, 0x84, 0x00, 0xC0, 0x4F, 0x2E, 0x73, 0xC5}};

uint32_t IsRGBFmt(Hw_Surf_Format f)
{
    return f == 24 || f == 28 || f == 80 || f == 81 || f == 82 || f == 87 || f == 88 ? 1u : 0u;
}

uint32_t CalcNewWidth(uint32_t a, uint32_t b)
{
    const uint32_t m = a < b ? a : b;
    // Adding 15 and clearing the low four bits rounds up: for 100 and 130, m is 100, the sum 115
    // and the result 112. A multiple of 16 stays as it is, so 96 gives 96 and 0 gives 0.
    return (m + 15u) & ~15u;
}

void vprocTrace(const TIV2Server_krv* server, const char* format, ...)
{
    // Tested before any formatting, so a switched-off trace costs one check and leaves the
    // arguments untouched.
    if (!vprocTraceOn(server)) return;
    char line[256];
    va_list args;
    va_start(args, format);
    // Writes at most 255 characters and a terminator. A longer message loses its tail, including
    // the closing line break, but cannot run past the buffer.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The file is opened for appending and closed again on each call, so no handle needs an owner.
    // If it cannot be opened, the message is dropped without a result to the caller.
    OS_FILE* f = osOpenFile(VPROC_TRACE_FILE, OS_FILE_APPEND, 0);
    if (!f) return;
    osWriteFile(f, 0, 0, line);
    osCloseFile(f);
}

namespace {

constexpr uint32_t kChipTrb1 = 22;
constexpr uint32_t kRegBytesTrb1 = 252;
constexpr uint32_t kRegBytesTrb2 = 1048;

struct ModeRow {
    const VPM9_GUID* guid;
    uint32_t mode;
    const char* line;
};
// Create walks this table for the GUID and takes both the mode and the trace text from the row it
// finds. The encode row is accepted like the others and gives mode 5, although its text says
// UNKNOWN.
const ModeRow kModes[] = {
    {&DXVADDI_VideoProcProgressiveDevice, VPROC_MODE_PROGRESSIVE, "  VIDEOPROCESS_PROGRESSIVE \r\n"},
    {&DXVADDI_VideoProcBobDevice, VPROC_MODE_BOB, "  VIDEOPROCESS_BOB \r\n"},
    {&QV_DeinterlaceMedianDevice, VPROC_MODE_MEDIAN, "  VIDEOPROCESS_MEDIAN \r\n"},
    {&QV_VideoAutoTestDevice, VPROC_MODE_AUTOTEST, "  VIDEOPROCESS_AUTOTEST \r\n"},
    {&DXVADDI_VideoProcQ7EncodeDevice, VPROC_MODE_ENCODE, "  VIDEOPROCESS_UNKNOWN \r\n"},
};

bool Alloc(uint32_t bytes, void** out)
{
    void* block = nullptr;
    // *out is written on success alone. A field that was zeroed before the call therefore stays
    // null after a failure, and FreeBlock can still be run on it in Destroy.
    if (osAllocMem(bytes, TAG_DQ79, &block) != 0 || !block) return false;
    std::memset(block, 0, bytes);
    *out = block;
    return true;
}

void FreeBlock(void** p)
{
    if (*p) osFreeMem(*p);
    *p = nullptr;
}

// Destroys a bare resource block; its destruction's result, 0 for null.
QVRESULT DropSurface(TIV2Server_krv* server, RM_RESOURCE_KRV** p)
{
    QVRESULT rc = QV_OK;
    if (*p) {
        rc = rmDestroyResource_krv(server, *p);
        // The block is freed and the pointer cleared whatever the destruction returned, so a
        // failed destruction cannot be tried again. The caller learns of it through rc alone.
        osFreeMem(*p);
        *p = nullptr;
    }
    return rc;
}

// The auto-test channel takes addresses from its caller: it is offered only
// while the environment asks for it when the device is made.
bool AutoTestSwitchedOn()
{
    const char* v = std::getenv("VOG_VPP_AUTOTEST");
    return v && std::strcmp(v, "true") == 0;
}

}  // namespace

IVideoProcessDevice* IVideoProcessDevice::createInstance()
{
    void* block = nullptr;
    if (osAllocMem(sizeof(TIV2VideoProcess9_krv), TAG_DQ79, &block) != 0 || !block) return nullptr;
    std::memset(block, 0, sizeof(TIV2VideoProcess9_krv));
    // The object is built inside memory from osAllocMem, so it must not be deleted. Release is the
    // counterpart: it runs the destructor by hand and gives the block back with osFreeMem.
    return new (block) TIV2VideoProcess9_krv;
}

QVRESULT TIV2VideoProcess9_krv::Release()
{
    // Nothing the device holds is released here. Destroy has to run first, as
    // vpm9_DestroyDummyVideoProcessDevice_krv does, and the object must not be touched after this
    // call.
    this->~TIV2VideoProcess9_krv();
    osFreeMem(this);
    return QV_OK;
}

QVRESULT TIV2VideoProcess9_krv::Create(TIV2Server_krv* server, _D3DDDIARG_CREATEVIDEOPROCESSDEVICE* arg)
{
    if (!server || !arg || !arg->pVideoProcGuid) {
        PrintLog(VPP_LOG_ERR "VideoProcessDevice::Create: no server, record or GUID.\n");
        if (arg) arg->hVideoProcess = nullptr;
        return VPROC_E_BADARG;
    }
    // The size is handed to CreateInternal through these two fields, so they must be set before
    // the call; it saves them before it zeroes the object.
    m_Width = arg->VideoDesc.SampleWidth;
    m_Height = arg->VideoDesc.SampleHeight;
    // A failing result does not end the method. With a known GUID the mode and the handle are
    // still set and rc is returned last, so a caller must judge by the code and not by a non-null
    // handle.
    const QVRESULT rc = CreateInternal(server);
    vprocTrace(server, "****** VideoProcessDevice::Creating... ****** \r\n");
    const ModeRow* row = nullptr;
    for (const ModeRow& m : kModes)
        if (vpm9GuidEqual(*arg->pVideoProcGuid, *m.guid)) {
            row = &m;
            break;
        }
    // Clearing the row sends a switched-off auto-test request down the same path as an unknown
    // GUID: null handle, VPROC_E_BADARG and a second log line.
    if (row && row->mode == VPROC_MODE_AUTOTEST && !AutoTestSwitchedOn()) {
        PrintLog(VPP_LOG_ERR "VideoProcessDevice::Create: the auto-test device is off (VOG_VPP_AUTOTEST).\n");
        row = nullptr;
    }
    if (!row) {
        // The caller frees the object: the handle is cleared here, the
        // object released by slot 19 after everything it holds.
        PrintLog(VPP_LOG_ERR "VideoProcessDevice::Create: unknown device GUID.\n");
        arg->hVideoProcess = nullptr;
        return VPROC_E_BADARG;
    }
    // Has to follow CreateInternal, whose zeroing covers m_Mode as well.
    m_Mode = row->mode;
    vprocTrace(server, "****** VideoProcessDevice::Created successfully ****** \r\n");
    vprocTrace(server, "  RT D3DDDIFORMAT = 0x%x, ", arg->RenderTargetFormat);
    vprocTrace(server, "%s", row->line);
    arg->hVideoProcess = this;
    return rc;
}

QVRESULT TIV2VideoProcess9_krv::CreateInternal(TIV2Server_krv* server)
{
    const uint32_t width = m_Width, height = m_Height;
    // Zeroing starts at the first field, so the virtual table pointer before it survives. Every
    // field set earlier is lost, and Destroy depends on the nulls this leaves in whatever set-up
    // did not reach.
    std::memset(static_cast<void*>(&m_TestFlag), 0,
                sizeof *this - ((char*)&m_TestFlag - (char*)this));
    m_pServer = server;
    m_Pool.InitResourcePool(server, width, height);
    // The pool has been given the size as asked, while the memory manager gets the rounded one:
    // 1920 x 1080 becomes 1920 x 1088, and 640 x 480 is unchanged.
    m_Width = (width + 15u) & ~15u;
    m_Height = (height + 15u) & ~15u;
    m_MemMan.Create(server, m_Width, m_Height, 10);
    const bool trb1 = server->pHWInfo && server->pHWInfo->ChipId == kChipTrb1;
    // The chain stops at the first failure. Blocks already made stay in their fields and are freed
    // by Destroy, not here. Without hardware information the larger TRB2 image is used.
    if (!Alloc(trb1 ? kRegBytesTrb1 : kRegBytesTrb2, &m_pRegImage) ||
        !Alloc(sizeof(uint32_t), reinterpret_cast<void**>(&m_pCmdWord)) ||
        !Alloc(sizeof(_VPP_Kickoff_Param), reinterpret_cast<void**>(&m_pKickoff))) {
        PrintLog(VPP_LOG_ERR "VideoProcessDevice::CreateInternal: out of memory.\n");
        return QV_E_OUTOFMEMORY;
    }
    QVRESULT rc = m_MemMan.CreateAllocation(&WorkAlloc, VPROC_QUERY_BYTES, 2);
    if (rc < 0) return rc;
    void* cpu = nullptr;
    m_MemMan.GetAllocationBuffer(&WorkAlloc, &cpu, 0, 0);
    // If the buffer cannot be mapped, the clearing is skipped and set-up goes on.
    if (cpu) {
        std::memset(cpu, 0, VPROC_QUERY_BYTES);
        m_MemMan.ReleaseAllocationBuffer(&WorkAlloc);
    }
    if ((rc = m_MemMan.CreateAllocation(&SigAlloc, VPROC_SIG_BYTES, 4)) < 0) return rc;
    if ((rc = m_MemMan.CreateAllocation(&QueryAlloc, VPROC_QUERY_BYTES, 2)) < 0) return rc;
    return m_MemMan.CreateAllocation(&HdrAlloc, VPROC_HDR_BYTES, 2);
}

QVRESULT TIV2VideoProcess9_krv::SetRenderTarget(const _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET* arg)
{
    if (!arg || !arg->hRenderTarget) {
        PrintLog(VPP_LOG_ERR "VideoProcessDevice::SetRenderTarget: no render target.\n");
        return VPROC_E_BADARG;
    }
    D3D9DRV_RESOURCE* rt = arg->hRenderTarget;
    RM_RESOURCE_KRV* r = &rt->Resource;
    // A line is written when the target or sub-resource differs from the last one recorded, so
    // setting the same target for many frames gives one line instead of one per frame.
    if (vprocTraceOn(m_pServer) && (rt != m_pLastTracedRT || arg->SubResourceIndex != m_LastTracedSubRes))
        vprocTrace(m_pServer,
                   "                        VideoProc SetRT: 0x%08lx[%d], D3DDDIFormat=0x%08x, "
                   "Width=%d, Height=%d\r\n",
                   (unsigned long)(uintptr_t)rt, (int)arg->SubResourceIndex, rt->ApiFormat, (int)r->Width, (int)r->Height);
    m_pLastTracedRT = rt;
    m_LastTracedSubRes = arg->SubResourceIndex;
    // A borrowed pointer into the caller's resource: Destroy does not release it, so the resource
    // must outlive its use as the target.
    m_pRenderTarget = r;
    m_RenderTargetSubRes = arg->SubResourceIndex;
    rmFlagSet(r->Flags, DEV_RMF_PROCESS_RT);
    if (RM_VIDEOSTATE_KRV* s = vpmiVideoState(r, arg->SubResourceIndex))
        s->DecodeStatus &= ~VPROC_DS_RT_CLEAR;
    return QV_OK;
}

QVRESULT TIV2VideoProcess9_krv::BeginFrame() { return QV_OK; }
QVRESULT TIV2VideoProcess9_krv::EndFrame() { return QV_OK; }

QVRESULT TIV2VideoProcess9_krv::Free()
{
    VPM9_VPP_SUBSTREAM_MAN_KRV& m = m_SubStream;
    QVRESULT rc = QV_OK;
    for (RM_RESOURCE_KRV*& d : m.pDst)
        if (d) rc = DropSurface(m_pServer, &d);
    for (void** b : {&m.pUserBuf, &m.pWorkBuf, &m.pDstBuf}) {
        vatLowFree(*b);
        *b = nullptr;
    }
    for (uint32_t i = 0; i < VPP_AUTOTEST_STREAMS; ++i) {
        // Surfaces the harness made (state bit 1), never a bound one: the
        // caller's flags do not decide what is destroyed.
        const bool made = (m.StreamState[i] & 2u) != 0;
        if (made && (m.StreamState[i] & 1u)) {
            for (RM_RESOURCE_KRV** s : {&m.pStreamRes[i], &m.pStreamRes2[i]})
                if (*s) rc = DropSurface(m_pServer, s);
            m.StreamState[i] &= (uint8_t)~1u;
        }
        vatLowFree(m.pStreamBuf[i]);
        vatLowFree(m.pStreamBuf2[i]);
    }
    // Must come after the releases above, since it wipes the pointers they need. It also forgets
    // bound stream surfaces without destroying them and empties the stream list.
    std::memset(&m, 0, sizeof m);
    m_AutoTestReady = 0;
    return rc;
}

QVRESULT TIV2VideoProcess9_krv::Destroy()
{
    vprocTrace(m_pServer, "****** VideoProcessDevice::Destroy ****** \r\n");
    ReleaseEncoder();  // a client that never sent the destroy operation
    // A mapping the application may still hold is ended before its allocation is destroyed.
    if (m_ReadBackMapped) m_MemMan.ReleaseAllocationBuffer(&ReadBackAlloc);
    m_ReadBackMapped = 0;
    m_MemMan.DestroyAllocation(&ReadBackAlloc);
    for (MM_ALLOCATION_KRV* a : {&QueryAlloc, &WorkAlloc, &SigAlloc, &HdrAlloc})
        m_MemMan.DestroyAllocation(a);
    FreeBlock(&m_pEmptyVector);
    QVRESULT rc = QV_OK;
    for (RM_RESOURCE_KRV** s : {&m_pPastResource, &m_pNextResource, &m_pThirdResource})
        if (*s) rc = DropSurface(m_pServer, s);
    FreeBlock(&m_pRegImage);
    FreeBlock(reinterpret_cast<void**>(&m_pCmdWord));
    FreeBlock(reinterpret_cast<void**>(&m_pKickoff));
    m_MemMan.DestroyAllocation(&QueryDumpAlloc);
    for (uint32_t k = 0; k < VPROC_DI_LAYERS; ++k) {
        m_MemMan.DestroyAllocation(&DimtdAlloc[k]);
        m_MemMan.DestroyAllocation(&YSumAlloc[k]);
    }
    m_Pool.Destroy();
    // The manager goes after every allocation that is destroyed through it. Free can follow,
    // because it works with the server and the low-memory buffers and not with the manager.
    m_MemMan.Destroy();
    const QVRESULT freed = Free();
    // The result is that of the last history surface dropped, replaced by that of Free when Free
    // fails. Earlier failures are not kept.
    if (freed != QV_OK) rc = freed;
    if (m_DIContextCreated && m_DIContextHandle) {
        vpmi9_DestroyVppDiContext(m_pServer, m_DIContextHandle);
        m_DIContextHandle = 0;
    }
    return rc;
}

QVRESULT TIV2VideoProcess9_krv::CreateDIMTDResource(int layer)
{
    if (layer < 0 || layer >= (int)VPROC_DI_LAYERS) {
        PrintLog(VPP_LOG_ERR "CreateDIMTDResource: layer %d out of range.\n", layer);
        return VPROC_E_BADARG;
    }
    MM_ALLOCATION_KRV* a = &DimtdAlloc[layer];
    // An existing allocation is kept with its contents, so calling this for each frame does not
    // lose the layer's motion history.
    if (a->hAllocation) return QV_OK;
    return m_MemMan.CreateAllocation(a, VPROC_DIMTD_BYTES, 2);
}

extern "C" QVRESULT vpm9_DestroyDummyVideoProcessDevice_krv(RM_RESOURCE_KRV* resource)
{
    RM_ACCESSRECORD_KRV* rec0 = resource ? resource->pAccessRecords : nullptr;
    if (!rec0 || !rec0->pDummyVideoProcess) return QV_OK;
    auto* device = static_cast<TIV2VideoProcess9_krv*>(rec0->pDummyVideoProcess);
    // Read before Release frees the device, because the server's own pointer to it still has to be
    // compared and cleared below.
    TIV2Server_krv* server = device->m_pServer;
    device->Destroy();
    device->Release();
    rec0->pDummyVideoProcess = nullptr;
    if (server && server->pDummyVideoProcess == device) server->pDummyVideoProcess = nullptr;
    return QV_OK;
}

extern "C" QVRESULT vpm9_DeleteVideoInfo_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource)
{
    RM_ACCESSRECORD_KRV* rec0 = resource ? resource->pAccessRecords : nullptr;
    if (!rec0) return QV_OK;
    vpm9_DestroyDummyVideoProcessDevice_krv(resource);
    // The companion is dropped for decode render targets alone. DropSurface clears the pointer in
    // the record, so a second call finds nothing left to destroy.
    if (rmFlagTest(resource->Flags, DEV_RMF_DECODE_RT) && rec0->pTempResource)
        DropSurface(server, &rec0->pTempResource);
    return QV_OK;
}
