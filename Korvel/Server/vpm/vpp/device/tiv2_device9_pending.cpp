// Least forms of the chip device's slots whose operations are not built yet:
// the video process device (19-24). Each answers 0x80000001 (an operation
// the device does not offer) and keeps its final name and contract.
//
// When you build the full version of one of these, delete its entry here
// (and this file when it is empty).
#include "tiv2_device9.h"
#include "tiv2_server.h"

#define TIV2_PENDING_SLOT(decl) \
    QVRESULT TIV2Device9_krv::decl { return (QVRESULT)TIV2_E_NOTOFFERED; }

// ---- Video process device ----
TIV2_PENDING_SLOT(CreateVideoProcessDevice(_D3DDDIARG_CREATEVIDEOPROCESSDEVICE*))
TIV2_PENDING_SLOT(DestroyVideoProcessDevice(void*))
TIV2_PENDING_SLOT(VideoProcessBeginFrame(void*))
TIV2_PENDING_SLOT(VideoProcessEndFrame(_D3DDDIARG_VIDEOPROCESSENDFRAME*))
TIV2_PENDING_SLOT(SetVideoProcessRenderTarget(const _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET*))
TIV2_PENDING_SLOT(VideoProcessBlt(const _D3DDDIARG_VIDEOPROCESSBLT*))

#undef TIV2_PENDING_SLOT
