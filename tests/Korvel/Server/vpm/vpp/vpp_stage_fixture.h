// Test fixtures of the VPP stage tests: resources with one sub-resource and
// one allocation, blit records of both generations and a capture of the
// stages' log output (PrintLog writes to standard output).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Korvel/Server/vpm/vpp/vpp_format.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "Korvel/Server/vpm/vpp/vpp_stages.h"

namespace vpptest {

// A surface of one sub-resource kept in one allocation.
struct TestSurface {
    RM_RESOURCE_KRV res{};
    RM_SUBRESOURCEINFO_KRV sub{};
    MM_ALLOCATION_KRV alloc{};
    RM_ACCESSRECORD_KRV access{};
    RM_VIDEOSTATE_KRV& status = access.VideoState;

    TestSurface(Hw_Surf_Format fmt, uint32_t w, uint32_t h, bool tiled = false,
                uint32_t pitch = 0, uint32_t gpuAddress = 0x12345600u) {
        res.Hw_Surf_Format = fmt;
        res.Width = w;
        res.Height = h;
        res.SubResourceCount = 1;
        res.pSubResources = &sub;
        res.pAllocations = &alloc;
        res.AllocationCount = 1;
        res.pAccessRecords = &access;
        if (tiled) rmFlagSet(res.Flags, RM_FLAG_TILED);
        sub.Width = w;
        sub.Height = h;
        sub.Pitch = pitch ? pitch : w * (GetSurfaceBpp(fmt) ? GetSurfaceBpp(fmt) : 1u);
        alloc.GpuAddress = gpuAddress;
        alloc.hAllocation = 1;
    }
    TestSurface(const TestSurface&) = delete;
    TestSurface& operator=(const TestSurface&) = delete;
    RM_RESOURCE_KRV* get() { return &res; }
};

inline TIV2_RECT Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return TIV2_RECT{l, t, r, b}; }

struct Trb2Blit {
    _Vpp_Global_regs_TRB2 regs{};
    VPP_INTERNAL in{};
    _VPP_BLT_INFO_TRB2 info{};
    Trb2Blit() { info.pInternal = &in; }
};

struct Trb1Blit {
    _Vpp_Global_regs_TRB1 regs{};
    VPP_INTERNAL in{};
    _VPP_BLT_INFO_TRB1 info{};
    Trb1Blit() { info.pInternal = &in; }
};

// Captures everything written to standard output while it lives.
class LogCapture {
  public:
    LogCapture() { ::testing::internal::CaptureStdout(); }
    ~LogCapture() {
        if (!taken_) ::testing::internal::GetCapturedStdout();
    }
    std::string Take() {
        taken_ = true;
        return ::testing::internal::GetCapturedStdout();
    }

  private:
    bool taken_ = false;
};

}  // namespace vpptest
