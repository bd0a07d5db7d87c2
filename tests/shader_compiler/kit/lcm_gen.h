// Test kit of the redundancy passes: a builder of structured MIR programs
// (ifs, if/else, loops of flow type LOOP and ENDLOOP, calls) whose pending
// branches land on the next instruction, and a seeded generator of programs
// made of a few expressions over a few variables, computed again and again
// in arms, joins and loop bodies while their operands are now and then
// rewritten, with input loads (ILD) of a few input slots. The programs end by
// writing every variable to an output register.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/flow_kit.h"

namespace scmkit {

class StructuredProgram {
public:
    explicit StructuredProgram(MirKit& kit) : p_(kit), pending_(kit.shader()->routineCount) {}

    // Appends an instruction to routine r; the pending branches of r take it.
    MIR_INST_KRV* emit(uint32_t r, uint32_t opcode, uint32_t flow = SCM_FLOW_NONE);
    // dst = a op b on class-0 registers (b an immediate when `immediate`).
    MIR_INST_KRV* op(uint32_t r, uint32_t opcode, uint32_t dst, uint32_t a, uint32_t b, bool immediate = false);
    MIR_INST_KRV* movImm(uint32_t r, uint32_t dst, uint32_t value);
    // dst = the input slot's channel 0 (ILD of input register 0xC6000 + 4 x slot, vertex 0).
    MIR_INST_KRV* load(uint32_t r, uint32_t dst, uint32_t slot);
    // if (reg <cmp> value) skips to the else arm or the join.
    MIR_INST_KRV* ifBegin(uint32_t r, uint32_t reg, uint32_t cmp, uint32_t value);
    // Closes the then arm; the code that follows is the else arm.
    void elseBegin(uint32_t r);
    void ifEnd(uint32_t r);
    // counter = 0; LOOP (counter >= limit leaves) ... counter += 1; ENDLOOP.
    void loopBegin(uint32_t r, uint32_t counter, uint32_t limit);
    void loopEnd(uint32_t r);
    MIR_INST_KRV* call(uint32_t r, uint32_t callee);
    MIR_INST_KRV* ret(uint32_t r);
    // Output register `index` = reg.
    MIR_INST_KRV* output(uint32_t r, uint32_t index, uint32_t reg);
    void link() { p_.link(); }
    FlowProgram& flow() { return p_; }

private:
    struct If {
        MIR_INST_KRV* skip;
        MIR_INST_KRV* jump;
    };
    struct Loop {
        MIR_INST_KRV* head;
        uint32_t counter;
    };
    FlowProgram p_;
    std::vector<std::vector<MIR_INST_KRV*>> pending_;
    std::vector<If> ifs_;
    std::vector<Loop> loops_;
};

struct RedundancyShape {
    uint32_t statements = 16;
    uint32_t maxDepth = 3;
    bool loops = true;
    bool loads = true;
    bool subroutine = false;   // routine 1 computes too and is called from the main routine
};

// Variables of the generated programs: class-0 registers 4 x v, v = 1 .. 5,
// their first values read from registers 0x100 + 4 x v that nothing writes.
constexpr uint32_t kRedundancyVariables = 5;
inline uint32_t redundancyVar(uint32_t v) { return 4u * v; }

// Emits the program of `seed` into the kit (routines: 1, or 2 with
// shape.subroutine) and links it.
void generateRedundancyProgram(MirKit& kit, uint32_t seed, const RedundancyShape& shape = RedundancyShape());

}  // namespace scmkit
