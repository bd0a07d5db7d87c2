// The blit the video mixer asks for, end to end on the emulated GPU, on both
// generations: an NV12 surface into a linear A8R8G8B8 surface (colour space
// by the device's size rule, bicubic requested), its register image built by
// the stage chain of the generation's set-up, submitted as the command block
// of the VPP engine (selection 8) through the command manager with the
// patches of the VPP memory manager, and read back: a solid colour and 75%
// bars, 720x480 and 1280x720 sources, 1:1 and scaled to 1920x1080, every
// checked pixel within 2 of the BT.601 / BT.709 equations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/rm_create.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_memman.h"
#include "Korvel/Server/vpm/vpp/vpp_test_surface.h"
#include "emulation/vpp/vpp_chain.h"
#include "os_mem.h"

namespace {

using vppemu::Rgb;
using vppemu::Yuv;

// 75% of 255 is 191. The order is white, yellow, cyan, green, magenta, red, blue and black, so
// neighbouring bars differ in chroma as well as in luma.
const Rgb kBars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                      {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
const Rgb kSolid = {40, 180, 90};

struct Case {
    qvemu::ChipGen gen;
    uint32_t w, h, dw, dh;
    bool bars;
};

// Builds a server of the generation named by the parameter and keeps the surfaces a test creates
// until the end of that test. Surface() and Bytes() prepare and read the pictures, and Blit()
// carries one through the command manager.
class MixerBlit : public hwmopstest::CreatedServer, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        hwmopstest::CreatedServer::SetUp();
        Up(GetParam().gen);
    }
    void TearDown() override
    {
        // The surfaces belong to the server, so they are destroyed before the base class takes the
        // server down. The resource structure is a separate block of memory and is freed after its
        // allocations are gone.
        for (RM_RESOURCE_KRV* r : resources_) {
            rmDestroyResource_krv(Server(), r);
            osFreeMem(r);
        }
        resources_.clear();
        hwmopstest::CreatedServer::TearDown();
    }

    // The fixture keeps the returned surface in resources_ and releases it in TearDown; tests must
    // not destroy it themselves.
    RM_RESOURCE_KRV* Surface(Hw_Surf_Format format, uint32_t width, uint32_t height)
    {
        void* block = nullptr;
        RM_RESOURCE_KRV* r =
            vpptest::CreateSurface(Server(), format, width, height, false, false, 0, &block);
        resources_.push_back(r);
        return r;
    }
    // Points straight into the emulated memory behind the first subresource, so the test can fill
    // the source and read the result without a lock or a copy.
    uint8_t* Bytes(RM_RESOURCE_KRV* r)
    {
        return static_cast<uint8_t*>(qvemu::AllocationMemory(Handle(rmSubResAllocation(r, 0))));
    }

    // The register image of the generation's chain and its command block
    // with the patches of its bases, through the command manager.
    void Blit(RM_RESOURCE_KRV* src, RM_RESOURCE_KRV* dst)
    {
        TIV2_RECT sr = vppemu::Rect(0, 0, src->Width, src->Height);
        TIV2_RECT dr = vppemu::Rect(0, 0, dst->Width, dst->Height);
        MM_ALLOCATION_KRV* sa = rmSubResAllocation(src, 0);
        MM_ALLOCATION_KRV* da = rmSubResAllocation(dst, 0);
        VPM9_MemMan_vsq mm{};
        ASSERT_EQ(0u, mm.Create(Server(), 6, src->Width, src->Height));
        // Declared outside the branches because the blit structures end with them; the finished
        // block and the patches in mm are what the common submission below needs.
        std::vector<uint32_t> block;
        if (GetParam().gen == qvemu::ChipGen::TRB2) {
            vpptest::Trb2Blit b;
            b.info.pSrcResource = src, b.info.pSclDstResource = dst;
            b.info.SrcRect = sr, b.info.DstRect = dr;
            b.info.SrcColorSpace = vppemu::SizeRule(*src), b.info.DstColorSpace = vppemu::SizeRule(*dst);
            b.in.bsclMode = 1;
            ASSERT_TRUE(vppemu::ChainTrb2(b.info, &b.regs));
            block = vppemu::BlockTrb2(b.regs);
            mm.AddCmdPatch(1, sa, 93, 0, 0);
            mm.AddCmdPatch(5, da, 94, 1, 0);
        } else {
            vpptest::Trb1Blit b;
            b.info.pSrcResource = src, b.info.pSclDstResource = dst;
            b.info.SrcRect = sr, b.info.DstRect = dr;
            // The TRB1 branch passes just the low four bits of the colour space, where the TRB2
            // branch passes the whole value.
            b.info.SrcColorSpace = vppemu::SizeRule(*src) & 15, b.info.DstColorSpace = vppemu::SizeRule(*dst) & 15;
            b.in.bsclMode = 1;
            ASSERT_TRUE(vppemu::ChainTrb1(b.info, &b.regs));
            block = vppemu::BlockTrb1(b.regs);
            mm.AddCmdPatch(1, sa, 93, 0, 0);
            mm.AddCmdPatch(5, da, 94, 1, b.in.SclDstOffset);
        }
        // The selection belongs to the service, not to this blit. It is saved here and put back
        // after the flush, so that later work goes where it would have gone before.
        uint32_t saved = cmGetGPUSelection(Service());
        ASSERT_EQ(QV_OK, cmSetGPUSelection(Service(), 8));
        uint32_t* p = nullptr;
        CMARG_GETSPACE gs{};
        // The reservation is larger than the block; the number of words really written is given at
        // cmReleaseSpace. FillCmdPatch needs the write pointer, so it has to run between these two
        // calls.
        gs.NumWords = block.size() + 1084;
        gs.NumAllocations = 8;
        gs.NumPatches = 8;
        gs.ppWritePointer = &p;
        ASSERT_EQ(QV_OK, cmGetSpace(Service(), &gs));
        ASSERT_NE(nullptr, p);
        mm.FillCmdPatch(p, 0);
        // Copied after the patches are filled in, so the first block.size() words handed to the
        // release are exactly those built from the register image.
        std::memcpy(p, block.data(), block.size() * 4);
        CMARG_RELEASESPACE rs{};
        rs.NumWords = block.size();
        ASSERT_EQ(QV_OK, cmReleaseSpace(Service(), &rs));
        ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
        cmSetGPUSelection(Service(), saved);
        mm.Destroy();
        // The newest submission is the one just flushed. The checks on it separate a job that was
        // not recognised or not performed from one that gave wrong pixels, and the two handles
        // show that each patch reached its own surface.
        std::vector<qvemu::Submission> subs = qvemu::Submissions();
        ASSERT_FALSE(subs.empty());
        const qvemu::Submission& s = subs.back();
        ASSERT_EQ(3u, s.engine);
        ASSERT_EQ(1u, s.vppJobs.size()) << qvemu::Decode(s);
        ASSERT_TRUE(s.vppJobs[0].performed) << qvemu::Decode(s);
        EXPECT_EQ(qvemu::VppJobKind::Progressive, s.vppJobs[0].kind);
        EXPECT_EQ(Handle(sa), s.vppJobs[0].source.allocation);
        EXPECT_EQ(Handle(da), s.vppJobs[0].destination.allocation);
    }

    std::vector<RM_RESOURCE_KRV*> resources_;
};

TEST_P(MixerBlit, Nv12IntoArgbWithinTwoOfTheEquations)
{
    const Case& c = GetParam();
    // The source size decides: 1280x720 is the smallest picture that takes BT.709, and 720x480
    // takes BT.601. The same choice has to serve for making the source and for computing the
    // expected colour.
    bool bt709 = c.w > 1279 && c.h > 719;
    // Bar index from the source column: for a width of 1280, column 639 gives 3 and column 640
    // gives 4. The column must be below the width, or the index would leave the table.
    auto colour = [&](uint32_t x) { return c.bars ? kBars[x * 8 / c.w] : kSolid; };
    RM_RESOURCE_KRV* src = Surface(120, c.w, c.h);
    RM_RESOURCE_KRV* dst = Surface(80, c.dw, c.dh);
    uint32_t sp = src->pSubResources[0].Pitch, dp = dst->pSubResources[0].Pitch;
    uint8_t* s = Bytes(src);
    for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x) {
            Yuv v = vppemu::ToYuv(colour(x), bt709);
            s[y * sp + x] = v.y;
            // NV12 holds one U and V pair for each 2x2 block, in a plane that starts after c.h
            // luma rows and uses the same pitch. Bars are 90 or 160 pixels wide, both even, so no
            // block straddles two colours.
            if ((x & 1) == 0 && (y & 1) == 0) {
                s[(c.h + y / 2) * sp + x] = v.u;
                s[(c.h + y / 2) * sp + x + 1] = v.v;
            }
        }
    Blit(src, dst);
    const uint8_t* d = Bytes(dst);
    uint32_t barWidth = c.w / 8, checked = 0;
    for (uint32_t y = 0; y < c.dh; y += 5)
        for (uint32_t x = 0; x < c.dw; x += 3) {
            // The centre of the output pixel mapped back into the source: at 720 to 1920, x = 3
            // gives 3.5 * 0.375 = 1.3125. Unscaled it falls into column x itself.
            double sx = (x + 0.5) * c.w / c.dw;
            double into = std::fmod(sx, barWidth);
            // Within 8 source pixels of a bar's edge, scaling filters and shared chroma mix two
            // colours, so the equations for a single colour do not hold there.
            if (c.bars && (into < 8 || into > barWidth - 8)) continue;
            uint32_t v;
            std::memcpy(&v, d + y * dp + 4 * x, 4);
            Rgb got{static_cast<int>(v >> 16 & 255), static_cast<int>(v >> 8 & 255), static_cast<int>(v & 255)};
            // The expected colour takes the way through YUV as well, so that the rounding of the
            // source picture is not counted as an error of the blit.
            Rgb want = vppemu::ToRgb(vppemu::ToYuv(colour(static_cast<uint32_t>(sx)), bt709), bt709);
            ASSERT_TRUE(vppemu::Near(got, want)) << "pixel " << x << "," << y;
            ++checked;
        }
    // The steps visit 1 pixel in 15, and at least 74 of every 90 source columns stay clear of the
    // edges. Asking for 1 in 30 fails a run that skipped nearly everything.
    EXPECT_GT(checked, c.dw * c.dh / 30);
}

// Two generations, two source sizes, scaled or not, bars or solid: 16 cases. Unscaled ones reuse
// the source size as the destination size.
std::vector<Case> Cases()
{
    std::vector<Case> out;
    for (qvemu::ChipGen gen : {qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1})
        for (auto size : {std::pair<uint32_t, uint32_t>{720, 480}, {1280, 720}})
            for (bool scaled : {false, true})
                for (bool bars : {false, true})
                    out.push_back({gen, size.first, size.second, scaled ? 1920u : size.first,
                                   scaled ? 1080u : size.second, bars});
    return out;
}

// Yields names such as TRB2_720x480_to_1920x1080_bars. The test framework requires each name to be
// unique and to consist of letters, digits and underscores, so a new member of Case that varies
// has to show up here.
std::string Name(const ::testing::TestParamInfo<Case>& p)
{
    const Case& c = p.param;
    return std::string(c.gen == qvemu::ChipGen::TRB1 ? "TRB1_" : "TRB2_") + std::to_string(c.w) + "x" +
           std::to_string(c.h) + "_to_" + std::to_string(c.dw) + "x" + std::to_string(c.dh) +
           (c.bars ? "_bars" : "_solid");
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, MixerBlit, ::testing::ValuesIn(Cases()), Name);

}  // namespace
