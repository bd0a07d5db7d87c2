// The IPS stage mapping and the combo unit of an instruction (see scm_combine.h).

#include "scm_combine.h"
#include "scm_flow.h"

namespace {

// The seven opcodes that only the combining pass and the IPS scheduler place;
// every other opcode takes scmStaticCombineType_krv's stage.
struct StageRange {
    u16 first, last;
    u8 stage;
};

constexpr StageRange kIpsOnly[] = {
    {0x0CA7, 0x0CA7, SCM_STAGE_BYPMOV},   // MOVLN
    {0x08A3, 0x08A3, SCM_STAGE_FMT},      // SETSR
    {0x0CAC, 0x0CAE, SCM_STAGE_FMT},      // SETOI, SETWI, SETOWI
    {0x08A5, 0x08A6, SCM_STAGE_POST},     // SEEDC, PACKFLG
};

}  // namespace

u32 scmGetStaticType_krv(u32 opcodeWord) {
    u32 op = opcodeWord & 0xFFFFu;
    for (const StageRange& r : kIpsOnly)
        if (op >= r.first && op <= r.last)
            return r.stage;
    return scmStaticCombineType_krv(opcodeWord);
}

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
