// OS memory, debug output and critical sections.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "os_mem.h"
#include "support/plat_work_dir.h"
#include "vog_format.h"

namespace {

// Checks the OS layer from allocation up to message output: status codes and out parameters of the
// allocators, array growth, critical-section and heap handles, mutex wrappers, then what printing
// sends to standard error, the log file and an installed sink. The allocator tests preload out
// parameters with this non-null sentinel, so that "not written" and "written with null" look
// different. The DebugLog tests work on the library's global print settings and a log in the
// working directory, held by the fixture's FileLog; the sink test swaps the global hooks and puts
// the old ones back.
void* const kSentinel = reinterpret_cast<void*>(0x1234);

// Size zero has a status of its own and leaves the caller's pointer alone, whereas a refused large
// size writes null.
TEST(OsMem, ZeroSizeReturnsOneAndLeavesOutUntouched)
{
    void* out = kSentinel;
    EXPECT_EQ(OS_MEM_ZEROSIZE, osAllocMem(0, TAG_DQ7, &out));
    EXPECT_EQ(kSentinel, out);
    EXPECT_EQ(OS_MEM_ZEROSIZE, osAllocUserMem(0, TAG_DQ7, &out));
    EXPECT_EQ(kSentinel, out);
    EXPECT_EQ(OS_MEM_ZEROSIZE, osGlobalAlloc(7, 0, TAG_DQ7, &out));
    EXPECT_EQ(kSentinel, out);
}

TEST(OsMem, SizesOfFourGibibytesAndMoreAreRefused)
{
    // Sizes whose low 32 bits are zero (or small) must not turn into tiny
    // blocks reported as success.
    for (uint64_t size : {1ull << 32, (1ull << 32) + 16, ~0ull}) {
        // Loaded anew on each round, since the calls below leave null here and a stale null would
        // hide a missing write.
        void* out = kSentinel;
        // Cut to 32 bits, the three sizes would become 0, 16 and 0xFFFFFFFF, so the check has to
        // see the full 64-bit value.
        EXPECT_EQ(OS_MEM_NOMEMORY, osAllocMem(size, TAG_DQ7, &out)) << size;
        EXPECT_EQ(nullptr, out);
        out = kSentinel;
        EXPECT_EQ(OS_MEM_NOMEMORY, osAllocUserMem(size, TAG_DQ7, &out)) << size;
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(nullptr, osiAllocMem(size));
    }
}

TEST(OsMem, BlocksAreZeroFilledAndNullFreesAreAccepted)
{
    void* block = nullptr;
    ASSERT_EQ(OS_MEM_OK, osAllocMem(4096, TAG_DQ76, &block));
    ASSERT_NE(nullptr, block);
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ(0, bytes[i]) << i;
    EXPECT_EQ(0u, osFreeMem(block));
    EXPECT_EQ(0u, osFreeMem(nullptr));
    EXPECT_EQ(0u, osFreeUserMem(nullptr));
    EXPECT_EQ(0u, osGlobalFree(0, nullptr));
}

TEST(OsMem, ReallocSmartGrowsAndKeepsContent)
{
    void* array = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(OS_MEM_OK, osMemReallocSmart(&array, &count, 5, 8));
    ASSERT_EQ(5u, count);
    uint64_t* values = static_cast<uint64_t*>(array);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(0u, values[i]);
        values[i] = 100 + i;
    }
    // The third argument is the number of elements to add, not the new total: 5 + 3 gives 8.
    ASSERT_EQ(OS_MEM_OK, osMemReallocSmart(&array, &count, 3, 8));
    ASSERT_EQ(8u, count);
    // Fetched again because growing may have moved the block.
    values = static_cast<uint64_t*>(array);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(100u + i, values[i]);
    for (uint32_t i = 5; i < 8; ++i)
        EXPECT_EQ(0u, values[i]);
    osFreeMem(array);
}

TEST(OsMem, ReallocSmartRefusesOverflowAndChangesNothing)
{
    // In the first row 0x20000 elements of 0x10000 bytes make 0x200000000 bytes, whose low 32 bits
    // are zero. In the other two count plus added is 0x100000000, which wraps to 0. Unchecked
    // 32-bit arithmetic would take each row for an empty request.
    struct Case {
        uint32_t count, added, elementSize;
    } cases[] = {
        {0x10000, 0x10000, 0x10000},  // (count + added) x size above 4 GiB
        {0xFFFFFFFF, 1, 1},           // count + added above 32 bits
        {1, 0xFFFFFFFF, 4},
    };
    for (const Case& c : cases) {
        // The sentinel is no heap block, so the refusal has to come before the array is read,
        // resized or freed.
        void* array = kSentinel;
        uint32_t count = c.count;
        EXPECT_EQ(OS_MEM_NOMEMORY, osMemReallocSmart(&array, &count, c.added, c.elementSize));
        EXPECT_EQ(kSentinel, array);
        EXPECT_EQ(c.count, count);
    }
    // Nothing to allocate is the allocation's own "size zero" answer.
    void* array = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(OS_MEM_ZEROSIZE, osMemReallocSmart(&array, &count, 0, 8));
    EXPECT_EQ(nullptr, array);
    EXPECT_EQ(0u, count);
}

TEST(OsMem, CriticalSectionsAllocateOnceAndTakeNoLock)
{
    void* handle = nullptr;
    ASSERT_EQ(0u, osInitCriticalSection(&handle));
    ASSERT_NE(nullptr, handle);
    void* first = handle;
    // A non-null handle counts as already initialised: the answer is 1 and the existing object
    // stays, which is why the handle starts as null above.
    EXPECT_EQ(1u, osInitCriticalSection(&handle));
    EXPECT_EQ(first, handle);
    osEnterCriticalSection(handle);
    osEnterCriticalSection(handle);  // no lock: entering twice does not block
    osLeaveCriticalSection(handle);
    osLeaveCriticalSection(handle);
    osDeleteCriticalSection(handle);
}

TEST(OsMem, HeapInitStoresItsHandleThroughTheCreationRecord)
{
    uint64_t heapHandle = 0;
    // The heap handle goes out through the pointer in the fourth slot.
    void* record[4] = {nullptr, nullptr, nullptr, &heapHandle};
    EXPECT_EQ(0u, osHeapMemInit(record));
    EXPECT_EQ(1u, heapHandle);
    EXPECT_EQ(1u, hMemHeap);
    EXPECT_EQ(0u, osHeapMemFini());
    EXPECT_EQ(0u, hMemHeap);
    EXPECT_EQ(0u, osHeapMemInit(nullptr));
    EXPECT_EQ(0u, osHeapMemFini());
}

TEST(OsMem, MutexWrappersReturnThePosixResult)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    EXPECT_EQ(0, osAcquireMutex(&mutex));
    EXPECT_EQ(0, osReleaseMutex(&mutex));
    EXPECT_EQ(0u, osUSleep(10));
}

// File logging writes "Q7Driver.out" into the working directory: run in a
// temporary directory of the test's own.
class DebugLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_ = std::make_unique<plat_test::FileLog>();
        ASSERT_TRUE(log_->ok());
    }
    void TearDown() override { log_.reset(); }
    std::string Log() const { return log_->text(); }

private:
    std::unique_ptr<plat_test::FileLog> log_;
};

TEST_F(DebugLog, FirstMessageStartsTheLogAndLaterOnesAppend)
{
    {
        // This text is longer than the two messages together, so overwriting without truncating
        // would leave a tail in Log(). The inner scope closes and flushes the file before the
        // first print.
        std::ofstream old("Q7Driver.out");
        old << "an older and much longer log of an earlier process\n";
    }
    testing::internal::CaptureStderr();
    OS_PRINT(1, "first %d\n", 1);
    OS_PRINT(1, "second %s\n", "two");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("first 1\nsecond two\n", err);
    EXPECT_EQ("first 1\nsecond two\n", Log());
    EXPECT_EQ(0u, bFirstLog);
}

TEST_F(DebugLog, LevelsPrintWithBitZeroOrAFilterBit)
{
    testing::internal::CaptureStderr();
    OS_PRINT(2, "hidden\n");
    OS_PRINT(3, "odd level\n");
    // With the filter at binary 110, 4 & 6 is 4 and prints, while 8 & 6 is 0 and stays hidden.
    // Level 3 above needed no filter, having bit zero set.
    osm_filter = 6;
    OS_PRINT(4, "filtered in\n");
    OS_PRINT(8, "hidden too\n");
    // Clearing this flag silences standard error as well as the file, even for level 1.
    bPrintToFile = 0;
    OS_PRINT(1, "logging off\n");
    EXPECT_EQ("odd level\nfiltered in\n", testing::internal::GetCapturedStderr());
}

TEST_F(DebugLog, LongMessagesAreCutAtTheBuffer)
{
    std::string text(3000, 'x');
    testing::internal::CaptureStderr();
    OS_PRINT(1, "%s", text.c_str());
    // 1023 characters and the terminator fill 1024 bytes; both outputs get the same cut text.
    EXPECT_EQ(std::string(1023, 'x'), testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::string(1023, 'x'), Log());
}

TEST_F(DebugLog, AssertPrintsThreeLinesOnlyWhenTheConditionFails)
{
    testing::internal::CaptureStderr();
    osAssert(1, "fine", "file.cpp", 1);
    osAssert(0, "a == b", "file.cpp", 42);
    EXPECT_EQ("Assert Failed!\r\nfile.cpp(42)\r\nExpression: a == b\r\n",
              testing::internal::GetCapturedStderr());
}

}  // namespace

namespace {

// The sink's level query decides before anything is formatted: a refused
// level reaches neither the sink nor standard error; without a sink (the
// lower layers' tools) every level prints.
std::vector<uint32_t> g_asked;
std::string g_sunk;
int RefuseBelowError(uint32_t level)
{
    g_asked.push_back(level);
    return level >= OS_PRINT_LEVEL_ERROR ? 1 : 0;
}
void Record(const char* text) { g_sunk += text; }

TEST(PrintSink, TheLevelQueryHoldsBackPlatformMessagesBelowItsLevel)
{
    // The hooks are process-wide, so they are saved here and restored at the end for whatever runs
    // next.
    const os_print_sink_fn sink = osGetPrintSink();
    const os_print_level_fn query = osGetPrintLevelQuery();
    osSetPrintSink(nullptr);
    osSetPrintLevelQuery(RefuseBelowError);
    EXPECT_EQ(1, osPrintLevelEnabled(OS_PRINT_LEVEL_DEBUG)) << "no sink: standard streams take everything";
    EXPECT_TRUE(g_asked.empty());
    osSetPrintSink(Record);
    EXPECT_EQ(0, osPrintLevelEnabled(OS_PRINT_LEVEL_INFO));
    EXPECT_EQ(1, osPrintLevelEnabled(OS_PRINT_LEVEL_ERROR));
    // Drops the two direct queries above, so that the list then shows the single question
    // osDebugPrint asks, at info level.
    g_asked.clear();
    testing::internal::CaptureStderr();
    osDebugPrint("held back %d\n", 7);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::vector<uint32_t>{OS_PRINT_LEVEL_INFO}, g_asked);
    EXPECT_EQ("", g_sunk);
    osSetPrintLevelQuery(nullptr);
    EXPECT_EQ(1, osPrintLevelEnabled(OS_PRINT_LEVEL_DEBUG)) << "a sink without a query takes everything";
    osDebugPrint("shown %d\n", 8);
    EXPECT_EQ("shown 8\n", g_sunk);
    osSetPrintSink(sink);
    osSetPrintLevelQuery(query);
}

}  // namespace
