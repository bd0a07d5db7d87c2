/*
 * Runs one shader in several lanes that share constants but differ in inputs and memory seed, and
 * reports the first watched branch found where a lane decides differently from lane 0. Probes are
 * spliced into the MIR list, each lane is interpreted, the probe events are turned back into
 * decisions, and these are compared visit by visit. The shader is changed in place, so every
 * return after the first insertion has to pass through removeProbes.
 */
#include "kit/lane_check.h"

#include <map>
#include <sstream>
#include <vector>

#include "kit/mir_compare.h"
#include "kit/mir_interpreter.h"
#include "kit/scm_test_kit.h"

namespace scmkit {

namespace {

// Watched branches get three probes in front of them: EMITZ of the branch's
// number, then of its two sources. The events give, lane by lane, the
// operands each time the branch is reached.
constexpr uint32_t kProbe = EU_OP_EMITZ;

// One watched branch with the record needed to undo its splice. Both lists may be empty, as they
// are for entries not yet reached when an insertion fails; removeProbes then changes nothing for
// that entry.
struct Watched {
    MIR_INST_KRV* branch;
    BASIC_BLOCK* block;
    uint32_t routine;
    std::vector<MIR_INST_KRV*> probes;
    std::vector<MIR_INST_KRV*> retargeted;   // branches that went to `branch`
};

// Accepts opcodes 0x1910 to 0x1914 whose decision depends on a comparison. With mode NONE or
// ALWAYS there is no outcome of the two sources to compare between lanes.
bool compareBranch(const MIR_INST_KRV* m) {
    const uint32_t op = scmEuOp16(m->opcode);
    return op >= 0x1910u && op <= 0x1914u && m->compareMode != SCM_CMP_NONE && m->compareMode != SCM_CMP_ALWAYS;
}

// Links one probe directly in front of the branch, so three successive calls leave number, first
// source, second source in that order. Returns null, with nothing linked, when no free instruction
// is left.
MIR_INST_KRV* probeBefore(SCM_SHADER_INFO_KRV* sh, Watched& w, const MIR_SRC_REG& src) {
    MIR_INST_KRV* p = scmGetMirInstFromFree_krv(sh);
    if (p == nullptr)
        return nullptr;
    scmInitMirInst_krv(p);
    p->opcode = kProbe;
    p->src[0] = src;
    p->src[0].modifier = 0;   // applied when the decision is worked out
    p->src[1] = MirKit::imm(0);
    p->auxValue = 0;
    // One channel bit is enough: the decoding reads just values[0] of each event.
    p->mirFlags |= 1ull << SCM_MIRF_CHAN_SHIFT;
    p->dstIndexReg = 0xFFFF;
    p->routineIndex = w.branch->routineIndex;
    p->blockIndex = w.branch->blockIndex;
    MIR_INST_KRV* b = w.branch;
    p->prev = b->prev;
    p->next = b;
    if (b->prev != nullptr)
        b->prev->next = p;
    b->prev = p;
    // True for the first probe at most; afterwards firstMir is that probe and the later ones go
    // behind it.
    if (w.block->firstMir == b)
        w.block->firstMir = p;
    ROUTINE_KRV* rt = &sh->compileState->routines[w.routine];
    if (rt->firstMir == b)
        rt->firstMir = p;
    w.probes.push_back(p);
    return p;
}

// Restores jump targets, then unlinks the probes in program order, so a firstMir that moved to the
// first probe steps along them back to the branch. It also handles a branch that got fewer than
// three probes.
void removeProbes(SCM_SHADER_INFO_KRV* sh, std::vector<Watched>& watched) {
    for (Watched& w : watched) {
        for (MIR_INST_KRV* m : w.retargeted)
            m->branchTarget = w.branch;
        for (MIR_INST_KRV* p : w.probes) {
            if (p->prev != nullptr)
                p->prev->next = p->next;
            if (p->next != nullptr)
                p->next->prev = p->prev;
            if (w.block->firstMir == p)
                w.block->firstMir = p->next;
            ROUTINE_KRV* rt = &sh->compileState->routines[w.routine];
            if (rt->firstMir == p)
                rt->firstMir = p->next;
        }
    }
}

}  // namespace

LaneCheckResult laneCheck(SCM_SHADER_INFO_KRV* sh, uint32_t lanes, uint64_t stepBudget) {
    LaneCheckResult res;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    std::vector<Watched> watched;
    std::vector<MIR_INST_KRV*> all;
    for (uint32_t r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next) {
            all.push_back(m);
            if (m->opcode == kProbe) {
                res.error = "the program has EMITZ of its own: no probes";
                return res;
            }
        }
        for (uint32_t b = 2; rt->blocks != nullptr && b < rt->blockCapacity && rt->blocks[b].used; ++b) {
            BASIC_BLOCK* blk = &rt->blocks[b];
            if (!blk->unreachable && blk->noIfConversion && blk->lastMir != nullptr && compareBranch(blk->lastMir))
                watched.push_back({blk->lastMir, blk, r, {}, {}});
        }
    }
    for (uint32_t id = 0; id < watched.size(); ++id) {
        Watched& w = watched[id];
        MIR_INST_KRV* first = probeBefore(sh, w, MirKit::imm(id));
        if (first == nullptr || probeBefore(sh, w, w.branch->src[0]) == nullptr ||
            probeBefore(sh, w, w.branch->src[1]) == nullptr) {
            removeProbes(sh, watched);
            res.error = "no room for the probes";
            return res;
        }
        // A jump straight to the branch would skip the probes and lose that visit, so it is sent
        // to the number probe. `all` was gathered before any insertion and holds no probes.
        for (MIR_INST_KRV* m : all)
            if (m->branchTarget == w.branch && m != w.branch) {
                m->branchTarget = first;
                w.retargeted.push_back(m);
            }
    }
    res.watched = static_cast<uint32_t>(watched.size());
    // Constants every lane shares: the values of the first lane's memory.
    std::map<uint32_t, uint32_t> constants;
    for (MIR_INST_KRV* m : all)
        for (const MIR_SRC_REG& src : m->src)
            if (src.kind == SCM_MK_CONST_SLOT)
                for (uint32_t k = 0; k < 4; ++k) {
                    const uint32_t key = (src.chanBits & SCM_CHAN_BROADCAST) ? src.regNum : mirChannelStep(src.regNum, k);
                    // Derived with seed 1 and stored in each lane's memory below, so the lane
                    // seeds (1000, 1001, ...) cannot make constants differ.
                    constants[key] = MirMemory::derive(1, MirMemory::kConstant, key);
                }
    // decisions[lane][branch]: the decisions in order.
    std::vector<std::vector<std::vector<bool>>> decisions(lanes, std::vector<std::vector<bool>>(watched.size()));
    res.ran = true;
    for (uint32_t lane = 0; lane < lanes && res.ran; ++lane) {
        MirInterpreter in;
        in.stepBudget = stepBudget;
        in.shader = sh;
        in.memory.seed = 1000u + lane;
        for (const auto& c : constants)
            in.memory.write(MirMemory::kConstant, c.first, c.second);
        in.seed = [lane](uint32_t kind, uint32_t reg, uint32_t* v) {
            *v = mirInputValue(static_cast<int>(lane % 16u), kind, reg);
            return true;
        };
        if (!in.runRoutine(sh, 0)) {
            res.ran = false;
            res.error = "lane " + std::to_string(lane) + ": " + in.error;
            break;
        }
        const std::vector<MirEvent>& ev = in.events;
        // Only three adjacent probe events with values and a known branch number form a visit;
        // otherwise the scan moves on by one event.
        for (size_t i = 0; i + 2 < ev.size(); ++i) {
            if (ev[i].opcode != kProbe || ev[i + 1].opcode != kProbe || ev[i + 2].opcode != kProbe ||
                ev[i].values.empty() || ev[i].values[0] >= watched.size() || ev[i + 1].values.empty() ||
                ev[i + 2].values.empty())
                continue;
            const MIR_INST_KRV* b = watched[ev[i].values[0]].branch;
            // Of the accepted opcodes, 0x1912 to 0x1914 compare as integers and 0x1910 and 0x1911
            // as floats. This selects both how the modifiers apply and which compare is evaluated.
            const bool integer = scmEuOp16(b->opcode) >= 0x1912u;
            uint32_t src[3][4] = {};
            src[0][0] = MirInterpreter::applySourceModifier(ev[i + 1].values.at(0), b->src[0].modifier, integer);
            src[1][0] = MirInterpreter::applySourceModifier(ev[i + 2].values.at(0), b->src[1].modifier, integer);
            uint32_t out[4] = {};
            MirInterpreter::evaluate(integer ? EU_OP_ICMP : EU_OP_FCMP, (b->mirFlags & SCM_MIRF_SIGNED) != 0,
                                     b->compareMode, 0, out, src);
            decisions[lane][ev[i].values[0]].push_back(out[0] != 0);
            res.decisions++;
            // With the loop's own increment this skips the whole triple, so a source value of,
            // say, 0 is not taken for branch number 0.
            i += 2;
        }
    }
    // Also reached when a lane failed. Decisions of the lanes that finished are still compared;
    // the failed lane has none.
    removeProbes(sh, watched);
    for (uint32_t id = 0; id < watched.size() && res.divergence.empty(); ++id) {
        for (uint32_t lane = 1; lane < lanes && res.divergence.empty(); ++lane) {
            const std::vector<bool>& a = decisions[0][id];
            const std::vector<bool>& b = decisions[lane][id];
            // Compares just the visits both lanes made. With lane 0 at {true, true, false} and
            // another at {true, false}, n = 1 differs and the message says "2. time".
            for (size_t n = 0; n < a.size() && n < b.size(); ++n) {
                if (a[n] != b[n]) {
                    std::ostringstream o;
                    o << "routine " << watched[id].routine << " block " << watched[id].branch->blockIndex << " "
                      << printMir(watched[id].branch) << ": lane 0 and lane " << lane << " go different ways the "
                      << (n + 1) << ". time";
                    res.divergence = o.str();
                    break;
                }
            }
        }
    }
    return res;
}

}  // namespace scmkit
