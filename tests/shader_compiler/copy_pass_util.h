// Shared builders of the copy and replication pass tests: MIR programs whose
// inputs are float constants (kind 14, read from the interpreter's derived
// memory, so the webs leave them alone) and whose results go to outputs.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kit/flow_kit.h"
#include "kit/mir_compare.h"

namespace copytest {

using scmkit::FlowProgram;
using scmkit::MirKit;

inline MIR_SRC_REG k(uint32_t c) { return MirKit::of(SCM_MK_CONST_SLOT, c); }
inline MIR_SRC_REG r(uint32_t n) { return MirKit::reg(n); }
inline uint32_t out(uint32_t v) { return SCM_REG_OUTPUT_BASE + 4u * v; }

// One instruction dst = op(sources) of routine 0.
inline MIR_INST_KRV* op(FlowProgram& p, uint32_t opcode, uint32_t dst, std::vector<MIR_SRC_REG> srcs,
                        uint32_t repeat = 0) {
    MIR_INST_KRV* m = p.emit(0, opcode);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    for (size_t i = 0; i < srcs.size() && i < 3; ++i)
        m->src[i] = srcs[i];
    m->auxValue = repeat;
    return m;
}

inline MIR_INST_KRV* fmov(FlowProgram& p, uint32_t dst, uint32_t src) { return op(p, EU_OP_FMOV, dst, {r(src)}); }

// A branch that is never taken: it ends the block.
inline MIR_INST_KRV* split(FlowProgram& p) {
    MIR_INST_KRV* b = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_COND_BRANCH, nullptr);
    b->compareMode = SCM_CMP_NONE;
    return b;
}

inline bool inList(MirKit& kit, const MIR_INST_KRV* m) {
    for (MIR_INST_KRV* x : kit.list())
        if (x == m)
            return true;
    return false;
}

inline uint32_t count(MirKit& kit, uint32_t opcode) {
    uint32_t n = 0;
    for (MIR_INST_KRV* x : kit.list())
        n += x->opcode == opcode ? 1u : 0u;
    return n;
}

}  // namespace copytest
