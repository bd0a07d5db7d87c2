// Test kit of the translators: one HIR instruction of a shader, translated
// alone by MIR generation's per-instruction step. Destination r0 with the
// given write mask; sources 0.. are temporaries r1, r2, ... with identity
// swizzles until a test changes them.
#pragma once

#include <string>
#include <vector>

#include "kit/scm_test_kit.h"
#include "scm_operand_patch.h"

namespace scmkit {

struct OneInstruction {
    MirKit kit;
    MIR_INST_KRV* first;
    MIR_INST_KRV* cursor;
    INSTR_DESCRIPTOR hir{};
    INSTR_DESCRIPTOR copy{};

    OneInstruction(uint32_t version, uint32_t opcode, uint32_t sources, uint32_t writeMask = 0xF) : kit(version) {
        cursor = first = scmGetMirInstFromFree_krv(kit.shader());
        scmInitMirInst_krv(cursor);
        hir = instruction(opcode, sources, writeMask);
    }
    // A fresh instruction of the shader in the same form.
    INSTR_DESCRIPTOR instruction(uint32_t opcode, uint32_t sources, uint32_t writeMask = 0xF) {
        INSTR_DESCRIPTOR h{};
        h.shader = kit.shader();
        h.sourceId = -1;
        h.opcode = opcode;
        h.dst[0].writeMask = writeMask;
        h.operandMask = SCM_OPMASK_DST0;
        for (uint32_t i = 0; i < sources; ++i)
            h.operandMask |= SCM_OPMASK_SRC(i);
        for (uint32_t i = 0; i < SCM_HIR_SLOTS; ++i) {
            h.src[i].regNum = i + 1;
            for (uint32_t c = 0; c < 4; ++c)
                h.src[i].swizzle[c] = c;
        }
        return h;
    }
    int32_t translate() { return translate(&hir); }
    int32_t translate(INSTR_DESCRIPTOR* h) { return scmCodeGenMirForHirInst_krv(kit.ci(), h, &copy, &cursor); }
    std::vector<MIR_INST_KRV*> list() const { return mirSpan(first, cursor); }
    std::vector<MIR_INST_KRV*> of(uint32_t word) const {
        std::vector<MIR_INST_KRV*> v;
        for (MIR_INST_KRV* m : list())
            if (m->opcode == word)
                v.push_back(m);
        return v;
    }
    std::string text() const { return printMirList(list()); }
};

}  // namespace scmkit
