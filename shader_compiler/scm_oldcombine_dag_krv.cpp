// The older combiner's upkeep of the older DAG: the members of a combination
// issue back to back, so their DR passes are made equal (and the passes of
// their successors raised to match), and every outside predecessor or
// successor of one member becomes one of every other member.

#include "scm_oldcombine.h"

#include "scm_combine.h"

namespace {

// State of one walk, passed by reference through the mutual recursion of equalise and successors,
// so both spend the same budget. `highest` may be null; passes only grow during a walk, which lets
// raise keep a plain running maximum.
struct DrWalk {
    DAG_tag* dag;
    COMBINE_SET_KRV* set;
    u32* highest;
    u64 budget;   // bounds the walk whatever the shape of the DAG
};

bool isLong(const MIR_INST_KRV* m) { return scmDagIsLong_krv(m); }
// A long instruction carries a drPass one above the pass it issues in: long with drPass 3 gives 2,
// short with drPass 2 also gives 2, so the two are level. A long one at 0 stays 0 rather than
// wrapping.
u32 issuePass(const MIR_INST_KRV* m) { return isLong(m) && m->drPass != 0 ? m->drPass - 1 : m->drPass; }

void raise(DrWalk& w, u32 pass) {
    if (w.highest != nullptr && pass > *w.highest)
        *w.highest = pass;
}

// Declared ahead because equalise calls it and it calls equalise back.
void successors(DrWalk& w, u32 node);

// Makes the issue passes of the members of combination `index` equal.
void equalise(DrWalk& w, u32 index, u32* changed) {
    COMBINE_KRV* r = scmCombineAt_krv(w.set, index);
    if (r == nullptr || w.budget == 0)
        return;
    --w.budget;
    // The target is the highest issue pass of the members, so members are only ever moved up, not
    // down.
    u32 h = 0;
    for (u32 i = 0; i < r->instCount; ++i)
        if (issuePass(r->insts[i]) > h)
            h = issuePass(r->insts[i]);
    for (u32 i = 0; i < r->instCount; ++i) {
        MIR_INST_KRV* m = r->insts[i];
        if (issuePass(m) == h)
            continue;
        // Inverse of issuePass: with h = 2 a long member gets 3 and a short one 2, and both then
        // read back as 2.
        m->drPass = h + (isLong(m) ? 1u : 0u);
        raise(w, m->drPass);
        // Set but not cleared here, so the caller must zero it beforehand.
        if (changed != nullptr)
            *changed = 1;
        // Only when the node still holds this very instruction is the raise carried on; otherwise
        // dagNode does not describe it in this DAG.
        if (m->dagNode < w.dag->nodeCount && w.dag->nodes[m->dagNode].insts[0] == m)
            successors(w, m->dagNode);
    }
}

// Raises the direct successors first and descends afterwards. During the walk a mark of 0 means
// that the edge's successor was just raised and has to be followed; 1 means it was late enough
// already.
void successors(DrWalk& w, u32 node) {
    if (w.budget == 0)
        return;
    --w.budget;
    DAG_NODE_KRV_tag& x = w.dag->nodes[node];
    const MIR_INST_KRV* xm = x.insts[0];
    if (xm == nullptr)
        return;
    for (DAG_EDGE_KRV_tag* e = x.succEdges; e != nullptr; e = e->nextSucc) {
        e->mark = 1;
        if (e->to >= w.dag->nodeCount)
            continue;
        MIR_INST_KRV* s = w.dag->nodes[e->to].insts[0];
        if (s == nullptr)
            continue;
        // A long successor needs one pass more than its producer. With the producer at 2, a short
        // successor at 2 is left alone, while a long one at 2 is raised to 3.
        const u32 want = isLong(s) ? xm->drPass + 1 : xm->drPass;
        if (s->drPass >= want)
            continue;
        s->drPass = want;
        raise(w, want);
        e->mark = 0;
        // A raised member pulls its whole combination up with it. The null argument keeps the
        // caller's change flag about the members of its own combination.
        if ((s->mirFlags & SCM_MIRF_GROUP_NEXT) || scmCombineAt_krv(w.set, s->combineIndex) != nullptr)
            equalise(w, s->combineIndex, nullptr);
    }
    // A second loop, so each direct successor has its new pass before any deeper node is derived
    // from it.
    for (DAG_EDGE_KRV_tag* e = x.succEdges; e != nullptr; e = e->nextSucc)
        if (e->mark == 0 && e->to < w.dag->nodeCount)
            successors(w, e->to);
    // Clears the marks set to 1 above, leaving the edges at zero again.
    for (DAG_EDGE_KRV_tag* e = x.succEdges; e != nullptr; e = e->nextSucc)
        e->mark = 0;
}

DrWalk walkOf(DAG_tag* dag, COMBINE_SET_KRV* set, u32* highest) {
    // For 100 nodes this allows 1664 calls of equalise and successors together; the 64-bit factor
    // keeps the product from overflowing.
    return DrWalk{dag, set, highest, 16ull * dag->nodeCount + 64};
}

bool reaches(const DAG_tag* dag, u32 from, u32 to) {
    // Word to / 32, bit to % 32: node 37 is bit 5 of word 1. A node without a set gives false,
    // which is why callers ask known() first.
    const u32* r = dag->nodes[from].reach;
    return r != nullptr && ((r[to >> 5] >> (to & 31)) & 1u) != 0;
}
bool known(const DAG_tag* dag, u32 a, u32 b) { return dag->nodes[a].reach != nullptr && dag->nodes[b].reach != nullptr; }

i32 addOrderEdge(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, u32 from, u32 to) {
    // The allocation comes before any list is touched, so a failure leaves the DAG unchanged.
    auto* e = static_cast<DAG_EDGE_KRV_tag*>(scmAllocateFromLookasideList_krv(sh, &dag->edgeList));
    if (e == nullptr)
        return SCM_E_OUTOFMEMORY;
    e->from = from;
    e->to = to;
    e->fromPos = e->toPos = e->history = SCM_DAG_NONE;
    // Zero latency and delay: the edge fixes an order and adds no waiting.
    e->latency = 0;
    e->delay = 0;
    e->type = SCM_CONFLICT_ORDER;
    e->regClass = SCM_CRT_OTHER;
    e->mark = 0;
    e->savedReadyCycle = 0;
    DAG_NODE_KRV_tag& p = dag->nodes[from];
    DAG_NODE_KRV_tag& c = dag->nodes[to];
    // The edge goes to the front of the producer's successor list and of the consumer's
    // predecessor list, the only two lists changed.
    e->nextSucc = p.succEdges;
    p.succEdges = e;
    e->nextPred = c.predEdges;
    c.predEdges = e;
    ++dag->edgeCount;
    // A count that goes from 0 to 1 means the consumer was a root until now; later edges find it
    // already removed.
    if (++c.predCount == 1)
        scmRemoveRootFromDag_krv(dag, to);
    // The producer now reaches what the consumer reaches (the full sets are
    // recomputed afterwards); keeps a second member from getting the same edge.
    if (p.reach != nullptr && c.reach != nullptr)
        for (u32 k = 0; k < dag->reachWords; ++k)
            p.reach[k] |= c.reach[k];
    return SCM_OK;
}

}  // namespace

void scmUpdateDRPassForCombine_krv(SCM_SHADER_INFO_KRV*, DAG_tag* dag, COMBINE_SET_KRV* set, u32 index,
                                   u32* highestPass, u32* passChanged) {
    DrWalk w = walkOf(dag, set, highestPass);
    equalise(w, index, passChanged);
}

void scmUpdateDRPassForCombineRecursively_krv(SCM_SHADER_INFO_KRV*, DAG_tag* dag, COMBINE_SET_KRV* set, u32 node,
                                              u32* highestPass) {
    // The node is used as an array index in successors without a further check.
    if (node >= dag->nodeCount)
        return;
    DrWalk w = walkOf(dag, set, highestPass);
    successors(w, node);
}

i32 scmUpdateNodeTransitive(SCM_SHADER_INFO_KRV* sh, DAG_tag* dag, COMBINE_KRV* r) {
    if (r == nullptr || r->instCount < 2)
        return SCM_OK;
    // All members are checked before the first edge is added, so one that does not belong to this
    // DAG leaves it untouched.
    u32 nodes[SCM_OLDCMB_MAX_INSTS];
    for (u32 i = 0; i < r->instCount; ++i) {
        nodes[i] = r->insts[i]->dagNode;
        if (nodes[i] >= dag->nodeCount || dag->nodes[nodes[i]].insts[0] != r->insts[i])
            return SCM_OK;   // a member outside this DAG: nothing to share
    }
    for (u32 i = 0; i < r->instCount; ++i) {
        const u32 ni = nodes[i];
        for (u32 j = 0; j < r->instCount; ++j) {
            const u32 nj = nodes[j];
            if (i == j)
                continue;
            // A new edge here changes the lists of p and nj, not the predecessor list of ni being
            // walked.
            for (DAG_EDGE_KRV_tag* e = dag->nodes[ni].predEdges; e != nullptr; e = e->nextPred) {
                const u32 p = e->from;
                if (p == nj || p >= dag->nodeCount || dag->nodes[p].insts[0] == nullptr || !known(dag, p, nj))
                    continue;
                // A path from p to nj already gives the order, and one from nj to p would close a
                // cycle. With members A and B and an edge X to A, X to B is added only if neither
                // X nor B reaches the other.
                if (reaches(dag, p, nj) || reaches(dag, nj, p))
                    continue;
                if (addOrderEdge(sh, dag, p, nj) != SCM_OK)
                    return SCM_E_OUTOFMEMORY;
            }
            // The mirror case: what must follow ni must also follow nj, again without changing the
            // list being walked.
            for (DAG_EDGE_KRV_tag* e = dag->nodes[ni].succEdges; e != nullptr; e = e->nextSucc) {
                const u32 s = e->to;
                if (s == nj || s >= dag->nodeCount || dag->nodes[s].insts[0] == nullptr || !known(dag, nj, s))
                    continue;
                if (reaches(dag, nj, s) || reaches(dag, s, nj))
                    continue;
                if (addOrderEdge(sh, dag, nj, s) != SCM_OK)
                    return SCM_E_OUTOFMEMORY;
            }
        }
    }
    // The reach sets again, from the first member in post order onward.
    scmDagPostOrderTraversal_krv(dag);
    const u32 words = dag->reachWords;
    bool started = false;
    // Successors come before their predecessors in post order, so their sets are final when
    // merged. New edges alter only the sets of members and of nodes above them, hence nothing
    // ahead of the first member needs work.
    for (u32 k = 0; k < dag->postOrderCount; ++k) {
        const u32 xi = dag->nodes[k].postOrder;
        for (u32 i = 0; i < r->instCount && !started; ++i)
            started = nodes[i] == xi;
        DAG_NODE_KRV_tag& x = dag->nodes[xi];
        if (!started || x.succEdges == nullptr || x.reach == nullptr || x.multiReach == nullptr)
            continue;
        for (u32 w = 0; w < words; ++w)
            x.reach[w] = x.multiReach[w] = 0;
        // A node counts as reaching itself, which is how its own bit gets into the sets of its
        // predecessors.
        x.reach[xi >> 5] |= 1u << (xi & 31);
        for (const DAG_EDGE_KRV_tag* e = x.succEdges; e != nullptr; e = e->nextSucc) {
            const DAG_NODE_KRV_tag& s = dag->nodes[e->to];
            if (s.reach == nullptr || s.multiReach == nullptr)
                continue;
            for (u32 w = 0; w < words; ++w) {
                // This must come before the merge into x.reach, or every node of s would count as
                // reached twice. If a and b both lead to c, a puts c in reach, and b then finds it
                // there and puts it in multiReach.
                x.multiReach[w] |= s.reach[w] & x.reach[w];
                x.multiReach[w] |= s.multiReach[w];
                x.reach[w] |= s.reach[w];
            }
        }
    }
    return SCM_OK;
}
