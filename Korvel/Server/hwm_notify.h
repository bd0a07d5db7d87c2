// Notifications to the hardware manager: commands were submitted, or a draw
// or blit was recorded.
#pragma once

#include "osdef.h"

struct TIV2Server_krv;

typedef enum HWM_NOTIFY_TYPE_KRV {
    HWM_NOTIFY_SUBMITTED = 0,  // commands submitted
    HWM_NOTIFY_DRAW = 1,       // a draw or blit was recorded
} HWM_NOTIFY_TYPE_KRV;

extern "C" {

// Submitted: the internal fence counters become the submission snapshots
// that the wait window compares with, and the unbound range mask becomes the
// submitted-unbound mask. Draw: counts the draw; every VOGDW_PerDrawNumber-th
// draw (every draw when the option is 0) writes a pipe drain with
// VOGDW_FlushPipePerDraw and submits with VOGDW_KickOffPerDraw. Other types
// and a null server do nothing. Always 0.
QVRESULT hwmNotify_krv(TIV2Server_krv* server, HWM_NOTIFY_TYPE_KRV type);

}  // extern "C"
