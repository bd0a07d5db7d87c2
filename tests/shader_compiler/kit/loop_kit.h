// Test kit of the MIR loop passes: a builder of loops as the flow-control
// translators make them (DX9 LOOP with its trip-count move, REP, DX10 LOOP
// with its break test), with the loop tree of the loop-start instructions;
// a seeded generator of such programs; and the invariant checker of the MIR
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

// Problems of the MIR of every routine after a loop pass, "" when none.
std::string checkLoopMir(SCM_SHADER_INFO_KRV* sh);

// Instructions of routine r with the flow type.
uint32_t countFlow(SCM_SHADER_INFO_KRV* sh, uint32_t flow, uint32_t r = 0);

}  // namespace scmkit
