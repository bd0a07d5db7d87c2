// Test kit of the shader compiler: the compiler's own listings as strings, for
// goldens and failure messages. Every line ends with a line feed.
#pragma once

#include <cstdint>
#include <string>

#include "scm_listing.h"

namespace scmkit {

// A code array: the word index (four columns), then the disassembled line.
std::string listCode(const uint64_t* code, uint32_t count, uint32_t version, SCM_SHADER_INFO_KRV* info = nullptr);
// A MIR list from first along next (at most limit instructions), optionally
// with the allocated registers.
std::string listMir(SCM_SHADER_INFO_KRV* shader, const MIR_INST_KRV* first, bool showAlloc = false,
                    uint32_t limit = 100000);
// The HIR listing of a shader, one line per instruction as DumpHIR makes it.
std::string listHir(SCM_SHADER_INFO_KRV* shader);

}  // namespace scmkit
