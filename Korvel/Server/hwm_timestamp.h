// Bridge time stamps and signatures: diagnostic register stores around GPU
// work, queued and written as CSV files below the private dump directory.
// Everything here is switched by options that are off by default.
#pragma once

#include <cstdint>

#include "mm_allocation.h"
#include "tiv2_server.h"

#define HWM_TS_RECORD_BYTES   512u  // one counter-pool item
#define HWM_TS_RECORD_DWORDS  (HWM_TS_RECORD_BYTES / 4u)
#define HWM_TS_LIST_ROOM      20u
#define HWM_TS_VIDEO_RESERVE  105u  // dwords of a video begin or end
#define HWM_SIG_RESERVE       100u  // dwords of a 3D signature
#define HWM_TS_TYPE_COUNT     47u
#define HWM_TS_VIDEO_NAME_MAX 64u   // characters of a video dump's name part
#define HWM_SIG_ROWS          8u

// The bridge file below the private dump directory's "DUMP/" folder; the
// signature and video files are single names (with back-slashes) in the
// private dump directory itself.
#define HWM_TS_BRIDGE_FORMAT  "DUMP/%s_BRIDGE%04d.CSV"
#define HWM_SIG_FILE          "DUMP\\SIG.CSV"
#define HWM_TS_VIDEO_FORMAT   "C:\\q7dxvaDump\\hw\\%s_VCPBandWidth.CSV"

// One row of the signature table.
typedef struct HWM_SIG_INFO_KRV {
    uint32_t Block;
    uint32_t FirstRegister;
    uint32_t Dwords;                // per unit
    uint32_t PerSlice;
    const char* Name;
    uint32_t TypeMask;
} HWM_SIG_INFO_KRV;

extern "C" {

extern const char* const BridgeTimeStamp_type[HWM_TS_TYPE_COUNT];
extern const HWM_SIG_INFO_KRV SIG_INFO_TABLE[HWM_SIG_ROWS];

// Primitives of a draw of `count` vertices of a time-stamp type.
uint32_t CalculateTriangleCnt(uint32_t type, uint32_t count);

// Opens a 3D record and writes its beginning at the cursor (required).
// Nothing is written when no pool item can be had. 0, 0x80000002 without an
// item, 0x80000008 for a null argument.
QVRESULT BeginBridgeTimeStamp(TIV2Server_krv* server, uint32_t type, uint32_t arg, uint32_t** cursor);
// Writes the end of the open record at the cursor (required) and queues it.
QVRESULT EndBridgeTimeStamp(TIV2Server_krv* server, uint32_t** cursor);
// Submits, writes every queued 3D record to the bridge file and empties the
// queue; 0 with nothing queued.
QVRESULT DumpBridgeTimeStampList(TIV2Server_krv* server);
// Drops the queued 3D records unwritten (their pool items returned) and frees
// the queue; the server's destruction calls it.
void hwmDestroyTimeStampList_krv(TIV2Server_krv* server);

// The video forms: without a cursor each reserves its own command space;
// with a fence allocation the begin ends with an external fence of `counter`
// at `offset` and submits, and the end first waits on the CPU for it.
QVRESULT BeginBridgeTimeStamp_video(TIV2Server_krv* server, uint32_t type, uint32_t arg,
                                    uint32_t** cursor, uint32_t counter,
                                    MM_ALLOCATION_KRV* fence, uint32_t offset);
QVRESULT EndBridgeTimeStamp_video(TIV2Server_krv* server, uint32_t** cursor, uint32_t counter,
                                  MM_ALLOCATION_KRV* fence, uint32_t offset);
// Writes the queued video records, numbered from `first`, to the video
// bandwidth file of `name`. A name that is null, holds '/' or is longer
// than 64 characters is refused (0x80000008, logged, nothing written, the
// queue kept).
QVRESULT DumpBridgeTimeStampList_video(TIV2Server_krv* server, const char* name, uint32_t first);

// Writes the signature stores of the rows of `mask` at the cursor (required)
// and queues the record. 0, 0x80000002 without a pool item, 0x80000008.
QVRESULT hwmIssueSignature_krv(TIV2Server_krv* server, uint32_t mask, uint32_t** cursor);
// Pipe drain and a 3D signature; with VOGDW_SignatureMode 2 only after 3D
// work since the last one. Without a cursor into its own space (nothing is
// written when that cannot be reserved).
QVRESULT hwmIssue3dSignature_krv(TIV2Server_krv* server, uint32_t** cursor);
// Submits and writes every queued signature to the signature file.
QVRESULT hwmDumpSignature_krv(TIV2Server_krv* server);

}  // extern "C"
