// Records of the VPP auto-test harness that the register sets read beside the
// test vector: the per-stream description, the substream manager of the
// process device and the per-stream common parameters of a post-process run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Korvel/Server/rm_resource.h"

#define VPP_AUTOTEST_STREAMS 20
// Stream slots of the destination surfaces in the request's StreamIndex.
#define VPP_AUTOTEST_DST0_INDEX 22
#define VPP_AUTOTEST_DST1_INDEX 23
// Other-field and reference surfaces of stream i sit in slots i + 16 and
// i + 18; a slot of VPP_AUTOTEST_STREAMS or more means none.
#define VPP_AUTOTEST_OTHER_SLOT(i) ((i) + 16)
#define VPP_AUTOTEST_REF_SLOT(i) ((i) + 18)

// One stream as sub-command 5 describes it: thirteen 32-bit words.
struct VPP_SUBSTREAM_INFO {
    uint32_t Width;
    uint32_t Height;
    uint32_t Pitch;           // set only by sub-command 7
    uint32_t Format;          // request format code
    uint32_t SrcOrigin;       // x bits 0-15, y bits 16-31
    uint32_t DstTopLeft;      // x bits 0-15, y bits 16-31
    uint32_t DstBottomRight;  // exclusive, same packing
    uint32_t ColorWord;       // bits 4-7: colour-space conversion mode
    float ScaleX;             // source pixels per destination pixel
    float ScaleY;
    uint32_t StreamFlags;
    uint32_t StreamFlags2;    // bits 0-1
    uint32_t SurfFlags;       // bit 0 tiled, bit 1 bound rather than created
};
static_assert(sizeof(VPP_SUBSTREAM_INFO) == 52, "substream record size");
static_assert(offsetof(VPP_SUBSTREAM_INFO, ScaleX) == 32, "ScaleX is word 8");
static_assert(offsetof(VPP_SUBSTREAM_INFO, SurfFlags) == 48, "SurfFlags is word 12");

// Substream manager of the process device (cleared at set-up and on release).
struct VPM9_VPP_SUBSTREAM_MAN_KRV {
    void* pUserBuf;                                   // TRB1 only
    uint32_t UserBufSize;
    RM_RESOURCE_KRV* pDst[2];                         // stream indices 22 and 23
    void* pWorkBuf;                                   // TRB1 only
    uint32_t WorkBufSize;                             // 4,608
    uint32_t DstWidth, DstHeight;
    uint32_t StreamCount;                             // streams since the last run
    uint32_t DstFormat;                               // request format code
    uint8_t DstTiled;
    RM_RESOURCE_KRV* pStreamRes[VPP_AUTOTEST_STREAMS];
    RM_RESOURCE_KRV* pStreamRes2[VPP_AUTOTEST_STREAMS];
    VPP_SUBSTREAM_INFO Stream[VPP_AUTOTEST_STREAMS];
    uint8_t StreamState[VPP_AUTOTEST_STREAMS];        // bit 0 surface, 1 created, 2 buffer or bound
    void* pStreamBuf[VPP_AUTOTEST_STREAMS];
    void* pStreamBuf2[VPP_AUTOTEST_STREAMS];
    void* pDstBuf;
};

// Per-stream common parameters of a TRB2 post-process run, all 32-bit.
struct _VPT_PPCOMMON {
    uint32_t OthRangeMap;     // byte 2 of TestParam word 0
    uint32_t SrcRangeMap;     // byte 3
    uint32_t RefRangeMap;     // byte 0; Y enable bit 7, Y 4-6, UV enable 3, UV 0-2
    uint32_t FdEnable;        // StreamFlags bit 0
    uint32_t DiEnable;        // bit 1
    uint32_t FieldSplit;      // bits 5 and 1
    uint32_t TopFieldFirst;   // bit 6
    uint32_t TwoFrameMode;    // bits 8-9
    uint32_t SingleSelOther;  // bit 15
    uint32_t DiForceLcid;     // bit 17
    uint32_t LayerIndex;      // bits 20-23
    uint32_t BltMode;         // bit 24
    uint32_t HdrInput;        // bit 16
    uint32_t SrEnable;        // bit 4
    uint32_t VectorWord0;     // destination clip top-left (0 without a vector block)
    uint32_t VectorWord1;     // bottom-right, exclusive (0xFFFFFFFF without one)
    uint32_t CptEnable;       // TestParam word 3
    uint32_t Rotation;        // VectorCtl word 0
    uint32_t SrcLeft, SrcTop, SrcRight, SrcBottom;  // source window (right, bottom exclusive)
    uint32_t DstLeft, DstTop, DstRight, DstBottom;  // destination (right, bottom exclusive)
    uint32_t Swizzle4K;       // nothing sets it
};
static_assert(sizeof(_VPT_PPCOMMON) == 27 * 4, "common parameters size");
