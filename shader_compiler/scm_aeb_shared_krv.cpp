// The expression table (AEB table) shared by local CSE and lazy code motion:
// expression equality, the neighbouring-channel test and the record array in
// the compile state. Local CSE brings the same operations (scm_aeb_krv.cpp of
// that pass); where both are present one of the two is kept.

#include <cstring>

#include "scm_redundancy.h"

namespace {

// Tells whether two instructions compute the same value, or values one channel apart, and stores
// expressions in an array that grows on demand. Both comparisons work on the instructions alone;
// the array functions share the table, count, capacity and list ends in the compile state.
// scmInitAEBSet first releases an earlier table and has to run before scmInsertAEB, which appends
// a record and links it behind the last one by index. scmFreeAEBSet_krv releases the records'
// occurrence arrays and then the table, leaving an empty state from which a new start is possible.
u32 op16(const MIR_INST_KRV* m) { return scmEuOp16(m->opcode); }

bool isCompare(u32 op) { return op == 0x0806 || op == 0x088A || op == 0x0C8A || op == 0x0894 || op == 0x0C94; }
// For these codes the memory write mask belongs to the expression and is compared on its own.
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

// Goes from instruction-wide fields to single sources and stops at the first difference.
// Destination numbers need not be equal; they matter only for the output rule at the end.
u32 scmCompareExpression(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    if (a == nullptr || b == nullptr || a->opcode != b->opcode)
        return 0;
    const u32 op = op16(a);
    if (isCompare(op) && a->compareMode != b->compareMode)
        return 0;
    if (a->matchKey != b->matchKey)
        return 0;
    // Bits 20 and 23 tie src[1] and bit 22 ties src[0]. These checks do not ask sourcePresent, as
    // the loop below does.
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
    // The mask drops bit 1, so 1 and 3 compare as equal while 0 and 1 do not.
    if ((a->dstResultMod & ~2u) != (b->dstResultMod & ~2u))
        return 0;
    bool constantSource = false;
    // Equal opcodes have the same sources present, so asking for a alone is enough.
    for (u32 i = 0; i < 3; ++i) {
        if (!sourcePresent(a, i))
            continue;
        const MIR_SRC_REG& x = a->src[i];
        const MIR_SRC_REG& y = b->src[i];
        if (broadcast(x) != broadcast(y) || x.regNum != y.regNum || x.kind != y.kind || x.modifier != y.modifier)
            return 0;
        constantSource |= x.kind == SCM_MK_IMM || x.kind == SCM_MK_CONST_SLOT;
    }
    // An output register on either side demands one immediate or constant-slot source; one among
    // several is enough.
    if (a->dstReg >= SCM_REG_OUTPUT_BASE || b->dstReg >= SCM_REG_OUTPUT_BASE)
        return constantSource ? 1u : 0u;
    return 1;
}

// On success up tells where a lies: 1 for the channel after b, 0 for the one before. On a zero
// result up keeps its old value.
u32 scmCompareAdjExpression(const MIR_INST_KRV* a, const MIR_INST_KRV* b, int& up) {
    if (a == nullptr || b == nullptr || a->opcode != b->opcode)
        return 0;
    const u32 op = op16(a);
    if (isCompare(op) && a->compareMode != b->compareMode)
        return 0;
    if (a->matchKey != b->matchKey)
        return 0;
    if (a->opcode & (1u << 23)) {
        const bool same = a->src[1].regNum == b->src[1].regNum;
        // Accepts a step of 256 from b to a only, for example 300 against 44, and only with equal
        // src[0].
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
    // A nonzero auxValue on either side rules the pair out, so repeated operations are never
    // neighbours.
    if (a->auxValue != 0 || b->auxValue != 0 || a->dstKind != b->dstKind)
        return 0;
    if (a->dstReg >= SCM_REG_OUTPUT_BASE || b->dstReg >= SCM_REG_OUTPUT_BASE)
        return 0;
    if (a->dstShift != b->dstShift || (a->dstResultMod & ~2u) != (b->dstResultMod & ~2u))
        return 0;
    if (a->opcode == 0x80830CA4u || hsPhase(a) != hsPhase(b))
        return 0;
    if (isIntp(op)) {
        if (a->src[0].kind != b->src[0].kind || a->src[0].modifier != b->src[0].modifier ||
            a->src[0].regNum != b->src[0].regNum)
            return 0;
        // No wrap here: channels 3 and 2 are neighbours, 0 and 3 are not.
        if (intpChannel(a) == intpChannel(b) + 1u) {
            up = 1;
            return 1;
        }
        if (intpChannel(a) + 1u == intpChannel(b)) {
            up = 0;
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
        if (x.regNum == y.regNum)
            continue;
        if (x.kind == SCM_MK_IMM)
            return 0;   // immediates are values, not channels
        // Three steps forward in a group of four are one step back. For y = 5, channelOf gives 6
        // as the upper neighbour and 4 as the lower.
        if (x.regNum == channelOf(y.regNum, 1))
            upward = true;
        else if (x.regNum == channelOf(y.regNum, 3))
            downward = true;
        else
            return 0;
    }
    // Refuses both a pair without any differing source and one whose sources move in opposite
    // directions, since neither has a single direction to report.
    if (upward == downward)
        return 0;
    up = upward ? 1 : 0;
    return 1;
}

// ---------------------------------------------------------------------------
// The record array.
// ---------------------------------------------------------------------------
i32 scmInitAEBSet(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // Must come before the fields are set below: it releases the old table and resets count,
    // capacity and links.
    scmFreeAEBSet_krv(sh);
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

void scmFreeAEBSet_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr)
        return;
    if (s->aebTable != nullptr) {
        // Each record owns its occurrence array, and the pointers live in the table, so the table
        // goes last. The second bound keeps the walk inside the allocation.
        for (u32 i = 0; i < s->aebCount && i < s->aebCapacity; ++i)
            scmFreeCompilerMemory_krv(sh->compilerInfo, s->aebTable[i].occurrences);
        scmFreeCompilerMemory_krv(sh->compilerInfo, s->aebTable);
    }
    s->aebTable = nullptr;
    s->aebCount = s->aebCapacity = 0;
    s->aebHead = s->aebTail = SCM_NONE;
}

// Mode 1 records the instruction directly in expr; other modes leave expr null and make the
// instruction the first entry of an occurrence array.
i32 scmInsertAEB(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, int mode) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->aebTable == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (s->aebCount >= s->aebCapacity) {
        // Refuses growth that would take the table beyond 0x7FFFFFFF bytes. The sum is made in 64
        // bits so that it cannot wrap before the comparison.
        if (static_cast<u64>(s->aebCapacity) + SCM_AEB_GROW > 0x7FFFFFFFull / sizeof(AEB_KRV))
            return SCM_E_OUTOFMEMORY;
        void* arr = s->aebTable;
        // Works on a copy, so aebCapacity still holds the old size when the added part is cleared.
        u32 cap = s->aebCapacity;
        if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, SCM_AEB_GROW, sizeof(AEB_KRV)) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        s->aebTable = static_cast<AEB_KRV*>(arr);
        // Growing from 100 to 150 records would clear 100 to 149 and leave the earlier ones
        // untouched.
        std::memset(s->aebTable + s->aebCapacity, 0, static_cast<size_t>(cap - s->aebCapacity) * sizeof(AEB_KRV));
        s->aebCapacity = cap;
    }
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
    // Nothing can fail from here on. An error return above leaves count and links as they were.
    const u32 index = s->aebCount++;
    s->aebTable[index] = rec;
    // The old last record must point to the new one before aebTail moves; in an empty list the new
    // record becomes the head.
    if (s->aebTail != SCM_NONE)
        s->aebTable[s->aebTail].next = index;
    else
        s->aebHead = index;
    s->aebTail = index;
    return SCM_OK;
}

