// Initial flag values of a new flag buffer: every 32-byte flag record starts
// at 0xF (a fast clear later writes 0 into the records it covers).
#include "cm_api.h"
#include "hwm_cmd_emit.h"
#include "hwm_waitstation.h"
#include "hwm_fence.h"
#include "rm_clear.h"
#include "tiv2_server.h"
#include "vog_format.h"

extern "C" {

// Sets the flag records of a resource to their initial value through GPU commands. The covered
// size is counted in 16 KiB units and cut into fill rows, and a fence request on the resource's
// sync record follows them. A resource without a flag buffer, or covering less than one unit,
// succeeds with nothing sent.
QVRESULT rmiInitFlagBuf_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* r)
{
    if (server == nullptr || r == nullptr) return QV_E_INVALIDARG;
    RM_FLAGBUF_STATE_KRV* st = r->pFlagBuffer;
    if (st == nullptr || st->pFlagBuf == nullptr) return QV_OK;
    const uint32_t units = st->CoveredSize >> 14;
    if (units == 0) return QV_OK;
    RMARG_AUTOCLEARTRIGGER_KRV t{};
    t.RowCount = (units + RM_FLAG_FILL_MAX - 1) / RM_FLAG_FILL_MAX;
    t.UnitsPerRow = units < RM_FLAG_FILL_MAX ? units : RM_FLAG_FILL_MAX;
    // What the full rows leave over. An exact multiple gives a full last row, not an empty one.
    t.UnitsLastRow = units - RM_FLAG_FILL_MAX * (t.RowCount - 1);

    ContentFlagSet(server, 1);
    const HWM_CMD_EMIT_CTX_KRV ctx = hwmiEmitCtx_krv(server);
    uint32_t* start = nullptr;
    if (hwmEmitReserve_krv(&ctx, 6u * t.RowCount + 2u + 16u, 4, t.RowCount + 4, &start) != QV_OK ||
        start == nullptr) {
        // The content flag set above has to be taken back on this exit too.
        ContentFlagSet(server, 0);
        OS_PRINT(1u, "%s: no command space for %u flag rows @ %s L%d\n", __func__, t.RowCount, __func__,
                 __LINE__);
        return QV_E_INVALIDARG;
    }
    uint32_t* p = start;
    rmiWriteFlagRows_krv(server, st->pFlagBuf, 0, &t, RM_FLAG_INIT_VALUE, &p);
    HWM_SYNC_FENCEREQARG_KRV f{r->pSync, 4, 0, nullptr};
    hwmUpdateInternalFenceReq_krv(server, &f);
    hwmSendInternalFenceReq_krv(server, &f.FenceMask, &p);
    hwmEmitRelease_krv(&ctx, start, p);
    ContentFlagSet(server, 0);
    return QV_OK;
}

}  // extern "C"
