#include "kit/ra_kit.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <random>

#include "scm_dfa.h"
#include "scm_stages.h"

namespace scmkit {

int32_t buildGraph(SCM_SHADER_INFO_KRV* sh, uint32_t cls, COLORING_INFO_KRV* g) {
    int32_t r = SCM_OK;
    if (cls == SCM_CLASS_CRF) {
        r = static_cast<int32_t>(scmDoCrfDataFlowAnalysis_krv(sh));
    } else {
        scmSetRegisterAllocType_krv(sh, cls);
        scmFreeWebsDefsUsesSpace(sh);
        scmFreeRoutineFlowSpace(sh);
        r = scmAllocateWebsSpace_krv(sh);
        if (r >= 0)
            r = scmMakeWebs_krv(sh);
        if (r >= 0 && sh->compileState->webs->count != 0)
            r = scmLiveVarAnalysis_krv(sh);
    }
    if (r < 0)
        return r;
    scmSetRegisterAllocType_krv(sh, cls);
    r = scmRaPrepareGraph_krv(sh, g, cls == SCM_CLASS_CRF);
    if (r < 0 || g->nodeCount == 0)
        return r;
    return scmSetRegisterInterferences_krv(sh, g);
}

std::string checkGraph(const COLORING_INFO_KRV* g, bool degrees) {
    std::string out;
    char b[160];
    for (uint32_t i = 0; i < g->capacity && out.size() < 2000; ++i) {
        const uint32_t* row = scmGraphRow(g, i);
        uint32_t bits = 0;
        for (uint32_t j = 0; j < g->capacity; ++j) {
            if (!scmBitTest(row, j))
                continue;
            bits++;
            if (j == i) {
                std::snprintf(b, sizeof(b), "node %u interferes with itself\n", i);
                out += b;
            }
            if (!scmBitTest(scmGraphRow(g, j), i)) {
                std::snprintf(b, sizeof(b), "edge %u-%u has no mirror\n", i, j);
                out += b;
            }
            if (i >= g->nodeCount || j >= g->nodeCount) {
                std::snprintf(b, sizeof(b), "edge %u-%u beyond the %u nodes\n", i, j, g->nodeCount);
                out += b;
            }
        }
        if (degrees && i < g->nodeCount && bits != g->nodes[i].degree) {
            std::snprintf(b, sizeof(b), "node %u: degree %u, %u bits\n", i, g->nodes[i].degree, bits);
            out += b;
        }
    }
    return out;
}

MIR_INST_KRV* guard(MIR_INST_KRV* m, uint32_t p, uint32_t negate) {
    m->pred[SCM_PRED_GUARD].valid = 1;
    m->pred[SCM_PRED_GUARD].reg = p;
    m->pred[SCM_PRED_GUARD].negate = negate;
    return m;
}

GraphFixture::~GraphFixture() {
    if (graph.nodes != nullptr)
        scmFreeNodesSpace_krv(kit.shader(), &graph);
}

MIR_INST_KRV* GraphFixture::load(uint32_t reg, uint32_t value) {
    MIR_INST_KRV* m = program.emit(0, EU_OP_MOVIMM);
    m->dstReg = reg;
    m->dstKind = SCM_MK_R;
    m->src[0] = MirKit::imm(value != 0 ? value : reg * 3u + 1u);
    return m;
}

MIR_INST_KRV* GraphFixture::input(uint32_t slot, uint32_t channel) {
    return load(SCM_REG_INPUT_BASE + 4u * slot + channel);
}

MIR_INST_KRV* GraphFixture::compare(uint32_t p, uint32_t r) {
    MIR_INST_KRV* m = program.emit(0, EU_OP_FCMP);
    m->dstReg = p;
    m->dstKind = SCM_MK_P;
    m->compareMode = SCM_CMP_GT;
    m->src[0] = MirKit::reg(r);
    m->src[1] = MirKit::immf(0.0f);
    return m;
}

int32_t GraphFixture::build() {
    if (!built_) {
        program.link();
        built_ = true;
    }
    int32_t r = buildAll(kit.shader());
    if (r < 0)
        return r;
    return buildGraph(kit.shader(), cls_, &graph);
}

// ---------------------------------------------------------------------------
// Executable programs.
// ---------------------------------------------------------------------------
namespace {

struct AllocGen {
    std::mt19937 g;
    FlowProgram& p;
    const AllocProgramOptions& o;
    uint32_t rnd(uint32_t n) { return n == 0 ? 0u : g() % n; }
    uint32_t reg() { return rnd(o.vectors * 4u); }
    uint32_t pred() { return 4100u + 4u * rnd(o.predicates); }
    uint32_t counter = 0;

    MIR_INST_KRV* imm(uint32_t r, float v) {
        MIR_INST_KRV* m = p.emit(0, EU_OP_MOVIMM);
        m->dstReg = r;
        m->dstKind = SCM_MK_R;
        m->src[0] = MirKit::immf(v);
        return m;
    }
    MIR_INST_KRV* cmp(uint32_t pr, uint32_t r) {
        MIR_INST_KRV* m = p.emit(0, EU_OP_FCMP);
        m->dstReg = pr;
        m->dstKind = SCM_MK_P;
        m->compareMode = SCM_CMP_GT;
        m->src[0] = MirKit::reg(r);
        m->src[1] = MirKit::reg(reg());   // a register: the encoder has no immediate form of FCMP
        return m;
    }
    MIR_INST_KRV* label() { return p.alu(0, reg(), reg()); }
    void op() {
        const uint32_t kind = rnd(6);
        if (kind == 0) {
            // A repeated instruction on whole vectors.
            MIR_INST_KRV* m = p.alu(0, 4u * rnd(o.vectors), 4u * rnd(o.vectors), 4u * rnd(o.vectors));
            m->opcode = rnd(2) ? EU_OP_FMUL : EU_OP_FADD;
            m->auxValue = 1 + rnd(3);
            return;
        }
        MIR_INST_KRV* m = p.alu(0, reg(), reg(), reg());
        if (kind == 1)
            m->opcode = EU_OP_FMUL;
        if (kind == 2 && o.predicates != 0)
            guard(m, pred(), rnd(2));
        if (kind == 3 && o.predicates != 0)
            cmp(pred(), reg());
    }
    void item(uint32_t depth) {
        const uint32_t k = rnd(o.branches && depth < 2 ? 8 : 5);
        if (k < 5) {
            op();
        } else if (k < 7 && o.predicates != 0) {
            // if (p) ... else ...
            MIR_INST_KRV* ifb = p.branch(0, EU_OP_B, SCM_FLOW_IF_PRED, nullptr);
            ifb->src[0] = MirKit::pred(pred());
            ifb->compareMode = SCM_CMP_NONE;
            seq(depth + 1);
            MIR_INST_KRV* elseb = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_ELSE, nullptr);
            ifb->branchTarget = label();
            seq(depth + 1);
            elseb->branchTarget = label();
        } else {
            // Three iterations counted in a register of its own: the loop
            // head tests and leaves, the loop end jumps back to the head.
            const uint32_t c = 4u * o.vectors + 4u * (counter++);
            imm(c, 0.0f);
            MIR_INST_KRV* head = p.branch(0, EU_OP_B_2SRC, SCM_FLOW_LOOP, nullptr);
            head->compareMode = SCM_CMP_GE;
            head->src[0] = MirKit::reg(c);
            head->src[1] = MirKit::immf(3.0f);
            seq(depth + 1);
            MIR_INST_KRV* inc = p.alu(0, c, c);
            inc->opcode = EU_OP_FADD;
            inc->src[1] = MirKit::immf(1.0f);
            p.branch(0, EU_OP_B_2SRC, SCM_FLOW_ENDLOOP, head);
            head->branchTarget = label();
        }
    }
    void seq(uint32_t depth) {
        const uint32_t n = 1 + rnd(3);
        for (uint32_t i = 0; i < n; ++i)
            item(depth);
    }
};

}  // namespace

void emitAllocProgram(FlowProgram& p, const AllocProgramOptions& o) {
    AllocGen gen{std::mt19937(o.seed * 7919u + 17u), p, o};
    for (uint32_t r = 0; r < o.vectors * 4u; ++r)
        gen.imm(r, static_cast<float>(gen.rnd(64)) / 16.0f - 1.0f);
    for (uint32_t k = 0; k < o.predicates; ++k)
        gen.cmp(4100u + 4u * k, gen.reg());
    for (uint32_t i = 0; i < o.items; ++i)
        gen.item(0);
    // Every temporary and predicate reaches the end.
    for (uint32_t k = 0; k < o.predicates; ++k)
        guard(p.alu(0, gen.reg(), gen.reg(), gen.reg()), 4100u + 4u * k);
    const uint32_t regs = o.vectors * 4u;
    for (uint32_t s = 0; s < o.outputs; ++s)
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t out = SCM_REG_OUTPUT_BASE + 4u * s + c;
            const uint32_t i = 4u * s + c;
            p.alu(0, out, i % regs, (i + regs / 2u + 1u) % regs);
            for (uint32_t r = i + o.outputs * 4u; r < regs; r += o.outputs * 4u)
                p.alu(0, out, out, r);
        }
}

int32_t allocateRegisters(SCM_SHADER_INFO_KRV* sh) {
    int32_t r = scmPredRegisterAlloc_krv(sh);
    if (r < 0)
        return r;
    return scmCrfRegisterAlloc_krv(sh);
}

// ---------------------------------------------------------------------------
// Allocation checker.
// ---------------------------------------------------------------------------
AllocationChecker::AllocationChecker() { scmSetAllocationHook_krv(&AllocationChecker::hook, this); }
AllocationChecker::~AllocationChecker() { scmSetAllocationHook_krv(nullptr, nullptr); }

void AllocationChecker::hook(void* user, SCM_SHADER_INFO_KRV* sh, const COLORING_INFO_KRV* g, uint32_t cls,
                             uint32_t K) {
    static_cast<AllocationChecker*>(user)->check(sh, g, cls, K);
}

namespace {

uint32_t width(const ADJACENCY_INFO_KRV& n) { return (n.defFlags & SCM_DEF_WIDTH_MASK) >> SCM_DEF_WIDTH_SHIFT; }
uint32_t pos(const ADJACENCY_INFO_KRV& n) { return (n.defFlags & SCM_DEF_CHANPOS_MASK) >> SCM_DEF_CHANPOS_SHIFT; }

std::set<uint32_t> occupied(const ADJACENCY_INFO_KRV& n) {
    std::set<uint32_t> r;
    if (n.defFlags & SCM_DEF_INDEXED_RANGE) {
        for (uint32_t k = 0; k < std::max(1u, width(n) * 4u); ++k)
            r.insert(n.color + k);
    } else {
        r.insert(n.color);
    }
    return r;
}

}  // namespace

void AllocationChecker::check(SCM_SHADER_INFO_KRV* sh, const COLORING_INFO_KRV* g, uint32_t cls, uint32_t K) {
    char b[200];
    auto problem = [&](const char* text) {
        if (problems.size() < 4000)
            problems += text;
    };
    (cls == SCM_CLASS_CRF ? crfRuns : predRuns)++;
    auto kept = [&](uint32_t i) { return !(g->nodes[i].state & SCM_NODE_SPILL) && g->nodes[i].color != SCM_NONE; };
    for (uint32_t i = 0; i < g->nodeCount; ++i) {
        const ADJACENCY_INFO_KRV& n = g->nodes[i];
        if (!kept(i))
            continue;
        const bool ioIn = (n.defFlags & SCM_DEF_IO_REG) && n.reg >= SCM_REG_INPUT_BASE && n.reg <= SCM_REG_INPUT_END;
        for (uint32_t r : occupied(n))
            if (r >= K && !ioIn) {
                std::snprintf(b, sizeof(b), "class %u node %u (reg 0x%x) has colour %u, limit %u\n", cls, i, n.reg, r, K);
                problem(b);
            }
        for (uint32_t j = i + 1; j < g->nodeCount; ++j) {
            if (!kept(j) || !scmInterferenceExists_krv(g, i, j))
                continue;
            // The webs of one I/O register all live in its mapped register, one after the other.
            if ((n.defFlags & g->nodes[j].defFlags & SCM_DEF_IO_REG) && n.reg == g->nodes[j].reg)
                continue;
            std::set<uint32_t> a = cls == SCM_CLASS_CRF ? occupied(n) : std::set<uint32_t>{n.color};
            for (uint32_t r : cls == SCM_CLASS_CRF ? occupied(g->nodes[j]) : std::set<uint32_t>{g->nodes[j].color})
                if (a.count(r) != 0) {
                    std::snprintf(b, sizeof(b), "class %u nodes %u (0x%x) and %u (0x%x) interfere and share %u\n", cls, i,
                                  n.reg, j, g->nodes[j].reg, r);
                    problem(b);
                }
        }
        if (cls != SCM_CLASS_CRF)
            continue;
        if (ioIn) {
            const uint32_t slot = (n.reg - SCM_REG_INPUT_BASE) / 4u;
            if (static_cast<int32_t>(n.color) != sh->inputMap.entry[slot][n.reg & 3u].reg) {
                std::snprintf(b, sizeof(b), "input 0x%x at %u, mapped to %d\n", n.reg, n.color,
                              sh->inputMap.entry[slot][n.reg & 3u].reg);
                problem(b);
            }
        } else if ((n.defFlags & SCM_DEF_IO_REG) && n.reg >= SCM_REG_OUTPUT_BASE && n.reg < SCM_REG_HS_OUTPUT_BASE) {
            const uint32_t slot = (n.reg - SCM_REG_OUTPUT_BASE) / 4u;
            if (slot < SCM_IO_SLOTS && static_cast<int32_t>(n.color) != sh->outputMap.entry[slot][n.reg & 3u].reg) {
                std::snprintf(b, sizeof(b), "output 0x%x at %u, mapped to %d\n", n.reg, n.color,
                              sh->outputMap.entry[slot][n.reg & 3u].reg);
                problem(b);
            }
        }
        if ((n.defFlags & SCM_DEF_INDEXED_RANGE) && width(n) != 0 && (n.color & 3u) != 0) {
            std::snprintf(b, sizeof(b), "range 0x%x starts at %u, not a whole vector\n", n.reg, n.color);
            problem(b);
        }
        if ((n.defFlags & SCM_DEF_VECTOR_MEMBER) && !(n.defFlags & (SCM_DEF_IO_REG | SCM_DEF_INDEXED_RANGE))) {
            for (uint32_t j = 0; j < g->nodeCount; ++j) {
                const ADJACENCY_INFO_KRV& m = g->nodes[j];
                if (j == i || !kept(j) || !(m.defFlags & SCM_DEF_VECTOR_MEMBER) || m.group != n.group ||
                    (m.defFlags & (SCM_DEF_IO_REG | SCM_DEF_INDEXED_RANGE)))
                    continue;
                if ((m.color >> 2) != (n.color >> 2) || ((m.color - pos(m)) & 3u) != ((n.color - pos(n)) & 3u)) {
                    std::snprintf(b, sizeof(b), "group %u: position %u at %u, position %u at %u\n", n.group, pos(n),
                                  n.color, pos(m), m.color);
                    problem(b);
                }
            }
        }
    }
    if (cls == SCM_CLASS_PRED) {
        SCM_COMPILE_STATE_KRV* s = sh->compileState;
        for (uint32_t w = 0; w < s->webs->count; ++w) {
            const uint32_t p = s->webs->webs[w].color;
            const uint32_t first = s->webs->webs[w].firstDef;
            const uint32_t reg = first < s->defs->count ? s->defs->defs[first].reg : SCM_NONE;
            const bool always = reg == SCM_PRED_ALWAYS;
            if ((always && p != 7) || (!always && (p == 0 || p == 7 || p > 16))) {
                std::snprintf(b, sizeof(b), "predicate web %u (p[%u]) given P%u\n", w, reg, p);
                problem(b);
            }
        }
    }
}

}  // namespace scmkit
