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

}  // namespace
