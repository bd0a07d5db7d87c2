// The async-mode vertical-blank wait on a simulated display: blanks come at
// a phase and period of the test's choosing, the clock moves only when the
// waiter sleeps or queries. The frame loop stands for a player that renders
// and presents back to back.
#include <gtest/gtest.h>

#include <algorithm>

#include "vog_display_vblank.h"

namespace {

struct SimDisplay : vog_vblank_source {
    uint64_t t = 0;
    uint64_t phase = 0;        // time of blank 1
    uint64_t period = 16667;   // the display's real period
    uint64_t wake = 0;         // a sleep returns this late
    uint64_t query_cost = 0;   // time one query takes
    bool hold = false;         // the counter does not move
    int fail_after = -1;       // queries that succeed before one fails
    bool sleep_fails = false;  // sleeps return early and say so
    int queries = 0;
    int sleeps = 0;
    int reads = 0;             // clock reads

    uint64_t CountAt(uint64_t when) const
    {
        if (hold || when < phase)
            return hold ? 7 : 0;
        return (when - phase) / period + 1;
    }
    uint64_t BlankTime(uint64_t count) const { return phase + (count - 1) * period; }

    uint64_t now_us() override
    {
        ++reads;
        return t;
    }
    bool sleep_until_us(uint64_t when) override
    {
        EXPECT_GE(when, t) << "sleep into the past";
        ++sleeps;
        if (sleep_fails) {  // returns half way
            t += (when - t) / 2 + 1;
            return false;
        }
        t = std::max(t, when) + wake;
        return true;
    }
    // The waiter's bounds of its latest blank hold that blank's real time.
    void ExpectAnchorHolds(const vog_vblank_waiter& w) const
    {
        if (!w.anchored())
            return;
        const uint64_t real = BlankTime(w.anchor_count());
        EXPECT_LT(w.anchor_earliest_us(), real) << "blank " << w.anchor_count();
        EXPECT_GE(w.anchor_latest_us(), real) << "blank " << w.anchor_count();
    }
    bool query(uint64_t* count) override
    {
        if (fail_after >= 0 && queries >= fail_after)
            return false;
        t += query_cost;
        ++queries;
        *count = CountAt(t);
        return true;
    }
};

struct Case {
    const char* name;
    uint64_t phase, real_period, mode_period, wake, query_cost;
};

// The display mode's period is right, or a rounding away from it.
const Case kCases[] = {
    {"exact, ideal timers", 5000, 16667, 16667, 0, 0},
    {"exact, late wake-ups", 3210, 16667, 16667, 80, 6},
    {"50 Hz", 11111, 20000, 20000, 55, 3},
    {"mode rounded down", 700, 16683, 16666, 60, 4},
    {"mode rounded up", 9000, 16650, 16666, 60, 4},
};

TEST(VblankWait, EachFrameMeetsTheNextBlankSoonAfterItAndWithFewQueries)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SimDisplay d;
        d.phase = c.phase;
        d.period = c.real_period;
        d.wake = c.wake;
        d.query_cost = c.query_cost;
        vog_vblank_waiter w;
        int64_t last = -1;
        int steady_queries = 0;
        const int frames = 120;
        for (int k = 0; k < frames; ++k) {
            const int before = d.queries;
            uint64_t count = 0;
            ASSERT_EQ(w.wait(last, c.mode_period, c.mode_period + 4000, d, &count),
                      vog_vblank_waiter::NEW_BLANK)
                << "frame " << k;
            if (k > 0) {
                // The frame came before the next blank: it gets exactly that
                // one, and is released soon after it.
                ASSERT_EQ(int64_t(count), last + 1) << "frame " << k;
                const uint64_t late = d.t - d.BlankTime(count);
                EXPECT_LE(late, vog_vblank_waiter::POLL_US + c.wake + 2 * c.query_cost)
                    << "frame " << k;
            }
            if (k >= 10)
                steady_queries += d.queries - before;
            d.ExpectAnchorHolds(w);
            last = int64_t(count);
            d.t += uint64_t(k * 3779 % 9000);  // the frame's own work
        }
        // Polling each millisecond would take about a dozen queries a frame.
        EXPECT_LE(steady_queries, 3 * (frames - 10));
        EXPECT_TRUE(w.anchored());
    }
}

// A check right after a sleep takes the time it slept until as its start:
// one clock read per check, and one more for the first of each wait.
TEST(VblankWait, ChecksAfterASleepReadTheClockOnce)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SimDisplay d;
        d.phase = c.phase;
        d.period = c.real_period;
        d.wake = c.wake;
        d.query_cost = c.query_cost;
        vog_vblank_waiter w;
        int64_t last = -1;
        for (int k = 0; k < 60; ++k) {
            const int queries = d.queries, reads = d.reads;
            uint64_t count = 0;
            ASSERT_EQ(w.wait(last, c.mode_period, c.mode_period + 4000, d, &count),
                      vog_vblank_waiter::NEW_BLANK);
            EXPECT_EQ(d.reads - reads, d.queries - queries + 1) << "frame " << k;
            last = int64_t(count);
            d.t += 2000;
        }
    }
}

// Sleeps that fail return early: the waiter reads the clock instead of
// taking the time it meant to sleep until, so its bounds stay true, and it
// still meets each blank.
TEST(VblankWait, FailingSleepsDoNotMisleadTheBounds)
{
    SimDisplay d;
    d.phase = 4321;
    vog_vblank_waiter w;
    int64_t last = -1;
    for (int k = 0; k < 40; ++k) {
        d.sleep_fails = k % 3 != 2;
        uint64_t count = 0;
        const vog_vblank_waiter::result r = w.wait(last, 16667, 20667, d, &count);
        ASSERT_NE(r, vog_vblank_waiter::QUERY_FAILED);
        if (r == vog_vblank_waiter::NEW_BLANK && k > 0) {
            EXPECT_EQ(int64_t(count), last + 1) << "frame " << k;
        }
        d.ExpectAnchorHolds(w);
        last = int64_t(count);
        d.t += 1500;
    }
}

TEST(VblankWait, AFrameAfterTheBlankGoesAtOnce)
{
    SimDisplay d;
    d.phase = 1000;
    vog_vblank_waiter w;
    uint64_t count = 0;
    ASSERT_EQ(w.wait(-1, 16667, 20667, d, &count), vog_vblank_waiter::NEW_BLANK);
    EXPECT_EQ(count, 0u);
    d.t = 50000;  // blanks 1 to 3 have come meanwhile
    ASSERT_EQ(w.wait(0, 16667, 20667, d, &count), vog_vblank_waiter::NEW_BLANK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(d.queries, 2);
    EXPECT_EQ(d.sleeps, 0);
}

TEST(VblankWait, AStalledCounterSkipsAfterTheLimitWithoutSpinning)
{
    SimDisplay d;
    d.hold = true;
    d.t = 123456;
    vog_vblank_waiter w;
    uint64_t count = 0;
    ASSERT_EQ(w.wait(-1, 16667, 20667, d, &count), vog_vblank_waiter::NEW_BLANK);
    ASSERT_EQ(count, 7u);
    const uint64_t start = d.t;
    EXPECT_EQ(w.wait(7, 16667, 20667, d, &count), vog_vblank_waiter::NO_BLANK);
    EXPECT_EQ(count, 7u);
    EXPECT_GE(d.t, start + 20667);
    EXPECT_LE(d.t, start + 20667 + vog_vblank_waiter::POLL_US);
    // One query a millisecond at most: 21 waits and the first check.
    EXPECT_LE(d.queries, 1 + 1 + 21);
    EXPECT_GE(d.queries, 1 + 1 + 2);
}

TEST(VblankWait, AFailingQueryEndsTheWait)
{
    SimDisplay d;
    d.hold = true;
    d.fail_after = 3;
    vog_vblank_waiter w;
    uint64_t count = 0;
    ASSERT_EQ(w.wait(-1, 16667, 20667, d, &count), vog_vblank_waiter::NEW_BLANK);
    EXPECT_EQ(w.wait(7, 16667, 20667, d, &count), vog_vblank_waiter::QUERY_FAILED);
    EXPECT_EQ(d.queries, 3);
    d.fail_after = 0;
    EXPECT_EQ(w.wait(7, 16667, 20667, d, &count), vog_vblank_waiter::QUERY_FAILED);
}

TEST(VblankWait, ACounterThatGoesBackIsFollowed)
{
    SimDisplay d;
    d.phase = 2000;
    vog_vblank_waiter w;
    int64_t last = -1;
    uint64_t count = 0;
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(w.wait(last, 16667, 20667, d, &count), vog_vblank_waiter::NEW_BLANK);
        last = int64_t(count);
    }
    // The counter restarts (a mode set): the old timing is dropped and the
    // new blanks are met again.
    d.phase = d.t + 5000;
    d.period = 20000;
    ASSERT_EQ(w.wait(last, 20000, 24000, d, &count), vog_vblank_waiter::NEW_BLANK);
    EXPECT_EQ(count, 0u);
    last = 0;
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(w.wait(last, 20000, 24000, d, &count), vog_vblank_waiter::NEW_BLANK);
        EXPECT_EQ(int64_t(count), last + 1);
        EXPECT_LE(d.t - d.BlankTime(count), vog_vblank_waiter::POLL_US);
        last = int64_t(count);
    }
}

}  // namespace
