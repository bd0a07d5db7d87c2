// The program's name: the base name of the first word of its command line.
#pragma once

#include <cstdint>

#define SVC_APPNAME_READ_BYTES  256u   // bytes of the command line read
#define SVC_APPNAME_BUFFER_SIZE 257u   // the caller's buffer

extern "C" {

// Clears `buffer` (SVC_APPNAME_BUFFER_SIZE bytes), reads at most 256 bytes of
// "/proc/self/cmdline", cuts the first string at its first space and stores
// the part after its last '/' (all of it without one), zero-terminated. When
// the file cannot be read the buffer stays empty. A null buffer is ignored.
void svcGetAppName(char* buffer);

// The same over another file laid out as a command line (tests, tools).
void svciGetAppNameFrom(const char* path, char* buffer);

}  // extern "C"
