// libFuzzer target of the shader compiler's listings: the input is taken as
// EU words, one MIR instruction, one HIR instruction (with custom data) and a
// phi function, and each is listed with every printer, under a version token
// the first bytes pick. Every line must end inside its buffer; the bytes after
// the buffer are checked.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shader_compiler/include/scm_hir.h"
#include "shader_compiler/include/scm_listing.h"

namespace {

const uint32_t kVersions[8] = {0xFFFF0500u, 0xFFFE0400u, 0xFFFD0400u, 0xFFFC0500u,
                               0xFFFB0500u, 0xFFFA0500u, 0xFFFE0101u, 0xFFFF0200u};

// Fills a record from the input, cycling through it.
void fill(void* record, size_t size, const uint8_t* data, size_t n, size_t offset) {
    uint8_t* p = static_cast<uint8_t*>(record);
    for (size_t i = 0; i < size; ++i)
        p[i] = n != 0 ? data[(offset + i) % n] : 0;
}

void checkCanary(const std::vector<char>& buf, size_t room) {
    for (size_t i = room; i < buf.size(); ++i) {
        if (buf[i] != '\x5A')
            abort();
    }
    if (memchr(buf.data(), '\0', room) == nullptr)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    uint32_t version = kVersions[data[0] & 7u];
    size_t room = 1 + data[1];   // lines are cut to any room
    std::vector<char> buf(room + 32, '\x5A');

    for (size_t i = 0; i + 8 <= size && i < 512; i += 8) {
        LIR_INST_KRV w;
        memcpy(&w, data + i, 8);
        scmPrintEUinst_n_krv(nullptr, &w, buf.data(), room, static_cast<int32_t>(i / 8), version);
        checkCanary(buf, room);
    }

    MIR_INST_KRV* m = static_cast<MIR_INST_KRV*>(calloc(1, sizeof(MIR_INST_KRV)));
    fill(m, sizeof *m, data, size, 2);
    // Pointers stay null: the listing reads the branch target only.
    m->branchTarget = nullptr;
    scmPrintMIRinst_n_krv(nullptr, m, buf.data(), room, data[0] >> 7);
    checkCanary(buf, room);
    free(m);

    INSTR_DESCRIPTOR* h = static_cast<INSTR_DESCRIPTOR*>(calloc(1, sizeof(INSTR_DESCRIPTOR)));
    fill(h, sizeof *h, data, size, 5);
    std::vector<uint32_t> custom((size / 4) + 1, 0x3F800000u);
    h->customData = custom.data();
    h->customDataCount = static_cast<uint32_t>(custom.size());
    h->shader = nullptr;
    h->next = h->prev = nullptr;
    scmPrintHIRinst_n_krv(h, buf.data(), room, version);
    checkCanary(buf, room);
    scmPrintHIRDX10Inst_n_krv(h, buf.data(), room, version);
    checkCanary(buf, room);
    scmPrintHIRDx9Inst_n_krv(h, buf.data(), room, version);
    checkCanary(buf, room);
    free(h);

    tagPHI_OPERAND_KRV ops[3];
    fill(ops, sizeof ops, data, size, 7);
    ops[0].next = &ops[1];
    ops[1].next = &ops[2];
    ops[2].next = &ops[0];   // a circle
    tagPHI_FUNCTION_KRV phi;
    fill(&phi, sizeof phi, data, size, 3);
    phi.operands = ops;
    phi.next = nullptr;
    buf[0] = '\0';
    scmPrintPhiFunction_n_krv(&phi, buf.data(), room);
    checkCanary(buf, room);
    return 0;
}
