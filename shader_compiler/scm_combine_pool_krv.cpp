// The pool of combine-info records in the compile state (see scm_combine.h).
// Records are addressed by index: an index stays valid while the array grows.

#include <cstring>
#include "scm_combine.h"

namespace {
COMBINE_INFO_KRV_tag* poolOf(SCM_COMPILE_STATE_KRV* st) { return static_cast<COMBINE_INFO_KRV_tag*>(st->combinePool); }
}  // namespace

// Builds the pool and the scratch instructions for a state that holds neither, because whatever
// the two pointers held is overwritten without being released. The pool fields are complete before
// the second allocation, so a failure there leaves a state the destroy function can clean up.
u32 scmInitCombineInfoSet_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    void* p = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, SCM_COMBINE_POOL_STEP * sizeof(COMBINE_INFO_KRV_tag), &p) !=
            SCM_OK || p == nullptr)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    std::memset(p, 0, SCM_COMBINE_POOL_STEP * sizeof(COMBINE_INFO_KRV_tag));
    st->combinePool = p;
    // A high-water mark, not a count of live records: indices below it have been handed out at
    // least once, and lookup and search stop there.
    st->combinePoolUsed = 0;
    st->combinePoolCapacity = SCM_COMBINE_POOL_STEP;
    for (u32 k = 0; k < SCM_COMBINE_POOL_STEP; ++k)
        poolOf(st)[k].isFree = 1;
    void* scratch = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, 4 * sizeof(MIR_INST_KRV), &scratch) != SCM_OK ||
        scratch == nullptr)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);   // the pool stays for scmDestroyCombineInfoSet_krv
    std::memset(scratch, 0, 4 * sizeof(MIR_INST_KRV));
    st->checkInst = static_cast<MIR_INST_KRV*>(scratch);
    return 0;
}

// Works after a half-finished init too, since each pointer is tested on its own. Both are cleared
// afterwards, so a repeated call frees nothing twice.
u32 scmDestroyCombineInfoSet_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st->combinePool != nullptr)
        scmFreeCompilerMemory_krv(sh->compilerInfo, st->combinePool);
    if (st->checkInst != nullptr)
        scmFreeCompilerMemory_krv(sh->compilerInfo, st->checkInst);
    st->combinePool = nullptr;
    st->checkInst = nullptr;
    st->combinePoolUsed = st->combinePoolCapacity = 0;
    return 0;
}

// Clearing the record also zeroes isFree, so this reset is what marks it as taken.
u32 scmResetCombineInfo_krv(COMBINE_INFO_KRV_tag* r, u32 index) {
    std::memset(r, 0, sizeof(*r));
    r->index = index;
    // Index 0 names a real node, so "none" has to be written explicitly after the clear.
    r->dagNode = SCM_COMBINE_NONE;
    for (COMBINE_COMBO_KRV& c : r->combo)
        c.predReg = SCM_COMBINE_NONE;
    return 0;
}

// Reuses the lowest free record below the high-water mark and appends only when there is none.
// Growing can move the array, so record pointers obtained before this call must be fetched again
// by index.
u32 scmGetFreeCombineInfoFromSet_krv(SCM_SHADER_INFO_KRV* sh, u32* index) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st->combinePool == nullptr)
        return static_cast<u32>(SCM_E_OUTOFMEMORY);
    // With three records used and record 1 free, this returns index 1 and leaves the used count at
    // 3.
    for (u32 k = 0; k < st->combinePoolUsed; ++k) {
        if (poolOf(st)[k].isFree) {
            scmResetCombineInfo_krv(&poolOf(st)[k], k);
            *index = k;
            return 0;
        }
    }
    if (st->combinePoolCapacity <= st->combinePoolUsed) {
        // Growth works on local copies, so a failed call leaves the pool fields as they were.
        void* arr = st->combinePool;
        u32 cap = st->combinePoolCapacity;
        if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &arr, &cap, SCM_COMBINE_POOL_STEP,
                                            sizeof(COMBINE_INFO_KRV_tag)) != SCM_OK)
            return static_cast<u32>(SCM_E_OUTOFMEMORY);
        st->combinePool = arr;
        // The old capacity is where the added records begin, so it may be updated only after this
        // loop.
        for (u32 k = st->combinePoolCapacity; k < cap; ++k)
            poolOf(st)[k].isFree = 1;
        st->combinePoolCapacity = cap;
    }
    u32 k = st->combinePoolUsed++;
    scmResetCombineInfo_krv(&poolOf(st)[k], k);
    *index = k;
    return 0;
}

// Empties the record in either case. With keepLinks set, the instructions keep their combineIndex
// and comboIndex, which matters when those values must outlive the record.
void scmFreeCombineInfo_krv(COMBINE_INFO_KRV_tag* r, i32 keepLinks) {
    if (r == nullptr)
        return;
    r->isFree = 1;
    for (u32 k = 0; k < r->instCount && k < 4; ++k) {
        if (r->inst[k] != nullptr && !keepLinks)
            r->inst[k]->combineIndex = r->inst[k]->comboIndex = SCM_COMBINE_NONE;
        r->inst[k] = nullptr;
    }
    r->instCount = 0;
}

// A record below the high-water mark is returned even if it is free, so callers that need a live
// one must test isFree.
COMBINE_INFO_KRV_tag* scmCombineInfoAt_krv(SCM_SHADER_INFO_KRV* sh, u32 index) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    return st->combinePool != nullptr && index < st->combinePoolUsed ? &poolOf(st)[index] : nullptr;
}

// Only marks the records: links held by instructions and the used count stay, and the next request
// gets index 0 again if anything was used.
void scmFreeAllCombineInfo_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* st = sh->compileState;
    if (st->combinePool == nullptr)
        return;
    for (u32 k = 0; k < st->combinePoolUsed; ++k)
        poolOf(st)[k].isFree = 1;
}
