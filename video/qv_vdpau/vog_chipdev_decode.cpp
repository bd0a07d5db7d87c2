// The chip device's decode slots as the decoders reach them.
#include <cstring>

#include "Korvel/Server/vpm/video/tiv2_decode_device.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "vog_chipdev.h"

namespace {

TIV2Device9_krv* device_of(void* block)
{
    return vog_chipdev_device_of(block);
}

}  // namespace

// A block that yields no device answers false, just like a device that cannot decode, so the
// caller needs one test for both.
bool vog_chipdev_decoding_available(void* block)
{
    TIV2Device9_krv* d = device_of(block);
    return d && d->DecodingAvailable();
}

QVRESULT vog_chipdev_create_decode_device(void* block, const VPM9_GUID* guid, uint32_t width,
                                          uint32_t height, uint32_t render_targets, void** decoder)
{
    // Cleared ahead of the checks, so a caller that looks at the handle after a failure finds null
    // and not an old value.
    if (decoder)
        *decoder = nullptr;
    TIV2Device9_krv* d = device_of(block);
    if (!d || !guid || !decoder)
        return QV_E_INVALIDARG;
    DXVADDI_VIDEODESC desc;
    memset(&desc, 0, sizeof desc);
    desc.SampleWidth = width;
    desc.SampleHeight = height;
    DXVADDI_CONFIGPICTUREDECODE config;
    memset(&config, 0, sizeof config);
    // The count is cut to 16 bits here, so it has to stay below 65536; 65537 would arrive as 1.
    config.ConfigMinRenderTargetBuffCount = uint16_t(render_targets);
    _D3DDDIARG_CREATEDECODEDEVICE rec{guid, &desc, &config, nullptr};
    const QVRESULT r = d->CreateDecodeDevice(&rec);
    // Negative results are failures; the handle is handed out for zero and above, and otherwise
    // the null from the top stays in place.
    if (r >= 0)
        *decoder = rec.hDecode;
    return r;
}

QVRESULT vog_chipdev_destroy_decode_device(void* block, void* decoder)
{
    TIV2Device9_krv* d = device_of(block);
    return d ? d->DestroyDecodeDevice(decoder) : QV_E_INVALIDARG;
}

QVRESULT vog_chipdev_set_decode_render_target(void* block, void* decoder, void* resource,
                                              uint32_t word)
{
    TIV2Device9_krv* d = device_of(block);
    if (!d)
        return QV_E_INVALIDARG;
    // word arrives packed by set_render_target, with the type from bit 28 and the slot from bit
    // 16, and goes on unchanged.
    _D3DDDIARG_SETDECODERENDERTARGET rec{static_cast<IVideoDecodeDevice*>(decoder),
                                         static_cast<D3D9DRV_RESOURCE*>(resource), word};
    return d->SetDecodeRenderTarget(&rec);
}

QVRESULT vog_chipdev_get_bits_allocation(void* block, void* decoder, uint32_t size, void** data,
                                         void** allocation, uint64_t* capacity)
{
    TIV2Device9_krv* d = device_of(block);
    // The size travels as int32_t in the record; this bound keeps the cast below from turning it
    // negative.
    if (!d || !data || !allocation || size > 0x7FFFFFFFu)
        return QV_E_INVALIDARG;
    __VOG_VIDEO_GET_BITS_ALLOC_ARG rec;
    memset(&rec, 0, sizeof rec);
    rec.hDecode = static_cast<IVideoDecodeDevice*>(decoder);
    rec.Size = int32_t(size);
    const QVRESULT r = d->GetBitsAllocation(&rec);
    // On failure the caller's outputs keep whatever they held; capacity may be null when the
    // caller has no use for it.
    if (r < 0)
        return r;
    *data = rec.pCpu;
    *allocation = rec.pAllocation;
    if (capacity)
        *capacity = rec.Capacity;
    return r;
}

QVRESULT vog_chipdev_release_bits_allocation(void* block, void* decoder)
{
    TIV2Device9_krv* d = device_of(block);
    return d ? d->ReleaseBitsAllocation(decoder, false) : QV_E_INVALIDARG;
}

QVRESULT vog_chipdev_decode_execute(void* block, void* decoder, uint32_t count,
                                    const D3DDDIARG_DECODECOMPRESSEDBUFFERDESC* buffers)
{
    TIV2Device9_krv* d = device_of(block);
    if (!d)
        return QV_E_INVALIDARG;
    _D3DDDIARG_DECODEEXECUTE rec{static_cast<IVideoDecodeDevice*>(decoder), count, buffers};
    return d->DecodeExecute(&rec);
}
