// Video surface dumps: slot 45 with its raw and picture files, the CPU
// writers and converters, and the kernel print records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/vpm9_dump.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_tiled.h"
#include "Korvel/Server/vpm/vpp/vpp_test_surface.h"
#include "chip_device_fixture.h"
#include "mm_api.h"
#include "support/plat_temp_dir.h"

namespace {

// Refusals from slot 45 and from the linear NV12 converter carry this code. The file writers
// return a plain 1 when they cannot open their file, so the two kinds of failure can be told
// apart.
constexpr QVRESULT kRefused = (QVRESULT)0x80000008u;

// Reads four bytes in host order. The copy is needed because header fields such as offset 2 are
// not aligned for a direct 32-bit read. There is no bounds check, so callers assert the string's
// size before they read from a file.
uint32_t Word(const std::string& s, size_t off)
{
    uint32_t v = 0;
    std::memcpy(&v, s.data() + off, 4);
    return v;
}

TEST(VideoDumpColours, BT601LimitedRange)
{
    // Luma 16 and 235 are the ends of the limited range. The upper end yields 0xFE rather than
    // 0xFF, and luma 255 has to clamp instead of wrapping. The last entry is saturated red.
    const struct {
        uint8_t y, u, v;
        uint32_t rgb;
    } cases[] = {{16, 128, 128, 0x000000}, {235, 128, 128, 0xFEFEFE}, {255, 128, 128, 0xFFFFFF},
                 {81, 90, 240, 0xFE0000}};
    for (const auto& c : cases)
        EXPECT_EQ(c.rgb, vpmi9_YUVtoXRGB601(c.y, c.u, c.v)) << (int)c.y << "," << (int)c.u << "," << (int)c.v;
}

TEST(VideoDumpColours, AYUVSampleByMatrix)
{
    // The sample's members run Cr, Cb, Y, alpha, so the first has full Cr at luma 128. Its blue
    // byte is just the luma less 16: 128 - 16 = 112 = 0x70. Red overflows and clamps to 0xFF,
    // which leaves green as the byte that the matrix code changes.
    const DXVADDI_AYUVSAMPLE8 red{255, 128, 128, 0}, grey{128, 128, 235, 0};
    EXPECT_EQ(0xFF3470u, vpmi9_AYUVColorToRGBColor_vsq(&red, 1));
    EXPECT_EQ(0xFF1570u, vpmi9_AYUVColorToRGBColor_vsq(&red, 3));
    EXPECT_EQ(0xFF3370u, vpmi9_AYUVColorToRGBColor_vsq(&red, 0));
    // Neutral chroma cancels the matrix terms, so every code gives the same grey. Luma is offset
    // but not stretched: 235 - 16 = 219 = 0xDB.
    for (uint32_t code : {0u, 1u, 3u}) EXPECT_EQ(0xDBDBDBu, vpmi9_AYUVColorToRGBColor_vsq(&grey, code));
    EXPECT_EQ(0u, vpmi9_AYUVColorToRGBColor_vsq(nullptr, 1));
}

TEST(VideoDumpColours, BmpHeaders)
{
    uint8_t h[VPM9_BMP_HEADER_BYTES];
    // The negative height asks for top-down rows. The size field must use its magnitude, 3 * 2 * 4
    // + 54 = 78, while the height field keeps the sign.
    vpmi9_BuildBMPHeader(h, 3, -2);
    std::string s(reinterpret_cast<char*>(h), sizeof h);
    EXPECT_EQ("BM", s.substr(0, 2));
    EXPECT_EQ(3u * 2u * 4u + 54u, Word(s, 2));
    // Pixels start behind the 14-byte file header and the 40-byte info header.
    EXPECT_EQ(54u, Word(s, 10));
    EXPECT_EQ(40u, Word(s, 14));
    EXPECT_EQ(3u, Word(s, 18));
    EXPECT_EQ((uint32_t)-2, Word(s, 22));   // top-down rows
    EXPECT_EQ(0x00200001u, Word(s, 26));    // one plane, 32 bits
    // The remaining six words include the compression field, where zero means uncompressed pixels.
    for (size_t off = 30; off < 54; off += 4) EXPECT_EQ(0u, Word(s, off)) << off;
}

// Fixture that brings up the device, owns a temporary folder for the dump files and keeps each
// surface's memory block until TearDown.
class VideoDumps : public devtest::ChipDeviceTest {
protected:
    void SetUp() override
    {
        devtest::ChipDeviceTest::SetUp();
        Up();
        ASSERT_TRUE(dir_.ok());
    }
    void TearDown() override
    {
        // The resource sits inside the block, so it is reached at its offset, destroyed first, and
        // only then is the block freed. This has to come before the base TearDown, since
        // destroying a resource needs the server.
        for (void* b : blocks_) {
            rmDestroyResource_krv(Server(), reinterpret_cast<RM_RESOURCE_KRV*>(
                                                static_cast<char*>(b) + offsetof(D3D9DRV_RESOURCE, Resource)));
            osFreeMem(b);
        }
        devtest::ChipDeviceTest::TearDown();
    }
    // A one-level surface inside a device resource record.
    D3D9DRV_RESOURCE* Record(Hw_Surf_Format format, uint32_t w, uint32_t h, bool tiled = false,
                             bool decodeTarget = false)
    {
        // The block is the start of the whole record, while the returned pointer addresses the
        // resource within it. Keeping the block lets TearDown find both.
        void* block = nullptr;
        RM_RESOURCE_KRV* r = vpptest::CreateSurface(Server(), format, w, h, tiled, true,
                                                    offsetof(D3D9DRV_RESOURCE, Resource), &block);
        blocks_.push_back(block);
        if (decodeTarget) rmFlagSet(r->Flags, DEV_RMF_DECODE_RT);
        return static_cast<D3D9DRV_RESOURCE*>(block);
    }
    // The record behind the returned resource stays owned by blocks_, so callers must not free it.
    RM_RESOURCE_KRV* Surface(Hw_Surf_Format format, uint32_t w, uint32_t h, bool tiled = false)
    {
        return &Record(format, w, h, tiled)->Resource;
    }
    // Gives the emulator's own memory for subresource 0, found through the allocation's kernel
    // handle. Writes here change the surface directly, in its stored layout, so tiled surfaces are
    // seen tiled.
    uint8_t* Bytes(RM_RESOURCE_KRV* r, size_t* size = nullptr)
    {
        return static_cast<uint8_t*>(qvemu::AllocationMemory(
            mmGetKMHandle((const __SvcAllocation*)(uintptr_t)rmSubResAllocation(r, 0)->hAllocation), size));
    }
    // Asks the file system, so a test can show that a file was created even when it is expected to
    // be empty.
    bool Exists(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    __VOG_VIDEO_DUMP_ARG Request(D3D9DRV_RESOURCE* r, const std::string& name, bool bin, bool bmp)
    {
        // The argument holds only a pointer to the name, so the string has to live in the fixture.
        // A second Request replaces it, and an earlier argument must not be used after that.
        name_ = name;
        return __VOG_VIDEO_DUMP_ARG{nullptr, r, 0, name_.c_str(), (uint8_t)bin, (uint8_t)bmp};
    }
    void PaintRows(RM_RESOURCE_KRV* r)
    {
        uint8_t* b = Bytes(r);
        for (uint32_t y = 0; y < r->Height; ++y)
            for (uint32_t x = 0; x < r->Width; ++x) {
                // Row and column are both readable from the value: x = 0, y = 1 gives 0x00020111.
                // A swapped row or column therefore shows up in the file.
                const uint32_t w = 0x00010000u * (y + 1) + 0x100u * (x + 1) + 0x11u;
                std::memcpy(b + y * r->pSubResources[0].Pitch + 4 * x, &w, 4);
            }
    }

    plat_test::TempDir dir_;
    std::string name_;
    std::vector<void*> blocks_;
};

TEST_F(VideoDumps, SlotRefusesANullResourceAndDumpsNothingWithoutFlags)
{
    // A zeroed argument carries a null resource, which is a separate case from passing no argument
    // at all.
    __VOG_VIDEO_DUMP_ARG none{};
    EXPECT_EQ(kRefused, Device()->Q7DumpVideoResource(&none));
    EXPECT_EQ(kRefused, Device()->Q7DumpVideoResource(nullptr));
    D3D9DRV_RESOURCE* r = Record(80, 8, 4);
    __VOG_VIDEO_DUMP_ARG quiet = Request(r, dir_.file("f"), false, false);
    EXPECT_EQ(QV_OK, Device()->Q7DumpVideoResource(&quiet));
    // The record has one level, so index 0 is its only subresource.
    quiet.SubResourceIndex = 1;  // past the resource
    quiet.bDumpBin = 1;
    EXPECT_EQ(kRefused, Device()->Q7DumpVideoResource(&quiet));
    // rmdir succeeds only on an empty folder, which makes its result the proof. The folder is then
    // made again so that dir_ still has one to clean up.
    EXPECT_EQ(0, ::rmdir(dir_.path().c_str()));  // nothing was written into it
    ASSERT_EQ(0, ::mkdir(dir_.path().c_str(), 0700));
}

TEST_F(VideoDumps, RawDumpWritesTheWholeAllocationIntoNewFolders)
{
    D3D9DRV_RESOURCE* r = Record(120, 64, 36, true);
    size_t size = 0;
    uint8_t* bytes = Bytes(&r->Resource, &size);
    // The step of 7 makes neighbouring bytes differ, so shifted or reordered data would not
    // compare equal.
    for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 7 + 3);
    const std::string base = dir_.file("a/b/f");
    __VOG_VIDEO_DUMP_ARG arg = Request(r, base, true, false);
    ASSERT_EQ(QV_OK, Device()->Q7DumpVideoResource(&arg));
    // The name is built from the pitch and the height, not from the width of 64.
    const std::string file = "a/b/f_" + std::to_string(r->Resource.pSubResources[0].Pitch) + "x36.bin";
    const std::string got = dir_.read(file);
    ASSERT_EQ(rmSubResAllocation(&r->Resource, 0)->Size, got.size()) << file;
    EXPECT_EQ(0, std::memcmp(got.data(), bytes, got.size()));  // as stored, tiled
    struct stat st;
    ASSERT_EQ(0, ::stat(dir_.file(file).c_str(), &st));
    // The file is readable and writable by its owner alone.
    EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(VideoDumps, PictureOfALinearXrgbSurfaceIsBottomUp)
{
    D3D9DRV_RESOURCE* r = Record(80, 2, 2);
    PaintRows(&r->Resource);
    // A longer file of that name is cut to the picture.
    ASSERT_TRUE(dir_.write("p.bmp", std::string(500, 'x')));
    __VOG_VIDEO_DUMP_ARG arg = Request(r, dir_.file("p"), false, true);
    // The count is compared after the dump to show that the picture path leaves no allocation
    // behind.
    const size_t before = qvemu::LiveAllocations();
    ASSERT_EQ(QV_OK, Device()->Q7DumpVideoResource(&arg));
    EXPECT_EQ(before, qvemu::LiveAllocations());
    const std::string got = dir_.read("p.bmp");
    // 54 header bytes plus 2 * 2 pixels of 4 bytes.
    ASSERT_EQ(70u, got.size());
    EXPECT_EQ(70u, Word(got, 2));
    EXPECT_EQ(54u, Word(got, 10));
    EXPECT_EQ(2u, Word(got, 22));
    EXPECT_EQ(0x00020111u, Word(got, 54));   // the surface's second row first
    EXPECT_EQ(0x00020211u, Word(got, 58));
    // Offset 62 is 54 plus one file row of 8 bytes, and holds the surface's first row.
    EXPECT_EQ(0x00010111u, Word(got, 62));
}

TEST_F(VideoDumps, PictureOfNV12GoesThroughATemporaryBlit)
{
    D3D9DRV_RESOURCE* r = Record(120, 32, 16);
    uint8_t* b = Bytes(&r->Resource);
    const uint32_t pitch = r->Resource.pSubResources[0].Pitch;
    // White in limited range: luma 235, then neutral chroma in the half-height plane that starts
    // after the 16 luma rows.
    for (uint32_t y = 0; y < 16; ++y) std::memset(b + y * pitch, 235, 32);
    for (uint32_t y = 0; y < 8; ++y) std::memset(b + (16 + y) * pitch, 128, 32);
    __VOG_VIDEO_DUMP_ARG arg = Request(r, dir_.file("nv12"), true, true);
    const size_t before = qvemu::LiveAllocations();
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, Device()->Q7DumpVideoResource(&arg));
    EXPECT_EQ(before, qvemu::LiveAllocations()) << "the temporary surface is gone";
    size_t vppJobs = 0;
    for (const qvemu::Submission& s : qvemu::Submissions()) vppJobs += s.vppJobs.size();
    // Both files were asked for, yet only the picture needs a conversion job.
    EXPECT_EQ(1u, vppJobs);
    const std::string got = dir_.read("nv12.bmp");
    ASSERT_EQ(54u + 32u * 16u * 4u, got.size());
    // The VPP's conversion of the white picture.
    for (uint32_t shift : {0u, 8u, 16u}) EXPECT_GE((Word(got, 54) >> shift) & 0xFFu, 0xF0u) << shift;
    // First and last pixel of a 32-pixel file row, which must agree in an evenly white picture.
    EXPECT_EQ(Word(got, 54), Word(got, 54 + 4 * 31));
    EXPECT_FALSE(dir_.read("nv12_" + std::to_string(pitch) + "x16.bin").empty());
}

TEST_F(VideoDumps, CpuPictureWriterConvertsAndSkipsWhatItCannotRead)
{
    RM_RESOURCE_KRV* nv12 = Surface(120, 4, 2);
    uint8_t* b = Bytes(nv12);
    const uint32_t p = nv12->pSubResources[0].Pitch;
    const uint8_t luma[2][4] = {{16, 235, 81, 255}, {235, 235, 235, 235}};
    for (int y = 0; y < 2; ++y) std::memcpy(b + y * p, luma[y], 4);
    // One U, V pair serves two pixels across and two rows down, so 128, 128 colours columns 0 and
    // 1, and 90, 240 colours columns 2 and 3, in both rows.
    const uint8_t uv[4] = {128, 128, 90, 240};
    std::memcpy(b + 2 * p, uv, 4);
    ASSERT_EQ(QV_OK, vpmi9_DumpBMPFile(Server(), nv12, 0, dir_.file("n.bmp").c_str()));
    const std::string got = dir_.read("n.bmp");
    ASSERT_EQ(54u + 32u, got.size());
    // File row 0 is the picture's last row.
    EXPECT_EQ(vpmi9_YUVtoXRGB601(235, 128, 128), Word(got, 54));
    EXPECT_EQ(vpmi9_YUVtoXRGB601(235, 90, 240), Word(got, 54 + 8));
    EXPECT_EQ(0x000000u, Word(got, 54 + 16));
    // A file row is 16 bytes, so 54 + 24 is the picture's row 0, column 2: luma 81 with the second
    // chroma pair.
    EXPECT_EQ(vpmi9_YUVtoXRGB601(81, 90, 240), Word(got, 54 + 24));

    // For this tiled surface the writer reports success but leaves an empty file, so callers
    // cannot take QV_OK to mean that a picture was written.
    RM_RESOURCE_KRV* tiledYuy2 = Surface(99, 64, 8, true);
    EXPECT_EQ(QV_OK, vpmi9_DumpBMPFile(Server(), tiledYuy2, 0, dir_.file("t.bmp").c_str()));
    EXPECT_TRUE(Exists(dir_.file("t.bmp")));
    EXPECT_TRUE(dir_.read("t.bmp").empty());
    // This writer does not make folders, unlike the dump through slot 45, which created a/b above.
    EXPECT_EQ(1, vpmi9_DumpBMPFile(Server(), nv12, 0, dir_.file("missing/x.bmp").c_str()));
}

TEST_F(VideoDumps, SixteenBitConvertersKeepChannelsUnscaled)
{
    RM_RESOURCE_KRV* r = Surface(82, 2, 1);
    // Read as 5-6-5, the first pixel gives 31, 63, 31, or 0x1F3F1F. The second has only the top
    // bit of red, 16, or 0x10. Neither is widened to eight bits.
    const uint16_t px[2] = {0xFFFF, 0x8000};
    std::memcpy(Bytes(r), px, 4);
    uint32_t out[2] = {};
    ASSERT_EQ(QV_OK, vpmi9_RGB565toXRGBData(Server(), r, 0, out));
    EXPECT_EQ(0x1F3F1Fu, out[0]);
    EXPECT_EQ(0x100000u, out[1]);
    ASSERT_EQ(QV_OK, vpmi9_B5G5R5A1toXRGBData(Server(), r, 0, out));
    EXPECT_EQ(0x1F1F1Fu, out[0]);
    EXPECT_EQ(0x100000u, out[1]);
}

TEST_F(VideoDumps, TiledNV12ConverterReadsWhatTheLinearOneReads)
{
    RM_RESOURCE_KRV* lin = Surface(120, 48, 20);
    RM_RESOURCE_KRV* til = Surface(120, 48, 20, true);
    uint8_t* b = Bytes(lin);
    const uint32_t p = lin->pSubResources[0].Pitch;
    // 30 rows cover the 20 luma rows and the 10 chroma rows behind them.
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 48; ++x) b[y * p + x] = (uint8_t)(y * 13 + x * 5);
    ASSERT_EQ(QV_OK, vpmi9_CPUNV12LtoNV12T(Server(), lin, 0, til, 0));
    std::vector<uint32_t> a(48 * 20), t(48 * 20);
    ASSERT_EQ(QV_OK, vpmi9_NV12LtoXRGBData(Server(), lin, 0, a.data()));
    ASSERT_EQ(QV_OK, vpmi9_NV12TtoXRGBData(Server(), til, 0, t.data()));
    EXPECT_EQ(a, t);
    // The linear converter checks the layout and refuses a tiled surface instead of reading it in
    // the wrong order.
    EXPECT_EQ(kRefused, vpmi9_NV12LtoXRGBData(Server(), til, 0, a.data()));
}

// The tiled converter against the address functions: each pixel's luma and
// chroma pair read where vpmiNV12TOffsetY / vpmiNV12TOffsetUV put them, on
// pictures of several bands with a short last one and widths off the tiles.
TEST_F(VideoDumps, TiledNV12ConverterReadsEveryPixelWhereTheAddressesPutIt)
{
    const uint32_t sizes[][2] = {{200, 72}, {130, 34}, {264, 130}};
    for (const auto& sz : sizes) {
        const uint32_t w = sz[0], h = sz[1];
        RM_RESOURCE_KRV* til = Surface(120, w, h, true);
        ASSERT_NE(nullptr, til);
        const VPM9_NV12T_LAYOUT l = vpmiNV12TLayout(w, h);
        uint8_t* b = Bytes(til);
        // The multiplier scatters the values, so a read from a wrong address is unlikely to find
        // the expected byte.
        for (uint64_t i = 0; i < vpmiNV12TBytes(w, h); ++i) b[i] = (uint8_t)(i * 2654435761u >> 13);
        std::vector<uint32_t> t(w * h);
        ASSERT_EQ(QV_OK, vpmi9_NV12TtoXRGBData(Server(), til, 0, t.data()));
        // Mismatches are counted so that a broken layout reports one failure per size, not one per
        // pixel.
        size_t wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Chroma is stored as 8 U bytes followed by their 8 V bytes. For x = 18, j is 9
                // and cu is 16 + 1 = 17, with V eight bytes further at 25.
                const uint32_t j = x / 2u, cu = (2 * j & ~15u) + (j & 7u);
                wrong += t[y * w + x] != vpmi9_YUVtoXRGB601(b[vpmiNV12TOffsetY(l, x, y)],
                                                            b[vpmiNV12TOffsetUV(l, cu, y / 2)],
                                                            b[vpmiNV12TOffsetUV(l, cu + 8, y / 2)]);
            }
        EXPECT_EQ(0u, wrong) << w << "x" << h;
    }
}

TEST_F(VideoDumps, RawWriterPutsTheDataBehindTheHeaderAndStopsAtTheAllocation)
{
    RM_RESOURCE_KRV* r = Surface(80, 16, 4);
    size_t size = 0;
    uint8_t* b = Bytes(r, &size);
    for (size_t i = 0; i < size; ++i) b[i] = (uint8_t)i;
    const char header[6] = {'H', 'E', 'A', 'D', 'E', 'R'};
    // The limit of 10 counts data bytes only; the 6 header bytes come on top, giving 16.
    ASSERT_EQ(QV_OK, vpmi9_DumpBINFile(Server(), r, 0, dir_.file("r.bin").c_str(), 10, header, 6));
    std::string got = dir_.read("r.bin");
    ASSERT_EQ(16u, got.size());
    EXPECT_EQ("HEADER", got.substr(0, 6));
    EXPECT_EQ(0, std::memcmp(got.data() + 6, b, 10));
    ASSERT_EQ(QV_OK, vpmi9_DumpBINFile(Server(), r, 0, dir_.file("big.bin").c_str(), 0xFFFFFF00u,
                                       nullptr, 0));
    EXPECT_EQ(size, dir_.read("big.bin").size());
    // A size of 0 selects the subresource's slice size, not an empty file.
    ASSERT_EQ(QV_OK, vpmi9_DumpBINFile(Server(), r, 0, dir_.file("slice.bin").c_str(), 0, nullptr, 0));
    EXPECT_EQ(r->pSubResources[0].SliceSize, dir_.read("slice.bin").size());
    EXPECT_EQ(1, vpmi9_DumpBINFile(Server(), r, 0, dir_.file("no/r.bin").c_str(), 0, nullptr, 0));
}

TEST_F(VideoDumps, KernelPrintRecordsAreMadeAndReleased)
{
    RM_RESOURCE_KRV* r = Surface(80, 4, 4);
    // An overlong name must not make the call fail. These checks cover result codes only, not the
    // text of the records.
    EXPECT_EQ(QV_OK, vpmi9_DumpVectorFile_ESC(Server(), "abc", 3, "a name longer than twenty-nine chars"));
    EXPECT_EQ(QV_OK, vpmi9_DumpBINFile_ESC(Server(), r, 0, "bin"));
    EXPECT_EQ(QV_OK, vpmi9_DumpBMPFile_ESC(Server(), r, 0, "bmp"));
    EXPECT_EQ(1, vpmi9_DumpBMPFile_ESC(Server(), nullptr, 0, "bmp"));
}

}  // namespace
