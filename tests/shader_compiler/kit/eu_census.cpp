// What compiled EU code holds (see eu_census.h).
#include "kit/eu_census.h"

#include <string>

#include "kit/eu_decode.h"

namespace scmkit {

void euCensusAdd(const std::vector<uint64_t>& words, EuCensus* c) {
    bool loop = false, flag = false, indexed = false, guarded = false, call = false, lpc = false, slots = false,
         sample = false;
    for (uint64_t w : words) {
        EuInst in;
        std::string why;
        if (!euDecode(w, &in, &why))
            continue;
        flag |= in.setCC && !in.threeSource() && !in.isBranch() &&
                !in.has(kEuAttrRaw | kEuAttrShortImm | kEuAttrMemory | kEuAttrSample);
        sample |= in.has(kEuAttrSample);
        indexed |= in.dst.file == kEuFileIndexed;
        for (const EuOperand& s : in.src)
            indexed |= s.file == kEuFileIndexed;
        if (!in.isBranch())
            continue;
        const std::string name = in.name();
        loop |= in.branchOffset < 0;
        guarded |= in.predReg != 0 && in.predReg != 7;   // P7: always true
        call |= name == "BL" || name == "IBL";
        lpc |= name == "IBLPC";
        slots |= in.delaySlots > 0;
    }
    c->agree++;
    c->loops += loop;
    c->flagWrites += flag;
    c->indexed += indexed;
    c->guarded += guarded;
    c->calls += call;
    c->loopCounter += lpc;
    c->delaySlots += slots;
    c->samples += sample;
}

}  // namespace scmkit
