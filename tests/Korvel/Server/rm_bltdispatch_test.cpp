// Blit dispatch: engine choice, box alignment and advance from one
// sub-resource to the next, the set-up flushes, companions and dirty
// status, and the refusal of malformed requests before anything is written.
#include "Korvel/Server/rm_3dblt.h"
#include "Korvel/Server/rm_blt_fixture.h"

namespace {

using blttest::BltTest;

// Each test builds real resources, sends a request through rmBlt_krv and judges it by the return
// code, the submissions the emulated driver recorded, the bytes read back and the sub-resource
// status bits. The records accumulate, so a test that inspects them first flushes queued work,
// then clears them, blits, and flushes or submits again before looking. Engine choice is steered
// through the server's RegOptions, which the tests put back to 0 when done. Bits 13 and 14 of a
// sub-resource's Status serve as the mark of a write: 2 after a copy, 0 while untouched.
class Dispatch : public BltTest {
protected:
    void SetUp() override
    {
        BltTest::SetUp();
        Up();
    }
    // Flushes first so that blits still queued are counted, then sums the copy-engine operations
    // over every submission since the last ClearRecords.
    size_t CeOps()
    {
        cmFlush(Service(), 0);
        size_t n = 0;
        for (const qvemu::Submission& s : qvemu::Submissions()) n += s.copyEngineOps.size();
        return n;
    }
};

TEST_F(Dispatch, EngineChoice)
{
    RM_RESOURCE_KRV* s = Make(blttest::Linear(HW_FMT_B8G8R8A8, 64, 16));
    RM_RESOURCE_KRV* d = Make(blttest::Linear(HW_FMT_B8G8R8A8, 64, 16));
    RM_RESOURCE_KRV* host = Host(HW_FMT_B8G8R8A8, 64, 16, 4);
    // The source box stays 32 x 8 in every row, so only the 33 wide destination is a stretch. The
    // "force 3D" row also sets useCpu, which shows that the request's flag wins over the CPU
    // option.
    struct Row {
        const char* name;
        RM_RESOURCE_KRV* src;
        TIV2_BOX db;
        uint8_t flags2;
        uint32_t useCpu, force3d;
        const char* engine;  // "CE", "CPU" or "3D"
    } rows[] = {
        {"same size, video memory", s, {0, 0, 32, 8, 0, 1}, 0, 0, 0, "CE"},
        {"CPU blits forced", s, {0, 0, 32, 8, 0, 1}, 0, 1, 0, "CPU"},
        {"system memory into local video memory", host, {0, 0, 32, 8, 0, 1}, 0, 0, 0, "CPU"},
        {"stretch", s, {0, 0, 33, 8, 0, 1}, 0, 0, 0, "3D"},
        {"force 3D", s, {0, 0, 32, 8, 0, 1}, 0x20, 1, 0, "3D"},
        {"3D blits forced", s, {0, 0, 32, 8, 0, 1}, 0, 0, 1, "3D"},
    };
    for (const Row& row : rows) {
        Server()->RegOptions.VOGDW_UseCPUBlt = row.useCpu;
        Server()->RegOptions.VOGDW_Force3DBlt = row.force3d;
        // Overwrites what the previous row copied, so old bytes cannot make this row pass. It has
        // to come before ClearRecords because Pattern flushes while mapping, which would otherwise
        // add submissions to the row's record.
        Pattern(d, 0x55);
        qvemu::ClearRecords();
        RMARG_BLT_KRV b = Blt(row.src, d, {0, 0, 32, 8, 0, 1}, row.db);
        b.Flags[2] = row.flags2;
        const QVRESULT res = rmBlt_krv(Server(), &b);
        const size_t ops = CeOps();
        const std::string engine = std::string(row.engine);
        if (engine == "3D") {
            // No 3D-blit template in this server: the 3D path refuses.
            EXPECT_EQ(QV_E_INVALIDARG, res) << row.name;
            // The refusal must be final: the request does not fall back to the copy engine.
            EXPECT_EQ(0u, ops) << row.name;
        } else {
            // Success is any non-negative code, hence the comparison with 0 instead of QV_OK.
            EXPECT_LE(0, res) << row.name;
            // Compares two truth values, so a CPU row also fails if the copy engine did any work.
            EXPECT_EQ(engine == "CE", ops > 0) << row.name;
            cmFlush(Service(), 0);
            if (row.src != host) {
                // (31, 7) is the last pixel of the 32 x 8 box, so a copy that stops short shows
                // here.
                EXPECT_EQ(At(row.src, 31, 7), At(d, 31, 7)) << row.name;
            } else {
                // Bytes 4 to 7 are the second pixel of the first row. Host fills byte i with i *
                // 13 + 5, giving 57, 70, 83, 96, while the pattern with seed 0x55 left 113, 120,
                // 127, 134 in the destination.
                EXPECT_EQ(0, std::memcmp(Raw(d) + 4, hostMemory_.back().data() + 4, 4)) << row.name;
                Unmap();
            }
        }
    }
    // The last row leaves the 3D option set, so both are reset here.
    Server()->RegOptions.VOGDW_UseCPUBlt = 0;
    Server()->RegOptions.VOGDW_Force3DBlt = 0;
}

TEST_F(Dispatch, BoxesAdvanceFromOneSubResourceToTheNext)
{
    blttest::Desc m = blttest::Linear(HW_FMT_B8G8R8A8, 16, 16);
    m.MipLevels = 4;
    RM_RESOURCE_KRV* r = Make(m);
    TIV2_BOX box{0, 0, 16, 16, 0, 1};
    const int32_t sizes[] = {8, 4, 2};
    for (uint32_t mip = 1; mip < 4; ++mip) {
        // The box is both input and output: each call halves what the call before left, 16 to 8 to
        // 4 to 2. The mips must therefore be visited in order.
        rmiGetBltBoxFromPreSubresource_krv(r, mip, &box);
        EXPECT_EQ((TIV2_BOX{0, 0, sizes[mip - 1], sizes[mip - 1], 0, 1}).right, box.right) << mip;
        EXPECT_EQ(sizes[mip - 1], box.bottom) << mip;
        EXPECT_EQ(0, box.left);
        EXPECT_EQ(0, box.top);
    }
    // An odd edge rounds down: left 1 becomes 0, while right 4 becomes 2.
    TIV2_BOX small{1, 1, 4, 4, 0, 1};
    rmiGetBltBoxFromPreSubresource_krv(r, 1, &small);
    EXPECT_EQ(0, small.left);
    EXPECT_EQ(0, small.top);
    EXPECT_EQ(2, small.right);
    EXPECT_EQ(2, small.bottom);

    // A new array slice takes the whole sub-resource.
    blttest::Desc a = blttest::Linear(HW_FMT_B8G8R8A8, 16, 16);
    a.ArraySize = 2;
    RM_RESOURCE_KRV* arr = Make(a);
    // With one mip per slice, sub-resource 1 is the top mip of the second slice. The box 3 to 5 is
    // not halved but replaced by 0 to 16.
    TIV2_BOX part{3, 3, 5, 5, 0, 1};
    rmiGetBltBoxFromPreSubresource_krv(arr, 1, &part);
    EXPECT_EQ(0, part.left);
    EXPECT_EQ(16, part.right);
    EXPECT_EQ(16, part.bottom);

    // Four mips copied by one request land mip by mip.
    RM_RESOURCE_KRV* d = Make(m);
    // Seeds 0, 10, 20 and 30 give the mips different contents, so a copy from the wrong mip can be
    // told apart.
    for (uint32_t i = 0; i < 4; ++i) Pattern(r, (uint8_t)(10 * i), i);
    RMARG_BLT_KRV b = Blt(r, d, {0, 0, 16, 16, 0, 1}, {0, 0, 16, 16, 0, 1});
    // The request carries boxes for the first mip only; those of the other three are derived
    // during the blit.
    b.SubResourceCount = 4;
    ASSERT_LE(0, rmBlt_krv(Server(), &b));
    for (uint32_t i = 0; i < 4; ++i) {
        // Mip sizes are 16, 8, 4 and 2, so n - 1 addresses the last pixel of each.
        const uint32_t n = 16u >> i;
        EXPECT_EQ(At(r, n - 1, n - 1, i), At(d, n - 1, n - 1, i)) << i;
        EXPECT_EQ(2u, (d->pSubResources[i].Status >> 13) & 3u) << i;  // written
    }
}

TEST_F(Dispatch, CountZeroStillFlushesAndInvalidates)
{
    RM_RESOURCE_KRV* s = Make(blttest::Linear(HW_FMT_B8G8R8A8, 16, 4));
    RM_RESOURCE_KRV* d = Make(blttest::Linear(HW_FMT_B8G8R8A8, 16, 4));
    // Sends off whatever creating the resources queued, so that the words examined below come from
    // the blit alone.
    cmFlush(Service(), 0);
    qvemu::ClearRecords();
    RMARG_BLT_KRV b = Blt(s, d, {0, 0, 16, 4, 0, 1}, {0, 0, 16, 4, 0, 1});
    b.SubResourceCount = 0;
    EXPECT_EQ(QV_OK, rmBlt_krv(Server(), &b));
    const hwmopstest::Words w = Submit();
    // The destination texture is invalidated before it is written.
    bool rangeInvalidate = false;
    for (uint32_t x : w) rangeInvalidate |= x == 0xDAA00000u;
    EXPECT_TRUE(rangeInvalidate);
}

TEST_F(Dispatch, BadRequestsAreRefusedBeforeAnythingIsWritten)
{
    RM_RESOURCE_KRV* s = Make(blttest::Linear(HW_FMT_B8G8R8A8, 16, 8));
    RM_RESOURCE_KRV* d = Make(blttest::Linear(HW_FMT_B8G8R8A8, 16, 8));
    blttest::Desc v = blttest::Linear(HW_FMT_B8G8R8A8, 8, 8);
    v.Dimension = RM_DIMENSION_VOLUME;
    v.Depth = 4;
    RM_RESOURCE_KRV* vol = Make(v);
    RM_RESOURCE_KRV* vol2 = Make(v);
    RM_RESOURCE_KRV* bc = Make(blttest::Linear(70, 16, 16));
    RM_RESOURCE_KRV* bc2 = Make(blttest::Linear(70, 16, 16));
    blttest::Desc m = blttest::Linear(HW_FMT_B8G8R8A8, 16, 16);
    m.MipLevels = 2;
    RM_RESOURCE_KRV* mips = Make(m);
    RM_RESOURCE_KRV* mips2 = Make(m);
    // Apart from the fault under test, the boxes mostly agree in size: -1 to 4 is 5 wide, as is 0
    // to 5, and 13 to 17 is 4 wide but ends past the width of 16. A mismatch in size is then not
    // what causes the refusal.
    struct Row {
        const char* name;
        RM_RESOURCE_KRV *src, *dst;
        uint32_t count;
        TIV2_BOX sb, db;
    } rows[] = {
        {"count past the source", s, d, 2, {0, 0, 4, 4, 0, 1}, {0, 0, 4, 4, 0, 1}},
        {"negative left", s, d, 1, {-1, 0, 4, 4, 0, 1}, {0, 0, 5, 4, 0, 1}},
        {"left beyond right", s, d, 1, {5, 0, 4, 4, 0, 1}, {0, 0, 4, 4, 0, 1}},
        {"right beyond the width", s, d, 1, {0, 0, 4, 4, 0, 1}, {13, 0, 17, 4, 0, 1}},
        {"mirrored top beyond the height", s, d, 1, {0, 9, 4, 5, 0, 1}, {0, 0, 4, 4, 0, 1}},
        {"volume front beyond back", vol, vol2, 1, {0, 0, 4, 4, 2, 1}, {0, 0, 4, 4, 0, 1}},
        {"volume back beyond the depth", vol, vol2, 1, {0, 0, 4, 4, 0, 5}, {0, 0, 4, 4, 0, 5}},
        {"block-compressed past the blocks", bc, bc2, 1, {0, 0, 20, 4, 0, 1}, {0, 0, 20, 4, 0, 1}},
        // The second pair's box is the whole next mip: (0,0)-(8,8) fits; the
        // destination's advanced box runs past it after a shift of 12.
        {"advanced box of a later pair", mips, mips2, 2, {0, 0, 4, 4, 0, 1}, {12, 12, 16, 17, 0, 1}},
    };
    for (const Row& row : rows) {
        cmFlush(Service(), 0);
        qvemu::ClearRecords();
        RMARG_BLT_KRV b = Blt(row.src, row.dst, row.sb, row.db);
        b.SubResourceCount = row.count;
        EXPECT_EQ(QV_E_INVALIDARG, rmBlt_krv(Server(), &b)) << row.name;
        // Several rows share d, so one wrongly accepted request would also show in the rows after
        // it.
        EXPECT_EQ(0u, (row.dst->pSubResources[0].Status >> 13) & 3u) << row.name;
        // Pushes out anything the refused request might have queued; without this the empty record
        // would prove little.
        cmFlush(Service(), 0);
        EXPECT_TRUE(qvemu::Submissions().empty()) << row.name;
    }
    // Mirrored boxes are valid; front and back of 2D resources are not read.
    Server()->RegOptions.VOGDW_UseCPUBlt = 1;
    // The source runs from edge 8 up to edge 4, so destination row y takes source row 7 - y: row 0
    // comes from row 7. Front 7 and back 3 would be refused on a volume.
    RMARG_BLT_KRV ok = Blt(s, d, {0, 8, 4, 4, 7, 3}, {0, 0, 4, 4, 0, 1});
    EXPECT_LE(0, rmBlt_krv(Server(), &ok));
    EXPECT_EQ(At(s, 3, 7), At(d, 3, 0));
    Server()->RegOptions.VOGDW_UseCPUBlt = 0;
    // An empty box copies nothing.
    RM_RESOURCE_KRV* e = Make(blttest::Linear(HW_FMT_B8G8R8A8, 16, 8));
    // Left equals right, so the width is 0. The destination is a new resource because d has
    // already been copied to and could not show an untouched status.
    RMARG_BLT_KRV empty = Blt(s, e, {2, 2, 2, 4, 0, 1}, {2, 2, 2, 4, 0, 1});
    EXPECT_EQ(QV_OK, rmBlt_krv(Server(), &empty));
    EXPECT_EQ(0u, (e->pSubResources[0].Status >> 13) & 3u);
}

// A direct copy of part of a fast-cleared slice into a render target with
// a flag buffer: the destination slice is not marked fast-cleared with the
// source's value (that would stand for the whole slice), and the copied
// pixels arrive.
TEST_F(Dispatch, DirectPartialCopyDoesNotCarryTheFastClearState)
{
    RM_RESOURCE_KRV* s = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 256, 128));
    RM_RESOURCE_KRV* d = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 256, 128));
    ASSERT_NE(nullptr, s->pFlagBuffer);
    ASSERT_NE(nullptr, d->pFlagBuffer);
    Pattern(s, 3);
    Pattern(d, 0x60);
    RM_SLICEINFO_KRV& ss = s->pSubResources[0].pSlices[0];
    RM_SLICEINFO_KRV& ds = d->pSubResources[0].pSlices[0];
    // Marks the source slice fast-cleared by hand, with 0xAB as a value that is easy to recognise
    // if it is carried over.
    ss.Status |= 1u;
    std::memset(ss.FastClearValue, 0xAB, sizeof ss.FastClearValue);
    ds.Status &= (uint8_t)~1u;
    std::memset(ds.FastClearValue, 0, sizeof ds.FastClearValue);
    // 64 x 64 out of 256 x 128 is one eighth of the slice, so a clear state for the whole slice
    // would misdescribe the rest.
    RMARG_BLT_KRV b = Blt(s, d, {0, 0, 64, 64, 0, 1}, {0, 0, 64, 64, 0, 1});
    b.Flags[1] |= (uint8_t)(RM_BLT_DIRECT & 0xFFu);
    ASSERT_LE(0, rmBlt_krv(Server(), &b));
    cmFlush(Service(), 0);
    EXPECT_EQ(0u, ds.Status & 1u);
    EXPECT_NE(0xAB, ds.FastClearValue[0]);
}

TEST_F(Dispatch, StretchedNv12OnTheCpuPathIsRefused)
{
    Server()->pPatch->appId = 11;  // NV12 not for video use
    RM_RESOURCE_KRV* s = Make(blttest::Linear(HW_FMT_NV12, 32, 16));
    RM_RESOURCE_KRV* d = Make(blttest::Linear(HW_FMT_NV12, 32, 16));
    RMARG_BLT_KRV b = Blt(s, d, {0, 0, 16, 8, 0, 1}, {0, 0, 32, 16, 0, 1});
    // Doubling 16 x 8 to 32 x 16 still selects the CPU path; the refusal comes from rmBlt_krv, not
    // from the choice.
    EXPECT_EQ(1u, rmiChooseCpuOr3dBlt_krv(Server(), &b));
    EXPECT_EQ(QV_E_NOTSUPPORTED, rmBlt_krv(Server(), &b));
    EXPECT_EQ(0u, (d->pSubResources[0].Status >> 13) & 3u);
    // Unstretched, the CPU copies it.
    b.DstBox = b.SrcBox;
    EXPECT_LE(0, rmBlt_krv(Server(), &b));
    EXPECT_EQ(At(s, 15, 7), At(d, 15, 7));
}

TEST_F(Dispatch, DepthCopiesKeepTheFirstCompanionInStep)
{
    blttest::Desc z = blttest::Tiled(HW_FMT_D24_UNORM_S8, 64, 64);
    z.Flags = blttest::Flags({RM_FLAG_DEPTH});
    RM_RESOURCE_KRV* s = Make(z);
    RM_RESOURCE_KRV* d = Make(z);
    ASSERT_NE(nullptr, s->pDepthCompanions);
    RM_RESOURCE_KRV* sz = s->pDepthCompanions->pFirst;
    RM_RESOURCE_KRV* dz = d->pDepthCompanions->pFirst;
    ASSERT_NE(nullptr, sz);
    ASSERT_NE(nullptr, dz);
    // A partial copy leaves the destination's first companion stale.
    RMARG_BLT_KRV part = Blt(s, d, {0, 0, 32, 32, 0, 1}, {0, 0, 32, 32, 0, 1});
    ASSERT_LE(0, rmBlt_krv(Server(), &part));
    // Bit 0x1000 marks the companion as stale. Only a quarter of the surface was copied, so the
    // companion cannot simply take over the source's content.
    EXPECT_NE(0u, dz->pSubResources[0].Status & 0x1000u);
    // A whole copy makes it current and copies 8 x 8 companion elements.
    Pattern(sz, 0x21);
    // One companion element covers 8 x 8 pixels, so 64 x 64 pixels give 8 x 8 elements and (7, 7)
    // below is the last one.
    RMARG_BLT_KRV whole = Blt(s, d, {0, 0, 64, 64, 0, 1}, {0, 0, 64, 64, 0, 1});
    ASSERT_LE(0, rmBlt_krv(Server(), &whole));
    EXPECT_EQ(0u, dz->pSubResources[0].Status & 0x1000u);
    cmFlush(Service(), 0);
    EXPECT_EQ(At(sz, 7, 7), At(dz, 7, 7));
    EXPECT_EQ(At(sz, 0, 3), At(dz, 0, 3));
}

TEST_F(Dispatch, MultisampledDestinationWritesItsNonMultisampledCopy)
{
    // The refresh is drawn by the 3D engine, which refuses blits until its template exists, as
    // EngineChoice shows.
    ASSERT_EQ(QV_OK, rmInit3DBlt_krv(Server()));
    blttest::Desc m = blttest::Tiled(HW_FMT_B8G8R8A8, 16, 16);
    m.SampleCount = 4;
    m.Flags = blttest::Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_MULTISAMPLED});
    RM_RESOURCE_KRV* ms = Make(m);
    ASSERT_NE(nullptr, ms->pNonMsaa);
    ASSERT_NE(nullptr, ms->pNonMsaa->pCopy);
    RM_RESOURCE_KRV* copy = ms->pNonMsaa->pCopy;
    RM_RESOURCE_KRV* s = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 16, 16));
    Pattern(s, 4);
    cmFlush(Service(), 0);
    qvemu::ClearRecords();
    RMARG_BLT_KRV b = Blt(s, ms, {0, 0, 16, 16, 0, 1}, {0, 0, 16, 16, 0, 1});
    ASSERT_LE(0, rmBlt_krv(Server(), &b));
    const hwmopstest::Words w = Submit();
    // The copy into the non-multisampled surface, then the 3D refresh of
    // the multisampled one.
    size_t draws = 0;
    // A draw is recognised by two neighbouring words. Testing i + 1 against the size keeps the
    // second read in range and also holds for an empty stream, where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < w.size(); ++i) draws += w[i] == 0x50300000u && w[i + 1] == 3;
    // Exactly one draw means that only the refresh used the 3D engine; a copy drawn there as well
    // would make it two.
    EXPECT_EQ(1u, draws);
    EXPECT_EQ(At(s, 9, 9), At(copy, 9, 9));
    EXPECT_EQ(2u, (copy->pSubResources[0].Status >> 13) & 3u);
    // With direct set the multisampled surface itself is written, no refresh.
    qvemu::ClearRecords();
    rmBltSetFlag(&b, RM_BLT_DIRECT, true);
    rmBlt_krv(Server(), &b);
    const hwmopstest::Words w2 = Submit();
    draws = 0;
    for (size_t i = 0; i + 1 < w2.size(); ++i) draws += w2[i] == 0x50300000u && w2[i + 1] == 3;
    EXPECT_EQ(1u, draws);  // the copy itself: MSAA modes differ, so the 3D engine
}

}  // namespace
