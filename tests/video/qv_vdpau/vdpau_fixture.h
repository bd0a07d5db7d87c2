// Fixture of the VDPAU front-end tests: one Xvfb for the program, a Display
// per test, the emulated kernel driver (linked in) with a configuration of
// the test's choosing, and the handle table as the library made it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "qv_kmd_emul.h"
#include "video_helper.h"
#include "vog_object_heap.h"
#include "vog_vdpau_entry.h"

// libX11 last: its Status macro meets the service layer's field names.
#include "support/xvfb_display.h"

namespace qvtest {

class VdpauTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!xvfb_)
            xvfb_ = new XvfbServer();
    }
    static void TearDownTestSuite()
    {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(xvfb_->ok()) << "no Xvfb";
        // Other tests of this program replace the table's destroy functions.
        ASSERT_EQ(vog_obj_heap_create(), 0);
        vog_install_destroy_functions();
        UseConfig(qvemu::Config{});
        dpy_ = OpenXvfbDisplay(xvfb_);
        ASSERT_NE(dpy_, nullptr) << xvfb_->name();
        live_before_ = g_obj_heap->live_count();
    }

    void TearDown() override
    {
        DropFakes();
        for (VdpDevice d : devices_)
            vog_vdp_device_destroy(d);
        devices_.clear();
        if (dpy_)
            XCloseDisplay(dpy_);
        EXPECT_EQ(g_obj_heap->live_count(), live_before_);
        UseConfig(qvemu::ConfigFromEnvironment());
    }

    // Rebuilds the load-time kernel devices on a new emulated configuration.
    static void UseConfig(const qvemu::Config& config)
    {
        __videoHelperDeInitialization();
        qvemu::ClearFaults();
        qvemu::Reset(config);
        __videoHelperInitialization();
    }
    static qvemu::Config Trb1()
    {
        qvemu::Config c;
        c.cards[0].gen = qvemu::ChipGen::TRB1;
        return c;
    }

    // A device on the test's display (or another); destroyed at the end of
    // the test.
    VdpDevice NewDevice(Display* on = nullptr)
    {
        VdpDevice device = VDP_INVALID_HANDLE;
        VdpGetProcAddress* gpa = nullptr;
        EXPECT_EQ(vdp_imp_device_create_x11(on ? on : dpy_, 0, &device, &gpa), VDP_STATUS_OK);
        EXPECT_EQ(reinterpret_cast<void*>(gpa), reinterpret_cast<void*>(&vog_vdp_get_proc_address));
        if (device != VDP_INVALID_HANDLE)
            devices_.push_back(device);
        return device;
    }

    static vog_vdpau_drv* Driver(VdpDevice device)
    {
        void* rec = nullptr;
        if (g_obj_heap->find_object_handle_typed(&rec, int(device), VOG_OBJECT_TYPE_DEVICE) != 0)
            return nullptr;
        return static_cast<VOG_OBJECT_DEVICE*>(rec)->drv;
    }

    // Registers a bare record of a type on a device (no driver-side object),
    // for handle and type checks; released by the test.
    template <typename R>
    uint32_t FakeRecord(uint32_t type, VdpDevice device, R** out = nullptr)
    {
        R* rec = static_cast<R*>(calloc(1, sizeof(R)));
        int handle = 0;
        EXPECT_EQ(g_obj_heap->alloc_object_id(rec, &handle), 0);
        rec->hdr = VOG_OBJECT_HEADER{uint32_t(handle), type};
        void* dev = nullptr;
        g_obj_heap->find_object_handle(&dev, int(device));
        rec->device = static_cast<VOG_OBJECT_DEVICE*>(dev);
        fakes_.push_back(rec);
        if (out)
            *out = rec;
        return uint32_t(handle);
    }
    void DropFakes()
    {
        for (void* rec : fakes_) {
            g_obj_heap->free_object_id(int(static_cast<VOG_OBJECT_HEADER*>(rec)->handle));
            free(rec);
        }
        fakes_.clear();
    }

    static XvfbServer* xvfb_;
    Display* dpy_ = nullptr;
    std::vector<VdpDevice> devices_;
    std::vector<void*> fakes_;
    int live_before_ = 0;
};

inline XvfbServer* VdpauTest::xvfb_ = nullptr;

}  // namespace qvtest
