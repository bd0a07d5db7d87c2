// The EU-level check of the corpus: every corpus shader that compiles (option
// mask 0) is run word by word on the kit's EU interpreter and compared with
// its MIR run at the constant-immediate entrance over the same 16 input sets:
// the emits and kills must agree (floats bit for bit, within one unit in the
// last place where the code holds a transcendental). A shader that does not
// agree, or that either interpreter cannot run or finish, fails the test
// unless it is on the kit's open-fault list with its reason (a compiler fault
// not mended yet or a part the interpreters do not model yet); a listed
// shader that agrees fails it too, so that the list shrinks as faults are
// mended.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "kit/corpus_kit.h"
#include "kit/eu_interpreter.h"
#include "kit/eu_open_faults.h"
#include "kit/scm_test_kit.h"
#include "scm_listing.h"

using namespace scmkit;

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
    std::string head = s.substr(0, s.find(' ', s.find('(') + 1));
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

bool sameValue(uint32_t a, uint32_t b, uint32_t ulps) {
    if (a == b)
        return true;
    if (ulps == 0 || ((a ^ b) & 0x80000000u) != 0 || (a & 0x7F800000u) == 0x7F800000u || (b & 0x7F800000u) == 0x7F800000u)
        return false;
    return (a > b ? a - b : b - a) <= ulps;
}

bool sameEvents(const std::vector<MirEvent>& a, const std::vector<MirEvent>& b, uint32_t ulps) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].opcode != b[i].opcode || a[i].values.size() != b[i].values.size())
            return false;
        for (size_t v = 0; v < a[i].values.size(); ++v)
            if (!sameValue(a[i].values[v], b[i].values[v], ulps))
                return false;
    }
    return true;
}

}  // namespace

TEST(ScmEuCorpus, EveryCompiledShaderRunsAsItsMir) {
    const std::vector<CorpusShader>& shaders = corpusShaders();
    ASSERT_GT(shaders.size(), 350u) << "corpus not found in " << corpusDir();
    MirCompareOptions o;
    o.inputSets = 16;
    o.stepBudget = 20000;
    std::map<std::string, int> outcomes;
    int compiled = 0, same = 0, openSeen = 0;
    for (const CorpusShader& s : shaders) {
        const BackendRun b = runBackend(s.tokens);
        if (!b.encoded)
            continue;
        compiled++;
        const OptionRun m = runWithOptions(s.tokens, 0, o);
        std::string outcome, detail;
        const uint32_t ulps = hasTranscendental(b.words) ? 1u : 0u;
        if (!m.runError.empty()) {
            outcome = "the MIR interpreter cannot run it: " + mirErrorKind(m.runError);
            detail = m.runError;
        }
        for (int set = 0; set < o.inputSets && outcome.empty(); ++set) {
            const MirRunRecord& ref = m.runs[static_cast<size_t>(set)];
            EuInterpreter eu;
            eu.stepBudget = o.stepBudget;
            eu.memory.seed = static_cast<uint64_t>(set);
            if (!eu.run(b.words)) {
                outcome = "the EU interpreter cannot run it: " + kindOf(eu.error);
                detail = eu.error;
            } else if (!ref.ok) {
                outcome = "the MIR run did not finish";
                detail = ref.error;
            } else if (!sameEvents(eu.events, ref.events, ulps) || eu.killed != ref.killed) {
                outcome = "the outputs differ";
                detail = "input set " + std::string(mirInputSetName(set)) + ": EU" + eventsText(eu.events) +
                         (eu.killed ? " killed" : "") + "\n  MIR" + eventsText(ref.events) + (ref.killed ? " killed" : "");
            }
        }
        const char* open = euOpenFault(s.name);
        if (outcome.empty()) {
            same++;
            EXPECT_EQ(open, nullptr) << s.name << " agrees at EU level now: it leaves the open-fault list (" << open
                                     << ")";
            continue;
        }
        outcomes[outcome]++;
        // A hint for the reader of the log: two input loads of one word read one slot.
        std::set<uint64_t> loads;
        bool sameLoad = false;
        for (uint64_t w : b.words) {
            EuInst in;
            std::string why;
            if (euDecode(w, &in, &why) && in.base == 0x1100u && !loads.insert(w & 0xFFFFFFFFu).second)
                sameLoad = true;
        }
        std::printf("eu corpus open %s | %s%s\n", s.name.c_str(), outcome.c_str(),
                    sameLoad ? " (two input loads read one slot)" : "");
        if (open != nullptr) {
            openSeen++;
            continue;
        }
        char line[SCM_LISTING_LINE_SIZE];
        std::string listing;
        for (size_t i = 0; i < b.words.size(); ++i) {
            scmPrintEUinst_n_krv(nullptr, &b.words[i], line, sizeof line, static_cast<int32_t>(i), 0xFFFF0400u);
            listing += std::to_string(i) + ": " + line + "\n";
        }
        ADD_FAILURE() << s.name << ": " << outcome << "\n" << detail << "\nEU code:\n" << listing;
    }
    for (const auto& [k, n] : outcomes)
        std::printf("eu corpus: %d shaders: %s\n", n, k.c_str());
    std::printf("eu corpus: %d compiled, %d agree at EU level, %d on the open-fault list\n", compiled, same, openSeen);
    EXPECT_EQ(static_cast<size_t>(openSeen), euOpenFaultCount());
}
