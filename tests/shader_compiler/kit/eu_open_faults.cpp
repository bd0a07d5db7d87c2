// The open-fault list of the EU-level corpus check (see eu_open_faults.h).
#include "kit/eu_open_faults.h"

#include <map>

namespace scmkit {

namespace {

const std::map<std::string, const char*>& faults() {
    static const std::map<std::string, const char*> m = {
        {"dxbc/vkd3d_cs_1_thread_code_32a7f4670a",
         "not judged yet, the MIR run does not finish within its 20000 steps (a loop bound read from the test memory): MOVIMM"},
        {"dxbc/vkd3d_cs_atomic_iadd_const_code_236c57db31",
         "a compiler fault, not mended: SM_WR_IND's address, moved from source 1 into the destination field at encoding, is mapped as a destination and names the value's register (R0) where the MIR addresses through the next channel (R1), so the write lands at the value plus the base"},
        {"dxbc/vkd3d_cs_atomic_iadd_tgsm_raw_code_d21fb47b26",
         "a compiler fault, not mended: SM_WR_IND's address, moved from source 1 into the destination field at encoding, is mapped as a destination and names the value's register (R0) where the MIR addresses through the next channel (R1), so the write lands at the value plus the base"},
        {"dxbc/vkd3d_cs_code_0febda08c1",
         "not judged yet, the MIR run does not finish within its 20000 steps (a loop bound read from the test memory): IADDI.s"},
        {"dxbc/vkd3d_cs_group_index_code_8575e21435",
         "not judged yet, the MIR run does not finish within its 20000 steps (a loop bound read from the test memory): FMUL"},
        {"dxbc/vkd3d_hs_code_2ab130fd12",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): FMOV: the step budget of 20000 instructions ran out (two input loads read one slot)"},
        {"dxbc/vkd3d_hs_quad_cw_code_421bc3eba8",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): FMOV: the step budget of 20000 instructions ran out"},
        {"dxbc/vkd3d_ps_2d_array_code_f337a3a348",
         "not judged yet, a read before any write at MIR level (a DX10 loop predicate, a retargeted break, or a fault): AND: reads k2[..], which no instruction wrote"},
        {"dxbc/vkd3d_ps_2d_code_3458fdddca",
         "not judged yet, a read before any write at MIR level (a DX10 loop predicate, a retargeted break, or a fault): AND: reads k2[..], which no instruction wrote"},
        {"dxbc/vkd3d_ps_3d_code_a8f28e20a0",
         "not judged yet, a read before any write at MIR level (a DX10 loop predicate, a retargeted break, or a fault): AND: reads k2[..], which no instruction wrote"},
        {"dxbc/vkd3d_ps_cube_code_6663e47284",
         "not judged yet, a read before any write at MIR level (a DX10 loop predicate, a retargeted break, or a fault): AND: reads k2[..], which no instruction wrote"},
        {"dxbc/vkd3d_ps_discard_nz_code_782ca07b86",
         "a discard clears the live-pixel mask (P7 at EU level, p[6144] in the MIR), which the MIR interpreter reads as always true (not modelled yet)"},
        {"dxbc/vkd3d_ps_eval_sample_index_code_b129ec17e8",
         "INTP_SAMP reads another sample index at EU level than in the MIR (the interpolated value now depends on the index; not judged yet)"},
        {"dxbc/vkd3d_ps_loop_ret_code_c2dfdd1287",
         "the MIR run does not finish (a loop with a return): FADD: the step budget of 20000 instructions ran out"},
        {"dxbc/vkd3d_structured_tgsm_code_cb01414e80",
         "not judged yet: the structured shared-memory reduction's address (stride / 4 x index + byte offset / 4 + the region's dword offset, the UMAD with the shifted source) is x + 6 at EU level and 6 - x in the MIR run; either the MIR interpreter's reading of the shifted source or a fault before encoding"},
        {"d3d9/asm_086_09c0a81b",
         "not judged yet, a read before any write at MIR level (a DX10 loop predicate, a retargeted break, or a fault): FCMP.eq: reads k0[..], which no instruction wrote"},
        {"d3d9/asm_102_7155d685",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): ICMP.ge: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_111_16fbcd7c",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): FMOV: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_119_80d8ff2a",
         "not judged yet, a read before any write at EU level: FCMP: reads R, which nothing wrote"},
        {"d3d9/asm_120_9d06ad2e",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): B.ge: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_124_72adba87",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): ICMP.lt: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_131_1906f255",
         "a texkill clears the live-pixel mask (P7 at EU level, p[6144] in the MIR), which the MIR interpreter reads as always true (not modelled yet): the outputs differ where a compare fails"},
        {"d3d9/asm_147_7ceac450",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): B.ge: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_151_8307b9ab",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): ICMP.lt: the step budget of 20000 instructions ran out"},
        {"d3d9/asm_174_5dd6e61b",
         "the MIR run does not finish (before if-conversion the interpreter does not follow a break retargeted to ENDLOOP yet): FMOV: the step budget of 20000 instructions ran out"},
        {"d3d9/d3d9_visual_013_57598f74",
         "a texkill clears the live-pixel mask (P7 at EU level, p[6144] in the MIR), which the MIR interpreter reads as always true (not modelled yet): the outputs differ where a compare fails"},
        {"d3d9/d3d9_visual_014_71e6eccb",
         "a texkill clears the live-pixel mask (P7 at EU level, p[6144] in the MIR), which the MIR interpreter reads as always true (not modelled yet): the outputs differ where a compare fails"},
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
