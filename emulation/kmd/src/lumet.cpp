// Lumet vision: the kernel-driven overlay mode the driver switches on and
// off by private escapes. Compact payload {sub-code, u64 address, u32 size,
// u64 address, u32 size, 0}: the query answers the overlay information block
// at the first address and the five parameters at the second.
#include <cstring>

#include "periphery.h"
#include "state.h"
#include "wire.h"

namespace qvemu {
namespace {

using namespace wire;

constexpr uint32_t kQuery = 3, kStart = 4, kStop = 5;
constexpr uint32_t kInfoBytes = sizeof(LumetAnswer::overlayInfo);
constexpr uint32_t kParamBytes = sizeof(LumetAnswer::params);

}  // namespace

bool IsLumetSubCode(uint32_t subCode) {
    return subCode == kQuery || subCode == kStart || subCode == kStop;
}

uint32_t HandleLumet(State& s, int card, const uint8_t* p) {
    LumetCardState& l = s.cards[card].lumet;
    switch (Get32(p, 0)) {
    case kQuery: {
        uint64_t info = Get64(p, 4), params = Get64(p, 16);
        if (info == 0 || params == 0 || Get32(p, 12) < kInfoBytes || Get32(p, 24) < kParamBytes)
            return kStatusNotSupported;
        std::memcpy(Ptr(info), l.answer.overlayInfo, kInfoBytes);
        std::memcpy(Ptr(params), l.answer.params, kParamBytes);
        l.counts.queries++;
        return kStatusOk;
    }
    case kStart:
        l.counts.starts++;
        l.counts.started = true;
        return kStatusOk;
    default:
        l.counts.stops++;
        l.counts.started = false;
        return kStatusOk;
    }
}

void SetLumetAnswer(int card, const LumetAnswer& answer) {
    StateLock s;
    if (card >= 0 && static_cast<size_t>(card) < s->cards.size())
        s->cards[card].lumet.answer = answer;
}

LumetCounts LumetActivity(int card) {
    StateLock s;
    if (card < 0 || static_cast<size_t>(card) >= s->cards.size())
        return LumetCounts{};
    return s->cards[card].lumet.counts;
}

}  // namespace qvemu
