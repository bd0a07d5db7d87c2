// The instruction-combining pass in combine mode 3 (static sweep, then
// inter sweep with independent combining) on one generated basic block of
// 500 MIR instructions: ALU and post-stage work that often reads the
// result before it, samples and special functions, on the plain and the W2
// rule tables. A fresh block is generated outside the timing before every run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "benchmarks/shader_bench_context.h"
#include "scm_combine.h"
#include "scm_dfa.h"

namespace {

// Builds one straight run of MIR instructions in routine 0 and times the combining pass over it.
// The constructor generates the instructions, hands the ends of the list to the routine, then
// builds blocks, flow graph and data flow in that order before it sets the combine options. The
// generator is seeded with the instruction count, so both table variants and every iteration get
// the same block. The benchmark makes and destroys a block per iteration with the clock paused.
class Block {
public:
    Block(u32 count, u32 variant) : ctx_(1, count + 64, 4 * (count + 64), 8 * (count + 64)), sh_(ctx_.shader()) {
        generate(count);
        ROUTINE_KRV* rt = &sh_->compileState->routines[0];
        rt->firstMir = first_;
        rt->lastMir = last_;
        scmBuildBasicBlocks_krv(sh_, 0, 0);
        scmBuildFlowGraph_krv(sh_, 0);
        // A constructor has no benchmark state to report to, so a failed analysis ends the
        // process.
        if (scmDoALLDataFlowAnalysis_krv(sh_) != SCM_OK)
            std::abort();
        sh_->optionFlags |= SCM_OPT_BIT(SCM_OPT_STATIC_COMBINE) | SCM_OPT_BIT(SCM_OPT_INTER_COMBINE);
        sh_->compileState->combineMode = SCM_COMBINE_INDEPENDENT;
        sh_->compilerInfo->hwVariant = variant;
    }
    SCM_SHADER_INFO_KRV* shader() { return sh_; }

private:
    // Links the new instruction behind last_ at once, so first_ and last_ are the complete list
    // when generate returns.
    MIR_INST_KRV* emit(u32 opcode, u32 dst, u32 reps) {
        MIR_INST_KRV* m = ctx_.newInst(0, opcode);
        m->auxValue = reps;
        m->dstReg = dst;
        m->dstKind = SCM_MK_R;
        m->prev = last_;
        if (last_ != nullptr)
            last_->next = m;
        else
            first_ = m;
        last_ = m;
        ++count_;
        return m;
    }
    void generate(u32 count) {
        std::mt19937 g(count);
        const u32 base = 64, vectors = 48;
        // Gives every vector a definition before the random part can read it. The registers run
        // from 64, and v = 47 writes from 252.
        for (u32 v = 0; v < vectors; ++v)
            emit(EU_OP_CLD, base + 4 * v, 3)->src[0].regNum = v | (1u << 12);
        MIR_INST_KRV* prev = nullptr;
        while (count_ < count) {
            // Of twelve values, 0-5 give ALU work, 6-8 a reader of the previous result, 9-10 a
            // sample and 11 a reciprocal. While prev is null, 6-8 fall through to the sample.
            const u32 k = g() % 12;
            const u32 dst = base + 4 * (g() % vectors) + g() % 4;
            MIR_INST_KRV* m = nullptr;
            if (k < 6) {
                m = emit(k < 3 ? EU_OP_FADD : EU_OP_FMUL, dst, g() % 4);
                m->src[0].kind = m->src[1].kind = SCM_MK_R;
                m->src[0].regNum = base + 4 * (g() % vectors) + g() % 4;
                m->src[1].regNum = base + 4 * (g() % vectors) + g() % 4;
                // One second source in three becomes an immediate, replacing the register number
                // just drawn.
                if (g() % 3 == 0) {
                    m->src[1].kind = SCM_MK_IMM;
                    m->src[1].regNum = 0x3F800000u;
                }
            } else if (k < 9 && prev != nullptr) {
                // Copies the repeat value and destination register of the instruction before, so
                // the pair lines up channel for channel. After a sample this gives auxValue 3.
                m = emit(k == 6 ? EU_OP_MAX : EU_OP_MIN, dst, prev->auxValue);
                m->src[0].kind = SCM_MK_R;
                m->src[0].regNum = prev->dstReg;
                m->src[1].kind = SCM_MK_IMM;
                m->src[1].regNum = 0x3F000000u;
            } else if (k < 11) {
                m = emit(EU_OP_SAMP, base + 4 * (g() % vectors), 3);
                m->texWord = 0xF | ((g() % 4) << 4) | (1u << 24);
                m->src[0].kind = SCM_MK_R;
                m->src[0].regNum = base + 4 * (g() % vectors);
                m->mirFlags |= 3ull << SCM_MIRF_CHAN_SHIFT;
            } else {
                m = emit(EU_OP_RCP, dst, 0);
                m->src[0].kind = SCM_MK_R;
                m->src[0].regNum = base + 4 * (g() % vectors) + g() % 4;
            }
            prev = m;
        }
    }

    // Must stay above sh_: members are initialised in declaration order, and sh_ is taken from
    // ctx_.
    ShaderBenchContext ctx_;
    SCM_SHADER_INFO_KRV* sh_;
    MIR_INST_KRV* first_ = nullptr;
    MIR_INST_KRV* last_ = nullptr;
    u32 count_ = 0;
};

void BM_CombineBlockMode3(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto b = std::make_unique<Block>(static_cast<u32>(state.range(0)), static_cast<u32>(state.range(1)));
        state.ResumeTiming();
        if (scmDoInstructionCombine_krv(b->shader(), 1, 1) != SCM_OK)
            state.SkipWithError("combining failed");
        state.PauseTiming();
        // Destroyed here, while the clock is paused; left to the end of the scope, the teardown
        // would be timed.
        b.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Variant 17: the plain tables; 0: the W2 tables.
BENCHMARK(BM_CombineBlockMode3)->Args({500, 17})->Args({500, 0})->Unit(benchmark::kMillisecond);

}  // namespace
