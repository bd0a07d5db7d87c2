// The bounded blocking queue and the unbounded list of the diagnostics.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vog_log.h"
#include "vog_queue.h"

namespace {

// Items are opaque to the queues: addresses inside a local array do.
struct Items {
    // The bytes are never read or written; only their addresses are passed around and compared.
    // Indexes must stay below 64, and the highest one used is 12, by the thirteenth push of
    // FifoOrderAcrossRingWrap.
    char storage[64] = {};
    VOG_QUEUE_DATA* operator[](int i) { return reinterpret_cast<VOG_QUEUE_DATA*>(&storage[i]); }
};

// The log settings are global, so the fixture saves them before a test and puts them back
// afterwards. It also owns queue_: a test creates it and leaves the destruction to TearDown.
class VogQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_level_ = g_log_level.load();
        saved_syslog_ = g_log_to_syslog.load();
        // exchange answers the old descriptor and stores the new one in a single step. The log has
        // to go to descriptor 1 because that is the one Captured redirects.
        saved_fd_ = g_log_fd.exchange(1);  // the captured standard output
        g_log_to_syslog = 0;
        g_log_level = 0xFFFFFFFFu;  // quiet unless a test looks at the log
    }

    void TearDown() override
    {
        // Destroyed before the log settings are restored, so that anything logged here still goes
        // by the test's settings. A test that made no queue passes null, which is ignored.
        vog_queue_destroy(queue_);
        g_log_level = saved_level_;
        g_log_to_syslog = saved_syslog_;
        g_log_fd = saved_fd_;
    }

    // A new queue refuses items until its status is set to run, so the two steps are kept
    // together. The queue goes into the member rather than a return value because ASSERT macros
    // need a function returning void.
    void MakeRunning(uint32_t capacity)
    {
        ASSERT_EQ(0, vog_queue_create(&queue_, capacity));
        vog_queue_set_status(queue_, VOG_QUEUE_STATUS_RUN);
    }

    // Runs fn with standard output sent to a file in a temporary directory
    // of the test's own and answers what was written.
    template <typename Fn>
    std::string Captured(Fn fn)
    {
        // An empty TMPDIR counts as unset; it would otherwise put the directory at the file system
        // root.
        const char* base = getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                            "/vog_queue_test.XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy. The
        // final name is then read back from this buffer.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp";
            return "";
        }
        std::string dir(buf.data());
        std::string path = dir + "/stdout.txt";
        // Text buffered so far belongs to the old output; without this flush it would end up in
        // the file and in the answer.
        fflush(stdout);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Keeps a second descriptor on the original output, the only way back once dup2 has
        // replaced descriptor 1.
        int saved = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        fn();
        // Must run while descriptor 1 still refers to the file, or text still buffered would be
        // missing from the answer and show up on the real output.
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        // rmdir removes only empty directories, so the file has to go first.
        unlink(path.c_str());
        rmdir(dir.c_str());
        return ss.str();
    }

    VOG_QUEUE* queue_ = nullptr;
    Items items_;
    uint32_t saved_level_ = 0;
    int32_t saved_syslog_ = 0;
    int32_t saved_fd_ = -1;
};

TEST_F(VogQueueTest, BadArgumentsRefusedWithErrorLines)
{
    // At this level the error lines are written; SetUp's all-ones value suppresses them.
    g_log_level = 2;
    std::string out = Captured([&] {
        EXPECT_EQ(-1, vog_queue_create(nullptr, 5));
        VOG_QUEUE* q = nullptr;
        EXPECT_EQ(-1, vog_queue_create(&q, 0));
        EXPECT_EQ(nullptr, q);
        EXPECT_EQ(-1, vog_queue(nullptr, items_[0]));
        EXPECT_EQ(-1, vog_dequeue(nullptr, nullptr));
        EXPECT_EQ(-1, vog_unlimited_queue_create(nullptr));
        EXPECT_EQ(-1, vog_unlimited_queue(nullptr, items_[0]));
    });
    size_t lines = 0;
    // Counts the refusals by their common prefix, which stops before the rest of the function
    // name. Stepping pos by one past a match keeps find from answering the same place again. The
    // six refused calls above must give six lines.
    for (size_t pos = 0; (pos = out.find("[vog video error] invalid input! @ vog_", pos)) !=
                         std::string::npos;
         ++pos) {
        ++lines;
    }
    EXPECT_EQ(6u, lines) << out;
    g_log_level = 0xFFFFFFFFu;

    // The queue runs here so that the null item is what gets refused, with -1; a stopped queue
    // would answer -2.
    MakeRunning(2);
    EXPECT_EQ(-1, vog_queue(queue_, nullptr));
    // Starts as a real address, so the null seen afterwards proves that a refused dequeue clears
    // its output even without a queue.
    VOG_QUEUE_DATA* item = items_[0];
    EXPECT_EQ(-1, vog_dequeue(nullptr, &item));
    EXPECT_EQ(nullptr, item);
    EXPECT_EQ(0u, vog_get_element_size(nullptr));
    EXPECT_EQ(0u, vog_get_element_size(queue_));
    // Null queues are ignored by the void operations.
    vog_queue_wake_up(nullptr);
    vog_queue_set_status(nullptr, 2);
    vog_queue_destroy(nullptr);
    vog_unlimited_queue_destroy(nullptr);
}

TEST_F(VogQueueTest, NewQueueIsStopped)
{
    ASSERT_EQ(0, vog_queue_create(&queue_, 3));
    // Preset to a non-null item, which shows that the refusal with -2 writes null.
    VOG_QUEUE_DATA* item = items_[9];
    EXPECT_EQ(-2, vog_queue(queue_, items_[0]));
    EXPECT_EQ(-2, vog_dequeue(queue_, &item));
    EXPECT_EQ(nullptr, item);
    EXPECT_EQ(0u, vog_get_element_size(queue_));

    // Stopping a running queue refuses both directions again, items kept.
    vog_queue_set_status(queue_, VOG_QUEUE_STATUS_RUN);
    ASSERT_EQ(0, vog_queue(queue_, items_[1]));
    vog_queue_set_status(queue_, VOG_QUEUE_STATUS_STOP);
    EXPECT_EQ(-2, vog_queue(queue_, items_[2]));
    // Refused although one item is waiting: a stop does not let consumers drain the queue.
    EXPECT_EQ(-2, vog_dequeue(queue_, &item));
    EXPECT_EQ(1u, vog_get_element_size(queue_));
}

TEST_F(VogQueueTest, FifoOrderAcrossRingWrap)
{
    MakeRunning(3);
    int next_in = 0, next_out = 0;
    // Uneven push/pop rounds move the read and write nodes around the ring
    // several times, through full and empty states.
    const int pattern[][2] = {{3, 2}, {2, 3}, {1, 1}, {3, 3}, {2, 1}, {2, 3}};
    for (const auto& round : pattern) {
        for (int i = 0; i < round[0]; ++i) {
            ASSERT_EQ(0, vog_queue(queue_, items_[next_in++]));
        }
        // Pushes minus pops so far. The sizes after the pushes are 3, 3, 1, 3, 2 and 3, so the
        // ring is full in four of the six rounds, and 13 items pass through its 3 slots.
        EXPECT_EQ(static_cast<uint32_t>(next_in - next_out), vog_get_element_size(queue_));
        for (int i = 0; i < round[1]; ++i) {
            VOG_QUEUE_DATA* item = nullptr;
            ASSERT_EQ(0, vog_dequeue(queue_, &item));
            EXPECT_EQ(items_[next_out++], item);
        }
    }
    EXPECT_EQ(0u, vog_get_element_size(queue_));
}

TEST_F(VogQueueTest, FullQueueBlocksUntilDequeue)
{
    MakeRunning(5);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, vog_queue(queue_, items_[i]));
    }
    // A value the test does not expect from the queue, so a result that was never written is
    // noticed. It is read only after join, which orders the thread's write before the check.
    int result = -100;
    std::thread producer([&] { result = vog_queue(queue_, items_[5]); });
    // The queue never holds more than its capacity while the producer waits.
    for (int i = 0; i < 100; ++i) {
        ASSERT_LE(vog_get_element_size(queue_), 5u);
        std::this_thread::yield();
    }
    VOG_QUEUE_DATA* item = nullptr;
    // Frees a slot. The test holds whether the producer is already waiting or has not yet reached
    // its call, since item 0 is the oldest either way.
    ASSERT_EQ(0, vog_dequeue(queue_, &item));
    EXPECT_EQ(items_[0], item);
    producer.join();
    EXPECT_EQ(0, result);
    // Item 5 must come out last, behind the four that were queued before it.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(0, vog_dequeue(queue_, &item));
        EXPECT_EQ(items_[i], item);
    }
}

TEST_F(VogQueueTest, StopReleasesBlockedProducer)
{
    MakeRunning(2);
    ASSERT_EQ(0, vog_queue(queue_, items_[0]));
    ASSERT_EQ(0, vog_queue(queue_, items_[1]));
    int result = -100;
    std::thread producer([&] { result = vog_queue(queue_, items_[2]); });
    // The status changes before the wake-up, so that a woken producer finds the queue stopped
    // rather than still full and running. A producer that starts late is refused with the same -2.
    vog_queue_set_status(queue_, VOG_QUEUE_STATUS_STOP);
    vog_queue_wake_up(queue_);
    producer.join();
    EXPECT_EQ(-2, result);
    // The refused item was not stored; the two earlier ones remain.
    EXPECT_EQ(2u, vog_get_element_size(queue_));
}

TEST_F(VogQueueTest, EmptyQueueBlocksConsumerUntilItemOrStop)
{
    MakeRunning(2);
    VOG_QUEUE_DATA* got = nullptr;
    int result = -100;
    std::thread consumer([&] { result = vog_dequeue(queue_, &got); });
    // Works in either order: the consumer is waiting and gets woken, or it arrives later and finds
    // the item.
    ASSERT_EQ(0, vog_queue(queue_, items_[4]));
    consumer.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(items_[4], got);

    // Several consumers blocked at once all leave on stop with no item.
    const int kConsumers = 3;
    // Sized up front, so the element addresses given to the threads stay valid. The non-null
    // preset shows that each consumer's output was cleared.
    std::vector<VOG_QUEUE_DATA*> outs(kConsumers, items_[9]);
    std::vector<int> results(kConsumers, -100);
    std::vector<std::thread> consumers;
    for (int i = 0; i < kConsumers; ++i) {
        // i is captured by value because the loop changes it while the threads run; each thread
        // writes only its own slots.
        consumers.emplace_back([&, i] { results[i] = vog_dequeue(queue_, &outs[i]); });
    }
    vog_queue_set_status(queue_, VOG_QUEUE_STATUS_STOP);
    // A single call has to release all three consumers.
    vog_queue_wake_up(queue_);
    for (auto& t : consumers) {
        t.join();
    }
    for (int i = 0; i < kConsumers; ++i) {
        EXPECT_EQ(-2, results[i]);
        EXPECT_EQ(nullptr, outs[i]);
    }
}

// Many producers and consumers on a one-slot queue: every item arrives once.
// Waiters of both kinds share one condition, so a lost wake-up would hang
// this test.
TEST_F(VogQueueTest, ManyProducersAndConsumers)
{
    MakeRunning(1);
    // Four producers and four consumers handle 200 items each, 800 in and 800 out, so all threads
    // finish without a stop.
    const int kThreads = 4, kPerThread = 200;
    std::vector<char> storage(kThreads * kPerThread);
    std::vector<std::vector<VOG_QUEUE_DATA*>> received(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Gives each item its own address: thread 2 with i = 5 uses byte 405.
                auto* item = reinterpret_cast<VOG_QUEUE_DATA*>(&storage[t * kPerThread + i]);
                ASSERT_EQ(0, vog_queue(queue_, item));
            }
        });
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                VOG_QUEUE_DATA* item = nullptr;
                ASSERT_EQ(0, vog_dequeue(queue_, &item));
                // Each consumer fills its own vector, so no lock is needed around it.
                received[t].push_back(item);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::vector<VOG_QUEUE_DATA*> all;
    for (auto& r : received) {
        all.insert(all.end(), r.begin(), r.end());
    }
    // The order across consumers is not fixed, but the addresses are consecutive. Once sorted,
    // entry i must be byte i; a lost item changes the count and a duplicate breaks the sequence.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(static_cast<size_t>(kThreads * kPerThread), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<VOG_QUEUE_DATA*>(&storage[i]), all[i]);
    }
    EXPECT_EQ(0u, vog_get_element_size(queue_));
}

TEST_F(VogQueueTest, UnlimitedQueueLookupAndRemoval)
{
    VOG_UNLIMITED_QUEUE* list = nullptr;
    ASSERT_EQ(0, vog_unlimited_queue_create(&list));
    // The last argument asks for removal when it is 1; on an empty list there is nothing to
    // answer.
    EXPECT_EQ(nullptr, vog_unlimited_queue_get_element(list, nullptr, 1));
    EXPECT_EQ(-1, vog_unlimited_queue(list, nullptr));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, vog_unlimited_queue(list, items_[i]));
    }
    // Key 0 without removal keeps answering the newest item.
    EXPECT_EQ(items_[3], vog_unlimited_queue_get_element(list, nullptr, 0));
    // The second identical answer proves that the first lookup left the item linked.
    EXPECT_EQ(items_[3], vog_unlimited_queue_get_element(list, nullptr, 0));
    // A key finds its item anywhere in the list; removal unlinks only it.
    EXPECT_EQ(items_[1], vog_unlimited_queue_get_element(list, items_[1], 1));
    EXPECT_EQ(nullptr, vog_unlimited_queue_get_element(list, items_[1], 0));
    EXPECT_EQ(items_[0], vog_unlimited_queue_get_element(list, items_[0], 1));
    // An unknown key answers null and does not fall back to the newest item.
    EXPECT_EQ(nullptr, vog_unlimited_queue_get_element(list, items_[7], 1));
    // Items 0 and 1 are gone, so removing the newest, item 3, leaves only item 2 for the next
    // lookup.
    EXPECT_EQ(items_[3], vog_unlimited_queue_get_element(list, nullptr, 1));
    EXPECT_EQ(items_[2], vog_unlimited_queue_get_element(list, nullptr, 0));
    EXPECT_EQ(nullptr, vog_unlimited_queue_get_element(nullptr, nullptr, 0));
    // The remaining node is freed with the list (the leak check sees it).
    vog_unlimited_queue_destroy(list);
}

}  // namespace
