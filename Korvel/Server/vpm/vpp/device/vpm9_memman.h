// The video memory manager: the bookkeeping object every writer of
// video-engine commands uses for GPU memory. It creates, frees, maps and
// unmaps allocations, records command and buffer patches and turns them
// into allocation references of the command manager, and lays out up to 31
// small internal buffers of a codec job inside one shared allocation. Its
// owner constructs it in place (no virtual operations) and calls Create and
// Destroy; it takes no locks.
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"
#include "Korvel/Server/mm_slotbase.h"
#include "osdef.h"

struct TIV2Server_krv;

#define VPM9_CMDPATCH_ENTRIES 1024u
#define VPM9_BUFPATCH_ENTRIES 512u
#define VPM9_INDEX_ROWS       16u
#define VPM9_INDEX_SLOTS      32u
#define VPM9_INTERNAL_TYPES   31u   // VPM9_INTERNAL_BUFTYPE 0..30
#define VPM9_INTERNAL_TOTAL   30u   // its offset holds the shared allocation's size
#define VPM9_RENAMING_MAX     4u

// Driver ids of the video code.
#define VPM9_DRIVERID_INTERNAL  75u   // internal and codec buffers, every CreateAllocation
#define VPM9_DRIVERID_STATUS    76u
#define VPM9_DRIVERID_FENCE     77u
#define VPM9_DRIVERID_PATCHED   78u   // buffers receiving buffer patches
#define VPM9_DRIVERID_AES       79u
#define VPM9_DRIVERID_SURFACE   80u
#define VPM9_DRIVERID_RECORD    81u
#define VPM9_DRIVERID_MICROCODE 82u
#define VPM9_DRIVERID_WHOLE     84u
#define VPM9_DRIVERID_VPP_SRC   93u
#define VPM9_DRIVERID_VPP_DST   94u
#define VPM9_DRIVERID_NOROW73   73u

typedef uint32_t VPM9_INTERNAL_BUFTYPE;
typedef uint32_t VPM9_ALLOCTYPE;      // 0 plain, 1 also asks whether the memory moved
typedef uint32_t _POOL_TYPE;

// 1: a request the manager refuses.
#define VPM9_REFUSED 1u
// The memory-write command of the video engines (unit in bits 10-14).
#define VPM9_MEMWRITE_CMD 0x6C040001u

struct VPM9_CMDPATCH {
    uint32_t DwordIndex;
    MM_ALLOCATION_KRV* pAllocation;
    MM_DRIVERID_KRV DriverId;
    uint32_t Write;
    uint32_t Offset;
};

struct VPM9_PATCHTARGET {
    MM_ALLOCATION_KRV* pAllocation;   // may be null
    MM_DRIVERID_KRV DriverId;
    uint32_t Write;
    uint32_t Offset;
    uint32_t Value;
};

struct VPM9_BUFPATCH {
    MM_ALLOCATION_KRV* pBuffer;
    uint32_t Offset;
    VPM9_PATCHTARGET Target[2];
};

struct VPM9_INTERNALBUF {
    uint32_t Alignment;
    uint32_t Offset;
    uint32_t Size;
    uint32_t Count;
};

class VPM9_MemMan_vsq {
public:
    // Keeps the server and the three values; allocates both tables. 1 when
    // the server is null or a table cannot be had (nothing is kept then).
    uint32_t Create(TIV2Server_krv* server, uint32_t v0, uint32_t v1, uint32_t v2);
    uint32_t Destroy();
    // A created manager made as new for another use: its tables kept, its
    // patches, index and internal buffers forgotten, the server and values
    // taken anew. 1 when the server is null or the manager holds no tables.
    uint32_t Reset(TIV2Server_krv* server, uint32_t v0, uint32_t v1, uint32_t v2);

    // 1 for a null record; 0 without action for a live record or size 0;
    // else mmAlloc_krv's result (driver id 75, the pool type as usage).
    QVRESULT CreateAllocation(MM_ALLOCATION_KRV* allocation, uint32_t size, _POOL_TYPE pool);
    uint32_t DestroyAllocation(MM_ALLOCATION_KRV* allocation);
    // Maps the allocation; *cpu is null when the mapping failed (the result
    // is still 0). 1 for a null or dead record (*cpu untouched).
    uint32_t GetAllocationBuffer(MM_ALLOCATION_KRV* allocation, void** cpu, VPM9_ALLOCTYPE kind,
                                 int marker);
    uint32_t ReleaseAllocationBuffer(MM_ALLOCATION_KRV* allocation);

    uint32_t AddCmdPatch(uint32_t dwordIndex, MM_ALLOCATION_KRV* allocation, MM_DRIVERID_KRV id,
                         uint32_t write, uint32_t offset);
    uint32_t AddBufPatch(MM_ALLOCATION_KRV* buffer, uint32_t offset, MM_ALLOCATION_KRV* a0,
                         MM_DRIVERID_KRV id0, uint32_t write0, uint32_t offset0, uint32_t value0,
                         MM_ALLOCATION_KRV* a1, MM_DRIVERID_KRV id1, uint32_t write1,
                         uint32_t offset1, uint32_t value1);
    // Index of the allocation in its driver id's row; all ones for an id
    // without a row (73: always 0).
    uint32_t GetIndex(MM_ALLOCATION_KRV* allocation, MM_DRIVERID_KRV id);
    // Records one allocation reference for base[dwordIndex] with the command
    // manager. 0; 1 for a driver id without a row (nothing recorded) or a
    // dead allocation.
    uint32_t AddDmaPatch(uint32_t* base, MM_ALLOCATION_KRV* allocation, MM_DRIVERID_KRV id,
                         uint32_t write, uint32_t offset, uint32_t dwordIndex, uint32_t passThrough);
    uint32_t FillCmdPatch(uint32_t* base, uint32_t passThrough);
    uint32_t FillBufPatch(uint32_t** cursor, uint32_t unit, uint32_t passThrough);

    uint32_t RegisterAllocation(VPM9_INTERNAL_BUFTYPE type, uint32_t size, uint32_t alignment,
                                uint32_t count);
    uint32_t GetAllocationOffset(VPM9_INTERNAL_BUFTYPE type, uint32_t renamingIndex);
    uint32_t GetAllocationSize(VPM9_INTERNAL_BUFTYPE type);
    uint32_t ReCalcAllocationOffset(const MM_ALLOCATION_KRV* allocation);

    TIV2Server_krv* Server() const { return m_pServer; }
    uint32_t CmdPatchCount() const { return m_CmdPatchCount; }
    uint32_t BufPatchCount() const { return m_BufPatchCount; }

    TIV2Server_krv* m_pServer;
    uint32_t m_Values[3];
    uint32_t m_BufPatchCount;
    VPM9_BUFPATCH* m_pBufPatches;
    uint32_t m_CmdPatchCount;
    VPM9_CMDPATCH* m_pCmdPatches;
    MM_ALLOCATION_KRV* m_Index[VPM9_INDEX_ROWS][VPM9_INDEX_SLOTS];
    VPM9_INTERNALBUF m_Internal[VPM9_INTERNAL_TYPES];

private:
    void ClearIndex();
};
