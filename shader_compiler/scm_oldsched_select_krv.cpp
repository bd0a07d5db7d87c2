// The older list scheduler: the choice of one cycle's node (see
// scm_oldsched.h); whether a combination may issue is asked of the older
// combiner.

#include "scm_oldsched.h"
#include "scm_oldcombine.h"

namespace {

u32 pinClassOf(const MIR_INST_KRV* m) {
    return static_cast<u32>((m->mirFlags & SCM_MIRF_PIN_MASK) >> SCM_MIRF_PIN_SHIFT);
}

const COMBINE_KRV* comboOf(COMBINE_SET_KRV* set, const MIR_INST_KRV* m) {
    if (set == nullptr)
        return nullptr;
    const COMBINE_KRV* c = scmCombineAt_krv(set, m->combineIndex);
    return c == nullptr || c->instCount == 0 ? nullptr : c;
}

bool liveNode(const DAG_tag* dag, const MIR_INST_KRV* m) {
    return m != nullptr && m->dagNode < dag->nodeCount && dag->nodes[m->dagNode].insts[0] == m;
}

// The nodes of the members of j's combination, or of the chain of
// forwarding members from j when no combination holds it; 0 when a member
// is not a node of this block (no pair can follow then).
u32 membersOf(const DAG_tag* dag, const COMBINE_KRV* c, const MIR_INST_KRV* j, u32 members[4]) {
    u32 count = 0;
    if (c != nullptr) {
        for (u32 k = 0; k < c->instCount && k < 4; ++k) {
            const MIR_INST_KRV* m = c->insts[k];
            if (m == nullptr || m->dagNode >= dag->nodeCount)
                return 0;
            members[count++] = m->dagNode;
        }
        return count;
    }
    for (const MIR_INST_KRV* m = j; m != nullptr && count < 4;) {
        if (!liveNode(dag, m))
            return 0;
        members[count++] = m->dagNode;
        m = (m->mirFlags & SCM_MIRF_GROUP_NEXT) ? m->groupLeader : nullptr;
    }
    return count;
}

// A chain of forwarding members that no combination holds starts only when
// it can issue back to back, as a registered combination does: every member
// ready and every predecessor outside the chain issued (else the pair it
// opens could wait for ever on a node the pairing mode keeps back).
bool chainReady(const DAG_tag* dag, const u32* members, u32 count, u32 cycle) {
    i64 outside = 0;
    for (u32 k = 0; k < count; ++k) {
        const DAG_NODE_KRV_tag& n = dag->nodes[members[k]];
        if (n.readyCycle > cycle)
            return false;
        outside += n.predCount;
        for (const DAG_EDGE_KRV_tag* e = n.succEdges; e != nullptr; e = e->nextSucc)
            for (u32 i = 0; i < count; ++i)
                if (e->to == members[i]) {
                    --outside;
                    break;
                }
    }
    return outside < 1;
}

// A member not ready before a later cycle: waiting may let the combination issue.
bool memberLater(const DAG_tag* dag, const u32* members, u32 count, u32 cycle) {
    for (u32 k = 0; k < count; ++k)
        if (dag->nodes[members[k]].readyCycle > cycle)
            return true;
    return false;
}

// A member of an unregistered chain whose member before it has not issued:
// it issues only right after that one, in pairing mode.
bool waitsForItsChain(const DAG_tag* dag, const MIR_INST_KRV* j) {
    const MIR_INST_KRV* p = j->prev;   // an instruction not yet issued keeps its old neighbours
    return liveNode(dag, p) && (p->mirFlags & SCM_MIRF_GROUP_NEXT) && p->groupLeader == j;
}

u32 positionIn(const DAG_tag* dag, u32 node) {
    for (u32 k = 0; k < dag->readyCount; ++k)
        if (dag->readyList[k] == node)
            return k;
    return SCM_DAG_NONE;
}

// Releases a held producer (and the members its result forwards to): it
// counts in its pass again under check mode 3.
void release(DAG_tag* dag, const BASIC_BLOCK* bb, MIR_INST_KRV* m, const SCHEDULER_OPTIONS_KRV* options) {
    for (u32 guard = 0; m != nullptr && guard < 4; ++guard) {
        m->mirFlags &= ~SCM_MIRF_HELD;
        if (!scmDagIsCheck_krv(m) && options->checkMode == 3 && dag->passOpenCount != nullptr &&
            m->drPass <= bb->maxDrPass)
            ++dag->passOpenCount[m->drPass];
        if (!(m->mirFlags & SCM_MIRF_GROUP_NEXT) || m->next == nullptr || m->next != m->groupLeader)
            return;
        m = m->next;
    }
}

}  // namespace

u32 scmSelectInstToSchedule_krv(DAG_tag* dag, BASIC_BLOCK* block, u32* outNode, u32* outPos,
                                SCHEDULER_OPTIONS_KRV* options, u32 cycle, COMBINE_SET_KRV* set) {
    if (dag->readyCount == 0)
        return 0;
    // A lone ready branch or pinned instruction waits for the other roots.
    if (dag->readyCount == 1 && dag->rootCount > 1) {
        const MIR_INST_KRV* m = dag->nodes[dag->readyList[0]].insts[0];
        if (m != nullptr && ((m->opcode & SCM_EUA_BRANCH) || pinClassOf(m) != 0))
            return 0;
    }
    // Pairing mode: the next member issues, or nothing does.
    if (dag->groupOpen) {
        for (u32 k = 0; k < dag->readyCount; ++k) {
            MIR_INST_KRV* m = dag->nodes[dag->readyList[k]].insts[0];
            if (m == nullptr || m != dag->groupNext)
                continue;
            *outNode = dag->readyList[k];
            *outPos = k;
            dag->groupNext = (m->mirFlags & SCM_MIRF_GROUP_NEXT) ? m->groupLeader : nullptr;
            if (dag->groupNext == m || !liveNode(dag, dag->groupNext)) {   // the pair closes
                dag->groupOpen = 0;
                dag->groupNext = nullptr;
            }
            return 1;
        }
        return 0;
    }
    SCM_SHADER_INFO_KRV* sh = dag->shaderInfo;
    const bool firstLoadMarked = (sh->compileState->stateFlags2 & 0x1u) != 0;
    u32 best = SCM_DAG_NONE, bestPos = SCM_DAG_NONE;
    bool waitingHelps = false;   // a node refused now may be allowed in a later cycle
    for (u32 k = 0; k < dag->readyCount; ++k) {
        const u32 m = dag->readyList[k];
        const MIR_INST_KRV* j = dag->nodes[m].insts[0];
        if (j == nullptr)
            continue;
        if (j->blockIndex == 2 && cycle == 0 && firstLoadMarked && !(j->mirFlags & SCM_MIRF_FIRST_VS_ILD)) {
            waitingHelps = true;
            continue;
        }
        const COMBINE_KRV* c = comboOf(set, j);
        if (c != nullptr || (j->mirFlags & SCM_MIRF_GROUP_NEXT)) {
            u32 members[4];
            const u32 count = membersOf(dag, c, j, members);
            const bool ready = c != nullptr ? scmCheckComboReadyForSchedule_krv(dag, m, set, cycle) != 0
                                            : count == 0 || chainReady(dag, members, count, cycle);
            if (!ready) {
                waitingHelps |= memberLater(dag, members, count, cycle);
                continue;
            }
        }
        if (c == nullptr && waitsForItsChain(dag, j))
            continue;
        if (pinClassOf(j) == 1 && (dag->readyCount > 1 || dag->rootCount > 1))
            continue;
        if (m < best) {
            best = m;
            bestPos = k;
        }
    }
    if (best == SCM_DAG_NONE) {
        if (dag->readyCount != dag->rootCount)
            return 0;
        // Every root is ready: a held producer is released first.
        for (u32 k = 0; k < dag->readyCount; ++k) {
            MIR_INST_KRV* m = dag->nodes[dag->readyList[k]].insts[0];
            if (m != nullptr && (m->mirFlags & SCM_MIRF_HELD)) {
                release(dag, block, m, options);
                return 0;
            }
        }
        // Nothing is allowed, and unless waiting helps nothing ever will be:
        // the oldest ready node issues.
        if (waitingHelps)
            return 0;
        for (u32 k = 0; k < dag->readyCount; ++k) {
            const u32 m = dag->readyList[k];
            if (dag->nodes[m].insts[0] != nullptr && m < best) {
                best = m;
                bestPos = k;
            }
        }
        if (best == SCM_DAG_NONE)
            return 0;
    }
    // A member of a combination: its first member issues in its place.
    const MIR_INST_KRV* w = dag->nodes[best].insts[0];
    const COMBINE_KRV* c = comboOf(set, w);
    if (c != nullptr && c->insts[0] != nullptr && c->insts[0] != w) {
        const u32 first = c->insts[0]->dagNode;
        const u32 at = first < dag->nodeCount ? positionIn(dag, first) : SCM_DAG_NONE;
        if (at != SCM_DAG_NONE) {
            best = first;
            bestPos = at;
        }
    }
    *outNode = best;
    *outPos = bestPos;
    return 1;
}
