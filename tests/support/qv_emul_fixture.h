// Test fixture over the emulated kernel driver.
//
// The library's constructor has created the load-time kernel devices against
// the configuration of the environment. A test that needs other cards first
// releases them (__videoHelperDeInitialization), installs its configuration,
// and at its end the fixture restores the environment's configuration and the
// load-time devices, so every test starts from the same state.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qv_kmd_emul.h"
#include "video_helper.h"

namespace qvtest {

// A configuration of count cards of the "qv" driver with distinct bus ids
// pci:0000:0N:00.0 (N = card number + 1).
inline qvemu::Config Cards(size_t count)
{
    qvemu::Config config;
    config.cards.assign(count, qvemu::CardConfig{});
    for (size_t i = 0; i < count; ++i)
        config.cards[i].busId = "pci:0000:0" + std::to_string(i + 1) + ":00.0";
    return config;
}

class EmulatedKernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvemu::ClearFaults();
        qvemu::ClearRecords();
    }

    void TearDown() override
    {
        qvemu::ClearFaults();
        if (reconfigured_) {
            __videoHelperDeInitialization();
            qvemu::Reset(qvemu::ConfigFromEnvironment());
            __videoHelperInitialization();
        }
    }

    // Releases the load-time devices and installs config; with bootstrap set,
    // runs the library's load-time enumeration again on it.
    void Configure(const qvemu::Config& config, bool bootstrap = false)
    {
        __videoHelperDeInitialization();
        qvemu::Reset(config);
        reconfigured_ = true;
        if (bootstrap)
            __videoHelperInitialization();
    }

private:
    bool reconfigured_ = false;
};

}  // namespace qvtest
