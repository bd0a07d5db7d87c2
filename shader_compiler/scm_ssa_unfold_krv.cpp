// Shader compiler: branch unfolding inside the SSA optimisation. A join block
// b of an if/else diamond whose phis receive the constant 0 from one arm is
// copied into the arm that jumps to it and merged into the one that falls
// into it, so that the next propagation run can decide the copy. New phis in
// the emptied b merge the two versions of every value b defines for its
// users outside b. Copies get SSA edges from every definition they read, also
// from definitions outside b, so a definition that turns varying later
// revisits them.
#include <cstring>

#include "scm_ssa.h"

namespace {

SCM_COMPILE_STATE_KRV* st(SCM_SHADER_INFO_KRV* sh) { return sh->compileState; }
u32 lo16(const MIR_INST_KRV* m) { return scmEuOp16(m->opcode); }
// Includes the range of isCompareBranch, so a compare branch passes both tests.
bool isBranch(const MIR_INST_KRV* m) { return lo16(m) >= 0x1900 && lo16(m) <= 0x1923; }
bool isCompareBranch(const MIR_INST_KRV* m) { return lo16(m) >= 0x1910 && lo16(m) <= 0x1914; }
// The lattice slots are declared as instruction pointers but hold cells here, hence the cast. Null
// means that the channel has no cell, and callers have to test for it.
SCCP_LATTICE_CELL_KRV* cellOf(const MIR_INST_KRV* m, u32 c) {
    return reinterpret_cast<SCCP_LATTICE_CELL_KRV*>(m->lattice[c]);
}
// The same packing as the origins of phi operands: routine 1, block 5 is 0x10005.
u32 tag(u32 r, u32 b) { return (r << 16) | b; }
u32 phiList(const tagPHI_FUNCTION_KRV* p) { return p->chanBit ? static_cast<u32>(__builtin_ctz(p->chanBit)) : 4u; }

bool userIn(const SCCP_SSA_EDGE_KRV* e, u32 r, u32 b) {
    // userIsPhi tells what the untyped user pointer is, so it has to be tested before the cast.
    if (e->userIsPhi) {
        const tagPHI_FUNCTION_KRV* p = static_cast<const tagPHI_FUNCTION_KRV*>(e->user);
        return p->routine == r && p->block == b;
    }
    const MIR_INST_KRV* m = static_cast<const MIR_INST_KRV*>(e->user);
    return m->routineIndex == r && m->blockIndex == b;
}

template <class F>
void forBlock(BASIC_BLOCK* bb, F fn) {
    for (MIR_INST_KRV* m = bb->firstMir; m != nullptr; m = m->next) {
        // Whether m is the last one is settled before fn runs, but m->next is read afterwards, so
        // fn must leave m linked in the list.
        const bool last = m == bb->lastMir;
        fn(m);
        if (last)
            break;
    }
}

u32 predCount(const BASIC_BLOCK* b) {
    u32 n = 0;
    // Predecessors are packed from slot 0 on. The first SCM_NONE ends them; a full array has no
    // terminator and ends at SCM_BLOCK_PRED_SLOTS.
    while (n < SCM_BLOCK_PRED_SLOTS && b->pred[n] != SCM_NONE)
        n++;
    return n;
}
u32 succCount(const BASIC_BLOCK* b) { return (b->succ[0] != SCM_NONE) + (b->succ[1] != SCM_NONE); }

// The phi scan of predecessor p: 1 when the phis of b receive the constant 0 from p.
bool phiScanPasses(SCM_SHADER_INFO_KRV* sh, u32 r, u32 b, u32 p) {
    // Stays false until some phi supplies the 0, so a block whose phis are all skipped does not
    // pass. One contrary phi is enough to reject p: if an undecided phi gets 0 from p and the next
    // one gets 5, the answer is false.
    bool qualified = false;
    BASIC_BLOCK* bb = &st(sh)->routines[r].blocks[b];
    for (tagPHI_FUNCTION_KRV* phi = static_cast<tagPHI_FUNCTION_KRV*>(bb->phiList); phi != nullptr; phi = phi->next) {
        const u32 j = phiList(phi);
        SCCP_LATTICE_CELL_KRV* cell = static_cast<SCCP_LATTICE_CELL_KRV*>(phi->lattice);
        if (j > 3 || cell == nullptr)
            continue;
        tagPHI_OPERAND_KRV* fromP = nullptr;
        for (tagPHI_OPERAND_KRV* op = phi->operands; op != nullptr; op = op->next)
            if (op->origin == tag(r, p)) {
                fromP = op;
                break;
            }
        // A phi that nothing in b reads has no say, since its value could not decide an
        // instruction of b.
        bool usedInB = false;
        for (SCCP_SSA_EDGE_KRV* e = cell->uses; e != nullptr && !usedInB; e = e->next)
            usedInB = userIn(e, r, b);
        if (fromP == nullptr || !usedInB)
            continue;
        if ((fromP->src.ssaFlags & SCM_SSAF_HAS_DEF(j)) == 0)
            return qualified;
        // Already settled for both arms, so splitting the paths gains nothing here; the phi
        // neither qualifies p nor rules it out.
        if (cell->latticeValue.state == SCCP_CONSTANT || cell->latticeValue.state == SCCP_DRAWTIME)
            continue;
        // A value that is itself merged by another phi rules p out, whatever that phi's cell
        // holds.
        if (fromP->src.ssaFlags & SCM_SSAF_DEF_PHI(j))
            return false;
        const SCCP_LATTICE_CELL_KRV* dc = static_cast<const SCCP_LATTICE_CELL_KRV*>(fromP->cell);
        // The definition's cell must hold exactly the constant 0. Another constant, a value not
        // known to be constant or a missing cell rejects p.
        if (dc != nullptr && dc->latticeValue.state == SCCP_CONSTANT && dc->latticeValue.value == 0)
            qualified = true;
        else
            return false;
    }
    return qualified;
}

struct CopyPair {
    // Ties an instruction of b to its copy in c. The whole list has to exist before uses are
    // redirected, because a copy's definitions are looked up in it.
    MIR_INST_KRV* original;
    MIR_INST_KRV* copy;
};

}  // namespace

// Takes the phis of block second out of the use lists of what block first defines, so that a
// change of those values no longer leads to them. The edges are unlinked, not released.
void scmRemovePhiFuncEdge_krv(SCM_SHADER_INFO_KRV* sh, u32 r, u32 first, u32 second) {
    BASIC_BLOCK* fb = &st(sh)->routines[r].blocks[first];
    forBlock(fb, [&](MIR_INST_KRV* m) {
        if ((m->opcode & SCM_EUA_DST) == 0)
            return;
        for (u32 c = 0; c < 4; ++c) {
            SCCP_LATTICE_CELL_KRV* cell = cellOf(m, c);
            if (cell == nullptr)
                continue;
            // at points to the link that leads to the current edge, so dropping the head of the
            // list needs no special case. After a drop it stays put, because the link already
            // leads to the next edge.
            for (SCCP_SSA_EDGE_KRV** at = &cell->uses; *at != nullptr;) {
                if ((*at)->userIsPhi && userIn(*at, r, second))
                    *at = (*at)->next;
                else
                    at = &(*at)->next;
            }
        }
    });
}

namespace {

// New phis of b for every value b defines that is used outside b; the users
// outside read the phi from now on. `made` collects (phi, definer, channel).
struct NewPhi {
    tagPHI_FUNCTION_KRV* phi;
    MIR_INST_KRV* def;
    u32 channel;
};

i32 insertPhis(SCM_SHADER_INFO_KRV* sh, u32 r, u32 b, NewPhi* made, u32* count, u32 cap) {
    BASIC_BLOCK* bb = &st(sh)->routines[r].blocks[b];
    // The old phis leave the list but stay allocated, and b's instructions still refer to them
    // through their use records: takeOperand reads their operands later.
    bb->phiList = nullptr;
    *count = 0;
    if ((bb->succ[0] == 1 && bb->succ[1] == SCM_NONE) || bb->firstMir == nullptr)
        return SCM_OK;
    i32 result = SCM_OK;
    forBlock(bb, [&](MIR_INST_KRV* m) {
        if (result != SCM_OK || (m->opcode & SCM_EUA_DST) == 0)
            return;
        for (u32 c = 0; c < 4 && result == SCM_OK; ++c) {
            SCCP_LATTICE_CELL_KRV* cell = cellOf(m, c);
            if (cell == nullptr)
                continue;
            // A phi counts as an outside user whatever its block, because a phi reads its operand
            // on the way into its block, not among the block's instructions.
            bool outside = false;
            for (SCCP_SSA_EDGE_KRV* e = cell->uses; e != nullptr && !outside; e = e->next)
                outside = e->userIsPhi || !userIn(e, r, b);
            if (!outside)
                continue;
            // For these opcodes dstReg itself names the value; for the others the register number
            // is worked out per channel.
            const u32 reg = (isCompareBranch(m) || lo16(m) == 0x0802 || lo16(m) == 0x0882 || lo16(m) == 0x0883)
                                ? m->dstReg
                                : scmSsaChannelReg_krv(m->dstReg, c);
            const u32 kind = (m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS) ? SCM_MK_R : m->dstKind;
            tagVAR_ASSIGN_INFO_KRV* v = scmFindVarAssignInfo_krv(sh, kind, reg);
            if (v == nullptr || *count >= cap) {
                result = 1;   // nothing to name the value by: not unfolded
                return;
            }
            tagPHI_FUNCTION_KRV* phi = static_cast<tagPHI_FUNCTION_KRV*>(
                scmAllocateFromLookasideList_krv(sh, &st(sh)->ssaLists[SCM_SSAL_PHIS]));
            SCCP_LATTICE_CELL_KRV* pc = phi != nullptr ? scmSccpNewCell_krv(sh, 1, 0, phi) : nullptr;
            if (pc == nullptr) {
                result = SCM_E_OUTOFMEMORY;
                return;
            }
            std::memset(phi, 0, sizeof(*phi));
            phi->routine = r;
            phi->block = b;
            phi->regNum = reg;
            phi->regKind = kind;
            // Bit 0 puts the value in list 0, whichever channel it came from, so the operands
            // below use index 0 of def and version.
            phi->chanBit = 1;
            // Has to come after the memset, which would wipe it.
            phi->lattice = pc;
            // One operand per predecessor, all naming the original instruction for now. Once b is
            // copied, scmBranchUnfolding_krv points the operand from c at the copy; the one from m
            // keeps the original, which mergeBlock turns over to m.
            for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS && bb->pred[k] != SCM_NONE; ++k) {
                tagPHI_OPERAND_KRV* op = static_cast<tagPHI_OPERAND_KRV*>(
                    scmAllocateFromLookasideList_krv(sh, &st(sh)->ssaLists[SCM_SSAL_PHI_OPERANDS]));
                if (op == nullptr) {
                    result = SCM_E_OUTOFMEMORY;
                    return;
                }
                std::memset(op, 0, sizeof(*op));
                op->src.regNum = reg;
                op->src.kind = kind;
                op->src.indexReg = 0xFFFF;
                op->src.ssaFlags = SCM_SSAF_HAS_DEF(0);
                op->def[0] = m;
                op->cell = cell;
                op->origin = tag(r, bb->pred[k]);
                op->next = phi->operands;
                phi->operands = op;
            }
            // Goes on from the counter the renaming left, so the new version differs from those
            // already given to v in list 0.
            phi->version[0] = v->nextVersion[0]++;
            // The users outside b read the phi now.
            for (SCCP_SSA_EDGE_KRV* e = cell->uses; e != nullptr; e = e->next) {
                // Instructions inside b stay on the same path as the definition and keep reading
                // it directly.
                if (!e->userIsPhi && userIn(e, r, b))
                    continue;
                if (!scmSccpAddEdge_krv(sh, pc, e->userIsPhi, e->user)) {
                    result = SCM_E_OUTOFMEMORY;
                    return;
                }
                if (e->userIsPhi) {
                    tagPHI_FUNCTION_KRV* user = static_cast<tagPHI_FUNCTION_KRV*>(e->user);
                    for (tagPHI_OPERAND_KRV* op = user->operands; op != nullptr; op = op->next)
                        if (op->cell == cell) {
                            // The user's own list, not the new phi's: a user with chanBit 4 keeps
                            // its operand's definition at index 2.
                            const u32 j = phiList(user);
                            op->cell = pc;
                            if (j < 4) {
                                op->def[j] = phi;
                                op->version[j] = phi->version[0];
                                op->src.ssaFlags |= SCM_SSAF_DEF_PHI(j);
                            }
                        }
                } else {
                    MIR_INST_KRV* user = static_cast<MIR_INST_KRV*>(e->user);
                    // An instruction can read the value through more than one slot, so all twelve
                    // are searched. The match is on the cell, which belongs to one channel,
                    // because the defining instruction alone would not tell its channels apart.
                    for (u32 k = 0; k < 3; ++k)
                        for (u32 ch = 0; ch < 4; ++ch) {
                            SCM_SSA_USE_KRV* u = scmSsaUse_krv(sh, user, k, ch);
                            if (u != nullptr && u->cell == cell) {
                                u->cell = pc;
                                u->def = phi;
                                u->version = phi->version[0];
                                user->src[k].ssaFlags |= SCM_SSAF_DEF_PHI(ch);
                            }
                        }
                }
                // The old edge is reused as the link from the definition to the new phi. A change
                // of the value now reaches the phi first and, through pc, the former user.
                e->user = phi;
                e->userIsPhi = 1;
            }
            phi->next = static_cast<tagPHI_FUNCTION_KRV*>(bb->phiList);
            bb->phiList = phi;
            made[(*count)++] = {phi, m, c};
        }
    });
    return result;
}

MIR_INST_KRV* copyOf(const CopyPair* pairs, u32 n, const void* original) {
    // Null tells that the definition is not one of b's instructions; copyBlock then leaves the use
    // on the definition it has.
    for (u32 i = 0; i < n; ++i)
        if (pairs[i].original == original)
            return pairs[i].copy;
    return nullptr;
}

// Source channel k, c of `m` takes the operand from block `from` of the old
// phi that defined it; returns false when out of memory.
bool takeOperand(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 k, u32 c, u32 originTag) {
    SCM_SSA_USE_KRV* u = scmSsaUse_krv(sh, m, k, c);
    // A use that no phi defines needs no change, and that counts as success.
    if (u == nullptr || (m->src[k].ssaFlags & SCM_SSAF_DEF_PHI(c)) == 0 || u->def == nullptr)
        return true;
    // The phi may be off its block's list by now; the use record still leads to it and to its
    // operands.
    tagPHI_FUNCTION_KRV* phi = static_cast<tagPHI_FUNCTION_KRV*>(u->def);
    const u32 j = phiList(phi);
    if (j > 3)
        return true;
    for (tagPHI_OPERAND_KRV* op = phi->operands; op != nullptr; op = op->next) {
        // An operand without a definition or a cell is passed over. If none fits, the use stays on
        // the old phi.
        if (op->origin != originTag || (op->src.ssaFlags & SCM_SSAF_HAS_DEF(j)) == 0 || op->cell == nullptr)
            continue;
        u->def = op->def[j];
        u->cell = op->cell;
        u->version = op->version[j];
        m->src[k].ssaFlags = (m->src[k].ssaFlags & ~SCM_SSAF_DEF_PHI(c)) |
                             ((op->src.ssaFlags & SCM_SSAF_DEF_PHI(j)) ? SCM_SSAF_DEF_PHI(c) : 0u);
        // The edge makes a later change of the operand's value revisit m, which was reached
        // through the old phi before.
        return scmSccpAddEdge_krv(sh, static_cast<SCCP_LATTICE_CELL_KRV*>(op->cell), 0, m);
    }
    return true;
}

// An always-taken IB to the first instruction of block `to`, after `after`.
MIR_INST_KRV* insertJump(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* after, u32 r, u32 to) {
    MIR_INST_KRV* cursor = after;
    if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 0) != SCM_OK)
        return nullptr;
    MIR_INST_KRV* j = cursor;
    j->opcode = EU_OP_IB;
    j->compareMode = SCM_CMP_ALWAYS;
    j->instClass = SCM_FLOW_ELSE;
    j->auxValue = 0;
    j->dstKind = SCM_MK_R;
    j->dstWriteMask = 1;
    j->dstIndexReg = 0xFFFF;
    // Turned into cleared immediates, so that the jump reads no variable and needs no use edges.
    for (MIR_SRC_REG& s : j->src) {
        std::memset(&s, 0, sizeof(s));
        s.indexReg = 0xFFFF;
        s.kind = SCM_MK_IMM;
    }
    BASIC_BLOCK* target = &st(sh)->routines[r].blocks[to];
    j->branchTargetBlock = static_cast<i32>(to);
    j->branchTarget = target->firstMir;
    // The target must hold an instruction; scmBranchUnfolding_krv passes over b when its successor
    // is empty.
    target->firstMir->mirFlags |= SCM_MIRF_BRANCH_TARGET;
    for (u32 c = 0; c < 4; ++c)
        j->lattice[c] = nullptr;
    if (scmSsaCoverInst_krv(sh, j) != SCM_OK)
        return nullptr;
    // The jump is handed back with a cell in channel 0 or not at all: a cell that could not be had
    // counts as failure.
    j->lattice[0] = reinterpret_cast<MIR_INST_KRV*>(scmSccpNewCell_krv(sh, 0, 0, j));
    return j->lattice[0] != nullptr ? j : nullptr;
}

// Copies b's instructions into c in place of c's last instruction.
i32 copyBlock(SCM_SHADER_INFO_KRV* sh, u32 r, u32 c, u32 b, CopyPair* pairs, u32* count) {
    ROUTINE_KRV* rt = &st(sh)->routines[r];
    BASIC_BLOCK* cb = &rt->blocks[c];
    BASIC_BLOCK* bb = &rt->blocks[b];
    // The fixed point for the insertions: each copy goes in right before it, which keeps b's
    // order. It is deleted at the very end, when nothing needs the anchor.
    MIR_INST_KRV* jump = cb->lastMir;
    *count = 0;
    i32 result = SCM_OK;
    forBlock(bb, [&](MIR_INST_KRV* orig) {
        if (result != SCM_OK)
            return;
        MIR_INST_KRV* cursor = jump;
        // Covering the new instruction may move the use table, so the records of orig and cp are
        // fetched after it.
        if (scmInsertMirInstAutoUpdate_krv(&cursor, sh, nullptr, 1) != SCM_OK || scmSsaCoverInst_krv(sh, cursor) != SCM_OK) {
            result = SCM_E_OUTOFMEMORY;
            return;
        }
        MIR_INST_KRV* cp = cursor;
        scmCopyMirInst_krv(orig, cp);
        // The copy belongs to c, and branches to b's first instruction do not lead to it, so the
        // block number is set anew and the target mark dropped.
        cp->blockIndex = c;
        cp->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
        for (u32 k = 0; k < 3; ++k)
            for (u32 ch = 0; ch < 4; ++ch) {
                SCM_SSA_USE_KRV* from = scmSsaUse_krv(sh, orig, k, ch);
                SCM_SSA_USE_KRV* to = scmSsaUse_krv(sh, cp, k, ch);
                // The copies start out with the originals' definitions; the last loop redirects
                // them once all pairs are known.
                if (from != nullptr && to != nullptr)
                    *to = *from;
            }
        pairs[(*count)++] = {orig, cp};
    });
    if (result != SCM_OK)
        return result;
    // Definitions: fresh cells whose uses are the original's uses outside b.
    for (u32 i = 0; i < *count; ++i) {
        MIR_INST_KRV* orig = pairs[i].original;
        MIR_INST_KRV* cp = pairs[i].copy;
        for (u32 ch = 0; ch < 4; ++ch) {
            // A cell shared with the original would tie the two values together, while the copy
            // has to be decided on its own path.
            cp->lattice[ch] = nullptr;
            SCCP_LATTICE_CELL_KRV* oc = cellOf(orig, ch);
            if (oc == nullptr)
                continue;
            SCCP_LATTICE_CELL_KRV* nc = scmSccpNewCell_krv(sh, 0, ch, cp);
            if (nc == nullptr)
                return SCM_E_OUTOFMEMORY;
            cp->lattice[ch] = reinterpret_cast<MIR_INST_KRV*>(nc);
            // The copy of a compare branch takes over no users here. Where one feeds a new phi,
            // scmBranchUnfolding_krv adds that edge.
            if (isCompareBranch(cp))
                continue;
            for (SCCP_SSA_EDGE_KRV* e = oc->uses; e != nullptr; e = e->next)
                if ((e->userIsPhi || !userIn(e, r, b)) && !scmSccpAddEdge_krv(sh, nc, e->userIsPhi, e->user))
                    return SCM_E_OUTOFMEMORY;
        }
    }
    // Uses: a value of an old phi of b comes from c; one made in b comes from its copy.
    for (u32 i = 0; i < *count; ++i) {
        MIR_INST_KRV* cp = pairs[i].copy;
        const u32 srcs = scmSsaSourceCount_krv(cp);
        for (u32 k = 0; k < srcs; ++k)
            for (u32 ch = 0; ch < 4; ++ch) {
                if (!scmSsaSourceReadsChannel_krv(cp, k, ch) || (cp->src[k].ssaFlags & SCM_SSAF_HAS_DEF(ch)) == 0)
                    continue;
                SCM_SSA_USE_KRV* u = scmSsaUse_krv(sh, cp, k, ch);
                if (u == nullptr)
                    continue;
                const bool byPhi = (cp->src[k].ssaFlags & SCM_SSAF_DEF_PHI(ch)) != 0;
                // Coming from c settles b's old phis: the copy reads what the operand from c
                // supplied. With c = 5 in routine 0, that is the operand with origin 5. Phis of
                // other blocks remain the definition.
                if (byPhi && static_cast<tagPHI_FUNCTION_KRV*>(u->def)->block == b &&
                    static_cast<tagPHI_FUNCTION_KRV*>(u->def)->routine == r) {
                    if (!takeOperand(sh, cp, k, ch, tag(r, c)))
                        return SCM_E_OUTOFMEMORY;
                    continue;
                }
                // A value made in b must be read from its copy, or the copied code would depend on
                // the other path. For a definition elsewhere the result is null and the use keeps
                // it.
                MIR_INST_KRV* dcopy = byPhi ? nullptr : copyOf(pairs, *count, u->def);
                if (dcopy != nullptr) {
                    u32 kind, reg;
                    scmSsaSourceVariable_krv(cp, k, ch, &kind, &reg);
                    u->def = dcopy;
                    u->cell = scmSccpDefCell_krv(dcopy, reg);
                }
                if (u->cell != nullptr && !scmSccpAddEdge_krv(sh, static_cast<SCCP_LATTICE_CELL_KRV*>(u->cell), 0, cp))
                    return SCM_E_OUTOFMEMORY;
            }
    }
    // The jump into b goes; the copies take its place.
    scmDeleteMirInst_krv(sh, r, cb, jump);
    return SCM_OK;
}

// Moves no instruction: b must follow m directly in the list, so it is enough to extend m's end
// and renumber. The originals live on in m with their cells and edges.
i32 mergeBlock(SCM_SHADER_INFO_KRV* sh, u32 r, u32 m, u32 b) {
    ROUTINE_KRV* rt = &st(sh)->routines[r];
    BASIC_BLOCK* mb = &rt->blocks[m];
    BASIC_BLOCK* bb = &rt->blocks[b];
    // In the unfolding, the jump from c is gone by now, so b's first instruction is no longer a
    // target.
    bb->firstMir->mirFlags &= ~SCM_MIRF_BRANCH_TARGET;
    mb->lastMir = bb->lastMir;
    if (mb->firstMir == nullptr)
        mb->firstMir = bb->firstMir;
    i32 result = SCM_OK;
    forBlock(bb, [&](MIR_INST_KRV* x) {
        x->blockIndex = m;
        const u32 srcs = scmSsaSourceCount_krv(x);
        for (u32 k = 0; k < srcs; ++k)
            for (u32 ch = 0; ch < 4; ++ch) {
                SCM_SSA_USE_KRV* u = scmSsaUse_krv(sh, x, k, ch);
                if (u == nullptr || !scmSsaSourceReadsChannel_krv(x, k, ch) ||
                    (x->src[k].ssaFlags & SCM_SSAF_DEF_PHI(ch)) == 0)
                    continue;
                tagPHI_FUNCTION_KRV* phi = static_cast<tagPHI_FUNCTION_KRV*>(u->def);
                // m's path settles b's old phis as c's does for the copies. A failure is noted and
                // the loop goes on, so the renumbering is finished either way.
                if (phi != nullptr && phi->routine == r && phi->block == b && !takeOperand(sh, x, k, ch, tag(r, m)))
                    result = SCM_E_OUTOFMEMORY;
            }
    });
    // Done after the loop, which finds its way by these pointers. b stays behind as an empty block
    // that carries the new phis.
    bb->firstMir = bb->lastMir = nullptr;
    return result;
}

}  // namespace

// Makes the phis without the rest of the unfolding. The list of them is dropped, so their operands
// go on naming b's own definitions for every predecessor.
i32 scmInsertPhiFunctionForAllVariables_krv(SCM_SHADER_INFO_KRV* sh, u32 r, u32 b) {
    NewPhi made[64];
    u32 count = 0;
    return insertPhis(sh, r, b, made, &count, 64);
}

// Returns 0 when at least one block was unfolded, 1 when none was, and a negative code when memory
// ran out. scmSsaOptimize_krv propagates again after 0 and stops at 1.
i32 scmBranchUnfolding_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh->routineCount == 0)
        return 1;
    bool changed = false;
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &st(sh)->routines[r];
        if (rt->blocks == nullptr)
            continue;
        // blockCount leaves out blocks 0 and 1: with a count of 5 the loop covers blocks 2 to 6.
        const u32 end = rt->blockCount + 2;
        for (u32 b = 2; b < end && b < rt->blockCapacity; ++b) {
            BASIC_BLOCK* bb = &rt->blocks[b];
            if (!bb->used || bb->visited || bb->unreachable || bb->flowType == SCM_FLOW_ENDLOOP ||
                bb->flowType == SCM_FLOW_ENDREP || bb->phiList == nullptr)
                continue;
            u32 p = SCM_NONE;
            for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS && bb->pred[k] != SCM_NONE; ++k)
                if (phiScanPasses(sh, r, b, bb->pred[k])) {
                    p = bb->pred[k];
                    break;
                }
            if (p == SCM_NONE || predCount(bb) != 2)
                continue;
            const u32 x = bb->pred[0] == p ? bb->pred[1] : bb->pred[0];
            BASIC_BLOCK* pb = &rt->blocks[p];
            BASIC_BLOCK* xb = &rt->blocks[x];
            if (x == p || x < 2 || p < 2 || pb->succ[0] != b || pb->succ[1] != SCM_NONE || predCount(pb) > 1 ||
                succCount(xb) > 1)
                continue;
            // Both arms have to come from the same block. If block 2 branches to 3 and 4 and both
            // lead to 5, then b = 5 with p = 4 gives x = 3 and q = 2. A further entry into x
            // leaves b alone.
            const u32 q = predCount(pb) == 1 ? pb->pred[0] : SCM_NONE;
            bool xFromQ = true;
            for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS && xb->pred[k] != SCM_NONE; ++k)
                xFromQ = xFromQ && xb->pred[k] == q;
            if (!xFromQ)
                continue;
            // Set as soon as the shape fits and before the remaining tests, so a block is tried
            // once and not again in a later round. That also bounds the rounds of the loop in
            // scmSsaOptimize_krv.
            bb->visited = 1;
            // The successor must hold an instruction, because a jump added to c needs a target.
            // Two successors, or block 1 as the successor, are refused.
            const u32 s = bb->succ[0];
            if (s == SCM_NONE || bb->succ[1] != SCM_NONE || s == 1 || s >= end || rt->blocks[s].firstMir == nullptr)
                continue;
            // The arm whose last instruction names b as its target gets the copy, and the other
            // one is merged with b. Either of them can be p, the arm that brings the 0.
            const u32 c = (pb->lastMir != nullptr && pb->lastMir->branchTargetBlock == static_cast<i32>(b)) ? p : x;
            const u32 m = c == p ? x : p;
            BASIC_BLOCK* cb = &rt->blocks[c];
            BASIC_BLOCK* mb = &rt->blocks[m];
            // The arms as the layout needs them: c jumps into b, m runs into it.
            if (cb->lastMir == nullptr || cb->lastMir->branchTargetBlock != static_cast<i32>(b) ||
                mb->lastMir == nullptr || isBranch(mb->lastMir) || mb->lastMir->opcode == EU_OP_JUMP ||
                mb->lastMir->next != bb->firstMir || bb->firstMir == nullptr || bb->lastMir == rt->lastMir)
                continue;
            // Every value b hands on must have a variable to name its new phi.
            u32 size = 0, named = 0;
            // Found out before anything is changed, because insertPhis takes b's old phis off the
            // list before it looks for variables.
            bool nameable = true;
            forBlock(bb, [&](MIR_INST_KRV* i) {
                size++;
                if ((i->opcode & SCM_EUA_DST) == 0)
                    return;
                for (u32 ch = 0; ch < 4; ++ch) {
                    SCCP_LATTICE_CELL_KRV* cell = cellOf(i, ch);
                    bool outside = false;
                    for (SCCP_SSA_EDGE_KRV* e = cell != nullptr ? cell->uses : nullptr; e != nullptr && !outside;
                         e = e->next)
                        outside = e->userIsPhi || !userIn(e, r, b);
                    if (!outside)
                        continue;
                    const u32 kind = (i->dstKind == SCM_MK_R_I || i->dstKind == SCM_MK_R_XS) ? SCM_MK_R : i->dstKind;
                    const u32 lo = lo16(i);
                    const u32 reg = (lo == 0x0802 || lo == 0x0882 || lo == 0x0883) ? i->dstReg
                                                                                   : scmSsaChannelReg_krv(i->dstReg, ch);
                    // 64 is the number of NewPhi entries the allocation below has room for.
                    if (scmFindVarAssignInfo_krv(sh, kind, reg) == nullptr || ++named > 64)
                        nameable = false;
                }
            });
            if (!nameable)
                continue;
            void* mem = nullptr;
            // One allocation holds both lists: with 10 instructions in b there are 11 pairs,
            // followed by 64 NewPhi entries. It is released before e is looked at, so success and
            // failure share the same path.
            if (scmAllocateCompilerMemory_krv(sh->compilerInfo, (size + 1) * sizeof(CopyPair) + 64 * sizeof(NewPhi),
                                              &mem) != SCM_OK)
                return SCM_E_OUTOFMEMORY;
            CopyPair* pairs = static_cast<CopyPair*>(mem);
            NewPhi* made = reinterpret_cast<NewPhi*>(pairs + size + 1);
            // b's old phis are about to be replaced, so the definitions in both arms must stop
            // leading to them.
            scmRemovePhiFuncEdge_krv(sh, r, c, b);
            scmRemovePhiFuncEdge_krv(sh, r, m, b);
            u32 phis = 0, copies = 0;
            // The order matters. insertPhis goes first so that the outside edges copyBlock
            // duplicates already lead to the new phis; mergeBlock goes last because it empties b,
            // which copyBlock reads.
            i32 e = insertPhis(sh, r, b, made, &phis, 64);
            if (e == SCM_OK)
                e = copyBlock(sh, r, c, b, pairs, &copies);
            if (e == SCM_OK)
                e = mergeBlock(sh, r, m, b);
            if (e == SCM_OK) {
                // The new phis take the copies' values from c.
                for (u32 i = 0; i < phis && e == SCM_OK; ++i) {
                    MIR_INST_KRV* cp = copyOf(pairs, copies, made[i].def);
                    for (tagPHI_OPERAND_KRV* op = made[i].phi->operands; op != nullptr && cp != nullptr; op = op->next)
                        if (op->origin == tag(r, c)) {
                            // Switches the operand from c to the copy and its cell, so that the
                            // phi merges two values decided separately. The new edge has the phi
                            // revisited when the copy's value changes.
                            op->def[0] = cp;
                            op->cell = cp->lattice[made[i].channel];
                            if (!scmSccpAddEdge_krv(sh, static_cast<SCCP_LATTICE_CELL_KRV*>(op->cell), 1, made[i].phi))
                                e = SCM_E_OUTOFMEMORY;
                        }
                }
            }
            // b used to run on to s, but its copy now ends c, from where the layout does not lead
            // to s. A copy that ends in a branch of its own gets no jump.
            if (e == SCM_OK && cb->lastMir != nullptr && !isBranch(cb->lastMir) &&
                insertJump(sh, cb->lastMir, r, s) == nullptr)
                e = SCM_E_OUTOFMEMORY;
            scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
            if (e < 0)
                return e;
            if (e != SCM_OK)
                continue;
            changed = true;
        }
    }
    if (!changed)
        return 1;
    // The predecessor and successor arrays still describe the old shape. This flag makes
    // scmSsaOptimize_krv rebuild the blocks and flow graphs after the write-back.
    st(sh)->stateFlags |= SCM_STF_BLOCKS_CHANGED;
    return 0;
}

i32 scmSsaCopyBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 r, u32 c, u32 b) {
    BASIC_BLOCK* bb = &st(sh)->routines[r].blocks[b];
    // Counted first to size the pair list; the extra entry keeps the request above zero bytes when
    // b is empty.
    u32 size = 0;
    forBlock(bb, [&](MIR_INST_KRV*) { size++; });
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, (size + 1) * sizeof(CopyPair), &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    u32 n = 0;
    // copyBlock deletes c's last instruction, so c has to end in the jump into b.
    const i32 e = copyBlock(sh, r, c, b, static_cast<CopyPair*>(mem), &n);
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return e;
}

// b must not be empty, since mergeBlock reaches through its first instruction.
i32 scmSsaMergeBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 r, u32 m, u32 b) { return mergeBlock(sh, r, m, b); }
