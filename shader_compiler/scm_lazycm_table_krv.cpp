// The table lazy code motion builds over routine 0's whole list: one record
// per distinct expression, with every computation of it in list order, and
// the links between single-channel expressions one channel apart.

#include "scm_redundancy.h"

namespace {

u32 op16(const MIR_INST_KRV* m) { return scmEuOp16(m->opcode); }

bool plainCopy(const MIR_INST_KRV* m) {
    const MIR_SRC_REG& s0 = m->src[0];
    if (m->dstResultMod != 0 && m->dstResultMod != 2 && m->dstResultMod != 16)
        return false;
    if (m->opcode == 0x80030CA6u)   // MOV
        return s0.modifier == 0 && s0.kind != SCM_MK_LR && m->dstKind != SCM_MK_LR &&
               !(m->dstKind == SCM_MK_P && s0.kind != SCM_MK_P);
    if (m->opcode == 0x80030C04u)   // FMOV
        return s0.modifier == 0 && s0.kind != SCM_MK_LR && m->dstKind != SCM_MK_LR && m->dstShift == 0;
    return false;
}

bool streamOrOutput(u32 op) { return op >= 0x1800 && op <= 0x180D && op != 0x1803 && op != 0x1804 && op != 0x1809; }

// An instruction of the list that lazy code motion may move.
bool lazyExpression(const MIR_INST_KRV* m) {
    const u32 op = op16(m);
    if (!(m->opcode & SCM_EUA_DST))
        return false;   // nothing computed into a register
    if ((m->mirFlags & SCM_MIRF_NO_COPY) || m->dstKind == SCM_MK_ADR)
        return false;
    // Setting or reading the condition flags is an effect the kill tests do
    // not see: moved out of a loop, a flag-setting computation no longer
    // sets the flags its guarded readers in the loop expect.
    if (scmTouchesConditionFlags_krv(m))
        return false;
    if ((m->opcode & SCM_EUA_SRC0) && m->src[0].kind == SCM_MK_ADR)
        return false;
    if (streamOrOutput(op) || (op >= 0x1000 && op <= 0x1007) || (m->opcode & SCM_EUA_BRANCH) || op == 0x1F08)
        return false;
    if (m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS)
        return false;
    // Guarded, or reading a predicate through another slot: the predicate is
    // an operand the kill tests do not see.
    for (u32 k = 0; k < SCM_PRED_SLOTS; ++k)
        if (m->pred[k].valid)
            return false;
    // A sample is one value only when it writes every channel of its run and
    // no companion instruction belongs to it.
    if (m->opcode & SCM_EUA_SAMPLE) {
        const u32 run = (2u << (m->auxValue & 3u)) - 1u;
        if ((m->texWord & run) != run || m->groupBack != nullptr)
            return false;
    }
    if (m->opcode == 0x80820CA3u || (op >= 0x0CAC && op <= 0x0CAE) || op == 0x08A3 || m->opcode == 0x84820E01u)
        return false;   // SETA, SETOI/SETWI/SETOWI, SETSR, ITMS
    if ((op & 0xFFFBu) == 0x1813 || op == 0x181B || op == 0x0E03 || m->opcode == 0x840708A4u ||
        m->opcode == 0x84030CA9u)
        return false;   // STT_IND, STR_IND, STS_IND, ST, BFI, BFE
    if (m->mirFlags2 & SCM_MIRF2_CMPCND_SETP)
        return false;
    if (plainCopy(m) || op == 0x0FF0 || m->opcode == EU_OP_IADD_INDEX)
        return false;
    // A move of an immediate costs what the copy replacing it costs, and a
    // loop's counter keeps the move that clears it.
    if (m->opcode == EU_OP_MOVIMM)
        return false;
    if (m->dstKind == SCM_MK_LR || ((m->opcode & SCM_EUA_SRC0) && m->src[0].kind == SCM_MK_LR) ||
        ((m->opcode & SCM_EUA_SRC1) && m->src[1].kind == SCM_MK_LR) || (op < 0x400 && m->src[2].kind == SCM_MK_LR))
        return false;
    // Memory operations: stores between two reads of one address change
    // what the second reads, and atomics and reductions have effects of
    // their own; none of them is a value of its operands alone.
    if (op >= 0x1810 && op <= 0x18FF)
        return false;
    if (op >= 0x1100 && op <= 0x11FF && op != 0x1100)
        return false;
    return true;
}

i32 appendOccurrence(SCM_SHADER_INFO_KRV* sh, AEB_KRV* rec, MIR_INST_KRV* inst) {
    if (rec->occurrenceCount >= rec->occurrenceCapacity) {
        if (static_cast<u64>(rec->occurrenceCapacity) + SCM_AEB_OCC_GROW > 0x7FFFFFFFull / sizeof(AEB_OCCURRENCE_KRV))
            return SCM_E_OUTOFMEMORY;
        void* arr = rec->occurrences;
        u32 cap = rec->occurrenceCapacity;
        if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, SCM_AEB_OCC_GROW,
                                            sizeof(AEB_OCCURRENCE_KRV)) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        rec->occurrences = static_cast<AEB_OCCURRENCE_KRV*>(arr);
        rec->occurrenceCapacity = cap;
    }
    const u32 i = rec->occurrenceCount++;
    rec->occurrences[i].inst = inst;
    rec->occurrences[i].next = SCM_NONE;
    rec->occurrences[rec->lastOccurrence].next = i;
    rec->lastOccurrence = i;
    return SCM_OK;
}

}  // namespace

i32 scmBuildAEBTable(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    i32 status = scmInitAEBSet(sh);
    for (MIR_INST_KRV* m = s->routines[0].firstMir; m != nullptr && status == SCM_OK; m = m->next) {
        if (!lazyExpression(m))
            continue;
        u32 found = SCM_NONE;
        for (u32 r = s->aebHead; r != SCM_NONE; r = s->aebTable[r].next) {
            const AEB_KRV& rec = s->aebTable[r];
            if (scmCompareExpression(m, rec.occurrences[rec.firstOccurrence].inst)) {
                found = r;
                break;
            }
        }
        if (found != SCM_NONE) {
            status = appendOccurrence(sh, &s->aebTable[found], m);
            continue;
        }
        status = scmInsertAEB(sh, m, 0);
        if (status != SCM_OK || m->auxValue != 0)
            continue;
        const u32 added = s->aebTail;
        for (u32 r = s->aebHead; r != SCM_NONE; r = s->aebTable[r].next) {
            if (r == added)
                continue;
            AEB_KRV& rec = s->aebTable[r];
            if (rec.upperNeighbour != SCM_NONE && rec.lowerNeighbour != SCM_NONE)
                continue;
            int up = 0;
            if (!scmCompareAdjExpression(m, rec.occurrences[rec.firstOccurrence].inst, up))
                continue;
            if (up && rec.upperNeighbour == SCM_NONE) {
                rec.upperNeighbour = added;
                s->aebTable[added].lowerNeighbour = r;
            } else if (rec.lowerNeighbour == SCM_NONE) {
                rec.lowerNeighbour = added;
                s->aebTable[added].upperNeighbour = r;
            }
            break;
        }
    }
    if (status != SCM_OK)
        scmFreeAEBSet_krv(sh);
    return status;
}
