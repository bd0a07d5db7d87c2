// Test kit of the MIR loop passes: a builder of loops as the flow-control
// translators make them (DX9 LOOP with its trip-count move, REP, DX10 LOOP
// with its break test), with the loop tree of the loop-start instructions;
// a seeded generator of such programs; seeded simple counted loops (the
// loop-counter and loop-splitting passes' programs); and the invariant checker of the MIR
// lists after a loop pass (list links, branch targets and their marks, the
// loop tree, the lists linked through chainLink, forwarding links).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/scm_test_kit.h"

namespace scmkit {

class LoopProgram {
public:
    // Builds into routine r of a shader (its list is replaced by finish()).
    explicit LoopProgram(SCM_SHADER_INFO_KRV* sh, uint32_t routine = 0) : sh_(sh), routine_(routine) {}
    explicit LoopProgram(MirKit& kit, uint32_t routine = 0) : LoopProgram(kit.shader(), routine) {}

    // Appends an instruction; pending exits and skips land on it.
    MIR_INST_KRV* emit(uint32_t opcode, uint32_t flow = SCM_FLOW_NONE);
    MIR_INST_KRV* op(uint32_t opcode, uint32_t dst, MIR_SRC_REG a, MIR_SRC_REG b);
    MIR_INST_KRV* mov(uint32_t dst, MIR_SRC_REG a);
    MIR_INST_KRV* movImm(uint32_t dst, uint32_t value);

    // DX9 LOOP: the count moved into its register (a MOVIMM of `count`, or
    // with known = false the input register `countInput` & 7), the counter
    // cleared, the loop start IB GE counter, count (flow LOOP).
    MIR_INST_KRV* dx9Loop(int32_t count, bool known = true, uint32_t countInput = 0);
    // REP: the counter cleared, IB GE counter, immediate count (flow REP).
    MIR_INST_KRV* rep(uint32_t count);
    // DX10 LOOP: a counter cleared, the never-taken head, and unless
    // `breakFirst` "if (counter >= limit) break" as an IF around a BREAK; with
    // breakFirst the body starts with an unconditional BREAK.
    MIR_INST_KRV* dx10Loop(uint32_t limit, bool breakFirst = false);
    // An unconditional BREAK of the innermost loop.
    MIR_INST_KRV* breakNow();
    // if (reg <cmp> value) { ... } — the IF skips when the compare fails.
    MIR_INST_KRV* ifBegin(uint32_t reg, uint32_t cmp, uint32_t value);
    void ifEnd();
    // The counting and the closing back-branch (flow ENDLOOP, ENDREP for REP).
    MIR_INST_KRV* endLoop();
    // The closing moves of variables 1..kLoopVariables into output registers;
    // links the instructions as the routine's list.
    void finish();

    // Variables: class-0 registers 4 x v, v = 1 .. kLoopVariables.
    static constexpr uint32_t kLoopVariables = 5;
    static uint32_t var(uint32_t v) { return 4 * v; }
    size_t loopsOpen() const { return open_.size(); }

private:
    struct Open {
        MIR_INST_KRV* head;
        uint32_t counter;
        uint32_t flow;
        bool dx10;
        std::vector<MIR_INST_KRV*> breaks;
    };
    void openLoop(MIR_INST_KRV* head, uint32_t counter, uint32_t flow, bool dx10);

    SCM_SHADER_INFO_KRV* sh_;
    uint32_t routine_;
    std::vector<MIR_INST_KRV*> list_;
    uint32_t loops_ = 0;
    std::vector<Open> open_;
    std::vector<MIR_INST_KRV*> lastAtDepth_;   // last loop start closed at each depth (the next one's sibling)
    std::vector<MIR_INST_KRV*> pending_;       // branches whose target is the next instruction
    std::vector<MIR_INST_KRV*> ifs_;
};

// A seeded program of loops: straight assignments, DX9 loops of known and
// unknown trip counts (or DX10 loops with their break tests), nested two
// deep, REPs, loops that break at once, small and large bodies, ifs and
// breaks inside bodies; every loop ends.
void generateLoopProgram(SCM_SHADER_INFO_KRV* sh, uint32_t seed, bool dx10);
inline void generateLoopProgram(MirKit& kit, uint32_t seed, bool dx10) { generateLoopProgram(kit.shader(), seed, dx10); }

// ---------------------------------------------------------------------------
// Seeded simple loops, the loop-counter and loop-splitting passes' programs:
// after the inputs (loadSimpleLoopInputs) and acc = 0, one to three counted
// loops in a row, each "counter = start; loop { if (test) leave; body;
// counter += step }" with an integer (IB, IADD) or float (B_2SRC, FADD)
// counter, the counter register 16 now and then shared, tests that always
// end (counter >= limit, counter > limit, limit < counter; counting down:
// counter <= limit, counter < limit, limit > counter, signed), an update
// carrying the induction mark five times in six, bodies of 1-3 statements
// (acc updates, CLD_IO and ILD_IO indexed by the counter, EMIT_IO through
// it, plain reads of it); acc is written to the first output, counter 16 now
// and then to the next one after the loops. The shape's options draw only
// when on (with all of them off the programs are the ones the loop-counter
// tests always had):
// - stepKinds: the step an immediate, a predefined constant (kind 19:
//   integer loops 4 (1), 3 (all ones: the loop counts down from 16-257 to
//   0-5) and the float constants, large integer steps not in the split's
//   table; float loops 1.0, 0.5, 2.0, 4.0, 0.25) or a register set before
//   the loop;
// - sample: one sample (SAMP at the counter) per body, mixed into acc;
// - extraInductionVariables: 0-2 more basic induction variables per loop,
//   integer or float, of every step kind, updated once in the body (marked)
//   and read there before or after their update; some written to outputs
//   after the loops;
// - countTrips: a trip register per loop (0 before, + 1 first thing in the
//   body) written to an output, for checks of the trip count.
// ---------------------------------------------------------------------------
class FlowProgram;
enum SimpleStepKind : uint32_t { kSimpleStepImmediate, kSimpleStepPredefined, kSimpleStepRegister };
struct SimpleLoopShape {
    bool stepKinds = false;
    bool sample = false;
    bool extraInductionVariables = false;
    bool countTrips = false;
    static SimpleLoopShape all() {
        SimpleLoopShape s;
        s.stepKinds = s.sample = s.extraInductionVariables = s.countTrips = true;
        return s;
    }
};
struct SimpleInductionVariable {
    uint32_t reg = 0;
    bool isFloat = false;
    SimpleStepKind stepKind = kSimpleStepImmediate;
    uint32_t stepCode = 0;    // the predefined constant's code
    uint32_t start = 0;       // bits
    uint32_t stepValue = 0;   // bits of the step's value
    MIR_INST_KRV* update = nullptr;
};
struct SimpleLoop {
    MIR_INST_KRV* test = nullptr;     // the loop-start test (flow LOOP)
    MIR_INST_KRV* update = nullptr;   // the counter's update
    MIR_INST_KRV* sample = nullptr;   // the body's sample (shape.sample)
    uint32_t counter = 0;
    bool isFloat = false;
    SimpleStepKind stepKind = kSimpleStepImmediate;
    uint32_t start = 0, limit = 0, stepValue = 0;   // bits
    uint32_t compare = 0;
    bool swapped = false;   // the test reads "limit <cmp> counter"
    bool isSigned = false;
    uint32_t tripRegister = 0;   // shape.countTrips
    std::vector<SimpleInductionVariable> extra;
};
struct SimpleLoops {
    std::vector<SimpleLoop> loops;
    bool counterReadAfter = false;   // counter 16 is written to an output after the loops
};
constexpr uint32_t kSimpleLoopAcc = 40;          // the accumulator; 44 the indexed loads' value
constexpr uint32_t kSimpleLoopSample = 56;       // the sample's result
constexpr uint32_t kSimpleLoopIvBase = 80;       // extra variable e of loop k: 80 + 16k + 4e
constexpr uint32_t kSimpleLoopIvStepOffset = 64; // its register step: the variable + 64
constexpr uint32_t kSimpleLoopStepBase = 200;    // register step of loop k: 200 + 4k
constexpr uint32_t kSimpleLoopTripBase = 220;    // trip register of loop k: 220 + 4k
// Outputs: acc at SCM_REG_OUTPUT_BASE, counter 16 at + 4, trip counts at
// + 16 + 4k, extra variables at + 64 + 16k + 4e.
constexpr uint32_t kSimpleLoopTripOutput = 16;
constexpr uint32_t kSimpleLoopIvOutput = 64;
// ILD r4, ILD r8 (input slots 4 and 8), r48 = r8 & 15.
void loadSimpleLoopInputs(FlowProgram& p);
// Builds the program into routine 0 of the kit and links it (blocks and
// data-flow are the caller's).
SimpleLoops buildSimpleLoops(MirKit& kit, uint32_t seed, const SimpleLoopShape& shape = SimpleLoopShape());

// Problems of the MIR of every routine after a loop pass, "" when none.
std::string checkLoopMir(SCM_SHADER_INFO_KRV* sh);

// Instructions of routine r with the flow type.
uint32_t countFlow(SCM_SHADER_INFO_KRV* sh, uint32_t flow, uint32_t r = 0);

}  // namespace scmkit
