// Shader compiler: the jump-over guards of if-conversion (option bit 10).
// Before a predicated region that may be skipped, an IFALL on the region's
// predicate, negated, jumps to the region's end when no lane runs it; after
// a guarded block that returns in a recursive routine, an IFALL jumps to the
// routine's end when every lane has returned. Guards over regions of at most
// 13 instruction slots, or over regions that depend on a branch before the
// guard, are taken out again.

#include <cstring>
#include <vector>

#include "scm_ifconv.h"

namespace {

constexpr u32 kMinimumRegion = 13;   // instruction slots a guard must skip to stay

void predicateSource(MIR_SRC_REG* s, u32 reg, u32 modifier) {
    std::memset(s, 0, sizeof(*s));
    s->indexReg = 0xFFFF;
    s->kind = SCM_MK_P;
    s->regNum = reg;
    s->modifier = modifier;
}

// Makes m an IFALL on `src` to `target`: unguarded by the regions, under
// all lanes outside pixel shaders.
void makeGuard(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* m, const MIR_SRC_REG& src, MIR_INST_KRV* target) {
    m->opcode = EU_OP_IFALL;
    m->dstKind = SCM_MK_R;
    m->dstReg = 0;
    m->dstIndexReg = 0xFFFF;
    m->auxValue = 0;
    m->src[0] = src;
    std::memset(&m->src[1], 0, sizeof(m->src[1]));
    m->src[1].kind = SCM_MK_IMM;
    m->src[1].indexReg = 0xFFFF;
    for (MIR_PRED_SLOT& p : m->pred)
        p = MIR_PRED_SLOT{0, 0, 0};
    if (scmShaderType_krv(sh) != SCM_TYPE_PIXEL)
        m->pred[SCM_PRED_GUARD] = MIR_PRED_SLOT{SCM_PRED_ALWAYS, 1, 0};
    m->mirFlags |= SCM_MIRF_UNGUARDED;
    m->instClass = SCM_FLOW_EARLY_EXIT;
    m->branchTarget = target;
    m->branchTargetBlock = target != nullptr ? static_cast<i32>(target->blockIndex) : -1;
}

struct GuardRecord {
    MIR_INST_KRV* guard;
    MIR_INST_KRV* regionEnd;
    u32 guardBlock;
    u32 count;
};

bool inDefined(const u64* defined, u32 words, u32 num) {
    return num / 64 < words && ((defined[num / 64] >> (num % 64)) & 1u);
}

// A label of a block's control dependences that names a branch before the
// guard's block (the region is not entered from the guard's branch alone).
bool dependsOnEarlierBranch(const IF_CONV_KRV* ifc, const BASIC_BLOCK* b, i32 limit) {
    u32 node = b->kSet.head;
    for (u32 k = 0; k < b->kSet.count && ifc != nullptr && node < ifc->capacity; ++k) {
        const i32 label = ifc->nodes[node].label;
        const i32 mag = label < 0 ? -label : label;
        if (label != 0 && mag < limit)
            return true;
        node = ifc->nodes[node].next;
    }
    return false;
}

}  // namespace

i32 scmInsertIFALLForReturn_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, u32 block, const MIR_SRC_REG& guard) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(shader, routine);
    if (rt == nullptr || rt->blocks == nullptr || !(rt->routineFlags & SCM_RTF_RECURSIVE))
        return SCM_OK;
    BASIC_BLOCK* b = &rt->blocks[block];
    if (!b->jumpOverEndsInRet || b->lastMir == nullptr)
        return SCM_OK;
    MIR_INST_KRV* cursor = b->lastMir;
    if (scmInsertMirInst_krv(&cursor, shader, nullptr, 0) != SCM_OK)
        return SCM_OK;   // the guard only saves time: without room it is left out
    MIR_SRC_REG src = guard;
    src.modifier ^= SCM_MIRMOD_NEG;
    makeGuard(shader, cursor, src, rt->lastMir);
    if (rt->lastMir == b->lastMir)
        rt->lastMir = cursor;
    b->lastMir = cursor;
    cursor->blockIndex = block;
    cursor->routineIndex = routine;
    return SCM_OK;
}

i32 scmInsertIFALLForEarlyExit_krv(SCM_SHADER_INFO_KRV* shader, u32 routine, const u64* defined, u32 definedWords,
                                   IF_CONV_KRV* ifc, const u32* useComplement) {
    ROUTINE_KRV* rt = scmGetRoutine_krv(shader, routine);
    if (rt == nullptr || rt->blocks == nullptr)
        return SCM_OK;
    const u32 consumed = rt->predNumbersUsed;
    if (consumed == 0 || consumed > 64)
        return SCM_OK;
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(shader->compilerInfo, consumed * static_cast<u32>(sizeof(GuardRecord)), &mem) !=
        SCM_OK)
        return SCM_E_OUTOFMEMORY;
    GuardRecord* rec = static_cast<GuardRecord*>(mem);
    std::memset(rec, 0, consumed * sizeof(GuardRecord));
    u64 inUse = 0;
    u32 n = 0;
    while (n < rt->blockCapacity && rt->blocks[n].used)
        n++;
    auto used = [&](u32 i) { return i < consumed && ((inUse >> i) & 1u) != 0; };
    for (u32 i = 2; i < n; ++i) {
        BASIC_BLOCK* b = &rt->blocks[i];
        if (b->unreachable || b->firstMir == nullptr)
            continue;
        const u32 idx = (b->predicateId + (useComplement[i] ? 1u : 0u)) % consumed;
        const u32 partner = idx ^ 1u;
        if (b->jumpOver && !used(idx)) {
            // Jump when no lane runs the region: the region's predicate, negated.
            const u32 num = b->predicateId;
            MIR_SRC_REG src;
            if (inDefined(defined, definedWords, num))
                predicateSource(&src, SCM_IFC_PRED_BASE + num, SCM_MIRMOD_NEG);
            else
                predicateSource(&src, SCM_IFC_PRED_BASE + (num ^ 1u), SCM_MIRMOD_NONE);
            if (useComplement[i])
                src.modifier ^= SCM_MIRMOD_NEG;
            MIR_INST_KRV* cursor = b->firstMir;
            u32 guardBlock = i;
            if (scmInsertMirInst_krv(&cursor, shader, nullptr, 1) == SCM_OK) {
                makeGuard(shader, cursor, src, b->jumpOverTarget);
                // The guard closes the block before the region when there is one.
                BASIC_BLOCK* prev = nullptr;
                for (u32 p = i; p-- > 2;)
                    if (!rt->blocks[p].unreachable && rt->blocks[p].lastMir != nullptr) {
                        prev = &rt->blocks[p];
                        guardBlock = p;
                        break;
                    }
                if (prev != nullptr && prev->lastMir == cursor->prev) {
                    prev->lastMir = cursor;
                } else {
                    b->firstMir = cursor;
                    guardBlock = i;
                }
                if (rt->firstMir == b->firstMir->next && b->firstMir == cursor)
                    rt->firstMir = cursor;
                cursor->blockIndex = guardBlock;
                cursor->routineIndex = routine;
                if (used(partner))
                    rec[partner].regionEnd = b->firstMir == cursor ? cursor->next : b->firstMir;
                rec[idx] = GuardRecord{cursor, b->jumpOverTarget, guardBlock, 1};
                inUse |= 1ull << idx;
                scmInsertIFALLForReturn_krv(shader, routine, i, src);
            }
        }
        if (used(idx) && b->hasPredicate) {
            for (MIR_INST_KRV* m = b->firstMir; m != nullptr; m = m->next) {
                if (m != rec[idx].guard)
                    rec[idx].count += (m->auxValue & 3u) + 1u;
                if (m == b->lastMir)
                    break;
            }
        }
    }
    for (u32 k = 0; k < consumed; ++k) {
        if (!used(k) || rec[k].guard == nullptr)
            continue;
        GuardRecord& g = rec[k];
        bool keep = g.count > kMinimumRegion && g.regionEnd != nullptr;
        if (keep && rt->blocks[g.guardBlock].hasPredicate) {
            const u32 endBlock = g.regionEnd->blockIndex;
            i32 limit = static_cast<i32>(g.guardBlock);
            if (g.guardBlock + 1 < n && rt->blocks[g.guardBlock + 1].hasPredicate &&
                (rt->blocks[g.guardBlock + 1].predicateId ^ 1u) == rt->blocks[g.guardBlock].predicateId)
                limit--;
            for (u32 j = g.guardBlock + 1; j <= endBlock && j < n && keep; ++j) {
                const BASIC_BLOCK* y = &rt->blocks[j];
                if (!y->unreachable && y->hasPredicate && dependsOnEarlierBranch(ifc, y, limit))
                    keep = false;
            }
        }
        if (keep) {
            g.regionEnd->mirFlags |= SCM_MIRF_BRANCH_TARGET;
            continue;
        }
        BASIC_BLOCK* gb = &rt->blocks[g.guardBlock];
        scmDeleteMirInst_krv(shader, routine, gb, g.guard);
    }
    scmFreeCompilerMemory_krv(shader->compilerInfo, mem);
    return SCM_OK;
}
