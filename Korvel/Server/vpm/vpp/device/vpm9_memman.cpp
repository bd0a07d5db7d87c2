// The video memory manager.
#include "vpm9_memman.h"

#include <cstring>

#include "cm_space.h"
#include "mm_adapter.h"
#include "mm_api.h"
#include "os_mem.h"
#include "tiv2_server.h"
#include "vpp_log.h"

namespace {

// Ties the video engines' commands to the GPU memory they name. Writers record patches with
// AddCmdPatch and AddBufPatch; FillCmdPatch and FillBufPatch later pass them to AddDmaPatch, which
// registers each reference with the command manager. GetIndex numbers the allocations within a
// driver id's row of m_Index, and both fills clear that table at the end, so the numbers hold for
// one fill. Apart from this, m_Internal describes the parts of one shared allocation, laid out
// when RegisterAllocation is called for the total entry, which therefore has to come last. Create
// must succeed before patches are recorded.
constexpr uint32_t kLockMarker = 0x20130415u;
constexpr uint32_t kLockVideo = 0x10u;
constexpr uint32_t kLockMoved = 0x80u;

struct IndexRow {
    int32_t row;        // -1: no row
    uint32_t capacity;
};

// Maps a driver id to its row in m_Index and the slots it may use there. Ids 75 and 83 share row
// 0; 62 and 93 share row 8, but 93 sees only its first 8 slots. Rows must stay below
// VPM9_INDEX_ROWS and capacities within VPM9_INDEX_SLOTS, because GetIndex checks neither.
IndexRow RowOf(MM_DRIVERID_KRV id)
{
    switch (id) {
    case 75: case 83: return {0, 31};
    case 76: return {1, 8};
    case 77: return {2, 1};
    case 78: return {3, 8};
    case 79: return {4, 1};
    case 80: return {5, 20};
    case 81: return {6, 1};
    case 82: return {7, 1};
    case 62: return {8, 20};
    case 93: return {8, 8};
    case 94: return {9, 8};
    case 84: return {10, 1};
    default: return {-1, 0};
    }
}

bool Live(const MM_ALLOCATION_KRV* a) { return a && a->hAllocation != 0; }

uint32_t RoundUp(uint32_t v, uint32_t alignment)
{
    // Works for alignments that are not powers of two: 100 to 64 gives 163 / 64 * 64 = 128.
    // Alignment 0 returns the value unchanged.
    return alignment ? (v + alignment - 1u) / alignment * alignment : v;
}

}  // namespace

uint32_t VPM9_MemMan_vsq::Create(TIV2Server_krv* server, uint32_t v0, uint32_t v1, uint32_t v2)
{
    // Wipes the table pointers too, so a manager that still holds tables needs Destroy first.
    std::memset(this, 0, sizeof *this);
    if (!server) return VPM9_REFUSED;
    void* buf = nullptr;
    void* cmd = nullptr;
    if (osAllocMem(VPM9_BUFPATCH_ENTRIES * 64u, TAG_DQ79, &buf) != 0) return VPM9_REFUSED;
    if (osAllocMem(VPM9_CMDPATCH_ENTRIES * 32u, TAG_DQ79, &cmd) != 0) {
        osFreeMem(buf);
        return VPM9_REFUSED;
    }
    // The tables are allocated by these fixed entry sizes but indexed by the struct size, so a
    // struct that outgrew its share would run past the end.
    static_assert(sizeof(VPM9_BUFPATCH) <= 64u, "buffer-patch entry fits its 32 KB table");
    static_assert(sizeof(VPM9_CMDPATCH) <= 32u, "command-patch entry fits its 32 KB table");
    m_pBufPatches = static_cast<VPM9_BUFPATCH*>(buf);
    m_pCmdPatches = static_cast<VPM9_CMDPATCH*>(cmd);
    return Reset(server, v0, v1, v2);
}

uint32_t VPM9_MemMan_vsq::Reset(TIV2Server_krv* server, uint32_t v0, uint32_t v1, uint32_t v2)
{
    if (!server || !m_pBufPatches || !m_pCmdPatches) return VPM9_REFUSED;
    m_pServer = server;
    m_Values[0] = v0;
    m_Values[1] = v1;
    m_Values[2] = v2;
    // Table entries are written whole before they are read (below the
    // counts), so the tables themselves need no clearing.
    m_BufPatchCount = m_CmdPatchCount = 0;
    ClearIndex();
    // Alignment 1 with size 0 makes an unregistered entry neutral: it takes no room in the layout
    // and never raises the greatest alignment.
    for (VPM9_INTERNALBUF& e : m_Internal) e = VPM9_INTERNALBUF{1, 0, 0, 0};
    return 0;
}

uint32_t VPM9_MemMan_vsq::Destroy()
{
    osFreeMem(m_pBufPatches);
    osFreeMem(m_pCmdPatches);
    // With the pointers null, Reset, AddCmdPatch and AddBufPatch refuse until Create runs again.
    m_pBufPatches = nullptr;
    m_pCmdPatches = nullptr;
    m_BufPatchCount = m_CmdPatchCount = 0;
    return 0;
}

QVRESULT VPM9_MemMan_vsq::CreateAllocation(MM_ALLOCATION_KRV* allocation, uint32_t size,
                                           _POOL_TYPE pool)
{
    if (!allocation) return VPM9_REFUSED;
    // The size of a live record is not compared with the request; a caller that needs more room
    // destroys the allocation first.
    if (Live(allocation) || size == 0) return QV_OK;
    MMARG_ALLOC_KRV request;
    std::memset(&request, 0, sizeof request);
    request.Size = size;
    request.RequestedPool = pool;
    request.AllocationUsage = VPM9_DRIVERID_INTERNAL;
    request.pTarget = allocation;
    const QVRESULT result = mmAlloc_krv(m_pServer, &request);
    if (result < 0) PrintLog("VPM9_MemMan_vsq::CreateAllocation failed!");
    return result;
}

uint32_t VPM9_MemMan_vsq::DestroyAllocation(MM_ALLOCATION_KRV* allocation)
{
    if (!Live(allocation)) return 0;
    mmFree_krv(m_pServer, allocation);
    // A zero handle makes the record dead, so a second call does nothing and AddDmaPatch refuses
    // it.
    std::memset(allocation, 0, sizeof *allocation);
    return 0;
}

uint32_t VPM9_MemMan_vsq::GetAllocationBuffer(MM_ALLOCATION_KRV* allocation, void** cpu,
                                              VPM9_ALLOCTYPE kind, int marker)
{
    if (!Live(allocation) || !cpu || !m_pServer) return VPM9_REFUSED;
    MMARG_LOCK lock;
    std::memset(&lock, 0, sizeof lock);
    lock.pAllocation = reinterpret_cast<__SvcAllocation*>(allocation->hAllocation);
    lock.Flags = kind == 1 ? (kLockVideo | kLockMoved) : kLockVideo;
    if (marker) lock.Value0 = kLockMarker;
    if (mmLock(m_pServer->hCmdManager, &lock) < 0 || !lock.pCpuAddress) {
        PrintLog("VPM9_MemMan_vsq::GetBuffer failed!\r\n");
        *cpu = nullptr;
        return 0;
    }
    *cpu = lock.pCpuAddress;
    return 0;
}

uint32_t VPM9_MemMan_vsq::ReleaseAllocationBuffer(MM_ALLOCATION_KRV* allocation)
{
    // Unmap before DestroyAllocation: the handle comes from the record, which that call clears.
    if (!Live(allocation) || !m_pServer) return VPM9_REFUSED;
    __SvcAllocation* handle = reinterpret_cast<__SvcAllocation*>(allocation->hAllocation);
    MMARG_UNLOCK unlock = {1, &handle};
    mmUnlock(m_pServer->hCmdManager, &unlock);
    return 0;
}

uint32_t VPM9_MemMan_vsq::AddCmdPatch(uint32_t dwordIndex, MM_ALLOCATION_KRV* allocation,
                                      MM_DRIVERID_KRV id, uint32_t write, uint32_t offset)
{
    if (!m_pCmdPatches || m_CmdPatchCount >= VPM9_CMDPATCH_ENTRIES || !Live(allocation))
        return VPM9_REFUSED;
    // The entry keeps the pointer, and the handle is read only at the fill, so the record has to
    // stay in place until then. A full table refuses further patches; nothing is flushed to make
    // room.
    m_pCmdPatches[m_CmdPatchCount++] = VPM9_CMDPATCH{dwordIndex, allocation, id, write, offset};
    return 0;
}

uint32_t VPM9_MemMan_vsq::AddBufPatch(MM_ALLOCATION_KRV* buffer, uint32_t offset,
                                      MM_ALLOCATION_KRV* a0, MM_DRIVERID_KRV id0, uint32_t write0,
                                      uint32_t offset0, uint32_t value0, MM_ALLOCATION_KRV* a1,
                                      MM_DRIVERID_KRV id1, uint32_t write1, uint32_t offset1,
                                      uint32_t value1)
{
    // Only the receiving buffer must be live here; either target may be null, and FillBufPatch
    // sorts that out.
    if (!m_pBufPatches || m_BufPatchCount >= VPM9_BUFPATCH_ENTRIES || !Live(buffer))
        return VPM9_REFUSED;
    VPM9_BUFPATCH& e = m_pBufPatches[m_BufPatchCount++];
    e.pBuffer = buffer;
    e.Offset = offset;
    e.Target[0] = VPM9_PATCHTARGET{a0, id0, write0, offset0, value0};
    e.Target[1] = VPM9_PATCHTARGET{a1, id1, write1, offset1, value1};
    return 0;
}

uint32_t VPM9_MemMan_vsq::GetIndex(MM_ALLOCATION_KRV* allocation, MM_DRIVERID_KRV id)
{
    if (id == VPM9_DRIVERID_NOROW73) return 0;
    const IndexRow r = RowOf(id);
    if (r.row < 0) return ~0u;
    MM_ALLOCATION_KRV** row = m_Index[r.row];
    for (uint32_t slot = 0; slot < r.capacity; ++slot) {
        // Slots fill from the front and are cleared all together, so the first null slot proves
        // that the allocation is not in the row yet.
        if (!row[slot]) {
            row[slot] = allocation;
            return slot;
        }
        if (row[slot] == allocation) return slot;
    }
    // With id 78 the eighth allocation gets index 7, and so does a ninth.
    return r.capacity - 1u;  // shares the last index
}

uint32_t VPM9_MemMan_vsq::AddDmaPatch(uint32_t* base, MM_ALLOCATION_KRV* allocation,
                                      MM_DRIVERID_KRV id, uint32_t write, uint32_t offset,
                                      uint32_t dwordIndex, uint32_t passThrough)
{
    // The id is checked against the count because it indexes SlotBase below.
    if (!base || !Live(allocation) || !m_pServer || id >= MM_DRIVERID_COUNT) return VPM9_REFUSED;
    const uint32_t index = GetIndex(allocation, id);
    if (index == ~0u) {
        PrintLog("VPM9_MemMan_vsq::AddDmaPatch: driver id %u has no index row\n", id);
        return VPM9_REFUSED;
    }
    CMARG_ADDALLOCATION request;
    std::memset(&request, 0, sizeof request);
    request.Reserved = passThrough;
    request.pAllocation = reinterpret_cast<__SvcAllocation*>(allocation->hAllocation);
    request.Flags = write ? CM_ADDALLOCATION_FLAG_WRITE : 0u;
    request.SlotId = (SlotBase[id] + index) & 0xFFFFFFu;
    request.TypeWord = id;
    request.Offset = offset;
    // The offset counts dwords, so index 1 names the word 4 bytes after base.
    request.pPatchLocation = base + dwordIndex;
    cmAddAllocation(m_pServer->hCmdManager, &request);
    return 0;
}

// The base must be the start from which the recorded dword indexes were counted. A patch that
// AddDmaPatch refuses adds no reference and does not stop the others.
uint32_t VPM9_MemMan_vsq::FillCmdPatch(uint32_t* base, uint32_t passThrough)
{
    for (uint32_t i = 0; i < m_CmdPatchCount; ++i) {
        const VPM9_CMDPATCH& p = m_pCmdPatches[i];
        AddDmaPatch(base, p.pAllocation, p.DriverId, p.Write, p.Offset, p.DwordIndex, passThrough);
    }
    m_CmdPatchCount = 0;
    ClearIndex();
    return 0;
}

// Writes a packet of four dwords for each patch with a target: command, destination address and
// two values. The caller provides the room, up to 512 * 4 = 2048 dwords for a full table, and
// finds the cursor behind the last packet.
uint32_t VPM9_MemMan_vsq::FillBufPatch(uint32_t** cursor, uint32_t unit, uint32_t passThrough)
{
    if (!cursor || !*cursor) return VPM9_REFUSED;
    for (uint32_t i = 0; i < m_BufPatchCount; ++i) {
        const VPM9_BUFPATCH& e = m_pBufPatches[i];
        if (!e.Target[0].pAllocation && !e.Target[1].pAllocation) continue;
        uint32_t* w = *cursor;
        // Unit 2 gives 0x6C040001 | 0x800 = 0x6C040801.
        w[0] = VPM9_MEMWRITE_CMD | (unit & 31u) << 10;
        w[1] = e.pBuffer->GpuAddress + e.Offset;
        AddDmaPatch(w, e.pBuffer, VPM9_DRIVERID_PATCHED, 1, e.Offset, 1, passThrough);
        for (uint32_t k = 0; k < 2; ++k) {
            const VPM9_PATCHTARGET& t = e.Target[k];
            // Both values are written even if a target is null, since the packet always carries
            // two; a live target also gets a reference on its dword.
            w[2 + k] = t.Value;
            if (Live(t.pAllocation))
                AddDmaPatch(w, t.pAllocation, t.DriverId, t.Write, t.Offset, 2 + k, passThrough);
        }
        *cursor += 4;
    }
    m_BufPatchCount = 0;
    ClearIndex();
    return 0;
}

// Stores one entry; the call for the total entry then places them all in type order. If type 0 has
// size 100, alignment 64 and count 3, its size becomes 128 and its end 384; with alignment 256 for
// type 1, that buffer starts at 512.
uint32_t VPM9_MemMan_vsq::RegisterAllocation(VPM9_INTERNAL_BUFTYPE type, uint32_t size,
                                             uint32_t alignment, uint32_t count)
{
    if (type >= VPM9_INTERNAL_TYPES) {
        PrintLog("RegisterAllocation:: bufType is out of range!");
        return VPM9_REFUSED;
    }
    if (alignment == 0) {
        PrintLog("RegisterAllocation:: alignment 0 is refused!");
        return VPM9_REFUSED;
    }
    VPM9_INTERNALBUF& e = m_Internal[type];
    e.Alignment = alignment;
    e.Size = RoundUp(size, alignment);
    e.Count = count;
    if (type != VPM9_INTERNAL_TOTAL) return 0;
    uint64_t running = 0;
    uint32_t maxAlign = m_Internal[0].Alignment;
    for (uint32_t i = 0; i < VPM9_INTERNAL_TOTAL; ++i) {
        m_Internal[i].Offset = (uint32_t)running;
        // The end of each buffer is rounded to the alignment of the next one, so i + 1 reaches the
        // total entry on the last pass.
        const uint32_t next = m_Internal[i + 1].Alignment;
        running = RoundUp((uint32_t)(running + (uint64_t)m_Internal[i].Size * m_Internal[i].Count),
                          next);
        if (next > maxAlign) maxAlign = next;
    }
    m_Internal[VPM9_INTERNAL_TOTAL].Offset =
        RoundUp((uint32_t)(running + (uint64_t)e.Size * e.Count), maxAlign);
    return 0;
}

uint32_t VPM9_MemMan_vsq::GetAllocationOffset(VPM9_INTERNAL_BUFTYPE type, uint32_t renamingIndex)
{
    if (type >= VPM9_INTERNAL_TYPES) {
        PrintLog("GetAllocationOffset:: bufType is out of range!");
        return 0;
    }
    if (renamingIndex > VPM9_RENAMING_MAX) {
        PrintLog("GetAllocationOffset:: renamingIndex is out of range!");
        return 0;
    }
    // Copies lie one rounded size apart: offset 512 and size 128 put index 2 at 768. The caller
    // keeps the index below the registered count. The 0 returned on errors is also a valid offset.
    return m_Internal[type].Offset + renamingIndex * m_Internal[type].Size;
}

uint32_t VPM9_MemMan_vsq::GetAllocationSize(VPM9_INTERNAL_BUFTYPE type)
{
    return type < VPM9_INTERNAL_TYPES ? m_Internal[type].Size : 0u;
}

// Moves the offsets so that they are aligned as GPU addresses, not just within the allocation. At
// address 0x1040 with a greatest alignment of 0x100 the remainder is 0x40, so every offset grows
// by 0xC0 and offset 0 lands on 0x1100. The shift adds to the present offsets, so call it once per
// layout.
uint32_t VPM9_MemMan_vsq::ReCalcAllocationOffset(const MM_ALLOCATION_KRV* allocation)
{
    if (!allocation) {
        PrintLog("Allocation is illegal.\n");
        return VPM9_REFUSED;
    }
    uint32_t m = 1;
    for (const VPM9_INTERNALBUF& e : m_Internal)
        if (e.Alignment > m) m = e.Alignment;
    const uint32_t r = allocation->GpuAddress % m;
    if (r != 0)
        for (VPM9_INTERNALBUF& e : m_Internal) e.Offset += m - r;
    return 0;
}

void VPM9_MemMan_vsq::ClearIndex()
{
    std::memset(m_Index, 0, sizeof m_Index);
}
