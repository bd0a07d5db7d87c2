// Decoding through the VDPAU entries with a placeholder microcode image: the
// capability table, a decoder for every profile, and pictures that become
// one codec job each on engine context 1.
#include <cstring>
#include <vector>

#include "reg_option.h"
#include "support/plat_temp_dir.h"
#include "vdpau_fixture.h"
#include "vog_decoder_caps.h"
#include "vog_vdpau_types.h"

namespace {

// Runs the VDPAU decode entries on an emulated chip and checks both their answers and the engine
// work they cause. SetUp writes a microcode image and an option file naming it, and the option
// path stays in force from before the base SetUp until after the base TearDown. One test compares
// the capability query and decoder creation with the vog_decoder_cap table under two chip
// configurations. The other renders H.264 and MPEG-2 pictures and compares CodecJobs before and
// after, so a refused picture shows as an unchanged count.
class VdpauDecodeTest : public qvtest::VdpauTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        // The image is 256 bytes long: four characters of tag and 252 filler bytes.
        ASSERT_TRUE(dir_.write("qv_vcp.bin", std::string("QVCP") + std::string(252, '\x3C')));
        ASSERT_TRUE(dir_.write("reg.conf", "VOGSZ_VCP_MicrocodeFile,REG_SZ," + dir_.file("qv_vcp.bin") + "\n"));
        ASSERT_EQ(QV_OK, osRegSetOptionFilePath(dir_.file("reg.conf").c_str()));
        qvtest::VdpauTest::SetUp();
    }
    void TearDown() override
    {
        qvtest::VdpauTest::TearDown();
        osRegSetOptionFilePath(nullptr);
    }
    // Counts over the whole list of submissions, so a test takes a count first and compares
    // differences instead of expecting an absolute number.
    size_t CodecJobs() const
    {
        size_t n = 0;
        for (const qvemu::Submission& s : qvemu::Submissions())
            n += s.engine == 1 && s.status == 0 ? 1 : 0;
        return n;
    }
    // Gives null when the lookup reports anything but 0.
    static VOG_VDPAU_SURFACE_HANDLE* Record(VdpVideoSurface s)
    {
        VOG_VDPAU_SURFACE_HANDLE* r = nullptr;
        return vog_vdp_get_surface_handle(s, &r) == 0 ? r : nullptr;
    }

    plat_test::TempDir dir_;
};

TEST_F(VdpauDecodeTest, EveryProfileOfTheTableMakesADecoder)
{
    for (bool trb1 : {false, true}) {
        SCOPED_TRACE(trb1 ? "TRB1" : "TRB2");
        // The configuration has to be chosen before NewDevice, so each pass makes its own device.
        UseConfig(trb1 ? Trb1() : qvemu::Config{});
        VdpDevice device = NewDevice();
        for (uint32_t profile = 0; profile <= 101; ++profile) {
            // 7 is neither VDP_TRUE nor VDP_FALSE, so a query that leaves the flag unwritten fails
            // the comparison below.
            VdpBool ok = 7;
            uint32_t level = 0, mbs = 0, w = 0, h = 0;
            ASSERT_EQ(VDP_STATUS_OK,
                      vog_vdp_decoder_query_capabilities(device, profile, &ok, &level, &mbs, &w, &h));
            VOG_DECODER_CAP cap = vog_decoder_cap(profile);
            // The table alone does not decide this profile: on TRB1 it must look unsupported, so
            // the expected entry becomes an empty one and creation must be refused too.
            if (profile == VDP_DECODER_PROFILE_HEVC_MAIN_10 && trb1) cap = VOG_DECODER_CAP{};
            EXPECT_EQ(cap.supported ? VDP_TRUE : VDP_FALSE, ok) << profile;
            EXPECT_EQ(cap.max_level, level) << profile;
            EXPECT_EQ(cap.max_width, w) << profile;
            VdpDecoder decoder = VDP_INVALID_HANDLE;
            const VdpStatus s = vog_vdp_decoder_create(device, profile, 320, 240, 4, &decoder);
            // Query and creation must agree. A refused profile leaves no decoder to inspect or
            // destroy, hence the early continue.
            if (!cap.supported) {
                EXPECT_EQ(VDP_STATUS_NO_IMPLEMENTATION, s) << profile;
                continue;
            }
            ASSERT_EQ(VDP_STATUS_OK, s) << profile;
            VdpDecoderProfile p = 0;
            uint32_t pw = 0, ph = 0;
            ASSERT_EQ(VDP_STATUS_OK, vog_vdp_decoder_get_parameters(decoder, &p, &pw, &ph));
            EXPECT_EQ(profile, p);
            EXPECT_EQ(320u, pw);
            EXPECT_EQ(VDP_STATUS_OK, vog_vdp_decoder_destroy(decoder));
        }
        vog_vdp_device_destroy(device);
        // Forgets the handle just destroyed, so the next pass starts with an empty list.
        devices_.clear();
    }
}

TEST_F(VdpauDecodeTest, APictureIsOneCodecJobAndTheTargetHoldsDecodedVideo)
{
    VdpDevice device = NewDevice();
    VdpVideoSurface target = VDP_INVALID_HANDLE, other = VDP_INVALID_HANDLE;
    ASSERT_EQ(VDP_STATUS_OK, vog_vdp_video_surface_create(device, VDP_CHROMA_TYPE_420, 320, 240, &target));
    ASSERT_EQ(VDP_STATUS_OK, vog_vdp_video_surface_create(device, VDP_CHROMA_TYPE_420, 320, 240, &other));
    VdpDecoder decoder = VDP_INVALID_HANDLE, first = VDP_INVALID_HANDLE;
    ASSERT_EQ(VDP_STATUS_OK, vog_vdp_decoder_create(device, VDP_DECODER_PROFILE_H264_MAIN, 320, 240, 4, &first));
    ASSERT_EQ(VDP_STATUS_OK, vog_vdp_decoder_create(device, VDP_DECODER_PROFILE_H264_MAIN, 320, 240, 4, &decoder));
    // The first decoder is no longer the driver's current one; destroying
    // it still frees it.
    EXPECT_EQ(VDP_STATUS_OK, vog_vdp_decoder_destroy(first));

    VdpPictureInfoH264 info{};
    // The zeroed structure would leave 0 in each slot, which is not VDP_INVALID_HANDLE and could
    // pass for a surface; unused slots need the explicit mark.
    for (VdpReferenceFrameH264& r : info.referenceFrames) r.surface = VDP_INVALID_HANDLE;
    info.referenceFrames[0].surface = other;
    info.num_ref_frames = 1;
    info.frame_mbs_only_flag = 1;
    std::vector<uint8_t> slice(300, 0x21);
    // Bytes 0, 0, 1 form an H.264 start code. The next byte, 0x21, has 1 in its low five bits, the
    // type of a non-IDR slice.
    slice[0] = slice[1] = 0;
    slice[2] = 1;
    // Both buffers begin with the start code, so a picture carries 450 bytes and two slices, yet
    // must still become a single job.
    const VdpBitstreamBuffer buffers[2] = {{VDP_BITSTREAM_BUFFER_VERSION, slice.data(), 150},
                                           {VDP_BITSTREAM_BUFFER_VERSION, slice.data(), 300}};
    const size_t before = CodecJobs();
    for (int picture = 1; picture <= 3; ++picture) {
        ASSERT_EQ(VDP_STATUS_OK, vog_vdp_decoder_render(decoder, target, &info, 2, buffers));
        EXPECT_EQ(before + size_t(picture), CodecJobs());
    }
    EXPECT_EQ(1u, Record(target)->content_kind);
    // A picture without a slice is refused and reaches no engine.
    const VdpBitstreamBuffer junk = {VDP_BITSTREAM_BUFFER_VERSION, slice.data() + 3, 20};
    // The junk starts behind the start code, so its 20 bytes are all 0x21 and hold no slice to
    // find.
    EXPECT_EQ(VDP_STATUS_ERROR, vog_vdp_decoder_render(decoder, target, &info, 1, &junk));
    EXPECT_EQ(before + 3, CodecJobs());
    EXPECT_EQ(VDP_STATUS_ERROR, vog_vdp_decoder_render(decoder, target, &info, 1, nullptr));

    // MPEG-2: one slice of a 320-pixel row.
    VdpDecoder mpeg2 = VDP_INVALID_HANDLE;
    ASSERT_EQ(VDP_STATUS_OK, vog_vdp_decoder_create(device, VDP_DECODER_PROFILE_MPEG2_MAIN, 320, 240, 2, &mpeg2));
    VdpPictureInfoMPEG1Or2 m2{};
    // Coding type 1 is an intra picture, which needs neither reference.
    m2.forward_reference = m2.backward_reference = VDP_INVALID_HANDLE;
    m2.picture_structure = 3;
    m2.picture_coding_type = 1;
    m2.slice_count = 1;
    const uint8_t s2[] = {0, 0, 1, 1, 0x10, 0xC0, 0x55, 0x55};  // qscale 2, increment 1
    const VdpBitstreamBuffer b2 = {VDP_BITSTREAM_BUFFER_VERSION, s2, sizeof s2};
    ASSERT_EQ(VDP_STATUS_OK, vog_vdp_decoder_render(mpeg2, other, &m2, 1, &b2));
    // Three H.264 pictures and this one make 4; the two refused calls in between added nothing.
    EXPECT_EQ(before + 4, CodecJobs());
    EXPECT_EQ(VDP_STATUS_OK, vog_vdp_decoder_destroy(mpeg2));
    EXPECT_EQ(VDP_STATUS_OK, vog_vdp_decoder_destroy(decoder));
    EXPECT_EQ(VDP_STATUS_OK, vog_vdp_video_surface_destroy(target));
    EXPECT_EQ(VDP_STATUS_OK, vog_vdp_video_surface_destroy(other));
}

}  // namespace
