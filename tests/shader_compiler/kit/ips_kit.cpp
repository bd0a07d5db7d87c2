/*
 * Generates seeded random MIR programs and reads back the dependence DAG of their blocks. A
 * program is emitted into routine 0 and then goes through linking, the block and flow-graph build
 * and the data-flow analysis, in that order, before a DAG is built on it. IpsBlock takes
 * hand-picked instructions along the same path. A DAG comes either from ipsDagEdges, which
 * releases it before returning, or from IpsDag, which holds it for queries until destruction.
 */
#include "kit/ips_kit.h"

#include <random>

#include "scm_combine.h"
#include "scm_opcodes.gen.h"
#include "scm_stages.h"

namespace scmkit {

namespace {

// The body works on registers 64 to 111: twelve vectors of four channels.
constexpr uint32_t kBase = 64, kVectors = 12;

// Holds the state of one program under construction. Every draw advances the one generator, so
// adding, dropping or moving a draw changes all that follows for a seed.
struct IpsGen {
    std::mt19937 g;
    FlowProgram& p;
    const IpsProgramShape& shape;
    uint32_t rnd(uint32_t n) { return g() % n; }
    uint32_t vec() { return kBase + 4 * rnd(kVectors); }
    uint32_t reg() { return vec() + rnd(4); }
    // The value is the channel count less one. Wide programs take 3 in three draws of four and 0
    // to 2 otherwise.
    uint32_t reps() { return shape.wide ? (rnd(4) == 0 ? rnd(3) : 3) : rnd(4); }
    MIR_INST_KRV* lastAlu = nullptr;

    void alu() {
        static const uint32_t ops[] = {EU_OP_FADD, EU_OP_FMUL, EU_OP_FADD, EU_OP_FMUL, EU_OP_MOV,
                                       EU_OP_MAX, EU_OP_MIN, EU_OP_FMAD};
        // The bound picks a prefix of the table: 5 stops at MOV, 7 adds MAX and MIN, 8 adds FMAD.
        // So fmad has no effect without stages, and FADD and FMUL, listed twice, come up twice as
        // often.
        const uint32_t op = ops[rnd(shape.stages ? (shape.fmad ? 8 : 7) : 5)];
        MIR_INST_KRV* m = p.emit(0, op);
        m->dstReg = shape.wide ? vec() : reg();
        m->dstKind = SCM_MK_R;
        m->auxValue = reps();
        m->src[0] = MirKit::reg(reg());
        if (op != EU_OP_MOV)
            m->src[1] = MirKit::reg(reg());
        if (op == EU_OP_FMAD)
            m->src[2] = MirKit::reg(reg());
        if (shape.stages && op != EU_OP_MOV && rnd(3) == 0)
            m->src[1] = MirKit::imm(0x3F800000u + (rnd(8) << 20));   // 1.0 to 1.875
        // A post-stage operation often takes the result of the one before.
        if (shape.stages && (op == EU_OP_MAX || op == EU_OP_MIN) && lastAlu != nullptr && rnd(2) == 0) {
            // Copying the producer's repeat count as well makes both instructions cover the same
            // number of channels. The immediate runs from 0.5 to 0.9375.
            m->src[0] = MirKit::reg(lastAlu->dstReg);
            m->src[1] = MirKit::imm(0x3F000000u + (rnd(8) << 20));
            m->auxValue = lastAlu->auxValue;
        }
        lastAlu = m;
        if (rnd(8) == 0)
            m->src[0].chanBits |= SCM_CHAN_BROADCAST;
    }
    void sample() {
        MIR_INST_KRV* m = p.emit(0, EU_OP_SAMP);
        m->dstReg = vec();
        m->dstKind = SCM_MK_R;
        m->auxValue = 3;
        // The channel mask in the low four bits is 1 to 15, never empty.
        m->texWord = (1 + rnd(15)) | (rnd(4) << 4) | (1u << 24);   // two coordinates
        m->src[0] = MirKit::reg(vec());
        m->mirFlags |= 3ull << SCM_MIRF_CHAN_SHIFT;   // reads the coordinates x and y
    }
    void special() {
        MIR_INST_KRV* m = p.emit(0, EU_OP_RCP);
        m->dstReg = reg();
        m->dstKind = SCM_MK_R;
        m->src[0] = MirKit::reg(reg());
    }
    // Keeps the largest count stored so far. After a store with auxValue 1 the entry is 2, and a
    // load draws auxValue 0 or 1, so it asks for no more channels than an emitted store wrote.
    uint32_t stored[4] = {0, 0, 0, 0};   // channels stored per spill slot (0: none yet)
    void scratch() {
        const uint32_t slot = rnd(4);
        if (stored[slot] != 0 && rnd(2) == 0) {
            MIR_INST_KRV* m = p.emit(0, EU_OP_ITML);
            m->dstReg = vec();
            m->dstKind = SCM_MK_R;
            m->auxValue = rnd(stored[slot]);
            m->src[0].kind = SCM_MK_VOID;
            m->src[1] = MirKit::imm(16 * slot);
            return;
        }
        MIR_INST_KRV* m = p.emit(0, EU_OP_ITMS);
        m->dstKind = SCM_MK_VOID;
        m->auxValue = rnd(4);
        m->src[0] = MirKit::reg(vec());
        m->src[1] = MirKit::imm(16 * slot);
        if (m->auxValue + 1 > stored[slot])
            stored[slot] = m->auxValue + 1;
    }
    void item() {
        // Of ten draws, seven give ALU work, two a sample and one a special function. Without
        // samples their two go to ALU work; groups and scratch each take one from it.
        const uint32_t k = rnd(10);
        if (shape.scratch && k == 1) {
            scratch();
            return;
        }
        if (shape.groups && k == 0) {
            // Two or three ALU instructions combined.
            const uint32_t n = 2 + rnd(2);
            MIR_INST_KRV* prev = nullptr;
            // Each member but the last gets the flag and points to its successor through
            // groupLeader; the last stays unflagged and so ends the group. The whole group counts
            // as one item of the program's length.
            for (uint32_t i = 0; i < n; ++i) {
                alu();
                MIR_INST_KRV* m = p.list(0).back();
                if (prev != nullptr) {
                    prev->mirFlags |= SCM_MIRF_GROUP_NEXT;
                    prev->groupLeader = m;
                }
                prev = m;
            }
            return;
        }
        if (k < 7 || (!shape.samples && k < 9))
            alu();
        else if (k < 9)
            sample();
        else
            special();
    }
};

}  // namespace

int32_t buildIpsProgram(MirKit& kit, FlowProgram& p, uint32_t seed, const IpsProgramShape& shape) {
    return buildIpsProgram(kit.shader(), p, seed, shape);
}

int32_t buildIpsProgram(SCM_SHADER_INFO_KRV* sh, FlowProgram& p, uint32_t seed, const IpsProgramShape& shape) {
    // The multiplier is odd, so different seeds stay different after the 32-bit wrap.
    IpsGen gen{std::mt19937(seed * 2246822519u + 7u), p, shape};
    // Writes every register that vec() and reg() can draw before the body reads one.
    for (uint32_t v = 0; v < kVectors; ++v) {
        MIR_INST_KRV* m = p.emit(0, EU_OP_CLD);
        m->dstReg = kBase + 4 * v;
        m->dstKind = SCM_MK_R;
        m->auxValue = 3;
        m->src[0] = MirKit::imm(v | (1u << 12));
    }
    uint32_t left = shape.instructions;
    while (left > 0) {
        // A chunk is 1 to 12 items and at most what is left (left 5 gives 1 to 5), so the
        // subtraction below cannot wrap. Without branches one chunk takes everything.
        const uint32_t chunk = shape.branches ? 1 + gen.rnd(left < 12 ? left : 12) : left;
        MIR_INST_KRV* skip = nullptr;
        if (shape.branches && gen.rnd(2) == 0) {
            skip = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_IF_CMP, nullptr);
            skip->compareMode = SCM_CMP_GT;
            skip->src[0] = MirKit::reg(gen.reg());
            skip->src[1] = MirKit::reg(gen.reg());
        }
        for (uint32_t i = 0; i < chunk; ++i)
            gen.item();
        left -= chunk;
        if (skip != nullptr) {
            // The branch needs an instruction to land on, even after the last chunk, so a MOV is
            // emitted as its target. It is not counted in left.
            MIR_INST_KRV* label = p.emit(0, EU_OP_MOV);
            label->dstReg = gen.reg();
            label->dstKind = SCM_MK_R;
            label->src[0] = MirKit::reg(gen.reg());
            skip->branchTarget = label;
        }
    }
    for (uint32_t v = 0; shape.outputs && v < kVectors; ++v) {
        MIR_INST_KRV* m = p.emit(0, EU_OP_MOV);
        m->dstReg = SCM_REG_OUTPUT_BASE + 4 * v;
        m->dstKind = SCM_MK_R;
        m->auxValue = 3;
        m->src[0] = MirKit::reg(kBase + 4 * v);
    }
    p.link();
    int32_t r = buildAll(sh);
    if (r != SCM_OK)
        return r;
    return scmDoALLDataFlowAnalysis_krv(sh);
}

std::vector<MIR_INST_KRV*> blockInsts(SCM_SHADER_INFO_KRV* sh, uint32_t r, uint32_t b) {
    std::vector<MIR_INST_KRV*> v;
    BASIC_BLOCK* bb = scmGetBlock_krv(sh, r, b);
    if (bb == nullptr)
        return v;
    for (MIR_INST_KRV* m = bb->firstMir; m != nullptr; m = m->next) {
        v.push_back(m);
        // The end is tested after the push, so lastMir is included and the walk does not follow
        // next beyond the block.
        if (m == bb->lastMir)
            break;
    }
    return v;
}

std::set<std::pair<MIR_INST_KRV*, MIR_INST_KRV*>> ipsDagEdges(SCM_SHADER_INFO_KRV* sh, uint32_t r, uint32_t b) {
    std::set<std::pair<MIR_INST_KRV*, MIR_INST_KRV*>> out;
    DAG_tag* dag = scmInitDAGInfoIPS_krv(sh, 1);
    if (dag == nullptr)
        return out;
    scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(r, b, dag, 1);
    // A failed build yields an empty set, and the DAG is still released below.
    if (scmBuildDagIPS_krv(r, b, dag) == SCM_OK) {
        for (uint32_t n = 0; n < dag->nodeCount; ++n)
            for (DAG_EDGE_KRV_tag* e = dag->nodes[n].succEdges; e != nullptr; e = e->nextSucc)
                for (uint32_t h = e->history; h != SCM_DAG_NONE; h = dag->edgePool[h].prev) {
                    const DAG_EDGE_HISTORY_KRV_tag& x = dag->edgePool[h];
                    out.insert({dag->nodes[x.from].insts[x.fromPos], dag->nodes[x.to].insts[x.toPos]});
                }
    }
    scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(r, b, dag, 1);
    scmDeallocateDagIPS_krv(dag);
    return out;
}

// For CLD, a is the immediate itself and b is ignored. For other operations SCM_NONE leaves that
// source as emit() set it.
MIR_INST_KRV* IpsBlock::add(uint32_t op, uint32_t dst, uint32_t a, uint32_t b, uint32_t reps) {
    MIR_INST_KRV* m = p.emit(0, op);
    m->dstReg = dst;
    m->dstKind = SCM_MK_R;
    m->auxValue = reps;
    if (op == EU_OP_CLD) {
        m->src[0] = MirKit::imm(a);
    } else {
        if (a != SCM_NONE)
            m->src[0] = MirKit::reg(a);
        if (b != SCM_NONE)
            m->src[1] = MirKit::reg(b);
    }
    if (scmDagIsSample_krv(m)) {
        m->texWord = 0xF | (1u << 24);
        m->mirFlags |= 3ull << SCM_MIRF_CHAN_SHIFT;
    }
    v.push_back(m);
    return m;
}

int32_t IpsBlock::build() {
    p.link();
    int32_t r = buildAll(kit.shader());
    return r != SCM_OK ? r : scmDoALLDataFlowAnalysis_krv(kit.shader());
}

IpsDag::IpsDag(SCM_SHADER_INFO_KRV* s, uint32_t b, bool analyse) : sh(s), block(b) {
    dag = scmInitDAGInfoIPS_krv(sh, 1);
    if (dag == nullptr)
        return;
    scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(0, b, dag, 1);
    scmSetStaticType_krv(sh, 0, static_cast<i32>(b));
    // After a failed build the analyses are skipped, but dag stays set so that the destructor
    // releases it.
    if (scmBuildDagIPS_krv(0, b, dag) != SCM_OK || !analyse)
        return;
    scmDagPostOrderTraversalIPS_krv(dag);
    scmDagComputeNodeTransitiveIPS_krv(0, b, dag);
    scmDagComputeMaxDelaysIPS_krv(0, b, dag);
    scmDagComputeTexSamChkInfoIPS_krv(0, b, dag);
}

IpsDag::~IpsDag() {
    if (dag == nullptr)
        return;
    scmFreeAllOtherSchedulerMemoryOfThisBlockIPS_krv(0, block, dag, 1);
    scmDeallocateDagIPS_krv(dag);
}

DAG_EDGE_KRV_tag* IpsDag::edge(const MIR_INST_KRV* from, const MIR_INST_KRV* to) const {
    // An instruction whose node number is outside this DAG has no edges here; the test keeps the
    // lookup within nodes.
    if (dag == nullptr || from->dagNode >= dag->nodeCount)
        return nullptr;
    for (DAG_EDGE_KRV_tag* e = dag->nodes[from->dagNode].succEdges; e != nullptr; e = e->nextSucc)
        if (e->to == to->dagNode)
            return e;
    return nullptr;
}

// Conflicts of types 0 and 2 give 5. Without an edge the walk starts at SCM_DAG_NONE and the
// result is 0.
uint32_t IpsDag::types(const MIR_INST_KRV* from, const MIR_INST_KRV* to) const {
    DAG_EDGE_KRV_tag* e = edge(from, to);
    uint32_t t = 0;
    for (uint32_t h = e != nullptr ? e->history : SCM_DAG_NONE; h != SCM_DAG_NONE; h = dag->edgePool[h].prev)
        t |= 1u << dag->edgePool[h].type;
    return t;
}

}  // namespace scmkit
