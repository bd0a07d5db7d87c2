// Test kit of the shader compiler: an evaluator of structured HIR, the
// oracle of the HIR rewrites (constant folding, loop unfolding, condition
// propagation). The flow instructions run here: DX10 IF/ELSE, LOOP with
// BREAK(C) and CONTINUE(C), SWITCH/CASE/DEFAULT with fall-through, CALL(C)
// into LABEL bodies, RET(C); DX9 IF/IFC/ELSE, LOOP aL with its DEFI
// constant, REP, BREAK/BREAKC/BREAKP, CALL/CALLNZ, predicated
// instructions. The arithmetic of every operation runs on the MIR
// interpreter's evaluation rules (one MIR operation per channel, or a short
// MIR sequence: dot products, multiply-adds, the unsigned division), never
// on the compiler's own HIR table; division, square root, reciprocal
// square root, sine and cosine and the DX9 normalisation, which the EU
// computes by sequences of its own, are computed as their definitions say
// (rounded once).
//
// Register model: every HIR register kind is a file of its own, keyed by
// (kind, first index, register, channel); a register nobody wrote reads 0.
// Indexable temporaries use the array number as the first index. Relative
// operands add the index register's channel to the register number (or the
// first index). Immediate-constant-buffer reads take the shader's
// icbData; an element at or past icbVec4Count reads 0.
//
// Source modifiers: neg/abs/absneg flip or clear the sign bit on float
// operations, take the two's complement on the signed integer ones (IADD,
// IMAD, IMUL, INEG, the signed compares, IMAX, IMIN, ITOF); any modifier on
// an operation without them is refused. The DX9 arithmetic modifiers of
// float operations compute x - 0.5 (bias), 2x - 1 (bx2), 1 - x (comp), 2x
// (x2), each rounded once, negated after in their "neg" forms; DZ and DW
// are refused. The DX9 result shifts (x2, x4, x8, d2, d4, d8) scale a float
// result by their power of two before saturation, which applies to float
// results.
//
// A run that reaches `stepLimit` instructions stops as "did not finish"
// (unfinished), which is an outcome the differentials compare, not a
// failure. What the evaluator cannot run fails the run (failed, why).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kit/kit_memory.h"
#include "kit/mir_interpreter.h"
#include "scm_internal.h"

namespace scmkit {

struct HirQuadLane;

class HirEvaluator {
public:
    uint64_t stepLimit = 100000;
    uint64_t steps = 0;
    bool failed = false;       // something the evaluator does not model, or a malformed structure
    bool unfinished = false;   // the step limit was reached
    bool killed = false;       // a discard (TEXKILL, DISCARD) ended the run
    std::string why;

    // (kind, first index, register, channel) -> value.
    using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
    std::map<Key, uint32_t> regs;

    // A register nobody wrote: where `unwritten` is set it is asked first
    // (true with the value: an input, a constant, what the caller's
    // memories hold there; false: 0); else it reads 0. A test that maps
    // the program's inputs onto memories sets it; it may fail the run
    // through refuse().
    std::function<bool(uint32_t kind, uint32_t first, uint32_t r, uint32_t c, uint32_t* value)> unwritten;
    // The memories the EU and MIR runs read (kit_memory.h): the resource
    // queries read the driver's resource information there. Null: an
    // operation that needs them fails the run.
    MirMemory* memory = nullptr;
    // The stores, reductions and synchronisations of the run in order, as
    // the MIR and EU runs log them (kitCellExecute's effects).
    std::vector<MirEvent> effects;
    // An input register's channel interpolated elsewhere than at the pixel
    // (eval_centroid, eval_sample_index): at the centroid, or at sample
    // `sample`. A caller that maps the inputs sets it; unset, those
    // operations fail the run.
    std::function<bool(uint32_t kind, uint32_t r, uint32_t c, bool centroid, uint32_t sample, uint32_t* value)>
        interpolateAt;
    // The same at an offset from the pixel centre (eval_snapped): x and y in
    // sixteenths of a pixel, -8 to 7. Unset, eval_snapped fails the run.
    std::function<bool(uint32_t kind, uint32_t r, uint32_t c, int32_t x, int32_t y, uint32_t* value)>
        interpolateAtOffset;
    // A geometry shader's emits in order (kit/hir_eval_emit.h): the stream,
    // the output registers as the emit found them, and whether a cut ended
    // the strip after it.
    struct Vertex {
        uint32_t stream = 0;
        std::map<Key, uint32_t> outputs;
        bool cut = false;
    };
    std::vector<Vertex> vertices;
    // The 2x2 pixel quad the run is a lane of (kit/hir_eval_quad.h): the
    // derivatives read the other lanes' sources through it. Null: a
    // derivative fails the run.
    HirQuadLane* quad = nullptr;
    void refuse(const std::string& reason) {
        if (!failed) {
            failed = true;
            why = reason;
        }
    }
    // The opcodes the run executed (kOpsDx9 added to a DX9 opcode), for a
    // caller whose tolerance depends on the operations.
    static constexpr uint32_t kOpsDx9 = 0x10000u;
    // Set when the run took an operation outside the range its result is
    // held to there: a sine or cosine (SINCOS, DX9 and DX10) of an angle
    // outside [-pi, pi], DX9's range for it, past which the EU's reduction
    // of the angle to quarter turns in single precision leaves no
    // comparable bits; an address register loaded from a float outside the
    // 32-bit integers; a DX9 relative read of a float constant outside
    // c0-c255, which DX9 leaves undefined. What it says (the first such
    // operation), else "".
    std::string outsideDomain;
    std::set<uint32_t> opcodesRun;

    uint32_t reg(uint32_t kind, uint32_t r, uint32_t c, uint32_t first = 0) const;
    void set(uint32_t kind, uint32_t r, uint32_t c, uint32_t value, uint32_t first = 0) {
        regs[Key{kind, first, r, c}] = value;
    }
    // A temporary.
    void setReg(uint32_t r, uint32_t c, uint32_t value) { set(SCM_HK_TEMP, r, c, value); }

    // Runs the shader's HIR list from its head (found from the first
    // routine once routines are set up). The registers carry over
    // from what the test set.
    void run(SCM_SHADER_INFO_KRV* sh);
    // The same from another list of the shader's HIR (a copy taken earlier in
    // the compile), the shader's records as they stand now.
    void run(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* head);

    // The registers of the given kinds (in key order).
    std::map<Key, uint32_t> registersOf(const std::vector<uint32_t>& kinds) const;
};

// Compares two runs of the same inputs: both finished or both did not, and
// (finished) the same registers of `kinds` with the same values. Empty
// when they agree, else the first difference.
std::string hirRunsDifference(const HirEvaluator& before, const HirEvaluator& after,
                              const std::vector<uint32_t>& kinds = {SCM_HK_OUTPUT});
// The same with a float tolerance, for rewrites that reassociate or round
// floats differently (a / sqrt(x) into a * rsq(x), s * DP(A, B) for
// DP(s * A, B), NRM into DP3, RSQ and MUL): two normal floats at most
// `ulps` representable floats apart agree, and so do two NaNs of any
// payload. Meant for inputs without NaN, infinities, denormals or -0.0;
// everything else (zeros, infinities, small integers) compares exactly.
std::string hirRunsDifference(const HirEvaluator& before, const HirEvaluator& after,
                              const std::vector<uint32_t>& kinds, uint32_t ulps);

}  // namespace scmkit
