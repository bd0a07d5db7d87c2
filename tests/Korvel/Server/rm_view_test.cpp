// Views: the five images against fixed words, the size functions, and the
// refusal of ranges outside the resource.
#include "Korvel/Server/rm_blt_fixture.h"
#include "Korvel/Server/hwm_pool.h"
#include "Korvel/Server/rm_view.h"

namespace {

using blttest::BltTest;
using Words = std::vector<uint32_t>;

class Views : public BltTest {
protected:
    void SetUp() override
    {
        BltTest::SetUp();
        Up();
    }
    // The head starts zeroed, so first slice, first element, element count and view flags are 0
    // unless a test sets them afterwards. The format is the resource's own; a test that views the
    // memory in another format overwrites it before the create call.
    static RM_VIEW_KRV HeadFor(RM_RESOURCE_KRV* r, uint32_t dim, uint32_t sub = 0, uint32_t slices = 1)
    {
        RM_VIEW_KRV h{};
        h.pResource = r;
        h.Dimension = dim;
        h.SubResource = sub;
        h.SliceCount = slices;
        h.MipCount = 1;
        h.Format = r->Hw_Surf_Format;
        return h;
    }
};

TEST(ViewSizes, RenderTargetViewIs160Bytes)
{
    EXPECT_EQ(160u, rmCalcPrivateRenderTargetViewSize_krv());
    // Only the render target size is pinned to a number. The depth-stencil size must at least hold
    // its struct, and the unordered access size must grow when the argument goes from 0 to 1.
    EXPECT_GE(rmCalcPrivateDepthStencilViewSize_krv(), sizeof(RM_DEPTHSTENCIL_VIEW_KRV));
    EXPECT_GT(rmCalcPrivateUnorderedAccessViewSize_krv(1), rmCalcPrivateUnorderedAccessViewSize_krv(0));
    // Format 80 is the code the images below carry for B8G8R8A8; its class 1 turns up again in the
    // render target test as Control == 1 << 2.
    EXPECT_EQ(1u, ClampToRTRange(80));
    EXPECT_EQ(2u, ClampToRTRange(13));
    EXPECT_EQ(0u, ClampToRTRange(2));
}

TEST_F(Views, RenderTargetImage)
{
    RM_RESOURCE_KRV* r = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 32));
    RM_RENDERTARGET_VIEW_KRV v{};
    v.Head = HeadFor(r, RM_VIEW_DIM_2D);
    RM_CREATEVIEW_ARG_KRV arg{&v};
    ASSERT_EQ(QV_OK, rmCreateRenderTargetView_krv(Server(), &arg));
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[0];
    // Three low bits come from TileMode and bit 3 from TileField, so mode 4 with field 8 would
    // give 12.
    const uint32_t tile = (s.TileMode & 7u) | (s.TileField & 8u);
    // The byte lands in bits 8 to 15 of the third word: 0x4010DFFF without a flag buffer,
    // 0x40101FFF with one.
    const uint32_t fb = r->pFlagBuffer ? 0x1Fu : 0xDFu;
    // The image carries the address of the slice, not of the allocation, with the low eight bits
    // cleared.
    const uint32_t addr = (r->pAllocations[0].GpuAddress + s.pSlices[0].Offset) & ~0xFFu;
    // Layout values are read back from the resource, so the test pins how they are packed and not
    // what the layout chose. Pitch fills bits 0 to 14 and padded height bits 15 to 29; the masks
    // keep one from spilling into the other.
    const Words want = {0x31001C04u, 80u | (tile << 8), 0x401000FFu | (fb << 8), 0x30002428u,
                        (s.PitchInElements & 0x7FFF) | ((s.PaddedHeight & 0x7FFF) << 15),
                        0x3000242Cu, addr, 0, 0};
    EXPECT_EQ(9u, v.DwordCount);
    EXPECT_EQ(want, Words(v.Image, v.Image + 9));
    EXPECT_EQ(1u << 2, v.Control);  // clamp class 1, single-sampled

    // A buffer view sets the buffer bit and a 30-bit size.
    const blttest::Desc bd = blttest::Buffer(4096);
    RM_RESOURCE_KRV* b = Make(bd);
    RM_RENDERTARGET_VIEW_KRV bv{};
    bv.Head = HeadFor(b, RM_VIEW_DIM_BUFFER);
    bv.Head.FirstElement = 16;
    bv.Head.ElementCount = 32;
    RM_CREATEVIEW_ARG_KRV barg{&bv};
    ASSERT_EQ(QV_OK, rmCreateRenderTargetView_krv(Server(), &barg));
    EXPECT_NE(0u, bv.Image[1] & (1u << 30));
    EXPECT_EQ(b->pSubResources[0].PitchInElements & 0x3FFFFFFFu, bv.Image[4]);
    // HeadFor leaves ElementOffset at 0, so the 16 can only come from the create call, which
    // derives it from FirstElement.
    EXPECT_EQ(16u, bv.Head.ElementOffset);
}

TEST_F(Views, DepthStencilImageWithoutStencilWritesNoStencilRegisters)
{
    // The resource is put together by hand on the stack, so pitch, tile mode and address are known
    // numbers and the image can be compared with literals. The sub-resource, slice and allocation
    // are only pointed to and have to live as long as the view is used.
    RM_RESOURCE_KRV d{};
    RM_SUBRESOURCEINFO_KRV sub{};
    RM_SLICEINFO_KRV slice{};
    MM_ALLOCATION_KRV alloc{};
    d.Dimension = RM_DIMENSION_2D;
    d.SubResourceCount = 1;
    d.MipLevels = 1;
    d.pSubResources = &sub;
    d.pAllocations = &alloc;
    rmFlagSet(d.Flags, RM_FLAG_DEPTH);
    rmFlagSetField(d.Flags, RM_FLAG_DEPTH_CODE_SHIFT, 4, HW_DEPTH_D24_NOSTENCIL);
    sub.Depth = 1;
    sub.PitchInElements = 64;
    sub.PaddedHeight = 32;
    sub.TileMode = 4;
    sub.pSlices = &slice;
    slice.Offset = 0x1000;
    alloc.GpuAddress = 0x200000;
    RM_DEPTHSTENCIL_VIEW_KRV v{};
    v.Head = HeadFor(&d, RM_VIEW_DIM_2D);
    RM_CREATEVIEW_ARG_KRV arg{&v};
    ASSERT_EQ(QV_OK, rmCreateDepthStencilView_krv(Server(), &arg));
    // Words not assigned below are expected to be zero, and that is how the missing stencil shows:
    // 0 to 3, 7 to 9 and 14 to 23 carry nothing.
    Words want(24, 0);
    want[4] = 0x31001420u;
    want[5] = 2u | (4u << 8);
    want[6] = 0xFFu | (0x6Fu << 8);
    want[10] = 0x3000202Cu;
    // Pitch 64 and padded height 32 pack to 0x100040, in the same 15-bit fields as a render
    // target's.
    want[11] = 64u | (32u << 15);
    want[12] = 0x30002030u;
    // Allocation address 0x200000 plus slice offset 0x1000.
    want[13] = 0x201000u;
    EXPECT_EQ(24u, v.DwordCount);
    EXPECT_EQ(want, Words(v.Image, v.Image + 24));
}

TEST_F(Views, DownSampleShaderResourceAndUnorderedAccessImages)
{
    RM_RESOURCE_KRV* r = Make(blttest::Linear(HW_FMT_B8G8R8A8, 64, 32));
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[0];
    RM_DOWNSAMPLE_VIEW_KRV ds{};
    ds.Head = HeadFor(r, RM_VIEW_DIM_2D);
    ASSERT_EQ(QV_OK, rmSetDownSampleView_krv(Server(), &ds));
    // Tile bits, pitch, height and address are packed as in the render target image, under other
    // leading words.
    const Words dsWant = {0x30001C24u, 80u | (((s.TileMode & 7u) | (s.TileField & 8u)) << 8), 0x30002478u,
                          (s.PitchInElements & 0x7FFF) | ((s.PaddedHeight & 0x7FFF) << 15), 0x3000247Cu,
                          (r->pAllocations[0].GpuAddress + s.pSlices[0].Offset) & ~0xFFu, 0};
    EXPECT_EQ(dsWant, Words(ds.Image, ds.Image + 7));

    RM_SHADERRESOURCE_VIEW_KRV sr{};
    sr.Head = HeadFor(r, RM_VIEW_DIM_2D);
    RM_CREATEVIEW_ARG_KRV sarg{&sr};
    ASSERT_EQ(QV_OK, rmCreateShaderResourceView_krv(Server(), &sarg));
    EXPECT_EQ(3u, sr.TypeCode);
    EXPECT_EQ(32u, sr.BitsPerElement);
    // The first word holds the address in units of 256 bytes in its low 24 bits and the format
    // code in the top byte. The second holds width 64 and height 32, 16 bits apart.
    const Words srWant = {((r->pAllocations[0].GpuAddress >> 8) & 0xFFFFFFu) | (80u << 24),
                          64u | (32u << 16), 1u | (2u << 15) | (1u << 19), 0u | (1u << 4) | (0u << 8) | (1u << 19)};
    EXPECT_EQ(srWant, Words(sr.Descriptor, sr.Descriptor + 4));

    RM_UNORDEREDACCESS_VIEW_KRV ua{};
    ua.Head = HeadFor(r, RM_VIEW_DIM_2D);
    ua.Head.ViewFlags = RM_VIEW_FLAG_COUNTER;
    RM_CREATEVIEW_ARG_KRV uarg{&ua};
    ASSERT_EQ(QV_OK, rmCreateUnorderedAccessView_krv(Server(), &uarg));
    EXPECT_EQ(2u, ua.TypeCode);
    EXPECT_EQ(0x31001C04u, ua.Image[0]);
    EXPECT_EQ(0x30001C8Cu, ua.Image[7]);
    EXPECT_EQ(1u, ua.Image[8]);  // the view's slice count
    EXPECT_EQ(64u | (32u << 15), ua.Image[10]);
    EXPECT_EQ(0u, ua.Counter.Pair[0]);
    EXPECT_EQ(7u, ua.Counter.Pair[1]);
    // The test never destroys the view, so it hands the counter back to the pool itself. A block
    // of 0xFFFFFFFF means there is nothing to return.
    if (ua.Counter.Block != 0xFFFFFFFFu)
        hwmAllocPoolDelete_krv(Server(), Server()->pViewCounterPool, ua.Counter.Block, ua.Counter.Item);
}

TEST_F(Views, ShaderResourceViewCases)
{
    RM_RESOURCE_KRV cube{};
    RM_SUBRESOURCEINFO_KRV subs[12]{};
    RM_SLICEINFO_KRV slices[12]{};
    MM_ALLOCATION_KRV alloc{};
    cube.Dimension = RM_DIMENSION_2D;
    cube.Width = cube.Height = 16;
    cube.ArraySize = 12;
    cube.MipLevels = 1;
    cube.SubResourceCount = 12;
    cube.Hw_Surf_Format = HW_FMT_B8G8R8A8;
    cube.pSubResources = subs;
    cube.pAllocations = &alloc;
    for (int i = 0; i < 12; ++i) {
        subs[i].Depth = 1;
        subs[i].pSlices = &slices[i];
    }
    // The depth field counts whole cubes, not faces: 6 slices give 1 and 12 give 2.
    struct Row {
        uint32_t array, slices, depthField;
    } rows[] = {{6, 6, 1}, {12, 12, 2}};
    for (const Row& row : rows) {
        // Only ArraySize changes between rows; the twelve sub-resources stay in place and cover
        // the larger case.
        cube.ArraySize = row.array;
        RM_SHADERRESOURCE_VIEW_KRV v{};
        v.Head = HeadFor(&cube, RM_VIEW_DIM_CUBE, 0, row.slices);
        RM_CREATEVIEW_ARG_KRV arg{&v};
        ASSERT_EQ(QV_OK, rmCreateShaderResourceView_krv(Server(), &arg));
        EXPECT_EQ(row.depthField, v.Descriptor[2] & 0xFFFu) << row.array;
    }
    // YUY2 seen as 32-bit texels: half the width.
    RM_RESOURCE_KRV* y = Make(blttest::Linear(HW_FMT_YUY2_VIDEO, 64, 8));
    RM_SHADERRESOURCE_VIEW_KRV yv{};
    yv.Head = HeadFor(y, RM_VIEW_DIM_2D);
    yv.Head.Format = HW_FMT_B8G8R8A8;
    RM_CREATEVIEW_ARG_KRV yarg{&yv};
    ASSERT_EQ(QV_OK, rmCreateShaderResourceView_krv(Server(), &yarg));
    // A YUY2 texel takes 16 bits, so a row of 64 is 128 bytes, or 32 texels of 32 bits.
    EXPECT_EQ(32u, yv.Descriptor[1] & 0x7FFFu);
    // NV12 split use.
    EXPECT_EQ(0u, rmiIsNv12SplitUse(nullptr));
    RM_RESOURCE_KRV* n = Make(blttest::Linear(HW_FMT_NV12, 64, 16));
    RM_VIEW_KRV nv = HeadFor(n, RM_VIEW_DIM_2D);
    // The resource stays NV12 throughout; the view's format alone turns the answer from 1 to 0.
    nv.Format = HW_FMT_R8_UINT;
    EXPECT_EQ(1u, rmiIsNv12SplitUse(&nv));
    nv.Format = HW_FMT_B8G8R8A8;
    EXPECT_EQ(0u, rmiIsNv12SplitUse(&nv));
}

TEST_F(Views, RangesOutsideTheResourceAreRefusedBlockUntouched)
{
    blttest::Desc a = blttest::Linear(HW_FMT_B8G8R8A8, 16, 16);
    a.ArraySize = 2;
    RM_RESOURCE_KRV* r = Make(a);
    // The resource has two array slices, sub-resources 0 and 1. Row one names sub-resource 2, the
    // first past the end; row two asks for a second slice inside a sub-resource that has one; row
    // three starts at 1 and needs 1 and 2.
    struct Row {
        const char* name;
        uint32_t sub, first, slices;
    } rows[] = {{"sub-resource", 2, 0, 1}, {"slice inside the sub-resource", 0, 1, 1},
                {"array slices past the end", 1, 0, 2}};
    for (const Row& row : rows) {
        RM_RENDERTARGET_VIEW_KRV v{};
        // The pattern makes a write visible: a refused call has to leave the first image word at
        // 0xABABABAB.
        std::memset(v.Image, 0xAB, sizeof v.Image);
        v.Head = HeadFor(r, RM_VIEW_DIM_2D, row.sub, row.slices);
        v.Head.FirstSlice = row.first;
        RM_CREATEVIEW_ARG_KRV arg{&v};
        EXPECT_EQ(QV_E_INVALIDARG, rmCreateRenderTargetView_krv(Server(), &arg)) << row.name;
        EXPECT_EQ(0xABABABABu, v.Image[0]) << row.name;
        EXPECT_EQ(QV_E_INVALIDARG, rmCreateShaderResourceView_krv(Server(), &arg)) << row.name;
        EXPECT_EQ(QV_E_INVALIDARG, rmCreateDepthStencilView_krv(Server(), &arg)) << row.name;
    }
    RM_RENDERTARGET_VIEW_KRV ok{};
    // Two slices starting at sub-resource 0 just fit, which shows that row three above fails on
    // its range and not on its slice count.
    ok.Head = HeadFor(r, RM_VIEW_DIM_2D, 0, 2);
    RM_CREATEVIEW_ARG_KRV arg{&ok};
    EXPECT_EQ(QV_OK, rmCreateRenderTargetView_krv(Server(), &arg));
    // Buffer elements past the end.
    const blttest::Desc bd = blttest::Buffer(256);
    RM_RESOURCE_KRV* b = Make(bd);
    RM_UNORDEREDACCESS_VIEW_KRV uv{};
    uv.Head = HeadFor(b, RM_VIEW_DIM_BUFFER);
    // 200 + 57 = 257, one more than the 256 the buffer is made with.
    uv.Head.FirstElement = 200;
    uv.Head.ElementCount = 57;
    RM_CREATEVIEW_ARG_KRV uarg{&uv};
    EXPECT_EQ(QV_E_INVALIDARG, rmCreateUnorderedAccessView_krv(Server(), &uarg));
}

}  // namespace
