// The IPS list scheduler on one generated basic block of 500 or 750 MIR
// instructions, mostly four-channel work (many live groups) with samples
// and their readers: the DAG build, its analyses, the pressure bookkeeping
// and the scheduling with backtracking. The block's order and the data-flow
// analysis are restored outside the timing before every run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "benchmarks/shader_bench_context.h"
#include "scm_dfa.h"
#include "scm_ipsdag.h"

namespace {

class Block {
public:
    explicit Block(u32 count) : ctx_(1, count + 64, 4 * (count + 64), 8 * (count + 64)), sh_(ctx_.shader()) {
        generate(count);
        for (MIR_INST_KRV* m : list_)
            flags_.push_back(m->mirFlags);
    }
    // The generated order with its blocks, flow graph and data flow.
    void prepare() {
        MIR_INST_KRV* prev = nullptr;
        for (size_t k = 0; k < list_.size(); ++k) {
            MIR_INST_KRV* m = list_[k];
            m->mirFlags = flags_[k];
            m->prev = prev;
            m->next = nullptr;
            if (prev != nullptr)
                prev->next = m;
            prev = m;
        }
        ROUTINE_KRV* rt = &sh_->compileState->routines[0];
        rt->firstMir = list_.front();
        rt->lastMir = list_.back();
        sh_->compileState->stateFlags2 &= static_cast<u8>(~0x4u);
        scmDestroyBasicBlockAndFlowGraphInfo_krv(sh_);
        scmBuildBasicBlocks_krv(sh_, 0, 0);
        scmBuildFlowGraph_krv(sh_, 0);
        if (scmDoALLDataFlowAnalysis_krv(sh_) != SCM_OK)
            std::abort();
    }
    SCM_SHADER_INFO_KRV* shader() { return sh_; }

private:
    MIR_INST_KRV* emit(u32 opcode, u32 dst, u32 reps) {
        MIR_INST_KRV* m = ctx_.newInst(0, opcode);
        m->auxValue = reps;
        m->dstReg = dst;
        m->dstKind = SCM_MK_R;
        list_.push_back(m);
        return m;
    }
    void generate(u32 count) {
        std::mt19937 g(count);
        const u32 base = 64, vectors = 48;
        for (u32 v = 0; v < vectors; ++v)
            emit(EU_OP_CLD, base + 4 * v, 3)->src[0].regNum = v | (1u << 12);
        while (list_.size() < count) {
            const u32 k = g() % 10;
            const u32 dst = base + 4 * (g() % vectors);
            if (k < 8) {
                MIR_INST_KRV* m = emit(k < 4 ? EU_OP_FADD : EU_OP_FMUL, dst, g() % 4 == 0 ? g() % 3 : 3);
                for (u32 s = 0; s < 2; ++s) {
                    m->src[s].kind = SCM_MK_R;
                    m->src[s].regNum = base + 4 * (g() % vectors) + g() % 4;
                }
            } else {
                MIR_INST_KRV* m = emit(EU_OP_SAMP, dst, 3);
                m->texWord = 0xF | ((g() % 4) << 4);
                m->src[0].kind = SCM_MK_R;
                m->src[0].regNum = base + 4 * (g() % vectors);
                m->mirFlags |= 3ull << SCM_MIRF_CHAN_SHIFT;
            }
        }
    }

    ShaderBenchContext ctx_;
    SCM_SHADER_INFO_KRV* sh_;
    std::vector<MIR_INST_KRV*> list_;
    std::vector<u64> flags_;
};

void BM_ScheduleBlock(benchmark::State& state) {
    Block b(static_cast<u32>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        b.prepare();
        state.ResumeTiming();
        if (scmScheduleInstsWithIPS_krv(b.shader(), 0) != SCM_OK)
            state.SkipWithError("scheduling failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScheduleBlock)->Arg(500)->Arg(750)->Unit(benchmark::kMillisecond);

}  // namespace
