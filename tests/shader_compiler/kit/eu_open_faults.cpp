// The open-fault list of the EU-level corpus check (see eu_open_faults.h).
#include "kit/eu_open_faults.h"

#include <map>

namespace scmkit {

namespace {

const std::map<std::string, const char*>& faults() {
    static const std::map<std::string, const char*> m = {
        {"d3d9/asm_174_5dd6e61b",
         "the loop runs its count now (the DX9 integer constant i0 reads a small count); then, as asm_171: the input map marks no input slot used, so the vector the INTP_CONST words read (V0, the input v[aL]) names no slot"},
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
