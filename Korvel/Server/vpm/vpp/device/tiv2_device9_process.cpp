// The chip device's video process slots (19-24): forwarders to the video
// process device named in each record.
#include "tiv2_device9.h"
#include "tiv2_vprocess9.h"
#include "vpp_log.h"

// Makes video process devices and forwards frame, target and blit calls to the one the caller
// names, by bare handle or through hVideoProcess in the record. CreateVideoProcessDevice stores
// the handle before calling Create and drops it again on failure. Teardown is Destroy followed by
// Release, both after a refused create and in DestroyVideoProcessDevice, which returns QV_OK
// whatever those two calls report.
QVRESULT TIV2Device9_krv::CreateVideoProcessDevice(_D3DDDIARG_CREATEVIDEOPROCESSDEVICE* pArg)
{
    if (!pArg) return (QVRESULT)TIV2_E_INVALIDARG;
    IVideoProcessDevice* device = IVideoProcessDevice::createInstance();
    if (!device) {
        PrintLog(VPP_LOG_ERR "CreateVideoProcessDevice: out of memory.\n");
        return (QVRESULT)TIV2_E_OUTOFMEMORY;
    }
    pArg->hVideoProcess = device;
    const QVRESULT rc = device->Create(m_pServer, pArg);
    TIV2VideoProcess9_krv* process = static_cast<TIV2VideoProcess9_krv*>(device);
    // The mode is looked at only after Create has succeeded, and here a positive code is success
    // too. Other modes never cause the image to be read, and a null image does not fail the call.
    if (rc >= 0 && process->m_Mode == VPROC_MODE_ENCODE) process->m_pCodecImage = CodecImage();
    if (rc < 0) {
        // The caller drops a handle it was refused: nothing may stay behind.
        device->Destroy();
        device->Release();
        pArg->hVideoProcess = nullptr;
    }
    return rc;
}

QVRESULT TIV2Device9_krv::DestroyVideoProcessDevice(void* hProcess)
{
    if (!hProcess) return (QVRESULT)TIV2_E_INVALIDARG;
    IVideoProcessDevice* device = static_cast<IVideoProcessDevice*>(hProcess);
    device->Destroy();
    device->Release();
    return QV_OK;
}

QVRESULT TIV2Device9_krv::VideoProcessBeginFrame(void* hProcess)
{
    if (!hProcess) return (QVRESULT)TIV2_E_INVALIDARG;
    return static_cast<IVideoProcessDevice*>(hProcess)->BeginFrame();
}

QVRESULT TIV2Device9_krv::VideoProcessEndFrame(_D3DDDIARG_VIDEOPROCESSENDFRAME* pArg)
{
    if (!pArg || !pArg->hVideoProcess) return (QVRESULT)TIV2_E_INVALIDARG;
    return pArg->hVideoProcess->EndFrame();
}

QVRESULT TIV2Device9_krv::SetVideoProcessRenderTarget(const _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET* pArg)
{
    if (!pArg || !pArg->hVideoProcess) return (QVRESULT)TIV2_E_INVALIDARG;
    return pArg->hVideoProcess->SetRenderTarget(pArg);
}

QVRESULT TIV2Device9_krv::VideoProcessBlt(const _D3DDDIARG_VIDEOPROCESSBLT* pArg)
{
    if (!pArg || !pArg->hVideoProcess) return (QVRESULT)TIV2_E_INVALIDARG;
    return pArg->hVideoProcess->VideoProcessBlt(pArg);
}
