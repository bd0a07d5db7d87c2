// Copy-engine blits: the two decision functions rule by rule, the copies
// and shadows each blit writes, and the bytes the emulated copy engine
// leaves in memory.
#include <functional>

#include "Korvel/Server/hwm_fence.h"
#include "Korvel/Server/rm_blt_fixture.h"

namespace {

using blttest::BltTest;

// Runs surface and buffer blits against the emulated copy engine and checks three things: whether
// the engine is chosen, what operations it receives and which bytes end up in memory. The fixture
// gives every test a linear source and destination of 64 x 16 elements at 32 bits. A test fills
// memory with Pattern, builds a request with Blt, and then either runs the whole of rmBlt_krv or
// calls the prepare, copy and end steps itself. Recorded operations pile up until ClearRecords, so
// a test clears them just before the step whose operations it inspects.
class CeBlt : public BltTest {
protected:
    // The base set-up and Up come before the first Make, because the resources are built on the
    // server. Both surfaces share format and size, so an unmodified copy between them breaks none
    // of the rules tested below.
    void SetUp() override
    {
        BltTest::SetUp();
        Up();
        s_ = Make(blttest::Linear(HW_FMT_B8G8R8A8, 64, 16));
        d_ = Make(blttest::Linear(HW_FMT_B8G8R8A8, 64, 16));
    }
    // Flushes first, so that commands still waiting become a submission, then joins the
    // copy-engine operations of all recorded submissions in their order. It does not clear the
    // records: a second call without ClearRecords returns the earlier operations again.
    std::vector<qvemu::CopyEngineOp> Ops()
    {
        cmFlush(Service(), 0);
        std::vector<qvemu::CopyEngineOp> ops;
        for (const qvemu::Submission& s : qvemu::Submissions())
            ops.insert(ops.end(), s.copyEngineOps.begin(), s.copyEngineOps.end());
        return ops;
    }
    RM_RESOURCE_KRV* s_ = nullptr;
    RM_RESOURCE_KRV* d_ = nullptr;
};

TEST_F(CeBlt, SurfaceDecisionRules)
{
    // One rule per row: change edits a request that would otherwise be accepted, so a result of 0
    // can be put down to that one edit. It receives the request, the source, the destination and
    // the server.
    struct Row {
        const char* rule;
        uint32_t expected;
        std::function<void(RMARG_BLT_KRV&, RM_RESOURCE_KRV&, RM_RESOURCE_KRV&, TIV2Server_krv&)> change;
    };
    // The orientation rows overwrite Flags[0] as a whole. 2 << 3 gives 0x10, and (7 << 3) | 0x40
    // gives 0x78, so the orientation starts at bit 3 and the step bit lies directly above its
    // three bits.
    const Row rows[] = {
        {"plain copy", 1, [](auto&, auto&, auto&, auto&) {}},
        {"orientation 2", 0, [](auto& b, auto&, auto&, auto&) { b.Flags[0] = 2 << 3; }},
        {"orientation 7 plus step is 0", 1, [](auto& b, auto&, auto&, auto&) { b.Flags[0] = (7 << 3) | 0x40; }},
        {"alpha blend", 0, [](auto& b, auto&, auto&, auto&) { rmBltSetFlag(&b, RM_BLT_ALPHA_BLEND, true); }},
        {"packed slice", 0, [](auto&, auto& s, auto&, auto&) { s.pSubResources[0].pSlices[0].Status |= 4; }},
        {"ProcAmp", 0, [](auto& b, auto&, auto&, auto&) { rmBltSetFlag(&b, RM_BLT_PROCAMP, true); }},
        {"deinterlace", 0, [](auto& b, auto&, auto&, auto&) { rmBltSetFlag(&b, RM_BLT_DEINTERLACE, true); }},
        {"CPU blits forced", 0, [](auto&, auto&, auto&, auto& v) { v.RegOptions.VOGDW_UseCPUBlt = 1; }},
        {"3D blits forced", 0, [](auto&, auto&, auto&, auto& v) { v.RegOptions.VOGDW_Force3DBlt = 1; }},
        {"bits per element differ", 0, [](auto&, auto& s, auto&, auto&) { s.BitsPerElement = 16; }},
        {"MSAA modes differ", 0, [](auto&, auto&, auto& d, auto&) { d.MsaaMode = 1; }},
        {"linear 96-bit", 0, [](auto&, auto& s, auto&, auto&) { rmFlagSet(s.Flags, RM_FLAG_96BIT); }},
        {"destination pitch not 32-aligned", 0, [](auto&, auto&, auto& d, auto&) { d.pSubResources[0].Pitch += 4; }},
        {"3D-tiled volume", 0, [](auto&, auto&, auto& d, auto&) { rmFlagSet(d.Flags, RM_FLAG_3D_TILED); }},
        {"empty source box", 0, [](auto& b, auto&, auto&, auto&) { b.SrcBox.right = b.SrcBox.left; }},
        {"mirrored source box", 0, [](auto& b, auto&, auto&, auto&) { std::swap(b.SrcBox.top, b.SrcBox.bottom); }},
        {"stretch by one pixel", 0, [](auto& b, auto&, auto&, auto&) { b.DstBox.right += 1; }},
        {"colour key under 16 bits", 0, [](auto& b, auto& s, auto& d, auto&) {
             // Both sides drop to 8 bits together; changing one alone would be refused for
             // differing element sizes and would not test the colour key.
             rmBltSetFlag(&b, RM_BLT_SRC_COLORKEY, true);
             s.BitsPerElement = d.BitsPerElement = 8;
         }},
        {"both in system memory", 0, [](auto&, auto& s, auto& d, auto&) { s.Pool = d.Pool = RM_POOL_SYSTEM; }},
        {"system source into local video memory", 0, [](auto&, auto& s, auto& d, auto&) {
             s.Pool = RM_POOL_SYSTEM;
             d.pAllocations[0].SegmentSet = 2;
         }},
        {"local video source into system memory", 0, [](auto&, auto& s, auto& d, auto&) {
             d.Pool = RM_POOL_SYSTEM;
             s.pAllocations[0].SegmentSet = 6;
         }},
        {"... unless CE despite CPU memory", 1, [](auto& b, auto& s, auto& d, auto&) {
             d.Pool = RM_POOL_SYSTEM;
             s.pAllocations[0].SegmentSet = 6;
             // The two lines above repeat the previous row, which is refused, so the flag alone
             // turns the answer into 1.
             rmBltSetFlag(&b, RM_BLT_CE_SYSMEM, true);
         }},
        {"formats differ", 0, [](auto&, auto& s, auto&, auto&) { s.Hw_Surf_Format = HW_FMT_R8G8B8A8_UNORM; }},
        {"no-alpha twin", 1, [](auto&, auto&, auto& d, auto&) { d.Hw_Surf_Format = HW_FMT_B8G8R8X8; }},
        {"format mismatch allowed", 1, [](auto& b, auto& s, auto&, auto&) {
             // The same mismatch as in the "formats differ" row, this time with the flag that
             // permits it.
             s.Hw_Surf_Format = HW_FMT_R8G8B8A8_UNORM;
             rmBltSetFlag(&b, RM_BLT_FORMAT_MISMATCH, true);
         }},
        {"interchangeable 72/73", 1, [](auto&, auto& s, auto& d, auto&) {
             s.Hw_Surf_Format = 72;
             d.Hw_Surf_Format = 73;
         }},
        {"linear depth with stencil", 0, [](auto&, auto& s, auto&, auto&) {
             rmFlagSetField(s.Flags, RM_FLAG_DEPTH_CODE_SHIFT, 4, HW_DEPTH_D24S8);
         }},
    };
    for (const Row& row : rows) {
        // The rows edit copies on the stack, so s_ and d_ stay as they were made. Copying a
        // resource copies just its pointers, which is why the sub-resource, slice and allocation
        // records are copied too and linked in below. The destination's slice record is not
        // copied: a row that wrote to it would change d_ for the rows after it.
        RM_RESOURCE_KRV s = *s_, d = *d_;
        RM_SUBRESOURCEINFO_KRV ss = s_->pSubResources[0], ds = d_->pSubResources[0];
        RM_SLICEINFO_KRV sl = *ss.pSlices;
        MM_ALLOCATION_KRV sa = *s_->pAllocations, da = *d_->pAllocations;
        ss.pSlices = &sl;
        s.pSubResources = &ss;
        d.pSubResources = &ds;
        s.pAllocations = &sa;
        d.pAllocations = &da;
        // The server is shared by all rows and some of them force an option, so the options are
        // saved here and put back after the check. The check is an EXPECT, which does not leave
        // the loop, so the restore runs on a failure as well.
        const TIV2_REGISTRYOPTIONS_KRV options = Server()->RegOptions;
        // Both boxes measure 32 x 8 (40 - 8 and 12 - 4 on the destination side), so the base
        // request does not stretch. The stretch row makes the destination 33 wide.
        RMARG_BLT_KRV b = Blt(&s, &d, {0, 0, 32, 8, 0, 1}, {8, 4, 40, 12, 0, 1});
        row.change(b, s, d, *Server());
        EXPECT_EQ(row.expected, rmiCanUseCeBlt_krv(Server(), &b)) << row.rule;
        Server()->RegOptions = options;
    }
}

TEST_F(CeBlt, BufferDecisionRules)
{
    // Offsets and sizes of a buffer blit count bits: the base request below uses 8, 16 and 64, all
    // whole bytes, and adding 4 to one offset breaks their common alignment.
    const blttest::Desc bd = blttest::Buffer(256);
    RM_RESOURCE_KRV* bs = Make(bd);
    RM_RESOURCE_KRV* bdst = Make(bd);
    struct Row {
        const char* rule;
        uint32_t expected;
        std::function<void(RMARG_BUFFERBLT_KRV&, RM_RESOURCE_KRV&, RM_RESOURCE_KRV&, TIV2Server_krv&)> change;
    };
    const Row rows[] = {
        {"plain copy", 1, [](auto&, auto&, auto&, auto&) {}},
        {"formats differ", 0, [](auto&, auto& s, auto&, auto&) { s.Hw_Surf_Format = HW_FMT_B8G8R8A8; }},
        {"bit offsets differ by 4", 0, [](auto& b, auto&, auto&, auto&) { b.DstOffset += 4; }},
        {"... with flag bit 105", 1, [](auto& b, auto& s, auto&, auto&) {
             b.DstOffset += 4;
             rmFlagSet(s.Flags, RM_FLAG_NO_CPU_ACCESS);
         }},
        {"copy flags set", 1, [](auto& b, auto& s, auto&, auto&) {
             // The formats differ as in the second row, which is refused; with copy flags set the
             // same pair is accepted.
             b.CopyFlags = 1;
             s.Hw_Surf_Format = HW_FMT_B8G8R8A8;
         }},
        {"CE requested", 1, [](auto& b, auto& s, auto& d, auto&) {
             // An explicit request wins over the rule that two system-memory sides are refused,
             // which a later row checks without it.
             b.CeRequest = 1;
             s.Pool = d.Pool = RM_POOL_SYSTEM;
         }},
        {"CPU blits forced", 0, [](auto&, auto&, auto&, auto& v) { v.RegOptions.VOGDW_UseCPUBlt = 1; }},
        {"huge copy", 0, [](auto& b, auto&, auto&, auto&) { b.Size = 0x38000000u; }},
        {"one tiled structured side", 0, [](auto&, auto& s, auto&, auto&) {
             rmFlagSet(s.Flags, RM_FLAG_TILED);
             rmFlagSet(s.Flags, RM_FLAG_STRUCTURED);
         }},
        {"both in system memory", 0, [](auto&, auto& s, auto& d, auto&) { s.Pool = d.Pool = RM_POOL_SYSTEM; }},
        {"host source beyond the inline limit", 0, [](auto& b, auto& s, auto&, auto& v) {
             // The copy is 8 * 200 = 1,600 bits, or 200 bytes, against a RoomFigure of 100. The
             // figure belongs to the server, so the loop restores it.
             s.Pool = RM_POOL_SYSTEM;
             v.RoomFigure = 100;
             b.Size = 8 * 200;
         }},
        {"local source into system memory", 0, [](auto&, auto& s, auto& d, auto&) {
             d.Pool = RM_POOL_SYSTEM;
             s.pAllocations[0].SegmentSet = 2;
         }},
        {"client 0x40002 into system memory", 0, [](auto&, auto&, auto& d, auto& v) {
             d.Pool = RM_POOL_SYSTEM;
             v.ClientVersion = 0x40002;
         }},
    };
    for (const Row& row : rows) {
        // Here just the resource and its allocation are copied. The sub-resource pointers still
        // lead to the real buffers, so a row must not write through them.
        RM_RESOURCE_KRV s = *bs, d = *bdst;
        MM_ALLOCATION_KRV sa = *bs->pAllocations, da = *bdst->pAllocations;
        s.pAllocations = &sa;
        d.pAllocations = &da;
        // Both sides start in the same segment set wherever Make placed them. The row with a local
        // source then overrides the source's value.
        sa.SegmentSet = da.SegmentSet = 4;
        // Rows may change the options, the room figure or the client version on the shared server;
        // all three are saved and restored so that the order of the rows does not matter.
        const TIV2_REGISTRYOPTIONS_KRV options = Server()->RegOptions;
        const uint64_t room = Server()->RoomFigure;
        const uint32_t version = Server()->ClientVersion;
        RMARG_BUFFERBLT_KRV b{&s, &d, 0, 0, 8, 16, 64, 0, 0};
        row.change(b, s, d, *Server());
        EXPECT_EQ(row.expected, rmiCanUseCeBufBlt_krv(Server(), &b)) << row.rule;
        Server()->RegOptions = options;
        Server()->RoomFigure = room;
        Server()->ClientVersion = version;
    }
}

TEST_F(CeBlt, BytesArriveForLinearAndTiledPairs)
{
    RM_RESOURCE_KRV* t = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 16));
    Pattern(s_, 1);
    // A different seed from the source's, so a blit that wrote nothing would fail the comparison.
    Pattern(d_, 0x70);
    qvemu::ClearRecords();
    for (RM_RESOURCE_KRV* dst : {d_, t}) {
        // Both boxes are 32 x 8 but start at different odd columns, 3 and 7, so element (3 + x, 2
        // + y) has to arrive at (7 + x, 5 + y).
        const TIV2_BOX sb{3, 2, 35, 10, 0, 1}, db{7, 5, 39, 13, 0, 1};
        RMARG_BLT_KRV b = Blt(s_, dst, sb, db);
        ASSERT_EQ(1u, rmiCanUseCeBlt_krv(Server(), &b));
        // The full path is run, and success may be zero or positive. That operations were recorded
        // at all shows the blit went through the copy engine.
        ASSERT_LE(0, rmBlt_krv(Server(), &b));
        const std::vector<qvemu::CopyEngineOp> ops = Ops();
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(qvemu::CopyEngineReason::None, ops.back().reason)
            << qvemu::CopyEngineReasonName(ops.back().reason);
        // Without this the second destination would also be judged by the first one's operations,
        // since Ops returns everything recorded.
        qvemu::ClearRecords();
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 32; ++x)
                ASSERT_EQ(At(s_, 3 + x, 2 + y), At(dst, 7 + x, 5 + y)) << x << "," << y;
        EXPECT_NE(At(s_, 2, 2), At(dst, 6, 5));  // the column before the box stays
    }
}

// A 2D sub-resource holds one slice: a box whose front and back say two
// slices copies mip 0 alone (mip 1 keeps its bytes), and one whose front and
// back are both 0 still copies its rectangle.
TEST_F(CeBlt, TwoDimensionalCopiesTakeOneSliceWhateverFrontAndBack)
{
    blttest::Desc dd = blttest::Linear(HW_FMT_B8G8R8A8, 64, 16);
    dd.MipLevels = 2;
    dd.SubResources = 2;
    RM_RESOURCE_KRV* d = Make(dd);
    Pattern(s_, 1);
    Pattern(d, 0x70, 0);
    Pattern(d, 0x33, 1);
    // One element of mip 1, read before any copy, is the witness that the blit did not run on into
    // the next sub-resource.
    const std::vector<uint8_t> mip1 = At(d, 5, 3, 1);
    struct Case {
        int32_t front, back;
    } cases[] = {{0, 2}, {0, 0}};
    for (const Case& k : cases) {
        // Refilled for each case; otherwise the second one would pass on the bytes left by the
        // first.
        Pattern(d, 0x70, 0);
        const TIV2_BOX sb{0, 0, 64, 16, k.front, k.back};
        RMARG_BLT_KRV b = Blt(s_, d, sb, sb);
        ASSERT_EQ(1u, rmiCanUseCeBlt_krv(Server(), &b));
        ASSERT_LE(0, rmBlt_krv(Server(), &b)) << k.back;
        cmFlush(Service(), 0);
        // The steps take in both edges: rows 0, 5, 10 and 15, and columns 0, 9 and so on up to 63.
        for (uint32_t y = 0; y < 16; y += 5)
            for (uint32_t x = 0; x < 64; x += 9) ASSERT_EQ(At(s_, x, y), At(d, x, y)) << k.back;
        EXPECT_EQ(mip1, At(d, 5, 3, 1)) << k.back;
    }
}

TEST_F(CeBlt, Nv12SliceTakesTwoCopies)
{
    Server()->pPatch->appId = 11;  // NV12 not for video use
    RM_RESOURCE_KRV* s = Make(blttest::Linear(HW_FMT_NV12, 64, 32));
    RM_RESOURCE_KRV* d = Make(blttest::Linear(HW_FMT_NV12, 64, 32));
    Pattern(s, 2);
    qvemu::ClearRecords();
    RMARG_BLT_KRV b = Blt(s, d, {0, 0, 64, 32, 0, 1}, {0, 0, 64, 32, 0, 1});
    ASSERT_EQ(QV_OK, rmiCeBlt_krv(Server(), &b));
    const std::vector<qvemu::CopyEngineOp> ops = Ops();
    ASSERT_EQ(2u, ops.size());
    const RM_SUBRESOURCEINFO_KRV& ds = d->pSubResources[0];
    EXPECT_EQ(64u, ops[0].width);
    EXPECT_EQ(32u, ops[0].height);
    EXPECT_EQ(32u, ops[1].width);  // pairs of chroma bytes at 16 bits
    EXPECT_EQ(16u, ops[1].height);
    // The chroma copy starts PaddedHeight rows below the luma copy. A luma element is one byte, so
    // the pitch in elements serves as a byte count here.
    EXPECT_EQ(ops[0].destinationOffset + ds.PitchInElements * ds.PaddedHeight,
              ops[1].destinationOffset);
    for (const qvemu::CopyEngineOp& op : ops) EXPECT_EQ(qvemu::CopyEngineReason::None, op.reason);
    const uint8_t* ps = Raw(s);
    const uint8_t* pd = Raw(d);
    for (uint32_t y = 0; y < 48; ++y)  // 32 luma rows, 16 chroma rows
        EXPECT_EQ(0, std::memcmp(ps + y * ds.Pitch, pd + y * ds.Pitch, 64)) << y;
    Unmap();
}

TEST_F(CeBlt, OverlappingSlicesOfOneVolumeWalkBackwards)
{
    blttest::Desc v = blttest::Linear(HW_FMT_B8G8R8A8, 16, 8);
    v.Dimension = RM_DIMENSION_VOLUME;
    v.Depth = 6;
    RM_RESOURCE_KRV* r = Make(v);
    Pattern(r, 3);
    // Source and destination are one resource, so the expected bytes must be saved before the blit
    // overwrites slices 2 and 3.
    std::vector<uint8_t> before(Raw(r), Raw(r) + r->pSubResources[0].SliceSize * 6);
    Unmap();
    qvemu::ClearRecords();
    // Slices 0 to 3 move to 2 to 5, so slices 2 and 3 are both read and written. The order has to
    // be 3 to 5, 2 to 4, 1 to 3, 0 to 2; going forwards, slice 0 would overwrite slice 2 before it
    // was read.
    RMARG_BLT_KRV b = Blt(r, r, {0, 0, 16, 8, 0, 4}, {0, 0, 16, 8, 2, 6});
    ASSERT_EQ(QV_OK, rmiCeBlt_krv(Server(), &b));
    const std::vector<qvemu::CopyEngineOp> ops = Ops();
    ASSERT_EQ(4u, ops.size());
    for (size_t i = 1; i < ops.size(); ++i) EXPECT_LT(ops[i].destinationOffset, ops[i - 1].destinationOffset);
    const uint32_t slice = r->pSubResources[0].SliceSize, pitch = r->pSubResources[0].Pitch;
    const uint8_t* p = Raw(r);
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t y = 0; y < 8; ++y)
            EXPECT_EQ(0, std::memcmp(p + (k + 2) * slice + y * pitch, &before[k * slice + y * pitch], 64))
                << k << "," << y;
    Unmap();
}

// Before its copy the copy engine waits for the last write of each side in
// video memory (here a 3D write to the source and one to the destination,
// fence types 7 and 6), the surface copy and the buffer copy alike; a side in
// system memory is not waited for.
TEST_F(CeBlt, VideoMemorySidesAreWaitedForBeforeTheCopy)
{
    HWM_SYNC_STATE_KRV& sync = Server()->Sync;
    // Stands in for a GPU write: it takes the next value of the fence type's counter and records
    // it as the resource's last fence.
    auto written = [&](RM_RESOURCE_KRV* r, uint32_t type) {
        ++sync.FenceCounter[type];
        r->pSync->LastFenceType = type;
        r->pSync->LastFenceValue = sync.FenceCounter[type];
    };
    // Submits and searches the decoded text of that submission. The first half of the pair is the
    // wait for the source's type 7, the second the wait for the destination's type 6.
    auto waits = [&]() {
        Submit();
        const std::string text = qvemu::Decode(last_);
        return std::make_pair(text.find("wait type 7") != std::string::npos,
                              text.find("wait type 6") != std::string::npos);
    };
    // Sends off what creating the resources queued, so that the submission inspected later holds
    // the blit's own commands.
    Submit();
    written(s_, 7);
    written(d_, 6);
    RMARG_BLT_KRV b = Blt(s_, d_, {0, 0, 16, 4, 0, 1}, {0, 0, 16, 4, 0, 1});
    RMARG_BLT_KRV prepared{};
    ASSERT_EQ(QV_OK, rmiPrepareCeBlt_krv(Server(), &prepared, &b));
    ASSERT_EQ(QV_OK, rmiCeBlt_krv(Server(), &prepared));
    EXPECT_EQ(std::make_pair(true, true), waits()) << qvemu::Decode(last_);

    RM_RESOURCE_KRV* h32 = Host(HW_FMT_B8G8R8A8, 16, 4, 4);
    written(d_, 6);
    b = Blt(h32, d_, {0, 0, 16, 4, 0, 1}, {0, 0, 16, 4, 0, 1});
    prepared = {};
    ASSERT_EQ(QV_OK, rmiPrepareCeBlt_krv(Server(), &prepared, &b));
    // The request must still name the host surface itself; with a shadow in its place the source
    // would be in video memory and the expected waits would differ.
    ASSERT_EQ(h32, prepared.pSrcResource);
    ASSERT_EQ(QV_OK, rmiCeBlt_krv(Server(), &prepared));
    EXPECT_EQ(std::make_pair(false, true), waits()) << qvemu::Decode(last_);
    Unmap();

    const blttest::Desc bd = blttest::Buffer(256);
    RM_RESOURCE_KRV* bs = Make(bd);
    RM_RESOURCE_KRV* bdst = Make(bd);
    Submit();
    written(bs, 7);
    written(bdst, 6);
    RMARG_BUFFERBLT_KRV bb{bs, bdst, 0, 0, 0, 0, 64 * 8, 0, 0};
    RMARG_BUFFERBLT_KRV bp{};
    ASSERT_EQ(QV_OK, rmiPrepareCeBufBlt_krv(Server(), &bp, &bb));
    ASSERT_EQ(QV_OK, rmiCeBufBlt_krv(Server(), &bp));
    EXPECT_EQ(std::make_pair(true, true), waits()) << qvemu::Decode(last_);
}

TEST_F(CeBlt, HostSourcesInlineOrThroughAShadow)
{
    // 32 bits per element: the source bytes travel inline.
    RM_RESOURCE_KRV* h32 = Host(HW_FMT_B8G8R8A8, 16, 4, 4);
    RMARG_BLT_KRV b = Blt(h32, d_, {0, 0, 16, 4, 0, 1}, {0, 0, 16, 4, 0, 1});
    RMARG_BLT_KRV prepared{};
    ASSERT_EQ(QV_OK, rmiPrepareCeBlt_krv(Server(), &prepared, &b));
    EXPECT_EQ(h32, prepared.pSrcResource);
    // Cleared after the prepare step, so the single operation counted below belongs to the copy.
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, rmiCeBlt_krv(Server(), &prepared));
    ASSERT_EQ(QV_OK, rmiEndupCeBlt_krv(Server(), &prepared, &b, 1));
    std::vector<qvemu::CopyEngineOp> ops = Ops();
    ASSERT_EQ(1u, ops.size());
    EXPECT_EQ(qvemu::CopyEngineKind::HostCopy, ops[0].kind);
    EXPECT_EQ(qvemu::CopyEngineReason::None, ops[0].reason);
    // 64 bytes are the first row: 16 elements of 4 bytes.
    EXPECT_EQ(0, std::memcmp(Raw(d_), hostMemory_.back().data(), 64));
    Unmap();

    // 8 bits per element: a shadow in video memory, removed at the end.
    RM_RESOURCE_KRV* h8 = Host(HW_FMT_R8_UINT, 32, 4, 1);
    RM_RESOURCE_KRV* d8 = Make(blttest::Linear(HW_FMT_R8_UINT, 32, 4));
    b = Blt(h8, d8, {0, 0, 32, 4, 0, 1}, {0, 0, 32, 4, 0, 1});
    prepared = {};
    ASSERT_EQ(QV_OK, rmiPrepareCeBlt_krv(Server(), &prepared, &b));
    ASSERT_NE(h8, prepared.pSrcResource);
    // The shadow hangs on the host resource while the blit runs, and the prepared request points
    // at it. The end step takes it off again, which is checked after the copy.
    EXPECT_EQ(h8->pShadow, prepared.pSrcResource);
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, rmiCeBlt_krv(Server(), &prepared));
    ASSERT_EQ(QV_OK, rmiEndupCeBlt_krv(Server(), &prepared, &b, 1));
    EXPECT_EQ(nullptr, h8->pShadow);
    ops = Ops();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(qvemu::CopyEngineKind::VideoCopy, ops.back().kind);
    EXPECT_EQ(0, std::memcmp(Raw(d8), hostMemory_.back().data(), 32));
    Unmap();
}

TEST_F(CeBlt, SystemMemoryDestinationGoesThroughAShadowAndBack)
{
    RM_RESOURCE_KRV* h = Host(HW_FMT_B8G8R8A8, 16, 4, 4);
    Pattern(s_, 9);
    RMARG_BLT_KRV b = Blt(s_, h, {0, 0, 16, 4, 0, 1}, {0, 0, 16, 4, 0, 1});
    // Lets the system-memory destination through the decision function. rmBlt_krv then carries out
    // the whole sequence, so no shadow may be left on the destination afterwards.
    rmBltSetFlag(&b, RM_BLT_CE_SYSMEM, true);
    ASSERT_EQ(1u, rmiCanUseCeBlt_krv(Server(), &b));
    ASSERT_LE(0, rmBlt_krv(Server(), &b));
    EXPECT_EQ(nullptr, h->pShadow);
    const uint8_t* src = Raw(s_);
    // The two sides have different strides: the video surface uses its own pitch, the host memory
    // packs 16 elements of 4 bytes into 64.
    for (uint32_t y = 0; y < 4; ++y)
        EXPECT_EQ(0, std::memcmp(src + y * s_->pSubResources[0].Pitch, hostMemory_.back().data() + y * 64, 64)) << y;
    Unmap();
}

}  // namespace
