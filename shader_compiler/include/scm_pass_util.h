// Shader compiler: small questions about MIR instructions that the MIR
// passes share.
#pragma once

#include "scm_internal.h"

// True for an instruction of a block: not null and not the pseudo entry or
// exit instruction a definition or usage record may name.
inline bool scmIsRealMirInst_krv(const MIR_INST_KRV* m) {
    return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST;
}

// True when opcode word op reads source slot `slot` (slot 2: the
// three-source forms and the four I/O forms that carry a third source).
inline bool scmMirReadsSlot_krv(u32 op, u32 slot) {
    if (slot == 0)
        return (op & SCM_EUA_SRC0) != 0;
    if (slot == 1)
        return (op & SCM_EUA_SRC1) != 0;
    const u32 lo = scmEuOp16(op);
    return lo <= 0x03FFu || (lo >= 0x180Au && lo <= 0x180Du);
}
