// Surfaces through the API on the emulated chip device: creation of each
// kind, parameters, the bit transfers as the bytes in the resource show
// them, and the refusals.
#include <algorithm>
#include <cstring>
#include <string>

#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "mm_api.h"
#include "vdpau_fixture.h"
#include "vog_chipdev.h"
#include "../../../emulation/kmd/src/tiled_address.h"

namespace {

using qvtest::VdpauTest;

class SurfaceTest : public VdpauTest {
protected:
    // The base class sets up first, since NewDevice is called on what it prepared. drv_ is kept
    // because the chip device calls in Bytes need its block.
    void SetUp() override
    {
        VdpauTest::SetUp();
        device_ = NewDevice();
        drv_ = Driver(device_);
    }
    // The typed lookup accepts surface handles only. When it finds no record, the answer is null,
    // so callers that dereference it must pass a live surface handle.
    VOG_VDPAU_SURFACE_HANDLE* Record(uint32_t handle)
    {
        void* rec = nullptr;
        g_obj_heap->find_object_handle_typed(&rec, int(handle), VOG_OBJECT_TYPE_SURFACE);
        return rec ? static_cast<VOG_OBJECT_SURFACE*>(rec)->surface : nullptr;
    }
    // The resource's bytes: *pitch and a copy of rows x pitch bytes.
    std::vector<uint8_t> Bytes(uint32_t handle, uint32_t rows, uint32_t* pitch)
    {
        void* data = nullptr;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(vog_chipdev_lock(drv_->block, Record(handle)->resource, 0, &data, pitch), 0);
        // The bytes are copied while the lock is held, so the answer does not depend on the
        // mapping after the unlock. The 64-bit product keeps rows times pitch from wrapping.
        std::vector<uint8_t> out(static_cast<uint8_t*>(data),
                                 static_cast<uint8_t*>(data) + uint64_t(rows) * *pitch);
        vog_chipdev_unlock(drv_->block, Record(handle)->resource, 0);
        return out;
    }
    VdpDevice device_ = 0;
    vog_vdpau_drv* drv_ = nullptr;
};

TEST_F(SurfaceTest, CreationParametersAndDestruction)
{
    VdpVideoSurface video = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 64, 32, &video),
              VDP_STATUS_OK);
    // Starts as a value other than the expected type, so a call that succeeds without writing
    // would be noticed.
    VdpChromaType ct = 9;
    uint32_t w = 0, h = 0;
    ASSERT_EQ(vog_vdp_video_surface_get_parameters(video, &ct, &w, &h), VDP_STATUS_OK);
    EXPECT_EQ(ct, VDP_CHROMA_TYPE_420);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 32u);
    // A fresh 4:2:0 surface starts as a decode target; the first put of bits ends that, as the
    // next test shows.
    EXPECT_EQ(Record(video)->decode_target, 1);
    EXPECT_EQ(vog_vdp_video_surface_get_parameters(video, nullptr, &w, &h),
              VDP_STATUS_INVALID_POINTER);

    VdpBitmapSurface bitmap = 0;
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device_, VDP_RGBA_FORMAT_A8, 16, 8, VDP_TRUE, &bitmap),
              VDP_STATUS_OK);
    VdpRGBAFormat rf = 9;
    VdpBool fa = 0;
    ASSERT_EQ(vog_vdp_bitmap_surface_get_parameters(bitmap, &rf, &w, &h, &fa), VDP_STATUS_OK);
    EXPECT_EQ(rf, VDP_RGBA_FORMAT_A8);
    EXPECT_EQ(fa, VDP_TRUE);

    // Output surfaces are cleared through the VPP at creation.
    VdpOutputSurface output = 0;
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, 16, 16, &output),
              VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_output_surface_destroy(output), VDP_STATUS_OK);

    // Baseline for the refusals below: a failed creation may not leave a record in the heap.
    int live = g_obj_heap->live_count();
    // 77 marks the output as untouched. The refused calls cover an unknown chroma type, an unknown
    // RGBA format, a zero width and a null output pointer; only the last is reported as an invalid
    // pointer.
    uint32_t out = 77;
    EXPECT_EQ(vog_vdp_video_surface_create(device_, 77, 16, 16, &out), VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_bitmap_surface_create(device_, 9, 16, 16, 0, &out), VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 0, 16, &out),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 16, 16, nullptr),
              VDP_STATUS_INVALID_POINTER);
    EXPECT_EQ(out, 77u);
    EXPECT_EQ(g_obj_heap->live_count(), live);

    // Taken after the refusals, with the video and bitmap surfaces still alive. Destroying them
    // must lower the count, so the memory goes along with the handles.
    size_t allocations = qvemu::LiveAllocations();
    EXPECT_EQ(vog_vdp_video_surface_destroy(video), VDP_STATUS_OK);
    EXPECT_EQ(vog_vdp_bitmap_surface_destroy(bitmap), VDP_STATUS_OK);
    EXPECT_LT(qvemu::LiveAllocations(), allocations);
    // A second destroy finds no record for the handle and is refused.
    EXPECT_EQ(vog_vdp_video_surface_destroy(video), VDP_STATUS_INVALID_HANDLE);  // gone
}

TEST_F(SurfaceTest, Yv12PutWritesNv12AndReplacesTheDecodeTarget)
{
    VdpVideoSurface video = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 64, 32, &video),
              VDP_STATUS_OK);
    // YV12 passes its planes as Y, V, U. Both chroma planes are half size each way, here 32x16,
    // and the two fill values differ so that swapped planes would show.
    std::vector<uint8_t> y(64 * 32, 0x10), v(32 * 16, 0xC0), u(32 * 16, 0x80);
    y[0] = 0x55;
    const void* planes[3] = {y.data(), v.data(), u.data()};
    const uint32_t pitches[3] = {64, 32, 32};
    ASSERT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, planes, pitches),
              VDP_STATUS_OK);
    // The put turned the surface from a decode target into a plain one, which lets the checks
    // below address its rows by pitch.
    EXPECT_EQ(Record(video)->decode_target, 0);
    uint32_t pitch = 0;
    // 48 rows are 32 of luma followed by 16 of interleaved chroma.
    std::vector<uint8_t> b = Bytes(video, 48, &pitch);
    ASSERT_GE(pitch, 64u);
    EXPECT_EQ(b[0], 0x55);
    // The last luma byte: row 31, column 63.
    EXPECT_EQ(b[31 * pitch + 63], 0x10);
    EXPECT_EQ(b[32 * pitch + 0], 0x80);  // U at even bytes
    EXPECT_EQ(b[32 * pitch + 1], 0xC0);  // V at odd bytes
    // The last chroma byte: row 47 is chroma row 15, and the odd column 63 holds V.
    EXPECT_EQ(b[47 * pitch + 63], 0xC0);
    // YV12 and NV12 only; a missing plane and null arrays are refused.
    EXPECT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_UYVY, planes, pitches),
              VDP_STATUS_ERROR);
    // Only the V plane is missing. A null entry gives a plain error, while a null array is an
    // invalid pointer.
    const void* two[3] = {y.data(), nullptr, u.data()};
    EXPECT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, two, pitches),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, nullptr, pitches),
              VDP_STATUS_INVALID_POINTER);
}

TEST_F(SurfaceTest, Yv12IntoAnotherChromaTypeIsRefusedBeforeWriting)
{
    VdpVideoSurface video = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_422, 32, 16, &video),
              VDP_STATUS_OK);
    uint32_t pitch = 0;
    // Snapshot to compare with after the refused put. The source planes are filled with one value,
    // so a partial copy would be likely to show against it.
    std::vector<uint8_t> before = Bytes(video, 16, &pitch);
    std::vector<uint8_t> y(32 * 16, 0x77), c(16 * 8, 0x77);
    const void* planes[3] = {y.data(), c.data(), c.data()};
    const uint32_t pitches[3] = {32, 16, 16};
    EXPECT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, planes, pitches),
              VDP_STATUS_ERROR);
    // Compares the same 16 rows including the bytes between width and pitch, so a stray write into
    // the row padding counts too.
    EXPECT_EQ(Bytes(video, 16, &pitch), before);
}

TEST_F(SurfaceTest, BitmapPutsClipAndConvert)
{
    VdpBitmapSurface bitmap = 0;
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, 32, 8, 0, &bitmap),
              VDP_STATUS_OK);
    // A rectangle reaching far beyond the surface copies the surface's part.
    std::vector<uint8_t> src(64 * 4 * 16);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i);
    const void* data[1] = {src.data()};
    const uint32_t pitches[1] = {64 * 4};
    // The source holds 64x16 pixels and the surface 32x8. Without clipping to the surface, the
    // copy would run past both.
    VdpRect huge{0, 0, 8192, 8192};
    ASSERT_EQ(vog_vdp_bitmap_surface_put_bits_native(bitmap, data, pitches, &huge), VDP_STATUS_OK);
    uint32_t pitch = 0;
    std::vector<uint8_t> b = Bytes(bitmap, 8, &pitch);
    EXPECT_EQ(b[0], 0);
    // The last byte of the last visible pixel, at x = 31, y = 7. In the source that is offset 7 *
    // 256 + 127 = 1919, which holds 127.
    EXPECT_EQ(b[7 * pitch + 31 * 4 + 3], src[7 * 256 + 31 * 4 + 3]);
    // Bad rectangles and sources are refused; an empty one draws nothing.
    VdpRect inverted{8, 0, 4, 4};
    // x0 = 8 lies right of x1 = 4, so this is an error and not an empty rectangle.
    EXPECT_EQ(vog_vdp_bitmap_surface_put_bits_native(bitmap, data, pitches, &inverted),
              VDP_STATUS_ERROR);
    // Starts beyond the 32 columns. Only a rectangle that begins inside is clipped.
    VdpRect outside{33, 0, 40, 4};
    EXPECT_EQ(vog_vdp_bitmap_surface_put_bits_native(bitmap, data, pitches, &outside),
              VDP_STATUS_ERROR);
    // x0 equals x1: zero width is a success, unlike the inverted rectangle above.
    VdpRect empty{4, 4, 4, 8};
    EXPECT_EQ(vog_vdp_bitmap_surface_put_bits_native(bitmap, data, pitches, &empty), VDP_STATUS_OK);
    // A null rectangle means the whole surface, so the zero pitch is what gets refused here.
    const uint32_t zero[1] = {0};
    EXPECT_EQ(vog_vdp_bitmap_surface_put_bits_native(bitmap, data, zero, nullptr),
              VDP_STATUS_ERROR);

    VdpBitmapSurface a8 = 0;
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device_, VDP_RGBA_FORMAT_A8, 4, 1, 0, &a8),
              VDP_STATUS_OK);
    // One byte per pixel in the caller's buffer, although the surface stores four bytes per pixel,
    // as the comparison below shows.
    const uint8_t alpha[4] = {0x80, 0, 0xFF, 1};
    const void* adata[1] = {alpha};
    const uint32_t apitch[1] = {4};
    ASSERT_EQ(vog_vdp_bitmap_surface_put_bits_native(a8, adata, apitch, nullptr), VDP_STATUS_OK);
    b = Bytes(a8, 1, &pitch);
    // Colour 1.0 with the byte as alpha.
    const uint8_t want[8] = {0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0};
    // Covers the first two pixels: alpha 0x80 and alpha 0, both with the three colour bytes at
    // 0xFF.
    EXPECT_EQ(memcmp(b.data(), want, 8), 0);
    // A video surface is not a bitmap.
    VdpVideoSurface video = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 16, 16, &video),
              VDP_STATUS_OK);
    // The handle is live but belongs to another kind of surface, so it is reported as an invalid
    // handle rather than a general error.
    EXPECT_EQ(vog_vdp_bitmap_surface_put_bits_native(video, adata, apitch, nullptr),
              VDP_STATUS_INVALID_HANDLE);
}

// Deterministic bytes for a plane.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    // The same size and seed give the same bytes on each run, so a failure can be repeated.
    std::vector<uint8_t> out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        // A linear congruential step in unsigned arithmetic, which wraps at 32 bits. The low bits
        // of such a sequence repeat quickly, so the byte is taken from bits 16 to 23.
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return out;
}

TEST_F(SurfaceTest, VideoSurfacesGiveBackWhatWasPutAsYv12AndNv12)
{
    struct Case {
        uint32_t w, h, pad;
    };
    // Even and odd sizes, down to a single pixel, with tight and padded rows. The odd ones check
    // that chroma is rounded up.
    const Case cases[] = {{64, 32, 0}, {63, 47, 5}, {1, 1, 3}, {17, 9, 64}, {720, 480, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        VdpVideoSurface video = 0;
        ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, c.w, c.h, &video),
                  VDP_STATUS_OK);
        // Rounded up so that an odd last column or row keeps its chroma sample: 63x47 gives 32x24,
        // and 1x1 gives 1x1.
        const uint32_t cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        // A decode target is read as it is, before any put replaced it.
        {
            // Nothing has been written to the picture yet, so only the status is checked. An NV12
            // chroma row takes 2 * cw bytes, which is 64 for a width of 63.
            std::vector<uint8_t> y(c.w * c.h), uv(2 * cw * ch);
            void* nv[2] = {y.data(), uv.data()};
            const uint32_t p[2] = {c.w, 2 * cw};
            EXPECT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(video, VDP_YCBCR_FORMAT_NV12, nv, p),
                      VDP_STATUS_OK);
        }
        // In bytes per row; for 63x47 with a pad of 5 these are 68, 37 and 37.
        const uint32_t pitches[3] = {c.w + c.pad, cw + c.pad, cw + c.pad};
        // Separate seeds keep the planes different, so V and U exchanged on the way would be
        // caught.
        std::vector<uint8_t> y = Pattern(pitches[0] * c.h, 1), v = Pattern(pitches[1] * ch, 2),
                             u = Pattern(pitches[2] * ch, 3);
        const void* in[3] = {y.data(), v.data(), u.data()};
        ASSERT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, in, pitches),
                  VDP_STATUS_OK);

        // 0xEE marks bytes that the get has not written, which the padding check below relies on.
        std::vector<uint8_t> gy(y.size(), 0xEE), gv(v.size(), 0xEE), gu(u.size(), 0xEE);
        void* out[3] = {gy.data(), gv.data(), gu.data()};
        ASSERT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, out, pitches),
                  VDP_STATUS_OK);
        // Compares only the c.w picture bytes of a row; the source's padding holds pattern bytes
        // that are not part of the picture.
        for (uint32_t r = 0; r < c.h; ++r)
            ASSERT_EQ(memcmp(&gy[r * pitches[0]], &y[r * pitches[0]], c.w), 0) << "luma row " << r;
        for (uint32_t r = 0; r < ch; ++r) {
            ASSERT_EQ(memcmp(&gv[r * pitches[1]], &v[r * pitches[1]], cw), 0) << "V row " << r;
            ASSERT_EQ(memcmp(&gu[r * pitches[2]], &u[r * pitches[2]], cw), 0) << "U row " << r;
            // The padding of the caller's rows is left alone.
            for (uint32_t x = cw; x < pitches[1]; ++x)
                ASSERT_EQ(gv[r * pitches[1] + x], 0xEE);
        }

        // Luma uses a pitch one byte larger than in the YV12 calls, so a pitch remembered from the
        // earlier transfer would shift the rows.
        const uint32_t np[2] = {c.w + c.pad + 1, 2 * cw + c.pad};
        std::vector<uint8_t> ny(np[0] * c.h, 0xEE), nuv(np[1] * ch, 0xEE);
        void* nout[2] = {ny.data(), nuv.data()};
        ASSERT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(video, VDP_YCBCR_FORMAT_NV12, nout, np),
                  VDP_STATUS_OK);
        for (uint32_t r = 0; r < c.h; ++r)
            ASSERT_EQ(memcmp(&ny[r * np[0]], &y[r * pitches[0]], c.w), 0) << "luma row " << r;
        // The same samples read as NV12: U of column x is at byte 2 * x and V right after it.
        for (uint32_t r = 0; r < ch; ++r)
            for (uint32_t x = 0; x < cw; ++x) {
                ASSERT_EQ(nuv[r * np[1] + 2 * x], u[r * pitches[2] + x]) << x << "," << r;
                ASSERT_EQ(nuv[r * np[1] + 2 * x + 1], v[r * pitches[1] + x]) << x << "," << r;
            }
        // NV12 put, YV12 get: the same picture again.
        const void* nin[2] = {ny.data(), nuv.data()};
        // The source is what the get just delivered, so this closes the loop through the other
        // plane layout.
        ASSERT_EQ(vog_vdpau_video_surface_put_bits_ycbcr(video, VDP_YCBCR_FORMAT_NV12, nin, np),
                  VDP_STATUS_OK);
        // Clears the result of the first get, which would otherwise satisfy the comparison without
        // a new read.
        std::fill(gu.begin(), gu.end(), 0);
        ASSERT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, out, pitches),
                  VDP_STATUS_OK);
        for (uint32_t r = 0; r < ch; ++r)
            ASSERT_EQ(memcmp(&gu[r * pitches[2]], &u[r * pitches[2]], cw), 0) << "U row " << r;
        EXPECT_EQ(vog_vdp_video_surface_destroy(video), VDP_STATUS_OK);
    }
}

// A decode target holds the video engines' tiled NV12 layout (as the codec
// engine writes it): a picture written there through the layout's address
// functions comes back from get-bits as it is, in both plane layouts, for a
// width that fills its last tile and widths that do not.
TEST_F(SurfaceTest, DecodeTargetsGiveBackTheirTiledPicture)
{
    struct Case {
        uint32_t w, h;
    };
    // Tiles are 128 bytes wide here: 256 fills two exactly, while 352 and 200 end inside their
    // last tile.
    for (const Case& c : {Case{352, 288}, Case{256, 64}, Case{200, 136}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        VdpVideoSurface video = 0;
        ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, c.w, c.h, &video),
                  VDP_STATUS_OK);
        // The surface must not receive a put before this point, since that would replace the
        // decode target and its tiled layout.
        ASSERT_EQ(Record(video)->decode_target, 1);
        // Follows the surface record to its resource, the resource to its allocation, and the
        // allocation to the emulator's memory, so the test can write as an engine would and not
        // through the API being tested.
        const auto* rec = static_cast<const D3D9DRV_RESOURCE*>(Record(video)->resource);
        const MM_ALLOCATION_KRV* a = rmSubResAllocation(&rec->Resource, 0);
        ASSERT_NE(a, nullptr);
        size_t size = 0;
        auto* mem = static_cast<uint8_t*>(qvemu::AllocationMemory(
            mmGetKMHandle(reinterpret_cast<const __SvcAllocation*>(uintptr_t(a->hAllocation))), &size));
        ASSERT_NE(mem, nullptr);
        qvemu::tiling::Nv12Tiles t;
        // Rounded up to whole tiles: 352 gives 3, while 256 and 200 both give 2.
        t.tilesPerRow = (c.w + 127) / 128;
        // The row at which chroma begins. It comes from the layout's own function because it need
        // not equal the picture height.
        t.alignedHeight = qvemu::tiling::Nv12ChromaRow0(c.h);
        // The picture is a formula, so no reference copy is needed: luma at (10, 2) is 30 + 22 + 1
        // = 53. Values wrap at 256.
        const auto luma = [](uint32_t x, uint32_t y) { return uint8_t(x * 3 + y * 11 + 1); };
        // U and V of the same position differ by 60, so exchanged samples are noticed: for j = 2,
        // r = 3 they are 71 and 131.
        const auto chroma = [](uint32_t j, uint32_t r, bool v) { return uint8_t(j * 5 + r * 7 + (v ? 100 : 40)); };
        const uint32_t cw = c.w / 2, ch = c.h / 2;
        // Checks the far corner of the last chroma row against the allocation's size before the
        // raw writes below, which have no bounds check of their own.
        ASSERT_LE(qvemu::tiling::Nv12TileExtent(t, c.w - 1, uint64_t(t.alignedHeight) + ch - 1), size);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) mem[qvemu::tiling::Nv12LumaAddress(t, x, y)] = luma(x, y);
        // U and V have separate addresses, selected by v; both use the column j of the half-width
        // plane.
        for (uint32_t r = 0; r < ch; ++r)
            for (uint32_t j = 0; j < cw; ++j)
                for (bool v : {false, true}) mem[qvemu::tiling::Nv12ChromaAddress(t, j, r, v)] = chroma(j, r, v);

        std::vector<uint8_t> y(c.w * c.h), vp(cw * ch), up(cw * ch), uv(2 * cw * ch);
        // The V plane goes second and the U plane third, as YV12 wants them.
        void* yv12[3] = {y.data(), vp.data(), up.data()};
        const uint32_t p3[3] = {c.w, cw, cw};
        ASSERT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, yv12, p3),
                  VDP_STATUS_OK);
        // Mismatches are counted and checked once, so a wrong layout gives one failure instead of
        // one for each pixel.
        uint32_t bad = 0;
        for (uint32_t r = 0; r < c.h; ++r)
            for (uint32_t x = 0; x < c.w; ++x) bad += y[r * c.w + x] != luma(x, r);
        for (uint32_t r = 0; r < ch; ++r)
            for (uint32_t j = 0; j < cw; ++j)
                bad += (up[r * cw + j] != chroma(j, r, false)) + (vp[r * cw + j] != chroma(j, r, true));
        EXPECT_EQ(bad, 0u);
        // y still holds the right luma from the YV12 get and has to be cleared; uv is new and
        // starts at zero.
        std::fill(y.begin(), y.end(), 0);
        void* nv12[2] = {y.data(), uv.data()};
        const uint32_t p2[2] = {c.w, 2 * cw};
        ASSERT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(video, VDP_YCBCR_FORMAT_NV12, nv12, p2),
                  VDP_STATUS_OK);
        bad = 0;
        for (uint32_t r = 0; r < c.h; ++r)
            for (uint32_t x = 0; x < c.w; ++x) bad += y[r * c.w + x] != luma(x, r);
        // The flag v doubles as the byte offset: for j = 5, U is at byte 10 of the row and V at
        // byte 11.
        for (uint32_t r = 0; r < ch; ++r)
            for (uint32_t j = 0; j < cw; ++j)
                for (bool v : {false, true}) bad += uv[r * 2 * cw + 2 * j + v] != chroma(j, r, v);
        EXPECT_EQ(bad, 0u);
        EXPECT_EQ(vog_vdp_video_surface_destroy(video), VDP_STATUS_OK);
    }
}

TEST_F(SurfaceTest, BadGetsAreRefusedAndWriteNothing)
{
    VdpVideoSurface video = 0, v422 = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_420, 16, 8, &video),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_video_surface_create(device_, VDP_CHROMA_TYPE_422, 16, 8, &v422),
              VDP_STATUS_OK);
    // The planes share one marked buffer, so a single count afterwards shows whether a refused get
    // wrote anywhere in it.
    std::vector<uint8_t> buf(16 * 8, 0xEE);
    void* planes[3] = {buf.data(), buf.data(), buf.data()};
    void* holes[3] = {buf.data(), nullptr, buf.data()};
    // zero leaves only the V pitch at 0, which shows that the pitches after the first are checked
    // as well.
    const uint32_t pitches[3] = {16, 8, 8}, zero[3] = {16, 0, 8};
    EXPECT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(video, VDP_YCBCR_FORMAT_UYVY, planes, pitches),
              VDP_STATUS_ERROR);
    // A 4:2:2 surface cannot be read as YV12, just as it cannot be written from it.
    EXPECT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(v422, VDP_YCBCR_FORMAT_YV12, planes, pitches),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, holes, pitches),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, planes, zero),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdpau_video_surface_get_bits_ycbcr(video, VDP_YCBCR_FORMAT_YV12, nullptr, pitches),
              VDP_STATUS_INVALID_POINTER);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xEE), long(buf.size()));

    VdpOutputSurface output = 0;
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, 8, 8, &output),
              VDP_STATUS_OK);
    void* one[1] = {buf.data()};
    const uint32_t p32[1] = {32};
    // One rectangle is a column too wide, one is inverted, and one lies below the surface. Gets do
    // not clip: the first would merely be cut down by a bitmap put.
    for (VdpRect r : {VdpRect{0, 0, 9, 8}, VdpRect{4, 0, 2, 8}, VdpRect{0, 9, 8, 9}})
        EXPECT_EQ(vog_vdp_output_surface_get_bits_native(output, &r, one, p32), VDP_STATUS_ERROR);
    const uint32_t p0[1] = {0};
    EXPECT_EQ(vog_vdp_output_surface_get_bits_native(output, nullptr, one, p0), VDP_STATUS_ERROR);
    // Covers the output surface gets too, since they were given the same buffer.
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xEE), long(buf.size()));
}

TEST_F(SurfaceTest, OutputSurfacesGiveBackNativeAndIndexedPuts)
{
    struct Case {
        VdpRGBAFormat format;
        uint32_t w, h;
        VdpRect rect;  // of the native put
        uint32_t pad;  // bytes past each row of the caller's buffers
    };
    const Case cases[] = {
        {VDP_RGBA_FORMAT_B8G8R8A8, 1, 1, {0, 0, 1, 1}, 0},
        {VDP_RGBA_FORMAT_B8G8R8A8, 37, 21, {0, 0, 37, 21}, 12},
        {VDP_RGBA_FORMAT_R8G8B8A8, 37, 21, {30, 15, 37, 21}, 4},   // at the far edges
        {VDP_RGBA_FORMAT_B8G8R8A8, 64, 16, {0, 10, 64, 16}, 0},    // the last rows
        {VDP_RGBA_FORMAT_R8G8B8A8, 1920, 1080, {1900, 0, 1920, 1080}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        VdpOutputSurface output = 0;
        ASSERT_EQ(vog_vdp_output_surface_create(device_, c.format, c.w, c.h, &output),
                  VDP_STATUS_OK);
        // Rectangles are half open, so the size is a plain difference: {30, 15, 37, 21} is 7 by 6
        // pixels.
        const uint32_t rw = c.rect.x1 - c.rect.x0, rh = c.rect.y1 - c.rect.y0;
        // Four bytes per pixel plus the pad; for that rectangle 7 * 4 + 4 = 32.
        const uint32_t spitch = rw * 4 + c.pad;
        // The caller's buffer holds the rectangle alone and starts at its corner, not at the
        // surface's origin.
        std::vector<uint8_t> src = Pattern(spitch * rh, c.w);
        const void* in[1] = {src.data()};
        const uint32_t ip[1] = {spitch};
        ASSERT_EQ(vog_vdp_output_surface_put_bits_native(output, in, ip, &c.rect), VDP_STATUS_OK);
        // The rect back.
        std::vector<uint8_t> back(src.size(), 0xEE);
        void* out[1] = {back.data()};
        // Uses the put's pitch, so rows line up between the two buffers; the loop compares them
        // without their padding.
        ASSERT_EQ(vog_vdp_output_surface_get_bits_native(output, &c.rect, out, ip), VDP_STATUS_OK);
        for (uint32_t r = 0; r < rh; ++r)
            ASSERT_EQ(memcmp(&back[r * spitch], &src[r * spitch], rw * 4), 0) << "row " << r;
        // The whole surface: the rect where it was put, opaque black around it.
        const uint32_t wpitch = c.w * 4;
        // A tight buffer for the full surface, which reveals pixels written outside the rectangle.
        std::vector<uint8_t> whole(wpitch * c.h, 0xEE);
        void* wout[1] = {whole.data()};
        const uint32_t wp[1] = {wpitch};
        ASSERT_EQ(vog_vdp_output_surface_get_bits_native(output, nullptr, wout, wp), VDP_STATUS_OK);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                const uint8_t* px = &whole[y * wpitch + x * 4];
                // x1 and y1 themselves are outside, matching the half-open size above.
                const bool inside = x >= c.rect.x0 && x < c.rect.x1 && y >= c.rect.y0 &&
                                    y < c.rect.y1;
                // Translates surface coordinates into the caller's buffer: in the {30, 15, 37, 21}
                // case, pixel (31, 16) is at 1 * 32 + 1 * 4 = 36. Null stands for a pixel the put
                // did not touch.
                const uint8_t* want =
                    inside ? &src[(y - c.rect.y0) * spitch + (x - c.rect.x0) * 4] : nullptr;
                // The colour written at creation. Alpha is the last byte in both tested formats,
                // so one constant serves them.
                const uint8_t black[4] = {0, 0, 0, 0xFF};
                ASSERT_EQ(memcmp(px, want ? want : black, 4), 0) << x << "," << y;
            }
        EXPECT_EQ(vog_vdp_output_surface_destroy(output), VDP_STATUS_OK);
    }

    // An indexed put reads back as the table's colours with each pixel's
    // alpha.
    VdpOutputSurface output = 0;
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, 8, 4, &output),
              VDP_STATUS_OK);
    // Entries that are not set stay 0, so an index taken from the wrong byte would give a colour
    // other than the two expected.
    uint32_t table[256] = {};
    table[3] = 0x00123456;
    table[7] = 0x00ABCDEF;
    // Pairs of index and alpha: the first pixel takes entry 3 with alpha 0x10, the second entry 7
    // with alpha 0x20.
    const uint8_t i8a8[8] = {3, 0x10, 7, 0x20, 3, 0xFF, 7, 0x00};
    const void* in[1] = {i8a8};
    const uint32_t ip[1] = {4};  // two pixels a row, two rows
    // Two by two pixels in the bottom right corner of the 8x4 surface, so the position matters as
    // well as the conversion.
    VdpRect at{6, 2, 8, 4};
    ASSERT_EQ(vog_vdp_output_surface_put_bits_indexed(output, VDP_INDEXED_FORMAT_I8A8, in, ip, &at,
                                                      VDP_COLOR_TABLE_FORMAT_B8G8R8X8, table),
              VDP_STATUS_OK);
    uint32_t px[4] = {};
    void* out[1] = {px};
    // Two pixels of four bytes, which packs the rectangle into px without gaps.
    const uint32_t op[1] = {8};
    ASSERT_EQ(vog_vdp_output_surface_get_bits_native(output, &at, out, op), VDP_STATUS_OK);
    // The alpha byte sits above the table's 24-bit colour: 0x10 over 0x123456.
    EXPECT_EQ(px[0], 0x10123456u);
    EXPECT_EQ(px[1], 0x20ABCDEFu);
    EXPECT_EQ(px[2], 0xFF123456u);
    // Alpha 0 keeps the colour, so the colour is not multiplied by alpha.
    EXPECT_EQ(px[3], 0x00ABCDEFu);

    // Low on a tall surface (subtitles at the bottom of 2160 rows) too.
    VdpOutputSurface tall = 0;
    ASSERT_EQ(vog_vdp_output_surface_create(device_, VDP_RGBA_FORMAT_B8G8R8A8, 8, 2160, &tall),
              VDP_STATUS_OK);
    VdpRect low{6, 2150, 8, 2152};
    ASSERT_EQ(vog_vdp_output_surface_put_bits_indexed(tall, VDP_INDEXED_FORMAT_I8A8, in, ip, &low,
                                                      VDP_COLOR_TABLE_FORMAT_B8G8R8X8, table),
              VDP_STATUS_OK);
    // px still holds the expected values from the first surface and would hide a get that writes
    // nothing.
    memset(px, 0, sizeof px);
    ASSERT_EQ(vog_vdp_output_surface_get_bits_native(tall, &low, out, op), VDP_STATUS_OK);
    // The first and last pixels are enough here, since the conversion was checked in full above;
    // what matters is the position far down the surface.
    EXPECT_EQ(px[0], 0x10123456u);
    EXPECT_EQ(px[3], 0x00ABCDEFu);
}

}  // namespace
