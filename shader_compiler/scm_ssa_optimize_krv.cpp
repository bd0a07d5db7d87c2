// Shader compiler: the SSA optimisation pass (option bit 30): into SSA,
// constant propagation (interleaved with branch unfolding under option bit
// 32), the write-back, a rebuild of blocks and flow graphs when branches
// went, and out of SSA.
#include "scm_controlflow.h"
#include "scm_ssa.h"
#include "scm_stages.h"

i32 scmSsaOptimize_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh->compileState == nullptr || sh->compileState->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    // Work lists and records that could not be had leave the lattice
    // incomplete: nothing is written back from it then.
    const u32 oomBefore = sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY;
    bool failed = false;
    auto ranOut = [&] {
        failed = failed || (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) != oomBefore ||
                 scmSsaContext_krv(sh)->failed != 0;
        return failed;
    };
    i32 code = static_cast<i32>(static_cast<u32>(scmConvertToSsaGraph_krv(sh)));
    if (code != SCM_OK) {
        scmConvertFromSsaGraph_krv(sh);
        return code;
    }
    code = scmInitSccpOpt_krv(sh);
    if (code == SCM_OK) {
        bool writeBack = true;
        for (;;) {
            scmSparseCondConstProp_krv(sh);
            if (ranOut()) {
                code = SCM_E_OUTOFMEMORY;
                writeBack = false;
                break;
            }
            if ((sh->optionFlags & SCM_OPT_BIT(SCM_OPT_SSA_BRANCH_UNFOLD)) == 0)
                break;
            const i32 u = scmBranchUnfolding_krv(sh);
            if (u < 0 || ranOut()) {
                code = SCM_E_OUTOFMEMORY;
                writeBack = false;
                break;
            }
            if (u == 1) {
                code = 1;
                break;
            }
        }
        if (writeBack) {
            const i32 w = scmLatticeValuePropToSsaGraph_krv(sh);
            if (w < 0)
                code = w;
            else if (sh->compileState->stateFlags & SCM_STF_BLOCKS_CHANGED) {
                scmDestroyBasicBlockAndFlowGraphInfo_krv(sh);
                const i32 b = scmRebuildBlocksAndFlowGraphs_krv(sh);
                if (b < 0)
                    code = b;
            }
        }
    }
    scmConvertFromSsaGraph_krv(sh);
    scmDeinitSccpOpt_krv(sh);
    // A rebuild or an insertion that ran out of memory has no result of its own.
    if (code >= 0 && ranOut())
        code = SCM_E_OUTOFMEMORY;
    return code;
}
