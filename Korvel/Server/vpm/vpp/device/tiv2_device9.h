// The chip device. For now it offers only its command-buffer broadcast, the
// operation the command manager reaches through the service record's close
// callback when it opens or closes an engine's buffer and when it asks for
// the number of patch slots.
#pragma once

#include <cstdint>

#include "cm_api.h"
#include "osdef.h"

struct TIV2Server_krv;

// Header the broadcast writes at the start of every fresh command buffer.
#define TIV2_CMDBUF_HEADER_WORDS 4u
#define TIV2_CMDBUF_HEADER_TAG   0x10032009u  // word 2

class TIV2Device9_krv {
public:
    explicit TIV2Device9_krv(void* hService) : m_hService(hService) {}

    // Operation 0 (buffer opened, Words = free words): keeps the free words as
    // the room figure, writes the four header words at the position, answers 4
    // and lowers the room figure by 4. Operation 1 (buffer closing): answers 0
    // and tells the hardware manager that commands go out. Operation 2: answers
    // the number of patch slots. Other operations do nothing. Always 0.
    QVRESULT cmBroadCast(CMARG_BROADCAST* pArg);

    void* Service() const { return m_hService; }
    // The server of this device, once created; the broadcast keeps the room
    // figure there as well.
    void SetServer(TIV2Server_krv* pServer) { m_pServer = pServer; }
    TIV2Server_krv* Server() const { return m_pServer; }
    // Free words of the open buffer as the copy engine sees them.
    uint64_t RoomFigure() const { return m_RoomFigure; }

private:
    void* m_hService;
    TIV2Server_krv* m_pServer = nullptr;
    uint64_t m_RoomFigure = 0;
};
