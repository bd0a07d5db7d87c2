// Issue steps of the IPS DAG shared by the list scheduler and the
// rearrangement after combining: the ready list, appending an issued node's
// members to the block and pruning it from the DAG (see scm_ipsdag.h).

#include "scm_ipsdag.h"

// Asks scmMemberLiveObjects_krv about each member in count-only mode, so the object bits stay as
// they are and a node can be weighed before it is issued. Each member is weighed against the same
// state: an object that member 0 would start is not yet live for member 1. touches tells a sum of
// 0 with live objects involved from a sum of 0 with none.
i32 scmDagNodePressure_krv(DAG_tag* dag, u32 node, bool* touches) {
    const DAG_NODE_KRV_tag& n = dag->nodes[node];
    i32 sum = 0;
    bool any = false;
    for (u32 k = 0; k < n.instCount && k < 4; ++k) {
        if (n.insts[k] == nullptr)
            continue;
        u32 dest = SCM_DAG_NONE, src[6];
        sum += scmMemberLiveObjects_krv(dag, node, k, 0, 1, &dest, src);
        any = any || dest != SCM_DAG_NONE;
        for (u32 s : src)
            any = any || s != SCM_DAG_NONE;
    }
    if (touches != nullptr)
        *touches = any;
    return sum;
}

// Rebuilds readyList from the roots. With all set, ready cycles are ignored and each root goes in.
// Otherwise SCM_OK with an empty list can mean that roots exist but the cycle should pass without
// issuing one.
i32 scmUpdateNSRootListIPS_krv(DAG_tag* dag, i32 inOrder, i32 all) {
    dag->readyCount = 0;
    if (all) {
        for (u32 k = 0; k < dag->rootCount; ++k) {
            dag->readyList[dag->readyCount] = dag->roots[k];
            i32 r = scmAddOneItemToDagSetIPS_krv(dag, SCM_DAGSET_READY);
            if (r != SCM_OK)
                return r;
        }
        return SCM_OK;
    }
    bool someLong = false, someLowers = false, readyLong = false, readyLowers = false;
    u32 smallest = SCM_DAG_NONE, smallestOrder = SCM_DAG_NONE;
    bool smallestReady = false;
    for (u32 k = 0; k < dag->rootCount; ++k) {
        const u32 r = dag->roots[k];
        const DAG_NODE_KRV_tag& n = dag->nodes[r];
        const bool lowers = n.instCount == 0 || scmDagNodePressure_krv(dag, r) <= 0;
        const bool isLong = scmDagNodeLong_krv(dag, r);
        someLong = someLong || isLong;
        someLowers = someLowers || lowers;
        const bool ready = n.readyCycle <= dag->cycle;
        if (n.order < smallestOrder || smallest == SCM_DAG_NONE) {
            smallest = r;
            smallestOrder = n.order;
            smallestReady = ready;
        }
        if (!ready)
            continue;
        readyLong = readyLong || isLong;
        readyLowers = readyLowers || lowers;
        dag->readyList[dag->readyCount] = r;
        i32 e = scmAddOneItemToDagSetIPS_krv(dag, SCM_DAGSET_READY);
        if (e != SCM_OK)
            return e;
    }
    if (inOrder) {
        if (!smallestReady)
            dag->readyCount = 0;
    } else if (someLong && !readyLong) {
        // A long root is still waiting for its cycle, so the short ones that are ready are held
        // back for it.
        dag->readyCount = 0;
    } else if (static_cast<i32>(dag->liveChannels) >= static_cast<i32>(dag->stallPressure) && someLowers &&
               !readyLowers) {
        // Gains can take liveChannels below zero although it is a u32, hence the signed compare.
        // With 12 live and a limit of 12, the list is emptied if the only roots that do not raise
        // pressure are not ready.
        dag->readyCount = 0;
    }
    return SCM_OK;
}

void scmAddScheduledInstToListIPS_krv(BASIC_BLOCK* block, DAG_tag* dag, u32 node) {
    DAG_NODE_KRV_tag& n = dag->nodes[node];
    for (u32 k = 0; k < n.instCount && k < 4; ++k) {
        MIR_INST_KRV* m = n.insts[k];
        if (m == nullptr)
            continue;
        m->next = nullptr;
        m->prev = block->lastMir;
        if (block->lastMir != nullptr)
            block->lastMir->next = m;
        else
            block->firstMir = m;
        block->lastMir = m;
    }
    n.state |= SCM_DAGN_SCHEDULED;
    ++dag->scheduledCount;
    dag->nopRun = SCM_DAG_NONE;
}

i32 scmPruneDAGIPS_krv(DAG_tag* dag, u32 node) {
    scmRemoveRootFromDagIPS_krv(dag, node, 0);
    DAG_NODE_KRV_tag& n = dag->nodes[node];
    for (DAG_EDGE_KRV_tag* e = n.succEdges; e != nullptr; e = e->nextSucc) {
        DAG_NODE_KRV_tag& s = dag->nodes[e->to];
        if (s.state & SCM_DAGN_SCHEDULED)
            continue;
        if (s.predCount > 0 && --s.predCount == 0) {
            dag->roots[dag->rootCount] = e->to;
            i32 r = scmAddOneItemToDagSetIPS_krv(dag, SCM_DAGSET_ROOTS);
            if (r != SCM_OK)
                return r;
        }
        // Kept before it is overwritten, so that scmRestoreNoStallTimeIPS_krv can put it back when
        // the issue is undone.
        e->savedReadyCycle = s.readyCycle;
        u32 ready = s.readyCycle;
        if (n.readyCycle > ready)
            ready = n.readyCycle;
        // The latest of three cycles wins: in cycle 10 with delay 4, a successor ready at 12
        // behind a node ready at 9 moves to 14.
        if (dag->cycle + e->delay > ready)
            ready = dag->cycle + e->delay;
        s.readyCycle = ready;
    }
    return SCM_OK;
}
