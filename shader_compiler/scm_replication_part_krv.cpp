// Partial replication over the class-0 webs: the instructions of a web
// whose definitions and uses disagree on repetition are unrolled, and the
// webs that repeated instructions tie together are found through a
// connection matrix. Nothing in the pipeline calls these operations.

#include "scm_dfa.h"
#include "scm_internal.h"
#include "scm_pass_util.h"
#include "scm_replication.h"
#include "scm_stages.h"

namespace {

u32 lo16(u32 op) { return scmEuOp16(op); }
u32 channelStep(u32 r, u32 k) { return (r & ~3u) + ((r + k) & 3u); }
bool bcast(const MIR_SRC_REG& s) { return (s.chanBits & SCM_CHAN_BROADCAST) != 0; }

bool accumulating(u32 op) {
    const u32 l = lo16(op);
    return (l & ~0x400u) == 0x0882u || (l & ~0x400u) == 0x0883u || l == 0x0802u || l == 0x0500u;
}
// The operations unrolling leaves alone apart from the accumulating ones:
// samples, scratch and memory loads, input loads, shared-memory reads.
bool memoryOrLoad(u32 op) {
    const u32 l = lo16(op);
    if (l >= 0x0F00u && l <= 0x0FFFu && l != 0x0FF0u)
        return true;
    return l == 0x0E00u || l == 0x0E01u || l == 0x1810u || l == 0x1811u || l == 0x1814u || l == 0x1815u ||
           l == 0x1818u || l == 0x1819u || (l >= 0x1880u && l <= 0x18B0u) || (l >= 0x1100u && l <= 0x1107u) ||
           (l >= 0x1120u && l <= 0x113Fu && (l & 1u) == 0);
}
bool aluLike(u32 op) { return !accumulating(op) && op != EU_OP_ITMS && !memoryOrLoad(op); }

u32 countOf(const MIR_INST_KRV* m) { return accumulating(m->opcode) ? 0u : (m->auxValue & 3u); }

// Repetitions a source reads apart from broadcast: none for the operations
// that read one value.
u32 useCount(const MIR_INST_KRV* m, const MIR_SRC_REG& s) {
    const u32 l = lo16(m->opcode);
    if (bcast(s) || l == 0x0E00u || l == 0x0E01u || (l & ~0x100u) == 0x0400u ||
        (l >= 0x1001u && l <= 0x1440u && l != 0x112Au && l != 0x112Bu))
        return 0;
    return m->auxValue & 3u;
}

bool elementKind(u32 kind) { return kind == SCM_MK_R_I || kind == SCM_MK_R_XS; }

}  // namespace

void MarkConnection_krv(u32* matrix, u32 a, u32 b, u32 words) {
    if (matrix == nullptr)
        return;
    matrix[a * words + b / 32u] |= 1u << (b % 32u);
    matrix[b * words + a / 32u] |= 1u << (a % 32u);
}

void scmPropagationRepUnroll_krv(u32* marks, const u32* matrix, u32 count, u32 web) {
    if (marks == nullptr || matrix == nullptr || web >= count)
        return;
    // Depth first without a stack of its own: a web found but not yet
    // scanned holds 2 until its row is taken, then 1.
    const u32 words = (count + 31u) / 32u;
    constexpr u32 kPending = 2;
    u32 w = web;
    for (;;) {
        for (u32 o = 0; o < count; ++o)
            if ((matrix[w * words + o / 32u] & (1u << (o % 32u))) && marks[o] == 0)
                marks[o] = kPending;
        u32 next = count;
        for (u32 o = 0; o < count && next == count; ++o)
            if (marks[o] == kPending)
                next = o;
        if (next == count)
            return;
        marks[next] = 1;
        w = next;
    }
}

u32 scmPartReplication_krv(WEBS_LIST_KRV* webs, DEFINITIONS_LIST_KRV* defs, USES_LIST_KRV* uses, u32 web) {
    if (webs == nullptr || defs == nullptr || uses == nullptr || webs->webs == nullptr || web >= webs->count)
        return 0;
    const WEB_KRV& w = webs->webs[web];
    if (w.firstDef == SCM_NONE || w.firstDef >= defs->count)
        return 0;
    const DEFINITION_KRV& first = defs->defs[w.firstDef];
    if (!scmIsRealMirInst_krv(first.inst))
        return 0;
    const u32 reg = first.reg;
    const u32 want = countOf(first.inst);
    bool differs = false;
    u32 guard = 0;
    for (u32 d = w.firstDef; d != SCM_NONE && d < defs->count && guard++ <= defs->count; d = defs->defs[d].nextInWeb) {
        const MIR_INST_KRV* m = defs->defs[d].inst;
        if (!scmIsRealMirInst_krv(m) || !aluLike(m->opcode))
            return 0;
        if (countOf(m) != want)
            differs = true;
    }
    guard = 0;
    for (u32 u = w.firstUse; u != SCM_NONE && u < uses->count && guard++ <= uses->count; u = uses->uses[u].nextInWeb) {
        const MIR_INST_KRV* m = uses->uses[u].inst;
        if (!scmIsRealMirInst_krv(m))
            continue;
        if (!aluLike(m->opcode) && m->opcode != EU_OP_ITMS)
            return 0;
        if (m->opcode == EU_OP_ITMS && (m->dstReg & ~3u) == (reg & ~3u))
            return 0;
        if (elementKind(m->dstKind) && m->dstReg == reg && want != 0)
            differs = true;
        for (u32 s = 0; s < 3; ++s) {
            if (!scmMirReadsSlot_krv(m->opcode, s))
                continue;
            const MIR_SRC_REG& src = m->src[s];
            if (elementKind(src.kind) && src.regNum == reg) {
                differs = differs || want != 0;
                continue;
            }
            if (src.kind != SCM_MK_R)
                continue;
            const bool same = src.regNum == reg;
            const bool sameVector = (src.regNum & ~3u) == (reg & ~3u) && (m->auxValue & 3u) != 0;
            if ((same || sameVector) && useCount(m, src) != want)
                differs = true;
        }
    }
    return differs ? 1u : 0u;
}

i32 scmUnrollReplicationWeb_krv(SCM_SHADER_INFO_KRV* sh, WEBS_LIST_KRV* webs, DEFINITIONS_LIST_KRV* defs,
                                USES_LIST_KRV* uses, u32 web) {
    if (sh == nullptr || webs == nullptr || defs == nullptr || uses == nullptr || web >= webs->count)
        return SCM_OK;
    const WEB_KRV& w = webs->webs[web];
    u32 guard = 0;
    for (u32 d = w.firstDef; d != SCM_NONE && d < defs->count && guard++ <= defs->count; d = defs->defs[d].nextInWeb)
        if (scmIsRealMirInst_krv(defs->defs[d].inst)) {
            const i32 r = scmUnrollReplicatedInst_krv(sh, defs->defs[d].inst);
            if (r < 0)
                return r;
        }
    guard = 0;
    for (u32 u = w.firstUse; u != SCM_NONE && u < uses->count && guard++ <= uses->count; u = uses->uses[u].nextInWeb)
        if (scmIsRealMirInst_krv(uses->uses[u].inst)) {
            const i32 r = scmUnrollReplicatedInst_krv(sh, uses->uses[u].inst);
            if (r < 0)
                return r;
        }
    return SCM_OK;
}

i32 scmBuildReplicationConnection_krv(SCM_SHADER_INFO_KRV* sh, WEBS_LIST_KRV* webs, DEFINITIONS_LIST_KRV* defs,
                                      USES_LIST_KRV* uses, u32* matrix) {
    (void)defs;
    (void)uses;
    ROUTINE_KRV* rt = sh != nullptr ? scmGetRoutine_krv(sh, 0) : nullptr;
    if (rt == nullptr || webs == nullptr || matrix == nullptr)
        return SCM_OK;
    const u32 count = webs->count;
    const u32 words = (count + 31u) / 32u;
    for (MIR_INST_KRV* m = rt->firstMir; m != nullptr; m = m == rt->lastMir ? nullptr : m->next) {
        const u32 n = m->auxValue & 3u;
        if (n == 0 || !aluLike(m->opcode))
            continue;
        const u32 l = lo16(m->opcode);
        const bool dstByChannel = (m->opcode & SCM_EUA_DST) && m->dstKind == SCM_MK_R;
        const bool s0 = (m->opcode & SCM_EUA_SRC0) && m->src[0].kind == SCM_MK_R && !bcast(m->src[0]);
        const bool s1 = (m->opcode & SCM_EUA_SRC1) && m->src[1].kind == SCM_MK_R && !bcast(m->src[1]) &&
                        (l & ~0x100u) != 0x0400u && l != 0x1440u && !(l >= 0x1180u && l <= 0x11B0u);
        for (u32 k = 0; k <= n; ++k) {
            u32 wd = dstByChannel ? scmFindMirRegNoWeb_krv(sh, channelStep(m->dstReg, k), m, 0) : SCM_NONE;
            u32 w0 = s0 ? scmFindMirRegNoWeb_krv(sh, channelStep(m->src[0].regNum, k), m, 1) : SCM_NONE;
            u32 w1 = s1 ? scmFindMirRegNoWeb_krv(sh, channelStep(m->src[1].regNum, k), m, 1) : SCM_NONE;
            if (wd >= count) wd = SCM_NONE;
            if (w0 >= count) w0 = SCM_NONE;
            if (w1 >= count) w1 = SCM_NONE;
            if (wd != SCM_NONE && w0 != SCM_NONE)
                MarkConnection_krv(matrix, wd, w0, words);
            if (wd != SCM_NONE && w1 != SCM_NONE)
                MarkConnection_krv(matrix, wd, w1, words);
            if (w0 != SCM_NONE && w1 != SCM_NONE)
                MarkConnection_krv(matrix, w0, w1, words);
        }
    }
    return SCM_OK;
}

i32 scmUnrollPartReplicateInstruction_krv(SCM_SHADER_INFO_KRV* sh) {
    if (sh == nullptr || sh->compileState == nullptr)
        return SCM_OK;
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    const i32 r = scmBuildCurrentClassTables_krv(sh, true);
    if (r < 0)
        return r;
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s->webs == nullptr || s->defs == nullptr || s->uses == nullptr || s->webs->count == 0) {
        scmFreeRoutineFlowSpace(sh);
        return SCM_OK;
    }
    const u32 count = s->webs->count;
    void* block = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, count * 4u, &block) != SCM_OK || block == nullptr) {
        scmFreeRoutineFlowSpace(sh);
        return SCM_E_OUTOFMEMORY;
    }
    u32* marks = static_cast<u32*>(block);
    for (u32 w = 0; w < count; ++w)
        marks[w] = scmPartReplication_krv(s->webs, s->defs, s->uses, w);
    i32 result = SCM_OK;
    for (u32 w = 0; w < count && result == SCM_OK; ++w)
        if (marks[w])
            result = scmUnrollReplicationWeb_krv(sh, s->webs, s->defs, s->uses, w);
    scmFreeCompilerMemory_krv(sh->compilerInfo, marks);
    scmFreeRoutineFlowSpace(sh);
    return result;
}
