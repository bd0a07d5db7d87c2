// Kernel escapes: nearly all GPU work reaches the kernel driver through the
// one escape request, which carries a 96-byte input block (escape code first)
// and a 96-byte output block (status first). The blocks below are the wire
// format of every escape code the library sends; fields not named are zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osdef.h"
#include "qv_ioctl.h"

#define SVC_ESCAPE_BLOCK_SIZE 96u

// Status written when the escape request itself fails (the kernel driver
// never saw it).
#define SVC_ESCAPE_REQUEST_FAILED 0x80000008u

enum SVC_ESCAPE_CODE : uint32_t {
    SVC_ESC_QUERY_ADAPTER = 0,
    SVC_ESC_DESTROY_DEVICE = 1,
    SVC_ESC_CREATE_DEVICE = 2,
    SVC_ESC_CREATE_CONTEXT = 3,
    SVC_ESC_DESTROY_CONTEXT = 4,
    SVC_ESC_GET_HW_CONTEXT = 5,
    SVC_ESC_CREATE_ALLOCATIONS = 6,
    SVC_ESC_DESTROY_ALLOCATIONS = 7,
    SVC_ESC_LOCK_ALLOCATION = 8,
    SVC_ESC_UNLOCK_ALLOCATION = 9,
    SVC_ESC_RENDER = 10,
    SVC_ESC_FLUSH_ENGINE = 12,
    SVC_ESC_GET_PRIMARY_SURFACE = 13,
    SVC_ESC_OPEN_RESOURCE = 14,
    SVC_ESC_DEVICE_CHANGED = 15,
    SVC_ESC_ADD_HW_CONTEXT_BUFFER = 16,
    SVC_ESC_REMOVE_HW_CONTEXT_BUFFER = 17,
    SVC_ESC_SWAP_LOCAL_VIDMEM = 18,
    SVC_ESC_PRIVATE = 20,
    SVC_ESC_ALLOCATION_INFO = 23,
    SVC_ESC_CREATE_SYNC_OBJECT = 28,
    SVC_ESC_DESTROY_SYNC_OBJECT = 29,
    SVC_ESC_WAIT_SYNC_OBJECTS = 31,
    SVC_ESC_MEDIA_STREAM_COUNTER = 32,
    SVC_ESC_HYPER_DECODE = 33,
    SVC_ESC_SNOOP_ONLY = 34,
    SVC_ESC_FENCE_VALUE = 36,
};

#define SVC_ASSERT_BLOCK(type) \
    static_assert(sizeof(type) == SVC_ESCAPE_BLOCK_SIZE, #type " is one escape block")
#define SVC_ASSERT_FIELD(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

// ---------------------------------------------------------------------------
// Input blocks.

// Codes 0 (query adapter), 12 (flush engine), 34 (snoop-only query).
typedef struct {
    uint32_t Code;
    uint8_t Reserved[92];
} SVC_ESC_IN_PLAIN;
SVC_ASSERT_BLOCK(SVC_ESC_IN_PLAIN);

// Code 1 (destroy device).
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hAdapter;
    uint32_t hDevice;
    uint8_t Reserved16[80];
} SVC_ESC_IN_DEVICE;
SVC_ASSERT_BLOCK(SVC_ESC_IN_DEVICE);
SVC_ASSERT_FIELD(SVC_ESC_IN_DEVICE, hAdapter, 8);
SVC_ASSERT_FIELD(SVC_ESC_IN_DEVICE, hDevice, 12);

// Code 2 (create device).
#define SVC_CREATE_DEVICE_ANSWER_SIZE 216u
#define SVC_CREATE_DEVICE_ANSWER_VALUE_OFFSET 196u  // the value kept in the device record
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hAdapter;
    uint32_t Reserved12;
    uint64_t pAnswer;      // 216-byte answer buffer
    uint32_t AnswerSize;   // 216
    uint8_t Reserved28[68];
} SVC_ESC_IN_CREATE_DEVICE;
SVC_ASSERT_BLOCK(SVC_ESC_IN_CREATE_DEVICE);
SVC_ASSERT_FIELD(SVC_ESC_IN_CREATE_DEVICE, hAdapter, 8);
SVC_ASSERT_FIELD(SVC_ESC_IN_CREATE_DEVICE, pAnswer, 16);
SVC_ASSERT_FIELD(SVC_ESC_IN_CREATE_DEVICE, AnswerSize, 24);

// Code 3 (create context, once per engine).
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hAdapter;
    uint32_t hDevice;
    uint8_t Reserved16[68];
    uint32_t EngineIndex;
    uint32_t One;          // 1
    uint32_t Reserved92;
} SVC_ESC_IN_CREATE_CONTEXT;
SVC_ASSERT_BLOCK(SVC_ESC_IN_CREATE_CONTEXT);
SVC_ASSERT_FIELD(SVC_ESC_IN_CREATE_CONTEXT, hDevice, 12);
SVC_ASSERT_FIELD(SVC_ESC_IN_CREATE_CONTEXT, EngineIndex, 84);
SVC_ASSERT_FIELD(SVC_ESC_IN_CREATE_CONTEXT, One, 88);

// Codes 4 (destroy context), 5 (get hardware context: Value is the
// caller's), 16 and 17 (add / remove hardware-context buffer: Value is the
// buffer handle).
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hAdapter;
    uint32_t hDevice;
    uint32_t hContext;
    uint32_t Value;
    uint8_t Reserved24[72];
} SVC_ESC_IN_CONTEXT;
SVC_ASSERT_BLOCK(SVC_ESC_IN_CONTEXT);
SVC_ASSERT_FIELD(SVC_ESC_IN_CONTEXT, hContext, 16);
SVC_ASSERT_FIELD(SVC_ESC_IN_CONTEXT, Value, 20);

// Code 6 (create allocations).
#define SVC_CREATE_ALLOCATIONS_MAX 51u  // entries per request (2,040 bytes)
#define SVC_CREATE_ALLOCATIONS_FLAG_RESOURCE 0x1u
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hDevice;
    uint32_t hResource;    // 0 for none
    uint32_t NumAllocations;
    uint32_t Reserved20;
    uint64_t pEntries;     // SVC_ALLOCATION_ENTRY array
    uint64_t pPrivateData;
    uint32_t PrivateDataSize;
    uint32_t Flags;        // bit 0: create a resource handle for them
    uint8_t Reserved48[48];
} SVC_ESC_IN_CREATE_ALLOCATIONS;
SVC_ASSERT_BLOCK(SVC_ESC_IN_CREATE_ALLOCATIONS);
SVC_ASSERT_FIELD(SVC_ESC_IN_CREATE_ALLOCATIONS, NumAllocations, 16);
SVC_ASSERT_FIELD(SVC_ESC_IN_CREATE_ALLOCATIONS, pEntries, 24);
SVC_ASSERT_FIELD(SVC_ESC_IN_CREATE_ALLOCATIONS, pPrivateData, 32);
SVC_ASSERT_FIELD(SVC_ESC_IN_CREATE_ALLOCATIONS, PrivateDataSize, 40);
SVC_ASSERT_FIELD(SVC_ESC_IN_CREATE_ALLOCATIONS, Flags, 44);

// Code 7 (destroy allocations).
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hDevice;
    uint32_t hResource;
    uint64_t pHandles;     // array of allocation handles
    uint32_t NumHandles;
    uint8_t Reserved28[68];
} SVC_ESC_IN_DESTROY_ALLOCATIONS;
SVC_ASSERT_BLOCK(SVC_ESC_IN_DESTROY_ALLOCATIONS);
SVC_ASSERT_FIELD(SVC_ESC_IN_DESTROY_ALLOCATIONS, pHandles, 16);
SVC_ASSERT_FIELD(SVC_ESC_IN_DESTROY_ALLOCATIONS, NumHandles, 24);

// Code 8 (lock allocation).
#define SVC_LOCK_FLAG_RETRY_AFTER_FLUSH 0x100u
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hDevice;
    uint32_t hAllocation;
    uint32_t Value0;       // the lock request's two 32-bit values
    uint32_t Value1;
    uint32_t Reserved24[2];
    uint64_t Value64;      // the lock request's 64-bit value
    uint32_t Reserved40[2];
    uint32_t Flags;        // bit 8 on the retry after a flush
    uint8_t Reserved52[44];
} SVC_ESC_IN_LOCK;
SVC_ASSERT_BLOCK(SVC_ESC_IN_LOCK);
SVC_ASSERT_FIELD(SVC_ESC_IN_LOCK, hAllocation, 12);
SVC_ASSERT_FIELD(SVC_ESC_IN_LOCK, Value0, 16);
SVC_ASSERT_FIELD(SVC_ESC_IN_LOCK, Value1, 20);
SVC_ASSERT_FIELD(SVC_ESC_IN_LOCK, Value64, 32);
SVC_ASSERT_FIELD(SVC_ESC_IN_LOCK, Flags, 48);

// Code 9 (unlock allocation).
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hDevice;
    uint32_t NumAllocations;  // 1
    uint32_t Reserved16[2];
    uint64_t pHandle;         // address of the allocation's handle
    uint8_t Reserved32[64];
} SVC_ESC_IN_UNLOCK;
SVC_ASSERT_BLOCK(SVC_ESC_IN_UNLOCK);
SVC_ASSERT_FIELD(SVC_ESC_IN_UNLOCK, NumAllocations, 12);
SVC_ASSERT_FIELD(SVC_ESC_IN_UNLOCK, pHandle, 24);

// Code 10 (render: submit a command buffer).
#define SVC_RENDER_FLAG_NULL_HW 0x8u
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hDevice;
    uint32_t hContext;
    uint32_t Length;          // bytes, a multiple of 4
    uint32_t Reserved20;
    uint32_t AllocationsUsed;
    uint32_t PatchesUsed;
    uint32_t Reserved32[5];
    uint32_t Flags;           // bit 3: null hardware
    uint8_t Reserved56[40];
} SVC_ESC_IN_RENDER;
SVC_ASSERT_BLOCK(SVC_ESC_IN_RENDER);
SVC_ASSERT_FIELD(SVC_ESC_IN_RENDER, Length, 16);
SVC_ASSERT_FIELD(SVC_ESC_IN_RENDER, AllocationsUsed, 24);
SVC_ASSERT_FIELD(SVC_ESC_IN_RENDER, PatchesUsed, 28);
SVC_ASSERT_FIELD(SVC_ESC_IN_RENDER, Flags, 52);

// Code 13 (get primary surface).
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hAdapter;
    uint32_t Reserved12[2];
    uint32_t Value0;
    uint32_t Value1;
    uint8_t Reserved28[68];
} SVC_ESC_IN_GET_PRIMARY;
SVC_ASSERT_BLOCK(SVC_ESC_IN_GET_PRIMARY);
SVC_ASSERT_FIELD(SVC_ESC_IN_GET_PRIMARY, Value0, 20);
SVC_ASSERT_FIELD(SVC_ESC_IN_GET_PRIMARY, Value1, 24);

// Code 14 (open resource).
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hDevice;
    uint32_t hResource;
    uint32_t Reserved16;
    uint32_t One;             // 1
    uint32_t Reserved24[2];
    uint64_t pRecord;         // SVC_OPEN_RESOURCE_RECORD
    uint8_t Reserved40[56];
} SVC_ESC_IN_OPEN_RESOURCE;
SVC_ASSERT_BLOCK(SVC_ESC_IN_OPEN_RESOURCE);
SVC_ASSERT_FIELD(SVC_ESC_IN_OPEN_RESOURCE, One, 20);
SVC_ASSERT_FIELD(SVC_ESC_IN_OPEN_RESOURCE, pRecord, 32);

// Codes 15 (device changed), 18 (swap local video memory: Value), 23
// (allocation information: Value is the allocation handle), 29 (destroy
// sync object: Value is the sync-object handle), 32 (media stream counter:
// Handle is the display selector), 33 (hyper decode: Handle holds the two
// switches in bits 0 and 1).
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t Handle;
    uint32_t Value;
    uint8_t Reserved16[80];
} SVC_ESC_IN_HANDLE;
SVC_ASSERT_BLOCK(SVC_ESC_IN_HANDLE);
SVC_ASSERT_FIELD(SVC_ESC_IN_HANDLE, Handle, 8);
SVC_ASSERT_FIELD(SVC_ESC_IN_HANDLE, Value, 12);

// Code 20 (private escape).
#define SVC_PRIVATE_PAYLOAD_MAX 40u
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t hAdapter;
    uint32_t hDevice;
    uint32_t hContext;        // context of the chosen engine
    uint32_t PayloadSize;     // 32 or 40
    uint8_t Payload[SVC_PRIVATE_PAYLOAD_MAX];
    uint8_t Reserved64[32];
} SVC_ESC_IN_PRIVATE;
SVC_ASSERT_BLOCK(SVC_ESC_IN_PRIVATE);
SVC_ASSERT_FIELD(SVC_ESC_IN_PRIVATE, hContext, 16);
SVC_ASSERT_FIELD(SVC_ESC_IN_PRIVATE, PayloadSize, 20);
SVC_ASSERT_FIELD(SVC_ESC_IN_PRIVATE, Payload, 24);

// Codes 28 (create sync object: Handle = device, 32-byte record), 31 (wait
// on sync objects: Handle = context, 656-byte wait record), 36 (fence value:
// Handle = device, 32-byte fence record).
typedef struct {
    uint32_t Code;
    uint32_t Reserved4;
    uint32_t Handle;
    uint32_t Reserved12;
    uint64_t pRecord;
    uint32_t RecordSize;
    uint8_t Reserved28[68];
} SVC_ESC_IN_RECORD;
SVC_ASSERT_BLOCK(SVC_ESC_IN_RECORD);
SVC_ASSERT_FIELD(SVC_ESC_IN_RECORD, pRecord, 16);
SVC_ASSERT_FIELD(SVC_ESC_IN_RECORD, RecordSize, 24);

typedef union {
    uint32_t Code;
    uint8_t Bytes[SVC_ESCAPE_BLOCK_SIZE];
    SVC_ESC_IN_PLAIN Plain;
    SVC_ESC_IN_DEVICE Device;
    SVC_ESC_IN_CREATE_DEVICE CreateDevice;
    SVC_ESC_IN_CREATE_CONTEXT CreateContext;
    SVC_ESC_IN_CONTEXT Context;
    SVC_ESC_IN_CREATE_ALLOCATIONS CreateAllocations;
    SVC_ESC_IN_DESTROY_ALLOCATIONS DestroyAllocations;
    SVC_ESC_IN_LOCK Lock;
    SVC_ESC_IN_UNLOCK Unlock;
    SVC_ESC_IN_RENDER Render;
    SVC_ESC_IN_GET_PRIMARY GetPrimary;
    SVC_ESC_IN_OPEN_RESOURCE OpenResource;
    SVC_ESC_IN_HANDLE Handle;
    SVC_ESC_IN_PRIVATE Private;
    SVC_ESC_IN_RECORD Record;
} SVC_ESCAPE_IN;
SVC_ASSERT_BLOCK(SVC_ESCAPE_IN);

// ---------------------------------------------------------------------------
// Output blocks.

// Status only (codes 1, 2, 4, 7, 9, 10, 12, 14-18, 28, 29, 31, 36).
typedef struct {
    uint32_t Status;
    uint8_t Reserved[92];
} SVC_ESC_OUT_STATUS;
SVC_ASSERT_BLOCK(SVC_ESC_OUT_STATUS);

// Code 0 (query adapter).
typedef struct {
    uint32_t Status;
    uint32_t Reserved4;
    uint32_t hAdapter;
    uint32_t hDevice;
    uint8_t Reserved16[80];
} SVC_ESC_OUT_QUERY_ADAPTER;
SVC_ASSERT_BLOCK(SVC_ESC_OUT_QUERY_ADAPTER);
SVC_ASSERT_FIELD(SVC_ESC_OUT_QUERY_ADAPTER, hAdapter, 8);
SVC_ASSERT_FIELD(SVC_ESC_OUT_QUERY_ADAPTER, hDevice, 12);

// Code 3 (create context).
typedef struct {
    uint32_t Status;
    uint32_t Reserved4[3];
    uint32_t hContext;
    uint32_t Reserved20;
    uint64_t pCommandBuffer;
    uint32_t CommandBufferSize;   // bytes
    uint32_t Reserved36;
    uint64_t pAllocationList;
    uint32_t AllocationListEntries;
    uint32_t Reserved52;
    uint64_t pPatchList;
    uint32_t PatchListEntries;
    uint32_t Reserved68;
    uint64_t pSyncObjectList;
    uint32_t SyncObjectListEntries;
    uint8_t Reserved84[12];
} SVC_ESC_OUT_CREATE_CONTEXT;
SVC_ASSERT_BLOCK(SVC_ESC_OUT_CREATE_CONTEXT);
SVC_ASSERT_FIELD(SVC_ESC_OUT_CREATE_CONTEXT, hContext, 16);
SVC_ASSERT_FIELD(SVC_ESC_OUT_CREATE_CONTEXT, pCommandBuffer, 24);
SVC_ASSERT_FIELD(SVC_ESC_OUT_CREATE_CONTEXT, CommandBufferSize, 32);
SVC_ASSERT_FIELD(SVC_ESC_OUT_CREATE_CONTEXT, pAllocationList, 40);
SVC_ASSERT_FIELD(SVC_ESC_OUT_CREATE_CONTEXT, AllocationListEntries, 48);
SVC_ASSERT_FIELD(SVC_ESC_OUT_CREATE_CONTEXT, pPatchList, 56);
SVC_ASSERT_FIELD(SVC_ESC_OUT_CREATE_CONTEXT, PatchListEntries, 64);
SVC_ASSERT_FIELD(SVC_ESC_OUT_CREATE_CONTEXT, pSyncObjectList, 72);
SVC_ASSERT_FIELD(SVC_ESC_OUT_CREATE_CONTEXT, SyncObjectListEntries, 80);

// Code 5 (get hardware context): both values must be non-zero.
typedef struct {
    uint32_t Status;
    uint32_t Reserved4;
    uint32_t Value0;
    uint32_t Reserved12;
    uint32_t Value1;
    uint8_t Reserved20[76];
} SVC_ESC_OUT_GET_HW_CONTEXT;
SVC_ASSERT_BLOCK(SVC_ESC_OUT_GET_HW_CONTEXT);
SVC_ASSERT_FIELD(SVC_ESC_OUT_GET_HW_CONTEXT, Value0, 8);
SVC_ASSERT_FIELD(SVC_ESC_OUT_GET_HW_CONTEXT, Value1, 16);

// Code 6 (create allocations); also code 8 (lock), whose out+12 is the
// current allocation handle and out+40 the CPU address.
typedef struct {
    uint32_t Status;
    uint32_t Reserved4[2];
    uint32_t Handle;          // code 6: resource handle; code 8: allocation handle
    uint32_t Reserved16[6];
    uint64_t pCpuAddress;     // code 8
    uint8_t Reserved48[48];
} SVC_ESC_OUT_ALLOCATION;
SVC_ASSERT_BLOCK(SVC_ESC_OUT_ALLOCATION);
SVC_ASSERT_FIELD(SVC_ESC_OUT_ALLOCATION, Handle, 12);
SVC_ASSERT_FIELD(SVC_ESC_OUT_ALLOCATION, pCpuAddress, 40);

// Code 13 (get primary surface: Value32 is the shared primary handle) and
// code 32 (media stream counter: Value64).
typedef struct {
    uint32_t Status;
    uint32_t Reserved4[3];
    union {
        uint32_t Value32;
        uint64_t Value64;
    };
    uint8_t Reserved24[72];
} SVC_ESC_OUT_VALUE16;
SVC_ASSERT_BLOCK(SVC_ESC_OUT_VALUE16);
SVC_ASSERT_FIELD(SVC_ESC_OUT_VALUE16, Value64, 16);

// Code 33 (hyper decode: bits 2 and 3 of Byte8) and code 34 (snoop-only
// flag: Value8).
typedef struct {
    uint32_t Status;
    uint32_t Reserved4;
    uint32_t Value8;
    uint8_t Reserved12[84];
} SVC_ESC_OUT_VALUE8;
SVC_ASSERT_BLOCK(SVC_ESC_OUT_VALUE8);
SVC_ASSERT_FIELD(SVC_ESC_OUT_VALUE8, Value8, 8);

// Code 20 (private escape).
typedef struct {
    uint32_t Status;
    uint32_t Reserved4[5];
    uint8_t Payload[SVC_PRIVATE_PAYLOAD_MAX];
    uint8_t Reserved64[32];
} SVC_ESC_OUT_PRIVATE;
SVC_ASSERT_BLOCK(SVC_ESC_OUT_PRIVATE);
SVC_ASSERT_FIELD(SVC_ESC_OUT_PRIVATE, Payload, 24);

// Code 23 (allocation information): eight words, status first.
typedef struct {
    uint32_t Words[8];
    uint8_t Reserved32[64];
} SVC_ESC_OUT_ALLOCATION_INFO;
SVC_ASSERT_BLOCK(SVC_ESC_OUT_ALLOCATION_INFO);

typedef union {
    uint32_t Status;
    uint8_t Bytes[SVC_ESCAPE_BLOCK_SIZE];
    SVC_ESC_OUT_STATUS Plain;
    SVC_ESC_OUT_QUERY_ADAPTER QueryAdapter;
    SVC_ESC_OUT_CREATE_CONTEXT CreateContext;
    SVC_ESC_OUT_GET_HW_CONTEXT GetHwContext;
    SVC_ESC_OUT_ALLOCATION Allocation;
    SVC_ESC_OUT_VALUE16 Value16;
    SVC_ESC_OUT_VALUE8 Value8;
    SVC_ESC_OUT_PRIVATE Private;
    SVC_ESC_OUT_ALLOCATION_INFO AllocationInfo;
} SVC_ESCAPE_OUT;
SVC_ASSERT_BLOCK(SVC_ESCAPE_OUT);

// ---------------------------------------------------------------------------
// Records reached through the escapes.

// One allocation of code 6.
typedef struct {
    uint32_t hAllocation;     // filled by the kernel driver
    uint32_t Reserved4;
    uint64_t Value;           // a value of the request
    uint64_t pDescription;    // the 192-byte allocation description
    uint32_t DescriptionSize;
    uint32_t DescriptionWord120;  // the description's 32-bit value at offset 120
    uint32_t Flags;           // bit 0: bit 0 of the description's byte 63
    uint32_t Reserved36;
} SVC_ALLOCATION_ENTRY;
static_assert(sizeof(SVC_ALLOCATION_ENTRY) == 40, "allocation entry");
SVC_ASSERT_FIELD(SVC_ALLOCATION_ENTRY, pDescription, 16);
SVC_ASSERT_FIELD(SVC_ALLOCATION_ENTRY, DescriptionSize, 24);
SVC_ASSERT_FIELD(SVC_ALLOCATION_ENTRY, DescriptionWord120, 28);
SVC_ASSERT_FIELD(SVC_ALLOCATION_ENTRY, Flags, 32);
static_assert(sizeof(SVC_ALLOCATION_ENTRY) * SVC_CREATE_ALLOCATIONS_MAX == 2040,
              "one request's entries fit 2,040 bytes");

// Code 14.
#define SVC_ALLOCATION_DESC_SIZE 192u
typedef struct {
    uint32_t hAllocation;     // out
    uint32_t Reserved4;
    uint64_t pDescription;    // 192-byte buffer for the allocation description
    uint32_t DescriptionSize; // 192
    uint32_t Reserved20;
} SVC_OPEN_RESOURCE_RECORD;
static_assert(sizeof(SVC_OPEN_RESOURCE_RECORD) == 24, "open-resource record");
SVC_ASSERT_FIELD(SVC_OPEN_RESOURCE_RECORD, pDescription, 8);
SVC_ASSERT_FIELD(SVC_OPEN_RESOURCE_RECORD, DescriptionSize, 16);

// Code 31.
#define SVC_WAIT_TIMEOUT_DEFAULT 10000000ull
typedef struct {
    uint32_t NumObjects;      // 1
    uint32_t Argument;
    uint32_t Reserved8;
    uint32_t hSyncObject;
    uint8_t Reserved16[128];
    uint64_t FenceValue;
    uint8_t Reserved152[248];
    uint64_t Timeout;
    uint8_t Reserved408[248];
} SVC_WAIT_RECORD;
static_assert(sizeof(SVC_WAIT_RECORD) == 656, "wait record");
SVC_ASSERT_FIELD(SVC_WAIT_RECORD, hSyncObject, 12);
SVC_ASSERT_FIELD(SVC_WAIT_RECORD, FenceValue, 144);
SVC_ASSERT_FIELD(SVC_WAIT_RECORD, Timeout, 400);

// Code 36.
#define SVC_FENCE_OP_ADVANCE 1u
#define SVC_FENCE_OP_READ    2u
typedef struct {
    uint32_t Operation;       // 1 advance the object's value, 2 read it
    uint32_t hSyncObject;
    uint64_t FenceValue;      // written on 1, answered on 2
    uint64_t Reserved16;
    uint64_t Reserved24;
} SVC_FENCE_RECORD;
static_assert(sizeof(SVC_FENCE_RECORD) == 32, "fence record");
SVC_ASSERT_FIELD(SVC_FENCE_RECORD, FenceValue, 8);

// Code 28: the caller's 32-byte sync-object record.
#define SVC_SYNC_OBJECT_RECORD_SIZE 32u

// Private payloads of the platform layer: 40 bytes, zeroed; words 0 and 1
// select a kernel function, the answer lies at payload offset 16.
typedef struct {
    uint32_t Function;
    uint32_t SubFunction;
    uint32_t Reserved8[2];
    union {
        uint32_t Answer32;
        uint64_t Answer64;
    };
    uint32_t Answer24;
    uint8_t Reserved28[12];
} SVC_PRIVATE_QUERY;
static_assert(sizeof(SVC_PRIVATE_QUERY) == SVC_PRIVATE_PAYLOAD_MAX, "private query payload");
SVC_ASSERT_FIELD(SVC_PRIVATE_QUERY, Answer64, 16);
SVC_ASSERT_FIELD(SVC_PRIVATE_QUERY, Answer24, 24);

#define SVC_PRIVATE_FN_QUERY                 1u
#define SVC_PRIVATE_SUB_ENGINE_COUNT         12u  // Answer32: number of engine contexts
#define SVC_PRIVATE_SUB_RESERVED_VIDMEM      16u  // Answer64: base; Answer24: a value
#define SVC_PRIVATE_SUB_RESERVED_VIDMEM_SIZE 17u  // Answer64: size

// ---------------------------------------------------------------------------

extern "C" {

// Sends one escape: clears the output status, builds the header {96, 96,
// in, out} and issues the escape request on the descriptor. 1 when the
// request reached the kernel driver (the outcome is then the status word), 0
// when it did not (the status then reads 0x80000008). The two 32-bit
// arguments are not used.
uint32_t __svcSendOSEscape(int fd, uint32_t reserved0, uint32_t reserved1, void* in, void* out);

// Result of a render escape: 0x80000002 becomes 0xC0000017 (with its
// message); every other status passes unchanged.
QVRESULT svcRenderResult(uint32_t status);

// Result of the allocation escapes: a non-zero status of code 6 becomes
// 0x80000002, of codes 7 and 9 0x80000008; other codes pass the status.
QVRESULT svcAllocationResult(uint32_t code, uint32_t status);

}  // extern "C"
