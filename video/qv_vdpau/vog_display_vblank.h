// The async-mode wait for the next vertical blank. Instead of asking the
// kernel driver for the blank count every millisecond, the waiter keeps the
// interval in which the latest blank it saw must have happened (between the
// check that still gave the old count and the one that gave the new count)
// and sleeps until the middle of that interval moved on by one refresh
// period (widened by a small slack for a display whose real period is not
// quite the mode's); it checks then and, when the blank has not come yet,
// once more at the latest time it can come. Each check halves the interval,
// so after a few frames a frame needs two or three queries. Only when the
// blank has not come by the latest time either (a refresh slower than the
// display mode says, a stalled counter) does the waiter fall back to a check
// every millisecond, up to the limit.
//
// A check reads the clock before and after its query; a check right after a
// sleep takes the sleep's end as the time before it instead of reading the
// clock (the sleep returned no earlier, so the bound holds).
//
// The clock, the sleep and the count query come from a `vog_vblank_source`,
// so that the waiter can run on a simulated display.
#pragma once

#include <cstdint>

class vog_vblank_source {
public:
    virtual ~vog_vblank_source() = default;
    // Monotonic time in microseconds.
    virtual uint64_t now_us() = 0;
    // Returns at (or after) the monotonic time `when_us`: true; false when
    // the sleep failed and may have returned early.
    virtual bool sleep_until_us(uint64_t when_us) = 0;
    // The vertical-blank count; false when the query fails.
    virtual bool query(uint64_t* count) = 0;
};

class vog_vblank_waiter {
public:
    enum result { NEW_BLANK = 0, NO_BLANK = 1, QUERY_FAILED = 2 };
    static constexpr uint64_t POLL_US = 1000;

    // Waits until the count differs from `last` (compared as signed 64-bit
    // values) or `limit_us` has passed. `period_us` is the refresh period the
    // display mode gives. The count seen last is stored in *count (also on
    // NO_BLANK).
    result wait(int64_t last, uint64_t period_us, uint64_t limit_us, vog_vblank_source& source,
                uint64_t* count);

    // Read by tests: whether a blank's time is known, and its bounds.
    bool anchored() const { return anchored_; }
    uint64_t anchor_count() const { return anchor_count_; }
    uint64_t anchor_earliest_us() const { return earliest_us_; }
    uint64_t anchor_latest_us() const { return latest_us_; }

private:
    // One query; *after is the clock read after it. `before` is a time no
    // later than the query's start.
    bool check(vog_vblank_source& source, uint64_t period_us, uint64_t before, uint64_t* count,
               uint64_t* after);
    // Records a check that began at `before`, ended at `after` and gave `count`.
    void observe(uint64_t count, uint64_t before, uint64_t after, uint64_t period_us);
    // When to check next for the blank after `count`.
    uint64_t next_check(uint64_t count, uint64_t period_us, uint64_t now) const;

    bool checked_ = false;      // a check happened (its count and start below)
    uint64_t checked_count_ = 0;
    uint64_t checked_us_ = 0;
    bool anchored_ = false;     // blank `anchor_count_` came in (earliest, latest]
    uint64_t anchor_count_ = 0;
    uint64_t earliest_us_ = 0;
    uint64_t latest_us_ = 0;
};
