// Test kit of the shader compiler: a printer of the high-level instruction
// form (HIR) and a decode helper that compiles a token stream up to the end
// of token decoding and keeps the listing of the HIR it produced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scm_decode.h"

namespace scmkit {

// Name of an internal opcode ("mov", "dcl_input_ps", "ext_pow" ...).
std::string hirOpcodeName(uint32_t opcode, bool dx10);

// One instruction, for example
//   "mul(184) d0=o0.xyzw s0=v1.xyzw s1=cb0[0].xxxx"
// Register names follow the token format (dx10 selects DX10/11 names).
// Instructions listed in `list` are named by their index there (case chains).
std::string printHir(const INSTR_DESCRIPTOR* hir, bool dx10, const std::vector<const INSTR_DESCRIPTOR*>& list = {});

// The instructions of a shader in list order, from its first HIR instruction.
std::vector<const INSTR_DESCRIPTOR*> hirList(const SCM_SHADER_INFO_KRV* shader);
// The whole listing: a header line with the version token, then one
// numbered line per instruction.
std::string printHirListing(const SCM_SHADER_INFO_KRV* shader);

// A compile stopped right after token decoding.
struct DecodeOutcome {
    int32_t result = 0;         // the compile's result
    bool decoded = false;       // decoding finished and the next stage was reached
    std::string listing;        // printHirListing at that point
    std::string hirListing;     // the compiler's HIR listing (listHir) at that point
    uint32_t hirCount = 0;      // instructions in the list
    std::string absentStage;    // the compile's absent stage, "" when none
};

// Compiles `tokens` with the given compiler information and stops at the
// first stage after decoding, printing the HIR there; `inspect` (when given)
// sees the shader object at that point, while the HIR and compile state live.
DecodeOutcome decodeShader(SCM_COMPILERINFO_KRV* ci, const std::vector<uint32_t>& tokens,
                           const std::function<void(SCM_SHADER_INFO_KRV*)>& inspect = nullptr);

// The corpus program of a file: the SHDR/SHEX payload of a .dxbc container or
// the words of a .d3d9 stream (empty when the container holds no program).
std::vector<uint32_t> corpusProgram(const std::string& path);

}  // namespace scmkit
