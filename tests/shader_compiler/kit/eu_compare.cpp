// The EU-against-MIR comparison of the test kit (see eu_compare.h).
#include "kit/eu_compare.h"

#include "kit/effect_streams.h"
#include "kit/eu_interpreter.h"

#include <algorithm>
#include <cmath>

namespace scmkit {

namespace {


std::string eventText(const MirEvent& e) {
    std::string s = mirHex(e.opcode) + "(";
    for (size_t i = 0; i < e.values.size(); ++i)
        s += (i ? ", " : "") + mirHex(e.values[i]);
    return s + ")";
}

std::string eventsText(const std::vector<MirEvent>& v) {
    std::string s;
    for (const MirEvent& e : v)
        s += " " + eventText(e);
    return s;
}

// "what: why" of a failed run, the numbers left out.
std::string kindOf(const std::string& error) {
    std::string s = error;
    const size_t colon = s.rfind("): ");
    std::string why = colon == std::string::npos ? s.substr(s.find(": ") + 2) : s.substr(colon + 3);
    std::string op = "";
    const size_t paren = s.find(" (");
    if (paren != std::string::npos) {
        size_t b = paren + 2;
        if (s[b] == '(')
            b = s.find(") ", b) + 2;
        op = s.substr(b, s.find_first_of(". ", b) - b);
    }
    std::string out;
    for (char c : op + ": " + why)
        if (!(c >= '0' && c <= '9'))
            out += c;
    return out;
}

// Whether the code holds a transcendental (RCP to COS): their results, and
// the values computed from them, are compared within one unit in the last
// place (the EU's sequence around them differs: the multiply-add that
// reduces the angle is split in two at back-patching).
bool hasTranscendental(const std::vector<uint64_t>& code) {
    for (uint64_t w : code) {
        EuInst in;
        std::string why;
        if (euDecode(w, &in, &why) && in.base >= 0xD00u && in.base <= 0xD05u)
            return true;
    }
    return false;
}

// Finite a and b closer than the smallest normal float (exact in double).
bool belowSmallestNormal(uint32_t a, uint32_t b) {
    if ((a & 0x7F800000u) == 0x7F800000u || (b & 0x7F800000u) == 0x7F800000u)
        return false;
    const double d = static_cast<double>(scmBitsFloat_krv(a)) - static_cast<double>(scmBitsFloat_krv(b));
    return std::fabs(d) < 0x1p-126;
}

bool sameValue(uint32_t a, uint32_t b, uint32_t ulps, bool dx9Floats) {
    if (a == b || (dx9Floats && belowSmallestNormal(a, b)))
        return true;
    if (ulps == 0 || ((a ^ b) & 0x80000000u) != 0 || (a & 0x7F800000u) == 0x7F800000u || (b & 0x7F800000u) == 0x7F800000u)
        return false;
    return (a > b ? a - b : b - a) <= ulps;
}

// The events without a mask emission (EMITMSK) equal to the event right
// before it (see the header).
std::vector<MirEvent> withoutRepeatedMasks(const std::vector<MirEvent>& v) {
    std::vector<MirEvent> out;
    for (const MirEvent& e : v)
        if ((e.opcode & 0xFFFFu) != 0x1805u || out.empty() || !(out.back() == e))
            out.push_back(e);
    return out;
}

bool sameEvents(const std::vector<MirEvent>& a0, const std::vector<MirEvent>& b0, uint32_t ulps, bool dx9Floats) {
    const std::vector<MirEvent> a = withoutRepeatedMasks(a0), b = withoutRepeatedMasks(b0);
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].opcode != b[i].opcode || a[i].values.size() != b[i].values.size())
            return false;
        // An emit's channel values, then its control (EMITCLR: two
        // fields; EMIT_IO, EMITCUT_IO: then the element index); a kill's
        // value is no output.
        const uint32_t op16 = a[i].opcode & 0xFFFFu;
        const size_t trailing = op16 == 0x1803u || op16 == 0x180Eu ? a[i].values.size()
                                : op16 == 0x1808u || op16 == 0x180Cu || op16 == 0x180Du ? 2u
                                                                                         : 1u;
        const size_t channels = a[i].values.size() > trailing ? a[i].values.size() - trailing : 0u;
        for (size_t v = 0; v < a[i].values.size(); ++v)
            if (!sameValue(a[i].values[v], b[i].values[v], ulps, dx9Floats && v < channels))
                return false;
    }
    return true;
}

// The memory effects agree per resource (kit/effect_streams.h).
bool sameEffects(const std::vector<MirEvent>& a, const std::vector<MirEvent>& b, uint32_t ulps) {
    std::vector<uint32_t> uavs = effectUavs(a);
    for (uint32_t u : effectUavs(b))
        if (std::find(uavs.begin(), uavs.end(), u) == uavs.end())
            uavs.push_back(u);
    const auto x = effectStreams(a, uavs), y = effectStreams(b, uavs);
    if (x.size() != y.size())
        return false;
    for (const auto& [key, events] : x) {
        const auto other = y.find(key);
        if (other == y.end() || !sameEvents(events, other->second, ulps, false))
            return false;
    }
    return true;
}

bool hasDerivative(const std::vector<uint64_t>& code) {
    for (uint64_t w : code) {
        EuInst in;
        std::string why;
        if (euDecode(w, &in, &why) && in.base == 0xCA0u)
            return true;
    }
    return false;
}

}  // namespace

bool euIsPixelShader(const CorpusShader& s) {
    return !s.tokens.empty() && (s.dx10 ? (s.tokens[0] >> 16) == 0u : (s.tokens[0] >> 16) == 0xFFFFu);
}

std::string euCompareWithMir(const BackendRun& code, const OptionRun& m, const MirCompareOptions& o,
                             std::string* detail, uint32_t groupLanes, EuCompareStats* stats) {
    const std::vector<uint64_t>& words = code.words;
    const uint32_t ulps = hasTranscendental(words) ? 1u : 0u;
    if (!m.runError.empty()) {
        *detail = m.runError;
        return "the MIR interpreter cannot run it: " + mirErrorKind(m.runError);
    }
    const int sets = std::min(o.inputSets, static_cast<int>(m.runs.size()));
    // Groups of four lanes, lane i of group q reading input set 4q + i;
    // code that takes derivatives only where the MIR ran the group as a
    // quad (see the header).
    const bool derivatives = hasDerivative(words);
    auto quadRun = [&](int first) {
        if (groupLanes != 4 || sets % 4 != 0)
            return false;
        for (int ln = 0; derivatives && ln < 4; ++ln)
            if (m.runs[static_cast<size_t>(first + ln)].quadLanes != 4)
                return false;
        return true;
    };
    for (int first = 0, lanes = 1; first < sets; first += lanes) {
        lanes = first % 4 == 0 && quadRun(first) ? 4 : 1;
        if (stats != nullptr && lanes == 4 && derivatives)
            stats->derivativeQuads++;
        EuInterpreter eu;
        eu.lanes = static_cast<uint32_t>(lanes);
        eu.stepBudget = o.stepBudget;
        for (uint32_t ln = 0; ln < static_cast<uint32_t>(lanes); ++ln) {
            eu.lane(ln).memory.seed = static_cast<uint64_t>(first) + ln;
            eu.lane(ln).memory.layout = m.layout;   // the MIR runs' loop bounds and group size
        }
        eu.inputRegs = code.inputRegs;
        eu.inputUsages = code.inputUsages;
        const bool ran = eu.run(words);
        if (stats != nullptr) {
            stats->quadRuns += lanes > 1 ? 1u : 0u;
            stats->laneGuards += eu.laneGuards;
            stats->splitLaneGuards += eu.splitLaneGuards;
        }
        if (!ran) {
            *detail = eu.error;
            return "the EU interpreter cannot run it: " + kindOf(eu.error);
        }
        for (uint32_t ln = 0; ln < static_cast<uint32_t>(lanes); ++ln) {
            const int set = first + static_cast<int>(ln);
            const MirRunRecord& ref = m.runs[static_cast<size_t>(set)];
            if (!ref.ok) {
                *detail = ref.error;
                return "the MIR run did not finish";
            }
            const EuInterpreter::Lane& l = eu.lane(ln);
            if (!sameEvents(l.events, ref.events, ulps, o.dx9Floats) || l.killed != ref.killed) {
                *detail = "input set " + std::string(mirInputSetName(set)) +
                          (lanes > 1 ? " (lane " + std::to_string(ln) + " of a quad)" : std::string()) + ": EU" +
                          eventsText(l.events) + (l.killed ? " killed" : "") + "\n  MIR" + eventsText(ref.events) +
                          (ref.killed ? " killed" : "");
                return "the outputs differ";
            }
            if (!sameEffects(l.effects, ref.effects, ulps)) {
                *detail = "input set " + std::string(mirInputSetName(set)) +
                          (lanes > 1 ? " (lane " + std::to_string(ln) + " of a quad)" : std::string()) +
                          ": EU stores" + eventsText(l.effects) + "\n  MIR stores" + eventsText(ref.effects);
                return "the stores differ";
            }
        }
    }
    return "";
}

}  // namespace scmkit
