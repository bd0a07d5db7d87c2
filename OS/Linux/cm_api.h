// The command manager: engine selection, engine reset, the command-buffer
// callback record and the private escapes through which every layer passes
// small kernel requests of its own on an engine context.
//
// Every function takes the service record (__ServiceRec) as an untyped
// handle first.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "svc_service_rec.h"

// Argument of the command-buffer callback (the chip device's broadcast).
typedef struct _CMARG_BROADCAST {
    uint32_t Operation;      // CM_BROADCAST_*
    uint64_t Words;          // in: free words (operation 0); out: words written / slot count
    uint32_t* pPosition;     // buffer start (operation 0) or write cursor (operation 1)
    uint64_t Reserved;       // 0
} CMARG_BROADCAST;

#define CM_BROADCAST_OPEN       0u  // buffer opened: write the header
#define CM_BROADCAST_CLOSE      1u  // buffer about to be submitted
#define CM_BROADCAST_SLOT_COUNT 2u  // report the number of patch slots

// Words the flush keeps in reserve after an engine reset.
#define CM_RESERVED_WORDS 11u

// Private escape (code 20) on one engine context.
typedef struct _TIV2ARG_ESCAPE {
    void* hService;
    uint32_t Engine;
    void* pPayload;
    uint32_t PayloadSize;    // 32 or 40
} TIV2ARG_ESCAPE;

// Compact private escape: a 32-byte payload naming the caller's input and
// output memory, which the kernel driver reads and fills.
typedef struct _TIV2ARG_ESCAPE2 {
    void* hService;
    uint32_t Engine;
    uint32_t SubCode;        // 36 3D-blit set-up, 40 compute-blit set-up, 44 patch information
    void* pInput;
    uint32_t InputSize;
    void* pOutput;
    uint32_t OutputSize;
} TIV2ARG_ESCAPE2;

// Layout of the payload TIV2Escape2 packs.
#define CM_ESCAPE2_PAYLOAD_SIZE     32u
#define CM_ESCAPE2_OFF_SUBCODE      0u
#define CM_ESCAPE2_OFF_INPUT        4u   // 64 bits, unaligned
#define CM_ESCAPE2_OFF_INPUT_SIZE   12u
#define CM_ESCAPE2_OFF_OUTPUT       16u
#define CM_ESCAPE2_OFF_OUTPUT_SIZE  24u

struct __SvcAllocation;

// Callback that writes the fence command of an access-finished point:
// (handle, 32-bit value, fence value, the caller's context); 0 on success.
typedef QVRESULT (*PFN_CM_FENCE_CALLBACK)(uint32_t handle, uint32_t value, uint64_t fence,
                                          void* context);

// Flags of the access-finished points.
#define CM_ACCESS_FLAG_WRITE 0x2u   // bit 1: the GPU wrote the allocation

// Value of the fence descriptor an access-finished point creates.
#define CM_ACCESS_FENCE_VALUE 30u
#define CM_ACCESS_WAIT_TIMEOUT 1000000ull

typedef struct _CMARG_PRESENT {
    struct __SvcAllocation* pSource;
    struct __SvcAllocation* pDestination;
} CMARG_PRESENT;

extern "C" {

// Null hardware: the render escape carries the null-hardware bit and the
// flush fence does not advance. Off; nothing sets it.
extern uint32_t hwNULL;
// The hardware-simulator flush hook; never installed in this build.
typedef uint32_t (*PFN_CM_CMODEL_FLUSH)(uint32_t engine, uint32_t engine2);
extern PFN_CM_CMODEL_FLUSH pfnCModelFlushEngine;

// Submits every engine buffer that holds commands, then performs the frees
// that waited for the submission. 0, the first render failure, or 0x80000008
// when a buffer could not be closed (its commands stay pending).
QVRESULT cmFlush(void* hService, uint32_t reserved);

// The render escape for the current engine: its status, 0x80000002 reported
// as 0xC0000017.
QVRESULT __svcRender(void* hService, uint32_t reserved);
// Flush-engine escape; 0, or 0x80000008 when the request fails.
QVRESULT __svcFlushEngine(void* hService, uint32_t reserved);

// Saves the current engine's last count patch entries as CMARG_ADDALLOCATION
// records (*ppList, tag "DQ7I") and cuts the lists back to the reservation
// boundary; cmRestorePatchList re-adds them to the fresh buffer and releases
// the list.
QVRESULT cmSavePatchList(void* hService, uint32_t reserved, void** ppList, uint32_t count);
QVRESULT cmRestorePatchList(void* hService, uint32_t reserved, void** ppList, uint32_t count);

// The simulator flush hook for an engine; 1 when none is installed.
uint32_t cmCModelFlushEngine(void* hService, uint32_t engine);

// Waits for the GPU to finish with a shared or synchronised allocation: 0, or
// 0x80000008 when the wait fails or times out.
QVRESULT cmWaitAllocationAccessFinished(void* hService, struct __SvcAllocation* allocation,
                                        uint32_t argument, uint32_t flags, uint64_t timeout);
// Marks the end of the GPU's access: the callback writes the fence command.
// 0 or 0x80000008.
QVRESULT cmInsertAllocationAccessFinishedPoint(void* hService, struct __SvcAllocation* allocation,
                                               uint32_t flags, PFN_CM_FENCE_CALLBACK callback,
                                               void* context);
void cmAllocationAttachBufferFd(struct __SvcAllocation* allocation, int32_t fd);
uint32_t cmAllocationNeedSync(const struct __SvcAllocation* allocation);
// Waits on a sync object for the value; 0.
QVRESULT cmSetWaitObjectFence(void* hService, uint32_t hSyncObject, uint32_t engine,
                              uint64_t fenceValue);
QVRESULT cmContextSyncWait(void* hService, void* pWait);
QVRESULT cmPresent(void* hService, CMARG_PRESENT* pArg);
void cmMerge(void* hService, uint32_t engine, void* a, void* b);

// Stores the engine mask that command-space requests go to; 0.
QVRESULT cmSetGPUSelection(void* hService, uint32_t mask);

// Empties an engine's command buffer and lists (11 words kept in reserve,
// allocation entry 0 reserved; a kernel buffer longer than the header's
// length field can count is used only that far); 0, or 0x80000008 for an
// unknown engine.
QVRESULT cmReset(void* hService, uint32_t engine);

// The private escape: the status the kernel driver answered (0 = success),
// 0x80000003 for a payload size other than 32 or 40 (nothing sent), or
// 0x80000008 when the escape could not be sent. On an answer the payload holds
// what the kernel driver left.
QVRESULT cmEscape(TIV2ARG_ESCAPE* pArg);
QVRESULT TIV2Escape(TIV2ARG_ESCAPE* pArg);
QVRESULT TIV2Escape2(TIV2ARG_ESCAPE2* pArg);

}  // extern "C"
