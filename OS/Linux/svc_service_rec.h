// The service record and the records of the kernel service layer.
//
// The service record (__ServiceRec) is the leading part of the VDPAU driver
// object (the front end knows the same block as __VideoServiceLinuxRec). It is
// created zero-filled by the front end and passed as an untyped handle to
// every command-manager, memory-manager and service function. The front end
// fills the chip-device pointer, the close callback, the OS device entry, the
// shared-GL flag and the dump settings; all other fields belong to the
// platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "osdef.h"
#include "utl_linklist.h"

struct __SvcAllocation;         // the memory manager's tracking record
struct _CMARG_BROADCAST;        // command-buffer callback argument (cm_api.h)
struct __VideoOSDeviceRec;      // entry of the bootstrap's OS device table
class TIV2Device9_krv;          // the chip device

#define SVC_MAX_ENGINES 32u
#define SVC_BUSID_CHARS 32u
#define SVC_NODE_PATH_CHARS 32u
#define SVC_CMD_DUMP_FOLDER_CHARS 4096u

// Device type the bootstrap gives; 0x2000 marks a hardware-simulator device.
#define SVC_DEVICE_TYPE_VIDEO 0x8000u
#define SVC_DEVICE_TYPE_SIMULATOR 0x2000u

// ---------------------------------------------------------------------------
// Kernel device record, zero-filled by its creator; one per kernel device.
typedef struct __SvcDeviceInfoRec {
    uint32_t CardNumber;
    uint32_t Open;              // 1 after creation
    uint32_t DeviceType;        // as given at creation
    uint32_t hAdapter;          // from the query-adapter escape
    uint32_t hDevice;
    uint32_t Reserved20;
    uint64_t Reserved24;        // zero
    uint32_t CreateAnswerValue; // the create-device answer's value at offset 196
    uint32_t Reserved36;
    uint64_t Reserved40[2];     // zero
    char BusId[SVC_BUSID_CHARS + 1];  // terminated
    uint8_t Reserved89[3];
    int32_t Fd;                 // node descriptor every request of the device uses
    uint64_t Reserved96;        // zero
    void* pAllocationManager;   // set only by the allocation manager
    uint32_t Reserved112;       // zero
    uint8_t Reserved116[84];
} __SvcDeviceInfoRec;
static_assert(sizeof(__SvcDeviceInfoRec) == 200, "kernel device record");
static_assert(offsetof(__SvcDeviceInfoRec, CreateAnswerValue) == 32, "device record layout");
static_assert(offsetof(__SvcDeviceInfoRec, BusId) == 56, "device record layout");
static_assert(offsetof(__SvcDeviceInfoRec, Fd) == 92, "device record layout");

// Request of device creation.
typedef struct __SvcCreateDeviceInfoRec {
    uint32_t DeviceType;
    uint32_t CardNumber;
    char NodePath[SVC_NODE_PATH_CHARS];  // left empty by the bootstrap
    char BusId[SVC_BUSID_CHARS];         // need not be terminated
    __SvcDeviceInfoRec* pDevice;         // record to fill
    void* pCreateAnswer;                 // 216-byte buffer for the create-device answer
} __SvcCreateDeviceInfoRec;
static_assert(sizeof(__SvcCreateDeviceInfoRec) == 88, "create-device request");

// Answer of card enumeration.
typedef struct __SvcEnumSubDeviceInfoRec {
    int32_t CardNumber;                  // -1 when the card is not a "qv" device
    int32_t Result;                      // 0 on success, else -1
    char NodePath[SVC_NODE_PATH_CHARS];  // left empty
    char BusId[SVC_BUSID_CHARS];         // copied without a terminator
} __SvcEnumSubDeviceInfoRec;
static_assert(sizeof(__SvcEnumSubDeviceInfoRec) == 72, "enumeration answer");

// Record of svcQuerySubDeviceIndexInfo.
typedef struct __SvcSubDeviceIndexRec {
    uint32_t Reserved[2];
    uint32_t ServerIndex;   // display selectors: the X server index ...
    uint32_t Screen;        // ... and the screen
    int32_t SubDevice;
    int32_t SubDevice2;
} __SvcSubDeviceIndexRec;

// ---------------------------------------------------------------------------
// Command-buffer lists (kernel format for the allocation and patch lists).

typedef struct {
    uint32_t hKernel;           // kernel-mode handle
    uint32_t Flags;             // bit 0: the buffer writes the allocation
} SVC_ALLOCLIST_ENTRY;
static_assert(sizeof(SVC_ALLOCLIST_ENTRY) == 8, "allocation-list entry");

typedef struct {
    uint32_t AllocationIndex;   // 0 for a slot whose allocation is gone
    uint32_t SlotId;            // bits 0-23 index the patch-slot table
    uint32_t TypeWord;
    uint32_t AllocationOffset;  // 0xFFFFFFFF for none
    uint32_t PatchOffset;       // byte position of the patched word from the patch base
    uint32_t SplitPoint;        // last split point before this entry
} SVC_PATCHLIST_ENTRY;
static_assert(sizeof(SVC_PATCHLIST_ENTRY) == 24, "patch-list entry");

typedef struct {
    struct __SvcAllocation* pAllocation;
    uint32_t hKernel;
    uint32_t Reserved12;
    uint32_t* pCachedIndices;   // the allocation's cached list indices (cache on)
    uint64_t Reserved24;
} SVC_TRACKING_ENTRY;
static_assert(sizeof(SVC_TRACKING_ENTRY) == 32, "tracking entry");

typedef struct {
    uint32_t hSyncObject;
    uint32_t CommandOffset;     // byte offset of the command from the buffer start
    uint64_t FenceValue;
} SVC_SYNCOBJ_ENTRY;
static_assert(sizeof(SVC_SYNCOBJ_ENTRY) == 16, "sync-object entry");

// One slot of a patch-slot table.
typedef struct TIV2_AllocationState {
    struct __SvcAllocation* pAllocation;
    uint64_t Offset;
    uint64_t Reserved16;        // not written by the command manager
} TIV2_AllocationState;
static_assert(sizeof(TIV2_AllocationState) == 24, "patch slot");

// Patch-slot table record, one per engine.
typedef struct {
    TIV2_AllocationState* pSlots;
    uint32_t SlotCount;
    uint32_t TrackingSwitch;
    uint32_t NeedFullAddressUpdate;
} SVC_PATCHSLOT_TABLE;

// Engine context record: one per engine, only the first engine-count used.
typedef struct {
    uint32_t hContext;               // kernel context handle
    uint32_t* pCmdBufStart;
    uint32_t* pCmdBufCursor;
    uint32_t CmdBufSize;             // words
    uint32_t CmdBufFree;             // words
    uint32_t WordsAsked;             // by the last command-space request

    SVC_ALLOCLIST_ENTRY* pAllocList;
    uint32_t AllocListEntries;
    uint32_t AllocListUsed;          // starts at 1: entry 0 is reserved
    uint32_t AllocListFree;

    SVC_PATCHLIST_ENTRY* pPatchList;
    uint32_t PatchListEntries;
    uint32_t PatchListUsed;
    uint32_t PatchListFree;

    SVC_TRACKING_ENTRY* pTrackingList;  // as many as allocation-list entries
    uint32_t TrackingUsed;              // starts at 1
    uint32_t* pPatchTrackingIndex;      // one tracking index per patch-list entry

    SVC_SYNCOBJ_ENTRY* pSyncObjList;
    uint32_t SyncObjEntries;
    uint32_t SyncObjUsed;
    uint32_t SyncObjFree;

    uint32_t LastSplitPoint;         // byte offset from the buffer start
    void* pTempCmdBuf;               // 100,000-byte temporary command space
    uint32_t TempSpaceFlag;

    TIV2_LINKLIST_NODE DeferredAllocations;  // ring heads, empty after set-up
    TIV2_LINKLIST_NODE DeferredResources;

    uint8_t* pPatchBase;             // patch positions are measured from it
    uint32_t AllocUsedAtBoundary;
    uint32_t PatchUsedAtBoundary;
    SVC_PATCHSLOT_TABLE* pPatchSlotTable;
    uint32_t BufferOpened;           // the close callback wrote the buffer header
    uint32_t ReservationPos;         // words from the patch base
    uint32_t NumOtherSelected;
    uint32_t OtherSelected[SVC_MAX_ENGINES];
    uint32_t Reserved;               // cleared at creation
    uint32_t OpenCLOnly0;
    uint32_t OpenCLOnly1;
    uint32_t ContentFlag;
    uint32_t HeaderWords;            // words the close callback wrote when it opened the buffer
} SVC_ENGINE_CONTEXT;

#define SVC_TEMP_CMDBUF_BYTES 100000u

// Command-buffer callback (the chip device's broadcast entry): 1 when the
// operation succeeded, else 0.
typedef uint32_t (*PFN_SVC_CLOSE_CALLBACK)(void* hService, struct _CMARG_BROADCAST* pArg,
                                          uint32_t passThrough);
// Callbacks of the server layer (nothing in this build installs them).
typedef QVRESULT (*PFN_SVC_SEND_FENCE)(void* fenceContext, uint64_t value, uint32_t reserved,
                                       uint32_t argument, uint32_t** ppCursor);
typedef uint64_t (*PFN_SVC_GET_CURRENT_FENCE)(void* fenceContext);
typedef void* (*PFN_SVC_GET_ACTIVE_DEVICE)(void* context);
typedef QVRESULT (*PFN_SVC_SIMULATOR_HOOK)(void* hService, uint32_t engine);

// ---------------------------------------------------------------------------
typedef struct __ServiceRec {
    uint32_t hSharedPrimary;         // stored by the primary-surface query when non-zero
    uint32_t AllocCacheSlot;         // below 4: selects a per-allocation cache; 4+: off
    uint32_t Reserved8;
    uint32_t BindDefaultAlways;      // read by svcBindServiceGPUContext (never set)
    uint32_t EngineCount;
    SVC_ENGINE_CONTEXT Engines[SVC_MAX_ENGINES];
    uint32_t DefaultEngine;          // 0
    uint32_t DefaultEngine12545;     // engine of priority 12545 (0)
    uint32_t SelectionMask;          // one bit per engine command space goes to
    uint32_t PrevSelectionMask;      // mask at the last command-space request
    uint32_t CurrentEngine;          // chosen by the last command-space request
    uint32_t Reserved1[2];           // cleared when the contexts are created
    void* FenceContexts[SVC_MAX_ENGINES];   // slot = cache slot x 32 + engine
    uint64_t FlushFenceCounters[SVC_MAX_ENGINES];
    PFN_SVC_SEND_FENCE pfnSendFence;
    PFN_SVC_GET_CURRENT_FENCE pfnGetCurrentFence;
    PFN_SVC_GET_ACTIVE_DEVICE pfnGetActiveDevice;
    PFN_SVC_CLOSE_CALLBACK pfnCloseCallback;  // installed by the bootstrap
    uint32_t HwPatching;             // 0
    uint32_t CmdDump;                // command-dump switch
    char CmdDumpFolder[SVC_CMD_DUMP_FOLDER_CHARS];
    pthread_mutex_t* pMemLockMutex;  // never set
    __SvcDeviceInfoRec* pDevice;
    PFN_SVC_SIMULATOR_HOOK pfnSimulatorHooks[3];  // only for a simulator device
    uint32_t ContentFlagSwitch;      // 0
    TIV2Device9_krv* pChipDevice;    // set by the front end
    SVC_PATCHSLOT_TABLE PatchSlotTables[SVC_MAX_ENGINES];
    uint32_t SharedWithGL;           // owned by the front end
    struct __VideoOSDeviceRec* pOSDevice;
    uint32_t MemLockCount;           // CPU locks counted under pMemLockMutex
} __ServiceRec;

typedef __ServiceRec __VideoServiceLinuxRec;
