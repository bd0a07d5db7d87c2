// Check-dependency minimisation and the alpha-test hook, the two passes run
// after instruction combining.
//
// In a shader of one routine with one block, the first instruction that
// reads a memory result (a sample's or a load's) waits for it; a later
// reader of results that were all waited for already need not: its wait
// mark (SCM_MIRF_CHECK) is cleared. A result is "waited for" once a reader
// that keeps its wait was reached by its definition; a vector group counts
// as one result. The marks live for this call only.
//
// The pass reads the class-0 definitions as the data-flow analysis left
// them; when they are absent or stale it changes nothing (every wait stays),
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

struct Marks {
    u32* groups;
    u32* defs;
    u32 groupCount, defCount;
    // Marks one definition; true when it was not marked yet (or cannot be).
    bool mark(const DEFINITION_KRV& d, u32 index) {
        u32* set = defs;
        u32 bit = index;
        if ((d.flags & SCM_DEF_VECTOR_MEMBER) && d.group < groupCount) {
            set = groups;
            bit = d.group;
        } else if (index >= defCount) {
            return true;
        }
        const u32 m = 1u << (bit % 32u);
        if (set[bit / 32u] & m)
            return false;
        set[bit / 32u] |= m;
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
    if (s->defs == nullptr || s->currentClass != SCM_CLASS_CRF || (sh->infoFlags & SCM_INF_TABLES_STALE))
        return SCM_OK;   // no current definitions: every wait stays
    Marks marks{nullptr, nullptr, s->groupCounter, s->defs->count};
    const u32 groupWords = (marks.groupCount + 31u) / 32u, defWords = (marks.defCount + 31u) / 32u;
    void* mem = nullptr;
    if (groupWords + defWords != 0) {
        if (scmAllocateCompilerMemory_krv(sh->compilerInfo, 4u * (groupWords + defWords), &mem) != SCM_OK)
            return SCM_E_OUTOFMEMORY;
        marks.groups = static_cast<u32*>(mem);
        for (u32 i = 0; i < groupWords + defWords; ++i)
            marks.groups[i] = 0;
        marks.defs = marks.groups + groupWords;
    }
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
                    u32 def = SCM_NONE, use = SCM_NONE;
                    if (!scmFindFirstDefForUsage_krv(sh, m->src[n].regNum, m, &def, &use)) {
                        changed = true;   // nothing known of what it waits for
                        continue;
                    }
                    do {
                        if (def < s->defs->count)
                            changed |= marks.mark(s->defs->defs[def], def);
                        else
                            changed = true;
                    } while (scmFindNextDefForUsage_krv(sh, m->src[n].regNum, m, &def, &use));
                }
                if (reads && !changed)
                    m->mirFlags &= ~SCM_MIRF_CHECK;
            }
            if (m == blk.lastMir)
                break;
        }
    }
    if (mem != nullptr)
        scmFreeCompilerMemory_krv(sh->compilerInfo, mem);
    return SCM_OK;
}

i32 scmShaderPatchForAlphaTest_krv(SCM_SHADER_INFO_KRV* sh) {
    (void)sh;
    return SCM_OK;
}
