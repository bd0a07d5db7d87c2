// The HIR evaluator: structure, flow control, operands and the lowering of
// each operation onto the MIR interpreter's evaluation rules.
#include "kit/hir_evaluator.h"

#include <cmath>
#include <cstring>

#include "kit/hir_eval_texture.h"
#include "kit/hir_eval_ops.h"
#include "kit/hir_eval_hull.h"
#include "kit/hir_eval_emit.h"
#include "kit/hir_eval_quad.h"
#include "kit/hir_eval_snapped.h"
#include "kit/hir_printer.h"
#include "scm_hirpre.h"
#include "scm_hirprep.h"
#include "kit/mir_interpreter.h"

namespace scmkit {

namespace {

constexpr uint32_t kNZ = 0x80u;          // DX10 test bits (control 7-9): nonzero
constexpr uint32_t kConvert = 0x47C0u;   // the conversion control word of FLTFX/FXTFL
// The bits of 1.0f. Register values travel through the evaluator as raw 32-bit words, so float
// constants are written as bit patterns: 0x3F000000 is 0.5, 0xBF800000 is -1, and flipping bit 31
// negates.
constexpr uint32_t kOne = 0x3F800000u;
// The kind pixel shaders 1.x read texture coordinate n through (TEXCOORD,
// TEXKILL): the texture-coordinate input kind of pixel shaders 1.4.
constexpr uint32_t kTextureCoordinateKind = 39;

// The operations the EU computes by a sequence of its own (division by a
// reciprocal and a product, the square root and its reciprocal, the angle
// reduction of sine and cosine), computed here as their definitions say, on
// denormal-flushed operands, rounded once to float: the reference the
// compiled sequences are held to, not a copy of them.
float flushed(uint32_t v) { return scmBitsFloat_krv(scmFlush_krv(v)); }
// Both operands are flushed before the division, so a denormal divisor acts as zero: 1 over it
// gives an infinity and 0 over it a NaN, and the run goes on.
uint32_t divide(uint32_t x, uint32_t y) { return scmFloatBits_krv(flushed(x) / flushed(y)); }
// Works in double and narrows to float at the end. Zero gives infinity and a negative number a
// NaN, so the DX9 RSQ clears the sign bit before it calls this; the DX10 RSQ uses the
// interpreter's own row instead.
uint32_t reciprocalSqrt(uint32_t x) {
    return scmFloatBits_krv(static_cast<float>(1.0 / std::sqrt(static_cast<double>(flushed(x)))));
}
uint32_t sine(uint32_t x) { return scmFloatBits_krv(static_cast<float>(std::sin(static_cast<double>(flushed(x))))); }
uint32_t cosine(uint32_t x) { return scmFloatBits_krv(static_cast<float>(std::cos(static_cast<double>(flushed(x))))); }

// Modifier classes of the operations.
enum Class { kFloat, kSigned, kBare };

// HIR opcodes the walk knows by number.
enum : uint32_t {
    // Names ending in 9 are DX9 opcodes, the rest DX10 ones. The numbers are all distinct, which
    // lets step() handle both token sets in a single switch; alu() has to split by dx9_ because
    // its opcodes are written as plain numbers.
    kNop = 0, kMov9 = 1, kCall9 = 25, kCallNz9 = 26, kLoop9 = 27, kRet9 = 28, kEndLoop9 = 29, kLabel9 = 30,
    kDcl9 = 31, kRep9 = 38, kEndRep9 = 39, kIf9 = 40, kIfC9 = 41, kElse9 = 42, kEndIf9 = 43, kBreak9 = 44,
    kBreakC9 = 45, kDefB9 = 47, kDefI9 = 48, kDef9 = 81, kBreakP9 = 96,
    kBreak = 130, kBreakC = 131, kCall = 132, kCallC = 133, kCase = 134, kContinue = 135, kContinueC = 136,
    kDefault = 138, kElse = 146, kEndIf = 149, kEndLoop = 150, kEndSwitch = 151, kIf = 159, kLabel = 172,
    kLoop = 176, kNop10 = 186, kRet = 190, kRetC = 191, kSwitch = 204,
};

// Also serves as the test for an opener: UINT32_MAX means the opcode opens nothing. ELSE is
// deliberately outside this table, so structure() and step() name it separately.
uint32_t closerOf(uint32_t op) {
    switch (op) {
    case kIf: return kEndIf;
    case kIf9: case kIfC9: return kEndIf9;
    case kLoop: return kEndLoop;
    case kLoop9: return kEndLoop9;
    case kRep9: return kEndRep9;
    case kSwitch: return kEndSwitch;
    default: return UINT32_MAX;
    }
}
// Must list every closer that closerOf() can return. One left out would never take its opener off
// structure()'s stack, and the shader would be refused as not closed.
bool isCloser(uint32_t op) {
    return op == kEndIf || op == kEndIf9 || op == kEndLoop || op == kEndLoop9 || op == kEndRep9 || op == kEndSwitch;
}

// One MIR evaluation of a single channel value (the row's lane 0; a second
// result, where the row has one, in lane 1).
struct Mir {
    // Sticky: once the interpreter refuses a row, ok stays false for the rest of the run, and the
    // values computed after that mean nothing. alu() and compare9() test it after computing and
    // before their result is used.
    bool ok = true;
    std::string why;
    uint32_t op(uint32_t opcode, bool sgn, uint32_t cmp, uint32_t a, uint32_t b = 0, uint32_t c = 0,
                uint32_t* second = nullptr) {
        // The scalar operands are copied to all four lanes, so a row evaluated per channel gives
        // its answer in lane 0 whatever lane it looks at.
        uint32_t s[3][4] = {{a, a, a, a}, {b, b, b, b}, {c, c, c, c}};
        uint32_t r[4] = {};
        if (MirInterpreter::evaluate(opcode, sgn, cmp, 0, r, s) != MirInterpreter::kWritten) {
            // Keeps the reason of the first refusal, since the same row is usually tried again for
            // the other channels.
            if (ok)
                why = "the interpreter does not evaluate " + mirHex(opcode);
            ok = false;
        }
        if (second != nullptr)
            *second = r[1];
        return r[0];
    }
    // The compares are used as bit masks by sel() and udiv(), so a true result has to be all ones,
    // not 1.
    uint32_t fcmp(uint32_t cmp, uint32_t a, uint32_t b) { return op(EU_OP_FCMP, false, cmp, a, b); }
    uint32_t icmp(uint32_t cmp, bool sgn, uint32_t a, uint32_t b) { return op(EU_OP_ICMP, sgn, cmp, a, b); }
    // cond != 0 ? a : b on the bits (the interpreter's SEL reads its sources
    // flushed, which a typeless select does not).
    uint32_t sel(uint32_t cond, uint32_t a, uint32_t b) {
        // m is all ones when cond is nonzero and 0 otherwise; NOR with 0 inverts it. The result is
        // (a & m) | (b & ~m): cond 5 keeps every bit of a and none of b, denormals and NaN
        // payloads included.
        const uint32_t m = icmp(SCM_CMP_NE, false, cond, 0);
        return op(EU_OP_OR, false, 0, op(EU_OP_AND, false, 0, a, m), op(EU_OP_AND, false, 0, b, op(EU_OP_NOR, false, 0, m, 0)));
    }
    uint32_t fmul(uint32_t a, uint32_t b) { return op(EU_OP_FMUL, false, 0, a, b); }
    uint32_t fmad(uint32_t a, uint32_t b, uint32_t c) { return op(EU_OP_FMAD, false, 0, a, b, c); }
    // Unsigned division by restoring shifts and subtractions; by 0 both
    // results are all ones.
    void udiv(uint32_t a, uint32_t b, uint32_t* q, uint32_t* rem) {
        // Long division, one quotient bit per pass from bit 31 down: the next dividend bit is
        // shifted into r, and b is subtracted when it fits. For 7 / 2 the last three passes bring
        // r to 1 (bit 0), 3 (bit 1, leaving 1) and 3 (bit 1, leaving 1): quotient 3, remainder 1.
        uint32_t quo = 0, r = 0;
        for (int i = 31; i >= 0; --i) {
            const uint32_t high = op(EU_OP_SHR, false, 0, r, 31);   // the bit the shift pushes out
            r = op(EU_OP_SHL, false, 0, r, 1);
            r = op(EU_OP_OR, false, 0, r, op(EU_OP_AND, false, 0, op(EU_OP_SHR, false, 0, a, static_cast<uint32_t>(i)), 1));
            const uint32_t ge = op(EU_OP_OR, false, 0, icmp(SCM_CMP_NE, false, high, 0), icmp(SCM_CMP_GE, false, r, b));
            r = sel(ge, op(EU_OP_ISUB, false, 0, r, b), r);
            // ge is a full mask, so the AND keeps or drops the bit 1 << i as a whole.
            quo = op(EU_OP_OR, false, 0, quo, op(EU_OP_AND, false, 0, ge, op(EU_OP_SHL, false, 0, 1, static_cast<uint32_t>(i))));
        }
        // With b = 0 each pass finds r >= 0 and subtracts nothing, which leaves quo all ones but r
        // equal to a. The selects below are what bring the remainder to all ones too.
        const uint32_t zero = icmp(SCM_CMP_EQ, false, b, 0);
        *q = sel(zero, 0xFFFFFFFFu, quo);
        *rem = sel(zero, 0xFFFFFFFFu, r);
    }
};

// The state of one walk over the instruction list. What must outlast the walk (registers, step
// count, failure, kill) is kept in the HirEvaluator; the open loops, call frames, pad rows and
// pending kill belong to the Runner and start empty with each run.
class Runner : public HirRunAccess {
public:
    Runner(HirEvaluator& e, SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* head) : e_(e), sh_(sh) {
        // Bits 8-15 hold the major version, so 0xFFFE0101 gives 1 and is DX9. The flag selects the
        // opcode numbering, the opcode names and the set of lowerings in alu().
        dx9_ = ((sh->versionToken >> 8) & 0xFFu) < 4;
        // The list is copied into an array so that jumps can be plain indices. The bound of a
        // million entries ends the copy even if the next links form a cycle.
        size_t guard = 0;
        for (INSTR_DESCRIPTOR* h = head; h != nullptr && guard < 1000000; h = h->next, ++guard)
            code_.push_back(h);
        // A shader without a compile state or without immediate constant buffer data leaves icb_
        // null, and raw() then reads zeros for that register kind.
        const SCM_COMPILE_STATE_KRV* cs = sh->compileState;
        if (cs != nullptr && cs->icbData != nullptr) {
            icb_ = cs->icbData;
            icbCount_ = cs->icbVec4Count;
        }
    }

    void run() {
        // Has to come first: step() jumps through match_ and end_ without checking them, which
        // holds only once every construct is known to be matched and closed.
        if (!structure())
            return;
        size_t pc = 0;
        while (pc < code_.size() && !e_.failed) {
            // Counted before the instruction runs, so a limit of 100 lets 100 instructions run and
            // the 101st sets unfinished. A loop that never breaks ends this way, which is kept
            // apart from a failure.
            if (++e_.steps > e_.stepLimit) {
                e_.unfinished = true;
                return;
            }
            if (!step(&pc))
                return;
        }
    }

    // What the operations lowered outside this file use (hir_eval_ops.h).
    SCM_SHADER_INFO_KRV* shader() const override { return sh_; }
    HirEvaluator& evaluator() override { return e_; }
    // Gives the operand's bits unchanged. A source modifier makes it fail, except NOT on a
    // predicate or boolean constant; lowerings whose operands may carry float modifiers need
    // floatOperand().
    bool operand(const INSTR_DESCRIPTOR* h, uint32_t slot, uint32_t out[4]) override {
        return source(h, slot, kBare, out);
    }
    bool floatOperand(const INSTR_DESCRIPTOR* h, uint32_t slot, uint32_t out[4]) override {
        return source(h, slot, kFloat, out);
    }
    // Goes through write(), so outside lowerings get the write mask, result shift, saturation and
    // relative destination for free; with floatResult false a shift or a saturation is refused.
    bool result(const INSTR_DESCRIPTOR* h, uint32_t d, const uint32_t v[4], bool floatResult) override {
        return write(h, d, v, floatResult);
    }
    bool refuse(const std::string& why) override { return fail(why); }

private:
    // A loop or switch that is running now; start and end are positions in code_. An IF has no
    // entry, because its jumps need only match_, and so a BREAK inside an IF finds the loop around
    // it directly.
    struct Open {
        uint32_t op;
        size_t start, end;
        // remaining counts the pass now running as well, so it is at least 1 while the entry of a
        // LOOP or REP is open. DX10 loops and switches leave the three at 0.
        uint32_t remaining, aL, step;   // DX9 LOOP and REP
    };
    // One active call. ret is where the caller resumes and depth the size of open_ at the call, so
    // that a return from inside a loop can drop the constructs the routine opened. body is the
    // routine's first instruction, used to run it again for the next phase instance.
    struct Frame {
        size_t ret, depth;
        HirHullPhase phase;   // a hull-shader phase routine: run once per instance
        size_t body = 0;
    };

    HirEvaluator& e_;
    SCM_SHADER_INFO_KRV* sh_;
    bool dx9_ = false;
    const uint32_t* icb_ = nullptr;
    uint32_t icbCount_ = 0;
    std::vector<INSTR_DESCRIPTOR*> code_;
    std::vector<size_t> match_;   // IF: its ELSE or ENDIF; ELSE: ENDIF; LOOP, REP, SWITCH: the closer
    std::map<uint32_t, size_t> labels_;
    std::vector<Open> open_;
    std::vector<Frame> frames_;
    Mir mir_;

    // Keeps the first reason, the cause, and ignores those that follow from it. It returns false
    // so that a bool method can end with return fail(...).
    bool fail(const std::string& w) {
        if (!e_.failed) {
            e_.failed = true;
            e_.why = w;
        }
        return false;
    }
    std::string name(const INSTR_DESCRIPTOR* h) const { return hirOpcodeName(h->opcode, !dx9_); }

    // Matches openers, ELSEs and closers; finds the labels.
    bool structure() {
        // SIZE_MAX stands for "no partner yet". The ELSE check below depends on it to see that an
        // IF has not already got its ELSE.
        match_.assign(code_.size(), SIZE_MAX);
        std::vector<size_t> stack;
        for (size_t i = 0; i < code_.size(); ++i) {
            const uint32_t op = code_[i]->opcode;
            if (op == kLabel || op == kLabel9) {
                // A call jumps straight behind a label. If the label stood inside a construct, the
                // routine would reach a closer whose entry was never put on open_.
                if (!stack.empty())
                    return fail("a label inside a construct");
                // emplace keeps the first label when a number occurs twice, so a call goes to the
                // earlier one.
                labels_.emplace(code_[i]->src[0].regNum, i);
            } else if (closerOf(op) != UINT32_MAX) {
                stack.push_back(i);
            } else if (op == kElse || op == kElse9) {
                // The innermost construct must be an IF of the same token set. A second ELSE is
                // caught because the first ELSE is then on top of the stack, and closerOf() knows
                // no closer for it.
                if (stack.empty() || closerOf(code_[stack.back()]->opcode) != (op == kElse ? kEndIf : kEndIf9) ||
                    match_[stack.back()] != SIZE_MAX)
                    return fail("a stray else");
                // The ELSE goes on the stack above its IF. With IF at 3, ELSE at 6 and ENDIF at 9,
                // match_[3] is 6, match_[6] is 9 and end_[3] is 9: a false test goes on at 7, and
                // a taken branch that runs into the ELSE goes on at 10.
                match_[stack.back()] = i;
                stack.push_back(i);
            } else if (isCloser(op)) {
                if (stack.empty())
                    return fail("a stray " + name(code_[i]));
                size_t k = stack.back();
                stack.pop_back();
                if (code_[k]->opcode == kElse || code_[k]->opcode == kElse9) {
                    match_[k] = i;
                    // There is always an entry here, as an ELSE is pushed only on top of its IF.
                    k = stack.back();   // the IF under the ELSE
                    stack.pop_back();
                } else if (match_[k] == SIZE_MAX) {
                    match_[k] = i;
                }
                // Checked against the opener itself, not the ELSE, so an ENDLOOP that meets an IF,
                // or a DX9 ENDIF that meets a DX10 IF, fails before anything has run.
                if (closerOf(code_[k]->opcode) != op)
                    return fail(name(code_[i]) + " closes " + name(code_[k]));
                end_[k] = i;
            }
        }
        if (!stack.empty())
            return fail(name(code_[stack.back()]) + " is not closed");
        return true;
    }
    std::map<size_t, size_t> end_;   // opener -> closer

    // --- operands --------------------------------------------------------
    bool innermostLoop(uint32_t* aL) const {
        // Searched from the inside out and past any REP, which has no aL: in a REP inside a LOOP,
        // aL is the LOOP's. Entries of the caller stay on open_ during a call, so a subroutine
        // sees the aL of the loop that called it.
        for (size_t k = open_.size(); k-- > 0;)
            if (open_[k].op == kLoop9) {
                *aL = open_[k].aL;
                return true;
            }
        return false;
    }

    // Channel c (after the swizzle) of a source, without its modifier.
    bool raw(const VSSOURCE_tag& s, uint32_t slot, const INSTR_DESCRIPTOR* h, uint32_t c, uint32_t* out) {
        // Every channel read goes through the swizzle here: with .wzyx, c = 0 reads channel 3.
        // Callers therefore pass the position in the result, not the register's channel.
        const uint32_t ch = s.swizzle[c] & 3u;
        if (s.regKind == SCM_HK_IMMEDIATE) {
            *out = s.imm[ch];
            return true;
        }
        // aL has no register entry of its own; its value lives in the open LOOP, so a read without
        // one is a failure instead of a zero.
        if (s.regKind == SCM_HK_LOOP) {
            if (!innermostLoop(out))
                return fail("aL read outside a loop");
            return true;
        }
        uint32_t regNum = s.regNum, first = s.index2;
        // An index is itself an operand, read by calling raw() again with its own slot number.
        // Slots from SCM_HIR_SLOT_REL_LAST on are not treated as relative, which ends the
        // recursion.
        if ((s.relFlags & SCM_REL_RELATIVE) && slot < SCM_HIR_SLOT_REL_LAST) {
            uint32_t v = 0;
            if (s.relFlags & SCM_REL_REGNUM) {
                if (!raw(h->src[SCM_HIR_SLOT_REL_LAST + slot], SCM_HIR_SLOT_REL_LAST + slot, h, 0, &v))
                    return false;
                // The sum wraps, so a negative index works: register 5 with index -2 (0xFFFFFFFE)
                // gives register 3.
                regNum += v;
            }
            if (s.relFlags & SCM_REL_FIRST_INDEX) {
                if (!raw(h->src[SCM_HIR_SLOT_REL_FIRST + slot], SCM_HIR_SLOT_REL_FIRST + slot, h, 0, &v))
                    return false;
                first += v;
            }
            if (!(s.relFlags & (SCM_REL_REGNUM | SCM_REL_FIRST_INDEX)))
                return fail("a relative operand without its index");
        }
        // One unsigned test catches both ends: an index of 256 or more, and a negative one, which
        // has wrapped to a huge number. The cast prints the latter as c-1 rather than 4294967295.
        // The read still goes ahead; only the run is marked, with its first such reason.
        if (dx9_ && s.regKind == SCM_HK_CONST && (s.relFlags & SCM_REL_RELATIVE) && regNum >= 256u &&
            e_.outsideDomain.empty())
            e_.outsideDomain = "a relative read of c" + std::to_string(static_cast<int32_t>(regNum));
        // The buffer is a flat array of four words per register, so register 3, channel 2 is word
        // 14. A register past the end, or a shader without the buffer, reads 0.
        if (s.regKind == SCM_HK_IMMEDIATE_CB) {
            *out = icb_ != nullptr && regNum < icbCount_ ? icb_[4u * regNum + ch] : 0u;
            return true;
        }
        *out = e_.reg(s.regKind, regNum, ch, first);
        return true;
    }

    bool modified(uint32_t v, uint32_t kind, uint32_t modifier, Class cls, uint32_t* out) {
        if (modifier == SCM_SRCMOD_NONE) {
            *out = v;
            return true;
        }
        // NOT is accepted for these two register kinds only; on another kind it falls through to
        // the failure below. The result is a full mask, so it can be ANDed with compare results.
        if (modifier == SCM_SRCMOD_NOT && (kind == SCM_HK_PREDICATE || kind == SCM_HK_CONSTBOOL)) {
            *out = v != 0 ? 0u : 0xFFFFFFFFu;   // the NOT of a predicate or boolean
            return true;
        }
        // The range test needs the modifier codes from SCM_SRCMOD_BIAS to SCM_SRCMOD_X2NEG to be
        // contiguous and to hold nothing else, as the default case takes whatever is left for 2x.
        // For 0.75, SIGN gives 2 * 0.75 - 1 = 0.5 and SIGNNEG -0.5.
        if (cls == kFloat && modifier >= SCM_SRCMOD_BIAS && modifier <= SCM_SRCMOD_X2NEG) {
            // The DX9 arithmetic modifiers, each rounded once: x - 0.5, 2x - 1,
            // 1 - x, 2x, the "neg" forms negated after.
            uint32_t r = 0;
            switch (modifier) {
            case SCM_SRCMOD_BIAS: case SCM_SRCMOD_BIASNEG: r = mir_.op(EU_OP_FADD, false, 0, v, 0xBF000000u); break;
            case SCM_SRCMOD_SIGN: case SCM_SRCMOD_SIGNNEG: r = mir_.fmad(v, 0x40000000u, 0xBF800000u); break;
            case SCM_SRCMOD_COMP: r = mir_.op(EU_OP_FADD, false, 0, kOne, v ^ 0x80000000u); break;
            default: r = mir_.fmul(v, 0x40000000u); break;
            }
            const bool negated =
                modifier == SCM_SRCMOD_BIASNEG || modifier == SCM_SRCMOD_SIGNNEG || modifier == SCM_SRCMOD_X2NEG;
            *out = negated ? r ^ 0x80000000u : r;
            return true;
        }
        if (modifier != SCM_SRCMOD_NEG && modifier != SCM_SRCMOD_ABS && modifier != SCM_SRCMOD_ABSNEG)
            return fail("source modifier " + std::to_string(modifier) + " is not modelled");
        // Untyped and unsigned operations have no meaning for a negate or absolute value, so one
        // that turns up is refused instead of being dropped unnoticed.
        if (cls == kBare)
            return fail("a source modifier on an operation that takes none");
        // On integers NEG and ABS are arithmetic on the whole word, unlike the float case below,
        // which touches only the sign bit; the class passed by the operation decides between them.
        if (cls == kSigned) {
            const uint32_t m = modifier == SCM_SRCMOD_NEG ? SCM_MIRMOD_NEG
                               : modifier == SCM_SRCMOD_ABS ? SCM_MIRMOD_ABS
                                                            : SCM_MIRMOD_NEGABS;
            *out = MirInterpreter::applySourceModifier(v, m, true);
            return true;
        }
        // Float: the sign bit.
        *out = modifier == SCM_SRCMOD_NEG ? v ^ 0x80000000u
               : modifier == SCM_SRCMOD_ABS ? v & 0x7FFFFFFFu
                                            : v | 0x80000000u;
        return true;
    }

    bool source(const INSTR_DESCRIPTOR* h, uint32_t slot, Class cls, uint32_t out[4]) {
        // The mask says which operand slots the instruction filled. Without this test a lowering
        // would read whatever an unused slot contains.
        if (!(h->operandMask & SCM_OPMASK_SRC(slot)))
            return fail(name(h) + " lacks source " + std::to_string(slot));
        const uint32_t mod = h->src[slot].modifier;
        if (cls == kFloat && (mod == SCM_SRCMOD_DZ || mod == SCM_SRCMOD_DW)) {
            // ps_1_4's _dz and _dw: the register divided by its z (w), a
            // product by the reciprocal of that channel, each selected channel.
            VSSOURCE_tag reg = h->src[slot];
            // The copy differs from the operand only in its swizzle, so the divisor comes from the
            // same register, relative index included, but always from z or w, whatever channels
            // the operand selects. For a register (2, 4, 0.5, 1), _dz takes 1 / 0.5 = 2 and its x
            // becomes 2 * 2 = 4.
            for (uint32_t c = 0; c < 4; ++c)
                reg.swizzle[c] = mod == SCM_SRCMOD_DZ ? 2u : 3u;
            uint32_t d = 0;
            if (!raw(reg, slot, h, 0, &d))
                return false;
            const uint32_t inverse = mir_.op(EU_OP_RCP, false, 0, d);
            for (uint32_t c = 0; c < 4; ++c) {
                uint32_t v = 0;
                if (!raw(h->src[slot], slot, h, c, &v))
                    return false;
                out[c] = mir_.fmul(inverse, v);
            }
            return true;
        }
        for (uint32_t c = 0; c < 4; ++c) {
            uint32_t v = 0;
            if (!raw(h->src[slot], slot, h, c, &v) || !modified(v, h->src[slot].regKind, h->src[slot].modifier, cls, &out[c]))
                return false;
        }
        return true;
    }
    // Channel 0 of a tested operand, the DX9 NOT applied.
    bool tested(const INSTR_DESCRIPTOR* h, uint32_t slot, bool* nonzero) {
        // The test is on the bits, not on a float value: 0x80000000, which is -0.0 as a float,
        // counts as nonzero. Only channel 0 after the swizzle is looked at.
        uint32_t v = 0;
        if (!raw(h->src[slot], slot, h, 0, &v))
            return false;
        *nonzero = v != 0;
        if (h->src[slot].modifier == SCM_SRCMOD_NOT)
            *nonzero = !*nonzero;
        else if (h->src[slot].modifier != SCM_SRCMOD_NONE)
            return fail("a modifier on a tested operand");
        return true;
    }
    bool test10(const INSTR_DESCRIPTOR* h, uint32_t slot, bool* taken) {
        // The two control bits above bit 7 must be clear for the nonzero test. Any other value of
        // the field, 0 included, takes the branch when the operand is zero.
        bool nz = false;
        if (!tested(h, slot, &nz))
            return false;
        *taken = (h->control & 0x380u) == kNZ ? nz : !nz;
        return true;
    }
    // DX9 compare of channel 0 of sources 0 and 1 (IFC, BREAKC).
    bool compare9(const INSTR_DESCRIPTOR* h, bool* taken) {
        uint32_t a[4], b[4];
        if (!source(h, 0, kFloat, a) || !source(h, 1, kFloat, b))
            return false;
        // The control value goes to FCMP as its compare code, so one outside the six from GT to LE
        // is stopped here.
        if (h->control < SCM_CMP_GT || h->control > SCM_CMP_LE)
            return fail("compare code " + std::to_string(h->control));
        *taken = mir_.fcmp(h->control, a[0], b[0]) != 0;
        return mir_.ok || fail(mir_.why);
    }

    bool predicatedOff(const INSTR_DESCRIPTOR* h) const {
        // The instruction is off when the predicate equals the negate flag: without negation a
        // false predicate turns it off, with negation a true one. The first predicate reads the
        // channel its swizzle selects, the second always channel x, and either one being off is
        // enough.
        auto off = [&](uint32_t flags, uint32_t r, uint32_t sw) {
            if (!(flags & SCM_HIRPRED_PRESENT))
                return false;
            const bool p = e_.reg(SCM_HK_PREDICATE, r, sw & 3u) != 0;
            return p == ((flags & SCM_HIRPRED_NEGATE) != 0);
        };
        return off(h->predFlags, h->predReg, h->predSwizzle) || off(h->pred2Flags, h->pred2Reg, 0);
    }

    // --- destinations ----------------------------------------------------
    bool write(const INSTR_DESCRIPTOR* h, uint32_t d, const uint32_t v[4], bool floatResult) {
        const VSDESTINATION_tag& dst = h->dst[d];
        // Returns before the shift and saturation are looked at, so an instruction whose second
        // result goes nowhere cannot fail because of them.
        if (dst.regKind == SCM_HK_NULL || dst.writeMask == 0)
            return true;
        uint32_t r[4] = {v[0], v[1], v[2], v[3]};
        if ((dst.shift & 15u) != 0) {
            // DX9 result shifts: x2, x4, x8 (1-3), d8, d4, d2 (13-15), before saturation.
            const uint32_t sh = dst.shift & 15u;
            // The field is a signed 4-bit exponent, of which only -3 to 3 are modelled; codes 4 to
            // 12 are refused, and so is a shift of an integer result.
            if (!floatResult || (sh > 3 && sh < 13))
                return fail("result shift " + std::to_string(sh));
            // Builds the power of two from its exponent bits. Shift 1 gives e = 1 and 128 << 23 =
            // 0x40000000, which is 2.0; shift 15 gives e = -1 and 126 << 23 = 0x3F000000, which is
            // 0.5.
            const int e = sh <= 3 ? static_cast<int>(sh) : static_cast<int>(sh) - 16;
            const uint32_t factor = static_cast<uint32_t>(127 + e) << 23;
            for (uint32_t& x : r)
                x = mir_.fmul(x, factor);
        }
        if (dst.resultMod & SCM_RESMOD_SATURATE) {
            if (!floatResult)
                return fail("saturation of an integer result");
            MirInterpreter::applyDestination(r, 0, 1, false);
        }
        uint32_t regNum = dst.regNum;
        // The index is read only now, when the result has been computed, and it is added to the
        // register number, not to the array index.
        if (dst.relative) {
            uint32_t idx = 0;
            if (!raw(h->src[SCM_HIR_SLOT_REL_DST], SCM_HIR_SLOT_REL_DST, h, 0, &idx))
                return false;
            regNum += idx;
        }
        // Channels outside the mask get no entry in the register map. hirRunsDifference() depends
        // on that to tell a channel that was written from one that was not.
        for (uint32_t c = 0; c < 4; ++c)
            if (dst.writeMask & (1u << c))
                e_.set(dst.regKind, regNum, c, r[c], dst.arrayIndex);
        return true;
    }

    // --- operations ------------------------------------------------------
    // An angle of a sine or cosine outside [-pi, pi] (or not finite) marks
    // the run (see HirEvaluator::outsideDomain).
    void angle(uint32_t x) {
        // The comparison is written negated so that a NaN, for which it is false, marks the run as
        // well. The sine or cosine is still computed; the mark tells the caller that the result
        // may not be comparable.
        const float f = flushed(x);
        if (!(std::fabs(f) <= 3.14159274f) && e_.outsideDomain.empty())
            e_.outsideDomain = "a sine or cosine of " + mirHex(x);
    }

    // A float loaded into an address register: rounded to the nearest
    // integer (MOVA) or down (a vertex shader 1.1's mov). A value outside the
    // integers an address holds marks the run (outsideDomain).
    uint32_t address(uint32_t x, bool nearest) {
        // Rounding to nearest is floor(f + 0.5), so halves go up: 2.5 gives 3 and -2.5 gives -2.
        // Rounding down takes -0.25 to -1. The double holds a float plus 0.5 without pushing it to
        // the wrong integer.
        const double f = static_cast<double>(flushed(x));
        const double v = nearest ? std::floor(f + 0.5) : std::floor(f);
        // Converting a double outside the int32 range is undefined in C++, so such values give 0
        // and a mark instead. The negated form also catches a NaN.
        if (!(v >= -2147483648.0 && v < 2147483648.0)) {
            if (e_.outsideDomain.empty())
                e_.outsideDomain = "an address register loaded from " + mirHex(x);
            return 0;
        }
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    }
    // The base loses its sign, so a negative one gives a number and not a NaN: -2 to the power 3
    // is 8.
    static uint32_t power(uint32_t x, uint32_t y) {
        return scmFloatBits_krv(static_cast<float>(
            std::pow(std::fabs(static_cast<double>(flushed(x))), static_cast<double>(flushed(y)))));
    }
    static uint32_t bits(uint32_t op, uint32_t x) {
        switch (op) {
        case 262: return static_cast<uint32_t>(__builtin_popcount(x));
        case 263: return mirFirstBit(x, true, false);
        case 264: return mirFirstBit(x, false, false);
        case 265: return mirFirstBit(x, true, true);
        // Opcode 269, the only other one alu() sends here, reverses the bits: bit i moves to bit
        // 31 - i, so 1 becomes 0x80000000.
        default: {
            uint32_t r = 0;
            for (uint32_t i = 0; i < 32; ++i)
                r |= ((x >> i) & 1u) << (31u - i);
            return r;
        }
        }
    }
    // Bits offset .. offset + width - 1 of x, zero- or sign-extended; a width
    // of 0 gives 0, a field past bit 31 takes the bits up to it.
    static uint32_t extract(uint32_t width, uint32_t offset, uint32_t x, bool sign) {
        // A width of 0 has to leave early, because the shifts below would then be by 32 bits,
        // which C++ leaves undefined. The caller has already cut width and offset to 0-31.
        if (width == 0)
            return 0;
        // The field is pushed to the top of the word and shifted back down, which drops the bits
        // on both sides. Width 8 and offset 4 of 0xABC0 give 0xBC000000 and then 0xBC, or
        // 0xFFFFFFBC when sign-extended.
        if (width + offset < 32) {
            const uint32_t v = x << (32u - width - offset);
            return sign ? static_cast<uint32_t>(static_cast<int32_t>(v) >> (32u - width)) : v >> (32u - width);
        }
        // The field reaches bit 31 or would pass it, so one shift is enough: width 8 at offset 28
        // returns the four bits 28-31.
        return sign ? static_cast<uint32_t>(static_cast<int32_t>(x) >> offset) : x >> offset;
    }
    // EXPP and LOGP. From vertex shader 2.0 on (and in every pixel shader)
    // they are EXP and LOG. Like every DX9 scalar operation (rcp, rsq, exp,
    // log) they take the source component the swizzle selects for w (a
    // replicate swizzle's component, w itself without a swizzle). A vertex
    // shader 1.x's forms fill four channels:
    //   EXPP: x = 2^floor(w), y = w - floor(w), z = 2^w, w = 1;
    //   LOGP: of v = |w|: x = v's unbiased exponent as a float, y = v's
    //         mantissa with the exponent of 1.0 (in [1, 2)), z = log2(v), w = 1.
    // The z channels are the partial-precision results: the EXP and LOG
    // operations themselves.
    void partialPrecision(bool expp, const uint32_t a[4], uint32_t r[4]) {
        // The high half of the version token tells the shader type (0xFFFE vertex, 0xFFFF pixel)
        // and the low half the version, with 0x0200 as 2.0. Both are needed, since a pixel shader
        // 1.x takes the plain EXP and LOG path.
        const bool vs1x = (sh_->versionToken >> 16) == 0xFFFEu && (sh_->versionToken & 0xFFFFu) < 0x0200u;
        if (!vs1x) {
            for (uint32_t i = 0; i < 4; ++i)
                r[i] = mir_.op(expp ? EU_OP_EXP : EU_OP_LOG, false, 0, expp ? a[3] : a[3] & 0x7FFFFFFFu);
            return;
        }
        const uint32_t w = scmFlush_krv(a[3]);
        // For w = 2.5 EXPP gives x = 2^2 = 4, y = 0.5, z = 2^2.5 and w = 1. For -0.25 the floor is
        // -1, so x = 0.5 and y = 0.75: y stays at or above 0.
        if (expp) {
            const uint32_t f = scmFloatBits_krv(std::floor(scmBitsFloat_krv(w)));
            r[0] = mir_.op(EU_OP_EXP, false, 0, f);
            r[1] = scmFloatBits_krv(scmBitsFloat_krv(w) - scmBitsFloat_krv(f));
            r[2] = mir_.op(EU_OP_EXP, false, 0, w);
        } else {
            // For w = -12 the sign goes first. 12 is 1.5 * 2^3, so x = 3 (exponent bits 130 less
            // 127), y = 1.5 (the mantissa under the exponent of 1.0) and z = log2(12).
            const uint32_t v = w & 0x7FFFFFFFu;
            r[0] = scmFloatBits_krv(static_cast<float>(static_cast<int32_t>(v >> 23) - 127));
            r[1] = (v & 0x007FFFFFu) | kOne;
            r[2] = mir_.op(EU_OP_LOG, false, 0, v);
        }
        r[3] = kOne;
    }

    // A discard ends the run with the pixel killed.
    bool kill(size_t* pc) {
        // Moving pc past the last instruction ends the loop in run() without a failure. What the
        // shader wrote before the kill stays in the registers.
        e_.killed = true;
        *pc = code_.size();
        return true;
    }
    // TEXKILL: the pixel is killed when a channel is below 0: channels x-z of
    // texture coordinate n in pixel shaders 1.x, the write mask's channels of
    // the register in later ones.
    bool texkill(const INSTR_DESCRIPTOR* h) {
        const VSDESTINATION_tag& d = h->dst[0];
        // In pixel shaders 1.x the register number names a texture coordinate and the write mask
        // is not consulted, so w is skipped by its index. Later versions test exactly the channels
        // in the mask: with .xy a negative z does not kill.
        const bool old = (sh_->versionToken & 0xFFFFu) < 0x0200u;
        for (uint32_t c = 0; c < 4; ++c) {
            if (old ? c == 3 : !(d.writeMask & (1u << c)))
                continue;
            const uint32_t v = old ? e_.reg(kTextureCoordinateKind, d.regNum, c) : e_.reg(d.regKind, d.regNum, c, d.arrayIndex);
            if (mir_.fcmp(SCM_CMP_LT, v, 0u) != 0)
                killPending_ = true;
        }
        return true;
    }
    // DISCARD (DX10): on the test of channel 0 of source 0.
    bool discard(const INSTR_DESCRIPTOR* h) {
        bool taken = false;
        if (!test10(h, 0, &taken))
            return false;
        killPending_ = killPending_ || taken;
        return true;
    }
    // Set by TEXKILL and DISCARD and acted on by step() after alu() has returned. It needs no
    // reset, because the run ends as soon as it is seen.
    bool killPending_ = false;

    // A texture read: the texel of the query it makes (hir_eval_texture.h).
    bool texture(const INSTR_DESCRIPTOR* h) {
        // Texture reads need the kit's memory model. A caller that sets no memory gets a failure
        // for them, not a made-up texel.
        if (e_.memory == nullptr)
            return fail("no lowering for " + name(h));
        HirTextureAccess access;
        // The callbacks hold h and this Runner by reference and are used only during the call
        // below. The pad rows are the exception: they outlive the instruction, since the closing
        // row of a texture matrix needs what earlier instructions read.
        access.source = [&](uint32_t slot, uint32_t out[4]) { return source(h, slot, kFloat, out); };
        access.reg = [&](uint32_t kind, uint32_t r, uint32_t c, uint32_t first) { return e_.reg(kind, r, c, first); };
        access.set = [&](uint32_t kind, uint32_t r, uint32_t c, uint32_t v) { e_.set(kind, r, c, v); };
        access.pads = &texturePads_;
        uint32_t r[4] = {};
        bool writes = true;
        std::string why;
        // When an operand read has failed, e_ already has the exact reason and it must stand.
        // Otherwise the reason is the one the texture read itself gives.
        if (!hirTextureRead(h, sh_, dx9_, *e_.memory, access, r, &writes, &why))
            return e_.failed ? false : fail(why);
        // Works on a copy, so the shader's own instruction keeps its mask for the next pass of a
        // loop. With channels at 3 a mask of xyzw becomes xy, and shift and saturation still apply
        // through write().
        if (writes && access.channels != 0xFu) {
            INSTR_DESCRIPTOR narrowed = *h;
            narrowed.dst[0].writeMask &= access.channels;
            return write(&narrowed, 0, r, true);
        }
        return !writes || write(h, 0, r, true);
    }
    std::vector<std::array<uint32_t, 4>> texturePads_;   // a texture matrix's pad rows

    bool alu(const INSTR_DESCRIPTOR* h) {
        const uint32_t op = h->opcode;
        if (hirIsTextureRead(op, dx9_))
            return texture(h);
        // The sources are read in full before anything is written, so a destination that is also a
        // source does no harm. Mostly all four channels are computed, and write() leaves out those
        // the mask does not name.
        uint32_t a[4] = {}, b[4] = {}, c[4] = {}, r[4] = {}, r1[4] = {};
        // floatResult guards the float-only steps: cases that yield integers or masks set it to
        // false, and a saturation or result shift on them is then refused. two adds r1 as the
        // result for destination 1.
        bool two = false, floatResult = true;
        // Reads up to three sources in order and stops at the first failure; arrays not read stay
        // 0. Several cases go on computing with them regardless, which does no harm because ok is
        // tested before the write.
        auto srcs = [&](uint32_t n, Class cls) {
            return (n < 1 || source(h, 0, cls, a)) && (n < 2 || source(h, 1, cls, b)) && (n < 3 || source(h, 2, cls, c));
        };
        auto each = [&](auto&& f) {
            for (uint32_t i = 0; i < 4; ++i)
                r[i] = f(a[i], b[i], c[i]);
        };
        auto unary = [&](uint32_t mop, bool sgn, Class cls) {
            if (!srcs(1, cls))
                return false;
            // The two conversion rows take a control word as their second operand; the other unary
            // rows get 0 there.
            const uint32_t ctl = mop == EU_OP_FLTFX || mop == EU_OP_FXTFL ? kConvert : 0u;
            each([&](uint32_t x, uint32_t, uint32_t) { return mir_.op(mop, sgn, 0, x, ctl); });
            return true;
        };
        auto binary = [&](uint32_t mop, bool sgn, uint32_t cmp, Class cls) {
            if (!srcs(2, cls))
                return false;
            each([&](uint32_t x, uint32_t y, uint32_t) { return mir_.op(mop, sgn, cmp, x, y); });
            return true;
        };
        auto dot = [&](uint32_t n) {
            if (!srcs(2, kFloat))
                return false;
            // Products summed left to right: (a0 b0 + a1 b1) + a2 b2 ...
            uint32_t p = mir_.fmul(a[0], b[0]);
            for (uint32_t k = 1; k < n; ++k)
                p = mir_.op(EU_OP_FADD, false, 0, p, mir_.fmul(a[k], b[k]));
            for (uint32_t& x : r)
                x = p;
            return true;
        };
        bool ok = true;
        if (dx9_) {
            switch (op) {
            case kMov9:
                ok = unary(EU_OP_MOV, false, kFloat);
                // DX9 numbers the address register of a vertex shader and the texture registers of
                // a pixel shader as one kind, so the shader type has to be checked too. From
                // version 2.0 on, address registers are loaded by MOVA, which rounds to nearest.
                if (ok && h->dst[0].regKind == SCM_HK_ADDR_TEXTURE && (sh_->versionToken >> 16) == 0xFFFEu &&
                    (sh_->versionToken & 0xFFFFu) < 0x0200u) {
                    // A vertex shader 1.x's address register: the float rounded down.
                    for (uint32_t i = 0; i < 4; ++i)
                        r[i] = address(a[i], false);
                    floatResult = false;
                }
                break;
            case 35: ok = srcs(1, kFloat); for (uint32_t i = 0; i < 4; ++i) r[i] = a[i] & 0x7FFFFFFFu; break;   // ABS
            case 2: ok = binary(EU_OP_FADD, false, 0, kFloat); break;
            case 3:   // SUB
                ok = srcs(2, kFloat);
                each([&](uint32_t x, uint32_t y, uint32_t) { return mir_.op(EU_OP_FADD, false, 0, x, y ^ 0x80000000u); });
                break;
            case 4: ok = srcs(3, kFloat); each([&](uint32_t x, uint32_t y, uint32_t z) { return mir_.fmad(x, y, z); }); break;
            case 5: ok = binary(EU_OP_FMUL, false, 0, kFloat); break;
            case 6:   // RCP of the component the swizzle selects for w (rcp's scalar)
                ok = srcs(1, kFloat);
                for (uint32_t& x : r)
                    x = mir_.op(EU_OP_RCP, false, 0, a[3]);
                break;
            case 7:   // RSQ of the absolute value of the component selected for w (its scalar)
                ok = srcs(1, kFloat);
                for (uint32_t& x : r)
                    x = reciprocalSqrt(a[3] & 0x7FFFFFFFu);
                break;
            case 36: {   // NRM: s / |s.xyz| in every channel, rounded once
                ok = srcs(1, kFloat);
                double q = 0;
                // The length comes from x, y and z only, yet w is scaled as well: (3, 0, 4, 10)
                // has q = 25 and f = 0.2, giving (0.6, 0, 0.8, 2).
                for (uint32_t k = 0; k < 3; ++k)
                    q += static_cast<double>(flushed(a[k])) * static_cast<double>(flushed(a[k]));
                const double f = 1.0 / std::sqrt(q);
                for (uint32_t i = 0; i < 4; ++i)
                    r[i] = scmFloatBits_krv(static_cast<float>(static_cast<double>(flushed(a[i])) * f));
                break;
            }
            case 37:   // SINCOS: cosine to x, sine to y, of the first selected channel
                ok = srcs(1, kFloat);
                angle(a[0]);
                r[0] = cosine(a[0]);
                r[1] = sine(a[0]);
                r[2] = r[3] = 0;
                break;
            case 8: ok = dot(3); break;
            case 9: ok = dot(4); break;
            case 10: ok = binary(EU_OP_MIN, false, 0, kFloat); break;
            case 11: ok = binary(EU_OP_MAX, false, 0, kFloat); break;
            case 12: case 13:   // SLT, SGE: 1.0 or 0.0
                ok = srcs(2, kFloat);
                each([&](uint32_t x, uint32_t y, uint32_t) {
                    return mir_.sel(mir_.fcmp(op == 12 ? SCM_CMP_LT : SCM_CMP_GE, x, y), kOne, 0u);
                });
                break;
            // With a = 0.25, b = 8 and c = 4 the difference is 4 and the result 0.25 * 4 + 4 = 5.
            case 18:   // LRP: a * (b - c) + c
                ok = srcs(3, kFloat);
                each([&](uint32_t x, uint32_t y, uint32_t z) {
                    return mir_.fmad(x, mir_.op(EU_OP_FADD, false, 0, y, z ^ 0x80000000u), z);
                });
                break;
            case 19: ok = unary(EU_OP_FRC, false, kFloat); break;
            case 88:   // CMP: a >= 0 ? b : c
                ok = srcs(3, kFloat);
                each([&](uint32_t x, uint32_t y, uint32_t z) { return mir_.sel(mir_.fcmp(SCM_CMP_GE, x, 0u), y, z); });
                break;
            // Stores FCMP's mask as the predicate. Readers only ask whether it is nonzero, and
            // opcode 111 can AND two of them bit by bit.
            case 94:   // SETP
                ok = srcs(2, kFloat);
                if (h->control < SCM_CMP_GT || h->control > SCM_CMP_LE)
                    return fail("compare code " + std::to_string(h->control));
                each([&](uint32_t x, uint32_t y, uint32_t) { return mir_.fcmp(h->control, x, y); });
                floatResult = false;
                break;
            case 111: ok = binary(EU_OP_AND, false, 0, kBare); floatResult = false; break;   // AND of predicates
            case 46:   // MOVA: each channel rounded to the nearest integer
                ok = srcs(1, kFloat);
                for (uint32_t i = 0; i < 4; ++i)
                    r[i] = address(a[i], true);
                floatResult = false;
                break;
            case 14: case 15:   // EXP, LOG (of the absolute value) of the component selected for w
                ok = srcs(1, kFloat);
                for (uint32_t& x : r)
                    x = mir_.op(op == 14 ? EU_OP_EXP : EU_OP_LOG, false, 0, op == 14 ? a[3] : a[3] & 0x7FFFFFFFu);
                break;
            case 32:   // POW: |a.first| to the power b.first, rounded once
                ok = srcs(2, kFloat);
                for (uint32_t& x : r)
                    x = power(a[0], b[0]);
                break;
            case 34:   // SGN: -1, 0 or 1 by the sign of each channel
                ok = srcs(1, kFloat);
                each([&](uint32_t x, uint32_t, uint32_t) {
                    const float f = flushed(x);
                    return f > 0.0f ? kOne : f < 0.0f ? (kOne | 0x80000000u) : 0u;
                });
                break;
            // The comparison is strict, so a value of exactly 0.5 selects c.
            case 80:   // CND: a > 0.5 ? b : c
                ok = srcs(3, kFloat);
                each([&](uint32_t x, uint32_t y, uint32_t z) { return mir_.sel(mir_.fcmp(SCM_CMP_GT, x, 0x3F000000u), y, z); });
                break;
            // For a = (1, 2), b = (3, 4) and c.first = 5 the result is 3 + 8 + 5 = 16. The
            // products are added first and c last, which fixes the order of rounding.
            case 90: {   // DP2ADD: a.x b.x + a.y b.y + c.first, in every channel
                ok = srcs(3, kFloat);
                const uint32_t p = mir_.op(EU_OP_FADD, false, 0, mir_.fmul(a[0], b[0]), mir_.fmul(a[1], b[1]));
                for (uint32_t& x : r)
                    x = mir_.op(EU_OP_FADD, false, 0, p, c[0]);
                break;
            }
            case 64:   // TEXCOORD (1.1-1.3: texture coordinate n clamped to [0, 1]), TEXCRD (1.4: a copy)
                // The presence of source 0 tells the two forms apart. Without it the coordinate's
                // number is that of the destination register, and the result is clamped.
                if (h->operandMask & SCM_OPMASK_SRC(0)) {
                    ok = srcs(1, kFloat);
                    each([&](uint32_t x, uint32_t, uint32_t) { return x; });
                } else {
                    for (uint32_t i = 0; i < 4; ++i)   // read as an operand: a denormal flushed
                        r[i] = scmFlush_krv(e_.reg(kTextureCoordinateKind, h->dst[0].regNum, i));
                    MirInterpreter::applyDestination(r, 0, 1, false);
                }
                break;
            case 65:   // TEXKILL
                // Returns at once, because the destination operand names the register being
                // tested: going on to write() would overwrite it with zeros.
                return texkill(h);
            case 78: case 79:   // EXPP, LOGP
                ok = srcs(1, kFloat);
                if (ok)
                    partialPrecision(op == 78, a, r);
                break;
            default: return fail("no lowering for " + name(h));
            }
        } else {
            switch (op) {
            case 182: ok = unary(EU_OP_MOV, false, kFloat); break;
            case 128: ok = binary(EU_OP_FADD, false, 0, kFloat); break;
            case 184: ok = binary(EU_OP_FMUL, false, 0, kFloat); break;
            case 178: ok = srcs(3, kFloat); each([&](uint32_t x, uint32_t y, uint32_t z) { return mir_.fmad(x, y, z); }); break;
            case 179: ok = binary(EU_OP_MIN, false, 0, kFloat); break;
            case 180: ok = binary(EU_OP_MAX, false, 0, kFloat); break;
            case 143: ok = dot(2); break;
            case 144: ok = dot(3); break;
            case 145: ok = dot(4); break;
            case 152: ok = binary(EU_OP_FCMP, false, SCM_CMP_EQ, kFloat); floatResult = false; break;
            case 157: ok = binary(EU_OP_FCMP, false, SCM_CMP_GE, kFloat); floatResult = false; break;
            case 177: ok = binary(EU_OP_FCMP, false, SCM_CMP_LT, kFloat); floatResult = false; break;
            case 185: ok = binary(EU_OP_FCMP, false, SCM_CMP_NE, kFloat); floatResult = false; break;
            case 153: ok = unary(EU_OP_EXP, false, kFloat); break;
            case 175: ok = unary(EU_OP_LOG, false, kFloat); break;
            case 154: ok = unary(EU_OP_FRC, false, kFloat); break;
            case 192: ok = unary(EU_OP_ROUND_NE, false, kFloat); break;
            case 193: ok = unary(EU_OP_ROUND_NI, false, kFloat); break;
            case 194: ok = unary(EU_OP_ROUND_PI, false, kFloat); break;
            case 195: ok = unary(EU_OP_ROUND_Z, false, kFloat); break;
            case 196: ok = unary(EU_OP_RSQ, false, kFloat); break;   // RSQ: one over the square root
            case 155: ok = unary(EU_OP_FLTFX, true, kFloat); floatResult = false; break;    // FTOI
            case 156: ok = unary(EU_OP_FLTFX, false, kFloat); floatResult = false; break;   // FTOU
            case 171: ok = unary(EU_OP_FXTFL, true, kSigned); break;                        // ITOF
            case 214: ok = unary(EU_OP_FXTFL, false, kBare); break;                         // UTOF
            case 158: ok = binary(EU_OP_IADD, false, 0, kSigned); floatResult = false; break;
            case 168:   // INEG
                ok = srcs(1, kSigned);
                each([&](uint32_t x, uint32_t, uint32_t) { return mir_.op(EU_OP_ISUB, false, 0, 0u, x); });
                floatResult = false;
                break;
            case 163: case 210:   // IMAD, UMAD: the low word of a * b, plus c
                ok = srcs(3, op == 163 ? kSigned : kBare);
                each([&](uint32_t x, uint32_t y, uint32_t z) {
                    return mir_.op(EU_OP_IADD, false, 0, mir_.op(EU_OP_IMUL24, false, 0, x, y), z);
                });
                floatResult = false;
                break;
            case 166: case 209:   // IMUL, UMUL: high word to destination 0, low word to destination 1
                ok = srcs(2, op == 166 ? kSigned : kBare);
                // op() returns lane 0, the low word, and stores lane 1, the high word, through the
                // pointer. 0x10000 * 0x10000 gives r = 1 and r1 = 0.
                for (uint32_t i = 0; i < 4; ++i)
                    r1[i] = mir_.op(EU_OP_IMUL32, op == 166, 0, a[i], b[i], 0, &r[i]);
                two = true;
                floatResult = false;
                break;
            case 142:   // DIV: the quotient, rounded once
                ok = srcs(2, kFloat);
                each([&](uint32_t x, uint32_t y, uint32_t) { return divide(x, y); });
                break;
            case 203:   // SQRT
                ok = srcs(1, kFloat);
                each([&](uint32_t x, uint32_t, uint32_t) {
                    return scmFloatBits_krv(static_cast<float>(std::sqrt(static_cast<double>(flushed(x)))));
                });
                break;
            case 205:   // SINCOS: sine to destination 0, cosine to destination 1
                ok = srcs(1, kFloat);
                for (uint32_t i = 0; i < 4; ++i) {
                    // All four channels are computed, but only one that some destination keeps may
                    // mark the run; a stray value in an unused channel must not.
                    if (((h->dst[0].writeMask | h->dst[1].writeMask) >> i) & 1u)
                        angle(a[i]);
                    r[i] = sine(a[i]);
                    r1[i] = cosine(a[i]);
                }
                two = true;
                break;
            case 206:   // UDIV: quotient, remainder
                ok = srcs(2, kBare);
                for (uint32_t i = 0; i < 4; ++i)
                    mir_.udiv(a[i], b[i], &r[i], &r1[i]);
                two = true;
                floatResult = false;
                break;
            case 160: ok = binary(EU_OP_ICMP, true, SCM_CMP_EQ, kSigned); floatResult = false; break;
            case 167: ok = binary(EU_OP_ICMP, true, SCM_CMP_NE, kSigned); floatResult = false; break;
            case 161: ok = binary(EU_OP_ICMP, true, SCM_CMP_GE, kSigned); floatResult = false; break;
            case 162: ok = binary(EU_OP_ICMP, true, SCM_CMP_LT, kSigned); floatResult = false; break;
            case 207: ok = binary(EU_OP_ICMP, false, SCM_CMP_LT, kBare); floatResult = false; break;
            case 208: ok = binary(EU_OP_ICMP, false, SCM_CMP_GE, kBare); floatResult = false; break;
            case 164: ok = binary(EU_OP_IMAX, true, 0, kSigned); floatResult = false; break;
            case 165: ok = binary(EU_OP_IMIN, true, 0, kSigned); floatResult = false; break;
            case 211: ok = binary(EU_OP_IMAX, false, 0, kBare); floatResult = false; break;
            case 212: ok = binary(EU_OP_IMIN, false, 0, kBare); floatResult = false; break;
            case 169: ok = binary(EU_OP_SHL, false, 0, kBare); floatResult = false; break;
            case 170: ok = binary(EU_OP_SHR, true, 0, kBare); floatResult = false; break;
            case 213: ok = binary(EU_OP_SHR, false, 0, kBare); floatResult = false; break;
            case 129: ok = binary(EU_OP_AND, false, 0, kBare); floatResult = false; break;
            case 188: ok = binary(EU_OP_OR, false, 0, kBare); floatResult = false; break;
            case 215: ok = binary(EU_OP_XOR, false, 0, kBare); floatResult = false; break;
            case 187:   // NOT
                ok = srcs(1, kBare);
                each([&](uint32_t x, uint32_t, uint32_t) { return mir_.op(EU_OP_NOR, false, 0, x, 0u); });
                floatResult = false;
                break;
            case 183:   // MOVC: a != 0 ? b : c, the selected sources float-modified
                // The condition is read without a float modifier and tested on its bits, so -0.0
                // selects b.
                ok = source(h, 0, kBare, a) && source(h, 1, kFloat, b) && source(h, 2, kFloat, c);
                each([&](uint32_t x, uint32_t y, uint32_t z) { return mir_.sel(x, y, z); });
                floatResult = false;
                break;
            case 141:   // DISCARD
                return discard(h);
            case 270:   // SWAPC: destination 0 = a ? c : b, destination 1 = a ? b : c
                ok = source(h, 0, kBare, a) && source(h, 1, kFloat, b) && source(h, 2, kFloat, c);
                for (uint32_t i = 0; i < 4; ++i) {
                    r[i] = mir_.sel(a[i], c[i], b[i]);
                    r1[i] = mir_.sel(a[i], b[i], c[i]);
                }
                two = true;
                floatResult = false;
                break;
            case 257: ok = unary(EU_OP_RCP, false, kFloat); break;   // RCP
            case 258: case 259:   // F32TOF16, F16TOF32: the kit's half-float models
                ok = srcs(1, op == 258 ? kFloat : kBare);
                each([&](uint32_t x, uint32_t, uint32_t) { return op == 258 ? mirFloatToHalf(x) : mirHalfToFloat(x); });
                floatResult = op == 259;
                break;
            case 262: case 263: case 264: case 265: case 269:   // COUNTBITS, FIRSTBIT_HI/LO/SHI, BFREV
                ok = srcs(1, kBare);
                each([&](uint32_t x, uint32_t, uint32_t) { return bits(op, x); });
                floatResult = false;
                break;
            case 266: case 267:   // UBFE, IBFE: width, offset, value (5 bits each)
                ok = srcs(3, kBare);
                // Only the low five bits of width and offset count, so a width of 32 acts as 0 and
                // extracts 0.
                each([&](uint32_t w, uint32_t o, uint32_t x) { return extract(w & 31u, o & 31u, x, op == 267); });
                floatResult = false;
                break;
            case 268:   // BFI: width, offset, insert, base
                // The fourth source, the base, is read into r1, which is free here because two
                // stays false.
                ok = source(h, 0, kBare, a) && source(h, 1, kBare, b) && source(h, 2, kBare, c) && source(h, 3, kBare, r1);
                for (uint32_t i = 0; i < 4; ++i) {
                    const uint32_t w = a[i] & 31u, o = b[i] & 31u;
                    // The field's mask: width 4 at offset 8 gives 0xF << 8 = 0xF00, so inserting
                    // 0xA into 0xFFFFFFFF yields 0xFFFFFAFF. Width 0 is handled apart, as the
                    // shift would be by 32, and leaves the base unchanged.
                    const uint32_t mask = ((w == 0 ? 0u : (0xFFFFFFFFu >> (32u - w))) << o);
                    r[i] = ((c[i] << o) & mask) | (r1[i] & ~mask);
                }
                floatResult = false;
                break;
            default: return fail("no lowering for " + name(h));
            }
        }
        // These tests stand before the write, so an operation with an unreadable source, a refused
        // row or an unsupported saturation leaves no partial result in the registers.
        if (!ok)
            return false;
        if (!mir_.ok)
            return fail(mir_.why + " (" + name(h) + ")");
        if ((h->dst[0].resultMod & SCM_RESMOD_SATURATE) && !floatResult)
            return fail("saturation of " + name(h));
        if (!(h->operandMask & SCM_OPMASK_DST0))
            return fail(name(h) + " without a destination");
        // Both results are computed before either is written.
        return write(h, 0, r, floatResult) && (!two || write(h, 1, r1, floatResult));
    }

    // DX9 constant definitions.
    // Pixel shaders 1.x hold their float constants in [-1, 1]: a definition
    // outside is clamped.
    bool define(const INSTR_DESCRIPTOR* h) {
        // Only float constants are clamped: a definition of 1.5 becomes 1. Integer and boolean
        // constants have other kinds and keep their bits. The definition takes effect when the
        // walk reaches it and replaces a value the caller had set.
        const bool clamped = h->dst[0].regKind == SCM_HK_CONST && (sh_->versionToken >> 16) == 0xFFFFu &&
                             (sh_->versionToken & 0xFFFFu) < 0x0200u;
        for (uint32_t c = 0; c < 4; ++c) {
            uint32_t v = h->src[0].imm[c];
            if (clamped)
                v = scmFloatBits_krv(std::fmax(-1.0f, std::fmin(1.0f, scmBitsFloat_krv(v))));
            e_.set(h->dst[0].regKind, h->dst[0].regNum, c, v, h->dst[0].arrayIndex);
        }
        return true;
    }

    bool call(const INSTR_DESCRIPTOR* h, size_t* pc) {
        // The label may be in source 0 or source 1; the condition of a conditional call is then in
        // the other slot, 1 - lslot.
        uint32_t lslot = 0;
        if (h->src[0].regKind != SCM_HK_LABEL && (h->operandMask & SCM_OPMASK_SRC(1)) && h->src[1].regKind == SCM_HK_LABEL)
            lslot = 1;
        bool taken = true;
        if (h->opcode == kCallC && !test10(h, 1 - lslot, &taken))
            return false;
        if (h->opcode == kCallNz9 && !tested(h, 1 - lslot, &taken))
            return false;
        auto it = labels_.find(h->src[lslot].regNum);
        if (!taken || it == labels_.end()) {   // a call without a body runs nothing
            ++*pc;
            return true;
        }
        // Also stops a routine that calls itself, which would otherwise grow frames_ until the
        // step limit.
        if (frames_.size() >= 32)
            return fail("calls nested past 32");
        HirHullPhase phase;
        // A hull-shader phase runs its routine once per instance. The first instance begins here
        // and ret() starts the others; a count of 0 skips the call altogether.
        if (hirHullPhaseCall(*this, h, h->src[lslot].regNum, &phase)) {
            if (phase.count == 0) {
                ++*pc;
                return true;
            }
            hirHullBeginInstance(*this, phase);
        }
        // The frame copies phase after the first instance has begun, and ret() carries on with
        // that copy. Execution starts one past the label, because a label that is executed counts
        // as a return.
        frames_.push_back({*pc + 1, open_.size(), phase, it->second + 1});
        *pc = it->second + 1;
        return true;
    }
    bool ret(size_t* pc) {
        if (frames_.empty()) {
            *pc = code_.size();
            return true;
        }
        // Drops the loops and switches the routine opened but did not finish, so the caller's
        // innermost construct is on top again.
        open_.resize(frames_.back().depth);
        if (HirHullPhase& phase = frames_.back().phase; phase.active) {
            hirHullEndInstance(*this, phase);
            // For further instances the frame stays and the routine starts again at its first
            // instruction; only when the count is reached is the frame popped and the caller
            // resumed.
            if (++phase.instance < phase.count) {
                hirHullBeginInstance(*this, phase);
                *pc = frames_.back().body;
                return true;
            }
        }
        *pc = frames_.back().ret;
        frames_.pop_back();
        return true;
    }
    // Leaves the innermost loop (or, DX10, switch).
    bool leave(const INSTR_DESCRIPTOR* h, size_t* pc) {
        if (open_.empty())
            return fail(name(h) + " outside a loop");
        *pc = open_.back().end + 1;
        open_.pop_back();
        return true;
    }
    bool loopCount(const INSTR_DESCRIPTOR* h, uint32_t slot, uint32_t out[4]) {
        // The count is read from the register map, so it comes from a DEFI that has already run or
        // from what the caller set. For LOOP the components are count, start of aL and step; REP
        // uses the count alone.
        if (h->src[slot].regKind != SCM_HK_CONSTINT)
            return fail(name(h) + " without an integer constant");
        for (uint32_t c = 0; c < 4; ++c)
            out[c] = e_.reg(SCM_HK_CONSTINT, h->src[slot].regNum, c);
        return true;
    }

    bool step(size_t* pcp) {
        size_t& pc = *pcp;
        INSTR_DESCRIPTOR* h = code_[pc];
        const uint32_t op = h->opcode;
        const bool structural = closerOf(op) != UINT32_MAX || isCloser(op) || op == kElse || op == kElse9 ||
                                op == kCase || op == kDefault || op == kLabel || op == kLabel9;
        // Skipping only the opener or closer of a construct would leave open_ out of step with the
        // code, so a predicated one is refused even when its predicate is on... only calls,
        // breaks, returns and plain operations may be skipped.
        if (predicatedOff(h)) {
            if (structural)
                return fail("a predicated " + name(h));
            pc++;
            return true;
        }
        // Skipped instructions are not recorded. The offset keeps DX9 opcodes apart from DX10 ones
        // in a set that several runs' results may be merged from.
        e_.opcodesRun.insert(op + (dx9_ ? HirEvaluator::kOpsDx9 : 0u));
        bool taken = false;
        switch (op) {
        case kIf:
            if (!test10(h, 0, &taken))
                return false;
            pc = taken ? pc + 1 : match_[pc] + 1;
            return true;
        case kIf9: case kIfC9:
            if (!(op == kIf9 ? tested(h, 0, &taken) : compare9(h, &taken)))
                return false;
            pc = taken ? pc + 1 : match_[pc] + 1;
            return true;
        case kElse: case kElse9:   // the end of the taken branch
            pc = match_[pc] + 1;
            return true;
        // CASE and DEFAULT do nothing when reached in sequence, which gives the fall-through from
        // one case into the next; the choice of case was made at the SWITCH.
        case kEndIf: case kEndIf9: case kCase: case kDefault: case kNop: case kNop10: case kDcl9:
            pc++;
            return true;
        case kDefI9: case kDefB9: case kDef9:
            define(h);
            pc++;
            return true;
        case kLoop:
            // A DX10 loop has no count: it ends by a break, a return, a kill or the step limit.
            open_.push_back({op, pc, end_[pc], 0, 0, 0});
            pc++;
            return true;
        case kEndLoop:
            // The innermost open construct must be the one this token closes; otherwise the jump
            // back would go to a different loop.
            if (open_.empty() || open_.back().end != pc)
                return fail("endloop of another construct");
            // Back to the instruction after LOOP, not to LOOP itself, which would push a second
            // entry on every pass.
            pc = open_.back().start + 1;
            return true;
        case kLoop9: case kRep9: {
            uint32_t i[4];
            if (!loopCount(h, op == kLoop9 ? 1 : 0, i))
                return false;
            // A count of 0 skips the body. It must not get as far as the closer, where
            // decrementing 0 would wrap and run the loop some four billion times.
            if (i[0] == 0) {
                pc = end_[pc] + 1;
                return true;
            }
            // For a LOOP with (3, 10, 2) the body runs three times with aL at 10, 12 and 14; the
            // closer adds the step before it counts the pass.
            open_.push_back({op, pc, end_[pc], i[0], op == kLoop9 ? i[1] : 0u, op == kLoop9 ? i[2] : 0u});
            pc++;
            return true;
        }
        case kEndLoop9: case kEndRep9: {
            if (open_.empty() || open_.back().end != pc)
                return fail("endloop of another construct");
            Open& o = open_.back();
            o.aL += o.step;
            if (--o.remaining > 0) {
                pc = o.start + 1;
            } else {
                open_.pop_back();
                pc++;
            }
            return true;
        }
        case kSwitch: {
            uint32_t v = 0;
            if (!raw(h->src[0], 0, h, 0, &v))
                return false;
            const size_t end = end_[pc];
            size_t target = SIZE_MAX, deflt = SIZE_MAX;
            // Counts nested switches, so their CASE and DEFAULT labels are not taken for this
            // one's.
            int depth = 0;
            for (size_t k = pc + 1; k < end; ++k) {
                const uint32_t o = code_[k]->opcode;
                if (o == kSwitch)
                    depth++;
                else if (o == kEndSwitch)
                    depth--;
                else if (depth == 0 && o == kCase && target == SIZE_MAX &&
                         code_[k]->src[0].imm[code_[k]->src[0].swizzle[0] & 3u] == v)
                    target = k;
                else if (depth == 0 && o == kDefault && deflt == SIZE_MAX)
                    deflt = k;
            }
            // DEFAULT is used only after all cases have been tried, so it may stand before the
            // matching one.
            if (target == SIZE_MAX)
                target = deflt;
            // Nothing matches and there is no DEFAULT: control goes past ENDSWITCH, and no entry
            // is pushed because nothing would pop it.
            if (target == SIZE_MAX) {
                pc = end + 1;
            } else {
                open_.push_back({op, pc, end, 0, 0, 0});
                pc = target + 1;
            }
            return true;
        }
        case kEndSwitch:
            if (open_.empty() || open_.back().end != pc)
                return fail("endswitch of another construct");
            open_.pop_back();
            pc++;
            return true;
        case kBreak: case kBreak9:
            return leave(h, &pc);
        case kBreakC: case kBreakC9: case kBreakP9:
            if (!(op == kBreakC ? test10(h, 0, &taken) : op == kBreakC9 ? compare9(h, &taken) : tested(h, 0, &taken)))
                return false;
            if (!taken) {
                pc++;
                return true;
            }
            return leave(h, &pc);
        case kContinue: case kContinueC:
            if (op == kContinueC) {
                if (!test10(h, 0, &taken))
                    return false;
                if (!taken) {
                    pc++;
                    return true;
                }
            }
            // CONTINUE applies to the loop, so switches inside it are abandoned first; their
            // ENDSWITCH will not be reached.
            while (!open_.empty() && open_.back().op == kSwitch)
                open_.pop_back();
            if (open_.empty())
                return fail("continue outside a loop");
            pc = open_.back().end;   // the ENDLOOP runs: the next iteration
            return true;
        case kCall: case kCallC: case kCall9: case kCallNz9:
            return call(h, &pc);
        case kRet: case kRet9:
            return ret(&pc);
        case kRetC:
            if (!test10(h, 0, &taken))
                return false;
            if (!taken) {
                pc++;
                return true;
            }
            return ret(&pc);
        case kLabel: case kLabel9:   // the end of the main program or of a subroutine
            return ret(&pc);
        default:
            // Tokens that only carry data or declare something have no effect on the run and are
            // passed over; declarations are recognised by the dcl prefix of their printed name.
            if (h->customDataClass != 0 || hirOpcodeName(op, !dx9_).rfind("dcl", 0) == 0 ||
                (!dx9_ && hirHullMarker(op))) {   // declarations, hull-shader phase markers
                pc++;
                return true;
            }
            bool lowered = false;
            // Each lowering returns false on failure and sets lowered when it has handled the
            // instruction, after which the rest are not asked. alu() comes last because it refuses
            // an opcode it does not know.
            if (!hirLowerResourceQuery(*this, h, &lowered) || (!lowered && !hirLowerMemoryOp(*this, h, &lowered)) ||
                (!lowered && !hirLowerEvaluation(*this, h, &lowered)) ||
                (!lowered && !hirLowerDerivative(*this, h, &lowered)) ||
                (!lowered && !hirLowerStreamOutput(*this, h, &lowered)) ||
                (!lowered && !hirLowerSnappedEvaluation(*this, h, &lowered)))
                return false;
            if (!lowered && !alu(h))
                return false;
            // Tested after the whole instruction, so a kill found in one channel does not cut
            // short the test of the others.
            if (killPending_)
                return kill(&pc);
            pc++;
            return true;
        }
    }
};

}  // namespace

uint32_t HirEvaluator::reg(uint32_t kind, uint32_t r, uint32_t c, uint32_t first) const {
    // A read adds no entry to regs, so registers that were only read do not appear in
    // registersOf(). A register never written takes its value from the unwritten callback, or 0 if
    // there is none or it declines.
    auto it = regs.find(Key{kind, first, r, c});
    if (it != regs.end())
        return it->second;
    uint32_t v = 0;
    return unwritten && unwritten(kind, first, r, c, &v) ? v : 0u;
}

void HirEvaluator::run(SCM_SHADER_INFO_KRV* sh) { run(sh, scmHirListHead_krv(sh)); }

void HirEvaluator::run(SCM_SHADER_INFO_KRV* sh, INSTR_DESCRIPTOR* head) {
    // Everything a run reports is reset, but regs is not: values put there beforehand are the
    // shader's inputs, and a second run on the same evaluator starts from what the first one left.
    steps = 0;
    opcodesRun.clear();
    effects.clear();
    vertices.clear();
    outsideDomain.clear();
    killed = false;
    failed = false;
    unfinished = false;
    why.clear();
    Runner(*this, sh, head).run();
}

std::map<HirEvaluator::Key, uint32_t> HirEvaluator::registersOf(const std::vector<uint32_t>& kinds) const {
    // Takes every entry of the given kinds, including inputs set before the run. A kind listed
    // twice changes nothing, since emplace ignores a key that is already there.
    std::map<Key, uint32_t> out;
    for (const auto& [k, v] : regs)
        for (uint32_t kind : kinds)
            if (std::get<0>(k) == kind)
                out.emplace(k, v);
    return out;
}

namespace {

// Distance in representable floats (both finite, same sign handled through
// the ordered integer line).
uint64_t ulpDistance(uint32_t a, uint32_t b) {
    // Maps the sign-and-magnitude bits onto an ordered line where both zeros are 0. 0x3F800000 and
    // 0x3F800001 are 1 apart; 0x00000001 and 0x80000001 become 1 and -1, so 2 apart.
    auto line = [](uint32_t v) -> int64_t {
        return (v & 0x80000000u) ? -static_cast<int64_t>(v & 0x7FFFFFFFu) : static_cast<int64_t>(v);
    };
    const int64_t d = line(a) - line(b);
    return static_cast<uint64_t>(d < 0 ? -d : d);
}

bool finiteFloat(uint32_t v) { return ((v >> 23) & 0xFFu) != 0xFFu; }
// Normal floats only: zeros, denormals and small integers compare exactly.
bool normalFloat(uint32_t v) { return finiteFloat(v) && ((v >> 23) & 0xFFu) != 0; }
bool isNan(uint32_t v) { return !finiteFloat(v) && (v & 0x7FFFFFu) != 0; }

}  // namespace

// The strict form: with a tolerance of 0 the bits must be equal, so differing NaN payloads and
// +0.0 against -0.0 are differences.
std::string hirRunsDifference(const HirEvaluator& before, const HirEvaluator& after, const std::vector<uint32_t>& kinds) {
    return hirRunsDifference(before, after, kinds, 0);
}

std::string hirRunsDifference(const HirEvaluator& before, const HirEvaluator& after, const std::vector<uint32_t>& kinds,
                              uint32_t ulps) {
    // An empty result means no difference, so a failed run has to give a text: registers it wrote
    // before failing prove nothing.
    if (before.failed || after.failed)
        return "a run failed: " + (before.failed ? before.why : after.why);
    if (before.unfinished != after.unfinished)
        return before.unfinished ? "only the run before did not finish" : "only the run after did not finish";
    // When both runs hit the step limit they stopped at arbitrary points, so their registers are
    // not compared and no difference is reported.
    if (before.unfinished)
        return "";
    // Only registers of the given kinds are compared; killed, effects, vertices and outsideDomain
    // play no part in the result.
    const auto a = before.registersOf(kinds), b = after.registersOf(kinds);
    auto text = [](const HirEvaluator::Key& k) {
        return "kind " + std::to_string(std::get<0>(k)) + " [" + std::to_string(std::get<1>(k)) + "] reg " +
               std::to_string(std::get<2>(k)) + "." + "xyzw"[std::get<3>(k) & 3u];
    };
    for (const auto& [k, v] : a) {
        auto it = b.find(k);
        if (it == b.end())
            return text(k) + " written only before (" + mirHex(v) + ")";
        // A tolerance applies only to pairs of normal floats and makes any two NaNs equal. Other
        // words, such as zeros, denormals and infinities, still need equal bits. The register's
        // type is unknown here, so integers that look like normal floats get the tolerance too.
        const bool close = ulps > 0 && ((normalFloat(v) && normalFloat(it->second) && ulpDistance(v, it->second) <= ulps) ||
                                        (isNan(v) && isNan(it->second)));
        if (it->second != v && !close)
            return text(k) + ": " + mirHex(v) + " before, " + mirHex(it->second) + " after";
    }
    // The first loop has compared all keys both runs share, so only those missing from the run
    // before are left to report.
    for (const auto& [k, v] : b)
        if (a.find(k) == a.end())
            return text(k) + " written only after (" + mirHex(v) + ")";
    return "";
}

}  // namespace scmkit
