// Planes of resources for the tile kernels, over the layout's address
// functions.
#include "rm_tileplane.h"

#include "rm_layout.h"

namespace {

// Halves v until 1 is left, so 1, 2 and 3 give 0, 1 and 1. An input of 0 also gives 0 and cannot
// be told from 1.
uint32_t Log2Floor(uint64_t v)
{
    uint32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}
// Rounds up by taking the floor of v - 1 and adding one: 5 gives Log2Floor(4) + 1 = 3, and 8 gives
// Log2Floor(7) + 1 = 3 as well. The test for v <= 1 keeps 0 from wrapping in v - 1.
uint32_t Log2Ceil(uint64_t v) { return v <= 1 ? 0 : Log2Floor(v - 1) + 1; }

bool Tiled(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, RM_FLAG_TILED); }

// The context is the RM_TILE_SURFACE_KRV the plane sits in, so slice, element size and sample stay
// fixed while the kernel varies only x and y.
uint64_t Addr2D(const void* c, uint32_t x, uint32_t y)
{
    const auto* s = static_cast<const RM_TILE_SURFACE_KRV*>(c);
    return rmiCalcAddrOffset_krv(s->Resource, s->Sub, s->Slice, s->Bpe, x, y, s->Sample);
}

uint64_t Addr3D(const void* c, uint32_t x, uint32_t y)
{
    const auto* s = static_cast<const RM_TILE_SURFACE_KRV*>(c);
    return rmiCalc3DTileAddr_krv(&s->Resource->Flags, s->Bpe, x, y, s->Z, 0, 0, s->Sub, s->Slice);
}

// Chroma x counts bytes: its upper bits pick the U V pair and its low bit the byte within it, so x
// = 5 is the V of pair 2.
uint64_t AddrNv12(const void* c, uint32_t x, uint32_t y)
{
    const auto* s = static_cast<const RM_TILE_SURFACE_KRV*>(c);
    return s->Chroma ? s->Nv12.At(x >> 1, y, x & 1u) : s->Nv12.Luma(x, y);
}

// The tile of a 2D tiled sub-resource: the table's tile (of its sample
// count), or for one smaller than a tile the squares of its tile code.
void TileOf2D(const RM_SUBRESOURCEINFO_KRV* sub, uint32_t bpe, uint32_t msaa, uint32_t* twl,
              uint32_t* thl)
{
    // Here the low three bits of the tile code are the log2 of both sides: 3 means 8 x 8 elements.
    // The largest code, 7, gives 128, which is just RM_TILE_MAX_SIDE.
    if ((sub->Status & 0x8u) != 0) {
        *twl = *thl = sub->TileField & 7u;
        return;
    }
    *twl = Log2Floor(rmiTileWidth_krv(bpe, msaa));
    *thl = Log2Floor(rmiTileHeight_krv(bpe, msaa));
}

// A linear plane read off an address function: its origin, pitch and stride.
RM_TILE_PLANE_KRV LinearFrom(RM_TILE_ADDRESS_FN fn, const void* c, uint8_t* base, uint32_t bytes)
{
    // Three probes describe the whole plane, which holds because a linear layout has constant
    // steps. The context must already be filled in, since the address function reads it here.
    const uint64_t o = fn(c, 0, 0);
    // The subtraction is unsigned; the cast turns a next row at a lower address into a negative
    // pitch, which linear planes accept.
    const int64_t pitch = (int64_t)(fn(c, 0, 1) - o);
    const uint32_t stride = (uint32_t)(fn(c, 1, 0) - o);
    return rmTileLinearPlane_krv(base + o, pitch, stride, bytes);
}

// Accepts 1 to 16 whole bytes: 24 bits pass as 3 bytes, while 12 bits are refused because the
// kernels move nothing smaller than a byte.
bool Movable(uint32_t moveBits) { return moveBits != 0 && moveBits % 8 == 0 && moveBits <= 128; }

}  // namespace

bool rmiTileSurfacePlane_krv(RM_TILE_SURFACE_KRV* out, const RM_RESOURCE_KRV* resource,
                             const RM_SUBRESOURCEINFO_KRV* sub, const RM_SLICEINFO_KRV* slice,
                             uint32_t bpe, uint32_t moveBits, uint8_t* base)
{
    if (out == nullptr || resource == nullptr || sub == nullptr || base == nullptr) return false;
    if ((resource->MsaaMode & 3u) != 0 || !Movable(moveBits) || bpe == 0) return false;
    *out = RM_TILE_SURFACE_KRV{resource, sub, slice, bpe, 0, 0, RmNv12Side{resource, sub, bpe}, {}};
    if (!Tiled(resource)) {
        out->Plane = LinearFrom(Addr2D, out, base, moveBits / 8);
        return true;
    }
    uint32_t twl, thl;
    TileOf2D(sub, bpe, 0, &twl, &thl);
    // The plane keeps out as its context, so a copy of the record would still read its addresses
    // through the original.
    out->Plane = rmTileTiledPlane_krv(base, moveBits / 8, twl, thl, Addr2D, out);
    return true;
}

bool rmiTileSamplePlane_krv(RM_TILE_SURFACE_KRV* out, const RM_RESOURCE_KRV* resource,
                            const RM_SUBRESOURCEINFO_KRV* sub, const RM_SLICEINFO_KRV* slice,
                            uint32_t bpe, uint32_t moveBits, uint32_t sample, uint8_t* base)
{
    if (out == nullptr || resource == nullptr || sub == nullptr || base == nullptr) return false;
    const uint32_t m = resource->MsaaMode & 3u;
    // The low two mode bits are the log2 of the sample count: m = 2 allows samples 0 to 3, and m =
    // 0 only sample 0.
    if (!Movable(moveBits) || bpe == 0 || sample >= (1u << m)) return false;
    *out = RM_TILE_SURFACE_KRV{resource, sub, slice, bpe, 0, 0, RmNv12Side{resource, sub, bpe}, {}, sample};
    if (!Tiled(resource)) {
        out->Plane = LinearFrom(Addr2D, out, base, moveBits / 8);
        return true;
    }
    uint32_t twl, thl;
    TileOf2D(sub, bpe, m, &twl, &thl);
    out->Plane = rmTileTiledPlane_krv(base, moveBits / 8, twl, thl, Addr2D, out);
    return true;
}

bool rmiTileVolumePlane_krv(RM_TILE_SURFACE_KRV* out, const RM_RESOURCE_KRV* resource,
                            const RM_SUBRESOURCEINFO_KRV* sub, uint32_t z, uint32_t moveBits,
                            uint8_t* base)
{
    // z indexes pSlices directly, so the caller must pass a slice that exists.
    if (out == nullptr || resource == nullptr || sub == nullptr || base == nullptr ||
        sub->pSlices == nullptr)
        return false;
    const uint32_t bpe = resource->BitsPerElement;
    if ((resource->MsaaMode & 3u) != 0 || !Movable(moveBits) || bpe == 0) return false;
    *out = RM_TILE_SURFACE_KRV{resource, sub, &sub->pSlices[z], bpe, z, 0,
                               RmNv12Side{resource, sub, bpe}, {}};
    uint32_t twl = Log2Floor(rmiTileWidth_krv(bpe, 0)), thl = Log2Floor(rmiTileHeight_krv(bpe, 0));
    // Small sub-resources can be narrower or lower than a full tile, so the tile is compared with
    // the padded size, rounded up to powers of two.
    uint32_t lpw = Log2Ceil(sub->PitchInElements);
    if (rmFlagTest(resource->Flags, RM_FLAG_PACKED_422) && lpw < 1) lpw = 1;
    const uint32_t lph = Log2Ceil(sub->PaddedHeight);
    // When either side falls short, both shrink to the smaller one and the tile stays square. With
    // an 8 x 8 tile, a pitch of 16 and a padded height of 4, lpw is 4 and lph is 2, so the tile
    // becomes 4 x 4.
    if (lpw < twl || lph < thl) twl = thl = lpw < lph ? lpw : lph;
    out->Plane = rmTileTiledPlane_krv(base, moveBits / 8, twl, thl, Addr3D, out);
    return true;
}

bool rmiTileNv12Plane_krv(RM_TILE_SURFACE_KRV* out, const RM_RESOURCE_KRV* resource,
                          const RM_SUBRESOURCEINFO_KRV* sub, bool chroma, uint8_t* base)
{
    if (out == nullptr || resource == nullptr || sub == nullptr || base == nullptr ||
        sub->pSlices == nullptr)
        return false;
    const uint32_t bpe = resource->BitsPerElement ? resource->BitsPerElement : 8u;
    *out = RM_TILE_SURFACE_KRV{resource, sub, sub->pSlices, bpe, 0, chroma ? 1u : 0u,
                               RmNv12Side{resource, sub, bpe}, {}};
    if (!Tiled(resource)) {
        out->Plane = LinearFrom(AddrNv12, out, base, 1);
        return true;
    }
    uint32_t twl, thl;
    // Both NV12 planes are walked in bytes, so the tile is sized for 8 bits whatever bpe the
    // record carries.
    TileOf2D(sub, 8, 0, &twl, &thl);
    out->Plane = rmTileTiledPlane_krv(base, 1, twl, thl, AddrNv12, out);
    return true;
}

namespace {

// The lowest of `rows` rows a side walks, and whether it walks them upwards.
struct RowRun {
    uint32_t first;
    bool upwards;
};

RowRun RowsOf(const RM_TILE_SIDE_KRV& s, uint32_t rows)
{
    if (s.Top <= s.Bottom) return RowRun{(uint32_t)s.Top, false};
    // A box with Top 10 and 8 rows walks rows 9 down to 2, so first is 2. Top must be at least
    // rows, or the result wraps when made unsigned.
    return RowRun{(uint32_t)(s.Top - (int32_t)rows), true};
}

// Chroma rows under the luma rows: top / 2 on, or from (top - 1) / 2 upwards.
RowRun ChromaRowsOf(const RM_TILE_SIDE_KRV& s, uint32_t rows)
{
    if (s.Top <= s.Bottom) return RowRun{(uint32_t)s.Top / 2u, false};
    // Top 10 with 4 chroma rows starts at row 9 / 2 = 4 and walks up to row 1, so first is 4 - 4 +
    // 1 = 1.
    return RowRun{(uint32_t)((s.Top - 1) / 2 - (int32_t)rows + 1), true};
}

// Equal bases are refused because the kernels need planes that do not overlap. A negative Left
// would turn into a huge column in the later unsigned casts.
bool Usable(const RM_TILE_SIDE_KRV* d, const RM_TILE_SIDE_KRV* s)
{
    return d != nullptr && s != nullptr && d->Base != nullptr && s->Base != nullptr &&
           d->Base != s->Base && d->Left >= 0 && s->Left >= 0;
}


// Gives 1, 2, 4 or 8, which bounds the plane arrays of the sample copy.
uint32_t SamplesOf(const RM_TILE_SIDE_KRV& s) { return 1u << (s.Resource->MsaaMode & 3u); }

}  // namespace

bool rmiTileSidePlane_krv(RM_TILE_SURFACE_KRV* out, const RM_TILE_SIDE_KRV& s, uint32_t moveBits)
{
    if (s.Resource == nullptr) return false;
    // The volume test comes first because such a side leaves Slice and Bpe unread. Paths without
    // samples accept only sample 0, so a stray sample number fails instead of being ignored.
    if (s.Volume3D)
        return s.Sample == 0 && rmiTileVolumePlane_krv(out, s.Resource, s.Sub, s.Z, moveBits, s.Base);
    if ((s.Resource->MsaaMode & 3u) != 0)
        return rmiTileSamplePlane_krv(out, s.Resource, s.Sub, s.Slice, s.Bpe, moveBits, s.Sample, s.Base);
    return s.Sample == 0 && rmiTileSurfacePlane_krv(out, s.Resource, s.Sub, s.Slice, s.Bpe, moveBits, s.Base);
}

bool rmiTileCopyBox_krv(const RM_TILE_SIDE_KRV* dst, const RM_TILE_SIDE_KRV* src, uint32_t width,
                        uint32_t height, uint32_t moveBits)
{
    if (!Usable(dst, src)) return false;
    RM_TILE_SURFACE_KRV pd, ps;
    if (!rmiTileSidePlane_krv(&pd, *dst, moveBits) || !rmiTileSidePlane_krv(&ps, *src, moveBits))
        return false;
    const RowRun rd = RowsOf(*dst, height), rs = RowsOf(*src, height);
    // Only a difference in direction flips the rows. Two boxes that both walk upwards pair their
    // lowest rows with each other, the same as two walking downwards.
    return rmTileCopyRect_krv(&pd.Plane, (uint32_t)dst->Left, rd.first, &ps.Plane,
                              (uint32_t)src->Left, rs.first, width, height,
                              rd.upwards != rs.upwards) == QV_OK;
}

bool rmiTileCopyBoxSamples_krv(const RM_TILE_SIDE_KRV* dst, const RM_TILE_SIDE_KRV* src,
                               uint32_t width, uint32_t height, uint32_t moveBits)
{
    if (!Usable(dst, src) || dst->Volume3D || src->Volume3D || dst->Resource == nullptr ||
        src->Resource == nullptr)
        return false;
    const uint32_t ns = SamplesOf(*src), nd = SamplesOf(*dst);
    const uint32_t n = ns < nd ? ns : nd;
    // Every plane first: nothing is written unless all of them can be had.
    RM_TILE_SURFACE_KRV pd[8], ps[8];
    for (uint32_t k = 0; k < n; ++k) {
        RM_TILE_SIDE_KRV d = *dst, s = *src;
        // The sides are copied so that the sample number can change without touching the caller's
        // records.
        d.Sample = s.Sample = k;
        if (!rmiTileSidePlane_krv(&pd[k], d, moveBits) || !rmiTileSidePlane_krv(&ps[k], s, moveBits))
            return false;
    }
    // The rows depend on the box alone, so one pair serves all samples.
    const RowRun rd = RowsOf(*dst, height), rs = RowsOf(*src, height);
    for (uint32_t k = 0; k < n; ++k)
        if (rmTileCopyRect_krv(&pd[k].Plane, (uint32_t)dst->Left, rd.first, &ps[k].Plane, (uint32_t)src->Left,
                               rs.first, width, height, rd.upwards != rs.upwards) != QV_OK)
            return false;
    return true;
}

bool rmiTileCopyBoxNv12_krv(const RM_TILE_SIDE_KRV* dst, const RM_TILE_SIDE_KRV* src,
                            uint32_t width, uint32_t height)
{
    if (!Usable(dst, src)) return false;
    RM_TILE_SURFACE_KRV pd[2], ps[2];
    // Index 0 is luma and 1 is chroma; all four planes are built before the first byte is written.
    for (int k = 0; k < 2; ++k)
        if (!rmiTileNv12Plane_krv(&pd[k], dst->Resource, dst->Sub, k == 1, dst->Base) ||
            !rmiTileNv12Plane_krv(&ps[k], src->Resource, src->Sub, k == 1, src->Base))
            return false;
    const RowRun rd = RowsOf(*dst, height), rs = RowsOf(*src, height);
    if (rmTileCopyRect_krv(&pd[0].Plane, (uint32_t)dst->Left, rd.first, &ps[0].Plane,
                           (uint32_t)src->Left, rs.first, width, height,
                           rd.upwards != rs.upwards) != QV_OK)
        return false;
    // Odd sizes round down: 5 luma rows carry 2 chroma rows, and a width of 7 carries 6 chroma
    // bytes. A box one pixel wide or high has no chroma and succeeds with luma alone.
    const uint32_t rows = height / 2;
    if (rows == 0 || width / 2 == 0) return true;
    const RowRun cd = ChromaRowsOf(*dst, rows), cs = ChromaRowsOf(*src, rows);
    // Chroma columns are bytes: the U and V of each pair.
    return rmTileCopyRect_krv(&pd[1].Plane, (uint32_t)dst->Left / 2u * 2u, cd.first, &ps[1].Plane,
                              (uint32_t)src->Left / 2u * 2u, cs.first, width / 2u * 2u, rows,
                              cd.upwards != cs.upwards) == QV_OK;
}
