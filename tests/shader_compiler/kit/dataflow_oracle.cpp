/*
 * Builds random control-flow programs from a seed and computes reaching definitions and live-out
 * sets by plain set iteration, for comparison with what the compiler left in its own tables. The
 * generator emits MIR, has the kit build the shader and then fills in the routines' recursion
 * data. The oracles work on the definition list and register class the compile state holds at that
 * moment, so the compiler's tables must be filled first. oracleReaching and chainsReaching meet in
 * diffReads, oracleLiveOut and solvedLiveOut in diffLive. oracleLiveOut takes its reads from the
 * compiler's chains, so its answer is only as good as those.
 */
#include "kit/dataflow_oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "scm_dfa.h"
#include "scm_flowfuncs.h"

namespace scmkit {

namespace {

const uint32_t kRegs = 8;                  // general registers 0-7 (vectors 0 and 4)
// Both numbers are multiples of 4, the first channel of two different groups, so chanReg never
// maps one into the group of the other.
const uint32_t kPreds[2] = {2048, 2052};

// Draws a structured random program routine by routine. All choices come from g in turn, so
// adding, dropping or reordering one draw changes everything that the same seed yields after it.
struct Gen {
    std::mt19937 g;
    FlowProgram& p;
    uint32_t routines;
    // n must not be 0; the result lies in 0 to n - 1.
    uint32_t rnd(uint32_t n) { return g() % n; }
    uint32_t reg() { return rnd(kRegs); }

    void guard(MIR_INST_KRV* m, uint32_t percent = 30) {
        // rnd(100) is at most 99, so percent 100 always sets a guard, and 30 sets one for draws 0
        // to 29.
        if (rnd(100) >= percent)
            return;
        m->pred[SCM_PRED_GUARD].valid = 1;
        m->pred[SCM_PRED_GUARD].reg = kPreds[rnd(2)];
        m->pred[SCM_PRED_GUARD].negate = rnd(2);
    }
    // A branch target is an ordinary ALU instruction with random registers, so labels take part in
    // the data flow as well.
    MIR_INST_KRV* label(uint32_t r) { return p.alu(r, reg(), reg()); }

    void item(uint32_t r, uint32_t depth) {
        // Below depth 2 the draw is 0 to 10 and can open an if (7, 8) or a loop (9, 10). From
        // depth 2 on it is 0 to 6, which ends the recursion between item and seq, so these
        // constructs nest at most two deep.
        switch (rnd(depth < 2 ? 11 : 7)) {
        case 0: case 1: case 2:
            guard(p.alu(r, reg(), reg(), reg()));
            break;
        case 3: {
            MIR_INST_KRV* m = p.alu(r, 4 * rnd(2), 4 * rnd(2), 4 * rnd(2));
            // The low two bits of auxValue are the channel count less one, here 2 to 4 channels.
            // With auxValue 2, a write at register 4 defines registers 4, 5 and 6.
            m->auxValue = 1 + rnd(3);
            guard(m);
            break;
        }
        case 4: {
            MIR_INST_KRV* m = p.alu(r, kPreds[rnd(2)], reg(), reg());
            m->dstKind = SCM_MK_P;
            guard(m, 20);
            break;
        }
        case 5: {
            // The write of the address register and the indexed use that reads it through source 0
            // are emitted as a pair, with nothing between them.
            MIR_INST_KRV* w = p.emit(r, EU_OP_MOV);
            w->dstKind = SCM_MK_ADR;
            w->dstReg = 0;
            w->src[0] = MirKit::reg(reg());
            MIR_INST_KRV* u = p.alu(r, reg(), reg());
            u->src[0].kind = SCM_MK_ADR;
            u->src[0].regNum = 0;
            u->mirFlags |= SCM_MIRF_INDEXED_ADDR;
            break;
        }
        case 6:
            if (routines > 1) {
                const bool cond = rnd(3) == 0;
                // The callee is 1 to routines - 1, never routine 0, but it may be r itself or a
                // routine that calls r, so direct and mutual recursion both occur. A conditional
                // call must carry a guard, hence the 100 percent below.
                MIR_INST_KRV* c = p.call(r, 1 + rnd(routines - 1), cond);
                if (cond)
                    guard(c, 100);
            } else {
                guard(p.alu(r, reg(), reg(), reg()));
            }
            break;
        case 7: case 8: {
            // Both branches start with a null target because the instruction they aim at does not
            // exist yet. The emitted order is if branch, then part, else branch, else label, else
            // part, join label; the if branch is pointed at the else label and the else branch at
            // the join.
            MIR_INST_KRV* ifb = p.branch(r, EU_OP_B, SCM_FLOW_IF_CMP, nullptr);
            seq(r, depth + 1);
            MIR_INST_KRV* elseb = p.branch(r, EU_OP_B, SCM_FLOW_ELSE, nullptr);
            ifb->branchTarget = label(r);
            seq(r, depth + 1);
            elseb->branchTarget = label(r);
            break;
        }
        default: {
            // The back branch can name its target at once, since the top label is already emitted.
            // The head branch skips the whole loop, so its target is filled in last, with the
            // label that follows the back branch.
            MIR_INST_KRV* loop = p.branch(r, EU_OP_B, SCM_FLOW_LOOP, nullptr);
            MIR_INST_KRV* top = label(r);
            seq(r, depth + 1);
            p.branch(r, EU_OP_IFANY, SCM_FLOW_ENDLOOP, top);
            loop->branchTarget = label(r);
            break;
        }
        }
    }
    void seq(uint32_t r, uint32_t depth) {
        const uint32_t n = 1 + rnd(4);
        for (uint32_t i = 0; i < n; ++i)
            item(r, depth);
    }
};

// Recursion flags and masks of the call graph the blocks hold.
void setRecursion(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const uint32_t n = sh->routineCount;
    std::vector<std::vector<bool>> calls(n, std::vector<bool>(n, false));
    for (uint32_t r = 0; r < n; ++r) {
        for (MIR_INST_KRV* m = s->routines[r].firstMir; m != nullptr; m = m->next) {
            if (m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND) {
                u32 cursor = SCM_NONE, callee = 0;
                // One call instruction can lead to several routines; the cursor starts at SCM_NONE
                // and the loop collects each of them.
                while (scmFindNextRoutineIndex_krv(sh, m->targetInterface, &cursor, m->callSite, &callee))
                    if (callee < n)
                        calls[r][callee] = true;
            }
            if (m == s->routines[r].lastMir)
                break;
        }
    }
    // Warshall's transitive closure, in place, which needs k as the outermost loop. reach[i][j]
    // ends up true when i gets to j through one or more calls, so reach[i][i] is true only for a
    // routine on a cycle.
    std::vector<std::vector<bool>> reach = calls;
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
                if (reach[i][k] && reach[k][j])
                    reach[i][j] = true;
    // The table is one 32-bit word per routine, and row r is word r, so a row has room for 32
    // callees. A table that exists already is kept and only gains bits.
    if (s->callBits == nullptr) {
        void* bits = nullptr;
        if (scmAllocateCompilerMemory_krv(sh->compilerInfo, n * 4u, &bits) != SCM_OK)
            std::abort();
        s->callBits = static_cast<u32*>(bits);
        for (uint32_t r = 0; r < n; ++r)
            s->routines[r].callBitsRow = s->callBits + r;
    }
    for (uint32_t r = 0; r < n; ++r) {
        if (reach[r][r])
            s->routines[r].routineFlags |= SCM_RTF_RECURSIVE;
        // A bit marks a call that lies on a cycle, not every call. If 0 calls 1, 1 calls 2 and 2
        // calls 1, row 1 gets bit 2 and row 2 gets bit 1, while row 0 gets none. Shader::around
        // reads these bits.
        for (uint32_t c = 0; c < n; ++c)
            if (calls[r][c] && reach[c][r])
                s->routines[r].callBitsRow[c / 32] |= 1u << (c % 32);
    }
}

}  // namespace

// Gives 1 to 3 routines. The seed is scrambled so that this draw is not the first one of the
// sequence emitRandomProgram starts from the bare seed.
uint32_t randomRoutineCount(uint32_t seed) {
    std::mt19937 g(seed * 2654435761u + 1u);
    return 1 + g() % 3;
}

// Takes the routine count from the shader, so that must be set beforehand. Each routine gets two
// sequences, 2 to 8 top-level items in all, and the routines above 0 end in a return. Linking
// comes after the last routine is emitted.
void emitRandomProgram(SCM_SHADER_INFO_KRV* sh, FlowProgram& p, uint32_t seed) {
    Gen gen{std::mt19937(seed), p, sh->routineCount};
    for (uint32_t r = 0; r < gen.routines; ++r) {
        if (r == 0) {
            // Every register is written before anything reads it.
            for (uint32_t reg = 0; reg < kRegs; ++reg) {
                MIR_INST_KRV* m = p.emit(0, EU_OP_MOV);
                m->dstReg = reg;
                m->dstKind = SCM_MK_R;
            }
            for (uint32_t pr : kPreds) {
                MIR_INST_KRV* m = p.emit(0, EU_OP_MOV);
                m->dstReg = pr;
                m->dstKind = SCM_MK_P;
            }
            MIR_INST_KRV* a = p.emit(0, EU_OP_MOV);
            a->dstKind = SCM_MK_ADR;
            a->dstReg = 0;
        }
        gen.seq(r, 0);
        gen.seq(r, 0);
        if (r > 0)
            p.emit(r, EU_OP_BLR, SCM_FLOW_RET);
    }
    p.link();
}

void setRecursionFromBlocks(SCM_SHADER_INFO_KRV* sh) { setRecursion(sh); }

// The recursion data is filled in only when building succeeded; otherwise the error is returned
// and the routines' flags stay as they were.
int32_t buildRandomProgram(MirKit& kit, FlowProgram& p, uint32_t seed) {
    emitRandomProgram(kit.shader(), p, seed);
    int32_t e = buildAll(kit.shader());
    if (e == SCM_OK)
        setRecursion(kit.shader());
    return e;
}

// ---------------------------------------------------------------------------
// The oracle.
// ---------------------------------------------------------------------------
namespace {

// The members are indices into the compile state's definition list. Liveness uses them too: it is
// kept for each definition, not for each register.
typedef std::set<uint32_t> Set;

// The channel wraps inside its group of four: register 6 with c = 3 gives (9 & 3) + 4 = 5, not 9.
uint32_t chanReg(uint32_t reg, uint32_t c) { return ((reg + c) & 3u) + (reg & ~3u); }
uint32_t kindOf(uint32_t cls) { return cls == 1 ? SCM_MK_P : cls == 2 ? SCM_MK_LR : cls == 3 ? SCM_MK_ADR : SCM_MK_R; }
bool guarded(const MIR_INST_KRV* m) { return m->pred[SCM_PRED_GUARD].valid != 0; }
// A guard on SCM_PRED_ALWAYS is valid but never holds the instruction back, so it does not make a
// write conditional.
bool realGuard(const MIR_INST_KRV* m) { return guarded(m) && m->pred[SCM_PRED_GUARD].reg != SCM_PRED_ALWAYS; }
bool linkOp(const MIR_INST_KRV* m) { return m->opcode == EU_OP_BL_2SRC || m->opcode == EU_OP_IBL || m->opcode == EU_OP_BLR; }
bool touchesAdr(const MIR_INST_KRV* m) {
    return ((m->mirFlags & SCM_MIRF(17)) && !(m->mirFlags & SCM_MIRF(19))) || m->dstKind == SCM_MK_ADR ||
           m->src[0].kind == SCM_MK_ADR;
}
// Tells whether a write lets older definitions of its register go on reaching. A guarded write
// does, and so does a write to the address register even without a guard. A guard on
// SCM_PRED_ALWAYS makes the write count as complete in either case.
bool partial(const MIR_INST_KRV* m) {
    bool pv = guarded(m);
    bool pw = ((m->mirFlags & SCM_MIRF(17)) && (m->mirFlags & SCM_MIRF(19))) || m->dstKind == SCM_MK_ADR;
    if (!pv && !pw)
        return false;
    if (pv && m->pred[SCM_PRED_GUARD].reg == SCM_PRED_ALWAYS)
        return false;
    // A write to the very predicate that guards it counts as complete, so older definitions of
    // that predicate end here.
    return !(pv && m->dstKind == SCM_MK_P && m->dstReg == m->pred[SCM_PRED_GUARD].reg);
}

// The registers an instruction defines in the block transfers (walk: in the
// usage walk) for the generator's instruction forms.
std::vector<uint32_t> definedRegs(const MIR_INST_KRV* m, uint32_t cls, bool walk) {
    std::vector<uint32_t> out;
    // In the block transfers an instruction that merely reads the address register counts as
    // defining it too; in the usage walk only a real write does. A real write may then list a
    // register twice, which changes nothing in a set.
    if (cls == 3 && !walk && touchesAdr(m))
        for (uint32_t r = 0; r <= (m->auxValue & 3u); ++r)
            out.push_back(r);
    if (cls == 2 && linkOp(m))
        out.push_back(0);
    if ((m->opcode & SCM_EUA_DST) && m->dstKind == kindOf(cls))
        for (uint32_t c = 0; c <= (m->auxValue & 3u); ++c)
            out.push_back(chanReg(m->dstReg, c));
    return out;
}

// A view of the compiler's tables for one analysis. The class and the definitions are read once,
// at construction, so a new object is needed when the compiler moves on to another class.
struct Shader {
    SCM_SHADER_INFO_KRV* sh;
    DEFINITIONS_LIST_KRV* d;
    uint32_t cls;
    std::map<const MIR_INST_KRV*, std::vector<uint32_t>> own;   // definitions an instruction makes
    std::map<uint32_t, std::vector<uint32_t>> byReg;
    explicit Shader(SCM_SHADER_INFO_KRV* s) : sh(s), d(s->compileState->defs), cls(s->compileState->currentClass) {
        for (uint32_t i = 0; i < d->count; ++i) {
            own[d->defs[i].inst].push_back(i);
            byReg[d->defs[i].reg].push_back(i);
        }
    }
    ROUTINE_KRV* rt(uint32_t r) { return &sh->compileState->routines[r]; }
    BASIC_BLOCK* blk(uint32_t r, uint32_t b) { return &rt(r)->blocks[b]; }
    std::vector<MIR_INST_KRV*> insts(uint32_t r, uint32_t b) {
        std::vector<MIR_INST_KRV*> v;
        BASIC_BLOCK* x = blk(r, b);
        // The walk ends at lastMir, since the next chain is not relied on to stop with the block.
        // A null firstMir gives an empty list.
        for (MIR_INST_KRV* m = x->firstMir; m != nullptr; m = m->next) {
            v.push_back(m);
            if (m == x->lastMir)
                break;
        }
        return v;
    }
    // Blocks reachable from block 0, in index order.
    std::vector<uint32_t> reachable(uint32_t r) {
        std::vector<bool> seen(rt(r)->blockCapacity, false);
        std::vector<uint32_t> stack = {0}, out;
        seen[0] = true;
        while (!stack.empty()) {
            uint32_t b = stack.back();
            stack.pop_back();
            out.push_back(b);
            for (uint32_t s : blk(r, b)->succ)
                if (s != SCM_NONE && !seen[s]) {
                    seen[s] = true;
                    stack.push_back(s);
                }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    bool callBlock(uint32_t r, uint32_t b) {
        BASIC_BLOCK* x = blk(r, b);
        return (x->flowType == SCM_FLOW_CALL || x->flowType == SCM_FLOW_CALL_COND) && x->lastMir != nullptr;
    }
    std::vector<uint32_t> callees(uint32_t r, uint32_t b) {
        std::vector<uint32_t> out;
        MIR_INST_KRV* m = blk(r, b)->lastMir;
        u32 cursor = SCM_NONE, callee = 0;
        while (scmFindNextRoutineIndex_krv(sh, m->targetInterface, &cursor, m->callSite, &callee))
            out.push_back(callee);
        return out;
    }
    // Tells whether facts can pass a call block without going through the callee. They can when
    // the call might not be taken: a conditional call, a real guard, a compare mode other than
    // NONE or ALWAYS, or a predicate as source 0 other than SCM_PRED_TAKEN_BRANCH.
    bool around(uint32_t r, uint32_t b) {
        BASIC_BLOCK* x = blk(r, b);
        MIR_INST_KRV* m = x->lastMir;
        bool uncond = x->flowType == SCM_FLOW_CALL && !realGuard(m) &&
                      (m->compareMode == SCM_CMP_NONE || m->compareMode == SCM_CMP_ALWAYS) &&
                      !(m->src[0].kind == SCM_MK_P && m->src[0].regNum != SCM_PRED_TAKEN_BRANCH);
        if (!uncond)
            return true;
        std::vector<uint32_t> c = callees(r, b);
        u32* row = rt(r)->callBitsRow;
        // For a call that is surely taken, facts go around only if its edge is marked recursive,
        // looked up for the last callee found. With no callee or no row, nothing goes around.
        return !c.empty() && row != nullptr && (row[c.back() / 32] >> (c.back() % 32) & 1u);
    }
    // The reaching-definition transfer of one instruction.
    void transfer(Set& s, const MIR_INST_KRV* m, bool walk, std::map<uint32_t, std::vector<std::pair<const MIR_INST_KRV*, bool>>>* nodes) {
        for (uint32_t reg : definedRegs(m, cls, walk)) {
            for (uint32_t i : byReg[reg]) {
                // The instruction's own definition is added and its notes are cleared, since they
                // tell of writes that came before it. Another definition of the register survives
                // a partial write, which is noted against it, and is removed by a complete one.
                if (d->defs[i].inst == m) {
                    s.insert(i);
                    if (nodes)
                        (*nodes)[i].clear();
                } else if (partial(m)) {
                    // The newest note goes first; true means the guard predicate has not been
                    // written again since.
                    if (nodes)
                        (*nodes)[i].insert((*nodes)[i].begin(), {m, true});
                } else {
                    s.erase(i);
                }
            }
        }
    }
    // The reads of one instruction of the current class: (register, source, channel).
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> reads(const MIR_INST_KRV* m) {
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> out;
        const uint32_t kind = kindOf(cls);
        const uint32_t op = scmEuOp16(m->opcode);
        // Opcodes in this range read none of their sources under compare mode 0 or 7. The guard
        // and implicit reads further down still count.
        const bool skip = op >= 0x1910u && op <= 0x1914u && (m->compareMode == 0 || m->compareMode == 7);
        const bool has[3] = {(m->opcode & SCM_EUA_SRC0) != 0, (m->opcode & SCM_EUA_SRC1) != 0, op < 0x400u};
        for (uint32_t s = 0; s < 3 && !skip; ++s) {
            if (!has[s] || m->src[s].kind != kind)
                continue;
            // A register named by two sources is reported once, under the first: with register 3
            // as sources 0 and 1, only source 0 yields a read. The source number is part of the
            // key diffReads compares, so this choice has to match the compiler's chains.
            bool dup = false;
            for (uint32_t e = 0; e < s; ++e)
                dup |= has[e] && m->src[e].kind == kind && m->src[e].regNum == m->src[s].regNum;
            if (dup)
                continue;
            for (uint32_t c = 0; c <= (m->auxValue & 3u); ++c)
                out.emplace_back(chanReg(m->src[s].regNum, c), s, c);
        }
        if (cls == 1 && guarded(m))
            out.emplace_back(m->pred[SCM_PRED_GUARD].reg, SCM_USE_PREDICATE, 0);
        if (cls == 2 && linkOp(m))
            out.emplace_back(0, SCM_USE_IMPLICIT, 0);
        if (cls == 3 && touchesAdr(m))
            out.emplace_back(0, SCM_USE_IMPLICIT, 0);
        return out;
    }
};

// The key is (routine, block).
typedef std::map<std::pair<uint32_t, uint32_t>, Set> BlockSets;

}  // namespace

// Solves reaching definitions over all routines together, then walks each block to split the
// result into single reads. The compiler's uses are not consulted, which keeps the answer
// independent of chainsReaching.
ReadMap oracleReaching(SCM_SHADER_INFO_KRV* sh) {
    Shader S(sh);
    const uint32_t n = sh->routineCount;
    BlockSets in, out;
    std::vector<Set> entry(n), exit(n);
    // The pseudo definition of SCM_PRED_ALWAYS reaches the start of routine 0 only; called
    // routines receive it through their call sites.
    if (S.cls == 1)
        for (uint32_t i = 0; i < S.d->count; ++i)
            if (S.d->defs[i].inst == SCM_PSEUDO_ENTRY_INST && S.d->defs[i].reg == SCM_PRED_ALWAYS)
                entry[0].insert(i);
    std::vector<std::vector<uint32_t>> blocks(n);
    for (uint32_t r = 0; r < n; ++r)
        blocks[r] = S.reachable(r);
    // The sets only grow and hold indices below the definition count, so the loop must end; it
    // does so after a pass in which no insertion was new.
    for (bool changed = true; changed;) {
        changed = false;
        auto grow = [&](Set& to, const Set& from) {
            for (uint32_t x : from)
                changed |= to.insert(x).second;
        };
        for (uint32_t r = 0; r < n; ++r) {
            for (uint32_t b : blocks[r]) {
                if (!S.callBlock(r, b))
                    continue;
                for (uint32_t q : S.callees(r, b))
                    if (q < n)
                        grow(entry[q], out[{r, b}]);
            }
        }
        for (uint32_t r = 0; r < n; ++r) {
            for (uint32_t b : blocks[r]) {
                Set acc;
                if (b == 0)
                    acc = entry[r];
                for (uint32_t p : S.blk(r, b)->pred) {
                    if (p == SCM_NONE)
                        continue;
                    // The out set of a call block goes to the callees' entries, not to the next
                    // block. The next block gets what the callees hold at their end, plus what
                    // entered the call block if facts can go around the call.
                    if (S.callBlock(r, p)) {
                        for (uint32_t q : S.callees(r, p))
                            if (q < n)
                                acc.insert(exit[q].begin(), exit[q].end());
                        if (S.around(r, p))
                            acc.insert(in[{r, p}].begin(), in[{r, p}].end());
                    } else {
                        acc.insert(out[{r, p}].begin(), out[{r, p}].end());
                    }
                }
                grow(in[{r, b}], acc);
                Set o = in[{r, b}];
                for (MIR_INST_KRV* m : S.insts(r, b))
                    S.transfer(o, m, false, nullptr);
                grow(out[{r, b}], o);
                // Block 1 is the routine's end, and what enters it is handed back to the callers.
                // If block 1 cannot be reached, the exit set stays empty.
                if (b == 1)
                    grow(exit[r], in[{r, b}]);
            }
        }
    }
    ReadMap result;
    for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t b : blocks[r]) {
            Set work = in[{r, b}];
            // The notes start empty in each block, so a guarded write hides an older definition
            // only from reads in its own block.
            std::map<uint32_t, std::vector<std::pair<const MIR_INST_KRV*, bool>>> nodes;
            for (MIR_INST_KRV* m : S.insts(r, b)) {
                // Once a predicate is written, the same number may hold another value, so earlier
                // writes guarded by it no longer cover later reads. This is done before the
                // instruction's own reads are examined.
                if ((m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_P)
                    for (auto& [def, list] : nodes)
                        for (auto& node : list)
                            if (guarded(node.first) && node.first->pred[SCM_PRED_GUARD].reg == m->dstReg)
                                node.second = false;
                for (auto [reg, source, channel] : S.reads(m)) {
                    Set& got = result[ReadKey(m, source, channel)];
                    for (uint32_t i : S.byReg[reg]) {
                        if (!work.count(i))
                            continue;
                        // A definition is hidden when a later write ran under the same guard and
                        // sense as the read. If A writes r1 and B writes r1 under predicate 2048,
                        // a read of r1 under 2048 gets only B, while a read under its negation
                        // gets both.
                        bool shadowed = false;
                        if (guarded(m))
                            for (auto& node : nodes[i])
                                shadowed |= node.second && guarded(node.first) &&
                                            node.first->pred[SCM_PRED_GUARD].reg == m->pred[SCM_PRED_GUARD].reg &&
                                            node.first->pred[SCM_PRED_GUARD].negate == m->pred[SCM_PRED_GUARD].negate;
                        if (!shadowed)
                            got.insert(i);
                    }
                }
                // This follows the reads, so an instruction that reads and writes one register
                // sees the definitions from before its own write.
                S.transfer(work, m, true, &nodes);
            }
        }
    }
    return result;
}

// Turns the compiler's lists, which run from definition to uses, into the read-to-definitions form
// of oracleReaching. Uses held by SCM_PSEUDO_EXIT_INST are dropped because the oracle has no read
// to match them.
ReadMap chainsReaching(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    ReadMap result;
    for (uint32_t i = 0; i < s->defs->count; ++i)
        for (uint32_t u = s->defs->defs[i].firstUse; u != SCM_NONE; u = s->uses->uses[u].nextOfDef) {
            const USAGE_KRV& x = s->uses->uses[u];
            if (x.inst != SCM_PSEUDO_EXIT_INST)
                result[ReadKey(x.inst, x.source, x.channel)].insert(i);
        }
    return result;
}

// The backward counterpart of oracleReaching. A definition is live where a read named by its chain
// lies ahead and no complete write of the register comes first, so the chains must be built before
// this runs.
LiveMap oracleLiveOut(SCM_SHADER_INFO_KRV* sh) {
    Shader S(sh);
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const uint32_t n = sh->routineCount;
    const uint32_t kind = S.cls == 1 ? SCM_MK_P : SCM_MK_R;
    // Who reads what, from the chains: instruction -> register -> definitions.
    std::map<const MIR_INST_KRV*, std::map<uint32_t, Set>> readers;
    for (uint32_t i = 0; i < S.d->count; ++i)
        for (uint32_t u = S.d->defs[i].firstUse; u != SCM_NONE; u = s->uses->uses[u].nextOfDef)
            readers[s->uses->uses[u].inst][S.d->defs[i].reg].insert(i);
    auto local = [&](uint32_t r, uint32_t b, Set live) {
        std::vector<MIR_INST_KRV*> v = S.insts(r, b);
        // In a recursive routine, writes remove nothing from the live set, except in the predicate
        // class.
        const bool recursive = (S.rt(r)->routineFlags & SCM_RTF_RECURSIVE) && S.cls != 1;
        for (auto it = v.rbegin(); it != v.rend(); ++it) {
            MIR_INST_KRV* m = *it;
            for (uint32_t c = 0; c <= (m->auxValue & 3u); ++c) {
                if (!recursive && (m->opcode & SCM_EUA_DST) && m->dstKind == kind) {
                    uint32_t reg = chanReg(m->dstReg, c);
                    bool ownDef = false;
                    for (uint32_t i : S.byReg[reg])
                        if (S.d->defs[i].inst == m) {
                            live.erase(i);
                            ownDef = true;
                        }
                    // A channel with no recorded definition is passed over whole, its reads
                    // included.
                    if (!ownDef)
                        continue;
                    // A write without a real guard ends all definitions of the register; a guarded
                    // one ends only its own, since the older value may survive it.
                    if (!realGuard(m))
                        for (uint32_t i : S.byReg[reg])
                            live.erase(i);
                }
                const bool has[3] = {(m->opcode & SCM_EUA_SRC0) != 0, (m->opcode & SCM_EUA_SRC1) != 0,
                                     scmEuOp16(m->opcode) < 0x400u};
                // Reads are added after the write is removed, since going backwards the read comes
                // last. The generator's vectors start at register 0 or 4, so the write of channel
                // 1 cannot drop a read just added for channel 0.
                for (uint32_t si = 0; si < 3; ++si) {
                    if (!has[si] || m->src[si].kind != kind)
                        continue;
                    for (uint32_t i : readers[m][chanReg(m->src[si].regNum, c)])
                        live.insert(i);
                }
                if (S.cls == 1 && guarded(m))
                    for (uint32_t i : readers[m][m->pred[SCM_PRED_GUARD].reg])
                        live.insert(i);
            }
        }
        return live;
    };
    std::vector<std::vector<uint32_t>> blocks(n);
    for (uint32_t r = 0; r < n; ++r)
        blocks[r] = S.reachable(r);
    BlockSets in, out;
    std::vector<Set> entry(n), exit(n);
    for (bool changed = true; changed;) {
        changed = false;
        auto grow = [&](Set& to, const Set& from) {
            for (uint32_t x : from)
                changed |= to.insert(x).second;
        };
        // What is live after a call block is live at the end of each routine it may call.
        for (uint32_t r = 0; r < n; ++r)
            for (uint32_t b : blocks[r])
                if (S.callBlock(r, b))
                    for (uint32_t q : S.callees(r, b))
                        if (q < n)
                            grow(exit[q], out[{r, b}]);
        for (uint32_t r = 0; r < n; ++r) {
            // The reverse order only affects how many passes are needed, not the sets the loop
            // ends with.
            for (auto it = blocks[r].rbegin(); it != blocks[r].rend(); ++it) {
                const uint32_t b = *it;
                Set acc;
                if (b == 1)
                    acc = exit[r];
                for (uint32_t sb : S.blk(r, b)->succ) {
                    if (sb == SCM_NONE)
                        continue;
                    if (S.callBlock(r, sb)) {
                        for (uint32_t q : S.callees(r, sb))
                            if (q < n)
                                acc.insert(entry[q].begin(), entry[q].end());
                        if (S.around(r, sb))
                            acc.insert(in[{r, sb}].begin(), in[{r, sb}].end());
                    } else {
                        acc.insert(in[{r, sb}].begin(), in[{r, sb}].end());
                    }
                }
                grow(out[{r, b}], acc);
                grow(in[{r, b}], local(r, b, out[{r, b}]));
                // The out set of block 0 is what callers see as live at the routine's start, just
                // as oracleReaching hands back the in set of block 1 at the other end.
                if (b == 0)
                    grow(entry[r], out[{r, b}]);
            }
        }
    }
    LiveMap result;
    for (auto& [key, set] : out)
        if (!set.empty())
            result[key] = set;
    return result;
}

// Reads back the compiler's solution, in which bit d of a block's vector stands for definition d.
// Each routine's flow data must be present and still belong to the current definition list.
LiveMap solvedLiveOut(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    LiveMap result;
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        ROUTINE_FLOW_KRV* f = s->routines[r].flow;
        for (uint32_t i = 0; i < f->count; ++i)
            for (uint32_t d = 0; d < s->defs->count; ++d)
                if (scmBitTest(f->blocks[i].solution, d))
                    result[{r, f->blocks[i].block}].insert(d);
    }
    return result;
}

// Returns an empty string on agreement. Reads with an empty set are skipped because oracleReaching
// makes an entry even for a read that nothing reaches, while chainsReaching makes one only for a
// definition it found.
std::string diffReads(const ReadMap& want, const ReadMap& got) {
    std::string out;
    std::set<ReadKey> keys;
    for (auto& [k, v] : want)
        if (!v.empty())
            keys.insert(k);
    for (auto& [k, v] : got)
        if (!v.empty())
            keys.insert(k);
    auto str = [](const Set& s) {
        std::string t = "{";
        for (uint32_t x : s)
            t += std::to_string(x) + " ";
        return t + "}";
    };
    for (const ReadKey& k : keys) {
        auto a = want.find(k);
        auto b = got.find(k);
        Set sa = a == want.end() ? Set() : a->second, sb = b == got.end() ? Set() : b->second;
        if (sa != sb) {
            char buf[96];
            // Three numbers of up to ten digits make at most 46 characters here, well within the
            // buffer.
            std::snprintf(buf, sizeof(buf), "inst %u src %u ch %u: ", scmGetMirIndex_krv(std::get<0>(k)),
                          std::get<1>(k), std::get<2>(k));
            // The wanted set stands on the left: "inst 7 src 0 ch 1: {2 5 } != {2 }" says that
            // definition 5 is absent from the result under test.
            out += buf + str(sa) + " != " + str(sb) + "\n";
        }
    }
    return out;
}

// A block present in only one map is compared with the empty set, so it does not matter whether a
// map holds entries for blocks with nothing live.
std::string diffLive(const LiveMap& want, const LiveMap& got) {
    std::string out;
    std::set<std::pair<uint32_t, uint32_t>> keys;
    for (auto& [k, v] : want)
        keys.insert(k);
    for (auto& [k, v] : got)
        keys.insert(k);
    for (auto& k : keys) {
        auto a = want.find(k);
        auto b = got.find(k);
        Set sa = a == want.end() ? Set() : a->second, sb = b == got.end() ? Set() : b->second;
        if (sa != sb) {
            out += "routine " + std::to_string(k.first) + " block " + std::to_string(k.second) + ": {";
            for (uint32_t x : sa)
                out += std::to_string(x) + " ";
            out += "} != {";
            for (uint32_t x : sb)
                out += std::to_string(x) + " ";
            out += "}\n";
        }
    }
    return out;
}

}  // namespace scmkit
