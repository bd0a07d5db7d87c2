// The older DAG of one block as its users make it, for the tests of the
// older DAG (test_olddag*.cpp).
#pragma once

#include <vector>

#include "kit/ips_kit.h"
#include "scm_olddag.h"

namespace scmkit {

// The older DAG of one block as its users make it; released on destruction.
struct OldDag {
    SCM_SHADER_INFO_KRV* sh;
    DAG_tag* dag = nullptr;
    int32_t status = SCM_E_OUTOFMEMORY;
    OldDag(SCM_SHADER_INFO_KRV* s, uint32_t block) : sh(s) {
        if (scmAllocateDag_krv(sh) != SCM_OK)
            return;
        dag = static_cast<DAG_tag*>(sh->compileState->dag);
        dag->shaderInfo = sh;
        dag->groupOpen = 0;
        dag->pendingCheckTarget = SCM_DAG_NONE;
        status = scmBuildDag_krv(0, block, dag);
    }
    ~OldDag() {
        if (dag != nullptr) {
            scmFreeOldDagBlockParts_krv(dag);
            scmDeallocateDag_krv(dag);
        }
    }
    std::vector<DAG_EDGE_KRV_tag*> edges(const MIR_INST_KRV* from, const MIR_INST_KRV* to) const {
        std::vector<DAG_EDGE_KRV_tag*> v;
        for (DAG_EDGE_KRV_tag* e = dag->nodes[from->dagNode].succEdges; e != nullptr; e = e->nextSucc)
            if (e->to == to->dagNode)
                v.push_back(e);
        return v;
    }
    DAG_EDGE_KRV_tag* edge(const MIR_INST_KRV* from, const MIR_INST_KRV* to) const {
        auto v = edges(from, to);
        return v.empty() ? nullptr : v.front();
    }
    uint32_t types(const MIR_INST_KRV* from, const MIR_INST_KRV* to) const {
        uint32_t t = 0;
        for (DAG_EDGE_KRV_tag* e : edges(from, to))
            t |= 1u << e->type;
        return t;
    }
    uint32_t incoming(uint32_t node) const {
        uint32_t k = 0;
        for (DAG_EDGE_KRV_tag* e = dag->nodes[node].predEdges; e != nullptr; e = e->nextPred)
            ++k;
        return k;
    }
};

}  // namespace scmkit
