// The shader compiler's register allocators on a generated shader of about
// 10,000 general-register webs and 2,000 predicate webs in one routine: the
// predicate allocation (webs, graph, colouring) and the CRF allocation
// (data flow, graph, spill costs, colouring), neither of which spills here.
#include <benchmark/benchmark.h>

#include <random>

#include "benchmarks/shader_bench_context.h"
#include "scm_ra.h"

namespace {

// Builds one long branch-free routine as a linked list of instructions and times two register
// allocators on it. The constructor emits the instructions, then forms the basic blocks and the
// flow graph before the shader is handed out. Both benchmarks build the program outside the timed
// loop and allocate repeatedly on that one shader; the CRF one first runs the predicate allocation
// once, untimed.
class Program {
public:
    static const u32 kWebs = 10000;

    Program() : ctx_(1, kWebs + 256, 2 * kWebs + 256, 4 * kWebs + 256), sh_(ctx_.shader()) {
        generate();
        scmBuildBasicBlocks_krv(sh_, 0, 0);
        scmBuildFlowGraph_krv(sh_, 0);
    }
    SCM_SHADER_INFO_KRV* shader() { return sh_; }

private:
    // Appends to the doubly linked list; the first instruction becomes the routine's firstMir. The
    // caller fills in the sources and guard through the returned pointer.
    MIR_INST_KRV* emit(u32 opcode, u32 dst, u32 dstKind) {
        MIR_INST_KRV* m = ctx_.newInst(0, opcode);
        m->dstReg = dst;
        m->dstKind = dstKind;
        m->prev = last_;
        if (last_ != nullptr)
            last_->next = m;
        else
            sh_->compileState->routines[0].firstMir = m;
        last_ = m;
        return m;
    }
    void generate() {
        std::mt19937 g(10000);
        // Each register is written once and read by one of the next 24
        // instructions: about 10,000 webs, some 30 live at a time.
        for (u32 k = 0; k < 16; ++k)
            emit(EU_OP_MOVIMM, k, SCM_MK_R)->src[0].regNum = k;
        for (u32 k = 16; k < kWebs; ++k) {
            MIR_INST_KRV* m = emit(EU_OP_FADD, k, SCM_MK_R);
            m->src[0].kind = m->src[1].kind = SCM_MK_R;
            // The first source lies 1 to 12 registers back and the second 12 to 15, so at k = 16
            // the lowest register read is 1, which the MOVIMM run has written.
            m->src[0].regNum = k - 1 - g() % 12;
            m->src[1].regNum = k - 12 - g() % 4;
            if (k % 5 == 0) {
                MIR_INST_KRV* c = emit(EU_OP_FCMP, 4100u + 4u * (k % 8), SCM_MK_P);
                c->compareMode = SCM_CMP_GT;
                c->src[0].kind = SCM_MK_R;
                c->src[0].regNum = k;
            } else if (k % 5 == 1) {
                // Guards with the predicate written just before: k = 20 compares into 4100 + 4 * 4
                // = 4116, and k = 21 takes (21 - 1) % 8 = 4, the same register.
                m->pred[SCM_PRED_GUARD].valid = 1;
                m->pred[SCM_PRED_GUARD].reg = 4100u + 4u * ((k - 1) % 8);
            }
        }
        for (u32 k = kWebs - 16; k < kWebs; ++k) {
            MIR_INST_KRV* m = emit(EU_OP_MOV, SCM_REG_OUTPUT_BASE + (k & 15u), SCM_MK_R);
            m->src[0].kind = SCM_MK_R;
            m->src[0].regNum = k;
        }
        sh_->compileState->routines[0].lastMir = last_;
        sh_->compileState->mirBase = sh_->compileState->routines[0].firstMir;
    }

    ShaderBenchContext ctx_;
    SCM_SHADER_INFO_KRV* sh_;
    MIR_INST_KRV* last_ = nullptr;
};

void BM_ScmPredRegisterAlloc(benchmark::State& state) {
    Program p;
    u32 webs = 0;
    for (auto _ : state) {
        if (scmPredRegisterAlloc_krv(p.shader()) != SCM_OK)
            state.SkipWithError("predicate allocation failed");
        webs = p.shader()->compileState->webs->count;
    }
    state.counters["webs"] = webs;
}
BENCHMARK(BM_ScmPredRegisterAlloc)->Unit(benchmark::kMillisecond);

void BM_ScmCrfRegisterAlloc(benchmark::State& state) {
    Program p;
    scmPredRegisterAlloc_krv(p.shader());
    u32 webs = 0;
    for (auto _ : state) {
        // Cleared so that a pass does not start from the count the previous one left.
        p.shader()->crfRegCount = 0;
        if (scmCrfRegisterAlloc_krv(p.shader()) != SCM_OK)
            state.SkipWithError("CRF allocation failed");
        webs = p.shader()->compileState->webs->count;
    }
    state.counters["webs"] = webs;
    state.counters["registers"] = p.shader()->crfRegCount;
}
BENCHMARK(BM_ScmCrfRegisterAlloc)->Unit(benchmark::kMillisecond);

}  // namespace
