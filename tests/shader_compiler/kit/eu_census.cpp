// What compiled EU code holds (see eu_census.h).
#include "kit/eu_census.h"

#include <set>
#include <string>
#include <utility>

#include "kit/eu_decode.h"

namespace scmkit {

void euCensusAdd(const std::vector<uint64_t>& words, EuCensus* c) {
    bool loop = false, flag = false, indexed = false, guarded = false, call = false, lpc = false, slots = false,
         sample = false, indexedWrite = false, groupBranch = false;
    std::vector<int64_t> callsAt;            // the words of the calls
    std::set<int64_t> callTargets;
    std::vector<std::pair<int64_t, int64_t>> loopSpans;   // a backward branch's target and the branch
    bool previousGrouped = false;            // the word before is tied to the next one
    for (size_t i = 0; i < words.size(); ++i) {
        EuInst in;
        std::string why;
        if (!euDecode(words[i], &in, &why)) {
            previousGrouped = false;
            continue;
        }
        flag |= in.setCC && !in.threeSource() && !in.isBranch() &&
                !in.has(kEuAttrRaw | kEuAttrShortImm | kEuAttrMemory | kEuAttrSample);
        sample |= in.has(kEuAttrSample);
        indexed |= in.dst.file == kEuFileIndexed;
        for (const EuOperand& s : in.src)
            indexed |= s.file == kEuFileIndexed;
        const std::string name = in.name();
        indexedWrite |= (in.has(kEuAttrDst) && in.dst.file == kEuFileIndexed) || name == "EMIT_IO" ||
                        name == "EMITCUT_IO";
        // A loop-counter branch reaches the words as the loop-counter
        // compare and a branch on its predicate.
        lpc |= name == "IBLPC" || name == "LPCMP" || name == "LPCMPI";
        const bool tiedIn = previousGrouped;
        previousGrouped = in.grouped;
        if (!in.isBranch())
            continue;
        const int64_t at = static_cast<int64_t>(i);
        loop |= in.branchOffset < 0;
        if (in.branchOffset < 0)
            loopSpans.emplace_back(at + in.branchOffset, at);
        // Decided by a predicate: under a guard, or testing one (B, BL,
        // IFANY, IFALL on P1-P15); P7 is always true (the live mask).
        const bool predicateForm = in.base >= 0x1900u && in.base <= 0x1903u && in.src[0].file == kEuFileSpecial &&
                                   in.src[0].reg >= 1 && in.src[0].reg <= 15 && in.src[0].reg != 7;
        guarded |= (in.predReg != 0 && in.predReg != 7) || predicateForm;
        if (name == "BL" || name == "IBL") {
            call = true;
            callsAt.push_back(at);
            callTargets.insert(at + in.branchOffset);
        }
        slots |= in.delaySlots > 0;
        groupBranch |= tiedIn;
    }
    bool callInLoop = false;
    for (int64_t at : callsAt)
        for (const auto& [from, to] : loopSpans)
            callInLoop |= at >= from && at < to;
    c->agree++;
    c->loops += loop;
    c->flagWrites += flag;
    c->indexed += indexed;
    c->guarded += guarded;
    c->calls += call;
    c->loopCounter += lpc;
    c->delaySlots += slots;
    c->samples += sample;
    c->indexedWrites += indexedWrite;
    c->callsInLoops += callInLoop;
    c->routines += callTargets.size() >= 2;
    c->branchGroups += groupBranch;
}

}  // namespace scmkit
