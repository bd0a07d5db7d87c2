// MIR runs in 2x2 quads (see mir_quad.h).
#include "kit/mir_quad.h"

#include <array>
#include <map>
#include <utility>

namespace scmkit {

namespace {

constexpr int kMaxRounds = 12;

// One execution of a DEALI in one lane: the instruction and how many times
// the lane ran it before.
using DealKey = std::pair<const MIR_INST_KRV*, uint32_t>;
using DealSources = std::map<DealKey, std::array<uint32_t, 4>>;

struct Lane {
    DealSources given;      // the sources the lanes recorded the round before
    DealSources seen;       // the sources this round reads
    std::map<const MIR_INST_KRV*, uint32_t> times;
    bool missing = false;   // a neighbour had no such execution
};

enum class QuadState { kPending, kSettled, kAlone };

}  // namespace

std::vector<MirRunRecord> mirRecordQuadRuns(SCM_SHADER_INFO_KRV* sh, const MirCompareOptions& options) {
    const int sets = options.inputSets;
    const int quads = sets / 4;
    std::vector<Lane> lanes(static_cast<size_t>(sets));
    std::vector<QuadState> state(static_cast<size_t>(quads), QuadState::kPending);
    MirCompareOptions o = options;
    o.quads = false;
    o.setUp = [&](int set, MirInterpreter& in) {
        if (options.setUp)
            options.setUp(set, in);
        const int quad = set / 4;
        if (quad >= quads)
            return;
        Lane& me = lanes[static_cast<size_t>(set)];
        me.seen.clear();
        me.times.clear();
        me.missing = false;
        in.quadDeal = [&, set, quad](const MIR_INST_KRV& m, uint32_t selector, uint32_t reps, const uint32_t src[4],
                                     uint32_t res[4]) {
            if (state[static_cast<size_t>(quad)] == QuadState::kAlone)
                return false;
            Lane& self = lanes[static_cast<size_t>(set)];
            const DealKey key{&m, self.times[&m]++};
            std::array<uint32_t, 4>& mine = self.seen[key];
            for (uint32_t c = 0; c < 4; ++c)
                mine[c] = c < reps ? src[c] : 0u;
            const uint32_t lane = static_cast<uint32_t>(set % 4);
            const uint32_t from = (selector >> (2u * lane)) & 3u;
            const Lane& other = lanes[static_cast<size_t>(quad * 4) + from];
            const auto it = other.given.find(key);
            if (it == other.given.end()) {
                self.missing = true;
                for (uint32_t c = 0; c < reps; ++c)
                    res[c] = src[c];   // a stand-in until the neighbour's value is known
                return true;
            }
            for (uint32_t c = 0; c < reps; ++c)
                res[c] = it->second[c];
            return true;
        };
    };
    std::vector<MirRunRecord> runs;
    bool rerun = true;
    for (int round = 0; rerun; ++round) {
        runs = mirRecordRuns(sh, o);
        rerun = false;
        bool alone = false;
        for (int q = 0; q < quads; ++q) {
            QuadState& st = state[static_cast<size_t>(q)];
            if (st != QuadState::kPending)
                continue;
            bool same = true, missing = false;
            for (int ln = 0; ln < 4; ++ln) {
                const Lane& l = lanes[static_cast<size_t>(q * 4 + ln)];
                same = same && l.seen == l.given;
                missing = missing || l.missing;
            }
            if (same && !missing) {
                st = QuadState::kSettled;
            } else if ((same && missing) || round + 1 >= kMaxRounds) {
                st = QuadState::kAlone;   // the lanes do not run the same DEALIs: the single-lane model
                alone = true;
            } else {
                for (int ln = 0; ln < 4; ++ln) {
                    Lane& l = lanes[static_cast<size_t>(q * 4 + ln)];
                    l.given = l.seen;
                }
                rerun = true;
            }
        }
        // A quad that runs alone now needs one more round in that model.
        rerun = rerun || alone;
    }
    for (int q = 0; q < quads; ++q)
        if (state[static_cast<size_t>(q)] == QuadState::kSettled)
            for (int ln = 0; ln < 4; ++ln)
                runs[static_cast<size_t>(q * 4 + ln)].quadLanes = 4;
    return runs;
}

}  // namespace scmkit
