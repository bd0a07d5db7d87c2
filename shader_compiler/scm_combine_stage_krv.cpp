// Static combine stages of the EU pipeline and the combo unit of an
// instruction (see scm_combine.h). One table serves both stage mappings: the
// rows marked `ipsOnly` are the seven opcodes only scmGetStaticType_krv places.

#include "scm_combine.h"
#include "scm_flow.h"

namespace {

struct StageRange {
    u16 first, last;
    u8 stage;
    bool ipsOnly;
};

constexpr StageRange kStages[] = {
    {0x0CA6, 0x0CA6, SCM_STAGE_BYPMOV, false}, {0x1000, 0x1007, SCM_STAGE_BYPMOV, false},
    {0x0CA7, 0x0CA7, SCM_STAGE_BYPMOV, true},  // MOVLN
    {0x0CA8, 0x0CAB, SCM_STAGE_BYPBIT, false},
    {0x0CA0, 0x0CA0, SCM_STAGE_PREALU, false}, {0x0CA4, 0x0CA4, SCM_STAGE_PREALU, false},
    {0x1F00, 0x1F00, SCM_STAGE_PREALU, false},
    {0x0000, 0x0000, SCM_STAGE_ALU, false}, {0x0100, 0x0100, SCM_STAGE_ALU, false},
    {0x0400, 0x0400, SCM_STAGE_ALU, false}, {0x0500, 0x0500, SCM_STAGE_ALU, false},
    {0x0800, 0x0802, SCM_STAGE_ALU, false}, {0x0880, 0x0887, SCM_STAGE_ALU, false},
    {0x088C, 0x088D, SCM_STAGE_ALU, false}, {0x0892, 0x0892, SCM_STAGE_ALU, false},
    {0x0C00, 0x0C04, SCM_STAGE_ALU, false}, {0x0C10, 0x0C13, SCM_STAGE_ALU, false},
    {0x0C80, 0x0C87, SCM_STAGE_ALU, false}, {0x0C8C, 0x0C8D, SCM_STAGE_ALU, false},
    {0x1F20, 0x1F20, SCM_STAGE_ALU, false},
    {0x0C05, 0x0C0B, SCM_STAGE_FMT, false},
    {0x08A3, 0x08A3, SCM_STAGE_FMT, true},     // SETSR
    {0x0CAC, 0x0CAE, SCM_STAGE_FMT, true},     // SETOI, SETWI, SETOWI
    {0x0803, 0x0806, SCM_STAGE_POST, false}, {0x0888, 0x088B, SCM_STAGE_POST, false},
    {0x088E, 0x0891, SCM_STAGE_POST, false}, {0x0894, 0x0894, SCM_STAGE_POST, false},
    {0x08A1, 0x08A2, SCM_STAGE_POST, false}, {0x08A4, 0x08A4, SCM_STAGE_POST, false},
    {0x0C88, 0x0C8B, SCM_STAGE_POST, false}, {0x0C8E, 0x0C94, SCM_STAGE_POST, false},
    {0x0CA1, 0x0CA2, SCM_STAGE_POST, false}, {0x1803, 0x1804, SCM_STAGE_POST, false},
    {0x1809, 0x1809, SCM_STAGE_POST, false}, {0x180E, 0x180E, SCM_STAGE_POST, false},
    {0x08A5, 0x08A6, SCM_STAGE_POST, true},    // SEEDC, PACKFLG
    {0x0200, 0x0200, SCM_STAGE_BR, false}, {0x0CA5, 0x0CA5, SCM_STAGE_BR, false},
    {0x1900, 0x1914, SCM_STAGE_BR, false}, {0x1920, 0x1923, SCM_STAGE_BR, false},
};

u32 stageOf(u32 word, bool ips) {
    u32 op = word & 0xFFFFu;
    for (const StageRange& r : kStages)
        if (op >= r.first && op <= r.last && (ips || !r.ipsOnly))
            return r.stage;
    return SCM_STAGE_NONE;
}

}  // namespace

u32 scmStaticCombineType_krv(u32 opcodeWord) { return stageOf(opcodeWord, false); }

u32 scmGetStaticType_krv(u32 opcodeWord) { return stageOf(opcodeWord, true); }

void scmSetStaticType_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, i32 block) {
    if (block < 0)
        return;
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, static_cast<u32>(block));
    if (bb == nullptr || bb->firstMir == nullptr)
        return;
    for (MIR_INST_KRV* i = bb->firstMir; i != nullptr; i = i->next) {
        i->staticType = scmGetStaticType_krv(i->opcode);
        if (i == bb->lastMir)
            break;
    }
}

u32 scmGetComboUnit_krv(const MIR_INST_KRV* inst) {
    u32 w = inst->opcode, op = w & 0xFFFFu;
    if (op >= 0x1000 && op <= 0x1007 && inst->dstKind == 11)
        return SCM_UNIT_CLD;
    if (inst->staticType != SCM_STAGE_NONE)
        return SCM_UNIT_ALU;
    if (op >= 0x0D00 && op <= 0x0D06)
        return SCM_UNIT_SFU;
    if (op == 0x1808 && inst->auxValue == 0)   // EMITCLR with repeat 0
        return SCM_UNIT_NONE;
    bool emit = op == 0x1800 || op == 0x1801 || (op >= 0x1805 && op <= 0x1808) || (op >= 0x180A && op <= 0x180D);
    if ((w & (1u << 21)) || emit || (op >= 0x1120 && op <= 0x11B0) || (op >= 0x1810 && op <= 0x18E0))
        return SCM_UNIT_TEX;
    if (op >= 0x1400 && op <= 0x1441)
        return SCM_UNIT_INTP;
    return SCM_UNIT_NONE;
}
