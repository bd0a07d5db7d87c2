// Application profiles: the enciphered profile file "RODUdu.cfg" of the
// data folder, its parsed form, and the patch record of the running program.
//
// File layout after deciphering (little-endian u32; offsets count from the
// first byte; strings are zero-terminated UTF-32LE):
//   header    magic "VOGC", version 0x00010000, data size (bytes covered by
//             the CRC-32, whose result over them is 0; the file size is the
//             data size rounded up to 16), a free word, profile identifier,
//             patch data size, entry count; the entries follow at byte 28
//   entry     application id, label offsets (2, 0 = none), patch data
//             offset (0 = none), group count; its groups follow
//   group     condition count; its conditions (12 bytes each) follow
//   condition type (row of DFCDef), fixed-data offset, strings offset
//
// The parser bounds every offset, size and count by the data size, needs
// every string's terminator inside the data, refuses condition types outside
// DFCDef and parsed forms above APM_MAX_PARSED_SIZE; such a profile is
// malformed and parses to size 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "osdef.h"

#define APM_PROFILE_FILE_NAME  L"RODUdu.cfg"
#define APM_MAGIC              0x43474F56u   // "VOGC" in memory order
#define APM_VERSION            0x00010000u
#define APM_HEADER_SIZE        28u
#define APM_ENTRY_SIZE         20u
#define APM_GROUP_SIZE         4u
#define APM_CONDITION_SIZE     12u
#define APM_MAX_PARSED_SIZE    (16u * 1024u * 1024u)

// Condition of the parsed form.
typedef struct _APMI_CONDITION {
    uint32_t type;
    const void* fixedData;    // null when the type has none
    const wchar_t* strings;   // the type's strings, back to back
} APMI_CONDITION;

typedef struct _APMI_CONDITION_GROUP {
    uint32_t conditionCount;
    APMI_CONDITION* conditions;
} APMI_CONDITION_GROUP;

typedef struct _APMI_PATCH_ENTRY {
    uint32_t appId;
    uint32_t checksum;           // CRC-32 of the entry's condition set
    const wchar_t* label1;       // null for none
    const wchar_t* label2;       // null for none
    const uint8_t* patchData;    // null for none
    uint32_t groupCount;
    APMI_CONDITION_GROUP* groups;
} APMI_PATCH_ENTRY;

// Parsed form, one block: this record, the entries, groups, conditions,
// patch data, fixed data, condition strings and label strings.
typedef struct _APMI_PATCH_DATA {
    uint32_t profileId;
    uint32_t patchDataSize;
    uint32_t entryCount;
    APMI_PATCH_ENTRY* entries;
} APMI_PATCH_DATA;

// Patch record of the running program. The patch data (patchDataSize bytes)
// starts at byte APM_PATCH_DATA_OFFSET; the directory and name strings that
// osInitPatch fills follow the fixed part.
typedef struct _APM_PATCH_HEADER {
    uint32_t size;
    uint32_t profileId;
    uint32_t patchDataSize;
    const wchar_t* imageName;   // at byte 16
    const wchar_t* imageDir;    // at byte 24, with its trailing '/'
    uint32_t appId;             // 0 when no entry matched
} APM_PATCH_HEADER;

#define APM_PATCH_DATA_OFFSET 36u

// A condition check: record (program name and directory), the condition's
// fixed data and its strings; non-zero when the condition holds.
typedef uint32_t (*PFN_APM_CHECK)(const APM_PATCH_HEADER* record, const void* data,
                                  const wchar_t* strings);

typedef struct _DFC_DEF {
    PFN_APM_CHECK check;
    uint32_t fixedDataSize;
    uint32_t stringCount;
} DFC_DEF;

#define APM_CONDITION_TYPE_COUNT 2u

extern "C" {

// Condition types: 0 image path match, 1 file next to the program exists.
extern const DFC_DEF DFCDef[APM_CONDITION_TYPE_COUNT];

// Deciphers the file data in place and checks size, magic, version and
// CRC-32: 0 when valid, 0x80000008 otherwise.
QVRESULT apmProcessFileData(void* data, uint32_t size);
// Size of the parsed form of checked data (its header's data size bounds
// the parse); 0 for a malformed profile.
uint32_t apmCalcDataSize(const void* data);
// Parses checked data into `out` (outSize from apmCalcDataSize): 0, or
// 0x80000008 for another size, a malformed profile or two entries with the
// same condition set.
QVRESULT apmLoadData(void* out, uint32_t outSize, const void* data);
// The parse behind both, bounded by min(dataBytes, header's data size):
// answers the parsed size (with `out` null, no duplicate check), or 0 when
// the data is malformed, `outSize` differs from the parsed size, or an entry
// repeats an earlier condition set.
uint32_t apmiLoadData(void* out, uint32_t outSize, const void* data, uint32_t dataBytes);

// Size of the patch record for the running program; 0 when its path cannot
// be found.
uint32_t apmCalcPatchSize(const APMI_PATCH_DATA* parsed, void* unused);
// Fills the patch record (of apmCalcPatchSize bytes) with the program's
// identity and the first matching entry: 0, or the failure of osInitPatch.
QVRESULT apmLoadPatch(const APMI_PATCH_DATA* parsed, APM_PATCH_HEADER* record, void* initArg);

uint32_t dpImagePathMatch(const APM_PATCH_HEADER* record, const void* data, const wchar_t* strings);
uint32_t dpFileExist(const APM_PATCH_HEADER* record, const void* data, const wchar_t* strings);

}  // extern "C"
