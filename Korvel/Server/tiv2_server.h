// The GPU server: the per-device state of the GPU engines, its creation
// record, the process-wide hardware information it shares with the other
// servers of the process, and the records kept inside it by the hardware
// manager, the fence bookkeeping, the copy engine, the block pools, the
// compute context, the queries and the memory ranges.
//
// One server lives inside each chip device's private block (the device
// reserves CalcServerSize_krv bytes). Every function of the server, state,
// hardware and resource managers takes it first. All access is serialised
// by the caller's driver mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app_profile.h"
#include "cfg3d.h"
#include "hwm_cmd_encode.h"
#include "hwm_regoptions.h"
#include "mm_allocation.h"
#include "osdef.h"

struct RM_RESOURCE_KRV;
struct RM_RENDERTARGET_VIEW_KRV;
struct RM_DEPTHSTENCIL_VIEW_KRV;
struct HWM_ALLOCPOOL_KRV;        // allocation pool of small GPU items (hwm_pool.h)

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

// Client types the server tells apart.
#define TIV2_CLIENT_TYPE_20000   0x20000u
#define TIV2_CLIENT_TYPE_VIDEO   0x30000u  // the VDPAU road
#define TIV2_CLIENT_TYPE_OGL     0x40000u  // OpenGL-style client
#define TIV2_CLIENT_TYPE_90000   0x90000u
#define TIV2_CLIENT_TYPE_90001   0x90001u
#define TIV2_CLIENT_TYPE_A0000   0xA0000u

// The chip's PCI configuration image as the kernel driver answers it at
// device creation (the 216-byte create-device answer).
#define HWM_PCI_CONFIG_BYTES      216u
#define HWM_PCI_CONFIG_COPY_BYTES 80u   // bytes the hardware information keeps
typedef struct HWM_PCI_CONFIG_SPACE {
    union {
        uint8_t Bytes[HWM_PCI_CONFIG_BYTES];
        struct {
            uint16_t VendorId;      // 0
            uint16_t DeviceId;      // 2: the low byte selects the chip
            uint8_t Reserved4[4];
            uint8_t Revision;       // 8
            uint8_t Reserved9[0x2C - 9];
            uint32_t SubsystemIds;  // 0x2C
            uint8_t Reserved30[0x68 - 0x30];
            uint32_t Word68;        // 0x68
        } Fields;
    };
} HWM_PCI_CONFIG_SPACE;
static_assert(sizeof(HWM_PCI_CONFIG_SPACE) == HWM_PCI_CONFIG_BYTES, "PCI image size");
static_assert(offsetof(HWM_PCI_CONFIG_SPACE, Fields.Revision) == 8, "PCI image layout");
static_assert(offsetof(HWM_PCI_CONFIG_SPACE, Fields.SubsystemIds) == 0x2C, "PCI image layout");
static_assert(offsetof(HWM_PCI_CONFIG_SPACE, Fields.Word68) == 0x68, "PCI image layout");

// Filled by the chip device's Create.
typedef struct TIV2_CREATESERVER_KRV {
    uint32_t ClientType;            // TIV2_CLIENT_TYPE_*
    uint32_t ClientVersion;         // compared with 0x40002
    uint32_t ClientSubVersion;      // compared with 11 and 12
    uint32_t PlatformVersion;       // compared with 0x502 and 0x602
    uint64_t Reserved;              // copied, not read
    void* hCmdManager;              // the service record; null: no kernel device
    const HWM_PCI_CONFIG_SPACE* pPciConfig;  // required by InitServer_krv
    const UTIL_CFG3D_SETTING* pUserSettings; // may be null (the chip device passes null)
    void* pServerMemory;            // CalcServerSize_krv bytes that become the server
} TIV2_CREATESERVER_KRV;

// ---------------------------------------------------------------------------
// Process-wide hardware information and capabilities
// ---------------------------------------------------------------------------

#define HWM_CHIP_ID_W2UMA   18u
#define HWM_CHIP_ID_TRB001  22u     // also the default
#define HWM_CHIP_ID_TRB001B 23u

#define HWM_CAPSINFO_COUNT  4u
#define HWM_TILEINFO_WORDS  18u

// One caps-info record: the tile table and its fixed companions.
typedef struct HWM_CAPSINFO_KRV {
    const uint32_t* pTileTable;     // hwmTileInfo_krv
    uint32_t TileBytes;             // 256
    float OffsetX;                  // -0.5
    float OffsetY;                  // -0.5
} HWM_CAPSINFO_KRV;

// Feature word bits (HWM_INFO_KRV::FeatureFlags).
#define HWM_FEATURE_BIT0    0x1u

typedef struct HWM_INFO_KRV {
    uint32_t ChipId;                // 18, 22 or 23
    // Set to 5 at every creation. Its bit 0 is the hardware's "feature bit
    // 0" that the resource layout and creation rules test.
    uint32_t FeatureFlags;
    // 1 << rev on chip 18, 16 << rev on chip 22, 256 << rev on chip 23
    // (rev = PCI revision & 31).
    uint32_t RevisionBit;
    // The u32 at byte 0x68 of the PCI configuration; this is "word 4" of the
    // hardware information (byte 12) that the resource rules compare.
    uint32_t PciWord;
    uint8_t PciCopy[HWM_PCI_CONFIG_COPY_BYTES];  // the first 80 bytes of the PCI image
    HWM_CAPSINFO_KRV CapsInfo[HWM_CAPSINFO_COUNT];
    uint32_t FlagBufferDisable;     // 1 when the kernel answered {2, 6} non-zero
    uint32_t SnoopMode;             // answer of the snoop-only query
} HWM_INFO_KRV;
static_assert(offsetof(HWM_INFO_KRV, PciWord) == 12, "hardware information layout");

// The u32 of the PCI copy at configuration byte `off` (off + 4 <= 80).
inline uint32_t hwmInfoPciU32(const HWM_INFO_KRV* info, uint32_t off)
{
    const uint8_t* p = info->PciCopy + off;
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
           ((uint32_t)p[3] << 24);
}

#define TIV2_HWCAPS_WORDS        30u
#define HWM_CAPS_SLICE_BITS      25u  // number of slice-mask bits
#define HWM_CAPS_COUNTER_ITEM    26u  // counter-pool item size in 8-byte units
#define HWM_CAPS_CAP28           28u

typedef struct TIV2_HWCAPS_KRV {
    uint32_t Value[TIV2_HWCAPS_WORDS];
} TIV2_HWCAPS_KRV;

// ---------------------------------------------------------------------------
// Fence bookkeeping kept in the server
// ---------------------------------------------------------------------------

// One fence reference.
typedef struct HWM_SYNC_DIRECTINFO_KRV {
    uint64_t Value;                 // 0: no fence
    uint32_t Type;                  // internal fence type 0-10
} HWM_SYNC_DIRECTINFO_KRV;

// Pending waits of one wait unit.
typedef struct HWM_SYNC_WAITER_KRV {
    uint32_t TypeMask;              // bit t: a wait for type t at Values[t] is pending
    uint64_t Values[HWM_FENCE_TYPE_COUNT];
} HWM_SYNC_WAITER_KRV;

#define HWM_USAGE_MASK_WORDS 8u

// Zeroed by hwmCreate_krv; the compute-shader-blit fence is then preset to type 10.
typedef struct HWM_SYNC_STATE_KRV {
    uint64_t FenceCounter[HWM_FENCE_TYPE_COUNT];    // last value sent per type
    uint64_t SubmitSnapshot[HWM_FENCE_TYPE_COUNT];  // counters at the last submission
    uint64_t DrawReadFence9;
    uint64_t DrawReadFence10;
    uint32_t UsageMask[HWM_USAGE_MASK_WORDS];       // merged usage records (not read)
    HWM_SYNC_DIRECTINFO_KRV CsBltFence;
    uint32_t PendingWaiters;                        // bit w: unit w has pending waits
    HWM_SYNC_WAITER_KRV Waiter[HWM_WAIT_UNIT_COUNT];
} HWM_SYNC_STATE_KRV;

#define HWM_CSBLT_FENCE_TYPE 10u

// ---------------------------------------------------------------------------
// Shader stage table
// ---------------------------------------------------------------------------

enum HWM_SHADER_STAGE_KRV_INDEX {
    HWM_STAGE_CS = 0, HWM_STAGE_DS, HWM_STAGE_HS, HWM_STAGE_GS, HWM_STAGE_VS, HWM_STAGE_PS,
    HWM_STAGE_COUNT
};
#define HWM_STAGE_VALUES 18u

struct TIV2Server_krv;
// Stage operations (initialise stage state, generate stage registers,
// generate instance registers): server and the stage's record.
typedef QVRESULT (*PFN_STM_STAGE_OP_KRV)(TIV2Server_krv* server, void* record);

// The stage operations the table names (the state manager's).
extern "C" {
QVRESULT stmInitShaderCsState_krv(TIV2Server_krv* server, void* stageState);
QVRESULT stmInitShaderDsState_krv(TIV2Server_krv* server, void* stageState);
QVRESULT stmInitShaderHsState_krv(TIV2Server_krv* server, void* stageState);
QVRESULT stmInitShaderGsState_krv(TIV2Server_krv* server, void* stageState);
QVRESULT stmInitShaderVsState_krv(TIV2Server_krv* server, void* stageState);
QVRESULT stmInitShaderPsState_krv(TIV2Server_krv* server, void* stageState);
QVRESULT stmGenerateShaderCsRegs_krv(TIV2Server_krv* server, void* shader);
QVRESULT stmGenerateShaderDsRegs_krv(TIV2Server_krv* server, void* shader);
QVRESULT stmGenerateShaderHsRegs_krv(TIV2Server_krv* server, void* shader);
QVRESULT stmGenerateShaderGsRegs_krv(TIV2Server_krv* server, void* shader);
QVRESULT stmGenerateShaderVsRegs_krv(TIV2Server_krv* server, void* shader);
QVRESULT stmGenerateShaderPsRegs_krv(TIV2Server_krv* server, void* shader);
QVRESULT stmiGenerateShaderCsInstanceRegs_krv(TIV2Server_krv* server, void* instance);
QVRESULT stmiGenerateShaderDsInstanceRegs_krv(TIV2Server_krv* server, void* instance);
QVRESULT stmiGenerateShaderHsInstanceRegs_krv(TIV2Server_krv* server, void* instance);
QVRESULT stmiGenerateShaderGsInstanceRegs_krv(TIV2Server_krv* server, void* instance);
QVRESULT stmiGenerateShaderVsInstanceRegs_krv(TIV2Server_krv* server, void* instance);
QVRESULT stmiGenerateShaderPsInstanceRegs_krv(TIV2Server_krv* server, void* instance);
}  // extern "C"

typedef struct HWM_SHADER_STAGE_KRV {
    // Values 1-18 of the stage table: [0-5] reference classes (instance
    // memory, texture and sampler descriptors, then the 20-, 16- and
    // 128-slot classes); [6-8] and [10-16] register numbers and counts of
    // the state manager; [9] the stage number; [17] the L1 instruction-cache
    // invalidate word.
    uint32_t Value[HWM_STAGE_VALUES];
    PFN_STM_STAGE_OP_KRV pfnInitState;
    PFN_STM_STAGE_OP_KRV pfnGenerateRegs;
    PFN_STM_STAGE_OP_KRV pfnGenerateInstanceRegs;
} HWM_SHADER_STAGE_KRV;

// ---------------------------------------------------------------------------
// Block pools (STM block pools of the shader data)
// ---------------------------------------------------------------------------

#define STM_BLOCKPOOL_COUNT         2u
#define STM_BLOCKPOOL_BLOCKS        4096u
#define STM_BLOCKPOOL_BLOCK_BYTES   256u
#define STM_BLOCKPOOL_REGISTRATIONS 64u

typedef struct STM_BLOCKPOOL_REGISTRATION_KRV {
    uint32_t BlockCount;
    uint32_t LastSize;
    uint32_t LastIndex;             // ~0 when none yet
} STM_BLOCKPOOL_REGISTRATION_KRV;

typedef struct STM_BLOCKPOOL_KRV {
    uint32_t TotalBlocks;
    uint32_t Zero;
    uint32_t SearchPosition;        // bitmap byte where the next search starts
    uint32_t BitmapBytes;           // (total + 7) / 8
    uint8_t* pBitmap;               // 1 = in use; tag "DQ71"
    uint32_t FreeBlocks;
    uint32_t RegisteredBlocks;
    uint32_t RegistrationCount;
    STM_BLOCKPOOL_REGISTRATION_KRV Registration[STM_BLOCKPOOL_REGISTRATIONS];
    MM_ALLOCATION_KRV Allocation;   // total x 256 bytes
    void* pCpu;                     // non-null while locked for CPU writes
    uint32_t Locked;
    uint32_t LockLost;
} STM_BLOCKPOOL_KRV;

// Per-server byte table of the block pools.
typedef struct STM_BLOCKPOOL_BYTE_KRV {
    uint32_t LowestClear;           // 0-7, 255 for 0xFF
    uint32_t FirstFreePair;         // 0, 2, 4, 6 or 255
} STM_BLOCKPOOL_BYTE_KRV;

// ---------------------------------------------------------------------------
// Memory ranges
// ---------------------------------------------------------------------------

#define HWM_RANGE_COUNT      32u
#define HWM_RANGE_LIST_ROOM  32u

typedef struct HWM_RANGE_ENTRY_KRV {
    void* pLayoutEntry;             // the bound sub-resource's allocation entry
    uint32_t SubResource;
    uint32_t AccessType;
    uint32_t Kind;
    uint32_t Priority;
    uint64_t UnbindFence;
} HWM_RANGE_ENTRY_KRV;

// Element of the two pending range lists (acquire and deferred requests);
// array-list elements begin with the list's link header.
typedef struct HWM_RANGE_REQUEST_KRV {
    uint32_t LinkPrev;
    uint32_t LinkNext;
    RM_RESOURCE_KRV* pResource;
    uint32_t SubResource;
    uint32_t Priority;
    uint32_t AccessType;
    uint32_t Kind;
    uint32_t Flags;
    uint32_t RangeClass;
    uint64_t ClearValue;
    uint32_t HasClearValue;
} HWM_RANGE_REQUEST_KRV;

typedef struct HWM_RANGE_STATE_KRV {
    HWM_RANGE_ENTRY_KRV Range[HWM_RANGE_COUNT];
    uint32_t InUseMask;
    uint32_t UnboundMask;
    uint32_t SubmittedUnboundMask;  // the unbound mask at the last submission
    uint32_t Dirty;
    uint32_t DrawCounter;           // draws recorded (notify type 1)
    void* pAcquireList;             // array lists of HWM_RANGE_REQUEST_KRV
    void* pDeferredList;
} HWM_RANGE_STATE_KRV;

// ---------------------------------------------------------------------------
// Queries and counters
// ---------------------------------------------------------------------------

#define HWM_QUERY_POOL_BYTES      0x10000u
#define HWM_QUERY_TYPE_COUNT      31u
#define HWM_QUERY_STATE_COUNTERS  5u
#define HWM_COUNTER_GROUP_INVALID 31u

typedef struct HWM_QUERY_STATE_KRV {
    HWM_ALLOCPOOL_KRV* pPool;       // the query pool
    const uint32_t (*pInfoTable)[4];  // per-chip query table (31 rows)
    uint64_t Sequence;              // next sequence number; starts at 1
    uint32_t SequenceBlock;         // the slot of the sequence word
    uint32_t SequenceItem;
    int32_t StateCounter[HWM_QUERY_STATE_COUNTERS];  // the fourth is read by the blits
} HWM_QUERY_STATE_KRV;

// ---------------------------------------------------------------------------
// Time stamps and signatures
// ---------------------------------------------------------------------------

typedef struct HWM_TIMESTAMP_STATE_KRV {
    uint32_t Open;                  // a record is open
    uint32_t OpenBlock;             // the open record
    uint32_t OpenItem;
    uint32_t OpenFrame;
    uint32_t OpenDraw;
    uint32_t OpenType;
    uint32_t OpenPrimitives;
    uint8_t OpenIds[3];
    uint32_t FrameCounter;          // nothing advances it
    uint32_t DrawCounter;           // incremented by every end
    uint8_t Ids[3];                 // set by nothing (0)
    void* pTimeStampList;           // created on first use
    void* pSignatureList;           // created on first use
    uint32_t Work3DSinceSignature;
} HWM_TIMESTAMP_STATE_KRV;

// ---------------------------------------------------------------------------
// Initial chip state outputs
// ---------------------------------------------------------------------------

#define STM_PRIMCLASS_COUNT  3u
#define STM_PRIMCLASS_DWORDS 8u
#define STM_PERDRAW_COUNTERS 8u

// Command-space tag values (ContentFlagSet).
#define TIV2_CONTENT_TAG_DEFAULT 1u
#define TIV2_CONTENT_TAG_FLAGGED 3u

// Register-image bits InitRegImage_krv sets in the second word.
#define TIV2_REGIMAGE1_INIT 0x00018408u

// Kinds of command content about to be written.
typedef uint32_t CMD_CONTENT_KRV;

// ---------------------------------------------------------------------------
// The server
// ---------------------------------------------------------------------------

#define TIV2_FB_DIRTY_ARRAYS        6u
#define TIV2_RT_SLOTS               8u
#define TIV2_3DBLT_ANSWER_WORDS     31u
#define TIV2_3DBLT_TEMPLATE_DWORDS  404u
#define TIV2_CSBLT_ANSWER_WORDS     8u
#define TIV2_CSBLT_TEMPLATE_DWORDS  192u

struct TIV2Server_krv {
    // 1. Creation copy.
    uint32_t ClientType;
    uint32_t ClientVersion;
    uint32_t ClientSubVersion;
    uint32_t PlatformVersion;
    uint64_t Reserved;
    void* hCmdManager;              // service record; null: no kernel device

    // 2. Application patch record: the loaded profile, or the process's
    // identity record (application id 0). Never null after creation.
    APM_PATCH_HEADER* pPatch;

    // 3. Hardware information (process-wide).
    HWM_INFO_KRV* pHWInfo;
    HWM_CAPSINFO_KRV* pCapsInfo;    // the first caps-info record
    TIV2_HWCAPS_KRV* pHWCaps;

    // 4. The option block.
    TIV2_REGISTRYOPTIONS_KRV RegOptions;

    // 5. Allocation pools and their users.
    HWM_ALLOCPOOL_KRV* pBufferSlotPool;   // class 71 items of 4 bytes
    HWM_ALLOCPOOL_KRV* pViewCounterPool;  // class 72 items of 4 bytes
    HWM_ALLOCPOOL_KRV* pCounterPool;      // 512-byte items; only with a command manager
    HWM_ALLOCPOOL_KRV* pSignaturePool;    // 80-byte items
    HWM_QUERY_STATE_KRV Query;
    uint32_t LastCounterGroup;      // five bits; HWM_COUNTER_GROUP_INVALID after creation
    uint32_t ClearControl;
    // Copy engine: the free words of the open command buffer as the chip
    // device's broadcast records them (0 until the first buffer opens).
    uint64_t RoomFigure;

    // 6. Precomputed command words and copy-engine templates.
    HWM_CMD_TEMPLATES_KRV Cmd;

    // 7. Internal sync state.
    HWM_SYNC_STATE_KRV Sync;

    // 8. Bit counts: entry i = number of set bits of i.
    uint8_t BitCount[256];

    // 9. Shader stage table (CS, DS, HS, GS, VS, PS).
    HWM_SHADER_STAGE_KRV Stage[HWM_STAGE_COUNT];

    // 10. Pixel-shader drain, compute context, block pools.
    uint32_t USharpDrainEnable;     // nothing sets it
    uint32_t USharpDrainPending;
    MM_ALLOCATION_KRV CsContext;    // 2 x 8,192 bytes; no handle = no contexts
    uint32_t CsRequestedContext;
    uint32_t CsCurrentContext;      // 1 compute, other 3D
    STM_BLOCKPOOL_KRV BlockPool[STM_BLOCKPOOL_COUNT];
    STM_BLOCKPOOL_BYTE_KRV BlockPoolByte[256];
    uint32_t BlockPoolByteReady;

    // Initial chip state outputs and templates.
    uint32_t ClientModeBits;        // 2 bits
    uint32_t Block13Reg0Shadow;
    uint32_t PrimClassCmd[STM_PRIMCLASS_COUNT][STM_PRIMCLASS_DWORDS];
    uint32_t CurrentPrimClass;
    uint64_t PerDrawCounter[STM_PERDRAW_COUNTERS];  // kind 0: draws
    uint32_t HwContextDumpCounter;

    // Memory ranges.
    HWM_RANGE_STATE_KRV Ranges;

    // Shader descriptors: set when a stage's T# or S# table moved ([0] the
    // other stages, [1] the pixel stage); bit (type - 0xFFFA) of the stage
    // dirty mask is cleared when a stage's table is written.
    uint32_t ShaderDescChanged[2];
    uint32_t ShaderStageDirty;

    // 11. Identity and diagnostics.
    uint32_t CteDumpEnabled;
    uint32_t ServerId;
    // Register-image words: [0] shadow of block 13 register 0 bits kept by
    // the image, [1] the shadow-select mask (TIV2_REGIMAGE1_INIT at creation).
    uint32_t RegImage[2];
    HWM_TIMESTAMP_STATE_KRV TimeStamp;

    // 12. Command-space tag, fields the chip device keeps, extra allocation,
    // flag-buffer resource.
    uint32_t ContentTag;            // TIV2_CONTENT_TAG_*
    uint64_t DevicePreserved[2];    // set by the chip device before creation, kept
    MM_ALLOCATION_KRV ExtraAllocation;  // its pCpuAddress is the mapping
    RM_RESOURCE_KRV* pFlagBufferResource;  // block from osAllocMem, or null

    // 13. Resource manager. Flag-buffer dirty masks and the binding-dirty
    // word: only accumulated here, for the draw-time code of a 3D front end.
    uint8_t FbDirtyRt;              // render-target slots 0-7
    uint8_t FbDirtyDs;              // bit 1 depth, bit 2 stencil
    uint8_t FbDirtyRt2;             // second set of render-target slots
    uint8_t FbDirtyUav;             // unordered-access slots
    uint64_t FbDirtyArray[TIV2_FB_DIRTY_ARRAYS][2];
    uint32_t BindingDirty;
    // Targets bound by a 3D front end: bit i of the mask for render-target
    // slot i, the eight render-target views, the depth-stencil view and
    // whether it is bound. Read by the MSAA resolve status and mode changes.
    uint8_t BoundRtMask;
    RM_RENDERTARGET_VIEW_KRV* pBoundRtView[TIV2_RT_SLOTS];
    RM_DEPTHSTENCIL_VIEW_KRV* pBoundDsView;
    uint32_t DsViewBound;
    // The 3D-blit template: the kernel driver's answer (sub-code 36) and the
    // command image built from it; Blt3DReady once both are in place.
    uint32_t Blt3DAnswer[TIV2_3DBLT_ANSWER_WORDS];
    uint32_t Blt3DTemplate[TIV2_3DBLT_TEMPLATE_DWORDS];
    uint32_t Blt3DReady;
    // The compute-shader-blit template: the kernel driver's answer (sub-code
    // 40) and the command image built from it; CsBltReady once both are in
    // place (until then no compute-shader blit runs).
    uint32_t CsBltAnswer[TIV2_CSBLT_ANSWER_WORDS];
    uint32_t CsBltTemplate[TIV2_CSBLT_TEMPLATE_DWORDS];
    uint32_t CsBltReady;
    // Command-space limit in dwords (set by the video device; 0 until then).
    uint32_t CmdSpaceLimit;

    // 14. Video group: state the chip device, the video code and the codec
    // devices keep in the server.
    // Present and present-staging surfaces: bare resource blocks made by the
    // present blit on first use; released by DestroyServer_krv.
    RM_RESOURCE_KRV* pPresentSurface;
    RM_RESOURCE_KRV* pPresentStagingSurface;
    // 1 while the chip device creates a resource that the layout should keep
    // linear; the layout environment copies it (CreateLinearByDefault).
    uint32_t ResourceCreationMark;
    uint32_t TestVideoGoQ7VD0OR1;   // codec engine (0 or 1) of the current job
    uint32_t EnableTimeOutReset;
    uint32_t HwHangResetCnt;
    uint32_t Pending3DSignature;    // set by the codec kick-off
    void* pDummyVideoProcess;       // the dummy video process device, or null
    // Lumet vision: the five parameters of the kernel's last answer (word 3
    // enables the feature) and the Lumet overlay device, or null.
    uint32_t LumetParams[5];
    void* pLumetOverlay;
};

extern "C" {

// Application id of the server's patch record (0 without a profile entry or
// without a record).
uint32_t hwmGetAppId_krv(const TIV2Server_krv* server);

// Process-wide server counter; each created server takes the value and
// increments it.
extern uint32_t ServerId;

// The size of TIV2Server_krv (the record is not read).
uint64_t CalcServerSize_krv(const TIV2_CREATESERVER_KRV* create);

// Creates the server in create->pServerMemory. 0 (or a positive result) on
// success; on failure a negative code, with everything built before the
// failing step released again (the memory is left zeroed but for the two
// device-preserved fields). Null record, memory or PCI image: 0x80000008.
QVRESULT InitServer_krv(const TIV2_CREATESERVER_KRV* create);

// Releases what creation built, in reverse order; 0. A null server is accepted.
QVRESULT DestroyServer_krv(TIV2Server_krv* server);

// Creation's small initialisers.
void InitShaderStageValueAndFuncTable_krv(TIV2Server_krv* server);
void InitBitCountTable(TIV2Server_krv* server);
void InitRegImage_krv(TIV2Server_krv* server);
void InitHardwareCommands_krv(TIV2Server_krv* server);
// Tag 3 for content 1, else 1.
void ContentFlagSet(TIV2Server_krv* server, CMD_CONTENT_KRV content);
// Sets the CTE-dump flag (always 0 without a simulator hook); 0 or the
// escape's result.
QVRESULT GetCTEDumpIsEnabled(TIV2Server_krv* server);

}  // extern "C"
