// Whole-file reads from the driver's data folder ("/usr/lib64/dri/"), the
// video GP-shader file there, and file-existence tests by wide path.
// Messages of these readers go straight to standard error.
#pragma once

#include <cstdint>
#include <cwchar>

#include "osdef.h"

#define OS_DATA_DIR_DEFAULT   "/usr/lib64/dri/"
#define OS_GP_SHADER_FILE     "Q7vGPsh.hgp"
#define OS_CONFIG_NAME_MAX    256u   // bytes of a configuration file name (UTF-8, terminator included)
#define OS_EXIST_PATH_MAX     512u   // bytes of a path tested for existence (terminator included)

extern "C" {

// Reads the data-folder file `name` whole into new heap memory (tag "DQ76",
// released by the caller with osFreeMem): 0 with data and size, or
// 0x80000008 with null data and size 0 on any failure (also an empty file).
QVRESULT osReadConfigFile(const wchar_t* name, void** data, uint32_t* size);
// Stores null and 0; 0x80000001.
QVRESULT osReadConfigFileCModel(const wchar_t* name, void** data, uint32_t* size);
QVRESULT osWriteConfigFile(void);

// Answer 1 when the file exists, else 0 (also for a path whose UTF-8 form
// needs more than 512 bytes); returns 0, or 0x80000008 without an answer
// address.
QVRESULT osCheckFileExistence(const wchar_t* path, uint32_t* answer);

// "Q7vGPsh.hgp" of the data folder: whole (as osReadConfigFile) or a part.
QVRESULT osLoadVideoGPShaderFile(void** data, uint32_t* size);
QVRESULT osReadVideoGPShaderFile(void* buffer, uint32_t offset, uint32_t length);

// Data folder the readers use; the default is "/usr/lib64/dri/". The folder
// text is used as given (end it with '/'). A null folder restores the
// default. 0, or 0x80000008 for a folder longer than 4,095 bytes (kept as
// it was). Meant for tests and tools.
QVRESULT osSetDataDirectory(const char* dir);
const char* osGetDataDirectory(void);

}  // extern "C"
