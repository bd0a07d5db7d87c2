// The resolve decision, dirty status, flag-buffer sharing and the
// synchronisation of a shadow with its master.
#include "rm_resolve.h"

#include <cstring>

#include "hwm_cmodel.h"
#include "os_mem.h"
#include "rm_blt.h"
#include "rm_create.h"
#include "rm_csblt.h"
#include "rm_rtprog.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

// Works out what a sub-resource needs before it can be read as plain data, and copies a shadow to
// or from its master. The resolve path turns status bits into request flags and hands them to the
// colour or depth-stencil writer. The sync path flushes both sides, resolves the one side that
// alone has a flag buffer, copies, and flushes the destination again. Sharing keeps one row per
// claim in a flag buffer's range tables, marked with the server's id, and unsharing finds the row
// again by that id.
#define RSV_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

#define RSV_TAG_DQ78 OS_TAG('D', 'Q', '7', '8')

bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
bool SysMem(const RM_RESOURCE_KRV* r) { return r->Pool == RM_POOL_SYSTEM; }
uint32_t Kind(const RM_RESOURCE_KRV* r) { return rmFlagField(r->Flags, RM_FLAG_KIND_SHIFT, 2); }
uint32_t DepthCode(const RM_RESOURCE_KRV* r)
{
    return rmFlagField(r->Flags, RM_FLAG_DEPTH_CODE_SHIFT, 4);
}

// The stencil part of a resource with a stencil depth code, or null.
RM_RESOURCE_KRV* StencilPart(RM_RESOURCE_KRV* r)
{
    // Bit 0 of the depth code tells that stencil is present. Without companions the answer is null
    // even for a stencil resource, and a depth resource may still yield null when its second
    // companion is missing, so callers must test the result.
    if (r->pDepthCompanions == nullptr || !(DepthCode(r) & 1u)) return nullptr;
    if (Flag(r, RM_FLAG_STENCIL)) return r;
    if (Flag(r, RM_FLAG_DEPTH)) return r->pDepthCompanions->pSecond;
    return nullptr;
}

// The holders of a resource's flag-buffer ranges.
int Holders(RM_RESOURCE_KRV* r, RM_RESOURCE_KRV* out[2])
{
    // The resource itself is listed first whether or not it has a flag buffer, so callers test
    // pFlagBuffer for each holder. The result is 1 or 2, which the two-element array must hold.
    int n = 0;
    out[n++] = r;
    if (Flag(r, RM_FLAG_DEPTH) && r->pDepthCompanions && r->pDepthCompanions->pSecond)
        out[n++] = r->pDepthCompanions->pSecond;
    return n;
}

// Claims a row for this server: the first free one, or a new one at the end. It does not look for
// a row the server already has, so each successful share needs its own unshare.
QVRESULT ShareOne(TIV2Server_krv* server, RM_RESOURCE_KRV* r)
{
    RM_FLAGBUF_STATE_KRV* st = r->pFlagBuffer;
    if (st == nullptr) return QV_OK;
    // An EntryCount of 0 counts as one entry. Unsharing uses the same rule, and both must agree
    // because the row offset is row * entries.
    const uint32_t entries = st->EntryCount ? st->EntryCount : 1u;
    uint32_t row = st->RangeUserCount;
    for (uint32_t i = 0; i < st->RangeUserCount; ++i)
        if (st->pRangeIndex && rmIsRangeIndexFree(st->pRangeIndex[i])) {
            row = i;
            break;
        }
    // No free row was found, so both tables grow by one row. With 2 users and 4 entries the new
    // range table has 3 * 4 = 12 words, and the new row 2 starts at word 8. Both allocations come
    // before any change to the state, so a failure leaves the old tables in use.
    if (row == st->RangeUserCount) {
        const uint64_t users = (uint64_t)st->RangeUserCount + 1;
        void* table = nullptr;
        void* index = nullptr;
        if (osAllocMem(users * entries * sizeof(uint32_t), RSV_TAG_DQ78, &table) != 0) {
            RSV_ERROR("no memory for a grown range table");
            return QV_E_INVALIDARG;
        }
        if (osAllocMem(users * sizeof(uint32_t), RSV_TAG_DQ78, &index) != 0) {
            osFreeMem(table);
            RSV_ERROR("no memory for a grown range-index table");
            return QV_E_INVALIDARG;
        }
        uint32_t* t = static_cast<uint32_t*>(table);
        uint32_t* x = static_cast<uint32_t*>(index);
        // Old rows keep their place, as the row length stays the same and only the number of rows
        // grows.
        if (st->pRangeTable)
            std::memcpy(t, st->pRangeTable, (size_t)st->RangeUserCount * entries * sizeof(uint32_t));
        if (st->pRangeIndex) std::memcpy(x, st->pRangeIndex, (size_t)st->RangeUserCount * sizeof(uint32_t));
        if (st->pRangeTable) osFreeMem(st->pRangeTable);
        if (st->pRangeIndex) osFreeMem(st->pRangeIndex);
        st->pRangeTable = t;
        st->pRangeIndex = x;
        row = st->RangeUserCount;
        st->RangeUserCount = (uint32_t)users;
    }
    // A reused row may still be read as the previous owner's, so its entries are reset before the
    // server's id is written.
    for (uint32_t e = 0; e < entries; ++e) st->pRangeTable[(uint64_t)row * entries + e] = RM_RANGE_TABLE_NONE;
    st->pRangeIndex[row] = server->ServerId;
    return QV_OK;
}

// Resources in system memory are skipped here, so callers can pass either kind.
void Flush(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t mode)
{
    if (!SysMem(r)) rmFlushInvalidateResource_krv(server, r, mode, nullptr);
}

// The 3D, copy-engine and CPU copies of the shadow sync.
QVRESULT Copy(TIV2Server_krv* server, RMARG_BLT_KRV* w)
{
    // Tries the copy engine first, then the 3D path, and falls back to a CPU copy that suits the
    // dimension and tiling.
    RM_RESOURCE_KRV* A = w->pSrcResource;
    RM_RESOURCE_KRV* B = w->pDstResource;
    // A source in system memory goes to the copy engine only with 16-bit or 32-bit elements; one
    // in another pool has no such limit here.
    const bool aHostOk = !SysMem(A) || A->BitsPerElement == 16 || A->BitsPerElement == 32;
    if (rmiCanUseCeBlt_krv(server, w) && !SysMem(B) && aHostOk) {
        RMARG_BLT_KRV prepared{};
        rmiPrepareCeBlt_krv(server, &prepared, w);
        const QVRESULT res = rmiCeBlt_krv(server, &prepared);
        // The closing step runs even when the copy failed, to pair with the preparation. The
        // copy's own error takes precedence over the closing one.
        const QVRESULT end = rmiEndupCeBlt_krv(server, &prepared, w, 1);
        return res < 0 ? res : (end < 0 ? end : res);
    }
    if (pfnCModelFlushEngine == nullptr && !server->RegOptions.VOGDW_UseCPUBlt &&
        Flag(A, RM_FLAG_TILED) && Flag(B, RM_FLAG_TILED) && !SysMem(A) && !SysMem(B)) {
        QVRESULT res = QV_OK;
        // One prepared blit per slice, since each request names a single source and target slice.
        // A source box from 2 to 5 with a target front of 0 copies slices 2, 3 and 4 to 0, 1 and
        // 2. An empty range returns QV_OK.
        for (int32_t z = w->SrcBox.front; z < w->SrcBox.back; ++z) {
            RMARG_BLT_KRV prepared{};
            rmiPrepare3DBlt_krv(server, &prepared, w);
            prepared.SrcSlice = (uint32_t)z;
            prepared.DstSlice = (uint32_t)(w->DstBox.front + (z - w->SrcBox.front));
            res = rmi3DBlt_krv(server, &prepared, nullptr);
            const QVRESULT end = rmiEndup3DBlt_krv(server, &prepared, w);
            if (res >= 0 && end < 0) res = end;
            if (res < 0) return res;
        }
        return res;
    }
    if (A->Dimension == RM_DIMENSION_VOLUME || B->Dimension == RM_DIMENSION_VOLUME) {
        if (Flag(A, RM_FLAG_3D_TILED) || Flag(B, RM_FLAG_3D_TILED)) return rm3DTilingCpuBlt_krv(server, w);
        return rmiVolCpuBlt_krv(server, w);
    }
    return rmiCpuBlt_krv(server, w);
}

}  // namespace

extern "C" {

// Collects the pending work of one sub-resource as flags and passes it to a writer, or returns
// QV_OK when there is none. A null stream is passed on, and the writer then reserves its own
// command space.
QVRESULT rmResolveSubresource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub,
                                  int mode, uint32_t** stream)
{
    if (!server || !r || !r->pSubResources || sub >= r->SubResourceCount) {
        RSV_ERROR("bad resolve request");
        return QV_E_INVALIDARG;
    }
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[sub];
    const RM_SLICEINFO_KRV& s0 = s.pSlices[0];
    // The two mode bits lie outside RM_RESOLVE_WORK_MASK and so cause no work by themselves. A
    // non-multisampled colour resource in mode 1 with slice status 3 gives 0x4 + 0x40 + 0x8 =
    // 0x4C; masked with 0x1F9 that leaves 0x48, so it is resolved.
    uint32_t flags = (mode == 0 ? RM_RESOLVE_MODE0 : 0u) | ((mode & 1) ? RM_RESOLVE_ODD_MODE : 0u);
    RM_RESOURCE_KRV* stencil = nullptr;
    if (r->Dimension == RM_DIMENSION_VOLUME) {
        if (Kind(r) == RM_KIND_COLOR) {
            // A volume keeps these bits in the sub-resource status, whereas the branch below reads
            // them from the first slice.
            if (s.Status & 1u) flags |= RM_RESOLVE_RT_FASTCLEAR;
            if (s.Status & 2u) flags |= RM_RESOLVE_RT_COMPRESSED;
        }
    } else if (!Flag(r, RM_FLAG_MULTISAMPLED)) {
        if (Kind(r) == RM_KIND_COLOR) {
            if (s0.Status & 2u) flags |= RM_RESOLVE_RT_COMPRESSED;
            if (s0.Status & 1u) flags |= RM_RESOLVE_RT_FASTCLEAR;
        } else if (Kind(r) == RM_KIND_DEPTH) {
            if (s0.Status & 2u) flags |= RM_RESOLVE_Z_COMPRESSED;
            if (s0.Status & 1u) flags |= RM_RESOLVE_Z_FASTCLEAR;
        }
        stencil = StencilPart(r);
        // The stencil part is a resource of its own and may have fewer sub-resources, hence the
        // range check before indexing it.
        if (stencil && sub < stencil->SubResourceCount) {
            const RM_SLICEINFO_KRV& t = stencil->pSubResources[sub].pSlices[0];
            if (t.Status & 2u) flags |= RM_RESOLVE_S_COMPRESSED;
            if (t.Status & 1u) flags |= RM_RESOLVE_S_FASTCLEAR;
        }
    } else {
        // Mode 0 and the other modes have separate done bits, so a resolve for one does not count
        // for the other.
        const uint16_t done = mode == 0 ? 0x10u : 0x20u;
        if (!(s.Status & done)) flags |= RM_RESOLVE_MSAA;
        stencil = StencilPart(r);
    }
    if (!(flags & RM_RESOLVE_WORK_MASK)) return QV_OK;
    RMARG_RESOLVE_KRV req{flags, r, sub};
    switch (Kind(r)) {
    case RM_KIND_COLOR: return rmiResolveRtSubresource_krv(server, &req, stream);
    case RM_KIND_DEPTH: return rmiResolveDsSubresource_krv(server, &req, stream);
    // A resource that is neither colour nor depth still goes to the depth-stencil writer if a
    // stencil part was found.
    default: return stencil ? rmiResolveDsSubresource_krv(server, &req, stream) : QV_OK;
    }
}

// Every sub-resource, array slice by array slice and mip by mip, with mode 1.
QVRESULT rmSendSrResolveCmd_krv(TIV2Server_krv* server, RMARG_RESOLVE_KRV* request,
                                uint32_t** stream)
{
    if (!server || !request || !request->pResource) {
        RSV_ERROR("bad resolve request");
        return QV_E_INVALIDARG;
    }
    // Only the resource is taken from the request. Its flags and sub-resource are not read, as the
    // flags are worked out anew for each sub-resource.
    RM_RESOURCE_KRV* r = request->pResource;
    // Sub-resources are numbered slice * mips + mip: in order, that is slice
    // by slice and mip by mip within each.
    for (uint32_t s = 0; s < r->SubResourceCount; ++s)
        rmResolveSubresource_krv(server, r, s, 1, stream);
    return QV_OK;
}

// A non-zero status sets flag bit 109; a volume marks exactly one
// sub-resource, other resources `count` array slices of the mip.
QVRESULT rmUpdateSubresourceDirtyStatus_krv(TIV2Server_krv* /*server*/, RM_RESOURCE_KRV* resource,
                                            uint32_t subResource, uint32_t count, uint32_t status)
{
    if (!resource || !resource->pSubResources) {
        RSV_ERROR("no resource");
        return QV_E_INVALIDARG;
    }
    // Status 0 clears the sub-resource's bits below but leaves this flag, which covers the whole
    // resource and may still hold for other sub-resources.
    if (status != 0) rmFlagSet(resource->Flags, RM_FLAG_DIRTY);
    const uint32_t mips = resource->MipLevels ? resource->MipLevels : 1u;
    const uint32_t n = resource->Dimension == RM_DIMENSION_VOLUME ? 1u : count;
    for (uint32_t i = 0; i < n; ++i) {
        // The same mip of the next array slice lies one full mip chain further on: with 4 mips,
        // start 1 and count 3, sub-resources 1, 5 and 9 are marked. The 64-bit sum keeps large
        // arguments from wrapping past the range check.
        const uint64_t s = (uint64_t)subResource + (uint64_t)i * mips;
        if (s >= resource->SubResourceCount) {
            RSV_ERROR("sub-resource %llu beyond %u", (unsigned long long)s,
                      resource->SubResourceCount);
            return QV_E_INVALIDARG;
        }
        uint16_t& st = resource->pSubResources[s].Status;
        // Bits 13 and 14 hold the dirty status and are replaced, not merged: status 2 leaves
        // 0x4000 there whatever was set before. The other bits stay.
        st = (uint16_t)((st & ~(3u << 13)) | ((status & 3u) << 13));
        // Written again: the VPP must resolve it before its next use.
        if (status != 0 && s < 32) resource->VppResolvedMask &= ~(1u << s);
    }
    return QV_OK;
}

// Claims a row in the flag buffer of the resource and, for depth, of its second companion. A
// holder without a flag buffer counts as success.
QVRESULT rmShareResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r)
{
    if (server == nullptr || r == nullptr) return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* holders[2];
    const int n = Holders(r, holders);
    for (int i = 0; i < n; ++i) {
        const QVRESULT res = ShareOne(server, holders[i]);
        if (res < 0) return res;
    }
    return QV_OK;
}

// Gives back at most one row per holder, the first that carries this server's id. The tables do
// not shrink; a freed row waits for a later share.
QVRESULT rmUnshareResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r)
{
    if (server == nullptr || r == nullptr) return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* holders[2];
    const int n = Holders(r, holders);
    for (int i = 0; i < n; ++i) {
        RM_FLAGBUF_STATE_KRV* st = holders[i]->pFlagBuffer;
        if (st == nullptr || st->RangeUserCount == 0 || st->pRangeIndex == nullptr) continue;
        const uint32_t entries = st->EntryCount ? st->EntryCount : 1u;
        for (uint32_t row = 0; row < st->RangeUserCount; ++row) {
            if (st->pRangeIndex[row] != server->ServerId) continue;
            // Called while the row still has its entries and owner id; both are wiped only
            // afterwards.
            rmFreeMxuRange_krv(server, holders[i], nullptr);
            for (uint32_t e = 0; e < entries; ++e)
                st->pRangeTable[(uint64_t)row * entries + e] = RM_RANGE_TABLE_NONE;
            st->pRangeIndex[row] = RM_RANGE_INDEX_FREE;
            break;
        }
    }
    return QV_OK;
}

QVRESULT rmiSyncShadowWithMasterResource_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args)
{
    if (server == nullptr || args == nullptr || args->pSrcResource == nullptr ||
        args->pDstResource == nullptr) {
        RSV_ERROR("bad shadow sync request");
        return QV_E_INVALIDARG;
    }
    // Works on a copy, so the flag set next does not show in the caller's request.
    RMARG_BLT_KRV w = *args;
    rmBltSetFlag(&w, RM_BLT_NO_SHADOWS, true);
    RM_RESOURCE_KRV* A = w.pSrcResource;
    RM_RESOURCE_KRV* B = w.pDstResource;
    if (w.SrcSubResource >= A->SubResourceCount || w.DstSubResource >= B->SubResourceCount) {
        RSV_ERROR("sub-resource outside the resources");
        return QV_E_INVALIDARG;
    }
    Flush(server, A, RM_FLUSH_FOR_READ);
    Flush(server, B, RM_FLUSH_FOR_WRITE);
    // The first companion of the destination gets bit 12 in the status of the sub-resource about
    // to be written, if it has one with that index.
    if (B->pDepthCompanions && B->pDepthCompanions->pFirst &&
        w.DstSubResource < B->pDepthCompanions->pFirst->SubResourceCount)
        B->pDepthCompanions->pFirst->pSubResources[w.DstSubResource].Status |= 0x1000u;
    // When just one side has a flag buffer, the other cannot take over what is kept there, so that
    // side is resolved first. 0x5 is RM_RESOLVE_MSAA with RM_RESOLVE_ODD_MODE; depth-stencil makes
    // it 0x35 and colour 0xD. The null stream makes the writer use its own command space.
    if ((A->pFlagBuffer != nullptr) != (B->pFlagBuffer != nullptr)) {
        RM_RESOURCE_KRV* c = A->pFlagBuffer ? A : B;
        RMARG_RESOLVE_KRV rr{0x5u, c, A->pFlagBuffer ? w.SrcSubResource : w.DstSubResource};
        if (c->pDepthCompanions) {
            rr.Flags |= 0x30u;
            rmiResolveDsSubresource_krv(server, &rr, nullptr);
        } else {
            rr.Flags |= 0x8u;
            rmiResolveRtSubresource_krv(server, &rr, nullptr);
        }
    }
    QVRESULT res;
    if (A->Dimension == RM_DIMENSION_BUFFER) {
        // Boxes of a buffer are bytes.
        RMARG_BUFFERBLT_KRV b{};
        b.pSrcResource = A;
        b.pDstResource = B;
        b.SrcSubResource = w.SrcSubResource;
        b.DstSubResource = w.DstSubResource;
        // The factor 8 turns box bytes into bits: a source box from 16 to 48 gives offset 128 and
        // size 256.
        b.SrcOffset = (uint32_t)w.SrcBox.left * 8u;
        b.DstOffset = (uint32_t)w.DstBox.left * 8u;
        b.Size = (uint32_t)(w.SrcBox.right - w.SrcBox.left) * 8u;
        const bool aHostOk = !SysMem(A) || A->BitsPerElement == 16 || A->BitsPerElement == 32;
        if (rmiCanUseCsBufBlt_krv(server, &b)) {
            // A system-memory structured buffer into a tiled structured one:
            // the buffer form, reading the source through its tiled shadow.
            RMARG_BLT_KRV cs = w;
            rmBltSetFlag(&cs, RM_BLT_CS_BUFFER, true);
            RMARG_BLT_KRV prepared{};
            res = rmiPrepareCsBufBlt_krv(server, &prepared, &cs);
            if (res >= 0) res = rmiCsBlt_krv(server, &prepared, nullptr);
            // Runs also when the preparation or the blit failed, and leaves their result in place.
            rmiEndupCsBufBlt_krv(server, &prepared, &cs);
        } else if (rmiCanUseCeBufBlt_krv(server, &b) && aHostOk &&
                   !(server->ClientType == 0x40000u && SysMem(B))) {
            // Reached with a source that the engine can take. Client type 0x40000 with a
            // destination in system memory goes to the CPU copy instead.
            RMARG_BUFFERBLT_KRV prepared{};
            rmiPrepareCeBufBlt_krv(server, &prepared, &b);
            res = rmiCeBufBlt_krv(server, &prepared);
            const QVRESULT end = rmiEndupCeBufBlt_krv(server, &prepared, &b, 1);
            if (res >= 0 && end < 0) res = end;
        } else {
            res = rmiBufferCpuBlt_krv(server, &b);
        }
        Flush(server, B, RM_FLUSH_FOR_WRITE);
        return res;
    }
    res = Copy(server, &w);
    if (res >= 0 && ((A->pDepthCompanions && A->pDepthCompanions->pSecond) ||
                     (B->pDepthCompanions && B->pDepthCompanions->pSecond))) {
        // The second companion is a separate resource that the copy above did not name, so it gets
        // its own CPU copy with the same boxes. A side without one takes part with its main
        // resource.
        RMARG_BLT_KRV st = w;
        if (A->pDepthCompanions && A->pDepthCompanions->pSecond) st.pSrcResource = A->pDepthCompanions->pSecond;
        if (B->pDepthCompanions && B->pDepthCompanions->pSecond) st.pDstResource = B->pDepthCompanions->pSecond;
        res = rmiCpuBlt_krv(server, &st);
    }
    // Done after a failed copy as well, since part of the destination may have been written.
    Flush(server, B, RM_FLUSH_FOR_WRITE);
    return res;
}

}  // extern "C"
