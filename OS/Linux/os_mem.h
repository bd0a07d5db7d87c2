// OS memory, debug output and locks: thin wrappers over the system heap and
// POSIX threads. Blocks carry no header; the tag is accepted and dropped.
#pragma once

#include <cstdarg>
#include <pthread.h>

#include "osdef.h"

// Allocation results.
#define OS_MEM_OK        0u
#define OS_MEM_ZEROSIZE  1u
#define OS_MEM_NOMEMORY  3u

extern "C" {

uint32_t osAllocMem(uint64_t size, uint32_t tag, void** out);
uint32_t osFreeMem(void* block);
uint32_t osAllocUserMem(uint64_t size, uint32_t tag, void** out);
uint32_t osFreeUserMem(void* block);
void* osiAllocMem(uint64_t size);
void* osiAllocUserMem(uint64_t size);
void osiFreeMem(void* block);
void osiFreeUserMem(void* block);
uint32_t osGlobalAlloc(uint32_t flags, uint64_t size, uint32_t tag, void** out);
uint32_t osGlobalFree(uint32_t flags, void* block);
uint32_t osMemReallocSmart(void** array, uint32_t* count, uint32_t added, uint32_t elementSize);
uint32_t osHeapMemInit(void* creationRecord);
uint32_t osHeapMemFini(void);
void osDetectMemLeak(void);

// The platform's print: every message of the layers below the front end.
// The text goes to the installed sink, or to standard error when none is
// (tools and tests of the lower layers); a library loaded into a client
// installs its own log as the sink at load.
typedef void (*os_print_sink_fn)(const char* text);
void osSetPrintSink(os_print_sink_fn sink);
os_print_sink_fn osGetPrintSink(void);
// Levels of the platform's messages, as the sink's log counts them (its
// active level lets a message through when the level is at least it).
#define OS_PRINT_LEVEL_DEBUG 1u
#define OS_PRINT_LEVEL_INFO  2u
#define OS_PRINT_LEVEL_ERROR 3u
// The sink's level query: nonzero when the sink would write a message of
// the level. The front end installs it beside its sink, so that messages
// below its active level are not even formatted.
typedef int (*os_print_level_fn)(uint32_t level);
void osSetPrintLevelQuery(os_print_level_fn query);
os_print_level_fn osGetPrintLevelQuery(void);
// Nonzero when a message of the level would be written: the query's answer
// while a sink and a query are installed; without a sink (standard streams)
// or without a query every level is.
int osPrintLevelEnabled(uint32_t level);
// An info-level message (formatted only when osPrintLevelEnabled says so or
// the debug log file is on).
void osDebugPrintV(const char* format, va_list args);
void osDebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void osAssert(uint32_t condition, const char* expression, const char* file, int line);
void osDebugBreak(void);

int osAcquireMutex(pthread_mutex_t* mutex);
int osReleaseMutex(pthread_mutex_t* mutex);
uint32_t osInitCriticalSection(void** handle);
void osDeleteCriticalSection(void* handle);
void osEnterCriticalSection(void* handle);
void osLeaveCriticalSection(void* handle);

uint32_t osUSleep(uint32_t microseconds);
uint32_t osQueryPerformanceCounter(int64_t* out);
uint32_t osQueryPerformanceFrequency(int64_t* out);
uint32_t osGetSystemTimes(void* out);
void* osLoadDLL(const char* name);
void* osGetProcAddress(void* library, const char* symbol);

}  // extern "C"

// Debug-output state (process-wide).
extern "C" uint32_t bPrintToFile;  // file-logging switch, 0 at load
extern "C" uint32_t bFirstLog;     // 1 until the first message reached the log file
extern "C" uint32_t osm_filter;    // level mask, 1 at load
extern "C" uint64_t hMemHeap;
