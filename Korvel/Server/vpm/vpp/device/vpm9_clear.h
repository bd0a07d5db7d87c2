// Colour fills of video surfaces (a rectangle of one sub-resource, clamped to
// the surface) on both generations, their colour helpers, and the present
// blit into the server's cached tiled 32-bit RGB present surface.
#pragma once

#include <cstdint>

#include "Korvel/Server/rm_resource.h"
#include "osdef.h"
#include "tiv2_device9_args.h"

struct TIV2Server_krv;
struct VPM9_CLEAR_ARG_KRV;

extern "C" {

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

// Blits the presented sub-resource into the present surface (re-made when the
// size changes; TRB1 through the staging surface) and hands back its
// allocation. 0 or the blit's (TRB1: the final copy's) result.
QVRESULT vpm9_PresentBlt_krv(TIV2Server_krv* server, D3DDRVARG_PRESENT* arg);

}  // extern "C"
