// The emulated kernel driver's copy engine against the library's copy
// entries and resource layouts: copies and fills written by
// hwmVidMemCopy_krv and hwmiVidMemColorFill_krv, submitted by cmFlush and
// carried out by the stand-in, read back element by element through the
// library's own CPU addressing (rmiCalcTileAddr_krv). The two sides are
// written apart, so every element that lands where the library expects it
// checks both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Korvel/Server/hwm_copy.h"
#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/rm_create.h"
#include "Korvel/Server/rm_format.h"
#include "os_mem.h"
#include "qv_kmd_emul.h"

namespace {

// Formats of each pixel size (DXGI numbering below 70).
constexpr uint32_t kFormatR16Uint = 57;
constexpr uint32_t kFormatR32Uint = 42;
constexpr uint32_t kFormatR16G16B16A16Uint = 12;
constexpr uint32_t kFormatR32G32B32A32Uint = 3;

uint32_t FormatOf(uint32_t bpp)
{
    switch (bpp) {
    case 8: return HW_FMT_R8_UINT;
    case 16: return kFormatR16Uint;
    case 32: return kFormatR32Uint;
    case 64: return kFormatR16G16B16A16Uint;
    default: return kFormatR32G32B32A32Uint;
    }
}

// Tile width and height in elements by pixel size, single-sampled.
void TileOf(uint32_t bpp, uint32_t* tw, uint32_t* th)
{
    switch (bpp) {
    case 8: *tw = 128, *th = 128; break;
    case 16: *tw = 128, *th = 64; break;
    case 32: *tw = 64, *th = 64; break;
    case 64: *tw = 64, *th = 32; break;
    default: *tw = 32, *th = 32; break;
    }
}

// The byte value the pattern puts into byte b of element (x, y).
uint8_t PatternByte(uint32_t x, uint32_t y, uint32_t b)
{
    return static_cast<uint8_t>(x * 7 + y * 131 + b * 29 + 1);
}

class KmdCopyEngine : public hwmopstest::CreatedServer {
protected:
    void SetUp() override
    {
        hwmopstest::CreatedServer::SetUp();
        Up();
    }
    void TearDown() override
    {
        for (RM_RESOURCE_KRV* r : resources_) {
            rmDestroyResource_krv(Server(), r);
            osFreeMem(r);
        }
        resources_.clear();
        hwmopstest::CreatedServer::TearDown();
    }

    // A 2D texture, tiled unless linear is asked for.
    RM_RESOURCE_KRV* Texture(uint32_t bpp, uint32_t width, uint32_t height, bool linear,
                             uint32_t mips = 1)
    {
        RMARG_CALC_KRV c{};
        rmFlagSet(c.Flags, RM_FLAG_TEXTURE);
        if (linear) rmFlagSet(c.Flags, RM_FLAG_LINEAR);
        c.SubResourceCount = mips;
        c.Depth = 1;
        c.Dimension = RM_DIMENSION_2D;
        c.Format = FormatOf(bpp);
        const uint32_t size = rmCalcPrivateResourceSize_krv(Server(), &c);
        EXPECT_GE(size, sizeof(RM_RESOURCE_KRV));
        void* p = nullptr;
        EXPECT_EQ(0u, osAllocMem(size, TAG_DQ70, &p));
        RM_RESOURCE_KRV* r = static_cast<RM_RESOURCE_KRV*>(p);
        r->Pool = RM_POOL_VIDEO;
        r->Dimension = RM_DIMENSION_2D;
        r->Width = width;
        r->Height = height;
        r->Depth = 1;
        r->MipLevels = mips;
        r->ArraySize = 1;
        r->SubResourceCount = mips;
        r->Flags = c.Flags;
        r->Hw_Surf_Format = c.Format;
        RMARG_CREATERESOURCE_KRV arg{};
        arg.pResource = r;
        EXPECT_EQ(QV_OK, rmCreateResource_krv(Server(), &arg));
        resources_.push_back(r);
        EXPECT_EQ(bpp, r->BitsPerElement);
        EXPECT_EQ(!linear, rmFlagTest(r->Flags, RM_FLAG_TILED));
        return r;
    }

    const RM_SUBRESOURCEINFO_KRV& Sub(const RM_RESOURCE_KRV* r, uint32_t sub) const
    {
        return r->pSubResources[sub];
    }

    // The host memory of a sub-resource's first slice.
    uint8_t* Memory(const RM_RESOURCE_KRV* r, uint32_t sub)
    {
        MM_ALLOCATION_KRV* a = rmSubResAllocation(r, sub);
        size_t size = 0;
        uint8_t* base = static_cast<uint8_t*>(qvemu::AllocationMemory(Handle(a), &size));
        EXPECT_NE(nullptr, base);
        return base + Sub(r, sub).pSlices[0].Offset;
    }

    // Byte offset of element (x, y) from the slice's start, as the CPU
    // paths of the library address it.
    uint32_t ElementAt(const RM_RESOURCE_KRV* r, uint32_t sub, uint32_t x, uint32_t y) const
    {
        const RM_SUBRESOURCEINFO_KRV& s = Sub(r, sub);
        return rmiCalcAddrOffset_krv(r, &s, &s.pSlices[0], r->BitsPerElement, x, y, 0);
    }

    // One side of a copy as the resource manager's surface copy describes it.
    HWMARG_DESC2D_KRV Side(RM_RESOURCE_KRV* r, uint32_t sub, uint32_t x = 0, uint32_t y = 0)
    {
        const RM_SUBRESOURCEINFO_KRV& s = Sub(r, sub);
        HWMARG_DESC2D_KRV d{};
        d.pAllocation = rmSubResAllocation(r, sub);
        d.Offset = s.pSlices[0].Offset;
        if (rmFlagTest(r->Flags, RM_FLAG_TILED)) d.Flags |= HWM_DESC_TILED;
        if (s.Status & 8u) d.Flags |= HWM_DESC_TILED_POW2;
        d.X = x;
        d.Y = y;
        d.BitsPerPixel = r->BitsPerElement;
        d.Pitch = s.PitchInElements;
        d.Height = s.PaddedHeight;
        return d;
    }

    QVRESULT Copy(const HWMARG_DESC2D_KRV& dst, const HWMARG_DESC2D_KRV& src, uint32_t width,
                  uint32_t height)
    {
        HWMARG_VIDMEMCOPY_KRV c{};
        c.Copy2D.Dst = dst;
        c.Copy2D.Src = src;
        c.Copy2D.Size = {width, height};
        c.CopyFlags = HWM_COPY_2D;
        return hwmVidMemCopy_krv(Server(), &c, nullptr);
    }

    // Writes the pattern into every element of a sub-resource.
    void Pattern(RM_RESOURCE_KRV* r, uint32_t sub)
    {
        const RM_SUBRESOURCEINFO_KRV& s = Sub(r, sub);
        uint8_t* m = Memory(r, sub);
        const uint32_t bytes = r->BitsPerElement / 8;
        for (uint32_t y = 0; y < s.Height; ++y)
            for (uint32_t x = 0; x < s.Width; ++x)
                for (uint32_t b = 0; b < bytes; ++b) m[ElementAt(r, sub, x, y) + b] = PatternByte(x, y, b);
    }

    // The first element of a sub-resource that does not hold the pattern,
    // as text; empty when every element does.
    std::string Mismatch(const RM_RESOURCE_KRV* r, uint32_t sub)
    {
        const RM_SUBRESOURCEINFO_KRV& s = Sub(r, sub);
        const uint8_t* m = Memory(r, sub);
        const uint32_t bytes = r->BitsPerElement / 8;
        for (uint32_t y = 0; y < s.Height; ++y)
            for (uint32_t x = 0; x < s.Width; ++x)
                for (uint32_t b = 0; b < bytes; ++b)
                    if (m[ElementAt(r, sub, x, y) + b] != PatternByte(x, y, b))
                        return "element (" + std::to_string(x) + "," + std::to_string(y) + ") byte " +
                               std::to_string(b) + "\n" + qvemu::Decode(last_);
        return "";
    }

    void Clear(RM_RESOURCE_KRV* r, uint32_t sub)
    {
        std::memset(Memory(r, sub), 0, Sub(r, sub).SliceSize);
    }

    // Submits and checks that every copy-engine operation was carried out.
    void Run()
    {
        Submit();
        ASSERT_FALSE(last_.copyEngineOps.empty()) << qvemu::Decode(last_);
        for (const qvemu::CopyEngineOp& op : last_.copyEngineOps)
            ASSERT_TRUE(op.performed) << qvemu::Decode(last_);
    }

    std::vector<RM_RESOURCE_KRV*> resources_;
};

// Pixel size by tiled layout: whole tiles with one, two and three tiles per
// row (two tile rows each, so that odd tile rows are crossed), and a mip
// smaller than a tile, wider than tall and taller than wide. Each is copied
// into a linear texture and back.
struct LayoutCase {
    const char* name;
    uint32_t tilesWide, tilesHigh;  // size of sub-resource 0 in tiles (mip chains: its size)
    uint32_t mips;                  // 1: whole tiles; 2: copy mip 1 of the chain
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class KmdCopyEngineLayouts
    : public KmdCopyEngine,
      public ::testing::WithParamInterface<std::tuple<uint32_t, LayoutCase>> {};

TEST_P(KmdCopyEngineLayouts, TiledToLinearAndBackElementByElement)
{
    const uint32_t bpp = std::get<0>(GetParam());
    const LayoutCase lc = std::get<1>(GetParam());
    uint32_t tw, th;
    TileOf(bpp, &tw, &th);
    RM_RESOURCE_KRV* tiled = Texture(bpp, tw * lc.tilesWide, th * lc.tilesHigh, false, lc.mips);
    const uint32_t sub = lc.mips - 1;
    const RM_SUBRESOURCEINFO_KRV& s = Sub(tiled, sub);
    if (lc.mips == 1) {
        ASSERT_EQ(lc.tilesWide, s.TileField);
        ASSERT_EQ(0u, s.Status & 8u);
    } else {
        ASSERT_NE(0u, s.Status & 8u) << "mip 1 must be smaller than a tile";
    }
    RM_RESOURCE_KRV* linear = Texture(bpp, s.Width, s.Height, true);

    Pattern(tiled, sub);
    ASSERT_EQ(QV_OK, Copy(Side(linear, 0), Side(tiled, sub), s.Width, s.Height));
    Run();
    EXPECT_EQ("", Mismatch(linear, 0)) << "tiled to linear";

    Clear(tiled, sub);
    ASSERT_EQ(QV_OK, Copy(Side(tiled, sub), Side(linear, 0), s.Width, s.Height));
    Run();
    EXPECT_EQ("", Mismatch(tiled, sub)) << "linear to tiled";
}

const LayoutCase kLayouts[] = {
    {"OneTilePerRow", 1, 2, 1},
    {"TwoTilesPerRow", 2, 2, 1},
    {"ThreeTilesPerRow", 3, 2, 1},
    {"SmallMipWide", 2, 1, 2},
    {"SmallMipTall", 1, 2, 2},
};

INSTANTIATE_TEST_SUITE_P(PixelSizes, KmdCopyEngineLayouts,
                         ::testing::Combine(::testing::Values(8u, 16u, 32u, 64u, 128u),
                                            ::testing::ValuesIn(kLayouts)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "bpp" +
                                    std::get<1>(info.param).name;
                         });

// The acceptance case: random bytes in a tiled 32-bpp 256 x 256 texture,
// copied into a linear one, read through a lock; and back.
TEST_F(KmdCopyEngine, RandomTiledTextureSurvivesTheRoundTripThroughALock)
{
    RM_RESOURCE_KRV* tiled = Texture(32, 256, 256, false);
    RM_RESOURCE_KRV* linear = Texture(32, 256, 256, true);
    std::mt19937 rng(13);
    std::vector<uint32_t> pixels(256 * 256);
    for (uint32_t& p : pixels) p = rng();
    uint8_t* t = Memory(tiled, 0);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) std::memcpy(t + ElementAt(tiled, 0, x, y), &pixels[y * 256 + x], 4);

    ASSERT_EQ(QV_OK, Copy(Side(linear, 0), Side(tiled, 0), 256, 256));
    Run();
    void* address = nullptr;
    uint32_t pitch = 0;
    RMARG_LOCK_KRV lock{linear, 0, {1, 0, 0, 0}, nullptr, &address, &pitch, nullptr};
    ASSERT_EQ(QV_OK, rmLock_krv(Server(), &lock));
    ASSERT_NE(nullptr, address);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 256; ++y)
        if (std::memcmp(static_cast<uint8_t*>(address) + y * pitch, &pixels[y * 256], 1024) != 0) ++wrong;
    RMARG_UNLOCK_KRV unlock{linear, 0, 0};
    EXPECT_EQ(QV_OK, rmUnlock_krv(Server(), &unlock));
    EXPECT_EQ(0u, wrong) << "rows differ after tiled to linear";

    std::memset(t, 0, Sub(tiled, 0).SliceSize);
    ASSERT_EQ(QV_OK, Copy(Side(tiled, 0), Side(linear, 0), 256, 256));
    Run();
    wrong = 0;
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            if (std::memcmp(t + ElementAt(tiled, 0, x, y), &pixels[y * 256 + x], 4) != 0) ++wrong;
    EXPECT_EQ(0u, wrong) << "elements differ after linear to tiled";
}

// Fills of linear and tiled targets, and of 64-bit pixels (the colour's 32
// bits, then zeros); nothing outside the rectangle changes.
TEST_F(KmdCopyEngine, ColourFillsLinearTiledAndWidePixels)
{
    struct Case {
        const char* what;
        uint32_t bpp;
        bool linear;
        uint32_t x, y, width, height;
    } cases[] = {
        {"linear 32 bpp", 32, true, 3, 5, 70, 9},
        {"tiled 32 bpp across tile rows and columns", 32, false, 50, 60, 40, 10},
        {"tiled 64 bpp", 64, false, 60, 30, 10, 5},
    };
    for (const Case& c : cases) {
        RM_RESOURCE_KRV* r = Texture(c.bpp, 128, 128, c.linear);
        std::memset(Memory(r, 0), 0xAA, Sub(r, 0).SliceSize);
        HWMARG_VIDMEMCOLORFILL_KRV fill{};
        fill.Dst = Side(r, 0, c.x, c.y);
        fill.Size = {c.width, c.height};
        fill.Color = 0x11223344;
        ASSERT_EQ(QV_OK, hwmiVidMemColorFill_krv(Server(), &fill, nullptr)) << c.what;
        Run();
        const uint8_t colour[4] = {0x44, 0x33, 0x22, 0x11};
        const uint8_t* m = Memory(r, 0);
        std::string wrong;
        for (uint32_t y = 0; y < 128 && wrong.empty(); ++y)
            for (uint32_t x = 0; x < 128 && wrong.empty(); ++x) {
                const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                for (uint32_t b = 0; b < c.bpp / 8; ++b) {
                    const uint8_t want = !inside ? 0xAA : b < 4 ? colour[b] : 0;
                    if (m[ElementAt(r, 0, x, y) + b] != want)
                        wrong = "(" + std::to_string(x) + "," + std::to_string(y) + ") byte " + std::to_string(b);
                }
            }
        EXPECT_EQ("", wrong) << c.what << "\n" << qvemu::Decode(last_);
    }
}

// A host copy into a tiled surface, in chunks of 100 bytes (the room figure):
// rows of 100 pixels go in pieces of 25.
TEST_F(KmdCopyEngine, HostCopyIntoATiledSurfaceInSmallChunks)
{
    RM_RESOURCE_KRV* r = Texture(32, 128, 128, false);
    std::memset(Memory(r, 0), 0, Sub(r, 0).SliceSize);
    const uint32_t width = 100, height = 4, x0 = 10, y0 = 62;  // across the first tile row
    std::vector<uint32_t> host(width * height);
    for (uint32_t i = 0; i < host.size(); ++i) host[i] = 0x01000000u * (i % 251) + i + 1;
    HWMARG_DESC2D_KRV src{};
    src.Flags = HWM_DESC_HOST;
    src.pHostData = host.data();
    src.BitsPerPixel = 32;
    src.Pitch = width;
    src.Height = height;
    OpenBuffer();
    Server()->RoomFigure = 100;
    ASSERT_EQ(QV_OK, Copy(Side(r, 0, x0, y0), src, width, height));
    Run();
    EXPECT_EQ(16u, last_.copyEngineOps.size());
    const uint8_t* m = Memory(r, 0);
    size_t wrong = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (std::memcmp(m + ElementAt(r, 0, x0 + x, y0 + y), &host[y * width + x], 4) != 0) ++wrong;
    EXPECT_EQ(0u, wrong) << qvemu::Decode(last_);
}

// Buffer copies by bit offsets: a half-byte lead and tail from video memory;
// host copies whose ends are partial dwords.
TEST_F(KmdCopyEngine, BufferCopiesMoveExactlyTheirBits)
{
    MM_ALLOCATION_KRV* a = Alloc(4096);
    MM_ALLOCATION_KRV* b = Alloc(4096);
    uint8_t* dst = static_cast<uint8_t*>(qvemu::AllocationMemory(Handle(a)));
    uint8_t* src = static_cast<uint8_t*>(qvemu::AllocationMemory(Handle(b)));
    std::mt19937 rng(5);
    for (uint32_t i = 0; i < 4096; ++i) src[i] = static_cast<uint8_t>(rng());
    auto bit = [](const uint8_t* p, uint64_t i) { return (p[i / 8] >> (i % 8)) & 1u; };

    // Destination bits from the high nibble of byte 100 to the low nibble of
    // byte 140, from source bits 36 bytes and a nibble in.
    std::memset(dst, 0xAA, 4096);
    std::vector<uint8_t> before(dst, dst + 4096);
    HWMARG_VIDMEMCOPY_KRV c{};
    c.Buffer.pDstAllocation = a;
    c.Buffer.DstBitOffset = 100 * 8 + 4;
    c.Buffer.pSrcAllocation = b;
    c.Buffer.SrcBitOffset = 36 * 8 + 4;
    c.Buffer.SizeInBits = 40 * 8;
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
    Run();
    ASSERT_EQ(3u, last_.copyEngineOps.size());
    EXPECT_EQ(0xF0F0F0F0u, last_.copyEngineOps[0].mask);
    EXPECT_EQ(0x0F0F0F0Fu, last_.copyEngineOps[1].mask);
    for (uint64_t i = 0; i < 4096 * 8; ++i) {
        const bool inside = i >= c.Buffer.DstBitOffset && i < c.Buffer.DstBitOffset + 40 * 8;
        const uint32_t want = inside ? bit(src, i - c.Buffer.DstBitOffset + c.Buffer.SrcBitOffset) : bit(before.data(), i);
        ASSERT_EQ(want, bit(dst, i)) << "bit " << i << "\n" << qvemu::Decode(last_);
    }

    // From the host: one byte before a dword boundary (mask 0xFF000000),
    // then whole dwords; two bytes left over at the end; two bytes inside
    // one dword.
    const uint8_t host[12] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};
    const struct {
        uint32_t dstByte, bytes, firstMask;
    } hostCases[] = {{7, 9, 0xFF000000u}, {36, 6, 0x0000FFFFu}, {5, 2, 0x00FFFF00u}};
    for (const auto& k : hostCases) {
        std::memset(dst, 0xAA, 4096);
        HWMARG_VIDMEMCOPY_KRV h{};
        h.Buffer.pDstAllocation = a;
        h.Buffer.DstBitOffset = k.dstByte * 8ull;
        h.Buffer.pSrcHostData = host;
        h.Buffer.SrcFlags = HWM_DESC_HOST;
        h.Buffer.SizeInBits = k.bytes * 8ll;
        ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &h, nullptr));
        Run();
        EXPECT_EQ(k.firstMask, last_.copyEngineOps[0].mask) << k.dstByte;
        for (uint32_t i = 0; i < 64; ++i) {
            const bool inside = i >= k.dstByte && i < k.dstByte + k.bytes;
            ASSERT_EQ(inside ? host[i - k.dstByte] : 0xAA, dst[i]) << "byte " << i << " of the copy to " << k.dstByte
                                                                   << "\n" << qvemu::Decode(last_);
        }
    }
}

// The shader-descriptor uploads: a host sharp copy of two chunks (the second
// null: zeros) and a descriptor sharp copy between allocations.
TEST_F(KmdCopyEngine, SharpCopiesUploadAndMoveDescriptors)
{
    MM_ALLOCATION_KRV* a = Alloc(4096);
    MM_ALLOCATION_KRV* b = Alloc(4096);
    uint8_t* dst = static_cast<uint8_t*>(qvemu::AllocationMemory(Handle(a)));
    uint8_t* src = static_cast<uint8_t*>(qvemu::AllocationMemory(Handle(b)));
    std::memset(dst, 0xAA, 4096);
    for (uint32_t i = 0; i < 4096; ++i) src[i] = static_cast<uint8_t>(i * 3 + 1);

    uint32_t chunk0[4] = {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u};
    const void* chunks[2] = {chunk0, nullptr};
    uint32_t counters[2] = {0, 0};
    HWM_SHARP_CHUNKLIST_KRV list = {chunks, counters, 2};
    HWMARG_VIDMEMCOPY_KRV host{};
    host.Buffer.pDstAllocation = a;
    host.Buffer.DstBitOffset = 72 * 8;
    host.Buffer.pSrcHostData = &list;
    host.Buffer.SrcFlags = HWM_DESC_HOST;
    host.Buffer.SizeInBits = 32 * 8;
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** p) { return hwmHostSharpCopy_krv(Server(), &host, p); }));
    Run();
    const uint8_t* uploaded = reinterpret_cast<const uint8_t*>(chunk0);
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(i < 72 || i >= 104 ? 0xAA : i < 88 ? uploaded[i - 72] : 0, dst[i]) << "byte " << i;

    HWMARG_VIDMEMCOPY_KRV desc{};
    desc.Buffer.pDstAllocation = a;
    desc.Buffer.DstBitOffset = 256 * 8;
    desc.Buffer.pSrcAllocation = b;
    desc.Buffer.SrcBitOffset = 16 * 8;
    desc.Buffer.SizeInBits = 64 * 8;
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** p) { return hwmDescSharpCopy_krv(Server(), &desc, p); }));
    Run();
    EXPECT_EQ(0, std::memcmp(dst + 256, src + 16, 64));
    EXPECT_EQ(0xAA, dst[255]);
    EXPECT_EQ(0xAA, dst[320]);
}

}  // namespace
