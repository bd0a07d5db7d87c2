// Minimal forms of operations that server creation and destruction reach but
// whose full versions belong to other parts of the server, the state
// manager and the resource manager. Each keeps the final name and contract
// in its least form.
//
// When you build the full version of one of these, delete its entry here
// (and this file when it is empty).
#include "hwm_core.h"
#include "hwm_pool.h"
#include "mm_adapter.h"
#include "rm_resource.h"
#include "tiv2_server.h"

extern "C" {

// ---- Stage operations of the state manager (no effect) -------------------

#define QV_STAGE_OP(name)                                          \
    QVRESULT name(TIV2Server_krv* /*server*/, void* /*record*/)    \
    {                                                              \
        return QV_OK;                                              \
    }

QV_STAGE_OP(stmInitShaderCsState_krv)
QV_STAGE_OP(stmInitShaderDsState_krv)
QV_STAGE_OP(stmInitShaderHsState_krv)
QV_STAGE_OP(stmInitShaderGsState_krv)
QV_STAGE_OP(stmInitShaderVsState_krv)
QV_STAGE_OP(stmInitShaderPsState_krv)
QV_STAGE_OP(stmGenerateShaderCsRegs_krv)
QV_STAGE_OP(stmGenerateShaderDsRegs_krv)
QV_STAGE_OP(stmGenerateShaderHsRegs_krv)
QV_STAGE_OP(stmGenerateShaderGsRegs_krv)
QV_STAGE_OP(stmGenerateShaderVsRegs_krv)
QV_STAGE_OP(stmGenerateShaderPsRegs_krv)
QV_STAGE_OP(stmiGenerateShaderCsInstanceRegs_krv)
QV_STAGE_OP(stmiGenerateShaderDsInstanceRegs_krv)
QV_STAGE_OP(stmiGenerateShaderHsInstanceRegs_krv)
QV_STAGE_OP(stmiGenerateShaderGsInstanceRegs_krv)
QV_STAGE_OP(stmiGenerateShaderVsInstanceRegs_krv)
QV_STAGE_OP(stmiGenerateShaderPsInstanceRegs_krv)

#undef QV_STAGE_OP

}  // extern "C"
