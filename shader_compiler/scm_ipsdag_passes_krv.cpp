// DR passes of the IPS DAG: the summary of a node's members and the rise of
// the passes behind a new edge (see scm_ipsdag.h). An instruction's DR pass
// counts the waits for long-latency results that lie before it.

#include "scm_ipsdag.h"

namespace {

bool memberLong(const MIR_INST_KRV* i) { return INST_CAUSES_DEPENDENCY(i->opcode) != 0; }
bool memberCheck(const MIR_INST_KRV* i) { return (i->mirFlags & SCM_MIRF_CHECK) != 0; }

// The pass the consumer member at toPos needs from the producer member at
// fromPos, and the consumer's own base pass.
bool needsRise(DAG_tag* dag, u32 from, u32 fromPos, u32 to, u32 toPos, u32* needed) {
    const DAG_NODE_KRV_tag& f = dag->nodes[from];
    const DAG_NODE_KRV_tag& t = dag->nodes[to];
    const MIR_INST_KRV* prod = f.insts[fromPos];
    const MIR_INST_KRV* cons = t.insts[toPos];
    // An empty slot on either side never forces a rise, and *needed keeps whatever the caller put
    // there; both callers start it at 0.
    if (prod == nullptr || cons == nullptr)
        return false;
    bool toLong = memberLong(cons) || (t.info & SCM_DAGI_LONG);
    // A node with a long-latency member stores a pass one above its base, so the base is drPass -
    // 1. The zero test keeps the unsigned subtraction from wrapping.
    u32 base = toLong && t.drPass > 0 ? t.drPass - 1 : t.drPass;
    u32 need;
    // A check needs the producer's full pass, any other consumer of a long producer one less. With
    // a long producer node at drPass 2, a check needs 2 and an ordinary member needs 1.
    if (memberCheck(cons) || (f.info & SCM_DAGI_CHECK))
        need = f.drPass;
    else if ((memberLong(prod) || (f.info & SCM_DAGI_LONG)) && f.drPass > 0)
        need = f.drPass - 1;
    else
        need = f.drPass;
    *needed = need;
    return need > base;
}

// Writes the new pass into the consumer member only, then lets the node summary carry it to the
// other members, since the summary takes the highest base pass. With need 2, a long consumer gets
// 3, which the summary reads back as base 2.
void raise(DAG_tag* dag, u32 to, u32 toPos, u32 need, u32* maxPass) {
    MIR_INST_KRV* cons = dag->nodes[to].insts[toPos];
    cons->drPass = memberLong(cons) ? need + 1 : need;
    u32 pass = 0;
    scmUpdateWholeNodeInfoIPS_krv(dag, to, 1, 0, &pass);
    if (pass > *maxPass)
        *maxPass = pass;
}

}  // namespace

// With setPasses 0 the stored passes stay as they are and nodePass receives the node's existing
// drPass; the info bits are rebuilt either way.
void scmUpdateWholeNodeInfoIPS_krv(DAG_tag* dag, u32 node, i32 setPasses, i32 setCheckBit, u32* nodePass) {
    DAG_NODE_KRV_tag& n = dag->nodes[node];
    u32 m = 0;
    bool isLong = false, sample = false, branch = false, check = false, alpha = false;
    for (u32 k = 0; k < n.instCount && k < 4; ++k) {
        const MIR_INST_KRV* i = n.insts[k];
        if (i == nullptr)
            continue;
        bool l = memberLong(i);
        u32 p = l ? (i->drPass > 0 ? i->drPass - 1 : 0) : i->drPass;
        if (p > m)
            m = p;
        u32 op = i->opcode & 0xFFFFu;
        isLong = isLong || l;
        sample = sample || (op >= 0x0F00 && op <= 0x0FFF && op != 0x0FF0);
        branch = branch || (!l && (i->opcode & (1u << 25)));
        check = check || memberCheck(i);
        alpha = alpha || (i->mirFlags & SCM_MIRF_ALPHA);
    }
    if (setPasses) {
        // Runs after the maximum is complete, because every member must share one base pass m:
        // long members then hold m + 1, the others m.
        for (u32 k = 0; k < n.instCount && k < 4; ++k)
            if (n.insts[k] != nullptr)
                n.insts[k]->drPass = memberLong(n.insts[k]) ? m + 1 : m;
        n.drPass = isLong ? m + 1 : m;
    }
    if (nodePass != nullptr)
        *nodePass = n.drPass;
    u8 keep = static_cast<u8>(n.info & ~(SCM_DAGI_LONG | SCM_DAGI_BRANCH | SCM_DAGI_SAMPLE | SCM_DAGI_ALPHA));
    keep |= (isLong ? SCM_DAGI_LONG : 0) | (branch ? SCM_DAGI_BRANCH : 0) | (sample ? SCM_DAGI_SAMPLE : 0) |
            (alpha ? SCM_DAGI_ALPHA : 0);
    // Unless the caller asks for it, the check bit survives untouched, so raising a pass never
    // changes a node's check status.
    if (setCheckBit)
        keep = static_cast<u8>((keep & ~SCM_DAGI_CHECK) | (check ? SCM_DAGI_CHECK : 0));
    n.info = keep;
}

u32 scmUpdateDRPassIPS_krv(DAG_tag* dag, u32 from, u32 fromPos, u32 to, u32 toPos, i32* drPassChanged) {
    u32 need = 0;
    // Starting from the current maximum means dag->maxDrPass can only grow here.
    u32 maxPass = dag->maxDrPass;
    bool rose = needsRise(dag, from, fromPos, to, toPos, &need);
    if (rose) {
        raise(dag, to, toPos, need, &maxPass);
        scmUpdateDRPassRecursivelyIPS_krv(dag, to, &maxPass);
    }
    if (drPassChanged != nullptr)
        *drPassChanged = rose ? 1 : 0;
    dag->maxDrPass = maxPass;
    return rose ? 1u : 0u;
}

// Expects edge marks to be 0 on entry and leaves them 0. It ends because the graph has no cycles.
void scmUpdateDRPassRecursivelyIPS_krv(DAG_tag* dag, u32 node, u32* maxPass) {
    for (DAG_EDGE_KRV_tag* e = dag->nodes[node].succEdges; e != nullptr; e = e->nextSucc) {
        u32 need = 0;
        if (needsRise(dag, node, e->fromPos, e->to, e->toPos, &need))
            raise(dag, e->to, e->toPos, need, maxPass);
        else
            e->mark = 1;
    }
    // The mark records the first loop's decision: asking needsRise again would say no, since the
    // successor has been raised already. Only edges that caused a rise are followed further.
    for (DAG_EDGE_KRV_tag* e = dag->nodes[node].succEdges; e != nullptr; e = e->nextSucc) {
        if (e->mark == 1)
            e->mark = 0;
        else
            scmUpdateDRPassRecursivelyIPS_krv(dag, e->to, maxPass);
    }
}
