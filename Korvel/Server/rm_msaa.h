// Multisample modes of resources: the sample count of a mode, the key
// values a 3D front end sums per bound target set, and the exchange of a
// resource's single- and multisampled forms. A render target keeps the mode
// it was created with; only depth-stencil resources change form.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "rm_resource.h"

struct TIV2Server_krv;

typedef uint32_t HW_MSAA_MODE;  // 0 single, 1 two, 2 four, 3 eight samples
#define RM_MSAA_MODES 4u

struct RM_RENDERTARGET_VIEW_KRV;
struct RM_DEPTHSTENCIL_VIEW_KRV;

// A target set to bring to one mode.
#define RM_UNIFY_MAX_RTS   8u
#define RM_UNIFY_KEEP_DS   0x1u   // leave the depth-stencil resource unchanged
struct RMARG_UNIFY_MSAA_MODE_KRV {
    uint32_t RtCount;                                   // 0-8
    RM_RENDERTARGET_VIEW_KRV* pRtViews[RM_UNIFY_MAX_RTS];  // the first RtCount are used
    RM_DEPTHSTENCIL_VIEW_KRV* pDsView;                  // may be null
    uint32_t* pKeys;                                    // entries 0, 2 and 3 are updated
    HW_MSAA_MODE Mode;                                  // out: the common mode
    uint32_t Flags;                                     // RM_UNIFY_*
};

// Key words: [0] the sum over the render targets' modes, [2] the depth and
// [3] the stencil resource's mode.
#define RM_UNIFY_KEY_RT      0u
#define RM_UNIFY_KEY_DEPTH   2u
#define RM_UNIFY_KEY_STENCIL 3u

// Key values per mode; a target set's key words are sums of them.
extern const uint32_t g_UnifyMsaaKeyTbl[RM_MSAA_MODES];

extern "C" {

// 2, 4 or 8 for modes 1-3; 0 for any other mode.
uint32_t rmiMsaaSampleCount_krv(HW_MSAA_MODE mode);

// Exchanges the forms of A and B: sub-resource, allocation, flag-buffer and
// shadow records, bits per element, MSAA mode, the multisampled flag (alone
// of the flag bits), sample count and quality and the creator word at
// description byte 56. Everything else stays with its resource, the master
// pointer too (a companion keeps its master; a resource never becomes its
// own).
void rmiSwapResourceData(TIV2Server_krv* server, RM_RESOURCE_KRV* a, RM_RESOURCE_KRV* b);

// After rendering: both resolves of every bound render target's
// sub-resources (bound mask and views of the server) and, while a
// depth-stencil view is bound, of its sub-resources and of the same
// sub-resources of its stencil companion are due again.
void rmUpdateMsaaResolveStatus_krv(TIV2Server_krv* server);

// Mode changes of a depth-stencil resource R (R itself with the depth or
// stencil usage, its hierarchical-depth and stencil companions). The first
// change in a direction builds the other form; later ones exchange the two.
// The contents follow: whole-cleared sub-resources are cleared again with
// their values, written depth and stencil are copied by 3D blits.
// 0, the last clear's result, or a negative result: 0x80000002 without
// memory, the failing description, allocation, flag-buffer set-up or clear;
// a failed change leaves R as it was. An upgrade always ends in the
// requested mode and quality: a kept multisampled form of another mode is
// laid out again (new memory, the old released), and a multisampled R asked
// for another mode goes down to its single-sampled form and up again. An
// upgrade to a mode other than 1-3 answers 0x80000008 and changes nothing.
QVRESULT rmiUpgradeDsToMsaaResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource,
                                        HW_MSAA_MODE mode, uint32_t quality);
QVRESULT rmiDegradeDsToNonMsaaResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);

// Brings a set of render targets and a depth-stencil view to the mode of the
// first multisampled render target (single sampling when there is none; the
// depth-stencil resource's own mode without render targets). Views whose
// multisampled bit no longer matches are re-created. The result of the
// depth-stencil change (render targets keep their modes), 0, or 0x80000008
// for a malformed request (mode 0 written).
QVRESULT rmUnifyRtDsMsaaMode_krv(TIV2Server_krv* server, RMARG_UNIFY_MSAA_MODE_KRV* arg);

// A render target keeps its mode: both change nothing and return 0.
QVRESULT rmiUpgradeRtToMsaaResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource, HW_MSAA_MODE mode,
                                        uint32_t quality);
QVRESULT rmiDegradeRtToNonMsaaResource_krv(TIV2Server_krv* server, RM_RESOURCE_KRV* resource);

}  // extern "C"
