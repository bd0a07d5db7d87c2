// Test kit of the shader compiler: the corpus shaders that do not agree at
// EU level yet (tests/shader_compiler/test_eu_corpus.cpp), each with why: a
// compiler fault not mended yet, or a part of the EU or MIR interpreter not
// modelled yet. A shader leaves the list when it agrees.
#pragma once

#include <cstddef>
#include <string>

namespace scmkit {

// Why the shader is open, else nullptr.
const char* euOpenFault(const std::string& name);
size_t euOpenFaultCount();

}  // namespace scmkit
