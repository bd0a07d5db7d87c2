// Test kit of the shader compiler: one MIR instruction outside any program,
// for tests that hand a single instruction to a folding or simplifying rule.
#pragma once

#include <cstring>
#include <vector>

#include "kit/scm_test_kit.h"

namespace scmkit {

// `opcode` writing R40 from `srcs` (missing sources read the immediate 0),
// no index registers.
inline MIR_INST_KRV loneInst(uint32_t opcode, const std::vector<MIR_SRC_REG>& srcs) {
    MIR_INST_KRV m;
    std::memset(&m, 0, sizeof(m));
    m.opcode = opcode;
    m.dstReg = 40;
    m.dstKind = SCM_MK_R;
    m.dstIndexReg = 0xFFFF;
    for (uint32_t k = 0; k < 3; ++k) {
        m.src[k] = k < srcs.size() ? srcs[k] : MirKit::imm(0);
        m.src[k].indexReg = 0xFFFF;
    }
    return m;
}

}  // namespace scmkit
