// The open-fault list of the EU-level corpus check (see eu_open_faults.h).
#include "kit/eu_open_faults.h"

#include <map>

namespace scmkit {

namespace {

const std::map<std::string, const char*>& faults() {
    static const std::map<std::string, const char*> m = {
        {"dxbc/vkd3d_hs_code_2ab130fd12",
         "not judged yet: the pass-through's element count (constant buffer 19 element 0) reads a small count now, and where it is 0 the pass-through's closing EMIT (control 33, without the data-valid bit 4) reads its temporary, which only the loop writes (MIR: EMIT reads k0[..]); whether such an emit carries data is open. Besides, the EU interpreter does not model EMIT_IO yet (the pass-through's emit indexed by the element register)"},
        {"dxbc/vkd3d_hs_quad_cw_code_421bc3eba8",
         "not judged yet: the pass-through's element count (constant buffer 19 element 0) reads a small count now, and where it is 0 the pass-through's closing EMIT (control 33, without the data-valid bit 4) reads its temporary, which only the loop writes (MIR: EMIT reads k0[..]); whether such an emit carries data is open. Besides, the EU interpreter does not model EMIT_IO yet (the pass-through's emit indexed by the element register)"},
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
