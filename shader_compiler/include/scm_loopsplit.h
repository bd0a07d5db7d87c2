// Shader compiler: loop splitting. The one sample of an innermost simple loop
// is issued four counter steps early into a ring of indexed registers
// addressed through LPC1, while the body works on the counter value four
// steps back and reads that value's sample from the ring; the body runs as
// an inner hardware loop of four steps on LPC0. Before that, the loop's
// other basic induction variables are recomputed from the counter at the
// top of the body. The pass entry scmDoLoopSplitOpt_krv is declared in
// scm_loopcounter.h beside the loop-counter conversion it shares a driver
// with.
#pragma once

#include "scm_iv.h"
#include "scm_passrecords.h"

// Reduces the basic induction variables of the body block `block` to the
// loop counter: every other one is recomputed at the top of the body from
// the counter, and the counter's update moves just before the loop end.
// 1 when done (*changed 1 when instructions changed), 0 when it cannot be
// done (nothing changed), 0x80000002 when memory ran out on the way.
u32 scmTransformBIV2DIV(SCM_SHADER_INFO_KRV* info, u32 routine, u32 block, i32* changed);
// The final start value and step of a basic induction variable. 1 when both
// were found, 0 when a copy of an operand stands in for one of them.
u32 scmGetBIVFinalSource(SCM_SHADER_INFO_KRV* info, IV_ENTRY_KRV* iv, MIR_SRC_REG* start, MIR_SRC_REG* step);
// Inserts after *cursor an instruction giving `value` as a float in a fresh
// temporary (stored through reg) and leaves the cursor on it. 0 or
// 0x80000002 (nothing inserted).
i32 scmConvertToFloat(SCM_SHADER_INFO_KRV* info, MIR_INST_KRV** cursor, MIR_SRC_REG value, u32* reg, i32 isInt);
// 1 when the read of `reg` of kind `kind` at `inst` takes no value from the
// previous step of the loop: every definition reaching it from the same
// block is `update` (the counter) or a producer of the sample that stands
// before `inst`. Reads of kinds other than 0 and 2 give 1.
u32 scmInstIsDependsOnNextLoop(SCM_SHADER_INFO_KRV* info, SAMPLE_NODE_tag* sample, MIR_INST_KRV* inst, u32 reg,
                               u32 kind, MIR_INST_KRV* update);
// Whether `inst` is of the sample class loop splitting issues early.
u32 scmLoopSplitIsSampleClass_krv(const MIR_INST_KRV* inst);
// Whether source s of `inst` is read: source 0 and 1 by the opcode word's
// attribute bits, source 2 for the indexed emits (0x180A-0x180D) and the
// opcode numbers below 0x0400.
u32 scmLoopSplitSourceRead_krv(const MIR_INST_KRV* inst, u32 s);

// Small pieces both halves of loop splitting build with.
// A plain operand of `kind` (register number or immediate `value`).
inline MIR_SRC_REG scmLoopSplitOperand_krv(u32 kind, u32 value) {
    MIR_SRC_REG s = {};
    s.kind = kind;
    s.regNum = value;
    s.indexReg = 0xFFFF;
    s.indexAux = ~0ull;
    return s;
}
// Channel c of the vector register holding `reg` (wrapping inside it).
inline u32 scmLoopSplitChannelReg_krv(u32 reg, u32 c) { return (reg & ~3u) + ((reg + c) & 3u); }
// Whether a predicate slot other than always / taken-branch guards `m`.
inline bool scmLoopSplitGuarded_krv(const MIR_INST_KRV* m) {
    for (u32 i = 0; i < SCM_PRED_SLOTS; ++i)
        if (m->pred[i].valid && m->pred[i].reg != SCM_PRED_ALWAYS && m->pred[i].reg != SCM_PRED_TAKEN_BRANCH)
            return true;
    return false;
}
// Up to N instructions taken from the pool before a rewrite changes
// anything, so that running out of memory leaves the loop as it was.
template <u32 N>
struct SCM_LOOPSPLIT_RESERVE_KRV {
    MIR_INST_KRV* items[N];
    u32 count = 0, used = 0;
    bool fill(SCM_SHADER_INFO_KRV* sh, u32 n) {
        while (count < n && count < N) {
            MIR_INST_KRV* m = scmGetMirInstFromFree_krv(sh);
            if (m == nullptr)
                return false;
            scmInitMirInst_krv(m);
            items[count++] = m;
        }
        return count >= n;
    }
    MIR_INST_KRV* take() { return used < count ? items[used++] : nullptr; }
};
