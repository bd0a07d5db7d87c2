// The overlay device: slots 25-31, the image ring, ProcessImage and Lumet
// vision against the emulated kernel driver's escapes.
#include <gtest/gtest.h>

#include <cstring>

#include "Korvel/Server/vpm/vpp/device/tiv2_overlay.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "chip_device_fixture.h"

namespace {

constexpr QVRESULT kInvalid = (QVRESULT)0x80000003u;

class Overlay : public devtest::ChipDeviceTest {
protected:
    void SetUp() override
    {
        devtest::ChipDeviceTest::SetUp();
        Up();
    }
    // A test may end with the Lumet overlay still running, as LumetEscapeFailuresAreReported does
    // after a refused stop. Faults are cleared first, since one still armed could make this stop
    // fail too. The stop has to come before the base TearDown, while the server is still there.
    void TearDown() override
    {
        if (Server() && Server()->pLumetOverlay) {
            qvemu::ClearFaults();
            EXPECT_EQ(QV_OK, vpm9LumetVisionDestroy(Server()));
        }
        devtest::ChipDeviceTest::TearDown();
    }
    // Makes a single video surface outside the runtime's resources. The caller releases it with
    // vpmi9_DestroyTempResource_krv, unless it is handed to an overlay's pool.
    RM_RESOURCE_KRV* Temp(Hw_Surf_Format format, uint32_t w, uint32_t h)
    {
        RM_RESOURCE_KRV* r = nullptr;
        VPM9_CREATERESOURCE_ARG_KRV c{};
        c.Format = format;
        rmFlagSet(c.Flags, DEV_RMF_VIDEO_SURFACE);
        c.VideoUsage = DEV_VU_BYTE16_BIT1;
        c.Count = 1;
        c.Width = w;
        c.Height = h;
        c.ppResource = &r;
        EXPECT_EQ(QV_OK, vpmi9_CreateTempResource_krv(Server(), &c));
        return r;
    }
    // The handle is the overlay object itself, which lets tests call its methods and look into
    // m_Pool. The caller ends it through DestroyOverlay.
    TIV2OverlayDevice9_krv* NewOverlay()
    {
        _D3DDDIARG_CREATEOVERLAY create{};
        EXPECT_EQ(QV_OK, Device()->CreateOverlay(&create));
        return static_cast<TIV2OverlayDevice9_krv*>(create.hOverlay);
    }
    // The query's answer: the overlay block and the five parameters.
    void Answer(uint32_t enable, uint32_t word56 = 0)
    {
        // Each call starts from a fresh answer, so nothing carries over from an earlier one. The
        // values 11 and 44 are markers that show parameters 0 and 4 reach the server. The server
        // sees none of this until vpm9_GetLumetPara_krv runs.
        qvemu::LumetAnswer a;
        std::memcpy(a.overlayInfo + 56, &word56, 4);
        a.params[0] = 11;
        a.params[VPM9_LUMET_ENABLE] = enable;
        a.params[4] = 44;
        qvemu::SetLumetAnswer(0, a);
    }
};

TEST_F(Overlay, SlotsForwardAndRefuseANullHandle)
{
    _D3DDDIARG_CREATEOVERLAY create{};
    ASSERT_EQ(QV_OK, Device()->CreateOverlay(&create));
    ASSERT_NE(nullptr, create.hOverlay);
    _D3DDDIARG_UPDATEOVERLAY update{create.hOverlay, {}};
    _D3DDDIARG_FLIPOVERLAY flip{create.hOverlay, nullptr, 0, nullptr, 0};
    _D3DDDIARG_GETOVERLAYCOLORCONTROLS get{create.hOverlay, {}};
    _D3DDDIARG_SETOVERLAYCOLORCONTROLS set{create.hOverlay, {}};
    EXPECT_EQ(QV_OK, Device()->UpdateOverlay(&update));
    EXPECT_EQ(QV_OK, Device()->FlipOverlay(&flip));
    EXPECT_EQ(QV_OK, Device()->GetOverlayColorControls(&get));
    EXPECT_EQ(QV_OK, Device()->SetOverlayColorControls(&set));
    _D3DDDIARG_DESTROYOVERLAY destroy{create.hOverlay};
    EXPECT_EQ(QV_OK, Device()->DestroyOverlay(&destroy));  // freed: the sanitizer sees no leak

    _D3DDDIARG_CREATEOVERLAY second{};
    ASSERT_EQ(QV_OK, Device()->CreateOverlay(&second));
    _VOG_HIDEOVERLAY_ARGS hide{second.hOverlay};
    EXPECT_EQ(QV_OK, Device()->HideOverlay(&hide));

    // Zeroed arguments carry a null hOverlay, and each slot has to refuse it with kInvalid.
    // CreateOverlay has no handle to check on the way in, so it is given a null argument pointer
    // instead.
    _D3DDDIARG_UPDATEOVERLAY nu{};
    _D3DDDIARG_FLIPOVERLAY nf{};
    _VOG_HIDEOVERLAY_ARGS nh{};
    _D3DDDIARG_GETOVERLAYCOLORCONTROLS ng{};
    _D3DDDIARG_SETOVERLAYCOLORCONTROLS ns{};
    _D3DDDIARG_DESTROYOVERLAY nd{};
    EXPECT_EQ(kInvalid, Device()->UpdateOverlay(&nu));
    EXPECT_EQ(kInvalid, Device()->FlipOverlay(&nf));
    EXPECT_EQ(kInvalid, Device()->HideOverlay(&nh));
    EXPECT_EQ(kInvalid, Device()->GetOverlayColorControls(&ng));
    EXPECT_EQ(kInvalid, Device()->SetOverlayColorControls(&ns));
    EXPECT_EQ(kInvalid, Device()->DestroyOverlay(&nd));
    EXPECT_EQ(kInvalid, Device()->CreateOverlay(nullptr));
}

TEST_F(Overlay, RingHandsOutInOrderAndRefusesWhenFullOrEmpty)
{
    // The ring functions are static and work on a zeroed pool, so no overlay is needed. Only the
    // addresses of the resources matter here.
    _PoolVppUsedRes pool{};
    RM_RESOURCE_KRV r[4];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1, TIV2OverlayDevice9_krv::putResToPool(&pool, &r[i]));
    // Capture starts after the three accepted puts, so the expected text has to be the whole
    // output of the refused fourth put.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, TIV2OverlayDevice9_krv::putResToPool(&pool, &r[3]));
    EXPECT_EQ("overlay put to fifo error.\n", testing::internal::GetCapturedStdout());
    RM_RESOURCE_KRV* out = nullptr;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(1, TIV2OverlayDevice9_krv::getResFromPool(&pool, &out));
        EXPECT_EQ(&r[i], out);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, TIV2OverlayDevice9_krv::getResFromPool(&pool, &out));
    EXPECT_EQ("overlay getResource from poll fail!\n", testing::internal::GetCapturedStdout());
    // Before the refused get, out still held &r[2], so a null here shows that the failing call
    // clears its result.
    EXPECT_EQ(nullptr, out);
    // The ring wraps.
    EXPECT_EQ(1, TIV2OverlayDevice9_krv::putResToPool(&pool, &r[3]));
    // The ring holds three entries, so the fourth accepted put has to reuse a position. Getting
    // r[3] back shows that the old entry there was overwritten and that both ends wrapped alike.
    ASSERT_EQ(1, TIV2OverlayDevice9_krv::getResFromPool(&pool, &out));
    EXPECT_EQ(&r[3], out);
}

TEST_F(Overlay, DelayedReleaseHappensOnTheSecondCall)
{
    TIV2OverlayDevice9_krv* o = NewOverlay();
    const size_t before = qvemu::LiveAllocations();
    // The surface now belongs to the pool, so the test does not destroy it itself. The first call
    // only arms the release and the second one frees the surface and clears the pointer.
    o->m_Pool.pDelayed = Temp(80, 64, 16);
    ASSERT_EQ(before + 1, qvemu::LiveAllocations());
    EXPECT_EQ(QV_OK, o->ClearDelayReleaseRes(&o->m_Pool));
    EXPECT_EQ(before + 1, qvemu::LiveAllocations()) << "armed, not released";
    EXPECT_EQ(QV_OK, o->ClearDelayReleaseRes(&o->m_Pool));
    EXPECT_EQ(before, qvemu::LiveAllocations());
    EXPECT_EQ(nullptr, o->m_Pool.pDelayed);
    _D3DDDIARG_DESTROYOVERLAY destroy{o};
    EXPECT_EQ(QV_OK, Device()->DestroyOverlay(&destroy));
}

TEST_F(Overlay, ProcessImageRendersIntoTheRing)
{
    TIV2OverlayDevice9_krv* o = NewOverlay();
    // The count is taken after the overlay exists, so the differences below cover only the two
    // pictures and the ring.
    const size_t before = qvemu::LiveAllocations();
    // A linear YUY2 picture shown unscaled needs nothing.
    RM_RESOURCE_KRV* yuy2 = Temp(99, 64, 32);
    _D3DDDI_OVERLAYINFO update{};
    update.SrcRect = TIV2_RECT{0, 0, 64, 32};
    update.DstRect = TIV2_RECT{0, 0, 64, 32};
    EXPECT_EQ(QV_OK, o->ProcessImage(Server(), yuy2, 0, &update));
    EXPECT_EQ(before + 1, qvemu::LiveAllocations());
    // A picture that can be shown directly leaves hAllocation at the zero it came with, and no
    // ring is made for it.
    EXPECT_EQ(0u, update.hAllocation);

    // NV12 goes through the ring of YUY2 surfaces, scaled down.
    RM_RESOURCE_KRV* nv12 = Temp(120, 64, 32);
    update.SrcRect = TIV2_RECT{0, 0, 64, 32};
    update.DstRect = TIV2_RECT{0, 0, 32, 16};
    ASSERT_EQ(QV_OK, o->ProcessImage(Server(), nv12, 0, &update));
    // Two pictures made by the test plus three ring surfaces are alive.
    EXPECT_EQ(before + 2 + 3, qvemu::LiveAllocations());
    EXPECT_NE(0u, update.hAllocation);
    // The ring image is already scaled, so the source rectangle is rewritten from 64x32 to the
    // destination size of 32x16.
    EXPECT_EQ(32, update.SrcRect.right);
    EXPECT_EQ(16, update.SrcRect.bottom);
    ASSERT_NE(nullptr, o->m_Pool.pCurrent);
    EXPECT_EQ(99u, (uint32_t)o->m_Pool.pCurrent->Hw_Surf_Format);
    // The ring surface is 256 wide although the picture in it is only 32 wide, so the valid area
    // has to be taken from SrcRect.
    EXPECT_EQ(256u, o->m_Pool.pCurrent->Width);
    const uint32_t first = update.hAllocation;
    // The destination size has not changed, so the second picture moves on to another surface of
    // the same ring and the allocation count stays put.
    ASSERT_EQ(QV_OK, o->ProcessImage(Server(), nv12, 0, &update));
    EXPECT_NE(first, update.hAllocation) << "the next surface of the ring";
    EXPECT_EQ(before + 2 + 3, qvemu::LiveAllocations());

    _D3DDDIARG_DESTROYOVERLAY destroy{o};
    EXPECT_EQ(QV_OK, Device()->DestroyOverlay(&destroy));
    EXPECT_EQ(before + 2, qvemu::LiveAllocations()) << "destroying the overlay releases its ring";
    vpmi9_DestroyTempResource_krv(Server(), nv12);
    vpmi9_DestroyTempResource_krv(Server(), yuy2);
}

TEST_F(Overlay, LumetVisionNeedsTheEnableWord)
{
    _VPM9_LUMETVISIONPARAM show{1, 7, 0x1234};
    // No query has run yet, so the enable word is not set and the request is refused.
    EXPECT_EQ(kInvalid, vpm9LumetVision(Server(), &show));
    Answer(0);
    // The query itself succeeds and stores the parameters even when the enable word is 0. Showing
    // is still refused, and the start count of 0 proves that the refusal comes before any start
    // reaches the kernel driver.
    ASSERT_EQ(QV_OK, vpm9_GetLumetPara_krv(Server()));
    EXPECT_EQ(11u, Server()->LumetParams[0]);
    EXPECT_EQ(44u, Server()->LumetParams[4]);
    EXPECT_EQ(kInvalid, vpm9LumetVision(Server(), &show));
    EXPECT_EQ(0u, qvemu::LumetActivity(0).starts);
    EXPECT_EQ(nullptr, Server()->pLumetOverlay);
}

TEST_F(Overlay, LumetVisionStartsShowsChecksAndStops)
{
    Answer(1, 5);
    ASSERT_EQ(QV_OK, vpm9_GetLumetPara_krv(Server()));
    _VPM9_LUMETVISIONPARAM show{1, 7, 0x1234};
    ASSERT_EQ(QV_OK, vpm9LumetVision(Server(), &show));
    ASSERT_NE(nullptr, Server()->pLumetOverlay);
    EXPECT_EQ(1u, qvemu::LumetActivity(0).starts);
    EXPECT_TRUE(qvemu::LumetActivity(0).started);
    // With an overlay already running, a further request succeeds without a second start, so the
    // count stays at 1.
    _VPM9_LUMETVISIONPARAM keep{1, 3, 0};
    EXPECT_EQ(QV_OK, vpm9LumetVision(Server(), &keep));
    EXPECT_EQ(1u, qvemu::LumetActivity(0).starts);

    // A query whose overlay block differs at byte 56 ends the overlay.
    ASSERT_EQ(QV_OK, vpm9_GetLumetPara_krv(Server()));
    EXPECT_EQ(nullptr, Server()->pLumetOverlay);
    EXPECT_EQ(1u, qvemu::LumetActivity(0).stops);
    EXPECT_FALSE(qvemu::LumetActivity(0).started);

    ASSERT_EQ(QV_OK, vpm9LumetVision(Server(), &show));
    // Mode 0 stops a running overlay, which makes this the second stop after the one caused by the
    // query. Repeating it with nothing running is an error, not a silent success.
    _VPM9_LUMETVISIONPARAM off{1, 0, 0};
    EXPECT_EQ(QV_OK, vpm9LumetVision(Server(), &off));
    EXPECT_EQ(nullptr, Server()->pLumetOverlay);
    EXPECT_EQ(2u, qvemu::LumetActivity(0).stops);
    EXPECT_EQ(kInvalid, vpm9LumetVision(Server(), &off)) << "mode 0 without an overlay";
}

TEST_F(Overlay, LumetEscapeFailuresAreReported)
{
    Answer(1);
    // The driver's failure status is not passed on: the injected 0x80000001 comes back as
    // kInvalid. The enable word stays 0 although the prepared answer holds 1, so a failed query
    // cannot switch the feature on.
    qvemu::FailPrivateEscape(3, qvemu::kAnyWord, 0, 0x80000001u);
    EXPECT_EQ(kInvalid, vpm9_GetLumetPara_krv(Server()));
    EXPECT_EQ(0u, Server()->LumetParams[VPM9_LUMET_ENABLE]);
    qvemu::ClearFaults();
    ASSERT_EQ(QV_OK, vpm9_GetLumetPara_krv(Server()));
    _VPM9_LUMETVISIONPARAM show{1, 7, 0};
    // This fault hits the start. A refused start must not leave an overlay pointer behind, or the
    // next request would take it for a running overlay. The retry below succeeds without
    // ClearFaults, so the one refusal has used the fault up.
    qvemu::FailPrivateEscape(4, qvemu::kAnyWord, 1, 0x80000001u);
    EXPECT_EQ(kInvalid, vpm9LumetVision(Server(), &show));
    EXPECT_EQ(nullptr, Server()->pLumetOverlay);
    ASSERT_EQ(QV_OK, vpm9LumetVision(Server(), &show));
    qvemu::FailPrivateEscape(5, qvemu::kAnyWord, 1, 0x80000001u);
    EXPECT_EQ(kInvalid, vpm9LumetVisionDestroy(Server()));
    // The pointer is kept so that the stop can be tried again, which TearDown does once the faults
    // are cleared.
    EXPECT_NE(nullptr, Server()->pLumetOverlay) << "a refused stop keeps the overlay";
}

}  // namespace
