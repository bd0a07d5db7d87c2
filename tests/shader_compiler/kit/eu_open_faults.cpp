// The open-fault list of the EU-level corpus check (see eu_open_faults.h).
#include "kit/eu_open_faults.h"

#include <map>

namespace scmkit {

namespace {

const std::map<std::string, const char*>& faults() {
    static const std::map<std::string, const char*> m = {
        {"dxbc/vkd3d_cs_1_thread_code_32a7f4670a",
         "not judged yet, the MIR run does not finish within its 20000 steps (a loop bound read from the test memory): MOVIMM"},
        {"dxbc/vkd3d_cs_code_0febda08c1",
         "not judged yet, the MIR run does not finish within its 20000 steps (a loop bound read from the test memory): IADDI.s"},
        {"dxbc/vkd3d_cs_group_index_code_8575e21435",
         "not judged yet, the MIR run does not finish within its 20000 steps (a loop bound read from the test memory): FMUL"},
        {"dxbc/vkd3d_hs_code_2ab130fd12",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): FMOV: the step budget of 20000 instructions ran out (two input loads read one slot)"},
        {"dxbc/vkd3d_hs_quad_cw_code_421bc3eba8",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): FMOV: the step budget of 20000 instructions ran out"},
        {"dxbc/vkd3d_ps_loop_ret_code_c2dfdd1287",
         "the MIR run does not finish (a loop with a return): FADD: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_102_7155d685",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): ICMP.ge: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_111_16fbcd7c",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): FMOV: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_120_9d06ad2e",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): B.ge: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_124_72adba87",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): ICMP.lt: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_147_7ceac450",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): B.ge: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_151_8307b9ab",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): ICMP.lt: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_174_5dd6e61b",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): FMOV: the step budget of 20000 instructions ran out"},
        {"d3d9/d3d9_visual_093_5d460c11",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): B.ge: the step budget of 20000 instructions ran out"},
    };
    return m;
}

}  // namespace

const char* euOpenFault(const std::string& name) {
    const auto it = faults().find(name);
    return it == faults().end() ? nullptr : it->second;
}

size_t euOpenFaultCount() { return faults().size(); }

}  // namespace scmkit
