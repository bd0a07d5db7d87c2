// Hardware-manager notifications.
#include "hwm_notify.h"

#include <cstring>

#include "cm_api.h"
#include "hwm_core.h"
#include "tiv2_server.h"

extern "C" {

// Updates the server's fence and range bookkeeping when commands are submitted, and counts draws
// to decide when to drain the pipe or submit early.
QVRESULT hwmNotify_krv(TIV2Server_krv* server, HWM_NOTIFY_TYPE_KRV type)
{
    if (!server)
        return QV_OK;
    switch (type) {
    case HWM_NOTIFY_SUBMITTED:
        memcpy(server->Sync.SubmitSnapshot, server->Sync.FenceCounter,
               sizeof(server->Sync.SubmitSnapshot));
        server->Ranges.SubmittedUnboundMask = server->Ranges.UnboundMask;
        break;
    case HWM_NOTIFY_DRAW: {
        server->Ranges.DrawCounter += 1;
        const uint32_t every = server->RegOptions.VOGDW_PerDrawNumber;
        // Testing for 0 first avoids a division by zero; with 3, draws 3, 6 and 9 get past this
        // line.
        if (every != 0 && server->Ranges.DrawCounter % every != 0)
            break;
        // Comes before cmFlush so that the drain is recorded ahead of the submission.
        if (server->RegOptions.VOGDW_FlushPipePerDraw)
            hwmFlushPipe_krv(server, nullptr);
        if (server->RegOptions.VOGDW_KickOffPerDraw && server->hCmdManager)
            cmFlush(server->hCmdManager, 0);
        break;
    }
    default:
        break;
    }
    return QV_OK;
}

}  // extern "C"
