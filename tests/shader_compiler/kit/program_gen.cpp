/*
 * Builds a random MIR program in a kit from a seed and a shape that switches kinds of statements
 * on. Main gives its registers values, runs a block of random statements and copies the results to
 * the output registers; the subroutines follow, and linking comes last. Statements nest by
 * recursion through block() and statement(), down to the shape's depth. Forward branches wait in a
 * list per routine until the next instruction is emitted there, so the point at which a branch is
 * put on that list decides where it lands. All choices are drawn from one random engine, so
 * adding, dropping or moving a draw changes the programs that existing seeds give.
 */
#include "kit/program_gen.h"

#include <random>
#include <vector>

namespace scmkit {

namespace {

// One instance makes one program. Routine 0 is main and 1 to shape.subroutines are the
// subroutines, so pending_ needs one entry more than there are subroutines.
class Generator {
public:
    Generator(MirKit& kit, uint32_t seed, const ProgramShape& shape)
        : p_(kit), rng_(seed), shape_(shape), pending_(shape.subroutines + 1) {}

    void run() {
        // Main: every variable gets a value, the statements, the outputs.
        for (uint32_t v = 1; v <= kGenVariables; ++v) {
            // Each variable starts either from an input register, unknown to a pass, or from a
            // constant that a pass can propagate.
            if (pick(2) == 0) {
                MIR_INST_KRV* m = emit(0, EU_OP_MOV);
                m->dstReg = var(v);
                m->dstKind = SCM_MK_R;
                m->src[0] = MirKit::reg(SCM_REG_INPUT_BASE + 4 * v);
            } else {
                movImm(0, var(v), constant());
            }
        }
        // Guarded statements may read any of these predicates before a statement has set it, so
        // all need a value first.
        if (shape_.guards) {
            for (uint32_t q = 0; q < kGenPredicates; ++q)
                setPredicate(0, genPredicate(q));
        }
        // Expression trees read the float variables as leaves, so they are set up for expressions
        // even when float statements are off; the constants are then the positive ones only.
        if (shape_.floats || shape_.expressions) {
            for (uint32_t f = 0; f < kGenFloatVariables; ++f) {
                if (pick(2) == 0)
                    copyTo(0, fvar(f), SCM_REG_INPUT_BASE + fvar(f));
                else
                    movImm(0, fvar(f), shape_.floats ? floatConstant() : positiveConstant());
            }
        }
        // A result register may never be a root, yet the copies at the end read it, and a late
        // read of a temporary adds to its old value.
        if (shape_.expressions)
            for (uint32_t e = 0; e < kGenExprResults; ++e)
                movImm(0, 4 * (kGenExprBase + e), 0u);
        // Channels 0 to 7 are the two integer vectors; 8 to 11 exist only with floats and hold the
        // float vector.
        if (shape_.repeats)
            for (uint32_t c = 0; c < vectors() * 4; ++c)
                movImm(0, 4 * kGenVectorBase + c, c >= 8 ? floatConstant() : constant());
        block(0, shape_.statements, 0);
        // These copies keep every variable live to the end, so a wrong value in one reaches an
        // output. The first of them also becomes the target of branches still waiting at the end
        // of main's statements.
        for (uint32_t v = 1; v <= kGenVariables; ++v) {
            MIR_INST_KRV* m = emit(0, EU_OP_MOV);
            m->dstReg = genOutputReg(v);
            m->dstKind = SCM_MK_R;
            m->src[0] = MirKit::reg(var(v));
        }
        if (shape_.floats || shape_.expressions)
            for (uint32_t f = 0; f < kGenFloatVariables; ++f)
                copyTo(0, genOutputReg(kGenFloatBase + f), fvar(f));
        if (shape_.expressions)
            for (uint32_t e = 0; e < kGenExprResults; ++e)
                copyTo(0, genOutputReg(kGenExprBase + e), 4 * (kGenExprBase + e));
        // Outputs are numbered by vector, so channel c splits in two: c = 6 is channel 2 of the
        // second vector.
        if (shape_.repeats)
            for (uint32_t c = 0; c < vectors() * 4; ++c)
                copyTo(0, genOutputReg(kGenVectorBase + c / 4) + c % 4, 4 * kGenVectorBase + c);
        // Each subroutine is generated whether or not something calls it. The final BLR returns to
        // the caller and gives branches that wait at the end of the block a target.
        for (uint32_t r = 1; r <= shape_.subroutines; ++r) {
            block(r, 2 + pick(4), 0);
            emit(r, EU_OP_BLR, SCM_FLOW_RET);
        }
        p_.link();
    }

private:
    // Gives 0 to n - 1; n must not be 0, so callers with a computed n check it first.
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    // A variable lives in the first channel of its own vector: variable 3 is register 12.
    static uint32_t var(uint32_t v) { return 4 * v; }
    uint32_t anyVar() { return var(1 + pick(kGenVariables)); }
    uint32_t constant() {
        static const uint32_t kValues[] = {0, 1, 2, 3, 7, 0xFFFFFFFFu, 0x80000000u, 16};
        return kValues[pick(8)];
    }

    // Appends an instruction; branches waiting for "the next instruction" take it.
    MIR_INST_KRV* emit(uint32_t r, uint32_t opcode, uint32_t flow = SCM_FLOW_NONE) {
        // Instructions should be appended through here: one added directly to p_ leaves the
        // waiting branches to land on whatever comes after it, unless the caller resolves them
        // itself as call() does.
        MIR_INST_KRV* m = p_.emit(r, opcode, flow);
        for (MIR_INST_KRV* b : pending_[r])
            b->branchTarget = m;
        pending_[r].clear();
        return m;
    }
    void movImm(uint32_t r, uint32_t dst, uint32_t value) {
        MIR_INST_KRV* m = emit(r, EU_OP_MOVIMM);
        m->dstReg = dst;
        m->dstKind = SCM_MK_R;
        m->src[0] = MirKit::imm(value);
    }
    // constantBias is a percentage: at 30, three operands in ten are immediates and the rest are
    // variables.
    MIR_SRC_REG operand() {
        return pick(100) < shape_.constantBias ? MirKit::imm(constant()) : MirKit::reg(anyVar());
    }
    // A conditional branch on a variable (the caller places its target).
    MIR_INST_KRV* condition(uint32_t r, uint32_t opcode, uint32_t flow) {
        MIR_INST_KRV* b = emit(r, opcode, flow);
        // Modes 1 to 6 are the real comparisons; 0 (none) and 7 (always) are left out, so the
        // outcome depends on the operands.
        b->compareMode = 1 + pick(6);
        b->src[0] = MirKit::reg(anyVar());
        b->src[1] = operand();
        if (pick(2))
            b->mirFlags |= SCM_MIRF_SIGNED;
        return b;
    }

    // Also the fallback when another statement cannot be made. It emits exactly one instruction on
    // both paths, which the callers that guard the last instruction of the list rely on.
    void assign(uint32_t r) {
        static const uint32_t kOps[] = {EU_OP_IADD, EU_OP_ISUB, EU_OP_AND, EU_OP_OR, EU_OP_XOR, EU_OP_IMUL24,
                                        EU_OP_IMIN, EU_OP_IMAX, EU_OP_SHL, EU_OP_MOV, EU_OP_MOVIMM};
        const uint32_t op = kOps[pick(11)];
        if (op == EU_OP_MOVIMM) {
            movImm(r, anyVar(), constant());
            return;
        }
        MIR_INST_KRV* m = emit(r, op);
        m->dstReg = anyVar();
        m->dstKind = SCM_MK_R;
        m->src[0] = pick(3) == 0 ? operand() : MirKit::reg(anyVar());
        // The shift count runs from 0 to 32, so a shift by the full register width occurs as well.
        if (op != EU_OP_MOV)
            m->src[1] = op == EU_OP_SHL ? MirKit::imm(pick(33)) : operand();
        if ((op == EU_OP_IMIN || op == EU_OP_IMAX) && pick(2))
            m->mirFlags |= SCM_MIRF_SIGNED;
        // Gives -2 to 2. The cast must come before the subtraction, since pick() is unsigned and 0
        // - 2 would wrap.
        if ((op == EU_OP_IADD || op == EU_OP_AND) && pick(6) == 0)
            m->srcSwapped = static_cast<int32_t>(pick(5)) - 2;
    }

    // The branch is taken around the "then" part, so that part runs when the comparison fails. Its
    // target stays open until the "then" part, and the jump over an "else" if there is one, have
    // been emitted.
    void ifStatement(uint32_t r, uint32_t depth) {
        MIR_INST_KRV* br = condition(r, EU_OP_IB, SCM_FLOW_IF_CMP);
        block(r, 1 + pick(3), depth + 1);
        // A variable is set to 0 on one path and to an input on the other, and is read right after
        // the paths meet.
        if (shape_.zeroDiamonds && pick(2)) {
            const uint32_t v = anyVar();
            movImm(r, v, 0);
            MIR_INST_KRV* j = emit(r, EU_OP_JUMP, SCM_FLOW_ELSE);
            // The branch starts waiting only after the jump is out. Put on the list earlier, it
            // would land on the jump itself and skip the else part.
            pending_[r].push_back(br);
            block(r, pick(2), depth + 1);
            MIR_INST_KRV* other = emit(r, EU_OP_MOV);
            other->dstReg = v;
            other->dstKind = SCM_MK_R;
            other->src[0] = MirKit::reg(SCM_REG_INPUT_BASE + 4 * (1 + pick(kGenVariables)));
            pending_[r].push_back(j);
            // This instruction is the meeting point: the jump put on the list just above takes it
            // as its target.
            MIR_INST_KRV* use = emit(r, pick(2) ? EU_OP_IADD : EU_OP_OR);
            use->dstReg = anyVar();
            use->dstKind = SCM_MK_R;
            use->src[0] = MirKit::reg(v);
            use->src[1] = MirKit::imm(constant());
            return;
        }
        if (pick(2)) {
            MIR_INST_KRV* j = emit(r, EU_OP_JUMP, SCM_FLOW_ELSE);
            pending_[r].push_back(br);
            block(r, 1 + pick(3), depth + 1);
            pending_[r].push_back(j);
        } else {
            // Without an else the branch lands on whatever comes next in the routine, which may
            // belong to an enclosing block, a loop's counter step or the closing return.
            pending_[r].push_back(br);
        }
    }

    // A jump of the flow type (IB always, as the translators emit them).
    MIR_INST_KRV* jump(uint32_t r, uint32_t flow) {
        // The target is left unset: the caller sets it or files the jump under the loop's breaks
        // or continues.
        MIR_INST_KRV* j = emit(r, EU_OP_IB, flow);
        j->compareMode = SCM_CMP_ALWAYS;
        j->src[0] = MirKit::reg(4096);
        j->src[1] = MirKit::reg(4096);
        return j;
    }

    // The continue point of the innermost loop: counter += 1.
    void counterStep(uint32_t r, uint32_t counter) {
        // Runs after the body and while the loop is still on loops_. Continues land on the
        // increment and not behind it; otherwise a continue could repeat the body with the counter
        // unchanged and the loop might never end.
        MIR_INST_KRV* step = emit(r, EU_OP_IADD);
        for (MIR_INST_KRV* c : loops_.back().continues)
            c->branchTarget = step;
        step->dstReg = counter;
        step->dstKind = SCM_MK_R;
        step->src[0] = MirKit::reg(counter);
        step->src[1] = MirKit::imm(1);
    }

    // Lays the loop out as counter = 0, head, body, counter step and a jump back to the head. The
    // head is tested before each pass, so limit is the largest number of passes, and a break can
    // end the loop sooner.
    void structuredLoop(uint32_t r, uint32_t depth) {
        // The register depends on routine and depth, so a nested loop or a called subroutine does
        // not overwrite a running counter: routine 1 at depth 2 uses 400 + 64 + 8 = 472. Loops one
        // after another at the same depth share it, as each resets it.
        const uint32_t counter = 400 + 64 * r + 4 * depth;
        const uint32_t limit = 1 + pick(4);
        movImm(r, counter, 0);
        MIR_INST_KRV* head = emit(r, EU_OP_IB, SCM_FLOW_LOOP);
        head->src[0] = MirKit::reg(counter);
        head->src[1] = MirKit::imm(limit);
        loops_.push_back({});
        // In this form the head compares nothing, and the loop's own exit is a conditional break
        // at the top of the body.
        if (shape_.dx10Loops) {
            head->compareMode = SCM_CMP_NONE;
            head->mirFlags |= SCM_MIRF_ROUTINE_END | SCM_MIRF_DX10_LOOP;
            // if (counter >= limit) break;
            MIR_INST_KRV* skip = emit(r, EU_OP_IB, SCM_FLOW_IF_CMP);
            skip->compareMode = SCM_CMP_LT;
            skip->src[0] = MirKit::reg(counter);
            skip->src[1] = MirKit::imm(limit);
            loops_.back().breaks.push_back(jump(r, SCM_FLOW_BREAK));
            // Added after the break has been emitted, so that counter < limit skips the break and
            // lands on the first instruction of the body.
            pending_[r].push_back(skip);
        } else {
            // The head itself leaves the loop: with limit 3 it falls through for counters 0, 1 and
            // 2 and branches out at 3.
            head->compareMode = SCM_CMP_GE;
        }
        // The size before and after the block shows whether it emitted anything; an empty body
        // gets one assignment.
        const size_t bodyStart = p_.list(r).size();
        block(r, 1 + pick(3), depth + 1);
        if (p_.list(r).size() == bodyStart)
            assign(r);
        counterStep(r, counter);
        MIR_INST_KRV* back = jump(r, SCM_FLOW_ENDLOOP);
        back->branchTarget = head;
        // The head and the breaks start waiting only after the jump back, so all of them land on
        // the first instruction behind the loop.
        pending_[r].push_back(head);
        for (MIR_INST_KRV* b : loops_.back().breaks)
            pending_[r].push_back(b);
        // Inner loops have removed their own entries by now, so the last entry is this loop's; its
        // breaks must be handed on before it goes.
        loops_.pop_back();
    }

    // The unstructured form tests at the bottom, so its body is entered at least once. With a
    // bound of 3 the counter reads 1, 2 and 3 at the test, which makes three passes.
    void loop(uint32_t r, uint32_t depth) {
        if (shape_.structuredLoops)
            return structuredLoop(r, depth);
        const uint32_t counter = 400 + 64 * r + 4 * depth;
        movImm(r, counter, 0);
        // The first instruction of the body does not exist yet, so its index is kept and turned
        // into a pointer once the body is there. The assignment added to an empty body makes that
        // index valid.
        const size_t head = p_.list(r).size();
        loops_.push_back({});
        block(r, 1 + pick(3), depth + 1);
        if (p_.list(r).size() == head)
            assign(r);
        MIR_INST_KRV* first = p_.list(r)[head];
        counterStep(r, counter);
        MIR_INST_KRV* back = emit(r, EU_OP_IB, SCM_FLOW_IF_CMP);
        back->compareMode = SCM_CMP_LT;
        back->src[0] = MirKit::reg(counter);
        back->src[1] = MirKit::imm(1 + pick(4));
        back->branchTarget = first;
        for (MIR_INST_KRV* b : loops_.back().breaks)
            pending_[r].push_back(b);
        loops_.pop_back();
    }

    // Calls come from the main routine only: a call from a subroutine would
    // overwrite the link register its own return needs.
    void call(uint32_t r) {
        if (r != 0 || shape_.subroutines == 0)
            return assign(r);
        // Main can reach any subroutine: with three of them this gives 1, 2 or 3.
        const uint32_t callee = r + 1 + pick(shape_.subroutines - r);
        const bool conditional = pick(3) == 0;
        // p_.call() appends the instruction without going through emit(), so the waiting branches
        // have to be pointed at it here.
        MIR_INST_KRV* c = p_.call(r, callee, conditional);
        for (MIR_INST_KRV* b : pending_[r])
            b->branchTarget = c;
        pending_[r].clear();
        if (conditional) {
            c->compareMode = 1 + pick(6);
            c->src[0] = MirKit::reg(anyVar());
            c->src[1] = operand();
        }
    }

    bool extras() const {
        return shape_.copies || shape_.guards || shape_.inputs || shape_.samples || shape_.stores || shape_.emits ||
               shape_.nestedCalls || shape_.setCc;
    }
    MIR_INST_KRV* toVar(uint32_t r, uint32_t opcode) {
        MIR_INST_KRV* m = emit(r, opcode);
        m->dstReg = anyVar();
        m->dstKind = SCM_MK_R;
        return m;
    }
    // Clears the old mask before setting the new one. The mask is widened first so that the shift
    // is done in 64 bits.
    void runMask(MIR_INST_KRV* m, uint32_t mask) {
        m->mirFlags = (m->mirFlags & ~SCM_MIRF_CHAN_MASK) | (static_cast<uint64_t>(mask) << SCM_MIRF_CHAN_SHIFT);
    }
    // A predicate from a compare of a variable, or an immediate true or false.
    void setPredicate(uint32_t r, uint32_t p) {
        // One predicate in three is a known constant and the others come from a compare. Both
        // forms share the destination set at the end.
        MIR_INST_KRV* m = nullptr;
        if (pick(3) == 0) {
            m = emit(r, EU_OP_MOVIMM);
            m->src[0] = MirKit::imm(pick(2) ? 0xFFFFFFFFu : 0u);
        } else {
            m = emit(r, EU_OP_ICMP);
            m->compareMode = 1 + pick(6);
            m->src[0] = MirKit::reg(anyVar());
            m->src[1] = operand();
            if (pick(2))
                m->mirFlags |= SCM_MIRF_SIGNED;
        }
        m->dstReg = p;
        m->dstKind = SCM_MK_P;
    }
    // Half of the guards are negated, so the instruction runs on a false predicate as well as on a
    // true one.
    void guard(MIR_INST_KRV* m, uint32_t p) { m->pred[SCM_PRED_GUARD] = {p, 1, pick(2)}; }

    // One of the statements of the data-flow checks the shape enables.
    bool extraStatement(uint32_t r) {
        // A kind that the shape has switched off returns false before anything is emitted, so the
        // caller can go on to make another statement in its place.
        switch (pick(8)) {
        case 0:
            if (!shape_.copies)
                return false;
            // Either a variable is copied and the copy read at once, or a constant is loaded and
            // read at once: openings for copy and constant propagation.
            if (pick(2)) {
                MIR_INST_KRV* m = toVar(r, EU_OP_MOV);
                m->src[0] = MirKit::reg(anyVar());
                const uint32_t copy = m->dstReg;
                MIR_INST_KRV* use = toVar(r, pick(2) ? EU_OP_IADD : EU_OP_XOR);
                use->src[0] = MirKit::reg(copy);
                use->src[1] = operand();
            } else {
                const uint32_t v = anyVar();
                movImm(r, v, constant());
                MIR_INST_KRV* use = toVar(r, EU_OP_IADD);
                use->src[0] = MirKit::reg(anyVar());
                use->src[1] = MirKit::reg(v);
            }
            return true;
        case 1:
            if (!shape_.guards)
                return false;
            if (pick(3) == 0) {
                setPredicate(r, genPredicate(pick(kGenPredicates)));
            } else {
                assign(r);
                // The guard goes on the instruction just appended, which works because assign()
                // emits a single one.
                guard(p_.list(r).back(), genPredicate(pick(kGenPredicates)));
            }
            return true;
        case 2: {
            if (!shape_.inputs)
                return false;
            const uint32_t slot = 1 + pick(4);
            if (pick(2)) {
                MIR_INST_KRV* m = toVar(r, EU_OP_ILD);
                m->src[0] = MirKit::of(SCM_MK_V, slot);
                m->src[1] = MirKit::imm(0x1000u);
                m->emitSlot = slot;
                m->inputSlot = slot;
            } else {
                MIR_INST_KRV* m = toVar(r, EU_OP_INTP_LINEAR);
                m->src[0] = MirKit::of(SCM_MK_V, slot);
            }
            return true;
        }
        case 3: {
            if (!shape_.samples)
                return false;
            const bool imm = pick(2) == 0;
            MIR_INST_KRV* m = toVar(r, imm ? EU_OP_SAMP_L_IMM : EU_OP_SAMP_LD);
            m->src[0] = MirKit::reg(anyVar());
            m->texWord = 1u | ((1 + pick(3)) << 4);
            if (imm)
                m->texImm = (1u << 9) | (pick(0x2000) << 10);
            runMask(m, 1);
            return true;
        }
        case 4: {
            if (!shape_.stores)
                return false;
            const bool store = pick(3) != 0;
            MIR_INST_KRV* m = store ? emit(r, EU_OP_STR_IND) : toVar(r, EU_OP_LDR_IND);
            m->src[0] = MirKit::reg(anyVar());
            m->src[1] = store ? MirKit::reg(anyVar()) : MirKit::imm(0x11u << 10);
            m->mirFlags2 = 1u | (1u << SCM_MIRF2_MEMWRITE_SHIFT);
            runMask(m, 1);
            return true;
        }
        case 5: {
            if (!shape_.emits)
                return false;
            MIR_INST_KRV* m = emit(r, EU_OP_EMIT);
            m->src[0] = MirKit::reg(anyVar());
            m->src[1] = MirKit::imm(pick(4));
            runMask(m, 1);
            return true;
        }
        case 6: {
            // Main has no return address to save, and the last subroutine has no later one to
            // call. Calling only later routines rules out recursion.
            if (!shape_.nestedCalls || r == 0 || r >= shape_.subroutines)
                return false;
            // save = LR; call a later routine; LR = save.
            const uint32_t save = 300 + 4 * r;
            // Each routine has its own save register (routine 2 uses 308), so a chain of nested
            // calls keeps every return address.
            MIR_INST_KRV* s = emit(r, EU_OP_MOV);
            s->dstReg = save;
            s->dstKind = SCM_MK_R;
            s->src[0] = MirKit::of(SCM_MK_LR, 0);
            const uint32_t callee = r + 1 + pick(shape_.subroutines - r);
            // No waiting branches need handling here, as the move just emitted has taken them.
            MIR_INST_KRV* c = p_.call(r, callee, false);
            (void)c;
            // The call has overwritten the link register; without this move the routine's own
            // return would go to the wrong place.
            MIR_INST_KRV* back = emit(r, EU_OP_MOV);
            back->dstReg = 0;
            back->dstKind = SCM_MK_LR;
            back->src[0] = MirKit::reg(save);
            return true;
        }
        default: {
            if (!shape_.setCc)
                return false;
            MIR_INST_KRV* m = toVar(r, pick(2) ? EU_OP_IADD : EU_OP_ISUB);
            m->src[0] = MirKit::reg(anyVar());
            m->src[1] = operand();
            // The condition flags are set here and read by the guard of the very next instruction,
            // with nothing in between that could change them.
            m->mirFlags |= SCM_MIRF_SET_CC;
            assign(r);
            guard(p_.list(r).back(), pick(2) ? SCM_PRED_FLAG_ZERO : SCM_PRED_FLAG_NEGATIVE);
            return true;
        }
        }
    }

    // ---- the rewrite passes' statements (shape.floats .. immediatePairs) ----
    bool rewrites() const {
        return shape_.floats || shape_.selects || shape_.constantLoads || shape_.repeats || shape_.immediatePairs;
    }
    static uint32_t fvar(uint32_t f) { return 4 * (kGenFloatBase + f); }
    uint32_t anyFloat() { return fvar(pick(kGenFloatVariables)); }
    // The third vector holds floats and exists only when the shape has floats; set-up, output
    // copies and repeated() must agree on this.
    uint32_t vectors() const { return shape_.floats ? 3u : 2u; }
    uint32_t floatConstant() {
        // All of these are exact in binary, so loading them as immediates adds no rounding.
        static const float kValues[] = {1.0f, 0.5f, 2.0f, -1.5f, 3.0f, 0.25f, -0.75f, 1.25f};
        return scmFloatBits_krv(kValues[pick(8)]);
    }
    MIR_SRC_REG floatOperand() {
        // Float immediates come half as often as integer ones: a bias of 30 gives 15 in 100.
        return pick(100) < shape_.constantBias / 2 ? MirKit::imm(floatConstant()) : MirKit::reg(anyFloat());
    }
    void copyTo(uint32_t r, uint32_t dst, uint32_t src) {
        MIR_INST_KRV* m = emit(r, EU_OP_MOV);
        m->dstReg = dst;
        m->dstKind = SCM_MK_R;
        m->src[0] = MirKit::reg(src);
    }
    MIR_INST_KRV* op2(uint32_t r, uint32_t opcode, uint32_t dst, MIR_SRC_REG a, MIR_SRC_REG b) {
        MIR_INST_KRV* m = emit(r, opcode);
        m->dstReg = dst;
        m->dstKind = SCM_MK_R;
        m->src[0] = a;
        m->src[1] = b;
        return m;
    }
    // Each statement that uses it writes it before reading it, so no value is carried from one
    // statement to the next.
    static constexpr uint32_t kTemp = 4 * 16;   // a temporary of the chains and pairs

    void floatStatement(uint32_t r) {
        if (pick(2)) {
            static const uint32_t kOps[] = {EU_OP_FADD, EU_OP_FMUL, EU_OP_MIN, EU_OP_MAX};
            op2(r, kOps[pick(4)], anyFloat(), MirKit::reg(anyFloat()), floatOperand());
            return;
        }
        // t = a x b; t = c x d + t (0 to 2 times); then f = t + e, or f = t.
        op2(r, EU_OP_FMUL, kTemp, MirKit::reg(anyFloat()), floatOperand());
        // The draw is made once, at the start. Each FMAD reads the running sum as its third source
        // and overwrites it.
        for (uint32_t k = pick(3); k > 0; --k)
            op2(r, EU_OP_FMAD, kTemp, MirKit::reg(anyFloat()), floatOperand())->src[2] = MirKit::reg(kTemp);
        if (pick(2))
            op2(r, EU_OP_FADD, anyFloat(), MirKit::reg(kTemp), floatOperand());
        else
            copyTo(r, anyFloat(), kTemp);
    }
    // A compare is followed directly by the select that reads its predicate. One draw makes both
    // float or both integer, so the select never mixes the two. The predicate is one of those the
    // guards use, so later guards see its new value.
    void selectStatement(uint32_t r) {
        const bool f = shape_.floats && pick(2);
        const uint32_t p = genPredicate(pick(kGenPredicates));
        MIR_INST_KRV* cmp = emit(r, f ? EU_OP_FCMP : EU_OP_ICMP);
        cmp->dstReg = p;
        cmp->dstKind = SCM_MK_P;
        cmp->compareMode = 1 + pick(6);
        cmp->src[0] = MirKit::reg(f ? anyFloat() : anyVar());
        cmp->src[1] = f ? floatOperand() : operand();
        if (!f && pick(2))
            cmp->mirFlags |= SCM_MIRF_SIGNED;
        MIR_INST_KRV* sel = op2(r, EU_OP_SEL, f ? anyFloat() : anyVar(), MirKit::reg(f ? anyFloat() : anyVar()),
                                f ? floatOperand() : operand());
        sel->src[2] = MirKit::pred(p);
    }
    void constantLoad(uint32_t r) {
        // CLD_IO: element index from a variable (its low bits), address word
        // (9-bit offset << 11) | (channel << 8) | bank.
        op2(r, EU_OP_AND, kTemp, MirKit::reg(anyVar()), MirKit::imm(7));
        // Offset 3, channel 2 and bank 1 give 0x1800 | 0x200 | 1 = 0x1A01. The drawn offset stays
        // within 0 to 7, as does the masked index.
        const uint32_t address = (pick(8) << 11) | (pick(4) << 8) | pick(4);
        op2(r, EU_OP_CLD_IO, shape_.floats && pick(2) ? anyFloat() : anyVar(), MirKit::reg(kTemp),
            MirKit::imm(address));
    }
    void repeated(uint32_t r) {
        // Float operations use only the third vector and integer ones only the first two, so
        // neither works on the other's bit patterns.
        const bool f = shape_.floats && pick(3) == 0;
        const uint32_t vec = 4 * (kGenVectorBase + (f ? 2 : pick(2)));
        static const uint32_t kInt[] = {EU_OP_IADD, EU_OP_XOR, EU_OP_AND, EU_OP_OR};
        static const uint32_t kFloat[] = {EU_OP_FADD, EU_OP_FMUL, EU_OP_MAX};
        const uint32_t other = f ? vec : 4 * (kGenVectorBase + pick(2));
        MIR_INST_KRV* m = op2(r, f ? kFloat[pick(3)] : kInt[pick(4)], vec, MirKit::reg(other),
                              pick(2) ? MirKit::reg(vec) : (f ? MirKit::imm(floatConstant()) : MirKit::imm(constant())));
        // Values 1 to 3 mean 2 to 4 repeats, so starting from channel 0 the instruction stays
        // within its four-channel vector.
        m->auxValue = 1 + pick(3);
        if (!f && pick(2)) {   // a channel of the vector into a variable
            const uint32_t v = anyVar();
            // Reads a single channel, which may or may not be one the repeated instruction has
            // just written.
            op2(r, EU_OP_IADD, v, MirKit::reg(vec + pick(4)), MirKit::reg(v));
        }
    }
    void immediatePair(uint32_t r) {
        if (pick(2)) {   // MOVIMM t <- c; v = x op t
            static const uint32_t kOps[] = {EU_OP_IADD, EU_OP_AND, EU_OP_OR, EU_OP_SHL, EU_OP_SHR, EU_OP_IMUL24};
            const uint32_t op = kOps[pick(6)];
            // Shift counts are kept to 0 to 31, while the other operations take the edge-case
            // constants.
            movImm(r, kTemp, op == EU_OP_SHL || op == EU_OP_SHR ? pick(32) : constant());
            op2(r, op, anyVar(), MirKit::reg(anyVar()), MirKit::reg(kTemp));
            return;
        }
        // t = x << s (or >> s); v = t + y
        const bool left = pick(2) != 0;
        // The shifted temporary feeds the addition or subtraction below, a pair that a pass can
        // merge into one instruction.
        MIR_INST_KRV* sh = op2(r, left ? EU_OP_SHLI : EU_OP_SHRI, kTemp, MirKit::reg(anyVar()), MirKit::imm(pick(8)));
        if (!left && pick(2))
            sh->mirFlags |= SCM_MIRF_SIGNED;
        op2(r, pick(2) ? EU_OP_IADD : EU_OP_ISUB, anyVar(), MirKit::reg(kTemp), operand());
    }
    bool rewriteStatement(uint32_t r) {
        // Follows the same contract as extraStatement(): false means that nothing was emitted.
        switch (pick(5)) {
        case 0: if (!shape_.floats) return false; floatStatement(r); return true;
        case 1: if (!shape_.selects) return false; selectStatement(r); return true;
        case 2: if (!shape_.constantLoads) return false; constantLoad(r); return true;
        case 3: if (!shape_.repeats) return false; repeated(r); return true;
        default: if (!shape_.immediatePairs) return false; immediatePair(r); return true;
        }
    }

    // ---- expression blocks (shape.expressions) ----
    uint32_t positiveConstant() {
        static const float kValues[] = {1.0f, 1.25f, 1.5f, 1.75f};
        return scmFloatBits_krv(kValues[pick(4)]);
    }
    // Two operands in three stay plain. Integers can only be negated, and only if the shape allows
    // negation; floats without it can still take the absolute value. NEG is in the table twice, so
    // it makes up half of the float draws.
    uint32_t modifier(bool integer) {
        if (pick(3) != 0)
            return SCM_MIRMOD_NONE;
        if (!shape_.expressionNegation)
            return integer ? SCM_MIRMOD_NONE : SCM_MIRMOD_ABS;
        static const uint32_t kMods[] = {SCM_MIRMOD_NEG, SCM_MIRMOD_ABS, SCM_MIRMOD_NEGABS, SCM_MIRMOD_NEG};
        return integer ? SCM_MIRMOD_NEG : kMods[pick(4)];
    }
    // Registers are handed out in a ring: after kGenExprTemps requests the first comes round again
    // and its old value is lost. The count runs on from one expression block to the next.
    uint32_t freshTemp() { return 4 * (kGenExprTempBase + (exprTemp_++ % kGenExprTemps)); }
    // Something between two nodes of a tree: an ITMS of a variable, or an EMIT.
    void between(uint32_t r) {
        // Five calls in six add nothing. The others put an instruction with an effect of its own
        // amid the tree, which a pass that reorders the tree has to respect.
        if (pick(6) != 0)
            return;
        if (pick(2)) {
            MIR_INST_KRV* m = emit(r, EU_OP_ITMS);
            m->dstReg = anyVar();   // the base register
            m->dstKind = SCM_MK_R;
            m->src[0] = MirKit::reg(pick(2) ? anyVar() : anyFloat());
            m->src[1] = MirKit::imm(4 * pick(8));
        } else {
            MIR_INST_KRV* m = emit(r, EU_OP_EMIT);
            m->src[0] = MirKit::reg(pick(2) ? anyVar() : anyFloat());
            m->src[1] = MirKit::imm(pick(4));
            runMask(m, 1);
        }
    }
    // A leaf: a variable, a constant, or (float) a function of a float variable.
    MIR_SRC_REG exprLeaf(uint32_t r, bool integer, uint32_t parentOp) {
        MIR_SRC_REG s;
        // Integers draw from 0 to 2, so the function leaf, case 3, is reached for floats only.
        const uint32_t k = pick(integer ? 3 : 4);
        if (k == 0) {
            s = MirKit::imm(integer ? constant() : positiveConstant());
        } else if (k == 3) {
            // RCP, RSQ under FMUL and LOG, EXP under FADD are the pairs the
            // trees take as function leaves; under another node they are
            // ordinary leaves. LOG and RSQ read |x|.
            static const uint32_t kMul[] = {EU_OP_RCP, EU_OP_RSQ}, kAdd[] = {EU_OP_LOG, EU_OP_EXP};
            const uint32_t op = parentOp == EU_OP_FADD ? kAdd[pick(2)] : kMul[pick(2)];
            const uint32_t t = freshTemp();
            MIR_INST_KRV* f = emit(r, op);
            f->dstReg = t;
            f->dstKind = SCM_MK_R;
            f->src[0] = MirKit::reg(anyFloat(), op == EU_OP_EXP || op == EU_OP_RCP ? SCM_MIRMOD_NONE : SCM_MIRMOD_ABS);
            // Remembered so that expressionBlock() can read the value again after the root.
            temps_.push_back(t);
            between(r);
            s = MirKit::reg(t);
        } else {
            s = MirKit::reg(integer ? anyVar() : anyFloat());
        }
        // Only registers take a modifier; an immediate stays as drawn.
        s.modifier = s.kind == SCM_MK_R ? modifier(integer) : SCM_MIRMOD_NONE;
        return s;
    }
    // A node of operation op (its children mostly of the same one) into dst,
    // levels more below it; an FMAD takes FMULs under its factors.
    void exprNode(uint32_t r, uint32_t op, uint32_t dst, uint32_t levels, bool integer) {
        // Builds one operand: a leaf when no levels remain or in one case of four, otherwise a
        // smaller node in a temporary. Each recursion lowers levels by one, so it ends.
        auto child = [&](uint32_t childOp) {
            if (levels == 0 || pick(4) == 0)
                return exprLeaf(r, integer, op);
            static const uint32_t kFloat[] = {EU_OP_FADD, EU_OP_FMUL, EU_OP_FMAD};
            static const uint32_t kInt[] = {EU_OP_IADD, EU_OP_IMUL24, EU_OP_AND, EU_OP_OR};
            // A float draw covers FADD and FMUL only, so FMAD does not arise as the odd operation.
            if (pick(6) == 0)   // a node of another operation: a leaf of this tree, a tree of its own
                childOp = integer ? kInt[pick(4)] : kFloat[pick(2)];
            const uint32_t t = freshTemp();
            exprNode(r, childOp, t, levels - 1, integer);
            temps_.push_back(t);
            MIR_SRC_REG s = MirKit::reg(t);
            s.modifier = modifier(integer);
            return s;
        };
        const uint32_t childOp = op == EU_OP_FMAD ? EU_OP_FMUL : op;
        // The operands are built in separate statements because each emits code: this fixes their
        // order and puts them all before the node that reads them.
        MIR_SRC_REG a = child(childOp);
        between(r);
        MIR_SRC_REG b = child(childOp);
        between(r);
        MIR_SRC_REG c;
        // The addend is always a leaf, and it is drawn as if under an FADD, so a function leaf
        // here is LOG or EXP.
        if (op == EU_OP_FMAD)
            c = exprLeaf(r, false, EU_OP_FADD);
        MIR_INST_KRV* m = op2(r, op, dst, a, b);
        if (op == EU_OP_FMAD)
            m->src[2] = c;
    }
    void expressionBlock(uint32_t r) {
        const bool integer = pick(3) == 0;
        static const uint32_t kFloat[] = {EU_OP_FADD, EU_OP_FMUL, EU_OP_FMAD};
        static const uint32_t kInt[] = {EU_OP_IADD, EU_OP_IMUL24, EU_OP_AND, EU_OP_OR};
        const uint32_t op = integer ? kInt[pick(4)] : kFloat[pick(3)];
        // Integer trees end in an ordinary variable. Float trees write only the result registers,
        // whose outputs genTolerateExpressions() covers, so rounding differences do not enter the
        // float variables.
        const uint32_t root = integer ? anyVar() : 4 * (kGenExprBase + pick(kGenExprResults));
        temps_.clear();
        exprNode(r, op, root, 1 + pick(kGenExpressionDepth), integer);
        // A value of the tree read after its root.
        if (!temps_.empty() && pick(3) == 0) {
            // Gives an inner value a second reader, so a pass cannot simply drop the node that
            // made it when it rebuilds the tree.
            const uint32_t t = temps_[pick(static_cast<uint32_t>(temps_.size()))];
            const uint32_t dst = integer ? anyVar() : 4 * (kGenExprBase + pick(kGenExprResults));
            op2(r, integer ? EU_OP_IADD : EU_OP_FADD, dst, MirKit::reg(dst), MirKit::reg(t));
        }
    }

    // The special kinds get their chance first, and one that emits nothing falls through to the
    // next test. Each path emits at least one instruction.
    void statement(uint32_t r, uint32_t depth) {
        if (shape_.expressions && pick(3) == 0)
            return expressionBlock(r);
        if (rewrites() && pick(2) == 0 && rewriteStatement(r))
            return;
        if (extras() && pick(3) == 0 && extraStatement(r))
            return;
        const uint32_t k = pick(12);
        const bool nest = depth < shape_.maxDepth;
        // At the depth limit the draws 5 to 7, which would nest an if or a loop, become
        // assignments; this bounds the recursion.
        if (k < 5 || (!nest && k < 8))
            return assign(r);
        if (k < 7 && nest)
            return ifStatement(r, depth);
        if (k < 8 && nest)
            return loop(r, depth);
        if (k < 10 && !loops_.empty() && shape_.structuredLoops) {
            // if (condition) break; / if (condition) continue;
            MIR_INST_KRV* skip = condition(r, EU_OP_IB, SCM_FLOW_IF_CMP);
            // The jump is kept with the innermost loop, which places its target later; the
            // condition skips over the jump when it holds.
            MIR_INST_KRV* j = jump(r, k == 8 ? SCM_FLOW_BREAK : SCM_FLOW_CONTINUE);
            (k == 8 ? loops_.back().breaks : loops_.back().continues).push_back(j);
            pending_[r].push_back(skip);
            return;
        }
        if (k < 10 && !loops_.empty()) {
            // Here the conditional branch itself leaves or continues the loop, with no separate
            // jump to skip.
            MIR_INST_KRV* b = condition(r, EU_OP_IB, SCM_FLOW_IF_CMP);
            if (k == 8)
                loops_.back().breaks.push_back(b);
            else
                loops_.back().continues.push_back(b);
            return;
        }
        if (k == 10 && shape_.calls)
            return call(r);
        // Main is excluded because it has no caller to return to.
        if (k == 11 && r > 0 && shape_.returns) {
            // if (condition) return: the branch skips the return.
            MIR_INST_KRV* skip = condition(r, EU_OP_IB, SCM_FLOW_IF_CMP);
            emit(r, EU_OP_BLR, SCM_FLOW_RET);
            pending_[r].push_back(skip);
            return;
        }
        // Takes the draws left over: a break or continue outside a loop, and calls or returns that
        // the shape or the routine does not allow.
        assign(r);
    }

    void block(uint32_t r, uint32_t count, uint32_t depth) {
        for (uint32_t i = 0; i < count; ++i)
            statement(r, depth);
    }

    // Branches whose target does not exist yet: breaks wait for the first instruction behind the
    // loop, continues for the counter step.
    struct Loop {
        std::vector<MIR_INST_KRV*> breaks, continues;
    };

    FlowProgram p_;
    std::mt19937 rng_;
    ProgramShape shape_;
    std::vector<std::vector<MIR_INST_KRV*>> pending_;
    // A stack with the innermost loop last. Each routine is generated to its end before the next
    // starts, so it is empty again between routines.
    std::vector<Loop> loops_;
    uint32_t exprTemp_ = 0;
    std::vector<uint32_t> temps_;   // the temporaries of the current expression block
};

}  // namespace

// Allows a difference only on the outputs that hold float expression results; the other outputs
// keep the comparison options they had.
void genTolerateExpressions(MirCompareOptions& o) {
    for (uint32_t e = 0; e < kGenExprResults; ++e)
        mirTolerate(o, SCM_MK_R, genOutputReg(kGenExprBase + e), genExpressionLevels());
}

// The generator lives only for this call; the program it leaves is in the kit.
void generateProgram(MirKit& kit, uint32_t seed, const ProgramShape& shape) {
    Generator g(kit, seed, shape);
    g.run();
}

}  // namespace scmkit
