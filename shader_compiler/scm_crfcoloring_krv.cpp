// The CRF colouring: the order of colouring region by region (plain nodes by
// simplification, vector groups with their address nodes, indexed ranges,
// outputs, inputs) and the choice of a register per kind of node, with the
// taken registers kept in four 64-bit masks, one per channel.

#include <cstring>

#include "scm_dfa.h"
#include "scm_ra.h"

namespace {

// Register r is bit r / 4 of mask r mod 4, so register 13 is bit 3 of ch[1]. Four 64-bit masks
// cover registers 0 to 255.
struct Taken {
    u64 ch[4] = {0, 0, 0, 0};
    void mark(u32 reg) {
        if (reg < 256u)
            ch[reg & 3u] |= 1ull << (reg >> 2);
    }
    // Numbers from 256 up read as taken, so a search running past the end finds nothing there and
    // the shift stays below 64.
    bool has(u32 reg) const { return reg >= 256u || ((ch[reg & 3u] >> (reg >> 2)) & 1u) != 0; }
};

u32 widthOf(const ADJACENCY_INFO_KRV& n) { return (n.defFlags & SCM_DEF_WIDTH_MASK) >> SCM_DEF_WIDTH_SHIFT; }
u32 posOf(const ADJACENCY_INFO_KRV& n) { return (n.defFlags & SCM_DEF_CHANPOS_MASK) >> SCM_DEF_CHANPOS_SHIFT; }

// The registers a coloured node occupies.
void markNode(Taken& t, const ADJACENCY_INFO_KRV& n) {
    // A node without a colour occupies nothing yet.
    if (n.color == SCM_NONE)
        return;
    if (n.defFlags & SCM_DEF_INDEXED_RANGE) {
        // The width of an indexed range counts groups of four registers, unlike that of a load
        // writer below, which counts channels.
        const u32 L = widthOf(n) * 4u;
        for (u32 k = 0; k < (L == 0 ? 1u : L); ++k)
            t.mark(n.color + k);
    } else if (n.defFlags & SCM_DEF_LOAD_WRITER) {
        // Width 0 is treated as one channel, and no more than four are marked.
        const u32 w = widthOf(n) == 0 ? 1u : widthOf(n);
        for (u32 k = 0; k < w && k < 4; ++k)
            t.mark(scmRaChannelReg(n.color, k));
    } else {
        t.mark(n.color);
    }
}

// Taken registers of the coloured neighbours of node i.
Taken neighbours(const COLORING_INFO_KRV* g, u32 i) {
    // Only neighbours whose bit is set in coloredNodes count, so a node given a colour without
    // scmSetColorUsed_krv would be overlooked and its register handed out again.
    Taken t;
    const u32* row = scmGraphRow(g, i);
    const u32 words = (g->nodeCount + 31u) / 32u;
    for (u32 w = 0; w < words; ++w)
        for (u32 bits = row[w] & g->coloredNodes[w]; bits != 0; bits &= bits - 1u)
            markNode(t, g->nodes[w * 32u + static_cast<u32>(__builtin_ctz(bits))]);
    return t;
}

// The pseudo entry and exit instructions are marker pointers, so this test has to come before an
// instruction is dereferenced.
bool realInst(const MIR_INST_KRV* m) { return m != nullptr && m != SCM_PSEUDO_ENTRY_INST && m != SCM_PSEUDO_EXIT_INST; }

// Places an input or output node and returns 0 when it finds no register. Inputs take what the
// mapping says; an output whose slot is still unmapped gets a free group of four, which is then
// written to the mapping.
u32 colourIo(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 i, u32 K) {
    ADJACENCY_INFO_KRV& n = g->nodes[i];
    const u32 r = n.reg;
    if (r >= SCM_REG_INPUT_BASE && r <= SCM_REG_INPUT_END) {
        // An input numbered base + 6 is slot 1, and the low two bits of the number choose its
        // channel.
        const u32 slot = (r - SCM_REG_INPUT_BASE) / 4u;
        const i32 reg = slot < SCM_IO_SLOTS ? sh->inputMap.entry[slot][r & 3u].reg : -1;
        if (reg < 0)
            return 0;   // an input the mapping gave no register cannot be placed
        n.color = static_cast<u32>(reg);
        return 1;
    }
    // The hull output range lies above the ordinary output range, so one comparison tells them
    // apart.
    const bool hsOut = r >= SCM_REG_HS_OUTPUT_BASE;
    INPUT_MAPPING_KRV* map = hsOut ? &sh->patchConstMap : &sh->outputMap;
    const u32 base = hsOut ? SCM_REG_HS_OUTPUT_BASE : SCM_REG_OUTPUT_BASE;
    const u32 slot = (r - base) / 4u;
    if (slot >= SCM_IO_SLOTS)
        return 0;
    // Set either by the static mapping or by another channel of this slot that was coloured
    // earlier.
    if (map->entry[slot][r & 3u].reg >= 0) {
        n.color = static_cast<u32>(map->entry[slot][r & 3u].reg);
        return 1;
    }
    const bool hull = scmShaderType_krv(sh) == SCM_TYPE_HULL;
    Taken t;
    // The whole slot is placed at once, so the registers to avoid are gathered for every node of
    // the slot, not just for node i.
    for (u32 a = 0; a < g->nodeCount; ++a) {
        if ((g->nodes[a].reg & ~3u) != (r & ~3u))
            continue;
        for (u32 j = 0; j < g->nodeCount; ++j) {
            const ADJACENCY_INFO_KRV& J = g->nodes[j];
            u32 colour = J.color;
            // In a hull shader an output that is not coloured yet but already has a mapped
            // register must block that register too, or two slots could share it.
            if (colour == SCM_NONE && hull && (J.defFlags & SCM_DEF_IO_REG) && J.reg >= SCM_REG_OUTPUT_BASE) {
                const bool jh = J.reg >= SCM_REG_HS_OUTPUT_BASE;
                INPUT_MAPPING_KRV* jm = jh ? &sh->patchConstMap : &sh->outputMap;
                const u32 js = (J.reg - (jh ? SCM_REG_HS_OUTPUT_BASE : SCM_REG_OUTPUT_BASE)) / 4u;
                if (js < SCM_IO_SLOTS && jm->entry[js][J.reg & 3u].reg >= 0)
                    colour = static_cast<u32>(jm->entry[js][J.reg & 3u].reg);
            }
            if (colour == SCM_NONE)
                continue;
            // A coloured output blocks its register even without interference, so different output
            // slots get different groups.
            if (scmInterferenceExists_krv(g, a, j) || ((J.defFlags & SCM_DEF_IO_REG) && J.reg >= SCM_REG_OUTPUT_BASE))
                t.mark(colour);
        }
    }
    if (K == 0)
        return 0;
    for (u32 v = 0; v < K; v += 4) {
        if (t.has(v) || t.has(v + 1) || t.has(v + 2) || t.has(v + 3))
            continue;
        // For channel 2 and a free group at 8 the node gets register 10, while the mapping records
        // 8 to 11 for the slot. The slot's other channels then take the early return above instead
        // of searching again.
        n.color = v + (r & 3u);
        for (u32 c = 0; c < 4; ++c)
            map->entry[slot][c].reg = static_cast<i32>(v + c);
        return 1;
    }
    return 0;
}

// Finds the lowest run of free registers that starts on a multiple of four and is long enough for
// the whole range.
u32 colourRange(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 i, u32 K) {
    ADJACENCY_INFO_KRV& n = g->nodes[i];
    const u32 L = widthOf(n) * 4u;
    const Taken t = neighbours(g, i);
    u32 colour = SCM_NONE;
    if (L >= 4) {
        for (u32 v = 0; v < K; v += 4) {
            bool free = !t.has(v);
            bool beyond = false;
            for (u32 k = 1; k < L && free; ++k) {
                if (v + k >= K)
                    beyond = true;
                free = !t.has(v + k);
            }
            // Later starts would reach even further past K, so the search ends here.
            if (beyond || v + L > K)
                break;
            if (free) {
                // With K = 252 and a range of 8 registers, 240 is the last usable start: 240 + 8
                // is below 252, whereas 244 + 8 equals it and is refused. The break follows either
                // way.
                if (v + L < K)   // a run may not end on register K - 1
                    colour = v;
                break;
            }
        }
    } else if (K != 0) {
        colour = 0;
    }
    if (colour == SCM_NONE)
        return 0;
    n.color = colour;
    // Each indexed range owns 256 register numbers, so the offset divided by 256 selects its
    // record, which receives the first register of the range.
    if (n.reg >= SCM_REG_INDEXED_BASE) {
        SCM_XSHARP_INFO_KRV* xs = scmGetXSharpInfo_krv(sh, (n.reg - SCM_REG_INDEXED_BASE) >> 8);
        if (xs != nullptr)
            xs->color = colour;
    }
    return 1;
}

// Decides whether a vector group must start on a multiple of four. It must if a member is written
// by an opcode from 0x1100 to 0x1107 outside a geometry shader, or is read by an EU_OP_EMITCLR in
// a shader of any type.
bool groupAligned(SCM_SHADER_INFO_KRV* sh, const COLORING_INFO_KRV* g, const u32 members[4]) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const bool gs = scmShaderType_krv(sh) == SCM_TYPE_GEOMETRY;
    for (u32 p = 0; p < 4; ++p) {
        if (members[p] == SCM_NONE)
            continue;
        const u32 w = g->nodes[members[p]].web;
        if (w >= s->webs->count)
            continue;
        // Defs of a web and uses of a def are index chains ended by SCM_NONE; the comparison with
        // count also stops on an index outside the table.
        for (u32 d = s->webs->webs[w].firstDef; d != SCM_NONE && d < s->defs->count; d = s->defs->defs[d].nextInWeb) {
            const MIR_INST_KRV* m = s->defs->defs[d].inst;
            if (realInst(m) && !gs && scmEuOp16(m->opcode) >= 0x1100u && scmEuOp16(m->opcode) <= 0x1107u)
                return true;
            for (u32 u = s->defs->defs[d].firstUse; u != SCM_NONE && u < s->uses->count; u = s->uses->uses[u].nextOfDef)
                if (realInst(s->uses->uses[u].inst) && s->uses->uses[u].inst->opcode == EU_OP_EMITCLR)
                    return true;
        }
    }
    return false;
}

// Places all members of a vector group in one step, trying one start register after another until
// each member fits at its own position. On failure no member has been changed.
u32 colourGroup(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 i, u32 K) {
    u32 members[4];
    scmFindNodesInRange(g, g->nodes[i].group, members);
    Taken t[4];
    // Each member is checked only against its own neighbours, so a register blocked for one
    // position may still serve another.
    for (u32 p = 0; p < 4; ++p)
        if (members[p] != SCM_NONE)
            t[p] = neighbours(g, members[p]);
    const bool aligned = groupAligned(sh, g, members);
    // An aligned group tries starts 0, 4, 8 and so on; any other group may start on any channel.
    for (u32 c = 0; c < K; c += aligned ? 4u : 1u) {
        bool fits = true;
        u32 x = c;
        u32 at[4];
        for (u32 p = 0; p < 4 && fits; ++p) {
            at[p] = x;
            // An absent position still moves x on but is not tested. An aligned group with members
            // at positions 0 and 2 tried at 4 needs registers 4 and 6 free, whatever holds 5.
            if (members[p] != SCM_NONE && (x >= K || t[p].has(x)))
                fits = false;
            x = aligned ? x + 1u : scmRaChannelReg(x, 1);
        }
        if (!fits)
            continue;
        for (u32 p = 0; p < 4; ++p)
            if (members[p] != SCM_NONE) {
                g->nodes[members[p]].color = at[p];
                scmSetColorUsed_krv(g, members[p]);
            }
        return 1;
    }
    return 0;
}

// Takes the lowest free register over the four channels. With 0, 1, 2 and 4 taken, the channels
// offer 8, 5, 6 and 3, and 3 wins.
u32 colourPlain(COLORING_INFO_KRV* g, u32 i, u32 K) {
    const Taken t = neighbours(g, i);
    // Starting from K means that a register at or above K is never accepted.
    u32 best = K;
    for (u32 ch = 0; ch < 4; ++ch) {
        const u64 freeBits = ~t.ch[ch];
        // __builtin_ctzll is undefined for zero, so a full channel has to be skipped.
        if (freeBits == 0)
            continue;
        const u32 v = static_cast<u32>(__builtin_ctzll(freeBits));
        if (ch + 4u * v < best)
            best = ch + 4u * v;
    }
    if (best >= K)
        return 0;
    g->nodes[i].color = best;
    return 1;
}

}  // namespace

// The order of the tests matters for a node with several flags: an I/O register is placed by its
// mapping even if it is also a range or vector member. Returns 1 on success and 0 when no register
// below K fits; the caller marks the spill.
u32 scmFindCrfRegisterColor_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 i, u32 K) {
    const u32 f = g->nodes[i].defFlags;
    u32 ok;
    if (f & SCM_DEF_IO_REG)
        ok = colourIo(sh, g, i, K);
    else if (f & SCM_DEF_INDEXED_RANGE)
        ok = colourRange(sh, g, i, K);
    else if (f & SCM_DEF_VECTOR_MEMBER)
        ok = colourGroup(sh, g, i, K);
    else
        ok = colourPlain(g, i, K);
    // Makes the new colour visible to the neighbour search of the nodes coloured later.
    if (ok)
        scmSetColorUsed_krv(g, i);
    return ok;
}

// ---------------------------------------------------------------------------
// The colouring order.
// ---------------------------------------------------------------------------
namespace {

// Owns the work arrays of the colouring and releases them on every return, including the one after
// a partly failed allocation.
struct Memory {
    SCM_COMPILERINFO_KRV* ci;
    void* blocks[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    ~Memory() {
        for (void* b : blocks)
            scmFreeCompilerMemory_krv(ci, b);
    }
    void* get(u32 k, u64 bytes) {
        // An empty request still gets memory, so that a null result means failure and nothing
        // else.
        if (bytes == 0)
            bytes = 4;
        // The size is compared in 64 bits first, because the cast would otherwise cut it down to a
        // small, wrong allocation.
        if (bytes > 0xFFFFFFFFull || scmAllocateCompilerMemory_krv(ci, static_cast<u32>(bytes), &blocks[k]) != SCM_OK)
            return nullptr;
        return blocks[k];
    }
};

bool isVector(const ADJACENCY_INFO_KRV& n) { return (n.defFlags & SCM_DEF_VECTOR_MEMBER) != 0; }

}  // namespace

// First builds two lists, simp for plain nodes and region for all others, then colours both from
// the end, region first. Returns SCM_E_COLOURING when a node was marked for spilling; the nodes
// that did get a register keep it, and the caller passes the graph on to the spill.
i32 scmCrfRegisterColoring_krv(SCM_SHADER_INFO_KRV* sh, COLORING_INFO_KRV* g, u32 K) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    const u32 rowWords = scmGraphRowWords(g);
    const u32 groups = s->groupCounter;
    Memory mem{sh->compilerInfo};
    u32* simp = static_cast<u32*>(mem.get(0, static_cast<u64>(g->capacity) * 4u));
    u32* region = static_cast<u32*>(mem.get(1, static_cast<u64>(g->capacity) * 4u));
    // Without vector groups done stays null, which is no failure; the two helpers below check for
    // it.
    u8* done = groups != 0 ? static_cast<u8*>(mem.get(2, groups)) : nullptr;
    u32* cand = static_cast<u32*>(mem.get(3, static_cast<u64>(rowWords) * 4u));
    u32* copy = static_cast<u32*>(mem.get(4, static_cast<u64>(g->capacity) * rowWords * 4u));
    if (simp == nullptr || region == nullptr || (groups != 0 && done == nullptr) || cand == nullptr || copy == nullptr)
        return SCM_E_OUTOFMEMORY;
    // Colours and removal marks of an earlier run are cleared; the other state bits stay, among
    // them SCM_NODE_FLAGGED, which is read below.
    for (u32 i = 0; i < g->capacity; ++i) {
        g->nodes[i].state &= static_cast<u8>(~SCM_NODE_REMOVED);
        g->nodes[i].color = SCM_NONE;
    }
    std::memset(g->coloredNodes, 0, rowWords * 4u);
    std::memcpy(copy, g->matrix, static_cast<size_t>(g->capacity) * rowWords * 4u);
    u32* own = g->matrix;
    // Simplification deletes links, while the choice of registers needs all of them, so the
    // deleting is done on a copy. The copy is freed on return: a return added before the matrix is
    // put back would leave g->matrix pointing at freed memory.
    g->matrix = copy;
    const u32 special = g->vectorNodeCount + g->ioNodeCount + g->rangeNodeCount;
    // A node may carry more than one of the special flags and be counted twice, so the subtraction
    // is guarded against going below zero.
    const u32 plain = g->nodeCount > special ? g->nodeCount - special : 0u;
    u32 nSimp = 0, nRegion = 0;
    auto groupDone = [&](u32 i) { return done != nullptr && g->nodes[i].group < groups && done[g->nodes[i].group]; };
    auto markDone = [&](u32 i) {
        if (done != nullptr && g->nodes[i].group < groups)
            done[g->nodes[i].group] = 1;
    };
    // Enters a vector group once, through the first of its nodes met, and puts the node of its
    // address register right behind it. As the list is read backwards, the address is coloured
    // just before the group. Flagged nodes are left for a later pass.
    auto vectorEntry = [&](u32 i) {
        ADJACENCY_INFO_KRV& n = g->nodes[i];
        if (groupDone(i) || (n.state & (SCM_NODE_REMOVED | SCM_NODE_FLAGGED)))
            return;
        markDone(i);
        region[nRegion++] = i;
        const u32 w = n.web;
        if (w >= s->webs->count || !s->webs->webs[w].memoryResult)
            return;
        // Looks for the first def in the chain whose memoryResult is exactly 1 and falls back on
        // the last def of the chain.
        u32 pick = SCM_NONE, last = SCM_NONE;
        for (u32 d = s->webs->webs[w].firstDef; d != SCM_NONE && d < s->defs->count; d = s->defs->defs[d].nextInWeb) {
            last = d;
            if (pick == SCM_NONE && s->defs->defs[d].memoryResult == 1)
                pick = d;
        }
        if (pick == SCM_NONE)
            pick = last;
        MIR_INST_KRV* m = pick != SCM_NONE ? s->defs->defs[pick].inst : nullptr;
        // An address node exists only if the instruction reads its first source and that source is
        // a general register.
        if (!realInst(m) || !(m->opcode & SCM_EUA_SRC0) || m->src[0].kind != SCM_MK_R)
            return;
        const u32 a = scmFindMirRegNoNode_krv(sh, m->src[0].regNum, m, 1);
        if (a == SCM_NONE || a >= g->nodeCount)
            return;
        if (!(g->nodes[a].state & SCM_NODE_REMOVED) && nRegion < g->capacity) {
            region[nRegion++] = a;
            if (isVector(g->nodes[a]))
                markDone(a);
        }
        // Keeps an address shared by several groups from entering the list again.
        g->nodes[a].state |= SCM_NODE_REMOVED;
    };
    u32 outputs = 0, inputs = 0;
    for (u32 i = 0; i < g->nodeCount; ++i) {
        const ADJACENCY_INFO_KRV& n = g->nodes[i];
        if (n.defFlags & SCM_DEF_IO_REG) {
            outputs += n.reg >= SCM_REG_OUTPUT_BASE ? 1u : 0u;
            inputs += n.reg >= SCM_REG_INPUT_BASE && n.reg <= SCM_REG_INPUT_END ? 1u : 0u;
        }
        // Load writers wait for the descending loop below. Being appended later they are coloured
        // earlier, before the remaining vector groups.
        if (isVector(n) && !(n.defFlags & SCM_DEF_LOAD_WRITER))
            vectorEntry(i);
        // The candidates for simplification are the nodes with none of the three special flags.
        if (!(n.defFlags & (SCM_DEF_VECTOR_MEMBER | SCM_DEF_IO_REG | SCM_DEF_INDEXED_RANGE)))
            scmBitSet(cand, i);
        else
            scmBitClear(cand, i);
    }
    for (u32 i = g->nodeCount; i-- > 0;)
        if (isVector(g->nodes[i]) && (g->nodes[i].defFlags & SCM_DEF_LOAD_WRITER))
            vectorEntry(i);
    (void)outputs;
    (void)inputs;
    // Simplification of the plain nodes.
    for (u32 step = 0; step < plain; ++step) {
        u32 best = SCM_NONE;
        for (u32 w = 0; w < rowWords; ++w)
            for (u32 bits = cand[w]; bits != 0; bits &= bits - 1u) {
                const u32 i = w * 32u + static_cast<u32>(__builtin_ctz(bits));
                // The strict comparison lets the lowest index win among equal degrees.
                if (best == SCM_NONE || g->nodes[i].degree < g->nodes[best].degree)
                    best = i;
            }
        if (best == SCM_NONE)
            break;
        // A node with fewer than K neighbours is taken as it is. Otherwise the node with the
        // lowest spill cost per neighbour goes next, so that it is coloured late and gives way to
        // costlier ones.
        if (g->nodes[best].degree >= K) {
            const u32 c = [&] {
                u32 pick = SCM_NONE, q = SCM_NONE;
                for (u32 i = 0; i < g->nodeCount; ++i) {
                    const ADJACENCY_INFO_KRV& n = g->nodes[i];
                    // Skipping degree 0 also avoids a division by zero.
                    if (n.degree == 0 || (n.defFlags & (SCM_DEF_VECTOR_MEMBER | SCM_DEF_IO_REG | SCM_DEF_INDEXED_RANGE)))
                        continue;
                    // The quotient is a whole number: cost 7 with 3 neighbours gives 2, the same
                    // as cost 8 with 4, and the lower index then wins.
                    if (n.spillCost / n.degree < q) {
                        q = n.spillCost / n.degree;
                        pick = i;
                    }
                }
                return pick;
            }();
            if (c != SCM_NONE) {
                best = c;
            } else {
                // No candidate by cost: the lowest-index node still in the graph.
                for (u32 w = 0; w < rowWords; ++w)
                    if (cand[w] != 0) {
                        best = w * 32u + static_cast<u32>(__builtin_ctz(cand[w]));
                        break;
                    }
            }
        }
        // A node of high degree is listed like any other, not spilled at once; its neighbours may
        // share registers and leave one free when its turn comes.
        simp[nSimp++] = best;
        scmRemoveColoringLinks_krv(g, best);
        scmBitClear(cand, best);
    }
    // The other regions.
    for (u32 i = 0; i < g->nodeCount && g->rangeNodeCount != 0; ++i)
        if (g->nodes[i].defFlags & SCM_DEF_INDEXED_RANGE)
            region[nRegion++] = i;
    // Ranges, outputs, inputs and flagged groups are appended in this order, so colouring meets
    // them in reverse: flagged groups, inputs, outputs, ranges, and the other vector groups last.
    // Inputs thus hold their mapped registers before the outputs look for free ones.
    for (u32 i = 0; i < g->nodeCount; ++i)
        if ((g->nodes[i].defFlags & SCM_DEF_IO_REG) && g->nodes[i].reg >= SCM_REG_OUTPUT_BASE)
            region[nRegion++] = i;
    for (u32 i = 0; i < g->nodeCount; ++i)
        if ((g->nodes[i].defFlags & SCM_DEF_IO_REG) && g->nodes[i].reg >= SCM_REG_INPUT_BASE &&
            g->nodes[i].reg <= SCM_REG_INPUT_END)
            region[nRegion++] = i;
    for (u32 i = 0; i < g->nodeCount && nRegion < g->capacity; ++i)
        if (isVector(g->nodes[i]) && (g->nodes[i].state & SCM_NODE_FLAGGED) && !groupDone(i)) {
            markDone(i);
            region[nRegion++] = i;
        }
    // From here on the full set of links counts again.
    g->matrix = own;
    // The marks change meaning: so far a marked group was listed, from now on it is coloured or
    // spilled.
    if (done != nullptr)
        std::memset(done, 0, groups);
    g->spillCount = 0;
    auto colour = [&](u32 i) {
        ADJACENCY_INFO_KRV& n = g->nodes[i];
        if (isVector(n) && groupDone(i))
            return;
        // If one member finds no place, the whole group is marked, and the done mark keeps its
        // other members from being tried again.
        if (!scmFindCrfRegisterColor_krv(sh, g, i, K)) {
            n.state |= SCM_NODE_SPILL;
            g->spillCount++;
            if (isVector(n)) {
                u32 members[4];
                scmFindNodesInRange(g, n.group, members);
                for (u32 p = 0; p < 4; ++p)
                    if (members[p] != SCM_NONE) {
                        g->nodes[members[p]].state |= SCM_NODE_SPILL;
                        g->spillCount++;
                    }
                markDone(i);
            }
            return;
        }
        if (isVector(n) && !(n.defFlags & (SCM_DEF_IO_REG | SCM_DEF_INDEXED_RANGE))) {
            markDone(i);
            u32 members[4];
            scmFindNodesInRange(g, n.group, members);
            const u32 c = n.color;
            for (u32 p = 0; p < 4; ++p) {
                const u32 m = members[p];
                if (m == SCM_NONE)
                    continue;
                // Derives each member from the colour of node i, staying within its group of four.
                // If i sits at position 1 with register 9, position 3 gets 8 + ((9 + 3 - 1) & 3) =
                // 11 and position 0 gets 8.
                g->nodes[m].color = (c & ~3u) + ((c + p - posOf(n)) & 3u);
                scmSetColorUsed_krv(g, m);
            }
        }
    };
    for (u32 k = nRegion; k-- > 0;)
        colour(region[k]);
    // Plain nodes come last, in the reverse of their removal, so a node removed early for its low
    // degree is coloured when most others are settled.
    for (u32 k = nSimp; k-- > 0;)
        colour(simp[k]);
    // Nothing is left uncoloured without a spill mark (two webs at one
    // position of a group leave one of them out of the group's colouring);
    // a group is spilled whole.
    for (u32 i = 0; i < g->nodeCount; ++i) {
        ADJACENCY_INFO_KRV& n = g->nodes[i];
        if (n.color != SCM_NONE || (n.state & SCM_NODE_SPILL))
            continue;
        n.state |= SCM_NODE_SPILL;
        g->spillCount++;
        if (!isVector(n))
            continue;
        // Members that already had a colour are marked as well, and the allocation then skips them
        // when it records registers.
        for (u32 j = 0; j < g->nodeCount; ++j)
            if (isVector(g->nodes[j]) && g->nodes[j].group == n.group && !(g->nodes[j].state & SCM_NODE_SPILL)) {
                g->nodes[j].state |= SCM_NODE_SPILL;
                g->spillCount++;
            }
    }
    return g->spillCount != 0 ? SCM_E_COLOURING : SCM_OK;
}
