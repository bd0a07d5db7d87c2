// The blit engine of the resource manager: the blit request, the engine
// dispatch of rmBlt_krv, and the three blit paths behind it (3D engine,
// copy engine, CPU), each as prepare, copy and end-up on a prepared copy
// of the request. The dispatcher ignores the preparation's result and
// always runs the end-up, also after a failed copy.
//
// Boxes come from applications through the video device; rmBlt_krv checks
// them. The paths below it take boxes as given.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "rm_resource.h"
#include "hwm_timestamp.h"

struct TIV2Server_krv;

// A box of texels; right, bottom and back are exclusive. top > bottom is a
// vertically mirrored box.
struct TIV2_BOX {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t front;
    int32_t back;
};

// The blit request.
struct RMARG_BLT_KRV {
    RM_RESOURCE_KRV* pSrcResource;
    RM_RESOURCE_KRV* pDstResource;
    uint32_t SrcSubResource;
    uint32_t DstSubResource;
    uint32_t SubResourceCount;      // pairs; the paths themselves always get 1
    TIV2_BOX SrcBox;
    TIV2_BOX DstBox;
    uint32_t Filter;                // 1: point sampling for a stretched 3D blit
    uint32_t ColorKey;
    uint8_t Flags[4];               // RM_BLT_* below
    int32_t SrcFormat;              // settled by the 3D preparation
    uint32_t DstFormat;
    uint32_t SrcSlice;              // set per 3D blit from the box fronts
    uint32_t DstSlice;
    float ProcAmp[4];               // brightness, contrast, hue (degrees), saturation
    uint32_t Alpha;                 // 0-255
    uint16_t VideoMode;
};

// Flag bits as (byte, mask).
#define RM_BLT_FLAG(byte, bit) (((byte) << 8) | (1u << (bit)))
#define RM_BLT_FORMAT_MISMATCH   RM_BLT_FLAG(0, 0)  // reinterpret differing formats
#define RM_BLT_FORMATS_SETTLED   RM_BLT_FLAG(0, 1)
#define RM_BLT_0_2               RM_BLT_FLAG(0, 2)
#define RM_BLT_ORIENT_STEP       RM_BLT_FLAG(0, 6)
#define RM_BLT_SRC_COLORKEY      RM_BLT_FLAG(0, 7)
#define RM_BLT_DIRECT            RM_BLT_FLAG(1, 0)
#define RM_BLT_1_1               RM_BLT_FLAG(1, 1)
#define RM_BLT_DEPTH_FORM        RM_BLT_FLAG(1, 2)
#define RM_BLT_1_3               RM_BLT_FLAG(1, 3)
#define RM_BLT_NO_CPU            RM_BLT_FLAG(1, 4)
#define RM_BLT_NO_SHADOWS        RM_BLT_FLAG(1, 5)
#define RM_BLT_SAME_LAYOUT       RM_BLT_FLAG(1, 6)
#define RM_BLT_PROCAMP           RM_BLT_FLAG(2, 0)
#define RM_BLT_DEINTERLACE       RM_BLT_FLAG(2, 1)
#define RM_BLT_2_2               RM_BLT_FLAG(2, 2)
#define RM_BLT_2_3               RM_BLT_FLAG(2, 3)
#define RM_BLT_2_4               RM_BLT_FLAG(2, 4)
#define RM_BLT_FORCE_3D          RM_BLT_FLAG(2, 5)
#define RM_BLT_2_6               RM_BLT_FLAG(2, 6)
#define RM_BLT_ALPHA_BLEND       RM_BLT_FLAG(2, 7)
#define RM_BLT_CONST_ALPHA       RM_BLT_FLAG(3, 0)
#define RM_BLT_PIXEL_ALPHA       RM_BLT_FLAG(3, 1)
#define RM_BLT_CE_SYSMEM         RM_BLT_FLAG(3, 2)
#define RM_BLT_DISCARD_DST       RM_BLT_FLAG(3, 3)

inline bool rmBltFlag(const RMARG_BLT_KRV* b, uint32_t flag)
{
    return (b->Flags[(flag >> 8) & 3u] & (flag & 0xFFu)) != 0;
}
inline void rmBltSetFlag(RMARG_BLT_KRV* b, uint32_t flag, bool on)
{
    uint8_t& byte = b->Flags[(flag >> 8) & 3u];
    byte = on ? (uint8_t)(byte | (flag & 0xFFu)) : (uint8_t)(byte & ~(flag & 0xFFu));
}
// Orientation mode (flags byte 0 bits 3-5) and the effective orientation
// (mode plus the step bit, modulo 8).
inline uint32_t rmBltOrientationMode(const RMARG_BLT_KRV* b) { return (b->Flags[0] >> 3) & 7u; }
inline uint32_t rmBltEffectiveOrientation(const RMARG_BLT_KRV* b)
{
    return (rmBltOrientationMode(b) + ((b->Flags[0] >> 6) & 1u)) & 7u;
}

// The box of a whole sub-resource.
inline TIV2_BOX rmBltWholeBox(const RM_SUBRESOURCEINFO_KRV& s)
{
    return {0, 0, (int32_t)s.Width, (int32_t)s.Height, 0, (int32_t)(s.Depth ? s.Depth : 1u)};
}
// A one-pair request copying a box of sub-resource `sub` from src into the
// same sub-resource of dst, the bytes reinterpreted (the shadow syncs).
inline RMARG_BLT_KRV rmBltShadowRequest(RM_RESOURCE_KRV* src, RM_RESOURCE_KRV* dst, uint32_t sub,
                                        const TIV2_BOX& box)
{
    RMARG_BLT_KRV b{};
    b.pSrcResource = src;
    b.pDstResource = dst;
    b.SrcSubResource = sub;
    b.DstSubResource = sub;
    b.SubResourceCount = 1;
    b.SrcBox = box;
    b.DstBox = box;
    rmBltSetFlag(&b, RM_BLT_FORMAT_MISMATCH, true);
    return b;
}

// The buffer blit request; offsets and size in bits (a structured side's
// offset is an element index).
struct RMARG_BUFFERBLT_KRV {
    RM_RESOURCE_KRV* pSrcResource;
    RM_RESOURCE_KRV* pDstResource;
    uint32_t SrcSubResource;
    uint32_t DstSubResource;
    uint32_t SrcOffset;
    uint32_t DstOffset;
    uint32_t Size;
    uint32_t CopyFlags;             // bit 0: the copy engine's packet flag
    uint32_t CeRequest;             // non-zero: the copy engine takes it
};

// Lock flags the blit paths use.
#define RM_LOCK0_READ_ONLY        0x01u
#define RM_LOCK0_MM_BIT1          0x02u  // handed to the memory manager
#define RM_LOCK0_NO_OVERWRITE     0x04u
#define RM_LOCK0_DISCARD          0x08u
#define RM_LOCK0_BOX_OFFSET       0x10u  // box field: one byte offset
#define RM_LOCK0_BOX_LEFT_TOP     0x20u  // box field: a box, answer at left/top
#define RM_LOCK0_BOX_FRONT        0x40u  // ... and at its front
#define RM_LOCK0_NOT_WRITTEN      0x80u  // no dirty marking
#define RM_LOCK1_DO_NOT_WAIT      0x02u
#define RM_LOCK1_TEMP_COPY        0x04u
#define RM_LOCK1_FORCE_TEMP       0x08u
#define RM_LOCK1_END_PERSISTENT   0x10u
#define RM_LOCK1_RAW              0x20u
#define RM_LOCK1_DIRECT           0x40u
#define RM_LOCK1_MM_BIT3          0x80u

extern "C" {

// ---- Dispatch --------------------------------------------------------------

// Copies the request's boxes for SubResourceCount sub-resource pairs,
// choosing the engine per pair. The result of the last copy of the last
// pair, or the first negative result. 0x80000008 for a malformed request
// (checked per pair before anything is written for it), 0x80000003 for a
// stretched NV12 pair the CPU path was chosen for.
QVRESULT rmBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);
uint32_t rmiChooseCpuOr3dBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);
uint32_t rmiCanEnable3DbltForTexUpload_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);
uint32_t rmiCanEnableAutoClearForTexUpload_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);
void rmiGetBltBoxFromPreSubresource_krv(const RM_RESOURCE_KRV* resource, uint32_t subResource,
                                        TIV2_BOX* box);
QVRESULT rmCheckDirectFlipSupport(TIV2Server_krv* server, const RM_RESOURCE_KRV* first,
                                  const RM_RESOURCE_KRV* second, uint32_t unused,
                                  uint32_t* result);

// ---- CPU blits -------------------------------------------------------------

QVRESULT rmiCpuBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);
QVRESULT rmiVolCpuBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);
QVRESULT rm3DTilingCpuBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);
QVRESULT rmiBufferCpuBlt_krv(TIV2Server_krv* server, const RMARG_BUFFERBLT_KRV* args);
QVRESULT rmiFbBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);

// ---- Copy-engine blits -----------------------------------------------------

uint32_t rmiCanUseCeBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);
QVRESULT rmiPrepareCeBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared,
                             const RMARG_BLT_KRV* args);
QVRESULT rmiCeBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared);
QVRESULT rmiEndupCeBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared,
                           const RMARG_BLT_KRV* args, uint32_t last);
uint32_t rmiCanUseCeBufBlt_krv(TIV2Server_krv* server, const RMARG_BUFFERBLT_KRV* args);
QVRESULT rmiPrepareCeBufBlt_krv(TIV2Server_krv* server, RMARG_BUFFERBLT_KRV* prepared,
                                const RMARG_BUFFERBLT_KRV* args);
QVRESULT rmiCeBufBlt_krv(TIV2Server_krv* server, RMARG_BUFFERBLT_KRV* prepared);
QVRESULT rmiEndupCeBufBlt_krv(TIV2Server_krv* server, RMARG_BUFFERBLT_KRV* prepared,
                              const RMARG_BUFFERBLT_KRV* args, uint32_t last);

// ---- 3D blits --------------------------------------------------------------

// Builds the server's 3D-blit template from the kernel driver's answer
// (private escape sub-code 36). 0 or the escape's failure (the template
// stays unbuilt; 3D blits are refused then).
QVRESULT rmInit3DBlt_krv(TIV2Server_krv* server);
QVRESULT rmiPrepare3DBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared,
                             const RMARG_BLT_KRV* args);
// One 3D blit; never submits. 0x80000008 without the template or command
// space, 0x80000003 for a deinterlacing request; nothing is written then.
QVRESULT rmi3DBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared, uint32_t** cursor);
QVRESULT rmiEndup3DBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared,
                           const RMARG_BLT_KRV* args);

// ---- Special entries -------------------------------------------------------

struct RM_UNORDEREDACCESS_VIEW_KRV;

// The structure-count request: the 32-bit hidden count of an
// unordered-access view into a buffer.
struct RMARG_STRUCTCNTBLT_KRV {
    RM_RESOURCE_KRV* pDstResource;
    uint32_t DstOffset;                         // bit offset of the count in the buffer
    const RM_UNORDEREDACCESS_VIEW_KRV* pView;   // a view with a counter
    uint32_t CopyFlags;                         // bit 0: the copy engine's packet flag
};

// Volume sub-resources, slice-aware on every engine: the result of the last
// copy of the last pair, or the first negative result (0x80000008 for a box
// outside its sub-resource).
QVRESULT rmVolBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);
// 3D-tiled resources through the compute-shader blit only, at the cursor (or
// in space of its own): every pair is tried; the last pair's result, which
// is 0x80000008 when that blit does not apply to it; 0 for no pairs.
QVRESULT rm3DTilingBlt_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args, uint32_t** cursor);
// The count from the view's count record (its known value, else its memory
// after a wait) into the buffer, through a linear shadow for a buffer in
// system memory. 0 or the first negative result; 0x80000008 for a count in
// memory without a counter allocation or an offset outside the buffer.
QVRESULT rmStructCntBlt_krv(TIV2Server_krv* server, RMARG_STRUCTCNTBLT_KRV* args);
// A bit range between buffers: the compute-shader, copy-engine or CPU path.
QVRESULT rmBufferBlt_krv(TIV2Server_krv* server, const RMARG_BUFFERBLT_KRV* args);

// ---- Neighbouring operations the blits use --------------------------------

// hwmIssue3dSignature_krv and DumpBridgeTimeStampList: hwm_timestamp.h.

// ---- Shadows and compute-shader blits --------------------------------------

// Copies the request's box from source to destination (master and shadow,
// either way), resolving first where needed; the copy's result.
QVRESULT rmiSyncShadowWithMasterResource_krv(TIV2Server_krv* server, const RMARG_BLT_KRV* args);
// The compute-shader blits (rm_csblt.h). 1 when the buffer form applies: a
// whole structured buffer in system memory into a tiled structured buffer
// of the same width in video memory, CPU blits not forced, the template
// built.
uint32_t rmiCanUseCsBufBlt_krv(TIV2Server_krv* server, const RMARG_BUFFERBLT_KRV* args);
// One compute-shader blit of a prepared request (flags byte 2 bit 4: the
// buffer form). 0, or 0x80000008 with nothing written without the template,
// without command space, or for a request the template cannot take.
QVRESULT rmiCsBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* args, uint32_t** cursor);

}  // extern "C"
