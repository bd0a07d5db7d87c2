// The corpus shaders the MIR interpreter cannot run at some capture point of
// the stage runs yet, each with the first reason met (see corpus_kit.h). A
// shader leaves the list when it runs at every point it reaches.
#include <map>
#include <string>

#include "kit/corpus_kit.h"

namespace scmkit {

namespace {

// Keys are the shader's folder and file name without an extension, and the values are string
// literals, so the pointers handed out stay valid for the whole run.
const std::map<std::string, const char*>& cannotRun() {
    // Built on the first call and shared by both lookups below, so it is ready even when a static
    // initializer elsewhere asks for it. A key entered twice would keep only its first reason,
    // without any error.
    static const std::map<std::string, const char*> m = {
        {"d3d9/asm_000_9b1533ae",
         "not judged yet, a read before any write (a DX10 loop predicate, a retargeted break, or a fault): FADD: reads k0[..], which no instruction wrote"},
        {"d3d9/asm_003_9b0a37f9",
         "not judged yet, a read before any write (a DX10 loop predicate, a retargeted break, or a fault): FADD: reads k0[..], which no instruction wrote"},
        {"d3d9/asm_021_824f2d79",
         "not judged yet, a read before any write (a DX10 loop predicate, a retargeted break, or a fault): FADD: reads k0[..], which no instruction wrote"},
        {"d3d9/asm_033_6701c0fc",
         "not judged yet, a read before any write (a DX10 loop predicate, a retargeted break, or a fault): FADD: reads k0[..], which no instruction wrote"},
        {"d3d9/asm_040_72c38d43",
         "not judged yet, a read before any write (a DX10 loop predicate, a retargeted break, or a fault): SEL: reads k0[..], which no instruction wrote"},
        {"d3d9/asm_086_09c0a81b",
         "not judged yet, a read before any write (a DX10 loop predicate, a retargeted break, or a fault): B.ne: reads k0[..], which no instruction wrote"},
        {"d3d9/asm_121_014e6b21",
         "not judged yet, a read before any write (a DX10 loop predicate, a retargeted break, or a fault): FADD: reads k0[..], which no instruction wrote"},
        {"d3d9/asm_160_42ffc39a",
         "not judged yet, a read before any write (a DX10 loop predicate, a retargeted break, or a fault): FADD.sat: reads k0[..], which no instruction wrote"},
        {"d3d9/asm_176_976bbcc2",
         "not judged yet, a read before any write (a DX10 loop predicate, a retargeted break, or a fault): FADD.pp: reads k0[..], which no instruction wrote"},
    };
    return m;
}

}  // namespace

// Returns the recorded reason, or null when the name is not listed. The match is exact:
// "d3d9/asm_040_72c38d43" gives the SEL text, while the same name without "d3d9/" gives null.
const char* stageCannotRun(const std::string& name) {
    const auto it = cannotRun().find(name);
    // Comparing with end() from a second call is valid only because cannotRun returns a reference
    // to one map; a copy per call would mix iterators of different maps.
    return it == cannotRun().end() ? nullptr : it->second;
}

// Counts distinct names, so a repeated key does not raise it.
size_t stageCannotRunCount() { return cannotRun().size(); }

}  // namespace scmkit
