// Node merging of the IPS DAG for the instruction combiner: the members of
// several nodes become one node, their edges move to it with their member
// positions taken anew from the instructions, edges inside the node
// disappear, and reach sets and DR passes follow; the copy of a node's edges
// to another member; compaction of invalidated nodes (see scm_ipsdag.h).

#include <cstring>
#include "scm_ipsdag.h"

namespace {

bool scheduled(const DAG_tag* dag, u32 node) { return (dag->nodes[node].state & SCM_DAGN_SCHEDULED) != 0; }

// A long node compares one pass lower than its drPass: with drPass 3 it counts as 2, equal to a
// short node of pass 2. Pass 0 stays 0, so the subtraction cannot wrap.
u32 passOf(const DAG_NODE_KRV_tag& n) {
    return (n.info & SCM_DAGI_LONG) && n.drPass > 0 ? n.drPass - 1 : n.drPass;
}

// Finds a member through the slots of its node and not through its new position, so during a merge
// it still follows the arrangement that the edge records describe.
MIR_INST_KRV* memberAt(DAG_tag* dag, u32 node, u32 pos) {
    return node < dag->nodeCount ? dag->nodes[node].insts[pos & 3] : nullptr;
}

// Raises the block's highest pass after the target's pass changed.
void propagatePasses(DAG_tag* dag, u32 target, i32 setCheckBit) {
    MIR_INST_KRV* first = dag->nodes[target].insts[0];
    BASIC_BLOCK* bb = first != nullptr ? scmGetBlock_krv(dag->shaderInfo, first->routineIndex, first->blockIndex) : nullptr;
    u32 highest = bb != nullptr ? bb->maxDrPass : dag->maxDrPass;
    u32 pass = 0;
    scmUpdateWholeNodeInfoIPS_krv(dag, target, 1, setCheckBit, &pass);
    if (pass > highest)
        highest = pass;
    scmUpdateDRPassRecursivelyIPS_krv(dag, target, &highest);
    if (bb != nullptr)
        bb->maxDrPass = highest;
    dag->maxDrPass = highest;
}

i32 addGathered(DAG_tag* dag) {
    for (u32 k = 0; k < dag->conflictCount; ++k) {
        DAG_CONFLICT_KRV_tag c = dag->conflicts[k];
        EDGE_OPTION_CODE_tag outcome = SCM_EDGE_NOTHING;
        i32 r = scmAddEdgeToDAGIPS_krv(dag, c.producer, c.consumer, &c, nullptr, 0, &outcome);
        if (r != SCM_OK)
            return r;
        // predCount counts incoming edges whose producer is not yet issued. A conflict that lands
        // on an existing edge adds none, and an issued producer has had its turn in
        // scmPruneDAGIPS_krv. Counting either would keep the consumer from reaching 0 and becoming
        // a root.
        if (outcome == SCM_EDGE_NEW && !scheduled(dag, c.producer))
            ++dag->nodes[c.consumer].predCount;
    }
    dag->conflictCount = 0;
    return SCM_OK;
}

}  // namespace

// Handles one direction per call. The edges of each merged node, and in the last round those of
// the target, are turned into conflicts, unlinked and freed, then added again from the conflict
// list. The members must already carry their new dagNode and nodePosition, while the insts slots
// and prevPosition still show the old arrangement.
i32 scmMergeNodeEdgesIPS_krv(DAG_tag* dag, u32 target, u32* merged, u32 mergedCount, u32 outgoing) {
    DAG_NODE_KRV_tag& T = dag->nodes[target];
    const bool hadPreds = T.predCount > 0;
    if (mergedCount != SCM_DAG_NONE) {
        dag->conflictCount = 0;
        for (u32 i = 0; i <= mergedCount; ++i) {
            const bool isTarget = i == mergedCount;
            const u32 node = isTarget ? target : merged[i];
            DAG_NODE_KRV_tag& N = dag->nodes[node];
            if (isTarget) {
                bool moved = false;
                for (u32 k = 0; k < N.instCount && k < 4; ++k)
                    moved = moved || (N.insts[k] != nullptr && N.insts[k]->nodePosition != N.insts[k]->prevPosition);
                // The target's own edges can stay if none of its members changed position, because
                // the recorded positions still hold. This is the last round, so the break skips
                // nothing else.
                if (N.instCount == 0 || !moved)
                    break;
            }
            DAG_EDGE_KRV_tag* e = outgoing ? N.succEdges : N.predEdges;
            while (e != nullptr) {
                DAG_EDGE_KRV_tag* next = outgoing ? e->nextSucc : e->nextPred;
                for (u32 h = e->history; h != SCM_DAG_NONE; h = dag->edgePool[h].prev) {
                    const DAG_EDGE_HISTORY_KRV_tag x = dag->edgePool[h];
                    MIR_INST_KRV* p = memberAt(dag, x.from, x.fromPos);
                    MIR_INST_KRV* c = memberAt(dag, x.to, x.toPos);
                    if (p == nullptr || c == nullptr)
                        continue;
                    const u32 pn = outgoing ? target : p->dagNode, pp = p->nodePosition;
                    const u32 cn = outgoing ? c->dagNode : target, cp = c->nodePosition;
                    // Both ends now lie in one node, such as an edge from merged node 7 to target
                    // 3 whose members both carry dagNode 3. The dependence needs no edge any more
                    // and is dropped.
                    if (pn == cn)
                        continue;
                    i32 r = scmAddConflictIPS_krv(dag, pn, pp, cn, cp, x.latency, x.type, x.regClass);
                    if (r != SCM_OK)
                        return r;
                }
                // Unlink from the other end's chain.
                const u32 other = outgoing ? e->to : e->from;
                DAG_EDGE_KRV_tag** at = outgoing ? &dag->nodes[other].predEdges : &dag->nodes[other].succEdges;
                while (*at != nullptr && *at != e)
                    at = outgoing ? &(*at)->nextPred : &(*at)->nextSucc;
                if (*at == e)
                    *at = outgoing ? e->nextPred : e->nextSucc;
                // Takes back the count this edge stood for, since addGathered counts its
                // replacement afresh. Incoming edges of a merged node are not counted down, as
                // that node is about to be invalidated.
                if (!scheduled(dag, e->from)) {
                    if (outgoing && dag->nodes[e->to].predCount > 0)
                        --dag->nodes[e->to].predCount;
                    else if (!outgoing && isTarget && T.predCount > 0)
                        --T.predCount;
                }
                scmFreeToLookasideList_krv(&dag->edgeList, e);
                e = next;
            }
            if (outgoing)
                N.succEdges = nullptr;
            else
                N.predEdges = nullptr;
        }
        i32 r = addGathered(dag);
        if (r != SCM_OK)
            return r;
    }
    // A target that was a root may inherit predecessors from the merged nodes. It must then leave
    // the root list, or it could be issued ahead of them.
    if (!hadPreds && T.predCount > 0 && !scheduled(dag, target))
        scmRemoveRootFromDagIPS_krv(dag, target, 1);
    return SCM_OK;
}

// Places the members by nodePosition: a target member at 0 and a merged one at 1 fill the first
// two slots and give instCount 2. Positions need to be distinct and run from 0 without gaps,
// because the loops over members stop at instCount. It has to run after the edge passes, since it
// overwrites the prevPosition that they compare.
i32 scmMergeNodeInstructions_krv(DAG_tag* dag, u32 target, u32* merged, u32 mergedCount) {
    DAG_NODE_KRV_tag& T = dag->nodes[target];
    const u32 c = T.instCount > 0 && T.insts[0] != nullptr ? T.insts[0]->combineIndex : SCM_DAG_NONE;
    MIR_INST_KRV* gathered[4] = {nullptr, nullptr, nullptr, nullptr};
    u32 total = 0;
    for (u32 i = 0; i <= mergedCount; ++i) {
        const DAG_NODE_KRV_tag& N = dag->nodes[i == 0 ? target : merged[i - 1]];
        for (u32 k = 0; k < N.instCount && k < 4; ++k) {
            MIR_INST_KRV* m = N.insts[k];
            if (m == nullptr)
                continue;
            m->prevDagNode = m->dagNode;
            m->prevPosition = m->nodePosition;
            gathered[m->nodePosition & 3] = m;
            ++total;
        }
    }
    std::memcpy(T.insts, gathered, sizeof(gathered));
    T.combineIndex = c;
    T.instCount = static_cast<u8>(total > 4 ? 4 : total);
    return SCM_OK;
}

// The smallest lastLoadUse wins: 9 in the target with 4 and 6 in the merged nodes gives 4.
i32 scmMergeNodeScheduleParam_krv(DAG_tag* dag, u32 target, u32* merged, u32 mergedCount) {
    u32 best = dag->nodes[target].lastLoadUse;
    for (u32 i = 0; i < mergedCount; ++i)
        if (dag->nodes[merged[i]].lastLoadUse < best)
            best = dag->nodes[merged[i]].lastLoadUse;
    dag->nodes[target].lastLoadUse = best;
    return SCM_OK;
}

// Leaves the slot and nodeCount as they are until scmRemoveInvalidNodesIPS_krv closes the gap. The
// edge chains are only forgotten, not freed, so the edges have to be detached beforehand, as the
// two edge passes of a merge do. The result is 1 only for a node outside a merge that had no
// incoming edges.
u32 scmInvalidateNodeIPS_krv(DAG_tag* dag, u32 node, i32 merged) {
    DAG_NODE_KRV_tag& n = dag->nodes[node];
    u32 result = 0;
    if (merged) {
        // savedPredCount tells whether the node was a root before the merge. predCount cannot,
        // because the outgoing pass may have brought it down to 0 by dropping edges between the
        // merged nodes.
        if (n.savedPredCount == 0 && !(n.state & SCM_DAGN_SCHEDULED)) {
            scmRemoveRootFromDagIPS_krv(dag, node, 1);
            scmRemoveNSRootFromDagIPS_krv(dag, node);
        }
    } else if (n.predEdges == nullptr) {
        result = 1;
        if (!(n.state & SCM_DAGN_SCHEDULED))
            scmRemoveRootFromDagIPS_krv(dag, node, 1);
    }
    n.state &= static_cast<u8>(~SCM_DAGN_VALID);
    n.succEdges = n.predEdges = nullptr;
    std::memset(n.insts, 0, sizeof(n.insts));
    n.instCount = 0;
    n.combineIndex = SCM_DAG_NONE;
    if (dag->validNodeCount > 0)
        --dag->validNodeCount;
    return result;
}

// Edges move first, while the merged nodes still hold their instructions; then the members move,
// and only after that are the emptied nodes invalidated. The traversal and the reach update
// follow, because they need the final edges.
i32 scmMergeDAGNodesIPS_krv(DAG_tag* dag, u32 target, u32* merged, u32 mergedCount) {
    for (u32 i = 0; i < mergedCount; ++i)
        dag->nodes[merged[i]].savedPredCount = dag->nodes[merged[i]].predCount;
    DAG_NODE_KRV_tag& T = dag->nodes[target];
    u32 before[5];
    before[0] = passOf(T);
    for (u32 i = 0; i < mergedCount && i < 4; ++i)
        before[i + 1] = passOf(dag->nodes[merged[i]]);
    i32 r = scmMergeNodeEdgesIPS_krv(dag, target, merged, mergedCount, 1);
    if (r == SCM_OK)
        r = scmMergeNodeEdgesIPS_krv(dag, target, merged, mergedCount, 0);
    if (r != SCM_OK)
        return r;
    scmMergeNodeInstructions_krv(dag, target, merged, mergedCount);
    scmMergeNodeScheduleParam_krv(dag, target, merged, mergedCount);
    for (u32 i = 0; i < mergedCount; ++i)
        scmInvalidateNodeIPS_krv(dag, merged[i], 1);
    scmDagPostOrderTraversalIPS_krv(dag);
    scmUpdateNodeTransitiveIPS_krv(dag, target);
    // Passes are spread again only if the nodes disagreed. A long target with drPass 3 and a short
    // node with drPass 2 both compare as 2 and need nothing.
    bool equal = true;
    for (u32 i = 0; i < mergedCount && i < 4; ++i)
        equal = equal && before[i + 1] == before[0];
    if (!equal)
        propagatePasses(dag, target, 1);
    return SCM_OK;
}

// Compacts in place and keeps the order: with node 1 of 0 to 3 invalid, 2 moves to 1, 3 moves to 2
// and nodeCount falls to 3. Nodes ahead of the first hole keep their index. The reach pointers are
// cleared for moved and unmoved nodes alike, so reach sets have to be built anew afterwards.
i32 scmRemoveInvalidNodesIPS_krv(DAG_tag* dag) {
    u32 free = 0, invalid = 0;
    bool hole = false;
    for (u32 n = 0; n < dag->nodeCount; ++n) {
        DAG_NODE_KRV_tag& N = dag->nodes[n];
        N.reach = N.multiReach = nullptr;
        if (!(N.state & SCM_DAGN_VALID)) {
            hole = true;
            ++invalid;
            continue;
        }
        if (!hole) {
            ++free;
            continue;
        }
        const u32 to = free++;
        dag->nodes[to] = N;
        DAG_NODE_KRV_tag& M = dag->nodes[to];
        for (u32 k = 0; k < M.instCount && k < 4; ++k)
            if (M.insts[k] != nullptr)
                M.insts[k]->dagNode = to;
        // An edge is one object linked into the chains of both its nodes, so renaming this end
        // also serves the neighbour and no chain has to be relinked.
        for (DAG_EDGE_KRV_tag* e = M.succEdges; e != nullptr; e = e->nextSucc) {
            e->from = to;
            for (u32 h = e->history; h != SCM_DAG_NONE; h = dag->edgePool[h].prev)
                dag->edgePool[h].from = to;
        }
        for (DAG_EDGE_KRV_tag* e = M.predEdges; e != nullptr; e = e->nextPred) {
            e->to = to;
            for (u32 h = e->history; h != SCM_DAG_NONE; h = dag->edgePool[h].prev)
                dag->edgePool[h].to = to;
        }
        // Read before the old slot is cleared. Roots are listed by index, so for a root the old
        // index is taken out and the new one appended.
        const bool wasRoot = N.predEdges == nullptr;
        N.state &= static_cast<u8>(~SCM_DAGN_VALID);
        N.succEdges = N.predEdges = nullptr;
        N.instCount = 0;
        if (wasRoot) {
            scmRemoveRootFromDagIPS_krv(dag, n, 1);
            dag->roots[dag->rootCount] = to;
            i32 r = scmAddOneItemToDagSetIPS_krv(dag, SCM_DAGSET_ROOTS);
            if (r != SCM_OK)
                return r;
            // Grows initialRoots to the length of roots, so that the new index can take the same
            // position in both.
            if (dag->initialRoots != nullptr && dag->initialRootCount < dag->rootCount) {
                void* arr = dag->initialRoots;
                u32 cap = dag->initialRootCount;
                if (scmReallocateCompilerMemory_krv(dag->shaderInfo->compilerInfo, &arr, &cap,
                                                    dag->rootCount - dag->initialRootCount, sizeof(u32)) != SCM_OK)
                    return SCM_E_OUTOFMEMORY;
                dag->initialRoots = static_cast<u32*>(arr);
            }
            if (dag->initialRoots != nullptr) {
                dag->initialRoots[dag->rootCount - 1] = to;
                dag->initialRootCount = dag->rootCount;
            }
        }
    }
    dag->nodeCount -= invalid;
    return SCM_OK;
}

// Gives one member of the target a copy of the source node's edges in one direction; the source
// keeps its own. Records of the whole source node are taken, as source.pos is not consulted. They
// are gathered first and added afterwards, so the chain does not change while it is walked.
i32 scmCopyNodeEdges_krv(DAG_tag* dag, NODE_INST_INDEX_tag target, NODE_INST_INDEX_tag source, u32 typeMask, u32 classMask,
                         i32 outgoing) {
    DAG_NODE_KRV_tag& T = dag->nodes[target.node];
    const bool hadPreds = T.predCount > 0;
    dag->conflictCount = 0;
    const DAG_NODE_KRV_tag& S = dag->nodes[source.node];
    for (DAG_EDGE_KRV_tag* e = outgoing ? S.succEdges : S.predEdges; e != nullptr; e = outgoing ? e->nextSucc : e->nextPred) {
        for (u32 h = e->history; h != SCM_DAG_NONE; h = dag->edgePool[h].prev) {
            const DAG_EDGE_HISTORY_KRV_tag x = dag->edgePool[h];
            // Each mask has one bit per value: typeMask 5 lets types 0 and 2 through. Values of 32
            // and up are dropped first, because shifting a u32 that far is undefined.
            if (x.type >= 32 || x.regClass >= 32 || !((typeMask >> x.type) & 1u) || !((classMask >> x.regClass) & 1u))
                continue;
            DAG_CONFLICT_KRV_tag c = outgoing
                                         ? DAG_CONFLICT_KRV_tag{target.node, target.pos, x.to, x.toPos, x.type, x.latency, x.regClass}
                                         : DAG_CONFLICT_KRV_tag{x.from, x.fromPos, target.node, target.pos, x.type, x.latency, x.regClass};
            if (c.producer == c.consumer)
                continue;
            dag->conflicts[dag->conflictCount] = c;
            i32 r = scmAddOneItemToDagSetIPS_krv(dag, SCM_DAGSET_CONFLICTS);
            if (r != SCM_OK)
                return r;
        }
    }
    i32 r = addGathered(dag);
    if (r != SCM_OK)
        return r;
    if (!hadPreds && T.predCount > 0 && !scheduled(dag, target.node))
        scmRemoveRootFromDagIPS_krv(dag, target.node, 1);
    scmDagPostOrderTraversalIPS_krv(dag);
    scmUpdateNodeTransitiveIPS_krv(dag, target.node);
    if (passOf(T) != passOf(S))
        propagatePasses(dag, target.node, 0);
    return SCM_OK;
}
