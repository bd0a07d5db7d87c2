// The auto-test channel's copies between user memory and allocations, and
// the CTE compare: directly through a CPU mapping, or, with VideoSigMode
// bit 7, through a staging allocation and the copy engine (with a type-3
// fence, internal with bit 5, else written into WorkAlloc).
#include <cstring>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_copy.h"
#include "hwm_core.h"
#include "mm_api.h"
#include "tiv2_cmdspace.h"
#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "vpm9_fence.h"
#include "vpp_log.h"

namespace {

constexpr uint32_t kCopyWords = 256;
constexpr uint32_t kSigCte = 0x1u;
constexpr uint32_t kSigInternalFence = 0x20u;
constexpr uint32_t kSigStaging = 0x80u;
constexpr uint32_t kLockFlags = 0x10u;
constexpr uint32_t kCteLockFlags = 0x11u;
constexpr uint32_t kStagingUsage = 4;
constexpr uint32_t kCteFunction = 22;
constexpr uint32_t kCteCompareBuffer = 2;

uint32_t SigMode(const TIV2Server_krv* s) { return s->RegOptions.VOGDW_VIDEO_SIG_MODE; }

// A staging allocation of size bytes (usage 4, driver id 75, no owner).
QVRESULT MakeStaging(VPM9_MemMan_vsq* mm, uint32_t size, MM_ALLOCATION_KRV* out)
{
    std::memset(out, 0, sizeof *out);
    const QVRESULT rc = mm->CreateAllocation(out, size, kStagingUsage);
    // A creation that reports success but leaves no handle becomes an error. Clearing the
    // structure beforehand makes that test meaningful.
    return rc < 0 ? rc : (out->hAllocation ? QV_OK : (QVRESULT)0x80000002u);
}

void FreeStaging(VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* a) { mm->DestroyAllocation(a); }

// Maps an allocation; null when the mapping fails.
void* Lock(TIV2Server_krv* server, MM_ALLOCATION_KRV* a, uint32_t flags, QVRESULT* rc)
{
    // The result code is set on every path, and a null return goes together with a negative code,
    // so callers can test the pointer and return the code.
    MMARG_LOCK lock;
    std::memset(&lock, 0, sizeof lock);
    lock.pAllocation = reinterpret_cast<__SvcAllocation*>(a->hAllocation);
    lock.Flags = flags;
    *rc = a->hAllocation ? mmLock(server->hCmdManager, &lock) : (QVRESULT)0x80000003u;
    if (*rc >= 0 && !lock.pCpuAddress) *rc = (QVRESULT)0x80000008u;
    return *rc >= 0 ? lock.pCpuAddress : nullptr;
}

void Unlock(TIV2Server_krv* server, MM_ALLOCATION_KRV* a)
{
    __SvcAllocation* h = reinterpret_cast<__SvcAllocation*>(a->hAllocation);
    MMARG_UNLOCK unlock{1, &h};
    mmUnlock(server->hCmdManager, &unlock);
}

}  // namespace

// The copy-engine copy of size bytes from a to b, with the type-3 fence
// when fence is set; the copy request's result.
static QVRESULT EngineCopy(TIV2VideoProcess9_krv* d, MM_ALLOCATION_KRV* a, MM_ALLOCATION_KRV* b, uint32_t size,
                           bool fence)
{
    // Here a is the source and b the destination, the reverse of the order in the Videomemcpy
    // overloads.
    TIV2Server_krv* server = d->m_pServer;
    uint32_t* start = tiv2GetSpace(server, kCopyWords);
    if (!start) return (QVRESULT)0x80000008u;
    // The cursor moves on as the copy and the fence write their commands, while start keeps the
    // beginning; the release call needs both.
    uint32_t* cursor = start;
    HWMARG_VIDMEMCOPY_KRV c;
    std::memset(&c, 0, sizeof c);
    c.Buffer.pDstAllocation = b;
    c.Buffer.pSrcAllocation = a;
    // The size is widened before it is turned into bits: 0x20000000 bytes are 2^32 bits, which
    // would not fit in 32.
    c.Buffer.SizeInBits = (int64_t)size * 8;
    const QVRESULT rc = hwmVidMemCopy_krv(server, &c, &cursor);
    if (fence) {
        // The fence follows the copy in the same command space. Its value is one more than the
        // value GetFenceValue leaves, which starts from the device's last one, and it is stored
        // before sending.
        uint32_t value = d->VppFenceValue;
        GetFenceValue(server, VPM9_FENCE_VPP, &value);
        d->VppFenceValue = value + 1;
        if (SigMode(server) & kSigInternalFence)
            vpmi9_SendInternalFence(server, &cursor, VPM9_FENCE_VPP, d->VppFenceValue);
        else
            vpmi9_SendExternalFence(server, &d->m_MemMan, &cursor, VPM9_FENCE_VPP, d->VppFenceValue, &d->WorkAlloc,
                                    0);
    }
    tiv2ReleaseSpace(server, start, cursor);
    return rc;
}

// Uploads from user memory. Without the staging bit the destination is mapped and written
// directly; with it the bytes go into a mapped staging allocation and the copy engine moves them
// on.
QVRESULT TIV2VideoProcess9_krv::Videomemcpy(MM_ALLOCATION_KRV* dst, unsigned char* src, unsigned int size)
{
    if (size == 0) return QV_OK;
    if (!dst || !src || dst->Size < size) return (QVRESULT)0x80000003u;
    QVRESULT rc = QV_OK;
    if (!(SigMode(m_pServer) & kSigStaging)) {
        void* p = Lock(m_pServer, dst, kLockFlags, &rc);
        if (!p) return rc;
        std::memcpy(p, src, size);
        Unlock(m_pServer, dst);
        return rc;
    }
    MM_ALLOCATION_KRV staging;
    // The staging size is rounded up to a multiple of 4, so 10 bytes get 12, while the copies
    // still move exactly size bytes.
    if ((rc = MakeStaging(&m_MemMan, (size + 3u) & ~3u, &staging)) < 0) return rc;
    void* p = Lock(m_pServer, &staging, kLockFlags, &rc);
    if (!p) {
        FreeStaging(&m_MemMan, &staging);
        return rc;
    }
    std::memcpy(p, src, size);
    Unlock(m_pServer, &staging);
    rc = EngineCopy(this, &staging, dst, size, true);
    // EngineCopy only records commands; the flush submits them.
    cmFlush(m_pServer->hCmdManager, 0);
    FreeStaging(&m_MemMan, &staging);
    return rc;
}

// Between two allocations the copy engine is used whatever the staging bit says, so neither one is
// mapped. There is no flush here: the commands are left in the stream for a later submission.
QVRESULT TIV2VideoProcess9_krv::Videomemcpy(MM_ALLOCATION_KRV* dst, MM_ALLOCATION_KRV* src, unsigned int size)
{
    if (size == 0) return QV_OK;
    if (!dst || !src || dst->Size < size || src->Size < size) return (QVRESULT)0x80000003u;
    return EngineCopy(this, src, dst, size, true);
}

// The reverse of the upload: the engine fills the staging allocation and the CPU then reads it.
QVRESULT TIV2VideoProcess9_krv::Videomemcpy(unsigned char* dst, MM_ALLOCATION_KRV* src, unsigned int size)
{
    if (size == 0) return QV_OK;
    if (!dst || !src || src->Size < size) return (QVRESULT)0x80000003u;
    QVRESULT rc = QV_OK;
    if (!(SigMode(m_pServer) & kSigStaging)) {
        void* p = Lock(m_pServer, src, kLockFlags, &rc);
        if (!p) return rc;
        std::memcpy(dst, p, size);
        Unlock(m_pServer, src);
        return rc;
    }
    MM_ALLOCATION_KRV staging;
    if ((rc = MakeStaging(&m_MemMan, (size + 3u) & ~3u, &staging)) < 0) return rc;
    EngineCopy(this, src, &staging, size, true);
    cmFlush(m_pServer->hCmdManager, 0);
    // Submitting is not enough for a read-back: the chip must be idle before the mapping is read,
    // or the CPU could see bytes the engine has not written yet.
    hwmWaitChipIdle_krv(m_pServer, 0);
    void* p = Lock(m_pServer, &staging, kLockFlags, &rc);
    if (p) {
        std::memcpy(dst, p, size);
        Unlock(m_pServer, &staging);
    }
    // Reached whether or not the mapping worked; rc then holds the mapping's result.
    FreeStaging(&m_MemMan, &staging);
    return rc;
}

QVRESULT TIV2VideoProcess9_krv::VideoCTECompare(MM_ALLOCATION_KRV* alloc, unsigned int size)
{
    // The compare runs only with both the server's dump switch and mode bit 0 set. Being off
    // counts as success, and so do an empty size or an allocation that is too small, unlike in the
    // copies above.
    if (!m_pServer->CteDumpEnabled || !(SigMode(m_pServer) & kSigCte)) return QV_OK;
    if (size == 0 || !alloc || alloc->Size < size) return QV_OK;
    MM_ALLOCATION_KRV staging;
    QVRESULT rc = MakeStaging(&m_MemMan, size, &staging);
    if (rc < 0) return rc;
    // No fence is asked for, so VppFenceValue stays as it was; the wait for idle below orders the
    // CPU's read after the copy.
    EngineCopy(this, alloc, &staging, size, false);
    cmFlush(m_pServer->hCmdManager, 0);
    hwmWaitChipIdle_krv(m_pServer, 0);
    void* p = Lock(m_pServer, &staging, kCteLockFlags, &rc);
    if (!p) {
        FreeStaging(&m_MemMan, &staging);
        return rc;
    }
    const uint64_t address = (uint64_t)(uintptr_t)p;
    // The payload carries the address in one 32-bit word, so a higher one would lose its top half:
    // 0x120000000 would arrive as 0x20000000.
    if (address >> 32) {
        PrintLog(VPP_LOG_ERR "VideoCTECompare: the staging copy lies above 4 GiB; nothing sent.\n");
    } else {
        uint32_t payload[10] = {kCteFunction, kCteCompareBuffer, (uint32_t)address, size, 0, 0, 0, 0, 0, 0};
        TIV2ARG_ESCAPE esc{};
        esc.hService = m_pServer->hCmdManager;
        esc.Engine = 0;
        esc.pPayload = payload;
        esc.PayloadSize = sizeof payload;
        cmEscape(&esc);
    }
    // The mapping is kept until after the escape call, because the payload names the staging copy
    // by its CPU address.
    Unlock(m_pServer, &staging);
    FreeStaging(&m_MemMan, &staging);
    return QV_OK;
}

QVRESULT TIV2VideoProcess9_krv::VPT_DecodeRTProcessBltTest(const _D3DDDIARG_VIDEOPROCESSBLT*) { return QV_OK; }
