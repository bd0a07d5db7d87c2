// The two roads of the VPP blit dispatch (vpm9_Blt_krv, vpm9_resource.h):
// TRB2 with its pre-check and two-pass road, the TRB2 set-up of one pass,
// and TRB1.
#pragma once

#include "osdef.h"

#include "Korvel/Server/rm_blt.h"
#include "Korvel/Server/rm_resource.h"
#include "Korvel/Server/tiv2_types.h"

struct TIV2Server_krv;
struct VPM9_BLT_ARG_KRV;
class VPM9_MemMan_vsq;

// A one-pair 3D-engine blit request of a rectangle (front 0, back 1) of a
// sub-resource onto one of another; every other field zero.
RMARG_BLT_KRV vpmiBlt3DRequest(RM_RESOURCE_KRV* src, uint32_t srcSub, const TIV2_RECT& srcBox,
                               RM_RESOURCE_KRV* dst, uint32_t dstSub, const TIV2_RECT& dstBox);

// Before the VPP reads or writes a sub-resource that may hold data only the
// 3D engine understands (fast-cleared or compressed through a flag buffer,
// or multisampled): the resource manager's resolve, once until the next 3D
// write (the resource's VPP resolved mask; sub-resources from 32 on are
// resolved every time). `always`: resolve even when the mask says done.
void vpmiResolveForVpp(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub, bool always = false);

// The 3D-engine copy of one box of a sub-resource into another, drained:
// the 3D engine flushed, the GPU's accesses to both allocations waited for,
// rmBlt_krv, and on success a flush with the destination's access point.
// rmBlt_krv's result.
QVRESULT vpmiCopyBack3D(TIV2Server_krv* server, RM_RESOURCE_KRV* src, uint32_t srcSub,
                        RM_RESOURCE_KRV* dst, uint32_t dstSub, TIV2_RECT srcBox, TIV2_RECT dstBox);

extern "C" {

// The pre-check, then one pass, or two through an intermediate surface of
// the destination's format and layout (destroyed on every exit).
QVRESULT vpm9_Blt_trb2(TIV2Server_krv* server, VPM9_BLT_ARG_KRV* arg);
// One TRB2 pass: 0 or the kick-off's result; 0x80000008 for a refused
// request, chip or stage; the CPU routine's code on its roads.
QVRESULT ivpm9_Blt_trb2(TIV2Server_krv* server, const VPM9_BLT_ARG_KRV* arg);
// One TRB1 blit; a tiled destination of formats 69, 80, 81, 99, 112 and 120
// is rendered into its linear companion (made on first use, kept in the
// surface's access records) and copied back.
QVRESULT vpm9_Blt_trb1(TIV2Server_krv* server, VPM9_BLT_ARG_KRV* arg);
// A raw copy of a tiled surface into another of the same size and format,
// with the given memory manager or one of its own.
QVRESULT vpm9_TiledResBitBlt_trb1(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, VPM9_BLT_ARG_KRV* arg);

}  // extern "C"
