// OS memory, debug output and locks.
//
// Blocks come straight from the system heap's zeroing allocator: no header,
// no tag table, no leak tracking. Sizes of 4 GiB and more are refused (the
// interface carries 64-bit sizes but the layer works in 32 bits).
#include <atomic>
#include "os_mem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "os_dump.h"
#include "vog_format.h"

extern "C" {

// While nonzero, osDebugPrintV formats every message even when the level query declines it, and
// the text goes to the sink or standard error as well as to the log file.
uint32_t bPrintToFile = 0;
uint32_t bFirstLog = 1;
uint32_t osm_filter = 1;
// A marker rather than a heap address: 1 after osHeapMemInit, 0 after osHeapMemFini. The
// allocators here do not consult it.
uint64_t hMemHeap = 0;

static const char kDebugLogName[] = "Q7Driver.out";

void* osiAllocMem(uint64_t size)
{
    // The largest accepted size is 0xFFFFFFFF. Zero is refused here because calloc may answer
    // either null or a unique pointer for it.
    if (size == 0 || size > 0xFFFFFFFFull)
        return nullptr;
    return calloc((size_t)size, 1);
}

void* osiAllocUserMem(uint64_t size)
{
    return osiAllocMem(size);
}

void osiFreeMem(void* block)
{
    // free ignores null, so every release function built on this one accepts a null block.
    free(block);
}

void osiFreeUserMem(void* block)
{
    free(block);
}

static uint32_t osiAllocChecked(uint64_t size, void** out, const char* zeroMessage)
{
    // The checks differ in what they leave behind: a zero size returns without touching *out,
    // while an oversized request or an exhausted heap sets it to null.
    if (!out)
        return OS_MEM_NOMEMORY;
    if (size == 0) {
        OS_PRINT(1, "%s", zeroMessage);
        return OS_MEM_ZEROSIZE;
    }
    // A size that does not fit 32 bits is refused rather than truncated (a
    // truncated size could read as 0 bytes and still report success).
    if (size > 0xFFFFFFFFull) {
        OS_PRINT(1, "TIV_OS: SizeInBytes 0x%llx of 4 GiB or more refused\r\n",
                 (unsigned long long)size);
        *out = nullptr;
        return OS_MEM_NOMEMORY;
    }
    void* block = osiAllocMem(size);
    *out = block;
    return block ? OS_MEM_OK : OS_MEM_NOMEMORY;
}

uint32_t osAllocMem(uint64_t size, uint32_t /*tag*/, void** out)
{
    return osiAllocChecked(size, out, "TIV_OS: Invalid SizeInBytes passed to osAllocMem\r\n");
}

uint32_t osFreeMem(void* block)
{
    osiFreeMem(block);
    return 0;
}

uint32_t osAllocUserMem(uint64_t size, uint32_t /*tag*/, void** out)
{
    return osiAllocChecked(size, out, "TIV_OS: Invalid SizeInBytes passed to osAllocUserMem\r\n");
}

uint32_t osFreeUserMem(void* block)
{
    osiFreeUserMem(block);
    return 0;
}

uint32_t osGlobalAlloc(uint32_t /*flags*/, uint64_t size, uint32_t tag, void** out)
{
    return osAllocMem(size, tag, out);
}

uint32_t osGlobalFree(uint32_t /*flags*/, void* block)
{
    return osFreeMem(block);
}

// Grows by allocate, copy and free, so pointers into the old array die on success. On any failure
// *array and *count keep their old values. Example: 4 elements of 16 bytes plus 4 more allocate
// 128 bytes; the first 64 are copied and the other 64 stay zero.
uint32_t osMemReallocSmart(void** array, uint32_t* count, uint32_t added, uint32_t elementSize)
{
    if (!array || !count)
        return OS_MEM_NOMEMORY;
    uint64_t elements = (uint64_t)*count + added;
    uint64_t bytes = elements * elementSize;  // both factors < 2^32: no 64-bit overflow
    if (elements > 0xFFFFFFFFull || bytes > 0xFFFFFFFFull) {
        OS_PRINT(1, "osMemReallocSmart: %u + %u elements of %u bytes exceed 4 GiB\r\n", *count,
                 added, elementSize);
        return OS_MEM_NOMEMORY;
    }

    void* grown = nullptr;
    // An empty array grown by 0 elements asks for 0 bytes and ends here with OS_MEM_ZEROSIZE.
    uint32_t rc = osAllocMem(bytes, TAG_DQ7, &grown);
    if (rc != OS_MEM_OK)
        return rc;
    if (*array) {
        // Uses the old count, so the copy must come before *count is raised.
        memcpy(grown, *array, (size_t)*count * elementSize);
        osFreeMem(*array);
    }
    *array = grown;
    *count += added;
    return OS_MEM_OK;
}

uint32_t osHeapMemInit(void* creationRecord)
{
    hMemHeap = 1;
    if (creationRecord) {
        // The record is read as an array of pointers; its fourth slot, when not null, points to
        // the 64-bit field that receives the same marker as hMemHeap.
        uint64_t* heapField = ((uint64_t**)creationRecord)[3];
        if (heapField)
            *heapField = 1;
    }
    return 0;
}

void osDetectMemLeak(void) {}

uint32_t osHeapMemFini(void)
{
    osDetectMemLeak();
    hMemHeap = 0;
    return 0;
}

namespace {
std::atomic<os_print_sink_fn> g_print_sink{nullptr};
std::atomic<os_print_level_fn> g_print_level_query{nullptr};
}

void osSetPrintLevelQuery(os_print_level_fn query)
{
    g_print_level_query.store(query);
}

os_print_level_fn osGetPrintLevelQuery(void)
{
    return g_print_level_query.load();
}

int osPrintLevelEnabled(uint32_t level)
{
    // Without a sink the query is not asked, even when one is installed.
    if (!g_print_sink.load())
        return 1;
    const os_print_level_fn query = g_print_level_query.load();
    return query ? (query(level) != 0 ? 1 : 0) : 1;
}

void osSetPrintSink(os_print_sink_fn sink)
{
    g_print_sink.store(sink);
}

os_print_sink_fn osGetPrintSink(void)
{
    return g_print_sink.load();
}

void osDebugPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    osDebugPrintV(format, args);
    va_end(args);
}

void osDebugPrintV(const char* format, va_list args)
{
    if (!format)
        return;
    if (!bPrintToFile && !osPrintLevelEnabled(OS_PRINT_LEVEL_INFO))
        return;
    // Longer messages are cut at the buffer's end.
    char text[1024];
    // vsnprintf reports the full length even when it cuts the text, so only a negative result
    // means that nothing usable was formatted.
    int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0)
        return;
    // The sink is loaded once into a local, so a concurrent osSetPrintSink cannot make it null
    // between the test and the call.
    if (os_print_sink_fn sink = g_print_sink.load())
        sink(text);
    else
        fputs(text, stderr);
    if (bPrintToFile) {
        if (bFirstLog) {
            osDumpDataFile(kDebugLogName, text, 0, 0);
            bFirstLog = 0;
        } else {
            osDumpDataFile(kDebugLogName, text, 0, 1);
        }
    }
}

void osAssert(uint32_t condition, const char* expression, const char* file, int line)
{
    if (condition)
        return;
    // A failed condition is only reported; execution then continues in the caller.
    OS_PRINT(1, "Assert Failed!\r\n");
    OS_PRINT(1, "%s(%d)\r\n", file ? file : "", line);
    OS_PRINT(1, "Expression: %s\r\n", expression ? expression : "");
}

void osDebugBreak(void) {}

int osAcquireMutex(pthread_mutex_t* mutex)
{
    return pthread_mutex_lock(mutex);
}

int osReleaseMutex(pthread_mutex_t* mutex)
{
    return pthread_mutex_unlock(mutex);
}

uint32_t osInitCriticalSection(void** handle)
{
    if (!handle)
        return OS_MEM_NOMEMORY;
    // An existing handle is kept and answered with 1, so the caller must set the handle to null
    // before the first call.
    if (*handle)
        return 1;
    return osAllocUserMem(sizeof(pthread_mutex_t), TAG_DQ7, handle);
}

void osDeleteCriticalSection(void* handle)
{
    osFreeUserMem(handle);
}

// Every path into the platform layer runs under the front end's per-device
// driver mutex, so the critical sections take no lock of their own.
void osEnterCriticalSection(void* /*handle*/) {}
void osLeaveCriticalSection(void* /*handle*/) {}

uint32_t osUSleep(uint32_t microseconds)
{
    struct timespec ts;
    // Splitting keeps tv_nsec below one second, as nanosleep requires: 2500000 microseconds become
    // 2 s and 500000000 ns.
    ts.tv_sec = microseconds / 1000000u;
    ts.tv_nsec = (long)(microseconds % 1000000u) * 1000L;
    // An interrupted nanosleep stores the remaining time in ts, so the next round sleeps only the
    // rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return 0;
}

uint32_t osQueryPerformanceCounter(int64_t* /*out*/) { return 0; }
uint32_t osQueryPerformanceFrequency(int64_t* /*out*/) { return 0; }
uint32_t osGetSystemTimes(void* /*out*/) { return 0; }
void* osLoadDLL(const char* /*name*/) { return nullptr; }
void* osGetProcAddress(void* /*library*/, const char* /*symbol*/) { return nullptr; }

}  // extern "C"
