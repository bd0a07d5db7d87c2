// A chip device placed in a block of its own without creating its server:
// the command-buffer broadcast for tests that set up the service record, or
// build a server apart, themselves.
#pragma once

#include <cstdlib>

#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"

namespace devtest {

class BareChipDevice {
public:
    explicit BareChipDevice(void* service, uint32_t engines = 0)
        : block_(std::calloc(1, ChipDevice::CalcPrivateDataSize())),
          device_(ChipDevice::Install(block_, service, engines))
    {
    }
    ~BareChipDevice() { std::free(block_); }
    BareChipDevice(const BareChipDevice&) = delete;
    BareChipDevice& operator=(const BareChipDevice&) = delete;

    TIV2Device9_krv* get() const { return device_; }
    TIV2Device9_krv* operator->() const { return device_; }

private:
    void* block_;
    TIV2Device9_krv* device_;
};

}  // namespace devtest
