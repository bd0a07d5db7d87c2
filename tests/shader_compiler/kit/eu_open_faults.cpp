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
