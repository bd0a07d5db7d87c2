// Mode changes of depth-stencil resources: the first change in a direction
// builds the other form (records in one block kept as the non-multisampled
// record's CPU buffer, GPU memory from the resource's owner); every later
// change exchanges the two forms, laying the multisampled one out again when
// another mode is asked for. All carry the contents across: cleared
// sub-resources are cleared again, written ones (depth and stencil) copied by
// 3D blits.
//
// A first change that fails leaves the resource as it was: the exchanges are
// undone in reverse, the new memory and tables are released and the block is
// detached and freed.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mm_adapter.h"
#include "os_mem.h"
#include "rm_blt.h"
#include "rm_blt_util.h"
#include "rm_clear.h"
#include "rm_create.h"
#include "rm_format.h"
#include "rm_msaa.h"
#include "rm_resolve.h"
#include "rm_view.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

#define MSAA_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

constexpr uint32_t kStateSingle = 1;   // the single-sampled form is in the resource
constexpr uint32_t kStateMulti = 2;    // the multisampled form is in the resource
constexpr uint32_t kMaxDescs = 5;      // depth, its flag buffer, ZL1, stencil, its flag buffer
constexpr uint16_t kZl1OutOfDate = 1u << 12;
constexpr uint16_t kResolveMode1Done = 1u << 5;
constexpr uint32_t kFlagBufUnit = 16384;

inline bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
inline uint32_t ContentState(const RM_SUBRESOURCEINFO_KRV& s) { return (s.Status >> 13) & 3u; }
inline uint32_t SlicesOf(const RM_SUBRESOURCEINFO_KRV& s) { return s.Depth ? s.Depth : 1u; }

// The holders of a depth-stencil resource R.
struct Roles {
    RM_RESOURCE_KRV* Dh = nullptr;  // R with the depth usage
    RM_RESOURCE_KRV* Sh = nullptr;  // R with the stencil usage, else R's stencil companion
    RM_RESOURCE_KRV* Z = nullptr;   // Dh's hierarchical-depth companion
};

Roles RolesOf(RM_RESOURCE_KRV* r)
{
    Roles o;
    if (Flag(r, RM_FLAG_DEPTH)) o.Dh = r;
    if (Flag(r, RM_FLAG_STENCIL)) o.Sh = r;
    else if (r->pDepthCompanions != nullptr) o.Sh = r->pDepthCompanions->pSecond;
    if (o.Dh != nullptr && o.Dh->pDepthCompanions != nullptr) o.Z = o.Dh->pDepthCompanions->pFirst;
    return o;
}

// Carves the records of the other form out of one block: a counting pass
// (no base) gives the size, the second pass wires the records.
class Carver {
public:
    explicit Carver(uint8_t* base) : base_(base) {}
    uint64_t Size() const { return at_; }

    template <typename T>
    T* Take(uint64_t n = 1)
    {
        at_ = (at_ + 7u) & ~7ull;
        T* p = base_ ? reinterpret_cast<T*>(base_ + at_) : nullptr;
        at_ += sizeof(T) * n;
        return p;
    }

    // A resource record with one sub-resource and slice record per
    // sub-resource (and slice) of `like` and one allocation record.
    RM_RESOURCE_KRV* Resource(const RM_RESOURCE_KRV* like, HWM_SYNC_RESOURCE_KRV* sync)
    {
        uint64_t slices = 0;
        for (uint32_t i = 0; i < like->SubResourceCount; ++i) slices += SlicesOf(like->pSubResources[i]);
        RM_RESOURCE_KRV* r = Take<RM_RESOURCE_KRV>();
        RM_SUBRESOURCEINFO_KRV* subs = Take<RM_SUBRESOURCEINFO_KRV>(like->SubResourceCount);
        RM_SLICEINFO_KRV* slice = Take<RM_SLICEINFO_KRV>(slices);
        MM_ALLOCATION_KRV* alloc = Take<MM_ALLOCATION_KRV>();
        if (base_ == nullptr) return nullptr;
        r->pSubResources = subs;
        for (uint32_t i = 0; i < like->SubResourceCount; ++i) {
            subs[i].pSlices = slice;
            slice += SlicesOf(like->pSubResources[i]);
        }
        r->pAllocations = alloc;
        r->AllocationCount = 1;
        r->pSync = sync;
        return r;
    }

    // Flag-buffer state, flag buffer and one flag range per sub-resource.
    RM_FLAGBUF_STATE_KRV* FlagBuf(uint32_t subCount)
    {
        RM_FLAGBUF_STATE_KRV* st = Take<RM_FLAGBUF_STATE_KRV>();
        RM_FLAGBUF_KRV* fb = Take<RM_FLAGBUF_KRV>();
        RM_FLAGRANGE_KRV* ranges = Take<RM_FLAGRANGE_KRV>(subCount);
        if (base_ == nullptr) return nullptr;
        st->pFlagBuf = fb;
        fb->pRanges = ranges;
        return st;
    }

private:
    uint8_t* base_;
    uint64_t at_ = 0;
};

// What a first change must put back when it fails.
struct Undo {
    struct Saved {
        RM_RESOURCE_KRV* Resource;
        uint8_t Description[RM_DESCRIPTION_BLOCK_SIZE];
    };
    struct Relaid {
        RM_SUBRESOURCEINFO_KRV* Subs;
        std::vector<RM_SUBRESOURCEINFO_KRV> SubCopy;
        std::vector<RM_SLICEINFO_KRV> SliceCopy;
        MM_ALLOCATION_KRV* Record;
        MM_ALLOCATION_KRV Old;
        uint32_t Count;
    };
    std::vector<Saved> Descriptions;
    std::vector<std::pair<RM_RESOURCE_KRV*, RM_RESOURCE_KRV*>> Swaps;
    std::vector<MM_ALLOCATION_KRV*> NewRecords;
    std::vector<RM_FLAGBUF_STATE_KRV*> NewStates;
    std::vector<Relaid> Layouts;
};

void SaveDescription(Undo& u, RM_RESOURCE_KRV* r)
{
    if (r == nullptr) return;
    for (const Undo::Saved& s : u.Descriptions)
        if (s.Resource == r) return;
    Undo::Saved s;
    s.Resource = r;
    std::memcpy(s.Description, r, RM_DESCRIPTION_BLOCK_SIZE);
    u.Descriptions.push_back(s);
}

void Swap(TIV2Server_krv* server, Undo* u, RM_RESOURCE_KRV* a, RM_RESOURCE_KRV* b)
{
    rmiSwapResourceData(server, a, b);
    if (u != nullptr) u->Swaps.emplace_back(a, b);
}

void SetForm(RM_RESOURCE_KRV* r, HW_MSAA_MODE mode, uint32_t quality)
{
    if (mode != 0) rmFlagSet(r->Flags, RM_FLAG_MULTISAMPLED);
    else rmFlagClear(r->Flags, RM_FLAG_MULTISAMPLED);
    r->SampleCount = rmiMsaaSampleCount_krv(mode);
    r->MsaaMode = mode;
    r->SampleQuality = quality;
}

// The descriptions of one change and the records their answers fill.
struct Requests {
    MM_ALLOCATION_DESC_KRV Desc[kMaxDescs];
    MM_ALLOCATION_KRV* Record[kMaxDescs];
    uint32_t Count;

    MM_ALLOCATION_DESC_KRV* Next(MM_ALLOCATION_KRV* record)
    {
        if (Count >= kMaxDescs) return nullptr;
        Record[Count] = record;
        return &Desc[Count++];
    }
};

QVRESULT Describe(TIV2Server_krv* server, const RM_LAYOUT_ENV_KRV* env, Requests* q,
                  RM_RESOURCE_KRV* r)
{
    MM_ALLOCATION_DESC_KRV* d = q->Next(&r->pAllocations[0]);
    if (d == nullptr) return QV_E_INVALIDARG;
    return rmiCreateResourceInternal_krv(server, env, r, d);
}

QVRESULT DescribeFlagBuf(TIV2Server_krv* server, Requests* q, RM_RESOURCE_KRV* r)
{
    if (r->pFlagBuffer == nullptr) return QV_OK;
    MM_ALLOCATION_DESC_KRV* d = q->Next(&r->pFlagBuffer->pFlagBuf->Allocation);
    if (d == nullptr) return QV_E_INVALIDARG;
    return rmiCreateFlagBuf_krv(server, r, d);
}

// ---- Content transfer ------------------------------------------------------

// Clears sub-resource i of R again with the values of its last whole clear.
QVRESULT ClearAgain(TIV2Server_krv* server, RM_RESOURCE_KRV* r, RM_RESOURCE_KRV* h, uint32_t i,
                    const RM_SUBRESOURCEINFO_KRV* depthSrc, const RM_SUBRESOURCEINFO_KRV* stencilSrc)
{
    RM_DEPTHSTENCIL_VIEW_KRV view;
    const QVRESULT res = rmiMakeDepthStencilView_krv(server, &view, r, i, 1);
    if (res < 0) return res;
    RMARG_CLEAR_KRV c{};
    c.pDsView = &view;
    c.Right = r->pSubResources[i].Width;
    c.Bottom = r->pSubResources[i].Height;
    c.Flags = RM_CLEAR_WHOLE;
    if (depthSrc != nullptr) {
        uint32_t whole;
        std::memcpy(&whole, depthSrc->pSlices[0].WholeClearValue, 4);
        float d;
        if (depthSrc->Status & 0x2u) std::memcpy(&d, &whole, 4);
        else rmiConvertFromFormattedZ_krv(rmiDepthCodeOf(h), &d, whole);
        std::memcpy(&c.Depth, &d, 4);
        c.Flags |= RM_CLEAR_DEPTH;
    }
    if (stencilSrc != nullptr) {
        std::memcpy(&c.Stencil, stencilSrc->pSlices[0].WholeClearValue, 4);
        c.StencilWriteMask = 0xFF;
        c.Flags |= RM_CLEAR_STENCIL;
    }
    return rmClearDsView_krv(server, &c);
}

// Copies written sub-resource i of src (the form just left) into dst with a
// 3D blit; both are resolved first, the multisampled one with mode 1. The
// hierarchical-depth data of a copied depth is out of date afterwards.
void CopyWritten(TIV2Server_krv* server, RM_RESOURCE_KRV* src, RM_RESOURCE_KRV* dst, uint32_t i,
                 RM_RESOURCE_KRV* zl1)
{
    if (i >= src->SubResourceCount || i >= dst->SubResourceCount) return;
    const RM_SUBRESOURCEINFO_KRV& s = dst->pSubResources[i];
    RMARG_BLT_KRV b{};
    b.pSrcResource = src;
    b.pDstResource = dst;
    b.SrcSubResource = i;
    b.DstSubResource = i;
    b.SubResourceCount = 1;
    b.SrcBox = {0, 0, (int32_t)s.Width, (int32_t)s.Height, 0, 0};
    b.DstBox = b.SrcBox;
    b.SrcFormat = (int32_t)src->Hw_Surf_Format;
    b.DstFormat = dst->Hw_Surf_Format;
    for (RM_RESOURCE_KRV* x : {src, dst}) {
        const bool multi = Flag(x, RM_FLAG_MULTISAMPLED);
        if (multi) x->pSubResources[i].Status &= (uint16_t)~kResolveMode1Done;
        rmResolveSubresource_krv(server, x, i, multi ? 1 : 0, nullptr);
    }
    RMARG_BLT_KRV prepared{};
    if (rmiPrepare3DBlt_krv(server, &prepared, &b) >= 0) {
        if (rmi3DBlt_krv(server, &prepared, nullptr) < 0)
            MSAA_ERROR("sub-resource %u was not copied into the new form", i);
        rmiEndup3DBlt_krv(server, &prepared, &b);
    }
    if (zl1 != nullptr && i < zl1->SubResourceCount) zl1->pSubResources[i].Status |= kZl1OutOfDate;
}

// The contents of the form just left (K, and S' for the stencil) into the
// holder h's new form.
QVRESULT TransferContents(TIV2Server_krv* server, RM_RESOURCE_KRV* r, RM_RESOURCE_KRV* h,
                          const Roles& roles, RM_RESOURCE_KRV* k)
{
    if (h == nullptr || k == nullptr || !Flag(h, RM_FLAG_DIRTY)) return QV_OK;
    RM_RESOURCE_KRV* depthSrc = h == roles.Dh ? k : nullptr;
    RM_RESOURCE_KRV* stencilSrc = nullptr;
    if (h == roles.Dh && roles.Sh != nullptr && k->pDepthCompanions != nullptr)
        stencilSrc = k->pDepthCompanions->pSecond;
    else if (h == roles.Sh)
        stencilSrc = k;
    QVRESULT last = QV_OK;
    for (uint32_t i = 0; i < r->SubResourceCount; ++i) {
        const RM_SUBRESOURCEINFO_KRV* ds =
            depthSrc && i < depthSrc->SubResourceCount ? &depthSrc->pSubResources[i] : nullptr;
        const RM_SUBRESOURCEINFO_KRV* ss =
            stencilSrc && i < stencilSrc->SubResourceCount ? &stencilSrc->pSubResources[i] : nullptr;
        const uint32_t dState = ds ? ContentState(*ds) : 0u;
        const uint32_t sState = ss ? ContentState(*ss) : 0u;
        if (dState == 1 || sState == 1) {
            last = ClearAgain(server, r, h, i, dState == 1 ? ds : nullptr, sState == 1 ? ss : nullptr);
            if (last < 0) return last;
        }
        // Written contents are copied, the stencil as well as the depth.
        if (dState == 2) CopyWritten(server, k, roles.Dh, i, roles.Z);
        if (sState == 2) CopyWritten(server, stencilSrc, roles.Sh, i, nullptr);
    }
    return last;
}

// ---- Exchange of existing forms --------------------------------------------

// Exchanges the forms of R's holders and companions and sets the state; the
// holder whose contents follow (Dh, else Sh), none when R has neither. Its
// own inverse: exchanging again with the old state undoes it.
RM_RESOURCE_KRV* ExchangeForms(TIV2Server_krv* server, RM_RESOURCE_KRV* r, const Roles& o,
                               uint32_t state)
{
    RM_NONMSAA_KRV* n = r->pNonMsaa;
    RM_RESOURCE_KRV* k = n->pCopy;
    RM_DEPTHCOMPANION_KRV* kc = k->pDepthCompanions;
    if (o.Dh != nullptr) {
        Swap(server, nullptr, o.Dh, k);
        if (o.Z != nullptr && kc != nullptr && kc->pFirst != nullptr)
            Swap(server, nullptr, o.Z, kc->pFirst);
        n->MsaaState = state;
        if (o.Sh != nullptr && kc != nullptr && kc->pSecond != nullptr)
            Swap(server, nullptr, o.Sh, kc->pSecond);
        return o.Dh;
    }
    if (o.Sh != nullptr) {
        Swap(server, nullptr, o.Sh, k);
        n->MsaaState = state;
        return o.Sh;
    }
    return nullptr;
}

QVRESULT SwapForms(TIV2Server_krv* server, RM_RESOURCE_KRV* r, const Roles& o, uint32_t state)
{
    RM_RESOURCE_KRV* h = ExchangeForms(server, r, o, state);
    return h != nullptr ? TransferContents(server, r, h, o, r->pNonMsaa->pCopy) : QV_OK;
}

// ---- First change ----------------------------------------------------------

// Saves the layout of h (sub-resource and slice records, first allocation
// record) for an undo; the record is cleared for the new description.
void SaveLayout(Undo& u, RM_RESOURCE_KRV* h)
{
    Undo::Relaid l;
    l.Subs = h->pSubResources;
    l.Count = h->SubResourceCount;
    l.Record = &h->pAllocations[0];
    l.Old = *l.Record;
    for (uint32_t i = 0; i < l.Count; ++i) {
        l.SubCopy.push_back(l.Subs[i]);
        for (uint32_t j = 0; j < SlicesOf(l.Subs[i]); ++j) l.SliceCopy.push_back(l.Subs[i].pSlices[j]);
    }
    u.Layouts.push_back(std::move(l));
}

// Puts back the saved layouts and descriptions.
void RestoreLayouts(Undo& u)
{
    for (Undo::Relaid& l : u.Layouts) {
        *l.Record = l.Old;
        uint32_t at = 0;
        for (uint32_t i = 0; i < l.Count; ++i) {
            RM_SLICEINFO_KRV* slices = l.Subs[i].pSlices;
            l.Subs[i] = l.SubCopy[i];
            l.Subs[i].pSlices = slices;
            for (uint32_t j = 0; j < SlicesOf(l.Subs[i]); ++j) slices[j] = l.SliceCopy[at++];
        }
    }
    for (const Undo::Saved& s : u.Descriptions) std::memcpy(s.Resource, s.Description, RM_DESCRIPTION_BLOCK_SIZE);
}

// Undoes a failed first change; the block is freed, the result returned.
QVRESULT Fail(TIV2Server_krv* server, RM_RESOURCE_KRV* r, Undo& u, RM_NONMSAA_KRV* oldNonMsaa,
              uint32_t oldState, void* block, QVRESULT res)
{
    MSAA_ERROR("mode change failed (0x%08X); the resource keeps its form", (unsigned)res);
    for (MM_ALLOCATION_KRV* rec : u.NewRecords) mmFree_krv(server, rec);
    for (auto it = u.Swaps.rbegin(); it != u.Swaps.rend(); ++it)
        rmiSwapResourceData(server, it->first, it->second);
    for (RM_FLAGBUF_STATE_KRV* st : u.NewStates) rmiFreeFlagTables_krv(st);
    RestoreLayouts(u);
    if (oldNonMsaa != nullptr) oldNonMsaa->MsaaState = oldState;
    r->pNonMsaa = oldNonMsaa;
    osFreeMem(block);
    return res;
}

// Allocation, flag-buffer set-up and contents of a first change whose
// descriptions are made.
QVRESULT Complete(TIV2Server_krv* server, RM_RESOURCE_KRV* r, const Roles& o, Requests* q, Undo& u,
                  RM_RESOURCE_KRV* k)
{
    QVRESULT res = rmiAllocateDescriptions_krv(server, r, q->Desc, q->Record, q->Count);
    if (res < 0) return res;
    for (uint32_t i = 0; i < q->Count; ++i) u.NewRecords.push_back(q->Record[i]);
    for (RM_RESOURCE_KRV* h : {o.Dh, o.Sh}) {
        if (h == nullptr || h->pFlagBuffer == nullptr) continue;
        u.NewStates.push_back(h->pFlagBuffer);
        res = rmiSetFlagBufInfo_krv(server, h);
        if (res == QV_OK) res = rmiInitFlagBuf_krv(server, h);
        if (res != QV_OK) return res;
    }
    return TransferContents(server, r, o.Dh ? o.Dh : o.Sh, o, k);
}

QVRESULT AllocBlock(uint64_t size, void** block)
{
    *block = nullptr;
    if (size == 0 || osAllocMem(size, TAG_DQ70, block) != 0 || *block == nullptr) {
        MSAA_ERROR("no memory for the records of the other form (%llu bytes)", (unsigned long long)size);
        *block = nullptr;
        return QV_E_OUTOFMEMORY;
    }
    std::memset(*block, 0, size);
    return QV_OK;
}

struct WorkArea {
    Requests Q;
};

// Builds the multisampled form of a single-sampled resource.
QVRESULT FirstUpgrade(TIV2Server_krv* server, RM_RESOURCE_KRV* r, const Roles& o, HW_MSAA_MODE mode,
                      uint32_t quality, Requests* q)
{
    auto plan = [&](Carver& c, RM_NONMSAA_KRV** n, RM_RESOURCE_KRV** k, RM_RESOURCE_KRV** z2,
                    RM_RESOURCE_KRV** s2) {
        *n = c.Take<RM_NONMSAA_KRV>();
        *k = c.Resource(r, r->pSync);
        RM_DEPTHCOMPANION_KRV* kc = nullptr;
        if (o.Dh != nullptr || o.Sh != nullptr) kc = c.Take<RM_DEPTHCOMPANION_KRV>();
        if (*k) (*k)->pDepthCompanions = kc;
        RM_RESOURCE_KRV* first = o.Dh ? o.Dh : o.Sh;
        if (first != nullptr && first->pFlagBuffer != nullptr) {
            RM_FLAGBUF_STATE_KRV* st = c.FlagBuf(r->SubResourceCount);
            if (*k) (*k)->pFlagBuffer = st;
        }
        if (o.Dh != nullptr && o.Z != nullptr) {
            *z2 = c.Resource(o.Z, o.Z->pSync);
            if (kc) kc->pFirst = *z2;
        }
        if (o.Dh != nullptr && o.Sh != nullptr) {
            *s2 = c.Resource(o.Sh, o.Sh->pSync);
            RM_DEPTHCOMPANION_KRV* sc = c.Take<RM_DEPTHCOMPANION_KRV>();
            RM_FLAGBUF_STATE_KRV* st = o.Sh->pFlagBuffer ? c.FlagBuf(r->SubResourceCount) : nullptr;
            if (*s2) {
                (*s2)->pDepthCompanions = sc;
                (*s2)->pFlagBuffer = st;
            }
            if (kc) kc->pSecond = *s2;
        }
    };
    RM_NONMSAA_KRV* n = nullptr;
    RM_RESOURCE_KRV *k = nullptr, *z2 = nullptr, *s2 = nullptr;
    Carver counter(nullptr);
    plan(counter, &n, &k, &z2, &s2);
    void* block = nullptr;
    QVRESULT res = AllocBlock(counter.Size(), &block);
    if (res != QV_OK) return res;
    Carver carver(static_cast<uint8_t*>(block));
    plan(carver, &n, &k, &z2, &s2);

    RM_LAYOUT_ENV_KRV env;
    rmiFillLayoutEnv_krv(server, &env);
    Undo u;
    RM_NONMSAA_KRV* const oldNonMsaa = r->pNonMsaa;
    n->pCpuBuffer = block;
    n->pCopy = k;
    r->pNonMsaa = n;
    SaveDescription(u, o.Dh);
    SaveDescription(u, o.Z);
    SaveDescription(u, o.Sh);
    if (o.Dh != nullptr) {
        std::memcpy(k, o.Dh, RM_DESCRIPTION_BLOCK_SIZE);
        Swap(server, &u, o.Dh, k);
        SetForm(o.Dh, mode, quality);
        res = Describe(server, &env, q, o.Dh);
        if (res == QV_OK) res = DescribeFlagBuf(server, q, o.Dh);
        if (res == QV_OK && o.Z != nullptr) {
            Swap(server, &u, o.Z, z2);
            rmiDescribeZl1Companion_krv(o.Z, o.Dh);
            res = Describe(server, &env, q, o.Z);
        }
        n->MsaaState = kStateMulti;
    }
    if (res == QV_OK && o.Sh != nullptr) {
        RM_RESOURCE_KRV* copy = o.Dh ? s2 : k;
        std::memcpy(copy, o.Sh, RM_DESCRIPTION_BLOCK_SIZE);
        Swap(server, &u, o.Sh, copy);
        SetForm(o.Sh, mode, quality);
        res = Describe(server, &env, q, o.Sh);
        if (res == QV_OK) res = DescribeFlagBuf(server, q, o.Sh);
        n->MsaaState = kStateMulti;
    }
    if (res == QV_OK) res = Complete(server, r, o, q, u, k);
    if (res < 0) return Fail(server, r, u, oldNonMsaa, 0, block, res);
    return res;
}

// Keeps the form's memory when its size suits a flag buffer; otherwise the
// form is laid out and described anew (the old memory goes once the change
// has succeeded).
QVRESULT FitForFlagBuffer(TIV2Server_krv* server, const RM_LAYOUT_ENV_KRV* env, Requests* q, Undo& u,
                          RM_RESOURCE_KRV* h, std::vector<MM_ALLOCATION_KRV>* retired)
{
    if (h->pFlagBuffer == nullptr) return QV_OK;
    MM_ALLOCATION_KRV* rec = &h->pAllocations[0];
    if (rec->Size % kFlagBufUnit == 0) {
        h->pFlagBuffer->CoveredSize = (uint32_t)rec->Size;
        return DescribeFlagBuf(server, q, h);
    }
    SaveLayout(u, h);
    retired->push_back(*rec);
    rec->hAllocation = 0;
    QVRESULT res = Describe(server, env, q, h);
    if (res == QV_OK) res = DescribeFlagBuf(server, q, h);
    return res;
}

// Builds the single-sampled companions' records of a multisampled resource
// and moves it to its single-sampled form.
QVRESULT FirstDegrade(TIV2Server_krv* server, RM_RESOURCE_KRV* r, const Roles& o, Requests* q)
{
    RM_NONMSAA_KRV* n = r->pNonMsaa;
    RM_RESOURCE_KRV* k = n->pCopy;
    auto plan = [&](Carver& c, RM_DEPTHCOMPANION_KRV** kc, RM_RESOURCE_KRV** z2, RM_RESOURCE_KRV** s2,
                    RM_FLAGBUF_STATE_KRV** kfb) {
        *kc = k->pDepthCompanions;
        if (*kc == nullptr) *kc = c.Take<RM_DEPTHCOMPANION_KRV>();
        RM_RESOURCE_KRV* first = o.Dh ? o.Dh : o.Sh;
        if (first != nullptr && first->pFlagBuffer != nullptr && k->pFlagBuffer == nullptr)
            *kfb = c.FlagBuf(r->SubResourceCount);
        if (o.Dh != nullptr && o.Z != nullptr) *z2 = c.Resource(o.Z, o.Z->pSync);
        if (o.Dh != nullptr && o.Sh != nullptr) {
            *s2 = c.Resource(o.Sh, o.Sh->pSync);
            RM_DEPTHCOMPANION_KRV* sc = c.Take<RM_DEPTHCOMPANION_KRV>();
            RM_FLAGBUF_STATE_KRV* st = o.Sh->pFlagBuffer ? c.FlagBuf(r->SubResourceCount) : nullptr;
            if (*s2) {
                (*s2)->pDepthCompanions = sc;
                (*s2)->pFlagBuffer = st;
            }
        }
    };
    RM_DEPTHCOMPANION_KRV* kc = nullptr;
    RM_RESOURCE_KRV *z2 = nullptr, *s2 = nullptr;
    RM_FLAGBUF_STATE_KRV* kfb = nullptr;
    Carver counter(nullptr);
    plan(counter, &kc, &z2, &s2, &kfb);
    void* block = nullptr;
    QVRESULT res = AllocBlock(counter.Size() ? counter.Size() : 8u, &block);
    if (res != QV_OK) return res;
    Carver carver(static_cast<uint8_t*>(block));
    kc = nullptr;
    z2 = s2 = nullptr;
    kfb = nullptr;
    plan(carver, &kc, &z2, &s2, &kfb);

    RM_LAYOUT_ENV_KRV env;
    rmiFillLayoutEnv_krv(server, &env);
    Undo u;
    RM_DEPTHCOMPANION_KRV* const oldKc = k->pDepthCompanions;
    RM_FLAGBUF_STATE_KRV* const oldKfb = k->pFlagBuffer;
    std::vector<MM_ALLOCATION_KRV> retired;
    n->pCpuBuffer = block;
    k->pDepthCompanions = kc;
    if (kfb != nullptr) k->pFlagBuffer = kfb;
    if (z2 != nullptr) kc->pFirst = z2;
    if (s2 != nullptr) kc->pSecond = s2;
    SaveDescription(u, o.Dh);
    SaveDescription(u, o.Z);
    SaveDescription(u, o.Sh);
    SaveDescription(u, k);
    RM_RESOURCE_KRV* first = o.Dh ? o.Dh : o.Sh;
    if (first != nullptr) {
        // K already holds the single-sampled form with its memory.
        Swap(server, &u, first, k);
        res = FitForFlagBuffer(server, &env, q, u, first, &retired);
        if (res == QV_OK && o.Dh != nullptr && o.Z != nullptr) {
            Swap(server, &u, o.Z, z2);
            rmiDescribeZl1Companion_krv(o.Z, o.Dh);
            res = Describe(server, &env, q, o.Z);
        }
        n->MsaaState = kStateSingle;
    }
    if (res == QV_OK && o.Dh != nullptr && o.Sh != nullptr) {
        std::memcpy(s2, o.Sh, RM_DESCRIPTION_BLOCK_SIZE);
        Swap(server, &u, o.Sh, s2);
        SetForm(o.Sh, 0, 0);
        res = Describe(server, &env, q, o.Sh);
        if (res == QV_OK) res = DescribeFlagBuf(server, q, o.Sh);
        n->MsaaState = kStateSingle;
    }
    if (res == QV_OK) res = Complete(server, r, o, q, u, k);
    if (res < 0) {
        k->pDepthCompanions = oldKc;
        res = Fail(server, r, u, n, 0, block, res);
        k->pFlagBuffer = oldKfb;
        r->pNonMsaa->pCpuBuffer = nullptr;
        return res;
    }
    for (MM_ALLOCATION_KRV& old : retired) mmFree_krv(server, &old);
    return res;
}

// ---- Another mode for the kept multisampled form ---------------------------

// A flag-buffer state as it was before its form was laid out again.
struct SavedFlagBuf {
    RM_FLAGBUF_STATE_KRV* State;
    RM_FLAGBUF_STATE_KRV OldState;
    RM_FLAGBUF_KRV OldBuf;
    std::vector<RM_FLAGRANGE_KRV> OldRanges;
};

// Lays the multisampled form now in R's holders (and the hierarchical-depth
// companion) out again for mode and quality, with new memory and flag
// tables. The old memory and tables are released once the new ones are in
// place; a failure puts everything back and releases what was made.
QVRESULT Remode(TIV2Server_krv* server, RM_RESOURCE_KRV* r, const Roles& o, HW_MSAA_MODE mode,
                uint32_t quality, Requests* q)
{
    RM_LAYOUT_ENV_KRV env;
    rmiFillLayoutEnv_krv(server, &env);
    Undo u;
    std::vector<MM_ALLOCATION_KRV> retired;
    std::vector<SavedFlagBuf> flagBufs;
    // The whole records: the layout also sets fields after the description.
    std::vector<std::pair<RM_RESOURCE_KRV*, RM_RESOURCE_KRV>> records;
    RM_RESOURCE_KRV* const z = o.Dh != nullptr ? o.Z : nullptr;
    for (RM_RESOURCE_KRV* h : {o.Dh, z, o.Sh}) {
        if (h == nullptr) continue;
        records.emplace_back(h, *h);
        SaveLayout(u, h);
        retired.push_back(h->pAllocations[0]);
        h->pAllocations[0].hAllocation = 0;
    }
    for (RM_RESOURCE_KRV* h : {o.Dh, o.Sh}) {
        if (h == nullptr || h->pFlagBuffer == nullptr) continue;
        RM_FLAGBUF_STATE_KRV* st = h->pFlagBuffer;
        SavedFlagBuf f{st, *st, *st->pFlagBuf, {}};
        f.OldRanges.assign(st->pFlagBuf->pRanges, st->pFlagBuf->pRanges + h->SubResourceCount);
        flagBufs.push_back(std::move(f));
        retired.push_back(st->pFlagBuf->Allocation);
        st->pFlagBuf->Allocation.hAllocation = 0;
        st->pRangeTable = nullptr;   // the old tables go once the new ones are made
        st->pRangeIndex = nullptr;
    }
    QVRESULT res = QV_OK;
    if (o.Dh != nullptr) {
        SetForm(o.Dh, mode, quality);
        res = Describe(server, &env, q, o.Dh);
        if (res == QV_OK) res = DescribeFlagBuf(server, q, o.Dh);
        if (res == QV_OK && z != nullptr) {
            rmiDescribeZl1Companion_krv(z, o.Dh);
            res = Describe(server, &env, q, z);
        }
    }
    if (res == QV_OK && o.Sh != nullptr) {
        SetForm(o.Sh, mode, quality);
        res = Describe(server, &env, q, o.Sh);
        if (res == QV_OK) res = DescribeFlagBuf(server, q, o.Sh);
    }
    bool allocated = false;
    if (res == QV_OK) {
        res = rmiAllocateDescriptions_krv(server, r, q->Desc, q->Record, q->Count);
        allocated = res >= 0;
    }
    for (RM_RESOURCE_KRV* h : {o.Dh, o.Sh}) {
        if (res < 0 || h == nullptr || h->pFlagBuffer == nullptr) continue;
        res = rmiSetFlagBufInfo_krv(server, h);
        if (res == QV_OK) res = rmiInitFlagBuf_krv(server, h);
    }
    if (res < 0) {
        MSAA_ERROR("laying out mode %u failed (0x%08X); the resource keeps its form", (unsigned)mode,
                   (unsigned)res);
        if (allocated)
            for (uint32_t i = 0; i < q->Count; ++i) mmFree_krv(server, q->Record[i]);
        for (SavedFlagBuf& f : flagBufs) {
            rmiFreeFlagTables_krv(f.State);
            *f.State = f.OldState;
            *f.State->pFlagBuf = f.OldBuf;
            std::copy(f.OldRanges.begin(), f.OldRanges.end(), f.State->pFlagBuf->pRanges);
        }
        RestoreLayouts(u);
        for (const auto& rec : records) *rec.first = rec.second;
        return res;
    }
    for (MM_ALLOCATION_KRV& old : retired) mmFree_krv(server, &old);
    for (SavedFlagBuf& f : flagBufs) rmiFreeFlagTables_krv(&f.OldState);
    return QV_OK;
}

// Upgrade of a resource whose kept multisampled form is of another mode or
// quality: the forms are exchanged, the multisampled one is laid out again
// for the requested mode and the contents follow. A failure exchanges the
// forms back.
QVRESULT UpgradeToAnotherMode(TIV2Server_krv* server, RM_RESOURCE_KRV* r, const Roles& o,
                              HW_MSAA_MODE mode, uint32_t quality, Requests* q)
{
    const uint32_t oldState = r->pNonMsaa->MsaaState;
    RM_RESOURCE_KRV* h = ExchangeForms(server, r, o, kStateMulti);
    if (h == nullptr) return QV_OK;
    const QVRESULT res = Remode(server, r, o, mode, quality, q);
    if (res < 0) {
        ExchangeForms(server, r, o, oldState);
        return res;
    }
    return TransferContents(server, r, h, o, r->pNonMsaa->pCopy);
}

// ---- Entry -------------------------------------------------------------------

enum class Change { FirstUpgrade, FirstDegrade, AnotherMode };

QVRESULT WithWorkArea(TIV2Server_krv* server, RM_RESOURCE_KRV* r, const Roles& o, Change c,
                      HW_MSAA_MODE mode, uint32_t quality)
{
    void* p = nullptr;
    if (osAllocMem(sizeof(WorkArea), TAG_DQ70, &p) != 0 || p == nullptr) {
        MSAA_ERROR("no memory for the work area");
        return QV_E_OUTOFMEMORY;
    }
    WorkArea* w = static_cast<WorkArea*>(p);
    std::memset(w, 0, sizeof *w);
    QVRESULT res = QV_OK;
    switch (c) {
    case Change::FirstUpgrade: res = FirstUpgrade(server, r, o, mode, quality, &w->Q); break;
    case Change::FirstDegrade: res = FirstDegrade(server, r, o, &w->Q); break;
    case Change::AnotherMode: res = UpgradeToAnotherMode(server, r, o, mode, quality, &w->Q); break;
    }
    osFreeMem(w);
    return res;
}

QVRESULT ChangeForm(TIV2Server_krv* server, RM_RESOURCE_KRV* r, bool upgrade, HW_MSAA_MODE mode,
                    uint32_t quality);

// A multisampled resource asked for another mode: down to its single-sampled
// form (the contents resolved into it), then up in the new mode. When the
// second step fails the resource goes back to the form it had.
QVRESULT ChangeMode(TIV2Server_krv* server, RM_RESOURCE_KRV* r, HW_MSAA_MODE mode, uint32_t quality)
{
    const HW_MSAA_MODE oldMode = r->MsaaMode;
    const uint32_t oldQuality = r->SampleQuality;
    QVRESULT res = ChangeForm(server, r, false, 0, 0);
    if (res < 0) return res;
    res = ChangeForm(server, r, true, mode, quality);
    if (res < 0 && !Flag(r, RM_FLAG_MULTISAMPLED)) ChangeForm(server, r, true, oldMode, oldQuality);
    return res;
}

// Common entry of both directions.
QVRESULT ChangeForm(TIV2Server_krv* server, RM_RESOURCE_KRV* r, bool upgrade, HW_MSAA_MODE mode,
                    uint32_t quality)
{
    if (server == nullptr || r == nullptr || r->pSubResources == nullptr) {
        MSAA_ERROR("no server or resource");
        return QV_E_INVALIDARG;
    }
    if (upgrade && rmiMsaaSampleCount_krv(mode) == 0) {
        MSAA_ERROR("mode %u is not a multisample mode", (unsigned)mode);
        return QV_E_INVALIDARG;
    }
    if (Flag(r, RM_FLAG_MULTISAMPLED) == upgrade) {
        if (!upgrade || (r->MsaaMode == mode && r->SampleQuality == quality)) return QV_OK;
        return ChangeMode(server, r, mode, quality);
    }
    const Roles o = RolesOf(r);
    RM_NONMSAA_KRV* n = r->pNonMsaa;
    if (n != nullptr && n->MsaaState != 0) {
        // The kept multisampled form sits in the copy; it is reused as it is
        // only when it has the requested mode.
        const RM_RESOURCE_KRV* kept = n->pCopy;
        if (upgrade && (kept->MsaaMode != mode || kept->SampleQuality != quality))
            return WithWorkArea(server, r, o, Change::AnotherMode, mode, quality);
        return SwapForms(server, r, o, upgrade ? kStateMulti : kStateSingle);
    }
    if (!upgrade && (n == nullptr || n->pCopy == nullptr)) {
        MSAA_ERROR("a multisampled resource without its single-sampled copy");
        return QV_E_INVALIDARG;
    }
    if (upgrade && n != nullptr) {
        MSAA_ERROR("resource already has a multisampled form record");
        return QV_E_INVALIDARG;
    }
    if (o.Dh == nullptr && o.Sh == nullptr) return QV_OK;
    return WithWorkArea(server, r, o, upgrade ? Change::FirstUpgrade : Change::FirstDegrade, mode, quality);
}

}  // namespace

extern "C" {

QVRESULT rmiUpgradeDsToMsaaResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r, HW_MSAA_MODE mode,
                                        uint32_t quality)
{
    return ChangeForm(server, r, true, mode, quality);
}

QVRESULT rmiDegradeDsToNonMsaaResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r)
{
    return ChangeForm(server, r, false, 0, 0);
}

}  // extern "C"
