// The codec engine's microcode image: one file, named by the option-file key
// "VOGSZ_VCP_MicrocodeFile" (default "/lib/firmware/qv/qv_vcp.bin"), read
// whole into host memory. The library carries no program of its own and
// never sends an empty or all-zero one: without a usable image the codec
// devices are not made and decoding is reported as not supported.
#pragma once

#include <cstdint>

#include "osdef.h"

#define VPM_VCP_IMAGE_KEY      "VOGSZ_VCP_MicrocodeFile"
#define VPM_VCP_IMAGE_DEFAULT  "/lib/firmware/qv/qv_vcp.bin"
#define VPM_VCP_IMAGE_MAX      (16u * 1024u * 1024u)   // 16 MiB
#define VPM_VCP_PATH_BYTES     4096u

struct VPM_VCP_IMAGE {
    uint8_t* pData;                 // OS memory (tag "DQ7 "), null until read
    uint32_t Size;                  // 1 .. VPM_VCP_IMAGE_MAX bytes
    char Path[VPM_VCP_PATH_BYTES];  // the file it came from (or was looked for at)
};

// Why an image could not be had.
enum VPM_VCP_IMAGE_STATUS : uint32_t {
    VPM_VCP_IMAGE_OK = 0,
    VPM_VCP_IMAGE_CANNOT_OPEN,
    VPM_VCP_IMAGE_NOT_REGULAR,
    VPM_VCP_IMAGE_EMPTY,
    VPM_VCP_IMAGE_TOO_BIG,
    VPM_VCP_IMAGE_ALL_ZERO,
    VPM_VCP_IMAGE_READ_FAILED,
    VPM_VCP_IMAGE_NO_MEMORY,
};

// The text of a status ("is empty", ...).
const char* vpmVcpImageStatusText(VPM_VCP_IMAGE_STATUS status);

// The image path: the option file's key, else the default.
void vpmVcpImagePath(char* path, uint32_t bytes);

// Reads the image at image->Path (which the caller fills, normally with
// vpmVcpImagePath): a regular file of 1 byte to 16 MiB that is not all zero.
// On failure nothing is held and errnoOut (when given) holds the error of a
// failed open or read.
VPM_VCP_IMAGE_STATUS vpmReadVcpImage(VPM_VCP_IMAGE* image, int* errnoOut);

// Frees what vpmReadVcpImage holds.
void vpmFreeVcpImage(VPM_VCP_IMAGE* image);
