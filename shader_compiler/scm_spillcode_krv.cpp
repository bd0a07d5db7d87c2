// The instructions the spillers insert: stores to and loads from scratch
// slots (ITMS, ITML), the wait after a store, and the predicate reload MOV;
// plus the counters of fresh virtual registers the allocators check.

#include "scm_ra.h"
#include "scm_regmap.h"
#include "vog_format.h"

// Inserts one instruction next to a given one and resets it to a neutral form, which the spill
// helpers then fill in. Stores and loads go through scratchOp, which also links them into the
// compile state's spill list; waits are built directly and stay off that list. A null result means
// that nothing usable was inserted, and the helpers pass it on. The register counters at the end
// are independent of this path.
MIR_INST_KRV* scmRaInsertNew_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* at, i32 before, u32 opcode) {
    if (at == nullptr)
        return nullptr;
    MIR_INST_KRV* cursor = at;
    if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, before) != SCM_OK || cursor == at)
        return nullptr;
    MIR_INST_KRV* m = cursor;
    m->opcode = opcode;
    m->auxValue = 0;
    m->dstKind = SCM_MK_VOID;
    m->dstReg = 0;
    m->dstWriteMask = 1;
    for (MIR_SRC_REG& s : m->src) {
        s.kind = SCM_MK_IMM;
        s.regNum = 0;
        s.modifier = SCM_MIRMOD_NONE;
    }
    m->routineIndex = at->routineIndex;
    m->blockIndex = at->blockIndex;
    m->mirFlags &= ~(SCM_MIRF(40) | SCM_MIRF_NO_COPY | SCM_MIRF_CHECK);
    return m;
}

namespace {

void linkSpill(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // Pushes at the front, so the list runs from the newest spill instruction to the oldest.
    m->nextSpillInst = s->spillInsts;
    s->spillInsts = m;
}

MIR_INST_KRV* scratchOp(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* at, i32 before, u32 opcode, u32 reg, u32 slot) {
    MIR_INST_KRV* m = scmRaInsertNew_krv(sh, at, before, opcode);
    if (m == nullptr)
        return nullptr;
    // A store reads the register through src[0] and has no destination; any other opcode is set up
    // as a load, with the register as destination. Both keep the slot in src[1].
    if (opcode == EU_OP_ITMS) {
        m->dstKind = SCM_MK_VOID;
        m->dstReg = 0;
        m->src[0].kind = SCM_MK_HW_R;
        m->src[0].regNum = reg;
    } else {
        m->dstKind = SCM_MK_HW_R;
        m->dstReg = reg;
        m->src[0].kind = SCM_MK_VOID;
        m->src[0].regNum = 0;
    }
    m->dstWriteMask = 1;
    m->src[1].kind = SCM_MK_IMM;
    m->src[1].regNum = slot;
    linkSpill(sh, m);
    return m;
}

}  // namespace

MIR_INST_KRV* scmRaInsertITMS_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* at, i32 before, u32 reg, u32 slot) {
    return scratchOp(sh, at, before, EU_OP_ITMS, reg, slot);
}

MIR_INST_KRV* scmRaInsertITML_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* at, i32 before, u32 reg, u32 slot) {
    return scratchOp(sh, at, before, EU_OP_ITML, reg, slot);
}

MIR_INST_KRV* scmRaInsertWait_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* after, bool afterStore) {
    MIR_INST_KRV* m = scmRaInsertNew_krv(sh, after, 0, EU_OP_NOP);
    if (m == nullptr)
        return nullptr;
    m->src[0].kind = SCM_MK_IMM;
    m->src[0].regNum = 6;
    if (afterStore)
        m->mirFlags |= SCM_MIRF_SPILL_STORE;
    return m;
}

// ---------------------------------------------------------------------------
// Counters of fresh registers.
// ---------------------------------------------------------------------------
u32 scmRaNextPassTemp_krv(SCM_SHADER_INFO_KRV* sh) {
    u32& counter = scmPassTempCounter(sh->compileState);
    // Each number is the base of four registers, so the limit is tested against base + 3. The test
    // comes before the increment, and a refused call leaves the counter unchanged.
    if (4ull * (counter + 1u) - SCM_PASS_TEMP_BIAS + 3u > SCM_PASS_TEMP_LAST)
        return SCM_NONE;
    counter += 1;
    return 4u * counter - SCM_PASS_TEMP_BIAS;
}

i32 scmRaRefuseReusedNumbers_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || (s->wrappedCounters & SCM_COUNTERS_WRAPPED) == 0)
        return SCM_OK;
    static const char* const kNames[3] = {"temporary register", "range register", "combined predicate"};
    // Bit k selects name k, so a value of 5 reports the first and third counters before the
    // compile is refused.
    for (u32 k = 0; k < 3; ++k)
        if (s->wrappedCounters & (1u << k))
            OS_PRINT(1, "scm: refused: the %s counter handed out numbers again\n", kNames[k]);
    return SCM_E_NOTSUPPORTED;
}
