// The video process device: creation by GUID, sizes, the render target,
// release, the process slots' forwarding and refusals, and its process blit
// of the front end's requests on the emulated VPP.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_vprocess9.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_clear.h"
#include "chip_device_fixture.h"
#include "vpp_blt_fixture.h"

namespace {

using vppblttest::VppBlt;

class VideoProcess : public VppBlt {
protected:
    void TearDown() override
    {
        Drop();
        VppBlt::TearDown();
    }
    // A device made by Create with the GUID and size; null on failure (the
    // result in *rc).
    TIV2VideoProcess9_krv* Make(const VPM9_GUID& guid, uint32_t w = 640, uint32_t h = 480, QVRESULT* rc = nullptr)
    {
        _D3DDDIARG_CREATEVIDEOPROCESSDEVICE c;
        std::memset(&c, 0, sizeof c);
        c.pVideoProcGuid = &guid;
        c.VideoDesc = {w, h, 21};
        c.RenderTargetFormat = 21;
        IVideoProcessDevice* d = IVideoProcessDevice::createInstance();
        EXPECT_NE(nullptr, d);
        const QVRESULT r = d->Create(Server(), &c);
        if (rc) *rc = r;
        if (r < 0) {
            EXPECT_EQ(nullptr, c.hVideoProcess);
            d->Destroy();
            d->Release();
            return nullptr;
        }
        EXPECT_EQ(d, c.hVideoProcess);
        device_ = static_cast<TIV2VideoProcess9_krv*>(d);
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
};

TEST_F(VideoProcess, EachGuidGivesItsModeAndAnUnknownOneIsRefused)
{
    Up();
    const struct {
        const VPM9_GUID* guid;
        uint32_t mode;
    } rows[] = {{&DXVADDI_VideoProcProgressiveDevice, 1}, {&DXVADDI_VideoProcBobDevice, 2},
                {&QV_DeinterlaceMedianDevice, 3},         {&QV_VideoAutoTestDevice, 4},
                {&DXVADDI_VideoProcQ7EncodeDevice, 5}};
    const size_t base = qvemu::LiveAllocations();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        ASSERT_NE(nullptr, Make(*row.guid));
        EXPECT_EQ(row.mode, device_->m_Mode);
        EXPECT_EQ(base + 4, qvemu::LiveAllocations()) << "the four buffers";
        Drop();
        EXPECT_EQ(base, qvemu::LiveAllocations());
    }
    // The auto-test GUID is compared by value, not by address.
    const VPM9_GUID copy = QV_VideoAutoTestDevice;
    ASSERT_NE(nullptr, Make(copy));
    EXPECT_EQ(4u, device_->m_Mode);
    Drop();
    VPM9_GUID other = DXVADDI_VideoProcBobDevice;
    other.Data4[7] ^= 1;
    QVRESULT rc = 0;
    EXPECT_EQ(nullptr, Make(other, 640, 480, &rc));
    EXPECT_EQ((QVRESULT)0x80000003u, rc);
    EXPECT_EQ(base, qvemu::LiveAllocations());
}

TEST_F(VideoProcess, SizesAreRoundedToSixteenAndThePoolKeepsTheUnrounded)
{
    Up();
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice, 1920, 1080));
    EXPECT_EQ(1920u, device_->m_Width);
    EXPECT_EQ(1088u, device_->m_Height);
    EXPECT_EQ(1920u, device_->m_Pool.m_Width);
    EXPECT_EQ(1080u, device_->m_Pool.m_Height);
    EXPECT_EQ(0u, device_->BeginFrame());
    EXPECT_EQ(0u, device_->EndFrame());
    EXPECT_EQ(720u, CalcNewWidth(1000, 720));
    EXPECT_EQ(1936u, CalcNewWidth(1921, 1930));
    EXPECT_EQ(1u, IsRGBFmt(28));
    EXPECT_EQ(0u, IsRGBFmt(120));
}

TEST_F(VideoProcess, TheRenderTargetIsMarkedAndItsProcessBitsCleared)
{
    Up();
    // A device record around the resource, as the front end hands it.
    void* block = nullptr;
    RM_RESOURCE_KRV* rt =
        vpptest::CreateSurface(Server(), 81, 64, 32, false, true, offsetof(D3D9DRV_RESOURCE, Resource), &block);
    D3D9DRV_RESOURCE* record = static_cast<D3D9DRV_RESOURCE*>(block);
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    RM_VIDEOSTATE_KRV* state = vpmiVideoState(rt, 0);
    ASSERT_NE(nullptr, state);
    state->DecodeStatus = 0xFFFFu;
    _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET s{device_, record, 0};
    EXPECT_EQ(QV_OK, device_->SetRenderTarget(&s));
    EXPECT_EQ(rt, device_->m_pRenderTarget);
    EXPECT_TRUE(rmFlagTest(rt->Flags, DEV_RMF_PROCESS_RT));
    EXPECT_EQ(0xFFFFu & ~((1u << 11) | (1u << 14) | (1u << 15)), state->DecodeStatus);
    Drop();
    rmDestroyResource_krv(Server(), rt);
    osFreeMem(block);
}

TEST_F(VideoProcess, TheMotionHistoryIsMadeOncePerLayer)
{
    Up();
    ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
    const size_t before = qvemu::LiveAllocations();
    EXPECT_EQ(QV_OK, device_->CreateDIMTDResource(2));
    EXPECT_EQ(QV_OK, device_->CreateDIMTDResource(2));
    EXPECT_EQ(before + 1, qvemu::LiveAllocations());
    EXPECT_EQ((QVRESULT)0x80000003u, device_->CreateDIMTDResource(4));
    EXPECT_EQ((QVRESULT)0x80000003u, device_->CreateDIMTDResource(-1));
    char name[128];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(1u, device_->GetScriptName(name));
    EXPECT_STREQ("", name);
}

// The process blit of a plain request draws like the plain blit; a fill of
// the destination into itself only fills.
class VideoProcessGen : public VideoProcess, public testing::WithParamInterface<qvemu::ChipGen> {};

std::string GenName(const testing::TestParamInfo<qvemu::ChipGen>& i)
{
    return i.param == qvemu::ChipGen::TRB1 ? "Trb1" : "Trb2";
}

TEST_P(VideoProcessGen, PlainRequestsAndFills)
{
    {
        Up(GetParam());
        RM_RESOURCE_KRV* src = Surface(120, 128, 64);
        RM_RESOURCE_KRV* dst = Surface(81, 128, 64);
        PaintNv12(src, false, false);
        ASSERT_NE(nullptr, Make(DXVADDI_VideoProcBobDevice));
        VPM9_DECODERTPROCESSBLT_ARG_KRV q;
        std::memset(&q, 0, sizeof q);
        q.Blt = Request(src, dst);
        VppSubmissions();
        ASSERT_EQ(QV_OK, device_->VideoProcessBltQV(&q));
        EXPECT_EQ(1u, VppSubmissions().size());
        uint32_t v = 0;
        std::memcpy(&v, Bytes(dst) + 10 * dst->pSubResources[0].Pitch + 40, 4);
        EXPECT_NEAR(vppblttest::kSolid.r, (int)((v >> 16) & 0xFF), 2);
        EXPECT_NEAR(vppblttest::kSolid.g, (int)((v >> 8) & 0xFF), 2);
        EXPECT_NEAR(vppblttest::kSolid.b, (int)(v & 0xFF), 2);

        std::memset(&q, 0, sizeof q);
        q.Blt = Request(dst, dst);
        q.Blt.bFillColor = 1;
        q.Blt.FillRect = q.Blt.DstRect;
        q.Blt.FillColor.Word[0] = 0xFF102030u;
        ASSERT_EQ(QV_OK, device_->VideoProcessBltQV(&q));
        std::memcpy(&v, Bytes(dst) + 10 * dst->pSubResources[0].Pitch + 40, 4);
        EXPECT_EQ(0x102030u, v & 0xFFFFFFu);
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, VideoProcessGen,
                         testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1), GenName);

// The process slots of the chip device forward to the device they name.
class ProcessSlots : public devtest::ChipDeviceTest, public testing::WithParamInterface<qvemu::ChipGen> {};

TEST_P(ProcessSlots, ForwardAndRefuseANullHandle)
{
    {
        Up(GetParam());
        TIV2Device9_krv* d = Device();
        const size_t base = qvemu::LiveAllocations();
        _D3DDDIARG_CREATEVIDEOPROCESSDEVICE c;
        std::memset(&c, 0, sizeof c);
        c.pVideoProcGuid = &DXVADDI_VideoProcBobDevice;
        c.VideoDesc = {640, 480, 21};
        ASSERT_EQ(QV_OK, d->CreateVideoProcessDevice(&c));
        ASSERT_NE(nullptr, c.hVideoProcess);
        EXPECT_EQ(QV_OK, d->VideoProcessBeginFrame(c.hVideoProcess));
        _D3DDDIARG_VIDEOPROCESSENDFRAME end{c.hVideoProcess, nullptr};
        EXPECT_EQ(QV_OK, d->VideoProcessEndFrame(&end));
        EXPECT_EQ(QV_OK, d->DestroyVideoProcessDevice(c.hVideoProcess));
        EXPECT_EQ(base, qvemu::LiveAllocations());

        const QVRESULT bad = (QVRESULT)0x80000003u;
        EXPECT_EQ(bad, d->DestroyVideoProcessDevice(nullptr));
        EXPECT_EQ(bad, d->VideoProcessBeginFrame(nullptr));
        end.hVideoProcess = nullptr;
        EXPECT_EQ(bad, d->VideoProcessEndFrame(&end));
        _D3DDDIARG_SETVIDEOPROCESSRENDERTARGET rt{nullptr, nullptr, 0};
        EXPECT_EQ(bad, d->SetVideoProcessRenderTarget(&rt));
        _D3DDDIARG_VIDEOPROCESSBLT blt;
        std::memset(&blt, 0, sizeof blt);
        EXPECT_EQ(bad, d->VideoProcessBlt(&blt));

        // A refused GUID leaves nothing and no handle.
        VPM9_GUID other = DXVADDI_VideoProcBobDevice;
        other.Data1 ^= 1;
        c.pVideoProcGuid = &other;
        EXPECT_EQ(bad, d->CreateVideoProcessDevice(&c));
        EXPECT_EQ(nullptr, c.hVideoProcess);
        EXPECT_EQ(base, qvemu::LiveAllocations());
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, ProcessSlots,
                         testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1), GenName);

}  // namespace
