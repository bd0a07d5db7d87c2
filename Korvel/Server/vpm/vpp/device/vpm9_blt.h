// The two roads of the VPP blit dispatch (vpm9_Blt_krv, vpm9_resource.h):
// TRB2 with its pre-check and two-pass road, the TRB2 set-up of one pass,
// and TRB1.
#pragma once

#include "osdef.h"

struct TIV2Server_krv;
struct VPM9_BLT_ARG_KRV;

extern "C" {

// The pre-check, then one pass, or two through an intermediate surface of
// the destination's format and layout (destroyed on every exit).
QVRESULT vpm9_Blt_trb2(TIV2Server_krv* server, VPM9_BLT_ARG_KRV* arg);
// One TRB2 pass: 0 or the kick-off's result; 0x80000008 for a refused
// request, chip or stage; the CPU routine's code on its roads.
QVRESULT ivpm9_Blt_trb2(TIV2Server_krv* server, const VPM9_BLT_ARG_KRV* arg);
// One TRB1 blit into a linear destination.
QVRESULT vpm9_Blt_trb1(TIV2Server_krv* server, VPM9_BLT_ARG_KRV* arg);

}  // extern "C"
