// The VPP video copy.
#include "vpm9_videocopy.h"

#include <cstring>

#include "os_mem.h"
#include "tiv2_device9.h"
#include "tiv2_server.h"
#include "vpm9_fence.h"
#include "vpm9_kickoff.h"
#include "vpm9_memman.h"
#include "vpp_format.h"
#include "vpp_helpers.h"
#include "vpp_log.h"
#include "vpp_regs_trb1.h"
#include "vpp_regs_trb2.h"
#include "vpp_stages.h"

namespace {

// Copies one GPU allocation into another with the video post-processor, without scaling or
// converting. The entry point picks a generation by chip id. The TRB2 path treats the allocation
// as plain rows of bytes and sends one job. The TRB1 path follows the resources' geometry, or a
// byte run when the destination is tiled, and goes in bands when neither side has a resource. Each
// path checks sizes first, then fills a zeroed register image and kick-off record, adds the
// address patches, kicks off and frees both.
constexpr uint32_t kChipTrb1 = 22;
// The pitch registers take the row length divided by 32, so 32 bytes is the shortest row that
// still gives a pitch of at least 1.
constexpr uint32_t kMinRow = 32;

// The block comes from the OS heap and no constructor runs, so T must be a plain record for which
// all zero bits are a valid start. The caller releases it with osFreeMem; null means no memory.
template <class T>
T* Zeroed()
{
    void* block = nullptr;
    if (osAllocMem(sizeof(T), TAG_DQ79, &block) != 0 || !block) return nullptr;
    std::memset(block, 0, sizeof(T));
    return static_cast<T*>(block);
}

// Used for sources and destinations alike, so equal formats and variants on both sides give equal
// codes.
uint32_t Code(const RM_RESOURCE_KRV* r)
{
    return VPP_Src_Format_Convert_TRB2((int)r->Hw_Surf_Format, (int)r->VppVariant);
}

// Serves two limits of the TRB1 byte run: the longest row in bytes and the most rows in one job.
// One band therefore moves at most 2048 x 2048 bytes, 4 MiB.
constexpr uint32_t kBandRows = 2048;

// Byte size of a resource: its first sub-resource's slice, or its first allocation.
uint64_t ResourceBytes(const RM_RESOURCE_KRV* r)
{
    // A slice size of 0 counts as unknown and falls through to the allocation. A resource with
    // neither gives 0, and sub-resources after the first are not counted.
    if (r->pSubResources && r->pSubResources[0].SliceSize) return r->pSubResources[0].SliceSize;
    return r->pAllocations ? r->pAllocations[0].Size : 0u;
}

// The clip, slice, line-buffer and arbiter fields of a TRB1 copy of w x h.
void Trb1CopyCommon(_Vpp_Global_regs_TRB1* g, uint32_t w, uint32_t h)
{
    // The clip edges are inclusive, hence w - 1 and h - 1, so neither size may be 0. Slice and
    // first slice both span the full width, which makes the copy a single slice. The line buffer
    // size is rounded up to 64: a width of 100 gives 128.
    SetVPPDefaultArbiter_TRB1(g, 0, 0, 0);
    Trb1Set_gb_cl_left(g, 0);
    Trb1Set_gb_cl_top(g, 0);
    Trb1Set_gb_cl_right(g, w - 1u);
    Trb1Set_gb_cl_bottom(g, h - 1u);
    Trb1Set_gb_slice_width(g, w);
    Trb1Set_gb_slice_pixel_num(g, w);
    Trb1Set_gb_slice_width_1st(g, w);
    Trb1Set_gb_slice_pixel_num_1st(g, w);
    Trb1Set_gb_lbuf_size(g, (w + 63u) & ~63u);
    Trb1Set_gb_blt_mode(g, 1);
    Trb1Set_gb_mob_fixalpha(g, 255);
    Trb1Set_gb_lba_bank_mode(g, 1);
}

// The 41-word block of a TRB1 copy (registers 0-26 and 38-48), its patches
// (source, destination and, for uv, the chroma plane) and the kick-off.
// dstBase: word 4 (the blend destination's base) names the destination too.
QVRESULT Trb1CopyBlock(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, const _Vpp_Global_regs_TRB1* g,
                       _VPP_Kickoff_Param* rec, MM_ALLOCATION_KRV* src, uint32_t srcOffset,
                       MM_ALLOCATION_KRV* dst, uint32_t dstOffset, bool uv, uint32_t uvOffset,
                       bool dstBase = false)
{
    // Word 0 is a header, so register r of the first run sits in word r + 1, and the patch indices
    // below count that way: word 1 is register 0, word 5 is register 4. The low byte of each
    // header is its register count, 0x1B for 27 and 0x0B for 11; a changed loop range needs a
    // changed header. Registers 27 to 37 are not sent. The total is 1 + 27 + 1 + 11 + 1 = 41
    // words.
    uint32_t* w = rec->CmdDwords;
    uint32_t n = 0;
    w[n++] = 0x4B00001Bu;
    for (uint32_t r = 0; r <= 26; ++r) w[n++] = g->reg[r];
    w[n++] = 0x4B26000Bu;
    for (uint32_t r = 38; r <= 48; ++r) w[n++] = g->reg[r];
    w[n++] = VPP_CMD_TRB1_COPY;
    rec->CmdDwordCount = n;
    // The chain stops at the first patch that is refused, and the job is then not kicked off,
    // since one of its addresses would lack a patch.
    if (mm->AddCmdPatch(1, src, VPM9_DRIVERID_VPP_SRC, 1, srcOffset) != 0 ||
        (dstBase && mm->AddCmdPatch(4, dst, VPM9_DRIVERID_VPP_DST, 1, dstOffset) != 0) ||
        mm->AddCmdPatch(5, dst, VPM9_DRIVERID_VPP_DST, 1, dstOffset) != 0 ||
        (uv && mm->AddCmdPatch(6, dst, VPM9_DRIVERID_VPP_DST, 1, uvOffset) != 0)) {
        PrintLog(VPP_LOG_ERR "VPPVideoCopy: the command patch table is full.\n");
        return QV_E_INVALIDARG;
    }
    rec->pSrcAllocation = src;
    rec->pDstAllocation = dst;
    return vpmi9_KickOffVpp_trb1(server, mm, rec);
}

// The allocation's bytes as rows of one format (codes sc, dc; b bytes a
// pixel) through one TRB2 copy.
QVRESULT Trb2RawCopy(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* src,
                     MM_ALLOCATION_KRV* dst, uint32_t sc, uint32_t dc, uint32_t b)
{
    uint64_t limit;
    // Codes 7, 8 and 14 are replaced by a plain 16-bit or 32-bit element on both sides, whatever
    // pixel size the caller passed. The limit is the longest row to try; in each case it works out
    // to no more than 8192 elements of the chosen size.
    if (sc == 7 || sc == 8) {
        limit = 16384, sc = dc = 5, b = 2;
    } else if (sc == 14) {
        limit = 32768, sc = dc = 3, b = 4;
    } else {
        limit = (uint64_t)b * 8192u;
    }
    const uint64_t size = src->Size;
    // Halves the row until it divides the size exactly, so that no tail is left over. With 2-byte
    // elements and 40960 bytes, 16384 leaves a remainder and 8192 fits, giving 5 rows of 4096
    // elements. A pixel size of 0 makes the limit and the row 0; the first loop test then fails
    // before the modulo could divide by zero, and the check below refuses the copy.
    uint64_t row = size < limit ? 256u : limit;
    while (row >= kMinRow && size % row != 0) row /= 2;
    if (b == 0 || row < kMinRow) {
        PrintLog(VPP_LOG_ERR "VPPVideoCopy_TRB2: size 0x%llx has no row of at least 32 bytes (bpp %u).\n",
                 (unsigned long long)size, b);
        return QV_E_INVALIDARG;
    }
    if (dst->Size < size) {
        PrintLog(VPP_LOG_ERR "VPPVideoCopy_TRB2: dst allocation size(0x%llx) is less than 0x%llx.\n",
                 (unsigned long long)dst->Size, (unsigned long long)size);
        return QV_E_INVALIDARG;
    }
    const uint32_t h = (uint32_t)(size / row);
    uint32_t w;
    // One-byte formats also move as 16-bit elements, so the width is half the row for both 1 and 2
    // bytes a pixel, and the format code has to change with it.
    if (b < 3) {
        w = (uint32_t)row / 2u;
        sc = dc = 5;
    } else {
        w = (uint32_t)row / b;
    }
    _Vpp_Global_regs_TRB2* g = Zeroed<_Vpp_Global_regs_TRB2>();
    _VPP_Kickoff_Param* rec = Zeroed<_VPP_Kickoff_Param>();
    if (!g || !rec) {
        if (g) osFreeMem(g);
        if (rec) osFreeMem(rec);
        PrintLog(VPP_LOG_ERR "VPPVideoCopy_TRB2: out of memory.\n");
        return QV_E_OUTOFMEMORY;
    }
    regArbDefault_TRB2(g, 1);
    // Both base registers hold the address in 256-byte units. Source, scaler and destination sizes
    // below all get the same w and h, which is what keeps the job free of scaling.
    Trb2Set_gb_src_sf_base(g, src->GpuAddress >> 8);
    Trb2Set_gb_scl_dst_sf_base(g, dst->GpuAddress >> 8);
    Trb2Set_gb_cl_left(g, 0);
    Trb2Set_gb_cl_top(g, 0);
    Trb2Set_gb_cl_right(g, w - 1u);
    Trb2Set_gb_cl_bottom(g, h - 1u);
    Trb2Set_gb_src_width(g, w);
    Trb2Set_gb_scl_dst_width(g, w);
    Trb2Set_gb_dst_sf_width(g, w);
    Trb2Set_gb_slice_width(g, w);
    Trb2Set_gb_slice_pixel_num(g, w);
    Trb2Set_gb_slice_width_1st(g, w);
    Trb2Set_gb_slice_pixel_num_1st(g, w);
    Trb2Set_gb_src_height(g, h);
    Trb2Set_gb_scl_dst_height(g, h);
    Trb2Set_gb_scl_dst_sf_height(g, h);
    Trb2Set_gb_src_pitch(g, (uint32_t)row / 32u);
    Trb2Set_gb_scl_dst_pitch(g, (uint32_t)row / 32u);
    Trb2Set_gb_src_fmt(g, sc);
    Trb2Set_gb_scl_dst_fmt(g, dc);
    Trb2Set_gb_src_en_alpha(g, (uint32_t)IsSrcAlphaFormat_src_sf((int)sc, 0));
    Trb2Set_gb_blt_mode(g, 1);
    Trb2Set_gb_mob_fixalpha(g, 255);
    Trb2Set_gb_mob_dst_alphamode(g, 1);
    Trb2Set_gb_fixcolor_mode(g, 0);
    Trb2Set_gb_fixcolor_value(g, 0);
    Trb2Set_gb_lb_cpt_offset(g, 1488);
    Trb2Set_gb_lb_cpt_size(g, 512);
    Trb2Set_gb_vpp_in_size(g, 1488);
    Trb2Set_gb_lbuf_size(g, (w + 63u) & ~63u);
    // A plain copy: no HDR buffers, so the block carries the two surface patches.
    QVRESULT rc = vppWriteBlockTrb2(g, mm, rec, VPP_SUBRES_KRV{src, 0}, VPP_SUBRES_KRV{dst, 0}, nullptr,
                                    nullptr);
    if (rc == QV_OK) {
        // The fence value must be in the record before the kick-off reads it, and it is only taken
        // once the command block has been written without error.
        GetFenceValue(server, VPM9_FENCE_VPP, &rec->FenceValue);
        rec->pSrcAllocation = src;
        rec->pDstAllocation = dst;
        rc = vpmi9_KickOffVpp_trb2(server, mm, rec);
    }
    osFreeMem(g);
    osFreeMem(rec);
    return rc;
}

}  // namespace

extern "C" {

QVRESULT VPPVideoCopy_alloc_TRB2(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV*,
                                 MM_ALLOCATION_KRV* src, MM_ALLOCATION_KRV* dst)
{
    if (!server || !mm || !src || !dst) {
        PrintLog(VPP_LOG_ERR "VPPVideoCopy_alloc_TRB2: missing server, patch list or allocation.\n");
        return QV_E_INVALIDARG;
    }
    // No format to go by: the bytes move as 16-bit elements.
    return Trb2RawCopy(server, mm, src, dst, 5, 5, 2);
}

QVRESULT VPPVideoCopy_TRB2(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* extra,
                           MM_ALLOCATION_KRV* src, MM_ALLOCATION_KRV* dst)
{
    if (!server || !mm || !src || !dst) {
        PrintLog(VPP_LOG_ERR "VPPVideoCopy_TRB2: missing server, patch list or allocation.\n");
        return QV_E_INVALIDARG;
    }
    const RM_RESOURCE_KRV* sr = src->pResource;
    const RM_RESOURCE_KRV* dr = dst->pResource;
    if (!sr && !dr) return VPPVideoCopy_alloc_TRB2(server, mm, extra, src, dst);
    // A side without a resource borrows the other side's code, so the copy stays conversion-free.
    // At least one resource exists here, because the case with neither has already left.
    const uint32_t sc = sr ? Code(sr) : Code(dr);
    const uint32_t dc = dr ? Code(dr) : sc;
    return Trb2RawCopy(server, mm, src, dst, sc, dc, GetSurfaceBpp((sr ? sr : dr)->Hw_Surf_Format));
}

QVRESULT VPPVideoCopy_alloc_TRB1(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV*,
                                 MM_ALLOCATION_KRV* src, MM_ALLOCATION_KRV* dst)
{
    if (!server || !mm || !src || !dst) {
        PrintLog(VPP_LOG_ERR "VPPVideoCopy_alloc_TRB1: missing server, patch list or allocation.\n");
        return QV_E_INVALIDARG;
    }
    // The amount to copy comes from the source, but the element size comes from the destination's
    // resource, with 2 bytes when it has none.
    const uint64_t size = src->pResource ? ResourceBytes(src->pResource) : src->Size;
    const uint32_t b = dst->pResource ? GetSurfaceBpp(dst->pResource->Hw_Surf_Format) : 2u;
    if (dst->Size < size) {
        PrintLog(VPP_LOG_ERR "VPPVideoCopy_alloc_TRB1: dst allocation size(0x%llx) is less than 0x%llx.\n",
                 (unsigned long long)dst->Size, (unsigned long long)size);
        return QV_E_INVALIDARG;
    }
    // The same halving as on TRB2, starting at 2048 bytes. A size of 10 MiB keeps 2048-byte rows
    // and has 5120 of them, which run as bands of 2048, 2048 and 1024 rows.
    uint32_t row = kBandRows;
    while (row > 1 && size % row != 0) row /= 2;
    if (row < kMinRow) PrintLog("VPPVideoCopy_alloc may meet partial write in TRB001!\r\n");
    const uint32_t w = b == 4 ? row / 4u : row / 2u;
    const uint64_t rows = size / row;
    _Vpp_Global_regs_TRB1* g = Zeroed<_Vpp_Global_regs_TRB1>();
    _VPP_Kickoff_Param* rec = Zeroed<_VPP_Kickoff_Param>();
    if (!g || !rec) {
        if (g) osFreeMem(g);
        if (rec) osFreeMem(rec);
        PrintLog(VPP_LOG_ERR "VPPVideoCopy_alloc_TRB1: out of memory.\n");
        return QV_E_OUTOFMEMORY;
    }
    // A size of 0 yields no rows, so the loop is skipped and this value is the result.
    QVRESULT rc = QV_OK;
    for (uint64_t first = 0; first < rows; first += kBandRows) {
        const uint32_t n = (uint32_t)(rows - first < kBandRows ? rows - first : kBandRows);
        // A band starts at a multiple of 2048 rows, so its offset is a multiple of 256 and the
        // shift in the source base loses none of it. The same offset goes into the patches, which
        // must agree with the base registers.
        const uint32_t offset = (uint32_t)(first * row);
        // Both records are reused, so they are cleared to keep anything from the previous band out
        // of this job.
        std::memset(g, 0, sizeof *g);
        std::memset(rec, 0, sizeof *rec);
        Trb1Set_gb_src_sf_base(g, (src->GpuAddress + offset) >> 8);
        Trb1Set_gb_scl_dst_sf_base(g, (dst->GpuAddress + offset) >> 1);
        // Source height and width are rounded up to 16 and 32 while the destination keeps the
        // exact size: a band of 1000 rows gets a source height of 1008. The clip set by
        // Trb1CopyCommon still ends at row n - 1.
        Trb1Set_gb_src_height(g, (n + 15u) & ~15u);
        Trb1Set_gb_scl_dst_height(g, n);
        Trb1Set_gb_src_width(g, (w + 31u) & ~31u);
        Trb1Set_gb_src_pitch(g, row / 32u);
        Trb1Set_gb_scl_dst_pitch(g, row / 32u);
        Trb1Set_gb_src_fmt(g, b == 4 ? 2u : 1u);
        Trb1Set_gb_scl_dst_fmt(g, b == 4 ? 2u : 1u);
        Trb1Set_gb_scl_dst_width(g, w);
        Trb1CopyCommon(g, w, n);
        Trb1Set_gb_vpp_in_size(g, 1216);
        rc = Trb1CopyBlock(server, mm, g, rec, src, offset, dst, offset, false, 0, true);
    }
    osFreeMem(g);
    osFreeMem(rec);
    return rc;
}

QVRESULT VPPVideoCopy_TRB1(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* extra,
                           MM_ALLOCATION_KRV* src, MM_ALLOCATION_KRV* dst)
{
    static const char* const fn = VPP_LOG_ERR "VPPVideoCopy: ";
    if (!server || !mm || !src || !dst) {
        PrintLog("%spSrcAlloc or pDstAlloc is NULL.\n", fn);
        return QV_E_INVALIDARG;
    }
    const RM_RESOURCE_KRV* sr = src->pResource;
    const RM_RESOURCE_KRV* dr = dst->pResource;
    if (!sr && !dr) return VPPVideoCopy_alloc_TRB1(server, mm, extra, src, dst);
    if (src->Size % 256u != 0) {
        PrintLog("%ssrc allocation size(0x%llx) is not 256b align.\n", fn, (unsigned long long)src->Size);
        return QV_E_INVALIDARG;
    }
    uint64_t size = src->Size;
    // With a source resource, the size to copy is that of its first slice, not of the whole
    // allocation. Formats must match because this path does not convert; with only one resource
    // there is nothing to compare.
    if (sr) {
        size = ResourceBytes(sr);
        if (dr && sr->Hw_Surf_Format != dr->Hw_Surf_Format) {
            PrintLog("%ssrc(%d) and dst(%d) format are different.\n", fn, (int)sr->Hw_Surf_Format,
                     (int)dr->Hw_Surf_Format);
            return QV_E_INVALIDARG;
        }
        if (dr && ResourceBytes(dr) < size) {
            PrintLog("%sdst resource size(0x%llx) is less than src resource size(0x%llx).\n", fn,
                     (unsigned long long)ResourceBytes(dr), (unsigned long long)size);
            return QV_E_INVALIDARG;
        }
    }
    if (dst->Size < size) {
        PrintLog("%sdst allocation size(0x%llx) is less than src %s size(0x%llx).\n", fn,
                 (unsigned long long)dst->Size, sr ? "resource" : "allocation", (unsigned long long)size);
        return QV_E_INVALIDARG;
    }
    // Whichever side lacks a resource takes the other's geometry, so both pointers are non-null
    // from here on. The layout check below is needed because the pitches are read from the first
    // sub-resource.
    const RM_RESOURCE_KRV* geo = sr ? sr : dr;
    const RM_RESOURCE_KRV* out = dr ? dr : sr;
    const uint32_t b = GetSurfaceBpp(geo->Hw_Surf_Format);
    if (b == 0 || !geo->pSubResources || !out->pSubResources) {
        PrintLog("%sformat %d has no pixel size or layout.\n", fn, (int)geo->Hw_Surf_Format);
        return QV_E_INVALIDARG;
    }
    // This row length and the view width matter only for a tiled destination; otherwise the
    // surface's own pitch and width are used.
    uint32_t row = 8192;
    while (row > 1 && size % row != 0) row /= 2;
    const uint32_t view = b == 4 ? row / 4u : row / 2u;
    _Vpp_Global_regs_TRB1* g = Zeroed<_Vpp_Global_regs_TRB1>();
    _VPP_Kickoff_Param* rec = Zeroed<_VPP_Kickoff_Param>();
    if (!g || !rec) {
        if (g) osFreeMem(g);
        if (rec) osFreeMem(rec);
        PrintLog("%sout of memory.\n", fn);
        return QV_E_OUTOFMEMORY;
    }
    const uint32_t geoPitch = geo->pSubResources[0].Pitch, outPitch = out->pSubResources[0].Pitch;
    Trb1Set_gb_src_sf_base(g, src->GpuAddress >> 8);
    Trb1Set_gb_src_width(g, (geo->Width + 31u) & ~31u);
    Trb1Set_gb_src_height(g, (geo->Height + 15u) & ~15u);
    Trb1Set_gb_src_pitch(g, geoPitch / 32u);
    Trb1Set_gb_src_fmt(g, VPP_Src_Format_Convert_TRB1((int)geo->Hw_Surf_Format));
    Trb1Set_gb_src_tile(g, vppIsTiled(geo));
    Trb1Set_gb_scl_dst_sf_base(g, dst->GpuAddress >> 1);
    Trb1Set_gb_scl_dst_fmt(g, VPP_SclDst_Format_Convert_TRB1((int)out->Hw_Surf_Format, (int)out->VppVariant));
    Trb1Set_gb_scl_dst_height(g, out->Height);
    Trb1Set_gb_scl_dst_pitch(g, outPitch / 32u);
    Trb1Set_gb_scl_dst_width(g, out->Width);
    // The chroma plane starts right after the luma rows: a pitch of 2048 and a height of 1080 put
    // it at byte 2211840. The offset is used twice, in the chroma base register here and in the
    // patch of word 6. Each base field has its own unit: 256 bytes for the source, 2 for the
    // destination, 32 for chroma.
    const uint32_t luma = outPitch * out->Height;
    Trb1Set_gb_nv12l_base_uv(g, (dst->GpuAddress + luma) >> 5);
    // A variant on either side forces code 6 on both, overriding the converted formats. It has to
    // come before the next test, which reads the code back and then rounds the source height only
    // to an even number, so 1080 stays 1080 instead of 1088.
    if ((sr && sr->VppVariant) || (dr && dr->VppVariant)) {
        Trb1Set_gb_src_fmt(g, 6);
        Trb1Set_gb_scl_dst_fmt(g, 6);
    }
    if (Trb1Get_gb_src_fmt(g) == 6) Trb1Set_gb_src_height(g, (geo->Height + 1u) & ~1u);
    // Overwrites the geometry set above, so it must stay after it. With the source tile flag
    // cleared, the source is read as linear rows as well. For example, 2088960 bytes make 255 rows
    // of 8192 bytes, with a source height of 256. The format code is then chosen by pixel size
    // alone, replacing even code 6.
    if (vppIsTiled(out)) {
        Trb1Set_gb_blt_simple(g, 1);
        Trb1Set_gb_src_tile(g, 0);
        // Tiled memory is copied as one byte run whatever the format: its
        // bytes follow the tiles, not rows of the surface's pitch.
        {
            const uint32_t rows = (uint32_t)(size / row);
            Trb1Set_gb_src_height(g, (rows + 15u) & ~15u);
            Trb1Set_gb_src_pitch(g, row / 32u);
            Trb1Set_gb_scl_dst_pitch(g, row / 32u);
            Trb1Set_gb_src_width(g, (view + 31u) & ~31u);
            Trb1Set_gb_scl_dst_height(g, rows);
            Trb1Set_gb_scl_dst_width(g, view);
        }
        Trb1Set_gb_src_fmt(g, b > 2 ? 2u : 1u);
    }
    // Reads the destination size back from the image, so it must follow the tiled branch: the clip
    // and slice then match whichever geometry won.
    Trb1CopyCommon(g, Trb1Get_gb_scl_dst_width(g), Trb1Get_gb_scl_dst_height(g));
    Trb1Set_gb_first_slice(g, 2);
    Trb1Set_gb_en_4k_mem_swzl(g, 1);
    Trb1Set_gb_vpp_in_size(g, 1215);
    const QVRESULT rc = Trb1CopyBlock(server, mm, g, rec, src, 0, dst, 0, true, luma);
    osFreeMem(g);
    osFreeMem(rec);
    return rc;
}

QVRESULT VPPVideoCopy(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* extra,
                      MM_ALLOCATION_KRV* src, MM_ALLOCATION_KRV* dst)
{
    // A null server or missing hardware information selects TRB2, whose own argument check then
    // refuses a null server.
    const bool trb1 = server && server->pHWInfo && server->pHWInfo->ChipId == kChipTrb1;
    return trb1 ? VPPVideoCopy_TRB1(server, mm, extra, src, dst)
                : VPPVideoCopy_TRB2(server, mm, extra, src, dst);
}

}  // extern "C"
