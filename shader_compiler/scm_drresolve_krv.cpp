// DR resolution after register allocation: a combined instruction may depend
// on the pending results of one producer only, so where it meets pending DR
// definitions of several, MOVs that read and rewrite the pending registers of
// the others go in front of it; and every producer whose results may all
// still be pending at the end of the main routine gets a MOV of its first
// result register before the end of each block that leads to the exit.

#include <cstring>
#include <vector>

#include "scm_dfa.h"
#include "scm_ra.h"
#include "scm_stages.h"

namespace {

// A record's index in this table is also its bit number in the kill, gen, solution, reach and
// resolved vectors below. Those vectors mean something only for the table they were sized from, so
// the table has to stay as built until the pass is done with them.
DRDEFINITIONS_LIST_KRV* table(SCM_SHADER_INFO_KRV* sh) {
    return static_cast<DRDEFINITIONS_LIST_KRV*>(sh->compileState->drDefs);
}

bool isIld(u32 op) { return op >= 0x1100u && op <= 0x1107u; }

// Judges a block by the opcode of its last MIR instruction; an empty block, with lastMir null,
// does not count. The answer goes into the flow updates of summarise and picks the blocks whose
// kill sets the solving loop of scmDRResolvedAalysis_krv may extend.
bool branchEnding(const BASIC_BLOCK* b) {
    const MIR_INST_KRV* m = b->lastMir;
    if (m == nullptr)
        return false;
    const u32 op = scmEuOp16(m->opcode);
    return (op >= 0x1900u && op <= 0x1914u) || m->opcode == EU_OP_BLR || (op >= 0x1920u && op <= 0x1923u) ||
           m->opcode == EU_OP_JUMP;
}

// Accepts an instruction as a producer only if it has a destination of one of three register kinds
// and at least one of the low four bits of texWord set. The accepted instructions of a block form
// the list handed to scmUpdateResolvedDR_krv.
bool inProducerList(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* m) {
    const u32 op = scmEuOp16(m->opcode);
    if (!(m->opcode & SCM_EUA_DST) || (m->texWord & 0xFu) == 0)
        return false;
    if (m->dstKind != SCM_MK_R && m->dstKind != SCM_MK_R_I && m->dstKind != SCM_MK_R_XS)
        return false;
    // A vertex-shader ILD is decided here either way, so the opcode ranges below are not consulted
    // for it. With compilerInfo null the answer is no.
    if (m->opcode == EU_OP_ILD && scmShaderType_krv(sh) == SCM_TYPE_VERTEX) {
        const SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
        return ci != nullptr && ci->hwVariant == SCM_HW_VARIANT_PLAIN && ci->vsPassFlag == 0;
    }
    // The second range admits even opcodes only: 0x1122 passes and 0x1123 does not. 0x0FF0 lies
    // inside the first range but is left out.
    return (op >= 0x0F00u && op <= 0x0FFFu && op != 0x0FF0u) || (op >= 0x1120u && op <= 0x113Eu && !(op & 1u)) || isIld(op);
}

// Calls fn for the other records of the instruction that record d belongs to, first back along
// prevOfInst, then forward along nextOfInst; d itself is not visited. The links are record indices
// that end in SCM_NONE, and the next one is read after fn returns, so fn must not relink the
// chain.
template <class F>
void forSiblings(const DRDEFINITIONS_LIST_KRV* t, u32 d, bool ildRestriction, F&& fn) {
    const DRDEFINITION_KRV& rd = t->records[d];
    // Under the restriction an ILD sibling counts only up to the last register of d's own group of
    // four. For mirReg 5 the bound is 5 | 3 = 7, so a sibling at 7 counts and one at 8 does not.
    // Siblings with other opcodes count whatever their register.
    auto counts = [&](u32 s) {
        return !ildRestriction || !isIld(scmEuOp16(t->records[s].inst->opcode)) || t->records[s].mirReg <= (rd.mirReg | 3u);
    };
    for (u32 s = rd.prevOfInst; s != SCM_NONE; s = t->records[s].prevOfInst)
        if (counts(s))
            fn(s);
    for (u32 s = rd.nextOfInst; s != SCM_NONE; s = t->records[s].nextOfInst)
        if (counts(s))
            fn(s);
}

// Enters a MOV into the class-0 tables as a definition of reg in the web of
// the producer's definition, reading that definition.
i32 recordMov(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* mov, MIR_INST_KRV* producer, u32 reg, u32 kind) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    // This comes before the first read of s->defs and s->uses, which the rest of the function
    // takes to be the tables of this class.
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    u32 D = SCM_NONE;
    // A group-repeat ILD is looked up with 0 as last argument when reg lies in another group of
    // four than its first destination. With dstReg 4, reg 9 gives 8 against 4 and takes this path,
    // while reg 6 gives 4 against 4 and does not.
    if (isIld(scmEuOp16(producer->opcode)) && ((producer->mirFlags2 & SCM_MIRF2_GROUPREPEAT_MASK) != 0) &&
        (reg & ~3u) != (producer->dstReg & ~3u))
        D = scmFindDefForInst_krv(sh, reg, producer, 0);
    else
        D = scmFindDefForInst_krv(sh, reg, producer, 1);
    if (D == SCM_NONE)
        return 1;   // without the producer's definition the MOV names physical registers
    DEFINITIONS_LIST_KRV* defs = s->defs;
    // This is a copy, because its fields go into another element of the same array and the list is
    // worked on below. The web number is fetched afresh through s->defs after that.
    const DEFINITION_KRV src = defs->defs[D];
    // The definition is filled in place in the slot just past those in use, and only then does
    // scmAddDefToList_krv take it in. A free slot at count must therefore exist on entry.
    const u32 index = defs->count;
    DEFINITION_KRV* nd = &defs->defs[index];
    std::memset(nd, 0, sizeof(*nd));
    nd->reg = reg;
    nd->flags = src.flags;
    nd->group = src.group;
    nd->flags2 = src.flags2;
    nd->regKind = kind;
    nd->inst = mov;
    // Zero is a usable list index, so the memset is not enough for the links: an empty one has to
    // hold SCM_NONE.
    nd->nextInChain = nd->nextInWeb = nd->firstUse = SCM_NONE;
    nd->web = SCM_NONE;
    if (scmAddDefToList_krv(sh) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    const u32 web = s->defs->defs[D].web;
    scmAddDefToWeb_krv(sh, web, index);
    // Both ends of the MOV join the producer's web, its result as definition index and its source
    // 0 as use u. The definition goes in first, since the use is then attached to it.
    const u32 u = scmCreateUsage_krv(s->uses, mov, SCM_USE_SRC0, 0);
    if (scmAddUseToList_krv(sh) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    scmAddUsageToWeb_krv(sh, web, index, u);
    return SCM_OK;
}

// The MOV has the same register as source and destination, so it leaves the value alone; its
// effect is that it touches a pending register ahead of the instruction that follows. The repeat
// is one less than the number of registers covered. Null comes back if no instruction could be
// inserted.
MIR_INST_KRV* insertMov(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* before, u32 kind, u32 reg, u32 repeat) {
    MIR_INST_KRV* m = scmRaInsertNew_krv(sh, before, 1, EU_OP_MOV);
    if (m == nullptr)
        return nullptr;
    m->auxValue = repeat;
    m->dstKind = kind;
    m->dstReg = reg;
    m->src[0].kind = kind;
    m->src[0].regNum = reg;
    m->src[0].modifier = SCM_MIRMOD_NONE;
    m->src[0].chanBits = static_cast<u8>((m->src[0].chanBits & ~SCM_CHAN_LOADS_MASK) | (1u << SCM_CHAN_LOADS_SHIFT));
    return m;
}

// A MOV of kind 0 whose producer definition is missing takes physical registers.
i32 movOrPhysical(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* at, MIR_INST_KRV* producer, u32 kind, u32 reg, u32 lir,
                  u32 repeat) {
    MIR_INST_KRV* mov = insertMov(sh, at, kind, reg, repeat);
    if (mov == nullptr)
        return SCM_E_OUTOFMEMORY;
    // A MOV that already names a hardware register is complete at this point and is not entered in
    // the definition and web lists.
    if (kind == SCM_MK_HW_R)
        return SCM_OK;
    const i32 r = recordMov(sh, mov, producer, reg, kind);
    // A result of 1 is not an error. Both operands switch to the physical register lir together,
    // so the MOV still reads and rewrites one and the same register.
    if (r == 1) {
        mov->dstKind = mov->src[0].kind = SCM_MK_HW_R;
        mov->dstReg = mov->src[0].regNum = lir;
        return SCM_OK;
    }
    return r;
}

// Walks back over the unbroken run of predecessors that have a groupLeader and returns its first
// instruction, or at itself if the direct predecessor has none. If A and B have one and C follows
// them, starting from C gives A. A MOV placed there does not fall between members of a combined
// instruction.
MIR_INST_KRV* startOfForwardRun(MIR_INST_KRV* at) {
    MIR_INST_KRV* p = at->prev;
    if (p == nullptr || p->groupLeader == nullptr)
        return at;
    while (p->prev != nullptr && p->prev->groupLeader != nullptr)
        p = p->prev;
    return p;
}

}  // namespace

// Returns 1 only if the two checks wait for records of different instructions. Two records of one
// producer give 0, as an instruction may depend on several results of the same producer.
u32 scmFindMultiDRByDRCheck(SCM_SHADER_INFO_KRV* sh, u32* ignored, DRDEPENDENCE_CHECK* a, DRDEPENDENCE_CHECK* b) {
    (void)ignored;
    const DRDEFINITIONS_LIST_KRV* t = table(sh);
    if (a->drDef == b->drDef)
        return 0;
    return t->records[a->drDef].inst != t->records[b->drDef].inst ? 1u : 0u;
}

i32 scmResolveInsertMov_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* position, MIR_INST_KRV* producer, u32 reg) {
    const u32 op = scmEuOp16(producer->opcode);
    // For these opcodes the MOV has to touch a channel that is really written, so reg moves to the
    // lowest one in the mask: 0b1100 gives channel 2. The test for zero is needed because
    // __builtin_ctz(0) is undefined.
    if (op >= 0x0F00u && op <= 0x0FFFu) {
        const u32 mask = producer->texWord & 0xFu;
        if (mask != 0)
            reg = scmRaChannelReg(reg, static_cast<u32>(__builtin_ctz(mask)));
    }
    MIR_INST_KRV* at = startOfForwardRun(position);
    const u32 kind = producer->dstKind;
    // The physical register is worked out up front, because movOrPhysical falls back on it when
    // the producer has no definition for reg.
    const u32 lir = scmDRMap_krv(sh, producer, kind, reg, 0);
    return movOrPhysical(sh, at, producer, kind, reg, lir, 0);
}

// Works in three passes over the checks of one combined instruction. The first marks one check of
// a pair with different producers, the second drops marks on records that are not in resolved, and
// the third turns the remaining marks into MOVs, with neighbouring registers of one producer
// sharing a MOV.
i32 scmSplitDependencesInLir_krv(SCM_SHADER_INFO_KRV* sh, u32* reach, u32* resolved, DRDEPENDENCE_CHECK* checks, u32 n) {
    (void)reach;
    if (n == 0)
        return SCM_OK;
    const DRDEFINITIONS_LIST_KRV* t = table(sh);
    // The first check fixes the insertion point for all MOVs, so the checks passed in must all
    // belong to the same combined instruction.
    MIR_INST_KRV* P = startOfForwardRun(checks[0].inst);
    for (u32 i = 0; i < n; ++i)
        checks[i].split = 0;
    for (u32 i = 0; i < n; ++i) {
        for (u32 j = i + 1; j < n; ++j) {
            // A marked check no longer counts as a dependence of the instruction itself, so pairs
            // that contain one are passed over.
            if (checks[i].split || checks[j].split)
                continue;
            if (!scmFindMultiDRByDRCheck(sh, nullptr, &checks[i], &checks[j]))
                continue;
            DRDEPENDENCE_CHECK& a = checks[i];
            DRDEPENDENCE_CHECK& b = checks[j];
            // Chooses which of the two gets the MOV. Between different members it is the one met
            // later on the way from P. Within one member a destination is marked before a source,
            // and of two sources the higher slot: slots 0 and 2 mark slot 2.
            if (a.inst != b.inst) {
                for (MIR_INST_KRV* m = P; m != nullptr; m = m->groupLeader) {
                    if (m == a.inst) {
                        b.split = 1;
                        break;
                    }
                    if (m == b.inst) {
                        a.split = 1;
                        break;
                    }
                    if (m->groupLeader == m)
                        break;
                }
            } else if (!a.isSource || !b.isSource) {
                (!a.isSource ? a : b).split = 1;
            } else if (scmRaRepeat(a.inst) != 0 && a.source == b.source) {
                // Two results read through one source slot of a repeated instruction: a mark is
                // set only if that source has the broadcast bit.
                if (a.inst->src[a.source].chanBits & SCM_CHAN_BROADCAST)
                    b.split = 1;
            } else {
                (a.source > b.source ? a : b).split = 1;
            }
        }
    }
    // The resolved vector decides whether a MOV is still called for. A record whose bit is clear
    // there loses its mark and gets none.
    for (u32 i = 0; i < n; ++i)
        if (checks[i].split && !scmBitTest(resolved, checks[i].drDef))
            checks[i].split = 0;
    auto kindReg = [&](const DRDEPENDENCE_CHECK& c, u32* kind, u32* reg) {
        const DRDEFINITION_KRV& r = t->records[c.drDef];
        *kind = c.isSource ? c.inst->src[c.source].kind : c.inst->dstKind;
        *reg = r.mirReg;
        // The kind comes from the consumer's operand and the register from the producer's record.
        // If the consumer names a SCM_MK_R register but the producer wrote a hardware register,
        // both are switched, so that kind and number belong to the same register space.
        if (*kind == SCM_MK_R && r.inst->dstKind == SCM_MK_HW_R) {
            *reg = r.lirReg;
            *kind = SCM_MK_HW_R;
        }
    };
    for (u32 k = 0; k < n; ++k) {
        if (!checks[k].split)
            continue;
        checks[k].split = 0;
        u32 t0 = 0, g = 0;
        kindReg(checks[k], &t0, &g);
        // lo to hi is the register range the MOV will cover. lowest remembers the check that
        // supplied lo, because its record gives the physical and MIR register on which the range
        // starts.
        u32 lo = g, hi = g, lowest = k;
        MIR_INST_KRV* producer = t->records[checks[k].drDef].inst;
        // Repeats until a pass adds nothing, since the checks need not be in register order.
        // Starting at 5 with later checks for 7 and then 6, the first pass takes only 6 and the
        // second takes 7.
        for (bool changed = true; changed;) {
            changed = false;
            for (u32 m = k + 1; m < n; ++m) {
                if (!checks[m].split || t->records[checks[m].drDef].inst != producer)
                    continue;
                u32 tm = 0, h = 0;
                kindReg(checks[m], &tm, &h);
                if (tm != t0)
                    continue;
                // The range never leaves its group of four: lo stops at a multiple of 4 and hi at
                // a register whose low bits are 3, so 7 and 8 are not joined. The subtractions are
                // unsigned, so a difference in the wrong direction wraps to a huge value and fails
                // the test.
                if ((lo & 3u) != 0 && lo - h == 1u) {
                    lo = h;
                    lowest = m;
                } else if ((hi & 3u) != 3 && h - hi == 1u) {
                    hi = h;
                } else {
                    continue;
                }
                checks[m].split = 0;
                changed = true;
            }
        }
        const u32 lir = t->records[checks[lowest].drDef].lirReg;
        MIR_INST_KRV* mov = insertMov(sh, P, t0, lo, hi - lo);
        if (mov == nullptr)
            return SCM_E_OUTOFMEMORY;
        if (t0 == SCM_MK_HW_R)
            continue;
        const i32 r = recordMov(sh, mov, producer, t->records[checks[lowest].drDef].mirReg, t0);
        if (r == 1) {
            mov->dstKind = mov->src[0].kind = SCM_MK_HW_R;
            mov->dstReg = mov->src[0].regNum = lir;
        } else if (r < 0) {
            return r;
        }
    }
    return SCM_OK;
}

namespace {

// Owns the work buffers of the analysis and frees them on whichever path the function returns. It
// must not be copied, because both copies would free the same blocks.
struct Vectors {
    SCM_COMPILERINFO_KRV* ci;
    std::vector<void*> blocks;
    ~Vectors() {
        for (void* b : blocks)
            scmFreeCompilerMemory_krv(ci, b);
    }
    void* get(u64 bytes) {
        void* p = nullptr;
        if (bytes == 0)
            bytes = 4;
        // Callers compute sizes in 64 bits. The limit is tested before the cast, which would
        // otherwise cut a large size down to a small one.
        if (bytes > 0x7FFFFFFFull || scmAllocateCompilerMemory_krv(ci, static_cast<u32>(bytes), &p) != SCM_OK)
            return nullptr;
        blocks.push_back(p);
        return p;
    }
};

// Builds the block's kill and gen sets by passing over its instructions in order. Within an
// instruction the reads come before the writes, as operands are taken before results appear. A
// write that is not a producer's goes through the same update as a read, because overwriting a
// pending register has to wait as well.
void summarise(SCM_SHADER_INFO_KRV* sh, BASIC_BLOCK* b, BLOCKFLOW_KRV* e) {
    const i32 sib = branchEnding(b) ? 1 : 0;
    // The instruction list runs on into the next block, so the end is found by comparing with
    // lastMir, not by waiting for null.
    for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m == b->lastMir ? nullptr : m->next) {
        if (scmEuOp16(m->opcode) == 0x1FF8u)
            continue;
        scmDRForEachRead_krv(sh, m, 0, [&](u32 x, u32, u32) {
            scmUpdateDRDefsFlowChange_krv(sh, x, nullptr, e->kill, e->gen, sib, 0);
            return true;
        });
        if (!scmDRWritesGate_krv(m))
            continue;
        if (scmDRStoreLike_krv(m)) {
            // The destination field of a store-like instruction is handled as a register it
            // depends on. It can end a pending definition but does not open a new one.
            const u32 f = scmDRMap_krv(sh, m, m->dstKind == SCM_MK_HW_R ? 16u : 0u, m->dstReg, 1);
            if (f != SCM_NONE)
                scmUpdateDRDefsFlowChange_krv(sh, f, nullptr, e->kill, e->gen, sib, 0);
            continue;
        }
        u32 f = SCM_NONE;
        scmDRWrites_krv(sh, m, SCM_NONE, &f, [&](u32 x, bool producer, u32) {
            if (producer)
                scmUpdateDRDefsFlow_krv(sh, x, m, e->kill, e->gen, sib, 0);
            else
                scmUpdateDRDefsFlowChange_krv(sh, x, nullptr, e->kill, e->gen, sib, 0);
        });
    }
}

// Adds an entry for each pending record that a register read or written by J meets. n is carried
// from member to member, so the list covers the whole combined instruction in the end.
void collectChecks(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* J, u32* reach, DRDEPENDENCE_CHECK* checks, u32* n, u32 cap) {
    auto add = [&](u32 x, u32 isSource, u32 source, u32 channel) {
        i32 multi = 0;
        const u32 d = scmFindDRDefIndexByLirRegNo_krv(sh, x, reach, &multi);
        if (d == SCM_NONE)
            return;
        // The first operand to meet a record keeps it. Reads are walked before writes, so a
        // pending register that J both reads and overwrites is entered as a source.
        for (u32 i = 0; i < *n; ++i)
            if (checks[i].drDef == d)
                return;
        if (*n >= cap)
            return;
        DRDEPENDENCE_CHECK& c = checks[(*n)++];
        std::memset(&c, 0, sizeof(c));
        c.drDef = d;
        c.inst = J;
        c.isSource = isSource;
        c.multi = static_cast<u32>(multi);
        c.source = source;
        c.channel = channel;
    };
    scmDRForEachRead_krv(sh, J, 0, [&](u32 x, u32 slot, u32 c) {
        add(x, 1, slot, c);
        return true;
    });
    if (!scmDRWritesGate_krv(J))
        return;
    if (scmDRStoreLike_krv(J)) {
        const u32 f = scmDRMap_krv(sh, J, J->dstKind == SCM_MK_HW_R ? 16u : 0u, J->dstReg, 1);
        if (f != SCM_NONE)
            add(f, 0, 0, 0);
        return;
    }
    u32 f = SCM_NONE;
    scmDRWrites_krv(sh, J, SCM_NONE, &f, [&](u32 x, bool, u32 c) { add(x, 0, 0, c); });
}

}  // namespace

// Builds the record table, summarises and solves the flow for all routines, then walks each block
// with the solved state and inserts MOVs as it goes, and last treats the exit of the main routine.
// Without routines or records there is nothing to do.
i32 scmDRResolvedAalysis_krv(SCM_SHADER_INFO_KRV* sh, i32 mode) {
    (void)mode;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr || sh->routineCount == 0)
        return SCM_OK;
    const u32 built = scmBuildDRDefsTable_krv(sh, 1, 0);
    // The builder's unsigned result is a failure code when its top bit is set.
    if (built & 0x80000000u)
        return static_cast<i32>(built);
    DRDEFINITIONS_LIST_KRV* t = table(sh);
    if (t->count == 0)
        return SCM_OK;
    const u32 count = t->count;
    // One bit per record, rounded up to whole words: 32 records need one word, 33 need two.
    const u32 w = (count + 31u) / 32u;
    Vectors mem{sh->compilerInfo, {}};
    i32 r = scmFillRoutineOrder_krv(sh, true, true);
    u32* zero = static_cast<u32*>(mem.get(w * 4ull));
    if (r != SCM_OK || zero == nullptr)
        return SCM_E_OUTOFMEMORY;
    for (u32 k = 0; k < sh->routineCount; ++k) {
        if (scmSetupRoutineFlow_krv(sh, k, w, true) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        ROUTINE_FLOW_KRV* f = s->routines[k].flow;
        for (u32 e = 0; e < f->count; ++e) {
            BASIC_BLOCK* b = scmGetBlock_krv(sh, k, f->blocks[e].block);
            if (b != nullptr && b->firstMir != nullptr)
                summarise(sh, b, &f->blocks[e]);
        }
    }
    // Solve, then keep in a branch-ending block every record some sibling of which is resolved there.
    i32 result = SCM_OK;
    // A new kill bit can change the solution of other blocks, so the flow is solved again until a
    // round adds none. The rounds are bounded, as bits are only set here and those already set are
    // skipped.
    for (bool changed = true; changed;) {
        changed = false;
        const u32 solved = scmForwardIterativeAnalysis_krv(sh, s->routineOrder, count, zero, SCM_DF_ROW_DU);
        result = static_cast<i32>(solved);
        for (u32 k = 0; k < sh->routineCount; ++k) {
            ROUTINE_FLOW_KRV* f = s->routines[k].flow;
            for (u32 e = 0; e < f->count; ++e) {
                BASIC_BLOCK* b = scmGetBlock_krv(sh, k, f->blocks[e].block);
                if (b == nullptr || !branchEnding(b))
                    continue;
                BLOCKFLOW_KRV* E = &f->blocks[e];
                for (u32 d = 0; d < count; ++d) {
                    if (!scmBitTest(E->solution, d) || scmBitTest(E->kill, d))
                        continue;
                    bool absent = false;
                    // One counted sibling missing from the solution is enough to put d into the
                    // kill set. A record without counted siblings stays as it is.
                    forSiblings(t, d, true, [&](u32 x) { absent = absent || !scmBitTest(E->solution, x); });
                    if (absent) {
                        scmBitSet(E->kill, d);
                        changed = true;
                    }
                }
            }
        }
    }
    // The check list has room for every record (at least 64): each is named once.
    const u32 cap = count > 64u ? count : 64u;
    u32* reach = static_cast<u32*>(mem.get(w * 4ull));
    u32* resolved = static_cast<u32*>(mem.get(w * 4ull));
    DRDEPENDENCE_CHECK* checks = static_cast<DRDEPENDENCE_CHECK*>(mem.get(static_cast<u64>(cap) * sizeof(DRDEPENDENCE_CHECK)));
    MIR_INST_KRV** producers = static_cast<MIR_INST_KRV**>(mem.get(static_cast<u64>(count) * sizeof(MIR_INST_KRV*)));
    if (reach == nullptr || resolved == nullptr || checks == nullptr || producers == nullptr)
        return SCM_E_OUTOFMEMORY;
    for (u32 k = 0; k < sh->routineCount; ++k) {
        ROUTINE_FLOW_KRV* f = s->routines[k].flow;
        for (u32 e = 0; e < f->count; ++e) {
            BASIC_BLOCK* b = scmGetBlock_krv(sh, k, f->blocks[e].block);
            if (b == nullptr || b->firstMir == nullptr)
                continue;
            // Both vectors start from the block's solution and then advance group by group through
            // different update functions: reach is used to find dependences, resolved to decide
            // whether they still need a MOV.
            std::memcpy(reach, f->blocks[e].solution, w * 4u);
            std::memcpy(resolved, f->blocks[e].solution, w * 4u);
            u32 np = 0;
            // Clears the group marks and gathers the block's producers in program order before the
            // walk below inserts anything into the block.
            for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m == b->lastMir ? nullptr : m->next) {
                m->mirFlags &= ~SCM_MIRF_GROUPED_DR;
                if (inProducerList(sh, m) && np < count)
                    producers[np++] = m;
            }
            for (MIR_INST_KRV* I = b->firstMir; I != nullptr;) {
                // The successor is taken before the group is handled. New MOVs go in front of the
                // run, so this walk does not visit them.
                MIR_INST_KRV* next = I == b->lastMir ? nullptr : I->next;
                // Later members of a combined instruction turn up again in this walk; the flag set
                // along with their group makes it pass them by.
                if (!(I->mirFlags & SCM_MIRF_GROUPED_DR)) {
                    i32 hit = 0;
                    u32 n = 0;
                    std::vector<MIR_INST_KRV*> members;
                    // groupLeader serves as the link to the next member. The walk ends at null, at
                    // a member linked to itself or after 16 members.
                    for (MIR_INST_KRV* J = I; J != nullptr && members.size() < 16; J = J->groupLeader) {
                        members.push_back(J);
                        J->mirFlags |= SCM_MIRF_GROUPED_DR;
                        collectChecks(sh, J, reach, checks, &n, cap);
                        if (J->groupLeader == J)
                            break;
                    }
                    if (scmSplitDependencesInLir_krv(sh, reach, resolved, checks, n) < 0)
                        scmNoteOutOfMemory_krv();
                    // The vectors advance only after all members have been checked and split.
                    // Otherwise a member would see the effects of another member of the same
                    // combined instruction.
                    for (MIR_INST_KRV* J : members) {
                        scmUpdateReachingDR_krv(sh, reach, J, &hit);
                        scmUpdateResolvedDR_krv(sh, resolved, J, producers, np);
                    }
                }
                I = next;
            }
        }
    }
    // End of the shader.
    ROUTINE_KRV* main = &s->routines[0];
    u32* exitVec = main->flow->exitVector;
    std::vector<u32> pendingAtEnd;
    for (u32 d = 0; exitVec != nullptr && d < count; ++d) {
        if (!scmBitTest(exitVec, d))
            continue;
        // Clearing the bits of the record and its siblings makes each producer come up once. If
        // bits 4, 5 and 6 belong to one producer, d = 4 clears all three and only 4 is kept. It is
        // not kept if a sibling's bit was already clear. The exit vector is used up by this.
        scmBitClear(exitVec, d);
        bool all = true;
        forSiblings(t, d, false, [&](u32 x) {
            all = all && scmBitTest(exitVec, x);
            scmBitClear(exitVec, x);
        });
        if (all)
            pendingAtEnd.push_back(d);
    }
    const bool psExit = scmShaderType_krv(sh) == SCM_TYPE_PIXEL && sh->compilerInfo != nullptr &&
                        sh->compilerInfo->hwVariant != SCM_HW_VARIANT_PLAIN && sh->psExitOption != 0;
    for (u32 d : pendingAtEnd) {
        for (u32 slot = 0; slot < SCM_BLOCK_PRED_SLOTS; ++slot) {
            const u32 pb = main->blocks[1].pred[slot];
            if (pb == SCM_NONE || pb >= main->blockCapacity)
                continue;
            MIR_INST_KRV* pos = main->blocks[pb].lastMir;
            // In this case the MOV goes in front of the instruction before the last one. A block
            // with a single instruction has none, so null sends it to the fallback below.
            if (psExit && pos != nullptr)
                pos = pos == main->blocks[pb].firstMir ? nullptr : pos->prev;
            // A predecessor without an instruction there: before the main routine's last instruction.
            if (pos == nullptr)
                pos = main->lastMir;
            if (pos == nullptr)
                continue;
            // The producer's first destination register is passed in; scmResolveInsertMov_krv
            // itself moves it to the first written channel where the opcode has a channel mask.
            if (scmResolveInsertMov_krv(sh, pos, t->records[d].inst, t->records[d].inst->dstReg) < 0)
                scmNoteOutOfMemory_krv();
        }
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, s->routineOrder);
    s->routineOrder = nullptr;
    scmFreeRoutineFlowSpace(sh);
    return result;
}

// The CRF dependence analysis on MIR registers: in its specified form it
// cannot run (the DR table leaves the definition indices it reads unfilled,
// its blocks' entry vectors are never set up, and only the main routine gets
// summaries) and nothing reads its result, so its entry changes nothing.
u32 scmDoCrfDependenceAalysis_krv(SCM_SHADER_INFO_KRV* sh) {
    (void)sh;
    return SCM_OK;
}
