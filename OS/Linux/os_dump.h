// Whole-file and appending dumps of diagnostic data.
#pragma once

#include <cstdint>

extern "C" {

// Writes length bytes of data (0: the zero-terminated text's length) to path.
// Without append the file is created (mode 0600) or truncated, so it holds
// exactly the data; with append the file must exist and the data goes after
// its content. Symbolic links are not followed. 1 on success, 0 on failure.
uint32_t osDumpDataFile(const char* path, const void* data, uint32_t length, uint32_t append);

}  // extern "C"
