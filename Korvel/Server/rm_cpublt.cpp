// CPU blits: both sides are mapped with rmLock_krv, the bytes are moved
// with memcpy, through the tile kernels (rm_tilecopy.h, on the planes the
// layout's address functions define), through the tile kernels and a row
// kernel between linear scratch rows (rm_tilestage.h: depth and stencil
// selections, D16 widening and narrowing, copies inside one surface; every
// sample of a multisampled pair, packed elements) or, for what no plane can
// describe, element by element through the address functions, and both
// sides are unmapped again. The
// flag-buffer copy of a compressed pair goes through the copy engine when it
// can, else through the CPU buffer copy.
#include <cstring>

#include "hwm_fence.h"
#include "hwm_range.h"
#include "rm_blt.h"
#include "rm_blt_util.h"
#include "rm_create.h"
#include "rm_layout.h"
#include "rm_nv12addr.h"
#include "rm_rtprog.h"
#include "rm_tileplane.h"
#include "rm_tilestage.h"
#include "tiv2_server.h"
#include "vog_format.h"

namespace {

constexpr auto Flag = rmiBltFlagOf;
constexpr auto DepthCode = rmiDepthCodeOf;
constexpr auto ForVideoUse = rmiForVideoUse;

// Bits 2 and 3 of a slice's status, so 0x0C gives 3 and 0x03 gives 0. A nonzero result makes the
// blits treat the slice's elements as packed.
uint32_t Packing(const RM_SLICEINFO_KRV& s) { return (s.Status >> 2) & 3u; }
// Box heights are taken through this, since a mirrored box has top greater than bottom and its
// plain difference is negative.
int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Row i of a box: downwards from top, or from top - 1 upwards for a mirror.
int32_t Row(const TIV2_BOX& b, int32_t i) { return b.top <= b.bottom ? b.top + i : b.top - 1 - i; }

// Copies `rows` rows of `rowBytes`; row i of the destination is row(db, i)
// of `dst` (pitch dp), taken from row(sb, i) of `src`. When both lie in one
// memory and the destination starts after the source within the rows still
// to be read, the rows go last to first, so no row is read after it was
// overwritten (a copy inside one surface).
template <typename DstRow, typename SrcRow>
void CopyRows(uint8_t* dst, uint32_t dp, const uint8_t* src, uint32_t sp, int32_t rows,
              uint32_t rowBytes, DstRow dRow, SrcRow sRow)
{
    // An empty or negative row count returns before the row functions are asked for row 0, which
    // need not exist in such a box.
    if (rows <= 0) return;
    const uintptr_t d0 = reinterpret_cast<uintptr_t>(dst + (int64_t)dRow(0) * dp);
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(src + (int64_t)sRow(0) * sp);
    // Example: 10 rows with pitch 256 copied two rows down in one surface give d0 = s0 + 512,
    // which lies below s0 + 2560, so row 9 goes first. Copied upwards, d0 is below s0 and the
    // order stays first to last. The product is widened to 64 bits so that large surfaces do not
    // wrap it.
    const bool backwards = d0 > s0 && d0 < s0 + (uint64_t)rows * sp;
    for (int32_t k = 0; k < rows; ++k) {
        const int32_t i = backwards ? rows - 1 - k : k;
        // The loop direction protects rows not read yet; memmove covers the remaining overlap,
        // that of a row with itself shifted by a few columns. Row offsets are signed 64-bit
        // because the row functions return signed values.
        std::memmove(dst + (int64_t)dRow(i) * dp, src + (int64_t)sRow(i) * sp, rowBytes);
    }
}

bool ValidElement(uint32_t e)
{
    // The set is closed on purpose of the callers' checks: 24 is what a packed 32-bit element
    // comes to, 96 is what a 96-bit surface is set to, and a size such as 48 or 12 is refused, so
    // no kernel is started with it.
    return e == 8 || e == 16 || e == 24 || e == 32 || e == 64 || e == 96 || e == 128;
}

// Moves one element of e bits (8, 16, 24, 32, 64, 96, 128; anything else
// moves nothing).
void CopyElement(uint8_t* dst, const uint8_t* src, uint32_t e)
{
    if (ValidElement(e)) std::memcpy(dst, src, e / 8);
}

// One side of a box copy through the tile kernels: a box's rows from
// column `left`, addressed with `bpe` bits per element in `slice`.
RM_TILE_SIDE_KRV TileSide(const uint8_t* base, const RM_RESOURCE_KRV* r,
                          const RM_SUBRESOURCEINFO_KRV& sub, const RM_SLICEINFO_KRV* slice,
                          uint32_t bpe, const TIV2_BOX& b, int32_t left)
{
    // The kernel's side structure has one writable base for sources and destinations alike, hence
    // the cast; a source must therefore be passed as the second side of a copy. The width is not
    // part of a side and goes to the kernels separately. Sample, Volume3D and Z are not given
    // here; the callers that need them set them afterwards.
    RM_TILE_SIDE_KRV side{const_cast<uint8_t*>(base), r, &sub, slice, bpe, left, b.top, b.bottom};
    return side;
}

// The two sides of a CPU blit, locked.
struct Locked {
    // After Lock this object holds pointers to its own address members inside src and dst, and its
    // destructor unlocks. It must therefore stay where it was built: a copy would point at the old
    // object and unlock the same pair a second time.
    TIV2Server_krv* server;
    RMARG_LOCK_KRV src{};
    RMARG_LOCK_KRV dst{};
    void* srcAddress = nullptr;
    void* dstAddress = nullptr;
    // Goes into bits 8 to 15 of the unlock flags, so 0x30 is passed as 0x3000. A caller that wants
    // another value has to set it before Lock, because Lock already uses it when the destination
    // fails.
    uint32_t unlockFlags1 = 0x30;
    bool locked = false;

    explicit Locked(TIV2Server_krv* s) : server(s) {}

    // Locks the source for reading, then the destination with the caller's flags. Either both
    // sides are locked on return or neither is. Callers read the resources back from src and dst
    // afterwards, so the layout they use belongs to the resource the lock argument names at that
    // point, as does the later unlock.
    QVRESULT Lock(RM_RESOURCE_KRV* s, uint32_t ss, TIV2_BOX* sbox, RM_RESOURCE_KRV* d, uint32_t ds,
                  TIV2_BOX* dbox, uint8_t lock1, uint8_t dst0)
    {
        src.pResource = s;
        src.SubResource = ss;
        src.Flags[0] = RM_LOCK0_READ_ONLY;
        src.Flags[1] = lock1;
        src.pBox = sbox;
        src.ppAddress = &srcAddress;
        QVRESULT res = rmLock_krv(server, &src);
        if (res < 0) return res;
        dst.pResource = d;
        dst.SubResource = ds;
        dst.Flags[0] = dst0;
        dst.Flags[1] = lock1;
        dst.pBox = dbox;
        dst.ppAddress = &dstAddress;
        res = rmLock_krv(server, &dst);
        if (res < 0) {
            // The source is already locked here while `locked` is still false, so neither Unlock
            // nor the destructor would release it. It has to be done by hand before the error is
            // returned.
            RMARG_UNLOCK_KRV u{src.pResource, ss, (uint32_t)unlockFlags1 << 8};
            rmUnlock_krv(server, &u);
            return res;
        }
        locked = true;
        return res;
    }
    // Unlocks the source, then the destination; the first negative result.
    QVRESULT Unlock()
    {
        if (!locked) return QV_OK;
        // Cleared before the unlock calls, so the destructor that follows an explicit Unlock finds
        // nothing to do. The destination is unlocked even when the source's unlock failed.
        locked = false;
        RMARG_UNLOCK_KRV us{src.pResource, src.SubResource, (uint32_t)unlockFlags1 << 8};
        const QVRESULT a = rmUnlock_krv(server, &us);
        RMARG_UNLOCK_KRV ud{dst.pResource, dst.SubResource, (uint32_t)unlockFlags1 << 8};
        const QVRESULT b = rmUnlock_krv(server, &ud);
        return a < 0 ? a : (b < 0 ? b : QV_OK);
    }
    // Covers returns that skip the explicit Unlock. The result is lost here, so a caller that has
    // to report it must call Unlock itself, as rmiBufferCpuBlt_krv does.
    ~Locked() { Unlock(); }
};

// Both sides of a volume copy, locked raw (the destination with the memory
// manager's bit 1), and the element size of the volume copies.
struct VolumeSides {
    // The boxes are copies because the lock takes pointers to writable boxes while the blit
    // arguments are const. The lock arguments keep pointing at sb and db, so this object must
    // outlive the lock. The pointers below are null until Lock succeeds.
    Locked lk;
    TIV2_BOX sb, db;
    const RM_RESOURCE_KRV* S = nullptr;
    const RM_RESOURCE_KRV* D = nullptr;
    const RM_SUBRESOURCEINFO_KRV* s = nullptr;
    const RM_SUBRESOURCEINFO_KRV* d = nullptr;
    const uint8_t* src = nullptr;
    uint8_t* dst = nullptr;
    uint32_t e = 0;

    VolumeSides(TIV2Server_krv* server, const RMARG_BLT_KRV* a)
        : lk(server), sb(a->SrcBox), db(a->DstBox) {}
    QVRESULT Lock(const RMARG_BLT_KRV* a)
    {
        const QVRESULT res = lk.Lock(a->pSrcResource, a->SrcSubResource, &sb, a->pDstResource,
                                     a->DstSubResource, &db, RM_LOCK1_RAW, RM_LOCK0_MM_BIT1);
        if (res < 0) return res;
        S = lk.src.pResource;
        D = lk.dst.pResource;
        s = &S->pSubResources[a->SrcSubResource];
        d = &D->pSubResources[a->DstSubResource];
        src = static_cast<const uint8_t*>(lk.srcAddress);
        dst = static_cast<uint8_t*>(lk.dstAddress);
        // The 96-bit flag on either side overrides the element size the resource states. Otherwise
        // the destination's size is used, and the volume copies test separately whether the source
        // has the same one.
        e = (Flag(S, RM_FLAG_96BIT) || Flag(D, RM_FLAG_96BIT)) ? 96u : D->BitsPerElement;
        return res;
    }
};

bool Whole(const TIV2_BOX& b, const RM_SUBRESOURCEINFO_KRV& s)
{
    // Compares extents and not origins. A mirrored box counts as whole too: top 64 and bottom 0 on
    // a 64-row sub-resource give 64 rows. A caller for which the row order matters has to test for
    // a mirror itself, as rmiCpuBlt_krv does before its whole-byte copy.
    return b.right - b.left == (int32_t)s.Width && Abs(b.bottom - b.top) == (int32_t)s.Height;
}

// Byte distance from the locked first slice to slice z of a sub-resource.
int64_t SliceDelta(const RM_SUBRESOURCEINFO_KRV& s, uint32_t z)
{
    const RM_SLICEINFO_KRV& first = s.pSlices[0];
    const RM_SLICEINFO_KRV& slice = s.pSlices[z];
    // Addresses are compared when both slices have one, else offsets; one of each is not mixed, as
    // their difference would mean nothing. Offsets 0x1000 and 0x3000 give 0x2000. The result is
    // signed, so a slice lying below the first one is reached as well.
    if (first.Address != 0 && slice.Address != 0) return (int64_t)slice.Address - (int64_t)first.Address;
    return (int64_t)slice.Offset - (int64_t)first.Offset;
}

// Depth and stencil byte selection of a 2D CPU copy.
struct Selection {
    // Kind names what is moved, and the two numbers locate it in the elements of the side that
    // does not select. For format 135 the depth bytes follow stencilShift bytes and the stencil is
    // at 0; for the others depth is at 0 and the stencil follows depthBytes bytes. The numbers can
    // be filled in while kind is None, so readers test kind first.
    enum { None, Depth, Stencil } kind = None;
    bool selectingIsSrc = false;
    uint32_t depthBytes = 0;    // M
    uint32_t stencilShift = 0;  // R
};

Selection ChooseSelection(const RM_RESOURCE_KRV* S, const RM_RESOURCE_KRV* D)
{
    // Finds the side that holds depth or stencil on its own. With one tiled and one linear side it
    // is the tiled one. With two tiled sides it is the source if the destination has no depth
    // companions, else the destination if the source has none. Two linear sides, or two sides with
    // companions, give no selection and the elements are copied as they are.
    Selection sel;
    const bool st = Flag(S, RM_FLAG_TILED), dt = Flag(D, RM_FLAG_TILED);
    const RM_RESOURCE_KRV* side = nullptr;
    if (!st && dt) side = D;
    else if (st && !dt) side = S;
    else if (st && dt) {
        if (D->pDepthCompanions == nullptr) side = S;
        else if (S->pDepthCompanions == nullptr) side = D;
    }
    if (side == nullptr) return sel;
    const RM_RESOURCE_KRV* other = side == S ? D : S;
    const uint32_t oc = DepthCode(other);
    // The sizes come from the other side, since that is where depth and stencil share an element.
    // Bits are tried from the lowest up: code 5 has bits 2 and 0 set and gives 3 depth bytes and a
    // shift of 1; code 2 gives 2 and 0.
    sel.depthBytes = (oc & 2u) ? 2u : (oc & 4u) ? 3u : (oc & 8u) ? 4u : 0u;
    sel.stencilShift = oc & 1u;
    sel.selectingIsSrc = side == S;
    const uint32_t own = DepthCode(side);
    // Depth needs a second companion and stencil needs a master surface, both with bit 0 in the
    // side's own code. Depth is tested first and wins if both would match. A side that meets
    // neither keeps kind None.
    if (Flag(side, RM_FLAG_DEPTH) && side->pDepthCompanions && side->pDepthCompanions->pSecond &&
        (own & 1u))
        sel.kind = Selection::Depth;
    else if (Flag(side, RM_FLAG_STENCIL) && (own & 1u) && side->pMaster != nullptr)
        sel.kind = Selection::Stencil;
    return sel;
}

// Linear NV12: rows of the chroma pairs after the luma plane.
void LinearChromaRows(uint8_t* dst, const RM_SUBRESOURCEINFO_KRV& d, const TIV2_BOX& db,
                      const uint8_t* src, const RM_SUBRESOURCEINFO_KRV& s, const TIV2_BOX& sb,
                      uint32_t rowBytes, uint32_t bpe, int32_t rows)
{
    // The chroma rows start right after Height luma rows at the same pitch, in both surfaces. One
    // chroma row holds a two-byte pair for two pixels, so it has as many bytes as a luma row, and
    // the luma row length and column offset can be reused here.
    const uint8_t* sc = src + (uint64_t)s.Height * s.Pitch;
    uint8_t* dc = dst + (uint64_t)d.Height * d.Pitch;
    auto chromaRow = [](const TIV2_BOX& b, int32_t i) {
        // Box rows are luma rows, and two of them share one chroma row. Upright with top 4 the
        // rows are 2, 3 and so on. Mirrored with top 8 and bottom 0 they are (8 - 1) / 2 = 3, then
        // 2, 1, 0; starting from 8 / 2 would begin one row below the box.
        return b.top <= b.bottom ? b.top / 2 + i : (b.top - 1) / 2 - i;
    };
    const uint32_t sx = ((uint32_t)sb.left * bpe + 7) / 8, dx = ((uint32_t)db.left * bpe + 7) / 8;
    auto dRow = [&](int32_t i) { return chromaRow(db, i); };
    auto sRow = [&](int32_t i) { return chromaRow(sb, i); };
    CopyRows(dc + dx, d.Pitch, sc + sx, s.Pitch, rows, rowBytes, dRow, sRow);
}

void Nv12Tiled(uint8_t* dst, const RM_RESOURCE_KRV* D, const RM_SUBRESOURCEINFO_KRV& d,
               const TIV2_BOX& db, const uint8_t* src, const RM_RESOURCE_KRV* S,
               const RM_SUBRESOURCEINFO_KRV& s, const TIV2_BOX& sb, int32_t w, int32_t h, uint32_t e)
{
    // Fallback for an NV12 pair the tile kernels refuse: luma goes element by element, then chroma
    // as pairs of single bytes at half the coordinates. A box of 8 by 4 at left 6 moves 32 luma
    // elements, then 2 rows of 4 pairs starting at chroma column 3. The two side objects supply
    // the addresses for either layout, so a linear side needs no case of its own.
    RmNv12Side cs{S, &s, S->BitsPerElement};
    RmNv12Side cd{D, &d, D->BitsPerElement};
    for (int32_t i = 0; i < h; ++i) {
        const uint32_t sy = (uint32_t)Row(sb, i), dy = (uint32_t)Row(db, i);
        for (int32_t x = 0; x < w; ++x)
            CopyElement(dst + cd.Luma((uint32_t)(db.left + x), dy),
                        src + cs.Luma((uint32_t)(sb.left + x), sy), e);
    }
    auto chromaRow = [](const TIV2_BOX& b, int32_t i) {
        return b.top <= b.bottom ? b.top / 2 + i : (b.top - 1) / 2 - i;
    };
    for (int32_t i = 0; i < h / 2; ++i) {
        const uint32_t sy = (uint32_t)chromaRow(sb, i), dy = (uint32_t)chromaRow(db, i);
        for (int32_t c = 0; c < w / 2; ++c)
            for (uint32_t k = 0; k < 2; ++k)
                dst[cd.At((uint32_t)(db.left / 2 + c), dy, k)] =
                    src[cs.At((uint32_t)(sb.left / 2 + c), sy, k)];
    }
}

// Packed slices keep 32-bit pixels in three bytes; their addresses are still
// the sum of a row part and a column part (what the tile kernels need) when
// every element is a multiple of 32 bits.
bool PackedFitsKernels(const RM_RESOURCE_KRV* S, const RM_RESOURCE_KRV* D)
{
    return S->BitsPerElement % 32u == 0 && D->BitsPerElement % 32u == 0;
}

// The general case's element changes (depth and stencil selections, D16
// widening and narrowing) and plain copies inside one surface through the
// staged box copy, for the sample the sides name; false for what stays
// element by element (selections that do not fit the elements, packed
// elements changed on the way).
bool Staged(const RM_TILE_SIDE_KRV& td, const RM_TILE_SIDE_KRV& ts, const RM_RESOURCE_KRV* S,
            const RM_RESOURCE_KRV* D, const Selection& sel, bool up, bool down, bool packed, uint32_t e,
            uint32_t w, uint32_t h)
{
    // The order of the tests below (widening, narrowing, depth, stencil, plain) has to match
    // ElementByElement, because the samples of one blit may be split between the two functions and
    // must get the same treatment.
    const bool fmt135 = S->Hw_Surf_Format == 135u || D->Hw_Surf_Format == 135u;
    RM_ROW_OP_KRV op{RM_ROW_OP_KRV::Copy, 0, 0, 0};
    uint32_t sbits = S->BitsPerElement, dbits = D->BitsPerElement;
    if (up) {
        op.Kind = RM_ROW_OP_KRV::Widen16;
    } else if (down) {
        op.Kind = RM_ROW_OP_KRV::Narrow32;
    } else if (sel.kind == Selection::Depth) {
        op = RM_ROW_OP_KRV{RM_ROW_OP_KRV::Bytes, 0, 0, sel.depthBytes};
        // The offset goes to the side that does not select, since the selecting side's data begins
        // at its element start. With a tiled depth source and format 135 on either side, a shift
        // of 1 makes the bytes land one byte into the destination element.
        if (fmt135) (sel.selectingIsSrc ? op.DstOffset : op.SrcOffset) = sel.stencilShift;
    } else if (sel.kind == Selection::Stencil) {
        if (!ValidElement(e)) return false;
        op = RM_ROW_OP_KRV{RM_ROW_OP_KRV::Bytes, 0, 0, e / 8};
        if (!fmt135) (sel.selectingIsSrc ? op.DstOffset : op.SrcOffset) = sel.depthBytes;
    } else {
        if (!ValidElement(e)) return false;
        // A plain copy addresses both sides with the moved size instead of the size the resources
        // state; this is what makes 96-bit elements and packed 24-bit ones come out at their real
        // places.
        sbits = dbits = e;
    }
    // A packed element is moved whole or not at all: the wider moves of the
    // changing ops would reach into its neighbours.
    if (packed && op.Kind != RM_ROW_OP_KRV::Copy) return false;
    // A depth selection has no bytes when the other side's code has none of bits 1 to 3. Refusing
    // it sends the sample to ElementByElement, where the zero count moves nothing.
    if (op.Kind == RM_ROW_OP_KRV::Bytes && op.Count == 0) return false;
    return rmiTileStagedBox_krv(&td, dbits, &ts, sbits, w, h, op);
}

// Case 4 element by element, samples k0 onwards (those the kernels did not
// copy), through the address functions.
void ElementByElement(uint8_t* dst, const RM_RESOURCE_KRV* D, const RM_SUBRESOURCEINFO_KRV& d,
                      const TIV2_BOX& db, const uint8_t* src, const RM_RESOURCE_KRV* S,
                      const RM_SUBRESOURCEINFO_KRV& s, const TIV2_BOX& sb, int32_t w, int32_t h,
                      const Selection& sel, bool up, bool down, uint32_t e, uint32_t k0, uint32_t samples)
{
    const bool fmt135 = S->Hw_Surf_Format == 135u || D->Hw_Surf_Format == 135u;
    for (int32_t i = 0; i < h; ++i) {
        const uint32_t sy = (uint32_t)Row(sb, i), dy = (uint32_t)Row(db, i);
        for (int32_t x = 0; x < w; ++x) {
            for (uint32_t smp = k0; smp < samples; ++smp) {
                // Base addresses are those of the locked first slice, and the sample number is
                // part of the address calculation. Each side uses its own element size, since
                // widening and narrowing pair elements of different sizes.
                const uint8_t* ps = src + rmiCalcAddrOffset_krv(S, &s, s.pSlices, S->BitsPerElement,
                                                                (uint32_t)(sb.left + x), sy, smp);
                uint8_t* pd = dst + rmiCalcAddrOffset_krv(D, &d, d.pSlices, D->BitsPerElement,
                                                          (uint32_t)(db.left + x), dy, smp);
                if (up) {
                    // The 16 depth bits land in bits 8 to 23: 0x1234 becomes 0x00123400, with the
                    // low and the top byte zero. The values go through memcpy so that the
                    // addresses need no alignment.
                    uint16_t v;
                    std::memcpy(&v, ps, 2);
                    const uint32_t o = (uint32_t)v << 8;
                    std::memcpy(pd, &o, 4);
                } else if (down) {
                    // The reverse of the widening: bits 8 to 23 are kept, so 0xAB123456 becomes
                    // 0x1234 and the low and top bytes are dropped.
                    uint32_t v;
                    std::memcpy(&v, ps, 4);
                    const uint16_t o = (uint16_t)(v >> 8);
                    std::memcpy(pd, &o, 2);
                } else if (sel.kind == Selection::Depth) {
                    // The pointers are moved by the shift on the side that does not select, the
                    // same rule as the offsets in Staged. With depthBytes 3 and shift 1, bytes 1
                    // to 3 of that element are used and its byte 0 stays untouched.
                    if (fmt135) {
                        if (sel.selectingIsSrc) pd += sel.stencilShift;
                        else ps += sel.stencilShift;
                    }
                    std::memcpy(pd, ps, sel.depthBytes);
                } else if (sel.kind == Selection::Stencil) {
                    // Here the stencil follows the depth: with depthBytes 3 it is byte 3 of the
                    // element. For format 135 it is at byte 0 and no pointer moves.
                    if (!fmt135) {
                        if (sel.selectingIsSrc) pd += sel.depthBytes;
                        else ps += sel.depthBytes;
                    }
                    CopyElement(pd, ps, e);
                } else {
                    CopyElement(pd, ps, e);
                }
            }
        }
    }
}

}  // namespace

extern "C" {

// Locks both sides, works out what the pair needs, and takes the first of five ways that fits,
// from one block move down to element pairs. The order of the cases matters: later ones rely on
// what earlier ones have ruled out. Inputs are checked before the lock, so the early returns leave
// nothing to undo.
QVRESULT rmiCpuBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args)
{
    if (server == nullptr || args == nullptr || args->pSrcResource == nullptr ||
        args->pDstResource == nullptr)
        return QV_E_INVALIDARG;
    const bool direct = rmBltFlag(args, RM_BLT_DIRECT);
    TIV2_BOX sb = args->SrcBox, db = args->DstBox;
    const uint32_t ssub = args->SrcSubResource, dsub = args->DstSubResource;
    RM_RESOURCE_KRV* S0 = args->pSrcResource;
    RM_RESOURCE_KRV* D0 = args->pDstResource;
    if (ssub >= S0->SubResourceCount || dsub >= D0->SubResourceCount) return QV_E_INVALIDARG;
    // Taken from the caller's resources before the lock, because the destination's lock flags
    // depend on it.
    const bool whole = Whole(sb, S0->pSubResources[ssub]) && Whole(db, D0->pSubResources[dsub]);
    const uint8_t lock1 = (uint8_t)(RM_LOCK1_RAW | (direct ? RM_LOCK1_DIRECT : 0));
    // Discarding gives up the old contents, so it needs a box that replaces the whole
    // sub-resource, and an allocation that holds no other one: either there is a single
    // sub-resource or they have separate allocations. Without the second test a blit to one mip
    // level could lose its neighbours.
    const uint8_t dst0 =
        (whole && (D0->SubResourceCount == 1 || Flag(D0, RM_FLAG_SEPARATE_ALLOCS))) ? RM_LOCK0_DISCARD : 0;
    Locked lk(server);
    // Set before Lock, which needs it to release the source if the destination cannot be locked.
    lk.unlockFlags1 = lock1 | 0x10u;
    QVRESULT res = lk.Lock(S0, ssub, &sb, D0, dsub, &db, lock1, dst0);
    if (res < 0) return res;
    const RM_RESOURCE_KRV* S = lk.src.pResource;
    const RM_RESOURCE_KRV* D = lk.dst.pResource;
    const RM_SUBRESOURCEINFO_KRV& s = S->pSubResources[ssub];
    const RM_SUBRESOURCEINFO_KRV& d = D->pSubResources[dsub];
    const uint8_t* src = static_cast<const uint8_t*>(lk.srcAddress);
    uint8_t* dst = static_cast<uint8_t*>(lk.dstAddress);

    const Selection sel = ChooseSelection(S, D);
    // A 32-bit element that holds a D16 value against a 16-bit one; the same format with equal
    // sizes needs no change and is copied as it is.
    const bool up = D->Hw_Surf_Format == HW_FMT_D16_UNORM && D->BitsPerElement == 32 &&
                    S->BitsPerElement == 16;
    const bool down = S->Hw_Surf_Format == HW_FMT_D16_UNORM && S->BitsPerElement == 32 &&
                      D->BitsPerElement == 16;
    const bool packed = Packing(s.pSlices[0]) != 0 || Packing(d.pSlices[0]) != 0;
    // The smaller element bounds the move, so neither side is read or written past its element.
    // Packing then takes a quarter off, 32 becoming 24. The 96-bit flag comes last because it
    // replaces the result of both steps.
    uint32_t e = S->BitsPerElement < D->BitsPerElement ? S->BitsPerElement : D->BitsPerElement;
    if (packed) e = e * 3 / 4;
    if (Flag(S, RM_FLAG_96BIT) || Flag(D, RM_FLAG_96BIT)) e = 96;
    const bool st = Flag(S, RM_FLAG_TILED), dt = Flag(D, RM_FLAG_TILED);
    const bool mirror = sb.top > sb.bottom || db.top > db.bottom;
    const int32_t w = db.right - db.left, h = Abs(db.bottom - db.top);
    const bool nv12 = S->Hw_Surf_Format == HW_FMT_NV12 && D->Hw_Surf_Format == HW_FMT_NV12 &&
                      !ForVideoUse(server, S);
    const bool sameBpe = S->BitsPerElement == D->BitsPerElement;

    // One block move is right only if a byte has the same meaning at the same offset on both
    // sides: same packing, pitch, slice size and element size, and for tiled pairs the same padded
    // height. A mirror is excluded because its rows would arrive unflipped, and a selection
    // because it moves just part of an element.
    if (!mirror && whole && sel.kind == Selection::None &&
        Packing(s.pSlices[0]) == Packing(d.pSlices[0]) && s.SliceSize == d.SliceSize &&
        s.Pitch == d.Pitch && sameBpe &&
        ((!st && !dt) || (st && dt && s.PaddedHeight == d.PaddedHeight))) {
        std::memmove(dst, src, s.SliceSize);  // case 1: whole bytes
    } else if (!st && !dt && sameBpe) {      // case 2: linear rows
        const uint32_t bpe = S->BitsPerElement;
        // Bit counts are rounded up to bytes for elements smaller than a byte: 12 elements of 1
        // bit take 2 bytes. At 32 bits, left 10 starts at byte 40.
        const uint32_t rowBytes = ((uint32_t)w * bpe + 7) / 8;
        const uint32_t sx = ((uint32_t)sb.left * bpe + 7) / 8, dx = ((uint32_t)db.left * bpe + 7) / 8;
        auto dRow = [&](int32_t i) { return Row(db, i); };
        auto sRow = [&](int32_t i) { return Row(sb, i); };
        CopyRows(dst + dx, d.Pitch, src + sx, s.Pitch, h, rowBytes, dRow, sRow);
        if (nv12) LinearChromaRows(dst, d, db, src, s, sb, rowBytes, bpe, h / 2);
    } else if (nv12 && sameBpe) {            // case 3: NV12 with a tiled side
        // The kernels get first try; a false result means the box still has to be copied, and
        // Nv12Tiled then does all of it.
        const RM_TILE_SIDE_KRV ts = TileSide(src, S, s, s.pSlices, S->BitsPerElement, sb, sb.left);
        const RM_TILE_SIDE_KRV td = TileSide(dst, D, d, d.pSlices, D->BitsPerElement, db, db.left);
        if (!rmiTileCopyBoxNv12_krv(&td, &ts, (uint32_t)w, (uint32_t)h))
            Nv12Tiled(dst, D, d, db, src, S, s, sb, w, h, e);
    } else if (sel.kind != Selection::None || up || down || e == 96 || (sb.left & 1) ||
               (db.left & 1) || (w & 1) || Flag(S, RM_FLAG_MULTISAMPLED) ||
               Flag(D, RM_FLAG_MULTISAMPLED) || packed) {  // case 4: general
        // Everything the kernels can address goes through them: plain
        // element copies at any alignment (96-bit and packed elements,
        // every sample), and through the staged copy the depth and stencil
        // selections, the D16 widening and narrowing and copies inside one
        // surface, sample by sample. The rest, and the samples the kernels
        // could not take, element by element.
        RM_TILE_SIDE_KRV ts = TileSide(src, S, s, s.pSlices, S->BitsPerElement, sb, sb.left);
        RM_TILE_SIDE_KRV td = TileSide(dst, D, d, d.pSlices, D->BitsPerElement, db, db.left);
        // A pair of different sample counts copies the samples both have
        // (further samples of the other side are addresses of neighbouring
        // elements).
        const uint32_t ns = 1u << (S->MsaaMode & 3u), nd = 1u << (D->MsaaMode & 3u);
        // The low two bits of the mode are the base-2 logarithm of the sample count: modes 2 and 1
        // stand for 4 and 2 samples, so 2 are copied.
        const uint32_t samples = ns < nd ? ns : nd;
        const bool plain = sel.kind == Selection::None && !up && !down && ValidElement(e);
        // The first sample not copied yet. The plain kernels take all samples in one call; the
        // staged copy takes one per call and stops at the first it refuses. If it refuses sample 1
        // of 4, ElementByElement gets samples 1 to 3 and sample 0 is not done again.
        uint32_t k0 = 0;
        if (!packed || PackedFitsKernels(S, D)) {
            if (plain && rmiTileCopyBoxSamples_krv(&td, &ts, (uint32_t)w, (uint32_t)h, e)) k0 = samples;
            for (; k0 < samples; ++k0) {
                td.Sample = ts.Sample = k0;
                if (!Staged(td, ts, S, D, sel, up, down, packed, e, (uint32_t)w, (uint32_t)h)) break;
            }
        }
        if (k0 < samples) ElementByElement(dst, D, d, db, src, S, s, sb, w, h, sel, up, down, e, k0, samples);
    } else {                                 // case 5: pairs
        // Case 4 has taken odd left edges and widths, 96-bit and packed elements, multisampled
        // surfaces and selections. What arrives here has even columns, which the pair moves below
        // depend on.
        const bool yuy2 = S->Hw_Surf_Format == HW_FMT_YUY2_VIDEO && !ForVideoUse(server, S);
        const uint32_t sbpe = yuy2 ? 32u : S->BitsPerElement;
        const uint32_t dbpe = yuy2 ? 32u : D->BitsPerElement;
        const uint32_t ee = yuy2 ? 32u : e;
        const int32_t step = yuy2 ? 1 : 2;
        // A YUY2 element of 32 bits covers two pixels, so columns are halved: left 6 and right 14
        // become elements 3 up to 7, four moves of 4 bytes. Other formats keep their columns and
        // step by two, moving 8 bytes at a time for 32-bit elements.
        const int32_t sl = yuy2 ? sb.left / 2 : sb.left, dl = yuy2 ? db.left / 2 : db.left;
        const int32_t dr = yuy2 ? db.right / 2 : db.right;
        const uint32_t moved = yuy2 ? ee : 2 * ee;
        // Through the tile kernels when both sides have elements of one
        // size; else pairs of elements moved at the first one's address.
        const RM_TILE_SIDE_KRV ts = TileSide(src, S, s, s.pSlices, sbpe, sb, sl);
        const RM_TILE_SIDE_KRV td = TileSide(dst, D, d, d.pSlices, dbpe, db, dl);
        // Inside one surface (which the kernels alone refuse) through scratch.
        const RM_ROW_OP_KRV copy{RM_ROW_OP_KRV::Copy, 0, 0, 0};
        // The direct kernels are tried first. The scratch copy follows only when both sides have
        // the same locked base and one sample, and it is needed there because a direct copy could
        // overwrite elements before they are read. If this comes out true, the loop below does not
        // run.
        const bool tiles = (sameBpe || yuy2) && ValidElement(ee) &&
                           (rmiTileCopyBox_krv(&td, &ts, (uint32_t)(dr - dl), (uint32_t)h, ee) ||
                            (src == dst && (S->MsaaMode & 3u) == 0 && (D->MsaaMode & 3u) == 0 &&
                             rmiTileStagedBox_krv(&td, ee, &ts, ee, (uint32_t)(dr - dl), (uint32_t)h, copy)));
        for (int32_t i = 0; !tiles && i < h; ++i) {
            const uint32_t sy = (uint32_t)Row(sb, i), dy = (uint32_t)Row(db, i);
            for (int32_t x = dl, sx = sl; x < dr; x += step, sx += step) {
                const uint8_t* ps =
                    src + rmiCalcAddrOffset_krv(S, &s, s.pSlices, sbpe, (uint32_t)sx, sy, 0);
                uint8_t* pd = dst + rmiCalcAddrOffset_krv(D, &d, d.pSlices, dbpe, (uint32_t)x, dy, 0);
                // One address serves two elements: the second lies right behind the first because
                // x is even. Starting from an odd column would break this.
                if (ValidElement(ee))
                    std::memcpy(pd, ps, moved / 8);
            }
        }
    }
    lk.Unlock();
    return QV_OK;
}

QVRESULT rmiVolCpuBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args)
{
    if (server == nullptr || args == nullptr || args->pSrcResource == nullptr ||
        args->pDstResource == nullptr)
        return QV_E_INVALIDARG;
    // The copy takes one of three ways, from the coarsest unit that fits to the finest: the whole
    // volume, whole slices, or parts of slices. The number of slices comes from the source box,
    // and slice k of one box goes to slice k of the other.
    VolumeSides v(server, args);
    const QVRESULT res = v.Lock(args);
    if (res < 0) return res;
    const TIV2_BOX &sb = v.sb, &db = v.db;
    const RM_RESOURCE_KRV *S = v.S, *D = v.D;
    const RM_SUBRESOURCEINFO_KRV &s = *v.s, &d = *v.d;
    const uint8_t* src = v.src;
    uint8_t* dst = v.dst;
    const uint32_t e = v.e;
    const bool st = Flag(S, RM_FLAG_TILED), dt = Flag(D, RM_FLAG_TILED);
    // Tiled slices of equal pitch still differ when their padded heights do, so a raw byte copy
    // needs those equal too. A tiled and a linear side do not qualify.
    const bool layouts = (!st && !dt) || (st && dt && s.PaddedHeight == d.PaddedHeight);
    const bool sameBpe = S->BitsPerElement == D->BitsPerElement;
    const bool wholeSlices = Whole(sb, s) && Whole(db, d);
    const int32_t slices = sb.back - sb.front;
    const int32_t w = db.right - db.left, h = Abs(db.bottom - db.top);
    if (wholeSlices && sb.front == 0 && db.front == 0 && slices == (int32_t)s.Depth &&
        db.back - db.front == (int32_t)d.Depth && s.SliceSize == d.SliceSize &&
        s.Depth == d.Depth && s.Pitch == d.Pitch && sameBpe && layouts) {
        // The slices are taken as lying one after another from the first. The size is widened
        // before the multiplication: 64 MiB slices times a depth of 128 is 2 to the power 33,
        // which 32 bits would turn into 0. As with the other memcpy calls here, the two sides must
        // not overlap.
        std::memcpy(dst, src, (uint64_t)s.SliceSize * s.Depth);
    } else if (wholeSlices && s.SliceSize == d.SliceSize && s.Pitch == d.Pitch && sameBpe && layouts) {
        // Whole slices, but not the full volume. Each slice is located through SliceDelta, so the
        // slices need not be evenly spaced.
        for (int32_t k = 0; k < slices; ++k)
            std::memcpy(dst + SliceDelta(d, (uint32_t)(db.front + k)),
                        src + SliceDelta(s, (uint32_t)(sb.front + k)), s.SliceSize);
    } else {
        for (int32_t k = 0; k < slices; ++k) {
            const uint32_t sz = (uint32_t)(sb.front + k), dz = (uint32_t)(db.front + k);
            const uint8_t* ss = src + SliceDelta(s, sz);
            uint8_t* ds = dst + SliceDelta(d, dz);
            const RM_SLICEINFO_KRV* sslice = &s.pSlices[sz];
            const RM_SLICEINFO_KRV* dslice = &d.pSlices[dz];
            // A tiled side: the slice through the tile kernels.
            const RM_TILE_SIDE_KRV ts = TileSide(ss, S, s, sslice, S->BitsPerElement, sb, sb.left);
            const RM_TILE_SIDE_KRV td = TileSide(ds, D, d, dslice, D->BitsPerElement, db, db.left);
            // Two linear sides skip the kernels, as their rows are plain memcpy runs below. A
            // slice the kernels refuse falls through to the row loop, which starts it from its
            // first row.
            if ((st || dt) && sameBpe && ValidElement(e) &&
                rmiTileCopyBox_krv(&td, &ts, (uint32_t)w, (uint32_t)h, e))
                continue;
            for (int32_t i = 0; i < h; ++i) {
                const uint32_t sy = (uint32_t)Row(sb, i), dy = (uint32_t)Row(db, i);
                if (!st && !dt && sameBpe) {
                    const uint32_t bpe = S->BitsPerElement;
                    std::memcpy(ds + (uint64_t)dy * d.Pitch + ((uint32_t)db.left * bpe + 7) / 8,
                                ss + (uint64_t)sy * s.Pitch + ((uint32_t)sb.left * bpe + 7) / 8,
                                ((uint32_t)w * bpe + 7) / 8);
                } else if (e != 96 && sameBpe && !(sb.left & 1) && !(db.left & 1) && !(w & 1)) {
                    // With an even start and width, two neighbouring elements lie side by side, so
                    // one address calculation per side serves both. Other boxes and 96-bit
                    // elements take the loop below, with an address per element.
                    for (int32_t x = 0; x < w; x += 2) {
                        const uint8_t* ps = ss + rmiCalcAddrOffset_krv(S, &s, sslice, S->BitsPerElement,
                                                                       (uint32_t)(sb.left + x), sy, 0);
                        uint8_t* pd = ds + rmiCalcAddrOffset_krv(D, &d, dslice, D->BitsPerElement,
                                                                 (uint32_t)(db.left + x), dy, 0);
                        CopyElement(pd, ps, e);
                        CopyElement(pd + e / 8, ps + e / 8, e);
                    }
                } else {
                    for (int32_t x = 0; x < w; ++x) {
                        const uint8_t* ps = ss + rmiCalcAddrOffset_krv(S, &s, sslice, S->BitsPerElement,
                                                                       (uint32_t)(sb.left + x), sy, 0);
                        uint8_t* pd = ds + rmiCalcAddrOffset_krv(D, &d, dslice, D->BitsPerElement,
                                                                 (uint32_t)(db.left + x), dy, 0);
                        CopyElement(pd, ps, e);
                    }
                }
            }
        }
    }
    v.lk.Unlock();
    return QV_OK;
}

QVRESULT rm3DTilingCpuBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args)
{
    if (server == nullptr || args == nullptr || args->pSrcResource == nullptr ||
        args->pDstResource == nullptr)
        return QV_E_INVALIDARG;
    VolumeSides v(server, args);
    const QVRESULT res = v.Lock(args);
    if (res < 0) return res;
    const TIV2_BOX &sb = v.sb, &db = v.db;
    const RM_RESOURCE_KRV *S = v.S, *D = v.D;
    const RM_SUBRESOURCEINFO_KRV &s = *v.s, &d = *v.d;
    const uint8_t* src = v.src;
    uint8_t* dst = v.dst;
    const uint32_t e = v.e;
    // The block copy moves VolumeSize bytes, so the boxes must cover the full depth from slice 0
    // and both sides must agree on 3D tiling as well as on pitch, padded height and element size.
    // Sides that differ in one of these go slice by slice.
    if (Whole(sb, s) && Whole(db, d) && sb.front == 0 && db.front == 0 &&
        sb.back == (int32_t)s.Depth && db.back == (int32_t)d.Depth && s.VolumeSize == d.VolumeSize &&
        s.Depth == d.Depth && s.Pitch == d.Pitch && s.PaddedHeight == d.PaddedHeight &&
        S->BitsPerElement == D->BitsPerElement &&
        Flag(S, RM_FLAG_3D_TILED) == Flag(D, RM_FLAG_3D_TILED)) {
        std::memcpy(dst, src, s.VolumeSize);
    } else {
        const int32_t w = db.right - db.left, h = Abs(db.bottom - db.top);
        // Offset of one element from the locked first slice. A 3D-tiled side gets z in its address
        // calculation, the other layouts use the slice's own 2D address; both are taken relative
        // to slice z, which is why the slice distance is added.
        auto at = [](const RM_RESOURCE_KRV* r, const RM_SUBRESOURCEINFO_KRV& sub, uint32_t x,
                     uint32_t y, uint32_t z) -> int64_t {
            const RM_SLICEINFO_KRV* slice = &sub.pSlices[z];
            const int64_t base = SliceDelta(sub, z);
            if (Flag(r, RM_FLAG_3D_TILED))
                return base + rmiCalc3DTileAddr_krv(&r->Flags, r->BitsPerElement, x, y, z, 0, 0, &sub,
                                                    slice);
            return base + rmiCalcAddrOffset_krv(r, &sub, slice, r->BitsPerElement, x, y, 0);
        };
        // Slice by slice through the tile kernels (a 3D-tiled side by its
        // volume's addresses), else element by element.
        auto side = [](const uint8_t* base, const RM_RESOURCE_KRV* r, const RM_SUBRESOURCEINFO_KRV& sub,
                       const TIV2_BOX& b, uint32_t z) {
            RM_TILE_SIDE_KRV t = TileSide(base + SliceDelta(sub, z), r, sub, &sub.pSlices[z],
                                          r->BitsPerElement, b, b.left);
            // Base, slice record and Z have to name the same slice, since the kernel works out the
            // volume addresses from them, as `at` does for single elements.
            t.Volume3D = Flag(r, RM_FLAG_3D_TILED) ? 1u : 0u;
            t.Z = z;
            return t;
        };
        // The destination box sets the number of slices. With source front 2 and a destination of
        // 5 to 8, slices 2, 3 and 4 go to 5, 6 and 7.
        for (int32_t z = sb.front; z < sb.front + (db.back - db.front); ++z) {
            const uint32_t dz = (uint32_t)(db.front + (z - sb.front));
            const RM_TILE_SIDE_KRV ts = side(src, S, s, sb, (uint32_t)z);
            const RM_TILE_SIDE_KRV td = side(dst, D, d, db, dz);
            if (ValidElement(e) && rmiTileCopyBox_krv(&td, &ts, (uint32_t)w, (uint32_t)h, e)) continue;
            for (int32_t i = 0; i < h; ++i) {
                const uint32_t sy = (uint32_t)Row(sb, i), dy = (uint32_t)Row(db, i);
                for (int32_t x = 0; x < w; ++x)
                    CopyElement(dst + at(D, d, (uint32_t)(db.left + x), dy, dz),
                                src + at(S, s, (uint32_t)(sb.left + x), sy, (uint32_t)z), e);
            }
        }
    }
    v.lk.Unlock();
    return QV_OK;
}

QVRESULT rmiBufferCpuBlt_krv(TIV2Server_krv* server, const RMARG_BUFFERBLT_KRV* args)
{
    if (server == nullptr || args == nullptr || args->pSrcResource == nullptr ||
        args->pDstResource == nullptr)
        return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* S0 = args->pSrcResource;
    RM_RESOURCE_KRV* D0 = args->pDstResource;
    // A structured resource has its offset scaled by the stride, others by 1. The products are
    // 64-bit so that a large offset does not wrap. They and the size count bits, hence the
    // divisions by 8 further down.
    const uint64_t sstride = Flag(S0, RM_FLAG_STRUCTURED) ? S0->StructureStride : 1u;
    const uint64_t dstride = Flag(D0, RM_FLAG_STRUCTURED) ? D0->StructureStride : 1u;
    const uint64_t so = (uint64_t)args->SrcOffset * sstride;
    const uint64_t dof = (uint64_t)args->DstOffset * dstride;
    const uint64_t size = args->Size;
    Locked lk(server);
    lk.unlockFlags1 = 0x30;
    QVRESULT res = lk.Lock(S0, args->SrcSubResource, nullptr, D0, args->DstSubResource, nullptr,
                           RM_LOCK1_RAW, RM_LOCK0_MM_BIT1);
    if (res < 0) return res;
    const uint8_t* src = static_cast<const uint8_t*>(lk.srcAddress);
    uint8_t* dst = static_cast<uint8_t*>(lk.dstAddress);
    const RM_RESOURCE_KRV* S = lk.src.pResource;
    const RM_RESOURCE_KRV* D = lk.dst.pResource;
    const bool sts = Flag(S, RM_FLAG_TILED) && Flag(S, RM_FLAG_STRUCTURED);
    const bool dts = Flag(D, RM_FLAG_TILED) && Flag(D, RM_FLAG_STRUCTURED);
    // Buffers that are not both tiled and structured are linear in memory, even if one of the two
    // flags is set, and are copied as one run of bits.
    if (!sts && !dts) {
        if (so % 8 == 0 && dof % 8 == 0 && size % 8 == 0) {
            std::memcpy(dst + dof / 8, src + so / 8, size / 8);
        } else {
            // Flag data may start or end in the middle of a byte, so it is moved in groups of four
            // bits; offsets and size are expected to be multiples of 4. Source bit 12 is the high
            // half of byte 1, destination bit 8 the low half of its byte 1.
            for (uint64_t g = 0; g < size / 4; ++g) {
                const uint64_t sbit = so + 4 * g, dbit = dof + 4 * g;
                const uint8_t nib = (uint8_t)((src[sbit / 8] >> ((sbit & 4) ? 4 : 0)) & 0xF);
                uint8_t& out = dst[dbit / 8];
                // Only the addressed half of the byte is replaced and the other half is written
                // back as it was, since it can belong to a neighbouring range.
                out = (dbit & 4) ? (uint8_t)((out & 0x0F) | (nib << 4)) : (uint8_t)((out & 0xF0) | nib);
            }
        }
    } else {
        // If both sides are tiled the destination's stride is used for both, so the strides are
        // expected to agree. A stride of 0 moves nothing and is kept away from the divisions
        // below.
        const uint32_t stride = dts ? D->StructureStride : S->StructureStride;
        if (stride != 0) {
            const uint32_t s4 = (stride + 3u) & ~3u;
            const uint64_t count = size / ((uint64_t)stride * 8);
            const uint64_t sFirst = (args->SrcOffset / 8u) / stride;
            const uint64_t dFirst = (args->DstOffset / 8u) / stride;
            auto tiled = [&](uint64_t e, uint32_t k) {
                // Elements are kept in groups of 32, and within a group dword k of all 32 lies
                // together in 128 bytes. With a stride of 10, s4 is 12; element 33, dword 1 is at
                // (1 * 12 + 4) * 32 + 1 * 4 = 516.
                return (((e / 32) * s4 + 4ull * k) * 32) + (e % 32) * 4;
            };
            const uint32_t pieces = (stride + 3u) / 4u;
            for (uint64_t e = 0; e < count; ++e) {
                for (uint32_t k = 0; k < pieces; ++k) {
                    // The last piece is cut to what the stride leaves: a stride of 10 is moved as
                    // 4, 4 and 2 bytes, so padding in a tiled element stays as it is and a linear
                    // side is not read or written past the element.
                    const uint32_t bytes = (k == pieces - 1 && stride % 4) ? stride % 4 : 4u;
                    const uint64_t sa = sts ? tiled(sFirst + e, k) : so / 8 + e * stride + 4ull * k;
                    const uint64_t da = dts ? tiled(dFirst + e, k) : dof / 8 + e * stride + 4ull * k;
                    std::memcpy(dst + da, src + sa, bytes);
                }
            }
        }
    }
    return lk.Unlock();
}

QVRESULT rmiFbBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args)
{
    if (server == nullptr || args == nullptr || args->pSrcResource == nullptr ||
        args->pDstResource == nullptr)
        return QV_E_INVALIDARG;
    RM_RESOURCE_KRV* S = args->pSrcResource;
    RM_RESOURCE_KRV* D = args->pDstResource;
    const uint32_t ss = args->SrcSubResource, ds = args->DstSubResource;
    // Both sides need a flag buffer with ranges, and the sub-resource numbers index those ranges
    // as well as the sub-resources, so all of it is checked before the first use.
    if (!S->pFlagBuffer || !S->pFlagBuffer->pFlagBuf || !S->pFlagBuffer->pFlagBuf->pRanges ||
        !D->pFlagBuffer || !D->pFlagBuffer->pFlagBuf || !D->pFlagBuffer->pFlagBuf->pRanges ||
        ss >= S->SubResourceCount || ds >= D->SubResourceCount)
        return QV_E_INVALIDARG;
    hwmFlushMxuCache_krv(server, 0, nullptr);
    const RM_FLAGRANGE_KRV& sr = S->pFlagBuffer->pFlagBuf->pRanges[ss];
    const RM_FLAGRANGE_KRV& dr = D->pFlagBuffer->pFlagBuf->pRanges[ds];
    const int32_t n = args->SrcBox.back - args->SrcBox.front;
    // Ranges are counted in bits, with Length for one slice. Start 8192, Length 4096 and front 2
    // give 16384, which is byte 2048 of the flag buffer.
    const uint32_t sstart = (uint32_t)args->SrcBox.front * sr.Length + sr.Start;
    const uint32_t dstart = (uint32_t)args->DstBox.front * dr.Length + dr.Start;

    // Each flag buffer as a one-sub-resource buffer on the stack.
    struct Wrapper {
        // The resource points at the sub-resource and slice in the same wrapper, so Init has to
        // run on the final object and the wrapper must not be copied. The allocation is borrowed
        // from the flag buffer. The structured flag stays clear, so rmiBufferCpuBlt_krv takes the
        // offsets as plain bits.
        RM_RESOURCE_KRV r{};
        RM_SUBRESOURCEINFO_KRV sub{};
        RM_SLICEINFO_KRV slice{};
        void Init(MM_ALLOCATION_KRV* a, uint32_t width)
        {
            r.pAllocations = a;
            r.AllocationCount = 1;
            r.BitsPerElement = 8;
            r.Hw_Surf_Format = HW_FMT_R8_UINT;
            r.Pool = RM_POOL_LOCAL;
            r.Dimension = RM_DIMENSION_1D;
            r.Width = (uint32_t)a->Size;
            r.Height = 1;
            r.Depth = 1;
            r.MipLevels = 1;
            r.ArraySize = 1;
            r.SubResourceCount = 1;
            r.pSubResources = &sub;
            sub.Width = width;
            sub.Height = 1;
            sub.Depth = 1;
            // Pitch and slice size cover the whole allocation, while Width is just the bytes to be
            // copied; the offsets in the blit arguments count from the start of the allocation.
            sub.Pitch = (uint32_t)a->Size;
            sub.SliceSize = (uint32_t)a->Size;
            sub.pSlices = &slice;
        }
    } ws, wd;
    // A box with back before front gives a negative count, which is taken as 0; converted to
    // unsigned directly it would become a huge size.
    const uint32_t width = (sr.Length * (uint32_t)(n > 0 ? n : 0)) / 8;
    ws.Init(&S->pFlagBuffer->pFlagBuf->Allocation, width);
    wd.Init(&D->pFlagBuffer->pFlagBuf->Allocation, width);
    RMARG_BUFFERBLT_KRV b{};
    b.pSrcResource = &ws.r;
    b.pDstResource = &wd.r;
    b.SrcOffset = sstart;
    b.DstOffset = dstart;
    b.Size = sr.Length * (uint32_t)(n > 0 ? n : 0);
    QVRESULT res;
    if (rmiCanUseCeBufBlt_krv(server, &b)) {
        hwmSendInternalFenceWaitPair_krv(server, 2, 4, nullptr);
        rmiCeBufBlt_krv(server, &b);
        uint32_t mask = 0;
        // The source's mask is handed on to the destination's request, and the mask that comes
        // back from that one is sent once, after the copy has been issued. Sending before both
        // requests would leave out one of the surfaces.
        HWM_SYNC_FENCEREQARG_KRV fs{S->pSync, 8, 0, nullptr};
        hwmUpdateInternalFenceReq_krv(server, &fs);
        HWM_SYNC_FENCEREQARG_KRV fd{D->pSync, 1, fs.FenceMask, nullptr};
        hwmUpdateInternalFenceReq_krv(server, &fd);
        mask = fd.FenceMask;
        res = hwmSendInternalFenceReq_krv(server, &mask, nullptr);
    } else {
        res = rmiBufferCpuBlt_krv(server, &b);
    }
    // Compression state of the copied slices.
    RM_SUBRESOURCEINFO_KRV& so = S->pSubResources[ss];
    RM_SUBRESOURCEINFO_KRV& dd = D->pSubResources[ds];
    // Bit 1 follows the source while the destination's other bits stay: 0x5 with a source of 0x2
    // becomes 0x7.
    dd.Status = (uint16_t)((dd.Status & ~2u) | (so.Status & 2u));
    for (int32_t k = 0; k < n; ++k) {
        const uint32_t sz = (uint32_t)(args->SrcBox.front + k), dz = (uint32_t)(args->DstBox.front + k);
        // A depth of 0 counts as one slice. The loop ends at the first slice outside either side,
        // so a box deeper than the records does not run past the arrays.
        if (sz >= (so.Depth ? so.Depth : 1u) || dz >= (dd.Depth ? dd.Depth : 1u)) break;
        RM_SLICEINFO_KRV& a = so.pSlices[sz];
        RM_SLICEINFO_KRV& c = dd.pSlices[dz];
        // The low four bits, which include the packing, describe the flag data just copied and
        // have to go with it; the high bits belong to the destination. 0xA5 with a source of 0x3E
        // becomes 0xAE. The clear values follow as well, because a fast-cleared slice is read
        // through them.
        c.Status = (uint8_t)((c.Status & ~0xFu) | (a.Status & 0xFu));
        std::memcpy(c.WholeClearValue, a.WholeClearValue, sizeof c.WholeClearValue);
        std::memcpy(c.FastClearValue, a.FastClearValue, sizeof c.FastClearValue);
    }
    rmiSetFbDirtyMask_krv(server, D, ds);
    return res;
}

}  // extern "C"
