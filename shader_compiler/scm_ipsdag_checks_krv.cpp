// The IPS DAG's check information: the DR-pass span of every node (lowest
// pass that uses it, highest pass on its paths, long-latency depth), which
// checks wait for which long-latency instructions, the channels kept live
// from one DR pass into a later one (DR-out), and the edge label of a graph
// listing (see scm_ipsdag.h).

#include <cstring>
#include "scm_ipsdag.h"
#include "scm_flow.h"
#include "vog_format.h"

namespace {

// Derives per-node summaries from the finished edges and their conflict history. Nodes are taken
// in the stored post order, so a node's successors are settled before span folds them into its own
// pass range and depth. scmDagComputeTexSamChkInfoIPS_krv counts the waits and then fills the
// check lists in a second walk, while scmUpdateMinUsedDRPassAndMaxDRPassInPathIPS_krv reruns only
// the span part when passes or depths change. scmCalcDROut_krv needs the passes assigned, because
// it counts live channels from the drPass of producers and consumers.
bool firstLong(const DAG_tag* dag, u32 node) {
    const DAG_NODE_KRV_tag& n = dag->nodes[node];
    return (n.instCount > 0 && n.insts[0] != nullptr && scmDagIsLong_krv(n.insts[0])) || (n.info & SCM_DAGI_LONG);
}

// Base pass of a node as its users see it.
u32 basePass(const DAG_tag* dag, u32 node) { return scmDagIssuePass_krv(dag, node); }

// Steps 1 and 3-5 of the span of one node (bit 5 and the check lists aside).
void span(DAG_tag* dag, u32 node) {
    DAG_NODE_KRV_tag& n = dag->nodes[node];
    const bool isLong = firstLong(dag, node);
    // A node without users keeps the minUsedDrPass it has, which is SCM_DAG_NONE from its
    // creation; its producers then fall back on its base pass.
    if (n.succEdges == nullptr) {
        n.loadDepth = isLong ? 1u : 0u;
        n.info = static_cast<u8>((n.info & ~SCM_DAGI_PATH_LONG) | (isLong ? SCM_DAGI_PATH_LONG : 0));
        n.maxDrPassInPath = n.drPass;
        return;
    }
    u32 minUsed = SCM_DAG_NONE, maxPath = 0, depth = 0;
    bool found = false, pathBit = false;
    for (DAG_EDGE_KRV_tag* e = n.succEdges; e != nullptr; e = e->nextSucc) {
        const DAG_NODE_KRV_tag& s = dag->nodes[e->to];
        u32 b = basePass(dag, e->to);
        // The successor counts at the later of its base pass and its earliest use. A long-latency
        // successor in pass 3 has base pass 2; if its first use is in pass 4, it contributes 4.
        if (s.minUsedDrPass != SCM_DAG_NONE && s.minUsedDrPass > b)
            b = s.minUsedDrPass;
        if (b < minUsed)
            minUsed = b;
        // found lets the first successor in even when its highest pass is 0, so its path bit is
        // not lost.
        if (!found || s.maxDrPassInPath > maxPath) {
            maxPath = s.maxDrPassInPath;
            pathBit = (s.info & SCM_DAGI_PATH_LONG) != 0;
            found = true;
        }
        if (s.loadDepth > depth)
            depth = s.loadDepth;
    }
    n.minUsedDrPass = minUsed;
    bool bit4;
    // The path bit belongs to the side that supplies the highest pass: own pass 2 against a path
    // maximum of 3 takes the successor's bit, the reverse takes the node's own, and on a tie
    // either one sets it.
    if (maxPath < n.drPass) {
        n.maxDrPassInPath = n.drPass;
        bit4 = isLong;
    } else if (maxPath > n.drPass) {
        n.maxDrPassInPath = maxPath;
        bit4 = pathBit;
    } else {
        n.maxDrPassInPath = n.drPass;
        bit4 = isLong || pathBit;
    }
    n.info = static_cast<u8>((n.info & ~SCM_DAGI_PATH_LONG) | (bit4 ? SCM_DAGI_PATH_LONG : 0));
    // Successors at depths 1 and 2 give 3 for a long-latency node and 2 for any other.
    n.loadDepth = depth + (isLong ? 1u : 0u);
}

// The history entries of a node's outgoing edges that make a check wait
// for a long-latency producer.
template <typename F>
void eachWait(DAG_tag* dag, u32 node, F f) {
    // An edge holds its conflicts as a chain of edgePool indexes ending at SCM_DAG_NONE. The
    // callback receives a reference into that pool, so it must not add history, which could move
    // the pool.
    for (DAG_EDGE_KRV_tag* e = dag->nodes[node].succEdges; e != nullptr; e = e->nextSucc) {
        for (u32 h = e->history; h != SCM_DAG_NONE; h = dag->edgePool[h].prev) {
            const DAG_EDGE_HISTORY_KRV_tag& x = dag->edgePool[h];
            if (x.regClass != SCM_CRT_GENERAL || x.from >= dag->nodeCount || x.to >= dag->nodeCount)
                continue;
            MIR_INST_KRV* p = dag->nodes[x.from].insts[x.fromPos & 3];
            MIR_INST_KRV* c = dag->nodes[x.to].insts[x.toPos & 3];
            if (p == nullptr || c == nullptr)
                continue;
            f(x, p, c);
        }
    }
}

}  // namespace

bool scmDagNodeLong_krv(const DAG_tag* dag, u32 node) { return firstLong(dag, node); }

// For a long-latency node drPass 3 gives 2; pass 0 stays 0 instead of wrapping around.
u32 scmDagIssuePass_krv(const DAG_tag* dag, u32 node) {
    const DAG_NODE_KRV_tag& n = dag->nodes[node];
    return firstLong(dag, node) && n.drPass > 0 ? n.drPass - 1 : n.drPass;
}

i32 scmDagComputeTexSamChkInfoIPS_krv(u32 routine, u32 block, DAG_tag* dag) {
    (void)routine; (void)block;
    SCM_COMPILERINFO_KRV* ci = dag->shaderInfo->compilerInfo;
    // Slot k only stores the post order, so node is in general not k. The walk adds to waitCount
    // and checkListCount, so both must start at zero, as a full block reset leaves them.
    for (u32 k = 0; k < dag->postOrderCount; ++k) {
        const u32 node = dag->nodes[k].postOrder;
        DAG_NODE_KRV_tag& n = dag->nodes[node];
        if (n.succEdges == nullptr) {
            span(dag, node);
            continue;
        }
        bool feeds = false;
        // This first walk only counts. A RAW consumer that is long-latency marks the node as
        // feeding one, whatever the producer is. A WAW entry counts as a wait only if the check
        // names this very producer in checkedLoad.
        eachWait(dag, node, [&](const DAG_EDGE_HISTORY_KRV_tag& x, MIR_INST_KRV* p, MIR_INST_KRV* c) {
            if (x.type == SCM_CONFLICT_RAW) {
                if (scmDagIsLong_krv(c))
                    feeds = true;
                if (scmDagIsCheck_krv(c) && scmDagIsLong_krv(p)) {
                    ++c->waitCount;
                    ++p->checkListCount;
                }
            } else if (x.type == SCM_CONFLICT_WAW && scmDagIsCheck_krv(c) && scmDagIsLong_krv(p) && c->checkedLoad == p) {
                ++c->waitCount;
                ++p->checkListCount;
            }
        });
        for (DAG_EDGE_KRV_tag* e = n.succEdges; e != nullptr; e = e->nextSucc)
            feeds = feeds || (dag->nodes[e->to].info & SCM_DAGI_FEEDS_LONG);
        if (feeds)
            n.info |= SCM_DAGI_FEEDS_LONG;
        span(dag, node);
        // The check lists of the node's long-latency members.
        bool any = false;
        for (u32 m = 0; m < n.instCount && m < 4; ++m) {
            MIR_INST_KRV* i = n.insts[m];
            if (i == nullptr || i->checkListCount == 0)
                continue;
            if (i->checkList != nullptr)
                scmFreeCompilerMemory_krv(ci, i->checkList);
            i->checkList = nullptr;
            void* p = nullptr;
            // A list takes two words per waiting check. Its count then returns to zero and serves
            // as the write position of the second walk.
            if (scmAllocateCompilerMemory_krv(ci, 2 * i->checkListCount * static_cast<u32>(sizeof(u32)), &p) != SCM_OK ||
                p == nullptr) {
                i->checkListCount = 0;
                return SCM_E_OUTOFMEMORY;
            }
            i->checkList = static_cast<u32*>(p);
            i->checkListCount = 0;
            any = true;
        }
        if (!any)
            continue;
        // The condition must accept exactly the entries counted above, because the lists were
        // sized for them. Three checks give six words; the third pair lands at 4 and 5, and the
        // count ends at 3 again.
        eachWait(dag, node, [&](const DAG_EDGE_HISTORY_KRV_tag& x, MIR_INST_KRV* p, MIR_INST_KRV* c) {
            bool counted = (x.type == SCM_CONFLICT_RAW && scmDagIsCheck_krv(c) && scmDagIsLong_krv(p)) ||
                           (x.type == SCM_CONFLICT_WAW && scmDagIsCheck_krv(c) && scmDagIsLong_krv(p) && c->checkedLoad == p);
            if (!counted || p->checkList == nullptr)
                return;
            p->checkList[2 * p->checkListCount] = x.to;
            p->checkList[2 * p->checkListCount + 1] = x.toPos;
            ++p->checkListCount;
        });
    }
    return SCM_OK;
}

void scmUpdateMinUsedDRPassAndMaxDRPassInPathIPS_krv(DAG_tag* dag, u32 from, u32 fromPos, u32 to, u32 toPos,
                                                     i32 passChanged) {
    (void)fromPos; (void)toPos;
    const DAG_NODE_KRV_tag& f = dag->nodes[from];
    const DAG_NODE_KRV_tag& t = dag->nodes[to];
    if (!passChanged && f.loadDepth >= t.loadDepth && f.maxDrPassInPath >= t.maxDrPassInPath)
        return;
    // A changed pass or depth can travel to every node above it, so the whole post order is
    // redone; it must already match the current edges.
    for (u32 k = 0; k < dag->postOrderCount; ++k)
        span(dag, dag->nodes[k].postOrder);
}

i32 scmCalcDROut_krv(DAG_tag* dag, SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILERINFO_KRV* ci = sh->compilerInfo;
    if (dag->drOut != nullptr)
        scmFreeCompilerMemory_krv(ci, dag->drOut);
    dag->drOut = nullptr;
    dag->drOutCount = 0;
    // drOut has one entry for each step from pass p to p + 1, so a value made in pass 0 and read
    // in pass maxDrPass crosses all of them.
    const u32 passes = dag->maxDrPass;
    if (passes == 0)
        return SCM_OK;
    void* out = nullptr;
    void* work = nullptr;
    if (scmAllocateCompilerMemory_krv(ci, passes * static_cast<u32>(sizeof(u32)), &out) != SCM_OK || out == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (scmAllocateCompilerMemory_krv(ci, passes * static_cast<u32>(sizeof(u32)), &work) != SCM_OK || work == nullptr) {
        scmFreeCompilerMemory_krv(ci, out);
        return SCM_E_OUTOFMEMORY;
    }
    u32* drOut = static_cast<u32*>(out);
    u32* wk = static_cast<u32*>(work);
    std::memset(drOut, 0, passes * sizeof(u32));
    for (u32 node = 0; node < dag->nodeCount; ++node) {
        const DAG_NODE_KRV_tag& n = dag->nodes[node];
        if (n.instCount == 0 || n.insts[0] == nullptr || scmIsChk_krv(n.insts[0]->opcode) || n.succEdges == nullptr)
            continue;
        // A register result is one to four channels wide, so a node of four members contributes at
        // most 16.
        u32 w = 0;
        for (u32 k = 0; k < n.instCount && k < 4; ++k)
            if (n.insts[k] != nullptr && (n.insts[k]->opcode & SCM_EUA_DST) && n.insts[k]->dstKind == SCM_MK_R)
                w += (n.insts[k]->auxValue & 3u) + 1;
        w &= 0xFFu;
        if (w == 0)
            continue;
        std::memset(wk, 0, passes * sizeof(u32));
        const u32 p0 = n.insts[0]->drPass;
        u32 H = 0;
        for (DAG_EDGE_KRV_tag* e = n.succEdges; e != nullptr; e = e->nextSucc) {
            for (u32 h = e->history; h != SCM_DAG_NONE; h = dag->edgePool[h].prev) {
                const DAG_EDGE_HISTORY_KRV_tag& x = dag->edgePool[h];
                if (x.type != SCM_CONFLICT_RAW || x.to >= dag->nodeCount)
                    continue;
                const MIR_INST_KRV* c = dag->nodes[x.to].insts[x.toPos & 3];
                if (c == nullptr || scmIsChk_krv(c->opcode) || c->drPass <= H)
                    continue;
                // The consumer keeps min(w, its own width) channels alive in every pass from p0 up
                // to the one before its own. With w = 4, p0 = 1 and a two-channel consumer in pass
                // 3, wk[1] and wk[2] become 2. A consumer in pass p0 fills nothing.
                const u32 P = c->drPass < passes ? c->drPass : passes;
                const u32 cnt = w < (c->auxValue & 3u) + 1 ? w : (c->auxValue & 3u) + 1;
                for (u32 p = p0; p < P; ++p)
                    if (wk[p] < cnt)
                        wk[p] = cnt;
                H = P;
            }
        }
        if (H == 0)
            continue;
        for (u32 p = H - 1; p >= 1; --p)
            if (wk[p - 1] < wk[p])
                wk[p - 1] = wk[p];
        // Carrying values backwards can also fill passes before p0; starting the sum at p0 keeps
        // those out of the total.
        for (u32 p = p0; p < H; ++p)
            drOut[p] += wk[p];
    }
    scmFreeCompilerMemory_krv(ci, work);
    // The DAG owns the array from here on; scmDeallocateDagIPS_krv or the next call frees it.
    dag->drOut = drOut;
    dag->drOutCount = passes;
    return SCM_OK;
}

void scmDumpGvEdge_krv(MIR_INST_KRV* from, MIR_INST_KRV* to, char* out, u32 size) {
    char local[64];
    char a[24], b[24];
    // Producer 12 and check 7 give "12->Chk7". The label is cut to size, and a null or empty
    // buffer is left alone.
    int_snprintf(a, sizeof(a), scmIsChk_krv(from->opcode) ? "Chk%d" : "%d", static_cast<int>(from->poolIndex));
    int_snprintf(b, sizeof(b), scmIsChk_krv(to->opcode) ? "Chk%d" : "%d", static_cast<int>(to->poolIndex));
    int_snprintf(local, sizeof(local), "%s->%s", a, b);
    if (out != nullptr && size > 0)
        int_snprintf(out, size, "%s", local);
}
