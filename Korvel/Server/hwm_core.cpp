// Hardware manager core: server pools, cache flushes, pipe drain, engine waits.
#include "hwm_core.h"

#include "cm_api.h"
#include "cm_space.h"
#include "hwm_cmodel.h"
#include "vog_format.h"

namespace {

// Own reservation of a writer without cursor; null write pointer = no space.
uint32_t* Reserve(TIV2Server_krv* server, uint32_t dwords)
{
    if (!server->hCmdManager)
        return nullptr;
    uint32_t* wp = nullptr;
    CMARG_GETSPACE gs{};
    gs.NumWords = dwords;
    gs.ppWritePointer = &wp;
    // The tag is read at the moment of reservation, so a caller that needs a different one must
    // switch it before calling Reserve, as hwmFlushPipe_krv does.
    gs.Flags = server->ContentTag;
    if (cmGetSpace(server->hCmdManager, &gs) < 0)
        return nullptr;
    return wp;
}

void Release(TIV2Server_krv* server, const uint32_t* start, const uint32_t* end)
{
    CMARG_RELEASESPACE rs{};
    // Counts the words written, not the words reserved: if 67 were reserved and the write pointer
    // moved 40 dwords, 40 are released.
    rs.NumWords = (uint64_t)(end - start);
    cmReleaseSpace(server->hCmdManager, &rs);
}

}  // namespace

extern "C" {

QVRESULT hwmInitialize_krv(TIV2Server_krv* server)
{
    if (!server)
        return QV_E_INVALIDARG;
    QVRESULT result = QV_OK;
    if (server->hCmdManager) {
        // A negative result returns before any other pool is made, so those pool pointers are
        // still untouched when the caller sees the error.
        result = hwmInitQueryPool_krv(server, HWM_QUERY_POOL_BYTES);
        if (result < 0)
            return result;
        const uint32_t item = server->pHWCaps ? server->pHWCaps->Value[HWM_CAPS_COUNTER_ITEM] : 64;
        // One block holds 8,192 counter items; with the fallback item size of 64 that is 64 *
        // 8,192 = 524,288 bytes.
        server->pCounterPool = hwmAllocPoolInit_krv(server, item * 8192u, HWM_COUNTER_POOL_ITEMS);
        server->LastCounterGroup = HWM_COUNTER_GROUP_INVALID;
    }
    server->pSignaturePool =
        hwmAllocPoolInit_krv(server, HWM_SIGNATURE_POOL_BLOCK, HWM_SIGNATURE_POOL_ITEMS);
    server->pBufferSlotPool =
        hwmAllocPoolInit_krv(server, HWM_SMALL_POOL_BLOCK, HWM_SMALL_POOL_ITEMS);
    server->pViewCounterPool =
        hwmAllocPoolInit_krv(server, HWM_SMALL_POOL_BLOCK, HWM_SMALL_POOL_ITEMS);
    hwmInitCModelInfo_krv(server);
    hwmGetRegistryFromCModelIni_krv(server);
    return result;
}

QVRESULT hwmDestroy_krv(TIV2Server_krv* server)
{
    if (!server)
        return QV_OK;
    QVRESULT result = QV_OK;
    HWM_ALLOCPOOL_KRV** pools[] = {&server->pBufferSlotPool, &server->pViewCounterPool};
    for (HWM_ALLOCPOOL_KRV** p : pools) {
        // The null check and the cleared pointer let this loop run after a partly failed
        // hwmInitialize_krv, and let a second call pass over pools that are already gone.
        if (*p) {
            result = hwmAllocPoolDestroy_krv(server, *p);
            *p = nullptr;
        }
    }
    if (server->Query.pPool)
        result = hwmDestroyQueryPool_krv(server);
    HWM_ALLOCPOOL_KRV** later[] = {&server->pCounterPool, &server->pSignaturePool};
    for (HWM_ALLOCPOOL_KRV** p : later) {
        if (*p) {
            result = hwmAllocPoolDestroy_krv(server, *p);
            *p = nullptr;
        }
    }
    hwmReleaseInfo_krv(server);
    return result;
}

QVRESULT hwmFlushInvalidateCache_krv(TIV2Server_krv* server, uint32_t flushMask,
                                     uint32_t invalidateMask, uint32_t** cursor)
{
    if (!server || !server->pHWInfo)
        return QV_E_INVALIDARG;
    uint32_t* start = nullptr;
    uint32_t* p;
    if (cursor) {
        if (!*cursor)
            return QV_E_INVALIDARG;
        p = *cursor;
    } else {
        start = Reserve(server, HWM_RESERVE_CACHE_FLUSH);
        if (!start)
            return QV_E_INVALIDARG;
        p = start;
    }
    uint64_t fence6 = 0, fence7 = 0;
    if (flushMask & 0x10u) {
        // The counters advance only after the cursor or the reservation has proved usable, so a
        // refused call uses up no fence value. Without flush-mask bit 4 both values reach the
        // encoder as 0.
        fence6 = ++server->Sync.FenceCounter[6];
        fence7 = ++server->Sync.FenceCounter[7];
    }
    QVRESULT res = hwmEncodeFlushInvalidateCache_krv(&server->Cmd, flushMask, invalidateMask,
                                                     server->pHWInfo->RevisionBit, fence6,
                                                     fence7, &p);
    // This runs whatever the encoder answered: the caller's cursor moves to where p stands, or the
    // function's own reservation is released, so no space stays open after an error.
    if (cursor)
        *cursor = p;
    else
        Release(server, start, p);
    return res;
}

QVRESULT hwmFlushPipe_krv(TIV2Server_krv* server, uint32_t** cursor)
{
    if (!server || !server->pHWInfo)
        return QV_E_INVALIDARG;
    const uint32_t rev = server->pHWInfo->RevisionBit;
    if (cursor) {
        if (!*cursor)
            return QV_E_INVALIDARG;
        return hwmEncodePipeDrain_krv(&server->Cmd, rev, cursor);
    }
    // Reserve copies the tag, so it has to be switched first, and it is switched back on the path
    // without space too. With a cursor the space was reserved by the caller, so the tag is left
    // alone.
    ContentFlagSet(server, 1);
    uint32_t* start = Reserve(server, HWM_RESERVE_PIPE_DRAIN);
    QVRESULT res = QV_E_INVALIDARG;
    if (start) {
        uint32_t* p = start;
        res = hwmEncodePipeDrain_krv(&server->Cmd, rev, &p);
        Release(server, start, p);
    }
    ContentFlagSet(server, 0);
    return res;
}

QVRESULT hwmWaitAndQueryEngine_krv(TIV2Server_krv* server, uint32_t* answer)
{
    if (answer)
        *answer = 0;
    if (!server || !server->hCmdManager)
        return QV_E_INVALIDARG;
    cmFlush(server->hCmdManager, 0);
    // The remaining words of the ten start at zero, so an escape that writes no answer leaves 0 in
    // word 4, which is byte 16.
    uint32_t payload[HWM_ESCAPE_PAYLOAD_BYTES / 4] = {2, HWM_ESCAPE_ENGINE_QUERY};
    TIV2ARG_ESCAPE esc{};
    esc.hService = server->hCmdManager;
    esc.Engine = 0;
    esc.pPayload = payload;
    esc.PayloadSize = HWM_ESCAPE_PAYLOAD_BYTES;
    QVRESULT res = TIV2Escape(&esc);
    if (answer)
        *answer = payload[HWM_ESCAPE_ANSWER_WORD];
    return res;
}

QVRESULT hwmWaitChipIdle_krv(TIV2Server_krv* server, uint32_t /*ignored*/)
{
    if (!server || !server->hCmdManager)
        return QV_E_INVALIDARG;
    cmFlush(server->hCmdManager, 0);
    // An installed model flush hook suppresses the query. Its answer and result are both dropped
    // here, so a refused query does not change the QV_OK below.
    if (!pfnCModelFlushEngine && server->RegOptions.VOGDW_WaitChipIdlePerDraw) {
        uint32_t answer = 0;
        hwmWaitAndQueryEngine_krv(server, &answer);
    }
    if (!g_bNULLHW)
        cmCModelFlushEngine(server->hCmdManager, 1);
    return QV_OK;
}

}  // extern "C"
