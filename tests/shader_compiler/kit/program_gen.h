// Test kit of the shader compiler: a seeded generator of structured MIR
// programs for the differential checks of the control-flow and data-flow
// passes: if and if/else, nested loops with break and continue, returns (in
// loops too), plain and conditional calls of subroutines; on request copies,
// guards, input loads and interpolations, samples, stores, emits, calls from
// subroutines that save the link register, and condition-flag writes; and
// for the rewrite passes float arithmetic with FMUL/FADD/FMAD chains,
// compares into SEL, CLD_IO reads, repeated instructions and MOVIMM/shift
// pairs, and single-use expression trees. The programs compute on integers (exact under every identity a pass
// may use; the float variables, when asked for, are checked in ulps on
// bounded inputs), start by giving
// every variable a value from the inputs or a constant, and end by writing
// the variables to output registers, so a run before and after a pass
// compares them. Loops run a bounded number of times.
#pragma once

#include <cstdint>
#include <string>

#include "kit/flow_kit.h"
#include "kit/mir_compare.h"

namespace scmkit {

struct ProgramShape {
    uint32_t subroutines = 2;       // routines 1 .. subroutines (routine count of the kit: + 1)
    uint32_t statements = 14;       // top-level statements of the main routine
    uint32_t maxDepth = 3;          // nesting of ifs and loops
    uint32_t constantBias = 60;     // percent of operands that are constants
    bool calls = true;
    bool returns = true;
    // Ifs with an else whose arms end by setting one variable, to 0 in the
    // then arm, and a join that computes with it (branch unfolding's diamonds).
    bool zeroDiamonds = false;
    // Loops as the flow-control translators make them: a head branch of flow
    // type LOOP that leaves the loop (a counter test; with dx10Loops a head
    // that never branches and a counter test that breaks), a closing
    // back-branch of flow type ENDLOOP, and break and continue as an if
    // around a BREAK or CONTINUE jump.
    bool structuredLoops = false;
    bool dx10Loops = false;
    // Statements of the data-flow passes' checks (each off by default, so
    // the programs of the shapes above do not change):
    bool copies = false;       // a copy of a variable or an immediate, then a use of the copy
    bool guards = false;       // predicates set by compares or immediates, instructions guarded by them
    bool inputs = false;       // input loads (ILD) and interpolations (INTP_LINEAR) into variables
    bool samples = false;      // SAMP_LD and SAMP_L_IMM of one coordinate into a variable
    bool stores = false;       // raw UAV stores and loads (the effect log sees the stores)
    bool emits = false;        // EMITs of variables
    bool nestedCalls = false;  // calls from subroutines, which save and restore the link register around them
    bool setCc = false;        // an IADD that sets the condition flags and an instruction guarded by one
    // Statements of the rewrite passes' checks (each off by default as well;
    // with all of them off the generator draws exactly as before):
    bool floats = false;         // float variables: FADD, FMUL, MIN, MAX, and FMUL/FADD/FMAD chains
    bool selects = false;        // compares (FCMP on floats, ICMP on integers) into SEL
    bool constantLoads = false;  // CLD_IO reads indexed by a variable
    bool repeats = false;        // repeated instructions (repeat counts 1-3) on two vector variables
    bool immediatePairs = false; // MOVIMM into a temporary read by an ALU op; a shift read by an IADD
    // Single-use expression blocks, the algebraic pass's trees: a float tree
    // (FADD, FMUL, FMAD over FMULs) or an integer one (IADD, IMUL24, AND,
    // OR) of up to kGenExpressionDepth levels whose inner values are fresh
    // temporaries each read once by its parent, leaves the variables,
    // constants and (float trees) RCP, RSQ, LOG or EXP of a float variable,
    // sources with modifiers, now and then a node of another operation, an
    // ITMS or an EMIT between the nodes, and now and then a temporary read
    // again after the root. Integer roots write an integer variable; float
    // roots write an expression result (kGenExprBase), so float variables
    // keep their starting values unless `floats` changes them.
    bool expressions = false;
    // Negating modifiers in expression blocks (else only absolute values,
    // which keep positive values as they are): with negation, sums may
    // cancel, and two roundings of one tree may then differ by more than a
    // few ulps.
    bool expressionNegation = true;
    static ProgramShape rewrites() {
        ProgramShape s;
        s.floats = s.selects = s.constantLoads = s.repeats = s.immediatePairs = true;
        return s;
    }
    // Expression blocks only, positive values: float trees that agree
    // within kMirUlpsPerTreeLevel x genExpressionLevels() ulps on one-binade
    // inputs (genTolerateExpressions) however they are reassociated.
    static ProgramShape expressionTrees() {
        ProgramShape s;
        s.expressions = true;
        s.expressionNegation = false;
        return s;
    }
    // Every statement kind above on.
    static ProgramShape dataflow() {
        ProgramShape s;
        s.copies = s.guards = s.inputs = s.samples = s.stores = s.emits = s.nestedCalls = s.setCc = true;
        return s;
    }
};

// Predicates of the generated programs (kind 2): 4100 + 4 x p, p = 0 .. kGenPredicates - 1.
constexpr uint32_t kGenPredicates = 3;
inline uint32_t genPredicate(uint32_t p) { return 4100 + 4 * p; }

// Variables of the generated programs: class-0 registers 4 x v, v = 1 .. kVariables.
constexpr uint32_t kGenVariables = 6;
// Output register of variable v (channel 0 of output vector v).
inline uint32_t genOutputReg(uint32_t v) { return SCM_REG_OUTPUT_BASE + 4 * v; }
// Float variables (shape.floats): 4 x (kGenFloatBase + f), f = 0 .. kGenFloatVariables - 1,
// written to genOutputReg(kGenFloatBase + f). They start as inputs or float constants.
constexpr uint32_t kGenFloatBase = 8;
constexpr uint32_t kGenFloatVariables = 4;
// Vector variables (shape.repeats): all four channels of vectors kGenVectorBase and
// kGenVectorBase + 1 (integers) and, with floats, kGenVectorBase + 2; each channel is
// written to the same channel of output vector genOutputReg(vector).
constexpr uint32_t kGenVectorBase = 50;
// Expression blocks (shape.expressions): trees of at most this many levels
// of nodes (a function leaf adds one); float roots write expression result
// 4 x (kGenExprBase + e), e = 0 .. kGenExprResults - 1, written to
// genOutputReg(kGenExprBase + e) (0.0 where no tree wrote it); the nodes'
// temporaries are 4 x (kGenExprTempBase + n).
constexpr uint32_t kGenExpressionDepth = 3;
constexpr uint32_t kGenExprBase = 12;
constexpr uint32_t kGenExprResults = 2;
constexpr uint32_t kGenExprTempBase = 150;
constexpr uint32_t kGenExprTemps = 48;
// Levels of arithmetic between an input and an expression result: the tree,
// its function leaf and a read after the root.
constexpr uint32_t genExpressionLevels() { return kGenExpressionDepth + 2; }
// Names the expression results' outputs with that tolerance (mir_compare.h).
void genTolerateExpressions(MirCompareOptions& options);

// Emits a program into a kit of shape.subroutines + 1 routines and links it.
void generateProgram(MirKit& kit, uint32_t seed, const ProgramShape& shape = ProgramShape());

}  // namespace scmkit
