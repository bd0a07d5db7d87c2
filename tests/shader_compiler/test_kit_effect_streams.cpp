// The kit's memory-effect streams: two runs' logs agree when every resource
// sees its own accesses in one order, with each synchronisation in the
// streams it orders. A table of log pairs, each with the verdict the memory
// model gives (kit/effect_streams.h).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/effect_streams.h"

using namespace scmkit;

namespace {

// The low 16 bits of each word are the opcode, the same values the cell tests execute: 0x1817,
// 0x18B0, 0x112B, 0x1980 and 0x18C0. The payloads built below must keep the layouts noted here,
// since the UAV sits first in a store but second in a reduction.
constexpr uint32_t kStore = 0x80061817u;       // STR_IND: uav, address, channel and value pairs
constexpr uint32_t kReduction = 0x800718B0u;   // GM_REDUI_IND: code, uav, address, operand
constexpr uint32_t kSharedWrite = 0x8000112Bu; // SM_WR_IND: dword and value pairs
constexpr uint32_t kSync = 0x80001980u;
constexpr uint32_t kGmSync = 0x804018C0u;

// One channel and value pair, with the channel fixed at 0.
MirEvent store(uint32_t uav, uint32_t address, uint32_t value) { return {kStore, {uav, address, 0u, value}}; }
// The leading 0 is the reduction code for an add, so the UAV lands in the second place.
MirEvent atomic(uint32_t uav, uint32_t address, uint32_t operand) { return {kReduction, {0u, uav, address, operand}}; }
MirEvent shared(uint32_t dword, uint32_t value) { return {kSharedWrite, {dword, value}}; }
MirEvent sync(uint32_t word) { return {word, {}}; }

// Both logs are split by one joint list of UAVs, so a UAV that only one of them touches is still
// compared. In the missing access row, b never names UAV 1 and the list gets it from a. Repeated
// entries do no harm to the comparison because both sides use the same list.
bool agree(const std::vector<MirEvent>& a, const std::vector<MirEvent>& b) {
    std::vector<uint32_t> uavs = effectUavs(a);
    for (uint32_t u : effectUavs(b))
        uavs.push_back(u);
    return effectStreams(a, uavs) == effectStreams(b, uavs);
}

}  // namespace

TEST(KitEffectStreams, RunsAgreeWhenEachResourceKeepsItsOrder) {
    struct Case {
        const char* name;
        std::vector<MirEvent> a, b;
        bool agree;
    };
    // A GM_SYNC orders accesses of every UAV but not shared memory, while a SYNC orders both. In
    // the row with another UAV, UAV 0 sees store then GM_SYNC in both logs, but UAV 1 sees GM_SYNC
    // then store in one and the reverse in the other, so the verdict is false.
    const Case cases[] = {
        {"a store to UAV 1 passes atomics on UAV 0", {atomic(0, 0, 5), atomic(0, 4, 6), store(1, 0, 7)},
         {store(1, 0, 7), atomic(0, 0, 5), atomic(0, 4, 6)}, true},
        {"two stores to one UAV swapped", {store(0, 0, 1), store(0, 4, 2)}, {store(0, 4, 2), store(0, 0, 1)}, false},
        {"a store and an atomic of one UAV swapped", {store(2, 0, 1), atomic(2, 0, 3)}, {atomic(2, 0, 3), store(2, 0, 1)},
         false},
        {"the same accesses, one value differs", {store(0, 0, 1), store(1, 0, 2)}, {store(0, 0, 1), store(1, 0, 3)},
         false},
        {"a shared write passes a UAV store", {shared(3, 1), store(0, 0, 2)}, {store(0, 0, 2), shared(3, 1)}, true},
        {"two shared writes swapped", {shared(3, 1), shared(4, 2)}, {shared(4, 2), shared(3, 1)}, false},
        {"a UAV store crosses a GM_SYNC", {store(0, 0, 1), sync(kGmSync)}, {sync(kGmSync), store(0, 0, 1)}, false},
        {"a store to another UAV crosses a GM_SYNC", {store(0, 0, 1), sync(kGmSync), store(1, 0, 2)},
         {store(0, 0, 1), store(1, 0, 2), sync(kGmSync)}, false},
        {"a shared write crosses a GM_SYNC", {shared(3, 1), sync(kGmSync)}, {sync(kGmSync), shared(3, 1)}, true},
        {"a shared write crosses a SYNC", {shared(3, 1), sync(kSync)}, {sync(kSync), shared(3, 1)}, false},
        {"a SYNC and a GM_SYNC swapped", {sync(kSync), sync(kGmSync)}, {sync(kGmSync), sync(kSync)}, false},
        {"a synchronisation missing", {store(0, 0, 1), sync(kSync)}, {store(0, 0, 1)}, false},
        {"an access missing", {store(0, 0, 1), store(1, 0, 1)}, {store(0, 0, 1)}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(agree(c.a, c.b), c.agree) << c.name;
        // The verdict must not depend on which log supplies the UAV list first.
        EXPECT_EQ(agree(c.b, c.a), c.agree) << c.name << " (the other way round)";
        EXPECT_TRUE(agree(c.a, c.a)) << c.name;
    }
}
