// The job record of the video codec engine: what a codec device prepares for
// one decode or encode job and hands to the codec-engine kick-off. Each
// codec device owns one (allocated once, zeroed).
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"

#define VCP_MAX_RECORDS        512u
#define VCP_DEFAULT_TIMEOUT    60000000u  // engine cycles per record
#define VCP_DUMP_NAME_BYTES    256u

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
};
