// Test kit of the shader compiler: the optimisation steps that run between
// predicate merging and predicate clearing (hoisting and global copy
// propagation, webs with local CSE and lazy code motion, induction
// variables, dead code, replication, the MIR sequence with renaming), in
// the compile driver's order and under its option gates, on a shader that
// already has blocks and flow graphs. A stage whose subsystem is not built
// yet changes nothing: it is noted as absent and the steps go on, so the
// same run checks every stage as it lands. Header-only, so the benchmarks
// use it too.
#pragma once

#include <string>
#include <vector>

#include "scm_stages.h"

namespace scmkit {

struct RedundancyStepsRun {
    int32_t result = 0;                 // 0, or the result that ended the steps
    std::vector<std::string> ran;       // stages that ran (once per routine for per-routine stages)
    std::vector<std::string> absent;    // stages found not built (each once)
};

namespace redundancy_steps_detail {

inline bool bit(const SCM_SHADER_INFO_KRV* sh, uint32_t n) { return ((sh->optionFlags >> n) & 1u) != 0; }

enum Policy { kStopNegative, kIgnore };

struct Runner {
    SCM_SHADER_INFO_KRV* sh;
    RedundancyStepsRun run;
    bool stopped = false;

    template <class F>
    void step(const char* name, Policy policy, F&& fn) {
        if (stopped)
            return;
        const uint32_t before = sh->compileStatus;
        const int32_t r = fn();
        if ((sh->compileStatus & SCM_STATUS_NOT_BUILT) && !(before & SCM_STATUS_NOT_BUILT)) {
            sh->compileStatus = before;
            sh->absentStage = nullptr;
            bool seen = false;
            for (const std::string& a : run.absent)
                seen = seen || a == name;
            if (!seen)
                run.absent.push_back(name);
            return;
        }
        run.ran.push_back(name);
        if (policy == kStopNegative && r < 0) {
            run.result = r;
            stopped = true;
        } else if ((sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) && !(before & SCM_STATUS_OUT_OF_MEMORY)) {
            run.result = SCM_E_OUTOFMEMORY;
            stopped = true;
        }
    }
    template <class F>
    void perRoutine(const char* name, Policy policy, F&& fn) {
        for (uint32_t r = 0; r < sh->routineCount && !stopped; ++r)
            step(name, policy, [&] { return fn(r); });
    }
};

}  // namespace redundancy_steps_detail

inline RedundancyStepsRun runRedundancySteps(SCM_SHADER_INFO_KRV* sh) {
    using namespace redundancy_steps_detail;
    Runner d{sh, {}, false};
    if (bit(sh, SCM_OPT_CODE_HOIST))
        d.step("scmCodeHoist_krv", kIgnore, [&] { return scmCodeHoist_krv(sh); });
    if (bit(sh, SCM_OPT_GLOBAL_COPY_PROP))
        d.step("scmGlobalCopyProp_krv", kStopNegative, [&] { return scmGlobalCopyProp_krv(sh, nullptr); });
    if (bit(sh, SCM_OPT_PEEPHOLE))
        d.step("scmPeepHoleOpt_krv", kIgnore, [&] { return scmPeepHoleOpt_krv(sh); });
    sh->infoFlags &= static_cast<u8>(~SCM_INF_TABLES_STALE);
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    if (bit(sh, SCM_OPT_WEBS_LOCAL_CSE)) {
        d.step("scmAllocateWebsSpace_krv", kStopNegative, [&] { return scmAllocateWebsSpace_krv(sh); });
        d.step("scmMakeWebs_krv", kIgnore, [&] { return scmMakeWebs_krv(sh); });
        d.step("scmFreeRoutineFlowSpace", kIgnore, [&] { scmFreeRoutineFlowSpace(sh); return SCM_OK; });
        d.perRoutine("scmLocalCSE_krv", kStopNegative, [&](uint32_t r) { return scmLocalCSE_krv(sh, r); });
        if (bit(sh, SCM_OPT_PRE_IV))
            d.step("scmPartialRedund_krv", kStopNegative, [&] { return scmPartialRedund_krv(sh); });
        scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
        scmFreeWebsDefsUsesSpace(sh);
    }
    if (bit(sh, SCM_OPT_PRE_IV) && bit(sh, SCM_OPT_IV))
        d.step("scmInductionVariableRemoval_krv", kStopNegative, [&] { return scmInductionVariableRemoval_krv(sh); });
    if (bit(sh, SCM_OPT_DEADCODE))
        d.step("scmDeadcodeElimination_krv", kStopNegative, [&] { return scmDeadcodeElimination_krv(sh); });
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    if (bit(sh, SCM_OPT_REPLICATION))
        d.perRoutine("scmTryMakeMoreReplication_krv", kIgnore,
                     [&](uint32_t r) { return scmTryMakeMoreReplication_krv(sh, r); });
    scmFreeWebsDefsUsesSpace(sh);
    if (bit(sh, SCM_OPT_IF_SIMPLIFICATION))
        d.step("scmIfSimplificationOpt_krv", kStopNegative, [&] { return scmIfSimplificationOpt_krv(sh); });
    if (bit(sh, SCM_OPT_REPLICATION))
        d.perRoutine("scmReplicateInstruction_krv", kStopNegative,
                     [&](uint32_t r) { return scmReplicateInstruction_krv(sh, r); });
    if (bit(sh, SCM_OPT_ALGEBRAIC))
        d.step("scmAlgebraicSimplification_krv", kStopNegative, [&] { return scmAlgebraicSimplification_krv(sh); });
    if (bit(sh, SCM_OPT_REGISTER_RENAMING))
        d.step("scmRegisterRenaming_krv", kStopNegative, [&] { return scmRegisterRenaming_krv(sh); });
    if (bit(sh, SCM_OPT_MUL_DP))
        d.step("scmDoMulDPOptInMir_krv", kIgnore, [&] { return scmDoMulDPOptInMir_krv(sh); });
    if (bit(sh, SCM_OPT_CMP_SEL))
        d.step("scmCmpSel_krv", kIgnore, [&] { return scmCmpSel_krv(sh); });
    if (bit(sh, SCM_OPT_DPX))
        d.step("scmDPxOpt_krv", kIgnore, [&] { return scmDPxOpt_krv(sh); });
    if (bit(sh, SCM_OPT_SCALAR_COMBINATION))
        d.step("scmScalarCombinationInMir_krv", kIgnore, [&] { return scmScalarCombinationInMir_krv(sh); });
    if (bit(sh, SCM_OPT_COMBINE_CLDIO))
        d.step("scmCombineCLDIO_krv", kIgnore, [&] { return scmCombineCLDIO_krv(sh); });
    if (bit(sh, SCM_OPT_FMUL_FADD_TO_FMAD))
        d.step("scmConvertFMULFADDtoFMAD_krv", kIgnore, [&] { return scmConvertFMULFADDtoFMAD_krv(sh); });
    if (bit(sh, SCM_OPT_CALC_SIMPLIFY))
        d.step("scmCalculationSimplify_krv", kIgnore, [&] { return scmCalculationSimplify_krv(sh); });
    if (bit(sh, SCM_OPT_BACKWARD_COPY_PROP))
        d.step("scmBackwardCopyPropagation_krv", kStopNegative, [&] { return scmBackwardCopyPropagation_krv(sh); });
    // What the passes leave built is released, as the later rebuilds expect.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    scmFreeWebsDefsUsesSpace(sh);
    scmFreeRoutineFlowSpace(sh);
    return d.run;
}

// The option bits of these steps: every gate of steps 26 to 32.
inline uint64_t redundancyStepBits() {
    const uint32_t bits[] = {SCM_OPT_CODE_HOIST, SCM_OPT_GLOBAL_COPY_PROP, SCM_OPT_PEEPHOLE, SCM_OPT_WEBS_LOCAL_CSE,
                             SCM_OPT_PRE_IV, SCM_OPT_IV, SCM_OPT_DEADCODE, SCM_OPT_DCE_35, SCM_OPT_DCE_39,
                             SCM_OPT_REPLICATION, SCM_OPT_IF_SIMPLIFICATION, SCM_OPT_ALGEBRAIC,
                             SCM_OPT_REGISTER_RENAMING, SCM_OPT_MUL_DP, SCM_OPT_CMP_SEL, SCM_OPT_DPX,
                             SCM_OPT_SCALAR_COMBINATION, SCM_OPT_COMBINE_CLDIO, SCM_OPT_FMUL_FADD_TO_FMAD,
                             SCM_OPT_CALC_SIMPLIFY, SCM_OPT_BACKWARD_COPY_PROP};
    uint64_t m = 0;
    for (uint32_t b : bits)
        m |= SCM_OPT_BIT(b);
    return m;
}

}  // namespace scmkit
