// A chip device created the way the front end creates it: the bootstrap's
// kernel device of card 0, the video service over it, the block of
// ChipDevice::CalcPrivateDataSize bytes as the service's chip device and
// ChipDevice::Create. TearDown runs slot 32, releases the service and checks
// that nothing the device made is left in the stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Korvel/Server/tiv2_server.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "support/qv_emul_fixture.h"
#include "cm_api.h"
#include "cm_space.h"
#include "qv_kmd_emul.h"
#include "svc_escape.h"
#include "video_helper.h"

namespace devtest {

class ChipDeviceTest : public qvtest::EmulatedKernelTest {
protected:
    void TearDown() override
    {
        Release();
        qvtest::EmulatedKernelTest::TearDown();
    }

    // Brings up the service on card 0 of the generation; the device block
    // is allocated and set as the service's chip device, not yet created.
    void BringUp(qvemu::ChipGen gen, qvemu::Config config = qvtest::Cards(1))
    {
        config.cards[0].gen = gen;
        Configure(config, true);
        ASSERT_NE(nullptr, __videoOSDevice[0]);
        service_ = static_cast<__ServiceRec*>(std::calloc(1, sizeof(__ServiceRec)));
        std::memset(&display_, 0, sizeof display_);
        display_.serverIndex = 1;
        VIDEO_SERVICE_INIT_ARG arg = {&display_, sizeof display_, nullptr};
        ASSERT_EQ(1u, __videoHelperInitService(service_, &arg));
        block_ = std::calloc(1, ChipDevice::CalcPrivateDataSize());
        service_->pChipDevice = static_cast<TIV2Device9_krv*>(block_);
        baseAllocations_ = qvemu::LiveAllocations();
    }

    VOG_CHIPDEV_CREATE_INFO CreateInfo()
    {
        return VOG_CHIPDEV_CREATE_INFO{nullptr, __videoOSDevice[0]->CreateAnswer, service_,
                                       service_->EngineCount, block_};
    }

    QVRESULT CreateDevice()
    {
        VOG_CHIPDEV_CREATE_INFO info = CreateInfo();
        return ChipDevice::Create(&info);
    }

    // Brings up and creates; the test fails unless creation succeeds.
    void Up(qvemu::ChipGen gen = qvemu::ChipGen::TRB2, qvemu::Config config = qvtest::Cards(1))
    {
        BringUp(gen, config);
        ASSERT_EQ(QV_OK, CreateDevice());
        created_ = true;
    }

    // Slot 32, the service released, the stand-in back where it was.
    void Release()
    {
        if (!service_) return;
        qvemu::ClearFaults();
        // The kernel driver frees the hardware context with the kernel device.
        const size_t hwContext =
            block_ && Device()->TIV2Device9_krv::GetHWContextAllocation() ? 1u : 0u;
        if (block_) Device()->TIV2Device9_krv::DestroyDevice();  // also for a block never created
        cmFlush(service_, 0);
        EXPECT_EQ(baseAllocations_ + hwContext, qvemu::LiveAllocations())
            << "the device left allocations";
        __videoHelperDeInitService(service_);
        std::free(block_);
        std::free(service_);
        block_ = nullptr;
        service_ = nullptr;
        created_ = false;
    }

    TIV2Device9_krv* Device() { return static_cast<TIV2Device9_krv*>(block_); }
    TIV2Server_krv* Server() { return Device()->Server(); }
    __ServiceRec* Service() { return service_; }

    // Submits what is pending and returns the new submissions.
    std::vector<qvemu::Submission> FlushAndTake()
    {
        const size_t before = qvemu::Submissions().size();
        EXPECT_EQ(QV_OK, Device()->Flush());
        std::vector<qvemu::Submission> all = qvemu::Submissions();
        return std::vector<qvemu::Submission>(all.begin() + (long)before, all.end());
    }

    size_t CountEscapes(uint32_t code)
    {
        size_t n = 0;
        for (const qvemu::Request& r : qvemu::Requests()) n += r.escapeCode == code ? 1 : 0;
        return n;
    }

    __ServiceRec* service_ = nullptr;
    void* block_ = nullptr;
    bool created_ = false;
    size_t baseAllocations_ = 0;
    qv_display_info_t display_;
};

}  // namespace devtest
