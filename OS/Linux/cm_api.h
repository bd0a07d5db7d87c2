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

extern "C" {

// Stores the engine mask that command-space requests go to; 0.
QVRESULT cmSetGPUSelection(void* hService, uint32_t mask);

// Empties an engine's command buffer and lists (11 words kept in reserve,
// allocation entry 0 reserved); 0, or 0x80000008 for an unknown engine.
QVRESULT cmReset(void* hService, uint32_t engine);

// The private escape: the status the kernel driver answered (0 = success),
// 0x80000003 for a payload size other than 32 or 40 (nothing sent), or
// 0x80000008 when the escape could not be sent. On an answer the payload holds
// what the kernel driver left.
QVRESULT cmEscape(TIV2ARG_ESCAPE* pArg);
QVRESULT TIV2Escape(TIV2ARG_ESCAPE* pArg);
QVRESULT TIV2Escape2(TIV2ARG_ESCAPE2* pArg);

}  // extern "C"
