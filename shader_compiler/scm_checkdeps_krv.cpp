// Check-dependency minimisation and the alpha-test hook, the two passes run
// after instruction combining.
//
// In a shader of one routine with one block, the first instruction that
// reads a memory result (a sample's or a load's) waits for it (every
// repetition's register of a repeated source counts); a later
// reader of results that were all waited for already need not: its wait
// mark (SCM_MIRF_CHECK) is cleared. A result is "waited for" once a reader
// that keeps its wait was reached by its definition or by another
// definition of the same producer. The marks live for this call only.
//
// The pass reads the class-0 definitions as the data-flow analysis left
// them; when they are absent it changes nothing (every wait stays),
// a memory-result source whose definitions cannot be found keeps its
// reader's wait, and so does a waiting instruction without a source marked
// as reading a memory result (its wait was set for a reason not seen here).

#include "scm_dfa.h"
#include "scm_internal.h"
#include "scm_stages.h"

namespace {

bool readsMemoryResult(const MIR_INST_KRV* m, u32 s) {
    if (!(m->src[s].chanBits & SCM_CHAN_MEMREAD))
        return false;
    const u32 op16 = m->opcode & 0xFFFFu;
    switch (s) {
    case 0: return (m->opcode & (1u << 17)) != 0;
    case 1: return (m->opcode & (1u << 18)) != 0;
    default: return (op16 >= 0x180Au && op16 <= 0x180Du) || op16 < 0x400u;
    }
}

// Marks of the definitions whose memory result was waited for: all
// definitions of one producing instruction (the channels of one sample) at
// once. Vector groups are not used for this: a repeated reader joins
// definitions of different producers into one group, and a wait for one
// producer's result says nothing of a later one's.
struct Marks {
    const DEFINITION_KRV* defs;
    u32* bits;
    u32 count;
    bool marked(u32 i) const { return (bits[i / 32u] >> (i % 32u)) & 1u; }
    // Marks definition i with its producer's others; true when it was not marked yet.
    bool mark(u32 i) {
        if (marked(i))
            return false;
        const MIR_INST_KRV* producer = defs[i].inst;
        for (u32 j = 0; j < count; ++j)
            if (j == i || (producer != SCM_PSEUDO_ENTRY_INST && producer != nullptr && defs[j].inst == producer))
                bits[j / 32u] |= 1u << (j % 32u);
        return true;
    }
};

}  // namespace

i32 scmMinimizeCheckDependencies_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh != nullptr ? sh->compileState : nullptr;
    if (s == nullptr || s->routines == nullptr || sh->routineCount != 1 || s->routines[0].blocks == nullptr)
        return SCM_OK;
    ROUTINE_KRV& rt = s->routines[0];
    u32 blocks = 0;
    for (u32 b = 2; b < rt.blockCapacity && rt.blocks[b].used; ++b)
        ++blocks;
    if (blocks != 1)
        return SCM_OK;
    if (s->defs == nullptr || s->currentClass != SCM_CLASS_CRF)
        return SCM_OK;   // no class-0 definitions: every wait stays
    const u32 count = s->defs->count, words = (count + 31u) / 32u;
    if (words == 0)
        return SCM_OK;
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, 4u * words, &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    Marks marks{s->defs->defs, static_cast<u32*>(mem), count};
    for (u32 i = 0; i < words; ++i)
        marks.bits[i] = 0;
    for (u32 b = 2; b < rt.blockCapacity && rt.blocks[b].used; ++b) {
        BASIC_BLOCK& blk = rt.blocks[b];
        if (blk.unreachable || blk.firstMir == nullptr)
            continue;
        for (MIR_INST_KRV* m = blk.firstMir; m != nullptr; m = m->next) {
            if ((m->mirFlags & SCM_MIRF_CHECK) && m->opcode != EU_OP_ITMS) {
                bool changed = false, reads = false;
                for (u32 n = 0; n < 3; ++n) {
                    if (!readsMemoryResult(m, n))
                        continue;
                    reads = true;
                    // Every repetition's register (a repeated source reads
                    // channelStep(r, k) in repetition k).
                    const MIR_SRC_REG& src = m->src[n];
                    const bool steps = src.kind == SCM_MK_R && !(src.chanBits & SCM_CHAN_BROADCAST);
                    const u32 reps = steps ? (m->auxValue < 3u ? m->auxValue : 3u) : 0u;
                    for (u32 k = 0; k <= reps; ++k) {
                        const u32 reg = (src.regNum & ~3u) + ((src.regNum + k) & 3u);
                        u32 def = SCM_NONE, use = SCM_NONE;
                        if (!scmFindFirstDefForUsage_krv(sh, reg, m, &def, &use)) {
                            changed = true;   // nothing known of what it waits for
                            continue;
                        }
                        do {
                            if (def < count)
                                changed |= marks.mark(def);
                            else
                                changed = true;
                        } while (scmFindNextDefForUsage_krv(sh, reg, m, &def, &use));
                    }
                }
                if (reads && !changed)
                    m->mirFlags &= ~SCM_MIRF_CHECK;
            }
            if (m == blk.lastMir)
                break;
        }
    }
    scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return SCM_OK;
}

i32 scmShaderPatchForAlphaTest_krv(SCM_SHADER_INFO_KRV* sh) {
    (void)sh;
    return SCM_OK;
}
