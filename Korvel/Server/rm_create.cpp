// Resource creation and destruction: block layout, full creation with its
// companions and flag buffers, pre-allocated and shadow resources, and the
// release of everything a resource obtained.
#include "rm_create.h"

#include <cstring>

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_core.h"
#include "hwm_fence.h"
#include "hwm_pool.h"
#include "hwm_range.h"
#include "mm_api.h"
#include "os_mem.h"
#include "rm_blt.h"
#include "rm_format.h"
#include "rm_resolve.h"
#include "tiv2_server.h"
#include "vog_format.h"

#include "rm_clear.h"
#include "rm_view.h"

namespace {

// Tags the two range tables of rmiSetFlagBufInfo_krv; the work area, access records and shadow
// blocks are allocated under TAG_DQ70.
#define RM_TAG_DQ78 OS_TAG('D', 'Q', '7', '8')

// fmt has to be a string literal, because it is joined to the literals around it. The ## drops the
// comma when a message has no arguments. The macro only prints, so the caller still has to return
// the error.
#define RMC_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

// Goes into both the flag buffer's record and its description request, so the two agree on the
// usage.
constexpr uint32_t kFlagBufUsage = 73;
constexpr uint32_t kPoolDriverId = 71;
// 0x8000 is 32768 bytes; step 5 of the full creation writes it over the calculated alignment.
constexpr uint32_t kPlacementAlign = 0x8000;

// bit is a bit number in the whole flag set and not a mask; numbers above 63, such as 69 to 71,
// are in use.
inline bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
inline void SetFlag(RM_RESOURCE_KRV* r, unsigned bit, bool on)
{
    if (on) rmFlagSet(r->Flags, bit);
    else rmFlagClear(r->Flags, bit);
}
// A description with 0 mip levels counts as one level. This also keeps the divisions and
// remainders by the mip count defined.
inline uint32_t MipCount(const RM_RESOURCE_KRV* r) { return r->MipLevels == 0 ? 1u : r->MipLevels; }
// Depth 0 means one slice, so loops over the slices of a sub-resource run at least once.
inline uint32_t SubDepth(const RM_SUBRESOURCEINFO_KRV& s) { return s.Depth == 0 ? 1u : s.Depth; }
// Both formats carry a half-height chroma plane behind the luma plane, which is why the shadow
// layout makes their slices 3/2 as large.
inline bool IsVideoPlane(uint32_t f) { return f == HW_FMT_NV12 || f == HW_FMT_P010; }

// Format 120 or 48, or bits 75, 76, 79: one allocation per sub-resource.
bool IsSeparatelyAllocated(const RM_RESOURCE_KRV* r)
{
    // Creation uses this to decide how many descriptions to write and DestroyResource to decide
    // how many records to release. A new case added here therefore changes both sides together.
    return IsVideoPlane(r->Hw_Surf_Format) || Flag(r, RM_FLAG_SEPARATE_ALLOCS) ||
           Flag(r, RM_FLAG_DUAL_LAYOUT) || Flag(r, RM_FLAG_DIRECT_LINEAR);
}

// Keeps rmCreateResource_krv from using the caller's pPreAllocated memory for a resource that
// carries either flag, even in the system pool.
bool IsOpened(const RM_RESOURCE_KRV* r)
{
    return Flag(r, RM_FLAG_OPENED) || Flag(r, RM_FLAG_EXISTING_ALLOCS);
}

// ---- Work area ------------------------------------------------------------

struct WorkArea {
    // Desc, Record and Entry run in parallel: slot i holds the description of one allocation, the
    // record that receives its answer, and the request entry that carries its handle.
    MM_ALLOCATION_DESC_KRV Desc[RM_CREATE_MAX_DESCRIPTIONS];
    // Borrowed pointers into the blocks of the resource, its companions and its flag buffers.
    // Those blocks must not move until FillRecord has written the answers.
    MM_ALLOCATION_KRV* Record[RM_CREATE_MAX_DESCRIPTIONS];
    // Zeroed just before the requests. A handle set before the call stands for an existing
    // allocation, a zero handle for a new one.
    MMARG_ALLOC_ENTRY Entry[RM_CREATE_MAX_DESCRIPTIONS];
    // Slots in use. The holder does not initialise the memory, so rmiCreateResource_krv sets this
    // to 0 before the first NextDesc.
    uint32_t Count;
};

// Owns the work area for the length of one full creation, so the many early returns there need no
// cleanup of their own. An allocation failure shows only as a null get(), which the caller has to
// test.
class WorkAreaHolder {
public:
    WorkAreaHolder()
    {
        void* p = nullptr;
        if (osAllocMem(sizeof(WorkArea), TAG_DQ70, &p) == 0) area_ = static_cast<WorkArea*>(p);
    }
    ~WorkAreaHolder()
    {
        if (area_) osFreeMem(area_);
    }
    // A copy would free the same area a second time in its destructor.
    WorkAreaHolder(const WorkAreaHolder&) = delete;
    WorkAreaHolder& operator=(const WorkAreaHolder&) = delete;
    WorkArea* get() const { return area_; }

private:
    WorkArea* area_ = nullptr;
};

// Takes the next description slot for a record; null when all 51 are used.
MM_ALLOCATION_DESC_KRV* NextDesc(WorkArea* w, MM_ALLOCATION_KRV* record)
{
    // Most callers pass the result straight on without a test: rmiCreateResourceInternal_krv and
    // rmiCreateFlagBuf_krv reject a null description, so a full work area ends the creation there.
    if (w->Count >= RM_CREATE_MAX_DESCRIPTIONS) {
        RMC_ERROR("more than %u allocation descriptions", RM_CREATE_MAX_DESCRIPTIONS);
        return nullptr;
    }
    // The record is bound to the slot now, although the description is filled later. Slot order is
    // therefore the order of these calls, which the placement of existing handles in step 13
    // relies on.
    w->Record[w->Count] = record;
    return &w->Desc[w->Count++];
}

inline uint8_t& DescByte(MM_ALLOCATION_DESC_KRV* d, uint32_t off) { return d->Bytes[off]; }
// Copied bytewise because Bytes is a plain byte array and off need not be aligned for a 32-bit
// store.
inline void PutDescU32(MM_ALLOCATION_DESC_KRV* d, uint32_t off, uint32_t v)
{
    std::memcpy(d->Bytes + off, &v, sizeof v);
}
inline uint32_t U32At(const void* p, uint32_t off)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + off, sizeof v);
    return v;
}

// Copies the description block of src into dst (a companion laid out in the
// same block, or a shadow).
void CopyDescription(RM_RESOURCE_KRV* dst, const RM_RESOURCE_KRV* src)
{
    // Only the leading description block is overwritten; what lies behind it in dst stays. Owner,
    // flags and format come along from src, so callers have to patch whatever must differ right
    // after this call.
    std::memcpy(dst, src, RM_DESCRIPTION_BLOCK_SIZE);
}

}  // namespace

// ---------------------------------------------------------------------------
// Environment and size
// ---------------------------------------------------------------------------

void rmiFillLayoutEnv_krv(const TIV2Server_krv* server, RM_LAYOUT_ENV_KRV* env)
{
    if (env == nullptr) return;
    // Defaults go in first, so a null server, or one without pHWInfo or pHWCaps, still yields a
    // usable environment with those fields at their default values.
    rmInitLayoutEnv_krv(env);
    if (server == nullptr) return;
    if (server->pHWInfo != nullptr) {
        env->ChipId = server->pHWInfo->ChipId;
        // Just this one feature bit reaches the layout code; the other bits of FeatureFlags are
        // dropped here.
        env->HwFeatures = server->pHWInfo->FeatureFlags & RM_HW_FEATURE_BIT0;
        env->FlagBufferDisable = server->pHWInfo->FlagBufferDisable;
        env->SnoopOnly = server->pHWInfo->SnoopMode;
    }
    if (server->pHWCaps != nullptr) env->SliceMaskBits = server->pHWCaps->Value[HWM_CAPS_SLICE_BITS];
    env->ClientType = server->ClientType;
    env->ApplicationId = hwmGetAppId_krv(server);
    env->CreateLinearByDefault = server->ResourceCreationMark;
    const TIV2_REGISTRYOPTIONS_KRV& o = server->RegOptions;
    env->SliceEnableMask = o.VOGDW_SliceEnableMask;
    env->DCompression = o.VOGDW_DCompression;
    env->ZCompression = o.VOGDW_ZCompression;
    env->SCompression = o.VOGDW_SCompression;
    env->TexCompression = o.VOGDW_TexCompression;
    env->XRGBPacking = o.VOGDW_XRGBPacking;
    env->DAutoClear = o.VOGDW_DAutoClear;
    env->ZAutoClear = o.VOGDW_ZAutoClear;
    env->SAutoClear = o.VOGDW_SAutoClear;
    env->Enable3DTiling = o.VOGDW_Enable3DTiling;
    env->UseCnMVideoEngine = o.VOGDW_Use_CnM_video_engine;
}

// Not a recursion: the call inside passes an RM_LAYOUT_ENV_KRV and so picks the overload that does
// the calculation. Code that already holds an environment calls that overload directly, as
// rmiSetupResourceStructure_krv does.
uint32_t rmCalcPrivateResourceSize_krv(TIV2Server_krv* server, const RMARG_CALC_KRV* calc)
{
    RM_LAYOUT_ENV_KRV env;
    rmiFillLayoutEnv_krv(server, &env);
    return rmCalcPrivateResourceSize_krv(&env, calc);
}

// Returns the number of bytes written, or 0 for a null argument or a buffer that is too small. A
// resource that is not shareable gets just the 8-byte tag; a shareable one gets the tag followed
// by its description block.
uint32_t rmiBuildAllocPrivateData_krv(const RM_RESOURCE_KRV* resource, uint8_t* buffer,
                                      uint32_t bufferSize)
{
    if (resource == nullptr || buffer == nullptr) return 0;
    const uint64_t tag = MM_ALLOC_PRIVATE_VALUE;
    if (!Flag(resource, RM_FLAG_SHAREABLE)) {
        if (bufferSize < sizeof tag) return 0;
        std::memcpy(buffer, &tag, sizeof tag);
        return sizeof tag;
    }
    // The full size is demanded before anything is written, so a short buffer is left untouched.
    if (bufferSize < RM_PRIVATE_DATA_MAX) return 0;
    std::memcpy(buffer, &tag, sizeof tag);
    // The description starts 8 bytes in, right behind the tag. Since pOwner is its first field,
    // clearing the first bytes of the copy is enough to remove that pointer, and the resource
    // itself keeps its value.
    std::memcpy(buffer + sizeof tag, resource, RM_DESCRIPTION_BLOCK_SIZE);
    // Other processes read this block: the owner pointer stays private.
    std::memset(buffer + sizeof tag, 0, sizeof(resource->pOwner));
    return RM_PRIVATE_DATA_MAX;
}

// ---------------------------------------------------------------------------
// Internal steps
// ---------------------------------------------------------------------------

// Lays out the block after the description and allocates the access records.
QVRESULT rmiSetupResourceStructure_krv(TIV2Server_krv* server, const RM_LAYOUT_ENV_KRV* env,
                                       RM_RESOURCE_KRV* r)
{
    RMARG_CALC_KRV calc;
    rmiCalcArgFromResource_krv(r, &calc);
    // The size is worked out again from the resource's own description. The caller must have
    // allocated the block by the same calculation, as rmGetShadowResource_krv does, because the
    // layout step is told that it has size bytes.
    const uint32_t size = rmCalcPrivateResourceSize_krv(env, &calc);
    if (size == 0) return QV_E_INVALIDARG;
    QVRESULT res = rmiLayoutPrivateBlock_krv(env, r, size);
    if (res != QV_OK) return res;
    if (Flag(r, RM_FLAG_ACCESS_RECORDS)) {
        void* p = nullptr;
        // The records are a heap block of their own, outside the resource's block, and
        // DestroyResource frees them in its step 4. The 64-bit product keeps a large sub-resource
        // count from wrapping.
        if (osAllocMem((uint64_t)r->SubResourceCount * sizeof(RM_ACCESSRECORD_KRV), TAG_DQ70, &p) !=
            0) {
            RMC_ERROR("no memory for %u access records", r->SubResourceCount);
            return QV_E_OUTOFMEMORY;
        }
        r->pAccessRecords = static_cast<RM_ACCESSRECORD_KRV*>(p);
    }
    (void)server;
    return QV_OK;
}

// Resource information, sub-resources and layout, then the allocation
// description of the resource's first allocation record.
QVRESULT rmiCreateResourceInternal_krv(TIV2Server_krv* server, const RM_LAYOUT_ENV_KRV* env,
                                       RM_RESOURCE_KRV* r, MM_ALLOCATION_DESC_KRV* desc)
{
    // A null desc is what NextDesc returns when the work area is full, so this test also covers
    // that case.
    if (r->pAllocations == nullptr || desc == nullptr) return QV_E_INVALIDARG;
    // The order is fixed: resource information, then sub-resources, then the layout, each step
    // running only if the one before succeeded. The size of record 0 is read after all three.
    QVRESULT res = rmiUpdateResourceInfo_krv(env, r);
    if (res == QV_OK) res = rmiUpdateSubResourceInfo_krv(env, r);
    if (res == QV_OK) res = rmiCalcResourceLayout_krv(env, r);
    if (res != QV_OK) return res;
    MMARG_ALLOC_KRV request{};
    request.Size = (uint32_t)r->pAllocations[0].Size;
    request.RequestedPool = r->Pool;
    request.pResource = r;
    // The description is written through pTarget, so the work area slot is passed there under a
    // cast. The allocation request follows later, once the descriptions of the companions have
    // been gathered too.
    request.pTarget = reinterpret_cast<MM_ALLOCATION_KRV*>(desc);
    mmCreateAllocationDesc_krv(server, &request);
    r->pAllocations[0].pResource = r;
    // One allocation for now; CopySeparateAllocations raises the count when each sub-resource gets
    // its own.
    r->AllocationCount = 1;
    return QV_OK;
}

// Flag ranges and the flag buffer's allocation description.
QVRESULT rmiCreateFlagBuf_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r,
                              MM_ALLOCATION_DESC_KRV* desc)
{
    RM_FLAGBUF_STATE_KRV* state = r->pFlagBuffer;
    if (state == nullptr || state->pFlagBuf == nullptr || desc == nullptr) return QV_E_INVALIDARG;
    RM_FLAGBUF_KRV* fb = state->pFlagBuf;
    const uint32_t mips = MipCount(r);
    const bool separate = Flag(r, RM_FLAG_SEPARATE_ALLOCS);
    // Array entries per mip level, rounded up. With separate allocations the count is simply
    // larger than needed, and the index test in the loop drops what lies beyond the last
    // sub-resource.
    const uint32_t entries = separate ? r->SubResourceCount : (r->SubResourceCount + mips - 1) / mips;
    uint64_t offset = 0;
    // Ranges are laid out by mip level first and array entry second, unlike the sub-resource
    // numbering. With 6 sub-resources and 3 mips, entries is 2 and offsets are handed out in the
    // order 0, 3, 1, 4, 2, 5.
    for (uint32_t m = 0; m < mips; ++m) {
        for (uint32_t a = 0; a < entries; ++a) {
            const uint64_t i = (uint64_t)a * mips + m;
            if (i >= r->SubResourceCount) continue;
            const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[i];
            // One range unit stands for 64 bytes of surface: a slice of 65536 bytes gives a length
            // of 1024, and a depth of 4 moves the offset on by 4096.
            const uint32_t length = s.SliceSize >> 6;
            // Tested before the store, because Start holds 32 bits while the running offset has
            // 64.
            if (offset > 0xFFFFFFFFull) return QV_E_OUTOFMEMORY;
            fb->pRanges[i].Start = (uint32_t)offset;
            fb->pRanges[i].Length = length;
            offset += (uint64_t)length * SubDepth(s);
        }
    }
    // The flag buffer takes one byte for 512 covered bytes, so eight 64-byte range units share a
    // byte. A CoveredSize of 1 MiB gives 2048 bytes; with separate allocations and 4 sub-resources
    // it gives 8192.
    uint64_t covered = state->CoveredSize;
    if (separate) covered *= r->SubResourceCount;
    const uint64_t size = covered >> 9;
    if (size > 0xFFFFFFFFull) return QV_E_OUTOFMEMORY;
    // The record is marked directly, since the request below describes the allocation without
    // touching the record. Its handle and address arrive later through FillRecord.
    fb->Allocation.pResource = r;
    fb->Allocation.Usage = kFlagBufUsage;
    MMARG_ALLOC_KRV request{};
    request.Size = (uint32_t)size;
    request.RequestFlags = MM_REQUEST_FLAG_SEGMENT;
    request.RequestedPool = MM_POOL_SYSTEM;
    request.AllocationUsage = kFlagBufUsage;
    request.pTarget = reinterpret_cast<MM_ALLOCATION_KRV*>(desc);
    mmCreateAllocationDesc_krv(server, &request);
    return QV_OK;
}

// The usage part is 0 for a resource that is no texture, otherwise 2, 4 or 1, with render target
// tested before depth and stencil. A large surface adds 8: a 2048 x 1024 render-target texture
// weighs 2 + 8 = 10, a 256 x 256 plain texture 1.
uint32_t rmiSetFlagBufWeight_krv(const RM_RESOURCE_KRV* r)
{
    uint32_t weight = 0;
    if (Flag(r, RM_FLAG_TEXTURE)) {
        if (Flag(r, RM_FLAG_RENDER_TARGET)) weight = 2;
        else if (Flag(r, RM_FLAG_DEPTH) || Flag(r, RM_FLAG_STENCIL)) weight = 4;
        else weight = 1;
    }
    if (r->Width > 1024 || r->Height > 1024 || r->ArraySize > 16) weight += 8;
    return weight;
}

// Frees the two tables but not the state that holds them. Both pointers are cleared, so a repeated
// call does nothing.
void rmiFreeFlagTables_krv(RM_FLAGBUF_STATE_KRV* st)
{
    if (st == nullptr) return;
    if (st->pRangeTable) osFreeMem(st->pRangeTable);
    if (st->pRangeIndex) osFreeMem(st->pRangeIndex);
    st->pRangeTable = nullptr;
    st->pRangeIndex = nullptr;
}

// Has to run before rmiCreateResourceInternal_krv on hiz, which calculates the layout from the
// fields set here. The owner copied from depth stays in place; DestroyCompanion recognises by it
// that the master's release covers this companion too.
void rmiDescribeZl1Companion_krv(RM_RESOURCE_KRV* hiz, RM_RESOURCE_KRV* depth)
{
    CopyDescription(hiz, depth);
    hiz->pMaster = depth;
    hiz->Hw_Surf_Format = HW_FMT_HIZ_COMPANION;
    // The auxiliary flag takes the place of the depth flag cleared below, so that the companion is
    // not taken for a depth surface itself.
    SetFlag(hiz, RM_FLAG_DEPTH_AUX, true);
    SetFlag(hiz, RM_FLAG_D32F_SEPARATE_S8, false);
    SetFlag(hiz, RM_FLAG_PADDED, false);
    SetFlag(hiz, RM_FLAG_DEPTH, false);
}

// The flag-buffer state: weight, range tables, control word and byte.
QVRESULT rmiSetFlagBufInfo_krv(TIV2Server_krv* /*server*/, RM_RESOURCE_KRV* r)
{
    RM_FLAGBUF_STATE_KRV* st = r->pFlagBuffer;
    if (st == nullptr) return QV_E_INVALIDARG;
    // The state must not hold tables when this runs, since both pointers are overwritten further
    // down; rmiFreeFlagTables_krv has to come before a second setup.
    st->Weight = rmiSetFlagBufWeight_krv(r);
    st->RangeUserCount = r->RangeUserCount == 0 ? 1u : r->RangeUserCount;
    // One entry covers the whole resource unless its sub-resources are allocated separately. The
    // table then has a cell for each pair of range user and entry: 2 users and 6 sub-resources
    // make 12 cells.
    st->EntryCount = Flag(r, RM_FLAG_SEPARATE_ALLOCS) ? r->SubResourceCount : 1u;
    const uint64_t cells = (uint64_t)st->RangeUserCount * st->EntryCount;
    void* table = nullptr;
    void* index = nullptr;
    // The cap of 0x10000000 cells limits the table to 1 GiB and is tested before the
    // multiplication by the cell size.
    if (cells > 0x10000000ull || osAllocMem(cells * sizeof(uint32_t), RM_TAG_DQ78, &table) != 0) {
        RMC_ERROR("no memory for the range table");
        return QV_E_OUTOFMEMORY;
    }
    // When the second table fails, the first is freed here. The state receives its pointers only
    // after both exist, so a failure leaves no half-built pair behind.
    if (osAllocMem((uint64_t)st->RangeUserCount * sizeof(uint32_t), RM_TAG_DQ78, &index) != 0) {
        osFreeMem(table);
        RMC_ERROR("no memory for the range-index table");
        return QV_E_OUTOFMEMORY;
    }
    st->pRangeTable = static_cast<uint32_t*>(table);
    st->pRangeIndex = static_cast<uint32_t*>(index);
    // New tables start with no range assigned in any cell and no index taken.
    for (uint64_t i = 0; i < cells; ++i) st->pRangeTable[i] = RM_RANGE_TABLE_NONE;
    for (uint32_t i = 0; i < st->RangeUserCount; ++i) st->pRangeIndex[i] = RM_RANGE_INDEX_FREE;
    uint32_t format = r->Hw_Surf_Format;
    const uint32_t kind = rmFlagField(r->Flags, RM_FLAG_KIND_SHIFT, 2);
    // A typeless colour resource uses its copy format in the control word, if the table has one.
    // The validity test stands before the lookup because the format indexes g_HwFormatTable.
    if (Flag(r, RM_FLAG_TYPELESS) && kind == RM_KIND_COLOR && rmIsValidFormat_krv(format) &&
        g_HwFormatTable[format].CopyFormat != 0)
        format = g_HwFormatTable[format].CopyFormat;
    // Bits 0 and 1 are set and the low 8 bits of the format go to bits 4 to 11. Format 45 is 0x2D,
    // which gives 0x2D3.
    st->Control = (uint16_t)(0x3u | ((format & 0xFFu) << 4));
    // The MSAA mode goes to bits 4 and 5, the kind to bits 6 and 7: mode 2 with kind 1 gives 0x60.
    st->ControlByte = (uint8_t)(((r->MsaaMode & 3u) << 4) | ((kind & 3u) << 6));
    return QV_OK;
}

// Pre-allocated resource: the layout comes from the caller's descriptions.
QVRESULT rmiCreatePreAllocatedResource_krv(TIV2Server_krv* /*server*/,
                                           const RM_LAYOUT_ENV_KRV* env, RM_RESOURCE_KRV* r,
                                           const RM_PREALLOC_SUBRES_KRV* pre)
{
    const uint32_t f = r->Hw_Surf_Format;
    // The flag is overwritten from the format alone, whatever the caller had set, and before the
    // information step runs on the resource.
    SetFlag(r, RM_FLAG_DEPTH, f == 20 || f == 40 || f == 45 || f == 55);
    QVRESULT res = rmiUpdateResourceInfo_krv(env, r);
    if (res != QV_OK) return res;
    const uint32_t bpe = r->BitsPerElement;
    // Below 8 bits, bpe / 8 would be 0 and the pitch division further down would fail. pre is null
    // when rmCreateResource_krv finds the flag set on an opened resource or on one outside the
    // system pool.
    if (bpe < 8 || pre == nullptr) {
        RMC_ERROR("pre-allocated resource of %u bits per element", bpe);
        return QV_E_INVALIDARG;
    }
    const uint32_t mips = MipCount(r);
    const bool bc = Flag(r, RM_FLAG_BLOCK_COMPRESSED);
    const bool packed = Flag(r, RM_FLAG_PACKED_422);
    const uint32_t planned = r->Depth > 1 ? r->Depth : 1u;
    for (uint32_t i = 0; i < r->SubResourceCount; ++i) {
        RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[i];
        const RM_PREALLOC_SUBRES_KRV& d = pre[i];
        uint32_t w = d.Width, h = d.Height;
        // Compressed sizes are counted in 4 x 4 blocks, rounded up: a width of 10 becomes 3. The
        // sum is done in 64 bits so that a width near the 32-bit limit does not wrap to a small
        // one.
        if (bc) {
            w = (uint32_t)(((uint64_t)w + 3) >> 2);
            h = (uint32_t)(((uint64_t)h + 3) >> 2);
        } else if (packed) {
            // Two pixels share one packed group, so an odd width is rounded up to even: 7 becomes
            // 8.
            w = (uint32_t)(((uint64_t)w + 1) & ~1ull);
        }
        // The block holds max(depth >> i, 1) slice records for sub-resource i.
        const uint32_t room = planned > 1 ? ((planned >> i) ? (planned >> i) : 1u) : 1u;
        // The caller's depth is cut to the slice records present, or the loop below would write
        // past them. With a resource depth of 8, sub-resource 2 has room for 2 slices, so a given
        // depth of 5 becomes 2.
        uint32_t depth = d.Depth == 0 ? 1u : d.Depth;
        if (depth > room) depth = room;
        s.Width = w;
        s.Height = h;
        s.PaddedHeight = h;
        s.Depth = depth;
        s.MipLevel = i % mips;
        s.Pitch = d.Pitch;
        s.SliceSize = d.SlicePitch;
        // Bytes to elements: a pitch of 1024 at 32 bits per element gives 256.
        s.PitchInElements = d.Pitch / (bpe / 8);
        // Compressed and packed rows count as the whole pitch. Other rows are their bits rounded
        // up to bytes, without the padding the pitch may contain.
        s.RowSize = (bc || packed) ? d.Pitch : (uint32_t)(((uint64_t)w * bpe + 7) / 8);
        // The slices of a volume follow one another at SlicePitch within the caller's memory. Any
        // other sub-resource has a single slice record, which carries the array index: with 3
        // mips, sub-resource 4 is mip 1 of array slice 1.
        if (r->Dimension == RM_DIMENSION_VOLUME) {
            for (uint32_t k = 0; k < depth; ++k) {
                s.pSlices[k].SliceIndex = k;
                s.pSlices[k].Address = d.Address + (uint64_t)k * d.SlicePitch;
            }
        } else {
            s.pSlices[0].SliceIndex = i / mips;
            s.pSlices[0].Address = d.Address;
        }
    }
    return QV_OK;
}

// Shadow S of master M in M's layout (or a linear form of it).
QVRESULT rmiCreateShadowResourceByCopyLayout_krv(TIV2Server_krv* server,
                                                 const RM_LAYOUT_ENV_KRV* env,
                                                 RMARG_CREATERESOURCE_KRV* arg)
{
    RM_RESOURCE_KRV* S = arg->pResource;
    const RM_RESOURCE_KRV* M = arg->pMaster;
    // The loop below reads the master's sub-resource of the same index, so the counts must match,
    // and it divides by the master's bytes per element, which must not be 0.
    if (M == nullptr || M->pSubResources == nullptr ||
        M->SubResourceCount != S->SubResourceCount || M->BitsPerElement < 8) {
        RMC_ERROR("shadow of a master that does not match");
        return QV_E_INVALIDARG;
    }
    QVRESULT res = rmiUpdateResourceInfo_krv(env, S);
    if (res != QV_OK) return res;
    const uint32_t request = rmTilingRequest(S->Flags);
    const bool linear = request == RM_TILING_REQ_LINEAR_VIDEO || request == RM_TILING_REQ_LINEAR;
    const uint32_t opts = arg->ShadowOptions;
    // Row alignment in bytes for a linear shadow whose options give no other pitch.
    const uint32_t rowAlign = env->ChipId == HWM_CHIP_ID_W2UMA ? 64u : 256u;
    const bool videoPlane = IsVideoPlane(M->Hw_Surf_Format);
    uint64_t total = 0;
    for (uint32_t i = 0; i < S->SubResourceCount; ++i) {
        RM_SUBRESOURCEINFO_KRV& s = S->pSubResources[i];
        const RM_SUBRESOURCEINFO_KRV& m = M->pSubResources[i];
        // The slice pointer was set when the block was laid out. It is saved across the clearing
        // and put back, because the slice loop below writes through it.
        RM_SLICEINFO_KRV* slices = s.pSlices;
        std::memset(&s, 0, sizeof s);
        s.pSlices = slices;
        s.Width = m.Width;
        s.Depth = m.Depth;
        s.MipLevel = m.MipLevel;
        s.RowSize = m.RowSize;
        if (linear) {
            uint64_t pitch;
            // The options rank in this order: keeping the master's pitch wins over the bare row
            // size, and without either the row is aligned. A row of 1100 bytes becomes 1280 with
            // an alignment of 256 and 1152 with 64.
            if (opts & RM_SHADOW_KEEP_PITCH) pitch = m.Pitch;
            else if (opts & RM_SHADOW_ROWSIZE_PITCH) pitch = m.RowSize;
            else pitch = ((uint64_t)m.RowSize + rowAlign - 1) / rowAlign * rowAlign;
            // Aligning can carry the value past 32 bits, hence the test before the narrowing
            // store.
            if (pitch > 0xFFFFFFFFull) return QV_E_OUTOFMEMORY;
            s.Pitch = (uint32_t)pitch;
            s.PitchInElements = (opts & RM_SHADOW_KEEP_PITCH) ? s.Pitch / (M->BitsPerElement / 8)
                                                              : M->Width;
            s.Height = m.Height;
            // A linear shadow drops the master's padding rows; the tiled branch keeps them, so its
            // slices have the master's shape.
            s.PaddedHeight = m.Height;
        } else {
            s.Pitch = m.Pitch;
            s.PitchInElements = m.PitchInElements;
            s.Height = m.Height;
            s.PaddedHeight = m.PaddedHeight;
        }
        // The size follows from the pitch and height just chosen, not from the master's slice. A
        // video surface of 1080 rows at pitch 2048 has 2211840 bytes of luma and 3317760 with the
        // chroma added.
        uint64_t slice = (uint64_t)s.PaddedHeight * s.Pitch;
        if (videoPlane) slice = slice * 3 / 2;
        if (slice > 0xFFFFFFFFull) return QV_E_OUTOFMEMORY;
        s.SliceSize = (uint32_t)slice;
        for (uint32_t k = 0; k < SubDepth(s); ++k) {
            // Slices are packed back to back over all sub-resources, and each Offset has only 32
            // bits, so the running total is tested before it is stored.
            if (total > 0xFFFFFFFFull) return QV_E_OUTOFMEMORY;
            s.pSlices[k].SliceIndex = m.pSlices[k].SliceIndex;
            s.pSlices[k].Offset = (uint32_t)total;
            total += slice;
        }
    }
    // The loop tests offsets before adding, so the end of the last slice still needs its own test;
    // the request below takes a 32-bit size.
    if (total > 0xFFFFFFFFull) return QV_E_OUTOFMEMORY;
    // The whole shadow lives in one allocation, whatever layout its master uses, which is why the
    // count below is 1.
    S->pAllocations[0].Size = total;
    MMARG_ALLOC_KRV request2{};
    request2.Size = (uint32_t)total;
    request2.RequestedPool = S->Pool;
    request2.pResource = S;
    // Allocates at once, without the work area or the companion steps of the full creation. Only
    // negative results count as failure.
    res = mmAlloc_krv(server, &request2);
    if (res < 0) return res;
    S->AllocationCount = 1;
    return QV_OK;
}

namespace {

// Copies record 0 and description `first` into records 1..n-1 and the next
// descriptions.
QVRESULT CopySeparateAllocations(WorkArea* w, RM_RESOURCE_KRV* r, uint32_t first, uint32_t n)
{
    // Record 0 already has its slot, so the loop starts at 1. It must run before the requests:
    // record 0 is copied whole, and its handle is not set until FillRecord. With 6 sub-resources,
    // five slots are added.
    for (uint32_t i = 1; i < n; ++i) {
        MM_ALLOCATION_DESC_KRV* d = NextDesc(w, &r->pAllocations[i]);
        if (d == nullptr) return QV_E_INVALIDARG;
        *d = w->Desc[first];
        r->pAllocations[i] = r->pAllocations[0];
    }
    // Set only when every copy found a slot; a failure leaves the count at the earlier value.
    r->AllocationCount = n;
    return QV_OK;
}

bool DirectAllocation(const TIV2Server_krv* server, const RM_RESOURCE_KRV* r)
{
    // The first two cases decide by themselves. With the allocation manager on, the rest asks for
    // a tiled, uncompressed surface without volume depth and of at least 16 bits that has its
    // allocation to itself. A tiled 32-bit texture with one sub-resource is direct; the same
    // texture with 5 mips in one allocation is not.
    if (server->RegOptions.VOGDW_Allocation_Manager == 0 || Flag(r, RM_FLAG_DIRECT_LINEAR))
        return true;
    return Flag(r, RM_FLAG_TILED) &&
           (r->SubResourceCount == 1 || Flag(r, RM_FLAG_SEPARATE_ALLOCS)) && r->Depth <= 1 &&
           r->BitsPerElement >= 16 && !Flag(r, RM_FLAG_BLOCK_COMPRESSED);
}

// Fills a record from its answered entry and its description.
void FillRecord(const TIV2Server_krv* server, const RM_RESOURCE_KRV* r, MM_ALLOCATION_KRV* rec,
                const MMARG_ALLOC_ENTRY& entry, const MM_ALLOCATION_DESC_KRV& desc,
                const RM_EXISTING_ALLOC_KRV* existing)
{
    rec->hAllocation = entry.hAllocation;
    // For an existing allocation, address, alignment and size come from the information handed in
    // with it, since the description built here only says what would have been asked for. Segments
    // and flags come from the description in both cases.
    if (existing != nullptr && existing->pInfo != nullptr) {
        rec->GpuAddress = U32At(existing->pInfo, 0);
        rec->Alignment = U32At(existing->pInfo, MM_DESC_OFF_ALIGNMENT);
        rec->Size = U32At(existing->pInfo, MM_DESC_OFF_SIZE);
    } else {
        rec->GpuAddress = mmDescU32(&desc, 0);
        rec->Alignment = mmDescU32(&desc, MM_DESC_OFF_ALIGNMENT);
        rec->Size = mmDescU32(&desc, MM_DESC_OFF_SIZE);
    }
    rec->SegmentSet = mmDescU32(&desc, MM_DESC_OFF_SEGSET);
    rec->SegmentSet2 = mmDescU32(&desc, MM_DESC_OFF_SEGSET2);
    rec->DescFlags = mmDescU32(&desc, MM_DESC_OFF_FLAGS);
    // Bits 0 and 1 are decided afresh, so their old values are dropped; the other local flags
    // survive.
    uint8_t local = rec->LocalFlags & ~3u;
    const bool onlyLocal = (rec->SegmentSet == 2 && rec->SegmentSet2 == 2) ||
                           (rec->SegmentSet == 6 && rec->SegmentSet2 == 6);
    // Bit 0 says that both segment sets name the same one of the two values tested above. Bit 1 is
    // added only on top of it, when one of the flags 69 to 71 is set.
    if (onlyLocal) {
        local |= 1u;
        if (Flag(r, 69) || Flag(r, 70) || Flag(r, 71)) local |= 2u;
    }
    // Comes last because it takes back both bits, whatever the segments said.
    if (server->CteDumpEnabled) local &= ~3u;
    rec->LocalFlags = local;
    if (rec->hAllocation != 0)
        cmAllocationAttachBufferFd(reinterpret_cast<__SvcAllocation*>(rec->hAllocation), -1);
}

// One mmAlloc over `count` entries whose descriptions are set, for the
// resource's owner.
QVRESULT AllocEntries(TIV2Server_krv* server, RM_RESOURCE_KRV* r, MMARG_ALLOC_ENTRY* entries,
                      uint32_t count, uint8_t* privateData, uint32_t privateSize, bool direct,
                      bool cpuAccess)
{
    // The entries serve in both directions: the caller puts descriptions and existing handles in,
    // and the handles of new allocations come back in the same array.
    MMARG_ALLOC arg{};
    arg.pResource = static_cast<__SvcResource*>(r->pOwner);
    arg.pPrivateData = privateData;
    arg.PrivateDataSize = privateSize;
    arg.NumAllocations = count;
    arg.pAllocations = entries;
    // Read only by the allocation manager: bit 0 the existing-allocation
    // marker, bit 1 CPU access wanted.
    arg.PoolHintFlags = (entries[0].hAllocation == 0 ? 1u : 0u) | (cpuAccess ? 2u : 0u);
    arg.PoolDecision = direct ? 1u : 0u;
    if (server->hCmdManager == nullptr) return QV_E_INVALIDARG;
    // The result is passed on as it is, including positive values, so callers test for a negative
    // one.
    const QVRESULT res = mmAlloc(server->hCmdManager, &arg);
    if (res < 0) RMC_ERROR("allocation request of %u failed (0x%x)", count, (unsigned)res);
    return res;
}

// One mmAlloc over the listed entries of the work area. A request takes one
// array of entries: the listed ones are gathered into it and their answers
// put back in place, so entries that do not follow one another still go in
// one request.
QVRESULT Request(TIV2Server_krv* server, RM_RESOURCE_KRV* r, WorkArea* w, const uint32_t* index,
                 uint32_t count, uint8_t* privateData, uint32_t privateSize, bool direct,
                 bool cpuAccess)
{
    // Leaves early because AllocEntries reads entries[0]. An opened resource without existing
    // handles, or one whose slots are all existing, comes here with a count of 0.
    if (count == 0) return QV_OK;
    MMARG_ALLOC_ENTRY entries[RM_CREATE_MAX_DESCRIPTIONS];
    for (uint32_t k = 0; k < count; ++k) {
        MMARG_ALLOC_ENTRY& e = w->Entry[index[k]];
        // The pointer leads into the work area, which therefore has to outlive the request.
        e.pDescription = w->Desc[index[k]].Bytes;
        e.DescriptionSize = MM_DESC_BYTES;
        entries[k] = e;
    }
    const QVRESULT res =
        AllocEntries(server, r, entries, count, privateData, privateSize, direct, cpuAccess);
    // The answers go back to their own slots, also after a failure, so that FillRecord can be
    // called with plain slot numbers.
    for (uint32_t k = 0; k < count; ++k) w->Entry[index[k]] = entries[k];
    return res;
}

}  // namespace

// For code that has its descriptions ready and wants new allocations for them: desc[k] is answered
// into records[k]. The records are written only after the request succeeded, so a failure leaves
// them as they were. A count of 0 is accepted and does nothing.
QVRESULT rmiAllocateDescriptions_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r,
                                     MM_ALLOCATION_DESC_KRV* desc, MM_ALLOCATION_KRV* const* records,
                                     uint32_t count)
{
    if (server == nullptr || r == nullptr || (count != 0 && (desc == nullptr || records == nullptr)) ||
        count > RM_CREATE_MAX_DESCRIPTIONS)
        return QV_E_INVALIDARG;
    if (count == 0) return QV_OK;
    // Zeroed handles make each entry a new allocation.
    MMARG_ALLOC_ENTRY entries[RM_CREATE_MAX_DESCRIPTIONS] = {};
    for (uint32_t k = 0; k < count; ++k) {
        entries[k].pDescription = desc[k].Bytes;
        entries[k].DescriptionSize = MM_DESC_BYTES;
    }
    uint8_t privateData[RM_PRIVATE_DATA_MAX];
    const uint32_t privateSize = rmiBuildAllocPrivateData_krv(r, privateData, sizeof privateData);
    const QVRESULT res = AllocEntries(server, r, entries, count, privateData, privateSize,
                                      DirectAllocation(server, r), false);
    if (res < 0) return res;
    for (uint32_t k = 0; k < count; ++k)
        FillRecord(server, r, records[k], entries[k], desc[k], nullptr);
    return QV_OK;
}

// Full creation: descriptions of the resource, its flag buffers and
// companions, the pool slot, and one or two allocation requests.
namespace {

// Declared ahead for Unwind; the definition stands with the rest of the destruction code.
QVRESULT DestroyResource(TIV2Server_krv* server, RM_RESOURCE_KRV* r, bool ownerFreedByMaster);

// A creation that fails after its allocations releases what it built.
QVRESULT Unwind(TIV2Server_krv* server, RM_RESOURCE_KRV* r, QVRESULT res)
{
    RMC_ERROR("creation step failed (0x%08X); released again", (unsigned)res);
    // The result of the release is ignored, so the caller sees the error that stopped the
    // creation. The resource's own block is not freed and still belongs to the caller.
    DestroyResource(server, r, false);
    return res;
}

// The client whose new depth resources start cleared (depth 1.0, stencil 0).
constexpr uint32_t kClientClearsDepthOnce = TIV2_CLIENT_TYPE_90001;

// Clears every mip level of a new depth resource once, over all its array
// slices.
QVRESULT ClearDepthOnce(TIV2Server_krv* server, RM_RESOURCE_KRV* r)
{
    const uint32_t mips = r->MipLevels ? r->MipLevels : 1u;
    // Sub-resources are numbered mip first, so number mip is that level in array slice 0, and the
    // view made from it spans the remaining slices. The second test keeps the index valid when
    // fewer sub-resources than mips exist.
    for (uint32_t mip = 0; mip < mips && mip < r->SubResourceCount; ++mip) {
        RM_DEPTHSTENCIL_VIEW_KRV view;
        QVRESULT res = rmiMakeDepthStencilView_krv(server, &view, r, mip, r->ArraySize ? r->ArraySize : 1u);
        if (res < 0) return res;
        RMARG_CLEAR_KRV c{};
        c.pDsView = &view;
        c.Flags = RM_CLEAR_DEPTH | RM_CLEAR_WHOLE;
        const float one = 1.0f;
        // Copied bit for bit, so the field receives the float pattern of 1.0 without a conversion.
        std::memcpy(&c.Depth, &one, 4);
        // The rectangle uses the size of this mip level, not that of the resource.
        c.Right = r->pSubResources[mip].Width;
        c.Bottom = r->pSubResources[mip].Height;
        res = rmClearDsView_krv(server, &c);
        if (res < 0) return res;
    }
    return QV_OK;
}

}  // namespace

// Expects a block already laid out by rmiSetupResourceStructure_krv. The work is split in two:
// steps 3 to 11 only gather and adjust descriptions in the work area, and step 13 asks for the
// memory. Anything that must influence an allocation has to happen before that step, and anything
// that touches the memory after it.
QVRESULT rmiCreateResource_krv(TIV2Server_krv* server, const RM_LAYOUT_ENV_KRV* env,
                               RMARG_CREATERESOURCE_KRV* arg)
{
    RM_RESOURCE_KRV* r = arg->pResource;
    // Step 1 removes the stencil flag from a depth resource, so what the caller asked for is kept
    // here and consulted again in steps 7 and 15.
    const RM_RESOURCE_FLAGS_KRV asked = r->Flags;
    {
        RMARG_CALC_KRV calc;
        rmiCalcArgFromResource_krv(r, &calc);
        RM_BLOCK_PLAN_KRV plan;
        // The number of allocations is known from the plan alone, so a request that is too large
        // fails before anything is built or allocated.
        if (rmiPlanPrivateBlock_krv(env, &calc, &plan) != QV_OK) return QV_E_INVALIDARG;
        if (plan.DescriptionCount > RM_CREATE_MAX_DESCRIPTIONS) {
            RMC_ERROR("%u allocations asked, at most %u", plan.DescriptionCount,
                      RM_CREATE_MAX_DESCRIPTIONS);
            return QV_E_INVALIDARG;
        }
    }
    const bool depth = rmFlagTest(asked, RM_FLAG_DEPTH);
    const bool stencilAsked = rmFlagTest(asked, RM_FLAG_STENCIL);
    // 1. The stencil of a depth resource lives in its second companion.
    if (depth) SetFlag(r, RM_FLAG_STENCIL, false);
    r->RangeUserCount = arg->RangeUserCount == 0 ? 1u : arg->RangeUserCount;

    // 2. Work area.
    WorkAreaHolder holder;
    WorkArea* w = holder.get();
    if (w == nullptr) {
        RMC_ERROR("no memory for the work area");
        return QV_E_OUTOFMEMORY;
    }
    w->Count = 0;

    // 3. The resource's own description.
    QVRESULT res = rmiCreateResourceInternal_krv(server, env, r, NextDesc(w, &r->pAllocations[0]));
    if (res != QV_OK) return res;

    // 4. Separately allocated surfaces.
    if (IsSeparatelyAllocated(r) && r->SubResourceCount > 1) {
        // The sub-resources take slots 0 to n-1, ahead of flag buffers and companions. Existing
        // handles of an opened resource are numbered the same way, so handle i meets sub-resource
        // i.
        res = CopySeparateAllocations(w, r, 0, r->SubResourceCount);
        if (res != QV_OK) return res;
    }

    // 5. Placement bits.
    const uint32_t placement = rmFlagField(r->Flags, RM_FLAG_PLACEMENT_SHIFT, 2);
    // Runs while the work area holds only the resource's own descriptions, so flag buffers and
    // companions keep their calculated alignment. The placed flag wins if both are set.
    if (Flag(r, RM_FLAG_ALIGN32K_PLACED) || Flag(r, RM_FLAG_ALIGN32K)) {
        const uint32_t off = Flag(r, RM_FLAG_ALIGN32K_PLACED) ? MM_DESC_OFF_FLAGS63
                                                               : MM_DESC_OFF_FLAGS64;
        for (uint32_t i = 0; i < w->Count; ++i) {
            PutDescU32(&w->Desc[i], MM_DESC_OFF_ALIGNMENT, kPlacementAlign);
            // The placement value sits above bit 4: placement 2 gives 0x10 | 0x40 = 0x50.
            DescByte(&w->Desc[i], off) |= (uint8_t)(0x10u | (placement << 5));
        }
    }

    const bool rt = Flag(r, RM_FLAG_RENDER_TARGET);
    const bool hasFlagBuf = r->pFlagBuffer != nullptr;
    // 6. Render target.
    if (rt) {
        if (hasFlagBuf) {
            res = rmiCreateFlagBuf_krv(server, r, NextDesc(w, &r->pFlagBuffer->pFlagBuf->Allocation));
            if (res != QV_OK) return res;
        }
        if (r->pRtPair != nullptr && r->pRtPair->pSecond != nullptr) {
            RM_RESOURCE_KRV* second = r->pRtPair->pSecond;
            // Copied after the resource's own creation step, so the second target starts from the
            // values that step has settled.
            CopyDescription(second, r);
            // Without an owner, DestroyResource frees this target's allocations one by one instead
            // of relying on the release of the master's owner.
            second->pOwner = nullptr;
            SetFlag(second, RM_FLAG_SHAREABLE, false);
            SetFlag(second, RM_FLAG_TILE8_HINT, false);
            SetFlag(second, RM_FLAG_TILED, true);
            SetFlag(second, RM_FLAG_OPENED, false);
            second->pMaster = r;
            res = rmiCreateResourceInternal_krv(server, env, second,
                                                NextDesc(w, &second->pAllocations[0]));
            if (res != QV_OK) return res;
        }
    }
    // 7. Depth companions.
    if (depth && r->pDepthCompanions != nullptr) {
        RM_RESOURCE_KRV* hiz = r->pDepthCompanions->pFirst;
        if (hiz != nullptr) {
            // The description is patched first and the layout calculated from it second; the
            // stencil companion below follows the same order.
            rmiDescribeZl1Companion_krv(hiz, r);
            res = rmiCreateResourceInternal_krv(server, env, hiz, NextDesc(w, &hiz->pAllocations[0]));
            if (res != QV_OK) return res;
        }
        if (hasFlagBuf) {
            res = rmiCreateFlagBuf_krv(server, r, NextDesc(w, &r->pFlagBuffer->pFlagBuf->Allocation));
            if (res != QV_OK) return res;
        }
        RM_RESOURCE_KRV* sc = r->pDepthCompanions->pSecond;
        // Tests the request saved at the start, because the flag on r is gone by now.
        if (stencilAsked && sc != nullptr) {
            CopyDescription(sc, r);
            sc->pMaster = r;
            sc->Hw_Surf_Format = HW_FMT_STENCIL_COMPANION;
            // Step 1 took the stencil flag from r, so the copied description lacks it; here the
            // roles are turned round and depth is cleared instead.
            SetFlag(sc, RM_FLAG_D32F_SEPARATE_S8, false);
            SetFlag(sc, RM_FLAG_DEPTH, false);
            SetFlag(sc, RM_FLAG_STENCIL, true);
            res = rmiCreateResourceInternal_krv(server, env, sc, NextDesc(w, &sc->pAllocations[0]));
            if (res != QV_OK) return res;
            if (sc->pFlagBuffer != nullptr) {
                res = rmiCreateFlagBuf_krv(server, sc,
                                           NextDesc(w, &sc->pFlagBuffer->pFlagBuf->Allocation));
                if (res != QV_OK) return res;
            }
        }
    }
    // 8. Stencil-only and textures.
    if (!rt && !depth && hasFlagBuf &&
        (Flag(r, RM_FLAG_STENCIL) || Flag(r, RM_FLAG_TEXTURE))) {
        // Covers only resources that are neither render target nor depth, whose flag buffers were
        // described in steps 6 and 7, so no second slot is taken for the same record.
        res = rmiCreateFlagBuf_krv(server, r, NextDesc(w, &r->pFlagBuffer->pFlagBuf->Allocation));
        if (res != QV_OK) return res;
    }
    // 9. Multisampled: the non-multisampled copy.
    if (Flag(r, RM_FLAG_MULTISAMPLED) && r->pNonMsaa != nullptr && r->pNonMsaa->pCopy != nullptr) {
        // Runs before the copy is described, so the bit is cleared just in the descriptions
        // gathered so far that have segment code 2 or 3.
        for (uint32_t i = 0; i < w->Count; ++i) {
            const uint8_t code = w->Desc[i].Bytes[MM_DESC_OFF_SEGMENTS] & 0x1Fu;
            if (code == 2 || code == 3) w->Desc[i].Bytes[MM_DESC_OFF_FLAGS63] &= (uint8_t)~1u;
        }
        RM_RESOURCE_KRV* copy = r->pNonMsaa->pCopy;
        CopyDescription(copy, r);
        // The flags are cleared before the layout is calculated, or the copy would be laid out as
        // a multisampled surface again.
        SetFlag(copy, RM_FLAG_MULTISAMPLED, false);
        SetFlag(copy, RM_FLAG_PADDED, false);
        copy->pMaster = r;
        copy->SampleCount = 0;
        copy->SampleQuality = 0;
        // The copy's slot number depends on how many descriptions came before it, and
        // CopySeparateAllocations needs it as its source.
        const uint32_t first = w->Count;
        res = rmiCreateResourceInternal_krv(server, env, copy, NextDesc(w, &copy->pAllocations[0]));
        if (res != QV_OK) return res;
        if (Flag(copy, RM_FLAG_SEPARATE_ALLOCS) && copy->SubResourceCount >= 2) {
            res = CopySeparateAllocations(w, copy, first, copy->SubResourceCount);
            if (res != QV_OK) return res;
        }
    }
    // 10. Pool slot of a pool-allocated buffer.
    if (Flag(r, RM_FLAG_POOL_BUFFER) && r->pPoolSlot != nullptr && server->pBufferSlotPool) {
        RM_POOLSLOT_KRV* slot = r->pPoolSlot;
        uint32_t block = 0, item = 0;
        // A pool without a free item does not stop the creation: the slot indices then stay as
        // they were and the resource is created all the same.
        if (hwmAllocPoolNew_krv(server, server->pBufferSlotPool, &block, &item, kPoolDriverId) ==
            QV_OK) {
            slot->BlockIndex = block;
            slot->ItemIndex = item;
            hwmAllocPoolGetAt_krv(server, server->pBufferSlotPool, block, item, &slot->pAllocation,
                                  &slot->Offset);
            void* cpu = nullptr;
            if (hwmAllocPoolGetData_krv(server, server->pBufferSlotPool, block, item, &cpu) ==
                    QV_OK &&
                cpu != nullptr) {
                *static_cast<uint32_t*>(cpu) = 0;
                // The mapping is held just long enough to zero the first 32-bit word of the item,
                // and is released only if it was obtained.
                hwmAllocPoolReleaseData_krv(server, server->pBufferSlotPool, block, item, &cpu);
            }
        }
        // Points into the slot itself, so a slot copied to another place would still refer to the
        // old one.
        slot->pPair = slot->Pair;
        slot->Pair[0] = 0;
        slot->Pair[1] = 5;
    }
    // 11. Existing kernel allocations.
    if (Flag(r, RM_FLAG_EXISTING_ALLOCS))
        for (uint32_t i = 0; i < w->Count; ++i) w->Desc[i].Bytes[MM_DESC_OFF_FLAGS61] |= 0x02u;

    // 12. Private data.
    uint8_t privateData[RM_PRIVATE_DATA_MAX];
    // Built once from the main resource and sent with both requests, so companions and flag
    // buffers carry its data as well.
    const uint32_t privateSize = rmiBuildAllocPrivateData_krv(r, privateData, sizeof privateData);

    // 13. Allocation requests.
    const bool direct = DirectAllocation(server, r);
    // Must precede the handles set below; a slot still at 0 is requested as a new allocation.
    std::memset(w->Entry, 0, sizeof w->Entry);
    uint32_t existingFirst = 0, existingCount = 0;
    uint32_t index[RM_CREATE_MAX_DESCRIPTIONS];
    const RM_EXISTING_ALLOC_KRV* existing = nullptr;
    if (Flag(r, RM_FLAG_OPENED)) {
        existing = arg->pExisting;
        existingCount = existing != nullptr ? arg->ExistingCount : 0u;
        // In this case the one existing handle belongs to the non-multisampled copy. With the
        // resource in slot 0, its flag buffer in slot 1 and the copy in slot 2, existingFirst
        // becomes 2 with a count of 1, and slots 0 and 1 are requested new.
        if (server->ClientVersion <= 0x501 && Flag(r, RM_FLAG_MULTISAMPLED) &&
            Flag(r, RM_FLAG_TILE8_HINT) && r->pNonMsaa != nullptr && r->pNonMsaa->pCopy) {
            existingCount = existingCount != 0 ? 1u : 0u;
            for (uint32_t i = 0; i < w->Count; ++i)
                if (w->Record[i] == &r->pNonMsaa->pCopy->pAllocations[0]) existingFirst = i;
        }
        // More handles than slots would index past the descriptions, so the surplus is ignored.
        if (existingFirst + existingCount > w->Count) existingCount = w->Count - existingFirst;
        for (uint32_t i = 0; i < existingCount; ++i) {
            // The handle turns the entry into an existing allocation; FillRecord later reads its
            // address and size from existing[i].
            w->Entry[existingFirst + i].hAllocation = existing[i].hKernel;
            index[i] = existingFirst + i;
        }
        res = Request(server, r, w, index, existingCount, privateData, privateSize, direct, false);
        if (res < 0) return res;
        for (uint32_t i = 0; i < existingCount; ++i) {
            const uint32_t e = existingFirst + i;
            FillRecord(server, r, w->Record[e], w->Entry[e], w->Desc[e], &existing[i]);
        }
    }
    // Everything else is requested new in one request, also when the
    // existing run lies between new entries.
    const bool cpuAccess = Flag(r, RM_FLAG_DUAL_LAYOUT) || Flag(r, RM_FLAG_ACCESS_RECORDS) ||
                           (r->VideoUsage & RM_VIDEO_USAGE_ENGINE) != 0;
    // index is reused for the second request, now with the slots outside the existing run. Without
    // an opened resource the run is empty and every slot ends up here.
    uint32_t fresh = 0;
    for (uint32_t e = 0; e < w->Count; ++e)
        if (e < existingFirst || e >= existingFirst + existingCount) index[fresh++] = e;
    res = Request(server, r, w, index, fresh, privateData, privateSize, direct, cpuAccess);
    if (res >= 0) {
        res = QV_OK;
        for (uint32_t k = 0; k < fresh; ++k)
            FillRecord(server, r, w->Record[index[k]], w->Entry[index[k]], w->Desc[index[k]],
                       nullptr);
    }
    if (res != QV_OK) return res;

    // 15. Flag buffers.
    if (r->pFlagBuffer != nullptr) {
        // Tables and control word first, then the initialisation. Both wait for the requests
        // because the flag buffer has no memory before them.
        res = rmiSetFlagBufInfo_krv(server, r);
        if (res != QV_OK) return res;
        res = rmiInitFlagBuf_krv(server, r);
        if (res != QV_OK) return Unwind(server, r, res);
        // A depth resource skips this loop, so the slice states set here apply to colour, texture
        // and stencil-only resources.
        if (!depth) {
            for (uint32_t i = 0; i < r->SubResourceCount; ++i) {
                rmUpdateSubresourceDirtyStatus_krv(server, r, i, 1, 2);
                RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[i];
                // Every flag record starts in its initial state: no slice is
                // fast-cleared yet; the slices keep the compression bit.
                for (uint32_t k = 0; k < SubDepth(s); ++k)
                    s.pSlices[k].Status =
                        (uint8_t)((s.pSlices[k].Status & ~3u) | (s.Status & 2u));
            }
        }
    }
    if (depth && server->ClientType == kClientClearsDepthOnce) {
        // The clear writes to the resource's memory, so it cannot move ahead of the requests.
        res = ClearDepthOnce(server, r);
        if (res != QV_OK) return Unwind(server, r, res);
    }
    if (depth && stencilAsked && r->pDepthCompanions != nullptr &&
        r->pDepthCompanions->pSecond != nullptr &&
        r->pDepthCompanions->pSecond->pFlagBuffer != nullptr) {
        RM_RESOURCE_KRV* sc = r->pDepthCompanions->pSecond;
        // The companion has a flag-buffer state of its own, which the block above did not touch.
        // If its initialisation fails, the main resource is unwound, and that takes the companion
        // with it.
        res = rmiSetFlagBufInfo_krv(server, sc);
        if (res != QV_OK) return res;
        res = rmiInitFlagBuf_krv(server, sc);
        if (res != QV_OK) return Unwind(server, r, res);
    }

    // 16. Lock in place.
    const RM_SUBRESOURCEINFO_KRV& s0 = r->pSubResources[0];
    (void)s0;
    // Known only now, because FillRecord stored it from the description that was requested.
    const uint32_t seg = r->pAllocations[0].SegmentSet;
    // All conditions must hold together: a single tiled and padded surface of at least 16 bits,
    // uncompressed, outside segment sets 2, 4 and 6, on matching hardware and without a flush hook
    // installed. Otherwise the flag is left as it was.
    const bool lockInPlace =
        pfnCModelFlushEngine == nullptr && Flag(r, RM_FLAG_TILED) && Flag(r, RM_FLAG_PADDED) &&
        (r->SubResourceCount == 1 || Flag(r, RM_FLAG_SEPARATE_ALLOCS)) && r->Depth <= 1 &&
        r->BitsPerElement >= 16 && !Flag(r, RM_FLAG_BLOCK_COMPRESSED) && !Flag(r, RM_FLAG_96BIT) &&
        seg != 2 && seg != 4 && seg != 6 && server->pHWInfo != nullptr &&
        server->pHWInfo->PciWord == 0x10000000u &&
        !(r->Hw_Surf_Format == HW_FMT_D16_UNORM && r->BitsPerElement == 32);
    if (lockInPlace) SetFlag(r, RM_FLAG_LOCK_IN_PLACE, true);
    return QV_OK;
}

// ---------------------------------------------------------------------------
// Public entry points
// ---------------------------------------------------------------------------

extern "C" {

// The caller supplies a block sized by rmCalcPrivateResourceSize_krv with its description filled
// in. After the layout, one of three routes finishes the work: caller memory, a shadow in its
// master's layout, or the full creation. On failure the block remains the caller's to destroy and
// free, as rmGetShadowResource_krv does.
QVRESULT rmCreateResource_krv(TIV2Server_krv* server, RMARG_CREATERESOURCE_KRV* arg)
{
    if (server == nullptr || arg == nullptr || arg->pResource == nullptr) {
        RMC_ERROR("no server, argument or resource");
        return QV_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* r = arg->pResource;
    RM_LAYOUT_ENV_KRV env;
    rmiFillLayoutEnv_krv(server, &env);

    // 1. Caller memory in system memory: a pre-allocated resource.
    const bool opened = IsOpened(r);
    const uint32_t request = rmTilingRequest(r->Flags);
    // A range test, so a request numbered between the two ends counts as a shadow request too.
    const bool shadowRequest = request >= RM_TILING_REQ_LINEAR_VIDEO && request <= RM_TILING_REQ_TILED;
    if (r->Pool == RM_POOL_SYSTEM && !opened && !shadowRequest && arg->pPreAllocated != nullptr)
        SetFlag(r, RM_FLAG_PREALLOCATED, true);
    // 2. Layout.
    QVRESULT res = rmiSetupResourceStructure_krv(server, &env, r);
    if (res != QV_OK) return res;
    // 3. Pre-allocated.
    if (Flag(r, RM_FLAG_PREALLOCATED))
        return rmiCreatePreAllocatedResource_krv(server, &env, r,
                                                 (r->Pool == RM_POOL_SYSTEM && !opened)
                                                     ? arg->pPreAllocated
                                                     : nullptr);
    // 4. Shadow by copied layout, or full creation.
    if (shadowRequest) {
        RM_RESOURCE_KRV* master = arg->pMaster;
        // A tiled shadow can copy the layout only of a tiled master. Without such a master it
        // falls through to the full creation, which calculates a layout of its own.
        if (request != RM_TILING_REQ_TILED || (master != nullptr && Flag(master, RM_FLAG_TILED))) {
            if (master == nullptr) {
                RMC_ERROR("shadow request %u without master", request);
                return QV_E_INVALIDARG;
            }
            r->pMaster = master;
            return rmiCreateShadowResourceByCopyLayout_krv(server, &env, arg);
        }
    }
    return rmiCreateResource_krv(server, &env, arg);
}

}  // extern "C"

namespace {

// Repeated because the two helpers below call DestroyResource and are called by it: shadows and
// companions are resources themselves and go through the same steps.
QVRESULT DestroyResource(TIV2Server_krv* server, RM_RESOURCE_KRV* r, bool ownerFreedByMaster);

// A resource in a block of its own: owner cleared, destroyed, block freed.
QVRESULT DestroyAndFree(TIV2Server_krv* server, RM_RESOURCE_KRV* r)
{
    if (r == nullptr) return QV_OK;
    // Without an owner, the release frees this resource's allocations singly and leaves whatever
    // else the owner holds alone.
    r->pOwner = nullptr;
    const QVRESULT res = DestroyResource(server, r, false);
    // The block is freed even if the release reported an error, so callers must drop their pointer
    // either way.
    osFreeMem(r);
    return res;
}

// A companion inside the master's block.
QVRESULT DestroyCompanion(TIV2Server_krv* server, RM_RESOURCE_KRV* master, RM_RESOURCE_KRV* c)
{
    if (c == nullptr) return QV_OK;
    // Companions described by copying keep the master's owner, and the master's single release for
    // that owner covers their memory. They then only clear their handles. A companion without an
    // owner, or with another one, frees its own.
    return DestroyResource(server, c, c->pOwner != nullptr && c->pOwner == master->pOwner);
}

QVRESULT DestroyResource(TIV2Server_krv* server, RM_RESOURCE_KRV* r, bool ownerFreedByMaster)
{
    QVRESULT res = QV_OK;
    // Keeps the result of the latest step. A failure does not stop the sequence, so the remaining
    // parts are still released.
    auto note = [&res](QVRESULT v) { res = v; };

    // 1. Time stamps.
    if (server->RegOptions.VOGDW_BridgeTimeStamp) DumpBridgeTimeStampList(server);
    // 2. Shadow and temporary resources.
    if (r->pShadow) {
        // Pointers are cleared after each release, so a later pass over the same resource does not
        // release the part again.
        note(DestroyAndFree(server, r->pShadow));
        r->pShadow = nullptr;
    }
    for (void*& t : r->pTempResources) {
        if (t) {
            note(DestroyAndFree(server, static_cast<RM_RESOURCE_KRV*>(t)));
            t = nullptr;
        }
    }
    // 3. Second render target; the non-multisampled copy's shadow.
    if (r->pRtPair && r->pRtPair->pSecond) note(DestroyCompanion(server, r, r->pRtPair->pSecond));
    // The copy itself is still needed in step 6, so just its shadow goes here; clearing the
    // pointer keeps the copy's own release from repeating it.
    if (r->pNonMsaa && r->pNonMsaa->pCopy && r->pNonMsaa->pCopy->pShadow) {
        note(DestroyAndFree(server, r->pNonMsaa->pCopy->pShadow));
        r->pNonMsaa->pCopy->pShadow = nullptr;
    }
    // 4. Access records.
    if (r->pAccessRecords) {
        // The temporary resources hang on the first record, and the array is one allocation, so a
        // single free ends it.
        RM_ACCESSRECORD_KRV& a = r->pAccessRecords[0];
        if (a.pTempResource) {
            note(DestroyAndFree(server, a.pTempResource));
            a.pTempResource = nullptr;
        }
        // The table entries are looked at only when the flag is 1; otherwise they are not taken as
        // valid pointers.
        if (a.TableFlag == 1) {
            for (RM_RESOURCE_KRV*& t : a.pTable) {
                if (t) note(DestroyAndFree(server, t));
                t = nullptr;
            }
            a.TableFlag = 0;
        }
        osFreeMem(r->pAccessRecords);
        r->pAccessRecords = nullptr;
    }
    // 5. Pre-allocated: no GPU memory.
    if (Flag(r, RM_FLAG_PREALLOCATED)) return res;

    // 6. Flag buffers and companions.
    const bool used = Flag(r, 64) || Flag(r, 65) || Flag(r, 66) || Flag(r, 67) || Flag(r, 69) ||
                      Flag(r, 70) || Flag(r, 71) || Flag(r, RM_FLAG_CREATOR25);
    if (used) {
        // Commands that still refer to the allocation are submitted before its memory goes away.
        // Only the first allocation is asked, and a resource without a handle needs no flush.
        if (r->pAllocations && r->pAllocations[0].hAllocation && server->hCmdManager &&
            cmCheckAllocationState(server->hCmdManager, 0,
                                   reinterpret_cast<__SvcAllocation*>(
                                       r->pAllocations[0].hAllocation)) != MM_USE_NONE)
            cmFlush(server->hCmdManager, 0);
    }
    if (r->pFlagBuffer) {
        // The ranges have to be given back while the tables that record them still exist, so the
        // tables are freed afterwards. A null table means that the setup never got that far.
        if (r->pFlagBuffer->pRangeTable) note(rmFreeMxuRange_krv(server, r, nullptr));
        rmiFreeFlagTables_krv(r->pFlagBuffer);
    }
    // Companions go before the GPU memory of the master, so their handles are already cleared when
    // the owner's allocations are released in step 7.
    if (r->pNonMsaa && r->pNonMsaa->pCopy) note(DestroyCompanion(server, r, r->pNonMsaa->pCopy));
    if (r->pDepthCompanions) {
        note(DestroyCompanion(server, r, r->pDepthCompanions->pSecond));
        note(DestroyCompanion(server, r, r->pDepthCompanions->pFirst));
        note(DestroyCompanion(server, r, r->pDepthCompanions->pDetachedFirst));
        r->pDepthCompanions->pDetachedFirst = nullptr;
    }
    if (r->pRtPair && r->pRtPair->pFirst) note(DestroyCompanion(server, r, r->pRtPair->pFirst));

    // 7. GPU memory.
    const uint32_t records =
        r->pAllocations == nullptr ? 0u
        : IsSeparatelyAllocated(r) ? (r->AllocationCount > 1 ? r->AllocationCount : 1u)
                                   : 1u;
    // The flag buffer's record lies outside pAllocations and is therefore handled beside the loops
    // over records.
    MM_ALLOCATION_KRV* flagAlloc =
        (r->pFlagBuffer && r->pFlagBuffer->pFlagBuf) ? &r->pFlagBuffer->pFlagBuf->Allocation
                                                     : nullptr;
    // An owner is released as a whole with one request that names no single allocation. Without an
    // owner, each handle is freed through its own record.
    if (r->pOwner != nullptr) {
        if (!ownerFreedByMaster) {
            // If no handle is set, as after a creation that failed before its requests, the owner
            // is not released at all.
            bool any = false;
            for (uint32_t i = 0; i < records; ++i) any |= r->pAllocations[i].hAllocation != 0;
            if (flagAlloc) any |= flagAlloc->hAllocation != 0;
            if (any && server->hCmdManager) {
                MMARG_FREE arg{};
                arg.pResource = static_cast<__SvcResource*>(r->pOwner);
                note(mmFree(server->hCmdManager, &arg));
            }
        }
        // The owner's release took every allocation of the resource.
        for (uint32_t i = 0; i < records; ++i) r->pAllocations[i].hAllocation = 0;
        if (flagAlloc) flagAlloc->hAllocation = 0;
    } else {
        // Opened resources without an owner release their tracking records too.
        for (uint32_t i = 0; i < records; ++i)
            if (r->pAllocations[i].hAllocation) note(mmFree_krv(server, &r->pAllocations[i]));
        if (flagAlloc && flagAlloc->hAllocation) note(mmFree_krv(server, flagAlloc));
    }
    // 8. Pool slot.
    if (r->pPoolSlot) {
        RM_POOLSLOT_KRV* slot = r->pPoolSlot;
        // An empty index means that no pool item is held. The indices are reset below, so the item
        // is returned once even if the resource is destroyed again.
        if (slot->BlockIndex != RM_POOLSLOT_EMPTY && server->pBufferSlotPool)
            note(hwmAllocPoolDelete_krv(server, server->pBufferSlotPool, slot->BlockIndex,
                                        slot->ItemIndex));
        slot->BlockIndex = RM_POOLSLOT_EMPTY;
        slot->ItemIndex = RM_POOLSLOT_EMPTY;
        slot->pAllocation = nullptr;
    }
    // 9. CPU buffer of the non-multisampled record.
    // A mode change may have built the record inside that buffer: detach
    // before freeing.
    if (r->pNonMsaa && r->pNonMsaa->pCpuBuffer) {
        void* buffer = r->pNonMsaa->pCpuBuffer;
        r->pNonMsaa->pCpuBuffer = nullptr;
        r->pNonMsaa = nullptr;
        osFreeMem(buffer);
    }
    return res;
}

}  // namespace

extern "C" {

// Releases what the resource obtained but not the block it lives in, which the caller allocated
// and has to free afterwards.
QVRESULT rmDestroyResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource)
{
    if (server == nullptr || resource == nullptr) {
        RMC_ERROR("no server or resource");
        return QV_E_INVALIDARG;
    }
    return DestroyResource(server, resource, false);
}

// The shadow is made on the first call and kept in the master; later calls return the same one,
// whatever tiling or options they ask for, and do not use owner. The result is handed back in
// arg->pResource. With copy set, one sub-resource is also brought over from the master.
QVRESULT rmGetShadowResource_krv(TIV2Server_krv* server, RMARG_CREATERESOURCE_KRV* arg, int copy,
                                 void* owner)
{
    if (server == nullptr || arg == nullptr || arg->pMaster == nullptr) {
        RMC_ERROR("no server, argument or master");
        return QV_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* master = arg->pMaster;
    const uint32_t subResource = arg->SubResource;
    RM_RESOURCE_KRV* shadow = master->pShadow;
    if (shadow == nullptr) {
        RMARG_CALC_KRV calc{};
        // The tiling request travels inside the flags as a 3-bit field, where rmCreateResource_krv
        // reads it again to choose its route.
        rmFlagSetField(calc.Flags, RM_FLAG_TILING_REQ_SHIFT, 3, arg->TilingRequest & 7u);
        if (Flag(master, RM_FLAG_MULTISAMPLED)) rmFlagSet(calc.Flags, RM_FLAG_MULTISAMPLED);
        if (arg->TilingRequest == RM_TILING_REQ_LINEAR5) {
            rmFlagSet(calc.Flags, RM_FLAG_NO_COMPRESSION);
            rmFlagSet(calc.Flags, RM_FLAG_TILE8_HINT);
        }
        calc.SubResourceCount = master->SubResourceCount;
        calc.Depth = master->Depth;
        calc.Dimension = master->Dimension;
        calc.Format = master->Hw_Surf_Format;
        // These fields must match what the shadow's description will hold, because
        // rmCreateResource_krv repeats the calculation from the shadow and lays out the block by
        // it.
        const uint32_t size = rmCalcPrivateResourceSize_krv(server, &calc);
        void* block = nullptr;
        // A size of 0, the answer to a refused description, is caught by the same comparison.
        if (size < sizeof(RM_RESOURCE_KRV) || osAllocMem(size, TAG_DQ70, &block) != 0) {
            RMC_ERROR("no memory for a shadow block of %u bytes", size);
            return QV_E_OUTOFMEMORY;
        }
        shadow = static_cast<RM_RESOURCE_KRV*>(block);
        CopyDescription(shadow, master);
        // Replaces the flags copied from the master, so the shadow carries just the tiling request
        // and the few flags chosen above, not the master's render-target or sharing roles.
        shadow->Flags = calc.Flags;
        shadow->VideoUsage = 0;
        shadow->pOwner = owner;
        shadow->Pool = arg->TilingRequest == RM_TILING_REQ_LINEAR5 ? RM_POOL_LOCAL : RM_POOL_NONLOCAL;
        RMARG_CREATERESOURCE_KRV create{};
        create.pResource = shadow;
        create.pMaster = master;
        create.TilingRequest = arg->TilingRequest;
        create.ShadowOptions = arg->ShadowOptions;
        create.RangeUserCount = arg->RangeUserCount;
        const QVRESULT res = rmCreateResource_krv(server, &create);
        if (res != QV_OK) {
            // The owner came from the caller and may hold other allocations, so it is detached
            // before the release. The half-built shadow then frees only its own handles.
            shadow->pOwner = nullptr;
            DestroyResource(server, shadow, false);
            osFreeMem(shadow);
            return res;
        }
        // Needed for the route through the full creation, which does not set the master of the
        // resource itself. The master learns of the shadow only after success, so a failed attempt
        // can be repeated.
        shadow->pMaster = master;
        master->pShadow = shadow;
    }
    arg->pResource = shadow;
    if (!copy) return QV_OK;
    // The index matters only for the copy, so it is tested here; a bad one fails the call but
    // leaves the new shadow in place for later use.
    if (subResource >= master->SubResourceCount) {
        RMC_ERROR("sub-resource %u beyond %u", subResource, master->SubResourceCount);
        return QV_E_INVALIDARG;
    }
    // Work outstanding on the master is flushed before the copy reads it; a master in system
    // memory skips this.
    if (master->Pool != RM_POOL_SYSTEM)
        rmFlushInvalidateResource_krv(server, master, RM_FLUSH_FOR_WRITE, nullptr);
    const RMARG_BLT_KRV blt = rmBltShadowRequest(master, shadow, subResource,
                                                 rmBltWholeBox(master->pSubResources[subResource]));
    return rmiSyncShadowWithMasterResource_krv(server, &blt);
}

// Settles tiling, pool and CPU access of a video surface by changing its description only. Nothing
// is allocated or moved, so it has to run before the layout is calculated. Other formats and
// system-memory resources are left as they are.
QVRESULT rmUpdateResourceUsage(TIV2Server_krv* server, RM_RESOURCE_KRV* r)
{
    if (server == nullptr || r == nullptr) return QV_E_INVALIDARG;
    RM_LAYOUT_ENV_KRV env;
    rmiFillLayoutEnv_krv(server, &env);
    if (!IsVideoPlane(r->Hw_Surf_Format) || !rmiIsFormatForVideoUse(&env, r) ||
        r->Pool == RM_POOL_SYSTEM)
        return QV_OK;
    // A plain video surface becomes linear; one with a dual layout or used as render target
    // becomes tiled.
    if (!Flag(r, RM_FLAG_DUAL_LAYOUT) && !Flag(r, RM_FLAG_RENDER_TARGET)) {
        SetFlag(r, RM_FLAG_TILED, false);
        r->VideoUsage |= RM_VIDEO_USAGE_LINEAR;
    } else {
        SetFlag(r, RM_FLAG_TILED, true);
        r->VideoUsage &= ~RM_VIDEO_USAGE_LINEAR;
    }
    // An explicit wish for tiling overrides the choice above: a plain surface that was just marked
    // linear is turned back, and so the pool change below does not apply to it.
    if (r->VideoUsage & RM_VIDEO_USAGE_TILED) {
        SetFlag(r, RM_FLAG_TILED, true);
        r->VideoUsage &= ~RM_VIDEO_USAGE_LINEAR;
    }
    // What is still linear at this point goes to non-local memory and may be accessed by the CPU.
    if (r->VideoUsage & RM_VIDEO_USAGE_LINEAR) {
        SetFlag(r, RM_FLAG_NO_CPU_ACCESS, false);
        r->Pool = RM_POOL_NONLOCAL;
    }
    return QV_OK;
}

// Zero-fills a buffer through a lock. Resources without the usage flag are reported as done
// without being touched, so it can be called for any resource.
QVRESULT rmInitResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t subResource)
{
    if (server == nullptr || r == nullptr || r->pSubResources == nullptr ||
        subResource >= r->SubResourceCount) {
        RMC_ERROR("bad resource or sub-resource");
        return QV_E_INVALIDARG;
    }
    if (!Flag(r, RM_FLAG_BUFFER_USAGE3)) return QV_OK;
    void* address = nullptr;
    RMARG_LOCK_KRV lock{};
    lock.pResource = r;
    lock.SubResource = subResource;
    lock.Flags[0] = 2;
    lock.ppAddress = &address;
    QVRESULT res = rmLock_krv(server, &lock);
    if (res < 0) return res;
    // Width is taken as a byte count, which fits a buffer. With no address the fill is skipped,
    // but the lock was granted and still has to be undone below.
    if (address != nullptr) std::memset(address, 0, r->Width);
    RMARG_UNLOCK_KRV unlock{};
    unlock.pResource = lock.pResource;
    unlock.SubResource = subResource;
    return rmUnlock_krv(server, &unlock);
}

// Returns 1 as soon as one of the resource's own allocations is in use. Flag buffers and
// companions are not asked. A null argument, or a server without a command manager, counts as not
// in use.
uint32_t rmIsResourceInUse_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r)
{
    if (server == nullptr || r == nullptr || r->pAllocations == nullptr ||
        server->hCmdManager == nullptr)
        return 0;
    for (uint32_t i = 0; i < r->AllocationCount; ++i) {
        const uint64_t h = r->pAllocations[i].hAllocation;
        if (h != 0 && cmCheckAllocationState(server->hCmdManager, 0,
                                             reinterpret_cast<__SvcAllocation*>(h)) != 0)
            return 1;
    }
    return 0;
}

}  // extern "C"
