// Shader compiler: folding the predicate slots of each MIR instruction into
// its one guard (two or three slots are combined into a combined predicate
// register computed just before the instruction, with a small per-block
// cache), and keeping if-conversion predicates alive across calls in
// recursive routines.
//
// A cache entry is also dropped when its combined register is written again
// (the combined numbers wrap after 64), so a hit never names a register that
// holds another combination by then. A recursive call without the ITMS and
// ITML of its save sequence refuses the compile.
#include <cstring>
#include <initializer_list>

#include "scm_regmap.h"
#include "scm_ssa.h"
#include "vog_format.h"

namespace {


// A predicate instruction before `at`: dst kind 2 register dst, sources as given.
MIR_INST_KRV* insertPredOp(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* at, u32 opcode, u32 dst, u32 a, u32 b) {
    MIR_INST_KRV* cursor = at;
    // The cursor is both input and output: it goes in as the insertion point and comes back as the
    // new instruction, so `at` itself stays valid for the caller. The last argument 1 places the
    // new instruction before the cursor, and 0 places it after.
    if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 1) != SCM_OK)
        return nullptr;
    MIR_INST_KRV* m = cursor;
    m->opcode = opcode;
    m->dstKind = SCM_MK_P;
    m->dstReg = dst;
    m->dstIndexReg = 0xFFFF;
    m->dstWriteMask = 0;
    m->dstResultMod = 0;
    m->dstShift = 0;
    m->auxValue = 0;
    m->srcSwapped = 0;
    m->instClass = SCM_FLOW_NONE;
    scmSsaPlainSource_krv(&m->src[0], SCM_MK_P, a);
    scmSsaPlainSource_krv(&m->src[1], SCM_MK_P, b);
    scmSsaPlainSource_krv(&m->src[2], SCM_MK_IMM, 0);
    // Empty slots let the combining operation run unconditionally. Its result may be reused
    // through the cache by later instructions, so it must not depend on one instruction's own
    // predicates.
    for (MIR_PRED_SLOT& p : m->pred)
        p = MIR_PRED_SLOT{0, 0, 0};
    return m;
}

}  // namespace

u32 scmCombinePredOp_krv(u32* usedOr, const MIR_PREDICATE* a, const MIR_PREDICATE* b) {
    // With both inputs negated, !a && !b equals !(a || b), so one OR is enough and the caller
    // reads the result negated. In the other cases an AND gives the guard directly, once combine()
    // has inverted a single negated input.
    if (a->negate == 0 || b->negate == 0) {
        *usedOr = 0;
        return EU_OP_AND;
    }
    *usedOr = 1;
    return EU_OP_OR;
}

// Zeroed entries have valid == 0, so each lookup misses until something is written, and filling
// restarts at entry 0.
void scmClearPredCache_krv(PRED_CACHE_KRV* cache) { std::memset(cache, 0, sizeof(*cache)); }

// Returns the index of a matching entry, or SCM_NONE. The match is by position: p3 in slot 0 with
// p5 in slot 1 does not match the swapped pair, which merely costs a second combination. Slots
// outside the mask are ignored, since their contents mean nothing.
u32 scmReadPredCache_krv(PRED_CACHE_KRV* cache, u32 mask, const MIR_PREDICATE* slots) {
    for (u32 e = 0; e < SCM_PRED_CACHE_ENTRIES; ++e) {
        const PRED_CACHE_ENTRY_KRV& x = cache->entries[e];
        if (!x.valid || x.slotMask != mask)
            continue;
        bool same = true;
        for (u32 k = 0; k < 3 && same; ++k)
            if (mask & (1u << k))
                same = x.regs[k] == slots[k].reg && x.negates[k] == slots[k].negate;
        if (same)
            return e;
    }
    return SCM_NONE;
}

// Replacement is round robin: once the cache is full, the oldest written entry is overwritten,
// whether or not it was hit since. guardNegate is stored because an OR combination has to be read
// negated on a later hit as well.
void scmWritePredCache_krv(PRED_CACHE_KRV* cache, u32 guardNegate, u32 reg, u32 mask, const MIR_PREDICATE* slots) {
    PRED_CACHE_ENTRY_KRV& x = cache->entries[cache->next];
    x.valid = 1;
    x.combined = reg;
    x.guardNegate = guardNegate;
    x.slotMask = mask;
    for (u32 k = 0; k < 3; ++k) {
        x.negates[k] = slots[k].negate;
        x.regs[k] = slots[k].reg;
    }
    cache->next = (cache->next + 1) % SCM_PRED_CACHE_ENTRIES;
}

void scmInvalidatePredCache_krv(PRED_CACHE_KRV* cache, u32 reg) {
    for (PRED_CACHE_ENTRY_KRV& x : cache->entries) {
        if (!x.valid)
            continue;
        // A write makes an entry stale in two ways: the combined register no longer holds the
        // result, or one of the inputs has changed since the result was computed. Inputs count
        // just for slots in the entry's mask.
        bool names = x.combined == reg;
        for (u32 k = 0; k < 3; ++k)
            names = names || ((x.slotMask & (1u << k)) && x.regs[k] == reg);
        if (names)
            x.valid = 0;
    }
}

namespace {

// Combines predicates a and b into a new combined register before `at`; the
// result is the register and its negate flag.
bool combine(SCM_SHADER_INFO_KRV* sh, PRED_CACHE_KRV* cache, MIR_INST_KRV* at, const MIR_PREDICATE& a,
             const MIR_PREDICATE& b, MIR_PREDICATE* out) {
    u32 usedOr = 0;
    const u32 op = scmCombinePredOp_krv(&usedOr, &a, &b);
    const u32 c = scmNextCombinedPredNo_krv(sh);
    // c is about to be overwritten, so entries that refer to it have to go before the new value is
    // computed.
    scmInvalidatePredCache_krv(cache, c);
    u32 ra = a.reg, rb = b.reg;
    // Exactly one input is negated here. NOR of a register with itself is its inverse, and c
    // serves as the temporary. For p3 && !p5 this emits c = NOR(p5, p5), then c = AND(p3, c), and
    // the guard is c without negation.
    if (a.negate != b.negate) {
        const MIR_PREDICATE& neg = a.negate ? a : b;
        if (insertPredOp(sh, at, EU_OP_NOR, c, neg.reg, neg.reg) == nullptr)
            return false;
        (a.negate ? ra : rb) = c;
    }
    if (insertPredOp(sh, at, op, c, ra, rb) == nullptr)
        return false;
    *out = MIR_PREDICATE{c, 1, usedOr};
    return true;
}

}  // namespace

// Walks each reachable block once, derives every instruction's guard from its slots 0 to 2, and
// inserts combining operations where the cache has no answer. Instructions without a valid slot
// keep the guard they have. The only failure reported is running out of memory, and by then
// earlier instructions may already be rewritten.
i32 scmMergePredicates_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, sizeof(PRED_CACHE_KRV), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    PRED_CACHE_KRV* cache = static_cast<PRED_CACHE_KRV*>(mem);
    i32 result = SCM_OK;
    const u32 n = scmSsaUsedBlocks_krv(rt);
    for (u32 b = 2; b < n && result == SCM_OK; ++b) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        if (bb->unreachable || bb->firstMir == nullptr)
            continue;
        // A combined register computed in one block need not have been computed on every path into
        // the next, so no entry may outlive its block.
        scmClearPredCache_krv(cache);
        for (MIR_INST_KRV* m = bb->firstMir; m != nullptr && result == SCM_OK; m = m->next) {
            // The instruction list runs on into the following block, so the walk has to stop at
            // lastMir. Combining operations go in before m and are therefore not visited
            // themselves.
            const bool last = m == bb->lastMir;
            u32 mask = 0, present = 0;
            for (u32 k = 0; k < 3; ++k)
                if (m->pred[k].valid) {
                    mask |= 1u << k;
                    present++;
                }
            MIR_PREDICATE& guard = m->pred[SCM_PRED_GUARD];
            if (present == 1) {
                const MIR_PREDICATE& s = m->pred[__builtin_ctz(mask)];
                guard = MIR_PREDICATE{s.reg, 1, s.negate};
            } else if (present >= 2) {
                const u32 hit = scmReadPredCache_krv(cache, mask, m->pred);
                if (hit != SCM_NONE) {
                    guard = MIR_PREDICATE{cache->entries[hit].combined, 1, cache->entries[hit].guardNegate};
                } else {
                    // Picks the two lowest valid slots. Mask 101 gives slots 0 and 2, mask 110
                    // gives 1 and 2, and mask 111 gives 0 and 1, with slot 2 folded in by the
                    // second combine().
                    const MIR_PREDICATE& a = m->pred[0].valid ? m->pred[0] : m->pred[1];
                    const MIR_PREDICATE& bsl = (m->pred[0].valid && m->pred[1].valid) ? m->pred[1] : m->pred[2];
                    MIR_PREDICATE g;
                    bool ok = combine(sh, cache, m, a, bsl, &g);
                    // g is input and output at once. This works because combine() reads its inputs
                    // first and stores to *out as its last step. The intermediate register is not
                    // cached, just the final one.
                    if (ok && present == 3)
                        ok = combine(sh, cache, m, g, m->pred[2], &g);
                    if (!ok) {
                        // Leaves through the common exit instead of returning, so that the cache
                        // memory is still freed.
                        result = SCM_E_OUTOFMEMORY;
                        break;
                    }
                    guard = g;
                    scmWritePredCache_krv(cache, g.negate, g.reg, mask, m->pred);
                }
            }
            // Done after m's guard is settled, because m reads the predicate values from before
            // its own write. If m overwrites one of its own inputs, this also drops the entry just
            // added for it.
            if (m->dstKind == SCM_MK_P && (m->opcode & SCM_EUA_DST))
                scmInvalidatePredCache_krv(cache, m->dstReg);
            if (last)
                break;
        }
    }
    // The combining instructions placed before a routine's first instruction.
    if (rt->blocks[2].used && rt->blocks[2].firstMir != nullptr)
        rt->firstMir = rt->blocks[2].firstMir;
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return result;
}

// ---------------------------------------------------------------------------
// Predicates across recursive calls.
// ---------------------------------------------------------------------------
i32 scmSaveRestoreAroundCall(SCM_SHADER_INFO_KRV* sh, ROUTINE_KRV* rt, MIR_INST_KRV* call, u32 reg, u32 k) {
    MIR_INST_KRV* itms = nullptr;
    // Finds the nearest ITMS before the call without leaving the routine. firstMir is itself
    // examined before the walk stops there.
    for (MIR_INST_KRV* m = call->prev; m != nullptr && m->routineIndex == call->routineIndex; m = m->prev) {
        if (m->opcode == EU_OP_ITMS) {
            itms = m;
            break;
        }
        if (m == rt->firstMir)
            break;
    }
    MIR_INST_KRV* itml = nullptr;
    for (MIR_INST_KRV* m = call->next; m != nullptr && m->routineIndex == call->routineIndex; m = m->next) {
        if (m->opcode == EU_OP_ITML) {
            itml = m;
            break;
        }
        if (m == rt->lastMir)
            break;
    }
    if (itms == nullptr || itml == nullptr) {
        // The status bit doubles as a print-once flag: further calls that fail this way are
        // refused silently.
        if (!(sh->compileStatus & SCM_STATUS_REFUSED))
            OS_PRINT(1, "scm: a recursive call without its scratch save and load\n");
        sh->compileStatus |= SCM_STATUS_REFUSED;
        return SCM_E_NOTSUPPORTED;
    }
    // One general register per call carries all its saved predicates, so both numbers are
    // independent of k.
    const u32 saveReg = itms->src[0].regNum + 2;
    const u32 loadReg = itml->dstReg + 2;
    // Both instructions are made before anything changes.
    MIR_INST_KRV* cursor = itms;
    if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 1) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    MIR_INST_KRV* save = cursor;
    cursor = itml;
    if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 0) != SCM_OK) {
        // Takes the first insertion back, so a failure leaves the instruction list without a
        // half-built pair.
        scmDeleteMirInst_krv(sh, save->routineIndex, scmGetBlock_krv(sh, save->routineIndex, save->blockIndex), save);
        return SCM_E_OUTOFMEMORY;
    }
    MIR_INST_KRV* restore = cursor;
    for (MIR_INST_KRV* m : {save, restore}) {
        m->dstIndexReg = 0xFFFF;
        m->auxValue = 0;
        m->dstResultMod = 0;
        m->dstShift = 0;
        m->instClass = SCM_FLOW_NONE;
        // Empty slots make both instructions unconditional. They also keep the restore from being
        // taken for a reader of slot 2 when the caller's backward walk passes over it.
        for (MIR_PRED_SLOT& p : m->pred)
            p = MIR_PRED_SLOT{0, 0, 0};
        scmSsaPlainSource_krv(&m->src[2], SCM_MK_IMM, 0);
    }
    save->dstKind = SCM_MK_R;
    save->dstReg = saveReg;
    restore->dstKind = SCM_MK_P;
    restore->dstReg = reg;
    // The first predicate overwrites the save register with MOV, and later ones are ORed into it.
    // Each save goes directly before ITMS, hence after the earlier saves, so the MOV runs first
    // and wipes none of them. auxValue grows once per call because the later predicates share that
    // register. For k = 3 srcSwapped is 3 in the save and 35 in the restore.
    if (k == 0) {
        itms->auxValue++;
        itml->auxValue++;
        save->opcode = EU_OP_MOV;
        scmSsaPlainSource_krv(&save->src[0], SCM_MK_P, reg);
        scmSsaPlainSource_krv(&save->src[1], SCM_MK_IMM, 0);
        restore->opcode = EU_OP_MOV;
        scmSsaPlainSource_krv(&restore->src[0], SCM_MK_R, loadReg);
        scmSsaPlainSource_krv(&restore->src[1], SCM_MK_IMM, 0);
    } else {
        save->opcode = EU_OP_OR;
        scmSsaPlainSource_krv(&save->src[0], SCM_MK_R, saveReg);
        scmSsaPlainSource_krv(&save->src[1], SCM_MK_P, reg);
        save->srcSwapped = static_cast<i32>(k);
        restore->opcode = EU_OP_AND;
        scmSsaPlainSource_krv(&restore->src[0], SCM_MK_P, SCM_PRED_RESTORE_MASK);
        scmSsaPlainSource_krv(&restore->src[1], SCM_MK_R, loadReg);
        restore->srcSwapped = static_cast<i32>(k + 32);
    }
    return SCM_OK;
}

// For each call from one recursive routine to another, finds the region predicates that are read
// after the call in slot 2 and has each one saved and restored around it. The first error ends the
// pass, and pairs inserted before it stay.
i32 scmSavePredicateForRecursive_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    i32 result = SCM_OK;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        if ((rt->routineFlags & SCM_RTF_RECURSIVE) == 0 || rt->blocks == nullptr)
            continue;
        const u32 n = scmSsaUsedBlocks_krv(rt);
        for (u32 b = 2; b < n; ++b) {
            BASIC_BLOCK* bb = &rt->blocks[b];
            MIR_INST_KRV* call = bb->lastMir;
            if (bb->unreachable || call == nullptr ||
                (bb->flowType != SCM_FLOW_CALL && bb->flowType != SCM_FLOW_CALL_COND))
                continue;
            u32 cursor = SCM_NONE, callee = SCM_NONE;
            // Calls to a non-recursive callee need no saving here, and after a call that ends the
            // routine there is no reader left.
            if (!scmFindNextRoutineIndex_krv(sh, call->targetInterface, &cursor, call->callSite, &callee) ||
                callee >= sh->routineCount || (s->routines[callee].routineFlags & SCM_RTF_RECURSIVE) == 0 ||
                call == rt->lastMir)
                continue;
            // Restarts at 0 for each call, so that its first predicate takes the MOV form that
            // initialises the save register.
            u32 saved = 0;
            for (MIR_INST_KRV* i = rt->lastMir; i != nullptr && i != call; i = i->prev) {
                const MIR_PREDICATE& p2 = i->pred[2];
                if (!p2.valid || p2.reg < SCM_PRED_REGION_BASE)
                    continue;
                bool nearer = false;
                // Looks between the call and i for an instruction that writes the register or
                // reads it in slot 2. After a write, i does not need the value from before the
                // call; after a read, that nearer reader triggers the save. With two readers of
                // the same predicate, just the one closest to the call gets here, so the register
                // is saved once.
                for (MIR_INST_KRV* j = call->next; j != nullptr && j != i && !nearer; j = j->next)
                    nearer = (j->dstKind == SCM_MK_P && (j->opcode & SCM_EUA_DST) && j->dstReg == p2.reg) ||
                             (j->pred[2].valid && j->pred[2].reg == p2.reg);
                if (nearer)
                    continue;
                const i32 e = scmSaveRestoreAroundCall(sh, rt, call, p2.reg, saved++);
                if (e < 0) {
                    result = e;
                    break;
                }
            }
            if (result < 0)
                return result;
        }
    }
    return result;
}
