// Fixtures of the fence, copy, pool, compute and query writer tests:
// a bare server record (process-wide hardware information and precomputed
// words only) for the cursor-level writers, and a created server over the
// emulated kernel driver for streams that go through real submissions.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Korvel/Server/hwm_info.h"
#include "Korvel/Server/hwm_server_fixture.h"
#include "Korvel/Server/mm_adapter.h"
#include "Korvel/Server/tiv2_server.h"
#include "cm_api.h"
#include "cm_space.h"
#include "mm_api.h"
#include "qv_kmd_emul.h"

namespace hwmopstest {

using Words = std::vector<uint32_t>;

// A zeroed server with the hardware information of chip 22 (revision 1: the
// wait-station revision test passes) and its precomputed words.
class BareServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.reset(static_cast<TIV2Server_krv*>(std::calloc(1, sizeof(TIV2Server_krv))));
        ASSERT_EQ(QV_OK, hwmCreate_krv(S(), nullptr));
        hwmInitCmdTemplates_krv(&S()->Cmd);
        S()->ContentTag = TIV2_CONTENT_TAG_DEFAULT;
    }
    void TearDown() override { hwmReleaseInfo_krv(S()); }

    TIV2Server_krv* S() { return server_.get(); }

    std::unique_ptr<TIV2Server_krv, srvtest::FreeDeleter> server_;
};

// A server created by InitServer_krv over the emulated kernel driver, its
// chip device answering the command-buffer callback with the server.
class CreatedServer : public srvtest::ServiceTest {
protected:
    void TearDown() override
    {
        for (MM_ALLOCATION_KRV* a : allocations_) {
            if (Server() != nullptr) mmFree_krv(Server(), a);
            delete a;
        }
        allocations_.clear();
        // The chip device must not reach the server once it is destroyed.
        if (device_) device_->SetServer(nullptr);
        srvtest::ServiceTest::TearDown();
    }

    // Brings the server up and submits what creation left pending.
    void Up(qvemu::ChipGen gen = qvemu::ChipGen::TRB2, uint32_t clientType = TIV2_CLIENT_TYPE_VIDEO,
            uint32_t clientVersion = 0, qvemu::Config config = qvtest::Cards(1))
    {
        BringUp(gen, config);
        TIV2_CREATESERVER_KRV c = CreateRecord();
        c.ClientType = clientType;
        c.ClientVersion = clientVersion;
        device_->SetServer(Server());  // as the chip device does before creation
        ASSERT_EQ(QV_OK, InitServer_krv(&c));
        ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
        OpenBuffer();  // records the room figure of a fresh buffer
        baseAllocations_ = qvemu::LiveAllocations();
        qvemu::ClearRecords();
    }

    // Submits; the command words of the last submission after its header.
    Words Submit()
    {
        EXPECT_EQ(QV_OK, cmFlush(Service(), 0));
        std::vector<qvemu::Submission> subs = qvemu::Submissions();
        if (subs.empty()) return {};
        last_ = subs.back();
        EXPECT_EQ(0u, last_.status) << qvemu::Decode(last_);
        const std::vector<uint32_t>& d = last_.dwords;
        return Words(d.begin() + (d.size() > 4 ? 4 : d.size()), d.end());
    }

    // Opens the command buffer (so that the room figure is recorded) without
    // writing anything.
    void OpenBuffer()
    {
        uint32_t* p = nullptr;
        CMARG_GETSPACE gs = {};
        gs.NumWords = 1;
        gs.ppWritePointer = &p;
        ASSERT_EQ(QV_OK, cmGetSpace(Service(), &gs));
        ASSERT_NE(nullptr, p);
        CMARG_RELEASESPACE rs = {};
        ASSERT_EQ(QV_OK, cmReleaseSpace(Service(), &rs));
    }

    // Writes at a cursor inside real command space: reserve, write, release
    // the words used.
    template <typename F>
    QVRESULT AtCursor(F write, uint32_t room = 512)
    {
        uint32_t* p = nullptr;
        CMARG_GETSPACE gs = {};
        gs.NumWords = room;
        gs.NumAllocations = 8;
        gs.NumPatches = 32;
        gs.ppWritePointer = &p;
        EXPECT_EQ(QV_OK, cmGetSpace(Service(), &gs));
        uint32_t* start = p;
        const QVRESULT r = write(&p);
        CMARG_RELEASESPACE rs = {};
        rs.NumWords = (uint64_t)(p - start);
        EXPECT_EQ(QV_OK, cmReleaseSpace(Service(), &rs));
        return r;
    }
    // A GPU allocation of the server (freed at tear-down), zero-filled.
    MM_ALLOCATION_KRV* Alloc(uint32_t bytes, uint32_t usage = 1)
    {
        auto* a = new MM_ALLOCATION_KRV();
        MMARG_ALLOC_KRV req = {};
        req.Size = bytes;
        req.RequestedPool = MM_POOL_LOCAL;
        req.AllocationUsage = usage;
        req.pTarget = a;
        EXPECT_EQ(QV_OK, mmAlloc_krv(Server(), &req));
        allocations_.push_back(a);
        void* cpu = Map(a);
        if (cpu != nullptr) std::memset(cpu, 0, bytes);
        Unmap(a);
        return a;
    }
    void* Map(MM_ALLOCATION_KRV* a)
    {
        void* cpu = nullptr;
        EXPECT_EQ(QV_OK, mmLockAllocation_krv(Server(), a, 0, &cpu));
        return cpu;
    }
    void Unmap(MM_ALLOCATION_KRV* a) { EXPECT_EQ(QV_OK, mmUnlockAllocation_krv(Server(), a)); }
    uint32_t Handle(const MM_ALLOCATION_KRV* a) const
    {
        return mmGetKMHandle((const __SvcAllocation*)(uintptr_t)a->hAllocation);
    }

    // Patch entries of the last submission that name an allocation's class.
    std::vector<qvemu::PatchListEntry> Patches(uint32_t typeWord) const
    {
        std::vector<qvemu::PatchListEntry> out;
        for (const qvemu::PatchListEntry& p : last_.patches)
            if (p.typeWord == typeWord) out.push_back(p);
        return out;
    }
    // Kernel handle of a patch entry's allocation (0 for a freed slot).
    uint32_t PatchHandle(const qvemu::PatchListEntry& p) const
    {
        return p.allocationIndex < last_.allocations.size()
                   ? last_.allocations[p.allocationIndex].handle
                   : 0u;
    }

    qvemu::Submission last_;
    size_t baseAllocations_ = 0;
    std::vector<MM_ALLOCATION_KRV*> allocations_;
};

}  // namespace hwmopstest
