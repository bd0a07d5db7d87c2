// The expression table (AEB table): expression equality, the neighbouring-
// channel test, the record array in the compile state, and the table lazy
// code motion builds over routine 0's whole list (one record per distinct
// expression, with every computation of it in list order).

#include <cstring>

#include "scm_redundancy.h"

namespace {

// Records distinct expressions and where each one is computed, so that equal computations can be
// found and moved as a group. scmBuildAEBTable drives the work: it resets the table, filters
// instructions through lazyExpression, looks for an equal record, then either appends an
// occurrence or inserts a new record. New records are also linked to one that does the same work
// one vector channel away. The table lives in the shader's compile state, and its links are array
// indices, not pointers, because growth may move the array. scmInitAEBSet must succeed before
// scmInsertAEB can add anything.
u32 op16(const MIR_INST_KRV* m) { return scmEuOp16(m->opcode); }

bool isCompare(u32 op) { return op == 0x0806 || op == 0x088A || op == 0x0C8A || op == 0x0894 || op == 0x0C94; }
bool isMemLoadOrReduce(u32 op) {
    return op == 0x1810 || op == 0x1811 || op == 0x1814 || op == 0x1815 || op == 0x1818 || op == 0x1819 ||
           (op >= 0x1880 && op <= 0x18B0);
}
bool isIntp(u32 op) { return op >= 0x1400 && op <= 0x1441; }
u32 memWriteMask(const MIR_INST_KRV* m) { return (m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT; }
u32 intpChannel(const MIR_INST_KRV* m) { return (m->mirFlags2 >> 28) & 3u; }
u32 hsPhase(const MIR_INST_KRV* m) { return (m->mirFlags2 & SCM_MIRF2_HSPHASE_MASK) >> SCM_MIRF2_HSPHASE_SHIFT; }
bool broadcast(const MIR_SRC_REG& s) { return (s.chanBits & SCM_CHAN_BROADCAST) != 0; }

// Channel k of register r (wrapping inside its vector).
u32 channelOf(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }

}  // namespace

// Sources 0 and 1 by their opcode bits; source 2 for the three-source ALU
// forms and the emits with an index.
static bool sourcePresent(const MIR_INST_KRV* m, u32 i) {
    if (i == 0)
        return (m->opcode & SCM_EUA_SRC0) != 0;
    if (i == 1)
        return (m->opcode & SCM_EUA_SRC1) != 0;
    const u32 op = op16(m);
    return op < 0x400 || (op >= 0x180A && op <= 0x180D);
}

// Returns 1 when both instructions compute the same value, 0 at the first difference or on a null
// argument. The destination register number is not part of the match, so equal work into different
// registers counts as equal. Guard predicates are not compared either; scmBuildAEBTable keeps
// guarded instructions out through lazyExpression, and another caller has to deal with them
// itself.
u32 scmCompareExpression(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    if (a == nullptr || b == nullptr || a->opcode != b->opcode)
        return 0;
    const u32 op = op16(a);
    if (isCompare(op) && a->compareMode != b->compareMode)
        return 0;
    if (a->matchKey != b->matchKey)
        return 0;
    // A quick rejection on register numbers alone. The loop over the sources below still has to
    // compare kind, modifier and broadcast, since equal numbers of different kinds are different
    // operands.
    if ((a->opcode & ((1u << 20) | (1u << 23))) && a->src[1].regNum != b->src[1].regNum)
        return 0;
    if ((a->opcode & (1u << 22)) && a->src[0].regNum != b->src[0].regNum)
        return 0;
    if (a->opcode == EU_OP_IADD_INDEX) {
        if (a->src[2].regNum != b->src[2].regNum)
            return 0;
    } else if ((a->opcode & SCM_EUA_SAMPLE) && (a->texWord != b->texWord || a->texImm != b->texImm)) {
        return 0;   // the immediate form and texel offsets are part of a sample
    }
    if (isMemLoadOrReduce(op) && memWriteMask(a) != memWriteMask(b))
        return 0;
    if (isIntp(op) && intpChannel(a) != intpChannel(b))
        return 0;
    if (a->auxValue != b->auxValue || a->dstKind != b->dstKind || a->dstShift != b->dstShift ||
        a->srcSwapped != b->srcSwapped)
        return 0;
    if ((a->mirFlags & (SCM_MIRF(0) | SCM_MIRF(3))) != (b->mirFlags & (SCM_MIRF(0) | SCM_MIRF(3))))
        return 0;
    // Bit 1 of the result modifier is masked out, so 0 and 2 match each other while 0 and 16 do
    // not.
    if ((a->dstResultMod & ~2u) != (b->dstResultMod & ~2u))
        return 0;
    bool constantSource = false;
    for (u32 i = 0; i < 3; ++i) {
        if (!sourcePresent(a, i))
            continue;
        const MIR_SRC_REG& x = a->src[i];
        const MIR_SRC_REG& y = b->src[i];
        if (broadcast(x) != broadcast(y) || x.regNum != y.regNum || x.kind != y.kind || x.modifier != y.modifier)
            return 0;
        // Remembered for the output-register case below; it does not affect the comparison of the
        // sources.
        constantSource |= x.kind == SCM_MK_IMM || x.kind == SCM_MK_CONST_SLOT;
    }
    // If either result goes to an output register, the pair counts as equal only when at least one
    // present source is an immediate or a constant slot.
    if (a->dstReg >= SCM_REG_OUTPUT_BASE || b->dstReg >= SCM_REG_OUTPUT_BASE)
        return constantSource ? 1u : 0u;
    return 1;
}

// Tests whether a does the same work as b one channel away. On success *up is 1 when a is the
// channel above b and 0 when it is below, so swapping the arguments flips the answer. On a 0
// return *up is left untouched and must not be read.
u32 scmCompareAdjExpression(const MIR_INST_KRV* a, const MIR_INST_KRV* b, int* up) {
    if (a == nullptr || b == nullptr || a->opcode != b->opcode)
        return 0;
    const u32 op = op16(a);
    if (isCompare(op) && a->compareMode != b->compareMode)
        return 0;
    if (a->matchKey != b->matchKey)
        return 0;
    // With bit 23 set, source 1 must name the same register, so a channel step has to show up in
    // another source. Interpolations have one exception: a's source 1 may be exactly 256 above b's
    // if source 0 agrees. The direction is still decided further down from the channel field.
    if (a->opcode & (1u << 23)) {
        const bool same = a->src[1].regNum == b->src[1].regNum;
        const bool intpStep = isIntp(op) && a->src[1].regNum == b->src[1].regNum + 256u &&
                              a->src[0].regNum == b->src[0].regNum;
        if (!same && !intpStep)
            return 0;
    } else if ((a->opcode & (1u << 22)) && a->src[0].regNum != b->src[0].regNum) {
        return 0;
    }
    if (a->opcode == EU_OP_IADD_INDEX && a->src[2].regNum != b->src[2].regNum)
        return 0;
    if ((a->opcode & SCM_EUA_SAMPLE) || (op >= 0x1810 && op <= 0x18E0))
        return 0;
    if (a->auxValue != 0 || b->auxValue != 0 || a->dstKind != b->dstKind)
        return 0;
    if (a->dstReg >= SCM_REG_OUTPUT_BASE || b->dstReg >= SCM_REG_OUTPUT_BASE)
        return 0;
    if (a->dstShift != b->dstShift || (a->dstResultMod & ~2u) != (b->dstResultMod & ~2u))
        return 0;
    if (a->opcode == 0x80830CA4u || hsPhase(a) != hsPhase(b))
        return 0;
    // Interpolations carry their channel in mirFlags2, not in a source register, so they are
    // settled here and never reach the source loop. There is no wrap: channels 2 and 3 are
    // neighbours, 3 and 0 are not.
    if (isIntp(op)) {
        if (a->src[0].kind != b->src[0].kind || a->src[0].modifier != b->src[0].modifier ||
            a->src[0].regNum != b->src[0].regNum)
            return 0;
        if (intpChannel(a) == intpChannel(b) + 1u) {
            *up = 1;
            return 1;
        }
        if (intpChannel(a) + 1u == intpChannel(b)) {
            *up = 0;
            return 1;
        }
        return 0;
    }
    bool upward = false, downward = false;
    for (u32 i = 0; i < 3; ++i) {
        if (!sourcePresent(a, i))
            continue;
        const MIR_SRC_REG& x = a->src[i];
        const MIR_SRC_REG& y = b->src[i];
        if (broadcast(x) != broadcast(y) || x.kind != y.kind || x.modifier != y.modifier)
            return 0;
        // A source shared by both is allowed, as long as some other source makes the step.
        if (x.regNum == y.regNum)
            continue;
        if (x.kind == SCM_MK_IMM)
            return 0;   // immediates are values, not channels
        if (x.regNum == channelOf(y.regNum, 1))
            upward = true;
        else if (x.regNum == channelOf(y.regNum, 3))
            downward = true;
        else
            return 0;
    }
    // Equal flags mean either that no source moved, so this is no neighbour, or that sources moved
    // in opposite directions. With a reading registers 5 and 8 and b reading 4 and 9, the first
    // source steps up and the second down, and the pair is refused.
    if (upward == downward)
        return 0;
    *up = upward ? 1 : 0;
    return 1;
}

// ---------------------------------------------------------------------------
// The record array.
// ---------------------------------------------------------------------------
i32 scmInitAEBSet(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    scmFreeAEBTable_krv(sh);
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_AEB_GROW * sizeof(AEB_KRV), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    std::memset(mem, 0, SCM_AEB_GROW * sizeof(AEB_KRV));
    s->aebTable = static_cast<AEB_KRV*>(mem);
    s->aebCapacity = SCM_AEB_GROW;
    s->aebCount = 0;
    s->aebHead = s->aebTail = SCM_NONE;
    return SCM_OK;
}

// Can be called repeatedly or before any table exists, because the pointer and counts are reset
// each time.
void scmFreeAEBTable_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr)
        return;
    if (s->aebTable != nullptr) {
        // The occurrence arrays go first, since their pointers are stored in the table that is
        // freed after them.
        for (u32 i = 0; i < s->aebCount && i < s->aebCapacity; ++i)
            scmFreeCompilerMemory_krv(sh->compilerInfo, s->aebTable[i].occurrences);
        scmFreeCompilerMemory_krv(sh->compilerInfo, s->aebTable);
    }
    s->aebTable = nullptr;
    s->aebCount = s->aebCapacity = 0;
    s->aebHead = s->aebTail = SCM_NONE;
}

// Appends one record at the tail without looking for an equal one; that search is the caller's
// job. Mode 1 keeps the instruction in expr and allocates no occurrence list, while other modes
// start a list with inst as its only entry. The search in scmBuildAEBTable reads that list, so it
// needs records of the second sort.
i32 scmInsertAEB(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, int mode) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->aebTable == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (s->aebCount >= s->aebCapacity) {
        // Keeps the grown array's byte size within 31 bits. The sum is done in 64 bits so that it
        // cannot wrap before the test.
        if (static_cast<u64>(s->aebCapacity) + SCM_AEB_GROW > 0x7FFFFFFFull / sizeof(AEB_KRV))
            return SCM_E_OUTOFMEMORY;
        void* arr = s->aebTable;
        u32 cap = s->aebCapacity;
        if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, SCM_AEB_GROW, sizeof(AEB_KRV)) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        s->aebTable = static_cast<AEB_KRV*>(arr);
        // Clears just the added records. aebCapacity must still hold the old size here, which is
        // why it is updated afterwards.
        std::memset(s->aebTable + s->aebCapacity, 0, static_cast<size_t>(cap - s->aebCapacity) * sizeof(AEB_KRV));
        s->aebCapacity = cap;
    }
    // Zeroing also sets firstOccurrence and lastOccurrence to 0, the slot filled below for a
    // record with a list.
    AEB_KRV rec{};
    rec.tempReg = SCM_NONE;
    rec.next = SCM_NONE;
    rec.prev = s->aebTail;
    rec.upperNeighbour = rec.lowerNeighbour = SCM_NONE;
    rec.occurrenceCount = 1;
    if (mode == 1) {
        rec.expr = inst;
    } else {
        void* mem = nullptr;
        if (scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_AEB_OCC_GROW * sizeof(AEB_OCCURRENCE_KRV), &mem) !=
            SCM_OK)
            return SCM_E_OUTOFMEMORY;
        rec.occurrences = static_cast<AEB_OCCURRENCE_KRV*>(mem);
        rec.occurrenceCapacity = SCM_AEB_OCC_GROW;
        rec.occurrences[0].inst = inst;
        rec.occurrences[0].next = SCM_NONE;
    }
    // The count and links change only once every allocation has succeeded, so a failed insert
    // leaves the existing chain as it was.
    const u32 index = s->aebCount++;
    s->aebTable[index] = rec;
    if (s->aebTail != SCM_NONE)
        s->aebTable[s->aebTail].next = index;
    else
        s->aebHead = index;
    s->aebTail = index;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// The lazy-code-motion table.
// ---------------------------------------------------------------------------
namespace {

// True for a MOV or FMOV that passes its source on unchanged. A MOV into a predicate from a
// non-predicate source does not count as a copy, nor does an FMOV with a result shift.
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
    // Works by exclusion: any matching test refuses the instruction, and only one that passes them
    // all is entered in the table.
    const u32 op = op16(m);
    if (!(m->opcode & SCM_EUA_DST))
        return false;   // nothing computed into a register
    if ((m->mirFlags & SCM_MIRF_NO_COPY) || m->dstKind == SCM_MK_ADR)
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
        // Turns the low two bits of auxValue into a mask of 1, 2, 3 or 4 channels. With auxValue 2
        // the mask is (2 << 2) - 1 = 7, so a texWord ending in binary 101 gives 5, not 7, and the
        // sample is refused.
        const u32 run = (2u << (m->auxValue & 3u)) - 1u;
        if ((m->texWord & run) != run || m->groupBack != nullptr)
            return false;
    }
    if (m->opcode == 0x80820CA3u || (op >= 0x0CAC && op <= 0x0CAE) || op == 0x08A3 || m->opcode == 0x84820E01u)
        return false;   // SETA, SETOI/SETWI/SETOWI, SETSR, ITMS
    // The mask drops bit 2, so this first test matches both 0x1813 and 0x1817.
    if ((op & 0xFFFBu) == 0x1813 || op == 0x181B || op == 0x0E03 || m->opcode == 0x840708A4u ||
        m->opcode == 0x84030CA9u)
        return false;   // STT_IND, STR_IND, STS_IND, ST, BFI, BFE
    if (m->mirFlags2 & SCM_MIRF2_CMPCND_SETP)
        return false;
    if (plainCopy(m) || op == 0x0FF0 || m->opcode == EU_OP_IADD_INDEX)
        return false;
    // Source 2 has no presence bit to test, so the opcode range stands in for it. The emits that
    // also use source 2 were already refused by streamOrOutput.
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

// Adds a further computation to a record that already has at least one, since the new entry is
// linked from lastOccurrence. The array may move when it grows, so pointers to entries must not be
// held across this call.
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

// With no compile state or no routines this returns success and leaves any table as it is.
// Otherwise the old table is replaced, and a failure in the middle ends the walk through the loop
// condition.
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
            // The first occurrence stands for the whole record, so each new instruction is
            // compared once per record.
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
        // A non-zero auxValue would make scmCompareAdjExpression refuse every pair, so the
        // neighbour scan is skipped.
        if (status != SCM_OK || m->auxValue != 0)
            continue;
        const u32 added = s->aebTail;
        for (u32 r = s->aebHead; r != SCM_NONE; r = s->aebTable[r].next) {
            if (r == added)
                continue;
            // Taken only after the insert, which may have moved the array.
            AEB_KRV& rec = s->aebTable[r];
            if (rec.upperNeighbour != SCM_NONE && rec.lowerNeighbour != SCM_NONE)
                continue;
            int up = 0;
            if (!scmCompareAdjExpression(m, rec.occurrences[rec.firstOccurrence].inst, &up))
                continue;
            if (up && rec.upperNeighbour == SCM_NONE) {
                // The link is written from both sides: when m is one channel above r, r's upper
                // neighbour is the new record and the new record's lower neighbour is r.
                rec.upperNeighbour = added;
                s->aebTable[added].lowerNeighbour = r;
            } else if (rec.lowerNeighbour == SCM_NONE) {
                rec.lowerNeighbour = added;
                s->aebTable[added].upperNeighbour = r;
            }
            break;
        }
    }
    // A partly built table is never left behind; the caller gets the error and an empty table.
    if (status != SCM_OK)
        scmFreeAEBTable_krv(sh);
    return status;
}
