#include "kit/effect_streams.h"

#include <algorithm>
#include <set>

#include "kit/kit_memory.h"
#include "scm_mir.h"

namespace scmkit {

namespace {

// The UAV of a logged UAV store or UAV reduction (values: the store's uav
// first, a reduction's code then uav), kNone for any other effect.
constexpr uint32_t kNone = 0xFFFFFFFFu;
uint32_t uavOf(const MirEvent& e) {
    const uint32_t op16 = scmEuOp16(e.opcode);
    const KitCellOp k = kitCellOp(op16);
    if (k == kCellOpUavStore)
        return e.values.empty() ? kNone : e.values[0];
    if (k == kCellOpReduction && op16 >= 0x1800u)
        return e.values.size() < 2 ? kNone : e.values[1];
    return kNone;
}

}  // namespace

std::vector<uint32_t> effectUavs(const std::vector<MirEvent>& log) {
    std::set<uint32_t> u;
    for (const MirEvent& e : log)
        if (uavOf(e) != kNone)
            u.insert(uavOf(e));
    return std::vector<uint32_t>(u.begin(), u.end());
}

std::map<uint32_t, std::vector<MirEvent>> effectStreams(const std::vector<MirEvent>& log,
                                                        const std::vector<uint32_t>& uavs) {
    std::map<uint32_t, std::vector<MirEvent>> s;
    for (const MirEvent& e : log) {
        const uint32_t op16 = scmEuOp16(e.opcode);
        const uint32_t uav = uavOf(e);
        if (uav != kNone) {
            s[kEffectStreamUav + uav].push_back(e);
        } else if (kitCellOp(op16) == kCellOpSync) {
            s[kEffectStreamSync].push_back(e);
            for (uint32_t u : uavs)
                s[kEffectStreamUav + u].push_back(e);
            if (op16 == 0x1980u)   // SYNC orders shared memory too; GM_SYNC only the UAVs
                s[kEffectStreamShared].push_back(e);
        } else {
            s[kEffectStreamShared].push_back(e);   // shared writes and reductions
        }
    }
    return s;
}

}  // namespace scmkit
