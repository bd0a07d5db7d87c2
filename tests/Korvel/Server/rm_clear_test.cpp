// Colour clears: packing, the fast-clear trigger, the GPU and fast clear
// streams, the CPU clear's bytes, the copy-engine fill of a buffer view and
// the flag-buffer initialisation of a new resource.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Korvel/Server/rm_blt_fixture.h"
#include "../../../emulation/kmd/src/tiled_address.h"
#include "Korvel/Server/rm_clear.h"
#include "Korvel/Server/rm_layout.h"
#include "Korvel/Server/rm_view.h"
#include "Korvel/Server/hwm_info.h"

namespace {

using blttest::BltTest;
using Words = std::vector<uint32_t>;

// Checks colour, depth and stencil clears from the packing of a value up to the bytes in memory.
// The fixtures build on one another: Clear creates views and requests, FastClear adds a tiled
// target with a flag buffer, CpuClear forces the CPU path and DsClear supplies depth resources. A
// test usually calls Submit to send off the commands of creation, runs a clear, and then searches
// the words of the next Submit or maps the resource. State kept in the slice records, such as the
// fast-clear bit and its value, links a clear to the draw-time and shader-read checks that follow
// it.
size_t Count(const Words& w, uint32_t x)
{
    size_t n = 0;
    for (uint32_t v : w) n += v == x;
    return n;
}

TEST(RmClearPack, WordsPerElementSize)
{
    // The four words differ in every byte, so the rows show which part is taken: 8 bits repeat the
    // low byte 0x44 of the first word, 16 bits its low half 0x3344, and 64 bits alternate words 0
    // and 1. A size that is not supported, such as 24, yields zeros.
    const uint32_t c[4] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u};
    struct Case {
        uint32_t bpe;
        uint32_t w[4];
    } cases[] = {
        {8, {0x44444444u, 0x44444444u, 0x44444444u, 0x44444444u}},
        {16, {0x33443344u, 0x33443344u, 0x33443344u, 0x33443344u}},
        {32, {c[0], c[0], c[0], c[0]}},
        {64, {c[0], c[1], c[0], c[1]}},
        {96, {c[0], c[1], c[2], c[3]}},
        {128, {c[0], c[1], c[2], c[3]}},
        {24, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        // Starts as ones, so the zeros expected for 24 bits must have been written by the
        // function.
        uint32_t w[4] = {1, 1, 1, 1};
        rmiPackClearColor_krv(k.bpe, c, w);
        EXPECT_EQ(0, std::memcmp(w, k.w, 16)) << k.bpe;
    }
}

TEST(RmClearDepth, FormattedConversions)
{
    // Code 2 puts a 16-bit depth in the upper part of a 24-bit word: 1.0 becomes 0xFFFF, shifted
    // left by 8 to 0xFFFF00. Code 4 fills all 24 bits, and code 8 keeps the float's own bits,
    // 0x3F000000 for 0.5.
    uint32_t v = 7;
    rmiConvertToFormattedZ_krv(2, &v, 1.0f);
    EXPECT_EQ(0xFFFF00u, v);
    rmiConvertToFormattedZ_krv(4, &v, 1.0f);
    EXPECT_EQ(0xFFFFFFu, v);
    rmiConvertToFormattedZ_krv(8, &v, 0.5f);
    EXPECT_EQ(0x3F000000u, v);
    v = 7;
    rmiConvertToFormattedZ_krv(1, &v, 0.5f);  // neither 16, 24 nor float: unchanged
    EXPECT_EQ(7u, v);
    // The way back must undo the same layouts, so 0xFFFF00 with code 2 reads as 1.0 again.
    float d = 0;
    rmiConvertFromFormattedZ_krv(2, &d, 0xFFFF00u);
    EXPECT_FLOAT_EQ(1.0f, d);
    rmiConvertFromFormattedZ_krv(8, &d, 0x3F000000u);
    EXPECT_FLOAT_EQ(0.5f, d);
}

class Clear : public BltTest {
protected:
    void SetUp() override
    {
        BltTest::SetUp();
        Up();
    }
    // A render-target view of one sub-resource (and its slices) of r.
    RM_RENDERTARGET_VIEW_KRV* View(RM_RESOURCE_KRV* r, uint32_t sub = 0, uint32_t slices = 1,
                                   uint32_t firstSlice = 0)
    {
        // A list keeps its elements in place as it grows. Requests and view arrays hold pointers
        // to these views, which a vector could invalidate on the next call.
        views_.emplace_back();
        RM_RENDERTARGET_VIEW_KRV& v = views_.back();
        v.Head.ViewType = RM_VIEW_KIND_RENDER_TARGET;
        v.Head.pResource = r;
        v.Head.Dimension = r->Dimension;
        v.Head.SubResource = sub;
        v.Head.FirstSlice = firstSlice;
        v.Head.SliceCount = slices;
        v.Head.MipCount = 1;
        v.Head.Format = r->Hw_Surf_Format;
        // A buffer's Width is in bytes, so the element count is Width * 8 divided by the element
        // size. A size of 0 counts as 8 bits, which avoids dividing by zero and gives one element
        // per byte.
        if (r->Dimension == RM_DIMENSION_BUFFER) {
            v.Head.FirstElement = 0;
            v.Head.ElementCount = r->Width * 8 / (r->BitsPerElement ? r->BitsPerElement : 8);
        }
        RM_CREATEVIEW_ARG_KRV arg{&v};
        // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        // The view is therefore returned even when its creation failed.
        EXPECT_EQ(QV_OK, rmCreateRenderTargetView_krv(Server(), &arg));
        return &v;
    }
    // Builds a request with all four channels writable and, by default, without the whole-clear
    // flag. The colour words count up from c0, so a test can tell which word of the colour reached
    // memory.
    static RMARG_CLEAR_KRV Request(RM_RENDERTARGET_VIEW_KRV* v, uint32_t l, uint32_t t, uint32_t r,
                                   uint32_t b, uint32_t c0, uint8_t flags = RM_CLEAR_COLOR)
    {
        RMARG_CLEAR_KRV c{};
        c.pRtView = v;
        c.Left = l;
        c.Top = t;
        c.Right = r;
        c.Bottom = b;
        c.Flags = flags;
        c.ColorWriteMask = 0xF;
        c.Color[0] = c0;
        c.Color[1] = c0 + 1;
        c.Color[2] = c0 + 2;
        c.Color[3] = c0 + 3;
        return c;
    }
    std::list<RM_RENDERTARGET_VIEW_KRV> views_;
};

// A tiled 256 x 128 32-bit render target with a flag buffer (2,048 flag
// bits, 8 units, per slice), its tile size and padded width.
class FastClear : public Clear {
protected:
    void SetUp() override
    {
        Clear::SetUp();
        r_ = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 256, 128));
        // A fatal failure in SetUp keeps the test body from running, so the tests below may use
        // the flag buffer without checking it again.
        ASSERT_NE(nullptr, r_->pFlagBuffer);
        ASSERT_TRUE(r_->pSubResources[0].Status & 1u);
        // The tile size is asked of the server, and rectangles and expected offsets are derived
        // from it. It must not be zero, since the tests divide by the tile width.
        tw_ = hwmCalcTileWidth_krv(Server(), 32, 0);
        th_ = hwmCalcTileHeight_krv(Server(), 32, 0);
        p_ = r_->pSubResources[0].PitchInElements;
        ASSERT_NE(0u, tw_);
        ASSERT_NE(0u, th_);
    }
    // Computes the trigger without clearing anything. The request is taken by value, so the
    // caller's copy stays unchanged, and the result is zeroed first so that no field survives from
    // an earlier call.
    uint32_t Trigger(RMARG_CLEAR_KRV c, RMARG_AUTOCLEARTRIGGER_KRV* t, uint32_t kind = RM_AUTOCLEAR_COLOR)
    {
        *t = RMARG_AUTOCLEARTRIGGER_KRV{};
        return rmiCanRtDsAutoClear_krv(Server(), &c, kind, t);
    }
    RM_RESOURCE_KRV* r_ = nullptr;
    uint32_t tw_ = 0, th_ = 0, p_ = 0;
};

TEST_F(FastClear, WholeClearTriggerRowsOf4095Units)
{
    RM_RENDERTARGET_VIEW_KRV* v = View(r_);
    RMARG_AUTOCLEARTRIGGER_KRV t;
    struct Case {
        // A row holds at most 4,095 units and the last one takes the remainder: 4,096 splits into
        // 4,095 + 1, and 8,191 into 4,095 + 4,095 + 1, which makes three rows.
        uint32_t units;
        uint32_t rows, perRow, last;
    } cases[] = {{8, 1, 8, 8}, {4095, 1, 4095, 4095}, {4096, 2, 4095, 1}, {8191, 3, 4095, 1}};
    for (const Case& k : cases) {
        // Just the recorded length is changed, to reach sizes this small target does not have.
        // That works because the trigger is computed and not executed.
        r_->pFlagBuffer->pFlagBuf->pRanges[0].Length = k.units * 256;  // 8 bytes, 256 bits a unit
        ASSERT_EQ(1u, Trigger(Request(v, 0, 0, 256, 128, 0, RM_CLEAR_COLOR | RM_CLEAR_WHOLE), &t)) << k.units;
        EXPECT_EQ(0u, t.StartOffset);
        EXPECT_EQ(0u, t.RowSkip);
        EXPECT_EQ(k.rows, t.RowCount) << k.units;
        EXPECT_EQ(k.perRow, t.UnitsPerRow) << k.units;
        EXPECT_EQ(k.last, t.UnitsLastRow) << k.units;
    }
}

TEST_F(FastClear, RectangleTriggerAndRefusals)
{
    RM_RENDERTARGET_VIEW_KRV* v = View(r_);
    RMARG_AUTOCLEARTRIGGER_KRV t;
    // One tile at tile row 1, column 2, without the tile-layout bit: the
    // flag record of the odd row is the other one of its pair.
    r_->pSubResources[0].Status &= (uint16_t)~8u;
    // A tile has a 32-byte flag record. If a padded row holds 4 tiles, this tile is number 4 + 2 =
    // 6 at byte 192, and flipping bit 5 moves it to its neighbour at 224. The skip covers the rest
    // of the row, 3 * 32 = 96 bytes.
    ASSERT_EQ(1u, Trigger(Request(v, 2 * tw_, th_, 3 * tw_, 2 * th_, 0), &t));
    EXPECT_EQ(((p_ + 2 * tw_) / tw_ * 32u) ^ 32u, t.StartOffset);
    EXPECT_EQ((p_ - tw_) / tw_ * 32u, t.RowSkip);
    EXPECT_EQ(1u, t.RowCount);
    EXPECT_EQ(1u, t.UnitsPerRow);
    // Two tiles need the tile-layout bit.
    EXPECT_EQ(0u, Trigger(Request(v, 0, 0, 2 * tw_, th_, 0), &t));
    r_->pSubResources[0].Status |= 8u;
    // With the tile-layout bit set the records lie in plain order: two rows of two units from
    // offset 0. For 4 tiles to a row, the skip between them is (4 - 2) * 32 = 64 bytes.
    ASSERT_EQ(1u, Trigger(Request(v, 0, 0, 2 * tw_, 2 * th_, 0), &t));
    EXPECT_EQ(0u, t.StartOffset);
    EXPECT_EQ(2u, t.RowCount);
    EXPECT_EQ(2u, t.UnitsPerRow);
    EXPECT_EQ((p_ - 2 * tw_) / tw_ * 32u, t.RowSkip);
    // Refusals: an edge off the tile grid, a partial write mask, kind 3, a
    // first slice already fast-cleared, a resource deeper than 1,024.
    EXPECT_EQ(0u, Trigger(Request(v, 1, 0, tw_, th_, 0), &t));
    // The rectangle is a single aligned tile, so the missing channel is what causes the refusal: a
    // fast clear replaces whole elements and cannot keep one channel.
    RMARG_CLEAR_KRV m = Request(v, 0, 0, tw_, th_, 0);
    m.ColorWriteMask = 0x7;
    EXPECT_EQ(0u, Trigger(m, &t));
    EXPECT_EQ(0u, Trigger(Request(v, 0, 0, tw_, th_, 0), &t, 3));
    r_->pSubResources[0].pSlices[0].Status |= 1u;
    EXPECT_EQ(0u, Trigger(Request(v, 0, 0, tw_, th_, 0), &t));
    // Undone before the next check, so that the depth limit is tested on its own.
    r_->pSubResources[0].pSlices[0].Status &= (uint8_t)~1u;
    r_->Depth = 1025;
    EXPECT_EQ(0u, Trigger(Request(v, 0, 0, tw_, th_, 0), &t));
    // Put back because the fixture still owns the resource and uses it after the test body.
    r_->Depth = 1;
}

TEST_F(FastClear, WholeFastClearWritesZeroFlagRowsAndKeepsTheColour)
{
    RM_RENDERTARGET_VIEW_KRV* v = View(r_);
    // Creating the target queues a flag fill with the same command word, so it is sent off first;
    // otherwise the search below could find that one.
    Submit();
    RMARG_CLEAR_KRV c = Request(v, 0, 0, 256, 128, 0x11223344u, RM_CLEAR_COLOR | RM_CLEAR_WHOLE);
    ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
    EXPECT_TRUE(c.Flags & RM_CLEAR_FAST);
    EXPECT_FALSE(c.Status & RM_CLEAR_STATUS_RT_UNIFORM);  // the earlier value no longer matters
    const Words w = Submit();
    // The unit count, 8, is combined into the command word, so finding it proves the size too. The
    // address and the fill value follow.
    const auto at = std::find(w.begin(), w.end(), RM_FLAG_FILL_CMD | 8u);
    ASSERT_NE(w.end(), at);
    EXPECT_EQ(r_->pFlagBuffer->pFlagBuf->Allocation.GpuAddress, at[1]);
    EXPECT_EQ(0u, at[2]);
    EXPECT_EQ(1u, Patches(RM_REF_FLAG_BUFFER).size());
    EXPECT_EQ(0u, Count(w, Server()->Cmd.RtClear[1]));  // nothing drawn
    const RM_SLICEINFO_KRV& s = r_->pSubResources[0].pSlices[0];
    EXPECT_EQ(1u, s.Status & 1u);
    uint32_t fast[4], whole[4];
    std::memcpy(fast, s.FastClearValue, 16);
    std::memcpy(whole, s.WholeClearValue, 16);
    // The request carries c0 to c0 + 3, yet the four stored words are all c0, because a 32-bit
    // element packs the first word into each position.
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(0x11223344u, fast[k]);
        EXPECT_EQ(0x11223344u, whole[k]);
    }
}

// With its two options a clear is bracketed by a bridge time stamp and the
// record is written at once; without them nothing reaches the dump folder.
TEST_F(FastClear, BridgeTimeStampAroundAClearOnlyWithItsOptions)
{
    namespace fs = std::filesystem;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qv-clearts-XXXXXX";
    // mkdtemp replaces the X characters inside the buffer it is given, so it needs a writable,
    // null-terminated copy of the template.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    ASSERT_NE(nullptr, mkdtemp(name.data()));
    const std::string dir = name.data();
    TIV2_REGISTRYOPTIONS_KRV& o = Server()->RegOptions;
    std::snprintf(o.DumpDirectory, sizeof(o.DumpDirectory), "%s/", dir.c_str());
    // The dump is expected one level down, in a folder named after the effective user ID, and its
    // absence shows that nothing was written.
    const std::string priv = dir + "/qv-dump-" + std::to_string((unsigned)geteuid()) + "/";
    RM_RENDERTARGET_VIEW_KRV* v = View(r_);
    Submit();

    // The first clear runs with the options unset and is the control: the same clear must leave no
    // folder behind.
    RMARG_CLEAR_KRV c = Request(v, 0, 0, 256, 128, 0x11223344u, RM_CLEAR_COLOR | RM_CLEAR_WHOLE);
    ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
    Submit();
    EXPECT_FALSE(fs::exists(priv));

    o.VOGDW_BridgeTimeStamp = 1;
    o.VOGDW_DumpTimeStampForPresentClear = 1;
    o.VOGDW_ILACounterMode = 0x10;
    // Built again because a clear writes to the Flags and Status of its request, and the first
    // call has already done so.
    c = Request(v, 0, 0, 256, 128, 0x11223344u, RM_CLEAR_COLOR | RM_CLEAR_WHOLE);
    ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
    Submit();
    char file[64];
    // The file name contains the low 32 bits of the server's address, hence the two casts.
    std::snprintf(file, sizeof(file), "DUMP/0x%08X_BRIDGE0000.CSV", (unsigned)(uint32_t)(uintptr_t)Server());
    std::ifstream f(priv + file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(f), {}};
    // Lines end in CR LF. The first one is the header, and the record starts two characters after
    // its end.
    const size_t eol = text.find("\r\n");
    ASSERT_NE(std::string::npos, eol) << text;
    EXPECT_EQ(0u, text.find("FrameNum,DrawNum,TriangleCnt,Type,TimeStamp,"));
    const std::string row = text.substr(eol + 2);
    ASSERT_EQ(0u, row.find("0,0,1,Clear")) << row;
    // The emulated GPU's time stamps: a positive difference.
    const size_t stamp = row.find(',', row.find(',', std::string("0,0,1,").size()) + 0) + 1;
    // The search for the comma starts at index 6, the length of "0,0,1,", so it finds the one
    // after the type. The time stamp begins directly behind it.
    EXPECT_GT(std::stoll(row.substr(stamp)), 0) << row;
    // The record was written at once, so no list of pending stamps remains.
    EXPECT_EQ(nullptr, Server()->TimeStamp.pTimeStampList);
    std::error_code ec;
    // The error code overload does not throw, so trouble while deleting the folder does not fail
    // the test.
    fs::remove_all(dir, ec);
}

TEST_F(FastClear, UnalignedRectangleIsDrawnAndClippedToTheSubResource)
{
    RM_RENDERTARGET_VIEW_KRV* v = View(r_);
    Submit();
    // Far larger than the 256 x 128 target and off the tile grid, so the clear has to be drawn.
    // The corners are stored as (y << 16) | x: the top left stays at 3,5 and the bottom right is
    // cut from 4000,3000 to 256,128.
    RMARG_CLEAR_KRV c = Request(v, 3, 5, 4000, 3000, 0x55u);
    ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
    EXPECT_FALSE(c.Flags & RM_CLEAR_FAST);
    const Words w = Submit();
    const auto at = std::find(w.begin(), w.end(), Server()->Cmd.RtClear[0]);
    ASSERT_NE(w.end(), at);
    EXPECT_EQ((5u << 16) | 3u, at[2]);
    EXPECT_EQ((128u << 16) | 256u, at[3]);
    const auto colour = std::find(w.begin(), w.end(), 0x30031C28u);
    ASSERT_NE(w.end(), colour);
    EXPECT_EQ(0x55u, colour[1]);
    // A drawn clear writes the elements themselves, so the slice must not be marked as
    // fast-cleared.
    EXPECT_EQ(0u, r_->pSubResources[0].pSlices[0].Status & 1u);
    // A rectangle wholly outside clears nothing.
    qvemu::ClearRecords();
    // Its left edge, 300, lies beyond the width of 256, so nothing is left after clipping. The
    // call still succeeds, but no draw may appear.
    RMARG_CLEAR_KRV out = Request(v, 300, 0, 400, 10, 0x55u);
    ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &out));
    EXPECT_EQ(0u, Count(Submit(), Server()->Cmd.RtClear[0]));
}

// A drawn clear programs render target 0 with the view's colour format word:
// byte 0 the format, byte 1 the sub-resource's tile bits, bit 16 set, bit 14
// clear (the slices held no uniform value).
TEST_F(FastClear, DrawnClearProgramsTheViewsFormatWord)
{
    RM_RENDERTARGET_VIEW_KRV* v = View(r_);
    Submit();
    RMARG_CLEAR_KRV c = Request(v, 3, 5, 100, 60, 0x55u);
    ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
    ASSERT_FALSE(c.Flags & RM_CLEAR_FAST);
    const Words w = Submit();
    const auto colour = std::find(w.begin(), w.end(), 0x30031C28u);
    ASSERT_NE(w.end(), colour);
    // Walks back from the colour to the nearest earlier format word, the one in force for this
    // draw. The loop also stops at the start of the stream, so the assertion after it tells a
    // match from a failed search.
    auto at = colour;
    while (at != w.begin() && *at != 0x30001C04u) --at;
    ASSERT_EQ(0x30001C04u, *at);
    const RM_SUBRESOURCEINFO_KRV& s = r_->pSubResources[0];
    // Four tile bits are put together from two fields: bits 0 to 2 of TileMode and bit 3 of
    // TileField. They are compared with the low half of byte 1.
    const uint32_t tile = (s.TileMode & 7u) | (s.TileField & 8u);
    ASSERT_NE(0u, s.TileMode);  // a tiled target, so the tile bits show
    EXPECT_EQ(HW_FMT_B8G8R8A8, at[1] & 0xFFu);
    EXPECT_EQ(tile, (at[1] >> 8) & 0xFu);
    // The mask keeps bits 16 and 14, so this one comparison proves the first set and the second
    // clear.
    EXPECT_EQ(1u << 16, at[1] & ((1u << 16) | (1u << 14)));
}

// A new resource's slices are not fast-cleared (their flag records hold the
// initial 0xF), so a rectangle fast clear is taken at once; the slices keep
// the sub-resource's compression bit.
TEST_F(FastClear, NewResourceTakesARectangleFastClearAtOnce)
{
    RM_RESOURCE_KRV* r = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 256, 128));
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[0];
    EXPECT_EQ(0u, s.pSlices[0].Status & 1u);
    // Bit 1 has the same meaning in both status fields, and the slice must have inherited it from
    // its sub-resource.
    EXPECT_EQ((s.Status >> 1) & 1u, (s.pSlices[0].Status >> 1) & 1u);
    RM_RENDERTARGET_VIEW_KRV* v = View(r);
    RMARG_AUTOCLEARTRIGGER_KRV t;
    // The new target has the format and size of r_, so the tile size found in SetUp applies to it
    // as well.
    EXPECT_EQ(1u, Trigger(Request(v, 0, 0, tw_, th_, 0), &t));
}

TEST_F(FastClear, NewFlagBufferStartsAtFifteen)
{
    // Creation wrote the initial flag fill: 131,072 bytes covered, 8 units.
    RM_RESOURCE_KRV* r = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 256, 128));
    ASSERT_NE(nullptr, r->pFlagBuffer);
    const Words w = Submit();
    // 256 * 128 elements of 4 bytes are 131,072 bytes; at 16,384 bytes to a unit that makes the 8
    // in the command word.
    const auto at = std::find(w.begin(), w.end(), RM_FLAG_FILL_CMD | 8u);
    ASSERT_NE(w.end(), at);
    EXPECT_EQ(r->pFlagBuffer->pFlagBuf->Allocation.GpuAddress, at[1]);
    EXPECT_EQ(RM_FLAG_INIT_VALUE, at[2]);
}

// No command space for the initial flag fill: the creation fails with
// 0x80000008 and gives back every allocation it made, and destroying the
// unwound resource again is harmless.
TEST_F(FastClear, FlagBufferInitialisationFailureUnwindsTheCreation)
{
    Submit();
    qvemu::ClearRecords();
    // Counted before the creation, so that after the failure and after the later destroy the
    // number must be exactly this one again.
    const size_t live = qvemu::LiveAllocations();
    const blttest::Desc d = blttest::Tiled(HW_FMT_B8G8R8A8, 256, 128);
    RMARG_CALC_KRV calc{};
    calc.Flags = d.Flags;
    calc.SubResourceCount = 1;
    calc.Depth = d.Depth;
    calc.Dimension = d.Dimension;
    calc.Format = d.Format;
    const uint32_t size = rmCalcPrivateResourceSize_krv(Server(), &calc);
    void* block = nullptr;
    // The record is built by hand instead of with Make, because the test needs the failing result
    // and must examine the resource afterwards. The block belongs to the test and is freed at its
    // end.
    ASSERT_EQ(0u, osAllocMem(size, TAG_DQ70, &block));
    auto* r = static_cast<RM_RESOURCE_KRV*>(block);
    r->Pool = d.Pool;
    r->Dimension = d.Dimension;
    r->Width = d.Width;
    r->Height = d.Height;
    r->Depth = d.Depth;
    r->MipLevels = d.MipLevels;
    r->ArraySize = d.ArraySize;
    r->SubResourceCount = 1;
    r->Flags = d.Flags;
    r->Hw_Surf_Format = d.Format;
    RMARG_CREATERESOURCE_KRV arg{};
    arg.pResource = r;
    // The selection is saved and put back directly after the failing call, since the Submit
    // further down needs an engine again.
    const uint32_t engines = cmGetGPUSelection(Service());
    ASSERT_EQ(QV_OK, cmSetGPUSelection(Service(), 0));  // every reservation now gets no space
    const QVRESULT res = rmCreateResource_krv(Server(), &arg);
    ASSERT_EQ(QV_OK, cmSetGPUSelection(Service(), engines));
    EXPECT_EQ(QV_E_INVALIDARG, res);
    ASSERT_NE(nullptr, r->pFlagBuffer);  // the failing step was the flag fill
    EXPECT_EQ(nullptr, r->pFlagBuffer->pRangeTable);
    EXPECT_EQ(0u, r->pAllocations[0].hAllocation);
    EXPECT_EQ(0u, r->pFlagBuffer->pFlagBuf->Allocation.hAllocation);
    const Words w = Submit();
    EXPECT_EQ(w.end(), std::find(w.begin(), w.end(), RM_FLAG_FILL_CMD | 8u));
    EXPECT_EQ(live, qvemu::LiveAllocations());
    // The failed creation has already given everything back, so this call must cope with empty
    // handles. The block is freed after it because the destroy still reads the record.
    EXPECT_EQ(QV_OK, rmDestroyResource_krv(Server(), r));
    osFreeMem(r);
    EXPECT_EQ(live, qvemu::LiveAllocations());
}

TEST_F(FastClear, RectangleFastClearZeroesOnlyItsFlagRecordsInMemory)
{
    RM_RENDERTARGET_VIEW_KRV* v = View(r_);
    r_->pSubResources[0].Status &= (uint16_t)~8u;
    RMARG_AUTOCLEARTRIGGER_KRV t;
    // The tile in row 1, column 1. If a padded row holds 4 tiles, its record is number 5 at byte
    // 160, which the pairing of the odd row moves to 128.
    RMARG_CLEAR_KRV c = Request(v, tw_, th_, 2 * tw_, 2 * th_, 0x77u);
    // Asks for the trigger first to learn which record the clear will touch; this leaves c itself
    // unchanged.
    ASSERT_EQ(1u, Trigger(c, &t));
    Submit();  // the initial flag fill of creation
    ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
    ASSERT_TRUE(c.Flags & RM_CLEAR_FAST);
    Submit();
    ASSERT_EQ(1u, last_.flagFills.size());
    EXPECT_TRUE(last_.flagFills[0].performed);
    // One 32-byte record stands for 16,384 covered bytes, so a CoveredSize of 131,072 gives 8
    // records to inspect.
    const uint32_t covered = r_->pFlagBuffer->CoveredSize >> 14;  // units set to 0xF at creation
    const uint8_t* f = static_cast<const uint8_t*>(Map(&r_->pFlagBuffer->pFlagBuf->Allocation));
    ASSERT_NE(nullptr, f);
    int bad = 0;
    for (uint32_t u = 0; u < covered; ++u)
        for (uint32_t k = 0; k < 32; k += 4) {
            uint32_t word;
            std::memcpy(&word, f + u * 32 + k, 4);
            // The record at the trigger's offset must be zero and all the others must still hold
            // the initial value, so a fill that is too long or misplaced is counted as well.
            bad += word != (u * 32 == t.StartOffset ? 0u : RM_FLAG_INIT_VALUE);
        }
    hwmopstest::CreatedServer::Unmap(&r_->pFlagBuffer->pFlagBuf->Allocation);
    // If the offset lay outside the inspected records, the loop would expect no zeroed record and
    // could pass without having seen the clear.
    EXPECT_LT(t.StartOffset, covered * 32);
    EXPECT_EQ(0, bad);
}

// Three bound targets, two fast-cleared to one value and the third to
// another: the pair keeps its fast clear, the third is resolved first.
TEST_F(Clear, DrawTimeStatusKeepsTheLargestGroup)
{
    RM_RENDERTARGET_VIEW_KRV* views[8] = {};
    // Targets 0 and 2 share a value and target 1 differs, so the group to keep is not a run of
    // neighbours. The expected mask is 0x5, bits 0 and 2.
    const uint32_t colours[3] = {0x11u, 0x22u, 0x11u};
    for (uint32_t k = 0; k < 3; ++k) {
        RM_RESOURCE_KRV* r = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 32));
        views[k] = View(r);
        rmUpdateSubresourceDirtyStatus_krv(Server(), r, 0, 1, 2);
        RM_SLICEINFO_KRV& s = r->pSubResources[0].pSlices[0];
        s.Status |= 1u;
        // The value is stored as bytes, so the same word is copied into all four places of the
        // 16-byte field.
        for (uint32_t w = 0; w < 4; ++w) std::memcpy(s.FastClearValue + 4 * w, &colours[k], 4);
    }
    Submit();
    uint32_t fast = 0, mode = 0;
    Words w(4096, 0);
    // The function advances the cursor it is given. The words between the old and the new position
    // are copied inside the callback, so they can be examined after it has returned.
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) {
        uint32_t* start = *c;
        const QVRESULT res = rmUpdateRtFbStatus_krv(Server(), views, 0x7u, &fast, &mode, c);
        w.assign(start, *c);
        return res;
    }, 4096));
    EXPECT_EQ(0x5u, fast);
    // The third was resolved; the pair's value closes the stream once.
    EXPECT_EQ(0u, views[1]->Head.pResource->pSubResources[0].pSlices[0].Status & 1u);
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(0x30032468u, w[w.size() - 5]);
    EXPECT_EQ(0x11u, w[w.size() - 4]);
    const auto first = std::find(w.begin(), w.end(), 0x31001C04u);
    ASSERT_NE(w.end(), first);
    // Bit 14 goes with the fast clear: it is set for target 0, which keeps its value, and clear in
    // the word of target 1, which was resolved.
    EXPECT_EQ(1u << 14, first[1] & (1u << 14));
    const auto second = std::find(w.begin(), w.end(), 0x31001C08u);
    ASSERT_NE(w.end(), second);
    EXPECT_EQ(0u, second[1] & (1u << 14));
}

// A shader-resource view over the whole of a resource (slices x mips).
RM_SHADERRESOURCE_VIEW_KRV SrView(RM_RESOURCE_KRV* r, uint32_t slices, uint32_t mips = 1)
{
    // The view is filled in by hand and returned by value, without a create call, so only the head
    // fields set here are meaningful.
    RM_SHADERRESOURCE_VIEW_KRV v{};
    v.Head.pResource = r;
    v.Head.Dimension = RM_VIEW_DIM_2D;
    v.Head.SliceCount = slices;
    v.Head.MipCount = mips;
    v.Head.Format = r->Hw_Surf_Format;
    return v;
}

// Makes a slice look fast-cleared without running a clear. The value goes into the first two
// words, the eight bytes that are compared, and the rest is zero so that a test can alter it
// separately.
void FastCleared(RM_SLICEINFO_KRV& s, uint32_t value)
{
    s.Status |= 1u;
    std::memset(s.FastClearValue, 0, 16);
    std::memcpy(s.FastClearValue, &value, 4);
    std::memcpy(s.FastClearValue + 4, &value, 4);
}

// Three array slices of two mips each, every slice record of the view
// walked: uniform state reads as one value, anything else is resolved.
TEST_F(Clear, ShaderResourceAutoClearNeedsOneValueEverywhere)
{
    blttest::Desc d = blttest::Tiled(HW_FMT_B8G8R8A8, 64, 32);
    d.ArraySize = 3;
    d.MipLevels = 2;
    RM_RESOURCE_KRV* r = Make(d);
    // Three slices of two mips give six sub-resources, with index 5 being the last mip of the last
    // slice.
    ASSERT_EQ(6u, r->SubResourceCount);
    Server()->RegOptions.VOGDW_TexAutoClear = 1;
    RM_SHADERRESOURCE_VIEW_KRV v = SrView(r, 3, 2);
    auto all = [&](uint32_t value) {
        for (uint32_t s = 0; s < 6; ++s) FastCleared(r->pSubResources[s].pSlices[0], value);
    };
    // The sevens are markers: when the answer is 0, an unchanged 7 shows that no value was
    // reported.
    uint32_t value[2] = {7, 7};
    int def = 7;
    RM_SHADERRESOURCE_RANGE_INFO info;

    // Nothing fast-cleared: 0, nothing resolved, nothing to report.
    for (uint32_t s = 0; s < 6; ++s) r->pSubResources[s].pSlices[0].Status &= (uint8_t)~0xFu;
    EXPECT_EQ(0, rmCanSrAutoClear_krv(Server(), &v, value, &def, nullptr));
    EXPECT_EQ(7u, value[0]);
    rmGetSrRangeInfo_krv(Server(), &v, &info);
    EXPECT_EQ(0u, info.AnyState | info.AllFastCleared | info.PartlyFastCleared);

    all(0x11223344u);
    EXPECT_EQ(1, rmCanSrAutoClear_krv(Server(), &v, value, &def, nullptr));
    EXPECT_EQ(0x11223344u, value[0]);
    EXPECT_EQ(0x11223344u, value[1]);
    // def tells whether the value is the default one. For a colour that is zero, so it is 0 here
    // and becomes 1 after all(0) below.
    EXPECT_EQ(0, def);
    rmGetSrRangeInfo_krv(Server(), &v, &info);
    EXPECT_EQ(1u, info.AnyState);
    EXPECT_EQ(1u, info.AllFastCleared);
    EXPECT_EQ(0u, info.PartlyFastCleared);
    EXPECT_EQ(0x11223344u, info.Value[1]);

    all(0);
    EXPECT_EQ(1, rmCanSrAutoClear_krv(Server(), &v, value, &def, nullptr));
    EXPECT_EQ(1, def);

    // Differences past the eight bytes a render target compares do not count.
    r->pSubResources[5].pSlices[0].FastClearValue[8] = 0x99;
    EXPECT_EQ(1, rmCanSrAutoClear_krv(Server(), &v, value, &def, nullptr));

    // The last mip of the last slice differs: mixed, the view's resource is
    // resolved and the range reports a partial fast clear.
    rmUpdateSubresourceDirtyStatus_krv(Server(), r, 0, 3, 2);
    // Byte 4 starts the second word, which is inside the eight bytes compared. One slice out of
    // six now differs, which is enough to lose the uniform state.
    r->pSubResources[5].pSlices[0].FastClearValue[4] = 0x01;
    rmGetSrRangeInfo_krv(Server(), &v, &info);
    EXPECT_EQ(0u, info.AllFastCleared);
    EXPECT_EQ(1u, info.PartlyFastCleared);
    EXPECT_NE(0u, r->pSubResources[5].pSlices[0].Status & 1u);  // the range walk resolves nothing
    Submit();
    qvemu::ClearRecords();
    // Unlike the range query, this call changes state: it refuses and resolves all six slices,
    // including the five that still agreed.
    EXPECT_EQ(0, rmCanSrAutoClear_krv(Server(), &v, value, &def, nullptr));
    for (uint32_t s = 0; s < 6; ++s) EXPECT_EQ(0u, r->pSubResources[s].pSlices[0].Status & 1u) << s;
    EXPECT_EQ(6u, Count(Submit(), 0xDC305800u));  // one resolve draw per sub-resource

    // Uniform, but the sampler is not allowed to read fast-cleared tiles.
    all(0x55u);
    Server()->RegOptions.VOGDW_TexAutoClear = 0;
    rmGetSrRangeInfo_krv(Server(), &v, &info);
    // All slices agree here, yet with the option off the range counts as partly fast-cleared,
    // because the shared value cannot be used for sampling.
    EXPECT_EQ(1u, info.PartlyFastCleared);
    EXPECT_EQ(0, rmCanSrAutoClear_krv(Server(), &v, value, &def, nullptr));
    EXPECT_EQ(0u, r->pSubResources[0].pSlices[0].Status & 1u);
}

TEST_F(Clear, ShaderResourceChecksAndCompressionModeBits)
{
    RM_RESOURCE_KRV* r = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 32));
    RM_SHADERRESOURCE_VIEW_KRV v = SrView(r, 1);
    // Clears the low four state bits and sets bit 2 alone, so the slice has some state but does
    // not count as fast-cleared.
    r->pSubResources[0].pSlices[0].Status = (uint8_t)((r->pSubResources[0].pSlices[0].Status & ~0xFu) | 0x4u);
    RM_SHADERRESOURCE_RANGE_INFO info;
    rmGetSrRangeInfo_krv(Server(), &v, &info);
    EXPECT_EQ(1u, info.AnyState);
    EXPECT_EQ(1u, info.AnyModeBits);
    EXPECT_EQ(0u, info.AllFastCleared);
    // Bad views: 0 and an all-zero summary, no crash.
    uint32_t value[2];
    int def;
    RM_SHADERRESOURCE_VIEW_KRV bad = v;
    // The count itself is the first index past the end.
    bad.Head.SubResource = r->SubResourceCount;
    EXPECT_EQ(0, rmCanSrAutoClear_krv(Server(), &bad, value, &def, nullptr));
    EXPECT_EQ(0, rmCanSrAutoClear_krv(Server(), nullptr, value, &def, nullptr));
    // info still holds ones from the valid view, so the zeros show that the summary is reset for a
    // bad view as well.
    rmGetSrRangeInfo_krv(Server(), &bad, &info);
    EXPECT_EQ(0u, info.AnyState | info.AnyModeBits);
    // Has no result to compare: with no place for a summary the call must simply return.
    rmGetSrRangeInfo_krv(Server(), &v, nullptr);
}

// CPU clears.
class CpuClear : public Clear {
protected:
    void SetUp() override
    {
        Clear::SetUp();
        // Forces the CPU path, so the bytes can be checked directly and do not depend on the
        // emulated engines.
        Server()->RegOptions.VOGDW_UseCPUClearViews = 1;
    }
};

TEST_F(CpuClear, LinearElementsInsideTheClippedRectangleOnly)
{
    struct Case {
        // The two bare numbers are format codes with elements of 96 and 128 bits; the assertion on
        // BitsPerElement below confirms all four sizes.
        uint32_t format, bytes;
    } cases[] = {{HW_FMT_R8_UINT, 1}, {HW_FMT_B8G8R8A8, 4}, {6, 12}, {2, 16}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        RM_RESOURCE_KRV* r = Make(blttest::Linear(k.format, 16, 8));
        ASSERT_EQ(k.bytes * 8, r->BitsPerElement);
        Pattern(r, 3);
        const std::vector<uint8_t> before(Raw(r), Raw(r) + r->pSubResources[0].SliceSize);
        Unmap();
        // The right edge is cut from 100 to 16, so the clear covers columns 2 to 15 of rows 1 to
        // 3: 14 * 3 = 42 elements.
        RMARG_CLEAR_KRV c = Request(View(r), 2, 1, 100, 4, 0xA1B2C3D4u);
        ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
        const uint8_t* p = Raw(r);
        const uint32_t pitch = r->pSubResources[0].Pitch;
        uint32_t words[4];
        // The expected element comes from the packing function that has its own test above; the
        // first k.bytes of the result are compared.
        rmiPackClearColor_krv(k.bytes * 8, c.Color, words);
        int bad = 0;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                const uint8_t* e = p + y * pitch + x * k.bytes;
                const bool in = x >= 2 && y >= 1 && y < 4;
                // Elements outside the rectangle are compared with the bytes saved before the
                // clear, so an overrun counts just like a missed element.
                bad += std::memcmp(e, in ? (const uint8_t*)words : &before[e - p], k.bytes) != 0;
            }
        // Nothing past the last element of a row (a 96-bit element is 12 bytes).
        bad += p[1 * pitch + 16 * k.bytes] != before[1 * pitch + 16 * k.bytes];
        EXPECT_EQ(0, bad);
        Unmap();
    }
}

TEST_F(CpuClear, TiledYuy2WordIsYUYV)
{
    Server()->pPatch->appId = 11;  // not for video use
    RM_RESOURCE_KRV* r = Make(blttest::Tiled(HW_FMT_YUY2_VIDEO, 64, 16));
    // Creation may have left the surface linear, in which case there is no tiled layout to check.
    if (!rmFlagTest(r->Flags, RM_FLAG_TILED)) GTEST_SKIP() << "not tiled";
    RMARG_CLEAR_KRV c = Request(View(r), 0, 0, 64, 16, 0x00C08010u);
    ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[0];
    // The address is taken for 32-bit elements, each holding two pixels, so element 3 of row 2
    // covers pixels 6 and 7. Of the colour 0x00C08010, the byte 0xC0 is the luma and is stored
    // twice, with 0x80 and 0x10 as the two chroma bytes.
    const uint8_t* p = Raw(r) + rmiCalcAddrOffset_krv(r, &s, s.pSlices, 32, 3, 2, 0);
    EXPECT_EQ(0xC0, p[0]);
    EXPECT_EQ(0x80, p[1]);
    EXPECT_EQ(0xC0, p[2]);
    EXPECT_EQ(0x10, p[3]);
    Unmap();
}

TEST_F(CpuClear, Nv12LumaAndChromaPairsOfTheRectangle)
{
    Server()->pPatch->appId = 11;
    // The linear case runs first because a skip leaves the whole test; this way it is covered even
    // where the tiled surface is not available.
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled);
        RM_RESOURCE_KRV* r = Make(tiled ? blttest::Tiled(HW_FMT_NV12, 64, 32) : blttest::Linear(HW_FMT_NV12, 64, 32));
        if (tiled && !rmFlagTest(r->Flags, RM_FLAG_TILED)) GTEST_SKIP() << "NV12 render target not tiled";
        // The background value differs from all three clear values, so untouched bytes can be told
        // from cleared ones.
        std::memset(Raw(r), 0x5A, r->pSubResources[0].SliceSize);
        Unmap();
        const uint8_t Y = 0x30, U = 0x70, V = 0xB0;
        // Clipped at the right and bottom edges; chroma rows 3..15, columns 3..31.
        RMARG_CLEAR_KRV c = Request(View(r), 7, 5, 90, 70, Y | (U << 8) | (Y << 16) | ((uint32_t)V << 24));
        ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
        const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[0];
        const uint8_t* p = Raw(r);
        // Tiled: the video engines' tiled NV12 layout (the emulated engines'
        // own address functions).
        qvemu::tiling::Nv12Tiles t;
        t.tilesPerRow = s.Pitch / 128;
        t.alignedHeight = qvemu::tiling::Nv12ChromaRow0(s.Height);
        int bad = 0;
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                // Linear luma is one byte per pixel at y * Pitch + x.
                const uint64_t at = tiled ? qvemu::tiling::Nv12LumaAddress(t, x, y) : y * s.Pitch + x;
                bad += p[at] != ((x >= 7 && y >= 5) ? Y : 0x5A);
            }
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t k = 0; k < 32; ++k) {
                // The chroma position is the luma position halved and rounded down: left 7 gives
                // pair 3 and top 5 gives row 2. The pairs from 3 to 31 in rows 2 to 15 are
                // therefore expected to change.
                const bool in = k >= 3 && y >= 2;
                uint64_t u, v;
                if (tiled) {
                    u = qvemu::tiling::Nv12ChromaAddress(t, k, y, false);
                    v = qvemu::tiling::Nv12ChromaAddress(t, k, y, true);
                } else {
                    // Linear chroma follows Height rows of luma, with U and V side by side, so
                    // pair k begins at byte 2 * k.
                    u = s.Height * s.Pitch + y * s.Pitch + 2 * k;
                    v = u + 1;
                }
                bad += p[u] != (in ? U : 0x5A);
                bad += p[v] != (in ? V : 0x5A);
            }
        EXPECT_EQ(0, bad);
        Unmap();
    }
}

TEST_F(CpuClear, ArraySliceOfSeparateAllocationsIsClearedInItsOwn)
{
    blttest::Desc d = blttest::Linear(HW_FMT_B8G8R8A8, 16, 8);
    d.ArraySize = 4;
    // Replaces the flags of the description, so the request for separate allocations comes with
    // the texture and linear flags it needs to keep.
    d.Flags = rmtest::Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR, RM_FLAG_SEPARATE_ALLOCS});
    RM_RESOURCE_KRV* r = Make(d);
    for (uint32_t sub = 0; sub < 4; ++sub) {
        // Each slice is filled and unmapped in turn, because every sub-resource here lies in its
        // own allocation.
        std::memset(Raw(r, sub), 0, r->pSubResources[sub].SliceSize);
        Unmap();
    }
    RMARG_CLEAR_KRV c = Request(View(r, 2), 0, 0, 16, 8, 0xCAFEF00Du);
    ASSERT_TRUE(rmFlagTest(r->Flags, RM_FLAG_SEPARATE_ALLOCS));
    ASSERT_EQ(4u, r->AllocationCount);
    ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
    for (uint32_t sub = 0; sub < 4; ++sub) {
        uint32_t w;
        // Reads the last element, row 7 and column 15, which shows that the clear of slice 2
        // reached its end and that the other slices kept their zeros.
        std::memcpy(&w, Raw(r, sub) + r->pSubResources[sub].Pitch * 7 + 4 * 15, 4);
        EXPECT_EQ(sub == 2 ? 0xCAFEF00Du : 0u, w) << sub;
        Unmap();
    }
}

// The copy-engine fill of a buffer view goes in pieces of 16,384 elements.
TEST_F(Clear, BufferViewFillInPieces)
{
    blttest::Desc d = blttest::Buffer(40000 * 4);
    d.Flags = rmtest::Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR});
    RM_RESOURCE_KRV* r = Make(d);
    RM_RENDERTARGET_VIEW_KRV* v = View(r);
    // The format is set after the view was created, so the clear treats the 160,000 bytes as
    // 40,000 elements of 32 bits.
    v->Head.Format = HW_FMT_B8G8R8A8;
    Submit();
    RMARG_CLEAR_KRV c = Request(v, 0, 0, 40000, 1, 0x01020304u, RM_CLEAR_COLOR | RM_CLEAR_UAV);
    ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
    Submit();
    std::vector<uint32_t> widths;
    for (const qvemu::CopyEngineOp& op : last_.copyEngineOps) {
        widths.push_back(op.width);
        EXPECT_TRUE(op.performed) << qvemu::Decode(last_);
        EXPECT_EQ(0x01020304u, op.colour);
    }
    // Two full pieces cover 32,768 elements, which leaves 40,000 - 32,768 = 7,232 for the third.
    EXPECT_EQ((std::vector<uint32_t>{16384, 16384, 7232}), widths);
    uint32_t w;
    // Element 39,999 is the last one, so its value proves that the final piece started at the
    // right place and ran to the end.
    std::memcpy(&w, Raw(r) + 4 * 39999, 4);
    EXPECT_EQ(0x01020304u, w);
    Unmap();
}

// A buffer view of 64- or 128-bit elements: every element holds the whole
// colour (64 bits: words 0 and 1; 128 bits: words 0 to 3), not zeros.
TEST_F(Clear, WideBufferViewClearStoresTheWholeColour)
{
    for (uint32_t bits : {64u, 128u}) {
        // Looks up the first format with the wanted element size in the table instead of naming
        // one; the bound keeps the search inside the table if there is none.
        uint32_t format = 0;
        while (format < HW_FORMAT_COUNT && BitCountTable[format] != bits) ++format;
        ASSERT_LT(format, HW_FORMAT_COUNT) << bits;
        blttest::Desc d = blttest::Buffer(1024);
        d.Flags = rmtest::Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR});
        RM_RESOURCE_KRV* r = Make(d);
        RM_RENDERTARGET_VIEW_KRV* v = View(r);
        v->Head.Format = format;
        Submit();
        // 1,024 bytes hold 128 elements of 64 bits or 64 elements of 128 bits.
        const uint32_t n = 1024 * 8 / bits;
        RMARG_CLEAR_KRV c = Request(v, 0, 0, n, 1, 0x11223344u, RM_CLEAR_COLOR | RM_CLEAR_UAV);
        ASSERT_EQ(QV_OK, rmClearRtView_krv(Server(), &c));
        Submit();
        const uint8_t* p = Raw(r);
        const uint32_t words = bits / 32;
        // The first element shows the order of the words, the second the step between elements,
        // and the last that the clear covers the full length.
        for (uint32_t el : {0u, 1u, n - 1}) {
            for (uint32_t k = 0; k < words; ++k) {
                uint32_t w;
                std::memcpy(&w, p + el * (bits / 8) + 4 * k, 4);
                // Request counts the colour words up from c0, so word k must hold c0 + k;
                // repeating the first word would fail from k = 1 on.
                EXPECT_EQ(0x11223344u + k, w) << bits << " element " << el << " word " << k;
            }
        }
        Unmap();
    }
}

// Depth and stencil clears of a 256 x 256 depth resource with stencil (its
// stencil and hierarchical depth are companions).
class DsClear : public Clear {
protected:
    RM_RESOURCE_KRV* Depth(uint32_t format = HW_FMT_D24_UNORM_S8)
    {
        blttest::Desc d;
        d.Format = format;
        d.Width = d.Height = 256;
        d.Flags = rmtest::Flags({RM_FLAG_DEPTH, RM_FLAG_STENCIL});
        return Make(d);
    }
    // The depth counterpart of View. It keeps its views in a list for the same reason: requests
    // hold pointers to them.
    RM_DEPTHSTENCIL_VIEW_KRV* DsView(RM_RESOURCE_KRV* r)
    {
        dsViews_.emplace_back();
        RM_DEPTHSTENCIL_VIEW_KRV& v = dsViews_.back();
        v.Head.ViewType = RM_VIEW_KIND_DEPTH_STENCIL;
        v.Head.pResource = r;
        v.Head.Dimension = r->Dimension;
        v.Head.SliceCount = 1;
        v.Head.MipCount = 1;
        v.Head.Format = r->Hw_Surf_Format;
        RM_CREATEVIEW_ARG_KRV arg{&v};
        EXPECT_EQ(QV_OK, rmCreateDepthStencilView_krv(Server(), &arg));
        return &v;
    }
    // Covers the full 256 x 256 by default and leaves all stencil bits writable. Stencil stays 0
    // unless the test sets it.
    static RMARG_CLEAR_KRV DsRequest(RM_DEPTHSTENCIL_VIEW_KRV* v, uint8_t flags, uint32_t depth,
                                     uint32_t l = 0, uint32_t t = 0, uint32_t r = 256, uint32_t b = 256)
    {
        RMARG_CLEAR_KRV c{};
        c.pDsView = v;
        c.Left = l;
        c.Top = t;
        c.Right = r;
        c.Bottom = b;
        c.Flags = flags;
        c.Depth = depth;
        c.StencilWriteMask = 0xFF;
        return c;
    }
    // Copies the bits rather than converting the number: 1.0f gives 0x3F800000. The Depth field of
    // a request holds such bits unless the formatted flag is set.
    static uint32_t FloatBits(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return v;
    }
    std::list<RM_DEPTHSTENCIL_VIEW_KRV> dsViews_;
};

TEST_F(DsClear, DepthValuesAreClampedAndFormatted)
{
    Server()->RegOptions.VOGDW_ZAutoClear = 0;  // drawn, so the values show in the stream
    struct Case {
        uint32_t format;
        uint8_t flags;
        uint32_t depth;
        // F is the formatted depth and D the float's bits. -0.5 is clamped to 0 and 2.0 to 1.0,
        // while a formatted 16-bit 0xFFFF becomes 0xFFFF00 and converts back to 1.0.
        uint32_t F, D;
    } cases[] = {
        {HW_FMT_D24_UNORM_S8, RM_CLEAR_DEPTH, FloatBits(-0.5f), 0, FloatBits(0.0f)},
        {HW_FMT_D24_UNORM_S8, RM_CLEAR_DEPTH, FloatBits(2.0f), 0xFFFFFFu, FloatBits(1.0f)},
        {HW_FMT_D16_UNORM, RM_CLEAR_DEPTH | RM_CLEAR_FORMATTED, 0xFFFFu, 0xFFFF00u, FloatBits(1.0f)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.format);
        RM_RESOURCE_KRV* r = Depth(k.format);
        RM_DEPTHSTENCIL_VIEW_KRV* v = DsView(r);
        Submit();
        qvemu::ClearRecords();
        RMARG_CLEAR_KRV c = DsRequest(v, k.flags, k.depth, 0, 0, 100, 50);
        ASSERT_EQ(QV_OK, rmClearDsView_krv(Server(), &c));
        const Words w = Submit();
        const auto f = std::find(w.begin(), w.end(), 0x30000D1Cu);
        ASSERT_NE(w.end(), f);
        EXPECT_EQ(k.D, f[1]);
        // The formatted value stands directly before the word that was found, the float directly
        // after it.
        EXPECT_EQ(k.F, f[-1]);
        const auto cmd = std::find(w.begin(), w.end(), Server()->Cmd.DsClear[1][0]);
        ASSERT_NE(w.end(), cmd);
        // The lower right corner is again (y << 16) | x, here 50 and 100.
        EXPECT_EQ((50u << 16) | 100u, cmd[3]);
    }
}

TEST_F(DsClear, WholeDepthAndStencilClearStoresTheValues)
{
    RM_RESOURCE_KRV* r = Depth();
    RM_DEPTHSTENCIL_VIEW_KRV* v = DsView(r);
    RMARG_CLEAR_KRV c = DsRequest(v, RM_CLEAR_DEPTH | RM_CLEAR_STENCIL | RM_CLEAR_WHOLE, FloatBits(1.0f));
    c.Stencil = 0;
    ASSERT_EQ(QV_OK, rmClearDsView_krv(Server(), &c));
    Submit();
    uint32_t whole;
    std::memcpy(&whole, r->pSubResources[0].pSlices[0].WholeClearValue, 4);
    // Which form is stored depends on the sub-resource: a compressed one keeps the float's bits,
    // another the formatted 24-bit value. Both are right for a depth of 1.0.
    EXPECT_TRUE(whole == 0xFFFFFFu || whole == FloatBits(1.0f)) << std::hex << whole;
    // Stencil is cleared in a resource of its own, the second companion, so its value is recorded
    // there and not in the depth resource.
    RM_RESOURCE_KRV* st = r->pDepthCompanions->pSecond;
    std::memcpy(&whole, st->pSubResources[0].pSlices[0].WholeClearValue, 4);
    EXPECT_EQ(0u, whole);
}

TEST_F(DsClear, PartialCpuDepthClearDetachesTheHierarchicalDepthButDestroysIt)
{
    Server()->RegOptions.VOGDW_UseCPUClearViews = 1;
    RM_RESOURCE_KRV* r = Depth();
    ASSERT_NE(nullptr, r->pDepthCompanions->pFirst);
    RM_DEPTHSTENCIL_VIEW_KRV* v = DsView(r);
    RMARG_CLEAR_KRV c = DsRequest(v, RM_CLEAR_DEPTH | RM_CLEAR_STENCIL, FloatBits(1.0f), 8, 8, 16, 16);
    c.Stencil = 0x5A;
    ASSERT_EQ(QV_OK, rmClearDsView_krv(Server(), &c));
    // The CPU changes depth values in part of the surface without updating the companion, so the
    // companion must no longer be used. It moves to pDetachedFirst, where the resource still owns
    // it.
    EXPECT_EQ(nullptr, r->pDepthCompanions->pFirst);
    EXPECT_NE(nullptr, r->pDepthCompanions->pDetachedFirst);
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[0];
    uint32_t word;
    const uint8_t* p = Raw(r);
    std::memcpy(&word, p + rmiCalcAddrOffset_krv(r, &s, s.pSlices, r->BitsPerElement, 9, 9, 0), 4);
    // The element at 9,9 lies inside the rectangle from 8 to 16. A depth of 1.0 fills the low 24
    // bits; the top byte is masked off and not checked.
    EXPECT_EQ(0xFFFFFFu, word & 0xFFFFFFu);
    Unmap();
    RM_RESOURCE_KRV* st = r->pDepthCompanions->pSecond;
    const RM_SUBRESOURCEINFO_KRV& ss = st->pSubResources[0];
    // Column 15 is the last one inside, as the right edge of 16 is exclusive, and row 8 is the
    // first.
    EXPECT_EQ(0x5A, Raw(st)[rmiCalcAddrOffset_krv(st, &ss, ss.pSlices, st->BitsPerElement, 15, 8, 0)]);
    Unmap();
    // Tear-down destroys the resource; LeakSanitizer sees the detached
    // companion released with it.
}

TEST_F(DsClear, DrawTimeStatusOfAWholeFastDepthClear)
{
    RM_RESOURCE_KRV* r = Depth();
    RM_DEPTHSTENCIL_VIEW_KRV* v = DsView(r);
    RMARG_CLEAR_KRV c = DsRequest(v, RM_CLEAR_DEPTH | RM_CLEAR_WHOLE, FloatBits(0.5f));
    ASSERT_EQ(QV_OK, rmClearDsView_krv(Server(), &c));
    // The clear may or may not have been done as a fast one. The test takes either, but the state
    // programmed for the next draw has to agree with it.
    const bool fastDepth = (c.Status & RM_CLEAR_STATUS_DEPTH_FAST) != 0;
    Submit();
    uint32_t fast = 0, mode = 0;
    Words w;
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** cur) {
        uint32_t* start = *cur;
        const QVRESULT res = rmUpdateDsFbStatus_krv(Server(), v, 0, &fast, &mode, cur);
        w.assign(start, *cur);
        return res;
    }, 2048));
    const auto d = std::find(w.begin(), w.end(), 0x31001420u);
    ASSERT_NE(w.end(), d);
    EXPECT_EQ(fastDepth ? 1u << 13 : 0u, d[1] & (1u << 13));
    // Depth reports its fast clear in bit 8 of the result, matching bit 13 in the stream.
    EXPECT_EQ(fastDepth ? 0x100u : 0u, fast & 0x100u);
    EXPECT_EQ(0x3000203Cu, d[3]);
    EXPECT_NE(w.end(), std::find(w.begin(), w.end(), 0x31001424u));
}

// A depth resource reads as its formatted depth in both words: a compressed
// sub-resource holds the float and is converted, another holds the
// formatted value already.
TEST_F(DsClear, ShaderResourceReadsTheFormattedDepth)
{
    Server()->RegOptions.VOGDW_TexAutoClear = 1;
    RM_RESOURCE_KRV* r = Depth();
    RM_SHADERRESOURCE_VIEW_KRV v = SrView(r, 1);
    RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[0];
    struct Case {
        bool compressed;
        uint32_t stored, formatted;
        // For depth the default is the far value: 1.0 gives 1 and 0.0 gives 0, the reverse of a
        // colour, where zero is the default.
        int isDefault;
    } cases[] = {
        {false, 0x800000u, 0x800000u, 0},
        {false, 0xFFFFFFu, 0xFFFFFFu, 1},
        {true, FloatBits(1.0f), 0xFFFFFFu, 1},
        {true, FloatBits(0.0f), 0u, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stored);
        // Bit 1 of the sub-resource's status selects the case. The low four bits of the slice are
        // cleared next, so that FastCleared leaves just its own bit set whatever the previous case
        // did.
        s.Status = (uint16_t)(k.compressed ? (s.Status | 2u) : (s.Status & ~2u));
        s.pSlices[0].Status = (uint8_t)(s.pSlices[0].Status & ~0xFu);
        FastCleared(s.pSlices[0], k.stored);
        uint32_t value[2] = {};
        int def = 7;
        ASSERT_EQ(1, rmCanSrAutoClear_krv(Server(), &v, value, &def, nullptr));
        EXPECT_EQ(k.formatted, value[0]);
        EXPECT_EQ(k.formatted, value[1]);
        EXPECT_EQ(k.isDefault, def);
        RM_SHADERRESOURCE_RANGE_INFO info;
        rmGetSrRangeInfo_krv(Server(), &v, &info);
        EXPECT_EQ(1u, info.AllFastCleared);
        EXPECT_EQ((uint32_t)k.isDefault, info.IsDefault);
        EXPECT_EQ(k.formatted, info.Value[0]);
    }
}

}  // namespace
