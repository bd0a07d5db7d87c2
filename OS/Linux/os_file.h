// OS file records: files opened by path and access mode, optionally mapped
// into memory for a given length.
//
// Access modes:
//   1 read         read-only, never creates
//   2 write        write-only, creates; without a size the file is truncated
//   3 read-write   read-write, creates
//   4 append       write-only positioned at the end, creates
//   5 write        like 2 (new dump files); without a size the file is truncated
// With a size every writable mode opens read-write and maps that many bytes
// shared; a writable file shorter than the size is grown to it, and a
// read-only mapping covers at most the file's length. Created files get
// mode 0600; files are opened with O_CLOEXEC, and creating opens with
// O_NOFOLLOW (a symbolic link is not followed).
#pragma once

#include <cstdint>

#include "os_dump.h"  // osDumpDataFile, the dump writer of the file layer
#include "osdef.h"

#define OS_FILE_READ       1u
#define OS_FILE_WRITE      2u
#define OS_FILE_READWRITE  3u
#define OS_FILE_APPEND     4u
#define OS_FILE_DUMP       5u

#define OS_FILE_CREATE_MODE 0600

// File record (32 bytes, tag "DQ76"), owned by the caller between
// osOpenFile and osCloseFile.
typedef struct _OS_FILE {
    int64_t fd;           // descriptor
    void* mapping;        // null when not mapped
    uint64_t reserved;
    uint32_t mapLength;   // 0 when not mapped
    uint32_t mode;
} OS_FILE;

extern "C" {

// Null for a null path, a mode outside 1-5, a read open of an empty file
// without a size, a failed open, positioning or mapping.
OS_FILE* osOpenFile(const char* path, uint32_t mode, uint32_t size);
// Unmaps, closes and releases; 1 when a descriptor was closed, else 0.
uint32_t osCloseFile(OS_FILE* file);
// Bytes read at the offset (0 beyond the end or on failure).
uint32_t osReadFile(OS_FILE* file, uint32_t offset, uint32_t length, void* buffer);
// Writes length bytes (0: the zero-terminated text's length) at the offset;
// mode 4 ignores the offset. 1 when everything was written, else 0.
uint32_t osWriteFile(OS_FILE* file, uint32_t offset, uint32_t length, const void* data);
// Size of the open file (low 32 bits), 0xFFFFFFFF when it cannot be read.
uint32_t osGetFileSize(OS_FILE* file);
// Size of the named file (low 32 bits), found by opening it read-write;
// 0 when it cannot be opened.
uint32_t osiGetFileSizeEx(const char* path);
// Size of an open descriptor, -1 when it cannot be read or fd is not positive.
int64_t get_file_size(int fd);
int osDeleteFile(const char* path);
uint32_t osInitFileIo(void* unused);

// Open flags, create flag and mapping protection of a mode; all bits set for
// a mode outside 1-5.
uint32_t osiMapOpenAccess(uint32_t mode, uint32_t withSize);
uint32_t osiMapCreateMode(uint32_t mode);
uint32_t osiMapFileMapAccess(uint32_t mode);
uint32_t osiMapViewAccess(uint32_t mode);

}  // extern "C"
