// An API fuzz of the front end: a fixed number of random entry calls with
// handles that are live, destroyed or random, sizes 0, small and huge, null
// buffers and short pitches, on a stand-in with a small heap. (A source is
// never shorter than its pitch and rectangle declare: a put of a whole
// surface reads what the surface's size says, so surfaces stay small and
// huge sizes are refused at creation.) Nothing may crash, no
// status outside the front end's set may come back, and destroying the
// device leaves no object and no allocation behind.
#include <random>
#include <set>

#include "vdpau_fixture.h"
#include "vog_log.h"

namespace {

using qvtest::VdpauTest;

const std::set<VdpStatus> kStatuses = {VDP_STATUS_OK,           VDP_STATUS_NO_IMPLEMENTATION,
                                       VDP_STATUS_INVALID_HANDLE, VDP_STATUS_INVALID_POINTER,
                                       VDP_STATUS_RESOURCES,    VDP_STATUS_ERROR};

TEST_F(VdpauTest, ApiFuzzKeepsToTheStatusSetAndLeavesNothing)
{
    qvemu::Config cfg;
    cfg.heapMegabytes = 16;
    UseConfig(cfg);
    setenv("VOG_LOG_LEVEL", "4", 1);  // thousands of refusals: not written
    VdpDevice device = NewDevice();
    unsetenv("VOG_LOG_LEVEL");
    ASSERT_NE(device, VDP_INVALID_HANDLE);
    // The device's own allocations stay; every surface's go with it.
    size_t allocations = qvemu::LiveAllocations();
    Window win = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 64, 64, 0, 0, 0);

    std::mt19937 rng(20260427);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    std::vector<uint32_t> live, dead;
    auto handle = [&]() -> uint32_t {
        switch (pick(5)) {
        case 0: return live.empty() ? device : live[pick(uint32_t(live.size()))];
        case 1: return dead.empty() ? VDP_INVALID_HANDLE : dead[pick(uint32_t(dead.size()))];
        case 2: return device;
        case 3: return VDP_INVALID_HANDLE;
        default: return rng();
        }
    };
    auto size = [&]() -> uint32_t {
        switch (pick(4)) {
        case 0: return 0;
        case 1: return 1 + pick(16);
        case 2: return 1 + pick(64);
        default: return 0x10000 + pick(0x7FFFFFFF);
        }
    };
    std::vector<uint8_t> buffer(256 * 1024);
    for (auto& b : buffer)
        b = uint8_t(rng());
    uint32_t table[256];
    for (auto& t : table)
        t = rng();

    const int kCalls = 3000;
    for (int i = 0; i < kCalls; ++i) {
        uint32_t h = handle();
        uint32_t out = VDP_INVALID_HANDLE;
        VdpBool b = 0;
        uint32_t u1 = 0, u2 = 0, u3 = 0, u4 = 0;
        // Source planes hold what their pitch and the rectangle promise: a
        // short pitch, never a buffer shorter than the call declares.
        uint32_t pitch = pick(3) == 0 ? 0 : 1 + pick(512);
        uint32_t rh = pitch ? uint32_t(buffer.size() / 2 / std::max<uint32_t>(pitch * 4, 1)) : 0;
        uint32_t rw = pitch / 4;
        VdpRect rect{pick(70), pick(70), pick(70) + pick(2) * rw, pick(70) + pick(2) * rh};
        if (rect.x1 > rect.x0 + rw)
            rect.x1 = rect.x0 + rw;
        if (rect.y1 > rect.y0 + rh)
            rect.y1 = rect.y0 + rh;
        const void* planes[3] = {buffer.data(), buffer.data(), buffer.data()};
        const void* null_planes[3] = {nullptr, nullptr, nullptr};
        const uint32_t pitches[3] = {pitch, pitch, pitch};
        bool nulls = pick(8) == 0;
        VdpStatus s = VDP_STATUS_OK;
        switch (pick(22)) {
        case 0:
            s = vog_vdp_video_surface_create(h, pick(4), size(), size(),
                                             nulls ? nullptr : &out);
            break;
        case 1:
            s = vog_vdp_bitmap_surface_create(h, pick(6), size(), size(), pick(2),
                                              nulls ? nullptr : &out);
            break;
        case 2:
            s = vog_vdp_output_surface_create(h, pick(6), size(), size(),
                                              nulls ? nullptr : &out);
            break;
        case 3: s = vog_vdp_video_surface_destroy(h); break;
        case 4: s = vog_vdp_bitmap_surface_destroy(h); break;
        case 5:
            s = vog_vdpau_video_surface_put_bits_ycbcr(h, pick(3), nulls ? null_planes : planes,
                                                       pitches);
            break;
        case 6:
            s = vog_vdp_bitmap_surface_put_bits_native(h, nulls ? null_planes : planes, pitches,
                                                       &rect);
            break;
        case 7:
            s = vog_vdp_output_surface_put_bits_indexed(h, pick(4), planes, pitches, &rect,
                                                        pick(2), table);
            break;
        case 8: {
            void* dst[3] = {buffer.data(), buffer.data(), buffer.data()};
            s = vog_vdp_output_surface_get_bits_native(h, pick(2) ? &rect : nullptr, dst, pitches);
            break;
        }
        case 9: {
            VdpChromaType ct;
            s = vog_vdp_video_surface_get_parameters(h, nulls ? nullptr : &ct, &u1, &u2);
            break;
        }
        case 10:
            s = vog_vdp_video_surface_query_capabilities(h, rng(), nulls ? nullptr : &b, &u1, &u2);
            break;
        case 11:
            s = vog_vdp_decoder_query_capabilities(h, rng(), &b, &u1, &u2, &u3,
                                                   nulls ? nullptr : &u4);
            break;
        case 12: s = vog_vdp_decoder_create(h, rng(), size(), size(), 4, &out); break;
        case 13: s = vog_vdp_video_mixer_query_feature_support(h, rng() % 40, &b); break;
        case 14: s = vog_vdp_video_mixer_query_attribute_value_range(h, rng() % 12, &u1, &u2); break;
        case 15: {
            void* fn = nullptr;
            s = vog_vdp_get_proc_address(h, rng() % 5000, nulls ? nullptr : &fn);
            break;
        }
        case 16: s = vog_vdp_presentation_queue_target_create_x11(h, win, &out); break;
        case 17: s = vog_vdp_presentation_queue_create(device, h, &out); break;
        case 18: s = vog_vdp_presentation_queue_display(handle(), h, size(), size(), pick(3)); break;
        case 19: {
            VdpPresentationQueueStatus st;
            VdpTime t;
            s = vog_vdp_presentation_queue_query_surface_status(0, h, &st, &t);
            break;
        }
        case 20: {
            VdpCSCMatrix m;
            VdpProcamp p{0, float(pick(3)), 1.0f, 1.0f, 0.5f};
            s = vog_vdp_generate_csc_matrix(nulls ? nullptr : &p, rng() % 4, &m);
            break;
        }
        default: {
            const uint32_t ids[2] = {uint32_t(rng() % 10), uint32_t(rng() % 10)};
            float f = 0.5f;
            const void* values[2] = {&f, &f};
            s = vog_vdp_video_mixer_set_attribute_values(h, pick(3), nulls ? nullptr : ids,
                                                         values);
            break;
        }
        }
        ASSERT_TRUE(kStatuses.count(s)) << "call " << i << " gave " << int(s);
        if (s == VDP_STATUS_OK && out != VDP_INVALID_HANDLE)
            live.push_back(out);
        // Forget the handles that no longer name a live object.
        for (size_t k = 0; k < live.size();) {
            void* rec = nullptr;
            if (g_obj_heap->find_object_handle(&rec, int(live[k])) != 0) {
                dead.push_back(live[k]);
                live.erase(live.begin() + long(k));
            } else {
                ++k;
            }
        }
    }
    for (uint32_t h : live) {
        // Each kind through its own entry; other objects stay.
        vog_vdp_video_surface_destroy(h);
        vog_vdp_output_surface_destroy(h);
        vog_vdp_bitmap_surface_destroy(h);
        vog_vdp_presentation_queue_destroy(h);
    }
    EXPECT_EQ(qvemu::LiveAllocations(), allocations);
    EXPECT_EQ(vog_vdp_device_destroy(device), VDP_STATUS_OK);
    devices_.clear();
    vog_set_log_level(2);
    EXPECT_EQ(g_obj_heap->live_count(), live_before_);
}

}  // namespace
