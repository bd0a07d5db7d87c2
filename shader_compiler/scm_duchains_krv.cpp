// Reaching definitions of the current register class and the def-use chains:
// the block transfers, the forward solve over all routines, and the usage
// walk that records every read on the definitions that reach it (vector
// groups, load and memory marks, zero substitution of never-written reads).

#include <cstring>

#include "scm_controlflow.h"
#include "scm_dfa.h"
#include "scm_regmap.h"
#include "vog_format.h"

// Solves which definitions of one register class reach each block, then replays the blocks to tie
// reads to those definitions. scmFindDuChains_krv drives it: it sizes the vectors, summarises
// blocks, runs the solver and starts the usage walk. One transfer function serves both passes,
// building gen and kill when given a kill vector and advancing a live set when given null, so the
// two agree on what a write does. Definitions and usages refer to one another by table index, with
// SCM_NONE as the end. Thread-local tail and group lists exist just while the walk runs, and the
// closing queries follow the finished chains.
u32 scmDefMatchesReg_krv(const DEFINITION_KRV* def, u32 reg) {
    if (reg >= SCM_REG_INDEXED_BASE)
        return (def->flags & SCM_DEF_INDEXED_RANGE) &&
                       def->group == (reg - SCM_REG_INDEXED_BASE) / SCM_REG_INDEXED_RANGE
                   ? 1u
                   : 0u;
    return def->reg == reg ? 1u : 0u;
}

namespace {

// Indexed ranges share chain 0 and other registers use their low 8 bits, so register 260 lands in
// chain 4 beside register 4. A chain therefore mixes registers, and callers must still test each
// entry with scmDefMatchesReg_krv.
u32 chainOf(u32 reg) { return reg >= SCM_REG_INDEXED_BASE ? 0u : (reg & 255u); }

// Steps to channel c without leaving the register's group of four: register 6 with c = 3 gives ((6
// + 3) & 3) + 4 = 5, not 9.
u32 channelReg(u32 reg, u32 c) { return ((reg + c) & 3u) + (reg & ~3u); }

bool guardValid(const MIR_INST_KRV* m) { return m->pred[SCM_PRED_GUARD].valid != 0; }

// A predicated or partial write that leaves the register's other definitions alive.
bool partialWriter(const MIR_INST_KRV* m) {
    const bool pv = guardValid(m);
    const bool pw = ((m->mirFlags & SCM_MIRF(17)) && (m->mirFlags & SCM_MIRF(19))) || m->dstKind == SCM_MK_ADR;
    if (!pv && !pw)
        return false;
    // A guard that is the constant-true predicate makes the write unconditional, so it replaces
    // older definitions like an unguarded one. This test comes before the final return, so it also
    // overrides the flag and address-kind case found above.
    if (pv && m->pred[SCM_PRED_GUARD].reg == SCM_PRED_ALWAYS)
        return false;
    // An instruction that writes the very predicate guarding it counts as a full write, so older
    // definitions of that predicate are killed.
    if (pv && m->dstKind == SCM_MK_P && m->dstReg == m->pred[SCM_PRED_GUARD].reg)
        return false;
    return true;
}

bool touchesAddressRegister(const MIR_INST_KRV* m) {
    return ((m->mirFlags & SCM_MIRF(17)) && !(m->mirFlags & SCM_MIRF(19))) || m->dstKind == SCM_MK_ADR ||
           m->src[0].kind == SCM_MK_ADR;
}

bool isLinkOp(u32 opcode) { return opcode == EU_OP_BL_2SRC || opcode == EU_OP_IBL || opcode == EU_OP_BLR; }

const u32 kFlagPredicates[5] = {SCM_PRED_FLAG_NEGATIVE, SCM_PRED_FLAG_ZERO, SCM_PRED_FLAG_OVERFLOW,
                                SCM_PRED_FLAG_CARRY, SCM_PRED_FLAG_NAN};

// The last usage of every definition while the usage walk runs, so that a
// usage joins the end of its definition's chain without walking it.
thread_local u32* t_chainTails = nullptr;
// Must equal the length of the tails array. Indices at or beyond it fall back to walking the chain
// in appendToChain.
thread_local u32 t_chainTailCount = 0;

// Links usage u as the last one of def, so a chain keeps the order in which reads were recorded.
// The index must be def's own position in the table, because the tail is looked up by it.
void appendToChain(USES_LIST_KRV* uses, DEFINITION_KRV* def, u32 index, u32 u) {
    uses->uses[u].nextOfDef = SCM_NONE;
    // The first usage becomes the head. After that the remembered tail gives a direct link, and
    // the loop is the slow path for calls made with no tail array or with no tail noted yet for
    // this definition.
    if (def->firstUse == SCM_NONE) {
        def->firstUse = u;
    } else if (t_chainTails != nullptr && index < t_chainTailCount && t_chainTails[index] != SCM_NONE) {
        uses->uses[t_chainTails[index]].nextOfDef = u;
    } else {
        u32 t = def->firstUse;
        while (uses->uses[t].nextOfDef != SCM_NONE)
            t = uses->uses[t].nextOfDef;
        uses->uses[t].nextOfDef = u;
    }
    // The tail has to follow every append. A stale one would make the next append overwrite a link
    // in the middle of the chain and drop the usages behind it.
    if (t_chainTails != nullptr && index < t_chainTailCount)
        t_chainTails[index] = u;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transfers.
// ---------------------------------------------------------------------------
void scmUpdateReachingDefsFlow_krv(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, u32* gen, u32* kill) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    DEFINITIONS_LIST_KRV* d = s->defs;
    // The mode decides what a write does to the other definitions of the same register. A plain
    // register can be replaced outright, an indexed range is touched at an unknown element so
    // nothing is killed, and the output case applies when the shader has relative destinations or
    // a patch range.
    enum { kPlain, kRange, kOutput } mode = kPlain;
    if ((sh->shaderFlags & (SCM_SHF_DST_RELATIVE | SCM_SHF_PATCH_RANGE)) && reg >= SCM_REG_OUTPUT_BASE &&
        reg <= SCM_REG_HS_OUTPUT_END)
        mode = kOutput;
    else if (reg >= SCM_REG_INDEXED_BASE)
        mode = kRange;
    u32 own = SCM_NONE;
    bool other = false;
    const bool partial = partialWriter(inst);
    const bool realGuard = scmMirGuardReg_krv(inst) != SCM_NONE;
    u32 guard = 0;
    // The counter bounds the walk by the table size, so a chain that loops back on itself cannot
    // hang the compile.
    for (u32 i = d->hashHead[chainOf(reg)]; i != SCM_NONE && i < d->count && guard++ <= d->count;
         i = d->defs[i].nextInChain) {
        DEFINITION_KRV* def = &d->defs[i];
        if (!scmDefMatchesReg_krv(def, reg))
            continue;
        // The instruction's own definition starts to reach from here. In the block summary it also
        // enters kill, which is harmless because gen is added after kill is taken away. In the
        // usage walk its list of predicated redefinitions restarts, since a new value has not been
        // redefined yet.
        if (def->inst == inst) {
            scmBitSet(gen, i);
            if (kill != nullptr)
                scmBitSet(kill, i);
            else
                def->predRedefs = nullptr;
            own = i;
            continue;
        }
        if (mode == kPlain) {
            if (partial) {
                // A partial write leaves the older definition reaching, so both stay in the set.
                // The usage walk also hangs a note on the older definition, which lets a later
                // read under the same guard skip it. If no node can be had, the older definition
                // merely stays visible to such reads.
                if (kill == nullptr) {
                    SCM_PRED_REDEF_KRV* n = static_cast<SCM_PRED_REDEF_KRV*>(
                        scmAllocateFromLookasideList_krv(sh, &s->redefLookaside));
                    if (n != nullptr) {
                        n->defIndex = scmFindDefForInst_krv(sh, reg, inst, 1);
                        n->inst = inst;
                        n->active = 1;
                        n->next = def->predRedefs;
                        def->predRedefs = n;
                    }
                }
            } else {
                // A full write ends the older definition. Clearing gen handles one made earlier in
                // the same block, while kill stops one arriving from a predecessor. In the usage
                // walk gen is the live set itself, so the clear alone is enough.
                scmBitClear(gen, i);
                if (kill != nullptr)
                    scmBitSet(kill, i);
            }
        } else if (mode == kRange) {
            if (scmBitTest(gen, i))
                other = true;
        } else if (def->flags & SCM_DEF_IO_REG) {
            if (scmBitTest(gen, i) && own == SCM_NONE)
                other = true;
            if (kill != nullptr && !realGuard)
                scmBitSet(kill, i);
        }
    }
    // The mark is set in the usage walk, where gen holds what really reaches this point. The block
    // summary sees just its own block and could not tell whether another definition arrives from
    // outside.
    if (kill == nullptr && own != SCM_NONE && mode != kPlain && !other)
        d->defs[own].flags2 |= SCM_DEF2_SOLE;
}

namespace {

// Applies `fn(reg)` to every register of the class that `m` defines (the
// block transfers; `walk` selects the usage walk's variant).
template <class F>
void forEachDefinedReg(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 cls, bool walk, F&& fn) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 kind = scmClassMirKind_krv(cls);
    if (cls == SCM_CLASS_ADR && !walk && touchesAddressRegister(m)) {
        for (u32 r = 0; r <= (m->auxValue & 3u); ++r)
            fn(r);
    }
    // The link register: the usage walk applies the same transfer at BL, IBL
    // and BLR as the block summary, so the walk's reaching set stays the
    // one the solve computed.
    if (cls == SCM_CLASS_LR && isLinkOp(m->opcode))
        fn(0);
    // The low two bits of auxValue hold the channel count minus one, and channels missing from the
    // written mask are passed over. With a count field of 2, a mask of binary 101 and dstReg 9,
    // the registers given to fn are 9 and 11.
    if ((m->opcode & SCM_EUA_DST) && m->dstKind == kind) {
        const u32 written = scmMirWrittenChannels_krv(m);
        for (u32 c = 0; c <= (m->auxValue & 3u); ++c)
            if (written & (1u << c))
                fn(channelReg(m->dstReg, c));
    }
    if (cls == SCM_CLASS_CRF && m->dstKind == SCM_MK_R_I) {
        // The element is known at run time, so each output it could hit is treated as written.
        // Here the channel is fixed and the bit set tells which groups count: with ch = 1 and
        // hsLastGroup = 2, bits 1, 5 and 9 are tested. The limit of 128 keeps the test inside the
        // set.
        if (scmShaderType_krv(sh) == SCM_TYPE_HULL && (m->dstFlags & SCM_DSTF_HS_REL)) {
            const u32 ch = (m->dstFlags & SCM_DSTF_CHAN_MASK) >> SCM_DSTF_CHAN_SHIFT;
            const u32* set = (m->dstFlags & SCM_DSTF_HS_FORK) ? s->hsOutBitsA : s->hsOutBitsB;
            for (u32 k = 0; k <= s->hsLastGroup && 4u * k + ch < 128u; ++k)
                if (scmBitTest(set, 4u * k + ch))
                    fn(SCM_REG_HS_OUTPUT_BASE + 4u * k + ch);
        } else {
            // Without the hull-relative flag the channel is not narrowed either, so whole groups
            // are reported: first group 2 and last group 3 give the eight registers from
            // SCM_REG_OUTPUT_BASE + 8 to + 15.
            for (u32 k = sh->firstOutputGroup & 0xFFu; k <= (sh->lastOutputGroup & 0xFFu); ++k)
                for (u32 c = 0; c < 4; ++c)
                    fn(SCM_REG_OUTPUT_BASE + 4u * k + c);
        }
    }
    if (cls == SCM_CLASS_CRF && m->dstKind == SCM_MK_R_XS) {
        SCM_XSHARP_INFO_KRV* xs = scmGetXSharpInfo_krv(sh, m->dstIndexReg);
        // One register number stands for the whole range, because scmDefMatchesReg_krv compares
        // range numbers rather than elements.
        if (xs != nullptr)
            fn(xs->firstReg);
    }
    // Setting the condition flags writes five predicates at once. An instruction whose destination
    // is itself a predicate is left out, as its write was reported above through dstReg.
    if (cls == SCM_CLASS_PRED && (m->mirFlags & SCM_MIRF_SET_CC) &&
        !((m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_P)) {
        for (u32 p : kFlagPredicates)
            fn(p);
    }
}

// Runs fn once per group repeat with m->dstReg moved on by four registers each time. The field
// holds repeats minus one, so 0 still gives one pass, and a field of 2 with dstReg 8 gives 8, 12
// and 16. fn returns false to stop early.
template <class F>
void forEachGroupRepeat(MIR_INST_KRV* m, F&& fn) {
    const u32 groups = (m->mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK) >> SCM_MIRF2_GROUPREPEAT_SHIFT;
    const u32 saved = m->dstReg;
    for (u32 r = 0; r <= groups; ++r) {
        m->dstReg = saved + 4u * r;
        bool stop = !fn();
        // The register is put back before the stop test, so the instruction leaves unchanged even
        // when fn fails. A change fn itself made to dstReg would be lost here.
        m->dstReg = saved;
        if (stop)
            return;
    }
}

}  // namespace

// Prepares a routine's flow record for a solve: its block order and zeroed vectors. Both buffers
// are kept between calls and replaced when too small, so a later class with fewer definitions
// allocates nothing. The stride is in 32-bit words and must be the same one used to size the entry
// vector.
i32 scmSetupRoutineFlow_krv(SCM_SHADER_INFO_KRV* sh, u32 r, u32 stride, bool postOrder) {
    ROUTINE_KRV* rt = &sh->compileState->routines[r];
    ROUTINE_FLOW_KRV* f = rt->flow;
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    if (f->capacity < rt->blockCapacity || f->blocks == nullptr) {
        scmFreeCompilerMemory_krv(ci, f->blocks);
        // The fields are reset before the new request, so a failed allocation leaves an empty
        // record and not a pointer to freed memory.
        f->blocks = nullptr;
        f->capacity = 0;
        void* p = nullptr;
        const u64 bytes = static_cast<u64>(rt->blockCapacity) * sizeof(BLOCKFLOW_KRV);
        if (bytes == 0 || bytes > 0x7FFFFFFFull ||
            scmAllocateCompilerMemory_krv(ci, static_cast<u32>(bytes), &p) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        f->blocks = static_cast<BLOCKFLOW_KRV*>(p);
        f->capacity = rt->blockCapacity;
    }
    // The graph walks use the visited marks, so those of an earlier walk have to go first. Used
    // blocks are expected to sit together at the front, as the loop ends at the first unused one.
    for (u32 b = 0; b < rt->blockCapacity && rt->blocks[b].used; ++b)
        rt->blocks[b].visited = 0;
    int count = 0;
    if (postOrder)
        scmFlowGraphPostOrder_krv(sh, r, 0, f->blocks, &count);
    else
        scmFlowGraphPreOrder_krv(sh, r, 0, f->blocks, &count);
    const u32 m = static_cast<u32>(count);
    // The order is reversed in place for both kinds of walk. A reversed post-order puts a block
    // ahead of its successors except along back edges, which lets a forward solve settle in few
    // rounds. Just the block numbers are swapped, as the other fields are set further down.
    for (u32 i = 0; i < m / 2; ++i) {
        const u32 t = f->blocks[i].block;
        f->blocks[i].block = f->blocks[m - 1 - i].block;
        f->blocks[m - 1 - i].block = t;
    }
    f->count = m;
    // One allocation holds the entry and exit vectors followed by gen, kill and solution for each
    // block. With stride 3 and 2 blocks that is 4 * (18 + 6) = 96 bytes, and the second block's
    // gen starts at word 6 + 9 = 15. The 64-bit arithmetic keeps the size from wrapping before the
    // limit test.
    u64 bytes = 4ull * (3ull * stride * m + 2ull * stride);
    if (bytes == 0)
        bytes = 4;   // no items: the vectors are empty, the record still has its block
    if (bytes > 0x7FFFFFFFull)
        return SCM_E_OUTOFMEMORY;
    if (f->vectorBytes < bytes || f->entryVector == nullptr) {
        scmFreeCompilerMemory_krv(ci, f->entryVector);
        f->entryVector = f->exitVector = f->blockVectors = nullptr;
        f->vectorBytes = 0;
        void* p = nullptr;
        if (scmAllocateCompilerMemory_krv(ci, static_cast<u32>(bytes), &p) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        f->entryVector = static_cast<u32*>(p);
        f->vectorBytes = static_cast<u32>(bytes);
    }
    // A reused buffer still holds the last class's bits, and the block summaries only ever add to
    // kill, so everything must start at zero.
    std::memset(f->entryVector, 0, static_cast<size_t>(bytes));
    // The inner pointers are worked out again on each call, since the stride can change while the
    // buffer stays.
    f->exitVector = f->entryVector + stride;
    f->blockVectors = f->exitVector + stride;
    for (u32 i = 0; i < m; ++i) {
        BLOCKFLOW_KRV* e = &f->blocks[i];
        e->gen = f->blockVectors + 3ull * stride * i;
        e->kill = e->gen + stride;
        e->solution = e->kill + stride;
        e->pending = 0;
        e->deferred = 0;
    }
    return SCM_OK;
}

// Fills s->routineOrder (allocated when missing) with the call-graph order
// from routine 0, reversed when asked; routines the walk did not reach follow.
i32 scmFillRoutineOrder_krv(SCM_SHADER_INFO_KRV* sh, bool postOrder, bool reverse) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 n = sh->routineCount;
    if (s->routineOrder == nullptr) {
        void* p = nullptr;
        if (static_cast<u64>(n) * 4u > 0x7FFFFFFFull || n == 0 ||
            scmAllocateCompilerMemory_krv(sh->compilerInfo, n * 4u, &p) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        s->routineOrder = static_cast<u32*>(p);
    }
    // The marks tell the last loop which routines the walk reached, so they must be clear before
    // it starts.
    for (u32 r = 0; r < n; ++r)
        s->routines[r].walkMark = 0;
    int count = 0;
    if (postOrder)
        scmCallGraphPostOrder_krv(sh, 0, s->routineOrder, &count);
    else
        scmCallGraphPreOrder_krv(sh, 0, s->routineOrder, &count);
    const u32 m = static_cast<u32>(count);
    if (reverse) {
        for (u32 i = 0; i < m / 2; ++i) {
            const u32 t = s->routineOrder[i];
            s->routineOrder[i] = s->routineOrder[m - 1 - i];
            s->routineOrder[m - 1 - i] = t;
        }
    }
    // Unreached routines are appended so that the order names every routine once and its length is
    // the routine count. With 4 routines where routine 0 calls only 2, the reversed post-order is
    // 0, 2 and the tail adds 1, 3.
    u32 k = m;
    for (u32 r = 0; r < n && k < n; ++r)
        if (!s->routines[r].walkMark)
            s->routineOrder[k++] = r;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Def-use chains.
// ---------------------------------------------------------------------------
i32 scmFindDuChains_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || s->defs == nullptr)
        return SCM_OK;
    DEFINITIONS_LIST_KRV* d = s->defs;
    USES_LIST_KRV* uses = s->uses;
    if (uses == nullptr || uses->pool.storage == nullptr)
        return SCM_E_OUTOFMEMORY;
    // Emptying the table keeps its storage but makes usage indices handed out before this point
    // meaningless.
    uses->count = 0;   // the usages of the class are made anew
    uses->pool.used = 0;
    uses->uses = reinterpret_cast<USAGE_KRV*>(uses->pool.storage);
    const u32 n = d->count;
    const u32 w = (n + 31) / 32;
    // One bit per definition, rounded up to words, plus a spare word that keeps the vectors
    // non-empty when there are no definitions. 100 definitions give w = 4 and stride = 5.
    const u32 stride = w + 1;
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, stride * 4u, &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    u32* entry = static_cast<u32*>(mem);
    // Despite its name this is also the exit for success: it frees the entry vector and passes the
    // code through, so it must be used on each path after the allocation.
    auto fail = [&](i32 e) {
        scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
        return e;
    };
    const u32 cls = s->currentClass;
    // The constant-true predicate has a definition made at program entry rather than by an
    // instruction. No block would generate it, so it is put into the entry vector by hand.
    if (cls == SCM_CLASS_PRED) {
        for (u32 i = 0; i < n; ++i)
            if (d->defs[i].inst == SCM_PSEUDO_ENTRY_INST && d->defs[i].reg == SCM_PRED_ALWAYS)
                scmBitSet(entry, i);
    }
    if (scmFillRoutineOrder_krv(sh, true, true) != SCM_OK)
        return fail(SCM_E_OUTOFMEMORY);
    for (u32 r = 0; r < sh->routineCount; ++r) {
        if (scmSetupRoutineFlow_krv(sh, r, stride, true) != SCM_OK)
            return fail(SCM_E_OUTOFMEMORY);
        ROUTINE_KRV* rt = &s->routines[r];
        ROUTINE_FLOW_KRV* f = rt->flow;
        for (u32 i = 0; i < f->count; ++i) {
            BASIC_BLOCK* b = &rt->blocks[f->blocks[i].block];
            if (b->firstMir == nullptr)
                continue;
            // The summary goes through the block in order, so a later full write removes an
            // earlier definition from gen. What remains is what the block passes on to its
            // successors.
            u32* gen = f->blocks[i].gen;
            u32* kill = f->blocks[i].kill;
            for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m->next) {
                forEachGroupRepeat(m, [&] {
                    forEachDefinedReg(sh, m, cls, false,
                                      [&](u32 reg) { scmUpdateReachingDefsFlow_krv(sh, reg, m, gen, kill); });
                    return true;
                });
                // A block ends at lastMir, not at the end of the instruction links, so without
                // this test the next block's writes would be counted here.
                if (m == b->lastMir)
                    break;
            }
        }
    }
    u32 e = scmForwardIterativeAnalysis_krv(sh, s->routineOrder, n, entry, SCM_DF_ROW_DU);
    // The solver returns an unsigned value, and error codes show up as negative numbers once it is
    // read as signed.
    if (static_cast<i32>(e) < 0)
        return fail(static_cast<i32>(e));
    i32 r = scmAddAllUsages_krv(sh, s->routineOrder);
    return fail(r);
}

// Fills the slot just past the last usage and returns its index without raising the count. Callers
// follow it with scmAddUseToList_krv, and the slot has to exist before this is called.
u32 scmCreateUsage_krv(USES_LIST_KRV* uses, MIR_INST_KRV* inst, u8 source, u8 channel) {
    USAGE_KRV* u = &uses->uses[uses->count];
    std::memset(u, 0, sizeof(*u));
    u->inst = inst;
    u->source = source;
    u->channel = channel;
    u->nextOfDef = SCM_NONE;
    u->nextInWeb = SCM_NONE;
    return uses->count;
}

namespace {

// Tells whether a writer's result should set the per-channel load marks on its readers. The masks
// fold pairs together: clearing bit 2 makes 0x1810 and 0x1814 match one test, and 0x1811 and
// 0x1815 the other. In the range from 0x1120 to 0x113F only even opcodes count.
bool loadWriterForMarks(u32 opcode) {
    const u32 op = scmEuOp16(opcode);
    if (op == 0x0E00u || op == 0x0E02u)
        return true;
    if (op >= 0x0F00u && op <= 0x0FFFu && op != 0x0FF0u)
        return true;
    if ((op & 0xFFFBu) == 0x1810u || (op & 0xFFFBu) == 0x1811u || op == 0x1818u || op == 0x1819u)
        return true;
    if (op >= 0x1880u && op <= 0x18B0u)
        return true;
    if (op >= 0x1120u && op <= 0x113Fu && (op & 1u) == 0)
        return true;
    return op >= 0x1100u && op <= 0x1107u;
}

// True when channel c must be skipped because the instruction reads just its first channel from
// the register. Channel 0 is answered first, so a read keeps at least that one.
bool singleChannelOp(const MIR_INST_KRV* m, u32 c) {
    const u32 op = scmEuOp16(m->opcode);
    if (c == 0)
        return false;
    if (op == 0x0E00u || op == 0x0E02u || op == 0x0400u)
        return true;
    if (op >= 0x1001u && op <= 0x143Fu && op != 0x112Au && op != 0x112Bu)
        return true;
    return (op == 0x0400u || op == 0x0500u) && (m->auxValue & 3u) == 1u && !(m->mirFlags & SCM_MIRF_REPEAT_ENCODED);
}

// The vector members of every group while the usage walk runs: heads by
// group number and links by definition, so a group's members are found
// without a scan of the whole table. The heads and states cover the group
// numbers met so far and grow when a larger one is pushed: a walk touches
// only the numbers its shader uses, not all 65536.
struct GroupIndex {
    SCM_COMPILERINFO_KRV* ci;
    u32* head;      // by group number below `capacity`; state follows in the block
    u8* state;      // by group number: kScalar* marks every member of width above 1 already has
    u32* next;      // by definition
    u32 capacity;   // group numbers that have a head and a state
};
const u8 kScalarSeen = 1, kScalarMemUser = 2, kScalarMemWriter = 4;
const u32 kGroupNumbers = 65536;   // definitions hold 16-bit group numbers
const u32 kGroupStep = 64;
thread_local GroupIndex* t_groups = nullptr;

// Folds the ever-growing counter onto the 16 bits a definition can store: 65540 becomes 4, the
// same value the cast to u16 gives.
u32 groupSlot(u32 g) { return g & (kGroupNumbers - 1u); }

// Gives the index heads and states for group numbers below `capacity`
// (a multiple of kGroupStep, at most kGroupNumbers): new heads are empty,
// new states zero. False when no memory.
bool groupResize(GroupIndex* x, u32 capacity) {
    void* p = nullptr;
    // Each group number costs five bytes, a 4-byte head and a state byte. Heads come first so that
    // they stay aligned: capacity 64 takes 320 bytes, with the states starting at byte 256.
    if (scmAllocateCompilerMemory_krv(x->ci, capacity * static_cast<u32>(sizeof(u32) + 1u), &p) != SCM_OK)
        return false;
    u32* head = static_cast<u32*>(p);
    u8* state = reinterpret_cast<u8*>(head + capacity);
    if (x->capacity != 0) {
        std::memcpy(head, x->head, x->capacity * sizeof(u32));
        std::memcpy(state, x->state, x->capacity);
    }
    std::memset(head + x->capacity, 0xFF, (capacity - x->capacity) * sizeof(u32));   // SCM_NONE
    // The old block is released after its contents were copied, so a failed allocation above
    // leaves the index usable as it was.
    scmFreeCompilerMemory_krv(x->ci, x->head);
    x->head = head;
    x->state = state;
    x->capacity = capacity;
    return true;
}

// Makes group number g's slot part of the index. False when no memory.
bool groupReserve(GroupIndex* x, u32 g) {
    const u32 slot = groupSlot(g);
    if (slot < x->capacity)
        return true;
    // Doubling keeps the number of copies low as the counter climbs, and a larger jump goes
    // straight to the wanted slot. With capacity 64 and slot 200, doubling gives 128, which is too
    // small, so 201 is rounded up to 256.
    u32 capacity = x->capacity * 2u;
    if (capacity <= slot)
        capacity = slot + 1u;
    capacity = (capacity + kGroupStep - 1u) / kGroupStep * kGroupStep;
    if (capacity > kGroupNumbers)
        capacity = kGroupNumbers;
    return groupResize(x, capacity);
}

u32 groupHead(const GroupIndex* x, u32 g) {
    const u32 slot = groupSlot(g);
    return slot < x->capacity ? x->head[slot] : SCM_NONE;
}

// The state of group g, nullptr when the index has no slot for it yet.
u8* groupState(GroupIndex* x, u32 g) {
    const u32 slot = groupSlot(g);
    return slot < x->capacity ? &x->state[slot] : nullptr;
}

// Puts def at the head of group g's list. It overwrites next[def], so a caller taking def out of
// another list must save that link first, as moveGroup does.
bool groupPush(GroupIndex* x, u32 g, u32 def) {
    if (!groupReserve(x, g))
        return false;
    const u32 slot = groupSlot(g);
    x->next[def] = x->head[slot];
    x->head[slot] = def;
    x->state[slot] = 0;   // a new member may lack the marks
    return true;
}

// Every vector member of group g (not an indexed range when `skipRanges`).
template <class F>
void forEachInGroup(DEFINITIONS_LIST_KRV* d, u32 g, bool skipRanges, F&& fn) {
    // With the index in place the cost is the size of the group, otherwise the whole table is
    // scanned. On the index path fn must not relink members, because the next link is read after
    // fn returns.
    if (t_groups != nullptr) {
        for (u32 i = groupHead(t_groups, g); i != SCM_NONE; i = t_groups->next[i]) {
            DEFINITION_KRV* x = &d->defs[i];
            if (!(skipRanges && (x->flags & SCM_DEF_INDEXED_RANGE)))
                fn(x);
        }
        return;
    }
    for (u32 i = 0; i < d->count; ++i) {
        DEFINITION_KRV* x = &d->defs[i];
        if ((x->flags & SCM_DEF_VECTOR_MEMBER) && x->group == g && !(skipRanges && (x->flags & SCM_DEF_INDEXED_RANGE)))
            fn(x);
    }
}

// Moves the non-range members of group `from` to group `to`, calling fn on
// each. False when the index could not grow to `to`.
template <class F>
bool moveGroup(DEFINITIONS_LIST_KRV* d, u32 from, u32 to, F&& fn) {
    // Already moved by an earlier channel of the same read: the marks that
    // read gives are on every member already.
    if (groupSlot(from) == groupSlot(to))
        return true;
    if (t_groups == nullptr) {
        forEachInGroup(d, from, true, [&](DEFINITION_KRV* x) {
            x->group = static_cast<u16>(to);
            fn(x);
        });
        return true;
    }
    // Room is made before anything is unlinked. Growing halfway through could fail with members in
    // neither list.
    if (!groupReserve(t_groups, to))
        return false;
    // Indexed ranges keep their number and are gathered into a list that becomes the old group's
    // new head. If the old group holds 5, 7 and 9 and 5 is a range, then 7 and 9 move while 5
    // stays behind.
    u32 keep = SCM_NONE;
    for (u32 i = groupHead(t_groups, from); i != SCM_NONE;) {
        const u32 n = t_groups->next[i];
        DEFINITION_KRV* x = &d->defs[i];
        if (x->flags & SCM_DEF_INDEXED_RANGE) {
            t_groups->next[i] = keep;
            keep = i;
        } else {
            x->group = static_cast<u16>(to);
            groupPush(t_groups, to, i);   // reserved above
            fn(x);
        }
        i = n;
    }
    if (groupSlot(from) < t_groups->capacity)
        t_groups->head[groupSlot(from)] = keep;
    *groupState(t_groups, to) = 0;
    return true;
}
// Makes the counter name a group number no definition holds: the 16-bit
// numbers are reused once the counter has passed 65535, and a number still
// held by a live group would merge the read's vector with that group. False
// when every number is held.
bool freeGroupNumber(SCM_COMPILE_STATE_KRV* s) {
    // The counter itself is advanced, so the caller uses s->groupCounter afterwards. At 65538 the
    // slot is 2; if that group has members the counter moves on to 65539, and after 65536 tries
    // every slot has been looked at.
    for (u32 tries = 0; tries < kGroupNumbers; ++tries, ++s->groupCounter) {
        if (t_groups != nullptr) {
            if (groupHead(t_groups, s->groupCounter) == SCM_NONE)
                return true;
            continue;
        }
        if (s->groupCounter < kGroupNumbers)
            return true;   // never wrapped: the walk's numbers are new
        bool held = false;
        const DEFINITIONS_LIST_KRV* d = s->defs;
        for (u32 i = 0; i < d->count && !held; ++i)
            held = (d->defs[i].flags & SCM_DEF_VECTOR_MEMBER) && d->defs[i].group == groupSlot(s->groupCounter);
        if (!held)
            return true;
    }
    return false;
}

u32 widthOf(const DEFINITION_KRV* x) { return (x->flags & SCM_DEF_WIDTH_MASK) >> SCM_DEF_WIDTH_SHIFT; }
void setWidth(DEFINITION_KRV* x, u32 w) {
    x->flags = (x->flags & ~SCM_DEF_WIDTH_MASK) | ((w << SCM_DEF_WIDTH_SHIFT) & SCM_DEF_WIDTH_MASK);
}

}  // namespace

// Records one usage for each pair of read channel and reaching definition. A read of two channels
// from register 4, with two definitions reaching register 4 and one reaching register 5, makes
// three usages. It then applies the memory and group marks to those definitions, and channels that
// no definition reaches are turned into zeros at the end.
i32 scmAddUsageToDefs_krv(SCM_SHADER_INFO_KRV* sh, u32 reg, u32 count, u32 kind, u32 mask, MIR_INST_KRV* inst,
                          u32* reaching, u32 source) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    DEFINITIONS_LIST_KRV* d = s->defs;
    USES_LIST_KRV* uses = s->uses;
    const bool indexed = kind == SCM_MK_R_XS || reg >= SCM_REG_INDEXED_BASE;
    const u32 base = indexed ? (reg & ~255u) : reg;
    const bool memUse = scmIsMemoryResultWriter_krv(inst->opcode) != 0;
    const bool predicated = guardValid(inst);
    u32 found = 0;
    bool groupChanged = false;
    if (count > 4)
        count = 4;
    // The number is picked before the channel loop because the channels of one read must end up in
    // the same group. Scalar reads form no group and need none.
    if (count > 1 && !freeGroupNumber(s)) {
        OS_PRINT(1, "scm: more than 65536 vector groups live at once\n");
        sh->compileStatus |= SCM_STATUS_REFUSED;
        return SCM_E_NOTSUPPORTED;
    }
    for (u32 c = 0; c < count; ++c) {
        if (!(mask & (1u << c)) || singleChannelOp(inst, c))
            continue;
        const u32 creg = indexed ? base + c : channelReg(reg, c);
        u32 guard = 0;
        for (u32 i = d->hashHead[chainOf(creg)]; i != SCM_NONE && i < d->count && guard++ <= d->count;
             i = d->defs[i].nextInChain) {
            if (!scmDefMatchesReg_krv(&d->defs[i], creg) || !scmBitTest(reaching, i))
                continue;
            // An older definition is hidden when a redefinition runs under the same predicate with
            // the same sense, since whenever this read runs that write ran too. After a plain
            // write of r1 and then a write of r1 under p0, a read under p0 links to the second
            // write alone, while a read without a guard links to both.
            if (predicated) {
                bool shadowed = false;
                for (SCM_PRED_REDEF_KRV* n = d->defs[i].predRedefs; n != nullptr && !shadowed; n = n->next)
                    shadowed = n->active && n->inst != nullptr && guardValid(n->inst) &&
                               n->inst->pred[SCM_PRED_GUARD].reg == inst->pred[SCM_PRED_GUARD].reg &&
                               n->inst->pred[SCM_PRED_GUARD].negate == inst->pred[SCM_PRED_GUARD].negate;
                if (shadowed)
                    continue;
            }
            // Set after the shadow test, so a channel whose definitions were all passed over still
            // counts as unwritten below.
            found |= 1u << c;
            const u32 u = scmCreateUsage_krv(uses, inst, static_cast<u8>(source), static_cast<u8>(c));
            if (scmAddUseToList_krv(sh) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            DEFINITION_KRV* def = &d->defs[i];
            // The chain grows after the table has accepted the usage, so a failure to add it
            // leaves no link to a slot outside the count.
            appendToChain(uses, def, i, u);
            MIR_INST_KRV* writer = def->inst == SCM_PSEUDO_ENTRY_INST ? nullptr : def->inst;
            if (writer != nullptr && loadWriterForMarks(writer->opcode)) {
                // The source number doubles as an index into inst->src up to SCM_USE_SRC2. Larger
                // values name implicit reads that have no operand there, which is why they must
                // not reach this line.
                if (source <= SCM_USE_SRC2)
                    inst->src[source].chanBits |= static_cast<u8>(1u << (SCM_CHAN_LOADS_SHIFT + c));
                else if (source == SCM_USE_ITMS_VALUE && inst->opcode == EU_OP_ITMS && inst->dstReg == base &&
                         inst->dstKind == SCM_MK_R)
                    inst->dstFromLoad = 1;
            }
            if (def->memoryResult) {
                if (!(s->stateFlags2 & 0x4u)) {
                    inst->mirFlags |= SCM_MIRF_CHECK;
                    if (writer != nullptr && writer->routineIndex == inst->routineIndex &&
                        writer->blockIndex == inst->blockIndex)
                        inst->mirFlags &= ~SCM_MIRF_SAME_BLOCK_MEM;
                }
                // The operands are matched by register rather than taken from source, because
                // recordReads records a repeated operand once and its twin needs the mark as well.
                for (MIR_SRC_REG& src : inst->src)
                    if (src.regNum == def->reg && src.kind == def->regKind)
                        src.chanBits |= SCM_CHAN_MEMREAD;
            }
            const bool memDef = writer != nullptr && scmIsMemoryResultWriter_krv(writer->opcode);
            auto memMarks = [&](DEFINITION_KRV* x) {
                if (memUse)
                    x->flags2 |= SCM_DEF2_MEMORY_USER;
                if (memDef)
                    x->flags2 |= SCM_DEF2_MEMORY_WRITER;
            };
            if (count == 1) {
                // A scalar read: the group is not read as a whole. The marks
                // only ever add up, so a group that has them all is skipped.
                const u8 need = static_cast<u8>(kScalarSeen | (memUse ? kScalarMemUser : 0) |
                                                (memDef ? kScalarMemWriter : 0));
                // A memory-using read from an ordinary writer needs 1 | 2 = 3. If the state is 1
                // the group is walked and becomes 3, and a later plain scalar read, which needs
                // just 1, skips the walk.
                u8* state = t_groups != nullptr ? groupState(t_groups, def->group) : nullptr;
                if ((def->flags & SCM_DEF_VECTOR_MEMBER) && (state == nullptr || (*state & need) != need)) {
                    forEachInGroup(d, def->group, false, [&](DEFINITION_KRV* x) {
                        // Members of width 1 are left unmarked, and the cached state promises
                        // nothing about them.
                        if (widthOf(x) != 1) {
                            x->flags2 &= static_cast<u8>(~SCM_DEF2_WHOLE_GROUP_USE);
                            memMarks(x);
                        }
                    });
                    if (state != nullptr)
                        *state |= need;
                }
            } else if (!(def->flags & (SCM_DEF_IO_REG | SCM_DEF_INDEXED_RANGE)) && inst->opcode != EU_OP_ITML) {
                // Renumbering the whole old group, not just this definition, is what joins vectors
                // that share a member. If channel 0 is found in group 5 and channel 1 in group 9
                // while the counter is 12, both groups become 12.
                if (def->flags & SCM_DEF_VECTOR_MEMBER) {
                    if (widthOf(def) < count) {
                        setWidth(def, count);
                        def->flags2 &= static_cast<u8>(~SCM_DEF2_WHOLE_GROUP_USE);
                        // A member that grows beyond width 1 now belongs to those the state speaks
                        // for but may lack their marks, so the cached state is dropped.
                        if (u8* state = t_groups != nullptr ? groupState(t_groups, def->group) : nullptr)
                            *state = 0;
                    }
                    if (!moveGroup(d, def->group, s->groupCounter, [&](DEFINITION_KRV* x) {
                            x->flags2 &= static_cast<u8>(~SCM_DEF2_RENUMBERED);
                            // A member whose width differs from this read's count is not read as a
                            // whole by it, so the whole-group mark goes.
                            if (widthOf(x) != count)
                                x->flags2 &= static_cast<u8>(~SCM_DEF2_WHOLE_GROUP_USE);
                            memMarks(x);
                        }))
                        return SCM_E_OUTOFMEMORY;
                } else {
                    // A first vector read fixes the definition's channel position and a width
                    // reaching to the end of the read. Register 5 read as channel 0 of 3 has
                    // position 1 and width max(3, 1 + 3 - 0) = 4. Register 6 in the same place
                    // would come to 5 and is held at 4.
                    const u32 pos = def->reg & 3u;
                    u32 width = widthOf(def);
                    if (count > width)
                        width = count;
                    if (pos + count - c > width)
                        width = pos + count - c;
                    if (width > 4)
                        width = 4;
                    def->flags = (def->flags & ~(SCM_DEF_CHANPOS_MASK | SCM_DEF_WIDTH_MASK)) | SCM_DEF_VECTOR_MEMBER |
                                 (pos << SCM_DEF_CHANPOS_SHIFT) | (width << SCM_DEF_WIDTH_SHIFT);
                    def->flags2 |= SCM_DEF2_MULTI_CHANNEL;
                    def->group = static_cast<u16>(s->groupCounter);
                    // The definition enters the index together with its flag and number, so later
                    // lookups by group find it. It cannot already be in a list, since the vector
                    // flag was not set.
                    if (t_groups != nullptr && !groupPush(t_groups, def->group, i))
                        return SCM_E_OUTOFMEMORY;
                    memMarks(def);
                }
                groupChanged = true;
            }
        }
    }
    // Advanced once per read and not per channel, so the next vector read starts a new group while
    // this read's channels share one.
    if (groupChanged)
        s->groupCounter++;

    // Reads of general registers that nothing writes become zero.
    const u32 op = scmEuOp16(inst->opcode);
    if (s->currentClass != SCM_CLASS_CRF || (inst->opcode & SCM_EUA_BRANCH) || inst->opcode == EU_OP_EMITCLR ||
        (op >= 0x0F00u && op <= 0x0FFFu) || source > SCM_USE_SRC2)
        return SCM_OK;
    MIR_SRC_REG& src = inst->src[source];
    if (src.kind != SCM_MK_R || src.regNum != reg)
        return SCM_OK;   // an index register or an implicit read: the operand stays
    // Once the constant-immediate pass has run, no later pass gives a
    // constant operand its EU form: the zero is the predefined constant 0
    // where the slot can read one, else the register is written with it
    // (as for the channels below), and the moves read it too.
    const bool resolved = (s->stateFlags & SCM_STF_CONSTANTS_RESOLVED) != 0;
    // When nothing reaches any channel the operand itself can become a zero and no instruction is
    // added. If constants are already resolved and the slot cannot take the predefined one,
    // control falls through to the moves below.
    if (found == 0) {
        if (!resolved) {
            src.kind = SCM_MK_IMM;
            src.regNum = 0;
            return SCM_OK;
        }
        if (scmConstImmTakesPredefined_krv(inst, source)) {
            src.kind = SCM_MK_PDC;
            src.regNum = 0;   // 0.0 and the integer 0; the modifier stays
            return SCM_OK;
        }
    }
    if (indexed)
        return SCM_OK;
    // Some channels may be written while others are not, and the operand must then remain a
    // register. Each missing channel gets its own MOV of zero: a three-channel read of register 8
    // with found = binary 101 adds one MOV, to register 9.
    for (u32 c = 0; c < count; ++c) {
        if (!(mask & (1u << c)) || singleChannelOp(inst, c) || (found & (1u << c)))
            continue;
        MIR_INST_KRV* cursor = inst;
        // The insertion moves the cursor to the new instruction. If it still points at the reader,
        // going on would overwrite the reader with the MOV.
        if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 1) != SCM_OK || cursor == inst)
            return SCM_E_OUTOFMEMORY;
        cursor->opcode = EU_OP_MOV;
        cursor->dstReg = channelReg(reg, c);
        cursor->dstKind = SCM_MK_R;
        cursor->dstIndexReg = 0xFFFF;
        cursor->auxValue = 0;
        // Clearing the operand leaves register number and modifiers at zero, which is what makes
        // the immediate or predefined constant read as 0.
        std::memset(&cursor->src[0], 0, sizeof(cursor->src[0]));
        cursor->src[0].kind = resolved ? SCM_MK_PDC : SCM_MK_IMM;
        cursor->src[0].indexReg = 0xFFFF;
    }
    return SCM_OK;
}

i32 scmSetupOutputRegisters_krv(SCM_SHADER_INFO_KRV* sh, u32* reaching, u32 mode) {
    if (mode != 2)
        return SCM_OK;   // only the predicate class's mode has a caller
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    DEFINITIONS_LIST_KRV* d = s->defs;
    for (u32 i = 0; i < d->count; ++i) {
        DEFINITION_KRV* def = &d->defs[i];
        if (def->reg != SCM_PRED_ALWAYS || !scmBitTest(reaching, i))
            continue;
        // The usage belongs to a pseudo instruction that stands for program exit. It gives the
        // constant-true predicate definitions that are live there a reader, so they do not look
        // unread.
        const u32 u = scmCreateUsage_krv(s->uses, SCM_PSEUDO_EXIT_INST, 0, 0);
        if (scmAddUseToList_krv(sh) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        appendToChain(s->uses, def, i, u);
        scmBitSet(reaching, i);
    }
    return SCM_OK;
}

namespace {

// The first two sources are told by attribute bits in the opcode. The third has no such bit and is
// told by opcode range.
bool hasSource(const MIR_INST_KRV* m, u32 s) {
    const u32 op = scmEuOp16(m->opcode);
    if (s == 0)
        return (m->opcode & SCM_EUA_SRC0) != 0;
    if (s == 1)
        return (m->opcode & SCM_EUA_SRC1) != 0;
    return op < 0x400u || (op >= 0x180Au && op <= 0x180Du);
}

// Gives the channels an operand is read in. The default of 15 does not widen a read, as
// scmAddUsageToDefs_krv also stops at the channel count: mask 15 with a count of 2 covers channels
// 0 and 1.
u32 sourceMask(const MIR_INST_KRV* m, u32 s) {
    const u32 op = scmEuOp16(m->opcode);
    if (s == 0 && (op == 0x1800u || op == 0x1801u || op == 0x1808u || (op >= 0x1810u && op <= 0x18E0u) ||
                   (op >= 0x0F00u && op <= 0x0FFFu && op != 0x0FF0u)))
        return static_cast<u32>((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT);
    if (s == 1 && (op == 0x1812u || op == 0x1813u || op == 0x1816u || op == 0x1817u || op == 0x181Au ||
                   op == 0x181Bu || (op >= 0x1880u && op <= 0x18B0u)))
        return (m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT;
    return 15u;
}

u32 sourceCount(const MIR_INST_KRV* m, const MIR_SRC_REG& src) {
    if (m->opcode == EU_OP_EMITCLR)
        return 4;
    // A broadcast operand feeds one register to all channels, so its neighbours must not be
    // recorded as read.
    if (src.chanBits & SCM_CHAN_BROADCAST)
        return 1;
    const u32 op = scmEuOp16(m->opcode);
    if ((op == 0x400u || op == 0x500u) && (m->auxValue & 3u) == 1u && !(m->mirFlags & SCM_MIRF_REPEAT_ENCODED))
        return 1;
    return (m->auxValue & 3u) + 1u;
}

// The reads of one instruction (one group repeat) in the usage walk.
i32 recordReads(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32* work) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 cls = s->currentClass;
    const u32 kind = scmClassMirKind_krv(cls);
    auto rec = [&](u32 reg, u32 count, u32 k, u32 mask, u32 source) {
        return scmAddUsageToDefs_krv(sh, reg, count, k, mask, m, work, source);
    };
    if (m->opcode & SCM_EUA_DST) {
        // Once a predicate is rewritten, an equal guard no longer means an equal condition.
        // Redefinitions guarded by it are switched off, so later reads under the new value see the
        // older definitions again.
        if (m->dstKind == SCM_MK_P) {
            for (u32 i = 0; i < s->defs->count; ++i)
                for (SCM_PRED_REDEF_KRV* n = s->defs->defs[i].predRedefs; n != nullptr; n = n->next)
                    if (n->inst != nullptr && guardValid(n->inst) && n->inst->pred[SCM_PRED_GUARD].reg == m->dstReg)
                        n->active = 0;
        }
        // With an indexed destination dstReg is the index register, so the write also reads a
        // general register. That read is recorded with its own source code, as no src slot holds
        // it.
        if (cls == SCM_CLASS_CRF && (m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS)) {
            m->dstFromLoad = 0;
            if (rec(m->dstReg, 1, SCM_MK_R, 15, SCM_USE_DST_INDEX) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
        }
    }
    const u32 op = scmEuOp16(m->opcode);
    // With these compare modes the outcome does not depend on the operands, so no usages are
    // recorded for them.
    const bool skipSources = op >= 0x1910u && op <= 0x1914u &&
                             (m->compareMode == SCM_CMP_NONE || m->compareMode == SCM_CMP_ALWAYS);
    for (u32 si = 0; si < 3 && !skipSources; ++si) {
        if (!hasSource(m, si))
            continue;
        MIR_SRC_REG& src = m->src[si];
        if (cls == SCM_CLASS_CRF && src.kind == SCM_MK_R_XS) {
            // An operand in an indexed range is two reads: the general register that holds the
            // index, unless the index kind is SCM_MK_ILPC, and the range itself through its first
            // register.
            if (src.indexKind != SCM_MK_ILPC && rec(src.regNum, 1, SCM_MK_R, 15, si) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            SCM_XSHARP_INFO_KRV* xs = scmGetXSharpInfo_krv(sh, src.indexReg);
            if (xs != nullptr && rec(xs->firstReg, 1, SCM_MK_R_XS, 15, si) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            continue;
        }
        if (cls == SCM_CLASS_CRF && src.kind == SCM_MK_R_I) {
            if (src.indexKind != SCM_MK_ILPC && rec(src.regNum, 1, SCM_MK_R, 15, si) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            if (src.srcFlags & SCM_SRCF_HS_OUT_REL) {
                // As with relative writes, the group is unknown until run time, so each output in
                // the set with the selected channel is recorded as read. Missing one would leave
                // its writer looking unused.
                const u32 s0 = (src.chanBits & SCM_CHAN_SEL_MASK) >> SCM_CHAN_SEL_SHIFT;
                const u32* set = (src.srcFlags & SCM_SRCF_HS_FORK) ? s->hsOutBitsA : s->hsOutBitsB;
                for (u32 k = 0; k <= s->hsLastGroup && 4u * k + s0 < 128u; ++k)
                    if (scmBitTest(set, 4u * k + s0) &&
                        rec(SCM_REG_HS_OUTPUT_BASE + 4u * k + s0, 1, SCM_MK_R, 15, si) != SCM_OK)
                        return SCM_E_OUTOFMEMORY;
            }
            continue;
        }
        if (src.kind != kind)
            continue;
        bool dup = false;
        // The same register read by two operands is recorded once, under the first of them. The
        // broadcast bit has to agree too, since a broadcast of r4 reads one channel and a plain r4
        // may read up to four.
        for (u32 e = 0; e < si && !dup; ++e)
            dup = hasSource(m, e) && m->src[e].kind == kind && m->src[e].regNum == src.regNum &&
                  (m->src[e].chanBits & SCM_CHAN_BROADCAST) == (src.chanBits & SCM_CHAN_BROADCAST);
        if (dup)
            continue;
        // The load marks are only ever added while usages are recorded, so marks from an earlier
        // run are removed first.
        src.chanBits &= static_cast<u8>(~SCM_CHAN_LOADS_MASK);
        if (rec(src.regNum, sourceCount(m, src), kind, sourceMask(m, si), si) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    }
    if (cls == SCM_CLASS_PRED && guardValid(m)) {
        if (rec(m->pred[SCM_PRED_GUARD].reg, 1, SCM_MK_P, 1, SCM_USE_PREDICATE) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    } else if (cls == SCM_CLASS_CRF) {
        // This opcode also takes its destination register as an input. Without the extra read, the
        // definition that supplies the old value would seem to have no user.
        if (m->opcode == EU_OP_ITMS && m->dstKind == SCM_MK_R &&
            rec(m->dstReg, 1, SCM_MK_R, 1, SCM_USE_ITMS_VALUE) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        // A relative first operand may reach any declared input, so the four channels of each
        // declared slot are read. Slot 2 gives the registers from SCM_REG_INPUT_BASE + 8 to + 11.
        if (hasSource(m, 0) && m->src[0].kind == SCM_MK_R_I && !(m->src[0].srcFlags & SCM_SRCF_HS_OUT_REL)) {
            u32 slot = SCM_NONE;
            while (scmGetNextIoDeclared_krv(&sh->inputMap, &slot))
                if (rec(SCM_REG_INPUT_BASE + 4u * slot, 4, SCM_MK_R, 15, SCM_USE_SRC0) != SCM_OK)
                    return SCM_E_OUTOFMEMORY;
        }
    } else if (cls == SCM_CLASS_LR && isLinkOp(m->opcode)) {
        // These opcodes both read and define register 0 of this class. The read is recorded here,
        // before the transfer replaces the reaching definition with the instruction's own.
        if (rec(0, 1, SCM_MK_LR, 1, SCM_USE_IMPLICIT) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    } else if (cls == SCM_CLASS_ADR && touchesAddressRegister(m)) {
        if (rec(0, 1, SCM_MK_ADR, 1, SCM_USE_IMPLICIT) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
    }
    return SCM_OK;
}

}  // namespace

i32 scmAddAllUsages_krv(SCM_SHADER_INFO_KRV* sh, u32* routineOrder) {
    (void)routineOrder;   // the walk visits the routines in index order
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    DEFINITIONS_LIST_KRV* d = s->defs;
    const u32 w = (d->count + 31) / 32;
    void* mem = nullptr;
    // One block holds the live set, the chain tails and the group links. With 40 definitions w is
    // 2, so the live set takes words 0 to 2, the tails start at word 3 and the links at word 43.
    const u64 words = static_cast<u64>(w) + 1u + 2ull * d->count;
    if (words * 4u > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(words * 4u), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    u32* work = static_cast<u32*>(mem);
    u32* tails = work + w + 1;
    for (u32 i = 0; i < d->count; ++i)
        tails[i] = SCM_NONE;
    // The group index starts with room for the numbers below the counter,
    // where the walk's new groups begin, and grows past it as they come.
    GroupIndex groups = {sh->compilerInfo, nullptr, nullptr, tails + d->count, 0};
    // Clears the thread-local pointers before the memory goes. The tails live in this block and
    // the group index on this stack frame, so later calls on the thread must not find them.
    auto release = [&] {
        t_chainTails = nullptr;
        t_chainTailCount = 0;
        t_groups = nullptr;
        scmFreeCompilerMemory_krv(sh->compilerInfo, groups.head);
        scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    };
    bool indexed = groupReserve(&groups, s->groupCounter);
    // Each push goes to the head of a list, so running down from the last definition leaves the
    // lists in ascending order, the order a table scan would visit.
    for (u32 i = d->count; indexed && i-- > 0;)
        if (d->defs[i].flags & SCM_DEF_VECTOR_MEMBER)
            indexed = groupPush(&groups, d->defs[i].group, i);
    if (!indexed) {
        release();
        return SCM_E_OUTOFMEMORY;
    }
    t_chainTails = tails;
    t_chainTailCount = d->count;
    // Published once the index is complete, because the helpers trust it as soon as the pointer is
    // set and stop scanning the table.
    t_groups = &groups;
    if (s->redefLookaside.elementSize == 0)
        scmInitLookasideList_krv(sh, &s->redefLookaside, sizeof(SCM_PRED_REDEF_KRV), 64);
    const u32 cls = s->currentClass;
    i32 result = SCM_OK;
    for (u32 r = 0; r < sh->routineCount && result == SCM_OK; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        ROUTINE_FLOW_KRV* f = rt->flow;
        for (u32 i = 0; i < f->count && result == SCM_OK; ++i) {
            // The solution is the set reaching the start of the block. It is copied because the
            // walk changes the set at each write.
            std::memcpy(work, f->blocks[i].solution, w * sizeof(u32));
            // Redefinition notes hold within one block. The pointers are cleared before the nodes
            // are recycled, otherwise definitions would point at nodes handed out again for other
            // notes.
            if (s->redefLookaside.blockList != nullptr) {
                for (u32 k = 0; k < d->count; ++k)
                    d->defs[k].predRedefs = nullptr;
                scmFreeAllToLookasideList_krv(&s->redefLookaside);
            }
            BASIC_BLOCK* b = &rt->blocks[f->blocks[i].block];
            if (b->firstMir == nullptr)
                continue;
            for (MIR_INST_KRV* m = b->firstMir; m != nullptr && result == SCM_OK; m = m->next) {
                // Taken before the instruction is handled, since recording its reads can insert
                // moves into the list.
                const bool last = m == b->lastMir;
                forEachGroupRepeat(m, [&] {
                    // Reads go before writes: an instruction that adds to its own register must
                    // link to the older definition, which its own write would remove from the set.
                    result = recordReads(sh, m, work);
                    if (result != SCM_OK)
                        return false;
                    forEachDefinedReg(sh, m, cls, true,
                                      [&](u32 reg) { scmUpdateReachingDefsFlow_krv(sh, reg, m, work, nullptr); });
                    return true;
                });
                if (last)
                    break;
            }
        }
    }
    // Block 1 of routine 0 is treated as the exit, so its solution tells which definitions of the
    // constant-true predicate survive to the end.
    if (result == SCM_OK && cls == SCM_CLASS_PRED && sh->routineCount > 0) {
        ROUTINE_FLOW_KRV* f = s->routines[0].flow;
        for (u32 i = 0; i < f->count; ++i) {
            if (f->blocks[i].block == 1) {
                std::memcpy(work, f->blocks[i].solution, w * sizeof(u32));
                result = scmSetupOutputRegisters_krv(sh, work, 2);
                break;
            }
        }
    }
    release();
    return result;
}

// ---------------------------------------------------------------------------
// Queries.
// ---------------------------------------------------------------------------
namespace {

// From definition `def` (its chain position) and usage `after` on, the next
// pair whose usage is by `inst`.
u32 nextPair(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, u32 def, u32 after, u32* outDef, u32* outUse) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->defs == nullptr || s->defs->defs == nullptr || s->uses == nullptr)
        return 0;
    DEFINITIONS_LIST_KRV* d = s->defs;
    USES_LIST_KRV* uses = s->uses;
    u32 guard = 0;
    for (u32 i = def; i != SCM_NONE && i < d->count && guard++ <= d->count; i = d->defs[i].nextInChain) {
        // The resume point belongs to the definition the search started at. It is dropped on
        // moving along the chain, so that later definitions are searched from their first usage.
        if (!scmDefMatchesReg_krv(&d->defs[i], reg)) {
            after = SCM_NONE;
            continue;
        }
        u32 u = after == SCM_NONE ? d->defs[i].firstUse : uses->uses[after].nextOfDef;
        u32 ug = 0;
        for (; u != SCM_NONE && u < uses->count && ug++ <= uses->count; u = uses->uses[u].nextOfDef) {
            if (uses->uses[u].inst == inst) {
                *outDef = i;
                *outUse = u;
                return 1;
            }
        }
        after = SCM_NONE;
    }
    return 0;
}

}  // namespace

// Starts at the head of the register's chain. On a return of 1, def and use hold a pair that can
// be handed straight to scmFindNextDefForUsage_krv; on 0 they are left as they were.
u32 scmFindFirstDefForUsage_krv(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, u32* def, u32* use) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->defs == nullptr || def == nullptr || use == nullptr)
        return 0;
    return nextPair(sh, reg, inst, s->defs->hashHead[chainOf(reg)], SCM_NONE, def, use);
}

// Here def and use are input as well as output and must still hold the last pair found. The search
// goes on behind that usage, so one definition can come up again when the instruction reads it
// through several channels or operands.
u32 scmFindNextDefForUsage_krv(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, u32* def, u32* use) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->defs == nullptr || def == nullptr || use == nullptr || *def == SCM_NONE ||
        *def >= s->defs->count || *use >= s->uses->count)
        return 0;
    return nextPair(sh, reg, inst, *def, *use, def, use);
}
