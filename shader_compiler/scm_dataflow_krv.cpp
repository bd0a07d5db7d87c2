// The register-class tables of the data-flow code: selecting the current
// class, emptying it, committing records and looking definitions up by
// register.

#include "scm_internal.h"

// Only the three pointers move; the records stay in classTables, so going back to a class finds
// its tables as they were left. Code holding the old pointers keeps working on the old class.
static void pointAtClass(SCM_COMPILE_STATE_KRV* s, u32 cls) {
    s->defs = &s->classTables[cls].defs;
    s->uses = &s->classTables[cls].uses;
    s->webs = &s->classTables[cls].webs;
}

void scmSetRegisterAllocType_krv(SCM_SHADER_INFO_KRV* shader, u32 cls) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr)
        return;
    // A class number out of range leaves the table pointers on the previous class but is still
    // recorded as the current one.
    if (cls < SCM_REG_CLASSES)
        pointAtClass(s, cls);
    s->currentClass = cls;
    if (s->routines == nullptr)
        return;
    for (u32 r = 0; r < shader->routineCount; ++r) {
        ROUTINE_KRV* rt = &s->routines[r];
        // Class 0 has a flow record of its own, while the other classes share otherFlow. Flow data
        // of class 0 therefore survives work on another class, but those classes replace each
        // other's.
        rt->flow = cls == SCM_CLASS_CRF ? &rt->crfFlow : &rt->otherFlow;
    }
}

// Switches the tables but leaves each routine's flow pointer alone, so flow may still belong to
// the class selected before.
void scmSetRegisterAllocTypeDefUseOnly_krv(SCM_SHADER_INFO_KRV* shader, u32 cls) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr)
        return;
    if (cls < SCM_REG_CLASSES)
        pointAtClass(s, cls);
    s->currentClass = cls;
}

i32 scmAllocateWebsSpace_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->defs == nullptr)
        return SCM_OK;
    // Empties the current class without allocating: counts go to zero and the array pointers are
    // set to the start of the storage the pools already own.
    s->defs->count = 0;
    s->defs->defs = reinterpret_cast<DEFINITION_KRV*>(s->defs->pool.storage);
    s->uses->count = 0;
    s->uses->uses = reinterpret_cast<USAGE_KRV*>(s->uses->pool.storage);
    s->webs->count = 0;
    s->webs->vectorWebCount = 0;
    s->webs->ioWebCount = 0;
    s->webs->webs = reinterpret_cast<WEB_KRV*>(s->webs->pool.storage);
    // The pools hand out from the start again (their contents are kept).
    s->defs->pool.used = 0;
    s->uses->pool.used = 0;
    s->webs->pool.used = 0;
    return SCM_OK;
}

// Commits the record the caller wrote at index `count`: reserve the pool
// element (the pool may double and move), refresh the array pointer.
static i32 commit(SCM_SHADER_INFO_KRV* shader, SCM_LINKED_MEMORY_KRV* pool, u32* count) {
    if (scmGetNextMemoryElement_krv(pool, shader, nullptr) == nullptr)
        return SCM_E_OUTOFMEMORY;
    (*count)++;
    return SCM_OK;
}

i32 scmAddDefToList_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->defs == nullptr || s->defs->defs == nullptr)
        return SCM_E_OUTOFMEMORY;
    DEFINITIONS_LIST_KRV* d = s->defs;
    // The index is taken before the commit raises the count. The caller must have filled in the
    // register already, because it selects the chain.
    u32 index = d->count;
    if (commit(shader, &d->pool, &d->count) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    d->defs = reinterpret_cast<DEFINITION_KRV*>(d->pool.storage);
    DEFINITION_KRV* def = &d->defs[index];
    def->nextInChain = SCM_NONE;
    // Below the indexed base the low eight bits pick the chain, so numbers 256 apart share one, as
    // 5 and 261 would. Indexed registers all go to chain 0, which is why lookups still compare the
    // full register.
    u32 chain = def->reg >= SCM_REG_INDEXED_BASE ? 0u : (def->reg & 255u);
    if (d->hashHead[chain] == SCM_NONE) {
        d->hashHead[chain] = index;
    } else {
        // Appending at the tail keeps a chain in the order of commits, so lookups meet the
        // earliest definition first.
        u32 i = d->hashHead[chain];
        while (d->defs[i].nextInChain != SCM_NONE)
            i = d->defs[i].nextInChain;
        d->defs[i].nextInChain = index;
    }
    return SCM_OK;
}

i32 scmAddUseToList_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->uses == nullptr || s->uses->uses == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (commit(shader, &s->uses->pool, &s->uses->count) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    s->uses->uses = reinterpret_cast<USAGE_KRV*>(s->uses->pool.storage);
    return SCM_OK;
}

i32 scmAddWebToList_krv(SCM_SHADER_INFO_KRV* shader) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->webs == nullptr || s->webs->webs == nullptr)
        return SCM_E_OUTOFMEMORY;
    if (commit(shader, &s->webs->pool, &s->webs->count) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    s->webs->webs = reinterpret_cast<WEB_KRV*>(s->webs->pool.storage);
    return SCM_OK;
}

static bool defMatches(const DEFINITION_KRV* def, u32 reg) {
    // An indexed register matches a definition of its range's first register, or a range
    // definition of the same group. SCM_REG_INDEXED_BASE + 0x203, for example, belongs to group 2.
    if (reg >= SCM_REG_INDEXED_BASE)
        return def->reg == (reg & ~255u) ||
               ((def->flags & SCM_DEF_INDEXED_RANGE) && def->group == ((reg - SCM_REG_INDEXED_BASE) >> 8));
    return def->reg == reg;
}

u32 scmFindDefForInst_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, const MIR_INST_KRV* inst, int matchInst) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->defs == nullptr || s->defs->defs == nullptr)
        return SCM_NONE;
    DEFINITIONS_LIST_KRV* d = s->defs;
    // Bounds the walk by the number of definitions, so a chain that loops back on itself still
    // ends.
    u32 guard = 0;
    for (u32 i = d->hashHead[reg >= SCM_REG_INDEXED_BASE ? 0 : (reg & 255u)]; i != SCM_NONE && i < d->count;
         i = d->defs[i].nextInChain) {
        if (defMatches(&d->defs[i], reg) && (!matchInst || d->defs[i].inst == inst))
            return i;
        if (++guard > d->count)
            break;
    }
    return SCM_NONE;
}

u32 scmFindNextDefForReg_krv(SCM_SHADER_INFO_KRV* shader, u32 reg, u32* cursor) {
    SCM_COMPILE_STATE_KRV* s = shader->compileState;
    if (s == nullptr || s->defs == nullptr || s->defs->defs == nullptr || cursor == nullptr) {
        if (cursor != nullptr)
            *cursor = SCM_NONE;
        return SCM_NONE;
    }
    DEFINITIONS_LIST_KRV* d = s->defs;
    // SCM_NONE in the cursor starts at the head of the chain; otherwise the search resumes behind
    // the definition returned last. When none is left the cursor is SCM_NONE again, so a caller
    // has to stop at that result or it would start over.
    u32 i = *cursor == SCM_NONE ? d->hashHead[reg >= SCM_REG_INDEXED_BASE ? 0 : (reg & 255u)]
                                : (*cursor < d->count ? d->defs[*cursor].nextInChain : SCM_NONE);
    u32 guard = 0;
    for (; i != SCM_NONE && i < d->count; i = d->defs[i].nextInChain) {
        const DEFINITION_KRV* def = &d->defs[i];
        // Stricter than scmFindDefForInst_krv for indexed registers: only range definitions of the
        // group match here, not a definition of the range's first register.
        bool match = reg >= SCM_REG_INDEXED_BASE
                         ? ((def->flags & SCM_DEF_INDEXED_RANGE) && def->group == ((reg - SCM_REG_INDEXED_BASE) >> 8))
                         : def->reg == reg;
        if (match) {
            *cursor = i;
            return i;
        }
        if (++guard > d->count)
            break;
    }
    *cursor = SCM_NONE;
    return SCM_NONE;
}
