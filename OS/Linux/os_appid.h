// Identity of the running application: its image path from /proc, split
// into directory and base name, as wide strings.
#pragma once

#include <cstdint>
#include <cwchar>

#include "osdef.h"

// Byte offsets of the two string pointers in an identity record.
#define OS_APPID_NAME_OFFSET  16u   // base name
#define OS_APPID_DIR_OFFSET   24u   // directory part with its trailing '/'
#define OS_APPID_PATH_MAX     511u  // bytes of the image path read from /proc

extern "C" {

// Fills an identity record. `*size` holds the caller's header size on
// entry (at least 32, the two pointers included; raised to a multiple of 4)
// and the whole record size on return: header + 4 x path characters + 8.
// With a null record only the size is reported. Otherwise the record, which
// must be that large, is zeroed; after the header come the directory part,
// a zero character, the base name and a zero character, and the pointers at
// bytes 16 (name) and 24 (directory) lead to them. The path is the link
// "/proc/<pid>/exe", or else the first string of "/proc/<pid>/cmdline".
// 0, or 0x80000008 when neither can be read (or the size is null).
QVRESULT osInitPatch(void* record, void* unused, uint32_t* size);

// The path that osInitPatch uses, as UTF-8 (at most 511 bytes) into out
// (512 bytes); false when neither source can be read.
bool osiGetImagePath(char* out);

}  // extern "C"
