// Resolves, dirty status, sharing, flush/invalidate, render-target
// programming, and the golden streams of one blit per engine and of one
// colour and one depth-stencil resolve.
#include "Korvel/Server/rm_3dblt.h"
#include "Korvel/Server/rm_blt_fixture.h"
#include "Korvel/Server/rm_layout_fixture.h"
#include "Korvel/Server/rm_view.h"

namespace {

using blttest::BltTest;
using Words = std::vector<uint32_t>;

// Compares raw dwords without parsing packets, so an operand that happens to equal x counts as a
// hit just as a packet header does.
bool Has(const Words& w, uint32_t x)
{
    for (uint32_t v : w)
        if (v == x) return true;
    return false;
}
// Like Has, but adds one per equal word; the tests use it where a packet must appear an exact
// number of times, once per slice or once per batch.
size_t Count(const Words& w, uint32_t x)
{
    size_t n = 0;
    for (uint32_t v : w) n += v == x;
    return n;
}

// The base set-up has to finish before Up() runs. Tests call FastCleared for a prepared target, or
// build their own records, and then look at the words the resolve wrote.
class Resolve : public BltTest {
protected:
    void SetUp() override
    {
        BltTest::SetUp();
        Up();
    }
    // A tiled colour render target with its first slice fast-cleared.
    RM_RESOURCE_KRV* FastCleared(uint32_t depth = 1)
    {
        blttest::Desc d = blttest::Tiled(HW_FMT_B8G8R8A8, 64, 32);
        // A depth above 1 turns the target into a volume, whose slices all hang off subresource 0.
        // FastCleared(100) therefore gives pSlices[0] to pSlices[99] and not 100 subresources.
        if (depth > 1) {
            d.Dimension = RM_DIMENSION_VOLUME;
            d.Depth = depth;
        }
        RM_RESOURCE_KRV* r = Make(d);
        rmUpdateSubresourceDirtyStatus_krv(Server(), r, 0, 1, 2);
        // Every slice is marked, not just the first. No clear runs on the GPU; the status bit and
        // the clear value are set by hand, which is all the resolve has to go by.
        for (uint32_t z = 0; z < depth; ++z) {
            RM_SLICEINFO_KRV& s = r->pSubResources[0].pSlices[z];
            s.Status |= 1u;
            // The bytes run from 0x10 to 0x1F in each slice, so the first four read as the
            // little-endian word 0x13121110, which the colour test looks for in the stream.
            for (uint32_t k = 0; k < 16; ++k) s.FastClearValue[k] = (uint8_t)(0x10 + k);
        }
        // Sends whatever creating the resource and marking it dirty have queued and then drops the
        // records, so that later counts see only the resolve's own words.
        cmFlush(Service(), 0);
        qvemu::ClearRecords();
        return r;
    }
};

TEST_F(Resolve, ColourSubResourceWithoutFlagBitsNeedsNothing)
{
    RM_RESOURCE_KRV* r = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 32));
    rmUpdateSubresourceDirtyStatus_krv(Server(), r, 0, 1, 2);
    r->pSubResources[0].pSlices[0].Status &= (uint8_t)~3u;  // neither fast-cleared nor compressed
    cmFlush(Service(), 0);
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, rmResolveSubresource_krv(Server(), r, 0, 0, nullptr));
    // Without this flush, words still waiting in the command buffer would go unseen and the check
    // for no submissions would pass for the wrong reason.
    cmFlush(Service(), 0);
    EXPECT_TRUE(qvemu::Submissions().empty());
}

TEST_F(Resolve, FastClearedColourIsDrawnOnceWithItsColour)
{
    RM_RESOURCE_KRV* r = FastCleared();
    ASSERT_EQ(QV_OK, rmResolveSubresource_krv(Server(), r, 0, 0, nullptr));
    // The fast-clear bit goes as soon as the commands are written, before they are submitted. The
    // second call below relies on it to find nothing to do.
    EXPECT_EQ(0u, r->pSubResources[0].pSlices[0].Status & 1u);
    const Words w = Submit();
    EXPECT_EQ(1u, Count(w, 0xDC305800u));
    EXPECT_TRUE(Has(w, 0x30032468u));
    EXPECT_TRUE(Has(w, 0x13121110u));  // the first clear-colour word
    Golden("colour_resolve", w);
    // Resolved, a second call writes nothing.
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, rmResolveSubresource_krv(Server(), r, 0, 0, nullptr));
    cmFlush(Service(), 0);
    EXPECT_TRUE(qvemu::Submissions().empty());
}

TEST_F(Resolve, ColourSlicesGoInBatchesUnderTheCommandSpaceLimit)
{
    RM_RESOURCE_KRV* r = FastCleared(100);
    Server()->CmdSpaceLimit = 1000;  // (1000 - 338) / 24 = 27 slices a batch
    ASSERT_EQ(QV_OK, rmResolveSubresource_krv(Server(), r, 0, 0, nullptr));
    const Words w = Submit();
    // The draw count is independent of the batching: one draw for each of the 100 slices, while
    // the set-up word below appears once per batch.
    EXPECT_EQ(100u, Count(w, 0xDC305800u));
    EXPECT_EQ(4u, Count(w, 0x3000182Cu));  // one set-up per batch: 27, 27, 27, 19
    // Below the fixed part the batch is one slice.
    RM_RESOURCE_KRV* s = FastCleared(3);
    // 300 is less than the fixed 338 words, so the formula above would go below zero. Three
    // set-ups for three slices show that the batch falls back to a single slice and does not wrap
    // or become empty.
    Server()->CmdSpaceLimit = 300;
    ASSERT_EQ(QV_OK, rmResolveSubresource_krv(Server(), s, 0, 0, nullptr));
    EXPECT_EQ(3u, Count(Submit(), 0x3000182Cu));
}

// What a colour resolve reserves holds what it writes at its worst: every
// slice of a multisampled array view resolved into the non-multisampled
// copy, each with its clear colour and a target word of its own.
TEST_F(Resolve, ColourResolveReservationHoldsItsWorstSlices)
{
    const uint32_t n = 64;
    blttest::Desc m = blttest::Tiled(HW_FMT_B8G8R8A8, 16, 16);
    m.SampleCount = 4;
    m.ArraySize = n;
    m.Flags = blttest::Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_MULTISAMPLED});
    RM_RESOURCE_KRV* r = Make(m);
    // The copy has the same size, format and array length as the source but leaves SampleCount at
    // the description's default, so each source slice has a matching slice to resolve into.
    blttest::Desc c = blttest::Tiled(HW_FMT_B8G8R8A8, 16, 16);
    c.ArraySize = n;
    RM_RESOURCE_KRV* copy = Make(c);
    // With one mip level, a subresource index is also an array slice index; the loop below depends
    // on that when it walks pSubResources[i].
    ASSERT_EQ(n, r->SubResourceCount);
    rmUpdateSubresourceDirtyStatus_krv(Server(), r, 0, n, 2);
    for (uint32_t i = 0; i < n; ++i) {
        // Clears the bits that mark a resolve as current, so that every slice needs its
        // down-sample draw. A slice left marked would write less than the worst case.
        r->pSubResources[i].Status &= (uint16_t)~0x30u;
        RM_SLICEINFO_KRV& s = r->pSubResources[i].pSlices[0];
        // The low four bits are rebuilt: even slices get 1 (fast-cleared), odd slices get 3
        // (fast-cleared and compressed). Neighbours always differ, so a target word cannot be
        // carried over from the slice before.
        s.Status = (uint8_t)((s.Status & ~0xFu) | 1u | ((i & 1u) << 1));  // the target word alternates
        // Slice i starts its clear value with byte i, so no two of the 64 slices share a colour
        // and none can skip its clear-colour packet.
        for (uint32_t k = 0; k < 16; ++k) s.FastClearValue[k] = (uint8_t)(i + k);
    }
    RM_RENDERTARGET_VIEW_KRV view{};
    view.Head.ViewType = RM_VIEW_KIND_RENDER_TARGET;
    view.Head.pResource = r;
    view.Head.Dimension = r->Dimension;
    view.Head.SliceCount = n;
    view.Head.MipCount = 1;
    view.Head.Format = r->Hw_Surf_Format;
    RM_CREATEVIEW_ARG_KRV arg{&view};
    ASSERT_EQ(QV_OK, rmCreateRenderTargetView_krv(Server(), &arg));
    RM_DOWNSAMPLE_VIEW_KRV down{};
    // Copied after rmCreateRenderTargetView_krv has run on the view, so the two heads agree in
    // everything but the resource.
    down.Head = view.Head;
    down.Head.pResource = copy;
    ASSERT_EQ(QV_OK, rmSetDownSampleView_krv(Server(), &down));
    RM_RTVIEW_RESOLVE_KRV rr{RM_RESOLVE_MSAA | RM_RESOLVE_MODE0, &view, &down};
    // Drains what the view calls may have queued; the space taken below should hold the resolve
    // and nothing else.
    Submit();
    qvemu::ClearRecords();

    // The bound under test: a fixed part plus a fixed cost per slice. If
    // rmiSendRtViewResolveCmd_krv comes to write more per slice, these constants have to grow with
    // it.
    const uint32_t reserved = RM_RT_RESOLVE_SLICE_DWORDS * n + RM_RT_RESOLVE_BASE_DWORDS;
    uint32_t* p = nullptr;
    CMARG_GETSPACE gs = {};
    gs.NumWords = reserved;
    gs.NumAllocations = 4 * n + 64;
    gs.NumPatches = 4 * n + 64;
    gs.ppWritePointer = &p;
    ASSERT_EQ(QV_OK, cmGetSpace(Service(), &gs));
    ASSERT_NE(nullptr, p);
    // The resolve moves p forward as it writes, so the start is kept aside; p - start is then the
    // number of words written.
    uint32_t* const start = p;
    ASSERT_EQ(QV_OK, rmiSendRtViewResolveCmd_krv(Server(), &rr, &p));
    // The words are copied out while the space is still held, before cmReleaseSpace hands it back.
    const Words w(start, p);
    EXPECT_LE(w.size(), reserved);
    EXPECT_EQ(n, Count(w, 0xDC306800u));  // a down-sample draw per slice
    EXPECT_EQ(n, Count(w, 0x30032468u));  // a clear colour per slice
    CMARG_RELEASESPACE rs = {};
    // Releases with the count really written, not with the reservation, so the unused tail does
    // not become part of the stream.
    rs.NumWords = (uint64_t)(p - start);
    EXPECT_EQ(QV_OK, cmReleaseSpace(Service(), &rs));
}

TEST_F(Resolve, MultisampledTargetResolvedTwiceDoesNothingTheSecondTime)
{
    blttest::Desc m = blttest::Tiled(HW_FMT_B8G8R8A8, 16, 16);
    m.SampleCount = 4;
    m.Flags = blttest::Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_MULTISAMPLED});
    RM_RESOURCE_KRV* r = Make(m);
    rmUpdateSubresourceDirtyStatus_krv(Server(), r, 0, 1, 2);
    // Done after the dirty update, so nothing that call may have left in these two bits can make
    // the target look already resolved.
    r->pSubResources[0].Status &= (uint16_t)~0x30u;  // rendered: no resolve current
    cmFlush(Service(), 0);
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, rmResolveSubresource_krv(Server(), r, 0, 0, nullptr));
    // Bit 0x10 sits in the subresource's status, not in the slice's, and it is what makes the
    // second call below a no-op.
    EXPECT_NE(0u, r->pSubResources[0].Status & 0x10u);
    const Words w = Submit();
    EXPECT_EQ(1u, Count(w, 0xDC306800u));  // the down-sample draw
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, rmResolveSubresource_krv(Server(), r, 0, 0, nullptr));
    cmFlush(Service(), 0);
    EXPECT_TRUE(qvemu::Submissions().empty());
}

// A depth resource of fake records (no GPU memory) with a stencil part.
struct DepthRecords {
    // Everything starts as zero and is then tied together by addresses of sibling members. Do not
    // copy or move the object: a copy would still point into the one it came from.
    RM_RESOURCE_KRV depth{}, stencil{};
    RM_SUBRESOURCEINFO_KRV dsub{}, ssub{};
    RM_SLICEINFO_KRV dslice{}, sslice{};
    MM_ALLOCATION_KRV dalloc{}, salloc{};
    RM_DEPTHCOMPANION_KRV companions{};
    DepthRecords()
    {
        for (auto* p : {&depth, &stencil}) {
            p->Dimension = RM_DIMENSION_2D;
            p->SubResourceCount = 1;
            p->MipLevels = 1;
        }
        depth.pSubResources = &dsub;
        stencil.pSubResources = &ssub;
        depth.pAllocations = &dalloc;
        stencil.pAllocations = &salloc;
        dsub.pSlices = &dslice;
        ssub.pSlices = &sslice;
        for (auto* s : {&dsub, &ssub}) {
            s->Width = 64;
            s->Height = 32;
            s->Depth = 1;
            // Pitch equals width and padded height equals height, so the records describe a 64 x
            // 32 surface without padding.
            s->PitchInElements = 64;
            s->PaddedHeight = 32;
        }
        rmFlagSet(depth.Flags, RM_FLAG_DEPTH);
        rmFlagSetField(depth.Flags, RM_FLAG_KIND_SHIFT, 2, RM_KIND_DEPTH);
        rmFlagSetField(depth.Flags, RM_FLAG_DEPTH_CODE_SHIFT, 4, HW_DEPTH_D24S8);
        rmFlagSet(stencil.Flags, RM_FLAG_STENCIL);
        stencil.Hw_Surf_Format = HW_FMT_STENCIL_COMPANION;
        depth.Hw_Surf_Format = HW_FMT_D24_UNORM_S8;
        // The pair is linked both ways: depth reaches stencil through companions.pSecond, and
        // stencil finds its owner through pMaster. Calls given only the depth resource use this
        // link to handle both.
        depth.pDepthCompanions = &companions;
        companions.pSecond = &stencil;
        stencil.pMaster = &depth;
        rmFlagSet(depth.Flags, RM_FLAG_DIRTY);
        dslice.Status = 3;   // fast-cleared and compressed
        sslice.Status = 1;   // fast-cleared
        const uint32_t clear = 0x00ABCDEFu;
        // Fills the first four bytes of the clear value; the depth test looks for the same word,
        // 0x00ABCDEF, in the stream.
        std::memcpy(dslice.WholeClearValue, &clear, 4);
    }
};

TEST_F(Resolve, DepthAndStencilGoThroughTheDepthPipeline)
{
    DepthRecords d;
    Words w(600, 0);
    // Passing a cursor makes the resolve write into the caller's buffer and move c past the last
    // word. No command space or submission is involved, which is why records without GPU memory
    // are enough.
    uint32_t* c = w.data();
    ASSERT_EQ(QV_OK, rmResolveSubresource_krv(Server(), &d.depth, 0, 0, &c));
    // Cuts the buffer to the words written, so that the zero filling does not reach the counts or
    // the golden comparison.
    w.resize((size_t)(c - w.data()));
    EXPECT_EQ(0u, d.dslice.Status & 3u);
    EXPECT_EQ(0u, d.sslice.Status & 1u);
    EXPECT_EQ(1u, Count(w, 0xDC304800u));
    EXPECT_EQ(1u, Count(w, 0xDC303800u));
    EXPECT_TRUE(Has(w, 0x00ABCDEFu));
    EXPECT_TRUE(Has(w, 0xF780u));  // the stencil control after a depth part
    Golden("ds_resolve", w);
    // Resolved, nothing further.
    Words again(600, 0);
    // The same records are used again: with their status bits cleared by the first call, the
    // cursor must come back unmoved.
    c = again.data();
    ASSERT_EQ(QV_OK, rmResolveSubresource_krv(Server(), &d.depth, 0, 0, &c));
    EXPECT_EQ(again.data(), c);
    // With the resolve switch off nothing is resolved.
    DepthRecords off;
    // Needs fresh records, because d is already resolved and would write nothing whatever the
    // switch says. Both status bits must survive, so that the work is still known to be pending.
    Server()->RegOptions.ResolveEnable = 0;
    c = again.data();
    ASSERT_EQ(QV_OK, rmResolveSubresource_krv(Server(), &off.depth, 0, 0, &c));
    EXPECT_EQ(again.data(), c);
    EXPECT_EQ(3u, off.dslice.Status & 3u);
    Server()->RegOptions.ResolveEnable = 1;
}

TEST_F(Resolve, DirtyStatusMarksTheMipAcrossArraySlices)
{
    blttest::Desc a = blttest::Linear(HW_FMT_B8G8R8A8, 16, 16);
    a.MipLevels = 4;
    a.ArraySize = 3;
    RM_RESOURCE_KRV* r = Make(a);
    // Subresources are numbered mip + slice * MipLevels, so mip 1 of three slices with four mips
    // is 1, 5 and 9. The value 2 lands in bits 13 and 14 of the status.
    ASSERT_EQ(QV_OK, rmUpdateSubresourceDirtyStatus_krv(Server(), r, 1, 3, 2));
    for (uint32_t s = 0; s < 12; ++s)
        EXPECT_EQ((s == 1 || s == 5 || s == 9) ? 2u : 0u, (r->pSubResources[s].Status >> 13) & 3u) << s;
    EXPECT_TRUE(rmFlagTest(r->Flags, RM_FLAG_DIRTY));
    // The resource has three array slices, so a count of four would reach subresource 1 + 3 * 4 =
    // 13, beyond the last one, 11. It is refused.
    EXPECT_EQ(QV_E_INVALIDARG, rmUpdateSubresourceDirtyStatus_krv(Server(), r, 1, 4, 2));
}

TEST_F(Resolve, SharingEntersBothHoldersAndUnsharingFreesThem)
{
    DepthRecords d;
    RM_FLAGBUF_STATE_KRV states[2]{};
    for (RM_FLAGBUF_STATE_KRV& st : states) {
        st.RangeUserCount = 1;
        st.EntryCount = 1;
        void* t = nullptr;
        void* x = nullptr;
        // Four bytes hold the single row. The tables come from osAllocMem because sharing has to
        // grow them, and the test gives them back with osFreeMem.
        ASSERT_EQ(0u, osAllocMem(4, TAG_DQ70, &t));
        ASSERT_EQ(0u, osAllocMem(4, TAG_DQ70, &x));
        st.pRangeTable = static_cast<uint32_t*>(t);
        st.pRangeIndex = static_cast<uint32_t*>(x);
        st.pRangeTable[0] = 3;
        st.pRangeIndex[0] = 77;  // another server holds the only row
    }
    d.depth.pFlagBuffer = &states[0];
    d.stencil.pFlagBuffer = &states[1];
    // Only the depth resource is passed; the stencil's table must be reached through the companion
    // link.
    ASSERT_EQ(QV_OK, rmShareResource_krv(Server(), &d.depth));
    // The one row is taken, so each table grows to two. The other server's row keeps its place and
    // content, and the new row gets this server's id with no range yet.
    for (RM_FLAGBUF_STATE_KRV& st : states) {
        ASSERT_EQ(2u, st.RangeUserCount);
        EXPECT_EQ(77u, st.pRangeIndex[0]);
        EXPECT_EQ(3u, st.pRangeTable[0]);
        EXPECT_EQ(Server()->ServerId, st.pRangeIndex[1]);
        EXPECT_EQ(RM_RANGE_TABLE_NONE, st.pRangeTable[1]);
    }
    ASSERT_EQ(QV_OK, rmUnshareResource_krv(Server(), &d.depth));
    // Unsharing marks the row free but does not shrink the table; the later share finds the row
    // and leaves the count at 2.
    for (RM_FLAGBUF_STATE_KRV& st : states) {
        EXPECT_TRUE(rmIsRangeIndexFree(st.pRangeIndex[1]));
        EXPECT_EQ(RM_RANGE_INDEX_FREE, st.pRangeIndex[1]);
        EXPECT_EQ(77u, st.pRangeIndex[0]);
    }
    // A free row of either marker is taken again, without growing.
    states[0].pRangeIndex[1] = RM_RANGE_INDEX_FREE_ALT;
    ASSERT_EQ(QV_OK, rmShareResource_krv(Server(), &d.depth));
    EXPECT_EQ(2u, states[0].RangeUserCount);
    EXPECT_EQ(Server()->ServerId, states[0].pRangeIndex[1]);
    for (RM_FLAGBUF_STATE_KRV& st : states) {
        // The pointers are read from the states again, since growing a table may have put a new
        // allocation in place of the one made above.
        osFreeMem(st.pRangeTable);
        osFreeMem(st.pRangeIndex);
    }
}

TEST_F(Resolve, FlushClassTable)
{
    struct Row {
        const char* name;
        std::vector<unsigned> bits;
        uint32_t binding, pool, mode;
        std::vector<uint32_t> present, absent;
    } rows[] = {
        {"bound render target, read", {RM_FLAG_RENDER_TARGET}, 0x1, 2, RM_FLUSH_FOR_READ, {0xD2701000u}, {0xD2401000u}},
        {"bound render target, write", {RM_FLAG_RENDER_TARGET}, 0x1, 2, RM_FLUSH_FOR_WRITE, {0xD2701000u, 0xD2700000u}, {}},
        {"stencil", {RM_FLAG_STENCIL}, 0, 2, RM_FLUSH_FOR_WRITE, {0xD2501001u, 0xD2500001u}, {0xD2701000u}},
        {"unbound render target", {RM_FLAG_RENDER_TARGET}, 0, 2, RM_FLUSH_FOR_WRITE, {}, {0xD2701000u}},
        {"depth auxiliary", {RM_FLAG_DEPTH_AUX}, 0, 2, RM_FLUSH_FOR_WRITE, {0xD2401000u, 0xD2400000u}, {}},
        {"bound depth", {RM_FLAG_DEPTH}, 0x100, 2, RM_FLUSH_FOR_READ, {0xD2401000u, 0xD2501003u}, {0xD2400000u}},
    };
    for (const Row& row : rows) {
        // A new resource per row, so flag bits and bindings from one row cannot leak into the
        // next.
        RM_RESOURCE_KRV* r = Make(blttest::Linear(HW_FMT_B8G8R8A8, 16, 4));
        for (unsigned b : row.bits) rmFlagSet(r->Flags, b);
        r->BindTargets = row.binding;
        cmFlush(Service(), 0);
        qvemu::ClearRecords();
        rmFlushInvalidateResource_krv(Server(), r, row.mode, nullptr);
        const Words w = Submit();
        for (uint32_t x : row.present) EXPECT_TRUE(Has(w, x)) << row.name << " " << std::hex << x;
        for (uint32_t x : row.absent) EXPECT_FALSE(Has(w, x)) << row.name << " " << std::hex << x;
        // The mark is expected in every row, even for the unbound render target, whose stream must
        // not hold the flush word.
        EXPECT_TRUE(rmFlagTest(r->Flags, RM_FLAG_RT_PROGRAMMED)) << row.name;
    }
    // System memory, or none of the listed bits: nothing at all.
    RM_RESOURCE_KRV* host = Host(HW_FMT_B8G8R8A8, 16, 4, 4);
    // A zeroed record in the local pool with no flag bits. It isolates the case without listed
    // bits from the system-memory case, which host covers.
    RM_RESOURCE_KRV plain{};
    plain.Pool = RM_POOL_LOCAL;
    for (RM_RESOURCE_KRV* r : {host, &plain}) {
        cmFlush(Service(), 0);
        qvemu::ClearRecords();
        rmFlushInvalidateResource_krv(Server(), r, RM_FLUSH_FOR_WRITE, nullptr);
        cmFlush(Service(), 0);
        EXPECT_TRUE(qvemu::Submissions().empty());
    }
    // A written texture: the read-resource wait and the range invalidate to
    // its end + 255.
    RM_RESOURCE_KRV* t = Make(blttest::Linear(HW_FMT_B8G8R8A8, 16, 4));
    cmFlush(Service(), 0);
    qvemu::ClearRecords();
    rmFlushInvalidateResource_krv(Server(), t, RM_FLUSH_FOR_WRITE, nullptr);
    const Words w = Submit();
    EXPECT_TRUE(Has(w, 0xDAA00000u));
    const std::vector<qvemu::PatchListEntry> ends = Patches(67);
    // Exactly one patch of this kind is expected, and its offset counts from the start of the
    // allocation.
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ(t->pAllocations[0].Size + 255, ends[0].allocationOffset);
}

TEST(RtProgramming, SizeWordsAndDepthDescriptors)
{
    RM_RESOURCE_KRV b{};
    RM_SUBRESOURCEINFO_KRV s{};
    b.Dimension = RM_DIMENSION_BUFFER;
    s.PitchInElements = 30000;
    // 30000 is 0x7530. For a buffer the low 14 bits stay in place (0x3530) and the rest, here 1,
    // moves up to bit 15 (0x8000), which gives 0xB530.
    EXPECT_EQ(0x0000B530u, rmiSubResourceSizeWord_krv(&b, &s));
    b.Dimension = RM_DIMENSION_2D;
    s.PaddedHeight = 100;
    // Other dimensions keep 15 bits of pitch with the height above them: 0x7530 | (100 << 15) =
    // 0x00327530.
    EXPECT_EQ((30000u & 0x7FFF) | (100u << 15), rmiSubResourceSizeWord_krv(&b, &s));
}

TEST_F(Resolve, DepthDescriptorByFormatCode)
{
    DepthRecords d;
    for (uint32_t code : {5u, 9u}) {
        rmFlagSetField(d.depth.Flags, RM_FLAG_DEPTH_CODE_SHIFT, 4, code);
        // Room for exactly what is written: a header with three operands at words 0 to 3, then a
        // header with one operand at words 4 and 5.
        uint32_t words[6] = {};
        uint32_t* c = words;
        ASSERT_EQ(QV_OK, rmiSetDepthbyResource_krv(Server(), &d.depth, 0, 0x55u, &c));
        EXPECT_EQ(6, c - words);
        EXPECT_EQ(0x3000202Cu, words[0]);
        EXPECT_EQ(0x30001420u, words[4]);
        EXPECT_EQ(code == 5 ? 2u : 0u, words[5] & 0xFFu) << code;
    }
}

TEST_F(Resolve, FlagBufferDirtyMasksOfATarget)
{
    RM_RESOURCE_KRV r{};
    RM_RTPAIR_KRV pair{};
    RM_FLAGBUF_STATE_KRV st{};
    r.pRtPair = &pair;
    r.pFlagBuffer = &st;
    // One field carries two masks: 0x5 in the low bits, expected in FbDirtyRt, and 0x3 from bit 12
    // up, expected shifted down in FbDirtyRt2.
    r.BindTargets = 0x5u | (0x3u << 12);
    r.BindUnorderedAccess = 0x80;
    r.BindG1[0] = 0xF0;
    rmFlagSet(r.Flags, RM_FLAG_TEXTURE);
    rmiSetFbDirtyMask_krv(Server(), &r, 0);
    EXPECT_EQ(0x5u, Server()->FbDirtyRt);
    EXPECT_EQ(0x3u, Server()->FbDirtyRt2);
    EXPECT_EQ(0x80u, Server()->FbDirtyUav);
    EXPECT_EQ(0xF0u, Server()->FbDirtyArray[1][0]);
}

TEST_F(Resolve, GoldenStreamsOfOneBlitPerEngine)
{
    ASSERT_EQ(QV_OK, rmInit3DBlt_krv(Server()));
    RM_RESOURCE_KRV* s = Make(blttest::Linear(HW_FMT_B8G8R8A8, 32, 8));
    RM_RESOURCE_KRV* d = Make(blttest::Linear(HW_FMT_B8G8R8A8, 32, 8));
    cmFlush(Service(), 0);
    struct Row {
        const char* name;
        TIV2_BOX db;
        uint32_t useCpu;
    } rows[] = {{"ce_blit", {0, 0, 16, 8, 0, 1}, 0},
                {"cpu_blit", {0, 0, 16, 8, 0, 1}, 1},
                {"3d_blit", {0, 0, 32, 8, 0, 1}, 0}};
    // The rows share one source box of 16 x 8. The third widens the destination to 32 columns, so
    // it is a stretch, and that is its only difference from the first.
    for (const Row& row : rows) {
        Server()->RegOptions.VOGDW_UseCPUBlt = row.useCpu;
        qvemu::ClearRecords();
        RMARG_BLT_KRV b = Blt(s, d, {0, 0, 16, 8, 0, 1}, row.db);
        // Accepts any non-negative result, not just QV_OK, so a success code with a value of its
        // own passes too.
        ASSERT_LE(0, rmBlt_krv(Server(), &b)) << row.name;
        Golden(row.name, Submit());
    }
    Server()->RegOptions.VOGDW_UseCPUBlt = 0;
}

}  // namespace
