// What the units of the front end's diagnostics share: the folders, the
// dump-result state the dump-info start switches on and off, and the
// append-only file open of their outputs.
#pragma once

#include <cstdint>
#include <cstdio>

#define VOG_DUMP_DATA_FOLDER "/data"
#define VOG_DUMP_CHECKSUM_FOLDER "./tmp"
#define VOG_DUMP_PIPE_NAME "qvvd"
#define VOG_DUMP_FILE_NAME "dump.bin"
#define VOG_DUMP_PATH_CHARS 256

// The folders now in force.
const char* vog_dump_data_folder(void);
const char* vog_dump_checksum_folder(void);

// Steps of StartDumpInfoThread and StopDumpInfoThread that belong to the
// checksums: the chip device is recorded; VOG_DUMP_RESULT_MODE switches the
// checksums on and readies the folder.
void vog_dump_result_begin(void* chip_device);
void vog_dump_result_end(void);

// Opens a file for appending (created 0600, a link is not followed); null
// with errno on failure.
FILE* vog_dump_append(const char* path);
