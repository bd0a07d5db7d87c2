// The once-only 3D wait mark on a video surface's allocation.
#include <gtest/gtest.h>

#include "Korvel/Server/vpm/vpp/device/vpm9_resource.h"
#include "Korvel/Server/vpm/vpp/device/vpm9_tiled.h"
#include "chip_device_fixture.h"
#include "mm_api.h"

namespace {

class WaitMark : public devtest::ChipDeviceTest {
protected:
    void SetUp() override
    {
        devtest::ChipDeviceTest::SetUp();
        Up();
    }
    void TearDown() override
    {
        if (surface_) vpmi9_DestroyTempResource_krv(Server(), surface_);
        devtest::ChipDeviceTest::TearDown();
    }
    RM_RESOURCE_KRV* Make()
    {
        VPM9_CREATERESOURCE_ARG_KRV arg{};
        arg.Format = 120;
        rmFlagSet(arg.Flags, DEV_RMF_TILED);
        rmFlagSet(arg.Flags, DEV_RMF_VIDEO_SURFACE);
        arg.Count = 1;
        arg.Width = 64;
        arg.Height = 32;
        arg.ppResource = &surface_;
        EXPECT_EQ(QV_OK, vpmi9_CreateTempResource_krv(Server(), &arg));
        return surface_;
    }
    RM_RESOURCE_KRV* surface_ = nullptr;
};

TEST_F(WaitMark, MarkedOnceAfterA3DUse)
{
    RM_RESOURCE_KRV* s = Make();
    ASSERT_NE(nullptr, s);
    __SvcAllocation* tracked = reinterpret_cast<__SvcAllocation*>(rmSubResAllocation(s, 0)->hAllocation);
    ASSERT_NE(nullptr, tracked);
    EXPECT_EQ(0u, tracked->Use3D);  // a new allocation: zero-filled
    EXPECT_EQ(0u, tracked->Wait3DMark);

    // Not used by the 3D engine: the flag is cleared, nothing is marked.
    uint32_t marked = 7;
    EXPECT_EQ(tracked, Set3DWaitSyncObject(s, 0, &marked));
    EXPECT_EQ(0u, marked);
    EXPECT_EQ(0u, tracked->Wait3DMark);

    // Used by it: marked, and only the first time.
    tracked->Use3D = 1;
    EXPECT_EQ(tracked, Set3DWaitSyncObject(s, 0, &marked));
    EXPECT_EQ(1u, marked);
    EXPECT_EQ(1u, tracked->Wait3DMark);
    marked = 7;
    EXPECT_EQ(tracked, Set3DWaitSyncObject(s, 0, &marked));
    EXPECT_EQ(0u, marked);
    EXPECT_EQ(1u, tracked->Wait3DMark);
    // The other fields of the record are where they were.
    EXPECT_EQ(MM_USE_NONE, tracked->UseState);
    EXPECT_EQ(-1, tracked->SharedBufferFd);
}

TEST_F(WaitMark, NoAllocationNoObject)
{
    uint32_t marked = 7;
    EXPECT_EQ(nullptr, Set3DWaitSyncObject(nullptr, 0, &marked));
    RM_RESOURCE_KRV* s = Make();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(nullptr, Set3DWaitSyncObject(s, 5, &marked));  // past its sub-resources
    EXPECT_EQ(7u, marked);
    EXPECT_NE(nullptr, Set3DWaitSyncObject(s, 0, nullptr));  // the flag is optional
}

}  // namespace
