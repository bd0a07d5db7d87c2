// Resource creation and destruction over the emulated kernel driver: every
// kind of resource on both chip generations, the allocations each asks for,
// the allocation limit, failures in the middle of creation, the shared
// private data, shadows, pre-allocated and opened resources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Korvel/Server/hwm_pool.h"
#include "Korvel/Server/hwm_server_fixture.h"
#include "Korvel/Server/rm_create.h"
#include "mm_api.h"
#include "os_mem.h"
#include "qv_kmd_emul.h"
#include "svc_escape.h"

namespace {

RM_RESOURCE_FLAGS_KRV Flags(std::initializer_list<unsigned> bits, uint32_t tilingRequest = 0)
{
    RM_RESOURCE_FLAGS_KRV f{};
    for (unsigned b : bits) rmFlagSet(f, b);
    rmFlagSetField(f, RM_FLAG_TILING_REQ_SHIFT, 3, tilingRequest);
    return f;
}

// A description as a creator writes it.
struct Desc {
    const char* Name = "";
    uint32_t Dimension = RM_DIMENSION_2D;
    uint32_t Format = HW_FMT_B8G8R8A8;
    uint32_t Width = 64, Height = 64, Depth = 1;
    uint32_t MipLevels = 1, ArraySize = 1, SubResources = 0;  // 0: mips x array
    uint32_t SampleCount = 0;
    uint32_t Pool = RM_POOL_VIDEO;
    RM_RESOURCE_FLAGS_KRV Flags{};
};

class RmCreate : public srvtest::ServiceTest,
                 public ::testing::WithParamInterface<qvemu::ChipGen> {
protected:
    void SetUp() override
    {
        srvtest::ServiceTest::SetUp();
        BringUp(GetParam());
        cmFlush(Service(), 0);
        noServer_ = qvemu::LiveAllocations();
        ASSERT_EQ(QV_OK, Create());
        // The buffer-slot pool keeps its blocks until the server goes: make
        // its first block now so that it counts as part of the server.
        uint32_t block = 0, item = 0;
        ASSERT_EQ(QV_OK, hwmAllocPoolNew_krv(Server(), Server()->pBufferSlotPool, &block, &item, 71));
        ASSERT_EQ(QV_OK, hwmAllocPoolDelete_krv(Server(), Server()->pBufferSlotPool, block, item));
        cmFlush(Service(), 0);
        base_ = qvemu::LiveAllocations();
    }
    void TearDown() override
    {
        for (RM_RESOURCE_KRV* r : live_) {
            rmDestroyResource_krv(Server(), r);
            osFreeMem(r);
        }
        live_.clear();
        srvtest::ServiceTest::TearDown();
    }

    static RMARG_CALC_KRV Calc(const Desc& d)
    {
        RMARG_CALC_KRV c{};
        c.Flags = d.Flags;
        c.SubResourceCount = d.SubResources ? d.SubResources : d.MipLevels * d.ArraySize;
        c.Depth = d.Depth;
        c.Dimension = d.Dimension;
        c.Format = d.Format;
        return c;
    }

    // The block, exactly of the size the size function gives, with the
    // description at its head.
    RM_RESOURCE_KRV* Block(const Desc& d)
    {
        const RMARG_CALC_KRV c = Calc(d);
        const uint32_t size = rmCalcPrivateResourceSize_krv(Server(), &c);
        EXPECT_GE(size, sizeof(RM_RESOURCE_KRV)) << d.Name;
        void* p = nullptr;
        EXPECT_EQ(0u, osAllocMem(size, TAG_DQ70, &p));
        RM_RESOURCE_KRV* r = static_cast<RM_RESOURCE_KRV*>(p);
        r->Pool = d.Pool;
        r->Dimension = d.Dimension;
        r->Width = d.Width;
        r->Height = d.Height;
        r->Depth = d.Depth;
        r->MipLevels = d.MipLevels;
        r->ArraySize = d.ArraySize;
        r->SubResourceCount = c.SubResourceCount;
        r->SampleCount = d.SampleCount;
        r->Flags = d.Flags;
        r->Hw_Surf_Format = d.Format;
        return r;
    }

    QVRESULT Make(const Desc& d, RM_RESOURCE_KRV** out,
                  const std::function<void(RMARG_CREATERESOURCE_KRV&)>& tweak = nullptr)
    {
        RM_RESOURCE_KRV* r = Block(d);
        RMARG_CREATERESOURCE_KRV arg{};
        arg.pResource = r;
        if (tweak) tweak(arg);
        const QVRESULT res = rmCreateResource_krv(Server(), &arg);
        live_.push_back(r);
        *out = r;
        return res;
    }

    // Destroys, frees the block and submits; the destroy result.
    QVRESULT Drop(RM_RESOURCE_KRV* r)
    {
        const QVRESULT res = rmDestroyResource_krv(Server(), r);
        osFreeMem(r);
        for (auto it = live_.begin(); it != live_.end(); ++it)
            if (*it == r) {
                live_.erase(it);
                break;
            }
        cmFlush(Service(), 0);
        return res;
    }

    // An allocation to open: a resource made of d, and the kernel's
    // description of its first allocation (GPU address kOpenGpu, alignment
    // kOpenAlign, its size).
    static constexpr uint32_t kOpenGpu = 0x1000, kOpenAlign = 4096;
    struct Openable {
        RM_RESOURCE_KRV* source = nullptr;
        uint8_t info[MM_DESC_BYTES] = {};
        RM_EXISTING_ALLOC_KRV existing{};
    };
    void MakeOpenable(const Desc& d, Openable* o)
    {
        ASSERT_EQ(QV_OK, Make(d, &o->source));
        const uint32_t handle = mmGetKMHandle(
            reinterpret_cast<const __SvcAllocation*>(o->source->pAllocations[0].hAllocation));
        ASSERT_NE(0u, handle);
        const uint32_t size = (uint32_t)o->source->pAllocations[0].Size;
        std::memcpy(o->info, &kOpenGpu, 4);
        std::memcpy(o->info + 24, &kOpenAlign, 4);
        std::memcpy(o->info + 28, &size, 4);
        o->existing = RM_EXISTING_ALLOC_KRV{handle, o->info};
    }

    uint32_t Planned(const Desc& d)
    {
        RM_LAYOUT_ENV_KRV env;
        rmiFillLayoutEnv_krv(Server(), &env);
        const RMARG_CALC_KRV c = Calc(d);
        RM_BLOCK_PLAN_KRV plan;
        EXPECT_EQ(QV_OK, rmiPlanPrivateBlock_krv(&env, &c, &plan));
        return plan.DescriptionCount;
    }

    size_t noServer_ = 0;
    size_t base_ = 0;
    std::vector<RM_RESOURCE_KRV*> live_;
};

// One description of every kind of resource.
std::vector<Desc> Kinds()
{
    std::vector<Desc> k;
    Desc d;
    d = Desc{};
    d.Name = "buffer";
    d.Dimension = RM_DIMENSION_BUFFER;
    d.Format = HW_FMT_R8_UINT;
    d.Width = 4096;
    d.Height = 1;
    k.push_back(d);
    d = Desc{};
    d.Name = "linear 2D texture";
    d.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR});
    d.Width = 100;
    k.push_back(d);
    d = Desc{};
    d.Name = "tiled 2D render target";
    d.Flags = Flags({RM_FLAG_RENDER_TARGET});
    d.Width = d.Height = 256;
    k.push_back(d);
    d = Desc{};
    d.Name = "render target with second member";
    d.Flags = Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_RT_SECOND});
    k.push_back(d);
    d = Desc{};
    d.Name = "NV12 array";
    d.Format = HW_FMT_NV12;
    d.Width = 256;
    d.Height = 128;
    d.ArraySize = 4;
    d.Flags = Flags({RM_FLAG_SEPARATE_ALLOCS, RM_FLAG_LINEAR});
    k.push_back(d);
    d = Desc{};
    d.Name = "P010 array";
    d.Format = HW_FMT_P010;
    d.Width = 128;
    d.Height = 64;
    d.ArraySize = 2;
    d.Flags = Flags({RM_FLAG_SEPARATE_ALLOCS, RM_FLAG_RENDER_TARGET});
    k.push_back(d);
    d = Desc{};
    d.Name = "volume";
    d.Dimension = RM_DIMENSION_VOLUME;
    d.Format = HW_FMT_R8G8B8A8_UNORM;
    d.Width = d.Height = 32;
    d.Depth = 8;
    d.MipLevels = 4;
    d.Flags = Flags({RM_FLAG_TEXTURE});
    k.push_back(d);
    d = Desc{};
    d.Name = "depth with stencil";
    d.Format = HW_FMT_D24_UNORM_S8;
    d.Width = d.Height = 256;
    d.Flags = Flags({RM_FLAG_DEPTH, RM_FLAG_STENCIL});
    k.push_back(d);
    d = Desc{};
    d.Name = "multisampled render target";
    d.SampleCount = 4;
    d.Flags = Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_MULTISAMPLED});
    k.push_back(d);
    d = Desc{};
    d.Name = "multisampled depth with stencil";
    d.Format = HW_FMT_D24_UNORM_S8;
    d.SampleCount = 4;
    d.Flags = Flags({RM_FLAG_DEPTH, RM_FLAG_STENCIL, RM_FLAG_MULTISAMPLED});
    k.push_back(d);
    d = Desc{};
    d.Name = "pool buffer";
    d.Dimension = RM_DIMENSION_BUFFER;
    d.Format = HW_FMT_R8_UINT;
    d.Width = 64;
    d.Height = 1;
    d.Flags = Flags({RM_FLAG_POOL_BUFFER});
    k.push_back(d);
    d = Desc{};
    d.Name = "mipmapped texture array";
    d.MipLevels = 3;
    d.ArraySize = 2;
    d.Flags = Flags({RM_FLAG_TEXTURE});
    k.push_back(d);
    return k;
}

TEST_P(RmCreate, EveryKindCreatesAndDestroysWithNothingLeft)
{
    for (const Desc& d : Kinds()) {
        SCOPED_TRACE(d.Name);
        const uint32_t expected = Planned(d);
        RM_RESOURCE_KRV* r = nullptr;
        ASSERT_EQ(QV_OK, Make(d, &r));
        const RMARG_CALC_KRV c = Calc(d);
        EXPECT_EQ(rmCalcPrivateResourceSize_krv(Server(), &c), r->BlockSize);
        // Every description became one kernel allocation.
        EXPECT_EQ(base_ + expected, qvemu::LiveAllocations());
        for (uint32_t i = 0; i < r->AllocationCount; ++i) {
            EXPECT_NE(0u, r->pAllocations[i].hAllocation) << i;
            EXPECT_GE(r->pAllocations[i].Size, r->pAllocations[0].Size > 0 ? 1u : 0u);
        }
        if (r->pFlagBuffer) {
            EXPECT_NE(0u, r->pFlagBuffer->pFlagBuf->Allocation.hAllocation);
            ASSERT_NE(nullptr, r->pFlagBuffer->pRangeIndex);
            EXPECT_EQ(RM_RANGE_INDEX_FREE, r->pFlagBuffer->pRangeIndex[0]);
            EXPECT_EQ(RM_RANGE_TABLE_NONE, r->pFlagBuffer->pRangeTable[0]);
        }
        EXPECT_EQ(QV_OK, Drop(r));
        EXPECT_EQ(base_, qvemu::LiveAllocations());
    }
    // With the server gone, the stand-in holds nothing of this test.
    Destroy();
    EXPECT_EQ(noServer_, qvemu::LiveAllocations());
}

// The allocations and records of representative descriptions.
TEST_P(RmCreate, DescriptionsGiveTheirAllocations)
{
    const std::vector<Desc> kinds = Kinds();
    auto find = [&](const char* name) {
        for (const Desc& d : kinds)
            if (std::string(d.Name) == name) return d;
        ADD_FAILURE() << name;
        return Desc{};
    };
    RM_RESOURCE_KRV* r = nullptr;

    // A buffer: one allocation, no flag buffer, its size the pitch.
    ASSERT_EQ(QV_OK, Make(find("buffer"), &r));
    EXPECT_EQ(1u, r->AllocationCount);
    EXPECT_EQ(nullptr, r->pFlagBuffer);
    EXPECT_EQ(1u, Planned(find("buffer")));
    EXPECT_GE(r->pAllocations[0].Size, (uint64_t)r->pSubResources[0].Pitch);
    Drop(r);

    // NV12 array of 4 under bit 75: 4 allocations of one size, every
    // surface at offset 0 of its own.
    ASSERT_EQ(QV_OK, Make(find("NV12 array"), &r));
    ASSERT_EQ(4u, r->AllocationCount);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r->pAllocations[0].Size, r->pAllocations[i].Size);
        EXPECT_EQ(i, rmSubResAllocationIndex(r->pSubResources[i]));
        EXPECT_EQ(0u, r->pSubResources[i].pSlices[0].Offset);
        EXPECT_NE(r->pAllocations[0].hAllocation, i ? r->pAllocations[i].hAllocation : 0u);
    }
    uint64_t all = 0;
    for (uint32_t i = 0; i < 4; ++i) all += r->pSubResources[i].SliceSize;
    EXPECT_GE(r->pAllocations[0].Size, all);
    Drop(r);

    // Depth with stencil: the stencil bit moves to the second companion;
    // the first is hierarchical depth, one element per 8x8 pixels.
    ASSERT_EQ(QV_OK, Make(find("depth with stencil"), &r));
    EXPECT_FALSE(rmFlagTest(r->Flags, RM_FLAG_STENCIL));
    ASSERT_NE(nullptr, r->pDepthCompanions);
    RM_RESOURCE_KRV* hiz = r->pDepthCompanions->pFirst;
    RM_RESOURCE_KRV* st = r->pDepthCompanions->pSecond;
    ASSERT_NE(nullptr, hiz);
    ASSERT_NE(nullptr, st);
    EXPECT_EQ(HW_FMT_HIZ_COMPANION, hiz->Hw_Surf_Format);
    EXPECT_TRUE(rmFlagTest(hiz->Flags, RM_FLAG_DEPTH_AUX));
    EXPECT_EQ(32u, hiz->pSubResources[0].Width);
    EXPECT_EQ(32u, hiz->pSubResources[0].Height);
    EXPECT_EQ(r, hiz->pMaster);
    EXPECT_EQ(HW_FMT_STENCIL_COMPANION, st->Hw_Surf_Format);
    EXPECT_TRUE(rmFlagTest(st->Flags, RM_FLAG_STENCIL));
    EXPECT_FALSE(rmFlagTest(st->Flags, RM_FLAG_DEPTH));
    EXPECT_NE(0u, hiz->pAllocations[0].hAllocation);
    EXPECT_NE(0u, st->pAllocations[0].hAllocation);
    Drop(r);

    // A multisampled render target: a non-multisampled copy sharing the
    // sync record, resolve bits set.
    ASSERT_EQ(QV_OK, Make(find("multisampled render target"), &r));
    ASSERT_NE(nullptr, r->pNonMsaa);
    RM_RESOURCE_KRV* copy = r->pNonMsaa->pCopy;
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(r->pSync, copy->pSync);
    EXPECT_EQ(2u, r->MsaaMode);
    EXPECT_EQ(0u, copy->SampleCount);
    EXPECT_FALSE(rmFlagTest(copy->Flags, RM_FLAG_MULTISAMPLED));
    EXPECT_EQ(0x30u, r->pSubResources[0].Status & 0x30u);
    EXPECT_NE(0u, copy->pAllocations[0].hAllocation);
    Drop(r);

    // A pool buffer: a slot of the buffer-slot pool with its inner pair.
    ASSERT_EQ(QV_OK, Make(find("pool buffer"), &r));
    ASSERT_NE(nullptr, r->pPoolSlot);
    EXPECT_NE(RM_POOLSLOT_EMPTY, r->pPoolSlot->BlockIndex);
    EXPECT_NE(nullptr, r->pPoolSlot->pAllocation);
    EXPECT_EQ(r->pPoolSlot->Pair, r->pPoolSlot->pPair);
    EXPECT_EQ(0u, r->pPoolSlot->Pair[0]);
    EXPECT_EQ(5u, r->pPoolSlot->Pair[1]);
    EXPECT_EQ(35u, r->pAllocations[0].Usage);
    Drop(r);

    // A compressed render target's flag buffer: one range per sub-resource,
    // a slice of S bytes covering S >> 6 flag bits.
    ASSERT_EQ(QV_OK, Make(find("tiled 2D render target"), &r));
    EXPECT_TRUE(rmFlagTest(r->Flags, RM_FLAG_TILED));
    if (r->pFlagBuffer) {
        RM_FLAGBUF_KRV* fb = r->pFlagBuffer->pFlagBuf;
        EXPECT_EQ(0u, fb->pRanges[0].Start);
        EXPECT_EQ(r->pSubResources[0].SliceSize >> 6, fb->pRanges[0].Length);
        EXPECT_EQ(73u, fb->Allocation.Usage);
        EXPECT_EQ(r, fb->Allocation.pResource);
        EXPECT_EQ(2u, Planned(find("tiled 2D render target")));
        EXPECT_EQ(0x3u, r->pFlagBuffer->Control & 0x3u);
        EXPECT_EQ((uint32_t)HW_FMT_B8G8R8A8, (uint32_t)(r->pFlagBuffer->Control >> 4) & 0xFFu);
    }
    Drop(r);
    EXPECT_EQ(base_, qvemu::LiveAllocations());
}

TEST_P(RmCreate, MoreThan51AllocationsAreRefused)
{
    Desc d;
    d.Format = HW_FMT_NV12;
    d.Width = 64;
    d.Height = 32;
    d.Flags = Flags({RM_FLAG_SEPARATE_ALLOCS});
    RM_RESOURCE_KRV* r = nullptr;

    d.ArraySize = 51;  // exactly the limit
    ASSERT_EQ(QV_OK, Make(d, &r));
    EXPECT_EQ(51u, r->AllocationCount);
    EXPECT_EQ(base_ + 51u, qvemu::LiveAllocations());
    Drop(r);

    d.ArraySize = 52;
    EXPECT_EQ(QV_E_INVALIDARG, Make(d, &r));
    EXPECT_EQ(base_, qvemu::LiveAllocations());
    EXPECT_EQ(QV_OK, Drop(r));

    // 50 multisampled surfaces with their 50 non-multisampled copies.
    d.Format = HW_FMT_B8G8R8A8;
    d.ArraySize = 50;
    d.SampleCount = 2;
    d.Flags = Flags({RM_FLAG_SEPARATE_ALLOCS, RM_FLAG_MULTISAMPLED});
    EXPECT_EQ(QV_E_INVALIDARG, Make(d, &r));
    Drop(r);
    EXPECT_EQ(base_, qvemu::LiveAllocations());
}

// The Nth allocation escape fails: creation reports it, and destroying the
// half-built resource leaves nothing behind.
TEST_P(RmCreate, FailureInTheMiddleUnwindsCleanly)
{
    for (const Desc& d : Kinds()) {
        SCOPED_TRACE(d.Name);
        for (int nth = 1; nth <= 4; ++nth) {
            SCOPED_TRACE(nth);
            qvemu::FailEscapeStatus(6, nth, 0x80000002u);
            RM_RESOURCE_KRV* r = nullptr;
            const QVRESULT res = Make(d, &r);
            qvemu::ClearFaults();
            const QVRESULT drop = Drop(r);
            if (res == QV_OK) {
                EXPECT_EQ(QV_OK, drop);
            }
            EXPECT_EQ(base_, qvemu::LiveAllocations());
            if (nth == 1) {
                EXPECT_NE(QV_OK, res);  // every kind asks the kernel
            }
            if (res == QV_OK) break;  // the fault came after the creation's requests
            EXPECT_LT(res, 0);
        }
    }
}

TEST_P(RmCreate, ShareableResourcesSendTheirDescriptionWithoutTheOwner)
{
    uint8_t block[sizeof(RM_RESOURCE_KRV)] = {};
    RM_RESOURCE_KRV* r = reinterpret_cast<RM_RESOURCE_KRV*>(block);
    r->pOwner = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1122334455667788ull));
    r->Pool = 2;
    r->Width = 640;
    r->Height = 480;
    r->CreatorDesc[0] = 0xC0FFEE;
    r->RangeUserCount = 3;
    r->Hw_Surf_Format = HW_FMT_B8G8R8A8;
    uint8_t data[RM_PRIVATE_DATA_MAX + 8];

    EXPECT_EQ(8u, rmiBuildAllocPrivateData_krv(r, data, sizeof data));
    uint64_t tag = 0;
    std::memcpy(&tag, data, 8);
    EXPECT_EQ(0xBABECAFEull, tag);

    rmFlagSet(r->Flags, RM_FLAG_SHAREABLE);
    std::memset(data, 0xEE, sizeof data);
    ASSERT_EQ(160u, rmiBuildAllocPrivateData_krv(r, data, sizeof data));
    std::memcpy(&tag, data, 8);
    EXPECT_EQ(0xBABECAFEull, tag);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(0u, data[8 + i]) << i;  // the owner pointer
    EXPECT_EQ(0, std::memcmp(data + 16, block + 8, RM_DESCRIPTION_BLOCK_SIZE - 8));
    EXPECT_NE(nullptr, r->pOwner);  // the resource keeps its owner
    EXPECT_EQ(0u, rmiBuildAllocPrivateData_krv(r, data, 159));

    // Through the kernel, with an owner holding the allocations.
    __SvcResource* owner = static_cast<__SvcResource*>(std::calloc(1, sizeof(__SvcResource)));
    Desc d;
    d.Flags = Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_SHAREABLE});
    RM_RESOURCE_KRV* res = Block(d);
    res->pOwner = owner;
    RMARG_CREATERESOURCE_KRV arg{};
    arg.pResource = res;
    ASSERT_EQ(QV_OK, rmCreateResource_krv(Server(), &arg));
    EXPECT_EQ(nullptr, res->pFlagBuffer);  // shareable: no compression
    EXPECT_GT(qvemu::LiveAllocations(), base_);
    EXPECT_EQ(QV_OK, rmDestroyResource_krv(Server(), res));
    osFreeMem(res);
    cmFlush(Service(), 0);
    EXPECT_EQ(base_, qvemu::LiveAllocations());
    std::free(owner);
}

TEST_P(RmCreate, PreAllocatedResourcesWrapCallerMemory)
{
    std::vector<uint8_t> memory(64 * 256);
    RM_PREALLOC_SUBRES_KRV pre{64, 64, 1, 0, reinterpret_cast<uint64_t>(memory.data()), 256,
                               256 * 64};
    Desc d;
    d.Pool = RM_POOL_SYSTEM;
    d.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_PREALLOCATED});  // the size asked as pre-allocated
    RM_RESOURCE_KRV* r = nullptr;
    ASSERT_EQ(QV_OK, Make(d, &r, [&](RMARG_CREATERESOURCE_KRV& a) { a.pPreAllocated = &pre; }));
    EXPECT_TRUE(rmFlagTest(r->Flags, RM_FLAG_PREALLOCATED));
    EXPECT_EQ(base_, qvemu::LiveAllocations());
    const RM_SUBRESOURCEINFO_KRV& s = r->pSubResources[0];
    EXPECT_EQ(256u, s.Pitch);
    EXPECT_EQ(64u, s.PitchInElements);
    EXPECT_EQ(256u, s.RowSize);
    EXPECT_EQ(pre.Address, s.pSlices[0].Address);
    EXPECT_EQ(nullptr, r->pSync);
    EXPECT_EQ(QV_OK, Drop(r));
    EXPECT_EQ(base_, qvemu::LiveAllocations());
}

TEST_P(RmCreate, OpenedResourcesTakeOverExistingAllocations)
{
    Desc d;
    d.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR});
    Openable open;
    ASSERT_NO_FATAL_FAILURE(MakeOpenable(d, &open));
    RM_RESOURCE_KRV* a = open.source;
    const uint32_t handle = open.existing.hKernel;
    const uint32_t gpu = kOpenGpu, align = kOpenAlign, size = (uint32_t)a->pAllocations[0].Size;
    RM_EXISTING_ALLOC_KRV existing = open.existing;
    const size_t live = qvemu::LiveAllocations();

    __SvcResource* owner = static_cast<__SvcResource*>(std::calloc(1, sizeof(__SvcResource)));
    Desc o = d;
    o.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR, RM_FLAG_OPENED});
    RM_RESOURCE_KRV* b = Block(o);
    b->pOwner = owner;
    RMARG_CREATERESOURCE_KRV arg{};
    arg.pResource = b;
    arg.ExistingCount = 1;
    arg.pExisting = &existing;
    ASSERT_EQ(QV_OK, rmCreateResource_krv(Server(), &arg));
    EXPECT_EQ(live, qvemu::LiveAllocations());  // nothing new in the kernel
    EXPECT_EQ(handle, mmGetKMHandle(
                          reinterpret_cast<const __SvcAllocation*>(b->pAllocations[0].hAllocation)));
    EXPECT_EQ(gpu, b->pAllocations[0].GpuAddress);
    EXPECT_EQ(align, b->pAllocations[0].Alignment);
    EXPECT_EQ(size, b->pAllocations[0].Size);
    rmDestroyResource_krv(Server(), b);
    osFreeMem(b);
    std::free(owner);
    Drop(a);
    EXPECT_EQ(base_, qvemu::LiveAllocations());
}

TEST_P(RmCreate, OpenedMultisampledArrayAsksForItsNewAllocationsAtOnce)
{
    // The one existing allocation of an older client's multisampled surface
    // is its non-multisampled copy's first; new allocations lie on both sides
    // of it (the surface's two, the copy's second).
    Desc plain;
    plain.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR});
    Openable open;
    ASSERT_NO_FATAL_FAILURE(MakeOpenable(plain, &open));
    RM_RESOURCE_KRV* a = open.source;
    const uint32_t handle = open.existing.hKernel;
    RM_EXISTING_ALLOC_KRV existing = open.existing;
    const size_t live = qvemu::LiveAllocations();

    Server()->ClientVersion = 0x501;
    Desc d;
    d.ArraySize = 2;
    d.SampleCount = 2;
    d.Flags = Flags({RM_FLAG_RENDER_TARGET, RM_FLAG_SEPARATE_ALLOCS, RM_FLAG_MULTISAMPLED,
                     RM_FLAG_TILE8_HINT, RM_FLAG_OPENED});
    __SvcResource* owner = static_cast<__SvcResource*>(std::calloc(1, sizeof(__SvcResource)));
    RM_RESOURCE_KRV* r = Block(d);
    r->pOwner = owner;
    RMARG_CREATERESOURCE_KRV arg{};
    arg.pResource = r;
    arg.ExistingCount = 1;
    arg.pExisting = &existing;
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, rmCreateResource_krv(Server(), &arg));
    size_t creates = 0;
    for (const qvemu::Request& q : qvemu::Requests())
        creates += q.escapeCode == SVC_ESC_CREATE_ALLOCATIONS ? 1 : 0;
    // The existing allocation is opened without a create; every new one
    // goes in one request.
    EXPECT_EQ(1u, creates);
    ASSERT_NE(nullptr, r->pNonMsaa);
    RM_RESOURCE_KRV* copy = r->pNonMsaa->pCopy;
    ASSERT_NE(nullptr, copy);
    ASSERT_EQ(2u, copy->AllocationCount);
    EXPECT_EQ(handle, mmGetKMHandle(reinterpret_cast<const __SvcAllocation*>(
                          copy->pAllocations[0].hAllocation)));
    EXPECT_EQ(kOpenGpu, copy->pAllocations[0].GpuAddress);
    EXPECT_NE(0u, copy->pAllocations[1].hAllocation);
    ASSERT_EQ(2u, r->AllocationCount);
    for (uint32_t i = 0; i < 2; ++i) EXPECT_NE(0u, r->pAllocations[i].hAllocation) << i;
    EXPECT_GE(qvemu::LiveAllocations(), live + 3);
    rmDestroyResource_krv(Server(), r);
    osFreeMem(r);
    std::free(owner);
    Drop(a);
    EXPECT_EQ(base_, qvemu::LiveAllocations());
}

TEST_P(RmCreate, ShadowsAreMadeOnceAndCopied)
{
    Desc d;
    d.Width = 100;
    d.Height = 20;
    d.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR});
    RM_RESOURCE_KRV* m = nullptr;
    ASSERT_EQ(QV_OK, Make(d, &m));
    ASSERT_FALSE(rmFlagTest(m->Flags, RM_FLAG_TILED));

    // A pattern in the master.
    void* p = nullptr;
    uint32_t pitch = 0;
    RMARG_LOCK_KRV lock{m, 0, {0, 0, 0, 0}, nullptr, &p, &pitch, nullptr};
    ASSERT_EQ(QV_OK, rmLock_krv(Server(), &lock));
    for (uint32_t y = 0; y < 20; ++y) {
        for (uint32_t x = 0; x < 400; ++x) static_cast<uint8_t*>(p)[y * pitch + x] = (uint8_t)(x + y);
    }
    RMARG_UNLOCK_KRV unlock{m, 0, 0};
    ASSERT_EQ(QV_OK, rmUnlock_krv(Server(), &unlock));

    RMARG_CREATERESOURCE_KRV arg{};
    arg.pMaster = m;
    arg.SubResource = 0;
    arg.TilingRequest = RM_TILING_REQ_LINEAR;
    ASSERT_EQ(QV_OK, rmGetShadowResource_krv(Server(), &arg, 1, nullptr));
    RM_RESOURCE_KRV* s = arg.pResource;
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(s, m->pShadow);
    EXPECT_EQ(m, s->pMaster);
    EXPECT_EQ(512u, s->pSubResources[0].Pitch);  // the row size aligned to 256
    EXPECT_EQ(20u * 512u, s->pSubResources[0].SliceSize);
    const size_t live = qvemu::LiveAllocations();

    RMARG_LOCK_KRV ls{s, 0, {0, 0, 0, 0}, nullptr, &p, nullptr, nullptr};
    ASSERT_EQ(QV_OK, rmLock_krv(Server(), &ls));
    bool same = true;
    for (uint32_t y = 0; y < 20; ++y) {
        for (uint32_t x = 0; x < 400; ++x) {
            same &= static_cast<uint8_t*>(p)[y * 512 + x] == (uint8_t)(x + y);
        }
    }
    EXPECT_TRUE(same);
    RMARG_UNLOCK_KRV us{s, 0, 0};
    rmUnlock_krv(Server(), &us);

    // Asked again: the same shadow, nothing new.
    RMARG_CREATERESOURCE_KRV again{};
    again.pMaster = m;
    again.TilingRequest = RM_TILING_REQ_LINEAR;
    ASSERT_EQ(QV_OK, rmGetShadowResource_krv(Server(), &again, 0, nullptr));
    EXPECT_EQ(s, again.pResource);
    EXPECT_EQ(live, qvemu::LiveAllocations());

    // The master takes its shadow along.
    EXPECT_EQ(QV_OK, Drop(m));
    EXPECT_EQ(base_, qvemu::LiveAllocations());

    // A tiled master with a tiled request keeps its layout.
    Desc t;
    t.Flags = Flags({RM_FLAG_RENDER_TARGET});
    ASSERT_EQ(QV_OK, Make(t, &m));
    ASSERT_TRUE(rmFlagTest(m->Flags, RM_FLAG_TILED));
    RMARG_CREATERESOURCE_KRV tiled{};
    tiled.pMaster = m;
    tiled.TilingRequest = RM_TILING_REQ_TILED;
    ASSERT_EQ(QV_OK, rmGetShadowResource_krv(Server(), &tiled, 1, nullptr));
    EXPECT_EQ(m->pSubResources[0].Pitch, tiled.pResource->pSubResources[0].Pitch);
    EXPECT_EQ(m->pSubResources[0].PaddedHeight, tiled.pResource->pSubResources[0].PaddedHeight);
    EXPECT_EQ(QV_OK, Drop(m));
    EXPECT_EQ(base_, qvemu::LiveAllocations());
}

TEST_P(RmCreate, BadRequestsAreRefused)
{
    EXPECT_EQ(QV_E_INVALIDARG, rmCreateResource_krv(Server(), nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, rmDestroyResource_krv(Server(), nullptr));
    RMARG_CREATERESOURCE_KRV arg{};
    EXPECT_EQ(QV_E_INVALIDARG, rmGetShadowResource_krv(Server(), &arg, 1, nullptr));

    // A format outside the table, and a linear shadow request without master.
    Desc d;
    d.Format = 200;
    RMARG_CALC_KRV c = {};
    c.SubResourceCount = 1;
    c.Format = 200;
    EXPECT_EQ(0u, rmCalcPrivateResourceSize_krv(Server(), &c));
    Desc s;
    s.Flags = Flags({RM_FLAG_TEXTURE}, RM_TILING_REQ_LINEAR);
    RM_RESOURCE_KRV* r = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, Make(s, &r));
    Drop(r);
    EXPECT_EQ(base_, qvemu::LiveAllocations());

    // A shadow whose allocation fails: the master stays without one.
    Desc m;
    m.Flags = Flags({RM_FLAG_TEXTURE, RM_FLAG_LINEAR});
    ASSERT_EQ(QV_OK, Make(m, &r));
    const size_t live = qvemu::LiveAllocations();
    qvemu::FailEscapeStatus(6, 1, 0x80000002u);
    RMARG_CREATERESOURCE_KRV shadow{};
    shadow.pMaster = r;
    shadow.TilingRequest = RM_TILING_REQ_LINEAR;
    EXPECT_LT(rmGetShadowResource_krv(Server(), &shadow, 1, nullptr), 0);
    qvemu::ClearFaults();
    EXPECT_EQ(nullptr, r->pShadow);
    EXPECT_EQ(live, qvemu::LiveAllocations());
    EXPECT_EQ(QV_OK, Drop(r));
    EXPECT_EQ(base_, qvemu::LiveAllocations());
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, RmCreate,
                         ::testing::Values(qvemu::ChipGen::TRB2, qvemu::ChipGen::TRB1),
                         [](const ::testing::TestParamInfo<qvemu::ChipGen>& i) {
                             return std::string(i.param == qvemu::ChipGen::TRB2 ? "TRB2" : "TRB1");
                         });

}  // namespace
