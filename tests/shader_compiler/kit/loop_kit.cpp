/*
 * Writes MIR programs with DX9 loops, REP loops and DX10 loops, by hand or at random from a seed,
 * and checks the loop structure of a shader's MIR. The builder keeps its instructions in a list of
 * its own and links them into the routine only in finish, which therefore comes last. Branches
 * that leave an if or a loop wait on a pending list until the next instruction is emitted and
 * becomes their target. Opening a loop also enters it in the tree of parents, children and
 * siblings, which checkLoopMir later compares with the order of the instructions.
 */
#include "kit/loop_kit.h"

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "kit/program_gen.h"

namespace scmkit {

namespace {

// The two ranges stay apart for loops 0 to 99; loop 100 would count in register 800, which is the
// count register of loop 0.
constexpr uint32_t kCounterBase = 4 * 100;   // counter group of loop k: 4 x (100 + k), channel 1
constexpr uint32_t kCountBase = 4 * 200;     // count register of loop k: 4 x (200 + k)

MIR_SRC_REG none() {
    MIR_SRC_REG s = MirKit::imm(0);
    return s;
}

}  // namespace

// Takes an instruction from the shader's free list and aborts the test when there is none. It is
// not linked to its neighbours yet; its place in list_ decides the order that finish gives it.
MIR_INST_KRV* LoopProgram::emit(uint32_t opcode, uint32_t flow) {
    MIR_INST_KRV* m = scmGetMirInstFromFree_krv(sh_);
    if (m == nullptr)
        std::abort();
    scmInitMirInst_krv(m);
    m->opcode = opcode;
    m->routineIndex = routine_;
    m->blockIndex = 2;
    list_.push_back(m);
    m->instClass = flow;
    m->dstIndexReg = 0xFFFF;
    m->auxValue = 0;
    for (MIR_SRC_REG& s : m->src)
        s = none();
    for (MIR_INST_KRV* p : pending_)
        MirKit::jumpTo(p, m);
    pending_.clear();
    return m;
}

MIR_INST_KRV* LoopProgram::op(uint32_t opcode, uint32_t dst, MIR_SRC_REG a, MIR_SRC_REG b) {
    MIR_INST_KRV* m = emit(opcode);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = a;
    m->src[1] = b;
    return m;
}

MIR_INST_KRV* LoopProgram::mov(uint32_t dst, MIR_SRC_REG a) {
    MIR_INST_KRV* m = emit(EU_OP_MOV);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->src[0] = a;
    return m;
}

MIR_INST_KRV* LoopProgram::movImm(uint32_t dst, uint32_t value) { return mov(dst, MirKit::imm(value)); }

// Hangs the new loop into the loop tree. The number of loops still open is its depth and the
// innermost of them its parent. It follows the last loop opened at that depth under the same
// parent, or else becomes the parent's first child. Outermost loops have no parent but are chained
// as siblings too.
void LoopProgram::openLoop(MIR_INST_KRV* head, uint32_t counter, uint32_t flow, bool dx10) {
    const size_t d = open_.size();
    if (lastAtDepth_.size() <= d)
        lastAtDepth_.resize(d + 1, nullptr);
    MIR_INST_KRV* parent = d > 0 ? open_.back().head : nullptr;
    head->loopParent = parent;
    MIR_INST_KRV* sibling = lastAtDepth_[d];
    if (sibling != nullptr && sibling->loopParent == parent) {
        sibling->loopNextSibling = head;
        head->loopPrevSibling = sibling;
    } else if (parent != nullptr) {
        parent->loopFirstChild = head;
    }
    lastAtDepth_[d] = head;
    // Forgets the loops nested in earlier siblings. With A holding B, followed by C holding D,
    // opening C drops B, so D starts the child list of C.
    if (lastAtDepth_.size() > d + 1)
        lastAtDepth_.resize(d + 1);
    open_.push_back({head, counter, flow, dx10, {}});
}

// The loop has two counters in one register group, both cleared here and both raised by endLoop;
// the head compares the second with the count register. Loop 2 uses 408 and 409 as counters and
// 808 for the count.
MIR_INST_KRV* LoopProgram::dx9Loop(int32_t count, bool known, uint32_t countInput) {
    const uint32_t k = loops_++;
    const uint32_t counter = kCounterBase + 4 * k + 1;
    const uint32_t countReg = kCountBase + 4 * k;
    // A count that is not known comes from a register masked to 0 to 7, so the loop stays short
    // whatever the input holds.
    if (known)
        op(EU_OP_MOVIMM, countReg, MirKit::imm(static_cast<uint32_t>(count)), none());
    else
        op(EU_OP_AND, countReg, MirKit::reg(countInput), MirKit::imm(7));
    op(EU_OP_MOVIMM, counter - 1, MirKit::imm(0), none());
    op(EU_OP_MOVIMM, counter, MirKit::imm(0), none());
    MIR_INST_KRV* head = emit(EU_OP_IB, SCM_FLOW_LOOP);
    head->compareMode = SCM_CMP_GE;
    head->dstWriteMask = 1;
    // For count -2 the signed test 0 >= -2 leaves at once; an unsigned one would see a huge limit
    // and enter the body.
    head->mirFlags |= SCM_MIRF_SIGNED;   // a count below 1 runs nothing
    head->src[0] = MirKit::reg(counter);
    head->src[1] = MirKit::reg(countReg);
    openLoop(head, counter, SCM_FLOW_LOOP, false);
    return head;
}

// Unlike dx9Loop this has a single counter and an immediate limit. Count 0 leaves at the first
// test.
MIR_INST_KRV* LoopProgram::rep(uint32_t count) {
    const uint32_t k = loops_++;
    const uint32_t counter = kCounterBase + 4 * k;
    op(EU_OP_MOVIMM, counter, MirKit::imm(0), none());
    MIR_INST_KRV* head = emit(EU_OP_IB, SCM_FLOW_REP);
    head->compareMode = SCM_CMP_GE;
    head->dstWriteMask = 1;
    head->src[0] = MirKit::reg(counter);
    head->src[1] = MirKit::imm(count);
    openLoop(head, counter, SCM_FLOW_REP, false);
    return head;
}

// The head has no compare of its own, so the loop is left through breaks. A branch at the top
// jumps over the first break while counter < limit: with limit 3 the rest of the body runs for 0,
// 1 and 2, and the break is reached on 3. With breakFirst the break has no condition and the rest
// of the body is not reached.
MIR_INST_KRV* LoopProgram::dx10Loop(uint32_t limit, bool breakFirst) {
    const uint32_t k = loops_++;
    const uint32_t counter = kCounterBase + 4 * k;
    op(EU_OP_MOVIMM, counter, MirKit::imm(0), none());
    MIR_INST_KRV* head = emit(EU_OP_IB, SCM_FLOW_LOOP);
    head->compareMode = SCM_CMP_NONE;
    head->dstWriteMask = 1;
    head->mirFlags |= SCM_MIRF_ROUTINE_END | SCM_MIRF_DX10_LOOP;
    openLoop(head, counter, SCM_FLOW_LOOP, true);
    if (breakFirst) {
        breakNow();
    } else {
        MIR_INST_KRV* skip = emit(EU_OP_IB, SCM_FLOW_IF_CMP);
        skip->compareMode = SCM_CMP_LT;
        skip->src[0] = MirKit::reg(counter);
        skip->src[1] = MirKit::imm(limit);
        breakNow();
        // Put on the list only after the break is emitted, otherwise the skip would land on the
        // very break it has to pass.
        pending_.push_back(skip);
    }
    return head;
}

MIR_INST_KRV* LoopProgram::breakNow() {
    MIR_INST_KRV* b = emit(EU_OP_IB, SCM_FLOW_BREAK);
    b->compareMode = SCM_CMP_ALWAYS;
    b->dstWriteMask = 1;
    Open& o = open_.back();
    // The breaks of one loop form a chain from the latest back to the first, whose link is null.
    // The target is set only after endLoop, when the instruction behind the loop exists.
    b->returnNext = o.breaks.empty() ? nullptr : o.breaks.back();
    o.breaks.push_back(b);
    return b;
}

MIR_INST_KRV* LoopProgram::ifBegin(uint32_t reg, uint32_t cmp, uint32_t value) {
    MIR_INST_KRV* b = emit(EU_OP_IB, SCM_FLOW_IF_CMP);
    // Here cmp is the condition under which the arm runs, so the branch takes the opposite mode: 1
    // becomes 6, 2 becomes 5. StructuredProgram::ifBegin instead skips when its compare holds.
    b->compareMode = 7u - cmp;   // skips when the compare fails
    b->dstWriteMask = 1;
    b->src[0] = MirKit::reg(reg);
    b->src[1] = MirKit::imm(value);
    ifs_.push_back(b);
    return b;
}

void LoopProgram::ifEnd() {
    pending_.push_back(ifs_.back());
    ifs_.pop_back();
}

MIR_INST_KRV* LoopProgram::endLoop() {
    Open o = open_.back();
    open_.pop_back();
    // Whichever increment comes first also takes the branches still pending from the body, so an
    // if at its end cannot skip the count.
    if (o.flow == SCM_FLOW_LOOP && !o.dx10)
        op(EU_OP_IADD, o.counter - 1, MirKit::reg(o.counter - 1), MirKit::imm(1));
    op(EU_OP_IADD, o.counter, MirKit::reg(o.counter), MirKit::imm(1));
    MIR_INST_KRV* back = emit(EU_OP_IB, o.flow == SCM_FLOW_REP ? SCM_FLOW_ENDREP : SCM_FLOW_ENDLOOP);
    back->compareMode = SCM_CMP_ALWAYS;
    back->dstWriteMask = 1;
    MirKit::jumpTo(back, o.head);
    // Only DX10 loops record their back branch, in the head and in each of their breaks.
    if (o.dx10) {
        o.head->loopBackBranch = back;
        o.head->servedInst = back;
        for (MIR_INST_KRV* b : o.breaks)
            b->loopBackBranch = back;
    }
    // The head and the breaks all leave to the instruction right after the back branch. A DX10
    // head gets this target too, although it has no compare, and checkLoopMir finds the loop's end
    // through it.
    pending_.push_back(o.head);
    for (MIR_INST_KRV* b : o.breaks)
        pending_.push_back(b);
    return back;
}

// Call this once all ifs and loops are closed. The output moves make the variables observable and
// give the last pending branches a target; after that the list is linked in both directions and
// becomes the routine's code.
void LoopProgram::finish() {
    for (uint32_t v = 1; v <= kLoopVariables; ++v)
        mov(genOutputReg(v), MirKit::reg(var(v)));
    ROUTINE_KRV* rt = &sh_->compileState->routines[routine_];
    MIR_INST_KRV* prev = nullptr;
    for (MIR_INST_KRV* m : list_) {
        m->prev = prev;
        m->next = nullptr;
        if (prev != nullptr)
            prev->next = m;
        prev = m;
    }
    rt->firstMir = list_.front();
    rt->lastMir = list_.back();
}

// ---------------------------------------------------------------------------
// Generator.
// ---------------------------------------------------------------------------
namespace {

class LoopGenerator {
public:
    LoopGenerator(SCM_SHADER_INFO_KRV* sh, uint32_t seed, bool dx10) : p_(sh), rng_(seed), dx10_(dx10) {}

    void run() {
        // The variables start from input registers, so their values are not constants in the
        // program.
        for (uint32_t v = 1; v <= LoopProgram::kLoopVariables; ++v)
            p_.mov(LoopProgram::var(v), MirKit::reg(SCM_REG_INPUT_BASE + 4 * v));
        const uint32_t n = 3 + pick(5);
        for (uint32_t i = 0; i < n; ++i)
            statement(0);
        p_.finish();
    }

private:
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    uint32_t anyVar() { return LoopProgram::var(1 + pick(LoopProgram::kLoopVariables)); }

    void assign() {
        static const uint32_t ops[] = {EU_OP_IADD, EU_OP_XOR, EU_OP_OR, EU_OP_AND, EU_OP_IADD};
        const uint32_t o = ops[pick(5)];
        MIR_SRC_REG b = pick(2) ? MirKit::imm(rng_() & 0xFFu) : MirKit::reg(anyVar());
        p_.op(o, anyVar(), MirKit::reg(anyVar()), b);
    }

    void body(uint32_t depth) {
        // Mostly small bodies; now and then one near the copy limits.
        const uint32_t n = pick(6) == 0 ? 18 + pick(30) : 1 + pick(4);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = pick(14);
            if (k == 0 && depth < 2)
                loop(depth + 1);
            else if (k == 1 && depth > 0) {
                p_.ifBegin(anyVar(), 1 + pick(6), rng_() & 0xFFu);
                assign();
                p_.ifEnd();
            } else if (k == 2 && depth > 0 && pick(3) == 0) {
                p_.ifBegin(anyVar(), 1 + pick(6), rng_() & 0xFFu);
                p_.breakNow();
                p_.ifEnd();
            } else {
                assign();
            }
        }
    }

    void loop(uint32_t depth) {
        // For DX10 one loop in ten breaks at once. Otherwise one in ten is a REP of 0 to 4 passes,
        // one has an unknown count, and eight have a constant count, of which one breaks at once.
        const uint32_t shape = pick(10);
        if (dx10_) {
            p_.dx10Loop(1 + pick(5), shape == 0);
        } else if (shape == 0) {
            p_.rep(pick(5));
        } else if (shape == 1) {
            p_.dx9Loop(0, false, SCM_REG_INPUT_BASE + 4 * (1 + pick(LoopProgram::kLoopVariables)));
        } else {
            // Counts -2 and 0 test loops whose body does not run.
            static const int32_t counts[] = {-2, 0, 1, 2, 3, 4, 5, 7, 10, 13};
            p_.dx9Loop(counts[pick(10)]);
            if (shape == 2)
                p_.breakNow();   // leaves at once
        }
        // An empty DX9 body now and then: the loop only counts.
        if (dx10_ || pick(8) != 0)
            body(depth);
        p_.endLoop();
    }

    void statement(uint32_t depth) {
        if (pick(3) == 0)
            assign();
        else
            loop(depth);
    }

    LoopProgram p_;
    std::mt19937 rng_;
    bool dx10_;
};

}  // namespace

void generateLoopProgram(SCM_SHADER_INFO_KRV* sh, uint32_t seed, bool dx10) { LoopGenerator(sh, seed, dx10).run(); }

// ---------------------------------------------------------------------------
// Invariants.
// ---------------------------------------------------------------------------
std::string checkLoopMir(SCM_SHADER_INFO_KRV* sh) {
    // An empty result means that no check failed. Once the text reaches 2000 characters further
    // messages are dropped.
    std::string out;
    auto bad = [&](uint32_t r, const MIR_INST_KRV* m, const std::string& what) {
        if (out.size() < 2000)
            out += "routine " + std::to_string(r) + " " + printMir(m) + ": " + what + "\n";
    };
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &sh->compileState->routines[r];
        // Positions are gathered first, because the checks below need to know both whether an
        // instruction belongs to this routine and which of two comes first.
        std::map<const MIR_INST_KRV*, size_t> pos;
        std::vector<MIR_INST_KRV*> list;
        for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
            if (pos.count(m) != 0) {
                bad(r, m, "the list runs in a circle");
                break;
            }
            if (m->next != nullptr && m->next->prev != m)
                bad(r, m, "its successor's prev is not it");
            pos[m] = list.size();
            list.push_back(m);
            if (m == rt->lastMir)
                break;
        }
        if (!list.empty() && list.back() != rt->lastMir)
            bad(r, list.back(), "the list ends before the routine's last instruction");
        auto in = [&](const MIR_INST_KRV* m) { return m != nullptr && pos.count(m) != 0; };
        for (MIR_INST_KRV* m : list) {
            const uint32_t role = m->instClass;
            // A call may aim at another routine, so its target need not be in this list.
            const bool call = role == SCM_FLOW_CALL || role == SCM_FLOW_CALL_COND;
            if (m->branchTarget != nullptr && !call) {
                if (!in(m->branchTarget))
                    bad(r, m, "branches to an instruction outside the routine's list");
                else if (!(m->branchTarget->mirFlags & SCM_MIRF_BRANCH_TARGET))
                    bad(r, m, "its target carries no branch-target mark");
            }
            if ((m->mirFlags & SCM_MIRF_GROUP_NEXT) && m->groupLeader != m->next)
                bad(r, m, "forwards to an instruction that does not follow it");
            if ((role == SCM_FLOW_BREAK || role == SCM_FLOW_SWITCH || role == SCM_FLOW_SWITCH_BREAK) &&
                m->returnNext != nullptr && !in(m->returnNext))
                bad(r, m, "its chain link leaves the list");
            if (role == SCM_FLOW_LOOP || role == SCM_FLOW_REP) {
                // The loop: its exit follows its end, the end branches back to it.
                MIR_INST_KRV* exit = m->branchTarget;
                if (!in(exit) || pos[exit] <= pos[m] + 0) {
                    bad(r, m, "a loop start whose exit does not follow it");
                    // The checks below start from the exit, so they are skipped for a loop without
                    // a usable one.
                    continue;
                }
                // The end is taken to be the instruction just before the exit, so anything placed
                // between the two is reported. With the head at 3, the end at 7 and the exit at 8,
                // a nested loop must start at 4 to 6.
                MIR_INST_KRV* end = exit->prev;
                if (end == m || end->branchTarget != m)
                    bad(r, m, "its loop end does not branch back to it");
                MIR_INST_KRV* kid = m->loopFirstChild;
                for (MIR_INST_KRV* c = kid; c != nullptr; c = c->loopNextSibling) {
                    if (!in(c) || pos[c] <= pos[m] || pos[c] >= pos[end])
                        bad(r, m, "a nested loop of the tree lies outside it");
                    if (c->loopParent != m)
                        bad(r, c, "its outer loop is not the loop whose inner loops list it");
                    if (c->loopNextSibling != nullptr && c->loopNextSibling->loopPrevSibling != c)
                        bad(r, c, "its next sibling does not link back");
                }
                if (m->loopParent != nullptr && !in(m->loopParent))
                    bad(r, m, "its outer loop is not in the list");
                if (m->loopPrevSibling != nullptr && m->loopPrevSibling->loopNextSibling != m)
                    bad(r, m, "its previous sibling does not link to it");
                if (m->loopPrevSibling == nullptr && m->loopParent != nullptr && m->loopParent->loopFirstChild != m)
                    bad(r, m, "a first nested loop its outer loop does not name");
            }
        }
    }
    return out;
}

uint32_t countFlow(SCM_SHADER_INFO_KRV* sh, uint32_t flow, uint32_t r) {
    uint32_t n = 0;
    ROUTINE_KRV* rt = &sh->compileState->routines[r];
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m->next) {
        n += m->instClass == flow;
        // The routine's last instruction is counted before the walk stops, and nothing linked
        // behind it is.
        if (m == rt->lastMir)
            break;
    }
    return n;
}

}  // namespace scmkit
