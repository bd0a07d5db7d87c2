// The EU interpreter's loop counters (see eu_interpreter.h): LPC0-LPC7,
// file 2 registers 120-127, written by a move (the MOVIMM before a counted
// loop) and read as a source, and the loop-counter compare LPCMP / LPCMPI.
//
// The compare's word holds more than its operands: bits 23-24 the action on
// the counter after the compare (0 none, 1 add the increment, 2 set the
// counter to 0, 3 set every counter to 0), bits 2-7 the increment, which
// overlay the upper bits of source 0's register field, so the counter is
// LPC0-LPC3 by bits 0-1 of that field (the field of LPC0, 120, has bits
// 0-1 clear). LPCMPI's bound is bits 12-22: bits 23-27 above its short
// immediate carry the action and the compare. The compare reads the counter
// as it stands before the action, as the MIR interpreter's loop-counter
// compare does, and writes its predicate like ICMP.
#include "kit/eu_interpreter.h"

#include <string>

#include "scm_internal.h"

namespace scmkit {

bool EuInterpreter::loopCounterCompare(size_t index, const EuInst& in) {
    const EuOperand& counter = in.src[0];
    if (counter.file != kEuFileSpecial)
        return fail(index, &in, "a loop-counter compare whose source 0 is no special register");
    const uint32_t n = counter.reg & 3u;
    const uint32_t increment = (counter.reg >> 2) & 63u;
    const uint32_t action = static_cast<uint32_t>(in.word >> 23) & 3u;
    if (!l_->lpcSet[n])
        return fail(index, &in, "compares LPC" + std::to_string(n) + ", which nothing set");
    uint32_t src[3][4] = {}, res[4] = {};
    src[0][0] = l_->lpc[n];
    if (in.base == 0xC94u)
        src[1][0] = static_cast<uint32_t>(in.word >> 12) & 0x7FFu;
    else if (!readOperand(index, in, 1, 0, &src[1][0]))
        return false;
    if (MirInterpreter::evaluate(EU_OP_ICMP, in.isSigned, in.compare, 0, res, src) != MirInterpreter::kWritten)
        return fail(index, &in, "compare code " + std::to_string(in.compare) + " writes nothing");
    switch (action) {
    case 1: l_->lpc[n] += increment; break;
    case 2: l_->lpc[n] = 0; break;
    case 3:
        for (uint32_t i = 0; i < 8; ++i) {
            l_->lpc[i] = 0;
            l_->lpcSet[i] = true;
        }
        break;
    default: break;
    }
    return writeDst(index, in, 0, res[0]);
}

}  // namespace scmkit
