// Analyses of the older DAG: post order, maximum delays with the check
// bookkeeping, reach sets with combine hints, and appending a scheduled
// node's instruction to its block (see scm_olddag.h).

#include <cstring>
#include "scm_olddag.h"
#include "scm_olddag_util.h"
#include "scm_flow.h"
#include "scm_opcodes.gen.h"

using namespace scmolddag;

namespace {

constexpr u32 kEdgeDelay = 7, kSampleBonus = 300, kEmitBonus = 600;

// One suspended level of the depth-first walk: the node, and the edge at which to resume once the
// subtree below it is finished.
struct Frame {
    u32 node;
    DAG_EDGE_KRV_tag* next;   // next successor edge to look at
};

void visit(DAG_tag* dag, u32 node) {
    dag->nodes[node].state |= SCM_DAGN_VISITED;
}
bool visited(const DAG_tag* dag, u32 node) { return (dag->nodes[node].state & SCM_DAGN_VISITED) != 0; }
// Slot k of the node array stores the k-th node of the order in its postOrder field; the field
// does not give the position of node k itself.
void emit(DAG_tag* dag, u32 node) {
    if (dag->postOrderCount < dag->nodeCount)
        dag->nodes[dag->postOrderCount++].postOrder = node;
}

// Depth-first from one root on an explicit stack (a block may be long).
void postOrderFrom(DAG_tag* dag, u32 root, Frame* stack) {
    u32 top = 0;
    visit(dag, root);
    stack[top++] = {root, dag->nodes[root].succEdges};
    while (top > 0) {
        Frame& f = stack[top - 1];
        DAG_EDGE_KRV_tag* e = f.next;
        while (e != nullptr && (e->to >= dag->nodeCount || visited(dag, e->to)))
            e = e->nextSucc;
        // No unvisited successor is left, so everything reachable from this node has been emitted
        // and the node may follow.
        if (e == nullptr) {
            emit(dag, f.node);
            --top;
            continue;
        }
        // The resume point moves on before the descent, so the walk continues behind this edge
        // when it returns.
        f.next = e->nextSucc;
        visit(dag, e->to);
        // Nodes are marked before they are pushed, so none is pushed twice and a stack of
        // nodeCount frames is enough.
        if (top < dag->nodeCount)
            stack[top++] = {e->to, dag->nodes[e->to].succEdges};
    }
}

u32 checkMode(SCM_SHADER_INFO_KRV* sh) {
    return reinterpret_cast<const SCHEDULER_OPTIONS_KRV*>(sh->compileState->schedulerOptions)->checkMode;
}

}  // namespace

// Adds the nodes reachable from one root to the order. Visit marks carry over between roots, so a
// node shared by two roots is emitted once; the caller has to clear the marks before the first
// root.
void scmDagRootPostOrder_krv(DAG_tag* dag, u32 root) {
    if (root >= dag->nodeCount || visited(dag, root))
        return;
    void* mem = nullptr;
    const u64 bytes = static_cast<u64>(dag->nodeCount) * sizeof(Frame);
    if (bytes <= 0x7FFFFFFFull &&
        scmAllocateCompilerMemory_krv(dag->shaderInfo->compilerInfo, static_cast<u32>(bytes), &mem) == SCM_OK &&
        mem != nullptr) {
        postOrderFrom(dag, root, static_cast<Frame*>(mem));
        scmFreeCompilerMemory_krv(dag->shaderInfo->compilerInfo, mem);
        return;
    }
    // Without room for the walk: every edge runs from an earlier node to a
    // later one, so the nodes reachable from the root in falling index order
    // are a post order as well.
    constexpr u8 kReached = 0x80u;
    dag->nodes[root].state |= kReached;
    // One rising pass finds everything: with edges 2 to 4 and 4 to 7, node 4 is marked before the
    // loop gets there and passes the mark on to 7.
    for (u32 n = root; n < dag->nodeCount; ++n) {
        if (!(dag->nodes[n].state & kReached))
            continue;
        for (DAG_EDGE_KRV_tag* e = dag->nodes[n].succEdges; e != nullptr; e = e->nextSucc)
            if (e->to < dag->nodeCount && e->to > n && !visited(dag, e->to))
                dag->nodes[e->to].state |= kReached;
    }
    for (u32 n = dag->nodeCount; n-- > root;) {
        DAG_NODE_KRV_tag& x = dag->nodes[n];
        if (x.state & kReached) {
            x.state = static_cast<u8>((x.state & ~kReached) | SCM_DAGN_VISITED);
            emit(dag, n);
        }
    }
}

void scmDagPostOrderTraversal_krv(DAG_tag* dag) {
    for (u32 n = 0; n < dag->nodeCount; ++n)
        dag->nodes[n].state &= static_cast<u8>(~SCM_DAGN_VISITED);
    dag->postOrderCount = 0;
    for (u32 k = 0; k < dag->rootCount; ++k)
        scmDagRootPostOrder_krv(dag, dag->roots[k]);
}

// Computes for each ordered node the longest weighted way to the end of the block, and passes
// check states from successors back to producers. Post order guarantees that the successors'
// values are final when they are read.
void scmDagComputeMaxDelays_krv(DAG_tag* dag) {
    scmDagPostOrderTraversal_krv(dag);
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    const u32 mode = checkMode(sh);
    for (u32 k = 0; k < dag->postOrderCount; ++k) {
        DAG_NODE_KRV_tag& x = dag->nodes[dag->nodes[k].postOrder];
        MIR_INST_KRV* X = x.insts[0];
        const bool check = X != nullptr && isCheck(X);
        // A check is treated like a node without successors, so the delays behind it do not add up
        // through it.
        if (x.succEdges != nullptr && !check) {
            u32 high = 0;
            for (DAG_EDGE_KRV_tag* e = x.succEdges; e != nullptr; e = e->nextSucc) {
                DAG_NODE_KRV_tag& s = dag->nodes[e->to];
                if (s.maxDelay > high)
                    high = s.maxDelay;
                MIR_INST_KRV* S = s.insts[0];
                // A state moves only within one DR pass and only into an instruction whose own
                // state is 0, so the first successor with state 1 or 3 decides and later ones
                // change nothing.
                if (X == nullptr || S == nullptr || S->checkState == 0 || X->checkState != 0 || S->drPass != X->drPass)
                    continue;
                if (S->checkState == 3) {
                    X->checkState = 3;
                } else if (S->checkState == 1) {
                    X->checkState = 1;
                    if (X->mirFlags & SCM_MIRF_HELD) {
                        X->mirFlags &= ~SCM_MIRF_HELD;
                        // In mode 3 secondPass leaves held instructions of a nonzero pass out of
                        // passOpenCount, so one that loses its mark here is added.
                        if (mode == 3 && dag->passOpenCount != nullptr && X->drPass <= dag->maxDrPass)
                            ++dag->passOpenCount[X->drPass];
                    }
                }
            }
            // Above a successor with delay 1, a plain node gets 1 + 7 = 8 and one with the sample
            // attribute 308; the opcodes 0x1805 to 0x1807 add 600.
            u32 d = high + kEdgeDelay;
            if (X != nullptr && (X->opcode & SCM_EUA_SAMPLE))
                d += kSampleBonus;
            if (X != nullptr && opNum(X) >= 0x1805u && opNum(X) <= 0x1807u)
                d += kEmitBonus;
            x.maxDelay = d;
        } else {
            x.maxDelay = X != nullptr && (isBranch(X) || pinClass(X) != 0) ? 0 : 1;
        }
    }
}

// Builds two bit sets per node: `reach` holds the node and all it leads to, `multiReach` what it
// leads to by more than one way. The old sets are released first, so on failure the nodes are left
// with null pointers.
i32 scmDagComputeNodeTransitive_krv(u32 routine, u32 block, DAG_tag* dag) {
    (void)routine;
    (void)block;
    SCM_COMPILERINFO_KRV* ci = dag->shaderInfo->compilerInfo;
    if (dag->reachBits != nullptr)
        scmFreeCompilerMemory_krv(ci, dag->reachBits);
    dag->reachBits = nullptr;
    const u32 words = (dag->nodeCount + 31) / 32;
    dag->reachWords = words;
    for (u32 n = 0; n < dag->nodeCount; ++n)
        dag->nodes[n].reach = dag->nodes[n].multiReach = nullptr;
    if (dag->nodeCount == 0)
        return SCM_OK;
    // For 40 nodes a set takes 2 words, so the block needs 2 * 2 * 40 * 4 = 640 bytes. The product
    // is formed in 64 bits so that the limit test below sees the true size.
    const u64 total = 2ull * words * dag->nodeCount * sizeof(u32);
    void* mem = nullptr;
    if (total > 0x7FFFFFFFull || scmAllocateCompilerMemory_krv(ci, static_cast<u32>(total), &mem) != SCM_OK ||
        mem == nullptr)
        return SCM_E_OUTOFMEMORY;
    std::memset(mem, 0, static_cast<size_t>(total));
    dag->reachBits = static_cast<u32*>(mem);
    scmDagPostOrderTraversal_krv(dag);
    for (u32 k = 0; k < dag->postOrderCount; ++k) {
        const u32 xi = dag->nodes[k].postOrder;
        DAG_NODE_KRV_tag& x = dag->nodes[xi];
        x.reach = dag->reachBits + 2ull * xi * words;
        x.multiReach = x.reach + words;
        x.reach[xi >> 5] |= 1u << (xi & 31);
        for (DAG_EDGE_KRV_tag* e = x.succEdges; e != nullptr; e = e->nextSucc) {
            DAG_NODE_KRV_tag& s = dag->nodes[e->to];
            if (s.reach != nullptr)
                for (u32 w = 0; w < words; ++w) {
                    // The overlap must be taken before the successor's set is merged, or every bit
                    // would look doubled. With edges 0-1, 0-2, 1-3 and 2-3, the second successor
                    // of node 0 finds bit 3 already set, so 3 enters multiReach. Two edges to the
                    // same successor double its whole set.
                    x.multiReach[w] |= s.reach[w] & x.reach[w];
                    x.multiReach[w] |= s.multiReach[w];
                    x.reach[w] |= s.reach[w];
                }
            const MIR_INST_KRV* S = s.insts[0];
            // Hints come from direct consumers of the result only, not from nodes further down.
            if (e->type == SCM_CONFLICT_RAW && S != nullptr) {
                if (S->opcode == EU_OP_FMAD)
                    x.combineHints |= SCM_OLDDAG_HINT_FMAD;
                if (opNum(S) >= 0x0D00u && opNum(S) <= 0x0DFFu)
                    x.combineHints |= SCM_OLDDAG_HINT_D00;
            }
        }
    }
    return SCM_OK;
}

// Moves the node's instruction to the end of the block's list. The call order is therefore the
// final order, and a second call for the same node does nothing.
void scmAddScheduledInstToBlock_krv(BASIC_BLOCK* block, DAG_tag* dag, u32 node) {
    if (node >= dag->nodeCount)
        return;
    MIR_INST_KRV* I = dag->nodes[node].insts[0];
    if (I == nullptr)
        return;   // scheduled already
    if (block->firstMir != nullptr) {
        I->prev = block->lastMir;
        if (block->lastMir != nullptr)
            block->lastMir->next = I;
    } else {
        block->firstMir = I;
        I->prev = nullptr;
    }
    block->lastMir = I;
    I->next = nullptr;
    // A null entry marks the node as issued; scmCheckComboReadyForSchedule_krv relies on it to
    // skip such members.
    dag->nodes[node].insts[0] = nullptr;
}
