// A chip device that only records: its decode slots keep what a VDPAU
// decoder hands them (render targets, the bitstream in host memory, the
// buffer list of each DecodeExecute) and it makes no resources. For the
// decoders' golden tests and fuzz targets, which need no kernel driver.
#pragma once

#include <cstring>
#include <map>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "vog_vdpau_decoder.h"
#include "vog_vdpau_types.h"

namespace decodetest {

// What one DecodeExecute received: per buffer its type and a copy of its
// bytes (the bitstream's from the fake's own buffer).
struct Executed {
    std::map<uint32_t, std::vector<uint8_t>> bytes;   // by buffer type
    uint32_t count = 0;
};

class FakeDecodeChip : public TIV2Device9_krv {
public:
    struct Target {
        void* resource;
        uint32_t word;
    };
    struct Resource {
        uint32_t format, width, height;
    };

    FakeDecodeChip() { current() = this; }
    ~FakeDecodeChip() { current() = nullptr; }

    static FakeDecodeChip*& current()
    {
        static FakeDecodeChip* fake = nullptr;
        return fake;
    }

    // Surfaces by handle, found by the decoder's lookup.
    VOG_VDPAU_SURFACE_HANDLE& Surface(uint32_t handle, uint32_t width, uint32_t height,
                                      uint32_t chroma = VDP_CHROMA_TYPE_420)
    {
        VOG_VDPAU_SURFACE_HANDLE& s = surfaces[handle];
        std::memset(&s, 0, sizeof s);
        s.width = width;
        s.height = height;
        s.chroma_type = chroma;
        s.mode = 0;
        s.resource = reinterpret_cast<void*>(uintptr_t(0x1000 + handle));
        return s;
    }
    static int Lookup(uint32_t handle, VOG_VDPAU_SURFACE_HANDLE** out)
    {
        FakeDecodeChip* f = current();
        if (!f || !out) return -1;
        auto it = f->surfaces.find(handle);
        if (it == f->surfaces.end()) return -1;
        *out = &it->second;
        return 0;
    }

    QVRESULT CreateDecodeDevice(_D3DDDIARG_CREATEDECODEDEVICE* a) override
    {
        ++creates;
        if (fail_create) return (QVRESULT)0x80000003u;
        mode = *a->pGuid;
        render_targets = a->pConfig ? a->pConfig->ConfigMinRenderTargetBuffCount : 0;
        a->hDecode = reinterpret_cast<IVideoDecodeDevice*>(&token);
        return 0;
    }
    QVRESULT DestroyDecodeDevice(void* h) override
    {
        if (h != &token) return (QVRESULT)0x80000003u;
        ++destroys;
        return 0;
    }
    QVRESULT SetDecodeRenderTarget(const _D3DDDIARG_SETDECODERENDERTARGET* a) override
    {
        targets.push_back(Target{a->hRenderTarget, a->SubResourceIndex});
        return 0;
    }
    QVRESULT GetBitsAllocation(__VOG_VIDEO_GET_BITS_ALLOC_ARG* a) override
    {
        if (a->Size < 0 || a->Size > 0x800000) return (QVRESULT)0x80000008u;
        if (bits.size() < (size_t)a->Size) bits.resize((size_t)a->Size + 4096);
        largest_lock = largest_lock > (uint32_t)a->Size ? largest_lock : (uint32_t)a->Size;
        a->pCpu = bits.data();
        a->pAllocation = reinterpret_cast<MM_ALLOCATION_KRV*>(&bits_token);
        a->Capacity = bits.size();
        ++locks;
        mapped = true;
        return 0;
    }
    QVRESULT ReleaseBitsAllocation(void*, bool) override
    {
        ++unlocks;
        mapped = false;
        return 0;
    }
    QVRESULT DecodeExecute(const _D3DDDIARG_DECODEEXECUTE* a) override
    {
        ++executes;
        if (!keep) return 0;
        Executed e;
        e.count = a->NumCompressedBuffers;
        for (uint32_t i = 0; i < a->NumCompressedBuffers; ++i) {
            const D3DDDIARG_DECODECOMPRESSEDBUFFERDESC& d = a->pCompressedBuffers[i];
            const uint8_t* p = d.BufferIndex ? static_cast<const uint8_t*>(d.hBuffer) : bits.data();
            if (!d.BufferIndex && d.hBuffer != &bits_token) return (QVRESULT)0x80000003u;
            if (!d.BufferIndex && d.DataSize > bits.size()) return (QVRESULT)0x80000003u;
            e.bytes[d.CompressedBufferType].assign(p + d.DataOffset, p + d.DataOffset + d.DataSize);
        }
        executed.push_back(e);
        return 0;
    }
    QVRESULT CreateResource(D3D9DRV_CREATERESOURCE* a) override
    {
        const D3DDDIARG_CREATERESOURCE& c = *a->pCreate;
        made.push_back(Resource{c.Format, c.pSurfList[0].Width, c.pSurfList[0].Height});
        return (QVRESULT)0x80000008u;
    }
    QVRESULT DestroyResource(D3D9DRV_RESOURCE*) override { return 0; }
    QVRESULT GetResourceInfo(VOG_GET_RESOURCE_INFO*) override { return 0; }
    uint32_t GetHWInfo() override { return hw_info; }

    std::map<uint32_t, VOG_VDPAU_SURFACE_HANDLE> surfaces;
    std::vector<Target> targets;
    std::vector<Executed> executed;
    std::vector<Resource> made;
    std::vector<uint8_t> bits;
    VPM9_GUID mode{};
    uint32_t render_targets = 0, creates = 0, destroys = 0, locks = 0, unlocks = 0;
    uint32_t largest_lock = 0;
    uint32_t hw_info = 3;
    bool fail_create = false;
    bool mapped = false;
    bool keep = true;        // false: DecodeExecute only counts (benchmarks)
    uint32_t executes = 0;

private:
    int token = 0;
    int bits_token = 0;
};

// A decoder of the profile on the fake, initialised for the size.
inline vog_vdpau_decoder* MakeDecoder(FakeDecodeChip* chip, uint32_t profile, uint32_t width,
                                      uint32_t height)
{
    vog_vdpau_decoder* d = vog_make_decoder(profile);
    if (!d) return nullptr;
    VOG_VDPAU_DECODER_INIT_DECODER_ARG init{chip, width, height, 16, profile, FakeDecodeChip::Lookup};
    if (d->initialize_decoder(&init) != 0) {
        delete d;
        return nullptr;
    }
    return d;
}

// One picture: render_picture then decode_execute, as the driver runs them.
inline int Render(vog_vdpau_decoder* d, uint32_t target, const void* info,
                  const std::vector<std::vector<uint8_t>>& buffers)
{
    std::vector<VdpBitstreamBuffer> b;
    for (const std::vector<uint8_t>& v : buffers)
        b.push_back(VdpBitstreamBuffer{VDP_BITSTREAM_BUFFER_VERSION, v.data(), (uint32_t)v.size()});
    VOG_VDPAU_DECODER_RENDER_PICTURE_ARG arg{target, info, (uint32_t)b.size(), b.data()};
    if (d->render_picture(&arg) != 0) return -1;
    return d->decode_execute(target);
}

}  // namespace decodetest
