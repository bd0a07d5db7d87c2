// Diagnostics of the front end, dormant unless environment switches turn
// them on:
// - the API activity table and the dump-info thread: the entries report the
//   entry and exit of their calls (SetDumpInfo); with VOG_DUMP_INFO_THREAD=1
//   a thread reads one-letter commands from the pipe "/data/qvvd" ('D' logs
//   the table, 'P' pauses a minute, 'S' ends the thread);
// - frame checksums: with VOG_DUMP_RESULT_MODE set, every presented surface
//   is hashed (MD5) into a line of a file in "./tmp"; helpers write elapsed
//   times and raw surface contents;
// - the dump-result thread (VOG_DUMP_THREAD=1): five 256 x 256 surfaces and
//   two queues; ExecDRThread scales the last presented frame into a free
//   surface and the thread appends it to "/data/dump.bin". Nothing in the
//   library calls ExecDRThread.
//
// "./tmp" is made 0700 when missing; a folder that is a link or not the
// user's own turns the checksums off. Only this library's .md5 and .time
// files in it are removed when the checksums start. The pipe is a FIFO of
// the user's own, mode 0600. Files are appended 0600 without following
// links.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

// API function tags (index: tag); the front end reports 18 "VDPAU_CREATE"
// and 34 "VDPAU_DISPLAY_QUEUE".
#define VOG_DUMP_FUNCTIONS 35
// Codec function tags; the front end reports 9, 10, 12 and 13.
#define VOG_DUMP_CODEC_FUNCTIONS 14
#define VOG_DUMP_CONTEXTS 2
#define VOG_DUMP_CODEC_CONTEXTS 16

// Kinds of a report.
#define VOG_DUMP_KIND_MUTEX 1u   // mutex count += step
#define VOG_DUMP_KIND_CALL  2u   // calls in progress += step; last activity
#define VOG_DUMP_KIND_PATH  4u   // path count += step (0 resets); last activity

typedef struct _SET_DUMP_INFO_DATA {
    void* context;               // the driver object
    uint32_t kind;               // VOG_DUMP_KIND_*
    uint32_t function;           // function index, for reports without a codec context
    uint32_t codec_function;     // codec function index, for reports with one
    int32_t step;                // +1 on entry, -1 on exit
    uint32_t codec_context;      // decoder or mixer handle; 0: not about a codec context
} SET_DUMP_INFO_DATA;

// Dump types (file names "<type name>-<suffix>.md5" and ".time").
enum {
    DUMP_RESULT_DECODER = 0,
    DUMP_RESULT_PUT_SURFACE = 1,     // the presentation target's frames
    DUMP_RESULT_PUT_IMAGE = 2,
    DUMP_RESULT_GET_IMAGE = 3,
    DUMP_RESULT_QUERY_SURFACE = 4,
    DUMP_RESULT_TEXT_RESOURCE = 5,   // digest text of a resource, no file
    DUMP_RESULT_TEXT_BUFFER = 6,     // digest text of a CPU buffer, no file
};

// Formats of DumpResultResource.
enum {
    DUMP_FORMAT_NV12 = 0,
    DUMP_FORMAT_YUY2 = 1,
    DUMP_FORMAT_NV12_PLANAR = 2,
    DUMP_FORMAT_YUY2_TILED = 3,
    DUMP_FORMAT_RGB = 4,
};

typedef struct _DUMP_RESULT_ARG {
    char* text;                  // types 5 and 6: receives the 32-character digest
    uint64_t source;             // a device resource, or a CPU buffer (types 4 and 6)
    int32_t row_bytes;           // bytes per row to hash; the width for resource dumps
    int32_t rows;
    uint32_t buffer_pitch;       // bytes from row to row of a CPU buffer
    uint32_t file_suffix;        // type 0 reads it; types 1-4 set it to 0
    uint32_t frame_number;       // type 0 reads it; types 1-4 receive the counter
    uint32_t dump_format;        // DUMP_FORMAT_*
    const char* file_name;       // resource dumps; null: "/data/dump.bin"
    uint32_t type;               // DUMP_RESULT_*
} DUMP_RESULT_ARG;

void SetDumpInfo(SET_DUMP_INFO_DATA* data);
void StartDumpInfoThread(void* chip_device);
void StopDumpInfoThread(void);

uint32_t DumpResultStatus(void);
void DumpResultMD5(DUMP_RESULT_ARG* arg);
int DumpResultTimeCostStart(void);
void DumpResultTimeCostEnd(DUMP_RESULT_ARG* arg);
int DumpResultResource(DUMP_RESULT_ARG* arg);

void StartDRThread(int index, void* chip_device, void* video_process_device,
                   pthread_mutex_t* driver_mutex);
void StopDRThread(int index);
void SetDRThread(int index, void* resource, uint32_t width, uint32_t height);
void ExecDRThread(int index);

// Writers of DumpResultResource: width, height and pitch of the locked
// surface, the open file, the locked data (height x pitch bytes, 1.5 times
// that for the NV12 forms). 0 or -1.
int DumpResourceNV12(uint32_t width, uint32_t height, uint32_t pitch, FILE* file,
                     const uint8_t* data);
int DumpResourceYUY2(uint32_t width, uint32_t height, uint32_t pitch, FILE* file,
                     const uint8_t* data);
int DumpResourceNV12Tile2Linear(uint32_t width, uint32_t height, uint32_t pitch, FILE* file,
                                const uint8_t* data);
int DumpResourceYUY2Tiled2Linear(uint32_t width, uint32_t height, uint32_t pitch, FILE* file,
                                 const uint8_t* data);
int DumpResourceRGB(uint32_t width, uint32_t height, uint32_t pitch, FILE* file,
                    const uint8_t* data);

// The folders the diagnostics use: the data folder (pipe "qvvd", "dump.bin";
// "/data") and the checksum folder ("./tmp"). Null restores a default. For
// tests; call while no diagnostic thread runs.
void DumpSetFolders(const char* data_folder, const char* checksum_folder);
