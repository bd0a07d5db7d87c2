// Render-target views of the resource manager, as the chip device reaches
// them. A view is built in caller memory of
// rmCalcPrivateRenderTargetViewSize_krv bytes that begins with its request.
#pragma once

#include <cstdint>

#include "osdef.h"
#include "rm_resource.h"

struct TIV2Server_krv;

#define RM_VIEW_KIND_RENDER_TARGET 1u

struct RM_CREATEVIEW_ARG_KRV {
    uint32_t ViewKind;              // RM_VIEW_KIND_*
    RM_RESOURCE_KRV* pResource;
    uint32_t Dimension;             // the resource's kind
    uint32_t SubResource;
    uint32_t FirstSlice;            // 0
    uint32_t SliceCount;            // 1
    uint32_t Level;                 // 1
    Hw_Surf_Format Format;
};

extern "C" {

// Bytes of caller memory one render-target view needs.
uint32_t rmCalcPrivateRenderTargetViewSize_krv(void);
// Builds the view of one sub-resource in the memory the request begins; 0
// or a negative code.
QVRESULT rmCreateRenderTargetView_krv(TIV2Server_krv* server, RM_CREATEVIEW_ARG_KRV* view);
}  // extern "C"
