// The VDPAU entry points: device creation and destruction, the function
// table, handle and type checks, and the entries that answer by themselves.
#include <cmath>
#include <set>

#include "os_mem.h"
#include "vdpau_fixture.h"
#include "vog_log.h"
#include "vog_x11.h"

namespace {

using qvtest::VdpauTest;

// Calls the driver's VDPAU functions directly and checks status codes, output values and what is
// left behind. Most tests take a device from the fixture, add real surfaces or fabricated records,
// and pass handles that are null, stale, of the wrong kind or from another device. Leaks show as a
// changed live count of the shared object heap or a changed number of open descriptors. The heap,
// the log level and injected faults outlive a single call, so a test that changes them puts them
// back. The server index and colour matrix tests need no device.
TEST_F(VdpauTest, TheLibraryRoutesTheLowerLayersPrintsIntoItsLog)
{
    // Installed by the library's load: no text of a lower layer reaches the
    // client's standard streams.
    EXPECT_EQ(osGetPrintSink(), &vog_log_platform_text);
}

// Each of the three pointers is null in turn while the others are good, so each check is reached
// by itself.
TEST_F(VdpauTest, DeviceCreationRefusesNullPointersAndLeavesNothing)
{
    // 7 is a marker: the handle must still hold it after the refusals.
    VdpDevice device = 7;
    VdpGetProcAddress* gpa = nullptr;
    EXPECT_EQ(vdp_imp_device_create_x11(nullptr, 0, &device, &gpa), VDP_STATUS_INVALID_POINTER);
    EXPECT_EQ(vdp_imp_device_create_x11(dpy_, 0, nullptr, &gpa), VDP_STATUS_INVALID_POINTER);
    EXPECT_EQ(vdp_imp_device_create_x11(dpy_, 0, &device, nullptr), VDP_STATUS_INVALID_POINTER);
    EXPECT_EQ(device, 7u);
    // live_before_ is the fixture's count from before the test, so equality means the refused
    // calls left no object in the heap.
    EXPECT_EQ(g_obj_heap->live_count(), live_before_);
}

TEST_F(VdpauTest, NoNodeForTheScreenGives25AndTheNextCreationStartsAfresh)
{
    // Baseline for both failures below; each must return to exactly this number of open
    // descriptors.
    size_t fds = qvemu::OpenDescriptors();
    VdpDevice device = 7;
    VdpGetProcAddress* gpa = nullptr;
    // Screen 1: the card answers display information for screen 0 only.
    EXPECT_EQ(vdp_imp_device_create_x11(dpy_, 1, &device, &gpa), VDP_STATUS_ERROR);
    // A refused screen must neither write the handle nor keep an object or a descriptor.
    EXPECT_EQ(device, 7u);
    EXPECT_EQ(g_obj_heap->live_count(), live_before_);
    EXPECT_EQ(qvemu::OpenDescriptors(), fds);
    // A failing context creation: the service and the descriptor go again.
    qvemu::FailEscape(3, 1, 5 /*EIO*/);
    EXPECT_EQ(vdp_imp_device_create_x11(dpy_, 0, &device, &gpa), VDP_STATUS_ERROR);
    // This failure comes later than the one for screen 1, at the context creation, so what was
    // opened up to then has to be undone.
    EXPECT_EQ(qvemu::OpenDescriptors(), fds);
    EXPECT_EQ(qvemu::LiveContexts(), 0u);
    // Must precede the last creation, which would otherwise still be subject to the injected
    // fault.
    qvemu::ClearFaults();
    // Succeeds only if the failed attempts left no half-made state that blocks a fresh start.
    EXPECT_NE(NewDevice(), VDP_INVALID_HANDLE);
}

// Two devices on one display share nothing that the destruction of one could take away from the
// other.
TEST_F(VdpauTest, TwoDevicesAreIndependent)
{
    VdpDevice a = NewDevice(), b = NewDevice();
    ASSERT_NE(a, b);
    vog_vdpau_drv* da = Driver(a);
    vog_vdpau_drv* db = Driver(b);
    // Stops here on a null pointer, as the next lines read through both.
    ASSERT_TRUE(da && db);
    // Own descriptor and own block per device; sharing either would tie the lifetime of b to that
    // of a.
    EXPECT_NE(da->fd, db->fd);
    EXPECT_NE(da->block, db->block);
    // The index comes from the display string, so it depends on the X server and not on the
    // device.
    EXPECT_EQ(da->server_index, vog_server_index_of(DisplayString(dpy_)));
    // Only a goes. Its handle must then be refused while the same look-up through b still works.
    EXPECT_EQ(vog_vdp_device_destroy(a), VDP_STATUS_OK);
    void* fn = nullptr;
    EXPECT_EQ(vog_vdp_get_proc_address(a, VDP_FUNC_ID_GET_API_VERSION, &fn),
              VDP_STATUS_INVALID_HANDLE);
    EXPECT_EQ(vog_vdp_get_proc_address(b, VDP_FUNC_ID_GET_API_VERSION, &fn), VDP_STATUS_OK);
    // Destroying it again, or a handle never given out, names nothing.
    EXPECT_EQ(vog_vdp_device_destroy(a), VDP_STATUS_INVALID_HANDLE);
    // The low 24 bits of a handle name a slot and the top byte tells successive users of that slot
    // apart. This one asks for slot 0xFFF with top byte 1.
    EXPECT_EQ(vog_vdp_device_destroy(0x1000FFF), VDP_STATUS_INVALID_HANDLE);
}

TEST_F(VdpauTest, FunctionTableAnswersTheVdpauinfoLookUps)
{
    // 4,030 refusals, each with an error line: not written.
    setenv("VOG_LOG_LEVEL", "4", 1);
    // The variable is set only around the creation, so the level has to be picked up there.
    VdpDevice device = NewDevice();
    unsetenv("VOG_LOG_LEVEL");
    // The holes below 67. That leaves 60 functions, and 61 with id 4096, out of the 4097 ids
    // tried.
    std::set<uint32_t> missing = {3, 30, 31, 32, 35, 60, 61};
    for (uint32_t id = 0; id <= 4096; ++id) {
        void* fn = nullptr;
        VdpStatus s = vog_vdp_get_proc_address(device, id, &fn);
        // Id 4096 is the window system base, far from the core ids: 66 is found, 67 to 4095 are
        // refused, 4096 is found again.
        bool implemented = id == 4096 || (id < 67 && !missing.count(id));
        EXPECT_EQ(s, implemented ? VDP_STATUS_OK : VDP_STATUS_NO_IMPLEMENTATION) << id;
        // The pointer must agree with the status: id 35 gives no implementation and leaves fn
        // null.
        EXPECT_EQ(fn != nullptr, implemented) << id;
    }
    // Null would not show whether a refusal overwrites the pointer, so a non-null marker is used
    // from here on.
    void* fn = reinterpret_cast<void*>(1);
    EXPECT_EQ(vog_vdp_get_proc_address(device, 4097, &fn), VDP_STATUS_NO_IMPLEMENTATION);
    EXPECT_EQ(vog_vdp_get_proc_address(device, 0xFFFFFFFF, &fn), VDP_STATUS_NO_IMPLEMENTATION);
    EXPECT_EQ(fn, reinterpret_cast<void*>(1));
    EXPECT_EQ(vog_vdp_get_proc_address(device, 1, nullptr), VDP_STATUS_INVALID_POINTER);
    vog_vdp_get_proc_address(device, VDP_FUNC_ID_BASE_WINSYS, &fn);
    // The window system id must lead to the X11 target creation itself, not merely to some
    // non-null function.
    EXPECT_EQ(fn, reinterpret_cast<void*>(&vog_vdp_presentation_queue_target_create_x11));
    // Removing the variable does not change a level already in force, so it is set by a call for
    // the tests that follow.
    vog_set_log_level(2);
}

// These entries need no device, so none is created.
TEST_F(VdpauTest, SelfAnsweringEntries)
{
    EXPECT_STREQ(vog_vdp_get_error_string(VDP_STATUS_OK), "VDP_STATUS_OK");
    EXPECT_STREQ(vog_vdp_get_error_string(VDP_STATUS_ERROR), "VDP_STATUS_ERROR");
    EXPECT_STREQ(vog_vdp_get_error_string(VDP_STATUS_HANDLE_DEVICE_MISMATCH),
                 "VDP_STATUS_HANDLE_DEVICE_MISMATCH");
    // 26 is one past VDP_STATUS_ERROR, the last status; such a value must get a fixed text and not
    // an index past the table.
    EXPECT_STREQ(vog_vdp_get_error_string(VdpStatus(26)), "invalid status");
    uint32_t version = 0;
    EXPECT_EQ(vog_vdp_get_api_version(&version), VDP_STATUS_OK);
    EXPECT_EQ(version, 257u);
    EXPECT_EQ(vog_vdp_get_api_version(nullptr), VDP_STATUS_INVALID_POINTER);
    const char* info = nullptr;
    EXPECT_EQ(vog_vdp_get_information_string(&info), VDP_STATUS_OK);
    EXPECT_STREQ(info, "vog vdpau drvier. libvdpau version 1.1");
    EXPECT_EQ(vog_vdp_get_information_string(nullptr), VDP_STATUS_INVALID_POINTER);
    VdpTime t = 0;
    // The queue handle plays no part in the answer: even the invalid one gets the time. Only the
    // output pointer is checked.
    EXPECT_EQ(vog_vdp_presentation_queue_get_time(VDP_INVALID_HANDLE, &t), VDP_STATUS_OK);
    EXPECT_GT(t, 1000000000ull * 1000000000ull);  // wall clock: after 2001
    EXPECT_EQ(vog_vdp_presentation_queue_get_time(0, nullptr), VDP_STATUS_INVALID_POINTER);
}

// The added one keeps 0 free to mean that no display number was found. A screen suffix is ignored:
// "remote:12.1" gives 12 + 1 = 13.
TEST(VogServerIndex, IsTheDisplayNumberPlusOne)
{
    EXPECT_EQ(vog_server_index_of(":0"), 1u);
    EXPECT_EQ(vog_server_index_of(":0.0"), 1u);
    EXPECT_EQ(vog_server_index_of("host:1.0"), 2u);
    EXPECT_EQ(vog_server_index_of("remote:12.1"), 13u);
    // Without a colon, or without a digit after it, there is no number and the result is 0 rather
    // than the 1 of display 0.
    EXPECT_EQ(vog_server_index_of("nocolon"), 0u);
    EXPECT_EQ(vog_server_index_of(":x"), 0u);
    EXPECT_EQ(vog_server_index_of(nullptr), 0u);
    // The second function takes the display itself and must also accept null.
    EXPECT_EQ(vog_get_server_index(nullptr), 0u);
}

// Every entry that names an object, with a bad, an unknown and a wrong-type
// handle. The surface creation entries report every failure of their
// creation step as 25; the destroy entries answer 0 and change nothing.
TEST_F(VdpauTest, EntriesRefuseBadUnknownAndWrongTypeHandles)
{
    VdpDevice device = NewDevice();
    VOG_OBJECT_SURFACE* fake_surface = nullptr;
    // A bare record of the surface type. It serves as the wrong type for entries that want a
    // device, and as the target argument of the decoder render row.
    uint32_t surface = FakeRecord(VOG_OBJECT_TYPE_SURFACE, device, &fake_surface);
    const uint32_t unknown = 0x1000FFF;
    // Scratch outputs shared by all rows through the reference captures. Only the returned status
    // is compared, so their contents don't matter.
    VdpBool b;
    uint32_t u1, u2, u3, u4;
    VdpColor color{};
    VdpTime t;
    VdpPresentationQueueStatus st;
    VdpChromaType ct;
    VdpRGBAFormat rf;
    VdpDecoderProfile prof;
    uint32_t out;
    const void* data[3] = {&u1, &u1, &u1};
    uint32_t pitches[3] = {4, 4, 4};
    void* wdata[3] = {&u1, &u1, &u1};

    // One row per entry: the call with its handle left open, and the flags that choose the
    // wrong-type handle and the expected status.
    struct Case {
        const char* name;
        // True makes the loop pass the surface as the wrong type, false makes it pass the device.
        bool takes_device;  // a device handle is the right type
        // Decides the expected status: VDP_STATUS_ERROR for these rows, VDP_STATUS_INVALID_HANDLE
        // for the others.
        bool creation;      // one of the three surface creations
        bool destroy;
        // Receives the handle under test; the other arguments are fixed in each row. A new entry
        // needs only a new row here.
        std::function<VdpStatus(uint32_t)> call;
    };
    std::vector<Case> cases = {
        {"video_surface_query", true, false, false,
         [&](uint32_t h) { return vog_vdp_video_surface_query_capabilities(h, 0, &b, &u1, &u2); }},
        {"ycbcr_query", true, false, false,
         [&](uint32_t h) {
             return vog_vdp_video_surface_query_get_put_bits_ycbcr_capabilities(h, 0, 1, &b);
         }},
        {"output_query", true, false, false,
         [&](uint32_t h) { return vog_vdp_output_surface_query_capabilities(h, 0, &b, &u1, &u2); }},
        {"native_query", true, false, false,
         [&](uint32_t h) {
             return vog_vdp_output_surface_query_get_put_bits_native_capabilities(h, 0, &b);
         }},
        {"indexed_query", true, false, false,
         [&](uint32_t h) {
             return vog_vdp_output_surface_query_put_bits_indexed_capabilities(h, 0, 2, 0, &b);
         }},
        {"output_ycbcr_query", true, false, false,
         [&](uint32_t h) {
             return vog_vdp_output_surface_query_put_bits_ycbcr_capabilities(h, 0, 1, &b);
         }},
        {"bitmap_query", true, false, false,
         [&](uint32_t h) { return vog_vdp_bitmap_surface_query_capabilities(h, 0, &b, &u1, &u2); }},
        {"decoder_query", true, false, false,
         [&](uint32_t h) {
             return vog_vdp_decoder_query_capabilities(h, 0, &b, &u1, &u2, &u3, &u4);
         }},
        {"mixer_feature_query", true, false, false,
         [&](uint32_t h) { return vog_vdp_video_mixer_query_feature_support(h, 0, &b); }},
        {"mixer_range_query", true, false, false,
         [&](uint32_t h) {
             return vog_vdp_video_mixer_query_parameter_value_range(h, 0, &u1, &u2);
         }},
        {"preemption", true, false, false,
         [&](uint32_t h) { return vog_vdp_preemption_callback_register(h, nullptr, nullptr); }},
        {"video_create", true, true, false,
         [&](uint32_t h) { return vog_vdp_video_surface_create(h, 0, 16, 16, &out); }},
        {"output_create", true, true, false,
         [&](uint32_t h) { return vog_vdp_output_surface_create(h, 0, 16, 16, &out); }},
        {"bitmap_create", true, true, false,
         [&](uint32_t h) { return vog_vdp_bitmap_surface_create(h, 0, 16, 16, 0, &out); }},
        {"decoder_create", true, false, false,
         [&](uint32_t h) { return vog_vdp_decoder_create(h, 0, 16, 16, 2, &out); }},
        {"mixer_create", true, false, false,
         [&](uint32_t h) {
             return vog_vdp_video_mixer_create(h, 0, nullptr, 0, nullptr, nullptr, &out);
         }},
        {"target_create", true, false, false,
         [&](uint32_t h) { return vog_vdp_presentation_queue_target_create_x11(h, 1, &out); }},
        {"surface_parameters", false, false, false,
         [&](uint32_t h) { return vog_vdp_video_surface_get_parameters(h, &ct, &u1, &u2); }},
        {"output_parameters", false, false, false,
         [&](uint32_t h) { return vog_vdp_output_surface_get_parameters(h, &rf, &u1, &u2); }},
        {"put_ycbcr", false, false, false,
         [&](uint32_t h) { return vog_vdpau_video_surface_put_bits_ycbcr(h, 1, data, pitches); }},
        {"get_native", false, false, false,
         [&](uint32_t h) {
             return vog_vdp_output_surface_get_bits_native(h, nullptr, wdata, pitches);
         }},
        {"status", false, false, false,
         [&](uint32_t h) {
             return vog_vdp_presentation_queue_query_surface_status(0, h, &st, &t);
         }},
        {"decoder_parameters", false, false, false,
         [&](uint32_t h) { return vog_vdp_decoder_get_parameters(h, &prof, &u1, &u2); }},
        {"decoder_render", false, false, false,
         [&](uint32_t h) { return vog_vdp_decoder_render(h, surface, nullptr, 0, nullptr); }},
        {"mixer_get_support", false, false, false,
         [&](uint32_t h) { return vog_vdp_video_mixer_get_feature_support(h, 0, nullptr, &b); }},
        {"queue_bkcolor", false, false, false,
         [&](uint32_t h) { return vog_vdp_presentation_queue_set_background_color(h, &color); }},
        {"queue_create_target", false, false, false,
         [&](uint32_t h) { return vog_vdp_presentation_queue_create(device, h, &out); }},
        {"video_destroy", false, false, true,
         [&](uint32_t h) { return vog_vdp_video_surface_destroy(h); }},
        {"decoder_destroy", false, false, true,
         [&](uint32_t h) { return vog_vdp_decoder_destroy(h); }},
        {"mixer_destroy", false, false, true,
         [&](uint32_t h) { return vog_vdp_video_mixer_destroy(h); }},
        {"queue_destroy", false, false, true,
         [&](uint32_t h) { return vog_vdp_presentation_queue_destroy(h); }},
        {"target_destroy", false, false, true,
         [&](uint32_t h) { return vog_vdp_presentation_queue_target_destroy(h); }},
        {"device_destroy", true, false, true,
         [&](uint32_t h) { return h == device ? VDP_STATUS_OK : vog_vdp_device_destroy(h); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken per row, so that a leaked or wrongly removed object is blamed on the entry that
        // caused it.
        int live = g_obj_heap->live_count();
        // video_create expects VDP_STATUS_ERROR, while decoder_create and mixer_create, which are
        // not surface creations, expect VDP_STATUS_INVALID_HANDLE. No row sets both flags, so
        // destroys also expect the invalid handle.
        VdpStatus bad = c.creation && !c.destroy ? VDP_STATUS_ERROR : VDP_STATUS_INVALID_HANDLE;
        // Three ways to be wrong must give one status: the reserved invalid value, a handle that
        // names no object, and a live object of another type.
        EXPECT_EQ(c.call(VDP_INVALID_HANDLE), bad);
        EXPECT_EQ(c.call(unknown), bad);
        // The wrong type: a surface where a device is wanted, and the other
        // way round (a device is never a surface, mixer, queue or decoder).
        EXPECT_EQ(c.call(c.takes_device ? surface : device), bad);
        // Above all for the destroy rows: given a live device of the wrong type, they must refuse
        // it without removing it.
        EXPECT_EQ(g_obj_heap->live_count(), live);
    }
    // A surface record without a driver surface names no surface.
    EXPECT_EQ(vog_vdp_video_surface_get_parameters(surface, &ct, &u1, &u2),
              VDP_STATUS_INVALID_HANDLE);
    (void)fake_surface;
}

TEST_F(VdpauTest, NullOutputPointersOfTheQueriesGive25)
{
    VdpDevice device = NewDevice();
    uint32_t w, h;
    VdpBool b;
    // The device is good in each call and one output is null, at a different position from call to
    // call.
    EXPECT_EQ(vog_vdp_video_surface_query_capabilities(device, 0, nullptr, &w, &h),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_output_surface_query_capabilities(device, 0, &b, nullptr, &h),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_bitmap_surface_query_capabilities(device, 0, &b, &w, nullptr),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_video_surface_query_get_put_bits_ycbcr_capabilities(device, 0, 1, nullptr),
              VDP_STATUS_ERROR);
    EXPECT_EQ(vog_vdp_decoder_query_capabilities(device, 0, &b, &w, &h, nullptr, &w),
              VDP_STATUS_ERROR);
    // The mixer queries report the same mistake with another code than the surface and decoder
    // queries above.
    EXPECT_EQ(vog_vdp_video_mixer_query_feature_support(device, 0, nullptr),
              VDP_STATUS_INVALID_POINTER);
    EXPECT_EQ(vog_vdp_video_mixer_query_attribute_value_range(device, 2, nullptr, &w),
              VDP_STATUS_INVALID_POINTER);
}

// The CSC matrix VDPAU defines, against values worked out by hand.
TEST(VogCscMatrix, StandardsAndProcamp)
{
    // After the version come brightness, contrast, saturation and hue. These values change
    // nothing, so the matrix is the bare colour standard.
    VdpProcamp identity{VDP_PROCAMP_VERSION, 0.0f, 1.0f, 1.0f, 0.0f};
    VdpCSCMatrix m;
    ASSERT_EQ(vog_vdp_generate_csc_matrix(&identity, VDP_COLOR_STANDARD_ITUR_BT_601, &m),
              VDP_STATUS_OK);
    // Limited-range input gives the factors: luma is 255 / 219 = 1.16438, and Cr for red is 1.402
    // * 255 / 224 = 1.59603. The last column removes the offsets: -(16 * 1.16438 + 128 * 1.59603)
    // / 255 = -0.87420.
    const float bt601[3][4] = {{1.16438f, 0.0f, 1.59603f, -0.87420f},
                               {1.16438f, -0.39176f, -0.81297f, 0.53167f},
                               {1.16438f, 2.01723f, 0.0f, -1.08563f}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(m[r][c], bt601[r][c], 2e-4) << r << "," << c;

    ASSERT_EQ(vog_vdp_generate_csc_matrix(&identity, VDP_COLOR_STANDARD_ITUR_BT_709, &m),
              VDP_STATUS_OK);
    // Same formula with the BT.709 weights: 2 * (1 - 0.2126) * 255 / 224 = 1.79274 for red and 2 *
    // (1 - 0.0722) * 255 / 224 = 2.11240 for blue.
    EXPECT_NEAR(m[0][2], 1.79274f, 2e-4);
    EXPECT_NEAR(m[1][1], -0.21325f, 2e-4);
    EXPECT_NEAR(m[1][2], -0.53291f, 2e-4);
    EXPECT_NEAR(m[2][1], 2.11240f, 2e-4);
    ASSERT_EQ(vog_vdp_generate_csc_matrix(&identity, VDP_COLOR_STANDARD_SMPTE_240M, &m),
              VDP_STATUS_OK);
    // About 1.7941, only 0.0014 above the BT.709 value. The tolerance of 2e-4 is small enough to
    // tell the two standards apart.
    EXPECT_NEAR(m[0][2], 2.0f * (1 - 0.212f) * 255.0f / 224.0f, 2e-4);
    EXPECT_NEAR(m[2][1], 2.0f * (1 - 0.087f) * 255.0f / 224.0f, 2e-4);

    // White (235, 128, 128) maps to 1 on every row whatever the standard;
    // brightness adds to it, contrast 0 leaves the brightness alone.
    VdpProcamp bright{VDP_PROCAMP_VERSION, 0.25f, 1.0f, 1.0f, 0.0f};
    ASSERT_EQ(vog_vdp_generate_csc_matrix(&bright, VDP_COLOR_STANDARD_ITUR_BT_709, &m),
              VDP_STATUS_OK);
    // Luma gives 1.16438 * 235 / 255 = 1.0731, the luma offset takes off 0.0731, and the chroma
    // terms cancel at 128. That leaves 1, plus the brightness of 0.25.
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(m[r][0] * 235 / 255.0f + (m[r][1] + m[r][2]) * 128 / 255.0f + m[r][3], 1.25f,
                    1e-4);
    // Hue pi turns the chroma round: the Cr column of red changes sign;
    // saturation 0 removes the chroma columns.
    VdpProcamp turned{VDP_PROCAMP_VERSION, 0.0f, 1.0f, 1.0f, float(M_PI)};
    ASSERT_EQ(vog_vdp_generate_csc_matrix(&turned, VDP_COLOR_STANDARD_ITUR_BT_601, &m),
              VDP_STATUS_OK);
    // cos(pi) is -1, which negates the coefficient. The sine of the rounded pi is not quite 0, but
    // its share is far below the tolerance.
    EXPECT_NEAR(m[0][2], -1.59603f, 2e-4);
    VdpProcamp grey{VDP_PROCAMP_VERSION, 0.0f, 1.0f, 0.0f, 0.0f};
    ASSERT_EQ(vog_vdp_generate_csc_matrix(&grey, VDP_COLOR_STANDARD_ITUR_BT_601, &m),
              VDP_STATUS_OK);
    for (int r = 0; r < 3; ++r) {
        // An exact comparison is right here, because a product with a saturation of 0 is exactly
        // 0.
        EXPECT_EQ(m[r][1], 0.0f);
        EXPECT_EQ(m[r][2], 0.0f);
    }

    EXPECT_EQ(vog_vdp_generate_csc_matrix(nullptr, VDP_COLOR_STANDARD_ITUR_BT_601, &m),
              VDP_STATUS_INVALID_POINTER);
    EXPECT_EQ(vog_vdp_generate_csc_matrix(&identity, VDP_COLOR_STANDARD_ITUR_BT_601, nullptr),
              VDP_STATUS_INVALID_POINTER);
    // Standards run from 0 to 2. An unknown one is a plain error, unlike the null pointers before
    // it.
    EXPECT_EQ(vog_vdp_generate_csc_matrix(&identity, VdpColorStandard(3), &m), VDP_STATUS_ERROR);
}

TEST_F(VdpauTest, SurfaceEntriesTakeOnlyTheirKindAndTheirDevice)
{
    // The second device supplies surfaces of the right kind but the wrong owner.
    VdpDevice device = NewDevice(), other = NewDevice();
    VdpVideoSurface video = 0;
    VdpOutputSurface output = 0, foreign = 0;
    VdpBitmapSurface bitmap = 0;
    ASSERT_EQ(vog_vdp_video_surface_create(device, VDP_CHROMA_TYPE_420, 16, 16, &video),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_output_surface_create(device, VDP_RGBA_FORMAT_B8G8R8A8, 16, 16, &output),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_output_surface_create(other, VDP_RGBA_FORMAT_B8G8R8A8, 16, 16, &foreign),
              VDP_STATUS_OK);
    ASSERT_EQ(vog_vdp_bitmap_surface_create(device, VDP_RGBA_FORMAT_B8G8R8A8, 16, 16, 0, &bitmap),
              VDP_STATUS_OK);
    // Taken once all four surfaces exist, so the refused destroys below can be measured against
    // it.
    const int live = g_obj_heap->live_count();
    VdpChromaType ct;
    VdpRGBAFormat rf;
    uint32_t w, h;
    VdpBool fa;
    // Live surfaces of the same device, so only their kind can be the reason for the refusal.
    for (uint32_t wrong : {output, bitmap})
        EXPECT_EQ(vog_vdp_video_surface_get_parameters(wrong, &ct, &w, &h),
                  VDP_STATUS_INVALID_HANDLE);
    for (uint32_t wrong : {video, bitmap})
        EXPECT_EQ(vog_vdp_output_surface_get_parameters(wrong, &rf, &w, &h),
                  VDP_STATUS_INVALID_HANDLE);
    EXPECT_EQ(vog_vdp_bitmap_surface_get_parameters(output, &rf, &w, &h, &fa),
              VDP_STATUS_INVALID_HANDLE);
    // Wrong-kind and repeated destroys name nothing.
    EXPECT_EQ(vog_vdp_output_surface_destroy(video), VDP_STATUS_INVALID_HANDLE);
    EXPECT_EQ(vog_vdp_video_surface_destroy(output), VDP_STATUS_INVALID_HANDLE);
    EXPECT_EQ(vog_vdp_bitmap_surface_destroy(video), VDP_STATUS_INVALID_HANDLE);
    EXPECT_EQ(g_obj_heap->live_count(), live);
    // A bitmap is not shown, a video surface not rendered from an output
    // render, an output surface of another device not mixed into.
    const uint32_t mixer = FakeRecord<VOG_OBJECT_MIXER>(VOG_OBJECT_TYPE_MIXER, device);
    // The destination is good; the source is a video surface where an output surface is wanted.
    EXPECT_EQ(vog_vdp_output_surface_render_output_surface(output, nullptr, video, nullptr,
                                                           nullptr, nullptr, 0),
              VDP_STATUS_INVALID_HANDLE);
    // An output surface offered as a bitmap source, and from the other device as well.
    EXPECT_EQ(vog_vdp_output_surface_render_bitmap_surface(output, nullptr, foreign, nullptr,
                                                           nullptr, nullptr, 0),
              VDP_STATUS_INVALID_HANDLE);
    // Mixer and video surface belong to the same device, so the foreign destination is the one
    // thing wrong.
    EXPECT_EQ(vog_vdp_video_mixer_render(mixer, VDP_INVALID_HANDLE, nullptr,
                                         VDP_VIDEO_MIXER_PICTURE_STRUCTURE_FRAME, 0, nullptr,
                                         video, 0, nullptr, nullptr, foreign, nullptr, nullptr, 0,
                                         nullptr),
              VDP_STATUS_INVALID_HANDLE);
    // Now the destination is good and a bitmap stands in for the current video picture.
    EXPECT_EQ(vog_vdp_video_mixer_render(mixer, VDP_INVALID_HANDLE, nullptr,
                                         VDP_VIDEO_MIXER_PICTURE_STRUCTURE_FRAME, 0, nullptr,
                                         bitmap, 0, nullptr, nullptr, output, nullptr, nullptr, 0,
                                         nullptr),
              VDP_STATUS_INVALID_HANDLE);
    // A stale handle whose slot holds a new surface of another device.
    ASSERT_EQ(vog_vdp_output_surface_destroy(output), VDP_STATUS_OK);
    VdpOutputSurface again = 0;
    // Made right after the destroy, so that the heap reuses the slot just freed; the test relies
    // on that and checks it next.
    ASSERT_EQ(vog_vdp_output_surface_create(other, VDP_RGBA_FORMAT_B8G8R8A8, 16, 16, &again),
              VDP_STATUS_OK);
    // Equal low 24 bits mean one slot. The handles can still differ in the top byte, and that is
    // what must expose the old one.
    EXPECT_EQ(again & 0xFFFFFFu, output & 0xFFFFFFu);  // the same slot
    EXPECT_EQ(vog_vdp_output_surface_destroy(output), VDP_STATUS_INVALID_HANDLE);
    // The refused destroy through the old handle must not have removed the new surface living in
    // the slot.
    EXPECT_EQ(vog_vdp_output_surface_get_parameters(again, &rf, &w, &h), VDP_STATUS_OK);
    DropFakes();
}

}  // namespace
