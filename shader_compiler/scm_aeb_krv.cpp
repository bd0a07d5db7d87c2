// The available-expression table of local CSE: records appended in order and
// chained as a doubly linked list, unlinked when a write kills them; the
// expression equalities local CSE and lazy code motion share.

#include <cstring>

#include "scm_redundancy.h"

namespace {

// Keeps a list of computed expressions in the compile state and decides which instructions qualify
// for reuse, which two are equal and which entries a write ends. scmInitAEBSet must succeed before
// scmInsertAEB can add a record; insertion appends to the array and links at aebTail, while
// scmRemoveAEB walks from aebHead and unlinks. Links are array indices ending in SCM_NONE, so they
// stay valid when the table moves as it grows. An unlinked record keeps its array slot until
// scmFreeAEBSet_krv, which therefore goes by aebCount and not by the links.
inline bool in(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; }

// Masks of 1 to 4 channels from a start channel, with wrap-around: index
// start channel x 4 + (channels - 1).
const u32 kRegUsageMask[16] = {1, 3, 7, 15, 2, 6, 14, 15, 4, 12, 13, 15, 8, 9, 11, 15};

// For these five operations the opcode does not settle the comparison, so both expression tests
// also check compareMode.
bool isCompare(u32 op) { return op == 0x0806 || op == 0x088A || op == 0x0C8A || op == 0x0894 || op == 0x0C94; }
bool isIntp(u32 op) { return in(op, 0x1400, 0x1441); }

// Slots 0 and 1 have their own opcode bits; slot 2 has none and is derived from the operation
// range. Fields of an absent source must not influence a decision.
bool srcPresent(const MIR_INST_KRV* m, u32 i) {
    const u32 op = scmEuOp16(m->opcode);
    switch (i) {
    case 0: return (m->opcode & SCM_EUA_SRC0) != 0;
    case 1: return (m->opcode & SCM_EUA_SRC1) != 0;
    default: return op < 0x400 || in(op, 0x180A, 0x180D);
    }
}

u32 memWriteMask(const MIR_INST_KRV* m) { return (m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT; }
u32 intpChannel(const MIR_INST_KRV* m) { return (m->mirFlags2 >> SCM_MIRF2_INTP_CHAN_SHIFT) & 3u; }
u32 hsPhase(const MIR_INST_KRV* m) { return (m->mirFlags2 & SCM_MIRF2_HSPHASE_MASK) >> SCM_MIRF2_HSPHASE_SHIFT; }

// Reads memory a store may change.
bool readsMemory(const MIR_INST_KRV* m) {
    // Errs on the wide side: 0x1810 to 0x18E0 takes in store codes as well, and a false read only
    // costs a record. The mask ~2u accepts 0x0E00 and 0x0E02 in one test.
    const u32 op = scmEuOp16(m->opcode);
    return (op & ~2u) == 0x0E00 || in(op, 0x1810, 0x18E0) || in(op, 0x1120, 0x11BF) || (m->opcode & SCM_EUA_MEMORY);
}
// Writes memory (stores, atomics, reductions, synchronisation).
bool writesMemory(const MIR_INST_KRV* m) {
    const u32 op = scmEuOp16(m->opcode);
    // Masking out bit 2 pairs codes four apart: the test for 0x1812 also accepts 0x1816, and the
    // one for 0x1813 also accepts 0x1817.
    if (m->opcode == EU_OP_ITMS || op == 0x0E03 || (op & 0xFFFBu) == 0x1812 || (op & 0xFFFBu) == 0x1813 ||
        op == 0x181A || op == 0x181B)
        return true;
    if ((in(op, 0x1120, 0x113F) && (op & 1u)) || in(op, 0x1180, 0x11B0) || in(op, 0x1880, 0x18B0) ||
        m->opcode == 0x808218E0u || m->opcode == 0x800211C0u)
        return true;
    // Anything else of the memory class that is not a plain read.
    return (m->opcode & SCM_EUA_MEMORY) && !scmIsCSECandidate_krv(m) && !(m->opcode & SCM_EUA_DST);
}

bool indexedKind(u32 k) { return k == SCM_MK_R_I || k == SCM_MK_R_XS; }

}  // namespace

void scmFreeAEBSet_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // Records killed by scmRemoveAEB are off the list but still own their occurrence arrays, hence
    // the walk by index. It has to come before the table is freed, because the pointers are stored
    // there.
    if (s->aebTable != nullptr)
        for (u32 i = 0; i < s->aebCount; ++i)
            scmFreeCompilerMemory_krv(sh->compilerInfo, s->aebTable[i].occurrences);
    scmFreeCompilerMemory_krv(sh->compilerInfo, s->aebTable);
    s->aebTable = nullptr;
    s->aebCount = s->aebCapacity = 0;
    s->aebHead = s->aebTail = SCM_NONE;
}

// Drops whatever table existed before. On failure the table stays null, which scmInsertAEB reports
// as out of memory and the search and kill functions treat as nothing to do.
i32 scmInitAEBSet(SCM_SHADER_INFO_KRV* sh) {
    scmFreeAEBSet_krv(sh);
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_AEB_GROW * sizeof(AEB_KRV), &mem) != SCM_OK || mem == nullptr)
        return SCM_E_OUTOFMEMORY;
    std::memset(mem, 0, SCM_AEB_GROW * sizeof(AEB_KRV));
    s->aebTable = static_cast<AEB_KRV*>(mem);
    s->aebCapacity = SCM_AEB_GROW;
    return SCM_OK;
}

// Mode 1 stores the instruction in expr; other modes leave expr null and start an occurrence
// array. This matters later: scmFindDstRegNoInAEB skips records with a null expr, and scmRemoveAEB
// kills them.
i32 scmInsertAEB(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, int mode) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->aebTable == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (s->aebCount >= s->aebCapacity) {
        void* arr = s->aebTable;
        if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &s->aebCapacity, SCM_AEB_GROW, sizeof(AEB_KRV)) !=
            SCM_OK)
            return SCM_E_OUTOFMEMORY;
        // The table may have moved, so a pointer or reference to a record must not be kept across
        // an insertion; an index can be.
        s->aebTable = static_cast<AEB_KRV*>(arr);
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
                SCM_OK ||
            mem == nullptr)
            return SCM_E_OUTOFMEMORY;
        std::memset(mem, 0, SCM_AEB_OCC_GROW * sizeof(AEB_OCCURRENCE_KRV));
        rec.occurrences = static_cast<AEB_OCCURRENCE_KRV*>(mem);
        rec.occurrences[0].inst = inst;
        rec.occurrences[0].next = SCM_NONE;
        rec.occurrenceCapacity = SCM_AEB_OCC_GROW;
    }
    // The count rises only after the allocations have succeeded, so a failed insertion leaves no
    // half-filled record and no link to one.
    const u32 idx = s->aebCount++;
    s->aebTable[idx] = rec;
    // An empty list makes the new record the head too. That can happen with idx above 0, when
    // earlier records have all been killed.
    if (s->aebTail != SCM_NONE)
        s->aebTable[s->aebTail].next = idx;
    else
        s->aebHead = idx;
    s->aebTail = idx;
    return SCM_OK;
}

// Condition flags are state beside the ordinary operands, so both setting them and reading them,
// through a predicate slot or a source, counts as touching.
bool scmTouchesConditionFlags_krv(const MIR_INST_KRV* m) {
    if (m->mirFlags & SCM_MIRF_SET_CC)
        return true;
    const auto flagPredicate = [](u32 reg) { return reg >= SCM_PRED_FLAG_NEGATIVE && reg <= SCM_PRED_FLAG_NAN; };
    for (u32 k = 0; k < SCM_PRED_SLOTS; ++k)
        if (m->pred[k].valid && flagPredicate(m->pred[k].reg))
            return true;
    for (u32 i = 0; i < 3; ++i) {
        if (!srcPresent(m, i))
            continue;
        const u32 kind = m->src[i].kind;
        if ((kind == SCM_MK_P && flagPredicate(m->src[i].regNum)) ||
            (kind >= SCM_MK_FLAGFWD_FIRST && kind <= SCM_MK_FLAGFWD_LAST))
            return true;
    }
    return false;
}

bool scmIsCSECandidate_krv(const MIR_INST_KRV* m) {
    const u32 op = scmEuOp16(m->opcode);
    if ((m->mirFlags & SCM_MIRF_NO_COPY) || scmTouchesConditionFlags_krv(m))
        return false;
    if (m->dstKind == SCM_MK_ADR || (srcPresent(m, 0) && m->src[0].kind == SCM_MK_ADR))
        return false;
    // Of the codes 0x1800 to 0x180D, only 0x1803, 0x1804 and 0x1809 go on to the later tests.
    if (in(op, 0x1800, 0x180D) && op != 0x1803 && op != 0x1804 && op != 0x1809)
        return false;
    if ((m->opcode & SCM_EUA_BRANCH) || op == 0x1F08 || in(op, 0x0F00, 0x1007))
        return false;
    if (in(op, 0x0CAC, 0x0CAE) || op == 0x08A3)
        return false;
    // A guarded instruction may not execute, and its destination would then lack the value a later
    // match relies on.
    if (m->pred[SCM_PRED_GUARD].valid && m->pred[SCM_PRED_GUARD].reg != SCM_PRED_ALWAYS)
        return false;
    if (m->opcode == 0x80820CA3u || (m->mirFlags2 & SCM_MIRF2_CMPCND_SETP))
        return false;
    if (!(m->opcode & SCM_EUA_DST) || indexedKind(m->dstKind) || m->dstKind == SCM_MK_LR)
        return false;
    // Replacing a copy by another copy would gain nothing.
    if ((m->opcode == EU_OP_MOV || m->opcode == EU_OP_FMOV) && scmIsCopyInst_krv(m, false))
        return false;
    if (m->opcode == EU_OP_ITMS || (op & 0xFFFBu) == 0x1813 || op == 0x181B || op == 0x0E03 || m->opcode == EU_OP_SAMP_EX)
        return false;
    if ((in(op, 0x1120, 0x113F) && (op & 1u)) || in(op, 0x1180, 0x11B0) || (op & 0xFFFBu) == 0x1812 || op == 0x181A)
        return false;
    if (in(op, 0x1880, 0x18B0) || m->opcode == 0x84030CA9u || m->opcode == 0x808218E0u || m->opcode == 0x800211C0u ||
        m->opcode == 0x840708A4u || m->opcode == 0x8C8BFFFEu)
        return false;
    if (m->mirFlags2 & SCM_MIRF2_IDX_CALC)
        return false;
    // Even codes in this range need a nonzero stableRead; the odd ones were already refused above
    // as writes.
    if (in(op, 0x1120, 0x113F) && !(op & 1u) && m->stableRead == 0)
        return false;
    // The replacement copies repetitions 0 .. repeat: an operation writing
    // fewer channels, or reading through an index, address or link register,
    // stays a computation.
    const u32 reps = m->auxValue & 3u;
    // Repeat 1 needs the written mask 3 and repeat 3 needs 15. A mask with a gap, such as 5, is
    // refused because the copies would also take a channel that was not written.
    if (scmMirWrittenChannels_krv(m) != (1u << (reps + 1u)) - 1u)
        return false;
    for (u32 i = 0; i < 3; ++i)
        if (srcPresent(m, i) && (indexedKind(m->src[i].kind) || m->src[i].kind == SCM_MK_ADR ||
                                 m->src[i].kind == SCM_MK_LR))
            return false;
    return true;
}

// Answers whether both compute the same value from unchanged operands. Destination register
// numbers need not match, as equal values may sit in different places; changes to operands in
// between are handled by scmRemoveAEB.
u32 scmCompareExpression(const MIR_INST_KRV* a, const MIR_INST_KRV* b) {
    if (a == nullptr || b == nullptr || a->opcode != b->opcode)
        return 0;
    const u32 op = scmEuOp16(a->opcode);
    if (isCompare(op) && a->compareMode != b->compareMode)
        return 0;
    if (a->matchKey != b->matchKey)
        return 0;
    if ((a->opcode & ((1u << 20) | (1u << 23))) && a->src[1].regNum != b->src[1].regNum)
        return 0;
    if ((a->opcode & (1u << 22)) && a->src[0].regNum != b->src[0].regNum)
        return 0;
    // This opcode is settled by its third source register; for the others, bit 21 makes texWord
    // part of the expression.
    if (a->opcode == 0x8C8BFFFEu) {
        if (a->src[2].regNum != b->src[2].regNum)
            return 0;
    } else if ((a->opcode & (1u << 21)) && a->texWord != b->texWord) {
        return 0;
    }
    if ((op == 0x1810 || op == 0x1811 || op == 0x1814 || op == 0x1815 || op == 0x1818 || op == 0x1819 ||
         in(op, 0x1880, 0x18B0)) &&
        memWriteMask(a) != memWriteMask(b))
        return 0;
    if (isIntp(op) && intpChannel(a) != intpChannel(b))
        return 0;
    // With srcSwapped equal and sources compared slot by slot, different operands that have merely
    // changed places do not match.
    if (a->auxValue != b->auxValue || a->dstKind != b->dstKind || a->dstShift != b->dstShift ||
        a->srcSwapped != b->srcSwapped)
        return 0;
    // Bit 1 of dstResultMod is masked out: values 0 and 2 compare as equal, 0 and 1 do not.
    const u64 f = SCM_MIRF_SIGNED | SCM_MIRF(0);
    if ((a->mirFlags & f) != (b->mirFlags & f) || (a->dstResultMod & ~2u) != (b->dstResultMod & ~2u))
        return 0;
    // Fields that select what the operation computes beyond its operands.
    if (a->texImm != b->texImm || a->compareExt != b->compareExt || a->compareAux != b->compareAux ||
        (a->mirFlags2 & 0xFFu) != (b->mirFlags2 & 0xFFu) || a->emitSlot != b->emitSlot ||
        a->inputSlot != b->inputSlot)
        return 0;
    // Register and negation count only in a valid slot, so leftovers in an unused one cannot spoil
    // a match.
    for (u32 t = 0; t < 3; ++t)
        if (a->pred[t].valid != b->pred[t].valid ||
            (a->pred[t].valid && (a->pred[t].reg != b->pred[t].reg || a->pred[t].negate != b->pred[t].negate)))
            return 0;
    bool constant = false;
    for (u32 i = 0; i < 3; ++i) {
        if (!srcPresent(a, i))
            continue;
        const MIR_SRC_REG &x = a->src[i], &y = b->src[i];
        if ((x.chanBits & SCM_CHAN_BROADCAST) != (y.chanBits & SCM_CHAN_BROADCAST) || x.regNum != y.regNum ||
            x.kind != y.kind || x.modifier != y.modifier)
            return 0;
        constant = constant || x.kind == SCM_MK_IMM || x.kind == SCM_MK_CONST_SLOT;
    }
    // If either result lies in the output range, at least one source must be an immediate or a
    // constant slot.
    if ((a->dstReg >= SCM_REG_OUTPUT_BASE || b->dstReg >= SCM_REG_OUTPUT_BASE) && !constant)
        return 0;
    return 1;
}

// Finds the same operation one channel apart. up is 1 when a is the channel after b and 0 when it
// is the one before. It is not written when the function returns 0, so check the result first.
u32 scmCompareAdjExpression(const MIR_INST_KRV* a, const MIR_INST_KRV* b, int& up) {
    if (a == nullptr || b == nullptr || a->opcode != b->opcode)
        return 0;
    const u32 op = scmEuOp16(a->opcode);
    if (isCompare(op) && a->compareMode != b->compareMode)
        return 0;
    if (a->matchKey != b->matchKey)
        return 0;
    if (a->opcode & (1u << 23)) {
        const bool same = a->src[1].regNum == b->src[1].regNum;
        // One-sided: src[1] of a may be 256 above that of b, but not 256 below.
        const bool intpStep = isIntp(op) && a->src[1].regNum == b->src[1].regNum + 256u &&
                              a->src[0].regNum == b->src[0].regNum;
        if (!same && !intpStep)
            return 0;
    } else if ((a->opcode & (1u << 22)) && a->src[0].regNum != b->src[0].regNum) {
        return 0;
    }
    if (a->opcode == 0x8C8BFFFEu && a->src[2].regNum != b->src[2].regNum)
        return 0;
    if ((a->opcode & (1u << 21)) || in(op, 0x1810, 0x18E0))
        return 0;
    if (a->auxValue != 0 || b->auxValue != 0 || a->dstKind != b->dstKind || a->dstReg >= SCM_REG_OUTPUT_BASE ||
        b->dstReg >= SCM_REG_OUTPUT_BASE || a->dstShift != b->dstShift ||
        (a->dstResultMod & ~2u) != (b->dstResultMod & ~2u) || a->opcode == 0x80830CA4u || hsPhase(a) != hsPhase(b))
        return 0;
    if (isIntp(op)) {
        const MIR_SRC_REG &x = a->src[0], &y = b->src[0];
        if (x.kind != y.kind || x.modifier != y.modifier || x.regNum != y.regNum)
            return 0;
        // Channel numbers do not wrap here: 2 against 1 gives up = 1, but 0 against 3 is no pair,
        // unlike the register case below.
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
    bool ups = false, downs = false;
    for (u32 i = 0; i < 3; ++i) {
        if (!srcPresent(a, i))
            continue;
        const MIR_SRC_REG &x = a->src[i], &y = b->src[i];
        if ((x.chanBits & SCM_CHAN_BROADCAST) != (y.chanBits & SCM_CHAN_BROADCAST) || x.kind != y.kind ||
            x.modifier != y.modifier)
            return 0;
        if (x.regNum == y.regNum)
            continue;
        if (x.kind == SCM_MK_IMM)
            return 0;   // immediates are values, not channels
        // The step wraps inside a group of four: x = 4 against y = 7 is one up, and x = 7 against
        // y = 4 is one down.
        if (x.regNum == (y.regNum & ~3u) + ((y.regNum + 1u) & 3u))
            ups = true;
        else if (x.regNum == (y.regNum & ~3u) + ((y.regNum + 3u) & 3u))
            downs = true;
        else
            return 0;
    }
    // Both false means no source differed; both true means they moved in opposite ways, as with 5
    // against 4 in one slot and 8 against 9 in another.
    if (ups == downs)
        return 0;
    up = ups ? 1 : 0;
    return 1;
}

u32 scmFindDstRegNoInAEB(SCM_SHADER_INFO_KRV* sh, u32 reg) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->aebTable == nullptr)
        return 0;
    for (u32 i = s->aebHead; i != SCM_NONE && i < s->aebCount; i = s->aebTable[i].next) {
        const MIR_INST_KRV* r = s->aebTable[i].expr;
        if (r == nullptr || r->dstKind != SCM_MK_R)
            continue;
        // dstReg 6 with repeat 2 covers 6, 7 and 4, wrapping inside its group of four instead of
        // reaching 8.
        for (u32 k = 0; k <= (r->auxValue & 3u); ++k)
            if ((r->dstReg & ~3u) + ((r->dstReg + k) & 3u) == reg)
                return 1;
    }
    return 0;
}

// Checks what a record reads, not its destination: a survivor means that recomputing would give
// the same value, not that dstReg still holds it. If w is already listed and overwrites one of its
// own sources, its own record goes too.
void scmRemoveAEB(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* w) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->aebTable == nullptr || w == nullptr)
        return;
    // Every write kills (the definition tables are not asked: a write they do
    // not know yet still changes the register).
    const bool call = w->instClass == SCM_FLOW_CALL || w->instClass == SCM_FLOW_CALL_COND;
    const bool writes = (w->opcode & SCM_EUA_DST) || w->opcode == EU_OP_ITMS;
    const bool memWrite = writesMemory(w);
    // An indexed write cannot be matched by register number, so it ends each record that reads by
    // index or from SCM_REG_INDEXED_BASE upwards.
    const bool wIndexed = writes && (indexedKind(w->dstKind) || (w->dstKind == SCM_MK_R && w->dstReg >= SCM_REG_INDEXED_BASE));
    // Register 6 with repeat 1 gives index 2 x 4 + 1 = 9 and mask 12, channels 2 and 3. Register 7
    // gives index 13 and mask 9, channels 3 and 0.
    const u32 wMask = kRegUsageMask[(w->dstReg & 3u) * 4u + (w->auxValue & 3u)];
    u32 guard = 0;
    // guard limits the walk to aebCount + 1 steps even if the links formed a loop.
    for (u32 i = s->aebHead; i != SCM_NONE && i < s->aebCount && guard++ <= s->aebCount;) {
        AEB_KRV& rec = s->aebTable[i];
        // Read ahead, because unlinking sets rec.next to SCM_NONE and would end the walk at the
        // first kill.
        const u32 nextIdx = rec.next;
        const MIR_INST_KRV* r = rec.expr;
        // A null expr kills at once. The tests below sit behind !kill and can therefore use r.
        bool kill = call || r == nullptr;
        if (!kill && writes) {
            for (u32 j = 0; j < 3 && !kill; ++j) {
                if (!srcPresent(r, j))
                    continue;
                const MIR_SRC_REG& x = r->src[j];
                // Needs the same kind, the same group of four and a shared channel. A source at 4
                // in a record with repeat 1 has mask 3, so a write to register 6 alone, mask 4,
                // leaves it alive.
                if (x.kind == w->dstKind && (x.regNum & ~3u) == (w->dstReg & ~3u) &&
                    (kRegUsageMask[(x.regNum & 3u) * 4u + (r->auxValue & 3u)] & wMask))
                    kill = true;
                if (wIndexed && (indexedKind(x.kind) || (x.kind == SCM_MK_R && x.regNum >= SCM_REG_INDEXED_BASE)))
                    kill = true;
            }
            if (w->dstKind == SCM_MK_P && r->pred[SCM_PRED_GUARD].valid && r->pred[SCM_PRED_GUARD].reg == w->dstReg)
                kill = true;
        }
        if (!kill && r->opcode == 0x80820CA3u && w->opcode == 0x80820CA3u)
            kill = true;
        if (!kill && r->opcode == EU_OP_ITML && w->opcode == EU_OP_ITMS)
            kill = true;
        // Addresses are not compared, so one memory write ends each record that readsMemory
        // accepts.
        if (!kill && memWrite && readsMemory(r))
            kill = true;
        if (kill) {
            // Head or tail takes over where a neighbour is missing. The slot is neither freed nor
            // reused, which keeps the other records' indices valid.
            if (rec.prev != SCM_NONE)
                s->aebTable[rec.prev].next = rec.next;
            else
                s->aebHead = rec.next;
            if (rec.next != SCM_NONE)
                s->aebTable[rec.next].prev = rec.prev;
            else
                s->aebTail = rec.prev;
            rec.next = rec.prev = SCM_NONE;
        }
        i = nextIdx;
    }
}
