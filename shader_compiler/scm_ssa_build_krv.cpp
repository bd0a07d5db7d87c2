// Shader compiler: the static part of the SSA view. Variables (one per
// register channel) and the blocks that assign them, exact dominator trees,
// iterated dominance frontiers, the variables subroutines define and use, and
// phi functions at joins, subroutine entries and exits and call returns.
#include <cstring>

#include "scm_controlflow.h"
#include "scm_ssa.h"

namespace {

SCM_COMPILE_STATE_KRV* st(SCM_SHADER_INFO_KRV* sh) { return sh->compileState; }

template <class T>
T* allocNode(SCM_SHADER_INFO_KRV* sh, u32 list) {
    // Nodes are handed out zeroed, so callers set just the fields that differ from null or 0. A
    // null result means that memory ran out, which callers turn into a failure.
    void* p = scmAllocateFromLookasideList_krv(sh, &st(sh)->ssaLists[list]);
    if (p != nullptr)
        std::memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
}

// Real blocks 0 .. blockCount + 1 that are in use.

bool inRange(u32 lo, u32 v, u32 hi) { return v >= lo && v <= hi; }

}  // namespace

// ---------------------------------------------------------------------------
// Channel rules.
// ---------------------------------------------------------------------------
u32 scmSsaDefChannels_krv(const MIR_INST_KRV* m) {
    // Starts from the repeat count (auxValue 1 means two consecutive channels, mask 0x3) and
    // narrows it by opcode class: to one or two channels, or to the write mask that some forms
    // carry in the instruction. An instruction without a destination defines nothing.
    if ((m->opcode & SCM_EUA_DST) == 0)
        return 0;
    const u32 rep = m->auxValue > 3 ? 3 : m->auxValue;
    u32 mask = (1u << (rep + 1)) - 1u;
    const u32 lo = scmEuOp16(m->opcode);
    if (lo == 0x0802 || lo == 0x0882 || lo == 0x0883 || lo == 0x11A0 || lo == 0x11B0)
        mask &= 1u;
    else if ((lo & ~0x100u) == 0x0400)
        mask &= 3u;
    else if (lo == 0x1810 || lo == 0x1811 || lo == 0x1814 || lo == 0x1815 || lo == 0x1818 || lo == 0x1819 ||
             inRange(0x1880, lo, 0x18B0))
        mask &= (m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT;
    else if (inRange(0x0F00, lo, 0x0FFF))
        mask &= m->texWord & 0xFu;
    return mask;
}

u32 scmSsaSourceCount_krv(const MIR_INST_KRV* m) {
    // A branch that is taken in any case does not test its operands, so they must not count as
    // uses.
    if ((m->opcode == EU_OP_B_2SRC || m->opcode == EU_OP_IB) && m->compareMode == SCM_CMP_ALWAYS)
        return 0;
    const u32 n = scmMirSourceCount_krv(m->opcode);
    return n > 3 ? 3 : n;
}

// Channels beyond the repeat count are not read. A broadcast source, or a source of the opcode
// classes that take a single value, is reported at channel 0 alone, so that one register read is
// not counted four times.
bool scmSsaSourceReadsChannel_krv(const MIR_INST_KRV* m, u32 k, u32 c) {
    const u32 rep = m->auxValue > 3 ? 3 : m->auxValue;
    if (c > rep)
        return false;
    const u32 lo = scmEuOp16(m->opcode);
    if (c > 0) {
        if (lo == 0x0E00 || lo == 0x0E02 || (inRange(0x1001, lo, 0x1440) && lo != 0x112A && lo != 0x112B) ||
            (lo & ~0x100u) == 0x0400)
            return false;
        if (m->src[k].chanBits & SCM_CHAN_BROADCAST)
            return false;
    }
    // Within the repeat count a channel mask in the instruction decides: with auxValue 3 and mask
    // 0xA, channels 1 and 3 are read.
    if (k == 0 && (lo == 0x1800 || lo == 0x1801 || lo == 0x1808 || inRange(0x1810, lo, 0x18E0) ||
                   (inRange(0x0F00, lo, 0x0FFF) && lo != 0x0FF0)))
        return ((m->mirFlags & SCM_MIRF_CHAN_MASK) >> SCM_MIRF_CHAN_SHIFT) >> c & 1u;
    if (k == 1 && (lo == 0x1812 || lo == 0x1813 || lo == 0x1816 || lo == 0x1817 || lo == 0x181A || lo == 0x181B ||
                   inRange(0x1880, lo, 0x18B0)))
        return ((m->mirFlags2 & SCM_MIRF2_MEMWRITE_MASK) >> SCM_MIRF2_MEMWRITE_SHIFT) >> c & 1u;
    return true;
}

// Maps an operand channel to the kind and number its variable is filed under. SCM_MK_R_I and
// SCM_MK_R_XS fold into SCM_MK_R, as scmCollectVarAssignInfo_krv does for definitions, so uses and
// definitions meet in one variable. Where source 0 stands for the address register the answer is
// SCM_MK_ADR number 0, whatever the operand names.
void scmSsaSourceVariable_krv(const MIR_INST_KRV* m, u32 k, u32 c, u32* kind, u32* reg) {
    const MIR_SRC_REG& s = m->src[k];
    const bool touchesAdr = (m->mirFlags & SCM_MIRF_NO_COPY) && !(m->mirFlags & SCM_MIRF_OUTPUT_RANGE);
    if (k == 0 && (touchesAdr || (s.kind == SCM_MK_ADR && m->dstKind != SCM_MK_ADR))) {
        *kind = SCM_MK_ADR;
        *reg = 0;
        return;
    }
    *kind = (s.kind == SCM_MK_R_I || s.kind == SCM_MK_R_XS) ? SCM_MK_R : s.kind;
    *reg = (s.chanBits & SCM_CHAN_BROADCAST) ? s.regNum : scmSsaChannelReg_krv(s.regNum, c);
}

// ---------------------------------------------------------------------------
// Variables and their assigning blocks.
// ---------------------------------------------------------------------------
tagVAR_ASSIGN_INFO_KRV* scmFindVarAssignInfo_krv(SCM_SHADER_INFO_KRV* sh, u32 kind, u32 reg) {
    // The bucket is the low five bits of the number, so registers 5 and 37 share chain 5, as do
    // equal numbers of different kinds; both fields have to match.
    for (tagVAR_ASSIGN_INFO_KRV* v = scmSsaVarHash_krv(sh)[reg & 31u]; v != nullptr; v = v->next)
        if (v->regKind == kind && v->regNum == reg)
            return v;
    return nullptr;
}

// This is the rank within one hash chain, not the position field that scmNumberSsaVariables_krv
// assigns across all chains. SCM_NONE means the variable is not recorded.
u32 scmGetVarAssignPos_krv(SCM_SHADER_INFO_KRV* sh, u32 kind, u32 reg) {
    u32 pos = 0;
    for (tagVAR_ASSIGN_INFO_KRV* v = scmSsaVarHash_krv(sh)[reg & 31u]; v != nullptr; v = v->next, ++pos)
        if (v->regKind == kind && v->regNum == reg)
            return pos;
    return SCM_NONE;
}

// Adds a block to the assigners of a variable and creates the variable at its first definition. A
// block already present in one of the lists is not added again, so several writes in one block
// leave one node. With no return value, running out of memory is reported through the context's
// failed flag.
void scmRecordAssignBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, u32 kind, u32 reg, u32 mask) {
    tagVAR_ASSIGN_INFO_KRV* v = scmFindVarAssignInfo_krv(sh, kind, reg);
    if (v != nullptr) {
        for (u32 j = 0; j < 4; ++j)
            if (v->listMask & (1u << j))
                for (SCM_ASSIGN_NODE_KRV* n = v->lists[j]; n != nullptr; n = n->next)
                    if (n->routine == routine && n->block == block)
                        return;
    } else {
        if (mask == 0)
            return;
        v = allocNode<tagVAR_ASSIGN_INFO_KRV>(sh, SCM_SSAL_VARS);
        if (v == nullptr) {
            scmSsaContext_krv(sh)->failed = 1;   // incomplete view: the build fails
            return;
        }
        v->regKind = kind;
        v->regNum = reg;
        v->listMask = 1u;
        tagVAR_ASSIGN_INFO_KRV** head = &scmSsaVarHash_krv(sh)[reg & 31u];
        v->next = *head;
        *head = v;
    }
    for (u32 j = 0; j < 4; ++j) {
        if ((mask & (1u << j)) == 0)
            continue;
        SCM_ASSIGN_NODE_KRV* n = allocNode<SCM_ASSIGN_NODE_KRV>(sh, SCM_SSAL_NODES);
        if (n == nullptr) {
            scmSsaContext_krv(sh)->failed = 1;
            return;
        }
        n->routine = routine;
        n->block = block;
        n->next = v->lists[j];
        v->lists[j] = n;
        v->listMask |= 1u << j;
    }
}

void scmCollectVarAssignInfo_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr)
        return;
    const u32 n = scmSsaUsedBlocks_krv(rt);
    // Block 0 is the root and block 1 the exit, so the search for instructions starts at block 2.
    for (u32 b = 2; b < n; ++b) {
        BASIC_BLOCK* bb = &rt->blocks[b];
        if (bb->unreachable)
            continue;
        for (MIR_INST_KRV* m = bb->firstMir; m != nullptr; m = m->next) {
            // Each written channel is recorded as a variable of its own. Writes to the address
            // register are left out here, and the phi passes skip that kind too.
            const u32 mask = m->dstKind == SCM_MK_ADR ? 0 : scmSsaDefChannels_krv(m);
            for (u32 c = 0; c < 4; ++c)
                if (mask & (1u << c))
                    scmRecordAssignBlock_krv(sh, routine, b, m->dstKind == SCM_MK_R_I || m->dstKind == SCM_MK_R_XS
                                                                 ? SCM_MK_R : m->dstKind,
                                             scmSsaChannelReg_krv(m->dstReg, c), 1u);
            // The instruction chain runs on past the block, so the walk has to end at lastMir.
            if (m == bb->lastMir)
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// Dominators: the iterative scheme over a reverse post-order, which gives the
// immediate dominators exactly whatever the block numbering.
// ---------------------------------------------------------------------------
u64 scmBuildDominatorTree_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    // Orders the reachable blocks by a depth-first walk, then intersects the dominators of each
    // block's predecessors until a pass changes nothing. Unreached blocks keep idom SCM_NONE and
    // appear in no child list. The child lists are what the frontier pass descends through.
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr)
        return SCM_OK;
    const u32 n = scmSsaUsedBlocks_krv(rt);
    BASIC_BLOCK* bl = rt->blocks;
    for (u32 b = 0; b < n; ++b) {
        bl[b].idom = SCM_NONE;
        bl[b].domChildren = nullptr;
    }
    if (n == 0)
        return SCM_OK;
    // order: reverse post-order; rpo[b]: position of b (SCM_NONE: not reached).
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, 4u * 4u * n, &mem) != SCM_OK)
        return static_cast<u64>(static_cast<u32>(SCM_E_OUTOFMEMORY));
    u32* order = static_cast<u32*>(mem);
    u32* rpo = order + n;
    u32* stack = rpo + n;
    u32* next = stack + n;   // successor slot to try next, per stack entry
    for (u32 b = 0; b < n; ++b)
        rpo[b] = SCM_NONE;
    u32 count = 0, depth = 0;
    stack[0] = 0;
    next[0] = 0;
    rpo[0] = 0;   // on the stack
    depth = 1;
    // An explicit stack replaces recursion. Its n entries suffice because a block is pushed once:
    // rpo is set to 0 on the push and serves as the visited mark until the real positions are
    // stored.
    while (depth > 0) {
        const u32 b = stack[depth - 1];
        if (next[depth - 1] < 2) {
            const u32 s = bl[b].succ[next[depth - 1]++];
            if (s != SCM_NONE && s < n && rpo[s] == SCM_NONE && !bl[s].unreachable) {
                rpo[s] = 0;
                stack[depth] = s;
                next[depth] = 0;
                depth++;
            }
            continue;
        }
        // Both successors have been tried, so the block follows what was reached through it.
        // Reversed below, the order puts a block ahead of its successors except along back edges.
        order[count++] = b;   // post-order
        depth--;
    }
    for (u32 i = 0; i < count / 2; ++i) {
        const u32 t = order[i];
        order[i] = order[count - 1 - i];
        order[count - 1 - i] = t;
    }
    for (u32 i = 0; i < count; ++i)
        rpo[order[i]] = i;
    for (u32 b = 0; b < n; ++b)
        if (rpo[b] == SCM_NONE || (b != 0 && b >= n))
            rpo[b] = SCM_NONE;
    // The root is its own dominator during the iteration, so that the upward walks end there;
    // afterwards it goes back to SCM_NONE, as nothing dominates it.
    bl[0].idom = 0;
    bool changed = true;
    while (changed) {
        changed = false;
        for (u32 i = 1; i < count; ++i) {
            const u32 b = order[i];
            u32 nd = SCM_NONE;
            for (u32 k = 0; k < SCM_BLOCK_PRED_SLOTS; ++k) {
                u32 p = bl[b].pred[k];
                // Leaves out unreached predecessors and those with no dominator yet, such as the
                // source of a back edge in the first pass; a later pass takes the latter in.
                if (p == SCM_NONE || p >= n || rpo[p] == SCM_NONE || bl[p].idom == SCM_NONE)
                    continue;
                if (nd == SCM_NONE) {
                    nd = p;
                    continue;
                }
                // Climbs from both blocks, moving the one with the larger position, until they
                // meet. Let 0 lead to 2, 2 to 3 and 4, and both to 5, in the order 0, 2, 4, 3, 5:
                // the climb from 3 and 4 ends at 2, the dominator of 5.
                u32 x = p, y = nd;
                while (x != y) {
                    while (rpo[x] > rpo[y])
                        x = bl[x].idom;
                    while (rpo[y] > rpo[x])
                        y = bl[y].idom;
                }
                nd = x;
            }
            if (nd != SCM_NONE && bl[b].idom != nd) {
                bl[b].idom = nd;
                changed = true;
            }
        }
    }
    bl[0].idom = SCM_NONE;
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    // Children: a node per dominated block at the head of its dominator's list.
    for (u32 b = 1; b < n; ++b) {
        const u32 d = bl[b].idom;
        if (d == SCM_NONE)
            continue;
        SCM_ASSIGN_NODE_KRV* node = allocNode<SCM_ASSIGN_NODE_KRV>(sh, SCM_SSAL_NODES);
        if (node == nullptr)
            return static_cast<u64>(static_cast<u32>(SCM_E_OUTOFMEMORY));
        node->block = b;
        node->routine = routine;
        node->next = static_cast<SCM_ASSIGN_NODE_KRV*>(bl[d].domChildren);
        bl[d].domChildren = node;
    }
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Dominance frontiers. One allocation per routine; block 0's set is its start.
// ---------------------------------------------------------------------------
namespace {
// Blocks are numbered 0 to blockCount + 1, so blockCount + 2 bits are needed; the division rounds
// up and one spare word is added. A blockCount of 30 gives 63 / 32 + 1 = 2 words.
u32 frontierWords(const ROUTINE_KRV* rt) { return (rt->blockCount + 33) / 32 + 1; }
bool testBit(const u32* set, u32 i) { return (set[i / 32] >> (i % 32)) & 1u; }
void setBit(u32* set, u32 i) { set[i / 32] |= 1u << (i % 32); }
}  // namespace

// Fills the frontier sets of `block` and the blocks below it, from the bottom of the dominator
// tree up. b's set receives its successors and the members of its children's sets, less those b
// immediately dominates. Needs the tree from scmBuildDominatorTree_krv and the set pointers from
// scmComputeDomFrontSet_krv; a block without a set pointer ends the call.
void scmComputeDomFrontSetBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    BASIC_BLOCK* bl = rt->blocks;
    const u32 n = scmSsaUsedBlocks_krv(rt);
    const u32 words = frontierWords(rt);
    if (block >= n || bl[block].domFrontier == nullptr)
        return;
    // Post-order of the dominator tree below `block`, with an explicit stack
    // (the tree may be as deep as the routine has blocks).
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, 8u * n, &mem) != SCM_OK) {
        scmSsaContext_krv(sh)->failed = 1;
        return;
    }
    u32* stackBlock = static_cast<u32*>(mem);
    u32* order = stackBlock + n;
    u32 depth = 0, count = 0;
    // Pre-order with the children pushed; reversed it gives children before parents.
    stackBlock[depth++] = block;
    while (depth > 0) {
        const u32 b = stackBlock[--depth];
        // The exit block is not descended into, though it can still be a member of other blocks'
        // sets.
        if (b == 1 || bl[b].unreachable)
            continue;
        order[count++] = b;
        for (SCM_ASSIGN_NODE_KRV* c = static_cast<SCM_ASSIGN_NODE_KRV*>(bl[b].domChildren); c != nullptr; c = c->next)
            if (depth < n)
                stackBlock[depth++] = c->block;
    }
    for (u32 i = count; i > 0; --i) {
        const u32 b = order[i - 1];
        u32* df = bl[b].domFrontier;
        for (u32 k = 0; k < 2; ++k) {
            // If 3 and 4 both lead to 5 and 2 dominates them all, 5 enters the sets of 3 and 4 but
            // stays out of the set of 2, because idom of 5 is 2.
            const u32 s = bl[b].succ[k];
            if (s != SCM_NONE && s < n && bl[s].idom != b)
                setBit(df, s);
        }
        for (SCM_ASSIGN_NODE_KRV* c = static_cast<SCM_ASSIGN_NODE_KRV*>(bl[b].domChildren); c != nullptr;
             c = c->next) {
            const u32* cdf = bl[c->block].domFrontier;
            if (c->block == 1 || bl[c->block].unreachable || cdf == nullptr)
                continue;
            // Visits the set bits lowest first; bits &= bits - 1 clears the one just handled. Bit
            // 4 of word 1 is block 36.
            for (u32 w = 0; w < words; ++w)
                for (u32 bits = cdf[w]; bits != 0; bits &= bits - 1) {
                    const u32 x = w * 32 + static_cast<u32>(__builtin_ctz(bits));
                    if (x < n && bl[x].idom != b)
                        setBit(df, x);
                }
        }
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
}

// Closes the sets: the set of each member is merged in until a pass adds nothing. If the set of 3
// is {5} and that of 5 is {7}, 3 ends with {5, 7}. Phi placement can then take the union over the
// assigning blocks without a worklist of its own. The loop ends because the sets can only grow and
// are finite.
i64 scmComputeIteratedDomFrontSetBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    BASIC_BLOCK* bl = rt->blocks;
    const u32 n = scmSsaUsedBlocks_krv(rt);
    const u32 words = frontierWords(rt);
    bool changed = true;
    while (changed) {
        changed = false;
        for (u32 b = 0; b < n; ++b) {
            u32* df = bl[b].domFrontier;
            if (df == nullptr)
                continue;
            for (u32 w = 0; w < words; ++w)
                for (u32 bits = df[w]; bits != 0; bits &= bits - 1) {
                    const u32 x = w * 32 + static_cast<u32>(__builtin_ctz(bits));
                    const u32* xdf = x < n ? bl[x].domFrontier : nullptr;
                    if (xdf == nullptr || x == b)
                        continue;
                    for (u32 v = 0; v < words; ++v) {
                        const u32 merged = df[v] | xdf[v];
                        if (merged != df[v]) {
                            df[v] = merged;
                            changed = true;
                        }
                    }
                }
        }
    }
    return SCM_OK;
}

// Gives each block a row in one shared bit matrix, fills the rows from the root and closes them.
// scmBuildDominatorTree_krv must have run. The filling step returns nothing, so its failure is
// read from the context's failed flag.
u64 scmComputeDomFrontSet_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    const u32 n = scmSsaUsedBlocks_krv(rt);
    if (n == 0)
        return SCM_OK;
    const u32 words = frontierWords(rt);
    void* mem = nullptr;
    // Computed in 64 bits, so that a huge routine is refused instead of wrapping round to a small
    // allocation.
    const u64 bytes = 4ull * words * n;
    if (bytes > 0x7FFFFFFFull || scmAllocateCompilerMemory_krv(sh->compilerInfo, static_cast<u32>(bytes), &mem) != SCM_OK)
        return static_cast<u64>(static_cast<u32>(SCM_E_OUTOFMEMORY));
    for (u32 b = 0; b < n; ++b)
        rt->blocks[b].domFrontier = static_cast<u32*>(mem) + static_cast<size_t>(b) * words;
    scmComputeDomFrontSetBlock_krv(sh, routine, 0);
    if (scmSsaContext_krv(sh)->failed)
        return static_cast<u64>(static_cast<u32>(SCM_E_OUTOFMEMORY));
    return static_cast<u64>(scmComputeIteratedDomFrontSetBlock_krv(sh, routine));
}

// Block 0's pointer is the start of the shared allocation, so the one free releases the rows of
// all blocks, and each pointer into it has to be cleared. Child nodes are merely unlinked; they
// came from the lookaside list.
void scmFreeDomInfo_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return;
    const u32 n = scmSsaUsedBlocks_krv(rt);
    if (n > 0)
        scmFreeCompilerMemory_krv(sh->compilerInfo, rt->blocks[0].domFrontier);
    for (u32 b = 0; b < n; ++b) {
        rt->blocks[b].domFrontier = nullptr;
        rt->blocks[b].domChildren = nullptr;
    }
}

// ---------------------------------------------------------------------------
// What subroutines define and use.
// ---------------------------------------------------------------------------
u32 scmNumberSsaVariables_krv(SCM_SHADER_INFO_KRV* sh) {
    // Positions are the bit numbers in the routine masks and hold as long as no variable is added.
    // The phi passes add nodes to variables that exist already, which leaves the positions alone.
    u32 pos = 0;
    for (u32 h = 0; h < 32; ++h)
        for (tagVAR_ASSIGN_INFO_KRV* v = scmSsaVarHash_krv(sh)[h]; v != nullptr; v = v->next)
            v->position = pos++;
    scmSsaContext_krv(sh)->varCount = pos;
    return pos;
}

namespace {
u32 maskWords(SCM_SHADER_INFO_KRV* sh) { return (scmSsaContext_krv(sh)->varCount + 31) / 32 + 1; }

// A register with no recorded assignment has no variable and therefore no bit, so a use of it
// leads to no phi function.
void markUse(SCM_SHADER_INFO_KRV* sh, u32* mask, u32 kind, u32 reg) {
    if (kind == SCM_MK_ADR || kind == SCM_MK_IMM || kind == SCM_MK_V || kind == SCM_MK_CONST_SLOT)
        return;
    tagVAR_ASSIGN_INFO_KRV* v = scmFindVarAssignInfo_krv(sh, kind, reg);
    if (v != nullptr)
        setBit(mask, v->position);
}
}  // namespace

i64 scmFreeVarDefUseMaskForRoutines_krv(SCM_SHADER_INFO_KRV* sh) {
    for (u32 r = 0; r < sh->routineCount; ++r) {
        ROUTINE_KRV* rt = &st(sh)->routines[r];
        scmFreeCompilerMemory_krv(sh->compilerInfo, rt->varDefMask);
        scmFreeCompilerMemory_krv(sh->compilerInfo, rt->varUseMask);
        rt->varDefMask = rt->varUseMask = nullptr;
    }
    return SCM_OK;
}

// Builds two bit sets per routine, variables assigned and variables read, both covering the
// routines it calls. Assignments come from the variables' lists, so scmCollectVarAssignInfo_krv
// must have run for the routines; uses are read from the instructions. A shader with a single
// routine gets no masks. On success the caller frees them with
// scmFreeVarDefUseMaskForRoutines_krv.
u64 scmGetVarDefUseMaskForRoutines_krv(SCM_SHADER_INFO_KRV* sh) {
    const u32 routines = sh->routineCount;
    if (routines < 2)
        return SCM_OK;
    scmNumberSsaVariables_krv(sh);
    const u32 words = maskWords(sh);
    ROUTINE_KRV* rts = st(sh)->routines;
    for (u32 r = 0; r < routines; ++r) {
        void* a = nullptr;
        void* b = nullptr;
        if (scmAllocateCompilerMemory_krv(sh->compilerInfo, 4u * words, &a) != SCM_OK ||
            scmAllocateCompilerMemory_krv(sh->compilerInfo, 4u * words, &b) != SCM_OK) {
            // The first mask is not yet stored in the routine when the second allocation fails, so
            // the cleanup call below would miss it.
            scmFreeCompilerMemory_krv(sh->compilerInfo, a);
            scmFreeVarDefUseMaskForRoutines_krv(sh);
            return static_cast<u64>(static_cast<u32>(SCM_E_OUTOFMEMORY));
        }
        rts[r].varDefMask = static_cast<u32*>(a);
        rts[r].varUseMask = static_cast<u32*>(b);
    }
    for (u32 h = 0; h < 32; ++h)
        for (tagVAR_ASSIGN_INFO_KRV* v = scmSsaVarHash_krv(sh)[h]; v != nullptr; v = v->next) {
            if (v->regKind == SCM_MK_ADR)
                continue;
            for (u32 j = 0; j < 4; ++j)
                if (v->listMask & (1u << j))
                    for (SCM_ASSIGN_NODE_KRV* nd = v->lists[j]; nd != nullptr; nd = nd->next)
                        if (nd->routine >= 1 && nd->routine < routines)
                            setBit(rts[nd->routine].varDefMask, v->position);
        }
    for (u32 r = 1; r < routines; ++r) {
        ROUTINE_KRV* rt = &rts[r];
        const u32 n = scmSsaUsedBlocks_krv(rt);
        for (u32 b = 2; b < n; ++b) {
            BASIC_BLOCK* bb = &rt->blocks[b];
            if (bb->unreachable)
                continue;
            for (MIR_INST_KRV* m = bb->firstMir; m != nullptr; m = m->next) {
                const u32 srcs = scmSsaSourceCount_krv(m);
                for (u32 k = 0; k < srcs; ++k)
                    for (u32 c = 0; c < 4; ++c) {
                        if (!scmSsaSourceReadsChannel_krv(m, k, c))
                            continue;
                        u32 kind, reg;
                        scmSsaSourceVariable_krv(m, k, c, &kind, &reg);
                        markUse(sh, rt->varUseMask, kind, reg);
                    }
                // For ITMS the register in the destination field counts as a use as well.
                if (m->opcode == EU_OP_ITMS && m->dstKind != SCM_MK_VOID)
                    for (u32 c = 0; c <= (m->auxValue > 3 ? 3 : m->auxValue); ++c)
                        markUse(sh, rt->varUseMask, m->dstKind, scmSsaChannelReg_krv(m->dstReg, c));
                if (m == bb->lastMir)
                    break;
            }
        }
    }
    // Everything a routine calls, directly or not, is part of its masks.
    void* orderMem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, 4u * routines, &orderMem) != SCM_OK) {
        scmFreeVarDefUseMaskForRoutines_krv(sh);
        return static_cast<u64>(static_cast<u32>(SCM_E_OUTOFMEMORY));
    }
    u32* order = static_cast<u32*>(orderMem);
    // With 1 calling 2 and 2 calling 3, routine 1 gains the bits of 2 and 3. Whether a callee has
    // been merged already makes no difference, since the masks are unions. walkMark is cleared
    // before each walk, so that one walk does not hide routines from the next.
    for (u32 r = 1; r < routines; ++r) {
        for (u32 q = 0; q < routines; ++q)
            rts[q].walkMark = 0;
        int count = 0;
        scmCallGraphPostOrder_krv(sh, r, order, &count);
        for (int i = 0; i < count; ++i) {
            const u32 q = order[i];
            if (q == r || q >= routines)
                continue;
            for (u32 w = 0; w < words; ++w) {
                rts[r].varDefMask[w] |= rts[q].varDefMask[w];
                rts[r].varUseMask[w] |= rts[q].varUseMask[w];
            }
        }
    }
    for (u32 q = 0; q < routines; ++q)
        rts[q].walkMark = 0;
    scmFreeCompilerMemory_krv(sh->compilerInfo, orderMem);
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Phi functions.
// ---------------------------------------------------------------------------
namespace {

// Creates the phi without operands at the head of the block's list. It does not look for an
// existing one; a pass that may meet one calls findPhi first.
tagPHI_FUNCTION_KRV* newPhi(SCM_SHADER_INFO_KRV* sh, tagVAR_ASSIGN_INFO_KRV* v, u32 routine, u32 block, u32 list) {
    tagPHI_FUNCTION_KRV* phi = allocNode<tagPHI_FUNCTION_KRV>(sh, SCM_SSAL_PHIS);
    if (phi == nullptr)
        return nullptr;
    phi->routine = routine;
    phi->block = block;
    phi->regNum = v->regNum;
    phi->regKind = v->regKind;
    phi->chanBit = 1u << list;
    BASIC_BLOCK* bb = &st(sh)->routines[routine].blocks[block];
    phi->next = static_cast<tagPHI_FUNCTION_KRV*>(bb->phiList);
    bb->phiList = phi;
    return phi;
}

bool addOperand(SCM_SHADER_INFO_KRV* sh, tagPHI_FUNCTION_KRV* phi, u32 routine, u32 block) {
    tagPHI_OPERAND_KRV* op = allocNode<tagPHI_OPERAND_KRV>(sh, SCM_SSAL_PHI_OPERANDS);
    if (op == nullptr)
        return false;
    op->src.regNum = phi->regNum;
    op->src.kind = phi->regKind;
    op->src.indexReg = 0xFFFF;
    // Routine in the upper half, block in the lower: block 5 of routine 2 is 0x20005. Block
    // numbers have to stay below 65536 for the two to remain apart.
    op->origin = (routine << 16) | block;
    op->next = phi->operands;
    phi->operands = op;
    return true;
}

tagPHI_FUNCTION_KRV* findPhi(SCM_SHADER_INFO_KRV* sh, tagVAR_ASSIGN_INFO_KRV* v, u32 routine, u32 block, u32 list) {
    BASIC_BLOCK* bb = &st(sh)->routines[routine].blocks[block];
    for (tagPHI_FUNCTION_KRV* p = static_cast<tagPHI_FUNCTION_KRV*>(bb->phiList); p != nullptr; p = p->next)
        if (p->regKind == v->regKind && p->regNum == v->regNum && (p->chanBit & (1u << list)))
            return p;
    return nullptr;
}

// The cast through u32 keeps the upper half zero; scmPlacePhiFunction_krv recognises an error by
// casting back to i32 and testing the sign.
const u64 kOom = static_cast<u64>(static_cast<u32>(SCM_E_OUTOFMEMORY));

// Operands for blocks first..last of routine `from`.
bool addRange(SCM_SHADER_INFO_KRV* sh, tagPHI_FUNCTION_KRV* phi, u32 from, u32 first, u32 last) {
    for (u32 y = first; y <= last; ++y)
        if (!addOperand(sh, phi, from, y))
            return false;
    return true;
}

// Relies on the positions from scmNumberSsaVariables_krv; a null mask selects nothing. fn cannot
// stop the walk, so the callbacks test their own failed flag. They may record assigning blocks
// meanwhile, because that leaves the hash chains unchanged for an existing variable.
template <class F>
void forVariablesIn(SCM_SHADER_INFO_KRV* sh, const u32* mask, F fn) {
    for (u32 h = 0; h < 32; ++h)
        for (tagVAR_ASSIGN_INFO_KRV* v = scmSsaVarHash_krv(sh)[h]; v != nullptr; v = v->next)
            if (v->regKind != SCM_MK_ADR && mask != nullptr && testBit(mask, v->position))
                fn(v);
}

}  // namespace

// Returns 0 if an existing phi took the operands, 1 if there is none and the caller has to create
// it, and a negative code if memory ran out.
i64 scmUpdatePhiFunction_krv(SCM_SHADER_INFO_KRV* sh, tagVAR_ASSIGN_INFO_KRV* v, u32 routine, u32 block, u32 list,
                             const u32* originBlocks, u32 originRoutine) {
    tagPHI_FUNCTION_KRV* phi = findPhi(sh, v, routine, block, list);
    if (phi == nullptr)
        return 1;
    ROUTINE_KRV* rt = &st(sh)->routines[originRoutine];
    const u32 n = scmSsaUsedBlocks_krv(rt);
    for (u32 y = 0; y < n; ++y)
        if (testBit(originBlocks, y) && !addOperand(sh, phi, originRoutine, y))
            return SCM_E_OUTOFMEMORY;
    return 0;
}

// For each variable and list, gathers the blocks of this routine that assign it (B) and the union
// of their iterated frontiers (A), and gives each block of A a phi. Operands name the blocks a
// value may come from, not one per predecessor. Without frontier sets the routine is passed over
// with SCM_OK, so scmComputeDomFrontSet_krv has to come first.
u64 scmPlacePhiFunctionsForDF_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    const u32 n = scmSsaUsedBlocks_krv(rt);
    if (n == 0 || rt->blocks[0].domFrontier == nullptr)
        return SCM_OK;
    const u32 words = frontierWords(rt);
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, 8u * words, &mem) != SCM_OK)
        return kOom;
    u32* A = static_cast<u32*>(mem);
    u32* B = A + words;
    u64 result = SCM_OK;
    for (u32 h = 0; h < 32 && result == SCM_OK; ++h)
        for (tagVAR_ASSIGN_INFO_KRV* v = scmSsaVarHash_krv(sh)[h]; v != nullptr && result == SCM_OK; v = v->next) {
            if (v->regKind == SCM_MK_ADR)
                continue;
            for (u32 j = 0; j < 4 && result == SCM_OK; ++j) {
                if ((v->listMask & (1u << j)) == 0)
                    continue;
                // Clears A and B together, as B follows A in the same allocation.
                std::memset(A, 0, 8u * words);
                u32 assigning = 0;
                for (SCM_ASSIGN_NODE_KRV* nd = v->lists[j]; nd != nullptr; nd = nd->next) {
                    if (nd->routine != routine || nd->block >= n)
                        continue;
                    // Counts distinct blocks: the bit in B tells whether this one was met before.
                    if (!testBit(B, nd->block))
                        assigning++;
                    setBit(B, nd->block);
                    const u32* df = rt->blocks[nd->block].domFrontier;
                    if (df != nullptr)
                        for (u32 w = 0; w < words; ++w)
                            A[w] |= df[w];
                }
                // One assigning block leaves nothing to join. Phi functions placed earlier at
                // entries, exits and returns count here too, because they were recorded as
                // assignments.
                if (assigning <= 1)
                    continue;
                // A phi is itself an assignment, so the blocks that receive one become origins as
                // well. With assignments in 3 and 4 that meet in 5, A is {5} and B becomes {3, 4,
                // 5}, and the phi in 5 gets three operands.
                for (u32 w = 0; w < words; ++w)
                    B[w] |= A[w];
                for (u32 x = 0; x < n && result == SCM_OK; ++x) {
                    if (!testBit(A, x))
                        continue;
                    // Exit block 1 and entry block 2 of a subroutine, and return blocks marked
                    // visited, may already hold a phi for this variable. It is extended, so that
                    // the block does not get a second one; a result of 1 falls through to creating
                    // it.
                    if ((routine != 0 && (x == 1 || x == 2)) || rt->blocks[x].visited) {
                        const i64 u = scmUpdatePhiFunction_krv(sh, v, routine, x, j, B, routine);
                        if (u < 0) {
                            result = kOom;
                            break;
                        }
                        if (u == 0)
                            continue;
                    }
                    tagPHI_FUNCTION_KRV* phi = newPhi(sh, v, routine, x, j);
                    if (phi == nullptr) {
                        result = kOom;
                        break;
                    }
                    for (u32 y = 0; y < n; ++y)
                        if (testBit(B, y) && !addOperand(sh, phi, routine, y)) {
                            result = kOom;
                            break;
                        }
                    scmRecordAssignBlock_krv(sh, routine, x, v->regKind, v->regNum, 1u << j);
                }
            }
        }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    if (scmSsaContext_krv(sh)->failed)
        return kOom;
    return result;
}

// A value used in a subroutine may come from its callers, so block 2 gets a phi for each variable
// in the use mask, with blocks 1 to the last of each calling routine as origins. A routine without
// callers gets none. Fewer than three blocks means there is no block 2.
u64 scmPlacePhiFunctionForSubRoutineInitialBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rts = st(sh)->routines;
    ROUTINE_KRV* rt = &rts[routine];
    if (scmSsaUsedBlocks_krv(rt) < 3)
        return SCM_OK;
    bool failed = false;
    forVariablesIn(sh, rt->varUseMask, [&](tagVAR_ASSIGN_INFO_KRV* v) {
        for (u32 j = 0; j < 4 && !failed; ++j) {
            if ((v->listMask & (1u << j)) == 0)
                continue;
            // The marks let a routine that calls from several places contribute its blocks once
            // per phi.
            for (u32 q = 0; q < sh->routineCount; ++q)
                rts[q].walkMark = 0;
            tagPHI_FUNCTION_KRV* phi = nullptr;
            const u32 links = st(sh)->callLinkCount;
            u32 steps = 0;
            // The step count ends the walk even if the links form a cycle.
            for (i32 l = rt->callers; l >= 0 && static_cast<u32>(l) < links && steps <= links && !failed;
                 l = static_cast<i32>(st(sh)->callLinkArray[l].next), ++steps) {
                const u32 c = st(sh)->callLinkArray[l].routine;
                if (c >= sh->routineCount || rts[c].walkMark)
                    continue;
                rts[c].walkMark = 1;
                if (phi == nullptr) {
                    phi = newPhi(sh, v, routine, 2, j);
                    if (phi == nullptr) {
                        failed = true;
                        break;
                    }
                    scmRecordAssignBlock_krv(sh, routine, 2, v->regKind, v->regNum, 1u << j);
                }
                if (!addRange(sh, phi, c, 1, rts[c].blockCount + 1))
                    failed = true;
            }
        }
    });
    for (u32 q = 0; q < sh->routineCount; ++q)
        rts[q].walkMark = 0;
    return failed ? kOom : SCM_OK;
}

// Joins in exit block 1 the values from blocks 2 to the last, for each variable the routine or its
// callees assign. Block 1 thereby stands for the value the routine leaves behind, and returnPhis
// names it as the origin after a call.
u64 scmPlacePhiFunctionForSubRoutineExitBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine) {
    ROUTINE_KRV* rt = &st(sh)->routines[routine];
    if (scmSsaUsedBlocks_krv(rt) < 3)
        return SCM_OK;
    bool failed = false;
    forVariablesIn(sh, rt->varDefMask, [&](tagVAR_ASSIGN_INFO_KRV* v) {
        for (u32 j = 0; j < 4 && !failed; ++j) {
            if ((v->listMask & (1u << j)) == 0)
                continue;
            tagPHI_FUNCTION_KRV* phi = newPhi(sh, v, routine, 1, j);
            if (phi == nullptr || !addRange(sh, phi, routine, 2, rt->blockCount + 1)) {
                failed = true;
                break;
            }
            scmRecordAssignBlock_krv(sh, routine, 1, v->regKind, v->regNum, 1u << j);
        }
    });
    return failed ? kOom : SCM_OK;
}

namespace {
// Whether the call that ends the block before `block` may not happen.
bool callMayBeSkipped(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block) {
    // Two signs are accepted: the routine's predicated-call flag, or a conditional call just
    // before the block's first instruction. The second works because prev crosses block
    // boundaries; for a block without instructions it yields false.
    ROUTINE_KRV* rt = &st(sh)->routines[routine];
    if (rt->routineFlags & SCM_RTF_CALLED_PREDICATED)
        return true;
    MIR_INST_KRV* first = rt->blocks[block].firstMir;
    MIR_INST_KRV* call = first != nullptr ? first->prev : nullptr;
    return call != nullptr && call->instClass == SCM_FLOW_CALL_COND;
}

// After a call, a variable the callee assigns comes from the callee's exit block. If the call may
// be skipped, the calling routine's own blocks 2 to the last are origins as well. With extend set,
// a phi placed for an earlier target of the same call gets one more operand, and a variable
// without one gets a new phi.
u64 returnPhis(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, u32 callee, bool extend) {
    ROUTINE_KRV* rts = st(sh)->routines;
    ROUTINE_KRV* rt = &rts[routine];
    const bool skippable = callMayBeSkipped(sh, routine, block);
    bool failed = false;
    forVariablesIn(sh, rts[callee].varDefMask, [&](tagVAR_ASSIGN_INFO_KRV* v) {
        for (u32 j = 0; j < 4 && !failed; ++j) {
            if ((v->listMask & (1u << j)) == 0)
                continue;
            tagPHI_FUNCTION_KRV* phi = extend ? findPhi(sh, v, routine, block, j) : nullptr;
            if (phi != nullptr) {
                failed = !addOperand(sh, phi, callee, 1);
                continue;
            }
            phi = newPhi(sh, v, routine, block, j);
            if (phi != nullptr)
                phi->returnPhi = 1;
            if (phi == nullptr || !addOperand(sh, phi, callee, 1) ||
                (skippable && !addRange(sh, phi, routine, 2, rt->blockCount + 1))) {
                failed = true;
                break;
            }
            scmRecordAssignBlock_krv(sh, routine, block, v->regKind, v->regNum, 1u << j);
        }
    });
    return failed ? kOom : SCM_OK;
}
}  // namespace

u64 scmPlacePhiFunctionForReturnBlock_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, u32 callee) {
    return returnPhis(sh, routine, block, callee, false);
}

// Meant for the second and later targets of one call. The first goes through
// scmPlacePhiFunctionForReturnBlock_krv, which creates phis without looking for existing ones.
u64 scmAddPhiFunctionSrcForInterfaceCall_krv(SCM_SHADER_INFO_KRV* sh, u32 routine, u32 block, u32 callee) {
    return returnPhis(sh, routine, block, callee, true);
}

// The phases depend on each other: masks first, then subroutine entries and exits, then return
// blocks, and the frontier joins last, since they count the earlier phis as assignments. Variables
// must be collected and frontiers computed beforehand. Returns SCM_OK, an error code, or 1 when
// the routines together exceed SCM_SSA_MAX_BLOCKS, not counting blocks 0 and 1 of each.
u64 scmPlacePhiFunction_krv(SCM_SHADER_INFO_KRV* sh) {
    const u32 routines = sh->routineCount;
    if (routines == 0 || st(sh)->routines == nullptr)
        return SCM_OK;
    ROUTINE_KRV* rts = st(sh)->routines;
    u64 total = 0;
    for (u32 r = 0; r < routines; ++r)
        total += scmSsaUsedBlocks_krv(&rts[r]) > 2 ? scmSsaUsedBlocks_krv(&rts[r]) - 2 : 0;
    if (total > SCM_SSA_MAX_BLOCKS)
        return 1;
    if (routines >= 2) {
        const u64 m = scmGetVarDefUseMaskForRoutines_krv(sh);
        if (m != SCM_OK)
            return static_cast<i32>(m) < 0 ? m : 1;
        for (u32 r = 1; r < routines; ++r) {
            u64 e = scmPlacePhiFunctionForSubRoutineInitialBlock_krv(sh, r);
            if (e == SCM_OK)
                e = scmPlacePhiFunctionForSubRoutineExitBlock_krv(sh, r);
            if (e != SCM_OK) {
                scmFreeVarDefUseMaskForRoutines_krv(sh);
                return e;
            }
        }
    }
    for (u32 r = 0; r < routines; ++r) {
        const u32 n = scmSsaUsedBlocks_krv(&rts[r]);
        // From here on visited marks return blocks that received phis, so values left by earlier
        // passes have to go.
        for (u32 b = 0; b < n; ++b)
            rts[r].blocks[b].visited = 0;
    }
    if (routines >= 2) {
        for (u32 r = 0; r < routines; ++r) {
            ROUTINE_KRV* rt = &rts[r];
            const u32 n = scmSsaUsedBlocks_krv(rt);
            for (u32 b = 2; b < n; ++b) {
                BASIC_BLOCK* bb = &rt->blocks[b];
                if (bb->unreachable || (bb->flowType != SCM_FLOW_CALL && bb->flowType != SCM_FLOW_CALL_COND) ||
                    bb->lastMir == nullptr)
                    continue;
                MIR_INST_KRV* call = bb->lastMir;
                u32 cursor = SCM_NONE, callee = SCM_NONE;
                bool first = true;
                // One call can have several targets, and cursor keeps the place between rounds.
                // The first usable target creates the return phis and later ones extend them, so
                // the flag changes after a target was handled, not after one that was skipped.
                while (scmFindNextRoutineIndex_krv(sh, call->targetInterface, &cursor, call->callSite, &callee)) {
                    if (callee >= routines)
                        continue;
                    for (u32 k = 0; k < 2; ++k) {
                        const u32 s = bb->succ[k];
                        if (s == SCM_NONE || s >= n)
                            continue;
                        const u64 e = first ? scmPlacePhiFunctionForReturnBlock_krv(sh, r, s, callee)
                                            : scmAddPhiFunctionSrcForInterfaceCall_krv(sh, r, s, callee);
                        if (e != SCM_OK) {
                            scmFreeVarDefUseMaskForRoutines_krv(sh);
                            return e;
                        }
                        // Tells scmPlacePhiFunctionsForDF_krv to look for an existing phi in this
                        // block before making one.
                        rt->blocks[s].visited = 1;
                    }
                    first = false;
                }
            }
        }
    }
    for (u32 r = 0; r < routines; ++r) {
        const u64 e = scmPlacePhiFunctionsForDF_krv(sh, r);
        if (e != SCM_OK) {
            if (routines >= 2)
                scmFreeVarDefUseMaskForRoutines_krv(sh);
            return e;
        }
    }
    if (routines >= 2)
        scmFreeVarDefUseMaskForRoutines_krv(sh);
    return SCM_OK;
}
