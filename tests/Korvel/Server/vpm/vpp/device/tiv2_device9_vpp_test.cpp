// Slot 43 on chip devices of both generations: an NV12 video surface of one
// colour blitted into an A8R8G8B8 surface made by slot 3 reads back the
// colour of the BT.601 equations within 2 per channel, and the engine ran one
// VPP job for it on the VPP engine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/tiv2_vpp_blt_arg.h"
#include "chip_device_fixture.h"
#include "emulation/vpp/vpp_chain.h"

namespace {

constexpr uint32_t kNV12 = QV_FOURCC('N', 'V', '1', '2');
constexpr uint32_t kA8R8G8B8 = 21;

class Slot43 : public devtest::ChipDeviceTest, public ::testing::WithParamInterface<qvemu::ChipGen> {
protected:
    // The surface description and the create arguments are locals, so their addresses are only
    // good for the one call. The caller owns the returned resource and has to destroy it.
    D3D9DRV_RESOURCE* Create(uint32_t format, uint32_t flags, uint32_t w, uint32_t h)
    {
        D3DDDI_SURFACEINFO s{w, h, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE c{};
        c.Format = format;
        c.Pool = D3DDDIPOOL_VIDEOMEMORY;
        c.pSurfList = &s;
        c.SurfCount = 1;
        // hResource goes in as a non-null placeholder. The create call replaces it with the
        // driver's own resource, which the return statement reads back.
        c.hResource = &c;
        c.Flags = flags;
        D3D9DRV_CREATERESOURCE arg{&c, 0};
        EXPECT_EQ(QV_OK, Device()->CreateResource(&arg));
        return static_cast<D3D9DRV_RESOURCE*>(c.hResource);
    }
    uint8_t* Lock(D3D9DRV_RESOURCE* r, uint32_t* pitch)
    {
        D3DDDIARG_LOCK lock{};
        lock.hResource = r;
        EXPECT_EQ(QV_OK, Device()->Lock(&lock));
        *pitch = lock.Pitch;
        return static_cast<uint8_t*>(lock.pSurfData);
    }
    void Unlock(D3D9DRV_RESOURCE* r)
    {
        D3DDDIARG_UNLOCK unlock{r, 0, 0};
        EXPECT_EQ(QV_OK, Device()->Unlock(&unlock));
    }
};

TEST_P(Slot43, SolidNv12IntoArgb)
{
    Up(GetParam());
    const uint32_t w = 128, h = 64;
    D3D9DRV_RESOURCE* src = Create(kNV12, D3DDDI_RF_VIDEO, w, h);
    D3D9DRV_RESOURCE* dst = Create(kA8R8G8B8, D3DDDI_RF_RENDERTARGET, w, h);
    ASSERT_NE(nullptr, src);
    ASSERT_NE(nullptr, dst);
    const vppemu::Rgb colour{40, 180, 90};
    const vppemu::Yuv yuv = vppemu::ToYuv(colour, false);
    uint32_t pitch = 0;
    uint8_t* s = Lock(src, &pitch);
    ASSERT_NE(nullptr, s);
    // The fill treats NV12 as pitch * h bytes of luma followed by half as many bytes of
    // interleaved U and V. With a pitch of 128 that is 8192 luma bytes and then 4096 chroma bytes.
    // Using the pitch instead of the width fills any row padding as well.
    std::memset(s, yuv.y, (size_t)pitch * h);
    for (size_t i = 0; i < (size_t)pitch * h / 2; i += 2) {
        s[(size_t)pitch * h + i] = yuv.u;
        s[(size_t)pitch * h + i + 1] = yuv.v;
    }
    Unlock(src);

    __VOG_VPP_BLT_ARG arg;
    std::memset(&arg, 0, sizeof arg);
    arg.pSrc = src;
    arg.pDst = dst;
    arg.SrcRect = vppemu::Rect(0, 0, w, h);
    arg.DstRect = vppemu::Rect(0, 0, w, h);
    arg.ScalingMode = 1;
    arg.Rotation = TIV2_ROTATION_IDENTITY;
    // Records are cleared after the surfaces are made and filled, so the jobs counted below can
    // only come from the blit.
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, Device()->Q7VPPBlt(&arg));
    size_t jobs = 0;
    for (const qvemu::Submission& sub : qvemu::Submissions())
        if (sub.engine == 3) jobs += sub.vppJobs.size();
    EXPECT_GE(jobs, 1u);

    uint8_t* d = Lock(dst, &pitch);
    ASSERT_NE(nullptr, d);
    // The expected colour is converted back from the YUV values, so rounding lost on the way into
    // YUV is not charged to the blit.
    const vppemu::Rgb want = vppemu::ToRgb(yuv, false);
    // The steps visit rows 0 to 63 and columns 0 to 117, 80 pixels in all. Both steps are odd, so
    // even and odd coordinates are sampled.
    for (uint32_t y = 0; y < h; y += 9)
        for (uint32_t x = 0; x < w; x += 13) {
            uint32_t v;
            std::memcpy(&v, d + (size_t)y * pitch + 4u * x, 4);
            // A pixel of 0xFF28B45A unpacks to 40, 180, 90. Alpha is not compared.
            ASSERT_TRUE(vppemu::Near(vppemu::Rgb{(int)(v >> 16 & 255), (int)(v >> 8 & 255), (int)(v & 255)}, want))
                << x << "," << y;
        }
    Unlock(dst);
    EXPECT_EQ(QV_OK, Device()->DestroyResource(src));
    EXPECT_EQ(QV_OK, Device()->DestroyResource(dst));
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, Slot43, ::testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1),
                         [](const ::testing::TestParamInfo<qvemu::ChipGen>& p) {
                             // The generator makes the test names end in the chip generation
                             // instead of an index.
                             return std::string(p.param == qvemu::ChipGen::TRB1 ? "TRB1" : "TRB2");
                         });

}  // namespace
