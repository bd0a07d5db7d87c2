// The chip device's resource slots: create, destroy, open, wrap, lock,
// unlock, pitch and information queries, surface indices.
#include <cstring>

#include "cm_api.h"
#include "mm_adapter.h"
#include "os_mem.h"
#include "rm_create.h"
#include "rm_format.h"
#include "rm_layout.h"
#include "rm_view.h"
#include "svc_calls.h"
#include "tiv2_convert.h"
#include "tiv2_device9.h"
#include "tiv2_server.h"
#include "vpm9_resource.h"
#include "vpp_log.h"

namespace {

// Creates, opens, wraps, locks and destroys resources, each kept in one allocated record: a
// header, the private resource block and, for some render targets, a trailing view area. The three
// creating slots fill a description on the stack, size the private block from it, copy it into a
// new record and call rmCreateResource_krv; if that fails, DestroyResource takes the record back.
// Lock and Unlock choose between direct system memory, the general path and the video path from
// the pool, the lock flags and ApiFlags.
const uint32_t kRecordHeader = (uint32_t)offsetof(D3D9DRV_RESOURCE, Resource);

// Copying the bytes lets a value be read at any offset, aligned or not.
uint32_t U32At(const void* p, uint32_t off)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + off, sizeof v);
    return v;
}
uint8_t U8At(const void* p, uint32_t off) { return static_cast<const uint8_t*>(p)[off]; }

// Rounds up to a multiple of 8: 13 becomes 20 and then 16, while 16 stays 16. The sum is done in
// 64 bits, but the result is cut to 32.
uint32_t Align8(uint64_t v) { return (uint32_t)((v + 7u) & ~7ull); }

// The private size of a filled description (its real format and flags).
uint32_t PrivateSize(TIV2Server_krv* server, const RM_RESOURCE_KRV& desc)
{
    RMARG_CALC_KRV calc;
    rmiCalcArgFromResource_krv(&desc, &calc);
    return rmCalcPrivateResourceSize_krv(server, &calc);
}

// A record block of the header, the private block and `views` view slots.
D3D9DRV_RESOURCE* AllocateRecord(uint32_t privateSize, uint32_t views, uint32_t* viewBytes)
{
    // One view costs a table pointer plus a rounded view block. With 8-byte pointers and a
    // 100-byte view that is 8 + 104 = 112 bytes, so two views take 224. CreateResourceViews puts
    // all the pointers first and the blocks after them, which adds up to the same total.
    const uint32_t perView = (uint32_t)sizeof(void*) + Align8(rmCalcPrivateRenderTargetViewSize_krv());
    *viewBytes = views * perView;
    void* block = nullptr;
    // The header and private block are rounded together so the view area starts at a multiple of 8
    // from the record. ViewCursor repeats this sum, and the two must stay in step.
    const uint64_t size = (uint64_t)Align8((uint64_t)kRecordHeader + privateSize) + *viewBytes;
    // A private size below sizeof(RM_RESOURCE_KRV) is refused because the callers copy a whole
    // description into that block. They report this case as out of memory too.
    if (privateSize < sizeof(RM_RESOURCE_KRV) || osAllocMem(size, TAG_DQ70, &block) != 0)
        return nullptr;
    return static_cast<D3D9DRV_RESOURCE*>(block);
}

// The view cursor of a record: just behind its private block.
uint8_t* ViewCursor(D3D9DRV_RESOURCE* record, uint32_t privateSize)
{
    // privateSize must be the value that was given to AllocateRecord, or the cursor lands inside
    // the private block or past the reserved views.
    return reinterpret_cast<uint8_t*>(record) + Align8((uint64_t)kRecordHeader + privateSize);
}

void InitOwner(__SvcResource* owner)
{
    std::memset(owner, 0, sizeof *owner);
    // An empty list is a head that points at itself, not at null. The block therefore must not be
    // copied or moved once it is initialised.
    owner->Links.next = owner->Links.prev = &owner->Links;
    owner->Allocations.next = owner->Allocations.prev = &owner->Allocations;
}

// The two creation rules that depend on the description.
void UpdateRmFlags(TIV2Server_krv* /*server*/, const D3DDDIARG_CREATERESOURCE* c,
                   RM_RESOURCE_FLAGS_KRV* flags)
{
    // The first surface decides for the whole resource whether it wraps the caller's memory.
    if (c->Pool == D3DDDIPOOL_SYSTEMMEM && c->pSurfList[0].pSysMem != nullptr)
        rmFlagSet(*flags, DEV_RMF_WRAPS_MEMORY);
    // Several plain surfaces become separate ones; decode targets and compressed buffers never get
    // this flag here, however many there are.
    if (!(c->Flags & (D3DDDI_RF_DECODERENDERTARGET | D3DDDI_RF_DECODECOMPRESSEDBUF)) &&
        c->SurfCount > 1)
        rmFlagSet(*flags, DEV_RMF_SEPARATE);
}

// The caller's memory of a system-memory surface, one description per
// sub-resource, when the flags say the resource wraps it.
void UpdateCreateData(const D3DDDIARG_CREATERESOURCE* c, const RM_RESOURCE_FLAGS_KRV& flags,
                      RMARG_CREATERESOURCE_KRV* create, RM_PREALLOC_SUBRES_KRV* subs)
{
    // Without the flag pPreAllocated stays null from the caller's memset. With it, the pointer
    // refers to the caller's own array, which must live until rmCreateResource_krv returns and
    // hold SurfCount entries; CreateResource checks that limit beforehand.
    if (!rmFlagTest(flags, DEV_RMF_WRAPS_MEMORY)) return;
    for (uint32_t i = 0; i < c->SurfCount; ++i) {
        const D3DDDI_SURFACEINFO& s = c->pSurfList[i];
        subs[i] = RM_PREALLOC_SUBRES_KRV{s.Width, s.Height, s.Depth ? s.Depth : 1u, 0,
                                         (uint64_t)(uintptr_t)s.pSysMem, s.SysMemPitch,
                                         s.SysMemSlicePitch};
    }
    create->pPreAllocated = subs;
}

// Rebuilds the API flags of an opened or wrapped resource.
uint32_t ApiFlagsFromRm(const RM_RESOURCE_FLAGS_KRV& f)
{
    // Only these three flags are carried back. WrapResource adds the decode target flag itself for
    // tiled surfaces.
    uint32_t api = 0;
    if (rmFlagTest(f, DEV_RMF_RENDER_TARGET)) api |= D3DDDI_RF_RENDERTARGET;
    if (rmFlagTest(f, DEV_RMF_API_BIT7)) api |= D3DDDI_RF_BIT7;
    if (rmFlagTest(f, DEV_RMF_SHARED_PRIMARY)) api |= D3DDDI_RF_PRIMARY;
    return api;
}

void SetAllSurfaceIndices(RM_RESOURCE_KRV* r, uint32_t index)
{
    // Sub-resources without a video state are passed over.
    for (uint32_t i = 0; i < r->SubResourceCount; ++i)
        if (RM_VIDEOSTATE_KRV* v = vpmiVideoState(r, i)) v->SurfaceIndex = index;
}

// Checks the lock box, area or range against the sub-resource.
bool LockBoxInside(const D3DDDIARG_LOCK* lock, const RM_SUBRESOURCEINFO_KRV& s)
{
    // The flags are tried in the order range, area, box, and the first one set decides which
    // member of Box is read. With none set the lock covers the whole sub-resource and Box is not
    // looked at.
    const D3DDDI_LOCKBOX& b = lock->Box;
    if (lock->Flags & D3DDDI_LOCK_RANGE) {
        // The sum is done in 64 bits: offset 0xFFFFFFF0 plus size 0x20 gives 0x100000010 and is
        // refused, where 32 bits would wrap to 0x10 and pass. A depth of 0 counts as one slice.
        const uint64_t size = (uint64_t)s.SliceSize * (s.Depth ? s.Depth : 1u);
        return (uint64_t)b.Range.Offset + b.Range.Size <= size;
    }
    // The sign and order tests come before the casts, since a negative edge would turn into a
    // large unsigned number. Right and Bottom are exclusive: on a surface 64 wide, Right may be
    // 64, and an empty area with Left equal to Right passes.
    if (lock->Flags & D3DDDI_LOCK_AREA)
        return b.Area.Left >= 0 && b.Area.Top >= 0 && b.Area.Left <= b.Area.Right &&
               b.Area.Top <= b.Area.Bottom && (uint32_t)b.Area.Right <= s.Width &&
               (uint32_t)b.Area.Bottom <= s.Height;
    // Same exclusive edges as the area, with depth added: a surface whose depth is stored as 0
    // accepts Back up to 1.
    if (lock->Flags & D3DDDI_LOCK_BOX)
        return b.Box.Left <= b.Box.Right && b.Box.Top <= b.Box.Bottom &&
               b.Box.Front <= b.Box.Back && b.Box.Right <= s.Width && b.Box.Bottom <= s.Height &&
               b.Box.Back <= (s.Depth ? s.Depth : 1u);
    return true;
}

}  // namespace

extern "C" uint32_t bSrcDstOverlap(const tagRECT* a, const tagRECT* b)
{
    if (!a || !b) return 0;
    const int64_t spanX = (int64_t)(a->right > b->right ? a->right : b->right) -
                          (a->left < b->left ? a->left : b->left);
    const int64_t spanY = (int64_t)(a->bottom > b->bottom ? a->bottom : b->bottom) -
                          (a->top < b->top ? a->top : b->top);
    const int64_t w = (int64_t)(a->right - a->left) + (b->right - b->left);
    const int64_t h = (int64_t)(a->bottom - a->top) + (b->bottom - b->top);
    return spanX <= w && spanY <= h ? 1u : 0u;
}

// Fills the view area at the cursor with one render target view for each surface and moves the
// cursor past the last block. SurfaceCount must not exceed the views reserved by AllocateRecord. A
// resource that is not a render target returns QV_OK with the cursor and ppViews untouched.
QVRESULT TIV2Device9_krv::CreateResourceViews(D3D9DRV_RESOURCE* pRecord, uint8_t** ppCursor)
{
    RM_RESOURCE_KRV* r = &pRecord->Resource;
    if (!rmFlagTest(r->Flags, DEV_RMF_RENDER_TARGET)) return QV_OK;
    const uint32_t count = pRecord->SurfaceCount;
    const uint32_t viewSize = Align8(rmCalcPrivateRenderTargetViewSize_krv());
    void** table = reinterpret_cast<void**>(*ppCursor);
    // The blocks start behind the whole pointer table: with three views and 8-byte pointers, 24
    // bytes after the cursor.
    uint8_t* block = *ppCursor + (uint64_t)count * sizeof(void*);
    for (uint32_t i = 0; i < count; ++i, block += viewSize) {
        RM_VIEW_KRV* view = reinterpret_cast<RM_VIEW_KRV*>(block);
        std::memset(view, 0, sizeof *view);
        view->ViewType = RM_VIEW_KIND_RENDER_TARGET;
        view->pResource = r;
        view->Dimension = r->Dimension;
        view->SubResource = i;
        view->FirstSlice = 0;
        view->SliceCount = 1;
        view->MipCount = 1;
        view->Format = r->Hw_Surf_Format;
        RM_CREATEVIEW_ARG_KRV arg{view};
        rmCreateRenderTargetView_krv(m_pServer, &arg);  // a failure leaves the block as filled
        table[i] = block;
    }
    pRecord->ppViews = table;
    *ppCursor = block;
    return QV_OK;
}

// On entry c->hResource is the API's handle, and on success it is replaced by the new record. The
// old value is saved in hApiResource first, and a failed call leaves it in place.
QVRESULT TIV2Device9_krv::CreateResource(D3D9DRV_CREATERESOURCE* pArg)
{
    D3DDDIARG_CREATERESOURCE* c = pArg ? pArg->pCreate : nullptr;
    if (!c || c->SurfCount == 0 || !c->pSurfList) {
        PrintLog("TIV2Device9_krv::CreateResource invalid parameter!!!\r\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    RM_RESOURCE_FLAGS_KRV flags = {};
    Util_D3DFlagToRmFlags(c->Flags, &flags);
    Util_D3DFormatToRmFlags(c->Format, &flags);
    UpdateRmFlags(m_pServer, c, &flags);
    Hw_Surf_Format hw = 0;
    Util_D3DFormatToHwFormat_krv(c->Format, &hw, GetChipID());
    const D3DDDI_SURFACEINFO& first = c->pSurfList[0];
    // hw starts at 0, so a format the conversion leaves unmapped is refused here. The limit on
    // SurfCount also bounds the subs array filled further down.
    if (hw == 0 || first.Width == 0 || first.Height == 0 ||
        c->SurfCount > RM_CREATE_MAX_DESCRIPTIONS) {
        PrintLog("TIV2Device9_krv::CreateResource invalid parameter!!!\r\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }

    RM_RESOURCE_KRV desc;
    // Four plain surfaces are separate and pass 1 and 4 as the last two arguments; four decode
    // targets share one allocation scheme and pass 4 and 4.
    vpmiDescribe2D(&desc, Util_D3DPoolToTIV2Pool(c->Pool), first.Width, first.Height,
                   rmFlagTest(flags, DEV_RMF_SEPARATE) ? 1u : c->SurfCount, c->SurfCount);
    desc.SampleCount = 1;
    desc.Hw_Surf_Format = hw;
    desc.Flags = flags;
    if (rmFormatHasAlphaChannel_krv(hw)) desc.PropertyBits |= RM_PROPERTY_ALPHA;
    desc.CreatorDesc[0] = c->VidPnSourceId;
    desc.CreatorDesc[1] = first.Width;
    desc.CreatorDesc[2] = first.Height;
    desc.CreatorDesc[3] = hw;

    const bool wraps = rmFlagTest(flags, DEV_RMF_WRAPS_MEMORY);
    const bool rt = rmFlagTest(flags, DEV_RMF_RENDER_TARGET);
    const uint32_t privateSize = PrivateSize(m_pServer, desc);
    uint32_t viewBytes = 0;
    // Views are reserved only for a render target that does not wrap memory. The test before
    // CreateResourceViews below must agree, or views would be written into space that was never
    // allocated.
    D3D9DRV_RESOURCE* record = AllocateRecord(privateSize, rt && !wraps ? c->SurfCount : 0u,
                                              &viewBytes);
    if (!record) {
        PrintLog("TIV2Device9_krv::CreateResource Out of Memory!!!\r\n");
        return (QVRESULT)TIV2_E_OUTOFMEMORY;
    }
    InitOwner(&record->Owner);
    record->hApiResource = c->hResource;
    record->ApiFlags = c->Flags;
    record->ApiFormat = c->Format;
    record->SurfaceCount = c->SurfCount;
    std::memcpy(&record->Resource, &desc, sizeof desc);
    // The owner is the one inside the record, or null when the API passed no handle;
    // DestroyResource relies on telling these apart from a separate block.
    record->Resource.pOwner = c->hResource ? &record->Owner : nullptr;

    RMARG_CREATERESOURCE_KRV create;
    std::memset(&create, 0, sizeof create);
    create.pResource = &record->Resource;
    RM_PREALLOC_SUBRES_KRV subs[RM_CREATE_MAX_DESCRIPTIONS];
    UpdateCreateData(c, flags, &create, subs);
    // The mark is on only around the create call and is cleared before the result is looked at, so
    // a failed create cannot leave it set for the next one.
    const bool mark = !(pArg->Options & D3D9DRV_CREATE_NO_LINEAR_MARK);
    if (mark) m_pServer->ResourceCreationMark = 1;
    QVRESULT result = rmCreateResource_krv(m_pServer, &create);
    if (mark) m_pServer->ResourceCreationMark = 0;
    if (result < 0) {
        PrintLog("TIV2Device9_krv::CreateResource FAILED resource allocation!!!\r\n");
        // From here on the record goes back through DestroyResource, not a plain free, so that
        // whatever the failed create left in the resource is released as well.
        DestroyResource(record);
        return result;
    }
    // Decode targets start with ~0u, the value GetResourceInfo also reports for a sub-resource
    // that has no video state.
    if (c->Flags & D3DDDI_RF_DECODERENDERTARGET) SetAllSurfaceIndices(&record->Resource, ~0u);
    if (!wraps) {
        uint8_t* cursor = ViewCursor(record, privateSize);
        result = CreateResourceViews(record, &cursor);
        if (result < 0) {
            DestroyResource(record);
            return result;
        }
    }
    c->hResource = record;
    return QV_OK;
}

// Frees the record whatever rmDestroyResource_krv returns, so the pointer is dead even when the
// result is an error. The creating slots also use it to undo a half-made resource.
QVRESULT TIV2Device9_krv::DestroyResource(D3D9DRV_RESOURCE* pResource)
{
    if (!pResource) {
        PrintLog("TIV2Device9_krv::DestroyResource: no resource\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* r = &pResource->Resource;
    // Resources outside system memory may still be named by queued commands, so the queue is
    // flushed before their memory goes.
    if (r->Pool != RM_POOL_SYSTEM) cmFlush(m_hService, 0);
    // Read before the resource is torn down and its record freed, because the field lives inside
    // both.
    void* owner = r->pOwner;
    const QVRESULT result = rmDestroyResource_krv(m_pServer, r);
    // An owner inside the record goes away with it, and freeing it by itself would pass an
    // interior pointer to osFreeMem. Only a separate block, as made by WrapResource, is freed
    // here.
    if (owner && owner != &pResource->Owner) osFreeMem(owner);
    osFreeMem(pResource);
    return result;
}

QVRESULT TIV2Device9_krv::OpenResource(D3D9DRV_OPENRESOURCE* pArg)
{
    D3DDDIARG_OPENRESOURCE* o = pArg ? pArg->pOpen : nullptr;
    // Everything is read from the first allocation's private data, whose size must match exactly;
    // that is what permits the reads at fixed offsets below. The limit on NumAllocations bounds
    // the existing array.
    if (!o || o->PrivateDriverDataSize != 0 || o->NumAllocations == 0 ||
        o->NumAllocations > RM_CREATE_MAX_DESCRIPTIONS || !o->pOpenAllocationInfo ||
        !o->pOpenAllocationInfo[0].pPrivateDriverData ||
        o->pOpenAllocationInfo[0].PrivateDriverDataSize != D3D9DRV_OPEN_PRIVATE_SIZE)
        return (QVRESULT)TIV2_E_INVALIDARG;
    const void* data = o->pOpenAllocationInfo[0].pPrivateDriverData;
    uint32_t width = U32At(data, D3D9DRV_OPEN_OFF_WIDTH);
    uint32_t height = U32At(data, D3D9DRV_OPEN_OFF_HEIGHT);
    const Hw_Surf_Format format = U32At(data, D3D9DRV_OPEN_OFF_FORMAT);
    // A format with zero bits per element is one the format table does not know.
    if (width == 0 || height == 0 || rmGetFormatBits_krv(format) == 0) {
        PrintLog("TIV2Device9_krv::OpenResource: bad size %ux%u or format %u\r\n", width, height,
                 format);
        return (QVRESULT)TIV2_E_INVALIDARG;
    }

    RM_RESOURCE_KRV desc;
    const uint8_t pool = U8At(data, D3D9DRV_OPEN_OFF_POOL);
    // Pool byte 1 means local, 2 non-local, and anything else gives 0. Width and height are passed
    // as 0 because rotation may still swap them; they are set further down.
    vpmiDescribe2D(&desc, pool == 1 ? RM_POOL_LOCAL : pool == 2 ? RM_POOL_NONLOCAL : 0u, 0, 0, 1, 1);
    desc.SampleCount = 1;
    desc.Hw_Surf_Format = format;
    // The raw copy lands inside desc, so it must follow vpmiDescribe2D, which would otherwise
    // overwrite it. Flags and size are written after the copy and have the last word.
    std::memcpy(reinterpret_cast<uint8_t*>(&desc) + D3D9DRV_OPEN_DESC_TO, data,
                D3D9DRV_OPEN_DESC_BYTES);
    RM_RESOURCE_FLAGS_KRV& f = desc.Flags;
    if (U32At(data, D3D9DRV_OPEN_OFF_TILED) & 1u) rmFlagSet(f, DEV_RMF_TILED);
    if (pArg->Options & 0x1Fu) rmFlagSet(f, DEV_RMF_MULTISAMPLED);
    rmFlagSet(f, DEV_RMF_SHARED_PRIMARY);
    if (format == 80 || format == 81) rmFlagSet(f, DEV_RMF_RGB_DISPLAY);
    rmFlagSet(f, DEV_RMF_RENDER_TARGET);
    if (U8At(data, D3D9DRV_OPEN_OFF_KIND) == 4) rmFlagSet(f, DEV_RMF_KIND4);
    rmFlagSet(f, DEV_RMF_OPENED);
    TIV2_ROTATION rotation = TIV2_ROTATION_NONE;
    if ((o->Flags & 1u) && o->Rotation > D3DDDI_ROTATION_IDENTITY) {
        // The number is carried over unchanged, so the two rotation enumerations must agree in
        // value.
        rotation = (TIV2_ROTATION)o->Rotation;
        // A quarter turn swaps the sides: 1920x1080 is laid out as 1080x1920, while a half turn
        // keeps its size. This has to happen before PrivateSize, which works from the finished
        // description.
        if (o->Rotation == D3DDDI_ROTATION_90 || o->Rotation == D3DDDI_ROTATION_270) {
            const uint32_t t = width;
            width = height;
            height = t;
        }
    }
    desc.Width = width;
    desc.Height = height;

    const uint32_t privateSize = PrivateSize(m_pServer, desc);
    uint32_t viewBytes = 0;
    // One view slot is reserved however many allocations are opened.
    D3D9DRV_RESOURCE* record = AllocateRecord(privateSize, 1, &viewBytes);
    if (!record) {
        PrintLog("TIV2Device9_krv::OpenResource Out of Memory!!!\r\n");
        return (QVRESULT)TIV2_E_OUTOFMEMORY;
    }
    InitOwner(&record->Owner);
    std::memcpy(&record->Resource, &desc, sizeof desc);
    record->Resource.pOwner = o->hResource ? &record->Owner : nullptr;
    Util_HwFormatToD3DFormat_krv(format, &record->ApiFormat);
    record->hApiResource = o->hResource;
    record->hKMResource = o->hKMResource;
    record->SurfaceCount = o->NumAllocations;

    RM_EXISTING_ALLOC_KRV existing[RM_CREATE_MAX_DESCRIPTIONS];
    // The memory exists already, so the create call is handed each allocation's handle and private
    // data to take over.
    for (uint32_t i = 0; i < o->NumAllocations; ++i)
        existing[i] = RM_EXISTING_ALLOC_KRV{o->pOpenAllocationInfo[i].hAllocation,
                                            o->pOpenAllocationInfo[i].pPrivateDriverData};
    RMARG_CREATERESOURCE_KRV create;
    std::memset(&create, 0, sizeof create);
    create.pResource = &record->Resource;
    create.ExistingCount = o->NumAllocations;
    create.pExisting = existing;
    QVRESULT result = rmCreateResource_krv(m_pServer, &create);
    if (result < 0) {
        PrintLog("TIV2Device9_krv::OpenResource FAILED resource allocation!!!\r\n");
        DestroyResource(record);
        return result;
    }
    record->Resource.Rotation = rotation;  // past the description block: set once laid out
    // One view: the record counts its allocations, not its sub-resources.
    const uint32_t surfaces = record->SurfaceCount;
    // CreateResourceViews counts by SurfaceCount, and only one slot was reserved: with three
    // allocations it would write three pointers and three blocks. The real count is put back
    // before the result is tested, so both outcomes see it.
    record->SurfaceCount = 1;
    uint8_t* cursor = ViewCursor(record, privateSize);
    result = CreateResourceViews(record, &cursor);
    record->SurfaceCount = surfaces;
    if (result < 0) {
        DestroyResource(record);
        return result;
    }
    record->ApiFlags = ApiFlagsFromRm(record->Resource.Flags);
    o->hResource = record;
    return QV_OK;
}

// Three things are gathered on the way: the service's open information, an owner block and the
// record. Each early exit must give back those it already holds.
QVRESULT TIV2Device9_krv::WrapResource(D3D9DRV_WRAPRESOURCE* pArg)
{
    if (!pArg || pArg->Width == 0 || pArg->Height == 0 || rmGetFormatBits_krv(pArg->Format) == 0) {
        PrintLog("TIV2Device9_krv::WrapResource: bad request\r\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    __SvcOpenResourceRec open;
    std::memset(&open, 0, sizeof open);
    open.hResource = pArg->hAllocation;
    svcOpenResource(m_hService, &open);
    if (!open.Opened || !open.pInfo) {
        PrintLog("TIV2Device9_krv::WrapResource svcOpenResource error!\r\n");
        // A failure to open returns the positive value 1, not a negative code, and pResource is
        // not written.
        return 1;
    }
    __SvcOpenResourceInfoRec* info = open.pInfo;
    if (info->hAllocation == 0 || !info->pDescription) {
        PrintLog("TIV2Device9_krv::WrapResource numAllocation is zero!\r\n");
        svcFreeOpenResourceInfo(m_hService, info);
        return 1;
    }
    void* ownerBlock = nullptr;
    // This owner is a block of its own, not the one in the record. Until the record exists it must
    // be freed by hand; afterwards DestroyResource recognises it as separate and frees it.
    if (osAllocMem(sizeof(__SvcResource), TAG_DQ70, &ownerBlock) != 0) {
        PrintLog("TIV2Device9_krv::WrapResource Out of Memory!!!\r\n");
        svcFreeOpenResourceInfo(m_hService, info);
        return (QVRESULT)TIV2_E_OUTOFMEMORY;
    }
    __SvcResource* owner = static_cast<__SvcResource*>(ownerBlock);
    InitOwner(owner);

    RM_RESOURCE_KRV desc;
    vpmiDescribe2D(&desc, RM_POOL_LOCAL, pArg->Width, pArg->Height, 1, 1);
    desc.Hw_Surf_Format = pArg->Format;
    // One bit of the descriptor decides the kind: set makes a tiled decode target, clear an
    // untiled process target. The choice is kept because the API flags and surface index at the
    // end depend on it too.
    const bool tiled = (U8At(info->pDescription, MM_DESC_OFF_FLAGS) & 0x80u) != 0;
    if (tiled) {
        rmFlagSet(desc.Flags, DEV_RMF_TILED);
        rmFlagSet(desc.Flags, DEV_RMF_DECODE_RT);
    } else {
        rmFlagSet(desc.Flags, DEV_RMF_PROCESS_RT);
    }
    rmFlagSet(desc.Flags, DEV_RMF_OPENED);
    rmFlagSet(desc.Flags, DEV_RMF_VIDEO_SURFACE);

    const uint32_t privateSize = PrivateSize(m_pServer, desc);
    uint32_t viewBytes = 0;
    D3D9DRV_RESOURCE* record = AllocateRecord(privateSize, 0, &viewBytes);
    if (!record) {
        PrintLog("TIV2Device9_krv::WrapResource Out of Memory!!!\r\n");
        osFreeMem(owner);
        svcFreeOpenResourceInfo(m_hService, info);
        return (QVRESULT)TIV2_E_OUTOFMEMORY;
    }
    std::memcpy(&record->Resource, &desc, sizeof desc);
    record->Resource.pOwner = owner;

    RM_EXISTING_ALLOC_KRV existing{info->hAllocation, info->pDescription};
    RMARG_CREATERESOURCE_KRV create;
    std::memset(&create, 0, sizeof create);
    create.pResource = &record->Resource;
    create.ExistingCount = 1;
    create.pExisting = &existing;
    const QVRESULT result = rmCreateResource_krv(m_pServer, &create);
    // Freed only now because existing points at the description inside info, which the create call
    // reads. Doing it before the result is tested covers success and failure alike.
    svcFreeOpenResourceInfo(m_hService, info);
    if (result < 0) {
        PrintLog("TIV2Device9_krv::WrapResource rmCreateResource_krv error!\r\n");
        DestroyResource(record);  // frees the owner block too
        return result;
    }
    Util_HwFormatToD3DFormat_krv(pArg->Format, &record->ApiFormat);
    // No API handle exists for a wrapped resource, so the record stands in for it.
    record->hApiResource = record;
    record->hKMResource = pArg->hAllocation;
    record->SurfaceCount = 1;
    record->ApiFlags = ApiFlagsFromRm(record->Resource.Flags);
    if (tiled) {
        record->ApiFlags |= D3DDDI_RF_DECODERENDERTARGET;
        if (RM_VIDEOSTATE_KRV* v = vpmiVideoState(&record->Resource, 0)) v->SurfaceIndex = ~0u;
    }
    pArg->pResource = record;
    return QV_OK;
}

// A read-only lock of system memory is answered directly from the slice address; other locks go to
// the general or the video path. Index and box are checked first for all of them.
QVRESULT TIV2Device9_krv::Lock(D3DDDIARG_LOCK* pArg)
{
    if (!pArg || !pArg->hResource) {
        PrintLog("TIV2Device9_krv::Lock: no resource\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    D3D9DRV_RESOURCE* record = pArg->hResource;
    RM_RESOURCE_KRV* r = &record->Resource;
    if (!r->pSubResources || pArg->SubResourceIndex >= r->SubResourceCount) {
        PrintLog("TIV2Device9_krv::Lock: sub-resource %u of %u\n", pArg->SubResourceIndex,
                 r->SubResourceCount);
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[pArg->SubResourceIndex];
    if (!LockBoxInside(pArg, s)) {
        PrintLog("TIV2Device9_krv::Lock: box outside sub-resource %u\n", pArg->SubResourceIndex);
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    // Nothing is locked on this path: the caller gets the address and pitches, and no call is made
    // that could count a lock.
    if (r->Pool == RM_POOL_SYSTEM && (pArg->Flags & D3DDDI_LOCK_READONLY)) {
        uint8_t* p = s.pSlices ? reinterpret_cast<uint8_t*>((uintptr_t)s.pSlices[0].Address)
                               : nullptr;
        // Bits are rounded up to whole bytes: 32 gives 4, and 12 gives 19 / 8 = 2.
        const uint32_t bpp = (r->BitsPerElement + 7u) / 8u;
        if (!p) {
            PrintLog("TIV2Device9_krv::Lock: sub-resource %u has no memory\n",
                     pArg->SubResourceIndex);
            return (QVRESULT)TIV2_E_INVALIDARG;
        }
        p += vpmiLockBoxOffset(pArg, s, bpp);
        pArg->pSurfData = p;
        pArg->Pitch = s.Pitch;
        pArg->SlicePitch = s.SliceSize;
        return QV_OK;
    }
    if (!(record->ApiFlags & D3DDDI_RF_VIDEO_LOCK)) {
        RMARG_LOCK_KRV lock;
        std::memset(&lock, 0, sizeof lock);
        lock.pResource = r;
        lock.SubResource = pArg->SubResourceIndex;
        std::memcpy(lock.Flags, &pArg->Flags, sizeof lock.Flags);
        lock.pBox = &pArg->Box;
        // The output pointers lead straight into the caller's record, so rmLock_krv itself
        // delivers the address and pitches and nothing is copied back afterwards.
        lock.ppAddress = &pArg->pSurfData;
        lock.pPitch = &pArg->Pitch;
        lock.pSlicePitch = &pArg->SlicePitch;
        return rmLock_krv(m_pServer, &lock);
    }
    return vpm9_Lock_krv(m_pServer, pArg);
}

QVRESULT TIV2Device9_krv::Unlock(const D3DDDIARG_UNLOCK* pArg)
{
    if (!pArg || !pArg->hResource) {
        PrintLog("TIV2Device9_krv::Unlock: no resource\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    D3D9DRV_RESOURCE* record = pArg->hResource;
    RM_RESOURCE_KRV* r = &record->Resource;
    if (pArg->SubResourceIndex >= r->SubResourceCount) {
        PrintLog("TIV2Device9_krv::Unlock: sub-resource %u of %u\n", pArg->SubResourceIndex,
                 r->SubResourceCount);
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    if (record->ApiFlags & D3DDDI_RF_VIDEO_LOCK) return vpm9_Unlock_krv(m_pServer, pArg);
    if (r->Pool == RM_POOL_SYSTEM) {
        const MM_ALLOCATION_KRV* a = rmSubResAllocation(r, pArg->SubResourceIndex);
        // A system-memory sub-resource with no allocation or no counted lock has nothing to undo,
        // as after the direct read-only path in Lock, so this is success and not an error.
        if (!a || a->LockCount == 0) return QV_OK;
    }
    RMARG_UNLOCK_KRV unlock;
    std::memset(&unlock, 0, sizeof unlock);
    unlock.pResource = r;
    unlock.SubResource = pArg->SubResourceIndex;
    return rmUnlock_krv(m_pServer, &unlock);
}

QVRESULT TIV2Device9_krv::GetPitch(VOG_GETPITCH_ARGS* pArg)
{
    if (!pArg || !pArg->pResource ||
        pArg->SubResource >= pArg->pResource->Resource.SubResourceCount) {
        PrintLog("TIV2Device9_krv::GetPitch: bad request\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    const RM_RESOURCE_KRV* r = &pArg->pResource->Resource;
    // A shadow takes precedence, and its first sub-resource answers for whichever one was asked
    // about. With no shadow and no sub-resource table the pitch is 0 and the call still succeeds.
    if (r->pShadow && r->pShadow->pSubResources)
        pArg->Pitch = r->pShadow->pSubResources[0].Pitch;
    else
        pArg->Pitch = r->pSubResources ? r->pSubResources[pArg->SubResource].Pitch : 0u;
    return QV_OK;
}

QVRESULT TIV2Device9_krv::GetResourceInfo(VOG_GET_RESOURCE_INFO* pArg)
{
    if (!pArg || !pArg->pResource || !pArg->pResource->Resource.pSubResources ||
        pArg->SubResource >= pArg->pResource->Resource.SubResourceCount) {
        PrintLog("TIV2Device9_krv::GetResourceInfo: bad request\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    RM_RESOURCE_KRV* r = &pArg->pResource->Resource;
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[pArg->SubResource];
    const MM_ALLOCATION_KRV* a = rmSubResAllocation(r, pArg->SubResource);
    // A sub-resource without an allocation reports handle 0 and is not an error.
    pArg->hKMAllocation =
        a ? mmGetKMHandle(reinterpret_cast<const __SvcAllocation*>(a->hAllocation)) : 0u;
    pArg->Pitch = s.Pitch;
    pArg->Constant24 = 24;
    pArg->Width = r->Width;
    pArg->Height = r->Height;
    // Whole division: a row of 7680 bytes at width 1920 gives 4, and any fraction is dropped. A
    // width of 0 gives 0 instead of dividing by it.
    pArg->BytesPerPixel = r->Width ? s.RowSize / r->Width : 0u;
    const RM_VIDEOSTATE_KRV* v = vpmiVideoState(r, pArg->SubResource);
    pArg->SurfaceIndex = v ? v->SurfaceIndex : ~0u;
    return QV_OK;
}

QVRESULT TIV2Device9_krv::CreateRMResourceWithAlloc(__VOG_CREATE_RM_RESOURCE* /*pArg*/)
{
    return (QVRESULT)TIV2_E_REFUSED;
}

QVRESULT TIV2Device9_krv::SetSurfaceIndex(D3D9DRV_RESOURCE* pResource, uint32_t subResource,
                                          uint32_t index)
{
    // A null record becomes a null state, so both cases share one error path. The index set here
    // replaces the ~0u that decode targets start with and is what GetResourceInfo reports
    // afterwards.
    RM_VIDEOSTATE_KRV* v = pResource ? vpmiVideoState(&pResource->Resource, subResource) : nullptr;
    if (!v) {
        PrintLog("TIV2Device9_krv::SetSurfaceIndex: sub-resource %u has no video state\n",
                 subResource);
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    v->SurfaceIndex = index;
    return QV_OK;
}
