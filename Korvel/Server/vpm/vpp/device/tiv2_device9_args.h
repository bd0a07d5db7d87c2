// Argument records of the chip device's interface. The resource and lock
// records follow the Direct3D 9 user-mode driver interface (only the members
// the device reads are meaningful); the others are the device's own.
#pragma once

#include <cstdint>

#include "mm_api.h"
#include "Korvel/Server/rm_resource.h"

// Direct3D 9 pools (_D3DDDI_POOL).
#define D3DDDIPOOL_SYSTEMMEM      1u
#define D3DDDIPOOL_VIDEOMEMORY    2u
#define D3DDDIPOOL_LOCALVIDMEM    3u
#define D3DDDIPOOL_NONLOCALVIDMEM 4u

// Resource flags (_D3DDDI_RESOURCEFLAGS), as bits of one 32-bit word.
#define D3DDDI_RF_RENDERTARGET         0x00000001u  // bit 0
#define D3DDDI_RF_BIT7                 0x00000080u  // bit 7
#define D3DDDI_RF_VIDEO                0x00002000u  // bit 13
#define D3DDDI_RF_PRIMARY              0x00008000u  // bit 15
#define D3DDDI_RF_DECODERENDERTARGET   0x00200000u  // bit 21
#define D3DDDI_RF_DECODECOMPRESSEDBUF  0x00400000u  // bit 22
#define D3DDDI_RF_VIDEOPROCESSRT       0x00800000u  // bit 23
#define D3DDDI_RF_OVERLAY              0x04000000u  // bit 26
#define D3DDDI_RF_VIDEO_ANY            0x04E02000u  // bits 13, 21, 22, 23, 26
// The flags that send a lock to the video lock (bits 13, 21, 22, 26).
#define D3DDDI_RF_VIDEO_LOCK           0x04602000u

// Lock flags (_D3DDDI_LOCKFLAGS).
#define D3DDDI_LOCK_READONLY   0x001u
#define D3DDDI_LOCK_WRITEONLY  0x002u
#define D3DDDI_LOCK_RANGE      0x010u  // the box holds {offset, size}
#define D3DDDI_LOCK_AREA       0x020u  // the box holds {left, top, right, bottom}
#define D3DDDI_LOCK_BOX        0x040u  // the box holds {left, top, right, bottom, front, back}
#define D3DDDI_LOCK_DONOTWAIT  0x200u

// Rotations of an opened resource.
#define D3DDDI_ROTATION_IDENTITY 1u
#define D3DDDI_ROTATION_90       2u
#define D3DDDI_ROTATION_180      3u
#define D3DDDI_ROTATION_270      4u

// FOURCC codes, first character in the low byte.
#define QV_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
     ((uint32_t)(uint8_t)(d) << 24))

// ---- Resource flag positions the device uses (bit 8b + k is byte b bit k) --
#define DEV_RMF_MULTISAMPLED   RM_FLAG_MULTISAMPLED   // byte 0 bit 1
#define DEV_RMF_TILED          RM_FLAG_TILED          // byte 0 bit 2
#define DEV_RMF_OPENED         RM_FLAG_OPENED         // byte 0 bit 4
#define DEV_RMF_WRAPS_MEMORY   RM_FLAG_PREALLOCATED   // byte 0 bit 5
#define DEV_RMF_VIDEO_SURFACE  RM_FLAG_ACCESS_RECORDS // byte 2 bit 0
#define DEV_RMF_RENDER_TARGET  RM_FLAG_RENDER_TARGET  // byte 8 bit 0
#define DEV_RMF_DEPTH_STENCIL  66u                    // byte 8 bit 2
#define DEV_RMF_KIND4          67u                    // byte 8 bit 3
#define DEV_RMF_SHARED_PRIMARY 73u                    // byte 9 bit 1
#define DEV_RMF_SEPARATE       RM_FLAG_SEPARATE_ALLOCS // byte 9 bit 3
#define DEV_RMF_DECODE_RT      76u                    // byte 9 bit 4
#define DEV_RMF_DECODE_BUFFER  77u                    // byte 9 bit 5
#define DEV_RMF_PROCESS_RT     78u                    // byte 9 bit 6
#define DEV_RMF_OVERLAY        79u                    // byte 9 bit 7
#define DEV_RMF_VIDEO_USAGE    82u                    // byte 10 bit 2
#define DEV_RMF_MOVED          RM_FLAG_MOVED_AT_LOCK  // byte 12 bit 6
#define DEV_RMF_LOCK_OPTION    104u                   // byte 13 bit 0
#define DEV_RMF_API_BIT7       105u                   // byte 13 bit 1
#define DEV_RMF_RGB_DISPLAY    107u                   // byte 13 bit 3
// Bytes 16-19 are the video-usage word.
#define DEV_VU_BYTE16_BIT1     0x02u
#define DEV_VU_BYTE16_BIT4     0x10u
#define DEV_VU_BYTE16_BIT5     0x20u

// ---- Resources ------------------------------------------------------------

// One surface of a creation description.
typedef struct _D3DDDI_SURFACEINFO {
    uint32_t Width;
    uint32_t Height;
    uint32_t Depth;
    const void* pSysMem;
    uint32_t SysMemPitch;
    uint32_t SysMemSlicePitch;
} D3DDDI_SURFACEINFO;

typedef struct _D3DDDIARG_CREATERESOURCE {
    uint32_t Format;                  // _D3DDDIFORMAT or FOURCC
    uint32_t Pool;                    // D3DDDIPOOL_*
    uint32_t MultisampleType;
    uint32_t MultisampleQuality;
    const D3DDDI_SURFACEINFO* pSurfList;
    uint32_t SurfCount;
    uint32_t MipLevels;
    uint32_t Fvf;
    uint32_t VidPnSourceId;
    uint32_t RefreshRate[2];
    void* hResource;                  // in: the API handle; out: the device resource record
    uint32_t Flags;                   // D3DDDI_RF_*
    uint32_t Rotation;
} D3DDDIARG_CREATERESOURCE;

#define D3D9DRV_CREATE_NO_LINEAR_MARK 0x20u  // option bit 5

typedef struct _D3D9DRV_CREATERESOURCE {
    D3DDDIARG_CREATERESOURCE* pCreate;
    uint32_t Options;
} D3D9DRV_CREATERESOURCE;

// One allocation of an open description.
typedef struct _D3DDDI_OPENALLOCATIONINFO {
    uint32_t hAllocation;             // kernel allocation handle
    const void* pPrivateDriverData;   // the creating process's 296-byte record
    uint32_t PrivateDriverDataSize;
} D3DDDI_OPENALLOCATIONINFO;

typedef struct _D3DDDIARG_OPENRESOURCE {
    uint32_t NumAllocations;
    const D3DDDI_OPENALLOCATIONINFO* pOpenAllocationInfo;
    uint32_t hKMResource;
    const void* pPrivateDriverData;   // resource-level private data: must be empty
    uint32_t PrivateDriverDataSize;
    void* hResource;                  // in: the API handle; out: the device resource record
    uint32_t Rotation;                // D3DDDI_ROTATION_*
    uint32_t Flags;                   // bit 0: the rotation counts
} D3DDDIARG_OPENRESOURCE;

typedef struct _D3D9DRV_OPENRESOURCE {
    D3DDDIARG_OPENRESOURCE* pOpen;
    uint8_t Options;                  // low 5 bits: the multisample type
} D3D9DRV_OPENRESOURCE;

// Byte offsets of the 296-byte allocation record of an opened resource.
#define D3D9DRV_OPEN_PRIVATE_SIZE      296u
#define D3D9DRV_OPEN_OFF_FORMAT        44u
#define D3D9DRV_OPEN_OFF_WIDTH         56u
#define D3D9DRV_OPEN_OFF_HEIGHT        60u
#define D3D9DRV_OPEN_OFF_TILED         112u  // bit 0
#define D3D9DRV_OPEN_OFF_KIND          184u  // byte
#define D3D9DRV_OPEN_OFF_POOL          186u  // byte
#define D3D9DRV_OPEN_DESC_BYTES        44u   // bytes 0-43 go to resource bytes 60-103
#define D3D9DRV_OPEN_DESC_TO           60u

struct D3D9DRV_RESOURCE;

typedef struct _D3D9DRV_WRAPRESOURCE {
    uint32_t hAllocation;             // kernel allocation handle
    uint32_t Width;
    uint32_t Height;
    uint32_t Format;                  // Hw_Surf_Format
    D3D9DRV_RESOURCE* pResource;      // out
} D3D9DRV_WRAPRESOURCE;

// The device resource record: the front end's resource handle. One block
// (tag "DQ70"): this header, the resource manager's private block (which
// begins with the RM_RESOURCE_KRV), then for render targets the view table
// and the view blocks.
struct D3D9DRV_RESOURCE {
    // Owner of the resource's kernel objects when the API handle was given
    // (the memory manager writes it and may move its contents away).
    __SvcResource Owner;
    void* hApiResource;               // the caller's handle; the record itself for a wrap
    uint32_t hKMResource;             // kernel resource (open) or allocation (wrap) handle
    uint32_t ApiFlags;                // D3DDDI_RF_*
    uint32_t ApiFormat;
    uint32_t SurfaceCount;
    void** ppViews;                   // one view per surface, or null
    RM_RESOURCE_KRV Resource;         // the private block starts here
};

// The lock box: a box, an area rectangle or an offset-and-size range.
typedef union _D3DDDI_LOCKBOX {
    struct {
        uint32_t Left, Top, Right, Bottom, Front, Back;
    } Box;
    struct {
        int32_t Left, Top, Right, Bottom;
    } Area;
    struct {
        uint32_t Offset, Size;
    } Range;
    uint32_t Words[6];
} D3DDDI_LOCKBOX;

typedef struct _D3DDDIARG_LOCK {
    D3D9DRV_RESOURCE* hResource;
    uint32_t SubResourceIndex;
    D3DDDI_LOCKBOX Box;
    void* pSurfData;                  // out
    uint32_t Pitch;                   // out
    uint32_t SlicePitch;              // out
    uint32_t Flags;                   // D3DDDI_LOCK_*
} D3DDDIARG_LOCK;

typedef struct _D3DDDIARG_UNLOCK {
    D3D9DRV_RESOURCE* hResource;
    uint32_t SubResourceIndex;
    uint32_t Flags;
} D3DDDIARG_UNLOCK;

typedef struct _VOG_GETPITCH_ARGS {
    D3D9DRV_RESOURCE* pResource;
    uint32_t SubResource;
    uint32_t Pitch;                   // out
} VOG_GETPITCH_ARGS;

typedef struct __VOG_GET_RESOURCE_INFO {
    D3D9DRV_RESOURCE* pResource;
    uint32_t SubResource;
    uint32_t hKMAllocation;           // out: mmGetKMHandle of the sub-resource's allocation
    uint32_t Pitch;                   // out: row pitch in bytes
    uint32_t Constant24;              // out: 24
    uint32_t Width;                   // out
    uint32_t Height;                  // out
    uint32_t BytesPerPixel;           // out: row size / width
    uint32_t SurfaceIndex;            // out: as SetSurfaceIndex stored it
} VOG_GET_RESOURCE_INFO;

// ---- Presentation -------------------------------------------------------

typedef struct _D3DDRVARG_PRESENT {
    D3D9DRV_RESOURCE* pResource;      // may be null
    uint32_t SubResource;
    D3D9DRV_RESOURCE* pSecondResource;  // may be null
    __SvcAllocation* pAllocation;     // out: the presented picture
    __SvcAllocation* pSecondAllocation;  // out: the second resource's first sub-resource
} D3DDRVARG_PRESENT;

typedef struct __VOG_POST_PRESENT_ARG {
    D3D9DRV_RESOURCE* pResource;
    uint32_t SubResource;
} VOG_POST_PRESENT_ARG;

// ---- Records of other operations, defined with the operations -----------

struct _D3DDDIARG_SETPALETTE;
struct _D3DDDIARG_BLT;
struct _D3DDDIARG_COLORFILL;
struct __VOG_VIDEO_BLT_ARG;
struct _D3DDDIARG_CREATEDECODEDEVICE;
struct _D3DDDIARG_SETDECODERENDERTARGET;
struct _D3DDDIARG_DECODEBEGINFRAME;
struct _D3DDDIARG_DECODEENDFRAME;
struct _D3DDDIARG_DECODEEXECUTE;
struct _D3DDDIARG_CREATEVIDEOPROCESSDEVICE;
struct _D3DDDIARG_VIDEOPROCESSENDFRAME;
struct _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET;
struct _D3DDDIARG_VIDEOPROCESSBLT;
struct _D3DDDIARG_CREATEOVERLAY;
struct _D3DDDIARG_UPDATEOVERLAY;
struct _D3DDDIARG_FLIPOVERLAY;
struct _VOG_HIDEOVERLAY_ARGS;
struct _D3DDDIARG_GETOVERLAYCOLORCONTROLS;
struct _D3DDDIARG_SETOVERLAYCOLORCONTROLS;
struct _D3DDDIARG_DESTROYOVERLAY;
struct __VOG_VPP_BLT_ARG;
struct __VOG_VIDEO_DUMP_ARG;
struct __VOG_VIDEO_SYNC_ARG;
struct __VOG_VIDEO_GET_BITS_ALLOC_ARG;
struct __VOG_CREATE_RM_RESOURCE;
struct D3DDRVARG_SETDISPLAYMODE;
