// The copy engine (CE): colour fills, copies from video memory to video
// memory, copies whose source bytes travel inline in the command buffer
// (host copies), the two shader-descriptor ("sharp") copies, and on top of
// them the server's copy entry (a 2D rectangle copy or a bit-addressed
// buffer copy) and colour-fill entry.
//
// Each packet is copied from the server's precomputed template and patched.
// Address dwords hold the allocation's address word plus the byte offset and
// are recorded with the command manager (class 2 for the destination, write;
// class 1 for the source); after each packet the slots of the classes used
// are released. After every fill or copy the closing words 0xD0140000,
// 0xD0180000, 0xEF000400 follow.
//
// The packet functions take a cursor always; the entries take an optional
// one and, without it, reserve and release their own command space.
#pragma once

#include <cstdint>

#include "mm_allocation.h"
#include "tiv2_server.h"

// Width and height in pixels (rows for the height).
typedef struct TIV2_SIZE {
    uint32_t Width;
    uint32_t Height;
} TIV2_SIZE;

// Descriptor flags.
#define HWM_DESC_HOST          0x1u   // source in host memory: its bytes go inline
#define HWM_DESC_TILED         0x2u
#define HWM_DESC_TILED_POW2    0x4u   // tiled layout described by power-of-two sizes
#define HWM_DESC_COLORKEY      0x10u  // source colour key enabled

// One side of a 2D operation.
typedef struct HWMARG_DESC2D_KRV {
    MM_ALLOCATION_KRV* pAllocation;  // null for a source in host memory
    uint32_t Offset;                 // byte offset of the surface in the allocation
    const void* pHostData;           // first byte of a host-memory source
    uint32_t Flags;                  // HWM_DESC_*
    uint32_t X, Y;                   // top-left corner in pixels
    uint32_t BitsPerPixel;           // 8, 16, 32, 64 or 128
    uint32_t Pitch;                  // row length in pixels (also the tiled width)
    uint32_t Height;                 // surface height in rows
    uint32_t TileWidth, TileHeight;  // filled by the copy functions
    uint32_t ColorKey;
} HWMARG_DESC2D_KRV;

// Copy flags.
#define HWM_COPY_2D           0x1u   // the 2D form
#define HWM_COPY_PACKET_FLAG  0x2u   // into bit 3 of the blit command and bit 26 of the inline header

// 2D form of a copy request.
typedef struct HWMARG_VIDMEMCOPY2D_KRV {
    HWMARG_DESC2D_KRV Dst;
    HWMARG_DESC2D_KRV Src;           // Src.pAllocation null: host-memory source
    TIV2_SIZE Size;
} HWMARG_VIDMEMCOPY2D_KRV;

// Buffer form of a copy request; offsets and the size are in bits.
typedef struct HWMARG_VIDMEMCOPYBUF_KRV {
    MM_ALLOCATION_KRV* pDstAllocation;
    uint64_t DstBitOffset;
    MM_ALLOCATION_KRV* pSrcAllocation;  // null when the source is in host memory
    const void* pSrcHostData;
    uint64_t SrcBitOffset;
    uint32_t SrcFlags;                  // HWM_DESC_HOST: source in host memory
    int64_t SizeInBits;
} HWMARG_VIDMEMCOPYBUF_KRV;

// The copy request; CopyFlags bit 0 chooses the form.
typedef struct HWMARG_VIDMEMCOPY_KRV {
    union {
        HWMARG_VIDMEMCOPY2D_KRV Copy2D;
        HWMARG_VIDMEMCOPYBUF_KRV Buffer;
    };
    uint32_t CopyFlags;
    void* pExtra;                       // 2D form: enlarges one reservation only
} HWMARG_VIDMEMCOPY_KRV;

// Colour-fill request.
typedef struct HWMARG_VIDMEMCOLORFILL_KRV {
    HWMARG_DESC2D_KRV Dst;
    TIV2_SIZE Size;
    uint32_t Color;
    int32_t PacketFlag;                 // bit 0 used
} HWMARG_VIDMEMCOLORFILL_KRV;

// Source of a host sharp copy: k chunk pointers (null: zeros) with a
// counter per chunk that grows by 96 for each upload of its chunk. Its
// address travels in the request's host-data field.
typedef struct HWM_SHARP_CHUNKLIST_KRV {
    const void* const* ppChunks;
    uint32_t* pCounters;
    uint32_t Count;
} HWM_SHARP_CHUNKLIST_KRV;

#define HWM_SHARP_CHUNK_COUNTER_STEP 96u

// Copy-engine register masks and reference classes.
#define HWM_CE_MASK_ALL        0xFFFFFFFFu
#define HWM_CE_MASK_HIGH_NIBBLE 0xF0F0F0F0u
#define HWM_CE_MASK_LOW_NIBBLE  0x0F0F0F0Fu
#define HWM_CE_CLASS_SRC       1u
#define HWM_CE_CLASS_DST       2u

// Surface format codes of the surface words by bits per pixel.
#define HWM_CE_FORMAT_8BPP     61u
#define HWM_CE_FORMAT_16BPP    82u
#define HWM_CE_FORMAT_32BPP    80u
#define HWM_CE_FORMAT_64BPP    11u
#define HWM_CE_FORMAT_128BPP   3u

// Room limits of the inline data.
#define HWM_CE_ROOM_LARGE      8195u   // a room figure above this allows 2048 inline dwords
#define HWM_CE_INLINE_LIMIT    2048u
#define HWM_CE_CHUNK_LIMIT     8192u   // bytes per chunk of the chunking 2D host copy
#define HWM_CE_ROWS_LIMIT      16384u  // rows per whole-row buffer packet
#define HWM_CE_ROW_BYTES_VID   16384u  // buffer copy row length, video-memory source
#define HWM_CE_ROW_BYTES_HOST  65536u  // buffer copy row length, host source

// Dwords reserved by the entries without a cursor.
#define HWM_CE_RESERVE_COPY    30u
#define HWM_CE_RESERVE_COPY_EXTRA 35u
#define HWM_CE_RESERVE_FILL    27u
#define HWM_CE_CLOSE_DWORDS    3u

// Temporary source allocations.
#define HWM_CE_TEMP_REQUEST_FLAGS 2u
#define HWM_CE_TEMP_POOL          4u
#define HWM_CE_TEMP_POOL_RETRY    2u
#define HWM_CE_TEMP_USAGE         1u
#define HWM_CE_TEMP_LOCK_FLAGS    0x82u

extern "C" {

// The surface word (registers 18 and 20) of a descriptor; tiled layouts use
// the tile size of tileFrom (the source descriptor of the operation).
uint32_t hwmiCESurfaceWord_krv(const HWMARG_DESC2D_KRV* desc, const HWMARG_DESC2D_KRV* tileFrom,
                               uint32_t templateWord);

// The packets (a cursor is required). 0, or QV_E_INVALIDARG (nothing
// written) for a missing allocation, a tiled descriptor without tile size or
// a missing cursor.
QVRESULT hwmiCEColorFill_krv(TIV2Server_krv* server, HWMARG_DESC2D_KRV* dst,
                             const TIV2_SIZE* size, uint32_t** cursor, uint32_t packetFlag,
                             uint32_t color, uint32_t mask);
QVRESULT hwmiCEDesc_krv(TIV2Server_krv* server, HWMARG_DESC2D_KRV* dst, HWMARG_DESC2D_KRV* src,
                        const TIV2_SIZE* size, uint32_t** cursor, uint32_t packetFlag,
                        uint32_t mask);
QVRESULT hwmiCEHost_krv(TIV2Server_krv* server, HWMARG_DESC2D_KRV* dst, HWMARG_DESC2D_KRV* src,
                        const TIV2_SIZE* size, uint32_t** cursor, uint32_t packetFlag,
                        uint32_t mask);

// Moves a host source into a new GPU allocation (the record's source
// allocation field points at the caller's MM_ALLOCATION_KRV to fill) and
// describes the source as that allocation. 0 or the failure of the
// allocation or the lock (the allocation is then freed again).
QVRESULT hwmiCreateTempSrcAllocation_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy);

// Shader-descriptor uploads (buffer form, cursor required), closing words
// included. The host sharp copy's source is an HWM_SHARP_CHUNKLIST_KRV.
QVRESULT hwmHostSharpCopy_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy,
                              uint32_t** cursor);
QVRESULT hwmDescSharpCopy_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy,
                              uint32_t** cursor);

// The 2D copies and the buffer copy. The caller's record is not changed.
QVRESULT hwmiVidMemCopy2DOriginal_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy,
                                      uint32_t** cursor);
QVRESULT hwmiVidMemCopy2D_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy,
                              uint32_t** cursor);
QVRESULT hwmiVidMemCopyBuf_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy,
                               uint32_t** cursor);

// The server's copy entry: the 2D copy for copy flags bit 0, else the
// buffer copy.
QVRESULT hwmVidMemCopy_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOPY_KRV* copy, uint32_t** cursor);

// The server's colour-fill entry.
QVRESULT hwmiVidMemColorFill_krv(TIV2Server_krv* server, HWMARG_VIDMEMCOLORFILL_KRV* fill,
                                 uint32_t** cursor);

}  // extern "C"
