// Capability answers on both chip generations and the mixer tables.
#include <cstring>

#include "vdpau_fixture.h"
#include "vog_decoder_caps.h"

namespace {

using qvtest::VdpauTest;

// Asks the driver what it can create, transfer and decode, and compares each answer with a rule
// written out in the test. VdpauCapsTest runs a check once per chip generation through ForBoth,
// which sets the configuration before the device is made, because the surface answers may depend
// on the chip. Outputs start from values that no correct answer has, so a query that returns OK
// without writing is caught. The two mixer tests use the plain fixture: one probes the ids at the
// edge of each table, the other stores values through a fabricated mixer record and reads them
// back.
struct SurfaceCap {
    // Raw number rather than an enum, so that codes outside the VDPAU chroma types, such as
    // 0xF0000000, fit in the same table.
    uint32_t format;
    // Expected support per generation, with TRB2 first in the initialisers: {0xF0000000u, true,
    // false} means TRB2 takes the format and TRB1 refuses it.
    bool trb2, trb1;
};

// Adds the loop over both generations. Tests whose answers don't depend on the generation can stay
// on VdpauTest.
class VdpauCapsTest : public VdpauTest {
protected:
    // Answers of one query for both generations.
    template <typename F>
    void ForBoth(F check)
    {
        // The untouched default configuration stands for TRB2; only the second pass replaces it.
        for (bool trb1 : {false, true}) {
            SCOPED_TRACE(trb1 ? "TRB1" : "TRB2");
            qvemu::Config config;
            if (trb1)
                config = Trb1();
            // Has to come before NewDevice, so that the device is created under the configuration
            // being tested.
            UseConfig(config);
            VdpDevice device = NewDevice();
            // An ASSERT that fails inside the check returns from the lambda only, so the device
            // below is still destroyed and the other generation still runs.
            check(device, trb1);
            vog_vdp_device_destroy(device);
            // The device was destroyed by hand just above, so the fixture's list must not keep its
            // handle into the next pass.
            devices_.clear();
        }
    }
};

TEST_F(VdpauCapsTest, VideoSurfacesOfTheChromaTypesCreationMaps)
{
    // The refused rows matter as much as the accepted ones: even the nonsense code 0xFFFFFFFF must
    // give VDP_STATUS_OK with a false answer, not an error.
    const SurfaceCap cases[] = {
        {VDP_CHROMA_TYPE_420, true, true}, {VDP_CHROMA_TYPE_422, true, true},
        {VDP_CHROMA_TYPE_444, true, true}, {0xF0000000u, true, false},  // P010: 10-bit chips
        {VDP_CHROMA_TYPE_420_16, false, false}, {VDP_CHROMA_TYPE_420_FIELD, false, false},
        {0xFFFFFFFFu, false, false},
    };
    ForBoth([&](VdpDevice device, bool trb1) {
        for (const SurfaceCap& c : cases) {
            // 7 is neither VDP_TRUE nor VDP_FALSE, so an answer left unwritten fails on either
            // expectation.
            VdpBool ok = 7;
            // Starting at 1 makes the zero sizes of a refused format visible as a write.
            uint32_t w = 1, h = 1;
            ASSERT_EQ(vog_vdp_video_surface_query_capabilities(device, c.format, &ok, &w, &h),
                      VDP_STATUS_OK);
            bool want = trb1 ? c.trb1 : c.trb2;
            EXPECT_EQ(ok, want ? VDP_TRUE : VDP_FALSE) << c.format;
            // A refused format must report a size of 0, not the chip's limits. On TRB1 the
            // 0xF0000000 row expects 0 by 0, on TRB2 4096 by 2160.
            EXPECT_EQ(w, want ? 4096u : 0u);
            EXPECT_EQ(h, want ? 2160u : 0u);
        }
        // 4:2:0 surfaces put and get YV12 and NV12; nothing else.
        for (uint32_t chroma = 0; chroma < 3; ++chroma)
            for (uint32_t ycbcr = 0; ycbcr < 10; ++ycbcr) {
                VdpBool ok = 7;
                ASSERT_EQ(vog_vdp_video_surface_query_get_put_bits_ycbcr_capabilities(
                              device, chroma, ycbcr, &ok),
                          VDP_STATUS_OK);
                // Of the 30 pairs per generation exactly two are true, both with chroma type 0.
                // The other 28 still return VDP_STATUS_OK, since unsupported is an answer and not
                // a failure.
                EXPECT_EQ(ok, chroma == 0 && (ycbcr == VDP_YCBCR_FORMAT_YV12 ||
                                              ycbcr == VDP_YCBCR_FORMAT_NV12))
                    << chroma << ycbcr;
            }
    });
}

TEST_F(VdpauCapsTest, OutputAndBitmapSurfaces)
{
    // The generation is ignored because both must give the same answers here.
    ForBoth([&](VdpDevice device, bool) {
        // VDPAU defines the RGBA formats 0 to 4; 5 is one past the end and must be refused like an
        // unsupported one.
        for (uint32_t rgba = 0; rgba < 6; ++rgba) {
            VdpBool ok = 7, native = 7, ycbcr = 7, bitmap = 7;
            uint32_t w = 1, h = 1, bw = 1, bh = 1;
            ASSERT_EQ(vog_vdp_output_surface_query_capabilities(device, rgba, &ok, &w, &h),
                      VDP_STATUS_OK);
            bool want = rgba == VDP_RGBA_FORMAT_B8G8R8A8 || rgba == VDP_RGBA_FORMAT_R8G8B8A8;
            EXPECT_EQ(ok, want) << rgba;
            EXPECT_EQ(w, want ? 4096u : 0u);
            ASSERT_EQ(vog_vdp_output_surface_query_get_put_bits_native_capabilities(device, rgba,
                                                                                    &native),
                      VDP_STATUS_OK);
            EXPECT_EQ(native, want) << rgba;  // native get and put of the 4-byte formats
            ASSERT_EQ(vog_vdp_output_surface_query_put_bits_ycbcr_capabilities(device, rgba, 1,
                                                                               &ycbcr),
                      VDP_STATUS_OK);
            EXPECT_EQ(ycbcr, VDP_FALSE);
            ASSERT_EQ(vog_vdp_bitmap_surface_query_capabilities(device, rgba, &bitmap, &bw, &bh),
                      VDP_STATUS_OK);
            // The bitmap set is not the output set: A8 is accepted here though output surfaces
            // refuse it, and R8G8B8A8 the other way round.
            bool bwant = rgba == VDP_RGBA_FORMAT_B8G8R8A8 || rgba == VDP_RGBA_FORMAT_A8;
            EXPECT_EQ(bitmap, bwant) << rgba;
            EXPECT_EQ(bh, bwant ? 2160u : 0u);
            for (uint32_t indexed = 0; indexed < 4; ++indexed)
                for (uint32_t table = 0; table < 2; ++table) {
                    VdpBool ix = 7;
                    ASSERT_EQ(vog_vdp_output_surface_query_put_bits_indexed_capabilities(
                                  device, rgba, indexed, table, &ix),
                              VDP_STATUS_OK);
                    // Two of the 48 combinations per generation are true: RGBA format 0 with
                    // colour table format 0 and either of the 8-bit indexed formats. Table format
                    // 1 lies past the only one VDPAU defines.
                    EXPECT_EQ(ix, rgba == 0 && table == 0 &&
                                      (indexed == VDP_INDEXED_FORMAT_A8I8 ||
                                       indexed == VDP_INDEXED_FORMAT_I8A8))
                        << rgba << indexed << table;
                }
        }
    });
}

TEST_F(VdpauCapsTest, NoProfileDecodesWithoutTheMicrocodeImage)
{
    VdpDevice device = NewDevice();
    for (uint32_t profile = 0; profile < 128; ++profile) {
        VdpBool ok = 7;
        uint32_t level = 1, mbs = 1, w = 1, h = 1;
        ASSERT_EQ(vog_vdp_decoder_query_capabilities(device, profile, &ok, &level, &mbs, &w, &h),
                  VDP_STATUS_OK);
        EXPECT_EQ(ok, VDP_FALSE) << profile;
        // Each value starts at 1, so a query that wrote nothing would leave a sum of 4.
        EXPECT_EQ(level + mbs + w + h, 0u) << profile;
    }
    // A failed creation must leave the caller's handle as it was, which the 7 shows.
    VdpDecoder decoder = 7;
    EXPECT_EQ(vog_vdp_decoder_create(device, 8, 1920, 1080, 4, &decoder),
              VDP_STATUS_NO_IMPLEMENTATION);
    EXPECT_EQ(decoder, 7u);
    // The table a device with an image answers from.
    EXPECT_FALSE(vog_decoder_cap(26).supported);
    // The lookup takes a profile number and no device, so the table can be checked here although
    // the device refuses every profile asked above.
    EXPECT_EQ(vog_decoder_cap(25).max_level, 51u);
    EXPECT_EQ(vog_decoder_cap(101).max_level, 186u);
    EXPECT_EQ(vog_decoder_cap(2).max_width, 3840u);
    EXPECT_FALSE(vog_decoder_cap(14).supported);
    EXPECT_FALSE(vog_decoder_cap(27).supported);
}

TEST_F(VdpauTest, MixerQueriesAreBoundedByTheTables)
{
    VdpDevice device = NewDevice();
    // 19 is the last feature and 20 the first refused. 0xFFFFFFFF would pass a signed comparison
    // as -1, so it shows that the bound is applied to an unsigned id.
    for (uint32_t id : {0u, 19u, 20u, 0xFFFFFFFFu}) {
        VdpBool ok = 7;
        ASSERT_EQ(vog_vdp_video_mixer_query_feature_support(device, id, &ok), VDP_STATUS_OK);
        EXPECT_EQ(ok, id < 20) << id;
    }
    // Parameters end at 3 and attributes, in the next loop, at 6; each list holds the first id,
    // the last one and the one after it.
    for (uint32_t id : {0u, 3u, 4u}) {
        VdpBool ok = 7;
        ASSERT_EQ(vog_vdp_video_mixer_query_parameter_support(device, id, &ok), VDP_STATUS_OK);
        EXPECT_EQ(ok, id < 4) << id;
    }
    for (uint32_t id : {0u, 6u, 7u}) {
        VdpBool ok = 7;
        ASSERT_EQ(vog_vdp_video_mixer_query_attribute_support(device, id, &ok), VDP_STATUS_OK);
        EXPECT_EQ(ok, id < 7) << id;
    }
    uint32_t lo = 9, hi = 9;
    ASSERT_EQ(vog_vdp_video_mixer_query_parameter_value_range(device, 0, &lo, &hi), VDP_STATUS_OK);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 4096u);
    ASSERT_EQ(vog_vdp_video_mixer_query_parameter_value_range(device, 1, &lo, &hi), VDP_STATUS_OK);
    EXPECT_EQ(hi, 2160u);
    // The successful calls filled both, so they are set again to show that the next two failures
    // write nothing: 9 + 9 = 18.
    lo = hi = 9;
    EXPECT_EQ(vog_vdp_video_mixer_query_parameter_value_range(device, 4, &lo, &hi),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_video_mixer_query_attribute_value_range(device, 7, &lo, &hi),
              VDP_STATUS_ERROR);
    EXPECT_EQ(lo + hi, 18u);
    // The range entry writes in the type of the attribute, so a float attribute such as 2 needs
    // float outputs. Starting at 1 makes the expected zeros count as writes.
    float flo = 1, fhi = 1;
    ASSERT_EQ(vog_vdp_video_mixer_query_attribute_value_range(device, 2, &flo, &fhi),
              VDP_STATUS_OK);
    EXPECT_EQ(flo, 0.0f);
    EXPECT_EQ(fhi, 0.0f);
}

TEST_F(VdpauTest, MixerValuesKeepTheirTypesAndBadListsChangeNothing)
{
    VdpDevice device = NewDevice();
    // A mixer record on the device (mixer creation needs the video process
    // device, which this build's chip device cannot make).
    uint32_t mixer = FakeRecord<VOG_OBJECT_MIXER>(VOG_OBJECT_TYPE_MIXER, device);

    VdpColor bg{0.5f, 0.25f, 1.0f, 0.75f};
    VdpCSCMatrix csc;
    // Twelve different values, so a swapped row and column would show: i = 6 lands in row 1,
    // column 2 as 6.5.
    for (int i = 0; i < 12; ++i)
        csc[i / 4][i % 4] = float(i) + 0.5f;
    float level = 0.5f;
    uint8_t skip = 1;
    // The id decides how many bytes are read through the matching pointer: a colour for 0, a
    // matrix for 1, a float for 2 and one byte for 6. The two arrays must stay in the same order.
    const VdpVideoMixerAttribute ids[] = {0, 1, 2, 6};
    const void* values[] = {&bg, &csc, &level, &skip};
    ASSERT_EQ(vog_vdp_video_mixer_set_attribute_values(mixer, 4, ids, values), VDP_STATUS_OK);
    EXPECT_EQ(values[0], &bg);  // the application's arrays stay as they were

    VdpColor bg_out{};
    VdpCSCMatrix csc_out{};
    float level_out = 0;
    uint8_t skip_out[2] = {0, 0xAA};
    void* outs[] = {&bg_out, &csc_out, &level_out, skip_out};
    ASSERT_EQ(vog_vdp_video_mixer_get_attribute_values(mixer, 4, ids, outs), VDP_STATUS_OK);
    EXPECT_EQ(memcmp(&bg_out, &bg, sizeof bg), 0);
    EXPECT_EQ(memcmp(&csc_out, &csc, sizeof csc), 0);
    EXPECT_EQ(level_out, 0.5f);
    EXPECT_EQ(skip_out[0], 1);
    EXPECT_EQ(skip_out[1], 0xAA);  // one byte written, no more

    // An id beyond the table anywhere in the list: 25, nothing changed.
    float other = 0.9f;
    // The good id comes first on purpose. An implementation that stored values while still
    // checking the list would have set the level to 0.9 before reaching 7.
    const VdpVideoMixerAttribute bad_ids[] = {2, 7};
    const void* bad_values[] = {&other, &other};
    EXPECT_EQ(vog_vdp_video_mixer_set_attribute_values(mixer, 2, bad_ids, bad_values),
              VDP_STATUS_ERROR);
    // Reads back through the same outputs; 0.5 shows that the refused list did not store its first
    // entry.
    ASSERT_EQ(vog_vdp_video_mixer_get_attribute_values(mixer, 4, ids, outs), VDP_STATUS_OK);
    EXPECT_EQ(level_out, 0.5f);
    void* bad_outs[] = {&level_out, &level_out};
    EXPECT_EQ(vog_vdp_video_mixer_get_attribute_values(mixer, 2, bad_ids, bad_outs),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_video_mixer_set_attribute_values(mixer, 1, nullptr, bad_values),
              VDP_STATUS_INVALID_POINTER);

    // Features: enables round trip; support for every listed one.
    const VdpVideoMixerFeature features[] = {0, 5, 19};
    // Mixed values, so that a getter answering the same for each feature fails.
    const VdpBool enables[] = {VDP_TRUE, VDP_FALSE, VDP_TRUE};
    ASSERT_EQ(vog_vdp_video_mixer_set_feature_enables(mixer, 3, features, enables), VDP_STATUS_OK);
    VdpBool got[3] = {7, 7, 7};
    ASSERT_EQ(vog_vdp_video_mixer_get_feature_enables(mixer, 3, features, got), VDP_STATUS_OK);
    EXPECT_EQ(memcmp(got, enables, sizeof got), 0);
    // got still holds 1, 0, 1 from the enables, so the AND below is 1 only if support is reported
    // for feature 5 although it is disabled.
    ASSERT_EQ(vog_vdp_video_mixer_get_feature_support(mixer, 3, features, got), VDP_STATUS_OK);
    EXPECT_EQ(got[0] & got[1] & got[2], VDP_TRUE);
    const VdpVideoMixerFeature bad_feature[] = {20};
    EXPECT_EQ(vog_vdp_video_mixer_get_feature_support(mixer, 1, bad_feature, got),
              VDP_STATUS_ERROR);
    // Parameters read as 32-bit values.
    const VdpVideoMixerParameter params[] = {0, 3};
    // Start at 9 so that the zero sum proves both were written.
    uint32_t p0 = 9, p3 = 9;
    void* pouts[] = {&p0, &p3};
    ASSERT_EQ(vog_vdp_video_mixer_get_parameter_values(mixer, 2, params, pouts), VDP_STATUS_OK);
    EXPECT_EQ(p0 + p3, 0u);
}

}  // namespace
