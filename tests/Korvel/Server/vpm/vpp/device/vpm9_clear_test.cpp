// Colour fills and the present blit on the emulated GPU: the colour helpers,
// the temporary surfaces of the TRB2 NV12 fill (at most 256 x 256) and the
// picture it leaves, the direct TRB1 fill, the clamp of a rectangle past the
// surface, unsupported formats, and the present surface made once per size.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/vpm9_clear.h"
#include "vpp_blt_fixture.h"

namespace {

using namespace vppblttest;

TEST(ClearColours, Helpers)
{
    EXPECT_EQ(0x80108010u, GetTmpClearColor(120, 0x108080));
    EXPECT_EQ(0x00302010u, GetTmpClearColor(28, 0xFF102030));
    EXPECT_EQ(0x00302010u, GetTmpClearColor(87, 0xFF102030));
    EXPECT_EQ(0x40201020u, GetTmpClearColor(68, 0x40302010));  // bytes 1, 0, 1, 3
    EXPECT_EQ(0x12345678u, GetTmpClearColor(81, 0x12345678));
    EXPECT_EQ(0u, GetTmpClearColor(24, 0x12345678));
    EXPECT_EQ(0x80108010u, GetNewClearColor(99, 0x108080));
    EXPECT_EQ(0x108080u, GetNewClearColor(80, 0x108080));
    const struct { Hw_Surf_Format in, out; } formats[] = {
        {28, 81}, {80, 81}, {81, 81}, {87, 81}, {112, 112}, {120, 99}, {69, 99}, {48, 99}};
    for (const auto& f : formats) EXPECT_EQ(f.out, GetTmpClearFormat(f.in)) << f.in;
}

VPM9_CLEAR_ARG_KRV ClearOf(RM_RESOURCE_KRV* r, TIV2_RECT rect, uint32_t color)
{
    VPM9_CLEAR_ARG_KRV c;
    std::memset(&c, 0, sizeof c);
    c.pResource = r;
    c.Rect = rect;
    c.Color.Word[0] = color;
    return c;
}

// The NV12 fill of TRB2 renders a YUY2 surface of at most 256 x 256 and
// scales it into the rectangle: two VPP jobs, black everywhere after.
TEST_F(VppBlt, Trb2Nv12FillGoesThroughASmallTemporarySurface)
{
    Up(qvemu::ChipGen::TRB2);
    const struct { uint32_t w, h, tw, th; } cases[] = {{1920, 1080, 256, 256}, {100, 50, 100, 50}};
    for (const auto& k : cases) {
        RM_RESOURCE_KRV* s = Surface(120, k.w, k.h);
        std::memset(Bytes(s), 0x55, (size_t)s->pSubResources[0].Pitch * k.h * 3 / 2);
        VPM9_CLEAR_ARG_KRV c = ClearOf(s, vppemu::Rect(0, 0, k.w + 7, k.h + 9), 0x108080);
        VppSubmissions();
        ASSERT_EQ(QV_OK, vpm9_Clear_krv(Server(), &c));
        const std::vector<qvemu::Submission> subs = VppSubmissions();
        ASSERT_EQ(2u, subs.size());
        ASSERT_EQ(1u, subs[0].vppJobs.size());
        ASSERT_EQ(1u, subs[1].vppJobs.size());
        EXPECT_EQ(k.tw, subs[0].vppJobs[0].width) << k.w;
        EXPECT_EQ(k.th, subs[0].vppJobs[0].height) << k.h;
        EXPECT_EQ(k.w, subs[1].vppJobs[0].width);  // clamped to the surface
        EXPECT_EQ(k.h, subs[1].vppJobs[0].height);
        ASSERT_TRUE(subs[1].vppJobs[0].performed) << qvemu::Decode(subs[1]);
        const uint8_t* b = Bytes(s);
        const uint32_t p = s->pSubResources[0].Pitch;
        for (uint32_t y = 0; y < k.h; y += 7)
            for (uint32_t x = 0; x < k.w; x += 11) {
                ASSERT_NEAR(16, b[y * p + x], 1) << x << "," << y;
                ASSERT_NEAR(128, b[(k.h + y / 2) * p + (x & ~1u)], 1) << x << "," << y;
                ASSERT_NEAR(128, b[(k.h + y / 2) * p + (x | 1u)], 1) << x << "," << y;
            }
    }
}

TEST_F(VppBlt, Trb1FillsA32BitSurfaceDirectly)
{
    Up(qvemu::ChipGen::TRB1);
    RM_RESOURCE_KRV* s = Surface(80, 64, 32);
    std::memset(Bytes(s), 0, (size_t)s->pSubResources[0].Pitch * 32);
    VPM9_CLEAR_ARG_KRV c = ClearOf(s, vppemu::Rect(8, 4, 40, 20), 0xFF204060);
    VppSubmissions();
    ASSERT_EQ(QV_OK, vpm9_Clear_krv(Server(), &c));
    const std::vector<qvemu::Submission> subs = VppSubmissions();
    ASSERT_EQ(1u, subs.size());
    ASSERT_EQ(1u, subs[0].vppJobs.size());
    EXPECT_EQ(qvemu::VppJobKind::Fill, subs[0].vppJobs[0].kind) << qvemu::Decode(subs[0]);
    const uint8_t* b = Bytes(s);
    const uint32_t p = s->pSubResources[0].Pitch;
    uint32_t v;
    std::memcpy(&v, b + 10 * p + 4 * 20, 4);
    EXPECT_EQ(0xFF204060u, v);
    std::memcpy(&v, b + 2 * p + 4 * 20, 4);
    EXPECT_EQ(0u, v);  // outside the rectangle
}

// The TRB1 fill of a UYVY surface (on the CPU) writes U, Y, V, Y into the
// pixel pairs of its rectangle only (the left edge widened to a whole pair).
TEST_F(VppBlt, Trb1UyvyFillWritesItsRectangleWithUAndV)
{
    Up(qvemu::ChipGen::TRB1);
    RM_RESOURCE_KRV* s = Surface(68, 64, 16);
    const uint32_t p = s->pSubResources[0].Pitch;
    std::memset(Bytes(s), 0, (size_t)p * 16);
    // Y 0xA0, U 0x30, V 0xC0.
    VPM9_CLEAR_ARG_KRV c = ClearOf(s, vppemu::Rect(5, 2, 21, 9), 0xA030C0u);
    ASSERT_EQ(QV_OK, vpm9_Clear_krv(Server(), &c));
    const uint8_t* b = Bytes(s);
    uint32_t bad = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t pair = 0; pair < 32; ++pair) {
            const bool in = y >= 2 && y < 9 && pair >= 2 && pair < 11;
            const uint8_t want[4] = {0x30, 0xA0, 0xC0, 0xA0};
            for (uint32_t k = 0; k < 4; ++k) bad += b[y * p + 4 * pair + k] != (in ? want[k] : 0);
        }
    EXPECT_EQ(0u, bad);
}

TEST_F(VppBlt, FillsRefuseUnsupportedFormats)
{
    Up(qvemu::ChipGen::TRB2);
    RM_RESOURCE_KRV* s = Surface(82, 16, 16);
    VPM9_CLEAR_ARG_KRV c = ClearOf(s, vppemu::Rect(0, 0, 16, 16), 0);
    VppSubmissions();
    EXPECT_EQ(QV_E_INVALIDARG, vpm9_Clear_krv(Server(), &c));
    EXPECT_TRUE(VppSubmissions().empty());
    Server()->pHWInfo->ChipId = 22;  // 24 is TRB2's only
    RM_RESOURCE_KRV* t = Surface(24, 16, 16);
    c = ClearOf(t, vppemu::Rect(0, 0, 16, 16), 0);
    EXPECT_EQ(QV_E_INVALIDARG, vpm9_Clear_krv(Server(), &c));
    EXPECT_TRUE(VppSubmissions().empty());
    Server()->pHWInfo->ChipId = 23;
}

class Present : public VppBlt {
protected:
    void TearDown() override
    {
        if (Server()) {
            EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations()) << "allocations left";
        }
        for (void* b : records_) {
            rmDestroyResource_krv(Server(), &static_cast<D3D9DRV_RESOURCE*>(b)->Resource);
            osFreeMem(b);
        }
        baseAllocations_ = qvemu::LiveAllocations();
        VppBlt::TearDown();
    }
    // A device resource record around a linear surface.
    D3D9DRV_RESOURCE* Record(Hw_Surf_Format format, uint32_t w, uint32_t h)
    {
        void* p = nullptr;
        vpptest::CreateSurface(Server(), format, w, h, false, false, offsetof(D3D9DRV_RESOURCE, Resource),
                               &p);
        records_.push_back(p);
        baseAllocations_ = qvemu::LiveAllocations();
        return static_cast<D3D9DRV_RESOURCE*>(p);
    }
    std::vector<void*> records_;
};

TEST_F(Present, Trb2PresentSurfaceIsMadeOncePerSize)
{
    Up(qvemu::ChipGen::TRB2);
    D3D9DRV_RESOURCE* rec = Record(120, 64, 32);
    D3DDRVARG_PRESENT p;
    std::memset(&p, 0, sizeof p);
    p.pResource = rec;
    VppSubmissions();
    ASSERT_EQ(QV_OK, vpm9_PresentBlt_krv(Server(), &p));
    RM_RESOURCE_KRV* made = Server()->pPresentSurface;
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(81u, made->Hw_Surf_Format);
    EXPECT_TRUE(rmFlagTest(made->Flags, RM_FLAG_TILED));
    ASSERT_NE(nullptr, p.pAllocation);
    EXPECT_EQ(reinterpret_cast<__SvcAllocation*>(made->pAllocations[0].hAllocation), p.pAllocation);
    ASSERT_EQ(QV_OK, vpm9_PresentBlt_krv(Server(), &p));
    EXPECT_EQ(made, Server()->pPresentSurface);
    EXPECT_EQ(2u, VppSubmissions().size());
    // The present surface belongs to the server from here.
    baseAllocations_ = qvemu::LiveAllocations();
}

// TRB1 renders into the linear staging surface and copies it into the tiled
// present surface with the 3D engine.
TEST_F(Present, Trb1GoesThroughTheStagingSurface)
{
    Up(qvemu::ChipGen::TRB1);
    D3D9DRV_RESOURCE* rec = Record(120, 64, 32);
    D3DDRVARG_PRESENT p;
    std::memset(&p, 0, sizeof p);
    p.pResource = rec;
    VppSubmissions();
    ASSERT_EQ(QV_OK, vpm9_PresentBlt_krv(Server(), &p));
    ASSERT_NE(nullptr, Server()->pPresentSurface);
    ASSERT_NE(nullptr, Server()->pPresentStagingSurface);
    EXPECT_FALSE(rmFlagTest(Server()->pPresentStagingSurface->Flags, RM_FLAG_TILED));
    EXPECT_NE(nullptr, p.pAllocation);
    baseAllocations_ = qvemu::LiveAllocations();
}

}  // namespace
