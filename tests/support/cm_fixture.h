// Fixture of the command-manager and memory-manager tests: a service record
// set up by the video service bootstrap on the emulated kernel driver, with
// the chip device's broadcast as its command-buffer callback, and helpers to
// make allocations and write commands.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"
#include "support/bare_chip_device.h"
#include "support/qv_emul_fixture.h"
#include "cm_api.h"
#include "cm_space.h"
#include "mm_api.h"
#include "os_mem.h"
#include "qv_kmd_emul.h"
#include "svc_escape.h"
#include "video_helper.h"

namespace cmtest {

// Gives each test a fresh service record joined to a bare chip device on the emulated driver, and
// takes it all down again afterwards. SetUp calls Start, which first runs Stop, so a test can call
// Start again with another configuration. Allocations made through Alloc are tracked in owned_ and
// freed by Stop, while Free takes them off that list first. Commands go through Reserve, Release
// and Reference, and the emulator's records show what was submitted.
constexpr uint32_t kHeaderTag = 0x10032009u;
constexpr uint32_t kDescSize = 192;

// The words the stand-in recorded after the 4 header words.
inline std::vector<uint32_t> Body(const qvemu::Submission& s)
{
    // A submission of 6 words gives its last 2; one of 4 words or fewer gives an empty vector, so
    // the iterator never passes the end.
    return s.dwords.size() > 4 ? std::vector<uint32_t>(s.dwords.begin() + 4, s.dwords.end())
                               : std::vector<uint32_t>();
}

inline size_t CountEscapes(uint32_t code)
{
    // Counts only requests recorded since the last ClearRecords, which Start calls once setup is
    // done.
    size_t n = 0;
    for (const qvemu::Request& r : qvemu::Requests())
        n += r.escapeCode == code ? 1 : 0;
    return n;
}

class CmTest : public qvtest::EmulatedKernelTest {
protected:
    void SetUp() override
    {
        qvtest::EmulatedKernelTest::SetUp();
        Start(qvemu::ConfigFromEnvironment());
    }

    // Releases the load-time devices, installs the configuration and sets up
    // a fresh service record on it.
    void Start(const qvemu::Config& config)
    {
        Stop();
        Configure(config, true);
        service_ = static_cast<__ServiceRec*>(calloc(1, sizeof(__ServiceRec)));
        ASSERT_NE(nullptr, service_);
        // The device is installed with the record's address and the record then points back at the
        // device, so both links are in place before the service init runs.
        bare_.reset(new devtest::BareChipDevice(service_));
        device_ = bare_->get();
        service_->pChipDevice = device_;
        qv_display_info_t info{};
        VIDEO_SERVICE_INIT_ARG arg{&info, sizeof info, nullptr};
        ASSERT_EQ(1u, __videoHelperInitService(service_, &arg));
        // EngineCount is read only after the init has succeeded, as the record starts out zeroed.
        for (uint32_t i = 0; i < service_->EngineCount; ++i)
            cmResetExt(service_, i);
        // The baseline is taken after setup, so allocations the service made for itself are not
        // counted against the test, and the requests from setup are dropped from the records.
        baseAllocations_ = qvemu::LiveAllocations();
        qvemu::ClearRecords();
    }

    void Stop()
    {
        // Makes a second call harmless, and covers the first Start, when there is no record yet.
        if (!service_)
            return;
        // Faults a test injected must not hit the teardown calls, and the broadcast callback is
        // put back in case the test replaced it. The flush comes before the frees, so pending
        // commands go out while their allocations still exist.
        qvemu::ClearFaults();
        service_->pfnCloseCallback = xvideo_cmBroadCast_wrapper;
        cmFlush(service_, 0);
        for (__SvcAllocation* a : owned_) {
            MMARG_FREE request{nullptr, 1, &a};
            mmFree(service_, &request);
        }
        owned_.clear();
        cmFlush(service_, 0);
        // Deinit needs both the record and the device, so their memory is released only after it,
        // device first.
        __videoHelperDeInitService(service_);
        bare_.reset();
        free(service_);
        service_ = nullptr;
        device_ = nullptr;
    }

    void TearDown() override
    {
        Stop();
        qvtest::EmulatedKernelTest::TearDown();
    }

    static void Describe(uint8_t* desc, uint32_t size)
    {
        // Clears the full kDescSize bytes, so desc must be at least that long. The alignment goes
        // in at byte 24 and the size at byte 28.
        memset(desc, 0, kDescSize);
        uint32_t alignment = 4096;
        memcpy(desc + 24, &alignment, 4);
        memcpy(desc + 28, &size, 4);
    }

    // A fresh allocation of size bytes; the fixture frees it at the end
    // unless the test does (Forget).
    __SvcAllocation* Alloc(uint32_t size = 4096)
    {
        __SvcAllocation* a = AllocInResource(nullptr, size);
        if (a)
            owned_.push_back(a);
        return a;
    }

    // One allocation of size bytes, the resource's own when one is given
    // (the test frees the resource).
    __SvcAllocation* AllocInResource(__SvcResource* resource, uint32_t size = 4096)
    {
        // The descriptor lives on the stack and is valid only during the mmAlloc call. The result
        // is not added to owned_; Alloc does that for its own allocations.
        uint8_t desc[kDescSize];
        Describe(desc, size);
        MMARG_ALLOC_ENTRY entry{};
        entry.pDescription = desc;
        entry.DescriptionSize = kDescSize;
        MMARG_ALLOC request{};
        request.pResource = resource;
        request.NumAllocations = 1;
        request.pAllocations = &entry;
        EXPECT_EQ(QV_OK, mmAlloc(service_, &request));
        return (__SvcAllocation*)(uintptr_t)entry.hAllocation;
    }

    void Forget(__SvcAllocation* a)
    {
        for (size_t i = 0; i < owned_.size(); ++i)
            if (owned_[i] == a) {
                // Erasing shifts the later elements, so the loop returns at once. A pointer that
                // is not in the list changes nothing.
                owned_.erase(owned_.begin() + i);
                return;
            }
    }

    QVRESULT Free(__SvcAllocation* a)
    {
        // Dropped from owned_ before the free, so Stop will not free it a second time; it stays
        // dropped even if mmFree fails.
        Forget(a);
        MMARG_FREE request{nullptr, 1, &a};
        return mmFree(service_, &request);
    }

    void* Lock(__SvcAllocation* a, uint32_t flags = 0)
    {
        MMARG_LOCK lock{};
        lock.pAllocation = a;
        lock.Flags = flags;
        EXPECT_EQ(QV_OK, mmLock(service_, &lock));
        return lock.pCpuAddress;
    }

    QVRESULT Unlock(__SvcAllocation* a)
    {
        MMARG_UNLOCK unlock{1, &a};
        return mmUnlock(service_, &unlock);
    }

    uint32_t* Reserve(uint64_t words, uint32_t allocations = 0, uint32_t patches = 0)
    {
        uint32_t* p = nullptr;
        CMARG_GETSPACE get{};
        get.NumWords = words;
        get.NumAllocations = allocations;
        get.NumPatches = patches;
        get.ppWritePointer = &p;
        EXPECT_EQ(QV_OK, cmGetSpace(service_, &get));
        return p;
    }

    QVRESULT Release(uint64_t words)
    {
        CMARG_RELEASESPACE release{0, words};
        return cmReleaseSpace(service_, &release);
    }

    // Reserves, copies the words and releases them.
    uint32_t* Write(const std::vector<uint32_t>& words)
    {
        uint32_t* p = Reserve(words.size());
        if (!p)
            return nullptr;
        // An empty vector may have a null data pointer, so the copy is skipped, while the release
        // of zero words still runs.
        if (!words.empty())
            memcpy(p, words.data(), words.size() * 4);
        EXPECT_EQ(QV_OK, Release(words.size()));
        return p;
    }

    QVRESULT Reference(__SvcAllocation* a, uint32_t* word, uint32_t write, uint32_t slot = 7,
                       uint32_t type = 3, uint64_t offset = 0)
    {
        CMARG_ADDALLOCATION add{};
        add.pAllocation = a;
        // Any nonzero write value sets the write flag. The result is returned unchecked, so a test
        // can also expect a failure.
        add.Flags = write ? CM_ADDALLOCATION_FLAG_WRITE : 0;
        add.SlotId = slot;
        add.TypeWord = type;
        add.Offset = offset;
        add.pPatchLocation = word;
        return cmAddAllocation(service_, &add);
    }

    SVC_ENGINE_CONTEXT& Engine(uint32_t i) { return service_->Engines[i]; }

    __ServiceRec* service_ = nullptr;
    std::unique_ptr<devtest::BareChipDevice> bare_;
    TIV2Device9_krv* device_ = nullptr;
    std::vector<__SvcAllocation*> owned_;
    // Live allocation count right after setup, for tests to compare with later counts.
    size_t baseAllocations_ = 0;
};

}  // namespace cmtest
