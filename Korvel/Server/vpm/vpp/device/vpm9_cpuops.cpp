// CPU surface operations of the video device on linear and tiled surfaces.
#include <cstring>

#include "hwm_copy.h"
#include "mm_api.h"
#include "os_mem.h"
#include "rm_create.h"
#include "svc_device.h"
#include "tiv2_cmdspace.h"
#include "tiv2_device9.h"
#include "tiv2_server.h"
#include "tiv2_vprocess9.h"
#include "vpm9_blt_arg.h"
#include "vpm9_resource.h"
#include "vpm9_mapping.h"
#include "vpm9_tiled.h"
#include "vpp_log.h"

namespace {

using vpmi::Mapping;

// Works on video surfaces with the CPU: it fills them, converts between tiled and linear NV12 and
// between pixel formats, and copies P010 rectangles; smaller helpers convert colours, make a black
// temporary, copy allocations and manage DI contexts. A surface routine checks its parameters,
// maps the memory through Mapping objects and then reads or writes the bytes. The NV12 routines
// that may meet a surface with a separate CPU view go through Nv12tTarget, which puts a temporary
// in its place and uses VPP copies to move the contents in or out. Where such a routine writes,
// its Mapping has to end before Close starts the copy back.
bool IsTiled(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_TILED); }

// A lock failure of a routine: its code, or 0x80000008 when none was given.
QVRESULT LockFailure(const Mapping& m)
{
    // Without the fallback, a mapping that failed but left a non-negative code would reach the
    // caller as success.
    return m.result() < 0 ? m.result() : (QVRESULT)TIV2_E_REFUSED;
}

bool ValidSub(const RM_RESOURCE_KRV* r, uint32_t sub)
{
    // Callers put this first in their conditions, because it proves the pointer is not null before
    // the format, size and flags are read.
    return r && r->pSubResources && sub < r->SubResourceCount;
}

// A tiled NV12 surface whose mapping holds its whole layout.
bool NV12TFits(const RM_RESOURCE_KRV* r, const Mapping& m)
{
    // Callers pass the original surface even when the mapping belongs to its temporary. That works
    // because Nv12tTarget gives the temporary the same width and height.
    return vpmiNV12TBytes(r->Width, r->Height) <= m.bytes();
}

// A surface that keeps its CPU view apart (flag byte 13 bit 1) is worked on
// through a temporary tiled NV12 surface of its size.
bool NeedsTempSurface(const RM_RESOURCE_KRV* r) { return rmFlagTest(r->Flags, DEV_RMF_API_BIT7); }

// The whole of one sub-resource into another of the same size, on the VPP.
QVRESULT VppWholeCopy(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub, RM_RESOURCE_KRV* dst,
                      uint32_t dstSub)
{
    return vpmi9_VppCopy_krv(server, src, srcSub, TIV2_RECT{0, 0, (int32_t)src->Width, (int32_t)src->Height},
                             dst, dstSub, TIV2_RECT{0, 0, (int32_t)dst->Width, (int32_t)dst->Height});
}

// The tiled NV12 surface a routine works on: the surface itself, or for a
// surface that keeps its CPU view apart a temporary one (its contents copied
// in when the routine reads or keeps them, copied back when it writes),
// destroyed when the routine ends.
class Nv12tTarget {
public:
    // Use in this order: Open, map resource() at sub(), let the Mapping end, then Close if the
    // routine wrote. Leaving without Close discards the temporary, so a failure on that road does
    // not reach the real surface.
    Nv12tTarget(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub)
        : server_(server), surface_(surface), sub_(sub) {}
    ~Nv12tTarget() { vpmi9_DestroyTempResource_krv(server_, temp_); }
    // The object owns its temporary; a copy would destroy the same surface a second time.
    Nv12tTarget(const Nv12tTarget&) = delete;
    Nv12tTarget& operator=(const Nv12tTarget&) = delete;

    // 0, or 0x80000008 after the message when the temporary surface cannot
    // be made or filled.
    QVRESULT Open(bool copyIn, bool copyBack, const char* failure)
    {
        copyBack_ = copyBack;
        // With temp_ left null, resource() and sub() hand back the surface itself and Close has
        // nothing to copy.
        if (!NeedsTempSurface(surface_)) return QV_OK;
        VPM9_CREATERESOURCE_ARG_KRV c;
        std::memset(&c, 0, sizeof c);
        c.Format = 120;
        rmFlagSet(c.Flags, DEV_RMF_TILED);
        rmFlagSet(c.Flags, DEV_RMF_VIDEO_SURFACE);
        // One sub-resource is enough, which is why sub() answers 0 whenever the temporary is in
        // use.
        c.Count = 1;
        c.Width = surface_->Width;
        c.Height = surface_->Height;
        c.ppResource = &temp_;
        if (vpmi9_CreateTempResource_krv(server_, &c) < 0 || !temp_) {
            // Drops whatever a failed creation may have left, so that neither the destructor nor
            // resource() uses it.
            temp_ = nullptr;
            PrintLog("%s", failure);
            return (QVRESULT)TIV2_E_REFUSED;
        }
        // Needed when the routine reads the picture or changes part of it. Without it, the copy
        // back would replace the untouched part with the temporary's undefined contents. If this
        // copy fails, the destructor still frees the temporary.
        if (copyIn && VppWholeCopy(server_, surface_, sub_, temp_, 0) < 0) {
            PrintLog("%s", failure);
            return (QVRESULT)TIV2_E_REFUSED;
        }
        return QV_OK;
    }
    RM_RESOURCE_KRV* resource() const { return temp_ ? temp_ : surface_; }
    uint32_t sub() const { return temp_ ? 0u : sub_; }
    // The routine's result, or the copy-back's failure.
    QVRESULT Close(QVRESULT result)
    {
        // A failed routine is not copied back, so a half-written temporary does not overwrite the
        // surface.
        if (!temp_ || !copyBack_ || result < 0) return result;
        const QVRESULT back = VppWholeCopy(server_, temp_, 0, surface_, sub_);
        return back < 0 ? back : result;
    }

private:
    TIV2Server_krv* server_;
    RM_RESOURCE_KRV* surface_;
    uint32_t sub_;
    RM_RESOURCE_KRV* temp_ = nullptr;
    bool copyBack_ = false;
};

// The rectangle clipped to the surface (empty when nothing is left).
TIV2_RECT Clip(const TIV2_RECT* rect, uint32_t width, uint32_t height)
{
    // A null rectangle means the whole surface. On 640x480, the rectangle (-8, 10, 700, 500)
    // becomes (0, 10, 640, 480).
    TIV2_RECT c = rect ? *rect : TIV2_RECT{0, 0, (int32_t)width, (int32_t)height};
    if (c.left < 0) c.left = 0;
    if (c.top < 0) c.top = 0;
    if (c.right > (int32_t)width) c.right = (int32_t)width;
    if (c.bottom > (int32_t)height) c.bottom = (int32_t)height;
    // Keeps the extents from turning negative before callers cast them to unsigned. With left 700
    // and right 800 on a 640 wide surface, right is cut to 640 and then raised to 700, leaving
    // width 0.
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

QVRESULT CheckNV12T(const RM_RESOURCE_KRV* r, uint32_t sub, const char* fn)
{
    // The tiled test matters because the callers address the bytes by tile, not by pitch. Callers
    // return the code unchanged, and `fn` puts their name in the log.
    if (!ValidSub(r, sub) || r->Hw_Surf_Format != 120 || !IsTiled(r)) {
        PrintLog(VPP_LOG_ERR "%s: function parameter error.\n", fn);
        return (QVRESULT)TIV2_E_REFUSED;
    }
    return QV_OK;
}

// A linear NV12 sub-resource and a tiled one of the same size, the pair of
// the conversions between the two layouts; a refusal is logged under `fn`.
bool NV12PairOk(const RM_RESOURCE_KRV* linear, uint32_t linearSub, const RM_RESOURCE_KRV* tiled,
                uint32_t tiledSub, const char* fn)
{
    // The linear side comes first whichever way the data moves, so vpmi9_CPUNV12TtoNV12L passes
    // its destination first. Equal sizes are needed because the conversions take a single width
    // and height for both surfaces.
    if (!ValidSub(linear, linearSub) || linear->Hw_Surf_Format != 120 || IsTiled(linear) ||
        CheckNV12T(tiled, tiledSub, fn) != QV_OK || linear->Width != tiled->Width ||
        linear->Height != tiled->Height) {
        PrintLog(VPP_LOG_ERR "%s: function parameter error.\n", fn);
        return false;
    }
    return true;
}

// A fill of part of a tiled NV12 sub-resource through its CPU view (the
// surface's own bytes, or a temporary copy written back after): `fill` gets
// the view's first byte. A refusal is logged under `fn`.
template <class Fill>
QVRESULT FillNV12T(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub, const char* fn, Fill fill)
{
    QVRESULT result = CheckNV12T(surface, sub, fn);
    if (result != QV_OK) return result;
    Nv12tTarget t(server, surface, sub);
    // Contents are copied in because the fill covers a rectangle of one plane; the rest of the
    // picture has to survive the copy back.
    result = t.Open(true, true, VPP_LOG_ERR "vpmi9_CPUclearNV12T: pTmpResource create fail.\n");
    if (result != QV_OK) return result;
    {
        // The inner block ends the mapping before Close lets the VPP read the temporary.
        Mapping m(server, t.resource(), t.sub(), true, true);
        if (!m.ok()) return LockFailure(m);
        if (!NV12TFits(surface, m)) return (QVRESULT)TIV2_E_REFUSED;
        fill(m.base());
    }
    return t.Close(QV_OK);
}

uint8_t Clamp255(double v) { return v <= 0.0 ? 0 : v >= 255.0 ? 255 : (uint8_t)v; }

// The whole tiled NV12 surface: Y tiles, then the UV template.
QVRESULT ClearWholeNV12T(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub, uint8_t y,
                         uint8_t u, uint8_t v)
{
    Mapping m(server, surface, sub, true, true);
    if (!m.ok()) return LockFailure(m);
    if (!NV12TFits(surface, m)) return (QVRESULT)TIV2_E_REFUSED;
    const VPM9_NV12T_LAYOUT l = vpmiNV12TLayout(surface->Width, surface->Height);
    // Luma tile rows are 128 lines high: an AlignedHeight of 1152 gives 9 of them.
    const uint32_t fullYRows = l.AlignedHeight >> 7;
    // Widened to 64 bits here, so the products and offsets below are computed in 64 bits as well.
    const uint64_t tileRow = (uint64_t)l.TilesAcross * VPM9_TILE_BYTES;
    std::memset(m.base(), y, fullYRows * tileRow);
    // The UV template: every 128 bytes hold 64 U then 64 V.
    uint8_t uvTile[VPM9_TILE_BYTES];
    // Each step writes 128 bytes, so VPM9_TILE_BYTES has to be a multiple of 128 for the last one
    // to stay inside the template.
    for (uint32_t i = 0; i < VPM9_TILE_BYTES; i += 128) {
        std::memset(uvTile + i, u, 64);
        std::memset(uvTile + i + 64, v, 64);
    }
    // The UV plane starts at a tile row of its own.
    const uint64_t total = vpmiNV12TBytes(surface->Width, surface->Height);
    // Copies a whole tile per step, so the bytes after the luma rows have to be a whole number of
    // tiles. The size check above covers them up to `total`.
    for (uint64_t off = fullYRows * tileRow; off < total; off += VPM9_TILE_BYTES)
        std::memcpy(m.base() + off, uvTile, VPM9_TILE_BYTES);
    return QV_OK;
}

}  // namespace

extern "C" {

QVRESULT vpmi9_CPUclearNV12T_Y_Rect(TIV2Server_krv* server, RM_RESOURCE_KRV* surface,
                                    uint32_t sub, uint8_t y, const TIV2_RECT* rect)
{
    return FillNV12T(server, surface, sub, "vpmi9_CPUclearNV12T_Y_Rect", [&](uint8_t* bytes) {
        const TIV2_RECT c = Clip(rect, surface->Width, surface->Height);
        // The fill takes a pair of byte values. Luma passes y twice; the UV routine passes u and v
        // with the chroma flag set.
        vpmiNV12TFill(bytes, surface->Width, surface->Height, false, (uint32_t)c.left,
                      (uint32_t)c.top, (uint32_t)(c.right - c.left), (uint32_t)(c.bottom - c.top), y, y);
    });
}

QVRESULT vpmi9_CPUclearNV12T_UV_Rect(TIV2Server_krv* server, RM_RESOURCE_KRV* surface,
                                     uint32_t sub, uint8_t u, uint8_t v, const TIV2_RECT* rect)
{
    return FillNV12T(server, surface, sub, "vpmi9_CPUclearNV12T_UV_Rect", [&](uint8_t* bytes) {
        // The chroma pairs and rows under the rectangle's even pixels and rows
        // from its first ones on.
        const TIV2_RECT c = Clip(rect, surface->Width, surface->Height & ~1u);
        // Extents round up, so an odd one still covers its last chroma sample: left 2 and right 7
        // give 3 pairs from pair 1, which are pixels 2 to 7. Clipping to an even height keeps the
        // chroma rows within half of it: a height of 721 clips at 720, or 360 chroma rows.
        const uint32_t pairs = (uint32_t)(c.right - c.left + 1) / 2u;
        const uint32_t rows = (uint32_t)(c.bottom - c.top + 1) / 2u;
        vpmiNV12TFill(bytes, surface->Width, surface->Height, true, (uint32_t)c.left / 2u,
                      (uint32_t)c.top / 2u, pairs, rows, u, v);
    });
}

QVRESULT vpmi9_CPUclearNV12T(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                             uint8_t y, uint8_t u, uint8_t v)
{
    QVRESULT result = CheckNV12T(surface, sub, "vpmi9_CPUclearNV12T");
    if (result != QV_OK) return result;
    Nv12tTarget t(server, surface, sub);
    // Nothing is copied in, since both planes are overwritten completely.
    result = t.Open(false, true, VPP_LOG_ERR "vpmi9_CPUclearNV12T: pTmpResource create fail.\n");
    if (result != QV_OK) return result;
    // The mapping lives inside ClearWholeNV12T and has ended by the time Close runs, so no extra
    // block is needed here.
    return t.Close(ClearWholeNV12T(server, t.resource(), t.sub(), y, u, v));
}

QVRESULT vpmi9_CPUclearUYVY(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                            uint8_t u, uint8_t y, uint8_t v, const TIV2_RECT* rect)
{
    // Tiled surfaces are refused because the loop below finds its rows by pitch.
    if (!ValidSub(surface, sub) || surface->Hw_Surf_Format != 68 || IsTiled(surface)) {
        PrintLog(VPP_LOG_ERR "vpmi9_CPUclearUYVY: function parameter error.\n");
        return (QVRESULT)TIV2_E_REFUSED;
    }
    Mapping m(server, surface, sub, true, true);
    if (!m.ok()) return (QVRESULT)TIV2_E_REFUSED;
    // One pixel pair: U, Y0, V, Y1.
    const uint32_t word = (uint32_t)u | ((uint32_t)y << 8) | ((uint32_t)v << 16) | ((uint32_t)y << 24);
    // The row count comes from the sub-resource, while the width comes from the surface.
    const uint32_t rows = surface->pSubResources[sub].Height;
    const TIV2_RECT c = Clip(rect, surface->Width, rows);
    // The range widens outward to whole pairs, since a pair shares one U and one V: left 3 and
    // right 7 give pairs 1 to 3, so pixels 2 to 7 are written.
    const uint32_t firstPair = (uint32_t)c.left / 2u, endPair = ((uint32_t)c.right + 1u) / 2u;
    // Checked once before the loop: all rows must lie inside the mapping and the last pair inside
    // the pitch. The products are 64-bit so that large values cannot wrap and pass.
    if ((uint64_t)m.pitch() * rows > m.bytes() || (uint64_t)endPair * 4u > m.pitch())
        return (QVRESULT)TIV2_E_REFUSED;
    for (int32_t row = c.top; row < c.bottom; ++row) {
        uint8_t* line = m.base() + (uint64_t)row * m.pitch();
        for (uint32_t i = firstPair; i < endPair; ++i) std::memcpy(line + 4u * i, &word, 4);
    }
    return QV_OK;
}

QVRESULT vpmi9_CPUSysMemtoSurface(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                                  RM_RESOURCE_KRV* dst, uint32_t dstSub)
{
    // Rows are copied byte for byte, with no conversion or scaling, so format and size have to
    // match and both sides have to be linear.
    if (!ValidSub(src, srcSub) || !ValidSub(dst, dstSub) ||
        src->Hw_Surf_Format != dst->Hw_Surf_Format || IsTiled(src) || IsTiled(dst) ||
        src->Width != dst->Width || src->Height != dst->Height) {
        PrintLog(VPP_LOG_ERR "vpmi9_CPUSysMemtoSurface: function parameter error.\n");
        return (QVRESULT)TIV2_E_REFUSED;
    }
    Mapping s(server, src, srcSub, false, false);
    if (!s.ok()) return LockFailure(s);
    Mapping d(server, dst, dstSub, true, false);
    if (!d.ok()) return LockFailure(d);
    const bool twoPlanes = src->Hw_Surf_Format == 120 || src->Hw_Surf_Format == 48;
    // The two-plane formats carry half as many chroma rows after the luma rows: a height of 1080
    // means 1620 rows. This counts on the chroma starting right at row Height in both surfaces.
    const uint32_t rows = twoPlanes ? src->Height * 3u / 2u : src->Height;
    // The smaller pitch keeps the copy inside a row on both sides: with pitches of 2048 and 1920,
    // 1920 bytes are copied per row.
    const uint32_t bytes = s.pitch() < d.pitch() ? s.pitch() : d.pitch();
    for (uint32_t row = 0; row < rows; ++row)
        std::memcpy(d.base() + (uint64_t)row * d.pitch(), s.base() + (uint64_t)row * s.pitch(),
                    bytes);
    return QV_OK;
}

QVRESULT vpmi9_CPUNV12LtoNV12T(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                               RM_RESOURCE_KRV* dst, uint32_t dstSub)
{
    if (!NV12PairOk(src, srcSub, dst, dstSub, "vpmi9_CPUNV12LtoNV12T"))
        return (QVRESULT)TIV2_E_REFUSED;
    Nv12tTarget t(server, dst, dstSub);
    const QVRESULT opened =
        t.Open(false, true, VPP_LOG_ERR "vpmi9_CPUNV12LtoNV12T: pTmpDstResource create fail.\n");
    if (opened != QV_OK) return opened;
    {
        // Both mappings end with this block, before Close may copy the temporary into the
        // destination.
        Mapping s(server, src, srcSub, false, false);
        if (!s.ok()) return LockFailure(s);
        Mapping d(server, t.resource(), t.sub(), true, true);
        if (!d.ok()) return LockFailure(d);
        // The linear-to-tiled conversion gets no destination size in bytes, so the room has to be
        // proved here.
        if (!NV12TFits(dst, d)) return (QVRESULT)TIV2_E_REFUSED;
        vpmiNV12LinearToTiled(s.base(), s.pitch(), src->Width, src->Height, d.base());
    }
    return t.Close(QV_OK);
}

QVRESULT vpmi9_CPUNV12TtoNV12L(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                               RM_RESOURCE_KRV* dst, uint32_t dstSub)
{
    if (!NV12PairOk(dst, dstSub, src, srcSub, "vpmi9_CPUNV12TtoNV12L"))
        return (QVRESULT)TIV2_E_REFUSED;
    Nv12tTarget t(server, src, srcSub);
    const QVRESULT opened =
        t.Open(true, false, VPP_LOG_ERR "vpmi9_CPUNV12TtoNV12L: pTmpSrcResource create fail.\n");
    if (opened != QV_OK) return opened;
    Mapping s(server, t.resource(), t.sub(), false, true);
    if (!s.ok()) return LockFailure(s);
    if (!NV12TFits(src, s)) return (QVRESULT)TIV2_E_REFUSED;
    Mapping d(server, dst, dstSub, true, false);
    if (!d.ok()) return LockFailure(d);
    // No Close is called, as the source was only read; the destructor drops the temporary.
    vpmiNV12TiledToLinear(s.base(), src->Width, src->Height, d.base(), d.pitch());
    return QV_OK;
}

QVRESULT vpmi9_CPUUYVYtoYUY2L(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                              RM_RESOURCE_KRV* dst, uint32_t dstSub)
{
    if (!ValidSub(src, srcSub) || !ValidSub(dst, dstSub) || src->Hw_Surf_Format != 68 ||
        dst->Hw_Surf_Format != 99 || src->Width != dst->Width || src->Height != dst->Height) {
        PrintLog(VPP_LOG_ERR "vpmi9_CPUUYVYtoYUY2L: function parameter error.\n");
        return (QVRESULT)TIV2_E_REFUSED;
    }
    Mapping s(server, src, srcSub, false, false);
    if (!s.ok()) return LockFailure(s);
    Mapping d(server, dst, dstSub, true, false);
    if (!d.ok()) return LockFailure(d);
    const uint32_t words = src->Width / 2u;
    for (uint32_t row = 0; row < src->Height; ++row) {
        const uint8_t* in = s.base() + (uint64_t)row * s.pitch();
        uint8_t* out = d.base() + (uint64_t)row * d.pitch();
        for (uint32_t i = 0; i < words; ++i) {
            uint32_t w;
            std::memcpy(&w, in + 4u * i, 4);
            // Exchanges the two bytes in each half of the word, turning U, Y0, V, Y1 into Y0, U,
            // Y1, V. The bytes 80 10 40 20 (hex) load as 0x20401080 and become 0x40208010, stored
            // as 10 80 20 40. Width and chroma resolution are equal in both formats, so nothing is
            // resampled.
            w = ((w & 0x00FF00FFu) << 8) | ((w & 0xFF00FF00u) >> 8);
            std::memcpy(out + 4u * i, &w, 4);
        }
    }
    return QV_OK;
}

QVRESULT vpmi9_CPUNV12T_XRGBL(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                              RM_RESOURCE_KRV* dst, uint32_t dstSub)
{
    if (!ValidSub(dst, dstSub) || (dst->Hw_Surf_Format != 80 && dst->Hw_Surf_Format != 81) ||
        !ValidSub(src, srcSub) || src->Hw_Surf_Format != 120 || !IsTiled(src) ||
        src->Width != dst->Width || src->Height != dst->Height) {
        PrintLog(VPP_LOG_ERR "vpmi9_CPUNV12T_XRGBL: function parameter error.\n");
        return (QVRESULT)TIV2_E_REFUSED;
    }
    Nv12tTarget t(server, src, srcSub);
    if (t.Open(true, false, "ERROR! :VPP:vpmi9_CPUNV12T_XRGBL(). Create DisLock resource failed.\n") !=
        QV_OK)
        return QV_OK;
    Mapping s(server, t.resource(), t.sub(), false, true);
    if (!s.ok()) return LockFailure(s);
    if (!NV12TFits(src, s)) return (QVRESULT)TIV2_E_REFUSED;
    Mapping d(server, dst, dstSub, true, false);
    if (!d.ok()) return LockFailure(d);
    // Has to come before the size check, where Height - 1 would wrap around for an empty surface.
    if (src->Height == 0 || src->Width == 0) return QV_OK;
    // The last row needs only its pixels, not a full pitch. For 1920x1080 with a pitch of 7680
    // this is 7680 * 1079 + 7680 = 8294400 bytes.
    if ((uint64_t)d.pitch() * (src->Height - 1u) + 4ull * src->Width > d.bytes())
        return (QVRESULT)TIV2_E_REFUSED;
    // The tiled picture band by band as linear rows.
    void* scratch = nullptr;
    if (osAllocMem(vpmiNV12TBandBytes(src->Width), TAG_DQ79, &scratch) != 0 || !scratch)
        return (QVRESULT)TIV2_E_OUTOFMEMORY;
    // One scratch buffer serves all bands, so the rows of a band have to be converted before the
    // next one is detiled over them.
    for (uint32_t band = 0; band * VPM9_NV12T_BAND_ROWS < src->Height; ++band) {
        const VPM9_NV12T_BAND b = vpmiNV12TDetileBand(s.base(), src->Width, src->Height, band,
                                                      static_cast<uint8_t*>(scratch));
        for (uint32_t i = 0; i < b.Rows; ++i) {
            const uint8_t* luma = b.Luma(i);
            const uint8_t* uv = b.Chroma(i);
            uint8_t* out = d.base() + (uint64_t)(b.First + i) * d.pitch();
            for (uint32_t x = 0; x < src->Width; ++x) {
                const double Y = luma[x];
                // Two neighbouring pixels share one chroma pair: pixels 2 and 3 both read U from
                // byte 2 and V from byte 3.
                const double U = uv[x & ~1u] - 128.0;
                const double V = uv[(x & ~1u) + 1u] - 128.0;
                // Luma is used without an offset, and the 0.5 turns Clamp255's truncation into
                // rounding. Y, U and V all at 128 give 0xFF808080; the top byte is set to 255 for
                // every pixel.
                const uint32_t px = 0xFF000000u | (uint32_t)Clamp255(Y + 1.402 * V + 0.5) << 16 |
                                    (uint32_t)Clamp255(Y - 0.3441 * U - 0.7141 * V + 0.5) << 8 |
                                    Clamp255(Y + 1.772 * U + 0.5);
                std::memcpy(out + 4u * x, &px, 4);
            }
        }
    }
    // The loops have no early exit. A return added between the allocation and this line would have
    // to free the buffer itself.
    osFreeMem(scratch);
    return QV_OK;
}

QVRESULT vpmi9_CPUBlt_P010toP010(TIV2Server_krv* server, const VPM9_BLT_ARG_KRV* request)
{
    // A null request turns into null surfaces here, which the ValidSub test below refuses, so no
    // separate check is needed.
    RM_RESOURCE_KRV* src = request ? request->pSrcResource : nullptr;
    RM_RESOURCE_KRV* dst = request ? request->pDstResource : nullptr;
    const uint32_t srcSub = request ? request->SrcSubResIdx : 0u;
    const uint32_t dstSub = request ? request->DstSubResIdx : 0u;
    const TIV2_RECT* srcRect = request ? &request->SrcRect : nullptr;
    const TIV2_RECT* dstRect = request ? &request->DstRect : nullptr;
    if (!ValidSub(src, srcSub) || !ValidSub(dst, dstSub) || src->Hw_Surf_Format != 48 ||
        dst->Hw_Surf_Format != 48) {
        PrintLog(VPP_LOG_ERR "vpmi9_CPUBlt_P010toP010: function parameter error.\n");
        return (QVRESULT)TIV2_E_REFUSED;
    }
    const TIV2_RECT sr = Clip(srcRect, src->Width, src->Height);
    const TIV2_RECT dr = Clip(dstRect, dst->Width, dst->Height);
    // Sizes are compared after clipping, as the copy does not scale. A 1920 wide request fits a
    // 1920 wide source but is cut to 1280 on a 1280 wide destination, and is refused.
    if (sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top) {
        PrintLog(VPP_LOG_ERR "vpmi9_CPUBlt_P010toP010: function parameter error.\n");
        return (QVRESULT)TIV2_E_REFUSED;
    }
    Mapping s(server, src, srcSub, false, IsTiled(src));
    if (!s.ok()) return QV_OK;
    Mapping d(server, dst, dstSub, true, IsTiled(dst));
    if (!d.ok()) return QV_OK;
    // Each side carries its own layout, so tiled and linear surfaces can be mixed. The pitch test
    // below applies to linear sides at two bytes per sample: a width of 1920 needs a pitch of at
    // least 3840.
    const VPM9_P010_SIDE ss{s.base(), src->Width, src->Height, IsTiled(src), s.pitch()};
    const VPM9_P010_SIDE ds{d.base(), dst->Width, dst->Height, IsTiled(dst), d.pitch()};
    // Both layouts inside their mappings, linear rows inside their pitch.
    if (vpmiP010Bytes(ss) > s.bytes() || vpmiP010Bytes(ds) > d.bytes() ||
        (!ss.Tiled && 2ull * ss.Width > ss.Pitch) || (!ds.Tiled && 2ull * ds.Width > ds.Pitch)) {
        PrintLog(VPP_LOG_ERR "vpmi9_CPUBlt_P010toP010: surface past its allocation.\n");
        return (QVRESULT)TIV2_E_REFUSED;
    }
    vpmiP010CopyRect(ds, (uint32_t)dr.left, (uint32_t)dr.top, ss, (uint32_t)sr.left, (uint32_t)sr.top,
                     (uint32_t)(sr.right - sr.left), (uint32_t)(sr.bottom - sr.top));
    return QV_OK;
}

uint32_t vpmi9_AYUVColorToRGBColor_krv(const uint8_t ayuv[4], uint32_t matrix)
{
    if (!ayuv) return 0;
    // The bytes are read as V, U, Y from index 0 up; the byte at index 3 is not used.
    const double y = (double)ayuv[2] - 16.0, cb = (double)ayuv[1] - 128.0,
                 cr = (double)ayuv[0] - 128.0;
    double r, g, b;
    // Only matrix 1 scales luma by 1.164; the other branches use the offset value as it is. With Y
    // 235 and neutral chroma, matrix 1 gives 219 * 1.164 = 254.9, cut to 254 per channel
    // (0xFEFEFE), while the others give 219 (0xDBDBDB).
    if (matrix == 1) {
        r = 1.164 * y + 1.793 * cr;
        g = 1.164 * y - 0.213 * cb - 0.534 * cr;
        b = 1.164 * y + 2.115 * cb;
    } else if (matrix == 3) {
        r = y + 1.402 * cr;
        g = y - 0.344136 * cb - 0.714136 * cr;
        b = y + 1.772 * cb;
    } else {
        r = y + 1.40199 * cr;
        g = y - 0.34414 * cb - 0.71414 * cr;
        b = y + 1.77199 * cb;
    }
    return (uint32_t)Clamp255(r) << 16 | (uint32_t)Clamp255(g) << 8 | Clamp255(b);
}

uint32_t GetBlackFillColor(Hw_Surf_Format format)
{
    // The values encode Y 16 with U and V 128 in the word order the fill expects for the format.
    // 0x10801080 is the word vpmi9_CPUclearUYVY builds from them, and 0x80108010 is the Y, U, Y, V
    // order. The default of 0 tells vpmi9_CreateTmpResourceAndFillBlackColor to leave out the
    // fill.
    switch (format) {
    case 48: case 112: case 120: return 0xFF108080u;
    case 68: return 0x10801080u;
    case 69: case 99: return 0x80108010u;
    default: return 0;
    }
}

// The constant 0 decides the branches in vpm9_Clear_trb2: its flush is not held back, and its
// resolve ignores the mask.
uint32_t vpmi9_IsWinowsPlayer(TIV2Server_krv* /*server*/) { return 0; }

uint32_t vpmi9_CreateTmpResourceAndFillBlackColor(TIV2Server_krv* server,
                                                  const VPM9_DECODERTPROCESSBLT_ARG_KRV* arg,
                                                  RM_RESOURCE_KRV** out)
{
    // Cleared first, so the failure exits below leave the caller a null pointer. On success the
    // caller owns the surface, since nothing here destroys it. The return value is 0 or 1, so test
    // it against zero, not for a negative code.
    if (out) *out = nullptr;
    const RM_RESOURCE_KRV* like = arg ? arg->Blt.pDstResource : nullptr;
    if (!server || !like || !out) {
        PrintLog(VPP_LOG_ERR "vpmi9_CreateAndFillBlackColor: create resource error.\n");
        return 1;
    }
    VPM9_CREATERESOURCE_ARG_KRV c;
    std::memset(&c, 0, sizeof c);
    c.Format = like->Hw_Surf_Format;
    const bool tiled = IsTiled(like);
    // The new surface takes over the tiling and the decode flag along with format and size, so
    // that it can stand in for the destination it is modelled on.
    if (tiled) rmFlagSet(c.Flags, DEV_RMF_TILED);
    if (rmFlagTest(like->Flags, DEV_RMF_DECODE_RT)) rmFlagSet(c.Flags, DEV_RMF_DECODE_RT);
    rmFlagSet(c.Flags, DEV_RMF_VIDEO_SURFACE);
    if (!tiled) c.VideoUsage = DEV_VU_BYTE16_BIT1;
    c.Count = 1;
    c.Width = like->Width;
    c.Height = like->Height;
    RM_RESOURCE_KRV* r = nullptr;
    c.ppResource = &r;
    if (vpmi9_CreateTempResource_krv(server, &c) < 0 || !r) {
        PrintLog(VPP_LOG_ERR "vpmi9_CreateAndFillBlackColor: create resource error.\n");
        return 1;
    }
    const uint32_t black = GetBlackFillColor(r->Hw_Surf_Format);
    // Formats without a black value keep whatever contents the new surface was created with.
    if (black != 0) {
        VPM9_BLT_ARG_KRV f;
        std::memset(&f, 0, sizeof f);
        f.pSrcResource = f.pDstResource = r;
        f.SrcRect = TIV2_RECT{0, 0, (int32_t)r->Width, (int32_t)r->Height};
        f.DstRect = f.FillRect = f.SrcRect;
        f.bFillColor = 1;
        f.FillColor.Word[0] = black;
        f.RotationDegree = TIV2_ROTATION_IDENTITY;
        vpm9_Blt_krv(server, &f);
    }
    *out = r;
    return 0;
}

uint32_t NV12TtoXRGBT(uint8_t* /*a*/, uint8_t* /*b*/, uint32_t /*c*/, uint32_t /*d*/) { return 0; }

QVRESULT Videomemcpy(TIV2Server_krv* server, MM_ALLOCATION_KRV* dst, MM_ALLOCATION_KRV* src,
                     uint32_t bytes)
{
    // The byte count is checked against both allocations before command space is taken, so a
    // refused call has nothing to release.
    if (!server || !dst || !src || !dst->hAllocation || !src->hAllocation || bytes > dst->Size ||
        bytes > src->Size) {
        PrintLog(VPP_LOG_ERR "Videomemcpy: function parameter error.\n");
        return (QVRESULT)TIV2_E_INVALIDARG;
    }
    constexpr uint32_t kCopyWords = 256;
    uint32_t* start = tiv2GetSpace(server, kCopyWords, 4, 4);
    if (!start) return (QVRESULT)TIV2_E_REFUSED;
    HWMARG_VIDMEMCOPY_KRV copy;
    std::memset(&copy, 0, sizeof copy);
    copy.Buffer.pDstAllocation = dst;
    copy.Buffer.pSrcAllocation = src;
    // Widened before the multiplication: 0x20000000 bytes are 0x100000000 bits, which no longer
    // fit in 32 bits.
    copy.Buffer.SizeInBits = (int64_t)bytes * 8;  // the copy engine counts bits
    // `start` stays put while the copy may move `cursor`. The release needs both to know how much
    // of the reserved space was used, and it runs even when the copy failed.
    uint32_t* cursor = start;
    const QVRESULT result = hwmVidMemCopy_krv(server, &copy, &cursor);
    tiv2ReleaseSpace(server, start, cursor);
    return result;
}

QVRESULT vpmi9_CreateVppDiContext(TIV2Server_krv* server, uint32_t* pIndex, uint32_t* pHandle)
{
    if (!server) return (QVRESULT)TIV2_E_INVALIDARG;
    // svcCreateDiContext reports success as non-zero, the reverse of QVRESULT, where QV_OK is the
    // success code.
    return svcCreateDiContext(server->hCmdManager, pIndex, pHandle) ? QV_OK
                                                                     : (QVRESULT)TIV2_E_REFUSED;
}

QVRESULT vpmi9_DestroyVppDiContext(TIV2Server_krv* server, uint32_t handle)
{
    if (!server) return (QVRESULT)TIV2_E_INVALIDARG;
    // No outcome of this call is passed on, so beyond a null server the caller sees QV_OK.
    svcDestroyDiContext(server->hCmdManager, handle);
    return QV_OK;
}

}  // extern "C"
