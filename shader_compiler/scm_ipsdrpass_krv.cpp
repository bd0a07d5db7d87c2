// DR-pass counters and checks while the IPS scheduler issues nodes: per DR
// pass the unscheduled ordinary nodes, checks and loads; the long-latency
// results outstanding; which checks still wait (one check waits for every
// outstanding result, which releases the other checks of those results).

#include <cstring>
#include <initializer_list>
#include "scm_ipsdag.h"

namespace {

enum : u8 { kVisited = SCM_DAGN_VISITED };

// Adds delta to the counters of the node's issue pass. A delta of -1 converts to the largest u32,
// and the wrapping addition then subtracts one. Passes above maxDrPass are skipped because the
// arrays have no slot for them.
void count(DAG_tag* dag, u32 node, i32 delta) {
    const DAG_NODE_KRV_tag& n = dag->nodes[node];
    const u32 pass = scmDagIssuePass_krv(dag, node);
    if (pass > dag->maxDrPass || dag->passOpenCount == nullptr)
        return;
    u32* c = (n.info & SCM_DAGI_CHECK) ? dag->passCheckCount : dag->passOpenCount;
    c[pass] += static_cast<u32>(delta);
    if (scmDagNodeLong_krv(dag, node) && n.drPass > 0)
        dag->passLoadCount[pass] += static_cast<u32>(delta);
}

void freeCounters(DAG_tag* dag) {
    SCM_COMPILERINFO_KRV* ci = dag->shaderInfo->compilerInfo;
    for (u32** p : {&dag->passOpenCount, &dag->passCheckCount, &dag->passLoadCount}) {
        // Clearing each pointer allows a repeated call, and a null passOpenCount also makes
        // count() and recount() leave the counters alone.
        if (*p != nullptr)
            scmFreeCompilerMemory_krv(ci, *p);
        *p = nullptr;
    }
}

// Re-summarises J's node after J's check status changed and moves the node
// between the open and check counts when its check bit changed.
void recount(DAG_tag* dag, MIR_INST_KRV* J) {
    if (J->dagNode >= dag->nodeCount)
        return;
    DAG_NODE_KRV_tag& n = dag->nodes[J->dagNode];
    const bool before = (n.info & SCM_DAGI_CHECK) != 0;
    // setPasses is 0, so only the info bits are refreshed and the node's drPass stays put.
    scmUpdateWholeNodeInfoIPS_krv(dag, J->dagNode, 0, 1, nullptr);
    const bool after = (n.info & SCM_DAGI_CHECK) != 0;
    // A scheduled node has already left the counts, so moving it between arrays would unbalance
    // them.
    if (before == after || (n.state & SCM_DAGN_SCHEDULED) || dag->passOpenCount == nullptr)
        return;
    const u32 pass = scmDagIssuePass_krv(dag, J->dagNode);
    if (pass > dag->maxDrPass)
        return;
    if (before) {
        --dag->passCheckCount[pass];
        ++dag->passOpenCount[pass];
    } else {
        --dag->passOpenCount[pass];
        ++dag->passCheckCount[pass];
    }
}

MIR_INST_KRV* memberAt(DAG_tag* dag, u32 node, u32 pos) {
    if (node >= dag->nodeCount)
        return nullptr;
    // The mask keeps the position within the four member slots; the slot itself may still be null,
    // which callers must test.
    return dag->nodes[node].insts[pos & 3];
}

}  // namespace

i32 scmInitDRPassInfoIPS_krv(u32 routine, u32 block, DAG_tag* dag, i32 restart) {
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    if (restart)
        freeCounters(dag);
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, routine, block);
    // Passes are numbered from 0, so a maximum of 2 needs three counters.
    const u32 passes = (bb != nullptr ? bb->maxDrPass : dag->maxDrPass) + 1;
    // count() limits its index by dag->maxDrPass, so arrays sized from a smaller block maximum
    // would be overrun.
    if (dag->maxDrPass + 1 > passes)
        return SCM_E_OUTOFMEMORY;   // the block record and the DAG always agree
    for (u32** p : {&dag->passOpenCount, &dag->passCheckCount, &dag->passLoadCount}) {
        void* v = nullptr;
        if (scmAllocateCompilerMemory_krv(ci, passes * static_cast<u32>(sizeof(u32)), &v) != SCM_OK || v == nullptr) {
            // Releases the arrays that earlier rounds of this loop had already obtained.
            freeCounters(dag);
            return SCM_E_OUTOFMEMORY;
        }
        std::memset(v, 0, passes * sizeof(u32));
        *p = static_cast<u32*>(v);
    }
    for (u32 n = 0; n < dag->nodeCount; ++n)
        dag->nodes[n].state &= static_cast<u8>(~kVisited);
    // A restart counts just the nodes reachable from the current roots and returns before the
    // pending-check record is built, leaving outstandingLoads as it was.
    if (restart) {
        for (u32 k = 0; k < dag->rootCount; ++k)
            if (!(dag->nodes[dag->roots[k]].state & kVisited))
                scmInitDRPassInfoRecursivelyIPS_krv(dag, dag->roots[k]);
        return SCM_OK;
    }
    u32 pending = 0;
    MIR_INST_KRV* chain = nullptr;
    // The walk includes lastMir and stops there, even if the instruction list continues into
    // another block.
    for (MIR_INST_KRV* I = bb != nullptr ? bb->firstMir : nullptr; I != nullptr; I = I == bb->lastMir ? nullptr : I->next) {
        if (I->dagNode < dag->nodeCount) {
            DAG_NODE_KRV_tag& n = dag->nodes[I->dagNode];
            // Several members can share a node; the visited bit makes the node count once.
            if (!(n.state & SCM_DAGN_SCHEDULED) && !(n.state & kVisited)) {
                count(dag, I->dagNode, 1);
                n.state |= kVisited;
            }
        }
        if (scmDagIsCheck_krv(I) && (I->mirFlags & SCM_MIRF_SAME_BLOCK_MEM)) {
            I->nextPendingCheck = chain;
            chain = I;
            ++pending;
        }
    }
    dag->outstandingLoads = nullptr;
    if (pending == 0)
        return SCM_OK;
    // Checks flagged SCM_MIRF_SAME_BLOCK_MEM are hung on an artificial instruction record that
    // acts as one more outstanding result. The first check issued therefore releases the others
    // through the same path as for real loads.
    void* rec = nullptr;
    void* list = nullptr;
    if (scmAllocateCompilerMemory_krv(ci, sizeof(MIR_INST_KRV), &rec) != SCM_OK || rec == nullptr)
        return SCM_E_OUTOFMEMORY;
    // Each check takes two entries, node index and member position, so 3 pending checks need 6
    // values.
    if (scmAllocateCompilerMemory_krv(ci, 2 * pending * static_cast<u32>(sizeof(u32)), &list) != SCM_OK ||
        list == nullptr) {
        scmFreeCompilerMemory_krv(ci, rec);
        return SCM_E_OUTOFMEMORY;
    }
    MIR_INST_KRV* p = static_cast<MIR_INST_KRV*>(rec);
    // Zeroing matters: checkListCount is used as the fill index from 0 below, and a null
    // nextOutstanding ends the outstanding list at this record.
    std::memset(p, 0, sizeof(*p));
    p->checkList = static_cast<u32*>(list);
    for (MIR_INST_KRV* I = chain; I != nullptr; I = I->nextPendingCheck) {
        p->checkList[2 * p->checkListCount] = I->dagNode;
        p->checkList[2 * p->checkListCount + 1] = I->nodePosition;
        ++p->checkListCount;
        I->waitCount = 1;
    }
    dag->pendingChecks = p;
    dag->outstandingLoads = p;
    return SCM_OK;
}

void scmInitDRPassInfoRecursivelyIPS_krv(DAG_tag* dag, u32 node) {
    DAG_NODE_KRV_tag& n = dag->nodes[node];
    // Set before descending, so a node reached over several paths is counted once. The caller must
    // have cleared the bits beforehand.
    n.state |= kVisited;
    count(dag, node, 1);
    for (DAG_EDGE_KRV_tag* e = n.succEdges; e != nullptr; e = e->nextSucc)
        if (!(dag->nodes[e->to].state & kVisited))
            scmInitDRPassInfoRecursivelyIPS_krv(dag, e->to);
}

// Issuing takes the node out and undo puts it back. count() picks the array by the node's current
// check bit, so the two calls balance only if that bit is the same at both.
void scmUpdateDRPassInfoIPS_krv(DAG_tag* dag, u32 node, u32 undo) { count(dag, node, undo ? 1 : -1); }

// Issue handles members in order; undo goes through them backwards and reverses the steps inside
// each one. Nodes must be undone in the opposite order of issue, because outstandingLoads works as
// a stack.
void scmUpdateTexSamChkInfoIPS_krv(DAG_tag* dag, u32 node, u32 undo) {
    DAG_NODE_KRV_tag& nd = dag->nodes[node];
    const u32 members = nd.instCount < 4 ? nd.instCount : 4;
    auto eachWaiter = [&](MIR_INST_KRV* list, MIR_INST_KRV* I, auto f) {
        for (MIR_INST_KRV* L = list; L != nullptr; L = L->nextOutstanding)
            for (u32 k = 0; k < L->checkListCount && L->checkList != nullptr; ++k) {
                MIR_INST_KRV* J = memberAt(dag, L->checkList[2 * k], L->checkList[2 * k + 1]);
                // The issuing check itself is passed over, so it keeps its flag and wait count.
                if (J != nullptr && J != I)
                    f(J);
            }
    };
    if (!undo) {
        for (u32 k = 0; k < members; ++k) {
            MIR_INST_KRV* I = nd.insts[k];
            if (I == nullptr)
                continue;
            if (scmDagIsCheck_krv(I) && dag->outstandingLoads != nullptr) {
                eachWaiter(dag->outstandingLoads, I, [&](MIR_INST_KRV* J) {
                    if (J->waitCount == 0)
                        return;
                    // waitCount drops once for each outstanding result that lists J. If J waits
                    // for two of them, one walk takes it 2, 1, 0, and on reaching 0 J no longer
                    // has to be a check.
                    if (--J->waitCount == 0) {
                        J->mirFlags &= ~SCM_MIRF_CHECK;
                        recount(dag, J);
                    }
                });
                // The whole chain is parked on the check rather than taken apart, since undo needs
                // its links to restore it.
                I->savedOutstanding = dag->outstandingLoads;
                dag->outstandingLoads = nullptr;
            }
            // Comes after the check step, so an instruction that is both does not treat its own
            // result as already waited for.
            if (scmDagIsLong_krv(I)) {
                I->nextOutstanding = dag->outstandingLoads;
                dag->outstandingLoads = I;
            }
        }
        return;
    }
    for (u32 k = members; k-- > 0;) {
        MIR_INST_KRV* I = nd.insts[k];
        if (I == nullptr)
            continue;
        if (scmDagIsLong_krv(I) && dag->outstandingLoads == I) {
            dag->outstandingLoads = I->nextOutstanding;
            I->nextOutstanding = nullptr;
        }
        // A saved list shows that this check really took over outstanding results; a check issued
        // while none were outstanding has nothing to restore.
        if (I->savedOutstanding != nullptr) {
            dag->outstandingLoads = I->savedOutstanding;
            I->savedOutstanding = nullptr;
            eachWaiter(dag->outstandingLoads, I, [&](MIR_INST_KRV* J) {
                // The flag returns before the increment, mirroring issue: a count of 0 means J had
                // been released, so J becomes a check again with count 1.
                if (J->waitCount == 0) {
                    J->mirFlags |= SCM_MIRF_CHECK;
                    recount(dag, J);
                }
                ++J->waitCount;
            });
        }
    }
}

u32 scmCheckDependencyInstButPreviousDRPassIPS_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, u32 node) {
    (void)shaderInfo;
    const DAG_NODE_KRV_tag& n = dag->nodes[node];
    const bool check = (n.info & SCM_DAGI_CHECK) || (n.instCount > 0 && n.insts[0] != nullptr && scmDagIsCheck_krv(n.insts[0]));
    if (!check || dag->passOpenCount == nullptr)
        return 0;
    const u32 p = scmDagIssuePass_krv(dag, node);
    // Reports 1 while an earlier pass still has ordinary nodes unscheduled. For a check in pass 2,
    // open counts 0, 1, 4 give 1 because of pass 1, while 0, 0, 4 give 0.
    for (u32 q = 0; q < p && q <= dag->maxDrPass; ++q)
        if (dag->passOpenCount[q] != 0)
            return 1;
    return 0;
}

u32 scmDependencyInstButCheckDepInPreviousDRPassIPS_krv(SCM_SHADER_INFO_KRV* shaderInfo, DAG_tag* dag, u32 node) {
    (void)shaderInfo;
    const DAG_NODE_KRV_tag& n = dag->nodes[node];
    // Applies to long nodes that are not checks; below drPass 2 the loop would have no pass to
    // examine.
    if (!scmDagNodeLong_krv(dag, node) || (n.info & SCM_DAGI_CHECK) || n.drPass < 2 || dag->passCheckCount == nullptr)
        return 0;
    // Looks for a check still unscheduled in pass q + 1 when pass q has no loads left to issue. At
    // drPass 3, q takes 0 and 1; one check left in pass 1 with no loads left in pass 0 gives 1.
    for (u32 q = 0; q + 1 < n.drPass && q + 1 <= dag->maxDrPass; ++q)
        if (dag->passCheckCount[q + 1] != 0 && dag->passLoadCount[q] == 0)
            return 1;
    return 0;
}
