// VOG_VPP against a chip device whose VPP blit (slot 43) and resource slots
// only record what they were given: the blit record of each operation, the
// fill colours per format and the scaling-limit road (one pass, two passes
// through the intermediate, skipped, shrunk to the centre).
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <new>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_vpp_blt_arg.h"
#include "vog_display.h"
#include "vog_vpp.h"

namespace {

// Size and format of one surface the spy was asked to create. The values are copied at the call,
// so a test can check them after the creation arguments are gone.
struct Made {
    uint32_t width, height, format;
};

// Nothing is drawn or allocated here: the spy copies each blit record and reports success, except
// for the one blit a test picks to fail. Tests therefore judge VOG_VPP by its return value, the
// records and the request fields it writes back. The lists grow over the whole test, so a test
// that makes several requests clears them in between or indexes past the earlier entries.
class SpyDevice : public TIV2Device9_krv {
public:
    QVRESULT Q7VPPBlt(__VOG_VPP_BLT_ARG* pArg) override
    {
        blits.push_back(*pArg);
        // The record is stored before this check, so a failing blit still counts in blits. The
        // count is the list's size: clearing blits restarts it, and the same fail_blit then hits
        // again. At 0 it matches nothing, as the size is at least 1 here.
        if (fail_blit == int(blits.size()))
            return QVRESULT(TIV2_E_INVALIDARG);
        return 0;
    }
    QVRESULT CreateResource(D3D9DRV_CREATERESOURCE* pArg) override
    {
        const D3DDDI_SURFACEINFO& s = pArg->pCreate->pSurfList[0];
        // Width and height come from the first entry of the surface list, the format from the
        // creation as a whole.
        made.push_back(Made{s.Width, s.Height, pArg->pCreate->Format});
        // The handle goes back through the caller's own structure. The entry was pushed just
        // before, so the first surface gets Handle(101), the next Handle(102); clearing made
        // starts again at 101.
        pArg->pCreate->hResource = Handle(100 + made.size());
        return 0;
    }
    QVRESULT DestroyResource(D3D9DRV_RESOURCE* pResource) override
    {
        destroyed.push_back(pResource);
        return 0;
    }
    QVRESULT GetResourceInfo(VOG_GET_RESOURCE_INFO* pArg) override
    {
        pArg->SurfaceIndex = 0;
        return 0;
    }
    QVRESULT SetSurfaceIndex(D3D9DRV_RESOURCE*, uint32_t, uint32_t) override { return 0; }
    uint32_t GetHWInfo() override { return 0; }

    // Builds a distinct, non-null pointer value from a small number, 64 apart, with no object
    // behind it: Handle(1) is address 64. It may be compared and passed on but must not be
    // dereferenced. Tests use small numbers for their own surfaces, so these do not meet the
    // created ones from 101 up.
    static D3D9DRV_RESOURCE* Handle(size_t n)
    {
        return reinterpret_cast<D3D9DRV_RESOURCE*>(n * 64);
    }

    std::vector<__VOG_VPP_BLT_ARG> blits;
    std::vector<Made> made;
    std::vector<D3D9DRV_RESOURCE*> destroyed;
    int fail_blit = 0;  // 1-based blit that fails
};

void* const kSource = SpyDevice::Handle(1);
void* const kDestination = SpyDevice::Handle(2);

bool Same(const TIV2_RECT& r, int32_t l, int32_t t, int32_t rt, int32_t b)
{
    return r.left == l && r.top == t && r.right == rt && r.bottom == b;
}

// The spy is built inside raw storage, and the address of that storage is what each request
// carries as its chip device. VOG_VPP thus reaches the spy's overrides, while the test reads the
// same object through spy_.
class VppTest : public ::testing::Test {
protected:
    void SetUp() override { spy_ = new (block_) SpyDevice; }
    // An object made by placement new has to be destroyed by hand; without this call the memory of
    // its vectors would leak.
    void TearDown() override { spy_->~SpyDevice(); }

    // Builds a request whose rectangles start at 0,0, so the given widths and heights are also the
    // right and bottom edges (order: left, top, right, bottom). The memset leaves the rest at
    // zero: no second destination, no cached intermediate and none allowed until a test sets them.
    VOG_OP_VPP_ARG Request(uint32_t operation, int32_t sw, int32_t sh, int32_t dw, int32_t dh)
    {
        VOG_OP_VPP_ARG a;
        memset(&a, 0, sizeof a);
        a.chip_device = block_;
        a.video_process_device = SpyDevice::Handle(9);
        a.source = kSource;
        a.destination = kDestination;
        a.source_rect[2] = sw;
        a.source_rect[3] = sh;
        a.destination_rect[2] = dw;
        a.destination_rect[3] = dh;
        a.source_format = VOG_FMT_NV12;
        a.destination_format = VOG_FMT_A8R8G8B8;
        a.operation = operation;
        return a;
    }

    // Must be large enough and aligned for a SpyDevice, since SetUp constructs one right here.
    alignas(16) unsigned char block_[sizeof(SpyDevice)];
    SpyDevice* spy_ = nullptr;
};

TEST_F(VppTest, ABlitWithinTheLimitsIsOneRecordOfItsOperation)
{
    VOG_OP_VPP_ARG a = Request(2, 1920, 1080, 640, 360);
    // Primaries and transfer get different values so that a mix-up of the two would show in the
    // record.
    a.color_info_present = 1;
    a.color_primaries = 7;
    a.transfer = 5;
    ASSERT_EQ(VOG_VPP(&a), 0);
    // ASSERT, not EXPECT: the test has to stop here if the record is missing, or the index below
    // would read past the vector.
    ASSERT_EQ(spy_->blits.size(), 1u);
    const __VOG_VPP_BLT_ARG& b = spy_->blits[0];
    EXPECT_EQ(b.pProcessDevice, a.video_process_device);
    EXPECT_EQ(b.pSrc, kSource);
    EXPECT_EQ(b.pDst, kDestination);
    EXPECT_TRUE(Same(b.SrcRect, 0, 0, 1920, 1080));
    EXPECT_TRUE(Same(b.DstRect, 0, 0, 640, 360));
    EXPECT_EQ(b.ScalingMode, 1u);
    EXPECT_FALSE(b.bFill);
    EXPECT_FALSE(b.bProcessOnly1);
    EXPECT_EQ(b.Blend, 0u);
    // Colour codes: the source always, the destination only when 10-bit.
    EXPECT_EQ(b.SrcColorSpaceOverride, 7u);
    EXPECT_EQ(b.SrcGamma, 5u);
    EXPECT_EQ(b.DstColorSpaceOverride, 0u);
    EXPECT_EQ(b.DstGamma, 0u);
    // From the next call on, b must not be used: the new record may make the vector reallocate and
    // leave the reference dangling. The second record is therefore read afresh by index.
    a.destination_format = VOG_FMT_A2R10G10B10;
    ASSERT_EQ(VOG_VPP(&a), 0);
    EXPECT_EQ(spy_->blits[1].DstColorSpaceOverride, 7u);
    EXPECT_EQ(spy_->blits[1].DstGamma, 5u);
    EXPECT_TRUE(spy_->made.empty());
}

// One request is sent three times with only its operation and field order changed, so fields left
// over from an earlier operation must not leak into a later record. The references are taken after
// the last call, when blits no longer grows.
TEST_F(VppTest, DeinterlacingAndBlendingCarryTheirFields)
{
    VOG_OP_VPP_ARG a = Request(3, 720, 480, 720, 480);
    a.second_destination = SpyDevice::Handle(3);
    a.field_order = 1;
    ASSERT_EQ(VOG_VPP(&a), 0);
    a.operation = 4;
    a.field_order = 2;
    ASSERT_EQ(VOG_VPP(&a), 0);
    a.operation = 5;
    ASSERT_EQ(VOG_VPP(&a), 0);
    ASSERT_EQ(spy_->blits.size(), 3u);
    const __VOG_VPP_BLT_ARG& two = spy_->blits[0];
    EXPECT_TRUE(two.bProcessOnly1);
    EXPECT_TRUE(two.b2FrameMode);
    // Operation 3 writes both outputs, and the second gets the same rectangle as the first.
    EXPECT_EQ(two.pDst2, a.second_destination);
    EXPECT_TRUE(Same(two.Dst2Rect, 0, 0, 720, 480));
    EXPECT_EQ(two.FieldMode, 1u);
    EXPECT_TRUE(two.bFirstField);
    const __VOG_VPP_BLT_ARG& one = spy_->blits[1];
    EXPECT_TRUE(one.bProcessOnly1);
    EXPECT_FALSE(one.b2FrameMode);
    // The request still holds its second destination from the operation before; operation 4 has to
    // leave it out of the record.
    EXPECT_EQ(one.pDst2, nullptr);
    EXPECT_EQ(one.FieldMode, 2u);
    EXPECT_FALSE(one.bFirstField);
    const __VOG_VPP_BLT_ARG& blend = spy_->blits[2];
    EXPECT_EQ(blend.Blend, 2u);
    EXPECT_EQ(blend.AlphaMode, 2u);
    EXPECT_FALSE(blend.bProcessOnly1);
    // For the blend the source is passed as the second stream too.
    EXPECT_EQ(blend.pStream2Src, kSource);
}

TEST_F(VppTest, FillsMapTheirColourByTheSourceFormat)
{
    // Each row gives a format, a fill mode, the caller's colour and the four components expected
    // in the record: red or Y, green or U, blue or V, alpha. Mode 2 unpacks the caller's colour
    // from the top down: 0x80112233 gives alpha 0x80, then 0x11, 0x22, 0x33. In A2R10G10B10 alpha
    // has two bits, so its opaque value is 3 and not 255.
    struct Case {
        uint32_t format, mode, colour;
        bool yuv;
        uint32_t c[4];
    } cases[] = {
        {VOG_FMT_NV12, 1, 0, true, {16, 128, 128, 0}},
        {VOG_FMT_NV12, 0, 0, true, {0, 0, 0, 0}},
        {VOG_FMT_YUY2, 1, 0, true, {16, 128, 128, 0}},
        {VOG_FMT_A8R8G8B8, 1, 0, false, {0, 0, 0, 255}},
        {VOG_FMT_A8R8G8B8, 3, 0, false, {0, 0, 0, 0}},
        {VOG_FMT_A2R10G10B10, 1, 0, false, {0, 0, 0, 3}},
        {VOG_FMT_A8R8G8B8, 2, 0x80112233u, false, {0x11, 0x22, 0x33, 0x80}},
        {VOG_FMT_YUY2, 2, 0x40516273u, true, {0x51, 0x62, 0x73, 0x40}},
        {VOG_FMT_A2R10G10B10, 2, (2u << 30) | (0x3ffu << 20) | (0x155u << 10) | 0x2au, false,
         {0x3ff, 0x155, 0x2a, 2}},
        // No colour of the caller's for NV12, and an unknown format: zeros.
        {VOG_FMT_NV12, 2, 0xffffffffu, false, {0, 0, 0, 0}},
        {VOG_FMT_P010, 1, 0, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " mode " << c.mode);
        VOG_OP_VPP_ARG a = Request(1, 64, 32, 0, 0);
        // A fill takes its area from the source rectangle; the destination one stays empty here.
        // The left edge of 8 proves that the offset survives: 8,0,64,32 must come out as both
        // DstRect and FillRect.
        a.source_rect[0] = 8;
        a.source = a.destination;
        a.source_format = a.destination_format = c.format;
        a.fill_mode = c.mode;
        a.fill_color = c.colour;
        spy_->blits.clear();
        ASSERT_EQ(VOG_VPP(&a), 0);
        ASSERT_EQ(spy_->blits.size(), 1u);
        const __VOG_VPP_BLT_ARG& b = spy_->blits[0];
        EXPECT_TRUE(b.bFill);
        EXPECT_EQ(b.ScalingMode, 0u);
        EXPECT_TRUE(Same(b.DstRect, 8, 0, 64, 32));
        EXPECT_TRUE(Same(b.FillRect, 8, 0, 64, 32));
        EXPECT_EQ(b.bFillYuv, c.yuv);
        EXPECT_EQ(b.FillRedY, c.c[0]);
        EXPECT_EQ(b.FillGreenU, c.c[1]);
        EXPECT_EQ(b.FillBlueV, c.c[2]);
        EXPECT_EQ(b.FillAlpha, c.c[3]);
    }
}

// The scaling-limit road, per request: blits run, the intermediate made (0
// when none) and the rectangles of the second pass.
// Beyond what two passes reach (or where no intermediate may be used) the
// request is refused, never reported done with nothing or a part drawn.
TEST_F(VppTest, ScalingBeyondTheLimitSplitsOrIsRefused)
{
    // The intermediate's side is 20 times the source for an up-scale and a twentieth of it for a
    // down-scale: 32 * 20 = 640 on the way to 960, and 1920 / 20 = 96. A side within the limit
    // keeps its length, so 16x480 into 480x480 goes through 320x480. Refused rows expect no blit
    // at all, which shows that the refusal comes before any drawing.
    struct Case {
        const char* name;
        uint32_t operation;
        int32_t sw, sh, dw, dh;
        bool allowed;
        int result;
        size_t blits;
        uint32_t iw, ih;          // intermediate made
        TIV2_RECT second_dst;     // of pass 2
    } cases[] = {
        {"down 20", 2, 1920, 1080, 96, 54, true, 0, 2, 96, 54, {0, 0, 96, 54}},
        {"down 20 not allowed", 2, 1920, 1080, 96, 54, false, -1, 0, 0, 0, {}},
        {"down 20 two outputs", 3, 1920, 1080, 96, 54, true, -1, 0, 0, 0, {}},
        {"down 40", 2, 1920, 1080, 48, 27, true, -1, 0, 0, 0, {}},
        {"down 19 is one pass", 2, 1900, 1080, 100, 1080, true, 0, 1, 0, 0, {}},
        {"up 30", 2, 32, 32, 960, 960, true, 0, 2, 640, 640, {0, 0, 960, 960}},
        {"up 60", 2, 16, 16, 960, 960, true, -1, 0, 0, 0, {}},
        {"up 30 not allowed", 2, 32, 32, 960, 960, false, -1, 0, 0, 0, {}},
        // Only the side beyond the limit is split, into the whole destination.
        {"up 30 on one side", 2, 16, 480, 480, 480, true, 0, 2, 320, 480, {0, 0, 480, 480}},
        {"down 20 on one side", 2, 1920, 1080, 96, 1080, true, 0, 2, 96, 1080, {0, 0, 96, 1080}},
        {"up 21 into a part", 2, 16, 16, 336, 336, true, 0, 2, 320, 320, {0, 0, 336, 336}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spy_->blits.clear();
        // Emptying made also restarts the spy's handles, which is why each round can expect its
        // intermediate to be Handle(101).
        spy_->made.clear();
        spy_->destroyed.clear();
        // A fresh request each round: reusing one would carry over the intermediate of the round
        // before, and no new surface might be made.
        VOG_OP_VPP_ARG a = Request(c.operation, c.sw, c.sh, c.dw, c.dh);
        a.second_destination = c.operation == 3 ? SpyDevice::Handle(3) : nullptr;
        a.intermediate_allowed = c.allowed;
        ASSERT_EQ(VOG_VPP(&a), c.result);
        ASSERT_EQ(spy_->blits.size(), c.blits);
        // With fewer than two blits there is no second pass to compare, and no surface may have
        // been created.
        if (c.blits < 2) {
            EXPECT_TRUE(spy_->made.empty());
            continue;
        }
        ASSERT_EQ(spy_->made.size(), 1u);
        EXPECT_EQ(spy_->made[0].width, c.iw);
        EXPECT_EQ(spy_->made[0].height, c.ih);
        EXPECT_EQ(spy_->made[0].format, VOG_FMT_A8R8G8B8);
        const __VOG_VPP_BLT_ARG& first = spy_->blits[0];
        const __VOG_VPP_BLT_ARG& second = spy_->blits[1];
        void* made = SpyDevice::Handle(101);
        EXPECT_EQ(first.pSrc, kSource);
        EXPECT_EQ(first.pDst, made);
        EXPECT_TRUE(Same(first.DstRect, 0, 0, int32_t(c.iw), int32_t(c.ih)));
        EXPECT_EQ(second.pSrc, made);
        EXPECT_TRUE(Same(second.SrcRect, 0, 0, int32_t(c.iw), int32_t(c.ih)));
        EXPECT_EQ(second.pDst, kDestination);
        EXPECT_TRUE(Same(second.DstRect, c.second_dst.left, c.second_dst.top,
                         c.second_dst.right, c.second_dst.bottom));
        EXPECT_EQ(second.ScalingMode, 1u);
        EXPECT_EQ(second.pProcessDevice, a.video_process_device);
        if (c.allowed) {
            // The request keeps the intermediate for the driver's cache.
            EXPECT_EQ(a.intermediate, made);
            EXPECT_EQ(a.intermediate_width, int32_t(c.iw));
            EXPECT_EQ(a.intermediate_height, int32_t(c.ih));
            EXPECT_EQ(a.intermediate_format, VOG_FMT_A8R8G8B8);
            EXPECT_EQ(a.intermediate_state, 2u);
            EXPECT_TRUE(spy_->destroyed.empty());
        } else {
            // A surface of the request's own, dropped again.
            EXPECT_EQ(a.intermediate, nullptr);
            ASSERT_EQ(spy_->destroyed.size(), 1u);
            EXPECT_EQ(spy_->destroyed[0], made);
        }
    }
}

// The cached surface is larger than the 96x54 this request would create, and all of it is used:
// the first pass scales 1920x1080 to 200x100 (9.6 and 10.8 times down), the second 200x100 to
// 96x54 (about 2 times down).
TEST_F(VppTest, ACachedIntermediateServesWhileBigEnoughAndOfTheFormat)
{
    VOG_OP_VPP_ARG a = Request(5, 1920, 1080, 96, 54);
    a.intermediate_allowed = 1;
    a.intermediate = SpyDevice::Handle(50);
    a.intermediate_width = 200;
    a.intermediate_height = 100;
    a.intermediate_format = VOG_FMT_A8R8G8B8;
    ASSERT_EQ(VOG_VPP(&a), 0);
    EXPECT_TRUE(spy_->made.empty());
    ASSERT_EQ(spy_->blits.size(), 2u);
    EXPECT_EQ(spy_->blits[0].pDst, a.intermediate);
    EXPECT_TRUE(Same(spy_->blits[0].DstRect, 0, 0, 200, 100));
    EXPECT_EQ(spy_->blits[0].Blend, 2u);  // pass 1 is the whole request
    EXPECT_TRUE(Same(spy_->blits[1].SrcRect, 0, 0, 200, 100));
    EXPECT_EQ(spy_->blits[1].Blend, 0u);  // pass 2 is a plain blit
    EXPECT_EQ(a.intermediate_state, 2u);

    // Another format: grown into a new one, the old one dropped.
    spy_->blits.clear();
    // The same request goes in again, still holding Handle(50), with just the recorded format
    // changed so that it no longer matches the destination. The replacement takes the computed
    // size, so the width drops from 200 to 96.
    a.intermediate_format = VOG_FMT_NV12;
    ASSERT_EQ(VOG_VPP(&a), 0);
    ASSERT_EQ(spy_->made.size(), 1u);
    EXPECT_EQ(a.intermediate, SpyDevice::Handle(101));
    EXPECT_EQ(a.intermediate_width, 96);
    EXPECT_EQ(a.intermediate_format, VOG_FMT_A8R8G8B8);
    ASSERT_EQ(spy_->destroyed.size(), 1u);
    EXPECT_EQ(spy_->destroyed[0], SpyDevice::Handle(50));
}

TEST_F(VppTest, FailuresOfTheBlitAndEmptyRectangles)
{
    // The final blit failing is -1.
    VOG_OP_VPP_ARG a = Request(2, 64, 64, 64, 64);
    spy_->fail_blit = 1;
    EXPECT_EQ(VOG_VPP(&a), -1);
    // A failed first pass of a split is the request's failure.
    spy_->blits.clear();
    // The spy's count was cleared, so fail_blit of 1 now hits the first pass of the split. One
    // record afterwards means the second pass was not tried.
    a = Request(2, 1920, 1080, 96, 54);
    a.intermediate_allowed = 1;
    EXPECT_EQ(VOG_VPP(&a), -1);
    EXPECT_EQ(spy_->blits.size(), 1u);
    // A failed second pass is the request's failure.
    spy_->blits.clear();
    spy_->fail_blit = 2;
    EXPECT_EQ(VOG_VPP(&a), -1);
    // Empty rectangles draw nothing and succeed.
    spy_->blits.clear();
    spy_->fail_blit = 0;
    // Covers an empty source, an empty destination and an empty fill area. The loop variable is a
    // copy because the elements of the braced list are const, while VOG_VPP takes a pointer it may
    // write through.
    for (VOG_OP_VPP_ARG e : {Request(2, 0, 64, 64, 64), Request(2, 64, 64, 64, 0),
                             Request(1, 64, 0, 0, 0)}) {
        EXPECT_EQ(VOG_VPP(&e), 0);
    }
    EXPECT_TRUE(spy_->blits.empty());
    // A flip along one axis cannot be drawn: refused. Both axes are a half
    // turn of the normalised rectangles.
    VOG_OP_VPP_ARG one = Request(4, 64, 64, -4, 64);
    EXPECT_EQ(VOG_VPP(&one), -1);
    EXPECT_TRUE(spy_->blits.empty());
    VOG_OP_VPP_ARG both = Request(2, 64, 32, 64, 32);
    // Swapping both pairs turns 0,0,64,32 into 64,32,0,0. The record must hold the edges in rising
    // order again, with the turn moved into Rotation. Source and destination have the same size,
    // so the source rectangle serves as the expected value.
    std::swap(both.destination_rect[0], both.destination_rect[2]);
    std::swap(both.destination_rect[1], both.destination_rect[3]);
    EXPECT_EQ(VOG_VPP(&both), 0);
    ASSERT_EQ(spy_->blits.size(), 1u);
    EXPECT_EQ(spy_->blits[0].Rotation, TIV2_ROTATION_180);
    EXPECT_TRUE(Same(spy_->blits[0].DstRect, both.source_rect[0], both.source_rect[1],
                     both.source_rect[2], both.source_rect[3]));
    // A null request is answered with -1 instead of being read.
    EXPECT_EQ(VOG_VPP(nullptr), -1);
}

}  // namespace
