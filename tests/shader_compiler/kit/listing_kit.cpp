/*
 * Collects the output of the compiler's line printers into one string, with a line feed after each
 * line. Code and MIR are printed line by line into a fixed buffer, while the HIR dump hands its
 * lines to a callback that appends them.
 */
#include "kit/listing_kit.h"

#include <cstdio>

namespace scmkit {

std::string listCode(const uint64_t* code, uint32_t count, uint32_t version, SCM_SHADER_INFO_KRV* info) {
    std::string out;
    char line[SCM_LISTING_LINE_SIZE];
    for (uint32_t i = 0; i < count; ++i) {
        // The printer takes a non-const pointer, so it gets a copy of the word.
        LIR_INST_KRV w = code[i];
        scmPrintEUinst_n_krv(info, &w, line, sizeof line, static_cast<int32_t>(i), version);
        char n[16];
        std::snprintf(n, sizeof n, "%4u", i);
        out += n;
        out += line;
        out += '\n';
    }
    return out;
}

std::string listMir(SCM_SHADER_INFO_KRV* shader, const MIR_INST_KRV* first, bool showAlloc, uint32_t limit) {
    std::string out;
    char line[SCM_LISTING_LINE_SIZE];
    uint32_t n = 0;
    // The limit also ends the walk when the list runs in a circle.
    for (const MIR_INST_KRV* m = first; m != nullptr && n < limit; m = m->next, ++n) {
        scmPrintMIRinst_n_krv(shader, m, line, sizeof line, showAlloc ? 1 : 0);
        out += line;
        out += '\n';
    }
    return out;
}

namespace {
void appendLine(void* context, const char* line) {
    std::string* out = static_cast<std::string*>(context);
    *out += line;
    *out += '\n';
}
}  // namespace

std::string listHir(SCM_SHADER_INFO_KRV* shader) {
    std::string out;
    scmDumpHir_krv(shader, &appendLine, &out, nullptr);
    return out;
}

}  // namespace scmkit
