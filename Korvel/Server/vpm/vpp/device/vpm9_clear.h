// Colour fills of video surfaces (a rectangle of one sub-resource, clamped to
// the surface) on both generations, their colour helpers, and the present
// blit into the server's cached tiled 32-bit RGB present surface.
#pragma once

#include <cstdint>

#include "Korvel/Server/rm_resource.h"
#include "Korvel/Server/tiv2_types.h"
#include "osdef.h"
#include "tiv2_device9_args.h"

struct TIV2Server_krv;
struct VPM9_CLEAR_ARG_KRV;
struct RM_RENDERTARGET_VIEW_KRV;

extern "C" {

// A render-target view of one sub-resource (one slice, the surface's
// format) in the caller's block: the view creator's result.
QVRESULT vpmiMakeRtView(TIV2Server_krv* server, RM_RESOURCE_KRV* r, uint32_t sub,
                        RM_RENDERTARGET_VIEW_KRV* view);
// One 3D-engine clear of a rectangle of the view with a packed colour (all
// four channels written; the whole-surface flag when it covers the
// surface): rmClearRtView_krv's result.
QVRESULT vpmiClearRtRect(TIV2Server_krv* server, RM_RENDERTARGET_VIEW_KRV* view, const TIV2_RECT& rect,
                         uint32_t color);

// TRB1 for chip 22, TRB2 otherwise: 0 or the code of the failing step;
// 0x80000008 for an unsupported format.
QVRESULT vpm9_Clear_krv(TIV2Server_krv* server, VPM9_CLEAR_ARG_KRV* arg);
QVRESULT vpm9_Clear_trb1(TIV2Server_krv* server, VPM9_CLEAR_ARG_KRV* arg);
QVRESULT vpm9_Clear_trb2(TIV2Server_krv* server, VPM9_CLEAR_ARG_KRV* arg);
// A tiled format-80 or 81 surface through a render-target view clear.
QVRESULT vpm9_2DTiledResClear_krv(TIV2Server_krv* server, VPM9_CLEAR_ARG_KRV* arg);
// CPU fill of the Y plane rectangle (plane non-zero) or the UV plane one.
QVRESULT vpm9_Clear_RTView_NV12_krv(TIV2Server_krv* server, VPM9_CLEAR_ARG_KRV* arg, uint32_t plane);

Hw_Surf_Format GetTmpClearFormat(Hw_Surf_Format format);
uint32_t GetTmpClearColor(Hw_Surf_Format format, uint32_t color);
uint32_t GetNewClearColor(Hw_Surf_Format format, uint32_t color);

// A sub-resource below 25 whose linear companion holds the current picture
// is replaced by the companion (sub-resource 0), for a decode render target,
// NV12, or with p010 set also P010.
void vpmiUseCurrentCompanion(RM_RESOURCE_KRV** resource, uint32_t* sub, bool p010);

// Blits the presented sub-resource into the present surface (re-made when the
// size changes; TRB1 through the staging surface) and hands back its
// allocation. 0 or the blit's (TRB1: the final copy's) result.
QVRESULT vpm9_PresentBlt_krv(TIV2Server_krv* server, D3DDRVARG_PRESENT* arg);

}  // extern "C"
