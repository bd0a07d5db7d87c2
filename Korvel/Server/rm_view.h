// Views of the resource manager: how one sub-resource range of a resource
// is bound to the 3D pipeline as a render target, a depth-stencil target, a
// shader resource or an unordered-access target. The caller owns every view
// block: it asks the size function for its size, fills the view head at its
// start and calls the create function with the block, which writes the
// register image after the head.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osdef.h"
#include "rm_resource.h"

struct TIV2Server_krv;
struct RMARG_RESOLVE_KRV;

#define RM_VIEW_KIND_RENDER_TARGET  1u
#define RM_VIEW_KIND_DEPTH_STENCIL  2u

// View dimensions.
#define RM_VIEW_DIM_BUFFER  1u
#define RM_VIEW_DIM_1D      2u
#define RM_VIEW_DIM_2D      3u
#define RM_VIEW_DIM_VOLUME  4u
#define RM_VIEW_DIM_CUBE    5u

// View flags.
#define RM_VIEW_FLAG_RAW      0x4u
#define RM_VIEW_FLAG_COUNTER  0x8u

// The view head, filled by the caller.
struct RM_VIEW_KRV {
    uint32_t ViewType;          // RM_VIEW_KIND_* (not read by the create functions)
    RM_RESOURCE_KRV* pResource;
    uint32_t Dimension;         // RM_VIEW_DIM_*
    uint32_t SubResource;       // shader-resource views: the most detailed one
    uint32_t FirstSlice;
    uint32_t MipCount;
    uint32_t SliceCount;
    uint32_t FirstElement;
    uint32_t ElementCount;
    uint32_t ViewFlags;
    Hw_Surf_Format Format;
    uint32_t ElementOffset;     // written: byte offset of the first element
};

#define RM_RT_VIEW_DWORDS      9u
#define RM_RT_VIEW_DWORDS_EXT  15u
#define RM_DS_VIEW_DWORDS      24u
#define RM_DS_VIEW_DWORDS_EXT  30u
#define RM_DOWNSAMPLE_DWORDS   7u

struct RM_RENDERTARGET_VIEW_KRV {
    RM_VIEW_KRV Head;
    uint32_t Control;           // bit 0 multisampled, bit 1 packed format, bits 2-3 clamp class
    uint32_t DwordCount;
    uint32_t Image[RM_RT_VIEW_DWORDS_EXT];
};
// Places in the render-target image.
#define RM_RT_IMAGE_FORMAT   1u   // first payload word (Reg_Hw_Dv_Desc_Fmt)
#define RM_RT_IMAGE_SIZE     4u
#define RM_RT_IMAGE_ADDRESS  6u

struct RM_DEPTHSTENCIL_VIEW_KRV {
    RM_VIEW_KRV Head;
    uint32_t Control;           // bit 0 multisampled
    uint32_t DwordCount;
    uint32_t Image[RM_DS_VIEW_DWORDS_EXT];
};
// Places in the depth-stencil image.
#define RM_DS_IMAGE_ZL1      0u   // two register writes of the hierarchical depth
#define RM_DS_IMAGE_DEPTH    5u   // first payload word (Reg_Hw_Zv_Desc_Fmt)
#define RM_DS_IMAGE_STENCIL  8u   // first payload word (Reg_Hw_Sv_Desc_Fmt)
#define RM_DS_IMAGE_DSIZE    11u
#define RM_DS_IMAGE_DADDR    13u
#define RM_DS_IMAGE_SSIZE    15u
#define RM_DS_IMAGE_SADDR    17u

struct RM_DOWNSAMPLE_VIEW_KRV {
    RM_VIEW_KRV Head;
    uint32_t DwordCount;
    uint32_t Image[RM_DOWNSAMPLE_DWORDS];
};

struct RM_SHADERRESOURCE_VIEW_KRV {
    RM_VIEW_KRV Head;
    uint32_t TypeCode;
    uint32_t BitsPerElement;
    uint32_t Descriptor[4];
    uint32_t Reserved[8];
};

// Counter part of an unordered-access view with a hidden counter.
#define RM_UAV_COUNT_IN_MEMORY 0xFFFFFFFFu
struct RM_UAV_COUNTER_KRV {
    uint32_t Block;             // slot of the view-counter pool (0xFFFFFFFF: none)
    uint32_t Item;
    uint32_t Pair[2];           // fence value and type of the count's last writer: 0 and 7
    uint32_t Value;             // the count, or RM_UAV_COUNT_IN_MEMORY while only the GPU knows it
};
#define RM_UAV_DWORDS 11u
struct RM_UNORDEREDACCESS_VIEW_KRV {
    RM_VIEW_KRV Head;
    uint32_t TypeCode;
    uint32_t DwordCount;
    uint32_t Image[RM_UAV_DWORDS];
    RM_UAV_COUNTER_KRV Counter; // only in blocks sized for a counter
};

// What the create functions take: the caller's view block.
struct RM_CREATEVIEW_ARG_KRV {
    void* pView;
};

#define RM_RT_VIEW_BYTES 160u
static_assert(sizeof(RM_RENDERTARGET_VIEW_KRV) <= RM_RT_VIEW_BYTES, "render-target view block");

extern "C" {

uint32_t rmCalcPrivateRenderTargetViewSize_krv(void);
uint32_t rmCalcPrivateDepthStencilViewSize_krv(void);
uint32_t rmCalcPrivateShaderResourceViewSize_krv(void);
uint32_t rmCalcPrivateUnorderedAccessViewSize_krv(int counter);

// Each writes the image of the view block the argument names; 0, or
// 0x80000008 (block untouched) for a sub-resource, slice or element range
// outside the resource.
QVRESULT rmCreateRenderTargetView_krv(TIV2Server_krv* server, RM_CREATEVIEW_ARG_KRV* arg);
QVRESULT rmCreateDepthStencilView_krv(TIV2Server_krv* server, RM_CREATEVIEW_ARG_KRV* arg);
// Fills the head of a depth-stencil view of one mip level (sub-resource
// `sub` and `slices` array slices, the resource's format) and creates it.
QVRESULT rmiMakeDepthStencilView_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view,
                                     RM_RESOURCE_KRV* resource, uint32_t sub, uint32_t slices);
QVRESULT rmCreateShaderResourceView_krv(TIV2Server_krv* server, RM_CREATEVIEW_ARG_KRV* arg);
QVRESULT rmCreateUnorderedAccessView_krv(TIV2Server_krv* server, RM_CREATEVIEW_ARG_KRV* arg);
QVRESULT rmSetDownSampleView_krv(TIV2Server_krv* server, RM_DOWNSAMPLE_VIEW_KRV* view);

// 1 for formats 11, 24, 28, ...; 2 for 13, 31, ...; 0 otherwise.
uint32_t ClampToRTRange(Hw_Surf_Format format);
// An 8-bit or 8+8-bit view of an NV12 resource.
uint32_t rmiIsNv12SplitUse(const RM_VIEW_KRV* view);

// The resolve commands of a render-target view (request: resolve flags, and
// in place of the resource the view pair below).
struct RM_RTVIEW_RESOLVE_KRV {
    uint32_t Flags;
    RM_RENDERTARGET_VIEW_KRV* pView;
    RM_DOWNSAMPLE_VIEW_KRV* pDownSample;   // multisample resolves into mode 0
};
QVRESULT rmiSendRtViewResolveCmd_krv(TIV2Server_krv* server, RM_RTVIEW_RESOLVE_KRV* request,
                                     uint32_t** stream);

// The by-view target writers (6 dwords each at the caller's cursor; ZL1 4).
QVRESULT rmiSetRtbyView_krv(TIV2Server_krv* server, RM_RENDERTARGET_VIEW_KRV* view, uint32_t index,
                            uint32_t control, uint32_t** cursor);
QVRESULT rmiSetDepthbyView_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view,
                               uint32_t descriptor, uint32_t** cursor);
QVRESULT rmiSetStencilbyView_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view,
                                 uint32_t descriptor, uint32_t** cursor);
QVRESULT rmiSetZl1byView_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view,
                             uint32_t** cursor);
void rmiSetRtViewCompressState_krv(TIV2Server_krv* server, RM_RENDERTARGET_VIEW_KRV* view,
                                   uint32_t on);
void rmiSetDsViewCompressState_krv(TIV2Server_krv* server, RM_DEPTHSTENCIL_VIEW_KRV* view,
                                   uint32_t plane);

}  // extern "C"
