// The post-process test blits: the per-stream rectangles and requests as
// pure steps (worked examples), and one production test blit per
// generation through the device on the emulated VPP engine.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "Korvel/Server/vpm/vpp/device/vat_pptest.h"
#include "vat_fixture.h"

namespace {

using namespace vattest;

// Checks the test blit on two levels. The first tests feed hand-made stream descriptions, vectors
// and flag words to the rectangle, record and request functions and compare the results field by
// field, with no device or server involved. The fixture at the end then drives set-up, stream,
// upload, parameters and blit through the device and compares the destination's bytes with the
// uploaded pattern. The helpers start from zeroed structures, so a case names just the fields it
// depends on. Surfaces in the pure tests carry no content and are told apart by address alone.
VatPPRectInput Input(bool trb2)
{
    VatPPRectInput in;
    // Clearing first leaves rotation at 0 and fieldSplit off, which the cases below switch on one
    // at a time.
    std::memset(&in, 0, sizeof in);
    in.trb2 = trb2;
    in.vectorWord0 = 0;
    in.vectorWord1 = 0xFFFFFFFFu;
    // The destination is larger than the rectangles of the TRB2 rows, so in those rows it is the
    // source edge that cuts a rectangle, not the destination's.
    in.dstWidth = 4096;
    in.dstHeight = 4096;
    in.dst0Format = 80;
    in.srcFormat = 80;
    in.srcWidth = 1920;
    in.srcHeight = 1080;
    return in;
}

// Corners and origin are packed as XY does it, x in the low half and y in the high half: XY(100,
// 50) is 0x00320064. Right and bottom are exclusive, and a scale counts source pixels per
// destination pixel, so 32 destination columns at ScaleX 2.0 read 64 source columns.
VPP_SUBSTREAM_INFO Stream(uint32_t origin, uint32_t tl, uint32_t br, float sx, float sy)
{
    VPP_SUBSTREAM_INFO s;
    std::memset(&s, 0, sizeof s);
    s.SrcOrigin = origin;
    s.DstTopLeft = tl;
    s.DstBottomRight = br;
    s.ScaleX = sx;
    s.ScaleY = sy;
    return s;
}

// A cleared sub-stream manager with six surfaces to name: destination 0 is
// surface 2, destination 1 surface 3.
struct Manager {
    VPM9_VPP_SUBSTREAM_MAN_KRV m;
    RM_RESOURCE_KRV res[6];
    // The destination pointers refer to this object's own res array. A copied Manager would still
    // point into the first one, so the tests bind references to its members and do not copy it.
    Manager()
    {
        // The zeroed slots double as null pointers, which is how a reference slot that a test
        // leaves alone comes out as a null reference.
        std::memset(&m, 0, sizeof m);
        std::memset(res, 0, sizeof res);
        m.pDst[0] = &res[2];
        m.pDst[1] = &res[3];
    }
};

// Stream `index` of manager `m` with the test parameter word 0, the vector
// control words 0 and 1 and the rectangles; not a first frame, and the
// layer did not deinterlace last.
VatPPStreamInput StreamInput(VPM9_VPP_SUBSTREAM_MAN_KRV* m, uint32_t index, uint32_t testParam0, uint32_t ctl0,
                             uint32_t ctl1, TIV2_RECT src, TIV2_RECT dst)
{
    const bool firstFrame = false, lastDiUsed = false;
    // The values are matched by position, and several neighbours are plain 32-bit words, so two
    // swapped ones would still compile.
    return VatPPStreamInput{m, index, testParam0, ctl0, ctl1, firstFrame, lastDiUsed, src, dst};
}

// One row of the rectangle table. For a row with ok false, src and dst stay empty and are not
// compared.
struct RectCase {
    const char* name;
    bool trb2;
    uint32_t rotation;
    uint32_t origin, tl, br;
    float sx, sy;
    bool ok;
    TIV2_RECT src, dst;
};

TEST(VatPPRects, WorkedExamples)
{
    // In the third row the source would run from 1900 to 2000 but the surface ends at 1920, so 20
    // columns remain and at scale 1.0 the destination shrinks to 20 as well. In the TRB1 row the
    // right edge is cut to 8190 first and the source follows from that: 8190 x 0.1 = 819, not 900.
    const RectCase rows[] = {
        {"unit scale 100 x 50", true, 0, XY(10, 20), 0, XY(100, 50), 1.0f, 1.0f, true, {10, 20, 110, 70}, {0, 0, 100, 50}},
        {"odd rotation swaps the extents", true, 1, 0, 0, XY(100, 50), 1.0f, 1.0f, true, {0, 0, 50, 100}, {0, 0, 100, 50}},
        {"the source edge shrinks the destination", true, 0, XY(1900, 0), 0, XY(100, 50), 1.0f, 1.0f, true,
         {1900, 0, 1920, 50}, {0, 0, 20, 50}},
        {"twice the source", false, 0, 0, XY(4, 2), XY(36, 18), 2.0f, 0.5f, true, {0, 0, 64, 8}, {4, 2, 36, 18}},
        {"TRB1 clamps a right edge of 9000", false, 0, 0, 0, XY(9000, 8), 0.1f, 1.0f, true, {0, 0, 819, 8},
         {0, 0, 8190, 8}},
        {"an empty destination", true, 0, 0, XY(50, 0), XY(50, 20), 1.0f, 1.0f, false, {}, {}},
        {"a source origin past the surface", true, 0, XY(2000, 0), 0, XY(50, 20), 1.0f, 1.0f, false, {}, {}},
        {"a scale of zero", true, 0, 0, 0, XY(50, 20), 0.0f, 1.0f, false, {}, {}},
    };
    for (const RectCase& r : rows) {
        SCOPED_TRACE(r.name);
        VatPPRectInput in = Input(r.trb2);
        in.rotation = r.rotation;
        // The TRB1 rows get a 9000 wide destination so that the surface edge does not cut the
        // rectangle before the 8190 limit can.
        if (!r.trb2) in.dstWidth = in.dstHeight = 9000;
        // The stream is built anew for every row because the call may write to it; the field split
        // test below sees ScaleY changed.
        VPP_SUBSTREAM_INFO s = Stream(r.origin, r.tl, r.br, r.sx, r.sy);
        TIV2_RECT src{}, dst{};
        // A refused row has to return false, and then nothing is said about what the call left in
        // src and dst.
        ASSERT_EQ(r.ok, vatPPTestRects(in, &s, &src, &dst, nullptr));
        if (!r.ok) continue;
        EXPECT_EQ(r.src.left, src.left);
        EXPECT_EQ(r.src.top, src.top);
        EXPECT_EQ(r.src.right, src.right);
        EXPECT_EQ(r.src.bottom, src.bottom);
        EXPECT_EQ(r.dst.left, dst.left);
        EXPECT_EQ(r.dst.top, dst.top);
        EXPECT_EQ(r.dst.right, dst.right);
        EXPECT_EQ(r.dst.bottom, dst.bottom);
    }
}

// Four calls share one input whose fields are changed in between. The stream is rebuilt before
// each call, since the rounding writes a new ScaleY back into it.
TEST(VatPPRects, Trb2FieldSplitRoundsNV12RowsToFourAndOneRowBecomesTwo)
{
    VatPPRectInput in = Input(true);
    in.srcFormat = 120;
    in.fieldSplit = true;
    TIV2_RECT src{}, dst{};
    VPP_SUBSTREAM_INFO s = Stream(0, 0, XY(64, 60), 1.0f, 1.0f);
    ASSERT_TRUE(vatPPTestRects(in, &s, &src, &dst, nullptr));
    // 60 rows are already a multiple of four, so both the height and the scale stay as they were.
    EXPECT_EQ(60, src.bottom);
    EXPECT_EQ(1.0f, s.ScaleY);
    s = Stream(0, 0, XY(64, 61), 1.0f, 1.0f);
    ASSERT_TRUE(vatPPTestRects(in, &s, &src, &dst, nullptr));
    // 61 rows go up to 64. The destination keeps its 61 rows, so the scale has to become 64 / 61,
    // about 1.049, to match the taller source.
    EXPECT_EQ(64, src.bottom);
    EXPECT_FLOAT_EQ(64.0f / 61.0f, s.ScaleY);
    bool warned = false;
    in.fieldSplit = false;
    in.srcFormat = 80;
    s = Stream(0, XY(0, 7), XY(64, 8), 1.0f, 1.0f);
    ASSERT_TRUE(vatPPTestRects(in, &s, &src, &dst, &warned));
    // The destination covers row 7 alone (7 to 8). It is widened to two rows, 7 to 9, and the
    // optional last argument reports that this happened.
    EXPECT_TRUE(warned);
    EXPECT_EQ(7, dst.top);
    EXPECT_EQ(9, dst.bottom);
    // NV12 destinations and sources get even edges.
    in.dst0Format = 120;
    in.srcFormat = 120;
    // Odd values on every edge show the rounding down: 1 to 0, 31 to 30 and 21 to 20 in the
    // destination, 3 to 2 and 5 to 4 in the source origin.
    s = Stream(XY(3, 5), XY(1, 1), XY(31, 21), 1.0f, 1.0f);
    ASSERT_TRUE(vatPPTestRects(in, &s, &src, &dst, &warned));
    EXPECT_EQ(0, dst.left);
    EXPECT_EQ(30, dst.right);
    EXPECT_EQ(0, dst.top);
    EXPECT_EQ(20, dst.bottom);
    EXPECT_EQ(2, src.left);
    EXPECT_EQ(4, src.top);
}

// Follows one stream through both TRB2 steps: flags, vector and manager become the info and
// internal records, and those become the engine request. Each flag bit set here has a matching
// expectation below.
TEST(VatPPInfo, StreamFlagsVectorAndColourCodesReachTheRecords)
{
    Manager mgr;
    VPM9_VPP_SUBSTREAM_MAN_KRV& m = mgr.m;
    RM_RESOURCE_KRV* res = mgr.res;
    m.pStreamRes[2] = &res[0];
    m.pStreamRes[18] = &res[1];  // stream 2's first reference
    m.Stream[2].StreamFlags = 1u << 1 | 1u << 24 | 3u << 20 | 1u << 17 | 1u << 15;
    m.Stream[2].ColorWord = 4u << 4;
    // The third argument has four different bytes, so a mixed-up byte shows: 0x44 (byte 0) is the
    // reference map, 0x22 (byte 2) the other map and 0x11 (byte 3) the source map. Control word 0
    // is 1 and gives the 90 degree rotation, control word 1 is 7 and is passed through.
    VatPPStreamInput in = StreamInput(&m, 2, 0x11223344u, 1, 7, TIV2_RECT{0, 0, 8, 8}, TIV2_RECT{1, 1, 9, 9});
    VPP_ISPVECTOR_tag_TRB2 v;
    std::memset(&v, 0, sizeof v);
    v.ManualColor = 1;
    v.Brightness = 0.25f;
    v.BlendEn = 1;
    v.BlendMode = 2;
    v.BlendMethod = 1;
    v.SclFilter = 9;
    _VPP_BLT_INFO_TRB2 info;
    VPP_INTERNAL internal;
    // The info record keeps the address of internal, so internal has to outlive every use of info,
    // including the request built from it below.
    vatPPTestInfoTrb2(in, &v, &info, &internal);
    EXPECT_EQ(&internal, info.pInternal);
    EXPECT_EQ(1u, info.bDIEnable);
    // The mode is stored plus one: bit 24 set means mode 1, stored as 2.
    EXPECT_EQ(2u, info.BltModePlus1);
    EXPECT_EQ(3u, internal.fdIndex);
    EXPECT_EQ(1u, internal.bForceLCID);
    EXPECT_EQ(1u, internal.bSingleSelOth);
    EXPECT_EQ(1u, internal.bDIReset) << "deinterlacing after a layer that did not";
    EXPECT_EQ(&res[1], internal.pPrevRefResource) << "slot 18 is stream 2's first reference";
    EXPECT_EQ(nullptr, internal.pNextRefResource) << "slot 20 names no surface";
    EXPECT_EQ(0x44u, info.RefRangeMap);
    EXPECT_EQ(0x11u, info.SrcRangeMap);
    EXPECT_EQ(0x22u, info.OthRangeMap);
    EXPECT_EQ(TIV2_ROTATION_90, internal.RotationDegree);
    EXPECT_EQ(9u, internal.InternalCtl);
    EXPECT_EQ(0u, info.bSrcColorSpace2) << "mode 4: source code 3";
    EXPECT_EQ(1u, info.bDstColorSpace2) << "mode 4: destination code 2";
    VPM9_BLT_ARG_KRV req;
    // req is not cleared beforehand, so a field checked below is right only if the call itself
    // wrote it.
    vatPPTestRequestTrb2(&info, &req);
    EXPECT_EQ(&res[0], req.pSrcResource);
    // In this mode the output goes to destination 1, which Manager placed at res[3].
    EXPECT_EQ(&res[3], req.pDstResource);
    EXPECT_EQ(0u, req.bYUVAdjust) << "BLT mode drops the adjustment";
    EXPECT_EQ(1u, req.bAlphaBlend);
    EXPECT_EQ(2u, req.BlendMode);
    EXPECT_EQ(7u, req.VectorCtl1);
    EXPECT_EQ(1, req.DstRect2.left);
    // A fill (mode 1) draws from destination 1 into itself.
    v.FixColorCtl = 1;
    v.FixColorValue = 0xABCDEF;
    vatPPTestInfoTrb2(in, &v, &info, &internal);
    vatPPTestRequestTrb2(&info, &req);
    EXPECT_EQ(&res[3], req.pSrcResource);
    EXPECT_EQ(0xABCDEFu, req.FillColor.Word[0]);
    // The colour codes of every mode.
    const uint32_t src[16] = {2, 3, 2, 2, 3, 3, 1, 1, 4, 4, 4, 1, 1, 1, 1, 1};
    const uint32_t dst[16] = {1, 1, 3, 4, 2, 4, 2, 3, 2, 3, 1, 4, 1, 1, 1, 1};
    // The mode is the index into both tables. Mode 5, for example, gives source code 3 and
    // destination code 4, the pair that the TRB1 test expects in its record.
    for (uint32_t mode = 0; mode < 16; ++mode) {
        EXPECT_EQ(src[mode], vatPPSrcSpace(mode)) << mode;
        EXPECT_EQ(dst[mode], vatPPDstSpace(mode)) << mode;
    }
}

// The TRB1 record of one stream: the stream bits it reads (denoise,
// sharpening, bit 16, slicing from bit 11, field-order swap) and those it
// does not (super-resolution, field split, single select, two-frame output),
// the vector's words, and the colour codes kept whole.
TEST(VatPPInfo, Trb1RecordTakesItsOwnStreamBitsAndVectorWords)
{
    Manager mgr;
    VPM9_VPP_SUBSTREAM_MAN_KRV& m = mgr.m;
    RM_RESOURCE_KRV* res = mgr.res;
    m.pStreamRes[1] = &res[0];
    m.pStreamRes[17] = &res[1];  // stream 1's first reference (slot i + 16)
    m.pStreamRes[19] = &res[4];  // and its second (slot i + 18)
    m.pStreamRes2[1] = &res[5];  // no field split on this generation
    // Film detection, deinterlacing, sharpening, super-resolution, field
    // split, top field first, denoise, two-frame mode 1, bit 11, single
    // select, bit 16, force LCID, layer 2, BLT mode.
    m.Stream[1].StreamFlags = 1u << 0 | 1u << 1 | 1u << 3 | 1u << 4 | 1u << 5 | 1u << 6 |
                              1u << 7 | 1u << 8 | 1u << 11 | 1u << 15 | 1u << 16 | 1u << 17 |
                              2u << 20 | 1u << 24;
    m.Stream[1].ColorWord = 5u << 4;  // CSC mode 5: source code 3, destination code 4
    // Not a first frame; the layer did not deinterlace last (a reset on TRB2
    // with deinterlacing, not here).
    VatPPStreamInput in =
        StreamInput(&m, 1, 0xA1B2C3D4u | 1u << 9, 0, 0x55, TIV2_RECT{2, 4, 66, 68}, TIV2_RECT{10, 20, 74, 84});
    VPP_ISPVECTOR_tag_TRB1 v;
    std::memset(&v, 0, sizeof v);
    using V = VPP_ISPVECTOR_tag_TRB1;
    // Tables of member pointers let one loop set fields that share a type. The float fields need a
    // table of their own because the pointer type includes the member's type.
    const std::pair<uint32_t V::*, uint32_t> vectorWords[] = {
        {&V::ManualColor, 1}, {&V::SclFilter, 1}, {&V::FixColorMode, 2}, {&V::FixColorValue, 0x123456}};
    for (const auto& w : vectorWords) v.*w.first = w.second;
    const std::pair<float V::*, float> vectorReals[] = {
        {&V::Brightness, 0.5f}, {&V::Hue, -1.0f}, {&V::Saturation, 1.25f}, {&V::Contrast, 0.75f}};
    for (const auto& r : vectorReals) v.*r.first = r.second;
    _VPP_BLT_INFO_TRB1 info;
    VPP_INTERNAL internal;
    std::memset(&info, 0xA5, sizeof info);   // the call must clear what it does not set
    std::memset(&internal, 0xA5, sizeof internal);
    // This call is made on records filled with 0xA5, so a zero or a null expected below was really
    // written and is not left over from an empty record.
    vatPPTestInfoTrb1(in, &v, &info, &internal);
    // The got column is copied when the table is built. It must therefore come after the call, and
    // the later calls on the same records do not change it.
    const struct {
        uint32_t got, want;
        const char* why;
    } words[] = {
        {info.bFDEnable, 1, "bit 0"},
        {info.bDIEnable, 1, "bit 1"},
        {info.bDenoise, 1, "bit 7"},
        {info.bSharpness, 1, "bit 3"},
        {info.FieldFirstFlag, 1, "bit 6"},
        {info.bStreamBit16, 1, "bit 16"},
        {info.b2FrameMode, 0, "set later, by the frame bookkeeping"},
        {info.BltModePlus1, 2, "bit 24, plus 1"},
        {info.bYUVAdjust, 1, "the vector's manual colour"},
        {info.bFillColor, 2, "the vector's fill-colour mode"},
        {info.FillColor, 0x123456, "the vector's fill colour"},
        {info.RefRangeMap, 0xD4, "test parameter byte 0"},
        {info.SrcRangeMap, 0xA1, "byte 3"},
        {info.OthRangeMap, 0xB2, "byte 2"},
        {info.SrcColorSpace, 3, "CSC mode 5's source code"},
        {info.DstColorSpace, 4, "CSC mode 5's destination code"},
        {internal.bForceLCID, 1, "bit 17"},
        {internal.bSingleSelOth, 0, "bit 15 is TRB2's"},
        {internal.bSlicing, 1, "bit 11 when the vector asks for no first slice"},
        {internal.fdIndex, 2, "the layer, bits 20-23"},
        {internal.CscMode, 5, "colour word bits 4-7"},
        {internal.bFieldOrderSwap, 1, "test parameter bit 9"},
        {internal.InternalCtl, 1, "the vector's filter"},
        {internal.VectorCtl1, 0x55, "vector control word 1"},
        {internal.bDIReset, 0, "not a first frame"},
    };
    for (const auto& w : words) EXPECT_EQ(w.want, w.got) << w.why;
    using I = _VPP_BLT_INFO_TRB1;
    EXPECT_EQ(&internal, info.pInternal);
    EXPECT_EQ(&res[0], info.pSrcResource);
    // The two destinations have separate roles: destination 1 (res[3]) is the scaler's target,
    // destination 0 (res[2]) the plain one.
    EXPECT_EQ(&res[3], info.pSclDstResource);
    EXPECT_EQ(&res[2], info.pDstResource);
    EXPECT_EQ(&res[1], internal.pPrevRefResource);
    EXPECT_EQ(&res[4], internal.pNextRefResource);
    // The second surface set in pStreamRes2[1] must not turn up here.
    EXPECT_EQ(nullptr, internal.pPrevRefBotResource);
    EXPECT_EQ(TIV2_ROTATION_IDENTITY, internal.RotationDegree);
    // The vector's reals arrive as its manual colour adjustment.
    const std::pair<float I::*, float> infoReals[] = {
        {&I::Brightness, 0.5f}, {&I::Hue, -1.0f}, {&I::Saturation, 1.25f}, {&I::Contrast, 0.75f}};
    // Exact comparison is fine because these reals have exact binary forms and are expected to
    // arrive unchanged.
    for (const auto& r : infoReals) EXPECT_EQ(r.second, info.*r.first);
    // A first frame resets; a vector asking for the first slice slices.
    in.firstFrame = true;
    v.FirstSlice = 1;
    m.Stream[1].StreamFlags &= ~(1u << 11);
    vatPPTestInfoTrb1(in, &v, &info, &internal);
    // The reset follows the first-frame flag here. The earlier call, with deinterlacing on and the
    // last layer not deinterlaced, expected 0.
    EXPECT_EQ(1u, internal.bDIReset);
    EXPECT_EQ(1u, internal.bSlicing);
    // A missing vector reads as zero words.
    vatPPTestInfoTrb1(in, nullptr, &info, &internal);
    EXPECT_EQ(0u, info.bYUVAdjust);
    EXPECT_EQ(0u, info.bFillColor);
    // Both sources of slicing are off by now: bit 11 was cleared above, and the null vector hides
    // the FirstSlice still set in v.
    EXPECT_EQ(0u, internal.bSlicing);
}

class VatPPTest : public AutoTest {
protected:
    // The same sequence serves both generations, and only the blit entry differs. A failed ASSERT
    // leaves this function early; the fixture's TearDown still drops the device and frees the
    // blocks.
    void Run(qvemu::ChipGen gen)
    {
        UpAt(gen);
        ASSERT_NE(nullptr, Make());
        EXPECT_EQ((QVRESULT)0x80000008u, gen == qvemu::ChipGen::TRB1 ? device_->VPT_PPTestBlt_TRB1(nullptr)
                                                                      : device_->VPT_PPTestBlt_TRB2(nullptr))
            << "before set-up";
        ASSERT_EQ(QV_OK, SetUpRun(kYUY2, 64, 16));
        ASSERT_EQ(QV_OK, MakeStream(0, kYUY2, 64, 16));
        // The pitch has to be taken now, since the next step overwrites the reply words with the
        // mark.
        const uint32_t pitch = reply_[39];
        // The value wraps modulo 256: at x = 127, y = 15 the sum is 1609 and the byte 73. As 9 is
        // odd, no two of the 128 bytes in a row are equal, so a sideways shift is noticed.
        auto f = [](uint32_t x, uint32_t y) { return (uint8_t)(x * 9 + y * 31 + 1); };
        // A row is 64 pixels of 2 bytes, hence 128. At(3) looks up the buffer address in the reply
        // words, so the fill must finish before Upload, which replaces them.
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 128; ++x) At(3)[y * pitch + x] = f(x, y);
        ASSERT_EQ(QV_OK, Upload(0));
        ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(64, 16), 0, 1.0f, 1.0f, 1u << 24));
        // A non-zero value is planted so that the check after the blit can tell that the blit
        // cleared it.
        device_->TestParam[1] = 5;
        // The clip window as a post-process step without a vector block leaves it.
        device_->VectorWord0 = 0;
        device_->VectorWord1 = 0xFFFFFFFFu;
        // The result is dropped on purpose: the read empties the record list, so that what is
        // found after the blit comes from the blit.
        VppSubmissions();
        ASSERT_EQ(QV_OK, gen == qvemu::ChipGen::TRB1 ? device_->VPT_PPTestBlt_TRB1(nullptr)
                                                     : device_->VPT_PPTestBlt_TRB2(nullptr));
        EXPECT_FALSE(VppSubmissions().empty()) << "a VPP job ran";
        EXPECT_EQ(0u, device_->TestParam[1]);
        EXPECT_EQ(1u, device_->PerLayer[0]);
        EXPECT_EQ(1u, device_->ResultInDst1);
        EXPECT_EQ(1u, device_->ClearOnRelease);
        // The picture is taken from destination 1, as ResultInDst1 says. It has its own pitch,
        // which need not equal the stream buffer's.
        const uint8_t* out = Bytes(device_->m_SubStream.pDst[1]);
        const uint32_t dpitch = device_->m_SubStream.pDst[1]->pSubResources[0].Pitch;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 128; ++x) ASSERT_EQ(f(x, y), out[y * dpitch + x]) << x << "," << y;
        // Deinterlacing with two-frame mode 2 sends nothing.
        ASSERT_EQ(QV_OK, Params(0, 0, 0, XY(64, 16), 0, 1.0f, 1.0f, 2u | 2u << 8));
        ASSERT_EQ(QV_OK, gen == qvemu::ChipGen::TRB1 ? device_->VPT_PPTestBlt_TRB1(nullptr)
                                                     : device_->VPT_PPTestBlt_TRB2(nullptr));
        // The call succeeds without a job, and ResultInDst1 falls back to 0 from the 1 of the blit
        // before, so the flag tells whether there is a new picture.
        EXPECT_TRUE(VppSubmissions().empty());
        EXPECT_EQ(0u, device_->ResultInDst1);
        EXPECT_EQ(1u, device_->ClearOnRelease);
        ASSERT_EQ(QV_OK, TearDownRun());
    }
};

// Separate tests give each generation a fresh fixture, and with it a server and device of its own.
TEST_F(VatPPTest, Trb2PlainBlitCopiesTheStream) { Run(qvemu::ChipGen::TRB2); }
TEST_F(VatPPTest, Trb1PlainBlitCopiesTheStream) { Run(qvemu::ChipGen::TRB1); }

}  // namespace
