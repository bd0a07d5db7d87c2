#include "vog_display_vblank.h"

#include <algorithm>

namespace {

// Projections further than this many periods are not trusted to narrow a
// fresh observation (the display mode's refresh is a rounded figure).
constexpr uint64_t kMaxProjectedPeriods = 8;

// How far the display's real period may be from the mode's over `periods`
// periods (1/256 of each, and a microsecond of rounding).
uint64_t Slack(uint64_t periods, uint64_t period_us)
{
    return periods * (period_us / 256 + 1);
}

}  // namespace

void vog_vblank_waiter::observe(uint64_t count, uint64_t before, uint64_t after,
                                uint64_t period_us)
{
    if (checked_ && count > checked_count_ && after >= checked_us_) {
        // Blank `count` came after the previous check began and by the end
        // of this one.
        uint64_t lo = checked_us_;
        uint64_t hi = after;
        if (anchored_ && count > anchor_count_ &&
            count - anchor_count_ <= kMaxProjectedPeriods) {
            const uint64_t k = count - anchor_count_;
            const uint64_t shift = k * period_us;
            const uint64_t slack = Slack(k, period_us);
            const uint64_t plo = earliest_us_ + shift > slack ? earliest_us_ + shift - slack : 0;
            const uint64_t phi = latest_us_ + shift + slack;
            // Keep the projection of the old interval where it agrees.
            if (std::max(lo, plo) <= std::min(hi, phi)) {
                lo = std::max(lo, plo);
                hi = std::min(hi, phi);
            }
        }
        anchored_ = true;
        anchor_count_ = count;
        earliest_us_ = lo;
        latest_us_ = hi;
    } else if (checked_ && count < checked_count_) {
        anchored_ = false;  // the counter went back: start over
    }
    checked_ = true;
    checked_count_ = count;
    checked_us_ = before;
}

bool vog_vblank_waiter::check(vog_vblank_source& source, uint64_t period_us, uint64_t before,
                              uint64_t* count, uint64_t* after)
{
    uint64_t c = 0;
    if (!source.query(&c))
        return false;
    *after = source.now_us();
    observe(c, before, *after, period_us);
    *count = c;
    return true;
}

uint64_t vog_vblank_waiter::next_check(uint64_t count, uint64_t period_us, uint64_t now) const
{
    const uint64_t poll = now + POLL_US;
    if (!anchored_ || count < anchor_count_ || count - anchor_count_ >= kMaxProjectedPeriods)
        return poll;
    // The blank after `count` comes in (earliest, latest]: check in the
    // middle (which halves the interval either way), then at the end, then
    // poll.
    const uint64_t k = count - anchor_count_ + 1;
    const uint64_t slack = Slack(k, period_us);
    const uint64_t base = earliest_us_ + k * period_us;
    const uint64_t earliest = base > slack ? base - slack : 0;
    const uint64_t latest = latest_us_ + k * period_us + slack;
    const uint64_t middle = earliest + (latest - earliest) / 2;
    if (now < middle)
        return middle;
    if (now < latest)
        return std::min(latest, poll);
    return poll;
}

vog_vblank_waiter::result vog_vblank_waiter::wait(int64_t last, uint64_t period_us,
                                                  uint64_t limit_us, vog_vblank_source& source,
                                                  uint64_t* count)
{
    uint64_t c = 0;
    uint64_t now = 0;
    if (!check(source, period_us, source.now_us(), &c, &now))
        return QUERY_FAILED;
    *count = c;
    if (int64_t(c) != last)
        return NEW_BLANK;
    const uint64_t deadline = now + limit_us;
    while (now < deadline) {
        const uint64_t next = std::min(next_check(c, period_us, now), deadline);
        const bool slept = source.sleep_until_us(next);
        if (!check(source, period_us, slept ? next : source.now_us(), &c, &now))
            return QUERY_FAILED;
        *count = c;
        if (int64_t(c) != last)
            return NEW_BLANK;
    }
    return NO_BLANK;
}
