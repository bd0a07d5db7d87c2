// Tiled addressing, the tile kernels and the CPU surface operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "Korvel/Server/vpm/vpp/vpm9_blt_arg.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_tiled.h"
#include "chip_device_fixture.h"
#include "mm_api.h"

namespace {

// Pins the byte offsets that the other addressing tests build on. A tile is 128 by 128 bytes,
// 16,384 in all, and low bits of x and y interleave inside it, so x = 1 gives 1 and y = 1 gives 2.
TEST(TiledAddress, InTilePatternsAndTiles)
{
    // The field d selects the pattern inside the tile. Rows with d 0 and d 1 at the same point
    // show the exchange: x = 16 gives 256 under 0 and 128 under 1, while y = 8 gives 128 and then
    // 256. With a width of 256 two tiles lie side by side, so y = 128 starts at tile 2, offset 2 *
    // 16,384 = 32,768.
    const struct {
        uint32_t x, y, width, height, d, offset;
    } cases[] = {
        {1, 0, 128, 128, 0, 1},        {0, 1, 128, 128, 0, 2},       {8, 0, 128, 128, 0, 64},
        {0, 8, 128, 128, 0, 128},      {16, 0, 128, 128, 0, 256},    {0, 8, 128, 128, 1, 256},
        {16, 0, 128, 128, 1, 128},     {128, 0, 256, 128, 0, 16384}, {0, 128, 256, 256, 0, 32768},
        {127, 127, 128, 128, 0, 16383},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.offset, GetAddrOffsetInBytes(c.x, c.y, 0, c.width, c.height, 0, 0, 0, 0, c.d, 0))
            << c.x << "," << c.y << " in " << c.width << "x" << c.height << " d " << c.d;
    // A second slice starts after all tiles of the first.
    EXPECT_EQ(4u * 16384u, GetAddrOffsetInBytes(0, 0, 1, 256, 256, 0, 0, 0, 0, 0, 0));
}

// The last argument forces the tiled road. The two roads agree for the first 32 rows and part
// company after them, which is why exactly half of the 2,048 offsets must differ.
TEST(TiledAddress, SmallSurfacesTakeTheirOwnRoadUnlessForced)
{
    // 32 x 64 bytes is smaller than one tile: its rows pack into 2,048 bytes,
    // while the tiled road leaves the tile's room for 64 more columns.
    uint32_t differ = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            const uint32_t small = GetAddrOffsetInBytes(x, y, 0, 32, 64, 0, 0, 0, 0, 0, 0);
            const uint32_t forced = GetAddrOffsetInBytes(x, y, 0, 32, 64, 0, 0, 0, 0, 0, 1);
            EXPECT_LT(small, 32u * 64u);
            differ += small != forced;
        }
    EXPECT_EQ(32u * 32u, differ);  // the rows from 32 on
}

// A width of 256 gives two tiles per row, so (0, 128) would be the first tile of the second tile
// row, index 2 and offset 32,768. With the exchange it becomes index 3, offset 49,152; the NV12
// code keeps the plain order.
TEST(TiledAddress, TwoPlaneRowSpace)
{
    // An unlisted FOURCC: odd tile rows exchange neighbouring tiles.
    EXPECT_EQ(49152u, GetAddrOffsetInBytes_TRB002(0, 128, 0, 256, 256, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(32768u, GetAddrOffsetInBytes_TRB002(0, 128, 0, 256, 256, 0, 0, 0, 0, 0,
                                                   QV_FOURCC('N', 'V', '1', '2')));
    // Rows from the height on use pattern A.
    EXPECT_EQ(GetAddrOffsetInBytes(16, 8, 0, 256, 8, 0, 0, 0, 0, 1, 1) & 16383u,
              GetAddrOffsetInBytes_TRB002(16, 8, 0, 256, 8, 0, 0, 0, 0, 0,
                                          QV_FOURCC('N', 'V', '1', '2')) & 16383u);
}

// Bit indexes past 31 are held at 31: index 40 reads the top bit and index 99 sets it, rather than
// shifting by more than the word's width.
TEST(TiledAddress, BitHelpers)
{
    EXPECT_EQ(1u, GetBitField(0x80000000u, 40));
    EXPECT_EQ(0u, GetBitField(0x80000000u, 30));
    uint32_t w = 0;
    SetBitField(&w, 99);
    EXPECT_EQ(0x80000000u, w);
    // Zero has no set bit and still answers 0, the same as 1 does, so a caller cannot tell the two
    // apart by the result. For 1920 the highest set bit is 1024, position 10.
    EXPECT_EQ(0u, GetMSBPosition_Client(0));
    EXPECT_EQ(0u, GetMSBPosition_Client(1));
    EXPECT_EQ(10u, GetMSBPosition_Client(1920));
}

// Chroma starts on a tile row boundary after the padded luma, not straight after row 1079. Code
// that computes the chroma base from the plain height would land inside the luma plane's last tile
// row.
TEST(TiledNV12, LayoutOfA1080pPicture)
{
    const VPM9_NV12T_LAYOUT l = vpmiNV12TLayout(1920, 1080);
    EXPECT_EQ(15u, l.TilesAcross);
    // The Y plane takes tile rows 0-8 (1152 rows); the UV plane has tile rows
    // of its own from tile row 9, its 540 rows end in tile row 13.
    EXPECT_EQ(1152u, l.AlignedHeight);
    EXPECT_EQ(9u * 15u * 16384u, vpmiNV12TOffsetUV(l, 0, 0));
    // Row 1079 lies in tile row 8, which begins at row 1024, so the offset is eight full tile rows
    // plus the pattern's place for row 55 of the tile.
    EXPECT_EQ(8u * 15u * 16384u + vpmiTilePatternB(0, 1079 - 1024), vpmiNV12TOffsetY(l, 0, 1079));
    // The size counts whole tile rows: 9 for luma and 5 for the 540 chroma rows, as 4 * 128 = 512
    // is too few. That makes 14 * 15 tiles.
    EXPECT_EQ(14u * 15u * 16384u, vpmiNV12TBytes(1920, 1080));
}

// A linear NV12 picture with distinct bytes.
std::vector<uint8_t> Picture(uint32_t width, uint32_t height, uint32_t pitch)
{
    std::vector<uint8_t> p((size_t)pitch * (height + height / 2));
    // The seed comes from the size, so a given size yields the same bytes on each run and a
    // failure can be repeated. The padding between width and pitch is filled with random bytes
    // too.
    std::mt19937 rng(width * 31 + height);
    for (uint8_t& b : p) b = (uint8_t)rng();
    return p;
}

// Checks the kernel against the address functions first and runs the inverse kernel afterwards. A
// round trip alone would also pass if both kernels shared the same misplacement.
TEST(TiledNV12, KernelPlacesEveryByteAtItsAddress)
{
    for (const auto& size : {std::pair<uint32_t, uint32_t>{1920, 1080}, {200, 72}, {16, 16}}) {
        // The pitch is rounded up to 64 bytes: 1920 stays 1920, while 200 becomes 256 and 16
        // becomes 64. The last two therefore have padding that the kernel must step over.
        const uint32_t w = size.first, h = size.second, pitch = (w + 63) & ~63u;
        const std::vector<uint8_t> src = Picture(w, h, pitch);
        std::vector<uint8_t> tiled(vpmiNV12TBytes(w, h), 0);
        vpmiNV12LinearToTiled(src.data(), pitch, w, h, tiled.data());
        const VPM9_NV12T_LAYOUT l = vpmiNV12TLayout(w, h);
        size_t wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                wrong += tiled[vpmiNV12TOffsetY(l, x, y)] != src[(size_t)y * pitch + x];
        for (uint32_t r = 0; r < h / 2; ++r)
            for (uint32_t j = 0; j < w / 2; ++j) {
                // Tiled chroma is stored as eight U bytes followed by eight V bytes in each
                // 16-byte group, unlike the linear U, V pairs. For pair j = 13 the group starts at
                // 26 & ~15 = 16, so U is at column 16 + 5 = 21 and V at 29.
                const uint32_t cu = (2 * j & ~15u) + (j & 7u);
                const uint8_t* uv = &src[(size_t)(h + r) * pitch + 2 * j];
                wrong += tiled[vpmiNV12TOffsetUV(l, cu, r)] != uv[0];
                wrong += tiled[vpmiNV12TOffsetUV(l, cu + 8, r)] != uv[1];
            }
        EXPECT_EQ(0u, wrong) << w << "x" << h;
        std::vector<uint8_t> back(src.size(), 0);
        vpmiNV12TiledToLinear(tiled.data(), w, h, back.data(), pitch);
        // Rows are compared over the width alone, because the source's padding holds random bytes
        // and the kernel has no duty to carry them back.
        for (uint32_t y = 0; y < h + h / 2; ++y)
            ASSERT_EQ(0, std::memcmp(&back[(size_t)y * pitch], &src[(size_t)y * pitch], w))
                << "row " << y << " of " << w << "x" << h;
    }
}

// The element size is passed as a power of two, 2 for four bytes, and x counts elements rather
// than bytes. The address call is forced onto the tiled road so that it matches the kernel's
// layout.
TEST(TiledGeneric, ThirtyTwoBitElementsFollowTheAddressFunction)
{
    const uint32_t w = 200, h = 70, pitch = w * 4;
    std::vector<uint8_t> src((size_t)pitch * h);
    // i * 7 by itself repeats after 256 bytes. Adding i >> 8 shifts the values from one 256-byte
    // block to the next, so data displaced by one block does not pass as correct.
    for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 7 + (i >> 8));
    std::vector<uint8_t> tiled(vpmiTiledBytes(w, h, 2), 0);
    vpmiLinearToTiled(src.data(), pitch, w, h, 2, tiled.data());
    size_t wrong = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            wrong += std::memcmp(&tiled[GetAddrOffsetInBytes(x, y, 0, w, h, 0, 2, 0, 0, 0, 1)],
                                 &src[(size_t)y * pitch + 4 * x], 4) != 0;
    EXPECT_EQ(0u, wrong);
    std::vector<uint8_t> back(src.size(), 0);
    vpmiTiledToLinear(tiled.data(), w, h, 2, back.data(), pitch);
    // The whole buffers can be compared here because the pitch is exactly w * 4 and leaves no
    // padding.
    EXPECT_EQ(src, back);
}

// The third byte of the colour carries luma. With neutral chroma, 235 comes out as 219 (0xDB, 235
// less 16) under the second argument 3, and as 254 under 1, close to 219 * 1.164.
TEST(CpuHelpers, ColoursAndFills)
{
    const uint8_t white[4] = {128, 128, 235, 255};
    EXPECT_EQ(0xDBDBDBu, vpmi9_AYUVColorToRGBColor_krv(white, 3));
    EXPECT_EQ(0xFEFEFEu, vpmi9_AYUVColorToRGBColor_krv(white, 1));
    const uint8_t black[4] = {128, 128, 0, 0};
    EXPECT_EQ(0u, vpmi9_AYUVColorToRGBColor_krv(black, 0));  // clamped at 0
    // The packed values follow the byte order in memory on a little-endian CPU. 0x10801080 is
    // stored as 80 10 80 10, chroma first as in UYVY, and 0x80108010 as 10 80 10 80, luma first as
    // in YUY2. Both give luma 16 and chroma 128.
    const uint32_t fills[][2] = {{48, 0xFF108080u}, {112, 0xFF108080u}, {120, 0xFF108080u},
                                 {68, 0x10801080u}, {69, 0x80108010u}, {99, 0x80108010u},
                                 {80, 0}};
    for (const auto& f : fills) EXPECT_EQ(f[1], GetBlackFillColor(f[0])) << f[0];
    EXPECT_EQ(0u, vpmi9_IsWinowsPlayer(nullptr));
    EXPECT_EQ(0u, NV12TtoXRGBT(nullptr, nullptr, 0, 0));
}

// The CPU routines on resources of the stand-in (host memory).
class CpuSurfaces : public devtest::ChipDeviceTest {
protected:
    void SetUp() override
    {
        devtest::ChipDeviceTest::SetUp();
        Up();
    }
    // The surfaces go back to the server before the base class takes the device down, since
    // destroying them still needs Server().
    void TearDown() override
    {
        for (RM_RESOURCE_KRV* r : made_) vpmi9_DestroyTempResource_krv(Server(), r);
        devtest::ChipDeviceTest::TearDown();
    }
    // Makes a one-surface resource and keeps it for TearDown, so tests must not destroy it
    // themselves. The result can be null after a failed creation, hence the null checks in the
    // tests.
    RM_RESOURCE_KRV* Make(Hw_Surf_Format format, uint32_t w, uint32_t h, bool tiled)
    {
        RM_RESOURCE_KRV* r = nullptr;
        VPM9_CREATERESOURCE_ARG_KRV arg{};
        arg.Format = format;
        if (tiled) rmFlagSet(arg.Flags, DEV_RMF_TILED);
        else arg.VideoUsage = DEV_VU_BYTE16_BIT1;  // asks for a linear layout
        rmFlagSet(arg.Flags, DEV_RMF_VIDEO_SURFACE);
        arg.Count = 1;
        arg.Width = w;
        arg.Height = h;
        arg.ppResource = &r;
        EXPECT_EQ(QV_OK, vpmi9_CreateTempResource_krv(Server(), &arg));
        if (r) made_.push_back(r);
        // Confirms that the layout asked for is the one granted. Offsets in the tests are computed
        // for a given layout, and a silent fallback to the other would make their comparisons
        // meaningless.
        EXPECT_EQ(tiled, r && rmFlagTest(r->Flags, DEV_RMF_TILED));
        return r;
    }
    // The allocation's bytes as the CPU sees them (mapped for the test).
    uint8_t* Bytes(RM_RESOURCE_KRV* r)
    {
        MMARG_LOCK lock{};
        lock.pAllocation = reinterpret_cast<__SvcAllocation*>(rmSubResAllocation(r, 0)->hAllocation);
        lock.Flags = 0x10;
        EXPECT_EQ(QV_OK, mmLock(Service(), &lock));
        __SvcAllocation* a = lock.pAllocation;
        // The unlock takes a count and an array of allocations; the address of the local pointer
        // serves as an array of one.
        MMARG_UNLOCK unlock{1, &a};
        mmUnlock(Service(), &unlock);  // the stand-in's memory stays where it is
        // The picture need not begin at the start of the allocation, so the first slice's offset
        // is added when slices are described; without them the offset is 0.
        return static_cast<uint8_t*>(lock.pCpuAddress) +
               (r->pSubResources[0].pSlices ? r->pSubResources[0].pSlices[0].Offset : 0u);
    }
    std::vector<RM_RESOURCE_KRV*> made_;
};

// U and V get different values, 0x80 and 0x90, so a clear that exchanged them or mixed up their
// groups of eight would be counted as wrong.
TEST_F(CpuSurfaces, TiledNV12ClearsWriteTheirSamplesAndNothingElse)
{
    RM_RESOURCE_KRV* t = Make(120, 200, 72, true);
    ASSERT_NE(nullptr, t);
    ASSERT_TRUE(rmFlagTest(t->Flags, DEV_RMF_TILED));
    const VPM9_NV12T_LAYOUT l = vpmiNV12TLayout(200, 72);
    ASSERT_EQ(QV_OK, vpmi9_CPUclearNV12T(Server(), t, 0, 0x10, 0x80, 0x90));
    uint8_t* b = Bytes(t);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 72; ++y)
        for (uint32_t x = 0; x < 200; ++x) wrong += b[vpmiNV12TOffsetY(l, x, y)] != 0x10;
    for (uint32_t r = 0; r < 36; ++r)
        for (uint32_t j = 0; j < 100; ++j) {
            const uint32_t cu = (2 * j & ~15u) + (j & 7u);
            wrong += b[vpmiNV12TOffsetUV(l, cu, r)] != 0x80;
            wrong += b[vpmiNV12TOffsetUV(l, cu + 8, r)] != 0x90;
        }
    EXPECT_EQ(0u, wrong);

    // A rectangle reaching past the surface is clipped to it.
    const TIV2_RECT rect{190, 60, 400, 100};
    // After clipping, the rectangle covers luma columns 190 to 199 and rows 60 to 71. The chroma
    // clear takes the same luma coordinates and halves them: pairs 95 to 99 in rows 30 to 35.
    ASSERT_EQ(QV_OK, vpmi9_CPUclearNV12T_Y_Rect(Server(), t, 0, 0xEB, &rect));
    ASSERT_EQ(QV_OK, vpmi9_CPUclearNV12T_UV_Rect(Server(), t, 0, 1, 2, &rect));
    wrong = 0;
    for (uint32_t y = 0; y < 72; ++y)
        for (uint32_t x = 0; x < 200; ++x)
            wrong += b[vpmiNV12TOffsetY(l, x, y)] != ((x >= 190 && y >= 60) ? 0xEB : 0x10);
    for (uint32_t r = 0; r < 36; ++r)
        for (uint32_t j = 0; j < 100; ++j) {
            const bool in = 2 * j >= 190 && 2 * r >= 60;
            const uint32_t cu = (2 * j & ~15u) + (j & 7u);
            wrong += b[vpmiNV12TOffsetUV(l, cu, r)] != (in ? 1 : 0x80);
            wrong += b[vpmiNV12TOffsetUV(l, cu + 8, r)] != (in ? 2 : 0x90);
        }
    EXPECT_EQ(0u, wrong);
    RM_RESOURCE_KRV* linear = Make(120, 200, 72, false);
    // The tiled clear refuses a linear surface with an error instead of writing at tiled offsets
    // into it.
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUclearNV12T(Server(), linear, 0, 0, 0, 0));
}

TEST_F(CpuSurfaces, LinearTiledLinearRoundTrip)
{
    RM_RESOURCE_KRV* lin = Make(120, 320, 200, false);
    RM_RESOURCE_KRV* til = Make(120, 320, 200, true);
    RM_RESOURCE_KRV* out = Make(120, 320, 200, false);
    ASSERT_TRUE(lin && til && out);
    const uint32_t pitch = lin->pSubResources[0].Pitch;
    uint8_t* src = Bytes(lin);
    // 300 rows are the 200 luma rows and the 100 interleaved chroma rows that follow them at the
    // same pitch.
    for (uint32_t y = 0; y < 300; ++y)
        for (uint32_t x = 0; x < 320; ++x) src[(size_t)y * pitch + x] = (uint8_t)(x * 3 + y * 5);
    ASSERT_EQ(QV_OK, vpmi9_CPUNV12LtoNV12T(Server(), lin, 0, til, 0));
    const VPM9_NV12T_LAYOUT l = vpmiNV12TLayout(320, 200);
    // One sample is looked up by its tiled address, where 9 * 3 + 7 * 5 = 62 is expected. This
    // shows that the intermediate surface is really tiled, which the round trip alone would not.
    EXPECT_EQ(src[7 * pitch + 9], Bytes(til)[vpmiNV12TOffsetY(l, 9, 7)]);
    ASSERT_EQ(QV_OK, vpmi9_CPUNV12TtoNV12L(Server(), til, 0, out, 0));
    uint8_t* dst = Bytes(out);
    // The output has its own pitch, read from its own record; it is not assumed to equal the
    // source's.
    const uint32_t outPitch = out->pSubResources[0].Pitch;
    size_t wrong = 0;
    for (uint32_t y = 0; y < 300; ++y)
        wrong += std::memcmp(&dst[(size_t)y * outPitch], &src[(size_t)y * pitch], 320) != 0;
    EXPECT_EQ(0u, wrong);
    // Different sizes or a tiled source are refused.
    RM_RESOURCE_KRV* other = Make(120, 160, 200, true);
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUNV12LtoNV12T(Server(), lin, 0, other, 0));
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUNV12LtoNV12T(Server(), til, 0, til, 0));
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUNV12LtoNV12T(Server(), lin, 0, out, 0));
    // This surface differs from the good one in height alone, as the earlier one does in width,
    // and the next in format. Each refusal thus has a single cause.
    RM_RESOURCE_KRV* shorter = Make(120, 320, 100, false);
    RM_RESOURCE_KRV* rgb = Make(80, 320, 200, false);
    ASSERT_TRUE(shorter && rgb);
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUNV12LtoNV12T(Server(), rgb, 0, til, 0));
    // Make creates a single surface, so sub-resource 1 does not exist and must be refused on the
    // source side here and on the destination side further down.
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUNV12LtoNV12T(Server(), lin, 1, til, 0));
    // And back: the tiled side must be the source, the linear side NV12 of
    // the same size.
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUNV12TtoNV12L(Server(), til, 0, shorter, 0));
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUNV12TtoNV12L(Server(), other, 0, out, 0));
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUNV12TtoNV12L(Server(), lin, 0, out, 0));
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUNV12TtoNV12L(Server(), til, 0, til, 0));
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUNV12TtoNV12L(Server(), til, 0, rgb, 0));
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUNV12TtoNV12L(Server(), til, 0, out, 1));
    // None of the refusals wrote into the round trip's result.
    wrong = 0;
    for (uint32_t y = 0; y < 300; ++y)
        wrong += std::memcmp(&dst[(size_t)y * outPitch], &src[(size_t)y * pitch], 320) != 0;
    EXPECT_EQ(0u, wrong);
}

TEST_F(CpuSurfaces, PackedFormatsAndCopies)
{
    RM_RESOURCE_KRV* uyvy = Make(68, 64, 4, false);
    RM_RESOURCE_KRV* yuy2 = Make(99, 64, 4, false);
    ASSERT_TRUE(uyvy && yuy2);
    uint8_t* u = Bytes(uyvy);
    const uint32_t word = 0x11223344u;
    std::memcpy(u, &word, 4);
    ASSERT_EQ(QV_OK, vpmi9_CPUUYVYtoYUY2L(Server(), uyvy, 0, yuy2, 0));
    uint32_t swapped = 0;
    std::memcpy(&swapped, Bytes(yuy2), 4);
    // The conversion exchanges the two bytes of each 16-bit half. In memory 44 33 22 11 becomes 33
    // 44 11 22, which reads back as 0x22114433.
    EXPECT_EQ(0x22114433u, swapped);
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUUYVYtoYUY2L(Server(), yuy2, 0, uyvy, 0));

    // The null rectangle clears the whole surface. Each 32-bit word covers two pixels, so a row of
    // 64 pixels has 32 words to check.
    ASSERT_EQ(QV_OK, vpmi9_CPUclearUYVY(Server(), uyvy, 0, 0x10, 0x20, 0x30, nullptr));
    const uint32_t pitch = uyvy->pSubResources[0].Pitch;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t i = 0; i < 32; ++i) {
            uint32_t v = 0;
            std::memcpy(&v, u + (size_t)y * pitch + 4 * i, 4);
            ASSERT_EQ(0x20302010u, v) << "row " << y << " pair " << i;  // U Y V Y
        }

    RM_RESOURCE_KRV* copy = Make(68, 64, 4, false);
    ASSERT_EQ(QV_OK, vpmi9_CPUSysMemtoSurface(Server(), uyvy, 0, copy, 0));
    // 128 bytes are one row of 64 pixels at two bytes each; the comparison stops there and does
    // not depend on the pitch.
    EXPECT_EQ(0, std::memcmp(Bytes(copy), u, 128));
    EXPECT_EQ((QVRESULT)0x80000008u, vpmi9_CPUSysMemtoSurface(Server(), uyvy, 0, yuy2, 0));
}

TEST_F(CpuSurfaces, VideomemcpyCopiesOnTheCopyEngine)
{
    RM_RESOURCE_KRV* a = Make(68, 64, 8, false);
    RM_RESOURCE_KRV* b = Make(68, 64, 8, false);
    ASSERT_TRUE(a && b);
    uint8_t* from = Bytes(a);
    for (uint32_t i = 0; i < 512; ++i) from[i] = (uint8_t)(i * 7);
    std::memset(Bytes(b), 0, 1024);
    MM_ALLOCATION_KRV* dst = rmSubResAllocation(b, 0);
    MM_ALLOCATION_KRV* src = rmSubResAllocation(a, 0);
    ASSERT_EQ(QV_OK, Videomemcpy(Server(), dst, src, 300));
    // The copy is queued for the engine, so the flush has to come before the CPU reads the
    // destination.
    ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_EQ(0, std::memcmp(Bytes(b), from, 300));
    // The source byte at 300 is 300 * 7 modulo 256 = 52, not zero, so a copy running one byte too
    // far would show in the cleared destination.
    EXPECT_EQ(0u, Bytes(b)[300]);  // no further
    // A length one byte above the source allocation's size is refused, as is a null destination
    // below; both give the same error code.
    EXPECT_EQ((QVRESULT)0x80000003u, Videomemcpy(Server(), dst, src, (uint32_t)src->Size + 1));
    EXPECT_EQ((QVRESULT)0x80000003u, Videomemcpy(Server(), nullptr, src, 4));
}

// Rectangle clears of tiled NV12 against the address functions: every luma
// byte inside the clipped rectangle and every chroma pair under its even
// pixels and rows takes the value, every other byte of the surface keeps
// its own; rectangles across tile edges, at odd starts, clipped, and a
// surface wider than the clear's row piece.
struct ClearCase {
    const char* name;
    uint32_t w, h;
    TIV2_RECT rect;
};
// A surface of 264 by 140 has three tiles across, the last holding 8 columns, and two luma tile
// rows, the second holding 12. The rectangles can thus cross tile edges in both directions.
const ClearCase kClearCases[] = {
    {"whole", 264, 140, {0, 0, 264, 140}},
    {"odd start across tile edges", 264, 140, {3, 5, 131, 133}},
    {"one tile column's edge", 264, 140, {127, 1, 129, 130}},
    {"two by two", 264, 140, {1, 1, 3, 3}},
    {"clipped", 264, 140, {250, 120, 400, 300}},
    {"wider than a row piece", 4230, 6, {2, 0, 4229, 5}},
};

// The fixture already derives from the test base class, so the parameter comes through
// WithParamInterface; TestWithParam would bring in that base a second time.
class CpuClearTable : public CpuSurfaces, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(CpuClearTable, LumaAndChromaRectanglesWhereTheAddressesPutThem)
{
    const ClearCase& c = GetParam();
    RM_RESOURCE_KRV* t = Make(120, c.w, c.h, true);
    ASSERT_NE(nullptr, t);
    const VPM9_NV12T_LAYOUT l = vpmiNV12TLayout(c.w, c.h);
    const uint64_t bytes = vpmiNV12TBytes(c.w, c.h);
    uint8_t* b = Bytes(t);
    std::mt19937 rng(7);
    for (uint64_t i = 0; i < bytes; ++i) b[i] = (uint8_t)rng();
    // The expected image starts as a copy of the random contents, tile padding included. Comparing
    // all bytes afterwards reveals stray writes as well as missing ones.
    std::vector<uint8_t> expected(b, b + bytes);
    const int32_t x0 = c.rect.left, y0 = c.rect.top;
    const int32_t x1 = std::min<int32_t>(c.rect.right, (int32_t)c.w), y1 = std::min<int32_t>(c.rect.bottom, (int32_t)c.h);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) expected[vpmiNV12TOffsetY(l, (uint32_t)x, (uint32_t)y)] = 0xEB;
    // The loop steps by two from the rectangle's own start, odd or not. For {1, 1, 3, 3} it runs
    // once, at x = 1 and y = 1, and marks pair 0 of row 0, though the luma rectangle also takes in
    // pixel 2 of pair 1.
    for (int32_t y = y0; y < std::min<int32_t>(y1, (int32_t)(c.h & ~1u)); y += 2)
        for (int32_t x = x0; x < x1; x += 2) {
            const uint32_t j = (uint32_t)x / 2u, r = (uint32_t)y / 2u;
            const uint32_t cu = (2 * j & ~15u) + (j & 7u);
            expected[vpmiNV12TOffsetUV(l, cu, r)] = 0x11;
            expected[vpmiNV12TOffsetUV(l, cu + 8, r)] = 0x22;
        }
    ASSERT_EQ(QV_OK, vpmi9_CPUclearNV12T_Y_Rect(Server(), t, 0, 0xEB, &c.rect));
    ASSERT_EQ(QV_OK, vpmi9_CPUclearNV12T_UV_Rect(Server(), t, 0, 0x11, 0x22, &c.rect));
    size_t wrong = 0, first = SIZE_MAX;
    for (uint64_t i = 0; i < bytes; ++i)
        if (b[i] != expected[i]) {
            ++wrong;
            if (first == SIZE_MAX) first = i;
        }
    EXPECT_EQ(0u, wrong) << "first wrong byte at " << first;
}

INSTANTIATE_TEST_SUITE_P(Rects, CpuClearTable, ::testing::ValuesIn(kClearCases),
                         [](const ::testing::TestParamInfo<ClearCase>& i) {
                             std::string n = i.param.name;
                             // Test names may not contain spaces, so "two by two" becomes
                             // "two_by_two". The cast to unsigned char is needed because isalnum
                             // is undefined for negative values. The resulting names must stay
                             // unique within the suite.
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

// The tiled NV12 to XRGB conversion reads each pixel's luma and its chroma
// pair where the address functions put them: pictures of one band, of
// several with a short last one, of a width off the tiles.
struct XrgbSize {
    uint32_t w, h;
};
class CpuXrgbTable : public CpuSurfaces, public ::testing::WithParamInterface<XrgbSize> {};

// Limits the value before the conversion, as converting a double outside the byte's range is
// undefined. The cast truncates, so the callers add 0.5 to round to nearest.
uint8_t Clamp(double v) { return v <= 0.0 ? 0 : v >= 255.0 ? 255 : (uint8_t)v; }

TEST_P(CpuXrgbTable, EveryPixelFromItsLumaAndChromaPair)
{
    const uint32_t w = GetParam().w, h = GetParam().h;
    RM_RESOURCE_KRV* t = Make(120, w, h, true);
    RM_RESOURCE_KRV* out = Make(80, w, h, false);
    ASSERT_TRUE(t && out);
    const VPM9_NV12T_LAYOUT l = vpmiNV12TLayout(w, h);
    uint8_t* b = Bytes(t);
    std::mt19937 rng(11);
    for (uint64_t i = 0; i < vpmiNV12TBytes(w, h); ++i) b[i] = (uint8_t)rng();
    ASSERT_EQ(QV_OK, vpmi9_CPUNV12T_XRGBL(Server(), t, 0, out, 0));
    const uint8_t* o = Bytes(out);
    const uint32_t pitch = out->pSubResources[0].Pitch;
    size_t wrong = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Two neighbouring pixels on two neighbouring rows share one chroma pair, hence x / 2
            // and y / 2. Pixels (6, 4) and (7, 5) both read pair 3 of row 2.
            const uint32_t j = x / 2u;
            const uint32_t cu = (2 * j & ~15u) + (j & 7u);
            const double Y = b[vpmiNV12TOffsetY(l, x, y)];
            const double U = b[vpmiNV12TOffsetUV(l, cu, y / 2)] - 128.0;
            const double V = b[vpmiNV12TOffsetUV(l, cu + 8, y / 2)] - 128.0;
            // Luma is used at full range, with no 16 subtracted. For Y 100, U byte 128 and V byte
            // 178, the differences are 0 and 50, giving red 170, green 64 and blue 100, or
            // 0xFFAA4064. The comparison is exact, so a change of coefficients or rounding in the
            // routine fails here.
            const uint32_t want = 0xFF000000u | (uint32_t)Clamp(Y + 1.402 * V + 0.5) << 16 |
                                  (uint32_t)Clamp(Y - 0.3441 * U - 0.7141 * V + 0.5) << 8 |
                                  Clamp(Y + 1.772 * U + 0.5);
            uint32_t got;
            std::memcpy(&got, o + (size_t)y * pitch + 4 * x, 4);
            wrong += got != want;
        }
    EXPECT_EQ(0u, wrong);
}

// 130 reaches two columns into a second tile, and a height of 130 puts two luma rows into a second
// tile row, while its 65 chroma rows still fit in one.
INSTANTIATE_TEST_SUITE_P(Sizes, CpuXrgbTable,
                         ::testing::Values(XrgbSize{48, 20}, XrgbSize{200, 72}, XrgbSize{130, 34},
                                           XrgbSize{264, 130}));

// P010 copies against the address functions, tiled and linear on either
// side: every luma sample of the rectangle and the chroma pair under each
// destination pixel (from the source pair as far from the source
// rectangle's first pair) where GetAddrOffsetInBytes_TRB002 or the linear
// rows put them, nothing else written.
struct P010Case {
    const char* name;
    bool srcTiled, dstTiled;
    TIV2_RECT src, dst;
};
// Source and destination rectangles have equal sizes in each case; the expected image takes width
// and height from the source rectangle alone and does no scaling.
const P010Case kP010Cases[] = {
    {"linear to tiled whole", false, true, {0, 0, 200, 90}, {0, 0, 200, 90}},
    {"tiled to linear whole", true, false, {0, 0, 200, 90}, {0, 0, 200, 90}},
    {"tiled to tiled across tiles", true, true, {4, 2, 180, 80}, {10, 6, 186, 84}},
    {"linear to tiled odd starts", false, true, {3, 1, 133, 70}, {5, 3, 135, 72}},
    {"tiled to linear mixed parity", true, false, {3, 2, 100, 50}, {8, 5, 105, 53}},
};

class CpuP010Table : public CpuSurfaces, public ::testing::WithParamInterface<P010Case> {};

TEST_P(CpuP010Table, SamplesWhereTheAddressFunctionsPutThem)
{
    const P010Case& c = GetParam();
    const uint32_t W = 200, H = 90;
    RM_RESOURCE_KRV* src = Make(48, W, H, c.srcTiled);
    RM_RESOURCE_KRV* dst = Make(48, W, H, c.dstTiled);
    ASSERT_TRUE(src && dst);
    // Tiled chroma begins at the height rounded up to 16 rows, 96 for 90, whereas linear chroma
    // follows directly at row 90. The two lambdas below must keep this difference.
    const uint32_t ha = (H + 15u) & ~15u;
    const uint32_t fourcc = 0x30313050u;
    // Byte offset of luma (x, y) and of component k of chroma pair p, row r.
    auto luma = [&](RM_RESOURCE_KRV* r, uint32_t x, uint32_t y) -> uint64_t {
        if (rmFlagTest(r->Flags, DEV_RMF_TILED))
            return GetAddrOffsetInBytes_TRB002(x, y, 0, W, ha, 0, 1, 0, 0, 0, fourcc);
        return (uint64_t)y * r->pSubResources[0].Pitch + 2u * x;
    };
    auto chroma = [&](RM_RESOURCE_KRV* r, uint32_t p, uint32_t row, uint32_t k) -> uint64_t {
        if (rmFlagTest(r->Flags, DEV_RMF_TILED)) {
            // Columns count 16-bit samples here, in groups of eight U and eight V. Pair 13 has U
            // at column 21 and V, with k = 1, at column 29.
            const uint32_t cu = (2 * p & ~15u) + (p & 7u) + 8u * k;
            return GetAddrOffsetInBytes_TRB002(cu, ha + row, 0, W, ha, 0, 1, 0, 0, 0, fourcc);
        }
        return (uint64_t)(H + row) * r->pSubResources[0].Pitch + 4u * p + 2u * k;
    };
    // The tiled size covers the padded luma and the chroma rows, 96 + 45 = 141, while a linear
    // surface needs pitch times 135 rows.
    const uint64_t sbytes = c.srcTiled ? vpmiTiledBytes(W, ha + H / 2, 1) : (uint64_t)src->pSubResources[0].Pitch * (H + H / 2);
    const uint64_t dbytes = c.dstTiled ? vpmiTiledBytes(W, ha + H / 2, 1) : (uint64_t)dst->pSubResources[0].Pitch * (H + H / 2);
    uint8_t* s = Bytes(src);
    uint8_t* d = Bytes(dst);
    std::mt19937 rng(5);
    for (uint64_t i = 0; i < sbytes; ++i) s[i] = (uint8_t)rng();
    for (uint64_t i = 0; i < dbytes; ++i) d[i] = (uint8_t)rng();
    std::vector<uint8_t> expected(d, d + dbytes);
    const uint32_t w = (uint32_t)(c.src.right - c.src.left), h = (uint32_t)(c.src.bottom - c.src.top);
    const uint32_t sx = (uint32_t)c.src.left, sy = (uint32_t)c.src.top;
    const uint32_t dx = (uint32_t)c.dst.left, dy = (uint32_t)c.dst.top;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            std::memcpy(&expected[luma(dst, dx + x, dy + y)], &s[luma(src, sx + x, sy + y)], 2);
    // The rows and pairs are those touched by the destination rectangle, both ends included. In
    // the mixed parity case, 48 rows from row 5 touch chroma rows 2 to 26, which is 25 rows. They
    // come from source rows 1 to 25, one more than the source rectangle itself covers.
    for (uint32_t r = dy / 2; r <= (dy + h - 1) / 2; ++r)
        for (uint32_t p = dx / 2; p <= (dx + w - 1) / 2; ++p)
            for (uint32_t k = 0; k < 2; ++k)
                std::memcpy(&expected[chroma(dst, p, r, k)], &s[chroma(src, p - dx / 2 + sx / 2, r - dy / 2 + sy / 2, k)], 2);
    // Value initialization zeroes the fields not set below, so the copy gets nothing but the two
    // surfaces and their rectangles.
    VPM9_BLT_ARG_KRV a{};
    a.pSrcResource = src;
    a.pDstResource = dst;
    a.SrcRect = c.src;
    a.DstRect = c.dst;
    ASSERT_EQ(QV_OK, vpmi9_CPUBlt_P010toP010(Server(), &a));
    size_t wrong = 0, first = SIZE_MAX;
    // The scan covers the destination's padding as well, and the first differing offset is kept
    // because it helps to tell a wrong tile from a wrong plane.
    for (uint64_t i = 0; i < dbytes; ++i)
        if (d[i] != expected[i]) {
            ++wrong;
            if (first == SIZE_MAX) first = i;
        }
    EXPECT_EQ(0u, wrong) << "first wrong byte at " << first;
}

INSTANTIATE_TEST_SUITE_P(Rects, CpuP010Table, ::testing::ValuesIn(kP010Cases),
                         [](const ::testing::TestParamInfo<P010Case>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

}  // namespace
