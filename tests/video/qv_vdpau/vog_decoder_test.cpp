// The VDPAU decoders on a recording chip device: the DXVA buffers each codec
// writes for the pictures of its edge cases, byte for byte where the layout
// is the point, and the pictures that are refused with nothing submitted.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Korvel/Server/vpm/video/tiv2_decode_codecs.h"
#include "support/decode_fake_chip.h"
#include "vog_vdpau_drv.h"

namespace {

using decodetest::FakeDecodeChip;
using Bytes = std::vector<uint8_t>;

// Bits most significant first, for hand-made slice and VOP headers.
class BitWriter {
public:
    // Writes the low n bits of value, highest first. A byte is opened only when the bit count
    // reaches a multiple of 8, and it starts at zero, so only 1 bits need setting. For instance
    // put(2, 3) on an empty writer leaves 010 in the top three bits of the first byte.
    void put(uint32_t value, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0;) {
            if (bit_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() |= uint8_t(0x80u >> (bit_ % 8));
            ++bit_;
        }
    }
    // Goes through put, so the bytes may start at a bit position that is not a byte boundary.
    void bytes(std::initializer_list<uint8_t> b)
    {
        for (uint8_t v : b) put(v, 8);
    }
    void align() { while (bit_ % 8) put(0, 1); }
    // Closes the last byte with zero bits, then fills up to pad_to with 0x55. That filler holds no
    // zero byte, so it cannot form another start code. A pad_to smaller than the data has no
    // effect; nothing is cut.
    Bytes take(size_t pad_to = 0)
    {
        align();
        Bytes out = bytes_;
        if (out.size() < pad_to) out.resize(pad_to, 0x55);
        return out;
    }
    uint32_t bits() const { return bit_; }

private:
    Bytes bytes_;
    uint32_t bit_ = 0;
};

// Reads the index-th T of a buffer taken as a packed array, counting in units of T: index 1 of a
// 10-byte entry reads bytes 10 to 19. The copy through memcpy avoids misaligned access, since an
// entry may start at any byte.
template <class T>
T At(const Bytes& b, size_t index = 0)
{
    T v;
    EXPECT_LE((index + 1) * sizeof(T), b.size());
    std::memcpy(&v, b.data() + index * sizeof(T), sizeof v);
    return v;
}

// Makes n bytes that begin with the 00 00 01 prefix. n must be at least 3, as the prefix is
// written by index. The default fill has no zero bytes, so the buffer holds exactly one start
// code.
Bytes StartCoded(size_t n, uint8_t fill = 0x42)
{
    Bytes b(n, fill);
    b[0] = 0;
    b[1] = 0;
    b[2] = 1;
    return b;
}

// Holds one recording chip and one decoder per test. The chip outlives a decoder that a test tears
// down midway, so its executed and made lists go on growing across both decoders, and counts taken
// after a second Make include the first one's work.
class Decoders : public ::testing::Test {
protected:
    // Registers surfaces 1 to 4 at the decoder's own size, so that a render to one of them needs
    // no rebuild for its size. A test that wants a mismatch registers the surface again afterwards
    // with other dimensions.
    void Make(uint32_t profile, uint32_t width, uint32_t height)
    {
        for (uint32_t h = 1; h <= 4; ++h) chip_.Surface(h, width, height);
        decoder_ = decodetest::MakeDecoder(&chip_, profile, width, height);
        ASSERT_NE(nullptr, decoder_);
    }
    // Some tests call this directly to switch profile or size. decoder_ still holds the old
    // address afterwards, so such a call has to be followed by Make before the decoder is used or
    // the test ends.
    void TearDown() override
    {
        if (decoder_) {
            decoder_->deinitialize_decoder();
            delete decoder_;
        }
    }
    const decodetest::Executed& Last() { return chip_.executed.back(); }
    // Looks at the newest submission at the time of the call, so it needs at least one accepted
    // render and has to be called again after the next one to see new data.
    const Bytes& Buf(uint32_t type) { return chip_.executed.back().bytes.at(type); }
    // Refused: -1 and no DecodeExecute.
    void ExpectRefused(const void* info, const std::vector<Bytes>& buffers)
    {
        // Counting before and after catches a decoder that returns -1 but has already submitted.
        // The render goes to target_, which is surface 1 unless the test changes it.
        const size_t before = chip_.executed.size();
        EXPECT_EQ(-1, decodetest::Render(decoder_, target_, info, buffers));
        EXPECT_EQ(before, chip_.executed.size());
        EXPECT_FALSE(chip_.mapped);  // unlocked again
    }

    FakeDecodeChip chip_;
    vog_vdpau_decoder* decoder_ = nullptr;
    uint32_t target_ = 1;
};

// ------------------------------------------------------------------ H.264

VdpPictureInfoH264 H264Frame()
{
    VdpPictureInfoH264 info{};
    // Handle 0 is not the empty marker in VDPAU, so zeroed entries would read as references to
    // surface 0. Each helper of this kind sets its reference handles to VDP_INVALID_HANDLE for
    // that reason.
    for (VdpReferenceFrameH264& r : info.referenceFrames) r.surface = VDP_INVALID_HANDLE;
    info.frame_mbs_only_flag = 1;
    return info;
}

TEST_F(Decoders, H264SlicesArePaddedTo128AndDescribedExactly)
{
    Make(VDP_DECODER_PROFILE_H264_HIGH, 1920, 1088);
    VdpPictureInfoH264 info = H264Frame();
    // A buffer before the first start code is dropped; one without a start
    // code after a slice continues it.
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info,
                                    {Bytes(7, 9), StartCoded(100), StartCoded(50), StartCoded(200),
                                     Bytes(100, 0x77)}));
    const Bytes& sc = Buf(VOG_BUF_SLICE_CONTROL);
    // Three short entries of 10 bytes: the five buffers make only three slices.
    ASSERT_EQ(30u, sc.size());
    // Locations are padded, lengths are not. The 100-byte slice is padded to 128, the 50-byte one
    // ends at 178 and is padded to 256, and the third is 200 bytes plus the 100 that continue it,
    // 300 in all, with no padding between the two buffers.
    const uint32_t expect[3][2] = {{0, 100}, {128, 50}, {256, 300}};
    for (uint32_t i = 0; i < 3; ++i) {
        const auto e = At<DXVA_Slice_H264_Short>(sc, i);
        EXPECT_EQ(expect[i][0], e.BSNALunitDataLocation);
        EXPECT_EQ(expect[i][1], e.SliceBytesInBuffer);
        EXPECT_EQ(0u, e.wBadSliceChopping);
    }
    const Bytes& bs = Buf(VOG_BUF_BITSTREAM);
    ASSERT_EQ(640u, bs.size());
    EXPECT_EQ(Bytes(28, 0), Bytes(bs.begin() + 100, bs.begin() + 128));
    // Byte 456 is 256 + 200, the first byte of the continuing buffer, right behind the slice it
    // belongs to.
    EXPECT_EQ(0x77, bs[456]);
    // The last slice ends at 256 + 300 = 556 and is padded with 84 zeros to 640, the next multiple
    // of 128.
    EXPECT_EQ(Bytes(84, 0), Bytes(bs.begin() + 556, bs.end()));
    // The lock asked for room for the padding too.
    EXPECT_GE(chip_.largest_lock, 640u);
    EXPECT_EQ(4u, Last().count);
    EXPECT_EQ(1u, chip_.surfaces[1].content_kind);
    EXPECT_EQ(20u, chip_.render_targets);
    EXPECT_TRUE(vpm9GuidEqual(DXVADDI_ModeH264_E, chip_.mode));
}

TEST_F(Decoders, H264PictureParametersReferencesAndScalingLists)
{
    Make(VDP_DECODER_PROFILE_H264_MAIN, 1280, 720);
    VdpPictureInfoH264 info = H264Frame();
    info.num_ref_frames = 2;
    info.is_reference = 1;
    info.entropy_coding_mode_flag = 1;
    info.frame_num = 9;
    info.field_order_cnt[0] = 4;
    info.field_order_cnt[1] = 5;
    info.weighted_bipred_idc = 2;
    // A short-term reference with both fields in use, and at entry 3 a long-term one with only its
    // top field. The gap between them shows that entries keep their positions instead of being
    // packed together.
    info.referenceFrames[0] = VdpReferenceFrameH264{2, 0, 1, 1, {2, 3}, 7};
    info.referenceFrames[3] = VdpReferenceFrameH264{3, 1, 1, 0, {6, 7}, 8};
    // Each value names its own list and raster position, 16 * l + k, so a wrong list and a wrong
    // scan order give different failures.
    for (int l = 0; l < 6; ++l)
        for (int k = 0; k < 16; ++k) info.scaling_lists_4x4[l][k] = uint8_t(16 * l + k);
    for (int k = 0; k < 64; ++k) info.scaling_lists_8x8[1][k] = uint8_t(k);
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {StartCoded(10)}));
    const auto pp = At<DXVA_PicParams_H264>(Buf(VOG_BUF_PICTURE_PARAMS));
    // 1280 / 16 - 1 = 79 macroblocks across and 720 / 16 - 1 = 44 down.
    EXPECT_EQ(79u, pp.wFrameWidthInMbsMinus1);
    EXPECT_EQ(44u, pp.wFrameHeightInMbsMinus1);
    // Bit 7 marks the long-term reference; the short-term one at entry 0 has it clear, and an
    // unused entry is 0xFF as a whole.
    EXPECT_EQ(0x80u, pp.RefFrameList[3]);
    EXPECT_EQ(0x00u, pp.RefFrameList[0]);
    EXPECT_EQ(0xFFu, pp.RefFrameList[1]);
    EXPECT_EQ(7u, pp.FrameNumList[0]);
    EXPECT_EQ(6, pp.FieldOrderCntList[3][0]);
    // Two bits per entry, top field first: entry 0 has both fields and gives 0x3, entry 3 has only
    // the top field and gives bit 6.
    EXPECT_EQ(0x3u | 0x1u << 6, pp.UsedForReferenceFlags);
    EXPECT_EQ(1u, pp.entropy_coding_mode_flag);
    EXPECT_EQ(1u, pp.ContinuationFlag);
    // chroma 1, ref, bipred 2, consecutive, frame-mbs-only, bipred 8x8; not intra.
    EXPECT_EQ(uint16_t(1u << 4 | 1u << 6 | 2u << 9 | 1u << 11 | 1u << 12 | 1u << 14), pp.wBitFields);
    const auto qm = At<DXVA_Qmatrix_H264>(Buf(VOG_BUF_IQ_MATRIX));
    // The matrix goes out in zigzag order while VDPAU supplies raster order, so zigzag position 2
    // takes raster element 4 of list 2, the value 36.
    EXPECT_EQ(16 * 2 + 4, qm.bScalingLists4x4[2][2]);  // ZZ_SCAN[2] = 4
    EXPECT_EQ(8, qm.bScalingLists8x8[1][2]);           // ZZ_SCAN8[2] = 8
    // The target (slot 0) and two references by their slots.
    ASSERT_EQ(3u, chip_.targets.size());
    EXPECT_EQ(0u, chip_.targets[0].word);
    EXPECT_EQ(0x10000000u, chip_.targets[1].word);
    // The slot stands in bits 16 and up: entry 3 of referenceFrames gives 0x10030000, though it is
    // only the second reference found.
    EXPECT_EQ(0x10030000u, chip_.targets[2].word);
    // With no references the picture is intra.
    info = H264Frame();
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {StartCoded(10)}));
    EXPECT_TRUE(At<DXVA_PicParams_H264>(Buf(VOG_BUF_PICTURE_PARAMS)).wBitFields & (1u << 15));
    EXPECT_EQ(0u, At<DXVA_PicParams_H264>(Buf(VOG_BUF_PICTURE_PARAMS)).UsedForReferenceFlags);
}

TEST_F(Decoders, H264FieldOrderOfTheTargetAndTheInterlacedCheck)
{
    Make(VDP_DECODER_PROFILE_H264_HIGH, 1920, 1088);
    VdpPictureInfoH264 info = H264Frame();
    info.field_pic_flag = 1;
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {StartCoded(10)}));
    EXPECT_EQ(1u, chip_.surfaces[1].field_order);  // top field
    info.bottom_field_flag = 1;
    ASSERT_EQ(0, decodetest::Render(decoder_, 2, &info, {StartCoded(10)}));
    EXPECT_EQ(0u, chip_.surfaces[2].field_order);
    // Bit 7 of CurrPic marks the bottom field here; with a top field or a frame it is clear.
    EXPECT_EQ(0x80u, At<DXVA_PicParams_H264>(Buf(VOG_BUF_PICTURE_PARAMS)).CurrPic);
    // Bound again right away, a surface keeps its field order.
    chip_.surfaces[2].field_order = 5;
    ASSERT_EQ(0, decodetest::Render(decoder_, 2, &info, {StartCoded(10)}));
    EXPECT_EQ(5u, chip_.surfaces[2].field_order);
    EXPECT_TRUE(chip_.made.empty());

    // 1080 interlaced lines are decoded and checked at 1088; a target of
    // another size is rebuilt (which the recording device refuses).
    TearDown();
    Make(VDP_DECODER_PROFILE_H264_HIGH, 1920, 1080);
    info.bottom_field_flag = 0;
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {StartCoded(10)}));
    // 1080 is not a whole number of macroblock rows; 1088 is 68 rows of 16. The surfaces were
    // registered at 1080 and are still accepted without a rebuild.
    EXPECT_EQ(1088u, decoder_->height);
    EXPECT_TRUE(chip_.made.empty());
    chip_.Surface(3, 1280, 720);
    target_ = 3;
    ExpectRefused(&info, {StartCoded(10)});
    ASSERT_EQ(1u, chip_.made.size());
    // The rebuild takes the decoder's size, with the height already raised to 1088, and not the
    // 1280 x 720 of the target.
    EXPECT_EQ(1920u, chip_.made[0].width);
    EXPECT_EQ(1088u, chip_.made[0].height);
}

TEST_F(Decoders, H264RefusesWhatItCannotDescribe)
{
    Make(VDP_DECODER_PROFILE_H264_HIGH, 640, 480);
    VdpPictureInfoH264 info = H264Frame();
    // One accepted render first, so that the refusals below come from the changed input and not
    // from a setup that could never decode. The final count of 1 refers to this one.
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {StartCoded(10)}));
    // Each of the 65 buffers has its own start code and so counts as a slice of its own.
    std::vector<Bytes> many(65, StartCoded(4));
    ExpectRefused(&info, many);
    ExpectRefused(&info, {Bytes(10, 1)});               // no slice
    ExpectRefused(nullptr, {StartCoded(10)});
    ExpectRefused(&info, {});
    info.referenceFrames[0].surface = 99;               // unknown surface
    ExpectRefused(&info, {StartCoded(10)});
    EXPECT_EQ(1u, chip_.executed.size());
}

// ------------------------------------------------------------------ HEVC

VdpPictureInfoHEVC HevcPicture()
{
    VdpPictureInfoHEVC info{};
    for (VdpVideoSurface& s : info.RefPics) s = VDP_INVALID_HANDLE;
    info.pic_width_in_luma_samples = 1920;
    info.pic_height_in_luma_samples = 1080;
    info.chroma_format_idc = 1;
    return info;
}

TEST_F(Decoders, HevcReferenceSlotsAndSets)
{
    Make(VDP_DECODER_PROFILE_HEVC_MAIN, 1920, 1080);
    VdpPictureInfoHEVC info = HevcPicture();
    // RefPics is sparse on purpose. The decoder gives out slots in the order before, after,
    // long-term, so indices 4, 5, 6 and 7 become slots 0, 1, 2 and 3 and the set entries are
    // rewritten to those slots.
    info.RefPics[4] = 2;
    info.RefPics[6] = 3;
    info.RefPics[7] = 4;
    info.PicOrderCntVal[4] = -4;
    info.PicOrderCntVal[5] = -2;
    info.PicOrderCntVal[6] = 8;
    info.PicOrderCntVal[7] = 16;
    info.NumPocStCurrBefore = 2;
    info.RefPicSetStCurrBefore[0] = 4;
    info.RefPicSetStCurrBefore[1] = 5;  // empty surface: counted, not listed
    info.NumPocStCurrAfter = 1;
    info.RefPicSetStCurrAfter[0] = 6;
    info.NumPocLtCurr = 1;
    info.RefPicSetLtCurr[0] = 7;
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {StartCoded(100), StartCoded(50)}));
    const auto pp = At<VOG_PicParams_HEVC>(Buf(VOG_BUF_PICTURE_PARAMS));
    EXPECT_EQ(-4, pp.PicOrderCntValList[0]);
    // The empty surface at index 5 still takes slot 1 and keeps its picture order count; only its
    // list entry and its set entry read 0xFF. Without that slot the ones behind it would shift.
    EXPECT_EQ(-2, pp.PicOrderCntValList[1]);
    EXPECT_EQ(8, pp.PicOrderCntValList[2]);
    EXPECT_EQ(16, pp.PicOrderCntValList[3]);
    // Slot 3 comes from the long-term set and so carries bit 7; slots 0 and 2 are short-term.
    EXPECT_EQ((Bytes{0, 0xFF, 0, 0x80, 0xFF}), Bytes(pp.RefPicList, pp.RefPicList + 5));
    EXPECT_EQ(0xFFu, pp.ReservedRef);
    EXPECT_EQ((Bytes{0, 0xFF}), Bytes(pp.RefPicSetStCurrBefore, pp.RefPicSetStCurrBefore + 2));
    EXPECT_EQ(2u, pp.RefPicSetStCurrAfter[0]);
    EXPECT_EQ(3u, pp.RefPicSetLtCurr[0]);
    ASSERT_EQ(4u, chip_.targets.size());  // target, slots 0, 2, 3
    // The third target is slot 2, not 1, because the empty slot binds no surface while the
    // numbering keeps its place.
    EXPECT_EQ(0x10020000u, chip_.targets[2].word);
    // Tiles off: loop filter across tiles reads 1; min CB 8: 240 x 135.
    EXPECT_TRUE(pp.dwCodingSettingPicturePropertyFlags & (1u << 10));
    EXPECT_EQ(240u, pp.PicWidthInMinCbsY);
    EXPECT_EQ(135u, pp.PicHeightInMinCbsY);
    // No PCM: depths 7 and 7, size difference 2.
    EXPECT_EQ(7u << 4 | 7u << 8 | 2u << 14, pp.dwCodingParamToolFlags);
    // Scaling lists off: all 16.
    EXPECT_EQ(Bytes(1000, 16), Buf(VOG_BUF_IQ_MATRIX));
    const Bytes& sc = Buf(VOG_BUF_SLICE_CONTROL);
    ASSERT_EQ(20u, sc.size());
    // Slices stand back to back here: the second starts at 100 and the bitstream is exactly 100 +
    // 50 bytes, without the padding to 128 that H.264 gets.
    EXPECT_EQ(100u, At<DXVA_Slice_HEVC_Short>(sc, 1).BSNALunitDataLocation);
    EXPECT_EQ(50u, At<DXVA_Slice_HEVC_Short>(sc, 1).SliceBytesInBuffer);
    EXPECT_EQ(150u, Buf(VOG_BUF_BITSTREAM).size());
}

TEST_F(Decoders, HevcScalingListsGoToRasterOrder)
{
    Make(VDP_DECODER_PROFILE_HEVC_MAIN, 1920, 1080);
    VdpPictureInfoHEVC info = HevcPicture();
    info.scaling_list_enabled_flag = 1;
    // k + 1 rather than k, so that position 0 also differs from a buffer left at zero. Value 2 is
    // then scan position 1, and value 3 scan position 2.
    for (int k = 0; k < 16; ++k) info.ScalingList4x4[1][k] = uint8_t(k + 1);
    for (int k = 0; k < 64; ++k) info.ScalingList32x32[1][k] = uint8_t(k + 1);
    info.ScalingListDCCoeff16x16[5] = 33;
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {StartCoded(10)}));
    const auto qm = At<DXVA_Qmatrix_HEVC>(Buf(VOG_BUF_IQ_MATRIX));
    EXPECT_EQ(2, qm.ucScalingLists0[1][4]);   // diagonal position 1 is raster 4
    EXPECT_EQ(3, qm.ucScalingLists3[1][1]);   // 8x8 position 2 is raster 1
    EXPECT_EQ(33, qm.ucScalingListDCCoefSizeID2[5]);
}

TEST_F(Decoders, HevcMain10RebuildsTheTargetAsP010)
{
    Make(VDP_DECODER_PROFILE_HEVC_MAIN_10, 1920, 1080);
    VdpPictureInfoHEVC info = HevcPicture();
    info.bit_depth_luma_minus8 = 2;
    ExpectRefused(&info, {StartCoded(10)});  // the recording device makes no resource
    ASSERT_EQ(1u, chip_.made.size());
    EXPECT_EQ(map_vdp_chroma_type_to_vog(0xF0000000u), chip_.made[0].format);
    EXPECT_EQ(1920u, chip_.made[0].width);
    // Back at 8 bits the same target is accepted as it is, and made stays at the one attempt from
    // before.
    info.bit_depth_luma_minus8 = 0;
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {StartCoded(10)}));
    EXPECT_EQ(1u, chip_.made.size());
}

TEST_F(Decoders, HevcCountsIndicesAndSlotsAreChecked)
{
    Make(VDP_DECODER_PROFILE_HEVC_MAIN, 1920, 1080);
    // Each case spoils one thing in a fresh valid picture. The lambdas capture nothing, which is
    // what lets them convert to plain function pointers.
    struct Case {
        const char* what;
        void (*spoil)(VdpPictureInfoHEVC&);
    } cases[] = {
        {"nine before", [](VdpPictureInfoHEVC& i) { i.NumPocStCurrBefore = 9; }},
        {"nine after", [](VdpPictureInfoHEVC& i) { i.NumPocStCurrAfter = 9; }},
        {"nine long-term", [](VdpPictureInfoHEVC& i) { i.NumPocLtCurr = 9; }},
        {"index 16", [](VdpPictureInfoHEVC& i) {
             i.NumPocStCurrBefore = 1;
             // RefPics has 16 entries, so 15 is the last valid index.
             i.RefPicSetStCurrBefore[0] = 16;
         }},
        {"16 slots", [](VdpPictureInfoHEVC& i) {
             // Both counts are in range by themselves and every index names a valid surface; only
             // the sum of 16 slots is too many for the list.
             i.NumPocStCurrBefore = 8;
             i.NumPocStCurrAfter = 8;
             for (int k = 0; k < 16; ++k) i.RefPics[k] = 2;
             for (int k = 0; k < 8; ++k) i.RefPicSetStCurrBefore[k] = i.RefPicSetStCurrAfter[k] = uint8_t(k);
         }},
        {"an empty after-set surface", [](VdpPictureInfoHEVC& i) {
             // RefPics[3] is left at VDP_INVALID_HANDLE by HevcPicture. The before set may hold
             // such an entry, as HevcReferenceSlotsAndSets shows, but here the picture is refused.
             i.NumPocStCurrAfter = 1;
             i.RefPicSetStCurrAfter[0] = 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VdpPictureInfoHEVC info = HevcPicture();
        c.spoil(info);
        ExpectRefused(&info, {StartCoded(10)});
    }
}

// ------------------------------------------------------------------ MPEG-2

VdpPictureInfoMPEG1Or2 Mpeg2Frame()
{
    VdpPictureInfoMPEG1Or2 info{};
    info.forward_reference = info.backward_reference = VDP_INVALID_HANDLE;
    info.picture_structure = 3;
    info.picture_coding_type = 1;
    info.slice_count = 1;
    return info;
}

// A slice: start code with its row, quantiser 5 bits, extra bytes, then
// increment codes, then filler to `bytes`.
Bytes Mpeg2Slice(uint8_t row, uint32_t qscale, uint32_t extra, std::vector<std::pair<uint32_t, uint32_t>> codes,
                 size_t bytes = 16)
{
    BitWriter w;
    w.bytes({0, 0, 1, row});
    w.put(qscale, 5);
    // Each extra byte is announced by a 1 bit and so costs 9 bits; the single 0 bit behind the
    // loop ends the list.
    for (uint32_t i = 0; i < extra; ++i) {
        w.put(1, 1);
        w.put(0xA5, 8);
    }
    w.put(0, 1);
    // Each pair is a code and its length in bits, written as given, so a test can also put in
    // invalid codes.
    for (const auto& c : codes) w.put(c.first, c.second);
    w.put(1, 1);
    return w.take(bytes);
}

TEST_F(Decoders, Mpeg2SlicesFromTheirHeaders)
{
    Make(VDP_DECODER_PROFILE_MPEG2_MAIN, 720, 576);
    VdpPictureInfoMPEG1Or2 info = Mpeg2Frame();
    Bytes all;
    for (uint8_t row = 1; row <= 3; ++row) {
        Bytes s = Mpeg2Slice(row, 7, 0, {{1, 1}}, 20 + row);
        all.insert(all.end(), s.begin(), s.end());
    }
    // The leading buffer has no start code and is dropped, which keeps the first slice at location
    // 0. The three slices then arrive in a single buffer and are told apart by their start codes,
    // although slice_count says 1.
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {Bytes{0xB3, 0, 0}, all}));
    const Bytes& sc = Buf(VOG_BUF_SLICE_CONTROL);
    // Three entries of 22 bytes.
    ASSERT_EQ(66u, sc.size());
    uint32_t location = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        const auto e = At<DXVA_SliceInfo>(sc, i);
        EXPECT_EQ(i, e.wVerticalPosition);
        EXPECT_EQ(location, e.dwSliceDataLocation);
        EXPECT_EQ(8u * (21 + i), e.dwSliceBitsInBuffer);
        EXPECT_EQ(7u, e.wQuantizerScaleCode);
        // 32 bits of start code, 5 of quantiser and the one bit that ends the extra information:
        // the offset points at the first macroblock.
        EXPECT_EQ(38u, e.wMBbitOffset);
        EXPECT_EQ(0u, e.wHorizontalPosition);
        // 720 / 16 = 45, the whole row, since each slice starts in column 0.
        EXPECT_EQ(45u, e.wNumberMBsInSlice);
        location += 21 + i;
    }
    // The data is 21 + 22 + 23 = 66 bytes, padded to the next multiple of 128.
    EXPECT_EQ(128u, Buf(VOG_BUF_BITSTREAM).size());
    const auto pp = At<DXVA_PictureParameters>(Buf(VOG_BUF_PICTURE_PARAMS));
    EXPECT_EQ(44u, pp.wPicWidthInMBminus1);
    EXPECT_EQ(35u, pp.wPicHeightInMBminus1);
    EXPECT_EQ(3u << 12 | 1u << 3, pp.wBitstreamPCEelements);  // a frame, progressive
    EXPECT_EQ(0xFFFFu, pp.wForwardRefPictureIndex);
    EXPECT_EQ(1u, pp.bPicIntra);
    const auto qm = At<DXVA_QmatrixData>(Buf(VOG_BUF_IQ_MATRIX));
    EXPECT_EQ(1u, qm.bNewQmatrix[0]);
    EXPECT_EQ(0u, qm.bNewQmatrix[2]);
}

TEST_F(Decoders, Mpeg2IncrementsEscapesAndExtraInformation)
{
    Make(VDP_DECODER_PROFILE_MPEG2_MAIN, 1920, 1088);
    VdpPictureInfoMPEG1Or2 info = Mpeg2Frame();
    // Escape (0000 0001 000), then increment 5 (0010): column 33 + 4 = 37.
    // Two extra-information bytes: the first macroblock at 32 + 5 + 18 + 1.
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info,
                                    {Mpeg2Slice(1, 3, 2, {{0x08, 11}, {0x2, 4}})}));
    const auto e = At<DXVA_SliceInfo>(Buf(VOG_BUF_SLICE_CONTROL));
    EXPECT_EQ(37u, e.wHorizontalPosition);
    EXPECT_EQ(56u, e.wMBbitOffset);
    EXPECT_EQ(120u - 37u, e.wNumberMBsInSlice);
    // Stuffing is skipped.
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {Mpeg2Slice(1, 3, 0, {{0x0F, 11}, {0x3, 3}})}));
    EXPECT_EQ(1u, At<DXVA_SliceInfo>(Buf(VOG_BUF_SLICE_CONTROL)).wHorizontalPosition);
    // An invalid code, a column past the picture and no slice are refused.
    ExpectRefused(&info, {Mpeg2Slice(1, 3, 0, {{0x0, 11}, {0x0, 11}})});
    // Four escapes add 4 * 33 = 132, beyond the 120 columns of a 1920 picture.
    ExpectRefused(&info, {Mpeg2Slice(1, 3, 0, {{0x08, 11}, {0x08, 11}, {0x08, 11}, {0x08, 11}})});
    // 0xB3 is a sequence header code, outside the slice range 01 to AF.
    ExpectRefused(&info, {Bytes{0, 0, 1, 0xB3, 1, 2, 3, 4}});
    // A header cut short by the end of the data.
    ExpectRefused(&info, {Bytes{0, 0, 1, 1, 0x18}});
}

TEST_F(Decoders, Mpeg2FieldsAlternateAndBPicturesPointBackward)
{
    Make(VDP_DECODER_PROFILE_MPEG2_MAIN, 720, 576);
    VdpPictureInfoMPEG1Or2 info = Mpeg2Frame();
    info.picture_structure = 1;
    info.picture_coding_type = 3;
    info.backward_reference = 2;
    std::vector<uint8_t> second;
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {Mpeg2Slice(1, 3, 0, {{1, 1}})}));
        const auto pp = At<DXVA_PictureParameters>(Buf(VOG_BUF_PICTURE_PARAMS));
        second.push_back(pp.bSecondField);
        // A field has half the lines: 576 / 2 / 16 - 1 = 17.
        EXPECT_EQ(17u, pp.wPicHeightInMBminus1);
        EXPECT_EQ(0xFFFFu, pp.wForwardRefPictureIndex);
        EXPECT_EQ(0u, pp.wBackwardRefPictureIndex);
        EXPECT_EQ(1u, pp.bPicBackwardPrediction);
        EXPECT_FALSE(pp.wBitstreamPCEelements & (1u << 3));
    }
    // The decoder keeps the field parity between calls, so rendering the same picture three times
    // gives first, second, first.
    EXPECT_EQ((Bytes{0, 1, 0}), second);
    // A frame resets the parity.
    info.picture_structure = 3;
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {Mpeg2Slice(1, 3, 0, {{1, 1}})}));
    info.picture_structure = 2;
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {Mpeg2Slice(1, 3, 0, {{1, 1}})}));
    // The third field above was a first one, so without the frame in between this field would
    // count as second.
    EXPECT_EQ(0u, At<DXVA_PictureParameters>(Buf(VOG_BUF_PICTURE_PARAMS)).bSecondField);
}

// ------------------------------------------------------------------ MPEG-4

VdpPictureInfoMPEG4Part2 Mpeg4Picture()
{
    VdpPictureInfoMPEG4Part2 info{};
    info.forward_reference = info.backward_reference = VDP_INVALID_HANDLE;
    info.vop_time_increment_resolution = 30;
    return info;
}

// An I VOP header (resolution 30: 5 time bits) and packets at the given
// macroblocks (prefix 16 zero bits, 7-bit numbers for 99 macroblocks); an
// interlaced VOP has top_field_first and alternate_vertical_scan_flag after
// intra_dc_vlc_thr.
Bytes Mpeg4Vop(std::vector<uint32_t> packets, uint32_t quant = 4, bool interlaced = false)
{
    // Bits are counted from the start code: the first macroblock follows at bit 51, or at bit 53
    // when interlaced. The tests below rely on these sums, so a field added here changes their
    // expected offsets.
    BitWriter w;
    w.bytes({0, 0, 1, 0xB6});
    w.put(0, 2);         // I
    w.put(0, 1);         // modulo_time_base end
    w.put(1, 1);         // marker
    w.put(3, 5);         // vop_time_increment
    w.put(1, 1);         // marker
    w.put(1, 1);         // vop_coded
    w.put(2, 3);         // intra_dc_vlc_thr
    if (interlaced) w.put(2, 2);
    w.put(quant, 5);
    // 0xC3 never has more than four zero bits in a row, even across bytes, so the filler cannot be
    // taken for the 16 zero bits of a packet prefix.
    for (int k = 0; k < 40; ++k) w.put(0xC3, 8);
    for (uint32_t mb : packets) {
        // A packet header is looked for at a byte boundary, hence the alignment before its prefix.
        w.align();
        w.put(0, 16);
        w.put(1, 1);
        w.put(mb, 7);
        w.put(9, 5);     // quant_scale
        w.put(0, 1);     // no header extension
        for (int k = 0; k < 40; ++k) w.put(0xC3, 8);
    }
    return w.take();
}

TEST_F(Decoders, Mpeg4PacketsSplitTheVop)
{
    Make(VDP_DECODER_PROFILE_MPEG4_PART2_ASP, 176, 144);
    VdpPictureInfoMPEG4Part2 info = Mpeg4Picture();
    const Bytes vop = Mpeg4Vop({33, 66});
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {vop}));
    const Bytes& sc = Buf(VOG_BUF_SLICE_CONTROL);
    ASSERT_EQ(3u * 38u, sc.size());
    const auto e0 = At<VOG_SliceInfo_MPEG4>(sc, 0);
    const auto e1 = At<VOG_SliceInfo_MPEG4>(sc, 1);
    const auto e2 = At<VOG_SliceInfo_MPEG4>(sc, 2);
    // 176 x 144 is 11 x 9 = 99 macroblocks. Each slice runs to the start of the next packet and
    // the last one to the end of the picture: 33, 66 - 33 and 99 - 66.
    EXPECT_EQ(33u, e0.wNumberMBsInSlice);
    EXPECT_EQ(33u, e1.wNumberMBsInSlice);
    EXPECT_EQ(33u, e2.wNumberMBsInSlice);
    EXPECT_EQ(0u, e0.wVerticalPosition);
    EXPECT_EQ(3u, e1.wVerticalPosition);   // 33 / 11
    EXPECT_EQ(0u, e1.wHorizontalPosition);
    EXPECT_EQ(4u, e0.wQuantizerScaleCode);
    EXPECT_EQ(9u, e1.wQuantizerScaleCode);
    EXPECT_EQ(6u, e0.dwSliceDataLocation);  // 32 + 2 + 1 + 1 + 5 + 1 + 1 + 3 + 5 = 51 bits
    // 51 bits are 6 whole bytes and 3 bits, so location and bit offset together point at the first
    // macroblock.
    EXPECT_EQ(3u, e0.bStartCodeBitOffset);
    // The low three bits return the intra_dc_vlc_thr of 2 that Mpeg4Vop wrote.
    EXPECT_EQ(2u, e0.wFlags & 7u);
    // The bit count covers whole bytes from the slice location up to the next slice, so the first
    // 3 bits, which still belong to the header, are included.
    EXPECT_EQ(8u * (e1.dwSliceDataLocation - e0.dwSliceDataLocation), e0.dwSliceBitsInBuffer);
    EXPECT_EQ(8u * (vop.size() - e2.dwSliceDataLocation), e2.dwSliceBitsInBuffer);
    EXPECT_EQ(vop.size(), Buf(VOG_BUF_BITSTREAM).size());
    // quant_type 0: the default matrices whatever VDPAU gave.
    const Bytes& m = Buf(VOG_BUF_IQ_MATRIX);
    EXPECT_EQ((Bytes{8, 17, 18, 19, 21, 23, 25, 27}), Bytes(m.begin(), m.begin() + 8));
    EXPECT_EQ((Bytes{16, 17, 18, 19, 20, 21, 22, 23}), Bytes(m.begin() + 64, m.begin() + 72));
    const auto pp = At<DXVA_PictureParameters>(Buf(VOG_BUF_PICTURE_PARAMS));
    // The width in pixels is expected here, not a macroblock count less one as for MPEG-2.
    EXPECT_EQ(176u, pp.wPicWidthInMBminus1);
    EXPECT_EQ(0x80u, pp.wBitstreamPCEelements);

    // Interlaced: the first macroblock two bits later (53 bits), the same
    // quantiser read.
    info.interlaced = 1;
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {Mpeg4Vop({33, 66}, 4, true)}));
    const auto i0 = At<VOG_SliceInfo_MPEG4>(Buf(VOG_BUF_SLICE_CONTROL), 0);
    EXPECT_EQ(6u, i0.dwSliceDataLocation);
    EXPECT_EQ(5u, i0.bStartCodeBitOffset);
    EXPECT_EQ(4u, i0.wQuantizerScaleCode);
}

TEST_F(Decoders, Mpeg4SecondVopEndsTheWalkAndBadPacketsAreRefused)
{
    Make(VDP_DECODER_PROFILE_MPEG4_PART2_SP, 176, 144);
    VdpPictureInfoMPEG4Part2 info = Mpeg4Picture();
    const Bytes one = Mpeg4Vop({50});
    Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {two}));
    EXPECT_EQ(2u * 38u, Buf(VOG_BUF_SLICE_CONTROL).size());
    // The two VOPs are identical, but only the first one's slices are listed: 50 macroblocks, then
    // 99 - 50 = 49.
    EXPECT_EQ(49u, At<VOG_SliceInfo_MPEG4>(Buf(VOG_BUF_SLICE_CONTROL), 1).wNumberMBsInSlice);
    ExpectRefused(&info, {Mpeg4Vop({99})});       // macroblock 99 of 99
    ExpectRefused(&info, {Mpeg4Vop({40, 20})});   // packets out of order
    ExpectRefused(&info, {Bytes{1, 2, 3, 4, 5}});  // no VOP
    ExpectRefused(&info, {Bytes{0, 0, 1, 0xB6}});  // a VOP header cut short
}

TEST_F(Decoders, Mpeg4PrefixLengthsAndMacroblockBits)
{
    Make(VDP_DECODER_PROFILE_MPEG4_PART2_ASP, 1920, 1088);
    // The cast holds because Make created the decoder for an MPEG-4 Part 2 profile.
    auto* m = static_cast<vog_vdpau_decoder_mpeg4*>(decoder_);
    EXPECT_EQ(8160u, m->mb_count);
    // 120 x 68 = 8160 macroblocks; the highest number, 8159, needs 13 bits, since 12 reach only
    // 4095.
    EXPECT_EQ(13u, m->mb_bits);
    VdpPictureInfoMPEG4Part2 info = Mpeg4Picture();
    EXPECT_EQ(16u, m->get_video_packet_prefix_length(&info));
    info.forward_reference = 1;
    info.vop_fcode_forward = 1;
    // With only a forward reference the length is 15 + vop_fcode_forward, here 15 + 1.
    EXPECT_EQ(16u, m->get_video_packet_prefix_length(&info));
    info.backward_reference = 2;
    info.vop_fcode_backward = 2;
    // With both references the larger fcode counts: 15 + 2 = 17, and below 15 + 4 = 19.
    EXPECT_EQ(17u, m->get_video_packet_prefix_length(&info));
    info.vop_fcode_backward = 4;
    EXPECT_EQ(19u, m->get_video_packet_prefix_length(&info));
    info.forward_reference = VDP_INVALID_HANDLE;
    // Without the forward reference the picture counts as intra again, whatever the backward
    // reference and the fcodes still say.
    EXPECT_EQ(16u, m->get_video_packet_prefix_length(&info));
}

// ------------------------------------------------------------------ VC-1

VdpPictureInfoVC1 Vc1Picture()
{
    VdpPictureInfoVC1 info{};
    info.forward_reference = info.backward_reference = VDP_INVALID_HANDLE;
    info.slice_count = 1;
    return info;
}

TEST_F(Decoders, Vc1SimpleAndAdvancedSizesAndPadding)
{
    Make(VDP_DECODER_PROFILE_VC1_SIMPLE, 1280, 720);
    VdpPictureInfoVC1 info = Vc1Picture();
    info.overlap = 1;
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {Bytes(600, 3), Bytes(400, 4)}));
    auto pp = At<DXVA_PictureParameters>(Buf(VOG_BUF_PICTURE_PARAMS));
    // Simple profile gives the size in macroblocks less one, 1280 / 16 - 1; the advanced profile
    // further down gives pixels less one, 1279 and 719, in the same fields.
    EXPECT_EQ(79u, pp.wPicWidthInMBminus1);
    EXPECT_EQ(44u, pp.wPicHeightInMBminus1);
    EXPECT_EQ(0x80u, pp.bBidirectionalAveragingMode);
    EXPECT_EQ(0x42u, pp.bPicDeblocked);
    EXPECT_EQ(1u, pp.bPicIntra);
    EXPECT_EQ(3u, Last().count);  // no matrix buffer
    const auto e = At<DXVA_SliceInfo>(Buf(VOG_BUF_SLICE_CONTROL));
    // The two buffers make one slice of 600 + 400 = 1000 bytes, padded to 1024. Unlike H.264, the
    // padding counts towards the slice: 1024 * 8 bits.
    EXPECT_EQ(8192u, e.dwSliceBitsInBuffer);
    // One slice covers the whole picture: 80 * 45 macroblocks.
    EXPECT_EQ(3600u, e.wNumberMBsInSlice);
    EXPECT_EQ(1u, e.wQuantizerScaleCode);
    EXPECT_EQ(1024u, Buf(VOG_BUF_BITSTREAM).size());
    EXPECT_GE(chip_.largest_lock, 1024u);
    info.slice_count = 2;
    ExpectRefused(&info, {Bytes(600, 3)});

    TearDown();
    Make(VDP_DECODER_PROFILE_VC1_ADVANCED, 1280, 720);
    info = Vc1Picture();
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {Bytes{0x44, 0x55}}));
    pp = At<DXVA_PictureParameters>(Buf(VOG_BUF_PICTURE_PARAMS));
    EXPECT_EQ(1279u, pp.wPicWidthInMBminus1);
    EXPECT_EQ(719u, pp.wPicHeightInMBminus1);
    EXPECT_EQ(0x08u, pp.bBidirectionalAveragingMode);
    const Bytes& bs = Buf(VOG_BUF_BITSTREAM);
    // The advanced profile needs a frame start code in front, so 00 00 01 0D is added when the
    // data lacks it. The next render already brings one and must not get a second.
    EXPECT_EQ((Bytes{0, 0, 1, 0x0D, 0x44, 0x55, 0}), Bytes(bs.begin(), bs.begin() + 7));
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {Bytes{0, 0, 1, 0x0D, 0x66}}));
    EXPECT_EQ((Bytes{0, 0, 1, 0x0D, 0x66, 0}), Bytes(Buf(VOG_BUF_BITSTREAM).begin(), Buf(VOG_BUF_BITSTREAM).begin() + 6));
}

TEST_F(Decoders, Vc1FlagWords)
{
    Make(VDP_DECODER_PROFILE_VC1_MAIN, 640, 480);
    VdpPictureInfoVC1 info = Vc1Picture();
    // Type 3 is a B picture, so both references are given. The values set below are mostly
    // different from one another, so a field packed into the wrong place shows in the byte it
    // lands in.
    info.picture_type = 3;
    info.forward_reference = 2;
    info.backward_reference = 3;
    info.interlace = 1;
    info.dquant = 3;
    info.loopfilter = 1;
    info.quantizer = 2;
    info.maxbframes = 7;
    info.range_mapy_flag = 1;
    info.range_mapy = 5;
    info.psf = 1;
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {Bytes(10, 1)}));
    const auto pp = At<DXVA_PictureParameters>(Buf(VOG_BUF_PICTURE_PARAMS));
    EXPECT_EQ(0x84u, pp.bBidirectionalAveragingMode);
    EXPECT_EQ(1u, pp.bPicBackwardPrediction);
    EXPECT_EQ(0u, pp.wForwardRefPictureIndex);
    // loopfilter is 0x20 and dquant 3 moved up one bit is 0x06.
    EXPECT_EQ(0x20u | 0x06u, pp.bPicSpatialResid8);
    // quantizer 2 in the top two bits is 0x80, with maxbframes 7 in the low three.
    EXPECT_EQ(0x80u | 0x07u, pp.bPicOverflowBlocks);
    EXPECT_EQ(2u, pp.bPicExtrapolation);
    EXPECT_EQ(0x20u | 0x04u | 0x02u, pp.bPicDeblockConfined);
    // The flag is the top bit and range_mapy 5 stands in the three bits below it, 5 << 4 = 0x50.
    EXPECT_EQ(0x80u | 0x50u, pp.bPicOBMC);
}

// ------------------------------------------------------------------ base

TEST_F(Decoders, DecodeDeviceIsMadeOnceAndRemadeForANewSize)
{
    Make(VDP_DECODER_PROFILE_H264_HIGH, 1920, 1088);
    VdpPictureInfoH264 info = H264Frame();
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {StartCoded(10)}));
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {StartCoded(10)}));
    // The second render reuses the device made by the first.
    EXPECT_EQ(1u, chip_.creates);
    chip_.fail_create = true;
    decoder_->destroy_decode_device();
    // The device is made on demand during a render, so a failed creation shows up as a refused
    // picture. The decoder must survive it, as the next render tries again.
    ExpectRefused(&info, {StartCoded(10)});
    chip_.fail_create = false;
    ASSERT_EQ(0, decodetest::Render(decoder_, 1, &info, {StartCoded(10)}));
    // Creation attempts are counted, the failed one included: first render, refused render, last
    // render.
    EXPECT_EQ(3u, chip_.creates);
    decoder_->deinitialize_decoder();
    // One destroy from the explicit call and one from here; the failed creation left nothing to
    // destroy. TearDown calls deinitialize_decoder once more, so it has to accept being called
    // twice.
    EXPECT_EQ(2u, chip_.destroys);
    EXPECT_EQ(nullptr, decoder_->picture_params);
}

}  // namespace
