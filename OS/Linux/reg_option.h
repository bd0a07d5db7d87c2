// Registry emulation over the option file "/etc/X11/reg_option.conf".
//
// The file is a sequence of whitespace-separated tokens. A token holding '#'
// is skipped; an entry is one token name,type,value with type "REG_DWORD"
// (decimal 32-bit value) or "REG_SZ" (string). Keys whose names begin with
// "VOGSZ" are string options with a 4,096-byte field; every other key has a
// 32-bit field. Every query opens, scans and closes the file, so edits take
// effect at the next query. The library never writes the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "osdef.h"

// Option-file results.
#define REG_RESULT_OK            0u
#define REG_RESULT_BAD_ENTRY     1009u
#define REG_RESULT_CANNOT_OPEN   1011u
#define REG_RESULT_NOT_FOUND     1012u
#define REG_RESULT_NO_WRITE      1013u

// Value type codes answered by RegQueryValueEx.
#define REG_TYPE_SZ     1u
#define REG_TYPE_DWORD  4u

#define REG_OPTION_FILE_DEFAULT  "/etc/X11/reg_option.conf"
// Environment variable naming a private option file that replaces the
// default (for programs that cannot set the path themselves).
#define REG_OPTION_FILE_ENV      "VOG_OPTION_FILE"
#define REG_STRING_FIELD_SIZE    4096u   // field of a "VOGSZ" key
#define REG_DWORD_FIELD_SIZE     4u      // field of every other key
#define REG_TOKEN_MAX            255u    // longest token scanned
#define REG_TYPE_MAX             31u     // longest type text
#define REG_VALUE_MAX            127u    // longest value text

// Request of osRegistrySet.
typedef struct _OS_REGSET_REQUEST {
    uint32_t flags;        // bit 0: try to write the option file
    const char* keyName;
    const void* data;
    uint32_t dataSize;
} OS_REGSET_REQUEST;

extern "C" {

// 0 when the key was found and stored in the field; 1 otherwise.
uint32_t osRegistryQuery(void* unused0, uint32_t unused1, const char* keyName, void* field);
// Query into a field that already holds the default; with write-back and an
// absent key the field goes to osRegistrySet (which stores nothing).
// Answers the query's result (0 found, 1 not).
uint32_t osRegQueryAndSet(void* unused, uint32_t flags, uint32_t writeBack,
                          const char* keyName, void* field);
uint32_t osRegistrySet(void* unused, const OS_REGSET_REQUEST* request);
uint32_t osRegSet(void* unused, uint32_t flags, const char* keyName, uint32_t size,
                  const void* data);
uint32_t osRegistryQueryEx(void);

// Handle-based interface; the handle reads the option file.
uint32_t RegOpenKey(void* unused, const char* path, FILE** handle);
uint32_t RegOpenKeyEx(void* unused0, const char* path, uint32_t unused2, uint32_t unused3,
                      FILE** handle);
uint32_t RegCloseKey(FILE* handle);
// Scans the handle's file from its start for the key. Answers 0 with the
// type code, the value in `data` (at most the key's field size) and its size;
// 1009 for a bad entry (also a string that does not fit the key's field),
// 1012 for a key that is absent, a null handle or a null field.
uint32_t RegQueryValueEx(FILE* handle, const char* keyName, void* unused, uint32_t* type,
                         void* data, uint32_t* size);
uint32_t RegSetValueEx(FILE* handle, const char* keyName, uint32_t unused, uint32_t type,
                       const void* data, uint32_t size);

// Copies "/etc/X11/reg_option.conf" (25 bytes with its terminator); 1.
uint32_t osiFindDevnodeKey(char* buffer, void* unused);
// 1 when found and stored in the field, 0 otherwise.
uint32_t osiReadRegistry(const char* keyName, void* field);
uint32_t osiWriteRegistry(const char* keyName, const void* data, uint32_t size);
uint32_t osiGetOSVer(void);

// Path of the option file the queries read; the default is the file
// VOG_OPTION_FILE names (secure_getenv), else "/etc/X11/reg_option.conf". A
// null path restores the default. Answers 0,
// or 0x80000008 for a path longer than 4,095 bytes (the path is then kept).
// Meant for tests and tools; not synchronised with running queries.
QVRESULT osRegSetOptionFilePath(const char* path);
const char* osRegGetOptionFilePath(void);

}  // extern "C"
