// Video surface dumps: one sub-resource of a video surface written to a file
// as the raw bytes of its allocation (".bin") or as a 32-bit BMP picture. The
// device's slot 45 lets the GPU de-tile and convert the picture with a VPP
// blit; the exported CPU helpers convert the stored formats themselves.
//
// Dump files are opened write-only, created 0600 without following a link,
// and truncated. Converted pixels are words 0x00RRGGBB (bytes blue, green,
// red, 0); YUV converts by ITU-R BT.601 with limited range.
#pragma once

#include <cstdint>

#include "Korvel/Server/mm_allocation.h"
#include "Korvel/Server/rm_resource.h"
#include "osdef.h"
#include "tiv2_device9_args.h"

struct TIV2Server_krv;

// The dump request of slot 45.
struct __VOG_VIDEO_DUMP_ARG {
    void* hDevice;                    // not read by the dump
    D3D9DRV_RESOURCE* hResource;      // the surface; null is refused
    uint32_t SubResourceIndex;
    const char* pFileName;            // base name of the dump files, or null
    uint8_t bDumpBin;                 // write the raw dump
    uint8_t bDumpBmp;                 // write the BMP picture
};

// One AYUV colour sample.
typedef struct _DXVADDI_AYUVSAMPLE8 {
    uint8_t Cr;
    uint8_t Cb;
    uint8_t Y;
    uint8_t Alpha;
} DXVADDI_AYUVSAMPLE8;

#define VPM9_BMP_HEADER_BYTES 54u     // file header 14, information header 40
#define VPM9_DUMP_NAME_FIELD  30u     // name field of a kernel print record
#define VPM9_DUMP_NAME_PATH   1024u   // file names of DumpVideoResource

extern "C" {

// The two BMP headers of a 32-bit picture (rows bottom-up for a positive
// height, top-down for a negative one); the file size field counts the
// pixels of |height| rows.
void vpmi9_BuildBMPHeader(uint8_t out[VPM9_BMP_HEADER_BYTES], uint32_t width, int32_t height);
// The BT.601 limited-range word of one Y, U, V sample.
uint32_t vpmi9_YUVtoXRGB601(uint8_t y, uint8_t u, uint8_t v);

// The raw dump and/or the picture of the request's sub-resource. 0x80000008
// for a null or out-of-range request; else the last code set (map, temporary
// surface, blit or its destruction).
QVRESULT DumpVideoResource(TIV2Server_krv* server, const __VOG_VIDEO_DUMP_ARG* arg);

// CPU writers: 1 when the file cannot be opened (or, for the picture, the
// pixel buffer not allocated); the raw writer returns a failing map's code.
// A format the picture writer has no converter for writes nothing and
// answers 0.
QVRESULT vpmi9_DumpBMPFile(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                           const char* name);
// `length` bytes (0: the first layout record's slice size; never more than
// the allocation holds past the sub-resource) at file offset `headerLength`,
// behind the optional header.
QVRESULT vpmi9_DumpBINFile(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                           const char* name, uint32_t length, const void* header,
                           uint32_t headerLength);

// Converters into width x height words, top row first. 0, a failing map's
// code, or 0x80000008 for a surface the converter cannot read.
QVRESULT vpmi9_NV12TtoXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                               uint32_t* out);
QVRESULT vpmi9_NV12LtoXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                               uint32_t* out);
QVRESULT vpmi9_YUY2LtoXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                               uint32_t* out);
QVRESULT vpmi9_AYUVLtoXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                               uint32_t* out);
QVRESULT vpmi9_XRGBtoXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                              uint32_t* out);
QVRESULT vpmi9_RGB565toXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                                uint32_t* out);
QVRESULT vpmi9_B5G5R5A1toXRGBData(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                                  uint32_t* out);

// One AYUV sample as 0x00RRGGBB: matrix code 1 BT.709, 3 BT.601, any other
// SMPTE 240M (luma not scaled).
uint32_t vpmi9_AYUVColorToRGBColor_vsq(const DXVADDI_AYUVSAMPLE8* sample, uint32_t matrix);

// Kernel print records (a 30-byte name field, then the data), prepared and
// released unsent: this system has no kernel print transport.
QVRESULT vpmi9_DumpVectorFile_ESC(TIV2Server_krv* server, const void* data, uint32_t length,
                                  const char* name);
QVRESULT vpmi9_DumpBINFile_ESC(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                               const char* name);
QVRESULT vpmi9_DumpBMPFile_ESC(TIV2Server_krv* server, RM_RESOURCE_KRV* surface, uint32_t sub,
                               const char* name);
QVRESULT vpmi9_SEND_KERNEL_PRINT_ESC(void* a, void* b);

// Chip-image dump hooks; empty.
void vpmi9_InitChipImageDump_vsq(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocation);
QVRESULT vpmi9_SendChipImageDumpCmd_vsq(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocation,
                                        uint32_t** cursor);
void vpmi9_DumpChipImage_vsq(TIV2Server_krv* server, MM_ALLOCATION_KRV* allocation,
                             const char* name);

}  // extern "C"
