// Diagnostic hooks of the front end: the API activity table with its
// dump-info thread and the dump-result thread. This build records nothing and
// starts no thread; the callers are in place so that the diagnostics slot in
// underneath them.
#pragma once

#include <pthread.h>

#include <cstdint>

typedef struct _SET_DUMP_INFO_DATA {
    void* context;        // the driver object
    uint32_t kind;        // 2: VDPAU entry
    uint32_t function;    // function index (18 "VDPAU_CREATE", 34 "VDPAU_DISPLAY_QUEUE")
    int32_t step;         // +1 on entry, -1 on exit
    void* codec;          // decoder or mixer handle, or null
} SET_DUMP_INFO_DATA;

typedef struct _DUMP_RESULT_ARG {
    void* resource;
    uint32_t width, height;
    uint32_t source_kind;
} DUMP_RESULT_ARG;

void SetDumpInfo(SET_DUMP_INFO_DATA* data);
void StartDumpInfoThread(void* chip_device);
void StopDumpInfoThread(void);
void StartDRThread(int index, void* chip_device, void* video_process_device,
                   pthread_mutex_t* driver_mutex);
void StopDRThread(int index);
void SetDRThread(int index, void* resource, uint32_t width, uint32_t height);
uint32_t DumpResultStatus(void);
void DumpResultMD5(DUMP_RESULT_ARG* arg);
