// The shader compiler's redundancy, dead-code and renaming steps (hoisting,
// global copy propagation, webs with local CSE and lazy code motion, dead
// code, replication and the MIR sequence with renaming) with every gate on,
// on a generated shader of about 2,000 blocks whose instructions compute a
// few thousand distinct expressions, so that a growth of the per-block bit
// vectors beyond blocks x expressions shows. Stages not built yet are passed
// over. Beside it, a memcpy of the shader's MIR in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "benchmarks/shader_bench_context.h"
#include "scm_dfa.h"
#include "tests/shader_compiler/kit/redundancy_steps.h"

namespace {

constexpr u32 kBlocks = 2000;        // branches made: one new block after each, one at each target
constexpr u32 kExpressions = 3000;   // distinct (opcode, source, source) triples
constexpr u32 kRegisters = 512;      // temporaries the expressions read and write

class Program {
public:
    Program() : ctx_(1, 16 * kBlocks, 16 * kBlocks, 32 * kBlocks), sh_(ctx_.shader()) {
        generate();
        scmBuildBasicBlocks_krv(sh_, 0, 0);
        scmBuildFlowGraph_krv(sh_, 0);
        sh_->optionFlags = scmkit::redundancyStepBits();
    }
    SCM_SHADER_INFO_KRV* shader() { return sh_; }
    u32 instructions() const { return static_cast<u32>(list_.size()); }
    u32 blocks() {
        ROUTINE_KRV* rt = &sh_->compileState->routines[0];
        u32 n = 0;
        while (n < rt->blockCapacity && rt->blocks[n].used)
            n++;
        return n;
    }

private:
    MIR_INST_KRV* emit(u32 opcode, u32 flow = SCM_FLOW_NONE) {
        MIR_INST_KRV* m = ctx_.newInst(0, opcode, flow);
        list_.push_back(m);
        for (MIR_INST_KRV* b : pending_)
            b->branchTarget = m;
        pending_.clear();
        return m;
    }
    template <class G>
    MIR_INST_KRV* expression(G& g) {
        const auto& e = expr_[g() % kExpressions];
        MIR_INST_KRV* m = emit(e.opcode);
        m->dstReg = 4u * (1u + g() % kRegisters);
        m->dstKind = SCM_MK_R;
        m->src[0].kind = m->src[1].kind = SCM_MK_R;
        m->src[0].regNum = e.a;
        m->src[1].regNum = e.b;
        return m;
    }
    void generate() {
        std::mt19937 rng(2000);
        auto g = [&rng] { return static_cast<u32>(rng()); };
        static const u32 kOps[] = {EU_OP_FADD, EU_OP_FMUL, EU_OP_IADD};
        for (u32 i = 0; i < kExpressions; ++i)
            expr_.push_back({kOps[g() % 3], 4u * (1u + g() % kRegisters), 4u * (1u + g() % kRegisters)});
        for (u32 reg = 1; reg <= kRegisters; ++reg) {
            MIR_INST_KRV* m = emit(EU_OP_MOVIMM);
            m->dstReg = 4u * reg;
            m->dstKind = SCM_MK_R;
            m->src[0].regNum = reg;
        }
        std::vector<std::pair<MIR_INST_KRV*, MIR_INST_KRV*>> loops;   // head branch, first body instruction
        u32 branches = 0;
        while (branches < kBlocks * 3 / 4) {
            const u32 k = g() % 8;
            if (k == 0) {
                // if: a forward branch over a few expressions
                MIR_INST_KRV* b = emit(EU_OP_B, SCM_FLOW_IF_CMP);
                b->compareMode = SCM_CMP_GT;
                b->src[0].kind = SCM_MK_R;
                b->src[0].regNum = 4u * (1u + g() % kRegisters);
                for (u32 i = 0, n = 1 + g() % 3; i < n; ++i)
                    expression(g);
                pending_.push_back(b);
                branches++;
            } else if (k == 1 && loops.size() < 3) {
                MIR_INST_KRV* head = emit(EU_OP_B, SCM_FLOW_LOOP);
                head->compareMode = SCM_CMP_NONE;
                loops.push_back({head, expression(g)});
                branches++;
            } else if (k == 2 && !loops.empty()) {
                auto [head, top] = loops.back();
                loops.pop_back();
                MIR_INST_KRV* end = emit(EU_OP_IFANY, SCM_FLOW_ENDLOOP);
                end->branchTarget = top;
                pending_.push_back(head);
                branches++;
            } else {
                expression(g);
            }
        }
        while (!loops.empty()) {
            auto [head, top] = loops.back();
            loops.pop_back();
            MIR_INST_KRV* end = emit(EU_OP_IFANY, SCM_FLOW_ENDLOOP);
            end->branchTarget = top;
            pending_.push_back(head);
        }
        // The results: every register goes to an output, so nothing is dead by construction.
        for (u32 reg = 1; reg <= kRegisters; ++reg) {
            MIR_INST_KRV* m = emit(EU_OP_MOV);
            m->dstReg = SCM_REG_OUTPUT_BASE + 4u * (reg % 32u);
            m->dstKind = SCM_MK_R;
            m->src[0].kind = SCM_MK_R;
            m->src[0].regNum = 4u * reg;
        }
        ROUTINE_KRV* rt = &sh_->compileState->routines[0];
        rt->firstMir = list_.front();
        rt->lastMir = list_.back();
        MIR_INST_KRV* prev = nullptr;
        for (MIR_INST_KRV* m : list_) {
            m->prev = prev;
            m->next = nullptr;
            if (prev != nullptr)
                prev->next = m;
            prev = m;
            if (m->branchTarget != nullptr)
                m->branchTarget->mirFlags |= SCM_MIRF_BRANCH_TARGET;
        }
    }

    struct Expr {
        u32 opcode, a, b;
    };
    ShaderBenchContext ctx_;
    SCM_SHADER_INFO_KRV* sh_;
    std::vector<MIR_INST_KRV*> list_;
    std::vector<MIR_INST_KRV*> pending_;
    std::vector<Expr> expr_;
};

void BM_ScmRedundancySteps(benchmark::State& state) {
    u32 instructions = 0, blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto p = std::make_unique<Program>();
        instructions = p->instructions();
        blocks = p->blocks();
        state.ResumeTiming();
        const scmkit::RedundancyStepsRun run = scmkit::runRedundancySteps(p->shader());
        benchmark::DoNotOptimize(run.result);
        if (run.result != SCM_OK)
            state.SkipWithError("the steps failed");
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
    state.counters["blocks"] = blocks;
    state.counters["instructions"] = instructions;
    state.SetItemsProcessed(state.iterations() * instructions);
}
BENCHMARK(BM_ScmRedundancySteps)->Unit(benchmark::kMillisecond);

// The same shader's MIR copied once, for the ratio.
void BM_ScmRedundancyMemcpyOfTheMir(benchmark::State& state) {
    u32 instructions = 0;
    {
        Program p;
        instructions = p.instructions();
    }
    const size_t bytes = static_cast<size_t>(instructions) * sizeof(MIR_INST_KRV);
    std::vector<unsigned char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * instructions);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ScmRedundancyMemcpyOfTheMir)->Unit(benchmark::kMillisecond);

}  // namespace
