// The server memory adapter: allocation types, alignment, size rounding,
// priority, pools and the description bytes; allocations made, mapped and
// freed through the emulated kernel driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Korvel/Server/hwm_server_fixture.h"
#include "Korvel/Server/mm_adapter.h"
#include "Korvel/Server/rm_resource.h"
#include "Korvel/Server/tiv2_server.h"
#include "mm_api.h"

namespace {

// A server record with just what the decisions read.
class Decisions : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_.reset(static_cast<TIV2Server_krv*>(std::calloc(1, sizeof(TIV2Server_krv))));
        std::memset(&info_, 0, sizeof info_);
        std::memset(&patch_, 0, sizeof patch_);
        std::memset(&res_, 0, sizeof res_);
        info_.ChipId = HWM_CHIP_ID_TRB001;
        S()->pHWInfo = &info_;
        S()->pPatch = &patch_;
        S()->PlatformVersion = 0x600;
        S()->ClientType = TIV2_CLIENT_TYPE_VIDEO;
        S()->RegOptions.LargeSurfaceRule = 1;
    }
    TIV2Server_krv* S() { return server_.get(); }

    MMARG_ALLOC_KRV Request(uint32_t size, uint32_t usage, uint32_t pool = MM_POOL_LOCAL,
                            RM_RESOURCE_KRV* res = nullptr, uint32_t flags = 0)
    {
        MMARG_ALLOC_KRV r{};
        r.Size = size;
        r.RequestFlags = flags;
        r.RequestedPool = pool;
        r.AllocationUsage = usage;
        r.pResource = res;
        return r;
    }

    MM_ALLOCATION_DESC_KRV Describe(MMARG_ALLOC_KRV r)
    {
        MM_ALLOCATION_DESC_KRV d;
        std::memset(&d, 0xCC, sizeof d);
        r.pTarget = reinterpret_cast<MM_ALLOCATION_KRV*>(&d);
        mmCreateAllocationDesc_krv(S(), &r);
        return d;
    }

    std::unique_ptr<TIV2Server_krv, srvtest::FreeDeleter> server_;
    HWM_INFO_KRV info_;
    APM_PATCH_HEADER patch_;
    RM_RESOURCE_KRV res_;
};

TEST_F(Decisions, TypeOfAnExplicitUsage)
{
    struct Case {
        uint32_t usage, type;
    } cases[] = {{1, 34}, {3, 1},  {4, 2},  {5, 32}, {11, 3}, {35, 13}, {36, 18}, {42, 7},
                 {47, 23}, {48, 0}, {68, 31}, {69, 33}, {70, 1}, {73, 24}, {74, 35}, {75, 25},
                 {76, 0}, {83, 25}, {84, 0}, {0xFFFFFFFF, 0}, {0, 0}};
    for (const Case& c : cases) {
        MMARG_ALLOC_KRV r = Request(64, c.usage);
        EXPECT_EQ(c.type, mmGetAllocationType_krv(S(), &r)) << "usage " << c.usage;
    }
}

TEST_F(Decisions, TypeFromTheResourceFlags)
{
    struct Case {
        unsigned bits[3];
        uint32_t videoUsage;
        uint32_t type;
    } cases[] = {
        {{64, 67, 0}, 0, 5},   {{64, 0, 0}, 0, 7},   {{65, 67, 0}, 0, 6}, {{65, 0, 0}, 0, 9},
        {{66, 0, 0}, 0, 11},   {{67, 0, 0}, 0, 4},   {{15, 0, 0}, 0, 15}, {{76, 0, 0}, 0, 26},
        {{70, 0, 0}, 0, 2},    {{71, 0, 0}, 0, 3},   {{69, 0, 0}, 0, 1},  {{68, 0, 0}, 0, 13},
        {{73, 64, 0}, 0, 29},  {{64, 67, 79}, 0, 30}, {{64, 67, 79}, 1, 37}, {{0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        std::memset(&res_.Flags, 0, sizeof res_.Flags);
        for (unsigned b : c.bits)
            if (b)
                rmFlagSet(res_.Flags, b);
        res_.VideoUsage = c.videoUsage;
        MMARG_ALLOC_KRV r = Request(64, 0, MM_POOL_LOCAL, &res_);
        EXPECT_EQ(c.type, mmGetAllocationType_krv(S(), &r)) << c.bits[0] << "," << c.bits[1];
    }
}

TEST_F(Decisions, AlignmentAndSizeRoundingByChip)
{
    struct Case {
        uint32_t chip, usage, size, align, rounded;
    } cases[] = {
        {22, 3, 1000, 256, 1280},    // one alignment unit more than asked
        {18, 3, 1000, 4, 1000},      // chip 18: not rounded
        {23, 3, 1024, 256, 1280},
        {22, 73, 100, 32, 160},      // type 24
        {22, 42, 1, 32768, 65536},   // type 7
        {22, 35, 6, 4, 12},          // type 13
        {22, 47, 64, 64, 128},       // type 23
        {22, 75, 4096, 4096, 8192},  // type 25
        {22, 6, 256, 256, 512},      // type 17
        {22, 44, 1, 16384, 32768},   // type 9: every other type
        {22, 0, 16384, 16384, 32768},  // type 0 on a newer platform
    };
    for (const Case& c : cases) {
        info_.ChipId = c.chip;
        MMARG_ALLOC_KRV r = Request(c.size, c.usage);
        uint32_t type = mmGetAllocationType_krv(S(), &r);
        EXPECT_EQ(c.align, mmGetAllocationAlingment_krv(S(), &r, type)) << c.usage;
        MM_ALLOCATION_DESC_KRV d = Describe(r);
        EXPECT_EQ(c.align, mmDescU32(&d, MM_DESC_OFF_ALIGNMENT)) << c.usage;
        EXPECT_EQ(c.rounded, mmDescU32(&d, MM_DESC_OFF_SIZE)) << c.usage;
        EXPECT_EQ(type, mmDescU32(&d, MM_DESC_OFF_TYPE));
    }
    // Type 0 on an older platform; type 1 on chip 18.
    S()->PlatformVersion = 0x501;
    MMARG_ALLOC_KRV r = Request(8, 0);
    EXPECT_EQ(32768u, mmGetAllocationAlingment_krv(S(), &r, 0));
    info_.ChipId = 18;
    EXPECT_EQ(4u, mmGetAllocationAlingment_krv(S(), &r, 1));
    EXPECT_EQ(32768u, mmGetAllocationAlingment_krv(S(), &r, 0));
    // A size that would overflow 32 bits after rounding stays as asked.
    info_.ChipId = 22;
    MM_ALLOCATION_DESC_KRV d = Describe(Request(0xFFFFFF00u, 3));
    EXPECT_EQ(0xFFFFFF00u, mmDescU32(&d, MM_DESC_OFF_SIZE));
}

TEST_F(Decisions, Priority)
{
    MMARG_ALLOC_KRV r = Request(64, 3);
    EXPECT_EQ(0xA0000000u, mmGetAllocationPriority_krv(S(), &r, 3));
    EXPECT_EQ(0xC8000000u, mmGetAllocationPriority_krv(S(), &r, 6));
    EXPECT_EQ(0x28000000u, mmGetAllocationPriority_krv(S(), &r, 13));
    EXPECT_EQ(0xA0001000u, mmGetAllocationPriority_krv(S(), &r, 35));
    EXPECT_EQ(0xC8000000u, mmGetAllocationPriority_krv(S(), &r, 37));
    EXPECT_EQ(0x28000000u, mmGetAllocationPriority_krv(S(), &r, 2));
    EXPECT_EQ(0x28000000u, mmGetAllocationPriority_krv(S(), &r, 38));
    rmFlagSet(res_.Flags, 16);
    r.pResource = &res_;
    EXPECT_EQ(0xC8000000u, mmGetAllocationPriority_krv(S(), &r, 4));
    std::memset(&res_.Flags, 0, sizeof res_.Flags);
    rmFlagSet(res_.Flags, 64);
    rmFlagSet(res_.Flags, 105);
    EXPECT_EQ(0x78000000u, mmGetAllocationPriority_krv(S(), &r, 4));
    rmFlagSet(res_.Flags, 106);
    EXPECT_EQ(0xC8000000u, mmGetAllocationPriority_krv(S(), &r, 4));
}

TEST_F(Decisions, PoolWithoutResource)
{
    struct Case {
        uint32_t dps, requested, type, pool;
    } cases[] = {
        {0, 2, 1, 6}, {1, 2, 1, 2}, {2, 2, 1, 4}, {3, 2, 1, 6},  // nothing decided
        {0, 4, 1, 4}, {1, 4, 1, 2}, {2, 4, 1, 4},               // not local: DPS decides
        {0, 2, 32, 4}, {1, 2, 32, 4}, {2, 2, 32, 4},            // type 32: always 4
        {0, 2, 24, 2}, {1, 2, 24, 2}, {2, 2, 24, 2},            // type 24: decided local
        {0, 2, 35, 2}, {2, 2, 35, 4},                            // type 35
        {0, 2, 29, 6},                                           // type 29 on chip 22
    };
    for (const Case& c : cases) {
        S()->RegOptions.VOGDW_DefaultPoolSettings = c.dps;
        MMARG_ALLOC_KRV r = Request(64, 1, c.requested);
        EXPECT_EQ(c.pool, mmGetAllocationPoolType_krv(S(), &r, c.type))
            << "dps " << c.dps << " type " << c.type;
    }
    info_.ChipId = 18;  // type 29 elsewhere: decided local
    MMARG_ALLOC_KRV r = Request(64, 1, 2);
    EXPECT_EQ(2u, mmGetAllocationPoolType_krv(S(), &r, 29));
    info_.ChipId = 22;
    info_.SnoopMode = 1;  // snoop-only: types 23 and 29 local
    r.RequestedPool = 4;
    EXPECT_EQ(2u, mmGetAllocationPoolType_krv(S(), &r, 23));
    EXPECT_EQ(4u, mmGetAllocationPoolType_krv(S(), &r, 1));
}

TEST_F(Decisions, PoolWithResource)
{
    MMARG_ALLOC_KRV r = Request(64, 0, 2, &res_);
    res_.Width = 64;
    res_.Height = 64;
    EXPECT_EQ(6u, mmGetAllocationPoolType_krv(S(), &r, 4));
    rmFlagSet(res_.Flags, 105);  // B: the requested pool stands
    EXPECT_EQ(2u, mmGetAllocationPoolType_krv(S(), &r, 4));
    std::memset(&res_.Flags, 0, sizeof res_.Flags);
    res_.Flags.Words[0] |= (uint64_t)1 << 21;  // tiling request 1: non-local
    EXPECT_EQ(4u, mmGetAllocationPoolType_krv(S(), &r, 4));
    std::memset(&res_.Flags, 0, sizeof res_.Flags);
    rmFlagSet(res_.Flags, 106);  // shareable: decided non-local
    S()->RegOptions.VOGDW_DefaultPoolSettings = 1;
    EXPECT_EQ(4u, mmGetAllocationPoolType_krv(S(), &r, 4));
    std::memset(&res_.Flags, 0, sizeof res_.Flags);
    rmFlagSet(res_.Flags, 25);  // small: decided local
    r.RequestedPool = 4;
    EXPECT_EQ(2u, mmGetAllocationPoolType_krv(S(), &r, 4));
    r.Size = 0xA00000;
    S()->RegOptions.VOGDW_DefaultPoolSettings = 0;
    EXPECT_EQ(4u, mmGetAllocationPoolType_krv(S(), &r, 4));
    std::memset(&res_.Flags, 0, sizeof res_.Flags);
    r.RequestedPool = 2;
    res_.Width = 1920;
    res_.Height = 1920;  // above 0x383FFF pixels: decided non-local
    S()->RegOptions.VOGDW_DefaultPoolSettings = 1;
    EXPECT_EQ(4u, mmGetAllocationPoolType_krv(S(), &r, 4));
    patch_.appId = 108;  // not for these applications
    EXPECT_EQ(2u, mmGetAllocationPoolType_krv(S(), &r, 4));
    patch_.appId = 0;
    // A large multisampled surface goes non-local unless the client is OpenGL.
    RM_NONMSAA_KRV nonMsaa{};
    res_.pNonMsaa = &nonMsaa;
    res_.Width = 1024;
    res_.Height = 1024;
    res_.MsaaMode = 2;
    res_.BitsPerElement = 32;
    S()->RegOptions.VOGDW_DefaultPoolSettings = 0;
    EXPECT_EQ(4u, mmGetAllocationPoolType_krv(S(), &r, 4));
    S()->ClientType = TIV2_CLIENT_TYPE_OGL;
    EXPECT_EQ(6u, mmGetAllocationPoolType_krv(S(), &r, 4));
}

TEST_F(Decisions, SegmentChoiceByPool)
{
    struct Case {
        uint32_t requested, flags;
        uint32_t segset, segments;
        uint8_t b36, b37, b38;
    } cases[] = {
        {2, 1, 7, 0x000238A1, 0x80, 0x80, 0x80},  // pool 6 (any video), F set
        {2, 0, 7, 0x00003081, 0, 0, 0},           // pool 6, F clear
        {4, 1, 6, 0x000008E2, 0, 0x80, 0x80},     // non-local
        {4, 0, 6, 0x000000C2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        MM_ALLOCATION_DESC_KRV d = Describe(Request(64, 1, c.requested, nullptr, c.flags));
        EXPECT_EQ(c.segset, mmDescU32(&d, MM_DESC_OFF_SEGSET)) << c.requested << c.flags;
        EXPECT_EQ(c.segset, mmDescU32(&d, MM_DESC_OFF_SEGSET2));
        EXPECT_EQ(c.segments, mmDescU32(&d, MM_DESC_OFF_SEGMENTS)) << c.requested << c.flags;
        EXPECT_EQ(c.b36, d.Bytes[36]);
        EXPECT_EQ(c.b37, d.Bytes[37]);
        EXPECT_EQ(c.b38, d.Bytes[38]);
    }
    // Local memory.
    S()->RegOptions.VOGDW_DefaultPoolSettings = 1;
    MM_ALLOCATION_DESC_KRV d = Describe(Request(64, 1, 2, nullptr, 1));
    EXPECT_EQ(1u, mmDescU32(&d, MM_DESC_OFF_SEGSET));
    EXPECT_EQ(0x21u, mmDescU32(&d, MM_DESC_OFF_SEGMENTS));
    EXPECT_EQ(0x80, d.Bytes[36]);
    EXPECT_EQ(0, d.Bytes[37]);
    // A resource with a flag buffer keeps two segments; video-usage bit 2 on
    // non-local memory takes segment 3 alone.
    RM_FLAGBUF_STATE_KRV* fb = reinterpret_cast<RM_FLAGBUF_STATE_KRV*>(&d);
    res_.pFlagBuffer = fb;
    S()->RegOptions.VOGDW_DefaultPoolSettings = 0;
    MM_ALLOCATION_DESC_KRV e = Describe(Request(64, 3, 2, &res_));
    EXPECT_EQ(3u, mmDescU32(&e, MM_DESC_OFF_SEGSET));
    EXPECT_EQ(1u, mmDescU32(&e, MM_DESC_OFF_FLAGBUFFER));
    res_.pFlagBuffer = nullptr;
    res_.VideoUsage = 4;
    e = Describe(Request(64, 3, 4, &res_));
    EXPECT_EQ(4u, mmDescU32(&e, MM_DESC_OFF_SEGSET));
    EXPECT_EQ(3u, mmDescU32(&e, MM_DESC_OFF_SEGMENTS));
}

TEST_F(Decisions, FixedWordsAndFlagsWithoutResource)
{
    struct Case {
        uint32_t appId, word56;
    } cases[] = {{0, 16}, {52, 64}, {58, 64}, {59, 16}, {63, 64}, {126, 3}, {127, 3}, {85, 4}};
    for (const Case& c : cases) {
        patch_.appId = c.appId;
        MM_ALLOCATION_DESC_KRV d = Describe(Request(64, 3));
        EXPECT_EQ(c.word56, mmDescU32(&d, MM_DESC_OFF_WORD56)) << c.appId;
        EXPECT_EQ(2u, mmDescU32(&d, MM_DESC_OFF_WORD52));
    }
    patch_.appId = 0;
    MM_ALLOCATION_DESC_KRV d = Describe(Request(64, 3));
    EXPECT_EQ(0x01, d.Bytes[60]);  // CPU access: usage is not 73
    EXPECT_EQ(0x80, d.Bytes[68]);
    EXPECT_EQ(0, d.Bytes[69]);
    for (uint32_t off : {72u, 84u, 88u, 104u, 116u, 176u})
        EXPECT_EQ(0u, mmDescU32(&d, off)) << off;
    d = Describe(Request(64, 73));
    EXPECT_EQ(0, d.Bytes[60]);
    S()->RegOptions.VOGDW_UseCPUBlt = 1;
    d = Describe(Request(64, 73));
    EXPECT_EQ(0x01, d.Bytes[60]);
    d = Describe(Request(64, 74));  // type 35
    EXPECT_EQ(0x04, d.Bytes[69]);
}

TEST_F(Decisions, ResourceFieldsCopied)
{
    RM_SUBRESOURCEINFO_KRV sub{};
    sub.Pitch = 0x1200;
    res_.pSubResources = &sub;
    res_.Hw_Surf_Format = 120;
    res_.Width = 640;
    res_.Height = 480;
    res_.BitsPerElement = 8;
    res_.VideoUsage = 4;
    for (uint32_t i = 0; i < 4; ++i)
        res_.CreatorDesc[i] = 0x11111111u * (i + 1);
    for (unsigned b : {2u, 79u, 106u, 73u, 74u, 82u})
        rmFlagSet(res_.Flags, b);
    MM_ALLOCATION_DESC_KRV d = Describe(Request(64, 3, 4, &res_));
    EXPECT_EQ(0x85, d.Bytes[60]);  // CPU access (bit 105 clear), video usage, tiled
    EXPECT_EQ(0x01, d.Bytes[61]);
    EXPECT_EQ(0x80, d.Bytes[62]);
    EXPECT_EQ(0x01, d.Bytes[63]);
    EXPECT_EQ(0x01, d.Bytes[64]);
    EXPECT_EQ(0x01, d.Bytes[68]);
    EXPECT_EQ(0x80, d.Bytes[69]);
    EXPECT_EQ(120u, mmDescU32(&d, MM_DESC_OFF_FORMAT));
    EXPECT_EQ(640u, mmDescU32(&d, MM_DESC_OFF_WIDTH));
    EXPECT_EQ(480u, mmDescU32(&d, MM_DESC_OFF_HEIGHT));
    EXPECT_EQ(0x1200u, mmDescU32(&d, MM_DESC_OFF_SUBRES));
    EXPECT_EQ(8u, mmDescU32(&d, MM_DESC_OFF_BPE));
    EXPECT_EQ(0, std::memcmp(d.Bytes + 116, reinterpret_cast<uint8_t*>(&res_) + 60, 44));
    EXPECT_EQ(0x11111111u, mmDescU32(&d, 116 + 4));  // creator word at resource byte 64
    EXPECT_EQ(0u, mmDescU32(&d, 176));
    rmFlagSet(res_.Flags, 105);
    d = Describe(Request(64, 3, 4, &res_));
    EXPECT_EQ(0x84, d.Bytes[60]);
    // Applications 107 to 109 learn the pool in the resource.
    patch_.appId = 108;
    res_.Pool = 0;
    d = Describe(Request(64, 3, 4, &res_));
    EXPECT_EQ(4u, res_.Pool);
}

// ---- Through the emulated kernel driver ----------------------------------

class Adapter : public srvtest::ServiceTest {};

TEST_F(Adapter, AllocFillsTheRecordAndFreeReleases)
{
    BringUp(qvemu::ChipGen::TRB2);
    ASSERT_EQ(QV_OK, Create());
    const size_t before = qvemu::LiveAllocations();

    MM_ALLOCATION_KRV a{};
    a.LocalFlags = 0x10;  // bits beyond 0 and 1 are kept
    MMARG_ALLOC_KRV r{};
    r.Size = 1000;
    r.RequestedPool = 4;
    r.AllocationUsage = 3;
    r.pTarget = &a;
    ASSERT_EQ(QV_OK, mmAlloc_krv(Server(), &r));
    EXPECT_NE(0u, a.hAllocation);
    EXPECT_EQ(1280u, a.Size);
    EXPECT_EQ(256u, a.Alignment);
    EXPECT_EQ(6u, a.SegmentSet);
    EXPECT_EQ(6u, a.SegmentSet2);
    EXPECT_EQ(0x13, a.LocalFlags);
    EXPECT_EQ(3u, a.Usage);
    EXPECT_EQ(before + 1, qvemu::LiveAllocations());

    void* cpu = nullptr;
    ASSERT_EQ(QV_OK, mmLockAllocation_krv(Server(), &a, 0, &cpu));
    ASSERT_NE(nullptr, cpu);
    std::memset(cpu, 0x5A, 1000);
    uint32_t kh = mmGetKMHandle(reinterpret_cast<__SvcAllocation*>(a.hAllocation));
    EXPECT_EQ(0x5A, static_cast<uint8_t*>(qvemu::AllocationMemory(kh))[999]);
    EXPECT_EQ(QV_OK, mmUnlockAllocation_krv(Server(), &a));

    EXPECT_EQ(QV_OK, mmFree_krv(Server(), &a));
    EXPECT_EQ(0u, a.hAllocation);
    EXPECT_EQ(QV_OK, mmFree_krv(Server(), &a));  // no handle: nothing to do
    cmFlush(Service(), 0);
    EXPECT_EQ(before, qvemu::LiveAllocations());
}

TEST_F(Adapter, RefusedCreationLeavesTheRecordUnfilled)
{
    BringUp(qvemu::ChipGen::TRB1);
    ASSERT_EQ(QV_OK, Create());
    const size_t before = qvemu::LiveAllocations();
    MM_ALLOCATION_KRV a{};
    MMARG_ALLOC_KRV r{};
    r.Size = 64;
    r.RequestedPool = 2;
    r.AllocationUsage = 4;
    r.pTarget = &a;
    qvemu::FailEscapeStatus(6, 1, 0x80000002u);
    EXPECT_EQ(QV_E_OUTOFMEMORY, mmAlloc_krv(Server(), &r));
    EXPECT_EQ(0u, a.hAllocation);
    EXPECT_EQ(0u, a.Size);
    EXPECT_EQ(before, qvemu::LiveAllocations());

    // Bad requests.
    EXPECT_EQ(QV_E_INVALIDARG, mmAlloc_krv(nullptr, &r));
    EXPECT_EQ(QV_E_INVALIDARG, mmAlloc_krv(Server(), nullptr));
    r.pTarget = nullptr;  // neither target nor resource
    EXPECT_EQ(QV_E_INVALIDARG, mmAlloc_krv(Server(), &r));
}

TEST_F(Adapter, SyncMapsEveryAllocationAndStopsAtTheFirstFailure)
{
    BringUp(qvemu::ChipGen::TRB2);
    ASSERT_EQ(QV_OK, Create());
    MM_ALLOCATION_KRV a[3] = {};
    for (MM_ALLOCATION_KRV* p : {&a[0], &a[2]}) {
        MMARG_ALLOC_KRV r{};
        r.Size = 256;
        r.RequestedPool = 4;
        r.AllocationUsage = 4;
        r.pTarget = p;
        ASSERT_EQ(QV_OK, mmAlloc_krv(Server(), &r));
    }
    EXPECT_EQ(QV_OK, mmSync_krv(Server(), a, 0));
    EXPECT_EQ(QV_OK, mmSync_krv(Server(), a, 3));  // a[1] has no handle: skipped
    qvemu::FailEscapeStatus(8, 1, 0x80000008u);
    EXPECT_GT(0, mmSync_krv(Server(), a, 3));
    mmFree_krv(Server(), &a[0]);
    mmFree_krv(Server(), &a[2]);
}

}  // namespace
