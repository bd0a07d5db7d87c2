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

// 0. Takes no action until the server keeps its range table and fence
// snapshots; a null server is accepted.
QVRESULT hwmNotify_krv(TIV2Server_krv* server, HWM_NOTIFY_TYPE_KRV type);

}  // extern "C"
