// The shader compiler's flow and data-flow analyses on a generated shader of
// about 20,000 MIR instructions in four routines: block and flow-graph
// building, reaching definitions with def-use chains and webs, liveness, and
// the driver that rebuilds every register class.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "benchmarks/shader_bench_context.h"
#include "scm_dfa.h"

namespace {

// One compile context with the generated program, blocks and flow graphs built.
class Program {
public:
    static const u32 kRoutines = 4;
    // The length at which random generation stops, not an exact size. The last step may add two
    // instructions (5,001), closing four loops adds eight and the return one, so a routine has at
    // most 5,010. Four of them stay below the 20,064 given to ctx_.
    static const u32 kPerRoutine = 5000;

    Program() : ctx_(kRoutines, kRoutines * kPerRoutine + 64, kRoutines * kPerRoutine + 64,
                     2 * (kRoutines * kPerRoutine + 64)),
                sh_(ctx_.shader()) {
        generate();
        build();
    }
    SCM_SHADER_INFO_KRV* shader() { return sh_; }

    // Drops the previous blocks, flow graphs and call graph first, so it can be called again and
    // again on the same instructions. All routines get their blocks before the first flow graph is
    // built.
    void build() {
        scmDestroyBasicBlockAndFlowGraphInfo_krv(sh_);
        scmDestroyCallGraph_krv(sh_);
        for (u32 r = 0; r < kRoutines; ++r)
            scmBuildBasicBlocks_krv(sh_, r, 0);
        for (u32 r = 0; r < kRoutines; ++r)
            scmBuildFlowGraph_krv(sh_, r);
    }
    u32 instructions() const { return count_; }

private:
    // Only appends to the routine's list. The prev and next links are set at the end of generate,
    // when all lists are complete.
    MIR_INST_KRV* emit(u32 r, u32 opcode, u32 flow = SCM_FLOW_NONE) {
        MIR_INST_KRV* m = ctx_.newInst(r, opcode, flow);
        lists_[r].push_back(m);
        count_++;
        return m;
    }
    MIR_INST_KRV* alu(u32 r, u32 dst, u32 a, u32 b) {
        MIR_INST_KRV* m = emit(r, EU_OP_FADD);
        m->dstReg = dst;
        m->dstKind = SCM_MK_R;
        m->src[0].kind = m->src[1].kind = SCM_MK_R;
        m->src[0].regNum = a;
        m->src[1].regNum = b;
        return m;
    }
    void generate() {
        std::mt19937 g(20000);
        const u32 regs = 256;
        lists_.resize(kRoutines);
        // Defines all 256 registers at the head of routine 0, so every later read has a
        // definition. These instructions count towards the routine's 5,000.
        for (u32 reg = 0; reg < regs; ++reg) {
            MIR_INST_KRV* m = emit(0, EU_OP_MOV);
            m->dstReg = reg;
            m->dstKind = SCM_MK_R;
        }
        for (u32 r = 0; r < kRoutines; ++r) {
            std::vector<std::pair<MIR_INST_KRV*, u32>> open;   // pending branch and its kind
            while (lists_[r].size() < kPerRoutine) {
                // Values 0 to 3 of forty ask for control flow. When the condition beside the value
                // fails, as for a fifth nested construct, a close with nothing open or a call
                // outside routine 0, the step becomes a plain ALU instruction.
                const u32 k = g() % 40;
                if (k == 0 && open.size() < 4) {
                    open.push_back({emit(r, EU_OP_B, SCM_FLOW_IF_CMP), 0});
                } else if (k == 1 && open.size() < 4) {
                    MIR_INST_KRV* loop = emit(r, EU_OP_B, SCM_FLOW_LOOP);
                    // The first instruction of the body, which the loop's end branches back to.
                    MIR_INST_KRV* top = alu(r, g() % regs, g() % regs, g() % regs);
                    loop->groupLeader = top;   // remembered until the loop closes
                    open.push_back({loop, 1});
                } else if (k == 2 && !open.empty()) {
                    // The construct opened last is closed first, so ifs and loops nest and never
                    // cross.
                    auto [b, kind] = open.back();
                    open.pop_back();
                    if (kind == 1) {
                        MIR_INST_KRV* end = emit(r, EU_OP_IFANY, SCM_FLOW_ENDLOOP);
                        end->branchTarget = b->groupLeader;
                        // groupLeader was only borrowed to carry the loop top, so it is cleared
                        // before the compiler sees the instruction.
                        b->groupLeader = nullptr;
                    }
                    // The target is a new instruction behind everything in the construct, and for
                    // a loop behind its ENDLOOP, so the branch skips the whole body.
                    b->branchTarget = alu(r, g() % regs, g() % regs, g() % regs);
                } else if (k == 3 && r == 0) {
                    MIR_INST_KRV* c = emit(r, EU_OP_IBL, SCM_FLOW_CALL);
                    c->compareMode = SCM_CMP_ALWAYS;
                    // Gives 1, 2 or 3. Only routine 0 makes calls and it is never the callee, so
                    // the call graph has no recursion.
                    c->targetInterface = 1 + g() % (kRoutines - 1);
                } else {
                    MIR_INST_KRV* m = alu(r, g() % regs, g() % regs, g() % regs);
                    // One ALU instruction in eight becomes four channels wide, with its registers
                    // rounded down to a multiple of four: 87 becomes 84.
                    if (g() % 8 == 0)
                        m->auxValue = 3, m->dstReg &= ~3u, m->src[0].regNum &= ~3u, m->src[1].regNum &= ~3u;
                }
            }
            // Closes what is still open when the length is reached; otherwise those branches would
            // have no target.
            while (!open.empty()) {
                auto [b, kind] = open.back();
                open.pop_back();
                if (kind == 1) {
                    MIR_INST_KRV* end = emit(r, EU_OP_IFANY, SCM_FLOW_ENDLOOP);
                    end->branchTarget = b->groupLeader;
                    b->groupLeader = nullptr;
                }
                b->branchTarget = alu(r, g() % regs, g() % regs, g() % regs);
            }
            if (r > 0)
                emit(r, EU_OP_BLR, SCM_FLOW_RET);
        }
        // Declared outside the loop on purpose: the routines form one chain, in which the last
        // instruction of one links to the first of the next.
        MIR_INST_KRV* prev = nullptr;
        for (u32 r = 0; r < kRoutines; ++r) {
            ROUTINE_KRV* rt = &sh_->compileState->routines[r];
            rt->firstMir = lists_[r].front();
            rt->lastMir = lists_[r].back();
            for (MIR_INST_KRV* m : lists_[r]) {
                m->prev = prev;
                m->next = nullptr;
                if (prev != nullptr)
                    prev->next = m;
                prev = m;
                // A target may lie ahead of its branch. Marking it early is fine, since this loop
                // only adds the flag and never resets mirFlags.
                if (m->branchTarget != nullptr && m->instClass != SCM_FLOW_CALL)
                    m->branchTarget->mirFlags |= SCM_MIRF_BRANCH_TARGET;
            }
        }
        for (u32 r = 1; r < kRoutines; ++r)
            scmSimpleCallInterface_krv(sh_, r);
    }

    ShaderBenchContext ctx_;
    SCM_SHADER_INFO_KRV* sh_;
    std::vector<std::vector<MIR_INST_KRV*>> lists_;
    u32 count_ = 0;
};

void BM_ScmBlocksAndFlowGraphs(benchmark::State& state) {
    // The constructor has already built everything once, so each timed run, the first included,
    // also tears down an earlier build.
    Program p;
    for (auto _ : state)
        p.build();
    state.SetItemsProcessed(state.iterations() * p.instructions());
}
BENCHMARK(BM_ScmBlocksAndFlowGraphs)->Unit(benchmark::kMillisecond);

// Definitions, the reaching-definitions solve, the def-use chains and the webs of class 0.
void BM_ScmMakeWebs(benchmark::State& state) {
    Program p;
    scmSetRegisterAllocType_krv(p.shader(), SCM_CLASS_CRF);
    for (auto _ : state) {
        // Inside the loop, so the time covers setting up the web space as well as making the webs.
        scmAllocateWebsSpace_krv(p.shader());
        benchmark::DoNotOptimize(scmMakeWebs_krv(p.shader()));
    }
    state.SetItemsProcessed(state.iterations() * p.instructions());
}
BENCHMARK(BM_ScmMakeWebs)->Unit(benchmark::kMillisecond);

void BM_ScmLiveness(benchmark::State& state) {
    Program p;
    scmSetRegisterAllocType_krv(p.shader(), SCM_CLASS_CRF);
    scmAllocateWebsSpace_krv(p.shader());
    // The webs are made once, before the loop. Only the liveness solve is timed, over the same
    // webs each run.
    scmMakeWebs_krv(p.shader());
    for (auto _ : state)
        benchmark::DoNotOptimize(scmLiveVarAnalysis_krv(p.shader()));
    state.SetItemsProcessed(state.iterations() * p.instructions());
}
BENCHMARK(BM_ScmLiveness)->Unit(benchmark::kMillisecond);

void BM_ScmDataFlowAllClasses(benchmark::State& state) {
    Program p;
    // Unlike the two benchmarks above, selects no register class and allocates no web space
    // beforehand.
    for (auto _ : state)
        benchmark::DoNotOptimize(scmDoALLDataFlowAnalysis_krv(p.shader()));
    state.SetItemsProcessed(state.iterations() * p.instructions());
}
BENCHMARK(BM_ScmDataFlowAllClasses)->Unit(benchmark::kMillisecond);

}  // namespace
