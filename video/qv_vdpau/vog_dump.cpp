#include "vog_dump.h"

void SetDumpInfo(SET_DUMP_INFO_DATA* /*data*/) {}
void StartDumpInfoThread(void* /*chip_device*/) {}
void StopDumpInfoThread(void) {}
void StartDRThread(int /*index*/, void* /*chip_device*/, void* /*video_process_device*/,
                   pthread_mutex_t* /*driver_mutex*/)
{
}
void StopDRThread(int /*index*/) {}
void SetDRThread(int /*index*/, void* /*resource*/, uint32_t /*width*/, uint32_t /*height*/) {}
uint32_t DumpResultStatus(void)
{
    return 0;
}
void DumpResultMD5(DUMP_RESULT_ARG* /*arg*/) {}
