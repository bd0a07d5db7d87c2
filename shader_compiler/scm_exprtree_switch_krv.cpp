// Expression trees: the exchange of two tree positions, its legality checks
// (renaming redefinitions, moving the producers of an operand that moves up),
// the re-ordering itself and the folding of instructions whose operands have
// become constants.

#include <cstring>
#include <utility>
#include <vector>

#include "scm_exprtree.h"
#include "scm_pass_util.h"
#include "scm_regmap.h"
#include "scm_ssa.h"

namespace {

constexpr u32 kPredNoRename = 6144u;

u32 channelOf(u32 reg, u32 c) { return (reg & ~3u) + ((reg + c) & 3u); }

bool singleBlockShader(SCM_SHADER_INFO_KRV* si) {
    if (si->routineCount != 1)
        return false;
    ROUTINE_KRV* rt = scmGetRoutine_krv(si, 0);
    return rt != nullptr && rt->blockCount == 1;
}

// A value still live at the end of its block may be read after it.
bool readAfterBlock(SCM_SHADER_INFO_KRV* si, u32 reg, u32 kind) {
    return !singleBlockShader(si) || (kind == SCM_MK_R && reg >= SCM_REG_OUTPUT_BASE);
}

bool isThreeSource(u32 op) { return scmMirReadsSlot_krv(op, 2); }

bool indexedKind(u32 kind) { return kind == SCM_MK_R_I || kind == SCM_MK_R_XS || kind == SCM_MK_ADR; }

u32 sourceChannels(const MIR_INST_KRV* m, u32 slot) { return scmTreeSourceChannels_krv(m, slot); }

// The channel registers an instruction writes.
std::vector<u32> writtenRegs(const MIR_INST_KRV* m) {
    std::vector<u32> v;
    if (!(m->opcode & SCM_EUA_DST))
        return v;
    const u32 w = scmMirWrittenChannels_krv(m);
    for (u32 c = 0; c < 4; ++c)
        if ((w >> c) & 1u)
            v.push_back(channelOf(m->dstReg, c));
    return v;
}

// A register value one instruction reads: (register, kind).
struct RegUse {
    u32 reg;
    u32 kind;
};

// What an instruction reads: its counted sources' channel registers (all
// slots, or only `slot`) and its predicates.
std::vector<RegUse> readRegs(const MIR_INST_KRV* m, u32 slot) {
    std::vector<RegUse> v;
    for (u32 s = 0; s < 3; ++s) {
        if ((slot != SCM_NONE && s != slot) || !scmMirReadsSlot_krv(m->opcode, s))
            continue;
        const MIR_SRC_REG& x = m->src[s];
        if (x.kind == SCM_MK_IMM)
            continue;
        const u32 mask = sourceChannels(m, s);
        for (u32 c = 0; c < 4; ++c)
            if ((mask >> c) & 1u)
                v.push_back({channelOf(x.regNum, c), x.kind});
    }
    if (slot == SCM_NONE)
        for (u32 p = 0; p < SCM_PRED_SLOTS; ++p)
            if (m->pred[p].valid)
                v.push_back({m->pred[p].reg, SCM_MK_P});
    return v;
}

bool usesIndexing(const MIR_INST_KRV* m) {
    if ((m->mirFlags & SCM_MIRF_INDEXED_ADDR) || indexedKind(m->dstKind) || m->dstIndexReg != 0xFFFFu)
        return true;
    for (u32 s = 0; s < 3; ++s)
        if (scmMirReadsSlot_krv(m->opcode, s) && (indexedKind(m->src[s].kind) || m->src[s].indexReg != 0xFFFFu))
            return true;
    return false;
}

// Only plain register operations move: memory, shared memory, emits,
// scratch, branches and indexed operations keep their place.
bool movable(const MIR_INST_KRV* m) {
    const u32 lo = scmEuOp16(m->opcode);
    if (m->opcode & (SCM_EUA_MEMORY | SCM_EUA_BRANCH))
        return false;
    if ((lo >= 0x1100u && lo <= 0x11FFu) || (lo >= 0x1800u && lo <= 0x18FFu) || (lo >= 0x0E00u && lo <= 0x0EFFu))
        return false;
    if (m->instClass != SCM_FLOW_NONE || !(m->opcode & SCM_EUA_DST))
        return false;
    if (m->mirFlags & SCM_MIRF_GROUP_NEXT)
        return false;
    return !usesIndexing(m);
}

// One rename: the readers of a definition's old register that follow it
// take a fresh register, up to the first redefinition.
class Renaming {
public:
    explicit Renaming(SCM_SHADER_INFO_KRV* si) : si_(si) {}

    // Renames the destination of `x` (one channel, kind 0 or 2) and its
    // readers in the rest of `blk`. False (everything undone) when a reader
    // cannot take it or the value may be read after the block.
    bool rename(BASIC_BLOCK* blk, MIR_INST_KRV* x) {
        const u32 kind = x->dstKind;
        const u32 old = x->dstReg;
        if (x->auxValue != 0 || (kind != SCM_MK_R && kind != SCM_MK_P) || writtenRegs(x).size() != 1)
            return false;
        if (kind == SCM_MK_P && old == kPredNoRename)
            return false;
        u32 fresh = 0;
        if (!freshRegister(x, kind, &fresh))
            return false;
        const size_t mark = undo_.size();
        bool ended = false;
        MIR_INST_KRV* end = blk != nullptr ? blk->lastMir : nullptr;
        for (MIR_INST_KRV* y = x == end ? nullptr : x->next; y != nullptr; y = y == end ? nullptr : y->next) {
            if (scmTreeInstReads_krv(y, old, kind) && !renameReader(y, old, fresh, kind)) {
                undoTo(mark);
                return false;
            }
            if (scmTreeInstWrites_krv(y, old, kind)) {
                if (y->pred[SCM_PRED_GUARD].valid) {   // readers after it see either value
                    undoTo(mark);
                    return false;
                }
                ended = true;
                break;
            }
        }
        if (!ended && readAfterBlock(si_, old, kind)) {
            undoTo(mark);
            return false;
        }
        undo_.push_back({&x->dstReg, old});
        x->dstReg = fresh;
        return true;
    }

    void undoAll() { undoTo(0); }

private:
    struct Change {
        u32* field;
        u32 old;
    };

    bool freshRegister(const MIR_INST_KRV* x, u32 kind, u32* out) {
        SCM_COMPILE_STATE_KRV* s = si_->compileState;
        // On the old register's channel: the channel selectors of the
        // definition and of its readers keep describing the number.
        const u32 channel = x->dstReg & 3u;
        if (kind == SCM_MK_R) {
            *out = 4u * (++scmPassTempCounter(s)) - SCM_PASS_TEMP_BIAS + channel;
            return true;
        }
        u32 p = scmNextCombinedPredNo_krv(si_);
        for (u32 i = 0; i < 3 && (p & 3u) != channel; ++i)
            p = scmNextCombinedPredNo_krv(si_);
        if (p == kPredNoRename || (p & 3u) != channel)
            return false;
        // The numbers wrap around: one still in use in the routine is not fresh.
        ROUTINE_KRV* rt = scmGetRoutine_krv(si_, x->routineIndex);
        for (MIR_INST_KRV* m = rt != nullptr ? rt->firstMir : nullptr; m != nullptr; m = m->next) {
            if (scmTreeInstReads_krv(m, p, SCM_MK_P) || scmTreeInstWrites_krv(m, p, SCM_MK_P))
                return false;
            if (m == rt->lastMir)
                break;
        }
        *out = p;
        return true;
    }

    bool renameReader(MIR_INST_KRV* y, u32 old, u32 fresh, u32 kind) {
        if (y->auxValue != 0)
            return false;
        // Every way the reader sees the register must be one we can rewrite.
        for (u32 s = 0; s < 3; ++s) {
            if (!scmMirReadsSlot_krv(y->opcode, s))
                continue;
            MIR_SRC_REG& x = y->src[s];
            if (kind == SCM_MK_R && indexedKind(x.kind))
                return false;
            if (x.kind != kind)
                continue;
            const u32 mask = sourceChannels(y, s);
            bool hit = false;
            for (u32 c = 0; c < 4; ++c)
                if (((mask >> c) & 1u) && channelOf(x.regNum, c) == old)
                    hit = true;
            if (!hit)
                continue;
            if (mask != 1u || x.regNum != old)
                return false;
            undo_.push_back({&x.regNum, old});
            x.regNum = fresh;
        }
        if (kind == SCM_MK_P) {
            for (u32 p = 0; p < SCM_PRED_SLOTS; ++p) {
                if (y->pred[p].valid && y->pred[p].reg == old) {
                    undo_.push_back({&y->pred[p].reg, old});
                    y->pred[p].reg = fresh;
                }
            }
        }
        // An emit hands on the outputs as they are.
        return !scmTreeInstReads_krv(y, old, kind);
    }

    void undoTo(size_t mark) {
        while (undo_.size() > mark) {
            *undo_.back().field = undo_.back().old;
            undo_.pop_back();
        }
    }

    SCM_SHADER_INFO_KRV* si_;
    std::vector<Change> undo_;
};

// The instructions of a range, first to last, in order.
std::vector<MIR_INST_KRV*> rangeOf(MIR_INST_KRV* first, MIR_INST_KRV* last) {
    std::vector<MIR_INST_KRV*> v;
    for (MIR_INST_KRV* m = first; m != nullptr; m = m->next) {
        v.push_back(m);
        if (m == last)
            break;
    }
    if (v.empty() || v.back() != last)
        v.clear();   // last does not follow first: no range
    return v;
}

// The producers in `range` of what `inst` reads (source `slot`, or all), with
// their own producers, as flags over the range. False when a register read
// has no single definition to take along (or the range is not a range).
struct Producers {
    std::vector<MIR_INST_KRV*> range;
    std::vector<bool> moved;
};

// Marks the last writer before `end` of each register needed, then, in
// turn, what those writers need (a work list: chains may be long).
void collectProducers(Producers& p, size_t end, const std::vector<RegUse>& needs) {
    struct Work {
        size_t end;
        std::vector<RegUse> needs;
    };
    std::vector<Work> work;
    work.push_back({end, needs});
    while (!work.empty()) {
        Work w = std::move(work.back());
        work.pop_back();
        for (const RegUse& u : w.needs) {
            for (size_t i = w.end; i-- > 0;) {
                MIR_INST_KRV* x = p.range[i];
                if (!scmTreeInstWrites_krv(x, u.reg, u.kind))
                    continue;
                if (!p.moved[i]) {
                    p.moved[i] = true;
                    work.push_back({i, readRegs(x, SCM_NONE)});
                }
                break;   // the last writer is the producer
            }
        }
    }
}

Producers findProducers(MIR_INST_KRV* first, MIR_INST_KRV* last, MIR_INST_KRV* inst, u32 slot) {
    Producers p;
    p.range = rangeOf(first, last);
    p.moved.assign(p.range.size(), false);
    std::vector<RegUse> needs = readRegs(inst, slot);
    collectProducers(p, p.range.size(), needs);
    return p;
}

bool writesAny(const MIR_INST_KRV* y, const std::vector<RegUse>& regs) {
    for (const RegUse& u : regs)
        if (scmTreeInstWrites_krv(y, u.reg, u.kind))
            return true;
    return false;
}

// Does y touch (read or write) a register x writes?
bool touchesResult(const MIR_INST_KRV* y, const MIR_INST_KRV* x) {
    if (!(x->opcode & SCM_EUA_DST))
        return false;
    if ((y->opcode & SCM_EUA_DST) && indexedKind(y->dstKind))
        return true;
    for (u32 r : writtenRegs(x))
        if (scmTreeInstReads_krv(y, r, x->dstKind) || scmTreeInstWrites_krv(y, r, x->dstKind))
            return true;
    return false;
}

void clearMoveMarks(BASIC_BLOCK* blk) {
    if (blk == nullptr)
        return;
    for (MIR_INST_KRV* m = blk->firstMir; m != nullptr; m = m->next) {
        m->mirFlags &= ~SCM_MIRF_TREE_CHECK;
        if (m == blk->lastMir)
            break;
    }
}

// Holder of a tree position: the node whose instruction reads the operand and
// the slot through which it does.
bool holderOf(const MIR_TREE_STRUCT* t, u32 node, u32 slot, u32* holder, u32* hslot) {
    if (node >= t->nodeCount)
        return false;
    if (slot == 0 || slot == 1) {
        *holder = node;
        *hslot = slot;
        return true;
    }
    if (slot != SCM_NONE)
        return false;
    const u32 p = t->nodes[node].parent;
    if (p >= t->nodeCount)
        return false;
    const MIR_TREE_NODE& pn = t->nodes[p];
    *holder = p;
    *hslot = (pn.child[0] == node && !(pn.leafMask & SCM_TREE_LEAF_BIT(0))) ? 0u : 1u;
    return pn.child[*hslot] == node && !(pn.leafMask & SCM_TREE_LEAF_BIT(*hslot));
}

// True when node `a` lies in the subtree of `top`.
bool inSubtree(const MIR_TREE_STRUCT* t, u32 a, u32 top) {
    for (u32 guard = 0; a < t->nodeCount && guard <= t->nodeCount; ++guard) {
        if (a == top)
            return true;
        a = t->nodes[a].parent;
    }
    return false;
}

// The item at a holder slot: a leaf or a node.
bool itemIsNode(const MIR_TREE_NODE& n, u32 s) { return !(n.leafMask & SCM_TREE_LEAF_BIT(s)); }

bool sourceIsCheck(const MIR_SRC_REG& s) { return (s.chanBits & SCM_CHAN_MEMREAD) != 0; }

// The check mark after an exchange: a receiver of a checked source waits;
// a giver stops waiting unless a source it still reads is checked.
void updateCheckMark(MIR_INST_KRV* m, const MIR_SRC_REG& received, const MIR_SRC_REG& given) {
    if (sourceIsCheck(received)) {
        m->mirFlags |= SCM_MIRF_CHECK;
        return;
    }
    if (!sourceIsCheck(given))
        return;
    bool any = sourceIsCheck(m->src[0]) || sourceIsCheck(m->src[1]);
    if (m->opcode == EU_OP_FMAD)
        any = any || sourceIsCheck(m->src[2]);
    if (!any)
        m->mirFlags &= ~SCM_MIRF_CHECK;
}

void invalidateLeavesOf(MIR_TREE_STRUCT* t, u32 node) {
    const MIR_TREE_NODE& n = t->nodes[node];
    for (u32 s = 0; s < 2; ++s) {
        if (itemIsNode(n, s) || n.child[s] >= t->leafCount)
            continue;
        const u32 leaf = n.child[s];
        t->leaves[leaf].valid = 0;
        for (u32 i = 0; i < t->leafCount; ++i)   // the function leaf feeding it
            if (t->leaves[i].isFunction && t->leaves[i].parent == leaf)
                t->leaves[i].valid = 0;
    }
}

void emptyTree(MIR_TREE_STRUCT* t) {
    t->leafCount = 0;
    t->nodeCount = 0;
    t->root = SCM_NONE;
}

bool bothConstant(const MIR_INST_KRV* m) { return m->src[0].kind == SCM_MK_IMM && m->src[1].kind == SCM_MK_IMM; }

}  // namespace

// ---------------------------------------------------------------------------
// Renaming.
// ---------------------------------------------------------------------------
u32 scmRenameSwitchSrc_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_INST_KRV* from, MIR_INST_KRV* to,
                           u32 reg) {
    BASIC_BLOCK* blk = scmGetBlock_krv(si, routine, block);
    for (MIR_INST_KRV* x = from; x != nullptr; x = x->next) {
        if (scmTreeInstWrites_krv(x, reg, SCM_MK_R)) {
            if (x->auxValue != 0)
                return 0;
            Renaming one(si);
            if (!one.rename(blk, x))
                return 0;
        }
        if (x == to)
            break;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Producers of an operand that moves up.
// ---------------------------------------------------------------------------
u32 scmCheckAbortReOrderMirInst_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_INST_KRV* first,
                                    MIR_INST_KRV* last, MIR_INST_KRV* inst, u32 slot, u32 reg, u32 kind) {
    (void)si;
    (void)routine;
    (void)block;
    Producers p = findProducers(first, last, inst, slot);
    if (p.range.empty())
        return 1;
    for (size_t i = 0; i < p.range.size(); ++i) {
        if (!p.moved[i])
            continue;
        MIR_INST_KRV* x = p.range[i];
        x->mirFlags |= SCM_MIRF_TREE_CHECK;
        if (!movable(x))
            return 1;
        for (u32 r : writtenRegs(x))
            if (x->dstKind == kind && r == reg)
                return 1;
        // Everything the move jumps keeps its view of x's destination, and
        // nothing it jumps writes what x reads.
        const std::vector<RegUse> reads = readRegs(x, SCM_NONE);
        for (size_t j = 0; j < i; ++j) {
            if (p.moved[j])
                continue;
            MIR_INST_KRV* y = p.range[j];
            if (touchesResult(y, x) || writesAny(y, reads))
                return 1;
        }
    }
    return 0;
}

void scmReOrderMirInst_krv(SCM_SHADER_INFO_KRV* si, u32 routine, u32 block, MIR_INST_KRV* first, MIR_INST_KRV* last,
                           MIR_INST_KRV* inst, u32 slot) {
    (void)block;
    Producers p = findProducers(first, last, inst, slot);
    // In their own order, so that what they compute among themselves stays.
    for (size_t i = 0; i < p.range.size(); ++i)
        if (p.moved[i])
            scmMoveMirInstAutoUpdate_krv(si, routine, p.range[i], inst, 1);
}

// ---------------------------------------------------------------------------
// Legality of an exchange.
// ---------------------------------------------------------------------------
u32 scmCheckAbortSwitch_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 routine, u32 block,
                            MIR_INST_KRV* instA, u32 slotA, MIR_INST_KRV* instB, u32 slotB, i32* firstIsA) {
    BASIC_BLOCK* blk = scmGetBlock_krv(si, routine, block);
    // Order: B found walking forwards from A before the instruction after the root.
    MIR_INST_KRV* stop = nullptr;
    if (tree->root < tree->nodeCount)
        stop = tree->nodes[tree->root].inst->next;
    bool aFirst = instA == instB;
    for (MIR_INST_KRV* m = instA; !aFirst && m != nullptr && m != stop; m = m->next)
        if (m == instB)
            aFirst = true;
    if (firstIsA != nullptr)
        *firstIsA = aFirst ? 1 : 0;
    if (slotA > 1 || slotB > 1)
        return 1;
    if (instA == instB && slotA == slotB)
        return 1;
    MIR_INST_KRV* e = aFirst ? instA : instB;
    MIR_INST_KRV* l = aFirst ? instB : instA;
    const u32 sE = aFirst ? slotA : slotB;
    const u32 sL = aFirst ? slotB : slotA;
    // A source-0 shift belongs to its instruction's slot 0: a shifted operand
    // cannot leave it, and no other operand may come under it.
    if ((slotA == 0 && instA->srcSwapped != 0) || (slotB == 0 && instB->srcSwapped != 0))
        return 1;
    // A repeated instruction reads vectors, not tree values.
    if (instA->auxValue != 0 || instB->auxValue != 0)
        return 1;
    for (MIR_INST_KRV* m : {instA, instB}) {
        if (!isThreeSource(m->opcode))
            continue;
        bool special = false;
        for (u32 s = 0; s < 3; ++s)
            special = special || m->src[s].kind == 37u || m->src[s].kind == 43u;
        if (!special)
            return 1;
    }
    if (instA == instB)
        return 0;   // the two operands of one instruction: nothing moves in the block

    Renaming ren(si);
    // Duplicated registers redefined between the two: the later reader gets
    // the redefinition under a fresh name.
    const MIR_SRC_REG& oA = instA->src[1u - slotA];
    const MIR_SRC_REG& oB = instB->src[1u - slotB];
    const MIR_SRC_REG& xA = instA->src[slotA];
    const MIR_SRC_REG& xB = instB->src[slotB];
    std::vector<RegUse> dups;
    if (oA.kind == xB.kind && oA.regNum == xB.regNum && oA.kind != SCM_MK_IMM)
        dups.push_back({oA.regNum, oA.kind});
    if (xA.kind == oB.kind && xA.regNum == oB.regNum && xA.kind != SCM_MK_IMM)
        dups.push_back({xA.regNum, xA.kind});
    for (const RegUse& d : dups) {
        for (MIR_INST_KRV* x = e; x != nullptr && x != l; x = x->next) {
            if (!scmTreeInstWrites_krv(x, d.reg, d.kind))
                continue;
            if (x->auxValue != 0 || (d.kind == SCM_MK_P && d.reg == kPredNoRename))
                return 1;
            if (!ren.rename(blk, x))
                return 1;
        }
    }

    // The operand that moves down from E to L.
    const MIR_SRC_REG down = e->src[sE];
    if (down.kind == SCM_MK_R)
        (void)scmRenameSwitchSrc_krv(si, routine, block, e, l, down.regNum);
    const std::vector<RegUse> downRegs = readRegs(e, sE);
    for (MIR_INST_KRV* m = e->next; m != nullptr && m != l; m = m->next)
        m->mirFlags &= ~SCM_MIRF_TREE_CHECK;
    for (MIR_INST_KRV* m = e; m != nullptr && m != l; m = m->next) {
        if (writesAny(m, downRegs))
            return 1;
        if (m != e && (indexedKind(down.kind) || down.indexReg != 0xFFFFu) && (m->opcode & SCM_EUA_DST))
            return 1;
    }

    // The operand that moves up from L to E, with the instructions computing it.
    const MIR_SRC_REG up = l->src[sL];
    if (writesAny(e, readRegs(l, sL)))
        return 1;
    if (l != e->next) {
        if ((indexedKind(up.kind) || up.indexReg != 0xFFFFu))
            for (MIR_INST_KRV* m = e->next; m != nullptr && m != l; m = m->next)
                if (m->opcode & SCM_EUA_DST)
                    return 1;
        const MIR_SRC_REG& other = e->src[1u - sE];
        u32 refused = scmCheckAbortReOrderMirInst_krv(si, routine, block, e->next, l->prev, l, sL, other.regNum,
                                                      other.kind);
        // The producers also come before E itself: E's result stays E's.
        if (!refused) {
            for (MIR_INST_KRV* m = e->next; m != nullptr && m != l; m = m->next)
                if ((m->mirFlags & SCM_MIRF_TREE_CHECK) && (touchesResult(e, m) || touchesResult(m, e)))
                    refused = 1;
        }
        clearMoveMarks(blk);
        if (refused)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Folding.
// ---------------------------------------------------------------------------
u32 scmTryConstantFolding_krv(SCM_SHADER_INFO_KRV* si, BASIC_BLOCK* block, MIR_INST_KRV* inst) {
    if (block == nullptr || inst == nullptr)
        return 0;
    if (inst->auxValue != 0 || inst->pred[SCM_PRED_GUARD].valid || inst->dstKind != SCM_MK_R ||
        !(inst->opcode & SCM_EUA_DST) || (inst->mirFlags & SCM_MIRF_GROUP_NEXT) || writtenRegs(inst).size() != 1 ||
        inst->dstIndexReg != 0xFFFFu)
        return 0;
    MIR_SRC_REG folded{};
    if (scmConstantFolding_krv(si, inst, &folded, 0) != 0)
        return 0;
    const u32 value = folded.constValue.v[0];
    const u32 reg = inst->dstReg, kind = inst->dstKind;
    bool keep = false, ended = false;
    MIR_INST_KRV* end = block != nullptr ? block->lastMir : nullptr;
    for (MIR_INST_KRV* y = inst == end ? nullptr : inst->next; y != nullptr; y = y == end ? nullptr : y->next) {
        for (u32 s = 0; s < 3; ++s) {
            if (!scmMirReadsSlot_krv(y->opcode, s))
                continue;
            MIR_SRC_REG& x = y->src[s];
            if (indexedKind(x.kind)) {
                keep = true;
                continue;
            }
            if (x.kind != kind)
                continue;
            const u32 mask = sourceChannels(y, s);
            bool hit = false;
            for (u32 c = 0; c < 4; ++c)
                if (((mask >> c) & 1u) && channelOf(x.regNum, c) == reg)
                    hit = true;
            if (!hit)
                continue;
            const bool one = mask == 1u || ((x.chanBits & SCM_CHAN_BROADCAST) != 0);
            if (!one || x.regNum != reg) {
                keep = true;
                continue;
            }
            const u32 modifier = x.modifier;
            std::memset(&x, 0, sizeof(x));
            x.regNum = value;
            x.kind = SCM_MK_IMM;
            x.modifier = modifier;
            x.indexReg = 0xFFFF;
        }
        if (scmTreeInstReads_krv(y, reg, kind))
            keep = true;   // read some other way (an emit)
        if (scmTreeInstWrites_krv(y, reg, kind)) {
            if (y->pred[SCM_PRED_GUARD].valid)
                keep = true;
            ended = true;
            break;
        }
    }
    if (!ended && readAfterBlock(si, reg, kind))
        keep = true;
    if (keep) {
        // Later blocks (or readers that cannot take a constant) still read it.
        inst->opcode = EU_OP_MOVIMM;
        inst->dstShift = 0;
        inst->dstResultMod = 0;
        inst->srcSwapped = 0;
        std::memset(&inst->src[0], 0, sizeof(inst->src[0]));
        inst->src[0].regNum = value;
        inst->src[0].kind = SCM_MK_IMM;
        inst->src[0].indexReg = 0xFFFF;
        for (u32 s = 1; s < 3; ++s) {
            inst->src[s].kind = SCM_MK_IMM;
            inst->src[s].regNum = 0;
            inst->src[s].modifier = SCM_MIRMOD_NONE;
        }
        inst->mirFlags &= ~(SCM_MIRF_CHECK | SCM_MIRF_TREE_NODE);
        return 1;
    }
    scmDeleteMirInst_krv(si, inst->routineIndex, block, inst);
    return 1;
}

// ---------------------------------------------------------------------------
// Exchange.
// ---------------------------------------------------------------------------
namespace {

// Folds node `n` and, while it folds, its parents. The tree is emptied when
// the root folds (or when its records cannot grow).
void foldUpwards(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, BASIC_BLOCK* blk, u32 n,
                 std::vector<MIR_INST_KRV*>& folded) {
    u32 lastParent = SCM_NONE;
    while (n < tree->nodeCount) {
        MIR_INST_KRV* inst = tree->nodes[n].inst;
        for (MIR_INST_KRV* f : folded)
            if (f == inst)
                return;
        if (!bothConstant(inst) || !scmTryConstantFolding_krv(si, blk, inst))
            break;
        folded.push_back(inst);
        invalidateLeavesOf(tree, n);
        tree->nodes[n].switchable = 0;
        if (n == tree->root) {
            emptyTree(tree);
            return;
        }
        const u32 p = tree->nodes[n].parent;
        if (p >= tree->nodeCount)
            break;
        MIR_TREE_NODE& pn = tree->nodes[p];
        const u32 slot = (pn.child[0] == n && itemIsNode(pn, 0)) ? 0u : 1u;
        tree->nodes[n].parent = SCM_NONE;
        if (scmAddLeafNode(si, tree, p, pn.inst, slot, 0) != SCM_OK) {
            emptyTree(tree);   // the compile is out of memory: no tree to work on
            return;
        }
        lastParent = p;
        n = p;
    }
    if (lastParent != SCM_NONE && tree->root != SCM_NONE)
        scmUpdateTreeDepth_krv(si, tree, lastParent);
}

}  // namespace

u32 scmSwitchTreeNode_krv(SCM_SHADER_INFO_KRV* si, MIR_TREE_STRUCT* tree, u32 routine, u32 block, u32 nodeA,
                          u32 slotA, u32 nodeB, u32 slotB) {
    u32 ha = 0, sa = 0, hb = 0, sb = 0;
    if (tree->root >= tree->nodeCount || !holderOf(tree, nodeA, slotA, &ha, &sa) ||
        !holderOf(tree, nodeB, slotB, &hb, &sb))
        return 0;
    // Only positions of the tree as it stands (a folded node hangs nowhere).
    if (!inSubtree(tree, ha, tree->root) || !inSubtree(tree, hb, tree->root))
        return 0;
    if (ha == hb && sa == sb)
        return 0;
    // A subtree cannot take the place of something inside itself.
    if (slotA == SCM_NONE && inSubtree(tree, hb, nodeA))
        return 0;
    if (slotB == SCM_NONE && inSubtree(tree, ha, nodeB))
        return 0;
    MIR_INST_KRV* ia = tree->nodes[ha].inst;
    MIR_INST_KRV* ib = tree->nodes[hb].inst;
    i32 firstIsA = 1;
    if (scmCheckAbortSwitch_krv(si, tree, routine, block, ia, sa, ib, sb, &firstIsA)) {
        if (slotA == SCM_NONE)
            tree->nodes[nodeA].switchable = 0;
        if (slotB == SCM_NONE)
            tree->nodes[nodeB].switchable = 0;
        return 0;
    }

    // Tree records.
    MIR_TREE_NODE& na = tree->nodes[ha];
    MIR_TREE_NODE& nb = tree->nodes[hb];
    const u32 itemA = na.child[sa], itemB = nb.child[sb];
    const bool nodeItemA = itemIsNode(na, sa), nodeItemB = itemIsNode(nb, sb);
    auto place = [&](u32 holder, u32 slot, u32 item, bool isNode) {
        MIR_TREE_NODE& h = tree->nodes[holder];
        h.child[slot] = item;
        if (isNode) {
            h.leafMask &= ~SCM_TREE_LEAF_BIT(slot);
            tree->nodes[item].parent = holder;
        } else {
            h.leafMask |= SCM_TREE_LEAF_BIT(slot);
            MIR_TREE_LEAF& leaf = tree->leaves[item];
            leaf.inst = h.inst;
            leaf.srcIndex = slot;
            leaf.parent = holder;
        }
    };
    place(ha, sa, itemB, nodeItemB);
    place(hb, sb, itemA, nodeItemA);

    // Instructions.
    const MIR_SRC_REG fromA = ia->src[sa], fromB = ib->src[sb];
    ia->src[sa] = fromB;
    ib->src[sb] = fromA;
    if (ia != ib) {
        updateCheckMark(ia, fromB, fromA);
        updateCheckMark(ib, fromA, fromB);
    }
    scmUpdateTreeDepth_krv(si, tree, ha);
    scmUpdateTreeDepth_krv(si, tree, hb);

    MIR_INST_KRV* e = firstIsA ? ia : ib;
    MIR_INST_KRV* l = firstIsA ? ib : ia;
    if (e != l && l != e->next)
        scmReOrderMirInst_krv(si, routine, block, e->next, l->prev, e, firstIsA ? sa : sb);

    // Folding of holders whose operands are both constants now.
    BASIC_BLOCK* blk = scmGetBlock_krv(si, routine, block);
    std::vector<MIR_INST_KRV*> folded;
    foldUpwards(si, tree, blk, ha, folded);
    if (tree->root != SCM_NONE && hb < tree->nodeCount)
        foldUpwards(si, tree, blk, hb, folded);
    return 1;
}
