// The interference graph of the current register class: node space, the bit
// matrix primitives, and the builder that walks every block backward over
// the live definitions and adds the EU's own rules (repeated channels,
// combined instructions, indexed and hull-shader outputs, I/O cliques, the
// unchecked write-after-write of long-latency results and their latency
// window).

#include <cstring>

#include "scm_dfa.h"
#include "scm_ra.h"

// ---------------------------------------------------------------------------
// Opcode sets and channel rules.
// ---------------------------------------------------------------------------
namespace {

bool isSampleFamily(u32 op) { return op >= 0x0F00u && op <= 0x0FFFu; }
bool isMemWriteMaskLoad(u32 op) {
    return op == 0x1810u || op == 0x1811u || op == 0x1814u || op == 0x1815u || op == 0x1818u || op == 0x1819u ||
           (op >= 0x1880u && op <= 0x18B0u);
}
bool isMemorySet(u32 op) {
    return op == 0x0E00u || isSampleFamily(op) || isMemWriteMaskLoad(op);
}

}  // namespace

// The masked tests cover pairs of opcodes: 0x0E00 with 0x0E02, 0x1810 with 0x1814, and 0x1811 with
// 0x1815. In the range from 0x1120 to 0x113E only even opcodes count.
bool scmRaIsLongLatencyWriter(u32 opcode) {
    const u32 op = scmEuOp16(opcode);
    return (op & ~2u) == 0x0E00u || (isSampleFamily(op) && op != 0x0FF0u) || (op & ~4u) == 0x1810u ||
           (op & ~4u) == 0x1811u || op == 0x1818u || op == 0x1819u || (op >= 0x1880u && op <= 0x18B0u) ||
           (op >= 0x1120u && op <= 0x113Eu && !(op & 1u)) || (op >= 0x1100u && op <= 0x1107u);
}

// Sources of these opcodes keep their register number on every channel, which scmRaSourceReg
// relies on.
bool scmRaIsNonStepping(u32 opcode) {
    const u32 op = scmEuOp16(opcode);
    return op == 0x0E00u || op == 0x0E02u || op == 0x0400u ||
           (op >= 0x1001u && op <= 0x1440u && op != 0x112Au && op != 0x112Bu);
}

bool scmRaIsReplicating(u32 opcode) {
    const u32 op = scmEuOp16(opcode);
    // Opcode 0x0FF0 belongs to the sample family and would be thrown out by isMemorySet, so it has
    // to be decided first.
    if (op == 0x0FF0u)
        return !scmRaIsNonStepping(opcode);
    return !isMemorySet(op) && !scmRaIsNonStepping(opcode);
}

// Tells whether channel c really receives a result, so that callers add no interference for a
// masked channel. Loads and samples follow their masks: with mask 0101 only channels 0 and 2 are
// written.
bool scmRaWritesChannel(const MIR_INST_KRV* m, u32 c) {
    const u32 op = scmEuOp16(m->opcode);
    if ((op == 0x0802u || op == 0x0882u || op == 0x0883u) && c > 0)
        return false;
    if ((op & ~0x100u) == 0x0400u && c > 1)
        return false;
    if (isMemWriteMaskLoad(op) && !((m->mirFlags2 >> (SCM_MIRF2_MEMWRITE_SHIFT + c)) & 1u))
        return false;
    if (isSampleFamily(op) && !((m->texWord >> c) & 1u))
        return false;
    if ((op == 0x11A0u || op == 0x11B0u) && c > 0)
        return false;
    return true;
}

// Opcodes 0x0400 and 0x0500 with a repeat of 1 do not use channel 1 as a separate step unless the
// repeat is marked as encoded, so the loops over channels pass over it.
bool scmRaSkipsImulChannel(const MIR_INST_KRV* m, u32 c) {
    return c == 1 && (scmEuOp16(m->opcode) & ~0x100u) == 0x0400u && scmRaRepeat(m) == 1 &&
           !(m->mirFlags & SCM_MIRF_REPEAT_ENCODED);
}

bool scmRaHasSource(const MIR_INST_KRV* m, u32 s) {
    const u32 op = scmEuOp16(m->opcode);
    if (s == 0)
        return (m->opcode & SCM_EUA_SRC0) != 0;
    if (s == 1)
        return (m->opcode & SCM_EUA_SRC1) != 0;
    // The third source has no attribute bit in this test; it is derived from the opcode range
    // alone.
    return op < 0x0400u || (op >= 0x180Au && op <= 0x180Du);
}

// Gives the register that source s reads on channel c. A broadcast source or a non-stepping opcode
// reads the same register throughout; the others advance with the channel.
u32 scmRaSourceReg(const MIR_INST_KRV* m, u32 s, u32 c) {
    const MIR_SRC_REG& src = m->src[s];
    if ((src.chanBits & SCM_CHAN_BROADCAST) || scmRaIsNonStepping(m->opcode))
        return src.regNum;
    return scmRaChannelReg(src.regNum, c);
}

// Goes from the instruction's definition to its web and on to the graph node. SCM_NONE means that
// some link is absent, and connect drops such a node without an error.
u32 scmRaDefNode(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* m) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 d = scmFindDefForInst_krv(sh, reg, m, 1);
    if (d == SCM_NONE)
        return SCM_NONE;
    const u32 w = s->defs->defs[d].web;
    return s->webs->webs != nullptr && w < s->webs->count ? s->webs->webs[w].node : SCM_NONE;
}

u32 scmRaUseNode(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* m) { return scmFindMirRegNoNode_krv(sh, reg, m, 1); }

namespace {
// One hook serves the whole process, and setting a new one replaces the previous hook together
// with its user pointer.
SCM_RA_HOOK_KRV g_raHook = nullptr;
void* g_raHookUser = nullptr;
}  // namespace

void scmSetAllocationHook_krv(SCM_RA_HOOK_KRV hook, void* user) {
    g_raHook = hook;
    g_raHookUser = user;
}

void scmRaReportColouring_krv(SCM_SHADER_INFO_KRV* sh, const COLORING_INFO_KRV* g, u32 cls, u32 K) {
    if (g_raHook != nullptr)
        g_raHook(g_raHookUser, sh, g, cls, K);
}

// ---------------------------------------------------------------------------
// Node space and matrix primitives.
// ---------------------------------------------------------------------------
i32 scmAllocateNodesSpace_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g) {
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    // Room is made for twice the current nodes, and each row has one bit per possible node. For
    // 100 nodes that is a capacity of 200, rows of 7 words and a matrix of 5600 bytes.
    const u64 capacity = 2ull * g->nodeCount;
    const u64 rowWords = (capacity + 31u) / 32u;
    const u64 nodeBytes = capacity * sizeof(ADJACENCY_INFO_KRV);
    // The products are formed in 64 bits, where even the largest node count cannot wrap, so the
    // limit test below sees the true size.
    const u64 matrixBytes = capacity * rowWords * 4u;
    // Sizes come from the shader: a size that does not fit is out of memory, never wrapped.
    if (capacity == 0 || capacity > 0xFFFFFFFFull || nodeBytes > 0xFFFFFFFFull || matrixBytes > 0xFFFFFFFFull) {
        if (capacity != 0)
            scmNoteOutOfMemory_krv();
        g->nodes = nullptr;
        g->matrix = g->coloredNodes = nullptr;
        g->capacity = 0;
        // An empty graph counts as success and has null arrays, so callers must not take a null
        // node array for a failure.
        return capacity == 0 ? SCM_OK : SCM_E_OUTOFMEMORY;
    }
    g->capacity = static_cast<u32>(capacity);
    void* nodes = nullptr;
    void* matrix = nullptr;
    void* colored = nullptr;
    // The allocations stop at the first failure. The pointers start as null, so the cleanup never
    // passes on an uninitialised value for those not reached.
    if (scmAllocateCompilerMemory_krv(ci, static_cast<u32>(nodeBytes), &nodes) != SCM_OK ||
        scmAllocateCompilerMemory_krv(ci, static_cast<u32>(matrixBytes), &matrix) != SCM_OK ||
        scmAllocateCompilerMemory_krv(ci, static_cast<u32>(rowWords * 4u), &colored) != SCM_OK) {
        scmFreeCompilerMemory_krv(ci, nodes);
        scmFreeCompilerMemory_krv(ci, matrix);
        scmFreeCompilerMemory_krv(ci, colored);
        g->nodes = nullptr;
        g->matrix = g->coloredNodes = nullptr;
        g->capacity = 0;
        return SCM_E_OUTOFMEMORY;
    }
    g->nodes = static_cast<ADJACENCY_INFO_KRV*>(nodes);
    g->matrix = static_cast<u32*>(matrix);
    g->coloredNodes = static_cast<u32*>(colored);
    return SCM_OK;
}

// Sets up one node per web with equal numbers, so web w is node w at this point. Only the first
// nodeCount nodes are initialised; the spare half of the capacity is not touched.
i32 scmRaPrepareGraph_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, i32 crf) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    std::memset(g, 0, sizeof(*g));
    WEBS_LIST_KRV* webs = s->webs;
    g->nodeCount = webs->count;
    g->vectorNodeCount = webs->vectorWebCount;
    g->ioNodeCount = webs->ioWebCount;
    g->rangeNodeCount = crf ? webs->rangeWebCount : 0u;
    const i32 r = scmAllocateNodesSpace_krv(sh, g);
    if (r < 0)
        return r;
    DEFINITIONS_LIST_KRV* d = s->defs;
    for (u32 w = 0; w < g->nodeCount; ++w) {
        WEB_KRV* web = &webs->webs[w];
        ADJACENCY_INFO_KRV* n = &g->nodes[w];
        std::memset(n, 0, sizeof(*n));
        web->node = w;
        n->web = w;
        n->color = SCM_NONE;
        // A web without a valid first definition keeps zero flags, register and group, but it
        // still has its node and an unset colour.
        const u32 first = web->firstDef;
        if (first >= d->count)
            continue;
        n->reg = d->defs[first].reg;
        // The CRF takes the widest definition (the first of equals), predicates the first.
        u32 pick = first;
        u32 width = 0;
        for (u32 x = first; crf && x != SCM_NONE && x < d->count; x = d->defs[x].nextInWeb) {
            const DEFINITION_KRV& def = d->defs[x];
            const u32 wd = (def.flags & SCM_DEF_WIDTH_MASK) >> SCM_DEF_WIDTH_SHIFT;
            // The strict comparison keeps the earlier of equal widths: for widths 1, 3 and 3 the
            // second definition is picked.
            if (wd > width) {
                width = wd;
                pick = x;
            }
            const MIR_INST_KRV* m = def.inst;
            // One marked definition anywhere in the web is enough to flag the node, whichever
            // definition is picked for the other fields.
            if (m != nullptr && m != SCM_PSEUDO_ENTRY_INST && (m->mirFlags & SCM_MIRF_FIRST_VS_ILD))
                n->state |= SCM_NODE_FLAGGED;
        }
        n->defFlags = d->defs[pick].flags;
        n->group = d->defs[pick].group;
        n->defFlags2 = d->defs[pick].flags2;
        n->groupAux = d->defs[pick].groupAux;
    }
    return SCM_OK;
}

i32 scmFreeNodesSpace_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g) {
    scmFreeCompilerMemory_krv(sh->compilerInfo, g->matrix);
    scmFreeCompilerMemory_krv(sh->compilerInfo, g->nodes);
    scmFreeCompilerMemory_krv(sh->compilerInfo, g->coloredNodes);
    // Clearing the pointers matters because scmEndAllocation_krv decides by the node array whether
    // there is something to free.
    g->matrix = g->coloredNodes = nullptr;
    g->nodes = nullptr;
    return SCM_OK;
}

// Common exit of an allocation attempt: it releases the flow data and the graph, stores the state
// and hands the result through, so a caller can return it directly.
i32 scmEndAllocation_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 state, i32 result) {
    scmFreeRoutineFlowSpace(sh);
    if (g->nodes != nullptr)
        scmFreeNodesSpace_krv(sh, g);
    sh->compileState->raState = state;
    return result;
}

void scmSetInterference_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 a, u32 b, i32 set) {
    (void)sh;
    // A node never interferes with itself, and numbers beyond the capacity are ignored, so the bit
    // accesses below stay inside the matrix.
    if (a == b || a >= g->capacity || b >= g->capacity)
        return;
    u32* ra = scmGraphRow(g, a);
    u32* rb = scmGraphRow(g, b);
    // The degree changes only when the bit does. Adding the same edge twice therefore counts once,
    // and clearing an absent edge cannot push a degree below zero.
    const bool was = scmBitTest(ra, b);
    if (set) {
        scmBitSet(ra, b);
        scmBitSet(rb, a);
        if (!was) {
            g->nodes[a].degree++;
            g->nodes[b].degree++;
        }
    } else {
        scmBitClear(ra, b);
        scmBitClear(rb, a);
        if (was) {
            g->nodes[a].degree--;
            g->nodes[b].degree--;
        }
    }
}

u32 scmInterferenceExists_krv(const COLORING_INFO_KRV* g, u32 a, u32 b) {
    if (a >= g->capacity || b >= g->capacity)
        return 0;
    return scmBitTest(scmGraphRow(g, a), b) ? 1u : 0u;
}

// Connects n with every live node, one word at a time. The bit of n is taken out of the live set
// first so that no edge to itself arises, and it is put back at the end.
void scmAddCRFInterferences_krv(ADJACENCY_INFO_KRV* nodes, u32* matrix, u32* live, u32 rowWords, u32 n) {
    u32* row = matrix + static_cast<u64>(n) * rowWords;
    const bool own = scmBitTest(live, n);
    scmBitClear(live, n);
    for (u32 w = 0; w < rowWords; ++w) {
        // Only edges not yet in the row are new. With live nodes 0 and 1 and an existing edge to
        // 1, just node 0 is added and just its degree rises.
        u32 fresh = live[w] & ~row[w];
        row[w] |= fresh;
        while (fresh != 0) {
            const u32 j = w * 32u + static_cast<u32>(__builtin_ctz(fresh));
            fresh &= fresh - 1u;
            scmBitSet(matrix + static_cast<u64>(j) * rowWords, n);
            nodes[n].degree++;
            nodes[j].degree++;
        }
    }
    if (own)
        scmBitSet(live, n);
}

// Takes a node out of the graph by clearing its edges on both sides. The edges are not kept here,
// so whoever still needs the neighbours has to read them beforehand.
void scmRemoveColoringLinks_krv(COLORING_INFO_KRV* g, u32 n) {
    u32* row = scmGraphRow(g, n);
    const u32 words = (g->nodeCount + 31u) / 32u;
    for (u32 w = 0; w < words; ++w) {
        u32 bits = row[w];
        while (bits != 0) {
            const u32 j = w * 32u + static_cast<u32>(__builtin_ctz(bits));
            bits &= bits - 1u;
            scmBitClear(scmGraphRow(g, j), n);
            g->nodes[j].degree--;
        }
        row[w] = 0;
    }
    g->nodes[n].state |= SCM_NODE_REMOVED;
    g->nodes[n].degree = 0;
}

void scmSetColorUsed_krv(COLORING_INFO_KRV* g, u32 n) { scmBitSet(g->coloredNodes, n); }

// Collects the members of a vector group by channel position; positions without a member stay
// SCM_NONE. If two nodes claim one position, the one with the higher number is returned.
void scmFindNodesInRange(const COLORING_INFO_KRV* g, u32 group, u32 out[4]) {
    for (u32 k = 0; k < 4; ++k)
        out[k] = SCM_NONE;
    for (u32 i = 0; i < g->nodeCount; ++i) {
        const ADJACENCY_INFO_KRV& n = g->nodes[i];
        if ((n.defFlags & SCM_DEF_VECTOR_MEMBER) && n.group == group) {
            const u32 pos = (n.defFlags & SCM_DEF_CHANPOS_MASK) >> SCM_DEF_CHANPOS_SHIFT;
            if (pos < 4)
                out[pos] = i;
        }
    }
}

u32 scmFindMirRegNoNode_krv(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, i32 used) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 d = scmFindMirRegNoDef_krv(sh, reg, inst, used);
    if (d == SCM_NONE)
        return SCM_NONE;
    const u32 w = s->defs->defs[d].web;
    return s->webs->webs != nullptr && w < s->webs->count ? s->webs->webs[w].node : SCM_NONE;
}

// ---------------------------------------------------------------------------
// The rules of one instruction.
// ---------------------------------------------------------------------------
namespace {

// Accepts missing nodes, so callers can pass lookup results on without testing them.
void connect(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 a, u32 b) {
    if (a != SCM_NONE && b != SCM_NONE)
        scmSetInterference_krv(sh, g, a, b, 1);
}

bool isIntpFamily(u32 op) { return op >= 0x1400u && op <= 0x1441u; }
bool isCldFamily(u32 op) { return op >= 0x1000u && op <= 0x1007u; }
bool hasMark(const MIR_INST_KRV* m, u64 bit) { return m != nullptr && (m->mirFlags & bit) != 0; }

// Source s of m counts on channel c for the combined rule.
bool combinedSourceCounts(const MIR_INST_KRV* m, u32 s, u32 c, u32 kind) {
    if (!scmRaHasSource(m, s) || m->src[s].kind != kind)
        return false;
    const u32 op = scmEuOp16(m->opcode);
    if (s == 0 && (op == 0x1800u || op == 0x1801u || op == 0x1808u || (op >= 0x1810u && op <= 0x18E0u) ||
                   (isSampleFamily(op) && op != 0x0FF0u)))
        return ((m->mirFlags >> (SCM_MIRF_CHAN_SHIFT + c)) & 1u) != 0;
    if (s == 1 && (op == 0x1812u || op == 0x1813u || op == 0x1816u || op == 0x1817u || op == 0x181Au ||
                   op == 0x181Bu || (op >= 0x1880u && op <= 0x18B0u)))
        return ((m->mirFlags2 >> (SCM_MIRF2_MEMWRITE_SHIFT + c)) & 1u) != 0;
    return true;
}

// Connects n with the webs q reads on its channels from..repeat.
void connectLaterSources(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, MIR_INST_KRV* q, u32 n, u32 kind, u32 from) {
    // The repeat value is the index of the last channel, so the bound is inclusive: a repeat of 3
    // means channels 0 to 3. A start beyond it adds nothing.
    for (u32 c = from; c <= scmRaRepeat(q); ++c) {
        if (scmRaSkipsImulChannel(q, c))
            continue;
        for (u32 s = 0; s < 3; ++s)
            if (combinedSourceCounts(q, s, c, kind))
                connect(sh, g, n, scmRaUseNode(sh, scmRaSourceReg(q, s, c), q));
    }
}

}  // namespace

// A repeated instruction writes channel c before it reads the sources of later channels. If n
// shared a register with one of those sources, the value would be overwritten too early: for c = 0
// and a repeat of 3, the sources of channels 1 to 3 are kept apart from n.
void scmAddReplicationInterferences_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, MIR_INST_KRV* m, u32 n,
                                        u32 c) {
    if (!scmRaIsReplicating(m->opcode))
        return;
    for (u32 k = c + 1; k <= scmRaRepeat(m); ++k) {
        if (scmRaSkipsImulChannel(m, k))
            continue;
        for (u32 s = 0; s < 3; ++s)
            if (scmRaHasSource(m, s) && m->src[s].kind <= SCM_MK_ADR)
                connect(sh, g, n, scmRaUseNode(sh, scmRaSourceReg(m, s, k), m));
    }
}

void scmAddIndexReplicationInterferences_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, MIR_INST_KRV* m, u32 n) {
    if (!scmRaIsReplicating(m->opcode))
        return;
    scmAddReplicationInterferences_krv(sh, g, m, n, 0);
    connect(sh, g, n, scmRaUseNode(sh, m->dstReg, m));
}

// Extends the same rule to instructions marked as combined: a result on channel c must not hit
// anything that a member of the group still reads or writes on a later channel.
void scmAddCombinedInterferences_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, MIR_INST_KRV* m, u32 n, u32 kind,
                                     u32 c) {
    const bool plain = sh->compilerInfo != nullptr && sh->compilerInfo->hwVariant == SCM_HW_VARIANT_PLAIN;
    MIR_INST_KRV* p = m->prev;
    // 1. An interpolation combined with the instructions before it.
    if (!plain && isIntpFamily(scmEuOp16(m->opcode)) && hasMark(m, SCM_MIRF_GROUP_END) && hasMark(p, SCM_MIRF_GROUP_END) &&
        !isCldFamily(scmEuOp16(p->opcode))) {
        for (MIR_INST_KRV* q = p; q != nullptr;) {
            connectLaterSources(sh, g, q, n, kind, c + 1);
            // The mark sits on the earlier instruction and ties it to the next one, so the walk
            // back checks the predecessor's mark.
            q = hasMark(q->prev, SCM_MIRF_GROUP_JOINED) ? q->prev : nullptr;
        }
    }
    // 2. The group of the instruction.
    if (!hasMark(m, SCM_MIRF_GROUP_NEXT) && !hasMark(p, SCM_MIRF_GROUP_NEXT))
        return;
    MIR_INST_KRV* first = m;
    while (hasMark(first->prev, SCM_MIRF_GROUP_JOINED))
        first = first->prev;
    MIR_INST_KRV* last = m;
    while (hasMark(last, SCM_MIRF_GROUP_JOINED) && last->next != nullptr)
        last = last->next;
    // This walk follows a different mark and can reach further back than first. If A carries only
    // GROUP_NEXT and B carries both marks, then for C the value of first is B but start is A.
    MIR_INST_KRV* start = m;
    while (hasMark(start->prev, SCM_MIRF_GROUP_NEXT))
        start = start->prev;
    MIR_INST_KRV* from = first;
    if (!plain && start != first) {
        for (MIR_INST_KRV* q = first;; q = q->next) {
            for (u32 s = 0; s < 3; ++s)
                if (scmRaHasSource(q, s) && (q->src[s].kind == SCM_MK_IFWD || q->src[s].kind == SCM_MK_OPB))
                    from = start;
            if (q == last || q->next == nullptr)
                break;
        }
    }
    // 3. Every member's later channels.
    for (MIR_INST_KRV* q = from;; q = q->next) {
        connectLaterSources(sh, g, q, n, kind, c + 1);
        if ((q->opcode & SCM_EUA_DST) && q->dstKind == kind)
            for (u32 k = c + 1; k <= scmRaRepeat(q); ++k)
                if (!scmRaSkipsImulChannel(q, k) && scmRaWritesChannel(q, k))
                    connect(sh, g, n, scmRaDefNode(sh, scmRaChannelReg(q->dstReg, k), q));
        if (q == last || q->next == nullptr)
            break;
    }
    // 4. An interpolation that follows the group.
    if (plain || !hasMark(last, SCM_MIRF_GROUP_END) || isCldFamily(scmEuOp16(last->opcode)))
        return;
    MIR_INST_KRV* intp = last->next;
    if (intp == nullptr || !isIntpFamily(scmEuOp16(intp->opcode)) || !hasMark(intp, SCM_MIRF_GROUP_END))
        return;
    for (MIR_INST_KRV* j = intp->next; j != nullptr; j = j->next) {
        // Here k is one ahead of the written channel: the result of channel k - 1 is kept apart
        // from what last reads from channel k on. These edges join other nodes and do not involve
        // n.
        for (u32 k = 1; k <= scmRaRepeat(j) + 1; ++k) {
            const u32 mnode = scmRaDefNode(sh, scmRaChannelReg(j->dstReg, k - 1), j);
            if (mnode != SCM_NONE)
                connectLaterSources(sh, g, last, mnode, kind, k);
        }
        if (!hasMark(j, SCM_MIRF_GROUP_JOINED))
            break;
    }
}

// ---------------------------------------------------------------------------
// Unchecked write-after-write of long-latency results.
// ---------------------------------------------------------------------------
namespace {

// Visits the uses of each channel that m writes. When the callback returns false, the whole walk
// ends, not just the current channel.
template <class F>
void forEachUseOfInstDefs(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, F&& fn) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    for (u32 c = 0; c <= scmRaRepeat(m); ++c) {
        const u32 d = scmFindDefForInst_krv(sh, scmRaChannelReg(m->dstReg, c), m, 1);
        if (d == SCM_NONE)
            continue;
        for (u32 u = s->defs->defs[d].firstUse; u != SCM_NONE && u < s->uses->count; u = s->uses->uses[u].nextOfDef)
            if (!fn(u))
                return;
    }
}

bool realInst(const MIR_INST_KRV* m) { return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST; }

}  // namespace

u32 scmDefUsedInBlock_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 block) {
    u32 found = 0;
    forEachUseOfInstDefs(sh, m, [&](u32 u) {
        MIR_INST_KRV* ui = sh->compileState->uses->uses[u].inst;
        if (!realInst(ui) || ui->routineIndex != m->routineIndex || ui->blockIndex != block)
            return true;
        // In the writer's own block a use counts only if the distance to it is negative; in other
        // blocks any use is enough.
        if (block != m->blockIndex || scmGetMirInstDistance_krv(sh, m, ui, 0) < 0) {
            found = 1;
            return false;
        }
        return true;
    });
    return found;
}

MIR_INST_KRV* scmGetFirstDefUsedInBlock_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, u32 block) {
    u32 best = SCM_NONE;
    forEachUseOfInstDefs(sh, m, [&](u32 u) {
        MIR_INST_KRV* ui = sh->compileState->uses->uses[u].inst;
        // First means the lowest index in the use list; the positions of the instructions are not
        // compared.
        if (realInst(ui) && ui->routineIndex == m->routineIndex && ui->blockIndex == block && u < best)
            best = u;
        return true;
    });
    return best == SCM_NONE ? nullptr : sh->compileState->uses->uses[best].inst;
}

void scmAddInterferenceForCodeRange_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, MIR_INST_KRV* first,
                                        MIR_INST_KRV* last, MIR_INST_KRV* writer, u32 def) {
    // The range is empty when last lies directly before first, which happens when a block's first
    // instruction is already the use.
    if (first == nullptr || (last != nullptr && first == last->next))
        return;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 web = s->defs->defs[def].web;
    const u32 n = web < s->webs->count ? s->webs->webs[web].node : SCM_NONE;
    for (MIR_INST_KRV* m = first; m != nullptr; m = m->next) {
        // Only writers of the same register kind can collide with the pending result, and only the
        // node of their first destination channel is connected.
        if ((m->opcode & SCM_EUA_DST) && m->dstKind == writer->dstKind)
            connect(sh, g, n, scmRaDefNode(sh, m->dstReg, m));
        if (m == last)
            break;
    }
}

// Follows the control flow from block and keeps the writer's result apart from whatever is written
// before its first use on each path. The visited marks are set but not reset here, so they must be
// clear before a new walk or blocks will be skipped.
void scmPropagateUncheckWaw_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 routine, u32 block,
                                MIR_INST_KRV* writer, u32 def) {
    // An explicit stack in the place of the recursion over the successors.
    ROUTINE_KRV* rt = scmGetRoutine_krv(sh, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return;
    struct Frame {
        u32 block;
        u32 slot;
    };
    Frame stack[64];
    u32 depth = 0;
    // Marking the starting block first keeps a loop that leads back to it from being walked again.
    rt->blocks[block].visited = 1;
    stack[depth++] = {block, 0};
    while (depth > 0) {
        Frame& f = stack[depth - 1];
        if (f.slot >= 2) {
            --depth;
            continue;
        }
        // The slot advances before the successor is handled, so when this frame is on top again it
        // continues with the other successor.
        const u32 succ = rt->blocks[f.block].succ[f.slot++];
        if (succ == SCM_NONE || succ >= rt->blockCapacity || rt->blocks[succ].visited)
            continue;
        BASIC_BLOCK* S = &rt->blocks[succ];
        if (scmDefUsedInBlock_krv(sh, writer, succ)) {
            MIR_INST_KRV* use = scmGetFirstDefUsedInBlock_krv(sh, writer, succ);
            // The range stops just before the use, and the walk does not go on behind this block.
            scmAddInterferenceForCodeRange_krv(sh, g, S->firstMir, use != nullptr ? use->prev : nullptr, writer, def);
            S->visited = 1;
            continue;
        }
        scmAddInterferenceForCodeRange_krv(sh, g, S->firstMir, S->lastMir, writer, def);
        S->visited = 1;
        if (depth < 64)
            stack[depth++] = {succ, 0};
        else
            scmPropagateUncheckWaw_krv(sh, g, routine, succ, writer, def);
    }
}

void scmMarkFullInterferencesGraph_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    DEFINITIONS_LIST_KRV* d = s->defs;
    auto nodeOf = [&](u32 def) {
        const u32 w = d->defs[def].web;
        return w < s->webs->count ? s->webs->webs[w].node : SCM_NONE;
    };
    // Every pair of definitions is joined, so the cost grows with the square of their number: 4
    // definitions give 6 pairs. Two definitions of one web yield the same node, and that pair is
    // ignored when the edge is set.
    for (u32 a = 0; a < d->count; ++a)
        for (u32 b = a + 1; b < d->count; ++b)
            connect(sh, g, nodeOf(a), nodeOf(b));
}
