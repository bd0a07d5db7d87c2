// The older combiner's combination set: a pool of COMBINE_KRV records
// addressed by index (an index stays valid while the pool grows; a pointer
// does not), the registration of a combination with its members, the
// registration of a block's chains, and the readiness of a combination.

#include <cstring>

#include "scm_oldcombine.h"

#include "scm_combine.h"
#include "scm_opcodes.gen.h"
#include "scm_scheduler.h"

namespace {

// Keeps the low 16 bits, so the range tests below see a plain number; matches against EU_OP_
// constants compare the whole opcode word instead.
u32 opNum(const MIR_INST_KRV* m) { return m->opcode & 0xFFFFu; }
u32 repeatCount(const MIR_INST_KRV* m) { return m->auxValue & 3u; }
u32 pinClass(const MIR_INST_KRV* m) { return static_cast<u32>((m->mirFlags & SCM_MIRF_PIN_MASK) >> SCM_MIRF_PIN_SHIFT); }
bool writesDst(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) != 0 || m->opcode == EU_OP_ITMS; }

// Part kind of one instruction; `fails` is set when it makes the registration fail.
u32 partKind(const MIR_INST_KRV* j, bool* fails) {
    *fails = false;
    // A static type settles the kind before any opcode range is looked at, so scmInitCombine_krv
    // fills in these types before it registers chains.
    if (j->staticType != SCM_STAGE_NONE)
        return SCM_OLDCMB_UNIT_ALU;
    const u32 op = opNum(j);
    if (op >= 0xD00 && op <= 0xD06)
        return SCM_OLDCMB_UNIT_SFU;
    if (op >= 0x1400 && op <= 0x1441)
        return SCM_OLDCMB_UNIT_INTP;
    // An EMITCLR with repeat count 0 refuses the whole registration: scmInitCombo_krv gives up
    // once `fails` is set, whatever unit comes back.
    if (j->opcode == EU_OP_EMITCLR && repeatCount(j) == 0) {
        *fails = true;
        return SCM_OLDCMB_UNIT_TEX;
    }
    const bool tex = (j->opcode & SCM_EUA_SAMPLE) != 0 || op == 0x1800 || op == 0x1801 ||
                     (op >= 0x1805 && op <= 0x1808) || (op >= 0x180A && op <= 0x180D) ||
                     (op >= 0x1120 && op <= 0x11B0) || (op >= 0x1810 && op <= 0x18E0);
    if (tex)
        return SCM_OLDCMB_UNIT_TEX;
    *fails = true;
    return SCM_OLDCMB_UNIT_NONE;
}

// Finds the repeat of a combination, 0 to 3. Instructions without the sample attribute, and
// SAMP_EX, keep it in auxValue; the other samples have it fixed, derived from the declared
// resource, or stored in texWord.
u32 repeatOf(SCM_SHADER_INFO_KRV* sh, const MIR_INST_KRV* g) {
    if ((g->opcode & SCM_EUA_SAMPLE) == 0 || g->opcode == EU_OP_SAMP_EX)
        return repeatCount(g);
    if (g->opcode == EU_OP_SAMP_2C)
        return 1;
    if (g->opcode == EU_OP_SAMP_LDS) {
        // The resource slot sits in bits 4 to 11: a texWord of 0x123 gives slot 0x12, which is 18.
        // A slot beyond the declaration table yields repeat 0 instead of reading past it.
        const u32 slot = (g->texWord >> 4) & 0xFFu;
        if (sh == nullptr || slot >= SCM_RESOURCE_DECLS)
            return 0;
        const u32 dim = sh->resourceDecl[slot].dimension;
        if (dim == 3 || dim == 7 || dim == 11 || dim == 13)
            return 1;
        return (dim == 5 || dim == 8) ? 2u : 0u;
    }
    return (g->texWord >> 24) & 3u;
}

bool presentSrc(const MIR_INST_KRV* m, u32 s) { return scmCmbReads_krv(m, s); }

}  // namespace

// Turns an index into a record, or null for the none index, an index not yet handed out, or a
// freed record. Look the record up again after anything that may add one, because growth can move
// the pool.
COMBINE_KRV* scmCombineAt_krv(COMBINE_SET_KRV* set, u32 index) {
    if (set == nullptr || set->combos == nullptr || index == SCM_OLDCMB_NONE || index >= set->used)
        return nullptr;
    COMBINE_KRV* r = &set->combos[index];
    return r->isFree ? nullptr : r;
}

// The set is made empty before the allocation, so a failure leaves a null pool that
// scmGetNewCombine_krv and scmCombineAt_krv both recognise.
u32 scmInitCombineSet_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_SET_KRV* set) {
    set->combos = nullptr;
    set->used = set->capacity = 0;
    void* p = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_OLDCMB_POOL_STEP * sizeof(COMBINE_KRV), &p) != SCM_OK ||
        p == nullptr)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    std::memset(p, 0, SCM_OLDCMB_POOL_STEP * sizeof(COMBINE_KRV));
    set->combos = static_cast<COMBINE_KRV*>(p);
    set->capacity = SCM_OLDCMB_POOL_STEP;
    for (u32 k = 0; k < set->capacity; ++k)
        set->combos[k].isFree = 1;
    return 0;
}

u32 scmDestroyCombineSet_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_SET_KRV* set) {
    if (set->combos != nullptr)
        scmFreeCompilerMemory_krv(sh->compilerInfo, set->combos);
    set->combos = nullptr;
    set->used = set->capacity = 0;
    return 0;
}

// Hands out the lowest freed index first, then the next unused one, and grows the pool only when
// both run out. The result is an index, or SCM_OLDCMB_NONE when memory fails.
u32 scmGetNewCombine_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_SET_KRV* set) {
    if (set->combos == nullptr) {
        scmNoteOutOfMemory_krv();
        return SCM_OLDCMB_NONE;
    }
    u32 k = SCM_OLDCMB_NONE;
    for (u32 i = 0; i < set->used; ++i)
        if (set->combos[i].isFree) {
            k = i;
            break;
        }
    if (k == SCM_OLDCMB_NONE) {
        if (set->used == set->capacity) {
            // The reallocation works on copies of the pointer and capacity, so the set still
            // describes its old pool if the call fails.
            void* arr = set->combos;
            u32 cap = set->capacity;
            if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, SCM_OLDCMB_POOL_STEP,
                                                sizeof(COMBINE_KRV)) != SCM_OK ||
                arr == nullptr) {
                // No record can be handed out: the caller refuses its merge.
                scmNoteOutOfMemory_krv();
                return SCM_OLDCMB_NONE;
            }
            set->combos = static_cast<COMBINE_KRV*>(arr);
            // The old capacity marks where the new records begin, so it may be overwritten only
            // after this loop.
            for (u32 i = set->capacity; i < cap; ++i) {
                std::memset(&set->combos[i], 0, sizeof(COMBINE_KRV));
                set->combos[i].isFree = 1;
            }
            set->capacity = cap;
        }
        k = set->used++;
    }
    // Clearing also sets isFree to 0, which makes the record live, and zeroes the unit and member
    // counts that scmInitCombo_krv appends to.
    std::memset(&set->combos[k], 0, sizeof(COMBINE_KRV));
    set->combos[k].index = k;
    return k;
}

void scmFreeCombine_krv(COMBINE_KRV* record) {
    if (record != nullptr)
        record->isFree = 1;
}

// Fills a fresh record from the chain starting at `inst`; returns 1 on success and 0 on refusal.
// On refusal no instruction has received the index, but the record stays allocated and may already
// hold units.
u32 scmInitCombo_krv(SCM_SHADER_INFO_KRV* sh, COMBINE_SET_KRV* set, u32 index, MIR_INST_KRV* inst) {
    COMBINE_KRV* r = scmCombineAt_krv(set, index);
    if (r == nullptr || inst == nullptr)
        return 0;
    // The chain behind the first instruction: at most four members.
    u32 chain = 0;
    for (MIR_INST_KRV* j = inst; j != nullptr; j = j->groupLeader)
        if (++chain > SCM_OLDCMB_MAX_INSTS)
            return 0;
    const MIR_INST_KRV* giver = inst;
    bool fails = false;
    // A constant load into CC takes a unit of its own, and the instruction behind it becomes the
    // giver: the second unit, the repeat and the predicate then come from that one.
    if (scmCmbIsCld_krv(inst) && inst->dstKind == SCM_MK_CC) {
        r->unit[r->unitCount++] = SCM_OLDCMB_UNIT_CLD;
        if (inst->groupLeader != nullptr) {
            giver = inst->groupLeader;
            r->unit[r->unitCount++] = partKind(giver, &fails);
        }
    } else {
        r->unit[r->unitCount++] = partKind(inst, &fails);
    }
    if (fails)
        return 0;
    // The last unit decides whether register traffic counts as pipe traffic. A load followed by an
    // ALU instruction counts as pipe for both members; a load alone does not.
    const u32 q = r->unit[r->unitCount - 1];
    r->repeat = repeatOf(sh, giver);
    if (scmCmbPredicated_krv(giver)) {
        r->predReg = giver->pred[SCM_PRED_GUARD].reg;
        r->predMode = giver->pred[SCM_PRED_GUARD].negate;
    }
    const bool pipe = q == SCM_OLDCMB_UNIT_ALU;
    // Counts operands over all members. For example, an ALU instruction reading R and R_I and
    // writing R adds 2 to regReads and pipeReads, 1 to regWrites and pipeWrites, and 1 to
    // indexAccess.
    for (MIR_INST_KRV* j = inst; j != nullptr; j = j->groupLeader) {
        j->combineIndex = index;
        r->insts[r->instCount++] = j;
        for (u32 s = 0; s < 3; ++s) {
            if (!presentSrc(j, s))
                continue;
            const u32 k = j->src[s].kind;
            if (k == SCM_MK_R || k == SCM_MK_R_I) {
                ++r->regReads;
                r->pipeReads += pipe ? 1u : 0u;
                r->indexAccess += k == SCM_MK_R_I ? 1u : 0u;
            }
        }
        if (writesDst(j)) {
            const u32 k = j->dstKind;
            if (k == SCM_MK_R || k == SCM_MK_R_I) {
                ++r->regWrites;
                r->pipeWrites += pipe ? 1u : 0u;
                r->indexAccess += k == SCM_MK_R_I ? 1u : 0u;
            } else if (k == SCM_MK_P && pipe) {
                ++r->pipePredWrites;
            }
        }
        // These opcodes add index accesses of their own, on top of the R_I operands counted above;
        // CLD_ICO adds two.
        const u32 w = j->opcode;
        if (w == EU_OP_CLD_IO || w == EU_OP_CLD_IC || w == EU_OP_INTP_SAMP_IS || w == EU_OP_INTP_MOVPOS_IS ||
            w == EU_OP_INTP_PROG_LINEARI)
            ++r->indexAccess;
        else if (w == EU_OP_CLD_ICO)
            r->indexAccess += 2;
    }
    return 1;
}

u32 scmInitCombine_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, DAG_tag* dag, COMBINE_SET_KRV* set) {
    (void)routine;
    (void)block;
    if (scmInitCombineSet_krv(sh, set) != 0)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    // Types are set for the whole block first, because partKind may read the type of a chain
    // member that comes later than the chain's first instruction.
    for (u32 n = 0; n < dag->nodeCount; ++n)
        if (MIR_INST_KRV* m = dag->nodes[n].insts[0])
            m->staticType = scmStaticCombineType_krv(m->opcode);
    for (u32 n = 0; n < dag->nodeCount; ++n) {
        MIR_INST_KRV* m = dag->nodes[n].insts[0];
        // Starts only at unpinned, joined instructions without a combination, so a member that an
        // earlier chain has claimed is not registered twice.
        if (m == nullptr || !(m->mirFlags & SCM_MIRF_GROUP_JOINED) || pinClass(m) != 0 ||
            m->combineIndex != SCM_OLDCMB_NONE)
            continue;
        COMBINE_KRV* r = scmCombineAddInst_krv(sh, dag, set, SCM_OLDCMB_NONE, m, 0, SCM_OLDCMB_NONE,
                                               SCM_OLDCMB_NONE, 0, 0, 0, 0, 0, nullptr, nullptr);
        // A null record just means that no combination was made and the loop goes on; only a
        // failed update of the reach sets ends it.
        if (r != nullptr && scmUpdateNodeTransitive(sh, dag, r) != SCM_OK)
            return static_cast<u32>(SCM_E_OUTOFMEMORY);
    }
    return 0;
}

// Tells whether all unissued members can issue at `cycle`, meaning that they wait for nothing
// outside the combination. A node without a combination is reported as ready, since there is
// nothing to hold it back here.
u32 scmCheckComboReadyForSchedule_krv(DAG_tag* dag, u32 node, COMBINE_SET_KRV* set, u32 cycle) {
    if (dag == nullptr || node >= dag->nodeCount)
        return 1;
    const MIR_INST_KRV* m = dag->nodes[node].insts[0];
    COMBINE_KRV* r = m != nullptr ? scmCombineAt_krv(set, m->combineIndex) : nullptr;
    if (r == nullptr || r->instCount == 0)
        return 1;
    u32 nodes[SCM_OLDCMB_MAX_INSTS];
    for (u32 i = 0; i < r->instCount; ++i) {
        nodes[i] = r->insts[i]->dagNode;
        if (nodes[i] >= dag->nodeCount)
            return 0;
    }
    auto member = [&](u32 x) {
        for (u32 i = 0; i < r->instCount; ++i)
            if (nodes[i] == x)
                return true;
        return false;
    };
    // Signed, because a member's outgoing edges may be subtracted before the successor's predCount
    // is added, which takes the sum below zero for a while.
    i64 outside = 0;
    for (u32 i = 0; i < r->instCount; ++i) {
        const DAG_NODE_KRV_tag& nd = dag->nodes[nodes[i]];
        if (nd.insts[0] == nullptr)
            continue;   // already issued
        if (nd.readyCycle > cycle)
            return 0;
        // Sums the open predecessors and takes off edges between unissued members. If A feeds B
        // and B also waits for an outside node, the sum is 2 - 1 = 1 and the answer is no; with
        // B's count down to 1 it is 0 and the answer is yes.
        outside += nd.predCount;
        // Edges from a member still to issue count in predCount as well.
        for (const DAG_EDGE_KRV_tag* e = nd.succEdges; e != nullptr; e = e->nextSucc)
            if (member(e->to) && dag->nodes[e->to].insts[0] != nullptr)
                --outside;
    }
    return outside < 1 ? 1u : 0u;
}
