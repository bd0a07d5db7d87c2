// Clears of views: colour clears of render-target and unordered-access
// views, depth and stencil clears, their fast form that writes only the flag
// buffer, the CPU and copy-engine fallbacks, and the flag-buffer set-up of a
// new resource.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "rm_resource.h"
#include "rm_view.h"
#include "hwm_timestamp.h"

struct TIV2Server_krv;

// Clear flags (RMARG_CLEAR_KRV::Flags).
#define RM_CLEAR_COLOR     0x01u
#define RM_CLEAR_DEPTH     0x02u
#define RM_CLEAR_STENCIL   0x04u
#define RM_CLEAR_ZL1       0x08u   // written by the depth-stencil clear
#define RM_CLEAR_UAV       0x10u   // the view is an unordered-access view
#define RM_CLEAR_FORMATTED 0x20u   // the depth value is in the format's integer form
#define RM_CLEAR_WHOLE     0x40u   // the rectangle covers the sub-resource
#define RM_CLEAR_FAST      0x80u   // written by the colour clear

// Clear status (RMARG_CLEAR_KRV::Status), written by the clears.
#define RM_CLEAR_STATUS_DEPTH_FAST    0x01u
#define RM_CLEAR_STATUS_STENCIL_FAST  0x02u
#define RM_CLEAR_STATUS_RT_UNIFORM    0x04u  // every view slice fast-cleared with one value before
#define RM_CLEAR_STATUS_DEPTH_UNIFORM 0x08u
#define RM_CLEAR_STATUS_STENCIL_UNIFORM 0x10u

// Fast-clear kinds.
#define RM_AUTOCLEAR_COLOR   1u
#define RM_AUTOCLEAR_DEPTH   2u
#define RM_AUTOCLEAR_STENCIL 4u

// Flag data of one 32-byte flag record per tile; the flag-fill command.
#define RM_FLAG_UNIT_BYTES   32u
#define RM_FLAG_FILL_CMD     0xD8404000u
#define RM_FLAG_FILL_MAX     4095u
#define RM_FLAG_INIT_VALUE   0x0000000Fu
#define RM_REF_FLAG_BUFFER   73u

// The time-stamp bracket of a clear (begin and end).
#define RM_CLEAR_TIMESTAMP_DWORDS 105u

struct RMARG_CLEAR_KRV {
    RM_RENDERTARGET_VIEW_KRV* pRtView;   // an unordered-access view uses the same block
    RM_DEPTHSTENCIL_VIEW_KRV* pDsView;
    uint32_t Left, Top, Right, Bottom;   // right and bottom exclusive
    uint8_t Flags;                       // RM_CLEAR_*
    uint8_t Status;                      // RM_CLEAR_STATUS_*
    uint32_t ColorWriteMask;             // bits 0-3
    uint32_t Color[4];                   // channel words in the view format's packed form
    uint32_t Depth;                      // float bits, or the formatted value with RM_CLEAR_FORMATTED
    uint32_t StencilWriteMask;
    uint32_t Stencil;
    uint32_t RtIndex;                    // 0-7
};
static_assert(sizeof(RMARG_CLEAR_KRV) == 72, "clear request size");

// Fast-clear trigger: where the flag rows of a fast clear lie.
struct RMARG_AUTOCLEARTRIGGER_KRV {
    uint32_t StartOffset;    // bytes from the flag data of the view's slice
    uint32_t RowSkip;        // bytes between the end of one row and the next
    uint32_t UnitsPerRow;
    uint32_t UnitsLastRow;
    uint32_t RowCount;
};

// Fast-clear summary of what a shader-resource view reads.
struct RM_SHADERRESOURCE_RANGE_INFO {
    uint32_t AnyState;          // all fast-cleared, or any slice compressed or with compression-mode bits
    uint32_t AnyModeBits;       // any slice with compression-mode bits
    uint32_t AllFastCleared;    // every slice fast-cleared with one value
    uint32_t IsDefault;         // that value is the default (0 colour, 1.0 depth, 0 stencil)
    uint32_t PartlyFastCleared; // fast-cleared slices, but not all of one value
    uint32_t Value[2];          // the value, 8 bytes
};

// The four clear words of a packed colour for an element size (zeros for
// sizes without a packing).
void rmiPackClearColor_krv(uint32_t bitsPerElement, const uint32_t color[4], uint32_t out[4]);

// The element size a colour clear of the view works in.
uint32_t rmiClearElementBits_krv(const RM_VIEW_KRV* view);

// Clips the request's rectangle to the view's first sub-resource (the whole
// of it for a whole clear); false when nothing is left.
bool rmiClipClearRect_krv(RMARG_CLEAR_KRV* clear, const RM_SUBRESOURCEINFO_KRV* sub);

// Sub-resource and slice record of view slice i (a volume view walks the
// slices of its sub-resource, other views one sub-resource per array slice).
void rmiClearSliceOf_krv(const RM_VIEW_KRV* view, uint32_t i, uint32_t* sub, uint32_t* slice);

// Writes the flag-fill rows of a trigger at the cursor (3 dwords per row) with
// the flag-buffer allocation references; `start` is the byte offset of the
// first row in the flag buffer.
void rmiWriteFlagRows_krv(TIV2Server_krv* server, RM_FLAGBUF_KRV* flagBuf, uint32_t start,
                          const RMARG_AUTOCLEARTRIGGER_KRV* trigger, uint32_t value,
                          uint32_t** cursor);

extern "C" {

QVRESULT rmClearRtView_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* clear);
QVRESULT rmClearDsView_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* clear);
QVRESULT rmiCpuClearRtViews_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* clear);
QVRESULT rmiClearBufferUaView_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* clear);
QVRESULT rmiCeUAVBufferClear_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* clear);
uint32_t rmiCanRtDsAutoClear_krv(TIV2Server_krv* server, RMARG_CLEAR_KRV* clear, uint32_t kind,
                                 RMARG_AUTOCLEARTRIGGER_KRV* trigger);
QVRESULT rmiUpdateAutoClearStatusBeforeFastClear_krv(TIV2Server_krv* server, RM_VIEW_KRV* view,
                                                     uint32_t kind);
// 0, or 0x80000008 with nothing written when no command space was granted.
QVRESULT rmiInitFlagBuf_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);
void rmiClearDownSampledFlag_krv(RM_RENDERTARGET_VIEW_KRV* view);
// Draw-time fast-clear programming of the bound render targets (mask: bit k
// for slot k) at the cursor; 0.
QVRESULT rmUpdateRtFbStatus_krv(TIV2Server_krv* server, RM_RENDERTARGET_VIEW_KRV** views, uint32_t mask,
                                uint32_t* fastMask, uint32_t* modeMask, uint32_t** cursor);
// The same for the bound depth-stencil target (the third word is not read).
QVRESULT rmUpdateDsFbStatus_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view, uint32_t ignored,
                                uint32_t* fastMask, uint32_t* modeMask, uint32_t** cursor);
// 1 when everything the view reads is fast-cleared with one value, writing
// the value (two words; a depth resource its formatted depth in both) and
// whether it is the default; mixed state is resolved at the cursor (its own
// command space when null) and 0 returned; 0 with nothing fast-cleared.
int rmCanSrAutoClear_krv(TIV2Server_krv* server, RM_SHADERRESOURCE_VIEW_KRV* view, uint32_t* value, int* isDefault,
                         uint32_t** cursor);
// The same walk without resolving; a bad view gives an all-zero summary.
void rmGetSrRangeInfo_krv(TIV2Server_krv* server, RM_SHADERRESOURCE_VIEW_KRV* view,
                          RM_SHADERRESOURCE_RANGE_INFO* info);
void rmiConvertToFormattedZ_krv(uint32_t depthFormat, uint32_t* out, float depth);
void rmiConvertFromFormattedZ_krv(uint32_t depthFormat, float* out, uint32_t value);

// The bridge time-stamp bracket around a clear: hwm_timestamp.h.

}  // extern "C"
