// Resource locks over the emulated kernel driver: direct and nested
// mappings, the temporary copy of a tiled surface and its write-back,
// flushes of pending work, busy allocations, the address answers and the
// refusals of bad requests.
#include <random>

#include "Korvel/Server/rm_blt_fixture.h"

namespace {

using blttest::BltTest;

class Lock : public BltTest {
protected:
    void SetUp() override
    {
        BltTest::SetUp();
        Up();
    }
    size_t LockEscapes()
    {
        size_t n = 0;
        for (const qvemu::Request& r : qvemu::Requests()) n += r.escapeCode == 8 ? 1 : 0;
        return n;
    }
    QVRESULT DoLock(RM_RESOURCE_KRV* r, uint8_t f0, uint8_t f1, void** out, void* box = nullptr,
                    uint32_t sub = 0, uint32_t* pitch = nullptr)
    {
        RMARG_LOCK_KRV l{r, sub, {f0, f1, 0, 0}, box, out, pitch, nullptr};
        return rmLock_krv(Server(), &l);
    }
    QVRESULT DoUnlock(RM_RESOURCE_KRV* r, uint32_t flags = 0, uint32_t sub = 0)
    {
        RMARG_UNLOCK_KRV u{r, sub, flags};
        return rmUnlock_krv(Server(), &u);
    }
};

TEST_F(Lock, ReadOnlyMarksNothingAndWriteMarksDirty)
{
    RM_RESOURCE_KRV* r = Make(blttest::Linear(HW_FMT_B8G8R8A8, 32, 8));
    cmFlush(Service(), 0);
    qvemu::ClearRecords();
    void* p = nullptr;
    ASSERT_EQ(QV_OK, DoLock(r, RM_LOCK0_READ_ONLY, 0, &p));
    ASSERT_NE(nullptr, p);
    EXPECT_FALSE(rmFlagTest(r->Flags, RM_FLAG_DIRTY));
    EXPECT_EQ(0u, (r->pSubResources[0].Status >> 13) & 3u);
    ASSERT_EQ(QV_OK, DoUnlock(r));
    cmFlush(Service(), 0);
    EXPECT_TRUE(qvemu::Submissions().empty());  // no flush/invalidate written

    ASSERT_EQ(QV_OK, DoLock(r, 0, 0, &p));
    EXPECT_TRUE(rmFlagTest(r->Flags, RM_FLAG_DIRTY));
    EXPECT_EQ(2u, (r->pSubResources[0].Status >> 13) & 3u);
    ASSERT_EQ(QV_OK, DoUnlock(r));
    EXPECT_EQ(2u, r->LockCounter);
}

TEST_F(Lock, NestedLocksMapOnce)
{
    RM_RESOURCE_KRV* r = Make(blttest::Linear(HW_FMT_B8G8R8A8, 32, 8));
    qvemu::ClearRecords();
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(QV_OK, DoLock(r, 0, 0, &a));
    ASSERT_EQ(QV_OK, DoLock(r, 0, 0, &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(1u, LockEscapes());
    MM_ALLOCATION_KRV* al = rmSubResAllocation(r, 0);
    EXPECT_EQ(2u, al->LockCount);
    ASSERT_EQ(QV_OK, DoUnlock(r));
    EXPECT_EQ(1u, al->LockCount);
    EXPECT_NE(nullptr, al->pCpuAddress);
    ASSERT_EQ(QV_OK, DoUnlock(r));
    EXPECT_EQ(0u, al->LockCount);
    EXPECT_EQ(nullptr, al->pCpuAddress);
    EXPECT_EQ(0u, al->LocalFlags & 4u);
}

// Random bytes written through a temporary-copy lock of a tiled 32-bit
// surface arrive in the tiled memory, as a raw lock and a CPU blit into a
// linear surface both show.
TEST_F(Lock, TiledLockGoesThroughTheShadowAndIsWrittenBack)
{
    RM_RESOURCE_KRV* t = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 32));
    ASSERT_TRUE(rmFlagTest(t->Flags, RM_FLAG_TILED));
    RM_RESOURCE_KRV* l = Make(blttest::Linear(HW_FMT_B8G8R8A8, 64, 32));
    void* p = nullptr;
    uint32_t pitch = 0;
    ASSERT_EQ(QV_OK, DoLock(t, 0, 0, &p, nullptr, 0, &pitch));
    ASSERT_NE(nullptr, t->pShadow);
    EXPECT_FALSE(rmFlagTest(t->pShadow->Flags, RM_FLAG_TILED));
    EXPECT_EQ(1u, t->pSubResources[0].TempLockCount);
    EXPECT_EQ(t->pShadow->pSubResources[0].Pitch, pitch);
    std::mt19937 rng(14);
    std::vector<uint8_t> bytes(64 * 32 * 4);
    for (uint8_t& b : bytes) b = (uint8_t)rng();
    for (uint32_t y = 0; y < 32; ++y)
        std::memcpy(static_cast<uint8_t*>(p) + y * pitch, &bytes[y * 256], 256);
    ASSERT_EQ(QV_OK, DoUnlock(t));
    EXPECT_EQ(0u, t->pSubResources[0].TempLockCount);
    cmFlush(Service(), 0);

    // Raw: the tiled memory itself, element by element through the layout.
    void* raw = nullptr;
    ASSERT_EQ(QV_OK, DoLock(t, RM_LOCK0_READ_ONLY, RM_LOCK1_RAW, &raw));
    const RM_SUBRESOURCEINFO_KRV& s = t->pSubResources[0];
    bool same = true;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            same &= std::memcmp(static_cast<uint8_t*>(raw) + rmiCalcAddrOffset_krv(t, &s, s.pSlices, 32, x, y, 0),
                                &bytes[(y * 64 + x) * 4], 4) == 0;
    EXPECT_TRUE(same);
    ASSERT_EQ(QV_OK, DoUnlock(t, 0x2000u));

    // A CPU blit of the tiled surface into the linear one.
    RMARG_BLT_KRV b = Blt(t, l, {0, 0, 64, 32, 0, 1}, {0, 0, 64, 32, 0, 1});
    ASSERT_EQ(QV_OK, rmiCpuBlt_krv(Server(), &b));
    const uint8_t* lin = Raw(l);
    same = true;
    for (uint32_t y = 0; y < 32; ++y)
        same &= std::memcmp(lin + y * l->pSubResources[0].Pitch, &bytes[y * 256], 256) == 0;
    Unmap();
    EXPECT_TRUE(same);
}

TEST_F(Lock, ReadOnlyTemporaryLockWritesNothingBack)
{
    RM_RESOURCE_KRV* t = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 16));
    Pattern(t, 9);
    const std::vector<uint8_t> before = At(t, 5, 5);
    void* p = nullptr;
    uint32_t pitch = 0;
    ASSERT_EQ(QV_OK, DoLock(t, RM_LOCK0_READ_ONLY, 0, &p, nullptr, 0, &pitch));
    // The shadow holds the master's contents.
    EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(p) + 5 * pitch + 20, before.data(), 4));
    std::memset(p, 0xEE, pitch);
    ASSERT_EQ(QV_OK, DoUnlock(t));
    cmFlush(Service(), 0);
    EXPECT_NE(0xEE, At(t, 0, 0)[0]);
}

// A read-only lock nested inside a writing temporary-copy lock: the writes
// made through the outer lock still reach the tiled memory.
TEST_F(Lock, NestedReadOnlyTemporaryLockKeepsTheOuterWrites)
{
    RM_RESOURCE_KRV* t = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 16));
    Pattern(t, 9);
    void* p = nullptr;
    void* q = nullptr;
    uint32_t pitch = 0;
    ASSERT_EQ(QV_OK, DoLock(t, 0, 0, &p, nullptr, 0, &pitch));
    ASSERT_EQ(QV_OK, DoLock(t, RM_LOCK0_READ_ONLY, 0, &q));
    EXPECT_EQ(p, q);
    ASSERT_EQ(QV_OK, DoUnlock(t));
    const uint8_t px[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    std::memcpy(static_cast<uint8_t*>(p) + 3 * pitch + 7 * 4, px, 4);
    ASSERT_EQ(QV_OK, DoUnlock(t));
    EXPECT_EQ(0u, t->pSubResources[0].TempLockCount);
    cmFlush(Service(), 0);
    EXPECT_EQ(std::vector<uint8_t>(px, px + 4), At(t, 7, 3));
}

// Application 14 takes no temporary copy, except when the in-place map of a
// tiled surface fails: the second try goes through the temporary copy, and
// when that fails too the failure comes back (no endless retry).
TEST_F(Lock, FailedInPlaceMapRetriesOnceThroughTheTemporaryCopy)
{
    ASSERT_NE(nullptr, Server()->pPatch);
    const uint32_t app = Server()->pPatch->appId;
    Server()->pPatch->appId = 14;
    blttest::Desc d = blttest::Tiled(HW_FMT_B8G8R8A8, 64, 16);
    rmFlagSet(d.Flags, RM_FLAG_LOCK_IN_PLACE);
    RM_RESOURCE_KRV* t = Make(d);
    ASSERT_TRUE(rmFlagTest(t->Flags, RM_FLAG_TILED));
    void* p = nullptr;
    qvemu::FailEscapeStatus(8, 1, 0x80000008u);
    ASSERT_EQ(QV_OK, DoLock(t, 0, 0, &p));
    EXPECT_EQ(1u, t->pSubResources[0].TempLockCount);
    ASSERT_NE(nullptr, t->pShadow);
    ASSERT_EQ(QV_OK, DoUnlock(t));
    qvemu::ClearFaults();

    RM_RESOURCE_KRV* u = Make(d);
    qvemu::FailEscapeStatus(8, 0, 0x80000008u);
    EXPECT_GT(0, DoLock(u, 0, 0, &p));
    qvemu::ClearFaults();
    EXPECT_EQ(0u, u->pSubResources[0].TempLockCount);
    Server()->pPatch->appId = app;
}

TEST_F(Lock, RawLockMapsTheTiledMemory)
{
    RM_RESOURCE_KRV* t = Make(blttest::Tiled(HW_FMT_B8G8R8A8, 64, 16));
    void* p = nullptr;
    ASSERT_EQ(QV_OK, DoLock(t, 0, RM_LOCK1_RAW, &p));
    EXPECT_EQ(nullptr, t->pShadow);
    EXPECT_EQ(Raw(t), p);
    Unmap();
    EXPECT_EQ(QV_OK, DoUnlock(t, (uint32_t)RM_LOCK1_RAW << 8));
}

TEST_F(Lock, PendingWorkIsFlushedUnlessDiscarded)
{
    RM_RESOURCE_KRV* src = Make(blttest::Linear(HW_FMT_B8G8R8A8, 32, 8));
    RM_RESOURCE_KRV* dst = Make(blttest::Linear(HW_FMT_B8G8R8A8, 32, 8));
    Pattern(src, 1);
    // A copy-engine blit leaves the destination referenced by pending commands.
    RMARG_BLT_KRV b = Blt(src, dst, {0, 0, 32, 8, 0, 1}, {0, 0, 32, 8, 0, 1});
    ASSERT_EQ(1u, rmiCanUseCeBlt_krv(Server(), &b));
    ASSERT_EQ(QV_OK, rmBlt_krv(Server(), &b));
    qvemu::ClearRecords();
    void* p = nullptr;
    ASSERT_EQ(QV_OK, DoLock(dst, RM_LOCK0_READ_ONLY, 0, &p));
    EXPECT_EQ(1u, qvemu::Submissions().size());  // flushed before mapping
    EXPECT_EQ(0, std::memcmp(p, Raw(src), 32 * 4));
    Unmap();
    ASSERT_EQ(QV_OK, DoUnlock(dst));

    // Without pending references nothing is flushed.
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, DoLock(dst, RM_LOCK0_DISCARD, 0, &p));
    ASSERT_EQ(QV_OK, DoUnlock(dst));
    EXPECT_TRUE(qvemu::Submissions().empty());
}

TEST_F(Lock, PersistentMappingsOutliveWriteUnlocks)
{
    RM_RESOURCE_KRV* r = Make(blttest::Linear(HW_FMT_B8G8R8A8, 32, 8));
    rmFlagSet(r->Flags, RM_FLAG_PERSISTENT_MAP);
    MM_ALLOCATION_KRV* a = rmSubResAllocation(r, 0);
    a->LocalFlags |= 3u;  // in segment set 2 or 6
    void* p = nullptr;
    ASSERT_EQ(QV_OK, DoLock(r, 0, 0, &p));
    ASSERT_EQ(QV_OK, DoUnlock(r));
    EXPECT_NE(0u, a->LocalFlags & 4u);  // still mapped
    EXPECT_EQ(p, static_cast<uint8_t*>(a->pCpuAddress) + r->pSubResources[0].pSlices[0].Offset);
    // A no-overwrite lock reuses the mapping without the memory manager.
    qvemu::ClearRecords();
    void* q = nullptr;
    ASSERT_EQ(QV_OK, DoLock(r, RM_LOCK0_NO_OVERWRITE, 0, &q));
    EXPECT_EQ(p, q);
    EXPECT_EQ(0u, LockEscapes());
    EXPECT_EQ(1u, r->NoOverwriteMarker);
    // Ending the persistent mapping unmaps.
    ASSERT_EQ(QV_OK, DoUnlock(r, (uint32_t)RM_LOCK1_END_PERSISTENT << 8));
    EXPECT_EQ(0u, a->LocalFlags & 4u);
    EXPECT_EQ(nullptr, a->pCpuAddress);
    // A later lock that is not no-overwrite maps afresh.
    ASSERT_EQ(QV_OK, DoLock(r, 0, 0, &p));
    ASSERT_EQ(QV_OK, DoUnlock(r, (uint32_t)RM_LOCK1_END_PERSISTENT << 8));
}

TEST_F(Lock, BusyAllocationWithDoNotWait)
{
    RM_RESOURCE_KRV* r = Make(blttest::Linear(HW_FMT_B8G8R8A8, 32, 8));
    void* p = reinterpret_cast<void*>(1);
    qvemu::FailEscapeStatus(8, 0, 0x80000008u);
    EXPECT_EQ(QV_E_STILLDRAWING, DoLock(r, 0, RM_LOCK1_DO_NOT_WAIT, &p));
    qvemu::ClearFaults();
    MM_ALLOCATION_KRV* a = rmSubResAllocation(r, 0);
    EXPECT_EQ(0u, a->LockCount);
    EXPECT_EQ(0u, r->LockCounter);
    // Waiting, the failure itself comes back.
    qvemu::FailEscapeStatus(8, 0, 0x80000008u);
    EXPECT_GT(0, DoLock(r, 0, 0, &p));
    EXPECT_NE(QV_E_STILLDRAWING, DoLock(r, 0, 0, &p));
    qvemu::ClearFaults();
}

TEST_F(Lock, AnswersMoveToTheBoxOrOffset)
{
    RM_RESOURCE_KRV* r = Make(blttest::Linear(HW_FMT_B8G8R8A8, 32, 8));
    uint32_t pitch = r->pSubResources[0].Pitch;
    void* base = nullptr;
    ASSERT_EQ(QV_OK, DoLock(r, 0, 0, &base));
    void* p = nullptr;
    TIV2_BOX box{3, 2, 4, 3, 0, 1};
    ASSERT_EQ(QV_OK, DoLock(r, RM_LOCK0_BOX_LEFT_TOP, 0, &p, &box));
    EXPECT_EQ(static_cast<uint8_t*>(base) + 2 * pitch + 12, p);
    uint32_t offset = 100;
    ASSERT_EQ(QV_OK, DoLock(r, RM_LOCK0_BOX_OFFSET, 0, &p, &offset));
    EXPECT_EQ(static_cast<uint8_t*>(base) + 100, p);
    for (int i = 0; i < 3; ++i) DoUnlock(r);

    // A block-compressed resource answers the 4x4 block holding (left, top).
    blttest::Desc d = blttest::Linear(70, 64, 64);
    RM_RESOURCE_KRV* bc = Make(d);
    ASSERT_TRUE(rmFlagTest(bc->Flags, RM_FLAG_BLOCK_COMPRESSED));
    const uint32_t bytes = (bc->BitsPerElement + 7) / 8;
    ASSERT_EQ(QV_OK, DoLock(bc, 0, RM_LOCK1_RAW, &base));
    TIV2_BOX bb{9, 13, 12, 16, 0, 1};
    ASSERT_EQ(QV_OK, DoLock(bc, RM_LOCK0_BOX_LEFT_TOP, RM_LOCK1_RAW, &p, &bb));
    EXPECT_EQ(static_cast<uint8_t*>(base) + 3 * bc->pSubResources[0].Pitch + 2 * bytes, p);
    DoUnlock(bc, 0x2000u);
    DoUnlock(bc, 0x2000u);
}

TEST_F(Lock, BadRequestsAreRefusedWithoutChange)
{
    RM_RESOURCE_KRV* r = Make(blttest::Linear(HW_FMT_B8G8R8A8, 32, 8));
    void* p = nullptr;
    uint32_t offsetOut = r->pSubResources[0].SliceSize;
    TIV2_BOX outside{30, 0, 33, 1, 0, 1};
    TIV2_BOX negative{-1, 0, 2, 1, 0, 1};
    struct Row {
        const char* name;
        uint32_t sub;
        uint8_t f0;
        void* box;
    } rows[] = {
        {"sub-resource", 1, 0, nullptr},
        {"offset past the sub-resource", 0, RM_LOCK0_BOX_OFFSET, &offsetOut},
        {"box past the right edge", 0, RM_LOCK0_BOX_LEFT_TOP, &outside},
        {"negative box", 0, RM_LOCK0_BOX_LEFT_TOP, &negative},
        {"box bit without a box", 0, RM_LOCK0_BOX_LEFT_TOP, nullptr},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(QV_E_INVALIDARG, DoLock(r, row.f0, 0, &p, row.box, row.sub)) << row.name;
        EXPECT_FALSE(rmFlagTest(r->Flags, RM_FLAG_DIRTY)) << row.name;
        EXPECT_EQ(0u, r->LockCounter) << row.name;
    }
    EXPECT_EQ(QV_E_INVALIDARG, DoUnlock(r, 0, 1));

    // Locked without a CPU address: refused, counts unchanged.
    ASSERT_EQ(QV_OK, DoLock(r, 0, 0, &p));
    MM_ALLOCATION_KRV* a = rmSubResAllocation(r, 0);
    void* keep = a->pCpuAddress;
    a->pCpuAddress = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, DoLock(r, 0, 0, &p));
    EXPECT_EQ(1u, a->LockCount);
    EXPECT_EQ(1u, r->LockCounter);
    a->pCpuAddress = keep;
    DoUnlock(r);
}

}  // namespace
