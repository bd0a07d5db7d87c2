// Small helpers of the codec devices: the timing-log hook, folder creation
// for dump files and the dump file paths.
#pragma once

#include <cstdint>

#include "osdef.h"

#define VPM_PATH_CHARS 512u   // paths count up to 511 characters

extern "C" {

// Timing-log hook of the codec devices; does nothing.
void printTimeLog(const char* tag, const char* message, uint32_t flag);

// Creates, from the root down, every missing folder of the path up to its
// last '/' (what follows is a file name) with permissions 0700; a path
// without '/' creates nothing. A failing creation prints "can't mkdir %s,
// ret-%s\r\n" and stops. 0, or -1 after a failure or for a null path.
int OpenDir(const char* path);

// A dump file path: the printf-style name with back-slashes turned into
// slashes, below the private dump directory of the dump root (made when
// missing). The text lives in a buffer of the calling thread, valid until
// its next call; null when the directory cannot be had or the path does not
// fit.
const char* GetDebugFilePath(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The root GetDebugFilePath builds under ("/tmp/" unless set; a null or
// empty root restores it).
void vpmSetDebugFileRoot(const char* root);

}  // extern "C"
