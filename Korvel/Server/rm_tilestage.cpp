// Staged box copies: tile kernels into and out of linear scratch rows, a row
// kernel between them.
#include "rm_tilestage.h"

#include <cstring>

#include "os_mem.h"

namespace {

// Whether the op writes only part of each destination element (the rest
// is the destination's own).
bool Merges(const RM_ROW_OP_KRV& op) { return op.Kind == RM_ROW_OP_KRV::Bytes; }

// The rows [i0, i0 + n) of a box, as the tile kernels take them: the lowest
// row and whether the box walks them upwards.
struct Band {
    uint32_t first;
    bool upwards;
};
Band BandOf(const RM_TILE_SIDE_KRV& s, uint32_t i0, uint32_t n)
{
    if (s.Top <= s.Bottom) return Band{(uint32_t)s.Top + i0, false};
    return Band{(uint32_t)(s.Top - (int32_t)i0 - (int32_t)n), true};
}

// Scratch bytes a band may take.
constexpr uint64_t kBandBytes = 256u * 1024u;

}  // namespace

void rmiRowOp_krv(const RM_ROW_OP_KRV& op, uint8_t* dst, uint32_t dstBytes, const uint8_t* src,
                  uint32_t srcBytes, uint32_t count)
{
    switch (op.Kind) {
    case RM_ROW_OP_KRV::Copy: {
        const uint32_t n = dstBytes < srcBytes ? dstBytes : srcBytes;
        if (n == dstBytes && n == srcBytes) {
            std::memcpy(dst, src, (uint64_t)count * n);
            return;
        }
        for (uint32_t i = 0; i < count; ++i) std::memcpy(dst + (uint64_t)i * dstBytes, src + (uint64_t)i * srcBytes, n);
        return;
    }
    case RM_ROW_OP_KRV::Widen16:
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t v;
            std::memcpy(&v, src + (uint64_t)i * srcBytes, 2);
            const uint32_t o = (uint32_t)v << 8;
            std::memcpy(dst + (uint64_t)i * dstBytes, &o, 4);
        }
        return;
    case RM_ROW_OP_KRV::Narrow32:
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t v;
            std::memcpy(&v, src + (uint64_t)i * srcBytes, 4);
            const uint16_t o = (uint16_t)(v >> 8);
            std::memcpy(dst + (uint64_t)i * dstBytes, &o, 2);
        }
        return;
    case RM_ROW_OP_KRV::Bytes:
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(dst + (uint64_t)i * dstBytes + op.DstOffset,
                        src + (uint64_t)i * srcBytes + op.SrcOffset, op.Count);
        return;
    }
}

bool rmiTileStagedBox_krv(const RM_TILE_SIDE_KRV* dst, uint32_t dstBits, const RM_TILE_SIDE_KRV* src,
                          uint32_t srcBits, uint32_t width, uint32_t height, const RM_ROW_OP_KRV& op)
{
    if (dst == nullptr || src == nullptr || dst->Base == nullptr || src->Base == nullptr ||
        dst->Left < 0 || src->Left < 0)
        return false;
    if (width == 0 || height == 0) return true;
    const uint32_t db = dstBits / 8, sb = srcBits / 8;
    if (op.Kind == RM_ROW_OP_KRV::Widen16 && (sb < 2 || db < 4)) return false;
    if (op.Kind == RM_ROW_OP_KRV::Narrow32 && (sb < 4 || db < 2)) return false;
    if (op.Kind == RM_ROW_OP_KRV::Bytes &&
        (op.SrcOffset + op.Count > sb || op.DstOffset + op.Count > db))
        return false;
    RM_TILE_SURFACE_KRV pd, ps;
    if (!rmiTileSidePlane_krv(&pd, *dst, dstBits) || !rmiTileSidePlane_krv(&ps, *src, srcBits)) return false;
    // One memory: the whole box read before anything is written.
    const bool same = dst->Base == src->Base;
    const uint64_t rowBytes = (uint64_t)width * (sb + db);
    uint32_t bandRows = same ? height : (uint32_t)(kBandBytes / rowBytes);
    if (bandRows == 0) bandRows = 1;
    if (bandRows > height) bandRows = height;
    void* block = nullptr;
    if (osAllocMem(rowBytes * bandRows, TAG_DQ70, &block) != OS_MEM_OK || block == nullptr) return false;
    uint8_t* a = static_cast<uint8_t*>(block);                       // source elements
    uint8_t* b = a + (uint64_t)width * sb * bandRows;                 // destination elements
    const RM_TILE_PLANE_KRV la = rmTileLinearPlane_krv(a, (int64_t)width * sb, sb, sb);
    const RM_TILE_PLANE_KRV lb = rmTileLinearPlane_krv(b, (int64_t)width * db, db, db);
    bool ok = true;
    for (uint32_t i0 = 0; i0 < height && ok; i0 += bandRows) {
        const uint32_t n = height - i0 < bandRows ? height - i0 : bandRows;
        const Band bs = BandOf(*src, i0, n), bd = BandOf(*dst, i0, n);
        // Scratch row k is row i0 + k of both boxes.
        ok = rmTileCopyRect_krv(&la, 0, 0, &ps.Plane, (uint32_t)src->Left, bs.first, width, n, bs.upwards) == QV_OK;
        if (ok && Merges(op))
            ok = rmTileCopyRect_krv(&lb, 0, 0, &pd.Plane, (uint32_t)dst->Left, bd.first, width, n, bd.upwards) == QV_OK;
        for (uint32_t k = 0; ok && k < n; ++k)
            rmiRowOp_krv(op, b + (uint64_t)k * width * db, db, a + (uint64_t)k * width * sb, sb, width);
        if (ok)
            ok = rmTileCopyRect_krv(&pd.Plane, (uint32_t)dst->Left, bd.first, &lb, 0, 0, width, n, bd.upwards) == QV_OK;
    }
    osFreeMem(block);
    return ok;
}
