// A video process device made for the auto-test GUID on the emulated GPU,
// and the test application's side of the channel: packed command, request
// and reply records, parameter blocks below 4 GiB, the VPP submissions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "Korvel/Server/vpm/vpp/autotest/vpp_test_vector.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_vprocess9.h"
#include "Korvel/Server/vpm/vpp/device/vat_lowmem.h"
#include "Korvel/Server/vpm/vpp/device/vpp_blt_fixture.h"
#include "support/plat_temp_dir.h"

namespace vattest {

constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 | (uint32_t)(uint8_t)d << 24;
}
constexpr uint32_t kNV12 = FourCC('N', 'V', '1', '2');
constexpr uint32_t kYUY2 = FourCC('Y', 'U', 'Y', '2');
constexpr uint32_t kARGB = 21;

// The reference of a scaled NV12-to-RGB run: bilinear luma at
// (i + 0.5) x step - 0.5 (clamped to the source), constant chroma, then
// the limited-range equations of the vector's colour space.
struct Reference {
    uint32_t sw, sh, dw, dh;
    bool bt709;
    uint8_t u, v;
    double Luma(double x, double y, uint8_t (*f)(uint32_t, uint32_t)) const
    {
        x = std::min(std::max(x, 0.0), (double)sw - 1);
        y = std::min(std::max(y, 0.0), (double)sh - 1);
        const uint32_t x0 = (uint32_t)x, y0 = (uint32_t)y;
        const uint32_t x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
        const double fx = x - x0, fy = y - y0;
        const double top = f(x0, y0) * (1 - fx) + f(x1, y0) * fx;
        const double bot = f(x0, y1) * (1 - fx) + f(x1, y1) * fx;
        return top * (1 - fy) + bot * fy;
    }
    void Rgb(double Y, double out[3]) const
    {
        const double c = 1.164383 * (Y - 16), d = u - 128.0, e = v - 128.0;
        if (bt709) {
            out[0] = c + 1.792741 * e;
            out[1] = c - 0.213249 * d - 0.532909 * e;
            out[2] = c + 2.112402 * d;
        } else {
            out[0] = c + 1.596027 * e;
            out[1] = c - 0.391762 * d - 0.812968 * e;
            out[2] = c + 2.017232 * d;
        }
        for (int k = 0; k < 3; ++k) out[k] = std::min(255.0, std::max(0.0, out[k]));
    }
};

// A ramp that stays below 255 over the largest source (64 x 32).
inline uint8_t Ramp(uint32_t x, uint32_t y) { return (uint8_t)(20 + x * 2 + y * 3); }

// The worst channel difference between a B, G, R, A picture of dw x dh and
// the reference of the ramp; where it is, in *x and *y.
inline int RgbError(const uint8_t* out, uint32_t pitch, const Reference& ref, uint32_t* wx = nullptr,
                    uint32_t* wy = nullptr)
{
    const double sx = (double)ref.sw / ref.dw, sy = (double)ref.sh / ref.dh;
    int worst = 0;
    for (uint32_t y = 0; y < ref.dh; ++y)
        for (uint32_t x = 0; x < ref.dw; ++x) {
            double rgb[3];
            ref.Rgb(ref.Luma((x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5, Ramp), rgb);
            const uint8_t* p = out + y * pitch + x * 4;
            const int got[3] = {p[2], p[1], p[0]};
            for (int k = 0; k < 3; ++k) {
                const int e = std::abs(got[k] - (int)std::lround(rgb[k]));
                if (e > worst) {
                    worst = e;
                    if (wx) *wx = x;
                    if (wy) *wy = y;
                }
            }
        }
    return worst;
}

// One request as the application fills it (the device reads these fields).
struct Req {
    uint32_t sub = 0, width = 0, height = 0, format = 0, flags = 0, index = 0, paramAddr = 0, paramLength = 0,
             readBack = 0;
};

inline float AsFloat(uint32_t w)
{
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
inline uint32_t AsWord(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
inline uint32_t XY(uint32_t x, uint32_t y) { return x | y << 16; }

// The test application's side of the channel over any blit entry (the
// process device's own slot, or the chip device's): command records,
// requests, reply words and parameter blocks below 4 GiB.
class VatClient {
public:
    using BlitFn = std::function<QVRESULT(const _D3DDDIARG_VIDEOPROCESSBLT*)>;
    virtual ~VatClient() { FreeBlocks(); }

    void Attach(IVideoProcessDevice* handle, BlitFn blit)
    {
        handle_ = handle;
        blit_ = std::move(blit);
    }
    void FreeBlocks()
    {
        for (void* p : blocks_) vatLowFree(p);
        blocks_.clear();
    }
    // A parameter block below 4 GiB (freed at the end of the test).
    uint32_t* Block(uint32_t words)
    {
        void* p = vatLowAlloc((uint64_t)words * 4u);
        EXPECT_NE(nullptr, p);
        blocks_.push_back(p);
        return static_cast<uint32_t*>(p);
    }
    uint32_t Addr(const void* p) { return vatLow32(p); }

    // The blit of a command record at the given address.
    QVRESULT Blit(const void* record, int32_t right = 20, int32_t bottom = 20)
    {
        DXVADDI_VIDEOSAMPLE s;
        std::memset(&s, 0, sizeof s);
        s.Start = (int64_t)(uintptr_t)record;
        s.SrcRect = TIV2_RECT{0, 0, right, bottom};
        _D3DDDIARG_VIDEOPROCESSBLT b;
        std::memset(&b, 0, sizeof b);
        b.hVideoProcess = handle_;
        b.pSrcSurfaces = &s;
        b.NumSrcSurfaces = 1;
        return blit_(&b);
    }
    // A command with two argument addresses, packed as the application sends it.
    QVRESULT Command(uint32_t command, const void* a1, const void* a2)
    {
        uint8_t rec[20];
        const uint64_t p1 = (uint64_t)(uintptr_t)a1, p2 = (uint64_t)(uintptr_t)a2;
        std::memcpy(rec, &command, 4);
        std::memcpy(rec + 4, &p1, 8);
        std::memcpy(rec + 12, &p2, 8);
        return Blit(rec);
    }
    // A VPP step; the reply words land in reply_ (pre-filled with a mark).
    QVRESULT Step(const Req& q, bool keepReply = false)
    {
        uint8_t req[96];
        std::memset(req, 0xEE, sizeof req);
        auto put = [&](uint32_t off, uint32_t v) { std::memcpy(req + off, &v, 4); };
        put(24, q.sub);
        put(28, q.width);
        put(32, q.height);
        put(36, q.format);
        put(44, q.flags);
        put(48, q.index);
        put(76, q.paramAddr);
        put(80, q.paramLength);
        put(88, q.readBack);
        if (!keepReply)
            for (uint32_t& w : reply_) w = kMark;
        return Command(6, req, reply_);
    }
    QVRESULT SetUpRun(uint32_t format, uint32_t w, uint32_t h, uint32_t flags = 0, uint32_t userBytes = 0)
    {
        Req q;
        q.sub = 0;
        q.width = w;
        q.height = h;
        q.format = format;
        q.flags = flags;
        q.index = 30;
        q.paramLength = userBytes;
        return Step(q);
    }
    QVRESULT MakeStream(uint32_t index, uint32_t format, uint32_t w, uint32_t h, uint32_t flags = 0)
    {
        Req q;
        q.sub = 1;
        q.width = w;
        q.height = h;
        q.format = format;
        q.flags = flags;
        q.index = index;
        return Step(q);
    }
    QVRESULT Upload(uint32_t index)
    {
        Req q;
        q.sub = 2;
        q.index = index;
        return Step(q);
    }
    // Stream parameters: origin, destination corners, colour word, scales, flags.
    QVRESULT Params(uint32_t index, uint32_t origin, uint32_t tl, uint32_t br, uint32_t color, float sx, float sy,
                    uint32_t flags, uint32_t length = 9)
    {
        uint32_t* b = Block(9);
        const uint32_t w[9] = {index, origin, tl, br, color, AsWord(sx), AsWord(sy), flags, 0};
        std::memcpy(b, w, sizeof w);
        Req q;
        q.sub = 5;
        q.paramAddr = Addr(b);
        q.paramLength = length;
        return Step(q);
    }
    QVRESULT PostProcess(const void* block = nullptr, uint32_t words = 0, uint32_t index = 0)
    {
        Req q;
        q.sub = 3;
        q.paramAddr = block ? Addr(block) : 0u;
        q.paramLength = words;
        q.index = index;
        return Step(q);
    }
    QVRESULT ReadBack()
    {
        Req q;
        q.sub = 1;
        q.readBack = 1;
        return Step(q);
    }
    QVRESULT ReleaseReadBack()
    {
        Req q;
        q.sub = 2;
        q.readBack = 1;
        return Step(q);
    }
    QVRESULT TearDownRun()
    {
        Req q;
        q.sub = 4;
        return Step(q);
    }
    // The address a reply word pair or word holds.
    uint8_t* At(uint32_t word) const { return reinterpret_cast<uint8_t*>((uintptr_t)reply_[word]); }
    uint8_t* At64(uint32_t lo) const
    {
        return reinterpret_cast<uint8_t*>((uintptr_t)((uint64_t)reply_[lo] | (uint64_t)reply_[lo + 1] << 32));
    }
    // A zeroed TRB2 vector block (pool empty, clip window open).
    VPP_VECTOR_BLOCK_TRB2* VectorBlock()
    {
        auto* b = reinterpret_cast<VPP_VECTOR_BLOCK_TRB2*>(Block(VPP_VECTOR_BLOCK_WORDS_TRB2));
        std::memset(b, 0, sizeof *b);
        b->VectorWord1 = 0xFFFFFFFFu;
        b->VectorCtl1 = 1;
        return b;
    }
    VPP_VECTOR_BLOCK_TRB1* VectorBlock1()
    {
        auto* b = reinterpret_cast<VPP_VECTOR_BLOCK_TRB1*>(Block(VPP_VECTOR_BLOCK_WORDS_TRB1));
        std::memset(b, 0, sizeof *b);
        b->VectorWord1 = 0xFFFFFFFFu;
        b->VectorCtl1 = 1;
        return b;
    }

    static constexpr uint32_t kMark = 0xA5A5A5A5u;
    uint32_t reply_[64] = {};

private:
    IVideoProcessDevice* handle_ = nullptr;
    BlitFn blit_;
    std::vector<void*> blocks_;
};

// The device on a created server, made directly through its interface.
class AutoTest : public vppblttest::VppBlt, public VatClient {
protected:
    void SetUp() override
    {
        setenv("VOG_VPP_AUTOTEST", "true", 1);
        lowBase_ = vatLowLive();
        vppblttest::VppBlt::SetUp();
    }
    void TearDown() override
    {
        Drop();
        FreeBlocks();
        EXPECT_EQ(lowBase_, vatLowLive()) << "user buffers left";
        vppblttest::VppBlt::TearDown();
        unsetenv("VOG_VPP_AUTOTEST");
    }
    // The server with its dump directory in the test's temporary directory.
    void UpAt(qvemu::ChipGen gen)
    {
        Up(gen);
        ASSERT_TRUE(tmp_.ok());
        std::snprintf(Server()->RegOptions.DumpDirectory, sizeof Server()->RegOptions.DumpDirectory, "%s/",
                      tmp_.path().c_str());
        baseAllocations_ = qvemu::LiveAllocations();
    }
    std::string DumpDir() const { return tmp_.path() + "/qv-dump-" + std::to_string(getuid()) + "/"; }
    TIV2VideoProcess9_krv* Make()
    {
        _D3DDDIARG_CREATEVIDEOPROCESSDEVICE c;
        std::memset(&c, 0, sizeof c);
        c.pVideoProcGuid = &QV_VideoAutoTestDevice;
        c.VideoDesc = {640, 480, 21};
        IVideoProcessDevice* d = IVideoProcessDevice::createInstance();
        const QVRESULT rc = d->Create(Server(), &c);
        EXPECT_EQ(QV_OK, rc);
        device_ = static_cast<TIV2VideoProcess9_krv*>(d);
        Attach(d, [d](const _D3DDDIARG_VIDEOPROCESSBLT* b) { return d->VideoProcessBlt(b); });
        return device_;
    }
    void Drop()
    {
        if (!device_) return;
        device_->Destroy();
        device_->Release();
        device_ = nullptr;
    }

    TIV2VideoProcess9_krv* device_ = nullptr;
    size_t lowBase_ = 0;
    plat_test::TempDir tmp_;
};

}  // namespace vattest
