// The older CRF spill path, kept beside the one the allocator uses and
// called only by tests: spilled nodes get colours in a virtual band from 252
// up (252 plus the spilled operand channels before them in their
// instruction group); 252-255 are used as they are, and colours of 256 and
// more are served by borrowing a register no operand of the group uses, with
// the borrowed registers and their save slots kept per group.

#include <cstring>

#include "scm_dfa.h"
#include "scm_ra.h"
#include "vog_format.h"

namespace {

// The borrow helpers receive this value as K, so the registers they try end at 251, and their test
// of a colour against K + 4 is the same 256 boundary that scmCrfRegisterSpill_krv uses to choose
// between direct use and borrowing.
const u32 kBand = 252;

// The entry and exit markers are pointer values standing in for instructions, so each record taken
// from the def and use lists has to pass this test before its instruction is dereferenced.
bool realInst(const MIR_INST_KRV* m) { return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST; }
bool isVector(const ADJACENCY_INFO_KRV& n) { return (n.defFlags & SCM_DEF_VECTOR_MEMBER) != 0; }
u32 posOf(const ADJACENCY_INFO_KRV& n) { return (n.defFlags & SCM_DEF_CHANPOS_MASK) >> SCM_DEF_CHANPOS_SHIFT; }
// A stored width of 0 counts as one channel, so the range tests built on this value never cover an
// empty range.
u32 widthOf(const ADJACENCY_INFO_KRV& n) {
    const u32 w = (n.defFlags & SCM_DEF_WIDTH_MASK) >> SCM_DEF_WIDTH_SHIFT;
    return w == 0 ? 1u : w;
}

// The head of m's instruction group: the instructions before it that carry
// the combined mark and forward to the instruction after them.
MIR_INST_KRV* groupHead(MIR_INST_KRV* m) {
    // Both tests must hold for the walk to step back. With A forwarding to B and B to C, the head
    // of C is A; if A carries the mark but forwards elsewhere, the head is B.
    while (m->prev != nullptr && (m->prev->mirFlags & SCM_MIRF_GROUP_NEXT) && m->prev->groupLeader == m)
        m = m->prev;
    return m;
}

// The node of the web an operand register of m belongs to (source or destination).
u32 operandNode(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 reg, bool source) {
    return source ? scmFindMirRegNoNode_krv(sh, reg, m, 1) : scmRaDefNode(sh, reg, m);
}

// Calls fn with each general-register operand, sources first and the destination last;
// scmFindSpillPosition_krv counts operands in this order. ITMS stores the register in its
// destination field, so that register is reported as a source and looked up as a use.
template <class F>
void forKind0Operands(MIR_INST_KRV* m, F&& fn) {
    for (u32 s = 0; s < 3; ++s)
        if (scmRaHasSource(m, s) && m->src[s].kind == SCM_MK_R)
            fn(m->src[s].regNum, true);
    if (m->opcode == EU_OP_ITMS && m->dstKind == SCM_MK_R)
        fn(m->dstReg, true);
    else if ((m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_R)
        fn(m->dstReg, false);
}

i32 refuse(const char* why) {
    OS_PRINT(1, "scm: refused: general-register spill: %s\n", why);
    return SCM_E_NOTSUPPORTED;
}

}  // namespace

// Returns the largest number of spilled channels that come before the web's operand, taken over
// its real uses and definitions. If the group first reads one spilled scalar and one spilled
// vector of width 4 and then this web, the position is 5 and the colour becomes 257, which needs
// borrowing.
u32 scmFindSpillPosition_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 web) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    u32 best = 0;
    // Counts for one instruction, walking from the head of its group up to and including it. The
    // maximum is kept in best because the web gets a single colour that has to suit all the places
    // it appears in.
    auto count = [&](MIR_INST_KRV* at) {
        u32 n = 0;
        for (MIR_INST_KRV* m = groupHead(at);; m = m->next) {
            bool stop = false;
            forKind0Operands(m, [&](u32 reg, bool source) {
                if (stop)
                    return;
                const u32 node = operandNode(sh, m, reg, source);
                if (node == SCM_NONE || node >= g->nodeCount)
                    return;
                // Only the web's operand in `at` itself ends the count. If an earlier member of
                // the group names the same web, its channels are added like those of other spilled
                // operands.
                if (m == at && g->nodes[node].web == web) {
                    stop = true;
                    return;
                }
                if (g->nodes[node].state & SCM_NODE_SPILL)
                    n += isVector(g->nodes[node]) ? widthOf(g->nodes[node]) : 1u;
            });
            if (m == at || m->next == nullptr)
                break;
        }
        best = n > best ? n : best;
    };
    for (u32 u = s->webs->webs[web].firstUse; u != SCM_NONE && u < s->uses->count; u = s->uses->uses[u].nextInWeb)
        if (realInst(s->uses->uses[u].inst))
            count(s->uses->uses[u].inst);
    for (u32 d = s->webs->webs[web].firstDef; d != SCM_NONE && d < s->defs->count; d = s->defs->defs[d].nextInWeb)
        if (realInst(s->defs->defs[d].inst))
            count(s->defs->defs[d].inst);
    return best;
}

// Positions are computed from spill states, widths and operand order, not from colours, so nodes
// can be coloured in plain index order. This must run before any load or store is inserted, as the
// spill loop decides by colour how a node is served.
void scmSetSpillNodeColor_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g) {
    for (u32 i = 0; i < g->nodeCount; ++i) {
        ADJACENCY_INFO_KRV& n = g->nodes[i];
        if (!(n.state & SCM_NODE_SPILL))
            continue;
        if (!isVector(n)) {
            n.color = kBand + scmFindSpillPosition_krv(sh, g, n.web);
            scmSetColorUsed_krv(g, i);
            continue;
        }
        u32 members[4];
        // The vector is coloured as a unit, with all members found in the group, whether or not
        // their own spill bit is set. A group with several spilled members is simply coloured
        // again with the same result.
        scmFindNodesInRange(g, n.group, members);
        u32 top = 0;
        for (u32 p = 0; p < 4; ++p) {
            const u32 m = members[p];
            if (m == SCM_NONE)
                continue;
            // Each member sits at its channel's offset from the web's position. With position 1
            // and four members the offsets are 1, 2, 3 and 4, so the last would have colour 256.
            const u32 at = scmFindSpillPosition_krv(sh, g, g->nodes[m].web) + posOf(g->nodes[m]);
            g->nodes[m].color = kBand + at;
            top = at > top ? at : top;
            scmSetColorUsed_krv(g, m);
        }
        // One member beyond 255 moves the whole vector to 256 plus its channel positions, so a
        // vector is never split between directly used registers and borrowed ones. In the case of
        // offsets 1 to 4, all four members end up at 256 to 259.
        if (top >= 4)
            for (u32 p = 0; p < 4; ++p)
                if (members[p] != SCM_NONE)
                    g->nodes[members[p]].color = 256u + posOf(g->nodes[members[p]]);
    }
}

// ---------------------------------------------------------------------------
// Per-group bookkeeping.
// ---------------------------------------------------------------------------
SPILL_USED_INFO* scmFoundSpillUsedInfo_krv(SCM_SHADER_INFO_KRV* sh, SPILL_DISP_INFO** list, MIR_INST_KRV* head) {
    // Finds the record of a group by its head instruction, or appends a new one at the tail with
    // the next index. The entries belong to the list and live until
    // scmFreeSpillDispInfoMemory_krv; null means the allocation failed.
    SPILL_DISP_INFO* last = nullptr;
    u32 index = 0;
    for (SPILL_DISP_INFO* r = *list; r != nullptr; r = r->next) {
        if (r->groupHead == head)
            return r->entries;
        last = r;
        index = r->index + 1u;
    }
    void* p = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, sizeof(SPILL_DISP_INFO), &p) != SCM_OK)
        return nullptr;
    SPILL_DISP_INFO* r = static_cast<SPILL_DISP_INFO*>(p);
    r->index = index;
    r->groupHead = head;
    // All bytes set makes web, borrowedReg and saveSlot read as SCM_NONE, which is how the
    // searches below recognise a free entry or an unset slot.
    std::memset(r->entries, 0xFF, sizeof(r->entries));
    r->next = nullptr;
    if (last != nullptr)
        last->next = r;
    else
        *list = r;
    return r->entries;
}

void scmFreeSpillDispInfoMemory_krv(SCM_SHADER_INFO_KRV* sh, SPILL_DISP_INFO** list) {
    for (SPILL_DISP_INFO* r = *list; r != nullptr;) {
        // The link is read before the record is freed, since the record may not be touched
        // afterwards.
        SPILL_DISP_INFO* next = r->next;
        scmFreeCompilerMemory_krv(sh->compilerInfo, r);
        r = next;
    }
    *list = nullptr;
}

u32 scmIsColorCollisionWithOperand_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 node, SPILL_USED_INFO* entries,
                                       MIR_INST_KRV* m, u32 kind, u32 reg, u32 candidate, u32 channel, i32 used,
                                       u32 K) {
    // Tests one operand, in the repetition given by channel, against the registers from candidate
    // up to candidate + width. A vector of width 4 tried at 8 collides with registers 8 to 11.
    const u32 width = isVector(g->nodes[node]) ? widthOf(g->nodes[node]) : 1u;
    auto hits = [&](u32 r) { return r >= candidate && r < candidate + width; };
    const u32 chReg = scmRaChannelReg(reg, channel);
    // This kind already names a physical register, so the number is compared directly. It covers
    // operands that scmCrfRegisterSpill_krv has rewritten to a borrowed register earlier on.
    if (kind == SCM_MK_HW_R)
        return hits(chReg) ? 1u : 0u;
    if (kind != SCM_MK_R)
        return 0;
    const u32 other = operandNode(sh, m, chReg, used != 0);
    if (other == SCM_NONE || other >= g->nodeCount || g->nodes[other].color == SCM_NONE)
        return 0;
    const ADJACENCY_INFO_KRV& o = g->nodes[other];
    // A colour of 256 or more is not a register, so comparing it would prove nothing. What counts
    // is the registers already borrowed in this group, and all of its entries are tested, not just
    // the one of this operand's web.
    if ((o.state & SCM_NODE_SPILL) && o.color >= K + 4u) {
        for (u32 e = 0; e < SCM_SPILL_USED_ENTRIES; ++e)
            if (entries[e].web != SCM_NONE && hits(entries[e].borrowedReg))
                return 1;
        return 0;
    }
    return hits(o.color) ? 1u : 0u;
}

i32 scmFindColorInCombineInstrs_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 node, SPILL_DISP_INFO** list,
                                    SPILL_USED_INFO** out, MIR_INST_KRV* inst, u32 web, u32* reg, u32 K) {
    *reg = 0;
    // A pseudo instruction has no group to borrow in: the call succeeds with register 0 and leaves
    // *out as it was.
    if (!realInst(inst))
        return SCM_OK;
    MIR_INST_KRV* head = groupHead(inst);
    SPILL_USED_INFO* entries = scmFoundSpillUsedInfo_krv(sh, list, head);
    if (entries == nullptr)
        return SCM_E_OUTOFMEMORY;
    *out = entries;
    // A web already entered for this group is given its recorded register again without a new
    // search, so repeated requests from the same group agree.
    for (u32 e = 0; e < SCM_SPILL_USED_ENTRIES; ++e)
        if (entries[e].web == web) {
            *reg = entries[e].borrowedReg;
            return SCM_OK;
        }
    const bool vector = isVector(g->nodes[node]);
    // Vectors try only starts that are multiples of four. With K at 252 the last quad tried is 248
    // to 251, while scalars try 0 to 251 one by one.
    for (u32 c = 0; c < K; c += vector ? 4u : 1u) {
        bool collides = false;
        for (MIR_INST_KRV* m = head; !collides; m = m->next) {
            // An instruction with a repeat names a different register in each repetition, so all
            // of them are tested. Sources count in all repetitions, a destination only in those
            // scmRaWritesChannel reports as written.
            for (u32 k = 0; k <= scmRaRepeat(m) && !collides; ++k) {
                for (u32 s = 0; s < 3 && !collides; ++s)
                    if (scmRaHasSource(m, s))
                        collides = scmIsColorCollisionWithOperand_krv(sh, g, node, entries, m, m->src[s].kind,
                                                                      m->src[s].regNum, c, k, 1, K) != 0;
                if (!collides && (m->opcode & SCM_EUA_DST) && scmRaWritesChannel(m, k))
                    collides = scmIsColorCollisionWithOperand_krv(sh, g, node, entries, m, m->dstKind, m->dstReg, c, k,
                                                                  0, K) != 0;
            }
            if (m == inst || m->next == nullptr)
                break;
        }
        if (collides)
            continue;
        *reg = c;
        u32 members[4] = {node, SCM_NONE, SCM_NONE, SCM_NONE};
        if (vector)
            scmFindNodesInRange(g, g->nodes[node].group, members);
        for (u32 k = 0; k < (vector ? 4u : 1u); ++k) {
            if (members[k] == SCM_NONE)
                continue;
            // Each member found takes the first free entry with its own channel's register. Later
            // searches in the group see these entries through the branch for spilled operands in
            // the collision test.
            for (u32 e = 0; e < SCM_SPILL_USED_ENTRIES; ++e)
                if (entries[e].web == SCM_NONE) {
                    entries[e].web = g->nodes[members[k]].web;
                    entries[e].borrowedReg = c + k;
                    break;
                }
        }
        return SCM_OK;
    }
    // A candidate reaching K is no register.
    return refuse("no register is free to borrow in the older path");
}

i32 scmFindColorForBorrow_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, SPILL_DISP_INFO** list, MIR_INST_KRV* inst,
                              u32 web, u32* reg, u32 K) {
    SPILL_USED_INFO* entries = nullptr;
    return scmFindColorInCombineInstrs_krv(sh, g, sh->compileState->webs->webs[web].node, list, &entries, inst, web, reg,
                                           K);
}

// A save slot collides when it lies in the range the node would occupy. A vector of width 4 tried
// at slot 4 is refused if an entry already saves in any of slots 4 to 7.
u32 scmIsDispCollisionWithOperand_krv(const ADJACENCY_INFO_KRV* node, SPILL_USED_INFO* entries, u32 slot) {
    const u32 width = isVector(*node) ? widthOf(*node) : 1u;
    for (u32 e = 0; e < SCM_SPILL_USED_ENTRIES; ++e)
        if (entries[e].saveSlot != SCM_NONE && entries[e].saveSlot >= slot && entries[e].saveSlot < slot + width)
            return 1;
    return 0;
}

void scmUpdateSpillUsedInfo_krv(const ADJACENCY_INFO_KRV* node, SPILL_USED_INFO* entries, u32 slot) {
    // The web's existing entry is preferred over a free one, so that its borrowed register and its
    // save slot stay together in one entry.
    for (u32 e = 0; e < SCM_SPILL_USED_ENTRIES; ++e)
        if (entries[e].web == node->web) {
            entries[e].saveSlot = slot;
            return;
        }
    for (u32 e = 0; e < SCM_SPILL_USED_ENTRIES; ++e)
        if (entries[e].web == SCM_NONE) {
            entries[e].web = node->web;
            entries[e].saveSlot = slot;
            return;
        }
}

u32 scmIsSpillDispCollisionInCombineInstrs_krv(SCM_SHADER_INFO_KRV* sh, const ADJACENCY_INFO_KRV* node,
                                               COLORING_INFO_KRV* g, SPILL_DISP_INFO** list, SPILL_USED_INFO** out,
                                               MIR_INST_KRV* inst, u32* slot, u32 K) {
    (void)g;
    (void)K;
    SPILL_USED_INFO* entries = scmFoundSpillUsedInfo_krv(sh, list, groupHead(inst));
    *out = entries;
    // A null record also reads as no collision. The caller below has already returned SCM_NONE in
    // that case, so it never takes this 0 for a free slot.
    return entries != nullptr && scmIsDispCollisionWithOperand_krv(node, entries, *slot) ? 1u : 0u;
}

u32 scmFindSpillDispForBorrow_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, SPILL_DISP_INFO** list, u32 web,
                                  i32 useSide, MIR_INST_KRV* inst, u32 K) {
    (void)useSide;
    const ADJACENCY_INFO_KRV& node = g->nodes[sh->compileState->webs->webs[web].node];
    SPILL_USED_INFO* entries = scmFoundSpillUsedInfo_krv(sh, list, groupHead(inst));
    if (entries == nullptr)
        return SCM_NONE;
    // A borrowing web that already has a slot in this group keeps it, so the slot is stable across
    // repeated requests.
    if ((node.state & SCM_NODE_SPILL) && node.color >= K + 4u)
        for (u32 e = 0; e < SCM_SPILL_USED_ENTRIES; ++e)
            if (entries[e].web == web && entries[e].saveSlot != SCM_NONE)
                return entries[e].saveSlot;
    // Vectors take whole quads, so at most five fit, at slots 0, 4, 8, 12 and 16; scalars can use
    // all twenty.
    const u32 step = isVector(node) ? 4u : 1u;
    for (u32 slot = 0; slot < 20u; slot += step) {
        SPILL_USED_INFO* found = nullptr;
        if (scmIsSpillDispCollisionInCombineInstrs_krv(sh, &node, g, list, &found, inst, &slot, K))
            continue;
        scmUpdateSpillUsedInfo_krv(&node, entries, slot);
        return slot;
    }
    // Slot 20 is the first spilled web's: no save slot is left.
    return SCM_NONE;
}

// ---------------------------------------------------------------------------
// The spill.
// ---------------------------------------------------------------------------
namespace {

// The range test has to come first, as it keeps the shift within the mask. The mask accepts
// 0x1800, 0x1801, 0x1805 to 0x1808 and 0x180A to 0x180D, and leaves out 0x1802 to 0x1804 and
// 0x1809.
bool isEmitFamily(u32 op) { return op >= 0x1800u && op <= 0x180Du && ((0x3DE3u >> (op - 0x1800u)) & 1u); }

// The first instruction before U in its block that touches register c
// belongs to web `web`.
bool stillHeld(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, MIR_INST_KRV* U, u32 c, u32 web) {
    // Walks backwards from U and lets the nearest instruction touching c decide: if it belongs to
    // the web, the value is still in the register and the reload can be dropped. The walk stays
    // inside the block, because another path into it could leave something else in c.
    BASIC_BLOCK* b = scmGetBlock_krv(sh, U->routineIndex, U->blockIndex);
    if (b == nullptr || U == b->firstMir)
        return false;
    for (MIR_INST_KRV* m = U->prev; m != nullptr; m = m == b->firstMir ? nullptr : m->prev) {
        u32 found = SCM_NONE;
        forKind0Operands(m, [&](u32 reg, bool source) {
            const u32 n = operandNode(sh, m, reg, source);
            if (found == SCM_NONE && n != SCM_NONE && n < g->nodeCount) {
                const ADJACENCY_INFO_KRV& x = g->nodes[n];
                // A vector member's register is its quad's base plus its own channel, so colour
                // 252 with position 2 is compared as 254.
                const u32 at = isVector(x) ? (x.color & ~3u) + posOf(x) : x.color;
                if (at == c)
                    found = n;
            }
        });
        if (found != SCM_NONE)
            return g->nodes[found].web == web;
    }
    return false;
}

}  // namespace

// Rewrites each spilled node in turn: a store after each definition that has a use, and a load
// before each use. Colours below 256 are used directly; the others borrow a register whose old
// content is saved and restored around the access. A refusal can come after earlier nodes were
// rewritten, so on failure the instructions are not as they were.
i32 scmCrfRegisterSpill_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    scmSetSpillNodeColor_krv(sh, g);
    // Slots 0 to 19 are left to the saves of borrowed registers, which
    // scmFindSpillDispForBorrow_krv hands out.
    sh->nextSpillSlot = 20;
    SPILL_DISP_INFO* list = nullptr;
    // Frees the group records and passes the status through. It serves the successful return as
    // well, so each exit from here on must go through it.
    auto fail = [&](i32 r) {
        scmFreeSpillDispInfoMemory_krv(sh, &list);
        return r;
    };
    for (u32 i = 0; i < g->nodeCount; ++i) {
        const ADJACENCY_INFO_KRV& N = g->nodes[i];
        if (!(N.state & SCM_NODE_SPILL))
            continue;
        if (N.defFlags & SCM_DEF_INDEXED_RANGE)
            return fail(refuse("an indexed range cannot be spilled"));
        const u32 c = N.color;
        const u32 web = N.web;
        const u32 p = isVector(N) ? posOf(N) & 3u : 0u;
        for (u32 d = s->webs->webs[web].firstDef; d != SCM_NONE && d < s->defs->count; d = s->defs->defs[d].nextInWeb) {
            if (s->defs->defs[d].firstUse == SCM_NONE)
                continue;
            MIR_INST_KRV* I = s->defs->defs[d].inst;
            // A definition without a real instruction, such as a value present on entry, is
            // handled at the main routine's first instruction.
            if (!realInst(I))
                I = s->routines[0].firstMir;
            if (I == nullptr)
                continue;
            u32 sreg = c, save = SCM_NONE;
            if (c >= 256u) {
                u32 x = 0;
                const i32 r = scmFindColorForBorrow_krv(sh, g, &list, I, web, &x, kBand);
                if (r < 0)
                    return fail(r);
                save = scmFindSpillDispForBorrow_krv(sh, g, &list, web, 0, I, kBand);
                if (save == SCM_NONE)
                    return fail(refuse("no save slot is left in the older path"));
                sreg = x + p;
                // A vector's instruction is rewritten only while its destination still names this
                // node's register, since it may be met again for the other channels. The old
                // number is kept in dstOrigReg before it is overwritten.
                if (!(isVector(N) && I->dstReg != N.reg) && I->dstKind == SCM_MK_R) {
                    I->dstOrigReg = I->dstReg;
                    I->dstKind = SCM_MK_HW_R;
                    I->dstReg = sreg;
                }
                if (scmRaInsertITMS_krv(sh, I, 1, sreg, save) == nullptr)
                    return fail(SCM_E_OUTOFMEMORY);
            }
            MIR_INST_KRV* after = I;
            if (!scmRaIsLongLatencyWriter(I->opcode) || scmEuOp16(I->opcode) == 0x0FF0u)
                after = scmRaInsertWait_krv(sh, I, false);
            // A failed wait leaves `after` null and a failed store leaves `nop` null, so one test
            // reports both. The restore is placed relative to the store, so the borrowed register
            // gets its old content back once the value has been stored.
            MIR_INST_KRV* nop = after != nullptr ? scmInsertStoreInst_krv(sh, after, I, sreg) : nullptr;
            if (nop == nullptr || (save != SCM_NONE && scmRaInsertITML_krv(sh, nop, 0, sreg, save) == nullptr))
                return fail(SCM_E_OUTOFMEMORY);
        }
        for (u32 u = s->webs->webs[web].firstUse; u != SCM_NONE && u < s->uses->count; u = s->uses->uses[u].nextInWeb) {
            MIR_INST_KRV* U = s->uses->uses[u].inst;
            if (!realInst(U) || (U->mirFlags & SCM_MIRF_DX10_LOOP))
                continue;
            if (c >= 256u) {
                u32 x = 0;
                const i32 r = scmFindColorForBorrow_krv(sh, g, &list, U, web, &x, kBand);
                if (r < 0)
                    return fail(r);
                const u32 sreg = x + p;
                // All slots that read the register are redirected together, so an instruction
                // using the value twice reads the borrowed register in both places.
                for (u32 k = 0; k < 3; ++k)
                    if (scmRaHasSource(U, k) && U->src[k].kind == SCM_MK_R && U->src[k].regNum == N.reg) {
                        U->src[k].origReg = U->src[k].regNum;
                        U->src[k].kind = SCM_MK_HW_R;
                        U->src[k].regNum = sreg;
                    }
                MIR_INST_KRV* ld = scmInsertLoadInst_krv(sh, U, U, sreg);
                const u32 save = scmFindSpillDispForBorrow_krv(sh, g, &list, web, 1, U, kBand);
                if (save == SCM_NONE)
                    return fail(refuse("no save slot is left in the older path"));
                // The save goes relative to the load and the restore relative to U, giving the
                // order save, load, U, restore. Saving after the load would store the spilled
                // value instead of the borrowed register's own content.
                if (ld == nullptr || scmRaInsertITMS_krv(sh, ld, 1, sreg, save) == nullptr ||
                    scmRaInsertITML_krv(sh, U, 0, sreg, save) == nullptr)
                    return fail(SCM_E_OUTOFMEMORY);
                continue;
            }
            BASIC_BLOCK* b = scmGetBlock_krv(sh, U->routineIndex, U->blockIndex);
            // The load is skipped only when the value is known to be in c still. The first
            // instruction of a block and the opcodes of isEmitFamily get their load in any case.
            const bool keep = b != nullptr && U != b->firstMir && !isEmitFamily(scmEuOp16(U->opcode)) &&
                              stillHeld(sh, g, U, c, web);
            if (!keep && scmInsertLoadInst_krv(sh, U, U, c) == nullptr)
                return fail(SCM_E_OUTOFMEMORY);
        }
        // Advances once per spilled node, after its loads and stores are in place, so they all see
        // the same slot: 20 for the first node, 21 for the second.
        sh->nextSpillSlot += 1;
    }
    return fail(SCM_OK);
}
