// The overlay device the chip device offers in slots 25 to 31, and the
// Lumet-vision entry points. Presentation goes through the X server, so the
// overlay device accepts every operation and does nothing with it. Beside
// the interface it keeps a ring of three VPP-written surfaces for the image
// an overlay would scan out (ProcessImage). Lumet vision is a kernel-driven
// overlay mode switched on and off by private escapes (query 3, start 4,
// stop 5). Nothing in the system calls ProcessImage or the Lumet entry
// points; they are exported. Destroy releases the ring's surfaces.
#pragma once

#include <cstdint>

#include "Korvel/Server/rm_resource.h"
#include "Korvel/Server/tiv2_types.h"
#include "osdef.h"

struct TIV2Server_krv;
class IVPMOverlayDevice;

// An overlay's picture: the resource, its sub-resource, the rectangles, the
// colour key and flags. ProcessImage writes the allocation handle of the
// prepared surface and, when it scaled, the new source rectangle.
struct _D3DDDI_OVERLAYINFO {
    void* hResource;
    uint32_t SubResourceIndex;
    TIV2_RECT DstRect;
    TIV2_RECT SrcRect;
    uint32_t DstColorKey;
    uint32_t Flags;
    uint32_t hAllocation;             // out of ProcessImage
};

struct _D3DDDI_COLORCONTROLS {
    uint32_t Size;
    uint32_t Flags;
    int32_t Brightness;
    int32_t Contrast;
    int32_t Hue;
    int32_t Saturation;
    int32_t Sharpness;
    int32_t Gamma;
    int32_t ColorEnable;
};

struct _D3DDDIARG_CREATEOVERLAY {
    uint32_t VidPnSourceId;
    _D3DDDI_OVERLAYINFO OverlayInfo;
    IVPMOverlayDevice* hOverlay;      // out
};
struct _D3DDDIARG_UPDATEOVERLAY {
    IVPMOverlayDevice* hOverlay;
    _D3DDDI_OVERLAYINFO OverlayInfo;
};
struct _D3DDDIARG_FLIPOVERLAY {
    IVPMOverlayDevice* hOverlay;
    void* hSource;
    uint32_t SourceIndex;
    void* pPrivateDriverData;
    uint32_t PrivateDriverDataSize;
};
struct _VOG_HIDEOVERLAY_ARGS {
    IVPMOverlayDevice* hOverlay;
};
struct _D3DDDIARG_GETOVERLAYCOLORCONTROLS {
    IVPMOverlayDevice* hOverlay;
    _D3DDDI_COLORCONTROLS ColorControls;
};
struct _D3DDDIARG_SETOVERLAYCOLORCONTROLS {
    IVPMOverlayDevice* hOverlay;
    _D3DDDI_COLORCONTROLS ColorControls;
};
struct _D3DDDIARG_DESTROYOVERLAY {
    IVPMOverlayDevice* hOverlay;
};

// The overlay information block of the kernel driver (its meaning is the
// kernel's; the Lumet check compares the words at bytes 56 and 60).
#define HWM_OVERLAY_INFO_BYTES 208u
struct _HWM_OVERLAY_INFO {
    uint8_t Bytes[HWM_OVERLAY_INFO_BYTES];
};

// The request of vpm9LumetVision.
struct _VPM9_LUMETVISIONPARAM {
    uint32_t SourceId;                // the overlay's display source
    uint32_t Mode;                    // 0 off, 7 show, others keep
    uint64_t Value;                   // passed on to the overlay
};

#define VPM9_LUMET_PARAMS 5u
#define VPM9_LUMET_ENABLE 3u          // the parameter that enables the feature

// The used-resource pool: a ring of three surfaces, the one last shown and
// one waiting for its release.
#define VPM9_OVERLAY_RING 3u
struct _PoolVppUsedRes {
    RM_RESOURCE_KRV* Res[VPM9_OVERLAY_RING];
    uint32_t Head;
    uint32_t Count;
    RM_RESOURCE_KRV* pCurrent;
    RM_RESOURCE_KRV* pDelayed;
    uint32_t DelayState;
    uint8_t Valid;
};

class IVPMOverlayDevice {
public:
    /* 0 */ virtual QVRESULT Release() = 0;
    /* 1 */ virtual QVRESULT Create(TIV2Server_krv* server, _D3DDDIARG_CREATEOVERLAY* arg) = 0;
    /* 2 */ virtual QVRESULT Destroy() = 0;
    /* 3 */ virtual QVRESULT UpdateOverlay(const _D3DDDI_OVERLAYINFO* info) = 0;
    /* 4 */ virtual QVRESULT FlipOverlay(const _D3DDDIARG_FLIPOVERLAY* arg) = 0;
    /* 5 */ virtual QVRESULT GetOverlayColorControls(_D3DDDIARG_GETOVERLAYCOLORCONTROLS* arg) = 0;
    /* 6 */ virtual QVRESULT SetOverlayColorControls(const _D3DDDIARG_SETOVERLAYCOLORCONTROLS* arg) = 0;

    // A new overlay device in zero-filled OS memory (tag "DQ7 "), or null.
    static IVPMOverlayDevice* createInstance();

protected:
    ~IVPMOverlayDevice() = default;
};

#define VPM9_OVERLAY_FLAG_FORMAT_RULE 0x8u   // bit 3: only formats 68, 69, 99 keep theirs

class TIV2OverlayDevice9_krv : public IVPMOverlayDevice {
public:
    QVRESULT Release() override;
    QVRESULT Create(TIV2Server_krv* server, _D3DDDIARG_CREATEOVERLAY* arg) override;
    QVRESULT Destroy() override;
    QVRESULT UpdateOverlay(const _D3DDDI_OVERLAYINFO* info) override;
    QVRESULT FlipOverlay(const _D3DDDIARG_FLIPOVERLAY* arg) override;
    QVRESULT GetOverlayColorControls(_D3DDDIARG_GETOVERLAYCOLORCONTROLS* arg) override;
    QVRESULT SetOverlayColorControls(const _D3DDDIARG_SETOVERLAYCOLORCONTROLS* arg) override;

    // Ring operations: 1 taken / put, 0 when the ring is empty / full.
    static int getResFromPool(_PoolVppUsedRes* pool, RM_RESOURCE_KRV** out);
    static int putResToPool(_PoolVppUsedRes* pool, RM_RESOURCE_KRV* resource);
    // Releases the delayed resource on the call after the one that armed it.
    QVRESULT ClearDelayReleaseRes(_PoolVppUsedRes* pool);
    // Releases the ring's resources (the current one goes to the delayed
    // release) and marks the pool invalid.
    QVRESULT ClearPool(_PoolVppUsedRes* pool);
    // Prepares the overlay image of a source sub-resource for the update.
    QVRESULT ProcessImage(TIV2Server_krv* server, RM_RESOURCE_KRV* source, uint32_t sub,
                          _D3DDDI_OVERLAYINFO* update);
    QVRESULT GetOverlyInfoForLumetVision(_HWM_OVERLAY_INFO* out);
    // Debug: maps the sub-resource and opens (and closes) "d:\umd_dump.bin".
    void dumpResource(RM_RESOURCE_KRV* resource, class VPM9_MemMan_vsq* mm, uint32_t sub);

    TIV2Server_krv* m_pServer;
    _HWM_OVERLAY_INFO m_OverlayInfo;
    uint32_t m_Flags;
    uint32_t m_Rotation;              // TIV2_ROTATION code
    uint32_t m_PoolCreated;
    _PoolVppUsedRes m_Pool;
};

extern "C" {

// Lumet vision. 0x80000003 when an escape fails or the feature is not
// enabled, 0x80000002 when memory runs out.
QVRESULT vpm9_GetLumetPara_krv(TIV2Server_krv* server);
QVRESULT vpm9LumetVision(TIV2Server_krv* server, const _VPM9_LUMETVISIONPARAM* param);
QVRESULT vpm9LumetVisionCheck(TIV2Server_krv* server, const _HWM_OVERLAY_INFO* info);
QVRESULT vpm9LumetVisionDestroy(TIV2Server_krv* server);

}  // extern "C"
