// SSA optimisation (SSA construction, sparse conditional constant
// propagation with branch unfolding, the write-back and the rebuild of the
// blocks) of a generated shader of about 2,000 blocks: a tree of nested
// if/else nine levels deep whose conditions are partly constant, shallow
// enough for the renaming walk.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "benchmarks/shader_bench_context.h"
#include "scm_ssa.h"

namespace {

// Generates a branching shader from a fixed seed and times the SSA optimiser on it. Instructions
// are first collected in a vector while branches wait in a pending list for their targets; link()
// then chains them into the routine, and only after that are the blocks and the flow graph built.
// The benchmark makes a new program for each iteration, and the fixed seed makes them all alike.
class Program {
public:
    Program() : ctx_(1, 16384, 16384, 32768) {
        sh_ = ctx_.shader();
        sh_->optionFlags = SCM_OPT_BIT(SCM_OPT_SSA) | SCM_OPT_BIT(SCM_OPT_SSA_BRANCH_UNFOLD);
        for (u32 v = 0; v < 8; ++v)
            movImm(4 * v, v);
        tree(9);
        link();
        scmDestroyCallGraph_krv(sh_);
        scmBuildBasicBlocks_krv(sh_, 0, 0);
        scmBuildFlowGraph_krv(sh_, 0);
    }
    SCM_SHADER_INFO_KRV* shader() { return sh_; }
    u32 blocks() const { return sh_->compileState->routines[0].blockCount; }

private:
    // Whatever is emitted next becomes the target of every pending branch. A caller therefore
    // pushes a branch right before emitting the code it should jump to; pushing it earlier would
    // bind it to the wrong instruction.
    MIR_INST_KRV* emit(u32 opcode, u32 flow = SCM_FLOW_NONE) {
        MIR_INST_KRV* m = ctx_.newInst(0, opcode, flow);
        for (MIR_INST_KRV* b : pending_)
            b->branchTarget = m;
        pending_.clear();
        list_.push_back(m);
        return m;
    }
    void movImm(u32 dst, u32 value) {
        MIR_INST_KRV* m = emit(EU_OP_MOVIMM);
        m->dstReg = dst;
        m->dstKind = SCM_MK_R;
        m->src[0].regNum = value;
    }
    void alu() {
        MIR_INST_KRV* m = emit(g_() % 2 ? EU_OP_IADD : EU_OP_AND);
        m->dstReg = 4 * (g_() % 8);
        m->dstKind = SCM_MK_R;
        m->src[0].kind = SCM_MK_R;
        // About a third of the first operands come from input registers, which have no known
        // value; the others reuse the eight registers that start out as constants. This mix leaves
        // only some conditions foldable.
        m->src[0].regNum = g_() % 3 == 0 ? SCM_REG_INPUT_BASE + 4 * (g_() % 4) : 4 * (g_() % 8);
        m->src[1].regNum = g_() % 4;
    }
    MIR_INST_KRV* condition() {
        MIR_INST_KRV* b = emit(EU_OP_IB, SCM_FLOW_IF_CMP);
        b->compareMode = 1 + g_() % 6;
        b->src[0].kind = SCM_MK_R;
        b->src[0].regNum = 4 * (g_() % 8);
        b->src[1].regNum = g_() % 8;
        return b;
    }
    // Emits an if/else whose arms are trees one level shallower; depth 9 gives 2^9 = 512 leaves.
    // The recursion emits in program order, so the then arm precedes the else arm.
    void tree(u32 depth) {
        alu();
        if (depth == 0) {
            alu();
            // The first 230 leaves reached get a small extra if that skips one instruction.
            if (leaves_++ < 230) {
                MIR_INST_KRV* b = condition();
                alu();
                pending_.push_back(b);
            }
            return;
        }
        MIR_INST_KRV* br = condition();
        tree(depth - 1);
        MIR_INST_KRV* j = emit(EU_OP_JUMP, SCM_FLOW_ELSE);
        // Pushed only after the jump is emitted, so the false path enters the else arm and not the
        // jump that ends the then arm.
        pending_.push_back(br);
        tree(depth - 1);
        pending_.push_back(j);
        alu();
    }
    void link() {
        alu();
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
        sh_->compileState->mirBase = list_.front();
    }

    ShaderBenchContext ctx_;
    SCM_SHADER_INFO_KRV* sh_ = nullptr;
    std::vector<MIR_INST_KRV*> list_;
    std::vector<MIR_INST_KRV*> pending_;
    std::mt19937 g_{2000};
    u32 leaves_ = 0;
};

void BM_SsaOptimize(benchmark::State& state) {
    u32 blocks = 0;
    int32_t result = 0;
    for (auto _ : state) {
        // Building and deleting the program stay off the clock. The block count is taken before
        // the optimiser runs, as it may change the blocks.
        state.PauseTiming();
        Program* p = new Program();
        blocks = p->blocks();
        state.ResumeTiming();
        result = scmSsaOptimize_krv(p->shader());
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        delete p;
        state.ResumeTiming();
    }
    state.counters["blocks"] = blocks;
    state.counters["result"] = result;
}
BENCHMARK(BM_SsaOptimize)->Unit(benchmark::kMillisecond);

}  // namespace
