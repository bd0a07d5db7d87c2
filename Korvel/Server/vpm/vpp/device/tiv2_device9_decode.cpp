// The chip device's decode slots: a codec device made for a decode-mode GUID
// and every later call forwarded to it; the codec engine's microcode image
// the device lends its codec devices.
#include <cstring>

#include "Korvel/Server/vpm/video/tiv2_decode_codecs.h"
#include "Korvel/Server/vpm/video/vpm_vcp_image.h"
#include "os_mem.h"
#include "tiv2_device9.h"
#include "tiv2_server.h"
#include "vpp_log.h"

namespace {

// Routes codec calls to the object whose pointer the caller holds in hDecode. CreateDecodeDevice
// maps the mode GUID to a decoder type, makes the object and lends it the microcode image before
// the object's own Create runs; the later slots check the record and handle for null and return
// the object's result unchanged. CodecImage reads the image on first use and keeps it for later
// codec devices until ReleaseCodecImage frees it.
constexpr QVRESULT kInvalid = (QVRESULT)TIV2_E_INVALIDARG;
constexpr QVRESULT kNoMemory = (QVRESULT)TIV2_E_OUTOFMEMORY;

// The cast undoes a conversion to void* and is valid only for a pointer that was stored as
// IVideoDecodeDevice*, as CreateDecodeDevice does.
IVideoDecodeDevice* Decoder(void* handle) { return static_cast<IVideoDecodeDevice*>(handle); }

}  // namespace

const VPM_VCP_IMAGE* TIV2Device9_krv::CodecImage()
{
    if (m_CodecImageRead) return m_pCodecImage;
    // Set before the attempt, so a failure is remembered as well: later calls return the stored
    // pointer without allocating, reading or logging again until ReleaseCodecImage clears the
    // flag.
    m_CodecImageRead = 1;
    void* block = nullptr;
    if (osAllocMem(sizeof(VPM_VCP_IMAGE), TAG_DQ7, &block) != 0 || !block) {
        PrintLog("[vog video error] codec microcode image: out of memory; decoding is off\n");
        return nullptr;
    }
    VPM_VCP_IMAGE* image = static_cast<VPM_VCP_IMAGE*>(block);
    std::memset(image, 0, sizeof *image);
    vpmVcpImagePath(image->Path, sizeof image->Path);
    int err = 0;
    const VPM_VCP_IMAGE_STATUS status = vpmReadVcpImage(image, &err);
    if (status != VPM_VCP_IMAGE_OK) {
        // The strerror text is added only when the reader set err; otherwise the status text
        // stands alone.
        PrintLog("[vog video error] codec microcode image \"%s\" %s%s%s (option %s); decoding is "
                 "off\n",
                 image->Path, vpmVcpImageStatusText(status), err ? ": " : "",
                 err ? std::strerror(err) : "", VPM_VCP_IMAGE_KEY);
        osFreeMem(image);
        return nullptr;
    }
    m_pCodecImage = image;
    return m_pCodecImage;
}

// A null image from CodecImage does not fail the call here: the object is still created, with a
// null m_pImage.
QVRESULT TIV2Device9_krv::CreateDecodeDevice(_D3DDDIARG_CREATEDECODEDEVICE* pArg)
{
    if (!pArg) return kInvalid;
    // Cleared first, so an unsupported mode or a failed allocation leaves a null handle and not
    // whatever the caller had in the record.
    pArg->hDecode = nullptr;
    const VPM9_DECODEDEVICETYPE_VSQ type = vpm9DecoderTypeOfGuid(pArg->pGuid);
    if (type == VPM9_DECODER_NONE) {
        PrintLog("CreateDecodeDevice: decode mode not supported\n");
        return kInvalid;
    }
    IVideoDecodeDevice* object = IVideoDecodeDevice::createInstance(type);
    if (!object) return kNoMemory;
    // Every class derives from the common base, which takes the image.
    static_cast<TIV2DecodeDevice*>(object)->m_pImage = CodecImage();
    // Stored before Create, which is given this same record and can therefore read the handle from
    // it.
    pArg->hDecode = object;
    const QVRESULT result = object->Create(m_pServer, pArg);
    // Anything other than QV_OK counts as failure, so even a positive code releases the object.
    if (result != QV_OK) {
        // A device that could not be created is released here, not left
        // in the record for the caller to find.
        object->Release();
        pArg->hDecode = nullptr;
    }
    return result;
}

QVRESULT TIV2Device9_krv::DestroyDecodeDevice(void* hDecode)
{
    if (!hDecode) return kInvalid;
    return Decoder(hDecode)->Release();
}

QVRESULT TIV2Device9_krv::SetDecodeRenderTarget(const _D3DDDIARG_SETDECODERENDERTARGET* pArg)
{
    if (!pArg || !pArg->hDecode) return kInvalid;
    return pArg->hDecode->SetRenderTarget(pArg);
}

QVRESULT TIV2Device9_krv::DecodeBeginFrame(_D3DDDIARG_DECODEBEGINFRAME* pArg)
{
    if (!pArg || !pArg->hDecode) return kInvalid;
    return pArg->hDecode->BeginFrame(pArg);
}

QVRESULT TIV2Device9_krv::DecodeEndFrame(_D3DDDIARG_DECODEENDFRAME* pArg)
{
    if (!pArg || !pArg->hDecode) return kInvalid;
    return pArg->hDecode->EndFrame(pArg);
}

QVRESULT TIV2Device9_krv::DecodeExecute(const _D3DDDIARG_DECODEEXECUTE* pArg)
{
    if (!pArg || !pArg->hDecode) return kInvalid;
    return pArg->hDecode->DecodeExecute(pArg);
}

QVRESULT TIV2Device9_krv::ReleaseBitsAllocation(void* hDecode, bool keepMapped)
{
    if (!hDecode) return kInvalid;
    return Decoder(hDecode)->ReleaseBitsAllocation(keepMapped);
}

QVRESULT TIV2Device9_krv::GetBitsAllocation(__VOG_VIDEO_GET_BITS_ALLOC_ARG* pArg)
{
    if (!pArg || !pArg->hDecode) return kInvalid;
    return pArg->hDecode->GetBitsAllocation(pArg);
}

QVRESULT TIV2Device9_krv::DumpRefSurface(void* hDecode, void* pArg, int32_t index)
{
    if (!hDecode) return kInvalid;
    return Decoder(hDecode)->DumpRefSurface(pArg, index);
}

// The fifth argument is accepted but not forwarded.
QVRESULT TIV2Device9_krv::GetEncBitsLength(void* hDecode, void* pArg, int32_t a, int32_t b,
                                           int32_t /*c*/, int32_t* pLength)
{
    if (!hDecode) return kInvalid;
    return Decoder(hDecode)->GetEncBitsLength(pArg, a, b, pLength);
}

// The image's contents are freed before the block that holds them. Codec devices were given this
// same pointer, so none may use the image after this call. Clearing the flag lets the next
// CodecImage call read it afresh.
void TIV2Device9_krv::ReleaseCodecImage()
{
    if (m_pCodecImage) {
        vpmFreeVcpImage(m_pCodecImage);
        osFreeMem(m_pCodecImage);
    }
    m_pCodecImage = nullptr;
    m_CodecImageRead = 0;
}
