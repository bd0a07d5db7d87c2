// The kernel service calls: thin operations that each send one escape or one
// ioctl on the device record of a service record and translate the answer.
//
// On the road of the library: the profiling status and the performance events
// around every command flush, fence descriptors and buffer fences (the
// allocation access points of the command manager), the fence value of sync
// objects, opening resources of other processes by handle or X drawable.
// The program name (svcGetAppName) lives in svc_appname.h.
//
// The rest (hardware contexts, present, vertical blank, media stream counter,
// sync objects, hyper decode, allocation information, draw skipping) are
// complete operations that nothing in the library calls in this build.
//
// Every function that takes a service record (an untyped __ServiceRec
// handle) sends on the node descriptor of the record's device; a null record
// or a record without a device is refused like a failed request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osdef.h"
#include "qv_ioctl.h"
#include "svc_service_rec.h"

#if defined(__has_include)
#if __has_include("svc_appname.h")
#include "svc_appname.h"
#endif
#endif

// ---------------------------------------------------------------------------
// Performance events (ioctl 's' 0x33), 552 bytes, zero-filled.

#define SVC_PERF_EVENT_SIZE        552u
#define SVC_PERF_EVENT_BYTES_PLAIN 24u  // meaningful bytes of an event without arguments
#define SVC_PERF_EVENT_BYTES_ARGS  32u  // ... of an event with two arguments

#define SVC_PERF_EVENT_GL_DRAW_ENTER     4096u
#define SVC_PERF_EVENT_GL_DRAW_EXIT      4097u
#define SVC_PERF_EVENT_CM_FLUSH_ENTER    4098u
#define SVC_PERF_EVENT_CM_FLUSH_EXIT     4099u
#define SVC_PERF_EVENT_SWAP_BUFFER_ENTER 4100u
#define SVC_PERF_EVENT_SWAP_BUFFER_EXIT  4101u
#define SVC_PERF_EVENT_PRESENT_ENTER     4102u
#define SVC_PERF_EVENT_PRESENT_EXIT      4103u

typedef struct __SvcPerfEventRec {
    uint32_t Size;           // meaningful bytes: 24, or 32 with two arguments
    uint32_t EventId;
    uint32_t ProcessId;
    uint32_t ThreadId;       // the system thread id
    uint32_t TimeLow;        // monotonic clock in nanoseconds, low 32 bits
    uint32_t TimeHigh;
    uint32_t Argument0;      // events with two arguments only
    uint32_t Argument1;
    uint8_t Reserved32[SVC_PERF_EVENT_SIZE - 32];
} __SvcPerfEventRec;
static_assert(sizeof(__SvcPerfEventRec) == SVC_PERF_EVENT_SIZE, "performance event");
static_assert(sizeof(__SvcPerfEventRec) == sizeof(qv_perf_event_t), "performance event record");

// ---------------------------------------------------------------------------
// Request records of the callers.

// Fence value of a sync object (escape 36).
#define SVC_FENCE_VALUE_SET  1u
#define SVC_FENCE_VALUE_READ 2u
typedef struct __SvcFenceValue {
    uint32_t Operation;      // 1 set, 2 read
    uint32_t hSyncObject;
    uint64_t FenceValue;     // written on 1, answered on 2
    uint64_t Reserved16;     // 0
    uint64_t Reserved24;     // 0
} __SvcFenceValue;
static_assert(sizeof(__SvcFenceValue) == 32, "fence value record");

// Wait on a fence descriptor.
typedef struct __SvcWaitFenceFD {
    int32_t FenceFd;
    uint32_t Argument;
    uint64_t Timeout;
    uint32_t Result;         // answer: 0 signalled, otherwise the kernel's wait result
    uint32_t Reserved20;
} __SvcWaitFenceFD;

// Creation of a fence descriptor.
typedef struct __SvcCreateFenceFD {
    uint64_t FenceValue;
    int32_t FenceFd;         // answer, -1 until success
    uint32_t Answer1;        // the kernel's two further answers (the second and
    uint32_t Answer2;        // third answer words of the creation request)
    uint32_t Reserved20;
} __SvcCreateFenceFD;

// Wait for the fences of a shared buffer.
typedef struct __SvcWaitBufferFence {
    int32_t BufferFd;
    uint32_t Argument;
    int32_t Timeout;
    uint32_t WriteFenceOnly; // non-zero: wait for the write fence only
} __SvcWaitBufferFence;

// Attaching a fence descriptor to a shared buffer.
typedef struct __SvcSetBufferFence {
    int32_t BufferFd;
    int32_t FenceFd;
    uint32_t ReadFence;      // 1 the read fence, 0 the write fence
} __SvcSetBufferFence;

// Information block of an opened resource (24 bytes, tag "DQ7I").
#define SVC_OPEN_RESOURCE_DESC_SIZE 192u
typedef struct __SvcOpenResourceInfoRec {
    uint32_t hAllocation;
    uint32_t Reserved4;
    void* pDescription;      // 192-byte allocation description (tag "DQ7I")
    uint64_t Reserved16;
} __SvcOpenResourceInfoRec;
static_assert(sizeof(__SvcOpenResourceInfoRec) == 24, "open-resource information block");

// Opening a shared resource by handle or by X drawable.
typedef struct __SvcOpenResourceRec {
    uint32_t hResource;      // 0: the resource is named by XDrawable; 0 again after an open
    uint32_t Opened;         // answer: 1 after an open
    uint32_t Reserved8;      // answer: 0
    uint32_t XDrawable;
    __SvcOpenResourceInfoRec* pInfo;  // answer: the information block
} __SvcOpenResourceRec;

// Draw skipping under the video overlay.
#define SVC_DRAW_STATE_SIZE 64u
typedef struct __SvcDrawInfoRec {
    int32_t X, Y, Width, Height;   // draw rectangle
    uint32_t ClipSwitch;
    uint32_t DamageQuery;          // 1: ask the kernel for the video damage
    uint32_t Reserved24;
    uint32_t VideoId0;
    uint32_t VideoId1;
    int32_t Result;                // -1, 0 or 1
    uint32_t DamageWord;           // answer
    uint32_t ForceSkip;
    void* pState;                  // 64-byte damage state, made on first use (tag "DQ7I",
                                   // released by the owner of the record with osFreeMem)
} __SvcDrawInfoRec;

// The damage state block of a draw record.
typedef struct __SvcDrawStateRec {
    uint32_t Stable;
    uint32_t DamageWord;
    uint32_t Drawn;
    uint32_t Skipped;
    uint32_t DamageId;             // 0: no damage
    int16_t Left, Top, Right, Bottom;  // damage rectangle
    uint32_t Reserved28;
    uint64_t ChangedAt;            // monotonic ms at which the rectangle last changed
    uint8_t Reserved40[24];
} __SvcDrawStateRec;
static_assert(sizeof(__SvcDrawStateRec) == SVC_DRAW_STATE_SIZE, "draw state block");

// The caller's block of the video-damage request (ioctl 's' 0x5B).
typedef struct __SvcVideoDamageRec {
    uint32_t Present;              // non-zero when the overlay has damage
    uint32_t DamageId;
    uint32_t DamageWord;
    int16_t Left, Top, Right, Bottom;
    uint32_t Reserved20;
} __SvcVideoDamageRec;
static_assert(sizeof(__SvcVideoDamageRec) == 24, "video damage block");

// Present request; the record positions that svcPresent reads.
typedef struct __SvcPresentInfoRec {
    uint64_t Field0;               // its low 32 bits go to present offset 8
    uint32_t Field8;               // -> offset 16
    uint32_t Field12;              // -> offset 20
    uint8_t Reserved16[16];
    uint32_t Field32;              // -> offset 32
    uint8_t Reserved36[28];
    uint32_t Field64;              // -> offset 28; bit 14 (bit 6 of byte 65) or >= 0x10000
                                   //    sets offset 24
    uint32_t Field68;              // -> offset 36
    uint8_t Reserved72[16];
    uint32_t Field88;              // -> offset 0
    uint32_t Field92;              // -> offset 4
} __SvcPresentInfoRec;
static_assert(sizeof(__SvcPresentInfoRec) == 96, "present request");
static_assert(offsetof(__SvcPresentInfoRec, Field64) == 64, "present request layout");
static_assert(offsetof(__SvcPresentInfoRec, Field88) == 88, "present request layout");

// The kernel's present record (ioctl 's' 0x2B, 56 bytes).
typedef struct __SvcPresentRec {
    uint32_t Value0;               // request field 88
    uint32_t Value4;               // request field 92
    uint32_t Value8;               // low 32 bits of the request's first field
    uint32_t hContext;             // the current engine's context
    uint32_t Value16;              // request field 8
    uint32_t Value20;              // request field 12
    uint32_t Flag24;
    uint32_t Value28;              // request field 64
    uint32_t Value32;              // request field 32
    uint32_t Value36;              // request field 68
    uint8_t Reserved40[16];
} __SvcPresentRec;
static_assert(sizeof(__SvcPresentRec) == sizeof(qv_present_t), "present record");

// Hardware context (escape 5).
typedef struct __SvcHwContextRec {
    uint32_t Value0;               // answer (out+8)
    uint32_t Value1;               // answer (out+16)
    uint32_t Argument;             // in+20 when the virtual-machine module is loaded
} __SvcHwContextRec;

// Hardware-context buffer (escapes 16 and 17): the buffer handle at byte 16.
typedef struct __SvcHwCtxBufferRec {
    uint64_t Reserved0;
    uint64_t Reserved8;
    uint32_t hBuffer;
    uint32_t Reserved20;
} __SvcHwCtxBufferRec;
static_assert(offsetof(__SvcHwCtxBufferRec, hBuffer) == 16, "hardware-context buffer request");

// Primary surface (escape 13).
typedef struct __SvcPrimarySurfaceRec {
    uint32_t Value0;               // in+20
    uint32_t Value1;               // in+24
} __SvcPrimarySurfaceRec;

// Media stream counter (escape 32).
typedef struct __SvcMscRec {
    uint32_t Selector;
    uint32_t Reserved4;
    uint64_t Counter;              // answer
} __SvcMscRec;

// Vertical-blank information (ioctl 's' 0x2D).
typedef struct __SvcVsyncInfoRec {
    uint32_t Selector[3];
    uint32_t Reserved12;
    uint64_t Counter;              // answer
    uint32_t Value;                // answer
    uint32_t Reserved28;
} __SvcVsyncInfoRec;

// Vertical-blank wait (ioctl 's' 0x56, kind 8).
typedef struct __SvcWaitVsyncRec {
    uint32_t Display;
    uint32_t Reserved4;
    uint64_t Target;
    uint32_t Argument;
    uint32_t Reserved20;
} __SvcWaitVsyncRec;

// Signalling a sync object.
typedef struct __SvcSignalSyncObjectRec {
    uint32_t Reserved0;
    uint32_t hSyncObject;          // the request's second field
} __SvcSignalSyncObjectRec;

// Allocation information (escape 23): the eight answer words, status first.
typedef struct __SvcAllocationInfoRec {
    uint32_t hAllocation;
    uint32_t Words[8];
} __SvcAllocationInfoRec;

// Hyper decode (escape 33).
typedef struct __SvcHyperDecodeRec {
    uint32_t Switch0;              // in+8 bit 0
    uint32_t Switch1;              // in+8 bit 1
    uint32_t Answer2;              // bit 2 of the answer byte
    uint32_t Answer3;              // bit 3 of the answer byte
} __SvcHyperDecodeRec;

#define SVC_SYNC_OBJECT_RECORD_BYTES 32u
#define SVC_WAIT_SYNC_RECORD_BYTES   656u

extern "C" {

// ---------------------------------------------------------------------------
// Profiling state, refreshed from the kernel after every command flush and
// every present.
extern uint32_t g_ProfilingActive;
extern uint32_t g_MiuProfilingActive;

uint32_t svcIsProfilingActive(void);
uint32_t svcIsMiuProfilingActive(void);
// Clears the status and asks the kernel; 1 when the request succeeded.
uint32_t __svcGetPerfStatus(int fd, qv_perf_status_t* status);
// Refreshes both flags (both 0 when the request fails or the record has no
// device).
void __svcCheckProfilingActive(void* hService);

// Performance events: each returns the request's result (0 or -errno).
int __svcSendPerfEvent(int fd, __SvcPerfEventRec* event);
int svcSendCmFlushEnterPerfEvent(int fd);
int svcSendCmFlushExitPerfEvent(int fd);
int svcSendSwapBufferEnterPerfEvent(int fd);
int svcSendSwapBufferExitPerfEvent(int fd);
int svcSendGLDrawEnterPerfEvent(int fd, uint32_t argument0, uint32_t argument1);
int svcSendGLDrawExitPerfEvent(int fd, uint32_t argument0, uint32_t argument1);
int svcSendCommonPerfEvent(int fd, uint32_t eventId);

uint32_t svcGetCurrentPid(void);
uint32_t svcGetCurrentTid(void);
uint64_t svcGetCurrentSystemTime(void);  // monotonic, nanoseconds

// ---------------------------------------------------------------------------
// Fences.

// Escape 36 with the device handle; 1 when the status is 0, else 0.
uint32_t svcFenceValue2(void* hService, __SvcFenceValue* request);
// A fence descriptor for the current engine's context; 1 with the descriptor
// and the two further answers, else 0 with descriptor -1.
uint32_t svcCreateFenceFD(void* hService, __SvcCreateFenceFD* request);
// Closes the descriptor (a negative one is ignored); 1.
uint32_t svcDestroyFenceFD(void* hService, int fenceFd);
// A duplicate of the descriptor, or -1.
int svcDupFenceFD(void* hService, int fenceFd);
// Waits on the descriptor with the current engine's context, the argument
// and the time-out; 1 with the result stored, else 0.
uint32_t svcWaitFenceFD(void* hService, __SvcWaitFenceFD* request);
// A descriptor that signals when both fences have: the merged descriptor, or
// -1 when the kernel refuses.
int svcMergeFenceFD(void* hService, int fenceFd0, int fenceFd1);
// 1 when the buffer's write fence and (unless the request asks for the write
// fence only) its read fence were waited for successfully; a buffer without
// fences passes at once.
uint32_t svcWaitBufferFence(void* hService, __SvcWaitBufferFence* request);
// Attaches the fence descriptor as the buffer's read or write fence; 1 when
// the request succeeded.
uint32_t svcSetBufferFence(void* hService, __SvcSetBufferFence* request);

// ---------------------------------------------------------------------------
// Shared resources.

// Opens a resource of another process (escape 14), by handle or through the
// surface of an X drawable. Always 0: success shows as an information block
// in the request (release it with svcFreeOpenResourceInfo); a failure leaves
// the request's block null and its opened flag 0.
uint32_t svcOpenResource(void* hService, __SvcOpenResourceRec* request);
// Releases the description and the block; 0.
uint32_t svcFreeOpenResourceInfo(void* hService, __SvcOpenResourceInfoRec* info);
// The surface handle behind the request's X drawable, or 0.
uint32_t __svcGetSurfaceByDrawableId(void* hService, __SvcOpenResourceRec* request);

// ---------------------------------------------------------------------------
// Complete operations that nothing in the library calls in this build.

uint32_t svcGetHwContext(void* hService, __SvcHwContextRec* request);
uint32_t svcAddHWCtxBuffer(void* hService, __SvcHwCtxBufferRec* request);
uint32_t svcRemoveHWCtxBuffer(void* hService, __SvcHwCtxBufferRec* request);
uint32_t svcDeviceChanged(void* hService);
// Stores a non-zero answer as the service record's shared primary handle; 1.
uint32_t svcGetPrimarySurface(void* hService, __SvcPrimarySurfaceRec* request);
QVRESULT svcGetMsc(void* hService, __SvcMscRec* request);
// The vertical-sync counter and value of the request's selectors; a refused
// request leaves the record untouched.
QVRESULT svcQueryVsync(void* hService, __SvcVsyncInfoRec* request);
QVRESULT svcWaitVsync(void* hService, __SvcWaitVsyncRec* request);
QVRESULT svcPresent(void* hService, __SvcPresentInfoRec* request);
// Escape 28 with the caller's 32-byte sync-object record; 1.
uint32_t svcCreateSyncObject2(void* hService, void* syncObjectRecord);
void svcDestroySyncObject2(void* hService, uint32_t hSyncObject);
// Escape 31 on the current engine's context with the caller's 656-byte wait
// record; the status is not examined.
void svcWaitSyncObject2(void* hService, void* waitRecord);
void svcSignalSyncObject2(void* hService, __SvcSignalSyncObjectRec* request);
void svcSwapLocalVid(void* hService, uint32_t value);
uint32_t svcGetAllocationInfo(void* hService, __SvcAllocationInfoRec* request);
uint32_t svcSetHyperDecode(void* hService, __SvcHyperDecodeRec* request);
// 1 when the draw may be skipped.
uint32_t svcCanSkipDraw(void* hService, __SvcDrawInfoRec* request);

uint32_t svcHasCpuInvisibleSeg(void* hService, void* request);       // 0
uint32_t svcQueryHybridMode(void* hService, void* request);          // 0
uint32_t svcCloseResource(void* hService, void* request);            // 0
uint32_t svcCreateSyncObject(void* hService, void* request);         // 0
uint32_t svcSetDisplayMode(void* hService, void* request);           // 0
uint32_t svcSetExclusiveDisplay(void* hService, void* request);      // 0
uint32_t svcMapUnmapPageTable(void* hService, void* request);        // 0
uint32_t svcNotifyClientCount(void* hService, void* request);        // 1
uint32_t svcSetQueuedLimit(void* hService, void* request);           // 1
uint32_t svcNeedRestoreFrontBuffer(void* hService, void* request);   // 1
QVRESULT svcPlayerCommand(void* hService, void* request);            // 0x80000008
QVRESULT svcQueryPageTableStatus(void* hService, void* request);     // 0x80000008
void svcGetMonitorInfo(void* hService, void* request);
void svcGetDeviceIdentifier(void* hService, void* request);
void svcDestroySyncObject(void* hService, void* request);
void svcGetDrawableShareData(void* hService, void* request);

}  // extern "C"
