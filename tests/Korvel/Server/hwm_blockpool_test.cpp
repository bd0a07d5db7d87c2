// Block pools (index sequences, wrapping, locks), rename buffers and FFC
// configuration changes.
#include <gtest/gtest.h>

#include <string>

#include "Korvel/Server/hwm_blockpool.h"
#include "Korvel/Server/hwm_ffc.h"
#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/hwm_rename.h"
#include "Korvel/Server/hwm_waitstation.h"

namespace {

using hwmopstest::Words;

// Adds pool setup and release to the created-server fixture. Tests drive the pools through the
// server calls and look at the resulting state through Pool.
class BlockPool : public hwmopstest::CreatedServer {
protected:
    void UpWithPools()
    {
        Up();
        // The option must be set before the initialisation, which otherwise succeeds without
        // creating any pool.
        Server()->RegOptions.VOGDW_BLOCKPOOL = 1;
        ASSERT_EQ(QV_OK, stmInitBlockPool_krv(Server()));
        // A failed ASSERT above returns from this helper, so the flag is set only once the pools
        // really exist.
        pooled_ = true;
    }
    void TearDown() override
    {
        // The pools are released while the server still exists, so this comes before the base
        // class's TearDown. A test that releases them itself clears the flag.
        if (pooled_ && Server() != nullptr) {
            EXPECT_EQ(QV_OK, stmDeInitBlockPool_krv(Server()));
        }
        hwmopstest::CreatedServer::TearDown();
    }
    // Returns a reference into the server's own record, so later calls are visible through it
    // without fetching it again.
    STM_BLOCKPOOL_KRV& Pool(uint32_t i) { return Server()->BlockPool[i]; }
    uint32_t Next(uint32_t reg, uint32_t size, uint32_t pool = 0)
    {
        return stmGetNextBlockIdx_krv(Server(), pool, reg, size);
    }
    bool pooled_ = false;
};

// For a byte of eight block bits the table gives the lowest clear bit and the first free pair,
// with 255 for none. Pairs start at even bits: 0x01 gives pair 2, not 1, and 0x7F has bit 7 free
// but no pair.
TEST_F(BlockPool, ByteTableOfLowestClearBitAndFirstFreePair)
{
    UpWithPools();
    struct Case {
        uint32_t value, lowest, pair;
    } cases[] = {{0x00, 0, 0}, {0x01, 1, 2}, {0x05, 1, 4}, {0x0F, 4, 4},
                 {0x3F, 6, 6}, {0x7F, 7, 255}, {0xFF, 255, 255}, {0xFE, 0, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.lowest, Server()->BlockPoolByte[c.value].LowestClear) << c.value;
        EXPECT_EQ(c.pair, Server()->BlockPoolByte[c.value].FirstFreePair) << c.value;
    }
    for (uint32_t p = 0; p < 2; ++p) {
        EXPECT_EQ(STM_BLOCKPOOL_BLOCKS, Pool(p).TotalBlocks);
        EXPECT_EQ(STM_BLOCKPOOL_BLOCKS, Pool(p).FreeBlocks);
        // One bit per block: 512 bytes track the 4096 blocks of a pool.
        EXPECT_EQ(512u, Pool(p).BitmapBytes);
        EXPECT_GE(Pool(p).Allocation.Size, STM_BLOCKPOOL_BLOCKS * 256ull);
        EXPECT_NE(0u, Pool(p).Allocation.hAllocation);
    }
    EXPECT_EQ(baseAllocations_ + 2u, qvemu::LiveAllocations());
}

TEST_F(BlockPool, RunsAreAlignedToTheirSize)
{
    UpWithPools();
    // Registering returns the number that later requests must name. The first is 0, and its last
    // index stays at STM_BLOCKPOOL_NONE until it takes a run.
    const uint32_t reg = (uint32_t)stmRegisterBlockPool_krv(Server(), 0, 8);
    EXPECT_EQ(0u, reg);
    EXPECT_EQ(8u, Pool(0).RegisteredBlocks);
    EXPECT_EQ(STM_BLOCKPOOL_NONE, Pool(0).Registration[0].LastIndex);
    // The steps show gaps being filled. After block 32 is taken, a run of 16 must skip to 48, and
    // the following runs of 2, 4 and 8 go back to 34, 36 and 40.
    struct Step {
        uint32_t size, index;
    } steps[] = {{1, 0}, {1, 1}, {2, 2}, {4, 4}, {8, 8}, {16, 16},
                 {1, 32}, {16, 48}, {2, 34}, {4, 36}, {8, 40}};
    uint32_t taken = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(s.index, Next(reg, s.size)) << s.size;
        taken += s.size;
    }
    // The steps take 63 blocks out of the first 64. Block 33 stays free because no single block
    // was requested after 32, so the search position stops at byte 4.
    EXPECT_EQ(STM_BLOCKPOOL_BLOCKS - taken, Pool(0).FreeBlocks);
    EXPECT_EQ(8u, Pool(0).Registration[0].LastSize);
    EXPECT_EQ(40u, Pool(0).Registration[0].LastIndex);
    EXPECT_EQ(4u, Pool(0).SearchPosition);  // bytes 0-3 are full
    // Another run length takes nothing.
    EXPECT_EQ(8u * 4u, Next(reg, 3));
    // The call above returned 32, the first block of the byte at the search position, yet marked
    // nothing as used.
    EXPECT_EQ(STM_BLOCKPOOL_BLOCKS - taken, Pool(0).FreeBlocks);
    // Bad pool or registration.
    EXPECT_EQ(STM_BLOCKPOOL_NONE, Next(5, 1));
    EXPECT_EQ(STM_BLOCKPOOL_NONE, Next(0, 1, 2));
    EXPECT_EQ(STM_BLOCKPOOL_BLOCKS, Pool(1).FreeBlocks);  // pool 1 untouched
}

TEST_F(BlockPool, WrapKeepsEachRegistrationsLastRun)
{
    UpWithPools();
    // The two registrations add up to 100 blocks, which puts the wrap limit at 200 free blocks.
    const uint32_t a = (uint32_t)stmRegisterBlockPool_krv(Server(), 0, 60);
    const uint32_t b = (uint32_t)stmRegisterBlockPool_krv(Server(), 0, 40);
    EXPECT_EQ(0u, Next(b, 8));
    uint32_t last = 0;
    // Runs of 16 start at block 16, because b holds blocks 0 to 7. After 243 of them, 4096 - 8 -
    // 3888 = 200 blocks are free, exactly on the limit.
    for (int k = 0; k < 243; ++k) last = Next(a, 16);
    EXPECT_EQ(200u, Pool(0).FreeBlocks);
    stmCheckandWrapBlockPool_krv(Server(), 0);  // 200 is twice the registered 100: no wrap
    EXPECT_EQ(200u, Pool(0).FreeBlocks);
    // The 244th run starts at 3904 and leaves 184 free blocks, below the limit, so the next check
    // wraps.
    last = Next(a, 16);
    EXPECT_EQ(16u * 244u, last);
    EXPECT_EQ(184u, Pool(0).FreeBlocks);

    ASSERT_EQ(QV_OK, stmLockBlockPool_krv(Server(), 0));
    EXPECT_NE(nullptr, Pool(0).pCpu);
    EXPECT_EQ(1u, Pool(0).Locked);
    ASSERT_EQ(QV_OK, stmUnlockBlockPool_krv(Server(), 0));  // about to wrap: unlocked
    EXPECT_EQ(nullptr, Pool(0).pCpu);

    stmCheckandWrapBlockPool_krv(Server(), 0);
    // The wrap frees everything except the last run of each registration: 8 blocks of b and 16 of
    // a. These may not be handed out again yet.
    EXPECT_EQ(STM_BLOCKPOOL_BLOCKS - 8u - 16u, Pool(0).FreeBlocks);
    EXPECT_EQ(0xFFu, Pool(0).pBitmap[0]);
    EXPECT_EQ(0u, Pool(0).pBitmap[1]);
    // The run at 3904 occupies bitmap bytes 488 and 489, and b's run fills byte 0.
    EXPECT_EQ(0xFFu, Pool(0).pBitmap[last / 8]);
    EXPECT_EQ(0xFFu, Pool(0).pBitmap[last / 8 + 1]);
    EXPECT_EQ(1u, Pool(0).SearchPosition);
    // Byte 0 is still full, so the search restarts at byte 1 and the first block handed out is 8.
    EXPECT_EQ(8u, Next(a, 1));

    // Locked while far from a wrap: the unlock keeps the mapping.
    ASSERT_EQ(QV_OK, stmLockBlockPool_krv(Server(), 0));
    void* cpu = Pool(0).pCpu;
    ASSERT_NE(nullptr, cpu);
    ASSERT_EQ(QV_OK, stmUnlockBlockPool_krv(Server(), 0));
    EXPECT_EQ(cpu, Pool(0).pCpu);
}

TEST_F(BlockPool, AFullPoolHandsOutNothing)
{
    UpWithPools();
    const uint32_t r = (uint32_t)stmRegisterBlockPool_krv(Server(), 1, 1);
    // 256 runs of 16 use up all 4096 blocks without a gap.
    for (uint32_t k = 0; k < STM_BLOCKPOOL_BLOCKS / 16; ++k) ASSERT_EQ(16u * k, Next(r, 16, 1));
    EXPECT_EQ(0u, Pool(1).FreeBlocks);
    // The search position is now one past the last bitmap byte, and the next request must return
    // STM_BLOCKPOOL_NONE instead of reading on.
    EXPECT_EQ(512u, Pool(1).SearchPosition);
    EXPECT_EQ(STM_BLOCKPOOL_NONE, Next(r, 1, 1));
    // The loop starts at 1 because r already holds the first registration. Registering zero blocks
    // still uses up a place, so the one after the loop is refused.
    for (uint32_t i = 1; i < STM_BLOCKPOOL_REGISTRATIONS; ++i)
        stmRegisterBlockPool_krv(Server(), 1, 0);
    EXPECT_EQ(STM_BLOCKPOOL_NONE, stmRegisterBlockPool_krv(Server(), 1, 1));
}

TEST_F(BlockPool, WithoutTheOptionNothingHappens)
{
    Up();
    ASSERT_EQ(0u, Server()->RegOptions.VOGDW_BLOCKPOOL);
    EXPECT_EQ(QV_OK, stmInitBlockPool_krv(Server()));
    EXPECT_EQ(0u, Server()->BlockPoolByteReady);
    EXPECT_EQ(0u, Pool(0).Allocation.hAllocation);
    // With the option off, registering and requesting return 0 rather than STM_BLOCKPOOL_NONE, so
    // 0 does not prove here that a block was taken.
    EXPECT_EQ(0u, stmRegisterBlockPool_krv(Server(), 0, 4));
    EXPECT_EQ(0u, Next(0, 1));
    EXPECT_EQ(QV_OK, stmLockBlockPool_krv(Server(), 0));
    EXPECT_EQ(QV_OK, stmDeInitBlockPool_krv(Server()));
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(BlockPool, DestroyReleasesEverything)
{
    UpWithPools();
    // Pool 1 is left locked on purpose: the release has to drop the mapping as well, which the
    // null pCpu below confirms.
    ASSERT_EQ(QV_OK, stmLockBlockPool_krv(Server(), 1));
    EXPECT_EQ(QV_OK, stmDeInitBlockPool_krv(Server()));
    // Keeps TearDown from releasing the pools a second time.
    pooled_ = false;
    EXPECT_EQ(nullptr, Pool(0).pBitmap);
    EXPECT_EQ(nullptr, Pool(1).pCpu);
    ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

class RenameBuffer : public hwmopstest::CreatedServer {};

TEST_F(RenameBuffer, EntriesThenANewGeneration)
{
    Up();
    // The same sequence runs for both kinds of ring. The persistent one stays mapped and hands out
    // CPU pointers, while the other gives offsets and a null pointer.
    for (uint32_t persistent = 0; persistent < 2; ++persistent) {
        STM_RENAME_BUFFER_KRV rb;
        ASSERT_EQ(QV_OK, stmCreateRenameBuffer_krv(Server(), 256, 4, 18, &rb, persistent));
        EXPECT_EQ(persistent ? 1u : 0u, rb.pEntry0 != nullptr ? 1u : 0u);
        // Four entries of 256 bytes give offsets 0 to 768. The fifth request starts again at 0.
        const uint32_t expect[] = {0, 256, 512, 768, 0, 256};
        for (uint32_t k = 0; k < 6; ++k) {
            // Neither start value is a valid result, so a call that left an output unwritten would
            // be noticed.
            void* cpu = (void*)1;
            uint32_t offset = 1;
            ASSERT_EQ(QV_OK, stmGetNextRenameBuffer_krv(Server(), &rb, &cpu, &offset)) << k;
            EXPECT_EQ(expect[k], offset) << k;
            if (persistent)
                EXPECT_EQ(rb.pEntry0 + offset, (uint8_t*)cpu) << k;
            else
                EXPECT_EQ(nullptr, cpu) << k;
        }
        // Six requests on four entries leave two used in the second round.
        EXPECT_EQ(2u, rb.NextEntry);
        EXPECT_EQ(QV_OK, stmDestroyRenameBuffer_krv(Server(), &rb));
        EXPECT_EQ(0u, rb.Allocation.hAllocation);
    }
    ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST_F(RenameBuffer, AFailedRenameKeepsTheRing)
{
    Up();
    STM_RENAME_BUFFER_KRV rb;
    ASSERT_EQ(QV_OK, stmCreateRenameBuffer_krv(Server(), 64, 2, 18, &rb, 0));
    uint32_t offset = 0;
    // Both entries are used up first, so the third request has to start a new round, and that is
    // the step which needs a lock.
    ASSERT_EQ(QV_OK, stmGetNextRenameBuffer_krv(Server(), &rb, nullptr, &offset));
    ASSERT_EQ(QV_OK, stmGetNextRenameBuffer_krv(Server(), &rb, nullptr, &offset));
    qvemu::FailEscapeStatus(8, 0, 0x80000008u);  // every lock fails
    EXPECT_NE(QV_OK, stmGetNextRenameBuffer_krv(Server(), &rb, nullptr, &offset));
    // The count stays at 2 after the failure, neither advanced nor reset, so the same request can
    // be repeated once locking works again.
    EXPECT_EQ(2u, rb.NextEntry);
    qvemu::ClearFaults();
    EXPECT_EQ(QV_OK, stmGetNextRenameBuffer_krv(Server(), &rb, nullptr, &offset));
    EXPECT_EQ(0u, offset);
    EXPECT_EQ(QV_OK, stmDestroyRenameBuffer_krv(Server(), &rb));

    STM_RENAME_BUFFER_KRV bad{};
    EXPECT_EQ(QV_E_INVALIDARG, stmCreateRenameBuffer_krv(Server(), 0, 4, 18, &bad, 0));
    // The zeroed record has no allocation, and a request on it is refused.
    EXPECT_EQ(QV_E_INVALIDARG, stmGetNextRenameBuffer_krv(Server(), &bad, nullptr, &offset));
}

TEST_F(RenameBuffer, ARefusedCreationLeavesNoBufferBehind)
{
    Up();
    // The record still holds a live-looking earlier buffer.
    STM_RENAME_BUFFER_KRV rb;
    ASSERT_EQ(QV_OK, stmCreateRenameBuffer_krv(Server(), 64, 2, 18, &rb, 0));
    ASSERT_EQ(QV_OK, stmDestroyRenameBuffer_krv(Server(), &rb));
    // The destroy call has cleared the handle, so a made-up one is planted to stand for leftover
    // contents.
    rb.Allocation.hAllocation = 0x1234;
    rb.NextEntry = 1;

    // Refused arguments, then a persistent ring that cannot be mapped.
    EXPECT_EQ(QV_E_INVALIDARG, stmCreateRenameBuffer_krv(Server(), 64, 0, 18, &rb, 0));
    // A refused creation must clear the record too. Otherwise a later request would take the
    // planted handle for a real buffer.
    EXPECT_EQ(0u, rb.Allocation.hAllocation);
    qvemu::FailEscapeStatus(8, 0, 0x80000008u);
    EXPECT_NE(QV_OK, stmCreateRenameBuffer_krv(Server(), 64, 2, 18, &rb, 1));
    qvemu::ClearFaults();
    EXPECT_EQ(0u, rb.Allocation.hAllocation);
    EXPECT_EQ(nullptr, rb.pEntry0);
    // The value 7 shows that a refused request leaves the caller's offset alone.
    uint32_t offset = 7;
    EXPECT_EQ(QV_E_INVALIDARG, stmGetNextRenameBuffer_krv(Server(), &rb, nullptr, &offset));
    EXPECT_EQ(7u, offset);
    ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
    // The failed persistent creation must not leave its allocation behind either, so the count has
    // to be back at the start value.
    EXPECT_EQ(baseAllocations_, qvemu::LiveAllocations());
}

TEST(FfcTable, RowsSplitAllBits)
{
    for (uint32_t r = 0; r < STM_FFC_ROWS; ++r) {
        uint32_t all = 0;
        for (uint32_t i = 0; i < STM_FFC_REGS; ++i) {
            // The overlap test comes before the merge. Disjoint masks that add up to all ones
            // assign each of the 32 bits to exactly one register.
            EXPECT_EQ(0u, all & g_FcTable[r][i]) << r << "/" << i;
            all |= g_FcTable[r][i];
        }
        EXPECT_EQ(0xFFFFFFFFu, all) << r;
    }
    // Row 7 as a worked case: 14, 13, 3 and 2 bits, which add up to 32.
    EXPECT_EQ((Words{0x00003FFFu, 0x07FFC000u, 0x38000000u, 0xC0000000u}),
              Words(g_FcTable[7], g_FcTable[7] + 4));
}

TEST(FfcDump, RequestNameIsBounded)
{
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0u, DumpBufferToFileEscape(nullptr, data, sizeof data, "short"));
    // The temporary string lives until the end of the full expression, so the pointer is valid
    // throughout the call. A name of 100 characters must be accepted without overrunning the
    // request.
    EXPECT_EQ(0u, DumpBufferToFileEscape(nullptr, data, sizeof data, std::string(100, 'n').c_str()));
    EXPECT_EQ(1u, DumpBufferToFileEscape(nullptr, data, sizeof data, nullptr));
    // Missing data is refused even though the size says 4 bytes.
    EXPECT_EQ(1u, DumpBufferToFileEscape(nullptr, nullptr, 4, "x"));
}

class FfcConfig : public hwmopstest::CreatedServer {};

TEST_F(FfcConfig, ChangeIsFlushPairAndFourRegisters)
{
    Up();
    // The expected fence value is worked out before the call, because the call itself issues the
    // next fence and moves the counter on.
    const uint64_t v = Server()->Sync.FenceCounter[7] + 1;
    const uint32_t s1 = hwmGetWaitStation_krv(Server(), 1);
    ASSERT_EQ(QV_OK, stmSetFfcConfig_krv(Server(), 5, nullptr));
    // The stream ends in four pairs of register command and value, with the register rising by 4
    // each time. The values 0x00FFFFFF, 0, 0x3F000000 and 0xC0000000 do not overlap and together
    // cover all 32 bits.
    Words expect = {0xD2501003u, 0xD2500003u, 0xD2701000u, 0xD2700000u, 0x64441C00u,
                    hwmMakeFenceDword1_krv(v, 7), hwmMakeWaitDword_krv(7, v, s1, 0),
                    0x30002040u, 0x00FFFFFFu, 0x30002044u, 0x00000000u, 0x30002048u,
                    0x3F000000u, 0x3000204Cu, 0xC0000000u};
    EXPECT_EQ(expect, Submit()) << qvemu::Decode(last_);
    EXPECT_EQ(QV_E_INVALIDARG, stmSetFfcConfig_krv(Server(), 16, nullptr));
    ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
    // The refused configuration must write no commands, so the flush finds nothing to send and the
    // count stays at the one earlier submission.
    EXPECT_EQ(1u, qvemu::Submissions().size());  // nothing more was written
}

}  // namespace
