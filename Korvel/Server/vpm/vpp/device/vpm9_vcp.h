// The job record of the video codec engine: what a codec device prepares for
// one decode or encode job and hands to the codec-engine kick-off. Each
// codec device owns one (allocated once, zeroed).
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"
#include "osdef.h"

struct TIV2Server_krv;
class VPM9_MemMan_vsq;

#define VCP_MAX_RECORDS        512u
#define VCP_DEFAULT_TIMEOUT    60000000u  // engine cycles per record
#define VCP_DUMP_NAME_BYTES    256u
#define VCP_MAX_SURFACES       34u        // the job's surface slots (register set VCP_REG_SURFACES)
#define VCP_REG_SURFACES       96u        // one address word per surface slot, in slot order

// Codec selector of a job.
enum VIDEO_TYPE_VSQ : uint32_t {
    VIDEO_TYPE_MPEG2 = 0,
    VIDEO_TYPE_MPEG4 = 1,
    VIDEO_TYPE_VC1 = 2,
    VIDEO_TYPE_H264_CAVLC = 3,
    VIDEO_TYPE_H264_CABAC = 4,
    VIDEO_TYPE_AVS = 5,
    VIDEO_TYPE_AES_PREPASS = 6,
    VIDEO_TYPE_VP8 = 7,
    VIDEO_TYPE_HEVC = 10,
    VIDEO_TYPE_H263 = 11,
    VIDEO_TYPE_AVS2 = 13,
    VIDEO_TYPE_ENCODE_FIRST = 128,
    VIDEO_TYPE_ENCODE_LAST = 134,
};

struct _VCP_Kickoff_Param {
    MM_ALLOCATION_KRV* pMicrocode;
    MM_ALLOCATION_KRV* pDebugInfo;
    MM_ALLOCATION_KRV* pAesSource;
    void* pOwn0;
    MM_ALLOCATION_KRV* pCommandRecords;
    MM_ALLOCATION_KRV* pPerformance;
    MM_ALLOCATION_KRV* pSignature;
    MM_ALLOCATION_KRV* pDecodedPicture;
    void* pOwn1;
    MM_ALLOCATION_KRV* pInternal;     // the manager's shared internal buffers, or null
    void* pOwn2;
    uint32_t ProgramOffset;           // 0, 0x10000 or 0x30000
    uint32_t DataOffset[VCP_MAX_RECORDS];
    uint32_t AesLength[VCP_MAX_RECORDS];
    uint32_t RecordOffset[VCP_MAX_RECORDS];
    uint32_t Timeout[VCP_MAX_RECORDS];
    uint32_t RecordCount;             // at most VCP_MAX_RECORDS
    uint32_t Own3;
    uint32_t AesSubMode;
    uint32_t ModuleFlags[3];
    uint32_t Own4[2];
    uint32_t PictureSize;
    const uint32_t* pEncoderParams;   // 26 words, or null
    VIDEO_TYPE_VSQ CodecSelector;
    MM_ALLOCATION_KRV* pTimeStampFence;
    MM_ALLOCATION_KRV* pSyncTarget;
    uint32_t AccessMask;              // 2 decoding, 1 encoding
    MM_ALLOCATION_KRV* pSimulatorDump;
    uint32_t Own5;
    uint32_t ControlFlag;
    uint32_t Own6;
    uint32_t MemRangeCheck;
    uint32_t PerformanceOffset;
    uint32_t SignatureOffset;
    uint32_t Register9;
    uint32_t Own7;
    uint32_t TimeStampCounter;
    char DumpName[VCP_DUMP_NAME_BYTES];
    uint32_t AesMode;
    const uint8_t* pAesValue[4];
    // The job's surfaces by slot (null: an empty slot), each sent as an
    // address word of the allocation plus its offset, patched, in register
    // set VCP_REG_SURFACES before the records; SurfaceWrite marks what the
    // engine writes.
    MM_ALLOCATION_KRV* pSurfaces[VCP_MAX_SURFACES];
    uint32_t SurfaceOffset[VCP_MAX_SURFACES];
    uint32_t SurfaceWrite[VCP_MAX_SURFACES];
    uint32_t SurfaceCount;            // slots sent; 0: no surface register set
};

// Codec engine command words.
#define VCP_CMD_SET_REGISTERS   0x4C000000u   // | (register & 0xFF) << 16 | (count & 0x7F)
#define VCP_CMD_QUERY           0x3C000000u   // | (a & 0xFF) << 16 | (b & 0x1FFF), then an address
#define VCP_CMD_MB_COUNTER      0x3C2E8029u   // then an address
#define VCP_CMD_MODULE          0xD0C00000u
#define VCP_CMD_MODULE_TIMEOUT  0xD4C08000u   // then the record's time-out
#define VCP_CMD_MODULE_END      0xD4C10000u   // then VCP_END_OF_JOB
#define VCP_END_OF_JOB          0x12345678u
#define VCP_CMD_KICKOFF         0xF0000000u   // | (program address >> 8) << 4, record address, 0
#define VCP_CMD_AES             0xEC800000u
#define VCP_CMD_AES_VP8         0xECC00010u
#define VCP_JOB_BASE_WORDS      2304u         // reserved per job, plus per record:
#define VCP_RECORD_MAX_WORDS    50u
#define VCP_AES_MIN_LENGTH      320u
#define VCP_STATUS_BYTES        1024u         // the engine status at the end of the internal buffer

// The job record's pointer to a hardware simulator's debug record (not used
// without a simulator hook).
struct VideoDriverToVCP;

extern "C" {

// Builds one job on the codec engine of the server's TestVideoGoQ7VD0OR1
// (0: selection 2, engine 1; 1: selection 4, engine 2), submits it and waits
// until the chip is idle. 0 on success; 0x80000003 for a null argument;
// 0x80000008 when the job cannot be run (more than 512 records, a dead
// microcode or command-record allocation, a dump that needs an allocation
// the record lacks, a record of 50 words or more, no command space) - all
// decided before anything is written. The engine selection is the caller's
// again on every exit.
QVRESULT vpmi_KickOffVcp(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, _VCP_Kickoff_Param* rec);

void vpmi_VCP_set_one_register(uint32_t** cursor, uint32_t reg, uint32_t count);
void vpmi_VCP_send_query_command(uint32_t** cursor, uint32_t a, uint32_t b);
void vpmi_VCP_module_ext(uint32_t** cursor, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4,
                         uint32_t p5, uint32_t p6);
// The three program kick-off words of record i.
QVRESULT vpmi_VCP_cmd_kickoff(TIV2Server_krv* server, VPM9_MemMan_vsq* mm,
                              _VCP_Kickoff_Param* rec, uint32_t** cursor, uint32_t i);
// The AES command(s) of record i; the record's AES length is raised to 320.
QVRESULT vpmi_KickOffVcp_setAesCmd(uint32_t** cursor, VPM9_MemMan_vsq* mm,
                                   _VCP_Kickoff_Param* rec, uint32_t i, TIV2Server_krv* server);
// Hardware-simulator steps: nothing without a simulator hook (0).
QVRESULT vpmi_VCP_module_ext_dbg_info(TIV2Server_krv* server, VPM9_MemMan_vsq* mm,
                                      _VCP_Kickoff_Param* rec, uint32_t** cursor,
                                      VideoDriverToVCP* debug);
QVRESULT vpmi_VCP_CTE_compare(TIV2Server_krv* server, VPM9_MemMan_vsq* mm, _VCP_Kickoff_Param* rec);
// A separate signature-only job (256 words); 0, 0x80000003 or 0x80000008.
QVRESULT vpmi_VCP_Signature_dump(TIV2Server_krv* server, VPM9_MemMan_vsq* mm,
                                 _VCP_Kickoff_Param* rec);
// Appends the words from start up to end to "DumpBuffer/DMACmdBuffer.txt".
void DumpDMACmdBuffer(const uint32_t* end, const uint32_t* start);
// Bytes of a tiled NV12 picture.
uint32_t NV12Size(uint32_t width, uint32_t height);

// Bandwidth time stamps of the codec jobs (hwm_timestamp.h; declared here
// too for the video tests, which do not see the server's folder).
QVRESULT BeginBridgeTimeStamp_video(TIV2Server_krv* server, uint32_t type, uint32_t arg,
                                    uint32_t** cursor, uint32_t counter,
                                    MM_ALLOCATION_KRV* fence, uint32_t offset);
QVRESULT EndBridgeTimeStamp_video(TIV2Server_krv* server, uint32_t** cursor, uint32_t counter,
                                  MM_ALLOCATION_KRV* fence, uint32_t offset);
QVRESULT DumpBridgeTimeStampList_video(TIV2Server_krv* server, const char* name, uint32_t first);


}  // extern "C"
