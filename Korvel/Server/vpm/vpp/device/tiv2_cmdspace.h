// Command space for the video code: a reservation on the selected engine
// tagged with the server's content flags, and its release.
#pragma once

#include <cstdint>

#include "cm_space.h"
#include "osdef.h"
#include "Korvel/Server/tiv2_server.h"

// The write pointer of a reservation of `words` command words (with room for
// the given allocation and patch entries), or null when there is no space.
inline uint32_t* tiv2GetSpace(const TIV2Server_krv* server, uint32_t words,
                              uint32_t allocations = 0, uint32_t patches = 0)
{
    if (!server || !server->hCmdManager) return nullptr;
    uint32_t* cursor = nullptr;
    CMARG_GETSPACE arg = {};
    arg.NumWords = words;
    arg.NumAllocations = allocations;
    arg.NumPatches = patches;
    arg.ppWritePointer = &cursor;
    arg.Flags = server->ContentTag;
    if (cmGetSpace(server->hCmdManager, &arg) < 0) return nullptr;
    return cursor;
}

// Commits the words written since the reservation that began at `start`.
inline QVRESULT tiv2ReleaseSpace(const TIV2Server_krv* server, const uint32_t* start,
                                 const uint32_t* cursor)
{
    CMARG_RELEASESPACE arg = {};
    arg.NumWords = (start && cursor >= start) ? (uint64_t)(cursor - start) : 0u;
    return cmReleaseSpace(server->hCmdManager, &arg);
}
