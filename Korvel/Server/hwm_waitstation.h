// Wait stations: which station of the chip performs a wait written for one of
// the six wait units, and the small helpers every fence and wait writer of
// the server shares (the server's revision bit and the command context its
// writers reserve space through).
#pragma once

#include <cstdint>

#include "hwm_cmd_emit.h"
#include "tiv2_server.h"

extern "C" {

// Wait station of a wait unit (0-5) under the server's revision bit: unit 0
// is station 0, unit 4 station 1, unit 5 station 5; units 1, 2 and 3 map to
// station 1 when the revision test passes, else to 3, 4 and 3 (unit 3 also
// to station 3). HWM_WAIT_STATION_INVALID for a unit above 5 or a null
// server.
uint32_t hwmGetWaitStation_krv(const TIV2Server_krv* server, uint32_t waitUnit);

}  // extern "C"

// The revision bit of the server's hardware information (0 without one).
inline uint32_t hwmiRevisionBit_krv(const TIV2Server_krv* server)
{
    return (server != nullptr && server->pHWInfo != nullptr) ? server->pHWInfo->RevisionBit : 0u;
}

// The command context of the server's writers: its command manager, its
// command-space tag, its revision bit and its precomputed words.
inline HWM_CMD_EMIT_CTX_KRV hwmiEmitCtx_krv(const TIV2Server_krv* server)
{
    HWM_CMD_EMIT_CTX_KRV ctx = {};
    if (server != nullptr) {
        ctx.hService = server->hCmdManager;
        ctx.ContentTag = server->ContentTag;
        ctx.RevisionBit = hwmiRevisionBit_krv(server);
        ctx.Templates = &server->Cmd;
    }
    return ctx;
}

// Command space of one writer: the caller's cursor when one was given, else a
// reservation of its own on the server's command manager that Close()
// releases with the dwords written.
class HwmiSpace_krv {
public:
    explicit HwmiSpace_krv(const TIV2Server_krv* server) : ctx_(hwmiEmitCtx_krv(server)) {}
    HwmiSpace_krv(const HwmiSpace_krv&) = delete;
    HwmiSpace_krv& operator=(const HwmiSpace_krv&) = delete;
    ~HwmiSpace_krv() { Close(); }

    // Takes the caller's cursor, or reserves dwords (with room for the
    // allocation and patch entries) when cursor is null. QV_E_INVALIDARG
    // when there is no space or no command manager; nothing is open then.
    QVRESULT Open(uint32_t** cursor, uint32_t dwords, uint32_t allocations = 0,
                  uint32_t patches = 0)
    {
        Close();
        if (cursor != nullptr) {
            if (*cursor == nullptr) return QV_E_INVALIDARG;
            cursor_ = cursor;
            return QV_OK;
        }
        QVRESULT r = hwmEmitReserve_krv(&ctx_, dwords, allocations, patches, &start_);
        if (r != QV_OK) {
            start_ = nullptr;
            return QV_E_INVALIDARG;
        }
        own_ = start_;
        cursor_ = &own_;
        return QV_OK;
    }

    // The write pointer's address (valid between Open and Close).
    uint32_t** Cursor() { return cursor_; }
    bool Owned() const { return start_ != nullptr; }
    const HWM_CMD_EMIT_CTX_KRV* Ctx() const { return &ctx_; }

    // Releases an own reservation with the dwords written; the caller's
    // cursor stays advanced. 0 or the release result.
    QVRESULT Close()
    {
        QVRESULT r = QV_OK;
        if (start_ != nullptr) r = hwmEmitRelease_krv(&ctx_, start_, own_);
        start_ = nullptr;
        own_ = nullptr;
        cursor_ = nullptr;
        return r;
    }

private:
    HWM_CMD_EMIT_CTX_KRV ctx_;
    uint32_t** cursor_ = nullptr;
    uint32_t* start_ = nullptr;
    uint32_t* own_ = nullptr;
};
