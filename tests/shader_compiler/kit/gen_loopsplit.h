// Test kit of loop splitting: simple counted loops with one sample in the
// body, as the flow-control translators make them, built from a description (the
// counter's kind, start, limit, step and test; where the sample's
// coordinate comes from; extra induction variables; reads after the loop),
// and a seeded generator of such descriptions. The fixture loads r4 and r8 from the
// inputs (values that differ per input set) and writes what the body adds
// up to the output registers.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "kit/flow_kit.h"

namespace scmkit {

struct SplitLoopSpec {
    bool floatLoop = false;
    MIR_SRC_REG start = MirKit::imm(0);
    MIR_SRC_REG limit = MirKit::imm(10);   // a kind-0 limit register becomes (r8 & 7) + 2
    MIR_SRC_REG step = MirKit::imm(1);   // a kind-0 step register is set to (r8 & 3) + 1 before the loop
    uint32_t compare = SCM_CMP_GE;
    bool isSigned = true;
    enum Coord {
        kFromCounter,    // t = counter + r8 (float loop: counter + 0.25), sample(t)
        kFromInput,      // sample(r4): nothing of the loop
        kWrittenLater,   // sample(r52), r52 = r8 + counter written after the sample in the body
        kFromVariable,   // sample(x), x a second induction variable
        kCounterDirect,  // sample(counter)
        kSelfUpdated,    // r60 = r60 XOR counter, sample(r60): the producer reads its own previous result
    } coord = kFromCounter;
    bool coordReadAfter = false;       // the coordinate register (r24 of kFromCounter) is written out after the loop
    bool coordReadBefore = false;      // ...and added up at the top of the body (the previous step's value)
    uint32_t samples = 1;              // 0, 1 or 2 samples in the body
    bool variable = false;             // a second induction variable x (r36) stepping by xStep
    bool variableIsInt = false;        // x integer (IADD) rather than float (FADD)
    uint32_t xStart = 0x3F800000u;     // 1.0
    uint32_t xStep = 0x3F000000u;      // 0.5
    bool counterInSource1 = false;     // the update as counter = step + counter
    bool readAfter = false;            // the counter is written to an output after the loop
    bool startUnknown = false;         // the counter starts from an input computation, not a move
    uint32_t flow = SCM_FLOW_LOOP;
    uint32_t extraAlu = 0;             // plain additions into the accumulator
    uint32_t counterReg = 16;
};

struct SplitLoopBuilt {
    MIR_INST_KRV* test = nullptr;
    MIR_INST_KRV* sample = nullptr;
    MIR_INST_KRV* update = nullptr;
    MIR_INST_KRV* back = nullptr;
    MIR_INST_KRV* variableUpdate = nullptr;
};

// Appends the loop to the program (the instructions before it included).
SplitLoopBuilt appendSplitLoop(FlowProgram& p, const SplitLoopSpec& s, uint32_t acc);
// One loop program: inputs, the loop, the outputs; blocks and flow graphs
// built. A data-flow analysis is run and freed (reads of registers nothing
// writes become immediates before the comparison).
SplitLoopBuilt buildSplitLoop(MirKit& kit, const SplitLoopSpec& s);
// The same as routine 0 of a compile's shader (its list replaced).
SplitLoopBuilt buildSplitLoop(SCM_SHADER_INFO_KRV* sh, const SplitLoopSpec& s);
// A seeded description: splittable shapes most of the time, every step kind, both
// counter kinds, extra variables now and then, and shapes the split refuses.
SplitLoopSpec seededSplitLoop(std::mt19937& rng);

}  // namespace scmkit
