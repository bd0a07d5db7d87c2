// The available-copy tables of copy propagation and local CSE: copies that
// hold at the current point, one entry per repetition, chained by source and
// by destination register mod 32. Removal only flags an entry; a later walk
// of a chain unlinks it, so entry numbers stay stable (the global table's
// numbers are the bits of the blocks' CPin vectors).

#include <cstring>

#include "scm_redundancy.h"

namespace {

// Keeps the register copies known to hold in one of two tables: a nonzero sel picks the block
// table, zero the global one. scmInitACPSet has to run first; it empties the table and can seed
// the block table from the global one through a block's CPin bits. scmInsertACP then adds copies,
// the two remove functions drop or mark those that a write destroys, and scmCopyValue and
// scmIsExistInACP search for live ones. The chain walk they share also does the delayed unlinking,
// so even a lookup may change the links.
inline u32 chanStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }

// Returns a reference to the pointer itself, so that init and free can replace the table in the
// compile state. The caller must have checked sh and compileState.
ACP_SET_KRV*& tableRef(SCM_SHADER_INFO_KRV* sh, u32 sel) {
    return sel != 0 ? sh->compileState->blockACP : sh->compileState->globalACP;
}

// The source register repetition k of a copy reads: every register kind
// steps through the channels unless broadcast; immediates and predefined
// constants are one value.
u32 copySource(const MIR_INST_KRV* m, u32 k) {
    const MIR_SRC_REG& s = m->src[0];
    if ((s.chanBits & SCM_CHAN_BROADCAST) || s.kind == SCM_MK_IMM || s.kind == SCM_MK_PDC)
        return s.regNum;
    // The step stays inside the register's group of four and wraps: register 6 with k = 3 gives 4
    // + ((6 + 3) & 3) = 5, not 9.
    return chanStep(s.regNum, k);
}

// Walks one chain, unlinking removed entries; calls f(index) for each valid
// entry until it returns true. Returns the matching index or SCM_NONE; *tail
// receives the last entry left in the chain.
template <typename F>
u32 walkChain(ACP_SET_KRV* t, bool bySrc, u32 chain, u32* tail, F f) {
    // Points at the slot that names the current entry, either the chain head or the previous
    // entry's next field. Unlinking is then one store, with no special case for the first entry.
    u32* link = bySrc ? &t->headBySrc[chain] : &t->headByDst[chain];
    u32 last = SCM_NONE;
    // Bounds the walk to count + 1 steps, so a chain that loops back on itself still ends.
    u32 guard = 0;
    while (*link != SCM_NONE && *link < t->count && guard++ <= t->count) {
        ACP_ENTRY_KRV& e = t->entries[*link];
        u32* next = bySrc ? &e.nextBySrc : &e.nextByDst;
        if (!e.valid) {
            *link = *next;
            // The slot now names the following entry, so it is tested again without moving on.
            // Several removed entries in a row are unlinked this way.
            continue;
        }
        if (f(*link))
            return *link;
        last = *link;
        link = next;
    }
    // Reached only when the walk ran to its end. After a match the tail is left unset, so callers
    // may use it only when SCM_NONE comes back.
    if (tail != nullptr)
        *tail = last;
    return SCM_NONE;
}

// The tail must come from a walk of this same chain with nothing appended since. An older tail
// would have its next link overwritten and the entries behind it lost.
void appendTo(ACP_SET_KRV* t, bool bySrc, u32 chain, u32 tail, u32 idx) {
    if (tail == SCM_NONE)
        (bySrc ? t->headBySrc[chain] : t->headByDst[chain]) = idx;
    else
        (bySrc ? t->entries[tail].nextBySrc : t->entries[tail].nextByDst) = idx;
}

// Stores one entry (dup: skip when an equal valid entry exists). Returns
// 0 or 0x80000002.
i32 addEntry(SCM_SHADER_INFO_KRV* sh, ACP_SET_KRV* t, u32 d, u32 dk, u32 s, u32 sk, const u8* swz, u8 firstSel,
             bool useFirstSel, MIR_INST_KRV* inst, u32 cse, bool dup) {
    u32 srcTail = SCM_NONE, dstTail = SCM_NONE;
    // With dup off this never matches, and the walks below serve only to find the two tails. The
    // swizzle is not compared, so entries that differ only in swizzle count as equal.
    auto same = [&](u32 i) {
        const ACP_ENTRY_KRV& e = t->entries[i];
        return dup && e.dstReg == d && e.dstKind == dk && e.srcReg == s && e.srcKind == sk;
    };
    if (walkChain(t, true, s % SCM_ACP_CHAINS, &srcTail, same) != SCM_NONE)
        return SCM_OK;
    if (walkChain(t, false, d % SCM_ACP_CHAINS, &dstTail, same) != SCM_NONE)
        return SCM_OK;
    // Reached with a full table only after an earlier growth failed, since the array is normally
    // enlarged as soon as it fills up.
    if (t->count >= t->capacity)
        return SCM_E_OUTOFMEMORY;
    const u32 idx = t->count;
    ACP_ENTRY_KRV& e = t->entries[idx];
    e.dstReg = d;
    e.srcReg = s;
    e.dstKind = dk;
    e.srcKind = sk;
    std::memcpy(e.swizzle, swz, 4);
    if (useFirstSel)
        e.swizzle[0] = firstSel;
    e.nextBySrc = SCM_NONE;
    e.nextByDst = SCM_NONE;
    e.valid = 1;
    e.cseCopy = cse;
    e.inst = inst;
    appendTo(t, true, s % SCM_ACP_CHAINS, srcTail, idx);
    appendTo(t, false, d % SCM_ACP_CHAINS, dstTail, idx);
    ++t->count;
    // Grows after the append, so a free slot is ready for the next call. If this fails, the new
    // entry is already chained and counted although an error is returned. The array may move here,
    // so references into it, such as e, must not be used afterwards.
    if (t->count == t->capacity) {
        void* arr = t->entries;
        if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &t->capacity, SCM_ACP_GROW,
                                            sizeof(ACP_ENTRY_KRV)) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        t->entries = static_cast<ACP_ENTRY_KRV*>(arr);
    }
    return SCM_OK;
}

// One bit per entry, 32 to a word: entry 37 is bit 5 of word 1. The vector must have room for
// every entry number of the table.
void setBit(u32* v, u32 i) { v[i >> 5] |= 1u << (i & 31u); }
bool testBit(const u32* v, u32 i) { return (v[i >> 5] >> (i & 31u)) & 1u; }

// Removes (or marks) one entry found valid by a chain walk.
void dropEntry(ACP_SET_KRV* t, u32 i, u32* killVector, u32 markOnly) {
    // In mark mode the entry stays valid and only its number is recorded, so a caller can collect
    // what a block kills without changing the table.
    if (markOnly) {
        if (killVector != nullptr)
            setBit(killVector, i);
    } else {
        t->entries[i].valid = 0;
    }
}

}  // namespace

// Besides the register and kind, this brings the channel selection and swizzle into line with the
// new register. Immediates and predefined constants return early, as they have no channel to
// derive.
void scmSetSourceRegister_krv(MIR_SRC_REG* s, u32 reg, u32 kind) {
    s->regNum = reg;
    s->kind = kind;
    if (kind == SCM_MK_IMM || kind == SCM_MK_PDC)
        return;
    if (s->chanBits & SCM_CHAN_SEL_MASK)
        s->chanBits = static_cast<u8>((s->chanBits & ~SCM_CHAN_SEL_MASK) | ((reg & 3u) << SCM_CHAN_SEL_SHIFT));
    // For register 6 the swizzle becomes 2, 3, 0, 1, or 2, 2, 2, 2 when broadcast. An all-zero
    // swizzle is left as it is.
    if (s->swizzle[0] | s->swizzle[1] | s->swizzle[2] | s->swizzle[3]) {
        const bool bcast = (s->chanBits & SCM_CHAN_BROADCAST) != 0;
        for (u32 k = 0; k < 4; ++k)
            s->swizzle[k] = static_cast<u8>(bcast ? (reg & 3u) : ((reg + k) & 3u));
    }
}

void scmSetDestinationRegister_krv(MIR_INST_KRV* m, u32 reg, u32 kind) {
    m->dstReg = reg;
    m->dstKind = kind;
    if (m->dstFlags & SCM_DSTF_CHAN_MASK)
        m->dstFlags = static_cast<u8>((m->dstFlags & ~SCM_DSTF_CHAN_MASK) | ((reg & 3u) << SCM_DSTF_CHAN_SHIFT));
}

// Example within one register kind: destination 4, source 5, two repetitions. Repetition 0 copies
// 5 to 4 and repetition 1 copies 6 to 5. Afterwards 5 no longer holds what 4 received, so
// repetition 0 fails, while repetition 1 holds because nothing wrote 6.
bool scmCopyRepetitionHolds_krv(const MIR_INST_KRV* m, u32 k) {
    const u32 src = copySource(m, k);
    if (m->src[0].kind != m->dstKind)
        return true;
    // All repetitions read before any writes: a source another repetition
    // overwrites no longer holds the value copied.
    for (u32 j = 0; j <= (m->auxValue & 3u); ++j)
        if (chanStep(m->dstReg, j) == src && j != k)
            return false;
    return true;
}

// Accepts only moves whose destination ends up with exactly the source's value, so that a reader
// of the destination can read the source instead. Each test below rules out one way in which the
// two could differ or could not be tracked.
bool scmIsCopyInst_krv(const MIR_INST_KRV* m, bool forGlobal) {
    if (m == nullptr || (m->opcode != EU_OP_MOV && m->opcode != EU_OP_FMOV))
        return false;
    const MIR_SRC_REG& s = m->src[0];
    if (s.modifier != 0 || s.kind == SCM_MK_LR || m->dstKind == SCM_MK_LR)
        return false;
    if (m->opcode == EU_OP_MOV && m->dstKind == SCM_MK_P && s.kind != SCM_MK_P)
        return false;
    if (m->opcode == EU_OP_FMOV && m->dstShift != 0)
        return false;
    if (m->dstResultMod != 0 && m->dstResultMod != 2 && m->dstResultMod != 16)
        return false;
    if (m->mirFlags & SCM_MIRF_NO_COPY)
        return false;
    // A guarded copy may not execute, and the destination would then keep its old value.
    if (m->pred[SCM_PRED_GUARD].valid)
        return false;
    // With an indexed kind, the register really accessed is not known from the number in the
    // instruction.
    if (s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS || m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS)
        return false;
    // A predicate copied into a general register (or the other way) is not
    // a value copy the readers can take over; a predicate may take the
    // constants true (all ones) and false.
    const bool constPred = s.kind == SCM_MK_IMM && (s.regNum == 0 || s.regNum == 0xFFFFFFFFu);
    if (m->dstKind == SCM_MK_P ? s.kind != SCM_MK_P && !constPred : s.kind == SCM_MK_P)
        return false;
    // Global tracking leaves out destinations from SCM_REG_OUTPUT_BASE upward; block-local
    // tracking accepts them.
    return !forGlobal || m->dstReg < SCM_REG_OUTPUT_BASE;
}

// True for a move that changes nothing because it writes each register with its own value.
bool scmIsSelfCopy_krv(const MIR_INST_KRV* m) {
    if (m == nullptr || (m->opcode != EU_OP_MOV && m->opcode != EU_OP_FMOV))
        return false;
    const MIR_SRC_REG& s = m->src[0];
    if (s.modifier != 0 || s.kind == SCM_MK_LR || m->dstKind == SCM_MK_LR)
        return false;
    if (m->opcode == EU_OP_FMOV && m->dstShift != 0)
        return false;
    if (m->dstResultMod != 0 && m->dstResultMod != 2 && m->dstResultMod != 16)
        return false;
    if ((m->mirFlags & SCM_MIRF_NO_COPY) || m->pred[SCM_PRED_GUARD].valid)
        return false;
    // Saturation changes the value; a partial-precision mark does not.
    if (m->dstResultMod & 1u)
        return false;
    if (s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS)
        return false;
    // A broadcast with more than one repetition is no self copy even when the numbers match: with
    // register 4 on both sides, the second repetition writes the value of 4 into 5.
    return m->dstReg == s.regNum && m->dstKind == s.kind && !(s.chanBits & SCM_CHAN_BROADCAST && m->auxValue > 0);
}

ACP_SET_KRV* scmAcpTable_krv(SCM_SHADER_INFO_KRV* sh, u32 sel) {
    if (sh == nullptr || sh->compileState == nullptr)
        return nullptr;
    return tableRef(sh, sel);
}

void scmFreeACPSet_krv(SCM_SHADER_INFO_KRV* sh, u32 sel) {
    if (sh == nullptr || sh->compileState == nullptr)
        return;
    ACP_SET_KRV*& t = tableRef(sh, sel);
    if (t == nullptr)
        return;
    scmFreeCompilerMemory_krv(sh->compilerInfo, t->entries);
    scmFreeCompilerMemory_krv(sh->compilerInfo, t);
    // Clearing the slot makes later lookups report nothing, and the next scmInitACPSet allocates a
    // new record.
    t = nullptr;
}

// Usable both for the first set-up and to empty an existing table, whose record is reused. The
// routine and block numbers matter only for seeding.
i32 scmInitACPSet(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, u32 sel, u32 seed) {
    if (sh == nullptr || sh->compileState == nullptr)
        return SCM_E_OUTOFMEMORY;
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    ACP_SET_KRV*& t = tableRef(sh, sel);
    if (t == nullptr) {
        void* rec = nullptr;
        if (scmAllocateCompilerMemory_krv(ci, sizeof(ACP_SET_KRV), &rec) != SCM_OK || rec == nullptr)
            return SCM_E_OUTOFMEMORY;
        std::memset(rec, 0, sizeof(ACP_SET_KRV));
        t = static_cast<ACP_SET_KRV*>(rec);
    }
    scmFreeCompilerMemory_krv(ci, t->entries);
    // Cleared before the new allocation, so that a failure leaves an empty table with null
    // entries. Inserts then report out of memory, and removals and lookups do nothing.
    t->entries = nullptr;
    t->count = 0;
    t->capacity = 0;
    // SCM_NONE marks an empty chain; zero would name entry 0.
    for (u32 i = 0; i < SCM_ACP_CHAINS; ++i)
        t->headBySrc[i] = t->headByDst[i] = SCM_NONE;
    void* arr = nullptr;
    if (scmAllocateCompilerMemory_krv(ci, SCM_ACP_GROW * sizeof(ACP_ENTRY_KRV), &arr) != SCM_OK || arr == nullptr)
        return SCM_E_OUTOFMEMORY;
    std::memset(arr, 0, SCM_ACP_GROW * sizeof(ACP_ENTRY_KRV));
    t->entries = static_cast<ACP_ENTRY_KRV*>(arr);
    t->capacity = SCM_ACP_GROW;
    if (!seed || sel == 0)
        return SCM_OK;
    const ACP_SET_KRV* g = sh->compileState->globalACP;
    BASIC_BLOCK* b = scmGetBlock_krv(sh, routine, block);
    const CP_VECTORS_KRV* cp = b != nullptr ? static_cast<const CP_VECTORS_KRV*>(b->cpVectors) : nullptr;
    // Without global copies or vectors the block simply starts empty. That loses possible
    // replacements but stays correct.
    if (g == nullptr || g->count == 0 || cp == nullptr)
        return SCM_OK;
    // Each copy of CPin is seeded for exactly the repetition its entry
    // stands for: another repetition of the same copy may be overwritten on
    // some path into the block.
    for (u32 i = 0; i < g->count; ++i) {
        // Bit i stands for global entry i, so the global table must not be rebuilt between
        // computing the vectors and this call.
        if (!testBit(cp->cpIn, i))
            continue;
        const ACP_ENTRY_KRV& e = g->entries[i];
        MIR_INST_KRV* m = e.inst;
        // The instruction may have been rewritten since its entry was made, so it has to pass the
        // copy test again, and below one of its repetitions must still give the recorded registers
        // and kinds.
        if (m == nullptr || !scmIsCopyInst_krv(m, true))
            continue;
        bool current = false;
        for (u32 k = 0; k <= (m->auxValue & 3u) && !current; ++k)
            current = chanStep(m->dstReg, k) == e.dstReg && m->dstKind == e.dstKind && copySource(m, k) == e.srcReg &&
                      m->src[0].kind == e.srcKind;
        if (!current)
            continue;
        // The swizzle is read from the global array, which growth of the block table does not
        // move.
        const i32 st = addEntry(sh, t, e.dstReg, e.dstKind, e.srcReg, e.srcKind, e.swizzle, 0, false, m, 0, true);
        if (st != SCM_OK)
            return st;
    }
    return SCM_OK;
}

// Does not drop older entries that involve the registers written. Call the remove functions for
// this instruction's writes first; done afterwards, they would drop the new entries too.
i32 scmInsertACP(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 writeMask, u32 sel, u32 cseCopy) {
    if (sh == nullptr || sh->compileState == nullptr || m == nullptr)
        return SCM_OK;
    ACP_SET_KRV* t = tableRef(sh, sel);
    if (t == nullptr || t->entries == nullptr)
        return SCM_E_OUTOFMEMORY;
    for (u32 k = 0; k <= (m->auxValue & 3u); ++k) {
        if (!scmCopyRepetitionHolds_krv(m, k))
            continue;
        // Destination 8, source 5 and a low auxValue of 2 give three pairs: 8 from 5, 9 from 6 and
        // 10 from 7.
        const u32 d = chanStep(m->dstReg, k), s = copySource(m, k);
        const u32 before = t->count;
        i32 st = addEntry(sh, t, d, m->dstKind, s, m->src[0].kind, m->src[0].swizzle, 0, false, m, cseCopy, true);
        if (st != SCM_OK)
            return st;
        // addEntry returns SCM_OK for a skipped duplicate as well, so only the count tells the two
        // apart. For a duplicate, the entries per mask bit are left out too.
        if (t->count == before)
            continue;
        for (u32 j = 0; j < 4; ++j) {
            if (!((writeMask >> j) & 1u))
                continue;
            // Each set mask bit adds an entry that differs only in its first swizzle value, so the
            // duplicate test is turned off. A mask of 5 adds two, for j = 0 and j = 2, which makes
            // three entries for this repetition.
            st = addEntry(sh, t, d, m->dstKind, s, m->src[0].kind, m->src[0].swizzle, m->src[0].swizzle[j], true, m,
                          cseCopy, false);
            if (st != SCM_OK)
                return st;
        }
    }
    return SCM_OK;
}

// Drops the copies that a write to this one register ends, whether it was their source or their
// destination. An instruction that writes several channels needs one call per register.
void scmRemoveFromACP(SCM_SHADER_INFO_KRV* sh, u32 reg, u32 writeMask, u32 kind, u32* killVector, u32 markOnly,
                      u32 sel) {
    (void)writeMask;
    ACP_SET_KRV* t = scmAcpTable_krv(sh, sel);
    if (t == nullptr || t->entries == nullptr)
        return;
    auto hit = [&](u32 i) {
        const ACP_ENTRY_KRV& e = t->entries[i];
        if ((e.dstReg == reg && e.dstKind == kind) || (e.srcReg == reg && e.srcKind == kind))
            dropEntry(t, i, killVector, markOnly);
        // Returning false keeps the walk going, since several entries can involve the same
        // register.
        return false;
    };
    // Both walks are needed: the first finds copies that read the register, the second those that
    // wrote it. Registers 5 and 37 share chain 5, which is why the callback still compares number
    // and kind.
    walkChain(t, true, reg % SCM_ACP_CHAINS, nullptr, hit);
    walkChain(t, false, reg % SCM_ACP_CHAINS, nullptr, hit);
}

void scmRemoveHiddenWritesFromACP_krv(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m, u32* killVector, u32 markOnly,
                                      u32 sel) {
    ACP_SET_KRV* t = scmAcpTable_krv(sh, sel);
    if (t == nullptr || t->entries == nullptr || m == nullptr)
        return;
    const bool call = m->instClass == SCM_FLOW_CALL || m->instClass == SCM_FLOW_CALL_COND;
    const bool indexedWrite =
        (m->opcode & SCM_EUA_DST) && (m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS);
    if (!call && !indexedWrite)
        return;
    // The registers written are not known here, so no single chain can be chosen and the whole
    // table is scanned.
    for (u32 i = 0; i < t->count; ++i) {
        const ACP_ENTRY_KRV& e = t->entries[i];
        if (!e.valid)
            continue;
        // A called routine may write any register; an element-indexed write
        // may write any register of the indexed ranges.
        const bool ranged = (e.dstKind == SCM_MK_R && e.dstReg >= SCM_REG_INDEXED_BASE) ||
                            (e.srcKind == SCM_MK_R && e.srcReg >= SCM_REG_INDEXED_BASE);
        if (call || ranged)
            dropEntry(t, i, killVector, markOnly);
    }
}

// Returns an entry number of the block table, not a register. Entries are appended at the tail, so
// the oldest valid copy into the register is found, which for one inserted repetition is the entry
// with the unchanged swizzle.
u32 scmCopyValue(SCM_SHADER_INFO_KRV* sh, u32 reg, u32 kind) {
    ACP_SET_KRV* t = scmAcpTable_krv(sh, SCM_ACP_BLOCK);
    if (t == nullptr || t->entries == nullptr)
        return SCM_NONE;
    return walkChain(t, false, reg % SCM_ACP_CHAINS, nullptr, [&](u32 i) {
        return t->entries[i].dstReg == reg && t->entries[i].dstKind == kind;
    });
}

// Looks for a live entry with exactly this destination and source, kinds included, and returns its
// number or SCM_NONE. Swizzles are not compared.
u32 scmIsExistInACP(SCM_SHADER_INFO_KRV* sh, u32 dstReg, u32 dstKind, u32 srcReg, u32 srcKind, u32 sel) {
    ACP_SET_KRV* t = scmAcpTable_krv(sh, sel);
    if (t == nullptr || t->entries == nullptr)
        return SCM_NONE;
    auto same = [&](u32 i) {
        const ACP_ENTRY_KRV& e = t->entries[i];
        return e.dstReg == dstReg && e.dstKind == dstKind && e.srcReg == srcReg && e.srcKind == srcKind;
    };
    const u32 a = walkChain(t, true, srcReg % SCM_ACP_CHAINS, nullptr, same);
    return a != SCM_NONE ? a : walkChain(t, false, dstReg % SCM_ACP_CHAINS, nullptr, same);
}

// Compares the sources only, so copies of one register into two different destinations count as
// the same. A null entry gives 0.
u32 scmIsCopySame(const ACP_ENTRY_KRV* a, const ACP_ENTRY_KRV* b) {
    if (a == nullptr || b == nullptr)
        return 0;
    return a->srcReg == b->srcReg && a->srcKind == b->srcKind ? 1u : 0u;
}
