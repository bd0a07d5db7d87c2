// Predicate register allocation: webs, graph and colouring of the predicate
// class, colours mapped onto P1-P15 around the reserved P0 and P7, and the
// predicate spill: a spilled predicate lives in a fresh virtual CRF register
// (its home, given a real register by the CRF allocation), its definitions
// write the home and each use reloads a fresh virtual predicate from it.
// Attempts repeat until the colouring succeeds.

#include <algorithm>
#include <map>
#include <vector>

#include "scm_combine.h"
#include "scm_dfa.h"
#include "scm_ra.h"
#include "scm_stages.h"
#include "vog_format.h"

namespace {

const u32 kReducedPredicates = 1u << 11;   // shaderFlags (declFlags) bit 11
const u16 kPredicateSpilled = 0x0004u;     // stateFlags (dfFlags) bit 2

// The entry and exit markers are pointer values compared by identity, so this test has to come
// before an instruction taken from a usage or definition record is dereferenced.
bool realInst(const MIR_INST_KRV* m) { return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST; }
// SCM_MIRF_GROUP_NEXT sits on a member that is joined to its successor, so the last member of a
// group does not carry it. That is why prev is tested too: in A+B+C, A and B have the flag, and C
// is recognised through B.
bool combined(const MIR_INST_KRV* m) {
    return (m->mirFlags & SCM_MIRF_GROUP_NEXT) || (m->prev != nullptr && (m->prev->mirFlags & SCM_MIRF_GROUP_NEXT));
}
// Both ends are included. These registers have fixed places in P12-P15, so the allocator
// precolours them and leaves them out of the colour mapping.
bool isFlagPredicate(u32 reg) { return reg >= SCM_PRED_FLAG_NEGATIVE && reg <= SCM_PRED_FLAG_NAN; }

// The predicate sources of m reading reg: slots 0-2 by opcode, kind 2.
template <class F>
void forPredSources(MIR_INST_KRV* m, F&& fn) {
    for (u32 s = 0; s < 3; ++s)
        if (scmRaHasSource(m, s) && m->src[s].kind == SCM_MK_P)
            fn(m->src[s]);
}


// The opcode test comes first because dstKind counts only when the opcode has a destination. A
// definition that the spill has moved to its home has dstKind SCM_MK_R and no longer passes.
bool writesPredicate(const MIR_INST_KRV* m) { return (m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_P; }

}  // namespace

// Maps a zero-based colour to a register number, stepping over P0 and P7: colours 0-5 give P1-P6,
// and colours 6-13 give P8-P15.
u32 scmRaPredColourToReg_krv(u32 c, bool reduced) {
    u32 p = c + 1u < 7u ? c + 1u : c + 2u;
    // The reduced set moves everything above P5 up by four. Colour 5 gives 6 and then P10, colour
    // 6 gives 8 and then P12, and colour 9 gives 11 and then P15, so its ten colours cover P1-P5,
    // P10 and P12-P15. With only six colours the highest is P10, which keeps clear of the flag
    // registers at P12-P15.
    if (reduced && p > 5u)
        p += 4u;
    return p;
}

// ---------------------------------------------------------------------------
// Reloads and borrowing.
// ---------------------------------------------------------------------------
i32 scmPredRegisterLoad_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* u, i32 inPlace, u32 pred, u32 home, i32 noChainWalk) {
    // The in-place form adds no instruction and leaves pred unused: source 0 simply becomes a read
    // of the home register. Clearing the modifier loses nothing for the caller here, which takes
    // this path only when there is none.
    if (inPlace) {
        u->src[0].kind = SCM_MK_R;
        u->src[0].regNum = home;
        u->src[0].modifier = SCM_MIRMOD_NONE;
        return SCM_OK;
    }
    MIR_INST_KRV* at = u;
    // Inserting directly before u would put the reload between two members of a combined group.
    // Walking back to the head places it ahead of the whole group, so every member can read the
    // reloaded predicate.
    if (!noChainWalk)
        while (at->prev != nullptr && (at->prev->mirFlags & SCM_MIRF_GROUP_NEXT))
            at = at->prev;
    MIR_INST_KRV* m = scmRaInsertNew_krv(sh, at, 1, EU_OP_MOV);
    if (m == nullptr)
        return SCM_E_OUTOFMEMORY;
    m->dstKind = SCM_MK_P;
    m->dstReg = pred;
    m->dstWriteMask = 0;
    m->src[0].kind = SCM_MK_R;
    m->src[0].regNum = home;
    return SCM_OK;
}

// Looks for a predicate Q, different from P, that another member of u's combined group reads, and
// uses SCM_PRED_BORROW to stand in for it. A group that ends in a branch, or one with no suitable
// Q, is left unchanged and still returns SCM_OK, so success does not mean that something was
// borrowed.
i32 scmBorrowForPredSpill_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* u, u32 P) {
    MIR_INST_KRV* start = u;
    while (start->prev != nullptr && (start->prev->mirFlags & SCM_MIRF_GROUP_NEXT))
        start = start->prev;
    MIR_INST_KRV* end = u;
    while ((end->mirFlags & SCM_MIRF_GROUP_NEXT) && end->next != nullptr)
        end = end->next;
    if (end->opcode & SCM_EUA_BRANCH)
        return SCM_OK;
    // Fixed predicates and everything from SCM_PRED_RELOAD_BASE upward are excluded, so the
    // reloads made by earlier spills are not borrowed in turn.
    auto borrowable = [&](u32 q, bool guardSlot) {
        if (q == P || q == SCM_PRED_ALWAYS || q == SCM_PRED_TAKEN_BRANCH || q >= SCM_PRED_RELOAD_BASE)
            return false;
        return guardSlot ? q >= 1u : q != 0u;
    };
    u32 Q = SCM_NONE, slot = SCM_NONE;
    MIR_INST_KRV* owner = nullptr;
    // Sources are searched over the whole group before any guard is considered, so a guard is
    // borrowed only when no member other than u has a suitable predicate source. The test against
    // end follows the body so that the last member is examined as well.
    for (MIR_INST_KRV* m = start; Q == SCM_NONE; m = m->next) {
        if (m != u)
            for (u32 s = 0; s < 3 && Q == SCM_NONE; ++s)
                if (scmRaHasSource(m, s) && m->src[s].kind == SCM_MK_P && borrowable(m->src[s].regNum, false)) {
                    Q = m->src[s].regNum;
                    slot = s;
                    owner = m;
                }
        if (m == end)
            break;
    }
    for (MIR_INST_KRV* m = start; Q == SCM_NONE; m = m->next) {
        if (m != u && m->pred[SCM_PRED_GUARD].valid && borrowable(m->pred[SCM_PRED_GUARD].reg, true)) {
            Q = m->pred[SCM_PRED_GUARD].reg;
            slot = SCM_USE_PREDICATE;
            owner = m;
        }
        if (m == end)
            break;
    }
    if (Q == SCM_NONE)
        return SCM_OK;
    MIR_INST_KRV* save = scmRaInsertNew_krv(sh, u, 1, EU_OP_MOV);
    if (save == nullptr)
        return SCM_E_OUTOFMEMORY;
    save->dstKind = SCM_MK_P;
    save->dstReg = SCM_PRED_BORROW;
    save->dstWriteMask = 0;
    save->src[0].kind = SCM_MK_P;
    save->src[0].regNum = Q;
    scmUpdateUsage_krv(sh, owner, slot, save, SCM_USE_SRC0, 0, 0);
    MIR_INST_KRV* back = scmRaInsertNew_krv(sh, u, 0, EU_OP_MOV);
    if (back == nullptr)
        return SCM_E_OUTOFMEMORY;
    back->dstKind = SCM_MK_P;
    back->dstReg = Q;
    back->dstWriteMask = 0;
    back->src[0].kind = SCM_MK_P;
    back->src[0].regNum = SCM_PRED_BORROW;
    for (MIR_INST_KRV* m = start;; m = m->next) {
        forPredSources(m, [&](MIR_SRC_REG& s) {
            if (s.regNum == Q)
                s.regNum = SCM_PRED_BORROW;
        });
        if (m->pred[SCM_PRED_GUARD].valid && m->pred[SCM_PRED_GUARD].reg == Q)
            m->pred[SCM_PRED_GUARD].reg = SCM_PRED_BORROW;
        if (m == end || m->next == nullptr)
            break;
    }
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Spilling.
// ---------------------------------------------------------------------------
namespace {

// The usages served by one reload, with the instruction of each at the same index. The instruction
// list decides whether a later use may join, and it is what renameRun rewrites when the run is
// closed.
struct Run {
    std::vector<u32> usages;
    std::vector<MIR_INST_KRV*> insts;
};

// Renames the run's reads of R to the fresh predicate n.
void renameRun(const Run& run, u32 R, u32 n) {
    for (MIR_INST_KRV* v : run.insts) {
        forPredSources(v, [&](MIR_SRC_REG& s) {
            if (s.regNum == R)
                s.regNum = n;
        });
        if (!(v->pred[SCM_PRED_GUARD].valid && v->pred[SCM_PRED_GUARD].reg == R))
            continue;
        v->pred[SCM_PRED_GUARD].reg = n;
        // The reload stands before the head of the group, so the other members guarded by R can
        // take the new name too, although they may not be in the run themselves. Both directions
        // are walked because v can be any member.
        for (MIR_INST_KRV* c = v; c->prev != nullptr && (c->prev->mirFlags & SCM_MIRF_GROUP_NEXT); c = c->prev)
            if (c->prev->pred[SCM_PRED_GUARD].valid && c->prev->pred[SCM_PRED_GUARD].reg == R)
                c->prev->pred[SCM_PRED_GUARD].reg = n;
        for (MIR_INST_KRV* c = v; (c->mirFlags & SCM_MIRF_GROUP_NEXT) && c->next != nullptr; c = c->next)
            if (c->next->pred[SCM_PRED_GUARD].valid && c->next->pred[SCM_PRED_GUARD].reg == R)
                c->next->pred[SCM_PRED_GUARD].reg = n;
    }
}

// The instruction before u's in its block that decides whether u can share a
// pending reload: the nearest one that writes a predicate or reads one.
MIR_INST_KRV* sharingWitness(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* U, bool* reads) {
    BASIC_BLOCK* blk = scmGetBlock_krv(sh, U->routineIndex, U->blockIndex);
    *reads = false;
    if (blk == nullptr || U == blk->firstMir)
        return nullptr;
    // Walks backward and stops after the block's first instruction, so a reload is not shared
    // across a block boundary. At an instruction that both writes and reads predicates the write
    // is tested first, and reads stays false.
    for (MIR_INST_KRV* m = U->prev; m != nullptr; m = m == blk->firstMir ? nullptr : m->prev) {
        // A write ends the search with reads still false, which makes the caller start a new
        // reload. This keeps a use that follows a redefinition of the spilled predicate from
        // taking the value loaded before it.
        if (writesPredicate(m) && scmFindDefForInst_krv(sh, m->dstReg, m, 1) != SCM_NONE)
            return m;
        bool found = false;
        forPredSources(m, [&](MIR_SRC_REG& s) {
            found = found || scmFindMirRegNoDef_krv(sh, s.regNum, m, 1) != SCM_NONE;
        });
        if (!found && m->pred[SCM_PRED_GUARD].valid)
            found = scmFindMirRegNoDef_krv(sh, m->pred[SCM_PRED_GUARD].reg, m, 1) != SCM_NONE;
        if (found) {
            *reads = true;
            return m;
        }
    }
    return nullptr;
}

// Relies on the three source slots having the lowest use numbers; guard uses have to compare above
// SCM_USE_SRC2.
bool isSourceUse(const USAGE_KRV& u) { return u.source <= SCM_USE_SRC2; }

// Rewrites the uses of one spilled node; its definitions are left to the caller. Uses are taken in
// program order and gathered into runs, and the first use of a run inserts the reload that the
// later ones share.
i32 spillNode(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 node, u32 home, u32* fresh,
              const std::map<const MIR_INST_KRV*, u32>& order) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 web = g->nodes[node].web;
    const u32 R = g->nodes[node].reg;
    Run run;
    bool inPlaceRun = false;
    // Closes the pending run. The reload was already emitted with *fresh as its destination, so
    // the number must stay the same until the reads are renamed here and may advance only
    // afterwards. An in-place run has no reload to rename to but still uses up a number; an empty
    // run uses none.
    auto flush = [&]() {
        if (!run.insts.empty()) {
            if (!inPlaceRun)
                renameRun(run, R, *fresh);
            *fresh += 1;
        }
        run = Run();
        inPlaceRun = false;
    };
    // The distinct usages in program order, so that a run grows along the block.
    std::vector<std::pair<u32, u32>> list;
    std::vector<MIR_INST_KRV*> seen;
    for (u32 u = s->webs->webs[web].firstUse; u != SCM_NONE && u < s->uses->count; u = s->uses->uses[u].nextInWeb) {
        MIR_INST_KRV* U = s->uses->uses[u].inst;
        if (!realInst(U))
            continue;
        // An instruction that reads the predicate in two places has two usages but needs one
        // reload, since renameRun replaces every matching read in it. Only the first usage in the
        // web's chain is kept.
        bool dup = false;
        for (MIR_INST_KRV* x : seen)
            dup = dup || x == U;
        if (dup)
            continue;
        seen.push_back(U);
        auto it = order.find(U);
        list.push_back({it != order.end() ? it->second : SCM_NONE, u});
    }
    // Pairs compare by position first and by usage index second. The web chain need not follow
    // program order, and without the sort a use could be visited before the one whose reload it
    // should share.
    std::stable_sort(list.begin(), list.end());
    for (const auto& entry : list) {
        const u32 u = entry.second;
        // Taken by value, so it keeps what was read here while scmBorrowForPredSpill_krv below
        // goes on to call scmUpdateUsage_krv.
        const USAGE_KRV use = s->uses->uses[u];
        MIR_INST_KRV* U = use.inst;
        // Shares the pending reload when the nearest predicate reader before
        // it in its block reads the spilled web and belongs to the current run.
        bool reads = false;
        MIR_INST_KRV* w = sharingWitness(sh, U, &reads);
        // Sharing needs the nearest predicate access to be a read by a member of this run. If A
        // and B both read R with no other predicate access between them, B joins A's run; if an
        // instruction between them reads another predicate, B gets its own reload. This keeps the
        // live range of each reload short.
        bool share = false;
        if (w != nullptr && reads && !inPlaceRun)
            for (MIR_INST_KRV* x : run.insts)
                share = share || x == w;
        if (share) {
            run.usages.push_back(u);
            run.insts.push_back(U);
            continue;
        }
        // Must come before any reload for U is emitted, because that reload takes *fresh as its
        // destination and the number still belongs to the previous run until it is flushed.
        flush();
        if (combined(U)) {
            const i32 r = scmBorrowForPredSpill_krv(sh, U, R);
            if (r < 0)
                return r;
        }
        // A copy that is also guarded by R needs R as a real predicate, so reading the source from
        // the home would not be enough. Such a copy goes through the ordinary reload, which serves
        // both the source and the guard.
        const bool guardedByR = U->pred[SCM_PRED_GUARD].valid &&
                                (U->pred[SCM_PRED_GUARD].reg == R || U->pred[SCM_PRED_GUARD].reg == SCM_PRED_BORROW);
        if ((U->opcode == EU_OP_MOV || U->opcode == EU_OP_FMOV) && use.source == SCM_USE_SRC0 && !guardedByR &&
            U->src[0].kind == SCM_MK_P && U->src[0].regNum == R && U->src[0].modifier == SCM_MIRMOD_NONE) {
            // A copy of the spilled predicate reads its home directly (a
            // negated copy reloads it: the home is a plain register).
            i32 r = scmPredRegisterLoad_krv(sh, U, 1, *fresh, home, 0);
            // Source 0 has changed from a predicate to a general register, so the combination U
            // belongs to has to be checked again. This happens after the rewrite, so that the
            // check sees the new operand.
            if (r == SCM_OK && combined(U))
                r = scmCheckAndBreakCombine_krv(sh, U);
            if (r < 0)
                return r;
            run.usages.push_back(u);
            run.insts.push_back(U);
            // Marks the run as closed to sharing: no predicate was loaded, so a later use has
            // nothing to join. The next use flushes it without renaming.
            inPlaceRun = true;
            continue;
        }
        // A guard already numbered at or above SCM_PRED_RELOAD_BASE gets no further reload. The
        // usage joins the run either way, so its reads of R are still renamed at the flush.
        if (isSourceUse(use) || (use.source == SCM_USE_PREDICATE && U->pred[SCM_PRED_GUARD].valid &&
                                 U->pred[SCM_PRED_GUARD].reg < SCM_PRED_RELOAD_BASE)) {
            const i32 r = scmPredRegisterLoad_krv(sh, U, 0, *fresh, home, 0);
            if (r < 0)
                return r;
        }
        run.usages.push_back(u);
        run.insts.push_back(U);
    }
    // The loop flushes a run only when the next one starts, so the last run would otherwise keep
    // reading R after its definitions have moved to the home.
    flush();
    return SCM_OK;
}

}  // namespace

// Spills every node marked SCM_NODE_SPILL in two passes, first all uses and then all definitions.
// An error returns at once with the rewriting half done, and the caller then ends the allocation
// instead of trying again.
i32 scmPredRegisterSpill_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    std::vector<u32> homes(g->nodeCount, SCM_NONE);
    s->stateFlags |= kPredicateSpilled;
    u32 fresh = SCM_PRED_RELOAD_BASE;
    // Fresh predicates continue above those of earlier attempts.
    for (u32 d = 0; d < s->defs->count; ++d)
        if (s->defs->defs[d].reg >= fresh && s->defs->defs[d].reg < SCM_PRED_BORROW)
            fresh = s->defs->defs[d].reg + 1u;
    // Guards are checked as well as definitions, so a reload number that appears only as a guard
    // is not handed out a second time. The upper bound leaves out SCM_PRED_BORROW, which would
    // otherwise push fresh past the reload range.
    for (u32 u = 0; u < s->uses->count; ++u) {
        MIR_INST_KRV* m = s->uses->uses[u].inst;
        if (realInst(m) && m->pred[SCM_PRED_GUARD].valid && m->pred[SCM_PRED_GUARD].reg >= fresh &&
            m->pred[SCM_PRED_GUARD].reg < SCM_PRED_BORROW)
            fresh = m->pred[SCM_PRED_GUARD].reg + 1u;
    }
    // Program positions are recorded once, before any reload is inserted. The numbers grow
    // strictly along each routine and on into the next, which is all the sort in spillNode needs.
    std::map<const MIR_INST_KRV*, u32> order;
    for (u32 r = 0; r < sh->routineCount; ++r)
        for (MIR_INST_KRV* m = s->routines[r].firstMir; m != nullptr;
             m = m == s->routines[r].lastMir ? nullptr : m->next)
            order[m] = static_cast<u32>(order.size());
    for (u32 i = 0; i < g->nodeCount; ++i) {
        if (!(g->nodes[i].state & SCM_NODE_SPILL))
            continue;
        // Homes are pass temporaries, never handed out again (not 21632 + slot,
        // which meets the loop-counter numbers of later blocks).
        const u32 h = scmRaNextPassTemp_krv(sh);
        if (h == SCM_NONE) {
            OS_PRINT(1, "scm: refused: no pass temporary left for a spilled predicate\n");
            return SCM_E_NOTSUPPORTED;
        }
        homes[i] = h;
        // Counts homes on top of the starting value of 20 set by the allocator, so the first
        // spilled predicate leaves it at 21. The count runs on over later attempts.
        sh->nextSpillSlot += 1;
        const i32 r = spillNode(sh, g, i, h, &fresh, order);
        if (r < 0)
            return r;
    }
    // Definitions change only after the uses of all spilled nodes are done. sharingWitness
    // recognises a redefinition by its predicate destination; had it already been turned into a
    // register write, the search would pass over it and a later use could share a reload holding
    // the old value.
    for (u32 i = 0; i < g->nodeCount; ++i) {
        if (homes[i] == SCM_NONE)
            continue;
        const u32 web = g->nodes[i].web;
        // A web may have several definitions, and all of them must write the same home, because a
        // reload cannot tell which one reached it.
        for (u32 d = s->webs->webs[web].firstDef; d != SCM_NONE && d < s->defs->count; d = s->defs->defs[d].nextInWeb) {
            MIR_INST_KRV* m = s->defs->defs[d].inst;
            if (!realInst(m) || m->dstKind != SCM_MK_P)
                continue;
            m->dstFlags |= SCM_DSTF_PRED_IN_GPR;
            m->dstKind = SCM_MK_R;
            m->dstReg = homes[i];
            if (combined(m)) {
                // Set before the call that may break the group, so the number is in place when
                // that code runs. At this point fresh lies above every reload number given out in
                // this attempt.
                m->spillPredNo = fresh;
                const i32 r = scmCheckAndBreakCombine_krv(sh, m);
                if (r < 0)
                    return r;
            }
        }
    }
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// The packed store and load of a predicate bit in a CRF register (no caller).
// ---------------------------------------------------------------------------
i32 scmCRF32PredRegisterStore_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* d, u32 t, u32 h, u32 b) {
    d->dstKind = SCM_MK_R;
    d->dstReg = t;
    // The bit position is one above b and wraps: b = 3 gives bit 4, and b = 15 gives bit 0.
    const u32 shift = (b + 1u) & 15u;
    MIR_INST_KRV* andi = scmRaInsertNew_krv(sh, d, 0, EU_OP_ANDI);
    if (andi == nullptr)
        return SCM_E_OUTOFMEMORY;
    MIR_INST_KRV* orr = scmRaInsertNew_krv(sh, andi, 0, EU_OP_OR);
    if (orr == nullptr)
        return SCM_E_OUTOFMEMORY;
    for (MIR_INST_KRV* m : {andi, orr}) {
        m->dstKind = SCM_MK_R;
        m->dstReg = h;
        m->src[0].kind = SCM_MK_R;
        m->src[0].regNum = h;
        m->predBit = b;
        // Both merge steps take the predicates of d. If d is skipped, they are skipped under the
        // same condition, and h keeps its old bit instead of receiving a stale t.
        for (u32 k = 0; k < SCM_PRED_SLOTS; ++k)
            m->pred[k] = d->pred[k];
    }
    andi->src[1].kind = SCM_MK_IMM;
    // Keeps the other fifteen bits. For b = 3 the shift is 4 and the mask is 0xFFEF.
    andi->src[1].regNum = 0xFFFFu & ~(1u << shift);
    orr->src[1].kind = SCM_MK_R;
    orr->src[1].regNum = t;
    orr->srcSwapped = static_cast<i32>(shift);
    return SCM_OK;
}

// Inserts a right shift of h before u with predicate p as its destination. The shift amount comes
// from the current nextSpillSlot and not from a parameter, so a count of 20 shifts by 4 and a
// count of 21 by 5.
i32 scmCRF32PredRegisterLoad_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* u, u32 p, u32 h) {
    MIR_INST_KRV* m = scmRaInsertNew_krv(sh, u, 1, EU_OP_SHRI);
    if (m == nullptr)
        return SCM_E_OUTOFMEMORY;
    m->dstKind = SCM_MK_P;
    m->dstReg = p;
    m->dstWriteMask = 0;
    m->src[0].kind = SCM_MK_R;
    m->src[0].regNum = h;
    m->src[1].kind = SCM_MK_IMM;
    m->src[1].regNum = sh->nextSpillSlot & 15u;
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// The allocation loop.
// ---------------------------------------------------------------------------
namespace {
constexpr u32 kPredicatesAllocated = 20;   // raState when the allocation ends
}  // namespace

// Each round builds webs, graph, liveness and interferences from the current instructions and
// tries to colour them. On SCM_E_COLOURING it spills, discards all of these structures and starts
// again. Once the graph information g exists, every exit goes through scmEndAllocation_krv, and
// new exits should do the same.
i32 scmPredRegisterAlloc_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->routines == nullptr)
        return SCM_OK;
    i32 r = scmRaRefuseReusedNumbers_krv(sh);
    if (r < 0)
        return r;
    COLORING_INFO_KRV g{};
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
    sh->nextSpillSlot = 20;
    scmFreeWebsDefsUsesSpace(sh);
    scmFreeRoutineFlowSpace(sh);
    r = scmAllocateWebsSpace_krv(sh);
    u32 firstWebs = SCM_NONE, attempts = 0;
    const bool reduced = (sh->shaderFlags & kReducedPredicates) != 0;
    while (r >= 0) {
        r = scmMakeWebs_krv(sh);
        // A shader that defines no predicate ends here with r still non-negative, so having
        // nothing to allocate counts as success.
        if (r < 0 || s->defs->count == 0)
            return scmEndAllocation_krv(sh, &g, kPredicatesAllocated, r);
        r = scmRaPrepareGraph_krv(sh, &g, 0);
        if (r < 0)
            return scmEndAllocation_krv(sh, &g, kPredicatesAllocated, r);
        // Flag predicates are precoloured before interferences are set. Every four register
        // numbers share a place: offset 0 from SCM_PRED_FLAG_NEGATIVE gives 12, offset 4 gives 13
        // and offset 12 gives 15.
        for (u32 i = 0; i < g.nodeCount; ++i)
            if (isFlagPredicate(g.nodes[i].reg))
                g.nodes[i].color = (g.nodes[i].reg - SCM_PRED_FLAG_NEGATIVE) / 4u + 12u;
        r = scmLiveVarAnalysis_krv(sh);
        if (r < 0)
            return scmEndAllocation_krv(sh, &g, kPredicatesAllocated, r);
        r = scmSetRegisterInterferences_krv(sh, &g);
        if (r < 0)
            return scmEndAllocation_krv(sh, &g, kPredicatesAllocated, r);
        scmComputeSpillCosts_krv(sh, &g);
        // The cost computation returns nothing that is tested here, so running out of memory is
        // picked up from the compile status.
        if (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY)
            return scmEndAllocation_krv(sh, &g, kPredicatesAllocated, SCM_E_OUTOFMEMORY);
        // Fourteen is P1-P15 without P7; the reduced set has ten. Flag predicates take P12-P15
        // away, leaving ten or six colours, and in both cases scmRaPredColourToReg_krv then stays
        // at or below P11.
        u32 K = reduced ? 10u : 14u;
        if (s->stateFlags & SCM_STF_FLAG_PREDICATES)
            K -= 4u;
        sh->predRegLimit = K + 1u;
        r = scmPredRegisterColoring_krv(sh, &g, K);
        if (r == SCM_OK) {
            for (u32 i = 0; i < g.nodeCount; ++i) {
                WEB_KRV* web = &s->webs->webs[g.nodes[i].web];
                const u32 reg = g.nodes[i].reg;
                // Fixed predicates take their register directly. Their node colours must not go
                // through the mapping: 12 would come out as P14 instead of P12. They do not raise
                // maxPredReg either, which follows only the mapped registers.
                if (reg == SCM_PRED_ALWAYS) {
                    web->color = 7;
                } else if (isFlagPredicate(reg)) {
                    web->color = (reg - SCM_PRED_FLAG_NEGATIVE) / 4u + 12u;
                } else {
                    web->color = scmRaPredColourToReg_krv(g.nodes[i].color, reduced);
                    if (web->color > sh->maxPredReg)
                        sh->maxPredReg = web->color;
                }
            }
            scmRaReportColouring_krv(sh, &g, SCM_CLASS_PRED, K);
            return scmEndAllocation_krv(sh, &g, kPredicatesAllocated, SCM_OK);
        }
        if (r != SCM_E_COLOURING)
            return scmEndAllocation_krv(sh, &g, kPredicatesAllocated, r);
        // Attempts are bounded: each must spill something new, and there are
        // at most as many as the first attempt had webs, plus one.
        if (firstWebs == SCM_NONE)
            firstWebs = g.nodeCount;
        // With five webs in the first attempt, six spill rounds are allowed; the seventh failure
        // is refused, and the message reports six.
        if (++attempts > firstWebs + 1u) {
            OS_PRINT(1, "scm: refused: predicate allocation did not converge after %u spill attempts\n", attempts - 1u);
            return scmEndAllocation_krv(sh, &g, kPredicatesAllocated, SCM_E_NOTSUPPORTED);
        }
        // Nodes from SCM_PRED_RELOAD_BASE to SCM_PRED_BORROW do not count as progress, because
        // they are themselves products of spilling. If only those are marked, another round would
        // replace reloads with reloads, so the shader is refused.
        u32 spilled = 0;
        for (u32 i = 0; i < g.nodeCount; ++i)
            if ((g.nodes[i].state & SCM_NODE_SPILL) &&
                !(g.nodes[i].reg >= SCM_PRED_RELOAD_BASE && g.nodes[i].reg <= SCM_PRED_BORROW))
                spilled++;
        if (spilled == 0) {
            OS_PRINT(1, "scm: refused: predicate colouring failed with nothing left to spill\n");
            return scmEndAllocation_krv(sh, &g, kPredicatesAllocated, SCM_E_NOTSUPPORTED);
        }
        r = scmPredRegisterSpill_krv(sh, &g);
        if (r < 0)
            return scmEndAllocation_krv(sh, &g, kPredicatesAllocated, r);
        // The spill has added instructions and moved definitions out of the predicate class, so
        // everything derived from the old code is stale. It can be freed only now, because the
        // spill reads the nodes, webs and usages.
        scmFreeRoutineFlowSpace(sh);
        scmFreeNodesSpace_krv(sh, &g);
        scmFreeWebsDefsUsesSpace(sh);
        r = scmAllocateWebsSpace_krv(sh);
    }
    // Reached only when allocating the web space fails, before the first round or after a spill; r
    // then holds that error.
    return scmEndAllocation_krv(sh, &g, kPredicatesAllocated, r);
}
