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
#include "vpp_regs_trb2.h"
#include "vpp_stages.h"

namespace {

constexpr uint32_t kChipTrb1 = 22;
constexpr uint32_t kMinRow = 32;

template <class T>
T* Zeroed()
{
    void* block = nullptr;
    if (osAllocMem(sizeof(T), TAG_DQ79, &block) != 0 || !block) return nullptr;
    std::memset(block, 0, sizeof(T));
    return static_cast<T*>(block);
}

uint32_t Code(const RM_RESOURCE_KRV* r)
{
    return VPP_Src_Format_Convert_TRB2((int)r->Hw_Surf_Format, (int)r->VppVariant);
}

}  // namespace

extern "C" {

QVRESULT VPPVideoCopy_alloc_TRB2(TIV2Server_krv*, VPM9_MemMan_vsq*, MM_ALLOCATION_KRV*,
                                 MM_ALLOCATION_KRV*, MM_ALLOCATION_KRV*)
{
    return QV_OK;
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
    uint32_t sc = sr ? Code(sr) : Code(dr);
    uint32_t dc = dr ? Code(dr) : sc;
    uint32_t b = GetSurfaceBpp((sr ? sr : dr)->Hw_Surf_Format);
    uint64_t limit;
    if (sc == 7 || sc == 8) {
        limit = 16384, sc = dc = 5, b = 2;
    } else if (sc == 14) {
        limit = 32768, sc = dc = 3, b = 4;
    } else {
        limit = (uint64_t)b * 8192u;
    }
    const uint64_t size = src->Size;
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
        GetFenceValue(server, VPM9_FENCE_VPP, &rec->FenceValue);
        rec->pSrcAllocation = src;
        rec->pDstAllocation = dst;
        rc = vpmi9_KickOffVpp_trb2(server, mm, rec);
    }
    osFreeMem(g);
    osFreeMem(rec);
    return rc;
}

QVRESULT VPPVideoCopy_TRB1(TIV2Server_krv*, VPM9_MemMan_vsq*, MM_ALLOCATION_KRV*, MM_ALLOCATION_KRV*,
                           MM_ALLOCATION_KRV*)
{
    return (QVRESULT)TIV2_E_NOTOFFERED;
}

QVRESULT VPPVideoCopy(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, MM_ALLOCATION_KRV* extra,
                      MM_ALLOCATION_KRV* src, MM_ALLOCATION_KRV* dst)
{
    const bool trb1 = server && server->pHWInfo && server->pHWInfo->ChipId == kChipTrb1;
    return trb1 ? VPPVideoCopy_TRB1(server, mm, extra, src, dst)
                : VPPVideoCopy_TRB2(server, mm, extra, src, dst);
}

}  // extern "C"
