// Helpers shared by the video process device's files: the chip generation,
// the DXVA trace file and the decode-status bits the process blits read and
// set.
#pragma once

#include <cstdint>

#include "Korvel/Server/tiv2_server.h"

// The trace file of the option VOGDW_VIDEO_DXVATrace, in the working
// directory.
#define VPROC_TRACE_FILE "c:\\qvdxva.log"

// Bits of a sub-resource's decode status word (RM_VIDEOSTATE_KRV): the
// decoders' not-decoded bit, the frame-not-processed mark of the process
// blits, and what setting a render target clears.
#define VPROC_DS_NOT_DECODED   (1u << 5)
#define VPROC_DS_NOT_PROCESSED (1u << 11)
#define VPROC_DS_RT_CLEAR      ((1u << 11) | (1u << 14) | (1u << 15))

// Result codes: a bad argument, and a refused request (also: no command
// space).
#define VPROC_E_BADARG  ((QVRESULT)0x80000003)
#define VPROC_E_REFUSED ((QVRESULT)0x80000008)

#define VPROC_CHIP_TRB1 22u
#define VPROC_CHIP_TRB2 23u

inline uint32_t vprocChip(const TIV2Server_krv* s)
{
    return s && s->pHWInfo ? s->pHWInfo->ChipId : 0u;
}

inline bool vprocTraceOn(const TIV2Server_krv* s)
{
    return s && s->RegOptions.VOGDW_VIDEO_DXVATrace != 0;
}

// Appends one formatted line to the trace file while the option is on; a
// file that cannot be opened drops the line.
void vprocTrace(const TIV2Server_krv* server, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
