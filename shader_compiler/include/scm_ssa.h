// Shader compiler: records of the SSA view kept beside the MIR.
#pragma once

#include "scm_mir.h"

// Per-channel bits of a MIR_SRC_REG ssaFlags (channel c = 0..3): the use has
// a reaching definition, and that definition is a phi function.
#define SCM_SSAF_HAS_DEF(c)  (1u << (c))
#define SCM_SSAF_DEF_PHI(c)  (1u << (4 + (c)))

// One operand of a phi function: the register with its per-channel SSA
// versions and presence bits, where it comes from and the next operand.
struct tagPHI_OPERAND_KRV {
    MIR_SRC_REG src;
    u32 origin;                  // routine << 16 | block
    u32 reservedPad;
    tagPHI_OPERAND_KRV* next;
};

// One phi function of a block.
struct tagPHI_FUNCTION_KRV {
    u32 routine;
    u32 block;
    u32 regNum;
    u32 version[4];              // SSA version per channel list
    u32 regKind;                 // SCM_MIR_KIND
    u32 chanBit;                 // the channel-list bit it covers (1 << list)
    u32 reservedPad;
    tagPHI_OPERAND_KRV* operands;
    tagPHI_FUNCTION_KRV* next;   // next phi of the block
};
