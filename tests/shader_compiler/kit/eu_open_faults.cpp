// The open-fault list of the EU-level corpus check (see eu_open_faults.h).
#include "kit/eu_open_faults.h"

#include <map>

namespace scmkit {

namespace {

const std::map<std::string, const char*>& faults() {
    static const std::map<std::string, const char*> m = {
        {"dxbc/vkd3d_cs_atomic_iadd_const_code_236c57db31",
         "a compiler fault, not mended: SM_WR_IND's address, moved from source 1 into the destination field at encoding, is mapped as a destination and names the value's register (R0) where the MIR addresses through the next channel (R1), so the write lands at the value plus the base"},
        {"dxbc/vkd3d_cs_atomic_iadd_tgsm_raw_code_d21fb47b26",
         "a compiler fault, not mended: SM_WR_IND's address, moved from source 1 into the destination field at encoding, is mapped as a destination and names the value's register (R0) where the MIR addresses through the next channel (R1), so the write lands at the value plus the base"},
        {"dxbc/vkd3d_hs_code_101ae6bafa",
         "a compiler fault, not mended: register allocation gives temporaries (the saved link register, the index of the relative patch-constant writes) R0, the register the patch-constant output o0.x is emitted from; the writes through the index reach the outputs without counting as their definitions, so o0.x emits the last index"},
        {"dxbc/vkd3d_hs_code_2ab130fd12",
         "not judged yet: the pass-through's element count (constant buffer 19 element 0) reads a small count now, and where it is 0 the pass-through's closing EMIT (control 33, without the data-valid bit 4) reads its temporary, which only the loop writes (MIR: EMIT reads k0[..]); whether such an emit carries data is open. Besides, the EU interpreter does not model EMIT_IO yet (the pass-through's emit indexed by the element register)"},
        {"dxbc/vkd3d_hs_code_5058694b31",
         "a compiler fault, not mended: register allocation gives temporaries (the saved link register, the index of the relative patch-constant writes) R0, the register the patch-constant output o0.x is emitted from; the writes through the index reach the outputs without counting as their definitions, so o0.x emits the last index"},
        {"dxbc/vkd3d_hs_code_5b7e3a6798",
         "a compiler fault, not mended: register allocation gives temporaries (the saved link register, the index of the relative patch-constant writes) R0, the register the patch-constant output o0.x is emitted from; the writes through the index reach the outputs without counting as their definitions, so o0.x emits the last index"},
        {"dxbc/vkd3d_hs_code_63534d9a81",
         "a compiler fault, not mended: register allocation gives temporaries (the saved link register, the index of the relative patch-constant writes) R0, the register the patch-constant output o0.x is emitted from; the writes through the index reach the outputs without counting as their definitions, so o0.x emits the last index"},
        {"dxbc/vkd3d_hs_code_e8f966ebd5",
         "a compiler fault, not mended: register allocation gives temporaries (the saved link register, the index of the relative patch-constant writes) R0, the register the patch-constant output o0.x is emitted from; the writes through the index reach the outputs without counting as their definitions, so o0.x emits the last index"},
        {"dxbc/vkd3d_hs_quad_cw_code_421bc3eba8",
         "not judged yet: the pass-through's element count (constant buffer 19 element 0) reads a small count now, and where it is 0 the pass-through's closing EMIT (control 33, without the data-valid bit 4) reads its temporary, which only the loop writes (MIR: EMIT reads k0[..]); whether such an emit carries data is open. Besides, the EU interpreter does not model EMIT_IO yet (the pass-through's emit indexed by the element register)"},
        {"dxbc/vkd3d_ps_discard_nz_code_782ca07b86",
         "a discard clears the live-pixel mask (P7 at EU level, p[6144] in the MIR), which the MIR interpreter reads as always true (not modelled yet)"},
        {"dxbc/vkd3d_ps_eval_sample_index_code_b129ec17e8",
         "INTP_SAMP reads another sample index at EU level than in the MIR (the interpolated value now depends on the index; not judged yet)"},
        {"dxbc/vkd3d_structured_tgsm_code_cb01414e80",
         "not judged yet: the structured shared-memory reduction's address (stride / 4 x index + byte offset / 4 + the region's dword offset, the UMAD with the shifted source) is x + 6 at EU level and 6 - x in the MIR run; either the MIR interpreter's reading of the shifted source or a fault before encoding"},
        {"d3d9/asm_086_09c0a81b",
         "not judged yet, a read before any write at MIR level (a DX10 loop predicate, a retargeted break, or a fault): FCMP.eq: reads k0[..], which no instruction wrote"},
        {"d3d9/asm_119_80d8ff2a",
         "not judged yet, a read before any write at EU level: FCMP: reads R, which nothing wrote"},
        {"d3d9/asm_122_93090273",
         "not judged yet: the EU code reads the condition of its if on the boolean constant b0 from P0 (the register the mapping gives a predicate without a definition), which holds no value, where the MIR reads a value: MOV: reads P0"},
        {"d3d9/asm_123_32e55399",
         "not judged yet: the stream reads the predicate p0 it never writes (callnz l0, !p0); the MIR interpreter seeds it, the EU code reads P0 (the register the mapping gives a predicate without a definition), which holds no value: NOR: reads P0"},
        {"d3d9/asm_124_72adba87",
         "the loop runs its count now (the DX9 integer constant i0 reads a small count); the stream then reads the predicate p0 it never writes (breakp p0.w), which the EU code reads from P0, written by nothing (as asm_123): MOV: reads P0"},
        {"d3d9/asm_131_1906f255",
         "a texkill clears the live-pixel mask (P7 at EU level, p[6144] in the MIR), which the MIR interpreter reads as always true (not modelled yet): the outputs differ where a compare fails"},
        {"d3d9/asm_149_73bcf750",
         "not judged yet: the EU code reads the condition of its if on the boolean constant b0 from P0 (the register the mapping gives a predicate without a definition), which holds no value, where the MIR reads a value: MOV: reads P0"},
        {"d3d9/asm_150_1c7d1201",
         "not judged yet: the stream reads the predicate p0 it never writes (callnz l0, !p0); the MIR interpreter seeds it, the EU code reads P0 (the register the mapping gives a predicate without a definition), which holds no value: NOR: reads P0"},
        {"d3d9/asm_151_8307b9ab",
         "the loop runs its count now (the DX9 integer constant i0 reads a small count); the stream then reads the predicate p0 it never writes (breakp p0.w), which the EU code reads from P0, written by nothing (as asm_123): MOV: reads P0"},
        {"d3d9/asm_171_138324fd",
         "not judged yet: the input map marks no input slot used, so the vector the INTP_CONST words read (V0) names no slot (slot 10 at MIR level, an input the declarations may not cover)"},
        {"d3d9/asm_172_026db919",
         "not judged yet: the input map marks no input slot used, so the vector the INTP_CONST words read (V0) names no slot (slot 11 at MIR level, an input the declarations may not cover)"},
        {"d3d9/asm_173_908f78d7",
         "not judged yet: the input map marks no input slot used, so the vector the INTP_CONST words read (V0) names no slot (slot 0 at MIR level, an input the declarations may not cover)"},
        {"d3d9/asm_174_5dd6e61b",
         "the loop runs its count now (the DX9 integer constant i0 reads a small count); then, as asm_171: the input map marks no input slot used, so the vector the INTP_CONST words read (V0, the input v[aL]) names no slot"},
        {"d3d9/asm_179_25081375",
         "not judged yet: the input map marks no input slot used, so the vector the INTP_CONST words read (V0) names no slot (slot 0 at MIR level, an input the declarations may not cover)"},
        {"d3d9/d3d9_visual_013_57598f74",
         "a texkill clears the live-pixel mask (P7 at EU level, p[6144] in the MIR), which the MIR interpreter reads as always true (not modelled yet): the outputs differ where a compare fails"},
        {"d3d9/d3d9_visual_014_71e6eccb",
         "a texkill clears the live-pixel mask (P7 at EU level, p[6144] in the MIR), which the MIR interpreter reads as always true (not modelled yet): the outputs differ where a compare fails"},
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
