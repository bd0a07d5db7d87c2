// The compute context: which servers get it, the image it starts from and
// the save-and-restore streams of a switch.
#include <gtest/gtest.h>

#include "Korvel/Server/hwm_compute.h"
#include "Korvel/Server/hwm_ops_fixture.h"

namespace {

using hwmopstest::Words;

class ComputeContext : public hwmopstest::CreatedServer {
protected:
    // The application id is written after Up but before stmInitCsContextState_krv, because the
    // initial image depends on it: id 70 changes the route field that is checked below. Passing 0
    // keeps the id that Up left.
    void UpOgl(uint32_t appId = 0)
    {
        Up(qvemu::ChipGen::TRB2, TIV2_CLIENT_TYPE_OGL, 0x40002);
        if (appId != 0) Server()->pPatch->appId = appId;
        ASSERT_EQ(QV_OK, stmInitCsContextState_krv(Server()));
        ASSERT_NE(0u, Server()->CsContext.hAllocation);
    }
    // The drain's length depends on the chip revision, so the switch tests index their words
    // relative to this count.
    uint32_t Drain() { return hwmPipeDrainDwordCount_krv(Server()->pHWInfo->RevisionBit); }
    // Maps the context allocation and steps to its second half, the compute image.
    // STM_CS_CONTEXT_HALF is in bytes, hence the division by 4, and the tests divide their byte
    // offsets the same way. The caller must Unmap afterwards.
    const uint32_t* Image()
    {
        return static_cast<const uint32_t*>(Map(&Server()->CsContext)) + STM_CS_CONTEXT_HALF / 4;
    }
};

TEST_F(ComputeContext, TheVideoRoadNeverGetsContexts)
{
    Up();
    // A stale non-zero value shows that initialisation resets the current context even when it
    // allocates nothing.
    Server()->CsCurrentContext = 7;
    EXPECT_EQ(QV_OK, stmInitCsContextState_krv(Server()));
    EXPECT_EQ(0u, Server()->CsCurrentContext);
    EXPECT_EQ(0u, Server()->CsContext.hAllocation);
    EXPECT_EQ(QV_OK, stmCsSwitchToContext_krv(Server(), nullptr, 1));
    EXPECT_EQ(0u, Server()->CsCurrentContext);
    EXPECT_TRUE(Submit().empty());  // at most the open buffer's header went out
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(ComputeContext, InitialisationSavesIntoTheComputeHalf)
{
    UpOgl();
    const uint32_t g = Server()->CsContext.GpuAddress;
    Words w = Submit();
    // A fresh context is saved at once to g plus one half, so the first switch to compute has an
    // image to restore.
    EXPECT_EQ((Words{0x31000014u, 1u, 1u, 0xE14011E0u, g + STM_CS_CONTEXT_HALF}), w)
        << qvemu::Decode(last_);
    std::vector<qvemu::PatchListEntry> p = Patches(STM_CS_CONTEXT_USAGE);
    ASSERT_EQ(1u, p.size());
    EXPECT_EQ(SlotBase[STM_CS_CONTEXT_USAGE], p[0].slotId);
    EXPECT_EQ(STM_CS_CONTEXT_HALF, p[0].allocationOffset);
    EXPECT_EQ(Handle(&Server()->CsContext), PatchHandle(p[0]));

    const uint32_t ila = Server()->RegOptions.VOGDW_ILACounterMode;
    const uint32_t* img = Image();
    ASSERT_NE(nullptr, img);
    // Bits 4 to 6 of the option land in bits 1 to 3 of the image: an option of 0x30 gives 3,
    // stored as 6.
    EXPECT_EQ(((ila >> 4) & 7u) << 1, img[0]);
    EXPECT_EQ(6u, img[380 / 4]);  // one enabled slice
    for (uint32_t off = 448; off <= 476; off += 4) EXPECT_EQ(0x1Cu, img[off / 4]) << off;
    EXPECT_EQ((Words{3u, 0u, 0u, 0xFFFFFFFCu}), Words(img + 660 / 4, img + 676 / 4));
    EXPECT_EQ(0x04200001u, img[800 / 4]);
    EXPECT_EQ(0x03030303u, img[804 / 4]);
    EXPECT_EQ((Words{0xFF0000u, 3u, 12u, 0xFFFCu}), Words(img + 808 / 4, img + 824 / 4));
    // Here the option's low three bits move to bits 5 to 7, beside a fixed pattern.
    EXPECT_EQ(0x04000201u | ((ila & 7u) << 5), img[1760 / 4]);
    EXPECT_EQ(0x00000B00u, img[1768 / 4]);
    EXPECT_EQ(0u, img[1904 / 4]);
    // Only the masked bits are pinned; the rest of these words may hold anything.
    EXPECT_EQ(0u, img[1916 / 4] & 0x3FFu);
    EXPECT_EQ(0x78000000u, img[1920 / 4] & 0x78000000u);
    EXPECT_EQ(0u, img[1924 / 4] & 0x3FFu);
    Unmap(&Server()->CsContext);
}

TEST_F(ComputeContext, ApplicationSeventyUsesRouteOne)
{
    UpOgl(70);
    const uint32_t* img = Image();
    ASSERT_NE(nullptr, img);
    EXPECT_EQ(1u, (img[1760 / 4] >> 24) & 7u);
    Unmap(&Server()->CsContext);
}

TEST_F(ComputeContext, SwitchesSaveTheRunningContextAndRestoreTheOther)
{
    UpOgl();
    Submit();
    const uint32_t g = Server()->CsContext.GpuAddress;
    ASSERT_EQ(QV_OK, stmCsSwitchToContext_krv(Server(), nullptr, 1));
    EXPECT_EQ(1u, Server()->CsCurrentContext);
    Words w = Submit();
    // A switch is the drain followed by two pairs of command and address: save the running
    // context, then restore the target.
    ASSERT_EQ(Drain() + 4u, w.size()) << qvemu::DecodeWords(w);
    EXPECT_EQ(0x64040C00u, w[0]);  // the pipe drain first
    EXPECT_EQ((Words{0xE14011E0u, g, 0xE14011E1u, g + STM_CS_CONTEXT_HALF}),
              Words(w.end() - 4, w.end()));
    std::vector<qvemu::PatchListEntry> p = Patches(STM_CS_CONTEXT_USAGE);
    ASSERT_EQ(2u, p.size());
    EXPECT_EQ(0u, p[0].allocationOffset);
    EXPECT_EQ(STM_CS_CONTEXT_HALF, p[1].allocationOffset);
    // Flag bit 0 marks the allocation as written, which the save requires.
    EXPECT_EQ(1u, last_.allocations[p[0].allocationIndex].flags & 1u);

    // Already there: nothing written, still recorded as requested.
    Server()->CsRequestedContext = 0;
    ASSERT_EQ(QV_OK, stmCsSwitchToContext_krv(Server(), nullptr, 1));
    EXPECT_EQ(1u, Server()->CsRequestedContext);

    // Any target but 1 is the 3D context.
    ASSERT_EQ(QV_OK, stmCsSwitchToContext_krv(Server(), nullptr, 2));
    EXPECT_EQ(2u, Server()->CsCurrentContext);
    w = Submit();
    ASSERT_EQ(Drain() + 4u, w.size());
    EXPECT_EQ((Words{0xE14011E0u, g + STM_CS_CONTEXT_HALF, 0xE14011E1u, g}),
              Words(w.end() - 4, w.end()));
    // Contexts 2 and 0 share the lower half, so moving between them must leave the flush with
    // nothing to submit.
    const size_t before = qvemu::Submissions().size();
    ASSERT_EQ(QV_OK, stmCsSwitchToContext_krv(Server(), nullptr, 0));  // 2 and 0 are both 3D
    ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_EQ(before, qvemu::Submissions().size());
}

TEST_F(ComputeContext, ASwitchAtACursor)
{
    UpOgl();
    Submit();
    ASSERT_EQ(QV_OK,
              AtCursor([&](uint32_t** p) { return stmCsSwitchToContext_krv(Server(), p, 1); }));
    Words w = Submit();
    ASSERT_EQ(Drain() + 4u, w.size());
    // Skips the drain and the two save words to reach the restore pair, which has to match the
    // path without a cursor.
    EXPECT_EQ(0xE14011E1u, w[Drain() + 2]);
    EXPECT_EQ(Server()->CsContext.GpuAddress + STM_CS_CONTEXT_HALF, w[Drain() + 3]);
}

}  // namespace
